/*
 * Gives tests Firebird databases, either opened through the embedded engine or served by a private
 * server process. Both ways start from one template that templateDatabasePath() builds from the
 * schema scripts and reuses while their hash stays the same; TestDatabase and
 * FirebirdServer::createDatabase() copy it. FirebirdServer collects extra settings and users as
 * text, and start() turns them into configuration files, a security database and a running
 * process, so they must be added before it. ResumeServerAfter and runEventsUntil() put a time
 * limit on tests that wait for a server.
 */
#include "support/FbTestDatabase.h"

#include "platform/fb/FbError.h"
#include "platform/fb/SchemaScripts.h"
#include "support/TestPaths.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <csignal>
#include <stdexcept>

#include <sys/stat.h>

namespace kw::test {

namespace {

const char *const kFirebirdLib = "/usr/lib/x86_64-linux-gnu/firebird/3.0";

QString schemaDir() { return sourceDir() + QStringLiteral("/db/schema"); }

// The embedded engine of every test process keeps its lock files in the build
// tree: the system's lock folder may belong to another user, and test runs
// never share a database file with anything outside them.
const bool g_lockFolder = [] {
    // A lock folder already named in the environment is kept; an empty value counts as unset.
    if (qEnvironmentVariableIsEmpty("FIREBIRD_LOCK")) {
        const QString dir = binaryDir() + QStringLiteral("/test-db/lock");
        QDir().mkpath(dir);
        qputenv("FIREBIRD_LOCK", QFile::encodeName(dir));
    }
    return true;
}();

// Hashes the path and the content of each script in the order schemaScripts() returns them, so an
// edited, added, removed or renamed script gives another stamp and makes templateDatabasePath()
// rebuild.
QByteArray schemaStamp()
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (const kw::fb::SchemaScript &s : kw::fb::schemaScripts(schemaDir())) {
        QFile f(s.path);
        if (!f.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read a schema script");
        hash.addData(s.path.toUtf8());
        hash.addData(f.readAll());
    }
    return hash.result().toHex();
}

[[noreturn]] void fail(const QString &what)
{
    throw std::runtime_error(what.toStdString());
}

}  // namespace

QString templateDatabasePath()
{
    const QString dir = binaryDir() + QStringLiteral("/test-db");
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/template.fdb");
    const QString stampPath = dir + QStringLiteral("/template.stamp");
    const QByteArray stamp = schemaStamp();

    QLockFile lock(dir + QStringLiteral("/template.lock"));
    // With 0 no lock is taken for stale because of its age, so a slow build is not interrupted by
    // a second process that also starts building.
    lock.setStaleLockTime(0);
    if (!lock.lock())
        fail(QStringLiteral("cannot lock the template database folder"));
    QFile stampFile(stampPath);
    // A process that waited for the lock while another one built the template finds the matching
    // stamp here and returns without building.
    if (QFile::exists(path) && stampFile.open(QIODevice::ReadOnly) && stampFile.readAll() == stamp)
        return path;
    // The file may still be open for reading when its stamp did not match, and it has to be closed
    // before it can be opened for writing below.
    stampFile.close();

    const QString building = dir + QStringLiteral("/template.building.fdb");
    QFile::remove(building);
    // The old stamp goes before anything is built. If the process dies at a later step, the next
    // run finds no matching stamp and starts again, whatever files were left behind.
    QFile::remove(stampPath);
    try {
        kw::fb::Database db;
        db.setDatabaseName(building);
        db.setUserName(QStringLiteral("SYSDBA"));
        db.setRestoreWait(-1);
        kw::fb::createSchemaDatabase(db, schemaDir());
        db.close();
    } catch (const kw::fb::FbError &e) {
        fail(QStringLiteral("template database: ") + e.message());
    }
    // QFile::rename() does not replace an existing file, so the old template is removed first.
    // Building under another name keeps a half-made database from ever standing at the final path.
    QFile::remove(path);
    if (!QFile::rename(building, path))
        fail(QStringLiteral("cannot move the template database into place"));
    // Written last, because a matching stamp declares the template complete.
    if (!stampFile.open(QIODevice::WriteOnly) || stampFile.write(stamp) != stamp.size())
        fail(QStringLiteral("cannot write the template stamp"));
    return path;
}

TestDatabase::TestDatabase(const TempDir &dir, const QString &fileName)
    : path_(dir.file(fileName))
{
    const QString from = templateDatabasePath();
    // QFile::copy() refuses to overwrite, so a database left under this name is removed first.
    QFile::remove(path_);
    if (!QFile::copy(from, path_))
        fail(QStringLiteral("cannot copy the template database to ") + path_);
    QFile(path_).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

QString earlierSchema(const TempDir &dir, const QString &name, int upTo)
{
    const QString folder = dir.file(name);
    QDir().mkpath(folder);
    const QString firstReleases = sourceDir() + QStringLiteral("/tests/support/data");
    const QString mark = QStringLiteral(".first-release.sql");
    for (const kw::fb::SchemaScript &s : kw::fb::schemaScripts(schemaDir())) {
        // The limit is inclusive: with upTo 9, script 9 is copied and script 10 is skipped.
        if (s.number > upTo)
            continue;
        const QString file = QFileInfo(s.path).fileName();
        // Only the last suffix is dropped: 007_a.sql is looked up as 007_a.first-release.sql. The
        // copy keeps the name 007_a.sql, so the folder reads like an ordinary schema folder.
        const QString first = firstReleases + u'/' + QFileInfo(s.path).completeBaseName() + mark;
        const QString from = QFileInfo::exists(first) ? first : s.path;
        if (!QFile::copy(from, folder + u'/' + file))
            fail(QStringLiteral("cannot copy the schema script ") + from);
    }
    return folder;
}

void TestDatabase::configure(kw::fb::Database &db) const
{
    db.setDatabaseName(path_);
    db.setUserName(QStringLiteral("SYSDBA"));
    db.setRestoreWait(-1);
}

std::unique_ptr<kw::fb::Database> TestDatabase::connect() const
{
    auto db = std::make_unique<kw::fb::Database>();
    configure(*db);
    db->open();
    return db;
}

FirebirdServer::FirebirdServer(Account RunAs)
    : runAs_(RunAs), dir_(RunAs == Account::OwnAccount ? serverReachableTempPath() : QDir::tempPath())
{
}

// Empty unless both conditions hold. start() and createDatabase() use this to decide whether files
// must be handed to another account.
QString FirebirdServer::accountName() const
{
    return runAs_ == Account::OwnAccount && testsRunAsRoot() ? serverUserName() : QString();
}

FirebirdServer::~FirebirdServer()
{
    if (server_)
        server_->stop();
}

quint16 FirebirdServer::port() const { return server_ ? server_->port() : 0; }

// Builds a Firebird root folder, creates the security database with isql-fb, then launches the
// server on it. It works once per object, since the copies into intl fail when their targets
// exist; a stopped server is started again with restart().
bool FirebirdServer::start()
{
    const QString root = dir_.path();
    const QString lib = QString::fromLatin1(kFirebirdLib);
    // firebird.conf and databases.conf are left out of the links because this server gets its own,
    // written below.
    for (const char *entry : {"firebird.msg", "plugins", "lib", "UDF", "plugins.conf", "fbtrace.conf"}) {
        const QString name = QString::fromLatin1(entry);
        QFile::link(lib + QLatin1Char('/') + name, root + QLatin1Char('/') + name);
    }
    QDir(root).mkpath(QStringLiteral("lock"));
    // The character sets module is not found through a link to another
    // folder: the server gets its own copy.
    QDir(root).mkpath(QStringLiteral("intl"));
    if (!QFile::copy(lib + QStringLiteral("/intl/libfbintl.so"), root + QStringLiteral("/intl/libfbintl.so")) ||
        !QFile::copy(lib + QStringLiteral("/intl/fbintl.conf"), root + QStringLiteral("/intl/fbintl.conf"))) {
        error_ = QStringLiteral("cannot copy the character sets module");
        return false;
    }
    const QString security = root + QStringLiteral("/security3.fdb");
    const quint16 port = freeLoopbackPort();
    // The port also goes into IpcName, which keeps servers running side by side apart: port 40001
    // gives kwtest40001.
    dir_.write(QStringLiteral("firebird.conf"),
               QStringLiteral("RemoteBindAddress = 127.0.0.1\n"
                              "RemoteServicePort = %1\n"
                              "SecurityDatabase = %2\n"
                              "ServerMode = Super\n"
                              "IpcName = kwtest%1\n")
                       .arg(port)
                       .arg(security)
                       .toUtf8() +
                   extraFirebirdConf_.toUtf8());
    dir_.write(QStringLiteral("databases.conf"),
               (QStringLiteral("security.db = %1\n").arg(security) + extraDatabasesConf_).toUtf8());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FIREBIRD"), root);
    // Replaces the lock folder inherited from the test process, so the server does not share one
    // with the embedded engine.
    env.insert(QStringLiteral("FIREBIRD_LOCK"), root + QStringLiteral("/lock"));
    // Firebird programs take default credentials from these two variables, so values from the
    // caller's environment must not reach isql-fb or the server.
    env.remove(QStringLiteral("ISC_USER"));
    env.remove(QStringLiteral("ISC_PASSWORD"));

    // A new security database holding only the test's SYSDBA, made through
    // the embedded engine with the private configuration.
    QProcess isql;
    isql.setProcessEnvironment(env);
    isql.setProcessChannelMode(QProcess::MergedChannels);
    isql.start(QStringLiteral("isql-fb"), {QStringLiteral("-q"), QStringLiteral("-user"), user()});
    // The text in extraUsers_ is appended after arg() has run, so a percent sign in a user's
    // password is not mistaken for a placeholder. The commit comes last and covers the added users
    // too.
    isql.write((QStringLiteral("create database '%3';\n"
                               "create or alter user %1 password '%2' using plugin Srp;\n")
                    .arg(user(), password(), security) +
                extraUsers_ + QStringLiteral("commit;\nquit;\n"))
                   .toUtf8());
    isql.closeWriteChannel();
    const qint64 started = QDeadlineTimer::current().deadline();
    if (!isql.waitForFinished(kServerReadyWaitMs) || isql.exitCode() != 0) {
        error_ = QStringLiteral("cannot set the server password (%1): ").arg(waitedText(started)) +
                 QString::fromLocal8Bit(isql.readAll());
        return false;
    }

    const QString firebird = QStringLiteral("/usr/sbin/firebird");
    if (!accountName().isEmpty()) {
        // The server's folder, its security database and lock files are its own.
        ::chmod(QFile::encodeName(root).constData(), 0755);
        // Done after the configuration and the security database exist, because files created
        // later would belong to the tests' own user. createDatabase() therefore hands over its
        // file itself.
        giveTreeToServerUser(root);
        server_ = std::make_unique<LoopbackServer>(serverUserProgram(firebird), serverUserArguments(firebird, {}));
    } else {
        server_ = std::make_unique<LoopbackServer>(firebird, QStringList{});
    }
    server_->setPort(port);
    server_->setEnvironment(env);
    server_->setWorkingDirectory(root);
    if (!server_->start()) {
        error_ = server_->errorString();
        return false;
    }
    return true;
}

// Only collects SQL text, which start() feeds to isql-fb. A user added after that does not reach
// the server, and restart() does not read the text either.
void FirebirdServer::addUser(const QString &name, const QString &password, bool createDatabases)
{
    extraUsers_ += QStringLiteral("create or alter user %1 password '%2' using plugin Srp;\n").arg(name, password);
    if (createDatabases)
        extraUsers_ += QStringLiteral("grant create database to user %1;\n").arg(name);
}

void FirebirdServer::stop()
{
    if (server_)
        server_->stop();
}

// Reuses the LoopbackServer made by start(), with its port, environment and folder, so connection
// strings given out earlier stay valid. Without an earlier start() it returns false and leaves
// error_ as it was.
bool FirebirdServer::restart()
{
    if (!server_)
        return false;
    if (!server_->start(20000)) {
        error_ = server_->errorString();
        return false;
    }
    return true;
}

void FirebirdServer::pause()
{
    if (!server_ || !server_->isRunning())
        return;
    // Failure raises instead of being returned, so a test cannot go on against a server that still
    // answers.
    if (!server_->pause())
        fail(server_->errorString());
}

void FirebirdServer::resume()
{
    if (server_)
        server_->resume();
}

bool FirebirdServer::paused() const
{
    return server_ && server_->paused();
}

qint64 FirebirdServer::processId() const
{
    return server_ ? server_->processId() : 0;
}

bool FirebirdServer::isRunning() const
{
    return server_ && server_->isRunning();
}

QString FirebirdServer::connectionString(const QString &path) const
{
    return QStringLiteral("127.0.0.1/%1:%2").arg(port()).arg(path);
}

QString FirebirdServer::createDatabase(const QString &fileName)
{
    const QString path = dir_.file(fileName);
    QFile::remove(path);
    if (!QFile::copy(templateDatabasePath(), path))
        fail(QStringLiteral("cannot copy the template database to ") + path);
    QFile(path).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!accountName().isEmpty())
        giveTreeToServerUser(path);
    return connectionString(path);
}

void FirebirdServer::configure(kw::fb::Database &db, const QString &connection) const
{
    db.setDatabaseName(connection);
    db.setUserName(user());
    db.setPassword(password());
    db.setRestoreWait(-1);
}

ResumeServerAfter::ResumeServerAfter(qint64 pid, std::chrono::milliseconds after)
{
    std::shared_future<void> gone = gone_.get_future().share();
    // The thread sleeps on the future, not on a plain timer, so the destructor can wake it early.
    // With a limit of 5 seconds and a guard destroyed after 1, no signal is sent.
    thread_ = std::thread([this, gone, pid, after] {
        if (gone.wait_for(after) == std::future_status::timeout) {
            // Set before the signal, so a client released by SIGCONT already sees fired() return
            // true.
            fired_ = true;
            ::kill(pid_t(pid), SIGCONT);
        }
    });
}

ResumeServerAfter::~ResumeServerAfter()
{
    // Must come before join(), which would otherwise block until the whole time limit had passed
    // and the signal was sent.
    gone_.set_value();
    thread_.join();
}

bool runEventsUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Asked once more so that a condition met in the last round still counts. done() may thus be
    // called again after it returned true and must bear repeating.
    return done();
}

}  // namespace kw::test
