// Uploads a folder of 400 small files with the FTP transfer thread, and the same
// files with one curl process uploading them all, in alternated rounds of the same
// run, to two servers on loopback: vsftpd (the yardstick; a server in C, so the
// time measured is the clients' and the network's) and the test rig's Python
// server (one command at a time, so its own work per command weighs in: ours sends
// four commands per file, the data port, STOR under a temporary name, RNFR and
// RNTO, where curl sends two). Prints the medians, ours over curl's, of the real
// time and, as figures less shaken by the machine's load, of the CPU time each
// client used (ours: this process; curl: its process) and of the server's work.
// curl sends its files over active data connections (PORT): in passive mode
// curl 7.88 often stalls a second before a data connection, which would make it
// no yardstick. Ours is measured both ways, each against that same curl; passive,
// the client's default, is measured against both curl runs: the plain one, and a
// second that does the same job as ours (each file under a temporary name, then
// RNFR and RNTO, which the transfer must do so that no reader sees half a file).
// The target is on the like-for-like row; against the plain curl the difference
// is mostly the server's own time for the two renaming commands.
#include "net/kwFTPThread.h"
#include "support/BenchSupport.h"
#include "support/FtpService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const int fubFiles = kw::bench::sized(400, 20);
const int fubRounds = kw::bench::sized(5, 1);

struct fubData
{
    kw::test::FtpService server;
    QTemporaryDir dir;
    QString source;
    QStringList names;
};

fubData &fubRig()
{
    static fubData d;
    if (d.source.isEmpty()) {
        if (!d.server.start())
            std::fprintf(stderr, "FTP server: %s\n", qPrintable(d.server.errorString()));
        d.source = d.dir.filePath(QStringLiteral("src"));
        QDir().mkpath(d.source);
        quint32 v = 2024;
        for (int i = 0; i < fubFiles; ++i) {
            QByteArray bytes(1000 + (i * 37) % 7000, Qt::Uninitialized);
            for (char &c : bytes) {
                v = v * 1664525u + 1013904223u;
                c = char(v >> 24);
            }
            const QString name = QStringLiteral("order_%1.txt").arg(i, 3, 10, QLatin1Char('0'));
            QFile f(d.source + u'/' + name);
            f.open(QIODevice::WriteOnly);
            f.write(bytes);
            d.names << name;
        }
    }
    return d;
}

// The server's folder holds every file whole (checked outside the timing).
bool fubArrived(const QString &home, const QString &folder)
{
    fubData &d = fubRig();
    for (const QString &name : std::as_const(d.names)) {
        QFile a(d.source + u'/' + name), b(home + u'/' + folder + u'/' + name);
        if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.readAll() != b.readAll())
            return false;
    }
    return QDir(home + u'/' + folder).entryList(QDir::Files).size() == fubFiles;
}

void fubClean(const QString &home, const QString &folder)
{
    QDir(home + u'/' + folder).removeRecursively();
}

// CPU seconds (user and system) used so far by this process or by its reaped children.
double fubCpu(int who)
{
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds used so far by a server process and the children it has reaped
// (vsftpd serves each session in a process of its own). The kernel counts them in
// clock ticks (fubTick): a few small uploads can cost a server less than one.
double fubProcessCpu(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = f.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // utime, stime, cutime and cstime: the 14th to 17th fields of the line (11 to 14 after the name and state).
    if (fields.size() <= 14)
        return 0;
    qint64 ticks = 0;
    for (int k = 11; k <= 14; ++k)
        ticks += fields.at(k).toLongLong();
    return double(ticks) / double(sysconf(_SC_CLK_TCK));
}

// The step of fubProcessCpu's clock.
double fubTick()
{
    return 1.0 / double(sysconf(_SC_CLK_TCK));
}

// The test rig's FTP server: this process's python3 child.
qint64 fubRigServerPid()
{
    const QString self = QString::number(QCoreApplication::applicationPid());
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = f.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (text.contains("(python3") && fields.size() > 1 && fields.at(1) == self.toLatin1())
            return pid.toLongLong();
    }
    return 0;
}

// A server written in C as a second yardstick: vsftpd on a loopback port, run as
// the user who starts the benchmark, taking anonymous uploads into its folder.
// The rig's server is a Python program working through one command at a time, so
// there its own work per command counts for much of the time measured.
struct fubVsftpd
{
    QTemporaryDir dir;
    QProcess process;
    int port = 0;

    QString home() const { return dir.filePath(QStringLiteral("root")); }

    static int freePort()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        int port = 0;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0
            && ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        if (fd >= 0)
            ::close(fd);
        return port;
    }

    static bool accepts(int port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(quint16(port));
        const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        if (fd >= 0)
            ::close(fd);
        return ok;
    }

    // An empty text when it runs, else why not.
    QString start()
    {
        QString exe = QStandardPaths::findExecutable(QStringLiteral("vsftpd"));
        if (exe.isEmpty())
            exe = QStandardPaths::findExecutable(QStringLiteral("vsftpd"), {QStringLiteral("/usr/sbin"),
                                                                            QStringLiteral("/usr/local/sbin")});
        if (exe.isEmpty())
            return QStringLiteral("vsftpd is not installed (scripts/install-deps installs it)");
        QDir().mkpath(home());
        port = freePort();
        QFile conf(dir.filePath(QStringLiteral("vsftpd.conf")));
        if (!conf.open(QIODevice::WriteOnly))
            return conf.errorString();
        conf.write(QStringLiteral("listen=YES\nlisten_address=127.0.0.1\nlisten_port=%1\nbackground=NO\n"
                                  "run_as_launching_user=YES\nseccomp_sandbox=NO\nsecure_chroot_dir=%2\n"
                                  "anonymous_enable=YES\nno_anon_password=NO\nlocal_enable=NO\n"
                                  "write_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\n"
                                  "anon_other_write_enable=YES\nanon_world_readable_only=NO\nanon_umask=022\n"
                                  "anon_root=%3\npasv_enable=YES\nport_enable=YES\nconnect_from_port_20=NO\n"
                                  "xferlog_enable=NO\nmax_clients=0\nmax_per_ip=0\n")
                       .arg(port)
                       .arg(dir.path(), home())
                       .toUtf8());
        conf.close();
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(exe, {conf.fileName()});
        if (!process.waitForStarted(10000))
            return process.errorString();
        for (int i = 0; i < 100 && !accepts(port); ++i) {
            if (process.waitForFinished(50))
                return QStringLiteral("vsftpd ended with status %1").arg(process.exitCode());
        }
        return accepts(port) ? QString() : QStringLiteral("vsftpd does not answer on port %1").arg(port);
    }

    ~fubVsftpd()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(5000))
                process.kill();
            process.waitForFinished(5000);
        }
    }
};

struct fubServer
{
    const char *name;
    QString host;
    int port;
    QString user, password, home;
    qint64 pid;
};

struct fubFigures
{
    std::vector<double> passive, active, curl, curlRename, passiveCpu, activeCpu, curlCpu, serverOurs, serverCurl;
};

// The median of a side's figures; notRun for a side without any.
double fubMedian(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? kw::bench::notRun : v[v.size() / 2];
}

// Alternated rounds against one server: ours passive, ours active, curl; an empty
// text when every upload arrived whole.
QString fubRunRounds(const fubServer &sv, fubFigures &f)
{
    fubData &d = fubRig();
    // The server's CPU time, read once the sessions of a client have ended.
    auto serverCpu = [&] {
        QThread::msleep(100);
        return fubProcessCpu(sv.pid);
    };
    for (int r = 0; r < fubRounds; ++r) {
        double t[2] = {0, 0}, cpu[2] = {0, 0}, server[2] = {0, 0};
        for (int mode = 0; mode < 2; ++mode) {
            fubClean(sv.home, QStringLiteral("ours"));
            QString failure;
            const double cpu0 = fubCpu(RUSAGE_SELF), server0 = serverCpu();
            t[mode] = kw::bench::secondsOf([&] {
                std::shared_ptr<TkwFTPThread> th = TkwFTPThread::Create(ftpEnIndy);
                TkwFTPEngine &e = th->Server();
                e.SetHost(sv.host);
                e.SetPort(QString::number(sv.port));
                e.SetUsername(sv.user);
                e.SetPassword(sv.password);
                e.SetPassive(mode == 0);
                th->WorkMode = wmWrite;
                // Relative to the login folder: vsftpd run by its user does not lock a
                // session into its folder.
                th->Directory = QStringLiteral("ours");
                th->LocalDirectory = d.source;
                th->ShowResultFilesCount = false;
                th->Start();
                th->wait();
                QCoreApplication::processEvents();
                if (th->ResultFilesCount() != fubFiles)
                    failure = th->ExceptionMessage() + QStringLiteral(" (files: %1)").arg(th->ResultFilesCount());
            });
            cpu[mode] = fubCpu(RUSAGE_SELF) - cpu0;
            server[mode] = serverCpu() - server0;
            if (!failure.isEmpty() || !fubArrived(sv.home, QStringLiteral("ours")))
                return QStringLiteral("upload failed: %1 (%2 files in the server's folder)")
                    .arg(failure)
                    .arg(QDir(sv.home + QStringLiteral("/ours")).entryList(QDir::Files).size());
        }
        f.passive.push_back(t[0]);
        f.active.push_back(t[1]);
        f.passiveCpu.push_back(cpu[0]);
        f.activeCpu.push_back(cpu[1]);
        f.serverOurs.push_back(server[0]);
        f.serverOurs.push_back(server[1]);

        fubClean(sv.home, QStringLiteral("curl"));
        bool ok = false;
        const double curlCpu0 = fubCpu(RUSAGE_CHILDREN), curlServer0 = serverCpu();
        const double c = kw::bench::secondsOf([&] {
            QProcess p;
            p.setWorkingDirectory(d.source);
            p.start(QStringLiteral("curl"),
                    {QStringLiteral("-s"), QStringLiteral("-S"), QStringLiteral("-P"), sv.host,
                     QStringLiteral("--ftp-create-dirs"), QStringLiteral("-u"), sv.user + u':' + sv.password,
                     QStringLiteral("-T"), u'{' + d.names.join(u',') + u'}',
                     QStringLiteral("ftp://%1:%2/curl/").arg(sv.host).arg(sv.port)});
            ok = p.waitForFinished(1800000) && p.exitCode() == 0;
        });
        if (!ok || !fubArrived(sv.home, QStringLiteral("curl")))
            return QStringLiteral("curl failed");
        f.curl.push_back(c);
        f.curlCpu.push_back(fubCpu(RUSAGE_CHILDREN) - curlCpu0);
        f.serverCurl.push_back(serverCpu() - curlServer0);
        // The same job as ours: each file under a temporary name, then RNFR and RNTO,
        // one curl for all (a section per file in its configuration, one connection).
        fubClean(sv.home, QStringLiteral("curlr"));
        QTemporaryDir confDir;
        QFile conf(confDir.filePath(QStringLiteral("curl.conf")));
        if (!conf.open(QIODevice::WriteOnly))
            return conf.errorString();
        for (const QString &name : std::as_const(d.names)) {
            const QString temp = QStringLiteral("_part_") + name;
            if (conf.pos() > 0)
                conf.write("next\n");
            conf.write(QStringLiteral("url = \"ftp://%1:%2/curlr/%3\"\nupload-file = \"%4\"\n"
                                      "quote = \"-RNFR %3\"\nquote = \"-RNTO %4\"\nftp-port = \"%1\"\n"
                                      "user = \"%5:%6\"\nftp-create-dirs\nsilent\nshow-error\n")
                           .arg(sv.host)
                           .arg(sv.port)
                           .arg(temp, name, sv.user, sv.password)
                           .toUtf8());
        }
        conf.close();
        bool okRename = false;
        const double cr = kw::bench::secondsOf([&] {
            QProcess p;
            p.setWorkingDirectory(d.source);
            p.start(QStringLiteral("curl"), {QStringLiteral("-K"), conf.fileName()});
            okRename = p.waitForFinished(1800000) && p.exitCode() == 0;
        });
        if (!okRename || !fubArrived(sv.home, QStringLiteral("curlr")))
            return QStringLiteral("curl with renames failed");
        f.curlRename.push_back(cr);
        std::printf("  %s, round %d: ours %.2f s passive, %.2f s active; curl %.2f s, with renames %.2f s (client CPU: "
                    "%.2f, %.2f; %.2f s; server CPU: %.2f, %.2f; %.2f s)\n",
                    sv.name, r + 1, t[0], t[1], c, cr, cpu[0], cpu[1], f.curlCpu.back(), server[0], server[1],
                    f.serverCurl.back());
        std::fflush(stdout);
    }
    return {};
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    fubData &d = fubRig();
    std::printf("data: %d files of 1-8 KB in one folder, %d alternated rounds per server\n", fubFiles, fubRounds);
    kw::test::FtpService &s = d.server;

    fubFigures c;
    fubVsftpd vsftpd;
    const QString vsftpdFailure = vsftpd.start();
    if (vsftpdFailure.isEmpty()) {
        const QString failure = fubRunRounds({"vsftpd", QStringLiteral("127.0.0.1"), vsftpd.port,
                                           QStringLiteral("anonymous"), QStringLiteral("bench@localhost"),
                                           vsftpd.home(), vsftpd.process.processId()},
                                          c);
        if (!failure.isEmpty()) {
            std::fprintf(stderr, "vsftpd: %s\n", qPrintable(failure));
            return 1;
        }
    } else {
        std::printf("vsftpd not measured: %s\n", qPrintable(vsftpdFailure));
    }
    fubFigures p;
    const QString failure =
        fubRunRounds({"test server", s.host(), int(s.port()), s.user(), s.password(), s.home(), fubRigServerPid()}, p);
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "test server: %s\n", qPrintable(failure));
        return 1;
    }

    std::printf("\nours / curl, real time (medians):\n");
    kw::bench::reportFlows(
        {{"upload 400 small files to vsftpd on loopback, passive (one curl for all)", fubMedian(c.passive),
          fubMedian(c.curl)},
         {"upload 400 small files to vsftpd on loopback, active (one curl for all)", fubMedian(c.active),
          fubMedian(c.curl)},
         {"upload 400 small files to vsftpd on loopback, passive, against one curl doing the same renames",
          fubMedian(c.passive), fubMedian(c.curlRename), 1.0},
         {"upload 400 small files to vsftpd on loopback, active, against one curl doing the same renames",
          fubMedian(c.active), fubMedian(c.curlRename)},
         {"upload 400 small files to the Python test FTP server, passive (one curl for all)", fubMedian(p.passive),
          fubMedian(p.curl)},
         {"upload 400 small files to the Python test FTP server, active (one curl for all)", fubMedian(p.active),
          fubMedian(p.curl)},
         {"upload 400 small files to the Python test FTP server, passive, against one curl doing the same renames",
          fubMedian(p.passive), fubMedian(p.curlRename)}});
    std::printf("\nours / curl, CPU time (medians; ours sends RNFR and RNTO too):\n");
    kw::bench::reportFlows(
        {{"CPU time of our client, vsftpd, passive", fubMedian(c.passiveCpu), fubMedian(c.curlCpu)},
         {"CPU time of our client, vsftpd, active", fubMedian(c.activeCpu), fubMedian(c.curlCpu)},
         {"CPU time of vsftpd serving the upload (both modes)", fubMedian(c.serverOurs), fubMedian(c.serverCurl), 0, 0,
          "s", fubTick()},
         {"CPU time of our client, test server, passive", fubMedian(p.passiveCpu), fubMedian(p.curlCpu)},
         {"CPU time of our client, test server, active", fubMedian(p.activeCpu), fubMedian(p.curlCpu)},
         {"CPU time of the test server serving the upload (both modes)", fubMedian(p.serverOurs),
          fubMedian(p.serverCurl), 0, 0, "s", fubTick()}});
    s.stop();  // while the application object lives
    return 0;
}
