#pragma once

// A real SMTP server for tests: python3-aiosmtpd (run with Debian's /usr/bin/python3)
// through tests/support/smtp_server.py, delivering every accepted message into the
// maildirs of a started Pop3Server's rig, where the POP3 server serves it. Two free
// loopback ports: plain with STARTTLS, and implicit TLS; both present the rig's
// certificate. Account whs / secret. Replies can be scripted per message number or for
// STARTTLS and MAIL, every message is recorded (envelope, whether AUTH and TLS were
// used, the reply), and so are the commands that carry the login and the envelope.

#include "support/LoopbackServer.h"
#include "support/Pop3Server.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <memory>

namespace kw::test {

class SmtpServer
{
public:
    // The POP3 server must be started first (it makes the rig and the certificate).
    explicit SmtpServer(const Pop3Server &rig);
    ~SmtpServer();
    SmtpServer(const SmtpServer &) = delete;
    SmtpServer &operator=(const SmtpServer &) = delete;

    bool start();
    void stop();
    QString errorString() const { return error_; }
    quint16 port() const { return port_; }
    quint16 tlsPort() const { return tlsPort_; }

    // Answers the n-th message (counted from 1 over both ports) with that reply
    // ("452 message sending quota exceeded, try later"), or with "drop": take it, then
    // close the connection.
    // "hold" keeps that message unanswered until release().
    void script(int n, const QString &reply);
    // Answers a command with that reply instead: "starttls" (the plain port refuses the
    // STARTTLS it offers and offers AUTH in clear too), "mail" (MAIL FROM of a session
    // that has not logged in, such as "530 5.7.0 Authentication required").
    void script(const QString &command, const QString &reply);
    // The same with the reply's bytes as the server sends them (such as Windows-1251).
    void scriptBytes(const QString &command, const QByteArray &reply);
    // Whether a held message is waiting for release().
    bool holding() const;
    void release();
    // One entry per message: n, from, rcpt (array), auth, tls, reply; and for a
    // scripted drop, {n, dropped: true} once the connection is closed.
    QList<QJsonObject> records() const;
    // Every STARTTLS, AUTH (with its mechanism, never the credentials) and MAIL command
    // the server got, in order: {command, tls}.
    QList<QJsonObject> commands() const;

private:
    const Pop3Server &rig_;
    std::unique_ptr<LoopbackServer> server_;
    quint16 port_ = 0;
    quint16 tlsPort_ = 0;
    QString error_;

    // Picks the ports and starts the server once.
    bool startOnce();
};

} // namespace kw::test
