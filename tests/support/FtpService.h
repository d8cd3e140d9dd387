#pragma once

// A python3-pyftpdlib FTP server on loopback for the FTP client tests (see
// ftp_service.py). One user (user() / password()) with every right in its home
// folder home(), a fresh temporary folder the test fills through the file
// system. Variants by the options: explicit FTPS (AUTH TLS) with a self-signed
// certificate (caFile() trusts it, otherCaFile() does not), listings in the
// MS-DOS form or a fixed listing, data connections to foreign addresses
// (server-to-server copies), no REST, a throttled data connection, refused
// first logins, SIZE and MDTM answers that are no number or time, commands
// refused by their argument, or a server that accepts and never answers.
// Every command the server receives is kept in order (commands(); "PASS ******").

#include "support/LoopbackServer.h"
#include "support/TempDir.h"

#include <QStringList>

#include <memory>

namespace kw::test {

class FtpService
{
public:
    struct Options
    {
        bool tls = false;
        bool tlsRequired = false;     // no login before AUTH TLS, no data before PROT P
        bool dosListing = false;
        QByteArray fixedListing;      // non-empty: what every LIST answers (NLST: the names in it)
        bool permitForeign = false;
        bool noRest = false;
        qint64 throttleBytesPerSecond = 0;
        int refuseLogins = 0;
        bool mute = false;
        bool garbledReplies = false;  // SIZE and MDTM answer 213 with no number or time
        QStringList refuse;           // "VERB text": 550 to VERB when its argument holds text
        QString refusalText;          // the text of those answers (empty: the server's own)
        QString charset; // the code page of the replies (empty: UTF-8), such as "cp1251"
    };

    FtpService();
    explicit FtpService(const Options &options);
    ~FtpService();
    FtpService(const FtpService &) = delete;
    FtpService &operator=(const FtpService &) = delete;

    // Starts the server; false with errorString().
    bool start();
    void stop();

    QString host() const { return QStringLiteral("127.0.0.1"); }
    quint16 port() const;
    QString user() const { return QStringLiteral("user"); }
    QString password() const { return QStringLiteral("secret"); }
    QString caFile() const;
    QString otherCaFile() const;
    QString errorString() const { return error_; }

    // The user's home folder and files in it (relative names, folders made).
    QString home() const;
    QString write(const QString &relative, const QByteArray &bytes) const;
    QByteArray read(const QString &relative) const;
    bool exists(const QString &relative) const;

    // The commands received so far, in order ("CONNECT" starts each session).
    QStringList commands() const;
    void clearCommands();

private:
    bool startOnce();
    Options options_;
    TempDir dir_;
    std::unique_ptr<LoopbackServer> server_;
    QString error_;
};

}  // namespace kw::test
