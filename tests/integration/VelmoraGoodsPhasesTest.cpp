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
#include "platform/tables/Session.h"
#include "platform/tables/Table.h"
#include "support/QStringPrint.h"

#include <QFile>
#include <QTextEdit>

using namespace apptest;

namespace {

const QString kAlias = QStringLiteral("VELMORA_GOODS_TEST");

struct TovarRow
{
    const char *code;
    int maxPercent, liveNeed, recepted, nds;
};

class VelmoraGoodsPhasesTest : public DMTest
{
protected:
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
    void TearDown() override
    {
        for (int i = 0; i < VelmoraPhaseCount; ++i)
            SetVelmoraPhase(TVelmoraPhase(i), {});
        FBUserProgram().Logged = false;
        Session().Close();
        Session().DeleteAlias(kAlias);
        DMTest::TearDown();
    }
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
        for (t.First(); !t.Eof(); t.Next())
            out[t.FieldByName(QStringLiteral("CODE")).AsString()] = {
                nullptr, t.FieldByName(QStringLiteral("MAXPROCENT")).AsInteger(),
                t.FieldByName(QStringLiteral("ISLIVENEED")).AsInteger(),
                t.FieldByName(QStringLiteral("ISRECEPTED")).AsInteger(), t.FieldByName(QStringLiteral("NDS")).AsInteger()};
        return out;
    }
    QStringList runGoods(const TVelmoraOptions &options, int *posts = nullptr)
    {
        TVelmoraLogLines sink;
        TVelmoraRunContext ctx(kAlias, sink);
        ctx.Options = options;
        if (posts)
            ctx.WorkTable().AfterPost = [posts](TDataSet &) { ++*posts; };
        SyncVelmoraGoodsAttributes(ctx);
        return sink.Texts();
    }

    QString folder;
};

bool operator==(const TovarRow &a, const TovarRow &b)
{
    return a.maxPercent == b.maxPercent && a.liveNeed == b.liveNeed && a.recepted == b.recepted && a.nds == b.nds;
}

std::ostream &operator<<(std::ostream &os, const TovarRow &r)
{
    return os << "{max " << r.maxPercent << ", live " << r.liveNeed << ", recepted " << r.recepted << ", nds " << r.nds
              << "}";
}

}  // namespace

TEST_F(VelmoraGoodsPhasesTest, GoodsAttributesAreCopiedUnderTheirOptions)
{
    makeTovar({{"A", 0, 0, 0, 10}, {"B", 30, 0, 0, 10}, {"C", 5, 0, 0, 10}});
    addGoods(1, "A", {"TA", 45, 1, 0, 10});  // 45 arrives as 15, and the vital mark: one post, two counters
    addGoods(2, "B", {"TB", 30, 0, 0, 20});  // 30 stays 30
    addGoods(3, "C", {"TC", 31, 0, 1, 10});  // 31 becomes 1
    addGoods(4, "Z", {"TZ", 50, 1, 1, 0});   // Velmora has no such code

    // Only the VAT option: the mark-ups in Velmora stay as they are.
    TVelmoraOptions nds;
    nds.NDS = true;
    EXPECT_EQ(runGoods(nds), (QStringList{"Опциональный импорт параметров справочников из Kavit", "",
                                          "- 4 записей в Kavit", "Обновлено: 1 записей по ставкам НДС", "---"}));
    EXPECT_EQ(tovar()["A"], (TovarRow{nullptr, 0, 0, 0, 10}));
    EXPECT_EQ(tovar()["B"], (TovarRow{nullptr, 30, 0, 0, 20}));

    TVelmoraOptions all;
    all.MaxPercents = all.IsLiveNeed = all.IsRecepted = all.NDS = true;
    int posts = 0;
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

    // Nothing left to change: no result line at all.
    EXPECT_EQ(runGoods(all, &(posts = 0)).mid(3), (QStringList{"---"}));
    EXPECT_EQ(posts, 0);
}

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
    EXPECT_EQ(after["A"].nds + after["B"].nds, 10);  // one row done, the other untouched
}

TEST_F(VelmoraGoodsPhasesTest, AReadOnlyTovarStopsTheGoodsPhaseWithTheEnginesMessage)
{
    makeDynparam();
    makeTovar({{"A", 0, 0, 0, 0}});
    addGoods(1, "A", {"TA", 0, 0, 0, 10});
    // An index file of a kind the engine does not keep.
    QFile y(folder + QStringLiteral("/TOVAR.Y02"));
    ASSERT_TRUE(y.open(QIODevice::WriteOnly));
    y.write("not an index");
    y.close();

    dm->SetFullIntegrationVelmoraNDS(true);
    const QString message = DoVelmoraSync(kAlias, true, false);
    EXPECT_TRUE(message.contains("только для чтения")) << message.toStdString();
    EXPECT_EQ(tovar()["A"].nds, 0);

    TTolmarSyncForm form;
    form.AliasName = kAlias;
    form.SetDirections(true, false);
    form.BtnDoClick();
    EXPECT_TRUE(form.EditLog->toPlainText().contains("Ошибка: " + message)) << form.EditLog->toPlainText().toStdString();

    // Without the goods options the run passes.
    dm->SetFullIntegrationVelmoraNDS(false);
    EXPECT_EQ(DoVelmoraSync(kAlias, true, false), "");
}
