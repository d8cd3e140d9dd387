// Events, services and lost connections: embedded in-process and through a
// Firebird server started by the test.
#include "platform/fb/Events.h"
#include "platform/fb/Query.h"
#include "platform/fb/Services.h"
#include "support/FbTestDatabase.h"
#include "support/SilentRelay.h"

#include <QProcess>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <ibase.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace kw;
using namespace kw::fb;

namespace {

const QStringList kWrite = {QStringLiteral("write"), QStringLiteral("nowait"), QStringLiteral("rec_version"),
                            QStringLiteral("read_committed")};

void post(Database &db, const QString &event)
{
    Transaction t(&db, kWrite);
    Query q(&db, &t);
    q.setStartTransaction(true);
    q.setSQL(QStringLiteral("execute block as begin post_event '%1'; end").arg(event));
    q.execQuery();
    t.commit();
}

qint64 countRows(Database &db, const QString &sql)
{
    Transaction t(&db, kWrite);
    Query q(&db, &t);
    q.setStartTransaction(true);
    q.setSQL(sql);
    q.execQuery();
    const qint64 n = q.value(0).toInt64();
    t.commit();
    return n;
}

// Ends another connection's attachment as an administrator would.
void killAttachment(Database &killer, qint64 id)
{
    Transaction t(&killer, kWrite);
    Query q(&killer, &t);
    q.setStartTransaction(true);
    q.setSQL(QStringLiteral("delete from mon$attachments where mon$attachment_id = :id"));
    q.setParam(0, id);
    q.execQuery();
    t.commit();
}

}  // namespace

class EmbeddedServicesTest : public kw::test::TempDirTest
{
};

TEST_F(EmbeddedServicesTest, EventsFromAnotherAttachmentArriveOnTheMainThread)
{
    kw::test::TestDatabase base(tmp);
    auto db = base.connect();
    auto other = base.connect();
    Events events(db.get());
    events.setEventNames({QStringLiteral("1"), QStringLiteral("Incoming Mail"), QStringLiteral("NOTIFY_LOGS_INSERT")});
    events.registerEvents();
    QSignalSpy spy(&events, &Events::eventAlert);
    QCoreApplication::processEvents();  // the registration's first delivery fires nothing
    EXPECT_EQ(spy.count(), 0);

    post(*other, QStringLiteral("Incoming Mail"));
    ASSERT_TRUE(spy.wait(10000));
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("Incoming Mail"));
    EXPECT_EQ(spy.at(0).at(1).toInt(), 1);

    // The notification trigger posts its event on commit only.
    spy.clear();
    {
        Transaction t(other.get(), kWrite);
        Query q(other.get(), &t);
        q.setStartTransaction(true);
        q.setSQL(QStringLiteral("insert into notify_logs (msg, notify_log_type) values ('x', 0)"));
        q.execQuery();
        EXPECT_FALSE(spy.wait(300));
        t.commit();
    }
    ASSERT_TRUE(spy.wait(10000));
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("NOTIFY_LOGS_INSERT"));

    events.unregisterEvents();
    spy.clear();
    post(*other, QStringLiteral("Incoming Mail"));
    EXPECT_FALSE(spy.wait(300));
}

// The engine may still hand over a delivery it had under way after a registration is
// cancelled, up to the end of the attachment: it must find its callback alive. Another
// connection keeps posting while registrations are dropped and connections closed, in
// both orders (the data module unregisters first; a window's alerter may go first).
TEST_F(EmbeddedServicesTest, DeliveriesUnderWayWhenARegistrationEndsAreHarmless)
{
    kw::test::TestDatabase base(tmp);
    std::atomic<bool> stop{false};
    std::atomic<int> posted{0};
    std::thread poster([&] {
        auto own = base.connect();
        while (!stop) {
            post(*own, QStringLiteral("Incoming Mail"));
            ++posted;
        }
    });
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        auto db = base.connect();
        auto events = std::make_unique<Events>(db.get());
        events->setEventNames({QStringLiteral("Incoming Mail"), QStringLiteral("NOTIFY_LOGS_INSERT")});
        events->registerEvents();
        QSignalSpy spy(events.get(), &Events::eventAlert);
        ASSERT_TRUE(spy.wait(30000));  // deliveries are coming in
        if (round % 2 == 0) {
            events->unregisterEvents();
            db->close();
            events.reset();
        } else {
            events.reset();
            db->close();
        }
    }
    stop = true;
    poster.join();
    EXPECT_GT(posted.load(), 0);
}

TEST_F(EmbeddedServicesTest, BackupAndRestoreReportVerboseLines)
{
    kw::test::TestDatabase base(tmp);
    {
        auto db = base.connect();
        Transaction t(db.get(), kWrite);
        Query q(db.get(), &t);
        q.setStartTransaction(true);
        q.setSQL(QStringLiteral("insert into lockers (name) values ('сохранено')"));
        q.execQuery();
        t.commit();
    }
    Services svc;
    svc.setUserName(QStringLiteral("SYSDBA"));
    QStringList lines;
    svc.setOnLine([&](const QString &line) { lines << line; });
    const QString fbk = tmp.file(QStringLiteral("copy.fbk"));
    svc.backup(base.path(), fbk);
    EXPECT_TRUE(QFile::exists(fbk));
    EXPECT_GT(lines.size(), 10);
    EXPECT_TRUE(lines.join(QLatin1Char('\n')).contains(QStringLiteral("LOCKERS"))) << lines.join('\n').toStdString();

    lines.clear();
    const QString restored = tmp.file(QStringLiteral("restored.fdb"));
    svc.restore(fbk, restored);
    EXPECT_GT(lines.size(), 10);
    Database db;
    db.setDatabaseName(restored);
    db.setUserName(QStringLiteral("SYSDBA"));
    db.open();
    EXPECT_EQ(countRows(db, QStringLiteral("select count(*) from lockers where name = 'сохранено'")), 1);
    db.close();

    // Restoring over an existing file without "replace" fails with the engine's message.
    EXPECT_THROW(svc.restore(fbk, restored), FbError);
    EXPECT_THROW(svc.backup(tmp.file(QStringLiteral("missing.fdb")), fbk), FbError);
}

// A copy that ends early (half a file, nine tenths, only its start) is
// an error naming the copy as incomplete, never a smaller database.
TEST_F(EmbeddedServicesTest, ACopyCutShortIsRefusedAsIncomplete)
{
    kw::test::TestDatabase base(tmp);
    Services svc;
    svc.setUserName(QStringLiteral("SYSDBA"));
    const QString fbk = tmp.file(QStringLiteral("whole.fbk"));
    svc.backup(base.path(), fbk, false);
    QFile whole(fbk);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    whole.close();
    ASSERT_GT(bytes.size(), 10000);

    struct Case
    {
        const char *name;
        qsizetype size;
    };
    const std::vector<Case> cases = {
        {"half", bytes.size() / 2},
        {"nine tenths", bytes.size() * 9 / 10},
        {"only the start", 100},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString cut = tmp.file(QStringLiteral("cut%1.fbk").arg(n));
        const QString into = tmp.file(QStringLiteral("cut%1.fdb").arg(n++));
        QFile f(cut);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes.left(c.size));
        f.close();
        try {
            svc.restore(cut, into);
            ADD_FAILURE() << "restored from a copy cut short";
        } catch (const FbError &e) {
            EXPECT_TRUE(e.message().startsWith(Services::incompleteBackupText(cut))) << e.message().toStdString();
        }
    }

    // The whole copy still restores, with the closing line in its log.
    QStringList lines;
    svc.setOnLine([&](const QString &line) { lines << line; });
    svc.restore(fbk, tmp.file(QStringLiteral("whole.fdb")));
    EXPECT_TRUE(lines.join('\n').contains(QStringLiteral("finishing, closing, and going home")));
    Database db;
    db.setDatabaseName(tmp.file(QStringLiteral("whole.fdb")));
    db.setUserName(QStringLiteral("SYSDBA"));
    db.open();
    EXPECT_GT(countRows(db, QStringLiteral("select count(*) from rdb$relations where rdb$system_flag = 0")), 50);
    db.close();
}

class FirebirdServerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        server = new kw::test::FirebirdServer;
        if (!server->start()) {
            startError = server->errorString();
            delete server;
            server = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override { ASSERT_NE(server, nullptr) << startError.toStdString(); }

    static kw::test::FirebirdServer *server;
    static QString startError;
};
kw::test::FirebirdServer *FirebirdServerTest::server = nullptr;
QString FirebirdServerTest::startError;

TEST_F(FirebirdServerTest, EventPostedByAnotherProcessArrives)
{
    const QString name = server->createDatabase(QStringLiteral("events.fdb"));
    Database db;
    server->configure(db, name);
    db.open();
    Events events(&db);
    events.setEventNames({QStringLiteral("Message Sent"), QStringLiteral("Outgoing Mail")});
    events.registerEvents();
    QSignalSpy spy(&events, &Events::eventAlert);

    QProcess isql;
    isql.setProcessChannelMode(QProcess::MergedChannels);
    isql.start(QStringLiteral("isql-fb"), {QStringLiteral("-q"), QStringLiteral("-user"), server->user(),
                                           QStringLiteral("-password"), server->password(), name});
    isql.write("SET TERM ^ ;\n"
               "execute block as begin post_event 'Outgoing Mail'; post_event 'Outgoing Mail'; end^\n"
               "SET TERM ; ^\n"
               "commit;\nquit;\n");
    isql.closeWriteChannel();
    ASSERT_TRUE(isql.waitForFinished(30000));
    ASSERT_EQ(isql.exitCode(), 0) << isql.readAll().toStdString();

    ASSERT_TRUE(spy.wait(10000));
    EXPECT_EQ(spy.at(0).at(0).toString(), QStringLiteral("Outgoing Mail"));
    EXPECT_EQ(spy.at(0).at(1).toInt(), 2);
}

TEST_F(FirebirdServerTest, KilledAttachmentIsDetectedAndRestored)
{
    const QString name = server->createDatabase(QStringLiteral("lost.fdb"));
    Database db;
    server->configure(db, name);
    db.setRestoreWait(50);
    db.open();
    const qint64 id = db.attachmentId();
    ASSERT_GT(id, 0);
    QSignalSpy lost(&db, &Database::connectionLost);
    QSignalSpy restored(&db, &Database::connectionRestored);
    Events events(&db);
    events.setEventNames({QStringLiteral("New Message")});
    events.registerEvents();
    QSignalSpy alerts(&events, &Events::eventAlert);

    Transaction tr(&db, kWrite);
    tr.start();

    Database killer;
    server->configure(killer, name);
    killer.open();
    EXPECT_EQ(countRows(killer, QStringLiteral("select count(*) from mon$attachments where mon$attachment_id = %1").arg(id)), 1);
    killAttachment(killer, id);

    Query q(&db, &tr);
    q.setSQL(QStringLiteral("select count(*) from rdb$database"));
    try {
        q.execQuery();
        FAIL() << "the killed attachment still answered";
    } catch (const FbError &e) {
        EXPECT_TRUE(e.isLostConnection()) << e.message().toStdString();
    }
    EXPECT_EQ(lost.count(), 1);
    EXPECT_TRUE(db.isConnectionLost());
    EXPECT_FALSE(tr.active());

    // The connection restores itself after the wait, and registers its events again.
    ASSERT_TRUE(restored.count() > 0 || restored.wait(10000));
    EXPECT_TRUE(db.connected());
    EXPECT_NE(db.attachmentId(), id);
    q.setStartTransaction(true);
    q.execQuery();
    EXPECT_EQ(q.value(0).toInt(), 1);
    ASSERT_TRUE(events.registered());
    post(killer, QStringLiteral("New Message"));
    ASSERT_TRUE(alerts.wait(10000));
    EXPECT_EQ(alerts.at(0).at(0).toString(), QStringLiteral("New Message"));
}

// Work that never returns to the event loop (a long script, a load) still gets its
// connection back: the first use after the restore wait restores it, once, and a
// statement prepared on the old connection is prepared again.
TEST_F(FirebirdServerTest, RestoreIsMadeByTheNextUseWhenTheEventLoopDoesNotRun)
{
    const QString name = server->createDatabase(QStringLiteral("busy.fdb"));
    Database db;
    server->configure(db, name);
    db.setRestoreWait(100);
    db.open();
    const qint64 id = db.attachmentId();
    QSignalSpy restored(&db, &Database::connectionRestored);
    Transaction tr(&db, kWrite);
    Query q(&db, &tr);
    q.setStartTransaction(true);
    q.setSQL(QStringLiteral("select count(*) from rdb$database"));
    q.execQuery();
    q.close();
    tr.commit();
    {
        Database killer;
        server->configure(killer, name);
        killer.open();
        killAttachment(killer, id);
    }
    EXPECT_THROW(q.execQuery(), FbError);
    ASSERT_TRUE(db.isConnectionLost());
    // Before the wait: still lost, no attempt.
    EXPECT_THROW(q.execQuery(), FbError);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    q.execQuery();
    EXPECT_EQ(q.value(0).toInt(), 1);
    q.close();
    tr.commit();
    EXPECT_EQ(restored.count(), 1);
    EXPECT_TRUE(db.connected());
    EXPECT_NE(db.attachmentId(), id);
}

// The server says the connection is gone and then neither answers nor closes
// (a server stuck in its shutdown, a network that swallows packets): whatever the
// statement was, it ends with the lost connection, and the client gives up the
// connection by itself instead of waiting for an answer to the rollback of its
// transactions. Nothing of the transaction is committed. Closing a connection
// whose end nothing has met yet gives it up the same way, without the alert.
TEST(SilentServerTest, LostConnectionEndsTheWorkAtOnceWhateverTheServerDoesNext)
{
    struct Case {
        const char *what;
        std::function<void(Database &, Transaction &, Query &)> step;
        bool meetsTheLostConnection = true;
    };
    const Case cases[] = {
        {"an insert",
         [](Database &, Transaction &, Query &q) {
             q.setSQL(QStringLiteral("insert into lockers (name) values ('второй')"));
             q.execQuery();
         }},
        {"a select",
         [](Database &, Transaction &, Query &q) {
             q.setSQL(QStringLiteral("select count(*) from lockers"));
             q.execQuery();
         }},
        {"the commit", [](Database &, Transaction &tr, Query &) { tr.commit(); }},
        {"a second transaction",
         [](Database &db, Transaction &, Query &) {
             Transaction other(&db, kWrite);
             other.start();
         }},
        {"closing the connection", [](Database &db, Transaction &, Query &) { db.close(); }, false},
    };
    // Plain traffic, so that the relay can tell the server's answer that the
    // connection is shut down.
    kw::test::FirebirdServer server;
    server.addFirebirdConf(QStringLiteral("WireCrypt = Disabled\n"));
    ASSERT_TRUE(server.start()) << server.errorString().toStdString();
    const QString name = server.createDatabase(QStringLiteral("silent.fdb"));
    Database killer;
    server.configure(killer, name);
    killer.open();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kw::test::SilentRelay relay(server.port());
        ASSERT_TRUE(relay.start());
        // Let go only after the reconnect timer's wait: a client still waiting then
        // would have frozen the workstation for good.
        relay.setReleaseAfter(Database().restoreWait());
        QString viaRelay = name;
        viaRelay.replace(QStringLiteral("/%1:").arg(server.port()), QStringLiteral("/%1:").arg(relay.port()));
        Database db;
        server.configure(db, viaRelay);
        db.open();
        QSignalSpy lost(&db, &Database::connectionLost);
        Transaction tr(&db, kWrite);
        Query q(&db, &tr);
        tr.start();
        q.setSQL(QStringLiteral("insert into lockers (name) values ('первый')"));
        q.execQuery();

        relay.silenceAfterServerSends(kw::test::SilentRelay::statusCode(isc_att_shutdown));
        killAttachment(killer, db.attachmentId());
        if (c.meetsTheLostConnection) {
            try {
                c.step(db, tr, q);
                ADD_FAILURE() << "the killed attachment still answered";
            } catch (const FbError &e) {
                EXPECT_TRUE(e.isLostConnection()) << e.message().toStdString();
            }
        } else {
            c.step(db, tr, q);
        }
        EXPECT_EQ(lost.count(), c.meetsTheLostConnection ? 1 : 0);
        EXPECT_FALSE(tr.active());
        db.close();
        ASSERT_EQ(relay.silenced(), 1) << "the server's answer was not seen";
        for (int i = 0; i < 600 && relay.hungUpByClient() + relay.releasedByRelay() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(relay.hungUpByClient(), 1);
        EXPECT_EQ(relay.releasedByRelay(), 0);
        EXPECT_EQ(countRows(killer, QStringLiteral("select count(*) from lockers where name in ('первый', 'второй')")),
                  0);
    }
}

TEST_F(FirebirdServerTest, BackupThroughTheServer)
{
    const QString name = server->createDatabase(QStringLiteral("backup.fdb"));
    const QString path = name.mid(name.indexOf(QLatin1Char(':')) + 1);
    Services svc;
    svc.setServer(QStringLiteral("127.0.0.1/%1").arg(server->port()));
    svc.setUserName(server->user());
    svc.setPassword(server->password());
    QStringList lines;
    svc.setOnLine([&](const QString &line) { lines << line; });
    {
        Database db;
        server->configure(db, name);
        db.open();
        Transaction t(&db, kWrite);
        Query q(&db, &t);
        q.setStartTransaction(true);
        q.setSQL(QStringLiteral("insert into lockers (name) values ('Кириллица') returning name"));
        q.execQuery();
        EXPECT_EQ(q.value(0).toString(), QStringLiteral("Кириллица"));
        t.commit();
    }
    const QString fbk = server->root() + QStringLiteral("/backup.fbk");
    svc.backup(path, fbk);
    EXPECT_TRUE(QFile::exists(fbk));
    EXPECT_FALSE(lines.isEmpty());
    svc.setPassword(QStringLiteral("wrong"));
    try {
        svc.backup(path, fbk);
        FAIL();
    } catch (const FbError &e) {
        EXPECT_FALSE(e.message().isEmpty());
    }
}
