// The POP3 client against a real dovecot on loopback.

#include "platform/inet/Pop3Client.h"
#include "support/LoopbackServer.h"
#include "support/Pop3Server.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "support/QStringPrint.h"

#include <QDir>

#include <gtest/gtest.h>

using kw::inet::EPop3Error;
using kw::inet::Pop3Client;

namespace {

// Gives a message with a fixed 78-byte header block when the id has five characters, blank line
// included. The body is appended untouched, so callers end it with CRLF themselves: POP3 ends a
// message with a line holding a single dot, and a body without a final line break could not come
// back byte for byte.
QByteArray message(const QByteArray &id, const QByteArray &body)
{
    return "From: a@example.org\r\nTo: b@example.org\r\nSubject: test\r\nMessage-Id: <" + id + ">\r\n\r\n" + body;
}

// Each test gets its own fixture object, hence its own server and mailboxes, so message numbers
// start at 1 in every test and deletions in one test cannot disturb another.
class Pop3ClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server.addUser(QStringLiteral("box"));
        // This user has the right password and is still turned away: the extra field makes dovecot
        // refuse the login and give the reason in its reply.
        server.addUser(QStringLiteral("expired"), QStringLiteral("secret"),
                       QStringLiteral("nologin reason=Password_expired"));
        // A fatal failure in SetUp keeps the test body from running, so no test goes on to talk to
        // a server that did not start.
        ASSERT_TRUE(server.start()) << server.errorString().toStdString();
    }

    // Fills in settings that log in successfully; tests then spoil the one setting they are about.
    // The ports are read from the running server, so this has to come after SetUp has started it.
    void configure(Pop3Client &c, bool tls = false)
    {
        c.Host = QStringLiteral("127.0.0.1");
        c.Port = tls ? server.tlsPort() : server.port();
        c.ImplicitTls = tls;
        c.UserName = QStringLiteral("box");
        c.Password = QStringLiteral("secret");
        // Needed on both ports, because the plain one is upgraded with STLS and its certificate is
        // checked as well.
        c.CAFile = server.caFile();
        c.ConnectTimeoutMs = 20000;
        c.ReadTimeoutMs = 20000;
    }

    kw::test::Pop3Server server;
};

TEST_F(Pop3ClientTest, ListTopAndRetrieveGiveTheStoredBytes)
{
    // Lines starting with a dot travel dot-stuffed and must come back as they were;
    // 8-bit bytes stay untouched.
    const QByteArray first = message("one@x", ".leading dot\r\n..two dots\r\n.\r\nend \xcf\xf0\xe8\xe2\xe5\xf2\r\n");
    // The header takes 78 bytes and the body 70002, so the listing must show this message as "2
    // 70080".
    const QByteArray second = message("two@x", QByteArray(70000, 'z') + "\r\n");
    server.deliver(QStringLiteral("box"), first);
    server.deliver(QStringLiteral("box"), second);

    Pop3Client c;
    configure(c);
    c.Connect();
    ASSERT_TRUE(c.Connected());
    const QStringList list = c.List();
    ASSERT_EQ(list.size(), 2);
    // The size in the listing is that of the stored message, before dot-stuffing. Three lines of
    // the first message start with a dot and travel with one byte more each, but the listing still
    // has to say "1 119".
    EXPECT_EQ(list[0], QStringLiteral("1 %1").arg(first.size()));
    EXPECT_EQ(list[1], QStringLiteral("2 %1").arg(second.size()));

    // Zero body lines asks for the header block alone, which is why the text of the first body
    // line must be missing below.
    const QByteArray top = c.Top(1, 0);
    EXPECT_TRUE(top.startsWith("From: a@example.org\r\n"));
    EXPECT_TRUE(top.contains("Message-Id: <one@x>"));
    EXPECT_FALSE(top.contains("leading dot"));

    qint64 lastProgress = 0;
    // Keeps the highest figure over both transfers. The first message has 119 bytes, so only the
    // second can lift it to the 70080 checked below.
    c.OnReadProgress = [&](qint64 bytes) { lastProgress = qMax(lastProgress, bytes); };
    // On the wire the line with the single dot arrives as two dots. A client that took it for the
    // end of the message would lose the last line, and one that left the stuffing in would return
    // three bytes too many.
    EXPECT_EQ(c.Retrieve(1), first);
    EXPECT_EQ(c.Retrieve(2), second);
    EXPECT_GE(lastProgress, qint64(second.size()));
    c.Disconnect();
    EXPECT_FALSE(c.Connected());
}

// DELE merely marks a message; the server removes it when the session ends with QUIT. Three
// sessions in a row try this: a dropped connection, a destroyed client and a proper Disconnect.
TEST_F(Pop3ClientTest, DeletionsTakeEffectOnlyWithQuit)
{
    server.deliver(QStringLiteral("box"), message("a@x", "a\r\n"));
    server.deliver(QStringLiteral("box"), message("b@x", "b\r\n"));

    {
        Pop3Client c;
        configure(c);
        c.Connect();
        c.Delete(1);
        // One more exchange after the mark, so the drop hits a session that is still working.
        c.Noop();
        c.DropConnection();  // as a killed process would leave it
    }
    EXPECT_EQ(server.messages(QStringLiteral("box")).size(), 2);
    {
        Pop3Client c;
        configure(c);
        c.Connect();
        c.Delete(2);
    }  // destroyed without Disconnect: no QUIT either
    // Counted in the server's own store, not through the client. A destructor that politely sent
    // QUIT would leave one message here.
    EXPECT_EQ(server.messages(QStringLiteral("box")).size(), 2);

    Pop3Client c;
    configure(c);
    c.Connect();
    // Both messages are listed again: the marks set in the two earlier sessions ended with them.
    ASSERT_EQ(c.List().size(), 2);
    c.Delete(1);
    c.Disconnect();
    const QList<QByteArray> left = server.messages(QStringLiteral("box"));
    // Must stop the test on failure, since the next line reads the first element.
    ASSERT_EQ(left.size(), 1);
    EXPECT_TRUE(left[0].contains("<b@x>"));
}

TEST_F(Pop3ClientTest, RefusalsCarryTheServersTextAndNoPasswordIsKept)
{
    struct Case
    {
        QString user, password;
        QString expected;  // part of the message
    };
    // A wrong password for a good account, and the right password for an account the server has
    // closed. Both have to come out as the same kind of error with the same sentence, while the
    // server's text differs.
    const QList<Case> cases = {
        {QStringLiteral("box"), QStringLiteral("wrong-pass-123"), QStringLiteral("[AUTH] Authentication failed.")},
        {QStringLiteral("expired"), QStringLiteral("secret"), QStringLiteral("Password_expired")},
    };
    for (const Case &k : cases) {
        // A new client for each case, so the last reply and the trace examined below belong to
        // this login alone.
        Pop3Client c;
        configure(c);
        c.UserName = k.user;
        c.Password = k.password;
        try {
            c.Connect();
            ADD_FAILURE() << "login accepted for " << k.user.toStdString();
        } catch (const EPop3Error &e) {
            EXPECT_EQ(e.kind(), EPop3Error::Login) << e.what();
            EXPECT_EQ(e.ReplyCode(), QStringLiteral("-ERR"));
            // Said in Russian, naming the server, with the server's own reply under it.
            EXPECT_EQ(e.sentence(), QStringLiteral("Почтовый сервер 127.0.0.1 не принял имя пользователя или пароль."));
            EXPECT_TRUE(e.serverText().startsWith(QStringLiteral("-ERR "))) << e.what();
            EXPECT_EQ(e.message(), e.sentence() + QStringLiteral("\nСообщение сервера: ") + e.serverText());
            EXPECT_TRUE(e.serverText().contains(k.expected)) << e.what();
        }
        EXPECT_FALSE(c.Connected());
        // The reply stays readable after the failed Connect, when the connection is already gone.
        EXPECT_TRUE(c.LastReply().startsWith(QStringLiteral("-ERR"))) << c.LastReply().toStdString();
        const QString trace = c.ReplyLines().join(QLatin1Char('\n'));
        EXPECT_FALSE(trace.contains(k.password)) << trace.toStdString();
        // AUTH PLAIN sends NUL, user, NUL, password as one base64 string, so a trace could give
        // the password away without containing it literally. The NULs are appended as single
        // characters because a C string would end at them.
        QByteArray plain;
        plain.append('\0').append(k.user.toLatin1()).append('\0').append(k.password.toLatin1());
        EXPECT_FALSE(trace.contains(QString::fromLatin1(plain.toBase64())));
    }
}

TEST_F(Pop3ClientTest, CertificatesAreAlwaysVerified)
{
    server.deliver(QStringLiteral("box"), message("t@x", "t\r\n"));
    struct Case
    {
        // True means TLS from the first byte on the TLS port; false means the plain port, upgraded
        // with STLS.
        bool implicitTls;
        bool withCa;
        bool works;
    };
    // The plain port offers STLS; without the rig's certificate neither port may work,
    // and a refused certificate never falls back to a clear-text login.
    for (const Case &k : {Case{true, true, true}, Case{false, true, true}, Case{true, false, false},
                          Case{false, false, false}}) {
        Pop3Client c;
        configure(c, k.implicitTls);
        if (!k.withCa)
            c.CAFile.clear();
        SCOPED_TRACE(testing::Message() << "tls " << k.implicitTls << " ca " << k.withCa);
        try {
            c.Connect();
            // Reached when Connect returned. For the two cases without the certificate this is the
            // failure, since those have to land in the handler below.
            EXPECT_TRUE(k.works);
            EXPECT_EQ(c.List().size(), 1);
            c.Disconnect();
        } catch (const EPop3Error &e) {
            EXPECT_FALSE(k.works) << e.what();
            EXPECT_EQ(e.kind(), EPop3Error::Connect) << e.what();
        }
    }
    // Only the two verified connections logged in.
    EXPECT_EQ(server.log().count("Login: user=<box>"), 2) << server.log().toStdString();
}

TEST_F(Pop3ClientTest, UnreachableServerIsAConnectFailure)
{
    Pop3Client c;
    configure(c);
    // Stopped after configure has read the port, so the client holds a port number that was valid
    // but where the server no longer listens.
    server.stop();
    try {
        c.Connect();
        ADD_FAILURE() << "connected to a stopped server";
    } catch (const EPop3Error &e) {
        EXPECT_EQ(e.kind(), EPop3Error::Connect);
        EXPECT_FALSE(e.message().isEmpty());
    }
    EXPECT_FALSE(c.Connected());
    // Without a session List has to throw. An empty result would look like an empty mailbox.
    EXPECT_THROW(c.List(), EPop3Error);
}

// Uses no fixture, so no server runs at all: the error has to come from the settings alone.
TEST(Pop3ClientSettings, AServerLeftEmptyIsNamedBeforeAnyConnection)
{
    // A host of blanks counts as empty too. The whole message is compared, so nothing may be added
    // to the sentence, such as a server reply that does not exist here.
    for (const QString &host : {QString(), QStringLiteral("  ")}) {
        Pop3Client c;
        c.Host = host;
        try {
            c.Connect();
            ADD_FAILURE() << "connected without a server";
        } catch (const EPop3Error &e) {
            EXPECT_EQ(e.kind(), EPop3Error::Connect);
            EXPECT_EQ(e.message(), QStringLiteral("Не указан адрес почтового сервера"));
        }
        EXPECT_FALSE(c.Connected());
    }
}

TEST_F(Pop3ClientTest, AbortDuringRetrieveLeavesTheMailboxUnchanged)
{
    server.deliver(QStringLiteral("box"), message("small@x", "s\r\n"));
    // Three mebibytes, 3145728 body bytes, arrive in many pieces, so the progress callback gets
    // its turn long before the end.
    server.deliver(QStringLiteral("box"), message("big@x", QByteArray(3 * 1024 * 1024, 'q') + "\r\n"));

    Pop3Client c;
    configure(c);
    c.Connect();
    // Marked before the transfer to show what the abort does to it: a QUIT sent while cleaning up
    // would remove this message.
    c.Delete(1);
    c.OnReadProgress = [&](qint64 bytes) {
        // A progress call may come before any data has arrived. Waiting for the first bytes puts
        // the abort in the middle of the message.
        if (bytes > 0)
            c.Abort();  // what another thread does through the same flag
    };
    try {
        c.Retrieve(2);
        ADD_FAILURE() << "the transfer was not aborted";
    } catch (const EPop3Error &e) {
        EXPECT_TRUE(e.Aborted()) << e.what();
        EXPECT_EQ(e.kind(), EPop3Error::Transfer);
    }
    // The rest of the message would still be on its way, so the connection cannot serve another
    // command and has to be given up.
    EXPECT_FALSE(c.Connected());
    // Disconnect on a client that has already lost its connection must do no harm and must not
    // bring the deletion into effect.
    c.Disconnect();
    EXPECT_EQ(server.messages(QStringLiteral("box")).size(), 2);
}

}  // namespace

namespace {

// The scripted server (fake_pop3.py) over the folder "box" of tmp, with its options.
std::unique_ptr<kw::test::LoopbackServer> fakePop3(const kw::test::TempDir &tmp,
                                                   const QStringList &options = {})
{
    // The folder has to exist before the script starts, also for tests that put no message into
    // it.
    QDir().mkpath(tmp.file(QStringLiteral("box")));
    auto fake = std::make_unique<kw::test::LoopbackServer>(
        QStringLiteral("/usr/bin/python3"),
        QStringList{kw::test::sourceDir() + QStringLiteral("/tests/support/fake_pop3.py"),
                    QStringLiteral("{port}"), tmp.file(QStringLiteral("box"))} +
            options);
    // EXPECT and not ASSERT: the latter returns without a value and does not compile in a function
    // that returns one.
    EXPECT_TRUE(fake->start()) << fake->errorString().toStdString();
    return fake;
}

// A client of it (any user and password).
void configureFake(Pop3Client &c, const kw::test::LoopbackServer &fake)
{
    // No certificate file is set, as these sessions run in clear or end at the refused upgrade.
    c.Host = QStringLiteral("127.0.0.1");
    c.Port = fake.port();
    c.UserName = QStringLiteral("u");
    c.Password = QStringLiteral("p");
}

// A server that closes the connection in the middle of a message: libcurl sees the end of
// the data, the client must not take it for the whole message.
TEST(Pop3ClientFaults, AnAnswerCutByTheServerIsNoAnswer)
{
    // Declared before the server so that it is destroyed after it; the folder outlives the process
    // that uses it.
    kw::test::TempDir tmp;
    const QByteArray cut = message("cut@x", QByteArray(20000, 'c') + "\r\n");
    tmp.write(QStringLiteral("box/1"), cut);
    auto fake = fakePop3(tmp, {QStringLiteral("--drop-retr"), QStringLiteral("1")});
    Pop3Client c;
    configureFake(c, *fake);
    c.Connect();
    // The listing is whole and gives the full size, 78 + 20002 = 20080 bytes. The cut comes with
    // the retrieval.
    EXPECT_EQ(c.List(), QStringList{QStringLiteral("1 %1").arg(cut.size())});
    try {
        c.Retrieve(1);
        ADD_FAILURE() << "a cut message was taken";
    } catch (const EPop3Error &e) {
        EXPECT_EQ(e.kind(), EPop3Error::Transfer) << e.what();
    }
    EXPECT_FALSE(c.Connected());
}

}  // namespace

namespace {

// The plain port's upgrade: a server that offers STLS and then refuses it ends the
// session before anything of the login is sent; one that never offers it gets the
// login in clear, as the settings describe.
TEST(Pop3ClientFaults, ARefusedStlsEndsTheSessionBeforeTheLogin)
{
    struct Case
    {
        QString stls;  // the refusal; empty: STLS not offered
        bool refused;
    };
    for (const Case &k : {Case{QStringLiteral("-ERR TLS not available"), true}, Case{QString(), false}}) {
        SCOPED_TRACE(k.stls.toStdString());
        kw::test::TempDir tmp;
        // With an empty text the option is left out altogether, so the script does not offer STLS,
        // as opposed to offering it and answering with nothing.
        auto fake = fakePop3(tmp, k.stls.isEmpty() ? QStringList()
                                                   : QStringList{QStringLiteral("--stls"), k.stls});
        Pop3Client c;
        configureFake(c, *fake);
        try {
            c.Connect();
            EXPECT_FALSE(k.refused) << "logged in after the refused upgrade";
            // The session works after the login in clear; no message was put into the folder, so
            // the list is empty.
            EXPECT_EQ(c.List(), QStringList());
            c.Disconnect();
        } catch (const EPop3Error &e) {
            EXPECT_TRUE(k.refused) << e.what();
            EXPECT_EQ(e.kind(), EPop3Error::TlsRefused) << e.what();
            EXPECT_TRUE(e.sentence().contains(QStringLiteral("127.0.0.1"))) << e.what();
            EXPECT_TRUE(e.sentence().contains(QStringLiteral("не отправлены"))) << e.what();
            EXPECT_EQ(e.serverText(), k.stls);
        }
        EXPECT_FALSE(c.Connected());
        // What the client really sent, as noted by the script, one command on each line. The
        // client's own trace could not prove that nothing else went out.
        const QStringList commands = QString::fromLatin1(tmp.read(QStringLiteral("commands.log"))).split(u'\n');
        EXPECT_EQ(commands.contains(QStringLiteral("STLS")), k.refused) << commands.join(u' ').toStdString();
        // Whole lines are compared. After a refusal none of the three may appear. Without an offer
        // "USER u" and "PASS" must be there, while "AUTH PLAIN" must be missing in both cases.
        for (const QString &login : {QStringLiteral("USER u"), QStringLiteral("PASS"), QStringLiteral("AUTH PLAIN")})
            EXPECT_EQ(commands.contains(login), !k.refused && login != QStringLiteral("AUTH PLAIN"))
                << login.toStdString() << ": " << commands.join(u' ').toStdString();
    }
}

// A server's Russian answer reads as the server wrote it, in UTF-8 or, when its bytes
// are no UTF-8, in Windows-1251: a refused upgrade and a refused login alike.
TEST(Pop3ClientFaults, RussianAnswersReadAsTheServerWroteThem)
{
    struct Case
    {
        const char *option;
        const char *charset;
        EPop3Error::Kind kind;
        QString reply;
    };
    const QString tls = QStringLiteral("-ERR TLS сейчас недоступен");
    const QString login = QStringLiteral("-ERR Неверное имя пользователя или пароль");
    // Each reply is sent once in either charset, and the expected text is the same, so the client
    // has to find out the encoding from the bytes.
    const Case cases[] = {{"--stls", "utf-8", EPop3Error::TlsRefused, tls},
                          {"--stls", "cp1251", EPop3Error::TlsRefused, tls},
                          {"--refuse-login", "utf-8", EPop3Error::Login, login},
                          {"--refuse-login", "cp1251", EPop3Error::Login, login}};
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.option) + " " + k.charset);
        kw::test::TempDir tmp;
        auto fake = fakePop3(tmp, {QString::fromLatin1(k.option), k.reply,
                                   QStringLiteral("--charset"), QString::fromLatin1(k.charset)});
        Pop3Client c;
        configureFake(c, *fake);
        try {
            c.Connect();
            ADD_FAILURE() << "connected";
        } catch (const EPop3Error &e) {
            EXPECT_EQ(e.kind(), k.kind) << e.what();
            EXPECT_EQ(e.serverText(), k.reply);
            EXPECT_EQ(e.message(),
                      e.sentence() + QStringLiteral("\nСообщение сервера: ") + k.reply);
        }
        // The raw reply kept by the client has to be decoded the same way as the text in the
        // exception.
        EXPECT_EQ(c.LastReply(), k.reply);
    }
}

}  // namespace
