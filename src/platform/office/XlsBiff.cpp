/*
 * Reads the cells of a binary Excel workbook held in memory. The compound file is opened first and
 * yields the workbook stream, which is then read as a sequence of records. The workbook's own
 * records come first and supply the sheet list, number formats, code page and shared strings; the
 * cells of each worksheet are read afterwards from the offset in that list, because they refer to
 * those tables. Records and string segments point into the stream instead of copying it, so it has
 * to outlive them. Failures are reported as a status.
 */
#include "platform/office/XlsBiff.h"

#include "platform/office/ExcelNumberFormat.h"
#include "platform/rtl/CodePages.h"

#include <algorithm>
#include <cstring>

namespace kw::office::detail {

namespace {

// Sector numbers with a special meaning: the end of a chain and an unused entry.
constexpr quint32 kEndOfChain = 0xFFFFFFFE;
constexpr quint32 kFreeSector = 0xFFFFFFFF;

// Little-endian and without a length check, so callers make sure beforehand that the bytes are
// there.
quint16 u16(const uchar *p)
{
    return quint16(p[0] | (p[1] << 8));
}

quint32 u32(const uchar *p)
{
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

double f64(const uchar *p)
{
    double d;
    // Copied because p need not be aligned for a double. The bytes are taken in the host's order,
    // which matches the file on little-endian machines.
    std::memcpy(&d, p, sizeof d);
    return d;
}

// The compound document (the container of ".xls" files): a FAT of sector chains, a
// directory, and a mini stream for small streams.
class CompoundFile
{
public:
    // Keeps a reference and a raw pointer into `file`, which has to outlive this object unchanged.
    explicit CompoundFile(const QByteArray &file) : f_(file), p_(reinterpret_cast<const uchar *>(file.constData())) {}

    // Loads the sector table, the directory and the mini FAT. It has to succeed before stream() is
    // called, since the mini stream is found through the first directory entry.
    bool open()
    {
        static const uchar sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
        if (f_.size() < 512 || std::memcmp(p_, sig, 8) != 0)
            return false;
        // Sector sizes are stored as powers of two: 9 means 512 bytes and 12 means 4096. Mini
        // sectors have to be 64 bytes (6), the size readMini() works with.
        const quint16 shift = u16(p_ + 0x1E);
        if ((shift != 9 && shift != 12) || u16(p_ + 0x20) != 6)
            return false;
        ssz_ = 1u << shift;
        // Sectors after the header, rounded up: a file of 1500 bytes with 512-byte sectors counts
        // 2. A last sector that is cut short is counted but refused by sector().
        sectors_ = quint32((f_.size() - ssz_ + ssz_ - 1) / ssz_);
        cutoff_ = u32(p_ + 0x38);
        // FAT sectors: 109 in the header, the rest in the DIFAT chain.
        std::vector<quint32> fatSectors;
        const quint32 fatCount = u32(p_ + 0x2C);
        // The table cannot have more sectors than the file; the check also bounds the memory taken
        // below.
        if (fatCount > sectors_)
            return false;
        for (int i = 0; i < 109 && fatSectors.size() < fatCount; ++i) {
            const quint32 s = u32(p_ + 0x4C + 4 * i);
            if (s == kFreeSector)
                break;
            fatSectors.push_back(s);
        }
        quint32 difat = u32(p_ + 0x44);
        quint32 difatLeft = u32(p_ + 0x48);
        while (fatSectors.size() < fatCount && difat != kEndOfChain && difat != kFreeSector) {
            // The header's count of DIFAT sectors limits the walk, so a chain that points back at
            // itself still ends.
            if (difatLeft-- == 0 || difat >= sectors_)
                return false;
            const uchar *sec = sector(difat);
            if (!sec)
                return false;
            // The last number in each DIFAT sector links to the next one: 512 bytes hold 127 table
            // sectors and the link.
            const quint32 per = ssz_ / 4 - 1;
            for (quint32 i = 0; i < per && fatSectors.size() < fatCount; ++i) {
                const quint32 s = u32(sec + 4 * i);
                if (s != kFreeSector)
                    fatSectors.push_back(s);
            }
            difat = u32(sec + 4 * per);
        }
        // Once joined, fat_[s] is the number of the sector that follows s in its chain.
        fat_.reserve(fatSectors.size() * (ssz_ / 4));
        for (quint32 s : fatSectors) {
            const uchar *sec = sector(s);
            if (!sec)
                return false;
            for (quint32 i = 0; i < ssz_ / 4; ++i)
                fat_.push_back(u32(sec + 4 * i));
        }
        QByteArray dir;
        // The length of the directory is not looked up, so the whole chain is read, bounded by the
        // size of the file.
        if (!readChain(u32(p_ + 0x30), fat_, qint64(sectors_) * ssz_, dir, false))
            return false;
        for (qsizetype off = 0; off + 128 <= dir.size(); off += 128) {
            const uchar *e = reinterpret_cast<const uchar *>(dir.constData()) + off;
            Entry entry;
            // The length is in bytes and includes the closing zero: "Book" has 10, and the loop
            // takes the units at 0, 2, 4 and 6. The cap keeps a wrong length inside the 64-byte
            // name field.
            const int nameBytes = std::min<int>(u16(e + 0x40), 64);
            for (int i = 0; i + 1 < nameBytes - 1; i += 2)
                entry.name += QChar(char16_t(u16(e + i)));
            entry.type = e[0x42];
            entry.start = u32(e + 0x74);
            entry.size = u32(e + 0x78);  // the high half is unreliable in version 3 files
            entries_.push_back(entry);
        }
        // The first entry has to be the root storage, since its chain holds the mini stream.
        if (entries_.empty() || entries_[0].type != 5)
            return false;
        if (!readChain(u32(p_ + 0x3C), fat_, qint64(sectors_) * ssz_, miniFatBytes_, false))
            return false;
        return true;
    }

    // The stream of that name (letter case ignored); false when absent or damaged.
    bool stream(QStringView name, QByteArray &out)
    {
        for (const Entry &e : entries_) {
            // Type 2 is a stream. Entries are tried in stored order without following the
            // directory tree, and the first match decides even when it turns out to be damaged.
            if (e.type != 2 || e.name.compare(name, Qt::CaseInsensitive) != 0)
                continue;
            if (qint64(e.size) > f_.size())
                return false;
            // Streams below the cutoff lie in the mini stream, and their start is a mini sector
            // number. With a cutoff of 4096, a stream of 4095 bytes is read there and one of 4096
            // from ordinary sectors.
            if (e.size < cutoff_)
                return readMini(e.start, e.size, out);
            if (!readChain(e.start, fat_, e.size, out, true))
                return false;
            return true;
        }
        return false;
    }

private:
    struct Entry
    {
        QString name;
        uchar type = 0;
        quint32 start = 0;
        quint32 size = 0;
    };

    const uchar *sector(quint32 s) const
    {
        // The header takes the place of one sector, so sector 0 begins at offset 512 in a file
        // with 512-byte sectors. The 64-bit sum cannot wrap for large sector numbers.
        const qint64 off = (qint64(s) + 1) * ssz_;
        if (s >= sectors_ || off + ssz_ > f_.size())
            return nullptr;
        return p_ + off;
    }

    // Follows a chain; `size` bytes are wanted when `exact`, otherwise the whole chain
    // (bounded by `size`).
    bool readChain(quint32 start, const std::vector<quint32> &fat, qint64 size, QByteArray &out, bool exact) const
    {
        out.clear();
        std::vector<bool> seen(sectors_, false);
        quint32 s = start;
        while (s != kEndOfChain && out.size() < size) {
            if (s >= fat.size() || s >= sectors_ || seen[s])
                return false;  // outside the file, or a chain that loops
            seen[s] = true;
            const uchar *sec = sector(s);
            if (!sec)
                return false;
            out.append(reinterpret_cast<const char *>(sec), ssz_);
            s = fat[s];
        }
        // Chains consist of whole sectors: a stream of 1000 bytes arrives as 1024 and is cut. A
        // chain shorter than the promised size counts as damage.
        if (exact) {
            if (out.size() < size)
                return false;
            out.truncate(size);
        }
        return true;
    }

    // Like readChain(), but in 64-byte pieces of the mini stream, linked through the mini FAT. An
    // empty stream succeeds without looking at its start.
    bool readMini(quint32 start, quint32 size, QByteArray &out)
    {
        if (!miniLoaded_) {
            // Set before the attempt, so loading is tried once. After a failure the mini stream
            // stays empty and the bounds check below refuses each piece.
            miniLoaded_ = true;
            const Entry &root = entries_[0];
            if (!readChain(root.start, fat_, std::min<qint64>(root.size, f_.size()), miniStream_, false))
                miniStream_.clear();
        }
        out.clear();
        const quint32 miniCount = quint32(miniFatBytes_.size() / 4);
        const uchar *mf = reinterpret_cast<const uchar *>(miniFatBytes_.constData());
        std::vector<bool> seen(miniCount, false);
        quint32 s = start;
        while (s != kEndOfChain && out.size() < qint64(size)) {
            if (s >= miniCount || seen[s])
                return false;
            seen[s] = true;
            const qint64 off = qint64(s) * 64;
            if (off + 64 > miniStream_.size())
                return false;
            out.append(miniStream_.constData() + off, 64);
            s = u32(mf + 4 * s);
        }
        if (out.size() < qint64(size))
            return false;
        out.truncate(size);
        return true;
    }

    const QByteArray &f_;
    const uchar *p_;
    quint32 ssz_ = 512;
    quint32 sectors_ = 0;
    quint32 cutoff_ = 4096;
    std::vector<quint32> fat_;
    std::vector<Entry> entries_;
    QByteArray miniFatBytes_;
    QByteArray miniStream_;
    bool miniLoaded_ = false;
};

// One record of the stream. `data` points into the stream's bytes and is valid only as long as
// they are.
struct Record
{
    quint16 id = 0;
    const uchar *data = nullptr;
    int len = 0;
};

class RecordReader
{
public:
    explicit RecordReader(const QByteArray &s)
        : p_(reinterpret_cast<const uchar *>(s.constData())), n_(s.size())
    {
    }
    // Checks only that a record header fits at the position; whether a sensible record starts
    // there is for the caller to test.
    bool seek(qint64 pos)
    {
        if (pos < 0 || pos + 4 > n_)
            return false;
        pos_ = pos;
        return true;
    }
    // The id of the next record (0 at the end).
    quint16 peekId() const { return pos_ + 4 <= n_ ? u16(p_ + pos_) : 0; }
    // A record is a 2-byte id, a 2-byte length and the data. A record that runs past the end gives
    // false just like the end itself, without moving on; `r` may be half filled then and must not
    // be used.
    bool next(Record &r)
    {
        if (pos_ + 4 > n_)
            return false;
        r.id = u16(p_ + pos_);
        r.len = u16(p_ + pos_ + 2);
        if (pos_ + 4 + r.len > n_)
            return false;
        r.data = p_ + pos_ + 4;
        pos_ += 4 + r.len;
        return true;
    }

private:
    const uchar *p_;
    qint64 n_;
    qint64 pos_ = 0;
};

// Text of the older format in the workbook's code page.
QString eightBit(const uchar *p, int n, int codePage)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(p), std::max(0, n));
    switch (codePage) {
    case 1251: return decodeCodePage(CodePage::Win1251, bytes);
    case 866: return decodeCodePage(CodePage::Cp866, bytes);
    case 20866: return decodeCodePage(CodePage::Koi8R, bytes);
    default: return QString::fromLatin1(bytes.data(), bytes.size());
    }
}

// The shared-string table: the SST record and its CONTINUE records read as one stream;
// characters that run on into the next record start there with a new flags byte.
class Segments
{
public:
    void add(const uchar *p, int n) { segs_.push_back({p, n}); }
    // Steps over segments that are used up, which is why byte() can read at the position right
    // after it.
    bool atEnd()
    {
        skipEmpty();
        return si_ >= segs_.size();
    }
    bool byte(uchar &b)
    {
        if (atEnd())
            return false;
        b = segs_[si_].p[pos_++];
        return true;
    }
    // Read byte by byte, so a number may begin in one record and end in the next.
    bool u16v(quint16 &v)
    {
        uchar a, b;
        if (!byte(a) || !byte(b))
            return false;
        v = quint16(a | (b << 8));
        return true;
    }
    bool u32v(quint32 &v)
    {
        quint16 a, b;
        if (!u16v(a) || !u16v(b))
            return false;
        v = quint32(a) | (quint32(b) << 16);
        return true;
    }
    // Crosses record boundaries without expecting a flags byte; only characters that run on have
    // one.
    bool skip(qint64 n)
    {
        while (n > 0) {
            if (atEnd())
                return false;
            const int take = int(std::min<qint64>(n, segs_[si_].n - pos_));
            pos_ += take;
            n -= take;
        }
        return true;
    }
    // Does not use atEnd(), which would step into the next record and leave its flags byte to be
    // taken for text. Example: of 10 narrow characters 4 fit in this record; if the next one
    // starts with 0x01, the other 6 are read from 12 bytes.
    bool chars(int cch, bool wide, QString &out)
    {
        out.clear();
        out.reserve(cch);
        while (cch > 0) {
            if (si_ >= segs_.size())
                return false;
            if (pos_ >= segs_[si_].n) {
                ++si_;
                pos_ = 0;
                if (si_ >= segs_.size() || segs_[si_].n < 1)
                    return false;
                // The width may change at each boundary, so the flag given by the caller holds
                // only for the first part.
                wide = segs_[si_].p[0] & 0x01;
                pos_ = 1;
            }
            const Seg &sg = segs_[si_];
            const int avail = sg.n - pos_;
            if (wide) {
                const int n = std::min(cch, avail / 2);
                // A single byte left over cannot hold a wide character, and such a character is
                // not put together across two records.
                if (n == 0)
                    return false;
                for (int i = 0; i < n; ++i)
                    out += QChar(char16_t(u16(sg.p + pos_ + 2 * i)));
                pos_ += 2 * n;
                cch -= n;
            } else {
                const int n = std::min(cch, avail);
                // Narrow characters are UTF-16 units with the zero high byte left out, hence
                // Latin-1 whatever the workbook's code page.
                out += QString::fromLatin1(reinterpret_cast<const char *>(sg.p + pos_), n);
                pos_ += n;
                cch -= n;
            }
        }
        return true;
    }

private:
    struct Seg
    {
        const uchar *p;
        int n;
    };
    void skipEmpty()
    {
        while (si_ < segs_.size() && pos_ >= segs_[si_].n) {
            ++si_;
            pos_ = 0;
        }
    }
    std::vector<Seg> segs_;
    size_t si_ = 0;
    int pos_ = 0;
};

// The shared strings; false when the table is damaged or longer than allowed.
bool readSharedStrings(Segments &seg, qint64 maxStrings, std::vector<QString> &out, bool &tooBig)
{
    quint32 total = 0, unique = 0;
    if (!seg.u32v(total) || !seg.u32v(unique))
        return false;
    for (quint32 i = 0; i < unique; ++i) {
        if (seg.atEnd())
            break;  // a count larger than the table: keep what is there
        // Tested before each string is read, so exactly maxStrings strings are still accepted.
        if (qint64(out.size()) >= maxStrings) {
            tooBig = true;
            return false;
        }
        quint16 cch = 0;
        uchar flags = 0;
        quint16 runs = 0;
        quint32 ext = 0;
        if (!seg.u16v(cch) || !seg.byte(flags))
            return false;
        // Bit 0x08 announces formatting runs of 4 bytes each and bit 0x04 a block of extended
        // data. Their sizes stand before the characters and their contents after them; both have
        // to be skipped exactly, or the next string would start in the wrong place.
        if ((flags & 0x08) && !seg.u16v(runs))
            return false;
        if ((flags & 0x04) && !seg.u32v(ext))
            return false;
        QString text;
        if (!seg.chars(cch, flags & 0x01, text) || !seg.skip(qint64(runs) * 4) || !seg.skip(ext))
            return false;
        out.push_back(std::move(text));
    }
    return true;
}

// A string of the newer format: cch characters after a flags byte at `flagsAt`; rich
// text and extended data announce their sizes before the characters.
QString biff8String(const Record &r, int flagsAt, int cch)
{
    if (flagsAt >= r.len)
        return QString();
    const uchar flags = r.data[flagsAt];
    // The optional sizes move the text: with flags 0x09 the wide characters begin 3 bytes after
    // flagsAt. A count larger than the record is cut to what is there.
    int at = flagsAt + 1;
    if (flags & 0x08)
        at += 2;
    if (flags & 0x04)
        at += 4;
    if (flags & 0x01) {
        const int n = std::max(0, std::min(cch, (r.len - at) / 2));
        QString s(n, Qt::Uninitialized);
        for (int i = 0; i < n; ++i)
            s[i] = QChar(char16_t(u16(r.data + at + 2 * i)));
        return s;
    }
    const int n = std::max(0, std::min(cch, r.len - at));
    return QString::fromLatin1(reinterpret_cast<const char *>(r.data + at), n);
}

// Decodes a number packed into 32 bits. Bit 0x02 marks a signed 30-bit integer, otherwise the
// upper 30 bits are the top of a double; bit 0x01 divides by 100. Example: 49383 has both bits
// set, 49383 >> 2 is 12345, and the result is 123.45; 0x3FF00000 is the double 1.0.
double rkValue(quint32 rk)
{
    double v;
    if (rk & 0x02) {
        // The cast to a signed type comes before the shift so that negative numbers keep their
        // sign.
        v = double(qint32(rk) >> 2);
    } else {
        const quint64 bits = quint64(rk & 0xFFFFFFFC) << 32;
        std::memcpy(&v, &bits, sizeof v);
    }
    return (rk & 0x01) ? v / 100 : v;
}

// One line of the workbook's sheet list; `offset` is where the sheet's first record stands in the
// stream.
struct SheetEntry
{
    QString name;
    quint32 offset = 0;
    uchar kind = 0;
};

enum class SheetRead { Ok, Damaged, TooBig };

// Fills `sheet` from the records at `offset` up to the matching end record, with the cells sorted
// by row and column. Texts go into sheet.texts and the cells hold their index. Records too short
// for their type are passed over, and a sheet that breaks off keeps the cells read so far.
// maxCells applies to each sheet separately.
SheetRead readSheetCells(const QByteArray &stream, quint32 offset, bool biff8, int codePage, qint64 maxCells,
                         const std::vector<QString> &sst, BiffSheet &sheet)
{
    RecordReader rr(stream);
    Record r;
    if (!rr.seek(offset) || !rr.next(r) || (r.id != 0x0809 && r.id != 0x0409))
        return SheetRead::Damaged;
    int depth = 0;
    qint64 pendingText = -1;  // a formula waiting for its text result
    bool ordered = true;
    // Appends the cell, then returns false once the limit is exceeded. It also notes when a cell
    // does not come strictly after the one before it, so that sorting is done only if needed.
    auto add = [&](BiffCell c) {
        if (!sheet.cells.empty()) {
            const BiffCell &last = sheet.cells.back();
            if (c.row < last.row || (c.row == last.row && c.column <= last.column))
                ordered = false;
        }
        sheet.cells.push_back(c);
        return qint64(sheet.cells.size()) <= maxCells;
    };
    // Row, column and format index open the cell records alike; the caller has checked that these
    // 6 bytes exist.
    auto cellAt = [&](const Record &rec, BiffCell::Kind kind) {
        BiffCell c;
        c.row = u16(rec.data);
        c.column = u16(rec.data + 2);
        c.xf = u16(rec.data + 4);
        c.kind = kind;
        return c;
    };
    while (rr.next(r)) {
        if (r.id == 0x0809 || r.id == 0x0409) {  // an embedded chart and the like
            ++depth;
            continue;
        }
        if (r.id == 0x000A) {
            // At depth 0 this record ends the sheet; deeper down it closes an embedded part, whose
            // cells are not the sheet's.
            if (depth-- == 0)
                break;
            continue;
        }
        if (depth > 0)
            continue;
        // A text result belongs to the formula right before it. Only shared-formula, array and
        // table records may stand in between; any other record cancels the wait, so a stray STRING
        // cannot land in the wrong cell.
        if (r.id != 0x0207)
            pendingText = r.id == 0x04BC || r.id == 0x0221 || r.id == 0x0236 ? pendingText : -1;
        switch (r.id) {
        case 0x0203:  // NUMBER
            if (r.len >= 14) {
                BiffCell c = cellAt(r, BiffCell::Number);
                c.number = f64(r.data + 6);
                if (!add(c))
                    return SheetRead::TooBig;
            }
            break;
        case 0x027E:  // RK
            if (r.len >= 10) {
                BiffCell c = cellAt(r, BiffCell::Number);
                c.number = rkValue(u32(r.data + 6));
                if (!add(c))
                    return SheetRead::TooBig;
            }
            break;
        case 0x00BD:  // MULRK
            if (r.len >= 6) {
                const quint16 row = u16(r.data);
                const quint16 first = u16(r.data + 2);
                // The record holds row and first column (4 bytes), 6 bytes for each cell and the
                // last column (2 bytes). A length of 18 gives 2 cells, in columns first and first
                // + 1.
                const int count = (r.len - 6) / 6;
                for (int i = 0; i < count; ++i) {
                    BiffCell c;
                    c.row = row;
                    c.column = quint16(first + i);
                    c.xf = u16(r.data + 4 + 6 * i);
                    c.number = rkValue(u32(r.data + 6 + 6 * i));
                    if (!add(c))
                        return SheetRead::TooBig;
                }
            }
            break;
        case 0x00FD:  // LABELSST
            if (r.len >= 10) {
                const quint32 index = u32(r.data + 6);
                // An index outside the shared strings means that the tables do not fit together,
                // so the sheet is given up rather than the cell left blank.
                if (index >= sst.size())
                    return SheetRead::Damaged;
                BiffCell c = cellAt(r, BiffCell::Text);
                c.text = qint32(sheet.texts.size());
                sheet.texts.push_back(sst[index]);
                if (!add(c))
                    return SheetRead::TooBig;
            }
            break;
        case 0x0204:  // LABEL
        case 0x00D6:  // RSTRING
            if (r.len >= 8) {
                const int cch = u16(r.data + 6);
                BiffCell c = cellAt(r, BiffCell::Text);
                c.text = qint32(sheet.texts.size());
                sheet.texts.push_back(biff8 ? biff8String(r, 8, cch) : eightBit(r.data + 8, std::min(cch, r.len - 8), codePage));
                if (!add(c))
                    return SheetRead::TooBig;
            }
            break;
        case 0x0205:  // BOOLERR
            if (r.len >= 8) {
                // Byte 7 tells whether byte 6 is an error code or a truth value; for errors,
                // biffErrorText() turns the number into its text.
                BiffCell c = cellAt(r, r.data[7] ? BiffCell::Error : BiffCell::Boolean);
                c.number = r.data[6];
                if (!add(c))
                    return SheetRead::TooBig;
            }
            break;
        case 0x0006:  // FORMULA
            if (r.len >= 20) {
                BiffCell c = cellAt(r, BiffCell::Number);
                // The result takes 8 bytes from offset 6. When its last two are 0xFFFF it is not a
                // double: the first byte then names the kind, and a truth value or error code
                // stands at offset 8.
                if (u16(r.data + 12) == 0xFFFF) {
                    switch (r.data[6]) {
                    case 0:
                        c.kind = BiffCell::Text;
                        // The index this cell will get from add() below. An index stays valid
                        // while the vector grows, and the cells are not sorted until all records
                        // have been read.
                        pendingText = qint64(sheet.cells.size());
                        break;
                    case 1:
                        c.kind = BiffCell::Boolean;
                        c.number = r.data[8];
                        break;
                    case 2:
                        c.kind = BiffCell::Error;
                        c.number = r.data[8];
                        break;
                    default:  // an empty text
                        c.kind = BiffCell::Text;
                        c.text = qint32(sheet.texts.size());
                        sheet.texts.push_back(QString());
                        break;
                    }
                } else {
                    c.number = f64(r.data + 6);
                }
                if (!add(c))
                    return SheetRead::TooBig;
            }
            break;
        case 0x0207:  // STRING: the text result of the formula before it
            if (pendingText >= 0 && r.len >= 2) {
                const int cch = u16(r.data);
                const QString text = biff8 ? biff8String(r, 2, cch) : eightBit(r.data + 2, std::min(cch, r.len - 2), codePage);
                sheet.cells[size_t(pendingText)].text = qint32(sheet.texts.size());
                sheet.texts.push_back(text);
                pendingText = -1;
            }
            break;
        default:
            break;
        }
    }
    // A text formula whose result never came stays empty.
    for (BiffCell &c : sheet.cells)
        if (c.kind == BiffCell::Text && c.text < 0) {
            c.text = qint32(sheet.texts.size());
            sheet.texts.push_back(QString());
        }
    // The stable sort leaves cells at the same position in file order.
    if (!ordered)
        std::stable_sort(sheet.cells.begin(), sheet.cells.end(), [](const BiffCell &a, const BiffCell &b) {
            return a.row != b.row ? a.row < b.row : a.column < b.column;
        });
    return SheetRead::Ok;
}

} // namespace

// Gives the text for the code that an error cell carries in its number; unknown codes get a
// general mark.
QString biffErrorText(int code)
{
    switch (code) {
    case 0x00: return QStringLiteral("#NULL!");
    case 0x07: return QStringLiteral("#DIV/0!");
    case 0x0F: return QStringLiteral("#VALUE!");
    case 0x17: return QStringLiteral("#REF!");
    case 0x1D: return QStringLiteral("#NAME?");
    case 0x24: return QStringLiteral("#NUM!");
    case 0x2A: return QStringLiteral("#N/A");
    default: return QStringLiteral("#ERR!");
    }
}

// Returns Ok only after all worksheets have been read. With another status the result may already
// hold some of the workbook, so callers have to look at the status first.
BiffWorkbook readBiffWorkbook(const QByteArray &file, qint64 maxCells, qint64 maxStrings)
{
    BiffWorkbook out;
    CompoundFile cf(file);
    if (!cf.open()) {
        out.status = BiffStatus::NotCompound;
        return out;
    }
    QByteArray stream;
    // The newer stream name is tried first. The name does not settle the format; the version in
    // the first record does.
    if (!cf.stream(u"Workbook", stream) && !cf.stream(u"Book", stream)) {
        // Workbooks protected with a password may be wrapped in a compound file without a workbook
        // stream; these two names give them away.
        QByteArray encrypted;
        out.status = cf.stream(u"EncryptedPackage", encrypted) || cf.stream(u"EncryptionInfo", encrypted)
                         ? BiffStatus::Encrypted
                         : BiffStatus::NoWorkbook;
        return out;
    }
    RecordReader rr(stream);
    Record r;
    // The status from here on, so that each plain return below reports damage unless it sets
    // something more exact.
    out.status = BiffStatus::Damaged;
    if (!rr.next(r) || r.len < 4)
        return out;
    if (r.id != 0x0809) {
        if (r.id == 0x0009 || r.id == 0x0209 || r.id == 0x0409)
            out.status = BiffStatus::OldVersion;
        return out;
    }
    const quint16 version = u16(r.data);
    if (version != 0x0600 && version != 0x0500) {
        out.status = BiffStatus::OldVersion;
        return out;
    }
    // Decides how texts are stored for the rest of the reading: with a flags byte and Unicode, or
    // as bytes in the code page.
    const bool biff8 = version == 0x0600;
    int codePage = 1252;
    int activeTab = 0;
    std::vector<SheetEntry> sheets;
    std::vector<std::pair<int, QString>> formats;
    std::vector<int> xfFormatIds;
    std::vector<QString> sst;
    bool ended = false;
    while (rr.next(r)) {
        if (r.id == 0x000A) {
            ended = true;
            break;
        }
        switch (r.id) {
        case 0x002F:  // FILEPASS
            // What follows this record is encrypted, so reading on would yield only noise.
            out.status = BiffStatus::Encrypted;
            return out;
        case 0x0042:  // CODEPAGE
            // Takes effect for the texts after it; names read earlier are not decoded again.
            if (r.len >= 2)
                codePage = u16(r.data);
            break;
        case 0x0022:  // DATEMODE
            if (r.len >= 2)
                out.date1904 = u16(r.data) != 0;
            break;
        case 0x003D:  // WINDOW1
            if (r.len >= 12)
                activeTab = u16(r.data + 10);
            break;
        case 0x0085:  // BOUNDSHEET
            if (r.len >= 8) {
                SheetEntry e;
                e.offset = u32(r.data);
                e.kind = r.data[5];
                const int cch = r.data[6];
                e.name = biff8 ? biff8String(r, 7, cch) : eightBit(r.data + 7, std::min(cch, r.len - 7), codePage);
                sheets.push_back(e);
            }
            break;
        case 0x041E:  // FORMAT
            // The newer format has a 2-byte length followed by a flags byte, the older one a
            // 1-byte length followed directly by the text.
            if (biff8 && r.len >= 5)
                formats.emplace_back(u16(r.data), biff8String(r, 4, u16(r.data + 2)));
            else if (!biff8 && r.len >= 3)
                formats.emplace_back(u16(r.data), eightBit(r.data + 3, std::min<int>(r.data[2], r.len - 3), codePage));
            break;
        case 0x00E0:  // XF
            // Cells refer to these records by their order, so the position in this list is the
            // index they carry.
            if (r.len >= 4)
                xfFormatIds.push_back(u16(r.data + 2));
            break;
        case 0x00FC: {  // SST and its CONTINUE records
            Segments seg;
            seg.add(r.data, r.len);
            // Looks at the id before reading, so the first record that is not a continuation is
            // left for the main loop.
            while (rr.peekId() == 0x003C && rr.next(r))
                seg.add(r.data, r.len);
            bool tooBig = false;
            if (!readSharedStrings(seg, maxStrings, sst, tooBig)) {
                out.status = tooBig ? BiffStatus::TooBig : BiffStatus::Damaged;
                return out;
            }
            break;
        }
        default:
            break;
        }
    }
    if (!ended)
        return out;
    // Finds the format code for each XF record: the last definition with its id, then the built-in
    // code, then "General". The order is kept so that a cell's xf indexes the result directly.
    for (int id : xfFormatIds) {
        QString code;
        for (const auto &[fid, text] : formats)
            if (fid == id)
                code = text;
        if (code.isEmpty())
            code = ExcelNumberFormat::builtInCode(id);
        out.xfFormats.push_back(code.isEmpty() ? QStringLiteral("General") : code);
    }
    // The tab number counts all kinds of sheets, so it is looked up in the full list and kept as a
    // name; positions in out.sheets differ once other kinds are left out. The name may therefore
    // belong to a sheet that is not among them.
    if (activeTab >= 0 && activeTab < int(sheets.size()))
        out.activeSheetName = sheets[size_t(activeTab)].name;
    for (const SheetEntry &e : sheets) {
        if (e.kind != 0)
            continue;  // charts, macro and module sheets
        BiffSheet sheet;
        sheet.name = e.name;
        // One damaged or oversized sheet ends the whole reading.
        switch (readSheetCells(stream, e.offset, biff8, codePage, maxCells, sst, sheet)) {
        case SheetRead::Ok: break;
        case SheetRead::Damaged: return out;
        case SheetRead::TooBig: out.status = BiffStatus::TooBig; return out;
        }
        out.sheets.push_back(std::move(sheet));
    }
    // A workbook without a worksheet, for example one with charts alone, keeps the status Damaged.
    if (out.sheets.empty())
        return out;
    out.status = BiffStatus::Ok;
    return out;
}

} // namespace kw::office::detail
