#include "app/ShutDownUnit.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>

namespace {
bool g_powerOff = false;
std::function<void()> &powerOffFunction()
{
    static std::function<void()> f;
    return f;
}
QString loginService() { return QStringLiteral("org.freedesktop.login1"); }
}  // namespace

bool ExitWinOnTerminate() { return g_powerOff; }
void SetExitWinOnTerminate(bool Value) { g_powerOff = Value; }

bool SetShutdownPrivilege(bool Enable)
{
    if (!Enable)
        return true;
    QDBusInterface manager(loginService(), QStringLiteral("/org/freedesktop/login1"),
                           QStringLiteral("org.freedesktop.login1.Manager"), QDBusConnection::systemBus());
    if (!manager.isValid())
        return false;
    const QDBusReply<QString> reply = manager.call(QStringLiteral("CanPowerOff"));
    return reply.isValid() && (reply.value() == QLatin1String("yes") || reply.value() == QLatin1String("challenge"));
}

void ShutDownWindows()
{
    try {
        SetShutdownPrivilege(true);
        QDBusInterface manager(loginService(), QStringLiteral("/org/freedesktop/login1"),
                               QStringLiteral("org.freedesktop.login1.Manager"), QDBusConnection::systemBus());
        if (manager.isValid())
            manager.call(QStringLiteral("PowerOff"), false);
    } catch (...) {
    }
}

void FinalizeShutDownUnit()
{
    if (!g_powerOff)
        return;
    if (powerOffFunction())
        powerOffFunction()();
    else
        ShutDownWindows();
}

void SetPowerOffFunction(std::function<void()> Function)
{
    powerOffFunction() = std::move(Function);
}
