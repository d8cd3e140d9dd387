/*
 * Decides on which Qt platform the program runs and whether it may start at all, and supplies its
 * main window and splash. The decision has two steps around the creation of the application
 * object: choosePlatform sets the environment before it, checkPlatform looks afterwards at what Qt
 * really loaded. They share g_fallbackChosen, and both return -1 to go on or an exit status.
 */
#include "main/StartUp.h"

#include "app/AppParamStrUnit.h"
#include "app/StartUpUnit.h"
#include "app/TolmarLabel.h"
#include "app/tolmarWHSMainUnit.h"

#include <QGuiApplication>
#include <QtGlobal>

#include <cstdio>

namespace kw::mainprog {

QString programTitle()
{
    return ApplicationTitle();
}

namespace {

// The platforms chosen here when a display is named: the display's own, then the
// offscreen one in case the display cannot be reached.
constexpr char kFallback[] = ";offscreen";
// Tells a fallback to offscreen from an offscreen platform that was asked for: it is true only
// when choosePlatform itself wrote the list ending in kFallback.
bool g_fallbackChosen = false;

void say(const QString &text)
{
    std::fprintf(stderr, "kavit-whs: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

QString attendedOnlyHint()
{
    return QStringLiteral("без дисплея программа работает только без окон: с ключами -EXIT или -TERMINATE "
                          "(запуск скриптов по расписанию), -AUTO, -dispatchmail или -automation");
}

}  // namespace

bool unattendedCommandLine(const QStringList &arguments)
{
    const TAppParamStr params(arguments);
    return params.Terminate() || params.Auto() || params.Automation() || params.Find(QStringLiteral("DISPATCHMAIL"));
}

int choosePlatform(const QStringList &arguments)
{
    g_fallbackChosen = false;
    // Being set is enough here, even to an empty value, whereas an empty DISPLAY or
    // WAYLAND_DISPLAY below counts as no display.
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return -1;
    const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (!x11 && !wayland) {
        if (!unattendedCommandLine(arguments)) {
            say(QStringLiteral("нет графического дисплея (переменные DISPLAY и WAYLAND_DISPLAY не заданы), "
                               "окна программы показать негде; ") +
                attendedOnlyHint());
            return 2;
        }
        // Nobody sees this run's windows: none may wait.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("KW_HEADLESS", "1");
        return -1;
    }
    // On a Wayland desktop that also offers X, xcb: the program places its own windows.
    qputenv("QT_QPA_PLATFORM", QByteArray(x11 ? "xcb" : "wayland") + kFallback);
    g_fallbackChosen = true;
    return -1;
}

int checkPlatform(const QStringList &arguments)
{
    if (!g_fallbackChosen || QGuiApplication::platformName() != QLatin1String("offscreen"))
        return -1;
    // DISPLAY comes first, as in choosePlatform, so the message names the display that was tried.
    const QString display = !qEnvironmentVariableIsEmpty("DISPLAY") ? qEnvironmentVariable("DISPLAY")
                                                                     : qEnvironmentVariable("WAYLAND_DISPLAY");
    if (unattendedCommandLine(arguments)) {
        qputenv("KW_HEADLESS", "1");
        return -1;
    }
    say(QStringLiteral("не удалось подключиться к графическому дисплею «%1», окна программы показать негде; ")
            .arg(display) +
        attendedOnlyHint());
    return 2;
}

std::unique_ptr<QMainWindow> createMainWindow()
{
    return std::make_unique<TTolmarWHSMainForm>();
}

QWidget *createSplash()
{
    return new TTolmarLabelForm;
}

void installWindows()
{
    // release() gives up ownership, so whoever calls the hook owns the window.
    TStartUpHooks::CreateMainWindow = [] { return static_cast<QWidget *>(createMainWindow().release()); };
    TStartUpHooks::CreateSplash = [] { return createSplash(); };
}

}  // namespace kw::mainprog
