// The program as an operator runs it from a scheduler: `kavit-whs ... -dispatchmail -EXIT`
// against its own database, a POP3 server and an SMTP server on loopback.

#include "app/tmDBUnit.h"
#include "core/kwCryptUnit.h"
#include "mail/TolmarMessage.h"
#include "platform/fb/Database.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"
#include "platform/os/NetworkState.h"
#include "support/FbSql.h"
#include "support/LoopbackServer.h"
#include "support/Pop3Server.h"
#include "support/QStringPrint.h"
#include "support/SmtpServer.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <csignal>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// With nowait a lock conflict raises an error at once instead of hanging the test. rec_version
// lets a read take the last committed state of a row that another transaction is changing.
const QStringList kWrite{QStringLiteral("write"), QStringLiteral("nowait"), QStringLiteral("read_committed"),
                         QStringLiteral("rec_version")};

// Runs the real program as a child process inside a temporary home. The test and the program meet
// in the database file, the mail servers and the program's output. Tests keep their own connection
// in a short scope, so it is closed before the program starts.
class MailDispatchProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        build = home.file("build");
        QDir().mkpath(build + "/bin");
        // A real copy, not a link, makes the temporary bin the program's own folder. The settings
        // file is written there below, and mainscript.log is looked for there after a run.
        ASSERT_TRUE(QFile::copy(kw::test::binaryDir() + "/bin/kavit-whs", build + "/bin/kavit-whs"));
        ASSERT_TRUE(QFile::link(kw::test::binaryDir() + "/bin/kwdbtool", build + "/bin/kwdbtool"));
        env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        // With these two unset, data and configuration paths are derived from HOME, which now
        // points into the temporary folder, and not from the folders of whoever runs the tests.
        env.remove("XDG_DATA_HOME");
        env.remove("XDG_CONFIG_HOME");
        env.insert("KW_BUILD_DIR", build);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        database = home.file("kavit-whs.fdb");
        QProcess tool;
        tool.setProcessEnvironment(env);
        // Both streams are merged, so the password line is found whichever one carries it, and a
        // failure shows the whole output.
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(build + "/bin/kwdbtool", {"ensure", "--database", database});
        ASSERT_TRUE(tool.waitForFinished(120000));
        const QString out = QString::fromUtf8(tool.readAll());
        ASSERT_EQ(tool.exitCode(), 0) << out.toStdString();
        // The password is the run of non-blank characters after the label. captured(1) is empty if
        // the line is absent, and the assertion below then prints what the tool said.
        password = QRegularExpression(QStringLiteral("administrator password: (\\S+)")).match(out).captured(1);
        ASSERT_FALSE(password.isEmpty()) << out.toStdString();

        pop3.addUser(QStringLiteral("whs"));
        pop3.addUser(QStringLiteral("rtl"));
        ASSERT_TRUE(pop3.start()) << pop3.errorString().toStdString();
        ASSERT_TRUE(smtp.start()) << smtp.errorString().toStdString();
        // The servers' certificate, as an operator names a private authority.
        QFile ini(build + "/bin/kavit-whs.ini");
        // The file is flushed when `ini` goes out of scope at the end of SetUp, before a test
        // starts the program.
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(("[security]\nMailCAFile=" + pop3.caFile() + "\n").toUtf8());
    }

    // The exchange mailbox as the settings window keeps it (table INI, upper-cased names);
    // the passwords under the default key of the program settings. The workstation has its
    // number in the exchange, without which no update package can be made.
    void mailbox(kw::fb::Database &db, quint16 pop3Port = 0)
    {
        // Stores the same workstation number that the package test later gives its own subscriber
        // row, 1001.
        kw::test::execSql(db, kWrite, QStringLiteral("update db_vars set my_id = 1001"));
        // A pop3Port of 0 selects the fixture's own server. Tests with a scripted POP3 server pass
        // its port, while SMTP stays with the fixture's server in both cases.
        const QList<QPair<QString, QString>> values = {
            {QStringLiteral("POP3SERVER"), QStringLiteral("127.0.0.1")},
            {QStringLiteral("POP3PORT"), QString::number(pop3Port ? pop3Port : pop3.port())},
            {QStringLiteral("POP3USERNAME"), QStringLiteral("whs")},
            {QStringLiteral("POP3PASSWORD1"), EncryptString(QStringLiteral("secret"), MailPasswordKey())},
            {QStringLiteral("SMTPSERVER"), QStringLiteral("127.0.0.1")},
            {QStringLiteral("SMTPPORT"), QString::number(smtp.port())},
            {QStringLiteral("SMTPUSERNAME"), QStringLiteral("whs")},
            {QStringLiteral("SMTPPASSWORD1"), EncryptString(QStringLiteral("secret"), MailPasswordKey())},
        };
        // The statement matches on section, name and part, so a repeated call replaces the values
        // instead of adding second rows.
        for (const auto &v : values)
            kw::test::execSql(db, kWrite,
                              QStringLiteral("update or insert into INI (FSECTION, IDENT, PART, FVALUE) "
                                             "values ('TOLMARMAIL', ?, 1, ?) matching (FSECTION, IDENT, PART)"),
                              {kw::Variant(v.first), kw::Variant(v.second)});
    }

    // Puts an outgoing message into the database through the stored procedure and returns its id.
    // The new row waits in folder 3, the outbox, until a dispatch run moves it.
    qint64 post(kw::fb::Database &db, const QString &subject)
    {
        TTolmarMessage m;
        m.MessageType = QStringLiteral("WR");
        TkwMailAddress from, to;
        from.Address = QStringLiteral("whs@example.org");
        to.Address = QStringLiteral("rtl@example.org");
        m.From = {from};
        m.Recipients = {to};
        m.Subject = subject;
        m.Body = QStringList{QStringLiteral("[COMMON]")};
        // The same bytes supply msg_size and the stored body, so the two agree.
        const QByteArray bytes = m.SaveToBytes();
        kw::fb::Transaction t(&db, kWrite);
        kw::fb::Query q(&db, &t);
        // The query starts the transaction itself, which is why there is no t.start() here.
        q.setStartTransaction(true);
        q.setSQL(QStringLiteral("execute procedure PRC_MAIL_NEW_MESSAGE(:headers, :subject, :senders, :recipients, "
                                ":msg_type, :msg_size, :body)"));
        q.setParam(QStringLiteral("headers"), m.Headers.Text());
        q.setParam(QStringLiteral("subject"), subject);
        q.setParam(QStringLiteral("senders"), QStringLiteral("whs@example.org"));
        q.setParam(QStringLiteral("recipients"), QStringLiteral("rtl@example.org"));
        q.setParam(QStringLiteral("msg_type"), QStringLiteral("WR"));
        q.setParam(QStringLiteral("msg_size"), qint64(bytes.size()));
        q.setParamBytes(q.paramIndex(QStringLiteral("body")), bytes);
        q.execQuery();
        // The id is read while the result is still open; closing the query and committing come
        // after it.
        const qint64 id = q.asInt64(0);
        q.close();
        t.commit();
        return id;
    }

    std::unique_ptr<kw::fb::Database> open()
    {
        auto db = std::make_unique<kw::fb::Database>();
        db->setDatabaseName(database);
        db->setUserName(QStringLiteral("SYSDBA"));
        db->open();
        return db;
    }

    // Opens a fresh connection for each call, so it sees what the finished program committed. In
    // these tests 3 is the outbox and 4 the sent folder.
    int folderOf(qint64 id)
    {
        auto db = open();
        return kw::test::firstValue(*db, kWrite, QStringLiteral("select folder_type from mail_messages where id = ?"),
                                    {kw::Variant(id)})
            .toInt();
    }

    // A code of -1 means that the program crashed or did not end in time, which keeps such a run
    // apart from one that chose its own failure status.
    struct Run
    {
        int code = -1;
        QString err;
    };

    // Runs one whole dispatch and returns when the program has ended or 180 seconds have passed.
    // Signing in uses the password that kwdbtool printed in SetUp.
    Run dispatch()
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(build + "/bin/kavit-whs", {"-DATABASE", database, "-USER", QStringLiteral("Администратор"),
                                           "-PASSWORD", password, "-dispatchmail", "-EXIT"});
        EXPECT_TRUE(p.waitForFinished(180000)) << "the program did not end";
        // exitCode() has no meaning after a crash, so it is used only for a normal exit.
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromLocal8Bit(p.readAllStandardError())};
    }

    // Declared first and therefore destroyed last, after the servers and everything else that may
    // use files in it.
    kw::test::TempDir home;
    QString build, database, password;
    QProcessEnvironment env;
    kw::test::Pop3Server pop3;
    // Built from pop3 and so declared after it. Mail accepted here lands in pop3's mailboxes,
    // which is how a test sees that a message reached "rtl".
    kw::test::SmtpServer smtp{pop3};
};

// Covers three paths in one database: a machine without a network, a run that sends one message
// and fetches another, and a run whose SMTP server has stopped. The second message is posted after
// the good run, so it is the only one waiting when the server is gone.
TEST_F(MailDispatchProgramTest, DispatchMailSwitchDeliversTheOutboxAndEnds)
{
    qint64 first = 0, second = 0;
    {
        auto db = open();
        mailbox(*db);
        first = post(*db, QStringLiteral("Прайс-лист"));
    }
    TTolmarMessage incoming;
    incoming.MessageType = QStringLiteral("RW");
    TkwMailAddress from, to;
    from.Address = QStringLiteral("rtl@example.org");
    to.Address = QStringLiteral("whs@example.org");
    incoming.From = {from};
    incoming.Recipients = {to};
    incoming.Subject = QStringLiteral("Заявка");
    incoming.Body = QStringList{QStringLiteral("[COMMON]")};
    pop3.deliver(QStringLiteral("whs"), incoming.SaveToBytes());

    if (!IsNetworkOnline()) {
        // A machine without a network: the run fails with the reason, and nothing moved.
        const Run r = dispatch();
        EXPECT_EQ(r.code, 3) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("Нет доступа к сети!"))) << r.err.toStdString();
        EXPECT_EQ(folderOf(first), 3);
        return;
    }

    const Run ok = dispatch();
    EXPECT_EQ(ok.code, 0) << ok.err.toStdString();
    // The move from 3 to 4 shows that the message was sent, the one entry in rtl's box that it
    // arrived, and the empty whs box that the fetched message was removed from the server.
    EXPECT_EQ(folderOf(first), 4);
    EXPECT_EQ(pop3.messages(QStringLiteral("rtl")).size(), 1);
    EXPECT_EQ(pop3.messages(QStringLiteral("whs")).size(), 0);
    {
        auto db = open();
        // The fetched message was worked through after the fetch: it holds no readable package,
        // so it is filed as processed and the user is told why.
        EXPECT_EQ(kw::test::firstValue(*db, kWrite,
                                       QStringLiteral("select count(*) from mail_messages where folder_type = 1"))
                      .toInt(),
                  0);
        EXPECT_EQ(kw::test::firstValue(*db, kWrite,
                                       QStringLiteral("select count(*) from mail_messages m join notify_logs n on "
                                                      "n.id_mail_messages = m.id where m.folder_type = 2 and "
                                                      "n.msg starting with 'Ошибка при чтении пакета: '"))
                      .toInt(),
                  1);
        second = post(*db, QStringLiteral("Второй"));
    }

    // The SMTP server is gone: the run says so and fails; the message waits for the next one.
    smtp.stop();
    const Run failed = dispatch();
    EXPECT_EQ(failed.code, 3) << failed.err.toStdString();
    EXPECT_TRUE(failed.err.contains(QStringLiteral("dispatchmail: "))) << failed.err.toStdString();
    EXPECT_EQ(folderOf(second), 3);
    // Still the one message from the first run, so nothing of the second got through.
    EXPECT_EQ(pop3.messages(QStringLiteral("rtl")).size(), 1);
}

// Ctrl+C while the fetch hangs in a transfer: the run stops the fetch, ends with the
// signal's status and its reason, and the mailbox keeps the message for the next run.
TEST_F(MailDispatchProgramTest, InterruptedDuringASlowFetchEndsAndKeepsTheMailbox)
{
    // The script serves the files in this folder as the mailbox and writes the commands it
    // receives to commands.log beside it. The test reads that log to learn how far the fetch has
    // come.
    const QString box = home.file("fake/box");
    QDir().mkpath(box);
    QFile message(box + "/1");
    ASSERT_TRUE(message.open(QIODevice::WriteOnly));
    // A short header and then 4000 lines of 23 bytes, 92,000 bytes of body, give the server a
    // transfer that it can stall part of the way through.
    message.write(QByteArray("From: rtl@example.org\r\nTo: whs@example.org\r\nSubject: slow\r\n"
                             "Message-Id: <slow@example.org>\r\nX-Tolmar: MsgType=RW\r\n\r\n") +
                  QByteArray("a line of the package\r\n").repeated(4000));
    // Closing flushes the file before the server script reads it.
    message.close();
    kw::test::LoopbackServer fake(QStringLiteral("/usr/bin/python3"),
                                  {kw::test::sourceDir() + QStringLiteral("/tests/support/fake_pop3.py"),
                                   QStringLiteral("{port}"), box, QStringLiteral("--stall-retr"), QStringLiteral("1")});
    ASSERT_TRUE(fake.start()) << fake.errorString().toStdString();
    {
        auto db = open();
        // The port is known only once the script has started, so the mailbox settings are written
        // after fake.start().
        mailbox(*db, fake.port());
    }
    if (!IsNetworkOnline())
        GTEST_SKIP() << "no network on this machine: the run would not fetch";

    QProcess p;
    p.setProcessEnvironment(env);
    // Runs in the child between fork and exec. setsid() moves it to a session of its own, away
    // from the terminal's signals. SIGINT is reset because an ignored signal stays ignored across
    // exec, and the program would then not notice the interrupt.
    p.setChildProcessModifier([] {
        ::setsid();
        ::signal(SIGINT, SIG_DFL);
    });
    p.start(build + "/bin/kavit-whs", {"-DATABASE", database, "-USER", QStringLiteral("Администратор"), "-PASSWORD",
                                       password, "-dispatchmail", "-EXIT"});
    ASSERT_TRUE(p.waitForStarted());
    const QString commands = home.file("fake/commands.log");
    // Reads the log afresh on each call and gives an empty string while the file does not exist
    // yet.
    const auto log = [&] {
        QFile f(commands);
        return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
    };
    // Polls for at most 1200 × 50 ms, one minute. waitForFinished(50) serves as the pause and
    // returns early if the program ends, which also stops the loop.
    for (int i = 0; i < 1200 && !log().contains(QStringLiteral("RETR 1")) && p.state() == QProcess::Running; ++i)
        p.waitForFinished(50);
    ASSERT_TRUE(log().contains(QStringLiteral("RETR 1"))) << p.readAllStandardError().toStdString();
    // processId() is 0 once the process has ended, and kill(0, SIGINT) would signal the test's own
    // process group.
    ASSERT_GT(p.processId(), 0) << "the program ended before the signal";
    ::kill(pid_t(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(60000)) << "the program did not end";
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    // The usual shell convention: SIGINT is signal 2, so the status is 130.
    EXPECT_EQ(p.exitCode(), 128 + SIGINT) << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("dispatchmail: "))) << err.toStdString();
    // In POP3 a deletion takes effect only when the client ends the session with QUIT. With
    // neither command sent, the server keeps the message.
    EXPECT_FALSE(log().contains(QStringLiteral("DELE")));
    EXPECT_FALSE(log().contains(QStringLiteral("QUIT")));
    EXPECT_EQ(QDir(box).entryList(QDir::Files).size(), 1);
    auto db = open();
    // The part that had already been transferred must not be stored as a message.
    EXPECT_EQ(kw::test::firstValue(*db, kWrite, QStringLiteral("select count(*) from mail_messages")).toInt(), 0);
}

// Servers that offer TLS and then refuse it: the run ends with its failure status and
// says so in Russian with each server's answer (Russian too, and read right from both);
// neither server got anything of a login, and the outbox keeps its message.
TEST_F(MailDispatchProgramTest, ARefusedTlsUpgradeFailsTheRunBeforeAnyPassword)
{
    const QString box = home.file("fake/box");
    QDir().mkpath(box);
    // --stls makes the script offer the upgrade, and the text after it is the answer given when
    // the program asks for it.
    kw::test::LoopbackServer fake(
        QStringLiteral("/usr/bin/python3"),
        {kw::test::sourceDir() + QStringLiteral("/tests/support/fake_pop3.py"),
         QStringLiteral("{port}"), box, QStringLiteral("--stls"),
         QStringLiteral("-ERR TLS сейчас недоступен")});
    ASSERT_TRUE(fake.start()) << fake.errorString().toStdString();
    // Sets the SMTP server's answer to STARTTLS. The Russian text also checks that the program
    // decodes a server's reply correctly.
    smtp.script(QStringLiteral("starttls"), QStringLiteral("454 4.7.0 TLS сейчас недоступен"));
    qint64 id = 0;
    {
        auto db = open();
        mailbox(*db, fake.port());
        id = post(*db, QStringLiteral("Прайс-лист"));
    }
    if (!IsNetworkOnline())
        GTEST_SKIP() << "no network on this machine: the run would not reach the servers";

    const Run r = dispatch();
    EXPECT_EQ(r.code, 3) << r.err.toStdString();
    // Both servers' refusals must appear in the output of one run, so a failed sending does not
    // keep the fetch from being tried and reported.
    for (const QString &said :
         {QStringLiteral("Почтовый сервер 127.0.0.1 предложил защищенное соединение (STARTTLS), но "
                         "отказал в нем."),
          QStringLiteral("Сообщение сервера: 454 4.7.0 TLS сейчас недоступен"),
          QStringLiteral("Почтовый сервер 127.0.0.1 предложил защищенное соединение (STLS), но "
                         "отказал в нем."),
          QStringLiteral("Сообщение сервера: -ERR TLS сейчас недоступен")})
        EXPECT_TRUE(r.err.contains(said)) << said.toStdString() << "\n" << r.err.toStdString();
    EXPECT_EQ(folderOf(id), 3);
    // A login or mail command in this list would mean that the program had carried on without
    // encryption after the refusal.
    for (const QJsonObject &c : smtp.commands())
        EXPECT_EQ(c.value(QStringLiteral("command")).toString(), QStringLiteral("STARTTLS"));
    EXPECT_TRUE(smtp.records().isEmpty());
    QFile log(home.file("fake/commands.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray commands = log.readAll();
    // Proves that the conversation took place; with an empty log the checks for absent commands
    // below would pass without testing anything.
    EXPECT_TRUE(commands.contains("STLS")) << commands.toStdString();
    for (const char *login : {"USER", "PASS", "AUTH"})
        EXPECT_FALSE(commands.contains(login)) << commands.toStdString();
}

// A package build that fails (here a rule whose query the server refuses) fails the run
// that asked for it, and says why on standard error and in the start-up log: a script's
// GenerateDataToAll ends the run with the script's failure status, -dispatchmail with
// the failed step's.
TEST_F(MailDispatchProgramTest, AFailedPackageBuildFailsTheRunAndSaysWhy)
{
    {
        auto db = open();
        mailbox(*db);
        const QString insert = QStringLiteral("insert into subscriber (id, name, tolmar_mail, subscriber_type, "
                                              "isenabled) values (?, ?, ?, ?, 1)");
        kw::test::execSql(*db, kWrite, insert,
                          {kw::Variant(1001), kw::Variant(QStringLiteral("Склад Южный")),
                           kw::Variant(QStringLiteral("whs@example.org")), kw::Variant(2)});
        kw::test::execSql(*db, kWrite, insert,
                          {kw::Variant(1002), kw::Variant(QStringLiteral("Аптека №5")),
                           kw::Variant(QStringLiteral("rtl@example.org")), kw::Variant(1)});
        // The query is stored as plain text, so this insert succeeds. `where nonsense` names no
        // column of the table, and the server rejects it when a package build runs the rule.
        kw::test::execSql(*db, kWrite,
                          QStringLiteral("insert into mail_package_sqls (id_mail_package_types, table_name, sql_text) "
                                         "select id, 'PRICES', 'select * from prices where nonsense' from "
                                         "mail_message_types where char_code = 'WR'"));
    }
    const QString script = home.file("generate.pas");
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The smallest script that starts a build for all organisations, the same work that
        // -dispatchmail does as one of its steps.
        f.write("var B: TTolmarMail;\nbegin\n  B := TTolmarMail.Create;\n  B.GenerateDataToAll(False);\n"
                "  B.Free;\nend.\n");
    }
    // Names the organisation whose package failed, so it must match the name given to subscriber
    // 1002 above.
    const QString said = QStringLiteral("Ошибки при генерации пакетов с данными: Операция по Аптека №5 не удалась.");
    // The expected message is the prefix followed by `said`: the prefix tells which script or
    // switch asked for the build.
    struct Case {
        QStringList arguments;
        int code;
        QString prefix;
    };
    // The same broken rule ends a script with status 1 and a dispatch with 3, so a caller can tell
    // the two apart.
    const Case cases[] = {
        {{"-SCRIPT", script, "-EXIT"}, 1, script + QStringLiteral(": ")},
        {{"-dispatchmail", "-EXIT"}, 3, QStringLiteral("dispatchmail: ")},
    };
    const QString logFile = build + QStringLiteral("/bin/mainscript.log");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(u' ').toStdString());
        // The log of the previous case is removed, so a match below can only come from this run.
        QFile::remove(logFile);
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(build + "/bin/kavit-whs",
                QStringList{"-DATABASE", database, "-USER", QStringLiteral("Администратор"), "-PASSWORD", password} +
                    c.arguments);
        ASSERT_TRUE(p.waitForFinished(180000)) << "the program did not end";
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        EXPECT_EQ(p.exitCode(), c.code) << err.toStdString();
        EXPECT_TRUE(err.contains(c.prefix + said)) << err.toStdString();
        QFile log(logFile);
        ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << logFile.toStdString();
        const QString logged = QString::fromUtf8(log.readAll());
        EXPECT_TRUE(logged.contains(c.prefix + said)) << logged.toStdString();
    }
}

} // namespace
