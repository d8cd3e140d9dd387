/*
 * Stores worksheet cells compactly, reads and edits them, and opens workbook files.
 * OpenExcelWorkbook chooses a reader by the file's first bytes. SheetBuilder gathers cells in a
 * flat list, and finish() sorts them if needed and deals them out into the rows of a sheet. From
 * then on ExcelSheet works on its Data: rows of cells sorted by column, texts referred to by
 * index, formulas in a separate map and the layout beside them. Edits must keep these parts in
 * step, release the texts they drop, and mark the cached extents unknown when something may have
 * shrunk or moved.
 */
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
#include <utility>

namespace kw::office {

// There is one set of limits for the whole process. It can be changed through the returned
// reference, and SheetBuilder consults it again at each added cell and in finish().
ExcelReadLimits &ExcelLimits()
{
    static ExcelReadLimits limits;
    return limits;
}

namespace {

using detail::kSheetMaxColumns;
using detail::kSheetMaxRows;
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
        // Copying the bytes is the permitted way to view the integer as a double; a pointer cast
        // would break the aliasing rules.
        std::memcpy(&d, &value, sizeof d);
        return d;
    }
    // A style above 0xFFFFFF is held at that value, since its high bits would otherwise spill into
    // the type byte. Type number 2 with style 5 is kept as 0x02000005.
    void set(ExcelCellType t, quint32 s) { styleType = (quint32(t) << 24) | std::min(s, kStyleMask); }
    void setNumber(double d) { std::memcpy(&value, &d, sizeof d); }
    bool hasText() const { return type() == ExcelCellType::Text || type() == ExcelCellType::Error; }
};

quint64 cellKey(int row, int column)
{
    // The row fills the high half, so an ordered map of these keys runs row by row and by column
    // within a row; deleteRows relies on that. Row 2, column 3 gives 0x0000000200000003.
    return (quint64(quint32(row)) << 32) | quint32(column);
}
int keyRow(quint64 key)
{
    return int(key >> 32);
}
int keyColumn(quint64 key)
{
    return int(key & 0xFFFFFFFFu);
}

// A span first..last of rows or columns after `count` were inserted at `at`.
void spanInsert(int &first, int &last, int at, int count)
{
    // Both ends are tested separately, so a span grows when the insertion falls inside it. Two
    // lines inserted at 4 turn 3..5 into 3..7, inserted at 3 they move it to 5..7, and at 6 they
    // leave it alone.
    if (first >= at)
        first += count;
    if (last >= at)
        last += count;
}

// The same after `count` were deleted from `at`; false when nothing of it is left.
bool spanDelete(int &first, int &last, int at, int count)
{
    const int end = at + count;  // the first line kept after the deleted ones
    // A span that lies wholly within the deleted lines disappears, and its ends are left as they
    // were.
    if (first >= at && last < end)
        return false;
    // An end behind the gap moves up by count, and an end inside the gap snaps to its edge.
    // Deleting 2..4 from the span 3..8 has end 5: first becomes 2 and last 8 - 3 = 5, so the span
    // is 2..5. Deleting 7..10 instead leaves 3..6.
    if (first >= end)
        first -= count;
    else if (first >= at)
        first = at;
    if (last >= end)
        last -= count;
    else if (last >= at)
        last = at - 1;
    return first <= last;
}

// Keys of a map moved for an insertion or deletion along one axis.
template <class Map, class KeyOf, class MakeKey>
void shiftKeys(Map &map, int at, int count, bool deleting, KeyOf coordOf, MakeKey withCoord)
{
    // Keys of a map cannot be changed in place, so the entries are moved into a new one. When
    // deleting, an entry inside the deleted lines matches no branch and is dropped without any
    // clean-up, so text indexes held as values must be released by the caller beforehand.
    Map out;
    for (auto &[key, value] : map) {
        const int c = coordOf(key);
        if (c < at) {
            out.emplace(key, std::move(value));
        } else if (!deleting) {
            out.emplace(withCoord(key, c + count), std::move(value));
        } else if (c >= at + count) {
            out.emplace(withCoord(key, c - count), std::move(value));
        }
    }
    map = std::move(out);
}

} // namespace

QString ExcelRange::reference(bool absolute) const
{
    // Columns 2 to 4 and rows 3 to 5 give "B3:D5", or "$B$3:$D$5" when absolute; a range of one
    // cell is written without the colon part.
    const QString d = absolute ? QStringLiteral("$") : QString();
    const QString a = d + detail::columnName(firstColumn) + d + QString::number(firstRow);
    if (firstRow == lastRow && firstColumn == lastColumn)
        return a;
    return a + u':' + d + detail::columnName(lastColumn) + d + QString::number(lastRow);
}

const ExcelRowInfo *ExcelSheetLayout::row(int r) const
{
    const auto it = rows.find(r);
    return it == rows.end() ? nullptr : &it->second;
}

const ExcelColumnInfo *ExcelSheetLayout::column(int c) const
{
    const auto it = columns.find(c);
    return it == columns.end() ? nullptr : &it->second;
}

// The contents of one sheet. Each row is sorted by column with at most one cell per column, which
// the binary searches in find and ensure depend on. A text index below sharedCount() means the
// shared table, and anything from there on means own, so the shared table must not change its size
// while cells or formulas hold indexes.
struct ExcelSheet::Data
{
    QString name;
    ExcelDateSystem system = ExcelDateSystem::Date1900;
    std::shared_ptr<const std::vector<QString>> shared;
    std::vector<QString> own;
    std::vector<quint32> freeOwn;  // own entries no cell uses any more
    std::shared_ptr<const ExcelStyles> styles;
    std::vector<std::vector<StoredCell>> rows;  // rows[r] holds row r (rows[0] stays empty)
    std::map<quint64, quint32> formulas;        // cell -> own text
    ExcelSheetLayout layout;
    // Extents: of the cells with a value, and of every stored cell.
    mutable bool extentsKnown = true;
    // A cache that const getters fill through computeExtents. While it is known, additions widen
    // it at once; operations that can shrink or move the contents only clear extentsKnown.
    mutable int valueRows = 0, valueColumns = 0, lastRow = 0, lastColumn = 0;

    size_t sharedCount() const { return shared ? shared->size() : 0; }
    const std::vector<StoredCell> *rowCells(int row) const
    {
        return row >= 1 && size_t(row) < rows.size() ? &rows[size_t(row)] : nullptr;
    }
    const StoredCell *find(int row, int column) const
    {
        const std::vector<StoredCell> *r = rowCells(row);
        if (!r || column < 1)
            return nullptr;
        // The pointer returned leads into the row's vector and holds only until a cell is inserted
        // into or erased from that row.
        const auto it = std::lower_bound(r->begin(), r->end(), quint32(column),
                                         [](const StoredCell &c, quint32 col) { return c.column < col; });
        return it != r->end() && it->column == quint32(column) ? &*it : nullptr;
    }
    StoredCell *find(int row, int column)
    {
        return const_cast<StoredCell *>(std::as_const(*this).find(row, column));
    }
    const QString &text(const StoredCell &c) const { return string(quint32(c.value)); }
    const QString &string(quint32 index) const
    {
        const size_t sc = sharedCount();
        return index < sc ? (*shared)[index] : own[index - sc];
    }
    const ExcelNumberFormat &format(const StoredCell &c) const
    {
        static const ExcelNumberFormat general;
        return styles ? styles->numberFormat(c.style()) : general;
    }
    bool empty(const StoredCell &c) const
    {
        // An empty text counts as empty here although the cell is stored with type Text. The
        // extents go by the type alone, so such a cell still counts in rowCount() and
        // columnCount().
        return c.type() == ExcelCellType::Empty || (c.type() == ExcelCellType::Text && text(c).isEmpty());
    }

    // A text of the sheet's own; the index as cells keep it.
    quint32 newText(const QString &t)
    {
        // A freed slot is reused before the list grows. With 100 shared strings and 4 own ones,
        // none of them free, the next text gets index 104.
        if (!freeOwn.empty()) {
            const quint32 i = freeOwn.back();
            freeOwn.pop_back();
            own[i] = t;
            return quint32(sharedCount()) + i;
        }
        own.push_back(t);
        return quint32(sharedCount() + own.size() - 1);
    }
    void releaseText(quint32 index)
    {
        const size_t sc = sharedCount();
        if (index >= sc) {
            // The slot is emptied but stays in place, because erasing it would shift the indexes
            // of all later texts. An index may be released only once: a slot listed twice as free
            // would be given to two owners. Shared strings are left untouched, as other sheets may
            // use them.
            own[index - sc].clear();
            freeOwn.push_back(quint32(index - sc));
        }
    }
    void releaseValue(StoredCell &c)
    {
        if (c.hasText())
            releaseText(quint32(c.value));
        // The style survives, and the type becomes Empty, so releasing the same cell again does
        // nothing.
        c.set(ExcelCellType::Empty, c.style());
        c.value = 0;
    }
    void eraseFormula(int row, int column)
    {
        const auto it = formulas.find(cellKey(row, column));
        if (it != formulas.end()) {
            releaseText(it->second);
            formulas.erase(it);
        }
    }
    quint32 defaultStyle(int row, int column) const
    {
        // The row's style takes precedence over the column's, a negative style means none is set,
        // and 0 is the normal format.
        if (const ExcelRowInfo *r = layout.row(row); r && r->style >= 0)
            return quint32(r->style);
        if (const ExcelColumnInfo *c = layout.column(column); c && c->style >= 0)
            return quint32(c->style);
        return 0;
    }
    StoredCell &ensure(int row, int column)
    {
        // The check precedes any change, so a position outside the sheet throws and leaves the
        // data as it was.
        if (row < 1 || row > kSheetMaxRows || column < 1 || column > kSheetMaxColumns)
            throw EExcelError(QStringLiteral("Ячейка за пределами листа: строка %1, столбец %2").arg(row).arg(column));
        if (rows.size() <= size_t(row))
            rows.resize(size_t(row) + 1);
        // The cell is inserted at its sorted place and starts with the style its row or column
        // prescribes. The returned reference is valid only until another cell is inserted into the
        // row or the row list grows, so callers finish with it before touching other cells.
        std::vector<StoredCell> &r = rows[size_t(row)];
        auto it = std::lower_bound(r.begin(), r.end(), quint32(column),
                                   [](const StoredCell &c, quint32 col) { return c.column < col; });
        if (it == r.end() || it->column != quint32(column)) {
            StoredCell c;
            c.column = quint32(column);
            c.set(ExcelCellType::Empty, defaultStyle(row, column));
            c.value = 0;
            it = r.insert(it, c);
            if (extentsKnown) {
                lastRow = std::max(lastRow, row);
                lastColumn = std::max(lastColumn, column);
            }
        }
        return *it;
    }
    void grewValue(int row, int column) const
    {
        // The cache is only widened here. When it is unknown nothing needs doing, since the next
        // computeExtents counts this cell anyway.
        if (extentsKnown) {
            valueRows = std::max(valueRows, row);
            valueColumns = std::max(valueColumns, column);
        }
    }
    void computeExtents() const
    {
        if (extentsKnown)
            return;
        valueRows = valueColumns = lastRow = lastColumn = 0;
        for (size_t r = 1; r < rows.size(); ++r) {
            for (const StoredCell &c : rows[r]) {
                // Rows are visited in ascending order, so the last assignment is the largest row
                // that holds a cell.
                lastRow = int(r);
                lastColumn = std::max(lastColumn, int(c.column));
                if (c.type() != ExcelCellType::Empty) {
                    valueRows = int(r);
                    valueColumns = std::max(valueColumns, int(c.column));
                }
            }
        }
        extentsKnown = true;
    }
    void trimRows()
    {
        // rows[0] is kept even in an empty sheet, so that rows[r] can go on meaning row r.
        while (rows.size() > 1 && rows.back().empty())
            rows.pop_back();
    }
};

ExcelSheet::ExcelSheet() : d_(std::make_unique<Data>())
{
    d_->rows.resize(1);
}
// Takes over data that is already complete; clone() and SheetBuilder::finish() create sheets this
// way.
ExcelSheet::ExcelSheet(std::unique_ptr<Data> data) : d_(std::move(data)) {}
ExcelSheet::~ExcelSheet() = default;
// Moving hands over the only pointer to the data, so a moved-from sheet may only be destroyed or
// assigned to.
ExcelSheet::ExcelSheet(ExcelSheet &&) noexcept = default;
ExcelSheet &ExcelSheet::operator=(ExcelSheet &&) noexcept = default;

ExcelSheet ExcelSheet::clone() const
{
    // Cells, own texts, formulas and layout are copied, while the shared strings and the styles
    // stay common to both sheets; both are held as const, so neither sheet can change them for the
    // other.
    return ExcelSheet(std::make_unique<Data>(*d_));
}

QString ExcelSheet::name() const
{
    return d_->name;
}

void ExcelSheet::setName(const QString &name)
{
    d_->name = name;
}

ExcelDateSystem ExcelSheet::dateSystem() const
{
    return d_->system;
}

void ExcelSheet::setDateSystem(ExcelDateSystem system)
{
    d_->system = system;
}

int ExcelSheet::rowCount() const
{
    // Counts cells with a value only; lastRow() and lastColumn() also take in cells that carry
    // nothing but a style.
    d_->computeExtents();
    return d_->valueRows;
}

int ExcelSheet::columnCount() const
{
    d_->computeExtents();
    return d_->valueColumns;
}

int ExcelSheet::lastRow() const
{
    d_->computeExtents();
    return d_->lastRow;
}

int ExcelSheet::lastColumn() const
{
    d_->computeExtents();
    return d_->lastColumn;
}

ExcelCell ExcelSheet::cell(int row, int column) const
{
    ExcelCell out;
    const StoredCell *c = d_->find(row, column);
    // A place without a stored cell yields a default ExcelCell, which does not carry the style of
    // its row or column; styleOf() does resolve that.
    if (!c)
        return out;
    out.type = c->type();
    out.format = d_->format(*c);
    out.style = c->style();
    out.formula = formula(row, column);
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
    const std::vector<StoredCell> *r = d_->rowCells(row);
    if (!r)
        return 0;
    // Walks from the right, because blank styled cells and empty texts may follow the last real
    // value.
    for (auto it = r->rbegin(); it != r->rend(); ++it)
        if (!d_->empty(*it))
            return int(it->column);
    return 0;
}

int ExcelSheet::storedCountOf(int row) const
{
    const std::vector<StoredCell> *r = d_->rowCells(row);
    return r ? int(r->size()) : 0;
}

int ExcelSheet::storedColumnAt(int row, int index) const
{
    const std::vector<StoredCell> *r = d_->rowCells(row);
    // The index counts from 0 among the stored cells and the column from 1, so 0 can stand for "no
    // such cell". copyRows empties a row by asking for index 0 repeatedly.
    return r && index >= 0 && size_t(index) < r->size() ? int((*r)[size_t(index)].column) : 0;
}

bool ExcelSheet::hasCell(int row, int column) const
{
    return d_->find(row, column) != nullptr;
}

quint32 ExcelSheet::styleOf(int row, int column) const
{
    const StoredCell *c = d_->find(row, column);
    // A missing cell reports the style it would receive if ensure() created it now.
    return c ? c->style() : d_->defaultStyle(row, column);
}

QString ExcelSheet::formula(int row, int column) const
{
    if (d_->formulas.empty())
        return QString();
    const auto it = d_->formulas.find(cellKey(row, column));
    return it == d_->formulas.end() ? QString() : d_->string(it->second);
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
    // Only numbers depend on the number format; text, booleans, errors and blanks are returned
    // just as storedValue gives them.
    if (!c || c->type() != ExcelCellType::Number)
        return storedValue(row, column);
    const double v = c->number();
    const ExcelNumberFormat &f = d_->format(*c);
    // The date test comes before the currency test. A date format on a number outside this range
    // falls through and the value is returned as money or as a plain number.
    if (f.isDateTime() && v >= 0 && v < 2958466)
        return Variant(TDateTime(excelSerialToDateTime(v, d_->system)));
    Currency money;
    // A number the currency type does not accept is returned as a double instead.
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
    // The date system matters here because one serial number stands for different days in the two
    // systems.
    case ExcelCellType::Number: return d_->format(*c).formatNumber(c->number(), d_->system, fs);
    case ExcelCellType::Boolean: return c->number() != 0 ? QStringLiteral("ИСТИНА") : QStringLiteral("ЛОЖЬ");
    case ExcelCellType::Text: return d_->format(*c).formatText(d_->text(*c));
    case ExcelCellType::Error: return d_->text(*c);
    case ExcelCellType::Empty: break;
    }
    return QString();
}

void ExcelSheet::setNumber(int row, int column, double value)
{
    StoredCell &c = d_->ensure(row, column);
    // The four value setters share this sequence: release the old text, drop the formula, then
    // write the new value under the cell's existing style. Since a new value removes the formula,
    // a formula with its result has to be stored value first and setFormula second. The reference
    // stays valid throughout, as neither release touches the row's vector.
    d_->releaseValue(c);
    d_->eraseFormula(row, column);
    c.set(ExcelCellType::Number, c.style());
    c.setNumber(value);
    d_->grewValue(row, column);
}

void ExcelSheet::setText(int row, int column, const QString &text)
{
    StoredCell &c = d_->ensure(row, column);
    d_->releaseValue(c);
    d_->eraseFormula(row, column);
    c.set(ExcelCellType::Text, c.style());
    // The old text was released first, so its slot can be taken again and repeated changes to a
    // cell do not lengthen the list of own texts.
    c.value = d_->newText(text);
    d_->grewValue(row, column);
}

void ExcelSheet::setBoolean(int row, int column, bool value)
{
    StoredCell &c = d_->ensure(row, column);
    d_->releaseValue(c);
    d_->eraseFormula(row, column);
    c.set(ExcelCellType::Boolean, c.style());
    // Kept as the double 1 or 0, so number() reads booleans and numbers alike.
    c.setNumber(value ? 1 : 0);
    d_->grewValue(row, column);
}

void ExcelSheet::setError(int row, int column, const QString &code)
{
    StoredCell &c = d_->ensure(row, column);
    d_->releaseValue(c);
    d_->eraseFormula(row, column);
    c.set(ExcelCellType::Error, c.style());
    // The code is stored like a text, but the type Error keeps it away from the format's text
    // section in shownText and from counting as empty.
    c.value = d_->newText(code);
    d_->grewValue(row, column);
}

void ExcelSheet::clearValue(int row, int column)
{
    StoredCell *c = d_->find(row, column);
    if (!c)
        return;
    d_->eraseFormula(row, column);
    // With the normal style nothing worth keeping is left, so the cell itself goes. Any other
    // style must survive, and the cell stays as a blank one.
    if (c->style() == 0) {
        removeCell(row, column);
        return;
    }
    d_->releaseValue(*c);
    d_->extentsKnown = false;
}

void ExcelSheet::setStyle(int row, int column, quint32 style)
{
    // May create a blank cell just to hold the style. That widens lastRow() and lastColumn(), but
    // not the value extents.
    StoredCell &c = d_->ensure(row, column);
    c.set(c.type(), style);
}

void ExcelSheet::setFormula(int row, int column, const QString &formula)
{
    // An empty formula removes the stored one and leaves the cell's value alone.
    if (formula.isEmpty()) {
        d_->eraseFormula(row, column);
        return;
    }
    // A formula needs a stored cell, because cell() looks for one first and reports nothing
    // without it.
    d_->ensure(row, column);
    const auto it = d_->formulas.find(cellKey(row, column));
    // Formula texts are always the sheet's own, so an existing one can be overwritten in its slot
    // and keeps its index.
    if (it != d_->formulas.end())
        d_->own[it->second - d_->sharedCount()] = formula;
    else
        d_->formulas.emplace(cellKey(row, column), d_->newText(formula));
}

void ExcelSheet::removeCell(int row, int column)
{
    StoredCell *c = d_->find(row, column);
    if (!c)
        return;
    // Both texts are released while the cell still exists; once it is erased, its text index would
    // be lost and the slot never reused.
    d_->eraseFormula(row, column);
    d_->releaseValue(*c);
    std::vector<StoredCell> &r = d_->rows[size_t(row)];
    r.erase(r.begin() + (c - r.data()));
    d_->extentsKnown = false;
    d_->trimRows();
}

void ExcelSheet::clear()
{
    Data &d = *d_;
    // Cells, formulas and both text stores must go together, because an index left behind would
    // point at nothing. With the shared table gone, own texts are numbered from 0 again.
    d.rows.assign(1, {});
    d.formulas.clear();
    d.own.clear();
    d.freeOwn.clear();
    d.shared.reset();
    // Only settings of the sheet as a whole are carried over. Everything tied to positions, such
    // as merges, comments, links, breaks and row or column settings, is dropped with the old
    // layout.
    ExcelSheetLayout kept;
    kept.codeName = d.layout.codeName;
    kept.visibility = d.layout.visibility;
    kept.page = d.layout.page;
    kept.view = d.layout.view;
    kept.defaultRowHeight = d.layout.defaultRowHeight;
    kept.defaultColumnWidth = d.layout.defaultColumnWidth;
    d.layout = std::move(kept);
    d.extentsKnown = false;
}

void ExcelSheet::insertRows(int at, int count)
{
    if (count <= 0 || at < 1)
        return;
    Data &d = *d_;
    // Below the last stored row there are no cells to move, but formats, merges and other layout
    // entries may still lie there, so the steps after this one run regardless.
    if (size_t(at) < d.rows.size())
        d.rows.insert(d.rows.begin() + at, size_t(count), std::vector<StoredCell>());
    shiftKeys(d.formulas, at, count, false, keyRow, [](quint64 k, int r) { return cellKey(r, keyColumn(k)); });
    ExcelSheetLayout &l = d.layout;
    shiftKeys(l.rows, at, count, false, [](int r) { return r; }, [](int, int r) { return r; });
    shiftKeys(l.comments, at, count, false, [](const std::pair<int, int> &k) { return k.first; },
              [](const std::pair<int, int> &k, int r) { return std::make_pair(r, k.second); });
    // A break moves with its row: with two rows inserted at 4, a break at 4 goes to 6 and one at 3
    // stays.
    std::set<int> breaks;
    for (int b : l.rowBreaks)
        breaks.insert(b >= at ? b + count : b);
    l.rowBreaks = std::move(breaks);
    for (ExcelRange &m : l.merges)
        spanInsert(m.firstRow, m.lastRow, at, count);
    for (ExcelHyperlink &h : l.hyperlinks)
        spanInsert(h.range.firstRow, h.range.lastRow, at, count);
    if (!l.autoFilter.isEmpty())
        spanInsert(l.autoFilter.firstRow, l.autoFilter.lastRow, at, count);
    d.extentsKnown = false;
}

void ExcelSheet::deleteRows(int at, int count)
{
    if (count <= 0 || at < 1)
        return;
    Data &d = *d_;
    const int end = at + count;
    // Texts are released before the rows are erased, and formula texts before shiftKeys runs,
    // since neither of those steps releases anything itself.
    for (int r = at; r < end && size_t(r) < d.rows.size(); ++r)
        for (StoredCell &c : d.rows[size_t(r)])
            d.releaseValue(c);
    // The keys are ordered by row, so the formulas to drop form one stretch that begins at the
    // first possible key of row `at`.
    for (auto it = d.formulas.lower_bound(cellKey(at, 0)); it != d.formulas.end() && keyRow(it->first) < end;) {
        d.releaseText(it->second);
        it = d.formulas.erase(it);
    }
    if (size_t(at) < d.rows.size())
        d.rows.erase(d.rows.begin() + at, d.rows.begin() + std::min(d.rows.size(), size_t(end)));
    shiftKeys(d.formulas, at, count, true, keyRow, [](quint64 k, int r) { return cellKey(r, keyColumn(k)); });
    ExcelSheetLayout &l = d.layout;
    shiftKeys(l.rows, at, count, true, [](int r) { return r; }, [](int, int r) { return r; });
    shiftKeys(l.comments, at, count, true, [](const std::pair<int, int> &k) { return k.first; },
              [](const std::pair<int, int> &k, int r) { return std::make_pair(r, k.second); });
    std::set<int> breaks;
    // Breaks within the deleted rows vanish. Deleting two rows at 3 gives end 5, so a break at 6
    // moves to 4.
    for (int b : l.rowBreaks)
        if (b < at)
            breaks.insert(b);
        else if (b >= end)
            breaks.insert(b - count);
    l.rowBreaks = std::move(breaks);
    std::erase_if(l.merges, [&](ExcelRange &m) { return !spanDelete(m.firstRow, m.lastRow, at, count); });
    std::erase_if(l.hyperlinks,
                  [&](ExcelHyperlink &h) { return !spanDelete(h.range.firstRow, h.range.lastRow, at, count); });
    // A filter whose rows are all gone is reset to an empty range.
    if (!l.autoFilter.isEmpty() && !spanDelete(l.autoFilter.firstRow, l.autoFilter.lastRow, at, count))
        l.autoFilter = ExcelRange();
    d.extentsKnown = false;
    d.trimRows();
}

void ExcelSheet::insertColumns(int at, int count)
{
    if (count <= 0 || at < 1)
        return;
    Data &d = *d_;
    for (std::vector<StoredCell> &r : d.rows) {
        // Every cell at or behind the insertion point moves by the same amount, so the row stays
        // sorted; the walk from the right can stop at the first cell before that point.
        for (auto it = r.rbegin(); it != r.rend() && int(it->column) >= at; ++it)
            it->column += quint32(count);
        // Cells pushed beyond the last column are dropped.
        while (!r.empty() && int(r.back().column) > kSheetMaxColumns) {
            d.releaseValue(r.back());
            r.pop_back();
        }
    }
    shiftKeys(d.formulas, at, count, false, keyColumn, [](quint64 k, int c) { return cellKey(keyRow(k), c); });
    // Formulas pushed past the last column follow their cells. This runs after the shift, when the
    // keys already hold the new columns.
    std::erase_if(d.formulas, [&](const auto &f) {
        if (keyColumn(f.first) <= kSheetMaxColumns)
            return false;
        d.releaseText(f.second);
        return true;
    });
    ExcelSheetLayout &l = d.layout;
    shiftKeys(l.columns, at, count, false, [](int c) { return c; }, [](int, int c) { return c; });
    shiftKeys(l.comments, at, count, false, [](const std::pair<int, int> &k) { return k.second; },
              [](const std::pair<int, int> &k, int c) { return std::make_pair(k.first, c); });
    std::set<int> breaks;
    for (int b : l.columnBreaks)
        breaks.insert(b >= at ? b + count : b);
    l.columnBreaks = std::move(breaks);
    for (ExcelRange &m : l.merges)
        spanInsert(m.firstColumn, m.lastColumn, at, count);
    for (ExcelHyperlink &h : l.hyperlinks)
        spanInsert(h.range.firstColumn, h.range.lastColumn, at, count);
    if (!l.autoFilter.isEmpty())
        spanInsert(l.autoFilter.firstColumn, l.autoFilter.lastColumn, at, count);
    d.extentsKnown = false;
}

void ExcelSheet::deleteColumns(int at, int count)
{
    if (count <= 0 || at < 1)
        return;
    Data &d = *d_;
    const int end = at + count;
    for (std::vector<StoredCell> &r : d.rows) {
        // One pass handles both groups: cells behind the gap move left and stay, cells inside it
        // release their text and go. The remaining order is unchanged, so the row stays sorted.
        std::erase_if(r, [&](StoredCell &c) {
            if (int(c.column) < at)
                return false;
            if (int(c.column) >= end) {
                c.column -= quint32(count);
                return false;
            }
            d.releaseValue(c);
            return true;
        });
    }
    // Has to precede the shift, which would drop these entries without releasing their texts.
    std::erase_if(d.formulas, [&](const auto &f) {
        const int c = keyColumn(f.first);
        if (c >= at && c < end) {
            d.releaseText(f.second);
            return true;
        }
        return false;
    });
    shiftKeys(d.formulas, at, count, true, keyColumn, [](quint64 k, int c) { return cellKey(keyRow(k), c); });
    ExcelSheetLayout &l = d.layout;
    shiftKeys(l.columns, at, count, true, [](int c) { return c; }, [](int, int c) { return c; });
    shiftKeys(l.comments, at, count, true, [](const std::pair<int, int> &k) { return k.second; },
              [](const std::pair<int, int> &k, int c) { return std::make_pair(k.first, c); });
    std::set<int> breaks;
    for (int b : l.columnBreaks)
        if (b < at)
            breaks.insert(b);
        else if (b >= end)
            breaks.insert(b - count);
    l.columnBreaks = std::move(breaks);
    std::erase_if(l.merges, [&](ExcelRange &m) { return !spanDelete(m.firstColumn, m.lastColumn, at, count); });
    std::erase_if(l.hyperlinks,
                  [&](ExcelHyperlink &h) { return !spanDelete(h.range.firstColumn, h.range.lastColumn, at, count); });
    if (!l.autoFilter.isEmpty() && !spanDelete(l.autoFilter.firstColumn, l.autoFilter.lastColumn, at, count))
        l.autoFilter = ExcelRange();
    d.extentsKnown = false;
    d.trimRows();
}

void ExcelSheet::copyRows(int first, int last, int dest, const std::function<QString(const QString &, int)> &formulaOf)
{
    if (first < 1 || last < first || dest < 1 || dest == first)
        return;
    Data &d = *d_;
    // Copying rows 2 to 4 to row 10 gives an offset of 8. The same offset goes to formulaOf, which
    // can adapt the references in a formula; without it the text is copied unchanged.
    const int offset = dest - first;
    for (int r = first; r <= last; ++r) {
        const int t = r + offset;
        if (t > kSheetMaxRows)
            break;
        // The target row first loses what it had.
        while (storedCountOf(t) > 0)
            removeCell(t, storedColumnAt(t, 0));
        // The row is copied because ensure() below may grow the row list and so move the vector
        // being read.
        const std::vector<StoredCell> source = r < int(d.rows.size()) ? d.rows[size_t(r)] : std::vector<StoredCell>();
        for (const StoredCell &c : source) {
            const int col = int(c.column);
            // Each copy gets a text slot of its own, even for a shared string, so that releasing
            // one cell's text later cannot empty another's. The temporary QString keeps newText
            // from working on a reference into the list it may enlarge.
            const quint64 value = c.hasText() ? d.newText(QString(d.text(c))) : c.value;
            StoredCell &n = d.ensure(t, col);
            n.set(c.type(), c.style());
            n.value = value;
            if (c.type() != ExcelCellType::Empty)
                d.grewValue(t, col);
            const QString f = formula(r, col);
            if (!f.isEmpty())
                setFormula(t, col, formulaOf ? formulaOf(f, offset) : f);
        }
        // A source row without settings clears those of the target, so the target does not keep
        // its former height or style.
        if (const ExcelRowInfo *info = d.layout.row(r))
            d.layout.rows[t] = *info;
        else
            d.layout.rows.erase(t);
        for (int c = 1; c <= kSheetMaxColumns; ) {
            // Comments are keyed by row and column, so lower_bound jumps straight to the next one
            // in the row instead of trying each column.
            const auto it = d.layout.comments.lower_bound({r, c});
            if (it == d.layout.comments.end() || it->first.first != r)
                break;
            d.layout.comments[{t, it->first.second}] = it->second;
            c = it->first.second + 1;
        }
    }
    const int lastTarget = std::min(last + offset, kSheetMaxRows);
    // Only merges lying wholly within the copied rows are repeated. They are gathered in a
    // separate list because adding to the list being walked would invalidate the loop.
    std::vector<ExcelRange> merges;
    for (const ExcelRange &m : d.layout.merges)
        if (m.firstRow >= first && m.lastRow <= last && m.lastRow + offset <= lastTarget)
            merges.push_back({m.firstRow + offset, m.firstColumn, m.lastRow + offset, m.lastColumn});
    // Merges the copies overlap give way.
    for (const ExcelRange &n : merges)
        std::erase_if(d.layout.merges, [&](const ExcelRange &m) { return m.intersects(n); });
    d.layout.merges.insert(d.layout.merges.end(), merges.begin(), merges.end());
    std::vector<ExcelHyperlink> links;
    for (const ExcelHyperlink &h : d.layout.hyperlinks)
        if (h.range.firstRow >= first && h.range.lastRow <= last && h.range.lastRow + offset <= lastTarget) {
            ExcelHyperlink c = h;
            c.range.firstRow += offset;
            c.range.lastRow += offset;
            links.push_back(c);
        }
    d.layout.hyperlinks.insert(d.layout.hyperlinks.end(), links.begin(), links.end());
}

void ExcelSheet::copyColumns(int first, int last, int dest, const std::function<QString(const QString &, int)> &formulaOf)
{
    if (first < 1 || last < first || dest < 1 || dest == first)
        return;
    Data &d = *d_;
    const int offset = dest - first;
    const int lastTarget = std::min(last + offset, kSheetMaxColumns);
    for (int r = 1; r < int(d.rows.size()); ++r) {
        for (int c = dest; c <= lastTarget; ++c)
            removeCell(r, c);
        // removeCell trims empty rows at the end, so the row being worked on may no longer exist.
        if (r >= int(d.rows.size()))
            break;
        // Worked on as a copy, since ensure() inserts into this very row.
        const std::vector<StoredCell> source = d.rows[size_t(r)];
        for (const StoredCell &c : source) {
            const int col = int(c.column);
            if (col < first || col > last || col + offset > lastTarget)
                continue;
            const quint64 value = c.hasText() ? d.newText(QString(d.text(c))) : c.value;
            StoredCell &n = d.ensure(r, col + offset);
            n.set(c.type(), c.style());
            n.value = value;
            if (c.type() != ExcelCellType::Empty)
                d.grewValue(r, col + offset);
            const QString f = formula(r, col);
            if (!f.isEmpty())
                setFormula(r, col + offset, formulaOf ? formulaOf(f, offset) : f);
        }
    }
    ExcelSheetLayout &l = d.layout;
    for (int c = first; c <= last && c + offset <= lastTarget; ++c) {
        if (const ExcelColumnInfo *info = l.column(c))
            l.columns[c + offset] = *info;
        else
            l.columns.erase(c + offset);
    }
    // Gathered first and written afterwards, so the walk does not come across the copies it has
    // just made.
    std::vector<std::pair<std::pair<int, int>, ExcelComment>> comments;
    for (const auto &[key, comment] : l.comments)
        if (key.second >= first && key.second <= last && key.second + offset <= lastTarget)
            comments.push_back({{key.first, key.second + offset}, comment});
    for (auto &[key, comment] : comments)
        l.comments[key] = comment;
    std::vector<ExcelRange> merges;
    for (const ExcelRange &m : l.merges)
        if (m.firstColumn >= first && m.lastColumn <= last && m.lastColumn + offset <= lastTarget)
            merges.push_back({m.firstRow, m.firstColumn + offset, m.lastRow, m.lastColumn + offset});
    for (const ExcelRange &n : merges)
        std::erase_if(l.merges, [&](const ExcelRange &m) { return m.intersects(n); });
    l.merges.insert(l.merges.end(), merges.begin(), merges.end());
    std::vector<ExcelHyperlink> links;
    for (const ExcelHyperlink &h : l.hyperlinks)
        if (h.range.firstColumn >= first && h.range.lastColumn <= last && h.range.lastColumn + offset <= lastTarget) {
            ExcelHyperlink c = h;
            c.range.firstColumn += offset;
            c.range.lastColumn += offset;
            links.push_back(c);
        }
    l.hyperlinks.insert(l.hyperlinks.end(), links.begin(), links.end());
}

void ExcelSheet::editFormulas(const std::function<QString(int, int, const QString &)> &edit)
{
    Data &d = *d_;
    for (auto &[key, index] : d.formulas) {
        // A copy is passed on, so the callback does not hold a reference into the text list. It
        // must not remove formulas from this sheet, because the loop is walking their map.
        const QString before = d.string(index);
        const QString after = edit(keyRow(key), keyColumn(key), before);
        if (after != before)
            d.own[index - d.sharedCount()] = after;
    }
}

const ExcelSheetLayout &ExcelSheet::layout() const
{
    return d_->layout;
}

ExcelSheetLayout &ExcelSheet::layout()
{
    return d_->layout;
}

const ExcelStyles &ExcelSheet::styles() const
{
    // A sheet without a list of its own answers with one common default list, so callers need no
    // null check.
    static const ExcelStyles defaults;
    return d_->styles ? *d_->styles : defaults;
}

void ExcelSheet::setStyles(std::shared_ptr<const ExcelStyles> styles)
{
    // Cells keep only style numbers, so a replacement list must use the same numbering or the
    // cells change their look.
    d_->styles = std::move(styles);
}

ExcelWorkbook::~ExcelWorkbook() = default;

ExcelFileKind DetectExcelFileKind(const QString &fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return ExcelFileKind::Unknown;
    // The kind is judged by content, not by extension. A match tells only how the file begins, and
    // one shorter than eight bytes cannot match the second signature.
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
    // The file is opened once just to report the system's reason. DetectExcelFileKind answers
    // Unknown for a file it cannot open, which would otherwise be reported as not being a
    // workbook.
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
        // Letters are digits of a base 26 count without a zero: "AB" gives 1, then 1 * 26 + 2 =
        // 28. Checking the limit at every letter also keeps a long run of letters from
        // overflowing.
        col = col * 26 + (u - u'A' + 1);
        if (col > kSheetMaxColumns)
            return false;
        ++i;
    }
    // Both parts are required, so "12" and "AB" alone are refused. A "$" is refused too;
    // parseRangeReference strips it first.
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
    // The outputs are written only on success, so a failed call leaves the caller's values as they
    // were.
    row = int(r);
    column = int(col);
    return true;
}

QString columnName(int column)
{
    QString s;
    while (column > 0) {
        // Subtracting 1 first makes up for the missing zero digit. 28 gives remainder 1, "B", and
        // leaves 27 / 26 = 1, which gives "A" in front: "AB". 26 gives "Z" and stops, and 0 gives
        // an empty name.
        const int rem = (column - 1) % 26;
        s.prepend(QChar(char16_t(u'A' + rem)));
        column = (column - 1) / 26;
    }
    return s;
}

// Cells wait here as a flat list with their rows in the parallel list cellRows; the two must
// always have equal length and order. `ordered` stays true while positions strictly ascend.
struct SheetBuilder::Impl
{
    QString fileName;
    std::unique_ptr<ExcelSheet::Data> data;
    std::vector<StoredCell> cells;
    std::vector<quint32> cellRows;
    std::vector<std::pair<quint64, QString>> formulas;
    bool ordered = true;
    quint32 lastRow = 0, lastColumn = 0;
    int valueRows = 0, valueColumns = 0, maxRow = 0, maxColumn = 0;
};

SheetBuilder::SheetBuilder(const QString &fileName, const QString &sheetName, ExcelDateSystem system,
                           std::shared_ptr<const std::vector<QString>> sharedStrings,
                           std::shared_ptr<const ExcelStyles> styles)
    : p_(std::make_unique<Impl>())
{
    p_->fileName = fileName;
    p_->data = std::make_unique<ExcelSheet::Data>();
    p_->data->name = sheetName;
    p_->data->system = system;
    // Own texts are numbered from the end of this table, so it has to be complete before the first
    // addText or addError.
    p_->data->shared = std::move(sharedStrings);
    p_->data->styles = std::move(styles);
}

SheetBuilder::~SheetBuilder() = default;

void SheetBuilder::add(int row, int column, quint8 type, quint32 style, double number, quint32 str)
{
    const ExcelReadLimits &limits = ExcelLimits();
    if (row > limits.MaxRows || column > limits.MaxColumns || qint64(p_->cells.size()) >= limits.MaxCells)
        throw EExcelError(tooBigMessage(p_->fileName));
    StoredCell c;
    c.column = quint32(column);
    c.set(ExcelCellType(type), style);
    if (type == quint8(ExcelCellType::Text) || type == quint8(ExcelCellType::Error))
        c.value = str;
    else
        c.setNumber(number);
    // A repeated position clears the flag as well as a step back: after row 2, column 5, either
    // column 5 or column 4 of row 2 makes finish() sort.
    if (p_->ordered && (quint32(row) < p_->lastRow || (quint32(row) == p_->lastRow && quint32(column) <= p_->lastColumn)))
        p_->ordered = false;
    p_->lastRow = quint32(row);
    p_->lastColumn = quint32(column);
    p_->cells.push_back(c);
    p_->cellRows.push_back(quint32(row));
    p_->maxRow = std::max(p_->maxRow, row);
    p_->maxColumn = std::max(p_->maxColumn, column);
    if (type != quint8(ExcelCellType::Empty)) {
        p_->valueRows = std::max(p_->valueRows, row);
        p_->valueColumns = std::max(p_->valueColumns, column);
    }
}

void SheetBuilder::addNumber(int row, int column, double value, quint32 style)
{
    add(row, column, quint8(ExcelCellType::Number), style, value, 0);
}

void SheetBuilder::addSharedText(int row, int column, quint32 index, quint32 style)
{
    // The index must lie within the shared table, because a larger one would be taken for one of
    // the sheet's own texts.
    add(row, column, quint8(ExcelCellType::Text), style, 0, index);
}

void SheetBuilder::addText(int row, int column, const QString &text, quint32 style)
{
    const size_t sharedCount = p_->data->shared ? p_->data->shared->size() : 0;
    // The index is the place the text is about to take. The text is appended only after add() has
    // accepted the cell, so an exceeded limit leaves no stray text.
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

void SheetBuilder::addBlank(int row, int column, quint32 style)
{
    add(row, column, quint8(ExcelCellType::Empty), style, 0, 0);
}

void SheetBuilder::addFormula(int row, int column, const QString &formula)
{
    // Set aside until finish(), so a formula may be reported before or after its cell.
    p_->formulas.emplace_back(cellKey(row, column), formula);
}

qint64 SheetBuilder::cellCount() const
{
    return qint64(p_->cells.size());
}

ExcelSheetLayout &SheetBuilder::layout()
{
    return p_->data->layout;
}

ExcelSheet SheetBuilder::finish()
{
    ExcelSheet::Data &d = *p_->data;
    // Limits the rectangle the values span, not their number: one value in row 100000 and another
    // in column 1000 make a grid of 100 million places. The 64-bit product avoids an int overflow.
    if (qint64(p_->valueRows) * qint64(p_->valueColumns) > ExcelLimits().MaxCells)
        throw EExcelError(tooBigMessage(p_->fileName));
    std::vector<StoredCell> &cells = p_->cells;
    std::vector<quint32> &cellRows = p_->cellRows;
    if (!p_->ordered) {
        // Sort by row and column; of two cells at one place the later one stays.
        std::vector<quint32> order(cells.size());
        std::iota(order.begin(), order.end(), 0u);
        // Positions in the list are sorted rather than the cells, so that cells and cellRows can
        // be rearranged alike. Being stable, the sort leaves equal places in order of arrival, and
        // the loop below then lets the later cell replace the earlier.
        std::stable_sort(order.begin(), order.end(), [&](quint32 a, quint32 b) {
            if (cellRows[a] != cellRows[b])
                return cellRows[a] < cellRows[b];
            return cells[a].column < cells[b].column;
        });
        std::vector<StoredCell> sorted;
        std::vector<quint32> rows;
        sorted.reserve(order.size());
        rows.reserve(order.size());
        for (quint32 i : order) {
            if (!sorted.empty() && rows.back() == cellRows[i] && sorted.back().column == cells[i].column) {
                sorted.back() = cells[i];
                continue;
            }
            sorted.push_back(cells[i]);
            rows.push_back(cellRows[i]);
        }
        cells = std::move(sorted);
        cellRows = std::move(rows);
    }
    // Count the cells of each row, then hand every row its cells.
    std::vector<quint32> counts(size_t(p_->maxRow) + 1, 0);
    for (quint32 r : cellRows)
        ++counts[r];
    d.rows.assign(size_t(p_->maxRow) + 1, {});
    for (size_t r = 1; r < counts.size(); ++r)
        d.rows[r].reserve(counts[r]);
    // The cells arrive in ascending order by now, so plain appending gives each row the column
    // order that find() needs.
    for (size_t i = 0; i < cells.size(); ++i)
        d.rows[cellRows[i]].push_back(cells[i]);
    // Swapping with an empty vector gives the memory back at once, which clear() would not do.
    std::vector<StoredCell>().swap(cells);
    std::vector<quint32>().swap(cellRows);
    for (auto &[key, text] : p_->formulas) {
        // The rows must be filled by this point for the search to work. A formula without a cell
        // is skipped, and of two formulas for one place the later text wins.
        if (!d.find(keyRow(key), keyColumn(key)))
            continue;
        auto it = d.formulas.find(key);
        if (it != d.formulas.end())
            d.own[it->second - d.sharedCount()] = text;
        else
            d.formulas.emplace(key, d.newText(text));
    }
    d.valueRows = p_->valueRows;
    d.valueColumns = p_->valueColumns;
    d.lastRow = p_->maxRow;
    d.lastColumn = p_->maxColumn;
    d.extentsKnown = true;
    // The data moves into the sheet, so finish() may be called only once, and neither layout() nor
    // the add methods may be used afterwards.
    return ExcelSheet(std::move(p_->data));
}

bool parseRangeReference(QStringView ref, ExcelRange &range)
{
    QString t = ref.toString().trimmed();
    t.remove(u'$');
    const qsizetype colon = t.indexOf(u':');
    const QString a = colon < 0 ? t : t.left(colon);
    const QString b = colon < 0 ? t : t.mid(colon + 1);
    int r1 = 0, c1 = 0, r2 = 0, c2 = 0;
    if (parseCellReference(a, r1, c1) && parseCellReference(b, r2, c2)) {
        // The corners may come in any order: "$D$5:B3" becomes rows 3 to 5 and columns 2 to 4. A
        // single cell has served as both corners.
        range = {std::min(r1, r2), std::min(c1, c2), std::max(r1, r2), std::max(c1, c2)};
        return true;
    }
    if (colon < 0)
        return false;
    // Whole rows ("3:5") or whole columns ("B:D").
    bool ok1 = false, ok2 = false;
    const int n1 = a.toInt(&ok1), n2 = b.toInt(&ok2);
    if (ok1 && ok2 && n1 >= 1 && n2 >= 1 && n1 <= kSheetMaxRows && n2 <= kSheetMaxRows) {
        range = {std::min(n1, n2), 1, std::max(n1, n2), kSheetMaxColumns};
        return true;
    }
    // Adding a row number turns a bare column into a cell reference that the parser accepts: "B:D"
    // is read as B1 and D1, and only the columns are used.
    if (parseCellReference(QString(a + u'1'), r1, c1) && parseCellReference(QString(b + u'1'), r2, c2)) {
        range = {1, std::min(c1, c2), kSheetMaxRows, std::max(c1, c2)};
        return true;
    }
    return false;
}

} // namespace detail

} // namespace kw::office
