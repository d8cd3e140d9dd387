#include "platform/os/PrivateFiles.h"

#include "support/LoopbackServer.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using kw::test::TempDirTest;

int modeOf(const QString &path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

void setMode(const QString &path, int mode)
{
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0) << path.toStdString();
}

// Started with the mask 000, the program still creates what it writes for its
// user readable by that user only; what it writes for others gets the mode the
// user's own mask gives.
TEST_F(TempDirTest, WhateverTheMaskFilesAndFoldersAreCreatedPrivate)
{
    const mode_t saved = ::umask(0);
    kw::os::usePrivateFileModes();
    // A second call keeps the mask the program was started with.
    kw::os::usePrivateFileModes();
    EXPECT_EQ(kw::os::userFileCreationMask(), mode_t(0));

    QFile plain(tmp.file(QStringLiteral("settings.ini")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    QSaveFile saved1(tmp.file(QStringLiteral("layout.ini")));
    ASSERT_TRUE(saved1.open(QIODevice::WriteOnly));
    saved1.write("x");
    ASSERT_TRUE(saved1.commit());
    ASSERT_TRUE(QDir().mkpath(tmp.file(QStringLiteral("Mail/inner"))));
    const QString staging = tmp.write(QStringLiteral("staging/EXTERNAL_PRICES"), "1;2\n");
    ASSERT_TRUE(kw::os::makeSharedFolder(tmp.file(QStringLiteral("shared/exe"))));
    QString why;
    const int forOthers = kw::os::createFileForOthers(staging, &why);
    ASSERT_GE(forOthers, 0) << why.toStdString();
    ::close(forOthers);
    ::umask(saved);

    EXPECT_EQ(modeOf(tmp.file(QStringLiteral("settings.ini"))), 0600);
    EXPECT_EQ(modeOf(tmp.file(QStringLiteral("layout.ini"))), 0600);
    EXPECT_EQ(modeOf(tmp.file(QStringLiteral("Mail"))), 0700);
    EXPECT_EQ(modeOf(tmp.file(QStringLiteral("Mail/inner"))), 0700);
    EXPECT_EQ(modeOf(staging), 0666);
    EXPECT_EQ(modeOf(tmp.file(QStringLiteral("shared"))), 0777);
    EXPECT_EQ(modeOf(tmp.file(QStringLiteral("shared/exe"))), 0777);

    // A link is refused, not followed.
    ASSERT_TRUE(QFile::link(staging, tmp.file(QStringLiteral("link"))));
    EXPECT_FALSE(kw::os::makePrivate(tmp.file(QStringLiteral("link")), &why));
    EXPECT_EQ(modeOf(staging), 0666);
    EXPECT_TRUE(kw::os::makePrivate(staging, &why));
    EXPECT_EQ(modeOf(staging), 0600);
}

// What an earlier version left readable by others becomes private; links,
// kept files and (in a program's folder) programs and the folder keep their modes.
TEST_F(TempDirTest, TighteningTakesOtherUsersRightsAway)
{
    struct Case
    {
        const char *name;
        bool portable;
    };
    for (const Case c : {Case{"settings folder", false}, Case{"portable copy", true}}) {
        SCOPED_TRACE(c.name);
        kw::test::TempDir dir;
        const QString root = dir.file(QStringLiteral("settings"));
        const QString ini = dir.write(QStringLiteral("settings/kavit-whs.ini"), "[bd_backup]\npassword1=00\n");
        const QString log = dir.write(QStringLiteral("settings/mainscript.log"), "-PASSWORD secret\n");
        const QString mail = dir.write(QStringLiteral("settings/Mail/account_whs.log"), "x");
        const QString own = dir.write(QStringLiteral("settings/AutoScanFiles.v2.xml"), "x");
        const QString program = dir.write(QStringLiteral("settings/kavit-whs"), "#!/bin/sh\n");
        const QString database = dir.write(QStringLiteral("settings/kavit-whs.fdb"), "x");
        const QString outside = dir.write(QStringLiteral("outside.txt"), "x");
        ASSERT_TRUE(QFile::link(outside, dir.file(QStringLiteral("settings/link"))));
        setMode(root, 0755);
        setMode(dir.file(QStringLiteral("settings/Mail")), 0755);
        for (const QString &f : {ini, mail, outside})
            setMode(f, 0644);
        setMode(log, 0640);
        setMode(own, 0600);
        setMode(program, 0755);
        setMode(database, 0660);

        kw::os::TightenOptions options;
        options.IncludeRoot = !c.portable;
        options.SkipExecutables = c.portable;
        options.Keep = [](const QString &path) { return path.endsWith(QLatin1String(".fdb")); };
        const kw::os::TightenReport report = kw::os::tightenTree(root, options);

        EXPECT_EQ(modeOf(ini), 0600);
        EXPECT_EQ(modeOf(log), 0600);
        EXPECT_EQ(modeOf(mail), 0600);
        EXPECT_EQ(modeOf(dir.file(QStringLiteral("settings/Mail"))), 0700);
        EXPECT_EQ(modeOf(own), 0600);
        EXPECT_EQ(modeOf(database), 0660);
        EXPECT_EQ(modeOf(outside), 0644);
        EXPECT_EQ(modeOf(root), c.portable ? 0755 : 0700);
        EXPECT_EQ(modeOf(program), c.portable ? 0755 : 0700);
        QStringList expected{ini, log, mail, dir.file(QStringLiteral("settings/Mail"))};
        if (!c.portable)
            expected << root << program;
        QStringList changed = report.Changed;
        changed.sort();
        expected.sort();
        EXPECT_EQ(changed, expected);
        EXPECT_TRUE(report.Failed.isEmpty()) << report.Failed.join('\n').toStdString();
        // Nothing left to change the next time.
        EXPECT_TRUE(kw::os::tightenTree(root, options).Changed.isEmpty());
    }
}

// A file of another owner cannot be changed: it is named, not passed over.
TEST_F(TempDirTest, TighteningNamesWhatItCannotChange)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    const QString foreign = tmp.write(QStringLiteral("settings/foreign.ini"), "x");
    setMode(foreign, 0644);
    ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    const kw::os::TightenReport report = kw::os::tightenTree(tmp.file(QStringLiteral("settings")));
    EXPECT_EQ(modeOf(foreign), 0644);
    EXPECT_EQ(report.Failed, QStringList{foreign + QStringLiteral(": принадлежит другому пользователю")});
}

// In a folder of other files (a backup folder), only the files of the pattern
// change, and the folder keeps its mode.
TEST_F(TempDirTest, TighteningFilesOfAPatternLeavesTheRestOfTheFolder)
{
    const QString zip = tmp.write(QStringLiteral("copies/prog_data_01.02.2024-03.04.zip"), "x");
    const QString other = tmp.write(QStringLiteral("copies/notes.txt"), "x");
    setMode(zip, 0644);
    setMode(other, 0644);
    setMode(tmp.file(QStringLiteral("copies")), 0775);
    const kw::os::TightenReport report =
        kw::os::tightenFiles(tmp.file(QStringLiteral("copies")), QStringLiteral("prog_data_.*\\.zip"));
    EXPECT_EQ(report.Changed, QStringList{zip});
    EXPECT_EQ(modeOf(zip), 0600);
    EXPECT_EQ(modeOf(other), 0644);
    EXPECT_EQ(modeOf(tmp.file(QStringLiteral("copies"))), 0775);
}

// What a program prints, with its status; "" and a failure when it did not run.
struct ToolRun
{
    int Status = -1;
    QString Output;
};

ToolRun run(const QString &program, const QStringList &arguments)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    ToolRun r;
    if (!p.waitForFinished(30000))
        return r;
    r.Status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.Output = QString::fromLocal8Bit(p.readAll());
    return r;
}

// The access ACL of a file or folder as getfacl prints it, without the header.
QString aclOf(const QString &path)
{
    return run(QStringLiteral("getfacl"), {QStringLiteral("--omit-header"), QStringLiteral("--absolute-names"), path})
        .Output;
}

// The folder rights the guide gives the database server's account over the price
// folder: it enters the folder and reads what the user writes there.
QStringList guideAcl(const QString &account)
{
    return {QStringLiteral("-m"),
            QStringLiteral("u:%1:rwx,d:u:%1:r-X,d:u::rwX,d:g::-,d:o::-").arg(account)};
}

// The user's mask as the shell's umask builtin takes it.
QString shellMask()
{
    return QString::number(kw::os::userFileCreationMask(), 8).rightJustified(4, QLatin1Char('0'));
}

// A file written for another account, and a folder made for others, get what the
// user's own shell gives the same names in the same folder: the user's mask in a
// plain folder, the folder's default ACL where it has one (that ACL's mask as
// well, so that the account the ACL names can read the file).
TEST(FilesForOthers, AreMadeAsTheUsersShellWouldMakeThem)
{
    if (QStandardPaths::findExecutable(QStringLiteral("setfacl")).isEmpty())
        GTEST_FAIL() << "setfacl is missing (package acl, scripts/install-deps)";
    const QString account = kw::test::serverUserName();
    const mode_t saved = ::umask(077);
    struct Case
    {
        const char *name;
        bool defaultAcl;
    };
    for (const Case c : {Case{"a plain folder", false}, Case{"a folder with the guide's default ACL", true}}) {
        SCOPED_TRACE(c.name);
        kw::test::ServerRigDir rig;
        const QString prices = rig.file(QStringLiteral("prices"));
        ASSERT_TRUE(QDir().mkpath(prices));
        ASSERT_EQ(::chmod(QFile::encodeName(prices).constData(), 0700), 0);
        if (c.defaultAcl) {
            const ToolRun set = run(QStringLiteral("setfacl"), guideAcl(account) << prices);
            if (set.Status != 0)
                GTEST_SKIP() << "the temporary folder's file system takes no ACL: " << set.Output.toStdString();
        }
        // A file of an earlier load, and a link someone left under the name.
        const QString outside = rig.write(QStringLiteral("outside.txt"), "outside");
        const QString staging = rig.write(QStringLiteral("prices/EXTERNAL_PRICES"), "old");
        ASSERT_EQ(::chmod(QFile::encodeName(staging).constData(), 0644), 0);
        ASSERT_TRUE(QFile::link(outside, prices + QStringLiteral("/linked")));
        for (const QString &name : {staging, QString(prices + QStringLiteral("/linked"))}) {
            QString why;
            const int fd = kw::os::createFileForOthers(name, &why);
            ASSERT_GE(fd, 0) << why.toStdString();
            ASSERT_EQ(::write(fd, "new\n", 4), 4);
            ::close(fd);
            EXPECT_TRUE(QFileInfo(name).isFile() && !QFileInfo(name).isSymLink());
        }
        EXPECT_EQ(rig.read(QStringLiteral("prices/EXTERNAL_PRICES")), "new\n");
        EXPECT_EQ(rig.read(QStringLiteral("outside.txt")), "outside");
        ASSERT_TRUE(kw::os::makeSharedFolder(prices + QStringLiteral("/exe/inner")));

        const ToolRun shell = run(QStringLiteral("sh"), {QStringLiteral("-c"),
                                                     QStringLiteral("umask %1 && : > \"$1/shell\" && mkdir \"$1/shelldir\"")
                                                         .arg(shellMask()),
                                                     QStringLiteral("sh"), prices});
        ASSERT_EQ(shell.Status, 0) << shell.Output.toStdString();
        EXPECT_EQ(aclOf(staging), aclOf(prices + QStringLiteral("/shell")));
        EXPECT_EQ(modeOf(staging), modeOf(prices + QStringLiteral("/shell")));
        EXPECT_EQ(aclOf(prices + QStringLiteral("/exe")), aclOf(prices + QStringLiteral("/shelldir")));
        EXPECT_EQ(aclOf(prices + QStringLiteral("/exe/inner")), aclOf(prices + QStringLiteral("/shelldir")));
        if (!kw::test::testsRunAsRoot()) {
            std::printf("[  SKIPPED ] reading as the server's account: a second user needs root\n");
            continue;
        }
        // The account the ACL names reads the file; without the ACL it reads nothing.
        ASSERT_EQ(::chmod(QFile::encodeName(rig.path()).constData(), 0755), 0);
        const QString prog = kw::test::serverUserProgram(QStringLiteral("/bin/cat"));
        const ToolRun read = run(prog, kw::test::serverUserArguments(QStringLiteral("/bin/cat"), {staging}));
        EXPECT_EQ(read.Status == 0, c.defaultAcl) << read.Output.toStdString();
    }
    ::umask(saved);
}

// A log or an output file is not written through another user's link: not the
// name itself, not a folder on the way, not a link an own link leads to; nor
// through a second name of a file. The user's own links and the system's
// (/dev/stderr) are followed as before.
TEST_F(TempDirTest, AFileIsNotOpenedForWritingThroughAnotherUsersLink)
{
    const bool secondUser = ::geteuid() == 0;
    const QString target = tmp.write(QStringLiteral("private/target.log"), "mine\n");
    const QString victim = tmp.write(QStringLiteral("private/victim.log"), "victim\n");
    const QString folder = tmp.file(QStringLiteral("private"));
    // A folder everybody may write to, as /tmp is.
    ASSERT_TRUE(QDir().mkpath(tmp.file(QStringLiteral("pub"))));
    setMode(tmp.file(QStringLiteral("pub")), 01777);
    const auto link = [&](const QString &to, const QString &name, bool foreign) {
        const QString path = tmp.file(name);
        EXPECT_TRUE(QFile::link(to, path)) << path.toStdString();
        if (foreign)
            EXPECT_EQ(::lchown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        return path;
    };
    struct Case
    {
        const char *name;
        QString path;
        bool opens;
        bool needsSecondUser;
        QString reason;
    };
    std::vector<Case> cases = {
        {"a new file", tmp.file(QStringLiteral("pub/new.log")), true, false, {}},
        {"the user's own link", link(target, QStringLiteral("pub/own.log"), false), true, false, {}},
        {"an own link to a folder, then ..",
         link(folder, QStringLiteral("pub/dir"), false) + QStringLiteral("/../private/target.log"), true, false, {}},
        {"an own dangling link", link(tmp.file(QStringLiteral("private/made.log")), QStringLiteral("pub/made.log"), false),
         true, false, {}},
        {"the system's link to the standard error", QStringLiteral("/dev/stderr"), true, false, {}},
    };
    if (secondUser) {
        const QString foreign = link(victim, QStringLiteral("pub/kw-r.log"), true);
        cases.push_back({"another user's link", foreign, false, true,
                         QStringLiteral("символическая ссылка %1 принадлежит пользователю nobody").arg(foreign)});
        const QString foreignDir = link(folder, QStringLiteral("pub/theirs"), true);
        cases.push_back({"another user's link to a folder on the way", foreignDir + QStringLiteral("/victim.log"),
                         false, true,
                         QStringLiteral("символическая ссылка %1 принадлежит пользователю nobody").arg(foreignDir)});
        const QString chained = link(foreign, QStringLiteral("pub/chain.log"), false);
        cases.push_back({"an own link to another user's link", chained, false, true,
                         QStringLiteral("символическая ссылка %1 принадлежит пользователю nobody").arg(foreign)});
    } else {
        std::printf("[  SKIPPED ] links of another user: giving a link to another user needs root\n");
    }
    const QString second = tmp.file(QStringLiteral("pub/hard.log"));
    ASSERT_EQ(::link(QFile::encodeName(victim).constData(), QFile::encodeName(second).constData()), 0);
    cases.push_back({"a second name of a file", second, false, false, QStringLiteral("другие имена")});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const int flags : {O_WRONLY | O_CREAT | O_APPEND, O_WRONLY | O_CREAT | O_TRUNC}) {
            QString why;
            const int fd = kw::os::openForWriting(c.path, flags, 0600, &why);
            EXPECT_EQ(fd >= 0, c.opens) << why.toStdString();
            if (fd >= 0)
                ::close(fd);
            else
                EXPECT_TRUE(why.contains(c.reason)) << why.toStdString();
        }
    }
    // The refused file keeps its bytes: nothing was cut or added.
    EXPECT_EQ(tmp.read(QStringLiteral("private/victim.log")), "victim\n");
    EXPECT_TRUE(QFile::exists(tmp.file(QStringLiteral("private/made.log"))));
}


// Gives a file or folder to the second user (nobody).
void giveToNobody(const QString &path)
{
    ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), 65534, 65534), 0) << path.toStdString();
}

// A FIFO at Path (mode 0666, as another user leaves it for anybody).
void makeFifo(const QString &path)
{
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0666), 0) << path.toStdString();
    setMode(path, 0666);
}

// What a plain user leaves at a name in a folder others may write to: his own
// file (open to everybody), a FIFO, a socket. None of it is written in place or
// replaced, in a folder with the sticky bit or without; the reason is said, the
// file keeps its bytes and a FIFO's reader gets nothing, and nothing waits for
// a FIFO's reader. Another user's file in a folder only its owner may write to
// is his to give (a shared table, root's own run): it is written. The null
// device, a terminal and the process's own streams are taken when named.
TEST_F(TempDirTest, AnotherUsersFileOrAFifoIsNeverWrittenInAFolderEverybodyMayWriteTo)
{
    const bool secondUser = ::geteuid() == 0;
    if (!secondUser)
        std::printf("[  SKIPPED ] files of another user: giving a file to another user needs root\n");
    struct Case
    {
        const char *name;
        QString path;
        bool inPlace;   // written in place (openForWriting)
        bool replaced;  // replaced whole (mayReplace)
        QString reason;
    };
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);
    for (const int folderMode : {01777, 0777}) {
        const QString pub = tmp.file(QStringLiteral("pub%1").arg(folderMode, 0, 8));
        SCOPED_TRACE(pub.toStdString());
        ASSERT_TRUE(QDir().mkpath(pub));
        setMode(pub, folderMode);
        std::vector<Case> cases;
        const QString ownFifo = pub + QStringLiteral("/own.fifo");
        makeFifo(ownFifo);
        cases.push_back({"the user's own FIFO", ownFifo, false, false,
                         QStringLiteral("%1 не обычный файл, а именованный канал (FIFO)").arg(ownFifo)});
        const QString socketPath = pub + QStringLiteral("/kw.sock");
        const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(sock, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const QByteArray rawSocket = QFile::encodeName(socketPath);
        ASSERT_LT(size_t(rawSocket.size()), sizeof address.sun_path);
        std::memcpy(address.sun_path, rawSocket.constData(), size_t(rawSocket.size()));
        ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
        cases.push_back({"a socket", socketPath, false, false, QStringLiteral("не обычный файл, а сокет")});
        cases.push_back({"the null device", QStringLiteral("/dev/null"), true, false,
                         QStringLiteral("/dev/null не обычный файл, а символьное устройство")});
        cases.push_back({"a device that takes writes as a full disk", QStringLiteral("/dev/full"), true, false,
                         QStringLiteral("/dev/full не обычный файл, а символьное устройство")});
        cases.push_back({"another device", QStringLiteral("/dev/urandom"), false, false,
                         QStringLiteral("/dev/urandom не обычный файл, а символьное устройство")});
        cases.push_back({"a terminal (a script's port)", QString::fromLocal8Bit(::ptsname(terminal)), true, false,
                         QStringLiteral("не обычный файл, а символьное устройство")});
        cases.push_back({"the process's own standard error", QStringLiteral("/dev/stderr"), true, true, {}});
        cases.push_back({"the user's own file", tmp.write(pub.mid(tmp.path().size() + 1) + "/mine.log", "mine\n"),
                         true, true, {}});
        if (secondUser) {
            const QString theirs = tmp.write(pub.mid(tmp.path().size() + 1) + "/kw-o.o", "o1\n");
            setMode(theirs, 0666);
            giveToNobody(theirs);
            cases.push_back({"another user's file", theirs, false, false,
                             QStringLiteral("файл %1 принадлежит пользователю nobody, а в папку %2 может писать любой "
                                            "пользователь")
                                 .arg(theirs, pub)});
            const QString theirFifo = pub + QStringLiteral("/kw-f.log");
            makeFifo(theirFifo);
            giveToNobody(theirFifo);
            cases.push_back({"another user's FIFO", theirFifo, false, false,
                             QStringLiteral("%1 не обычный файл, а именованный канал (FIFO)").arg(theirFifo)});
        }
        int reader = -1;
        if (secondUser) {
            // His reader is waiting on the FIFO.
            reader = ::open(QFile::encodeName(pub + QStringLiteral("/kw-f.log")).constData(), O_RDONLY | O_NONBLOCK);
            ASSERT_GE(reader, 0);
        }
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            for (const int flags : {O_WRONLY | O_CREAT | O_APPEND, O_WRONLY | O_CREAT | O_TRUNC, O_RDWR | O_CREAT}) {
                QString why;
                const int fd = kw::os::openForWriting(c.path, flags, 0600, &why);
                EXPECT_EQ(fd >= 0, c.inPlace) << why.toStdString();
                if (fd >= 0) {
                    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
                    ::close(fd);
                } else {
                    EXPECT_EQ(errno, EACCES);
                    EXPECT_TRUE(why.contains(c.reason)) << why.toStdString();
                }
            }
            QString why;
            EXPECT_EQ(kw::os::mayReplace(c.path, &why), c.replaced) << why.toStdString();
            if (!c.replaced && !c.inPlace)
                EXPECT_TRUE(why.contains(c.reason)) << why.toStdString();
        }
        ::close(sock);
        if (secondUser) {
            EXPECT_EQ(tmp.read(pub.mid(tmp.path().size() + 1) + "/kw-o.o"), "o1\n");
            char byte = 0;
            EXPECT_LE(::read(reader, &byte, 1), 0) << "the FIFO's reader got something";
            ::close(reader);
        }
    }
    ::close(terminal);
    if (!secondUser)
        return;
    // Another user's file in a folder only the owner writes to, and in his own
    // folder everybody may write to, is written.
    const QString shared = tmp.write(QStringLiteral("shared/table.dbf"), "rows\n");
    setMode(shared, 0666);
    giveToNobody(shared);
    const QString hisFolder = tmp.file(QStringLiteral("his"));
    ASSERT_TRUE(QDir().mkpath(hisFolder));
    setMode(hisFolder, 01777);
    giveToNobody(hisFolder);
    const QString his = tmp.write(QStringLiteral("his/list.txt"), "his\n");
    setMode(his, 0666);
    giveToNobody(his);
    for (const QString &path : {shared, his}) {
        SCOPED_TRACE(path.toStdString());
        QString why;
        const int fd = kw::os::openForWriting(path, O_WRONLY | O_APPEND, 0600, &why);
        EXPECT_GE(fd, 0) << why.toStdString();
        if (fd >= 0)
            ::close(fd);
        EXPECT_TRUE(kw::os::mayReplace(path, &why)) << why.toStdString();
    }
}

// Who may change a folder besides its owner and the trusted accounts: by the
// mode, by the owning group (counted only with a member outside the trusted
// ones, all of them named), by the ACL's entries under its mask.
TEST_F(TempDirTest, TheWritersOfAFolderAreNamed)
{
    struct Case
    {
        const char *name;
        int mode;
        gid_t group;  // the folder's group; -1: as made
        QStringList acl;
        bool trustNobody;
        // Each entry named, as a whole regular expression.
        QStringList others;
        bool sticky;
    };
    const bool root = ::geteuid() == 0;
    const gid_t asMade = gid_t(-1);
    // The group nogroup: nobody and whoever else has it as his own group.
    const QString withNobody = QStringLiteral("группа nogroup \\((.*, )?nobody(, .*)?\\)");
    std::vector<Case> cases = {
        {"private", 0700, asMade, {}, false, {}, false},
        {"everybody's, sticky", 01777, asMade, {}, false, {QStringLiteral("все пользователи")}, true},
        {"everybody's", 0777, asMade, {}, false, {QStringLiteral("все пользователи")}, false},
        {"readable by all", 0755, asMade, {}, false, {}, false},
    };
    if (root) {
        cases.push_back({"a group with another user", 0770, 65534, {}, false, {withNobody}, false});
        cases.push_back({"root's own group", 0770, 0, {}, false, {}, false});
        if (!QStandardPaths::findExecutable(QStringLiteral("setfacl")).isEmpty()) {
            cases.push_back({"the server's account in the ACL, trusted", 0700, asMade,
                             guideAcl(QStringLiteral("nobody")), true, {}, false});
            cases.push_back({"another user in the ACL", 0700, asMade, guideAcl(QStringLiteral("nobody")), false,
                             {QStringLiteral("пользователь nobody")}, false});
            cases.push_back({"another user in the ACL under a mask without writing", 0700, asMade,
                             {QStringLiteral("-m"), QStringLiteral("u:nobody:rwx,m::r-x")}, false, {}, false});
            cases.push_back({"a group in the ACL", 0700, asMade,
                             {QStringLiteral("-m"), QStringLiteral("g:nogroup:rwx")}, false, {withNobody}, false});
        } else {
            std::printf("[  SKIPPED ] ACL cases: setfacl is missing (package acl)\n");
        }
    } else {
        std::printf("[  SKIPPED ] group and ACL cases: giving a folder to another group needs root\n");
    }
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = tmp.file(QStringLiteral("f%1").arg(++n));
        ASSERT_TRUE(QDir().mkpath(folder));
        if (c.group != asMade)
            ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), ::geteuid(), c.group), 0);
        setMode(folder, c.mode);
        if (!c.acl.isEmpty()) {
            const ToolRun set = run(QStringLiteral("setfacl"), QStringList(c.acl) << folder);
            if (set.Status != 0) {
                std::printf("[  SKIPPED ] %s: the file system takes no ACL\n", c.name);
                continue;
            }
        }
        const kw::os::FolderWriters w =
            kw::os::folderWriters(folder, c.trustNobody ? std::vector<uid_t>{65534} : std::vector<uid_t>{});
        EXPECT_TRUE(w.Error.isEmpty()) << w.Error.toStdString();
        EXPECT_EQ(w.Sticky, c.sticky);
        ASSERT_EQ(w.Others.size(), c.others.size()) << w.Others.join(u';').toStdString();
        for (qsizetype i = 0; i < c.others.size(); ++i) {
            const QRegularExpression named(QRegularExpression::anchoredPattern(c.others[i]));
            EXPECT_TRUE(named.match(w.Others[i]).hasMatch()) << w.Others[i].toStdString();
        }
    }
    EXPECT_FALSE(kw::os::folderWriters(tmp.file(QStringLiteral("missing"))).Error.isEmpty());
}

}  // namespace
