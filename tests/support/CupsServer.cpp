/*
 * Runs a private cupsd and reads back what was printed through it. start() lays out the folder and
 * has listenOnce() write the configuration, launch the server on a free port and set CUPS_SERVER.
 * Queues are then managed with the CUPS command-line tools through runClient(), while jobs() and
 * waitForJobs() never ask the server: they read the files the shell backend leaves in the jobs
 * folder. A failing step leaves its text in error_, and stop() puts the environment back.
 */
#include "support/CupsServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>

namespace kw::test {

namespace {

// An absolute path, since /usr/sbin is often absent from an ordinary user's PATH.
const char *const kCupsd = "/usr/sbin/cupsd";
const char *const kSystemServerBin = "/usr/lib/cups";

// The backend of the rig's queues: called by cupsd with the job number, user,
// title, copies, options and (for a file job) the file; it stores the job's data
// and a description beside it in the folder its device URI names.
const char *const kBackend = R"(#!/bin/sh
if [ $# -eq 0 ]; then
  echo 'direct kwjob "Kavit test printer" "Kavit test rig printer"'
  exit 0
fi
dir="${DEVICE_URI#kwjob:}"
job="$dir/job-$1"
if [ -n "$6" ]; then cat "$6" > "$job.data" || exit 1; else cat > "$job.data" || exit 1; fi
chmod 644 "$job.data"
{
  printf 'printer=%s\n' "$PRINTER"
  printf 'user=%s\n' "$2"
  printf 'title=%s\n' "$3"
  printf 'copies=%s\n' "$4"
  printf 'options=%s\n' "$5"
  printf 'content=%s\n' "$CONTENT_TYPE"
} > "$job.tmp" || exit 1
chmod 644 "$job.tmp"
mv "$job.tmp" "$job.info"
exit 0
)";

// The description of the rig's printers: a PDF printer (jobs pass unchanged to
// the backend) with A4, A5 and Letter sheets, both sides and four paper bins.
const char *const kPrinterPpd = R"ppd(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "KWRIG.PPD"
*Manufacturer: "Kavit"
*Product: "(Kavit test printer)"
*ModelName: "Kavit test printer"
*ShortNickName: "Kavit test printer"
*NickName: "Kavit test printer"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: True
*DefaultColorSpace: RGB
*FileSystem: False
*Throughput: "1"
*cupsFilter2: "application/pdf application/vnd.cups-pdf 0 -"
*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: A4
*PageSize A4/A4: "<</PageSize[595 842]>>setpagedevice"
*PageSize A5/A5: "<</PageSize[420 595]>>setpagedevice"
*PageSize Letter/Letter: "<</PageSize[612 792]>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: A4
*PageRegion A4/A4: "<</PageSize[595 842]>>setpagedevice"
*PageRegion A5/A5: "<</PageSize[420 595]>>setpagedevice"
*PageRegion Letter/Letter: "<</PageSize[612 792]>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: A4
*ImageableArea A4/A4: "0 0 595 842"
*ImageableArea A5/A5: "0 0 420 595"
*ImageableArea Letter/Letter: "0 0 612 792"
*DefaultPaperDimension: A4
*PaperDimension A4/A4: "595 842"
*PaperDimension A5/A5: "420 595"
*PaperDimension Letter/Letter: "612 792"
*OpenUI *Duplex/Double-Sided Printing: PickOne
*OrderDependency: 20 AnySetup *Duplex
*DefaultDuplex: None
*Duplex None/Off: "<</Duplex false>>setpagedevice"
*Duplex DuplexNoTumble/Long Edge: "<</Duplex true/Tumble false>>setpagedevice"
*Duplex DuplexTumble/Short Edge: "<</Duplex true/Tumble true>>setpagedevice"
*CloseUI: *Duplex
*OpenUI *InputSlot/Media Source: PickOne
*OrderDependency: 20 AnySetup *InputSlot
*DefaultInputSlot: Auto
*InputSlot Auto/Auto: ""
*InputSlot Upper/Upper: ""
*InputSlot Lower/Lower: ""
*InputSlot Manual/Manual: ""
*CloseUI: *InputSlot
)ppd";

// Makes the C library of CUPS in this process read CUPS_SERVER again (it keeps
// the server it found first), when the library is loaded already.
void resetCupsServerCache()
{
    // RTLD_NOLOAD returns a handle only if the library is already in the process; otherwise there
    // is no remembered server to drop. The handle counts as a reference, which dlclose gives back
    // without unloading a library others still use.
    void *lib = ::dlopen("libcups.so.2", RTLD_LAZY | RTLD_NOLOAD);
    if (!lib)
        return;
    using SetServer = void (*)(const char *);
    // A null name makes CUPS look up its server afresh at the next use. CUPS keeps this setting
    // per thread, so the reset holds for the calling thread.
    if (auto setServer = reinterpret_cast<SetServer>(::dlsym(lib, "cupsSetServer")))
        setServer(nullptr);
    ::dlclose(lib);
}

}  // namespace

CupsServer::CupsServer() = default;

// Also fine after an explicit stop() or a failed start, because stop() does only what is still
// left to undo.
CupsServer::~CupsServer()
{
    stop();
}

// The port is 0 until listenOnce() has picked one, so the name is of use only after start().
QString CupsServer::serverName() const
{
    return QStringLiteral("127.0.0.1:%1").arg(port_);
}

bool CupsServer::start()
{
    if (!QFileInfo::exists(QLatin1String(kCupsd))) {
        error_ = QStringLiteral("cupsd is not installed (cups-daemon)");
        return false;
    }
    const QString root = dir_.path();
    // mkpath creates parents as well: "serverbin/backend" also yields the serverbin folder that
    // takes the links below.
    for (const char *sub : {"conf", "spool", "spool/tmp", "cache", "state", "log", "serverbin/backend", "jobs"})
        QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
    // The system's helper programs, and our backend in place of its backends.
    for (const char *sub : {"filter", "daemon", "notifier", "driver"}) {
        // A helper folder that is not installed is skipped. On a second start() the existing links
        // stay, as QFile::link does not overwrite.
        const QString target = QLatin1String(kSystemServerBin) + QLatin1Char('/') + QLatin1String(sub);
        if (QFileInfo::exists(target))
            QFile::link(target, root + QStringLiteral("/serverbin/") + QLatin1String(sub));
    }
    // CUPS picks a backend by the scheme of the device URI, so this file name must match the
    // "kwjob:" used in addQueue(). The mode 0755 set below lets the server's account execute it.
    const QString backend = dir_.write(QStringLiteral("serverbin/backend/kwjob"), QByteArray(kBackend));
    dir_.write(QStringLiteral("printer.ppd"), QByteArray(kPrinterPpd));
    ::chmod(QFile::encodeName(backend).constData(), 0755);
    // Each call of listenOnce() takes a new port, so a port grabbed by another process between the
    // search and the bind need not end the start. The second function supplies the text of the
    // latest failure.
    return startOnFreshPorts([this] { return listenOnce(); }, [this] { return error_; });
}

// May run several times in one start(): every attempt rewrites both configuration files and makes
// a new server object.
bool CupsServer::listenOnce()
{
    const QString root = dir_.path();
    port_ = freeLoopbackPort();
    const QString user = serverUserName();
    const QString group = serverGroupName();
    // The three-argument arg() replaces all markers in one pass, so a "%2" inside the root path
    // would not be taken for a marker. DataDir stays the system's, because the rig makes no such
    // data of its own; an empty Printcap keeps cupsd from writing a printcap file.
    const QString files = QStringLiteral(
                              "ServerRoot %1/conf\n"
                              "RequestRoot %1/spool\n"
                              "TempDir %1/spool/tmp\n"
                              "CacheDir %1/cache\n"
                              "StateDir %1/state\n"
                              "DataDir /usr/share/cups\n"
                              "DocumentRoot %1/conf\n"
                              "ServerBin %1/serverbin\n"
                              "AccessLog %1/log/access_log\n"
                              "ErrorLog %1/log/error_log\n"
                              "PageLog %1/log/page_log\n"
                              "Printcap \"\"\n"
                              "User %2\n"
                              "Group %3\n"
                              "SystemGroup %3\n"
                              "FileDevice No\n")
                              .arg(root, user, group);
    dir_.write(QStringLiteral("conf/cups-files.conf"), files.toUtf8());
    // The policy asks for no authentication, so lpadmin and cupsreject run without a password
    // prompt that would stall a test. PreserveJobHistory No makes the server forget finished jobs,
    // so what was printed has to be read from the backend's files.
    const QString conf = QStringLiteral(
                             "Listen 127.0.0.1:%1\n"
                             "LogLevel info\n"
                             "WebInterface No\n"
                             "Browsing No\n"
                             "DefaultAuthType None\n"
                             "DefaultEncryption Never\n"
                             "PreserveJobHistory No\n"
                             "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                             "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n")
                             .arg(port_);
    dir_.write(QStringLiteral("conf/cupsd.conf"), conf.toUtf8());

    const QString confPath = dir_.file(QStringLiteral("conf/cupsd.conf"));
    const QString filesPath = dir_.file(QStringLiteral("conf/cups-files.conf"));
    // With -f cupsd stays in the foreground, so the process started here is the server itself and
    // not a parent that exits at once. The options -c and -s name the two files written above.
    const QStringList cupsdArgs{QStringLiteral("-f"), QStringLiteral("-c"), confPath, QStringLiteral("-s"), filesPath};
    // Must follow the last write and precede the launch: a server under another account has to
    // read these files and write its spool, logs and jobs.
    dir_.giveToServerUser();
    server_ = std::make_unique<LoopbackServer>(serverUserProgram(QLatin1String(kCupsd)),
                                               serverUserArguments(QLatin1String(kCupsd), cupsdArgs));
    server_->setWorkingDirectory(root);
    server_->setPort(port_);
    if (!server_->start()) {
        // The log is added because cupsd reports its start-up problems there; it can also hold
        // lines of earlier attempts.
        error_ = server_->errorString() + QStringLiteral("\n") + QString::fromLocal8Bit(errorLog());
        server_.reset();
        return false;
    }
    // Saved only once until stop(), or a second start() would take the rig's own address for the
    // original value. hadServer_ is needed because qgetenv returns an empty array both for an
    // unset variable and for an empty one.
    if (!envSet_) {
        hadServer_ = qEnvironmentVariableIsSet("CUPS_SERVER");
        savedServer_ = qgetenv("CUPS_SERVER");
        envSet_ = true;
    }
    // Set only once the server runs, so a failed attempt does not point the process at a dead
    // port. The reset comes after it, so that the next lookup finds the new address.
    qputenv("CUPS_SERVER", serverName().toLatin1());
    resetCupsServerCache();
    return true;
}

// Can be called repeatedly: server_ and envSet_ tell what is left to undo. The CUPS library is
// reset after the variable is restored, or it would go on using the stopped server.
void CupsServer::stop()
{
    if (server_)
        server_->stop();
    server_.reset();
    if (envSet_) {
        if (hadServer_)
            qputenv("CUPS_SERVER", savedServer_);
        else
            qunsetenv("CUPS_SERVER");
        envSet_ = false;
        resetCupsServerCache();
    }
}

// Runs one CUPS tool against the rig and waits for it. The merged channels put error messages into
// `output` as well, which is filled even when the tool exits with an error, but not on a timeout.
bool CupsServer::runClient(const QString &program, const QStringList &arguments, QString *output)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CUPS_SERVER"), serverName());
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    // The server is named before the other options, so that it already applies when the tool
    // carries them out.
    p.start(program, QStringList{QStringLiteral("-h"), serverName()} + arguments);
    // Also reached when the program cannot be started, since waitForFinished then returns false
    // too. The second wait lets the killed process end before `p` is destroyed.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        error_ = program + QStringLiteral(" did not finish");
        return false;
    }
    const QString out = QString::fromLocal8Bit(p.readAll());
    if (output)
        *output = out;
    // The exit code means something only after a normal exit, so a crash is tested for first.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        error_ = program + QStringLiteral(" failed: ") + out;
        return false;
    }
    return true;
}

bool CupsServer::addQueue(const QString &name)
{
    // For a rig in /tmp/rig this gives "kwjob:/tmp/rig/jobs"; the backend cuts off "kwjob:" and
    // stores into the rest.
    const QString uri = QStringLiteral("kwjob:") + dir_.file(QStringLiteral("jobs"));
    // The place of -E matters: after -p it enables the queue and lets it accept jobs, whereas
    // before it lpadmin would read it as a demand for encryption.
    return runClient(QStringLiteral("lpadmin"), {QStringLiteral("-p"), name, QStringLiteral("-v"), uri, QStringLiteral("-P"),
                                                 dir_.file(QStringLiteral("printer.ppd")), QStringLiteral("-E")});
}

bool CupsServer::setDefault(const QString &name)
{
    return runClient(QStringLiteral("lpadmin"), {QStringLiteral("-d"), name});
}

// Only new jobs are refused; those already taken are still printed.
bool CupsServer::rejectJobs(const QString &name)
{
    return runClient(QStringLiteral("cupsreject"), {name});
}

QStringList CupsServer::queues() const
{
    QString out;
    // The cast is needed because runClient() records errors in error_. An empty list can therefore
    // mean a failure as well as no queues; errorString() has the text in the first case.
    if (!const_cast<CupsServer *>(this)->runClient(QStringLiteral("lpstat"), {QStringLiteral("-e")}, &out))
        return {};
    return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QList<CupsServer::Job> CupsServer::jobs() const
{
    QList<Job> out;
    const QDir folder(dir_.file(QStringLiteral("jobs")));
    // The backend stores the data first and renames its finished description to .info last, so a
    // job found here is complete.
    for (const QString &info : folder.entryList({QStringLiteral("job-*.info")}, QDir::Files)) {
        Job job;
        // Cuts "job-" (4 characters) and ".info" (5): "job-12.info" has 11 characters, so mid(4,
        // 2) gives 12.
        job.id = info.mid(4, info.size() - 9).toInt();
        QFile f(folder.filePath(info));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &line : f.readAll().split('\n')) {
            // Splits at the first '=' only, so "options=media=A4" gives the key "options" and the
            // value "media=A4". The empty piece after the last line break has none and is skipped.
            const int eq = line.indexOf('=');
            if (eq < 0)
                continue;
            const QByteArray key = line.left(eq);
            const QString value = QString::fromUtf8(line.mid(eq + 1));
            if (key == "printer")
                job.printer = value;
            else if (key == "user")
                job.user = value;
            else if (key == "title")
                job.title = value;
            else if (key == "copies")
                job.copies = value.toInt();
            else if (key == "options")
                job.options = value;
            else if (key == "content")
                job.contentType = value;
        }
        // The path is set even if the file cannot be opened; `data` is then left empty.
        job.dataFile = folder.filePath(QStringLiteral("job-%1.data").arg(job.id));
        QFile data(job.dataFile);
        if (data.open(QIODevice::ReadOnly))
            job.data = data.readAll();
        out << job;
    }
    // The folder lists by name, which puts job-10 before job-9, hence the sort by number.
    std::sort(out.begin(), out.end(), [](const Job &a, const Job &b) { return a.id < b.id; });
    return out;
}

// `count` is the total in the folder, not the number of new jobs: with two stored already, waiting
// for one more takes 3. The calling thread sleeps between looks and handles no Qt events
// meanwhile.
bool CupsServer::waitForJobs(int count, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    const QDir folder(dir_.file(QStringLiteral("jobs")));
    while (!deadline.hasExpired()) {
        if (folder.entryList({QStringLiteral("job-*.info")}, QDir::Files).size() >= count)
            return true;
        QThread::msleep(50);
    }
    // A last look catches a job stored during the final sleep; with a time limit of 0 it is the
    // only one.
    return folder.entryList({QStringLiteral("job-*.info")}, QDir::Files).size() >= count;
}

// Empty when the log cannot be opened, for example before the server has ever run, so callers can
// append it without a check.
QByteArray CupsServer::errorLog() const
{
    QFile f(dir_.file(QStringLiteral("log/error_log")));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace kw::test
