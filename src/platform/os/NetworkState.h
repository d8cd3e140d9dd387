#pragma once

// Whether the machine is on a network, and the dial-up back end.
//
// The program does not dial: the connection the system already has is the
// connection. The machine counts as online when a network interface other than
// loopback is up and has an address other than 127.0.0.1 and ::1. Where the
// interfaces come from is replaceable, so tests (and the mail parts' own tests)
// can set the state without touching the machine's network.
//
// The dial-up routines of the network subsystem work over TDialUpBackEnd. The
// default back end reports the existing connection: connected exactly when
// IsNetworkOnline(), an empty phone book, no dialable entries, nothing to hang
// up. Another back end (a modem manager, a test double) can be installed.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace kw::os {

struct TNetInterfaceInfo
{
    QString Name;
    bool Up = false;
    bool Loopback = false;
    QStringList Addresses;  // IP addresses as text ("192.168.1.5", "fe80::1")
};

using TNetInterfaceSource = std::function<QList<TNetInterfaceInfo>()>;

// The machine's interfaces (QNetworkInterface).
QList<TNetInterfaceInfo> SystemNetworkInterfaces();
// Replaces where the interfaces come from; an empty function restores the system's.
void SetNetworkInterfaceSource(TNetInterfaceSource Source);

// What the dial-up routines need of the system. Calls come serialised by the
// caller's lock; an implementation need not be thread-safe itself.
class TDialUpBackEnd
{
public:
    virtual ~TDialUpBackEnd();
    // At least one connection is active.
    virtual bool AnyConnection() = 0;
    // The handle of the active connection made through that phone-book entry
    // (names compared exactly); 0 when there is none.
    virtual qintptr ConnectionOf(const QString &EntryName) = 0;
    // The entries of the phone book in their order.
    virtual QStringList PhonebookEntries() = 0;
    // Hangs up; true when the connection is gone.
    virtual bool HangUp(qintptr Connection) = 0;
    // Dials the entry (an empty name: the system's default); true when connected.
    virtual bool Dial(const QString &EntryName, qintptr OwnerWindow) = 0;
};

// The back end that reports the existing network connection and dials nothing.
class TExistingConnectionBackEnd : public TDialUpBackEnd
{
public:
    bool AnyConnection() override;
    qintptr ConnectionOf(const QString &) override { return 0; }
    QStringList PhonebookEntries() override { return {}; }
    bool HangUp(qintptr) override { return false; }
    bool Dial(const QString &, qintptr) override { return false; }
};

// The installed back end (the existing-connection one unless replaced).
TDialUpBackEnd &DialUpBackEnd();
// Installs a back end; nullptr restores the default.
void SetDialUpBackEnd(std::unique_ptr<TDialUpBackEnd> BackEnd);

} // namespace kw::os

// True when an interface other than loopback is up with an address other than
// 127.0.0.1 and ::1 (empty addresses do not count).
bool IsNetworkOnline();
