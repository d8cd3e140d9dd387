// The mail checker against a real dovecot on loopback and a real database: what it
// stores, what it deletes on the server, what it writes into the journal, and that
// nothing is lost or doubled when a run fails or is stopped hard.

#include "mail/CheckGetMailThreadUnit.h"
#include "mail/ThreadSafeLoggerUnit.h"
#include "mail/TolmarMessage.h"
#include "platform/fb/Database.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"
#include "platform/rtl/CodePages.h"
#include "support/FbSql.h"
#include "support/FbTestDatabase.h"
#include "support/LoopbackServer.h"
#include "support/Pop3Server.h"
#include "support/QStringPrint.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QDateTime>
#include <QRegularExpression>
#include <QEventLoop>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

const QString kUser = QStringLiteral("whs");

TkwMailAddress addr(const QString &box)
{
    TkwMailAddress a;
    a.Address = box;
    return a;
}

// An exchange message as a partner's workstation writes it; padded with filler
// lines to exactly `size` bytes when a size is given.
QByteArray exchangeMessage(const QString &subject, int size = 0)
{
    TTolmarMessage m;
    m.MessageType = QStringLiteral("W");
    m.From = {addr(QStringLiteral("rtl@example.org"))};
    m.Recipients = {addr(QStringLiteral("whs@example.org"))};
    m.Subject = subject;
    m.Date = TDateTime::fromQDateTime(QDateTime(QDate(2026, 12, 7), QTime(10, 0, 0)));
    const QStringList text{QStringLiteral("Прайс-лист"), QStringLiteral(".точка в начале")};
    m.Body = text;
    QByteArray bytes = m.SaveToBytes();
    qint64 fill = 0;
    for (int round = 0; size > 0 && bytes.size() != size && round < 4; ++round) {
        fill += size - bytes.size();
        // Lines of 76 characters and CR LF, the last one taking the rest.
        qint64 full = fill / 78, rest = fill % 78;
        if (rest == 1 && full > 0) {
            --full;
            rest += 78;
        }
        QStringList body = text;
        for (qint64 i = 0; i < full; ++i)
            body << QString(76, QLatin1Char('x'));
        if (rest >= 2)
            body << QString(int(rest - 2), QLatin1Char('y'));
        m.Body = body;
        bytes = m.SaveToBytes();
    }
    return bytes;
}

QByteArray plainMail(const QByteArray &subject, bool withId = true)
{
    QByteArray m = "From: someone@example.org\r\nTo: whs@example.org\r\nSubject: " + subject + "\r\n";
    if (withId)
        m += "Message-Id: <" + subject + "@example.org>\r\n";
    return m + "Date: Mon, 7 Dec 2026 10:00:00 +0300\r\n\r\nHello\r\n";
}

struct Row
{
    QString messageId;
    QString subject;
    QByteArray body;
    qint64 size = 0;
};

struct RunResult
{
    QString mailError;
    int downloaded = -1;
    int connections = -1;
};

class CheckGetMailThreadTest : public kw::test::TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        db = std::make_unique<kw::test::TestDatabase>(tmp);
        SetMailJournalFileName(tmp.file(QStringLiteral("Mail/account_whs.log")));
        server.addUser(kUser);
        server.addUser(QStringLiteral("expired"), QStringLiteral("secret"),
                       QStringLiteral("nologin reason=Password_expired"));
        ASSERT_TRUE(server.start()) << server.errorString().toStdString();
    }

    void TearDown() override
    {
        MailThreadSafeLogger()->CloseLog();
        SetMailJournalFileName(QString());
        TCustomMailThread::PasswordRequest = nullptr;
    }

    TCheckGetMailThread *newChecker(int ioHandlerType = 0)
    {
        auto *t = new TCheckGetMailThread(0, ioHandlerType);
        t->Host = QStringLiteral("127.0.0.1");
        t->Port = ioHandlerType == 1 ? server.tlsPort() : server.port();
        t->UserName = kUser;
        t->Password = QStringLiteral("secret");
        t->CAFile = server.caFile();
        t->SetTimeout(20000);
        const QString path = db->path();
        t->ConfigureDatabase = [path](kw::fb::Database &d) {
            d.setDatabaseName(path);
            d.setUserName(QStringLiteral("SYSDBA"));
        };
        return t;
    }

    // Starts the thread and runs the event loop until it has ended and freed itself.
    RunResult run(TCheckGetMailThread *t)
    {
        RunResult r;
        QEventLoop loop;
        bool done = false;
        t->OnTerminate = [&](TCustomMailThread *self) {
            auto *c = static_cast<TCheckGetMailThread *>(self);
            r.mailError = c->MailError();
            r.downloaded = c->DownloadedMessagesCount();
            r.connections = c->Connections();
            done = true;
            loop.quit();
        };
        QObject::connect(t, &QObject::destroyed, &loop, &QEventLoop::quit);
        t->Resume();
        while (!done)
            loop.exec();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return r;
    }

    RunResult check(bool onlyTolmar = false, bool reconnect = false)
    {
        TCheckGetMailThread *t = newChecker();
        t->OnlyTolmarMail = onlyTolmar;
        t->ReconnectAfterMSG = reconnect;
        return run(t);
    }

    QStringList journal()
    {
        QFile f(tmp.file(QStringLiteral("Mail/account_whs.log")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        const QByteArray bytes = f.readAll();
        EXPECT_TRUE(bytes.isEmpty() || bytes.endsWith("\r\n"));
        return kw::fromWin1251(bytes).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }

    // One journal entry holds the text on one line: a line break of a message (a
    // server's text under its sentence) as a blank, carriage returns left out.
    bool journalHas(QString text, QChar mark = QLatin1Char(' '))
    {
        text.remove(QLatin1Char('\r'));
        text.replace(QLatin1Char('\n'), QLatin1Char(' '));
        for (const QString &line : journal())
            if (line.startsWith(mark) && line.endsWith(QStringLiteral(" - ") + text))
                return true;
        return false;
    }

    QList<Row> rows()
    {
        auto conn = db->connect();
        kw::fb::Transaction t(conn.get(), {QStringLiteral("read"), QStringLiteral("read_committed")});
        kw::fb::Query q(conn.get(), &t);
        q.setStartTransaction(true);
        q.setSQL(QStringLiteral("select messageid, subject, body, msg_size from mail_messages "
                                "where folder_type = 1 order by id"));
        q.execQuery();
        QList<Row> out;
        while (!q.eof()) {
            Row r;
            r.messageId = q.value(0).toString();
            r.subject = q.value(1).toString();
            r.body = q.asBytes(2);
            r.size = q.value(3).toInt64();
            out << r;
            q.next();
        }
        q.close();
        t.commit();
        return out;
    }

    // The notifications: text, sender, subject and type, joined by "|".
    QStringList notifications()
    {
        auto conn = db->connect();
        kw::fb::Transaction t(conn.get(), {QStringLiteral("read"), QStringLiteral("read_committed")});
        kw::fb::Query q(conn.get(), &t);
        q.setStartTransaction(true);
        q.setSQL(QStringLiteral("select msg, sender, subject, notify_log_type from notify_logs order by id"));
        q.execQuery();
        QStringList out;
        while (!q.eof()) {
            out << q.value(0).toString() + u'|' + q.value(1).toString() + u'|' + q.value(2).toString() + u'|' +
                       q.value(3).toString();
            q.next();
        }
        q.close();
        t.commit();
        return out;
    }

    std::unique_ptr<kw::test::TestDatabase> db;
    kw::test::Pop3Server server;
};

TEST_F(CheckGetMailThreadTest, AnEmptyMailboxLogsTheCountsAndTheEnd)
{
    const RunResult r = check();
    EXPECT_EQ(r.mailError, QString());
    EXPECT_EQ(r.downloaded, 0);
    EXPECT_TRUE(journalHas(QStringLiteral("Получение новой почты")));
    EXPECT_TRUE(journalHas(QStringLiteral("Соединение с POP3 сервером прошло удачно")));
    EXPECT_TRUE(journalHas(QStringLiteral("Аутентификация прошла успешно (Обычный метод)")));
    EXPECT_TRUE(journalHas(QStringLiteral("На сервере писем: 0, из них новых: 0")));
    EXPECT_TRUE(journalHas(QStringLiteral("Соединение завершено - получено писем: 0"))) << journal().join('\n').toStdString();
    // Each entry: the mark, then "date, time: FETCH - text".
    for (const QString &line : journal())
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[ <!]\\d\\d\\.\\d\\d\\.\\d{2,4}, \\d{1,2}:\\d\\d:\\d\\d: FETCH - "))
                        .match(line)
                        .hasMatch())
            << line.toStdString();
    EXPECT_TRUE(rows().isEmpty());
}

TEST_F(CheckGetMailThreadTest, MessagesAreStoredByteExactOnceAndDeletedOnTheServer)
{
    const QList<QByteArray> exchange = {exchangeMessage(QStringLiteral("Первый")),
                                        exchangeMessage(QStringLiteral("Второй")),
                                        exchangeMessage(QStringLiteral("Третий"))};
    for (const QByteArray &m : exchange)
        server.deliver(kUser, m);
    // The first one again (a copy the partner sent twice) and ordinary mail without an id.
    server.deliver(kUser, exchange[0]);
    const QByteArray noId = plainMail("no-id", false);
    server.deliver(kUser, noId);

    const RunResult r = check();
    EXPECT_EQ(r.mailError, QString());
    EXPECT_EQ(r.downloaded, 5);  // the copy is handled too
    EXPECT_TRUE(server.messages(kUser).isEmpty());

    const QList<Row> stored = rows();
    ASSERT_EQ(stored.size(), 4);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(stored[i].body, exchange[i]);
        EXPECT_EQ(stored[i].size, exchange[i].size());
        TTolmarMessage m;
        m.LoadFromBytes(exchange[i]);
        EXPECT_EQ(stored[i].messageId, m.MsgId);
    }
    EXPECT_EQ(stored[3].body, noId);
    EXPECT_EQ(stored[3].messageId, NoMessageIdReplacement(noId));
    EXPECT_TRUE(stored[3].messageId.endsWith(QStringLiteral("@no-message-id>")));

    EXPECT_TRUE(journalHas(QStringLiteral("На сервере писем: 5, из них новых: 5")));
    EXPECT_TRUE(journalHas(QStringLiteral("Соединение завершено - получено писем: 5")));
    EXPECT_TRUE(journalHas(QStringLiteral("Получено письмо от rtl@example.org, размер: %1 байт, тема: \"Первый\"")
                               .arg(exchange[0].size()),
                           QLatin1Char('<')))
        << journal().join('\n').toStdString();
    int already = 0;
    for (const QString &line : journal())
        already += line.contains(QStringLiteral("Message already exists: ID:"));
    EXPECT_EQ(already, 1);

    // A second run finds nothing and stores nothing.
    EXPECT_EQ(check().downloaded, 0);
    EXPECT_EQ(rows().size(), 4);
}

TEST_F(CheckGetMailThreadTest, OnlyExchangeMailIsFetchedAndLongSubjectsAreCut)
{
    const QString longSubject = QString(1500, QChar(u'ж'));
    const QByteArray exchange = exchangeMessage(longSubject);
    server.deliver(kUser, plainMail("advert"));
    server.deliver(kUser, exchange);

    const RunResult r = check(true);
    EXPECT_EQ(r.mailError, QString());
    EXPECT_EQ(r.downloaded, 1);  // the filtered one is not counted
    EXPECT_TRUE(server.messages(kUser).isEmpty());
    EXPECT_TRUE(journalHas(QStringLiteral("Сообщение удалено с сервера (kavit фильтр) - от: <someone@example.org> "
                                          "тема: \"advert\""),
                           QLatin1Char('!')))
        << journal().join('\n').toStdString();

    const QList<Row> stored = rows();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].subject, longSubject.left(1000));
    EXPECT_EQ(stored[0].body, exchange);
    // The filtered mail was never fetched whole.
    EXPECT_TRUE(server.log().contains("retr=1/")) << server.log().toStdString();
}

TEST_F(CheckGetMailThreadTest, LargeMessagesAreFetchedOverSeveralConnections)
{
    for (const QString &s : {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}) {
        const QByteArray m = exchangeMessage(s, 60000);
        ASSERT_EQ(m.size(), 60000);
        server.deliver(kUser, m);
    }
    const RunResult r = check(false, true);
    EXPECT_EQ(r.mailError, QString());
    EXPECT_EQ(r.connections, 2);
    EXPECT_EQ(r.downloaded, 3);
    EXPECT_EQ(rows().size(), 3);
    EXPECT_TRUE(server.messages(kUser).isEmpty());
    EXPECT_TRUE(journalHas(QStringLiteral("Соединение завершено - получено писем: 3")));
    EXPECT_EQ(server.log().count("Login: user=<whs>"), 2);
}

// A message over the size limit is decided on by its LIST size: it is never fetched, stays
// on the server, and the journal and one notification name its size and sender.
TEST_F(CheckGetMailThreadTest, MessagesOverTheSizeLimitStayOnTheServerAndAreToldOnce)
{
    const QByteArray small = exchangeMessage(QStringLiteral("small"), 20000);
    const QByteArray big = exchangeMessage(QStringLiteral("big"), 300000);
    server.deliver(kUser, big);
    server.deliver(kUser, small);
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        TCheckGetMailThread *t = newChecker();
        t->MaxMessageSize = 200000;
        const RunResult r = run(t);
        EXPECT_EQ(r.mailError, QString());
        EXPECT_EQ(r.downloaded, round == 1 ? 1 : 0);
        const QList<Row> stored = rows();
        ASSERT_EQ(stored.size(), 1);
        EXPECT_EQ(stored[0].body, small);
        ASSERT_EQ(server.messages(kUser).size(), 1);
        EXPECT_EQ(server.messages(kUser).first(), big);
        int told = 0;
        for (const QString &line : journal())
            told += line.startsWith(QLatin1Char('!')) &&
                    line.endsWith(QStringLiteral("Письмо не получено: размер 300000 байт больше допустимого (200000 байт) - "
                                                 "от: <rtl@example.org> тема: \"big\""));
        EXPECT_EQ(told, round) << journal().join('\n').toStdString();
        const QStringList notes = notifications();
        ASSERT_EQ(notes.size(), 1);
        EXPECT_TRUE(notes[0].startsWith(QStringLiteral("Письмо от rtl@example.org (тема \"big\", размер 300000 байт) не "
                                                       "получено: оно больше наибольшего допустимого размера письма "
                                                       "200000 байт")))
            << notes[0].toStdString();
        EXPECT_TRUE(notes[0].endsWith(QStringLiteral("|rtl@example.org|big|1"))) << notes[0].toStdString();
    }
    // Only the small one was ever fetched whole.
    EXPECT_EQ(server.log().count("retr=1/"), 1) << server.log().toStdString();
}

TEST_F(CheckGetMailThreadTest, AMessageTheDatabaseRefusesStaysOnTheServerAndEndlessReconnectsStop)
{
    auto conn = db->connect();
    kw::test::execSql(*conn, {QStringLiteral("write")},
                      QStringLiteral("create exception test_refused 'refused by the test'"));
    kw::test::execSql(*conn, {QStringLiteral("write")},
                      QStringLiteral("create trigger test_refuse for mail_messages before insert as begin "
                                     "if (new.subject = 'refuse me') then exception test_refused; end"));
    conn->close();
    const QByteArray refused = exchangeMessage(QStringLiteral("refuse me"), 150000);
    const QByteArray fine = exchangeMessage(QStringLiteral("fine"));
    server.deliver(kUser, refused);
    server.deliver(kUser, fine);

    // Without reconnecting: the next message is still taken.
    RunResult r = check();
    EXPECT_TRUE(r.mailError.contains(QStringLiteral("refused by the test"))) << r.mailError.toStdString();
    EXPECT_EQ(r.downloaded, 1);
    EXPECT_TRUE(journalHas(QStringLiteral("Ошибка сетевого протокола нижнего уровня. Сообщение системы: ") +
                               r.mailError + QStringLiteral(" (Save and Delete)"),
                           QLatin1Char('!')))
        << journal().join('\n').toStdString();
    ASSERT_EQ(server.messages(kUser).size(), 1);
    EXPECT_EQ(server.messages(kUser)[0], refused);
    ASSERT_EQ(rows().size(), 1);
    EXPECT_EQ(rows()[0].body, fine);

    // With reconnecting after large messages: the failing large message stops the pass,
    // and a pass that did nothing ends the run instead of reconnecting for ever.
    server.deliver(kUser, exchangeMessage(QStringLiteral("late")));
    r = check(false, true);
    EXPECT_FALSE(r.mailError.isEmpty());
    EXPECT_EQ(r.connections, 1);
    EXPECT_EQ(server.messages(kUser).size(), 2);
    EXPECT_EQ(rows().size(), 1);
}

TEST_F(CheckGetMailThreadTest, AnExpiredPasswordAsksTheMainThreadOnceAndEnds)
{
    server.deliver(QStringLiteral("expired"), plainMail("kept"));
    int asked = 0;
    bool inMainThread = false;
    TCustomMailThread::PasswordRequest = [&](TCustomMailThread *) {
        ++asked;
        inMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        return 0;
    };
    TCheckGetMailThread *t = newChecker();
    t->UserName = QStringLiteral("expired");
    const RunResult r = run(t);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(inMainThread);
    EXPECT_TRUE(r.mailError.startsWith(
        QStringLiteral("Почтовый сервер 127.0.0.1 не принял имя пользователя или пароль.\nСообщение сервера: -ERR ")))
        << r.mailError.toStdString();
    EXPECT_TRUE(r.mailError.contains(QStringLiteral("Password_expired"))) << r.mailError.toStdString();
    EXPECT_TRUE(journalHas(QStringLiteral("Сервер сообщает об ошибке: ") + r.mailError, QLatin1Char('!')))
        << journal().join('\n').toStdString();
    EXPECT_FALSE(journal().join('\n').contains(QStringLiteral("На сервере писем")));
    EXPECT_EQ(server.messages(QStringLiteral("expired")).size(), 1);
    // The password never reaches the journal.
    EXPECT_FALSE(journal().join('\n').contains(QStringLiteral("secret")));
}

TEST_F(CheckGetMailThreadTest, ImplicitTlsWorksOnlyWithTheTrustedCertificate)
{
    const QByteArray m = exchangeMessage(QStringLiteral("tls"));
    server.deliver(kUser, m);

    TCheckGetMailThread *untrusting = newChecker(1);
    untrusting->CAFile.clear();
    RunResult r = run(untrusting);
    EXPECT_FALSE(r.mailError.isEmpty());
    EXPECT_TRUE(journalHas(QStringLiteral("Невозможно соединиться с сервером"), QLatin1Char('!')));
    EXPECT_EQ(server.messages(kUser).size(), 1);

    r = run(newChecker(1));
    EXPECT_EQ(r.mailError, QString());
    EXPECT_EQ(r.downloaded, 1);
    EXPECT_TRUE(server.messages(kUser).isEmpty());
    ASSERT_EQ(rows().size(), 1);
    EXPECT_EQ(rows()[0].body, m);
}

TEST_F(CheckGetMailThreadTest, AProcessKilledAfterACommitLosesAndDoublesNothing)
{
    const QList<QByteArray> sent = {exchangeMessage(QStringLiteral("k1")), exchangeMessage(QStringLiteral("k2")),
                                    exchangeMessage(QStringLiteral("k3"))};
    for (const QByteArray &m : sent)
        server.deliver(kUser, m);

    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(kw::test::binaryDir() + QStringLiteral("/bin/mail_checker_runner"),
            {db->path(), QString::number(server.port()), kUser, QStringLiteral("secret"), server.caFile(),
             tmp.file(QStringLiteral("runner.log")), QStringLiteral("2")});
    ASSERT_TRUE(p.waitForStarted());
    QByteArray out;
    while (!out.contains("stored 2\n") && p.state() == QProcess::Running) {
        p.waitForReadyRead(-1);
        out += p.readAllStandardOutput();
    }
    ASSERT_TRUE(out.contains("stored 2\n")) << out.constData() << p.readAllStandardError().constData();
    p.kill();  // SIGKILL: no QUIT reaches the server
    p.waitForFinished(-1);

    EXPECT_EQ(server.messages(kUser).size(), 3);
    EXPECT_EQ(rows().size(), 2);

    const RunResult r = check();
    EXPECT_EQ(r.mailError, QString());
    EXPECT_EQ(r.downloaded, 3);
    EXPECT_TRUE(server.messages(kUser).isEmpty());
    const QList<Row> stored = rows();
    ASSERT_EQ(stored.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(stored[i].body, sent[i]);
}

TEST_F(CheckGetMailThreadTest, AnUnreachableServerIsLoggedAndNothingChanges)
{
    TCheckGetMailThread *t = newChecker();
    server.stop();
    const RunResult r = run(t);
    EXPECT_FALSE(r.mailError.isEmpty());
    EXPECT_TRUE(journalHas(QStringLiteral("Ошибка сетевого протокола нижнего уровня. Сообщение системы: ") +
                               r.mailError + QStringLiteral(" (ConnectAndLogin)"),
                           QLatin1Char('!')))
        << journal().join('\n').toStdString();
    EXPECT_TRUE(journalHas(QStringLiteral("Невозможно соединиться с сервером"), QLatin1Char('!')));
    EXPECT_FALSE(journal().join('\n').contains(QStringLiteral("Соединение завершено")));
}

// Faults a real server does not make, from a scripted server.
class CheckGetMailFaultTest : public CheckGetMailThreadTest
{
protected:
    QString box() const { return tmp.file(QStringLiteral("fake/box")); }

    std::unique_ptr<kw::test::LoopbackServer> fake(const QStringList &options)
    {
        QDir().mkpath(box());
        auto s = std::make_unique<kw::test::LoopbackServer>(
            QStringLiteral("/usr/bin/python3"),
            QStringList{kw::test::sourceDir() + QStringLiteral("/tests/support/fake_pop3.py"), QStringLiteral("{port}"),
                        box()} +
                options);
        EXPECT_TRUE(s->start()) << s->errorString().toStdString();
        return s;
    }

    void put(const QString &name, const QByteArray &bytes) { tmp.write(QStringLiteral("fake/box/") + name, bytes); }
    int left() const { return int(QDir(box()).entryList(QDir::Files).size()); }

    RunResult checkAt(quint16 port)
    {
        TCheckGetMailThread *t = newChecker();
        t->Port = port;
        return run(t);
    }
};

// A server that offers STLS and refuses it: the run ends before the login with the
// server's answer, told as the server's word; the mailbox keeps its message.
TEST_F(CheckGetMailFaultTest, ARefusedStlsEndsTheRunBeforeTheLogin)
{
    put(QStringLiteral("1"), exchangeMessage(QStringLiteral("kept")));
    auto s = fake({QStringLiteral("--stls"), QStringLiteral("-ERR TLS not available")});
    const RunResult r = checkAt(s->port());
    EXPECT_EQ(r.mailError,
              QStringLiteral("Почтовый сервер 127.0.0.1 предложил защищенное соединение (STLS), но отказал в нем. "
                             "Соединение прервано, имя пользователя и пароль не отправлены.\n"
                             "Сообщение сервера: -ERR TLS not available"));
    EXPECT_EQ(r.downloaded, 0);
    EXPECT_TRUE(journalHas(QStringLiteral("Сервер сообщает об ошибке: ") + r.mailError, QLatin1Char('!')))
        << journal().join('\n').toStdString();
    EXPECT_FALSE(journal().join('\n').contains(QStringLiteral("Ошибка сетевого протокола")));
    EXPECT_EQ(left(), 1);
    const QString commands = QString::fromLatin1(tmp.read(QStringLiteral("fake/commands.log")));
    EXPECT_TRUE(commands.contains(QStringLiteral("STLS"))) << commands.toStdString();
    for (const QString &login : {QStringLiteral("USER"), QStringLiteral("PASS"), QStringLiteral("AUTH")})
        EXPECT_FALSE(commands.contains(login)) << commands.toStdString();
}

TEST_F(CheckGetMailFaultTest, ASizeThatIsNoNumberCountsAsNothingAndTheMessageIsStillTaken)
{
    const QByteArray m = exchangeMessage(QStringLiteral("size"));
    put(QStringLiteral("1"), m);
    auto s = fake({QStringLiteral("--bad-size"), QStringLiteral("1")});
    const RunResult r = checkAt(s->port());
    EXPECT_EQ(r.mailError, QString());
    EXPECT_EQ(r.downloaded, 1);
    EXPECT_EQ(left(), 0);
    const QList<Row> stored = rows();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].body, m);
    EXPECT_EQ(stored[0].size, m.size());  // the size of what came
    EXPECT_TRUE(journalHas(QStringLiteral("Получено письмо от rtl@example.org, размер: 0 байт, тема: \"size\""),
                           QLatin1Char('<')))
        << journal().join('\n').toStdString();
}

// The server stops in the middle of the big message, so the stop always comes while
// its bytes are still awaited, however fast or slow the machine is.
TEST_F(CheckGetMailFaultTest, AnAbortDuringRetrLeavesTheMailboxAndTheNextRunFinishes)
{
    const QByteArray small = exchangeMessage(QStringLiteral("small"));
    const QByteArray big = exchangeMessage(QStringLiteral("big"), 3 * 1024 * 1024);
    put(QStringLiteral("1"), small);
    put(QStringLiteral("2"), big);
    {
        auto s = fake({QStringLiteral("--stall-retr"), QStringLiteral("2")});
        TCheckGetMailThread *t = newChecker();
        t->Port = s->port();
        auto report = t->POP3().OnReadProgress;
        t->POP3().OnReadProgress = [t, report](qint64 bytes) {
            report(bytes);
            if (bytes > 1024 * 1024)
                t->Terminate();  // as the manager stops a running checker
        };
        const RunResult r = run(t);
        EXPECT_FALSE(r.mailError.isEmpty());
    }
    EXPECT_EQ(left(), 2);  // the first one's deletion never took effect
    ASSERT_EQ(rows().size(), 1);
    EXPECT_EQ(rows()[0].body, small);

    auto s = fake({});
    const RunResult r = checkAt(s->port());
    EXPECT_EQ(r.mailError, QString());
    EXPECT_EQ(r.downloaded, 2);
    EXPECT_EQ(left(), 0);
    const QList<Row> stored = rows();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0].body, small);
    EXPECT_EQ(stored[1].body, big);
}

// A server that lists a message smaller than it is: the transfer is read through without
// keeping what is over the limit, the message stays there, and the run goes on.
TEST_F(CheckGetMailFaultTest, AMessageLargerThanItsListedSizeIsNotKept)
{
    const QByteArray liar = exchangeMessage(QStringLiteral("liar"), 300000);
    const QByteArray fine = exchangeMessage(QStringLiteral("fine"));
    put(QStringLiteral("1"), liar);
    put(QStringLiteral("2"), fine);
    auto s = fake({QStringLiteral("--small-size"), QStringLiteral("1")});
    TCheckGetMailThread *t = newChecker();
    t->Port = s->port();
    t->MaxMessageSize = 100000;
    const RunResult r = run(t);
    EXPECT_EQ(r.mailError, QString());
    EXPECT_EQ(r.downloaded, 1);
    EXPECT_EQ(left(), 1);
    const QList<Row> stored = rows();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].body, fine);
    bool told = false;
    for (const QString &line : journal())
        told = told || (line.startsWith(QLatin1Char('!')) && line.contains(QStringLiteral("Письмо не получено: размер ")) &&
                        line.endsWith(QStringLiteral("- от: <rtl@example.org> тема: \"liar\"")));
    EXPECT_TRUE(told) << journal().join('\n').toStdString();
}

TEST_F(CheckGetMailFaultTest, AConnectionDroppedDuringRetrLosesAndDoublesNothing)
{
    const QByteArray first = exchangeMessage(QStringLiteral("first"));
    const QByteArray second = exchangeMessage(QStringLiteral("second"), 20000);
    put(QStringLiteral("1"), first);
    put(QStringLiteral("2"), second);
    {
        auto s = fake({QStringLiteral("--drop-retr"), QStringLiteral("2")});
        const RunResult r = checkAt(s->port());
        EXPECT_FALSE(r.mailError.isEmpty());
        EXPECT_TRUE(journalHas(QStringLiteral("Ошибка сетевого протокола нижнего уровня. Сообщение системы: ") +
                                   r.mailError + QStringLiteral(" (Execute 2)"),
                               QLatin1Char('!')))
            << journal().join('\n').toStdString();
    }
    EXPECT_EQ(left(), 2);  // no QUIT, so the first one's deletion never happened
    EXPECT_EQ(rows().size(), 1);

    auto s = fake({});
    const RunResult r = checkAt(s->port());
    EXPECT_EQ(r.mailError, QString());
    EXPECT_EQ(r.downloaded, 2);
    EXPECT_EQ(left(), 0);
    const QList<Row> stored = rows();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0].body, first);
    EXPECT_EQ(stored[1].body, second);
}

}  // namespace
