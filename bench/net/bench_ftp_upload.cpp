// Uploads a folder of 400 small files to a loopback FTP server with the FTP
// transfer thread, and the same files with one curl process uploading them all,
// in alternated rounds of the same run; prints the medians, ours over curl's, of
// the real time and, as a figure less shaken by the machine's load, of the CPU
// time each client used (ours: this process; curl: its process) and of the
// server's work for each.
// curl sends its files over active data connections (PORT): in passive mode
// curl 7.88 often stalls a second before a data connection, which would make it
// no yardstick. Ours is measured both ways, each against that same curl.
#include "net/kwFTPThread.h"
#include "support/BenchSupport.h"
#include "support/FtpService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

const int fubFiles = 400;
const int fubRounds = 5;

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
bool fubArrived(const QString &folder)
{
    fubData &d = fubRig();
    for (const QString &name : std::as_const(d.names)) {
        QFile a(d.source + u'/' + name), b(d.server.home() + u'/' + folder + u'/' + name);
        if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.readAll() != b.readAll())
            return false;
    }
    return QDir(d.server.home() + u'/' + folder).entryList(QDir::Files).size() == fubFiles;
}

void fubClean(const QString &folder)
{
    QDir(fubRig().server.home() + u'/' + folder).removeRecursively();
}

// CPU seconds (user and system) used so far by this process or by its reaped children.
double fubCpu(int who)
{
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds used so far by the FTP server: this process's python3 child.
double fubServerCpu()
{
    static QString stat;
    if (stat.isEmpty()) {
        const QString self = QString::number(QCoreApplication::applicationPid());
        for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!f.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = f.readAll();
            const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
            if (text.contains("(python3") && fields.size() > 1 && fields.at(1) == self.toLatin1())
                stat = f.fileName();
        }
    }
    QFile f(stat);
    if (stat.isEmpty() || !f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = f.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // utime and stime, the 14th and 15th fields of the line (11 and 12 after the name and state).
    return fields.size() > 12 ? double(fields.at(11).toLongLong() + fields.at(12).toLongLong()) / double(sysconf(_SC_CLK_TCK))
                              : 0;
}

double fubMedian(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    fubData &d = fubRig();
    std::printf("data: %d files of 1-8 KB in one folder, %d alternated rounds\n", fubFiles, fubRounds);
    kw::test::FtpService &s = d.server;
    std::vector<double> passive, active, curl, passiveCpu, activeCpu, curlCpu, serverOurs, serverCurl;
    for (int r = 0; r < fubRounds; ++r) {
        double t[2] = {0, 0}, cpu[2] = {0, 0}, server[2] = {0, 0};
        for (int mode = 0; mode < 2; ++mode) {
            fubClean(QStringLiteral("ours"));
            QString failure;
            const double cpu0 = fubCpu(RUSAGE_SELF), server0 = fubServerCpu();
            t[mode] = kw::bench::secondsOf([&] {
                std::shared_ptr<TkwFTPThread> th = TkwFTPThread::Create(ftpEnIndy);
                TkwFTPEngine &e = th->Server();
                e.SetHost(s.host());
                e.SetPort(QString::number(s.port()));
                e.SetUsername(s.user());
                e.SetPassword(s.password());
                e.SetPassive(mode == 0);
                th->WorkMode = wmWrite;
                th->Directory = QStringLiteral("/ours");
                th->LocalDirectory = d.source;
                th->ShowResultFilesCount = false;
                th->Start();
                th->wait();
                QCoreApplication::processEvents();
                if (th->ResultFilesCount() != fubFiles)
                    failure = th->ExceptionMessage() + QStringLiteral(" (files: %1)").arg(th->ResultFilesCount());
            });
            cpu[mode] = fubCpu(RUSAGE_SELF) - cpu0;
            server[mode] = fubServerCpu() - server0;
            if (!failure.isEmpty() || !fubArrived(QStringLiteral("ours"))) {
                std::fprintf(stderr, "upload failed: %s\n", qPrintable(failure));
                return 1;
            }
        }
        passive.push_back(t[0]);
        active.push_back(t[1]);
        passiveCpu.push_back(cpu[0]);
        activeCpu.push_back(cpu[1]);
        serverOurs.push_back(server[0]);
        serverOurs.push_back(server[1]);

        fubClean(QStringLiteral("curl"));
        bool ok = false;
        const double curlCpu0 = fubCpu(RUSAGE_CHILDREN), curlServer0 = fubServerCpu();
        const double c = kw::bench::secondsOf([&] {
            QProcess p;
            p.setWorkingDirectory(d.source);
            p.start(QStringLiteral("curl"),
                    {QStringLiteral("-s"), QStringLiteral("-S"), QStringLiteral("-P"), s.host(),
                     QStringLiteral("--ftp-create-dirs"), QStringLiteral("-u"), s.user() + u':' + s.password(),
                     QStringLiteral("-T"), u'{' + d.names.join(u',') + u'}',
                     QStringLiteral("ftp://%1:%2/curl/").arg(s.host()).arg(s.port())});
            ok = p.waitForFinished(1800000) && p.exitCode() == 0;
        });
        if (!ok || !fubArrived(QStringLiteral("curl"))) {
            std::fprintf(stderr, "curl failed\n");
            return 1;
        }
        curl.push_back(c);
        curlCpu.push_back(fubCpu(RUSAGE_CHILDREN) - curlCpu0);
        serverCurl.push_back(fubServerCpu() - curlServer0);
        std::printf("  round %d: ours %.2f s passive, %.2f s active; curl %.2f s (client CPU: %.2f, %.2f; %.2f s; "
                    "server CPU: %.2f, %.2f; %.2f s)\n",
                    r + 1, t[0], t[1], c, cpu[0], cpu[1], curlCpu.back(), server[0], server[1], serverCurl.back());
        std::fflush(stdout);
    }
    std::printf("\nours / curl, real time (medians):\n");
    kw::bench::reportFlows(
        {{"upload 400 small files to a loopback FTP server, passive (one curl for all)", fubMedian(passive),
          fubMedian(curl), 1.0},
         {"upload 400 small files to a loopback FTP server, active (one curl for all)", fubMedian(active),
          fubMedian(curl), 1.0}});
    std::printf("\nours / curl, CPU time of the client (medians):\n");
    kw::bench::reportFlows(
        {{"CPU time of the upload of 400 small files, passive (one curl for all)", fubMedian(passiveCpu),
          fubMedian(curlCpu)},
         {"CPU time of the upload of 400 small files, active (one curl for all)", fubMedian(activeCpu),
          fubMedian(curlCpu)},
         {"CPU time of the FTP server serving the upload (both modes; ours sends RNFR and RNTO too)",
          fubMedian(serverOurs), fubMedian(serverCurl)}});
    s.stop();  // while the application object lives
    return 0;
}
