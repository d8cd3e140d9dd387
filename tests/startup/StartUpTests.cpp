#include "StartupFixture.h"

#include "app/AppParamStrUnit.h"
#include "app/ShutDownUnit.h"
#include "core/LogFileUnit.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QProcess>
#include <QSystemTrayIcon>

using namespace starttest;

namespace {

class StartUpTest : public FrameTest
{
protected:
    void TearDown() override
    {
        delete result.MainWindow.data();
        SetStartUpArguments({});
        FrameTest::TearDown();
    }
    // Runs start-up with a login that answers `logged` and a command runner
    // that fails the scripts named in `failing`.
    void run(const QStringList &args, bool logged, const QStringList &failing = {})
    {
        SetStartUpArguments(args);
        TStartUpHooks::Login = [this, logged](bool onlyAdmins, bool, const QString &user, const QString &,
                                              const QString &, const QString &, const QString &, bool) {
            loginCalls << QStringLiteral("%1:%2").arg(user).arg(onlyAdmins);
            // A timer that fires during the login only queues its work.
            AddToProcessStack(nullptr, 0, [this](QObject *) { order << QStringLiteral("timer"); });
            RunProcessStack(true);
            FBUserProgram().Logged = logged;
            return logged;
        };
        SetCommandRunner([this, failing](const QString &cmd, int type, bool) -> QString {
            order << cmd;
            EXPECT_EQ(type, 0);
            if (failing.contains(cmd))
                return QStringLiteral("строка 3: нет такой функции");
            return QString();
        });
        result = StartUp();
        order << QStringLiteral("start-up done");
        RunProcessStack(true);
    }
    QString scriptLog() const
    {
        QFile f(SettingsFolder() + QStringLiteral("mainscript.log"));
        if (!f.open(QIODevice::ReadOnly))
            return QString();
        return QString::fromUtf8(f.readAll());
    }

    TStartUpResult result;
    QStringList order, loginCalls;
};

TEST_F(StartUpTest, CancelledLoginStillRunsTheScriptsThenEnds)
{
    run({"-SCRIPT", "first.js", "-SCRIPT2", "second.js", "-SCRIPT3", "third.js"}, false, {"first.js", "third.js"});
    EXPECT_TRUE(result.MainWindow.isNull());
    EXPECT_FALSE(result.Logged);
    EXPECT_EQ(order, (QStringList{"first.js", "second.js", "third.js", "start-up done", "timer"}));
    // Two failures: two log entries and two alerts, in command-line order.
    const QStringList lines = scriptLog().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("  first.js: строка 3: нет такой функции"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral("  third.js: строка 3: нет такой функции"))) << lines[1].toStdString();
    EXPECT_EQ(alertTexts(),
              (QStringList{QStringLiteral("Ошибка при выполнении скрипта \"first.js\":строка 3: нет такой функции"),
                           QStringLiteral("Ошибка при выполнении скрипта \"third.js\":строка 3: нет такой функции")}));
    // No main window: the program ends without entering the message loop.
    EXPECT_EQ(RunProgram(), 0);
}

TEST_F(StartUpTest, ScriptErrorsByExceptionAndLogNameFromTheCommandLine)
{
    SetStartUpArguments({"-SCRIPT", "a.pas", "-SCRIPTLOG", "logs2/start.log"});
    SetCommandRunner([](const QString &, int, bool) -> QString { throw kw::Exception(QStringLiteral("сбой")); });
    RunMainScripts();
    QFile f(SettingsFolder() + QStringLiteral("logs2/start.log"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(f.readAll()).contains(QStringLiteral("a.pas: сбой")));
    EXPECT_FALSE(QFile::exists(SettingsFolder() + QStringLiteral("mainscript.log")));
}

TEST_F(StartUpTest, NoScriptsNoLog)
{
    run({}, false);
    EXPECT_EQ(order, (QStringList{"start-up done", "timer"}));
    EXPECT_FALSE(QFile::exists(SettingsFolder() + QStringLiteral("mainscript.log")));
}

TEST_F(StartUpTest, LoginGetsTheCommandLineAndTheMainWindowFollowsTheSwitches)
{
    struct Case
    {
        QStringList args;
        bool shown, tray, terminate;
        QString login;
    } cases[] = {
        {{"-USER", "Кассир"}, true, false, false, "Кассир:0"},
        {{"-AUTO", "-USER", "Админ"}, false, true, false, "Админ:1"},
        {{"-AUTO", "-NOSYSTRAY"}, false, false, false, ":1"},
        {{"-AUTO", "-EXIT"}, false, false, true, ":1"},
        {{"-TERMINATE"}, true, false, true, ":0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        loginCalls.clear();
        delete result.MainWindow.data();
        run(c.args, true);
        ASSERT_FALSE(result.MainWindow.isNull());
        EXPECT_EQ(result.MainWindow->windowTitle(), ApplicationTitle());
        EXPECT_EQ(result.ShowMainWindow, c.shown);
        // Without a tray on the desktop the window waits minimised.
        const bool tray = QSystemTrayIcon::isSystemTrayAvailable();
        EXPECT_EQ(result.MainWindow->isVisible(), c.shown || (c.tray && !tray));
        if (c.tray && !tray) {
            EXPECT_TRUE(result.MainWindow->isMinimized());
        }
        EXPECT_EQ(result.TrayIconActive, c.tray);
        EXPECT_EQ(result.Terminate, c.terminate);
        EXPECT_EQ(loginCalls, QStringList{c.login});
        QCoreApplication::processEvents();  // a queued quit goes nowhere outside a loop
    }
    EXPECT_EQ(AppSubscriberType, stWHS);
    EXPECT_EQ(kw::FormatSettings::global().timePMString, QStringLiteral("PM"));
    EXPECT_TRUE(kw::FormatSettings::global().timeAMString.isEmpty());
}

TEST_F(StartUpTest, LoggedInUserGetsStoreHookMailStoreAndUpdateCheck)
{
    AppIniFile()->SetSharedDir(tmp.file("shared"));
    QStringList steps;
    TStartUpHooks::CreateMailStore = [&] { steps << "mail store"; };
    TStartUpHooks::CheckProgramUpdate = [&](const QString &exe) {
        steps << exe;
        return true;  // the program file was replaced
    };
    TStartUpHooks::CheckDispatchMailParam = [&](const TAppParamStr &p) {
        steps << (p.Find("DISPATCHMAIL") ? "dispatch" : "no dispatch");
    };
    run({"-dispatchmail"}, true);
    EXPECT_EQ(steps, (QStringList{"mail store", tmp.file("shared") + "/exe/", "dispatch"}));
    EXPECT_TRUE(result.Terminate);
    EXPECT_TRUE(bool(ExceptionStoreHook()));
}

TEST_F(StartUpTest, AutomationRegistrationRefusedForRightsIsShownAndStartUpGoesOn)
{
    TStartUpHooks::RegisterAutomationServer = [] {
        throw EOleSysError(QStringLiteral("Доступ запрещен"), OleRegistrationAccessDenied);
    };
    QString caption, text;
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        caption = d->windowTitle();
        text = static_cast<QMessageBox *>(d)->text();
        d->accept();
    });
    run({}, true);
    EXPECT_EQ(caption, QStringLiteral("Ошибка инициализации приложения"));
    EXPECT_TRUE(text.startsWith(QStringLiteral("При регистрации OLE сервера произошла ошибка.")));
    EXPECT_FALSE(result.MainWindow.isNull());

    // Any other failure ends the program (and releases the start-up guard).
    delete result.MainWindow.data();
    TStartUpHooks::RegisterAutomationServer = [] { throw EOleSysError(QStringLiteral("сбой"), 1); };
    EXPECT_THROW(run({}, true), EOleSysError);
    EXPECT_EQ(TActiveProcess::Count(), 0);
}

TEST_F(StartUpTest, AutomationStartSkipsTheLogin)
{
    TStartUpHooks::StartedForAutomation = [] { return true; };
    run({}, true);
    EXPECT_TRUE(loginCalls.isEmpty());
    EXPECT_TRUE(result.MainWindow.isNull());
    ASSERT_NE(DM, nullptr);
    EXPECT_FALSE(DM->DB->connected());
}

TEST_F(StartUpTest, PowerOffOnlyWhenAScriptAskedForIt)
{
    int calls = 0;
    SetPowerOffFunction([&] { ++calls; });
    FinalizeShutDownUnit();
    EXPECT_EQ(calls, 0);
    SetExitWinOnTerminate(true);
    FinalizeShutDownUnit();
    EXPECT_EQ(calls, 1);
    SetExitWinOnTerminate(false);
    SetPowerOffFunction({});
}

// The README's run command on a clean home: the database is made, the
// administrator's password printed once, and the program logs in (which it
// remembers in its settings) and reaches its main window.
TEST(RunCommandTest, FreshHomeCreatesTheDatabaseAndLogsIn)
{
    kw::test::TempDir home;
    // A build folder of its own, so the program's settings land in the test's folder.
    const QString build = home.file("build");
    QDir().mkpath(build + "/bin");
    ASSERT_TRUE(QFile::copy(QStringLiteral(KW_BINARY_DIR "/bin/kavit-whs"), build + "/bin/kavit-whs"));
    ASSERT_TRUE(QFile::link(QStringLiteral(KW_BINARY_DIR "/bin/kwdbtool"), build + "/bin/kwdbtool"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.remove("XDG_DATA_HOME");
    env.insert("KW_BUILD_DIR", build);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    const auto runStart = [&](const QStringList &args) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(KW_SOURCE_DIR "/scripts/start"), args);
        EXPECT_TRUE(p.waitForFinished(120000));
        return std::make_pair(p.exitCode(), QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()));
    };
    const auto [code, out] = runStart({"-TERMINATE"});
    EXPECT_EQ(code, 0) << out.toStdString();
    EXPECT_TRUE(QFile::exists(home.file(".local/share/Dovral/kavit-whs.fdb")));
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("administrator password: (\\S+)")).match(out);
    ASSERT_TRUE(m.hasMatch()) << out.toStdString();
    const QString password = m.captured(1);
    QFile ini(build + "/bin/kavit-whs.ini");
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QString settings = QString::fromUtf8(ini.readAll());
    EXPECT_TRUE(settings.contains(QStringLiteral("USERNAMELOC=Администратор"))) << settings.toStdString();
    EXPECT_FALSE(settings.contains(password));
    // Later starts make no new password and print none; the printed one logs in.
    const auto [code2, out2] = runStart({"-EXIT", "-USER", "Администратор", "-PASSWORD", password});
    EXPECT_EQ(code2, 0) << out2.toStdString();
    EXPECT_FALSE(out2.contains(QStringLiteral("administrator password"))) << out2.toStdString();
}

}  // namespace
