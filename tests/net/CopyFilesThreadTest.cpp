// The folder copy thread on real temporary trees: the resulting trees byte for byte,
// the names of copies of existing targets, resume from a temporary file, the lock
// reactions against another process holding a lock (flock(1)), restarts, the wait
// window's texts under a clock the test drives, program exit, and the script class as
// users' scripts use it.

#include "net/kwCopyFilesThread.h"

#include "core/WindowTestUtil.h"
#include "core/kwFiles.h"
#include "core/kwShowHintUnit.h"
#include "core/kwStringUtils.h"
#include "core/kwWaitUnit1.h"
#include "platform/rtl/Variant.h"
#include "platform/script/fsScript.h"
#include "scripting/FastScriptUnit.h"
#include "support/QStringPrint.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QDate>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

using kw::test::pump;
using kw::test::TempDirTest;
using kw::test::waitUntil;

// A copy of what one desktop alert showed. The strings are held by value, so a test can go on
// comparing them after CloseHints() has emptied the stack.
struct cftAlert
{
    QString header, text;
    char kind;  // 'W' warning, 'E' error, 'P' plain
};

// Reads the alerts now on the program-wide stack, in stack order. The kind comes from the caption
// colour alone, so a change to either of the two colours in the alert code makes the affected
// alerts read as 'P' here.
QList<cftAlert> cftAlerts()
{
    QList<cftAlert> out;
    // Null items are skipped, so an index in the result need not match the index in the stack.
    for (int i = 0; i < AlertStack().Count(); ++i)
        if (TDesktopAlert *a = AlertStack().Item(i)) {
            char kind = 'P';
            if (a->CaptionFrom() == TColor(0xC7F1F4))
                kind = 'W';
            else if (a->CaptionFrom() == TColor(0xD5D5FD))
                kind = 'E';
            out.append({a->HeaderText(), a->MessageText(), kind});
        }
    return out;
}

// The texts alone, for tests that compare the complete list. A stray extra alert then fails the
// comparison just as a missing one does.
QStringList cftAlertTexts()
{
    QStringList out;
    for (const cftAlert &a : cftAlerts())
        out << a.text;
    return out;
}

// Every file below Root by relative path; time stamps and today's date folder are
// written as <T> and <D>.
QMap<QString, QByteArray> cftTree(const QString &Root)
{
    // Four digits, five pairs and three digits, joined by dots: "a_2024.03.05.07.08.09.123.txt"
    // becomes "a_<T>.txt". Date folders use dashes, so the two replacements below cannot touch
    // each other's text.
    static const QRegularExpression stamp(QStringLiteral("\\d{4}\\.\\d\\d\\.\\d\\d\\.\\d\\d\\.\\d\\d\\.\\d\\d\\.\\d{3}"));
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    QMap<QString, QByteArray> out;
    // Hidden and system entries are listed too, so a leftover file of that sort shows up as a
    // difference. Folders are not listed: an empty folder leaves no trace in the result. Links to
    // folders are not entered.
    QDirIterator it(Root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QString rel = QDir(Root).relativeFilePath(path);
        rel.replace(stamp, QStringLiteral("<T>"));
        rel.replace(today, QStringLiteral("<D>"));
        QFile f(path);
        // EXPECT and not ASSERT, since a fatal assertion needs a function returning void. A file
        // that cannot be opened still gets its entry, with empty contents.
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        // The key is the name after the replacements, so two stamped copies of the same file would
        // end up as one entry.
        out.insert(rel, f.readAll());
    }
    return out;
}

// Repeatable pseudo-random bytes: the same Size and Seed give the same content, so a test can
// compare a copy with the array it wrote. A block that is lost, repeated or swapped changes the
// result, which a constant fill would hide.
QByteArray cftPattern(int Size, int Seed)
{
    QByteArray b(Size, Qt::Uninitialized);
    // Unsigned arithmetic, so the products wrap modulo 2^32 by definition and do not overflow.
    quint32 x = quint32(Seed) * 2654435761u + 1;
    for (int i = 0; i < Size; ++i) {
        x = x * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after very short
        // periods.
        b[i] = char(x >> 24);
    }
    return b;
}

// The temporary name the thread is expected to use for this source file. It depends on the size
// and modification time at the moment of the call, so call it after the source is written and
// while it still exists unchanged.
QString cftTempName(const QString &File)
{
    const QFileInfo fi(File);
    // The time is cut to whole seconds before it is passed on, which drops the milliseconds the
    // file system may report.
    return TkwCopyFilesThread::GetTempFileName(fi.fileName(), fi.size(),
                                               QDateTime::fromSecsSinceEpoch(fi.lastModified().toSecsSinceEpoch()));
}

// A second process holding an exclusive lock on a file.
class cftLockHolder
{
public:
    explicit cftLockHolder(const QString &Path)
    {
        // flock takes the lock and then runs the command; sleep is there to keep the lock held
        // while the test works.
        process_.start(QStringLiteral("flock"), {QStringLiteral("-x"), Path, QStringLiteral("sleep"), QStringLiteral("300")});
        EXPECT_TRUE(process_.waitForStarted(10000));
        // A started process does not have the lock yet. Polling until an exclusive open fails
        // makes sure the copy under test meets the lock and does not win a race against flock.
        EXPECT_TRUE(waitUntil([&] { return !CanExclusiveOpen(Path, 0); }, 10000)) << "no lock on " << Path.toStdString();
    }
    ~cftLockHolder()
    {
        // Waiting after kill() reaps the process; a QProcess destroyed while its process still
        // runs prints a warning.
        process_.kill();
        process_.waitForFinished(10000);
    }

private:
    QProcess process_;
};

// A clock the test drives: each call advances it by Step ms; at call HoldAt the
// worker waits until the test lets it go on.
struct cftClock
{
    // Calls are counted from 1, so the default holdAt of 0 matches no call and the worker is not
    // held.
    explicit cftClock(qint64 step, int holdAt = 0) : step(step), holdAt(holdAt) {}
    qint64 step;
    int holdAt;
    // These are atomic because the worker calls the clock while the test's thread reads held and
    // sets release.
    std::atomic<int> calls{0};
    std::atomic<bool> held{false}, release{false};

    void install()
    {
        // The function keeps a pointer to this struct, so the struct has to outlive any worker
        // that may still ask for the time.
        TkwTransferThread::SetClock([this] {
            // The count is raised and read in one step, so one call alone gets the number holdAt.
            const int n = ++calls;
            if (n == holdAt) {
                held = true;
                // If a failed assertion leaves the test before it sets release, the worker goes on
                // after 30 seconds instead of blocking for good.
                const QDeadlineTimer deadline(30000);
                while (!release && !deadline.hasExpired())
                    QThread::msleep(1);
            }
            // Time depends on the number of calls and not on real time: with step 400 the first
            // three calls return 400, 800 and 1200. With step 0 the clock stands still and serves
            // only to hold the worker.
            return qint64(n) * step;
        });
    }
};

// Base for the tests that run real threads. The alert stack and the clock belong to the whole
// program, so alerts are cleared on both sides of a test and the clock is taken out afterwards.
// Use make() to build a thread, then either run() to see it through or startHeld() to look at it
// half way.
class CopyFilesThreadTest : public TempDirTest
{
protected:
    void SetUp() override { CloseHints(); }
    // Cleans up after tests that ended early as well: a worker still running is stopped and given
    // up to 10 seconds. The final pump lets queued events arrive while the fixture still exists,
    // since the handler set by run() points to it.
    void TearDown() override
    {
        TkwTransferThread::SetClock({});
        StopTransferThreads(10000);
        CloseHints();
        pump(50);
    }

    // Directory and LocalDirectory swap roles with the mode: wmRead copies from Directory to
    // LocalDirectory, wmWrite the other way. Tests can therefore speak of source and target and
    // run the same case in both directions.
    std::shared_ptr<TkwCopyFilesThread> make(TWorkMode Mode, const QString &Source, const QString &Target)
    {
        std::shared_ptr<TkwCopyFilesThread> t = TkwCopyFilesThread::Create();
        t->WorkMode = Mode;
        t->Directory = Mode == wmRead ? Source : Target;
        t->LocalDirectory = Mode == wmRead ? Target : Source;
        return t;
    }

    // Starts the thread and waits until Runs termination handlers of its chain ran.
    void run(const std::shared_ptr<TkwCopyFilesThread> &T, int Runs = 1)
    {
        // The test's own handler is kept and called after the counting, so it has to be set before
        // run(); one assigned later would replace the counter and the wait below would time out.
        auto user = T->OnTerminate;
        T->OnTerminate = [this, user](TkwTransferThread *Sender) {
            ++handled;
            if (user)
                user(Sender);
        };
        // The counter keeps its value between calls. With handled at 1 and Runs at 2, the wait
        // ends when it reaches 3.
        const int before = handled;
        T->Start();
        // A fatal assertion here leaves run() but not the test that called it, so the checks after
        // the call still execute.
        ASSERT_TRUE(waitUntil([&] { return handled >= before + Runs; })) << "the run did not end";
        pump(20);
    }

    // Starts T with a wait window under Clock and returns once the worker is held;
    // Done is set by the termination handler.
    void startHeld(const std::shared_ptr<TkwCopyFilesThread> &T, cftClock &Clock, bool &Done)
    {
        // The clock has to be in place before Start, because holdAt counts the calls from the
        // beginning of the run.
        Clock.install();
        T->ShowWaitForm = true;
        // This replaces any handler set earlier. Done is captured by reference and must live until
        // the thread has ended.
        T->OnTerminate = [&Done](TkwTransferThread *) { Done = true; };
        T->Start();
        // From here the worker sits inside the clock and the test can look at the window and files
        // at leisure. It goes on when the test sets release, or after the clock's own time limit.
        ASSERT_TRUE(waitUntil([&] { return Clock.held.load(); }));
    }

    // Handler calls counted over the whole test. A test that checks the absolute number sets it
    // back to 0 between its parts.
    int handled = 0;
};

// ---- names ---------------------------------------------------------------------------------

TEST(CopyFilesNamesTest, TemporaryNamesCarryNameSizeAndTime)
{
    // One-digit month, day and time parts, so the expected names also show the padding with zeros.
    const QDateTime t(QDate(2024, 3, 5), QTime(7, 8, 9));
    EXPECT_EQ(TkwCopyFilesThread::GetTempFileName("price.xls", 12345, t),
              "_KWCFTEMP_price.xls_12345_2024_03_05_07_08_09.KWCFTMP");
    // A size above the 32-bit range: a narrower integer anywhere on the way would give a different
    // number.
    EXPECT_EQ(TkwCopyFilesThread::GetTempFileName("a", 5000000000LL, t), "_KWCFTEMP_a_5000000000_2024_03_05_07_08_09.KWCFTMP");

    // A long Russian name (2 bytes a letter) is shortened to fit the file system, the same way each time.
    const QString longName = QString(120, QChar(0x0416)) + ".xls";
    // The name has 120 letters of 2 bytes and 4 more bytes, 244 in all. With 10 bytes of prefix
    // and 31 of size, time and extension, the full form would take 285 bytes, over the limit of
    // 255 checked below.
    const QString temp = TkwCopyFilesThread::GetTempFileName(longName, 10, t);
    EXPECT_LE(temp.toUtf8().size(), 255);
    EXPECT_TRUE(temp.startsWith("_KWCFTEMP_" + QString(10, QChar(0x0416))));
    EXPECT_TRUE(temp.endsWith("_10_2024_03_05_07_08_09.KWCFTMP"));
    // Resuming finds the temporary file by its name, so the shortened form must come out the same
    // on a later run.
    EXPECT_EQ(temp, TkwCopyFilesThread::GetTempFileName(longName, 10, t));
    // Names that differ only near the end must stay different after shortening; otherwise two
    // source files would share one temporary file.
    EXPECT_NE(temp, TkwCopyFilesThread::GetTempFileName(QString(120, QChar(0x0416)) + ".xlsx", 10, t));
}

// ---- a table of runs ---------------------------------------------------------------------

TEST_F(CopyFilesThreadTest, RunsGiveTheExpectedTrees)
{
    // With blocks of 4096 bytes, b fits in one incomplete block, while d needs nine full ones
    // (36864 bytes) and a last one of 3136.
    const QByteArray b = cftPattern(3000, 1), d = cftPattern(40000, 2);
    struct Case
    {
        const char *name;
        TWorkMode mode;
        bool subDirs, date, rewrite, del;
        int count;
        QMap<QString, QByteArray> target;
    };
    // The two modes build the name of the copy differently: writing puts an underscore before the
    // time stamp, reading does not.
    const auto stamped = [](TWorkMode m) { return m == wmRead ? QStringLiteral("a<T>.txt") : QStringLiteral("a_<T>.txt"); };
    QList<Case> cases;
    for (TWorkMode m : {wmRead, wmWrite}) {
        // The target already has an a.txt, so without RewriteFiles the old file stays and the new
        // one arrives beside it under a stamped name.
        const QMap<QString, QByteArray> full = {{"a.txt", "old a"}, {stamped(m), "new a"}, {"b.dat", b},
                                                {"sub/c.txt", "c"}, {"sub/deeper/d.bin", d}};
        cases.append({"all", m, true, false, false, false, 4, full});
        cases.append({"top level", m, false, false, false, false, 2, {{"a.txt", "old a"}, {stamped(m), "new a"}, {"b.dat", b}}});
        // The date folder is made inside each source folder's counterpart and not once at the top.
        // The new a.txt then meets no file of its name and gets no stamp.
        cases.append({"date folders", m, true, true, false, false, 4,
                      {{"a.txt", "old a"}, {"<D>/a.txt", "new a"}, {"<D>/b.dat", b}, {"sub/<D>/c.txt", "c"},
                       {"sub/deeper/<D>/d.bin", d}}});
        cases.append({"rewrite", m, true, false, true, false, 4,
                      {{"a.txt", "new a"}, {"b.dat", b}, {"sub/c.txt", "c"}, {"sub/deeper/d.bin", d}}});
        // The target looks as in the first case; the difference is in the source, checked through
        // left below.
        cases.append({"delete after load", m, true, false, false, true, 4, full});
    }
    // The two temporary files, one with its extension in lower case, must be neither copied nor
    // counted. That leaves four files out of six.
    const QMap<QString, QByteArray> source = {{"a.txt", "new a"}, {"b.dat", b}, {"skip.KWCFTMP", "t1"},
                                              {"sub/c.txt", "c"}, {"sub/x.kwcftmp", "t2"}, {"sub/deeper/d.bin", d}};
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.mode == wmRead ? " reading" : " writing"));
        // The complete alert list is compared at the end of the case, so those of the previous one
        // have to go.
        CloseHints();
        const QString src = tmp.file(QString("src%1").arg(n)), dst = tmp.file(QString("dst%1").arg(n));
        ++n;
        // tmp.write is given paths relative to the temporary folder, while src and dst are
        // absolute.
        for (auto it = source.begin(); it != source.end(); ++it)
            tmp.write(QDir(tmp.path()).relativeFilePath(src + "/" + it.key()), it.value());
        // The existing file that the new a.txt collides with.
        tmp.write(QDir(tmp.path()).relativeFilePath(dst + "/a.txt"), "old a");
        auto t = make(c.mode, src, dst);
        // n has already been raised, so this is the first case of the table, "all" in reading
        // mode.
        if (n == 1)
            t->Directory.replace('/', '\\');  // users' paths may use "\"
        t->WithSubDirs = c.subDirs;
        t->UseDateAsSubDir = c.date;
        t->RewriteFiles = c.rewrite;
        t->DeleteAfterLoad = c.del;
        // Small blocks; below 1 the default size.
        t->SendBufferSize = QLatin1String(c.name) == QLatin1String("top level") ? 0 : 4096;
        run(t);
        EXPECT_EQ(t->ExceptionMessage(), "");
        EXPECT_FALSE(t->StoppedByError());
        EXPECT_EQ(t->ResultFilesCount(), c.count);
        EXPECT_EQ(cftTree(dst), c.target);
        // The source must be untouched by a plain copy; after DeleteAfterLoad only what was not
        // copied remains, here the two temporary files.
        QMap<QString, QByteArray> left = source;
        if (c.del) {
            left = {{"skip.KWCFTMP", "t1"}, {"sub/x.kwcftmp", "t2"}};
            if (!c.subDirs)
                left.insert("sub/c.txt", "c"), left.insert("sub/deeper/d.bin", d);
        }
        EXPECT_EQ(cftTree(src), left);
        // Exactly one alert: neither the name collision nor the skipped temporary files are
        // reported to the user.
        EXPECT_EQ(cftAlertTexts(), QStringList{QString("Процедура %1 завершена. Скопировано файлов: %2")
                                                   .arg(c.mode == wmRead ? "чтения из каталога" : "записи в каталог")
                                                   .arg(c.count)});
    }
}

TEST_F(CopyFilesThreadTest, EmptyOrMissingSourceAndMissingFolders)
{
    // An empty source is a successful run: the target folder is still made, with its missing
    // parent, and the count is 0.
    QDir().mkpath(tmp.file("empty"));
    auto t = make(wmRead, tmp.file("empty"), tmp.file("out/deep"));
    run(t);
    EXPECT_EQ(t->ResultFilesCount(), 0);
    EXPECT_TRUE(QFileInfo(tmp.file("out/deep")).isDir());
    EXPECT_EQ(cftAlertTexts(), QStringList{"Процедура чтения из каталога завершена. Скопировано файлов: 0"});

    struct Case
    {
        const char *name;
        TWorkMode mode;
        // Names inside the temporary folder; an empty string leaves the property empty.
        const char *directory, *local;
        bool failIfMissing;
        const char *error;  // empty: no failure
    } cases[] = {
        {"missing source, quietly", wmRead, "none", "out2", false, ""},
        {"missing source, failing", wmRead, "none", "out3", true, "Не найден каталог <none>"},
        {"missing local source, failing", wmWrite, "out4", "none", true, "Не найден каталог <none>"},
        {"missing local source, quietly", wmWrite, "out5", "none", false, ""},
        {"no local folder", wmRead, "empty", "", true, "Локальный каталог не указан"},
        {"no folder", wmWrite, "", "empty", true, "Каталог не указан"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CloseHints();
        // Built without make(), since the rows give the two properties by name and not as source
        // and target.
        auto r = TkwCopyFilesThread::Create();
        r->WorkMode = c.mode;
        // An empty name must stay an empty property and not become a path, or the "not specified"
        // errors would not be reached.
        r->Directory = *c.directory ? tmp.file(c.directory) : QString();
        r->LocalDirectory = *c.local ? tmp.file(c.local) : QString();
        r->FailIfNotSrcDirExists = c.failIfMissing;
        run(r);
        // The full path differs from run to run, so the table holds a placeholder that is filled
        // in here.
        const QString error = QString(c.error).replace("<none>", tmp.file("none"));
        EXPECT_EQ(r->ExceptionMessage(), error);
        EXPECT_EQ(r->StoppedByError(), !error.isEmpty());
        const QList<cftAlert> alerts = cftAlerts();
        ASSERT_EQ(alerts.size(), 1);
        if (error.isEmpty()) {
            EXPECT_EQ(alerts[0].kind, 'P');
            EXPECT_TRUE(alerts[0].text.endsWith("Скопировано файлов: 0"));
        } else {
            EXPECT_EQ(alerts[0].kind, 'E');
            EXPECT_EQ(alerts[0].text, error);
            EXPECT_EQ(alerts[0].header, QString("Произошла ошибка в процедуре ")
                                            + (c.mode == wmRead ? "чтения из каталога" : "записи в каталог"));
        }
    }
    // A quietly ignored missing source leaves the target folder unmade, unlike the empty source at
    // the start of this test.
    EXPECT_FALSE(QFileInfo::exists(tmp.file("out5")));
}

TEST_F(CopyFilesThreadTest, LinksToFoldersSpecialFilesAndTheTargetInsideTheSourceAreNotFollowed)
{
    // The exact tree compared below shows at once what was copied and what was passed over.
    tmp.write("src/a.txt", "a");
    tmp.write("real/r.txt", "r");
    QFile::link(tmp.file("src"), tmp.file("src/loop"));          // a loop
    QFile::link(tmp.file("real/r.txt"), tmp.file("src/r.txt"));  // a link to a file is copied
    // Opening a pipe for reading blocks until somebody writes to it, so a copy that did not pass
    // it over would hang here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(tmp.file("src/pipe")).constData(), 0600), 0);
    auto t = make(wmRead, tmp.file("src"), tmp.file("dst"));
    run(t);
    EXPECT_EQ(t->ExceptionMessage(), "");
    EXPECT_EQ(cftTree(tmp.file("dst")), (QMap<QString, QByteArray>{{"a.txt", "a"}, {"r.txt", "r"}}));

    // Writing into a folder inside the tree copies the tree once.
    tmp.write("tree/x.txt", "x");
    // The target lies inside the source. If the walk entered it, the copy would find its own
    // output and add backup/backup/x.txt.
    auto w = make(wmWrite, tmp.file("tree"), tmp.file("tree/backup"));
    run(w);
    EXPECT_EQ(w->ExceptionMessage(), "");
    EXPECT_EQ(cftTree(tmp.file("tree")), (QMap<QString, QByteArray>{{"x.txt", "x"}, {"backup/x.txt", "x"}}));
}

// ---- stop and resume --------------------------------------------------------------------

TEST_F(CopyFilesThreadTest, AStoppedCopyLeavesItsTemporaryFileAndTheNextRunResumes)
{
    // 64 blocks of 16384 bytes, enough for the stop to land well inside the file.
    const QByteArray content = cftPattern(64 * 16384, 3);
    const QString source = tmp.write("src/big.bin", content);
    const QString temp = tmp.file("dst/") + cftTempName(source);

    // Time stands still. By the call order noted in the speed test below, the fifth call comes
    // after the third block, so part of the file is already written when the worker is held.
    cftClock clock(0, 5);
    auto t = make(wmRead, tmp.file("src"), tmp.file("dst"));
    bool done = false;
    startHeld(t, clock, done);
    ASSERT_FALSE(WaitList().isEmpty());
    TMyWait *wait = WaitList().last();
    EXPECT_EQ(wait->Text(), "Идет чтение данных из каталога: " + tmp.file("src"));
    // Set while the worker is held, so it finds the request as soon as it goes on, long before the
    // end of the file.
    wait->SetStopped(true);  // the stop button
    clock.release = true;
    ASSERT_TRUE(waitUntil([&] { return done; }));
    pump(20);
    EXPECT_TRUE(t->StoppedByUser());
    EXPECT_FALSE(t->StoppedByError());
    EXPECT_EQ(t->ResultFilesCount(), 0);
    EXPECT_EQ(cftAlertTexts(), QStringList{"Операция чтения из каталога остановлена пользователем"});
    EXPECT_EQ(cftAlerts().value(0).kind, 'W');
    // Only the pointer is compared and the window is not touched, as it may no longer exist.
    EXPECT_TRUE(WaitList().isEmpty() || WaitList().last() != wait);
    EXPECT_FALSE(QFileInfo::exists(tmp.file("dst/big.bin")));
    const qint64 partial = QFileInfo(temp).size();
    EXPECT_GT(partial, 0);
    EXPECT_LT(partial, content.size());
    // The stop takes effect between blocks, so the temporary file ends on a block boundary.
    EXPECT_EQ(partial % 16384, 0);
    TkwTransferThread::SetClock({});

    // A marker in the temporary file survives a resumed run: only the rest is copied.
    const auto mark = [&] {
        // ReadWrite keeps the contents, where WriteOnly would truncate the file. The first six
        // bytes change, the length does not, and so the point of resuming stays the same.
        QFile f(temp);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.write("MARKER");
    };
    mark();
    CloseHints();
    auto resume = make(wmRead, tmp.file("src"), tmp.file("dst"));
    run(resume);
    EXPECT_EQ(resume->ResultFilesCount(), 1);
    EXPECT_FALSE(QFileInfo::exists(temp));
    // The marker is still at the start, so the beginning was not copied again; the rest equals the
    // source from byte 6 on.
    EXPECT_EQ(tmp.read("dst/big.bin"), "MARKER" + content.mid(6));

    // Without CanResume the temporary file is dropped and the file copied whole.
    QFile::remove(tmp.file("dst/big.bin"));
    // A temporary file of 106 bytes under the name the run would resume from. If it were used, the
    // marker would appear in the result.
    tmp.write(QDir(tmp.path()).relativeFilePath(temp), "MARKER" + content.mid(6, 100));
    auto whole = make(wmRead, tmp.file("src"), tmp.file("dst"));
    whole->CanResume = false;
    run(whole);
    EXPECT_EQ(tmp.read("dst/big.bin"), content);
    EXPECT_FALSE(QFileInfo::exists(temp));
}

TEST_F(CopyFilesThreadTest, TheWaitWindowShowsSpeedAndPercentAtLeastASecondApart)
{
    // Ten blocks, so one block is 10 percent.
    const QByteArray content = cftPattern(10 * 16384, 4);
    const QString source = tmp.write("src/f.bin", content);
    // The part of the text that stays the same during the copy; the speed is appended to it.
    const QString status = source + " (" + BitesToStrGOST(content.size()) + "/" + BitesToStrGOST(0) + "/"
                           + BitesToStrGOST(content.size()) + ")";
    struct Case
    {
        qint64 step;
        int holdAt;
        int percent;        // shown when the worker is held
        qint64 speed;       // bytes a second in the text
    } cases[] = {
        // calls: the run's start, the copy's start, then one after each block
        {1000, 4, 10, 16384},               // refreshed after the first block
        {400, 6, 30, 49152 * 1000 / 1200},  // 400, 800, 1200 ms: the refresh waits for 1200
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.step);
        // With step 1000 the copy starts at 2000 and the first block ends at 3000: 16384 bytes in
        // one second. With step 400 it starts at 800 and the third block ends at 2000: 49152 bytes
        // in 1200 ms, or 40960 a second. The hold comes one call later, when that refresh has
        // already been made.
        cftClock clock(c.step, c.holdAt);
        // The copy from the previous row would otherwise cause a name collision.
        QDir(tmp.file("dst")).removeRecursively();
        auto t = make(wmRead, tmp.file("src"), tmp.file("dst"));
        bool done = false;
        startHeld(t, clock, done);
        // Lets the window take up the worker's last refresh before its text is read.
        pump(50);
        TMyWait *wait = WaitList().last();
        EXPECT_EQ(wait->AdvancedText(), status + " (" + BitesToStrGOST(c.speed) + "/c)");
        EXPECT_EQ(wait->ProgressBarPos(), c.percent);
        EXPECT_EQ(wait->ProgressBarMax(), 100);
        clock.release = true;
        ASSERT_TRUE(waitUntil([&] { return done; }));
        EXPECT_EQ(tmp.read("dst/f.bin"), content);
        // The clock object ends with this pass of the loop, so the thread class must stop using it
        // first.
        TkwTransferThread::SetClock({});
        CloseHints();
    }
}

// ---- locks ------------------------------------------------------------------------------------

TEST_F(CopyFilesThreadTest, LockedFilesGetTheChosenReaction)
{
    // Three places where a lock can be met; each is run with all three reactions, nine runs in
    // all.
    struct Place
    {
        const char *name;
        TWorkMode mode;
        const char *header, *text;  // <f>: the locked file as the message names it
    } places[] = {
        {"temporary file, reading", wmRead, "Чтение из каталога",
         "Не могу заблокировать временный файл <f>\r\nВозможно, файл уже принимается."},
        {"target file, reading", wmRead, "Чтение из каталога",
         "Не могу заблокировать файл <f>\r\nВозможно, файл уже принимается."},
        {"source file, writing", wmWrite, "Запись в каталог",
         "Не могу заблокировать файл <f>\r\nВозможно, файл уже передается."},
    };
    int n = 0;
    for (const Place &p : places)
        for (TLockingErrorType reaction : {letNoErrors, letWarning, letException}) {
            SCOPED_TRACE(std::string(p.name) + " " + std::to_string(int(reaction)));
            CloseHints();
            const QString src = tmp.file(QString("s%1").arg(n)), dst = tmp.file(QString("d%1").arg(n));
            ++n;
            const QString f = tmp.write(QDir(tmp.path()).relativeFilePath(src + "/f.txt"), "fresh");
            // A second file that is not locked. It shows whether the run goes on after the locked
            // one.
            tmp.write(QDir(tmp.path()).relativeFilePath(src + "/z.txt"), "z");
            QString locked, named;
            // The row is chosen by the beginning of its name, so renaming the rows changes what
            // gets locked.
            if (p.mode == wmRead && QString(p.name).startsWith("temporary")) {
                locked = named = dst + "/" + cftTempName(f);
                // The first two bytes of "fresh", as an interrupted copy would leave them.
                tmp.write(QDir(tmp.path()).relativeFilePath(locked), "fr");
            } else if (p.mode == wmRead) {
                locked = named = tmp.write(QDir(tmp.path()).relativeFilePath(dst + "/f.txt"), "old");
            } else {
                // When writing, the message names the source by its relative name; in the reading
                // cases it gives the full path.
                locked = f;
                named = "f.txt";
            }
            cftLockHolder holder(locked);
            auto t = make(p.mode, src, dst);
            t->LockingErrorType = reaction;
            run(t);
            const QString text = QString(p.text).replace("<f>", named);
            const QString mode = p.mode == wmRead ? "чтения из каталога" : "записи в каталог";
            const QList<cftAlert> alerts = cftAlerts();
            // An exception ends the whole run: z.txt is not copied either, and the error is the
            // only alert.
            if (reaction == letException) {
                EXPECT_EQ(t->ExceptionMessage(), QString(p.header) + ": " + text);
                EXPECT_TRUE(t->StoppedByError());
                EXPECT_EQ(t->ResultFilesCount(), 0);
                ASSERT_EQ(alerts.size(), 1);
                EXPECT_EQ(alerts[0].kind, 'E');
                EXPECT_EQ(alerts[0].header, "Произошла ошибка в процедуре " + mode);
                EXPECT_EQ(alerts[0].text, QString(p.header) + ": " + text);
                continue;
            }
            EXPECT_EQ(t->ExceptionMessage(), "");
            EXPECT_EQ(t->ResultFilesCount(), 1);  // z.txt
            QStringList seen;
            for (const cftAlert &a : alerts)
                seen << QString(a.kind) + "|" + a.header + "|" + a.text;
            // letNoErrors passes over the file without a word. letWarning adds one alert, which
            // must come before the closing one.
            QStringList expected;
            if (reaction == letWarning)
                expected << "W|" + QString(p.header) + "|" + text;
            expected << "P||Процедура " + mode + " завершена. Скопировано файлов: 1";
            // The closing alert's header is not compared: "P|header|text" becomes "P||text".
            for (QString &s : seen)
                if (s.startsWith("P|"))
                    s = "P||" + s.section('|', 2);
            EXPECT_EQ(seen, expected);
        }
}

// ---- failures and restarts ---------------------------------------------------------------

TEST_F(CopyFilesThreadTest, FailedRunsRestartAsConfigured)
{
    // The source is good, so the failures come from the target alone.
    tmp.write("src/a.txt", "a");
    // A file where the local folder's parent should be: every run fails.
    const QString blocker = tmp.write("blocker", "x");
    struct Case
    {
        // The limit counts restarts after the first run: 1 gives two runs, 2 gives three.
        int maxErrors;
        int runs;
    } cases[] = {{1, 2}, {2, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.maxErrors);
        CloseHints();
        QList<int> generations;
        QList<bool> failed;
        auto t = make(wmRead, tmp.file("src"), blocker + "/local");
        t->RestartOnError = true;
        t->MaxErrorCount = c.maxErrors;
        // Runs for each member of the chain, so the values are read from the sender and not from
        // t, the thread the test started.
        t->OnTerminate = [&](TkwTransferThread *s) {
            generations << s->CurrErrorCount();
            failed << s->StoppedByError();
        };
        run(t, c.runs);
        // A restart too many would arrive in this time and push handled above the expected number.
        pump(1200);  // no further run comes
        EXPECT_EQ(handled, c.runs);
        handled = 0;
        // The error count starts at 0 and grows by one per restart, so three runs report 0, 1, 2.
        QList<int> expected;
        for (int i = 0; i < c.runs; ++i)
            expected << i;
        EXPECT_EQ(generations, expected);
        EXPECT_EQ(failed, QList<bool>(c.runs, true));
        const QList<cftAlert> alerts = cftAlerts();
        ASSERT_FALSE(alerts.isEmpty());
        EXPECT_EQ(alerts[0].header, "Произошла ошибка в процедуре чтения из каталога");
        // The system's own error text follows the colon and varies, so only the beginning is
        // compared.
        EXPECT_TRUE(alerts[0].text.startsWith("Не могу создать каталог \"" + blocker + "/local\": ")) << alerts[0].text.toStdString();
        EXPECT_EQ(kwCFGetCount(), 0);
    }

    // MaxErrorCount 0: until a run succeeds (the folder can be made after the second failure).
    CloseHints();
    auto t = make(wmRead, tmp.file("src"), blocker + "/local");
    t->RestartOnError = true;
    t->MaxErrorCount = 0;
    // The run with count 0 fails; the one with count 1 fails and its handler removes the blocker;
    // the one with count 2 can make the folder and succeeds. That makes three runs and no fourth.
    t->OnTerminate = [&](TkwTransferThread *s) {
        if (s->CurrErrorCount() == 1)
            QFile::remove(blocker);
    };
    run(t, 3);
    pump(1200);
    EXPECT_EQ(handled, 3);
    EXPECT_EQ(tmp.read("blocker/local/a.txt"), "a");
    handled = 0;

    // A run that ends well starts nothing.
    auto ok = make(wmRead, tmp.file("src"), tmp.file("fine"));
    // Restarting is allowed here, but it depends on an error, so a good run stays the only one.
    ok->RestartOnError = true;
    run(ok);
    pump(1200);
    EXPECT_EQ(handled, 1);
    EXPECT_FALSE(ok->StoppedByError());
}

TEST_F(CopyFilesThreadTest, AFailedMoveKeepsTheSourceAndTheTemporaryFile)
{
    const QString source = tmp.write("src/a.txt", "content");
    // A file cannot be renamed over a folder, so the failure comes at the last step, after all the
    // data has been copied.
    QDir().mkpath(tmp.file("dst/a.txt"));  // a folder where the file should go
    auto t = make(wmRead, tmp.file("src"), tmp.file("dst"));
    // The source may be deleted only once the file stands under its final name. Here it must
    // survive, or the temporary file would be the sole copy left.
    t->DeleteAfterLoad = true;
    run(t);
    const QString temp = tmp.file("dst/") + cftTempName(source);
    EXPECT_EQ(t->ExceptionMessage(), "Не могу переименовать файл " + temp + " в " + tmp.file("dst/a.txt"));
    EXPECT_TRUE(t->StoppedByError());
    EXPECT_EQ(t->ResultFilesCount(), 0);
    EXPECT_EQ(tmp.read("src/a.txt"), "content");
    EXPECT_EQ(tmp.read(QDir(tmp.path()).relativeFilePath(temp)), "content");
}

TEST_F(CopyFilesThreadTest, AFullDiskEndsTheRunAndTheNextOneFinishes)
{
    const QByteArray content = cftPattern(300000, 5);
    const QString source = tmp.write("src/big.bin", content);
    const QString temp = tmp.file("dst/") + cftTempName(source);
    QDir().mkpath(tmp.file("dst"));
    // The file size limit stands for a full disk: writes past it fail (EFBIG).
    struct sigaction ignore {}, old {};
    // By default a write past the limit raises SIGXFSZ, which ends the process. With the signal
    // ignored, the write fails with an error the thread can report.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    // Only the soft limit is lowered, so it can be raised again without special rights. It applies
    // to the whole process, and both settings are therefore restored before the checks.
    small.rlim_cur = 100000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto t = make(wmRead, tmp.file("src"), tmp.file("dst"));
    run(t);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &old, nullptr);
    EXPECT_TRUE(t->ExceptionMessage().startsWith("Ошибка записи в файл \"" + temp + "\": ")) << t->ExceptionMessage().toStdString();
    // Six blocks of 16384 bytes make 98304; of the seventh, 1696 bytes still fit. What was written
    // before the error is kept.
    EXPECT_EQ(QFileInfo(temp).size(), 100000);

    // The temporary file now ends in the middle of a block, so this run also shows that resuming
    // does not need a block boundary.
    auto again = make(wmRead, tmp.file("src"), tmp.file("dst"));
    run(again);
    EXPECT_EQ(again->ExceptionMessage(), "");
    EXPECT_EQ(tmp.read("dst/big.bin"), content);
    EXPECT_FALSE(QFileInfo::exists(temp));
}

// ---- exit -------------------------------------------------------------------------------------

TEST_F(CopyFilesThreadTest, ProgramExitStopsAndJoinsRunningCopies)
{
    const QString source = tmp.write("src/big.bin", cftPattern(64 * 16384, 6));
    // Held at the third call, after the first block, so that a temporary file already exists.
    cftClock clock(0, 3);
    auto t = make(wmRead, tmp.file("src"), tmp.file("dst"));
    bool handlerRan = false;
    startHeld(t, clock, handlerRan);
    EXPECT_EQ(kwCFGetCount(), 1);
    // Still held: the bounded wait gives up and leaves it alone.
    EXPECT_FALSE(StopTransferThreads(100));
    EXPECT_TRUE(t->Terminated());
    clock.release = true;
    // The second call finds the worker able to go on and returns once it has ended.
    EXPECT_TRUE(StopTransferThreads(10000));
    EXPECT_TRUE(t->isFinished());
    EXPECT_EQ(kwCFGetCount(), 0);
    pump(100);
    // Events have been pumped, so a handler still queued would have run by now. A shutdown must
    // not call back into a program that is closing.
    EXPECT_FALSE(handlerRan);
    EXPECT_TRUE(QFileInfo::exists(tmp.file("dst/") + cftTempName(source)));  // kept for the next run
}

// ---- scripts ---------------------------------------------------------------------------------

class CopyFilesScriptTest : public CopyFilesThreadTest
{
protected:
    void SetUp() override
    {
        CopyFilesThreadTest::SetUp();
        InstallCopyFilesThread();
        InstallScriptHost();
        QDir().mkpath(tmp.file("scripts"));
        SetScriptSearchFolders(tmp.file("scripts"));
    }
    // Runs a PascalScript; returns its error text (empty when it ran cleanly).
    QString runScript(const QString &Text, TMyFastScript &Host)
    {
        // A script that does not compile is not executed. Host belongs to the caller, so a test
        // can read the script's variables after the run.
        Host.SetLines(Text.split('\n'));
        if (!Host.Compile())
            return Host.ErrorMsg;
        Host.Execute();
        return Host.ErrorMsg;
    }
};

TEST_F(CopyFilesScriptTest, AScriptCopiesInTheBackgroundAndHearsTheEnd)
{
    tmp.write("src/a.txt", "a");
    tmp.write("src/sub/b.txt", "b");
    // The worker waits (in the wait window's clock, counted in) until the script
    // processes events.
    cftClock clock(0, 2);
    // The script creates the thread itself, so startHeld() cannot be used and the clock is
    // installed by hand.
    clock.install();
    QTimer releaser;
    // The timer fires only when events are processed. The script's first loop just sleeps, so the
    // worker is still held when C1 is read; the release comes in the second loop, through
    // ProcessMessages.
    QObject::connect(&releaser, &QTimer::timeout, [&] {
        if (clock.held)
            clock.release = true;
    });
    releaser.start(5);
    TMyFastScript host;
    // The loops are limited to 10000 passes, so a thread that fails to start or end gives wrong
    // numbers and not a hang. Done has a loop of its own because the running count may drop to 0
    // before the handler is called.
    const QString script = QString(R"(
var T: TkwCopyFilesThread; C1, C2, Done, Files, I: Integer; Mode: TWorkMode;
procedure Finished(Sender: TObject);
begin
  Done := 1;
  Files := TkwCopyFilesThread(Sender).ResultFilesCount;
end;
begin
  T := TkwCopyFilesThread.Create;
  T.Directory := '%1';
  T.LocalDirectory := '%2';
  Mode := wmRead;
  T.WorkMode := Mode;
  T.LockingErrorType := letWarning;
  T.ShowWaitForm := True;
  T.ShowResultFilesCount := False;
  T.OnTerminate := Finished;
  T.Start;
  I := 0;
  while (kwCFGetCount = 0) and (I < 10000) do begin Sleep(1); I := I + 1; end;
  C1 := kwCFGetCount;
  I := 0;
  while (kwCFGetCount > 0) and (I < 10000) do begin Application.ProcessMessages; Sleep(2); I := I + 1; end;
  C2 := kwCFGetCount;
  I := 0;
  while (Done = 0) and (I < 10000) do begin Application.ProcessMessages; Sleep(2); I := I + 1; end;
end.
)").arg(tmp.file("src"), tmp.file("dst"));
    ASSERT_EQ(runScript(script, host), "");
    EXPECT_EQ(host.GetVariable("C1").toInt(), 1);
    EXPECT_EQ(host.GetVariable("C2").toInt(), 0);
    EXPECT_EQ(host.GetVariable("Done").toInt(), 1);
    EXPECT_EQ(host.GetVariable("Files").toInt(), 2);
    EXPECT_EQ(tmp.read("dst/sub/b.txt"), "b");
    // ShowResultFilesCount is off, so a good run leaves no closing alert.
    EXPECT_TRUE(cftAlerts().isEmpty());
}

TEST_F(CopyFilesScriptTest, TheTerminationScriptRunsAsTextOrFile)
{
    tmp.write("src/a.txt", "a");
    // SelfThread and Sender must both lead to the thread that ended, so the script writes the
    // count through each of them. The output path is filled in for each case.
    const QString body = QString(R"(var L: TStringList;
begin
  L := TStringList.Create;
  L.Add(IntToStr(SelfThread.ResultFilesCount) + ' ' + IntToStr(Sender.ResultFilesCount) + ' ' + SelfThread.LocalDirectory);
  L.SaveToFile('%1');
  L.Free;
end.)");
    tmp.write("scripts/onend.pas", body.arg(tmp.file("from_file.txt")).toUtf8());
    struct Case
    {
        const char *name;
        // The two cases write to different files, so neither can pass on the other's output.
        QString source, output;
    } cases[] = {
        {"text", body.arg(tmp.file("from_text.txt")), tmp.file("from_text.txt")},
        {"file in the search folder", "onend.pas", tmp.file("from_file.txt")},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString dst = tmp.file(QString("dst%1").arg(n++));
        auto t = make(wmRead, tmp.file("src"), dst);
        t->ShowResultFilesCount = false;
        t->OnTerminateScript = c.source;
        run(t);
        QFile f(c.output);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // One file copied, read through both names, then the target folder: "1 1 " and dst.
        EXPECT_EQ(QString::fromUtf8(f.readAll()).trimmed(), "1 1 " + dst);
        EXPECT_TRUE(cftAlerts().isEmpty());
    }

    // A failing termination script is reported with its own header.
    auto t = make(wmRead, tmp.file("src"), tmp.file("dstx"));
    t->ShowResultFilesCount = false;
    // The copy itself succeeds and its closing alert is off, so the single alert expected below
    // comes from the script.
    t->OnTerminateScript = "begin SelfThread.NoSuchProperty := 1; end.";
    run(t);
    const QList<cftAlert> alerts = cftAlerts();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].kind, 'E');
    EXPECT_EQ(alerts[0].header, "Произошла ошибка в процедуре чтения из каталога (FOnTerminateScript)");
    EXPECT_FALSE(alerts[0].text.isEmpty());
}

TEST_F(CopyFilesScriptTest, TheModuleAddsTypesOnlyWhenUnknownAndDescribesItsFunction)
{
    // Counts the enumerations of a name, ignoring case, in the script and its chain of parents. A
    // result of 1 shows the type is known and was not added twice.
    const auto count = [](const TfsScript &s, const QString &name) {
        int n = 0;
        for (const TfsScript *e = &s; e; e = e->Parent())
            for (const TfsScript::EnumInfo &i : e->Enums())
                if (i.name.compare(name, Qt::CaseInsensitive) == 0)
                    ++n;
        return n;
    };
    TfsScript own;
    // The script knows TWorkMode before the module adds its types, so AddRTTI must leave that one
    // alone and still add TLockingErrorType.
    own.AddEnum("TWorkMode", "wmRead, wmWrite");
    own.AddRTTI();
    EXPECT_EQ(count(own, "TWorkMode"), 1);
    EXPECT_EQ(count(own, "TLockingErrorType"), 1);

    TfsScript fresh;
    fresh.AddRTTI();
    EXPECT_EQ(count(fresh, "TWorkMode"), 1);
    // Scripts see the position in the list as the value: wmRead is 0 and wmWrite 1; letException,
    // the third of its type, is 2.
    EXPECT_EQ(fresh.Evaluate("wmWrite").toInt(), 1);
    EXPECT_EQ(fresh.Evaluate("letException").toInt(), 2);
    const TfsItem f = fresh.Find("kwCFGetCount");
    ASSERT_EQ(f.kind, TfsItem::Method);
    EXPECT_EQ(f.method->text, "function kwCFGetCount :integer");
    EXPECT_EQ(f.method->category, "CommonUtils(Dovral)");
    EXPECT_EQ(f.method->description,
              "Возвращает количество выполняемых в данный момент задач объектами класса TkwCopyFilesThread");
    TfsClassVariable *cls = fresh.FindClass("TkwCopyFilesThread");
    ASSERT_NE(cls, nullptr);
    EXPECT_EQ(cls->AncestorName, "TObject");
    for (const char *m : {"Create", "ExceptionMessage", "Start", "OnTerminate", "SendBufferSize", "WorkMode"})
        EXPECT_NE(cls->Find(m), nullptr) << m;
    // No setter: a script can read the result but not assign it.
    EXPECT_FALSE(bool(cls->Find("ResultFilesCount")->setter));
}

TEST_F(CopyFilesScriptTest, PropertiesCannotChangeWhileTheCopyRuns)
{
    tmp.write("src/big.bin", cftPattern(64 * 16384, 7));
    // Held at the second call, so the copy is certain to be still running when the script assigns
    // Directory after Start.
    cftClock clock(0, 2);
    clock.install();
    TMyFastScript host;
    const QString script = QString(R"(
var T: TkwCopyFilesThread;
begin
  T := TkwCopyFilesThread.Create;
  T.Directory := '%1';
  T.LocalDirectory := '%2';
  T.ShowWaitForm := True;
  T.Start;
  T.Directory := '/';
end.
)").arg(tmp.file("src"), tmp.file("dst"));
    EXPECT_EQ(runScript(script, host), "Свойства потока копирования нельзя менять во время его работы");
    // The failed script leaves its thread running. It has to be released and waited for here,
    // while the clock it is using still exists.
    clock.release = true;
    ASSERT_TRUE(waitUntil([] { return kwCFGetCount() == 0; }));
}

}  // namespace
