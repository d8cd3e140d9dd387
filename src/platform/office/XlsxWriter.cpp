/*
 * Builds a workbook with libxlsxwriter under a temporary name and moves it to the target in
 * close(). Cell writes pass through Impl::cell(), which adds a sheet if none is open, checks the
 * limits and makes room for the column's record; text, numbers and logical values then widen that
 * record. The records belong to the current sheet, so autoFitColumn() has to be called after the
 * column's cells and before the next addSheet(). A whole book goes in through writeBook() instead,
 * which also collects patches that close() applies to the finished archive.
 */
#include "platform/office/XlsxWriter.h"

#include "platform/office/ExcelBook.h"
#include "platform/office/ExcelNumberFormat.h"
#include "platform/office/XlsxBookWriter.h"
#include "platform/os/PrivateFiles.h"
#include "platform/rtl/Exception.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringEncoder>

#include <xlsxwriter.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <vector>

namespace kw::office {

namespace {

// The grid limits are counts, so the last valid indexes are 1048575 and 16383.
constexpr int kMaxRows = 1048576;
constexpr int kMaxCols = 16384;
constexpr int kMaxText = 32767;
constexpr double kMaxWidth = 255;

// Characters a sheet name may not hold.
QString sheetName(const QString &name, int number)
{
    // Trimming comes before the empty test, so a name of spaces also becomes "Лист<n>", while
    // "a/b" becomes "a_b". The cut to 31 characters comes last, because the format allows no
    // longer sheet name.
    QString n = name;
    for (QChar &c : n)
        if (QStringLiteral("[]:*?/\\").contains(c))
            c = u'_';
    n = n.trimmed();
    if (n.isEmpty())
        n = QStringLiteral("Лист%1").arg(number);
    return n.left(31);
}

}  // namespace

struct XlsxWriter::Impl
{
    QString path;
    QString temp;
    // Non-null until close() has run; the destructor relies on this to tell an abandoned book from
    // a finished one. The workbook owns its sheets and formats, so the raw pointers here are not
    // freed separately.
    lxw_workbook *wb = nullptr;
    lxw_worksheet *ws = nullptr;
    int sheets = 0;
    std::vector<lxw_format *> formats;
    std::vector<ExcelNumberFormat> numberFormats;
    // What is remembered of one column of the current sheet: the widest text, the format last
    // given by setColumn() and the number shapes already measured.
    struct Column
    {
        double width = 0;
        int format = -1;
        std::unordered_set<quint32> numberShapes;
    };
    std::vector<Column> columns;
    ExcelNumberFormat general;
    // Filled by writeBook() and applied by close() once the library has written the archive they
    // change.
    std::vector<detail::XlsxPartPatch> patches;
    QStringEncoder encoder{QStringEncoder::Utf8};
    QByteArray utf8;

    [[noreturn]] void fail(const QString &what) const
    {
        throw kw::Exception(QStringLiteral("Не удалось записать книгу Excel \"%1\": %2")
                                .arg(QDir::toNativeSeparators(path), what));
    }
    void check(lxw_error err) const
    {
        if (err != LXW_NO_ERROR)
            fail(QString::fromUtf8(lxw_strerror(err)));
    }
    // Prepares a cell position for every writing method. The sheet is added first because
    // addSheet() clears the column records, which are then grown to include col. Messages count
    // from 1, as the spreadsheet user does.
    void cell(int row, int col)
    {
        if (!ws)
            addSheet(QString());
        if (row < 0 || row >= kMaxRows)
            fail(QStringLiteral("строка %1 за пределами листа (не более %2 строк)").arg(row + 1).arg(kMaxRows));
        if (col < 0 || col >= kMaxCols)
            fail(QStringLiteral("столбец %1 за пределами листа (не более %2 столбцов)").arg(col + 1).arg(kMaxCols));
        if (size_t(col) >= columns.size())
            columns.resize(size_t(col) + 1);
    }
    // An unknown handle, -1 included, gives null, which the library takes as the default format.
    lxw_format *fmt(int format) const
    {
        return format >= 0 && size_t(format) < formats.size() ? formats[size_t(format)] : nullptr;
    }
    void addSheet(const QString &name)
    {
        ++sheets;
        const QByteArray n = sheetName(name, sheets).toUtf8();
        // The library returns null for a name it refuses, such as one already used in the book.
        ws = workbook_add_worksheet(wb, n.constData());
        if (!ws)
            fail(QStringLiteral("не удалось добавить лист \"%1\"").arg(QString::fromUtf8(n)));
        columns.clear();
    }
    void measure(int col, double chars)
    {
        Column &c = columns[size_t(col)];
        c.width = std::max(c.width, chars);
    }
    // Numbers of one shape (sign, integer digits, a fraction or not) show texts of one
    // length under most formats: each shape is written out once per column and format.
    void measureNumber(int col, double value, int format)
    {
        if (!std::isfinite(value))
            return;
        // Values below 1, zero included, count as no integer digits, which also keeps log10 away
        // from zero. The cap of 31 keeps digits << 1 within 62, below the sign bit 0x80. For
        // example, -12.5 without a format has 2 digits and a fraction: 0x80 | 4 | 1 = 0x85. The
        // format handle plus one fills the bits from 8 up.
        const double a = std::fabs(value);
        const int digits = a < 1 ? 0 : std::min(31, int(std::log10(a)) + 1);
        const bool frac = a != std::floor(a);
        const quint32 shape = (quint32(format + 1) << 8) | (value < 0 ? 0x80u : 0u) | quint32(digits << 1) | (frac ? 1u : 0u);
        if (!columns[size_t(col)].numberShapes.insert(shape).second)
            return;
        const ExcelNumberFormat &nf = format >= 0 && size_t(format) < numberFormats.size() ? numberFormats[size_t(format)] : general;
        measure(col, nf.formatNumber(value).size());
    }
};

XlsxWriter::XlsxWriter(const QString &path) : d_(std::make_unique<Impl>())
{
    // Set before any check, since fail() names this path.
    d_->path = path;
    const QFileInfo fi(path);
    QDir folder = fi.absoluteDir();
    if (!folder.exists())
        d_->fail(QStringLiteral("папка не существует"));
    // The book is written beside the name and renamed there: not into a folder
    // another user's link leads to, nor in place of such a link.
    QString refused;
    if (!kw::os::mayReplace(path, &refused))
        d_->fail(refused);
    // Staying in the target's folder lets close() rename the file instead of copying it between
    // file systems. For "report.xlsx" and the random number 42 the name is
    // ".~report.0000002a.xlsx".
    d_->temp = folder.filePath(QStringLiteral(".~%1.%2.xlsx")
                                   .arg(fi.completeBaseName())
                                   .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
    const QByteArray name = QFile::encodeName(d_->temp);
    d_->wb = workbook_new(name.constData());
    if (!d_->wb)
        d_->fail(QStringLiteral("не удалось начать книгу"));
}

XlsxWriter::~XlsxWriter()
{
    if (d_->wb) {
        // Never closed: the half-built workbook is dropped.
        workbook_close(d_->wb);
        QFile::remove(d_->temp);
    }
}

const QString &XlsxWriter::path() const
{
    return d_->path;
}

void XlsxWriter::addSheet(const QString &name)
{
    d_->addSheet(name);
}

int XlsxWriter::addFormat(const XlsxCellFormat &format)
{
    lxw_format *f = workbook_add_format(d_->wb);
    if (!f)
        d_->fail(QStringLiteral("не удалось добавить формат"));
    if (!format.numberFormat.isEmpty()) {
        const QByteArray code = format.numberFormat.toUtf8();
        format_set_num_format(f, code.constData());
    }
    if (format.bold)
        format_set_bold(f);
    // Both lists grow together, so one handle finds the library's format for writing and the
    // number format for measuring. The first handle is 0.
    d_->formats.push_back(f);
    d_->numberFormats.emplace_back(format.numberFormat.isEmpty() ? QStringLiteral("General") : format.numberFormat);
    return int(d_->formats.size()) - 1;
}

void XlsxWriter::writeText(int row, int col, QStringView text, int format)
{
    d_->cell(row, col);
    const QStringView t = text.size() > kMaxText ? text.left(kMaxText) : text;
    // One buffer for every cell: the library copies the text it is given.
    QByteArray &buf = d_->utf8;
    // A UTF-16 unit takes at most 3 bytes in UTF-8, and one byte more holds the terminator: 10
    // units need 31 bytes. The buffer only grows, so later short texts reuse it.
    if (buf.size() < t.size() * 3 + 1)
        buf.resize(t.size() * 3 + 1);
    char *end = d_->encoder.appendToBuffer(buf.data(), t);
    *end = 0;
    d_->check(worksheet_write_string(d_->ws, lxw_row_t(row), lxw_col_t(col), buf.constData(), d_->fmt(format)));
    d_->measure(col, t.size());
}

void XlsxWriter::writeNumber(int row, int col, double value, int format)
{
    d_->cell(row, col);
    d_->check(worksheet_write_number(d_->ws, lxw_row_t(row), lxw_col_t(col), value, d_->fmt(format)));
    d_->measureNumber(col, value, format);
}

void XlsxWriter::writeBoolean(int row, int col, bool value, int format)
{
    d_->cell(row, col);
    d_->check(worksheet_write_boolean(d_->ws, lxw_row_t(row), lxw_col_t(col), value ? 1 : 0, d_->fmt(format)));
    d_->measure(col, value ? 6 : 5);  // "ИСТИНА", "FALSE"
}

bool XlsxWriter::canHoldDate(double dateTime)
{
    // Serial 1 is 1 January 1900 (2 in the program's days); serial 0 shows as "0.01.1900".
    return std::isfinite(dateTime) && dateTime >= 2 && dateTime < 2958466;
}

void XlsxWriter::writeDateTime(int row, int col, double dateTime, int format)
{
    // The cell holds a plain number, so it looks like a date only under a date format.
    // canHoldDate() is not consulted here; callers test the value first.
    writeNumber(row, col, dateTimeToExcelSerial(dateTime, ExcelDateSystem::Date1900), format);
}

void XlsxWriter::writeBlank(int row, int col, int format)
{
    d_->cell(row, col);
    d_->check(worksheet_write_blank(d_->ws, lxw_row_t(row), lxw_col_t(col), d_->fmt(format)));
}

void XlsxWriter::setColumn(int col, double width, int format)
{
    d_->cell(0, col);
    // Kept because the library sets width and format in one call: autoFitColumn() has to pass the
    // format again or the column would lose it.
    d_->columns[size_t(col)].format = format;
    d_->check(worksheet_set_column(d_->ws, lxw_col_t(col), lxw_col_t(col), std::clamp(width, 0.0, kMaxWidth),
                                   d_->fmt(format)));
}

void XlsxWriter::setRowFormat(int row, int format)
{
    d_->cell(row, 0);
    // The default height is passed because the library sets height and format together.
    d_->check(worksheet_set_row(d_->ws, lxw_row_t(row), LXW_DEF_ROW_HEIGHT, d_->fmt(format)));
}

void XlsxWriter::freezePanes(int row, int col)
{
    d_->cell(row, col);
    worksheet_freeze_panes(d_->ws, lxw_row_t(row), lxw_col_t(col));
}

void XlsxWriter::writeBook(const ExcelBook &book)
{
    // The model's sheets must be the first in the workbook, so an earlier addSheet() or cell write
    // makes this raise.
    if (d_->ws)
        d_->fail(QStringLiteral("книга уже начата"));
    d_->ws = detail::writeExcelBook(d_->wb, book, d_->patches, [this](const QString &why) { d_->fail(why); });
    // Keeps the numbering going: after a book of 3 sheets, an unnamed new sheet becomes "Лист4".
    d_->sheets = book.sheetCount();
}

double XlsxWriter::measuredWidth(int col) const
{
    return col >= 0 && size_t(col) < d_->columns.size() ? d_->columns[size_t(col)].width : 0;
}

void XlsxWriter::autoFitColumn(int col, double factor)
{
    const double w = measuredWidth(col);
    // Covers a column out of range as well, since measuredWidth() gives 0 for it; the indexing
    // below therefore stays within the records.
    if (w <= 0)
        return;
    // A widest text of 10 characters with factor 1.1 gives 10 * 1.1 + 1 = 12; the result stops at
    // 255.
    setColumn(col, std::min(kMaxWidth, w * factor + 1), d_->columns[size_t(col)].format);
}

void XlsxWriter::close()
{
    if (!d_->wb)
        return;
    // A workbook needs at least one sheet, so an untouched writer still produces a book with one
    // empty sheet.
    if (!d_->ws)
        d_->addSheet(QString());
    const lxw_error err = workbook_close(d_->wb);
    // workbook_close() frees the workbook even when it fails. Clearing the pointer before any
    // raise keeps the destructor from closing it twice and makes a second close() do nothing. No
    // cell may be written after this point.
    d_->wb = nullptr;
    if (err != LXW_NO_ERROR) {
        QFile::remove(d_->temp);
        d_->fail(QString::fromUtf8(lxw_strerror(err)));
    }
    // The patches need the complete archive, and they are applied before the move so that a
    // failure here leaves the target untouched.
    const QString patched = detail::applyPartPatches(d_->temp, d_->patches);
    if (!patched.isEmpty()) {
        QFile::remove(d_->temp);
        d_->fail(patched);
    }
    // QFile::rename() does not overwrite an existing file, so the old one has to go first.
    QFile::remove(d_->path);
    if (!QFile::rename(d_->temp, d_->path)) {
        QFile::remove(d_->temp);
        d_->fail(QStringLiteral("не удалось поместить файл на место"));
    }
}

}  // namespace kw::office
