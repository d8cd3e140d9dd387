/*
 * Puts a spreadsheet-component style interface over one in-memory Excel workbook. A workbook
 * enters through a file, bytes or delimited text, is handed to adoptBook, and replaces whatever
 * was open before. After that the cell, layout, name and comment calls go through book() or
 * sheet(), which throw when nothing is open, so loading or NewFile has to come first. Sheet-level
 * calls act on the active sheet, so SetActiveSheet decides what they touch. Callers count sheets
 * from 1 while ExcelBook counts them from 0; rows and columns start at 1 on both sides. File
 * formats are left to the adapter, which must be set before opening or saving a workbook.
 */
#include "platform/office/FlexCelImport.h"

#include "platform/office/ExcelBook.h"
#include "platform/office/ExcelFormula.h"
#include "platform/office/OfficeConverter.h"
#include "platform/office/XlsxWriter.h"
#include "platform/os/WriteFiles.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Variant.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>

namespace kw::office {

namespace {

// Marked noreturn so that the range checks can call it as a plain statement and the code after
// them may rely on the arguments being in range.
[[noreturn]] void outOfRange()
{
    throw EExcelError(QStringLiteral("Индекс вне допустимого диапазона"));
}

void checkRow(int row)
{
    if (row < 1 || row > detail::kSheetMaxRows)
        outOfRange();
}

void checkColumn(int col)
{
    if (col < 1 || col > detail::kSheetMaxColumns)
        outOfRange();
}

void checkCell(int row, int col)
{
    checkRow(row);
    checkColumn(col);
}

// Existence is tested before open() so that a missing file gets its own message, and the size
// before readAll() so that a file over the default part limit is refused without being pulled into
// memory.
QByteArray readWhole(const QString &fileName)
{
    QFile f(fileName);
    if (!QFileInfo::exists(fileName))
        throw EExcelError(QStringLiteral("Файл не найден: ") + QDir::toNativeSeparators(fileName));
    if (!f.open(QIODevice::ReadOnly))
        throw EExcelError(QStringLiteral("Не могу открыть файл %1: %2").arg(QDir::toNativeSeparators(fileName), f.errorString()));
    if (f.size() > ExcelLimits().MaxPartSize)
        throw EExcelError(detail::tooBigMessage(fileName));
    return f.readAll();
}

void writeWhole(const QString &fileName, const QByteArray &bytes)
{
    TSaveFile f(fileName);
    // The order matters: commit() is reached only after open() succeeded and write() reported the
    // full byte count, so a short write ends in the exception and is not committed.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw EExcelError(QStringLiteral("Не удалось записать файл %1: %2").arg(QDir::toNativeSeparators(fileName), f.errorString()));
}

// TColor ($00BBGGRR) and the model's 0xRRGGBB.
quint32 swapRedBlue(quint32 c)
{
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

// Text of a cell as it shows, for measuring and for the clipboard.
QString shown(const ExcelSheet &s, int row, int col)
{
    return s.shownText(row, col);
}

QFont fontOf(const ExcelStyles &styles, quint32 style)
{
    const ExcelFont &f = styles.font(styles.style(style).font);
    QFont font(f.name);
    // A font record without a positive size is measured at 11 points, because Qt does not accept a
    // point size of zero or less.
    font.setPointSizeF(f.size > 0 ? f.size : 11);
    font.setBold(f.bold);
    font.setItalic(f.italic);
    return font;
}

// Width of a character of the workbook's normal font in pixels at 96 dpi (the unit of
// column widths).
double characterWidth(const ExcelStyles &styles)
{
    const QFontMetricsF fm(fontOf(styles, 0));
    return std::max(1.0, fm.horizontalAdvance(QStringLiteral("0")));
}

}  // namespace

ExcelBook TXLSXAdapter::load(const QString &fileName)
{
    return ExcelBook::read(fileName);
}

// Writes XLSX, and turns it into XLS when the name ends in .xls and a converter for that format is
// available. With no converter, a name ending in .xls receives the XLSX content directly.
void TXLSXAdapter::save(const ExcelBook &book, const QString &fileName)
{
    const bool classic = QFileInfo(fileName).suffix().compare(QLatin1String("xls"), Qt::CaseInsensitive) == 0
                         && OfficeConverter::canConvertTo(QStringLiteral("xls"));
    // The intermediate file sits next to the target, so the rename in the fallback below stays
    // within one folder.
    const QString xlsx = classic ? fileName + QStringLiteral(".~kw.xlsx") : fileName;
    {
        // The block ends the writer's lifetime before the converter, or the rename, needs the
        // finished file.
        XlsxWriter w(xlsx);
        w.writeBook(book);
        w.close();
    }
    if (!classic)
        return;
    QString error;
    if (!OfficeConverter::convert(xlsx, QStringLiteral("xls"), fileName, &error)) {
        // The XLSX content under the name asked for, as the table export does.
        QFile::remove(fileName);
        if (!QFile::rename(xlsx, fileName)) {
            QFile::remove(xlsx);
            throw EExcelError(QStringLiteral("Не удалось записать файл %1").arg(QDir::toNativeSeparators(fileName)));
        }
    }
    // After a successful conversion this removes the intermediate file; after the fallback rename
    // there is nothing left under that name.
    QFile::remove(xlsx);
}

TFlexCelImport::TFlexCelImport() = default;
TFlexCelImport::~TFlexCelImport() = default;

ExcelBook &TFlexCelImport::book()
{
    if (!book_)
        throw EExcelError(QStringLiteral("Книга Excel не открыта"));
    return *book_;
}

const ExcelBook &TFlexCelImport::book() const
{
    if (!book_)
        throw EExcelError(QStringLiteral("Книга Excel не открыта"));
    return *book_;
}

// Looks up the active sheet on each call, so the result follows SetActiveSheet. Do not keep the
// reference across a call that loads, closes or rearranges sheets.
ExcelSheet &TFlexCelImport::sheet()
{
    ExcelBook &b = book();
    return b.sheet(b.activeSheet());
}

const ExcelSheet &TFlexCelImport::sheet() const
{
    const ExcelBook &b = book();
    return b.sheet(b.activeSheet());
}

TXLSXAdapter &TFlexCelImport::adapter() const
{
    if (!Adapter)
        throw EExcelError(QStringLiteral("У книги Excel не задан адаптер файлов (Adapter)"));
    return *Adapter;
}

// The single point where a loaded workbook becomes the current one. Callers build the new book
// completely before calling it, so a load that throws leaves the previous book and its file name
// in place. The old book is destroyed here, which ends the life of references obtained from book()
// or sheet().
void TFlexCelImport::adoptBook(ExcelBook &&b, const QString &fileName)
{
    book_ = std::make_unique<ExcelBook>(std::move(b));
    fileName_ = fileName;
}

void TFlexCelImport::NewFile(int sheetCount)
{
    if (sheetCount < 1 || sheetCount > 255)
        outOfRange();
    adoptBook(ExcelBook::create(sheetCount), QString());
}

void TFlexCelImport::OpenFile(const QString &fileName)
{
    adoptBook(adapter().load(fileName), fileName);
}

// The base name of the file is passed on to readText, whereas the byte and clipboard variants have
// no name to give. No adapter is needed for text.
void TFlexCelImport::OpenText(const QString &fileName, QChar delimiter)
{
    ExcelBook b = ExcelBook::readText(readWhole(fileName), delimiter, QFileInfo(fileName).completeBaseName());
    adoptBook(std::move(b), fileName);
}

// The adapter loads by file name only, so the bytes take a detour through a temporary folder.
// QTemporaryDir deletes the folder when the function is left, also by an exception, so the book
// must be fully read by then. No file name is recorded, since the temporary one is about to
// vanish.
void TFlexCelImport::LoadFromBytes(const QByteArray &bytes)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        throw EExcelError(QStringLiteral("Не удалось создать временную папку: ") + dir.errorString());
    const QString name = dir.filePath(QStringLiteral("stream.xlsx"));
    writeWhole(name, bytes);
    adoptBook(adapter().load(name), QString());
}

void TFlexCelImport::LoadFromTextBytes(const QByteArray &bytes, QChar delimiter)
{
    adoptBook(ExcelBook::readText(bytes, delimiter, QString()), QString());
}

// The new name is remembered only once the adapter has returned, so a failed save keeps the old
// one.
void TFlexCelImport::Save(const QString &fileName)
{
    adapter().save(book(), fileName);
    fileName_ = fileName;
}

// Mirror of LoadFromBytes: saves to a temporary file and reads it back. The .xlsx suffix keeps
// TXLSXAdapter::save off its conversion path, and the remembered file name is not touched. The
// result is subject to the size limit in readWhole.
QByteArray TFlexCelImport::SaveToBytes()
{
    QTemporaryDir dir;
    if (!dir.isValid())
        throw EExcelError(QStringLiteral("Не удалось создать временную папку: ") + dir.errorString());
    const QString name = dir.filePath(QStringLiteral("stream.xlsx"));
    adapter().save(book(), name);
    return readWhole(name);
}

// The text is produced before writeWhole runs, so a call without an open book throws before the
// target file is touched. Only the active sheet is written, and the remembered file name stays as
// it was.
void TFlexCelImport::SaveAsText(const QString &fileName, QChar delimiter)
{
    writeWhole(fileName, SaveToTextBytes(delimiter));
}

QByteArray TFlexCelImport::SaveToTextBytes(QChar delimiter)
{
    return book().text(book().activeSheet(), delimiter);
}

void TFlexCelImport::CloseFile()
{
    book_.reset();
    fileName_.clear();
}

bool TFlexCelImport::IsLoaded() const
{
    return book_ != nullptr;
}

// Unlike most queries this one answers without a book, with 0, so it can be called before anything
// is loaded.
int TFlexCelImport::SheetCount() const
{
    return book_ ? book_->sheetCount() : 0;
}

int TFlexCelImport::ActiveSheet() const
{
    return book().activeSheet() + 1;
}

void TFlexCelImport::SetActiveSheet(int s)
{
    if (s < 1 || s > book().sheetCount())
        outOfRange();
    book().setActiveSheet(s - 1);
}

QString TFlexCelImport::ActiveSheetName() const
{
    return sheet().name();
}

void TFlexCelImport::SetActiveSheetName(const QString &name)
{
    book().renameSheet(book().activeSheet(), name);
}

QString TFlexCelImport::ActiveSheetCodeName() const
{
    return sheet().layout().codeName;
}

void TFlexCelImport::SetActiveSheetCodeName(const QString &name)
{
    sheet().layout().codeName = name;
}

// insertBefore may be one past the last sheet, which appends: in a book of 3 sheets the value 4
// becomes index 3. The source sheet must exist, and a count of 0 passes the check.
void TFlexCelImport::InsertAndCopySheets(int copyFrom, int insertBefore, int count)
{
    ExcelBook &b = book();
    if (copyFrom < 1 || copyFrom > b.sheetCount() || insertBefore < 1 || insertBefore > b.sheetCount() + 1 || count < 0)
        outOfRange();
    b.copySheet(copyFrom - 1, insertBefore - 1, count);
}

void TFlexCelImport::InsertEmptySheets(int insertBefore, int count)
{
    ExcelBook &b = book();
    if (insertBefore < 1 || insertBefore > b.sheetCount() + 1 || count < 0)
        outOfRange();
    b.insertSheets(insertBefore - 1, count);
}

void TFlexCelImport::ClearSheet()
{
    sheet().clear();
}

// Deletes the active sheet and the count - 1 sheets after it.
void TFlexCelImport::DeleteSheet(int count)
{
    ExcelBook &b = book();
    const int first = b.activeSheet();
    // With 3 sheets and the second one active (first = 1), a count of 2 gives 3 and passes, while
    // 3 gives 4 and is refused.
    if (count < 1 || first + count > b.sheetCount())
        outOfRange();
    // Only reachable when the first sheet is active and count equals the number of sheets; a
    // workbook must keep at least one.
    if (count >= b.sheetCount())
        throw EExcelError(QStringLiteral("В книге должен остаться хотя бы один лист"));
    b.deleteSheets(first, count);
}

int TFlexCelImport::MaxRow() const
{
    return sheet().lastRow();
}

int TFlexCelImport::MaxCol() const
{
    return sheet().lastColumn();
}

bool TFlexCelImport::IsEmptyRow(int row) const
{
    checkRow(row);
    return sheet().lastColumnOf(row) == 0;
}

kw::Variant TFlexCelImport::CellValue(int row, int col) const
{
    checkCell(row, col);
    return sheet().storedValue(row, col);
}

// Chooses the cell's stored kind from the variant's type. Empty and Null clear the value, dates
// become serial numbers with a date format where needed, and types without a case of their own are
// stored as a number if numeric and as text otherwise.
void TFlexCelImport::SetCellValue(int row, int col, const kw::Variant &value)
{
    checkCell(row, col);
    ExcelSheet &s = sheet();
    switch (value.type()) {
    case kw::VarType::Empty:
    case kw::VarType::Null:
        s.clearValue(row, col);
        break;
    case kw::VarType::Boolean:
        s.setBoolean(row, col, value.toBool());
        break;
    case kw::VarType::Date: {
        const double dt = value.toDouble();
        // A date is stored as a plain serial number whose meaning depends on the workbook's date
        // system, so the conversion has to use this book's setting.
        s.setNumber(row, col, dateTimeToExcelSerial(dt, book().dateSystem()));
        const quint32 st = s.styleOf(row, col);
        // In a General cell the serial would show as a bare number, so a built-in date format is
        // given to it. A format already chosen for the cell is respected.
        if (book().styles().numberFormat(st).isGeneral()) {
            const double whole = std::floor(dt);
            // The fraction of the value decides: 45000 is a whole day and gets 14, 0.25 has no day
            // part and gets 21, 45000.25 has both and gets 22. Zero counts as a whole day.
            const int id = dt == whole ? 14 : whole == 0 ? 21 : 22;
            s.setStyle(row, col, book().styleWithNumberFormat(st, id, ExcelNumberFormat::builtInCode(id)));
        }
        break;
    }
    case kw::VarType::UString:
        s.setText(row, col, value.toString());
        break;
    default:
        if (value.isNumeric())
            s.setNumber(row, col, value.toDouble());
        else
            s.setText(row, col, value.toString());
        break;
    }
}

// Stores typed text the way the guess classifies it. Text that is empty clears the value instead
// of storing an empty string.
void TFlexCelImport::SetCellString(int row, int col, const QString &text)
{
    checkCell(row, col);
    double v = 0;
    switch (guessExcelValue(text, v)) {
    case ExcelTypedKind::Number:
        sheet().setNumber(row, col, v);
        break;
    case ExcelTypedKind::Text:
        if (text.isEmpty())
            sheet().clearValue(row, col);
        else
            sheet().setText(row, col, text);
        break;
    default:
        // The remaining kinds are treated as dates or times, with v holding a TDateTime and not
        // yet an Excel serial. Going through SetCellValue converts it for the book's date system
        // and applies a date format to a General cell.
        SetCellValue(row, col, kw::Variant(kw::TDateTime(v)));
        break;
    }
}

int TFlexCelImport::CellFormat(int row, int col) const
{
    checkCell(row, col);
    return int(sheet().styleOf(row, col));
}

// A format is an index into this workbook's style table, from 0 to FormatListCount() - 1, so a
// number taken from one book has no meaning in another. The check keeps cells from pointing
// outside the table.
void TFlexCelImport::SetCellFormat(int row, int col, int format)
{
    checkCell(row, col);
    if (format < 0 || format >= book().styles().count())
        outOfRange();
    sheet().setStyle(row, col, quint32(format));
}

bool TFlexCelImport::IsFormula(int row, int col) const
{
    checkCell(row, col);
    return !sheet().formula(row, col).isEmpty();
}

// The sheet keeps formulas without the leading equals sign, so it is put back here. A cell without
// a formula gives an empty string, not a lone "=".
QString TFlexCelImport::CellFormula(int row, int col) const
{
    checkCell(row, col);
    const QString f = sheet().formula(row, col);
    return f.isEmpty() ? f : u'=' + f;
}

// Accepts the formula with or without the equals sign: " =A1+1" and "A1+1" are both stored as
// "A1+1". Trimming comes first, otherwise a leading space would hide the sign. Only one sign is
// removed.
void TFlexCelImport::SetCellFormula(int row, int col, const QString &formula)
{
    checkCell(row, col);
    QString f = formula.trimmed();
    if (f.startsWith(u'='))
        f.remove(0, 1);
    sheet().setFormula(row, col, f);
}

void TFlexCelImport::AssignCellFormulaX(int row, int col, const QString &formula, const kw::Variant &result)
{
    SetCellValue(row, col, result);
    SetCellFormula(row, col, formula);
}

// Formats a value without touching a cell, and works with no book open by falling back to the 1900
// date system and the default palette. The colour comes back in the caller's red-blue order, or as
// -1 when the format picks none.
QString TFlexCelImport::FormatValue1904(const kw::Variant &value, const QString &format, int &color) const
{
    const ExcelNumberFormat nf(format);
    const ExcelDateSystem system = book_ ? book_->dateSystem() : ExcelDateSystem::Date1900;
    // Only the two formatNumber calls can change this, so null, boolean and text values always
    // report colour -1.
    int index = -1;
    QString text;
    if (value.isEmptyOrNull())
        text = QString();
    else if (value.type() == kw::VarType::Date)
        text = nf.formatNumber(dateTimeToExcelSerial(value.toDouble(), system), system, FormatSettings::global(), &index);
    else if (value.type() == kw::VarType::Boolean)
        text = value.toBool() ? QStringLiteral("ИСТИНА") : QStringLiteral("ЛОЖЬ");
    else if (value.isNumeric())
        text = nf.formatNumber(value.toDouble(), system, FormatSettings::global(), &index);
    else
        text = nf.formatText(value.toString());
    const ExcelStyles defaults;
    color = index >= 1 && index <= 56
                ? int(swapRedBlue(book_ ? book_->styles().paletteColor(index) : defaults.paletteColor(index)))
                : -1;
    return text;
}

// Gives the column of the index-th stored cell in a row, counting from 1. With cells stored in
// columns 2, 5 and 9, index 2 gives 5. An index below 1 gives 0, which is not a valid column.
int TFlexCelImport::ColByIndex(int row, int index) const
{
    checkRow(row);
    if (index < 1)
        return 0;
    return sheet().storedColumnAt(row, index - 1);
}

// Inverse of ColByIndex: with cells stored in columns 2, 5 and 9, column 5 gives 2 and column 3,
// which has no stored cell, gives 0. It scans the row's stored cells on each call.
int TFlexCelImport::ColIndex(int row, int col) const
{
    checkCell(row, col);
    const ExcelSheet &s = sheet();
    const int n = s.storedCountOf(row);
    for (int i = 0; i < n; ++i)
        if (s.storedColumnAt(row, i) == col)
            return i + 1;
    return 0;
}

int TFlexCelImport::ColIndexCount(int row) const
{
    checkRow(row);
    return sheet().storedCountOf(row);
}

int TFlexCelImport::FormatListCount() const
{
    return book().styles().count();
}

int TFlexCelImport::FontListCount() const
{
    return book().styles().fontCount();
}

quint32 TFlexCelImport::ColorPalette(int index) const
{
    if (index < 1 || index > 56)
        outOfRange();
    return swapRedBlue(book().styles().paletteColor(index));
}

void TFlexCelImport::SetColorPalette(int index, quint32 color)
{
    if (index < 1 || index > 56)
        outOfRange();
    // The mask drops anything above the three colour bytes before the value goes into the model's
    // order. ColorPalette swaps it back, so callers see the same colour they set.
    book().styles().setPaletteColor(index, swapRedBlue(color & 0xFFFFFFu));
}

int TFlexCelImport::NearestColorIndex(quint32 color) const
{
    return book().styles().nearestColorIndex(swapRedBlue(color & 0xFFFFFFu));
}

// Widths are exchanged as integers in 1/256 of a character, so a stored 10.5 is returned as 2688.
// A column without an entry, or with a negative width in it, reports the sheet's default.
int TFlexCelImport::ColumnWidth(int col) const
{
    checkColumn(col);
    const ExcelSheetLayout &l = sheet().layout();
    const ExcelColumnInfo *c = l.column(col);
    const double w = c && c->width >= 0 ? c->width : l.defaultColumnWidth;
    return int(std::lround(w * 256));
}

void TFlexCelImport::SetColumnWidth(int col, int width)
{
    checkColumn(col);
    if (width < 0 || width > 255 * 256)
        outOfRange();
    sheet().layout().columns[col].width = width / 256.0;
}

// Heights are exchanged in 1/20 of a point: 15 points are returned as 300. A missing entry or a
// negative stored height means the sheet's default.
int TFlexCelImport::RowHeight(int row) const
{
    checkRow(row);
    const ExcelSheetLayout &l = sheet().layout();
    const ExcelRowInfo *r = l.row(row);
    const double h = r && r->height >= 0 ? r->height : l.defaultRowHeight;
    return int(std::lround(h * 20));
}

void TFlexCelImport::SetRowHeight(int row, int height)
{
    checkRow(row);
    if (height < 0 || height > 409 * 20)
        outOfRange();
    ExcelRowInfo &r = sheet().layout().rows[row];
    r.height = height / 20.0;
    // Marks the height as set by hand; without the mark autofitRows would recalculate the row even
    // when asked to respect fixed heights.
    r.customHeight = true;
}

bool TFlexCelImport::ColumnHidden(int col) const
{
    checkColumn(col);
    const ExcelColumnInfo *c = sheet().layout().column(col);
    return c && c->hidden;
}

void TFlexCelImport::SetColumnHidden(int col, bool hidden)
{
    checkColumn(col);
    sheet().layout().columns[col].hidden = hidden;
}

bool TFlexCelImport::RowHidden(int row) const
{
    checkRow(row);
    const ExcelRowInfo *r = sheet().layout().row(row);
    return r && r->hidden;
}

void TFlexCelImport::SetRowHidden(int row, bool hidden)
{
    checkRow(row);
    sheet().layout().rows[row].hidden = hidden;
}

// A row with no entry counts as automatic, since nobody has fixed its height.
bool TFlexCelImport::AutoRowHeight(int row) const
{
    checkRow(row);
    const ExcelRowInfo *r = sheet().layout().row(row);
    return !r || !r->customHeight;
}

// Changes only the flag. The stored height stays until one of the autofit calls measures the row
// again.
void TFlexCelImport::SetAutoRowHeight(int row, bool automatic)
{
    checkRow(row);
    sheet().layout().rows[row].customHeight = !automatic;
}

int TFlexCelImport::DefaultRowHeight() const
{
    return int(std::lround(sheet().layout().defaultRowHeight * 20));
}

int TFlexCelImport::DefaultColWidth() const
{
    return int(std::lround(sheet().layout().defaultColumnWidth * 256));
}

// 0 is returned both for a column set to style 0 and for one with no style of its own, which is
// stored as a negative number.
int TFlexCelImport::ColumnFormat(int col) const
{
    checkColumn(col);
    const ExcelColumnInfo *c = sheet().layout().column(col);
    return c && c->style >= 0 ? c->style : 0;
}

void TFlexCelImport::SetColumnFormat(int col, int format)
{
    checkColumn(col);
    if (format < 0 || format >= book().styles().count())
        outOfRange();
    sheet().layout().columns[col].style = format;
}

int TFlexCelImport::RowFormat(int row) const
{
    checkRow(row);
    const ExcelRowInfo *r = sheet().layout().row(row);
    return r && r->style >= 0 ? r->style : 0;
}

void TFlexCelImport::SetRowFormat(int row, int format)
{
    checkRow(row);
    if (format < 0 || format >= book().styles().count())
        outOfRange();
    sheet().layout().rows[row].style = format;
}

// A count of 0 has a meaning of its own: it inserts as many blank rows as the source range is
// tall, so rows 3 to 5 give 3 blank rows at destRow. A positive count inserts that many copies of
// the range.
void TFlexCelImport::InsertAndCopyRows(int firstRow, int lastRow, int destRow, int count)
{
    checkRow(firstRow);
    checkRow(lastRow);
    checkRow(destRow);
    if (lastRow < firstRow || count < 0)
        outOfRange();
    ExcelBook &b = book();
    if (count == 0)
        b.insertRows(b.activeSheet(), destRow, lastRow - firstRow + 1);
    else
        b.insertAndCopyRows(b.activeSheet(), firstRow, lastRow, destRow, count);
}

// Column counterpart of InsertAndCopyRows, with the same rule that a count of 0 inserts blank
// columns, as many as the source range is wide.
void TFlexCelImport::InsertAndCopyCols(int firstCol, int lastCol, int destCol, int count)
{
    checkColumn(firstCol);
    checkColumn(lastCol);
    checkColumn(destCol);
    if (lastCol < firstCol || count < 0)
        outOfRange();
    ExcelBook &b = book();
    if (count == 0)
        b.insertColumns(b.activeSheet(), destCol, lastCol - firstCol + 1);
    else
        b.insertAndCopyColumns(b.activeSheet(), firstCol, lastCol, destCol, count);
}

void TFlexCelImport::DeleteRows(int row, int count)
{
    checkRow(row);
    if (count < 0)
        outOfRange();
    book().deleteRows(book().activeSheet(), row, count);
}

void TFlexCelImport::DeleteCols(int col, int count)
{
    checkColumn(col);
    if (count < 0)
        outOfRange();
    book().deleteColumns(book().activeSheet(), col, count);
}

int TFlexCelImport::GetRowOutlineLevel(int row) const
{
    checkRow(row);
    const ExcelRowInfo *r = sheet().layout().row(row);
    return r ? r->outlineLevel : 0;
}

void TFlexCelImport::SetRowOutlineLevel(int firstRow, int lastRow, int level)
{
    checkRow(firstRow);
    checkRow(lastRow);
    if (level < 0 || level > 7)
        outOfRange();
    // Sets the level on each row in turn, both ends included. If firstRow is greater than lastRow
    // the loop does not run and nothing changes.
    for (int r = firstRow; r <= lastRow; ++r)
        sheet().layout().rows[r].outlineLevel = quint8(level);
}

int TFlexCelImport::GetColOutlineLevel(int col) const
{
    checkColumn(col);
    const ExcelColumnInfo *c = sheet().layout().column(col);
    return c ? c->outlineLevel : 0;
}

void TFlexCelImport::SetColOutlineLevel(int firstCol, int lastCol, int level)
{
    checkColumn(firstCol);
    checkColumn(lastCol);
    if (level < 0 || level > 7)
        outOfRange();
    for (int c = firstCol; c <= lastCol; ++c)
        sheet().layout().columns[c].outlineLevel = quint8(level);
}

// A cell outside the merged ranges is returned as its own one-cell bounds, so callers need no
// special case. Bounds lists the column before the row, while ExcelRange lists the row first; keep
// that in mind when editing the braces.
TFlexCelImport::Bounds TFlexCelImport::CellMergedBounds(int row, int col) const
{
    checkCell(row, col);
    for (const ExcelRange &m : sheet().layout().merges)
        if (m.contains(row, col))
            return {m.firstColumn, m.firstRow, m.lastColumn, m.lastRow};
    return {col, row, col, row};
}

void TFlexCelImport::MergeCells(int firstRow, int firstCol, int lastRow, int lastCol)
{
    checkCell(firstRow, firstCol);
    checkCell(lastRow, lastCol);
    // Corners may come in any order; they are sorted so that the stored range runs from top left
    // to bottom right.
    const ExcelRange r{std::min(firstRow, lastRow), std::min(firstCol, lastCol), std::max(firstRow, lastRow),
                       std::max(firstCol, lastCol)};
    // One cell is not a merge, so nothing is stored for it.
    if (r.firstRow == r.lastRow && r.firstColumn == r.lastColumn)
        return;
    // Ranges it overlaps are taken into the new one, as the spreadsheet does.
    auto &merges = sheet().layout().merges;
    // joined grows while r stays the range asked for, which is what overlap is tested against.
    // With A1:B2 already merged, merging B2:C3 removes the old entry and stores A1:C3.
    ExcelRange joined = r;
    std::erase_if(merges, [&](const ExcelRange &m) {
        if (!m.intersects(r))
            return false;
        joined = {std::min(joined.firstRow, m.firstRow), std::min(joined.firstColumn, m.firstColumn),
                  std::max(joined.lastRow, m.lastRow), std::max(joined.lastColumn, m.lastColumn)};
        return true;
    });
    merges.push_back(joined);
}

// Removes only a merge whose corners equal the given ones; a range that merely overlaps a merge or
// lies inside it leaves the list as it is.
void TFlexCelImport::UnMergeCells(int firstRow, int firstCol, int lastRow, int lastCol)
{
    checkCell(firstRow, firstCol);
    checkCell(lastRow, lastCol);
    const ExcelRange r{firstRow, firstCol, lastRow, lastCol};
    std::erase_if(sheet().layout().merges, [&](const ExcelRange &m) { return m == r; });
}

int TFlexCelImport::CellMergedListCount() const
{
    return int(sheet().layout().merges.size());
}

// The index counts from 0 here, unlike the defined names below, which count from 1.
TFlexCelImport::Bounds TFlexCelImport::CellMergedList(int index) const
{
    const auto &merges = sheet().layout().merges;
    if (index < 0 || size_t(index) >= merges.size())
        outOfRange();
    const ExcelRange &m = merges[size_t(index)];
    return {m.firstColumn, m.firstRow, m.lastColumn, m.lastRow};
}

int TFlexCelImport::RangeCount() const
{
    return int(book().names().size());
}

QString TFlexCelImport::RangeName(int index) const
{
    if (index < 1 || index > RangeCount())
        outOfRange();
    return book().names()[size_t(index - 1)].name;
}

// Splits a defined name into corners and a sheet number. Names whose formula is not a plain range
// keep the default corners and report only the sheet of their scope.
TFlexCelImport::NamedRange TFlexCelImport::Range(int index) const
{
    if (index < 1 || index > RangeCount())
        outOfRange();
    const ExcelDefinedName &n = book().names()[size_t(index - 1)];
    NamedRange out;
    detail::ExcelRangeReference ref;
    if (detail::parseFormulaRange(n.formula, ref)) {
        out = {ref.firstRow, ref.firstColumn, ref.lastRow, ref.lastColumn, 0};
        // A sheet written in the reference wins over the scope of the name. Both are zero-based,
        // so 1 is added; a scope of -1, for a name not tied to a sheet, becomes 0.
        out.sheet = ref.sheet.isEmpty() ? n.scope + 1 : book().indexOfSheet(ref.sheet) + 1;
    } else {
        out.sheet = n.scope + 1;
    }
    return out;
}

// Moves a defined name to new corners by rewriting its formula. When the old formula already is a
// range, the sheet in it is kept, and range.sheet is used only when there was no range to start
// from.
void TFlexCelImport::SetRange(int index, const NamedRange &range)
{
    if (index < 1 || index > RangeCount())
        outOfRange();
    checkCell(range.r1, range.c1);
    checkCell(range.r2, range.c2);
    ExcelDefinedName &n = book().names()[size_t(index - 1)];
    detail::ExcelRangeReference ref;
    if (!detail::parseFormulaRange(n.formula, ref)) {
        // Without an old range the sheet is picked in order: the one passed in, then the name's
        // scope, then the active sheet.
        const int s = range.sheet >= 1 ? range.sheet : n.scope >= 0 ? n.scope + 1 : book().activeSheet() + 1;
        ref.sheet = book().sheet(s - 1).name();
    }
    ref.firstRow = range.r1;
    ref.firstColumn = range.c1;
    ref.lastRow = range.r2;
    ref.lastColumn = range.c2;
    n.formula = detail::formulaRangeText(ref);
}

QString TFlexCelImport::GetCellComment(int row, int col) const
{
    checkCell(row, col);
    const auto &comments = sheet().layout().comments;
    const auto it = comments.find({row, col});
    return it == comments.end() ? QString() : it->second.text;
}

// An empty text deletes the entry, so that CommentsCount does not count blank comments.
void TFlexCelImport::SetCellComment(int row, int col, const QString &text)
{
    checkCell(row, col);
    auto &comments = sheet().layout().comments;
    if (text.isEmpty())
        comments.erase({row, col});
    else
        comments[{row, col}].text = text;
}

int TFlexCelImport::CommentsCount(int row) const
{
    checkRow(row);
    const auto &comments = sheet().layout().comments;
    // Comments are ordered by row and then column, and columns start at 1, so the keys {row, 0}
    // and {row + 1, 0} enclose exactly one row. With comments at (3,2), (3,7) and (4,1), row 3
    // counts 2.
    return int(std::distance(comments.lower_bound({row, 0}), comments.lower_bound({row + 1, 0})));
}

// The index counts from 0 in column order within the row. CommentsCount also validates the row, so
// no separate check is needed before the lookup.
QString TFlexCelImport::Comment(int row, int index) const
{
    if (index < 0 || index >= CommentsCount(row))
        outOfRange();
    auto it = sheet().layout().comments.lower_bound({row, 0});
    std::advance(it, index);
    return it->second.text;
}

void TFlexCelImport::SetComment(int row, int index, const QString &text)
{
    if (index < 0 || index >= CommentsCount(row))
        outOfRange();
    auto &comments = sheet().layout().comments;
    auto it = comments.lower_bound({row, 0});
    std::advance(it, index);
    // Erasing shifts the later comments of the row down by one index, which matters to a caller
    // that loops while deleting.
    if (text.isEmpty())
        comments.erase(it);
    else
        it->second.text = text;
}

QString TFlexCelImport::PageHeader() const
{
    return sheet().layout().page.header;
}

void TFlexCelImport::SetPageHeader(const QString &text)
{
    sheet().layout().page.header = text;
}

QString TFlexCelImport::PageFooter() const
{
    return sheet().layout().page.footer;
}

void TFlexCelImport::SetPageFooter(const QString &text)
{
    sheet().layout().page.footer = text;
}

// Splits a header or footer string into its three sections in one pass. "&LDraft&CPage &P&RA&&B"
// gives "Draft", "Page &P" and "A&&B". The section codes are removed and accepted in either case.
void TFlexCelImport::FillPageHeaderFooter(const QString &text, QString &left, QString &center, QString &right)
{
    left.clear();
    center.clear();
    right.clear();
    // Text before the first section code belongs to the centre.
    QString *section = &center;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'&' && i + 1 < text.size()) {
            const QChar code = text[i + 1].toUpper();
            if (code == u'L' || code == u'C' || code == u'R') {
                section = code == u'L' ? &left : code == u'C' ? &center : &right;
                ++i;
                continue;
            }
            // "&&" and the field codes stay as they are.
            *section += text[i];
            *section += text[i + 1];
            ++i;
            continue;
        }
        *section += text[i];
    }
}

bool TFlexCelImport::ShowGridLines() const
{
    return sheet().layout().view.showGridLines;
}

void TFlexCelImport::SetShowGridLines(bool value)
{
    sheet().layout().view.showGridLines = value;
}

bool TFlexCelImport::PrintGridLines() const
{
    return sheet().layout().page.printGridLines;
}

void TFlexCelImport::SetPrintGridLines(bool value)
{
    sheet().layout().page.printGridLines = value;
}

bool TFlexCelImport::ShowGridHeaders() const
{
    return sheet().layout().view.showHeaders;
}

void TFlexCelImport::SetShowGridHeaders(bool value)
{
    sheet().layout().view.showHeaders = value;
}

int TFlexCelImport::SheetZoom() const
{
    return sheet().layout().view.zoom;
}

void TFlexCelImport::SetSheetZoom(int zoom)
{
    if (zoom < 10 || zoom > 400)
        outOfRange();
    sheet().layout().view.zoom = zoom;
}

void TFlexCelImport::DeleteHPageBreak(int row)
{
    sheet().layout().rowBreaks.erase(row);
}

void TFlexCelImport::DeleteVPageBreak(int col)
{
    sheet().layout().columnBreaks.erase(col);
}

void TFlexCelImport::InsertHPageBreak(int row)
{
    checkRow(row);
    sheet().layout().rowBreaks.insert(row);
}

void TFlexCelImport::InsertVPageBreak(int col)
{
    checkColumn(col);
    sheet().layout().columnBreaks.insert(col);
}

bool TFlexCelImport::HasHPageBreak(int row) const
{
    return sheet().layout().rowBreaks.count(row) > 0;
}

bool TFlexCelImport::HasVPageBreak(int col) const
{
    return sheet().layout().columnBreaks.count(col) > 0;
}

int TFlexCelImport::HyperLinkCount() const
{
    return int(sheet().layout().hyperlinks.size());
}

// row and col name the first cell that still scrolls, so (3, 2) freezes two rows and one column,
// and (1, 1) removes the freeze.
void TFlexCelImport::FreezePanes(int row, int col)
{
    checkCell(row, col);
    ExcelSheetView &v = sheet().layout().view;
    v.frozenRows = row - 1;
    v.frozenColumns = col - 1;
    // A window is either frozen or split, so a real freeze clears the split. Removing a freeze
    // leaves the split offsets alone; SplitWindow follows the same rule the other way round.
    if (row > 1 || col > 1)
        v.splitX = v.splitY = 0;
}

void TFlexCelImport::GetFrozenPanes(int &row, int &col) const
{
    const ExcelSheetView &v = sheet().layout().view;
    row = v.frozenRows + 1;
    col = v.frozenColumns + 1;
}

void TFlexCelImport::SplitWindow(int xOffset, int yOffset)
{
    if (xOffset < 0 || yOffset < 0)
        outOfRange();
    ExcelSheetView &v = sheet().layout().view;
    v.splitX = xOffset;
    v.splitY = yOffset;
    if (xOffset || yOffset)
        v.frozenRows = v.frozenColumns = 0;
}

void TFlexCelImport::GetSplitWindow(int &xOffset, int &yOffset) const
{
    const ExcelSheetView &v = sheet().layout().view;
    xOffset = v.splitX;
    yOffset = v.splitY;
}

void TFlexCelImport::SetAutoFilter(int row, int col1, int col2)
{
    checkCell(row, col1);
    checkCell(row, col2);
    ExcelSheet &s = sheet();
    // The filter reaches from the given row to the last row of the sheet at this moment; rows
    // added later do not extend it here. Columns may come in either order: row 1, columns 5 and 2,
    // with data to row 20 gives rows 1 to 20, columns 2 to 5. The max keeps the range valid when
    // the row lies below the data.
    s.layout().autoFilter = {row, std::min(col1, col2), std::max(row, s.lastRow()), std::max(col1, col2)};
}

void TFlexCelImport::RemoveAutoFilter()
{
    sheet().layout().autoFilter = ExcelRange();
}

bool TFlexCelImport::HasAutoFilter() const
{
    return !sheet().layout().autoFilter.isEmpty();
}

// Shared by AutofitRow and AutofitRowsOnWorkbook. Rows with a fixed height are skipped unless all
// is set, and rows without any visible text keep their height. With keepAutomatic the row stays
// open to later autofits; otherwise the measured height becomes a fixed one.
void TFlexCelImport::autofitRows(ExcelSheet &s, int row1, int row2, bool all, bool keepAutomatic, double adjustment)
{
    const ExcelStyles &styles = book().styles();
    ExcelSheetLayout &l = s.layout();
    // Stopping at the last used row lets a caller pass the sheet's maximum without looping over
    // empty rows.
    const int last = std::min(row2, s.lastRow());
    for (int row = row1; row <= last; ++row) {
        const ExcelRowInfo *info = l.row(row);
        if (info && info->customHeight && !all)
            continue;
        double height = 0;
        const int n = s.storedCountOf(row);
        for (int i = 0; i < n; ++i) {
            const int col = s.storedColumnAt(row, i);
            const QString text = shown(s, row, col);
            if (text.isEmpty())
                continue;
            const QFontMetricsF fm(fontOf(styles, s.styleOf(row, col)));
            const int lines = int(text.count(u'\n')) + 1;
            // Pixels at 96 dpi become points, plus 3 points of spare room: two lines at 20 pixels
            // give 20 * 2 * 0.75 + 3 = 33. Only line breaks in the text add lines. The tallest
            // cell decides.
            height = std::max(height, fm.lineSpacing() * lines * 72.0 / 96.0 + 3);
        }
        if (height <= 0)
            continue;
        ExcelRowInfo &r = l.rows[row];
        // An adjustment of zero or less means no scaling. The cap of 409 points matches the limit
        // in SetRowHeight.
        r.height = std::min(409.0, height * (adjustment > 0 ? adjustment : 1));
        r.customHeight = !keepAutomatic;
    }
}

void TFlexCelImport::AutofitRow(int row1, int row2, bool autofitNotAutofittingRows, bool keepHeightAutomatic,
                                double adjustment)
{
    checkRow(row1);
    checkRow(row2);
    autofitRows(sheet(), std::min(row1, row2), std::max(row1, row2), autofitNotAutofittingRows, keepHeightAutomatic,
                adjustment);
}

// Fits a column to its widest line of shown text. Cells of text type can be left out with
// ignoreStrings, and a column in which nothing was measured keeps its width.
void TFlexCelImport::AutofitCol(int col, bool ignoreStrings, double adjustment)
{
    checkColumn(col);
    ExcelSheet &s = sheet();
    const ExcelStyles &styles = book().styles();
    const double unit = characterWidth(styles);
    double widest = 0;
    const int last = s.lastRow();
    for (int row = 1; row <= last; ++row) {
        if (!s.hasCell(row, col))
            continue;
        const ExcelCell c = s.cell(row, col);
        if (c.type == ExcelCellType::Empty || (ignoreStrings && c.type == ExcelCellType::Text))
            continue;
        // A cell inside a merged range of more columns does not widen one of them.
        const Bounds b = CellMergedBounds(row, col);
        // A merge that spans several rows of this one column still counts.
        if (b.left != b.right)
            continue;
        const QFontMetricsF fm(fontOf(styles, s.styleOf(row, col)));
        // Line breaks split the text, so a cell is as wide as its longest line and not as the
        // whole string.
        for (const QString &line : shown(s, row, col).split(u'\n'))
            widest = std::max(widest, fm.horizontalAdvance(line));
    }
    if (widest <= 0)
        return;
    // Pixels to characters of the normal font, with the cell's margins.
    const double chars = (widest + 5) / unit * (adjustment > 0 ? adjustment : 1);
    // Rounds up to the next 1/256 so that the text is not cut. A widest line of 65 pixels with
    // 7-pixel characters gives (65 + 5) / 7 = 10 characters.
    s.layout().columns[col].width = std::min(255.0, std::ceil(chars * 256) / 256);
}

void TFlexCelImport::AutofitRowsOnWorkbook(bool autofitNotAutofittingRows, bool keepSizesAutomatic, double adjustment)
{
    ExcelBook &b = book();
    for (int i = 0; i < b.sheetCount(); ++i)
        autofitRows(b.sheet(i), 1, detail::kSheetMaxRows, autofitNotAutofittingRows, keepSizesAutomatic, adjustment);
}

void TFlexCelImport::CopyToClipboard() const
{
    // The clipboard belongs to the GUI application object; in a program that runs on a plain
    // QCoreApplication the cast gives null and the call is refused.
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app)
        throw EExcelError(QStringLiteral("Буфер обмена недоступен"));
    const ExcelSheet &s = sheet();
    QString text;
    for (int row = 1; row <= s.rowCount(); ++row) {
        for (int col = 1; col <= s.columnCount(); ++col) {
            if (col > 1)
                text += u'\t';
            QString cell = shown(s, row, col);
            // Tabs separate columns in the clipboard text, so one inside a cell would shift the
            // rest of the row.
            cell.replace(u'\t', u' ');
            // Line breaks would otherwise end the row early, so such cells are quoted, with inner
            // quotes doubled: 5" pipe becomes "5"" pipe".
            if (cell.contains(u'\n') || cell.contains(u'"'))
                cell = u'"' + cell.replace(u'"', QStringLiteral("\"\"")) + u'"';
            text += cell;
        }
        text += QStringLiteral("\r\n");
    }
    QGuiApplication::clipboard()->setText(text);
}

// Parses the clipboard text as a tab-separated book and copies its cells so that its first cell
// lands on (row, col). Only stored cells of number or text type are copied, so the other target
// cells keep what they have.
void TFlexCelImport::PasteFromClipboard(int row, int col)
{
    checkCell(row, col);
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (!app)
        throw EExcelError(QStringLiteral("Буфер обмена недоступен"));
    const QString text = QGuiApplication::clipboard()->text();
    if (text.isEmpty())
        return;
    const ExcelBook pasted = ExcelBook::readText(text.toUtf8(), u'\t', QString());
    const ExcelSheet &from = pasted.sheet(0);
    ExcelSheet &to = sheet();
    for (int r = 1; r <= from.lastRow(); ++r) {
        for (int i = 0; i < from.storedCountOf(r); ++i) {
            const int c = from.storedColumnAt(r, i);
            // Both positions start at 1, hence the - 1: pasting at (5, 3) puts source cell (2, 1)
            // into (6, 3). Cells that would fall off the sheet are skipped and the rest are still
            // pasted.
            const int tr = row + r - 1, tc = col + c - 1;
            if (tr > detail::kSheetMaxRows || tc > detail::kSheetMaxColumns)
                continue;
            const ExcelCell cell = from.cell(r, c);
            switch (cell.type) {
            case ExcelCellType::Number:
                if (cell.format.isDateTime())
                    SetCellValue(tr, tc, kw::Variant(kw::TDateTime(excelSerialToDateTime(cell.number, ExcelDateSystem::Date1900))));
                else
                    to.setNumber(tr, tc, cell.number);
                break;
            case ExcelCellType::Text:
                to.setText(tr, tc, cell.text);
                break;
            default:
                break;
            }
        }
    }
}

// Uses the open book's date system, so the same serial can mean different days in different books;
// with no book open the 1900 system applies. ToOADate is the reverse under the same rule.
double TFlexCelImport::FromOADate(double serial) const
{
    return excelSerialToDateTime(serial, book_ ? book_->dateSystem() : ExcelDateSystem::Date1900);
}

double TFlexCelImport::ToOADate(double dateTime) const
{
    return dateTimeToExcelSerial(dateTime, book_ ? book_->dateSystem() : ExcelDateSystem::Date1900);
}

}  // namespace kw::office
