#pragma once

// The automation server of the test process on a private session bus, over a
// private copy of the database with one program user, and python3-dbus
// clients that drive it as outside programs do.

#include "app/LoginUnit.h"
#include "app/StartUpUnit.h"
#include "app/UserProgramUnit.h"
#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "automation/TolmarWHSSRVImplUnit.h"
#include "core/SettingsFolderUnit.h"
#include "core/kwShowHintUnit.h"
#include "platform/dispatch/ComServer.h"
#include "platform/dispatch/DBusBridge.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/widgets/Dialogs.h"
#include "support/DBusSession.h"
#include "support/FbSql.h"
#include "support/FbTestDatabase.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

#include <QApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <memory>

namespace automationtest {

inline void execSql(kw::fb::Database &db, const QString &sql, const QList<kw::Variant> &params = {})
{
    kw::test::execSql(db,
                      {QStringLiteral("write"), QStringLiteral("nowait"), QStringLiteral("read_committed"),
                       QStringLiteral("rec_version")},
                      sql, params);
}

inline kw::Variant sqlValue(kw::fb::Database &db, const QString &sql, const QList<kw::Variant> &params = {})
{
    return kw::test::firstValue(
        db, {QStringLiteral("read"), QStringLiteral("read_committed"), QStringLiteral("rec_version")}, sql, params);
}

inline QString clientScript(const QString &name)
{
    return kw::test::sourceDir() + QStringLiteral("/tests/automation/clients/") + name;
}

// Windows the test did not ask for: any visible dialog.
inline QStringList visibleDialogs()
{
    QStringList out;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowType() == Qt::Dialog)
            out << w->windowTitle();
    return out;
}

class AutomationTest : public kw::test::TempDirTest
{
protected:
    void SetUp() override
    {
        savedFormats = kw::FormatSettings::global();
        SetProgramFileNameForSettings(tmp.file(QStringLiteral("prog")));
        FreeAppIniFile();
        FBUserProgram() = TFBUserProgram();
        kw::widgets::clearModalAnswers();
        base = std::make_unique<kw::test::TestDatabase>(tmp);
        db = base->connect();
        // The test database belongs to SYSDBA; the login finds it in the settings.
        AppIniFile()->WriteString(QStringLiteral("security"), QStringLiteral("TechnicalUser"), QStringLiteral("SYSDBA"));
        AppIniFile()->WriteString(QStringLiteral("TFBGetUserLocForm"), QStringLiteral("DATABASENAME"), base->path());
        execSql(*db, QStringLiteral("insert into db_user (name, pass, user_level, isenabled) values (?, ?, 2, 1)"),
                {kw::Variant(userName), kw::Variant(HashUserPassword(password))});
        userId = sqlValue(*db, QStringLiteral("select id from db_user where name = ?"), {kw::Variant(userName)}).toInt();
        TDMHooks::SetDatabaseConnectParams = [](TFIBDatabase *d) { kw::detail::FillConnectParams(d); };
        TDMHooks::UserDBID = [] { return qint64(FBUserProgram().User_DB_ID); };
        TDMHooks::ErrorBox = [this](const QString &m) { dmErrors << m; };
        new TDM(qApp);

        kw::ComServer().RevokeFactories();
        kw::ComServer().SetStartMode(kw::smStandalone);
        RegisterTMSrvFactory();
        ASSERT_TRUE(bus.start()) << bus.errorString().toStdString();
        static int n = 0;
        connectionName = QStringLiteral("automation-test-%1").arg(++n);
        connection = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus.address(), connectionName));
        bridge = std::make_unique<kw::DBusBridge>(*connection);
        ASSERT_TRUE(bridge->exportObjects()) << bridge->errorString().toStdString();
        ASSERT_TRUE(bridge->takeName()) << bridge->errorString().toStdString();
    }
    void TearDown() override
    {
        bridge.reset();
        connection.reset();
        QDBusConnection::disconnectFromBus(connectionName);
        CloseHints();
        QCoreApplication::processEvents();
        kw::widgets::clearModalAnswers();
        delete DM;
        db.reset();
        TDMHooks::SetDatabaseConnectParams = {};
        TDMHooks::UserDBID = {};
        TDMHooks::ErrorBox = {};
        TDMHooks::SyncTrade = {};
        TLoginHooks::ReconnectMainDatabase = {};
        TStartUpHooks::StartedForAutomation = {};
        kw::ComServer().RevokeFactories();
        kw::ComServer().SetStartMode(kw::smStandalone);
        EXPECT_EQ(kw::ComServer().ObjectCount(), 0);
        FBUserProgram() = TFBUserProgram();
        FreeAppIniFile();
        SetProgramFileNameForSettings(QString());
        kw::FormatSettings::setGlobal(savedFormats);
    }

    // Runs the generic client with these steps; one result per step.
    QList<QJsonObject> runSteps(const QJsonArray &steps, int timeoutMs = 120000)
    {
        const auto r = bus.runClient(kw::test::DBusSession::python(), {clientScript(QStringLiteral("rovoza_calls.py"))},
                                     timeoutMs, QJsonDocument(steps).toJson());
        EXPECT_TRUE(r.finished) << r.text().toStdString();
        QList<QJsonObject> out;
        for (const QByteArray &line : r.out.split('\n'))
            if (!line.trimmed().isEmpty())
                out << QJsonDocument::fromJson(line).object();
        EXPECT_EQ(out.size(), steps.size()) << r.text().toStdString();
        while (out.size() < steps.size())
            out << QJsonObject{{QStringLiteral("error"), QStringLiteral("missing")}};
        return out;
    }
    // Waits (serving the bus) until the condition holds, at most ms.
    static bool waitUntil(const std::function<bool()> &ready, int ms = 10000)
    {
        QElapsedTimer t;
        t.start();
        while (!ready() && t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return ready();
    }
    void failOnAnyWindow()
    {
        kw::widgets::setDefaultModalAnswer([](QDialog *d) {
            ADD_FAILURE() << "a window was shown: " << d->windowTitle().toStdString();
            d->reject();
        });
    }

    const QString userName = QStringLiteral("Кассир");
    const QString password = QStringLiteral("секрет-7");
    int userId = 0;
    kw::FormatSettings savedFormats;
    std::unique_ptr<kw::test::TestDatabase> base;
    std::unique_ptr<kw::fb::Database> db;
    QStringList dmErrors;
    kw::test::DBusSession bus;
    QString connectionName;
    std::unique_ptr<QDBusConnection> connection;
    std::unique_ptr<kw::DBusBridge> bridge;
};

}  // namespace automationtest
