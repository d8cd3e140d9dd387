// The producers' price registries written into Velmora's "prodcm" and
// "prodcens": fixture tables made by the table engine, the embedded database
// with registries and own codes, the registry list automation object in-process.
#include "app/DMTestSupport.h"

#include "app/ExchangeTypes.h"
#include "app/UserProgramUnit.h"
#include "automation/AutomationServerUnit.h"
#include "integration/TolmarSyncUnit.h"
#include "integration/VelmoraRegistryPhases.h"
#include "integration/VelmoraRunContext.h"
#include "VelmoraFixture.h"
#include "platform/dispatch/ComServer.h"
#include "platform/rtl/Exception.h"
#include "platform/tables/Session.h"
#include "platform/tables/Table.h"
#include "support/QStringPrint.h"

#include <QTextEdit>

#include <map>

using namespace apptest;

namespace {

// Runs SyncProducerRegistries in this process against small Paradox tables and the embedded
// database, and checks both the rows it writes and the lines it logs. SetUp makes the tables empty
// and fills the database with one registry of two rows; run() does one synchronisation with a
// fresh context, and cmRows() and censRows() read the result back through the table engine. Tests
// that need a particular moment inside a run build the context themselves and use the log sink's
// StopWhen callback. One last test goes through the window instead and expects the same three
// rows.
const QString kAlias = QStringLiteral("VELMORA_REG_TEST");

// The fields of one "prodcens" row that the tests look at. "tolmar" holds the id of the registry
// row it came from, such as 51, and 0 for a row of Velmora's own.
struct CensRow
{
    qint64 id, reestr;
    QString nn;
    qint64 producer, tolmar;
    QString barcode, name;
};

class VelmoraRegistryTest : public DMTest
{
protected:
    // The alias and connections come before the tables and data that use them. The automation
    // factories are registered and the user program marked as logged in before any test starts a
    // run, because the registry list object is used in-process.
    void SetUp() override
    {
        DMTest::SetUp();
        AppSubscriberType = stWHS;
        folder = tmp.file(QStringLiteral("velmora"));
        QDir().mkpath(folder);
        Session().Close();
        Session().AddStandardAlias(kAlias, folder, QStringLiteral("PARADOX"));
        connectDM();
        RegisterAutomationFactories();
        FBUserProgram().Logged = true;
        makeTables();
        // Goods 1001 (own codes "A1" and the 11-character "ABCDEFGHIJK"), 1002 ("B2");
        // producer 2001 with own codes "5" and "7", 2002 with "007".
        for (const char *sql : {
                 "insert into goods_tolmar (id, name) values (101, 'Аспирин')",
                 "insert into goods_tolmar (id, name) values (102, 'Анальгин')",
                 "insert into goods (id, code, name) values (1001, 'A1', 'Аспирин')",
                 "insert into goods (id, code, name) values (1003, 'ABCDEFGHIJK', 'Аспирин длинный')",
                 "insert into goods (id, code, name) values (1002, 'B2', 'Анальгин')",
                 "insert into goods_codes (id, id_goods, id_goods_tolmar) values (1001, 1001, 101)",
                 "insert into goods_codes (id, id_goods, id_goods_tolmar) values (1003, 1003, 101)",
                 "insert into goods_codes (id, id_goods, id_goods_tolmar) values (1002, 1002, 102)",
                 "insert into producer_tolmar (id, name) values (201, 'Фарм')",
                 "insert into producer_tolmar (id, name) values (202, 'Мед')",
                 "insert into producer (id, code, name) values (2001, '5', 'Фарм')",
                 "insert into producer (id, code, name) values (2003, '7', 'Фарм 2')",
                 "insert into producer (id, code, name) values (2002, '007', 'Мед')",
                 "insert into producer_codes (id, id_producer, id_producer_tolmar) values (2001, 2001, 201)",
                 "insert into producer_codes (id, id_producer, id_producer_tolmar) values (2003, 2003, 201)",
                 "insert into producer_codes (id, id_producer, id_producer_tolmar) values (2002, 2002, 202)",
                 "insert into registry (id, name, isregistry, dateregistry, dateinput) "
                 "values (11, 'Реестр 1', 1, '2026-03-01', '2026-03-02')",
                 "insert into registry_rows (id, id_registry, name, form, id_goods_tolmar, id_producer_tolmar, price, "
                 "barcode) values (51, 11, 'Аспирин', 'таб', 101, 201, 12.5, '4 600000 00001 7')",
                 "insert into registry_rows (id, id_registry, name, form, id_goods_tolmar, id_producer_tolmar, price) "
                 "values (52, 11, 'Анальгин', 'таб', 102, 202, 7)",
             })
            exec(*other, QString::fromUtf8(sql));
    }
    void TearDown() override
    {
        // Undoes what is shared by the whole process. The phases matter after
        // WholeRunThroughTheWindow, which installs them; left in place they would reach tests that
        // run later.
        FBUserProgram().Logged = false;
        for (int i = 0; i < VelmoraPhaseCount; ++i)
            SetVelmoraPhase(TVelmoraPhase(i), {});
        Session().Close();
        Session().DeleteAlias(kAlias);
        DMTest::TearDown();
    }
    // Creates both tables empty, with a primary key on "id" and a secondary index on field 2,
    // counted from 1. The index files are added after CreateTable(), since they are built beside
    // an existing table file.
    void makeTables()
    {
        TTable cm;
        cm.DatabaseName = kAlias;
        cm.TableName = QStringLiteral("prodcm.db");
        cm.FieldDefs.Add(QStringLiteral("id"), ftInteger);
        cm.FieldDefs.Add(QStringLiteral("id_tolmar"), ftFloat);
        cm.FieldDefs.Add(QStringLiteral("date_actual"), ftDate);
        cm.FieldDefs.Add(QStringLiteral("datereestr"), ftDate);
        cm.FieldDefs.Add(QStringLiteral("isreestr"), ftSmallint);
        cm.FieldDefs.Add(QStringLiteral("dateinput"), ftDate);
        cm.FieldDefs.Add(QStringLiteral("descr"), ftString, 60);
        cm.AddIndex(QStringLiteral("PK"), QStringLiteral("id"), ixPrimary | ixUnique);
        cm.CreateTable();
        kw::tables::ParadoxFile::addSecondaryIndexFiles(cm.FileName(), 2);  // "id_tolmar"

        TTable cens;
        cens.DatabaseName = kAlias;
        cens.TableName = QStringLiteral("prodcens.db");
        cens.FieldDefs.Add(QStringLiteral("id"), ftInteger);
        cens.FieldDefs.Add(QStringLiteral("id_reestr"), ftInteger);
        // Ten characters wide, as the own codes must fit: "A1" does, the eleven characters of
        // "ABCDEFGHIJK" do not.
        cens.FieldDefs.Add(QStringLiteral("nn"), ftString, 10);
        cens.FieldDefs.Add(QStringLiteral("producer"), ftInteger);
        cens.FieldDefs.Add(QStringLiteral("id_tolmar"), ftFloat);
        cens.FieldDefs.Add(QStringLiteral("cena"), ftFloat);
        cens.FieldDefs.Add(QStringLiteral("cenabaks"), ftFloat);
        cens.FieldDefs.Add(QStringLiteral("currbaks"), ftString, 10);
        cens.FieldDefs.Add(QStringLiteral("maxprocent"), ftSmallint);
        cens.FieldDefs.Add(QStringLiteral("maxprocent_opt"), ftSmallint);
        cens.FieldDefs.Add(QStringLiteral("name"), ftString, 60);
        cens.FieldDefs.Add(QStringLiteral("form"), ftString, 60);
        cens.FieldDefs.Add(QStringLiteral("name_producer"), ftString, 60);
        cens.FieldDefs.Add(QStringLiteral("name_country"), ftString, 40);
        // Room for thirteen digits, so '4 600000 00001 7' fits only once its spaces are taken out.
        cens.FieldDefs.Add(QStringLiteral("barcode"), ftString, 13);
        cens.FieldDefs.Add(QStringLiteral("date_start"), ftDate);
        cens.AddIndex(QStringLiteral("PK"), QStringLiteral("id"), ixPrimary | ixUnique);
        cens.CreateTable();
        kw::tables::ParadoxFile::addSecondaryIndexFiles(cens.FileName(), 2);  // "id_reestr"
    }
    // A row Velmora made itself (id_tolmar 0) in a registry of its own.
    void addVelmoraOwn()
    {
        // The header gets id 500 and the row points to it through id_reestr. The ids 500 and 900
        // lie well above those a first run gives out (1 to 3), so they do not collide.
        TTable cm;
        cm.DatabaseName = kAlias;
        cm.TableName = QStringLiteral("prodcm");
        cm.Open();
        cm.Append();
        cm.FieldByName(QStringLiteral("id")).setAsInteger(500);
        cm.FieldByName(QStringLiteral("id_tolmar")).setAsFloat(0);
        cm.FieldByName(QStringLiteral("descr")).setAsString(QStringLiteral("Свой"));
        cm.Post();
        TTable cens;
        cens.DatabaseName = kAlias;
        cens.TableName = QStringLiteral("prodcens");
        cens.Open();
        cens.Append();
        cens.FieldByName(QStringLiteral("id")).setAsInteger(900);
        cens.FieldByName(QStringLiteral("id_reestr")).setAsInteger(500);
        cens.FieldByName(QStringLiteral("id_tolmar")).setAsFloat(0);
        cens.FieldByName(QStringLiteral("name")).setAsString(QStringLiteral("Своё"));
        cens.Post();
    }
    // Reads through the engine, in whatever order the table gives, so a test that looks at single
    // rows sorts them first. The float id_tolmar converts exactly for ids this small.
    std::vector<CensRow> censRows()
    {
        TTable t;
        t.DatabaseName = kAlias;
        t.TableName = QStringLiteral("prodcens");
        t.Open();
        std::vector<CensRow> out;
        for (t.First(); !t.Eof(); t.Next())
            out.push_back({t.FieldByName("id").AsInteger(), t.FieldByName("id_reestr").AsInteger(),
                           t.FieldByName("nn").AsString(), t.FieldByName("producer").AsInteger(),
                           qint64(t.FieldByName("id_tolmar").AsFloat()), t.FieldByName("barcode").AsString(),
                           t.FieldByName("name").AsString()});
        return out;
    }
    // prodcm: id_tolmar -> "descr|isreestr|date_actual"
    std::map<qint64, QString> cmRows()
    {
        // Keyed by id_tolmar, so several Velmora-owned headers, all with 0, would fall together
        // into one entry. The tests add no more than one.
        TTable t;
        t.DatabaseName = kAlias;
        t.TableName = QStringLiteral("prodcm");
        t.Open();
        std::map<qint64, QString> out;
        for (t.First(); !t.Eof(); t.Next())
            out[qint64(t.FieldByName("id_tolmar").AsFloat())] =
                t.FieldByName("descr").AsString() + u'|' + t.FieldByName("isreestr").AsString() + u'|' +
                t.FieldByName("date_actual").AsDateTime().toQDate().toString(QStringLiteral("yyyy-MM-dd"));
        return out;
    }
    // One synchronisation with its own sink and context, so nothing but the tables and the
    // database carries over between two calls. Returns the log lines; an exception from the run
    // passes through to the test.
    QStringList run(TVelmoraOptions options = {}, bool barcode13 = false)
    {
        TVelmoraLogLines sink;
        TVelmoraRunContext ctx(kAlias, sink);
        // Options and the barcode flag have to be in the context before the run starts.
        ctx.Options = options;
        ctx.BarCodeDel13 = barcode13;
        SyncProducerRegistries(ctx);
        return sink.Texts();
    }

    QString folder;
};

}  // namespace

TEST_F(VelmoraRegistryTest, FirstRunWritesHeadersAndRowsInOwnCodes)
{
    const QStringList log = run();
    // The five source rows come from 2 goods codes x 2 producer codes = 4 for row 51, plus 1 for
    // row 52. Two of them carry the eleven-character code, which leaves the 3 added. An operation
    // that touched no rows has no line, so neither updates nor deletions appear here.
    EXPECT_EQ(log, QStringList({"Реестры цен производителей", "Список реестров - 1 записей в Kavit",
                                "Добавлено: 1 записей", "Реестры - 5 записей в Kavit", "Добавлено: 3 записей", "---"}))
        << log.join('\n').toStdString();
    const auto cm = cmRows();
    ASSERT_EQ(cm.size(), 1u);
    EXPECT_EQ(cm.at(11), "Реестр 1|1|2026-03-01");

    // Five query rows (goods 101 has two own codes, producer 201 too); the
    // 11-character goods code never arrives; producer 201 with two own codes
    // gives two rows; "007" is written as the number 7.
    std::vector<CensRow> rows = censRows();
    ASSERT_EQ(rows.size(), 3u);
    // Sorted by source row and then producer, the order is fixed: 51 with producer 5, 51 with 7,
    // 52 with 7. The checks below go by these positions.
    std::sort(rows.begin(), rows.end(), [](auto &a, auto &b) { return std::tie(a.tolmar, a.producer) < std::tie(b.tolmar, b.producer); });
    EXPECT_EQ(rows[0].nn, "A1");
    EXPECT_EQ(rows[0].producer, 5);
    EXPECT_EQ(rows[1].nn, "A1");
    EXPECT_EQ(rows[1].producer, 7);
    EXPECT_EQ(rows[0].tolmar, 51);
    // '4 600000 00001 7' without its spaces, all thirteen digits kept because BarCodeDel13 is off.
    EXPECT_EQ(rows[0].barcode, "4600000000017");
    EXPECT_EQ(rows[2].nn, "B2");
    EXPECT_EQ(rows[2].producer, 7);
    EXPECT_EQ(rows[2].tolmar, 52);
    // Source row 52 was inserted without a barcode, and the missing value reads back as an empty
    // string.
    EXPECT_EQ(rows[2].barcode, "");
    QSet<qint64> ids;
    for (const CensRow &r : rows)
        ids.insert(r.id);
    // New ids are counted up from 1 in the empty table, without gaps for the two source rows that
    // were left out. Which row gets which id is not fixed here.
    EXPECT_EQ(ids, QSet<qint64>({1, 2, 3}));

    // A second run over unchanged data changes nothing (also for producer "007").
    EXPECT_EQ(run(), QStringList({"Реестры цен производителей", "Список реестров - 1 записей в Kavit",
                                  "Реестры - 5 записей в Kavit", "---"}));
    EXPECT_EQ(censRows().size(), 3u);

    // The paths are looked up through the alias while the session is still in use; then it is
    // closed, so that the files are complete on disk when they are read directly.
    const QStringList files = {velmoratest::tableFile(kAlias, "prodcm"), velmoratest::tableFile(kAlias, "prodcens")};
    Session().Close();
    for (const QString &file : files)
        velmoratest::expectSecondaryIndexMatchesRows(file, velmoratest::secondaryIndexFile(file, 2), 2);
}

TEST_F(VelmoraRegistryTest, BarCodeFlagKeepsTwelveDigits)
{
    // With BarCodeDel13 on, the thirteenth digit is dropped: 4600000000017 becomes 460000000001.
    run({}, true);
    QStringList barcodes;
    for (const CensRow &r : censRows())
        barcodes << r.barcode;
    EXPECT_TRUE(barcodes.contains("460000000001")) << barcodes.join(' ').toStdString();
}

TEST_F(VelmoraRegistryTest, DateAloneIsWrittenNotCountedMarkIsCounted)
{
    run();
    {
        // Falsifies the date in the one header present, on which the table stands after Open().
        // The inner block ends the table object's life before the next run works on the same file.
        TTable cm;
        cm.DatabaseName = kAlias;
        cm.TableName = QStringLiteral("prodcm");
        cm.Open();
        cm.Edit();
        cm.FieldByName(QStringLiteral("date_actual")).setAsDateTime(TDateTime::fromQDate(QDate(2020, 1, 1)));
        cm.Post();
    }
    QStringList log = run();
    // The two checks belong together: the log names no update, yet the date is back to that of the
    // database.
    EXPECT_FALSE(log.join('\n').contains("Обновлено")) << log.join('\n').toStdString();
    EXPECT_EQ(cmRows().at(11), "Реестр 1|1|2026-03-01");

    // isregistry is the mark, and a change of it does count, unlike the date alone. The date stays
    // the same, so the counted update can only come from the mark.
    exec(*other, "update registry set isregistry = 0");
    log = run();
    // Only the first three lines are compared, since what the rows phase logs afterwards is not
    // the subject here.
    EXPECT_EQ(log.mid(0, 3), QStringList({"Реестры цен производителей", "Список реестров - 1 записей в Kavit",
                                          "Обновлено: 1 записей"}));
    EXPECT_EQ(cmRows().at(11), "Реестр 1|0|2026-03-01");
}

TEST_F(VelmoraRegistryTest, VelmoraOwnRegistriesDeletedUnlessKept)
{
    // The first run fills the tables, so that the own registry added next stands beside three rows
    // that must survive both runs.
    run();
    addVelmoraOwn();
    TVelmoraOptions keep;
    keep.NoDeleteProducerReestr = true;
    // With the option set, the own header and its row stay: 3 rows from the database plus 1 make
    // 4.
    run(keep);
    EXPECT_EQ(cmRows().count(0), 1u);
    EXPECT_EQ(censRows().size(), 4u);

    // Default options again. The header with id_tolmar 0 goes and takes its "prodcens" row along,
    // which brings the count back from 4 to 3.
    const QStringList log = run();
    EXPECT_EQ(cmRows().count(0), 0u);
    EXPECT_EQ(censRows().size(), 3u);
    EXPECT_TRUE(log.contains("Удалено: 1 записей")) << log.join('\n').toStdString();
}

TEST_F(VelmoraRegistryTest, RegistryDeletedHereLeavesVelmoraInOneRun)
{
    run();
    exec(*other, "insert into registry (id, name, isregistry, dateregistry) values (12, 'Реестр 2', 0, '2026-05-01')");
    exec(*other, "insert into registry_rows (id, id_registry, name, id_goods_tolmar, id_producer_tolmar) "
                 "values (61, 12, 'Анальгин', 102, 202)");
    // Goods 102 and producer 202 have one own code each, so source row 61 adds exactly one row to
    // the three.
    run();
    EXPECT_EQ(censRows().size(), 4u);
    exec(*other, "delete from registry where id = 12");
    // A single run has to remove both the header and its row. The loop below makes sure that the
    // row gone is 61 and not one of registry 11.
    const QStringList log = run();
    EXPECT_EQ(cmRows().count(12), 0u);
    EXPECT_EQ(censRows().size(), 3u);
    for (const CensRow &r : censRows())
        EXPECT_NE(r.tolmar, 61);
}

TEST_F(VelmoraRegistryTest, RowWithoutHeaderStopsWithItsText)
{
    // A registry entered here after the headers were written: its rows have no
    // "prodcm" row.
    TVelmoraLogLines sink;
    // Built here and not through run(), because the callback must be set on the sink before the
    // run begins.
    TVelmoraRunContext ctx(kAlias, sink);
    // StopWhen serves as a hook into the middle of the run: it is given the progress count and
    // returns false throughout, so the run goes on. At 2 it inserts registry 12 and its row, too
    // late for the headers phase but in time for the rows to be read.
    sink.StopWhen = [&](int n) {
        if (n == 2) {  // the header and the deletion check are done
            exec(*other, "insert into registry (id, name, dateregistry) values (12, 'Поздний', '2026-05-01')");
            exec(*other, "insert into registry_rows (id, id_registry, name) values (61, 12, 'Поздний')");
        }
        return false;
    };
    // Only kw::Exception is caught; an exception of another type would escape and fail the test.
    // The full text is compared because it is what the user gets to see.
    try {
        SyncProducerRegistries(ctx);
        ADD_FAILURE() << "no error";
    } catch (const kw::Exception &e) {
        EXPECT_EQ(e.message(), "Не могу найти запись в реестре. Обратитесь в службу поддержки программы Velmora.");
    }
}

TEST_F(VelmoraRegistryTest, StopAfterFirstHeaderLeavesRowsAlone)
{
    TVelmoraLogLines sink;
    TVelmoraRunContext ctx(kAlias, sink);
    // True from the first count on. The header is already written by then, so it stays, while no
    // row has been started; the stop itself raises no exception.
    sink.StopWhen = [](int n) { return n >= 1; };
    SyncProducerRegistries(ctx);
    EXPECT_EQ(cmRows().size(), 1u);
    EXPECT_EQ(censRows().size(), 0u);
}

// In a whole run the reference-book phases leave the shared datasets indexed
// on "CODE"; the registry headers, which have no such field, still load.
TEST_F(VelmoraRegistryTest, DatasetLeftIndexedByAnEarlierPhaseIsReloaded)
{
    TVelmoraLogLines sink;
    TVelmoraRunContext ctx(kAlias, sink);
    // Puts the shared dataset into the state described above, with a "CODE" field and an index on
    // it. The run must drop both before it loads headers, or the index would refer to a field they
    // do not have.
    TClientDataSet &left = ctx.Data(0);
    left.FieldDefs.Add(QStringLiteral("CODE"), ftString, 10);
    left.CreateDataSet();
    left.setIndexFieldNames(QStringLiteral("CODE"));
    SyncProducerRegistries(ctx);
    // The line and the row count are those of a first run on a fresh context, so the leftover
    // state had no effect on the result.
    EXPECT_TRUE(sink.Texts().contains("Добавлено: 3 записей")) << sink.Texts().join('\n').toStdString();
    EXPECT_EQ(censRows().size(), 3u);
}

TEST_F(VelmoraRegistryTest, MissingTableStopsWithEngineMessage)
{
    // Only the rows table is removed. The headers phase comes first and does not need it, so the
    // error arises after the header has been posted.
    QFile::remove(folder + "/prodcens.db");
    // Any exception derived from std::exception will do; the text of the message is not checked.
    EXPECT_THROW(run(), std::exception);
    EXPECT_EQ(cmRows().size(), 1u);  // headers posted before stay
}

TEST_F(VelmoraRegistryTest, WholeRunThroughTheWindow)
{
    // The window works through the installed phases, which the other tests bypass by calling
    // SyncProducerRegistries directly. TearDown clears them again.
    InstallVelmoraRegistryPhases();
    dm->SetFullIntegrationVelmoraNoExportBadSeries(true);  // this alias has no bad-series tables
    {
        // A whole run also needs this parameter table, which makeTables() does not create. The
        // value "0" leaves the barcode flag off, and the block closes the table before the form
        // starts.
        TTable t;
        t.DatabaseName = kAlias;
        t.TableName = QStringLiteral("DYNPARAM.DB");
        t.FieldDefs.Add(QStringLiteral("FNAME"), ftString, 40);
        t.FieldDefs.Add(QStringLiteral("FVALUE"), ftString, 40);
        t.AddIndex(QStringLiteral("PK"), QStringLiteral("FNAME"), ixPrimary | ixUnique);
        t.CreateTable();
        t.Open();
        t.Append();
        t.FieldByName(QStringLiteral("FNAME")).setAsString(QStringLiteral("COMMON:BARCODEDEL13"));
        t.FieldByName(QStringLiteral("FVALUE")).setAsString(QStringLiteral("0"));
        t.Post();
    }
    TTolmarSyncForm form;
    form.show();
    // Alias and directions must be set before BtnDoClick(), which starts the run.
    form.AliasName = kAlias;
    form.SetDirections(true, false);
    form.BtnDoClick();
    // Read right after the click with no waiting for events, so the run has to be finished by the
    // time BtnDoClick() returns.
    const QString text = form.EditLog->toPlainText();
    EXPECT_TRUE(text.contains("Реестры - 5 записей в Kavit")) << text.toStdString();
    // An empty error text together with the same three rows as in the direct runs shows that the
    // other phases of the whole run neither failed nor disturbed the registries.
    EXPECT_EQ(form.ErrorMSG(), "");
    EXPECT_EQ(censRows().size(), 3u);
}
