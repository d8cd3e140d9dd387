#include "AutomationFixture.h"

#include "core/kwOleUtils.h"

#include <QDialog>

using namespace automationtest;

namespace {

QJsonArray steps(std::initializer_list<QJsonObject> list)
{
    QJsonArray a;
    for (const QJsonObject &o : list)
        a.append(o);
    return a;
}

QJsonObject newSrv(const char *as)
{
    return {{"new", QString::fromLatin1(as)}, {"progid", "RovozA.TMSrv"}};
}

QJsonObject srvCall(const char *on, const char *member, const QJsonArray &args = {})
{
    return {{"call", QString::fromLatin1(on)}, {"iface", "ITMSrv"}, {"member", QString::fromLatin1(member)},
            {"args", args}};
}

QString errorOf(const QJsonObject &r)
{
    return r.value("error").toString();
}

}  // namespace

// Two clients' root objects share the workstation's one login; sync times are
// kept; the password never leaves the program, its token stands for it.
TEST_F(AutomationTest, TwoRootObjectsShareOneLoginAndKeepSyncTimes)
{
    failOnAnyWindow();
    int reconnects = 0;
    const auto results = runSteps(steps({
        newSrv("a"),
        newSrv("b"),
        srvCall("b", "get_Connected"),
        srvCall("a", "ConnectWP", {userName, password}),
        srvCall("b", "get_Connected"),
        srvCall("b", "GetCurrentUser"),
        srvCall("b", "GetCurrentUserName"),
        srvCall("a", "SetTradeSyncTime", {"PRICE", 45000.5}),
        srvCall("b", "GetTradeSyncTime", {"PRICE"}),
        srvCall("b", "GetTradeSyncTime", {"NEVER"}),
        srvCall("a", "GetCurrentPassword"),
    }));
    EXPECT_EQ(results[0].value("ok").toObject().value("path").toString().left(25), QStringLiteral("/ru/kavit/RovozA/objects/"));
    EXPECT_EQ(results[2].value("ok"), QJsonValue(false));
    EXPECT_EQ(results[3].value("ok"), QJsonValue(true)) << errorOf(results[3]).toStdString();
    EXPECT_EQ(results[4].value("ok"), QJsonValue(true));
    EXPECT_EQ(results[5].value("ok").toInt(), userId);
    EXPECT_EQ(results[6].value("ok").toString(), userName);
    EXPECT_EQ(results[8].value("ok").toDouble(), 45000.5);
    EXPECT_EQ(results[9].value("ok").toDouble(), 0.0);
    const QString token = results[10].value("ok").toString();
    EXPECT_GE(token.size(), 32);
    EXPECT_NE(token, password);
    // The row the trade program keeps.
    EXPECT_EQ(sqlValue(*db, QStringLiteral("select count(*) from sync_trade where name = 'PRICE'")).toInt(), 1);
    EXPECT_EQ(sqlValue(*db, QStringLiteral("select sync_time from sync_trade where name = 'PRICE'")).toDateTime().value(),
              45000.5);
    // The client that logged in has gone; its login stays. The token logs in again
    // without a login run, the password too; a wrong token is a wrong password.
    EXPECT_EQ(kw::ComServer().ObjectCount(), 0);
    TLoginHooks::ReconnectMainDatabase = [&] { ++reconnects; };
    const auto again = runSteps(steps({
        newSrv("c"),
        srvCall("c", "get_Connected"),
        srvCall("c", "ConnectWP", {userName, token}),
        srvCall("c", "GetCurrentPassword"),
        srvCall("c", "ConnectWP", {userName, password}),
    }));
    EXPECT_EQ(again[1].value("ok"), QJsonValue(true));
    EXPECT_EQ(again[2].value("ok"), QJsonValue(true));
    EXPECT_EQ(again[3].value("ok").toString(), token);
    EXPECT_EQ(again[4].value("ok"), QJsonValue(true));
    EXPECT_EQ(reconnects, 1);  // only the password went through the login
    kw::widgets::clearModalAnswers();
    // Unattended here (offscreen, no answers): a wrong token fails without a window.
    const auto wrong = runSteps(steps({newSrv("d"), srvCall("d", "ConnectWP", QJsonArray{userName, QString(token + QLatin1Char('0'))}),
                                       srvCall("d", "get_Connected"), srvCall("d", "GetCurrentPassword")}));
    EXPECT_EQ(wrong[1].value("ok"), QJsonValue(false));
    EXPECT_EQ(wrong[2].value("ok"), QJsonValue(false));
    EXPECT_EQ(wrong[3].value("ok").toString(), QString());
    EXPECT_TRUE(visibleDialogs().isEmpty());
}

// The defaults of the late-bound call, the full integration hook, alerts,
// notifications, and failures that come back as errors without a window.
TEST_F(AutomationTest, SyncTradeAlertsAndFailures)
{
    failOnAnyWindow();
    QList<QList<bool>> syncs;
    TDMHooks::SyncTrade = [&](bool a, bool b, bool c) {
        syncs.append({a, b, c});
        return QString();
    };
    const auto results = runSteps(steps({
        newSrv("a"),
        QJsonObject{{"invoke", "a"}, {"member", "SyncTrade"}, {"flags", 1}, {"args", QJsonArray{}}},
        QJsonObject{{"invoke", "a"}, {"member", "synctrade"}, {"flags", 1}, {"args", QJsonArray{false}}},
        QJsonObject{{"invoke", "a"}, {"member", "CreateHint"}, {"flags", 1}, {"args", QJsonArray{"m", "h"}}},
        srvCall("a", "CreateHintError", {"сбой", "", 5}),
        QJsonObject{{"dispid", "a"}, {"id", 214}, {"flags", 1}, {"args", QJsonArray{"к сведению", "Сводка", -1}}},
        QJsonObject{{"ids", "a"}, {"names", QJsonArray{"CreateHint", "Sec", "MSG"}}},
    }));
    for (const QJsonObject &r : results)
        EXPECT_TRUE(errorOf(r).isEmpty()) << r.value("message").toString().toStdString();
    EXPECT_EQ(results[1].value("ok").toObject().value("struct").toArray().first().toString(), QStringLiteral("Empty"));
    ASSERT_EQ(syncs.size(), 2);
    EXPECT_EQ(syncs[0], (QList<bool>{true, true, true}));
    EXPECT_EQ(syncs[1], (QList<bool>{false, true, true}));
    EXPECT_EQ(results[6].value("ok").toArray(), (QJsonArray{211, 2, 0}));
    QCoreApplication::processEvents();
    ASSERT_EQ(AlertStack().Count(), 3);
    TDesktopAlert *plain = AlertStack().Item(0);
    EXPECT_EQ(plain->MessageText(), QStringLiteral("m"));
    EXPECT_EQ(plain->HeaderText(), QStringLiteral("h"));
    EXPECT_EQ(plain->DisplayDuration(), DefaultAlertDisplayMs);
    EXPECT_FALSE(plain->HasIcon());
    EXPECT_EQ(AlertStack().Item(1)->HeaderText(), QStringLiteral("Ошибка"));
    EXPECT_EQ(AlertStack().Item(1)->DisplayDuration(), 5000);
    EXPECT_EQ(AlertStack().Item(2)->HeaderText(), QStringLiteral("Сводка"));
    EXPECT_EQ(AlertStack().Item(2)->DisplayDuration(), DefaultAlertDisplayMs);

    // Failures: the hook's own text; without the integration part its notice; no window.
    TDMHooks::SyncTrade = [](bool, bool, bool) -> QString {
        throw kw::Exception(QStringLiteral("Папка обмена недоступна"));
    };
    auto failed = runSteps(steps({newSrv("a"), srvCall("a", "SyncTrade", {true, true, true}),
                                  srvCall("a", "GetTradeSyncTime", {"PRICE"})}));
    EXPECT_EQ(errorOf(failed[1]), QStringLiteral("ru.kavit.RovozA.Error"));
    EXPECT_EQ(failed[1].value("message").toString(), QStringLiteral("Папка обмена недоступна"));
    // Nobody logged in: the database is not open for the client.
    EXPECT_EQ(errorOf(failed[2]), QStringLiteral("ru.kavit.RovozA.Error"));
    EXPECT_EQ(failed[2].value("message").toString(), QStringLiteral("Сначала необходимо зарегистрироваться в базе."));
    // A run that did nothing (or failed and kept it as a notification) says why.
    TDMHooks::SyncTrade = [](bool, bool, bool) { return QStringLiteral("выполнять нечего"); };
    failed = runSteps(steps({newSrv("a"), srvCall("a", "SyncTrade", {false, true, true})}));
    EXPECT_EQ(errorOf(failed[1]), QStringLiteral("ru.kavit.RovozA.Error"));
    EXPECT_EQ(failed[1].value("message").toString(),
              QStringLiteral("Синхронизация с торговой программой не выполнена: выполнять нечего"));
    TDMHooks::SyncTrade = {};
    failed = runSteps(steps({newSrv("a"), srvCall("a", "SyncTrade", {true, true, true})}));
    EXPECT_EQ(failed[1].value("message").toString(),
              QStringLiteral("Функция «Синхронизация с торг.программой» пока недоступна: часть программы «Интеграция с "
                             "торговой программой» ещё не встроена."));
    EXPECT_TRUE(visibleDialogs().isEmpty());
    for (int i = 0; i < AlertStack().Count(); ++i)
        EXPECT_FALSE(AlertStack().Item(i)->MessageText().contains(QStringLiteral("Папка обмена")));
}

TEST_F(AutomationTest, NotificationsAndBadInput)
{
    failOnAnyWindow();
    const auto results = runSteps(steps({
        newSrv("a"),
        srvCall("a", "ConnectWP", {userName, password}),
        srvCall("a", "CreateNotify", {"Прайс выгружен"}),
        QJsonObject{{"call", "a"}, {"iface", "ITMSrv"}, {"member", "CreateHint"}, {"args", QJsonArray{1, "h"}}, {"sig", "is"}},
        QJsonObject{{"invoke", "a"}, {"member", "CreateHint"}, {"flags", 1}, {"args", QJsonArray{"m", "h", "долго"}}},
        srvCall("a", "Nothing"),
        QJsonObject{{"new", "t"}, {"progid", "RovozA.TMTable"}},
        QJsonObject{{"new", "u"}, {"progid", "RovozA.NoSuchThing"}},
        QJsonObject{{"release", "a"}},
        srvCall("a", "get_Connected"),
    }));
    EXPECT_TRUE(errorOf(results[2]).isEmpty());
    EXPECT_EQ(sqlValue(*db, QStringLiteral("select count(*) from notify_logs where cast(msg as varchar(100)) = 'Прайс выгружен' and "
                                           "notify_log_type = 0 and sender is null and subject is null"))
                  .toInt(),
              1);
    EXPECT_EQ(errorOf(results[3]), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
    EXPECT_TRUE(results[3].value("message").toString().contains(QStringLiteral("MSG"))) << results[3].value("message").toString().toStdString();
    EXPECT_EQ(errorOf(results[4]), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
    EXPECT_TRUE(results[4].value("message").toString().contains(QStringLiteral("Sec")));
    EXPECT_EQ(errorOf(results[5]), QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"));
    EXPECT_EQ(errorOf(results[6]), QStringLiteral("ru.kavit.RovozA.ClassNotRegistered"));
    EXPECT_EQ(errorOf(results[7]), QStringLiteral("ru.kavit.RovozA.ClassNotRegistered"));
    EXPECT_TRUE(errorOf(results[8]).isEmpty());
    EXPECT_EQ(errorOf(results[9]), QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"));
    EXPECT_EQ(AlertStack().Count(), 0);
}

TEST_F(AutomationTest, InProcessCallersReachTheSameMembers)
{
    failOnAnyWindow();
    kw::Variant srv = kw::CreateOleObject(QStringLiteral("rovoza.tmsrv"));
    QList<kw::Variant> args{kw::Variant(userName), kw::Variant(password)};
    EXPECT_TRUE(InvokeOLEMethod(srv, QStringLiteral("ConnectWP"), args, {}).toBool());
    QList<kw::Variant> none;
    EXPECT_EQ(InvokeOLEMethod(srv, QStringLiteral("GetCurrentUser"), none, {}).toInt(), userId);
    EXPECT_TRUE(InvokeOLEMethod(srv, QStringLiteral("Connected"), none, {}).toBool());
    QList<kw::Variant> sync{kw::Variant(QStringLiteral("PRICE")), kw::Variant(45001.25)};
    InvokeOLEMethod(srv, QStringLiteral("SetTradeSyncTime"), sync, {});
    QList<kw::Variant> name{kw::Variant(QStringLiteral("PRICE"))};
    EXPECT_EQ(InvokeOLEMethod(srv, QStringLiteral("GetTradeSyncTime"), name, {}).toDouble(), 45001.25);
    // The first object is the root; EnsureSrv hands it out; it goes with its last holder.
    EXPECT_EQ(std::static_pointer_cast<kw::VariantObject>(RootSrv()), srv.object());
    EXPECT_EQ(std::static_pointer_cast<kw::VariantObject>(EnsureSrv()), srv.object());
    try {
        kw::CreateOleObject(QStringLiteral("RovozA.TMTable"));
        FAIL();
    } catch (const kw::EOleSysError &e) {
        EXPECT_EQ(e.errorCode(), 0x80040154u);
        EXPECT_EQ(e.message(), QStringLiteral("Класс не зарегистрирован"));
    }
    TDMHooks::SyncTrade = [](bool, bool, bool) -> QString { throw kw::Exception(QStringLiteral("сбой обмена")); };
    QList<kw::Variant> flags;
    try {
        InvokeOLEMethod(srv, QStringLiteral("SyncTrade"), flags, {});
        FAIL();
    } catch (const kw::EOleException &e) {
        EXPECT_EQ(e.errorCode(), 0x8000FFFFu);
        EXPECT_EQ(e.source(), QStringLiteral("RovozA.TMSrv"));
        EXPECT_TRUE(e.message().endsWith(QStringLiteral("сбой обмена")));
    }
    srv = kw::Variant();
    EXPECT_EQ(RootSrv(), nullptr);
    auto made = EnsureSrv();
    EXPECT_EQ(RootSrv(), made);
    made.reset();
    EXPECT_EQ(kw::ComServer().ObjectCount(), 0);
}

// A client that ends without Release leaves nothing behind; another user's
// program is refused.
TEST_F(AutomationTest, LeavingClientsAndForeignUsers)
{
    const auto results = runSteps(steps({newSrv("a"), newSrv("b"), QJsonObject{{"exit", 0}}}), 60000);
    ASSERT_EQ(results.size(), 3);
    EXPECT_TRUE(waitUntil([] { return kw::ComServer().ObjectCount() == 0; }));
    EXPECT_EQ(RootSrv(), nullptr);
    EXPECT_EQ(bridge->exportedCount(), 0);

    bridge->setPeerUidSource([](const QString &) { return qint64(4242); });
    const auto refused = runSteps(steps({newSrv("a")}));
    EXPECT_EQ(errorOf(refused[0]), QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
    EXPECT_EQ(kw::ComServer().ObjectCount(), 0);
}

// A cancelled login window is no failure: False, and nobody is logged in
// afterwards; started by a client, the program's windows give way.
TEST_F(AutomationTest, CancelledConnectLeavesNobodyLoggedIn)
{
    auto srv = kw::TAutoObject::create<TTMSrv>();
    ASSERT_TRUE(srv->ConnectWP(userName, password));
    QWidget window;
    window.setWindowTitle(QStringLiteral("окно программы"));
    window.show();
    TStartUpHooks::StartedForAutomation = [] { return true; };
    QString shownTitle;
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        shownTitle = d->windowTitle();
        d->reject();
    });
    kw::Variant r = srv->call(QStringLiteral("Connect"));
    EXPECT_FALSE(r.toBool());
    EXPECT_EQ(shownTitle, QStringLiteral("Вход в систему"));
    EXPECT_FALSE(FBUserProgram().Logged);
    EXPECT_FALSE(srv->Connected());
    EXPECT_EQ(srv->GetCurrentPassword(), QString());
    EXPECT_TRUE(window.isMinimized());
    // Started by its user, the program keeps its windows as they are.
    window.showNormal();
    TStartUpHooks::StartedForAutomation = {};
    kw::widgets::pushModalResult(mrCancel);
    EXPECT_FALSE(srv->Connect());
    EXPECT_FALSE(window.isMinimized());
}
