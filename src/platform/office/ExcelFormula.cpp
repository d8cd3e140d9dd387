#include "platform/office/ExcelFormula.h"

#include "platform/office/ExcelWorkbook.h"

#include <functional>

namespace kw::office::detail {

namespace {

enum class RefKind { Cell, Area, Rows, Columns };

struct Part
{
    int row = 0, column = 0;
    bool absRow = false, absColumn = false;
};

struct Reference
{
    QString prefix;  // the sheet as written, with "!"; empty when none
    QString sheet;   // the sheet's name
    RefKind kind = RefKind::Cell;
    Part a, b;
};

bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c == u'.' || c == u'$' || c == u'\\';
}

// Column letters at pos ("$" first allowed); the number and the position after them.
bool readColumn(QStringView f, qsizetype &pos, int &column, bool &absolute)
{
    qsizetype i = pos;
    absolute = i < f.size() && f[i] == u'$';
    if (absolute)
        ++i;
    int n = 0;
    qsizetype letters = 0;
    while (i < f.size() && letters < 4) {
        const char16_t c = f[i].unicode();
        const char16_t u = c >= u'a' && c <= u'z' ? char16_t(c - 32) : c;
        if (u < u'A' || u > u'Z')
            break;
        n = n * 26 + (u - u'A' + 1);
        ++i;
        ++letters;
    }
    if (letters == 0 || letters > 3 || n > kSheetMaxColumns)
        return false;
    column = n;
    pos = i;
    return true;
}

bool readRow(QStringView f, qsizetype &pos, int &row, bool &absolute)
{
    qsizetype i = pos;
    absolute = i < f.size() && f[i] == u'$';
    if (absolute)
        ++i;
    qint64 n = 0;
    const qsizetype start = i;
    while (i < f.size() && f[i] >= u'0' && f[i] <= u'9' && i - start < 8) {
        n = n * 10 + (f[i].unicode() - u'0');
        ++i;
    }
    if (i == start || n < 1 || n > kSheetMaxRows)
        return false;
    row = int(n);
    pos = i;
    return true;
}

bool readCell(QStringView f, qsizetype &pos, Part &p)
{
    qsizetype i = pos;
    if (!readColumn(f, i, p.column, p.absColumn) || !readRow(f, i, p.row, p.absRow))
        return false;
    pos = i;
    return true;
}

// Whether a reference may end here (not inside a longer name or before a bracket).
bool endsHere(QStringView f, qsizetype pos)
{
    return pos >= f.size() || (!isNameChar(f[pos]) && f[pos] != u'(' && f[pos] != u'[');
}

// A reference at pos: a cell, an area, whole rows or whole columns.
bool readReference(QStringView f, qsizetype &pos, Reference &r)
{
    qsizetype i = pos;
    if (readCell(f, i, r.a)) {
        qsizetype j = i;
        if (j < f.size() && f[j] == u':' && readCell(f, ++j, r.b) && endsHere(f, j)) {
            r.kind = RefKind::Area;
            pos = j;
            return true;
        }
        if (endsHere(f, i)) {
            r.kind = RefKind::Cell;
            pos = i;
            return true;
        }
        return false;
    }
    i = pos;
    if (readColumn(f, i, r.a.column, r.a.absColumn) && i < f.size() && f[i] == u':') {
        qsizetype j = i + 1;
        if (readColumn(f, j, r.b.column, r.b.absColumn) && endsHere(f, j)) {
            r.kind = RefKind::Columns;
            pos = j;
            return true;
        }
    }
    i = pos;
    if (readRow(f, i, r.a.row, r.a.absRow) && i < f.size() && f[i] == u':') {
        qsizetype j = i + 1;
        if (readRow(f, j, r.b.row, r.b.absRow) && endsHere(f, j)) {
            r.kind = RefKind::Rows;
            pos = j;
            return true;
        }
    }
    return false;
}

QString partText(const Part &p, bool withColumn, bool withRow)
{
    QString s;
    if (withColumn)
        s += (p.absColumn ? QStringLiteral("$") : QString()) + columnName(p.column);
    if (withRow)
        s += (p.absRow ? QStringLiteral("$") : QString()) + QString::number(p.row);
    return s;
}

QString referenceText(const Reference &r)
{
    switch (r.kind) {
    case RefKind::Cell: return r.prefix + partText(r.a, true, true);
    case RefKind::Area: return r.prefix + partText(r.a, true, true) + u':' + partText(r.b, true, true);
    case RefKind::Columns: return r.prefix + partText(r.a, true, false) + u':' + partText(r.b, true, false);
    case RefKind::Rows: return r.prefix + partText(r.a, false, true) + u':' + partText(r.b, false, true);
    }
    return QString();
}

// Calls `edit` for every reference of the formula; it changes the reference in place
// and returns false when the reference is to become "#REF!".
QString rewrite(const QString &formula, const std::function<bool(Reference &)> &edit)
{
    const QStringView f(formula);
    QString out;
    out.reserve(formula.size() + 8);
    bool changed = false;
    auto emit = [&](Reference &r, qsizetype from, qsizetype to) {
        Reference before = r;
        if (!edit(r)) {
            out += QStringLiteral("#REF!");
            changed = true;
            return;
        }
        const bool same = r.a.row == before.a.row && r.a.column == before.a.column && r.b.row == before.b.row &&
                          r.b.column == before.b.column && r.prefix == before.prefix;
        if (same) {
            out += f.mid(from, to - from);
        } else {
            out += referenceText(r);
            changed = true;
        }
    };
    qsizetype i = 0;
    const qsizetype n = f.size();
    while (i < n) {
        const QChar c = f[i];
        if (c == u'"') {
            qsizetype j = i + 1;
            while (j < n) {
                if (f[j] == u'"') {
                    if (j + 1 < n && f[j + 1] == u'"') {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            j = std::min(n, j + 1);
            out += f.mid(i, j - i);
            i = j;
            continue;
        }
        if (c == u'[') {
            // Structured references and other workbooks: kept as written.
            int depth = 0;
            qsizetype j = i;
            for (; j < n; ++j) {
                if (f[j] == u'[')
                    ++depth;
                else if (f[j] == u']' && --depth == 0)
                    break;
            }
            j = std::min(n, j + 1);
            out += f.mid(i, j - i);
            i = j;
            continue;
        }
        if (c == u'\'') {
            qsizetype j = i + 1;
            QString name;
            while (j < n) {
                if (f[j] == u'\'') {
                    if (j + 1 < n && f[j + 1] == u'\'') {
                        name += u'\'';
                        j += 2;
                        continue;
                    }
                    break;
                }
                name += f[j];
                ++j;
            }
            if (j + 1 < n && f[j + 1] == u'!') {
                Reference r;
                r.prefix = f.mid(i, j + 2 - i).toString();
                r.sheet = name;
                qsizetype k = j + 2;
                if (readReference(f, k, r)) {
                    emit(r, i, k);
                    i = k;
                    continue;
                }
            }
            j = std::min(n, j + 1);
            out += f.mid(i, j - i);
            i = j;
            continue;
        }
        if (isNameChar(c)) {
            qsizetype j = i;
            while (j < n && isNameChar(f[j]))
                ++j;
            if (j < n && f[j] == u'!') {
                Reference r;
                r.prefix = f.mid(i, j + 1 - i).toString();
                r.sheet = f.mid(i, j - i).toString();
                qsizetype k = j + 1;
                if (readReference(f, k, r)) {
                    emit(r, i, k);
                    i = k;
                    continue;
                }
                out += f.mid(i, j + 1 - i);
                i = j + 1;
                continue;
            }
            Reference r;
            qsizetype k = i;
            if (readReference(f, k, r)) {
                emit(r, i, k);
                i = k;
                continue;
            }
            out += f.mid(i, j - i);
            i = j;
            continue;
        }
        out += c;
        ++i;
    }
    return changed ? out : formula;
}

bool moveCoordinate(int &value, bool absolute, int by, int limit)
{
    if (absolute)
        return true;
    value += by;
    return value >= 1 && value <= limit;
}

// One coordinate after an insertion (count > 0) or a deletion.
bool shiftCoordinate(int &value, int at, int count, int limit)
{
    if (value < at)
        return true;
    if (count > 0) {
        value += count;
        return value <= limit;
    }
    if (value < at - count)
        return false;
    value += count;
    return true;
}

// A span after an insertion or deletion; false when it is gone.
bool shiftSpan(int &first, int &last, int at, int count, int limit)
{
    if (count > 0) {
        if (first >= at)
            first += count;
        if (last >= at)
            last += count;
        if (first > limit)
            return false;
        last = std::min(last, limit);
        return true;
    }
    const int n = -count, end = at + n;
    if (first >= at && last < end)
        return false;
    if (first >= end)
        first -= n;
    else if (first >= at)
        first = at;
    if (last >= end)
        last -= n;
    else if (last >= at)
        last = at - 1;
    return first <= last;
}

}  // namespace

QString moveFormula(const QString &formula, int rows, int columns)
{
    if ((rows == 0 && columns == 0) || formula.isEmpty())
        return formula;
    return rewrite(formula, [&](Reference &r) {
        bool ok = true;
        const bool withRows = r.kind != RefKind::Columns, withColumns = r.kind != RefKind::Rows;
        const bool two = r.kind != RefKind::Cell;
        if (withRows) {
            ok = ok && moveCoordinate(r.a.row, r.a.absRow, rows, kSheetMaxRows);
            if (two)
                ok = ok && moveCoordinate(r.b.row, r.b.absRow, rows, kSheetMaxRows);
        }
        if (withColumns) {
            ok = ok && moveCoordinate(r.a.column, r.a.absColumn, columns, kSheetMaxColumns);
            if (two)
                ok = ok && moveCoordinate(r.b.column, r.b.absColumn, columns, kSheetMaxColumns);
        }
        return ok;
    });
}

QString shiftFormula(const QString &formula, const QString &own, const QString &changed, bool rows, int at, int count)
{
    if (count == 0 || formula.isEmpty())
        return formula;
    const int limit = rows ? kSheetMaxRows : kSheetMaxColumns;
    return rewrite(formula, [&](Reference &r) {
        const QString &sheet = r.prefix.isEmpty() ? own : r.sheet;
        if (sheet.compare(changed, Qt::CaseInsensitive) != 0)
            return true;
        if ((rows && r.kind == RefKind::Columns) || (!rows && r.kind == RefKind::Rows))
            return true;
        int &a = rows ? r.a.row : r.a.column;
        int &b = rows ? r.b.row : r.b.column;
        if (r.kind == RefKind::Cell)
            return shiftCoordinate(a, at, count, limit);
        return shiftSpan(a, b, at, count, limit);
    });
}

QString repeatRowsFormula(const QString &formula, const QString &own, const QString &changed, int first, int last,
                          int count, int copy)
{
    if ((count == 0 && copy == 0) || formula.isEmpty())
        return formula;
    const int height = last - first + 1;
    return rewrite(formula, [&](Reference &r) {
        const QString &sheet = r.prefix.isEmpty() ? own : r.sheet;
        if (r.kind == RefKind::Columns || sheet.compare(changed, Qt::CaseInsensitive) != 0)
            return true;
        const bool two = r.kind != RefKind::Cell;
        Part &a = r.a;
        Part &b = two ? r.b : r.a;
        const bool inside = a.row >= first && b.row <= last;
        if (copy > 0 && inside) {
            if (!a.absRow)
                a.row += copy * height;
            if (two && !b.absRow)
                b.row += copy * height;
            return true;
        }
        if (a.row > last)
            a.row += count;
        if (two && (b.row > last || (b.row == last && a.row <= first)))
            b.row += count;
        return a.row <= kSheetMaxRows && b.row <= kSheetMaxRows;
    });
}

QString renameSheetInFormula(const QString &formula, const QString &from, const QString &to)
{
    if (formula.isEmpty() || !formula.contains(u'!'))
        return formula;
    return rewrite(formula, [&](Reference &r) {
        if (!r.prefix.isEmpty() && r.sheet.compare(from, Qt::CaseInsensitive) == 0)
            r.prefix = sheetPrefix(to);
        return true;
    });
}

bool parseFormulaRange(const QString &formula, ExcelRangeReference &out)
{
    QString text = formula.trimmed();
    if (text.startsWith(u'='))
        text.remove(0, 1);
    const QStringView f(text);
    qsizetype i = 0;
    QString sheet;
    if (f.startsWith(u'\'')) {
        qsizetype j = 1;
        while (j < f.size()) {
            if (f[j] == u'\'') {
                if (j + 1 < f.size() && f[j + 1] == u'\'') {
                    sheet += u'\'';
                    j += 2;
                    continue;
                }
                break;
            }
            sheet += f[j++];
        }
        if (j + 1 >= f.size() || f[j + 1] != u'!')
            return false;
        i = j + 2;
    } else if (const qsizetype bang = f.indexOf(u'!'); bang > 0) {
        sheet = f.left(bang).toString();
        for (QChar c : sheet)
            if (!isNameChar(c))
                return false;
        i = bang + 1;
    }
    Reference r;
    if (!readReference(f, i, r) || i != f.size())
        return false;
    out.sheet = sheet;
    switch (r.kind) {
    case RefKind::Cell:
        out.firstRow = out.lastRow = r.a.row;
        out.firstColumn = out.lastColumn = r.a.column;
        break;
    case RefKind::Area:
        out.firstRow = std::min(r.a.row, r.b.row);
        out.lastRow = std::max(r.a.row, r.b.row);
        out.firstColumn = std::min(r.a.column, r.b.column);
        out.lastColumn = std::max(r.a.column, r.b.column);
        break;
    case RefKind::Rows:
        out.firstRow = std::min(r.a.row, r.b.row);
        out.lastRow = std::max(r.a.row, r.b.row);
        out.firstColumn = 1;
        out.lastColumn = kSheetMaxColumns;
        break;
    case RefKind::Columns:
        out.firstColumn = std::min(r.a.column, r.b.column);
        out.lastColumn = std::max(r.a.column, r.b.column);
        out.firstRow = 1;
        out.lastRow = kSheetMaxRows;
        break;
    }
    return true;
}

QString sheetPrefix(const QString &sheet)
{
    if (sheet.isEmpty())
        return QString();
    bool plain = true;
    for (qsizetype i = 0; i < sheet.size(); ++i) {
        const QChar c = sheet[i];
        if (!(c.isLetterOrNumber() || c == u'_' || c == u'.') || (i == 0 && c.isDigit()))
            plain = false;
    }
    // A name that reads as a cell reference ("A1", "R1C1") needs quotes too.
    Reference probe;
    qsizetype pos = 0;
    if (plain && readReference(sheet, pos, probe) && pos == sheet.size())
        plain = false;
    QString name = sheet;
    name.replace(u'\'', QStringLiteral("''"));
    return (plain ? name : u'\'' + name + u'\'') + u'!';
}

QString formulaRangeText(const ExcelRangeReference &ref)
{
    const QString prefix = sheetPrefix(ref.sheet);
    const bool wholeRows = ref.firstColumn == 1 && ref.lastColumn == kSheetMaxColumns;
    const bool wholeColumns = ref.firstRow == 1 && ref.lastRow == kSheetMaxRows;
    if (wholeRows && !wholeColumns)
        return prefix + QStringLiteral("$%1:$%2").arg(ref.firstRow).arg(ref.lastRow);
    if (wholeColumns && !wholeRows)
        return prefix + QStringLiteral("$%1:$%2").arg(columnName(ref.firstColumn), columnName(ref.lastColumn));
    const ExcelRange r{ref.firstRow, ref.firstColumn, ref.lastRow, ref.lastColumn};
    return prefix + r.reference(true);
}

}  // namespace kw::office::detail
