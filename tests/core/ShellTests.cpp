/*
 * Runs the shell helpers against real processes: small sh scripts in the temp folder act as
 * programs, and one named xdg-open, put first on PATH, acts as the desktop's opener. The scripts
 * leave traces in files, which show the arguments and the working folder they got. Some calls wait
 * and return the exit code; others normally return at once with a number above 32 for success, and
 * the tests then poll a file or PendingShellOpens() before they check the outcome. PATH, the umask
 * and the dialog answers belong to the whole process, so a test that changes them puts them back.
 */
#include "core/kwShellUnit.h"

#include "core/kwMessageUnit.h"
#include "platform/os/PrivateFiles.h"
#include "platform/widgets/Dialogs.h"
#include "support/TempDir.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using kw::test::TempDirTest;

TEST(SplitCommandLineTest, Cases)
{
    struct Case { const char *line, *file, *params; };
    // Either kind of quote may enclose the file name, and blanks around both parts are dropped. A
    // quote that is never closed does not count as one: the whole line becomes the file name, the
    // mark included.
    const Case cases[] = {
        {"\"C:\\Program Files\\App\\app.exe\" -a", "C:\\Program Files\\App\\app.exe", "-a"},
        {"notepad.exe c:\\1.txt", "notepad.exe", "c:\\1.txt"},
        {"\"C:\\no close quote -a", "\"C:\\no close quote -a", ""},
        {"  'my prog'   x y  ", "my prog", "x y"},
        {"single", "single", ""},
        {"   ", "", ""},
        {"\"\" rest", "", "rest"},
    };
    for (const Case &c : cases) {
        CommandLineREC rec;
        // The old value shows whether a line without parameters clears the field.
        rec.Params = "stale";
        SplitCommandLine(QString::fromUtf8(c.line), rec);
        EXPECT_EQ(rec.FileName, QString::fromUtf8(c.file)) << c.line;
        EXPECT_EQ(rec.Params, QString::fromUtf8(c.params)) << c.line;
    }
}

class ShellTest : public TempDirTest
{
protected:
    // A program in a folder whose name holds blanks; it writes its working
    // folder and each argument on a line of args.txt and exits with code 7.
    QString makeProgram(const QString &body = QStringLiteral("sleep 0.3\nexit 7\n"))
    {
        // pwd creates or empties args.txt and the loop appends to it, so the file holds one run
        // only, and an argument with blanks stays on one line. The body comes last and sets the
        // exit code.
        const QString path = tmp.write("my prog/run me.sh",
                                       ("#!/bin/sh\npwd > \"" + tmp.file("args.txt") +
                                        "\"\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"" + tmp.file("args.txt") +
                                        "\"; done\n" + body)
                                           .toUtf8());
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
};

TEST_F(ShellTest, FileExecuteWaitPassesArgumentsLiterallyAndReturnsTheExitCode)
{
    const QString program = makeProgram();
    // If a shell took this text apart, touch would create the file pwned and the blanks would make
    // several arguments. Passed on literally, it arrives as one line.
    const QString hostile = "price; list $(touch " + tmp.file("pwned") + ") `id` & more.xls";
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    // The program sleeps 0.3 s, room for about 15 ticks of 20 ms; asking for more than 3 leaves
    // slack on a busy machine.
    timer.start(20);
    const quint32 code = FileExecuteWait("\"" + program + "\" \"" + hostile + "\" second");
    EXPECT_EQ(code, 7u);
    EXPECT_GT(ticks, 3);  // the event loop ran while waiting
    EXPECT_EQ(QString::fromUtf8(tmp.read("args.txt")), tmp.file("my prog") + "\n" + hostile + "\nsecond\n");
    EXPECT_FALSE(QFileInfo::exists(tmp.file("pwned")));
}

TEST_F(ShellTest, ShellRunAndWaitCodes)
{
    const QString program = makeProgram(QStringLiteral("exit 0\n"));
    EXPECT_EQ(ShellRunAndWait(program, "", tmp.path()), 0);
    // The folder passed in wins over the program's own, and empty parameters give no argument at
    // all, not an empty one.
    EXPECT_EQ(QString::fromUtf8(tmp.read("args.txt")), tmp.path() + "\n");
    // A missing program, an empty name and a missing working folder all give 2.
    EXPECT_EQ(ShellRunAndWait(tmp.file("missing"), ""), 2);
    EXPECT_EQ(ShellRunAndWait("", ""), 2);
    EXPECT_EQ(ShellRunAndWait(program, "", tmp.file("no such folder")), 2);
    // A program found on PATH, and one killed by a signal.
    EXPECT_EQ(ShellRunAndWait("sh", "-c \"exit 3\""), 3);
    // The quoted part reaches sh as one argument, and $$ is that shell's own process number, so it
    // kills itself: 128 + 9 = 137.
    EXPECT_EQ(ShellRunAndWait("sh", "-c \"kill -9 $$\""), 128 + 9);
}

TEST_F(ShellTest, ShellRunReturnsAtOnce)
{
    const QString program = makeProgram(QStringLiteral("exit 0\n"));
        EXPECT_GT(ShellRun(program, "\"a b\" c"), 32);
    // The file exists before its last lines do, so the wait is for the end of the text, not just
    // for the file.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(tmp.file("args.txt")) && tmp.read("args.txt").endsWith("a b\nc\n"), 10000);
    EXPECT_EQ(ShellRun(tmp.file("missing.doc"), ""), 2);
    // Without this the file of the first run would satisfy the wait below at once.
    QFile::remove(tmp.file("args.txt"));
    EXPECT_GT(FileExecute("\"" + program + "\""), 32u);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(tmp.file("args.txt")), 10000);
}

// The workstation keeps its own files private, but the programs it starts (the
// trade program's hand-overs, a script's programs) write theirs as the user's
// own mask says, whether the workstation waits for them or not.
TEST_F(ShellTest, StartedProgramsCreateFilesWithTheUsersOwnMask)
{
    const mode_t saved = ::umask(022);
    kw::os::usePrivateFileModes();
    const auto modeOf = [](const QString &path) {
        struct stat st;
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    };
    EXPECT_EQ(ShellRunAndWait("touch", "\"" + tmp.file("waited.txt") + "\""), 0);
    EXPECT_GT(ShellStartProgram("touch", "\"" + tmp.file("detached.txt") + "\"", tmp.path()), 0);
    EXPECT_GT(ShellRun("mkdir", "\"" + tmp.file("folder") + "\""), 32);
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(tmp.file("detached.txt")) && QFile::exists(tmp.file("folder")), 10000);
    // The workstation's own file, made meanwhile.
    QFile own(tmp.file("own.txt"));
    ASSERT_TRUE(own.open(QIODevice::WriteOnly));
    own.close();
    ::umask(saved);
    // touch asks for 0666 and mkdir for 0777, and the mask 022 leaves 0644 and 0755. The test's
    // own file comes out as 0600, so the private mask stayed in force here while the programs ran
    // with the user's.
    EXPECT_EQ(modeOf(tmp.file("waited.txt")), 0644);
    EXPECT_EQ(modeOf(tmp.file("detached.txt")), 0644);
    EXPECT_EQ(modeOf(tmp.file("folder")), 0755);
    EXPECT_EQ(modeOf(tmp.file("own.txt")), 0600);
}

TEST_F(ShellTest, DocumentsOpenThroughXdgOpen)
{
    // A stand-in xdg-open on PATH records what it was asked to open.
    const QString bin = tmp.file("bin");
    const QString opener = tmp.write("bin/xdg-open", ("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + tmp.file("opened.txt") +
                                                      "\"\nexit 0\n").toUtf8());
    QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The script's folder goes in front, so it is found before an installed xdg-open.
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", bin.toUtf8() + ":" + oldPath);
    const QString doc = tmp.write("Отчёт; $(x).txt", "text");
    EXPECT_EQ(FileExecuteWait("\"" + doc + "\""), 0u);
    EXPECT_EQ(QString::fromUtf8(tmp.read("opened.txt")), doc + "\n");
    qputenv("PATH", oldPath);
}

TEST_F(ShellTest, AFailedOpeningLeavesNoLockFileBesideTheDocument)
{
    // Stand-ins for xdg-open whose program makes its lock file beside the document (as
    // LibreOffice does) and then opens it or fails.
    const QString bin = tmp.file("bin");
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", bin.toUtf8() + ":" + oldPath);
    // A failed opening is said in a window; here nobody reads it.
    kw::widgets::setDefaultModalAnswer([](QDialog *d) { d->reject(); });
    struct Case
    {
        const char *name;
        int exitCode;
        bool lockBefore, lockAfter;
    } cases[] = {
        {"failed", 4, false, false},
        {"opened", 0, false, true},      // the program holds the document open
        {"someone's", 3, true, true},    // another program's lock stays
    };
    // The opener writes the lock in all three cases, whatever its exit code. After a failure the
    // lock goes only if it was not there before: with exit 4 it is new and must vanish, with exit
    // 3 it was already there and must stay. After exit 0 it is left to the program.
    for (const Case &c : cases) {
        const QString folder = tmp.file(QStringLiteral("RepoEdit %1").arg(QString::fromLatin1(c.name)));
        const QString doc = tmp.write(QStringLiteral("RepoEdit %1/Группа[Вариант].XLS").arg(QString::fromLatin1(c.name)), "book");
        const QString lock = folder + QStringLiteral("/.~lock.Группа[Вариант].XLS#");
        if (c.lockBefore)
            tmp.write(QStringLiteral("RepoEdit %1/.~lock.Группа[Вариант].XLS#").arg(QString::fromLatin1(c.name)), ",other,host;");
        const QString opener = tmp.write(
            "bin/xdg-open", QStringLiteral("#!/bin/sh\nd=$(dirname \"$1\"); b=$(basename \"$1\")\n"
                                           "echo ',me,here;' > \"$d/.~lock.$b#\"\n"
                                           "echo 'Unspecified Application Error' >&2\nexit %1\n")
                                .arg(c.exitCode)
                                .toUtf8());
        QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Above 32 even when the opener is going to fail: its exit code is known only later, when
        // PendingShellOpens() is back at 0.
        EXPECT_GT(ShellRun(doc, QString(), folder), 32) << c.name;
        // Until xdg-open has ended and its outcome is taken.
        QTRY_COMPARE_WITH_TIMEOUT(PendingShellOpens(), 0, 60000);
        EXPECT_EQ(QFileInfo::exists(lock), c.lockAfter) << c.name;
        EXPECT_EQ(tmp.read(QStringLiteral("RepoEdit %1/Группа[Вариант].XLS").arg(QString::fromLatin1(c.name))),
                  QByteArray("book"));
    }
    kw::widgets::clearModalAnswers();
    qputenv("PATH", oldPath);
}

// xdg-open ends long after ShellRun has returned; when it finds nothing to open
// with (or fails otherwise), the user reads why in an error window. An
// unattended run waits for the verdict: the caller gets the failure's code, the
// log gets the line and the run counts the error.
TEST_F(ShellTest, AFailedOpenIsSaidInAWindow)
{
    const QString bin = tmp.file("bin");
    // A word in the target picks the outcome: none prints two lines and exits with 3, broken exits
    // with 4, crash kills itself, and the rest succeeds although it too writes to stderr.
    const QString opener = tmp.write("bin/xdg-open", "#!/bin/sh\n"
                                                     "case \"$1\" in\n"
                                                     "*none*) echo \"/usr/bin/xdg-open: 882: firefox: not found\" >&2\n"
                                                     "  echo \"xdg-open: no method available for opening '$1'\" >&2\n"
                                                     "  exit 3 ;;\n"
                                                     "*broken*) echo 'the viewer refused' >&2; exit 4 ;;\n"
                                                     "*crash*) kill -9 $$ ;;\n"
                                                     "esac\n"
                                                     "echo 'opened fine' >&2\n"
                                                     "exit 0\n");
    QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", bin.toUtf8() + ":" + oldPath);
    QStringList boxes;
    kw::widgets::setDefaultModalAnswer([&boxes](QDialog *d) {
        auto *m = qobject_cast<TMessageForm *>(d);
        boxes << d->windowTitle() + "|" + (m ? m->Labmess->text() : QString());
        d->reject();
    });
    struct Case
    {
        QString target;
        QString box;  // empty: no window
    };
    const QString doc = tmp.write("broken report.txt", "text");
    // Exit 3 is told as no program to open with, exit 4 as an error of the program, and a signal
    // as a crash. The quoted message is the last line of stderr, so for none the line about
    // firefox is left out.
    const Case cases[] = {
        {"https://site.example/", ""},
        {"https://none.example/",
         "Ошибка|Не удалось открыть «https://none.example/»: в системе нет программы, которая это открывает.\n"
         "Сообщение xdg-open: xdg-open: no method available for opening 'https://none.example/'"},
        {"mailto:none@kavit.example",
         "Ошибка|Не удалось открыть «mailto:none@kavit.example»: в системе нет программы, которая это открывает.\n"
         "Сообщение xdg-open: xdg-open: no method available for opening 'mailto:none@kavit.example'"},
        {doc, "Ошибка|Не удалось открыть «" + doc +
                  "»: программа, которой это открывается, сообщила об ошибке.\nСообщение xdg-open: the viewer refused"},
        {"https://crash.example/", "Ошибка|Не удалось открыть «https://crash.example/»: xdg-open завершился аварийно."},
    };
    for (const Case &c : cases) {
        boxes.clear();
        EXPECT_GT(ShellRun(c.target, QString()), 32) << c.target.toStdString();
        QTRY_COMPARE_WITH_TIMEOUT(PendingShellOpens(), 0, 60000);
        EXPECT_EQ(boxes, c.box.isEmpty() ? QStringList() : QStringList{c.box});
    }
    kw::widgets::clearModalAnswers();

    QStringList lines;
    kw::widgets::setUnattendedReporter([&lines](const QString &line, bool error) {
        lines << line + (error ? "|error" : "");
    });
    const int errorsBefore = kw::widgets::unattendedErrorCount();
    {
        // Within this scope ShellRun waits for a failing opener and returns the failure: 31 for
        // exit 3, 5 for exit 4. So the line is already there right after the first call.
        kw::widgets::UnattendedScope unattended;
        EXPECT_EQ(ShellRun("https://none.example/", QString()), 31);
        EXPECT_EQ(lines.size(), 1);
        EXPECT_EQ(ShellRun(doc, QString()), 5);
        EXPECT_GT(ShellRun("https://site.example/", QString()), 32);
    }
    QTRY_COMPARE_WITH_TIMEOUT(PendingShellOpens(), 0, 60000);
    kw::widgets::setUnattendedReporter({});
    // Three calls but two lines, since the success adds none; the error counter grows by 2 in the
    // same way.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith("Ошибка: Не удалось открыть «https://none.example/»: в системе нет программы"))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith("|error"));
    EXPECT_EQ(kw::widgets::unattendedErrorCount(), errorsBefore + 2);
    qputenv("PATH", oldPath);
}

}  // namespace
