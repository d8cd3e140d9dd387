#include "StartupFixture.h"

#include "app/AppParamStrUnit.h"
#include "app/DatabaseSchemaUnit.h"
#include "app/ShutDownUnit.h"
#include "core/LogFileUnit.h"
#include "core/kwAdminRight.h"
#include "core/kwFiles.h"
#include "core/kwConfirmUnit.h"
#include "core/kwMessageUnit.h"
#include "platform/rtl/CodePages.h"
#include "support/StopPointRun.h"
#include "support/TestPaths.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QDirIterator>
#include <QFileInfo>
#include <QMainWindow>
#include <QMap>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

#include <clocale>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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
            unattendedLogin = UnattendedLogin();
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
    bool unattendedLogin = false;
};

// After a cancelled or failed login no start-up script runs: a script would act without
// a user and without a database.
TEST_F(StartUpTest, CancelledLoginRunsNoScriptThenEnds)
{
    run({"-SCRIPT", "first.js", "-SCRIPT2", "second.js", "-SCRIPT3", "third.js"}, false, {"first.js", "third.js"});
    EXPECT_TRUE(result.MainWindow.isNull());
    EXPECT_FALSE(result.Logged);
    EXPECT_EQ(order, (QStringList{"start-up done", "timer"}));
    EXPECT_TRUE(scriptLog().isEmpty()) << scriptLog().toStdString();
    EXPECT_TRUE(alertTexts().isEmpty());
    // No main window: the program ends without entering the message loop.
    EXPECT_EQ(RunProgram(), 0);
}

// Start-up scripts run after a login; their failures are logged and alerted in order.
TEST_F(StartUpTest, ScriptFailuresAreLoggedAndAlertedInOrder)
{
    run({"-SCRIPT", "first.js", "-SCRIPT2", "second.js", "-SCRIPT3", "third.js", "-EXIT"}, true,
        {"first.js", "third.js"});
    EXPECT_EQ(order, (QStringList{"first.js", "second.js", "third.js", "start-up done", "timer"}));
    const QStringList lines = scriptLog().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("  first.js: строка 3: нет такой функции"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral("  third.js: строка 3: нет такой функции"))) << lines[1].toStdString();
    EXPECT_EQ(alertTexts(),
              (QStringList{QStringLiteral("Ошибка при выполнении скрипта \"first.js\":строка 3: нет такой функции"),
                           QStringLiteral("Ошибка при выполнении скрипта \"third.js\":строка 3: нет такой функции")}));
    EXPECT_EQ(result.ExitCode, ExitScriptFailed);
}

// In a run that ends by itself a script's windows never wait: each answers at once, its
// text goes to standard error and the script log, and an error window makes the run fail.
TEST_F(StartUpTest, WindowsOfAnExitRunAnswerThemselvesAndAnErrorFailsTheRun)
{
    struct Case
    {
        const char *name;
        std::function<void()> script;
        int code;
        QString logged;
    };
    const Case cases[] = {
        {"a message", [] { kwMessage(QStringLiteral("Загрузка закончена")); }, 0,
         QStringLiteral("Сообщение: Загрузка закончена")},
        {"a question", [] { EXPECT_EQ(GetConfirm(QStringLiteral("Удалить?")), 2); }, 0,
         QStringLiteral("Вопрос «Подтверждение»: Удалить?")},
        {"an error", [] { kwMessageError(QStringLiteral("Файл не найден")); }, ExitScriptFailed,
         QStringLiteral("Ошибка: Файл не найден")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        delete result.MainWindow.data();
        QFile::remove(SettingsFolder() + QStringLiteral("mainscript.log"));
        SetStartUpArguments({"-SCRIPT", "a.pas", "-EXIT"});
        TStartUpHooks::Login = [](bool, bool, const QString &, const QString &, const QString &, const QString &,
                                  const QString &, bool) {
            FBUserProgram().Logged = true;
            return true;
        };
        SetCommandRunner([&c](const QString &, int, bool) -> QString {
            c.script();
            return QString();
        });
        result = StartUp();
        EXPECT_EQ(result.ExitCode, c.code);
        EXPECT_TRUE(scriptLog().contains(c.logged)) << scriptLog().toStdString();
        QCoreApplication::processEvents();
    }
}

// A run that ends after its start-up scripts tells its caller how it went:
// a failed script or (with nobody to answer a window) a refused login gives a
// non-zero status, with the reason in the script log. A start with a window
// keeps the status of its message loop. Without a user and a password, an
// unattended run shows the login window only where a person can answer it.
TEST_F(StartUpTest, UnattendedRunsReportFailuresInTheirStatus)
{
    struct Case
    {
        QStringList args;
        bool person;  // somebody can answer a window
        bool logged;
        QStringList failing;
        int code;
        bool unattendedLogin;  // the login runs without a window to wait on
        bool terminate;
    } cases[] = {
        {{"-SCRIPT", "a.pas", "-EXIT"}, true, true, {"a.pas"}, ExitScriptFailed, false, true},
        {{"-SCRIPT", "a.pas", "-SCRIPT2", "b.pas", "-TERMINATE"}, true, true, {"b.pas"}, ExitScriptFailed, false, true},
        {{"-SCRIPT", "a.pas", "-EXIT"}, true, true, {}, 0, false, true},
        {{"-SCRIPT", "a.pas"}, true, true, {"a.pas"}, 0, false, false},
        {{"-EXIT"}, true, true, {}, 0, false, true},
        {{"-SCRIPT", "a.pas", "-EXIT", "-USER", "u", "-PASSWORD", "p"}, true, false, {}, ExitLoginFailed, true, true},
        {{"-SCRIPT", "a.pas", "-EXIT", "-USER", "u", "-PASSWORD", "p"}, true, false, {"a.pas"}, ExitLoginFailed, true,
         true},
        {{"-SCRIPT", "a.pas", "-EXIT", "-USER", "u", "-PASSWORD", "p"}, true, true, {}, 0, true, true},
        {{"-AUTO", "-USER", "u", "-PASSWORD", "p"}, true, false, {}, ExitLoginFailed, true, false},
        {{"-AUTO", "-EXIT", "-USER", "u"}, true, false, {}, ExitLoginFailed, false, true},
        {{"-SCRIPT", "a.pas", "-USER", "u", "-PASSWORD", "p"}, true, false, {}, 0, false, false},
        // A run that ends by itself without scripts (dispatchmail, say) reports a failed login too.
        {{"-EXIT", "-USER", "u", "-PASSWORD", "p"}, true, false, {}, ExitLoginFailed, true, true},
        {{"-dispatchmail", "-TERMINATE", "-USER", "u", "-PASSWORD", "p"}, true, false, {}, ExitLoginFailed, true,
         true},
        // Nobody sees the display: the login window would wait for ever.
        {{"-SCRIPT", "a.pas", "-EXIT"}, false, false, {}, ExitLoginFailed, true, true},
        {{"-EXIT", "-USER", "u"}, false, false, {}, ExitLoginFailed, true, true},
        {{"-AUTO"}, false, false, {}, ExitLoginFailed, true, false},
        // A start with the main window keeps the window, seen or not.
        {{"-SCRIPT", "a.pas"}, false, false, {}, 0, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString() + (c.person ? " (person)" : " (nobody)"));
        delete result.MainWindow.data();
        QFile::remove(SettingsFolder() + QStringLiteral("mainscript.log"));
        order.clear();
        unattendedLogin = false;
        // A queued answer stands for a person at the screen; on the offscreen
        // platform of the tests nobody else is.
        kw::widgets::clearModalAnswers();
        if (c.person)
            kw::widgets::setDefaultModalAnswer([](QDialog *d) { d->reject(); });
        run(c.args, c.logged, c.failing);
        kw::widgets::clearModalAnswers();
        EXPECT_EQ(result.ExitCode, c.code);
        EXPECT_EQ(unattendedLogin, c.unattendedLogin);
        EXPECT_FALSE(UnattendedLogin());
        EXPECT_EQ(result.Terminate, c.terminate);
        // The scripts run only after a login.
        EXPECT_EQ(order.contains(QStringLiteral("a.pas")), c.logged && c.args.contains(QStringLiteral("a.pas")));
        EXPECT_EQ(scriptLog().contains(QStringLiteral("Вход в систему не выполнен")), c.code == ExitLoginFailed)
            << scriptLog().toStdString();
        if (!c.failing.isEmpty() && c.logged) {
            EXPECT_TRUE(scriptLog().contains(c.failing[0] + QStringLiteral(": строка 3")));
        }
        QCoreApplication::processEvents();
    }
    // The program ends with that status.
    delete result.MainWindow.data();
    run({"-SCRIPT", "a.pas", "-EXIT"}, true, {"a.pas"});
    delete result.MainWindow.data();
    EXPECT_EQ(RunProgram(), ExitScriptFailed);
}

// A start with a window on a database newer than the program: the person at the
// screen is told why in a window, nobody is logged in, no main window opens and
// no script runs, the reason is in the start-up log, and the status is 3.
TEST_F(StartUpTest, ADatabaseOfAnotherSchemaIsRefusedInAWindow)
{
    addUser(QStringLiteral("Админ"), HashUserPassword(QStringLiteral("пароль")), 0);
    exec(*other, QStringLiteral("update db_vars set db_version = ?"), {kw::Variant(ProgramSchemaVersion() + 1)});
    const QString refusal = QStringLiteral("База данных %1 имеет схему версии %2, а эта программа работает со схемой "
                                           "версии %3")
                                .arg(base->path())
                                .arg(ProgramSchemaVersion() + 1)
                                .arg(ProgramSchemaVersion());
    QStringList shown;
    kw::widgets::setDefaultModalAnswer([&shown](QDialog *d) {
        if (auto *m = qobject_cast<TMessageForm *>(d))
            shown << m->Labmess->text();
        d->reject();
    });
    SetCommandRunner([this](const QString &cmd, int, bool) {
        order << cmd;
        return QString();
    });
    SetStartUpArguments({"-DATABASE", base->path(), "-USER", "Админ", "-PASSWORD", "пароль", "-SCRIPT", "a.pas"});
    result = StartUp();
    kw::widgets::clearModalAnswers();
    EXPECT_FALSE(result.Logged);
    EXPECT_TRUE(result.MainWindow.isNull());
    EXPECT_EQ(result.ExitCode, ExitStartUpStepFailed);
    EXPECT_TRUE(order.isEmpty()) << order.join(' ').toStdString();
    ASSERT_EQ(shown.size(), 1) << shown.join('\n').toStdString();
    EXPECT_TRUE(shown[0].contains(refusal)) << shown[0].toStdString();
    EXPECT_TRUE(scriptLog().contains(refusal)) << scriptLog().toStdString();
    EXPECT_FALSE(FBUserProgram().Logged);
    EXPECT_FALSE(DM->DB->connected());
}

// A database the program does not work on (nothing in it, not even a byte of a
// file, another program's, a schema newer than the program's), met by the login
// as the program starts: whichever way the program was started, the start ends
// with status 3 and the refusal's sentence, in a window that stays until the
// person at the screen closes it, or in the log and on standard error when
// nobody is there. The login window never waits on
// such a database (it closes by itself should it open before its test ends).
TEST_F(StartUpTest, ARefusedDatabaseEndsEveryRouteWithItsSentence)
{
    addUser(QStringLiteral("Админ"), HashUserPassword(QStringLiteral("пароль")), 0);
    const DatabasesWithoutSchema refused = makeDatabasesWithoutSchema(tmp);
    const QString empty = refused.empty, zero = refused.zero, foreignVars = refused.foreignVars;
    const QString newer = tmp.file(QStringLiteral("newer.fdb"));
    {
        QFile::copy(base->path(), newer);
        QFile(newer).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        kw::fb::Database db;
        db.setDatabaseName(newer);
        db.setUserName(QStringLiteral("SYSDBA"));
        db.open();
        exec(db, QStringLiteral("update db_vars set db_version = ?"), {kw::Variant(ProgramSchemaVersion() + 1)});
    }
    struct Database
    {
        const char *what;
        QString path, sentence;
    } databases[] = {
        {"nothing in it", empty, QStringLiteral("создана не до конца")},
        {"no byte in the file", zero, QStringLiteral("создана не до конца")},
        {"another program's DB_VARS", foreignVars, QStringLiteral("нет номера версии схемы")},
        {"newer", newer,
         QStringLiteral("имеет схему версии %1, а эта программа работает со схемой версии %2")
             .arg(ProgramSchemaVersion() + 1)
             .arg(ProgramSchemaVersion())},
    };
    struct Route
    {
        const char *what;
        QStringList args;
        bool attended;
    } routes[] = {
        {"the login window", {}, true},
        {"user and password given", {"-USER", QStringLiteral("Админ"), "-PASSWORD", QStringLiteral("пароль")}, true},
        {"unattended", {"-USER", QStringLiteral("Админ"), "-PASSWORD", QStringLiteral("пароль"), "-EXIT"}, false},
    };
    SetCommandRunner([this](const QString &cmd, int, bool) {
        order << cmd;
        return QString();
    });
    for (const Database &db : databases) {
        for (const Route &route : routes) {
            SCOPED_TRACE(std::string(db.what) + ", " + route.what);
            CloseHints();
            FBUserProgram() = TFBUserProgram();
            QFile::remove(SettingsFolder() + QStringLiteral("mainscript.log"));
            order.clear();
            QStringList errors, others;
            bool loginWaited = false;
            kw::widgets::setDefaultModalAnswer([&](QDialog *d) {
                if (auto *m = qobject_cast<TMessageForm *>(d)) {
                    errors << m->Labmess->text();
                    d->reject();
                } else if (qobject_cast<TFBGetUserLocForm *>(d)) {
                    // It may open before its test ends, then closes by itself.
                    QPointer<QDialog> login(d);
                    QTimer::singleShot(20000, d, [login, &loginWaited] {
                        if (login && login->isVisible()) {
                            loginWaited = true;
                            login->reject();
                        }
                    });
                } else {
                    others << d->windowTitle();
                    d->reject();
                }
            });
            SetStartUpArguments(QStringList{"-DATABASE", db.path, "-SCRIPT", "a.pas"} + route.args);
            result = StartUp();
            kw::widgets::clearModalAnswers();
            kw::widgets::setUnattended(false);
            EXPECT_EQ(result.ExitCode, ExitStartUpStepFailed);
            EXPECT_FALSE(result.Logged);
            EXPECT_TRUE(result.MainWindow.isNull());
            EXPECT_TRUE(order.isEmpty()) << order.join(' ').toStdString();
            EXPECT_FALSE(loginWaited) << "the login window waited on a refused database";
            EXPECT_TRUE(others.isEmpty()) << others.join(" | ").toStdString();
            if (route.attended) {
                ASSERT_EQ(errors.size(), 1) << errors.join('\n').toStdString();
                EXPECT_TRUE(errors[0].contains(db.sentence)) << errors[0].toStdString();
                EXPECT_TRUE(errors[0].contains(db.path)) << errors[0].toStdString();
            } else {
                EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
            }
            EXPECT_TRUE(scriptLog().contains(db.sentence)) << scriptLog().toStdString();
            delete result.MainWindow.data();
        }
    }
}

// A termination signal (or any other end request) during start-up cancels the
// window waiting for an answer and skips the rest: no main window, no scripts.
TEST_F(StartUpTest, EndRequestedDuringTheLoginSkipsTheRest)
{
    SetStartUpArguments({"-SCRIPT", "a.pas"});
    bool windowCancelled = false;
    TStartUpHooks::Login = [&](bool, bool, const QString &, const QString &, const QString &, const QString &,
                               const QString &, bool) {
        QDialog login;
        login.setModal(true);
        QTimer::singleShot(0, [] { RequestProgramEnd(SIGTERM); });
        windowCancelled = login.exec() == QDialog::Rejected;
        return false;
    };
    QStringList ran;
    SetCommandRunner([&](const QString &cmd, int, bool) -> QString {
        ran << cmd;
        return QString();
    });
    result = StartUp();
    EXPECT_TRUE(windowCancelled);
    EXPECT_TRUE(ProgramEndRequested());
    EXPECT_TRUE(result.MainWindow.isNull());
    EXPECT_TRUE(ran.isEmpty());
    EXPECT_TRUE(result.Terminate);
    EXPECT_EQ(result.ExitCode, 128 + SIGTERM);
    QCoreApplication::processEvents();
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

// Started for automation there is no main window: the loop runs while the
// server says so, and its status is the run's.
TEST_F(StartUpTest, AutomationStartRunsTheLoopWithoutAMainWindow)
{
    TStartUpHooks::StartedForAutomation = [] { return true; };
    int asked = 0;
    TStartUpHooks::ServeWithoutMainWindow = [&] {
        ++asked;
        return true;
    };
    SetStartUpArguments({});
    // Told again until the loop runs (a request before it would be lost).
    QTimer ender;
    QObject::connect(&ender, &QTimer::timeout, [] { QCoreApplication::exit(5); });
    ender.start(20);
    EXPECT_EQ(RunProgram(), 5);
    ender.stop();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(DM, nullptr);
    // Nothing to serve: no loop.
    TStartUpHooks::ServeWithoutMainWindow = [] { return false; };
    EXPECT_EQ(RunProgram(), 0);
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
// remembers in its settings) and reaches its main window. It registers the program
// it starts with the session bus when the registration names no program that exists,
// and leaves one that names another existing program alone.
TEST(RunCommandTest, FreshHomeCreatesTheDatabaseAndLogsIn)
{
    kw::test::TempDir home;
    // A build folder of its own, so the program's settings land in the test's folder.
    const QString build = home.file("build");
    QDir().mkpath(build + "/bin");
    ASSERT_TRUE(QFile::copy(kw::test::binaryDir() + "/bin/kavit-whs", build + "/bin/kavit-whs"));
    ASSERT_TRUE(QFile::link(kw::test::binaryDir() + "/bin/kwdbtool", build + "/bin/kwdbtool"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.remove("XDG_DATA_HOME");
    env.insert("KW_BUILD_DIR", build);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    const auto runStart = [&](const QStringList &args) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(kw::test::sourceDir() + "/scripts/start", args);
        EXPECT_TRUE(p.waitForFinished(120000));
        return std::make_pair(p.exitCode(), QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()));
    };
    // A registration left by a program that is gone.
    const QString service = ".local/share/dbus-1/services/ru.kavit.RovozA.service";
    const auto registration = [&] {
        QFile f(home.file(service));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    home.write(service, "[D-BUS Service]\nName=ru.kavit.RovozA\nExec='" + home.file("gone/kavit-whs").toUtf8() +
                            "' -automation\n");
    const auto [code, out] = runStart({"-TERMINATE"});
    EXPECT_EQ(code, 0) << out.toStdString();
    EXPECT_TRUE(QFile::exists(home.file(".local/share/Dovral/kavit-whs.fdb")));
    EXPECT_TRUE(registration().contains("\nExec=" + build + "/bin/kavit-whs -automation\n")) << registration().toStdString();
    // Another installed copy registered itself (a path the bus reads quoted): it stays.
    const QString other = home.write("other's copy/kavit-whs", "#!/bin/sh\n");
    QFile::setPermissions(other, QFile::permissions(other) | QFileDevice::ExeOwner);
    const QByteArray otherRegistration =
        "[D-BUS Service]\nName=ru.kavit.RovozA\nExec='" + home.file("other'\\''s copy/kavit-whs").toUtf8() + "' -automation\n";
    home.write(service, otherRegistration);
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("has the password (\\S+)")).match(out);
    ASSERT_TRUE(m.hasMatch()) << out.toStdString();
    const QString password = m.captured(1);
    // Shown once.
    EXPECT_EQ(out.count(password), 1) << out.toStdString();
    // The settings live in the user's data folder, none beside the program.
    const QString settings = home.file(".local/share/Dovral/") + CorrectFilename(build + "/bin/kavit-whs") + "/";
    EXPECT_TRUE(QDir(build + "/bin").entryList({"*.ini", "*.lock", "*.log", "*.xml"}, QDir::Files | QDir::Hidden).isEmpty())
        << QDir(build + "/bin").entryList().join(' ').toStdString();
    QFile ini(settings + "kavit-whs.ini");
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(ini.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("USERNAMELOC=Администратор"))) << text.toStdString();
    EXPECT_FALSE(text.contains(password));
    // The wholesaler's main window was there: it kept its settings and its bars.
    EXPECT_TRUE(text.contains(QStringLiteral("[TTolmarWHSMainForm]"))) << text.toStdString();
    EXPECT_FALSE(QDir(settings).entryList({QStringLiteral("buttons5531_.kavit-whs.*.ini")}).isEmpty());
    // Later starts make no new password and print none; the printed one logs in.
    const auto [code2, out2] = runStart({"-EXIT", "-USER", "Администратор", "-PASSWORD", password});
    EXPECT_EQ(code2, 0) << out2.toStdString();
    EXPECT_FALSE(out2.contains(QStringLiteral("administrator password"))) << out2.toStdString();
    EXPECT_EQ(registration().toStdString(), otherRegistration.toStdString());
}

// The program as its users and their scripts run it: a built program in a
// folder of its own, a fresh home, and a database made by the database tool.
class ProgramProcessTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        build = home.file("build");
        QDir().mkpath(build + "/bin");
        ASSERT_TRUE(QFile::copy(kw::test::binaryDir() + "/bin/kavit-whs", build + "/bin/kavit-whs"));
        ASSERT_TRUE(QFile::link(kw::test::binaryDir() + "/bin/kwdbtool", build + "/bin/kwdbtool"));
        env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.remove("XDG_DATA_HOME");
        env.insert("KW_BUILD_DIR", build);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        database = home.file("kavit-whs.fdb");
        QProcess tool;
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(build + "/bin/kwdbtool", {"ensure", "--database", database});
        ASSERT_TRUE(tool.waitForFinished(120000));
        const QString out = QString::fromUtf8(tool.readAll());
        ASSERT_EQ(tool.exitCode(), 0) << out.toStdString();
        password = QRegularExpression(QStringLiteral("administrator password: (\\S+)")).match(out).captured(1);
        ASSERT_FALSE(password.isEmpty()) << out.toStdString();
        marker = home.file("started.txt");
        markerScript = home.write("marker.pas", QStringLiteral("var l: TStringList;\nbegin\n  l := TStringList.Create;\n"
                                                               "  l.Add('started');\n  l.SaveToFile('%1');\n  l.Free;\nend.\n")
                                                    .arg(marker)
                                                    .toUtf8());
        okScript = home.write("ok.pas", "begin\nend.\n");
        badScript = home.write("bad.pas", "begin\n  x := ;\nend.\n");
    }
    // The program's settings folder: the user's data folder, keyed by the program's path.
    QString settingsFolder() const
    {
        return home.file(".local/share/Dovral/") + CorrectFilename(build + "/bin/kavit-whs") + "/";
    }
    // Arguments that log the administrator in.
    QStringList login(const QString &pw = QString()) const
    {
        return {"-DATABASE", database, "-USER", QStringLiteral("Администратор"), "-PASSWORD",
                pw.isEmpty() ? password : pw};
    }
    std::unique_ptr<QProcess> start(const QStringList &args, bool viaStartScript = false)
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->setProcessChannelMode(QProcess::SeparateChannels);
        // A session of its own, with the signals at their defaults, as a
        // program started from a terminal has them.
        const int mask = childMask;
        p->setChildProcessModifier([mask] {
            ::setsid();
            for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
                ::signal(sig, SIG_DFL);
            if (mask >= 0)
                ::umask(mode_t(mask));
        });
        p->start(viaStartScript ? QString(kw::test::sourceDir() + "/scripts/start") : QString(build + "/bin/kavit-whs"), args);
        EXPECT_TRUE(p->waitForStarted());
        return p;
    }
    // Waits (up to a minute) for a condition while the process runs.
    static bool waitFor(QProcess &p, const std::function<bool()> &ready)
    {
        for (int i = 0; i < 1200; ++i) {
            if (ready())
                return true;
            if (p.state() != QProcess::Running)
                return ready();
            p.waitForFinished(50);
        }
        return false;
    }
    // Waits (up to a minute) until the program's main thread has been asleep in
    // its message loop for half a second: the start-up (its scripts, the mail
    // it dispatches) is over. A marker a start-up script writes is seen a moment
    // before its script ends, and a signal in that moment stops the start-up
    // (128 + the signal) instead of closing the main window.
    static bool waitUntilIdle(QProcess &p, pid_t pid)
    {
        const QString task = QStringLiteral("/proc/%1/task/%1/").arg(pid);
        int asleep = 0;
        for (int i = 0; i < 1200 && p.state() == QProcess::Running; ++i) {
            QFile stat(task + "stat");
            QFile wchan(task + "wchan");
            if (!stat.open(QIODevice::ReadOnly))
                return false;
            const QByteArray fields = stat.readAll();
            // The state follows the command's closing parenthesis.
            const int close = fields.lastIndexOf(')');
            const bool sleeping = close > 0 && fields.mid(close + 2, 1) == "S";
            // Where it sleeps, when the kernel says: in poll, not on a lock.
            const QByteArray where = wchan.open(QIODevice::ReadOnly) ? wchan.readAll().trimmed() : QByteArray();
            const bool inPoll = where.isEmpty() || where == "0" || where.contains("poll");
            asleep = sleeping && inPoll ? asleep + 1 : 0;
            if (asleep >= 10)
                return true;
            p.waitForFinished(50);
        }
        return false;
    }
    // The process running this test's copy of the program (a start script runs
    // it in a session of its own, under the virtual X server).
    pid_t programProcess() const
    {
        const QString exe = QFileInfo(build + "/bin/kavit-whs").canonicalFilePath();
        for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool number = false;
            const int pid = entry.toInt(&number);
            if (number && QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() == exe)
                return pid_t(pid);
        }
        return 0;
    }
    // True while some engine (another process) has the database open.
    bool databaseHeld() const
    {
        const int fd = ::open(QFile::encodeName(database).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        ::close(fd);
        return held;
    }
    // The database opens cleanly here, in another process than the program's.
    void expectDatabaseOpens()
    {
        kw::fb::Database db;
        db.setDatabaseName(database);
        db.setUserName(QStringLiteral("VOZEVODEVI"));
        ASSERT_NO_THROW(db.open());
        EXPECT_EQ(value(db, QStringLiteral("select count(*) from db_user")).toInt(), 1);
    }

    kw::test::TempDir home;
    QString build, database, password, marker, markerScript, okScript, badScript;
    QProcessEnvironment env;
    // The file-creation mask the program is started with (-1: this process's).
    int childMask = -1;
};

int modeOf(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// SIGINT (Ctrl+C), SIGTERM and SIGHUP end the program the way "Выход" does:
// the database is detached and the process ends, with status 0 from the main
// window and 128 + the signal when the start was interrupted at the login.
TEST_F(ProgramProcessTest, SignalsEndTheProgramAndDetachTheDatabase)
{
    struct Case
    {
        int signal;
        bool loggedIn;
        int code;
    } cases[] = {
        {SIGTERM, true, 0}, {SIGINT, true, 0}, {SIGHUP, true, 0},
        {SIGTERM, false, 128 + SIGTERM}, {SIGINT, false, 128 + SIGINT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.signal) + (c.loggedIn ? " main window" : " login window"));
        QFile::remove(marker);
        auto p = c.loggedIn ? start(login() + QStringList{"-SCRIPT", markerScript})
                            : start({"-DATABASE", database, "-USER", QStringLiteral("Администратор")});
        // The main window follows the start-up script; the login window waits idle.
        if (c.loggedIn)
            ASSERT_TRUE(waitFor(*p, [&] { return QFile::exists(marker); })) << p->readAllStandardError().constData();
        ASSERT_GT(p->processId(), 0) << "the program ended before the signal";
        ASSERT_TRUE(waitUntilIdle(*p, pid_t(p->processId()))) << p->readAllStandardError().constData();
        ::kill(pid_t(p->processId()), c.signal);
        ASSERT_TRUE(p->waitForFinished(60000)) << "the program did not end";
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p->exitCode(), c.code) << p->readAllStandardError().constData();
        expectDatabaseOpens();
    }
}

// A database server that stops answering (SIGSTOP) never holds a start past a
// termination signal: at the start-up's connection (an unattended run, or the
// login window's test) and after the window's test, the program says on standard
// error which server it waits for, and SIGTERM ends it the normal way (128 + the
// signal) well within the 10 s the guide gives, saying why. A server that answers
// again lets the unattended run go on to its end.
TEST_F(ProgramProcessTest, ASilentServerNeverHoldsTheStartPastASignal)
{
    kw::test::FirebirdServer server;
    ASSERT_TRUE(server.start()) << server.errorString().toStdString();
    const QString path = server.root() + QStringLiteral("/workstation.fdb");
    const QString port = QString::number(server.port());
    const QString serverName = QStringLiteral("127.0.0.1/") + port;
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(build + "/bin/kwdbtool", {"ensure", "--database", serverName + ":" + path, "--user",
                                         kw::test::FirebirdServer::user(), "--password",
                                         kw::test::FirebirdServer::password()});
    ASSERT_TRUE(tool.waitForFinished(120000));
    const QString out = QString::fromUtf8(tool.readAll());
    ASSERT_EQ(tool.exitCode(), 0) << out.toStdString();
    const QString admin = QRegularExpression(QStringLiteral("administrator password: (\\S+)")).match(out).captured(1);
    ASSERT_FALSE(admin.isEmpty()) << out.toStdString();
    QDir().mkpath(settingsFolder());
    home.write(settingsFolder().mid(home.path().size() + 1) + "kavit-whs.ini",
               "[security]\nTechnicalUser=SYSDBA\nTechnicalPassword=masterkey\n");
    const QStringList where = {"-SERVER", "127.0.0.1", "-PORT", port, "-DATABASE", path};
    const QStringList unattended = where + QStringList{"-USER", QStringLiteral("Администратор"), "-PASSWORD", admin,
                                                        "-SCRIPT", markerScript, "-EXIT"};
    enum class Pause { BeforeStart, WhenIdle };
    struct Case
    {
        const char *what;
        QStringList args;
        Pause pause;
        bool signal;  // false: the server answers again instead
        QString saysBefore, saysAfter;
        int code;
    } cases[] = {
        {"unattended start", unattended, Pause::BeforeStart, true,
         QStringLiteral("Сервер базы данных %1 не отвечает").arg(serverName),
         QStringLiteral("Вход в систему прерван: программа завершается"), 128 + SIGTERM},
        {"unattended start, the server answers again", unattended, Pause::BeforeStart, false,
         QStringLiteral("Сервер базы данных %1 не отвечает").arg(serverName),
         QStringLiteral("Сервер базы данных %1 ответил").arg(serverName), 0},
        {"login window at its first test", where, Pause::BeforeStart, true, QString(),
         QStringLiteral("Вход в систему прерван: программа завершается"), 128 + SIGTERM},
        {"login window after its test", where, Pause::WhenIdle, true, QString(), QString(), 128 + SIGTERM},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(marker);
        if (c.pause == Pause::BeforeStart)
            server.pause();
        auto p = start(c.args);
        QByteArray err;
        const auto said = [&](const QString &text) {
            err += p->readAllStandardError();
            return QString::fromLocal8Bit(err).contains(text);
        };
        if (!c.saysBefore.isEmpty()) {
            ASSERT_TRUE(waitFor(*p, [&] { return said(c.saysBefore); })) << err.constData();
        } else {
            ASSERT_TRUE(waitUntilIdle(*p, pid_t(p->processId()))) << err.constData();
            if (c.pause == Pause::BeforeStart)
                std::this_thread::sleep_for(std::chrono::seconds(4));
            else
                server.pause();
        }
        ASSERT_EQ(p->state(), QProcess::Running) << err.constData();
        QElapsedTimer clock;
        clock.start();
        if (c.signal)
            ::kill(pid_t(p->processId()), SIGTERM);
        else
            server.resume();
        const bool ended = p->waitForFinished(c.signal ? 15000 : 120000);
        const qint64 took = clock.elapsed();
        server.resume();
        if (!ended) {
            p->kill();
            p->waitForFinished(5000);
        }
        err += p->readAllStandardError();
        ASSERT_TRUE(ended) << "still running " << took << " ms later: " << err.constData();
        if (c.signal)
            EXPECT_LT(took, 10000) << err.constData();
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit) << err.constData();
        EXPECT_EQ(p->exitCode(), c.code) << err.constData();
        if (!c.saysAfter.isEmpty())
            EXPECT_TRUE(QString::fromLocal8Bit(err).contains(c.saysAfter)) << err.constData();
        if (c.signal)
            EXPECT_TRUE(QString::fromLocal8Bit(err).contains(
                QStringLiteral("Запуск прерван сигналом %1: программа завершается").arg(SIGTERM)))
                << err.constData();
        EXPECT_EQ(QFile::exists(marker), c.code == 0);
    }
}

// A termination signal (SIGTERM, Ctrl+C's SIGINT, SIGHUP) while a start-up script runs
// stops the script at its next statement or inside Sleep, also a Sleep with no statement
// after it: its finally block runs, the start-up log and standard error say why it ended,
// the start-up scripts after it are named there as skipped, and the program closes the
// normal way (128 + the signal, the database detached) instead of being ended without
// closing once the grace period is over.
TEST_F(ProgramProcessTest, ASignalStopsARunningStartUpScriptAndTheProgramCloses)
{
    struct Case
    {
        const char *work;   // the last statements of the script's try block
        bool exitRun;
        int signal;
    } cases[] = {
        {"while True do Sleep(100);\n    l.Add('went on');", true, SIGTERM},
        {"while True do Inc(i);\n    l.Add('went on');", true, SIGTERM},
        {"for i := 0 to 2147483646 do Inc(n);\n    l.Add('went on');", false, SIGTERM},
        {"Sleep(600000);", true, SIGTERM},
        {"Sleep(600000);", true, SIGINT},
        {"Sleep(600000);", false, SIGHUP},
    };
    const QString progress = home.file("progress.txt");
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.work) + ", signal " + std::to_string(c.signal));
        QFile::remove(progress);
        QFile::remove(marker);
        QFile::remove(settingsFolder() + "mainscript.log");
        const QString script = home.write(
            "loop.pas", QStringLiteral("var l: TStringList; i, n: Integer;\n"
                                       "begin\n"
                                       "  l := TStringList.Create;\n"
                                       "  try\n"
                                       "    l.Add('started');\n    l.SaveToFile('%1');\n"
                                       "    %2\n"
                                       "  finally\n"
                                       "    l.Add('finally');\n    l.SaveToFile('%1');\n    l.Free;\n"
                                       "  end;\n"
                                       "end.\n")
                            .arg(progress, QString::fromUtf8(c.work))
                            .toUtf8());
        auto p = start(login() + QStringList{"-SCRIPT", script, "-SCRIPT1", markerScript, "-SCRIPT2", okScript} +
                       (c.exitRun ? QStringList{"-EXIT"} : QStringList{}));
        ASSERT_TRUE(waitFor(*p, [&] { return QFile::exists(progress); })) << p->readAllStandardError().constData();
        ASSERT_EQ(p->state(), QProcess::Running) << p->readAllStandardError().constData();
        ::kill(pid_t(p->processId()), c.signal);
        ASSERT_TRUE(p->waitForFinished(60000)) << "the program did not end";
        const QString err = QString::fromLocal8Bit(p->readAllStandardError());
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit) << err.toStdString();
        EXPECT_EQ(p->exitCode(), 128 + c.signal) << err.toStdString();
        EXPECT_FALSE(err.contains(QStringLiteral("не принят"))) << err.toStdString();
        QFile f(progress);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(f.readAll()).split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts),
                  (QStringList{QStringLiteral("started"), QStringLiteral("finally")}));
        EXPECT_FALSE(QFile::exists(marker)) << "a start-up script after the stopped one ran";
        QFile log(settingsFolder() + "mainscript.log");
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        const QString logged = QString::fromUtf8(log.readAll());
        const QStringList lines{script + QStringLiteral(": Выполнение скрипта прервано: программа завершается"),
                                QStringLiteral("Скрипты запуска пропущены, программа завершается (2): ") +
                                    markerScript + QStringLiteral(", ") + okScript};
        for (const QString &line : lines) {
            EXPECT_TRUE(err.contains(line)) << line.toStdString() << "\n" << err.toStdString();
            EXPECT_TRUE(logged.contains(line)) << line.toStdString() << "\n" << logged.toStdString();
        }
        expectDatabaseOpens();
    }
}

// A night run from cron: no display, no session bus. An unattended run goes on
// Qt's offscreen platform and ends with its documented status, without a word
// about the bus or the platform; an attended start says in Russian that it needs
// a display and ends with 2. A display that is named but cannot be reached counts
// as none.
TEST_F(ProgramProcessTest, RunsWithoutADisplayEndWithTheirStatus)
{
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "KW_HEADLESS", "DBUS_SESSION_BUS_ADDRESS"})
        env.remove(QString::fromLatin1(name));
    const QString runtime = home.file("runtime");
    ASSERT_TRUE(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert("XDG_RUNTIME_DIR", runtime);
    struct Case
    {
        const char *display;  // empty: none
        QStringList args;
        int code;
        QString says;
        bool scriptRan;
    } cases[] = {
        {"", login() + QStringList{"-SCRIPT", markerScript, "-EXIT"}, 0, QString(), true},
        {"", login(QStringLiteral("неверный")) + QStringList{"-SCRIPT", markerScript, "-EXIT"}, ExitLoginFailed,
         QStringLiteral("Вход в систему не выполнен: Пароль указан неверно!"), false},
        {"", login() + QStringList{"-SCRIPT", badScript, "-TERMINATE"}, ExitScriptFailed, badScript + ": ", false},
        {"", {"-DATABASE", database, "-SCRIPT", markerScript, "-EXIT"}, ExitLoginFailed,
         QStringLiteral("не указаны пользователь и пароль"), false},
        {"", login() + QStringList{"-SCRIPT", markerScript}, 2,
         QStringLiteral("нет графического дисплея (переменные DISPLAY и WAYLAND_DISPLAY не заданы)"), false},
        {":9999", login() + QStringList{"-SCRIPT", markerScript, "-EXIT"}, 0, QString(), true},
        {":9999", login() + QStringList{"-SCRIPT", markerScript}, 2,
         QStringLiteral("не удалось подключиться к графическому дисплею «:9999»"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString() + " on display '" + c.display + "'");
        QFile::remove(marker);
        env.remove("DISPLAY");
        if (*c.display)
            env.insert("DISPLAY", QString::fromLatin1(c.display));
        auto p = start(c.args);
        ASSERT_TRUE(p->waitForFinished(60000)) << "the program waits";
        const QString err = QString::fromLocal8Bit(p->readAllStandardError());
        EXPECT_EQ(p->exitStatus(), QProcess::NormalExit) << err.toStdString();
        EXPECT_EQ(p->exitCode(), c.code) << err.toStdString();
        if (!c.says.isEmpty()) {
            EXPECT_TRUE(err.contains(c.says)) << err.toStdString();
        }
        EXPECT_EQ(QFile::exists(marker), c.scriptRan);
        for (const QString &noise : {QStringLiteral("qt.qpa"), QStringLiteral("could not connect"), QStringLiteral("D-Bus"),
                                     QStringLiteral("сервер автоматизации")}) {
            EXPECT_FALSE(err.contains(noise)) << err.toStdString();
        }
    }
}

// Unattended runs report in their status and on standard error, never wait on
// a window: a wrong password, a failing script, a second copy of the program
// on a database that the first one holds.
TEST_F(ProgramProcessTest, UnattendedRunsEndWithAStatusAndAReason)
{
    struct Case
    {
        QStringList args;
        int code;
        QString reason;
    } cases[] = {
        {login(QStringLiteral("неверный")) + QStringList{"-SCRIPT", okScript, "-EXIT"}, ExitLoginFailed,
         QStringLiteral("Вход в систему не выполнен: Пароль указан неверно!")},
        {login(QStringLiteral("неверный")) + QStringList{"-AUTO", "-EXIT"}, ExitLoginFailed,
         QStringLiteral("Пароль указан неверно!")},
        {login() + QStringList{"-SCRIPT", badScript, "-EXIT"}, ExitScriptFailed, badScript + QStringLiteral(": ")},
        {login() + QStringList{"-SCRIPT", okScript, "-TERMINATE"}, 0, QString()},
        // No password on a display nobody sees: the login window would wait for ever.
        {{"-DATABASE", database, "-SCRIPT", okScript, "-EXIT"}, ExitLoginFailed,
         QStringLiteral("не указаны пользователь и пароль")},
        {{"-DATABASE", database, "-USER", QStringLiteral("Администратор"), "-EXIT"}, ExitLoginFailed,
         QStringLiteral("Вход в систему не выполнен: Укажите пароль!")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        auto p = start(c.args);
        ASSERT_TRUE(p->waitForFinished(60000)) << "the program waits for an answer";
        const QString err = QString::fromLocal8Bit(p->readAllStandardError());
        EXPECT_EQ(p->exitCode(), c.code) << err.toStdString();
        if (!c.reason.isEmpty()) {
            EXPECT_TRUE(err.contains(c.reason)) << err.toStdString();
        }
        // Standard error is the program's: Qt's talk about the offscreen platform stays off it.
        EXPECT_FALSE(err.contains(QStringLiteral("This plugin does not support"))) << err.toStdString();
        EXPECT_FALSE(err.contains(QStringLiteral("QStandardPaths:"))) << err.toStdString();
    }
    // The reason is in the start-up log as well.
    QFile log(settingsFolder() + "mainscript.log");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(log.readAll()).contains(QStringLiteral("Пароль указан неверно!")));

    // A second copy on the database the first one has open.
    auto first = start(login() + QStringList{"-SCRIPT", markerScript});
    ASSERT_TRUE(waitFor(*first, [&] { return QFile::exists(marker); }));
    auto second = start(login() + QStringList{"-SCRIPT", okScript, "-EXIT"});
    ASSERT_TRUE(second->waitForFinished(60000)) << "the second copy waits for an answer";
    const QString err = QString::fromLocal8Bit(second->readAllStandardError());
    EXPECT_EQ(second->exitCode(), ExitLoginFailed) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("База данных уже открыта другой копией программы"))) << err.toStdString();
    ASSERT_GT(first->processId(), 0) << "the first copy ended before the signal";
    ASSERT_TRUE(waitUntilIdle(*first, pid_t(first->processId())));
    ::kill(pid_t(first->processId()), SIGTERM);
    ASSERT_TRUE(first->waitForFinished(60000));
    EXPECT_EQ(first->exitCode(), 0);
}

// After a refused login no start-up script runs: nothing it does happens.
TEST_F(ProgramProcessTest, AFailedLoginRunsNoStartUpScript)
{
    auto p = start(login(QStringLiteral("неверный")) + QStringList{"-SCRIPT", markerScript, "-EXIT"});
    ASSERT_TRUE(p->waitForFinished(60000));
    const QString err = QString::fromLocal8Bit(p->readAllStandardError());
    EXPECT_EQ(p->exitCode(), ExitLoginFailed) << err.toStdString();
    EXPECT_FALSE(QFile::exists(marker));
    EXPECT_FALSE(err.contains(QStringLiteral("Нет подключения к базе данных"))) << err.toStdString();
}

// A night run's password stays out of the process list: it comes from a file
// only its owner may read, or from the environment, and the scripts and the
// programs the run starts see it nowhere. A file that cannot serve ends the run
// with the login's status and the reason.
TEST_F(ProgramProcessTest, ANightRunTakesItsPasswordFromAPrivateFileOrTheEnvironment)
{
    const QString seen = home.file("seen.txt");
    const QString script = home.write(
        "params.pas", QStringLiteral("var L: TStringList; I: Integer;\nbegin\n  L := TStringList.Create;\n"
                                     "  for I := 0 to ParamCount do L.Add(ParamStr(I));\n"
                                     "  L.Add('env=' + GetEnvironmentVariable('KW_PASSWORD'));\n"
                                     "  L.SaveToFile('%1');\n  L.Free;\nend.\n")
                          .arg(seen)
                          .toUtf8());
    const auto privateFile = [&](const QString &name, const QByteArray &text, int mode) {
        const QString f = home.write(name, text);
        EXPECT_EQ(::chmod(QFile::encodeName(f).constData(), mode_t(mode)), 0);
        return f;
    };
    const QString good = privateFile("secrets/pw", password.toUtf8() + "\r\n", 0600);
    const QString open = privateFile("secrets/open", password.toUtf8() + "\n", 0644);
    const QString empty = privateFile("secrets/empty", "\n", 0600);
    const QString wrong = privateFile("secrets/wrong", "неверный\n", 0600);
    const QStringList user{"-DATABASE", database, "-USER", QStringLiteral("Администратор")};
    const QStringList run{"-SCRIPT", script, "-EXIT"};
    struct Case
    {
        const char *name;
        QStringList args;
        QString environment;
        int code;
        QString reason;
    } cases[] = {
        {"a private file", user + QStringList{"-PASSWORDFILE", good} + run, QString(), 0, QString()},
        // The NAME=VALUE form upper-cases the name; the file is found all the same.
        {"a private file, one argument", user + QStringList{"-passwordfile=" + good} + run, QString(), 0, QString()},
        {"the environment", user + run, password, 0, QString()},
        {"a file others may read", user + QStringList{"-PASSWORDFILE", open} + run, QString(), ExitLoginFailed,
         QStringLiteral("Вход в систему не выполнен: файл пароля «%1» доступен другим пользователям (права 0644)")
             .arg(open)},
        {"a missing file", user + QStringList{"-PASSWORDFILE", home.file("secrets/none")} + run, QString(),
         ExitLoginFailed, QStringLiteral("файл пароля «%1» не найден").arg(home.file("secrets/none"))},
        {"an empty file", user + QStringList{"-PASSWORDFILE", empty} + run, QString(), ExitLoginFailed,
         QStringLiteral("файл пароля «%1» пуст").arg(empty)},
        {"a wrong password", user + QStringList{"-PASSWORDFILE", wrong} + run, QString(), ExitLoginFailed,
         QStringLiteral("Вход в систему не выполнен: Пароль указан неверно!")},
        {"both forms", user + QStringList{"-PASSWORD", password, "-PASSWORDFILE", good} + run, QString(),
         ExitLoginFailed, QStringLiteral("заданы и -PASSWORD, и -PASSWORDFILE")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(seen);
        env.remove("KW_PASSWORD");
        if (!c.environment.isEmpty())
            env.insert("KW_PASSWORD", c.environment);
        auto p = start(c.args);
        ASSERT_TRUE(p->waitForFinished(60000)) << "the program waits";
        const QString err = QString::fromLocal8Bit(p->readAllStandardError());
        EXPECT_EQ(p->exitCode(), c.code) << err.toStdString();
        EXPECT_FALSE(err.contains(password)) << err.toStdString();
        if (!c.reason.isEmpty())
            EXPECT_TRUE(err.contains(c.reason)) << err.toStdString();
        EXPECT_EQ(QFile::exists(seen), c.code == 0);
        if (c.code == 0) {
            QFile f(seen);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(f.readAll());
            EXPECT_FALSE(text.contains(password)) << text.toStdString();
            QStringList lines = text.split(QLatin1Char('\n'));
            for (QString &line : lines)
                line = line.trimmed();
            EXPECT_TRUE(lines.contains(QStringLiteral("env="))) << text.toStdString();
        }
    }
    env.remove("KW_PASSWORD");
    QFile log(settingsFolder() + "mainscript.log");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("доступен другим пользователям (права 0644)"))) << text.toStdString();
    EXPECT_FALSE(text.contains(password));
}

// The environment block the program was started with is what another view of
// the process (/proc/<pid>/environ) shows: a password handed over there is
// wiped from it before the program does anything else.
TEST_F(ProgramProcessTest, APasswordInTheEnvironmentIsWipedBeforeTheProgramDoesAnythingElse)
{
    const QString secret = QStringLiteral("kw-env-") + QString::number(QDateTime::currentMSecsSinceEpoch());
    env.insert("KW_PASSWORD", secret);
    env.insert("KW_START_PASSWORD", secret + QStringLiteral("-start"));
    env.insert("KW_STOP_AT", "started");
    auto p = start(login() + QStringList{"-EXIT"});
    QByteArray err;
    ASSERT_TRUE(waitFor(*p, [&] {
        err += p->readAllStandardError();
        return err.contains("stopped started");
    })) << err.toStdString();
    QFile environ(QStringLiteral("/proc/%1/environ").arg(p->processId()));
    ASSERT_TRUE(environ.open(QIODevice::ReadOnly));
    const QByteArray block = environ.readAll();
    kw::test::KillNow(*p);
    p->waitForFinished();
    EXPECT_TRUE(block.contains("KW_STOP_AT=started"));
    EXPECT_FALSE(block.contains(secret.toUtf8()));
    EXPECT_FALSE(block.contains("KW_PASSWORD="));
    EXPECT_FALSE(block.contains("KW_START_PASSWORD="));
}

// A log given on the command line is not written through another user's link
// (one left in a folder everybody may write to): the run says so on standard
// error and ends with the start-up step's failure; the file the link leads to
// stays as it was. The user's own link is followed.
TEST_F(ProgramProcessTest, TheStartUpLogIsNotWrittenThroughAnotherUsersLink)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a link of another user needs root to be made";
    const QString pub = home.file("pub");
    ASSERT_TRUE(QDir().mkpath(pub));
    ASSERT_EQ(::chmod(QFile::encodeName(pub).constData(), 01777), 0);
    const QString victim = home.write("victim.txt", "victim\n");
    const QString theirs = pub + "/kw-r.log";
    ASSERT_TRUE(QFile::link(victim, theirs));
    ASSERT_EQ(::lchown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
    const QString mine = home.write("mine.log", "");
    const QString own = pub + "/own.log";
    ASSERT_TRUE(QFile::link(mine, own));
    // A settings file an earlier version left readable gives the start-up a line to log.
    const QString ini = home.write(settingsFolder().mid(home.path().size() + 1) + "kavit-whs.ini", "[x]\n");

    for (const QString &log : {theirs, own}) {
        SCOPED_TRACE(log.toStdString());
        ASSERT_EQ(::chmod(QFile::encodeName(ini).constData(), 0644), 0);
        auto p = start(login() + QStringList{"-SCRIPTLOG", log, "-SCRIPT", okScript, "-EXIT"});
        ASSERT_TRUE(p->waitForFinished(60000));
        const QString err = QString::fromLocal8Bit(p->readAllStandardError());
        EXPECT_TRUE(err.contains(QStringLiteral("Закрыт доступ других пользователей"))) << err.toStdString();
        if (log == theirs) {
            EXPECT_EQ(p->exitCode(), ExitStartUpStepFailed) << err.toStdString();
            EXPECT_TRUE(err.contains(QStringLiteral("символическая ссылка %1 принадлежит пользователю nobody").arg(theirs)))
                << err.toStdString();
        } else {
            EXPECT_EQ(p->exitCode(), 0) << err.toStdString();
        }
    }
    EXPECT_EQ(home.read("victim.txt"), "victim\n");
    EXPECT_TRUE(home.read("mine.log").contains("Закрыт доступ других пользователей"));
}

// Another user's own file and his FIFO at the name of the start-up log or of a
// file a script writes, in a folder everybody may write to (sticky or not):
// the run is refused with the reason and ends at once, his file keeps its
// bytes and his FIFO's reader gets nothing.
TEST_F(ProgramProcessTest, NeitherTheLogNorAScriptWritesIntoAnotherUsersFileOrFifo)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a file of another user needs root to be made";
    // A settings file an earlier version left readable gives the start-up a line to log.
    const QString ini = home.write(settingsFolder().mid(home.path().size() + 1) + "kavit-whs.ini", "[x]\n");
    int n = 0;
    for (const int folderMode : {01777, 0777}) {
        const QString pub = home.file(QStringLiteral("pub%1").arg(folderMode, 0, 8));
        ASSERT_TRUE(QDir().mkpath(pub));
        ASSERT_EQ(::chmod(QFile::encodeName(pub).constData(), mode_t(folderMode)), 0);
        const auto theirs = [&](bool fifo) {
            const QString path =
                pub + QStringLiteral("/kw-%1.%2").arg(++n).arg(fifo ? QStringLiteral("f") : QStringLiteral("o"));
            if (fifo)
                EXPECT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0666), 0);
            else
                home.write(path.mid(home.path().size() + 1), "o1\n");
            EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), 0666), 0);
            EXPECT_EQ(::lchown(QFile::encodeName(path).constData(), 65534, 65534), 0);
            return path;
        };
        struct Case
        {
            const char *name;
            bool fifo;
            QString call;  // a script's call writing %1; empty: the start-up log
        };
        for (const Case &c : {Case{"the log, his file", false, {}}, Case{"the log, his FIFO", true, {}},
                              Case{"StringToFile, his file", false, QStringLiteral("StringToFile('%1', 'x');")},
                              Case{"StringToFile, his FIFO", true, QStringLiteral("StringToFile('%1', 'x');")},
                              Case{"SaveToFile, his FIFO", true,
                                   QStringLiteral("L := TStringList.Create; L.Add('x'); L.SaveToFile('%1');")}}) {
            SCOPED_TRACE(std::string(c.name) + " in " + pub.toStdString());
            const QString target = theirs(c.fifo);
            int reader = -1;
            if (c.fifo) {
                reader = ::open(QFile::encodeName(target).constData(), O_RDONLY | O_NONBLOCK);
                ASSERT_GE(reader, 0);
            }
            ASSERT_EQ(::chmod(QFile::encodeName(ini).constData(), 0644), 0);
            QStringList args = login();
            if (c.call.isEmpty()) {
                args << "-SCRIPTLOG" << target << "-SCRIPT" << okScript;
            } else {
                const QString script = home.write(QStringLiteral("call%1.pas").arg(n),
                                                  QStringLiteral("var L: TStringList;\nbegin\n  %1\nend.\n")
                                                      .arg(c.call.arg(target))
                                                      .toUtf8());
                args << "-SCRIPT" << script;
            }
            auto p = start(args << "-EXIT");
            const bool ended = p->waitForFinished(60000);
            if (!ended)
                kw::test::KillNow(*p);
            ASSERT_TRUE(ended) << "the run waits on the FIFO";
            const QString err = QString::fromLocal8Bit(p->readAllStandardError());
            EXPECT_EQ(p->exitCode(), c.call.isEmpty() ? ExitStartUpStepFailed : ExitScriptFailed) << err.toStdString();
            const QString reason = c.fifo ? QStringLiteral("%1 не обычный файл, а именованный канал (FIFO)").arg(target)
                                          : QStringLiteral("файл %1 принадлежит пользователю nobody").arg(target);
            EXPECT_TRUE(err.contains(reason)) << err.toStdString();
            if (c.fifo) {
                char byte = 0;
                EXPECT_LE(::read(reader, &byte, 1), 0) << "his reader got the log";
                ::close(reader);
            } else {
                EXPECT_EQ(home.read(target.mid(home.path().size() + 1)), "o1\n");
            }
        }
    }
}

// Whatever mask it is started with, the program writes its user's files
// readable by that user only and makes private at its start what an earlier
// version left readable; the database keeps the mode its server's group needs.
// A plain user's night script backs nothing up; an administrator's backup is
// private too, in a folder that keeps its own mode.
TEST_F(ProgramProcessTest, WhatTheProgramWritesForItsUserIsReadableByThatUserOnly)
{
    const QString settings = settingsFolder();
    const QString backups = home.file("backups");
    const QString oldZip = home.write("backups/kavit-whs_data_01.02.2024-03.04.zip", "old");
    const QString ini = home.write(settings.mid(home.path().size() + 1) + "kavit-whs.ini",
                                   QStringLiteral("[bd_backup]\nDir=%1\n").arg(backups).toUtf8());
    const QString oldLog = home.write(settings.mid(home.path().size() + 1) + "mainscript.log", "-PASSWORD secret\n");
    const QString mailLog =
        home.write(settings.mid(home.path().size() + 1) + "Mail/account_whs.log", "left by an earlier version\n");
    for (const QString &f : {oldZip, ini, oldLog, mailLog})
        ASSERT_EQ(::chmod(QFile::encodeName(f).constData(), 0644), 0);
    for (const QString &d : {settings, QString(settings + "Mail"), backups})
        ASSERT_EQ(::chmod(QFile::encodeName(d).constData(), 0755), 0);
    ASSERT_EQ(modeOf(database), 0660);
    {
        kw::fb::Database db;
        db.setDatabaseName(database);
        db.setUserName(QStringLiteral("VOZEVODEVI"));
        db.open();
        exec(db, QStringLiteral("insert into db_user (name, pass, user_level, isenabled) values (?, ?, 2, 1)"),
             {kw::Variant(QStringLiteral("Кассир")), kw::Variant(HashUserPassword(QStringLiteral("касса-1")))});
        db.close();
    }
    const QString result = home.file("result.txt");
    const QString fresh = home.file("fresh");
    const QString script = home.write(
        "backup.pas", QStringLiteral("var L: TStringList;\nbegin\n  L := TStringList.Create;\n"
                                     "  L.Add('[' + BackupDatabase('%1', True, '') + ']');\n"
                                     "  L.SaveToFile('%2');\n  L.Free;\nend.\n")
                          .arg(fresh, result)
                          .toUtf8());
    const auto readResult = [&] {
        QFile f(result);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString();
    };
    childMask = 0;

    auto plain = start({"-DATABASE", database, "-USER", QStringLiteral("Кассир"), "-PASSWORD", QStringLiteral("касса-1"),
                        "-SCRIPT", script, "-EXIT"});
    ASSERT_TRUE(plain->waitForFinished(120000));
    EXPECT_EQ(plain->exitCode(), 0) << plain->readAllStandardError().toStdString();
    EXPECT_EQ(readResult(), QLatin1Char('[') + BackupRightRefusal() + QLatin1Char(']'));
    EXPECT_FALSE(QFileInfo::exists(fresh));
    EXPECT_EQ(modeOf(result), 0600);

    ASSERT_EQ(::chmod(QFile::encodeName(backups).constData(), 0775), 0);
    auto admin = start(login() + QStringList{"-SCRIPT", script, "-EXIT"});
    ASSERT_TRUE(admin->waitForFinished(120000));
    EXPECT_EQ(admin->exitCode(), 0) << admin->readAllStandardError().toStdString();
    EXPECT_EQ(readResult(), QStringLiteral("[]"));
    const QStringList made = QDir(fresh).entryList({"*.zip"}, QDir::Files);
    ASSERT_EQ(made.size(), 1);
    EXPECT_EQ(modeOf(fresh + "/" + made.first()), 0600);
    EXPECT_EQ(modeOf(fresh), 0700);

    EXPECT_EQ(modeOf(settings), 0700);
    EXPECT_EQ(modeOf(oldZip), 0600);
    EXPECT_EQ(modeOf(backups), 0775);
    EXPECT_EQ(modeOf(database), 0660);
    // Nothing in the settings folder is open to others, new or old.
    int files = 0;
    QDirIterator it(settings, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        ++files;
        EXPECT_EQ(modeOf(path) & 077, 0) << path.toStdString() << " " << std::oct << modeOf(path);
    }
    EXPECT_GT(files, 4);
    for (const QString &f : {ini, oldLog, mailLog})
        EXPECT_EQ(modeOf(f), 0600) << f.toStdString();
    // Said once in the start-up log, with what was changed.
    QFile log(oldLog);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    EXPECT_EQ(text.count(QStringLiteral("Закрыт доступ других пользователей")), 1) << text.toStdString();
    EXPECT_TRUE(text.contains(mailLog)) << text.toStdString();
    EXPECT_TRUE(text.contains(oldZip)) << text.toStdString();
}

// Every dialog a script can open, in an -EXIT run on the offscreen platform: each returns
// at once with its default answer, says what it would have shown on standard error and in
// the script log, and the error window among them makes the run end with a failure.
TEST_F(ProgramProcessTest, EveryScriptDialogReturnsInAnExitRun)
{
    const QString marks = home.file("marks.txt");
    const QString empty = home.write("empty.txt", QByteArray());
    const QString titles = home.write("titles.txt", QByteArray("NAME\tPRICE\n"));
    const QString script = home.write(
        "dialogs.pas",
        QStringLiteral("var L: TStringList; F: TForm; D: TDefectLoader; C: TCardsLoader; P: TPriceLoader;\n"
                       "  T: TClientDataSet;\n"
                       "procedure Mark(S: string);\nbegin\n  L.Add(S);\n  L.SaveToFile('%1');\nend;\n"
                       "begin\n"
                       "  L := TStringList.Create;\n"
                       "  ShowMessage('Сообщение из скрипта');\n  Mark('ShowMessage');\n"
                       "  F := TForm.Create(nil);\n  F.Caption := 'Окно скрипта';\n"
                       "  Mark('ShowModal ' + IntToStr(F.ShowModal));\n  F.Free;\n"
                       "  kwProfiler.ShowResults(True);\n  Mark('ShowResults');\n"
                       "  D := TDefectLoader.Create;\n  D.LoadFromDialog;\n  D.Free;\n  Mark('TDefectLoader');\n"
                       "  C := TCardsLoader.Create;\n  C.LoadFromDialog;\n  C.Free;\n  Mark('TCardsLoader');\n"
                       "  T := TClientDataSet.Create(nil);\n"
                       "  if not ReadTXT(T, '%2') then Mark('ReadTXT false');\n  T.Free;\n"
                       "  P := TPriceLoader.Create;\n  P.ID_Price := 1;\n  P.Field_Name_GOODS := 'NAME';\n"
                       "  P.Field_Price := 'PRICE';\n"
                       "  try\n    P.LoadFromTXT('%3');\n    Mark('loaded');\n"
                       "  except\n    Mark('LoadFromTXT: ' + ExceptionMessage);\n  end;\n"
                       "  P.Free;\n"
                       "  SelfScript.ShowErrorStr;\n  Mark('ShowErrorStr');\n"
                       "  Mark('done');\n"
                       "end.\n")
            .arg(marks, empty, titles)
            .toUtf8());
    auto p = start(login() + QStringList{"-SCRIPT", script, "-EXIT"});
    const bool ended = p->waitForFinished(120000);
    const QString err = QString::fromLocal8Bit(p->readAllStandardError());
    QFile m(marks);
    const QString reached = m.open(QIODevice::ReadOnly) ? QString::fromUtf8(m.readAll()) : QString();
    ASSERT_TRUE(ended) << "a dialog waits; reached:\n" << reached.toStdString() << err.toStdString();
    EXPECT_EQ(reached.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts),
              (QStringList{QStringLiteral("ShowMessage"), QStringLiteral("ShowModal 2"), QStringLiteral("ShowResults"),
                           QStringLiteral("TDefectLoader"), QStringLiteral("TCardsLoader"),
                           QStringLiteral("ReadTXT false"), QStringLiteral("LoadFromTXT: Таблица пуста"),
                           QStringLiteral("ShowErrorStr"), QStringLiteral("done")}))
        << err.toStdString();
    EXPECT_EQ(p->exitCode(), ExitScriptFailed) << err.toStdString();
    QFile log(settingsFolder() + "mainscript.log");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString logged = QString::fromUtf8(log.readAll());
    for (const QString &line : {QStringLiteral("Сообщение: Сообщение из скрипта"), QStringLiteral("«Окно скрипта»"),
                                QStringLiteral("«Прием файла»"), QStringLiteral("Предупреждение: Таблица пуста"),
                                QStringLiteral("Ошибка: Ошибка :")}) {
        SCOPED_TRACE(line.toStdString());
        EXPECT_TRUE(err.contains(line) || logged.contains(line)) << logged.toStdString();
    }
    EXPECT_TRUE(err.contains(QStringLiteral("Сообщение: Сообщение из скрипта"))) << err.toStdString();
    EXPECT_TRUE(logged.contains(QStringLiteral("Сообщение: Сообщение из скрипта"))) << logged.toStdString();

    // A run whose windows are all messages and questions ends well.
    const QString quiet = home.write("quiet.pas", QByteArray("begin\n  ShowMessage('x');\nend.\n"));
    auto q = start(login() + QStringList{"-SCRIPT", quiet, "-EXIT"});
    ASSERT_TRUE(q->waitForFinished(60000)) << "ShowMessage waits";
    const QString qerr = QString::fromLocal8Bit(q->readAllStandardError());
    EXPECT_EQ(q->exitCode(), 0) << qerr.toStdString();
    EXPECT_TRUE(qerr.contains(QStringLiteral("Сообщение: x"))) << qerr.toStdString();
}

// scripts/start without a display, on a database whose administrator password
// was shown at its first start and is not given now: an unattended run cannot
// show its login window to anybody, so it ends at once with the login's status
// and the reason, instead of waiting under the virtual X server.
TEST_F(ProgramProcessTest, StartScriptUnderXvfbWithoutAPasswordEndsAtOnce)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed";
    env.remove("QT_QPA_PLATFORM");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("KW_DATABASE", database);
    auto p = start({"-SCRIPT", okScript, "-EXIT"}, true);
    ASSERT_TRUE(p->waitForFinished(120000)) << "the program waits on a window nobody sees";
    const QString err = QString::fromLocal8Bit(p->readAllStandardError());
    EXPECT_EQ(p->exitCode(), ExitLoginFailed) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("не указаны пользователь и пароль"))) << err.toStdString();
    expectDatabaseOpens();
}

// Whether this machine's C library has the locale (generated, or built in).
bool localeExists(const char *name)
{
    const locale_t l = ::newlocale(LC_ALL_MASK, name, locale_t(nullptr));
    if (!l)
        return false;
    ::freelocale(l);
    return true;
}

// The environment a test gives the program: the caller's, with no locale named
// but the ones the case sets.
QProcessEnvironment withLocales(QProcessEnvironment env, const QList<QPair<QString, QString>> &names)
{
    for (const QString &key : env.keys())
        if (key.startsWith(QLatin1String("LC_")) || key == QLatin1String("LANG") || key == QLatin1String("LANGUAGE"))
            env.remove(key);
    for (const auto &n : names)
        env.insert(n.first, n.second);
    return env;
}

// A machine that lacks the locale the user names (or the Russian one the program asks
// Qt for) still gives archives, mail and tables their non-ASCII names: a cabinet and a
// tar archive unpacked, an attachment stored and saved from the mailbox, a text table
// read and written as a workbook and read back, all under Cyrillic names.
TEST_F(ProgramProcessTest, NonAsciiNamesSurviveLocalesTheMachineLacks)
{
    ASSERT_FALSE(localeExists("xx_YY.UTF-8"));
    const QString gcab = QStandardPaths::findExecutable(QStringLiteral("gcab"));
    ASSERT_FALSE(gcab.isEmpty()) << "gcab is missing: run scripts/install-deps";
    home.write(QStringLiteral("src/a.txt"), "a");
    home.write(QStringLiteral("src/Отчёт.txt"), QStringLiteral("отчёт за март").toUtf8());
    home.write(QStringLiteral("src/Прайс.txt"),
               kw::toWin1251(u"Наименование\tЦена\r\nАнальгин\t12,5\r\nАспирин\t30\r\n"));
    for (const QStringList &make : {QStringList{gcab, "-c", "-z", "../in.cab", "a.txt", "Отчёт.txt"},
                                    QStringList{"tar", "--format=pax", "-czf", "../in.tar.gz", "a.txt", "Отчёт.txt"}}) {
        QProcess tool;
        tool.setProcessEnvironment(withLocales(env, {{"LC_ALL", "C.UTF-8"}}));
        tool.setWorkingDirectory(home.file(QStringLiteral("src")));
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(make.first(), make.mid(1));
        ASSERT_TRUE(tool.waitForFinished(30000));
        ASSERT_EQ(tool.exitCode(), 0) << tool.readAll().toStdString();
    }
    struct Case
    {
        const char *name;
        QList<QPair<QString, QString>> locales;
    };
    const Case cases[] = {
        {"the user's locale is missing", {{"LANG", "xx_YY.UTF-8"}}},
        {"every category's locale is missing", {{"LC_ALL", "xx_YY.UTF-8"}}},
        {"C.UTF-8 (the Russian dates asked of Qt)", {{"LANG", "C.UTF-8"}}},
        {"no locale named", {}},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = home.file(QStringLiteral("case%1").arg(++n));
        QDir().mkpath(out + QStringLiteral("/Таблицы"));
        const QString script = home.write(
            QStringLiteral("names%1.pas").arg(n),
            QStringLiteral(
                "var L: TStringList; C: TJvCABFile; M: TTolmarMailMessage; Box: TTolmarMail; T, X: TClientDataSet;\n"
                "procedure Step(const S: string);\nbegin\n  L.Add(S);\n  L.SaveToFile('%1/steps.txt');\nend;\n"
                "begin\n"
                "  L := TStringList.Create;\n"
                "  C := TJvCABFile.Create(nil);\n  C.FileName := '%2/../in.cab';\n"
                "  Step('cab ' + BoolToStr(C.ExtractAll('%1/Распаковано/cab'), True));\n  C.Free;\n"
                "  Step('tar ' + ZipExtractAll('%2/../in.tar.gz', '%1/Распаковано/tar'));\n"
                "  M := TTolmarMailMessage.Create;\n  M.RecipientAddress := 'apteka@example.ru';\n"
                "  M.Subject := 'Отчёт за март';\n  M.AddAttachment('%2/Отчёт.txt');\n"
                "  Step('mail ' + M.AttachmentNames);\n  M.Save;\n  M.Free;\n"
                "  Box := TTolmarMail.Create;\n  Box.FolderID := 3;\n  Box.Active := True;\n"
                "  Box.SaveAttachments('%1/Вложения');\n  Box.Free;\n"
                "  T := TClientDataSet.Create(nil);\n"
                "  Step('txt ' + BoolToStr(ReadTXT(T, '%2/Прайс.txt'), True));\n  T.First;\n"
                "  Step(T.Fields[0].FieldName + '=' + T.Fields[0].AsString);\n"
                "  SaveDatasetToExcel('%1/Таблицы/Остатки.xlsx', T);\n"
                "  X := TClientDataSet.Create(nil);\n"
                "  Step('xlsx ' + BoolToStr(ReadXLS(X, '%1/Таблицы/Остатки.xlsx'), True));\n  X.First;\n"
                "  Step(X.Fields[0].FieldName + '=' + X.Fields[0].AsString);\n"
                "  Step('done');\n"
                "end.\n")
                .arg(out, home.file(QStringLiteral("src")))
                .toUtf8());
        const QProcessEnvironment saved = env;
        env = withLocales(env, c.locales);
        auto p = start(login() + QStringList{"-SCRIPT", script, "-EXIT"});
        env = saved;
        ASSERT_TRUE(p->waitForFinished(120000)) << "the program waits for an answer";
        const QString err = QString::fromLocal8Bit(p->readAllStandardError());
        QFile steps(out + QStringLiteral("/steps.txt"));
        const QString reached = steps.open(QIODevice::ReadOnly) ? QString::fromUtf8(steps.readAll()) : QString();
        EXPECT_EQ(p->exitCode(), 0) << err.toStdString();
        EXPECT_EQ(reached.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts),
                  (QStringList{QStringLiteral("cab True"), QStringLiteral("tar a.txt;Отчёт.txt"),
                               QStringLiteral("mail Отчёт.txt"), QStringLiteral("txt True"),
                               QStringLiteral("Наименование=Анальгин"), QStringLiteral("xlsx True"),
                               QStringLiteral("Наименование=Анальгин"), QStringLiteral("done")}))
            << err.toStdString();
        for (const char *unpacked : {"Распаковано/cab/Отчёт.txt", "Распаковано/tar/Отчёт.txt", "Вложения/Отчёт.txt"}) {
            QFile f(out + QLatin1Char('/') + QString::fromUtf8(unpacked));
            EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << unpacked;
            EXPECT_EQ(QString::fromUtf8(f.readAll()), QStringLiteral("отчёт за март")) << unpacked;
        }
        EXPECT_TRUE(QFileInfo(out + QStringLiteral("/Распаковано/cab/a.txt")).isFile());
    }
}

// The locale set-up under environments naming locales the machine lacks: names are
// UTF-8 for the C library in every case, Qt's system dates are Russian unless the
// user names a locale for dates, and the programs started from here see the user's
// environment as it was.
TEST(LocaleSetUp, NamesStayUtf8AndDatesRussianWhateverLocalesExist)
{
    struct Case
    {
        QList<QPair<QString, QString>> locales;
        const char *date;
        const char *numeric;
        const char *childTime;
    };
    const Case cases[] = {
        {{{"LANG", "xx_YY.UTF-8"}}, "вторник, 5 марта 2024 г.", "C.UTF-8", "-"},
        {{{"LC_ALL", "xx_YY.UTF-8"}}, "Tuesday, 5 March 2024", "C.UTF-8", "-"},
        {{{"LANG", "C.UTF-8"}}, "вторник, 5 марта 2024 г.", "C.UTF-8", "-"},
        {{}, "вторник, 5 марта 2024 г.", "C", "-"},
        {{{"LC_ALL", "C"}}, "Tuesday, 5 March 2024", "C", "-"},
        {{{"LANG", "C.UTF-8"}, {"LC_TIME", "C.UTF-8"}}, "Tuesday, 5 March 2024", "C.UTF-8", "C.UTF-8"},
        {{{"LANG", "C.UTF-8"}, {"LC_TIME", "xx_YY.UTF-8"}}, "Tuesday, 5 March 2024", "C.UTF-8", "xx_YY.UTF-8"},
    };
    for (const Case &c : cases) {
        QStringList named;
        for (const auto &n : c.locales)
            named << n.first + QLatin1Char('=') + n.second;
        SCOPED_TRACE(named.join(' ').toStdString());
        QProcess probe;
        probe.setProcessEnvironment(withLocales(QProcessEnvironment::systemEnvironment(), c.locales));
        probe.start(QCoreApplication::applicationDirPath() + QStringLiteral("/locale_probe"), QStringList());
        ASSERT_TRUE(probe.waitForFinished(30000));
        ASSERT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
        QMap<QString, QString> seen;
        for (const QString &line : QString::fromUtf8(probe.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            seen.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
        EXPECT_EQ(seen.value(QStringLiteral("codeset")), QStringLiteral("UTF-8"));
        EXPECT_EQ(seen.value(QStringLiteral("ctype")), QStringLiteral("C.UTF-8"));
        EXPECT_EQ(seen.value(QStringLiteral("numeric")), QLatin1String(c.numeric));
        EXPECT_EQ(seen.value(QStringLiteral("date")), QString::fromUtf8(c.date));
        EXPECT_EQ(seen.value(QStringLiteral("child LC_TIME")), QLatin1String(c.childTime));
    }
}

// scripts/start without a display: Ctrl+C in the terminal (SIGINT to the whole
// foreground group) ends the program the normal way, not its virtual X server
// under it.
TEST_F(ProgramProcessTest, CtrlCEndsTheStartScriptUnderXvfb)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty())
        GTEST_SKIP() << "xvfb-run is not installed";
    env.remove("QT_QPA_PLATFORM");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.insert("KW_DATABASE", database);
    auto p = start({"-USER", QStringLiteral("Администратор"), "-PASSWORD", password, "-SCRIPT", markerScript}, true);
    ASSERT_TRUE(waitFor(*p, [&] { return QFile::exists(marker); })) << p->readAllStandardError().constData();
    const pid_t program = programProcess();
    ASSERT_GT(program, 0) << "the program is not among the start script's processes";
    ASSERT_TRUE(waitUntilIdle(*p, program)) << p->readAllStandardError().constData();
    ::kill(-pid_t(p->processId()), SIGINT);
    ASSERT_TRUE(p->waitForFinished(60000)) << "the program did not end";
    const QString err = QString::fromLocal8Bit(p->readAllStandardError());
    EXPECT_EQ(p->exitCode(), 0) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("X11 connection broke"))) << err.toStdString();
    expectDatabaseOpens();
}

}  // namespace
