// Secondary indexes of Paradox tables (".Xnn" rows, ".Ynn" tree): read into the table's index
// definitions, kept in step with every change the engine makes, and left alone (the table read
// only) where the engine cannot keep them. The index files are checked by a reader of their own
// below, which shares no code with the engine.

#include "platform/rtl/CodePages.h"
#include "platform/tables/ParadoxFile.h"
#include "platform/tables/Table.h"
#include "platform/tables/TableFile.h"
#include "platform/tables/TableStructure.h"

#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

extern "C" {
#include <paradox.h>
}

#include <algorithm>
#include <functional>

#include <sys/wait.h>
#include <unistd.h>

using kw::test::TempDirTest;
using TextOrder = kw::tables::ParadoxFile::TextOrder;

namespace {

class ParadoxIndexTest : public TempDirTest
{
};

// --- an independent reader of the files ----------------------------------------------------

int u16(const QByteArray &b, int at)
{
    return quint8(b[at]) | quint8(b[at + 1]) << 8;
}

qint64 u32(const QByteArray &b, int at)
{
    return qint64(u16(b, at)) | qint64(u16(b, at + 2)) << 16;
}

// A Paradox short or long cell (high byte first, sign bit turned over).
qint64 cellInt(const QByteArray &b, int at, int length)
{
    quint64 v = 0;
    for (int i = 0; i < length; ++i)
        v = v << 8 | quint8(b[at + i]);
    const quint64 sign = quint64(1) << (8 * length - 1);
    return qint64(v ^ sign) - ((v & sign) ? 0 : qint64(sign) * 2) + 0 * qint64(sign);
}

struct PxFile
{
    QByteArray bytes;
    int recordSize = 0, headerSize = 0, fileType = 0, blockSize = 0;
    qint64 numRecords = 0;
    std::vector<int> types, lengths;
    std::vector<int> chain, counts;          // data blocks in chain order and their rows
    std::vector<QByteArray> rows;            // rows in chain order
    std::vector<int> blockOf;                // the block of each row
};

PxFile readPx(const QString &path, bool fieldInfo = true)
{
    PxFile f;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    f.bytes = file.readAll();
    f.recordSize = u16(f.bytes, 0);
    f.headerSize = u16(f.bytes, 2);
    f.fileType = quint8(f.bytes[4]);
    f.blockSize = quint8(f.bytes[5]) * 1024;
    f.numRecords = u32(f.bytes, 6);
    if (fieldInfo) {
        const int n = u16(f.bytes, 0x21);
        for (int i = 0; i < n; ++i) {
            f.types.push_back(quint8(f.bytes[0x78 + 2 * i]));
            f.lengths.push_back(quint8(f.bytes[0x78 + 2 * i + 1]));
        }
    }
    int block = u16(f.bytes, 0x0E);
    while (block != 0 && f.numRecords > 0 && f.chain.size() < 100000) {
        const int at = f.headerSize + (block - 1) * f.blockSize;
        const int count = qint16(u16(f.bytes, at + 4)) / f.recordSize + 1;
        f.chain.push_back(block);
        f.counts.push_back(count);
        for (int i = 0; i < count; ++i) {
            f.rows.push_back(f.bytes.mid(at + 6 + i * f.recordSize, f.recordSize));
            f.blockOf.push_back(block);
        }
        block = u16(f.bytes, at);
    }
    return f;
}

// The leaves of an index tree (".PX", ".Y"): the data blocks it lists with their rows.
// The leaves of an index tree: the data block and row count of each entry, in order (their
// first keys into `leafKeys`). Every entry above them must start at the first key of the node
// it points to and count the rows under it.
std::vector<std::pair<int, int>> treeLeaves(const QString &path, int keyBytes, std::vector<QByteArray> *leafKeys = nullptr)
{
    const PxFile y = readPx(path, false);
    const int entry = keyBytes + 6;
    EXPECT_EQ(y.recordSize, entry) << path.toStdString();
    std::vector<std::pair<int, int>> out;
    const int levels = quint8(y.bytes[0x20]);
    struct Entry
    {
        QByteArray key;
        int ref, count;
    };
    auto entries = [&](int block) {
        std::vector<Entry> e;
        const int at = y.headerSize + (block - 1) * y.blockSize;
        const int n = qint16(u16(y.bytes, at + 4)) / entry + 1;
        for (int i = 0; i < n; ++i) {
            const int p = at + 6 + i * entry;
            e.push_back({y.bytes.mid(p, keyBytes), int(cellInt(y.bytes, p + keyBytes, 2)),
                         int(cellInt(y.bytes, p + keyBytes + 2, 2))});
        }
        return e;
    };
    // The rows under a node; its first key into `first`.
    std::function<int(int, int, QByteArray &)> down = [&](int block, int level, QByteArray &first) {
        int rows = 0;
        bool start = true;
        for (const Entry &e : entries(block)) {
            if (start)
                first = e.key;
            start = false;
            if (level == 1) {
                out.emplace_back(e.ref, e.count);
                if (leafKeys)
                    leafKeys->push_back(e.key);
                rows += e.count;
                continue;
            }
            QByteArray childFirst;
            const int under = down(e.ref, level - 1, childFirst);
            EXPECT_EQ(e.key, childFirst) << "entry over node " << e.ref;
            EXPECT_EQ(e.count, std::min(under, 32767)) << "entry over node " << e.ref;
            rows += under;
        }
        return rows;
    };
    QByteArray first;
    if (levels > 0)
        down(u16(y.bytes, 0x1E), levels, first);
    return out;
}

// --- fixtures --------------------------------------------------------------------------------

// A keyed goods table: CODE (the key), NAME, QTY, NOTE (a memo), with `rows` rows.
QString makeStock(const kw::test::TempDir &tmp, const QString &file, const std::vector<std::tuple<int, QString, int>> &rows,
                  int codePage = 0)
{
    TTable t;
    t.TableName = tmp.file(file);
    if (codePage)
        t.CodePage = codePage;
    t.FieldDefs.Add(QStringLiteral("CODE"), ftInteger);
    t.FieldDefs.Add(QStringLiteral("NAME"), ftString, 20);
    t.FieldDefs.Add(QStringLiteral("QTY"), ftInteger);
    t.FieldDefs.Add(QStringLiteral("NOTE"), ftMemo, 10);
    t.AddIndex(QStringLiteral("PK"), QStringLiteral("CODE"), ixPrimary | ixUnique);
    t.CreateTable();
    t.Open();
    for (const auto &[code, name, qty] : rows) {
        t.Append();
        t.FieldByName(QStringLiteral("CODE")).setAsInteger(code);
        t.FieldByName(QStringLiteral("NAME")).setAsString(name);
        t.FieldByName(QStringLiteral("QTY")).setAsInteger(qty);
        t.Post();
    }
    return t.FileName();
}

std::vector<std::tuple<int, QString, int>> stockRows()
{
    return {{10, QStringLiteral("Бинт"), 7}, {20, QStringLiteral("Аспирин"), 3}, {30, QStringLiteral("Йод"), 7},
            {40, QStringLiteral("аспирин"), 1}};
}

// Lays a secondary index on field number `field` (1-based) beside a keyed table, through
// the engine's entry point for tests; its rows are filled in at the table's next change.
void addSecondaryIndex(const QString &table, int field, int fileType = 5)
{
    kw::tables::ParadoxFile::addSecondaryIndexFiles(table, field, fileType);
}

// The ".X" rows an index over table fields `fields` (1-based) must hold for the table's rows:
// the fields' cells and the primary key (the first field), with the block each row lies in,
// sorted.
std::vector<QByteArray> expectedIndexRows(const PxFile &db, const std::vector<int> &fields, int *keyBytes)
{
    const int keyLength = db.lengths[0];
    *keyBytes = keyLength;
    std::vector<std::pair<int, int>> slices;
    for (int field : fields) {
        int offset = 0;
        for (int i = 0; i < field - 1; ++i)
            offset += db.lengths[size_t(i)];
        slices.emplace_back(offset, db.lengths[size_t(field - 1)]);
        *keyBytes += db.lengths[size_t(field - 1)];
    }
    std::vector<QByteArray> expected;
    for (size_t i = 0; i < db.rows.size(); ++i) {
        QByteArray r;
        for (const auto &[offset, length] : slices)
            r += db.rows[i].mid(offset, length);
        r += db.rows[i].left(keyLength);
        QByteArray hint(2, '\0');
        const quint16 h = quint16(db.blockOf[i]) ^ 0x8000;
        hint[0] = char(h >> 8);
        hint[1] = char(h & 0xFF);
        expected.push_back(r + hint);
    }
    std::sort(expected.begin(), expected.end());
    return expected;
}

// The ".Y" of an index lists every block of its ".X" in chain order, each under its first key.
void expectTreeOver(const QString &yPath, const PxFile &x, int keyBytes)
{
    std::vector<std::pair<int, int>> blocks;
    for (size_t i = 0; i < x.chain.size(); ++i)
        blocks.emplace_back(x.chain[i], x.counts[i]);
    std::vector<QByteArray> leafKeys, firstRows;
    EXPECT_EQ(treeLeaves(yPath, keyBytes, &leafKeys), blocks);
    for (size_t b = 0, row = 0; b < x.counts.size() && row < x.rows.size(); row += size_t(x.counts[b++]))
        firstRows.push_back(x.rows[row].left(keyBytes));
    EXPECT_EQ(leafKeys, firstRows);
}

// Checks the files "<table>.X<suffix>" and ".Y<suffix>" of an index over `fields` against the
// table: the ".X" rows are the expected ones in order, and the ".Y" lists every ".X" block.
void expectIndexFilesMatch(const QString &table, const QString &suffix, const std::vector<int> &fields, const char *what)
{
    SCOPED_TRACE(what);
    const QString base = QFileInfo(table).absolutePath() + u'/' + QFileInfo(table).completeBaseName();
    const PxFile db = readPx(table);
    const PxFile x = readPx(base + QStringLiteral(".X") + suffix);
    int keyBytes = 0;
    const std::vector<QByteArray> expected = expectedIndexRows(db, fields, &keyBytes);
    EXPECT_EQ(x.rows, expected);
    EXPECT_EQ(x.numRecords, qint64(expected.size()));
    expectTreeOver(base + QStringLiteral(".Y") + suffix, x, keyBytes);
}

// The same for the single-field index on field `field` (".Xnn", nn the field in hex).
void expectIndexMatches(const QString &table, int field, const char *what)
{
    expectIndexFilesMatch(table, QStringLiteral("%1").arg(field, 2, 16, QLatin1Char('0')).toUpper(), {field}, what);
}

// What pxlib reads from an index rows file opened as a table: its field names and rows.
struct PxlibRows
{
    bool opened = false;
    QStringList names;
    std::vector<QByteArray> rows;
};

PxlibRows readWithPxlib(const QString &path)
{
    PxlibRows out;
    pxdoc_t *px = PX_new();
    out.opened = PX_open_file(px, QFile::encodeName(path).constData()) == 0;
    if (out.opened) {
        for (int i = 0; i < PX_get_num_fields(px); ++i)
            out.names << QString::fromLatin1(PX_get_field(px, i)->px_fname);
        QByteArray rec(PX_get_recordsize(px), '\0');
        for (int i = 0; i < PX_get_num_records(px); ++i) {
            int deleted = 0;
            if (!PX_get_record2(px, i, rec.data(), &deleted, nullptr)) {
                ADD_FAILURE() << "pxlib cannot read row " << i << " of " << path.toStdString();
                break;
            }
            out.rows.push_back(rec);
        }
        PX_close(px);
    }
    PX_delete(px);
    return out;
}

// A registry of producers' prices: ID (the key), the registry, its line, the producer, the
// goods' number in the pharmacy program (a float) and a name.
QString makeRegistry(const kw::test::TempDir &tmp)
{
    TTable t;
    t.TableName = tmp.file(QStringLiteral("prodcens.db"));
    t.FieldDefs.Add(QStringLiteral("ID"), ftInteger);
    t.FieldDefs.Add(QStringLiteral("ID_REESTR"), ftInteger);
    t.FieldDefs.Add(QStringLiteral("NN"), ftSmallint);
    t.FieldDefs.Add(QStringLiteral("PRODUCER"), ftInteger);
    t.FieldDefs.Add(QStringLiteral("ID_TOLMAR"), ftFloat);
    t.FieldDefs.Add(QStringLiteral("NAME"), ftString, 30);
    t.AddIndex(QStringLiteral("PK"), QStringLiteral("ID"), ixPrimary | ixUnique);
    t.CreateTable();
    t.Open();
    const struct
    {
        int id, reestr, nn, producer;
        double tolmar;
        const char *name;
    } rows[] = {{1, 7, 2, 30, 1005, "Аспирин"}, {2, 7, 1, 30, 1002, "Бинт"},  {3, 5, 1, 10, 1001, "аспирин"},
                {4, 7, 1, 20, -3.5, "Йод"},     {5, 5, 2, 10, 0.25, "Вата"}};
    for (const auto &r : rows) {
        t.Append();
        t.FieldByName(QStringLiteral("ID")).setAsInteger(r.id);
        t.FieldByName(QStringLiteral("ID_REESTR")).setAsInteger(r.reestr);
        t.FieldByName(QStringLiteral("NN")).setAsInteger(r.nn);
        t.FieldByName(QStringLiteral("PRODUCER")).setAsInteger(r.producer);
        t.FieldByName(QStringLiteral("ID_TOLMAR")).setAsFloat(r.tolmar);
        t.FieldByName(QStringLiteral("NAME")).setAsString(QString::fromUtf8(r.name));
        t.Post();
    }
    t.Close();
    kw::tables::ParadoxFile::addSecondaryIndexFiles(
        t.TableName, {QStringLiteral("ID_REESTR"), QStringLiteral("NN"), QStringLiteral("PRODUCER"), QStringLiteral("ID_TOLMAR")},
        QStringLiteral("reestr"), 8);
    kw::tables::ParadoxFile::addSecondaryIndexFiles(t.TableName, {QStringLiteral("ID_TOLMAR")}, QStringLiteral("id_tolmar"), 6);
    // A first change fills the index files in.
    t.Open();
    EXPECT_TRUE(t.CanModify());
    t.Last();
    t.Edit();
    t.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("Вата"));
    t.Post();
    return t.TableName;
}

void expectWritable(const QString &table, const char *what)
{
    TTable t;
    t.TableName = table;
    t.Open();
    EXPECT_TRUE(t.CanModify()) << what;
}

// --- tests -----------------------------------------------------------------------------------

TEST_F(ParadoxIndexTest, EveryChangeKeepsTheIndexFilesInStep)
{
    const struct
    {
        const char *what;
        std::function<void(TTable &)> change;
    } cases[] = {
        {"a row after the last key",
         [](TTable &t) {
             t.Append();
             t.FieldByName(QStringLiteral("CODE")).setAsInteger(50);
             t.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("Анальгин"));
             t.FieldByName(QStringLiteral("QTY")).setAsInteger(2);
             t.Post();
         }},
        {"a row in the middle",
         [](TTable &t) {
             t.Append();
             t.FieldByName(QStringLiteral("CODE")).setAsInteger(15);
             t.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("Вата"));
             t.FieldByName(QStringLiteral("QTY")).setAsInteger(9);
             t.Post();
         }},
        {"an edit of an indexed field",
         [](TTable &t) {
             ASSERT_TRUE(t.Locate(QStringLiteral("CODE"), Variant(20)));
             t.Edit();
             t.FieldByName(QStringLiteral("QTY")).setAsInteger(100);
             t.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("Яд"));
             t.Post();
         }},
        {"an edit of another field",
         [](TTable &t) {
             ASSERT_TRUE(t.Locate(QStringLiteral("CODE"), Variant(30)));
             t.Edit();
             t.FieldByName(QStringLiteral("NOTE")).setAsString(QStringLiteral("ок"));
             t.Post();
         }},
        {"a delete",
         [](TTable &t) {
             ASSERT_TRUE(t.Locate(QStringLiteral("CODE"), Variant(10)));
             t.Delete();
         }},
        {"EmptyTable", [](TTable &t) { t.EmptyTable(); }},
        {"a memo growing past its record",
         [](TTable &t) {
             ASSERT_TRUE(t.Locate(QStringLiteral("CODE"), Variant(40)));
             t.Edit();
             t.FieldByName(QStringLiteral("NOTE")).setAsString(QStringLiteral("длинное примечание ").repeated(50));
             t.FieldByName(QStringLiteral("QTY")).setAsInteger(0);
             t.Post();
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(tmp.path()).removeRecursively();
        QDir().mkpath(tmp.path());
        const QString table = makeStock(tmp, QStringLiteral("stock.db"), stockRows());
        addSecondaryIndex(table, 3);
        addSecondaryIndex(table, 2);
        kw::tables::ParadoxFile::addSecondaryIndexFiles(table, {QStringLiteral("QTY")}, QStringLiteral("ByQty"), 6);
        {
            TTable t;
            t.TableName = table;
            t.Open();
            ASSERT_TRUE(t.CanModify());
            c.change(t);
        }
        expectIndexMatches(table, 3, c.what);
        expectIndexMatches(table, 2, c.what);
        expectIndexFilesMatch(table, QStringLiteral("G0"), {3}, c.what);
        expectWritable(table, c.what);
    }
}

TEST_F(ParadoxIndexTest, RowsAddedOneByOneSplitFullBlocks)
{
    const QString table = makeStock(tmp, QStringLiteral("big.db"), {});
    addSecondaryIndex(table, 3);
    TTable t;
    t.TableName = table;
    t.Open();
    for (int i = 1; i <= 700; ++i) {
        t.Append();
        t.FieldByName(QStringLiteral("CODE")).setAsInteger(i);
        t.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("Товар %1").arg(i));
        t.FieldByName(QStringLiteral("QTY")).setAsInteger((i * 7919) % 1000);
        t.Post();
    }
    t.Close();
    expectIndexMatches(table, 3, "700 rows");
    EXPECT_GT(readPx(tmp.file(QStringLiteral("big.X03"))).chain.size(), size_t(3));
}

// Long keys: few index entries fit a block, so the tree over the rows grows several levels.
TEST_F(ParadoxIndexTest, LongKeysGrowADeepTree)
{
    TTable t;
    t.TableName = tmp.file(QStringLiteral("wide.db"));
    t.FieldDefs.Add(QStringLiteral("CODE"), ftInteger);
    t.FieldDefs.Add(QStringLiteral("TITLE"), ftString, 250);
    t.AddIndex(QStringLiteral("PK"), QStringLiteral("CODE"), ixPrimary | ixUnique);
    t.CreateTable();
    addSecondaryIndex(t.TableName, 2);
    // Blocks of 1 KB hold three rows and three tree entries each.
    for (const char *file : {"wide.X02", "wide.Y02"}) {
        QByteArray bytes = tmp.read(QString::fromLatin1(file));
        bytes[5] = 1;
        tmp.write(QString::fromLatin1(file), bytes);
    }
    t.Open();
    for (int i = 1; i <= 300; ++i) {
        t.Append();
        t.FieldByName(QStringLiteral("CODE")).setAsInteger(i);
        t.FieldByName(QStringLiteral("TITLE")).setAsString(QStringLiteral("Наименование %1").arg((i * 7919) % 301, 4, 10, QLatin1Char('0')));
        t.Post();
    }
    t.Close();
    expectIndexMatches(tmp.file(QStringLiteral("wide.db")), 2, "300 long keys");
    EXPECT_GE(quint8(tmp.read(QStringLiteral("wide.Y02"))[0x20]), 4);
    expectWritable(tmp.file(QStringLiteral("wide.db")), "300 long keys");
}

// A key of a type the engine does not order (here bytes): the index is not kept.
// A table adding rows keeps its index files open from row to row; when another writer puts a
// new set of files in place meanwhile, the next row goes into the new files.
TEST_F(ParadoxIndexTest, RowsAddedAfterAnotherWriterReplacedTheFilesGoIntoTheNewOnes)
{
    const QString table = makeStock(tmp, QStringLiteral("stock.db"), stockRows());
    addSecondaryIndex(table, 3);
    kw::tables::ParadoxFile::addSecondaryIndexFiles(table, {QStringLiteral("QTY")}, QStringLiteral("ByQty"));
    TTable a, b;
    a.TableName = table;
    b.TableName = table;
    a.Open();
    b.Open();
    auto add = [](TTable &t, int code, int qty) {
        t.Append();
        t.FieldByName(QStringLiteral("CODE")).setAsInteger(code);
        t.FieldByName(QStringLiteral("QTY")).setAsInteger(qty);
        t.Post();
    };
    add(a, 50, 2);
    add(a, 60, 8);
    const QByteArray before = tmp.read(QStringLiteral("stock.X03"));
    add(b, 15, 4);  // in the middle: the whole set is written anew and renamed
    add(a, 70, 5);
    add(a, 80, 6);
    EXPECT_NE(tmp.read(QStringLiteral("stock.X03")), before);
    expectIndexMatches(table, 3, "after the rows of both");
    expectIndexFilesMatch(table, QStringLiteral("G0"), {3}, "after the rows of both");
    EXPECT_EQ(readPx(tmp.file(QStringLiteral("stock.X03"))).numRecords, 9);
}

// The field of a single-field index may be named "Sec Key" in its file: the file's name gives
// its number.
TEST_F(ParadoxIndexTest, SingleFieldIndexWhoseFieldIsCalledSecKey)
{
    const QString table = makeStock(tmp, QStringLiteral("stock.db"), stockRows());
    addSecondaryIndex(table, 3);
    QByteArray x = tmp.read(QStringLiteral("stock.X03"));
    const qsizetype at = x.indexOf(QByteArray("QTY\0CODE\0", 9));
    ASSERT_GT(at, 0);
    x.replace(at, 3, "Sec Key");
    tmp.write(QStringLiteral("stock.X03"), x.left(u16(x, 2)) + x.mid(u16(x, 2) + 4));
    TTable t;
    t.TableName = table;
    t.Open();
    EXPECT_TRUE(t.CanModify());
    t.Last();
    t.Edit();
    t.FieldByName(QStringLiteral("QTY")).setAsInteger(2);
    t.Post();
    t.Close();
    expectIndexMatches(table, 3, "after a change");
}

TEST_F(ParadoxIndexTest, IndexOnAFieldItDoesNotOrderLeavesTheTableReadOnly)
{
    TTable t;
    t.TableName = tmp.file(QStringLiteral("sums.db"));
    t.FieldDefs.Add(QStringLiteral("CODE"), ftInteger);
    t.FieldDefs.Add(QStringLiteral("AMOUNT"), ftBytes, 4);
    t.AddIndex(QStringLiteral("PK"), QStringLiteral("CODE"), ixPrimary | ixUnique);
    t.CreateTable();
    addSecondaryIndex(t.TableName, 2);
    t.Open();
    EXPECT_FALSE(t.CanModify());
    EXPECT_THROW(t.Append(), EDatabaseError);
}

TEST_F(ParadoxIndexTest, IndexesAreDefinitionsThatOrderAndFind)
{
    const QString table = makeStock(tmp, QStringLiteral("stock.db"), stockRows());
    addSecondaryIndex(table, 3);
    TTable t;
    t.TableName = table;
    t.Open();
    t.setIndexName(QStringLiteral("QTY"));
    t.UpdateIndexDefs();
    QStringList defs;
    for (const TIndexDef &d : t.IndexDefs())
        defs << d.Name + u'=' + d.Fields;
    EXPECT_EQ(defs, QStringList({QStringLiteral("=CODE"), QStringLiteral("QTY=QTY")}));
    QList<int> codes;
    for (t.First(); !t.Eof(); t.Next())
        codes << t.FieldByName(QStringLiteral("CODE")).AsInteger();
    EXPECT_EQ(codes, QList<int>({40, 20, 10, 30}));
    EXPECT_TRUE(t.FindKey({Variant(3)}));
    EXPECT_EQ(t.FieldByName(QStringLiteral("CODE")).AsInteger(), 20);
    EXPECT_FALSE(t.FindKey({Variant(5)}));
    t.setIndexFieldNames(QStringLiteral("QTY;CODE"));
    EXPECT_TRUE(t.FindKey({Variant(7), Variant(30)}));
    EXPECT_EQ(t.FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("Йод"));
}

// An index name given before the table opens, as scripts give it ("T.IndexName := 'NDS';
// T.Open"), orders the rows once the table is open; a name the table does not have is refused
// then, naming the table.
TEST_F(ParadoxIndexTest, AnIndexNameSetBeforeOpeningAppliesWhenTheTableOpens)
{
    const QString table = makeStock(tmp, QStringLiteral("stock.db"), stockRows());
    addSecondaryIndex(table, 3);
    TTable t;
    t.TableName = table;
    t.setIndexName(QStringLiteral("qty"));
    t.Open();
    EXPECT_EQ(t.IndexName(), QStringLiteral("qty"));
    QList<int> codes;
    for (t.First(); !t.Eof(); t.Next())
        codes << t.FieldByName(QStringLiteral("CODE")).AsInteger();
    EXPECT_EQ(codes, QList<int>({40, 20, 10, 30}));
    EXPECT_TRUE(t.FindKey({Variant(3)}));
    EXPECT_EQ(t.FieldByName(QStringLiteral("CODE")).AsInteger(), 20);
    t.Close();

    TTable u;
    u.TableName = table;
    u.setIndexName(QStringLiteral("NDS"));
    try {
        u.Open();
        ADD_FAILURE() << "opened with an index it does not have";
    } catch (const EDatabaseError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Индекс 'NDS' не найден в таблице ") + table);
    }
    EXPECT_FALSE(u.Active());
}

// Named indexes over numbers (".XGn"): kept in step with every change, read back by pxlib as
// tables of their own (the index's fields, the primary key and the block hint, in order).
TEST_F(ParadoxIndexTest, NamedIndexesOverNumbersAreKeptInStep)
{
    const struct
    {
        const char *what;
        std::function<void(TTable &)> change;
    } cases[] = {
        {"a row after the last key",
         [](TTable &t) {
             t.Append();
             t.FieldByName(QStringLiteral("ID")).setAsInteger(9);
             t.FieldByName(QStringLiteral("ID_REESTR")).setAsInteger(6);
             t.FieldByName(QStringLiteral("ID_TOLMAR")).setAsFloat(-100);
             t.Post();
         }},
        {"a row in the middle",
         [](TTable &t) {
             t.Append();
             t.FieldByName(QStringLiteral("ID")).setAsInteger(0);
             t.FieldByName(QStringLiteral("ID_REESTR")).setAsInteger(7);
             t.FieldByName(QStringLiteral("NN")).setAsInteger(1);
             t.FieldByName(QStringLiteral("PRODUCER")).setAsInteger(25);
             t.Post();
         }},
        {"an edit of an indexed field",
         [](TTable &t) {
             ASSERT_TRUE(t.Locate(QStringLiteral("ID"), Variant(3)));
             t.Edit();
             t.FieldByName(QStringLiteral("NN")).setAsInteger(9);
             t.Post();
         }},
        {"an edit of another field",
         [](TTable &t) {
             ASSERT_TRUE(t.Locate(QStringLiteral("ID"), Variant(2)));
             t.Edit();
             t.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("Бинт стерильный"));
             t.Post();
         }},
        {"a delete",
         [](TTable &t) {
             ASSERT_TRUE(t.Locate(QStringLiteral("ID"), Variant(4)));
             t.Delete();
         }},
        {"EmptyTable", [](TTable &t) { t.EmptyTable(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(tmp.path()).removeRecursively();
        QDir().mkpath(tmp.path());
        const QString table = makeRegistry(tmp);
        {
            TTable t;
            t.TableName = table;
            t.Open();
            ASSERT_TRUE(t.CanModify());
            c.change(t);
        }
        expectIndexFilesMatch(table, QStringLiteral("G0"), {2, 3, 4, 5}, c.what);
        expectIndexFilesMatch(table, QStringLiteral("G1"), {5}, c.what);
        expectWritable(table, c.what);
        // pxlib opens the rows files as tables and reads the same rows.
        const PxFile db = readPx(table);
        for (const auto &[suffix, fields] : {std::pair{"G0", std::vector<int>{2, 3, 4, 5}}, std::pair{"G1", std::vector<int>{5}}}) {
            const PxlibRows x = readWithPxlib(tmp.file(QStringLiteral("prodcens.X") + QString::fromLatin1(suffix)));
            ASSERT_TRUE(x.opened) << suffix;
            int keyBytes = 0;
            EXPECT_EQ(x.rows, expectedIndexRows(db, fields, &keyBytes)) << suffix;
            EXPECT_EQ(x.names.size(), qsizetype(fields.size() + 2)) << suffix;
            EXPECT_EQ(x.names.value(0), fields.size() == 1 ? QStringLiteral("ID_TOLMAR") : QStringLiteral("ID_REESTR"));
            EXPECT_EQ(x.names.last(), QStringLiteral("Hint"));
        }
    }
}

TEST_F(ParadoxIndexTest, NamedIndexesOrderAndFind)
{
    const QString table = makeRegistry(tmp);
    TTable t;
    t.TableName = table;
    t.Open();
    QStringList defs;
    for (const TIndexDef &d : t.IndexDefs())
        defs << d.Name + u'=' + d.Fields;
    EXPECT_EQ(defs, QStringList({QStringLiteral("=ID"), QStringLiteral("reestr=ID_REESTR;NN;PRODUCER;ID_TOLMAR"),
                                 QStringLiteral("id_tolmar=ID_TOLMAR")}));
    auto ids = [&] {
        QList<int> out;
        for (t.First(); !t.Eof(); t.Next())
            out << t.FieldByName(QStringLiteral("ID")).AsInteger();
        return out;
    };
    t.setIndexName(QStringLiteral("id_tolmar"));
    EXPECT_EQ(ids(), QList<int>({4, 5, 3, 2, 1}));
    EXPECT_TRUE(t.FindKey({Variant(1002.0)}));
    EXPECT_EQ(t.FieldByName(QStringLiteral("ID")).AsInteger(), 2);
    EXPECT_FALSE(t.FindKey({Variant(1003.0)}));
    t.setIndexFieldNames(QStringLiteral("id_reestr;nn;producer;id_tolmar"));
    EXPECT_EQ(ids(), QList<int>({3, 5, 4, 2, 1}));
    EXPECT_TRUE(t.FindKey({Variant(7), Variant(1), Variant(30), Variant(1002.0)}));
    EXPECT_EQ(t.FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("Бинт"));
    // The index's order is the one its file keeps.
    const PxFile x = readPx(tmp.file(QStringLiteral("prodcens.XG0")));
    QList<int> inFile;
    for (const QByteArray &r : x.rows)
        inFile << int(cellInt(r, 4 + 2 + 4 + 8, 4));
    EXPECT_EQ(inFile, QList<int>({3, 5, 4, 2, 1}));
}

// The codes (the primary key) of the rows of the named index "<table>.X<suffix>" over NAME, in
// file order, after checking that they are the table's rows with their blocks, that its tree
// lists its blocks and that pxlib reads the same rows.
QList<int> nameIndexCodes(const QString &table, const QString &suffix, const std::string &what,
                          const std::vector<int> &fields = {2})
{
    SCOPED_TRACE(what);
    const QString base = QFileInfo(table).absolutePath() + u'/' + QFileInfo(table).completeBaseName();
    const PxFile db = readPx(table);
    const PxFile x = readPx(base + QStringLiteral(".X") + suffix);
    int keyBytes = 0;
    std::vector<QByteArray> sorted = x.rows;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, expectedIndexRows(db, fields, &keyBytes));
    EXPECT_EQ(x.numRecords, qint64(x.rows.size()));
    expectTreeOver(base + QStringLiteral(".Y") + suffix, x, keyBytes);
    const PxlibRows px = readWithPxlib(base + QStringLiteral(".X") + suffix);
    EXPECT_TRUE(px.opened);
    EXPECT_EQ(px.rows, x.rows);
    QList<int> codes;
    for (const QByteArray &r : x.rows)
        codes << int(cellInt(r, keyBytes - 4, 4));
    return codes;
}

std::function<void(TTable &)> addGoods(int code, const char *name)
{
    return [=](TTable &t) {
        t.Append();
        t.FieldByName(QStringLiteral("CODE")).setAsInteger(code);
        t.FieldByName(QStringLiteral("NAME")).setAsString(QString::fromUtf8(name));
        t.FieldByName(QStringLiteral("QTY")).setAsInteger(1);
        t.Post();
    };
}

std::function<void(TTable &)> editGoods(int code, const char *field, const Variant &value)
{
    return [=](TTable &t) {
        ASSERT_TRUE(t.Locate(QStringLiteral("CODE"), Variant(code)));
        t.Edit();
        t.FieldByName(QString::fromLatin1(field)).setValue(value);
        t.Post();
    };
}

// Named indexes over text (".XGn"), letter case counted or not, in the byte order of the
// table's code page: every change keeps their files in step. The fixtures' rows are written
// by the engine in the order given, and that order is then read from the rows alone.
TEST_F(ParadoxIndexTest, NamedTextIndexesKeepTheirLetterOrder)
{
    const struct
    {
        const char *what;
        std::function<void(TTable &)> change;
        QList<int> sensitive866, sensitive1251, insensitive866, insensitive1251;
    } cases[] = {
        {"the rows as written", [](TTable &) {}, {20, 10, 30, 40}, {20, 10, 30, 40}, {20, 40, 10, 30}, {20, 40, 10, 30}},
        // "ё" sorts after the other letters in 866 and before them in 1251.
        {"a row after the last key", addGoods(50, "ёлка"), {20, 10, 30, 40, 50}, {50, 20, 10, 30, 40},
         {20, 40, 10, 30, 50}, {50, 20, 40, 10, 30}},
        {"a row in the middle", addGoods(35, "АСПИРИН"), {35, 20, 10, 30, 40}, {35, 20, 10, 30, 40},
         {20, 35, 40, 10, 30}, {20, 35, 40, 10, 30}},
        {"an edit of the indexed field", editGoods(10, "NAME", Variant(QStringLiteral("аспирин"))), {20, 30, 10, 40},
         {20, 30, 10, 40}, {10, 20, 40, 30}, {10, 20, 40, 30}},
        {"an edit of another field", editGoods(30, "QTY", Variant(9)), {20, 10, 30, 40}, {20, 10, 30, 40},
         {20, 40, 10, 30}, {20, 40, 10, 30}},
        {"a delete",
         [](TTable &t) {
             ASSERT_TRUE(t.Locate(QStringLiteral("CODE"), Variant(40)));
             t.Delete();
         },
         {20, 10, 30}, {20, 10, 30}, {20, 10, 30}, {20, 10, 30}},
        {"EmptyTable", [](TTable &t) { t.EmptyTable(); }, {}, {}, {}, {}},
    };
    for (const auto &c : cases)
        for (const int codePage : {866, 1251})
            for (const TextOrder order : {TextOrder::CaseSensitive, TextOrder::CaseInsensitive}) {
                const bool ci = order == TextOrder::CaseInsensitive;
                const std::string what = std::string(c.what) + ", code page " + std::to_string(codePage)
                                         + (ci ? ", letter case ignored" : ", letter case counted");
                SCOPED_TRACE(what);
                QDir(tmp.path()).removeRecursively();
                QDir().mkpath(tmp.path());
                const QString table = makeStock(tmp, QStringLiteral("stock.db"), stockRows(), codePage);
                kw::tables::ParadoxFile::addSecondaryIndexFiles(table, {QStringLiteral("NAME")}, QStringLiteral("ByName"), 8,
                                                                order);
                {
                    const auto file = kw::tables::ParadoxFile::open(table);
                    EXPECT_EQ(file->codePage(), codePage);
                    EXPECT_TRUE(file->unmaintainedIndexes().isEmpty()) << file->unmaintainedIndexes().toStdString();
                    ASSERT_EQ(file->secondaryIndexes().size(), 1u);
                    EXPECT_EQ(file->secondaryIndexes()[0].caseInsensitive, ci);
                }
                {
                    TTable t;
                    t.TableName = table;
                    t.Open();
                    ASSERT_TRUE(t.CanModify());
                    c.change(t);
                }
                const QList<int> &expected = ci ? (codePage == 866 ? c.insensitive866 : c.insensitive1251)
                                                : (codePage == 866 ? c.sensitive866 : c.sensitive1251);
                EXPECT_EQ(nameIndexCodes(table, QStringLiteral("G0"), what), expected);
                expectWritable(table, what.c_str());
            }
}

TEST_F(ParadoxIndexTest, CaseInsensitiveIndexKeepsBothLetterCasesTogether)
{
    const QString table = makeStock(tmp, QStringLiteral("stock.db"), stockRows(), 1251);
    kw::tables::ParadoxFile::addSecondaryIndexFiles(table, {QStringLiteral("NAME")}, QStringLiteral("ByName"), 8,
                                                    TextOrder::CaseInsensitive);
    TTable t;
    t.TableName = table;
    t.Open();
    QStringList defs;
    for (const TIndexDef &d : t.IndexDefs())
        defs << d.Name + u'=' + d.Fields + ((d.Options & ixCaseInsensitive) ? QStringLiteral(" ci") : QString());
    EXPECT_EQ(defs, QStringList({QStringLiteral("=CODE"), QStringLiteral("ByName=NAME ci")}));
    t.setIndexName(QStringLiteral("ByName"));
    QStringList names;
    for (t.First(); !t.Eof(); t.Next())
        names << t.FieldByName(QStringLiteral("NAME")).AsString();
    ASSERT_EQ(names.size(), 4);
    EXPECT_EQ(names[0].toLower(), QStringLiteral("аспирин"));
    EXPECT_EQ(names[1].toLower(), QStringLiteral("аспирин"));
    EXPECT_NE(names[0], names[1]);
    EXPECT_EQ(names.mid(2), QStringList({QStringLiteral("Бинт"), QStringLiteral("Йод")}));
    EXPECT_TRUE(t.FindKey({Variant(QStringLiteral("Бинт"))}));
    EXPECT_EQ(t.FieldByName(QStringLiteral("CODE")).AsInteger(), 10);
}

// Descending indexes (marked so in their rows file from level 7 on): rows from the greatest
// key down; rows equal in the index's fields by the primary key down or up, as the index's
// rows show.
TEST_F(ParadoxIndexTest, DescendingIndexesAreKeptInStep)
{
    auto add = [](int code, int qty) {
        return [=](TTable &t) {
            t.Append();
            t.FieldByName(QStringLiteral("CODE")).setAsInteger(code);
            t.FieldByName(QStringLiteral("QTY")).setAsInteger(qty);
            t.Post();
        };
    };
    const struct
    {
        const char *what;
        std::function<void(TTable &)> change;
        QList<int> keyDown, keyUp;
    } cases[] = {
        {"the rows as written", [](TTable &) {}, {30, 10, 20, 40}, {10, 30, 20, 40}},
        {"a row after the last key", add(50, 7), {50, 30, 10, 20, 40}, {10, 30, 50, 20, 40}},
        {"a row in the middle", add(25, 9), {25, 30, 10, 20, 40}, {25, 10, 30, 20, 40}},
        {"an edit of the indexed field", editGoods(40, "QTY", Variant(8)), {40, 30, 10, 20}, {40, 10, 30, 20}},
        {"a delete",
         [](TTable &t) {
             ASSERT_TRUE(t.Locate(QStringLiteral("CODE"), Variant(30)));
             t.Delete();
         },
         {10, 20, 40}, {10, 20, 40}},
        {"EmptyTable", [](TTable &t) { t.EmptyTable(); }, {}, {}},
    };
    for (const auto &c : cases)
        for (const bool keyUp : {false, true}) {
            const std::string what = std::string(c.what) + (keyUp ? ", equal rows by the key up" : ", by the key down");
            SCOPED_TRACE(what);
            QDir(tmp.path()).removeRecursively();
            QDir().mkpath(tmp.path());
            const QString table = makeStock(tmp, QStringLiteral("stock.db"), stockRows());
            kw::tables::ParadoxFile::addSecondaryIndexFiles(table, {QStringLiteral("QTY")}, QStringLiteral("ByQtyDown"), 8,
                                                            TextOrder::CaseSensitive, true, keyUp);
            {
                TTable t;
                t.TableName = table;
                t.Open();
                ASSERT_TRUE(t.CanModify());
                c.change(t);
            }
            EXPECT_EQ(nameIndexCodes(table, QStringLiteral("G0"), what, {3}), keyUp ? c.keyUp : c.keyDown);
            TTable t;
            t.TableName = table;
            t.Open();
            EXPECT_TRUE(t.CanModify());
            t.setIndexName(QStringLiteral("ByQtyDown"));
            QList<int> qty;
            for (t.First(); !t.Eof(); t.Next())
                qty << t.FieldByName(QStringLiteral("QTY")).AsInteger();
            QList<int> down = qty;
            std::sort(down.begin(), down.end(), std::greater<int>());
            EXPECT_EQ(qty, down);
        }
}

// A descending index whose rows hold no two equal in its fields does not show how it orders
// such rows: a change that makes two equal is refused, nothing written.
TEST_F(ParadoxIndexTest, DescendingIndexOfUnknownTieOrderRefusesEqualRows)
{
    const QString table = makeStock(tmp, QStringLiteral("stock.db"), {{10, QStringLiteral("Бинт"), 7}, {20, QStringLiteral("Йод"), 3}});
    kw::tables::ParadoxFile::addSecondaryIndexFiles(table, {QStringLiteral("QTY")}, QStringLiteral("ByQtyDown"), 8,
                                                    TextOrder::Unsaid, true);
    {
        TTable t;
        t.TableName = table;
        t.Open();
        editGoods(20, "QTY", Variant(5))(t);
    }
    EXPECT_EQ(nameIndexCodes(table, QStringLiteral("G0"), "filled in", {3}), QList<int>({10, 20}));
    QMap<QString, QByteArray> before;
    for (const QString &n : QDir(tmp.path()).entryList(QDir::Files))
        before[n] = tmp.read(n);
    TTable t;
    t.TableName = table;
    t.Open();
    try {
        editGoods(20, "QTY", Variant(7))(t);
        ADD_FAILURE() << "written";
    } catch (const EDatabaseError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Изменение таблицы stock.db не записано: в каком порядке индекс ByQtyDown по "
                                              "убыванию ставит строки с равными значениями его полей, по его файлу не "
                                              "определить, а от этого зависит место строки в индексе"));
        t.Cancel();
    }
    t.Close();
    QMap<QString, QByteArray> after;
    for (const QString &n : QDir(tmp.path()).entryList(QDir::Files))
        after[n] = tmp.read(n);
    EXPECT_EQ(after, before);
}

// A named index over text whose rows fit both letter orders (or that has none yet) takes a
// change only where both put it alike; else the change is refused, nothing is written and the
// table still takes other changes.
TEST_F(ParadoxIndexTest, TextIndexOfUnknownLetterOrderTakesOnlyChangesBothOrdersAgreeOn)
{
    const QString table = makeStock(tmp, QStringLiteral("stock.db"), {{10, QStringLiteral("БИНТ"), 7}, {20, QStringLiteral("ЙОД"), 3}});
    kw::tables::ParadoxFile::addSecondaryIndexFiles(table, {QStringLiteral("NAME")}, QStringLiteral("ByName"));
    auto change = [&](const std::function<void(TTable &)> &f) {
        TTable t;
        t.TableName = table;
        t.Open();
        EXPECT_TRUE(t.CanModify());
        f(t);
    };
    change(addGoods(30, "ВАТА"));
    EXPECT_EQ(nameIndexCodes(table, QStringLiteral("G0"), "both orders agree"), QList<int>({10, 30, 20}));
    EXPECT_FALSE(kw::tables::ParadoxFile::open(table)->secondaryIndexes()[0].caseInsensitive);
    QMap<QString, QByteArray> before;
    for (const QString &n : QDir(tmp.path()).entryList(QDir::Files))
        before[n] = tmp.read(n);
    const struct
    {
        const char *what;
        std::function<void(TTable &)> change;
    } refused[] = {
        {"a row the orders put apart", addGoods(40, "аспирин")},
        {"an edit the orders put apart", editGoods(10, "NAME", Variant(QStringLiteral("бинт")))},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r.what);
        TTable t;
        t.TableName = table;
        t.Open();
        try {
            r.change(t);
            ADD_FAILURE() << "written";
        } catch (const EDatabaseError &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Изменение таблицы stock.db не записано: учитывает ли индекс ByName "
                                                  "регистр букв в поле NAME, по его файлу не определить, а от этого "
                                                  "зависит место строки в индексе"));
            t.Cancel();
        }
        t.Close();
        QMap<QString, QByteArray> after;
        for (const QString &n : QDir(tmp.path()).entryList(QDir::Files))
            after[n] = tmp.read(n);
        EXPECT_EQ(after, before);
    }
    change(editGoods(20, "QTY", Variant(9)));
    change(addGoods(5, "ГИПС"));
    // A row after the last key goes in where it lies, the orders agreeing on its place.
    static std::vector<std::string> passed;
    passed.clear();
    kw::tables::detail::setInterruptionHook([](const char *point) { passed.emplace_back(point); });
    change(addGoods(60, "ЖГУТ"));
    kw::tables::detail::setInterruptionHook(nullptr);
    EXPECT_NE(std::find(passed.begin(), passed.end(), "row"), passed.end());
    EXPECT_EQ(std::find(passed.begin(), passed.end(), "replace"), passed.end());
    EXPECT_EQ(nameIndexCodes(table, QStringLiteral("G0"), "after the refusals"), QList<int>({10, 30, 5, 60, 20}));
}

TEST_F(ParadoxIndexTest, ParadoxIndexesAreNeitherDroppedNorRestructured)
{
    const QString table = makeStock(tmp, QStringLiteral("stock.db"), stockRows());
    addSecondaryIndex(table, 3);
    TTable t;
    t.TableName = table;
    t.Open();
    try {
        t.DeleteIndex(QStringLiteral("qty"));
        ADD_FAILURE() << "a Paradox index was dropped";
    } catch (const EDatabaseError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Индекс 'QTY' таблицы stock.db хранится в файле Paradox stock.X03; "
                                              "удалять такие индексы программа не умеет"));
    }
    EXPECT_TRUE(QFile::exists(tmp.file(QStringLiteral("stock.X03"))));
    t.Close();
    kw::tables::Restructure change;
    change.keyFields = 0;
    try {
        t.Restructure(change);
        ADD_FAILURE() << "restructured";
    } catch (const EDatabaseError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Таблица stock.db открыта только для чтения: ее индексы не поддерживаются"));
    }
}

TEST_F(ParadoxIndexTest, StaleIndexIsWrittenAnewBeforeTheFirstChangeOnly)
{
    const QString table = makeStock(tmp, QStringLiteral("stock.db"), stockRows());
    addSecondaryIndex(table, 3);
    const QByteArray stale = tmp.read(QStringLiteral("stock.X03"));
    {
        TTable t;
        t.TableName = table;
        t.Open();
        EXPECT_EQ(t.RecordCount(), 4);
        t.Close();
    }
    EXPECT_EQ(tmp.read(QStringLiteral("stock.X03")), stale) << "reading wrote the index";
    {
        TTable t;
        t.TableName = table;
        t.Open();
        t.Last();
        t.Edit();
        t.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("Зеленка"));
        t.Post();
    }
    expectIndexMatches(table, 3, "after the first change");
}

// A writer stopped at a point of a change, in a child process that ends there at once.
const char *gIndexStopAt = nullptr;
int gIndexStopCountdown = 0;

void indexStopHere(const char *point)
{
    if (gIndexStopAt && std::strcmp(point, gIndexStopAt) == 0 && --gIndexStopCountdown == 0)
        ::_exit(77);
}

bool indexStoppedAt(const char *point, int occurrence, const std::function<void()> &change)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        gIndexStopAt = point;
        gIndexStopCountdown = occurrence;
        kw::tables::detail::setInterruptionHook(&indexStopHere);
        try {
            change();
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 77;
}

// Index files just laid beside a stock table are filled in by a change of one row (the QTY of
// code 30 becomes 8), so that the set is whole before a test stops a writer.
void bringInStep(const QString &table)
{
    TTable t;
    t.TableName = table;
    t.Open();
    ASSERT_TRUE(t.Locate(QStringLiteral("CODE"), Variant(30)));
    t.Edit();
    t.FieldByName(QStringLiteral("QTY")).setAsInteger(8);
    t.Post();
}

// The change the kill tests stop: the row "Новый" (QTY 5) added under `code`.
void addNewRow(const QString &table, int code)
{
    TTable t;
    t.TableName = table;
    t.Open();
    t.Append();
    t.FieldByName(QStringLiteral("CODE")).setAsInteger(code);
    t.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("Новый"));
    t.FieldByName(QStringLiteral("QTY")).setAsInteger(5);
    t.Post();
}

// A row in the middle writes the table set anew and puts it in place in one step: a writer
// killed anywhere leaves files that agree. A row after the last key is written where it lies,
// as the primary index is: a writer killed there may leave the index a row behind, and the
// next change writes it anew before it changes anything. A named index over text whose rows
// fit two orders (letter case ignored, letters taken in upper or in lower case) takes such a
// row in place too, both orders agreeing on where it goes.
TEST_F(ParadoxIndexTest, KilledWriterLeavesTheOldOrTheNewSet)
{
    const struct
    {
        int code;
        bool whole;
        std::vector<const char *> points;
        TextOrder nameOrder;
    } cases[] = {{25, true, {"secondary", "journal", "replace"}, TextOrder::CaseSensitive},
                 {50, false, {"row", "block", "header", "secondary", "tree"}, TextOrder::CaseSensitive},
                 {50, false, {"row", "block", "header", "secondary", "tree"}, TextOrder::CaseInsensitive}};
    int stops = 0;
    for (const auto &c : cases) {
        for (const char *point : c.points) {
            for (int occurrence = 1; occurrence <= 8; ++occurrence) {
                QDir(tmp.path()).removeRecursively();
                QDir().mkpath(tmp.path());
                const QString table = makeStock(tmp, QStringLiteral("stock.db"), stockRows());
                addSecondaryIndex(table, 3);
                addSecondaryIndex(table, 2);
                kw::tables::ParadoxFile::addSecondaryIndexFiles(table, {QStringLiteral("QTY")}, QStringLiteral("ByQty"));
                kw::tables::ParadoxFile::addSecondaryIndexFiles(table, {QStringLiteral("NAME")}, QStringLiteral("ByName"), 8,
                                                                c.nameOrder);
                // Brought in step first, so the old set is whole.
                bringInStep(table);
                const bool stopped = indexStoppedAt(point, occurrence, [&] { addNewRow(table, c.code); });
                if (!stopped)
                    break;
                ++stops;
                const std::string what = std::string(point) + " #" + std::to_string(occurrence) + " code "
                                         + std::to_string(c.code)
                                         + (c.nameOrder == TextOrder::CaseInsensitive ? " letter case ignored" : "");
                TTable t;
                t.TableName = table;
                t.Open();
                const int rows = t.RecordCount();
                EXPECT_TRUE(rows == 4 || rows == 5) << what;
                EXPECT_TRUE(t.CanModify()) << what;
                if (!c.whole) {
                    ASSERT_TRUE(t.Locate(QStringLiteral("CODE"), Variant(10)));
                    t.Edit();
                    t.FieldByName(QStringLiteral("NOTE")).setAsString(QStringLiteral("после сбоя"));
                    t.Post();
                }
                t.Close();
                expectIndexMatches(table, 3, what.c_str());
                expectIndexMatches(table, 2, what.c_str());
                expectIndexFilesMatch(table, QStringLiteral("G0"), {3}, what.c_str());
                // "Новый" sorts after "Йод" and before "аспирин".
                QList<int> names = c.nameOrder == TextOrder::CaseInsensitive ? QList<int>({20, 40, 10, 30})
                                                                              : QList<int>({20, 10, 30, 40});
                if (rows == 5)
                    names.insert(c.nameOrder == TextOrder::CaseInsensitive ? 4 : 3, c.code);
                EXPECT_EQ(nameIndexCodes(table, QStringLiteral("G1"), what), names);
            }
        }
    }
    EXPECT_GT(stops, 6);
}

// What another reader meets when a writer is killed anywhere in a change, and what the next
// opening here (which only reads the rows) leaves: a row added after the last key goes into
// the index files first and into the table last, the table's header marked "index update
// required" (byte 4Fh) in between, so that indexes ahead of the table are never met unmarked;
// the next opening writes the indexes anew from the table's rows and clears the mark. A row in
// the middle writes the whole set beside the old one: the journal completes the renames at the
// next opening. Either way no temporary file and no journal stays.
TEST_F(ParadoxIndexTest, AKilledChangeLeavesMarkedIndexesThatTheNextOpeningPutsRight)
{
    // Rows that fill the first data block exactly, so that the next row starts a block, and
    // rows that fill the first block of the index on QTY (rows of 10 bytes), so that the next
    // row splits it.
    int full = 0, fullIndex = 0;
    {
        const PxFile probe = readPx(makeStock(tmp, QStringLiteral("probe.db"), stockRows()));
        full = (probe.blockSize - 6) / probe.recordSize;
        fullIndex = (probe.blockSize - 6) / 10;
    }
    const struct
    {
        int rows;   // in the table before the change
        int code;   // of the row added
        std::vector<const char *> points;
    } cases[] = {{4, 50, {"mark", "primary", "secondary", "tree", "row", "block", "header"}},
                 {full, 1000, {"mark", "primary", "secondary", "tree", "block", "link", "header"}},
                 {fullIndex, 1000, {"secondary", "tree"}},
                 {4, 15, {"secondary", "journal", "replace"}}};
    int stops = 0;
    for (const auto &c : cases) {
        for (const char *point : c.points) {
            for (int occurrence = 1; occurrence <= 4; ++occurrence) {
                QDir(tmp.path()).removeRecursively();
                QDir().mkpath(tmp.path());
                std::vector<std::tuple<int, QString, int>> rows = stockRows();
                for (int i = 4; i < c.rows; ++i)
                    rows.emplace_back(100 + i, QStringLiteral("Товар %1").arg(i), i % 9);
                const QString table = makeStock(tmp, QStringLiteral("stock.db"), rows);
                addSecondaryIndex(table, 3);
                addSecondaryIndex(table, 2);
                bringInStep(table);
                const QStringList before = QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden);
                const bool stopped = indexStoppedAt(point, occurrence, [&] { addNewRow(table, c.code); });
                if (!stopped)
                    break;
                ++stops;
                const std::string what = std::string(point) + " #" + std::to_string(occurrence) + " after "
                                         + std::to_string(c.rows) + " rows, code " + std::to_string(c.code);
                SCOPED_TRACE(what);
                // Another reader, right after the kill: an index that does not hold exactly the
                // table's rows holds them and the new row only, and then under the mark (a set
                // being renamed into place aside, which is the renames' moment).
                if (std::string(point) != "replace") {
                    const PxFile db = readPx(table);
                    for (int field : {3, 2}) {
                        const PxFile x = readPx(table.left(table.size() - 2) + QStringLiteral("X0%1").arg(field));
                        std::vector<QByteArray> got = x.rows;
                        std::sort(got.begin(), got.end());
                        int keyBytes = 0;
                        const std::vector<QByteArray> expected = expectedIndexRows(db, {field}, &keyBytes);
                        if (got == expected)
                            continue;
                        EXPECT_NE(db.bytes[0x4F], 0) << "indexes ahead of an unmarked table, field " << field;
                        EXPECT_EQ(got.size(), expected.size() + 1) << field;
                        EXPECT_TRUE(std::includes(got.begin(), got.end(), expected.begin(), expected.end())) << field;
                    }
                }
                // The next opening only reads the rows.
                int count = 0;
                {
                    TTable t;
                    t.TableName = table;
                    t.Open();
                    count = t.RecordCount();
                    EXPECT_TRUE(t.CanModify());
                }
                EXPECT_TRUE(count == c.rows || count == c.rows + 1) << count;
                EXPECT_EQ(readPx(table).bytes[0x4F], 0);
                expectIndexMatches(table, 3, what.c_str());
                expectIndexMatches(table, 2, what.c_str());
                const PxFile db = readPx(table);
                std::vector<std::pair<int, int>> blocks;
                for (size_t b = 0; b < db.chain.size(); ++b)
                    blocks.emplace_back(db.chain[b], db.counts[b]);
                const QString px = QDir(tmp.path()).entryList({QStringLiteral("stock.px")}, QDir::Files).value(0);
                ASSERT_FALSE(px.isEmpty());
                EXPECT_EQ(treeLeaves(tmp.file(px), 4), blocks);
                EXPECT_EQ(readWithPxlib(table).rows.size(), size_t(count));
                EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden), before);
            }
        }
    }
    EXPECT_GT(stops, 15);
}

// Index files the engine cannot keep: the table opens read only and nothing is written.
TEST_F(ParadoxIndexTest, IndexesItCannotKeepLeaveTheTableReadOnly)
{
    const struct
    {
        const char *what;
        const char *table;
        std::function<void(const QString &)> spoil;
    } cases[] = {
        {"an unknown file type", "stock.db",
         [&](const QString &table) {
             addSecondaryIndex(table, 3);
             QFile f(tmp.file(QStringLiteral("stock.X03")));
             f.open(QIODevice::ReadWrite);
             f.seek(4);
             f.write("\x09", 1);
         }},
        {"a truncated .Y", "stock.db",
         [&](const QString &table) {
             addSecondaryIndex(table, 3);
             expectWritable(table, "before");
             TTable t;
             t.TableName = table;
             t.Open();
             t.First();
             t.Edit();
             t.FieldByName(QStringLiteral("QTY")).setAsInteger(4);
             t.Post();
             t.Close();
             QFile f(tmp.file(QStringLiteral("stock.Y03")));
             f.open(QIODevice::ReadWrite);
             f.resize(u16(tmp.read(QStringLiteral("stock.Y03")), 2) + 10);
         }},
        {"a foreign sort order", "stock.db",
         [&](const QString &table) {
             addSecondaryIndex(table, 2);
             for (const char *file : {"stock.db", "stock.X02"}) {
                 QFile f(tmp.file(QString::fromLatin1(file)));
                 f.open(QIODevice::ReadWrite);
                 f.seek(0x29);
                 f.write("\x5d", 1);
             }
         }},
        {"rows out of order", "stock.db",
         [&](const QString &table) {
             addSecondaryIndex(table, 3);
             TTable t;
             t.TableName = table;
             t.Open();
             t.First();
             t.Edit();
             t.FieldByName(QStringLiteral("QTY")).setAsInteger(4);
             t.Post();
             t.Close();
             const PxFile x = readPx(tmp.file(QStringLiteral("stock.X03")));
             QByteArray bytes = x.bytes;
             const int first = x.headerSize + 6;
             const QByteArray a = bytes.mid(first, x.recordSize);
             bytes.replace(first, x.recordSize, bytes.mid(first + x.recordSize, x.recordSize));
             bytes.replace(first + x.recordSize, x.recordSize, a);
             tmp.write(QStringLiteral("stock.X03"), bytes);
         }},
        {"an index of another table's structure", "stock.db",
         [&](const QString &) {
             const QString other = makeStock(tmp, QStringLiteral("other.db"), stockRows());
             {
                 TTable t;
                 t.TableName = other;
                 t.Open();
             }
             addSecondaryIndex(other, 2);
             // The ".X" names a field NAME this table spells differently.
             QByteArray x = tmp.read(QStringLiteral("other.X02"));
             x.replace(QByteArray("NAME\0", 5), QByteArray("NOMO\0", 5));
             tmp.write(QStringLiteral("stock.X02"), x);
             QFile::copy(tmp.file(QStringLiteral("other.Y02")), tmp.file(QStringLiteral("stock.Y02")));
         }},
        {"a composite index file", "stock.db",
         [&](const QString &table) {
             addSecondaryIndex(table, 3, 8);
             QFile::rename(tmp.file(QStringLiteral("stock.X03")), tmp.file(QStringLiteral("stock.XG0")));
             QFile::rename(tmp.file(QStringLiteral("stock.Y03")), tmp.file(QStringLiteral("stock.YG0")));
         }},
        {"a .X counting two rows fewer than it holds", "stock.db",
         [&](const QString &table) {
             addSecondaryIndex(table, 3);
             TTable t;
             t.TableName = table;
             t.Open();
             t.First();
             t.Edit();
             t.FieldByName(QStringLiteral("QTY")).setAsInteger(4);
             t.Post();
             t.Close();
             QFile f(tmp.file(QStringLiteral("stock.X03")));
             f.open(QIODevice::ReadWrite);
             f.seek(6);
             f.write("\x02", 1);
         }},
        {"a named index over text whose rows follow neither letter order", "stock.db",
         [&](const QString &table) {
             kw::tables::ParadoxFile::addSecondaryIndexFiles(table, {QStringLiteral("NAME")}, QStringLiteral("ByName"), 8,
                                                             TextOrder::CaseSensitive);
             // "Бинт" before "Аспирин" in either.
             const PxFile x = readPx(tmp.file(QStringLiteral("stock.XG0")));
             QByteArray bytes = x.bytes;
             const int first = x.headerSize + 6;
             const QByteArray a = bytes.mid(first, x.recordSize);
             bytes.replace(first, x.recordSize, bytes.mid(first + x.recordSize, x.recordSize));
             bytes.replace(first + x.recordSize, x.recordSize, a);
             tmp.write(QStringLiteral("stock.XG0"), bytes);
         }},
        {"a descending index whose rows follow neither direction", "stock.db",
         [&](const QString &table) {
             addSecondaryIndex(table, 3);
             expectWritable(table, "before");
             TTable t;
             t.TableName = table;
             t.Open();
             t.First();
             t.Edit();
             t.FieldByName(QStringLiteral("QTY")).setAsInteger(4);
             t.Post();
             t.Close();
             // Rows going up, marked as going down.
             QFile f(tmp.file(QStringLiteral("stock.X03")));
             f.open(QIODevice::ReadWrite);
             f.seek(0x55);
             f.write("\x11", 1);
         }},
        {"a DBF .MDX", "stock.dbf", [&](const QString &) { tmp.write(QStringLiteral("stock.mdx"), "index"); }},
        {"a DBF .CDX", "stock.dbf", [&](const QString &) { tmp.write(QStringLiteral("STOCK.CDX"), "index"); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QDir(tmp.path()).removeRecursively();
        QDir().mkpath(tmp.path());
        QString table;
        if (QString::fromLatin1(c.table).endsWith(QLatin1String(".dbf"))) {
            TTable t;
            t.TableName = tmp.file(QString::fromLatin1(c.table));
            t.FieldDefs.Add(QStringLiteral("CODE"), ftInteger);
            t.CreateTable();
            table = t.TableName;
        } else {
            table = makeStock(tmp, QString::fromLatin1(c.table), stockRows());
        }
        c.spoil(table);
        QMap<QString, QByteArray> before;
        for (const QString &n : QDir(tmp.path()).entryList(QDir::Files))
            before[n] = tmp.read(n);
        TTable t;
        t.TableName = table;
        t.Open();
        EXPECT_FALSE(t.CanModify());
        const QString message = QStringLiteral("Таблица %1 открыта только для чтения: ее индексы не поддерживаются")
                                    .arg(QString::fromLatin1(c.table));
        for (const auto &change : std::vector<std::function<void()>>{[&] { t.Edit(); }, [&] { t.Append(); },
                                                                      [&] { t.EmptyTable(); }}) {
            try {
                change();
                ADD_FAILURE() << "a change was allowed";
            } catch (const EDatabaseError &e) {
                EXPECT_EQ(e.message(), message);
            }
        }
        t.Close();
        QMap<QString, QByteArray> after;
        for (const QString &n : QDir(tmp.path()).entryList(QDir::Files))
            after[n] = tmp.read(n);
        EXPECT_EQ(after, before);
    }
}

}  // namespace
