/*
 * Saves the prepared pages of a report as a document, table, text or picture file, through filters
 * looked up by file extension. A registry under one mutex maps each extension to a factory; the
 * built-in filters are entered at the first lookup, listing or registration. Export refuses an
 * empty report and then hands the pages to the filter's exportPages. The table-like formats share
 * one path: TQRTableColumns derives columns from the text boxes of the whole report, and
 * QRPageTable puts a page's texts into rows and those columns. Most filters then build the file in
 * memory and write it through TQRExportTarget, committing last.
 */
#include "platform/printing/QRExport.h"

#include "platform/office/OfficeConverter.h"
#include "platform/office/RtfTableWriter.h"
#include "platform/office/XlsxWriter.h"
#include "platform/printing/QRExportImages.h"
#include "platform/printing/QROutput.h"
#include "platform/printing/QRPrinter.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/FormatSettings.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentWriter>
#include <QTextTable>
#include <QXmlStreamWriter>

#include <zip.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

// ---------------------------------------------------------------- the filter and the registry

TQRExportFilter::~TQRExportFilter() = default;

// Gives one entry for a file dialog, the shown name and the pattern split by a bar; the PDF filter
// yields "Документ PDF (*.PDF)|*.PDF".
QString TQRExportFilter::DialogFilter() const
{
    const QString ext = Extension();
    return QStringLiteral("%1 (*.%2)|*.%2").arg(Description(), ext);
}

// Runs the checks common to all filters before the virtual exportPages. An empty report raises
// here, so a filter can count on at least one page.
void TQRExportFilter::Export(const TQRPrinter &pages, const QString &fileName)
{
    // A filter object may be used again, so the warning of an earlier export must not survive into
    // this one.
    warning_.clear();
    if (pages.PageCount() == 0)
        throw kw::Exception(QStringLiteral("В отчете нет страниц: файл ") + fileName + QStringLiteral(" не создан"));
    exportPages(pages, fileName);
}

namespace {
namespace qrexport {

// The hash has no order of its own, so `order` keeps the extensions in the order they were
// registered; each key of `factories` stands in it once. The mutex guards the other three members.
struct Registry
{
    std::mutex mutex;
    QStringList order;
    QHash<QString, TQRExportFilterFactory> factories;
    bool builtIn = false;
};

// The function-local static is built at the first call, so a filter registered during static
// initialisation of another unit still finds a constructed registry.
Registry &registry()
{
    static Registry r;
    return r;
}

// Brings an extension to the form used as registry key: " .pdf" and "pdf" both become "PDF". One
// leading dot is dropped, no more.
QString normalExtension(QStringView extension)
{
    QStringView e = extension.trimmed();
    if (e.startsWith(u'.'))
        e = e.mid(1);
    return e.toString().toUpper();
}

// ---------------------------------------------------------------- writing files

[[noreturn]] void cannotWrite(const QString &fileName, const QString &reason)
{
    throw kw::Exception(QStringLiteral("Не могу записать файл ") + fileName + QStringLiteral(": ") + reason);
}

// Commit comes after the whole write, so an exception from write leaves the target uncommitted.
void writeFile(const QString &fileName, const QByteArray &bytes)
{
    TQRExportTarget target(fileName);
    target.write(bytes);
    target.commit();
}

// ---------------------------------------------------------------- pages as tables

struct Sheet
{
    // One filled cell. A row holds no entry for an empty column, so writers must look at `column`
    // and not at the position in the list.
    struct Cell
    {
        int column = 0;
        QString text;
        // A copy of the font, so the sheet can be written without going back to the pages' font
        // list.
        TQRPageFont font;
    };
    QList<QList<Cell>> rows;
    // The column count of the widest page table, and so an upper bound for every cell's `column`.
    int columns = 0;
};

// An index outside the font list gives a default font instead of reading past its end.
TQRPageFont fontOf(const TQRPrinter &pages, int index)
{
    return index >= 0 && index < pages.Fonts().size() ? pages.Fonts().at(index) : TQRPageFont();
}

// The rows of every page, one after another (workbooks take all pages on one sheet).
Sheet sheetOf(const TQRPrinter &pages)
{
    Sheet sheet;
    // Built once from all pages, so a column number means the same column on every page of the
    // sheet.
    const TQRTableColumns columns(pages);
    for (int p = 0; p < pages.PageCount(); ++p) {
        const TQRPageTable table = QRPageTable(pages, p, columns);
        sheet.columns = std::max(sheet.columns, int(table.ColumnLefts.size()));
        for (const TQRTableRow &row : table.Rows) {
            QList<Sheet::Cell> cells;
            for (const TQRTableCell &c : row.Cells)
                cells.append({c.Column, c.Text, fontOf(pages, c.Font)});
            sheet.rows.append(cells);
        }
    }
    return sheet;
}

// A number as the program writes one: sign, digits (in groups of three with blanks or the
// thousand separator), the decimal separator and decimals. `decimals` and `grouped` tell
// how it was written, so a workbook can show it the same way.
bool readNumber(QStringView text, double &value, int &decimals, bool &grouped)
{
    // The separators come from the program's global settings, so the same text may be a number
    // under one setting and plain text under another. The output arguments mean something only
    // when the result is true; a refused text may have changed them already.
    const kw::FormatSettings &fs = kw::FormatSettings::global();
    const QString t = text.trimmed().toString();
    if (t.isEmpty())
        return false;
    QString plain;
    plain.reserve(t.size());
    // Together with leadingDigits this checks the grouping. For "1 234 567" there is one leading
    // digit, and each separator finds -1 or 3 here, so the text passes.
    int digitsSinceGroup = -1;  // digits after the last group separator; -1 before any
    int leadingDigits = 0;
    bool inFraction = false;
    decimals = 0;
    grouped = false;
    for (qsizetype i = 0; i < t.size(); ++i) {
        const QChar ch = t.at(i);
        // Blank, no-break space and narrow no-break space count as group separators under any
        // settings. If both configured separators are the same character, it is read as the
        // decimal one.
        const bool sep = ch == u' ' || ch == QChar(0x00A0) || ch == QChar(0x202F)
                         || (fs.thousandSeparator != QChar(0) && ch == fs.thousandSeparator && ch != fs.decimalSeparator);
        if (sep) {
            // A separator may follow one to three leading digits or a full group of three, never a
            // decimal. "1234 567" fails at its blank because four digits lead, and a date or phone
            // number such as "12 34 56" fails at the second blank.
            if (inFraction || (digitsSinceGroup < 0 ? (leadingDigits < 1 || leadingDigits > 3) : digitsSinceGroup != 3))
                return false;
            grouped = true;
            digitsSinceGroup = 0;
            continue;
        }
        if (ch.isDigit()) {
            if (inFraction)
                ++decimals;
            else if (digitsSinceGroup >= 0)
                ++digitsSinceGroup;
            else
                ++leadingDigits;
        } else if (ch == fs.decimalSeparator) {
            // The last group before the decimals must be full as well: "1 234,5" passes, "1 23,5"
            // does not.
            if (grouped && digitsSinceGroup != 3)
                return false;
            inFraction = true;
        } else if ((ch == u'-' || ch == u'+') && i == 0) {
        } else {
            // Anything else, such as a letter, a percent sign or a sign after the first character,
            // makes the whole cell text.
            return false;
        }
        // Group separators have left the loop body by `continue`, so `plain` gets only sign,
        // digits and decimal separator, which is what tryStrToFloat is given.
        plain.append(ch);
    }
    // The same check for a number that ends without decimals: "1 23" stops with two digits after
    // the separator and stays text.
    if (grouped && !inFraction && digitsSinceGroup != 3)
        return false;
    // A code (a series "010524", a long bar code) stays text: as a number it would
    // lose its leading zeros or its last digits.
    const qsizetype first = plain.startsWith(u'-') || plain.startsWith(u'+') ? 1 : 0;
    // A zero counts as leading only when another digit follows it, so "0" and "0,5" are still
    // numbers.
    if (plain.size() > first + 1 && plain.at(first) == u'0' && plain.at(first + 1).isDigit())
        return false;
    // A double holds any 15 significant decimal digits exactly enough to give them back; the
    // sixteenth might change. Digits are counted over the whole and the decimal part together.
    if (std::count_if(plain.cbegin(), plain.cend(), [](QChar ch) { return ch.isDigit(); }) > 15)
        return false;
    return kw::tryStrToFloat(plain, value) && std::isfinite(value);
}

// A number as the page shows it, without the blanks between groups of digits, so
// spreadsheets reading delimited text take it as a number; other texts unchanged.
QString plainNumberText(const QString &text)
{
    // "1 234,50" comes out as "1234,50". Ungrouped numbers return as they came, including blanks
    // around them, and the decimal separator stays the program's own.
    double value = 0;
    int decimals = 0;
    bool grouped = false;
    if (!readNumber(text, value, decimals, grouped) || !grouped)
        return text;
    const kw::FormatSettings &fs = kw::FormatSettings::global();
    QString out;
    for (const QChar ch : text.trimmed())
        if (ch.isDigit() || ch == fs.decimalSeparator || ch == u'-' || ch == u'+')
            out += ch;
    return out;
}

QString xmlNumber(double value)
{
    // Seventeen significant digits bring back the same double when read. QString::number writes a
    // point whatever the program's decimal separator is, as the XML formats require.
    return QString::number(value, 'g', 17);
}

// ---------------------------------------------------------------- PDF

class PdfFilter : public TQRExportFilter
{
public:
    QString Extension() const override { return QStringLiteral("PDF"); }
    QString Description() const override { return QStringLiteral("Документ PDF"); }

protected:
    // The PDF writer works on the target's temporary path but is also told the final name.
    void exportPages(const TQRPrinter &pages, const QString &fileName) override
    {
        TQRExportTarget target(fileName);
        try {
            warning_ = SaveQRPagesToPdf(pages, target.tempPath(), TQRPdfWriterKind::Own, fileName);
        } catch (const kw::Exception &e) {
            QString reason = e.message();
            // The writer's message may name the temporary file, which means nothing to the user,
            // so the path is swapped for the requested one before the error goes on.
            reason.replace(target.tempPath(), fileName);
            throw kw::Exception(reason);
        }
        // Written by Qt's writer: the warning names the file, the font and why.
        target.commit();
    }
};

// ---------------------------------------------------------------- text and CSV

constexpr int kTextCharWidth = 254;  // 0.01 mm: ten characters an inch

// Places the page tables on a grid of characters, one line of text for each table row, with a form
// feed between pages.
class TextFilter : public TQRExportFilter
{
public:
    QString Extension() const override { return QStringLiteral("TXT"); }
    QString Description() const override { return QStringLiteral("Текст"); }

protected:
    void exportPages(const TQRPrinter &pages, const QString &fileName) override
    {
        QString out;
        const TQRTableColumns columns(pages);
        for (int p = 0; p < pages.PageCount(); ++p) {
            if (p > 0)
                out += QLatin1Char('\f');
            const TQRPageTable table = QRPageTable(pages, p, columns);
            const int left = table.ColumnLefts.isEmpty() ? 0 : table.ColumnLefts.first();
            for (const TQRTableRow &row : table.Rows) {
                QString line;
                for (const TQRTableCell &c : row.Cells) {
                    // The column's distance from the first column becomes a character position:
                    // 2540 hundredths of a millimetre give 10. Taking off `left` makes the first
                    // column begin at the line start, without the page margin.
                    const int at = int(std::lround(double(table.ColumnLefts.at(c.Column) - left) / kTextCharWidth));
                    // A long text may run over the next column's position. The next one then
                    // starts one blank after it: with 12 characters written and a column at 10, it
                    // begins at 13.
                    const int from = std::max<int>(at, line.isEmpty() ? 0 : int(line.size()) + 1);
                    line += QString(from - line.size(), QLatin1Char(' '));
                    line += c.Text;
                }
                // A cell's own text may end in blanks, and these would otherwise stay at the line
                // end.
                while (line.endsWith(QLatin1Char(' ')))
                    line.chop(1);
                out += line + QStringLiteral("\r\n");
            }
        }
        writeFile(fileName, kw::toWin1251(out));
    }
};

// Quotes a cell only when it holds the separator, a quote or a line break, doubling the quotes
// inside: a;"b" becomes "a;""b""".
QString csvCell(const QString &text)
{
    if (!text.contains(QLatin1Char(';')) && !text.contains(QLatin1Char('"')) && !text.contains(QLatin1Char('\n'))
        && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// Writes every page table under the other with no mark between pages, so the file reads as one
// continuous table.
class CsvFilter : public TQRExportFilter
{
public:
    QString Extension() const override { return QStringLiteral("CSV"); }
    QString Description() const override { return QStringLiteral("Текст с разделителями CSV"); }

protected:
    void exportPages(const TQRPrinter &pages, const QString &fileName) override
    {
        QString out;
        const TQRTableColumns columns(pages);
        for (int p = 0; p < pages.PageCount(); ++p) {
            const TQRPageTable table = QRPageTable(pages, p, columns);
            for (const TQRTableRow &row : table.Rows) {
                // Starts with an empty string for each column, so every line has the same number
                // of separators even where cells are missing.
                QStringList cells(table.ColumnLefts.size());
                // The number is cleaned before quoting, since readNumber would refuse a text that
                // already carries quotes.
                for (const TQRTableCell &c : row.Cells)
                    cells[c.Column] = csvCell(plainNumberText(c.Text));
                out += cells.join(QLatin1Char(';')) + QStringLiteral("\r\n");
            }
        }
        writeFile(fileName, kw::toWin1251(out));
    }
};

// ---------------------------------------------------------------- HTML

QString cssFont(const TQRPageFont &f)
{
    // Builds the style of one cell; weight and slant are named only when set, since normal is what
    // a cell has otherwise.
    QString css = QStringLiteral("font-family:'%1';font-size:%2pt").arg(f.Family).arg(f.Size);
    if (f.Bold)
        css += QStringLiteral(";font-weight:bold");
    if (f.Italic)
        css += QStringLiteral(";font-style:italic");
    return css;
}

// Writes one bordered table for each page. HTML and HTM share this class and differ only in the
// extension it reports.
class HtmlFilter : public TQRExportFilter
{
public:
    explicit HtmlFilter(QString ext) : ext_(std::move(ext)) {}
    QString Extension() const override { return ext_; }
    QString Description() const override { return QStringLiteral("Веб-страница"); }

protected:
    void exportPages(const TQRPrinter &pages, const QString &fileName) override
    {
        QByteArray bytes;
        QXmlStreamWriter w(&bytes);
        w.setAutoFormatting(true);
        w.writeStartDocument();
        w.writeDTD(QStringLiteral("<!DOCTYPE html>"));
        w.writeStartElement(QStringLiteral("html"));
        w.writeDefaultNamespace(QStringLiteral("http://www.w3.org/1999/xhtml"));
        w.writeStartElement(QStringLiteral("head"));
        w.writeEmptyElement(QStringLiteral("meta"));
        w.writeAttribute(QStringLiteral("charset"), QStringLiteral("UTF-8"));
        w.writeTextElement(QStringLiteral("title"), pages.Title);
        w.writeEndElement();
        // Body and html are not closed one by one: writeEndDocument closes whatever is still open.
        w.writeStartElement(QStringLiteral("body"));
        const TQRTableColumns columns(pages);
        for (int p = 0; p < pages.PageCount(); ++p) {
            const TQRPageTable table = QRPageTable(pages, p, columns);
            w.writeStartElement(QStringLiteral("table"));
            w.writeAttribute(QStringLiteral("border"), QStringLiteral("1"));
            QString style = QStringLiteral("border-collapse:collapse");
            // The last table gets no break, as that could print an empty sheet after it.
            if (p + 1 < pages.PageCount())
                style += QStringLiteral(";page-break-after:always");
            w.writeAttribute(QStringLiteral("style"), style);
            for (const TQRTableRow &row : table.Rows) {
                w.writeStartElement(QStringLiteral("tr"));
                // The first column not yet written in this row. Cells come in rising column order,
                // so everything from here up to the next cell's column is a gap to fill with empty
                // cells.
                int next = 0;
                for (const TQRTableCell &c : row.Cells) {
                    for (; next < c.Column; ++next)
                        w.writeEmptyElement(QStringLiteral("td"));
                    w.writeStartElement(QStringLiteral("td"));
                    w.writeAttribute(QStringLiteral("style"), cssFont(fontOf(pages, c.Font)));
                    w.writeCharacters(c.Text);
                    w.writeEndElement();
                    next = c.Column + 1;
                }
                // Fills the row to the full column count, so borders run through to the right
                // edge.
                for (; next < table.ColumnLefts.size(); ++next)
                    w.writeEmptyElement(QStringLiteral("td"));
                w.writeEndElement();
            }
            w.writeEndElement();
        }
        w.writeEndDocument();
        writeFile(fileName, bytes);
    }

private:
    QString ext_;
};

// ---------------------------------------------------------------- RTF

int toTwips(int hundredthsMM)
{
    // An inch has 1440 twips and 2540 hundredths of a millimetre: a paper width of 21000 becomes
    // 11906.
    return int(std::lround(hundredthsMM * 1440.0 / 2540.0));
}

// Puts the RTF together by hand, one table for each page. Font number i in the font table is
// position i in `families`, and the cells refer to fonts by that number.
class RtfFilter : public TQRExportFilter
{
public:
    QString Extension() const override { return QStringLiteral("RTF"); }
    QString Description() const override { return QStringLiteral("Документ RTF"); }

protected:
    void exportPages(const TQRPrinter &pages, const QString &fileName) override
    {
        using kw::office::RtfTableWriter;
        QByteArray out = "{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl";
        QStringList families;
        // Several page fonts may differ only in size or style, so each family is entered once.
        for (const TQRPageFont &f : pages.Fonts())
            if (!families.contains(f.Family))
                families.append(f.Family);
        // The header names font 0 as the default, so the font table needs at least one entry even
        // when the pages list no fonts.
        if (families.isEmpty())
            families.append(QStringLiteral("Liberation Sans"));
        for (int i = 0; i < families.size(); ++i)
            out += "{\\f" + QByteArray::number(i) + "\\fcharset204 " + RtfTableWriter::escape(families.at(i)) + ";}";
        out += "}\r\n";
        const TQRTableColumns columns(pages);
        for (int p = 0; p < pages.PageCount(); ++p) {
            const TQRPreparedPage &page = pages.Page(p);
            const TQRPageTable table = QRPageTable(pages, p, columns);
            // The paper size is set once, for the whole document, from the first page.
            if (p == 0)
                out += "\\paperw" + QByteArray::number(toTwips(page.PaperWidth)) + "\\paperh"
                       + QByteArray::number(toTwips(page.PaperHeight))
                       + (page.PaperWidth > page.PaperHeight ? "\\landscape" : "") + "\r\n";
            if (p > 0)
                out += "\\pard\\plain\\page\r\n";
            const int left = table.ColumnLefts.isEmpty() ? 0 : table.ColumnLefts.first();
            // The table's right edge mirrors its left margin: paper 21000 wide with the first
            // column at 1000 ends at 20000. The edge stays at least 20 mm from the left one, so an
            // odd layout does not give a negative width.
            const int right = std::max(left + 2000, page.PaperWidth - left);
            // RTF describes a cell by its right edge, measured here from the first column, and so
            // each column ends where the next begins. The columns are the same for all rows, so
            // the text is built once and repeated before each row.
            QByteArray rowHead = "\\trowd\\trgaph57";
            for (qsizetype c = 0; c < table.ColumnLefts.size(); ++c) {
                const int edge = c + 1 < table.ColumnLefts.size() ? table.ColumnLefts.at(c + 1) : right;
                rowHead += "\\cellx" + QByteArray::number(toTwips(edge - left));
            }
            for (const TQRTableRow &row : table.Rows) {
                out += rowHead + "\r\n";
                // The count of cells closed so far. A row must close as many cells as rowHead
                // defines, so gaps and the tail get empty ones.
                int next = 0;
                auto emptyCell = [&] { out += "\\pard\\intbl\\cell"; };
                for (const TQRTableCell &c : row.Cells) {
                    for (; next < c.Column; ++next)
                        emptyCell();
                    const TQRPageFont f = fontOf(pages, c.Font);
                    // The braces keep font and style within this cell, and the blank ends the last
                    // control word so that it does not swallow the text. Sizes are in half points,
                    // 9.5 pt being 19. A family missing from the table, as with fontOf's default
                    // font, falls back to font 0.
                    out += "\\pard\\intbl{\\f" + QByteArray::number(std::max<qsizetype>(0, families.indexOf(f.Family)))
                           + "\\fs" + QByteArray::number(int(std::lround(f.Size * 2))) + (f.Bold ? "\\b" : "")
                           + (f.Italic ? "\\i" : "") + " " + RtfTableWriter::escape(c.Text) + "}\\cell";
                    next = c.Column + 1;
                }
                for (; next < table.ColumnLefts.size(); ++next)
                    emptyCell();
                out += "\\row\r\n";
            }
        }
        // A paragraph outside the table follows the last row, then the brace opened by the header
        // is closed.
        out += "\\pard\\par}\r\n";
        writeFile(fileName, out);
    }
};

// ---------------------------------------------------------------- workbooks

// The number format that shows a number as the page wrote it.
QString numberFormatOf(int decimals, bool grouped)
{
    // Two decimals with groups give "#,##0.00". Comma and point belong to the format language and
    // do not depend on the program's separators. The cap of 15 is not reached through readNumber,
    // which refuses longer numbers.
    QString code = grouped ? QStringLiteral("#,##0") : QStringLiteral("0");
    if (decimals > 0)
        code += QLatin1Char('.') + QString(std::min(decimals, 15), QLatin1Char('0'));
    return code;
}

// Serves XLS and XLSX with the same writer: `write` makes an XLSX at the path the converter names,
// and saveWorkbook brings it to the target.
class ExcelFilter : public TQRExportFilter
{
public:
    explicit ExcelFilter(QString ext) : ext_(std::move(ext)) {}
    QString Extension() const override { return ext_; }
    QString Description() const override
    {
        return ext_ == QLatin1String("XLS") ? QStringLiteral("Книга Excel 97-2003") : QStringLiteral("Книга Excel");
    }

protected:
    void exportPages(const TQRPrinter &pages, const QString &fileName) override
    {
        const Sheet sheet = sheetOf(pages);
        TQRExportTarget target(fileName);
        try {
            // The sheet was collected beforehand, so the callback needs nothing of the pages. The
            // text returned is empty when there is nothing to report.
            warning_ = kw::office::OfficeConverter::saveWorkbook(target.tempPath(),
                                                                 [&](const QString &xlsx) { write(sheet, xlsx); });
        } catch (const kw::Exception &e) {
            cannotWrite(fileName, e.message());
        }
        target.commit();
        // Done after the commit, when the file exists under its final name. The temporary path in
        // the warning is replaced first, so the text built from it names the file the user asked
        // for.
        if (!warning_.isEmpty()) {
            warning_.replace(QDir::toNativeSeparators(target.tempPath()), QDir::toNativeSeparators(fileName));
            warning_ = kw::office::OfficeConverter::keptAsXlsxText(fileName, warning_);
        }
    }

private:
    static void write(const Sheet &sheet, const QString &path)
    {
        kw::office::XlsxWriter book(path);
        book.addSheet(QStringLiteral("Лист1"));
        // Formats already added to the book, by code and weight. Without it each cell would add a
        // format of its own.
        QMap<QString, int> formats;
        auto format = [&](const QString &code, bool bold) {
            // The suffix keeps the bold and the normal format of the same code apart.
            const QString key = code + (bold ? QStringLiteral("|b") : QString());
            auto it = formats.constFind(key);
            if (it == formats.constEnd())
                it = formats.insert(key, book.addFormat({code, bold}));
            return *it;
        };
        for (qsizetype r = 0; r < sheet.rows.size(); ++r) {
            for (const Sheet::Cell &c : sheet.rows.at(r)) {
                double value = 0;
                int decimals = 0;
                bool grouped = false;
                // Numbers go in as values with a format that repeats the page's look: "1 234,50"
                // is stored as 1234.5 with "#,##0.00". Other texts stay as written, and a plain
                // one passes -1 in place of a format number.
                if (readNumber(c.text, value, decimals, grouped))
                    book.writeNumber(int(r), c.column, value, format(numberFormatOf(decimals, grouped), c.font.Bold));
                else
                    book.writeText(int(r), c.column, c.text, c.font.Bold ? format(QString(), true) : -1);
            }
        }
        // Only after all cells are written, as the widths are to fit their contents.
        for (int c = 0; c < sheet.columns; ++c)
            book.autoFitColumn(c, 1.1);
        book.close();
    }

    QString ext_;
};

// The XML spreadsheet of Excel 2003: one sheet, bold cells styled.
class XmlSpreadsheetFilter : public TQRExportFilter
{
public:
    QString Extension() const override { return QStringLiteral("XML"); }
    QString Description() const override { return QStringLiteral("Таблица XML"); }

protected:
    void exportPages(const TQRPrinter &pages, const QString &fileName) override
    {
        const Sheet sheet = sheetOf(pages);
        const QString ns = QStringLiteral("urn:schemas-microsoft-com:office:spreadsheet");
        QByteArray bytes;
        QXmlStreamWriter w(&bytes);
        w.setAutoFormatting(true);
        w.writeStartDocument();
        w.writeProcessingInstruction(QStringLiteral("mso-application"), QStringLiteral("progid=\"Excel.Sheet\""));
        // The same namespace is declared with the prefix and as the default, so both prefixed
        // attributes and unprefixed elements belong to it.
        w.writeNamespace(ns, QStringLiteral("ss"));
        w.writeDefaultNamespace(ns);
        w.writeStartElement(ns, QStringLiteral("Workbook"));
        w.writeStartElement(ns, QStringLiteral("Styles"));
        // The identifier "b" given here is what the bold cells below refer to by StyleID; the two
        // must change together.
        w.writeStartElement(ns, QStringLiteral("Style"));
        w.writeAttribute(ns, QStringLiteral("ID"), QStringLiteral("b"));
        w.writeEmptyElement(ns, QStringLiteral("Font"));
        w.writeAttribute(ns, QStringLiteral("Bold"), QStringLiteral("1"));
        w.writeEndElement();
        w.writeEndElement();
        w.writeStartElement(ns, QStringLiteral("Worksheet"));
        w.writeAttribute(ns, QStringLiteral("Name"), QStringLiteral("Лист1"));
        w.writeStartElement(ns, QStringLiteral("Table"));
        for (const QList<Sheet::Cell> &row : sheet.rows) {
            w.writeStartElement(ns, QStringLiteral("Row"));
            int next = 0;
            for (const Sheet::Cell &c : row) {
                w.writeStartElement(ns, QStringLiteral("Cell"));
                // The format counts cells on its own, so an index is written only after a gap, and
                // it counts from 1: a cell in column 3 that follows column 0 gets Index 4.
                if (c.column != next)
                    w.writeAttribute(ns, QStringLiteral("Index"), QString::number(c.column + 1));
                if (c.font.Bold)
                    w.writeAttribute(ns, QStringLiteral("StyleID"), QStringLiteral("b"));
                double value = 0;
                int decimals = 0;
                bool grouped = false;
                const bool number = readNumber(c.text, value, decimals, grouped);
                w.writeStartElement(ns, QStringLiteral("Data"));
                w.writeAttribute(ns, QStringLiteral("Type"), number ? QStringLiteral("Number") : QStringLiteral("String"));
                // A number is written with a point and without groups, since the reader does not
                // know the program's separators. Its look on the page is not carried over, as no
                // number format is set.
                w.writeCharacters(number ? xmlNumber(value) : c.text);
                w.writeEndElement();
                w.writeEndElement();
                next = c.column + 1;
            }
            w.writeEndElement();
        }
        w.writeEndDocument();
        writeFile(fileName, bytes);
    }
};

// ---------------------------------------------------------------- OpenDocument

const QString kOfficeNs = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:office:1.0");
const QString kTableNs = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:table:1.0");
const QString kTextNs = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:text:1.0");
const QString kStyleNs = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:style:1.0");
const QString kFoNs = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0");

// Builds content.xml, the part of the package that holds the single sheet. Style, table and cells
// have to follow in this order within the document.
QByteArray odsContent(const Sheet &sheet)
{
    QByteArray bytes;
    QXmlStreamWriter w(&bytes);
    w.writeStartDocument();
    w.writeNamespace(kOfficeNs, QStringLiteral("office"));
    w.writeNamespace(kTableNs, QStringLiteral("table"));
    w.writeNamespace(kTextNs, QStringLiteral("text"));
    w.writeNamespace(kStyleNs, QStringLiteral("style"));
    w.writeNamespace(kFoNs, QStringLiteral("fo"));
    w.writeStartElement(kOfficeNs, QStringLiteral("document-content"));
    w.writeAttribute(kOfficeNs, QStringLiteral("version"), QStringLiteral("1.2"));
    w.writeStartElement(kOfficeNs, QStringLiteral("automatic-styles"));
    w.writeStartElement(kStyleNs, QStringLiteral("style"));
    // Bold cells refer to this name by style-name below.
    w.writeAttribute(kStyleNs, QStringLiteral("name"), QStringLiteral("bold"));
    w.writeAttribute(kStyleNs, QStringLiteral("family"), QStringLiteral("table-cell"));
    w.writeEmptyElement(kStyleNs, QStringLiteral("text-properties"));
    w.writeAttribute(kFoNs, QStringLiteral("font-weight"), QStringLiteral("bold"));
    w.writeEndElement();
    w.writeEndElement();
    w.writeStartElement(kOfficeNs, QStringLiteral("body"));
    w.writeStartElement(kOfficeNs, QStringLiteral("spreadsheet"));
    w.writeStartElement(kTableNs, QStringLiteral("table"));
    w.writeAttribute(kTableNs, QStringLiteral("name"), QStringLiteral("Лист1"));
    w.writeEmptyElement(kTableNs, QStringLiteral("table-column"));
    // At least one column is declared even for a sheet without texts.
    w.writeAttribute(kTableNs, QStringLiteral("number-columns-repeated"), QString::number(std::max(1, sheet.columns)));
    for (const QList<Sheet::Cell> &row : sheet.rows) {
        w.writeStartElement(kTableNs, QStringLiteral("table-row"));
        int next = 0;
        for (const Sheet::Cell &c : row) {
            // Cells carry no column number in this format, so a gap has to be written out, as one
            // empty cell with a repeat count: from column 1 to a cell in column 4 that is 3.
            if (c.column > next) {
                w.writeEmptyElement(kTableNs, QStringLiteral("table-cell"));
                if (c.column - next > 1)
                    w.writeAttribute(kTableNs, QStringLiteral("number-columns-repeated"), QString::number(c.column - next));
            }
            w.writeStartElement(kTableNs, QStringLiteral("table-cell"));
            if (c.font.Bold)
                w.writeAttribute(kTableNs, QStringLiteral("style-name"), QStringLiteral("bold"));
            double value = 0;
            int decimals = 0;
            bool grouped = false;
            // The value attribute is what is calculated with, while the paragraph below keeps the
            // text as the page shows it, groups included.
            if (readNumber(c.text, value, decimals, grouped)) {
                w.writeAttribute(kOfficeNs, QStringLiteral("value-type"), QStringLiteral("float"));
                w.writeAttribute(kOfficeNs, QStringLiteral("value"), xmlNumber(value));
            } else {
                w.writeAttribute(kOfficeNs, QStringLiteral("value-type"), QStringLiteral("string"));
            }
            w.writeTextElement(kTextNs, QStringLiteral("p"), c.text);
            w.writeEndElement();
            next = c.column + 1;
        }
        // A row element must hold at least one cell.
        if (row.isEmpty())
            w.writeEmptyElement(kTableNs, QStringLiteral("table-cell"));
        w.writeEndElement();
    }
    w.writeEndDocument();
    return bytes;
}

// Builds the package's list of parts. The entry "/" stands for the package itself and carries its
// type, which has to agree with the text of the mimetype part.
QByteArray odsManifest()
{
    const QString ns = QStringLiteral("urn:oasis:names:tc:opendocument:xmlns:manifest:1.0");
    QByteArray bytes;
    QXmlStreamWriter w(&bytes);
    w.writeStartDocument();
    w.writeNamespace(ns, QStringLiteral("manifest"));
    w.writeStartElement(ns, QStringLiteral("manifest"));
    w.writeAttribute(ns, QStringLiteral("version"), QStringLiteral("1.2"));
    const std::pair<QString, QString> entries[] = {
        {QStringLiteral("/"), QStringLiteral("application/vnd.oasis.opendocument.spreadsheet")},
        {QStringLiteral("content.xml"), QStringLiteral("text/xml")}};
    for (const auto &[path, type] : entries) {
        w.writeEmptyElement(ns, QStringLiteral("file-entry"));
        w.writeAttribute(ns, QStringLiteral("full-path"), path);
        if (path == QLatin1String("/"))
            w.writeAttribute(ns, QStringLiteral("version"), QStringLiteral("1.2"));
        w.writeAttribute(ns, QStringLiteral("media-type"), type);
    }
    w.writeEndDocument();
    return bytes;
}

// A zip archive of the parts in the given order; the first ("mimetype") stored uncompressed.
QByteArray zipParts(const QList<std::pair<QByteArray, QByteArray>> &parts, const QString &fileName)
{
    // The folder and the archive in it vanish when this object goes out of scope, on the error
    // paths too.
    QTemporaryDir dir;
    if (!dir.isValid())
        cannotWrite(fileName, QStringLiteral("нет временной папки: ") + dir.errorString());
    const QString zipPath = dir.filePath(QStringLiteral("document.zip"));
    int error = 0;
    zip_t *zip = zip_open(QFile::encodeName(zipPath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip)
        cannotWrite(fileName, QStringLiteral("не удалось создать архив (%1)").arg(error));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QByteArray &data = parts.at(i).second;
        // The zero tells libzip that it neither copies nor frees the bytes. They are read only in
        // zip_close, so `parts` must stay alive and unchanged until then.
        zip_source_t *src = zip_source_buffer(zip, data.constData(), zip_uint64_t(data.size()), 0);
        const zip_int64_t index =
            src ? zip_file_add(zip, parts.at(i).first.constData(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) : -1;
        // The archive takes over the source only when the part was added, so after a failure it is
        // freed here. The reason is fetched before zip_discard, which destroys the object that
        // holds it.
        if (index < 0) {
            if (src)
                zip_source_free(src);
            const QString reason = QString::fromLocal8Bit(zip_strerror(zip));
            zip_discard(zip);
            cannotWrite(fileName, reason);
        }
        // Readers recognise the document by an uncompressed first part at the start of the
        // archive, so index 0 is stored and the rest is deflated.
        zip_set_file_compression(zip, zip_uint64_t(index), i == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    }
    // The archive is really written here, so a full disk shows up at this point. After a failed
    // close the handle still exists and has to be discarded.
    if (zip_close(zip) != 0) {
        const QString reason = QString::fromLocal8Bit(zip_strerror(zip));
        zip_discard(zip);
        cannotWrite(fileName, reason);
    }
    // Read only after the close, before which the file is not complete.
    QFile file(zipPath);
    if (!file.open(QIODevice::ReadOnly))
        cannotWrite(fileName, file.errorString());
    return file.readAll();
}

class OdsFilter : public TQRExportFilter
{
public:
    QString Extension() const override { return QStringLiteral("ODS"); }
    QString Description() const override { return QStringLiteral("Электронная таблица OpenDocument"); }

protected:
    void exportPages(const TQRPrinter &pages, const QString &fileName) override
    {
        const Sheet sheet = sheetOf(pages);
        // The order matters: zipParts leaves the first part uncompressed, and that must be
        // mimetype.
        const QByteArray zip = zipParts({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                                         {"content.xml", odsContent(sheet)},
                                         {"META-INF/manifest.xml", odsManifest()}},
                                        fileName);
        writeFile(fileName, zip);
    }
};

// An OpenDocument text: one table per page, each page's table on a new sheet of paper.
class OdtFilter : public TQRExportFilter
{
public:
    explicit OdtFilter(QString ext) : ext_(std::move(ext)) {}
    QString Extension() const override { return ext_; }
    QString Description() const override { return QStringLiteral("Текстовый документ OpenDocument"); }

protected:
    void exportPages(const TQRPrinter &pages, const QString &fileName) override
    {
        QTextDocument doc;
        QTextCursor cursor(&doc);
        const TQRTableColumns columns(pages);
        for (int p = 0; p < pages.PageCount(); ++p) {
            const TQRPageTable table = QRPageTable(pages, p, columns);
            if (p > 0) {
                // insertTable leaves the cursor in the table's first cell; without this step the
                // next page would be put inside the table of the one before.
                cursor.movePosition(QTextCursor::End);
                QTextBlockFormat pageBreak;
                pageBreak.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
                cursor.insertBlock(pageBreak);
            }
            // A page without texts adds no table, but its page break above stays, so the later
            // pages keep their count.
            if (table.Rows.isEmpty() || table.ColumnLefts.isEmpty())
                continue;
            QTextTableFormat tf;
            tf.setBorder(0.5);
            tf.setCellPadding(2);
            tf.setCellSpacing(0);
            QTextTable *t = cursor.insertTable(int(table.Rows.size()), int(table.ColumnLefts.size()), tf);
            for (qsizetype r = 0; r < table.Rows.size(); ++r) {
                for (const TQRTableCell &c : table.Rows.at(r).Cells) {
                    const TQRPageFont f = fontOf(pages, c.Font);
                    QTextCharFormat cf;
                    cf.setFontFamilies({f.Family});
                    cf.setFontPointSize(f.Size);
                    cf.setFontWeight(f.Bold ? QFont::Bold : QFont::Normal);
                    cf.setFontItalic(f.Italic);
                    // Columns without a text need no filling here, as the table already has a cell
                    // at each place.
                    QTextCursor cellCursor = t->cellAt(int(r), c.Column).firstCursorPosition();
                    cellCursor.insertText(c.Text, cf);
                }
            }
        }
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        // A buffer has no file name from which to take the format, so it is named. Both ODT and
        // ODF files get this content.
        QTextDocumentWriter writer(&buffer, "odf");
        if (!writer.write(&doc))
            cannotWrite(fileName, QStringLiteral("документ не записан"));
        writeFile(fileName, buffer.data());
    }

private:
    QString ext_;
};

// Enters the built-in filters; their order here is the order in QRExportExtensions and in the file
// dialog. It takes no lock itself.
void registerBuiltIn(Registry &r)
{
    auto add = [&r](const QString &ext, TQRExportFilterFactory f) {
        if (!r.factories.contains(ext))
            r.order.append(ext);
        r.factories.insert(ext, std::move(f));
    };
    add(QStringLiteral("PDF"), [] { return std::make_unique<PdfFilter>(); });
    add(QStringLiteral("XLS"), [] { return std::make_unique<ExcelFilter>(QStringLiteral("XLS")); });
    add(QStringLiteral("XLSX"), [] { return std::make_unique<ExcelFilter>(QStringLiteral("XLSX")); });
    add(QStringLiteral("XML"), [] { return std::make_unique<XmlSpreadsheetFilter>(); });
    add(QStringLiteral("ODS"), [] { return std::make_unique<OdsFilter>(); });
    add(QStringLiteral("ODT"), [] { return std::make_unique<OdtFilter>(QStringLiteral("ODT")); });
    add(QStringLiteral("ODF"), [] { return std::make_unique<OdtFilter>(QStringLiteral("ODF")); });
    add(QStringLiteral("RTF"), [] { return std::make_unique<RtfFilter>(); });
    add(QStringLiteral("HTML"), [] { return std::make_unique<HtmlFilter>(QStringLiteral("HTML")); });
    add(QStringLiteral("HTM"), [] { return std::make_unique<HtmlFilter>(QStringLiteral("HTM")); });
    add(QStringLiteral("CSV"), [] { return std::make_unique<CsvFilter>(); });
    add(QStringLiteral("TXT"), [] { return std::make_unique<TextFilter>(); });
    // The pictures share one maker, which is told the extension. The lambda holds its own copy of
    // it, since the factory is called long after the loop has ended.
    for (const char *ext : {"BMP", "JPG", "JPEG", "TIFF", "TIF", "GIF"}) {
        const QString e = QString::fromLatin1(ext);
        add(e, [e] { return MakeQRImageExportFilter(e); });
    }
}

// The caller must hold the registry's mutex, since the flag and the lists are changed here without
// locking.
Registry &filledRegistry()
{
    Registry &r = registry();
    if (!r.builtIn) {
        r.builtIn = true;
        registerBuiltIn(r);
    }
    return r;
}

}  // namespace qrexport
}  // namespace

// Gives a new filter for an extension in any case, with or without its dot, or null when the
// extension is empty or not registered.
std::unique_ptr<TQRExportFilter> QRExportFilterByExt(QStringView extension)
{
    const QString ext = qrexport::normalExtension(extension);
    TQRExportFilterFactory factory;
    {
        qrexport::Registry &r = qrexport::registry();
        std::lock_guard lock(r.mutex);
        const auto it = qrexport::filledRegistry().factories.constFind(ext);
        if (ext.isEmpty() || it == r.factories.constEnd())
            return nullptr;
        // The factory is copied and then called outside the lock, so it may use the registry
        // itself; the mutex is not recursive and would block it otherwise.
        factory = *it;
    }
    return factory();
}

// Adds a filter, or replaces the one of the same extension, which then keeps its place in the
// order.
void RegisterQRExportFilter(const QString &extension, TQRExportFilterFactory factory)
{
    const QString ext = qrexport::normalExtension(extension);
    qrexport::Registry &r = qrexport::registry();
    std::lock_guard lock(r.mutex);
    // The built-in filters must go in first. Otherwise a later first lookup would enter them over
    // the one registered here.
    qrexport::filledRegistry();
    if (!r.factories.contains(ext))
        r.order.append(ext);
    r.factories.insert(ext, std::move(factory));
}

// Returns a copy, so the caller can walk it without the lock while filters are being registered.
QStringList QRExportExtensions()
{
    qrexport::Registry &r = qrexport::registry();
    std::lock_guard lock(r.mutex);
    return qrexport::filledRegistry().order;
}

QString QRExportDialogFilters()
{
    QStringList entries;
    // No lock is held around the loop, because each call takes the mutex itself. The pattern uses
    // the registered extension, which need not be the one the filter reports.
    for (const QString &ext : QRExportExtensions()) {
        if (const std::unique_ptr<TQRExportFilter> f = QRExportFilterByExt(ext))
            entries.append(QStringLiteral("%1 (*.%2)|*.%2").arg(f->Description(), ext));
    }
    return entries.join(QLatin1Char('|'));
}

namespace {

bool tableText(const TQRPageItem &item)
{
    return item.Kind == TQRItemKind::Text && !item.Text.trimmed().isEmpty();
}

// Packs both edges into one key, left in the upper half. The step through quint32 keeps a negative
// right edge from spreading its sign bits over the left one.
quint64 boxKey(qint32 left, qint32 right)
{
    return (quint64(quint32(left)) << 32) | quint64(quint32(right));
}

// Taken in 64 bits, so that edges far apart cannot overflow an int.
qint64 spanWidth(qint64 left, qint64 right)
{
    return right - left;
}

// Whether two spans overlap by more than half of the narrower one.
bool overlapsMostly(int l1, int r1, int l2, int r2)
{
    // Spans 0 to 100 and 60 to 120 share 40 of the narrower one's 60, and twice 40 exceeds 60, so
    // they match. With 70 to 170 only 30 of 100 are shared, and they do not. Spans that merely
    // touch never match.
    const qint64 overlap = qint64(std::min(r1, r2)) - std::max(l1, l2);
    return overlap > 0 && 2 * overlap > std::min(spanWidth(l1, r1), spanWidth(l2, r2));
}

// The texts of a page in rows: tops within half the smaller of two heights, each
// row from left to right.
std::vector<std::vector<const TQRPageItem *>> pageRows(const TQRPreparedPage &page)
{
    // The rows point into page.Items, so the page must outlive them and stay unchanged.
    std::vector<const TQRPageItem *> texts;
    for (const TQRPageItem &item : page.Items)
        if (tableText(item))
            texts.push_back(&item);
    std::stable_sort(texts.begin(), texts.end(), [](const TQRPageItem *a, const TQRPageItem *b) {
        return a->Y != b->Y ? a->Y < b->Y : a->X < b->X;
    });
    std::vector<std::vector<const TQRPageItem *>> rows;
    size_t i = 0;
    while (i < texts.size()) {
        // Later texts are compared with the row's first text, not with their neighbour, so a
        // staircase of small steps cannot pull the whole page into one row. With heights of 400
        // and an anchor at 1000, a top of 1200 still belongs and 1201 starts a new row. A height
        // of zero counts as 1.
        const TQRPageItem *anchor = texts[i];
        std::vector<const TQRPageItem *> row{anchor};
        size_t j = i + 1;
        while (j < texts.size()
               && 2 * std::abs(texts[j]->Y - anchor->Y) <= std::min(std::max(anchor->H, 1), std::max(texts[j]->H, 1))) {
            row.push_back(texts[j]);
            ++j;
        }
        // Texts are sorted by top first, so within a row a slightly higher one comes earlier even
        // if it stands further right. QRPageTable therefore sorts each row again.
        i = j;
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

// Finds the columns of the whole report in four steps: count the distinct text boxes, choose those
// that may form columns, join overlapping ones from narrow to wide, and number the result from
// left to right. The outcome is columnOfBox_, by which ColumnOf looks up a text.
TQRTableColumns::TQRTableColumns(const TQRPrinter &pages)
{
    struct Box
    {
        int left;
        int right;
        qint64 count;  // texts in it
        bool shared;   // in a row with other texts at least once
    };
    // Leads from a box's edges to its place in `boxes`; texts with exactly the same edges count as
    // one box.
    QHash<quint64, int> index;
    std::vector<Box> boxes;
    bool anyShared = false;
    for (const TQRPreparedPage &page : pages.Pages())
        for (const auto &row : pageRows(page))
            for (const TQRPageItem *item : row) {
                const quint64 key = boxKey(item->BoxLeft(), item->BoxRight());
                auto it = index.constFind(key);
                if (it == index.constEnd()) {
                    it = index.insert(key, int(boxes.size()));
                    boxes.push_back({item->BoxLeft(), item->BoxRight(), 0, false});
                }
                Box &b = boxes[size_t(*it)];
                ++b.count;
                b.shared = b.shared || row.size() > 1;
                anyShared = anyShared || row.size() > 1;
            }
    // Boxes that share rows with others make the columns; one alone in all its rows
    // (a title, a group line) goes where its box begins.
    std::vector<size_t> order;
    // When no text in the report shares a row, as in a plain list, every box takes part; otherwise
    // there would be no columns at all.
    for (size_t i = 0; i < boxes.size(); ++i)
        if (boxes[i].shared || !anyShared)
            order.push_back(i);
    // Narrowest first, so captions and values of one column meet before a box across
    // several columns is looked at.
    std::stable_sort(order.begin(), order.end(), [&boxes](size_t a, size_t b) {
        const Box &x = boxes[a];
        const Box &y = boxes[b];
        // Among equal widths the box with more texts comes first, then the one further left, so
        // the result does not depend on the order in which boxes were met.
        const qint64 wx = spanWidth(x.left, x.right), wy = spanWidth(y.left, y.right);
        if (wx != wy)
            return wx < wy;
        if (x.count != y.count)
            return x.count > y.count;
        return x.left < y.left;
    });
    struct Column
    {
        int left;
        int right;
        qint64 weight;  // texts in its boxes
        int merged;     // the column it went into (itself while it stands)
    };
    std::vector<Column> made;
    // Follows the joins to the column that still stands, shortening the chain on the way. Needed
    // because a column that took others in may later be joined into another itself.
    auto root = [&made](int c) {
        while (made[size_t(c)].merged != c)
            c = made[size_t(c)].merged = made[size_t(made[size_t(c)].merged)].merged;
        return c;
    };
    // The column grows to cover the box, so boxes looked at later are compared with the wider
    // span.
    auto join = [&made](int c, const Box &b) {
        Column &col = made[size_t(c)];
        col.left = std::min(col.left, b.left);
        col.right = std::max(col.right, b.right);
        col.weight += b.count;
    };
    for (size_t i : order) {
        const Box &b = boxes[i];
        // Only columns that still stand are compared; one joined into another is already covered
        // by that one's span.
        std::vector<int> hits;
        for (int c = 0; c < int(made.size()); ++c)
            if (made[size_t(c)].merged == c && overlapsMostly(b.left, b.right, made[size_t(c)].left, made[size_t(c)].right))
                hits.push_back(c);
        const quint64 key = boxKey(b.left, b.right);
        if (hits.empty()) {
            columnOfBox_.insert(key, int(made.size()));
            made.push_back({b.left, b.right, b.count, int(made.size())});
            continue;
        }
        // Over several columns: a box whose texts outnumber theirs and that holds
        // them (the values of a wide column over its caption and a total's label)
        // makes them one column; otherwise (a line across columns) it is none.
        bool holds = hits.size() == 1;
        // Two columns 0 to 1000 and 1000 to 2000 with 2 and 1 texts become one when a box 0 to
        // 2000 holds 40 texts. With a single text, the same box is taken for a line across and
        // leaves them apart.
        if (!holds) {
            holds = true;
            for (int c : hits) {
                const Column &col = made[size_t(c)];
                holds = holds && spanWidth(col.left, col.right) <= spanWidth(b.left, b.right) && col.weight < b.count;
            }
        }
        if (!holds) {
            // The -1 makes ColumnOf place such texts by their edge.
            columnOfBox_.insert(key, -1);
            continue;
        }
        // The first hit takes in the others. Boxes entered earlier under a joined column keep its
        // old number until the last loop resolves it through root.
        for (size_t h = 1; h < hits.size(); ++h) {
            Column &from = made[size_t(hits[h])];
            join(hits[0], {from.left, from.right, from.weight, true});
            from.merged = hits[0];
        }
        join(hits[0], b);
        columnOfBox_.insert(key, hits[0]);
    }
    // Columns from left to right.
    std::vector<int> standing;
    for (int c = 0; c < int(made.size()); ++c)
        if (made[size_t(c)].merged == c)
            standing.push_back(c);
    std::stable_sort(standing.begin(), standing.end(), [&made](int a, int b) {
        const Column &x = made[size_t(a)];
        const Column &y = made[size_t(b)];
        return x.left != y.left ? x.left < y.left : x.right < y.right;
    });
    // Translates a number in `made` to the final position from left to right. Joined columns keep
    // -1 here, and root never leads to one of them.
    std::vector<int> place(made.size(), -1);
    for (size_t i = 0; i < standing.size(); ++i) {
        place[size_t(standing[i])] = int(i);
        spans_.append({made[size_t(standing[i])].left, made[size_t(standing[i])].right});
        lefts_.append(made[size_t(standing[i])].left);
    }
    // Entries of -1 stay as they are. Boxes that took no part in the search have no entry, and
    // ColumnOf treats both alike.
    for (auto it = columnOfBox_.begin(); it != columnOfBox_.end(); ++it)
        if (*it >= 0)
            *it = place[size_t(root(*it))];
}

// Gives the column of a text, counted from 0. As soon as the report has one text that is not blank
// there is at least one column, so for such texts the result is a valid index into Lefts.
int TQRTableColumns::ColumnOf(const TQRPageItem &text) const
{
    const int column = columnOfBox_.value(boxKey(text.BoxLeft(), text.BoxRight()), -1);
    if (column >= 0 || spans_.isEmpty())
        return std::max(column, 0);
    // Across columns: the column where its box begins, or ends when the text is
    // aligned to the box's right edge.
    const bool right = text.HasBox() && std::abs(text.X - text.BoxLeft()) > 1
                       && std::abs(text.X + text.W - text.BoxRight()) <= 1;
    // A span includes its left edge but not its right, so a right-aligned text is looked up by the
    // last point inside its box.
    const int anchor = right ? text.BoxRight() - 1 : text.BoxLeft();
    int best = 0;
    qint64 bestDistance = std::numeric_limits<qint64>::max();
    qint64 bestWidth = std::numeric_limits<qint64>::max();
    for (int c = 0; c < spans_.size(); ++c) {
        const Span &s = spans_[c];
        // Zero within the span, else the distance to the nearest point in it. For 1000 to 2000 an
        // anchor at 1999 gives 0, at 2000 gives 1 and at 900 gives 100.
        const qint64 distance =
            anchor < s.left ? qint64(s.left) - anchor : anchor >= s.right ? qint64(anchor) - s.right + 1 : 0;
        const qint64 width = qint64(s.right) - s.left;
        // Of equally near columns the narrower wins, and of equal widths the leftmost, as it is
        // met first.
        if (distance < bestDistance || (distance == bestDistance && width < bestWidth)) {
            best = c;
            bestDistance = distance;
            bestWidth = width;
        }
    }
    return best;
}

// Goes through all pages to find the columns on every call. Code that walks over the pages should
// build TQRTableColumns once and use the other overload.
TQRPageTable QRPageTable(const TQRPrinter &pages, int page)
{
    return QRPageTable(pages, page, TQRTableColumns(pages));
}

// Puts one page, counted from 0, into a table. Cells in a row come out in rising column order with
// no column twice, and the filters that fill gaps with a running counter rely on that.
TQRPageTable QRPageTable(const TQRPrinter &pages, int page, const TQRTableColumns &columns)
{
    TQRPageTable table;
    table.ColumnLefts = columns.Lefts();
    for (const auto &texts : pageRows(pages.Page(page))) {
        std::vector<std::pair<int, const TQRPageItem *>> row;
        for (const TQRPageItem *t : texts)
            row.emplace_back(columns.ColumnOf(*t), t);
        std::stable_sort(row.begin(), row.end(), [](const auto &a, const auto &b) {
            return a.first != b.first ? a.first < b.first : a.second->X < b.second->X;
        });
        TQRTableRow tableRow;
        for (const auto &[column, t] : row) {
            // Texts of one row that fall in the same column become one cell, joined with a blank
            // from left to right. The cell keeps the font of its first text.
            if (!tableRow.Cells.isEmpty() && tableRow.Cells.last().Column == column) {
                tableRow.Cells.last().Text += QLatin1Char(' ') + t->Text;
                continue;
            }
            tableRow.Cells.append({column, t->Text, t->Index});
        }
        table.Rows.append(tableRow);
    }
    return table;
}

// Names the file of one page when a format needs a file for each; pages count from 1 here. Page 3
// of "report.bmp" goes to "report_3.bmp", while page 1 keeps the name as given.
QString QRPageFileName(const QString &fileName, int page)
{
    if (page <= 1)
        return fileName;
    const QFileInfo info(fileName);
    const QString suffix = info.suffix();
    // Cut from the given string and not rebuilt from the file info, so the folder stays as the
    // caller wrote it. Only the last suffix moves: "a.b.tif" becomes "a.b_2.tif".
    const QString base = suffix.isEmpty() ? fileName : fileName.left(fileName.size() - suffix.size() - 1);
    return base + QStringLiteral("_%1").arg(page) + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
}
