#pragma once

// A real POP3 server for tests: Debian's dovecot with a private configuration in a
// folder of its own (run/, state/, home/<user>/Maildir, passwd, certificate, log),
// listening on two free loopback ports, plain (with STLS) and implicit TLS.
// Messages are put into a user's maildir by the test. Run by the tests' own user;
// under root dovecot runs as nobody/nogroup (it refuses to run as root).

#include "support/LoopbackServer.h"
#include "support/TempDir.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

namespace kw::test {

class Pop3Server
{
public:
    Pop3Server();
    ~Pop3Server();
    Pop3Server(const Pop3Server &) = delete;
    Pop3Server &operator=(const Pop3Server &) = delete;

    // A mailbox; before start(). `extra` ends the passwd line (such as
    // "nologin reason=Password_expired", which refuses every login with that text).
    void addUser(const QString &user, const QString &password = QStringLiteral("secret"),
                 const QString &extra = QString());
    // Writes the configuration and starts dovecot; false with errorString() on failure.
    bool start();
    // Stops dovecot (SIGTERM, waiting for the process).
    void stop();
    QString errorString() const { return error_; }

    quint16 port() const { return port_; }
    quint16 tlsPort() const { return tlsPort_; }
    // The certificate the server presents (self-signed, CN localhost, 127.0.0.1).
    QString caFile() const;
    QString root() const { return dir_.path(); }
    QString maildir(const QString &user) const;

    // Puts a message into the user's maildir (new/), bytes unchanged.
    void deliver(const QString &user, const QByteArray &bytes);
    // The messages left in the user's maildir (new/ and cur/), ordered by file name.
    QList<QByteArray> messages(const QString &user) const;
    // Dovecot's log so far.
    QByteArray log() const;

private:
    void giveToMailUser(const QString &path) const;
    // Picks the ports, writes the configuration and starts dovecot once.
    bool listenOnce();

    ServerRigDir dir_;
    QStringList passwd_;
    QStringList users_;
    std::unique_ptr<LoopbackServer> server_;
    quint16 port_ = 0;
    quint16 tlsPort_ = 0;
    int delivered_ = 0;
    QString error_;
};

} // namespace kw::test
