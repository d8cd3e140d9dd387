/*
 * Saves a dataset as an Excel workbook by way of delimited text. The public calls check the target
 * name and hand a writer callback to the office converter, which supplies the path to write to.
 * The callback dumps the dataset as tab-separated text, then parses that text back cell by cell,
 * choosing a cell type from the field type or, for general columns, from how the value reads.
 * Failures in the main steps are rethrown with a label naming the step. Opening the finished file
 * goes through one process-wide handler that can be replaced.
 */
#include "grids/kwSaveTableToExcel8Unit.h"

#include "core/kwShellUnit.h"
#include "core/kwShowHintUnit.h"
#include "core/kwStringUtils.h"
#include "core/kwWaitUnit1.h"
#include "grids/kwDBDataSet.h"
#include "platform/dataset/DataSet.h"
#include "platform/office/OfficeConverter.h"
#include "platform/office/XlsxWriter.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Format.h"

#include <QBuffer>
#include <QFileInfo>

#include <atomic>
#include <map>
#include <vector>

using kw::office::XlsxCellFormat;
using kw::office::XlsxWriter;

namespace {

int openWithDesktop(const QString &fileName)
{
    return ShellRun(fileName, QString(), QFileInfo(fileName).absolutePath());
}

// The function-local static is initialised on first use, so the handler exists even when it is
// called during start-up of other static objects. Being atomic, it can be replaced while another
// thread loads it.
std::atomic<TOpenResultHook> &openResultHook()
{
    static std::atomic<TOpenResultHook> hook{&openWithDesktop};
    return hook;
}

// The error's text with a step label on a line of its own.
[[noreturn]] void raiseWithLabel(const QString &text, const QString &label)
{
    throw kw::Exception(text + QLatin1Char('\r') + label);
}

// Runs one step and turns its failure into a kw::Exception whose text ends with the step's label.
// An exception of a type outside the two caught here passes through without a label.
template <typename F>
void excelStep(const QString &label, F &&f)
{
    try {
        f();
    } catch (const kw::Exception &e) {
        raiseWithLabel(e.message(), label);
    } catch (const std::exception &e) {
        raiseWithLabel(QString::fromLocal8Bit(e.what()), label);
    }
}

// Accepts a null window, so callers can report progress without checking for one.
void excelProgress(TMyWait *wf, int pos)
{
    if (wf)
        wf->SetProgressBarPosition(pos);
}

// Text columns are read as text; the others as numbers and dates where they read so.
bool importsAsText(TFieldType t)
{
    // These are the same types that get "@" in ExcelColumnFormat; keep the two lists in step, or a
    // column's cells and its format will disagree.
    switch (t) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftFixedWideChar:
    case ftMemo:
    case ftWideMemo:
    case ftFmtMemo:
        return true;
    default:
        return false;
    }
}

// One cell of the delimited text: quotes around it removed, doubled quotes made single
// (into `unquoted`, which the view then shows).
QStringView excelCellText(QStringView cell, QString &unquoted)
{
    // The size check keeps a lone quote character from counting as both the opening and the
    // closing one. For example, "a ""b""" with its outer quotes becomes a "b".
    if (cell.size() >= 2 && cell.front() == u'"' && cell.back() == u'"') {
        unquoted = cell.mid(1, cell.size() - 2).toString();
        unquoted.replace(QStringLiteral("\"\""), QStringLiteral("\""));
        // The view points into the caller's buffer, so it is valid only until the next call with
        // the same buffer.
        return unquoted;
    }
    return cell;
}

enum class ExcelValueKind { Number, Date, DateTime, Time, Text };

// How a spreadsheet reading delimited text sees a value of a general column.
ExcelValueKind excelGeneralValue(QStringView text, double &number)
{
    // The number test comes first, so text that parses as a number is never tried as a date. With
    // "." as the date separator, "01.02.2024 10:30" fails here, contains both marks and comes out
    // as DateTime; "10:30" has no date separator and comes out as Time.
    if (kw::tryStrToFloat(text, number))
        return ExcelValueKind::Number;
    TDateTime dt = 0;
    const bool hasTime = text.contains(u':');
    const bool hasDate = text.contains(kw::FormatSettings::global().dateSeparator);
    if (hasDate && kw::tryStrToDateTime(text, dt)) {
        number = dt;
        return hasTime ? ExcelValueKind::DateTime : ExcelValueKind::Date;
    }
    if (hasTime && !hasDate && kw::tryStrToTime(text, dt)) {
        number = dt;
        return ExcelValueKind::Time;
    }
    return ExcelValueKind::Text;
}

// What is known about one sheet column; its index in the vector is the column's position in the
// text. A null field means the list entry matched no dataset field, and its values are then read
// as general ones.
struct ExcelColumn
{
    const TField *field = nullptr;
    bool text = false;
    int format = -1;   // the column's number format, -1 for none
};

void writeWorkbook(const QString &target, TDataSet *Dataset, const QStringList *Fields, TMyWait *WF, bool p0asNULL)
{
    // The dataset as delimited text, read back as a sheet below.
    QBuffer text;
    text.open(QIODevice::WriteOnly);
    SaveDatasetToStream(text, Dataset, Fields, p0asNULL, QStringLiteral("\t"), false, nullptr);
    text.close();

    const bool wasActive = Dataset->Active();
    struct Restore
    {
        TDataSet *ds;
        bool active;
        ~Restore()
        {
            // An exception leaving a destructor would end the program, so a failed close is
            // dropped here.
            try {
                if (!active && ds->Active())
                    ds->Close();
            } catch (...) {
            }
        }
    } restore{Dataset, wasActive};
    // The fields and their types are read below, so the dataset has to be open; the guard above
    // closes it again if it was inactive at this point.
    Dataset->Open();

    if (WF) {
        WF->SetText(QStringLiteral("Сохранение в Excel"));
        WF->SetVisibleProgress(true);
        WF->SetProgressBarPosition(0);
    }

    // The columns: entry i of the list, or field i of the dataset.
    std::vector<ExcelColumn> cols;
    if (Fields) {
        // An entry without a matching field still adds a column. Skipping it would shift the later
        // entries and give their cells the wrong types.
        for (const QString &e : *Fields) {
            ExcelColumn c;
            c.field = Dataset->FindField(FieldEntryPart(e, true));
            cols.push_back(c);
        }
    } else {
        for (int i = 0; i < Dataset->FieldCount(); ++i)
            cols.push_back({Dataset->Fields(i), false, -1});
    }
    const int colCount = int(cols.size());

    XlsxWriter book(target);
    book.addSheet(QFileInfo(target).completeBaseName());

    // The six number formats, and bold for the header row.
    std::map<QString, int> formats;
    for (const QString &code : {QStringLiteral("HH:MM:SS"), QStringLiteral("dd/mm/yyyy"), QStringLiteral("0"),
                                QStringLiteral("#0.00"), QStringLiteral("#.###"), QStringLiteral("@")})
        formats[code] = book.addFormat({code, false});
    const int bold = book.addFormat({QString(), true});
    // Values a general column reads as dates or times get the spreadsheet's own forms.
    int autoDate = -1, autoDateTime = -1, autoTime = -1;
    // Creates the format on first need and keeps its handle in the caller's variable, so a book
    // without such values gets no extra formats.
    auto autoFormat = [&](int &handle, const QString &code) {
        if (handle < 0)
            handle = book.addFormat({code, false});
        return handle;
    };

    for (ExcelColumn &c : cols) {
        if (!c.field)
            continue;
        c.text = importsAsText(c.field->DataType());
        // Each non-empty code must be among the six registered above: operator[] would silently
        // add a missing one with handle 0, which passes for a real format.
        const QString code = ExcelColumnFormat(c.field->DataType());
        if (!code.isEmpty())
            c.format = formats[code];
    }

    // The sheet from the text.
    excelStep(QStringLiteral("OpenText"), [&] {
        const QString all = kw::fromWin1251(text.data());
        int row = 0;
        qsizetype pos = 0;
        QString unquoted;
        while (pos < all.size()) {
            qsizetype end = all.indexOf(QLatin1String("\r\n"), pos);
            if (end < 0)
                end = all.size();
            const QStringView line = QStringView(all).mid(pos, end - pos);
            // Skips the two characters of the line break. After a final line without one, the
            // position lands past the end and the loop stops.
            pos = end + 2;
            int col = 0;
            qsizetype from = 0;
            // The "<=" lets an empty last cell count as a cell. For "a" followed by a tab (size
            // 2), the second pass starts at 2, finds an empty cell and sets the start to 3, which
            // ends the loop.
            while (from <= line.size()) {
                qsizetype tab = line.indexOf(u'\t', from);
                if (tab < 0)
                    tab = line.size();
                const QStringView raw = line.mid(from, tab - from);
                from = tab + 1;
                const int c = col++;
                if (raw.isEmpty())
                    continue;
                const QStringView value = excelCellText(raw, unquoted);
                const ExcelColumn *ec = c < colCount ? &cols[size_t(c)] : nullptr;
                // The first line holds the headings, written as bold text whatever the column's
                // type, so a caption such as "2024" does not become a number.
                if (row == 0) {
                    book.writeText(row, c, value, bold);
                    continue;
                }
                const int colFormat = ec ? ec->format : -1;
                // A quoted empty value gets past the earlier check on the raw cell and is dropped
                // here, leaving the cell unwritten.
                if (value.isEmpty())
                    continue;
                // Text columns skip the guessing below, so a code such as "00123" keeps its
                // leading zeros.
                if (ec && ec->text) {
                    book.writeText(row, c, value, colFormat);
                    continue;
                }
                if (ec && ec->field && ec->field->DataType() == ftBoolean) {
                    // Logical values as the spreadsheet's own, not as the texts True/False.
                    if (value.compare(u"true", Qt::CaseInsensitive) == 0) {
                        book.writeBoolean(row, c, true, colFormat);
                        continue;
                    }
                    if (value.compare(u"false", Qt::CaseInsensitive) == 0) {
                        book.writeBoolean(row, c, false, colFormat);
                        continue;
                    }
                }
                double number = 0;
                ExcelValueKind kind = excelGeneralValue(value, number);
                // A day the workbook cannot show (before 1900) stays the program's text.
                if ((kind == ExcelValueKind::Date || kind == ExcelValueKind::DateTime) && !XlsxWriter::canHoldDate(number))
                    kind = ExcelValueKind::Text;
                switch (kind) {
                case ExcelValueKind::Number:
                    book.writeNumber(row, c, number, colFormat);
                    break;
                case ExcelValueKind::Date:
                    // The column's own format wins; the automatic one serves only columns that
                    // have none.
                    book.writeDateTime(row, c, number,
                                       colFormat >= 0 ? colFormat : autoFormat(autoDate, QStringLiteral("dd.mm.yyyy")));
                    break;
                case ExcelValueKind::DateTime:
                    book.writeDateTime(
                        row, c, number,
                        colFormat >= 0 ? colFormat : autoFormat(autoDateTime, QStringLiteral("dd.mm.yyyy h:mm")));
                    break;
                case ExcelValueKind::Time:
                    book.writeDateTime(row, c, number,
                                       colFormat >= 0 ? colFormat : autoFormat(autoTime, QStringLiteral("h:mm:ss")));
                    break;
                case ExcelValueKind::Text:
                    book.writeText(row, c, value, colFormat);
                    break;
                }
            }
            ++row;
        }
    });
    excelProgress(WF, 30);

    excelStep(QStringLiteral("(ImportXLS.FreezePanes)"), [&] { book.freezePanes(1, 0); });
    excelProgress(WF, 40);

    for (int i = 0; i < colCount; ++i) {
        if (cols[size_t(i)].format >= 0) {
            try {
                book.setColumn(i, 8.43, cols[size_t(i)].format);
            } catch (const kw::Exception &) {
                // A column that takes no format keeps the general one.
            }
        }
        // This stage covers 40 to 60: with four columns it reports 40, 45, 50 and 55.
        excelProgress(WF, 40 + i * 20 / std::max(1, colCount));
    }
    excelProgress(WF, 60);
    book.setRowFormat(0, bold);

    for (int c = 1; c <= colCount; ++c) {
        // Fitting comes after the cells are written and after setColumn, which passes a width of
        // its own that would otherwise be applied last.
        book.autoFitColumn(c - 1, 1.1);
        excelProgress(WF, 60 + (c - 1) * 30 / std::max(1, colCount));
    }
    excelProgress(WF, 90);
    excelStep(QStringLiteral("(SaveAs)"), [&] { book.close(); });
}

}  // namespace

// Gives the number format for a field type; an empty result, as for logical fields, leaves the
// column general. Date-time fields share the date format, so their cells show the day while the
// stored value keeps the time.
QString ExcelColumnFormat(int FieldType)
{
    switch (TFieldType(FieldType)) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftFixedWideChar:
    case ftMemo:
    case ftWideMemo:
    case ftFmtMemo:
        return QStringLiteral("@");
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
        return QStringLiteral("0");
    case ftFloat:
        return QStringLiteral("#.###");
    case ftCurrency:
        return QStringLiteral("#0.00");
    case ftDate:
    case ftDateTime:
        return QStringLiteral("dd/mm/yyyy");
    case ftTime:
        return QStringLiteral("HH:MM:SS");
    default:
        return QString();
    }
}

void SetOpenResultHook(TOpenResultHook Hook)
{
    // A null hook brings back the default desktop opener, so the stored pointer is never null and
    // can be called without a check.
    openResultHook() = Hook ? Hook : &openWithDesktop;
}

int OpenResultFile(const QString &FileName)
{
    return openResultHook().load()(FileName);
}

// A null Fields means all the dataset's fields. UseOle only adds a notice; the workbook is written
// the same way either way. The result is opened after saveWorkbook has returned, and under the
// final target name rather than the path given to the callback.
void SaveDatasetToExcel(const QString &FileName, TDataSet *Dataset, const QStringList *Fields, TMyWait *WF,
                        bool ShowResult, bool p0asNULL, bool UseOle, bool /*UseOldNativeMethod*/)
{
    if (!Dataset)
        throw kw::Exception(QStringLiteral("Не задан набор данных для сохранения в Excel"));
    const QString target = UnquoteStr(FileName.trimmed());
    if (target.isEmpty())
        throw kw::Exception(QStringLiteral("Не задано имя файла для сохранения в Excel"));
    if (UseOle)
        CreateHintI(QStringLiteral("MS Excel недоступен: книга сохранена встроенным модулем"));

    // A ".xls" name gets the classic format through LibreOffice; without it the file keeps
    // the XLSX content and the user is told why.
    const QString reason = kw::office::OfficeConverter::saveWorkbook(
        target, [&](const QString &xlsx) { writeWorkbook(xlsx, Dataset, Fields, WF, p0asNULL); });
    if (!reason.isEmpty())
        CreateHintW(kw::office::OfficeConverter::keptAsXlsxText(target, reason));
    if (ShowResult)
        excelStep(QStringLiteral("(SaveAs)"), [&] { openResultHook().load()(target); });
    excelProgress(WF, 100);
}

void SaveDatasetToExcel1(const QString &FileName, TDataSet *Dataset, const QString &Fields, TMyWait *WF,
                         bool ShowResult, bool p0asNULL, bool UseOle, bool UseOldNativeMethod)
{
    QStringList list;
    StringToList(Fields, list, QStringLiteral(";,"));
    // An empty string is passed on as null, meaning all fields; an empty list would instead
    // produce a book with no known columns.
    SaveDatasetToExcel(FileName, Dataset, Fields.isEmpty() ? nullptr : &list, WF, ShowResult, p0asNULL, UseOle,
                       UseOldNativeMethod);
}
