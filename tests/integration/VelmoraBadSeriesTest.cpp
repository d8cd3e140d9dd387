// The bad-series synonyms ("SNBRAK") and the bad series ("badseria" with its
// parameter dictionary "badserp") written into Velmora's tables: fixture tables
// made by the table engine with their secondary indexes, the embedded database
// with goods, codes, groups, letters and bad series, the automation objects
// made in-process.
#include "app/DMTestSupport.h"

#include "app/ExchangeTypes.h"
#include "app/UserProgramUnit.h"
#include "automation/AutomationServerUnit.h"
#include "integration/TolmarSyncUnit.h"
#include "integration/VelmoraBadSeriesPhases.h"
#include "integration/VelmoraRegistryPhases.h"
#include "integration/VelmoraRunContext.h"
#include "VelmoraFixture.h"
#include "platform/rtl/Exception.h"
#include "platform/tables/Session.h"
#include "platform/tables/Table.h"
#include "support/QStringPrint.h"

#include <QDate>
#include <QTextEdit>

#include <map>

using namespace apptest;
using velmoratest::makeTable;

namespace {

// Runs the synonym and bad-series phases between an embedded database and Paradox tables in a
// temporary folder, then compares the log lines and the rows that result. The fixture fills both
// sides with the same small set for each test, and a test changes a few rows before or between
// runs. Most tests call a phase directly with a context of their own, while two go through the
// whole run, by DoVelmoraSync or the window, and must install the phases first. Results are read
// back through separate table objects, and at file level for the indexes, which needs the session
// closed.
const QString kBadSeriesAlias = QStringLiteral("VELMORA_BS_TEST");

// One row of "badseria" as the tests compare it. The integer cells producer, redir and param are
// kept as text, so an empty cell ("") stays apart from a 0. The aggregate in series() fills the
// members in this order, strings before dates, so a member moved here must be moved there too.
struct SeriesRow
{
    qint64 id = 0;
    QString nn;
    QString producer, redir, name, seria, seriarus, mess, param, messrepeal;
    QDate inputdate, breakdate, dateletter, daterepeal;
};

// Holds the rows the tests count on: series 401 to 404, of which 401 to 403 hang on letter 301 and
// 404 on letter 302. A row added to SetUp changes the counts in nearly every expected log.
class VelmoraBadSeriesTest : public DMTest
{
protected:
    // The order matters: the folder must exist and the alias must be known before
    // makeVelmoraTables() creates files through that alias. The database rows come last and are
    // written through the test's own connection.
    void SetUp() override
    {
        DMTest::SetUp();
        AppSubscriberType = stWHS;
        folder = tmp.file(QStringLiteral("velmora"));
        QDir().mkpath(folder);
        Session().Close();
        Session().AddStandardAlias(kBadSeriesAlias, folder, QStringLiteral("PARADOX"));
        connectDM();
        RegisterAutomationFactories();
        FBUserProgram().Logged = true;
        makeVelmoraTables();
        // Exchange-wide goods with their bad-series groups; own codes "A1" (group 5),
        // "B2" (no group), "100" and "200" (group 7); 103 (group 7) and 106 (group 8)
        // have no own code. Producer 201 has the own code "007".
        for (const char *sql : {
                 "insert into goods_tolmar (id, name, id_group_bad_series) values (101, 'Аспирин', 5)",
                 "insert into goods_tolmar (id, name) values (102, 'Анальгин')",
                 "insert into goods_tolmar (id, name, id_group_bad_series) values (103, 'Без кода', 7)",
                 "insert into goods_tolmar (id, name, id_group_bad_series) values (104, 'Синоним 100', 7)",
                 "insert into goods_tolmar (id, name, id_group_bad_series) values (105, 'Синоним 200', 7)",
                 "insert into goods_tolmar (id, name, id_group_bad_series) values (106, 'Без синонима', 8)",
                 "insert into goods (id, code, name) values (1001, 'A1', 'Аспирин')",
                 "insert into goods (id, code, name) values (1002, 'B2', 'Анальгин')",
                 "insert into goods (id, code, name) values (1004, '100', 'Синоним 100')",
                 "insert into goods (id, code, name) values (1005, '200', 'Синоним 200')",
                 "insert into goods_codes (id, id_goods_tolmar) values (1001, 101)",
                 "insert into goods_codes (id, id_goods_tolmar) values (1002, 102)",
                 "insert into goods_codes (id, id_goods_tolmar) values (1004, 104)",
                 "insert into goods_codes (id, id_goods_tolmar) values (1005, 105)",
                 "insert into producer_tolmar (id, name) values (201, 'Фарм')",
                 "insert into producer (id, code, name) values (2001, '007', 'Фарм')",
                 "insert into producer_codes (id, id_producer_tolmar) values (2001, 201)",
                 // Letters of 5 and 31 days ago, a repeal of 2 days ago and an old repeal.
                 "insert into lab_letters (id, name, date_doc, date_reg) "
                 "values (301, 'Письмо 1', current_date - 5, current_date - 6)",
                 "insert into lab_letters (id, name, date_doc, date_reg) "
                 "values (302, 'Письмо 2', current_date - 31, current_date - 31)",
                 "insert into lab_letters (id, name, date_doc, date_reg) "
                 "values (303, 'Отмена 1', current_date - 2, current_date - 2)",
                 "insert into lab_letters (id, name, date_doc) values (304, 'Отмена старая', current_date - 40)",
                 "insert into badseria (id, code, name, form, name_producer, name_post, name_country, seria, param, "
                 "brakinfo, id_lab_letters, id_lab_letters_repeal, id_goods_tolmar, id_producer_tolmar) values "
                 "(401, 'K1', 'Аспирин', 'таб.', 'Фарм', 'Поставщик', 'Россия', 'ab-12 3', 'Цвет', 'Брак', "
                 "301, 303, 101, 201)",
                 "insert into badseria (id, name, seria, param, id_lab_letters, id_goods_tolmar) "
                 "values (402, 'Без кода', 'X1', 'Цвет', 301, 103)",
                 "insert into badseria (id, name, seria, id_lab_letters, id_goods_tolmar) "
                 "values (403, 'Без синонима', 'Y1', 301, 106)",
                 "insert into badseria (id, name, seria, id_lab_letters, id_goods_tolmar) "
                 "values (404, 'Анальгин', 'Z1', 302, 102)",
             })
            exec(*other, QString::fromUtf8(sql));
    }
    // Undoes what outlives a single test: the login flag, the phase table and the session's alias.
    // The session is closed before its alias is deleted, so that no table is open under it.
    void TearDown() override
    {
        FBUserProgram().Logged = false;
        // Empties each phase slot whether or not the test filled it. Phases left installed would
        // run in a later test that calls the whole run with other tables.
        for (int i = 0; i < VelmoraPhaseCount; ++i)
            SetVelmoraPhase(TVelmoraPhase(i), {});
        Session().Close();
        Session().DeleteAlias(kBadSeriesAlias);
        DMTest::TearDown();
    }
    // Velmora knows the goods "A1" and "200"; "SNBRAK" has the synonyms of groups 7
    // and 8 and "ZZ", a code this program does not have; "badseria" one row of
    // Velmora's own.
    void makeVelmoraTables()
    {
        using velmoratest::Field;
        makeTable(kBadSeriesAlias, QStringLiteral("DYNPARAM"), {{"FNAME", ftString, 40}, {"FVALUE", ftString, 40}},
                  {{"COMMON:BARCODEDEL13", "0"}});
        // Which codes stand here decides the redirects: "100" is left out so that group 7 can only
        // lead to "200", and "300" is left out so that group 8 leads nowhere.
        makeTable(kBadSeriesAlias, QStringLiteral("TOVAR"), {{"CODE", ftString, 20}, {"NAME", ftString, 40}},
                  {{"A1", "Аспирин"}, {"200", "Синоним 200"}});
        // The key is "nn", 10 characters wide, and the secondary index lies on field 2, "idgroup".
        // The returned path is kept for the index check at the end of a test.
        snbrak = makeTable(kBadSeriesAlias, QStringLiteral("SNBRAK"), {{"nn", ftString, 10}, {"idgroup", ftInteger}},
                           {{"100", 7}, {"200", 7}, {"300", 8}, {"ZZ", 3}}, 2);
        badserp = makeTable(kBadSeriesAlias, QStringLiteral("BADSERP"), {{"id", ftInteger}, {"name", ftString, 60}}, {}, 2);
        // The index lies on "id_tolmar". Velmora's own row 900 leaves that cell empty, which is
        // how the run can tell it from the rows it wrote itself; invalid variants skip cells up to
        // "NAME", the eighth field.
        badseria = makeTable(kBadSeriesAlias, QStringLiteral("BADSERIA"),
                             {{"id", ftInteger},           {"id_tolmar", ftFloat},       {"nn", ftString, 10},
                              {"producer", ftInteger},     {"inputdate", ftDate},        {"redir", ftSmallint},
                              {"CODE", ftString, 20},      {"NAME", ftString, 40},       {"producername", ftString, 40},
                              {"agentname", ftString, 40}, {"countryname", ftString, 30}, {"seria", ftString, 20},
                              {"seriarus", ftString, 20},  {"mess", ftString, 40},       {"brakinfo", ftString, 60},
                              {"breakdate", ftDate},       {"dateletter", ftDate},       {"param", ftInteger},
                              {"daterepeal", ftDate},      {"messrepeal", ftString, 40}},
                             {{900, QVariant(), "Q", QVariant(), QVariant(), QVariant(), QVariant(), "Своя"}}, 2);
    }
    std::map<QString, int> synonyms()
    {
        TTable t;
        t.DatabaseName = kBadSeriesAlias;
        t.TableName = QStringLiteral("snbrak");
        t.Open();
        std::map<QString, int> out;
        for (t.First(); !t.Eof(); t.Next())
            out[t.FieldByName("nn").AsString()] = t.FieldByName("idgroup").AsInteger();
        return out;
    }
    // badseria by id_tolmar (0: Velmora's own row)
    std::map<qint64, SeriesRow> series()
    {
        TTable t;
        t.DatabaseName = kBadSeriesAlias;
        t.TableName = QStringLiteral("badseria");
        t.Open();
        std::map<qint64, SeriesRow> out;
        // Reads numbers as text too, so 7 gives "7" and an empty cell gives "".
        auto text = [&t](const char *f) { return t.FieldByName(QString::fromLatin1(f)).AsString(); };
        auto date = [&t](const char *f) {
            // An empty date cell becomes an invalid QDate, which equals QDate() in the
            // expectations.
            const TField &d = t.FieldByName(QString::fromLatin1(f));
            return d.IsNull() ? QDate() : d.AsDateTime().toQDate();
        };
        for (t.First(); !t.Eof(); t.Next()) {
            // "id_tolmar" is a floating-point field, so the id is turned back into a whole number.
            // The empty cell of Velmora's own row reads as 0 and gives that row the key 0.
            const qint64 key = qint64(t.FieldByName("id_tolmar").AsFloat());
            // A second row with the same id would quietly replace the first in the map, so
            // duplicates are reported before the assignment.
            EXPECT_EQ(out.count(key), 0u) << "two rows of " << key;
            out[key] = {t.FieldByName("id").AsInteger(), text("nn"), text("producer"), text("redir"), text("NAME"),
                        text("seria"), text("seriarus"), text("mess"), text("param"), text("messrepeal"),
                        date("inputdate"), date("breakdate"), date("dateletter"), date("daterepeal")};
        }
        return out;
    }
    // Keyed by id and not by text: a text written twice into the dictionary then shows up as two
    // entries, which the size checks catch.
    std::map<int, QString> params()
    {
        TTable t;
        t.DatabaseName = kBadSeriesAlias;
        t.TableName = QStringLiteral("badserp");
        t.Open();
        std::map<int, QString> out;
        for (t.First(); !t.Eof(); t.Next())
            out[t.FieldByName("id").AsInteger()] = t.FieldByName("name").AsString();
        return out;
    }
    // Each call has its own context, so a repeated run in a test depends on the tables and the
    // database alone and on nothing the first context held.
    QStringList runSynonyms()
    {
        TVelmoraLogLines sink;
        TVelmoraRunContext ctx(kBadSeriesAlias, sink);
        SyncBadSeriesSynonyms(ctx);
        return sink.Texts();
    }
    // With 0 days letters of any age count, so series 404 with its 31-day-old letter is written.
    // With 30 days that letter falls out and letter 301, 5 days old, stays.
    QStringList runSeries(int brakDays = 0)
    {
        TVelmoraLogLines sink;
        TVelmoraRunContext ctx(kBadSeriesAlias, sink);
        ctx.Options.BrakDays = brakDays;
        SyncBadSeries(ctx);
        return sink.Texts();
    }
    // pxlib reads the files directly, past the engine, so the session is closed first to have the
    // engine let go of them. All three tables have their secondary index on field 2, hence the
    // same number for each.
    void expectIndexesMatch()
    {
        Session().Close();
        for (const QString &table : {snbrak, badserp, badseria})
            velmoratest::expectSecondaryIndexMatchesRows(table, velmoratest::secondaryIndexFile(table, 2), 2);
    }

    // The three table names hold full file paths as returned by makeTable(), not names to open on
    // the alias.
    QString folder, snbrak, badserp, badseria;
};

// Matches the "current_date - n" of the letters in SetUp, so the expected dates move along with
// the day of the test.
QDate daysAgo(int n) { return QDate::currentDate().addDays(-n); }

}  // namespace

// Takes the synonym table through adding, changing and deleting rows, with an idle run in between.
// The 5 records in the log are the five own goods, with or without a group: the four of SetUp and
// the long code added here.
TEST_F(VelmoraBadSeriesTest, SynonymsFollowTheGroups)
{
    // An 11-character code would be cut into another goods code: it stays out.
    exec(*other, "insert into goods (id, code, name) values (1007, 'ABCDEFGHIJK', 'Длинный')");
    // Goods 101 has group 5, so only the length keeps this code out: "nn" holds 10 characters and
    // would cut it to "ABCDEFGHIJ".
    exec(*other, "insert into goods_codes (id, id_goods_tolmar) values (1007, 101)");
    // "B2" has no group here: Velmora's row of it goes.
    {
        TTable t;
        t.DatabaseName = kBadSeriesAlias;
        t.TableName = QStringLiteral("snbrak");
        t.Open();
        t.Append();
        t.FieldByName("nn").setAsString("B2");
        t.FieldByName("idgroup").setAsInteger(9);
        t.Post();
    }
    // The counters overlap. "A1" is the one addition, "100" and "200" already have group 7, so the
    // one update and the one deletion both come from "B2".
    EXPECT_EQ(runSynonyms(), QStringList({"Синонимы для забраковки", "- 5 записей в Kavit", "Обновлено: 1 записей",
                                          "Добавлено: 1 записей", "Удалено: 1 записей", "---"}));
    // "ZZ", unknown here, stays; "300" too.
    EXPECT_EQ(synonyms(), (std::map<QString, int>{{"100", 7}, {"200", 7}, {"300", 8}, {"A1", 5}, {"ZZ", 3}}));

    // A counter at zero leaves no line, so an idle run logs only its heading, the record count and
    // the closing dashes.
    EXPECT_EQ(runSynonyms(), QStringList({"Синонимы для забраковки", "- 5 записей в Kavit", "---"}));

    exec(*other, "update goods_tolmar set id_group_bad_series = 6 where id = 101");
    exec(*other, "update goods_tolmar set id_group_bad_series = 0 where id = 104");
    // "A1" goes from group 5 to 6 and "100" is removed, since a group of 0 counts as none. The
    // removal is again in both counters: 2 updated, 1 deleted.
    EXPECT_EQ(runSynonyms(), QStringList({"Синонимы для забраковки", "- 5 записей в Kavit", "Обновлено: 2 записей",
                                          "Удалено: 1 записей", "---"}));
    EXPECT_EQ(synonyms(), (std::map<QString, int>{{"200", 7}, {"300", 8}, {"A1", 6}, {"ZZ", 3}}));
    expectIndexesMatch();
}

// Checks each field the run fills, for a series with an own code (401), one that needs a redirect
// (402) and one for which there is none (403), then repeats the run unchanged.
TEST_F(VelmoraBadSeriesTest, SeriesArriveWithTheirLettersAndRedirects)
{
    // Only series 402 counts as redirected. Series 403 also lacks an own code but finds no usable
    // synonym.
    EXPECT_EQ(runSeries(), QStringList({"Забракованные серии", "- 4 записей в Kavit", "Добавлено: 4 записей",
                                        "Перенаправление: 1 записей", "---"}));
    std::map<qint64, SeriesRow> rows = series();
    // The size is asserted before the lookups because rows[id] creates an empty entry for a
    // missing id. Five rows are the four series and Velmora's own.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].name, "Своя");  // Velmora's own row stays

    const SeriesRow &a = rows[401];
    EXPECT_EQ(a.nn, "A1");
    EXPECT_EQ(a.producer, "7");  // the own code "007" as a number
    EXPECT_EQ(a.redir, "");
    // The name and the form are joined with one space.
    EXPECT_EQ(a.name, "Аспирин таб.");
    EXPECT_EQ(a.seria, "ab-12 3");
    // The normalised series drops the hyphen and the space and is in capitals, while "seria" keeps
    // the text as entered.
    EXPECT_EQ(a.seriarus, "AB123");
    EXPECT_EQ(a.mess, "Письмо 1");
    EXPECT_EQ(a.inputdate, QDate::currentDate());
    // Letter 301 has a registration date one day before its document date, which shows where each
    // goes: the registration date to "breakdate", the document date to "dateletter".
    EXPECT_EQ(a.breakdate, daysAgo(6));
    EXPECT_EQ(a.dateletter, daysAgo(5));
    EXPECT_EQ(a.daterepeal, daysAgo(2));
    EXPECT_EQ(a.messrepeal, "Отмена 1");
    // New rows get ids above the highest one present, here the 900 of Velmora's own row.
    EXPECT_GT(a.id, 900);

    // Synonyms 100 and 200 of group 7: only 200 is a Velmora goods code.
    EXPECT_EQ(rows[402].nn, "200");
    // The mark says that "nn" is a synonym's code and not the code of the series' own goods.
    EXPECT_EQ(rows[402].redir, "1");
    // Group 8 has only "300", unknown to Velmora: written without a code.
    EXPECT_EQ(rows[403].nn, "");
    EXPECT_EQ(rows[403].redir, "");
    EXPECT_EQ(rows[403].param, "");
    EXPECT_EQ(rows[403].daterepeal, QDate());
    EXPECT_EQ(rows[404].breakdate, daysAgo(31));

    // One dictionary row for the text both series share.
    const std::map<int, QString> p = params();
    // Asserted, since the next line would dereference begin() of an empty map.
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p.begin()->second, "Цвет");
    // The series holds the id of the dictionary row, not the text itself.
    EXPECT_EQ(a.param, QString::number(p.begin()->first));
    EXPECT_EQ(rows[402].param, a.param);

    // Nothing changed: nothing written (the redirect is made again).
    EXPECT_EQ(runSeries(), QStringList({"Забракованные серии", "- 4 записей в Kavit", "Перенаправление: 1 записей", "---"}));
    EXPECT_EQ(series().size(), 5u);
    expectIndexesMatch();
}

// Changes a letter's name, parameter texts and a series number between runs and follows them into
// Velmora's rows and the dictionary.
TEST_F(VelmoraBadSeriesTest, RenamedLetterAndNewParameterText)
{
    runSeries();
    exec(*other, "update lab_letters set name = 'Письмо 1а' where id = 301");
    exec(*other, "update badseria set param = 'Запах' where id = 403");
    exec(*other, "update badseria set param = 'Запах', seria = 'q/7' where id = 404");
    // Four rows change: 401, 402 and 403 through the new name of letter 301, and 404 through its
    // own text and number. Series 403 changes in two ways but is one update.
    EXPECT_EQ(runSeries(), QStringList({"Забракованные серии", "- 4 записей в Kavit", "Обновлено: 4 записей",
                                        "Перенаправление: 1 записей", "---"}));
    std::map<qint64, SeriesRow> rows = series();
    for (qint64 id : {401, 402, 403})
        EXPECT_EQ(rows[id].mess, "Письмо 1а") << id;
    EXPECT_EQ(rows[404].mess, "Письмо 2");
    // The slash is dropped like the hyphen and the space: "q/7" becomes "Q7".
    EXPECT_EQ(rows[404].seriarus, "Q7");
    const std::map<int, QString> p = params();
    ASSERT_EQ(p.size(), 2u);
    // at() throws for an unknown id, so a parameter that points to no dictionary row fails the
    // test.
    EXPECT_EQ(p.at(rows[403].param.toInt()), "Запах");
    EXPECT_EQ(rows[404].param, rows[403].param);
    EXPECT_EQ(p.at(rows[401].param.toInt()), "Цвет");

    // A series that loses its text loses its parameter.
    exec(*other, "update badseria set param = null where id = 404");
    runSeries();
    EXPECT_EQ(series()[404].param, "");
    // The dictionary keeps both texts; series 403 still uses the one that 404 gave up.
    EXPECT_EQ(params().size(), 2u);
    expectIndexesMatch();
}

TEST_F(VelmoraBadSeriesTest, OldLettersArePassedOverAndTheirRowsDeleted)
{
    runSeries();
    ASSERT_EQ(series().count(404), 1u);
    const QStringList log = runSeries(30);
    // The record count still includes the series that is passed over, so it stays at 4 while 404
    // is deleted from Velmora.
    EXPECT_EQ(log, QStringList({"Забракованные серии", "- 4 записей в Kavit", "Удалено: 1 записей",
                                "Перенаправление: 1 записей", "---"}));
    EXPECT_EQ(series().count(404), 0u);
    EXPECT_EQ(series().size(), 4u);
    // A series deleted here leaves Velmora too.
    exec(*other, "delete from badseria where id = 403");
    runSeries(30);
    EXPECT_EQ(series().count(403), 0u);
    // Velmora's own row has no "id_tolmar" and so survives both kinds of deletion.
    EXPECT_EQ(series().count(0), 1u);
    expectIndexesMatch();
}

// A limit in days also hides repeal letters. A series whose own letter is recent but whose repeal
// letter is too old then ends the run with an error instead of losing its repeal.
TEST_F(VelmoraBadSeriesTest, RepealLetterOutsideTheFilterStopsTheRun)
{
    // Letter 304 is 40 days old: it is found without a limit and missing with one of 30 days,
    // while letter 301 of the same series passes both times.
    exec(*other, "update badseria set id_lab_letters_repeal = 304 where id = 401");
    EXPECT_EQ(runSeries().mid(2, 1), QStringList({"Добавлено: 4 записей"}));  // all letters read: it is found
    TVelmoraLogLines sink;
    TVelmoraRunContext ctx(kBadSeriesAlias, sink);
    ctx.Options.BrakDays = 30;
    try {
        SyncBadSeries(ctx);
        ADD_FAILURE() << "no error";
    } catch (const kw::Exception &e) {
        EXPECT_EQ(e.message(), "Не найдено письмо с отменой брака. Нужно обратиться в службу поддержки.");
    }
    // The error must not leave the work table in the middle of an edit. The context is made by
    // hand here so that the table can still be looked at after the exception.
    EXPECT_EQ(ctx.WorkTable().State(), dsBrowse);
    // The row written by the first run keeps its repeal text; the failed run did not clear it.
    EXPECT_EQ(series()[401].messrepeal, "Отмена старая");
}

TEST_F(VelmoraBadSeriesTest, SeriesNormalisedByTheFunctionWithoutTheProcedure)
{
    // A database without get_normalize_series (and what uses it) but with the
    // older normalising function.
    dm.reset();
    // The procedure is dropped after the two procedures and the trigger that use it, since a
    // dependent object would hold it back. The function's "#" shows in the result which of the two
    // normalisers did the work.
    for (const char *sql : {"drop procedure get_invoice_badseria_count", "drop procedure find_in_badseria",
                            "drop trigger badseria_norm", "drop procedure get_normalize_series",
                            "create function kw_normalizeseria (name varchar(255)) returns varchar(255) as "
                            "begin return '#' || upper(name); end"})
        exec(*other, QString::fromUtf8(sql));
    // The data module is let go before the schema changes and made anew after them, so it meets
    // the database in its new shape.
    connectDM();
    // This test makes no "PRODCM" or "PRODCENS" table, unlike the one for the whole run, so the
    // export of the producers' registry is switched off.
    dm->SetFullIntegrationVelmoraNoExportProducerReestr(true);
    InstallVelmoraRegistryPhases();
    EXPECT_EQ(DoVelmoraSync(kBadSeriesAlias, true, false), "");
    // The function only adds "#" and makes capitals, so the hyphen and the space stay, where the
    // procedure would give "AB123".
    EXPECT_EQ(series()[401].seriarus, "#AB-12 3");
    EXPECT_EQ(series()[402].seriarus, "#X1");
}

TEST_F(VelmoraBadSeriesTest, BrokenTablesStopTheRunWithTheEnginesMessage)
{
    // One way to damage the tables, with its undoing and a part of the expected message. The part
    // is compared without regard to case, as the engine may spell a table name in capitals.
    struct Case
    {
        const char *what;
        std::function<void()> breakIt, repair;
        const char *message;
    };
    // The lambdas below take this by reference, so it has to live as long as the list of cases.
    const QString junkIndex = folder + QStringLiteral("/BADSERIA.Y03");
    // The order counts: the second case deletes "badserp" and has nothing to repair it with, so a
    // case added after it would run without that table.
    const std::vector<Case> cases = {
        {"badseria with an index the engine cannot keep",
         [&] {
             QFile y(junkIndex);
             ASSERT_TRUE(y.open(QIODevice::WriteOnly));
             y.write("not an index");
         },
         [&] { QFile::remove(junkIndex); }, "только для чтения"},
        {"no badserp", [&] { QFile::remove(badserp); }, [] {}, "badserp"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.breakIt();
        {
            // The context lives in a block of its own, so its tables are gone before the repair
            // touches the files.
            TVelmoraLogLines sink;
            TVelmoraRunContext ctx(kBadSeriesAlias, sink);
            try {
                SyncBadSeries(ctx);
                ADD_FAILURE() << "no error";
            } catch (const std::exception &e) {
                EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QString::fromUtf8(c.message), Qt::CaseInsensitive))
                    << e.what();
            }
            EXPECT_EQ(ctx.WorkTable().State(), dsBrowse);
            // The lookup table must get its index order back even when the run ends in an error.
            EXPECT_EQ(ctx.LookupTable(0).IndexFieldNames(), "");
        }
        c.repair();
        EXPECT_EQ(series().size(), 1u);  // nothing written: only Velmora's own row
    }
}

// Runs all installed phases through the window, twice over the same data, and checks the order of
// the sections and that the second run writes nothing.
TEST_F(VelmoraBadSeriesTest, WholeRunWritesTheRegistryBlockAndASecondRunChangesNothing)
{
    makeTable(kBadSeriesAlias, QStringLiteral("PRODCM"),
              {{"id", ftInteger}, {"id_tolmar", ftFloat}, {"date_actual", ftDate}, {"datereestr", ftDate},
               {"isreestr", ftSmallint}, {"dateinput", ftDate}, {"descr", ftString, 60}},
              {}, 2);
    makeTable(kBadSeriesAlias, QStringLiteral("PRODCENS"),
              {{"id", ftInteger}, {"id_reestr", ftInteger}, {"nn", ftString, 10}, {"producer", ftInteger},
               {"id_tolmar", ftFloat}, {"cena", ftFloat}, {"cenabaks", ftFloat}, {"currbaks", ftString, 10},
               {"maxprocent", ftSmallint}, {"maxprocent_opt", ftSmallint}, {"name", ftString, 60},
               {"form", ftString, 60}, {"name_producer", ftString, 60}, {"name_country", ftString, 40},
               {"barcode", ftString, 13}});
    exec(*other, "insert into registry (id, name, isregistry, dateregistry) values (11, 'Реестр', 1, '2026-03-01')");
    // The row points to goods 101 and producer 201, which both have own codes in SetUp.
    exec(*other, "insert into registry_rows (id, id_registry, name, id_goods_tolmar, id_producer_tolmar, price) "
                 "values (51, 11, 'Аспирин', 101, 201, 12.5)");
    InstallVelmoraRegistryPhases();

    TTolmarSyncForm form;
    form.show();
    form.AliasName = kBadSeriesAlias;
    form.SetDirections(true, false);
    form.BtnDoClick();
    EXPECT_EQ(form.ErrorMSG(), "");
    const QString first = form.EditLog->toPlainText();
    const qsizetype synonymsAt = first.indexOf("Синонимы для забраковки");
    const qsizetype registriesAt = first.indexOf("Реестры цен производителей");
    const qsizetype seriesAt = first.indexOf("Забракованные серии");
    // One test for a missing section is enough: indexOf() gives -1, and the chain of comparisons
    // then fails for the later two as well.
    EXPECT_TRUE(synonymsAt >= 0 && synonymsAt < registriesAt && registriesAt < seriesAt) << first.toStdString();
    EXPECT_TRUE(first.contains("Окончание синхронизации.")) << first.toStdString();
    EXPECT_EQ(series().size(), 5u);
    EXPECT_EQ(synonyms().at("A1"), 5);

    form.Timer1Timer();
    form.BtnDoClick();
    EXPECT_EQ(form.ErrorMSG(), "");
    const QString second = form.EditLog->toPlainText();
    // This also shows that the window starts its log afresh, since the first run's text does
    // contain additions.
    for (const char *word : {"Добавлено", "Обновлено", "Удалено"})
        EXPECT_FALSE(second.contains(QString::fromUtf8(word))) << second.toStdString();

    expectIndexesMatch();
    const QString prodcm = folder + QStringLiteral("/PRODCM.DB");
    velmoratest::expectSecondaryIndexMatchesRows(prodcm, velmoratest::secondaryIndexFile(prodcm, 2), 2);
}

TEST_F(VelmoraBadSeriesTest, TextLongerThanVelmorasFieldIsCutOnceAndThenLeftAlone)
{
    // Ten characters more than Velmora's "NAME" can hold. The form is set to null so that nothing
    // is joined to the name.
    const QString longName = QString(50, QChar(u'Ж'));
    exec(*other, "update badseria set name = ?, form = null where id = 402", {kw::Variant(longName)});
    EXPECT_EQ(runSeries().mid(2, 1), QStringList({"Добавлено: 4 записей"}));
    EXPECT_EQ(series()[402].name, longName.left(40));
    // The comparison has to use the cut text. Set against the full 50 characters, the row would
    // differ on each run and be written again each time.
    EXPECT_EQ(runSeries(), QStringList({"Забракованные серии", "- 4 записей в Kavit", "Перенаправление: 1 записей", "---"}));
}

TEST_F(VelmoraBadSeriesTest, AStopEndsTheSeriesAfterTheCurrentRow)
{
    TVelmoraLogLines sink;
    // Asks for the stop from the first check on, which comes after the first series has been
    // written.
    sink.StopWhen = [](int checks) { return checks >= 1; };
    TVelmoraRunContext ctx(kBadSeriesAlias, sink);
    SyncBadSeries(ctx);
    // The closing dashes are written only when a phase reaches its end, so their absence marks a
    // stopped one.
    EXPECT_FALSE(sink.Texts().contains("---"));
    EXPECT_EQ(ctx.WorkTable().State(), dsBrowse);
    EXPECT_EQ(ctx.LookupTable(0).IndexFieldNames(), "");
    EXPECT_EQ(series().size(), 2u);  // Velmora's own row and the one series done
}
