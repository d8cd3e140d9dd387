#include "platform/printing/XlsxTemplateReport.h"

#include "platform/os/WriteFiles.h"
#include "platform/dataset/DataSet.h"
#include "platform/office/ExcelFormula.h"
#include "platform/office/ExcelWorkbook.h"
#include "platform/office/OfficeConverter.h"
#include "platform/office/XlsxPackage.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/Exception.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

namespace kw::printing {
namespace {

using kw::office::detail::ExcelRangeReference;
using kw::office::detail::parseFormulaRange;
using kw::office::detail::repeatRowsFormula;
using kw::office::detail::shiftFormula;

constexpr int kMaxCellText = 32767;

// ---- XML text helpers -----------------------------------------------------------------

QString unescapeXml(QByteArrayView raw)
{
    const QString s = QString::fromUtf8(raw);
    if (!s.contains(u'&'))
        return s;
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] != u'&') {
            out += s[i];
            continue;
        }
        const qsizetype semi = s.indexOf(u';', i);
        if (semi < 0) {
            out += s.mid(i);
            break;
        }
        const QStringView name = QStringView(s).mid(i + 1, semi - i - 1);
        if (name == u"amp")
            out += u'&';
        else if (name == u"lt")
            out += u'<';
        else if (name == u"gt")
            out += u'>';
        else if (name == u"quot")
            out += u'"';
        else if (name == u"apos")
            out += u'\'';
        else if (name.startsWith(u'#')) {
            bool ok = false;
            const uint code = name.size() > 1 && (name[1] == u'x' || name[1] == u'X') ? name.mid(2).toUInt(&ok, 16)
                                                                                       : name.mid(1).toUInt(&ok, 10);
            if (ok) {
                const char32_t c = char32_t(code);
                out += QString::fromUcs4(&c, 1);
            }
        } else {
            out += s.mid(i, semi - i + 1);
        }
        i = semi;
    }
    return out;
}

// Escaped for element text or an attribute; characters XML cannot hold are written as
// the spreadsheet's own _xHHHH_ escapes.
QByteArray escapeXml(QStringView s)
{
    QString out;
    out.reserve(s.size() + 8);
    for (const QChar c : s) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        default:
            if (c.unicode() < 0x20 && c != u'\t' && c != u'\n' && c != u'\r')
                out += QStringLiteral("_x%1_").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper().replace(u'X', u'x');
            else
                out += c;
        }
    }
    return out.toUtf8();
}

// Inline text as the reader of shared and inline strings gives it back: _xHHHH_ escapes
// turned into their characters.
QString decodeEscapes(QString s)
{
    if (!s.contains(QLatin1String("_x")))
        return s;
    static const QRegularExpression re(QStringLiteral("_x([0-9A-Fa-f]{4})_"));
    QString out;
    qsizetype last = 0;
    for (auto it = re.globalMatch(s); it.hasNext();) {
        const auto m = it.next();
        out += QStringView(s).mid(last, m.capturedStart() - last);
        out += QChar(char16_t(m.captured(1).toUShort(nullptr, 16)));
        last = m.capturedEnd();
    }
    out += QStringView(s).mid(last);
    return out;
}

// A clamped slice of the bytes.
QByteArrayView viewOf(QByteArrayView v, qsizetype pos, qsizetype len = -1)
{
    pos = std::clamp<qsizetype>(pos, 0, v.size());
    if (len < 0 || pos + len > v.size())
        len = v.size() - pos;
    return v.sliced(pos, len);
}

struct Attr
{
    QByteArray name;
    QByteArray value;  // as written (escaped)
};

// The attributes of a start tag's text (everything after the element name).
std::vector<Attr> parseAttrs(QByteArrayView tag)
{
    std::vector<Attr> out;
    qsizetype i = 0;
    const qsizetype n = tag.size();
    while (i < n) {
        while (i < n && (tag[i] == ' ' || tag[i] == '\t' || tag[i] == '\n' || tag[i] == '\r' || tag[i] == '/'))
            ++i;
        const qsizetype nameStart = i;
        while (i < n && tag[i] != '=' && tag[i] != ' ' && tag[i] != '/' && tag[i] != '>')
            ++i;
        if (i >= n || tag[i] != '=')
            break;
        Attr a;
        a.name = viewOf(tag, nameStart, i - nameStart).toByteArray();
        ++i;
        if (i >= n)
            break;
        const char q = tag[i];
        if (q != '"' && q != '\'')
            break;
        const qsizetype end = tag.indexOf(q, i + 1);
        if (end < 0)
            break;
        a.value = viewOf(tag, i + 1, end - i - 1).toByteArray();
        out.push_back(std::move(a));
        i = end + 1;
    }
    return out;
}

QByteArray attrValue(const std::vector<Attr> &attrs, QByteArrayView name)
{
    for (const Attr &a : attrs)
        if (a.name == name)
            return a.value;
    return QByteArray();
}

// The attribute whose name ends with ":id" (the relationship id under whatever prefix).
QByteArray relId(const std::vector<Attr> &attrs)
{
    for (const Attr &a : attrs)
        if (a.name.endsWith(":id"))
            return a.value;
    return QByteArray();
}

// Position just after the element name when `data` holds "<name" at pos followed by a
// blank, ">" or "/"; -1 otherwise.
bool isElementAt(const QByteArray &data, qsizetype pos, QByteArrayView name)
{
    const qsizetype after = pos + 1 + name.size();
    if (after >= data.size())
        return false;
    const char c = data[after];
    return (c == ' ' || c == '>' || c == '/' || c == '\n' || c == '\r' || c == '\t') &&
           viewOf(data, pos + 1, name.size()) == name;
}

qsizetype findElement(const QByteArray &data, QByteArrayView name, qsizetype from)
{
    const QByteArray open = '<' + name.toByteArray();
    for (qsizetype p = data.indexOf(open, from); p >= 0; p = data.indexOf(open, p + 1))
        if (isElementAt(data, p, name))
            return p;
    return -1;
}

// ---- Cell references ------------------------------------------------------------------

QByteArray columnName(int column)
{
    QByteArray s;
    while (column > 0) {
        const int m = (column - 1) % 26;
        s.prepend(char('A' + m));
        column = (column - 1) / 26;
    }
    return s;
}

bool splitCellRef(QByteArrayView ref, int &column, int &row)
{
    column = 0;
    row = 0;
    qsizetype i = 0;
    while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
        column = column * 26 + ((ref[i] & ~0x20) - 'A' + 1);
        ++i;
    }
    while (i < ref.size() && ref[i] >= '0' && ref[i] <= '9') {
        row = row * 10 + (ref[i] - '0');
        ++i;
    }
    return i == ref.size() && column > 0 && row > 0;
}

QByteArray cellRef(int column, int row)
{
    return columnName(column) + QByteArray::number(row);
}

// ---- Package relations ----------------------------------------------------------------

QString resolveTarget(const QString &baseFolder, const QString &target)
{
    if (target.startsWith(u'/'))
        return target.mid(1);
    return QDir::cleanPath(baseFolder.isEmpty() ? target : baseFolder + u'/' + target);
}

struct Relation
{
    QString id, type, target;
};

std::vector<Relation> readRelations(const kw::office::XlsxPackage &pkg, const QString &relsPart,
                                    const QString &baseFolder)
{
    std::vector<Relation> out;
    if (!pkg.contains(relsPart))
        return out;
    const QByteArray xml = pkg.read(relsPart);
    for (qsizetype p = findElement(xml, "Relationship", 0); p >= 0; p = findElement(xml, "Relationship", p + 1)) {
        const qsizetype end = xml.indexOf('>', p);
        if (end < 0)
            break;
        const auto attrs = parseAttrs(viewOf(xml, p + 13, end - p - 13));
        if (attrValue(attrs, "TargetMode") == "External")
            continue;
        Relation r;
        r.id = QString::fromUtf8(attrValue(attrs, "Id"));
        r.type = QString::fromUtf8(attrValue(attrs, "Type"));
        r.target = resolveTarget(baseFolder, unescapeXml(attrValue(attrs, "Target")));
        out.push_back(std::move(r));
    }
    return out;
}

// ---- Tags -----------------------------------------------------------------------------

struct Table
{
    QString name;
    QStringList fields;
    QHash<QString, int> fieldIndex;  // lower-case name -> column
    std::vector<kw::Variant> cells;  // row-major
    int rows = 0;

    kw::Variant at(int row, int field) const
    {
        if (row < 0 || row >= rows)
            return kw::Variant::null();
        return cells[size_t(row) * size_t(fields.size()) + size_t(field)];
    }
};

// Every row of the dataset, read once in order without moving its cursor.
void readTable(Table &t, TDataSet *ds)
{
    if (!ds || !ds->Active())
        return;
    for (int f = 0; f < ds->FieldCount(); ++f) {
        const QString name = ds->Fields(f)->FieldName();
        t.fieldIndex.insert(name.toLower(), int(t.fields.size()));
        t.fields << name;
    }
    ds->FetchAll();
    t.rows = ds->rowCount();
    t.cells.reserve(size_t(t.rows) * size_t(t.fields.size()));
    for (int r = 0; r < t.rows; ++r)
        for (int f = 0; f < t.fields.size(); ++f)
            t.cells.push_back(ds->rowValue(r, f));
}

struct Piece
{
    QString text;      // literal text, or the tag as written
    int table = -1;    // >= 0: a table field
    int field = -1;
    int value = -1;    // >= 0: a named value
    bool isTag() const { return table >= 0 || value >= 0; }
};

bool isNameChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

// ---- Styles ---------------------------------------------------------------------------

// The cell formats of styles.xml, with a date copy of each General format made on demand
// for dates written into General cells: "dd.mm.yyyy" for a date, "dd.mm.yyyy hh:mm" for a
// date with a time of day (the program's date format).
class StyleBook
{
public:
    explicit StyleBook(QByteArray xml) : xml_(std::move(xml))
    {
        const qsizetype start = findElement(xml_, "cellXfs", 0);
        if (start < 0)
            return;
        const qsizetype openEnd = xml_.indexOf('>', start);
        end_ = xml_.indexOf("</cellXfs>", openEnd);
        if (openEnd < 0 || end_ < 0 || xml_[openEnd - 1] == '/')
            return;
        start_ = start;
        for (qsizetype p = findElement(xml_, "xf", openEnd); p >= 0 && p < end_; p = findElement(xml_, "xf", p + 1)) {
            const qsizetype tagEnd = xml_.indexOf('>', p);
            qsizetype close = tagEnd;
            if (xml_[tagEnd - 1] != '/')
                close = xml_.indexOf("</xf>", tagEnd) + 4;
            xfs_.push_back(xml_.mid(p, close + 1 - p));
            numFmt_.push_back(attrValue(parseAttrs(viewOf(xml_, p + 3, tagEnd - p - 3))
                                        , "numFmtId").toInt());
            p = close;
        }
        static const QRegularExpression id(QStringLiteral("<numFmt\\b[^>]*numFmtId=\"(\\d+)\""));
        for (auto it = id.globalMatch(QString::fromUtf8(xml_)); it.hasNext();)
            maxFmt_ = std::max(maxFmt_, it.next().captured(1).toInt());
        valid_ = !xfs_.empty();
    }

    bool isGeneral(int xf) const { return valid_ && xf >= 0 && xf < int(numFmt_.size()) && numFmt_[size_t(xf)] == 0; }

    int dateStyle(int xf, bool withTime)
    {
        if (const auto it = dates_.find({xf, withTime}); it != dates_.end())
            return it->second;
        int &id = withTime ? dateTimeFmt_ : dateFmt_;
        if (id == 0)
            id = std::max({maxFmt_, 163, dateFmt_, dateTimeFmt_}) + 1;
        QByteArray copy = xfs_[size_t(xf)];
        static const QRegularExpression fmt(QStringLiteral("numFmtId=\"\\d+\""));
        static const QRegularExpression apply(QStringLiteral(" applyNumberFormat=\"[^\"]*\""));
        QString s = QString::fromUtf8(copy);
        s.replace(fmt, QStringLiteral("numFmtId=\"%1\"").arg(id));
        s.remove(apply);
        s.insert(3, QStringLiteral(" applyNumberFormat=\"1\""));
        added_.push_back(s.toUtf8());
        const int index = int(xfs_.size() + added_.size()) - 1;
        dates_[{xf, withTime}] = index;
        return index;
    }

    bool changed() const { return !added_.empty(); }

    QByteArray result() const
    {
        QByteArray out = xml_;
        QByteArray more;
        for (const QByteArray &x : added_)
            more += x;
        out.insert(end_, more);
        // The count of the cell formats.
        const qsizetype openEnd = out.indexOf('>', start_);
        QString open = QString::fromUtf8(out.mid(start_, openEnd - start_));
        static const QRegularExpression count(QStringLiteral(" count=\"\\d+\""));
        open.remove(count);
        open += QStringLiteral(" count=\"%1\"").arg(xfs_.size() + added_.size());
        out.replace(start_, openEnd - start_, open.toUtf8());
        // The date number formats in use.
        QByteArray numFmt;
        if (dateFmt_)
            numFmt += "<numFmt numFmtId=\"" + QByteArray::number(dateFmt_) + "\" formatCode=\"dd.mm.yyyy\"/>";
        if (dateTimeFmt_)
            numFmt += "<numFmt numFmtId=\"" + QByteArray::number(dateTimeFmt_) +
                      "\" formatCode=\"dd.mm.yyyy hh:mm\"/>";
        const int added = (dateFmt_ ? 1 : 0) + (dateTimeFmt_ ? 1 : 0);
        qsizetype fmts = findElement(out, "numFmts", 0);
        if (fmts >= 0 && out[out.indexOf('>', fmts) - 1] == '/') {
            out.remove(fmts, out.indexOf('>', fmts) + 1 - fmts);
            fmts = -1;
        }
        if (fmts >= 0) {
            const qsizetype close = out.indexOf("</numFmts>", fmts);
            out.insert(close, numFmt);
            const qsizetype fmtsEnd = out.indexOf('>', fmts);
            QString tag = QString::fromUtf8(out.mid(fmts, fmtsEnd - fmts));
            const int n = int(out.mid(fmts, close + numFmt.size() - fmts).count("<numFmt ")) ;
            tag.remove(count);
            tag += QStringLiteral(" count=\"%1\"").arg(n);
            out.replace(fmts, fmtsEnd - fmts, tag.toUtf8());
        } else {
            const qsizetype root = findElement(out, "styleSheet", 0);
            const qsizetype rootEnd = out.indexOf('>', root);
            out.insert(rootEnd + 1, "<numFmts count=\"" + QByteArray::number(added) + "\">" + numFmt + "</numFmts>");
        }
        return out;
    }

private:
    QByteArray xml_;
    qsizetype start_ = -1, end_ = -1;
    bool valid_ = false;
    std::vector<QByteArray> xfs_;
    std::vector<int> numFmt_;
    std::vector<QByteArray> added_;
    std::map<std::pair<int, bool>, int> dates_;  // (General format, with time) -> date format
    int maxFmt_ = 0;
    int dateFmt_ = 0, dateTimeFmt_ = 0;
};

// ---- Sheets ---------------------------------------------------------------------------

struct TemplateCell
{
    int column = 0;
    QByteArray style;      // s
    QByteArray type;       // t
    QByteArray attrs;      // the other attributes, as written with a leading blank
    bool hasFormula = false;
    std::vector<Attr> formulaAttrs;
    QString formula;
    QByteArray value;      // <v> text
    QByteArray inlineXml;  // <is>...</is>
    QByteArray extra;      // any other children
    std::vector<Piece> pieces;  // the cell's text split into tags, when it has any
};

struct TemplateRow
{
    int row = 0;
    QByteArray attrs;  // without r, with a leading blank
    std::vector<TemplateCell> cells;
};

struct Band
{
    int table = 0;
    int first = 0, last = 0;
    int records = 0;
    int height() const { return last - first + 1; }
    // Rows the sheet gains (negative: the band's rows go when its table is empty).
    int extra() const { return records > 0 ? (records - 1) * height() : -height(); }
};

QString innerText(QByteArrayView xml, QByteArrayView element)
{
    // The concatenated text of every <t> inside (shared strings and inline strings).
    QString out;
    const QByteArray data = xml.toByteArray();
    for (qsizetype p = findElement(data, element, 0); p >= 0; p = findElement(data, element, p + 1)) {
        const qsizetype tagEnd = data.indexOf('>', p);
        if (tagEnd < 0 || data[tagEnd - 1] == '/')
            continue;
        const QByteArray close = "</" + element.toByteArray() + '>';
        const qsizetype end = data.indexOf(close, tagEnd);
        if (end < 0)
            break;
        out += unescapeXml(viewOf(data, tagEnd + 1, end - tagEnd - 1));
        p = end;
    }
    return decodeEscapes(out);
}

class Filler
{
public:
    Filler(const QString &templateName, std::vector<Table> &tables,
           const std::vector<std::pair<QString, kw::Variant>> &values)
        : templateName_(templateName), tables_(tables), values_(values)
    {
        for (int i = 0; i < int(values_.size()); ++i)
            valueIndex_.insert(values_[size_t(i)].first.toLower(), i);
    }

    void fill(kw::office::XlsxPackage &pkg);

private:
    [[noreturn]] void unknown(const QString &tag) const
    {
        throw kw::Exception(QStringLiteral("Шаблон %1: неизвестное имя %2").arg(templateName_, tag));
    }

    int tableOf(const QString &name) const
    {
        for (int i = 0; i < int(tables_.size()); ++i)
            if (tables_[size_t(i)].name.compare(name, Qt::CaseInsensitive) == 0)
                return i;
        return -1;
    }

    std::vector<Piece> splitTags(const QString &text) const;
    kw::Variant pieceValue(const Piece &p, const std::vector<int> &record) const;
    void writeCell(QByteArray &out, const TemplateCell &c, int row, const QString &formula,
                   const std::vector<int> &record);
    QByteArray fillSheet(const QByteArray &xml, const QString &sheetName, std::vector<Band> &bands, bool &changed);
    QString adjust(QString formula, const QString &own, const QString &sheet, const std::vector<Band> &bands,
                   int inBand, int copy) const;
    QByteArray adjustRanges(const QByteArray &text, const QString &sheet, const std::vector<Band> &bands) const;

    QString templateName_;
    std::vector<Table> &tables_;
    const std::vector<std::pair<QString, kw::Variant>> &values_;
    QHash<QString, int> valueIndex_;
    QStringList shared_;
    std::vector<int> sharedTagged_;  // -1 unknown, 0 no tags, 1 tags
    std::optional<StyleBook> styles_;
};

std::vector<Piece> Filler::splitTags(const QString &text) const
{
    std::vector<Piece> out;
    QString literal;
    const qsizetype n = text.size();
    auto flush = [&] {
        if (!literal.isEmpty()) {
            Piece p;
            p.text = literal;
            out.push_back(std::move(p));
            literal.clear();
        }
    };
    qsizetype i = 0;
    while (i < n) {
        if (text[i] == u'#' && i + 1 < n && text[i + 1] == u'#') {
            qsizetype j = i + 2;
            while (j < n && isNameChar(text[j]))
                ++j;
            if (j > i + 2 && j + 1 < n && text[j] == u'#' && text[j + 1] == u'#') {
                qsizetype k = j + 2;
                while (k < n && isNameChar(text[k]))
                    ++k;
                const QString tag = text.mid(i, k - i);
                const int table = tableOf(text.mid(i + 2, j - i - 2));
                if (table < 0 || k == j + 2)
                    unknown(tag);
                const auto f = tables_[size_t(table)].fieldIndex.find(text.mid(j + 2, k - j - 2).toLower());
                if (f == tables_[size_t(table)].fieldIndex.end())
                    unknown(tag);
                flush();
                Piece p;
                p.text = tag;
                p.table = table;
                p.field = f.value();
                out.push_back(std::move(p));
                i = k;
                continue;
            }
        } else if (text[i] == u'#' && i + 1 < n && text[i + 1] == u'.') {
            const qsizetype j = text.indexOf(u'#', i + 2);
            if (j > 0) {
                const QString tag = text.mid(i, j + 1 - i);
                const auto v = valueIndex_.find(text.mid(i + 2, j - i - 2).toLower());
                if (v == valueIndex_.end())
                    unknown(tag);
                flush();
                Piece p;
                p.text = tag;
                p.value = v.value();
                out.push_back(std::move(p));
                i = j + 1;
                continue;
            }
        }
        literal += text[i];
        ++i;
    }
    flush();
    bool tags = false;
    for (const Piece &p : out)
        tags = tags || p.isTag();
    if (!tags)
        out.clear();
    return out;
}

// The text a value shows inside other text (nothing for a null).
QString textOf(const kw::Variant &v)
{
    return v.isEmptyOrNull() ? QString() : v.toString();
}

kw::Variant Filler::pieceValue(const Piece &p, const std::vector<int> &record) const
{
    if (p.value >= 0)
        return values_[size_t(p.value)].second;
    return tables_[size_t(p.table)].at(record[size_t(p.table)], p.field);
}

bool isDate(const kw::Variant &v)
{
    return v.type() == kw::VarType::Date;
}

void Filler::writeCell(QByteArray &out, const TemplateCell &c, int row, const QString &formula,
                       const std::vector<int> &record)
{
    QByteArray style = c.style;
    out += "<c r=\"" + cellRef(c.column, row) + '"';
    if (c.pieces.empty()) {
        if (!style.isEmpty())
            out += " s=\"" + style + '"';
        // A formula written anew loses its last result, which belongs to the old place.
        const bool keepValue = !c.hasFormula || formula == c.formula;
        if (!c.type.isEmpty() && (keepValue || c.type == "inlineStr"))
            out += " t=\"" + c.type + '"';
        out += c.attrs;
        out += '>';
        if (c.hasFormula) {
            out += "<f";
            for (const Attr &a : c.formulaAttrs)
                out += ' ' + a.name + "=\"" + a.value + '"';
            out += '>' + escapeXml(formula) + "</f>";
        }
        if (!c.value.isEmpty() && keepValue)
            out += "<v>" + c.value + "</v>";
        out += c.inlineXml + c.extra + "</c>";
        return;
    }
    QString text;
    if (c.pieces.size() == 1) {
        const kw::Variant v = pieceValue(c.pieces.front(), record);
        QByteArray number;
        QByteArray type;
        if (v.isEmptyOrNull()) {
        } else if (isDate(v) && v.toDateTime().value() >= 0) {
            number = QByteArray::number(v.toDateTime().value(), 'g', 17);
            if (!styles_)
                styles_.emplace(QByteArray());
            if (styles_->isGeneral(style.toInt()))
                style = QByteArray::number(
                    styles_->dateStyle(style.toInt(), v.toDateTime().timePart().value() != 0));
        } else if (v.isBoolean()) {
            number = v.toBool() ? "1" : "0";
            type = "b";
        } else if (v.isNumeric() && std::isfinite(v.toDouble())) {
            number = QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest).toUtf8();
        } else {
            text = textOf(v);
        }
        if (!number.isEmpty() || v.isEmptyOrNull()) {
            if (!style.isEmpty())
                out += " s=\"" + style + '"';
            if (!type.isEmpty())
                out += " t=\"" + type + '"';
            out += c.attrs;
            if (number.isEmpty())
                out += "/>";
            else
                out += "><v>" + number + "</v></c>";
            return;
        }
    } else {
        for (const Piece &p : c.pieces)
            text += p.isTag() ? textOf(pieceValue(p, record)) : p.text;
    }
    if (text.size() > kMaxCellText)
        text.truncate(kMaxCellText);
    if (!style.isEmpty())
        out += " s=\"" + style + '"';
    out += " t=\"inlineStr\"" + c.attrs + "><is><t xml:space=\"preserve\">" + escapeXml(text) + "</t></is></c>";
}

QString Filler::adjust(QString formula, const QString &own, const QString &sheet, const std::vector<Band> &bands,
                       int inBand, int copy) const
{
    for (int j = int(bands.size()) - 1; j >= 0; --j) {
        const Band &b = bands[size_t(j)];
        if (b.records == 0)
            formula = shiftFormula(formula, own, sheet, true, b.first, -b.height());
        else
            formula = repeatRowsFormula(formula, own, sheet, b.first, b.last, b.extra(), j == inBand ? copy : 0);
    }
    return formula;
}

// The ref="..." and sqref="..." attributes of the text (ranges separated by blanks) moved
// as the rows move; a range whose rows are gone is dropped.
QByteArray Filler::adjustRanges(const QByteArray &text, const QString &sheet, const std::vector<Band> &bands) const
{
    static const QRegularExpression re(QStringLiteral("(\\s(?:sq)?ref=\")([^\"]*)\""));
    const QString s = QString::fromUtf8(text);
    QString out;
    qsizetype last = 0;
    for (auto it = re.globalMatch(s); it.hasNext();) {
        const auto m = it.next();
        QStringList kept;
        for (const QString &range : m.captured(2).split(u' ', Qt::SkipEmptyParts)) {
            QString moved = adjust(range, sheet, sheet, bands, -1, 0);
            if (!moved.contains(QLatin1String("#REF!")))
                kept << moved.remove(u'$');
        }
        out += QStringView(s).mid(last, m.capturedStart() - last);
        out += m.captured(1) + kept.join(u' ') + u'"';
        last = m.capturedEnd();
    }
    out += QStringView(s).mid(last);
    return out.toUtf8();
}

QByteArray Filler::fillSheet(const QByteArray &xml, const QString &sheetName, std::vector<Band> &bands, bool &changed)
{
    changed = !bands.empty();
    const qsizetype dataStart = findElement(xml, "sheetData", 0);
    if (dataStart < 0)
        return xml;
    const qsizetype dataOpenEnd = xml.indexOf('>', dataStart);
    QByteArray head, tail;
    qsizetype bodyStart = 0, bodyEnd = 0;
    if (xml[dataOpenEnd - 1] == '/') {
        head = xml.left(dataStart) + "<sheetData>";
        tail = "</sheetData>" + xml.mid(dataOpenEnd + 1);
        bodyStart = bodyEnd = dataOpenEnd + 1;
    } else {
        bodyStart = dataOpenEnd + 1;
        bodyEnd = xml.indexOf("</sheetData>", bodyStart);
        if (bodyEnd < 0)
            throw kw::Exception(QStringLiteral("Шаблон %1: лист %2 повреждён").arg(templateName_, sheetName));
        head = xml.left(bodyStart);
        tail = xml.mid(bodyEnd);
    }

    // The rows as the template has them.
    std::vector<TemplateRow> rows;
    int lastRow = 0;
    for (qsizetype p = findElement(xml, "row", bodyStart); p >= 0 && p < bodyEnd; p = findElement(xml, "row", p + 1)) {
        const qsizetype tagEnd = xml.indexOf('>', p);
        TemplateRow row;
        const bool selfClosed = xml[tagEnd - 1] == '/';
        for (const Attr &a : parseAttrs(viewOf(xml, p + 4, tagEnd - p - 4 - (selfClosed ? 1 : 0)))) {
            if (a.name == "r")
                row.row = a.value.toInt();
            else
                row.attrs += ' ' + a.name + "=\"" + a.value + '"';
        }
        if (row.row <= 0)
            row.row = lastRow + 1;
        lastRow = row.row;
        qsizetype contentEnd = tagEnd;
        if (!selfClosed) {
            contentEnd = xml.indexOf("</row>", tagEnd);
            if (contentEnd < 0)
                break;
            int lastColumn = 0;
            for (qsizetype c = findElement(xml, "c", tagEnd); c >= 0 && c < contentEnd; c = findElement(xml, "c", c + 1)) {
                const qsizetype cEnd = xml.indexOf('>', c);
                const bool cClosed = xml[cEnd - 1] == '/';
                TemplateCell cell;
                for (const Attr &a : parseAttrs(viewOf(xml, c + 2, cEnd - c - 2 - (cClosed ? 1 : 0)))) {
                    if (a.name == "r") {
                        int r = 0;
                        splitCellRef(a.value, cell.column, r);
                    } else if (a.name == "s") {
                        cell.style = a.value;
                    } else if (a.name == "t") {
                        cell.type = a.value;
                    } else {
                        cell.attrs += ' ' + a.name + "=\"" + a.value + '"';
                    }
                }
                if (cell.column <= 0)
                    cell.column = lastColumn + 1;
                lastColumn = cell.column;
                if (!cClosed) {
                    const qsizetype close = xml.indexOf("</c>", cEnd);
                    const QByteArray inner = xml.mid(cEnd + 1, close - cEnd - 1);
                    qsizetype q = 0;
                    while (q < inner.size()) {
                        const qsizetype lt = inner.indexOf('<', q);
                        if (lt < 0)
                            break;
                        const qsizetype gt = inner.indexOf('>', lt);
                        const bool closed = inner[gt - 1] == '/';
                        const qsizetype nameEnd = [&] {
                            qsizetype e = lt + 1;
                            while (e < gt && inner[e] != ' ' && inner[e] != '/' && inner[e] != '>')
                                ++e;
                            return e;
                        }();
                        const QByteArray name = inner.mid(lt + 1, nameEnd - lt - 1);
                        qsizetype elementEnd = gt + 1;
                        QByteArray text;
                        if (!closed) {
                            const QByteArray closeTag = "</" + name + '>';
                            const qsizetype e = inner.indexOf(closeTag, gt);
                            text = inner.mid(gt + 1, e - gt - 1);
                            elementEnd = e + closeTag.size();
                        }
                        if (name == "f") {
                            cell.hasFormula = true;
                            cell.formulaAttrs = parseAttrs(viewOf(inner, nameEnd, gt - nameEnd - (closed ? 1 : 0)));
                            cell.formula = unescapeXml(text);
                        } else if (name == "v") {
                            cell.value = text;
                        } else if (name == "is") {
                            cell.inlineXml = inner.mid(lt, elementEnd - lt);
                        } else {
                            cell.extra += inner.mid(lt, elementEnd - lt);
                        }
                        q = elementEnd;
                    }
                    c = close;
                }
                // Tags in the cell's text.
                if (cell.type == "s" && !shared_.isEmpty()) {
                    const int index = cell.value.toInt();
                    if (index >= 0 && index < shared_.size()) {
                        int &known = sharedTagged_[size_t(index)];
                        if (known != 0) {
                            cell.pieces = splitTags(shared_[index]);
                            known = cell.pieces.empty() ? 0 : 1;
                        }
                    }
                } else if (cell.type == "inlineStr") {
                    cell.pieces = splitTags(innerText(cell.inlineXml, "t"));
                }
                if (!cell.pieces.empty()) {
                    changed = true;
                    cell.type.clear();
                    cell.value.clear();
                    cell.inlineXml.clear();
                }
                row.cells.push_back(std::move(cell));
            }
        }
        rows.push_back(std::move(row));
        p = contentEnd;
    }
    if (!changed)
        return xml;

    // Shared formulas of a sheet whose rows move are written out cell by cell.
    if (!bands.empty()) {
        std::map<QByteArray, std::tuple<QString, int, int>> masters;
        for (const TemplateRow &r : rows)
            for (const TemplateCell &c : r.cells)
                if (c.hasFormula && attrValue(c.formulaAttrs, "t") == "shared" && !c.formula.isEmpty())
                    masters[attrValue(c.formulaAttrs, "si")] = {c.formula, r.row, c.column};
        for (TemplateRow &r : rows)
            for (TemplateCell &c : r.cells) {
                if (!c.hasFormula || attrValue(c.formulaAttrs, "t") != "shared")
                    continue;
                const auto m = masters.find(attrValue(c.formulaAttrs, "si"));
                if (m != masters.end())
                    c.formula = kw::office::detail::moveFormula(std::get<0>(m->second), r.row - std::get<1>(m->second),
                                                               c.column - std::get<2>(m->second));
                c.formulaAttrs.clear();
            }
    }

    std::sort(bands.begin(), bands.end(), [](const Band &a, const Band &b) { return a.first < b.first; });
    for (size_t j = 1; j < bands.size(); ++j)
        if (bands[j].first <= bands[j - 1].last)
            throw kw::Exception(QStringLiteral("Шаблон %1: на листе %2 полосы %3 и %4 пересекаются")
                                    .arg(templateName_, sheetName, tables_[size_t(bands[j - 1].table)].name,
                                         tables_[size_t(bands[j].table)].name));
    const auto shiftAbove = [&](int row) {
        int s = 0;
        for (const Band &b : bands)
            if (b.last < row)
                s += b.extra();
        return s;
    };
    const auto bandOf = [&](int row) {
        for (int j = 0; j < int(bands.size()); ++j)
            if (row >= bands[size_t(j)].first && row <= bands[size_t(j)].last)
                return j;
        return -1;
    };

    if (!rows.empty() && qint64(rows.back().row) + shiftAbove(rows.back().row + 1) > kw::office::detail::kSheetMaxRows)
        throw kw::Exception(QStringLiteral("Шаблон %1: заполненный лист %2 не помещается в %3 строк")
                                .arg(templateName_, sheetName)
                                .arg(kw::office::detail::kSheetMaxRows));

    std::vector<int> record(tables_.size(), 0);
    QByteArray out;
    out.reserve(xml.size() + 64 * 1024);
    out += adjustRanges(head, sheetName, bands);
    const auto emitRow = [&](const TemplateRow &r, int newRow, int band, int copy) {
        out += "<row r=\"" + QByteArray::number(newRow) + '"' + r.attrs;
        if (r.cells.empty()) {
            out += "/>";
            return;
        }
        out += '>';
        for (const TemplateCell &c : r.cells) {
            const QString formula =
                c.hasFormula ? adjust(c.formula, sheetName, sheetName, bands, band, copy) : QString();
            writeCell(out, c, newRow, formula, record);
        }
        out += "</row>";
    };
    size_t i = 0;
    while (i < rows.size()) {
        const int band = bandOf(rows[i].row);
        if (band < 0) {
            emitRow(rows[i], rows[i].row + shiftAbove(rows[i].row), -1, 0);
            ++i;
            continue;
        }
        const Band &b = bands[size_t(band)];
        size_t end = i;
        while (end < rows.size() && rows[end].row <= b.last)
            ++end;
        const int base = shiftAbove(b.first);
        for (int k = 0; k < b.records; ++k) {
            record[size_t(b.table)] = k;
            for (size_t r = i; r < end; ++r)
                emitRow(rows[r], rows[r].row + base + k * b.height(), band, k);
        }
        record[size_t(b.table)] = 0;
        i = end;
    }

    // Merged cells: those of a band are repeated with it, the others move.
    const qsizetype mStart = findElement(tail, "mergeCells", 0);
    if (mStart >= 0 && !bands.empty()) {
        const qsizetype mOpenEnd = tail.indexOf('>', mStart);
        qsizetype mEnd = mOpenEnd + 1;
        QByteArrayList merged;
        if (tail[mOpenEnd - 1] != '/') {
            const qsizetype close = tail.indexOf("</mergeCells>", mOpenEnd);
            mEnd = close + 13;
            const QByteArray inner = tail.mid(mOpenEnd + 1, close - mOpenEnd - 1);
            for (qsizetype p = findElement(inner, "mergeCell", 0); p >= 0; p = findElement(inner, "mergeCell", p + 1)) {
                const qsizetype e = inner.indexOf('>', p);
                const QString ref = unescapeXml(attrValue(parseAttrs(viewOf(inner, p + 10, e - p - 10)), "ref"));
                ExcelRangeReference range;
                if (!parseFormulaRange(ref, range))
                    continue;
                const int band = bandOf(range.firstRow);
                if (band >= 0 && range.lastRow <= bands[size_t(band)].last) {
                    const Band &b = bands[size_t(band)];
                    const int base = shiftAbove(b.first);
                    for (int k = 0; k < b.records; ++k)
                        merged << cellRef(range.firstColumn, range.firstRow + base + k * b.height()) + ':' +
                                      cellRef(range.lastColumn, range.lastRow + base + k * b.height());
                    continue;
                }
                const QString moved = adjust(ref, sheetName, sheetName, bands, -1, 0);
                if (!moved.contains(QLatin1String("#REF!")))
                    merged << moved.toUtf8();
            }
        }
        QByteArray block;
        if (!merged.isEmpty()) {
            block = "<mergeCells count=\"" + QByteArray::number(merged.size()) + "\">";
            for (const QByteArray &m : merged)
                block += "<mergeCell ref=\"" + m + "\"/>";
            block += "</mergeCells>";
        }
        out += adjustRanges(tail.left(mStart), sheetName, bands) + block +
               adjustRanges(tail.mid(mEnd), sheetName, bands);
    } else {
        out += adjustRanges(tail, sheetName, bands);
    }
    return out;
}

void Filler::fill(kw::office::XlsxPackage &pkg)
{
    // The workbook part and its relations.
    QString workbookPart = QStringLiteral("xl/workbook.xml");
    for (const Relation &r : readRelations(pkg, QStringLiteral("_rels/.rels"), QString()))
        if (r.type.endsWith(QLatin1String("/officeDocument")))
            workbookPart = r.target;
    const QString folder = QFileInfo(workbookPart).path();
    const QString relsPart = folder + QStringLiteral("/_rels/") + QFileInfo(workbookPart).fileName() + QStringLiteral(".rels");
    const std::vector<Relation> rels = readRelations(pkg, relsPart, folder);
    QString sharedPart, stylesPart, calcChainPart;
    QHash<QString, QString> targets;
    for (const Relation &r : rels) {
        targets.insert(r.id, r.target);
        if (r.type.endsWith(QLatin1String("/sharedStrings")))
            sharedPart = r.target;
        else if (r.type.endsWith(QLatin1String("/styles")))
            stylesPart = r.target;
        else if (r.type.endsWith(QLatin1String("/calcChain")))
            calcChainPart = r.target;
    }
    QByteArray workbook = pkg.read(workbookPart);

    // The sheets in their order.
    struct Sheet
    {
        QString name, part;
        std::vector<Band> bands;
    };
    std::vector<Sheet> sheets;
    for (qsizetype p = findElement(workbook, "sheet", 0); p >= 0; p = findElement(workbook, "sheet", p + 1)) {
        const qsizetype e = workbook.indexOf('>', p);
        const auto attrs = parseAttrs(viewOf(workbook, p + 6, e - p - 6));
        Sheet sheet;
        sheet.name = unescapeXml(attrValue(attrs, "name"));
        sheet.part = targets.value(QString::fromUtf8(relId(attrs)));
        sheets.push_back(std::move(sheet));
    }

    // The bands, from the defined names.
    static const QRegularExpression names(QStringLiteral("<definedName\\b([^>]*)>([^<]*)</definedName>"));
    const QString workbookText = QString::fromUtf8(workbook);
    for (auto it = names.globalMatch(workbookText); it.hasNext();) {
        const auto m = it.next();
        const auto attrs = parseAttrs(m.captured(1).toUtf8());
        const QString name = unescapeXml(attrValue(attrs, "name"));
        if (!name.startsWith(QLatin1String("__")) || !name.endsWith(QLatin1String("__")) || name.size() < 5)
            continue;
        const int table = tableOf(name.mid(2, name.size() - 4));
        if (table < 0)
            continue;
        ExcelRangeReference range;
        if (!parseFormulaRange(unescapeXml(m.captured(2).toUtf8()), range))
            throw kw::Exception(QStringLiteral("Шаблон %1: имя %2 не указывает строки листа").arg(templateName_, name));
        QString sheetName = range.sheet;
        const QByteArray local = attrValue(attrs, "localSheetId");
        if (sheetName.isEmpty() && !local.isEmpty() && local.toInt() < int(sheets.size()))
            sheetName = sheets[size_t(local.toInt())].name;
        auto sheet = std::find_if(sheets.begin(), sheets.end(), [&](const Sheet &s) {
            return s.name.compare(sheetName, Qt::CaseInsensitive) == 0;
        });
        if (sheet == sheets.end())
            throw kw::Exception(QStringLiteral("Шаблон %1: имя %2 не указывает строки листа").arg(templateName_, name));
        Band b;
        b.table = table;
        b.first = std::max(1, range.firstRow);
        b.last = std::max(b.first, range.lastRow);
        b.records = tables_[size_t(table)].rows;
        sheet->bands.push_back(b);
    }

    if (!sharedPart.isEmpty() && pkg.contains(sharedPart)) {
        const QByteArray sst = pkg.read(sharedPart);
        for (qsizetype p = findElement(sst, "si", 0); p >= 0; p = findElement(sst, "si", p + 1)) {
            const qsizetype e = sst.indexOf("</si>", p);
            if (e < 0)
                break;
            const QByteArrayView si = viewOf(sst, p, e - p);
            shared_ << (si.contains("##") || si.contains("#.") ? innerText(si, "t") : QString());
            p = e;
        }
        if (qint64(shared_.size()) > kw::office::ExcelLimits().MaxSharedStrings)
            throw kw::office::EExcelError(kw::office::detail::tooBigMessage(templateName_));
        sharedTagged_.assign(size_t(shared_.size()), -1);
    }
    if (!stylesPart.isEmpty() && pkg.contains(stylesPart))
        styles_.emplace(pkg.read(stylesPart));

    bool anyBands = false;
    for (Sheet &s : sheets) {
        if (s.part.isEmpty() || !pkg.contains(s.part))
            continue;
        bool changed = false;
        QByteArray filled = fillSheet(pkg.read(s.part), s.name, s.bands, changed);
        if (changed)
            pkg.replace(s.part, filled);
        anyBands = anyBands || !s.bands.empty();
    }
    if (styles_ && styles_->changed())
        pkg.replace(stylesPart, styles_->result());

    // Defined names and print areas follow the rows; the workbook recalculates on load.
    QString wb = workbookText;
    if (anyBands) {
        QString moved;
        qsizetype last = 0;
        for (auto it = names.globalMatch(wb); it.hasNext();) {
            const auto m = it.next();
            QString formula = unescapeXml(m.captured(2).toUtf8());
            for (const Sheet &s : sheets)
                if (!s.bands.empty())
                    formula = adjust(formula, QString(), s.name, s.bands, -1, 0);
            moved += QStringView(wb).mid(last, m.capturedStart(2) - last);
            moved += QString::fromUtf8(escapeXml(formula));
            last = m.capturedEnd(2);
        }
        moved += QStringView(wb).mid(last);
        wb = moved;
    }
    static const QRegularExpression calcPr(QStringLiteral("<calcPr\\b([^>]*?)(/?)>"));
    static const QRegularExpression fullCalc(QStringLiteral("\\sfullCalcOnLoad=\"[^\"]*\""));
    if (const auto m = calcPr.match(wb); m.hasMatch()) {
        QString attrs = m.captured(1);
        attrs.remove(fullCalc);
        wb.replace(m.capturedStart(), m.capturedLength(),
                   QStringLiteral("<calcPr") + attrs + QStringLiteral(" fullCalcOnLoad=\"1\"") + m.captured(2) + u'>');
    } else {
        qsizetype at = -1;
        for (const char *close : {"</sheets>", "</functionGroups>", "</externalReferences>", "</definedNames>"}) {
            const qsizetype p = wb.indexOf(QLatin1String(close));
            if (p >= 0)
                at = std::max(at, p + qsizetype(std::strlen(close)));
        }
        if (at >= 0)
            wb.insert(at, QStringLiteral("<calcPr fullCalcOnLoad=\"1\"/>"));
    }
    pkg.replace(workbookPart, wb.toUtf8());

    // The calculation chain names cells that moved: it goes, the workbook rebuilds it.
    if (!calcChainPart.isEmpty()) {
        pkg.remove(calcChainPart);
        static const QRegularExpression rel(QStringLiteral("<Relationship\\b[^>]*calcChain[^>]*/>"));
        pkg.replace(relsPart, QString::fromUtf8(pkg.read(relsPart)).remove(rel).toUtf8());
        static const QRegularExpression type(QStringLiteral("<Override\\b[^>]*calcChain[^>]*/>"));
        const QString ct = QStringLiteral("[Content_Types].xml");
        if (pkg.contains(ct))
            pkg.replace(ct, QString::fromUtf8(pkg.read(ct)).remove(type).toUtf8());
    }
}

bool isExcel97(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    return f.read(4) == QByteArray("\xD0\xCF\x11\xE0", 4);
}

// Puts the finished file in place: copied beside the target, then renamed over it.
void moveIntoPlace(const QString &from, const QString &target)
{
    const QString part = target + QStringLiteral(".%1.part").arg(QCoreApplication::applicationPid());
    const auto fail = [&](const QString &why) {
        QFile::remove(part);
        throw kw::Exception(QStringLiteral("Не удалось записать файл %1: %2").arg(target, why));
    };
    QFile::remove(part);
    if (!QFile::copy(from, part))
        fail(QStringLiteral("нет доступа к папке или к файлу"));
    QFile::setPermissions(part, QFile::permissions(part) | QFileDevice::WriteOwner);
    if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(target).constData()) != 0)
        fail(QString::fromLocal8Bit(std::strerror(errno)));
}

// The first sheet as text: one line per row, cells as shown, separated by `sep`.
QByteArray sheetText(const QString &xlsx, QChar sep)
{
    auto book = kw::office::OpenExcelWorkbook(xlsx);
    const kw::office::ExcelSheet sheet = book->readSheet(0);
    QString out;
    for (int r = 1; r <= sheet.rowCount(); ++r) {
        const int columns = sheet.lastColumnOf(r);
        for (int c = 1; c <= columns; ++c) {
            if (c > 1)
                out += sep;
            QString t = sheet.shownText(r, c);
            if (t.contains(sep) || t.contains(u'"') || t.contains(u'\n') || t.contains(u'\r'))
                t = u'"' + t.replace(QLatin1String("\""), QLatin1String("\"\"")) + u'"';
            out += t;
        }
        out += QLatin1String("\r\n");
    }
    return kw::toWin1251(out);
}

}  // namespace

XlsxTemplateReport::XlsxTemplateReport(const QString &templateFile) : template_(templateFile) {}

void XlsxTemplateReport::setValue(const QString &name, const kw::Variant &value)
{
    for (auto &v : values_)
        if (v.first.compare(name, Qt::CaseInsensitive) == 0) {
            v.second = value;
            return;
        }
    values_.emplace_back(name, value);
}

QString XlsxTemplateReport::needsLibreOfficeText(const QString &file, const QString &reason)
{
    QString text = QStringLiteral("Шаблон %1 в формате Excel 97-2003: для него нужна программа LibreOffice").arg(file);
    if (!reason.isEmpty())
        text += QStringLiteral(" (") + reason + u')';
    return text;
}

void XlsxTemplateReport::run(const QString &outputFile)
{
    if (!QFileInfo(template_).isFile())
        throw kw::Exception(QStringLiteral("Файл %1 не найден.").arg(template_));
    const QString ext = QFileInfo(outputFile).suffix().toLower();
    // A damaged or oversized template is refused with the office layer's message.
    kw::office::OpenExcelWorkbook(template_);

    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/kw-xlsx-XXXXXX"));
    if (!work.isValid())
        throw kw::Exception(QStringLiteral("Не удалось создать временную папку: %1").arg(work.errorString()));
    QString source = template_;
    if (isExcel97(template_)) {
        source = work.filePath(QStringLiteral("template.xlsx"));
        QString why;
        if (!kw::office::OfficeConverter::canConvertTo(QStringLiteral("xlsx")))
            why = QStringLiteral("LibreOffice не установлен");
        else
            kw::office::OfficeConverter::convert(template_, QStringLiteral("xlsx"), source, &why);
        if (!why.isEmpty() || !QFileInfo(source).isFile())
            throw kw::Exception(needsLibreOfficeText(template_, why));
    }
    if (ext == QLatin1String("xls") && !kw::office::OfficeConverter::canConvertTo(QStringLiteral("xls")))
        throw kw::Exception(QStringLiteral("Файл %1 в формате Excel 97-2003: для него нужна программа LibreOffice "
                                           "(LibreOffice не установлен)")
                                .arg(outputFile));

    std::vector<Table> tables(2);
    tables[0].name = QStringLiteral("Dataset");
    tables[1].name = QStringLiteral("SubDataset");
    readTable(tables[0], Dataset);
    readTable(tables[1], SubDataset);

    kw::office::XlsxPackage pkg(source);
    Filler filler(template_, tables, values_);
    filler.fill(pkg);

    if (ext == QLatin1String("csv") || ext == QLatin1String("txt")) {
        const QString filled = work.filePath(QStringLiteral("filled.xlsx"));
        pkg.save(filled);
        const QString text = work.filePath(QStringLiteral("filled.txt"));
        TWriteFile f(text);
        const QByteArray bytes = sheetText(filled, ext == QLatin1String("csv") ? QChar(u';') : QChar(u'\t'));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.flush())
            throw kw::Exception(QStringLiteral("Не удалось записать файл %1: %2").arg(text, f.errorString()));
        f.close();
        moveIntoPlace(text, outputFile);
    } else if (ext == QLatin1String("xls")) {
        const QString xls = work.filePath(QStringLiteral("filled.xls"));
        const QString reason =
            kw::office::OfficeConverter::saveWorkbook(xls, [&](const QString &xlsxPath) { pkg.save(xlsxPath); });
        if (!reason.isEmpty())
            throw kw::Exception(
                QStringLiteral("Файл %1 в формате Excel 97-2003: для него нужна программа LibreOffice (%2)")
                    .arg(outputFile, reason));
        moveIntoPlace(xls, outputFile);
    } else {
        const QString filled = work.filePath(QStringLiteral("filled.xlsx"));
        pkg.save(filled);
        moveIntoPlace(filled, outputFile);
    }
}

}  // namespace kw::printing
