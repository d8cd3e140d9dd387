/*
 * Checks that a named lock has one holder at a time, in both forms it takes: a row of the lockers
 * table, or, with HasLockers false, a time stamp in the settings. The fixture tests work on one
 * data module inside this process. The server tests start a real server and set separate
 * lock_holder processes, or an uncommitted transaction, against each other. A lock_holder answers
 * with one line, locked or refused, and stays running until its input is closed or it is killed,
 * so the order of reading answers and closing inputs decides what those tests prove.
 */
#include "StartupFixture.h"

#include "app/NamedLocksUnit.h"

#include <QDeadlineTimer>
#include <QProcess>

#include <memory>
#include <vector>

using namespace starttest;

namespace {

class NamedLocksTest : public FrameTest
{
protected:
    // The tests start from the table form; one that wants stamps clears HasLockers itself after
    // this call.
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
    // The table starts empty, so the rows counted below come from this test's own takes.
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
    // Releasing a name leaves its row: checkmail was taken twice and sendmail once, which makes 2
    // rows, not 0 or 3.
    EXPECT_EQ(value(*other, "select count(*) from lockers").toInt64(), 2);
    // The data module offers the same operations.
    EXPECT_TRUE(dm.LockParsing());
    // LockParsing and LockNamed with "parsing" meet on the same lock, so this is refused until
    // UnLockParsing.
    EXPECT_FALSE(dm.LockNamed(QStringLiteral("parsing"), 30));
    dm.UnLockParsing();
    EXPECT_TRUE(dm.LockNamed(QStringLiteral("parsing"), 30));
    dm.UnLockNamed(QStringLiteral("parsing"));
}

TEST_F(NamedLocksTest, StampVariantExpiresAfterItsMinutes)
{
    TDM &dm = connected();
    // From here the lock is a stamp under its name in the lockers section of the settings, and the
    // table is not consulted.
    dm.HasLockers = false;
    const TDateTime t0 = TDateTime::fromQDateTime(QDateTime(QDate(2026, 3, 1), QTime(10, 0)));
    TDateTime now = t0;
    // The clock reads now by reference, so assigning to now moves the time the lock code sees.
    SetNamedLockClock([&] { return now; });
    struct Case
    {
        int minutesLater;
        // The 15-minute limit is inclusive: a stamp exactly 15 minutes old still holds, one of 16
        // minutes does not.
        bool free;
    } cases[] = {{0, false}, {14, false}, {15, false}, {16, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.minutesLater);
        // The clock goes back first, so that every case takes its lock at t0 whatever time the
        // previous case ended at.
        now = t0;
        UnLockCheckMail(&dm);
        ASSERT_TRUE(LockCheckMail(&dm));
        // TDateTime counts in days, so a minute is 1/1440; 16 minutes later is t0 + 0.0111.
        now = TDateTime(t0.value() + c.minutesLater / 1440.0);
        EXPECT_EQ(LockCheckMail(&dm), c.free);
    }
    // Parsing waits 30 minutes.
    now = t0;
    ASSERT_TRUE(LockParsing(&dm));
    // 20 minutes is past the mail lock's limit of 15 but within the 30 of parsing, so this shows
    // that the limit belongs to the name.
    now = TDateTime(t0.value() + 20 / 1440.0);
    EXPECT_FALSE(LockParsing(&dm));
    UnLockParsing(&dm);
    EXPECT_TRUE(LockParsing(&dm));
    // The clock refers to a local variable of this test, so it has to be taken out before that
    // variable is gone.
    SetNamedLockClock({});
}

TEST_F(NamedLocksTest, StampIsWrittenTheSameWhateverTheNumberFormat)
{
    TDM &dm = connected();
    dm.HasLockers = false;
    // The comma is set globally before the take, so a stamp formatted with the global settings
    // would show it.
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
    // Release keeps the key and writes 0; the empty default would show up here if the key had been
    // deleted.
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
    // Starts one workstation and returns its first line of output. Each gets a path of its own
    // under dir, so two runs have only the database in common.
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
    // The end of its input is what lets a lock_holder finish.
    b.closeWriteChannel();
    EXPECT_TRUE(b.waitForFinished(30000));
    // The first workstation dies without releasing anything.
    a.kill();
    // The process must be gone before c asks, or c could be refused by a holder still on its way
    // out.
    EXPECT_TRUE(a.waitForFinished(30000));
    EXPECT_EQ(start(c, "c"), QStringLiteral("locked"));
    c.closeWriteChannel();
    EXPECT_TRUE(c.waitForFinished(30000));
}

// Another workstation has made the row of a name and not committed it yet (it is
// taking the lock this very moment): the name is held elsewhere, without an error;
// once that row is committed and free, it is taken here.
TEST(NamedLocksServerTest, ANameAnotherWorkstationIsMakingIsHeldElsewhere)
{
    kw::test::FirebirdServer server;
    ASSERT_TRUE(server.start()) << server.errorString().toStdString();
    const QString db = server.createDatabase();
    kw::fb::Database other;
    server.configure(other, db);
    other.open();
    // Left open on purpose: until the commit below, the new row exists only inside this
    // transaction.
    kw::fb::Transaction making(&other, {QStringLiteral("write"), QStringLiteral("nowait"),
                                        QStringLiteral("read_committed"), QStringLiteral("rec_version")});
    making.start();
    {
        kw::fb::Query q(&other, &making);
        q.setSQL(QStringLiteral("insert into lockers (name) values ('fresh')"));
        q.execQuery();
    }
    kw::test::TempDir dir;
    SetProgramFileNameForSettings(kw::test::portableProgram(dir.file(QStringLiteral("prog"))));
    {
        // The inner block ends the data module before the settings file is freed and the program
        // name reset.
        TDM dm;
        server.configure(*dm.DB, db);
        dm.DB->open();
        ASSERT_TRUE(dm.HasLockers);
        // Starts as true so that the check after the call fails unless LockNamed really returned
        // false.
        bool taken = true;
        EXPECT_NO_THROW(taken = LockNamed(QStringLiteral("fresh"), 15, &dm));
        EXPECT_FALSE(taken);
        making.commit();
        EXPECT_TRUE(LockNamed(QStringLiteral("fresh"), 15, &dm));
        // The take used the row the other connection had made; a second insert would count 2.
        EXPECT_EQ(value(other, QStringLiteral("select count(*) from lockers where name = 'fresh'")).toInt64(), 1);
        UnLockNamed(QStringLiteral("fresh"), &dm);
    }
    FreeAppIniFile();
    SetProgramFileNameForSettings(QString());
}

// Workstations started together on a fresh database take a new name at the same
// moment, round after round: exactly one holds it, the others are refused; none fails.
TEST(NamedLocksServerTest, WorkstationsRacingForANewNameGiveOneHolder)
{
    kw::test::FirebirdServer server;
    ASSERT_TRUE(server.start()) << server.errorString().toStdString();
    const QString db = server.createDatabase();
    kw::test::TempDir dir;
    const QString holder = QCoreApplication::applicationDirPath() + QStringLiteral("/lock_holder");
    constexpr int kWorkstations = 3;
    for (int round = 1; round <= 4; ++round) {
        SCOPED_TRACE(round);
        // Rows outlive their locks, so each round needs an unused name to race for the insert
        // again.
        const QString name = QStringLiteral("race%1").arg(round);
        std::vector<std::unique_ptr<QProcess>> runs;
        // All are started before any answer is read, so that their takes overlap.
        for (int i = 0; i < kWorkstations; ++i) {
            runs.push_back(std::make_unique<QProcess>());
            runs.back()->start(holder, {dir.file(QStringLiteral("ws%1-%2").arg(round).arg(i)), db,
                                        kw::test::FirebirdServer::user(), kw::test::FirebirdServer::password(), name});
        }
        QStringList answers;
        // One deadline for the whole round, not 60 seconds for each workstation.
        const QDeadlineTimer deadline(60000);
        for (auto &p : runs) {
            EXPECT_TRUE(p->waitForStarted(10000));
            // Ends on a complete line, on the end of the process or at the deadline; without a
            // line the answer is empty and counts as neither locked nor refused.
            while (!p->canReadLine() && p->state() == QProcess::Running && !deadline.hasExpired())
                p->waitForReadyRead(500);
            answers << QString::fromUtf8(p->readLine()).trimmed();
        }
        // Inputs are closed only after all answers are in. Letting the holder end sooner would
        // free the name for a slower workstation and give two "locked" in one round.
        for (auto &p : runs) {
            p->closeWriteChannel();
            if (!p->waitForFinished(30000)) {
                ADD_FAILURE() << "a workstation did not end";
                p->kill();
                p->waitForFinished(10000);
            }
            // Being refused is an ordinary outcome, so the losers must exit with 0 as well.
            EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
        }
        EXPECT_EQ(answers.count(QStringLiteral("locked")), 1) << answers.join(' ').toStdString();
        EXPECT_EQ(answers.count(QStringLiteral("refused")), kWorkstations - 1) << answers.join(' ').toStdString();
    }
}

}  // namespace
