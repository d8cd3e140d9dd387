/*
 * Runs a dbus-daemon for a test, and client programs against it. start() writes a configuration
 * into the temporary folder, launches the daemon and reads the bus address from its standard
 * output. startClient() and runClient() put that address into the client's environment, so they
 * need a successful start() first. Service folders and the daemon's environment are read inside
 * start(), so they have to be set before it. runClient() waits through waitForProcessServing(),
 * which keeps the calling thread's event loop turning.
 */
#include "support/DBusSession.h"

#include "support/LoopbackServer.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

namespace kw::test {

namespace {

// Paths become XML text, so characters such as & and < have to be turned into entities, or a
// folder name holding one would break the configuration.
QString xmlText(const QString &s)
{
    return s.toHtmlEscaped();
}

} // namespace

DBusSession::DBusSession() = default;

DBusSession::~DBusSession()
{
    stop();
}

bool DBusSession::start()
{
    QString config = QStringLiteral(
                         "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                         "<busconfig>\n"
                         "  <type>session</type>\n"
                         "  <listen>unix:path=%1</listen>\n"
                         "  <auth>EXTERNAL</auth>\n")
                         .arg(xmlText(dir_.file(QStringLiteral("bus"))));
    for (const QString &d : serviceDirs_)
        config += QStringLiteral("  <servicedir>%1</servicedir>\n").arg(xmlText(d));
    config += QStringLiteral("  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n"
                             "    <allow own=\"*\"/>\n"
                             "  </policy>\n"
                             "</busconfig>\n");
    const QString configFile = dir_.write(QStringLiteral("session.conf"), config.toUtf8());
    daemon_.setProcessEnvironment(env_);
    daemon_.setProcessChannelMode(QProcess::SeparateChannels);
    // With --nofork the process held by daemon_ is the daemon itself, so stop() signals the right
    // one. --print-address=1 writes the address to standard output, which the separate channels
    // keep free of diagnostics.
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=") + configFile, QStringLiteral("--nofork"),
                   QStringLiteral("--print-address=1")});
    const qint64 started = QDeadlineTimer::current().deadline();
    if (!daemon_.waitForStarted(kServerReadyWaitMs)) {
        error_ = QStringLiteral("dbus-daemon не запустился: ") + daemon_.errorString();
        return false;
    }
    QByteArray line;
    const QDeadlineTimer deadline(kServerReadyWaitMs);
    // The address may arrive in pieces, so output is gathered until a newline completes it.
    // Waiting in slices of 200 ms lets the loop notice an expired deadline or a daemon that has
    // exited.
    while (!line.contains('\n') && !deadline.hasExpired() && daemon_.state() == QProcess::Running) {
        daemon_.waitForReadyRead(200);
        line += daemon_.readAllStandardOutput();
    }
    if (!line.contains('\n')) {
        error_ = QStringLiteral("dbus-daemon не сообщил адрес (%1): ").arg(waitedText(started)) +
                 QString::fromUtf8(daemon_.readAllStandardError());
        stop();
        return false;
    }
    address_ = QString::fromUtf8(line.left(line.indexOf('\n'))).trimmed();
    return true;
}

void DBusSession::stop()
{
    if (daemon_.state() == QProcess::NotRunning)
        return;
    daemon_.terminate();
    // A daemon that ignores SIGTERM for 5 seconds is killed; the second wait collects the ended
    // process.
    if (!daemon_.waitForFinished(5000)) {
        daemon_.kill();
        daemon_.waitForFinished(5000);
    }
}

QProcessEnvironment DBusSession::clientEnvironment(QProcessEnvironment base) const
{
    base.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
    return base;
}

std::unique_ptr<QProcess> DBusSession::startClient(const QString &program, const QStringList &args,
                                                   QProcessEnvironment env) const
{
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(clientEnvironment(std::move(env)));
    p->setProcessChannelMode(QProcess::SeparateChannels);
    p->start(program, args);
    return p;
}

DBusSession::ClientResult DBusSession::runClient(const QString &program, const QStringList &args, int timeoutMs,
                                                 const QByteArray &input, QProcessEnvironment env) const
{
    ClientResult r;
    auto p = startClient(program, args, std::move(env));
    if (!p->waitForStarted(10000)) {
        // A client that did not start is reported with finished false, exitCode still -1 and the
        // reason in err.
        r.err = p->errorString().toUtf8();
        return r;
    }
    if (!input.isEmpty())
        p->write(input);
    // The channel closes once the buffered input is written. Without this, a client reading to the
    // end of its input would wait until the timeout.
    p->closeWriteChannel();
    r.finished = waitForProcessServing(*p, timeoutMs);
    if (!r.finished) {
        p->kill();
        p->waitForFinished(5000);
    }
    r.exitCode = p->exitCode();
    r.out = p->readAllStandardOutput();
    r.err = p->readAllStandardError();
    return r;
}

bool waitForProcessServing(QProcess &process, int timeoutMs)
{
    if (process.state() == QProcess::NotRunning)
        return true;
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    // The state decides, not the signal that ended the loop, so a process ending right at the
    // timeout still counts as finished.
    return process.state() == QProcess::NotRunning;
}

} // namespace kw::test
