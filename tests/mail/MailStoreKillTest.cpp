// A workstation stopped hard (SIGKILL, as a power cut would) while it stores
// received mail, stores outgoing mail or records mail as sent: the next run
// finishes the work, and every message is in the database once and whole.

#include "mail/TolmarMailPackage.h"
#include "mail/TolmarMessage.h"
#include "platform/fb/Database.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"
#include "support/FbSql.h"
#include "support/FbTestDatabase.h"
#include "support/QStringPrint.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

#include <QFileInfo>
#include <QProcess>
#include <QSet>

#include <gtest/gtest.h>

namespace {

struct Row
{
    qint64 id = 0;
    int folder = 0;
    QString messageId;
    bool sent = false;
    QByteArray body;
    qint64 size = 0;
};

class MailStoreKillTest : public kw::test::TempDirTest, public ::testing::WithParamInterface<int>
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        db = std::make_unique<kw::test::TestDatabase>(tmp);
    }

    QString writer() const { return kw::test::binaryDir() + QStringLiteral("/bin/mail_store_writer"); }

    // Runs the writer; with killAfter > 0 it is killed once that many lines came.
    // Returns the lines it printed.
    QStringList runWriter(const QStringList &args, int killAfter = 0)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::SeparateChannels);
        p.start(writer(), QStringList{db->path()} + args);
        EXPECT_TRUE(p.waitForStarted()) << p.errorString().toStdString();
        QByteArray out;
        while (p.state() == QProcess::Running) {
            p.waitForReadyRead(100);
            out += p.readAllStandardOutput();
            if (killAfter > 0 && out.count('\n') >= killAfter) {
                p.kill();
                break;
            }
        }
        p.waitForFinished(-1);
        out += p.readAllStandardOutput();
        if (killAfter == 0) {
            EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        }
        QStringList lines = QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // A line cut by the kill is no report of a finished step.
        if (!out.endsWith('\n') && !lines.isEmpty())
            lines.removeLast();
        return lines;
    }

    QList<Row> rows()
    {
        auto conn = db->connect();
        kw::fb::Transaction t(conn.get(), {QStringLiteral("read"), QStringLiteral("read_committed")});
        kw::fb::Query q(conn.get(), &t);
        q.setStartTransaction(true);
        q.setSQL(QStringLiteral("select id, folder_type, messageid, sent, body, msg_size from mail_messages order by id"));
        QList<Row> out;
        for (q.execQuery(); !q.eof(); q.next()) {
            Row r;
            r.id = q.asInt64(0);
            r.folder = int(q.asInt64(1));
            r.messageId = q.isNull(2) ? QString() : q.asString(2);
            r.sent = !q.isNull(3);
            r.body = q.isNull(4) ? QByteArray() : q.asBytes(4);
            r.size = q.isNull(5) ? -1 : q.asInt64(5);
            out << r;
        }
        q.close();
        t.commit();
        return out;
    }

    // Every stored message is whole: its text as long as recorded, and it reads back
    // as exchange mail with a digest that matches.
    void expectWhole(const Row &r)
    {
        EXPECT_EQ(r.size, r.body.size()) << "row " << r.id;
        TTolmarMessage m;
        m.LoadFromBytes(r.body);
        m.CheckTolmarMessage();
        EXPECT_TRUE(m.IsTolmarMessage) << "row " << r.id;
        EXPECT_EQ(m.MessageType, QStringLiteral("WR")) << "row " << r.id;
        EXPECT_EQ(m.Body.value(1), QString(200, QLatin1Char('x'))) << "row " << r.id;
    }

    std::unique_ptr<kw::test::TestDatabase> db;
};

// After how many printed lines the writer is killed: before its first report, in
// the first steps, and well into the run.
INSTANTIATE_TEST_SUITE_P(KillPoints, MailStoreKillTest, ::testing::Values(1, 4, 25),
                         [](const ::testing::TestParamInfo<int> &i) {
                             return "AfterLine" + std::to_string(i.param);
                         });

TEST_P(MailStoreKillTest, ReceivedMailFetchedAgainAfterAKillIsStoredOnce)
{
    if (!QFileInfo::exists(writer()))
        GTEST_SKIP() << "mail_store_writer is not built";
    const QStringList first = runWriter({QStringLiteral("receive"), QStringLiteral("0"), QStringLiteral("1000")},
                                        GetParam());
    ASSERT_GE(first.size(), GetParam());
    // The mailbox still holds everything (the messages were not removed from the
    // server), so the next run fetches them all again.
    runWriter({QStringLiteral("receive"), QStringLiteral("0"), QStringLiteral("60")});

    QSet<QString> ids;
    for (const Row &r : rows()) {
        EXPECT_EQ(r.folder, 1) << "row " << r.id;
        EXPECT_FALSE(ids.contains(r.messageId)) << "stored twice: " << r.messageId.toStdString();
        ids.insert(r.messageId);
        expectWhole(r);
    }
    for (int n = 0; n <= 60; ++n)
        EXPECT_TRUE(ids.contains(QStringLiteral("<%1@peer.example>").arg(n))) << "lost message " << n;
}

TEST_P(MailStoreKillTest, OutgoingMailInterruptedIsKeptWholeAndSentByTheNextRun)
{
    if (!QFileInfo::exists(writer()))
        GTEST_SKIP() << "mail_store_writer is not built";
    const QStringList lines = runWriter({QStringLiteral("send"), QStringLiteral("1000")}, GetParam());
    QSet<qint64> stored, sent;
    for (const QString &l : lines) {
        const QStringList w = l.split(QLatin1Char(' '));
        ASSERT_EQ(w.size(), 2) << l.toStdString();
        (w[0] == QLatin1String("stored") ? stored : sent).insert(w[1].toLongLong());
    }

    QList<Row> before = rows();
    QSet<qint64> present;
    for (const Row &r : before) {
        present.insert(r.id);
        // A row is in the outbox or sent with its time and Message-Id, nothing between.
        if (r.folder == 4) {
            EXPECT_TRUE(r.sent) << "row " << r.id;
            EXPECT_FALSE(r.messageId.isEmpty()) << "row " << r.id;
        } else {
            EXPECT_EQ(r.folder, 3) << "row " << r.id;
            EXPECT_FALSE(r.sent) << "row " << r.id;
            EXPECT_FALSE(sent.contains(r.id)) << "reported sent, still waiting: row " << r.id;
        }
        expectWhole(r);
    }
    for (qint64 id : stored)
        EXPECT_TRUE(present.contains(id)) << "reported stored, lost: row " << id;
    // At most the one message being written when the kill came was stored unreported.
    EXPECT_LE(before.size(), stored.size() + 1);

    // The next run sends what waits, each message with the Message-Id it was stored with.
    runWriter({QStringLiteral("resend")});
    const QList<Row> after = rows();
    ASSERT_EQ(after.size(), before.size());
    QSet<QString> messageIds;
    for (int i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].folder, 4) << "row " << after[i].id;
        EXPECT_TRUE(after[i].sent) << "row " << after[i].id;
        EXPECT_EQ(after[i].body, before[i].body) << "row " << after[i].id;
        TTolmarMessage m;
        m.LoadFromBytes(after[i].body);
        EXPECT_EQ(after[i].messageId, m.MsgId) << "row " << after[i].id;
        EXPECT_FALSE(messageIds.contains(m.MsgId)) << m.MsgId.toStdString();
        messageIds.insert(m.MsgId);
    }
}

} // namespace

namespace {

// A package run killed at any point leaves the partner's sent point where the last
// stored package ends: the ranges of the stored packages follow each other without
// a gap, and the next run goes on from there.
TEST_P(MailStoreKillTest, PackageRunKilledLeavesThePointWithTheLastStoredPackage)
{
    if (!QFileInfo::exists(writer()))
        GTEST_SKIP() << "mail_store_writer is not built";
    {
        auto conn = db->connect();
        const QStringList words = {QStringLiteral("write"), QStringLiteral("read_committed")};
        for (const char *sql :
             {"update db_vars set my_id = 1001",
              "insert into subscriber (id, name, tolmar_mail, subscriber_type) values (1001, 'Склад', 'whs@example.ru', 2)",
              "insert into subscriber (id, name, tolmar_mail, subscriber_type) values (1002, 'Аптека', 'a5@example.ru', 1)",
              "insert into prices_header (id, can_use) values (40, 1)",
              "insert into prices (id, id_prices_header, price) values (41, 40, 1)"})
            kw::test::execSql(*conn, words, QString::fromUtf8(sql));
    }
    const auto check = [this] {
        auto conn = db->connect();
        const QStringList words = {QStringLiteral("read"), QStringLiteral("read_committed")};
        const kw::Variant point = kw::test::firstValue(
            *conn, words, QStringLiteral("select sync_sid from sync where package_type = 'WR' and id_org = 1002"));
        qint64 last = 0;
        for (const Row &r : rows()) {
            TTolmarMessage m;
            m.LoadFromBytes(r.body);
            TTolmarMailPackage p;
            p.LoadFromMessage(m);
            EXPECT_EQ(p.LastSID(), last) << "row " << r.id;
            last = p.CurrentSID();
        }
        if (last == 0) {
            EXPECT_TRUE(point.isNull());
        } else {
            EXPECT_EQ(point.toInt64(), last);
        }
    };
    runWriter({QStringLiteral("packages"), QStringLiteral("30")}, GetParam());
    check();
    runWriter({QStringLiteral("packages"), QStringLiteral("2")});
    check();
}

} // namespace
