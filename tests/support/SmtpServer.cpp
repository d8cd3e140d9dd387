/*
 * Runs the Python SMTP script on the folder of a Pop3Server and talks to it through files there.
 * smtp_script carries the scripted replies and smtp_release frees a held message, while
 * smtp_holding and the two .jsonl files report back. start() passes startOnce() to
 * startOnFreshPorts(), and startOnce() picks ports and launches the script. rig_ is a reference,
 * so the Pop3Server must outlive this object.
 */
#include "support/SmtpServer.h"

#include "support/TestPaths.h"

#include <QFile>
#include <QJsonDocument>


namespace kw::test {

SmtpServer::SmtpServer(const Pop3Server &rig) : rig_(rig) {}

SmtpServer::~SmtpServer()
{
    stop();
}

bool SmtpServer::start()
{
    return startOnFreshPorts([this] { return startOnce(); }, [this] { return error_; });
}

bool SmtpServer::startOnce()
{
    port_ = freeLoopbackPort();
    do
        tlsPort_ = freeLoopbackPort();
    while (tlsPort_ == port_ || tlsPort_ == 0);
    // The rig folder is the server user's; a clone below a private folder is not.
    const QString script =
        serverReadablePath(sourceDir() + QStringLiteral("/tests/support/smtp_server.py"), rig_.root());
    const QStringList args{script, rig_.root(), QString::number(port_), QString::number(tlsPort_)};
    // As the mail user under root, like the POP3 server, so that both reach the maildirs.
    const QString python = QStringLiteral("/usr/bin/python3");
    server_ = std::make_unique<LoopbackServer>(serverUserProgram(python), serverUserArguments(python, args));
    server_->setWorkingDirectory(rig_.root());
    server_->setPort(port_);
    if (!server_->start()) {
        // Copied first, because reset() destroys the object that holds the text.
        error_ = server_->errorString();
        server_.reset();
        return false;
    }
    return true;
}

void SmtpServer::stop()
{
    if (server_)
        server_->stop();
    server_.reset();
}

void SmtpServer::script(int n, const QString &reply)
{
    QFile f(rig_.root() + QStringLiteral("/smtp_script"));
    // Appends, so earlier entries stay; script(2, "452 busy") adds the line "2 452 busy".
    if (f.open(QIODevice::Append))
        f.write(QStringLiteral("%1 %2\n").arg(n).arg(reply).toUtf8());
}

void SmtpServer::script(const QString &command, const QString &reply)
{
    scriptBytes(command, reply.toUtf8());
}

void SmtpServer::scriptBytes(const QString &command, const QByteArray &reply)
{
    QFile f(rig_.root() + QStringLiteral("/smtp_script"));
    // The command is lowercased, but the reply goes in byte for byte, so it need not be valid
    // UTF-8. A newline in it would start another entry.
    if (f.open(QIODevice::Append))
        f.write(command.toLower().toUtf8() + ' ' + reply + '\n');
}

bool SmtpServer::holding() const
{
    return QFile::exists(rig_.root() + QStringLiteral("/smtp_holding"));
}

void SmtpServer::release()
{
    QFile f(rig_.root() + QStringLiteral("/smtp_release"));
    // Opening for writing creates the file, which is the whole signal; it stays empty.
    f.open(QIODevice::WriteOnly);
}

namespace {

QList<QJsonObject> jsonLines(const QString &path)
{
    QList<QJsonObject> out;
    QFile f(path);
    // No file yet means nothing recorded, so the list is empty rather than an error.
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            out << QJsonDocument::fromJson(line).object();
    return out;
}

} // namespace

QList<QJsonObject> SmtpServer::records() const
{
    return jsonLines(rig_.root() + QStringLiteral("/smtp_record.jsonl"));
}

QList<QJsonObject> SmtpServer::commands() const
{
    return jsonLines(rig_.root() + QStringLiteral("/smtp_commands.jsonl"));
}

} // namespace kw::test
