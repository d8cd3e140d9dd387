// The table file loader on real table files, and the read and pairing variants in their
// three places.

#include "core/CheckBDEUnit.h"
#include "core/kwFiles.h"
#include "grids/ReadTableUnit.h"
#include "grids/kwBDE.h"
#include "grids/kwCopyTable2TableUnit.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/os/IniFiles.h"
#include "platform/rtl/Exception.h"
#include "platform/tables/Table.h"
#include "support/MemoryDBFiles.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QUuid>

#include <gtest/gtest.h>

using kw::test::MemoryDBFiles;
using kw::test::TempDirTest;

namespace {

// One column of a table that writeLocalTable creates. The size counts for string columns; the
// tests here pass 0 for integer, float and memo columns.
struct ReadTableColumn
{
    QString name;
    TFieldType type;
    int size;
};

// Writes a local table file with the given columns and rows (row values as text).
void writeLocalTable(const QString &path, TTableType type, const std::vector<ReadTableColumn> &columns,
                     const std::vector<QStringList> &rows, int languageByte = -1, int level = 0)
{
    // The type, level, language byte and columns describe the file to be made, so they have to be
    // set before CreateTable. A caller that leaves out the last two arguments passes -1 for the
    // language byte and 0 for the level.
    TTable t;
    t.TableName = path;
    t.TableType = type;
    t.TableLevel = level;
    t.LanguageByte = languageByte;
    for (const ReadTableColumn &c : columns)
        t.FieldDefs.Add(c.name, c.type, c.size);
    t.CreateTable();
    t.Open();
    for (const QStringList &r : rows) {
        t.Append();
        // A null QString leaves its field unassigned, so the stored record holds a null there. An
        // empty but non-null string would be assigned like other text. Tests use this to tell a
        // missing value from a written one.
        for (int i = 0; i < r.size(); ++i)
            if (!r[i].isNull())
                t.Fields(i)->setAsString(r[i]);
        t.Post();
    }
    t.Close();
}

// Reads by row number instead of stepping through the dataset, so the current record stays where
// it was. The Paradox test counts on that: after two calls it still looks at PRICE of record 1.
QStringList columnTexts(TClientDataSet &cds, const QString &field)
{
    QStringList out;
    for (int r = 0; r < cds.rowCount(); ++r)
        out << cds.rowText(r, cds.FieldByName(field).Index());
    return out;
}

// Gives one byte of a file on disk. The offset must lie inside the file, because QByteArray::at
// does not accept an index past the end. A file that cannot be opened gives char(-1), which looks
// the same as a stored 0xFF.
char byteAt(const QString &path, int offset)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return char(-1);
    return f.readAll().at(offset);
}

// Overwrites one byte in place. ReadWrite keeps the existing contents, while WriteOnly alone would
// cut the file to nothing first. A failed ASSERT_TRUE leaves this helper only; the calling test
// goes on running.
void setByteAt(const QString &path, int offset, char value)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.seek(offset);
    f.write(&value, 1);
}

// A variant name no other test process uses, removed from the local folder afterwards.
class LocalVariantName
{
public:
    // The name is a letter and 12 hexadecimal digits, 13 characters in all. It holds no dots,
    // slashes or other signs that the variant name rules replace, so the file name is exactly this
    // name plus ".ini".
    LocalVariantName() : name_(QStringLiteral("t") + QUuid::createUuid().toString(QUuid::Id128).left(12)) {}
    // The result of the removal is ignored, so a test that saved nothing under the name is fine
    // too. A folder of that name is not removed by this call.
    ~LocalVariantName() { QFile::remove(GetLocalTab2TabDir() + name_ + QStringLiteral(".ini")); }
    const QString &name() const { return name_; }

private:
    QString name_;
};

// Gives each test its own working folder by pointing TMPDIR at it, and puts back the process-wide
// settings afterwards. Tests then check leftInWorkTmp to see whether the loader removed its
// copies, on success and after errors alike.
class ReadTableTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        InstallBDEHelpers();
        // The working copies go into this test's own temporary folder, so that what is
        // left behind can be seen.
        oldTmp_ = qgetenv("TMPDIR");
        workTmp = tmp.path() + QStringLiteral("/worktmp");
        // The folder has to exist before the loader runs. Listing a folder that is not there also
        // gives an empty list, so without this step the checks for leftovers could pass without
        // proving anything.
        QDir().mkpath(workTmp);
        qputenv("TMPDIR", workTmp.toLocal8Bit());
    }
    void TearDown() override
    {
        // qgetenv gives an empty array both for a variable that was not set and for one set to
        // nothing. In both cases the variable ends up unset.
        if (oldTmp_.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", oldTmp_);
        // The version provider and the common folder are shared by the whole process. A test that
        // sets either one would otherwise change the result of the tests that run after it.
        SetBDEVersionProvider(nullptr);
        Tab2TabCommonDir.clear();
    }
    QStringList leftInWorkTmp() const
    {
        // Hidden is asked for so that files starting with a dot count as leftovers too. The "."
        // and ".." entries are left out, since with them the list would never be empty.
        return QDir(workTmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    QString workTmp;

private:
    QByteArray oldTmp_;
};

TEST_F(ReadTableTest, ParadoxTableWithIdFieldGivesAutoIncrementThenColumnsAsText)
{
    const QString file = tmp.file(QStringLiteral("goods.db"));
    writeLocalTable(file, ttParadox,
                    {{QStringLiteral("NAME"), ftString, 20}, {QStringLiteral("QTY"), ftInteger, 0},
                     {QStringLiteral("PRICE"), ftFloat, 0}},
                    {{QStringLiteral("Аспирин"), QStringLiteral("5"), QStringLiteral("12,5")},
                     {QStringLiteral("Бинт"), QStringLiteral("7"), QString()}});
    TClientDataSet cds;
    // The fourth argument names the record number field and the fifth the spare field; an empty
    // name adds no field. Here only "ID" is given, so the result has 1 + 3 = 4 fields.
    ASSERT_TRUE(ReadTableFromParams(&cds, file, QString(), QStringLiteral("ID"), QString(), rtdParadox, ctNone));
    ASSERT_EQ(cds.FieldCount(), 4);
    EXPECT_EQ(cds.Fields(0)->FieldName(), QStringLiteral("ID"));
    EXPECT_EQ(cds.Fields(0)->DataType(), ftAutoInc);
    EXPECT_EQ(cds.Fields(1)->FieldName(), QStringLiteral("NAME"));
    EXPECT_EQ(cds.Fields(1)->DataType(), ftString);
    EXPECT_EQ(cds.Fields(1)->Size(), 20);
    // A string column keeps its own size, 20 for NAME. The integer QTY arrives as a string field
    // of size 100 instead.
    EXPECT_EQ(cds.Fields(2)->DataType(), ftString);
    EXPECT_EQ(cds.Fields(2)->Size(), 100);
    EXPECT_EQ(cds.RecordCount(), 2);
    EXPECT_EQ(cds.RecNo(), 1);
    EXPECT_EQ(columnTexts(cds, QStringLiteral("NAME")), (QStringList{QStringLiteral("Аспирин"), QStringLiteral("Бинт")}));
    EXPECT_EQ(columnTexts(cds, QStringLiteral("QTY")), (QStringList{QStringLiteral("5"), QStringLiteral("7")}));
    EXPECT_TRUE(cds.FieldByName(QStringLiteral("PRICE")).IsNull() == false);
    // The second row was written with a null PRICE. Although the columns arrive as text, the null
    // must stay a null and not turn into an empty string.
    cds.Last();
    EXPECT_TRUE(cds.FieldByName(QStringLiteral("PRICE")).IsNull());
    EXPECT_TRUE(leftInWorkTmp().isEmpty()) << leftInWorkTmp().join(u' ').toStdString();
    // The loader has to enable the controls again before it returns, or views attached to the
    // dataset would stop following it.
    EXPECT_FALSE(cds.ControlsDisabled());
}

TEST_F(ReadTableTest, CompanionFilesTravelWithTheWorkingCopy)
{
    // A text table needs its ".SCH", a Paradox memo its ".MB".
    const QString text = tmp.file(QStringLiteral("stock.txt"));
    writeLocalTable(text, ttASCII, {{QStringLiteral("CODE"), ftString, 6}, {QStringLiteral("QTY"), ftInteger, 0}},
                    {{QStringLiteral("A1"), QStringLiteral("3")}, {QStringLiteral("B2"), QStringLiteral("4")}});
    // The companion may be written with either case of its extension. On a case-sensitive file
    // system these are two different names, so both are tried.
    ASSERT_TRUE(QFile::exists(tmp.file(QStringLiteral("stock.sch"))) || QFile::exists(tmp.file(QStringLiteral("stock.SCH"))));
    TClientDataSet cds;
    ASSERT_TRUE(ReadTableFromParams(&cds, text, QString(), QStringLiteral("N"), QString(), rtdAsciiTable, ctNone));
    EXPECT_EQ(columnTexts(cds, QStringLiteral("CODE")), (QStringList{QStringLiteral("A1"), QStringLiteral("B2")}));
    // The record number field works for a text table as well: two rows give "1" and "2".
    EXPECT_EQ(columnTexts(cds, QStringLiteral("N")), (QStringList{QStringLiteral("1"), QStringLiteral("2")}));

    const QString memo = tmp.file(QStringLiteral("notes.db"));
    // 300 letters, a line break and 5 more letters make 306 characters. The comparison below
    // therefore covers a long value with more than one line, and a cut at the line break would
    // show.
    const QString longText = QString(300, u'ж') + QStringLiteral("\nконец");
    writeLocalTable(memo, ttParadox, {{QStringLiteral("NOTE"), ftMemo, 0}}, {{longText}});
    // The dataset still holds the fields of the text table. The load has to replace them, and with
    // no extra names given the memo becomes field 0.
    ASSERT_TRUE(ReadTableFromParams(&cds, memo, QString(), QString(), QString(), rtdParadox, ctNone));
    EXPECT_EQ(cds.Fields(0)->DataType(), ftMemo);
    EXPECT_EQ(cds.Fields(0)->AsString(), longText);
    EXPECT_TRUE(leftInWorkTmp().isEmpty());
}

TEST_F(ReadTableTest, EveryDbfDriverNumbersTheRecordsAndLeavesTheSpareFieldEmpty)
{
    const QString file = tmp.file(QStringLiteral("PRICE.DBF"));
    // The language byte 201 passed at the end is the value ReadTableDecodeDBFByte returns for
    // index 3, the correction that the header test below applies.
    writeLocalTable(file, ttDBase, {{QStringLiteral("NAME"), ftString, 30}, {QStringLiteral("CODE"), ftString, 8}},
                    {{QStringLiteral("A"), QStringLiteral("001")},
                     {QStringLiteral("B"), QStringLiteral("002")},
                     {QStringLiteral("C"), QStringLiteral("003")}},
                    201);
    for (int driver : {int(rtdUniversal), int(rtdDBase), int(rtdFoxPro), int(rtdDbfAdo), int(rtdDbfBuiltIn)}) {
        SCOPED_TRACE(driver);
        // A new dataset for each driver, so that fields or rows left from the previous driver
        // cannot satisfy the checks.
        TClientDataSet cds;
        ASSERT_TRUE(ReadTableFromParams(&cds, file, QString(), QStringLiteral("RECID"), QStringLiteral("SPARE"),
                                        driver, ctNone));
        ASSERT_EQ(cds.FieldCount(), 4);
        // The DBF paths number the records in a plain integer field, where the Paradox path gives
        // an auto-increment one.
        EXPECT_EQ(cds.Fields(0)->DataType(), ftInteger);
        EXPECT_EQ(cds.Fields(1)->FieldName(), QStringLiteral("SPARE"));
        EXPECT_EQ(cds.Fields(1)->Size(), 10);
        EXPECT_EQ(columnTexts(cds, QStringLiteral("RECID")),
                  (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
        // A null QString compares equal to an empty one, so this accepts a null as well as an
        // empty text in the spare field.
        EXPECT_EQ(columnTexts(cds, QStringLiteral("SPARE")), (QStringList{QString(), QString(), QString()}));
        EXPECT_EQ(columnTexts(cds, QStringLiteral("NAME")),
                  (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
        // CODE is a character column, so the leading zeros must survive: "001" may not become "1".
        EXPECT_EQ(columnTexts(cds, QStringLiteral("CODE")),
                  (QStringList{QStringLiteral("001"), QStringLiteral("002"), QStringLiteral("003")}));
    }
    EXPECT_TRUE(leftInWorkTmp().isEmpty());
}

TEST_F(ReadTableTest, NamesEqualAfterCleaningAreToldApartOnTheEnginePathOnly)
{
    const QString file = tmp.file(QStringLiteral("names.db"));
    // Both "-" and "." become "_" in a field name, so "A-B" and "A.B" both turn into "A_B". The
    // first column keeps that name and the second has to get another one.
    writeLocalTable(file, ttParadox, {{QStringLiteral("A-B"), ftString, 5}, {QStringLiteral("A.B"), ftString, 5}},
                    {{QStringLiteral("x"), QStringLiteral("y")}});
    TClientDataSet cds;
    ASSERT_TRUE(ReadTableFromParams(&cds, file, QString(), QString(), QString(), rtdParadox, ctNone));
    ASSERT_EQ(cds.FieldCount(), 2);
    EXPECT_EQ(cds.Fields(0)->FieldName(), QStringLiteral("A_B"));
    // The new name itself is left open. It only has to differ without regard to case, as field
    // names are looked up that way. The value "y" then shows that the renamed field still reads
    // its own column.
    EXPECT_NE(cds.Fields(1)->FieldName().toUpper(), QStringLiteral("A_B"));
    EXPECT_EQ(cds.Fields(1)->AsString(), QStringLiteral("y"));
}

TEST_F(ReadTableTest, HeaderCorrectionChangesOnlyTheWorkingCopy)
{
    const QString file = tmp.file(QStringLiteral("RUS.DBF"));
    writeLocalTable(file, ttDBase, {{QStringLiteral("NAME"), ftString, 20}}, {{QStringLiteral("Аспирин")}}, 201, 3);
    // Byte 29 of a DBF header names the code page of the text. Setting it to 0 leaves the text
    // itself as it was written, so only the reading of it changes.
    setByteAt(file, 29, 0);
    // Taken after the byte is set to 0, so the later comparison shows that the load changed
    // nothing in the whole source file, beyond the one byte checked separately.
    const QByteArray before = tmp.read(QStringLiteral("RUS.DBF"));

    TClientDataSet cds;
    // The last argument, 3, picks the byte 201 from the list of corrections. The copy gets 201 at
    // offset 29 and reads as Cyrillic, while the source file keeps its 0.
    ASSERT_TRUE(ReadTableFromParams(&cds, file, QString(), QString(), QString(), rtdDbfBuiltIn, ctNone, 3));
    EXPECT_EQ(cds.Fields(0)->AsString(), QStringLiteral("Аспирин"));
    EXPECT_EQ(byteAt(file, 29), 0);
    EXPECT_EQ(tmp.read(QStringLiteral("RUS.DBF")), before);

    // Without the correction the zero byte reads as the DOS page.
    ASSERT_TRUE(ReadTableFromParams(&cds, file, QString(), QString(), QString(), rtdDbfBuiltIn, ctNone, 0));
    EXPECT_NE(cds.Fields(0)->AsString(), QStringLiteral("Аспирин"));
}

TEST_F(ReadTableTest, HeaderCorrectionOfAFileThatIsNoDbfRaisesAndCleansUp)
{
    const QString file = tmp.write(QStringLiteral("list.txt"), QByteArrayLiteral("A\tB\r\n1\t2\r\n"));
    TClientDataSet cds;
    // The file is tab-separated text, so there is no DBF header to correct. The error has to leave
    // the loader with the controls enabled again and the working copy removed.
    EXPECT_THROW(ReadTableFromParams(&cds, file, QString(), QString(), QString(), rtdDBase, ctNone, 3),
                 std::exception);
    EXPECT_FALSE(cds.ControlsDisabled());
    EXPECT_TRUE(leftInWorkTmp().isEmpty());
}

TEST_F(ReadTableTest, MissingFileIsReportedBeforeAnythingIsTouched)
{
    TClientDataSet cds;
    cds.FieldDefs.Add(QStringLiteral("A"), ftString, 5);
    // The dataset is opened beforehand so that the check at the end can tell whether the failed
    // call closed it.
    cds.CreateDataSet();
    const QString missing = tmp.file(QStringLiteral("none.dbf"));
    try {
        // The name is passed in double quotes. The loader takes them off: the expected message
        // holds just the one pair that belongs to its own text.
        ReadTableFromParams(&cds, QLatin1Char('"') + missing + QLatin1Char('"'), QString());
        FAIL() << "no error";
    } catch (const kw::Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Файл \"") + missing + QStringLiteral("\" не найден"));
    }
    EXPECT_TRUE(cds.Active());
    EXPECT_TRUE(leftInWorkTmp().isEmpty());
}

TEST_F(ReadTableTest, EngineCheckFailureRaisesForTheEngineDriversOnly)
{
    // A provider that returns 0 makes the engine check fail. TearDown sets it back to null.
    SetBDEVersionProvider([] { return 0; });
    const QString file = tmp.file(QStringLiteral("T.DBF"));
    writeLocalTable(file, ttDBase, {{QStringLiteral("A"), ftString, 5}}, {{QStringLiteral("1")}});
    TClientDataSet cds;
    try {
        ReadTableFromParams(&cds, file, QString(), QString(), QString(), rtdDBase, ctNone);
        FAIL() << "no error";
    } catch (const kw::Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Не могу проинициализировать BDE"));
    }
    EXPECT_FALSE(cds.ControlsDisabled());
    EXPECT_TRUE(leftInWorkTmp().isEmpty());
    // The built-in DBF driver does not need the engine check.
    EXPECT_TRUE(ReadTableFromParams(&cds, file, QString(), QString(), QString(), rtdDbfBuiltIn, ctNone));
}

TEST_F(ReadTableTest, UniversalDriverReadsNothingOfAnUnknownKind)
{
    const QString file = tmp.write(QStringLiteral("prices.csv"), QByteArrayLiteral("A;B\r\n1;2\r\n"));
    TClientDataSet cds;
    cds.FieldDefs.Add(QStringLiteral("A"), ftString, 5);
    cds.CreateDataSet();
    // A file kind that the default driver does not know gives false instead of an error. The
    // dataset, open before the call, ends up closed, unlike in the missing file case, where it
    // stays open.
    EXPECT_FALSE(ReadTableFromParams(&cds, file, QString()));
    EXPECT_FALSE(cds.Active());
    EXPECT_TRUE(leftInWorkTmp().isEmpty());
}

TEST_F(ReadTableTest, ClientDataSetFileIsReadUnderTheTextAndExcelDrivers)
{
    TClientDataSet src;
    src.FieldDefs.Add(QStringLiteral("CODE"), ftInteger);
    src.FieldDefs.Add(QStringLiteral("NAME"), ftString, 20);
    src.CreateDataSet();
    src.Append();
    src.Fields(0)->setAsInteger(7);
    src.Fields(1)->setAsString(QStringLiteral("Йод"));
    src.Post();
    const QString file = tmp.file(QStringLiteral("pack.xml"));
    src.SaveToFile(file);
    for (int driver : {int(rtdUniversal), int(rtdDelimitedText), int(rtdExcel), int(rtdExcelCells)}) {
        SCOPED_TRACE(driver);
        TClientDataSet cds;
        // A name for the record number field is passed but has no effect here. The saved dataset
        // comes back with its own 2 fields, not 3.
        ASSERT_TRUE(ReadTableFromParams(&cds, file, QString(), QStringLiteral("IGNORED"), QString(), driver));
        ASSERT_EQ(cds.FieldCount(), 2);
        EXPECT_EQ(cds.Fields(0)->AsInteger(), 7);
        EXPECT_EQ(cds.Fields(1)->AsString(), QStringLiteral("Йод"));
    }
}

TEST_F(ReadTableTest, SupplierWorkbookIsReadFromTheSheetActiveOnOpening)
{
    // The fixture opens on its stock sheet ("Код", "Остаток", three rows).
    for (const char *name : {"price.xlsx", "price.xls"}) {
        SCOPED_TRACE(name);
        const QString file = kw::test::sourceDir() + QStringLiteral("/tests/grids/data/") + QLatin1String(name);
        // These workbooks lie in the source tree and not in the temporary folder. Their bytes are
        // kept here and compared after the load, because reading must not write to them.
        const QByteArray before = [&] {
            QFile f(file);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        TClientDataSet cds;
        ASSERT_TRUE(ReadTableFromParams(&cds, file, QString(), QStringLiteral("ID"), QString(), rtdUniversal, ctNone));
        ASSERT_EQ(cds.FieldCount(), 2);  // the extra fields belong to the table paths only
        EXPECT_EQ(cds.Fields(0)->FieldName(), QStringLiteral("Код"));
        EXPECT_EQ(cds.Fields(1)->FieldName(), QStringLiteral("Остаток"));
        EXPECT_EQ(cds.RecordCount(), 3);
        EXPECT_EQ(cds.RecNo(), 1);
        QFile after(file);
        ASSERT_TRUE(after.open(QIODevice::ReadOnly));
        EXPECT_EQ(after.readAll(), before);
    }
    EXPECT_TRUE(leftInWorkTmp().isEmpty());
}

TEST_F(ReadTableTest, DelimitedTextHonoursTabAndDelimiter)
{
    const QString semi = tmp.write(QStringLiteral("semi.txt"), QByteArrayLiteral("A;B\r\n1;2\r\n"));
    const QString tabs = tmp.write(QStringLiteral("tabs.txt"), QByteArrayLiteral("A\tB\r\n1\t2\r\n"));
    const struct
    {
        QString file;
        bool checkTab;
        QString delimiter;
        int fields;
    } cases[] = {{semi, false, QStringLiteral(";"), 2},
                 {semi, true, QStringLiteral(";"), 1},   // the tab wins
                 {tabs, false, QString(), 2},            // no delimiter: tab
                 {semi, false, QString(), 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.delimiter.toStdString() + (c.checkTab ? " tab" : ""));
        TClientDataSet cds;
        // With "A;B" split at ";" there are 2 fields. With checkTab set, or with an empty
        // delimiter, the same line is split at tabs; it has none, so it stays 1 field.
        ASSERT_TRUE(ReadTableFromParams(&cds, c.file, QString(), QString(), QString(), rtdDelimitedText, ctNone, 0,
                                        false, 0, QString(), c.checkTab, c.delimiter));
        EXPECT_EQ(cds.FieldCount(), c.fields);
        // The first line supplies the field names, so the two lines of each file give one record.
        EXPECT_EQ(cds.RecordCount(), 1);
    }
}

TEST_F(ReadTableTest, StoredVariantReplacesTheParameters)
{
    const QString file = tmp.write(QStringLiteral("price.txt"), QByteArrayLiteral("CODE;NAME\r\n1;Aspirin\r\n2;Bint\r\n"));
    LocalVariantName variant;
    TMemIniFile ini;
    TReadTableParams p;
    p.Driver = rtdDelimitedText;
    p.Decode = ctNone;
    p.Delimiter = QStringLiteral(";");
    WriteTableParamsToIni(ini, p, file);
    SaveTab2TabVariantIni(variant.name(), ini);

    TClientDataSet cds;
    // The driver passed here is an Excel one, which does not fit the file. Getting 2 named fields
    // proves that the stored driver and delimiter were used in place of the arguments.
    ASSERT_TRUE(ReadTableFromParams(&cds, file, variant.name(), QString(), QString(), rtdExcel));
    ASSERT_EQ(cds.FieldCount(), 2);
    EXPECT_EQ(cds.Fields(1)->FieldName(), QStringLiteral("NAME"));
    EXPECT_EQ(columnTexts(cds, QStringLiteral("NAME")), (QStringList{QStringLiteral("Aspirin"), QStringLiteral("Bint")}));

    // A variant that does not exist is ignored: the parameters stand.
    EXPECT_TRUE(ReadTableFromParams(&cds, file, QStringLiteral("no such variant"), QString(), QString(),
                                    rtdDelimitedText, ctNone, 0, false, 0, QString(), false, QStringLiteral(";")));
    EXPECT_EQ(cds.FieldCount(), 2);
}

TEST_F(ReadTableTest, VariantKeysRoundTripAndKeepTheFieldPairing)
{
    Tab2TabCommonDir = tmp.file(QStringLiteral("shared"));
    // The suffix in a variant name says where it is kept. It is not part of the file name: this
    // variant lives in "Прайс Катрен.ini" under the common folder.
    const QString name = QStringLiteral("Прайс Катрен") + Tab2TabSuffix(t2tCommon);
    const QString path = GetCommonTab2TabDir() + QStringLiteral("Прайс Катрен.ini");
    tmp.write(QStringLiteral("shared/Tab2Tab/Прайс Катрен.ini"),
              QStringLiteral("[FIELDS]\nКод товара=CODE\nЦена=PRICE\n").toUtf8());

    TReadTableParams p;
    p.Driver = rtdExcelRange;
    p.Decode = ctOem2ANSI;
    p.DecodeDBF = 4;
    p.NoHeader = true;
    p.MissRows = 3;
    p.MissRowsToString = QStringLiteral("Наименование");
    p.StopField = QStringLiteral("CODE");
    p.CheckTab = true;
    p.Delimiter = QStringLiteral("|");
    p.NoCSVAlgoritm = true;
    p.NullF = true;
    p.NullFNum = 2;
    p.NoString = QStringLiteral("Итого");
    p.UseFormatCells = xfcFormat;
    TMemIniFile ini;
    // The existing variant is loaded before the parameters are written into it and saved. Starting
    // from an empty ini would drop the [FIELDS] section, which is read back further down.
    ASSERT_TRUE(LoadTab2TabVariantIni(name, ini));
    WriteTableParamsToIni(ini, p, QStringLiteral("/data/price.xls"));
    SaveTab2TabVariantIni(name, ini);

    // Reads the file directly, by section and key. A round trip alone would still pass if a key
    // were renamed in both the writer and the reader, and files already stored would stop working.
    TIniFile onDisk(path);
    EXPECT_EQ(onDisk.ReadString(QStringLiteral("xls_txt"), QStringLiteral("no_header"), QString()), QStringLiteral("1"));
    EXPECT_EQ(onDisk.ReadString(QStringLiteral("txt"), QStringLiteral("check_null_field"), QString()),
              QStringLiteral("1"));
    EXPECT_EQ(onDisk.ReadString(QStringLiteral("common"), QStringLiteral("filename"), QString()),
              QStringLiteral("/data/price.xls"));

    TReadTableParams back;
    ASSERT_TRUE(LoadReadTableVariant(name, back));
    EXPECT_EQ(back.Driver, p.Driver);
    EXPECT_EQ(back.Decode, p.Decode);
    EXPECT_EQ(back.DecodeDBF, p.DecodeDBF);
    EXPECT_EQ(back.NoHeader, p.NoHeader);
    EXPECT_EQ(back.MissRows, p.MissRows);
    EXPECT_EQ(back.MissRowsToString, p.MissRowsToString);
    EXPECT_EQ(back.StopField, p.StopField);
    EXPECT_EQ(back.CheckTab, p.CheckTab);
    EXPECT_EQ(back.Delimiter, p.Delimiter);
    EXPECT_EQ(back.NoCSVAlgoritm, p.NoCSVAlgoritm);
    EXPECT_EQ(back.NullF, p.NullF);
    EXPECT_EQ(back.NullFNum, p.NullFNum);
    EXPECT_EQ(back.NoString, p.NoString);
    EXPECT_EQ(back.UseFormatCells, p.UseFormatCells);

    QStringList fields;
    ASSERT_TRUE(LoadTab2TabVariant(fields, name));
    EXPECT_EQ(fields, (QStringList{QStringLiteral("Код товара=CODE"), QStringLiteral("Цена=PRICE")}));

    // Missing keys keep the current values, except the cell format, which reads as 0.
    TMemIniFile sparse;
    sparse.WriteString(QStringLiteral("txt"), QStringLiteral("delimiter"), QStringLiteral(","));
    // Starts as a copy of p and reads an ini with the delimiter alone. The delimiter goes from "|"
    // to "," and the other checked values stay, while the cell format falls from xfcFormat to
    // xfcDefault.
    TReadTableParams kept = p;
    ReadTableParamsFromIni(sparse, kept);
    EXPECT_EQ(kept.Delimiter, QStringLiteral(","));
    EXPECT_EQ(kept.Driver, p.Driver);
    EXPECT_EQ(kept.NoString, p.NoString);
    EXPECT_EQ(kept.NullFNum, p.NullFNum);
    EXPECT_EQ(kept.UseFormatCells, xfcDefault);
}

TEST_F(ReadTableTest, VariantNamesStayInsideTheirFolder)
{
    Tab2TabCommonDir = tmp.file(QStringLiteral("shared"));
    const QString local = GetLocalTab2TabDir();
    const QString common = GetCommonTab2TabDir();
    // Path separators and leading dots are dropped, so "../../etc/passwd" becomes "etcpasswd.ini",
    // and ":" and "*" become "_", so "a:b*c" becomes "a_b_c.ini". Spaces around the name and
    // before the suffix are trimmed. Where nothing remains, as with ".." or " / ", the file name
    // is empty.
    const struct
    {
        QString name;
        QString file;
        TTab2TabPlace place;
    } cases[] = {
        {QStringLiteral("prices"), local + QStringLiteral("prices.ini"), t2tLocal},
        {QStringLiteral("prices -(общ)"), common + QStringLiteral("prices.ini"), t2tCommon},
        {QStringLiteral("  prices   -(общ)"), common + QStringLiteral("prices.ini"), t2tCommon},
        {QStringLiteral("../../etc/passwd"), local + QStringLiteral("etcpasswd.ini"), t2tLocal},
        {QStringLiteral("..\\..\\x -(общ)"), common + QStringLiteral("x.ini"), t2tCommon},
        {QStringLiteral("a:b*c"), local + QStringLiteral("a_b_c.ini"), t2tLocal},
        {QStringLiteral(".."), QString(), t2tLocal},
        {QStringLiteral(" / "), QString(), t2tLocal},
        {QStringLiteral("x -(база)"), QString(), t2tDatabase},  // no store
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        TTab2TabPlace place;
        EXPECT_EQ(Tab2TabVariantFileName(c.name, &place), c.file);
        // The place is reported even when the file name is empty, as for the database variant
        // without a store.
        EXPECT_EQ(place, c.place);
    }
    TMemIniFile ini;
    // Saving under a name that leaves nothing raises an error, so the caller learns that no
    // variant was written.
    EXPECT_THROW(SaveTab2TabVariantIni(QStringLiteral(".."), ini), kw::Exception);

    // Without a common folder, a common variant has no file name at all. It must not fall back to
    // the local folder, where it would mix with the local variants.
    Tab2TabCommonDir.clear();
    EXPECT_EQ(GetCommonTab2TabDir(), QString());
    EXPECT_EQ(Tab2TabVariantFileName(QStringLiteral("prices -(общ)")), QString());
}

TEST_F(ReadTableTest, ListingGoesStoreCommonLocalAndConvertsOldFiles)
{
    // The store is not passed to the calls below; they find it by themselves. It has to be deleted
    // by hand, since it would otherwise live as long as the application and show up in later
    // tests.
    auto *store = new MemoryDBFiles(qApp);
    store->Put(QStringLiteral("Tab2Tab\\склад.ini"), QByteArrayLiteral("[FIELDS]\nA=B\n"));
    // Lies outside Tab2Tab and must not be listed. If it were, it would push the common variants
    // away from positions 1 and 2.
    store->Put(QStringLiteral("Reports\\other.ini"), QByteArrayLiteral("[x]\n"));
    Tab2TabCommonDir = tmp.file(QStringLiteral("shared"));
    tmp.write(QStringLiteral("shared/Tab2Tab/prices"), QStringLiteral("Код товара=CODE\r\nЦена=PRICE\r\n").toUtf8());
    tmp.write(QStringLiteral("shared/Tab2Tab/defects.ini"), QByteArrayLiteral("[FIELDS]\n"));
    LocalVariantName local;
    TMemIniFile ini;
    ini.WriteString(QStringLiteral("FIELDS"), QStringLiteral("A"), QStringLiteral("B"));
    SaveTab2TabVariantIni(local.name(), ini);

    QStringList items;
    ListTab2TabVariants(items);
    delete store;

    // One variant from the store, two common ones and one local make 4. The local folder is not
    // part of the temporary folder and may hold others, so the size is a lower bound and the local
    // name is searched for.
    ASSERT_GE(items.size(), 4);
    EXPECT_EQ(items[0], QStringLiteral("склад -(база)"));
    QStringList common = items.mid(1, 2);
    // The order inside the common group is not fixed, so it is sorted before the comparison.
    common.sort();
    EXPECT_EQ(common, (QStringList{QStringLiteral("defects -(общ)"), QStringLiteral("prices -(общ)")}));
    EXPECT_TRUE(items.mid(3).contains(local.name()));

    // Listing converts a variant in the old form, a bare list of pairs in a file without an
    // extension. The pairs move to the [FIELDS] section of "prices.ini" and the old file goes
    // away.
    EXPECT_FALSE(QFile::exists(tmp.file(QStringLiteral("shared/Tab2Tab/prices"))));
    TIniFile converted(tmp.file(QStringLiteral("shared/Tab2Tab/prices.ini")));
    EXPECT_EQ(converted.ReadString(QStringLiteral("FIELDS"), QStringLiteral("Цена"), QString()), QStringLiteral("PRICE"));
    QStringList fields;
    Tab2TabCommonDir = tmp.file(QStringLiteral("shared"));
    ASSERT_TRUE(LoadTab2TabVariant(fields, QStringLiteral("prices -(общ)")));
    EXPECT_EQ(fields, (QStringList{QStringLiteral("Код товара=CODE"), QStringLiteral("Цена=PRICE")}));
}

TEST_F(ReadTableTest, DatabasePlaceVariantsLiveInTheStore)
{
    auto *store = new MemoryDBFiles(qApp);
    const QString name = QStringLiteral("общий прайс") + Tab2TabSuffix(t2tDatabase);
    TMemIniFile ini;
    ini.WriteString(QStringLiteral("FIELDS"), QStringLiteral("Цена"), QStringLiteral("PRICE"));
    SaveTab2TabVariantIni(name, ini);
    // Names in the store use a backslash between folder and file, whatever the platform.
    EXPECT_TRUE(store->FileExists(QStringLiteral("Tab2Tab\\общий прайс.ini")));
    QStringList fields;
    EXPECT_TRUE(LoadTab2TabVariant(fields, name));
    EXPECT_EQ(fields, QStringList{QStringLiteral("Цена=PRICE")});
    EXPECT_TRUE(DeleteTab2TabVariant(name));
    EXPECT_FALSE(LoadTab2TabVariant(fields, name));
    EXPECT_FALSE(LoadTab2TabVariant(fields, QString()));
    delete store;
    // With the store gone, a database variant counts as missing and gives false; no error is
    // raised.
    EXPECT_FALSE(LoadTab2TabVariant(fields, name));
}

TEST_F(ReadTableTest, UnreadableVariantCountsAsMissing)
{
    LocalVariantName variant;
    const QString path = GetLocalTab2TabDir() + variant.name() + QStringLiteral(".ini");
    QDir().mkpath(path);  // a folder where the file should be
    TReadTableParams p;
    p.Delimiter = QStringLiteral(";");
    EXPECT_FALSE(LoadReadTableVariant(variant.name(), p));
    EXPECT_EQ(p.Delimiter, QStringLiteral(";"));
    // LocalVariantName removes a file, not a folder, so the test takes its folder away itself.
    QDir().rmdir(path);
}

TEST(ReadTableLists, TextsInTheOrderOfTheirNumbers)
{
    const QStringList drivers = ReadTableDriverNames();
    ASSERT_EQ(drivers.size(), 11);
    EXPECT_EQ(drivers[0], QStringLiteral("Универсальный"));
    // The driver constants serve as indexes into the list, so a text inserted or moved in the
    // middle would show the wrong driver for the numbers after it.
    EXPECT_EQ(drivers[rtdDelimitedText], QStringLiteral("TXT - текстовый файл с разделителями"));
    EXPECT_EQ(drivers[rtdDbfBuiltIn], QStringLiteral("DBF - файлы DBase (встроенный драйвер)"));
    EXPECT_EQ(ReadTableDecodeNames().at(ctNone), QStringLiteral("Без изменений"));
    const int bytes[] = {0, 87, 38, 201, 101};
    // Index 0 stands for no correction; the header test passes 0 and the byte stays as it is. The
    // indexes 1 to 4 choose the byte that is written.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(ReadTableDecodeDBFByte(i), bytes[i]);
    EXPECT_EQ(ReadTableDecodeDBFNames().size(), 5);
    EXPECT_EQ(ReadTableFormatCellsNames().size(), 3);
}

}  // namespace
