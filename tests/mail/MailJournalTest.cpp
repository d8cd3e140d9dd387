// The mail journal file and the progress counter of the mail threads.

#include "mail/MailDispatchProgressCounterUnit.h"
#include "mail/ThreadSafeLoggerUnit.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/Exception.h"
#include "support/QStringPrint.h"
#include "support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <thread>

namespace {

class MailJournalTest : public kw::test::TempDirTest
{
};

TEST_F(MailJournalTest, LinesAreOneLineEachInWindows1251WithCrLf)
{
    TThreadSafeLogger log;
    const QString name = tmp.file(QStringLiteral("Mail/account_whs.log"));  // folder made on opening
    log.OpenLog(name);
    ASSERT_TRUE(log.LogOpened());
    const QString line = MailJournalLine(QLatin1Char('<'), mopFetch, QStringLiteral("Тема\r\nс переносом\n"));
    EXPECT_TRUE(line.startsWith(QLatin1Char('<')));
    EXPECT_TRUE(line.endsWith(QStringLiteral(": FETCH - Темас переносом"))) << line.toStdString();
    log.AddToLog(line);
    log.AddToLog(MailJournalLine(QLatin1Char('!'), mopSend, QStringLiteral("ошибка")));
    log.CloseLog();

    const QByteArray bytes = tmp.read(QStringLiteral("Mail/account_whs.log"));
    EXPECT_EQ(bytes.count("\r\n"), 2);
    EXPECT_TRUE(bytes.endsWith("\r\n"));
    EXPECT_TRUE(bytes.contains(kw::toWin1251(QStringLiteral("Темас переносом"))));
    EXPECT_TRUE(kw::fromWin1251(bytes).contains(QStringLiteral(": SEND - ошибка")));

    EXPECT_THROW(log.OpenLog(QString()), kw::Exception);
}

TEST_F(MailJournalTest, ALargeJournalIsKeptAsOldWhenOpened)
{
    const QString name = tmp.file(QStringLiteral("account_whs.log"));
    tmp.write(QStringLiteral("account_whs.old"), "older");
    tmp.write(QStringLiteral("account_whs.log"), QByteArray(102401, 'a'));
    TThreadSafeLogger log;
    log.SetLogFileName(name);
    log.AddToLog(QStringLiteral("new"));
    EXPECT_EQ(tmp.read(QStringLiteral("account_whs.log")), QByteArray("new\r\n"));
    EXPECT_EQ(tmp.read(QStringLiteral("account_whs.old")).size(), 102401);

    // Exactly at the limit it stays.
    tmp.write(QStringLiteral("other.log"), QByteArray(102400, 'b'));
    log.SetLogFileName(tmp.file(QStringLiteral("other.log")));
    log.AddToLog(QStringLiteral("x"));
    EXPECT_EQ(tmp.read(QStringLiteral("other.log")).size(), 102400 + 3);
}

TEST_F(MailJournalTest, AnUnwritableFolderLeavesTheLogClosedAndWritesGoOn)
{
    tmp.write(QStringLiteral("blocker"), "a file where the folder should be");
    TThreadSafeLogger log;
    log.SetLogFileName(tmp.file(QStringLiteral("blocker/Mail/account_whs.log")));
    EXPECT_FALSE(log.LogOpened());
    log.AddToLog(QStringLiteral("lost, but no failure"));
    EXPECT_EQ(log.LogStreamPosition(), 0);
}

TEST_F(MailJournalTest, ThreadsWritingAtOnceLeaveWholeLines)
{
    TMailThreadSafeLogger log;
    log.OpenLog(tmp.file(QStringLiteral("j.log")));
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t)
        writers.emplace_back([&log, t] {
            for (int i = 0; i < 1000; ++i) {
                const QString line = QStringLiteral("thread %1 line %2 ").arg(t).arg(i) + QString(40, QChar(u'ж'));
                log.AddToLog(line);
                log.AddToLocalLog(t % 2 ? QStringLiteral("SMTP") : QStringLiteral("POP3"), line);
            }
        });
    for (auto &w : writers)
        w.join();
    log.CloseLog();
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
    EXPECT_EQ(unknown, QStringList{QStringLiteral("kept")});
    log.ClearLocalLog(QStringLiteral("POP3"));
    log.GetLocalLog(QStringLiteral("POP3"), pop3);
    EXPECT_TRUE(pop3.isEmpty());
}

TEST(MailProgressCounter, SpeedAndEstimateFollowTheClock)
{
    using namespace std::chrono;
    steady_clock::time_point now{};
    TMailDispatchProgressCounter c;
    c.SetClock([&] { return now; });
    EXPECT_EQ(c.TotalMessageCount(), -1);
    c.StartWork(3, 3000);
    c.StartMessage(1000);
    c.SetCurrentMessageTransferred(1000);
    c.StartMessage(1000);
    now += seconds(3);
    c.SetCurrentMessageTransferred(500);
    EXPECT_EQ(c.CurrentMessageNumber(), 2);
    EXPECT_EQ(c.TotalTransferred(), 1500);
    EXPECT_EQ(c.Speed(), 500);
    EXPECT_EQ(c.EstimatedTime(), 3);
}

TEST(MailProgressThread, ALivingThreadStandsInTheList)
{
    auto *t = new TMailProgressThread;
    {
        std::lock_guard lock(MailThreadListLock());
        EXPECT_TRUE(MailThreadList().contains(t));
    }
    delete t;
    std::lock_guard lock(MailThreadListLock());
    EXPECT_FALSE(MailThreadList().contains(t));
}

}  // namespace
