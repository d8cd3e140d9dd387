// A Firebird server that stops answering (SIGSTOP: a hung server machine, a
// network that drops packets): an attach it leaves unanswered is said as such,
// a thread that waits for its attach keeps its events going and may give it up,
// and work on a thread of its own can be given up at any moment.
#include "platform/fb/BackgroundConnection.h"
#include "platform/fb/Database.h"
#include "platform/fb/Events.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"
#include "support/FbTestDatabase.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace kw::fb;

namespace {

using kw::test::ResumeServerAfter;
using kw::test::runEventsUntil;

const QStringList kRead = {QStringLiteral("read"), QStringLiteral("read_committed"), QStringLiteral("rec_version")};
const QStringList kWrite = {QStringLiteral("write"), QStringLiteral("nowait"), QStringLiteral("rec_version"),
                            QStringLiteral("read_committed")};

qint64 countRows(Database &db, const QString &sql)
{
    Transaction t(&db, kRead);
    Query q(&db, &t);
    q.setStartTransaction(true);
    q.setSQL(sql);
    q.execQuery();
    const qint64 n = q.value(0).toInt64();
    t.commit();
    return n;
}

class PausedServerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        server = new kw::test::FirebirdServer;
        if (!server->start()) {
            startError = server->errorString();
            delete server;
            server = nullptr;
            return;
        }
        name = server->createDatabase(QStringLiteral("silent.fdb"));
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override { ASSERT_NE(server, nullptr) << startError.toStdString(); }
    void TearDown() override
    {
        if (server)
            server->resume();
        // What a test gave up ends once the server answers again.
        EXPECT_TRUE(waitForConnectionThreads(std::chrono::seconds(60)));
    }
    static QString serverName() { return QStringLiteral("127.0.0.1/%1").arg(server->port()); }

    static kw::test::FirebirdServer *server;
    static QString startError, name;
};
kw::test::FirebirdServer *PausedServerTest::server = nullptr;
QString PausedServerTest::startError, PausedServerTest::name;

// The client gives up an attach that a silent server leaves unanswered; that is
// said as a server that did not answer (naming it, the client's text as the
// detail), not as a refusal, and the server is asked again once it answers.
TEST_F(PausedServerTest, AnAttachTheServerLeavesUnansweredIsSaidAsSuch)
{
    EXPECT_EQ(serverOfDatabaseName(name), serverName());
    server->pause();
    Database db;
    server->configure(db, name);
    db.setConnectTimeout(2);
    QElapsedTimer clock;
    clock.start();
    try {
        db.open();
        ADD_FAILURE() << "a silent server was connected";
    } catch (const FbError &e) {
        EXPECT_EQ(e.kind(), FbErrorKind::NoAnswer) << e.message().toStdString();
        EXPECT_TRUE(e.sentence().startsWith(
            QStringLiteral("Сервер базы данных %1 не ответил за 2 с: подключение не установлено.").arg(serverName())))
            << e.message().toStdString();
        EXPECT_TRUE(e.serverText().contains(QStringLiteral("connection rejected"))) << e.message().toStdString();
        EXPECT_FALSE(e.message().contains(FbError::generalSentence())) << e.message().toStdString();
    }
    EXPECT_LT(clock.elapsed(), 30000);
    server->resume();
    db.setConnectTimeout(180);
    ASSERT_NO_THROW(db.open());
    EXPECT_EQ(countRows(db, QStringLiteral("select count(*) from rdb$database")), 1);
}

// With a wait in place the attach runs on a helper thread: the thread that asked
// keeps its events going (its timers fire), is told which server it waits for,
// and gets the connection, usable on its own thread, once the server answers.
TEST_F(PausedServerTest, AWaitedAttachLetsTheEventsGoOnAndEndsWhenTheServerAnswers)
{
    server->pause();
    ResumeServerAfter safety(server->processId(), std::chrono::milliseconds(40000));
    QString waitedFor;
    int ticks = 0;
    bool endedBeforeResume = false;
    const AttachWaitScope scope([&](const QString &server, const std::function<bool()> &ended) {
        waitedFor = server;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
        tick.start(50);
        // Events run while the server is silent; then it answers.
        runEventsUntil([] { return false; }, 1500);
        endedBeforeResume = ended();
        PausedServerTest::server->resume();
        return runEventsUntil(ended, 30000);
    });
    Database db;
    server->configure(db, name);
    db.open();
    EXPECT_FALSE(safety.fired());
    EXPECT_EQ(waitedFor, serverName());
    EXPECT_FALSE(endedBeforeResume);
    EXPECT_GE(ticks, 10);
    ASSERT_TRUE(db.connected());
    EXPECT_EQ(countRows(db, QStringLiteral("select count(*) from rdb$database")), 1);
}

// An attach given up raises NoAnswer at once; the connection the helper makes
// once the server answers is dropped, not left on the server.
TEST_F(PausedServerTest, AGivenUpAttachRaisesNoAnswerAndLeavesNoConnection)
{
    Database watcher;
    server->configure(watcher, name);
    watcher.open();
    const QString others = QStringLiteral("select count(*) from mon$attachments where mon$attachment_id <> "
                                          "current_connection and mon$remote_protocol is not null");
    const qint64 before = countRows(watcher, others);
    server->pause();
    {
        const AttachWaitScope scope([](const QString &, const std::function<bool()> &ended) {
            return runEventsUntil(ended, 500);
        });
        Database db;
        server->configure(db, name);
        QElapsedTimer clock;
        clock.start();
        try {
            db.open();
            ADD_FAILURE() << "a silent server was connected";
        } catch (const FbError &e) {
            EXPECT_TRUE(e.isNoAnswer()) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QStringLiteral("ожидание прекращено"))) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(serverName())) << e.message().toStdString();
        }
        EXPECT_LT(clock.elapsed(), 5000);
        EXPECT_FALSE(db.connected());
    }
    server->resume();
    ASSERT_TRUE(waitForConnectionThreads(std::chrono::seconds(60)));
    qint64 after = -1;
    for (int i = 0; i < 100 && (after = countRows(watcher, others)) != before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(after, before);
}

// Work on a thread of its own: done whole with a live server; given up while it
// waits for a silent one (in its attach, or in a statement of a connection made
// before the server went silent), its thread ends at once and says so.
TEST_F(PausedServerTest, BackgroundWorkIsDoneOrGivenUpWithoutWaitingForTheServer)
{
    Database settings;
    server->configure(settings, name);
    std::atomic<qint64> tables{0};
    auto done = BackgroundConnection::start(settings, [&](Database &db) {
        tables = countRows(db, QStringLiteral("select count(*) from rdb$relations where rdb$system_flag = 0"));
    });
    ASSERT_TRUE(runEventsUntil([&] { return done->ended(); }, 60000));
    EXPECT_FALSE(done->error());
    EXPECT_GT(tables.load(), 10);

    // In a statement: the work waits until the server is silent, then asks it.
    std::promise<void> silent;
    std::shared_future<void> silentNow = silent.get_future().share();
    std::atomic<bool> connected{false}, asking{false};
    auto inStatement = BackgroundConnection::start(settings, [&, silentNow](Database &db) {
        connected = true;
        silentNow.wait();
        asking = true;
        countRows(db, QStringLiteral("select count(*) from rdb$relations"));
    });
    // Connected before the server goes silent.
    ASSERT_TRUE(runEventsUntil([&] { return connected.load(); }, 60000));
    {
        ResumeServerAfter safety(server->processId(), std::chrono::milliseconds(30000));
        server->pause();
        silent.set_value();
        ASSERT_TRUE(runEventsUntil([&] { return asking.load(); }, 60000));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(inStatement->ended());
        QElapsedTimer clock;
        clock.start();
        inStatement->giveUp();
        EXPECT_TRUE(runEventsUntil([&] { return inStatement->ended(); }, 20000));
        EXPECT_LT(clock.elapsed(), 2000);
        EXPECT_TRUE(inStatement->givenUp());
        EXPECT_TRUE(inStatement->error());
        EXPECT_FALSE(safety.fired());

        // In its attach: the attempt ends with its connect time-out and is not made again.
        Database quick;
        server->configure(quick, name);
        quick.setConnectTimeout(2);
        auto inAttach = BackgroundConnection::start(quick, [](Database &) { ADD_FAILURE() << "connected"; });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_FALSE(inAttach->ended());
        inAttach->giveUp();
        EXPECT_TRUE(runEventsUntil([&] { return inAttach->ended(); }, 10000));
        EXPECT_TRUE(inAttach->error());
        EXPECT_FALSE(safety.fired());
    }
}

// The closing of a program: once it gives its servers up, whatever waits for the
// silent server ends at the time given: the cancel of an event request, the
// rollback and the detach on this thread, a statement of another thread's
// connection, background work in a statement or in an attach left unanswered.
// No connection is opened or tried again after that. The server, when it goes
// on, finds the connections closed and keeps nothing of their work, as for a
// program that was killed.
TEST_F(PausedServerTest, ClosingGivesUpAServerThatStoppedAnswering)
{
    const QString closing = server->createDatabase(QStringLiteral("closing.fdb"));
    Database db;
    server->configure(db, closing);
    db.open();
    Events events(&db);
    events.setEventNames({QStringLiteral("Incoming Mail"), QStringLiteral("New Message")});
    events.registerEvents();
    Transaction tr(&db, kWrite);
    Query q(&db, &tr);
    q.setStartTransaction(true);
    q.setSQL(QStringLiteral("insert into lockers (name) values ('первый')"));
    q.execQuery();

    // Another thread's connection (a mail thread, a transfer) runs a statement into the silence.
    std::atomic<int> worker{0};  // 1 connected, 2 ended with a lost connection, 3 otherwise
    std::atomic<bool> paused{false};
    std::thread thread([&] {
        Database own;
        server->configure(own, closing);
        try {
            own.open();
            Transaction t(&own, kWrite);
            Query w(&own, &t);
            w.setStartTransaction(true);
            w.setSQL(QStringLiteral("insert into lockers (name) values ('второй')"));
            w.execQuery();
            worker = 1;
            while (!paused)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            w.setSQL(QStringLiteral("select count(*) from lockers"));
            w.execQuery();
            worker = 3;
        } catch (const FbError &e) {
            worker = e.isLostConnection() ? 2 : 3;
        }
        own.close();
    });
    while (worker == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (worker != 1) {
        thread.join();
        FAIL() << "the other thread's connection did not work";
    }
    // Work on a thread of its own that nobody gives up: one asks the silent server
    // in a statement, one attaches to it and is left unanswered (and asks again).
    Database settings;
    server->configure(settings, closing);
    std::promise<void> silent;
    std::shared_future<void> silentNow = silent.get_future().share();
    std::atomic<bool> inStatementConnected{false};
    auto inStatement = BackgroundConnection::start(settings, [&, silentNow](Database &own) {
        inStatementConnected = true;
        silentNow.wait();
        countRows(own, QStringLiteral("select count(*) from rdb$relations"));
    });
    ASSERT_TRUE(runEventsUntil([&] { return inStatementConnected.load(); }, 60000));

    server->pause();
    paused = true;
    silent.set_value();
    Database quick;
    server->configure(quick, closing);
    quick.setConnectTimeout(2);
    auto inAttach = BackgroundConnection::start(quick, [](Database &) { ADD_FAILURE() << "connected"; });
    // A client that waits for ever fails the test instead of holding it: the
    // server goes on after a minute.
    std::atomic<bool> closed{false};
    std::thread rescue([&] {
        for (int i = 0; i < 600 && !closed; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        server->resume();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The tests after this one open connections again, whatever happens here.
    struct TakeBack {
        ~TakeBack() { stopGivingUpServers(); }
    } takeBack;
    const auto asked = std::chrono::steady_clock::now();
    giveUpServersAfter(std::chrono::seconds(2));
    events.unregisterEvents();
    db.close();
    thread.join();
    const auto waited = std::chrono::steady_clock::now() - asked;
    Database late;
    server->configure(late, closing);
    EXPECT_THROW(late.open(), FbError);
    // The background work ends by itself, its attach not made again.
    EXPECT_TRUE(runEventsUntil([&] { return inStatement->ended() && inAttach->ended(); }, 15000));
    closed = true;
    rescue.join();
    EXPECT_TRUE(inStatement->error());
    EXPECT_TRUE(inAttach->error());
    EXPECT_FALSE(inStatement->givenUp());
    EXPECT_FALSE(inAttach->givenUp());

    EXPECT_GE(waited, std::chrono::milliseconds(1500));
    EXPECT_LT(waited, std::chrono::seconds(30)) << "the closing waited for the server to go on";
    EXPECT_EQ(worker, 2);
    EXPECT_FALSE(tr.active());

    stopGivingUpServers();
    Database check;
    server->configure(check, closing);
    ASSERT_NO_THROW(check.open());
    const QString others = QStringLiteral(
        "select count(*) from mon$attachments where mon$attachment_id <> current_connection "
        "and mon$remote_protocol is not null");
    qint64 left = -1;
    for (int i = 0; i < 300 && left != 0; ++i) {
        if (i > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        left = countRows(check, others);
    }
    EXPECT_EQ(left, 0) << "the server kept the given-up connections";
    EXPECT_EQ(countRows(check, QStringLiteral("select count(*) from lockers where name in ('первый', 'второй')")), 0);
}

}  // namespace
