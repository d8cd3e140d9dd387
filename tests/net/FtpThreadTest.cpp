// The FTP transfer thread against pyftpdlib servers on loopback: the resulting trees
// byte for byte on both sides, stop and resume from the temporary files, the lock
// reactions against another process holding a lock (flock(1)), restarts, hostile
// server listings, failures that keep the temporary file, and the script class as
// users' scripts use it.

#include "net/kwFTPThread.h"

#include "app/tmIniUnit.h"
#include "core/LogFileUnit.h"
#include "core/SettingsFolderUnit.h"
#include "platform/os/IniFiles.h"
#include "support/PortableProgram.h"
#include "core/WindowTestUtil.h"
#include "core/kwFiles.h"
#include "core/kwShowHintUnit.h"
#include "core/kwWaitUnit1.h"
#include "net/kwCopyFilesThread.h"
#include "platform/script/fsScript.h"
#include "scripting/FastScriptUnit.h"
#include "support/FtpService.h"
#include "support/QStringPrint.h"
#include "support/TempDir.h"

#include <QDate>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <map>

#include <sys/resource.h>

#include <gtest/gtest.h>

using kw::test::FtpService;

namespace {

using kw::test::pump;
using kw::test::TempDirTest;
using kw::test::waitUntil;

// rig() turns each value into one server. Plain keeps the default options plus the refused renames
// common to all kinds, and the other three each change one further option. Test messages print the
// value as a number.
enum class Rig { Plain, Throttled, Hostile, Tls };

// Every LIST (and NLST) of the hostile server gives these lines, whatever folder.
const QByteArray HostileListing = "-rw-r--r-- 1 owner group 4 Jan 15 12:00 ../evil\r\n"
                                  "-rw-r--r-- 1 owner group 4 Jan 15 12:00 a/b\r\n"
                                  "drwxr-xr-x 2 owner group 4096 Jan 15 12:00 ../updir\r\n"
                                  "-rw-r--r-- 1 owner group 4 Jan 15 12:00 good.txt\r\n";

// The server of that kind with an empty home (each test starts afresh).
FtpService &rig(Rig kind)
{
    // The map is static, so a server of each kind starts on first use and then serves every later
    // test of the process. Only its home folder is emptied between uses. The command log is not
    // touched here, which is why tests clear it themselves before looking for a command.
    static std::map<Rig, std::unique_ptr<FtpService>> servers;
    // Indexing inserts an empty pointer for a kind not seen before, so a null pointer here means
    // "not started yet".
    auto &s = servers[kind];
    if (s) {
        const QDir home(s->home());
        // Hidden is needed so that dot files go too, and NoDotAndDotDot keeps the loop from
        // removing the home itself and its parent.
        for (const QFileInfo &fi : home.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            if (fi.isDir())
                QDir(fi.filePath()).removeRecursively();
            else
                QFile::remove(fi.filePath());
        }
    } else {
        FtpService::Options o;
        // This is 204800 bytes a second, so a file of 1000000 bytes needs almost five seconds,
        // long enough for a test to act in the middle of it.
        if (kind == Rig::Throttled)
            o.throttleBytesPerSecond = 200 * 1024;
        if (kind == Rig::Hostile)
            o.fixedListing = HostileListing;
        o.tls = kind == Rig::Tls;
        // Renames refused by the names of the files (see the failed renames).
        o.refuse = {QStringLiteral("RNFR nofrom"), QStringLiteral("RNTO noto")};
        // The options are handed over at construction, so a test that needs others, such as
        // refused logins, has to build its own server instead of using rig().
        s = std::make_unique<FtpService>(o);
        EXPECT_TRUE(s->start()) << s->errorString().toStdString();
    }
    return *s;
}

// A copy of one desktop alert, so that a test can compare it after the alert itself has been
// closed.
struct ftAlert
{
    QString header, text;
    char kind;  // 'W' warning, 'E' error, 'P' plain
};

// Takes a snapshot of the alert stack in stack order. Empty slots are skipped, so the size of the
// list is the number of alerts really there.
QList<ftAlert> ftAlerts()
{
    QList<ftAlert> out;
    for (int i = 0; i < AlertStack().Count(); ++i)
        if (TDesktopAlert *a = AlertStack().Item(i)) {
            // The kind is not stored in the alert as such; it is read back from the caption
            // colour. Any colour other than the two below counts as plain, so a change of these
            // colours in the program shows up here as 'P'.
            char kind = 'P';
            if (a->CaptionFrom() == TColor(0xC7F1F4))
                kind = 'W';
            else if (a->CaptionFrom() == TColor(0xD5D5FD))
                kind = 'E';
            out.append({a->HeaderText(), a->MessageText(), kind});
        }
    return out;
}

// Every file below Root by relative path; time stamps and today's date folder are
// written as <T> and <D>.
QMap<QString, QByteArray> ftTree(const QString &Root)
{
    // Matches a year, five two-digit groups and three digits, all joined by dots:
    // "a2024.03.05.07.08.09.123.txt" becomes "a<T>.txt". Expected trees can then be written as
    // constants.
    static const QRegularExpression stamp(QStringLiteral("\\d{4}\\.\\d\\d\\.\\d\\d\\.\\d\\d\\.\\d\\d\\.\\d\\d\\.\\d{3}"));
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    QMap<QString, QByteArray> out;
    // Only files are listed, so empty folders do not appear in the result and a comparison says
    // nothing about them. A root that does not exist gives an empty map.
    QDirIterator it(Root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QString rel = QDir(Root).relativeFilePath(path);
        rel.replace(stamp, QStringLiteral("<T>"));
        rel.replace(today, QStringLiteral("<D>"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        out.insert(rel, f.readAll());
    }
    return out;
}

// Gives the same bytes for the same size and seed, so a test can build the expected content again
// instead of keeping it. With one seed, a shorter pattern is the beginning of a longer one.
QByteArray ftPattern(int Size, int Seed)
{
    QByteArray b(Size, Qt::Uninitialized);
    quint32 x = quint32(Seed) * 2654435761u + 1;
    for (int i = 0; i < Size; ++i) {
        // The arithmetic is unsigned and wraps at 32 bits by definition, which keeps the sequence
        // the same on every platform.
        x = x * 1664525u + 1013904223u;
        // The top byte is used because the low bits of such a generator repeat after very short
        // periods.
        b[i] = char(x >> 24);
    }
    return b;
}

// Returns the entries of the transfer log in the order written. A log that cannot be opened gives
// an empty list, which is also what a test expects after ftClearLog() when nothing was logged.
QStringList ftLogLines()
{
    QFile f(TLogFile(TkwFTPThread::LogName).Filename());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList out;
    // Everything after the first double space is kept, later double spaces included: "STAMP
    // Ошибка: x" gives "Ошибка: x". A line without a double space would come out empty.
    for (const QString &line : QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
        out << line.section(QStringLiteral("  "), 1).trimmed();  // without the time stamp
    return out;
}

// Deletes the file instead of truncating it. The result is ignored, since a log that is not there
// is already in the wanted state.
void ftClearLog()
{
    QFile::remove(TLogFile(TkwFTPThread::LogName).Filename());
}

// A second process holding an exclusive lock on a file.
class ftLockHolder
{
public:
    // Comes back once the lock can be seen from this process, so a test may start its transfer
    // right after the construction.
    explicit ftLockHolder(const QString &Path)
    {
        // flock takes the lock and then runs the sleep command, which keeps it held for longer
        // than any run in these tests is waited for.
        process_.start(QStringLiteral("flock"), {QStringLiteral("-x"), Path, QStringLiteral("sleep"), QStringLiteral("300")});
        EXPECT_TRUE(process_.waitForStarted(10000));
        // A started process has not necessarily taken its lock yet, hence the polling. Without it
        // the transfer could get to the file first and the test would pass or fail by chance.
        EXPECT_TRUE(waitUntil([&] { return !CanExclusiveOpen(Path, 0); }, 10000)) << "no lock on " << Path.toStdString();
    }
    ~ftLockHolder()
    {
        process_.kill();
        process_.waitForFinished(10000);
    }

private:
    QProcess process_;
};

// The temporary name of a server file, as a download names it.
QString ftServerTempName(const FtpService &S, const QString &Remote)
{
    // Size and date are part of the temporary name, so they are asked of the server over a
    // connection of its own. The remote file must already be there and must not be rewritten
    // afterwards, or the name will differ from the one the download uses.
    TkwFTPEngine e(ftpEnIndy);
    e.SetHost(S.host());
    e.SetPort(QString::number(S.port()));
    e.SetUsername(S.user());
    e.SetPassword(S.password());
    e.SetPassive(true);
    e.Connect();
    return TkwFTPThread::GetTempFileName(QFileInfo(Remote).fileName(), e.Size(Remote),
                                         e.FileDate(Remote, false).toQDateTime());
}

// The name an upload of this file gets on the server while it is being sent. It depends on the
// size and modification time, so call it after the last write to the file.
QString ftLocalTempName(const QString &File)
{
    const QFileInfo fi(File);
    // The time is cut to whole seconds, the precision the temporary name carries.
    return TkwFTPThread::GetTempFileName(fi.fileName(), fi.size(),
                                         QDateTime::fromSecsSinceEpoch(fi.lastModified().toSecsSinceEpoch()));
}

// Alerts, the log and running transfers belong to the whole process and not to one thread object,
// so the fixture resets them around every test.
class FtpThreadTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        CloseHints();
        ftClearLog();
    }
    void TearDown() override
    {
        // Threads are stopped before the alerts are closed, because a run still going could add
        // another one. The pump afterwards lets queued events be handled while the fixture, whose
        // counter the handlers from run() use, still exists.
        StopTransferThreads(10000);
        CloseHints();
        pump(50);
    }

    // Returns a thread that is set up but not started, so a test can still change any option
    // before run() or Start(). The server folder comes before the local one in both directions;
    // Mode decides which of them is the source.
    std::shared_ptr<TkwFTPThread> make(const FtpService &S, TWorkMode Mode, const QString &ServerDir,
                                       const QString &LocalDir, TFTPEngine Kind = ftpEnIndy)
    {
        std::shared_ptr<TkwFTPThread> t = TkwFTPThread::Create(Kind);
        TkwFTPEngine &e = t->Server();
        e.SetHost(S.host());
        e.SetPort(QString::number(S.port()));
        e.SetUsername(S.user());
        e.SetPassword(S.password());
        e.SetPassive(true);
        e.SetTimeout(20000);
        t->WorkMode = Mode;
        t->Directory = ServerDir;
        t->LocalDirectory = LocalDir;
        return t;
    }

    // Starts the thread and waits until Runs termination handlers of its chain ran.
    void run(const std::shared_ptr<TkwFTPThread> &T, int Runs = 1)
    {
        // The test's own handler is kept and called from the wrapper after counting. The wrapper
        // is what later runs of a restarted chain call as well, which is how Runs can be more than
        // one.
        auto user = T->OnTerminate;
        T->OnTerminate = [this, user](TkwTransferThread *Sender) {
            ++handled;
            if (user)
                user(Sender);
        };
        // The counter goes on through the whole test, so the wait is relative: with one run
        // already counted and Runs 1, it waits for 2.
        const int before = handled;
        T->Start();
        // A fatal failure only leaves this helper. The calling test goes on with its own checks
        // after it.
        ASSERT_TRUE(waitUntil([&] { return handled >= before + Runs; }, 60000)) << "the run did not end";
        pump(20);
    }

    // Termination handlers counted since the test began, or since the test last set it to zero.
    int handled = 0;
};

TEST(FtpThreadNamesTest, TemporaryNamesCarryNameSizeAndTime)
{
    const QDateTime t(QDate(2024, 3, 5), QTime(7, 8, 9));
    // The size is above the 32-bit range on purpose, so it has to reach the name as a 64-bit
    // number. Month, day and time are padded to two digits.
    EXPECT_EQ(TkwFTPThread::GetTempFileName("price.xls", 5000000000LL, t),
              "_KWFTPTEMP_price.xls_5000000000_2024_03_05_07_08_09.KWFTPTMP");
}

// ---- a table of runs -----------------------------------------------------------------------

TEST_F(FtpThreadTest, RunsGiveTheExpectedTreesOnBothSides)
{
    FtpService &s = rig(Rig::Plain);
    const QByteArray b = ftPattern(300000, 1);
    struct Case
    {
        const char *name;
        TWorkMode mode;
        // The first four flags go to WithSubDirs, UseDateAsSubDir, RewriteFiles and
        // DeleteAfterLoad. The last puts an "old" a.txt into the target folder before the run.
        bool subDirs, date, rewrite, del, existing;
        int count;
        // Both trees are compared with the result of ftTree(), so stamps and today's folder are
        // written as <T> and <D>.
        QMap<QString, QByteArray> target, sourceAfter;
    };
    // The source of every case. The file with the extension of temporary files has to be passed
    // over: it is not copied, not counted, and stays even when sources are deleted.
    const QMap<QString, QByteArray> full{{"a.txt", "a"}, {"sub/b.bin", b}, {"junk.KWFTPTMP", "j"}};
    const QMap<QString, QByteArray> copied{{"a.txt", "a"}, {"sub/b.bin", b}};
    // Without rewriting, an existing target keeps its content and the new file arrives beside it
    // under a stamped name, "a<T>.txt" for a download and "a_<T>.txt" for an upload. The date
    // folder is made inside each folder, not once at the top: sub/b.bin becomes sub/<D>/b.bin.
    const Case cases[] = {
        {"down", wmRead, true, false, false, false, false, 2, copied, full},
        {"down top only", wmRead, false, false, false, false, false, 1, {{"a.txt", "a"}}, full},
        {"down dated", wmRead, true, true, false, false, false, 2, {{"<D>/a.txt", "a"}, {"sub/<D>/b.bin", b}}, full},
        {"down existing", wmRead, true, false, false, false, true, 2,
         {{"a.txt", "old"}, {"a<T>.txt", "a"}, {"sub/b.bin", b}}, full},
        {"down rewrite", wmRead, true, false, true, false, true, 2, copied, full},
        {"down delete", wmRead, true, false, false, true, false, 2, copied, {{"junk.KWFTPTMP", "j"}}},
        {"up", wmWrite, true, false, false, false, false, 2, copied, full},
        {"up top only", wmWrite, false, false, false, false, false, 1, {{"a.txt", "a"}}, full},
        {"up dated", wmWrite, true, true, false, false, false, 2, {{"<D>/a.txt", "a"}, {"sub/<D>/b.bin", b}}, full},
        {"up existing", wmWrite, true, false, false, false, true, 2,
         {{"a.txt", "old"}, {"a_<T>.txt", "a"}, {"sub/b.bin", b}}, full},
        {"up rewrite", wmWrite, true, false, true, false, true, 2, copied, full},
        {"up delete", wmWrite, true, false, false, true, false, 2, copied, {{"junk.KWFTPTMP", "j"}}},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CloseHints();
        // Every case gets its own pair of folders, src0 and dst0, src1 and dst1 and so on, because
        // the server and the temporary folder are shared by all of them.
        const QString src = QStringLiteral("src%1").arg(n), dst = QStringLiteral("dst%1").arg(n);
        ++n;
        // The source lies on the server for a download and in the local folder for an upload.
        const bool down = c.mode == wmRead;
        const QString srcRoot = down ? s.home() + "/" + src : tmp.file(src);
        const QString dstRoot = down ? tmp.file(dst) : s.home() + "/" + dst;
        for (auto it = full.begin(); it != full.end(); ++it) {
            QDir().mkpath(QFileInfo(srcRoot + "/" + it.key()).path());
            // The file object ends with each turn of the loop, which writes its data out before
            // the transfer reads it.
            QFile f(srcRoot + "/" + it.key());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(it.value());
        }
        if (c.existing) {
            QDir().mkpath(dstRoot);
            QFile f(dstRoot + "/a.txt");
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("old");
        }
        // For an upload the target is the server folder, so dst is passed first and the local
        // source second.
        auto t = down ? make(s, wmRead, "/" + src, tmp.file(dst)) : make(s, wmWrite, "/" + dst, tmp.file(src));
        t->WithSubDirs = c.subDirs;
        t->UseDateAsSubDir = c.date;
        t->RewriteFiles = c.rewrite;
        t->DeleteAfterLoad = c.del;
        t->ShowHints = true;
        run(t);
        EXPECT_EQ(t->ExceptionMessage(), "");
        EXPECT_FALSE(t->StoppedByError());
        EXPECT_EQ(t->ResultFilesCount(), c.count);
        EXPECT_EQ(ftTree(dstRoot), c.target);
        EXPECT_EQ(ftTree(srcRoot), c.sourceAfter);
        const QList<ftAlert> alerts = ftAlerts();
        // Fatal, because the next check reads the first element. One alert also means that neither
        // the skipped temporary file nor an existing target caused a message of its own.
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_EQ(alerts[0].text, QStringLiteral("Процедура %1 FTP завершена. Скопировано файлов: %2")
                                      .arg(down ? "чтения с" : "записи на")
                                      .arg(c.count));
    }
    // Each finished run must have taken itself off the count of running transfers, twelve times in
    // a row here.
    EXPECT_EQ(kwFTPGetCount(), 0);
}

TEST_F(FtpThreadTest, RunsWithNothingToDoOrNoLocalFolder)
{
    FtpService &s = rig(Rig::Plain);
    QDir().mkpath(s.home() + "/empty");
    QDir().mkpath(tmp.file("emptyLocal"));
    // The first row fails before any copying, for want of a target. The others are successes with
    // a count of 0: only the upload announces it, while both downloads stay without an alert
    // although hints are on.
    struct Case
    {
        const char *name;
        TWorkMode mode;
        QString server, local;
        bool failIfMissing;
        QString error;
        QStringList alerts;
    } cases[] = {
        {"no local folder named", wmRead, "/empty", "", true, "Локальный каталог не указан", {"Локальный каталог не указан"}},
        {"missing server folder, quietly", wmRead, "/nothing/here", tmp.file("l1"), false, "", {}},
        {"empty server folder", wmRead, "/empty", tmp.file("l2"), true, "", {}},
        {"empty local folder up", wmWrite, "/upEmpty", tmp.file("emptyLocal"), true, "",
         {"Процедура записи на FTP завершена. Скопировано файлов: 0"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CloseHints();
        ftClearLog();
        auto t = make(s, c.mode, c.server, c.local);
        t->FailIfNotSrcDirExists = c.failIfMissing;
        t->ShowHints = true;
        run(t);
        EXPECT_EQ(t->ExceptionMessage(), c.error);
        EXPECT_EQ(t->StoppedByError(), !c.error.isEmpty());
        EXPECT_EQ(t->ResultFilesCount(), 0);
        QStringList texts;
        for (const ftAlert &a : ftAlerts())
            texts << a.text;
        EXPECT_EQ(texts, c.alerts);
        // An error is logged as one line with a prefix. Runs without one leave the log empty, even
        // when they showed a completion hint.
        EXPECT_EQ(ftLogLines(), c.error.isEmpty() ? QStringList() : QStringList{"Ошибка: " + c.error});
    }
}

TEST_F(FtpThreadTest, ATreeGoesUpAndComesBackOverTls)
{
    // The settings are moved into the test's temporary folder first and the ini file is released
    // next, so the AppIniFile() call below is the first one made under the new program name.
    SetProgramFileNameForSettings(kw::test::portableProgram(tmp.file("prog")));
    FreeAppIniFile();
    FtpService &s = rig(Rig::Tls);
    // The engines have to accept the certificate of the test server, so its CA file is entered in
    // the settings before any thread is made.
    AppIniFile()->WriteString("security", "MailCAFile", s.caFile());
    // One small text with non-ASCII bytes and two larger binary files, one of them in a subfolder,
    // so that any conversion or lost block would show in the comparison.
    const QMap<QString, QByteArray> tree{{"a.bin", ftPattern(300000, 11)}, {"price.txt", "прайс"}, {"sub/big.bin", ftPattern(1000000, 12)}};
    for (auto it = tree.begin(); it != tree.end(); ++it)
        tmp.write("tls/" + it.key(), it.value());
    for (TFTPEngine kind : {ftpEnIndy, ftpEnSynapse, ftpEnICS}) {
        SCOPED_TRACE(int(kind));
        // A folder for each kind of engine, so that one kind cannot pass on files left by another.
        const QString dir = QStringLiteral("/k%1").arg(int(kind));
        auto up = make(s, wmWrite, dir, tmp.file("tls"), kind);
        up->Server().SetUseTLS(true);
        up->ShowWaitForm = true;
        // The upload has to come first: the download below fetches exactly what it stored.
        run(up);
        EXPECT_EQ(up->ExceptionMessage(), "");
        EXPECT_EQ(ftTree(s.home() + dir), tree);
        auto down = make(s, wmRead, dir, tmp.file(QStringLiteral("back%1").arg(int(kind))), kind);
        down->Server().SetUseTLS(true);
        run(down);
        EXPECT_EQ(down->ExceptionMessage(), "");
        EXPECT_EQ(ftTree(tmp.file(QStringLiteral("back%1").arg(int(kind)))), tree);
    }
    // PROT P is the FTP command that asks for encrypted data connections. Without it only the
    // control connection would be protected, and the trees would still match.
    EXPECT_TRUE(s.commands().contains("PROT P"));
    // Released in the same order as at the start of the test, so that later tests do not go on
    // with the ini file in this test's folder.
    FreeAppIniFile();
    SetProgramFileNameForSettings(QString());
}

// ---- stop and resume ---------------------------------------------------------------------

TEST_F(FtpThreadTest, AStoppedDownloadResumesOnIndyAndStartsOverOnIcs)
{
    FtpService &s = rig(Rig::Throttled);
    const QByteArray content = ftPattern(1000000, 3);
    s.write("slow/big.bin", content);
    // Worked out before the run, so the test can watch the file grow while the transfer is going
    // on.
    const QString temp = tmp.file("dst/") + ftServerTempName(s, "/slow/big.bin");

    auto t = make(s, wmRead, "/slow", tmp.file("dst"));
    t->ShowWaitForm = true;
    t->ShowHints = true;
    // Switched on to show that a stop by the user does not count as an error and is not followed
    // by a restart.
    t->RestartOnError = true;
    bool done = false;
    // run() would wait for the end of the transfer, and this test has to act in the middle, so it
    // sets its own handler and starts the thread itself.
    t->OnTerminate = [&done](TkwTransferThread *) { done = true; };
    t->Start();
    // The wait window must be there as soon as Start() returns. The check is fatal because last()
    // needs a list with something in it.
    ASSERT_FALSE(WaitList().isEmpty());
    TMyWait *wait = WaitList().last();
    EXPECT_EQ(wait->Text(), "Идет чтение данных с FTP: 127.0.0.1");
    // 50000 bytes pass in about a quarter of a second at the throttled rate, while the whole file
    // takes nearly five, so the stop falls well inside the file.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(temp).size() > 50000; }, 20000));
    wait->SetStopped(true);  // the stop button
    ASSERT_TRUE(waitUntil([&] { return done; }, 20000));
    pump(1200);  // no restart comes
    EXPECT_TRUE(t->StoppedByUser());
    EXPECT_FALSE(t->StoppedByError());
    EXPECT_TRUE(t->IsAborted());
    EXPECT_EQ(t->ResultFilesCount(), 0);
    EXPECT_EQ(kwFTPGetCount(), 0);
    const QList<ftAlert> alerts = ftAlerts();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].text, "Операция чтения с FTP остановлена пользователем");
    EXPECT_EQ(alerts[0].kind, 'W');
    EXPECT_FALSE(QFileInfo::exists(tmp.file("dst/big.bin")));
    const QByteArray partial = tmp.read(QDir(tmp.path()).relativeFilePath(temp));
    // There must be more than six bytes to hold the marker, and fewer than the whole file, or
    // there would be nothing left to resume.
    ASSERT_GT(partial.size(), 6);
    ASSERT_LT(partial.size(), content.size());

    // A marker in the temporary file survives a resumed run: only the rest is fetched.
    const QString tempRel = QDir(tmp.path()).relativeFilePath(temp);
    // MARKER is six bytes long and replaces the first six, so the length of the file, and with it
    // the point where the transfer continues, does not change.
    tmp.write(tempRel, "MARKER" + partial.mid(6));
    auto resume = make(s, wmRead, "/slow", tmp.file("dst"));
    // The server's log still holds commands of the stopped run, so it is emptied to make sure that
    // the REST found below was sent by this one.
    s.clearCommands();
    run(resume);
    EXPECT_EQ(resume->ExceptionMessage(), "");
    EXPECT_EQ(resume->ResultFilesCount(), 1);
    EXPECT_FALSE(QFileInfo::exists(temp));
    EXPECT_EQ(tmp.read("dst/big.bin"), "MARKER" + content.mid(6));
    // The offset is the length of the partial file: with 60000 bytes on disk the command is "REST
    // 60000".
    EXPECT_TRUE(s.commands().contains(QStringLiteral("REST %1").arg(partial.size())));

    // The ICS kind starts every file over.
    QFile::remove(tmp.file("dst/big.bin"));
    // The same marked partial file is put back, after the finished copy has been removed. This
    // time the marker must be gone from the result, since the file is fetched from its first byte.
    tmp.write(tempRel, "MARKER" + partial.mid(6));
    auto ics = make(s, wmRead, "/slow", tmp.file("dst"), ftpEnICS);
    run(ics);
    EXPECT_EQ(ics->ExceptionMessage(), "");
    EXPECT_EQ(tmp.read("dst/big.bin"), content);
    EXPECT_FALSE(QFileInfo::exists(temp));
}

TEST_F(FtpThreadTest, AnUploadResumesWithAppendAndRenames)
{
    FtpService &s = rig(Rig::Plain);
    const QByteArray content = ftPattern(200000, 4);
    // Written before the temporary name is worked out, because that name contains the file's size
    // and modification time.
    const QString local = tmp.write("up/big.bin", content);
    const QString temp = ftLocalTempName(local);
    // The server gets bytes 0 to 70005 of the file with the first six replaced: 6 + 70000 = 70006
    // bytes. A resumed upload has to send the remaining 129994, and the marker in the final file
    // shows that the beginning was not sent again.
    s.write("resumed/" + temp, "MARKER" + content.mid(6, 70000));
    auto t = make(s, wmWrite, "/resumed", tmp.file("up"));
    s.clearCommands();
    run(t);
    EXPECT_EQ(t->ExceptionMessage(), "");
    EXPECT_EQ(s.read("resumed/big.bin"), "MARKER" + content.mid(6));
    EXPECT_FALSE(s.exists("resumed/" + temp));
    const QStringList cmds = s.commands();
    // Data is appended under the temporary name, and only the rename checked next gives the file
    // its final one. Nobody reading the folder sees a half-sent big.bin.
    EXPECT_TRUE(cmds.contains("APPE /resumed/" + temp)) << cmds.join('\n').toStdString();
    EXPECT_TRUE(cmds.contains("RNTO /resumed/big.bin")) << cmds.join('\n').toStdString();
}

// ---- locks ---------------------------------------------------------------------------------

TEST_F(FtpThreadTest, LockedFilesGetTheChosenReaction)
{
    FtpService &s = rig(Rig::Plain);
    s.write("lk/a.txt", "a");
    const QString local = tmp.write("lkup/a.txt", "a");
    // The remote file has to exist by now, since its size and date are read for the name.
    const QString readTemp = tmp.file("lkd/") + ftServerTempName(s, "/lk/a.txt");
    // locked is the file the other process holds. header and text are what the alert shows,
    // logLine is what a warning writes to the log, and existingTarget asks for a locked file that
    // already has content.
    struct Place
    {
        const char *name;
        TWorkMode mode;
        QString locked, header, text, logLine;
        bool existingTarget;
    } places[] = {
        {"download, temporary file", wmRead, readTemp, "Чтение с FTP",
         "Не могу заблокировать временный файл " + readTemp + "\r\nВозможно, файл уже принимается.",
         "Чтение с FTP: Не могу заблокировать временный файл " + readTemp, false},
        {"download, target file", wmRead, tmp.file("lkd/a.txt"), "Чтение с FTP",
         "Не могу заблокировать файл " + tmp.file("lkd/a.txt") + "\r\nВозможно, файл уже принимается.",
         "Чтение с FTP: Не могу заблокировать файл " + tmp.file("lkd/a.txt"), true},
        {"upload, source file", wmWrite, local, "Запись на FTP",
         "Не могу заблокировать файл a.txt\r\nВозможно, файл уже передается.", "Запись на FTP: Не могу заблокировать файл a.txt",
         false},
    };
    for (const Place &p : places)
        for (TLockingErrorType reaction : {letNoErrors, letWarning, letException}) {
            SCOPED_TRACE(std::string(p.name) + " / " + std::to_string(int(reaction)));
            CloseHints();
            ftClearLog();
            QDir(tmp.file("lkd")).removeRecursively();
            QDir().mkpath(tmp.file("lkd"));
            // The locked file must exist with its content before the lock is taken. For the upload
            // it is the source itself, so the lines below write its "a" again over the empty
            // content given here.
            tmp.write(QDir(tmp.path()).relativeFilePath(p.locked), p.existingTarget ? "old" : "");
            if (p.mode == wmWrite)
                tmp.write("lkup/a.txt", "a");
            // Declared before the thread and inside the loop body, so the lock stays in place
            // through the run and all the checks of this turn.
            ftLockHolder hold(p.locked);
            auto t = p.mode == wmRead ? make(s, wmRead, "/lk", tmp.file("lkd")) : make(s, wmWrite, "/lkw", tmp.file("lkup"));
            t->LockingErrorType = reaction;
            t->ShowHints = true;
            // With the completion count switched off, the alerts left to check are those about the
            // lock.
            t->ShowResultFilesCount = false;
            run(t);
            EXPECT_EQ(t->ResultFilesCount(), 0);
            const QList<ftAlert> alerts = ftAlerts();
            switch (reaction) {
            // The file is skipped without a trace: no error, no alert, no log line. The count of 0
            // checked above is the only sign of it.
            case letNoErrors:
                EXPECT_EQ(t->ExceptionMessage(), "");
                EXPECT_TRUE(alerts.isEmpty());
                EXPECT_EQ(ftLogLines(), QStringList());
                break;
            case letWarning:
                EXPECT_EQ(t->ExceptionMessage(), "");
                ASSERT_EQ(alerts.size(), 1);
                EXPECT_EQ(alerts[0].kind, 'W');
                EXPECT_EQ(alerts[0].header, p.header);
                EXPECT_EQ(alerts[0].text, p.text);
                // The log gets only the first line of the alert text after the header; the second
                // line, with the possible reason, is shown on screen alone.
                EXPECT_EQ(ftLogLines(), QStringList{p.logLine});
                break;
            case letException:
                EXPECT_EQ(t->ExceptionMessage(), p.header + ": " + p.text);
                // With this reaction the lock ends the run as an error, and header and text are
                // joined into one message. Its line break becomes a space in the log, so that
                // ftLogLines() finds a single entry.
                EXPECT_TRUE(t->StoppedByError());
                // One log entry a line.
                EXPECT_EQ(ftLogLines(), QStringList{"Ошибка: " + p.header + ": " + QString(p.text).replace("\r\n", " ")});
                break;
            }
        }
}

// ---- failures and restarts ---------------------------------------------------------------

TEST_F(FtpThreadTest, FailedRunsRestartAsConfigured)
{
    // maxErrors counts the failed runs in total, the first included: 1 means no restart, 2 means
    // the first run and one more.
    struct Case
    {
        int maxErrors;
        int runs;
    } cases[] = {{1, 1}, {2, 2}};
    FtpService &s = rig(Rig::Plain);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.maxErrors);
        CloseHints();
        ftClearLog();
        QList<int> generations;
        // An empty local folder name makes every run fail in the same way with a known message,
        // without depending on the server.
        auto t = make(s, wmRead, "/", "");
        t->ShowHints = true;
        t->RestartOnError = true;
        t->MaxErrorCount = c.maxErrors;
        // Collects the error count each run carries when it ends. For two runs that is 0 and then
        // 1, so the count is handed on from one run to the next.
        t->OnTerminate = [&](TkwTransferThread *r) { generations << r->CurrErrorCount(); };
        run(t, c.runs);
        pump(1200);  // no further run comes
        EXPECT_EQ(handled, c.runs);
        // Set back because the check above compares the counter itself with the number of runs,
        // not the difference that run() waits for.
        handled = 0;
        QList<int> expected;
        for (int i = 0; i < c.runs; ++i)
            expected << i;
        EXPECT_EQ(generations, expected);
        // Only the first run shows alerts; every run logs.
        const QList<ftAlert> alerts = ftAlerts();
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_EQ(alerts[0].header, "Произошла ошибка в процедуре чтения с FTP");
        EXPECT_EQ(alerts[0].text, "Локальный каталог не указан");
        EXPECT_EQ(ftLogLines(), QStringList(c.runs, "Ошибка: Локальный каталог не указан"));
    }

    // MaxErrorCount 0: until a run succeeds (the server refuses the first two logins).
    FtpService::Options refuseTwo;
    // Refused logins are an option of the whole server, so this part uses one of its own and
    // leaves the shared servers alone.
    refuseTwo.refuseLogins = 2;
    FtpService refusing(refuseTwo);
    ASSERT_TRUE(refusing.start()) << refusing.errorString().toStdString();
    refusing.write("r/a.txt", "a");
    ftClearLog();
    auto t = make(refusing, wmRead, "/r", tmp.file("r"));
    t->Server().SetPassword(refusing.password());
    t->RestartOnError = true;
    QList<bool> failed;
    t->OnTerminate = [&](TkwTransferThread *r) { failed << r->StoppedByError(); };
    // Three runs are expected: two end at the login and the third copies the file. The pause
    // afterwards shows that success ends the chain even without a limit on errors.
    run(t, 3);
    pump(1200);
    EXPECT_EQ(handled, 3);
    EXPECT_EQ(failed, (QList<bool>{true, true, false}));
    EXPECT_EQ(tmp.read("r/a.txt"), "a");
    const QStringList log = ftLogLines();
    // One line for each failed run and none for the good one.
    ASSERT_EQ(log.size(), 2);
    for (const QString &line : log) {
        EXPECT_TRUE(line.startsWith("Ошибка: ")) << line.toStdString();
        // 530 is the FTP reply for a login that was not accepted. The server's reason has to reach
        // the log, but the password must not.
        EXPECT_TRUE(line.contains("530")) << line.toStdString();
        EXPECT_FALSE(line.contains(refusing.password())) << line.toStdString();
    }
    handled = 0;

    // A run that ends well starts nothing.
    auto ok = make(s, wmRead, "/r0", tmp.file("fine"));
    // Writing the file after make() is early enough, since nothing is read before the thread
    // starts.
    s.write("r0/x.txt", "x");
    ok->RestartOnError = true;
    ok->MaxErrorCount = 5;
    run(ok);
    pump(1200);
    EXPECT_EQ(handled, 1);
    EXPECT_FALSE(ok->StoppedByError());
}

TEST_F(FtpThreadTest, AnUnreachableServerEndsTheRunWithItsReason)
{
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    // Listening for a moment lets the system pick a free port. After the close nothing answers
    // there, so the connection is refused at once and the test need not wait for a timeout.
    const quint16 port = closed.serverPort();
    closed.close();
    FtpService &s = rig(Rig::Plain);
    auto t = make(s, wmRead, "/", tmp.file("x"));
    t->Server().SetPort(QString::number(port));
    // A word that appears nowhere else, so finding it in the message or the log could only mean
    // that the password was written out.
    t->Server().SetPassword("topsecret");
    t->ShowHints = true;
    run(t);
    EXPECT_TRUE(t->ExceptionMessage().startsWith("Нет соединения с FTP-сервером 127.0.0.1:" + QString::number(port)))
        << t->ExceptionMessage().toStdString();
    EXPECT_FALSE(t->ExceptionMessage().contains("topsecret"));
    ASSERT_EQ(ftLogLines().size(), 1);
    EXPECT_FALSE(ftLogLines()[0].contains("topsecret"));
    // value(0) gives an empty alert when there is none, so a missing alert fails this check
    // instead of reading past the list.
    EXPECT_EQ(ftAlerts().value(0).kind, 'E');
}

TEST_F(FtpThreadTest, FailedMovesKeepTheTemporaryFileAndTheSource)
{
    FtpService &s = rig(Rig::Plain);
    // Download: a folder stands where the file should go.
    s.write("mv/a.txt", "content");
    const QString temp = tmp.file("mvd/") + ftServerTempName(s, "/mv/a.txt");
    // A file cannot be renamed over a folder, and this one is not empty either, so the last step
    // of the download fails after all the data has arrived.
    QDir().mkpath(tmp.file("mvd/a.txt/inner"));
    auto t = make(s, wmRead, "/mv", tmp.file("mvd"));
    // Deleting is switched on to show that the source is removed only after the file has its final
    // name. With a failed move it must stay on the server.
    t->DeleteAfterLoad = true;
    run(t);
    EXPECT_EQ(t->ExceptionMessage(), "Не могу переименовать файл " + temp + " в " + tmp.file("mvd/a.txt"));
    EXPECT_EQ(t->ResultFilesCount(), 0);
    EXPECT_EQ(s.read("mv/a.txt"), "content");
    EXPECT_EQ(tmp.read(QDir(tmp.path()).relativeFilePath(temp)), "content");

    // Upload: the server refuses the rename (a folder of that name).
    const QString local = tmp.write("mvu/b.txt", "bee");
    QDir().mkpath(s.home() + "/mvs/b.txt/inner");
    auto up = make(s, wmWrite, "/mvs", tmp.file("mvu"));
    up->DeleteAfterLoad = true;
    run(up);
    // The reason may come as the thread's own text or as the server's reply, so any of the three
    // forms is accepted.
    EXPECT_TRUE(up->ExceptionMessage().startsWith("Не могу переименовать файл на сервере")
                || up->ExceptionMessage().contains("RNTO") || up->ExceptionMessage().contains("550"))
        << up->ExceptionMessage().toStdString();
    EXPECT_EQ(up->ResultFilesCount(), 0);
    EXPECT_EQ(tmp.read("mvu/b.txt"), "bee");
    // All the data is there under the temporary name, so nothing is lost although the run ended
    // with an error.
    EXPECT_EQ(s.read("mvs/" + ftLocalTempName(local)), "bee");
}

TEST_F(FtpThreadTest, AFullDiskEndsTheRunNamingTheFileAndTheNextOneFinishes)
{
    FtpService &s = rig(Rig::Plain);
    const QByteArray content = ftPattern(300000, 5);
    s.write("full/big.bin", content);
    const QString temp = tmp.file("fd/") + ftServerTempName(s, "/full/big.bin");
    QDir().mkpath(tmp.file("fd"));
    // The file size limit stands for a full disk: writes past it fail (EFBIG).
    struct sigaction ignore {}, old {};
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write return an error, which is what the thread is meant to report.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Only the soft limit is lowered. The hard one stays as it was, so the old value can be put
    // back without special rights.
    rlimit small = saved;
    // A third of the 300000 bytes, so the failure comes after part of the file has been written.
    // The limit holds for the whole process, so it is kept for just this one run and lifted before
    // the first check.
    small.rlim_cur = 100000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto t = make(s, wmRead, "/full", tmp.file("fd"));
    run(t);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &old, nullptr);
    EXPECT_TRUE(t->StoppedByError());
    // The server's file, the local file written and why it could not be.
    EXPECT_TRUE(t->ExceptionMessage().contains("/full/big.bin")) << t->ExceptionMessage().toStdString();
    EXPECT_TRUE(t->ExceptionMessage().contains("Не удалось записать полученные данные в файл \"" + temp
                                               + "\": файл превысил допустимый размер"))
        << t->ExceptionMessage().toStdString();
    EXPECT_TRUE(QFileInfo::exists(temp));

    // Repeats the run with the normal limit over the temporary file left behind. The comparison
    // with the full content shows that the failed write did not damage the result.
    auto again = make(s, wmRead, "/full", tmp.file("fd"));
    run(again);
    EXPECT_EQ(again->ExceptionMessage(), "");
    EXPECT_EQ(tmp.read("fd/big.bin"), content);
    EXPECT_FALSE(QFileInfo::exists(temp));
}

// The rename of an upload goes in one write with the next file's data port: a
// refused RNFR or RNTO still ends the run naming the server, the temporary file
// left and its final name; the files before it are in place and nothing after it
// was sent, on every kind of server.
TEST_F(FtpThreadTest, ARefusedRenameIsReportedForItsOwnFile)
{
    SetProgramFileNameForSettings(kw::test::portableProgram(tmp.file("prog")));
    FreeAppIniFile();
    AppIniFile()->WriteString("security", "MailCAFile", rig(Rig::Tls).caFile());
    int n = 0;
    // Four servers, two refused names and two data connection modes give sixteen runs.
    for (const Rig kind : {Rig::Plain, Rig::Throttled, Rig::Hostile, Rig::Tls}) {
        FtpService &s = rig(kind);
        // The names hold the parts that rig() tells its servers to refuse, one for RNFR and one
        // for RNTO. The prefix b_ puts the file between a.txt and c.txt, so there is one file
        // before the failure and one after it.
        for (const QString &refused : {QStringLiteral("b_nofrom.txt"), QStringLiteral("b_noto.txt")}) {
            for (const bool passive : {true, false}) {
                SCOPED_TRACE(QStringLiteral("server %1, %2, %3").arg(int(kind)).arg(refused).arg(passive).toStdString());
                // New folders for each run, numbered through all the loops, so no tree contains
                // files of an earlier combination.
                const QString src = QStringLiteral("ren%1").arg(n), dst = QStringLiteral("/up%1").arg(n);
                ++n;
                tmp.write(src + "/a.txt", "a");
                const QString local = tmp.write(src + "/" + refused, "b");
                tmp.write(src + "/c.txt", "c");
                auto t = make(s, wmWrite, dst, tmp.file(src));
                t->Server().SetPassive(passive);
                t->Server().SetUseTLS(kind == Rig::Tls);
                run(t);
                EXPECT_TRUE(t->StoppedByError());
                // The refused file keeps this name on the server, and the message has to quote it
                // along with the name it should have had.
                const QString temp = ftLocalTempName(local);
                const QString message = t->ExceptionMessage();
                for (const QString &part :
                     {QStringLiteral("550 Refused by the test server."),
                      QStringLiteral("FTP-сервер 127.0.0.1:%1, файл %2/%3").arg(s.port()).arg(dst, temp),
                      QStringLiteral("новое имя %1/%2").arg(dst, refused)})
                    EXPECT_TRUE(message.contains(part)) << message.toStdString() << "\n  lacks " << part.toStdString();
                EXPECT_EQ(t->ResultFilesCount(), 1);
                // a.txt has its final name, the refused file is complete under its temporary one,
                // and c.txt is missing because the run ended before it.
                EXPECT_EQ(ftTree(s.home() + dst), (QMap<QString, QByteArray>{{"a.txt", "a"}, {temp, "b"}}));
                EXPECT_EQ(tmp.read(src + "/" + refused), "b");
            }
        }
    }
    FreeAppIniFile();
    SetProgramFileNameForSettings(QString());
}

// Names of the listing that lead elsewhere are skipped by every kind, when the
// download is measured as when it runs: the good file arrives, nothing is
// written outside the local folder, each skipped name is logged once with its
// folder and counted in the completion hint.
TEST_F(FtpThreadTest, AHostileListingWritesNothingOutsideTheLocalFolder)
{
    FtpService &s = rig(Rig::Hostile);
    for (const TFTPEngine kind : {ftpEnIndy, ftpEnSynapse, ftpEnICS}) {
        SCOPED_TRACE(int(kind));
        CloseHints();
        ftClearLog();
        QDir(tmp.file("in")).removeRecursively();
        // The files behind the listed names really exist, each four bytes long as the listing
        // says. If a name were not skipped, fetching it could succeed and show up in the local
        // tree.
        s.write("good.txt", "good");
        s.write("evil", "evil");
        s.write("a/b", "nope");
        // The local folder lies one level below "in", so a file written to "../evil" would land in
        // "in/evil", and the tree check below, which starts at "in", would find it.
        QDir().mkpath(tmp.file("in/local"));
        auto t = make(s, wmRead, "/", tmp.file("in/local"), kind);
        t->ShowHints = true;
        run(t);
        EXPECT_EQ(t->ExceptionMessage(), "");
        EXPECT_EQ(t->ResultFilesCount(), 1);
        EXPECT_EQ(ftTree(tmp.file("in")), (QMap<QString, QByteArray>{{"local/good.txt", "good"}}));
        QStringList log = ftLogLines();
        // Sorted because the check is about which names were logged and how often, not in what
        // order.
        log.sort();
        EXPECT_EQ(log, (QStringList{"Пропущено недопустимое имя на сервере: ../evil (каталог /)",
                                    "Пропущено недопустимое имя на сервере: ../updir (каталог /)",
                                    "Пропущено недопустимое имя на сервере: a/b (каталог /)"}))
            << log.join('\n').toStdString();
        const QList<ftAlert> alerts = ftAlerts();
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_EQ(alerts[0].text, "Процедура чтения с FTP завершена. Скопировано файлов: 1. Пропущено недопустимых "
                                  "имен на сервере: 3 (см. журнал KWFTPTHREAD)");
    }
}

// A failure of the server names the server, and the folder or file asked for.
TEST_F(FtpThreadTest, ServerFailuresNameTheServerAndThePath)
{
    FtpService &s = rig(Rig::Plain);
    for (const TFTPEngine kind : {ftpEnIndy, ftpEnSynapse, ftpEnICS}) {
        SCOPED_TRACE(int(kind));
        // FailIfNotSrcDirExists is not touched here, so the missing folder is an error, unlike in
        // the quiet case of the earlier test that turns it off.
        auto t = make(s, wmRead, "/nowhere/here", tmp.file("nf"), kind);
        run(t);
        EXPECT_TRUE(t->StoppedByError());
        // The path is reported with a slash at the end although the directory was given without
        // one.
        const QString where = QStringLiteral("FTP-сервер 127.0.0.1:%1, каталог /nowhere/here/").arg(s.port());
        EXPECT_TRUE(t->ExceptionMessage().contains(where)) << t->ExceptionMessage().toStdString();
    }
}

// ---- scripts ---------------------------------------------------------------------------------

class FtpThreadScriptTest : public FtpThreadTest
{
protected:
    // The script classes are installed before a test creates its script host, after the usual
    // reset of alerts and log.
    void SetUp() override
    {
        FtpThreadTest::SetUp();
        InstallCopyFilesThread();
        InstallFTPThread();
        InstallScriptHost();
    }
    // Gives the error text of the step that failed, compiling or running, and an empty string when
    // both went well. The host belongs to the caller, who reads the script's variables from it
    // afterwards.
    QString runScript(const QString &Text, TMyFastScript &Host)
    {
        Host.SetLines(Text.split('\n'));
        if (!Host.Compile())
            return Host.ErrorMsg;
        Host.Execute();
        return Host.ErrorMsg;
    }
};

TEST_F(FtpThreadScriptTest, AScriptUploadsAndFetchesInTheBackground)
{
    // At the throttled rate the 100000 bytes take about half a second, so the script has time to
    // see the transfer running and to try a call during it.
    FtpService &s = rig(Rig::Throttled);
    tmp.write("sup/a.txt", "a");
    tmp.write("sup/sub/b.bin", ftPattern(100000, 9));
    TMyFastScript host;
    // The script waits in bounded loops, so a transfer that does not end makes the checks fail
    // instead of hanging the test. The host and port are filled in first; the last four values go
    // in with one call, so a percent sign in one of them is not taken for another placeholder.
    const QString script = QString(R"(
var T: TkwFTPThread; C1, C2, Done, Files, I: Integer; Busy, Found, Missing: String; L: TStringList;
procedure Finished(Sender: TObject);
begin
  Done := Done + 1;
  Files := TkwFTPThread(Sender).ResultFilesCount;
end;
procedure WaitEnd;
begin
  I := 0;
  while (Done = 0) and (I < 20000) do begin Application.ProcessMessages; Sleep(2); I := I + 1; end;
end;
begin
  T := TkwFTPThread.Create(ftpEnSynapse);
  T.Host := '%1'; T.Port := '%2'; T.Username := '%3'; T.Password := '%4'; T.Passive := True;
  T.Directory := '/scripted';
  T.LocalDirectory := '%5';
  T.WorkMode := wmWrite;
  T.LockingErrorType := letWarning;
  T.OnTerminate := Finished;
  T.Start;
  I := 0;
  while (kwFTPGetCount = 0) and (I < 10000) do begin Sleep(1); I := I + 1; end;
  C1 := kwFTPGetCount;
  try
    T.Size('/scripted/a.txt');
  except
    Busy := ExceptionMessage;
  end;
  WaitEnd;
  C2 := kwFTPGetCount;
  if T.DirExists('/scripted/sub') then Found := 'yes';
  if not T.DirExists('/scripted/none') then Missing := 'no';
  L := TStringList.Create;
  T.GetFileList(L, '/scripted');
  L.SaveToFile('%6');
  L.Free;
end.
)").arg(s.host()).arg(s.port()).arg(s.user(), s.password(), tmp.file("sup"), tmp.file("list.txt"));
    ASSERT_EQ(runScript(script, host), "");
    EXPECT_EQ(host.GetVariable("C1").toInt(), 1);
    EXPECT_EQ(host.GetVariable("C2").toInt(), 0);
    EXPECT_EQ(host.GetVariable("Done").toInt(), 1);
    EXPECT_EQ(host.GetVariable("Files").toInt(), 2);
    // Size was called while the transfer was running. The object refuses with this text instead of
    // mixing a second command into the connection, and the script can catch it.
    EXPECT_EQ(host.GetVariable("Busy").toString(), TkwFTPThread::BusyText);
    // The same object answers server questions again once its run has ended.
    EXPECT_EQ(host.GetVariable("Found").toString(), "yes");
    EXPECT_EQ(host.GetVariable("Missing").toString(), "no");
    EXPECT_EQ(s.read("scripted/a.txt"), "a");
    EXPECT_EQ(s.read("scripted/sub/b.bin"), ftPattern(100000, 9));
    // The folder "sub" lies beside a.txt on the server but is not in the list, since GetFileList
    // gives files only.
    EXPECT_EQ(QString::fromUtf8(tmp.read("list.txt")).trimmed(), "a.txt");
}

TEST_F(FtpThreadScriptTest, TheModuleAddsTypesOnceAndDeclaresItsMethods)
{
    // Walks from the script up through its parents, so a type declared both in the script and in a
    // parent counts as two and fails the check for one.
    const auto count = [](const TfsScript &s, const QString &name) {
        int n = 0;
        for (const TfsScript *e = &s; e; e = e->Parent())
            for (const TfsScript::EnumInfo &i : e->Enums())
                if (i.name.compare(name, Qt::CaseInsensitive) == 0)
                    ++n;
        return n;
    };
    TfsScript fresh;
    fresh.AddRTTI();
    for (const char *e : {"TWorkMode", "TLockingErrorType", "TFTPEngine"})
        EXPECT_EQ(count(fresh, e), 1) << e;
    // Scripts may store the engine as a number, so the position of the name in the enumeration
    // must not change.
    EXPECT_EQ(fresh.Evaluate("ftpEnICS").toInt(), 2);
    const TfsItem f = fresh.Find("kwFTPGetCount");
    // Fatal, because the following lines read through the method pointer, which is meaningful only
    // for an item of this kind.
    ASSERT_EQ(f.kind, TfsItem::Method);
    EXPECT_EQ(f.method->text, "function kwFTPGetCount :integer");
    EXPECT_EQ(f.method->category, "CommonUtils(Dovral)");
    EXPECT_EQ(f.method->description,
              "Возвращает количество выполняемых в данный момент задач объектами класса TkwFTPThread");
    TfsClassVariable *cls = fresh.FindClass("TkwFTPThread");
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->AncestorName, "TObject");
    for (const char *m : {"Create", "ExceptionMessage", "Connect", "Size", "DirSize", "Delete", "List", "GetFileList",
                          "GetDirList", "FileDate", "MakeDir", "ForceDir", "DirExists", "RemoveDir", "Rename",
                          "ChangeDir", "ChangeDirUp", "Noop", "Abort", "Terminated", "Start", "FreeOnTerminate",
                          "OnTerminate", "UseTLS", "Engine", "ShowHints", "IsAborted"})
        EXPECT_NE(cls->Find(m), nullptr) << m;
    // A property without a setter can be read but not assigned by a script.
    EXPECT_FALSE(bool(cls->Find("ResultFilesCount")->setter));
}

TEST_F(FtpThreadScriptTest, ServerOperationsFromAScriptGiveTheirResults)
{
    FtpService &s = rig(Rig::Plain);
    s.write("ops/x.bin", ftPattern(5000, 2));
    TMyFastScript host;
    // No Start here: after Connect the calls work directly on the server. The sizes are taken
    // before the rename, and the failing Delete is caught so that the script still reaches Free.
    const QString script = QString(R"(
var T: TkwFTPThread; Sz, DSz: Int64; D: TDateTime; L: TStringList; Failed: String;
begin
  T := TkwFTPThread.Create;
  T.Host := '%1'; T.Port := '%2'; T.Username := '%3'; T.Password := '%4'; T.Passive := True;
  T.Connect;
  Sz := T.Size('/ops/x.bin');
  DSz := T.DirSize('/ops');
  D := T.FileDate('/ops/x.bin');
  T.ForceDir('/ops/n1/n2');
  T.Rename('/ops/x.bin', '/ops/n1/y.bin');
  L := TStringList.Create;
  T.GetDirList(L, '/ops');
  try
    T.Delete('/ops/none');
  except
    Failed := ExceptionMessage;
  end;
  T.Free;
end.
)").arg(s.host()).arg(s.port()).arg(s.user(), s.password());
    ASSERT_EQ(runScript(script, host), "");
    EXPECT_EQ(host.GetVariable("Sz").toInt64(), 5000);
    // The folder holds only this one file at that moment, so both sizes are equal.
    EXPECT_EQ(host.GetVariable("DSz").toInt64(), 5000);
    // A script date counts days from 30 December 1899, so 40000 lies in July 2009. A value above
    // it shows that a real date came back, not zero.
    EXPECT_GT(host.GetVariable("D").toDouble(), 40000.0);
    // Both levels were missing before, so this shows that ForceDir creates the parent folder as
    // well.
    EXPECT_TRUE(s.exists("ops/n1/n2"));
    EXPECT_EQ(s.read("ops/n1/y.bin"), ftPattern(5000, 2));
    // 550 is the server's reply for a file it cannot act on, and the script has to see it in the
    // exception text.
    EXPECT_TRUE(host.GetVariable("Failed").toString().contains("550")) << host.GetVariable("Failed").toString().toStdString();
}

}  // namespace
