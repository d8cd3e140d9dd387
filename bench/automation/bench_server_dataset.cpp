// The server dataset of the automation objects, side by side with isql-fb doing the same
// work in the same run. Each flow runs rounds that alternate which side goes first, each
// side on its own fresh copy of the same database; the medians and the median of the
// rounds' ratios are reported.
//
// - durable upserts (forced writes on, as databases are created): a client writes rows
//   into a table through the server dataset (Sort on CODE, then SetKey / Update per row,
//   half of them new rows, half changed names) and each posted row is committed, as the
//   dataset's clients rely on; isql-fb runs "update or insert ... matching (CODE)" for the
//   same rows with a commit after each row. Target: at most 1.0.
// - the mirror of a list of 50,000 goods with the key sweep (Sort, SetKey / Update /
//   CurrentKeysCheck per row, CurrentKeysDeleteNotUsed) against "update or insert" for
//   every row, a commit per changed row and one delete: forced writes off (the work
//   without the disk's flushes; target 3.0) and on (target 1.0).
// - a call's round trip on the session bus: get_Connected of the root object against
//   the Peer.Ping of the same object path, answered by the same bridge in a real event
//   loop (a private dbus-daemon; the client is a connection of its own in another
//   thread). Target: the call at most twice the ping.
//
// KW_BENCH_UPSERTS (default 600), KW_BENCH_ROUNDS (5), KW_BENCH_MIRROR_ROUNDS (forced
// writes on, 3), KW_BENCH_MIRROR_ROWS (50,000) and KW_BENCH_BUS_CALLS (2,000) size the work
// (in the quick mode their defaults are 20, 1, 1, 500 and 50).
#include "automation/AutomationServerUnit.h"
#include "automation/SRVDatasetUnit.h"
#include "platform/dispatch/ComServer.h"
#include "platform/dispatch/DBusBridge.h"
#include "platform/fb/Database.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"
#include "platform/fbdataset/FbDataSet.h"
#include "support/BenchSupport.h"
#include "support/FbBenchSupport.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace kw;
using kw::bench::runIsql;

namespace {

int envInt(const char *name, int fallback);

// The mirror: codes 0 .. 49,999 in the table at the start, the mirrored list codes
// 5,000 .. 54,999 (KW_BENCH_MIRROR_ROWS scales both).
const int kTableRows = envInt("KW_BENCH_MIRROR_ROWS", kw::bench::sized(50000, 500));
const int kListFirst = kTableRows / 10;
const int kListRows = kTableRows;

QTemporaryDir &workDir()
{
    static QTemporaryDir dir;
    return dir;
}

QString dbPath(const char *name) { return workDir().filePath(QString::fromLatin1(name)); }

int envInt(const char *name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

QString codeOf(int i) { return QStringLiteral("G%1").arg(i, 6, 10, QLatin1Char('0')); }
// Every tenth row of the mirrored list has a new name.
QString tableName(int i) { return QStringLiteral("Товар номер %1").arg(i); }
QString listName(int i) { return i % 10 == 0 ? QStringLiteral("Товар новый %1").arg(i) : tableName(i); }

// A fresh database with the table filled with its starting rows.
void createDatabase(const QString &path, bool forcedWrites, int rows = kTableRows)
{
    kw::bench::createBenchDatabase(
        path, {QStringLiteral("create sequence GEN_BENCH"),
               QStringLiteral("create table GOODS_B (ID bigint not null primary key, CODE varchar(20), "
                              "NAME varchar(100), ISDEL smallint default 0)"),
               QStringLiteral("create unique index GOODS_B_CODE on GOODS_B (CODE)"),
               QStringLiteral("create trigger GOODS_B_BI for GOODS_B before insert as begin "
                              "if (new.ID is null) then new.ID = next value for GEN_BENCH; end")});
    fb::Database db;
    db.setDatabaseName(path);
    db.setUserName(QStringLiteral("SYSDBA"));
    db.open();
    fb::Transaction t(&db, {QStringLiteral("write"), QStringLiteral("concurrency"), QStringLiteral("wait")});
    t.start();
    fb::Query q(&db, &t);
    q.setSQL(QStringLiteral("insert into GOODS_B (CODE, NAME) values (?, ?)"));
    for (int i = 0; i < rows; ++i) {
        q.setParam(0, codeOf(i));
        q.setParam(1, tableName(i));
        q.execQuery();
    }
    t.commit();
    db.close();
    if (!forcedWrites)
        QProcess::execute(QStringLiteral("gfix"), {QStringLiteral("-write"), QStringLiteral("async"),
                                                   QStringLiteral("-user"), QStringLiteral("SYSDBA"), path});
}

// The server dataset with its login check answered: the benchmark has no root object.
class BenchDataset : public TSRVDataset
{
public:
    BenchDataset(fb::Database &db, fb::Transaction &read)
    {
        FibDataset()->setDatabase(&db);
        FibDataset()->setTransaction(&read);
        UpdateTransaction()->setDefaultDatabase(&db);
        FibDataset()->setUpdateTransaction(UpdateTransaction());
    }
    void CheckSRV() override {}
    bool IsSRVConnected() override { return true; }
};

// Opens the table through a server dataset as a client does, runs the work, closes.
template <class F>
void withServerDataset(const QString &path, F &&work)
{
    fb::Database db;
    db.setDatabaseName(path);
    db.setUserName(QStringLiteral("SYSDBA"));
    db.open();
    fb::Transaction read(&db, {QStringLiteral("read"), QStringLiteral("nowait"), QStringLiteral("rec_version"),
                               QStringLiteral("read_committed")});
    {
        BenchDataset ds(db, read);
        ds.SetSQLText(QStringLiteral("select ID, CODE, NAME from GOODS_B"));
        ds.ReadOnly = false;
        ds.SetUpdateTableName(QStringLiteral("GOODS_B"));
        ds.SetKeyFields(QStringLiteral("ID"));
        ds.SetActive(true);
        ds.Sort(QStringLiteral("CODE"));
        work(ds);
        ds.Close();
    }
    if (read.active())
        read.commit();
    db.close();
}

// --- durable upserts ------------------------------------------------------------------

const int kUpsertTableRows = kw::bench::sized(10000, 200);

// Row n of the upserts: the even ones rename an existing row, the odd ones are new rows.
int upsertCode(int n) { return n % 2 == 0 ? n * 3 % kUpsertTableRows : kUpsertTableRows + n; }
QString upsertName(int n) { return QStringLiteral("Товар изменён %1").arg(n); }

void upsertWithServerDataset(const QString &path, int count)
{
    withServerDataset(path, [count](TSRVDataset &ds) {
        ds.SetFieldNamesForUpdate(QStringLiteral("NAME"));
        for (int n = 0; n < count; ++n) {
            ds.SetKey(QStringLiteral("CODE"), codeOf(upsertCode(n)));
            ds.Update(upsertName(n));
        }
    });
}

QString upsertScript(int count)
{
    QByteArray s = "SET AUTODDL OFF;\n";
    for (int n = 0; n < count; ++n)
        s += QStringLiteral("update or insert into GOODS_B (CODE, NAME) values ('%1', '%2') matching (CODE);\ncommit;\n")
                 .arg(codeOf(upsertCode(n)), upsertName(n))
                 .toUtf8();
    return kw::bench::writeBenchFile(dbPath("upserts.sql"), s);
}

// What a side left in its database, to check both did the same.
QString tableDigest(const QString &path)
{
    fb::Database db;
    db.setDatabaseName(path);
    db.setUserName(QStringLiteral("SYSDBA"));
    db.open();
    fb::Transaction t(&db, {QStringLiteral("read"), QStringLiteral("read_committed"), QStringLiteral("rec_version")});
    fb::Query q(&db, &t);
    q.setStartTransaction(true);
    q.setSQL(QStringLiteral("select count(*) || ':' || count(distinct CODE) || ':' || "
                            "sum(case when NAME starting with 'Товар изменён' then 1 else 0 end) from GOODS_B"));
    q.execQuery();
    const QString digest = q.asString(0);
    q.close();
    t.commit();
    db.close();
    return digest;
}

// Runs rounds of our side and the reference, alternating which goes first, each on its
// own fresh copy of the base database (copied outside the timing); prints each round and
// the median of the rounds' ratios, reports the medians as a flow with its target.
template <class Ours, class Reference>
void alternatedRounds(const QString &tag, const QString &label, int rounds, const QString &base, double target,
                      Ours ours, Reference reference)
{
    const QString oursDb = dbPath("round-ours.fdb"), refDb = dbPath("round-isql.fdb");
    std::vector<double> oursTimes, refTimes, ratios;
    for (int r = 0; r < rounds; ++r) {
        QFile::remove(oursDb);
        QFile::remove(refDb);
        QFile::copy(base, oursDb);
        QFile::copy(base, refDb);
        double a = 0, b = 0;
        auto timed = [](auto &&f) {
            QElapsedTimer t;
            t.start();
            f();
            return double(t.nsecsElapsed()) / 1e9;
        };
        if (r % 2 == 0) {
            a = timed([&] { ours(oursDb); });
            b = timed([&] { reference(refDb); });
        } else {
            b = timed([&] { reference(refDb); });
            a = timed([&] { ours(oursDb); });
        }
        oursTimes.push_back(a);
        refTimes.push_back(b);
        ratios.push_back(a / b);
        std::printf("  %s, round %d: ours %.2f s, isql-fb %.2f s, ratio %.2f\n", qPrintable(tag), r + 1, a, b, a / b);
        std::fflush(stdout);
        if (r == 0) {
            const QString x = tableDigest(oursDb), y = tableDigest(refDb);
            if (x != y)
                std::printf("  %s: the two sides left different tables (%s against %s)\n", qPrintable(tag),
                            qPrintable(x), qPrintable(y));
        }
    }
    std::printf("  %s: median of the rounds' ratios %.2f\n", qPrintable(tag), median(ratios));
    kw::bench::reportFlow({label.toStdString(), median(oursTimes), median(refTimes), target});
}

void durableUpserts()
{
    const int count = envInt("KW_BENCH_UPSERTS", kw::bench::sized(600, 20));
    const QString base = dbPath("upsert-base.fdb");
    createDatabase(base, true, kUpsertTableRows);
    const QString script = upsertScript(count);
    alternatedRounds(QStringLiteral("durable upserts"),
                     QStringLiteral("%1 upserts through the server dataset, forced writes on (isql-fb: update or insert "
                                    "... matching, commit per row)")
                         .arg(count),
                     envInt("KW_BENCH_ROUNDS", kw::bench::sized(5, 1)), base, 1.0,
                     [count](const QString &db) { upsertWithServerDataset(db, count); },
                     [&script](const QString &db) { runIsql(db, script); });
}

// --- the mirror of a list, forced writes off -----------------------------------------

int mirrorWithServerDataset(const QString &path)
{
    int deleted = 0;
    withServerDataset(path, [&deleted](TSRVDataset &ds) {
        ds.SetFieldNamesForUpdate(QStringLiteral("NAME"));
        ds.CurrentKeysInit(QStringLiteral("CODE"));
        for (int i = kListFirst; i < kListFirst + kListRows; ++i) {
            ds.SetKey(QStringLiteral("CODE"), codeOf(i));
            ds.Update(listName(i));
            ds.CurrentKeysCheck();
        }
        deleted = ds.CurrentKeysDeleteNotUsed();
    });
    return deleted;
}

// The same work for isql-fb: every row of the list through "update or insert", and, as the
// server dataset's clients get it, each row that changes (a new name or a new code) made
// durable by its own commit.
QString mirrorScript()
{
    static QString path;
    if (path.isEmpty()) {
        QByteArray s = "SET AUTODDL OFF;\n";
        for (int i = kListFirst; i < kListFirst + kListRows; ++i) {
            s += QStringLiteral("update or insert into GOODS_B (CODE, NAME) values ('%1', '%2') matching (CODE);\n")
                     .arg(codeOf(i), listName(i))
                     .toUtf8();
            if (i >= kTableRows || listName(i) != tableName(i))
                s += "commit;\n";
        }
        s += QStringLiteral("delete from GOODS_B where CODE < '%1';\ncommit;\n").arg(codeOf(kListFirst)).toUtf8();
        path = kw::bench::writeBenchFile(dbPath("mirror.sql"), s);
    }
    return path;
}

void mirror(bool forcedWrites, int rounds)
{
    const QString base = dbPath(forcedWrites ? "mirror-base-fw.fdb" : "mirror-base.fdb");
    createDatabase(base, forcedWrites);
    const QString script = mirrorScript();
    alternatedRounds(forcedWrites ? QStringLiteral("mirror, forced writes on") : QStringLiteral("mirror, forced writes off"),
                     QStringLiteral("mirror %1 goods into a table and sweep, forced writes %2 (isql-fb: update or insert, "
                                    "commit per changed row)")
                         .arg(kListRows)
                         .arg(forcedWrites ? QStringLiteral("on") : QStringLiteral("off")),
                     rounds, base, forcedWrites ? 1.0 : 3.0,
                     [](const QString &db) {
                         if (mirrorWithServerDataset(db) != kListFirst)
                             std::printf("  mirror: wrong number of rows swept\n");
                     },
                     [&script](const QString &db) { runIsql(db, script); });
}

// --- a call's round trip on the bus ---------------------------------------------------

// A private session bus for the run; empty when dbus-daemon cannot start. Its socket
// lives in a temporary folder of its own (the session configuration's default would put
// it in /tmp, where a stopped daemon leaves it behind).
class PrivateBus
{
public:
    PrivateBus()
    {
        if (!dir_.isValid())
            return;
        daemon_.setProgram(QStringLiteral("dbus-daemon"));
        daemon_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                              QStringLiteral("--address=unix:path=") + dir_.filePath(QStringLiteral("bus"))});
        daemon_.start();
        if (daemon_.waitForReadyRead(10000))
            address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        daemon_.terminate();
        if (!daemon_.waitForFinished(5000)) {
            daemon_.kill();
            daemon_.waitForFinished(5000);
        }
    }
    QString address() const { return address_; }

private:
    QTemporaryDir dir_;
    QProcess daemon_;
    QString address_;
};

// The client: a connection of its own in its own thread. It makes a root object through
// the factory, then times batches of Ping and get_Connected on that object in turn.
class BusClient : public QThread
{
public:
    QString address;
    int calls = 0, rounds = 0;
    std::vector<double> ping, connected;
    bool failed = false;

protected:
    void run() override
    {
        const QString name = QStringLiteral("bench-client");
        {
            QDBusConnection c = QDBusConnection::connectToBus(address, name);
            measure(c);
        }
        QDBusConnection::disconnectFromBus(name);
    }

private:
    void measure(QDBusConnection &c)
    {
        const QString service = kw::DBusBridge::serviceName();
        QDBusMessage make = QDBusMessage::createMethodCall(service, kw::DBusBridge::factoryPath(),
                                                           kw::DBusBridge::interfacePrefix() +
                                                               QStringLiteral(".ClassFactory"),
                                                           QStringLiteral("CreateObject"));
        make << QStringLiteral("RovozA.TMSrv");
        const QDBusMessage made = c.call(make, QDBus::Block, 10000);
        if (made.type() != QDBusMessage::ReplyMessage || made.arguments().isEmpty()) {
            failed = true;
            return;
        }
        const QString path = made.arguments().first().value<QDBusObjectPath>().path();
        const QDBusMessage pingCall = QDBusMessage::createMethodCall(
            service, path, QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"));
        const QDBusMessage getCall = QDBusMessage::createMethodCall(
            service, path, kw::DBusBridge::interfacePrefix() + QStringLiteral(".ITMSrv"), QStringLiteral("get_Connected"));
        auto timeCalls = [&](const QDBusMessage &m) {
            QElapsedTimer t;
            t.start();
            for (int i = 0; i < calls; ++i)
                if (c.call(m, QDBus::Block, 10000).type() != QDBusMessage::ReplyMessage)
                    failed = true;
            return double(t.nsecsElapsed()) / 1e9 / calls;
        };
        timeCalls(pingCall);  // both paths warm
        timeCalls(getCall);
        for (int r = 0; r < rounds; ++r) {
            if (r % 2 == 0) {
                ping.push_back(timeCalls(pingCall));
                connected.push_back(timeCalls(getCall));
            } else {
                connected.push_back(timeCalls(getCall));
                ping.push_back(timeCalls(pingCall));
            }
        }
    }
};

void busRoundTrip()
{
    PrivateBus bus;
    if (bus.address().isEmpty()) {
        std::printf("  bus round trip: dbus-daemon did not start\n");
        return;
    }
    RegisterAutomationFactories();
    QDBusConnection server = QDBusConnection::connectToBus(bus.address(), QStringLiteral("bench-server"));
    kw::DBusBridge bridge(server);
    if (!bridge.exportObjects() || !bridge.takeName()) {
        std::printf("  bus round trip: %s\n", qPrintable(bridge.errorString()));
        return;
    }
    BusClient client;
    client.address = bus.address();
    client.calls = envInt("KW_BENCH_BUS_CALLS", kw::bench::sized(2000, 50));
    client.rounds = envInt("KW_BENCH_ROUNDS", kw::bench::sized(5, 1));
    // The server answers in this thread's event loop, as the program's main loop does.
    QEventLoop loop;
    QObject::connect(&client, &QThread::finished, &loop, &QEventLoop::quit);
    client.start();
    loop.exec();
    client.wait();
    bridge.shutdown();
    QDBusConnection::disconnectFromBus(QStringLiteral("bench-server"));
    if (client.failed || client.ping.empty()) {
        std::printf("  bus round trip: a call failed\n");
        return;
    }
    std::vector<double> ratios;
    for (size_t i = 0; i < client.ping.size(); ++i)
        ratios.push_back(client.connected[i] / client.ping[i]);
    std::printf("  bus round trip: median of the rounds' ratios %.2f\n", median(ratios));
    kw::bench::reportFlow({"a call's round trip on the bus: get_Connected of the root object (Peer.Ping of the same "
                           "object)",
                           median(client.connected), median(client.ping), 2.0});
}

}  // namespace

int main(int argc, char **argv)
{
    // The automation objects are widgets' neighbours; the bus needs an event loop.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::printf("ours / isql-fb (or Peer.Ping), real time, alternated rounds (below 1 means faster):\n");
    durableUpserts();
    mirror(false, envInt("KW_BENCH_ROUNDS", kw::bench::sized(5, 1)));
    mirror(true, envInt("KW_BENCH_MIRROR_ROUNDS", kw::bench::sized(3, 1)));
    busRoundTrip();
    return 0;
}
