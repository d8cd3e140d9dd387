// DBF tables: every level and field type written and read back, memo files, code pages,
// the header bytes, a peer reader (dbfread) on the same files, and damaged files.

#include "platform/rtl/CodePages.h"
#include "platform/tables/DbfFile.h"
#include "platform/tables/Table.h"

#include "support/TempDir.h"

#include <QDate>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

using kw::test::TempDirTest;

namespace {

// Twenty characters, so it fits the 30-wide NAME field. № and ё exist in both code page 866 and
// 1251, so every level can store the text without loss.
const QString kName = QStringLiteral("Аспирин \"УПСА\" №10 ё");
// 40 characters repeated 20 times give 800, more than one 512-byte block of a dBase III memo. The
// line breaks and the trailing space belong to the value and must survive too.
const QString kNote = QStringLiteral("Строка примечания\r\nвторая строка: ё Ё № ").repeated(20);

TDateTime date(int y, int m, int d)
{
    return TDateTime::encodeDate(y, m, d);
}
TDateTime stamp(int y, int mo, int d, int h, int mi, int s)
{
    return TDateTime::compose(TDateTime::encodeDate(y, mo, d), TDateTime::encodeTime(h, mi, s, 0));
}

// One field of the test table, its value, and what each level reads back.
struct Column
{
    QString name;
    TFieldType type;
    // Only the string column gives a width; the others pass 0 to FieldDefs.Add.
    int size;
    Variant value;
};

// The order is part of the test: the index of a column picks its letter and read type in LevelCase
// and its descriptor in the file header. BIG is 2^53 + 1, the first whole number a double cannot
// hold, so a path through floating point shows up. ID has no value because makeTable never sets
// it.
const std::vector<Column> kColumns = {
    {QStringLiteral("NAME"), ftString, 30, Variant(kName)},
    {QStringLiteral("QTY"), ftInteger, 0, Variant(-123456)},
    {QStringLiteral("PRICE"), ftFloat, 0, Variant(12.34)},
    {QStringLiteral("D"), ftDate, 0, Variant(date(2024, 2, 29))},
    {QStringLiteral("OK"), ftBoolean, 0, Variant(true)},
    {QStringLiteral("NOTE"), ftMemo, 0, Variant(kNote)},
    {QStringLiteral("SUM"), ftCurrency, 0, Variant(kw::Currency::fromRaw(12345678))},
    {QStringLiteral("DT"), ftDateTime, 0, Variant(stamp(2024, 3, 1, 12, 34, 56))},
    {QStringLiteral("BIG"), ftLargeint, 0, Variant(qint64(9007199254740993LL))},
    {QStringLiteral("SM"), ftSmallint, 0, Variant(-321)},
    {QStringLiteral("ID"), ftAutoInc, 0, Variant()},
};

struct LevelCase
{
    const char *label;
    TTableType type;
    int level;
    // Given to the table before it is created and then expected at byte 29 of the header.
    int languageByte;
    int versionByte;  // with a memo field
    // DBF letter and the field type read back, per column of kColumns.
    const char *letters;
    std::vector<TFieldType> readTypes;
};

// Older levels have fewer types, so what is read back can differ from what was defined. SUM is
// stored as N at the dBase levels and comes back as a float, DT is a plain date below level 7, and
// BIG is N everywhere. FoxPro carries level number 25, so checks of the form "level >= 7" include
// it.
const std::vector<LevelCase> kLevels = {
    {"dBase III, 866", ttDBase, 3, 38, 0x83, "CNNDLMNDNNN",
     {ftString, ftLargeint, ftFloat, ftDate, ftBoolean, ftMemo, ftFloat, ftDate, ftLargeint, ftInteger, ftLargeint}},
    {"dBase IV, 1251", ttDBase, 4, 201, 0x8B, "CNFDLMNDNNN",
     {ftString, ftLargeint, ftFloat, ftDate, ftBoolean, ftMemo, ftFloat, ftDate, ftLargeint, ftInteger, ftLargeint}},
    {"dBase 7, 866", ttDBase, 7, 101, 0x8C, "CIODLMN@NI+",
     {ftString, ftInteger, ftFloat, ftDate, ftBoolean, ftMemo, ftFloat, ftDateTime, ftLargeint, ftInteger, ftAutoInc}},
    {"FoxPro, 1251", ttFoxPro, 25, 201, 0x30, "CIBDLMYTNII",
     {ftString, ftInteger, ftFloat, ftDate, ftBoolean, ftMemo, ftCurrency, ftDateTime, ftLargeint, ftInteger, ftAutoInc}},
};

// The value a level gives back for a column written with `value`.
Variant expectedValue(const LevelCase &lc, const Column &c, int row)
{
    // The table numbers this column itself from level 7 up, counting the blank row as well: row
    // index 2 gives 3. Below that it is an ordinary N field that nobody filled, hence null.
    if (c.type == ftAutoInc)
        return lc.level >= 7 ? Variant(qint64(row + 1)) : Variant::null();
    // Letter D holds no time of day, so 2024-03-01 12:34:56 comes back as 2024-03-01.
    if (c.type == ftDateTime && lc.level < 7)
        return Variant(date(2024, 3, 1));
    // Only FoxPro returns a currency. Raw 12345678 has four implied decimals, so elsewhere the
    // float 1234.5678 is expected.
    if (c.type == ftCurrency && lc.level != 25)
        return Variant(1234.5678);
    return c.value;
}

bool sameValue(const Variant &a, const Variant &b)
{
    // Null matches only null; a zero or an empty string in its place counts as a difference.
    if (a.isNull() || b.isNull())
        return a.isNull() == b.isNull();
    // The tolerance lets an integer, float or currency match across types. It is too weak for BIG:
    // 9007199254740993 and 9007199254740992 become the same double, and so does the literal here,
    // so for that value the 64-bit integers are compared as well.
    if (a.isNumeric() && b.isNumeric())
        return std::fabs(a.toDouble() - b.toDouble()) < 1e-9 && (a.toDouble() != 9007199254740993.0 || a.toInt64() == b.toInt64());
    return a == b;
}

void makeTable(TTable &t, const QString &path, const LevelCase &lc)
{
    t.TableName = path;
    t.TableType = lc.type;
    t.TableLevel = lc.level;
    t.LanguageByte = lc.languageByte;
    // Definitions left in the table object would otherwise be created along with these.
    t.FieldDefs.Clear();
    for (const Column &c : kColumns)
        t.FieldDefs.Add(c.name, c.type, c.size);
    t.CreateTable();
    t.Open();
    // A row of values, a row of nulls, a second row of values.
    for (int r = 0; r < 3; ++r) {
        t.Append();
        // Row index 1 is posted untouched, which makes it the null row. ID is skipped in the value
        // rows so that the table assigns it where the level can.
        if (r != 1)
            for (const Column &c : kColumns)
                if (c.type != ftAutoInc)
                    t.FieldByName(c.name).setValue(c.value);
        t.Post();
    }
    // Both callers go on to read the file from disk, one as raw bytes and one from another
    // process, so the table is closed first.
    t.Close();
}

// Runs python3 with dbfread on a file; the records as JSON.
QJsonArray readWithDbfread(const QString &path, const QString &encoding)
{
    // Python's datetime is a subclass of date, so conv must test it first. Decimal and bytes are
    // converted because json cannot encode them. Text is cut at 1Ah, the memo end mark, in case
    // the reader leaves it in. Strict decoding turns a byte that is invalid in the encoding into a
    // failed run.
    const QString code = QStringLiteral(R"PY(
import sys, json, datetime, decimal
import dbfread
t = dbfread.DBF(sys.argv[1], encoding=sys.argv[2], char_decode_errors='strict')
out = []
def conv(v):
    if v is None: return None
    if isinstance(v, datetime.datetime): return v.strftime('%Y-%m-%dT%H:%M:%S')
    if isinstance(v, datetime.date): return v.isoformat()
    if isinstance(v, decimal.Decimal): return float(v)
    if isinstance(v, bytes): return v.hex()
    if isinstance(v, str): return v.split('\x1a')[0]
    return v
for rec in t:
    out.append({k: conv(v) for k, v in rec.items()})
print(json.dumps(out))
)PY");
    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), code, path, encoding});
    // EXPECT is used because a fatal assertion cannot return from a function that has a result.
    // After a failed run the output does not parse and the array is empty, which the callers stop
    // on with their check for three rows.
    EXPECT_TRUE(py.waitForFinished(60000));
    EXPECT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(py.readAllStandardOutput()).array();
}

class DbfFileTest : public TempDirTest
{
};

// Separate from DbfFileTest because the tests of one suite must share one fixture class, and this
// one takes a LevelCase as its parameter.
class DbfLevels : public TempDirTest, public ::testing::WithParamInterface<LevelCase>
{
};

// The file is checked twice: first as raw bytes against the DBF layout, so that writer and reader
// cannot simply agree on a wrong format, then through a second TTable that is given nothing but
// the path.
TEST_P(DbfLevels, EveryTypeRoundTripsWithMemoAndNulls)
{
    const LevelCase &lc = GetParam();
    const QString path = tmp.file(QStringLiteral("goods.dbf"));
    TTable w;
    makeTable(w, path, lc);

    const QByteArray bytes = tmp.read(QStringLiteral("goods.dbf"));
    // Fatal, because the next checks index into the 32-byte header.
    ASSERT_GE(bytes.size(), 32);
    EXPECT_EQ(quint8(bytes[0]), lc.versionByte) << lc.label;
    EXPECT_EQ(quint8(bytes[29]), lc.languageByte);
    // Low byte of the little-endian count that starts at offset 4.
    EXPECT_EQ(quint8(bytes[4]), 3);  // record count
    EXPECT_EQ(bytes.back(), '\x1A');
    const bool l7 = lc.level == 7;
    for (size_t i = 0; i < kColumns.size(); ++i) {
        // Level 7 has a 68-byte header and 48-byte descriptors with the type after a 32-byte name;
        // the others use 32, 32 and offset 11. For PRICE (i = 2) the descriptor starts at 164 and
        // the letter is at 196 in level 7, against 96 and 107 elsewhere.
        const int desc = (l7 ? 68 : 32) + int(i) * (l7 ? 48 : 32);
        EXPECT_EQ(bytes[desc + (l7 ? 32 : 11)], lc.letters[i]) << lc.label << " " << kColumns[i].name.toStdString();
    }
    // FoxPro keeps memos in an .fpt file, the dBase levels in a .dbt.
    EXPECT_TRUE(QFile::exists(tmp.file(lc.level == 25 ? QStringLiteral("goods.fpt") : QStringLiteral("goods.dbt"))));

    TTable r;
    r.TableName = path;
    r.Open();
    // r was never told a level or a code page, so both values must come from the file.
    EXPECT_EQ(r.TableLevel, lc.level);
    EXPECT_EQ(r.LanguageByte, lc.languageByte);
    ASSERT_EQ(r.RecordCount(), 3);
    for (size_t i = 0; i < kColumns.size(); ++i)
        EXPECT_EQ(r.Fields(int(i))->DataType(), lc.readTypes[i]) << lc.label << " " << kColumns[i].name.toStdString();
    int row = 0;
    for (r.First(); !r.Eof(); r.Next(), ++row) {
        for (const Column &c : kColumns) {
            const TField &f = r.FieldByName(c.name);
            if (row == 1) {
                // The table numbered this row too, so its ID is not null.
                if (c.type == ftAutoInc && lc.level >= 7)
                    continue;  // counted
                EXPECT_TRUE(f.IsNull()) << lc.label << " row 2 " << c.name.toStdString();
                continue;
            }
            const Variant want = expectedValue(lc, c, row);
            // Compared with sameValue because the type may have changed on the way, for example
            // from currency to float.
            EXPECT_TRUE(sameValue(f.AsVariant(), want))
                << lc.label << " " << c.name.toStdString() << ": " << f.AsString().toStdString() << " vs "
                << (want.isNull() ? std::string("Null") : want.toString().toStdString());
        }
    }
}

// Test names may hold only letters, digits and underscores, which rules out the labels with their
// spaces and commas. The level is unique in kLevels and gives L3, L4, L7 and L25.
INSTANTIATE_TEST_SUITE_P(Levels, DbfLevels, ::testing::ValuesIn(kLevels),
                         [](const auto &info) { return std::string("L") + std::to_string(info.param.level); });

// dBase IV and FoxPro files as a peer reads them.
TEST_F(DbfFileTest, PeerReaderSeesTheSameValues)
{
    for (const LevelCase &lc : kLevels) {
        // These two cases are both written with language byte 201, so one encoding, cp1251, serves
        // the reader for both.
        if (lc.level != 4 && lc.level != 25)
            continue;
        const QString path = tmp.file(QStringLiteral("peer%1.dbf").arg(lc.level));
        TTable w;
        makeTable(w, path, lc);
        const QJsonArray rows = readWithDbfread(path, QStringLiteral("cp1251"));
        ASSERT_EQ(rows.size(), 3) << lc.label;
        const QJsonObject first = rows[0].toObject();
        EXPECT_EQ(first[QStringLiteral("NAME")].toString(), kName) << lc.label;
        EXPECT_EQ(first[QStringLiteral("QTY")].toInt(), -123456);
        EXPECT_DOUBLE_EQ(first[QStringLiteral("PRICE")].toDouble(), 12.34);
        EXPECT_EQ(first[QStringLiteral("D")].toString(), QStringLiteral("2024-02-29"));
        EXPECT_EQ(first[QStringLiteral("OK")].toBool(), true);
        EXPECT_EQ(first[QStringLiteral("NOTE")].toString(), kNote) << lc.label;
        EXPECT_DOUBLE_EQ(first[QStringLiteral("SUM")].toDouble(), 1234.5678);
        EXPECT_EQ(first[QStringLiteral("DT")].toString(),
                  lc.level == 25 ? QStringLiteral("2024-03-01T12:34:56") : QStringLiteral("2024-03-01"));
        EXPECT_EQ(first[QStringLiteral("SM")].toInt(), -321);
        const QJsonObject empty = rows[1].toObject();
        EXPECT_TRUE(empty[QStringLiteral("D")].isNull()) << lc.label;
        // A reader may report a memo that was never written as None or as empty text; both mean no
        // value.
        EXPECT_TRUE(empty[QStringLiteral("NOTE")].isNull() || empty[QStringLiteral("NOTE")].toString().isEmpty());
        // The third row gets 3 because the blank row used up 2. At level 4 the column is never
        // filled, so there is nothing to compare.
        if (lc.level == 25) {
            EXPECT_EQ(rows[2].toObject()[QStringLiteral("ID")].toInt(), 3);
        }
    }
}

// FoxPro numbers, currency and date-times are binary: only the null flags tell a row that
// holds no value from one that holds 0. Other readers still open the file.
TEST_F(DbfFileTest, FoxProKeepsNoValueApartFromZero)
{
    const QString path = tmp.file(QStringLiteral("fox.dbf"));
    const struct
    {
        const char *name;
        TFieldType type;
        // For the numbers and the boolean this is the value most easily confused with null. NAME
        // and NOTE hold one letter, and DT is a real date at midnight.
        Variant zero;
    } cols[] = {
        {"QTY", ftInteger, Variant(0)},          {"SM", ftSmallint, Variant(0)},
        {"PRICE", ftFloat, Variant(0.0)},        {"SUM", ftCurrency, Variant(kw::Currency::fromRaw(0))},
        {"DT", ftDateTime, Variant(stamp(2024, 3, 1, 0, 0, 0))},
        {"OK", ftBoolean, Variant(false)},       {"NAME", ftString, Variant(QStringLiteral("x"))},
        {"NOTE", ftMemo, Variant(QStringLiteral("n"))},
    };
    {
        // The inner block destroys the writer before r opens the same path.
        TTable t;
        t.TableName = path;
        t.TableType = ttFoxPro;
        for (const auto &c : cols)
            t.FieldDefs.Add(QString::fromLatin1(c.name), c.type, c.type == ftString ? 5 : 0);
        t.CreateTable();
        t.Open();
        t.Append();  // no values
        t.Post();
        t.Append();
        for (const auto &c : cols)
            t.FieldByName(QString::fromLatin1(c.name)).setValue(c.zero);
        t.Post();
        // An edit that clears a value clears it in the file too.
        t.Append();
        t.FieldByName(QStringLiteral("QTY")).setAsInteger(7);
        t.Post();
        // The row just posted is still the current one, so this edits row 3. The 7 is already
        // stored by then, which means the null flag has to be set by an update and not only by an
        // insert.
        t.Edit();
        t.FieldByName(QStringLiteral("QTY")).Clear();
        t.Post();
    }
    TTable r;
    r.TableName = path;
    r.Open();
    ASSERT_EQ(r.RecordCount(), 3);
    r.First();
    for (const auto &c : cols)
        EXPECT_TRUE(r.FieldByName(QString::fromLatin1(c.name)).IsNull()) << "row 1 " << c.name;
    r.Next();
    for (const auto &c : cols) {
        const TField &f = r.FieldByName(QString::fromLatin1(c.name));
        EXPECT_FALSE(f.IsNull()) << "row 2 " << c.name;
        EXPECT_TRUE(sameValue(f.AsVariant(), c.zero)) << "row 2 " << c.name << ": " << f.AsString().toStdString();
    }
    r.Next();
    EXPECT_TRUE(r.FieldByName(QStringLiteral("QTY")).IsNull());

    const QJsonArray rows = readWithDbfread(path, QStringLiteral("cp1251"));
    ASSERT_EQ(rows.size(), 3);
    // The default of -1 matters: a JSON null would otherwise turn into 0 and pass as the stored
    // zero.
    EXPECT_EQ(rows[1].toObject()[QStringLiteral("QTY")].toInt(-1), 0);
    EXPECT_EQ(rows[1].toObject()[QStringLiteral("NAME")].toString(), QStringLiteral("x"));
    // The peer lists the flags as a column of their own, which shows that they are declared in the
    // header where other readers find them.
    EXPECT_TRUE(rows[0].toObject().contains(QStringLiteral("_NullFlags")));
}

// Binary values are kept whole or refused, never cut at a 1Ah byte; a blob column keeps
// its type through a round trip.
TEST_F(DbfFileTest, BlobsAreKeptWholeOrRefused)
{
    // 7 and 256 have no common factor, so i * 7 + 3 runs through every byte value, four times over
    // 1024 bytes. The first 1Ah is at index 113: 113 * 7 + 3 = 794 = 3 * 256 + 26. Zero bytes
    // occur as well, so neither can serve as an end mark.
    QByteArray blob(1024, '\0');
    for (int i = 0; i < blob.size(); ++i)
        blob[i] = char(i * 7 + 3);
    // Guards the premise: without a 1Ah inside the data the test would prove nothing.
    ASSERT_GT(blob.indexOf('\x1A'), 0);
    for (int level : {4, 7, 25}) {
        const QString path = tmp.file(QStringLiteral("blob%1.dbf").arg(level));
        {
            TTable t;
            t.TableName = path;
            t.TableType = level == 25 ? ttFoxPro : ttDBase;
            t.TableLevel = level;
            t.FieldDefs.Add(QStringLiteral("PIC"), ftBlob);
            t.FieldDefs.Add(QStringLiteral("NOTE"), ftMemo);
            t.CreateTable();
            t.Open();
            t.Append();
            t.FieldByName(QStringLiteral("PIC")).setAsBytes(blob);
            t.FieldByName(QStringLiteral("NOTE")).setAsString(QStringLiteral("текст"));
            t.Post();
        }
        TTable r;
        r.TableName = path;
        r.Open();
        // PIC and NOTE both live in the memo file, so the field type in the header has to keep
        // them apart.
        EXPECT_EQ(r.FieldByName(QStringLiteral("PIC")).DataType(), ftBlob) << level;
        EXPECT_EQ(r.FieldByName(QStringLiteral("NOTE")).DataType(), ftMemo) << level;
        EXPECT_EQ(r.FieldByName(QStringLiteral("PIC")).AsBytes(), blob) << level;
        EXPECT_EQ(r.FieldByName(QStringLiteral("NOTE")).AsString(), QStringLiteral("текст")) << level;
    }

    // dBase III ends a memo at the first 1Ah: no blob column, and no memo value holding one.
    TTable t3;
    t3.TableName = tmp.file(QStringLiteral("old.dbf"));
    t3.TableLevel = 3;
    t3.FieldDefs.Add(QStringLiteral("PIC"), ftBlob);
    try {
        t3.CreateTable();
        ADD_FAILURE() << "a blob column at level 3";
    } catch (const EDatabaseError &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("dBase III"))) << e.message().toStdString();
    }
    // The refusal must come before anything is written, leaving no half-made table on disk.
    EXPECT_FALSE(QFile::exists(tmp.file(QStringLiteral("old.dbf"))));
    // PIC is still defined after the failed call and would make the second create fail too.
    t3.FieldDefs.Clear();
    t3.FieldDefs.Add(QStringLiteral("NOTE"), ftMemo);
    t3.CreateTable();
    t3.Open();
    t3.Append();
    t3.FieldByName(QStringLiteral("NOTE")).setAsString(QStringLiteral("до") + QChar(0x1A) + QStringLiteral("после"));
    EXPECT_THROW(t3.Post(), EDatabaseError);
    // The refused row is still being inserted, so it is dropped before the table closes.
    t3.Cancel();
    t3.Close();
    TTable r3;
    r3.TableName = tmp.file(QStringLiteral("old.dbf"));
    r3.Open();
    // Opened afresh to show that the refused post left no partial record in the file.
    EXPECT_EQ(r3.RecordCount(), 0);
}

TEST_F(DbfFileTest, CodePageByteDecidesHowTextIsRead)
{
    // Byte 29 of the same bytes: 38/101/0 give 866, 201/87 give 1251.
    const struct
    {
        int byte;
        kw::CodePage cp;
    } cases[] = {{38, kw::CodePage::Cp866}, {101, kw::CodePage::Cp866}, {0, kw::CodePage::Cp866},
                 {201, kw::CodePage::Win1251}, {87, kw::CodePage::Win1251}};
    const QString path = tmp.file(QStringLiteral("cp.dbf"));
    {
        TDbf t;
        t.TableName = path;
        t.TableLevel = 4;
        // Byte 38 selects code page 866, so the row holds the 866 bytes that the loop below reads
        // in different ways.
        t.LanguageByte = 38;
        t.FieldDefs.Add(QStringLiteral("T"), ftString, 10);
        t.CreateTable();
        t.Open();
        t.Append();
        t.FieldByName(QStringLiteral("T")).setAsString(QStringLiteral("Ёлка"));
        t.Post();
    }
    const QByteArray raw866 = kw::encodeCodePage(kw::CodePage::Cp866, QStringLiteral("Ёлка"));
    QByteArray bytes = tmp.read(QStringLiteral("cp.dbf"));
    // Confirms that the text really is stored in 866; the expectations in the loop are built on
    // these bytes.
    ASSERT_NE(bytes.indexOf(raw866), -1);
    for (const auto &c : cases) {
        // Only the header byte changes. The row keeps its bytes, so a different answer can come
        // only from this mark.
        bytes[29] = char(c.byte);
        tmp.write(QStringLiteral("cp.dbf"), bytes);
        TTable t;
        t.TableName = path;
        t.Open();
        // For 201 and 87 the expected text is not the original word but its 866 bytes read as
        // 1251.
        EXPECT_EQ(t.FieldByName(QStringLiteral("T")).AsString(), kw::decodeCodePage(c.cp, raw866)) << c.byte;
    }
}

TEST_F(DbfFileTest, FieldNamesAreCutMadeValidAndUnique)
{
    const QStringList given = {QStringLiteral("Наименование товара"), QStringLiteral("Наименование товара 2"),
                               QStringLiteral("Цена опт"), QStringLiteral("ЦЕНА ОПТ"), QString()};
    // Level 4 allows ten characters. The second name is cut to the same ten as the first, so its
    // last letter gives way to a 1. A space becomes an underscore, names differing only in case
    // count as equal, and an empty name becomes FIELD.
    EXPECT_EQ(kw::tables::DbfFile::fieldNamesFor(given, 4),
              (QStringList{QStringLiteral("Наименован"), QStringLiteral("Наименова1"), QStringLiteral("Цена_опт"),
                           QStringLiteral("ЦЕНА_ОПТ1"), QStringLiteral("FIELD")}));
    // At 21 characters this is within the longer limit of level 7, so nothing is cut and no number
    // is needed.
    EXPECT_EQ(kw::tables::DbfFile::fieldNamesFor(given, 7)[1], QStringLiteral("Наименование_товара_2"));
    // Levels that do not exist are written as 7.
    EXPECT_EQ(kw::tables::DbfFile::writtenLevel(5), 7);
    EXPECT_EQ(kw::tables::DbfFile::writtenLevel(25), 25);

    TDbf t;
    t.TableName = tmp.file(QStringLiteral("names.dbf"));
    t.TableLevel = 5;
    t.FieldDefs.Add(QStringLiteral("Очень длинное имя поля для уровня семь и больше"), ftString, 5);
    t.CreateTable();
    // Creating the table puts the written name back into the definition, here cut to 31
    // characters, so callers can look the field up by the name the file has.
    EXPECT_EQ(t.FieldDefs[0].Name, QStringLiteral("Очень_длинное_имя_поля_для_уров"));
    t.Open();
    EXPECT_EQ(t.TableLevel, 7);
    EXPECT_EQ(t.Fields(0)->FieldName(), QStringLiteral("Очень_длинное_имя_поля_для_уров"));
}

// A valid one-field table, then the same bytes broken in one way each.
QByteArray smallTable(kw::test::TempDir &tmp)
{
    TDbf t;
    t.TableName = tmp.file(QStringLiteral("ok.dbf"));
    t.TableLevel = 4;
    // One field of four characters fixes the offsets that the damage cases patch: the descriptor
    // at 32, its terminator at 64, rows from 65, and records of 1 + 4 = 5 bytes.
    t.FieldDefs.Add(QStringLiteral("N"), ftString, 4);
    t.CreateTable();
    t.Open();
    for (int i = 0; i < 3; ++i) {
        t.Append();
        t.FieldByName(QStringLiteral("N")).setAsString(QString::number(i));
        t.Post();
    }
    t.Close();
    return tmp.read(QStringLiteral("ok.dbf"));
}

TEST_F(DbfFileTest, DamagedFilesRaiseNamingFileAndFault)
{
    const QByteArray good = smallTable(tmp);
    struct Damage
    {
        const char *label;
        // Takes the bytes by value, so each case starts from the same good table.
        std::function<QByteArray(QByteArray)> apply;
        // A part of the message that tells this fault from the others.
        const char *fault;
    };
    // Each change breaks one relation. Cutting 4 bytes takes the end mark and part of the last
    // row; a count of 200 asks for 1000 bytes of rows where 15 exist; a record length of 9
    // disagrees with 1 + 4; and offset 32 + 11 is the type letter of the only field.
    const std::vector<Damage> damages = {
        {"truncated rows", [](QByteArray b) { return b.left(b.size() - 4); }, "больше, чем помещается"},
        {"count beyond the end", [](QByteArray b) { b[4] = char(200); return b; }, "больше, чем помещается"},
        {"record length", [](QByteArray b) { b[10] = char(9); return b; }, "не совпадает с суммой длин полей"},
        {"unknown version", [](QByteArray b) { b[0] = char(0x77); return b; }, "неизвестный формат DBF"},
        {"short header", [](QByteArray b) { return b.left(20); }, "короче заголовка"},
        {"no terminator", [](QByteArray b) { b[64] = 'X'; return b; }, "обрезано описание поля"},
        {"field type", [](QByteArray b) { b[32 + 11] = 'Z'; return b; }, "неизвестный тип поля"},
    };
    for (const Damage &d : damages) {
        const QString path = tmp.write(QStringLiteral("bad.dbf"), d.apply(good));
        TTable t;
        t.TableName = path;
        try {
            t.Open();
            ADD_FAILURE() << d.label << ": opened";
        } catch (const EDatabaseError &e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("bad.dbf"))) << d.label << ": " << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(d.fault))) << d.label << ": " << e.message().toStdString();
        }
        // A failed open must leave the table closed and without fields, even when the header had
        // already been read in part.
        EXPECT_FALSE(t.Active());
        EXPECT_EQ(t.FieldCount(), 0) << d.label;
    }
}

TEST_F(DbfFileTest, MissingMemoFileIsNamed)
{
    TDbf t;
    t.TableName = tmp.file(QStringLiteral("memo.dbf"));
    t.FieldDefs.Add(QStringLiteral("M"), ftMemo);
    t.CreateTable();
    // Creating a table with a memo field makes the .dbt at once, before any row exists; its
    // removal has to succeed or the test shows nothing.
    ASSERT_TRUE(QFile::remove(tmp.file(QStringLiteral("memo.dbt"))));
    try {
        t.Open();
        FAIL() << "opened without its memo file";
    } catch (const EDatabaseError &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("memo.dbt"))) << e.message().toStdString();
    }
}

TEST_F(DbfFileTest, FailedWriteLeavesOldRows)
{
    TDbf t;
    t.TableName = tmp.file(QStringLiteral("num.dbf"));
    t.TableLevel = 4;
    t.FieldDefs.Add(QStringLiteral("NAME"), ftString, 5);
    auto &price = t.FieldDefs.Add(QStringLiteral("PRICE"), ftFloat);
    // Precision is the whole width and Size the decimals, so the sign and the point take up room
    // too: 999.99 and -99.99 are the extremes. Both are set before CreateTable reads the
    // definitions.
    price.Precision = 6;
    price.Size = 2;
    t.CreateTable();
    t.Open();
    t.Append();
    t.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("a"));
    t.FieldByName(QStringLiteral("PRICE")).setAsFloat(12.5);
    t.Post();
    const QByteArray before = tmp.read(QStringLiteral("num.dbf"));
    // 12345.67 does not fit N(6,2): the post fails and the row stays in insert state.
    t.Append();
    t.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("b"));
    t.FieldByName(QStringLiteral("PRICE")).setAsFloat(12345.67);
    EXPECT_THROW(t.Post(), EDatabaseError);
    EXPECT_EQ(t.State(), dsInsert);
    t.Cancel();
    // Compares the whole file, so a changed row count or header byte fails as well as a changed
    // row.
    EXPECT_EQ(tmp.read(QStringLiteral("num.dbf")), before);
    t.Edit();
    // Written as -1000.00 this takes eight characters. Here the old row already has a place in the
    // file, so a partial overwrite would show.
    t.FieldByName(QStringLiteral("PRICE")).setAsFloat(-1000.0);
    EXPECT_THROW(t.Post(), EDatabaseError);
    t.Cancel();
    EXPECT_EQ(tmp.read(QStringLiteral("num.dbf")), before);
    // A second table object reads the disk and not what t holds in memory.
    TTable again;
    again.TableName = tmp.file(QStringLiteral("num.dbf"));
    again.Open();
    EXPECT_EQ(again.RecordCount(), 1);
    EXPECT_DOUBLE_EQ(again.FieldByName(QStringLiteral("PRICE")).AsFloat(), 12.5);
}

}  // namespace
