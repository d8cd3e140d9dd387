#include "automation/AutomationServerUnit.h"

#include "app/AppParamStrUnit.h"
#include "app/StartUpUnit.h"
#include "app/tmDBUnit.h"
#include "automation/TMBackupImplUnit.h"
#include "automation/TMEMailImplUnit.h"
#include "automation/TMInvoiceImplUnit.h"
#include "automation/TMExchangeBooksImplUnit.h"
#include "automation/TMPreqImplUnit.h"
#include "automation/TMPricesImplUnit.h"
#include "automation/TMRefTableImplUnit.h"
#include "automation/TMSubscribersImplUnit.h"
#include "automation/TMValuteRatesImplUnit.h"
#include "automation/TolmarWHSSRVImplUnit.h"
#include "core/SettingsFolderUnit.h"
#include "platform/dispatch/ComServer.h"
#include "platform/dispatch/DBusBridge.h"
#include "platform/os/OsError.h"
#include "platform/os/WriteFiles.h"
#include "refbooks/kwRefElementUnit.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <cstdio>

namespace {

std::function<QDBusConnection()> g_bus;
QPointer<kw::DBusBridge> g_bridge;
// The last object of an automation run was released: the run ends.
bool g_lastReleased = false;
// A -automation run that no client has taken an object from by then ends (a
// client that only looked, or left before asking, would leave it for good).
int g_idleMs = 60000;

// Ends the loop of an automation run (or, before it runs, keeps it from running).
void endAutomationRun()
{
    g_lastReleased = true;
    QCoreApplication::exit(0);
}

QDBusConnection automationBus()
{
    return g_bus ? g_bus() : QDBusConnection::sessionBus();
}

// Why there is no session bus to serve on (empty when there is one). Without an
// address nor the user's bus socket the bus library would start a bus of its
// own on the X display, which no client finds; the server does not ask it to.
QString missingSessionBus()
{
    if (g_bus || !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return QString();
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus")))
        return QString();
    return QStringLiteral("сеансовая шина D-Bus не найдена (DBUS_SESSION_BUS_ADDRESS не задан)");
}

QString programFile()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

// A program path as the bus's service file reads it: plain when it has no
// character the bus would take specially, else in single quotes.
QString quotedForServiceFile(const QString &path)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_/.+,:@%=-]+$"));
    if (plain.match(path).hasMatch())
        return path;
    QString out = path;
    out.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

void printLine(FILE *to, const QString &text)
{
    std::fprintf(to, "kavit-whs: %s\n", text.toLocal8Bit().constData());
    std::fflush(to);
}

// Whether another program holds the server's name on the bus.
bool nameHeldElsewhere()
{
    QDBusConnectionInterface *bus = automationBus().interface();
    return bus && bus->isServiceRegistered(kw::DBusBridge::serviceName()).value();
}

// Puts the server on the session bus at start-up (the hook of the start-up sequence).
// The activation file is left as it is: registering is the business of -regserver and
// of the installed program's start (scripts/start), so a copy started anywhere never
// becomes the program the bus starts for its clients.
void registerAutomationServer()
{
    const bool automation = kw::ComServer().StartMode() == kw::smAutomation;
    const QString noBus = missingSessionBus();
    QString why = noBus;
    kw::DBusBridge *bridge = nullptr;
    bool taken = false;
    if (why.isEmpty()) {
        bridge = new kw::DBusBridge(automationBus(), qApp);
        const bool exported = bridge->exportObjects();
        if (!exported || !bridge->takeName()) {
            why = bridge->errorString();
            taken = exported && nameHeldElsewhere();
            delete bridge;
            bridge = nullptr;
        }
    }
    if (!bridge) {
        if (automation && taken) {
            // Two copies started for clients at once (one by hand, one by the bus for a
            // client that called before the first held the name): the other one serves
            // them all, and this one has nothing to do.
            printLine(stderr, QStringLiteral("сервер автоматизации уже работает в другой копии программы; эта копия "
                                             "завершается"));
            endAutomationRun();
            return;
        }
        if (automation)
            throw kw::Exception(QStringLiteral("Сервер автоматизации не запущен: ") + why);
        // Without any session bus (a night run from cron, a service) no client can
        // call, and nothing was asked of a bus: that is no failure worth a word. A
        // bus that is there and refused is.
        if (noBus.isEmpty())
            printLine(stderr, QStringLiteral("сервер автоматизации недоступен: ") + why);
        return;
    }
    g_bridge = bridge;
    if (automation) {
        QTimer::singleShot(g_idleMs, bridge, [] {
            if (kw::ComServer().ObjectCount() == 0)
                endAutomationRun();
        });
        // Clients can no longer reach a program whose bus went away.
        automationBus().connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"),
                                QStringLiteral("org.freedesktop.DBus.Local"), QStringLiteral("Disconnected"), qApp,
                                SLOT(quit()));
    }
}

}  // namespace

QString AutomationServiceFileName()
{
    return UserAppDataFolder() + QStringLiteral("dbus-1/services/") + kw::DBusBridge::serviceName() +
           QStringLiteral(".service");
}

QString AutomationServiceFileText(const QString &Program)
{
    return QStringLiteral("[D-BUS Service]\nName=%1\nExec=%2 -automation\n")
        .arg(kw::DBusBridge::serviceName(), quotedForServiceFile(Program));
}

void WriteAutomationServiceFile(const QString &Program)
{
    const QString name = AutomationServiceFileName();
    const QByteArray text = AutomationServiceFileText(Program).toUtf8();
    {
        QFile current(name);
        if (current.open(QIODevice::ReadOnly) && current.readAll() == text)
            return;
    }
    const QString folder = QFileInfo(name).absolutePath();
    if (!QDir().mkpath(folder))
        throw kw::EOsError(QStringLiteral("Не удалось создать папку %1").arg(folder));
    TSaveFile file(name);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        throw kw::EOsError(QStringLiteral("Не удалось записать файл %1: %2").arg(name, file.errorString()));
}

void RemoveAutomationServiceFile()
{
    QFile file(AutomationServiceFileName());
    if (!file.exists())
        return;
    if (!file.remove())
        throw kw::EOsError(QStringLiteral("Не удалось удалить файл %1: %2").arg(file.fileName(), file.errorString()));
}

void ChooseAutomationPlatform(const QStringList &Arguments)
{
    if (!TAppParamStr(Arguments).Automation())
        return;
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() && !qEnvironmentVariableIsSet("DISPLAY") && !qEnvironmentVariableIsSet("WAYLAND_DISPLAY")) {
        // Started by a bus that knows no display: serve all the same.
        qputenv("QT_QPA_PLATFORM", "offscreen");
    } else if (!platform.startsWith("offscreen") && !platform.startsWith("minimal")) {
        return;
    }
    // Nobody sees this run's windows: none may wait. The login is only the silent
    // one, and every window a call would open (pickers, messages, questions)
    // answers at once as if cancelled, so the call returns and the run ends when
    // its client leaves.
    qputenv("KW_HEADLESS", "1");
}

int RunAutomationRegistrationSwitch(const QStringList &Arguments)
{
    const TAppParamStr params(Arguments);
    try {
        if (params.RegServer()) {
            WriteAutomationServiceFile(programFile());
            printLine(stdout, QStringLiteral("сервер автоматизации зарегистрирован: ") + AutomationServiceFileName());
            return 0;
        }
        if (params.UnregServer()) {
            RemoveAutomationServiceFile();
            printLine(stdout, QStringLiteral("регистрация сервера автоматизации снята"));
            return 0;
        }
    } catch (const kw::Exception &e) {
        printLine(stderr, e.message());
        return 1;
    }
    return -1;
}

void SetAutomationIdleTime(int Milliseconds)
{
    g_idleMs = Milliseconds;
}

void SetAutomationBus(std::function<QDBusConnection()> Bus)
{
    g_bus = std::move(Bus);
}

kw::DBusBridge *AutomationBridge()
{
    return g_bridge.data();
}

void FreeAutomationServer()
{
    if (kw::DBusBridge *bridge = g_bridge.data()) {
        g_bridge = nullptr;
        bridge->shutdown();
        bridge->deleteLater();
    }
}

void RegisterAutomationFactories()
{
    RegisterTMSrvFactory();
    RegisterTableObjectFactory<TTMRefTable>();
    RegisterTableObjectFactory<TTMSubscribers>();
    RegisterTableObjectFactory<TTMPreq>();
    RegisterTableObjectFactory<TTMPreqList>();
    RegisterTableObjectFactory<TTMInvoice>();
    RegisterTableObjectFactory<TTMInvoiceList>();
    RegisterTableObjectFactory<TTMRefusal>();
    RegisterTableObjectFactory<TTMPrices>();
    RegisterTableObjectFactory<TTMPricesList>();
    RegisterTableObjectFactory<TTMProducerPriceRegistryList>();
    RegisterExchangeBookFactories();
    RegisterEMailFactories();
    RegisterTableObjectFactory<TTMValuteRates>();
    RegisterBackupAndWaitFactories();
}

void InstallAutomationServer()
{
    const TAppParamStr params(StartUpArguments());
    kw::ComServer().SetStartMode(params.Automation()    ? kw::smAutomation
                                 : params.RegServer()   ? kw::smRegServer
                                 : params.UnregServer() ? kw::smUnregServer
                                                        : kw::smStandalone);
    g_lastReleased = false;
    RegisterAutomationFactories();

    TStartUpHooks::StartedForAutomation = [] { return kw::ComServer().StartMode() == kw::smAutomation; };
    TStartUpHooks::RegisterAutomationServer = registerAutomationServer;
    TStartUpHooks::ServeWithoutMainWindow = [] {
        return kw::ComServer().StartMode() == kw::smAutomation && g_bridge && !g_lastReleased;
    };
    TDMHooks::FreeAutomationServer = FreeAutomationServer;
    TRefBookHooks::AutomationObjectCount = [] { return kw::ComServer().ObjectCount(); };

    kw::ComServer().SetOnLastRelease([] {
        if (kw::ComServer().StartMode() != kw::smAutomation)
            return;
        // Checked once the release is over: a client may take a new object at once.
        QTimer::singleShot(0, qApp, [] {
            if (kw::ComServer().ObjectCount() == 0)
                endAutomationRun();
        });
    });
    if (kw::ComServer().StartMode() == kw::smAutomation) {
        // Closing the login or another window must not end a run that has no main window.
        QApplication::setQuitOnLastWindowClosed(false);
    }
    // Objects let go before the data module goes at the end of the run.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [] { FreeAutomationServer(); });
}
