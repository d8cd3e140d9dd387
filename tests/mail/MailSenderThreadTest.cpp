// The mail sender against a real aiosmtpd server that delivers into the POP3 rig, and a
// real database: what it sends, what it marks sent, what stays in the outbox.

#include "mail/CheckGetMailThreadUnit.h"
#include "mail/MailSenderThreadUnit.h"
#include "mail/ThreadSafeLoggerUnit.h"
#include "mail/TolmarMailDatamoduleUnit.h"
#include "mail/TolmarMessage.h"
#include "platform/fb/Database.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"
#include "platform/rtl/CodePages.h"
#include "support/FbSql.h"
#include "support/FbTestDatabase.h"
#include "support/Pop3Server.h"
#include "support/QStringPrint.h"
#include "support/SmtpServer.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

// Only Address is filled in; the other fields of the result keep their defaults, which is enough
// for building the headers of a test message.
TkwMailAddress addr(const QString &box)
{
    TkwMailAddress a;
    a.Address = box;
    return a;
}

// Ties a stored row to its message: id is the key in mail_messages, messageId the value expected
// there after sending and in the copy the partner receives.
struct Outgoing
{
    qint64 id = 0;
    QString messageId;
};

// A copy of the sender's results that outlives the thread object. The counters start at -1, so a
// result that was never filled in can't pass for a run that sent nothing, which gives 0.
struct SendResult
{
    QString mailError;
    int sent = -1;
    int connections = -1;
};

// Each test posts rows through conn, runs a sender that opens its own connection to the same
// database, then checks three places: the folder of the rows (3 is the outbox, 4 is sent), what
// the servers recorded, and the journal.
class MailSenderThreadTest : public kw::test::TempDirTest
{
protected:
    // The journal name is set before any sender exists, so the run writes into the temporary
    // folder that journalText reads. The POP3 rig is started before the SMTP server, which was
    // built on it and delivers into its mailboxes.
    void SetUp() override
    {
        TempDirTest::SetUp();
        db = std::make_unique<kw::test::TestDatabase>(tmp);
        conn = db->connect();
        SetMailJournalFileName(tmp.file(QStringLiteral("Mail/account_whs.log")));
        pop3.addUser(QStringLiteral("rtl"));
        ASSERT_TRUE(pop3.start()) << pop3.errorString().toStdString();
        ASSERT_TRUE(smtp.start()) << smtp.errorString().toStdString();
    }

    // The log is closed while its name is still the test's own; the name is cleared only
    // afterwards, so the next test doesn't inherit a journal in this test's folder.
    void TearDown() override
    {
        MailThreadSafeLogger()->CloseLog();
        SetMailJournalFileName(QString());
    }

    // A message in the outbox, stored as the mail store stores it.
    Outgoing post(const QString &subject)
    {
        TTolmarMessage m;
        m.MessageType = QStringLiteral("W");
        m.From = {addr(QStringLiteral("whs@example.org"))};
        m.Recipients = {addr(QStringLiteral("rtl@example.org"))};
        m.Subject = subject;
        // The second line starts with a dot, which SMTP must double on the way out and strip on
        // arrival. A slip there would alter the body, and the digest check on the received copy
        // would notice.
        m.Body = QStringList{QStringLiteral("Прайс-лист"), QStringLiteral(".точка")};
        m.Date = TDateTime::fromQDateTime(QDateTime(QDate(2026, 12, 7), QTime(10, 0, 0)));
        // Serialising comes before the headers, the size and MsgId are read, so the stored row and
        // the returned id describe the same bytes.
        const QByteArray bytes = m.SaveToBytes();
        kw::fb::Transaction t(conn.get(), {QStringLiteral("write")});
        kw::fb::Query q(conn.get(), &t);
        q.setStartTransaction(true);
        q.setSQL(QStringLiteral("execute procedure PRC_MAIL_NEW_MESSAGE(:headers, :subject, :senders, :recipients, "
                                ":msg_type, :msg_size, :body)"));
        q.setParam(QStringLiteral("headers"), m.Headers.Text());
        q.setParam(QStringLiteral("subject"), subject);
        q.setParam(QStringLiteral("senders"), QStringLiteral("whs@example.org"));
        q.setParam(QStringLiteral("recipients"), QStringLiteral("rtl@example.org"));
        q.setParam(QStringLiteral("msg_type"), QStringLiteral("W"));
        q.setParam(QStringLiteral("msg_size"), qint64(bytes.size()));
        // The body is bound as raw bytes through its parameter index, not as text, because it is
        // already an encoded message.
        q.setParamBytes(q.paramIndex(QStringLiteral("body")), bytes);
        q.execQuery();
        // The procedure returns the new row's id in its first column; it is read before the query
        // is closed.
        Outgoing o{q.asInt64(0), m.MsgId};
        q.close();
        // Without the commit the sender, which works over its own connection, would not see the
        // row.
        t.commit();
        return o;
    }

    // Returns a sender that is set up but not started, so a test can still change a field, such as
    // CAFile or UserName, before passing it to run. Type 1 goes to the TLS port, any other value
    // to the plain one.
    TmailSenderThread *newSender(int ioHandlerType = 0)
    {
        auto *t = new TmailSenderThread(0, ioHandlerType);
        t->Host = QStringLiteral("127.0.0.1");
        t->Port = ioHandlerType == 1 ? smtp.tlsPort() : smtp.port();
        t->UserName = QStringLiteral("whs");
        t->Password = QStringLiteral("secret");
        t->CAFile = pop3.caFile();
        t->SetTimeout(20000);
        const QString path = db->path();
        // The path is captured by value, so the callback needs neither the fixture nor this
        // function's locals when the sender calls it later.
        t->ConfigureDatabase = [path](kw::fb::Database &d) {
            d.setDatabaseName(path);
            d.setUserName(QStringLiteral("SYSDBA"));
        };
        return t;
    }

    // Starts the sender and keeps this thread's event loop turning until OnTerminate has reported.
    // The pointer must not be used after the call, since pending deletions are carried out before
    // it returns.
    SendResult run(TmailSenderThread *t)
    {
        SendResult r;
        QEventLoop loop;
        bool done = false;
        // Set before Resume so that even a very short run can't finish unheard. The results are
        // copied here, while the sender still exists.
        t->OnTerminate = [&](TCustomMailSenderThread *self) {
            auto *s = static_cast<TmailSenderThread *>(self);
            r.mailError = s->MailError();
            r.sent = s->SentMessages();
            r.connections = s->Connections();
            done = true;
            loop.quit();
        };
        t->Resume();
        // The flag decides when the wait is over, not the loop's return: a quit that comes before
        // exec has no effect, and waiting on exec alone would then hang.
        while (!done)
            loop.exec();
        // Objects released with deleteLater are destroyed now, not at some later turn of an event
        // loop in the middle of the next step.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return r;
    }

    SendResult send() { return run(newSender()); }

    // Folder of each posted message, by id.
    int folderOf(qint64 id)
    {
        // rec_version: a row another transaction holds is read as committed, not waited for.
        return kw::test::firstValue(*conn,
                                    {QStringLiteral("read"), QStringLiteral("read_committed"), QStringLiteral("rec_version")},
                                    QStringLiteral("select folder_type from mail_messages where id = ?"), {id})
            .toInt();
    }

    // The journal is stored in Windows-1251 and decoded here. A file that can't be opened gives an
    // empty string, so a check that some text is absent also passes when no journal was written.
    QString journalText()
    {
        QFile f(tmp.file(QStringLiteral("Mail/account_whs.log")));
        return f.open(QIODevice::ReadOnly) ? kw::fromWin1251(f.readAll()) : QString();
    }

    // The order of these members matters. Destruction runs backwards, so conn goes before the
    // database it is connected to, and smtp, constructed from pop3, goes before pop3.
    std::unique_ptr<kw::test::TestDatabase> db;
    std::unique_ptr<kw::fb::Database> conn;
    kw::test::Pop3Server pop3;
    kw::test::SmtpServer smtp{pop3};
};

// With nothing to send the sender must finish without an error and without contacting the server;
// the connection counter, the server's records and the journal each confirm it.
TEST_F(MailSenderThreadTest, AnEmptyOutboxMakesNoConnection)
{
    const SendResult r = send();
    EXPECT_EQ(r.mailError, QString());
    EXPECT_EQ(r.sent, 0);
    EXPECT_EQ(r.connections, 0);
    EXPECT_TRUE(smtp.records().isEmpty());
    EXPECT_FALSE(journalText().contains(QStringLiteral("SMTP сервером")));
}

TEST_F(MailSenderThreadTest, TheOutboxReachesThePartnerAndIsMarkedSent)
{
    const QList<Outgoing> posted = {post(QStringLiteral("один")), post(QStringLiteral("два")),
                                    post(QStringLiteral("три"))};
    const SendResult r = send();
    EXPECT_EQ(r.mailError, QString());
    EXPECT_EQ(r.sent, 3);
    // All three messages share one session; a sender that reconnected for each would report 3.
    EXPECT_EQ(r.connections, 1);
    for (const Outgoing &o : posted) {
        EXPECT_EQ(folderOf(o.id), 4);
        // Marking a row as sent must not change its Message-Id, so it is compared with the one
        // returned by post.
        EXPECT_EQ(kw::test::firstValue(*conn, {QStringLiteral("read"), QStringLiteral("read_committed")},
                                       QStringLiteral("select messageid from mail_messages where id = ?"), {o.id})
                      .toString(),
                  o.messageId);
    }
    const QList<QJsonObject> rec = smtp.records();
    ASSERT_EQ(rec.size(), 3);
    for (const QJsonObject &e : rec) {
        EXPECT_TRUE(e.value(QStringLiteral("auth")).toBool());
        EXPECT_EQ(e.value(QStringLiteral("from")).toString(), QStringLiteral("whs@example.org"));
    }
    EXPECT_TRUE(journalText().contains(QStringLiteral("Соединение завершено - отправлено писем: 3")));
    EXPECT_TRUE(journalText().contains(QStringLiteral(": SEND - Отправлено письмо для rtl@example.org (")));

    // The copies carry the type and the Message-Id, and the checker takes them in with
    // their digest intact.
    const QList<QByteArray> arrived = pop3.messages(QStringLiteral("rtl"));
    ASSERT_EQ(arrived.size(), 3);
    // The receiving thread is driven like the sender in run: the callback is set first, then
    // Resume, then a wait on a flag. It logs in as the partner and writes into the same database.
    auto *checker = new TCheckGetMailThread(0, 0);
    checker->Host = QStringLiteral("127.0.0.1");
    checker->Port = pop3.port();
    checker->UserName = QStringLiteral("rtl");
    checker->Password = QStringLiteral("secret");
    checker->CAFile = pop3.caFile();
    const QString path = db->path();
    checker->ConfigureDatabase = [path](kw::fb::Database &d) {
        d.setDatabaseName(path);
        d.setUserName(QStringLiteral("SYSDBA"));
    };
    QEventLoop loop;
    bool done = false;
    checker->OnTerminate = [&](TCustomMailThread *) {
        done = true;
        loop.quit();
    };
    checker->Resume();
    while (!done)
        loop.exec();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    kw::fb::Transaction t(conn.get(), {QStringLiteral("read"), QStringLiteral("read_committed")});
    kw::fb::Query q(conn.get(), &t);
    q.setStartTransaction(true);
    // Folder 1 holds what the checker took in, which separates the copies from the originals now
    // in folder 4. Ordering by id gives the order of arrival, compared below with the order of
    // posting.
    q.setSQL(QStringLiteral("select * from mail_messages where folder_type = 1 order by id"));
    q.execQuery();
    QStringList ids;
    while (!q.eof()) {
        TTolmarMessage m;
        MailStoreLoadRow(q, m);
        EXPECT_TRUE(m.IsTolmarMessage) << m.Subject.toStdString();
        EXPECT_EQ(m.MessageType, QStringLiteral("W"));
        ids << m.MsgId;
        q.next();
    }
    q.close();
    t.commit();
    EXPECT_EQ(ids, (QStringList{posted[0].messageId, posted[1].messageId, posted[2].messageId}));
}

// A 4xx reply about the quota stops the run, while a 550 concerns one message and the run goes on.
// With the second of three refused, the folders become 4, 3, 3 in the first case and 4, 3, 4 in
// the second.
TEST_F(MailSenderThreadTest, RefusalsLeaveMessagesInTheOutbox)
{
    struct Case
    {
        QString reply;
        QList<int> folders;  // of the three messages after the run
        int sent;
        bool paused;
    };
    const QList<Case> cases = {
        {QStringLiteral("452 message sending quota exceeded, try later"), {4, 3, 3}, 1, true},
        {QStringLiteral("550 mailbox unavailable"), {4, 3, 4}, 2, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.reply.toStdString());
        // Both cases share one database and one server, so rows, journal, script and records are
        // cleared first; leftovers would spoil the counts. The server is stopped before its record
        // file is removed.
        kw::test::execSql(*conn, {QStringLiteral("write")}, QStringLiteral("delete from mail_messages"));
        MailThreadSafeLogger()->ClearLog();
        QFile::remove(pop3.root() + QStringLiteral("/smtp_script"));
        smtp.stop();
        QFile::remove(pop3.root() + QStringLiteral("/smtp_record.jsonl"));
        ASSERT_TRUE(smtp.start());
        smtp.script(2, k.reply);
        const QList<Outgoing> posted = {post(QStringLiteral("1")), post(QStringLiteral("2")),
                                        post(QStringLiteral("3"))};
        const SendResult r = send();
        EXPECT_EQ(r.sent, k.sent);
        // The refusal is reported in both cases, even in the second, where the message after the
        // refused one still went out.
        EXPECT_EQ(r.mailError,
                  QStringLiteral("Почтовый сервер 127.0.0.1 не принял письмо.\nСообщение сервера: ") + k.reply);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(folderOf(posted[i].id), k.folders[i]) << i;
        EXPECT_EQ(journalText().contains(QStringLiteral("Отправка приостановлена")), k.paused);
        // The refused row is not left locked: a later change goes through at once.
        kw::test::execSql(*conn, {QStringLiteral("write"), QStringLiteral("nowait")},
                          QStringLiteral("update mail_messages set id = id where id = ?"), {posted[1].id});
    }
}

// The sender meets a locked row in the middle of the outbox: the first message goes, the second
// fails, and the third isn't tried. Once the lock is gone, a second run must send the remaining
// two and not repeat the first.
TEST_F(MailSenderThreadTest, ARowLockedByAnotherSenderEndsTheRunThere)
{
    const QList<Outgoing> posted = {post(QStringLiteral("a")), post(QStringLiteral("b")), post(QStringLiteral("c"))};
    // Another workstation is sending the second one.
    auto other = db->connect();
    kw::fb::Transaction holding(other.get(), {QStringLiteral("write"), QStringLiteral("nowait")});
    kw::fb::Query lock(other.get(), &holding);
    lock.setStartTransaction(true);
    // Setting ID to itself changes no data but makes the transaction hold the row until it ends.
    lock.setSQL(QStringLiteral("update MAIL_MESSAGES set ID = ID where id = :msg_id"));
    lock.setParam(QStringLiteral("msg_id"), posted[1].id);
    lock.execQuery();

    SendResult r = send();
    EXPECT_EQ(r.sent, 1);
    EXPECT_FALSE(r.mailError.isEmpty());
    EXPECT_TRUE(journalText().contains(QStringLiteral("(Sender Execute)"))) << journalText().toStdString();
    EXPECT_EQ(folderOf(posted[0].id), 4);
    EXPECT_EQ(folderOf(posted[1].id), 3);
    EXPECT_EQ(folderOf(posted[2].id), 3);

    // The rollback releases the row. Only then can the next sender take it.
    holding.rollback();
    r = send();
    EXPECT_EQ(r.sent, 2);
    EXPECT_EQ(r.mailError, QString());
    for (const Outgoing &o : posted)
        EXPECT_EQ(folderOf(o.id), 4);
    EXPECT_EQ(smtp.records().size(), 3);  // each went once
}

TEST_F(MailSenderThreadTest, TlsNeedsTheTrustedCertificateAndAuthNeedsAUserName)
{
    const Outgoing o = post(QStringLiteral("tls"));
    TmailSenderThread *untrusting = newSender(1);
    // Without the CA file the test server's certificate can't be verified, so the connection must
    // fail before any message is handed over.
    untrusting->CAFile.clear();
    SendResult r = run(untrusting);
    EXPECT_FALSE(r.mailError.isEmpty());
    EXPECT_TRUE(journalText().contains(QStringLiteral("Невозможно соединиться с сервером")));
    EXPECT_EQ(folderOf(o.id), 3);
    EXPECT_TRUE(smtp.records().isEmpty());

    // This sender keeps the CA file but has no user name: the TLS connection succeeds, no login is
    // attempted, and the message that waited is delivered.
    TmailSenderThread *anonymous = newSender(1);
    anonymous->UserName.clear();
    r = run(anonymous);
    EXPECT_EQ(r.mailError, QString());
    EXPECT_EQ(folderOf(o.id), 4);
    ASSERT_EQ(smtp.records().size(), 1);
    EXPECT_FALSE(smtp.records()[0].value(QStringLiteral("auth")).toBool());
}

TEST_F(MailSenderThreadTest, AConnectionDroppedAfterAMessageIsOpenedAgain)
{
    // The scripted drop is tied to the first message, so the second can go out only over a new
    // connection. The run must recover without reporting an error.
    smtp.script(1, QStringLiteral("drop"));
    const QList<Outgoing> posted = {post(QStringLiteral("x")), post(QStringLiteral("y"))};
    const SendResult r = send();
    EXPECT_EQ(r.mailError, QString());
    EXPECT_EQ(r.sent, 2);
    for (const Outgoing &o : posted)
        EXPECT_EQ(folderOf(o.id), 4);
    EXPECT_EQ(pop3.messages(QStringLiteral("rtl")).size(), 2);
    EXPECT_EQ(smtp.records().size(), 3);  // two messages and the drop, nothing twice
}

// The server's refusals end the run with a Russian sentence and the server's reply, in
// the journal as the server's word, never as a network fault; the messages wait.
TEST_F(MailSenderThreadTest, RefusalsOfTheServerAreToldAsSuchAndTheMessagesWait)
{
    struct Case
    {
        QString command, reply;  // scripted
        // When false, the sender's user name is cleared, so it reaches MAIL without having logged
        // in and meets the 530 reply there.
        bool login;
        QString sentence;
    };
    const QList<Case> cases = {
        {QStringLiteral("mail"), QStringLiteral("530 5.7.0 Authentication required"), false,
         QStringLiteral("Почтовый сервер 127.0.0.1 принимает письма только после входа по имени пользователя и паролю, "
                        "а в настройках отправки почты они не заданы.")},
        {QStringLiteral("starttls"), QStringLiteral("454 4.7.0 TLS not available"), true,
         QStringLiteral("Почтовый сервер 127.0.0.1 предложил защищенное соединение (STARTTLS), но отказал в нем. "
                        "Соединение прервано, имя пользователя, пароль и письма не отправлены.")},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.reply.toStdString());
        kw::test::execSql(*conn, {QStringLiteral("write")}, QStringLiteral("delete from mail_messages"));
        MailThreadSafeLogger()->ClearLog();
        // The server is stopped while its old script and command log are removed, and the new
        // script is set after the restart, so the commands read below belong to this case alone.
        smtp.stop();
        QFile::remove(pop3.root() + QStringLiteral("/smtp_script"));
        QFile::remove(pop3.root() + QStringLiteral("/smtp_commands.jsonl"));
        ASSERT_TRUE(smtp.start());
        smtp.script(k.command, k.reply);
        const QList<Outgoing> posted = {post(QStringLiteral("1")), post(QStringLiteral("2"))};
        TmailSenderThread *t = newSender();
        if (!k.login)
            t->UserName.clear();
        const SendResult r = run(t);
        EXPECT_EQ(r.sent, 0);
        // The error text puts the server's reply on a line of its own, while the journal entry
        // checked below has a space there and stays on one line.
        EXPECT_EQ(r.mailError, k.sentence + QStringLiteral("\nСообщение сервера: ") + k.reply);
        const QString journal = journalText();
        EXPECT_TRUE(journal.contains(QStringLiteral("Сервер сообщает об ошибке: ") + k.sentence +
                                     QStringLiteral(" Сообщение сервера: ") + k.reply))
            << journal.toStdString();
        EXPECT_FALSE(journal.contains(QStringLiteral("Ошибка сетевого протокола"))) << journal.toStdString();
        for (const Outgoing &o : posted)
            EXPECT_EQ(folderOf(o.id), 3);
        EXPECT_TRUE(smtp.records().isEmpty());
        // Nothing of the login went to a server that refused the upgrade; a server that
        // wants a login is asked once, not for every message.
        QStringList commands;
        for (const QJsonObject &c : smtp.commands())
            commands << c.value(QStringLiteral("command")).toString();
        // Both cases begin with STARTTLS. The first then adds a single MAIL although two messages
        // are posted; the second ends at the refused upgrade, with no login command after it.
        QStringList expected{QStringLiteral("STARTTLS")};
        if (k.command == QLatin1String("mail"))
            expected << QStringLiteral("MAIL");
        EXPECT_EQ(commands, expected);
    }
}

}  // namespace
