#include "platform/printing/QRCffFont.h"

#include <cstdint>
#include <vector>

namespace {

// Operators of the dictionaries (two-byte ones as 1200 + their second byte).
enum : int {
    kCharset = 15,
    kEncoding = 16,
    kCharStrings = 17,
    kPrivate = 18,
    kSubrs = 19,
    kSyntheticBase = 1220,
    kRos = 1230,
    kCidFontVersion = 1231,
    kCidFontRevision = 1232,
    kCidFontType = 1233,
    kCidCount = 1234,
    kUidBase = 1235,
    kFdArray = 1236,
    kFdSelect = 1237,
    kFontName = 1238,
};

// The first string number of a font's own strings (those below are the standard strings).
constexpr int kFirstOwnString = 391;

struct Failure
{
    const char *what;
};

class Data
{
public:
    explicit Data(const QByteArray &d) : d_(d) {}
    size_t size() const { return size_t(d_.size()); }
    unsigned byte(size_t at) const
    {
        if (at >= size())
            throw Failure{"данные кончаются раньше времени"};
        return quint8(d_[qsizetype(at)]);
    }
    unsigned card(size_t at, unsigned bytes) const
    {
        unsigned v = 0;
        for (unsigned k = 0; k < bytes; ++k)
            v = (v << 8) | byte(at + k);
        return v;
    }
    QByteArray bytes(size_t from, size_t to) const
    {
        if (from > to || to > size())
            throw Failure{"данные кончаются раньше времени"};
        return d_.mid(qsizetype(from), qsizetype(to - from));
    }

private:
    const QByteArray &d_;
};

// An INDEX: where it starts and ends, and where each of its items lies.
struct Index
{
    size_t start = 0;
    size_t end = 0;
    std::vector<std::pair<size_t, size_t>> items;  // from, to
};

Index readIndex(const Data &d, size_t at)
{
    Index index;
    index.start = at;
    const unsigned count = d.card(at, 2);
    if (count == 0) {
        index.end = at + 2;
        return index;
    }
    const unsigned offSize = d.byte(at + 2);
    if (offSize < 1 || offSize > 4)
        throw Failure{"неверный размер смещений в списке"};
    const size_t offsets = at + 3;
    // Offsets count from the byte before the data.
    const size_t base = offsets + size_t(count + 1) * offSize - 1;
    if (base >= d.size())
        throw Failure{"данные кончаются раньше времени"};
    size_t previous = d.card(offsets, offSize);
    if (previous != 1)
        throw Failure{"неверное первое смещение в списке"};
    index.items.reserve(count);
    for (unsigned i = 1; i <= count; ++i) {
        const size_t next = d.card(offsets + size_t(i) * offSize, offSize);
        if (next < previous || base + next > d.size())
            throw Failure{"неверное смещение в списке"};
        index.items.emplace_back(base + previous, base + next);
        previous = next;
    }
    index.end = base + previous;
    return index;
}

// One entry of a dictionary: its operator, its operands as written and, for
// whole numbers, their values.
struct Entry
{
    int op = 0;
    QByteArray operands;
    std::vector<qint64> values;
};

std::vector<Entry> readDict(const Data &d, size_t from, size_t to)
{
    if (to > d.size() || from > to)
        throw Failure{"словарь за пределами данных"};
    std::vector<Entry> entries;
    Entry current;
    size_t at = from;
    size_t operandStart = from;
    while (at < to) {
        const unsigned b0 = d.byte(at);
        if (b0 <= 21) {
            int op = int(b0);
            ++at;
            if (b0 == 12) {
                if (at >= to)
                    throw Failure{"оборванный оператор словаря"};
                op = 1200 + int(d.byte(at));
                ++at;
            }
            current.op = op;
            current.operands = d.bytes(operandStart, at - (op >= 1200 ? 2 : 1));
            entries.push_back(std::move(current));
            current = Entry();
            operandStart = at;
            continue;
        }
        if (current.values.size() >= 48)
            throw Failure{"слишком много значений в словаре"};
        if (b0 == 28) {
            current.values.push_back(qint16(d.card(at + 1, 2)));
            at += 3;
        } else if (b0 == 29) {
            current.values.push_back(qint32(d.card(at + 1, 4)));
            at += 5;
        } else if (b0 == 30) {
            // A real number: nibbles up to the one that ends it.
            ++at;
            for (;;) {
                const unsigned b = d.byte(at++);
                if ((b >> 4) == 0xF || (b & 0xF) == 0xF)
                    break;
            }
            current.values.push_back(0);
        } else if (b0 >= 32 && b0 <= 246) {
            current.values.push_back(int(b0) - 139);
            ++at;
        } else if (b0 >= 247 && b0 <= 250) {
            current.values.push_back((int(b0) - 247) * 256 + int(d.byte(at + 1)) + 108);
            at += 2;
        } else if (b0 >= 251 && b0 <= 254) {
            current.values.push_back(-(int(b0) - 251) * 256 - int(d.byte(at + 1)) - 108);
            at += 2;
        } else {
            throw Failure{"неизвестный байт в словаре"};
        }
        if (at > to)
            throw Failure{"оборванное значение словаря"};
    }
    if (operandStart != to)
        throw Failure{"словарь без последнего оператора"};
    return entries;
}

const Entry *find(const std::vector<Entry> &dict, int op)
{
    for (const Entry &e : dict)
        if (e.op == op)
            return &e;
    return nullptr;
}

// ---- writing

void putOp(QByteArray &out, int op)
{
    if (op >= 1200) {
        out += char(12);
        out += char(op - 1200);
    } else {
        out += char(op);
    }
}

// A whole number in five bytes, whatever its value: offsets are written so that
// the sizes of the dictionaries do not depend on them.
void putFixed(QByteArray &out, qint64 v)
{
    const quint32 u = quint32(qint32(v));
    out += char(29);
    out += char(u >> 24);
    out += char((u >> 16) & 0xFF);
    out += char((u >> 8) & 0xFF);
    out += char(u & 0xFF);
}

void putNumber(QByteArray &out, qint64 v)
{
    if (v >= -107 && v <= 107) {
        out += char(v + 139);
    } else if (v >= -32768 && v <= 32767) {
        out += char(28);
        out += char((v >> 8) & 0xFF);
        out += char(v & 0xFF);
    } else {
        putFixed(out, v);
    }
}

QByteArray indexOf(const std::vector<QByteArray> &items)
{
    QByteArray out;
    const unsigned count = unsigned(items.size());
    out += char(count >> 8);
    out += char(count & 0xFF);
    if (count == 0)
        return out;
    size_t total = 1;
    for (const QByteArray &i : items)
        total += size_t(i.size());
    const unsigned offSize = total <= 0xFF ? 1 : total <= 0xFFFF ? 2 : total <= 0xFFFFFF ? 3 : 4;
    out += char(offSize);
    size_t offset = 1;
    auto putOffset = [&](size_t v) {
        for (int k = int(offSize) - 1; k >= 0; --k)
            out += char((v >> (8 * k)) & 0xFF);
    };
    putOffset(offset);
    for (const QByteArray &i : items) {
        offset += size_t(i.size());
        putOffset(offset);
    }
    for (const QByteArray &i : items)
        out += i;
    return out;
}

// A private dictionary with its local subroutines placed right after it.
struct Private
{
    std::vector<Entry> entries;
    QByteArray subrs;  // the INDEX, empty when there is none

    QByteArray dict() const
    {
        QByteArray out;
        for (const Entry &e : entries) {
            out += e.operands;
            putOp(out, e.op);
        }
        if (!subrs.isEmpty()) {
            // The subroutines' offset counts from the dictionary's start: its own size.
            putFixed(out, out.size() + 6);
            putOp(out, kSubrs);
        }
        return out;
    }
};

Private readPrivate(const Data &d, const Entry *where)
{
    Private p;
    if (!where)
        return p;
    if (where->values.size() != 2 || where->values[0] < 0 || where->values[1] < 0)
        throw Failure{"неверная ссылка на частный словарь"};
    const size_t size = size_t(where->values[0]), offset = size_t(where->values[1]);
    if (offset > d.size() || size > d.size() - offset)
        throw Failure{"частный словарь за пределами данных"};
    for (Entry &e : readDict(d, offset, offset + size)) {
        if (e.op != kSubrs) {
            p.entries.push_back(std::move(e));
            continue;
        }
        if (e.values.size() != 1 || e.values[0] <= 0)
            throw Failure{"неверная ссылка на подпрограммы"};
        const Index subrs = readIndex(d, offset + size_t(e.values[0]));
        p.subrs = d.bytes(subrs.start, subrs.end);
    }
    return p;
}

QByteArray convert(const QByteArray &cff)
{
    const Data d(cff);
    if (d.byte(0) != 1)
        throw Failure{"неизвестная версия CFF"};
    const Index names = readIndex(d, d.byte(2));
    const Index tops = readIndex(d, names.end);
    const Index strings = readIndex(d, tops.end);
    const Index globalSubrs = readIndex(d, strings.end);
    if (names.items.size() != 1 || tops.items.size() != 1)
        throw Failure{"не один шрифт в наборе"};
    const std::vector<Entry> top = readDict(d, tops.items[0].first, tops.items[0].second);

    const Entry *charStringsEntry = find(top, kCharStrings);
    if (!charStringsEntry || charStringsEntry->values.size() != 1 || charStringsEntry->values[0] <= 0)
        throw Failure{"нет глифов"};
    const Index charStrings = readIndex(d, size_t(charStringsEntry->values[0]));
    const size_t glyphs = charStrings.items.size();
    if (glyphs == 0 || glyphs > 0xFFFF)
        throw Failure{"неверное число глифов"};

    // The font dictionaries (their entries other than Private), their private
    // dictionaries, and the dictionary of each glyph.
    std::vector<std::vector<Entry>> fonts;
    std::vector<Private> privates;
    std::vector<quint8> fdOfGlyph(glyphs, 0);
    if (!find(top, kRos)) {
        fonts.emplace_back();
        privates.push_back(readPrivate(d, find(top, kPrivate)));
    } else {
        const Entry *fdArrayAt = find(top, kFdArray);
        const Entry *fdSelectAt = find(top, kFdSelect);
        if (!fdArrayAt || !fdSelectAt || fdArrayAt->values.size() != 1 || fdSelectAt->values.size() != 1 ||
            fdArrayAt->values[0] <= 0 || fdSelectAt->values[0] <= 0)
            throw Failure{"нет словарей шрифтов"};
        const Index fdArray = readIndex(d, size_t(fdArrayAt->values[0]));
        if (fdArray.items.empty() || fdArray.items.size() > 255)
            throw Failure{"неверное число словарей шрифтов"};
        for (const auto &[from, to] : fdArray.items) {
            std::vector<Entry> font;
            const Entry *privateAt = nullptr;
            std::vector<Entry> all = readDict(d, from, to);
            for (const Entry &e : all)
                if (e.op == kPrivate)
                    privateAt = &e;
            privates.push_back(readPrivate(d, privateAt));
            for (Entry &e : all)
                if (e.op != kPrivate)
                    font.push_back(std::move(e));
            fonts.push_back(std::move(font));
        }
        const size_t at = size_t(fdSelectAt->values[0]);
        const unsigned format = d.byte(at);
        if (format == 0) {
            for (size_t g = 0; g < glyphs; ++g)
                fdOfGlyph[g] = quint8(d.byte(at + 1 + g));
        } else if (format == 3) {
            const unsigned ranges = d.card(at + 1, 2);
            if (ranges == 0 || d.card(at + 3, 2) != 0)
                throw Failure{"неверный выбор словарей глифов"};
            for (unsigned r = 0; r < ranges; ++r) {
                const size_t first = d.card(at + 3 + 3 * r, 2);
                const unsigned fd = d.byte(at + 5 + 3 * r);
                const size_t next = d.card(at + 6 + 3 * r, 2);
                if (next < first || next > glyphs)
                    throw Failure{"неверный выбор словарей глифов"};
                for (size_t g = first; g < next; ++g)
                    fdOfGlyph[g] = quint8(fd);
            }
        } else {
            throw Failure{"неизвестный формат выбора словарей глифов"};
        }
        for (const quint8 fd : fdOfGlyph)
            if (fd >= fonts.size())
                throw Failure{"глиф ссылается на несуществующий словарь"};
    }

    // The strings: the font's own, then the registry and its ordering.
    std::vector<QByteArray> ownStrings;
    for (const auto &[from, to] : strings.items)
        ownStrings.push_back(d.bytes(from, to));
    if (ownStrings.size() + 2 > 65000 - kFirstOwnString)
        throw Failure{"слишком много строк"};
    const qint64 adobe = kFirstOwnString + qint64(ownStrings.size());
    ownStrings.push_back(QByteArrayLiteral("Adobe"));
    ownStrings.push_back(QByteArrayLiteral("Identity"));

    auto topDict = [&](qint64 charsetAt, qint64 charStringsAt, qint64 fdArrayAt, qint64 fdSelectAt) {
        QByteArray out;
        putNumber(out, adobe);
        putNumber(out, adobe + 1);
        putNumber(out, 0);
        putOp(out, kRos);
        for (const Entry &e : top) {
            switch (e.op) {
            case kCharset:
            case kEncoding:
            case kCharStrings:
            case kPrivate:
            case kSyntheticBase:
            case kRos:
            case kCidFontVersion:
            case kCidFontRevision:
            case kCidFontType:
            case kCidCount:
            case kUidBase:
            case kFdArray:
            case kFdSelect:
            case kFontName:
                continue;
            default:
                out += e.operands;
                putOp(out, e.op);
            }
        }
        putNumber(out, qint64(glyphs));
        putOp(out, kCidCount);
        putFixed(out, charsetAt);
        putOp(out, kCharset);
        putFixed(out, charStringsAt);
        putOp(out, kCharStrings);
        putFixed(out, fdArrayAt);
        putOp(out, kFdArray);
        putFixed(out, fdSelectAt);
        putOp(out, kFdSelect);
        return out;
    };
    auto fdArrayIndex = [&](const std::vector<qint64> &privateOffsets) {
        std::vector<QByteArray> dicts;
        for (size_t f = 0; f < fonts.size(); ++f) {
            QByteArray out;
            for (const Entry &e : fonts[f]) {
                out += e.operands;
                putOp(out, e.op);
            }
            putFixed(out, privates[f].dict().size());
            putFixed(out, privateOffsets[f]);
            putOp(out, kPrivate);
            dicts.push_back(out);
        }
        return indexOf(dicts);
    };

    // CID n is glyph n: one range from CID 1 over all glyphs after .notdef.
    QByteArray charset;
    if (glyphs > 1) {
        charset += char(2);
        charset += char(0);
        charset += char(1);
        charset += char(((glyphs - 2) >> 8) & 0xFF);
        charset += char((glyphs - 2) & 0xFF);
    } else {
        charset += char(0);
    }
    QByteArray fdSelect;
    std::vector<std::pair<size_t, quint8>> ranges;
    for (size_t g = 0; g < glyphs; ++g)
        if (ranges.empty() || ranges.back().second != fdOfGlyph[g])
            ranges.emplace_back(g, fdOfGlyph[g]);
    fdSelect += char(3);
    fdSelect += char(ranges.size() >> 8);
    fdSelect += char(ranges.size() & 0xFF);
    for (const auto &[first, fd] : ranges) {
        fdSelect += char(first >> 8);
        fdSelect += char(first & 0xFF);
        fdSelect += char(fd);
    }
    fdSelect += char(glyphs >> 8);
    fdSelect += char(glyphs & 0xFF);

    const QByteArray header("\x01\x00\x04\x04", 4);
    const QByteArray nameIndex = d.bytes(names.start, names.end);
    const QByteArray stringIndex = indexOf(ownStrings);
    const QByteArray globalSubrIndex = d.bytes(globalSubrs.start, globalSubrs.end);
    const QByteArray charStringIndex = d.bytes(charStrings.start, charStrings.end);
    // The sizes of the dictionaries do not depend on the offsets in them.
    const size_t topSize = size_t(indexOf({topDict(0, 0, 0, 0)}).size());
    const size_t fdArraySize = size_t(fdArrayIndex(std::vector<qint64>(fonts.size(), 0)).size());

    size_t at = size_t(header.size() + nameIndex.size()) + topSize + size_t(stringIndex.size() + globalSubrIndex.size());
    const qint64 charsetOffset = qint64(at);
    at += size_t(charset.size());
    const qint64 fdSelectOffset = qint64(at);
    at += size_t(fdSelect.size());
    const qint64 charStringsOffset = qint64(at);
    at += size_t(charStringIndex.size());
    const qint64 fdArrayOffset = qint64(at);
    at += fdArraySize;
    std::vector<qint64> privateOffsets;
    for (const Private &p : privates) {
        privateOffsets.push_back(qint64(at));
        at += size_t(p.dict().size() + p.subrs.size());
    }
    if (at > 0x7FFFFFFF)
        throw Failure{"шрифт слишком велик"};

    QByteArray out;
    out.reserve(qsizetype(at));
    out += header;
    out += nameIndex;
    out += indexOf({topDict(charsetOffset, charStringsOffset, fdArrayOffset, fdSelectOffset)});
    out += stringIndex;
    out += globalSubrIndex;
    out += charset;
    out += fdSelect;
    out += charStringIndex;
    out += fdArrayIndex(privateOffsets);
    for (const Private &p : privates) {
        out += p.dict();
        out += p.subrs;
    }
    return out;
}

}  // namespace

QByteArray QRCidKeyedCff(const QByteArray &cff, QString *error)
{
    try {
        return convert(cff);
    } catch (const Failure &f) {
        if (error)
            *error = QString::fromUtf8(f.what);
        return QByteArray();
    }
}
