// The FTP engine layer against pyftpdlib servers on loopback: each engine
// kind's results and failure texts, folder checks and creation seen in the
// server's command log, folder sizes over Unix and MS-DOS listings, transfers
// from an offset, FTPS and the engine object's life.

#include "net/kwFTPEngine.h"

#include "app/tmIniUnit.h"
#include "core/SettingsFolderUnit.h"
#include "platform/os/IniFiles.h"
#include "support/FtpService.h"
#include "support/PortableProgram.h"
#include "support/QStringPrint.h"
#include "support/TempDir.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <gtest/gtest.h>

#include <map>
#include <memory>

using kw::test::FtpService;

namespace {

// Picks the behaviour of the test server and serves as the key of the map in server(). Plain
// leaves each option at its default; the other values switch on one option each, Garbage by
// replacing the listing with a fixed text.
enum class Server { Plain, Dos, Tls, NoRest, Mute, Garbage, Garbled };

// Two lines here describe entries: a file of 321 bytes and a link whose own size is 8. The rest
// has no usable entry: a total, free text, raw bytes that are not UTF-8, and a folder line cut off
// after its rights. The listing test relies on these sizes, 321 alone or 321 + 8 = 329, so a
// change here must be carried over there.
const QByteArray GarbageListing = "total 12\r\n"
                                  "this line means nothing\r\n"
                                  "-rw-r--r-- 1 owner group 321 Jan 15 12:00 kept.txt\r\n"
                                  "lrwxrwxrwx 1 owner group 8 Jan 15 12:00 link -> kept.txt\r\n"
                                  "\x01\x02\xff\r\n"
                                  "drwxr-xr-x\r\n";

// Starts a server of the given kind on first use and hands out the same one for the rest of the
// process. Files and the command log therefore outlive a single test: tests keep to folder names
// of their own and call clearCommands() before they look at the log.
FtpService &server(Server kind)
{
    static std::map<Server, std::unique_ptr<FtpService>> servers;
    // operator[] inserts an empty pointer for a kind not seen yet, and s refers to that map entry,
    // so the assignment below stores the new server in the map.
    auto &s = servers[kind];
    if (!s) {
        FtpService::Options o;
        // Each comparison is true for one kind only, so no two of these options are ever on
        // together.
        o.dosListing = kind == Server::Dos;
        o.tls = kind == Server::Tls;
        o.noRest = kind == Server::NoRest;
        o.mute = kind == Server::Mute;
        o.garbledReplies = kind == Server::Garbled;
        if (kind == Server::Garbage)
            o.fixedListing = GarbageListing;
        s = std::make_unique<FtpService>(o);
        // An EXPECT, because the ASSERT macros return without a value and cannot be used in a
        // function that returns a reference. After a failed start the server is still kept and
        // returned, so the tests that use it fail later on their own checks.
        EXPECT_TRUE(s->start()) << s->errorString().toStdString();
    }
    return *s;
}

// The loops of the tests run over this list. Tables that hold one entry per kind use the same
// order: Indy, Synapse, ICS.
const TFTPEngine Kinds[] = {ftpEnIndy, ftpEnSynapse, ftpEnICS};

// Gives a short name for messages and for file and folder names, which keeps the kinds apart on
// the shared server. Whatever is neither Indy nor Synapse is reported as "ics".
QString kindName(TFTPEngine kind)
{
    return kind == ftpEnIndy ? QStringLiteral("indy") : kind == ftpEnSynapse ? QStringLiteral("synapse")
                                                                              : QStringLiteral("ics");
}

// Builds an engine set up for the given server but not yet connected, so a test can still change
// the port, password, timeout or TLS before it calls Connect() or SetConnected(true).
std::unique_ptr<TkwFTPEngine> engineFor(TFTPEngine kind, const FtpService &s)
{
    auto e = std::make_unique<TkwFTPEngine>(kind);
    e->SetHost(s.host());
    e->SetPort(QString::number(s.port()));
    e->SetUsername(s.user());
    e->SetPassword(s.password());
    e->SetPassive(true);
    e->SetTimeout(20000);
    return e;
}

// Makes repeatable test data: byte i is (i * 7 + seed) modulo 256, so seed 1 gives 1, 8, 15 and so
// on. The pattern repeats every 256 bytes. An offset such as 100000 leaves a remainder of 160, so
// data sent from the start of the file instead of from that offset would not match.
QByteArray bytes(int size, int seed)
{
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 7 + seed) & 0xFF);
    return b;
}

// What an operation gave: "ok", "value N" or "raise <kind's text>".
QString outcome(const std::function<QString()> &run)
{
    try {
        return run();
    } catch (const ExceptionKwFtpThread &e) {
        // Only Text() is kept. The server's reply, the port and the file name are in Reason(),
        // which would make an exact comparison with a fixed table impossible.
        return QStringLiteral("raise ") + e.Text();
    } catch (const kw::Exception &e) {
        // The prefix "plain" marks a kw::Exception that was not caught as the FTP exception, so a
        // table row also pins the type of the exception. NOOP on the ICS kind is such a case.
        return QStringLiteral("plain ") + e.message();
    }
}

// Gives each test the temporary folder tmp from the base class and puts the program's settings
// back afterwards, whether or not the test changed them.
class FtpEngineTest : public kw::test::TempDirTest
{
protected:
    void TearDown() override
    {
        // The TLS test points the settings at a program path under tmp. Letting go of the ini file
        // and the name here, before the base class ends the temporary folder, keeps that path out
        // of later tests, even when an assertion ends the test early.
        FreeAppIniFile();
        SetProgramFileNameForSettings(QString());
        TempDirTest::TearDown();
    }
};

// Runs one table of operations on each kind over a single session and compares what outcome()
// returns with that kind's column. The rows show where the kinds differ: ICS reports a failed size
// as 0 where the others give -1, stays silent on a failed folder change, and Synapse alone raises
// for a missing file's date.
TEST_F(FtpEngineTest, EachKindFailsWithItsOwnTextOrValue)
{
    FtpService &s = server(Server::Plain);
    // Creates both the folder that MakeDir must find taken and the one whose size is asked for.
    // The other names used under "fails" must stay absent, or the rows for missing entries would
    // succeed.
    s.write(QStringLiteral("fails/here/keep.txt"), "x");
    struct Row
    {
        const char *what;
        std::function<QString(TkwFTPEngine &)> run;
        const char *indy, *synapse, *ics;
    };
    // Wraps a call that has no result, so that it yields "ok" when nothing was raised. Rows with a
    // result build their own "value N" string instead.
    const auto ok = [](auto call) {
        return [call](TkwFTPEngine &e) {
            call(e);
            return QStringLiteral("ok");
        };
    };
    // The three texts of a row are in the order Indy, Synapse, ICS, matching the fields of Row.
    const std::vector<Row> rows = {
        {"delete a missing file", ok([](TkwFTPEngine &e) { e.Delete(QStringLiteral("fails/none.txt")); }),
         "raise Ответ FTP-сервера", "raise Не могу сделать запрос DeleteFile", "raise Не могу удалить файл (Dele)"},
        {"create an existing folder", ok([](TkwFTPEngine &e) { e.MakeDir(QStringLiteral("fails/here")); }),
         "raise Ответ FTP-сервера", "raise Не могу сделать запрос CreateDir",
         "raise Не могу создать каталог на сервере (MkD)"},
        {"remove a missing folder", ok([](TkwFTPEngine &e) { e.RemoveDir(QStringLiteral("fails/gone")); }),
         "raise Ответ FTP-сервера", "raise Не могу сделать запрос DeleteDir",
         "raise Не могу удалить каталог на сервере (Rmd)"},
        {"rename a missing file",
         ok([](TkwFTPEngine &e) { e.Rename(QStringLiteral("fails/none.txt"), QStringLiteral("fails/new.txt")); }),
         "raise Ответ FTP-сервера", "raise Не могу сделать запрос RenameFile",
         "raise Не могу переименовать файл на сервере (Ren)"},
        {"change to a missing folder", ok([](TkwFTPEngine &e) { e.ChangeDir(QStringLiteral("/fails/gone")); }),
         "raise Ответ FTP-сервера", "raise Не могу сделать запрос ChangeWorkingDir", "ok"},
        {"noop", ok([](TkwFTPEngine &e) { e.Noop(); }), "ok", "ok",
         "plain Не могу вызвать NOOP для TFTPClient. Обратитесь в техподдержку."},
        {"size of a missing file",
         [](TkwFTPEngine &e) { return QStringLiteral("value %1").arg(e.Size(QStringLiteral("fails/none.txt"))); },
         "value -1", "value -1", "value 0"},
        {"size of a folder",
         [](TkwFTPEngine &e) { return QStringLiteral("value %1").arg(e.Size(QStringLiteral("fails/here"))); },
         "value -1", "value -1", "value 0"},
        {"date of a missing file",
         [](TkwFTPEngine &e) {
             return QStringLiteral("value %1").arg(e.FileDate(QStringLiteral("fails/none.txt")).value());
         },
         "value 0", "raise Не могу сделать запрос MDTM", "value 0"},
    };
    for (const TFTPEngine kind : Kinds) {
        auto e = engineFor(kind, s);
        // Unlike Connect(), which answers false on two of the kinds, writing the property raises
        // on failure for each kind, so an unreachable server shows up here and not in the rows.
        e->SetConnected(true);
        ASSERT_TRUE(e->Connected());
        for (const Row &row : rows) {
            const char *expected = kind == ftpEnIndy ? row.indy : kind == ftpEnSynapse ? row.synapse : row.ics;
            // The expected texts are narrow literals with Cyrillic letters, so they have to be
            // decoded as UTF-8 before they can equal a QString.
            EXPECT_EQ(outcome([&] { return row.run(*e); }), QString::fromUtf8(expected))
                << row.what << " on " << kindName(kind).toStdString();
        }
        // The reason of a refusal is the server's reply.
        try {
            // Repeats the first row without outcome(), because that helper drops the Reason()
            // checked here.
            e->Delete(QStringLiteral("fails/none.txt"));
            ADD_FAILURE() << "no failure";
        } catch (const ExceptionKwFtpThread &x) {
            // 550 is the FTP reply for an action not taken on a file. It has to come first, with
            // the server's address, port and the path as the caller gave it added in brackets at
            // the end.
            EXPECT_TRUE(x.Reason().startsWith(QStringLiteral("550 "))) << x.Reason().toStdString();
            EXPECT_TRUE(x.Reason().endsWith(
                QStringLiteral(" (FTP-сервер 127.0.0.1:%1, файл fails/none.txt)").arg(s.port())))
                << x.Reason().toStdString();
            // Fixes how the full message is put together: the kind's own text, a colon and a
            // space, then the reason.
            EXPECT_EQ(x.message(), x.Text() + QStringLiteral(": ") + x.Reason());
        }
        e->SetConnected(false);
        EXPECT_FALSE(e->Connected());
    }
}

// Here the file exists, but the server's answers for size and time cannot be parsed. Each kind
// must then give the same result as for a missing file in the test above, not a number picked out
// of the text.
TEST_F(FtpEngineTest, AnswersThatAreNoNumberOrTimeGiveTheKindsFailure)
{
    FtpService &s = server(Server::Garbled);
    s.write(QStringLiteral("there.txt"), "12345");
    // Indexed directly with the kind further down, so the rows must follow the numeric values of
    // the enumerators. Each row holds the size result and then the date result.
    const QStringList expected[] = {
        {QStringLiteral("value -1"), QStringLiteral("value 0")},
        {QStringLiteral("value -1"), QStringLiteral("raise Не могу сделать запрос MDTM")},
        {QStringLiteral("value 0"), QStringLiteral("value 0")},
    };
    for (const TFTPEngine kind : Kinds) {
        auto e = engineFor(kind, s);
        e->SetConnected(true);
        const QString size =
            outcome([&] { return QStringLiteral("value %1").arg(e->Size(QStringLiteral("there.txt"))); });
        const QString date = outcome(
            [&] { return QStringLiteral("value %1").arg(e->FileDate(QStringLiteral("there.txt")).value()); });
        EXPECT_EQ((QStringList{size, date}), expected[kind]) << kindName(kind).toStdString();
    }
    auto e = engineFor(ftpEnSynapse, s);
    e->SetConnected(true);
    try {
        // Asks for the time in GMT, so this second form of the call is covered too. The unreadable
        // reply must appear word for word in the reason.
        e->FileDate(QStringLiteral("there.txt"), true);
        ADD_FAILURE() << "no failure";
    } catch (const ExceptionKwFtpThread &x) {
        EXPECT_EQ(x.Reason(), QStringLiteral("213 yesterday at noon (FTP-сервер 127.0.0.1:%1, файл there.txt)").arg(s.port()));
    }
}

// Takes each kind through a whole session: make folders, upload, read size and date, rename, list,
// download and remove it all again. The steps build on each other through the server's current
// folder, so their order matters.
TEST_F(FtpEngineTest, ScriptOperationsWorkOnEveryKind)
{
    FtpService &s = server(Server::Plain);
    for (const TFTPEngine kind : Kinds) {
        const QString root = QStringLiteral("ops-") + kindName(kind);
        // The kind is the seed, so data of one kind cannot pass for that of another. 70000 bytes
        // also need more than one block of 64 KiB.
        const QByteArray body = bytes(70000, int(kind));
        const QString local = tmp.write(root + QStringLiteral(".bin"), body);
        auto e = engineFor(kind, s);
        ASSERT_TRUE(e->Connect()) << e->LastError().toStdString();
        e->MakeDir(root);
        e->ChangeDir(root);
        e->MakeDir(QStringLiteral("Sub"));
        e->Upload(local, QStringLiteral("data.bin"), false);
        EXPECT_EQ(s.read(root + QStringLiteral("/data.bin")), body);
        EXPECT_EQ(e->Size(QStringLiteral("data.bin")), body.size());

        const QDateTime stamp(QDate(2024, 3, 5), QTime(6, 7, 8), Qt::UTC);
        // The time is set on the file in the server's home folder, past the FTP session, so that
        // the expected date is known exactly.
        QFile f(s.home() + QLatin1Char('/') + root + QStringLiteral("/data.bin"));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(stamp, QFileDevice::FileModificationTime));
        f.close();
        // FileDate gives local time by default. With a zone three hours ahead of UTC, 06:07:08 UTC
        // is expected back as 09:07:08.
        const QDateTime local8 = stamp.toLocalTime();
        EXPECT_EQ(e->FileDate(QStringLiteral("data.bin")).toQDateTime(),
                  QDateTime(local8.date(), local8.time()));
        // With the second argument set, Indy and Synapse return the UTC clock reading, 06:07:08
        // here, while ICS ignores it and still returns local time. On a machine whose zone is UTC
        // both expectations are the same.
        const kw::TDateTime gmt = e->FileDate(QStringLiteral("data.bin"), true);
        if (kind == ftpEnICS)
            EXPECT_EQ(gmt.toQDateTime(), QDateTime(local8.date(), local8.time()));
        else
            EXPECT_EQ(gmt.toQDateTime(), QDateTime(stamp.date(), stamp.time()));

        e->Rename(QStringLiteral("data.bin"), QStringLiteral("renamed.bin"));
        QStringList files, folders, raw;
        e->GetFileList(files);
        e->GetDirList(folders);
        e->List(raw, QString(), true);
        EXPECT_EQ(files, QStringList{QStringLiteral("renamed.bin")}) << kindName(kind).toStdString();
        EXPECT_EQ(folders, QStringList{QStringLiteral("Sub")});
        // The renamed file and the folder Sub, with no entries for "." or "..". For ICS the lines
        // are bare names although details were asked for; for the others a leading "-" shows a
        // Unix line for a regular file.
        EXPECT_EQ(raw.size(), 2);
        if (kind == ftpEnICS)
            EXPECT_TRUE(raw.contains(QStringLiteral("renamed.bin")));  // names only
        else
            EXPECT_TRUE(raw.filter(QStringLiteral("renamed.bin")).first().startsWith(QLatin1Char('-')));

        const QString back = tmp.file(root + QStringLiteral(".back"));
        e->Download(QStringLiteral("renamed.bin"), back, false);
        EXPECT_EQ(tmp.read(root + QStringLiteral(".back")), body);

        // The file and Sub must go first and the session must step out of root, since a server
        // refuses to remove a folder that still has entries.
        e->Delete(QStringLiteral("renamed.bin"));
        e->RemoveDir(QStringLiteral("Sub"));
        e->ChangeDirUp();
        // ICS raises on NOOP, as the table in the first test expects, so it is left out here.
        if (kind != ftpEnICS)
            e->Noop();
        e->RemoveDir(root);
        EXPECT_FALSE(s.exists(root));
    }
}

// The settings live in the object behind the chosen kind. SetEngine replaces that object, so the
// host, login, port and TLS choice written before are gone and the new kind's defaults apply, for
// instance passive mode on for Synapse but off for Indy.
TEST_F(FtpEngineTest, ConnectionSettingsBelongToTheEngineObject)
{
    TkwFTPEngine e(ftpEnSynapse);
    EXPECT_EQ(e.Port(), QStringLiteral("21"));
    EXPECT_TRUE(e.Passive());
    EXPECT_EQ(e.Timeout(), 60000);
    // The port is text outside but a number inside: blanks around it are dropped, and text that is
    // no number, or none at all, reads back as "0".
    for (const auto &[written, read] : std::vector<std::pair<QString, QString>>{
             {QStringLiteral("2121"), QStringLiteral("2121")},
             {QStringLiteral(" 990 "), QStringLiteral("990")},
             {QStringLiteral("ftp"), QStringLiteral("0")},
             {QString(), QStringLiteral("0")}}) {
        e.SetPort(written);
        EXPECT_EQ(e.Port(), read) << written.toStdString();
    }
    e.SetHost(QStringLiteral("ftp.example.org"));
    e.SetUsername(QStringLiteral("u"));
    e.SetPassword(QStringLiteral("p"));
    e.SetUseTLS(true);
    e.SetEngine(ftpEnIndy);
    EXPECT_EQ(e.Engine(), ftpEnIndy);
    EXPECT_EQ(e.Host(), QString());
    EXPECT_EQ(e.Port(), QStringLiteral("21"));
    // Only the loss of the old value is checked, since the new kind may bring a default login of
    // its own.
    EXPECT_NE(e.Username(), QStringLiteral("u"));
    EXPECT_NE(e.Password(), QStringLiteral("p"));
    EXPECT_FALSE(e.UseTLS());
    EXPECT_FALSE(e.Passive());

    // A value outside the three kinds leaves the wrapper without an engine. Setters, getters and
    // operations must then all raise the same NoEngineText instead of reaching for an object that
    // is not there.
    e.SetEngine(TFTPEngine(7));
    for (const auto &call : std::vector<std::function<void()>>{
             [&] { (void)e.Host(); }, [&] { e.SetPort(QStringLiteral("21")); }, [&] { (void)e.Connected(); },
             [&] { (void)e.Connect(); }, [&] { (void)e.DirExists(QString()); }, [&] { e.Noop(); },
             [&] { e.Abort(); }, [&] { (void)e.FTPCanResume(); }}) {
        try {
            call();
            ADD_FAILURE() << "no failure";
        } catch (const ExceptionKwFtpThread &x) {
            EXPECT_EQ(x.message(), TkwFTPEngine::NoEngineText);
        }
    }
}

// Tries three ways for a connection to fail on each kind and checks the message, the state
// afterwards and the different answers of SetConnected and Connect.
TEST_F(FtpEngineTest, FailedConnectionsNameTheHostAndTheReason)
{
    // Listening lets the system choose a free port. Once the listener is closed nothing answers
    // there, which gives a port that refuses connections without a fixed number.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QString closedPort = QString::number(closed.serverPort());
    closed.close();
    FtpService &s = server(Server::Plain);
    FtpService &mute = server(Server::Mute);

    struct Case
    {
        const char *what;
        QString port, password;
        int timeout;
        QString reasonHolds;
    };
    // For the refused connection no reason is asked for, because the system words it; 530 is the
    // FTP reply for a failed login. The silent server gets a short timeout, as each kind has to
    // wait it out twice, once for SetConnected and once for Connect.
    const std::vector<Case> cases = {
        {"refused connection", closedPort, s.password(), 5000, QString()},
        {"refused login", QString::number(s.port()), QStringLiteral("wrong-pass"), 5000, QStringLiteral("530")},
        {"silent server", QString::number(mute.port()), s.password(), 800, QStringLiteral("Время ожидания")},
    };
    for (const Case &c : cases) {
        for (const TFTPEngine kind : Kinds) {
            auto e = engineFor(kind, s);
            e->SetPort(c.port);
            e->SetPassword(c.password);
            e->SetTimeout(c.timeout);
            const QString prefix = QStringLiteral("Нет соединения с FTP-сервером 127.0.0.1:") + c.port + QStringLiteral(": ");
            // Stays empty when nothing is raised, so a connection that wrongly succeeds fails the
            // check of the beginning below.
            QString text;
            try {
                e->SetConnected(true);
            } catch (const ExceptionKwFtpThread &x) {
                text = x.message();
            }
            // Synapse puts its request text in front of the shared beginning when it raises.
            // LastError() after Connect() does not have that part, which is why it is compared
            // with prefix alone.
            const QString expected =
                (kind == ftpEnSynapse ? QStringLiteral("Не могу сделать запрос Login: ") : QString()) + prefix;
            EXPECT_TRUE(text.startsWith(expected)) << c.what << ": " << text.toStdString();
            EXPECT_TRUE(text.contains(c.reasonHolds)) << c.what << ": " << text.toStdString();
            // The message may name the host and port but must not give away the password that was
            // tried, even when the server refused it.
            EXPECT_FALSE(text.contains(c.password)) << text.toStdString();
            EXPECT_FALSE(e->Connected());
            // Connect: the Indy kind raises, the others answer false.
            if (kind == ftpEnIndy) {
                EXPECT_THROW(e->Connect(), ExceptionKwFtpThread);
            } else {
                EXPECT_FALSE(e->Connect());
                EXPECT_TRUE(e->LastError().startsWith(prefix)) << e->LastError().toStdString();
            }
        }
    }
}

TEST_F(FtpEngineTest, WritingConnectedOnlyActsOnAChange)
{
    FtpService &s = server(Server::Plain);
    auto e = engineFor(ftpEnSynapse, s);
    s.clearCommands();
    // The engine is not connected yet, so this must do nothing. Of the two writes of true that
    // follow, only the first may open a connection, hence a single CONNECT in the server's log.
    e->SetConnected(false);
    e->SetConnected(true);
    e->SetConnected(true);
    EXPECT_EQ(s.commands().count(QStringLiteral("CONNECT")), 1);
    EXPECT_FALSE(s.commands().join(QLatin1Char('\n')).contains(s.password()));
    e->SetConnected(false);
    EXPECT_FALSE(e->Connected());
}

// Covers DirExists and ForceDir by their results and by the commands the server saw, so that extra
// requests are noticed as well as wrong answers.
TEST_F(FtpEngineTest, FolderChecksAskTheServerOnlyWhenNeeded)
{
    FtpService &s = server(Server::Plain);
    for (const TFTPEngine kind : Kinds) {
        const QString root = QStringLiteral("/dirs-") + kindName(kind);
        // The server's helpers take paths relative to its home, so the leading slash of the FTP
        // path is cut off with mid(1).
        s.write(root.mid(1) + QStringLiteral("/a/Bee/f.txt"), "f");
        s.write(root.mid(1) + QStringLiteral("/x/file.txt"), "x");
        auto e = engineFor(kind, s);
        e->SetConnected(true);
        s.clearCommands();
        // Blank names and a lone slash of either kind stand for a folder that surely exists, so
        // the answer must come without any command.
        for (const QString &name : {QString(), QStringLiteral("  "), QStringLiteral("/"), QStringLiteral("\\")})
            EXPECT_TRUE(e->DirExists(name)) << name.toStdString();
        EXPECT_TRUE(s.commands().isEmpty()) << s.commands().join(QLatin1Char('|')).toStdString();

        const QString k = kindName(kind);
        // The folder is "Bee", so letter case and the closing slash must not matter. The answer
        // comes from one listing of the parent "/a", searched for the last name, not from a
        // request for the folder itself.
        EXPECT_TRUE(e->DirExists(root + QStringLiteral("/a/bee/"))) << k.toStdString();
        EXPECT_TRUE(s.commands().filter(QRegularExpression(QStringLiteral("^(LIST|NLST) ") + root + QStringLiteral("/a$")))
                        .size() == 1)
            << s.commands().join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(e->DirExists(root.mid(1)));  // a name in the current folder ("/")
        EXPECT_TRUE(e->DirExists(root));          // a name right under the root
        EXPECT_FALSE(e->DirExists(root + QStringLiteral("/a/none")));
        EXPECT_FALSE(e->DirExists(root + QStringLiteral("/x/file.txt")));  // a file is no folder
        // A parent that is missing too must give false and not an exception.
        EXPECT_FALSE(e->DirExists(root + QStringLiteral("/missing/deeper")));

        // One MKD of the whole path when only the last level is missing.
        s.clearCommands();
        e->ForceDir(root + QStringLiteral("/x/y"));
        EXPECT_EQ(s.commands().filter(QStringLiteral("MKD")), QStringList{QStringLiteral("MKD ") + root + QStringLiteral("/x/y")});
        s.clearCommands();
        // The folder was made just above. The closing slash must not turn into another, empty
        // level to create.
        e->ForceDir(root + QStringLiteral("/x/y/"));
        EXPECT_TRUE(s.commands().filter(QStringLiteral("MKD")).isEmpty());
        // Every missing level in turn.
        s.clearCommands();
        // None of p, q and r exists, so the folders must be made from the outside in: MKD fails
        // when the parent is not there yet.
        e->ForceDir(root + QStringLiteral("/p/q/r"));
        EXPECT_EQ(s.commands().filter(QStringLiteral("MKD")),
                  (QStringList{QStringLiteral("MKD ") + root + QStringLiteral("/p"),
                               QStringLiteral("MKD ") + root + QStringLiteral("/p/q"),
                               QStringLiteral("MKD ") + root + QStringLiteral("/p/q/r")}));
        EXPECT_TRUE(s.exists(root.mid(1) + QStringLiteral("/p/q/r")));
        // A relative path starts in the current folder.
        e->ChangeDir(root);
        e->ForceDir(QStringLiteral("rel\\one"));
        EXPECT_FALSE(s.exists(root.mid(1) + QStringLiteral("/rel/one")));  // "\" is no delimiter for this server
        e->ForceDir(QStringLiteral("rel/one"));
        EXPECT_TRUE(s.exists(root.mid(1) + QStringLiteral("/rel/one")));
        e->ChangeDir(QStringLiteral("/"));

        // Without listings the file time answers.
        e->CanUseList = false;
        s.clearCommands();
        // The file passes for a folder here, unlike in the check above with listings, because a
        // time from MDTM shows only that the name exists.
        EXPECT_TRUE(e->DirExists(root + QStringLiteral("/x/file.txt")));
        EXPECT_FALSE(e->DirExists(root + QStringLiteral("/x/none")));
        EXPECT_EQ(s.commands().filter(QStringLiteral("MDTM")).size(), 2);
        EXPECT_TRUE(s.commands().filter(QRegularExpression(QStringLiteral("^(LIST|NLST)"))).isEmpty());
        s.clearCommands();
        e->ForceDir(root + QStringLiteral("/nolist"));
        EXPECT_EQ(s.commands().filter(QStringLiteral("MKD")), QStringList{QStringLiteral("MKD ") + root + QStringLiteral("/nolist")});
    }
}

// Builds the same tree on a server with Unix listings and on one with MS-DOS listings and expects
// equal sums and names from both. Sizes differ between the kinds only by the files ending in
// .kwftptmp, which ICS counts and the others leave out of the sum.
TEST_F(FtpEngineTest, FolderSizesAndListsReadTheSameFromUnixAndDosListings)
{
    for (const Server which : {Server::Plain, Server::Dos}) {
        FtpService &s = server(which);
        s.write(QStringLiteral("size/a.zip"), bytes(100, 1));
        s.write(QStringLiteral("size/b.txt"), bytes(50, 2));
        s.write(QStringLiteral("size/broken.kwftptmp"), bytes(7, 3));
        s.write(QStringLiteral("size/sub/c.ZIP"), bytes(30, 4));
        s.write(QStringLiteral("size/sub/deeper/e.zip"), bytes(5, 5));
        s.write(QStringLiteral("size/sub/deeper/t.KWFTPTMP"), bytes(11, 6));
        // Made straight on disk, because the server's write() creates a folder only along with a
        // file in it.
        QDir().mkpath(s.home() + QStringLiteral("/size/empty"));
        for (const TFTPEngine kind : Kinds) {
            const std::string where = kindName(kind).toStdString() + (which == Server::Dos ? " dos" : " unix");
            auto e = engineFor(kind, s);
            e->SetConnected(true);
            // The two temporary files have 7 and 11 bytes, one of them with its ending in
            // capitals.
            const qint64 temporary = kind == ftpEnICS ? 18 : 0;
            EXPECT_EQ(e->DirSize(QStringLiteral("size/empty")), 0) << where;
            // 100 + 50 + 30 + 5 = 185 with all subfolders. ICS adds the 18 bytes of temporary
            // files and gets 203.
            EXPECT_EQ(e->DirSize(QStringLiteral("size")), 185 + temporary) << where;
            // With the last argument false the subfolders are left out: 100 + 50 = 150, and for
            // ICS also the 7 bytes of the temporary file at this level.
            EXPECT_EQ(e->DirSize(QStringLiteral("size/"), QString(), false), 150 + (kind == ftpEnICS ? 7 : 0)) << where;
            // 100 + 30 + 5 = 135: the mask goes down into subfolders and ignores case, so c.ZIP
            // counts. As no temporary file fits the mask, ICS gives the same sum.
            EXPECT_EQ(e->DirSize(QStringLiteral("size"), QStringLiteral("*.zip")), 135) << where;
            // Masks are separated by a semicolon, and the blank after it is ignored: 135 + 50 =
            // 185.
            EXPECT_EQ(e->DirSize(QStringLiteral("size"), QStringLiteral("*.zip; *.txt")), 185) << where;
            EXPECT_EQ(e->DirSize(QStringLiteral("size"), QStringLiteral("*.doc")), 0) << where;

            QStringList files, folders, masked;
            e->GetFileList(files, QStringLiteral("size"));
            e->GetDirList(folders, QStringLiteral("size/"));
            // A mask may also stand as the last part of the path. Without one, the temporary file
            // is listed on each kind, even where DirSize leaves it out.
            e->GetFileList(masked, QStringLiteral("size/*.ZIP;*.txt"));
            files.sort();
            masked.sort();
            EXPECT_EQ(files, (QStringList{QStringLiteral("a.zip"), QStringLiteral("b.txt"),
                                          QStringLiteral("broken.kwftptmp")}))
                << where;
            EXPECT_EQ(folders, (QStringList{QStringLiteral("empty"), QStringLiteral("sub")})) << where;
            EXPECT_EQ(masked, (QStringList{QStringLiteral("a.zip"), QStringLiteral("b.txt")})) << where;
        }
    }
}

TEST_F(FtpEngineTest, ListingLinesNoFormFitsAreSkippedAndLinksAreFilesOnlyForSynapse)
{
    FtpService &s = server(Server::Garbage);
    // ICS is left out of this test.
    for (const TFTPEngine kind : {ftpEnIndy, ftpEnSynapse}) {
        auto e = engineFor(kind, s);
        e->SetConnected(true);
        QStringList files, folders;
        e->GetFileList(files);
        e->GetDirList(folders);
        const bool synapse = kind == ftpEnSynapse;
        EXPECT_EQ(files, synapse ? (QStringList{QStringLiteral("kept.txt"), QStringLiteral("link")})
                                 : QStringList{QStringLiteral("kept.txt")});
        EXPECT_TRUE(folders.isEmpty());
        // Indy counts kept.txt alone, 321. Synapse treats the link as a file and adds the link's
        // own 8 bytes, giving 329.
        EXPECT_EQ(e->DirSize(QString()), synapse ? 329 : 321);
    }
}

// A download into a disk that is full fails at once, naming the local file and
// the lack of space, and the server's file.
TEST_F(FtpEngineTest, ADownloadIntoAFullDiskNamesTheFileAndTheLackOfSpace)
{
    // Linux offers /dev/full, a device on which every write fails for lack of space. Where it is
    // absent the test is skipped.
    if (!QFileInfo(QStringLiteral("/dev/full")).isWritable())
        GTEST_SKIP() << "no /dev/full here";
    FtpService &s = server(Server::Plain);
    s.write(QStringLiteral("full/big.bin"), bytes(300000, 3));
    for (const TFTPEngine kind : Kinds) {
        auto e = engineFor(kind, s);
        e->SetConnected(true);
        try {
            e->Download(QStringLiteral("/full/big.bin"), QStringLiteral("/dev/full"), false);
            ADD_FAILURE() << "no failure on " << kindName(kind).toStdString();
        } catch (const ExceptionKwFtpThread &x) {
            EXPECT_TRUE(x.message().contains(QStringLiteral(
                "Не удалось записать полученные данные в файл \"/dev/full\": на диске нет свободного места")))
                << x.message().toStdString();
            EXPECT_TRUE(x.message().contains(QStringLiteral("FTP-сервер 127.0.0.1:%1, файл /full/big.bin").arg(s.port())))
                << x.message().toStdString();
        }
        // The session goes on.
        EXPECT_EQ(e->Size(QStringLiteral("/full/big.bin")), 300000);
    }
}

// Indy and Synapse continue a transfer from the given offset, while ICS sends or fetches the whole
// file again. The content must be right for each kind, and the command log shows which way was
// taken.
TEST_F(FtpEngineTest, TransfersGoOnFromAnOffsetWhereTheKindResumes)
{
    FtpService &s = server(Server::Plain);
    const QByteArray body = bytes(300000, 9);
    for (const TFTPEngine kind : Kinds) {
        const QString k = kindName(kind);
        s.write(QStringLiteral("resume/") + k + QStringLiteral(".src"), body);
        auto e = engineFor(kind, s);
        e->SetConnected(true);
        EXPECT_TRUE(e->FTPCanResume());
        qint64 progress = 0;
        e->OnProgress = [&](qint64 done) { progress = done; };

        // Download: the first 100000 bytes are here already (garbage on ICS, which starts over).
        const QString local = tmp.write(k + QStringLiteral(".part"),
                                        kind == ftpEnICS ? QByteArray(5000, 'g') : body.left(100000));
        s.clearCommands();
        e->Download(QStringLiteral("resume/") + k + QStringLiteral(".src"), local, true);
        EXPECT_EQ(tmp.read(k + QStringLiteral(".part")), body) << k.toStdString();
        // The offset comes from the length of the local part, 100000 bytes, so just the remaining
        // 200000 are fetched. ICS got 5000 bytes of "g" instead: any of them left in the result
        // would spoil the comparison above.
        EXPECT_EQ(s.commands().filter(QStringLiteral("REST 100000")).size(), kind == ftpEnICS ? 0 : 1);
        EXPECT_GT(progress, 0);

        // Upload: the server holds the first 120000 bytes.
        const QString full = tmp.write(k + QStringLiteral(".full"), body);
        s.write(QStringLiteral("resume/") + k + QStringLiteral(".up"), body.left(120000));
        s.clearCommands();
        // For an upload the caller passes the offset itself, here the 120000 bytes the server
        // already holds.
        e->Upload(full, QStringLiteral("resume/") + k + QStringLiteral(".up"), true, 120000);
        EXPECT_EQ(s.read(QStringLiteral("resume/") + k + QStringLiteral(".up")), body) << k.toStdString();
        const QStringList sent = s.commands();
        // The kinds resume in different ways: Indy appends with APPE, Synapse sets the position
        // with REST, and ICS uses neither and replaces the file.
        if (kind == ftpEnIndy)
            EXPECT_EQ(sent.filter(QStringLiteral("APPE")).size(), 1) << sent.join(QLatin1Char('|')).toStdString();
        else if (kind == ftpEnSynapse)
            EXPECT_EQ(sent.filter(QStringLiteral("REST 120000")).size(), 1) << sent.join(QLatin1Char('|')).toStdString();
        else
            EXPECT_TRUE(sent.filter(QRegularExpression(QStringLiteral("^(REST|APPE)"))).isEmpty());
    }
    // On a server without REST, Indy and Synapse must report that they cannot resume. ICS still
    // answers true, so its answer does not depend on this server's support.
    for (const TFTPEngine kind : Kinds) {
        auto e = engineFor(kind, server(Server::NoRest));
        e->SetConnected(true);
        EXPECT_EQ(e->FTPCanResume(), kind == ftpEnICS) << kindName(kind).toStdString();
    }
}

// The folder "nowhere" does not exist on the server, so both directions fail there, while the
// local file for the upload does exist. Only Text() is compared, and just ICS names the remote
// file in it.
TEST_F(FtpEngineTest, FailedTransfersRaiseTheKindsText)
{
    FtpService &s = server(Server::Plain);
    const QString local = tmp.write(QStringLiteral("up.bin"), "data");
    for (const TFTPEngine kind : Kinds) {
        auto e = engineFor(kind, s);
        e->SetConnected(true);
        const QString down = outcome([&] {
            e->Download(QStringLiteral("nowhere/none.bin"), tmp.file(QStringLiteral("down.bin")), false);
            return QStringLiteral("ok");
        });
        const QString up = outcome([&] {
            e->Upload(local, QStringLiteral("nowhere/none.bin"), false);
            return QStringLiteral("ok");
        });
        const QStringList expected =
            kind == ftpEnIndy ? QStringList{QStringLiteral("raise Ответ FTP-сервера"), QStringLiteral("raise Ответ FTP-сервера")}
            : kind == ftpEnSynapse
                ? QStringList{QStringLiteral("raise Не могу сделать запрос RetrieveFile"),
                              QStringLiteral("raise Не могу сделать запрос StoreFile")}
                : QStringList{QStringLiteral("raise Не могу получить файл: nowhere/none.bin"),
                              QStringLiteral("raise Не могу отправить файл: nowhere/none.bin")};
        EXPECT_EQ((QStringList{down, up}), expected);
    }
}

TEST_F(FtpEngineTest, TlsIsUsedOnlyWhenAskedAndChecksTheCertificate)
{
    // The test writes a setting, so the settings are moved to a program path under tmp first.
    // Dropping the open ini file afterwards makes the next AppIniFile() call open the one that
    // belongs to the new name.
    SetProgramFileNameForSettings(kw::test::portableProgram(tmp.file(QStringLiteral("prog"))));
    FreeAppIniFile();
    FtpService &tls = server(Server::Tls);
    tls.write(QStringLiteral("secure/in.txt"), "secret data");
    for (const TFTPEngine kind : Kinds) {
        const std::string k = kindName(kind).toStdString();
        auto e = engineFor(kind, tls);
        EXPECT_FALSE(e->UseTLS());
        e->SetUseTLS(true);
        // Not trusted: the system's store does not know the server's certificate.
        AppIniFile()->WriteString(QStringLiteral("security"), QStringLiteral("MailCAFile"), tls.otherCaFile());
        // The configured CA file is not the one for this server's certificate, so the connection
        // must be refused and the engine left unconnected.
        EXPECT_THROW(e->SetConnected(true), ExceptionKwFtpThread) << k;
        EXPECT_FALSE(e->Connected());

        // The same engine object is used again, so the CA file has to be read anew at each
        // connection and a failed attempt must not spoil the next one.
        AppIniFile()->WriteString(QStringLiteral("security"), QStringLiteral("MailCAFile"), tls.caFile());
        tls.clearCommands();
        e->SetConnected(true);
        QStringList files;
        e->GetFileList(files, QStringLiteral("secure"));
        EXPECT_EQ(files, QStringList{QStringLiteral("in.txt")}) << k;
        const QStringList sent = tls.commands();
        // Index 1 follows the log's entry for the connection itself: AUTH TLS has to be the first
        // command, ahead of the login. PROT P then asks for encrypted data connections, so
        // listings and files are covered as well.
        EXPECT_EQ(sent.value(1), QStringLiteral("AUTH TLS")) << sent.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(sent.contains(QStringLiteral("PROT P")));
        e->Download(QStringLiteral("secure/in.txt"), tmp.file(QStringLiteral("in.txt")), false);
        EXPECT_EQ(tmp.read(QStringLiteral("in.txt")), QByteArray("secret data"));
    }
    // A plain server: no login in the clear.
    FtpService &plain = server(Server::Plain);
    // Synapse is used because its Connect() answers false and keeps the reason in LastError(),
    // where Indy would raise.
    auto e = engineFor(ftpEnSynapse, plain);
    e->SetUseTLS(true);
    plain.clearCommands();
    EXPECT_FALSE(e->Connect());
    EXPECT_TRUE(e->LastError().contains(QStringLiteral("AUTH TLS"))) << e->LastError().toStdString();
    // Giving up must happen before USER and PASS are sent, as falling back to an unencrypted
    // session would reveal the login.
    EXPECT_FALSE(plain.commands().filter(QRegularExpression(QStringLiteral("^(USER|PASS)"))).size() > 0);
}

}  // namespace
