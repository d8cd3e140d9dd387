#include "platform/dataset/DataPacket.h"

#include "platform/dataset/DataSet.h"
#include "platform/rtl/CodePages.h"

#include <QHash>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

namespace kw::ds {

namespace {

bool nameStartChar(QChar c)
{
    return c.isLetter() || c == u'_';
}

bool nameChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c == u'-' || c == u'.';
}

struct TypeCode
{
    const char *code;
    const char *subtype;  // nullptr: none
    TFieldType type;
};

// Written form of every storable type; reading also accepts a few synonyms below.
const TypeCode kTypes[] = {
    {"string", nullptr, ftString},         {"string", "FixedChar", ftFixedChar},
    {"string", "Guid", ftGuid},            {"string.uni", nullptr, ftWideString},
    {"string.uni", "FixedChar", ftFixedWideChar},
    {"i2", nullptr, ftSmallint},           {"i4", nullptr, ftInteger},
    {"i4", "Autoinc", ftAutoInc},          {"ui2", nullptr, ftWord},
    {"i8", nullptr, ftLargeint},           {"boolean", nullptr, ftBoolean},
    {"r8", nullptr, ftFloat},              {"r8", "Money", ftCurrency},
    {"fixed", nullptr, ftBCD},             {"fixedFMT", nullptr, ftFMTBcd},
    {"date", nullptr, ftDate},             {"time", nullptr, ftTime},
    {"dateTime", nullptr, ftDateTime},     {"SQLdateTime", nullptr, ftTimeStamp},
    {"bin.hex", "Text", ftMemo},           {"bin.hex", "WideText", ftWideMemo},
    {"bin.hex", "Formatted", ftFmtMemo},   {"bin.hex", "Binary", ftBlob},
    {"bin.hex", "Graphics", ftGraphic},    {"bytes", nullptr, ftBytes},
    {"bytes", "VarBytes", ftVarBytes},
};

bool typeFromCode(const QString &code, const QString &subtype, TFieldType &out)
{
    for (const TypeCode &t : kTypes) {
        if (code.compare(QLatin1String(t.code), Qt::CaseInsensitive) != 0)
            continue;
        const bool subMatch = t.subtype ? subtype.compare(QLatin1String(t.subtype), Qt::CaseInsensitive) == 0
                                        : false;
        if (subMatch) {
            out = t.type;
            return true;
        }
    }
    for (const TypeCode &t : kTypes)
        if (!t.subtype && code.compare(QLatin1String(t.code), Qt::CaseInsensitive) == 0) {
            out = t.type;
            return true;
        }
    static const std::pair<const char *, TFieldType> extra[] = {
        {"i1", ftSmallint}, {"ui1", ftSmallint}, {"ui4", ftLargeint}, {"r4", ftFloat},
        {"bin.hex", ftBlob}, {"SQLdateTime", ftTimeStamp}};
    for (const auto &[c, t] : extra)
        if (code.compare(QLatin1String(c), Qt::CaseInsensitive) == 0) {
            out = t;
            return true;
        }
    return false;
}

const TypeCode *codeOfType(TFieldType t)
{
    for (const TypeCode &c : kTypes)
        if (c.type == t)
            return &c;
    return nullptr;
}

// --- writing ------------------------------------------------------------------------------

void appendEscaped(QByteArray &out, QStringView text)
{
    const QByteArray u = text.toUtf8();
    const char *p = u.constData();
    const char *e = p + u.size();
    const char *run = p;
    for (; p < e; ++p) {
        const char *rep = nullptr;
        char buf[16];
        switch (*p) {
        case '&': rep = "&amp;"; break;
        case '<': rep = "&lt;"; break;
        case '>': rep = "&gt;"; break;
        case '"': rep = "&quot;"; break;
        case '\n': rep = "&#10;"; break;
        case '\r': rep = "&#13;"; break;
        case '\t': rep = "&#9;"; break;
        default:
            if (static_cast<unsigned char>(*p) < 0x20) {
                // Not representable in XML 1.0; kept as a private-use character.
                std::snprintf(buf, sizeof buf, "&#%d;", 0xE000 + static_cast<unsigned char>(*p));
                rep = buf;
            }
        }
        if (rep) {
            out.append(run, p - run);
            out.append(rep);
            run = p + 1;
        }
    }
    out.append(run, p - run);
}

void appendInt(QByteArray &out, qint64 v)
{
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr - buf);
}

void appendDouble(QByteArray &out, double v)
{
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr - buf);
}

void appendMoney(QByteArray &out, qint64 raw)
{
    if (raw < 0) {
        out.append('-');
        if (raw == std::numeric_limits<qint64>::min()) {
            out.append("922337203685477.5808");
            return;
        }
        raw = -raw;
    }
    appendInt(out, raw / 10000);
    qint64 frac = raw % 10000;
    if (frac) {
        char buf[6] = {'.', char('0' + frac / 1000), char('0' + frac / 100 % 10),
                       char('0' + frac / 10 % 10), char('0' + frac % 10), 0};
        int n = 5;
        while (buf[n - 1] == '0')
            --n;
        out.append(buf, n);
    }
}

void append2(QByteArray &out, int v, int digits)
{
    char buf[8];
    for (int i = digits - 1; i >= 0; --i) {
        buf[i] = char('0' + v % 10);
        v /= 10;
    }
    out.append(buf, digits);
}

void appendDate(QByteArray &out, TFieldType type, double value)
{
    const qint64 ms = TDateTime(value).toMSecs();
    const TDateTime d = TDateTime::fromMSecs(ms);
    int y = 0, m = 0, day = 0, hh = 0, mi = 0, ss = 0, zz = 0;
    d.decodeDate(y, m, day);
    d.decodeTime(hh, mi, ss, zz);
    if (type != ftTime) {
        append2(out, y, 4);
        append2(out, m, 2);
        append2(out, day, 2);
    }
    if (type == ftDate)
        return;
    if (type != ftTime)
        out.append('T');
    append2(out, hh, 2);
    out.append(':');
    append2(out, mi, 2);
    out.append(':');
    append2(out, ss, 2);
    append2(out, zz, 3);
}

// --- reading ------------------------------------------------------------------------------

bool digits(QStringView s, qsizetype at, int n, int &out)
{
    if (at + n > s.size())
        return false;
    int v = 0;
    for (int i = 0; i < n; ++i) {
        const QChar c = s[at + i];
        if (c < u'0' || c > u'9')
            return false;
        v = v * 10 + (c.unicode() - u'0');
    }
    out = v;
    return true;
}

bool parseTimePart(QStringView s, qsizetype &p, int &hh, int &mi, int &ss, int &zz)
{
    hh = mi = ss = zz = 0;
    if (!digits(s, p, 2, hh))
        return false;
    p += 2;
    if (p < s.size() && s[p] == u':')
        ++p;
    if (!digits(s, p, 2, mi))
        return false;
    p += 2;
    if (p >= s.size())
        return true;
    if (s[p] == u':')
        ++p;
    if (!digits(s, p, 2, ss))
        return false;
    p += 2;
    if (p < s.size() && (s[p] == u'.' || s[p] == u','))
        ++p;
    if (p < s.size()) {
        int n = 0;
        zz = 0;
        while (p < s.size() && s[p].isDigit() && n < 3) {
            zz = zz * 10 + (s[p].unicode() - u'0');
            ++p;
            ++n;
        }
        while (n > 0 && n < 3) {
            zz *= 10;
            ++n;
        }
        while (p < s.size() && s[p].isDigit())
            ++p;
    }
    return true;
}

bool parseDateValue(QStringView s, TFieldType type, double &out)
{
    s = s.trimmed();
    qsizetype p = 0;
    int y = 1899, m = 12, d = 30, hh = 0, mi = 0, ss = 0, zz = 0;
    const bool timeOnly = type == ftTime && !(s.size() >= 8 && s[2] != u':');
    if (!timeOnly) {
        if (!digits(s, 0, 4, y))
            return false;
        p = 4;
        if (p < s.size() && (s[p] == u'-' || s[p] == u'/'))
            ++p;
        if (!digits(s, p, 2, m))
            return false;
        p += 2;
        if (p < s.size() && (s[p] == u'-' || s[p] == u'/'))
            ++p;
        if (!digits(s, p, 2, d))
            return false;
        p += 2;
        if (p < s.size() && (s[p] == u'T' || s[p] == u't' || s[p] == u' ')) {
            ++p;
            if (!parseTimePart(s, p, hh, mi, ss, zz))
                return false;
        }
    } else if (!parseTimePart(s, p, hh, mi, ss, zz)) {
        return false;
    }
    if (p != s.size())
        return false;
    TDateTime date, time;
    if (!timeOnly && !TDateTime::tryEncodeDate(y, m, d, date))
        return false;
    if (!TDateTime::tryEncodeTime(hh, mi, ss, zz, time))
        return false;
    if (type == ftTime) {
        out = time.value();
        return true;
    }
    out = TDateTime::compose(date, time).value();
    return true;
}

// The Cyrillic code page a prolog declares, when Qt's own decoders cannot read it.
std::optional<kw::CodePage> legacyEncoding(QIODevice &in)
{
    const QByteArray head = in.peek(256);
    const qsizetype at = head.indexOf("encoding=");
    if (!head.startsWith("<?xml") || at < 0 || at + 10 > head.size())
        return std::nullopt;
    const char quote = head[at + 9];
    const qsizetype end = head.indexOf(quote, at + 10);
    if (end < 0)
        return std::nullopt;
    const QByteArray name = head.mid(at + 10, end - at - 10).toLower();
    if (QStringDecoder(name.constData()).isValid())
        return std::nullopt;
    if (name == "windows-1251" || name == "cp1251")
        return kw::CodePage::Win1251;
    if (name == "cp866" || name == "ibm866")
        return kw::CodePage::Cp866;
    if (name == "koi8-r")
        return kw::CodePage::Koi8R;
    return std::nullopt;
}

// True when the file opens with an XML declaration that names an encoding, or with a byte
// order mark: then the parser knows the encoding without guessing.
bool encodingIsKnown(QIODevice &in)
{
    const QByteArray head = in.peek(512);
    if (head.startsWith("\xEF\xBB\xBF") || head.startsWith("\xFF\xFE") || head.startsWith("\xFE\xFF"))
        return true;
    if (!head.startsWith("<?xml"))
        return false;
    const qsizetype end = head.indexOf("?>");
    const qsizetype at = head.indexOf("encoding");
    return at > 0 && (end < 0 || at < end);
}

class PacketReader
{
public:
    PacketReader(QIODevice &in, const QString &source) : source_(source)
    {
        if (const auto cp = legacyEncoding(in)) {
            xml_.addData(kw::decodeCodePage(*cp, in.readAll()));
        } else if (!encodingIsKnown(in)) {
            // Without a declaration XML means UTF-8; older packets written in the Windows
            // code page carry none, so bytes that are not UTF-8 are read as Windows-1251.
            const QByteArray bytes = in.readAll();
            if (kw::isValidUtf8(bytes))
                xml_.addData(bytes);
            else
                xml_.addData(kw::fromWin1251(bytes));
        } else {
            xml_.setDevice(&in);
        }
    }

    PacketData read()
    {
        PacketData pd;
        pd.store = std::make_shared<RecordStore>();
        if (!nextStart() || xml_.name() != u"DATAPACKET")
            fail(QStringLiteral("файл не является таблицей (нет элемента DATAPACKET)"));
        bool haveMeta = false, haveRows = false;
        while (nextStartWithin(1)) {
            if (xml_.name() == u"METADATA") {
                readMetadata(pd);
                haveMeta = true;
            } else if (xml_.name() == u"ROWDATA") {
                if (!haveMeta)
                    fail(QStringLiteral("данные строк идут раньше описания полей"));
                readRows(pd);
                haveRows = true;
            } else {
                xml_.skipCurrentElement();
            }
        }
        check();
        if (!haveMeta)
            fail(QStringLiteral("нет описания полей (METADATA)"));
        (void)haveRows;
        return pd;
    }

private:
    [[noreturn]] void fail(const QString &what)
    {
        throw EDatabaseError(QStringLiteral("Ошибка в файле таблицы \"%1\", строка %2, позиция %3: %4")
                                 .arg(source_)
                                 .arg(xml_.lineNumber())
                                 .arg(xml_.columnNumber())
                                 .arg(what));
    }

    void check()
    {
        if (xml_.hasError()) {
            QString what = xml_.errorString();
            if (xml_.error() == QXmlStreamReader::PrematureEndOfDocumentError)
                what = QStringLiteral("файл оборван (%1)").arg(what);
            fail(what);
        }
    }

    bool nextStart()
    {
        while (!xml_.atEnd()) {
            const auto t = xml_.readNext();
            if (t == QXmlStreamReader::StartElement)
                return true;
        }
        check();
        return false;
    }

    // Next child start element of the current element; false at its end.
    bool nextStartWithin(int)
    {
        while (!xml_.atEnd()) {
            const auto t = xml_.readNext();
            if (t == QXmlStreamReader::StartElement)
                return true;
            if (t == QXmlStreamReader::EndElement)
                return false;
        }
        check();
        return false;
    }

    void readMetadata(PacketData &pd)
    {
        while (nextStartWithin(2)) {
            if (xml_.name() == u"FIELDS") {
                while (nextStartWithin(3)) {
                    if (xml_.name() != u"FIELD") {
                        xml_.skipCurrentElement();
                        continue;
                    }
                    const QXmlStreamAttributes a = xml_.attributes();
                    PacketColumn c;
                    c.name = a.value(QLatin1String("attrname")).toString();
                    if (c.name.isEmpty())
                        fail(QStringLiteral("у поля нет имени (attrname)"));
                    const QString code = a.value(QLatin1String("fieldtype")).toString();
                    QString sub = a.value(QLatin1String("SUBTYPE")).toString();
                    if (sub.isEmpty())
                        sub = a.value(QLatin1String("subtype")).toString();
                    if (!typeFromCode(code, sub, c.type))
                        fail(QStringLiteral("неизвестный тип поля \"%1\" у поля %2").arg(code, c.name));
                    const int width = a.value(QLatin1String("WIDTH")).toInt();
                    const int decimals = a.value(QLatin1String("DECIMALS")).toInt();
                    if (c.type == ftWideString || c.type == ftFixedWideChar)
                        c.size = width / 2;
                    else if (c.type == ftBCD || c.type == ftFMTBcd) {
                        c.size = decimals;
                        c.precision = width;
                    } else if (isStringType(c.type) || c.type == ftBytes || c.type == ftVarBytes)
                        c.size = width;
                    if (c.type == ftGuid && c.size == 0)
                        c.size = 38;
                    c.required = a.value(QLatin1String("required")).compare(u"true", Qt::CaseInsensitive) == 0;
                    for (const PacketColumn &o : pd.columns)
                        if (o.name.compare(c.name, Qt::CaseInsensitive) == 0)
                            fail(QStringLiteral("поле %1 описано дважды").arg(c.name));
                    pd.columns.push_back(c);
                    xml_.skipCurrentElement();
                }
            } else {
                xml_.skipCurrentElement();
            }
        }
        layout_.clear();
        attrNames_.clear();
        lookup_.clear();
        for (size_t i = 0; i < pd.columns.size(); ++i) {
            layout_.push_back(storageOf(pd.columns[i].type));
            attrNames_.push_back(packetAttributeName(pd.columns[i].name));
            lookup_.insert(attrNames_.back(), int(i));
        }
        pd.store->layout = layout_;
    }

    void readRows(PacketData &pd)
    {
        RecordWriter w(int(layout_.size()));
        while (nextStartWithin(2)) {
            if (xml_.name() != u"ROW") {
                xml_.skipCurrentElement();
                continue;
            }
            w.reset(int(layout_.size()));
            const QXmlStreamAttributes attrs = xml_.attributes();
            int guess = 0;
            for (const QXmlStreamAttribute &a : attrs) {
                const QStringView name = a.name();
                int col = -1;
                if (guess < int(attrNames_.size()) && attrNames_[size_t(guess)] == name) {
                    col = guess;
                } else {
                    const auto it = lookup_.constFind(name.toString());
                    if (it != lookup_.constEnd())
                        col = it.value();
                }
                if (col < 0) {
                    if (name == u"RowState")
                        continue;
                    fail(QStringLiteral("в строке есть значение неизвестного поля %1").arg(name));
                }
                guess = col + 1;
                setValue(w, pd.columns[size_t(col)], col, a.value());
            }
            char *block = w.finish();
            pd.order.push_back(pd.store->add(block));
            xml_.skipCurrentElement();
        }
    }

    [[noreturn]] void badValue(const PacketColumn &c, QStringView v)
    {
        fail(QStringLiteral("значение \"%1\" не подходит к полю %2 (%3)")
                 .arg(v.left(60).toString(), c.name, fieldTypeName(c.type)));
    }

    void setValue(RecordWriter &w, const PacketColumn &c, int slot, QStringView v)
    {
        switch (layout_[size_t(slot)]) {
        case Storage::Int: {
            if (c.type == ftBoolean) {
                if (v.compare(u"TRUE", Qt::CaseInsensitive) == 0 || v == u"1" || v == u"-1")
                    w.setInt(slot, 1);
                else if (v.compare(u"FALSE", Qt::CaseInsensitive) == 0 || v == u"0")
                    w.setInt(slot, 0);
                else
                    badValue(c, v);
                return;
            }
            bool ok = false;
            const qint64 n = v.trimmed().toLongLong(&ok);
            if (!ok)
                badValue(c, v);
            qint64 lo = std::numeric_limits<qint64>::min(), hi = std::numeric_limits<qint64>::max();
            if (c.type == ftSmallint) { lo = -32768; hi = 32767; }
            else if (c.type == ftWord) { lo = 0; hi = 65535; }
            else if (c.type == ftInteger || c.type == ftAutoInc) {
                lo = std::numeric_limits<qint32>::min();
                hi = std::numeric_limits<qint32>::max();
            }
            if (n < lo || n > hi)
                badValue(c, v);
            w.setInt(slot, n);
            return;
        }
        case Storage::Float: {
            bool ok = false;
            const double d = v.trimmed().toDouble(&ok);
            if (!ok)
                badValue(c, v);
            w.setFloat(slot, d);
            return;
        }
        case Storage::Money: {
            bool ok = false;
            const double d = v.trimmed().toDouble(&ok);
            kw::Currency cur;
            if (!ok || !kw::Currency::tryFromDouble(d, cur))
                badValue(c, v);
            w.setInt(slot, cur.raw());
            return;
        }
        case Storage::Date: {
            double d = 0;
            if (!parseDateValue(v, c.type, d))
                badValue(c, v);
            w.setFloat(slot, d);
            return;
        }
        case Storage::Text:
            if (c.size > 0 && (c.type == ftString || c.type == ftFixedChar || c.type == ftWideString
                               || c.type == ftFixedWideChar)
                && v.size() > c.size)
                fail(QStringLiteral("значение длиной %1 не помещается в поле %2 размером %3")
                         .arg(v.size())
                         .arg(c.name)
                         .arg(c.size));
            if (hasPrivateControls(v)) {
                QString t = v.toString();
                for (QChar &ch : t)
                    if (ch.unicode() >= 0xE000 && ch.unicode() < 0xE020)
                        ch = QChar(ch.unicode() - 0xE000);
                w.setText(slot, t);
            } else {
                w.setText(slot, v);
            }
            return;
        case Storage::Bytes: {
            const QByteArray b = QByteArray::fromBase64(v.toLatin1());
            if (c.type == ftBytes && c.size > 0 && b.size() > c.size)
                badValue(c, v);
            w.setBytes(slot, b.constData(), b.size());
            return;
        }
        case Storage::None:
            return;
        }
    }

    static bool hasPrivateControls(QStringView v)
    {
        for (QChar ch : v)
            if (ch.unicode() >= 0xE000 && ch.unicode() < 0xE020)
                return true;
        return false;
    }

    QXmlStreamReader xml_;
    QString source_;
    std::vector<Storage> layout_;
    std::vector<QString> attrNames_;
    QHash<QString, int> lookup_;
};

}  // namespace

QString packetAttributeName(const QString &fieldName)
{
    bool valid = !fieldName.isEmpty() && nameStartChar(fieldName[0]);
    for (qsizetype i = 1; valid && i < fieldName.size(); ++i)
        valid = nameChar(fieldName[i]);
    if (valid && !fieldName.startsWith(u"xml", Qt::CaseInsensitive) && !fieldName.contains(u"_x"))
        return fieldName;
    QString out;
    for (qsizetype i = 0; i < fieldName.size(); ++i) {
        const QChar ch = fieldName[i];
        const bool ok = i == 0 ? nameStartChar(ch) : nameChar(ch);
        const bool escapeX = ch == u'_' && i + 1 < fieldName.size() && fieldName[i + 1] == u'x';
        if (ok && !escapeX && !(i < 3 && out.isEmpty() && fieldName.startsWith(u"xml", Qt::CaseInsensitive)))
            out += ch;
        else
            out += QStringLiteral("_x%1_").arg(ch.unicode(), 4, 16, QLatin1Char('0'));
    }
    return out;
}

void writeDataPacket(QIODevice &out, const std::vector<PacketColumn> &columns,
                     const RecordStore &store, const std::vector<std::uint32_t> &order)
{
    QByteArray buf;
    buf.reserve(1 << 20);
    auto flush = [&](bool force) {
        if (!force && buf.size() < (1 << 20))
            return;
        if (out.write(buf) != buf.size())
            throw EDatabaseError(QStringLiteral("Ошибка записи файла таблицы: %1").arg(out.errorString()));
        buf.clear();
    };
    buf.append("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n");
    buf.append("<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>");
    std::vector<QByteArray> attr;
    for (const PacketColumn &c : columns) {
        const TypeCode *tc = codeOfType(c.type);
        if (!tc)
            throw EDatabaseError(QStringLiteral("Поле '%1' типа %2 нельзя сохранить в файл таблицы")
                                     .arg(c.name, fieldTypeName(c.type)));
        buf.append("<FIELD attrname=\"");
        appendEscaped(buf, c.name);
        buf.append("\" fieldtype=\"");
        buf.append(tc->code);
        buf.append('"');
        if (c.type == ftBCD || c.type == ftFMTBcd) {
            buf.append(" DECIMALS=\"");
            appendInt(buf, c.size);
            buf.append("\" WIDTH=\"");
            appendInt(buf, c.precision > 0 ? c.precision : 18);
            buf.append('"');
        } else if (c.type == ftWideString || c.type == ftFixedWideChar) {
            buf.append(" WIDTH=\"");
            appendInt(buf, qint64(c.size) * 2);
            buf.append('"');
        } else if ((isStringType(c.type) && !isBlobType(c.type)) || c.type == ftBytes || c.type == ftVarBytes) {
            buf.append(" WIDTH=\"");
            appendInt(buf, c.size);
            buf.append('"');
        }
        if (tc->subtype) {
            buf.append(" SUBTYPE=\"");
            buf.append(tc->subtype);
            buf.append('"');
        }
        if (c.required)
            buf.append(" required=\"true\"");
        buf.append("/>");
        attr.push_back(" " + packetAttributeName(c.name).toUtf8() + "=\"");
    }
    buf.append("</FIELDS><PARAMS/></METADATA><ROWDATA>");
    for (std::uint32_t id : order) {
        if (!store.alive(id))
            continue;
        const RecordView r = store.view(id);
        buf.append("<ROW");
        for (size_t i = 0; i < columns.size(); ++i) {
            const int s = int(i);
            if (r.isNull(s))
                continue;
            const PacketColumn &c = columns[i];
            buf.append(attr[i]);
            switch (storageOf(c.type)) {
            case Storage::Int:
                if (c.type == ftBoolean)
                    buf.append(r.intAt(s) ? "TRUE" : "FALSE");
                else
                    appendInt(buf, r.intAt(s));
                break;
            case Storage::Float:
                appendDouble(buf, r.floatAt(s));
                break;
            case Storage::Money:
                appendMoney(buf, r.intAt(s));
                break;
            case Storage::Date:
                appendDate(buf, c.type, r.floatAt(s));
                break;
            case Storage::Text:
                appendEscaped(buf, r.textAt(s));
                break;
            case Storage::Bytes:
                buf.append(r.bytesAt(s).toBase64());
                break;
            case Storage::None:
                break;
            }
            buf.append('"');
        }
        buf.append("/>");
        flush(false);
    }
    buf.append("</ROWDATA></DATAPACKET>\r\n");
    flush(true);
}

PacketData readDataPacket(QIODevice &in, const QString &sourceName)
{
    PacketReader r(in, sourceName);
    return r.read();
}

}  // namespace kw::ds
