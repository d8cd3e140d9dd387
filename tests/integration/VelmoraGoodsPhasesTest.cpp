// The goods and reference-book phases of the Velmora run: fixture Velmora
// tables made by the table engine in a temporary alias folder, the embedded
// database with the wholesaler's books, the workstation's automation objects
// made in-process.
#include "app/DMTestSupport.h"

#include "app/ExchangeTypes.h"
#include "app/UserProgramUnit.h"
#include "automation/AutomationServerUnit.h"
#include "integration/TolmarSyncUnit.h"
#include "integration/VelmoraGoodsPhases.h"
#include "integration/VelmoraRunContext.h"
#include "VelmoraFixture.h"
#include "platform/tables/ParadoxFile.h"
#include "platform/tables/Session.h"
#include "platform/tables/Table.h"
#include "support/QStringPrint.h"

#include <QFile>
#include <QTextEdit>

#include <algorithm>
#include <vector>

using namespace apptest;

namespace {

// Checks the two directions of the goods exchange: goods attributes copied from the database to
// Velmora's "tovar", and Velmora's reference books taken over into the database. The first fixture
// provides the alias, the login and the installed phases; the second builds on it and adds
// Velmora's five books. Tests either call a phase directly with their own context or go through
// DoVelmoraSync and the window, which also need "DYNPARAM" and turn options on through the data
// module. What changed is read from the log lines, the tables and the number of posts.
const QString kAlias = QStringLiteral("VELMORA_GOODS_TEST");

// Serves as input for both sides and as the result read back. The code matters only as input;
// comparison and printing leave it out.
struct TovarRow
{
    const char *code;
    int maxPercent, liveNeed, recepted, nds;
};

// Starts with an alias folder without tables: each test makes the ones it needs, after the session
// already knows the alias.
class VelmoraGoodsPhasesTest : public DMTest
{
protected:
    // The folder and the alias come before everything that opens tables. The installed phases
    // matter to the tests that use DoVelmoraSync or the window; a phase called directly does not
    // need them.
    void SetUp() override
    {
        DMTest::SetUp();
        AppSubscriberType = stWHS;
        folder = tmp.file(QStringLiteral("velmora"));
        QDir().mkpath(folder);
        Session().Close();
        Session().AddStandardAlias(kAlias, folder, QStringLiteral("PARADOX"));
        connectDM();
        FBUserProgram().Logged = true;  // the automation objects serve a logged-in user
        RegisterAutomationFactories();
        InstallVelmoraGoodsPhases();
    }
    // Clears the process-wide state, phases and login, and closes the session before the alias it
    // serves is deleted.
    void TearDown() override
    {
        for (int i = 0; i < VelmoraPhaseCount; ++i)
            SetVelmoraPhase(TVelmoraPhase(i), {});
        FBUserProgram().Logged = false;
        Session().Close();
        Session().DeleteAlias(kAlias);
        DMTest::TearDown();
    }
    // Made only by the tests that go through DoVelmoraSync or the window. A phase called directly
    // runs without this table.
    void makeDynparam()
    {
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
    // Velmora's goods table keyed on its text code.
    void makeTovar(std::initializer_list<TovarRow> rows)
    {
        // The order of the fields is relied on elsewhere: "MAXPROCENT" is the third, and the index
        // test names it by that number and by the file ending ".X03".
        TTable t;
        t.DatabaseName = kAlias;
        t.TableName = QStringLiteral("TOVAR.DB");
        t.FieldDefs.Add(QStringLiteral("CODE"), ftString, 20);
        t.FieldDefs.Add(QStringLiteral("NAME"), ftString, 40);
        t.FieldDefs.Add(QStringLiteral("MAXPROCENT"), ftInteger);
        t.FieldDefs.Add(QStringLiteral("ISLIVENEED"), ftInteger);
        t.FieldDefs.Add(QStringLiteral("ISRECEPTED"), ftInteger);
        t.FieldDefs.Add(QStringLiteral("NDS"), ftInteger);
        t.AddIndex(QStringLiteral("PK"), QStringLiteral("CODE"), ixPrimary | ixUnique);
        t.CreateTable();
        t.Open();
        for (const TovarRow &r : rows) {
            t.Append();
            t.FieldByName(QStringLiteral("CODE")).setAsString(QString::fromUtf8(r.code));
            t.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("товар"));
            t.FieldByName(QStringLiteral("MAXPROCENT")).setAsInteger(r.maxPercent);
            t.FieldByName(QStringLiteral("ISLIVENEED")).setAsInteger(r.liveNeed);
            t.FieldByName(QStringLiteral("ISRECEPTED")).setAsInteger(r.recepted);
            t.FieldByName(QStringLiteral("NDS")).setAsInteger(r.nds);
            t.Post();
        }
    }
    // One own goods row mapped to an exchange-wide goods row with these attributes.
    void addGoods(int id, const char *code, const TovarRow &attrs)
    {
        // Three rows make one item: the own goods with the given code, the exchange-wide goods
        // with the attributes under id + 1000, and the link between them. With id 1 and code "A"
        // the exchange-wide row is 1001 with code "TA". As the two codes differ, a run that
        // matched on the exchange-wide code would find nothing in Velmora.
        exec(*other, QStringLiteral("insert into GOODS (ID, NAME, CODE) values (?, ?, ?)"),
             {kw::Variant(id), kw::Variant(QStringLiteral("товар ") + QString::number(id)), kw::Variant(QString::fromUtf8(code))});
        exec(*other,
             QStringLiteral("insert into GOODS_TOLMAR (ID, CODE, MAXPROCENT, ISLIVENEED, ISRECEPTED, NDS) values (?, ?, ?, ?, ?, ?)"),
             {kw::Variant(id + 1000), kw::Variant(QString::fromUtf8(attrs.code)), kw::Variant(attrs.maxPercent),
              kw::Variant(attrs.liveNeed), kw::Variant(attrs.recepted), kw::Variant(attrs.nds)});
        exec(*other, QStringLiteral("insert into GOODS_CODES (ID, ID_GOODS_TOLMAR) values (?, ?)"),
             {kw::Variant(id), kw::Variant(id + 1000)});
    }
    QMap<QString, TovarRow> tovar()
    {
        TTable t;
        t.DatabaseName = kAlias;
        t.TableName = QStringLiteral("tovar");
        t.Open();
        QMap<QString, TovarRow> out;
        // The code stays null in the value because the map's key already holds it, and a pointer
        // into the temporary string would not outlive the statement.
        for (t.First(); !t.Eof(); t.Next())
            out[t.FieldByName(QStringLiteral("CODE")).AsString()] = {
                nullptr, t.FieldByName(QStringLiteral("MAXPROCENT")).AsInteger(),
                t.FieldByName(QStringLiteral("ISLIVENEED")).AsInteger(),
                t.FieldByName(QStringLiteral("ISRECEPTED")).AsInteger(), t.FieldByName(QStringLiteral("NDS")).AsInteger()};
        return out;
    }
    // The counter is only added to and never set to zero here, so a caller that uses it for a
    // second run must reset it.
    QStringList runGoods(const TVelmoraOptions &options, int *posts = nullptr)
    {
        TVelmoraLogLines sink;
        TVelmoraRunContext ctx(kAlias, sink);
        ctx.Options = options;
        // The hook counts real writes to the table, which the log cannot show: one post can raise
        // several of the log's counters.
        if (posts)
            ctx.WorkTable().AfterPost = [posts](TDataSet &) { ++*posts; };
        SyncVelmoraGoodsAttributes(ctx);
        return sink.Texts();
    }

    QString folder;
};

// Leaves out the code, which is null in rows read back and would compare as a pointer anyway.
bool operator==(const TovarRow &a, const TovarRow &b)
{
    return a.maxPercent == b.maxPercent && a.liveNeed == b.liveNeed && a.recepted == b.recepted && a.nds == b.nds;
}

// Lets a failed comparison print the values. It has to stand in the namespace of TovarRow, where
// the test library finds it through the argument's type.
std::ostream &operator<<(std::ostream &os, const TovarRow &r)
{
    return os << "{max " << r.maxPercent << ", live " << r.liveNeed << ", recepted " << r.recepted << ", nds " << r.nds
              << "}";
}

}  // namespace

// Runs with one option, then with all, then once more with nothing left to do. The four items
// cover a mark-up above 30, one of exactly 30, one just above it and a code Velmora lacks.
TEST_F(VelmoraGoodsPhasesTest, GoodsAttributesAreCopiedUnderTheirOptions)
{
    makeTovar({{"A", 0, 0, 0, 10}, {"B", 30, 0, 0, 10}, {"C", 5, 0, 0, 10}});
    addGoods(1, "A", {"TA", 45, 1, 0, 10});  // 45 arrives as 15, and the vital mark: one post, two counters
    addGoods(2, "B", {"TB", 30, 0, 0, 20});  // 30 stays 30
    addGoods(3, "C", {"TC", 31, 0, 1, 10});  // 31 becomes 1
    addGoods(4, "Z", {"TZ", 50, 1, 1, 0});   // Velmora has no such code
    // The code is the key of "tovar"; the secondary index lies on the mark-up, the first field
    // the run writes, and the engine keeps it in step with the rows.
    kw::tables::ParadoxFile::addSecondaryIndexFiles(folder + QStringLiteral("/TOVAR.DB"), 3);

    // Only the VAT option: the mark-ups in Velmora stay as they are.
    TVelmoraOptions nds;
    nds.NDS = true;
    // All 4 items are counted, but only "B" has another VAT rate (10 against 20). "Z" is in the
    // count and in no result line.
    EXPECT_EQ(runGoods(nds), (QStringList{"Опциональный импорт параметров справочников из Kavit", "",
                                          "- 4 записей в Kavit", "Обновлено: 1 записей по ставкам НДС", "---"}));
    EXPECT_EQ(tovar()["A"], (TovarRow{nullptr, 0, 0, 0, 10}));
    EXPECT_EQ(tovar()["B"], (TovarRow{nullptr, 30, 0, 0, 20}));

    TVelmoraOptions all;
    all.MaxPercents = all.IsLiveNeed = all.IsRecepted = all.NDS = true;
    int posts = 0;
    // The mark-up changes for "A" (0 to 15) and "C" (5 to 1). There is no line for VAT, because
    // the run before already brought "B" to 20.
    EXPECT_EQ(runGoods(all, &posts),
              (QStringList{"Опциональный импорт параметров справочников из Kavit", "", "- 4 записей в Kavit",
                           "Обновлено: 2 записей по макс.% наценки", "Обновлено: 1 записей по жизненно важным",
                           "Обновлено: 1 записей по рецептурным", "---"}));
    EXPECT_EQ(posts, 2);  // A once for two fields, C once; B unchanged
    const QMap<QString, TovarRow> after = tovar();
    EXPECT_EQ(after.size(), 3);  // nothing added for Z
    EXPECT_EQ(after["A"], (TovarRow{nullptr, 15, 1, 0, 10}));
    EXPECT_EQ(after["B"], (TovarRow{nullptr, 30, 0, 0, 20}));
    EXPECT_EQ(after["C"], (TovarRow{nullptr, 1, 0, 1, 10}));

    {
        TTable t;
        t.DatabaseName = kAlias;
        t.TableName = QStringLiteral("tovar");
        t.Open();
        // Walks the rows by the secondary index: mark-ups 1, 15 and 30 give the order C, A, B,
        // which differs from the order of the codes.
        t.setIndexName(QStringLiteral("MAXPROCENT"));
        QStringList order;
        for (t.First(); !t.Eof(); t.Next())
            order << t.FieldByName(QStringLiteral("CODE")).AsString();
        EXPECT_EQ(order, (QStringList{"C", "A", "B"}));
        // FindKey looks in the index chosen above, so 15 is a mark-up here and not a goods code.
        EXPECT_TRUE(t.FindKey({kw::Variant(15)}));
        EXPECT_EQ(t.FieldByName(QStringLiteral("CODE")).AsString(), "A");
        // 0 was the mark-up of "A" before the run. Finding it would mean that the old index entry
        // was left behind.
        EXPECT_FALSE(t.FindKey({kw::Variant(0)}));
    }

    // At file level the index still holds every row of the table after the run.
    Session().Close();
    // Needs the session closed, as pxlib reads the files without the engine. Field 3 and the
    // ending ".X03" stand for the same index.
    velmoratest::expectSecondaryIndexMatchesRows(folder + QStringLiteral("/TOVAR.DB"), folder + QStringLiteral("/TOVAR.X03"), 3);

    // Nothing left to change: no result line at all.
    EXPECT_EQ(runGoods(all, &(posts = 0)).mid(3), (QStringList{"---"}));
    // The counter was set back to 0 inside the call above, so this is the number of posts of the
    // last run alone.
    EXPECT_EQ(posts, 0);
}

// Both rows need a new VAT rate, so a run without the stop would change both.
TEST_F(VelmoraGoodsPhasesTest, AStopEndsTheGoodsPhaseAfterTheCurrentRow)
{
    makeTovar({{"A", 0, 0, 0, 0}, {"B", 0, 0, 0, 0}});
    addGoods(1, "A", {"TA", 0, 0, 0, 10});
    addGoods(2, "B", {"TB", 0, 0, 0, 10});
    TVelmoraLogLines sink;
    sink.StopWhen = [](int checks) { return checks == 1; };
    TVelmoraRunContext ctx(kAlias, sink);
    ctx.Options.NDS = true;
    SyncVelmoraGoodsAttributes(ctx);
    EXPECT_FALSE(sink.Texts().contains("---"));
    const QMap<QString, TovarRow> after = tovar();
    // The sum is 10 whichever of the two rows came first, so the test does not depend on the order
    // of the run.
    EXPECT_EQ(after["A"].nds + after["B"].nds, 10);  // one row done, the other untouched
}

// Shows that DoVelmoraSync returns an engine error as text, that the window logs the same text,
// and that the damaged table matters only while a goods option is on.
TEST_F(VelmoraGoodsPhasesTest, AReadOnlyTovarStopsTheGoodsPhaseWithTheEnginesMessage)
{
    makeDynparam();
    makeTovar({{"A", 0, 0, 0, 0}});
    addGoods(1, "A", {"TA", 0, 0, 0, 10});
    // An index file of a kind the engine does not keep.
    QFile y(folder + QStringLiteral("/TOVAR.Y02"));
    ASSERT_TRUE(y.open(QIODevice::WriteOnly));
    y.write("not an index");
    // Closed at once, so that the bytes are on disk and the file is free before the engine looks
    // into the folder.
    y.close();

    dm->SetFullIntegrationVelmoraNDS(true);
    const QString message = DoVelmoraSync(kAlias, true, false);
    EXPECT_TRUE(message.contains("только для чтения")) << message.toStdString();
    // The error came before anything was written: the rate is still 0 although the database has
    // 10.
    EXPECT_EQ(tovar()["A"].nds, 0);

    TTolmarSyncForm form;
    form.AliasName = kAlias;
    form.SetDirections(true, false);
    form.BtnDoClick();
    // The window puts "Ошибка: " before the message that the direct call returned, so both ways
    // must yield the same text.
    EXPECT_TRUE(form.EditLog->toPlainText().contains("Ошибка: " + message)) << form.EditLog->toPlainText().toStdString();

    // Without the goods options the run passes.
    dm->SetFullIntegrationVelmoraNDS(false);
    // The unusable index file is still there. With the option off nothing has to be written to
    // "tovar", and an empty message means success.
    EXPECT_EQ(DoVelmoraSync(kAlias, true, false), "");
}

namespace {

struct VField
{
    const char *name;
    TFieldType type;
    int size;
};

// Takes over the preparation and clean-up of the goods fixture without repeating its tests, as
// each test belongs to the fixture it names. The tables made here replace the base class's small
// "tovar" with a fuller one.
class VelmoraRefBooksTest : public VelmoraGoodsPhasesTest
{
protected:
    // A Velmora table keyed on its first field.
    void makeTable(const QString &name, std::initializer_list<VField> fields, const QList<QVariantList> &rows)
    {
        TTable t;
        t.DatabaseName = kAlias;
        t.TableName = name + QStringLiteral(".DB");
        for (const VField &f : fields)
            t.FieldDefs.Add(QString::fromLatin1(f.name), f.type, f.size);
        t.AddIndex(QStringLiteral("PK"), QString::fromLatin1(fields.begin()->name), ixPrimary | ixUnique);
        t.CreateTable();
        t.Open();
        for (const QVariantList &r : rows) {
            t.Append();
            // Each value given is written, the empty ones too: a row with "" for a unit stores ""
            // through the same call as any other text.
            for (int i = 0; i < r.size(); ++i)
                t.Fields(i)->setAsString(r[i].toString());
            t.Post();
        }
    }
    // The five Velmora books; goods rows hold code, name, NDS, ED, MAXPROCENT, notused.
    void makeBooks(const QList<QVariantList> &countries, const QList<QVariantList> &agents,
                   const QList<QVariantList> &producers, const QList<QVariantList> &goods)
    {
        // May be called again within a test to change Velmora's data. The session must let go of
        // the old tables before their files can be removed and made anew.
        Session().Close();
        // The key file (".PX") goes along with its table, so that no old key is left beside a new
        // table.
        for (const char *f : {"country", "agents", "sertif", "producer", "tovar"})
            for (const char *ext : {".DB", ".PX"})
                QFile::remove(folder + u'/' + QString::fromLatin1(f).toUpper() + QString::fromLatin1(ext));
        makeTable(QStringLiteral("COUNTRY"), {{"CODE", ftString, 3}, {"NAME", ftString, 40}}, countries);
        makeTable(QStringLiteral("AGENTS"), {{"CODE", ftInteger, 0}, {"NAME", ftString, 40}}, agents);
        makeTable(QStringLiteral("SERTIF"), {{"CODE", ftInteger, 0}, {"NAME", ftString, 40}}, {});
        makeTable(QStringLiteral("PRODUCER"), {{"CODE", ftInteger, 0}, {"NAME", ftString, 40}, {"COUNTRY", ftString, 3}},
                  producers);
        QList<QVariantList> tovar;
        // Spreads the six given values over the twelve fields: "EM" and "DIVNUM" are 1, the four
        // marks after them 0, and the last two values land in "MAXPROCENT" and "NOTUSED". A field
        // added to the table below needs its place here too.
        for (const QVariantList &g : goods)
            tovar << QVariantList{g[0], g[1], g[2], g[3], 1, 1, 0, 0, 0, 0, g[4], g[5]};
        makeTable(QStringLiteral("TOVAR"),
                  {{"CODE", ftString, 20}, {"NAME", ftString, 40}, {"NDS", ftInteger, 0}, {"ED", ftString, 10},
                   {"EM", ftInteger, 0}, {"DIVNUM", ftInteger, 0}, {"ISLIVENEED", ftInteger, 0},
                   {"ISRECEPTED", ftInteger, 0}, {"ISPRIL", ftInteger, 0}, {"ISPROTOCOL", ftInteger, 0},
                   {"MAXPROCENT", ftInteger, 0}, {"NOTUSED", ftInteger, 0}},
                  tovar);
    }
    // The option keeps codes that Velmora no longer has; by default they are deleted or, where
    // something refers to them, disabled.
    QStringList runBooks(bool noDeleteCodes = false)
    {
        TVelmoraLogLines sink;
        TVelmoraRunContext ctx(kAlias, sink);
        ctx.Options.NoDeleteCodes = noDeleteCodes;
        SyncVelmoraRefBooks(ctx);
        return sink.Texts();
    }
    // "code:name:isdisabled" of a book, by code.
    QStringList book(const QString &table)
    {
        QStringList out;
        // The coalesce calls are needed because joining with a null would make the whole text
        // null. Codes sort as text, so "P1" comes after "8".
        dm->FillInStrings(QStringLiteral("select code || ':' || coalesce(name, '') || ':' || coalesce(isdisabled, 0) from ") +
                              table + QStringLiteral(" order by code"),
                          out, true);
        return out;
    }
    void sql(const QString &text) { exec(*other, text); }
};

}  // namespace

// One run meets each kind of difference: new rows, changed ones, ones gone from Velmora and free
// to delete, and ones gone but still referred to. A repeated run and a change of the goods mark
// follow.
TEST_F(VelmoraRefBooksTest, TheBooksBecomeEqualToVelmoras)
{
    sql("insert into COUNTRY (ID, NAME, CODE) values (1, 'Германия', '276')");
    sql("insert into COUNTRY (ID, NAME, CODE) values (2, 'Индия', '356')");  // gone from Velmora, a producer keeps it
    sql("insert into COUNTRY (ID, NAME, CODE) values (3, 'Франция', '250')");  // gone from Velmora
    sql("insert into ORG (ID, NAME, CODE) values (10, 'Аптека', 'A12')");  // not a whole number: never looked up
    sql("insert into ORG (ID, NAME, CODE) values (11, 'Склад', '5')");
    sql("insert into PRODUCER (ID, NAME, CODE, ID_COUNTRY) values (20, 'Завод', '7', 1)");
    sql("insert into PRODUCER (ID, NAME, CODE, ID_COUNTRY) values (21, 'Фабрика', 'P1', null)");  // goods refer to it
    sql("insert into GOODS (ID, NAME, CODE, ID_PRODUCER, NDS, ISDISABLED) values (30, 'Аспирин', 'G1', 21, 10, 0)");
    sql("insert into GOODS (ID, NAME, CODE, NDS) values (31, 'аспирин', 'G2', 10)");
    sql("insert into GOODS (ID, NAME, CODE, NDS) values (32, 'аспирин', 'G3', 10)");
    sql("insert into GOODS (ID, NAME, CODE, NDS, ISDISABLED) values (33, 'Бинт', 'G4', 10, 1)");
    makeBooks({{"276", "Германия"}, {"643", "Россия"}}, {{5, "Склад"}, {6, "Новый склад"}},
              {{7, "Завод", "356"}, {8, "Новый завод", "999"}},
              {{"G1", "аспирин", 10, "шт", 25, 1},   // lower case in Velmora: kept here; notused disables it
               {"G2", "Аспирин", 10, "шт", 25, 0},   // becomes Аспирин
               {"G3", "аспирин", -5, " уп ", 40, 0}, // the same name: only the values change
               {"G4", "Бинт", 10, "", 25, 0},        // the mark taken off in Velmora enables it
               {"G9", "", 20, "", -3, 0}});          // new, without a name

    const QStringList log = runBooks();
    const QString text = log.join(u'\n');
    // The section for countries only adds "643". The countries gone from Velmora wait until the
    // end of the run, since producers may still point to them.
    EXPECT_TRUE(text.contains("Справочники\n\nСтраны\n- 3 записей в Kavit\nДобавлено: 1 записей\n---\n")) << text.toStdString();
    // "A12" is deleted and "6" added. "5" is the same on both sides and gives no line.
    EXPECT_TRUE(text.contains("Контрагенты\n- 2 записей в Kavit\nУдалено: 1 записей\nДобавлено: 1 записей\n---"))
        << text.toStdString();
    // "P1" is gone from Velmora, but goods "G1" refer to it, so it is disabled and not deleted.
    // "7" is updated for its country and "8" is new.
    EXPECT_TRUE(text.contains("Производители\n- 2 записей в Kavit\nОтключено: 1 записей\nОбновлено: 1 записей\n"
                              "Добавлено: 1 записей\n---"))
        << text.toStdString();
    EXPECT_TRUE(text.contains("Товары\n- 4 записей в Kavit\nОбновлено: 4 записей\nДобавлено: 1 записей\n---"))
        << text.toStdString();
    // "250" is deleted. "356" cannot be, because producer "7" was moved to it in this same run, so
    // its deletion is cancelled and the row ends up disabled.
    EXPECT_TRUE(text.endsWith("Удаление в справочнике стран\nУдалено: 1 записей\nОтменено: 1 записей\n---"))
        << text.toStdString();

    EXPECT_EQ(book("COUNTRY"), (QStringList{"276:Германия:0", "356:Индия:1", "643:Россия:0"}));
    EXPECT_EQ(book("ORG"), (QStringList{"5:Склад:0", "6:Новый склад:0"}));
    EXPECT_EQ(book("PRODUCER"), (QStringList{"7:Завод:0", "8:Новый завод:0", "P1:Фабрика:1"}));
    // Country "356" has id 2, though Velmora's own country table lacks it: the link is made from
    // the rows this database has.
    EXPECT_EQ(value(*other, "select id_country from PRODUCER where code = '7'").toInt(), 2);
    // Code "999" is unknown on both sides; the producer is added without a country.
    EXPECT_TRUE(value(*other, "select id_country from PRODUCER where code = '8'").isNull());
    // The order follows the rows above: "G1" keeps its capital and is disabled, "G2" gains a
    // capital, "G3" keeps its name, "G4" is enabled, and the nameless "G9" gets "-".
    EXPECT_EQ(book("GOODS"),
              (QStringList{"G1:Аспирин:1", "G2:Аспирин:0", "G3:аспирин:0", "G4:Бинт:0", "G9:-:0"}));
    // A negative rate of -5 is stored as 0, and the unit " уп " loses its spaces.
    EXPECT_EQ(value(*other, "select nds || ':' || ed || ':' || cast(maxprocent as integer) from GOODS where code = 'G3'").toString(),
              "0:уп:40");
    // An empty unit in Velmora becomes null here, not an empty text.
    EXPECT_TRUE(value(*other, "select ed from GOODS where code = 'G4'").isNull());
    // The mark-up of -3 is stored as 0, like the negative rate of "G3".
    EXPECT_EQ(value(*other, "select nds || ':' || coalesce(ed, 'null') || ':' || cast(maxprocent as integer) || ':' || em from GOODS where code = 'G9'")
                  .toString(),
              "20:null:0:1");

    // A second run over the same data changes nothing.
    const QString second = runBooks().join(u'\n');
    // Only these three words are looked for; the lines for disabled and cancelled rows are not
    // part of this check.
    for (const char *word : {"Обновлено: ", "Добавлено: ", "Удалено: "})
        EXPECT_FALSE(second.contains(QString::fromUtf8(word))) << second.toStdString();

    // The mark taken off in Velmora enables the goods item again.
    makeBooks({{"276", "Германия"}, {"643", "Россия"}}, {{5, "Склад"}, {6, "Новый склад"}},
              {{7, "Завод", "356"}, {8, "Новый завод", "999"}},
              {{"G1", "аспирин", 10, "шт", 25, 0}, {"G2", "Аспирин", 10, "шт", 25, 0},
               {"G3", "аспирин", -5, " уп ", 40, 0}, {"G4", "Бинт", 10, "", 25, 0}, {"G9", "", 20, "", -3, 0}});
    runBooks();
    // The first row is "G1", as the book is sorted by code. Only its last mark in Velmora changed,
    // from 1 to 0.
    EXPECT_EQ(book("GOODS").first(), "G1:Аспирин:0");
}

// Empty tables in Velmora are the extreme case: each code here is then missing there. The same
// data runs first with the option and then without it.
TEST_F(VelmoraRefBooksTest, NoDeleteCodesKeepsEveryCodeAndEmptyTablesRemoveTheBooks)
{
    sql("insert into COUNTRY (ID, NAME, CODE) values (1, 'Германия', '276')");
    sql("insert into ORG (ID, NAME, CODE) values (10, 'Аптека', 'A12')");
    sql("insert into ORG (ID, NAME, CODE) values (11, 'Склад', '5')");
    sql("insert into GOODS (ID, NAME, CODE) values (30, 'Бинт', 'G4')");
    makeBooks({}, {}, {}, {});

    const QString kept = runBooks(true).join(u'\n');
    // With the option on, the closing section for countries is left out altogether, heading
    // included.
    EXPECT_FALSE(kept.contains("Удаление в справочнике стран")) << kept.toStdString();
    EXPECT_FALSE(kept.contains("Удалено: ")) << kept.toStdString();
    EXPECT_FALSE(kept.contains("Отключено: ")) << kept.toStdString();
    EXPECT_EQ(book("ORG").size(), 2);
    EXPECT_EQ(book("COUNTRY").size(), 1);

    // Without the option empty Velmora tables empty the books.
    const QString removed = runBooks().join(u'\n');
    EXPECT_FALSE(removed.contains("Добавлено: ")) << removed.toStdString();
    // The code "A12" goes as well, although it is not a whole number and Velmora's key for this
    // book is one.
    EXPECT_TRUE(book("ORG").isEmpty());
    EXPECT_TRUE(book("GOODS").isEmpty());
    EXPECT_TRUE(book("COUNTRY").isEmpty());
    // No cancelled line this time, since nothing refers to the country.
    EXPECT_TRUE(removed.endsWith("Удаление в справочнике стран\nУдалено: 1 записей\n---")) << removed.toStdString();
}

// Puts a row into the run's copy of the countries that the database does not have, to see that the
// run ends with an error and does not pass over it.
TEST_F(VelmoraRefBooksTest, ARowTheObjectNoLongerHasStopsTheRun)
{
    sql("insert into COUNTRY (ID, NAME, CODE) values (1, 'Германия', '276')");
    makeBooks({{"276", "Германия"}}, {}, {}, {});
    TVelmoraLogLines sink;
    TVelmoraRunContext ctx(kAlias, sink);
    // The copy of the countries lists a row the object does not have.
    ctx.Data(0).AfterOpen = [](TDataSet &d) {
        // The hook runs at each opening of this data set, so the condition picks the one with the
        // mark field and a single row, which fits the one country inserted above.
        if (d.FindField(QStringLiteral("ISDISABLED")) && d.RecordCount() == 1) {
            d.Append();
            d.FieldByName(QStringLiteral("ID")).setAsInteger(999);
            d.FieldByName(QStringLiteral("CODE")).setAsString(QStringLiteral("999"));
            d.Post();
        }
    };
    try {
        SyncVelmoraRefBooks(ctx);
        // Records the failure without leaving the test, so the state of the book is still checked
        // below.
        ADD_FAILURE() << "the run went on";
    } catch (const kw::Exception &e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), "Ошибка: не найден код 999");
    }
    // The real country is untouched and nothing was stored under "999".
    EXPECT_EQ(book("COUNTRY"), (QStringList{"276:Германия:0"}));
}

// An index file the engine cannot keep bars writing to "tovar" but not reading it, and this
// direction only reads.
TEST_F(VelmoraRefBooksTest, AReadOnlyTovarStillFeedsTheBooksThroughTheWindow)
{
    makeDynparam();
    makeBooks({{"276", "Германия"}}, {}, {}, {{"G1", "Бинт", 10, "шт", 25, 0}});
    QFile y(folder + QStringLiteral("/TOVAR.Y02"));
    ASSERT_TRUE(y.open(QIODevice::WriteOnly));
    y.write("not an index");
    y.close();
    dm->SetFullIntegrationVelmoraNDS(true);  // the goods phase runs only towards Velmora

    TTolmarSyncForm form;
    form.AliasName = kAlias;
    // The reverse of the goods tests: false for the way to Velmora, true for the way from it.
    form.SetDirections(false, true);
    form.BtnDoClick();
    const QString log = form.EditLog->toPlainText();
    EXPECT_EQ(form.ErrorMSG(), "") << log.toStdString();
    // The database starts without goods, hence 0 records and one addition, taken from the table
    // that cannot be written.
    EXPECT_TRUE(log.contains("Товары\n- 0 записей в Kavit\nДобавлено: 1 записей\n---")) << log.toStdString();
    EXPECT_EQ(book("GOODS"), (QStringList{"G1:Бинт:0"}));
    EXPECT_EQ(book("COUNTRY"), (QStringList{"276:Германия:0"}));
}
