#include "platform/office/ExcelWorkbook.h"

#include "platform/office/XlsReader.h"
#include "platform/office/XlsxReader.h"
#include "platform/rtl/Currency.h"
#include "platform/rtl/DateTime.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <numeric>

namespace kw::office {

ExcelReadLimits &ExcelLimits()
{
    static ExcelReadLimits limits;
    return limits;
}

namespace {

constexpr int kSheetMaxRows = 1048576;
constexpr int kSheetMaxColumns = 16384;
constexpr quint32 kStyleMask = 0x00FFFFFF;

// One stored cell: 16 bytes.
struct StoredCell
{
    quint32 column;
    quint32 styleType;  // type in the top byte, style below
    quint64 value;      // the double's bits, or a string index

    ExcelCellType type() const { return ExcelCellType(styleType >> 24); }
    quint32 style() const { return styleType & kStyleMask; }
    double number() const
    {
        double d;
        std::memcpy(&d, &value, sizeof d);
        return d;
    }
};

} // namespace

struct ExcelSheet::Data
{
    QString name;
    ExcelDateSystem system = ExcelDateSystem::Date1900;
    std::shared_ptr<const std::vector<QString>> shared;
    std::vector<QString> own;
    std::shared_ptr<const std::vector<ExcelNumberFormat>> formats;
    ExcelNumberFormat general;
    std::vector<StoredCell> cells;
    std::vector<quint32> rowStart;  // rows + 2 entries; row r spans [rowStart[r], rowStart[r + 1])
    int rows = 0;
    int columns = 0;

    const StoredCell *find(int row, int column) const
    {
        if (row < 1 || row > rows || column < 1)
            return nullptr;
        const StoredCell *b = cells.data() + rowStart[size_t(row)];
        const StoredCell *e = cells.data() + rowStart[size_t(row) + 1];
        const StoredCell *it = std::lower_bound(
            b, e, quint32(column), [](const StoredCell &c, quint32 col) { return c.column < col; });
        return it != e && it->column == quint32(column) ? it : nullptr;
    }
    const QString &text(const StoredCell &c) const
    {
        const size_t sharedCount = shared ? shared->size() : 0;
        return c.value < sharedCount ? (*shared)[size_t(c.value)] : own[size_t(c.value - sharedCount)];
    }
    const ExcelNumberFormat &format(const StoredCell &c) const
    {
        return formats && c.style() < formats->size() ? (*formats)[c.style()] : general;
    }
    bool empty(const StoredCell &c) const
    {
        return c.type() == ExcelCellType::Empty || (c.type() == ExcelCellType::Text && text(c).isEmpty());
    }
};

ExcelSheet::ExcelSheet() : d_(std::make_unique<Data>())
{
    d_->rowStart.assign(2, 0);
}
ExcelSheet::ExcelSheet(std::unique_ptr<Data> data) : d_(std::move(data)) {}
ExcelSheet::~ExcelSheet() = default;
ExcelSheet::ExcelSheet(ExcelSheet &&) noexcept = default;
ExcelSheet &ExcelSheet::operator=(ExcelSheet &&) noexcept = default;

QString ExcelSheet::name() const
{
    return d_->name;
}

ExcelDateSystem ExcelSheet::dateSystem() const
{
    return d_->system;
}

int ExcelSheet::rowCount() const
{
    return d_->rows;
}

int ExcelSheet::columnCount() const
{
    return d_->columns;
}

ExcelCell ExcelSheet::cell(int row, int column) const
{
    ExcelCell out;
    const StoredCell *c = d_->find(row, column);
    if (!c)
        return out;
    out.type = c->type();
    out.format = d_->format(*c);
    switch (out.type) {
    case ExcelCellType::Number:
    case ExcelCellType::Boolean:
        out.number = c->number();
        break;
    case ExcelCellType::Text:
    case ExcelCellType::Error:
        out.text = d_->text(*c);
        break;
    case ExcelCellType::Empty:
        break;
    }
    return out;
}

bool ExcelSheet::isEmpty(int row, int column) const
{
    const StoredCell *c = d_->find(row, column);
    return !c || d_->empty(*c);
}

int ExcelSheet::lastColumnOf(int row) const
{
    if (row < 1 || row > d_->rows)
        return 0;
    const StoredCell *b = d_->cells.data() + d_->rowStart[size_t(row)];
    const StoredCell *e = d_->cells.data() + d_->rowStart[size_t(row) + 1];
    while (e != b) {
        --e;
        if (!d_->empty(*e))
            return int(e->column);
    }
    return 0;
}

Variant ExcelSheet::storedValue(int row, int column) const
{
    const StoredCell *c = d_->find(row, column);
    if (!c)
        return Variant();
    switch (c->type()) {
    case ExcelCellType::Number: return Variant(c->number());
    case ExcelCellType::Boolean: return Variant(c->number() != 0);
    case ExcelCellType::Text:
    case ExcelCellType::Error: return Variant(d_->text(*c));
    case ExcelCellType::Empty: break;
    }
    return Variant();
}

Variant ExcelSheet::typedValue(int row, int column) const
{
    const StoredCell *c = d_->find(row, column);
    if (!c || c->type() != ExcelCellType::Number)
        return storedValue(row, column);
    const double v = c->number();
    const ExcelNumberFormat &f = d_->format(*c);
    if (f.isDateTime() && v >= 0 && v < 2958466)
        return Variant(TDateTime(excelSerialToDateTime(v, d_->system)));
    Currency money;
    if (f.isCurrency() && Currency::tryFromDouble(v, money))
        return Variant(money);
    return Variant(v);
}

QString ExcelSheet::shownText(int row, int column, const FormatSettings &fs) const
{
    const StoredCell *c = d_->find(row, column);
    if (!c)
        return QString();
    switch (c->type()) {
    case ExcelCellType::Number: return d_->format(*c).formatNumber(c->number(), d_->system, fs);
    case ExcelCellType::Boolean: return c->number() != 0 ? QStringLiteral("ИСТИНА") : QStringLiteral("ЛОЖЬ");
    case ExcelCellType::Text: return d_->format(*c).formatText(d_->text(*c));
    case ExcelCellType::Error: return d_->text(*c);
    case ExcelCellType::Empty: break;
    }
    return QString();
}

ExcelWorkbook::~ExcelWorkbook() = default;

ExcelFileKind DetectExcelFileKind(const QString &fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return ExcelFileKind::Unknown;
    const QByteArray head = f.read(8);
    if (head.startsWith("PK\x03\x04") || head.startsWith("PK\x05\x06"))
        return ExcelFileKind::Xlsx;
    if (head == QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))
        return ExcelFileKind::Xls;
    return ExcelFileKind::Unknown;
}

std::unique_ptr<ExcelWorkbook> OpenExcelWorkbook(const QString &fileName)
{
    const QFileInfo info(fileName);
    if (!info.exists())
        throw EExcelError(QStringLiteral("Файл не найден: ") + fileName);
    QFile f(fileName);
    if (info.isDir() || !f.open(QIODevice::ReadOnly))
        throw EExcelError(QStringLiteral("Не удалось открыть файл \"%1\": %2")
                              .arg(fileName, info.isDir() ? QStringLiteral("это папка") : f.errorString()));
    f.close();
    switch (DetectExcelFileKind(fileName)) {
    case ExcelFileKind::Xlsx: return OpenXlsxWorkbook(fileName);
    case ExcelFileKind::Xls: return OpenXlsWorkbook(fileName);
    case ExcelFileKind::Unknown: break;
    }
    throw EExcelError(detail::cannotReadMessage(fileName, QStringLiteral("файл не является книгой Excel")));
}

namespace detail {

QString tooBigMessage(const QString &fileName)
{
    return QStringLiteral("Файл слишком велик для чтения: ") + fileName;
}

QString cannotReadMessage(const QString &fileName, const QString &reason)
{
    return QStringLiteral("Не могу прочитать книгу Excel: ") + fileName + QStringLiteral(" - ") + reason;
}

bool parseCellReference(QStringView ref, int &row, int &column)
{
    qsizetype i = 0;
    qint64 col = 0;
    while (i < ref.size()) {
        const char16_t c = ref[i].unicode();
        const char16_t u = c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
        if (u < u'A' || u > u'Z')
            break;
        col = col * 26 + (u - u'A' + 1);
        if (col > kSheetMaxColumns)
            return false;
        ++i;
    }
    if (i == 0 || i == ref.size())
        return false;
    qint64 r = 0;
    for (; i < ref.size(); ++i) {
        const char16_t c = ref[i].unicode();
        if (c < u'0' || c > u'9')
            return false;
        r = r * 10 + (c - u'0');
        if (r > kSheetMaxRows)
            return false;
    }
    if (r < 1)
        return false;
    row = int(r);
    column = int(col);
    return true;
}

QString columnName(int column)
{
    QString s;
    while (column > 0) {
        const int rem = (column - 1) % 26;
        s.prepend(QChar(char16_t(u'A' + rem)));
        column = (column - 1) / 26;
    }
    return s;
}

struct SheetBuilder::Impl
{
    QString fileName;
    std::unique_ptr<ExcelSheet::Data> data;
    std::vector<quint32> cellRows;
    bool ordered = true;
    quint32 lastRow = 0, lastColumn = 0;
    int maxRow = 0, maxColumn = 0;
};

SheetBuilder::SheetBuilder(const QString &fileName, const QString &sheetName, ExcelDateSystem system,
                           std::shared_ptr<const std::vector<QString>> sharedStrings,
                           std::shared_ptr<const std::vector<ExcelNumberFormat>> formats)
    : p_(std::make_unique<Impl>())
{
    p_->fileName = fileName;
    p_->data = std::make_unique<ExcelSheet::Data>();
    p_->data->name = sheetName;
    p_->data->system = system;
    p_->data->shared = std::move(sharedStrings);
    p_->data->formats = std::move(formats);
}

SheetBuilder::~SheetBuilder() = default;

void SheetBuilder::add(int row, int column, quint8 type, quint32 style, double number, quint32 str)
{
    const ExcelReadLimits &limits = ExcelLimits();
    if (row > limits.MaxRows || column > limits.MaxColumns ||
        qint64(p_->data->cells.size()) >= limits.MaxCells)
        throw EExcelError(tooBigMessage(p_->fileName));
    StoredCell c;
    c.column = quint32(column);
    c.styleType = (quint32(type) << 24) | std::min(style, kStyleMask);
    if (type == quint8(ExcelCellType::Text) || type == quint8(ExcelCellType::Error))
        c.value = str;
    else
        std::memcpy(&c.value, &number, sizeof number);
    if (p_->ordered && (quint32(row) < p_->lastRow || (quint32(row) == p_->lastRow && quint32(column) <= p_->lastColumn)))
        p_->ordered = false;
    p_->lastRow = quint32(row);
    p_->lastColumn = quint32(column);
    p_->data->cells.push_back(c);
    p_->cellRows.push_back(quint32(row));
    p_->maxRow = std::max(p_->maxRow, row);
    p_->maxColumn = std::max(p_->maxColumn, column);
}

void SheetBuilder::addNumber(int row, int column, double value, quint32 style)
{
    add(row, column, quint8(ExcelCellType::Number), style, value, 0);
}

void SheetBuilder::addSharedText(int row, int column, quint32 index, quint32 style)
{
    add(row, column, quint8(ExcelCellType::Text), style, 0, index);
}

void SheetBuilder::addText(int row, int column, const QString &text, quint32 style)
{
    const size_t sharedCount = p_->data->shared ? p_->data->shared->size() : 0;
    add(row, column, quint8(ExcelCellType::Text), style, 0, quint32(sharedCount + p_->data->own.size()));
    p_->data->own.push_back(text);
}

void SheetBuilder::addBoolean(int row, int column, bool value, quint32 style)
{
    add(row, column, quint8(ExcelCellType::Boolean), style, value ? 1 : 0, 0);
}

void SheetBuilder::addError(int row, int column, const QString &code, quint32 style)
{
    const size_t sharedCount = p_->data->shared ? p_->data->shared->size() : 0;
    add(row, column, quint8(ExcelCellType::Error), style, 0, quint32(sharedCount + p_->data->own.size()));
    p_->data->own.push_back(code);
}

qint64 SheetBuilder::cellCount() const
{
    return qint64(p_->data->cells.size());
}

ExcelSheet SheetBuilder::finish()
{
    ExcelSheet::Data &d = *p_->data;
    if (qint64(p_->maxRow) * qint64(p_->maxColumn) > ExcelLimits().MaxCells)
        throw EExcelError(tooBigMessage(p_->fileName));
    if (!p_->ordered) {
        // Sort by row and column; of two cells at one place the later one stays.
        std::vector<quint32> order(d.cells.size());
        std::iota(order.begin(), order.end(), 0u);
        std::stable_sort(order.begin(), order.end(), [&](quint32 a, quint32 b) {
            if (p_->cellRows[a] != p_->cellRows[b])
                return p_->cellRows[a] < p_->cellRows[b];
            return d.cells[a].column < d.cells[b].column;
        });
        std::vector<StoredCell> cells;
        std::vector<quint32> rows;
        cells.reserve(order.size());
        rows.reserve(order.size());
        for (quint32 i : order) {
            if (!cells.empty() && rows.back() == p_->cellRows[i] && cells.back().column == d.cells[i].column) {
                cells.back() = d.cells[i];
                continue;
            }
            cells.push_back(d.cells[i]);
            rows.push_back(p_->cellRows[i]);
        }
        d.cells = std::move(cells);
        p_->cellRows = std::move(rows);
    }
    d.rows = p_->maxRow;
    d.columns = p_->maxColumn;
    d.rowStart.assign(size_t(d.rows) + 2, 0);
    // Count the cells of each row, then turn the counts into start positions.
    for (quint32 r : p_->cellRows)
        ++d.rowStart[r + 1];
    for (size_t r = 1; r < d.rowStart.size(); ++r)
        d.rowStart[r] += d.rowStart[r - 1];
    std::vector<quint32>().swap(p_->cellRows);
    d.cells.shrink_to_fit();
    return ExcelSheet(std::move(p_->data));
}

} // namespace detail

} // namespace kw::office
