// The FTP client against real pyftpdlib servers on loopback: plain and TLS,
// passive and active data connections, Unix and MS-DOS listings, transfers
// from an offset, the replies kept, failures with their reasons, commands
// that are never sent and a transfer stopped from another thread.

#include "platform/inet/FtpClient.h"
#include "support/FtpService.h"
#include "support/QStringPrint.h"
#include "support/TempDir.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <cstring>
#include <thread>

using kw::inet::TFTPSend;
using kw::test::FtpService;

namespace {

// Each test points one or more TFTPSend objects at an FtpService, usually one shared by kind
// through ftpServer, logs in, runs operations and then checks three things: what the call
// returned, which reply or error text the client kept, and which commands the server logged. The
// shared servers live on between tests, so their files and command logs do too. A test that
// compares the whole log therefore clears it first, and one that lists a folder either looks for
// its own name or relies on the folder holding nothing else.
enum class FtpKind { Plain, Dos, Tls, NoRest, Throttled, Mute };

// The servers of this test program, started on first use.
FtpService &ftpServer(FtpKind kind)
{
    // The map owns the servers until the program ends. A reference handed out stays valid when
    // another kind is added, which matters to tests that hold two servers at once.
    static std::map<FtpKind, std::unique_ptr<FtpService>> servers;
    // Indexing inserts a null pointer for a kind not asked for before, and that null is what
    // starts the server below.
    auto &s = servers[kind];
    if (!s) {
        FtpService::Options o;
        o.dosListing = kind == FtpKind::Dos;
        o.tls = kind == FtpKind::Tls;
        o.noRest = kind == FtpKind::NoRest;
        // 64 * 1024 is 65536 bytes a second, slow enough to stop a transfer of 1 MB while it runs.
        // The other kinds pass 0.
        o.throttleBytesPerSecond = kind == FtpKind::Throttled ? 64 * 1024 : 0;
        o.mute = kind == FtpKind::Mute;
        // Set for all kinds, because the rename test runs on three of them. It sends "RNFR
        // ren/nofrom.txt" and expects the first entry to refuse it, so other tests must not rename
        // from or to names like these.
        o.refuse = {QStringLiteral("RNFR nofrom"), QStringLiteral("RNTO noto")};
        s = std::make_unique<FtpService>(o);
        // A failed start is reported in the test that asked first. The object stays in the map, so
        // later calls return it without a second start.
        EXPECT_TRUE(s->start()) << s->errorString().toStdString();
    }
    return *s;
}

// Gives 256 * repeat bytes, with each byte value in turn, so allBytes(400) is 102400 bytes. Zero,
// CR and LF are among them, so a binary transfer that converted line ends or stopped at a zero
// byte would not compare equal.
QByteArray allBytes(int repeat)
{
    QByteArray b;
    for (int i = 0; i < 256; ++i)
        b += char(i);
    return b.repeated(repeat);
}

class FtpClientTest : public kw::test::TempDirTest
{
protected:
    // Fills in what Login needs, so it has to come before Login. Tests that want another password,
    // mode or TLS setting change the field after this call, or it would be overwritten.
    static void configure(TFTPSend &ftp, const FtpService &s)
    {
        ftp.TargetHost = s.host();
        ftp.TargetPort = QString::number(s.port());
        ftp.UserName = s.user();
        ftp.Password = s.password();
        // Milliseconds: a Timeout of 500 is reported as 500 мс in the failed login test.
        ftp.Timeout = 20000;
        ftp.ConnectionTimeout = 20000;
    }
};

// A server's Russian reply reads as the server wrote it, in UTF-8 or, when its bytes
// are no UTF-8, in Windows-1251, as the other protocols' replies read.
TEST_F(FtpClientTest, RussianRepliesReadAsTheServerWroteThem)
{
    const QString text = QStringLiteral("Удаление запрещено сервером");
    for (const QString &charset : {QStringLiteral("utf8"), QStringLiteral("cp1251")}) {
        SCOPED_TRACE(charset.toStdString());
        FtpService::Options o;
        o.refuse = {QStringLiteral("DELE nope")};
        o.refusalText = text;
        o.charset = charset;
        // A server of its own for each charset, since the refusal text and charset are options
        // given at construction. It is declared before the client, so the client is destroyed
        // first.
        FtpService s(o);
        ASSERT_TRUE(s.start()) << s.errorString().toStdString();
        // The file does exist, so the 550 comes from the refusal and not from a missing file.
        s.write(QStringLiteral("nope.txt"), "x");
        TFTPSend ftp;
        configure(ftp, s);
        ASSERT_TRUE(ftp.Login()) << ftp.ErrorText().toStdString();
        EXPECT_FALSE(ftp.DeleteFile(QStringLiteral("nope.txt")));
        EXPECT_EQ(ftp.ResultCode(), 550);
        // The same decoded text is expected from both charsets, with the code left in front of it.
        EXPECT_EQ(ftp.ResultString(), QStringLiteral("550 ") + text);
        ftp.Logout();
    }
}

TEST_F(FtpClientTest, StoresListsAndRetrievesInBothDataModes)
{
    FtpService &s = ftpServer(FtpKind::Plain);
    for (const bool passive : {true, false}) {
        // A name for each mode, so the second pass cannot find the file that the first one stored.
        const QString name = passive ? QStringLiteral("passive.bin") : QStringLiteral("active.bin");
        TFTPSend ftp;
        configure(ftp, s);
        ftp.PassiveMode = passive;
        ASSERT_TRUE(ftp.Login()) << ftp.ErrorText().toStdString();
        EXPECT_EQ(ftp.ResultCode(), 211);  // the FEAT reply read last
        EXPECT_TRUE(ftp.CanResume());

        // Without DirectFile, DataStream is both the source of StoreFile and the target of
        // RetrieveFile.
        ftp.DataStream = allBytes(400);
        ASSERT_TRUE(ftp.StoreFile(name, false)) << ftp.ErrorText().toStdString();
        EXPECT_EQ(ftp.ResultCode(), 226);
        EXPECT_EQ(s.read(name), allBytes(400));

        ASSERT_TRUE(ftp.List(QString(), false)) << ftp.ErrorText().toStdString();
        // The server's root also holds files of the other pass and of other tests, so the entry is
        // looked up by name and the number of entries is not checked.
        bool listed = false;
        for (const auto &rec : ftp.FtpList.Items)
            if (rec.FileName == name) {
                listed = true;
                EXPECT_EQ(rec.FileSize, 256 * 400);
                EXPECT_FALSE(rec.Directory);
            }
        EXPECT_TRUE(listed) << name.toStdString();

        // Emptied first, or the bytes left from the upload would pass for a download.
        ftp.DataStream.clear();
        ASSERT_TRUE(ftp.RetrieveFile(name, false)) << ftp.ErrorText().toStdString();
        EXPECT_EQ(ftp.DataStream, allBytes(400));

        // From here RetrieveFile writes to the named local file, and the check reads that file
        // instead of DataStream.
        ftp.DirectFile = true;
        ftp.DirectFileName = tmp.file(name);
        ASSERT_TRUE(ftp.RetrieveFile(name, false));
        EXPECT_EQ(tmp.read(name), allBytes(400));
        EXPECT_TRUE(ftp.Logout());
        EXPECT_FALSE(ftp.Connected());
    }
    const QStringList commands = s.commands();
    EXPECT_TRUE(commands.contains(QStringLiteral("PASV")));
    // PORT carries the address and the port as comma-separated numbers. The port part changes from
    // run to run, so only the start of the command is matched.
    EXPECT_TRUE(commands.filter(QStringLiteral("PORT 127,0,0,1,")).size() > 0);
}

TEST_F(FtpClientTest, AsciiModeLetsTheServerConvertLineEnds)
{
    FtpService &s = ftpServer(FtpKind::Plain);
    s.write(QStringLiteral("text.txt"), "one\ntwo\n");
    TFTPSend ftp;
    configure(ftp, s);
    // Has to be set before the transfer, because the type goes to the server with it. The 8 bytes
    // stored arrive as 10, a CR added before each of the two LFs, and DataStream keeps them as
    // they came.
    ftp.BinaryMode = false;
    ASSERT_TRUE(ftp.Login());
    ASSERT_TRUE(ftp.RetrieveFile(QStringLiteral("text.txt"), false)) << ftp.ErrorText().toStdString();
    EXPECT_EQ(ftp.DataStream, QByteArray("one\r\ntwo\r\n"));
    EXPECT_TRUE(s.commands().contains(QStringLiteral("TYPE A")));
}

// The transfer type is sent only when the server does not hold the one wanted,
// including after a script changed it with a raw command or the client connected
// again.
TEST_F(FtpClientTest, TheTransferTypeIsSentWhenTheServerHoldsAnother)
{
    FtpService &s = ftpServer(FtpKind::Plain);
    s.write(QStringLiteral("text.txt"), "one\ntwo\n");
    TFTPSend ftp;
    configure(ftp, s);
    ASSERT_TRUE(ftp.Login());
    // Downloads the file once and returns its bytes together with the TYPE commands the server
    // saw, joined by commas. The raw command goes out before the log is cleared, so only what
    // RetrieveFile itself sent is counted. An empty second value means that it sent no TYPE.
    const auto fetch = [&](bool binary, const QString &raw) {
        if (!raw.isEmpty()) {
            EXPECT_EQ(ftp.FTPCommand(raw), 200);
        }
        ftp.BinaryMode = binary;
        s.clearCommands();
        ftp.DataStream.clear();
        EXPECT_TRUE(ftp.RetrieveFile(QStringLiteral("text.txt"), false)) << ftp.ErrorText().toStdString();
        return std::make_pair(ftp.DataStream, s.commands().filter(QStringLiteral("TYPE")).join(u','));
    };
    using Seen = std::pair<QByteArray, QString>;
    EXPECT_EQ(fetch(true, {}), Seen("one\ntwo\n", QStringLiteral("TYPE I")));
    EXPECT_EQ(fetch(true, {}), Seen("one\ntwo\n", QString()));
    EXPECT_EQ(fetch(false, {}), Seen("one\r\ntwo\r\n", QStringLiteral("TYPE A")));
    EXPECT_EQ(fetch(true, QStringLiteral("TYPE I")), Seen("one\ntwo\n", QString()));
    EXPECT_EQ(fetch(true, QStringLiteral("TYPE A")), Seen("one\ntwo\n", QStringLiteral("TYPE I")));
    ASSERT_TRUE(ftp.Logout());
    ASSERT_TRUE(ftp.Login());
    EXPECT_EQ(fetch(true, {}), Seen("one\ntwo\n", QStringLiteral("TYPE I")));
}

TEST_F(FtpClientTest, UnixAndDosListingsGiveTheSameEntries)
{
    FtpService &unix = ftpServer(FtpKind::Plain);
    FtpService &dos = ftpServer(FtpKind::Dos);
    for (FtpService *s : {&unix, &dos}) {
        s->write(QStringLiteral("tree/a.txt"), "12345");
        // Blanks and Cyrillic letters in the name test where the parser starts the name and how
        // the client decodes the listing.
        s->write(QStringLiteral("tree/Прайс лист.xls"), QByteArray(70000, 'p'));
        s->write(QStringLiteral("tree/sub/x"), "x");
    }
    QList<QStringList> seen;
    for (FtpService *s : {&unix, &dos}) {
        TFTPSend ftp;
        configure(ftp, *s);
        ASSERT_TRUE(ftp.Login());
        ASSERT_TRUE(ftp.List(QStringLiteral("tree"), false)) << ftp.ErrorText().toStdString();
        QStringList entries;
        // A folder's size is written as 0, because a Unix line gives a size for folders while an
        // MS-DOS line has <DIR> in that place.
        for (const auto &rec : ftp.FtpList.Items)
            entries << QStringLiteral("%1|%2|%3").arg(rec.FileName).arg(rec.Directory).arg(rec.Directory ? 0 : rec.FileSize);
        // The two servers need not list in the same order, so the entries are sorted before they
        // are compared.
        entries.sort();
        seen << entries;
        EXPECT_EQ(ftp.FtpList.Lines.size(), 3);
    }
    EXPECT_EQ(seen.at(0), QStringList({QStringLiteral("a.txt|0|5"), QStringLiteral("sub|1|0"),
                                       QStringLiteral("Прайс лист.xls|0|70000")}));
    EXPECT_EQ(seen.at(0), seen.at(1));
}

TEST_F(FtpClientTest, TransfersFromAnOffsetGiveTheWholeFile)
{
    FtpService &s = ftpServer(FtpKind::Plain);
    // 25600 bytes. Since the pattern repeats after 256 bytes, the checks compare whole files and
    // so catch a wrong length as well as a wrong start.
    const QByteArray source = allBytes(100);
    s.write(QStringLiteral("offset/src.bin"), source);
    TFTPSend ftp;
    configure(ftp, s);
    ASSERT_TRUE(ftp.Login());

    // A download that stopped after 1000 bytes goes on from there.
    QByteArray local = source.left(1000);
    QBuffer tail(&local);
    // Append keeps the 1000 bytes already there. The download adds the other 24600, and a server
    // that began again from 0 would leave 26600.
    tail.open(QIODevice::WriteOnly | QIODevice::Append);
    ASSERT_TRUE(ftp.RetrieveTo(QStringLiteral("offset/src.bin"), &tail, 1000)) << ftp.ErrorText().toStdString();
    EXPECT_EQ(local, source);

    // Uploads that stopped: one goes on with REST and STOR, the other with APPE.
    s.write(QStringLiteral("offset/rest.bin"), source.left(5000));
    s.write(QStringLiteral("offset/appe.bin"), source.left(7000));
    QBuffer in;
    in.setData(source);
    in.open(QIODevice::ReadOnly);
    ASSERT_TRUE(ftp.StoreFrom(QStringLiteral("offset/rest.bin"), &in, 5000)) << ftp.ErrorText().toStdString();
    // The same buffer serves both uploads and stands at its end after the first, so StoreFrom has
    // to move it to the offset itself. The caller passes the whole source, not the remaining part.
    // The last argument chooses APPE in place of REST and STOR.
    ASSERT_TRUE(ftp.StoreFrom(QStringLiteral("offset/appe.bin"), &in, 7000, true)) << ftp.ErrorText().toStdString();
    EXPECT_EQ(s.read(QStringLiteral("offset/rest.bin")), source);
    EXPECT_EQ(s.read(QStringLiteral("offset/appe.bin")), source);
    const QStringList commands = s.commands();
    EXPECT_TRUE(commands.contains(QStringLiteral("REST 1000")));
    EXPECT_TRUE(commands.contains(QStringLiteral("REST 5000")));
    EXPECT_TRUE(commands.contains(QStringLiteral("APPE offset/appe.bin")));

    // StoreFile with Restore asks the size there and sends the rest.
    s.write(QStringLiteral("offset/restore.bin"), source.left(300));
    // The whole source again: with 300 bytes already there, the 25300 that follow are to be sent.
    ftp.DataStream = source;
    ASSERT_TRUE(ftp.StoreFile(QStringLiteral("offset/restore.bin"), true));
    EXPECT_EQ(s.read(QStringLiteral("offset/restore.bin")), source);
}

TEST_F(FtpClientTest, ResumeFollowsTheServersFeatures)
{
    TFTPSend ftp;
    configure(ftp, ftpServer(FtpKind::NoRest));
    ASSERT_TRUE(ftp.Login());
    EXPECT_FALSE(ftp.CanResume());
    EXPECT_FALSE(ftp.Features().contains(QStringLiteral("REST STREAM")));
    // SIZE shows that the feature list was read at all, so the missing REST STREAM is not just an
    // empty list.
    EXPECT_TRUE(ftp.Features().contains(QStringLiteral("SIZE")));
}

TEST_F(FtpClientTest, FolderAndFileCommandsKeepTheServersReplies)
{
    FtpService &s = ftpServer(FtpKind::Plain);
    s.write(QStringLiteral("ops/file.txt"), "hello");
    TFTPSend ftp;
    configure(ftp, s);
    ASSERT_TRUE(ftp.Login());
    EXPECT_TRUE(ftp.CreateDir(QStringLiteral("ops/new dir")));
    EXPECT_EQ(ftp.ResultCode(), 257);
    // Creating the same folder again is a simple way to get a refusal from the server, whose reply
    // must then also be the error text.
    EXPECT_FALSE(ftp.CreateDir(QStringLiteral("ops/new dir")));
    EXPECT_EQ(ftp.ResultCode(), 550);
    EXPECT_EQ(ftp.ErrorText(), ftp.ResultString());
    EXPECT_TRUE(ftp.ErrorText().startsWith(QStringLiteral("550 ")));

    // The plain file names below are relative to this folder until ChangeToParentDir, after which
    // the paths begin with ops/ again.
    EXPECT_TRUE(ftp.ChangeWorkingDir(QStringLiteral("ops")));
    EXPECT_EQ(ftp.GetCurrentDir(), QStringLiteral("/ops"));
    EXPECT_EQ(ftp.FileSize(QStringLiteral("file.txt")), 5);
    // -1 and not 0, since 0 is the size of an empty file.
    EXPECT_EQ(ftp.FileSize(QStringLiteral("missing.txt")), -1);
    EXPECT_EQ(ftp.ResultCode(), 550);
    const QDateTime modified = ftp.FileModified(QStringLiteral("file.txt"));
    EXPECT_EQ(ftp.ResultCode(), 213);
    // The server's reply and the file system may round the time differently, so one second of
    // difference is allowed. secsTo compares moments in time, so the UTC value and the local one
    // can be set against each other.
    EXPECT_LE(qAbs(modified.secsTo(QFileInfo(s.home() + QStringLiteral("/ops/file.txt")).lastModified())), 1);
    EXPECT_EQ(modified.timeSpec(), Qt::UTC);

    EXPECT_TRUE(ftp.RenameFile(QStringLiteral("file.txt"), QStringLiteral("renamed.txt")));
    // The first rename took file.txt away, so this one has no source.
    EXPECT_FALSE(ftp.RenameFile(QStringLiteral("file.txt"), QStringLiteral("again.txt")));
    EXPECT_TRUE(ftp.ChangeToParentDir());
    EXPECT_EQ(ftp.GetCurrentDir(), QStringLiteral("/"));
    EXPECT_TRUE(ftp.DeleteFile(QStringLiteral("ops/renamed.txt")));
    EXPECT_FALSE(ftp.DeleteFile(QStringLiteral("ops/renamed.txt")));
    EXPECT_TRUE(ftp.DeleteDir(QStringLiteral("ops/new dir")));
    EXPECT_FALSE(ftp.ChangeWorkingDir(QStringLiteral("ops/new dir")));
    EXPECT_TRUE(ftp.ChangeToRootDir());
    EXPECT_TRUE(ftp.NoOp());
    EXPECT_FALSE(s.exists(QStringLiteral("ops/renamed.txt")));

    // A transfer by raw commands: PASV read by ParseRemote, then RETR and DataRead.
    s.write(QStringLiteral("raw.txt"), "raw bytes");
    EXPECT_EQ(ftp.FTPCommand(QStringLiteral("TYPE I")), 200);
    ASSERT_EQ(ftp.FTPCommand(QStringLiteral("PASV")), 227);
    // Takes the data address and port out of the 227 reply. It has to run before DataRead, which
    // uses them.
    ftp.ParseRemote(ftp.ResultString());
    EXPECT_EQ(ftp.DataIP(), QStringLiteral("127.0.0.1"));
    // 150 only announces the transfer. FTPCommand returns at that reply, and DataRead then takes
    // the bytes and the closing 226.
    ASSERT_EQ(ftp.FTPCommand(QStringLiteral("RETR raw.txt")), 150);
    QBuffer raw;
    raw.open(QIODevice::WriteOnly);
    ASSERT_TRUE(ftp.DataRead(&raw)) << ftp.ErrorText().toStdString();
    EXPECT_EQ(raw.data(), QByteArray("raw bytes"));
    EXPECT_EQ(ftp.ResultCode(), 226);

    // A multi-line reply is kept whole; its last line is the result string.
    EXPECT_EQ(ftp.FTPCommand(QStringLiteral("FEAT")), 211);
    EXPECT_GT(ftp.FullResult().size(), 2);
    EXPECT_EQ(ftp.ResultString(), ftp.FullResult().last());
}

TEST_F(FtpClientTest, CommandsWithLineBreaksAreNeverSent)
{
    FtpService &s = ftpServer(FtpKind::Plain);
    s.write(QStringLiteral("keep.txt"), "k");
    TFTPSend ftp;
    configure(ftp, s);
    ASSERT_TRUE(ftp.Login());
    // Drops the login's commands, so that the comparison at the end covers just the calls below.
    s.clearCommands();
    // 0 stands for no reply, as nothing went out. The three calls try CR with LF, LF alone and CR
    // alone.
    EXPECT_EQ(ftp.FTPCommand(QStringLiteral("NOOP\r\nDELE keep.txt")), 0);
    EXPECT_FALSE(ftp.DeleteFile(QStringLiteral("x\nDELE keep.txt")));
    // The bad character is in the second name, yet RNFR must not go out either. Both names have to
    // be checked before the first command, or the server would be left waiting for RNTO.
    EXPECT_FALSE(ftp.RenameFile(QStringLiteral("keep.txt"), QStringLiteral("y\rDELE keep.txt")));
    EXPECT_EQ(ftp.ErrorText(), QStringLiteral("Недопустимый символ в команде FTP"));
    EXPECT_TRUE(ftp.NoOp());
    EXPECT_TRUE(s.exists(QStringLiteral("keep.txt")));
    EXPECT_EQ(s.commands(), QStringList({QStringLiteral("NOOP")}));
}

// RNFR, RNTO and the next transfer's data port go in one write: each reply is
// taken for its own command, a refusal of either half is the failure kept, and
// the next transfer uses the port asked for ahead only when the rename succeeded.
TEST_F(FtpClientTest, ARenameSentWithTheNextDataPortKeepsEachReplyWithItsCommand)
{
    for (const FtpKind kind : {FtpKind::Plain, FtpKind::Tls, FtpKind::Throttled}) {
        FtpService &s = ftpServer(kind);
        for (const bool passive : {true, false}) {
            SCOPED_TRACE(QStringLiteral("server %1, %2").arg(int(kind)).arg(passive ? "passive" : "active").toStdString());
            TFTPSend ftp;
            configure(ftp, s);
            ftp.PassiveMode = passive;
            if (kind == FtpKind::Tls) {
                ftp.RequireTLS = true;
                ftp.CAFile = s.caFile();
            }
            ASSERT_TRUE(ftp.Login()) << ftp.ErrorText().toStdString();
            const QString port = passive ? QStringLiteral("PASV") : QStringLiteral("PORT");
            // Passive mode only: the next PASV goes with the rename; a port left
            // unused (a refused rename, a command in between) is closed with ABOR.
            const QStringList ahead = passive ? QStringList{port} : QStringList{};
            const QStringList dropped = passive ? QStringList{port, QStringLiteral("ABOR")} : QStringList{};
            struct Case
            {
                const char *from, *to;
                // prepare is passed to RenameFile and asks for the next port ahead, ok is the
                // result expected of it, and commandBetween puts a PWD between the rename and the
                // upload.
                bool prepare, ok, commandBetween;
                QString reply;     // the start of the reply kept
                QStringList sent;  // the commands from the rename to the next upload's STOR
            };
            // RNTO stands in the refused and missing cases too, because it is sent before the
            // reply to RNFR is known.
            const QStringList a = {"RNFR ren/a.txt", "RNTO ren/a2.txt"}, nofrom = {"RNFR ren/nofrom.txt", "RNTO ren/x.txt"},
                              noto = {"RNFR ren/b.txt", "RNTO ren/noto.txt"},
                              missing = {"RNFR ren/missing.txt", "RNTO ren/y.txt"}, b = {"RNFR ren/b.txt", "RNTO ren/b2.txt"},
                              c = {"RNFR ren/a2.txt", "RNTO ren/a3.txt"}, store = {"STOR ren/up.bin"},
                              between = {"PWD", port, "STOR ren/up.bin"};
            // The order matters: the first case creates the a2.txt that the last one renames, and
            // b.txt must survive its refused rename for the fifth. In passive mode the second case
            // logs RNFR, RNTO, PASV, ABOR, PWD, PASV, STOR, while the first logs RNFR, RNTO, PASV,
            // STOR, with no second PASV.
            const Case cases[] = {
                {"a.txt", "a2.txt", true, true, false, "250 ", a + ahead + (passive ? store : QStringList{port} + store)},
                {"nofrom.txt", "x.txt", true, false, true, "550 Refused", nofrom + dropped + between},
                {"b.txt", "noto.txt", true, false, true, "550 Refused", noto + dropped + between},
                {"missing.txt", "y.txt", false, false, true, "550 ", missing + between},
                {"b.txt", "b2.txt", false, true, false, "250 ", b + QStringList{port} + store},
                {"a2.txt", "a3.txt", true, true, true, "250 ", c + dropped + between},
            };
            // Each server and mode starts from the same three files, so names made by an earlier
            // pass cannot turn a rename into a failure.
            QDir(s.home() + QStringLiteral("/ren")).removeRecursively();
            for (const char *name : {"a.txt", "nofrom.txt", "b.txt"})
                s.write(QStringLiteral("ren/") + name, name);
            const auto upload = [&] {
                QBuffer up;
                up.setData(allBytes(8));
                up.open(QIODevice::ReadOnly);
                return ftp.StoreFrom(QStringLiteral("ren/up.bin"), &up);
            };
            ASSERT_TRUE(upload()) << ftp.ErrorText().toStdString();  // the type is set for the session
            for (const Case &c : cases) {
                SCOPED_TRACE(c.from);
                s.clearCommands();
                const QString from = QStringLiteral("ren/") + c.from, to = QStringLiteral("ren/") + c.to;
                EXPECT_EQ(ftp.RenameFile(from, to, c.prepare), c.ok);
                EXPECT_TRUE(ftp.ResultString().startsWith(c.reply)) << ftp.ResultString().toStdString();
                // The first three characters of the expected reply are its code, so "550 Refused"
                // gives 550.
                EXPECT_EQ(ftp.ResultCode(), c.reply.left(3).toInt());
                if (!c.ok) {
                    EXPECT_EQ(ftp.ErrorText(), ftp.ResultString());
                    // A refused rename leaves the source in place. missing.txt is excepted because
                    // it was never there.
                    EXPECT_TRUE(s.exists(from) || !strcmp(c.from, "missing.txt"));
                    EXPECT_FALSE(s.exists(to));
                } else {
                    EXPECT_FALSE(s.exists(from));
                    EXPECT_TRUE(s.exists(to));
                }
                // The next command meets its own reply.
                if (c.commandBetween) {
                    // If a reply to PASV or ABOR were still unread, it would be taken for the
                    // answer to PWD and the folder would come out wrong.
                    EXPECT_EQ(ftp.GetCurrentDir(), QStringLiteral("/"));
                }
                // Without this, the file from the case before could hide an upload that did not
                // arrive.
                QFile::remove(s.home() + QStringLiteral("/ren/up.bin"));
                ASSERT_TRUE(upload()) << ftp.ErrorText().toStdString();
                EXPECT_EQ(s.read(QStringLiteral("ren/up.bin")), allBytes(8));
                QStringList sent = s.commands();
                // The port number differs on each run, so PORT lines are cut to the bare word
                // before the lists are compared.
                for (QString &line : sent)
                    if (line.startsWith(QLatin1String("PORT ")))
                        line = QStringLiteral("PORT");
                EXPECT_EQ(sent, c.sent);
            }
            ftp.Logout();
            // Also needed by the TLS test, which expects to find only its own file in the root of
            // the same TLS server.
            QDir(s.home() + QStringLiteral("/ren")).removeRecursively();
        }
    }
}

TEST_F(FtpClientTest, FailedLoginsAndConnectionsTellWhyAndNeverThePassword)
{
    FtpService &s = ftpServer(FtpKind::Plain);
    {
        TFTPSend ftp;
        configure(ftp, s);
        ftp.Password = QStringLiteral("wrong-password-42");
        EXPECT_FALSE(ftp.Login());
        EXPECT_EQ(ftp.ResultCode(), 530);
        EXPECT_TRUE(ftp.ErrorText().startsWith(QStringLiteral("530 "))) << ftp.ErrorText().toStdString();
        EXPECT_FALSE(ftp.ErrorText().contains(QStringLiteral("wrong-password-42")));
        EXPECT_FALSE(ftp.FullResult().join(QLatin1Char('\n')).contains(QStringLiteral("wrong-password-42")));
        EXPECT_FALSE(ftp.Connected());
        EXPECT_TRUE(s.commands().contains(QStringLiteral("PASS ******")));
    }
    // A port with no listener, so that connecting to it is refused at once.
    const quint16 closed = kw::test::freeLoopbackPort();
    struct Case
    {
        QString host;
        QString port;
        int timeout;
        QString error;
    };
    // Four ways to get no reply at all: nobody listens, the name does not resolve, the server
    // accepts but stays silent, and the port is no number. Each has its own text, and the result
    // code stays 0 in all of them. The silent server gets 500 ms so that the test need not wait 20
    // seconds.
    const Case cases[] = {
        {QStringLiteral("127.0.0.1"), QString::number(closed), 20000,
         QStringLiteral("Нет соединения с FTP-сервером 127.0.0.1:%1: сервер отверг соединение").arg(closed)},
        {QStringLiteral("no-such-host.invalid"), QStringLiteral("21"), 20000,
         QStringLiteral("Нет соединения с FTP-сервером no-such-host.invalid:21: сервер не найден")},
        {QStringLiteral("127.0.0.1"), QString::number(ftpServer(FtpKind::Mute).port()), 500,
         QStringLiteral("Время ожидания ответа FTP-сервера истекло (500 мс)")},
        {QStringLiteral("127.0.0.1"), QStringLiteral("x21"), 20000,
         QStringLiteral("Нет соединения с FTP-сервером 127.0.0.1:x21: неверный порт")},
    };
    for (const Case &c : cases) {
        TFTPSend ftp;
        ftp.TargetHost = c.host;
        ftp.TargetPort = c.port;
        ftp.Timeout = c.timeout;
        EXPECT_FALSE(ftp.Login()) << c.error.toStdString();
        EXPECT_EQ(ftp.ResultCode(), 0);
        EXPECT_EQ(ftp.ErrorText(), c.error);
        // After a failed login a command must fail as well, rather than appear to succeed without
        // a session.
        EXPECT_FALSE(ftp.NoOp());
    }
}

TEST_F(FtpClientTest, TlsIsVerifiedAndProtectsTheDataToo)
{
    FtpService &s = ftpServer(FtpKind::Tls);
    for (const bool passive : {true, false}) {
        TFTPSend ftp;
        configure(ftp, s);
        ftp.AutoTLS = true;
        ftp.CAFile = s.caFile();
        ftp.PassiveMode = passive;
        ASSERT_TRUE(ftp.Login()) << ftp.ErrorText().toStdString();
        EXPECT_TRUE(ftp.IsTLS());
        EXPECT_TRUE(ftp.IsDataTLS());
        ftp.DataStream = allBytes(50);
        ASSERT_TRUE(ftp.StoreFile(QStringLiteral("tls.bin"), false)) << ftp.ErrorText().toStdString();
        ASSERT_TRUE(ftp.List(QString(), true)) << ftp.ErrorText().toStdString();
        // The second argument of List asks for names only, so the lines are bare names. The second
        // pass overwrites the same file, which keeps the list at one entry.
        EXPECT_EQ(ftp.FtpList.Lines, QStringList{QStringLiteral("tls.bin")});
        ftp.DataStream.clear();
        ASSERT_TRUE(ftp.RetrieveFile(QStringLiteral("tls.bin"), false)) << ftp.ErrorText().toStdString();
        EXPECT_EQ(ftp.DataStream, allBytes(50));
        EXPECT_TRUE(ftp.Logout());
    }
    const QStringList commands = s.commands();
    const qsizetype auth = commands.indexOf(QStringLiteral("AUTH TLS"));
    EXPECT_GE(auth, 0);
    // indexOf gives -1 for a command not found, so this fails both when USER is missing and when
    // it came before AUTH TLS.
    EXPECT_GT(commands.indexOf(QStringLiteral("USER user")), auth);
    EXPECT_TRUE(commands.contains(QStringLiteral("PROT P")));

    // An unknown certificate ends the login before the user name is sent;
    // the per-object switch lets a trusted legacy server through.
    s.clearCommands();
    TFTPSend untrusted;
    configure(untrusted, s);
    untrusted.AutoTLS = true;
    untrusted.CAFile = s.otherCaFile();
    EXPECT_FALSE(untrusted.Login());
    // Only the start is compared, up to the reason that follows the colon.
    EXPECT_TRUE(untrusted.ErrorText().startsWith(QStringLiteral("Ошибка защищенного соединения с FTP-сервером 127.0.0.1: ")))
        << untrusted.ErrorText().toStdString();
    EXPECT_FALSE(s.commands().contains(QStringLiteral("USER user")));
    // The same object is used again, so the failed attempt must leave it able to connect afresh.
    untrusted.VerifyCert = false;
    EXPECT_TRUE(untrusted.Login()) << untrusted.ErrorText().toStdString();
    EXPECT_TRUE(untrusted.IsTLS());
}

TEST_F(FtpClientTest, PlainServersAreUsedInTheClearOnlyWhenTlsIsNotRequired)
{
    FtpService &s = ftpServer(FtpKind::Plain);
    TFTPSend optional;
    configure(optional, s);
    // AutoTLS uses TLS if the server offers it and otherwise goes on without, whereas RequireTLS
    // below ends the login.
    optional.AutoTLS = true;
    ASSERT_TRUE(optional.Login()) << optional.ErrorText().toStdString();
    EXPECT_FALSE(optional.IsTLS());

    s.clearCommands();
    TFTPSend required;
    configure(required, s);
    required.RequireTLS = true;
    EXPECT_FALSE(required.Login());
    EXPECT_TRUE(required.ErrorText().startsWith(QStringLiteral("FTP-сервер не поддерживает защищенное соединение (AUTH TLS): ")))
        << required.ErrorText().toStdString();
    // The whole log is compared, which shows that neither the user name nor the password followed
    // the refused AUTH TLS.
    EXPECT_EQ(s.commands(), QStringList({QStringLiteral("CONNECT"), QStringLiteral("AUTH TLS")}));
}

TEST_F(FtpClientTest, AbortFromAnotherThreadEndsTheTransferAndKeepsTheSession)
{
    FtpService &s = ftpServer(FtpKind::Throttled);
    s.write(QStringLiteral("slow.bin"), allBytes(4096));  // 1 MB at 64 KB a second
    TFTPSend ftp;
    configure(ftp, s);
    ASSERT_TRUE(ftp.Login());
    // Written by the progress callback and read by the stopper thread, hence atomic.
    std::atomic<qint64> moved{0};
    ftp.OnProgress = [&](qint64 done) { moved = done; };
    std::thread stopper([&] {
        // Waits until data is really flowing: 100000 bytes take about 1.5 of the 16 seconds the
        // whole file needs, so the abort falls well inside the transfer.
        while (moved < 100000)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ftp.Abort();
    });
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    const bool ok = ftp.RetrieveTo(QStringLiteral("slow.bin"), &sink);
    // The thread uses moved and ftp by reference and must be finished before they go, and a
    // std::thread destroyed without join ends the program.
    stopper.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(ftp.ErrorText(), QStringLiteral("Передача прервана"));
    EXPECT_LT(sink.data().size(), 4096 * 256);
    EXPECT_TRUE(s.commands().contains(QStringLiteral("ABOR")));
    // The control connection still answers its own commands.
    EXPECT_TRUE(ftp.NoOp()) << ftp.ErrorText().toStdString();
    // A reply left over from the stopped transfer would be read here in place of the one to NOOP.
    EXPECT_EQ(ftp.ResultCode(), 200);
    EXPECT_EQ(ftp.FileSize(QStringLiteral("slow.bin")), 4096 * 256);
}

TEST_F(FtpClientTest, AbortFromTheProgressCallBackEndsTheTransfer)
{
    FtpService &s = ftpServer(FtpKind::Throttled);
    s.write(QStringLiteral("slow2.bin"), allBytes(2048));
    TFTPSend ftp;
    configure(ftp, s);
    ASSERT_TRUE(ftp.Login());
    int aborts = 0;
    ftp.OnProgress = [&](qint64 done) {
        // The counter goes up only once 65536 bytes are reached, and only the first such call
        // aborts. Another progress call after the abort would make it 2, so the check of aborts
        // below also shows that progress stopped.
        if (done >= 65536 && aborts++ == 0)
            ftp.Abort();
    };
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    EXPECT_FALSE(ftp.RetrieveTo(QStringLiteral("slow2.bin"), &sink));
    EXPECT_EQ(ftp.ErrorText(), QStringLiteral("Передача прервана"));
    EXPECT_EQ(aborts, 1);
    ftp.OnProgress = {};
    // Between transfers the working thread's Abort tells the server.
    s.clearCommands();
    ftp.Abort();
    // No transfer is running here, so ABOR goes out from within Abort itself. The NoOp after it
    // shows that its reply has been read as well.
    EXPECT_EQ(s.commands(), QStringList{QStringLiteral("ABOR")});
    EXPECT_TRUE(ftp.NoOp());
}

}  // namespace
