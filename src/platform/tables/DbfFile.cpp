/*
 * Reads, edits and creates dBase and FoxPro tables together with their .DBT or .FPT memo files.
 * open() turns the header into fields_, columns_ and the index between them, and the version byte
 * settles byte order, null handling and memo layout from then on. decodeRecord() and
 * encodeRecord() translate between raw record bytes and the row slots named by a ColumnMap, and
 * both reading and editing go through them. Each editing call opens the file afresh, checks that
 * the header still matches and refreshes count_ before it touches a row. create() writes an empty
 * table under a temporary name first.
 */
#include "platform/tables/DbfFile.h"

#include "platform/os/WriteFiles.h"
#include "platform/rtl/Currency.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstring>

using namespace kw::ds;

namespace kw::tables {

namespace {

constexpr qint64 kJulianOfZero = 2415019;  // Julian day number of 1899-12-30 (TDateTime 0)
// Block sizes given to new memo files, and the fallback when a dBase IV or FoxPro memo header
// holds no usable size. A dBase III header is not asked for a size at all.
constexpr int kDb3MemoBlock = 512;
constexpr int kDb4MemoBlock = 512;
constexpr int kFptMemoBlock = 64;

// The casts to quint8 matter wherever char is signed: a byte such as 0x80 would otherwise widen to
// a negative number and spoil the higher bits. The bytes 41 01 give 0x0141 = 321.
quint16 le16(const char *p)
{
    return quint16(quint8(p[0]) | quint8(p[1]) << 8);
}
quint32 le32(const char *p)
{
    return quint32(quint8(p[0])) | quint32(quint8(p[1])) << 8 | quint32(quint8(p[2])) << 16
           | quint32(quint8(p[3])) << 24;
}
// High byte first is the order of the dBase 7 binary columns and of the .FPT headers; the counts
// and lengths in the DBF header itself are low byte first.
quint32 be32(const char *p)
{
    return quint32(quint8(p[3])) | quint32(quint8(p[2])) << 8 | quint32(quint8(p[1])) << 16
           | quint32(quint8(p[0])) << 24;
}
quint64 le64(const char *p)
{
    return quint64(le32(p)) | quint64(le32(p + 4)) << 32;
}
quint64 be64(const char *p)
{
    return quint64(be32(p)) << 32 | quint64(be32(p + 4));
}
void putLe16(char *p, quint32 v)
{
    p[0] = char(v & 0xFF);
    p[1] = char((v >> 8) & 0xFF);
}
void putLe32(char *p, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = char((v >> (8 * i)) & 0xFF);
}
void putBe32(char *p, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        p[3 - i] = char((v >> (8 * i)) & 0xFF);
}
void putLe64(char *p, quint64 v)
{
    putLe32(p, quint32(v));
    putLe32(p + 4, quint32(v >> 32));
}
void putBe64(char *p, quint64 v)
{
    putBe32(p, quint32(v >> 32));
    putBe32(p + 4, quint32(v));
}

// Counters, dBase 7 doubles and timestamps use all-zero bytes for "no value", so decodeRecord()
// asks this before it decodes them. FoxPro integers and doubles are not tested, because there zero
// bytes are a real 0.
bool allZero(const char *p, int n)
{
    for (int i = 0; i < n; ++i)
        if (p[i] != 0)
            return false;
    return true;
}

// Decimal text of a number column ("  -12.50"); false for blanks and overflow marks.
bool parseNumber(const char *p, int n, double &out)
{
    // Blanks and zero bytes are cut from both ends, and a field of nothing else has no value.
    int b = 0, e = n;
    while (b < e && (p[b] == ' ' || p[b] == 0))
        ++b;
    while (e > b && (p[e - 1] == ' ' || p[e - 1] == 0))
        --e;
    if (b == e)
        return false;
    // Fast path: sign, digits, one point, digits.
    bool neg = false;
    int i = b;
    if (p[i] == '-' || p[i] == '+') {
        neg = p[i] == '-';
        ++i;
    }
    // The digits are gathered as one integer and the point is only counted: "-12.50" gives mant
    // 1250 and scale 2, then 1250 / 100 = 12.5, and the sign goes on last.
    quint64 mant = 0;
    int digits = 0, scale = 0;
    bool point = false, fast = i < e;
    for (; i < e; ++i) {
        const char c = p[i];
        if (c >= '0' && c <= '9') {
            // Leading zeros do not count, since digits grows only once mant is not 0. Eighteen
            // significant digits stay below 10^18 and so fit in mant; a nineteenth sends the text
            // to the slower path.
            if (digits >= 18) {
                fast = false;
                break;
            }
            mant = mant * 10 + quint64(c - '0');
            if (mant)
                ++digits;
            if (point)
                ++scale;
        } else if ((c == '.' || c == ',') && !point) {
            // A comma serves as the decimal point too. A second mark of either kind ends the fast
            // path, and the slower one then rejects the text.
            point = true;
        } else {
            fast = false;
            break;
        }
    }
    if (fast) {
        static const double pow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10,
                                       1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19};
        double v = double(mant);
        if (scale)
            v /= pow10[scale];
        out = neg ? -v : v;
        return true;
    }
    // Exponents and long digit strings end up here. std::from_chars accepts neither a comma nor a
    // leading plus, so both are changed first, and a value counts only if the whole text was used
    // up.
    std::string s(p + b, size_t(e - b));
    for (char &c : s)
        if (c == ',')
            c = '.';
    if (!s.empty() && s[0] == '+')
        s.erase(0, 1);
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size())
        return false;  // overflow marks ("****") and garbage read as empty
    out = v;
    return true;
}

// Whole numbers are read without passing through a double, which could not hold every value above
// 2^53 exactly. Blanks, a lone sign and overflow give false, which the callers turn into null or
// into memo block 0.
bool parseInteger(const char *p, int n, qint64 &out)
{
    int b = 0, e = n;
    while (b < e && (p[b] == ' ' || p[b] == 0))
        ++b;
    while (e > b && (p[e - 1] == ' ' || p[e - 1] == 0))
        --e;
    if (b == e)
        return false;
    bool neg = false;
    int i = b;
    if (p[i] == '-' || p[i] == '+') {
        neg = p[i] == '-';
        ++i;
    }
    if (i == e)
        return false;
    qint64 v = 0;
    for (; i < e; ++i) {
        const char c = p[i];
        if (c < '0' || c > '9') {
            // A point or an exponent sends the whole text through parseNumber() and rounds the
            // result, so "12.50" gives 13. The bound of 9.2e18 keeps std::llround within the range
            // of qint64.
            double d;
            if (!parseNumber(p, n, d) || std::fabs(d) >= 9.2e18)
                return false;
            out = qint64(std::llround(d));
            return true;
        }
        // Accumulated as a negative number so that the smallest value fits too.
        if (__builtin_mul_overflow(v, qint64(10), &v) || __builtin_sub_overflow(v, qint64(c - '0'), &v))
            return false;
    }
    // The digits 9223372036854775808 without a minus end exactly at the smallest qint64, which
    // cannot be negated, so they count as overflow.
    if (!neg && v == INT64_MIN)
        return false;
    out = neg ? v : -v;
    return true;
}

// Days of a date (YYYYMMDD) as a TDateTime; false for blanks and impossible dates.
bool parseDate(const char *p, double &out)
{
    int y = 0, m = 0, d = 0;
    // All eight characters must be digits before any arithmetic is done, which turns away blank
    // and half-filled dates.
    for (int i = 0; i < 8; ++i)
        if (p[i] < '0' || p[i] > '9')
            return false;
    y = (p[0] - '0') * 1000 + (p[1] - '0') * 100 + (p[2] - '0') * 10 + (p[3] - '0');
    m = (p[4] - '0') * 10 + (p[5] - '0');
    d = (p[6] - '0') * 10 + (p[7] - '0');
    const QDate date(y, m, d);
    if (!date.isValid() || y == 0)
        return false;
    // "19000101" is Julian day 2415021, so the result is 2415021 - 2415019 = 2.
    out = double(date.toJulianDay() - kJulianOfZero);
    return true;
}

// Whole days and milliseconds of a TDateTime (the fraction counts from midnight).
void splitDateTime(double v, qint64 &julian, qint64 &ms)
{
    // The day part is cut toward zero and the fraction is taken without its sign: -1.75 is day -1
    // with 0.75 of a day, which is 18:00 on 1899-12-29, or 64800000 ms.
    const double days = std::trunc(v);
    double frac = std::fabs(v - days);
    ms = qint64(std::llround(frac * 86400000.0));
    qint64 d = qint64(days);
    // Rounding to whole milliseconds can reach a full day: a fraction of 0.999999999999 gives
    // 86400000, which is no time of day.
    if (ms >= 86400000) {
        ms -= 86400000;
        d += v < 0 ? -1 : 1;
    }
    julian = d + kJulianOfZero;
}

// Before day 0 the time is subtracted, to match splitDateTime(): Julian day 2415018 with 64800000
// ms gives -1 - 0.75 = -1.75.
double joinDateTime(qint64 julian, qint64 ms)
{
    const double days = double(julian - kJulianOfZero);
    const double frac = double(ms) / 86400000.0;
    return days < 0 ? days - frac : days + frac;
}

// dBase 7 numbers: big-endian with the sign bit flipped (doubles: all bits of negatives).
quint32 encodeLong7(qint32 v)
{
    // With the sign bit flipped the stored bytes sort like the numbers: -1 becomes 7FFFFFFF, 0
    // becomes 80000000 and 1 becomes 80000001.
    return quint32(v) ^ 0x80000000u;
}
qint32 decodeLong7(quint32 v)
{
    return qint32(v ^ 0x80000000u);
}
quint64 encodeDouble7(double v)
{
    quint64 bits;
    std::memcpy(&bits, &v, 8);
    // Inverting all bits of a negative makes larger magnitudes sort lower. -1.0 is
    // BFF0000000000000 and is stored as 400FFFFFFFFFFFFF, while 1.0 is 3FF0000000000000 and is
    // stored as BFF0000000000000.
    if (bits >> 63)
        return ~bits;
    return bits | (quint64(1) << 63);
}
double decodeDouble7(quint64 bits)
{
    // In the stored form a set top bit marks a value that was not negative, the reverse of the
    // usual meaning.
    if (bits >> 63)
        bits &= ~(quint64(1) << 63);
    else
        bits = ~bits;
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

QByteArray moneyText(qint64 raw, int decimals)
{
    // raw is in ten-thousandths; rounding half away from zero to `decimals` places.
    const bool neg = raw < 0;
    // Adding 1 before the negation and again after it avoids overflow, since the smallest qint64
    // has no positive counterpart.
    quint64 a = neg ? quint64(-(raw + 1)) + 1 : quint64(raw);
    int dec = std::clamp(decimals, 0, 4);
    quint64 div = 1;
    for (int i = dec; i < 4; ++i)
        div *= 10;
    // For raw 12345 (1.2345) and two decimals div is 100 and q = (12345 + 50) / 100 = 123, which
    // becomes "1.23".
    quint64 q = (a + div / 2) / div;  // value in 10^-dec units
    QByteArray digits = QByteArray::number(q);
    if (dec > 0) {
        // Zeros are put in front until a digit is left for the place before the point: q = 1 with
        // two decimals grows to "001" and then becomes "0.01".
        while (digits.size() <= dec)
            digits.prepend('0');
        digits.insert(digits.size() - dec, '.');
    }
    // The sign is decided after rounding, so raw -49 with two decimals gives "0.00" and not
    // "-0.00".
    if (neg && q != 0)
        digits.prepend('-');
    return digits;
}

}  // namespace

// --- fields and memo files ---------------------------------------------------------------------

struct DbfFile::Field
{
    QByteArray rawName;
    QString name;
    char type = 'C';
    int offset = 0;       // in the record, after the deletion flag
    int length = 0;
    int decimals = 0;
    // Bits tested in this code: 0x01 for a system field, 0x02 for one that may be null, 0x04 for
    // binary memo data, and 0x0C as a pair for a FoxPro counter. Stays 0 for dBase 7, whose
    // descriptor has another layout.
    int flags = 0;
    // Position of the field in the null flags, counted over the whole flags field; -1 means that
    // the data bytes alone tell whether there is a value.
    int nullBit = -1;
    TFieldType ftype = ftString;
    bool memo = false;          // value kept in the memo file
    bool binaryPointer = false; // 4-byte memo pointer (Visual FoxPro)
    // A system field takes up room in the record but gets no entry in columns_.
    bool system = false;
    bool autoInc = false;
    // append() finds the stored counter of an auto-increment field relative to this offset, so it
    // must stay the position in the file header and not in the record.
    int descriptor = 0;         // offset of the field descriptor in the header
};

// A ".DBT" (dBase III: text ended by 0x1A; dBase IV and 7: a length header) or ".FPT"
// (FoxPro: type and length, big-endian) memo file.
class DbfFile::Memo
{
public:
    enum Kind { Db3, Db4, Fpt };

    Memo(const QString &path, Kind kind) : file_(path), kind_(kind) {}

    void openRead()
    {
        if (!file_.open(QIODevice::ReadOnly))
            raiseFileError(file_.fileName(), QStringLiteral("не удалось открыть файл примечаний: %1")
                                                 .arg(file_.errorString()));
        readHeader();
    }
    // Writing needs read access as well, because the free block is taken from the header. append()
    // and update() build a new Memo for each call, so next_ starts from what the file holds at
    // that moment.
    void openWrite()
    {
        if (!file_.open(QIODevice::ReadWrite))
            raiseFileError(file_.fileName(), QStringLiteral("не удалось открыть файл примечаний для записи: %1")
                                                 .arg(file_.errorString()));
        readHeader();
    }

    // The value of a block; false for an empty pointer.
    bool read(quint32 block, QByteArray &out, bool &text)
    {
        text = true;
        // Block 0 is the header of the memo file, which leaves the pointer 0 free to mean "no
        // value".
        if (block == 0)
            return false;
        const qint64 pos = qint64(block) * blockSize_;
        // The size is asked for on every read, because rows are written through a separate Memo
        // object that makes the file longer while this one stays open.
        const qint64 size = file_.size();
        if (pos >= size)
            raiseFileError(file_.fileName(), QStringLiteral("ссылка на блок %1 за концом файла примечаний").arg(block));
        file_.seek(pos);
        switch (kind_) {
        // A dBase III block has no length, so the text is collected in pieces of 512 bytes until
        // the 1Ah byte or the end of the file.
        case Db3: {
            out.clear();
            char buf[kDb3MemoBlock];
            for (;;) {
                const qint64 n = file_.read(buf, sizeof buf);
                if (n <= 0)
                    break;
                const char *end = static_cast<const char *>(std::memchr(buf, 0x1A, size_t(n)));
                if (end) {
                    out.append(buf, end - buf);
                    break;
                }
                out.append(buf, n);
            }
            break;
        }
        case Db4: {
            char head[8];
            if (file_.read(head, 8) != 8)
                raiseFileError(file_.fileName(), QStringLiteral("обрезан блок %1 файла примечаний").arg(block));
            const quint32 len = le32(head + 4);
            if (quint8(head[0]) != 0xFF || quint8(head[1]) != 0xFF) {
                // A block without a header: text up to the end mark.
                file_.seek(pos);
                // With no length to go by, the read is limited to 64 blocks (32768 bytes for
                // blocks of 512) and then cut at the first end mark, if there is one.
                out = file_.read(qint64(blockSize_) * 64);
                const int end = out.indexOf('\x1A');
                if (end >= 0)
                    out.truncate(end);
                break;
            }
            // The dBase IV length includes its own 8-byte header, so 100 bytes of data are stored
            // with 108. A length below 8 would wrap around in the unsigned subtraction below.
            if (len < 8 || pos + len > size)
                raiseFileError(file_.fileName(), QStringLiteral("неверная длина блока %1 файла примечаний").arg(block));
            out = file_.read(len - 8);
            break;
        }
        case Fpt: {
            char head[8];
            if (file_.read(head, 8) != 8)
                raiseFileError(file_.fileName(), QStringLiteral("обрезан блок %1 файла примечаний").arg(block));
            const quint32 type = be32(head);
            // Unlike in dBase IV, this length leaves out the 8 bytes of the block header, which is
            // why they are added in the check.
            const quint32 len = be32(head + 4);
            if (pos + 8 + qint64(len) > size)
                raiseFileError(file_.fileName(), QStringLiteral("неверная длина блока %1 файла примечаний").arg(block));
            text = type == 1;
            out = file_.read(len);
            break;
        }
        }
        return true;
    }

    // Appends a value; returns its block.
    quint32 write(const QByteArray &data, bool text)
    {
        QByteArray block;
        switch (kind_) {
        case Db3:
            block = data;
            // read() stops at the first 1Ah, so data must not contain that byte; encodeRecord()
            // refuses such values for dBase III tables.
            block.append("\x1A\x1A", 2);
            break;
        case Db4:
            block.resize(8);
            block[0] = char(0xFF);
            block[1] = char(0xFF);
            block[2] = 0x08;
            block[3] = 0x00;
            // The length covers the header and the data but not the two end marks that follow, so
            // read() does not return them.
            putLe32(block.data() + 4, quint32(data.size() + 8));
            block.append(data);
            block.append("\x1A\x1A", 2);
            break;
        case Fpt:
            block.resize(8);
            putBe32(block.data(), text ? 1 : 0);
            putBe32(block.data() + 4, quint32(data.size()));
            block.append(data);
            break;
        }
        // The block is rounded up to whole blocks and filled with zeros. In a .FPT with blocks of
        // 64 bytes, 100 bytes of data and 8 of header make (108 + 63) / 64 = 2 blocks, with 20
        // bytes of filling.
        const qint64 blocks = (block.size() + blockSize_ - 1) / blockSize_;
        block.append(QByteArray(int(blocks * blockSize_ - block.size()), '\0'));
        // Values go to the free end of the file and old blocks are not reused. The data is written
        // before the header moves on; if the header then fails, readHeader() still steps over the
        // block, because it compares next_ with the file size.
        const quint32 at = next_;
        if (!file_.seek(qint64(at) * blockSize_) || file_.write(block) != block.size())
            raiseFileError(file_.fileName(), QStringLiteral("не удалось записать примечание: %1").arg(file_.errorString()));
        next_ = quint32(at + blocks);
        // The first four bytes of the header hold the next free block, big-endian in a .FPT and
        // little-endian in a .DBT.
        char head[4];
        if (kind_ == Fpt)
            putBe32(head, next_);
        else
            putLe32(head, next_);
        if (!file_.seek(0) || file_.write(head, 4) != 4)
            raiseFileError(file_.fileName(), QStringLiteral("не удалось записать заголовок файла примечаний"));
        return at;
    }

    void flush() { file_.flush(); }

    // A new memo file holding only its header.
    static QByteArray header(Kind kind, const QString &dbfPath)
    {
        QByteArray h(512, '\0');
        switch (kind) {
        case Db3:
            putLe32(h.data(), 1);
            break;
        case Db4: {
            putLe32(h.data(), 1);
            // A dBase IV memo header carries up to eight characters of the table's name at offset
            // 8.
            const QByteArray base = QFileInfo(dbfPath).completeBaseName().toUpper().toLatin1().left(8);
            std::memcpy(h.data() + 8, base.constData(), size_t(base.size()));
            putLe16(h.data() + 20, kDb4MemoBlock);
            break;
        }
        case Fpt:
            // The 512-byte header takes up the first 512 / 64 = 8 blocks, numbers 0 to 7, so the
            // first value goes to block 8.
            putBe32(h.data(), 512 / kFptMemoBlock);
            h[6] = char(kFptMemoBlock >> 8);
            h[7] = char(kFptMemoBlock & 0xFF);
            break;
        }
        return h;
    }

private:
    void readHeader()
    {
        // The buffer starts out as zeros because a header of 8 to 31 bytes is accepted: a block
        // size that is not in the file then reads as 0, and the default is used.
        char head[32] = {};
        file_.seek(0);
        if (file_.read(head, 32) < 8)
            raiseFileError(file_.fileName(), QStringLiteral("обрезан заголовок файла примечаний"));
        switch (kind_) {
        case Db3:
            blockSize_ = kDb3MemoBlock;
            next_ = le32(head);
            break;
        case Db4: {
            const int b = le16(head + 20);
            // Sizes outside 64 to 32768 are not believed and the default of 512 is taken instead.
            blockSize_ = (b >= 64 && b <= 32768) ? b : kDb4MemoBlock;
            next_ = le32(head);
            break;
        }
        case Fpt: {
            const int b = (quint8(head[6]) << 8) | quint8(head[7]);
            blockSize_ = b > 0 ? b : kFptMemoBlock;
            next_ = be32(head);
            break;
        }
        }
        // The next free block never lies inside the data already there.
        const qint64 used = (file_.size() + blockSize_ - 1) / blockSize_;
        // The header may itself fill several blocks: with blocks of 64 bytes first = (512 + 63) /
        // 64 = 8, so a stored value of 1 is raised to 8 and write() cannot overwrite the header.
        const quint32 first = quint32((512 + blockSize_ - 1) / blockSize_);
        if (next_ < first || qint64(next_) < used)
            next_ = quint32(std::max<qint64>(first, used));
    }

    TWriteFile file_;
    Kind kind_;
    int blockSize_ = 512;
    // Block where the next write() begins. readHeader() loads it, write() moves it on and stores
    // it back.
    quint32 next_ = 1;
};

// --- opening ---------------------------------------------------------------------------------

DbfFile::DbfFile(const QString &path) : TableFile(path) {}
DbfFile::~DbfFile() = default;

TableFormat DbfFile::format() const
{
    return foxPro_ ? TableFormat::FoxPro : TableFormat::DBase;
}

int DbfFile::codePage() const
{
    // Code pages other than Windows-1251 are all reported as 866.
    return cp_ == kw::CodePage::Win1251 ? 1251 : 866;
}

QStringList DbfFile::companionFiles() const
{
    // memoPath_ is empty for a table without memo fields.
    if (!memoPath_.isEmpty() && QFileInfo::exists(memoPath_))
        return {memoPath_};
    return {};
}

std::unique_ptr<DbfFile> DbfFile::open(const QString &path)
{
    std::unique_ptr<DbfFile> t(new DbfFile(path));
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        raiseFileError(path, QStringLiteral("не удалось открыть файл: %1").arg(f.errorString()));
    const QByteArray start = f.read(68);
    if (start.size() < 32)
        raiseFileError(path, QStringLiteral("файл короче заголовка DBF"));
    const int level7Head = quint8(start[0]) == 0x04 || quint8(start[0]) == 0x8C;
    const int headLen = le16(start.constData() + 8);
    // The fixed part takes 68 bytes in dBase 7 and 32 in the others, and at least one more byte is
    // needed for the mark that ends the field list. readHeader() reads the fixed part without
    // further checks and relies on this.
    if (headLen < (level7Head ? 68 : 32) + 1 || headLen > f.size())
        raiseFileError(path, QStringLiteral("неверная длина заголовка (%1 байт)").arg(headLen));
    f.seek(0);
    const QByteArray head = f.read(headLen);
    t->readHeader(head, f.size());
    // Must come after readHeader(), which sets hasMemoFields_, foxPro_ and version_; the path and
    // the layout of the memo file depend on them.
    t->openMemo();
    return t;
}

void DbfFile::readHeader(const QByteArray &head, qint64 fileSize)
{
    const char *h = head.constData();
    version_ = quint8(h[0]);
    bool level7 = false;
    switch (version_) {
    case 0x02:
    case 0xFB:
        foxPro_ = true;
        // Level 25 stands for the whole FoxPro family here, and create() uses the same number.
        level_ = 25;
        break;
    case 0x03:
        // create() also writes 0x03 for level 4 tables without memo fields, so such a table is
        // reported as level 3 when it is opened again.
        level_ = 3;
        break;
    case 0x83:
        level_ = 3;
        break;
    case 0x8B:
    case 0xCB:
    case 0x43:
    case 0x63:
        level_ = 4;
        break;
    case 0x04:
    case 0x8C:
        level_ = 7;
        level7 = true;
        break;
    case 0x30:
    case 0x31:
    case 0x32:
    case 0xF5:
        foxPro_ = true;
        level_ = 25;
        break;
    default:
        raiseFileError(path_, QStringLiteral("неизвестный формат DBF (версия 0x%1)")
                                  .arg(QString::number(version_, 16).toUpper().rightJustified(2, u'0')));
    }
    count_ = le32(h + 4);
    headerLength_ = le16(h + 8);
    recordLength_ = le16(h + 10);
    language_ = quint8(h[29]);
    cp_ = dbfCodePage(language_);
    // One lookup per byte value, prepared once, so that decodeRecord() can convert text without
    // calling the code page functions for each character.
    for (int b = 0; b < 256; ++b)
        chars_[b] = kw::codePageChar(cp_, quint8(b));
    if (recordLength_ < 1)
        raiseFileError(path_, QStringLiteral("нулевая длина записи"));

    const int descSize = level7 ? 48 : 32;
    int pos = level7 ? 68 : 32;
    // Byte 0 of a record is the deletion flag, so the first field starts at 1.
    int offset = 1;
    int nullBits = 0;
    QSet<QString> names;
    while (pos < headerLength_ && h[pos] != 0x0D) {
        // The whole descriptor must lie inside the header, since the code below reads it at fixed
        // offsets.
        if (pos + descSize > headerLength_)
            raiseFileError(path_, QStringLiteral("обрезано описание поля %1").arg(fields_.size() + 1));
        const char *d = h + pos;
        Field f;
        f.descriptor = pos;
        const int nameLen = level7 ? 32 : 11;
        int n = 0;
        // A name that fills its whole space has no closing zero byte, so the length limit is
        // needed as well.
        while (n < nameLen && d[n] != 0)
            ++n;
        f.rawName = QByteArray(d, n).trimmed();
        f.name = kw::decodeCodePage(cp_, f.rawName);
        // dBase 7 has names of 32 bytes, which moves type, length and decimals to 32, 33 and 34
        // instead of 11, 16 and 17.
        f.type = char(std::toupper(quint8(d[level7 ? 32 : 11])));
        f.length = quint8(d[level7 ? 33 : 16]);
        f.decimals = quint8(d[level7 ? 34 : 17]);
        f.flags = level7 ? 0 : quint8(d[18]);
        f.offset = offset;
        // A length byte of 44 with 1 in the decimals means 44 + 1 * 256 = 300 characters. The
        // decimals are then cleared, so that the column does not seem to have any.
        if (f.type == 'C' && f.decimals > 0 && !level7) {
            // Long character fields keep the high byte of their length in the decimals.
            f.length += f.decimals * 256;
            f.decimals = 0;
        }
        if (f.length <= 0)
            raiseFileError(path_, QStringLiteral("поле %1 нулевой длины").arg(f.name));
        switch (f.type) {
        case 'C':
        case 'V':
            f.ftype = ftString;
            break;
        case 'N':
        case 'F':
            // The widths are chosen so that any run of digits fits: 9999 is within a 16-bit and
            // 999999999 within a 32-bit integer. Up to 20 places go to 64 bits, where
            // parseInteger() reports overflow. Type F is a float even without decimals.
            if (f.type == 'N' && f.decimals == 0)
                f.ftype = f.length <= 4 ? ftSmallint : f.length <= 9 ? ftInteger : f.length <= 20 ? ftLargeint : ftFloat;
            else
                f.ftype = ftFloat;
            break;
        case 'L':
            f.ftype = ftBoolean;
            break;
        case 'D':
            if (f.length != 8)
                raiseFileError(path_, QStringLiteral("поле даты %1 длиной %2").arg(f.name).arg(f.length));
            f.ftype = ftDate;
            break;
        case 'M':
        case 'G':
        case 'P':
        case 'W':
            f.memo = true;
            // A pointer is either a 4-byte binary number or decimal text, and the length of the
            // field is what tells them apart.
            f.binaryPointer = f.length == 4;
            f.ftype = (f.type == 'M' && !(f.flags & 0x04)) ? ftMemo : ftBlob;
            break;
        case 'B':
            // Type B has two meanings: a double stored in the record for FoxPro, and a pointer to
            // binary memo data in dBase.
            if (foxPro_) {
                if (f.length != 8)
                    raiseFileError(path_, QStringLiteral("поле %1 типа B длиной %2").arg(f.name).arg(f.length));
                f.ftype = ftFloat;
            } else {
                f.memo = true;
                f.binaryPointer = f.length == 4;
                f.ftype = ftBlob;
            }
            break;
        case 'I':
            if (f.length != 4)
                raiseFileError(path_, QStringLiteral("поле %1 типа I длиной %2").arg(f.name).arg(f.length));
            // Both bits of 0x0C are required, because 0x04 alone marks binary data.
            f.autoInc = foxPro_ && (f.flags & 0x0C) == 0x0C;
            f.ftype = f.autoInc ? ftAutoInc : ftInteger;
            break;
        case '+':
            if (f.length != 4)
                raiseFileError(path_, QStringLiteral("поле %1 типа + длиной %2").arg(f.name).arg(f.length));
            f.autoInc = true;
            f.ftype = ftAutoInc;
            break;
        case 'O':
        case '@':
            if (f.length != 8)
                raiseFileError(path_, QStringLiteral("поле %1 типа %2 длиной %3").arg(f.name).arg(QChar::fromLatin1(f.type)).arg(f.length));
            f.ftype = f.type == 'O' ? ftFloat : ftDateTime;
            break;
        case 'T':
            if (f.length != 8 && f.length != 14)
                raiseFileError(path_, QStringLiteral("поле %1 типа T длиной %2").arg(f.name).arg(f.length));
            f.ftype = ftDateTime;
            break;
        case 'Y':
            if (f.length != 8)
                raiseFileError(path_, QStringLiteral("поле %1 типа Y длиной %2").arg(f.name).arg(f.length));
            f.ftype = ftCurrency;
            break;
        case 'Q':
            f.ftype = ftBytes;
            break;
        case '0':
            f.system = true;
            f.ftype = ftBytes;
            // The type-0 field holds the null bits of the others, so its index is kept for
            // decodeRecord(), encodeRecord() and append().
            nullFlagsField_ = int(fields_.size());
            break;
        default:
            raiseFileError(path_, QStringLiteral("неизвестный тип поля %1: '%2'").arg(f.name, QChar::fromLatin1(f.type)));
        }
        if (f.flags & 0x01)
            f.system = true;
        // Bits are numbered in field order over the nullable fields, and create() relies on the
        // same order. Giving a bit to a field that has none would shift the flags of all later
        // ones.
        if (foxPro_ && (f.flags & 0x02) && !f.system)
            f.nullBit = nullBits++;
        if (f.memo)
            hasMemoFields_ = true;
        if (!f.system) {
            // Names are compared in upper case, so two that differ only in case count as
            // duplicates. System fields are left out, since they cannot be looked up as columns.
            const QString key = f.name.toUpper();
            if (names.contains(key))
                raiseFileError(path_, QStringLiteral("поле %1 описано дважды").arg(f.name));
            names.insert(key);
        }
        offset += f.length;
        fields_.push_back(f);
        pos += descSize;
    }
    // The loop also stops when the header runs out, so the end mark has to be confirmed here.
    if (pos >= headerLength_ || h[pos] != 0x0D)
        raiseFileError(path_, QStringLiteral("нет признака конца описания полей"));
    // Null bits beyond the flags field (or without one) are not read.
    const int flagBits = nullFlagsField_ >= 0 ? fields_[size_t(nullFlagsField_)].length * 8 : 0;
    // Without a flags field flagBits is 0, so all assigned bits are dropped; fields that already
    // had -1 do not change.
    for (Field &f : fields_)
        if (f.nullBit >= flagBits)
            f.nullBit = -1;
    if (fields_.empty())
        raiseFileError(path_, QStringLiteral("в таблице нет полей"));
    // Field offsets are sums of the lengths before them. If the total, with the deletion flag,
    // differs from the stored record length, the offsets cannot be relied on.
    if (offset != recordLength_)
        raiseFileError(path_, QStringLiteral("длина записи %1 не совпадает с суммой длин полей %2")
                                  .arg(recordLength_)
                                  .arg(offset));
    if (qint64(headerLength_) + count_ * recordLength_ > fileSize)
        raiseFileError(path_, QStringLiteral("число записей %1 больше, чем помещается в файле").arg(count_));

    for (size_t i = 0; i < fields_.size(); ++i) {
        const Field &f = fields_[i];
        if (f.system)
            continue;
        TableColumn c;
        c.name = f.name;
        c.type = f.ftype;
        c.nativeType = QString(QChar::fromLatin1(f.type));
        c.nativeLength = f.length;
        c.nativeDecimals = f.decimals;
        if (f.ftype == ftString)
            c.size = f.length;
        else if (f.ftype == ftBytes)
            c.size = f.length;
        else if ((f.type == 'N' || f.type == 'F') && f.ftype == ftFloat) {
            // For numbers size means the decimals and precision the full width. dbfFieldFor()
            // reads them the same way, so a 10-wide column with 2 decimals keeps its shape when it
            // is copied to a new table.
            c.size = f.decimals;
            c.precision = f.length;
        }
        columns_.push_back(c);
        // Column numbers and field numbers drift apart once a system field is skipped, so the code
        // goes through this index to find a column's field.
        fieldOfColumn_.push_back(int(i));
    }
}

void DbfFile::openMemo()
{
    if (!hasMemoFields_)
        return;
    memoPath_ = detail::siblingFile(path_, foxPro_ ? QStringLiteral(".FPT") : QStringLiteral(".DBT"));
    // A table with memo fields does not open without its memo file, even if no row uses it.
    if (!QFileInfo::exists(memoPath_))
        raiseFileError(path_, QStringLiteral("не найден файл примечаний %1").arg(QDir::toNativeSeparators(memoPath_)));
    // append(), update() and empty() choose the kind by the same rule, and they have to agree: a
    // value written in one layout cannot be read back in another.
    const Memo::Kind kind = foxPro_ ? Memo::Fpt : (version_ == 0x83 ? Memo::Db3 : Memo::Db4);
    memo_ = std::make_unique<Memo>(memoPath_, kind);
    memo_->openRead();
}

// --- reading ---------------------------------------------------------------------------------

void DbfFile::decodeRecord(const char *raw, const ColumnMap &map, RecordWriter &w)
{
    const char *nullFlags = nullFlagsField_ >= 0 ? raw + fields_[size_t(nullFlagsField_)].offset : nullptr;
    // Holds 32768 characters, enough for most fields. A character field can reach 255 + 255 * 256
    // = 65535 bytes, and then a buffer from the heap is used.
    char16_t text[65536 / 2];
    for (size_t c = 0; c < fieldOfColumn_.size(); ++c) {
        // The map says where in the row a column goes; a negative slot means that the caller did
        // not ask for it.
        const int slot = map.slotOfColumn[c];
        if (slot < 0)
            continue;
        const Field &f = fields_[size_t(fieldOfColumn_[c])];
        const char *p = raw + f.offset;
        // Bit 10, for example, is bit 2 of the second flag byte. The flag is looked at first,
        // because the data bytes of a null field still hold something readable, such as 0.
        if (nullFlags && f.nullBit >= 0 && (quint8(nullFlags[f.nullBit / 8]) >> (f.nullBit % 8)) & 1) {
            w.setNull(slot);
            continue;
        }
        switch (f.type) {
        case 'C':
        case 'V': {
            int n = f.length;
            while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == 0))
                --n;
            // Text padded with blanks cannot show the difference between empty and missing, so
            // both read as null.
            if (n == 0) {
                w.setNull(slot);
                break;
            }
            char16_t *buf = text;
            std::unique_ptr<char16_t[]> big;
            if (n > int(sizeof text / 2)) {
                big.reset(new char16_t[size_t(n)]);
                buf = big.get();
            }
            for (int i = 0; i < n; ++i)
                buf[i] = chars_[quint8(p[i])];
            w.setText(slot, QStringView(buf, n));
            break;
        }
        case 'N':
        case 'F': {
            // The storage of the slot decides how the digits are read; integers stay clear of
            // double so that long numbers keep their last digits.
            if (map.layout[size_t(slot)] == Storage::Int) {
                qint64 v;
                if (parseInteger(p, f.length, v))
                    w.setInt(slot, v);
                else
                    w.setNull(slot);
            } else {
                double v;
                if (parseNumber(p, f.length, v))
                    w.setFloat(slot, v);
                else
                    w.setNull(slot);
            }
            break;
        }
        case 'L':
            switch (*p) {
            case 'T': case 't': case 'Y': case 'y':
                w.setInt(slot, 1);
                break;
            case 'F': case 'f': case 'N': case 'n':
                w.setInt(slot, 0);
                break;
            // Anything else, a blank included, means that no answer was stored.
            default:
                w.setNull(slot);
            }
            break;
        case 'D': {
            double v;
            if (parseDate(p, v))
                w.setFloat(slot, v);
            else
                w.setNull(slot);
            break;
        }
        case 'I':
        case '+':
            if (foxPro_) {
                // Zero is a plain value here: FoxPro records a missing one in the null flags,
                // which were checked above.
                w.setInt(slot, qint32(le32(p)));
            } else if (allZero(p, 4)) {
                w.setNull(slot);
            } else {
                w.setInt(slot, decodeLong7(be32(p)));
            }
            break;
        case 'O':
            if (allZero(p, 8))
                w.setNull(slot);
            else
                w.setFloat(slot, decodeDouble7(be64(p)));
            break;
        case 'B':
            if (foxPro_) {
                const quint64 bits = le64(p);
                double v;
                std::memcpy(&v, &bits, 8);
                w.setFloat(slot, v);
                break;
            }
            // Outside FoxPro a B field holds a memo pointer, like the types below.
            [[fallthrough]];
        case 'M':
        case 'G':
        case 'P':
        case 'W': {
            // A blank or unreadable pointer leaves block at 0, which Memo::read() reports as no
            // value.
            quint32 block = 0;
            if (f.binaryPointer) {
                block = le32(p);
            } else {
                qint64 b = 0;
                if (parseInteger(p, f.length, b))
                    block = quint32(std::max<qint64>(0, b));
            }
            QByteArray data;
            bool isText = true;
            // An empty memo value also reads as null, which matches encodeRecord(): it stores
            // block 0 for both.
            if (!memo_ || !memo_->read(block, data, isText) || data.isEmpty()) {
                w.setNull(slot);
                break;
            }
            // The storage of the slot, not the type kept in the memo block, decides whether the
            // bytes are converted as text.
            if (map.layout[size_t(slot)] == Storage::Text) {
                const QString s = kw::decodeCodePage(cp_, data);
                w.setText(slot, s);
            } else {
                w.setBytes(slot, data.constData(), data.size());
            }
            break;
        }
        case 'T':
            if (f.length == 14) {
                double d;
                if (!parseDate(p, d)) {
                    w.setNull(slot);
                    break;
                }
                // The parts start at 0 because the results of parseInteger() are not checked: a
                // date with a blank time means midnight.
                qint64 hh = 0, mm = 0, ss = 0;
                parseInteger(p + 8, 2, hh);
                parseInteger(p + 10, 2, mm);
                parseInteger(p + 12, 2, ss);
                w.setFloat(slot, d + double(hh * 3600 + mm * 60 + ss) / 86400.0);
            } else if (allZero(p, 8)) {
                w.setNull(slot);
            } else {
                // The first four bytes are the Julian day and the next four the milliseconds since
                // midnight.
                w.setFloat(slot, joinDateTime(qint32(le32(p)), qint32(le32(p + 4))));
            }
            break;
        case '@':
            if (allZero(p, 8))
                w.setNull(slot);
            else
                w.setFloat(slot, joinDateTime(qint32(be32(p)), qint32(be32(p + 4))));
            // Same pair of day and milliseconds as in type T, but with the high byte first.
            break;
        case 'Y':
            // The stored integer counts ten-thousandths and goes into the row unscaled, so 12345
            // stands for 1.2345.
            w.setInt(slot, qint64(le64(p)));
            break;
        case 'Q':
            w.setBytes(slot, p, f.length);
            break;
        default:
            w.setNull(slot);
        }
    }
}

void DbfFile::readAll(const ColumnMap &map, RecordStore &store, std::vector<std::uint32_t> &order,
                      std::vector<qint64> &positions)
{
    QFile f(path_);
    if (!f.open(QIODevice::ReadOnly))
        raiseFileError(path_, QStringLiteral("не удалось открыть файл: %1").arg(f.errorString()));
    QByteArray head = f.read(headerLength_);
    if (head.size() != headerLength_)
        raiseFileError(path_, QStringLiteral("обрезан заголовок"));
    // Another writer may have added rows since the table was opened.
    count_ = le32(head.constData() + 4);
    // The field offsets were worked out when the table was opened. If the header or record length
    // differs now, decoding with them would mix up the fields.
    if (le16(head.constData() + 8) != headerLength_ || le16(head.constData() + 10) != recordLength_)
        raiseFileError(path_, QStringLiteral("структура таблицы изменилась; откройте ее заново"));
    const qint64 size = f.size();
    if (qint64(headerLength_) + count_ * recordLength_ > size)
        raiseFileError(path_, QStringLiteral("число записей %1 больше, чем помещается в файле").arg(count_));
    const int slots = int(map.layout.size());
    RecordWriter w(slots);
    order.reserve(size_t(count_));
    positions.reserve(size_t(count_));
    store.reserve(size_t(count_));
    const qint64 dataBytes = count_ * recordLength_;
    if (dataBytes == 0)
        return;
    // Mapping spares a copy of the whole file. If it fails, the rows are read instead; the file
    // position is right after the header at that point, so no seek is needed.
    const uchar *mapped = f.map(headerLength_, dataBytes);
    QByteArray chunk;
    const char *data = reinterpret_cast<const char *>(mapped);
    if (!data) {
        chunk = f.read(dataBytes);
        if (chunk.size() != dataBytes)
            raiseFileError(path_, QStringLiteral("не удалось прочитать записи"));
        data = chunk.constData();
    }
    for (qint64 i = 0; i < count_; ++i) {
        loadProgress(i, count_);
        const char *raw = data + i * recordLength_;
        // Deleted records stay in the file with a star in their first byte.
        if (*raw == '*')
            continue;
        w.reset(slots);
        decodeRecord(raw + 0, map, w);
        order.push_back(store.add(w.finish()));
        // Record numbers in the file are kept beside the rows, since skipped records make them
        // differ from row numbers. They come back later as the hint for update() and remove().
        positions.push_back(i);
    }
    if (mapped)
        f.unmap(const_cast<uchar *>(mapped));
}

// --- writing ---------------------------------------------------------------------------------

void DbfFile::openForWrite(QFile &f)
{
    f.setFileName(path_);
    if (!f.open(QIODevice::ReadWrite))
        raiseFileError(path_, QStringLiteral("не удалось открыть файл для записи: %1").arg(f.errorString()));
    // Each change starts with this check, which also brings count_ up to date; append() takes the
    // position of its new record from it.
    checkHeader(f);
}

void DbfFile::checkHeader(QFile &f)
{
    char h[32];
    if (!f.seek(0) || f.read(h, 32) != 32)
        raiseFileError(path_, QStringLiteral("обрезан заголовок"));
    // Any of these three differing means that the table was rebuilt, and the offsets in fields_
    // would put values in the wrong place.
    if (le16(h + 8) != headerLength_ || le16(h + 10) != recordLength_ || quint8(h[0]) != version_)
        raiseFileError(path_, QStringLiteral("структура таблицы изменилась; откройте ее заново"));
    count_ = le32(h + 4);
    const qint64 size = f.size();
    if (qint64(headerLength_) + count_ * recordLength_ > size)
        raiseFileError(path_, QStringLiteral("число записей %1 больше, чем помещается в файле").arg(count_));
}

void DbfFile::encodeRecord(QByteArray &raw, const ColumnMap &map, const CellSource &rec, const CellSource *old,
                           Memo *memo)
{
    // Only fields with a slot are overwritten. append() passes a prepared blank record and
    // update() the stored one, so the other fields keep the bytes they had in raw.
    char *r = raw.data();
    char *nullFlags = nullFlagsField_ >= 0 ? r + fields_[size_t(nullFlagsField_)].offset : nullptr;
    for (size_t c = 0; c < fieldOfColumn_.size(); ++c) {
        const int slot = map.slotOfColumn[c];
        if (slot < 0)
            continue;
        const Field &f = fields_[size_t(fieldOfColumn_[c])];
        const Storage st = map.layout[size_t(slot)];
        char *p = r + f.offset;
        const bool null = rec.isNull(slot);
        if (nullFlags && f.nullBit >= 0) {
            // Visual FoxPro keeps "no value" apart from 0 in the null flags.
            const char bit = char(1 << (f.nullBit % 8));
            // The bit is cleared as well as set, because raw may arrive with it on: from the
            // stored row in update(), or from append(), which sets all of them first.
            if (null)
                nullFlags[f.nullBit / 8] = char(nullFlags[f.nullBit / 8] | bit);
            else
                nullFlags[f.nullBit / 8] = char(nullFlags[f.nullBit / 8] & ~bit);
        }
        if (f.memo) {
            // Unchanged memo values keep their block.
            if (old && compareCells(st, rec, slot, *old, slot, false) == 0)
                continue;
            // Null and empty values both leave 0 here.
            quint32 block = 0;
            if (!null) {
                QByteArray data;
                bool text = st == Storage::Text;
                if (text)
                    data = kw::encodeCodePage(cp_, rec.textAt(slot));
                else
                    data = rec.bytesAt(slot);
                if (!data.isEmpty()) {
                    if (!memo)
                        raiseFileError(path_, QStringLiteral("нет файла примечаний"));
                    if (version_ == 0x83 && data.contains('\x1A'))
                        throw EDatabaseError(QStringLiteral("Значение поля %1 содержит байт 1Ah, которым в таблицах "
                                                            "dBase III кончается примечание; выберите уровень 4 или выше")
                                                 .arg(f.name));
                    // The value reaches the memo file before the record that points to it. If a
                    // later field is refused, the table is unchanged and the new block is merely
                    // not referred to.
                    block = memo->write(data, text);
                }
            }
            if (f.binaryPointer) {
                putLe32(p, block);
            } else {
                // A text pointer is aligned to the right: block 42 in a field of 10 is stored as
                // eight blanks and "42". With no block the field stays blank.
                std::memset(p, ' ', size_t(f.length));
                if (block) {
                    const QByteArray t = QByteArray::number(block);
                    std::memcpy(p + f.length - t.size(), t.constData(), size_t(t.size()));
                }
            }
            continue;
        }
        switch (f.type) {
        case 'C':
        case 'V': {
            std::memset(p, ' ', size_t(f.length));
            if (!null) {
                const QByteArray b = kw::encodeCodePage(cp_, rec.textAt(slot));
                // The limit applies to the bytes after conversion to the table's code page, not to
                // the characters of the original string.
                if (b.size() > f.length)
                    throw EDatabaseError(QStringLiteral("Значение поля %1 длиннее %2 символов").arg(f.name).arg(f.length));
                std::memcpy(p, b.constData(), size_t(b.size()));
            }
            break;
        }
        case 'N':
        case 'F': {
            std::memset(p, ' ', size_t(f.length));
            if (null)
                break;
            QByteArray t;
            switch (st) {
            case Storage::Int:
                // Whole numbers still show the decimals of the field, so 5 in a field with two
                // decimals is written as "5.00".
                t = QByteArray::number(rec.intAt(slot));
                if (f.decimals > 0)
                    t += '.' + QByteArray(f.decimals, '0');
                break;
            case Storage::Money:
                t = moneyText(rec.intAt(slot), f.decimals);
                break;
            default: {
                const double v = rec.floatAt(slot);
                // Infinity and NaN would be written as words, which parseNumber() is not meant to
                // get from a number column.
                if (!std::isfinite(v))
                    throw EDatabaseError(QStringLiteral("Значение поля %1 не является числом").arg(f.name));
                t = QByteArray::number(v, 'f', f.decimals);
                // Small negatives can round to zero but keep their sign. In "-0.00" the zeros make
                // up all but two of the five characters, so the minus is dropped; "-0.01" has one
                // zero fewer and keeps it.
                if (t == "-0" || (t.startsWith("-0.") && t.count('0') == t.size() - 2))
                    t.remove(0, 1);
                break;
            }
            }
            // A number that is too wide is refused rather than cut, since losing digits would
            // change its value.
            if (t.size() > f.length)
                throw EDatabaseError(QStringLiteral("Значение %1 не помещается в поле %2 (%3.%4)")
                                         .arg(QString::fromLatin1(t), f.name)
                                         .arg(f.length)
                                         .arg(f.decimals));
            // Numbers end at the right edge of the field, and the blanks set above remain on the
            // left.
            std::memcpy(p + f.length - t.size(), t.constData(), size_t(t.size()));
            break;
        }
        case 'L':
            *p = null ? ' ' : (rec.intAt(slot) ? 'T' : 'F');
            break;
        case 'D': {
            std::memset(p, ' ', 8);
            if (null)
                break;
            qint64 julian, ms;
            splitDateTime(rec.floatAt(slot), julian, ms);
            const QDate d = QDate::fromJulianDay(julian);
            // The stored form has exactly four digits for the year, so other years cannot be
            // written.
            if (!d.isValid() || d.year() < 1 || d.year() > 9999)
                throw EDatabaseError(QStringLiteral("Дата поля %1 вне допустимого диапазона").arg(f.name));
            const QByteArray t = d.toString(QStringLiteral("yyyyMMdd")).toLatin1();
            std::memcpy(p, t.constData(), 8);
            break;
        }
        case 'I':
        case '+': {
            // In FoxPro a null is written as 0 and the null flag carries the difference. In dBase
            // 7 a real 0 has its sign bit flipped, so four zero bytes are free to mean null.
            const qint64 v = null ? 0 : rec.intAt(slot);
            if (v < INT32_MIN || v > INT32_MAX)
                throw EDatabaseError(QStringLiteral("Значение %1 не помещается в поле %2").arg(v).arg(f.name));
            if (foxPro_)
                putLe32(p, quint32(qint32(v)));
            else if (null)
                std::memset(p, 0, 4);
            else
                putBe32(p, encodeLong7(qint32(v)));
            break;
        }
        case 'O':
            if (null)
                std::memset(p, 0, 8);
            else
                putBe64(p, encodeDouble7(rec.floatAt(slot)));
            break;
        case 'B': {  // FoxPro double
            // The 0.0 only fills the field of a null value; the null flag set above is what
            // counts.
            double v = null ? 0.0 : rec.floatAt(slot);
            quint64 bits;
            std::memcpy(&bits, &v, 8);
            putLe64(p, bits);
            break;
        }
        case 'T':
        case '@': {
            if (null) {
                // Each form has its own mark for no value: blanks for the 14-character text, zero
                // bytes for the binary pair, as decodeRecord() expects.
                std::memset(p, f.length == 14 ? ' ' : 0, size_t(f.length));
                break;
            }
            qint64 julian, ms;
            splitDateTime(rec.floatAt(slot), julian, ms);
            if (f.length == 14) {
                const QDateTime dt(QDate::fromJulianDay(julian), QTime(0, 0).addMSecs(int(ms)));
                // The text form ends at whole seconds, so milliseconds are kept only by the two
                // binary forms.
                const QByteArray t = dt.toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1();
                std::memcpy(p, t.constData(), 14);
            } else if (f.type == 'T') {
                putLe32(p, quint32(julian));
                putLe32(p + 4, quint32(ms));
            } else {
                putBe32(p, quint32(julian));
                putBe32(p + 4, quint32(ms));
            }
            break;
        }
        case 'Y':
            // Money is already held in ten-thousandths; other storage is scaled, so 1.25 becomes
            // 12500.
            putLe64(p, null ? 0 : quint64(st == Storage::Money ? rec.intAt(slot)
                                                               : qint64(std::llround(rec.floatAt(slot) * 10000.0))));
            break;
        case 'Q': {
            std::memset(p, 0, size_t(f.length));
            if (!null) {
                const QByteArray b = rec.bytesAt(slot);
                // Zero bytes fill the rest of the field when the value is shorter, and the smaller
                // of the two sizes keeps the copy inside the field.
                std::memcpy(p, b.constData(), size_t(std::min<qsizetype>(b.size(), f.length)));
            }
            break;
        }
        default:
            break;
        }
    }
}

qint64 DbfFile::locate(QFile &f, qint64 hint, const ColumnMap &map, const CellSource &old, QByteArray &raw)
{
    raw.resize(recordLength_);
    const int slots = int(map.layout.size());
    RecordWriter w(slots);
    // A record matches when it is not deleted and its decoded row equals the old values. On
    // success raw is left holding its bytes, which update() then builds on.
    auto matches = [&](qint64 pos) {
        if (!f.seek(headerLength_ + pos * recordLength_) || f.read(raw.data(), recordLength_) != recordLength_)
            return false;
        if (raw[0] == '*')
            return false;
        w.reset(slots);
        decodeRecord(raw.constData(), map, w);
        char *block = w.finish();
        const bool same = detail::sameRow(map, RecordView(block), old);
        // finish() hands over the block, so it has to be released here; readAll() passes it to the
        // store instead.
        std::free(block);
        return same;
    };
    // The remembered position is tried first and normally settles it in one read. Other programs
    // may have rearranged the table, and then all the records are searched.
    if (hint >= 0 && hint < count_ && matches(hint))
        return hint;
    for (qint64 i = 0; i < count_; ++i)
        if (i != hint && matches(i))
            return i;
    raiseRowGone();
}

qint64 DbfFile::append(const ColumnMap &map, EditBuffer &rec)
{
    TWriteFile f;
    openForWrite(f);
    std::unique_ptr<Memo> memo;
    if (hasMemoFields_) {
        memo = std::make_unique<Memo>(memoPath_, foxPro_ ? Memo::Fpt : (version_ == 0x83 ? Memo::Db3 : Memo::Db4));
        memo->openWrite();
    }
    // Auto-increment values come from the field descriptors.
    QByteArray head;
    bool headChanged = false;
    for (size_t c = 0; c < fieldOfColumn_.size(); ++c) {
        Field &fd = fields_[size_t(fieldOfColumn_[c])];
        const int slot = map.slotOfColumn[c];
        if (!fd.autoInc || slot < 0)
            continue;
        // The full header is read once, at the first counter found. A table without one has just
        // its first 8 bytes rewritten later.
        if (head.isEmpty()) {
            f.seek(0);
            head = f.read(headerLength_);
        }
        // The counter is a 32-bit little-endian number at byte 19 of a FoxPro descriptor and at
        // byte 40 of the other kind, the same places that create() sets to 1.
        const int at = fd.descriptor + (foxPro_ ? 19 : 40);
        qint64 next = le32(head.constData() + at);
        if (next <= 0)
            next = 1;
        // The number is put into rec itself, so the caller sees what was given out. FoxPro keeps
        // its step at byte 23, and a step of 0 is taken as 1.
        if (rec.isNull(slot)) {
            rec.setInt(slot, next);
            next += foxPro_ ? std::max(1, int(quint8(head[fd.descriptor + 23]))) : 1;
        } else if (rec.intAt(slot) >= next) {
            // A value supplied by the caller moves the counter past it: with next at 5 and a given
            // 9, the next row gets 10. Lower values leave the counter alone.
            next = rec.intAt(slot) + 1;
        }
        putLe32(head.data() + at, quint32(next));
        headChanged = true;
    }
    // The blank in the first byte marks the record as not deleted.
    QByteArray raw(recordLength_, ' ');
    // Binary fields have to start from zero bytes, because blanks would read as the number
    // 20202020h. Types kept as text, pointers included, stay blank.
    for (const Field &fd : fields_)
        if (fd.type != 'C' && fd.type != 'N' && fd.type != 'F' && fd.type != 'D' && fd.type != 'L'
            && !(fd.memo && !fd.binaryPointer) && !(fd.type == 'T' && fd.length == 14))
            std::memset(raw.data() + fd.offset, 0, size_t(fd.length));
    // A field the row does not set holds no value.
    if (nullFlagsField_ >= 0) {
        char *flags = raw.data() + fields_[size_t(nullFlagsField_)].offset;
        for (const Field &fd : fields_)
            if (fd.nullBit >= 0)
                flags[fd.nullBit / 8] = char(flags[fd.nullBit / 8] | (1 << (fd.nullBit % 8)));
    }
    encodeRecord(raw, map, rec, nullptr, memo.get());
    const qint64 pos = count_;
    // The new record starts where the old end mark stood, so a fresh 1Ah follows it in the same
    // write.
    QByteArray tail = raw;
    tail.append('\x1A');
    if (!f.seek(headerLength_ + pos * recordLength_) || f.write(tail) != tail.size())
        raiseFileError(path_, QStringLiteral("не удалось записать запись: %1").arg(f.errorString()));
    // The count last: a failed write leaves the old rows readable.
    char h[8];
    const QDate today = QDate::currentDate();
    h[0] = char(version_);
    // The year is stored as an offset from 1900 in one byte: 2024 gives 124.
    h[1] = char(today.year() - 1900);
    h[2] = char(today.month());
    h[3] = char(today.day());
    putLe32(h + 4, quint32(pos + 1));
    // Counters lie in the field descriptors, beyond the first 8 bytes, so the whole header is
    // written back with the new date and count put into it.
    if (headChanged) {
        std::memcpy(head.data(), h, 8);
        if (!f.seek(0) || f.write(head) != head.size())
            raiseFileError(path_, QStringLiteral("не удалось записать заголовок: %1").arg(f.errorString()));
    } else if (!f.seek(0) || f.write(h, 8) != 8) {
        raiseFileError(path_, QStringLiteral("не удалось записать заголовок: %1").arg(f.errorString()));
    }
    if (!f.flush())
        raiseFileError(path_, f.errorString());
    // Raised after everything has been written, so a failure above leaves count_ at the number of
    // the old rows.
    count_ = pos + 1;
    return pos;
}

qint64 DbfFile::update(qint64 hint, const ColumnMap &map, const CellSource &old, EditBuffer &rec)
{
    TWriteFile f;
    openForWrite(f);
    QByteArray raw;
    // raw comes back with the stored bytes of the record, and fields without a slot are written
    // back from it unchanged.
    const qint64 pos = locate(f, hint, map, old, raw);
    std::unique_ptr<Memo> memo;
    if (hasMemoFields_) {
        memo = std::make_unique<Memo>(memoPath_, foxPro_ ? Memo::Fpt : (version_ == 0x83 ? Memo::Db3 : Memo::Db4));
        memo->openWrite();
    }
    // Passing the old row lets unchanged memo fields keep their pointer. A changed one gets a new
    // block, and its previous block stays behind in the memo file.
    encodeRecord(raw, map, rec, &old, memo.get());
    if (!f.seek(headerLength_ + pos * recordLength_) || f.write(raw) != raw.size() || !f.flush())
        raiseFileError(path_, QStringLiteral("не удалось записать запись: %1").arg(f.errorString()));
    return pos;
}

qint64 DbfFile::remove(qint64 hint, const ColumnMap &map, const CellSource &old)
{
    TWriteFile f;
    openForWrite(f);
    QByteArray raw;
    const qint64 pos = locate(f, hint, map, old, raw);
    // Only the deletion flag changes. The record keeps its place and its other bytes, so the
    // positions of all other rows remain valid.
    if (!f.seek(headerLength_ + pos * recordLength_) || f.write("*", 1) != 1 || !f.flush())
        raiseFileError(path_, QStringLiteral("не удалось удалить запись: %1").arg(f.errorString()));
    return pos;
}

void DbfFile::empty()
{
    TWriteFile f;
    openForWrite(f);
    char h[8];
    f.seek(0);
    f.read(h, 8);
    // Only the count is cleared and the field descriptors are left alone, so auto-increment fields
    // go on from their last number.
    putLe32(h + 4, 0);
    // The count reaches the file before the rows are cut off. The result is the header followed by
    // a single end mark.
    if (!f.seek(0) || f.write(h, 8) != 8 || !f.seek(headerLength_) || f.write("\x1A", 1) != 1
        || !f.resize(headerLength_ + 1))
        raiseFileError(path_, QStringLiteral("не удалось очистить таблицу: %1").arg(f.errorString()));
    count_ = 0;
    if (hasMemoFields_) {
        TWriteFile m(memoPath_);
        if (m.open(QIODevice::ReadWrite)) {
            const Memo::Kind kind = foxPro_ ? Memo::Fpt : (version_ == 0x83 ? Memo::Db3 : Memo::Db4);
            // With no rows left nothing points into the memo file, so it shrinks to a new header,
            // which also returns it to the default block size.
            const QByteArray mh = Memo::header(kind, path_);
            m.write(mh);
            m.resize(mh.size());
        }
    }
}

// --- creating --------------------------------------------------------------------------------

int DbfFile::writtenLevel(int level)
{
    switch (level) {
    case 3:
    case 4:
    case 7:
    case 25:
        return level;
    // Any level that cannot be written becomes 7. create() puts 4 in place of an unset level
    // before it asks.
    default:
        return 7;
    }
}

QStringList DbfFile::fieldNamesFor(const QStringList &names, int level)
{
    // dBase 7 leaves room for 31 characters of a name and the others for 10; in both cases one
    // byte remains for the closing zero that readHeader() looks for.
    return detail::uniqueFieldNames(names, writtenLevel(level) == 7 ? 31 : 10, true, [](QChar ch) {
        return ch.unicode() < 128 || kw::codePageByte(kw::CodePage::Cp866, ch.unicode()) >= 0;
    });
}

namespace {

struct NewField
{
    QByteArray name;
    char type;
    int length;
    int decimals;
    int flags = 0;
};

NewField dbfFieldFor(const TableColumn &c, int level, bool fox, const QString &path)
{
    const bool l7 = level == 7;
    const int prec = c.precision;
    const int dec = std::clamp(c.size, 0, 15);
    auto number = [&](int defLen, int defDec) {
        NewField f{{}, 'N', defLen, defDec};
        if (prec > 0) {
            // Two places are set aside for the point and one digit before it: precision 5 with
            // size 2 keeps two decimals, as in "12.34", while precision 3 with size 4 is held to
            // one, as in "1.2".
            f.length = std::clamp(prec, 1, 20);
            f.decimals = std::min(dec, std::max(0, f.length - 2));
        }
        return f;
    };
    switch (c.type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftFixedWideChar:
    case ftGuid: {
        // The length has to fit in one byte of the descriptor, so text longer than 254 becomes a
        // memo. A GUID in braces takes 38 characters.
        const int len = c.size > 0 ? c.size : (c.type == ftGuid ? 38 : 20);
        if (len > 254)
            return {{}, 'M', fox ? 4 : 10, 0};
        return {{}, 'C', len, 0};
    }
    case ftSmallint:
    case ftWord:
        if (l7 || fox)
            return {{}, 'I', 4, 0};
        // Six places are what -32768 needs. The column is read back as a 32-bit integer, because
        // that is the type readHeader() gives to widths of 5 to 9.
        return {{}, 'N', 6, 0};
    case ftInteger:
        if (l7 || fox)
            return {{}, 'I', 4, 0};
        // "-2147483648" has 11 characters; at that width readHeader() reports a 64-bit integer.
        return {{}, 'N', 11, 0};
    case ftAutoInc:
        if (l7)
            return {{}, '+', 4, 0};
        if (fox)
            return {{}, 'I', 4, 0, 0x0C};
        // There is no counter at these levels, so the column becomes an ordinary number that
        // append() does not fill.
        return {{}, 'N', 11, 0};
    case ftLargeint:
        // Twenty places hold the longest 64-bit value, -9223372036854775808, with its sign.
        return {{}, 'N', 20, 0};
    case ftBoolean:
        return {{}, 'L', 1, 0};
    case ftFloat:
    case ftFMTBcd:
        // A given precision means a decimal column, so it stays one even where a binary double is
        // available.
        if (prec > 0)
            return number(20, 4);
        if (l7)
            return {{}, 'O', 8, 0};
        if (fox)
            return {{}, 'B', 8, 0};
        {
            NewField f = number(20, 4);
            // Type F is read back as a float whatever its decimals, whereas N without decimals
            // would turn into an integer.
            if (level == 4)
                f.type = 'F';
            return f;
        }
    case ftCurrency:
    case ftBCD:
        if (fox)
            return {{}, 'Y', 8, 0};
        return number(20, 4);
    case ftDate:
        return {{}, 'D', 8, 0};
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
        if (l7)
            return {{}, '@', 8, 0};
        if (fox)
            return {{}, 'T', 8, 0};
        return {{}, 'D', 8, 0};
    case ftMemo:
    case ftWideMemo:
    case ftFmtMemo:
        return {{}, 'M', fox ? 4 : 10, 0};
    case ftBlob:
    case ftGraphic:
    case ftBytes:
    case ftVarBytes:
    case ftTypedBinary:
    case ftParadoxOle:
    case ftDBaseOle:
        if (l7 || level == 4)
            return {{}, 'B', 10, 0};
        // The 0x04 flag is what makes readHeader() treat this memo as binary and not as text.
        if (fox)
            return {{}, 'M', 4, 0, 0x04};
        // A dBase III memo ends at the first 1Ah byte: binary values would be cut.
        raiseFileError(path, QStringLiteral("поле %1 (%2): таблицы dBase III не хранят двоичные данные; "
                                            "выберите уровень 4 или выше")
                                 .arg(c.name, fieldTypeName(c.type)));
    default:
        raiseFileError(path, QStringLiteral("тип поля %1 (%2) не поддерживается таблицами DBF")
                                 .arg(c.name, fieldTypeName(c.type)));
    }
}

}  // namespace

void DbfFile::create(const QString &path, std::vector<TableColumn> &columns, const CreateOptions &options)
{
    const bool fox = options.format == TableFormat::FoxPro;
    const int level = fox ? 25 : writtenLevel(options.level > 0 ? options.level : 4);
    const bool l7 = level == 7;
    const bool foxLevel = level == 25;
    const int lang = options.languageByte >= 0 ? options.languageByte : 38;
    const kw::CodePage cp = dbfCodePage(lang);

    QStringList given;
    for (const TableColumn &c : columns)
        given << c.name;
    // The names are shortened and made unique before any are encoded.
    const QStringList names = fieldNamesFor(given, level);

    std::vector<NewField> fields;
    bool memo = false;
    // Starts at 1 for the deletion flag, the same way readHeader() adds up its offsets.
    int recordLength = 1;
    for (size_t i = 0; i < columns.size(); ++i) {
        NewField f = dbfFieldFor(columns[i], level, foxLevel, path);
        f.name = kw::encodeCodePage(cp, names[int(i)]);
        // FoxPro's type B is a double inside the record and needs no memo file.
        if (f.type == 'M' || (f.type == 'B' && !foxLevel))
            memo = true;
        recordLength += f.length;
        // The header keeps the record length in 16 bits.
        if (recordLength > 65535)
            raiseFileError(path, QStringLiteral("длина записи больше 65535 байт"));
        fields.push_back(f);
    }
    if (foxLevel) {
        // Every field but a counter may hold no value; the flags field at the end of the
        // record tells which do (without it FoxPro numbers and dates read back as 0).
        int nullable = 0;
        // Counters get their value from append(), so they are not marked as nullable and take no
        // bit. readHeader() numbers the bits by the same 0x02 flag.
        for (NewField &f : fields)
            if ((f.flags & 0x0C) != 0x0C) {
                f.flags |= 0x02;
                ++nullable;
            }
        if (nullable > 0) {
            // One bit per nullable field, rounded up to bytes: 10 fields need (10 + 7) / 8 = 2.
            // The 0x01 among the flags makes it a system field.
            NewField flags{QByteArrayLiteral("_NullFlags"), '0', (nullable + 7) / 8, 0, 0x05};
            recordLength += flags.length;
            if (recordLength > 65535)
                raiseFileError(path, QStringLiteral("длина записи больше 65535 байт"));
            fields.push_back(flags);
        }
    }
    const int descSize = l7 ? 48 : 32;
    // The 1 is for the mark that ends the field list. FoxPro tables get 263 more bytes after it,
    // which stay zero and are counted in the header length, so the rows start behind them.
    const int headLen = (l7 ? 68 : 32) + descSize * int(fields.size()) + 1 + (foxLevel ? 263 : 0);
    QByteArray head(headLen, '\0');
    char *h = head.data();
    // Outside FoxPro the version byte tells whether there is a memo file and in which layout. It
    // has to agree with openMemo(), which takes 0x83 alone as dBase III.
    int version;
    if (foxLevel)
        version = 0x30;
    else if (l7)
        version = memo ? 0x8C : 0x04;
    else if (level == 4)
        version = memo ? 0x8B : 0x03;
    else
        version = memo ? 0x83 : 0x03;
    h[0] = char(version);
    const QDate today = QDate::currentDate();
    h[1] = char(today.year() - 1900);
    h[2] = char(today.month());
    h[3] = char(today.day());
    putLe32(h + 4, 0);
    putLe16(h + 8, quint32(headLen));
    putLe16(h + 10, quint32(recordLength));
    if (foxLevel && memo)
        h[28] = 0x02;
    h[29] = char(lang);
    if (l7) {
        const char *ld = (lang == 0x26 || lang == 0x65) ? "DB866RU0" : lang == 0x57 ? "DBWINUS0" : "";
        std::memcpy(h + 32, ld, std::strlen(ld));
    }
    int pos = l7 ? 68 : 32;
    int offset = 1;
    for (const NewField &f : fields) {
        char *d = h + pos;
        // The copy is one byte shorter than the space for the name, and the buffer is already
        // zero, so the name is always closed by a zero byte.
        std::memcpy(d, f.name.constData(), size_t(std::min<qsizetype>(f.name.size(), l7 ? 31 : 10)));
        if (l7) {
            d[32] = f.type;
            d[33] = char(f.length);
            d[34] = char(f.decimals);
            if (f.type == '+')
                putLe32(d + 40, 1);
        } else {
            d[11] = f.type;
            // FoxPro tables also store where each field starts in the record. readHeader() does
            // not use it and adds up the lengths instead.
            if (foxLevel)
                putLe32(d + 12, quint32(offset));
            d[16] = char(f.length);
            d[17] = char(f.decimals);
            if (foxLevel) {
                d[18] = char(f.flags);
                // The counter starts at 1 with a step of 1, at the places where append() looks for
                // them.
                if ((f.flags & 0x0C) == 0x0C) {
                    putLe32(d + 19, 1);
                    d[23] = 1;
                }
            }
        }
        offset += f.length;
        pos += descSize;
    }
    h[pos] = 0x0D;
    // The end mark comes after the header, where the first record will go, and is not part of the
    // header length.
    head.append('\x1A');

    // The table and its memo file are written beside their targets, then put in place.
    const QString memoPath = memo ? detail::siblingFile(path, foxLevel ? QStringLiteral(".FPT") : QStringLiteral(".DBT"))
                                  : QString();
    const QString temp = detail::tempNameBeside(path);
    QString memoTemp;
    auto writeFile = [](const QString &name, const QByteArray &bytes, const QString &target) {
        TWriteFile f(name);
        // NewOnly refuses to open a file that already exists. The error text is saved before the
        // file is closed and removed, and the message names the target rather than the temporary
        // file.
        if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly) || f.write(bytes) != bytes.size() || !f.flush()) {
            const QString err = f.errorString();
            f.close();
            QFile::remove(name);
            raiseFileError(target, QStringLiteral("не удалось создать файл: %1").arg(err));
        }
    };
    writeFile(temp, head, path);
    if (memo) {
        memoTemp = detail::tempNameBeside(memoPath);
        try {
            const Memo::Kind kind = foxLevel ? Memo::Fpt : (version == 0x83 ? Memo::Db3 : Memo::Db4);
            writeFile(memoTemp, Memo::header(kind, path), memoPath);
        } catch (...) {
            // If the memo file cannot be written, the finished temporary table is removed too, so
            // that no leftovers stay beside the target.
            QFile::remove(temp);
            throw;
        }
    }
    if (memo)
        detail::replaceFilesTogether(path, {{memoTemp, memoPath}, {temp, path}});
    else
        detail::replaceFile(temp, path);
    // The caller's columns take the names actually written, once the files are in place; if
    // anything fails before that, they keep their own.
    for (size_t i = 0; i < columns.size(); ++i)
        columns[i].name = names[int(i)];
}

}  // namespace kw::tables
