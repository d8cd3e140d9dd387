#include "support/LoopbackServer.h"

#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace kw::test {

quint16 freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

LoopbackServer::LoopbackServer(QString program, QStringList arguments)
    : program_(std::move(program)), arguments_(std::move(arguments))
{
    process_.setProcessChannelMode(QProcess::MergedChannels);
}

LoopbackServer::~LoopbackServer() { stop(); }

bool LoopbackServer::start(int timeoutMs)
{
    if (port_ == 0)
        port_ = freeLoopbackPort();
    QStringList args;
    for (const QString &a : arguments_)
        args << QString(a).replace(QStringLiteral("{port}"), QString::number(port_));
    if (!workDir_.isEmpty())
        process_.setWorkingDirectory(workDir_);
    process_.setProcessEnvironment(env_);
    process_.start(program_, args);
    if (!process_.waitForStarted(timeoutMs)) {
        error_ = QStringLiteral("cannot start %1: %2").arg(program_, process_.errorString());
        return false;
    }
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (process_.state() != QProcess::Running) {
            output();
            error_ = QStringLiteral("%1 ended with code %2: %3")
                         .arg(program_)
                         .arg(process_.exitCode())
                         .arg(QString::fromLocal8Bit(output_));
            return false;
        }
        if (!readyText_.isEmpty() && !printedReadyLine()) {
            process_.waitForReadyRead(50);
            continue;
        }
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port_);
        if (socket.waitForConnected(200)) {
            socket.disconnectFromHost();
            return true;
        }
        process_.waitForReadyRead(50);
    }
    error_ = QStringLiteral("%1 did not open port %2").arg(program_).arg(port_);
    stop();
    return false;
}

bool LoopbackServer::printedReadyLine()
{
    // A whole line: "ready" is also inside "Address already in use".
    const QList<QByteArray> lines = output().split('\n');
    for (const QByteArray &line : lines)
        if (line.trimmed() == readyText_)
            return true;
    return false;
}

void LoopbackServer::stop()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(2000);
    }
    output();
}

bool LoopbackServer::isRunning() const { return process_.state() == QProcess::Running; }

QByteArray LoopbackServer::output()
{
    output_ += process_.readAll();
    return output_;
}

}  // namespace kw::test
