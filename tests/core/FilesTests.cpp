/*
 * Runs the file, folder-cleaning and settings-location helpers against real files, real locks and
 * real child processes, and compares results exactly. Tests of pure string rules need no fixture;
 * the others take paths from the temporary folder `tmp`. Two local helpers support them: one reads
 * the kernel's lock table, so a test can tell when a check is holding its lock, and one back-dates
 * files for the tests of deletion by age. The settings tests also change process-wide state, the
 * program file name and XDG_DATA_HOME, so their fixture sets both before each test and puts them
 * back afterwards.
 */
#include "core/CleanDirsUnit.h"
#include "core/SettingsFolderUnit.h"
#include "core/kwFiles.h"
#include "platform/os/OsError.h"

#include "support/TempDir.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

namespace {

using kw::test::TempDirTest;

// Whether an open file holds an exclusive flock on the file; read from /proc/locks,
// which, unlike a try of the lock, never takes it away from its holder.
bool heldExclusively(const QString &path)
{
    struct stat st {};
    // A file that cannot be examined counts as not held, so a caller that polls simply tries
    // again.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return false;
    // A line of /proc/locks names the file as major:minor:inode followed by a space. The colon in
    // front and the space behind make the number match whole: 12 is found neither in 112 nor in
    // 120.
    const QByteArray inode = ':' + QByteArray::number(qulonglong(st.st_ino)) + ' ';
    // The file is read in one go because entries under /proc report a size of zero, so a loop
    // guided by the size would stop at once.
    for (const QByteArray &line : locks.readAll().split('\n'))
        if (line.contains(" FLOCK ") && line.contains(" WRITE ") && line.contains(inode))
            return true;
    return false;
}

// Back-dates a file by whole calendar days. An ASSERT here leaves only this helper, not the test
// that called it, which goes on with the file's present date.
void touchDaysAgo(const QString &path, int days)
{
    QFile f(path);
    // ReadWrite creates a missing file and keeps the content of an existing one; setFileTime works
    // only on an open file.
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // Noon keeps the age clear of midnight: with days = 1 the time is yesterday at about 12:00,
    // whether the test runs at 00:05 or at 23:55. A clock change of an hour cannot push it into a
    // neighbouring day either.
    const QDateTime when = QDate::currentDate().addDays(-days).startOfDay().addSecs(12 * 3600);
    ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
}

TEST(MaskList, WildcardsCaseAndTheDotRule)
{
    struct Case { const char *name, *masks; bool caseSensitive, expected; };
    // A list that is empty or holds only blanks and separators matches everything. "*." matches
    // only names without a dot, while "*.*" also matches "x", which has none. "?" stands for
    // exactly one character, so "?.txt" takes "a.txt" but not "ab.txt". The "Склад" row shows that
    // ignoring case must work beyond ASCII.
    const Case cases[] = {
        {"any", "", false, true},          {"any", " ; ", false, true},
        {"README", "*.", false, true},     {"readme.txt", "*.", false, false},
        {"Price.XLS", "*.xls", false, true}, {"Price.XLS", "*.xls", true, false},
        {"a.txt", "*.csv;*.txt", false, true}, {"ab.txt", "?.txt", false, false},
        {"a.txt", "?.txt", false, true},   {"x", "*.*", false, true},
        {"~tmp.doc", "~*", false, true},   {"Склад.txt", "склад*", false, true},
        {"README", "README", false, true}, {"data.tar.gz", "*.gz", false, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MatchesMaskList(QString::fromUtf8(c.name), QString::fromUtf8(c.masks), c.caseSensitive), c.expected)
            << c.name << " / " << c.masks;
}

TEST(CorrectFilenameTest, ReplacesWhatAFileNameCannotHold)
{
    struct Case { const char *in; bool withPath; const char *out; };
    // Each forbidden character becomes one underscore, so the colon and backslash of "C:\P" give
    // "C__P". Double quotes are dropped instead of replaced. With withPath set, slashes and the
    // colon stay, because they belong to the path. The last row lists punctuation that must pass
    // through unchanged.
    const Case cases[] = {
        {"a/b:c.txt", false, "a_b_c.txt"},
        {"a/b:c.txt", true, "a/b:c.txt"},
        {"\"Прайс 1.xls\"", false, "Прайс 1.xls"},
        {"C:\\P\\a.exe", false, "C__P_a.exe"},
        {"a*b?c<d>e|f", false, "a_b_c_d_e_f"},
        {"$%-_@~`!(){}^#&+,;=[]'", false, "$%-_@~`!(){}^#&+,;=[]'"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CorrectFilename(QString::fromUtf8(c.in), c.withPath), QString::fromUtf8(c.out)) << c.in;
}

TEST(FileNames, SmallHelpers)
{
    EXPECT_EQ(ExtractFileNameWithoutExt("/a/b.c/report.xls"), "report");
    // The name has no extension here, so the dot in the folder "b.c" must not be taken for the
    // start of one. The second argument keeps the folder in the result.
    EXPECT_EQ(ExtractFileNameWithoutExt("/a/b.c/report", true), "/a/b.c/report");
    // Backslashes separate folders too, even though the tests run on a system where they are
    // ordinary characters.
    EXPECT_EQ(ExtractFileNameWithoutExt("C:\\x\\r.txt"), "r");
    EXPECT_EQ(NormalizeDirName("  /tmp/x "), "/tmp/x/");
    // An empty name stays empty: adding the slash would turn it into the root folder.
    EXPECT_EQ(NormalizeDirName(""), "");
    EXPECT_EQ(NormalizeDirName("/tmp/"), "/tmp/");
    EXPECT_TRUE(GetTempDir().endsWith('/'));
}

class FilesTest : public TempDirTest
{
};

TEST_F(FilesTest, UniqueFileNameFromAGivenName)
{
    const QString dir = tmp.path();
    // The number is added although "report.xls" itself does not exist, so the result always
    // differs from the given name.
    EXPECT_EQ(GetUniqueFileName(dir, "report.xls"), tmp.file("report_1.xls"));
    tmp.write("report_1.xls", "");
    // Only the last part of the given path is used, and the trailing slash of the folder is not
    // doubled. "report_1.xls" is taken by now, so the count moves on to 2.
    EXPECT_EQ(GetUniqueFileName(dir + "/", "C:\\old\\report.xls"), tmp.file("report_2.xls"));
    // Without a name the base is "kw", first tried bare; once that is taken the next candidate is
    // "kw_2", not "kw_1".
    EXPECT_EQ(GetUniqueFileName(dir, ""), tmp.file("kw"));
    tmp.write("kw", "");
    EXPECT_EQ(GetUniqueFileName(dir, ""), tmp.file("kw_2"));
    // The asterisk is dropped here, giving "ab", whereas CorrectFilename would put an underscore
    // in its place.
    const QString stamped = GetUniqueFileName(dir, "a*b.txt", true);
    EXPECT_TRUE(QFileInfo(stamped).fileName().startsWith("ab_20")) << stamped.toStdString();
}

TEST_F(FilesTest, UniqueNamesByType)
{
    tmp.write("p1.txt", "");
    // The asterisk in the prefix is dropped, and the extension may come with or without its dot.
    // Both calls return "p2.txt" because this function only proposes a name and creates nothing;
    // reserving one is the job of the Create functions tested below.
    EXPECT_EQ(GetUniqueFileName1(tmp.path(), "p*", "txt", ntNumber), tmp.file("p2.txt"));
    EXPECT_EQ(GetUniqueFileName1(tmp.path(), "p", ".txt", ntNumber), tmp.file("p2.txt"));
    // Blanks around the prefix are trimmed, and folder names come back with a closing slash.
    EXPECT_EQ(GetUniqueDirName(tmp.path(), " d ", ntNumber), tmp.file("d1/"));
    const QString guid = GetUniqueFileName1(tmp.path(), "g", "", ntGUID);
    EXPECT_TRUE(QFileInfo(guid).fileName().contains(QRegularExpression("^g\\{[0-9A-F-]{36}\\}$"))) << guid.toStdString();
    // "?" in place of a folder selects the temporary folder.
    EXPECT_TRUE(GetUniqueDirName("?", "x", ntNumber).startsWith(GetTempDir() + "x"));
    const QString stamp = GetUniqueFileName1(tmp.path(), "s", "", ntSysDateTime);
    // The stamp is a four-digit year, five two-digit groups and three digits of milliseconds,
    // joined by dots.
    EXPECT_TRUE(QFileInfo(stamp).fileName().contains(
        QRegularExpression("^s\\d{4}\\.\\d\\d\\.\\d\\d\\.\\d\\d\\.\\d\\d\\.\\d\\d\\.\\d{3}$")));
    const QString random = GetUniqueFileName1(tmp.path(), "r", "", ntRandomNumber);
    EXPECT_TRUE(QFileInfo(random).fileName().contains(QRegularExpression("^r\\d+$")));
}

TEST_F(FilesTest, UniqueNamesAreReservedAtomically)
{
    // Several threads asking at once each get a name of their own.
    std::vector<QString> dirs(8), files(8);
    std::vector<std::thread> threads;
    // The thread number is captured by value because the loop goes on changing t. Each thread
    // writes only its own slot of the vectors, so they need no lock.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // "sub/deeper" is not created beforehand, so the threads also compete to make the
            // parent folders; losing that race must not count as a failure.
            dirs[t] = CreateUniqueDir(tmp.file("sub/deeper"), "d", ntNumber);
            files[t] = CreateUniqueFile1(tmp.path(), "f", "tmp", ntNumber);
        });
    for (auto &th : threads)
        th.join();
    // A set drops duplicates, so a size of 8 means that no two threads got the same name.
    EXPECT_EQ(std::set<QString>(dirs.begin(), dirs.end()).size(), 8u);
    EXPECT_EQ(std::set<QString>(files.begin(), files.end()).size(), 8u);
    for (const QString &d : dirs)
        EXPECT_TRUE(QFileInfo(d).isDir() && d.endsWith('/'));
    for (const QString &f : files)
        EXPECT_TRUE(QFileInfo(f).isFile());
    // A plain file stands where a parent folder is needed, so no number could ever succeed. The
    // call has to report an error instead of trying the next name.
    tmp.write("blocker", "");
    EXPECT_THROW(CreateUniqueDir(tmp.file("blocker/x"), "d", ntNumber), kw::EOsError);
}

TEST_F(FilesTest, FileListMasksOrderExclusionsAndSubFolders)
{
    // Each file holds five bytes, so the sizes checked below are five times the number of files
    // counted.
    for (const char *name : {"b.txt", "a.txt", "c.csv", "~lock.txt", ".hidden.txt", "sub/x.txt", "sub/deep/y.csv"})
        tmp.write(name, "12345");
    // A folder whose name fits the mask must appear neither in the file lists nor in the sizes.
    QDir().mkpath(tmp.file("emptydir.txt"));
    QStringList list;
    GetFileList1(tmp.path(), &list, "*.txt;*.csv", "~*");
    EXPECT_EQ(list, (QStringList{".hidden.txt", "a.txt", "b.txt", "c.csv"}));
    // Folders separated by semicolons are listed in turn. The first flag asks for full paths, and
    // the last, when false, cuts the extension, so ".hidden.txt" becomes ".hidden". The list is
    // replaced, not extended: nothing of the previous result remains.
    GetFileList1(tmp.path() + ";" + tmp.file("sub"), &list, "*.txt", "", true, false, false, false);
    EXPECT_EQ(list, (QStringList{tmp.file(".hidden"), tmp.file("a"), tmp.file("b"), tmp.file("~lock"),
                                 tmp.file("sub/x")}));
    GetFileList1(tmp.path(), &list, "*.csv;*.txt", "~*;.*", false, true);
    // Sub-folders come before the files of their parent, the deepest first. Within one folder the
    // files follow the order of the masks and are sorted by name under each mask, which is why
    // "c.csv" stands before "a.txt".
    EXPECT_EQ(list, (QStringList{"sub/deep/y.csv", "sub/x.txt", "c.csv", "a.txt", "b.txt"}));
    // A file matching two masks is listed twice.
    GetFileList(tmp.file("sub"), &list, "x.*;*.txt");
    EXPECT_EQ(list, (QStringList{"x.txt", "x.txt"}));
    // Five text files match, counting the hidden one, "~lock.txt" and "sub/x.txt": 5 * 5 = 25
    // bytes.
    EXPECT_EQ(GetDirSize(tmp.path(), "*.txt"), 5 * 5);
    // Without sub-folders but with no mask, "c.csv" takes the place of "sub/x.txt", so the sum is
    // 25 again.
    EXPECT_EQ(GetDirSize(tmp.path(), "", "", false), 5 * 5);
    EXPECT_EQ(GetFileSize(tmp.file("a.txt")), 5);
    // A missing file gives -1, which keeps it apart from an empty one.
    EXPECT_EQ(GetFileSize(tmp.file("none")), -1);
    EXPECT_THROW(GetFileList1(tmp.path(), nullptr), kw::EOsError);
    try {
        GetDirList1(tmp.path(), nullptr);
    } catch (const kw::EOsError &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("параметр List не проинициализирован или не указан в GetDirList"));
    }
}

TEST_F(FilesTest, AccessTimeSuffixes)
{
    tmp.write("d/f.txt", "x");
    QStringList list;
    GetFileList1(tmp.file("d"), &list, "", "", false, false, true);
    ASSERT_EQ(list.size(), 1);
    // Two times of 18 digits each follow the "?" with nothing between them, so a reader has to
    // split them by width. Folders use "=" in place of "?".
    EXPECT_TRUE(list[0].contains(QRegularExpression("^f\\.txt\\?1\\d{17}1\\d{17}$"))) << list[0].toStdString();
    GetDirList1(tmp.path(), &list, "", "", false, 0, true);
    ASSERT_EQ(list.size(), 1);
    EXPECT_TRUE(list[0].contains(QRegularExpression("^d=1\\d{17}1\\d{17}$"))) << list[0].toStdString();
    // File times count 100-nanosecond steps from the year 1601. The Unix epoch lies 11644473600
    // seconds later, and each second holds ten million steps.
    EXPECT_EQ(DateTimeToFileTime(QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC)), 116444736000000000LL);
}

TEST_F(FilesTest, DirListLevelsMasksAndExclusions)
{
    for (const char *d : {"a/a1/a11", "a/a2", "b", "skip/inner", "x.old"})
        QDir().mkpath(tmp.file(d));
    QDir().mkpath(tmp.file("outside"));
    // The link stands beside the real folders and must not be listed, at the first level or
    // deeper.
    QFile::link(tmp.file("outside"), tmp.file("link"));
    QStringList list;
    GetDirList1(tmp.path(), &list, "", "", false, 0);
    EXPECT_EQ(list, (QStringList{"a", "b", "outside", "skip", "x.old"}));
    // Exclusions ignore case and cut off the whole branch: "skip/inner" disappears along with
    // "skip". Level 1 goes one step below the first, so "a/a1" is listed but "a/a1/a11" is not.
    // Children precede their parent.
    GetDirList1(tmp.path(), &list, "", "SKIP;outside", false, 1);
    EXPECT_EQ(list, (QStringList{"a/a1", "a/a2", "a", "b", "x.old"}));
    GetDirList1(tmp.path(), &list, "", "skip;outside", true);
    EXPECT_EQ(list, (QStringList{tmp.file("a/a1/a11"), tmp.file("a/a1"), tmp.file("a/a2"), tmp.file("a"),
                                 tmp.file("b"), tmp.file("x.old")}));
    GetDirList1(tmp.path(), &list, "a*", "", false, 1);  // sub-folders searched even when not matching
    EXPECT_EQ(list, (QStringList{"a/a1", "a/a2", "a"}));
    GetDirList1(tmp.path(), &list, "", "*", false);
    EXPECT_TRUE(list.isEmpty());
}

TEST_F(FilesTest, CanExclusiveOpenSeesLocksAndGrowingFiles)
{
    const QString path = tmp.write("f.dat", "data");
    EXPECT_TRUE(CanExclusiveOpen(path, 0));
    EXPECT_FALSE(CanExclusiveOpen(tmp.file("none"), 0));
    EXPECT_FALSE(CanExclusiveOpen(tmp.path(), 0));
    {
        // A read-only descriptor is enough, since flock does not depend on the mode the file was
        // opened with.
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        // Locks of another open file description conflict even within one process.
        EXPECT_FALSE(CanExclusiveOpen(path, 0));
        ::close(fd);
    }
    // Closing the only descriptor released the lock, so the file counts as free again.
    EXPECT_TRUE(CanExclusiveOpen(path, 20));

    // A file that grows while it is looked at is busy. The writer appends only while
    // the check holds its lock; a round where the writer came too late (a busy
    // machine) proves nothing and is run again.
    std::mutex round;
    // `stop` is atomic because the writer reads it without the mutex; `wroteInside` is touched by
    // both threads only under `round` until the writer has been joined.
    std::atomic<bool> stop{false};
    bool wroteInside = false;
    std::thread writer([&] {
        while (!stop) {
            {
                // Held from the first look at the lock to the recording of the outcome. If the
                // check ends while the writer is at work, the main thread waits here and then sees
                // the finished result of that same round.
                std::lock_guard<std::mutex> hold(round);
                if (heldExclusively(path)) {
                    QFile f(path);
                    // The lock is looked at again after the write: only if it is still held did
                    // the append fall inside the check. The flush matters because QFile buffers;
                    // otherwise the bytes might reach the file only on closing, after that second
                    // look.
                    if (f.open(QIODevice::Append) && f.write("more") == 4 && f.flush() && heldExclusively(path))
                        wroteInside = true;
                }
                if (wroteInside)
                    return;
            }
            // The pause lies outside the guarded block, so the main thread gets a chance to take
            // the mutex.
            QThread::usleep(200);
        }
    });
    bool busy = false, proven = false;
    const QDeadlineTimer deadline(60000);
    while (!proven && !deadline.hasExpired()) {
        // The writer stops after its first proven append, so `busy` keeps the answer of exactly
        // the round in which the file grew.
        busy = !CanExclusiveOpen(path, 200);
        std::lock_guard<std::mutex> hold(round);
        proven = wroteInside;
    }
    // Needed when the deadline passes: the writer would otherwise loop on and join would never
    // return. The assertion comes after the join because leaving the test with a joinable thread
    // ends the whole process.
    stop = true;
    writer.join();
    ASSERT_TRUE(proven) << "the writer never ran while the file was looked at";
    EXPECT_TRUE(busy);
}

// A file nobody has open for writing is free at once: the check does not wait
// out its pause (with ten minutes of pause the test would not end in time). A
// file another program holds open for writing is watched over the pause: free
// while it stays the same, busy while it grows.
TEST_F(FilesTest, CanExclusiveOpenWaitsOnlyForFilesOpenForWriting)
{
    const QString path = tmp.write("quiet.dat", "data");
    EXPECT_TRUE(CanExclusiveOpen(path, 600000));

    struct Case
    {
        const char *name;
        const char *writer;  // a shell loop writing to descriptor 3, open for appending
        bool free;
    } cases[] = {
        {"held open, quiet", "echo ready; sleep 300", true},
        {"growing", "echo ready; while :; do echo more >&3; sleep 0.01; done", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = tmp.write(QString::fromLatin1(c.name), "data");
        QProcess writer;
        // The file is passed as $0 and quoted, so the blanks and the comma in the case names need
        // no escaping. Descriptor 3 is opened before the shell prints "ready".
        writer.start(QStringLiteral("bash"), {QStringLiteral("-c"), QStringLiteral("exec 3>>\"$0\"; ") + QLatin1String(c.writer), file});
        // Once "ready" arrives, the file is known to be open for writing; checking earlier could
        // find it free at once and prove nothing.
        ASSERT_TRUE(writer.waitForReadyRead(30000));
        EXPECT_EQ(CanExclusiveOpen(file, 1000), c.free);
        writer.kill();
        writer.waitForFinished(10000);
    }
}

TEST_F(FilesTest, ClearAndDelDirsByAge)
{
    // The main call below uses a limit of 1 day: a file two days old goes, while one from
    // yesterday stays, so a file must be older than the limit to be deleted.
    struct { const char *name; int age; bool survives; } files[] = {
        {"root/old.txt", 2, false}, {"root/yesterday.txt", 1, true}, {"root/new.txt", 0, true},
        {"root/l1/old.txt", 5, false}, {"root/l1/l2/old.txt", 5, false}, {"root/keep/fresh.txt", 0, true},
    };
    for (const auto &f : files) {
        tmp.write(f.name, "x");
        touchDaysAgo(tmp.file(f.name), f.age);
    }
    // A link to a folder outside is removed as a link (by its own date), never followed.
    tmp.write("outside/precious.txt", "x");
    touchDaysAgo(tmp.file("outside/precious.txt"), 30);
    QFile::link(tmp.file("outside"), tmp.file("root/l1/link"));
    // lutimes dates the link itself; a call that follows links would change the folder outside and
    // leave the link looking new.
    const struct timeval old[2] = {{time(nullptr) - 30 * 86400, 0}, {time(nullptr) - 30 * 86400, 0}};
    ASSERT_EQ(::lutimes(QFile::encodeName(tmp.file("root/l1/link")).constData(), old), 0);

    // A limit of zero days and an empty path are both refused before anything is deleted, as the
    // surviving two-day-old file shows.
    EXPECT_FALSE(ClearAndDelDirs(tmp.file("root"), 0));
    EXPECT_FALSE(ClearAndDelDirs("", 3));
    EXPECT_TRUE(QFileInfo::exists(tmp.file("root/old.txt")));

    EXPECT_FALSE(ClearAndDelDirs(tmp.file("root"), 1));
    for (const auto &f : files)
        EXPECT_EQ(QFileInfo::exists(tmp.file(f.name)), f.survives) << f.name;
    EXPECT_TRUE(QFileInfo::exists(tmp.file("outside/precious.txt")));
    EXPECT_FALSE(QFileInfo(tmp.file("root/l1/link")).isSymLink());
    EXPECT_TRUE(QFileInfo(tmp.file("root/l1")).isDir());     // first level stays by default
    EXPECT_FALSE(QFileInfo::exists(tmp.file("root/l1/l2")));  // emptied deeper folder removed

    // With these flags emptied first-level folders go as well: "l1" has nothing left in it, while
    // "keep" is held by its fresh file.
    EXPECT_FALSE(ClearAndDelDirs(tmp.file("root"), 1, true, false, true));
    EXPECT_FALSE(QFileInfo::exists(tmp.file("root/l1")));
    EXPECT_TRUE(QFileInfo::exists(tmp.file("root/keep")));
}

TEST_F(FilesTest, ClearAndDelDirsRemovesTheRootWhenEmptyAndRunsInAThread)
{
    tmp.write("r/a/old.txt", "x");
    touchDaysAgo(tmp.file("r/a/old.txt"), 10);
    // "r/a" becomes empty once its file is deleted, and then "r" does too, so the root itself is
    // removed and the result is true.
    EXPECT_TRUE(ClearAndDelDirs(tmp.file("r"), 3, true, true, true));
    EXPECT_FALSE(QFileInfo::exists(tmp.file("r")));

    tmp.write("t/old.txt", "x");
    touchDaysAgo(tmp.file("t/old.txt"), 10);
    // The thread object deletes itself, so it is watched through a QPointer, which turns null when
    // that happens; a plain pointer would be left dangling.
    QPointer<TCleanAndDelDirsThread> thread = ClearAndDelDirsThreaded(tmp.file("t"), 3);
    ASSERT_TRUE(thread);
    QSignalSpy finished(thread.data(), &QThread::finished);
    // The thread may finish before the spy is attached, and then the wait sees no signal. A
    // vanished or finished thread is therefore accepted too.
    EXPECT_TRUE(finished.wait(10000) || thread.isNull() || thread->isFinished());
    EXPECT_FALSE(QFileInfo::exists(tmp.file("t/old.txt")));
    QTRY_VERIFY_WITH_TIMEOUT(thread.isNull(), 60000);  // it deleted itself
}

class SettingsFolderTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        QDir().mkpath(tmp.file("prog"));
        program = tmp.file("prog/kavit-whs");
        SetProgramFileNameForSettings(program);
        savedDataHome = qgetenv("XDG_DATA_HOME");
        // Sends the per-user data folder into the temporary one, so the tests do not write into
        // the home folder of whoever runs them.
        qputenv("XDG_DATA_HOME", tmp.file("data").toUtf8());
    }
    void TearDown() override
    {
        SetProgramFileNameForSettings(QString());
        qputenv("XDG_DATA_HOME", savedDataHome);
    }
    QString program;
    QByteArray savedDataHome;
};

// Settings live in the per-user folder, so a build folder or a copied program carries
// nobody's settings; the program's own folder serves only a portable copy, one whose
// settings file already stands beside it, and only without the flag file.
TEST_F(SettingsFolderTest, PerUserFolderUnlessASettingsFileStandsBesideTheProgram)
{
    // The folder is named after the program's full path with its separators replaced, so copies in
    // different places do not share settings.
    const QString perUser = tmp.file("data/Dovral/") + CorrectFilename(program) + "/";
    EXPECT_EQ(ProgramSettingsFileName(), tmp.file("prog/kavit-whs.ini"));
    EXPECT_EQ(SettingsFolder(), perUser);
    EXPECT_FALSE(SettingsInProgramFolder());
    tmp.write("prog/kavit-whs.ini", "[common]\n");
    EXPECT_TRUE(SettingsInProgramFolder());
    EXPECT_EQ(SettingsFolder(), tmp.file("prog/"));
    SetUseAppDataFolder(true);
    // The flag file outweighs the settings file beside the program, and removing the flag brings
    // the portable folder back.
    EXPECT_EQ(SettingsFolder(), perUser);
    SetUseAppDataFolder(false);
    // A portable copy on a folder it cannot write keeps its settings per user.
    QFile::setPermissions(tmp.file("prog"), QFile::ReadOwner | QFile::ExeOwner);
    // Mode bits do not stop root from writing, so the expectation holds only where access confirms
    // that the folder is really closed.
    if (::access(QFile::encodeName(tmp.file("prog")).constData(), W_OK) != 0) {
        EXPECT_EQ(SettingsFolder(), perUser);
    }
    // Write permission is given back so that the folder's content can be removed during clean-up.
    QFile::setPermissions(tmp.file("prog"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_F(SettingsFolderTest, OwnFolderOrPerUserFolderByFlag)
{
    tmp.write("prog/kavit-whs.ini", "");  // a portable copy
    EXPECT_EQ(SettingsFolder(), tmp.file("prog/"));
    EXPECT_FALSE(UseAppDataFolder());
    SetUseAppDataFolder(true);
    // Setting the flag twice must leave its text written once, not appended; clearing it twice
    // below must cope with a file already gone.
    SetUseAppDataFolder(true);
    EXPECT_EQ(tmp.read("prog/locationinappdata.flag"), QByteArray("Use App Folder!"));
    EXPECT_TRUE(UseAppDataFolder());
    const QString expected = tmp.file("data/Dovral/") + CorrectFilename(program) + "/";
    EXPECT_EQ(SettingsFolder(), expected);
    // Asking for the folder only works out its path; ForceSettingsFolder is the call that creates
    // it.
    EXPECT_FALSE(QFileInfo::exists(expected));
    EXPECT_EQ(ForceSettingsFolder(), expected);
    EXPECT_TRUE(QFileInfo(expected).isDir());
    SetUseAppDataFolder(false);
    SetUseAppDataFolder(false);
    EXPECT_FALSE(UseAppDataFolder());
    EXPECT_EQ(SettingsFolder(), tmp.file("prog/"));
}

TEST_F(SettingsFolderTest, PathNamesAndRegistryKey)
{
    SetProgramFileNameForSettings(tmp.file("Программы/WHS 2/kavit-whs"));
    SetUseAppDataFolder(false);
    QDir().mkpath(tmp.file("Программы/WHS 2"));
    // An empty flag file works as well: its presence decides, not its text.
    tmp.write("Программы/WHS 2/locationinappdata.flag", "");
    const QString folder = SettingsFolder();
    // The closing slash is cut first, since otherwise the last section would be empty.
    const QString last = folder.chopped(1).section('/', -1);
    EXPECT_TRUE(last.endsWith("_Программы_WHS 2_kavit-whs")) << folder.toStdString();
    EXPECT_FALSE(last.contains('/'));
    SetProgramFileNameForSettings("C:\\P\\a.exe");
    // Backslashes separate keys in the registry, so those of the program path become slashes and
    // the path stays a single key name.
    EXPECT_EQ(SettingsRegistryKey(), QStringLiteral("Software\\Dovral\\C:/P/a.exe"));
    EXPECT_FALSE(UseRegistrySettings());
    // The flag is looked for beside the current program, so the name must point to "prog" again
    // before that folder's flag can count.
    SetProgramFileNameForSettings(program);
    tmp.write("prog/locationinregistry.flag", "");
    EXPECT_TRUE(UseRegistrySettings());
}

}  // namespace
