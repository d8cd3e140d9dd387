#include "app/StartUpUnit.h"

#include "core/kwAdminRight.h"

#include "app/AppParamStrUnit.h"
#include "app/BaseMainFormUnit.h"
#include "app/DatabaseSchemaUnit.h"
#include "app/ExceptionHandlerUnit.h"
#include "app/LoginUnit.h"
#include "app/UserProgramUnit.h"
#include "app/reservUnit.h"
#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "core/ActiveProcessUnit.h"
#include "core/LogFileUnit.h"
#include "core/SettingsFolderUnit.h"
#include "core/kwAdminRight.h"
#include "core/kwCommandRunner.h"
#include "core/kwMessageUnit.h"
#include "core/kwShowHintUnit.h"
#include "platform/fb/Database.h"
#include "platform/os/PrivateFiles.h"
#include "platform/os/RegistryStore.h"
#include "platform/os/TerminationSignals.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/script/fsScript.h"
#include "platform/widgets/Dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QRegularExpression>
#include <QMessageBox>
#include <QStyle>
#include <QSystemTrayIcon>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::function<bool()> TStartUpHooks::StartedForAutomation;
std::function<void()> TStartUpHooks::RegisterAutomationServer;
std::function<QWidget *()> TStartUpHooks::CreateSplash;
std::function<bool(bool, bool, const QString &, const QString &, const QString &, const QString &, const QString &,
                   bool)>
    TStartUpHooks::Login;
std::function<void()> TStartUpHooks::CreateMailStore;
std::function<bool(const QString &)> TStartUpHooks::CheckProgramUpdate;
std::function<QWidget *()> TStartUpHooks::CreateMainWindow;
std::function<void(const TAppParamStr &)> TStartUpHooks::CheckDispatchMailParam;
std::function<bool()> TStartUpHooks::ServeWithoutMainWindow;

bool IsStartedForAutomation()
{
    return TStartUpHooks::StartedForAutomation && TStartUpHooks::StartedForAutomation();
}

namespace {

std::optional<QStringList> g_arguments;
bool g_endRequested = false;
int g_endSignal = 0;
bool g_stepFailed = false;
QPointer<QWidget> g_mainWindow;

TAppParamStr freshParams()
{
    return g_arguments ? TAppParamStr(*g_arguments) : TAppParamStr();
}

QString exceptionText(const std::exception &e)
{
    if (auto *k = dynamic_cast<const kw::Exception *>(&e))
        return k->message();
    return QString::fromUtf8(e.what());
}

QWidget *defaultMainWindow()
{
    auto *w = new QMainWindow;
    w->setObjectName(QStringLiteral("TolmarWHSMainForm"));
    w->setWindowTitle(ApplicationTitle());
    w->resize(1024, 720);
    return w;
}

const char *const kEnvironmentPasswords[] = {"KW_PASSWORD", "KW_START_PASSWORD"};

// What TakeEnvironmentPasswords took, until the start-up reads it.
QByteArray &takenPassword(const char *name)
{
    static QByteArray taken[std::size(kEnvironmentPasswords)];
    for (size_t i = 0; i < std::size(kEnvironmentPasswords); ++i)
        if (std::strcmp(kEnvironmentPasswords[i], name) == 0)
            return taken[i];
    static QByteArray none;
    return none;
}

// Takes the variable Name out of the environment: the value getenv would give,
// every entry of that name wiped where it lies (the block the kernel shows in
// /proc/<pid>/environ, or a copy setenv made) and removed from the list.
QByteArray takeFromEnvironment(const char *name)
{
    const size_t length = std::strlen(name);
    std::vector<char *> entries;
    for (char **e = environ; e && *e; ++e)
        if (std::strncmp(*e, name, length) == 0 && (*e)[length] == '=')
            entries.push_back(*e);
    if (entries.empty())
        return QByteArray();
    const QByteArray value(entries.front() + length + 1);
    ::unsetenv(name);
    for (char *entry : entries)
        std::memset(entry, 0, std::strlen(entry));
    return value;
}

// A password handed over in the environment (never on the command line): the
// one taken at the program's start, or, where the environment holds one now (a
// start-up run inside another program), that one, taken out the same way.
QString takeEnvironmentPassword(const char *name)
{
    QByteArray value = std::exchange(takenPassword(name), QByteArray());
    if (::getenv(name))
        value = takeFromEnvironment(name);
    return QString::fromUtf8(value);
}

// The login's password: -PASSWORD, else the file of -PASSWORDFILE, else the
// environment's KW_PASSWORD, else the first start's KW_START_PASSWORD (the start
// script's). Both variables leave the environment whichever is used. Raises
// kw::Exception when the password file cannot serve.
QString startPassword(const TAppParamStr &params)
{
    const QString fromEnvironment = takeEnvironmentPassword("KW_PASSWORD");
    const QString firstStart = takeEnvironmentPassword("KW_START_PASSWORD");
    const bool fileGiven = params.Find(QStringLiteral("PASSWORDFILE"));
    if (fileGiven && params.Find(QStringLiteral("PASSWORD")))
        throw kw::Exception(QStringLiteral("заданы и -PASSWORD, и -PASSWORDFILE: укажите что-то одно"));
    if (!params.Password().isEmpty())
        return params.Password();
    if (fileGiven) {
        const QString file = params.PasswordFile();
        if (file.isEmpty())
            throw kw::Exception(QStringLiteral("после -PASSWORDFILE не указан файл пароля"));
        return ReadPasswordFile(file);
    }
    return !fromEnvironment.isEmpty() ? fromEnvironment : firstStart;
}

}  // namespace

void TakeEnvironmentPasswords()
{
    for (const char *name : kEnvironmentPasswords)
        if (::getenv(name))
            takenPassword(name) = takeFromEnvironment(name);
}

QString ReadPasswordFile(const QString &FileName)
{
    const QByteArray name = QFile::encodeName(FileName);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            throw kw::Exception(QStringLiteral("файл пароля «%1» не найден").arg(FileName));
        throw kw::Exception(QStringLiteral("не удалось открыть файл пароля «%1»: %2")
                                .arg(FileName, QString::fromLocal8Bit(std::strerror(error))));
    }
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw kw::Exception(QStringLiteral("файл пароля «%1» не является обычным файлом").arg(FileName));
    if (st.st_uid != ::geteuid())
        throw kw::Exception(
            QStringLiteral("файл пароля «%1» принадлежит другому пользователю, а должен принадлежать тому, кто "
                           "запускает программу")
                .arg(FileName));
    if ((st.st_mode & 077) != 0)
        throw kw::Exception(QStringLiteral("файл пароля «%1» доступен другим пользователям (права %2): оставьте "
                                           "доступ только владельцу (chmod 600 %1)")
                                .arg(FileName)
                                .arg(QString::number(st.st_mode & 07777, 8).rightJustified(4, QLatin1Char('0'))));
    constexpr qint64 kLimit = 4096;
    if (st.st_size > kLimit)
        throw kw::Exception(QStringLiteral("файл пароля «%1» больше %2 байт: в нём должен быть только пароль")
                                .arg(FileName)
                                .arg(kLimit));
    QByteArray bytes(kLimit + 1, '\0');
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw kw::Exception(QStringLiteral("не удалось прочитать файл пароля «%1»: %2")
                                    .arg(FileName, QString::fromLocal8Bit(std::strerror(errno))));
        if (n == 0)
            break;
        got += n;
    }
    bytes.truncate(got);
    const qsizetype end = bytes.indexOf('\n');
    QByteArray line = end < 0 ? bytes : bytes.left(end);
    if (line.endsWith('\r'))
        line.chop(1);
    std::memset(bytes.data(), 0, size_t(bytes.size()));
    if (line.isEmpty())
        throw kw::Exception(QStringLiteral("файл пароля «%1» пуст: пароль пишется в его первой строке").arg(FileName));
    return QString::fromUtf8(line);
}

QStringList MakeProgramFilesPrivate(const QString &ScriptLog)
{
    kw::os::TightenReport report;
    auto add = [&report](const kw::os::TightenReport &one) {
        report.Changed << one.Changed;
        report.Failed << one.Failed;
    };
    // The database and what a restore leaves beside it keep the mode the database
    // server's group needs.
    const QString named =
        AppIniFile()->ReadString(QStringLiteral("TFBGetUserLocForm"), QStringLiteral("DATABASENAME"), QString()).trimmed();
    const QString configured = named.isEmpty() ? QString() : QFileInfo(named).absoluteFilePath();
    static const QRegularExpression database(
        QStringLiteral("(?i).+\\.(fdb|gdb)(\\.restore_\\d+|_prerestore_\\d+)?"));
    kw::os::TightenOptions options;
    options.Keep = [configured](const QString &path) {
        return database.match(QFileInfo(path).fileName()).hasMatch() || (!configured.isEmpty() && path == configured);
    };
    // A portable copy's folder holds the program too: the folder and the programs keep their modes.
    const bool portable = SettingsInProgramFolder();
    options.IncludeRoot = !portable;
    options.SkipExecutables = portable;
    add(kw::os::tightenTree(SettingsFolder(), options));
    kw::os::TightenOptions registry;
    registry.Keep = options.Keep;
    add(kw::os::tightenTree(RegistryStoreFolder(), registry));
    if (!ScriptLog.isEmpty() && !QDir::isRelativePath(ScriptLog)) {
        const QFileInfo log(ScriptLog);
        add(kw::os::tightenFiles(log.absolutePath(), QRegularExpression::escape(log.fileName())));
    }
    add(MakeStoredBackupsPrivate());
    report.Changed.removeDuplicates();
    QStringList lines;
    auto some = [](const QStringList &names) {
        constexpr int kShown = 10;
        QString text = names.mid(0, kShown).join(QStringLiteral(", "));
        if (names.size() > kShown)
            text += QStringLiteral(" и ещё %1").arg(names.size() - kShown);
        return text;
    };
    if (!report.Changed.isEmpty())
        lines << QStringLiteral("Закрыт доступ других пользователей к файлам и каталогам, записанным для этого "
                                "пользователя (%1): %2")
                     .arg(report.Changed.size())
                     .arg(some(report.Changed));
    if (!report.Failed.isEmpty())
        lines << QStringLiteral("Не удалось закрыть доступ других пользователей (%1): %2")
                     .arg(report.Failed.size())
                     .arg(some(report.Failed));
    return lines;
}

QString ApplicationTitle()
{
    return QStringLiteral("Kavit-WHS - рабочее место поставщика прайс-листов");
}

QString ApplicationHelpFile()
{
    return QStringLiteral("kavit.chm");
}

void SetStartUpArguments(const QStringList &Arguments)
{
    g_arguments = Arguments;
}

QStringList StartUpArguments()
{
    return g_arguments ? *g_arguments : QCoreApplication::arguments().mid(1);
}

namespace {

// One entry of the start-up log (SCRIPTLOG, by default "mainscript.log" in the
// settings folder); the same text goes to standard error, where an unattended
// run's caller reads it. A log that cannot be written (another user's link on
// its way among others) is said there too, and fails the start-up step.
void startUpLog(const QString &logName, const QString &line)
{
    QString text = line;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    std::fprintf(stderr, "kavit-whs: %s\n", text.toLocal8Bit().constData());
    QString name = logName.isEmpty() ? QStringLiteral("mainscript.log") : logName;
    if (QDir::isRelativePath(name))
        name = SettingsFolder() + name;
    QString failure;
    try {
        TLogFile log(name, false, 10000000);
        log.AddStr(line);
        if (!log.NotWritten().isEmpty())
            failure = QStringLiteral("не удалось открыть журнал запуска \"%1\": %2").arg(log.Filename(), log.NotWritten());
    } catch (const std::exception &e) {
        failure = exceptionText(e);
    }
    if (failure.isEmpty())
        return;
    std::fprintf(stderr, "kavit-whs: %s\n", failure.toLocal8Bit().constData());
    g_stepFailed = true;
}

}  // namespace

int RunMainScripts()
{
    int failures = 0;
    const QString logName = freshParams().MainScriptLog();
    for (int n = 0;; ++n) {
        // A signal that stopped the script before this one is read here: the start-up
        // runs outside the message loop.
        kw::os::deliverPendingTerminationSignals();
        const QString entry = freshParams().MainScript(n);
        if (entry.isEmpty())
            break;
        if (g_endRequested) {
            // The scripts after the one the end stopped are named, not left out unseen.
            QStringList left{entry};
            for (int k = n + 1;; ++k) {
                const QString next = freshParams().MainScript(k);
                if (next.isEmpty())
                    break;
                left << next;
            }
            startUpLog(logName, QStringLiteral("Скрипты запуска пропущены, программа завершается (%1): %2")
                                    .arg(left.size())
                                    .arg(left.join(QStringLiteral(", "))));
            break;
        }
        QString error;
        try {
            error = DoCommandLine(entry, 0, true);
        } catch (const std::exception &e) {
            error = exceptionText(e);
            if (error.isEmpty())
                error = QStringLiteral("Неизвестная ошибка");
        } catch (...) {
            error = QStringLiteral("Неизвестная ошибка");
        }
        if (error.isEmpty())
            continue;
        ++failures;
        startUpLog(logName, entry + QStringLiteral(": ") + error);
        CreateHintE(QStringLiteral("Ошибка при выполнении скрипта \"") + entry + QStringLiteral("\":") + error,
                    QString());
    }
    return failures;
}

void RequestProgramEnd(int Signal)
{
    if (g_endSignal == 0)
        g_endSignal = Signal;
    g_endRequested = true;
    // A script under way stops at its next statement (its finally blocks run), so
    // that the program can close.
    fsStopAllRuns();
    // Modal windows (the login, a question, an error window) answer "cancel",
    // so the loops waiting for them return; a window opened after this one (the
    // login window again after its error window) is not shown at all.
    kw::widgets::setProgramEnding(true);
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible() && d->isModal())
            d->reject();
    }
    if (g_mainWindow)
        g_mainWindow->close();
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

void ReportStartUpStepFailed()
{
    g_stepFailed = true;
}

bool ProgramEndRequested()
{
    return g_endRequested;
}

void ResetProgramEnd()
{
    g_endRequested = false;
    g_endSignal = 0;
    kw::widgets::setProgramEnding(false);
}

TStartUpResult StartUp()
{
    TStartUpResult result;
    ResetProgramEnd();
    g_stepFailed = false;

    // The workstation's role and the time designators.
    AppSubscriberType = stWHS;
    {
        kw::FormatSettings f = kw::FormatSettings::global();
        f.timeAMString = QString();
        f.timePMString = QStringLiteral("PM");
        kw::FormatSettings::setGlobal(f);
    }
    // Timers and deferred calls wait until the start-up scripts are done.
    std::optional<TActiveProcess> guard(std::in_place);

    TMyIniFile *ini = AppIniFile();
    InstallGlobalExceptionHandler();
    {
        // A run that ends by itself has nobody to answer a window: every dialog
        // answers at once and says what it would have shown in the script log.
        const TAppParamStr first = freshParams();
        kw::widgets::setUnattended(first.Terminate());
        const QString logName = first.MainScriptLog();
        kw::widgets::setUnattendedReporter(
            [logName](const QString &line, bool) { startUpLog(logName, line); });
        for (const QString &line : MakeProgramFilesPrivate(logName))
            startUpLog(logName, line);
    }
    int errorsBefore = kw::widgets::unattendedErrorCount();
    freshParams().CheckSleepParam();

    if (TStartUpHooks::RegisterAutomationServer) {
        try {
            TStartUpHooks::RegisterAutomationServer();
        } catch (const EOleSysError &e) {
            if (e.ErrorCode != OleRegistrationAccessDenied)
                throw;
            QMessageBox box(QMessageBox::Critical, QStringLiteral("Ошибка инициализации приложения"),
                            QStringLiteral("При регистрации OLE сервера произошла ошибка. Проверьте, есть ли у Вас "
                                           "права Администратора.\r\nПрограмма продолжит работу, но функции "
                                           "интеграции будут недоступны."),
                            QMessageBox::Ok);
            kw::widgets::execModal(&box);
        }
    }

    // Reduced drawing: alerts without pictures and gradients.
    SimpleAlerts = ini->MinimizeIDE();
    QPointer<QWidget> splash;
    if (!ini->MinimizeIDE() && TStartUpHooks::CreateSplash) {
        splash = TStartUpHooks::CreateSplash();
        if (splash)
            splash->show();
    }

    // The data module and its connection parameters.
    TDMHooks::SetDatabaseConnectParams = [](TFIBDatabase *db) { kw::detail::FillConnectParams(db); };
    TDMHooks::UserDBID = [] { return qint64(FBUserProgram().User_DB_ID); };
    // Whatever connects the main database (the login, a script's ConnectToDB,
    // the automation server, a reconnection), its schema is checked first: an
    // upgrade and a refusal are both written to the start-up log and standard error.
    TDMHooks::CheckDatabaseSchema = [](TFIBDatabase *db) {
        const QString logName = freshParams().MainScriptLog();
        try {
            const TSchemaCheckResult check = CheckDatabaseSchema(*db);
            if (!check.Text.isEmpty()) {
                startUpLog(logName, check.Text);
                CreateHint(check.Text, QStringLiteral("База данных"));
            }
            // What the scripts told the user is in the notices and in the log.
            for (const QString &notice : check.Notices)
                startUpLog(logName, notice);
        } catch (const ESchemaMismatch &e) {
            startUpLog(logName, e.message());
            throw;
        }
    };
    TLoginHooks::SchemaRefused = [](const QString &Text) { startUpLog(freshParams().MainScriptLog(), Text); };
    if (!DM)
        new TDM(qApp);
    const TAppParamStr params = freshParams();

    // An unattended run has nobody to answer a window: a run that ends by
    // itself (TERMINATE or EXIT, with start-up scripts, dispatchmail or
    // nothing else), or AUTO.
    // A program nobody sees (KW_HEADLESS) counts too: its login window could not be answered.
    result.Unattended = params.Auto() || params.Terminate() || kw::widgets::unattended();
    const bool automation = IsStartedForAutomation();
    QString password, passwordRefusal;
    try {
        password = startPassword(params);
    } catch (const kw::Exception &e) {
        passwordRefusal = e.message();
    }
    if (!automation && !g_endRequested && !passwordRefusal.isEmpty()) {
        // A password that cannot be read is no login at all: the run ends with the login's status.
        startUpLog(params.MainScriptLog(), QStringLiteral("Вход в систему не выполнен: ") + passwordRefusal);
        if (!result.Unattended && kw::widgets::windowsCanBeAnswered())
            kwMessageError(QStringLiteral("Вход в систему не выполнен: ") + passwordRefusal);
        result.ExitCode = ExitLoginFailed;
    } else if (!automation && !g_endRequested) {
        const auto login = TStartUpHooks::Login ? TStartUpHooks::Login : LoginToDatabase;
        // With a user and a password given, a refused login ends the run instead
        // of waiting on the login window; so does a login without them on a
        // display nobody sees, where the window would wait for ever.
        // The login window of a run without a user and a password still shows on a
        // display somebody sees.
        kw::widgets::setUnattended(false);
        const int errorsBeforeLogin = kw::widgets::unattendedErrorCount();
        SetUnattendedLogin(result.Unattended && ((!params.UserName().isEmpty() && !password.isEmpty()) ||
                                                 !kw::widgets::windowsCanBeAnswered()));
        bool schemaRefused = false;
        try {
            result.Logged = login(params.Auto(), params.Auto(), params.UserName(), password, params.Database(),
                                  params.Server(), params.Port(), false);
        } catch (const ESchemaMismatch &e) {
            // The database's schema is not the program's (the check has logged
            // why): the program does not work on it.
            schemaRefused = true;
            result.Logged = false;
            result.ExitCode = ExitStartUpStepFailed;
            SetUnattendedLogin(false);
            kw::widgets::setUnattended(params.Terminate());
            if (!result.Unattended)
                kwMessageError(e.message());
        } catch (...) {
            SetUnattendedLogin(false);
            kw::widgets::setUnattended(params.Terminate());
            throw;
        }
        SetUnattendedLogin(false);
        kw::widgets::setUnattended(params.Terminate());
        // An error window of the steps after the database connection, answered by
        // itself in an unattended run, fails the start-up step, not a script.
        if (kw::widgets::unattendedErrorCount() > errorsBeforeLogin) {
            g_stepFailed = true;
            errorsBefore += kw::widgets::unattendedErrorCount() - errorsBeforeLogin;
        }
        if (!result.Logged && !schemaRefused && result.Unattended && !g_endRequested) {
            QString reason = LastLoginError();
            if (reason.isEmpty())
                reason = QStringLiteral("вход отменён");
            startUpLog(params.MainScriptLog(), QStringLiteral("Вход в систему не выполнен: ") + reason);
            result.ExitCode = ExitLoginFailed;
        }
    }

    if (result.Logged && !g_endRequested) {
        TFBUserProgram &u = FBUserProgram();
        // Windows for administrators check the same rule as the main window's menu.
        InstallUserRightChecks();
        if (!u.BackUpOperator) {
            if (!u.Logged && DM)
                DM->DB->close();
            SetExceptionStoreHook([](QObject *sender, const QString &message) {
                if (DM)
                    DM->SaveExceptionData(sender, message);
            });
            if (TStartUpHooks::CreateMailStore)
                TStartUpHooks::CreateMailStore();
            if (TStartUpHooks::CheckProgramUpdate) {
                const QString exeFolder = IncludeTrailingSeparator(ini->SharedDir()) + QStringLiteral("exe/");
                if (TStartUpHooks::CheckProgramUpdate(exeFolder))
                    result.Terminate = true;
            }
        }
        qApp->setProperty("title", ApplicationTitle());
        qApp->setProperty("helpFile", ApplicationHelpFile());
        QWidget *main = TStartUpHooks::CreateMainWindow ? TStartUpHooks::CreateMainWindow() : defaultMainWindow();
        result.MainWindow = main;
        g_mainWindow = main;
        const bool hide = params.Auto() || params.HasExit();
        result.ShowMainWindow = !hide;
        result.TrayIconActive = params.Auto() && !params.HasExit() && !params.NoSysTray();
        if (main) {
            if (result.TrayIconActive) {
                if (auto *frame = qobject_cast<TBaseMainForm *>(main)) {
                    // The window's own tray icon (or, without a tray, the window waits minimised).
                    frame->SetTrayActive(true);
                } else if (QSystemTrayIcon::isSystemTrayAvailable()) {
                    auto *tray = new QSystemTrayIcon(main);
                    tray->setObjectName(QStringLiteral("TrayIcon"));
                    tray->setToolTip(ApplicationTitle());
                    tray->setIcon(!main->windowIcon().isNull()
                                      ? main->windowIcon()
                                      : main->style()->standardIcon(QStyle::SP_ComputerIcon));
                    QObject::connect(tray, &QSystemTrayIcon::activated, main, [main] {
                        main->showNormal();
                        main->activateWindow();
                    });
                    tray->show();
                } else {
                    // No tray on this desktop: the window waits minimised instead.
                    main->showMinimized();
                }
            } else if (result.ShowMainWindow) {
                main->show();
            }
        }
    }

    delete splash.data();

    // After a failed or cancelled login no start-up script runs and no mail is dispatched.
    const bool mayRun = result.Logged || automation;
    int failedScripts = 0;
    if (mayRun) {
        failedScripts = RunMainScripts();
        // A script that met an error window has failed, though it went on.
        if (failedScripts == 0 && kw::widgets::unattendedErrorCount() > errorsBefore)
            failedScripts = 1;
    }
    const int errorsBeforeMail = kw::widgets::unattendedErrorCount();
    kw::os::deliverPendingTerminationSignals();
    if (mayRun && TStartUpHooks::CheckDispatchMailParam && !g_endRequested)
        TStartUpHooks::CheckDispatchMailParam(freshParams());
    if (kw::widgets::unattendedErrorCount() > errorsBeforeMail)
        g_stepFailed = true;

    guard.reset();
    if (freshParams().Terminate())
        result.Terminate = true;
    // A run that ends after its scripts reports a failed one in its status.
    if (failedScripts > 0 && result.Terminate && result.ExitCode == 0)
        result.ExitCode = ExitScriptFailed;
    if (g_stepFailed && result.Terminate && result.ExitCode == 0)
        result.ExitCode = ExitStartUpStepFailed;
    if (g_endRequested) {
        result.Terminate = true;
        if (g_endSignal > 0) {
            result.ExitCode = 128 + g_endSignal;
            // Whoever sent the signal reads why the run ended before its work.
            startUpLog(freshParams().MainScriptLog(),
                       QStringLiteral("Запуск прерван сигналом %1: программа завершается").arg(g_endSignal));
        }
    }
    if (result.Terminate)
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    return result;
}

namespace {

// A signal gives the program 10 seconds to close (then it ends it). Half of them
// are for the servers: a connection still open after that is given up on the
// client's side, so that a server that stopped answering (a hung machine, a
// network that drops packets) holds neither the closing nor the work the main
// thread is in when the signal comes.
constexpr std::chrono::milliseconds kClosingGrace = std::chrono::seconds(10);
constexpr std::chrono::milliseconds kServerWaitAtEnd = std::chrono::seconds(5);

}  // namespace

int RunProgram()
{
    // The database client would take SIGINT and SIGTERM for itself and close
    // every connection under the open windows; the program ends the normal way.
    kw::fb::keepSignalsFromClient();
    kw::os::installTerminationSignals(
        [](int signal) {
            kw::fb::giveUpServersAfter(kServerWaitAtEnd);
            RequestProgramEnd(signal);
        },
        kClosingGrace);
    // A script that computes or sleeps does not read the signal: it is stopped at
    // once; the servers' time runs from here too.
    kw::os::setTerminationSignalArrival([](int) {
        kw::fb::giveUpServersAfter(kServerWaitAtEnd);
        fsStopAllRuns();
    });
    TStartUpResult r = StartUp();
    int code = r.ExitCode;
    if (r.MainWindow) {
        const int loop = QApplication::exec();
        if (loop != 0)
            code = loop;
        delete r.MainWindow.data();
    } else if (!r.Terminate && TStartUpHooks::ServeWithoutMainWindow && TStartUpHooks::ServeWithoutMainWindow()) {
        const int loop = QApplication::exec();
        if (loop != 0)
            code = loop;
    }
    SetExceptionStoreHook({});
    delete DM;
    ClearProcessStack();
    return code;
}
