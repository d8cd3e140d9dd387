// Text export, append, arrays, structure copy and the small dataset routines.

#include "grids/kwDBDataSet.h"
#include "grids/kwDBGrid.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/rtl/CodePages.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using kw::test::TempDirTest;
using kw::Variant;

namespace {

void goods(TClientDataSet &cds)
{
    cds.FieldDefs.Add(QStringLiteral("ID"), ftInteger);
    cds.FieldDefs.Add(QStringLiteral("NAME"), ftString, 40);
    cds.FieldDefs.Add(QStringLiteral("PRICE"), ftFloat);
    cds.FieldDefs.Add(QStringLiteral("OK"), ftBoolean);
    cds.CreateDataSet();
    struct Row
    {
        int id;
        const char16_t *name;  // nullptr: Null
        double price;
        bool ok;
    };
    const Row rows[] = {{1, u"Аспирин", 12.5, true},
                        {2, u"", 0, false},
                        {3, nullptr, 3, true},
                        {4, u"a;b \"q\"\r\nline\tt", 1.25, true}};
    for (const Row &r : rows) {
        cds.Append();
        cds.Fields(0)->setAsInteger(r.id);
        if (r.name)
            cds.Fields(1)->setAsString(QString::fromUtf16(r.name));
        cds.Fields(2)->setAsFloat(r.price);
        cds.Fields(3)->setAsBoolean(r.ok);
        cds.Post();
    }
}

class TextExport : public TempDirTest
{
};

TEST_F(TextExport, WholeDatasetWithDefaults)
{
    TClientDataSet cds;
    goods(cds);
    const QString text = SaveDatasetToString(&cds, nullptr, false, QStringLiteral(";"));
    const QStringList lines = text.split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 6);  // header, 4 rows, the empty rest after the last CR LF
    EXPECT_EQ(lines[0], QStringLiteral("iD;NAME;PRICE;OK"));
    EXPECT_EQ(lines[1], QStringLiteral("1;Аспирин;12,5;True"));
    EXPECT_EQ(lines[2], QStringLiteral("2;\"\";0;False"));
    EXPECT_EQ(lines[3], QStringLiteral("3;;3;True"));
    EXPECT_EQ(lines[4], QStringLiteral("4;\"a;b \"\"q\"\"  line t\";1,25;True"));
    EXPECT_TRUE(lines[5].isEmpty());
    // Zeros as Null: the zero price and False disappear; the empty string counts as zero.
    const QStringList z = SaveDatasetToString(&cds, nullptr, true, QStringLiteral(";")).split(QStringLiteral("\r\n"));
    EXPECT_EQ(z[2], QStringLiteral("2;;;"));
}

TEST_F(TextExport, FieldListsHeadersAndConstants)
{
    struct Case
    {
        const char16_t *fields;  // nullptr: no list at all
        const char16_t *header;
        const char16_t *firstRow;
    };
    const Case cases[] = {
        {u"NAME=Наименование;ID", u"Наименование\tID", u"Аспирин\t1"},
        {u"NAME=", u"NAME", u"Аспирин"},
        {u"ID=Id;PRICE", u"Id\tPRICE", u"1\t12,5"},
        {u"ID", u"iD", u"1"},
        {u"NOSUCH;ID", u"NOSUCH\tID", u"NOSUCH\t1"},
        {u"=Пусто;ID", u"Пусто\tID", u"\t1"},
    };
    TClientDataSet cds;
    goods(cds);
    for (const Case &c : cases) {
        const QString text = SaveDatasetToString1(&cds, QString::fromUtf16(c.fields), false);
        const QStringList lines = text.split(QStringLiteral("\r\n"));
        EXPECT_EQ(lines[0], QString::fromUtf16(c.header)) << QString::fromUtf16(c.fields).toStdString();
        EXPECT_EQ(lines[1], QString::fromUtf16(c.firstRow)) << QString::fromUtf16(c.fields).toStdString();
    }
    // A given but empty list: an empty header and a bare line break per record.
    const QStringList empty;
    EXPECT_EQ(SaveDatasetToString(&cds, &empty, false), QStringLiteral("\r\n\r\n\r\n\r\n\r\n"));
}

TEST_F(TextExport, FileIsWindows1251WithDelimiterByExtension)
{
    TClientDataSet cds;
    goods(cds);
    SaveDatasetToTxt1(tmp.file(QStringLiteral("out.CsV")), &cds, QStringLiteral("ID,NAME"));
    SaveDatasetToTxt1(tmp.file(QStringLiteral("out.txt")), &cds, QStringLiteral("ID,NAME"));
    EXPECT_TRUE(tmp.read(QStringLiteral("out.CsV")).startsWith(kw::toWin1251(u"iD;NAME\r\n1;Аспирин\r\n")));
    EXPECT_TRUE(tmp.read(QStringLiteral("out.txt")).startsWith(kw::toWin1251(u"iD\tNAME\r\n1\tАспирин\r\n")));
    // An empty dataset gives the header alone; a closed dataset is opened and closed again.
    TClientDataSet none;
    none.FieldDefs.Add(QStringLiteral("A"), ftInteger);
    none.CreateDataSet();
    SaveDatasetToTxt(tmp.file(QStringLiteral("e.txt")), &none);
    EXPECT_EQ(tmp.read(QStringLiteral("e.txt")), QByteArray("A\r\n"));
}

TEST(QuoteCSV, Cases)
{
    struct Case
    {
        const char *value, *delimiter, *expected;
    };
    const Case cases[] = {{"plain", ";", "plain"},        {"a;b", ";", "\"a;b\""},
                          {"say \"hi\"", "\t", "\"say \"\"hi\"\"\""}, {"a;b", "\t", "a;b"},
                          {"", ";", ""}};
    for (const Case &c : cases)
        EXPECT_EQ(QuoteCSVValue(QString::fromUtf8(c.value), QString::fromUtf8(c.delimiter)), QString::fromUtf8(c.expected));
}

TEST(FieldEntry, Parts)
{
    struct Case
    {
        const char *entry, *name, *caption;
    };
    const Case cases[] = {{"NAME=Title", "NAME", "Title"}, {" NAME = Title ", "NAME", "Title"},
                          {"NAME=", "NAME", "NAME"},       {" NAME ", " NAME ", " NAME "},
                          {"A=B=C", "A=B", "C"}};
    for (const Case &c : cases) {
        EXPECT_EQ(FieldEntryPart(QString::fromUtf8(c.entry), true), QString::fromUtf8(c.name)) << c.entry;
        EXPECT_EQ(FieldEntryPart(QString::fromUtf8(c.entry), false), QString::fromUtf8(c.caption)) << c.entry;
    }
}

TEST(TableAppendTest, MapsFieldsAndConvertsByDestinationClass)
{
    TClientDataSet src;
    src.FieldDefs.Add(QStringLiteral("S_NUM"), ftString, 20);
    src.FieldDefs.Add(QStringLiteral("F"), ftFloat);
    src.FieldDefs.Add(QStringLiteral("D"), ftString, 20);
    src.FieldDefs.Add(QStringLiteral("B"), ftString, 5);
    src.FieldDefs.Add(QStringLiteral("SKIP"), ftInteger);
    src.CreateDataSet();
    src.Append();
    src.Fields(0)->setAsString(QStringLiteral("1 234,5 руб"));
    src.Fields(1)->setAsFloat(2.5);
    src.Fields(2)->setAsString(QStringLiteral("31.12.2023"));
    src.Fields(3)->setAsString(QStringLiteral("нет"));
    src.Fields(4)->setAsInteger(9);
    src.Post();
    src.Append();
    src.Fields(1)->setAsFloat(3.5);
    src.Fields(4)->setAsInteger(0);
    src.Post();

    TClientDataSet dst;
    dst.FieldDefs.Add(QStringLiteral("FLOATVAL"), ftFloat);
    dst.FieldDefs.Add(QStringLiteral("I"), ftInteger);
    dst.FieldDefs.Add(QStringLiteral("L"), ftLargeint);
    dst.FieldDefs.Add(QStringLiteral("D"), ftDateTime);
    dst.FieldDefs.Add(QStringLiteral("B"), ftBoolean);
    dst.FieldDefs.Add(QStringLiteral("SKIP"), ftInteger);
    dst.CreateDataSet();
    TableAppend(&dst, &src, true, QStringLiteral("S_NUM=FLOATVAL;F=I,D;B;SKIP"));
    ASSERT_EQ(dst.RecordCount(), 2);
    dst.First();
    EXPECT_DOUBLE_EQ(dst.FieldByName(QStringLiteral("FLOATVAL")).AsFloat(), 1234.5);
    EXPECT_EQ(dst.FieldByName(QStringLiteral("I")).AsInteger(), 2);  // 2.5 rounds to even
    EXPECT_TRUE(dst.FieldByName(QStringLiteral("L")).IsNull());      // not in the list
    EXPECT_EQ(dst.FieldByName(QStringLiteral("D")).AsDateTime().toQDate(), QDate(2023, 12, 31));
    EXPECT_FALSE(dst.FieldByName(QStringLiteral("B")).AsBoolean());
    EXPECT_EQ(dst.FieldByName(QStringLiteral("SKIP")).AsInteger(), 9);
    dst.Next();
    EXPECT_EQ(dst.FieldByName(QStringLiteral("I")).AsInteger(), 4);   // 3.5 rounds to even
    EXPECT_TRUE(dst.FieldByName(QStringLiteral("SKIP")).IsNull());   // zero as Null
    EXPECT_TRUE(dst.FieldByName(QStringLiteral("FLOATVAL")).IsNull());
}

TEST_F(TextExport, AppendErrorsNameTheCauseAndRestoreStates)
{
    TClientDataSet src;
    src.FieldDefs.Add(QStringLiteral("N"), ftFloat);
    src.CreateDataSet();
    src.Append();
    src.Fields(0)->setAsFloat(1e12);
    src.Post();
    const QString file = tmp.file(QStringLiteral("d.cds"));
    {
        TClientDataSet d;
        d.FieldDefs.Add(QStringLiteral("N"), ftInteger);
        d.CreateDataSet();
        d.SaveToFile(file);
    }
    TClientDataSet dst;
    dst.FileName = file;  // closed; opened from the file by the append
    try {
        TableAppend(&dst, &src);
        ADD_FAILURE() << "no error";
    } catch (const EDatabaseError &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Не могу сохранить данные\r\rСообщение: ")))
            << e.message().toStdString();
    }
    EXPECT_FALSE(dst.Active());
    EXPECT_FALSE(dst.ControlsDisabled());
    EXPECT_FALSE(src.ControlsDisabled());
}

TEST(TableAppendTest, KeyFieldsUpdateMatchingRecords)
{
    TClientDataSet dst, src;
    for (TClientDataSet *d : {&dst, &src}) {
        d->FieldDefs.Add(QStringLiteral("CODE"), ftString, 10);
        d->FieldDefs.Add(QStringLiteral("QTY"), ftInteger);
        d->CreateDataSet();
    }
    auto add = [](TClientDataSet &d, const char *code, int qty) {
        d.Append();
        d.Fields(0)->setAsString(QString::fromLatin1(code));
        d.Fields(1)->setAsInteger(qty);
        d.Post();
    };
    add(dst, "A", 1);
    add(dst, "B", 2);
    add(src, "B", 20);
    add(src, "C", 30);
    TableAppend(&dst, &src, false, QString(), false, QStringLiteral("CODE"));
    EXPECT_EQ(dst.RecordCount(), 3);
    ASSERT_TRUE(dst.Locate(QStringLiteral("CODE"), Variant(QStringLiteral("B"))));
    EXPECT_EQ(dst.Fields(1)->AsInteger(), 20);
}

TEST(ReadDataSetToArrayTest, ShapesAndNullForEmpty)
{
    TClientDataSet cds;
    goods(cds);
    const Variant cf = ReadDataSetToArray(&cds, true, QStringLiteral("ID;NAME;NOSUCH"));
    ASSERT_TRUE(cf.isArray());
    EXPECT_EQ(cf.array().highBound(1), 1);
    EXPECT_EQ(cf.array().highBound(2), 3);
    EXPECT_EQ(cf.array().at(1, 0).toString(), QStringLiteral("Аспирин"));
    EXPECT_TRUE(cf.array().at(1, 2).isNull());
    const Variant rf = ReadDataSetToArray(&cds, false);
    EXPECT_EQ(rf.array().highBound(1), 3);
    EXPECT_EQ(rf.array().highBound(2), 3);
    EXPECT_EQ(rf.array().at(3, 0).toInt(), 4);
    cds.EmptyDataSet();
    EXPECT_TRUE(ReadDataSetToArray(&cds).isNull());
}

TEST(CopyFieldsStructureTest, FlagsChooseTheNewFieldClass)
{
    TClientDataSet src;
    src.FieldDefs.Add(QStringLiteral("AI"), ftAutoInc);
    src.FieldDefs.Add(QStringLiteral("T"), ftTime);
    src.FieldDefs.Add(QStringLiteral("BCD"), ftBCD, 2);
    src.FieldDefs.Add(QStringLiteral("WS"), ftWideString, 12);
    src.FieldDefs.Add(QStringLiteral("WM"), ftWideMemo);
    src.CreateDataSet();
    struct Case
    {
        int flags;
        TFieldType ai, t, bcd, ws, wm;
        int tSize;
    };
    const Case cases[] = {
        {0, ftAutoInc, ftTime, ftBCD, ftWideString, ftWideMemo, 0},
        {cfsAutoIncAsLargeInt | cfsTimeAsString | cfsBcdAsFloat | cfsWideStringAsString | cfsWideMemoAsMemo,
         ftLargeint, ftString, ftFloat, ftString, ftMemo, 10},
        {cfsTimeAsDateTime, ftAutoInc, ftDateTime, ftBCD, ftWideString, ftWideMemo, 0},
    };
    for (const Case &c : cases) {
        TClientDataSet dst;
        ASSERT_TRUE(CopyFieldsStructure(&dst, &src, 7, c.flags));
        ASSERT_EQ(dst.FieldCount(), 5);
        EXPECT_EQ(dst.FieldByName(QStringLiteral("AI")).DataType(), c.ai);
        EXPECT_EQ(dst.FieldByName(QStringLiteral("T")).DataType(), c.t);
        EXPECT_EQ(dst.FieldByName(QStringLiteral("T")).Size(), c.tSize);
        EXPECT_EQ(dst.FieldByName(QStringLiteral("BCD")).DataType(), c.bcd);
        EXPECT_EQ(dst.FieldByName(QStringLiteral("WS")).DataType(), c.ws);
        EXPECT_EQ(dst.FieldByName(QStringLiteral("WS")).Size(), 12);
        EXPECT_EQ(dst.FieldByName(QStringLiteral("WM")).DataType(), c.wm);
        EXPECT_EQ(dst.FieldByName(QStringLiteral("AI")).Tag, 7);
        EXPECT_FALSE(dst.Active());
    }
    // An existing field only takes the source's size.
    TClientDataSet dst;
    dst.AddField(QStringLiteral("WS"), ftString, 3);
    CopyFieldsStructure(&dst, &src, 0, 0);
    EXPECT_EQ(dst.FieldByName(QStringLiteral("WS")).DataType(), ftString);
    EXPECT_EQ(dst.FieldByName(QStringLiteral("WS")).Size(), 12);
    dst.CreateDataSet();
    EXPECT_EQ(dst.FieldCount(), 5);
}

TEST(SmallRoutines, TableFileKinds)
{
    const std::pair<const char *, int> cases[] = {
        {"a.db", 0},      {"A.DBF", 1},      {"x.Txt", 2},         {"b.xls", 3},   {"b.XLSX", 3},
        {"c.csv", 4},     {"d.xml", 5},      {"e.CDS", 6},         {"f.dat", 7},   {"noext", 7},
        {"dir.db/file", 7}, {"C:\\x.y\\t.dbf", 1}};
    for (const auto &[name, kind] : cases)
        EXPECT_EQ(GetTableFileKind(QString::fromLatin1(name)), kind) << name;
}

TEST(SmallRoutines, BracketedNamesAndZeroFields)
{
    EXPECT_EQ(GetBracketedNames(QStringLiteral("[A] > [B]")), QStringLiteral("A;B"));
    EXPECT_EQ(GetBracketedNames(QStringLiteral("no names [open")), QString());
    EXPECT_EQ(GetBracketedNames(QStringLiteral("[Цена]*[Кол во]")), QStringLiteral("Цена;Кол во"));

    TClientDataSet cds;
    cds.FieldDefs.Add(QStringLiteral("B"), ftBoolean);
    cds.FieldDefs.Add(QStringLiteral("N"), ftCurrency);
    cds.FieldDefs.Add(QStringLiteral("D"), ftDate);
    cds.FieldDefs.Add(QStringLiteral("S"), ftString, 5);
    cds.FieldDefs.Add(QStringLiteral("M"), ftMemo);
    cds.CreateDataSet();
    cds.Append();
    cds.Fields(0)->setAsBoolean(false);
    cds.Fields(1)->setAsFloat(0);
    cds.Fields(2)->setAsDateTime(TDateTime(0));
    cds.Fields(3)->setAsString(QString());
    cds.Fields(4)->setAsString(QString());
    cds.Post();
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(IsZeroField(cds.Fields(i))) << i;
    EXPECT_FALSE(IsZeroField(cds.Fields(4)));  // a memo is not a string field
    EXPECT_FALSE(IsZeroField(nullptr));
    cds.Edit();
    cds.Fields(0)->setAsBoolean(true);
    cds.Fields(1)->setAsFloat(0.01);
    cds.Fields(3)->setAsString(QStringLiteral("x"));
    cds.Post();
    for (int i : {0, 1, 3})
        EXPECT_FALSE(IsZeroField(cds.Fields(i))) << i;
}

TEST(SmallRoutines, FieldValuesAndColumnFinders)
{
    TClientDataSet cds;
    goods(cds);
    cds.First();
    EXPECT_EQ(FieldValueAsString(&cds, QStringLiteral("name")), QStringLiteral("Аспирин"));
    EXPECT_EQ(FieldValueAsInteger(&cds, QStringLiteral("ID")), 1);
    EXPECT_EQ(FieldValueAsLargeInt(&cds, QStringLiteral("NOSUCH")), 0);
    TClientDataSet closed;
    EXPECT_EQ(FieldValueAsString(&closed, QStringLiteral("NAME")), QString());
    EXPECT_EQ(FieldValueAsDateTime(&closed, QStringLiteral("NAME")).value(), 0);

    TDataSource source(&cds);
    TkwDBGrid grid;
    grid.setDataSource(&source);
    grid.LayoutChanged();
    ASSERT_EQ(grid.Columns().Count(), 4);
    EXPECT_EQ(FindColumnByField(&grid, cds.Fields(1)), grid.Columns().Items(1));
    EXPECT_EQ(FindColumnByFieldName(&grid, QStringLiteral("pRiCe")), grid.Columns().Items(2));
    EXPECT_EQ(FindColumnByFieldName(&grid, QStringLiteral("NOSUCH")), nullptr);
    EXPECT_EQ(FindColumnByField(&grid, nullptr), nullptr);
    // With two columns of one field the first is found.
    TkwColumn *extra = grid.Columns().Add();
    extra->FieldName = QStringLiteral("NAME");
    EXPECT_EQ(FindColumnByFieldName(&grid, QStringLiteral("name")), grid.Columns().Items(1));
}

TEST_F(TextExport, DbfCodePageByte)
{
    auto dbf = [&](const char *name, char version, char lang) {
        QByteArray b(32, '\0');
        b[0] = version;
        b[29] = lang;
        return tmp.write(QString::fromLatin1(name), b);
    };
    struct Case
    {
        char version, lang;
        bool always;
        char expected;
    };
    const Case cases[] = {{3, 0, false, 87}, {3, 38, false, 38}, {3, 38, true, 87}, {0x30, 0, true, 0},
                          {(char)0x83, 0, true, 0}};
    int i = 0;
    for (const Case &c : cases) {
        const QString path = dbf(QStringLiteral("t%1.dbf").arg(i++).toLatin1().constData(), c.version, c.lang);
        CheckDBFCP(u'"' + path + u'"', 87, c.always);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll().at(29), c.expected) << i;
    }
    try {
        CheckDBFCP(tmp.file(QStringLiteral("none.dbf")), 87);
        ADD_FAILURE();
    } catch (const EDatabaseError &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Не найден файл "));
    }
    tmp.write(QStringLiteral("short.dbf"), QByteArray(10, '\3'));
    tmp.write(QStringLiteral("table.txt"), QByteArray(40, '\3'));
    for (const char *n : {"short.dbf", "table.txt"}) {
        try {
            CheckDBFCP(tmp.file(QString::fromLatin1(n)), 87);
            ADD_FAILURE() << n;
        } catch (const EDatabaseError &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Неподходящий источник данных"));
        }
    }
}

}  // namespace
