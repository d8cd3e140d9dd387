/*
 * Decides whether the machine is online and holds the installed dial-up back end. IsNetworkOnline
 * takes its interface list from a replaceable source, or from Qt when none is set, and stops at
 * the first usable address. The default back end answers through that same check. One mutex guards
 * both replaceable slots.
 */
#include "platform/os/NetworkState.h"

#include <QHostAddress>
#include <QNetworkInterface>

#include <mutex>

namespace kw::os {

namespace {

std::mutex &stateLock()
{
    static std::mutex m;
    return m;
}

TNetInterfaceSource &interfaceSource()
{
    static TNetInterfaceSource source;
    return source;
}

std::unique_ptr<TDialUpBackEnd> &installedBackEnd()
{
    static std::unique_ptr<TDialUpBackEnd> backEnd;
    return backEnd;
}

bool countsAsAddress(const QString &text)
{
    const QString a = text.trimmed();
    if (a.isEmpty())
        return false;
    const QHostAddress host(a);
    if (!host.isNull())
        return !host.isLoopback() && !host.isEqual(QHostAddress::AnyIPv4) && !host.isEqual(QHostAddress::AnyIPv6);
    // Reached only by text QHostAddress cannot parse, which still counts as an address.
    return a != QLatin1String("127.0.0.1") && a != QLatin1String("::1");
}

} // namespace

TDialUpBackEnd::~TDialUpBackEnd() = default;

QList<TNetInterfaceInfo> SystemNetworkInterfaces()
{
    QList<TNetInterfaceInfo> out;
    for (const QNetworkInterface &i : QNetworkInterface::allInterfaces()) {
        TNetInterfaceInfo info;
        info.Name = i.name();
        info.Up = i.flags().testFlag(QNetworkInterface::IsUp) && i.flags().testFlag(QNetworkInterface::IsRunning);
        info.Loopback = i.flags().testFlag(QNetworkInterface::IsLoopBack)
                        || i.type() == QNetworkInterface::Loopback;
        for (const QNetworkAddressEntry &e : i.addressEntries())
            info.Addresses << e.ip().toString();
        out << info;
    }
    return out;
}

void SetNetworkInterfaceSource(TNetInterfaceSource Source)
{
    std::lock_guard<std::mutex> g(stateLock());
    interfaceSource() = std::move(Source);
}

bool TExistingConnectionBackEnd::AnyConnection() { return IsNetworkOnline(); }

TDialUpBackEnd &DialUpBackEnd()
{
    std::lock_guard<std::mutex> g(stateLock());
    auto &b = installedBackEnd();
    // Created on first use, and again after SetDialUpBackEnd(nullptr) has emptied the slot.
    if (!b)
        b = std::make_unique<TExistingConnectionBackEnd>();
    return *b;
}

void SetDialUpBackEnd(std::unique_ptr<TDialUpBackEnd> BackEnd)
{
    std::lock_guard<std::mutex> g(stateLock());
    // The previous back end is destroyed here, ending references from DialUpBackEnd(); its
    // destructor runs under the non-recursive lock, so it must not call IsNetworkOnline().
    installedBackEnd() = std::move(BackEnd);
}

} // namespace kw::os

bool IsNetworkOnline()
{
    kw::os::TNetInterfaceSource source;
    {
        std::lock_guard<std::mutex> g(kw::os::stateLock());
        // Copied so that the source runs unlocked and may itself call SetNetworkInterfaceSource.
        source = kw::os::interfaceSource();
    }
    const QList<kw::os::TNetInterfaceInfo> interfaces = source ? source() : kw::os::SystemNetworkInterfaces();
    for (const kw::os::TNetInterfaceInfo &i : interfaces) {
        if (!i.Up || i.Loopback)
            continue;
        for (const QString &a : i.Addresses)
            if (kw::os::countsAsAddress(a))
                return true;
    }
    return false;
}
