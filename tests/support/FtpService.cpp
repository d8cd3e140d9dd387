/*
 * Runs a Python FTP server for tests, set up through Options and observed through a command log.
 * start() prepares the home folder and the certificates, then startOnce() turns the options into
 * script arguments and launches the process. Tests reach the served files directly on disk with
 * write(), read() and exists(), and see what a client sent through commands(). The log is cleared
 * at the end of a successful start, so it then holds only what came after the readiness check.
 */
#include "support/FtpService.h"

#include "support/TestCertificate.h"
#include "support/TestPaths.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

namespace kw::test {

FtpService::FtpService() = default;

FtpService::FtpService(const Options &options) : options_(options) {}

FtpService::~FtpService()
{
    stop();
}

bool FtpService::start()
{
    QDir().mkpath(home());
    // Two separate pairs are made, but the server is given only cert.pem and its key. other.pem
    // lets a test hand a client a certificate that is not the server's. Without tls neither file
    // is created, so caFile() and otherCaFile() name nothing that exists.
    if (options_.tls &&
        (!makeTestCertificate(dir_.file(QStringLiteral("cert.pem")), dir_.file(QStringLiteral("key.pem")), &error_) ||
         !makeTestCertificate(dir_.file(QStringLiteral("other.pem")), dir_.file(QStringLiteral("other-key.pem")),
                              &error_)))
        return false;
    return startOnFreshPorts([this] { return startOnce(); }, [this] { return error_; });
}

// Makes a new LoopbackServer from the options on each call and drops it on failure, so it can be
// called again after a failed attempt.
bool FtpService::startOnce()
{
    QStringList args{sourceDir() + QStringLiteral("/tests/support/ftp_service.py"),
                     QStringLiteral("--port"),
                     QStringLiteral("{port}"),
                     QStringLiteral("--home"),
                     home(),
                     QStringLiteral("--user"),
                     user(),
                     QStringLiteral("--password"),
                     password(),
                     QStringLiteral("--log"),
                     dir_.file(QStringLiteral("commands.log"))};
    if (options_.tls)
        args << QStringLiteral("--tls") << dir_.file(QStringLiteral("cert.pem")) << dir_.file(QStringLiteral("key.pem"));
    if (options_.tlsRequired)
        args << QStringLiteral("--tls-required");
    if (options_.dosListing)
        args << QStringLiteral("--dos");
    // The listing is stored beside the home folder, not in it, so it does not turn up among the
    // served files.
    if (!options_.fixedListing.isEmpty())
        args << QStringLiteral("--listing") << dir_.write(QStringLiteral("listing.txt"), options_.fixedListing);
    if (options_.permitForeign)
        args << QStringLiteral("--foreign");
    if (options_.noRest)
        args << QStringLiteral("--no-rest");
    // Zero or a negative number leaves the argument out; the login count below works the same way.
    if (options_.throttleBytesPerSecond > 0)
        args << QStringLiteral("--throttle") << QString::number(options_.throttleBytesPerSecond);
    if (options_.refuseLogins > 0)
        args << QStringLiteral("--refuse-logins") << QString::number(options_.refuseLogins);
    if (options_.mute)
        args << QStringLiteral("--mute");
    if (options_.garbledReplies)
        args << QStringLiteral("--garbled");
    for (const QString &rule : options_.refuse)
        args << QStringLiteral("--refuse") << rule;
    if (!options_.refusalText.isEmpty())
        args << QStringLiteral("--refusal-text") << options_.refusalText;
    if (!options_.charset.isEmpty())
        args << QStringLiteral("--charset") << options_.charset;
    server_ = std::make_unique<LoopbackServer>(QStringLiteral("/usr/bin/python3"), args);
    server_->setReadyText("ready");
    if (!server_->start()) {
        // The message is put together before reset(), since both parts are read from the server
        // object.
        error_ = server_->errorString() + QLatin1Char(' ') + QString::fromLocal8Bit(server_->output());
        server_.reset();
        return false;
    }
    // The readiness check opened one session; the server notes it a moment later. Wait for that
    // line before clearing, so that it is never taken for a session of the test.
    const QDeadlineTimer probeNoted(5000);
    // Checks every 10 ms for at most 5 seconds. If the line never shows up, the log is cleared
    // anyway and the start still succeeds.
    while (!commands().contains(QStringLiteral("CONNECT")) && !probeNoted.hasExpired())
        QThread::msleep(10);
    clearCommands();
    return true;
}

// Afterwards port() returns 0, while the files and the log stay on disk for a test to examine.
void FtpService::stop()
{
    if (server_)
        server_->stop();
    server_.reset();
}

quint16 FtpService::port() const
{
    return server_ ? server_->port() : 0;
}

QString FtpService::caFile() const
{
    return dir_.file(QStringLiteral("cert.pem"));
}

QString FtpService::otherCaFile() const
{
    return dir_.file(QStringLiteral("other.pem"));
}

QString FtpService::home() const
{
    return dir_.file(QStringLiteral("home"));
}

// Goes straight to disk without an FTP session, so preparing files adds nothing to the command
// log.
QString FtpService::write(const QString &relative, const QByteArray &bytes) const
{
    return dir_.write(QStringLiteral("home/") + relative, bytes);
}

QByteArray FtpService::read(const QString &relative) const
{
    return dir_.read(QStringLiteral("home/") + relative);
}

bool FtpService::exists(const QString &relative) const
{
    return QFileInfo::exists(home() + QLatin1Char('/') + relative);
}

// Returns one entry per log line without the empty ones. A log that cannot be opened gives an
// empty list, just like an empty log.
QStringList FtpService::commands() const
{
    QFile f(dir_.file(QStringLiteral("commands.log")));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Empties the file in place and creates it when it does not exist yet.
void FtpService::clearCommands()
{
    QFile f(dir_.file(QStringLiteral("commands.log")));
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
}

}  // namespace kw::test
