// The SMTP client against a real aiosmtpd server on loopback that delivers into the
// POP3 rig's maildirs.

#include "platform/inet/SmtpClient.h"

#include "platform/rtl/CodePages.h"
#include "support/Pop3Server.h"
#include "support/QStringPrint.h"
#include "support/SmtpServer.h"

#include <QJsonArray>
#include <QThread>
#include <gtest/gtest.h>

using kw::inet::ESmtpError;
using kw::inet::SmtpClient;

namespace {

// The body has to end with CRLF, as the default does, for the delivered file to equal what was
// sent.
QByteArray message(const QByteArray &id, const QByteArray &body = "text\r\n")
{
    return "From: whs@example.org\r\nTo: rtl@example.org\r\nCc: copy@example.org\r\nSubject: s\r\nMessage-Id: <" +
           id + ">\r\n\r\n" + body;
}

// Two servers work together: mail goes in through smtp and is read back from the mailboxes of
// pop3, so a test sees what was really delivered and not merely what the client reported.
class SmtpClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pop3.addUser(QStringLiteral("rtl"));
        // Started first, because the SMTP server delivers into its mailboxes.
        ASSERT_TRUE(pop3.start()) << pop3.errorString().toStdString();
        ASSERT_TRUE(smtp.start()) << smtp.errorString().toStdString();
    }

    // Without a login the user name and password keep their defaults, which makes the client skip
    // authentication.
    void configure(SmtpClient &c, bool tls = false, bool login = true)
    {
        c.Host = QStringLiteral("127.0.0.1");
        c.Port = tls ? smtp.tlsPort() : smtp.port();
        c.ImplicitTls = tls;
        if (login) {
            c.UserName = QStringLiteral("whs");
            c.Password = QStringLiteral("secret");
        }
        // The POP3 rig's certificate file serves for the SMTP server too.
        c.CAFile = pop3.caFile();
        c.ConnectTimeoutMs = 20000;
        c.ReadTimeoutMs = 20000;
    }

    // The envelope used throughout: two recipients, so one accepted message shows up in two
    // mailboxes.
    const QStringList rcpt{QStringLiteral("rtl@example.org"), QStringLiteral("copy@example.org")};
    kw::test::Pop3Server pop3;
    // Built from pop3, so it has to be declared after it. Members are destroyed in reverse order,
    // and this one goes first.
    kw::test::SmtpServer smtp{pop3};
};

TEST(SmtpClientSettings, AServerLeftEmptyIsNamedBeforeAnyConnection)
{
    // Both an empty host and one of blanks must be caught before the network is touched; no
    // fixture is used, so there is no server to answer.
    for (const QString &host : {QString(), QStringLiteral("  ")}) {
        SmtpClient c;
        c.Host = host;
        try {
            c.Connect();
            ADD_FAILURE() << "connected without a server";
        } catch (const ESmtpError &e) {
            EXPECT_EQ(e.kind(), ESmtpError::Connect);
            EXPECT_EQ(e.message(), QStringLiteral("Не указан адрес почтового сервера"));
        }
    }
}

TEST_F(SmtpClientTest, MessagesArriveAsTheyWereWithTheirEnvelope)
{
    // Lines starting with dots and bytes that are not UTF-8 try the two places where a client
    // could alter a body: dot-stuffing and character conversion.
    const QByteArray first = message("one@x", ".dot line\r\n..two\r\n.\r\nend \xcf\xf0\xe8\r\n");
    QByteArray lines;
    // 700 lines of 78 bytes give a body of 54600 bytes, with each line well within the length SMTP
    // allows.
    for (int i = 0; i < 700; ++i)
        lines += QByteArray(76, 'z') + "\r\n";
    const QByteArray second = message("two@x", lines);
    // One flag drives two things: the session with a login sends the first message, the one
    // without sends the second. The order also fixes which server record is which below.
    for (const bool login : {true, false}) {
        SmtpClient c;
        configure(c, false, login);
        c.Connect();
        qint64 progress = 0;
        c.OnWriteProgress = [&](qint64 b) { progress = qMax(progress, b); };
        c.Send(QStringLiteral("whs@example.org"), rcpt, login ? first : second);
        EXPECT_GE(progress, (login ? first : second).size());  // dot-stuffing adds bytes
        c.Disconnect();
    }
    // Looked up by content and not by position, so the order in which the mailbox returns them
    // does not matter. The comparison is of whole messages: an added or changed header would fail
    // it.
    const QList<QByteArray> got = pop3.messages(QStringLiteral("rtl"));
    ASSERT_EQ(got.size(), 2);
    EXPECT_TRUE(got.contains(first));
    EXPECT_TRUE(got.contains(second));
    EXPECT_EQ(pop3.messages(QStringLiteral("copy")).size(), 2);

    // The server's records, in the order of sending: index 0 is the session with the login, index
    // 1 the one without.
    const QList<QJsonObject> r = smtp.records();
    ASSERT_EQ(r.size(), 2);
    EXPECT_EQ(r[0].value(QStringLiteral("from")).toString(), QStringLiteral("whs@example.org"));
    EXPECT_EQ(r[0].value(QStringLiteral("rcpt")).toArray().size(), 2);
    EXPECT_TRUE(r[0].value(QStringLiteral("tls")).toBool());  // STARTTLS taken when offered
    EXPECT_TRUE(r[0].value(QStringLiteral("auth")).toBool());
    EXPECT_FALSE(r[1].value(QStringLiteral("auth")).toBool());  // no user name, no AUTH
}

TEST_F(SmtpClientTest, RefusalsCarryTheExactReplyAndTheSessionGoesOn)
{
    // Replies are scripted by message number: the first gets a temporary refusal, the second a
    // permanent one, and the third has no script and is accepted.
    smtp.script(1, QStringLiteral("452 message sending quota exceeded, try later"));
    smtp.script(2, QStringLiteral("550 mailbox unavailable"));
    SmtpClient c;
    configure(c);
    c.Connect();
    struct Case
    {
        int code;
        QString text;
    };
    for (const Case &k : {Case{452, QStringLiteral("message sending quota exceeded, try later")},
                          Case{550, QStringLiteral("mailbox unavailable")}}) {
        try {
            c.Send(QStringLiteral("whs@example.org"), rcpt, message("r@x"));
            ADD_FAILURE() << "accepted";
        } catch (const ESmtpError &e) {
            // Refusing a message is a different kind of error from refusing a login, although both
            // are replies of the server.
            EXPECT_EQ(e.kind(), ESmtpError::Reply) << e.what();
            EXPECT_EQ(e.ReplyCode(), k.code);
            // The text comes without the code; serverText joins the two again, as in "550 mailbox
            // unavailable".
            EXPECT_EQ(e.ReplyText(), k.text);
            EXPECT_EQ(e.serverText(), QString::number(k.code) + u' ' + k.text);
            EXPECT_EQ(e.message(), QStringLiteral("Почтовый сервер 127.0.0.1 не принял письмо.\nСообщение сервера: ") +
                                       e.serverText());
        }
    }
    // Neither refusal may cost the connection, the permanent one no more than the temporary one.
    EXPECT_TRUE(c.Connected());
    c.Send(QStringLiteral("whs@example.org"), rcpt, message("ok@x"));
    // Shows that the third message went over the connection opened at the start. Without this
    // check a client that silently connected anew after each refusal would pass as well.
    EXPECT_FALSE(c.Reconnected());
    EXPECT_EQ(pop3.messages(QStringLiteral("rtl")).size(), 1);
    const QString trace = c.ReplyLines().join(QLatin1Char('\n'));
    EXPECT_FALSE(trace.contains(QStringLiteral("secret")));
}

TEST_F(SmtpClientTest, AConnectionClosedByTheServerIsOpenedAgainForTheNextMessage)
{
    // The server accepts the first message and then closes the connection, which the client does
    // not learn until it uses it again.
    smtp.script(1, QStringLiteral("drop"));
    SmtpClient c;
    configure(c);
    c.Connect();
    c.Send(QStringLiteral("whs@example.org"), rcpt, message("a@x"));
    // Until the server has closed the connection after the first message.
    auto dropped = [&] {
        for (const QJsonObject &r : smtp.records())
            if (r.value(QStringLiteral("dropped")).toBool())
                return true;
        return false;
    };
    // The wait matters: a second Send that came before the close could still go over the old
    // connection, and Reconnected would stay false.
    while (!dropped())
        QThread::msleep(20);
    c.Send(QStringLiteral("whs@example.org"), rcpt, message("b@x"));
    EXPECT_TRUE(c.Reconnected());
    // Exactly two: the second message must be neither lost with the old connection nor delivered
    // twice by the repeated attempt.
    EXPECT_EQ(pop3.messages(QStringLiteral("rtl")).size(), 2);
}

TEST_F(SmtpClientTest, CertificatesAndPasswordsAreChecked)
{
    struct Case
    {
        bool tls;
        bool withCa;
        QString password;
        // An int, since the value for success is no member of the error enum.
        int kind;  // -1: works
    };
    // With the certificate file both ports work; without it both fail before the login is judged.
    // The last case has a good certificate, so the password alone is to blame.
    const QList<Case> cases = {
        {true, true, QStringLiteral("secret"), -1},
        {false, true, QStringLiteral("secret"), -1},
        {true, false, QStringLiteral("secret"), ESmtpError::Connect},
        {false, false, QStringLiteral("secret"), ESmtpError::Connect},
        {false, true, QStringLiteral("wrong"), ESmtpError::Login},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "tls " << k.tls << " ca " << k.withCa << " " << k.password.toStdString());
        SmtpClient c;
        configure(c, k.tls);
        if (!k.withCa)
            c.CAFile.clear();
        c.Password = k.password;
        try {
            c.Connect();
            // Kept in the same block as Connect, so the case holds whichever of the two calls
            // reports the error.
            c.Send(QStringLiteral("whs@example.org"), rcpt, message("t@x"));
            EXPECT_EQ(k.kind, -1);
        } catch (const ESmtpError &e) {
            EXPECT_EQ(int(e.kind()), k.kind) << e.what();
        }
    }
    // One for each of the two working cases; the three failed ones must leave nothing behind.
    EXPECT_EQ(pop3.messages(QStringLiteral("rtl")).size(), 2);
}

// A server that offers STARTTLS and then refuses it gets nothing more: no login, no
// envelope, whether a user name is set or not.
TEST_F(SmtpClientTest, ARefusedStartTlsEndsTheSessionBeforeAnythingIsSent)
{
    // Scripted by command and not by message number, so both sessions of the loop meet the
    // refusal.
    smtp.script(QStringLiteral("starttls"), QStringLiteral("454 4.7.0 TLS not available due to temporary reason"));
    for (const bool login : {true, false}) {
        SCOPED_TRACE(login ? "with a login" : "without a login");
        SmtpClient c;
        configure(c, false, login);
        try {
            c.Connect();
            // A client that leaves the upgrade until the first message is covered too: the refusal
            // may come from either call, but the message must not go out.
            c.Send(QStringLiteral("whs@example.org"), rcpt, message("clear@x"));
            ADD_FAILURE() << "went on in clear";
        } catch (const ESmtpError &e) {
            EXPECT_EQ(e.kind(), ESmtpError::TlsRefused) << e.what();
            EXPECT_EQ(e.ReplyCode(), 454);
            EXPECT_EQ(e.serverText(), QStringLiteral("454 4.7.0 TLS not available due to temporary reason"));
            EXPECT_TRUE(e.sentence().startsWith(QStringLiteral("Почтовый сервер 127.0.0.1 "))) << e.what();
            EXPECT_TRUE(e.message().endsWith(QStringLiteral("\nСообщение сервера: ") + e.serverText())) << e.what();
        }
        EXPECT_FALSE(c.Connected());
    }
    QStringList commands;
    for (const QJsonObject &o : smtp.commands())
        commands << o.value(QStringLiteral("command")).toString();
    // The complete list is compared, one STARTTLS for each session. An AUTH or MAIL slipped in
    // after a refusal would make it longer.
    EXPECT_EQ(commands, QStringList({QStringLiteral("STARTTLS"), QStringLiteral("STARTTLS")}));
    EXPECT_TRUE(smtp.records().isEmpty());
}

// Refused and missing logins are told in Russian with the server's reply.
TEST_F(SmtpClientTest, LoginRefusalsNameTheServerAndQuoteIt)
{
    // Affects the second case. The first is turned away at the login with 535 and does not get as
    // far as MAIL.
    smtp.script(QStringLiteral("mail"), QStringLiteral("530 5.7.0 Authentication required"));
    struct Case
    {
        bool login;
        QString password;
        int code;
        QString reply;
        QString sentence;
    };
    const QList<Case> cases = {
        {true, QStringLiteral("wrong"), 535, QStringLiteral("535 5.7.8 Authentication credentials invalid"),
         QStringLiteral("Почтовый сервер 127.0.0.1 не принял имя пользователя или пароль.")},
        {false, QString(), 530, QStringLiteral("530 5.7.0 Authentication required"),
         QStringLiteral("Почтовый сервер 127.0.0.1 принимает письма только после входа по имени пользователя и паролю, "
                        "а в настройках отправки почты они не заданы.")},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.reply.toStdString());
        SmtpClient c;
        configure(c, false, k.login);
        // The second case leaves both name and password unset; the server then objects at the
        // sender's address, and the sentence has to speak of missing settings and not of a wrong
        // password.
        if (k.login)
            c.Password = k.password;
        try {
            c.Connect();
            c.Send(QStringLiteral("whs@example.org"), rcpt, message("t@x"));
            ADD_FAILURE() << "accepted";
        } catch (const ESmtpError &e) {
            // A 530 in answer to MAIL counts as a login problem, not as a refused message, so the
            // user is pointed to the right settings.
            EXPECT_EQ(e.kind(), ESmtpError::Login) << e.what();
            EXPECT_EQ(e.ReplyCode(), k.code);
            EXPECT_EQ(e.sentence(), k.sentence);
            EXPECT_EQ(e.message(), k.sentence + QStringLiteral("\nСообщение сервера: ") + k.reply);
            // The password that was tried must not turn up in a text shown to the user.
            EXPECT_FALSE(e.message().contains(QStringLiteral("wrong")));
        }
    }
    EXPECT_TRUE(smtp.records().isEmpty());
}

// A server's Russian reply reads as the server wrote it, in UTF-8 or, when its bytes
// are no UTF-8, in Windows-1251, as the other protocols read it.
TEST_F(SmtpClientTest, RussianRepliesReadAsTheServerWroteThem)
{
    const QString reply = QStringLiteral("530 5.7.0 Сначала войдите по имени и паролю");
    // The same sentence in both encodings. The reply expected below is identical, so the client
    // has to tell them apart by the bytes alone.
    for (const QByteArray &bytes : {reply.toUtf8(), kw::toWin1251(reply)}) {
        // Shown as hex because the second form is not valid UTF-8 and would spoil the test output.
        SCOPED_TRACE(bytes.toHex().toStdString());
        smtp.scriptBytes(QStringLiteral("mail"), bytes);
        SmtpClient c;
        // No login, so that the session gets as far as MAIL, where the scripted reply waits.
        configure(c, false, false);
        try {
            c.Connect();
            c.Send(QStringLiteral("whs@example.org"), rcpt, message("t@x"));
            ADD_FAILURE() << "accepted";
        } catch (const ESmtpError &e) {
            EXPECT_EQ(e.ReplyCode(), 530) << e.what();
            EXPECT_EQ(e.serverText(), reply);
            EXPECT_TRUE(e.message().endsWith(QStringLiteral("\nСообщение сервера: ") + reply))
                << e.what();
        }
    }
    // Neither run may have delivered anything, as MAIL was refused both times.
    EXPECT_TRUE(smtp.records().isEmpty());
}

}  // namespace
