// Paradox tables: a keyed table with auto-increment, blobs and Cyrillic text written and read
// back, the primary index checked against the data blocks after changes, levels, and damaged
// files.

#include "platform/rtl/CodePages.h"
#include "platform/tables/ParadoxFile.h"
#include "platform/tables/TableFile.h"
#include "platform/tables/Table.h"

#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDateTime>
#include <QRandomGenerator>

#include <set>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <paradox.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <map>

using kw::test::TempDirTest;

namespace {

// The tests take the paths of their files from the inherited tmp, so what one table writes can be
// read back by name, byte for byte.
class ParadoxTest : public TempDirTest
{
};

// In code page 866 the signs № and ё lie apart from the runs of ordinary letters, so a conversion
// that knows just the letters would lose them. The text has 21 characters and fits the 40 of the
// NAME field.
const QString kName = QStringLiteral("Нош-па №20 \"Хиноин\" ё");

// Builds 9000 bytes in which byte i is i * 7 % 256. As 7 and 256 share no factor, each run of 256
// bytes holds every byte value, zero included, so a blob treated as text or cut at a zero byte
// would not compare equal.
QByteArray bigBlob()
{
    QByteArray b;
    for (int i = 0; i < 9000; ++i)
        b.append(char(i * 7 % 256));
    return b;
}

// The last day of a year two seconds before midnight: a rounding error of a few seconds would move
// the day, the month and the year.
TDateTime stamp()
{
    return TDateTime::compose(TDateTime::encodeDate(2023, 12, 31), TDateTime::encodeTime(23, 59, 58, 0));
}

// Defines one field of each type the tests need, with the key on the auto-increment ID, and
// creates the files. It clears the old field and index definitions first, so a table object can be
// used again. The table is not opened here; the caller does that.
void createGoods(TTable &t, const QString &path, int level = 7)
{
    t.TableName = path;
    t.TableLevel = level;
    t.FieldDefs.Clear();
    t.FieldDefs.Add(QStringLiteral("ID"), ftAutoInc);
    t.FieldDefs.Add(QStringLiteral("NAME"), ftString, 40);
    t.FieldDefs.Add(QStringLiteral("NOTE"), ftMemo);
    t.FieldDefs.Add(QStringLiteral("PIC"), ftBlob);
    t.FieldDefs.Add(QStringLiteral("PRICE"), ftCurrency);
    t.FieldDefs.Add(QStringLiteral("QTY"), ftInteger);
    t.FieldDefs.Add(QStringLiteral("SM"), ftSmallint);
    t.FieldDefs.Add(QStringLiteral("K"), ftFloat);
    t.FieldDefs.Add(QStringLiteral("D"), ftDate);
    t.FieldDefs.Add(QStringLiteral("T"), ftTime);
    t.FieldDefs.Add(QStringLiteral("DT"), ftDateTime);
    t.FieldDefs.Add(QStringLiteral("OK"), ftBoolean);
    t.ClearIndexDefs();
    t.AddIndex(QStringLiteral("PRIMARYKEY"), QStringLiteral("ID"), ixPrimary | ixUnique);
    t.CreateTable();
}

TEST_F(ParadoxTest, KeyedTableWithAutoIncBlobsAndCyrillicRoundTrips)
{
    // The .db is named here; the blob file and the index are expected beside it under the same
    // base name.
    const QString path = tmp.file(QStringLiteral("goods.db"));
    TTable w;
    createGoods(w, path);
    w.Open();
    const QByteArray blob = bigBlob();
    // repeated(1) gives the same text back, so the note is one line of 23 characters with its line
    // end, taken 300 times: 6900 characters, far more than the short note of the first row.
    const QString longNote = QStringLiteral("Примечание, строка %1.\r\n").repeated(1).arg(1).repeated(300);
    for (int i = 0; i < 3; ++i) {
        w.Append();
        // The middle row gets no values at all, so the file has to keep nulls between two filled
        // rows.
        if (i != 1) {
            w.FieldByName(QStringLiteral("NAME")).setAsString(kName);
            w.FieldByName(QStringLiteral("NOTE")).setAsString(i == 0 ? QStringLiteral("кратко") : longNote);
            w.FieldByName(QStringLiteral("PIC")).setAsBytes(i == 0 ? QByteArray("\x01\x02\x03", 3) : blob);
            w.FieldByName(QStringLiteral("PRICE")).setAsCurrency(kw::Currency::fromRaw(-12345678));
            // Close to the lower limit of a 32-bit integer, as -32000 below is for a 16-bit one,
            // so a lost sign or a narrower type shows at once.
            w.FieldByName(QStringLiteral("QTY")).setAsInteger(-2000000000);
            w.FieldByName(QStringLiteral("SM")).setAsInteger(-32000);
            // 0.1 has no exact binary form, so the exact comparison after reading holds only if
            // the stored double comes back bit for bit.
            w.FieldByName(QStringLiteral("K")).setAsFloat(0.1);
            // 1900 was not a leap year, so 1 March follows 28 February; a calendar that counts a
            // 29th comes back a day off here.
            w.FieldByName(QStringLiteral("D")).setAsDateTime(TDateTime::encodeDate(1900, 3, 1));
            w.FieldByName(QStringLiteral("T")).setAsDateTime(TDateTime::encodeTime(7, 8, 9, 0));
            w.FieldByName(QStringLiteral("DT")).setAsDateTime(stamp());
            w.FieldByName(QStringLiteral("OK")).setAsBoolean(i == 0);
        }
        w.Post();
        EXPECT_EQ(w.FieldByName(QStringLiteral("ID")).AsInteger(), i + 1);  // numbered by the file
    }
    w.Close();
    EXPECT_TRUE(QFile::exists(tmp.file(QStringLiteral("goods.mb"))));
    EXPECT_TRUE(QFile::exists(tmp.file(QStringLiteral("goods.px"))));
    // 0x78 bytes reach past the highest offset checked below, 0x6B.
    const QByteArray head = tmp.read(QStringLiteral("goods.db")).left(0x78);
    EXPECT_EQ(quint8(head[4]), 0);       // keyed table
    EXPECT_EQ(quint8(head[0x23]), 1);    // one key field
    EXPECT_EQ(quint8(head[0x39]), 0x0C); // level 7
    EXPECT_EQ(quint8(head[0x49]), 3);    // last auto-increment value
    // The code page is stored low byte first: 866 is 0x0362, so 0x6A holds 0x62 and 0x6B holds
    // 0x03. The shift binds tighter than the bitwise or, so no more brackets are needed.
    EXPECT_EQ(quint16(quint8(head[0x6A]) | quint8(head[0x6B]) << 8), 866);

    TTable r;
    r.TableName = tmp.file(QStringLiteral("GOODS"));  // bare name, other letter case
    r.Open();
    EXPECT_EQ(r.ActualType(), ttParadox);
    EXPECT_EQ(r.TableLevel, 7);
    EXPECT_EQ(r.KeyFieldCount(), 1);
    EXPECT_EQ(r.CodePage, 866);
    ASSERT_EQ(r.RecordCount(), 3);
    ASSERT_EQ(r.IndexDefs().size(), 1u);
    EXPECT_EQ(r.IndexDefs()[0].Fields, QStringLiteral("ID"));
    EXPECT_EQ(r.FieldByName(QStringLiteral("ID")).DataType(), ftAutoInc);
    EXPECT_EQ(r.FieldByName(QStringLiteral("NAME")).Size(), 40);
    // Next stands in the loop header so that the continue taken for the blank row still moves to
    // the following record.
    for (int i = 0; i < 3; ++i, r.Next()) {
        EXPECT_EQ(r.FieldByName(QStringLiteral("ID")).AsInteger(), i + 1);
        if (i == 1) {
            // Starts at 1 because field 0 is the ID, which was numbered by the file even in the
            // row that was left blank.
            for (int f = 1; f < r.FieldCount(); ++f)
                EXPECT_TRUE(r.Fields(f)->IsNull()) << r.Fields(f)->FieldName().toStdString();
            continue;
        }
        EXPECT_EQ(r.FieldByName(QStringLiteral("NAME")).AsString(), kName);
        EXPECT_EQ(r.FieldByName(QStringLiteral("NOTE")).AsString(), i == 0 ? QStringLiteral("кратко") : longNote);
        EXPECT_EQ(r.FieldByName(QStringLiteral("PIC")).AsBytes(), i == 0 ? QByteArray("\x01\x02\x03", 3) : blob);
        EXPECT_EQ(r.FieldByName(QStringLiteral("PRICE")).AsCurrency().raw(), -12345678);
        EXPECT_EQ(r.FieldByName(QStringLiteral("QTY")).AsInteger(), -2000000000);
        EXPECT_EQ(r.FieldByName(QStringLiteral("SM")).AsInteger(), -32000);
        EXPECT_EQ(r.FieldByName(QStringLiteral("K")).AsFloat(), 0.1);
        EXPECT_EQ(r.FieldByName(QStringLiteral("D")).AsDateTime().value(), TDateTime::encodeDate(1900, 3, 1).value());
        // Times are compared with a tolerance because the stored form need not give the same
        // double back. With a day as the unit, 1e-9 is less than 0.1 ms and 1e-8 less than 1 ms.
        EXPECT_NEAR(r.FieldByName(QStringLiteral("T")).AsDateTime().value(), TDateTime::encodeTime(7, 8, 9, 0).value(), 1e-9);
        EXPECT_NEAR(r.FieldByName(QStringLiteral("DT")).AsDateTime().value(), stamp().value(), 1e-8);
        EXPECT_EQ(r.FieldByName(QStringLiteral("OK")).AsBoolean(), i == 0);
    }
    // Edits keep the blobs of other rows.
    r.First();
    // The loop above has run past the last row, so First has to come before Edit.
    r.Edit();
    r.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("Новое"));
    r.Post();
    // A second table object opens the file while r is still open, so the checks see what Post
    // wrote to disk and not the rows held by r.
    TTable again;
    again.TableName = path;
    again.Open();
    // The last row is the one with the 9000-byte blob, which the edit of the first row must carry
    // over unchanged.
    again.Last();
    EXPECT_EQ(again.FieldByName(QStringLiteral("PIC")).AsBytes(), blob);
    again.First();
    EXPECT_EQ(again.FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("Новое"));
}

// The rows of a Paradox file in record order with their data block, read through pxlib;
// keys are the raw bytes of the first field (their byte order is the key order).
struct BlockRows
{
    // One entry per record in reading order, so std::is_sorted over it tells whether the file is
    // in key order.
    std::vector<QByteArray> keys;
    std::map<int, QByteArray> firstKeyOfBlock;
    std::map<int, int> rowsOfBlock;
};

// Walks the records by number and lets pxlib report the block and the place in it for each one.
// The result is gathered without the table classes under test, so it can serve as the measure for
// the index. Just the first field is taken as the key, so tables with a key of several fields do
// not suit it.
BlockRows readBlocks(const QString &dbPath)
{
    BlockRows out;
    pxdoc_t *px = PX_new();
    // EXPECT is used because the fatal ASSERT macros of gtest compile only in functions that
    // return void.
    EXPECT_EQ(PX_open_file(px, QFile::encodeName(dbPath).constData()), 0);
    const int keyLength = PX_get_field(px, 0)->px_flen;
    std::vector<char> rec(size_t(PX_get_recordsize(px)));
    for (int i = 0; i < PX_get_num_records(px); ++i) {
        int deleted = 0;
        pxdatablockinfo_t info;
        EXPECT_NE(PX_get_record2(px, i, rec.data(), &deleted, &info), nullptr);
        const QByteArray key(rec.data(), keyLength);
        out.keys.push_back(key);
        ++out.rowsOfBlock[info.number];
        // recno is the place within the block, so zero marks the row whose key the index must
        // carry for that block.
        if (info.recno == 0)
            out.firstKeyOfBlock[info.number] = key;
    }
    PX_close(px);
    PX_delete(px);
    return out;
}

// One index record in plain form, comparable as a whole so that two indexes can be matched entry
// by entry, order included.
struct IndexEntry
{
    QByteArray key;
    int block;
    int count;
    // True for an entry that points to a block of the index itself and not to a data block.
    bool root;
    bool operator==(const IndexEntry &o) const
    {
        return key == o.key && block == o.block && count == o.count && root == o.root;
    }
};

// Every entry of a ".PX" as pxlib reads it; entries of the root block of a two-level index
// are marked.
std::vector<IndexEntry> readIndex(const QString &pxPath)
{
    std::vector<IndexEntry> out;
    pxdoc_t *px = PX_new();
    EXPECT_EQ(PX_open_file(px, QFile::encodeName(pxPath).constData()), 0);
    // The file was opened like a table; this call has pxlib load it as a primary index before its
    // records are read.
    EXPECT_EQ(PX_read_primary_index(px), 0);
    const int levels = px->px_head->px_numindexlevels;
    const int root = px->px_head->px_indexroot;
    // An index record is the key followed by six bytes. The first two hold the block number and
    // the next two the row count; the last two are not looked at.
    const int keyLength = PX_get_recordsize(px) - 6;
    std::vector<char> rec(size_t(PX_get_recordsize(px)));
    for (int i = 0; i < PX_get_num_records(px); ++i) {
        int deleted = 0;
        pxdatablockinfo_t info;
        EXPECT_NE(PX_get_record2(px, i, rec.data(), &deleted, &info), nullptr);
        IndexEntry e{};
        // With a single level the root block is itself the one that points to data, so its entries
        // must not be marked. With two levels the block number alone tells root entries from leaf
        // entries.
        e.root = levels == 2 && info.number == root;
        e.key = QByteArray(rec.data(), keyLength);
        short block = 0, count = 0;
        // The numbers are fetched through pxlib and not by a cast, because Paradox does not keep a
        // short in the byte order of the machine.
        PX_get_data_short(px, rec.data() + keyLength, 2, &block);
        PX_get_data_short(px, rec.data() + keyLength + 2, 2, &count);
        e.block = block;
        e.count = count;
        out.push_back(e);
    }
    PX_close(px);
    PX_delete(px);
    return out;
}

// The index has one entry per data block: the block's first key and its number of rows.
void expectIndexMatches(const QString &pxPath, const BlockRows &data, int rows)
{
    std::vector<IndexEntry> index = readIndex(pxPath);
    std::vector<IndexEntry> roots;
    for (const IndexEntry &e : index)
        if (e.root)
            roots.push_back(e);
    // Root entries point into the index, so they must go before the entries are counted and looked
    // up by data block number.
    index.erase(std::remove_if(index.begin(), index.end(), [](const IndexEntry &e) { return e.root; }), index.end());
    ASSERT_EQ(index.size(), data.firstKeyOfBlock.size());
    // A root entry carries the number of rows under its leaf block, so the root entries together
    // must give the whole table.
    int rootRows = 0;
    for (const IndexEntry &r : roots)
        rootRows += r.count;
    // A one-level index has no root entries and the sum stays 0, which would not equal the row
    // count.
    if (!roots.empty()) {
        EXPECT_EQ(rootRows, rows);
    }
    int counted = 0;
    for (const IndexEntry &e : index) {
        // Stops here because at() on a block that has no rows would throw.
        ASSERT_TRUE(data.firstKeyOfBlock.count(e.block)) << e.block;
        EXPECT_EQ(e.key, data.firstKeyOfBlock.at(e.block));
        EXPECT_EQ(e.count, data.rowsOfBlock.at(e.block)) << e.block;
        counted += e.count;
    }
    // The total comes from the caller, so an index and a data file that agree with each other but
    // have both lost rows still fail.
    EXPECT_EQ(counted, rows);
}

TEST_F(ParadoxTest, RowsAddedAfterTheLastKeyAndEditsAreWrittenInPlace)
{
    const QString path = tmp.file(QStringLiteral("reg.db"));
    TTable t;
    t.TableName = path;
    t.FieldDefs.Add(QStringLiteral("ID"), ftAutoInc);
    t.FieldDefs.Add(QStringLiteral("NAME"), ftString, 56);
    t.FieldDefs.Add(QStringLiteral("NOTE"), ftMemo);
    t.AddIndex(QStringLiteral("PK"), QStringLiteral("ID"), ixPrimary | ixUnique);
    t.CreateTable();
    t.Open();
    // The appends run over several data blocks.
    for (int i = 1; i <= 100; ++i) {
        t.Append();
        // The name carries the row number, so a row found under the wrong key can be recognised.
        t.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("Серия %1").arg(i));
        if (i % 10 == 0)
            t.FieldByName(QStringLiteral("NOTE")).setAsString(QStringLiteral("кратко"));
        t.Post();
        EXPECT_EQ(t.FieldByName(QStringLiteral("ID")).AsInteger(), i);
    }
    const BlockRows data = readBlocks(path);
    ASSERT_EQ(int(data.keys.size()), 100);
    EXPECT_GE(data.rowsOfBlock.size(), 3u);
    expectIndexMatches(tmp.file(QStringLiteral("reg.px")), data, 100);
    // An edit that keeps the key changes only that row's bytes.
    const QByteArray before = tmp.read(QStringLiteral("reg.db"));
    // Row 40 is a multiple of 10 and therefore has a note, which lets the check below see that
    // editing the name leaves the memo alone.
    ASSERT_TRUE(t.FindKey({Variant(40)}));
    t.Edit();
    t.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("Правка"));
    t.Post();
    const QByteArray after = tmp.read(QStringLiteral("reg.db"));
    // The sizes must be equal before the loop may index both arrays with one counter.
    ASSERT_EQ(after.size(), before.size());
    int changed = 0;
    for (qsizetype i = 0; i < after.size(); ++i)
        changed += after[i] != before[i];
    EXPECT_GT(changed, 0);
    // The old name "Серия 40" has 8 characters; the new one has 6 and leaves 2 to be cleared. At
    // one byte a character that is 8 bytes, with no room for a change in the header or in another
    // row.
    EXPECT_LE(changed, 8);
    TTable r;
    r.TableName = path;
    r.Open();
    ASSERT_TRUE(r.FindKey({Variant(40)}));
    EXPECT_EQ(r.FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("Правка"));
    EXPECT_EQ(r.FieldByName(QStringLiteral("NOTE")).AsString(), QStringLiteral("кратко"));
    EXPECT_EQ(r.RecordCount(), 100);
    // A key before the last one, or a duplicate, goes through the whole table.
    r.Append();
    // Numbering starts at 1, so 0 sorts before the existing keys and the row cannot simply be
    // added at the end. A number set by hand is kept and not replaced by the next automatic one.
    r.FieldByName(QStringLiteral("ID")).setAsInteger(0);
    r.Post();
    EXPECT_THROW(
        {
            r.Append();
            r.FieldByName(QStringLiteral("ID")).setAsInteger(100);
            r.Post();
        },
        EDatabaseError);
    // The refused row is still pending after the exception; Cancel drops it so that r can be moved
    // again.
    r.Cancel();
    const BlockRows again = readBlocks(path);
    EXPECT_TRUE(std::is_sorted(again.keys.begin(), again.keys.end()));
    // 101 is the first 100 rows plus key 0; the refused second 100 must not be counted.
    expectIndexMatches(tmp.file(QStringLiteral("reg.px")), again, 101);
    r.First();
    EXPECT_EQ(r.FieldByName(QStringLiteral("ID")).AsInteger(), 0);
}

// The index pxlib itself writes for the same table.
std::vector<IndexEntry> referenceIndex(const QString &dbPath, const QString &pxPath)
{
    pxdoc_t *db = PX_new();
    EXPECT_EQ(PX_open_file(db, QFile::encodeName(dbPath).constData()), 0);
    pxdoc_t *px = PX_new();
    // pxlib keeps the field description in the new document and frees it with it, so the copy
    // comes from malloc.
    pxfield_t *key = static_cast<pxfield_t *>(malloc(sizeof(pxfield_t)));
    *key = *PX_get_field(db, 0);
    // The name needs a copy of its own too: the struct copy above shares the pointer with db, and
    // both documents would free it.
    key->px_fname = strdup(key->px_fname);
    EXPECT_EQ(PX_create_file(px, key, 1, QFile::encodeName(pxPath).constData(), pxfFileTypPrimIndex), 0);
    EXPECT_EQ(PX_write_primary_index(db, px), 0);
    // The index has to be closed before readIndex opens it by name, so that its bytes have reached
    // the file.
    PX_close(px);
    PX_delete(px);
    PX_close(db);
    PX_delete(db);
    return readIndex(pxPath);
}

TEST_F(ParadoxTest, LargeIndexesGrowASecondLevelInPlace)
{
    const QString path = tmp.file(QStringLiteral("wide.db"));
    TTable t;
    t.TableName = path;
    t.FieldDefs.Add(QStringLiteral("CODE"), ftInteger);
    t.FieldDefs.Add(QStringLiteral("NAME"), ftString, 60);
    t.AddIndex(QStringLiteral("PK"), QStringLiteral("CODE"), ixPrimary | ixUnique);
    t.CreateTable();
    t.Open();
    // 31 rows to a data block and 204 entries to an index block: past 6324 rows the index
    // needs a root over two leaves, past 12648 over three.
    const int rows = 12700;
    for (int i = 1; i <= rows; ++i) {
        t.Append();
        // Keys rise with each row, so every append lands after the last key and the index has to
        // grow at its end.
        t.FieldByName(QStringLiteral("CODE")).setAsInteger(i * 3);
        t.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("Серия %1").arg(i));
        t.Post();
    }
    const BlockRows data = readBlocks(path);
    ASSERT_EQ(int(data.keys.size()), rows);
    const std::vector<IndexEntry> ours = readIndex(tmp.file(QStringLiteral("wide.px")));
    // Without this check a table too small for two levels would pass the rest and prove nothing
    // about the root.
    EXPECT_TRUE(std::any_of(ours.begin(), ours.end(), [](const IndexEntry &e) { return e.root; }))
        << data.rowsOfBlock.size() << " data blocks";
    expectIndexMatches(tmp.file(QStringLiteral("wide.px")), data, rows);
    // Compares order, keys, blocks, counts and root marks, so the index grown row by row must
    // equal one built in a single pass.
    EXPECT_EQ(ours, referenceIndex(path, tmp.file(QStringLiteral("ref.px"))));
}

TEST_F(ParadoxTest, PrimaryIndexFollowsAppendsAndDeletes)
{
    const QString path = tmp.file(QStringLiteral("codes.db"));
    TTable t;
    t.TableName = path;
    t.FieldDefs.Add(QStringLiteral("CODE"), ftInteger);
    t.FieldDefs.Add(QStringLiteral("NAME"), ftString, 60);
    t.AddIndex(QStringLiteral("PK"), QStringLiteral("CODE"), ixPrimary | ixUnique);
    t.CreateTable();
    t.Open();
    // Keys in scrambled order across several data blocks.
    std::vector<int> codes;
    for (int i = 0; i < 150; ++i)
        codes.push_back((i * 7919) % 1000);
    for (int c : codes) {
        t.Append();
        t.FieldByName(QStringLiteral("CODE")).setAsInteger(c);
        t.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("Товар %1").arg(c));
        t.Post();
    }
    // Removes 757, 763 and 931, rows that lie apart in key order, and leaves 150 - 3 = 147.
    for (int c : {codes[3], codes[77], codes[149]}) {
        ASSERT_TRUE(t.FindKey({Variant(c)}));
        t.Delete();
    }
    const int rows = t.RecordCount();
    EXPECT_EQ(rows, 147);

    const BlockRows data = readBlocks(path);
    ASSERT_EQ(int(data.keys.size()), rows);
    EXPECT_TRUE(std::is_sorted(data.keys.begin(), data.keys.end()));
    // With one or two blocks the index would hardly be tested, so the data has to spread over at
    // least three.
    EXPECT_GT(data.firstKeyOfBlock.size(), 2u);
    expectIndexMatches(tmp.file(QStringLiteral("codes.px")), data, rows);

    // A duplicate key is refused and leaves the files as they were.
    const QByteArray before = tmp.read(QStringLiteral("codes.db"));
    t.Append();
    // codes[10] is 190, which is not among the deleted codes, so the key is still taken.
    t.FieldByName(QStringLiteral("CODE")).setAsInteger(codes[10]);
    // A try block is used in place of EXPECT_THROW because the text of the message is checked as
    // well.
    try {
        t.Post();
        FAIL() << "a duplicate key was written";
    } catch (const EDatabaseError &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Нарушение уникальности ключа в таблице"))) << e.message().toStdString();
    }
    t.Cancel();
    EXPECT_EQ(tmp.read(QStringLiteral("codes.db")), before);
}

// Every file of the folder with its bytes and modification time.
std::map<QString, std::pair<QByteArray, qint64>> folderState(const QString &dir)
{
    std::map<QString, std::pair<QByteArray, qint64>> out;
    for (const QFileInfo &fi : QDir(dir).entryInfoList(QDir::Files | QDir::Hidden)) {
        QFile f(fi.filePath());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        out[fi.fileName()] = {f.readAll(), fi.lastModified().toMSecsSinceEpoch()};
    }
    return out;
}

// A keyed table whose ".PX" is missing or stale is read without writing anything; the index
// is written when the table is first changed.
TEST_F(ParadoxTest, ReadingWithoutAMatchingIndexChangesNoFile)
{
    for (const bool stale : {false, true}) {
        const QString dir = tmp.file(stale ? QStringLiteral("stale") : QStringLiteral("missing"));
        ASSERT_TRUE(QDir().mkpath(dir));
        const QString path = dir + QStringLiteral("/codes.db");
        const QString px = dir + QStringLiteral("/codes.px");
        QByteArray oldIndex;
        {
            TTable t;
            t.TableName = path;
            t.FieldDefs.Add(QStringLiteral("CODE"), ftInteger);
            t.FieldDefs.Add(QStringLiteral("NAME"), ftString, 60);
            t.AddIndex(QStringLiteral("PK"), QStringLiteral("CODE"), ixPrimary | ixUnique);
            t.CreateTable();
            t.Open();
            for (int i = 0; i < 150; ++i) {
                // At this point the table holds 20 rows, so the saved index describes 20 rows of
                // the 150 that are there in the end.
                if (i == 20) {
                    QFile f(px);
                    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
                    oldIndex = f.readAll();
                }
                t.Append();
                t.FieldByName(QStringLiteral("CODE")).setAsInteger((i * 7919) % 1000);
                t.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("Товар %1").arg(i));
                t.Post();
            }
        }
        // The current index is removed in both cases; the stale case then puts the 20-row one in
        // its place.
        ASSERT_TRUE(QFile::remove(px));
        if (stale) {
            QFile f(px);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(oldIndex);
        }
        // Taken after the old index has been written and its file object closed, so the setup
        // itself does not count as a change.
        const auto before = folderState(dir);
        {
            TTable r;
            r.TableName = path;
            r.Open();
            EXPECT_EQ(r.RecordCount(), 150);
            // -1 lies below the smallest code, 0, so the first row passes the comparison too.
            int last = -1;
            for (r.First(); !r.Eof(); r.Next()) {
                const int code = r.FieldByName(QStringLiteral("CODE")).AsInteger();
                EXPECT_GT(code, last) << "rows in key order";
                last = code;
            }
            // 7919 % 1000 is 919, the code of the second row added. A search by key has to work
            // without a usable index file.
            EXPECT_TRUE(r.FindKey({Variant(7919 % 1000)}));
            r.Refresh();
        }
        // The reading table is gone by now, so anything written while closing it would be seen as
        // well.
        EXPECT_EQ(folderState(dir), before) << (stale ? "stale index" : "no index");

        TTable w;
        w.TableName = path;
        w.Open();
        w.Append();
        // The other codes are remainders of 1000 and so at most 999; 5000 is a new key at the end
        // of the table.
        w.FieldByName(QStringLiteral("CODE")).setAsInteger(5000);
        w.Post();
        w.Close();
        ASSERT_TRUE(QFile::exists(px));
        expectIndexMatches(px, readBlocks(path), 151);
    }
}

TEST_F(ParadoxTest, LevelsAreWrittenAndReadBack)
{
    // The level asked for, the level found after opening, and the header byte that stands for it.
    // 0 gives level 7, and 3 is raised to 4, the lowest level written.
    const struct
    {
        int asked;
        int written;
        int versionByte;
    } cases[] = {{4, 4, 0x09}, {5, 5, 0x0B}, {7, 7, 0x0C}, {0, 7, 0x0C}, {3, 4, 0x09}};
    for (const auto &c : cases) {
        const QString name = QStringLiteral("lv%1.db").arg(c.asked);
        TTable t;
        t.TableName = tmp.file(name);
        t.TableLevel = c.asked;
        t.FieldDefs.Add(QStringLiteral("A"), ftString, 10);
        t.FieldDefs.Add(QStringLiteral("N"), ftFloat);
        t.CreateTable();
        EXPECT_EQ(quint8(tmp.read(name)[0x39]), c.versionByte) << c.asked;
        t.Open();
        // Open replaces the level set by the caller with the one in the file: a table created with
        // 0 reports 7.
        EXPECT_EQ(t.TableLevel, c.written) << c.asked;
        EXPECT_EQ(t.KeyFieldCount(), 0);
        EXPECT_EQ(quint8(tmp.read(name)[4]), 2);  // no key
    }
    TTable old;
    old.TableName = tmp.file(QStringLiteral("old.db"));
    // Level 4 has no boolean field. CreateTable must refuse it before a file appears, not leave
    // half a table behind.
    old.TableLevel = 4;
    old.FieldDefs.Add(QStringLiteral("B"), ftBoolean);
    EXPECT_THROW(old.CreateTable(), EDatabaseError);
    EXPECT_FALSE(QFile::exists(tmp.file(QStringLiteral("old.db"))));
}

TEST_F(ParadoxTest, DamagedFilesRaiseNamingFileAndFault)
{
    TTable t;
    createGoods(t, tmp.file(QStringLiteral("good.db")));
    t.Open();
    // The rows give the file data blocks to cut and a record count that can be made wrong.
    for (int i = 0; i < 40; ++i) {
        t.Append();
        t.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("x"));
        t.Post();
    }
    t.Close();
    const QByteArray good = tmp.read(QStringLiteral("good.db"));
    struct Damage
    {
        const char *label;
        // Takes the bytes by value, so each case damages its own copy and the good file serves
        // them all.
        std::function<QByteArray(QByteArray)> apply;
        // A piece of the message that must name this fault, so that an error raised for some other
        // reason does not pass.
        const char *fault;
    };
    // The byte cases touch the header at 0 (record size), 4 (file type), 5 (block size), 6 (record
    // count) and 0x39 (version). The other two shorten the file: to 0x40 bytes, less than a
    // header, and by 2048 bytes at the end.
    const std::vector<Damage> damages = {
        {"short file", [](QByteArray b) { return b.left(0x40); }, "короче заголовка"},
        {"file type", [](QByteArray b) { b[4] = 9; return b; }, "тип файла"},
        {"record size", [](QByteArray b) { b[0] = char(b[0] + 1); return b; }, "длина записи"},
        {"record count", [](QByteArray b) { b[6] = char(b[6] + 5); return b; }, "число записей"},
        {"block size", [](QByteArray b) { b[5] = 0; return b; }, "размер блока"},
        {"truncated data", [](QByteArray b) { return b.left(b.size() - 2048); }, "блок"},
        {"version", [](QByteArray b) { b[0x39] = 0x55; return b; }, "версия"},
    };
    for (const Damage &d : damages) {
        tmp.write(QStringLiteral("bad.db"), d.apply(good));
        // The table has blob fields, so a blob file must lie beside it or its absence could be the
        // fault reported. copy does not overwrite, so later passes keep the first copy, which is
        // the same.
        QFile::copy(tmp.file(QStringLiteral("good.mb")), tmp.file(QStringLiteral("bad.mb")));
        TTable b;
        b.TableName = tmp.file(QStringLiteral("bad.db"));
        try {
            b.Open();
            // ADD_FAILURE lets the remaining cases run, where FAIL would leave the test.
            ADD_FAILURE() << d.label << ": opened";
        } catch (const EDatabaseError &e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("bad.db"))) << d.label << ": " << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(d.fault))) << d.label << ": " << e.message().toStdString();
        }
        // A failed Open must leave the object closed and without fields, not half set up.
        EXPECT_FALSE(b.Active());
        EXPECT_EQ(b.FieldCount(), 0);
    }
}

TEST_F(ParadoxTest, MissingBlobFileIsNamed)
{
    TTable t;
    createGoods(t, tmp.file(QStringLiteral("g.db")));
    t.Open();
    t.Append();
    t.FieldByName(QStringLiteral("PIC")).setAsBytes(bigBlob());
    t.Post();
    t.Close();
    ASSERT_TRUE(QFile::remove(tmp.file(QStringLiteral("g.mb"))));
    try {
        // The same object is opened again, so it must notice the missing file and not rely on what
        // it knew from before.
        t.Open();
        FAIL() << "opened without its blob file";
    } catch (const EDatabaseError &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("g.mb"))) << e.message().toStdString();
    }
}


// --- writers stopped dead -----------------------------------------------------------------------

// A writer stopped at a point of a change: a child process that ends there at once, without
// unwinding or closing anything, as a killed program leaves its files.
const char *gStopAt = nullptr;
// Visits to the named point still to come, the stopping one included: with "replace" and 2 the
// first visit brings it to 1 and the second to 0, where the process ends.
int gStopCountdown = 0;

void stopHere(const char *point)
{
    // The name is compared before the count is lowered, so other points on the way do not use up
    // the count. _exit runs no destructors and flushes no buffers, and 77 tells this end from the
    // other exit codes of the child.
    if (gStopAt && std::strcmp(point, gStopAt) == 0 && --gStopCountdown == 0)
        ::_exit(77);
}

// Runs `change` in a child stopped at the `occurrence`-th time it reaches `point`; true when
// it stopped there.
bool stoppedAt(const char *point, int occurrence, const std::function<void()> &change)
{
    // The child works on its own copy of memory, so the stop settings and the hook stay out of the
    // parent, which shares just the files with it.
    const pid_t pid = ::fork();
    if (pid == 0) {
        gStopAt = point;
        gStopCountdown = occurrence;
        kw::tables::detail::setInterruptionHook(&stopHere);
        // The child must leave by _exit on every path. An exception or a return would carry it on
        // into the parent's test code and the clean-up of the shared folder.
        try {
            change();
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal has no exit code, so WIFEXITED is asked first; a crash does not
    // count as a stop.
    return WIFEXITED(status) && WEXITSTATUS(status) == 77;
}

// Every third row has a note and the others an empty one. The text follows from the id alone, so
// the expected value can be worked out again after the writer is gone.
QString noteOf(int id)
{
    return id % 3 == 0 ? QStringLiteral("Примечание к товару %1; ").arg(id).repeated(40) : QString();
}

// Rows 1, 5, 9 and so on have a blob. The id is added at its end, so a blob handed to the wrong
// row is noticed although the first 9000 bytes are the same.
QByteArray picOf(int id)
{
    return id % 4 == 1 ? bigBlob() + QByteArray::number(id) : QByteArray();
}

// Fills a table whose contents follow from the ids through noteOf and picOf, which expectRows uses
// to check them. The stopped-writer tests call it again on the same path for each case, so it also
// starts the table afresh.
void createNotes(const QString &path, int rows)
{
    TTable t;
    t.TableName = path;
    t.FieldDefs.Add(QStringLiteral("ID"), ftAutoInc);
    t.FieldDefs.Add(QStringLiteral("NAME"), ftString, 120);
    t.FieldDefs.Add(QStringLiteral("NOTE"), ftMemo);
    t.FieldDefs.Add(QStringLiteral("PIC"), ftBlob);
    t.AddIndex(QStringLiteral("PK"), QStringLiteral("ID"), ixPrimary | ixUnique);
    t.CreateTable();
    t.Open();
    for (int id = 1; id <= rows; ++id) {
        t.Append();
        t.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("Товар %1").arg(id));
        t.FieldByName(QStringLiteral("NOTE")).setAsString(noteOf(id));
        t.FieldByName(QStringLiteral("PIC")).setAsBytes(picOf(id));
        t.Post();
    }
}

// The table opens; its rows are `sure` and perhaps `maybe` (the change that was cut short),
// each once and whole; the primary index matches the data blocks.
void expectRows(const QString &path, const std::set<int> &sure, int maybe, const char *label)
{
    TTable t;
    t.TableName = path;
    ASSERT_NO_THROW(t.Open()) << label;
    std::set<int> seen;
    for (t.First(); !t.Eof(); t.Next()) {
        const int id = t.FieldByName(QStringLiteral("ID")).AsInteger();
        // insert reports whether the id was new, which catches a row that is present twice after
        // recovery.
        EXPECT_TRUE(seen.insert(id).second) << label << ": row " << id << " twice";
        EXPECT_TRUE(sure.count(id) || id == maybe) << label << ": row " << id;
        EXPECT_EQ(t.FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("Товар %1").arg(id)) << label;
        EXPECT_EQ(t.FieldByName(QStringLiteral("NOTE")).AsString(), noteOf(id)) << label << ": row " << id;
        EXPECT_EQ(t.FieldByName(QStringLiteral("PIC")).AsBytes(), picOf(id)) << label << ": row " << id;
    }
    for (int id : sure)
        EXPECT_TRUE(seen.count(id)) << label << ": row " << id << " lost";
    const int rows = t.RecordCount();
    // Closed before pxlib reads the files, so that the index is compared in the state the table
    // leaves behind.
    t.Close();
    const QString px = QFileInfo(path).path() + QStringLiteral("/") + QFileInfo(path).completeBaseName() + QStringLiteral(".px");
    expectIndexMatches(px, readBlocks(path), rows);
}

// A row deleted from a table whose blobs live in ".MB": the table, its blob file and its
// index are written anew and renamed into place one after the other.
TEST_F(ParadoxTest, WriterStoppedWhileReplacingFilesLeavesOldOrNewTable)
{
    // The point "replace" is passed once for each file, so the occurrence chooses how many of the
    // three are already in place: blob file, then index, then table.
    const struct
    {
        const char *label;
        const char *point;
        int occurrence;
    } cases[] = {
        {"journal written", "journal", 1},
        {"blob file replaced", "replace", 1},
        {"index replaced", "replace", 2},
        {"table replaced", "replace", 3},
    };
    for (const auto &c : cases) {
        const QString path = tmp.file(QStringLiteral("notes.db"));
        createNotes(path, 24);
        std::set<int> sure;
        for (int id = 1; id <= 24; ++id)
            if (id != 5)
                sure.insert(id);
        ASSERT_TRUE(stoppedAt(c.point, c.occurrence, [&] {
            TTable t;
            t.TableName = path;
            t.Open();
            // An exit code other than 77 makes a missing row fail the check and not look like a
            // stop.
            if (!t.FindKey({Variant(5)}))
                ::_exit(2);
            t.Delete();
        })) << c.label;
        expectRows(path, sure, 5, c.label);
        // The change was completed or dropped; either way the table takes the next one.
        TTable t;
        t.TableName = path;
        t.Open();
        // Row 9 has both a note and a blob, so this second change rewrites the blob file again
        // after the recovery.
        ASSERT_TRUE(t.FindKey({Variant(9)}));
        t.Delete();
        t.Close();
        sure.erase(9);
        // Row 5 is still allowed but not required: if the first delete was dropped, it remains.
        expectRows(path, sure, 5, c.label);
        // The hidden filter is needed because the name starts with a dot. A journal left over
        // would mean that a change was neither completed nor dropped for good.
        const QStringList left = QDir(tmp.path()).entryList({QStringLiteral(".*journal*")}, QDir::Files | QDir::Hidden);
        EXPECT_TRUE(left.isEmpty()) << c.label << ": " << left.join(u' ').toStdString();
    }
}

// Rows added after the last key are written into the table where it ends: the row, the data
// block's header (or a new block linked to the last one), the file header, the index.
TEST_F(ParadoxTest, WriterStoppedWhileAddingARowLosesOnlyThatRow)
{
    const struct
    {
        const char *label;
        const char *point;
    } cases[] = {
        {"row written", "row"},
        {"block counts the row", "block"},
        {"new block linked", "link"},
        {"header counts the row", "header"},
    };
    for (const auto &c : cases) {
        const QString path = tmp.file(QStringLiteral("notes.db"));
        createNotes(path, 3);
        std::set<int> sure = {1, 2, 3};
        // Rows are added one after the other until the point is reached; the child notes
        // each row whose Post returned.
        const QString done = tmp.file(QStringLiteral("done.txt"));
        // The list of the previous case would otherwise count rows that this child never added.
        QFile::remove(done);
        ASSERT_TRUE(stoppedAt(c.point, 1, [&] {
            TTable t;
            t.TableName = path;
            t.Open();
            // A new block is linked only when the last one is full, so a single row would not
            // reach every point. The limit ends the child with code 0 if the point never comes,
            // and the ASSERT then fails.
            for (int id = 4; id < 4000; ++id) {
                t.Append();
                t.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("Товар %1").arg(id));
                t.Post();
                // The file is opened and closed for each row. Bytes still in a buffer would be
                // lost at _exit, and a finished row would be missing from the list.
                QFile f(done);
                if (f.open(QIODevice::Append))
                    f.write(QByteArray::number(id) + '\n');
            }
        })) << c.label;
        // Stays 3 when the child stopped in its first Post and wrote no list.
        int last = 3;
        {
            QFile f(done);
            if (f.open(QIODevice::ReadOnly))
                for (const QByteArray &line : f.readAll().split('\n'))
                    if (!line.isEmpty())
                        sure.insert(last = line.toInt());
        }
        TTable t;
        t.TableName = path;
        ASSERT_NO_THROW(t.Open()) << c.label;
        std::set<int> seen;
        for (t.First(); !t.Eof(); t.Next()) {
            const int id = t.FieldByName(QStringLiteral("ID")).AsInteger();
            EXPECT_TRUE(seen.insert(id).second) << c.label << ": row " << id << " twice";
            // The row in progress has the number after the last confirmed one. It may be there or
            // not, but no other extra row may appear.
            EXPECT_TRUE(sure.count(id) || id == last + 1) << c.label << ": row " << id;
            EXPECT_EQ(t.FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("Товар %1").arg(id)) << c.label;
        }
        for (int id : sure)
            EXPECT_TRUE(seen.count(id)) << c.label << ": row " << id << " lost";
        // The next row gets a number of its own, and the index follows.
        t.Append();
        t.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("следующий"));
        t.Post();
        const int next = t.FieldByName(QStringLiteral("ID")).AsInteger();
        // Checked against the rows found in the table: a number whose row survived the stop must
        // not be given again.
        EXPECT_FALSE(seen.count(next)) << c.label << ": number " << next << " given twice";
        const int rows = t.RecordCount();
        // Exactly one row more than was seen on opening, so the append neither replaced a row nor
        // brought a lost one back.
        EXPECT_EQ(rows, int(seen.size()) + 1);
        t.Close();
        expectIndexMatches(tmp.file(QStringLiteral("notes.px")), readBlocks(path), rows);
        // An index that matches is left alone by opening (a rewrite would be a new file).
        auto inode = [&] {
            struct stat st = {};
            ::stat(QFile::encodeName(tmp.file(QStringLiteral("notes.px"))).constData(), &st);
            return st.st_ino;
        };
        // Taken once the table is closed, so the index written for the last row is already in
        // place and just the next Open and Close are measured.
        const auto index = inode();
        t.Open();
        t.Close();
        EXPECT_EQ(inode(), index) << c.label;
    }
}

}  // namespace
