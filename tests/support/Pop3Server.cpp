/*
 * Runs a dovecot process whose configuration, password file, certificate, log and maildirs all lie
 * in the folder dir_. addUser() collects password lines in memory, start() makes the certificate
 * and passes listenOnce() to startOnFreshPorts(), and listenOnce() picks ports, writes the files
 * and launches dovecot. Password lines reach the disk only there, which is why accounts come
 * first. deliver() and messages() work on the maildir files directly, without a POP3 session, so a
 * test sees exactly what a client left behind.
 */
#include "support/Pop3Server.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kw::test {

namespace {

const char *const kDovecot = "/usr/sbin/dovecot";

} // namespace

Pop3Server::Pop3Server() = default;

Pop3Server::~Pop3Server()
{
    stop();
}

void Pop3Server::addUser(const QString &user, const QString &password, const QString &extra)
{
    // One arg() call fills the three places in a single pass, so a password holding "%3" stays as
    // given. ann / secret without extra becomes "ann:{PLAIN}secret::::::"; the empty fields are
    // uid, gid, gecos, home and shell, which the static userdb makes unnecessary. A colon in the
    // name or password would shift the fields.
    passwd_ << QStringLiteral("%1:{PLAIN}%2::::::%3").arg(user, password, extra);
    users_ << user;
    // deliver() does not create folders, so tmp and new must exist before the first message.
    for (const char *sub : {"new", "cur", "tmp"})
        QDir().mkpath(maildir(user) + QLatin1Char('/') + QLatin1String(sub));
}

QString Pop3Server::caFile() const
{
    return dir_.file(QStringLiteral("cert.pem"));
}

QString Pop3Server::maildir(const QString &user) const
{
    // Must match "home=%1/home/%u" and "maildir:~/Maildir" in dovecot.conf, or the test and the
    // server look at different mailboxes.
    return dir_.file(QStringLiteral("home/%1/Maildir").arg(user));
}

void Pop3Server::giveToMailUser(const QString &path) const
{
    giveTreeToServerUser(path);
}

bool Pop3Server::start()
{
    if (!QFileInfo::exists(QLatin1String(kDovecot))) {
        error_ = QStringLiteral("dovecot is not installed (dovecot-pop3d)");
        return false;
    }
    const QString root = dir_.path();
    QDir().mkpath(root + QStringLiteral("/run"));
    QDir().mkpath(root + QStringLiteral("/state"));

    QProcess openssl;
    // Puts openssl's error output into what readAll() returns for error_.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    // -nodes leaves the key without a passphrase, which nobody could type at launch. The
    // alternative names let a client verify the server by localhost as well as by 127.0.0.1.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-nodes"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                   QStringLiteral("-keyout"), dir_.file(QStringLiteral("key.pem")), QStringLiteral("-out"), caFile(),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                   QStringLiteral("-addext"), QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1")});
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
        error_ = QStringLiteral("openssl req failed: ") + QString::fromLocal8Bit(openssl.readAll());
        return false;
    }

    // The certificate is made outside the callback, so a repeated listenOnce() reuses it and
    // changes only ports and configuration.
    return startOnFreshPorts([this] { return listenOnce(); }, [this] { return error_; });
}

bool Pop3Server::listenOnce()
{
    const QString root = dir_.path();
    port_ = freeLoopbackPort();
    // Nothing is bound to port_ yet, so the same number could come back; two listeners cannot
    // share it.
    do
        tlsPort_ = freeLoopbackPort();
    while (tlsPort_ == port_);

    const QString mailUser = serverUserName();
    const QString mailGroup = serverGroupName();

    dir_.write(QStringLiteral("passwd"), (passwd_.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    // arg() replaces only numbered places, so %u survives for dovecot to expand to the login name.
    // The "<" makes dovecot read the certificate and key from those files. The empty chroot
    // settings matter because an unprivileged process may not call chroot.
    const QString conf = QStringLiteral(
                             "base_dir = %1/run\n"
                             "state_dir = %1/state\n"
                             "log_path = %1/dovecot.log\n"
                             "info_log_path = %1/dovecot.log\n"
                             "default_internal_user = %2\n"
                             "default_internal_group = %3\n"
                             "default_login_user = %2\n"
                             "protocols = pop3\n"
                             "listen = 127.0.0.1\n"
                             "disable_plaintext_auth = no\n"
                             "auth_failure_delay = 0\n"
                             "ssl = yes\n"
                             "ssl_cert = <%1/cert.pem\n"
                             "ssl_key = <%1/key.pem\n"
                             "mail_location = maildir:~/Maildir\n"
                             "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN %1/passwd\n}\n"
                             "userdb {\n  driver = static\n  args = uid=%2 gid=%3 home=%1/home/%u\n}\n"
                             "service pop3-login {\n  chroot =\n"
                             "  inet_listener pop3 {\n    port = %4\n  }\n"
                             "  inet_listener pop3s {\n    port = %5\n    ssl = yes\n  }\n}\n"
                             "service anvil {\n  chroot =\n}\n")
                             .arg(root, mailUser, mailGroup)
                             .arg(port_)
                             .arg(tlsPort_);
    dir_.write(QStringLiteral("dovecot.conf"), conf.toUtf8());

    const QString confPath = dir_.file(QStringLiteral("dovecot.conf"));
    // Comes after the last write, so that passwd and dovecot.conf are handed over too.
    dir_.giveToServerUser();
    // -F keeps dovecot in the foreground; otherwise it would detach and the started process would
    // end at once.
    const QStringList dovecotArgs{QStringLiteral("-F"), QStringLiteral("-c"), confPath};
    server_ = std::make_unique<LoopbackServer>(serverUserProgram(QLatin1String(kDovecot)),
                                               serverUserArguments(QLatin1String(kDovecot), dovecotArgs));
    server_->setWorkingDirectory(root);
    server_->setPort(port_);
    if (!server_->start()) {
        // Taken before reset() destroys the server object. The log is added because dovecot
        // reports its reasons there, as log_path says.
        error_ = server_->errorString() + QStringLiteral("\n") + QString::fromLocal8Bit(log());
        server_.reset();
        return false;
    }
    return true;
}

// May be called again or without a start. The folder stays, so messages() and log() still work
// afterwards.
void Pop3Server::stop()
{
    if (server_)
        server_->stop();
    server_.reset();
}

// The file is written in tmp and then renamed into new, so dovecot never sees half a message. The
// first delivery is named "1700000001.M1P1.kwtest", the second "1700000002.M2P1.kwtest": one
// counter for all users keeps names unique and in delivery order, which messages() relies on.
void Pop3Server::deliver(const QString &user, const QByteArray &bytes)
{
    ++delivered_;
    const QString name = QStringLiteral("%1.M%2P1.kwtest").arg(1700000000 + delivered_).arg(delivered_);
    const QString tmpPath = maildir(user) + QStringLiteral("/tmp/") + name;
    QFile f(tmpPath);
    if (f.open(QIODevice::WriteOnly)) {
        f.write(bytes);
        f.close();
    }
    giveToMailUser(tmpPath);
    QFile::rename(tmpPath, maildir(user) + QStringLiteral("/new/") + name);
}

QList<QByteArray> Pop3Server::messages(const QString &user) const
{
    QStringList files;
    for (const char *sub : {"new", "cur"}) {
        const QString folder = maildir(user) + QLatin1Char('/') + QLatin1String(sub);
        for (const QString &n : QDir(folder).entryList(QDir::Files))
            files << folder + QLatin1Char('/') + n;
    }
    // Compares names without folders; whole paths would put everything in cur before new, whatever
    // the delivery order.
    std::sort(files.begin(), files.end(),
              [](const QString &a, const QString &b) { return QFileInfo(a).fileName() < QFileInfo(b).fileName(); });
    QList<QByteArray> out;
    for (const QString &path : std::as_const(files)) {
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            out << f.readAll();
    }
    return out;
}

QByteArray Pop3Server::log() const
{
    QFile f(dir_.file(QStringLiteral("dovecot.log")));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace kw::test
