#include "StartupFixture.h"

#include "app/NamedLocksUnit.h"

#include <QProcess>

using namespace starttest;

namespace {

class NamedLocksTest : public FrameTest
{
protected:
    TDM &connected()
    {
        TDM &dm = connectDM();
        EXPECT_TRUE(dm.HasLockers);
        return dm;
    }
};

TEST_F(NamedLocksTest, SecondTakeInTheSameProcessFailsUntilReleased)
{
    TDM &dm = connected();
    EXPECT_EQ(value(*other, "select count(*) from lockers").toInt64(), 0);
    EXPECT_TRUE(LockCheckMail(&dm));
    // The first take of a name adds its row.
    EXPECT_EQ(value(*other, "select count(*) from lockers where name = 'checkmail'").toInt64(), 1);
    EXPECT_FALSE(LockCheckMail(&dm));
    EXPECT_TRUE(LockSendMail(&dm));  // other names are independent
    UnLockCheckMail(&dm);
    EXPECT_TRUE(LockCheckMail(&dm));
    UnLockCheckMail(&dm);
    UnLockCheckMail(&dm);  // not held: harmless
    UnLockSendMail(&dm);
    EXPECT_EQ(value(*other, "select count(*) from lockers").toInt64(), 2);
    // The data module offers the same operations.
    EXPECT_TRUE(dm.LockParsing());
    EXPECT_FALSE(dm.LockNamed(QStringLiteral("parsing"), 30));
    dm.UnLockParsing();
    EXPECT_TRUE(dm.LockNamed(QStringLiteral("parsing"), 30));
    dm.UnLockNamed(QStringLiteral("parsing"));
}

TEST_F(NamedLocksTest, StampVariantExpiresAfterItsMinutes)
{
    TDM &dm = connected();
    dm.HasLockers = false;
    const TDateTime t0 = TDateTime::fromQDateTime(QDateTime(QDate(2026, 3, 1), QTime(10, 0)));
    TDateTime now = t0;
    SetNamedLockClock([&] { return now; });
    struct Case
    {
        int minutesLater;
        bool free;
    } cases[] = {{0, false}, {14, false}, {15, false}, {16, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.minutesLater);
        now = t0;
        UnLockCheckMail(&dm);
        ASSERT_TRUE(LockCheckMail(&dm));
        now = TDateTime(t0.value() + c.minutesLater / 1440.0);
        EXPECT_EQ(LockCheckMail(&dm), c.free);
    }
    // Parsing waits 30 minutes.
    now = t0;
    ASSERT_TRUE(LockParsing(&dm));
    now = TDateTime(t0.value() + 20 / 1440.0);
    EXPECT_FALSE(LockParsing(&dm));
    UnLockParsing(&dm);
    EXPECT_TRUE(LockParsing(&dm));
    SetNamedLockClock({});
}

TEST_F(NamedLocksTest, StampIsWrittenTheSameWhateverTheNumberFormat)
{
    TDM &dm = connected();
    dm.HasLockers = false;
    kw::FormatSettings f = kw::FormatSettings::global();
    f.decimalSeparator = QLatin1Char(',');
    kw::FormatSettings::setGlobal(f);
    ASSERT_TRUE(LockSendMail(&dm));
    const QString stamp = dm.IniFile()->ReadString("lockers", "sendmail", "");
    EXPECT_TRUE(stamp.contains(QLatin1Char('.'))) << stamp.toStdString();
    EXPECT_FALSE(stamp.contains(QLatin1Char(',')));
    // A stamp another workstation wrote with a comma still holds the lock.
    dm.IniFile()->WriteString("lockers", "sendmail", QString(stamp).replace('.', ','));
    EXPECT_FALSE(LockSendMail(&dm));
    UnLockSendMail(&dm);
    EXPECT_EQ(dm.IniFile()->ReadString("lockers", "sendmail", ""), QStringLiteral("0"));
}

// Two workstations on one server: the second is refused while the first
// holds the lock and gets it once the first program has ended.
TEST(NamedLocksServerTest, LockHeldByAnotherProcessIsRefusedUntilItEnds)
{
    kw::test::FirebirdServer server;
    ASSERT_TRUE(server.start()) << server.errorString().toStdString();
    const QString db = server.createDatabase();
    kw::test::TempDir dir;
    const QString holder = QCoreApplication::applicationDirPath() + QStringLiteral("/lock_holder");
    const auto start = [&](QProcess &p, const QString &prog) {
        p.start(holder, {dir.file(prog), db, kw::test::FirebirdServer::user(), kw::test::FirebirdServer::password(),
                         QStringLiteral("checkmail")});
        EXPECT_TRUE(p.waitForStarted(10000));
        EXPECT_TRUE(p.waitForReadyRead(30000)) << p.readAllStandardError().toStdString();
        return QString::fromUtf8(p.readLine()).trimmed();
    };
    QProcess a, b, c;
    EXPECT_EQ(start(a, "a"), QStringLiteral("locked"));
    EXPECT_EQ(start(b, "b"), QStringLiteral("refused"));
    b.closeWriteChannel();
    EXPECT_TRUE(b.waitForFinished(30000));
    // The first workstation dies without releasing anything.
    a.kill();
    EXPECT_TRUE(a.waitForFinished(30000));
    EXPECT_EQ(start(c, "c"), QStringLiteral("locked"));
    c.closeWriteChannel();
    EXPECT_TRUE(c.waitForFinished(30000));
}

}  // namespace
