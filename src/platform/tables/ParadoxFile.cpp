#include "platform/tables/ParadoxFile.h"

#include "platform/os/PrivateFiles.h"
#include "platform/os/WriteFiles.h"
#include "platform/rtl/Currency.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

extern "C" {
#include <paradox.h>
}

#include <array>
#include <cerrno>
#include <cmath>
#include <functional>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kw::ds;

namespace kw::tables {

namespace {

constexpr double kOrdinalOfZero = 693594;  // days from 0001-01-01 (day 1) to 1899-12-30
constexpr int kHeaderFixed = 0x78;          // header bytes before the field list (level 4 and later)
// The header byte by which the format marks a table whose indexes need updating: set while a
// change of this engine has put a row into the index files but not yet into the table.
constexpr int kIndexUpdateRequired = 0x4F;
constexpr int kOwnSortOrder = 0x62;

quint16 le16(const char *p)
{
    return quint16(quint8(p[0]) | quint8(p[1]) << 8);
}
qint16 sle16(const char *p)
{
    return qint16(le16(p));
}
quint32 le32(const char *p)
{
    return quint32(quint8(p[0])) | quint32(quint8(p[1])) << 8 | quint32(quint8(p[2])) << 16
           | quint32(quint8(p[3])) << 24;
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

// A new file for pxlib to write and read back ("w+b"), made off another user's link.
FILE *openNewForPxlib(const QString &path, QString *why)
{
    const int fd = kw::os::openForWriting(path, O_RDWR | O_CREAT | O_TRUNC, 0666, why);
    if (fd < 0)
        return nullptr;
    FILE *fp = ::fdopen(fd, "w+b");
    if (!fp) {
        *why = QString::fromLocal8Bit(strerror(errno));
        ::close(fd);
    }
    return fp;
}

// pxlib documents with errors reported into a text instead of stderr.
struct PxDoc
{
    pxdoc_t *doc = nullptr;
    FILE *fp = nullptr;
    bool opened = false;
    QString error;

    PxDoc()
    {
        doc = PX_new3(&PxDoc::onError, nullptr, nullptr, nullptr, this);
        if (!doc)
            throw EDatabaseError(QStringLiteral("Не удалось запустить библиотеку таблиц Paradox"));
    }
    ~PxDoc()
    {
        if (doc) {
            if (opened)
                PX_close(doc);
            PX_delete(doc);
        }
        if (fp)
            std::fclose(fp);
    }
    PxDoc(const PxDoc &) = delete;
    PxDoc &operator=(const PxDoc &) = delete;

    static void onError(pxdoc_t *, int type, const char *msg, void *data)
    {
        auto *self = static_cast<PxDoc *>(data);
        if (type == 100 || !self)  // warnings
            return;
        if (self->error.isEmpty())
            self->error = QString::fromLocal8Bit(msg).trimmed();
    }
    QString why() const { return error.isEmpty() ? QStringLiteral("ошибка библиотеки Paradox") : error; }
};

// A document that is never opened: pxlib's value converters need one.
pxdoc_t *helperDoc()
{
    static pxdoc_t *doc = PX_new();
    return doc;
}

bool allZeroBytes(const char *p, int n)
{
    for (int i = 0; i < n; ++i)
        if (p[i])
            return false;
    return true;
}

// Fills an auto-increment cell: the value the record holds, else one above
// `top` (given back to the record too). Returns the new highest value.
qint64 putAutoInc(pxdoc_t *helper, char *cell, int slot, EditBuffer &rec, qint64 top)
{
    qint64 value;
    if (slot >= 0 && !rec.isNull(slot)) {
        value = rec.intAt(slot);
    } else {
        value = top + 1;
        if (slot >= 0)
            rec.setInt(slot, value);
    }
    PX_put_data_long(helper, cell, 4, int(value));
    return std::max(top, value);
}

struct PxInit
{
    PxInit() { PX_boot(); }
};
void bootPxlib()
{
    static PxInit init;
}

int levelOfVersion(int version)
{
    if (version <= 0x04)
        return 3;
    if (version <= 0x09)
        return 4;
    if (version <= 0x0B)
        return 5;
    return 7;
}

int versionOfLevel(int level)
{
    switch (level) {
    case 3:
    case 4:
        return 0x09;
    case 5:
        return 0x0B;
    default:
        return 0x0C;
    }
}

TFieldType fieldTypeOf(int pxType)
{
    switch (pxType) {
    case pxfAlpha: return ftString;
    case pxfDate: return ftDate;
    case pxfShort: return ftSmallint;
    case pxfLong: return ftInteger;
    case pxfCurrency: return ftCurrency;
    case pxfNumber: return ftFloat;
    case pxfLogical: return ftBoolean;
    case pxfMemoBLOb: return ftMemo;
    case pxfBLOb: return ftBlob;
    case pxfFmtMemoBLOb: return ftFmtMemo;
    case pxfOLE: return ftParadoxOle;
    case pxfGraphic: return ftGraphic;
    case pxfTime: return ftTime;
    case pxfTimestamp: return ftDateTime;
    case pxfAutoInc: return ftAutoInc;
    case pxfBCD: return ftBCD;
    case pxfBytes: return ftBytes;
    default: return ftUnknown;
    }
}

QString typeName(int pxType)
{
    switch (pxType) {
    case pxfAlpha: return QStringLiteral("A");
    case pxfDate: return QStringLiteral("D");
    case pxfShort: return QStringLiteral("S");
    case pxfLong: return QStringLiteral("I");
    case pxfCurrency: return QStringLiteral("$");
    case pxfNumber: return QStringLiteral("N");
    case pxfLogical: return QStringLiteral("L");
    case pxfMemoBLOb: return QStringLiteral("M");
    case pxfBLOb: return QStringLiteral("B");
    case pxfFmtMemoBLOb: return QStringLiteral("F");
    case pxfOLE: return QStringLiteral("O");
    case pxfGraphic: return QStringLiteral("G");
    case pxfTime: return QStringLiteral("T");
    case pxfTimestamp: return QStringLiteral("@");
    case pxfAutoInc: return QStringLiteral("+");
    case pxfBCD: return QStringLiteral("#");
    case pxfBytes: return QStringLiteral("Y");
    default: return QStringLiteral("?");
    }
}

bool isBlobType(int pxType)
{
    return pxType == pxfMemoBLOb || pxType == pxfBLOb || pxType == pxfFmtMemoBLOb || pxType == pxfOLE
           || pxType == pxfGraphic;
}

// Where the rows of a Paradox file lie: its sizes and the chain of data blocks.
struct Geometry
{
    int headerSize = 0;
    int blockSize = 0;
    int recordSize = 0;
    qint64 numRecords = 0;
    int fileBlocks = 0;
    int indexLevels = 0;
    std::vector<int> blocks;  // block numbers in chain order
    std::vector<int> counts;  // rows in each of them

    qint64 blockOffset(int block) const { return headerSize + qint64(block - 1) * blockSize; }
    int perBlock() const { return (blockSize - 6) / recordSize; }
    // The file offset of row `index` (in chain order); -1 when there is none.
    qint64 recordOffset(qint64 index) const
    {
        for (size_t i = 0; i < blocks.size(); ++i) {
            if (index < counts[i])
                return blockOffset(blocks[i]) + 6 + index * recordSize;
            index -= counts[i];
        }
        return -1;
    }
};

// What a Paradox file holds, by the header's file type: a table (0 keyed, 2 without key), a
// primary index ".PX" (1), the rows of a secondary index ".X" (3, 5; ".XG": 6, 8) and the
// tree over them ".Y" (4; ".YG": 7).
enum class FileKind { Table, PrimaryIndex, SecondaryRows, SecondaryTree };

bool kindHasType(FileKind kind, int fileType)
{
    switch (kind) {
    case FileKind::Table:
        return fileType == pxfFileTypIndexDB || fileType == pxfFileTypNonIndexDB;
    case FileKind::PrimaryIndex:
        return fileType == pxfFileTypPrimIndex;
    case FileKind::SecondaryRows:
        return fileType == pxfFileTypNonIncSecIndex || fileType == pxfFileTypIncSecIndex
               || fileType == pxfFileTypNonIncSecIndexG || fileType == pxfFileTypIncSecIndexG;
    case FileKind::SecondaryTree:
        return fileType == pxfFileTypSecIndex || fileType == pxfFileTypSecIndexG;
    }
    return false;
}

// Where the field list starts: after the part of the header level 4 and later files add
// (tables and the rows files of secondary indexes), else right after the common part.
int fieldInfoOffset(int version, int fileType)
{
    const bool extended = fileType == pxfFileTypIndexDB || fileType == pxfFileTypNonIndexDB
                          || fileType == pxfFileTypNonIncSecIndex || fileType == pxfFileTypIncSecIndex
                          || fileType == pxfFileTypNonIncSecIndexG || fileType == pxfFileTypIncSecIndexG;
    return version >= 0x05 && extended ? kHeaderFixed : 0x58;
}

// Reads and checks what pxlib takes on trust: sizes, counts and the chain of data blocks.
// `kind` says which file types are accepted; the blocks of index trees are not walked here.
// Without `walk` only the last data block is looked at (what adding a row at the end needs).
Geometry readGeometry(const QString &path, QFile &f, FileKind kind = FileKind::Table, bool walk = true)
{
    const bool indexFile = kind == FileKind::PrimaryIndex || kind == FileKind::SecondaryTree;
    const qint64 size = f.size();
    char h[kHeaderFixed];
    f.seek(0);
    if (size < 0x58 || f.read(h, sizeof h) < 0x58)
        raiseFileError(path, QStringLiteral("файл короче заголовка Paradox"));
    Geometry g;
    const int recordSize = le16(h);
    const int headerSize = le16(h + 2);
    const int fileType = quint8(h[4]);
    const int blockKb = quint8(h[5]);
    const qint64 numRecords = le32(h + 6);
    const int fileBlocks = le16(h + 0x0C);
    const int firstBlock = le16(h + 0x0E);
    const int numFields = le16(h + 0x21);
    const int version = quint8(h[0x39]);
    if (!kindHasType(kind, fileType))
        raiseFileError(path, indexFile || kind == FileKind::SecondaryRows
                                 ? QStringLiteral("неожиданный тип файла индекса Paradox (%1)").arg(fileType)
                                 : QStringLiteral("это не таблица Paradox (тип файла %1)").arg(fileType));
    if (version < 0x03 || version > 0x0C)
        raiseFileError(path, QStringLiteral("неизвестная версия файла Paradox (0x%1)").arg(version, 2, 16, QLatin1Char('0')));
    if (recordSize <= 0)
        raiseFileError(path, QStringLiteral("нулевая длина записи"));
    if (numFields <= 0 || numFields > 255)
        raiseFileError(path, QStringLiteral("неверное число полей (%1)").arg(numFields));
    const int fieldInfo = indexFile ? 0x58 : fieldInfoOffset(version, fileType);
    if (headerSize < fieldInfo + 2 * numFields || headerSize > size)
        raiseFileError(path, QStringLiteral("неверная длина заголовка (%1 байт)").arg(headerSize));
    if (blockKb < 1 || blockKb > 32)
        raiseFileError(path, QStringLiteral("неверный размер блока (%1 КБ)").arg(blockKb));
    const int blockSize = blockKb * 1024;
    if (recordSize > blockSize - 6)
        raiseFileError(path, QStringLiteral("запись длиннее блока"));
    if (indexFile) {
        // The index's own blocks are pxlib's to read.
        g.headerSize = headerSize;
        g.blockSize = blockSize;
        g.recordSize = recordSize;
        g.numRecords = numRecords;
        g.fileBlocks = fileBlocks;
        g.indexLevels = quint8(h[0x20]);
        return g;
    }
    // The field list: its sizes must add up to the record.
    f.seek(fieldInfo);
    const QByteArray info = f.read(2 * numFields);
    int sum = 0;
    for (int i = 0; i < numFields; ++i) {
        const int type = quint8(info[2 * i]);
        if (fieldTypeOf(type) == ftUnknown)
            raiseFileError(path, QStringLiteral("неизвестный тип поля %1 (0x%2)").arg(i + 1).arg(type, 2, 16, QLatin1Char('0')));
        sum += quint8(info[2 * i + 1]);
    }
    if (sum != recordSize)
        raiseFileError(path, QStringLiteral("длина записи %1 не совпадает с суммой длин полей %2").arg(recordSize).arg(sum));
    g.headerSize = headerSize;
    g.blockSize = blockSize;
    g.recordSize = recordSize;
    g.numRecords = numRecords;
    g.fileBlocks = fileBlocks;
    const qint64 maxBlocks = (size - headerSize) / blockSize;
    auto blockCount = [&](int block, const char *bh) {
        const int addData = sle16(bh + 4);
        if (addData < -recordSize || addData > blockSize - 6 - recordSize || (addData + recordSize) % recordSize != 0)
            raiseFileError(path, QStringLiteral("неверное заполнение блока данных %1").arg(block));
        return addData / recordSize + 1;
    };
    if (!walk) {
        const int last = le16(h + 0x10);
        if (numRecords == 0)
            return g;
        if (last < 1 || last > fileBlocks || last > maxBlocks)
            raiseFileError(path, QStringLiteral("неверный номер последнего блока данных"));
        char bh[6];
        f.seek(g.blockOffset(last));
        if (f.read(bh, 6) != 6 || le16(bh) != 0)
            raiseFileError(path, QStringLiteral("цепочка блоков данных повреждена (блок %1)").arg(last));
        g.blocks.push_back(last);
        g.counts.push_back(blockCount(last, bh));
        return g;
    }
    // The data blocks, walked as pxlib walks them (through a map of the file: one read of
    // each block's header, without a system call per block).
    const uchar *mapped = f.map(0, size);
    struct Unmap
    {
        QFile &f;
        const uchar *p;
        ~Unmap()
        {
            if (p)
                f.unmap(const_cast<uchar *>(p));
        }
    } unmap{f, mapped};
    qint64 counted = 0;
    int block = firstBlock;
    if (numRecords > 0 && (block < 1 || block > fileBlocks))
        raiseFileError(path, QStringLiteral("неверный номер первого блока данных"));
    while (block != 0 && numRecords > 0) {
        if (block < 1 || block > fileBlocks || block > maxBlocks || int(g.blocks.size()) >= fileBlocks)
            raiseFileError(path, QStringLiteral("цепочка блоков данных повреждена (блок %1)").arg(block));
        char bh[6];
        if (mapped) {
            std::memcpy(bh, mapped + g.blockOffset(block), 6);
        } else {
            f.seek(g.blockOffset(block));
            if (f.read(bh, 6) != 6)
                raiseFileError(path, QStringLiteral("блок данных %1 за концом файла").arg(block));
        }
        const int count = blockCount(block, bh);
        g.blocks.push_back(block);
        g.counts.push_back(count);
        counted += count;
        block = le16(bh);
    }
    if (counted != numRecords)
        raiseFileError(path, QStringLiteral("число записей в заголовке (%1) не совпадает с данными (%2)")
                                 .arg(numRecords)
                                 .arg(counted));
    return g;
}

// How a secondary index orders its rows: by their bytes, or with the letters of its own text
// fields taken in one case (a byte map of the table's code page) and the rest by bytes; keys
// equal so are ordered by their bytes. A descending index takes its own fields (the first
// `ownBytes` of the key) from the greatest down, and the primary key after them down too or,
// with `primaryUp`, up.
struct KeyOrder
{
    const std::array<quint8, 256> *fold = nullptr;
    std::vector<std::pair<int, int>> text;  // offset and length in the key of each folded field
    int keyBytes = 0;
    int ownBytes = 0;
    bool descending = false;
    bool primaryUp = false;

    // The bytes [from, to) of two keys, folded where text.
    int compareRange(const char *a, const char *b, int from, int to) const
    {
        int at = from;
        if (fold)
            for (const auto &[offset, length] : text) {
                const int end = std::min(offset + length, to);
                if (end <= at)
                    continue;
                if (offset >= to)
                    break;
                if (offset > at)
                    if (const int c = std::memcmp(a + at, b + at, size_t(offset - at)))
                        return c;
                for (int i = std::max(offset, at); i < end; ++i)
                    if (const int d = int((*fold)[quint8(a[i])]) - int((*fold)[quint8(b[i])]))
                        return d;
                at = end;
            }
        return at < to ? std::memcmp(a + at, b + at, size_t(to - at)) : 0;
    }
    int compare(const char *a, const char *b) const
    {
        if (!fold && !descending)
            return std::memcmp(a, b, size_t(keyBytes));
        if (!descending) {
            const int c = compareRange(a, b, 0, keyBytes);
            return c ? c : std::memcmp(a, b, size_t(keyBytes));
        }
        if (!primaryUp) {
            const int c = compareRange(a, b, 0, keyBytes);
            return -(c ? c : std::memcmp(a, b, size_t(keyBytes)));
        }
        if (const int c = compareRange(a, b, 0, ownBytes))
            return -c;
        if (const int c = compareRange(a, b, ownBytes, keyBytes))
            return c;
        return -std::memcmp(a, b, size_t(ownBytes));
    }
    bool less(const QByteArray &a, const QByteArray &b) const { return compare(a.constData(), b.constData()) < 0; }
    // Whether `rows` (index rows or keys) follow this order, each above the one before.
    bool orders(const std::vector<QByteArray> &rows) const
    {
        for (size_t i = 1; i < rows.size(); ++i)
            if (!less(rows[i - 1], rows[i]))
                return false;
        return true;
    }
};

// The byte map that takes the letters of a code page to upper (or lower) case; other bytes
// stay.
const std::array<quint8, 256> *caseFold(kw::CodePage cp, bool upper)
{
    static const auto maps = [] {
        std::array<std::array<quint8, 256>, 6> m{};
        for (int page = 0; page < 3; ++page)
            for (int up = 0; up < 2; ++up)
                for (int b = 0; b < 256; ++b) {
                    const auto c = kw::CodePage(page);
                    const char byte = char(b);
                    quint8 to = quint8(b);
                    const QString s = b ? kw::decodeCodePage(c, QByteArrayView(&byte, 1)) : QString();
                    if (s.size() == 1) {
                        bool lossy = false;
                        const QByteArray e = kw::encodeCodePage(c, up ? s.toUpper() : s.toLower(), &lossy);
                        if (!lossy && e.size() == 1)
                            to = quint8(e[0]);
                    }
                    m[size_t(page * 2 + up)][size_t(b)] = to;
                }
        return m;
    }();
    return &maps[size_t(int(cp) * 2 + (upper ? 1 : 0))];
}

}  // namespace

struct ParadoxFile::Field
{
    QByteArray rawName;
    int type = 0;
    int length = 0;
    int offset = 0;
    int blobIndex = -1;
};

struct ParadoxFile::Row
{
    QByteArray raw;
    std::vector<QByteArray> blobs;  // one per blob field; empty for none
};

struct ParadoxFile::Content
{
    std::vector<Row> rows;
    qint64 autoInc = 0;
};

// A secondary index as read: its files, the table fields of its key (the index's own, then
// the primary key's), the headers its files are written again with, and its rows.
struct ParadoxFile::Secondary
{
    QString xPath, yPath;
    std::vector<int> fields;
    int keyBytes = 0;
    QByteArray xHeader, yHeader;
    std::vector<QByteArray> rows;  // the ".X" rows in file order
    bool treeStale = false;        // the ".Y" does not list the ".X" blocks
    // The orders its rows may follow: one, or for a named index over text whose rows fit
    // both, letter case counted and not. Rows are put by the first; a change is written only
    // where every one of them puts its rows alike.
    std::vector<KeyOrder> orders;
    QString name, textField;
};

// The files of a secondary index kept open from one added row to the next, each with what it
// was when opened: a file put in its place since (the table set written anew, here or by
// another writer) is opened again.
struct ParadoxFile::IndexFiles
{
    struct Kept
    {
        int fd = -1;
        dev_t dev = 0;
        ino_t ino = 0;
    };
    Kept x, y;
    // The header of the ".Y" as last read or written through `y`: its layout (blocks, root,
    // levels) changes only when the file is written anew, which gives it another inode.
    QByteArray yHead;

    ~IndexFiles()
    {
        drop(x);
        drop(y);
    }
    static void drop(Kept &k)
    {
        if (k.fd >= 0)
            ::close(k.fd);
        k.fd = -1;
    }
    // The descriptor of `path`, opened for reading and writing; -1 when it cannot be opened.
    static int take(Kept &k, const QString &path)
    {
        const QByteArray name = QFile::encodeName(path);
        struct stat st = {};
        if (k.fd >= 0) {
            if (::stat(name.constData(), &st) == 0 && st.st_dev == k.dev && st.st_ino == k.ino)
                return k.fd;
            drop(k);
        }
        k.fd = ::open(name.constData(), O_RDWR | O_CLOEXEC);
        if (k.fd >= 0 && ::fstat(k.fd, &st) != 0)
            drop(k);
        k.dev = st.st_dev;
        k.ino = st.st_ino;
        return k.fd;
    }
};

namespace {

// Whether the rows file of a secondary index holds exactly one row more than its header
// counts, as a writer of this engine stopped between the blocks and the header leaves it: the
// row written into its block (or a block split, the upper half in a block after the last one
// the header counts), the header not yet.
bool oneRowAhead(QFile &f, std::vector<QByteArray> *rows = nullptr)
{
    char h[0x58];
    if (!f.seek(0) || f.read(h, sizeof h) != qint64(sizeof h))
        return false;
    const int recordSize = le16(h);
    const int headerSize = le16(h + 2);
    const int blockSize = quint8(h[5]) * 1024;
    const qint64 numRecords = le32(h + 6);
    const int fileBlocks = le16(h + 0x0C);
    if (recordSize <= 0 || blockSize <= 6 + recordSize || headerSize < 0x58 || headerSize > f.size())
        return false;
    const int maxBlock = int(std::min<qint64>(fileBlocks + 1, (f.size() - headerSize) / blockSize));
    qint64 counted = 0;
    int block = le16(h + 0x0E);
    for (int seen = 0; block != 0; ++seen) {
        char bh[6];
        if (block < 1 || block > maxBlock || seen >= maxBlock || !f.seek(headerSize + qint64(block - 1) * blockSize)
            || f.read(bh, 6) != 6)
            return false;
        const int addData = sle16(bh + 4);
        if (addData < 0 || addData > blockSize - 6 - recordSize || addData % recordSize != 0)
            return false;
        counted += addData / recordSize + 1;
        if (rows) {
            const QByteArray bytes = f.read(addData + recordSize);
            for (int at = 0; at + recordSize <= bytes.size(); at += recordSize)
                rows->push_back(bytes.mid(at, recordSize));
        }
        block = le16(bh);
    }
    return counted == numRecords + 1;
}

// Every row of a file laid out as a table (a table or the rows of a secondary index), in
// chain order, with the number of the data block each lies in.
std::vector<QByteArray> chainRows(const QString &path, QFile &f, const Geometry &g, std::vector<int> *blockOf = nullptr)
{
    std::vector<QByteArray> rows;
    rows.reserve(size_t(g.numRecords));
    for (size_t b = 0; b < g.blocks.size(); ++b) {
        if (!f.seek(g.blockOffset(g.blocks[b]) + 6))
            raiseFileError(path, QStringLiteral("блок данных %1 за концом файла").arg(g.blocks[b]));
        const QByteArray bytes = f.read(qint64(g.counts[b]) * g.recordSize);
        if (bytes.size() != g.counts[b] * g.recordSize)
            raiseFileError(path, QStringLiteral("блок данных %1 за концом файла").arg(g.blocks[b]));
        for (int i = 0; i < g.counts[b]; ++i) {
            rows.push_back(bytes.mid(i * g.recordSize, g.recordSize));
            if (blockOf)
                blockOf->push_back(g.blocks[b]);
        }
    }
    return rows;
}

// Walks the tree of an index file (".PX" or ".Y", the whole file in `file`) to the data
// blocks its leaves list, with their row counts and first keys. False when the tree cannot
// be followed (a block missing or cut short, a count out of range, more than eight levels).
bool readIndexTree(const QByteArray &file, int keyBytes, std::vector<QByteArray> &keys, std::vector<int> &blocks,
                   std::vector<int> &counts)
{
    if (file.size() < 0x58)
        return false;
    const char *h = file.constData();
    const int entrySize = keyBytes + 6;
    const int headerSize = le16(h + 2);
    const int blockSize = quint8(h[5]) * 1024;
    const int fileBlocks = le16(h + 0x0C);
    const int levels = quint8(h[0x20]);
    if (le16(h) != entrySize || blockSize <= 6)
        return false;
    if (le32(h + 6) == 0 && levels == 0)
        return true;
    if (levels < 1 || levels > 8 || fileBlocks < 1)
        return false;
    const int perBlock = (blockSize - 6) / entrySize;
    pxdoc_t *helper = helperDoc();
    auto shortAt = [&](const char *p) {
        short v = 0;
        PX_get_data_short(helper, const_cast<char *>(p), 2, &v);
        return int(v);
    };
    // Each level's entries point to the blocks of the level below; the leaves' to data blocks.
    std::function<bool(int, int)> descend = [&](int number, int depth) {
        const qint64 at = headerSize + qint64(number - 1) * blockSize;
        if (number < 1 || number > fileBlocks || at + blockSize > file.size())
            return false;
        const char *blk = h + at;
        const int n = sle16(blk + 4) / entrySize + 1;
        if (n < 0 || n > perBlock)
            return false;
        for (int e = 0; e < n; ++e) {
            const char *p = blk + 6 + e * entrySize;
            if (depth == 1) {
                keys.emplace_back(p, keyBytes);
                blocks.push_back(shortAt(p + keyBytes));
                counts.push_back(shortAt(p + keyBytes + 2));
            } else if (!descend(shortAt(p + keyBytes), depth - 1)) {
                return false;
            }
        }
        return true;
    };
    return descend(le16(h + 0x1E), levels);
}

// The text orders this engine sorts by: the sort order its own tables carry (the byte
// order of their code page, 866 or 1251, as their primary keys are kept).
bool carriedSortOrder(int sortOrder)
{
    return sortOrder == kOwnSortOrder;
}

// A Paradox short as the file keeps it (high byte first, the sign bit turned over).
void putPxShort(char *p, int v)
{
    const quint16 u = quint16(qint16(v)) ^ 0x8000;
    p[0] = char(u >> 8);
    p[1] = char(u & 0xFF);
}

// The ".X" rows of a secondary index for the table rows `rows` (the data block of row i in
// `blockOf[i]`): its key fields and the block as a hint, in the index's order.
std::vector<QByteArray> secondaryRowsFor(const std::vector<QByteArray> &rows, const std::vector<int> &blockOf,
                                         const std::vector<std::pair<int, int>> &slices, int keyBytes,
                                         const KeyOrder &order)
{
    std::vector<QByteArray> out;
    out.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        QByteArray r(keyBytes + 2, '\0');
        int at = 0;
        for (const auto &[offset, length] : slices) {
            std::memcpy(r.data() + at, rows[i].constData() + offset, size_t(length));
            at += length;
        }
        putPxShort(r.data() + keyBytes, blockOf[i]);
        out.push_back(std::move(r));
    }
    std::stable_sort(out.begin(), out.end(), [&order](const QByteArray &a, const QByteArray &b) { return order.less(a, b); });
    return out;
}

}  // namespace

namespace {

// Blob values kept in a ".MB" file: single blobs in blocks of their own, small ones in
// blocks shared by up to 64 values.
class BlobFile
{
public:
    explicit BlobFile(const QString &path) : file_(path) {}
    bool open() { return file_.open(QIODevice::ReadOnly); }

    QByteArray read(const QString &table, quint32 offset, quint32 length)
    {
        const qint64 block = offset & 0xFFFFFF00u;
        const int index = int(offset & 0xFF);
        const qint64 size = file_.size();
        auto bad = [&](const QString &what) {
            raiseFileError(file_.fileName(), what + QStringLiteral(" (таблица %1)").arg(QDir::toNativeSeparators(table)));
        };
        if (block + 3 > size)
            bad(QStringLiteral("ссылка на BLOB за концом файла"));
        file_.seek(block);
        char head[12] = {};
        file_.read(head, sizeof head);
        const int type = quint8(head[0]);
        qint64 start;
        if (index == 0xFF) {
            if (type != 2)
                bad(QStringLiteral("блок BLOB неверного типа %1").arg(type));
            start = block + 9;
        } else {
            if (type != 3 || index > 63)
                bad(QStringLiteral("блок BLOB неверного типа %1").arg(type));
            char entry[5];
            file_.seek(block + 12 + 5 * index);
            if (file_.read(entry, 5) != 5)
                bad(QStringLiteral("обрезан блок BLOB"));
            start = block + qint64(quint8(entry[0])) * 16;
            if (quint8(entry[0]) == 0)
                bad(QStringLiteral("пустая ссылка на BLOB"));
        }
        if (start + qint64(length) > size)
            bad(QStringLiteral("BLOB за концом файла"));
        file_.seek(start);
        QByteArray data = file_.read(length);
        if (data.size() != qint64(length))
            bad(QStringLiteral("обрезан BLOB"));
        return data;
    }

private:
    QFile file_;
};

}  // namespace

// --- opening ---------------------------------------------------------------------------------

ParadoxFile::ParadoxFile(const QString &path) : TableFile(path)
{
    bootPxlib();
}

ParadoxFile::~ParadoxFile() = default;

int ParadoxFile::writtenLevel(int level)
{
    switch (level) {
    case 3:
    case 4:
        return 4;
    case 5:
        return 5;
    default:
        return 7;
    }
}

QStringList ParadoxFile::companionFiles() const
{
    QStringList out;
    for (const QString &ext : {QStringLiteral(".MB"), QStringLiteral(".PX")}) {
        const QString p = detail::siblingFile(path_, ext);
        if (QFileInfo::exists(p))
            out << p;
    }
    return out;
}

std::unique_ptr<ParadoxFile> ParadoxFile::open(const QString &path)
{
    std::unique_ptr<ParadoxFile> t(new ParadoxFile(path));
    t->readStructure();
    return t;
}

void ParadoxFile::readStructure()
{
    QFile f(path_);
    if (!f.open(QIODevice::ReadOnly))
        raiseFileError(path_, QStringLiteral("не удалось открыть файл: %1").arg(f.errorString()));
    readGeometry(path_, f);
    f.seek(0);
    PxDoc px;
    px.fp = std::fopen(QFile::encodeName(path_).constData(), "rb");
    if (!px.fp || PX_open_fp(px.doc, px.fp) < 0)
        raiseFileError(path_, px.why());
    px.opened = true;
    const pxhead_t *h = px.doc->px_head;
    char raw[kHeaderFixed];
    f.read(raw, sizeof raw);
    versionByte_ = quint8(raw[0x39]);
    level_ = levelOfVersion(versionByte_);
    fileType_ = h->px_filetype;
    keyFields_ = fileType_ == pxfFileTypIndexDB ? h->px_primarykeyfields : 0;
    codePage_ = h->px_doscodepage > 0 ? h->px_doscodepage : 866;
    if (versionByte_ < 0x05)
        codePage_ = 866;
    recordSize_ = h->px_recordsize;
    sortOrder_ = quint8(h->px_sortorder);
    const kw::CodePage cp = codePageOf(codePage_);
    const int n = PX_get_num_fields(px.doc);
    if (keyFields_ < 0 || keyFields_ > n)
        raiseFileError(path_, QStringLiteral("неверное число ключевых полей (%1)").arg(keyFields_));
    int offset = 0;
    for (int i = 0; i < n; ++i) {
        const pxfield_t *pf = PX_get_field(px.doc, i);
        Field fd;
        fd.rawName = QByteArray(pf->px_fname ? pf->px_fname : "");
        fd.type = quint8(pf->px_ftype);
        fd.length = pf->px_flen;
        fd.offset = offset;
        offset += fd.length;
        if (isBlobType(fd.type)) {
            if (fd.length < 10)
                raiseFileError(path_, QStringLiteral("поле BLOB длиной %1").arg(fd.length));
            fd.blobIndex = int(blobFields_.size());
            blobFields_.push_back(i);
        }
        if (i < keyFields_) {
            if (fd.blobIndex >= 0)
                raiseFileError(path_, QStringLiteral("ключевое поле типа BLOB"));
            keyBytes_ += fd.length;
        }
        fields_.push_back(fd);
        TableColumn c;
        c.name = kw::decodeCodePage(cp, fd.rawName);
        c.type = fieldTypeOf(fd.type);
        if (c.type == ftString || c.type == ftBytes)
            c.size = fd.length;
        else if (c.type == ftBCD)
            c.size = pf->px_fdc;
        else if (isBlobType(fd.type))
            c.size = fd.length - 10;
        c.required = false;
        c.nativeType = typeName(fd.type);
        c.nativeLength = fd.length;
        c.nativeDecimals = pf->px_fdc;
        columns_.push_back(c);
    }
    if (offset != recordSize_)
        raiseFileError(path_, QStringLiteral("длина записи %1 не совпадает с суммой длин полей %2").arg(recordSize_).arg(offset));
    // The primary index must be readable when the table has a key.
    if (keyFields_ > 0) {
        const QString pxPath = detail::siblingFile(path_, QStringLiteral(".PX"));
        if (QFileInfo::exists(pxPath)) {
            PxDoc index;
            index.fp = std::fopen(QFile::encodeName(pxPath).constData(), "rb");
            if (!index.fp || PX_open_fp(index.doc, index.fp) < 0)
                raiseFileError(pxPath, index.why());
            index.opened = true;
            if (PX_read_primary_index(index.doc) < 0)
                raiseFileError(pxPath, index.why());
        }
    }
    scanSecondaryIndexes();
}

void ParadoxFile::scanSecondaryIndexes()
{
    const QFileInfo fi(path_);
    const QDir dir(fi.absolutePath());
    static const QRegularExpression re(QStringLiteral("^([XY])([0-9A-FG][0-9A-F])$"), QRegularExpression::CaseInsensitiveOption);
    // The ".X" and ".Y" files of each index, by the two letters after X or Y.
    QMap<QString, std::pair<QString, QString>> files;
    for (const QString &n : dir.entryList(QDir::Files | QDir::Hidden)) {
        const QFileInfo f(n);
        if (f.completeBaseName().compare(fi.completeBaseName(), Qt::CaseInsensitive) != 0)
            continue;
        const QRegularExpressionMatch m = re.match(f.suffix());
        if (!m.hasMatch())
            continue;
        auto &pair = files[m.captured(2).toUpper()];
        (m.captured(1).toUpper() == QLatin1String("X") ? pair.first : pair.second) = dir.filePath(n);
    }
    auto fail = [&](const QString &file, const QString &why) {
        if (unmaintained_.isEmpty())
            unmaintained_ = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(file), why);
    };
    const kw::CodePage cp = codePageOf(codePage_);
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString &xPath = it->first;
        const QString &yPath = it->second;
        if (xPath.isEmpty()) {
            fail(yPath, QStringLiteral("нет файла строк индекса"));
            continue;
        }
        if (keyFields_ == 0) {
            fail(xPath, QStringLiteral("вторичный индекс у таблицы без ключа"));
            continue;
        }
        try {
            Secondary s;
            s.xPath = xPath;
            s.yPath = yPath;
            QFile xf(xPath);
            if (!xf.open(QIODevice::ReadOnly))
                raiseFileError(xPath, xf.errorString());
            // A writer stopped while putting a row into the index leaves one row more in its
            // blocks than its header counts: the index is then written anew before the next
            // change, like one that no longer matches the rows.
            Geometry xg;
            bool rowAhead = false;
            std::vector<QByteArray> aheadRows;  // the rows of such an index, which still show its order
            try {
                xg = readGeometry(xPath, xf, FileKind::SecondaryRows);
            } catch (const EDatabaseError &) {
                if (!oneRowAhead(xf, &aheadRows))
                    throw;
                rowAhead = true;
                char head[4];
                xf.seek(0);
                xf.read(head, 4);
                xg.headerSize = le16(head + 2);
            }
            xf.seek(0);
            s.xHeader = xf.read(xg.headerSize);
            const char *h = s.xHeader.constData();
            const int fileType = quint8(h[4]);
            const int version = quint8(h[0x39]);
            const int numFields = le16(h + 0x21);
            const int sortOrder = quint8(h[0x29]);
            const int info = fieldInfoOffset(version, fileType);
            const int ownFields = numFields - 1 - keyFields_;
            if (ownFields < 1)
                raiseFileError(xPath, QStringLiteral("неверное число полей индекса (%1)").arg(numFields));
            // The field names follow the field list, a pointer per field and the name slot.
            const int nameSlot = info + 2 * numFields + 4 + 4 * numFields;
            const int slotSize = levelOfVersion(version) >= 7 ? 261 : 79;
            if (nameSlot + slotSize > xg.headerSize)
                raiseFileError(xPath, QStringLiteral("заголовок без имен полей"));
            std::vector<QByteArray> names;
            int at = nameSlot + slotSize;
            for (int i = 0; i < numFields; ++i) {
                const int end = s.xHeader.indexOf('\0', at);
                if (end < 0)
                    raiseFileError(xPath, QStringLiteral("заголовок без имен полей"));
                names.push_back(s.xHeader.mid(at, end - at));
                at = end + 1;
            }
            // After the names: a field number per field, the name of the sort order and the
            // index's own name (its label), each text ending in a zero byte.
            QByteArray indexName;
            at += 2 * numFields;
            if (const int orderEnd = s.xHeader.indexOf('\0', at); at < s.xHeader.size() && orderEnd >= 0) {
                const int labelEnd = s.xHeader.indexOf('\0', orderEnd + 1);
                if (labelEnd > orderEnd)
                    indexName = s.xHeader.mid(orderEnd + 1, labelEnd - orderEnd - 1);
            }
            bool textKey = false;
            std::vector<std::pair<int, int>> ownText;  // the index's own text fields in its key
            auto takeField = [&](int i, int tableField) {
                const int type = quint8(h[info + 2 * i]);
                const int length = quint8(h[info + 2 * i + 1]);
                const Field &fd = fields_[size_t(tableField)];
                if (fd.type != type || fd.length != length || fd.blobIndex >= 0)
                    raiseFileError(xPath, QStringLiteral("поле %1 индекса не совпадает с полем таблицы")
                                              .arg(kw::decodeCodePage(cp, names[size_t(i)])));
                // Numbers, dates and logicals are kept so that their bytes sort as their
                // values do; text by the bytes of its code page.
                static const int ordered[] = {pxfAlpha,  pxfDate, pxfShort, pxfLong,      pxfCurrency, pxfNumber,
                                              pxfLogical, pxfTime, pxfTimestamp, pxfAutoInc};
                if (std::find(std::begin(ordered), std::end(ordered), type) == std::end(ordered))
                    raiseFileError(xPath, QStringLiteral("поле %1 индекса типа %2 не упорядочивается")
                                              .arg(kw::decodeCodePage(cp, names[size_t(i)]), typeName(type)));
                textKey = textKey || type == pxfAlpha;
                if (type == pxfAlpha && i < ownFields) {
                    if (ownText.empty())
                        s.textField = kw::decodeCodePage(cp, fields_[size_t(tableField)].rawName);
                    ownText.emplace_back(s.keyBytes, length);
                }
                s.fields.push_back(tableField);
                s.keyBytes += length;
            };
            SecondaryIndexDef def;
            def.file = xPath;
            const bool grouped = fileType == pxfFileTypNonIncSecIndexG || fileType == pxfFileTypIncSecIndexG;
            for (int i = 0; i < ownFields; ++i) {
                int found = -1;
                for (size_t f = 0; f < fields_.size(); ++f)
                    if (fields_[f].rawName.compare(names[size_t(i)], Qt::CaseInsensitive) == 0)
                        found = int(f);
                // The one field of an ".Xnn" may be called "Sec Key": nn is its number.
                bool numbered = false;
                const int number = it.key().toInt(&numbered, 16);
                if (found < 0 && !grouped && ownFields == 1 && names[0].compare("Sec Key", Qt::CaseInsensitive) == 0
                    && numbered && number >= 1 && number <= int(fields_.size()))
                    found = number - 1;
                if (found < 0)
                    raiseFileError(xPath, QStringLiteral("в таблице нет поля %1").arg(kw::decodeCodePage(cp, names[size_t(i)])));
                takeField(i, found);
                def.fields << columns_[size_t(found)].name;
            }
            const int ownBytes = s.keyBytes;
            for (int k = 0; k < keyFields_; ++k) {
                if (fields_[size_t(k)].rawName.compare(names[size_t(ownFields + k)], Qt::CaseInsensitive) != 0)
                    raiseFileError(xPath, QStringLiteral("поля первичного ключа в индексе не совпадают с таблицей"));
                takeField(ownFields + k, k);
            }
            if (quint8(h[info + 2 * (numFields - 1)]) != pxfShort || quint8(h[info + 2 * (numFields - 1) + 1]) != 2)
                raiseFileError(xPath, QStringLiteral("нет поля номера блока"));
            if (!grouped) {
                // ".Xnn": one field, nn its number in hex.
                bool ok = false;
                const int number = it.key().toInt(&ok, 16);
                if (ownFields != 1 || !ok || number != s.fields.front() + 1)
                    raiseFileError(xPath, QStringLiteral("поле индекса не совпадает с именем файла"));
                def.name = def.fields.front();
            } else {
                def.name = kw::decodeCodePage(cp, indexName).trimmed();
                if (def.name.isEmpty())
                    raiseFileError(xPath, QStringLiteral("индекс без имени"));
            }
            // A descending index is marked 11h from level 7 on, where an ascending one has 01h.
            def.descending = levelOfVersion(version) >= 7 && quint8(h[0x55]) == 0x11;
            secondaryDefs_.push_back(def);
            if (textKey && (sortOrder != sortOrder_ || !carriedSortOrder(sortOrder)))
                raiseFileError(xPath, QStringLiteral("порядок сортировки 0x%1 не поддерживается").arg(sortOrder, 2, 16, QLatin1Char('0')));
            if (!rowAhead)
                s.rows = chainRows(xPath, xf, xg);
            // A single-field index counts letter case. A named one over text may not, and its
            // file keeps no mark of that this engine can read: its rows tell, where they are in
            // an order only one of the two gives. Nor does a descending index's file say how
            // it orders rows equal in its own fields: by the primary key down or up.
            KeyOrder bytes;
            bytes.keyBytes = s.keyBytes;
            bytes.ownBytes = ownBytes;
            std::vector<KeyOrder> directions{bytes};
            if (def.descending) {
                directions[0].descending = true;
                directions.push_back(directions[0]);
                directions[1].primaryUp = true;
            }
            for (const KeyOrder &direction : directions) {
                s.orders.push_back(direction);
                if (grouped && !ownText.empty())
                    for (bool upper : {true, false}) {
                        KeyOrder folded = direction;
                        folded.fold = caseFold(cp, upper);
                        folded.text = ownText;
                        s.orders.push_back(folded);
                    }
            }
            std::vector<KeyOrder> fitting;
            for (const KeyOrder &o : s.orders)
                if (o.orders(rowAhead ? aheadRows : s.rows))
                    fitting.push_back(o);
            if (fitting.empty()) {
                const std::vector<QByteArray> &seen = rowAhead ? aheadRows : s.rows;
                size_t i = 1;
                while (i + 1 < seen.size() && directions[0].less(seen[i - 1], seen[i]))
                    ++i;
                raiseFileError(xPath, QStringLiteral("строки индекса не по порядку (строка %1)").arg(i + 1));
            }
            s.orders = std::move(fitting);
            def.caseInsensitive = std::all_of(s.orders.begin(), s.orders.end(), [](const KeyOrder &o) { return o.fold; });
            secondaryDefs_.back().caseInsensitive = def.caseInsensitive;
            s.name = def.name;
            if (yPath.isEmpty())
                raiseFileError(xPath, QStringLiteral("нет файла дерева индекса"));
            QFile yf(yPath);
            if (!yf.open(QIODevice::ReadOnly))
                raiseFileError(yPath, yf.errorString());
            const Geometry yg = readGeometry(yPath, yf, FileKind::SecondaryTree);
            yf.seek(0);
            const QByteArray tree = yf.readAll();
            s.yHeader = tree.left(yg.headerSize);
            std::vector<QByteArray> keys;
            std::vector<int> blocks, counts;
            if (!rowAhead && !readIndexTree(tree, s.keyBytes, keys, blocks, counts))
                raiseFileError(yPath, QStringLiteral("дерево индекса повреждено"));
            s.treeStale = rowAhead || blocks != xg.blocks || counts != xg.counts;
            secondary_.push_back(std::move(s));
        } catch (const EDatabaseError &e) {
            fail(xPath, e.message());
        }
    }
}

bool ParadoxFile::hasUnmaintainedIndexes(const QString &path)
{
    // A table that cannot be read is not judged by its indexes: opening reports its fault
    // (after putting right a row a killed writer of this engine left half added).
    try {
        return !open(path)->unmaintained_.isEmpty();
    } catch (const EDatabaseError &) {
        return false;
    }
}

void ParadoxFile::addSecondaryIndexFiles(const QString &path, int field, int fileType)
{
    layIndexFiles(path, {field}, QString(), fileType);
}

void ParadoxFile::addSecondaryIndexFiles(const QString &path, const QStringList &fields, const QString &name, int fileType,
                                         TextOrder order, bool descending, bool primaryKeyUp)
{
    const std::unique_ptr<ParadoxFile> t = open(path);
    std::vector<int> numbers;
    for (const QString &f : fields) {
        int found = 0;
        for (size_t i = 0; i < t->columns_.size() && !found; ++i)
            if (t->columns_[i].name.compare(f, Qt::CaseInsensitive) == 0)
                found = int(i) + 1;
        if (!found)
            raiseFileError(path, QStringLiteral("в таблице нет поля %1").arg(f));
        numbers.push_back(found);
    }
    layIndexFiles(path, numbers, name, fileType, descending);
    if (order == TextOrder::Unsaid)
        return;
    // The rows are written now, in the order given, with the whole table set.
    const std::unique_ptr<ParadoxFile> laid = open(path);
    if (!laid->unmaintained_.isEmpty())
        raiseFileError(path, laid->unmaintained_);
    for (Secondary &s : laid->secondary_) {
        if (s.name != name)
            continue;
        const auto chosen = std::find_if(s.orders.begin(), s.orders.end(), [&](const KeyOrder &o) {
            return (o.fold != nullptr) == (order == TextOrder::CaseInsensitive) && o.descending == descending
                   && o.primaryUp == (descending && primaryKeyUp);
        });
        if (chosen == s.orders.end())
            raiseFileError(path, QStringLiteral("у индекса %1 нет такого порядка текста").arg(name));
        s.orders = {*chosen};
    }
    laid->save(laid->load());
}

void ParadoxFile::layIndexFiles(const QString &path, const std::vector<int> &fields, const QString &name, int fileType,
                                bool descending)
{
    const std::unique_ptr<ParadoxFile> t = open(path);
    const bool named = !name.isEmpty();
    if (t->keyFields_ == 0 || fields.empty() || (!named && fields.size() != 1))
        raiseFileError(path, QStringLiteral("такой вторичный индекс невозможен"));
    // The rows file is laid out as a table of the index's key (its fields, then the primary
    // key) and the block hint, keyed on all but the hint; its tree as a primary index.
    std::vector<TableColumn> columns;
    for (int field : fields) {
        if (field < 1 || field > int(t->columns_.size()))
            raiseFileError(path, QStringLiteral("вторичный индекс по полю %1 невозможен").arg(field));
        columns.push_back(t->columns_[size_t(field - 1)]);
    }
    for (int k = 0; k < t->keyFields_; ++k)
        columns.push_back(t->columns_[size_t(k)]);
    TableColumn hint;
    hint.name = QStringLiteral("Hint");
    hint.type = ftSmallint;
    columns.push_back(hint);
    CreateOptions options;
    options.level = t->level_;
    options.codePage = t->codePage_;
    options.keyFields = int(columns.size()) - 1;
    const QFileInfo fi(path);
    const QString gen = fi.absolutePath() + QStringLiteral("/KWIDXGEN.DB");
    create(gen, columns, options);
    const QString base = fi.absolutePath() + u'/' + fi.completeBaseName();
    QString suffix = QStringLiteral("%1").arg(fields.front(), 2, 16, QLatin1Char('0')).toUpper();
    if (named) {
        // ".XG0" to ".XGF": the first number no index of the table takes yet.
        int n = 0;
        while (n < 16 && QFileInfo::exists(base + QStringLiteral(".XG") + QString::number(n, 16).toUpper()))
            ++n;
        if (n == 16)
            raiseFileError(path, QStringLiteral("у таблицы уже 16 именованных индексов"));
        suffix = QStringLiteral("G") + QString::number(n, 16).toUpper();
    }
    auto turn = [&](const QString &from, const QString &to, int type, bool label) {
        TWriteFile f(from);
        if (!f.open(QIODevice::ReadWrite) || !f.seek(4) || f.write(QByteArray(1, char(type))) != 1)
            raiseFileError(from, f.errorString());
        // Rows files say their order: ascending or descending.
        if (type != pxfFileTypSecIndex && type != pxfFileTypSecIndexG) {
            if (!f.seek(0x55) || f.write(QByteArray(1, descending ? '\x11' : '\x01')) != 1)
                raiseFileError(from, f.errorString());
        }
        if (label) {
            // The index's name goes after the name of the sort order, which ends the part of
            // the header in use: field names, a number per field, then that name.
            f.seek(0);
            const QByteArray all = f.read(0x58);
            const int headerSize = all.size() == 0x58 ? le16(all.constData() + 2) : 0;
            f.seek(0);
            const QByteArray header = f.read(headerSize);
            const int numFields = le16(header.constData() + 0x21);
            const int version = quint8(header[0x39]);
            int at = fieldInfoOffset(version, type) + 6 * numFields + 4 + (levelOfVersion(version) >= 7 ? 261 : 79);
            for (int i = 0; i < numFields && at > 0; ++i)
                at = int(header.indexOf('\0', at)) + 1;
            if (at > 0)
                at = int(header.indexOf('\0', at + 2 * numFields)) + 1;
            const QByteArray text = kw::encodeCodePage(codePageOf(t->codePage_), name) + '\0';
            if (at <= 0 || at + text.size() > headerSize || !f.seek(at) || f.write(text) != text.size())
                raiseFileError(from, QStringLiteral("имя индекса не помещается в заголовок"));
        }
        f.close();
        detail::replaceFile(from, to);
    };
    const bool grouped = fileType == pxfFileTypNonIncSecIndexG || fileType == pxfFileTypIncSecIndexG;
    turn(gen, base + QStringLiteral(".X") + suffix, fileType, named);
    turn(detail::siblingFile(gen, QStringLiteral(".PX")), base + QStringLiteral(".Y") + suffix,
         grouped ? pxfFileTypSecIndexG : pxfFileTypSecIndex, false);
}

bool ParadoxFile::secondaryIndexesMatch(const Content &content)
{
    if (secondary_.empty())
        return true;
    QFile f(path_);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const Geometry g = readGeometry(path_, f);
    std::vector<int> blockOf;
    for (size_t b = 0; b < g.blocks.size(); ++b)
        blockOf.insert(blockOf.end(), size_t(g.counts[b]), g.blocks[b]);
    std::vector<QByteArray> raw;
    for (const Row &r : content.rows)
        raw.push_back(r.raw);
    if (raw.size() != blockOf.size())
        return false;
    for (const Secondary &s : secondary_) {
        std::vector<std::pair<int, int>> slices;
        for (int field : s.fields)
            slices.emplace_back(fields_[size_t(field)].offset, fields_[size_t(field)].length);
        if (s.treeStale || secondaryRowsFor(raw, blockOf, slices, s.keyBytes, s.orders.front()) != s.rows)
            return false;
    }
    return true;
}

// --- reading ---------------------------------------------------------------------------------

ParadoxFile::Content ParadoxFile::load()
{
    QFile f(path_);
    if (!f.open(QIODevice::ReadOnly))
        raiseFileError(path_, QStringLiteral("не удалось открыть файл: %1").arg(f.errorString()));
    readGeometry(path_, f);
    f.seek(0);
    PxDoc px;
    px.fp = std::fopen(QFile::encodeName(path_).constData(), "rb");
    if (!px.fp || PX_open_fp(px.doc, px.fp) < 0)
        raiseFileError(path_, px.why());
    px.opened = true;
    if (px.doc->px_head->px_recordsize != recordSize_ || PX_get_num_fields(px.doc) != int(fields_.size()))
        raiseFileError(path_, QStringLiteral("структура таблицы изменилась; откройте ее заново"));
    Content c;
    c.autoInc = px.doc->px_head->px_autoinc;
    const int n = PX_get_num_records(px.doc);
    std::unique_ptr<BlobFile> blobs;
    const QString mbPath = detail::siblingFile(path_, QStringLiteral(".MB"));
    c.rows.reserve(size_t(n));
    QByteArray buf(recordSize_, '\0');
    for (int i = 0; i < n; ++i) {
        int deleted = 0;
        if (!PX_get_record2(px.doc, i, buf.data(), &deleted, nullptr))
            raiseFileError(path_, QStringLiteral("не удалось прочитать запись %1: %2").arg(i + 1).arg(px.why()));
        Row row;
        row.raw = QByteArray(buf.constData(), recordSize_);
        row.blobs.resize(blobFields_.size());
        for (size_t b = 0; b < blobFields_.size(); ++b) {
            const Field &fd = fields_[size_t(blobFields_[b])];
            const char *p = row.raw.constData() + fd.offset;
            const int leader = fd.length - 10;
            const quint32 offset = le32(p + leader);
            const quint32 length = le32(p + leader + 4);
            if (length == 0)
                continue;
            if (offset == 0 && length <= quint32(leader)) {
                row.blobs[b] = QByteArray(p, int(length));
                continue;
            }
            if (!blobs) {
                blobs = std::make_unique<BlobFile>(mbPath);
                if (!QFileInfo::exists(mbPath) || !blobs->open())
                    raiseFileError(path_, QStringLiteral("не найден файл BLOB %1").arg(QDir::toNativeSeparators(mbPath)));
            }
            row.blobs[b] = blobs->read(path_, offset, length);
        }
        c.rows.push_back(std::move(row));
    }
    return c;
}

void ParadoxFile::decodeRow(const Row &row, const ColumnMap &map, RecordWriter &w) const
{
    pxdoc_t *helper = helperDoc();
    const kw::CodePage cp = codePageOf(codePage_);
    for (size_t i = 0; i < fields_.size(); ++i) {
        const int slot = map.slotOfColumn[i];
        if (slot < 0)
            continue;
        const Field &fd = fields_[i];
        char *p = const_cast<char *>(row.raw.constData()) + fd.offset;
        if (fd.blobIndex < 0 && allZeroBytes(p, fd.length)) {
            w.setNull(slot);
            continue;
        }
        switch (fd.type) {
        case pxfAlpha: {
            int n = 0;
            while (n < fd.length && p[n] != 0)
                ++n;
            if (n == 0)
                w.setNull(slot);
            else
                w.setText(slot, kw::decodeCodePage(cp, QByteArrayView(p, n)));
            break;
        }
        case pxfShort: {
            short v = 0;
            if (PX_get_data_short(helper, p, fd.length, &v) > 0)
                w.setInt(slot, v);
            else
                w.setNull(slot);
            break;
        }
        case pxfLong:
        case pxfAutoInc:
        case pxfDate:
        case pxfTime: {
            long v = 0;
            if (PX_get_data_long(helper, p, fd.length, &v) <= 0) {
                w.setNull(slot);
                break;
            }
            if (fd.type == pxfDate)
                w.setFloat(slot, double(v) - kOrdinalOfZero);
            else if (fd.type == pxfTime)
                w.setFloat(slot, double(v) / 86400000.0);
            else
                w.setInt(slot, v);
            break;
        }
        case pxfNumber:
        case pxfCurrency:
        case pxfTimestamp: {
            double v = 0;
            if (PX_get_data_double(helper, p, fd.length, &v) <= 0) {
                w.setNull(slot);
                break;
            }
            if (fd.type == pxfTimestamp)
                w.setFloat(slot, v / 86400000.0 - kOrdinalOfZero);
            else if (map.layout[size_t(slot)] == Storage::Money) {
                kw::Currency c;
                if (kw::Currency::tryFromDouble(v, c))
                    w.setInt(slot, c.raw());
                else
                    w.setNull(slot);
            }
            else
                w.setFloat(slot, v);
            break;
        }
        case pxfLogical: {
            char v = 0;
            if (PX_get_data_byte(helper, p, fd.length, &v) > 0)
                w.setInt(slot, v ? 1 : 0);
            else
                w.setNull(slot);
            break;
        }
        case pxfBCD: {
            char *text = nullptr;
            if (PX_get_data_bcd(helper, reinterpret_cast<unsigned char *>(p), fd.length, &text) > 0 && text) {
                bool ok = false;
                const double d = QByteArray(text).trimmed().toDouble(&ok);
                helper->free(helper, text);
                kw::Currency c;
                if (ok && kw::Currency::tryFromDouble(d, c))
                    w.setInt(slot, c.raw());
                else
                    w.setNull(slot);
            } else {
                w.setNull(slot);
            }
            break;
        }
        case pxfBytes:
            if (allZeroBytes(p, fd.length))
                w.setNull(slot);
            else
                w.setBytes(slot, p, fd.length);
            break;
        default:
            if (fd.blobIndex >= 0) {
                const QByteArray &b = row.blobs[size_t(fd.blobIndex)];
                if (b.isEmpty())
                    w.setNull(slot);
                else if (map.layout[size_t(slot)] == Storage::Text)
                    w.setText(slot, kw::decodeCodePage(cp, b));
                else
                    w.setBytes(slot, b.constData(), b.size());
            } else {
                w.setNull(slot);
            }
        }
    }
}

void ParadoxFile::readAll(const ColumnMap &map, RecordStore &store, std::vector<std::uint32_t> &order,
                          std::vector<qint64> &positions)
{
    const Content c = load();
    const int slots = int(map.layout.size());
    RecordWriter w(slots);
    store.reserve(c.rows.size());
    for (size_t i = 0; i < c.rows.size(); ++i) {
        loadProgress(qint64(i), qint64(c.rows.size()));
        w.reset(slots);
        decodeRow(c.rows[i], map, w);
        order.push_back(store.add(w.finish()));
        positions.push_back(qint64(i));
    }
}

// --- writing ---------------------------------------------------------------------------------

void ParadoxFile::encodeRow(Row &row, const ColumnMap &map, const CellSource &rec) const
{
    pxdoc_t *helper = helperDoc();
    const kw::CodePage cp = codePageOf(codePage_);
    for (size_t i = 0; i < fields_.size(); ++i) {
        const int slot = map.slotOfColumn[i];
        if (slot < 0)
            continue;
        const Field &fd = fields_[i];
        const Storage st = map.layout[size_t(slot)];
        char *p = row.raw.data() + fd.offset;
        const QString name = columns_[i].name;
        if (fd.blobIndex >= 0) {
            QByteArray &b = row.blobs[size_t(fd.blobIndex)];
            if (rec.isNull(slot))
                b.clear();
            else
                b = st == Storage::Text ? kw::encodeCodePage(cp, rec.textAt(slot)) : rec.bytesAt(slot);
            continue;
        }
        std::memset(p, 0, size_t(fd.length));
        if (rec.isNull(slot))
            continue;
        switch (fd.type) {
        case pxfAlpha: {
            const QByteArray b = kw::encodeCodePage(cp, rec.textAt(slot));
            if (b.size() > fd.length)
                throw EDatabaseError(QStringLiteral("Значение поля %1 длиннее %2 символов").arg(name).arg(fd.length));
            std::memcpy(p, b.constData(), size_t(b.size()));
            break;
        }
        case pxfShort: {
            const qint64 v = rec.intAt(slot);
            if (v < -32767 || v > 32767)
                throw EDatabaseError(QStringLiteral("Значение %1 не помещается в поле %2").arg(v).arg(name));
            PX_put_data_short(helper, p, fd.length, short(v));
            break;
        }
        case pxfLong:
        case pxfAutoInc: {
            const qint64 v = rec.intAt(slot);
            if (v < -2147483647LL || v > 2147483647LL)
                throw EDatabaseError(QStringLiteral("Значение %1 не помещается в поле %2").arg(v).arg(name));
            PX_put_data_long(helper, p, fd.length, int(v));
            break;
        }
        case pxfDate: {
            const double days = std::trunc(rec.floatAt(slot)) + kOrdinalOfZero;
            if (days < 1 || days > 3652059)
                throw EDatabaseError(QStringLiteral("Дата поля %1 вне допустимого диапазона").arg(name));
            PX_put_data_long(helper, p, fd.length, int(days));
            break;
        }
        case pxfTime: {
            const double v = rec.floatAt(slot);
            const double frac = std::fabs(v - std::trunc(v));
            PX_put_data_long(helper, p, fd.length, int(std::min(86399999.0, std::round(frac * 86400000.0))));
            break;
        }
        case pxfTimestamp: {
            const double v = rec.floatAt(slot);
            const double days = std::trunc(v);
            const double ms = std::round(std::fabs(v - days) * 86400000.0);
            const double ordinal = days + kOrdinalOfZero;
            if (ordinal < 1)
                throw EDatabaseError(QStringLiteral("Дата поля %1 вне допустимого диапазона").arg(name));
            PX_put_data_double(helper, p, fd.length, ordinal * 86400000.0 + ms);
            break;
        }
        case pxfNumber:
        case pxfCurrency: {
            double v;
            if (st == Storage::Money)
                v = double(rec.intAt(slot)) / 10000.0;
            else if (st == Storage::Int)
                v = double(rec.intAt(slot));
            else
                v = rec.floatAt(slot);
            PX_put_data_double(helper, p, fd.length, v);
            break;
        }
        case pxfLogical:
            PX_put_data_byte(helper, p, fd.length, rec.intAt(slot) ? 1 : 0);
            break;
        case pxfBCD: {
            const double v = st == Storage::Money ? double(rec.intAt(slot)) / 10000.0 : rec.floatAt(slot);
            const QByteArray t = QByteArray::number(v, 'f', 4);
            PX_put_data_bcd(helper, p, fd.length, const_cast<char *>(t.constData()));
            break;
        }
        case pxfBytes: {
            const QByteArray b = rec.bytesAt(slot);
            std::memcpy(p, b.constData(), size_t(std::min<qsizetype>(b.size(), fd.length)));
            break;
        }
        default:
            break;
        }
    }
}

QByteArray ParadoxFile::keyOf(const Row &row) const
{
    return row.raw.left(keyBytes_);
}

qint64 ParadoxFile::keyPosition(const Content &content, const QByteArray &key, qint64 skip) const
{
    for (size_t i = 0; i < content.rows.size(); ++i)
        if (qint64(i) != skip && std::memcmp(content.rows[i].raw.constData(), key.constData(), size_t(keyBytes_)) == 0)
            throw EDatabaseError(QStringLiteral("Нарушение уникальности ключа в таблице %1")
                                     .arg(QDir::toNativeSeparators(path_)));
    const auto it = std::lower_bound(content.rows.begin(), content.rows.end(), key, [&](const Row &r, const QByteArray &k) {
        return std::memcmp(r.raw.constData(), k.constData(), size_t(keyBytes_)) < 0;
    });
    return qint64(it - content.rows.begin());
}

qint64 ParadoxFile::locate(const Content &content, qint64 hint, const ColumnMap &map, const CellSource &old) const
{
    const int slots = int(map.layout.size());
    RecordWriter w(slots);
    auto matches = [&](size_t i) {
        w.reset(slots);
        decodeRow(content.rows[i], map, w);
        char *block = w.finish();
        const bool same = detail::sameRow(map, RecordView(block), old);
        std::free(block);
        return same;
    };
    if (hint >= 0 && size_t(hint) < content.rows.size() && matches(size_t(hint)))
        return hint;
    for (size_t i = 0; i < content.rows.size(); ++i)
        if (qint64(i) != hint && matches(i))
            return qint64(i);
    raiseRowGone();
}

void ParadoxFile::assignAutoInc(Content &content, Row &row, const ColumnMap &map, EditBuffer &rec) const
{
    pxdoc_t *helper = helperDoc();
    for (size_t i = 0; i < fields_.size(); ++i) {
        const Field &fd = fields_[i];
        if (fd.type != pxfAutoInc)
            continue;
        qint64 top = content.autoInc;
        for (const Row &r : content.rows) {
            long v = 0;
            if (PX_get_data_long(helper, const_cast<char *>(r.raw.constData()) + fd.offset, 4, &v) > 0)
                top = std::max<qint64>(top, v);
        }
        content.autoInc = putAutoInc(helper, row.raw.data() + fd.offset, map.slotOfColumn[i], rec, top);
    }
}

qint64 ParadoxFile::append(const ColumnMap &map, EditBuffer &rec)
{
    qint64 inPlace = -1;
    if (appendInPlace(map, rec, inPlace)) {
        noteConsistent(path_);
        return inPlace;
    }
    Content c = load();
    Row row;
    row.raw = QByteArray(recordSize_, '\0');
    row.blobs.resize(blobFields_.size());
    encodeRow(row, map, rec);
    assignAutoInc(c, row, map, rec);
    qint64 pos = qint64(c.rows.size());
    if (keyFields_ > 0)
        pos = keyPosition(c, keyOf(row), -1);
    c.rows.insert(c.rows.begin() + pos, std::move(row));
    save(c);
    noteConsistent(path_);
    return pos;
}

qint64 ParadoxFile::update(qint64 hint, const ColumnMap &map, const CellSource &old, EditBuffer &rec)
{
    if (updateInPlace(hint, map, old, rec)) {
        noteConsistent(path_);
        return hint;
    }
    Content c = load();
    const qint64 at = locate(c, hint, map, old);
    Row row = c.rows[size_t(at)];
    encodeRow(row, map, rec);
    qint64 pos = at;
    if (keyFields_ > 0 && keyOf(row) != keyOf(c.rows[size_t(at)])) {
        c.rows.erase(c.rows.begin() + at);
        pos = keyPosition(c, keyOf(row), -1);
        c.rows.insert(c.rows.begin() + pos, std::move(row));
    } else {
        c.rows[size_t(at)] = std::move(row);
    }
    save(c);
    noteConsistent(path_);
    return pos;
}

qint64 ParadoxFile::remove(qint64 hint, const ColumnMap &map, const CellSource &old)
{
    Content c = load();
    const qint64 at = locate(c, hint, map, old);
    c.rows.erase(c.rows.begin() + at);
    save(c);
    noteConsistent(path_);
    return at;
}

void ParadoxFile::empty()
{
    Content c = load();
    c.rows.clear();
    save(c);
    noteConsistent(path_);
}

namespace {

struct NewTable
{
    std::vector<QByteArray> names;
    std::vector<pxfield_t> fields;
    int keyFields = 0;
    int codePage = 866;
    int level = 7;
    QByteArray tableName;
};

// A copy of the table's field list for pxlib to create a file with (it frees it with the
// document).
pxfield_t *fieldList(pxdoc_t *doc, const NewTable &t, int count)
{
    auto *f = static_cast<pxfield_t *>(doc->malloc(doc, sizeof(pxfield_t) * size_t(count), "fields"));
    for (int i = 0; i < count; ++i) {
        f[i] = t.fields[size_t(i)];
        const QByteArray &name = t.names[size_t(i)];
        f[i].px_fname = static_cast<char *>(doc->malloc(doc, size_t(name.size()) + 1, "field name"));
        std::memcpy(f[i].px_fname, name.constData(), size_t(name.size()) + 1);
    }
    return f;
}

void writeIndexTree(QFile &f, QByteArray head, const std::vector<QByteArray> &keys, const std::vector<int> &blocks,
                    const std::vector<int> &counts, int keyBytes, const QString &target, int maxLevels,
                    bool roomInLeaves = false);

// Levels of index trees: a primary index keeps to two, as it always has; a secondary index
// grows as deep as its rows need.
constexpr int kPrimaryLevels = 2;
constexpr int kSecondaryLevels = 8;

// Writes the primary index of the table in `dbFile` into `pxFile` (named `pxTarget` in errors).
void writeIndexFile(const QString &dbFile, const QString &pxFile, const QString &pxTarget, const NewTable &t)
{
    // One entry per data block of the table, in chain order: its first key, its number and
    // its rows. Entries that do not fit in one index block get a root block above them.
    int keyBytes = 0;
    for (int i = 0; i < t.keyFields; ++i)
        keyBytes += t.fields[size_t(i)].px_flen;
    std::vector<QByteArray> keys;
    std::vector<int> blocks, counts;
    {
        QFile db(dbFile);
        if (!db.open(QIODevice::ReadOnly))
            raiseFileError(pxTarget, QStringLiteral("не удалось открыть таблицу: %1").arg(db.errorString()));
        const Geometry g = readGeometry(dbFile, db);
        for (size_t i = 0; i < g.blocks.size(); ++i) {
            db.seek(g.blockOffset(g.blocks[i]) + 6);
            const QByteArray key = db.read(keyBytes);
            if (key.size() != keyBytes)
                raiseFileError(dbFile, QStringLiteral("блок данных %1 за концом файла").arg(g.blocks[i]));
            keys.push_back(key);
            blocks.push_back(g.blocks[i]);
            counts.push_back(g.counts[i]);
        }
    }
    {
        PxDoc index;
        QString why;
        index.fp = openNewForPxlib(pxFile, &why);
        if (!index.fp)
            raiseFileError(pxTarget, QStringLiteral("не удалось создать файл: %1").arg(why));
        if (PX_create_fp(index.doc, fieldList(index.doc, t, t.keyFields), t.keyFields, index.fp, pxfFileTypPrimIndex) < 0)
            raiseFileError(pxTarget, index.why());
        index.opened = true;
    }
    TWriteFile f(pxFile);
    if (!f.open(QIODevice::ReadWrite))
        raiseFileError(pxTarget, f.errorString());
    QByteArray head = f.read(kHeaderFixed);
    if (head.size() != kHeaderFixed)
        raiseFileError(pxTarget, QStringLiteral("не удалось прочитать заголовок"));
    head[0x39] = char(versionOfLevel(t.level));
    writeIndexTree(f, head, keys, blocks, counts, keyBytes, pxTarget, kPrimaryLevels);
}

// Writes the blocks of an index file (".PX", ".Y") over data blocks `blocks` (chain order,
// their first keys and row counts) after the header `head`, whose counts it sets. Entries
// that do not fit in one index block get blocks above them, up to `maxLevels` levels; the
// root comes first in the file, then each level down to the leaves. With `roomInLeaves` the
// leaves are filled half, so that the entries of blocks split later fit in beside them.
void writeIndexTree(QFile &f, QByteArray head, const std::vector<QByteArray> &keys, const std::vector<int> &blocks,
                    const std::vector<int> &counts, int keyBytes, const QString &target, int maxLevels,
                    bool roomInLeaves)
{
    char *h = head.data();
    const int headerSize = le16(h + 2);
    const int blockSize = quint8(h[5]) * 1024;
    const int entrySize = le16(h);
    if (entrySize != keyBytes + 6 || blockSize <= 6 || headerSize < 0x58 || headerSize < head.size())
        raiseFileError(target, QStringLiteral("неожиданный заголовок индекса"));
    const int perBlock = (blockSize - 6) / entrySize;
    if (perBlock < 2)
        raiseFileError(target, QStringLiteral("ключ индекса длиннее блока"));
    // One level's entries: first key, what they point to (a data block, or a node of the
    // level below by its place), rows under them.
    struct Entries
    {
        std::vector<QByteArray> keys;
        std::vector<int> refs, counts;
    };
    std::vector<std::vector<Entries>> levels;  // the leaves first; each level's nodes
    Entries current{keys, blocks, counts};
    while (!current.keys.empty()) {
        std::vector<Entries> nodes;
        const int perNode = roomInLeaves && levels.empty() ? std::max(2, perBlock / 2) : perBlock;
        for (size_t from = 0; from < current.keys.size(); from += size_t(perNode)) {
            const size_t to = std::min(current.keys.size(), from + size_t(perNode));
            Entries node;
            node.keys.assign(current.keys.begin() + qsizetype(from), current.keys.begin() + qsizetype(to));
            node.refs.assign(current.refs.begin() + qsizetype(from), current.refs.begin() + qsizetype(to));
            node.counts.assign(current.counts.begin() + qsizetype(from), current.counts.begin() + qsizetype(to));
            nodes.push_back(std::move(node));
        }
        Entries up;
        for (size_t i = 0; i < nodes.size(); ++i) {
            up.keys.push_back(nodes[i].keys.front());
            up.refs.push_back(int(i));
            qint64 rows = 0;
            for (int c : nodes[i].counts)
                rows += c;
            up.counts.push_back(int(std::min<qint64>(rows, 32767)));
        }
        levels.push_back(std::move(nodes));
        if (levels.back().size() == 1)
            break;
        if (int(levels.size()) >= maxLevels)
            raiseFileError(target, QStringLiteral("таблица слишком велика для индекса"));
        current = std::move(up);
    }
    // Block numbers: the root first, then every level down.
    std::vector<std::vector<int>> numbers(levels.size());
    int next = 1;
    for (size_t l = levels.size(); l-- > 0;)
        for (size_t i = 0; i < levels[l].size(); ++i)
            numbers[l].push_back(next++);
    const int fileBlocks = next - 1;
    pxdoc_t *helper = helperDoc();
    QByteArray data(qsizetype(fileBlocks) * blockSize, '\0');
    int entries = 0;
    for (size_t l = levels.size(); l-- > 0;) {
        for (size_t i = 0; i < levels[l].size(); ++i) {
            const Entries &node = levels[l][i];
            const int number = numbers[l][i];
            char *blk = data.data() + qsizetype(number - 1) * blockSize;
            putLe16(blk, number < fileBlocks ? quint16(number + 1) : 0);
            putLe16(blk + 2, quint16(number - 1));
            putLe16(blk + 4, quint16(qint16((int(node.keys.size()) - 1) * entrySize)));
            for (size_t e = 0; e < node.keys.size(); ++e) {
                char *p = blk + 6 + int(e) * entrySize;
                std::memcpy(p, node.keys[e].constData(), size_t(keyBytes));
                const int ref = l == 0 ? node.refs[e] : numbers[l - 1][size_t(node.refs[e])];
                PX_put_data_short(helper, p + keyBytes, 2, short(ref));
                PX_put_data_short(helper, p + keyBytes + 2, 2, short(std::min(node.counts[e], 32767)));
                PX_put_data_short(helper, p + keyBytes + 4, 2, 0);
            }
            entries += int(node.keys.size());
        }
    }
    putLe32(h + 0x06, quint32(entries));
    putLe16(h + 0x0A, quint16(fileBlocks));
    putLe16(h + 0x0C, quint16(fileBlocks));
    putLe16(h + 0x0E, fileBlocks ? 1 : 0);
    putLe16(h + 0x10, quint16(fileBlocks));
    putLe16(h + 0x1E, fileBlocks ? 1 : 0);
    h[0x20] = char(levels.size());
    if (!f.seek(0) || f.write(head) != head.size() || !f.seek(headerSize) || f.write(data) != data.size()
        || !f.resize(headerSize + data.size()) || !f.flush())
        raiseFileError(target, QStringLiteral("не удалось записать индекс: %1").arg(f.errorString()));
}

// A secondary index to write with the table: its files, the header each is written with
// again, and where its key fields lie in a table row.
struct SecondaryOut
{
    QString xPath, yPath;
    QByteArray xHeader, yHeader;
    std::vector<std::pair<int, int>> slices;  // offset and length in the table row
    int keyBytes = 0;
    KeyOrder order;
};

// Writes the rows of a secondary index (`rows`, in key order) into `temp` after the header
// `head` in full data blocks, then the tree over them into `treeTemp`.
void writeSecondary(const SecondaryOut &s, const std::vector<QByteArray> &rows, const QString &temp, const QString &treeTemp)
{
    QByteArray head = s.xHeader;
    char *h = head.data();
    const int headerSize = le16(h + 2);
    const int recordSize = le16(h);
    const int blockSize = quint8(h[5]) * 1024;
    const int perBlock = recordSize > 0 ? (blockSize - 6) / recordSize : 0;
    if (recordSize != s.keyBytes + 2 || perBlock < 1 || headerSize != head.size())
        raiseFileError(s.xPath, QStringLiteral("неожиданный заголовок индекса"));
    const qint64 blocks = (qint64(rows.size()) + perBlock - 1) / perBlock;
    if (blocks > 65535)
        raiseFileError(s.xPath, QStringLiteral("индекс не помещается в файл Paradox"));
    QByteArray data(int(blocks * blockSize), '\0');
    std::vector<QByteArray> firstKeys;
    std::vector<int> numbers, counts;
    for (qint64 b = 0; b < blocks; ++b) {
        char *blk = data.data() + b * blockSize;
        const int first = int(b * perBlock);
        const int count = int(std::min<qint64>(perBlock, qint64(rows.size()) - first));
        putLe16(blk, b + 1 < blocks ? quint16(b + 2) : 0);
        putLe16(blk + 2, quint16(b));
        putLe16(blk + 4, quint16(qint16((count - 1) * recordSize)));
        for (int i = 0; i < count; ++i)
            std::memcpy(blk + 6 + i * recordSize, rows[size_t(first + i)].constData(), size_t(recordSize));
        firstKeys.push_back(rows[size_t(first)].left(s.keyBytes));
        numbers.push_back(int(b + 1));
        counts.push_back(count);
    }
    putLe32(h + 0x06, quint32(rows.size()));
    putLe16(h + 0x0A, quint16(blocks));
    putLe16(h + 0x0C, quint16(blocks));
    putLe16(h + 0x0E, blocks ? 1 : 0);
    putLe16(h + 0x10, quint16(blocks));
    {
        TWriteFile f(temp);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(head) != head.size()
            || f.write(data) != data.size() || !f.flush())
            raiseFileError(s.xPath, QStringLiteral("не удалось записать индекс: %1").arg(f.errorString()));
    }
    detail::interruptionPoint("secondary");
    TWriteFile y(treeTemp);
    if (!y.open(QIODevice::ReadWrite | QIODevice::Truncate))
        raiseFileError(s.yPath, y.errorString());
    writeIndexTree(y, s.yHeader, firstKeys, numbers, counts, s.keyBytes, s.yPath, kSecondaryLevels);
}

// Writes the table, its blob file and primary index beside the targets and renames them into place.
void writeTable(const QString &path, const NewTable &t, const std::vector<int> &blobFields,
                const std::function<void(pxdoc_t *, int, QByteArray &)> &rowAt, int rowCount, qint64 autoInc,
                const std::vector<SecondaryOut> &secondaries = {})
{
    bootPxlib();
    const QString mbPath = detail::siblingFile(path, QStringLiteral(".MB"));
    const QString pxPath = detail::siblingFile(path, QStringLiteral(".PX"));
    const QString dbTemp = detail::tempNameBeside(path);
    const QString mbTemp = blobFields.empty() ? QString() : detail::tempNameBeside(mbPath);
    const QString pxTemp = t.keyFields > 0 ? detail::tempNameBeside(pxPath) : QString();
    std::vector<std::pair<QString, QString>> secondaryTemps;
    for (const SecondaryOut &s : secondaries)
        secondaryTemps.emplace_back(detail::tempNameBeside(s.xPath), detail::tempNameBeside(s.yPath));
    auto cleanup = [&] {
        for (const auto &[x, y] : secondaryTemps) {
            QFile::remove(x);
            QFile::remove(y);
        }
        QFile::remove(dbTemp);
        if (!mbTemp.isEmpty())
            QFile::remove(mbTemp);
        if (!pxTemp.isEmpty())
            QFile::remove(pxTemp);
    };
    auto fieldsFor = [&](pxdoc_t *doc, int count) { return fieldList(doc, t, count); };
    try {
        // pxlib writes the header and the blobs; the data blocks are written here, every
        // block full but the last, chained in order.
        int headerSize = 0, blockSize = 0, recordSize = 0;
        std::vector<QByteArray> rows(static_cast<size_t>(rowCount));
        {
            PxDoc px;
            QString why;
            px.fp = openNewForPxlib(dbTemp, &why);
            if (!px.fp)
                raiseFileError(path, QStringLiteral("не удалось создать файл: %1").arg(why));
            if (PX_create_fp(px.doc, fieldsFor(px.doc, int(t.fields.size())), int(t.fields.size()), px.fp,
                             t.keyFields > 0 ? pxfFileTypIndexDB : pxfFileTypNonIndexDB) < 0)
                raiseFileError(path, px.why());
            px.opened = true;
            if (t.keyFields > 0)
                PX_set_value(px.doc, "numprimkeys", float(t.keyFields));
            PX_set_value(px.doc, "codepage", float(t.codePage));
            PX_set_parameter(px.doc, "tablename", t.tableName.constData());
            if (!mbTemp.isEmpty() && PX_set_blob_file(px.doc, QFile::encodeName(mbTemp).constData()) < 0)
                raiseFileError(mbPath, px.why());
            for (int i = 0; i < rowCount; ++i)
                rowAt(px.doc, i, rows[size_t(i)]);
            headerSize = px.doc->px_head->px_headersize;
            blockSize = px.doc->px_head->px_maxtablesize * 1024;
            recordSize = px.doc->px_head->px_recordsize;
            if (!px.error.isEmpty())
                raiseFileError(path, px.why());
        }
        const int perBlock = (blockSize - 6) / recordSize;
        if (perBlock < 1)
            raiseFileError(path, QStringLiteral("запись длиннее блока"));
        const qint64 blocks = (qint64(rowCount) + perBlock - 1) / perBlock;
        if (blocks > 65535)
            raiseFileError(path, QStringLiteral("таблица не помещается в файл Paradox"));
        {
            TWriteFile f(dbTemp);
            if (!f.open(QIODevice::ReadWrite))
                raiseFileError(path, f.errorString());
            QByteArray head(headerSize, '\0');
            if (f.read(head.data(), headerSize) != headerSize)
                raiseFileError(path, QStringLiteral("не удалось прочитать заголовок"));
            QByteArray data(int(blocks * blockSize), '\0');
            for (qint64 b = 0; b < blocks; ++b) {
                char *blk = data.data() + b * blockSize;
                const int first = int(b * perBlock);
                const int count = int(std::min<qint64>(perBlock, rowCount - first));
                putLe16(blk, b + 1 < blocks ? quint16(b + 2) : 0);
                putLe16(blk + 2, quint16(b));
                putLe16(blk + 4, quint16(qint16((count - 1) * recordSize)));
                for (int i = 0; i < count; ++i)
                    std::memcpy(blk + 6 + i * recordSize, rows[size_t(first + i)].constData(), size_t(recordSize));
            }
            char *h = head.data();
            putLe32(h + 0x06, quint32(rowCount));
            putLe16(h + 0x0A, quint16(blocks));
            putLe16(h + 0x0C, quint16(blocks));
            putLe16(h + 0x0E, blocks ? 1 : 0);
            putLe16(h + 0x10, quint16(blocks));
            putLe32(h + 0x49, quint32(autoInc));
            // What pxlib does not write: the level, and for levels before 7 the shorter
            // table name of their header.
            h[0x39] = char(versionOfLevel(t.level));
            if (t.level < 7) {
                const int n = int(t.fields.size());
                const int nameAt = kHeaderFixed + 2 * n + 4 + 4 * n;
                if (nameAt + 261 <= headerSize) {
                    head.remove(nameAt + 79, 261 - 79);
                    head.append(QByteArray(261 - 79, '\0'));
                }
            }
            if (!f.seek(0) || f.write(head) != head.size() || f.write(data) != data.size() || !f.flush())
                raiseFileError(path, QStringLiteral("не удалось записать таблицу: %1").arg(f.errorString()));
        }
        if (t.keyFields > 0)
            writeIndexFile(dbTemp, pxTemp, pxPath, t);
        // The secondary indexes: their rows point to the blocks the rows were just written in.
        std::vector<int> blockOf(rows.size());
        for (size_t i = 0; i < rows.size(); ++i)
            blockOf[i] = int(i / size_t(perBlock)) + 1;
        for (size_t i = 0; i < secondaries.size(); ++i) {
            const SecondaryOut &s = secondaries[i];
            writeSecondary(s, secondaryRowsFor(rows, blockOf, s.slices, s.keyBytes, s.order), secondaryTemps[i].first,
                           secondaryTemps[i].second);
        }
    } catch (...) {
        cleanup();
        throw;
    }
    // The three files go in place together (a killed writer's renames are completed later).
    std::vector<std::pair<QString, QString>> renames;
    if (!mbTemp.isEmpty())
        renames.emplace_back(mbTemp, mbPath);
    if (!pxTemp.isEmpty())
        renames.emplace_back(pxTemp, pxPath);
    for (size_t i = 0; i < secondaries.size(); ++i) {
        renames.emplace_back(secondaryTemps[i].first, secondaries[i].xPath);
        renames.emplace_back(secondaryTemps[i].second, secondaries[i].yPath);
    }
    renames.emplace_back(dbTemp, path);
    detail::replaceFilesTogether(path, renames);
    if (blobFields.empty() && QFileInfo::exists(mbPath))
        QFile::remove(mbPath);
    if (t.keyFields == 0 && QFileInfo::exists(pxPath))
        QFile::remove(pxPath);
}

NewTable tableOf(const QString &path, const std::vector<QByteArray> &names, const std::vector<int> &types,
                 const std::vector<int> &lengths, const std::vector<int> &decimals, int keyFields, int codePage, int level)
{
    NewTable t;
    t.names = names;
    t.keyFields = keyFields;
    t.codePage = codePage;
    t.level = level;
    t.tableName = QFile::encodeName(QFileInfo(path).fileName());
    for (size_t i = 0; i < names.size(); ++i) {
        pxfield_t f;
        f.px_fname = const_cast<char *>(t.names[i].constData());
        f.px_ftype = char(types[i]);
        f.px_flen = lengths[i];
        f.px_fdc = decimals[i];
        t.fields.push_back(f);
    }
    return t;
}

// The description of an open table's fields, to write it, or its primary index, anew.
NewTable tableOfFields(const QString &path, const std::vector<ParadoxFile::Field> &fields,
                       const std::vector<TableColumn> &columns, int keyFields, int codePage, int level)
{
    std::vector<QByteArray> names;
    std::vector<int> types, lengths, decimals;
    for (size_t i = 0; i < fields.size(); ++i) {
        names.push_back(fields[i].rawName);
        types.push_back(fields[i].type);
        lengths.push_back(fields[i].length);
        decimals.push_back(columns[i].nativeDecimals);
    }
    return tableOf(path, names, types, lengths, decimals, keyFields, codePage, level);
}

// How a secondary index of a table is written anew: its files and headers as read, where its
// fields lie in a row, and the order it keeps.
SecondaryOut secondaryOutOf(const ParadoxFile::Secondary &s, const std::vector<ParadoxFile::Field> &fields)
{
    SecondaryOut o;
    o.xPath = s.xPath;
    o.yPath = s.yPath;
    o.xHeader = s.xHeader;
    o.yHeader = s.yHeader;
    o.keyBytes = s.keyBytes;
    for (int field : s.fields)
        o.slices.emplace_back(fields[size_t(field)].offset, fields[size_t(field)].length);
    o.order = s.orders.front();
    return o;
}

}  // namespace

void ParadoxFile::save(const Content &content)
{
    closeIndexFiles();
    const NewTable t = tableOfFields(path_, fields_, columns_, keyFields_, codePage_, level_);
    std::vector<SecondaryOut> secondaries;
    for (const Secondary &s : secondary_) {
        SecondaryOut o = secondaryOutOf(s, fields_);
        // An index whose order is not known for sure is written only where each order it may
        // follow puts the rows alike; else the change is refused before anything is written.
        if (s.orders.size() > 1) {
            std::vector<QByteArray> keys;
            keys.reserve(content.rows.size());
            for (const Row &row : content.rows) {
                QByteArray key;
                key.reserve(s.keyBytes);
                for (const auto &[offset, length] : o.slices)
                    key.append(row.raw.constData() + offset, length);
                keys.push_back(std::move(key));
            }
            std::sort(keys.begin(), keys.end(), [&o](const QByteArray &a, const QByteArray &b) { return o.order.less(a, b); });
            for (size_t k = 1; k < s.orders.size(); ++k) {
                if (s.orders[k].orders(keys))
                    continue;
                const QString table = QFileInfo(path_).fileName();
                if (s.orders[k].primaryUp != o.order.primaryUp)
                    throw EDatabaseError(
                        QStringLiteral("Изменение таблицы %1 не записано: в каком порядке индекс %2 по убыванию ставит "
                                       "строки с равными значениями его полей, по его файлу не определить, а от этого "
                                       "зависит место строки в индексе")
                            .arg(table, s.name));
                throw EDatabaseError(
                    QStringLiteral("Изменение таблицы %1 не записано: учитывает ли индекс %2 регистр букв в поле "
                                   "%3, по его файлу не определить, а от этого зависит место строки в индексе")
                        .arg(table, s.name, s.textField));
            }
        }
        secondaries.push_back(std::move(o));
    }
    writeTable(path_, t, blobFields_,
               [&](pxdoc_t *doc, int i, QByteArray &raw) {
                   const Row &row = content.rows[size_t(i)];
                   raw = row.raw;
                   for (size_t b = 0; b < blobFields_.size(); ++b) {
                       const Field &fd = fields_[size_t(blobFields_[b])];
                       char *p = raw.data() + fd.offset;
                       std::memset(p, 0, size_t(fd.length));
                       const QByteArray &data = row.blobs[b];
                       if (!data.isEmpty()
                           && PX_put_data_blob(doc, p, fd.length, const_cast<char *>(data.constData()), int(data.size())) < 0)
                           raiseFileError(path_, QStringLiteral("не удалось записать BLOB"));
                   }
               },
               int(content.rows.size()), content.autoInc, secondaries);
}

void ParadoxFile::create(const QString &path, std::vector<TableColumn> &columns, const CreateOptions &options)
{
    const int level = writtenLevel(options.level > 0 ? options.level : 7);
    const int codePage = options.codePage > 0 ? options.codePage : 866;
    const kw::CodePage cp = codePageOf(codePage);
    QStringList given;
    for (const TableColumn &c : columns)
        given << c.name;
    const QStringList names = detail::uniqueFieldNames(given, 25, false, [](QChar ch) {
        return ch != u'"' && ch != u'[' && ch != u']' && ch != u'{' && ch != u'}' && ch != u'(' && ch != u')'
               && ch != u'#' && ch != u'-' && ch != u'>';
    });
    std::vector<QByteArray> raw;
    std::vector<int> types, lengths, decimals, blobs;
    for (size_t i = 0; i < columns.size(); ++i) {
        const TableColumn &c = columns[i];
        int type = 0, len = 0, dec = 0;
        auto needs5 = [&](const char *what) {
            if (level < 5)
                raiseFileError(path, QStringLiteral("тип поля %1 (%2) не поддерживается таблицами Paradox уровня %3")
                                         .arg(c.name, QString::fromLatin1(what))
                                         .arg(level));
        };
        switch (c.type) {
        case ftString:
        case ftFixedChar:
        case ftWideString:
        case ftFixedWideChar:
        case ftGuid:
            len = c.size > 0 ? c.size : (c.type == ftGuid ? 38 : 20);
            if (len > 255) {
                type = pxfMemoBLOb;
                len = 20;
            } else {
                type = pxfAlpha;
            }
            break;
        case ftSmallint:
        case ftWord:
            type = pxfShort;
            len = 2;
            break;
        case ftInteger:
            if (level < 5) {
                type = pxfNumber;
                len = 8;
            } else {
                type = pxfLong;
                len = 4;
            }
            break;
        case ftAutoInc:
            needs5("+");
            type = pxfAutoInc;
            len = 4;
            break;
        case ftLargeint:
        case ftFloat:
        case ftFMTBcd:
            type = pxfNumber;
            len = 8;
            break;
        case ftCurrency:
        case ftBCD:
            type = pxfCurrency;
            len = 8;
            break;
        case ftBoolean:
            needs5("L");
            type = pxfLogical;
            len = 1;
            break;
        case ftDate:
            type = pxfDate;
            len = 4;
            break;
        case ftTime:
            needs5("T");
            type = pxfTime;
            len = 4;
            break;
        case ftDateTime:
        case ftTimeStamp:
            needs5("@");
            type = pxfTimestamp;
            len = 8;
            break;
        case ftMemo:
        case ftWideMemo:
            type = pxfMemoBLOb;
            len = 20;
            break;
        case ftFmtMemo:
            type = pxfFmtMemoBLOb;
            len = 20;
            break;
        case ftGraphic:
            type = pxfGraphic;
            len = 10;
            break;
        case ftParadoxOle:
        case ftDBaseOle:
            type = pxfOLE;
            len = 10;
            break;
        case ftBlob:
        case ftVarBytes:
        case ftTypedBinary:
            type = pxfBLOb;
            len = 10;
            break;
        case ftBytes:
            needs5("Y");
            type = pxfBytes;
            len = std::clamp(c.size > 0 ? c.size : 16, 1, 255);
            break;
        default:
            raiseFileError(path, QStringLiteral("тип поля %1 (%2) не поддерживается таблицами Paradox")
                                     .arg(c.name, fieldTypeName(c.type)));
        }
        if (int(i) < options.keyFields && isBlobType(type))
            raiseFileError(path, QStringLiteral("поле %1 типа BLOB не может входить в ключ").arg(c.name));
        if (isBlobType(type))
            blobs.push_back(int(i));
        raw.push_back(kw::encodeCodePage(cp, names[int(i)]));
        types.push_back(type);
        lengths.push_back(len);
        decimals.push_back(dec);
    }
    const NewTable t = tableOf(path, raw, types, lengths, decimals, std::clamp(options.keyFields, 0, int(columns.size())),
                               codePage, level);
    writeTable(path, t, blobs, [](pxdoc_t *, int, QByteArray &) {}, 0, 0);
    for (size_t i = 0; i < columns.size(); ++i)
        columns[i].name = names[int(i)];
}

// --- changes in place ------------------------------------------------------------------------

namespace {

// Updates a primary index (one or two levels) after a row was added at the end of the
// table whose data blocks were `db` before: the last entries count one row more, or the new
// data block gets an entry. False when the index is not laid out as expected or has no room.
bool patchIndex(QFile &px, const QString &pxPath, int keyBytes, const Geometry &db, bool newDbBlock,
                const QByteArray &key)
{
    const Geometry pg = readGeometry(pxPath, px, FileKind::PrimaryIndex);
    const int entrySize = keyBytes + 6;
    if (pg.recordSize != entrySize || (pg.indexLevels != 1 && pg.indexLevels != 2) || pg.fileBlocks < 1)
        return false;
    const int perBlock = pg.perBlock();
    pxdoc_t *helper = helperDoc();
    auto readBlock = [&](int number, QByteArray &bytes) {
        bytes.resize(pg.blockSize);
        px.seek(pg.blockOffset(number));
        return px.read(bytes.data(), pg.blockSize) == pg.blockSize;
    };
    auto entriesIn = [&](const QByteArray &bytes) { return sle16(bytes.constData() + 4) / entrySize + 1; };
    auto shortAt = [&](QByteArray &bytes, int entryIndex, int field) {
        short v = 0;
        PX_get_data_short(helper, bytes.data() + 6 + entryIndex * entrySize + keyBytes + 2 * field, 2, &v);
        return int(v);
    };
    auto setShort = [&](QByteArray &bytes, int entryIndex, int field, int value) {
        PX_put_data_short(helper, bytes.data() + 6 + entryIndex * entrySize + keyBytes + 2 * field, 2, short(value));
    };
    auto newEntry = [&](QByteArray &bytes, int entryIndex, int block, int count) {
        char *e = bytes.data() + 6 + entryIndex * entrySize;
        std::memcpy(e, key.constData(), size_t(keyBytes));
        PX_put_data_short(helper, e + keyBytes, 2, short(block));
        PX_put_data_short(helper, e + keyBytes + 2, 2, short(count));
        PX_put_data_short(helper, e + keyBytes + 4, 2, 0);
        putLe16(bytes.data() + 4, quint16(qint16(entryIndex * entrySize)));
    };
    auto writeBlock = [&](int number, const QByteArray &bytes) {
        return px.seek(pg.blockOffset(number)) && px.write(bytes) == bytes.size();
    };
    QByteArray root, leaf;
    int leafNumber = 1;
    if (!readBlock(1, root))
        return false;
    if (pg.indexLevels == 2) {
        const int rootEntries = entriesIn(root);
        leafNumber = shortAt(root, rootEntries - 1, 0);
        if (leafNumber < 2 || leafNumber > pg.fileBlocks || !readBlock(leafNumber, leaf))
            return false;
    } else {
        if (pg.fileBlocks != 1)
            return false;
        leaf = root;
    }
    const int leafEntries = entriesIn(leaf);
    // The last entry must be the table's last data block as it was.
    if (shortAt(leaf, leafEntries - 1, 0) != db.blocks.back() || shortAt(leaf, leafEntries - 1, 1) != db.counts.back())
        return false;
    const int rootLast = entriesIn(root) - 1;
    qint64 added = 0;
    if (!newDbBlock) {
        setShort(leaf, leafEntries - 1, 1, db.counts.back() + 1);
    } else if (leafEntries < perBlock) {
        newEntry(leaf, leafEntries, db.fileBlocks + 1, 1);
        added = 1;
    } else if (pg.indexLevels == 2 && rootLast + 1 < perBlock && pg.fileBlocks < 65535) {
        // A new leaf block after the last one, and its entry in the root.
        const int number = pg.fileBlocks + 1;
        QByteArray fresh(pg.blockSize, '\0');
        putLe16(fresh.data() + 2, quint16(pg.fileBlocks));
        newEntry(fresh, 0, db.fileBlocks + 1, 1);
        QByteArray last;
        if (!readBlock(pg.fileBlocks, last))
            return false;
        putLe16(last.data(), quint16(number));
        if (!writeBlock(number, fresh) || !writeBlock(pg.fileBlocks, last))
            return false;
        newEntry(root, rootLast + 1, number, 1);
        char h[0x12];
        px.seek(0);
        px.read(h, sizeof h);
        putLe32(h + 0x06, quint32(pg.numRecords + 2));
        putLe16(h + 0x0A, quint16(number));
        putLe16(h + 0x0C, quint16(number));
        putLe16(h + 0x10, quint16(number));
        return writeBlock(1, root) && px.seek(0) && px.write(h, sizeof h) == sizeof h;
    } else {
        return false;
    }
    if (pg.indexLevels == 2) {
        setShort(root, rootLast, 1, shortAt(root, rootLast, 1) + 1);
        if (!writeBlock(leafNumber, leaf) || !writeBlock(1, root))
            return false;
    } else if (!writeBlock(1, leaf)) {
        return false;
    }
    if (added) {
        char count[4];
        putLe32(count, quint32(pg.numRecords + added));
        return px.seek(0x06) && px.write(count, 4) == 4;
    }
    return true;
}

}  // namespace

ColumnMap ParadoxFile::withoutBlobs(const ColumnMap &map) const
{
    ColumnMap m = map;
    for (size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i].blobIndex >= 0)
            m.slotOfColumn[i] = -1;
    return m;
}

bool ParadoxFile::updateInPlace(qint64 hint, const ColumnMap &map, const CellSource &old, EditBuffer &rec)
{
    if (hint < 0)
        return false;
    for (size_t i = 0; i < fields_.size(); ++i) {
        const int slot = map.slotOfColumn[i];
        if (fields_[i].blobIndex >= 0 && slot >= 0
            && compareCells(map.layout[size_t(slot)], rec, slot, old, slot, false) != 0)
            return false;
    }
    TWriteFile f(path_);
    if (!f.open(QIODevice::ReadWrite))
        raiseFileError(path_, QStringLiteral("не удалось открыть файл для записи: %1").arg(f.errorString()));
    const Geometry g = readGeometry(path_, f);
    if (g.recordSize != recordSize_)
        raiseFileError(path_, QStringLiteral("структура таблицы изменилась; откройте ее заново"));
    const qint64 at = g.recordOffset(hint);
    if (at < 0)
        return false;
    Row row;
    row.raw.resize(recordSize_);
    f.seek(at);
    if (f.read(row.raw.data(), recordSize_) != recordSize_)
        return false;
    // The row must still hold what the dataset read (blobs are not compared: they stay).
    const ColumnMap plain = withoutBlobs(map);
    {
        const int slots = int(map.layout.size());
        RecordWriter w(slots);
        w.reset(slots);
        decodeRow(row, plain, w);
        char *block = w.finish();
        const bool same = detail::sameRow(plain, RecordView(block), old);
        std::free(block);
        if (!same)
            return false;
    }
    const QByteArray oldKey = keyOf(row);
    const QByteArray before = row.raw;
    encodeRow(row, plain, rec);
    if (keyFields_ > 0 && keyOf(row) != oldKey)
        return false;
    // A change of a field a secondary index holds moves its index row: written anew.
    for (const Secondary &s : secondary_)
        for (int field : s.fields) {
            const Field &fd = fields_[size_t(field)];
            if (std::memcmp(before.constData() + fd.offset, row.raw.constData() + fd.offset, size_t(fd.length)) != 0)
                return false;
        }
    if (!f.seek(at) || f.write(row.raw) != row.raw.size() || !f.flush())
        raiseFileError(path_, QStringLiteral("не удалось записать запись: %1").arg(f.errorString()));
    return true;
}

bool ParadoxFile::appendInPlace(const ColumnMap &map, EditBuffer &rec, qint64 &pos)
{
    Row row;
    row.raw = QByteArray(recordSize_, '\0');
    row.blobs.resize(blobFields_.size());
    encodeRow(row, map, rec);
    // Blobs go in place only when they fit in the record's leading bytes.
    for (size_t b = 0; b < blobFields_.size(); ++b) {
        const Field &fd = fields_[size_t(blobFields_[b])];
        if (row.blobs[b].size() > fd.length - 10)
            return false;
    }
    // Keys of a table kept in key order: a new key above the last one is new unless the key
    // holds text, whose order in a foreign file may follow a language; then every key is read.
    bool textKey = false;
    for (int i = 0; i < keyFields_; ++i)
        textKey = textKey || fields_[size_t(i)].type == pxfAlpha;
    TWriteFile f(path_);
    if (!f.open(QIODevice::ReadWrite))
        raiseFileError(path_, QStringLiteral("не удалось открыть файл для записи: %1").arg(f.errorString()));
    const Geometry g = readGeometry(path_, f, FileKind::Table, keyFields_ > 0 && textKey);
    if (g.recordSize != recordSize_)
        raiseFileError(path_, QStringLiteral("структура таблицы изменилась; откройте ее заново"));
    // The blocks read, as they lie in the file; only the last one unless every key is needed.
    std::vector<QByteArray> blockData;
    auto readBlock = [&](size_t i) {
        f.seek(g.blockOffset(g.blocks[i]) + 6);
        QByteArray data = f.read(qint64(g.counts[i]) * recordSize_);
        if (data.size() != qint64(g.counts[i]) * recordSize_)
            raiseFileError(path_, QStringLiteral("блок данных %1 за концом файла").arg(g.blocks[i]));
        blockData.push_back(std::move(data));
    };
    if (keyFields_ > 0 && textKey) {
        for (size_t i = 0; i < g.blocks.size(); ++i)
            readBlock(i);
    } else if (!g.blocks.empty()) {
        readBlock(g.blocks.size() - 1);
    }
    const char *lastRow = blockData.empty() ? nullptr : blockData.back().constData() + blockData.back().size() - recordSize_;
    char head[kHeaderFixed];
    f.seek(0);
    f.read(head, sizeof head);
    qint64 autoInc = le32(head + 0x49);
    pxdoc_t *helper = helperDoc();
    for (size_t i = 0; i < fields_.size(); ++i) {
        const Field &fd = fields_[i];
        if (fd.type != pxfAutoInc)
            continue;
        // The header keeps the last value given; the last row may hold a greater one.
        qint64 top = autoInc;
        long v = 0;
        if (lastRow && !allZeroBytes(lastRow + fd.offset, 4)
            && PX_get_data_long(helper, const_cast<char *>(lastRow) + fd.offset, 4, &v) > 0)
            top = std::max<qint64>(top, v);
        autoInc = putAutoInc(helper, row.raw.data() + fd.offset, map.slotOfColumn[i], rec, top);
    }
    if (keyFields_ > 0) {
        const QByteArray key = keyOf(row);
        for (const QByteArray &data : blockData)
            for (qsizetype at = 0; at < data.size(); at += recordSize_)
                if (std::memcmp(data.constData() + at, key.constData(), size_t(keyBytes_)) == 0)
                    throw EDatabaseError(QStringLiteral("Нарушение уникальности ключа в таблице %1")
                                             .arg(QDir::toNativeSeparators(path_)));
        if (lastRow && std::memcmp(lastRow, key.constData(), size_t(keyBytes_)) > 0)
            return false;  // the row belongs before others: the table is written anew
    }
    // The row as a table written anew takes it (its blobs apart from the record).
    const Row whole = row;
    // Short blobs are kept in the record itself.
    for (size_t b = 0; b < blobFields_.size(); ++b) {
        const Field &fd = fields_[size_t(blobFields_[b])];
        char *p = row.raw.data() + fd.offset;
        std::memset(p, 0, size_t(fd.length));
        const QByteArray &data = row.blobs[b];
        if (data.isEmpty())
            continue;
        std::memcpy(p, data.constData(), size_t(data.size()));
        putLe32(p + fd.length - 10 + 4, quint32(data.size()));
    }
    // An index whose order is not known for sure takes the row here only where each order it
    // may follow puts it alike; else the whole table shows whether the change can be written.
    for (size_t i = 0; i < secondary_.size(); ++i)
        if (!secondaryPlaceAgreed(i, row.raw))
            return false;

    const QString pxPath = detail::siblingFile(path_, QStringLiteral(".PX"));
    const bool lastHasRoom = !g.blocks.empty() && g.counts.back() < g.perBlock();
    const int lastBlock = g.blocks.empty() ? 0 : g.blocks.back();
    if (!lastHasRoom && g.fileBlocks >= 65535)
        return false;
    const int rowBlock = lastHasRoom ? lastBlock : g.fileBlocks + 1;
    // Should an index not take the row where it lies, the whole set is written anew with it.
    auto writeWholeSet = [&] {
        f.close();
        closeIndexFiles();
        Content c = load();
        c.rows.push_back(whole);
        c.autoInc = autoInc;
        save(c);
        pos = qint64(c.rows.size()) - 1;
        return true;
    };

    if (keyFields_ > 0) {
        // The index files take the row before the table does. Meanwhile the table's header
        // carries the format's mark "index update required": a reader that meets the indexes
        // a row ahead of the table sees it, and a writer stopped here leaves it for the next
        // opening, which writes the indexes anew from the table's rows and clears it.
        const char mark = 1;
        if (::pwrite(f.handle(), &mark, 1, kIndexUpdateRequired) != 1)
            raiseFileError(path_, QStringLiteral("не удалось записать заголовок: %1")
                                      .arg(QString::fromLocal8Bit(std::strerror(errno))));
        detail::interruptionPoint("mark");
        // The primary index where it lies: the entries of the last data block count one row
        // more, or the new block gets its entry.
        bool patched = false;
        TWriteFile px(pxPath);
        if (lastBlock && px.open(QIODevice::ReadWrite)) {
            try {
                patched = patchIndex(px, pxPath, keyBytes_, g, !lastHasRoom, keyOf(row)) && px.flush();
            } catch (const EDatabaseError &) {
                patched = false;
            }
        }
        px.close();
        if (!patched)
            return writeWholeSet();
        detail::interruptionPoint("primary");
        for (size_t i = 0; i < secondary_.size(); ++i) {
            bool done = false;
            try {
                done = insertSecondaryRow(i, row.raw, rowBlock);
            } catch (const EDatabaseError &) {
                done = false;
            }
            if (!done)
                return writeWholeSet();
        }
    }

    // The table last: the record (or its new block), then the block header, then the file
    // header, which counts the row and clears the mark in one write.
    if (lastHasRoom) {
        const qint64 at = g.blockOffset(lastBlock) + 6 + qint64(g.counts.back()) * recordSize_;
        char bh[2];
        putLe16(bh, quint16(qint16(g.counts.back() * recordSize_)));
        if (!f.seek(at) || f.write(row.raw) != row.raw.size() || !f.flush())
            raiseFileError(path_, QStringLiteral("не удалось записать запись: %1").arg(f.errorString()));
        detail::interruptionPoint("row");
        if (!f.seek(g.blockOffset(lastBlock) + 4) || f.write(bh, 2) != 2 || !f.flush())
            raiseFileError(path_, QStringLiteral("не удалось записать запись: %1").arg(f.errorString()));
        detail::interruptionPoint("block");
    } else {
        const int block = g.fileBlocks + 1;
        QByteArray data(g.blockSize, '\0');
        putLe16(data.data(), 0);
        putLe16(data.data() + 2, quint16(lastBlock));
        putLe16(data.data() + 4, 0);
        std::memcpy(data.data() + 6, row.raw.constData(), size_t(recordSize_));
        if (!f.seek(g.blockOffset(block)) || f.write(data) != data.size() || !f.flush())
            raiseFileError(path_, QStringLiteral("не удалось записать блок данных: %1").arg(f.errorString()));
        detail::interruptionPoint("block");
        if (lastBlock) {
            char next[2];
            putLe16(next, quint16(block));
            if (!f.seek(g.blockOffset(lastBlock)) || f.write(next, 2) != 2 || !f.flush())
                raiseFileError(path_, QStringLiteral("не удалось записать блок данных: %1").arg(f.errorString()));
            detail::interruptionPoint("link");
        }
        putLe16(head + 0x0A, quint16(block));
        putLe16(head + 0x0C, quint16(block));
        if (!lastBlock)
            putLe16(head + 0x0E, quint16(block));
        putLe16(head + 0x10, quint16(block));
    }
    putLe32(head + 0x06, quint32(g.numRecords + 1));
    putLe32(head + 0x49, quint32(autoInc));
    head[kIndexUpdateRequired] = 0;
    if (!f.seek(0) || f.write(head, 0x58) != 0x58 || !f.flush())
        raiseFileError(path_, QStringLiteral("не удалось записать заголовок: %1").arg(f.errorString()));
    f.close();
    detail::interruptionPoint("header");
    pos = g.numRecords;
    return true;
}

namespace {

// A Paradox short as the file keeps it, read back (see putPxShort).
int pxShort(const char *p)
{
    return int(qint16(quint16((quint8(p[0]) << 8) | quint8(p[1])) ^ 0x8000));
}

// Reads and writes at a place in a file, without moving its position (one call each).
bool readAt(int fd, qint64 at, char *p, qint64 n)
{
    return ::pread(fd, p, size_t(n), off_t(at)) == n;
}

bool writeAt(int fd, qint64 at, const char *p, qint64 n)
{
    return ::pwrite(fd, p, size_t(n), off_t(at)) == n;
}

QString lastError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// One node on the way down an index tree: its block number, its bytes, how many entries
// it holds and the entry taken.
struct TreeStep
{
    int number = 0;
    QByteArray block;
    int entries = 0;
    int entry = 0;
};

// The header of an index file (".Y") and the way from its root to the leaf entry under
// which `key` falls (the last entry whose key is not above it, else the first), one block
// read a level. False when the tree cannot be followed.
bool treePathTo(int y, int keyBytes, const KeyOrder &order, const QByteArray &key, QByteArray &head,
                std::vector<TreeStep> &path)
{
    // A header already read through the same descriptor is taken as it is (see IndexFiles).
    if (head.size() != 0x58) {
        head.resize(0x58);
        if (!readAt(y, 0, head.data(), head.size())) {
            head.clear();
            return false;
        }
    }
    const char *h = head.constData();
    const int entrySize = keyBytes + 6;
    const int headerSize = le16(h + 2);
    const int blockSize = quint8(h[5]) * 1024;
    const int fileBlocks = le16(h + 0x0C);
    const int levels = quint8(h[0x20]);
    if (le16(h) != entrySize || blockSize <= 6 + entrySize || headerSize < 0x58 || levels < 1
        || levels > kSecondaryLevels)
        return false;
    const int perBlock = (blockSize - 6) / entrySize;
    int number = le16(h + 0x1E);
    for (int depth = levels; depth >= 1; --depth) {
        if (number < 1 || number > fileBlocks)
            return false;
        TreeStep step;
        step.number = number;
        step.block.resize(blockSize);
        if (!readAt(y, headerSize + qint64(number - 1) * blockSize, step.block.data(), blockSize))
            return false;
        const char *blk = step.block.constData();
        const int used = sle16(blk + 4);
        step.entries = used / entrySize + 1;
        if (used < 0 || used % entrySize != 0 || step.entries > perBlock)
            return false;
        while (step.entry + 1 < step.entries
               && order.compare(blk + 6 + (step.entry + 1) * entrySize, key.constData()) <= 0)
            ++step.entry;
        number = pxShort(blk + 6 + step.entry * entrySize + keyBytes);
        path.push_back(std::move(step));
    }
    return true;
}

}  // namespace

bool ParadoxFile::secondaryPlaceAgreed(size_t index, const QByteArray &tableRow)
{
    const Secondary &s = secondary_[index];
    if (s.orders.size() < 2)
        return true;
    QByteArray key;
    for (int field : s.fields)
        key.append(tableRow.constData() + fields_[size_t(field)].offset, fields_[size_t(field)].length);
    int x = -1, y = -1;
    openIndexFiles(index, x, y);
    char head[0x58];
    if (x < 0 || y < 0 || !readAt(x, 0, head, sizeof head))
        return false;
    const int rs = le16(head);
    const int headerSize = le16(head + 2);
    const int blockSize = quint8(head[5]) * 1024;
    const int fileBlocks = le16(head + 0x0C);
    if (rs != s.keyBytes + 2 || blockSize <= 6 + rs || headerSize < 0x58)
        return false;
    QByteArray yHead;
    std::vector<TreeStep> path;
    if (!treePathTo(y, s.keyBytes, s.orders.front(), key, yHead, path))
        return false;
    const int entrySize = s.keyBytes + 6;
    const TreeStep &leaf = path.back();
    // The rows of an ".X" block (none when it cannot be read) and its neighbours in the chain.
    auto rowsOf = [&](int block, int *prev, int *next) {
        std::vector<QByteArray> rows;
        QByteArray data(blockSize, '\0');
        if (block < 1 || block > fileBlocks || !readAt(x, headerSize + qint64(block - 1) * blockSize, data.data(), blockSize))
            return rows;
        const int used = sle16(data.constData() + 4);
        if (used < 0 || used % rs != 0 || used + rs > blockSize - 6)
            return rows;
        for (int at = 0; at <= used; at += rs)
            rows.push_back(data.mid(6 + at, rs));
        *prev = le16(data.constData() + 2);
        *next = le16(data.constData());
        return rows;
    };
    int prevBlock = 0, nextBlock = 0, unused = 0;
    const std::vector<QByteArray> rows =
        rowsOf(pxShort(leaf.block.constData() + 6 + leaf.entry * entrySize + s.keyBytes), &prevBlock, &nextBlock);
    if (rows.empty())
        return false;
    const KeyOrder &first = s.orders.front();
    const size_t pos = size_t(std::lower_bound(rows.begin(), rows.end(), key, [&](const QByteArray &r, const QByteArray &k) {
                                  return first.compare(r.constData(), k.constData()) < 0;
                              }) - rows.begin());
    // The rows the new one goes between, in this block or the ones beside it.
    QByteArray before, after;
    if (pos > 0) {
        before = rows[pos - 1];
    } else if (prevBlock) {
        const std::vector<QByteArray> p = rowsOf(prevBlock, &unused, &unused);
        if (p.empty())
            return false;
        before = p.back();
    }
    if (pos < rows.size()) {
        after = rows[pos];
    } else if (nextBlock) {
        const std::vector<QByteArray> n = rowsOf(nextBlock, &unused, &unused);
        if (n.empty())
            return false;
        after = n.front();
    }
    for (const KeyOrder &o : s.orders) {
        if (!before.isEmpty() && o.compare(before.constData(), key.constData()) >= 0)
            return false;
        if (!after.isEmpty() && o.compare(key.constData(), after.constData()) >= 0)
            return false;
    }
    return true;
}

void ParadoxFile::openIndexFiles(size_t index, int &x, int &y)
{
    const Secondary &s = secondary_[index];
    if (indexFiles_.size() != secondary_.size())
        indexFiles_.resize(secondary_.size());
    if (!indexFiles_[index])
        indexFiles_[index] = std::make_unique<IndexFiles>();
    IndexFiles &files = *indexFiles_[index];
    x = IndexFiles::take(files.x, s.xPath);
    const ino_t tree = files.y.ino;
    const int treeFd = files.y.fd;
    y = IndexFiles::take(files.y, s.yPath);
    if (y != treeFd || files.y.ino != tree)
        files.yHead.clear();
}

void ParadoxFile::closeIndexFiles()
{
    indexFiles_.clear();
}

bool ParadoxFile::insertSecondaryRow(size_t index, const QByteArray &tableRow, int tableBlock)
{
    const Secondary &s = secondary_[index];
    const int rs = s.keyBytes + 2;
    QByteArray row(rs, '\0');
    int at = 0;
    for (int field : s.fields) {
        const Field &fd = fields_[size_t(field)];
        std::memcpy(row.data() + at, tableRow.constData() + fd.offset, size_t(fd.length));
        at += fd.length;
    }
    putPxShort(row.data() + s.keyBytes, tableBlock);
    int x = -1, y = -1;
    openIndexFiles(index, x, y);
    if (x < 0 || y < 0)
        return false;
    char head[0x58];
    if (!readAt(x, 0, head, sizeof head) || !kindHasType(FileKind::SecondaryRows, quint8(head[4])))
        return false;
    Geometry g;
    g.recordSize = le16(head);
    g.headerSize = le16(head + 2);
    g.blockSize = quint8(head[5]) * 1024;
    g.numRecords = le32(head + 6);
    g.fileBlocks = le16(head + 0x0C);
    if (g.recordSize != rs || g.blockSize <= 6 + g.recordSize || g.headerSize < 0x58)
        return false;
    // The ".X" block the row goes into, found down the ".Y" tree (a block a level) rather
    // than by reading either file whole.
    const QByteArray key = row.left(s.keyBytes);
    QByteArray &yHead = indexFiles_[index]->yHead;
    std::vector<TreeStep> path;
    const KeyOrder &order = s.orders.front();
    if (!treePathTo(y, s.keyBytes, order, key, yHead, path))
        return false;
    const int entrySize = s.keyBytes + 6;
    TreeStep &leaf = path.back();
    const int block = pxShort(leaf.block.constData() + 6 + leaf.entry * entrySize + s.keyBytes);
    const int count = pxShort(leaf.block.constData() + 6 + leaf.entry * entrySize + s.keyBytes + 2);
    if (block < 1 || block > g.fileBlocks || count < 1 || count > g.perBlock())
        return false;
    QByteArray data(g.blockSize, '\0');
    if (!readAt(x, g.blockOffset(block), data.data(), g.blockSize) || sle16(data.constData() + 4) != (count - 1) * rs)
        return false;
    // Where the row goes among the block's rows, found on the block's bytes as they lie.
    const char *old = data.constData() + 6;
    int lo = 0, hi = count;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (order.compare(old + mid * rs, key.constData()) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    const int pos = lo;
    if (pos < count && order.compare(old + pos * rs, key.constData()) == 0)
        return false;
    const bool atEnd = pos == count;
    const int total = count + 1;
    const bool split = total > g.perBlock();
    // A row after the block's last one starts the new block alone (rows coming in key order
    // keep the blocks full); else the rows are shared half and half.
    const int half = !split ? total : atEnd ? total - 1 : total / 2;
    const int added = g.fileBlocks + 1;
    if (split && g.fileBlocks >= 65535)
        return false;
    // The rows of the block with the new one among them, by their place.
    auto rowAt = [&](int i) { return i < pos ? old + i * rs : i == pos ? row.constData() : old + (i - 1) * rs; };
    auto fill = [&](QByteArray &blk, int from, int to) {
        std::memset(blk.data() + 6, 0, size_t(g.blockSize - 6));
        for (int i = from; i < to; ++i)
            std::memcpy(blk.data() + 6 + (i - from) * rs, rowAt(i), size_t(rs));
        putLe16(blk.data() + 4, quint16(qint16((to - from - 1) * rs)));
    };
    auto writeBlock = [&](int number, const QByteArray &blk) {
        if (!writeAt(x, g.blockOffset(number), blk.constData(), blk.size()))
            raiseFileError(s.xPath, QStringLiteral("не удалось записать индекс: %1").arg(lastError()));
    };
    const QByteArray firstKey = QByteArray(rowAt(0), s.keyBytes);
    const QByteArray upperKey = split ? QByteArray(rowAt(half), s.keyBytes) : QByteArray();
    if (!split) {
        char *b = data.data() + 6;
        std::memmove(b + (pos + 1) * rs, b + pos * rs, size_t((count - pos) * rs));
        std::memcpy(b + pos * rs, row.constData(), size_t(rs));
        putLe16(data.data() + 4, quint16(qint16((total - 1) * rs)));
        writeBlock(block, data);
    } else {
        // A full block is split: its upper part goes to a new block after it in the chain.
        const int next = le16(data.constData());
        QByteArray upper(g.blockSize, '\0');
        putLe16(upper.data(), quint16(next));
        putLe16(upper.data() + 2, quint16(block));
        fill(upper, half, total);
        QByteArray lower(g.blockSize, '\0');
        std::memcpy(lower.data(), data.constData(), 4);
        fill(lower, 0, half);
        putLe16(lower.data(), quint16(added));
        writeBlock(added, upper);
        detail::interruptionPoint("secondary");
        if (next) {
            char prev[2];
            putLe16(prev, quint16(added));
            if (!writeAt(x, g.blockOffset(next) + 2, prev, 2))
                raiseFileError(s.xPath, QStringLiteral("не удалось записать индекс: %1").arg(lastError()));
        }
        writeBlock(block, lower);
        putLe16(head + 0x0A, quint16(added));
        putLe16(head + 0x0C, quint16(added));
        if (!next)
            putLe16(head + 0x10, quint16(added));
    }
    detail::interruptionPoint("secondary");
    putLe32(head + 0x06, quint32(g.numRecords + 1));
    if (!writeAt(x, 0, head, sizeof head))
        raiseFileError(s.xPath, QStringLiteral("не удалось записать индекс: %1").arg(lastError()));

    const int perNode = (quint8(yHead[5]) * 1024 - 6) / entrySize;
    if (split && leaf.entries >= perNode) {
        // The leaf has no room for the new block's entry: the tree is written again whole,
        // beside the old one, and put in its place, its leaves half full so that the next
        // splits find room.
        std::vector<QByteArray> firstKeys;
        std::vector<int> blocks, counts;
        QFile yf;
        if (!yf.open(y, QIODevice::ReadOnly, QFileDevice::DontCloseHandle) || !yf.seek(0)
            || !readIndexTree(yf.readAll(), s.keyBytes, firstKeys, blocks, counts))
            return false;
        const auto it = std::find(blocks.begin(), blocks.end(), block);
        if (it == blocks.end())
            return false;
        const auto target = it - blocks.begin();
        counts[size_t(target)] = half;
        firstKeys[size_t(target)] = firstKey;
        blocks.insert(blocks.begin() + target + 1, added);
        counts.insert(counts.begin() + target + 1, total - half);
        firstKeys.insert(firstKeys.begin() + target + 1, upperKey);
        const QString temp = detail::tempNameBeside(s.yPath);
        try {
            TWriteFile out(temp);
            if (!out.open(QIODevice::ReadWrite | QIODevice::NewOnly))
                raiseFileError(s.yPath, out.errorString());
            writeIndexTree(out, s.yHeader, firstKeys, blocks, counts, s.keyBytes, s.yPath, kSecondaryLevels, true);
        } catch (...) {
            QFile::remove(temp);
            throw;
        }
        detail::interruptionPoint("tree");
        detail::replaceFile(temp, s.yPath);
        return true;
    }
    // The tree changes only along the way to the row: every entry on it counts one row more
    // and starts at the new key if that comes first; a split block gets its entry beside
    // the old one's in the leaf. The leaf is written last.
    pxdoc_t *helper = helperDoc();
    for (TreeStep &step : path) {
        char *e = step.block.data() + 6 + step.entry * entrySize;
        if (order.compare(key.constData(), e) < 0)
            std::memcpy(e, key.constData(), size_t(s.keyBytes));
        const bool isLeaf = &step == &path.back();
        const int rowsUnder = isLeaf ? half : std::min(pxShort(e + s.keyBytes + 2) + 1, 32767);
        PX_put_data_short(helper, e + s.keyBytes + 2, 2, short(rowsUnder));
    }
    if (split) {
        char *blk = leaf.block.data();
        char *e = blk + 6 + (leaf.entry + 1) * entrySize;
        std::memmove(e + entrySize, e, size_t((leaf.entries - leaf.entry - 1) * entrySize));
        std::memcpy(e, upperKey.constData(), size_t(s.keyBytes));
        PX_put_data_short(helper, e + s.keyBytes, 2, short(added));
        PX_put_data_short(helper, e + s.keyBytes + 2, 2, short(total - half));
        PX_put_data_short(helper, e + s.keyBytes + 4, 2, 0);
        putLe16(blk + 4, quint16(qint16(leaf.entries * entrySize)));
        // The count of entries as the file has it now, one more.
        char entries[4];
        if (!readAt(y, 0x06, entries, sizeof entries)) {
            yHead.clear();
            raiseFileError(s.yPath, QStringLiteral("не удалось прочитать индекс: %1").arg(lastError()));
        }
        putLe32(yHead.data() + 0x06, le32(entries) + 1);
        if (!writeAt(y, 0, yHead.constData(), yHead.size())) {
            yHead.clear();
            raiseFileError(s.yPath, QStringLiteral("не удалось записать индекс: %1").arg(lastError()));
        }
    }
    const int yHeaderSize = le16(yHead.constData() + 2);
    for (const TreeStep &step : path) {
        if (&step == &path.back())
            detail::interruptionPoint("tree");
        if (!writeAt(y, yHeaderSize + qint64(step.number - 1) * step.block.size(), step.block.constData(), step.block.size()))
            raiseFileError(s.yPath, QStringLiteral("не удалось записать индекс: %1").arg(lastError()));
    }
    return true;
}

void ParadoxFile::rebuildIndex()
{
    const NewTable t = tableOfFields(path_, fields_, columns_, keyFields_, codePage_, level_);
    const QString pxPath = detail::siblingFile(path_, QStringLiteral(".PX"));
    const QString temp = detail::tempNameBeside(pxPath);
    try {
        writeIndexFile(path_, temp, pxPath, t);
    } catch (...) {
        QFile::remove(temp);
        throw;
    }
    detail::replaceFile(temp, pxPath);
}

void ParadoxFile::rewriteIndexes()
{
    closeIndexFiles();
    const NewTable t = tableOfFields(path_, fields_, columns_, keyFields_, codePage_, level_);
    std::vector<std::pair<QString, QString>> renames;
    try {
        if (keyFields_ > 0) {
            const QString pxPath = detail::siblingFile(path_, QStringLiteral(".PX"));
            renames.emplace_back(detail::tempNameBeside(pxPath), pxPath);
            writeIndexFile(path_, renames.back().first, pxPath, t);
        }
        if (!secondary_.empty()) {
            QFile f(path_);
            if (!f.open(QIODevice::ReadOnly))
                raiseFileError(path_, f.errorString());
            const Geometry g = readGeometry(path_, f);
            std::vector<int> blockOf;
            const std::vector<QByteArray> rows = chainRows(path_, f, g, &blockOf);
            for (const Secondary &s : secondary_) {
                const SecondaryOut o = secondaryOutOf(s, fields_);
                renames.emplace_back(detail::tempNameBeside(s.xPath), s.xPath);
                renames.emplace_back(detail::tempNameBeside(s.yPath), s.yPath);
                writeSecondary(o, secondaryRowsFor(rows, blockOf, o.slices, o.keyBytes, o.order),
                               renames[renames.size() - 2].first, renames.back().first);
            }
        }
    } catch (...) {
        for (const auto &pair : renames)
            QFile::remove(pair.first);
        throw;
    }
    if (!renames.empty())
        detail::replaceFilesTogether(path_, renames);
}

}  // namespace kw::tables

namespace kw::tables {

namespace {

// What a table looked like when this process last knew it whole (after its own change or a
// check): the file, its header and its last data block's header. The same bytes again mean
// no writer has been there since, and nothing needs checking.
struct KnownTable
{
    QByteArray signature;
    bool indexChecked = false;  // the ".PX" was found or made to match these bytes
};

QHash<QString, KnownTable> &knownWhole()
{
    static QHash<QString, KnownTable> known;
    return known;
}

QByteArray signatureOf(const QString &path)
{
    QFile f(path);
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !f.open(QIODevice::ReadOnly))
        return QByteArray();
    QByteArray sig(reinterpret_cast<const char *>(&st.st_ino), sizeof st.st_ino);
    const QByteArray head = f.read(0x58);
    sig += head;
    if (head.size() == 0x58) {
        const int blockSize = quint8(head[5]) * 1024;
        const int last = le16(head.constData() + 0x10);
        if (last >= 1 && f.seek(qint64(le16(head.constData() + 2)) + qint64(last - 1) * blockSize))
            sig += f.read(6);
    }
    return sig;
}

}  // namespace

void ParadoxFile::noteConsistent(const QString &path)
{
    knownWhole().insert(path, {signatureOf(path), true});
}

bool ParadoxFile::indexMatchesTable()
{
    const QString pxPath = detail::siblingFile(path_, QStringLiteral(".PX"));
    QFile db(path_), px(pxPath);
    if (!db.open(QIODevice::ReadOnly))
        return true;
    if (!px.open(QIODevice::ReadOnly))
        return false;
    const Geometry g = readGeometry(path_, db);
    const Geometry pg = readGeometry(pxPath, px, FileKind::PrimaryIndex);
    const int entrySize = keyBytes_ + 6;
    if (pg.recordSize != entrySize)
        return false;
    if ((pg.indexLevels != 1 && pg.indexLevels != 2) || pg.fileBlocks < 1)
        return true;
    pxdoc_t *helper = helperDoc();
    auto readBlock = [&](int number, QByteArray &bytes) {
        if (number < 1 || number > pg.fileBlocks)
            return false;
        bytes.resize(pg.blockSize);
        return px.seek(pg.blockOffset(number)) && px.read(bytes.data(), pg.blockSize) == pg.blockSize;
    };
    auto entries = [&](const QByteArray &bytes) {
        const int n = sle16(bytes.constData() + 4) / entrySize + 1;
        return n < 0 || n > pg.perBlock() ? -1 : n;
    };
    auto shortAt = [&](QByteArray &bytes, int entry, int field) {
        short v = 0;
        PX_get_data_short(helper, bytes.data() + 6 + entry * entrySize + keyBytes_ + 2 * field, 2, &v);
        return int(v);
    };
    // The leaves' entries in order: the data blocks and their rows.
    std::vector<int> blocks, counts;
    auto takeLeaf = [&](QByteArray &leaf) {
        const int n = entries(leaf);
        if (n < 0)
            return false;
        for (int e = 0; e < n; ++e) {
            blocks.push_back(shortAt(leaf, e, 0));
            counts.push_back(shortAt(leaf, e, 1));
        }
        return true;
    };
    // The root block as the header names it; a layout beyond two levels is not followed.
    char rootField[2];
    if (!px.seek(0x1E) || px.read(rootField, 2) != 2)
        return false;
    const int rootBlock = le16(rootField);
    if (rootBlock < 1 || rootBlock > pg.fileBlocks)
        return true;
    QByteArray root;
    if (!readBlock(rootBlock, root))
        return false;
    if (g.numRecords == 0)
        return pg.numRecords == 0 || entries(root) == 0;
    if (pg.indexLevels == 1) {
        if (!takeLeaf(root))
            return false;
    } else {
        const int n = entries(root);
        if (n < 0)
            return false;
        for (int e = 0; e < n; ++e) {
            QByteArray leaf;
            if (!readBlock(shortAt(root, e, 0), leaf) || !takeLeaf(leaf))
                return false;
        }
    }
    return blocks == g.blocks && counts == g.counts;
}

void ParadoxFile::recover(const QString &path, bool opening)
{
    if (!opening) {
        const auto known = knownWhole().constFind(path);
        if (known != knownWhole().cend() && known->indexChecked && !known->signature.isEmpty()
            && known->signature == signatureOf(path))
            return;
    }
    // What this process knows afterwards: the bytes, and whether the index matches them.
    struct Note
    {
        const QString &path;
        bool indexChecked = false;
        ~Note() { knownWhole().insert(path, {signatureOf(path), indexChecked}); }
    } note{path};
    TWriteFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return;
    char h[0x58];
    if (f.read(h, sizeof h) != qint64(sizeof h))
        return;
    const int recordSize = le16(h);
    const int headerSize = le16(h + 2);
    const int fileType = quint8(h[4]);
    const int blockSize = quint8(h[5]) * 1024;
    const qint64 numRecords = le32(h + 6);
    const int fileBlocks = le16(h + 0x0C);
    const int lastBlock = le16(h + 0x10);
    if ((fileType != pxfFileTypIndexDB && fileType != pxfFileTypNonIndexDB) || recordSize <= 0 || blockSize <= 6
        || headerSize < 0x58)
        return;
    auto blockAt = [&](int block) { return qint64(headerSize) + qint64(block - 1) * blockSize; };
    // A row added in a new data block: the last block already points to it, the header does
    // not count it yet.
    if (lastBlock >= 1 && lastBlock <= fileBlocks) {
        char bh[6];
        if (f.seek(blockAt(lastBlock)) && f.read(bh, 6) == 6 && le16(bh) != 0 && le16(bh) == fileBlocks + 1) {
            char zero[2] = {0, 0};
            f.seek(blockAt(lastBlock));
            f.write(zero, 2);
        }
        // A row added in the last block: the block counts it, the header does not.
        qint64 counted = 0;
        try {
            f.flush();
            const Geometry g = readGeometry(path, f);
            counted = g.numRecords;
        } catch (const EDatabaseError &) {
            // Count the rows of the chain without the header's check.
            int block = le16(h + 0x0E);
            int seen = 0;
            while (block >= 1 && block <= fileBlocks && seen++ < fileBlocks) {
                if (!f.seek(blockAt(block)) || f.read(bh, 6) != 6)
                    break;
                counted += sle16(bh + 4) / recordSize + 1;
                block = le16(bh);
            }
            if (counted == numRecords + 1 && f.seek(blockAt(lastBlock)) && f.read(bh, 6) == 6 && sle16(bh + 4) >= 0) {
                putLe16(bh + 4, quint16(qint16(sle16(bh + 4) - recordSize)));
                f.seek(blockAt(lastBlock) + 4);
                f.write(bh + 4, 2);
            }
        }
    }
    f.close();
    if (fileType != pxfFileTypIndexDB) {
        note.indexChecked = true;
        return;
    }
    // Reading needs no index (the data blocks hold the rows in key order), so opening
    // only looks; a missing or stale ".PX" is written before the table's first change.
    // A table marked "index update required" is a change of this engine stopped after its
    // first index write: its index files are written anew from its rows at opening too,
    // and the mark cleared, so that other readers meet indexes in step with the table.
    const bool marked = h[kIndexUpdateRequired] != 0;
    try {
        std::unique_ptr<ParadoxFile> t = open(path);
        if (marked && t->unmaintained_.isEmpty()) {
            const Content c = t->load();
            if (!t->secondaryIndexesMatch(c) || !t->indexMatchesTable())
                t->rewriteIndexes();
            TWriteFile table(path);
            const char clear = 0;
            if (table.open(QIODevice::ReadWrite) && table.seek(kIndexUpdateRequired) && table.write(&clear, 1) == 1
                && table.flush())
                note.indexChecked = true;
        } else if (!t->secondary_.empty() && t->unmaintained_.isEmpty()) {
            // Secondary indexes that no longer match the rows: the table and every index
            // are written anew together.
            Content c = t->load();
            if (t->secondaryIndexesMatch(c) && t->indexMatchesTable()) {
                note.indexChecked = true;
            } else if (!opening) {
                t->save(c);
                note.indexChecked = true;
            }
        } else if (t->keyFields_ == 0 || t->indexMatchesTable()) {
            note.indexChecked = true;
        } else if (!opening) {
            t->rebuildIndex();
            note.indexChecked = true;
        }
    } catch (const EDatabaseError &) {
        // Opening the table reports what is wrong with it.
    }
}

}  // namespace kw::tables
