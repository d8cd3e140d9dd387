// The mail journal file and the progress counter of the mail threads.

#include "mail/MailDispatchProgressCounterUnit.h"
#include "mail/ThreadSafeLoggerUnit.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/FormatSettings.h"
#include "support/QStringPrint.h"
#include "support/TempDir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// The fixture takes tmp from its base and adds nothing. Tests write through a logger and then
// compare the raw bytes read back with tmp.read, so a wrong line end, encoding or file size shows
// even where the logger itself reports success.
class MailJournalTest : public kw::test::TempDirTest
{
};

TEST_F(MailJournalTest, LinesAreOneLineEachInWindows1251WithCrLf)
{
    TThreadSafeLogger log;
    const QString name = tmp.file(QStringLiteral("Mail/account_whs.log"));  // folder made on opening
    log.OpenLog(name);
    ASSERT_TRUE(log.LogOpened());
    // Line breaks inside the text are dropped with no blank in their place, so "Тема" and "с" join
    // into "Темас". A break left in would split one entry into two journal lines.
    const QString line = MailJournalLine(QLatin1Char('<'), mopFetch, QStringLiteral("Тема\r\nс переносом\n"));
    EXPECT_TRUE(line.startsWith(QLatin1Char('<')));
    EXPECT_TRUE(line.endsWith(QStringLiteral(": FETCH - Темас переносом"))) << line.toStdString();
    log.AddToLog(line);
    log.AddToLog(MailJournalLine(QLatin1Char('!'), mopSend, QStringLiteral("ошибка")));
    log.CloseLog();

    const QByteArray bytes = tmp.read(QStringLiteral("Mail/account_whs.log"));
    // Two entries give two CR LF pairs. With the breaks of the subject kept there would be three.
    EXPECT_EQ(bytes.count("\r\n"), 2);
    EXPECT_TRUE(bytes.endsWith("\r\n"));
    EXPECT_TRUE(bytes.contains(kw::toWin1251(QStringLiteral("Темас переносом"))));
    EXPECT_TRUE(kw::fromWin1251(bytes).contains(QStringLiteral(": SEND - ошибка")));

    // An empty name raises, whereas a name that merely cannot be opened leaves the log closed
    // without an exception.
    EXPECT_THROW(log.OpenLog(QString()), kw::Exception);
}

TEST_F(MailJournalTest, ALargeJournalIsKeptAsOldWhenOpened)
{
    const QString name = tmp.file(QStringLiteral("account_whs.log"));
    tmp.write(QStringLiteral("account_whs.old"), "older");
    // One byte over the limit of 102400, the smallest size that is moved aside.
    tmp.write(QStringLiteral("account_whs.log"), QByteArray(102401, 'a'));
    TThreadSafeLogger log;
    log.SetLogFileName(name);
    log.AddToLog(QStringLiteral("new"));
    EXPECT_EQ(tmp.read(QStringLiteral("account_whs.log")), QByteArray("new\r\n"));
    // The earlier .old file is replaced, not extended: appending would give 5 more bytes for
    // "older".
    EXPECT_EQ(tmp.read(QStringLiteral("account_whs.old")).size(), 102401);

    // A log that grows past the limit while open is left as it is until it is opened again.
    log.AddToLog(QString(110000, QLatin1Char('z')));
    EXPECT_EQ(tmp.read(QStringLiteral("account_whs.old")).size(), 102401);
    // The journal now holds 5 + 110002 bytes. Its size is not looked at while it stays open.
    EXPECT_GT(tmp.read(QStringLiteral("account_whs.log")).size(), 102400);
    log.CloseLog();
    // CloseLog keeps the file name, so this write opens the journal again by itself, and the size
    // check runs at that opening.
    log.AddToLog(QStringLiteral("after reopening"));
    EXPECT_EQ(tmp.read(QStringLiteral("account_whs.log")), QByteArray("after reopening\r\n"));
    // The 5 bytes are "new" with its line end, then come the 110000 letters and their CR LF.
    EXPECT_EQ(tmp.read(QStringLiteral("account_whs.old")).size(), 5 + 110000 + 2);

    // Exactly at the limit it stays.
    tmp.write(QStringLiteral("other.log"), QByteArray(102400, 'b'));
    log.SetLogFileName(tmp.file(QStringLiteral("other.log")));
    log.AddToLog(QStringLiteral("x"));
    // The old content stays and "x" with CR LF adds three bytes.
    EXPECT_EQ(tmp.read(QStringLiteral("other.log")).size(), 102400 + 3);
}

TEST_F(MailJournalTest, AnUnwritableFolderLeavesTheLogClosedAndWritesGoOn)
{
    // A plain file in the folder's place stops the folder from being made even for root, whom
    // permission bits would not hold back.
    tmp.write(QStringLiteral("blocker"), "a file where the folder should be");
    TThreadSafeLogger log;
    log.SetLogFileName(tmp.file(QStringLiteral("blocker/Mail/account_whs.log")));
    EXPECT_FALSE(log.LogOpened());
    log.AddToLog(QStringLiteral("lost, but no failure"));
    EXPECT_EQ(log.LogStreamPosition(), 0);
}

// A journal name another user has taken with a link (a mail folder in a place
// others may write to), or a second name of someone's file, is not written
// through: the journal stays closed and the file keeps its bytes.
TEST_F(MailJournalTest, AJournalIsNotWrittenThroughAnotherUsersLinkOrASecondName)
{
    const QString victim = tmp.write(QStringLiteral("victim.txt"), "victim\n");
    std::vector<QString> names;
    const QString second = tmp.file(QStringLiteral("Mail/second.log"));
    ASSERT_TRUE(QDir().mkpath(tmp.file(QStringLiteral("Mail"))));
    // A hard link leads to the same inode as the victim, so a check for symbolic links alone would
    // not notice it.
    ASSERT_EQ(::link(QFile::encodeName(victim).constData(), QFile::encodeName(second).constData()), 0);
    names.push_back(second);
    if (::geteuid() == 0) {
        const QString theirs = tmp.file(QStringLiteral("Mail/account_whs.log"));
        ASSERT_TRUE(QFile::link(victim, theirs));
        // lchown changes the owner of the link itself; chown would follow it and change the victim
        // instead.
        ASSERT_EQ(::lchown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
        names.push_back(theirs);
    } else {
        std::printf("[  SKIPPED ] another user's link: giving a link to another user needs root\n");
    }
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        TThreadSafeLogger log;
        log.SetLogFileName(name);
        EXPECT_FALSE(log.LogOpened());
        log.AddToLog(QStringLiteral("not here"));
        // Clearing is tried as well as writing, because truncating through the second name would
        // lose the victim's bytes too.
        log.ClearLog();
    }
    EXPECT_EQ(tmp.read(QStringLiteral("victim.txt")), "victim\n");
}

TEST_F(MailJournalTest, ThreadsWritingAtOnceLeaveWholeLines)
{
    TMailThreadSafeLogger log;
    log.OpenLog(tmp.file(QStringLiteral("j.log")));
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t)
        writers.emplace_back([&log, t] {
            for (int i = 0; i < 1000; ++i) {
                // The fixed start and the run of 40 letters at the end let the check below notice
                // a line that was cut or mixed with another thread's.
                const QString line = QStringLiteral("thread %1 line %2 ").arg(t).arg(i) + QString(40, QChar(u'ж'));
                log.AddToLog(line);
                // Odd threads write to SMTP and even ones to POP3: four threads of 1000 lines
                // each, hence 4000 per local log.
                log.AddToLocalLog(t % 2 ? QStringLiteral("SMTP") : QStringLiteral("POP3"), line);
            }
        });
    for (auto &w : writers)
        w.join();
    log.CloseLog();
    // Skipping empty parts drops the piece after the last CR LF, so 8000 entries give 8000 parts
    // and not 8001. The order between threads is left to the scheduler and is not checked.
    const QStringList lines =
        kw::fromWin1251(tmp.read(QStringLiteral("j.log"))).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 8000);
    for (const QString &l : lines)
        ASSERT_TRUE(l.startsWith(QStringLiteral("thread ")) && l.endsWith(QString(40, QChar(u'ж')))) << l.toStdString();
    QStringList pop3, smtp, unknown{QStringLiteral("kept")};
    log.GetLocalLog(QStringLiteral("POP3"), pop3);
    log.GetLocalLog(QStringLiteral("SMTP"), smtp);
    log.GetLocalLog(QStringLiteral("FTP"), unknown);
    EXPECT_EQ(pop3.size(), 4000);
    EXPECT_EQ(smtp.size(), 4000);
    // Asking for a name that has no local log leaves the caller's list as it was.
    EXPECT_EQ(unknown, QStringList{QStringLiteral("kept")});
    log.ClearLocalLog(QStringLiteral("POP3"));
    // A cleared log differs from an unknown one: the 4000 lines still in pop3 are replaced by an
    // empty list.
    log.GetLocalLog(QStringLiteral("POP3"), pop3);
    EXPECT_TRUE(pop3.isEmpty());
}

TEST(MailProgressCounter, SpeedAndEstimateFollowTheClock)
{
    using namespace std::chrono;
    steady_clock::time_point now{};
    TMailDispatchProgressCounter c;
    // The lambda holds now by reference, so the test moves time by adding to it and needs no
    // sleeping.
    c.SetClock([&] { return now; });
    EXPECT_EQ(c.TotalMessageCount(), -1);
    c.StartWork(3, 3000);
    c.StartMessage(1000);
    c.SetCurrentMessageTransferred(1000);
    c.StartMessage(1000);
    now += seconds(3);
    c.SetCurrentMessageTransferred(500);
    EXPECT_EQ(c.CurrentMessageNumber(), 2);
    // Starting the second message keeps the first one's 1000 bytes in the total, and the 500 of
    // the current message come on top. Over 3 seconds that makes a speed of 500.
    EXPECT_EQ(c.TotalTransferred(), 1500);
    EXPECT_EQ(c.Speed(), 500);
    // 1,500 bytes left at 500 a second, and one second for the message not yet begun.
    EXPECT_EQ(c.EstimatedTime(), 3 + (3 - 2));
}

TEST(MailProgressThread, ALivingThreadStandsInTheList)
{
    auto *t = new TMailProgressThread;
    {
        // The inner block releases the lock before the delete, because destroying the thread takes
        // it out of the same list.
        std::lock_guard lock(MailThreadListLock());
        EXPECT_TRUE(MailThreadList().contains(t));
    }
    delete t;
    std::lock_guard lock(MailThreadListLock());
    EXPECT_FALSE(MailThreadList().contains(t));
}

TEST_F(MailJournalTest, AnotherWriterHoldingTheJournalKeepsItClosedUntilItLetsGo)
{
    const QString name = tmp.file(QStringLiteral("account_whs.log"));
    tmp.write(QStringLiteral("account_whs.log"), "first\r\n");
    const int other = ::open(QFile::encodeName(name).constData(), O_RDWR);
    ASSERT_GE(other, 0);
    // A flock lock belongs to the open file, so this second descriptor conflicts with the logger's
    // even inside one process.
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);

    TThreadSafeLogger log;
    log.SetLogFileName(name);
    EXPECT_FALSE(log.LogOpened());
    log.AddToLog(QStringLiteral("kept out"));
    EXPECT_EQ(tmp.read(QStringLiteral("account_whs.log")), QByteArray("first\r\n"));

    log.ClearLog();  // not while another writer holds it
    EXPECT_EQ(tmp.read(QStringLiteral("account_whs.log")), QByteArray("first\r\n"));

    ::close(other);
    // Closing the descriptor freed the lock, and this write tries the opening again. "kept out"
    // was dropped, not queued, so it does not appear in the file.
    log.AddToLog(QStringLiteral("second"));
    EXPECT_TRUE(log.LogOpened());
    EXPECT_EQ(tmp.read(QStringLiteral("account_whs.log")), QByteArray("first\r\nsecond\r\n"));
}

TEST_F(MailJournalTest, LoadingGoesOnFromAPositionAndSurvivesForeignBytes)
{
    // 0x98 has no character in windows-1251; bare LF and CR come from editing elsewhere.
    tmp.write(QStringLiteral("j.log"), QByteArray("one\r\ntwo \x98 bad\nthree\rfour\r\n"));
    TThreadSafeLogger log;
    QStringList lines{QStringLiteral("untouched")};
    EXPECT_EQ(log.LoadLogToStrings(lines, 0), 0);  // nothing open yet
    EXPECT_EQ(lines, QStringList{QStringLiteral("untouched")});

    log.OpenLog(tmp.file(QStringLiteral("j.log")));
    const qint64 end = log.LoadLogToStrings(lines, 0);
    // CR LF, a bare LF and a bare CR each end a line.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], QStringLiteral("one"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("two ")) && lines[1].endsWith(QStringLiteral(" bad")));
    EXPECT_EQ(lines[3], QStringLiteral("four"));
    EXPECT_EQ(end, tmp.read(QStringLiteral("j.log")).size());
    EXPECT_EQ(log.LogStreamPosition(), end);

    log.AddToLog(QStringLiteral("пятая"));
    // Loading starts at the given byte position and replaces the list, so the four earlier lines
    // are gone.
    const qint64 after = log.LoadLogToStrings(lines, end);
    EXPECT_EQ(lines, QStringList{QStringLiteral("пятая")});
    // Five letters take one byte each in windows-1251, and CR LF makes seven.
    EXPECT_EQ(after, end + 7);

    // A position past the end gives back the real end and empties the list, unlike a closed log,
    // which leaves the list alone.
    EXPECT_EQ(log.LoadLogToStrings(lines, after + 100), after);
    EXPECT_TRUE(lines.isEmpty());
}

TEST_F(MailJournalTest, ClearingEmptiesTheFileAndKeepsItOpen)
{
    TThreadSafeLogger log;
    log.ClearLog();  // no name yet: nothing to do
    log.OpenLog(tmp.file(QStringLiteral("j.log")));
    log.AddToLog(QStringLiteral("line"));
    log.ClearLog();
    EXPECT_TRUE(log.LogOpened());
    // The position has to return to 0 with the truncation; a write at the old offset would leave
    // zero bytes before the next line.
    EXPECT_EQ(log.LogStreamPosition(), 0);
    EXPECT_TRUE(tmp.read(QStringLiteral("j.log")).isEmpty());
    log.AddToLog(QStringLiteral("again"));
    EXPECT_EQ(tmp.read(QStringLiteral("j.log")), QByteArray("again\r\n"));
}

TEST(MailJournalNames, RoleSuffixesAndWorkerNames)
{
    const struct
    {
        TSubscriberTypes role;
        const char *suffix;
    } cases[] = {{stNONE, "_mgr"}, {stRTL, "_rtl"}, {stWHS, "_whs"}, {stMGREM, "_rem"}};
    for (const auto &c : cases)
        EXPECT_EQ(MailJournalRoleSuffix(c.role), QLatin1String(c.suffix));
    EXPECT_TRUE(MailJournalFileName().endsWith(QStringLiteral("/Mail/account_whs.log")));

    TThreadSafeLogger log;
    EXPECT_EQ(log.Start(), 0);
    EXPECT_EQ(log.Start(), 1);
    EXPECT_EQ(log.Start(), 2);
    log.Finish(1);
    log.Finish(7);  // unknown: nothing
    // Finishing number 1 does not renumber the others, so thread 2 keeps its name.
    EXPECT_EQ(log.LogObjectNames(), (QStringList{QStringLiteral("Thread #0"), QStringLiteral("Thread #2")}));
}

TEST(MailProgressCounter, NoTimeElapsedChangesNoSpeed)
{
    using namespace std::chrono;
    steady_clock::time_point now{};
    TMailDispatchProgressCounter c;
    c.SetClock([&] { return now; });
    c.StartWork(2, 2000);
    c.StartMessage(1000);
    now += milliseconds(999);
    c.SetCurrentMessageTransferred(900);
    EXPECT_EQ(c.TotalTransferred(), 900);
    // Time counts in whole seconds here. At 999 ms none has passed, so there is nothing to divide
    // by, and speed and estimate stay 0.
    EXPECT_EQ(c.Speed(), 0);
    EXPECT_EQ(c.EstimatedTime(), 0);
    EXPECT_EQ(c.LastUpdateMs(), 999);
    // A clock far from its origin (no 32-bit tick to wrap).
    now += hours(24 * 60);
    c.SetCurrentMessageTransferred(1000);
    EXPECT_EQ(c.ElapsedSeconds(), 24 * 60 * 3600);
    EXPECT_EQ(c.Speed(), 0);  // 1000 bytes over sixty days
}

TEST(MailProgressCounter, DisplayTexts)
{
    using namespace std::chrono;
    steady_clock::time_point now{};
    TMailDispatchProgressCounter c;
    c.SetClock([&] { return now; });
    c.SetServer(QStringLiteral("mail.example"), stSMTP);
    EXPECT_EQ(MailProgressText::Message(c), QStringLiteral("[ ? / ? ]"));
    EXPECT_EQ(MailProgressText::MessageCell(c), QStringLiteral("0/?"));
    EXPECT_EQ(MailProgressText::Time(c), QStringLiteral("[Прошло: 00:00:00 ]"));
    EXPECT_EQ(MailProgressText::Percent(c), QStringLiteral("0%"));
    EXPECT_EQ(MailProgressText::Server(c), QStringLiteral("mail.example / SMTP"));

    // A count of zero is shown as unknown, like the -1 of a counter that has not started.
    c.StartWork(0, 0);
    EXPECT_EQ(MailProgressText::Message(c), QStringLiteral("[ ? / ? ]"));
    c.StartWork(5, 3000);
    EXPECT_EQ(MailProgressText::Message(c), QStringLiteral("[ 0 / 5 ]"));
    c.StartMessage(1000);
    c.SetCurrentMessageTransferred(1000);
    EXPECT_EQ(MailProgressText::Transferred(c), QStringLiteral("[ 1000 байт / 3000 байт ]"));
    c.StartMessage(1000);
    // 3661 seconds are one hour, one minute and one second.
    now += seconds(3661);
    c.SetCurrentMessageTransferred(500);
    EXPECT_EQ(MailProgressText::Message(c), QStringLiteral("[ 2 / 5 ]"));
    EXPECT_EQ(MailProgressText::MessageCell(c), QStringLiteral("2/5"));
    EXPECT_EQ(MailProgressText::Percent(c), QStringLiteral("50"));
    EXPECT_EQ(c.Speed(), 0);  // 1500 bytes in 3661 s
    // With a speed of 0 no remaining time can be worked out, so that part of the text is left out.
    EXPECT_EQ(MailProgressText::Time(c), QStringLiteral("[Прошло: 01:01:01 ]"));

    TMailDispatchProgressCounter fast;
    steady_clock::time_point t{};
    fast.SetClock([&] { return t; });
    fast.StartWork(3, 3000);
    fast.StartMessage(1000);
    fast.SetCurrentMessageTransferred(1000);
    fast.StartMessage(1000);
    t += seconds(3);
    fast.SetCurrentMessageTransferred(500);
    EXPECT_EQ(MailProgressText::Transferred(fast), QStringLiteral("[ 1500 байт / 3000 байт ] [ 500 байт / сек ]"));
    // The 1500 bytes left take 3 seconds at 500 a second, and the message not yet begun adds one.
    EXPECT_EQ(MailProgressText::Time(fast), QStringLiteral("[Прошло: 00:00:03 ] [Осталось: 00:00:04 ]"));

    // The separator comes from the same global settings as the display, so the expected texts hold
    // under either decimal sign.
    const QString sep(kw::FormatSettings::global().decimalSeparator);
    const struct
    {
        qint64 bytes;
        // Up to and including 1048576 the plain number is shown. One byte more switches to
        // megabytes with six decimals: 1048577 / 1048576 rounds to 1.000001.
        QString shown;
    } sizes[] = {{0, QStringLiteral("0")},
                 {1048576, QStringLiteral("1048576")},
                 {1048577, QStringLiteral("1") + sep + QStringLiteral("000001М ")},
                 {3 * 1048576 / 2, QStringLiteral("1") + sep + QStringLiteral("500000М ")}};
    for (const auto &s : sizes)
        EXPECT_EQ(MailProgressText::Bytes(s.bytes), s.shown) << s.bytes;
}

}  // namespace
