#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

#include "support/TempDir.h"

namespace kw::test {

// A private D-Bus session bus for one test: a dbus-daemon of its own listening
// on a socket in the test's temporary folder, never the machine's session bus.
// Service folders make it start programs on demand (activation); the daemon and
// the programs it starts get the environment given. Stopped with the object
// (programs it started keep running until they see the bus go).
class DBusSession
{
public:
    DBusSession();
    ~DBusSession();
    DBusSession(const DBusSession &) = delete;
    DBusSession &operator=(const DBusSession &) = delete;

    void addServiceDir(const QString &dir) { serviceDirs_ << dir; }
    void setEnvironment(const QProcessEnvironment &env) { env_ = env; }
    // Starts the daemon; false (with errorString()) when it could not start.
    bool start();
    void stop();
    QString address() const { return address_; }
    QString errorString() const { return error_; }
    QString folder() const { return dir_.path(); }

    // An environment for clients of this bus: base with DBUS_SESSION_BUS_ADDRESS set.
    QProcessEnvironment clientEnvironment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;

    struct ClientResult
    {
        bool finished = false;
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
        QString text() const { return QString::fromUtf8(out + err); }
    };
    // Runs a client of this bus to its end (at most timeoutMs) while this
    // thread's events are processed, so that a server in the test process
    // answers it. input goes to its standard input.
    ClientResult runClient(const QString &program, const QStringList &args, int timeoutMs = 60000,
                           const QByteArray &input = QByteArray(),
                           QProcessEnvironment env = QProcessEnvironment::systemEnvironment()) const;
    // Starts a client of this bus and returns at once.
    std::unique_ptr<QProcess> startClient(const QString &program, const QStringList &args,
                                          QProcessEnvironment env = QProcessEnvironment::systemEnvironment()) const;
    // Debian's python3, which has python3-dbus.
    static QString python() { return QStringLiteral("/usr/bin/python3"); }

private:
    TempDir dir_;
    QStringList serviceDirs_;
    QProcessEnvironment env_ = QProcessEnvironment::systemEnvironment();
    QProcess daemon_;
    QString address_;
    QString error_;
};

// Waits until the process ends (at most timeoutMs) while this thread's events
// are processed; false when it is still running.
bool waitForProcessServing(QProcess &process, int timeoutMs);

}  // namespace kw::test
