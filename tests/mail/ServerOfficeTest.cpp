// An office of several wholesaler workstations on one Firebird server (the exchange
// rig's wholesaler database, with further copies of the program, each with its own
// settings): connections racing on the day's change number, robots racing for new
// named locks and for the update packages, and the server stopped under running
// workstations.

#include "ExchangeRig.h"

#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"
#include "platform/os/NetworkState.h"
#include "support/QStringPrint.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

using exchange::ExchangeRig;
using exchange::Side;

namespace {

struct ProgramRun
{
    int code = -1;  // -1: killed or crashed
    QString err;
    bool ended = false;  // ended by itself within the time given
};

// Waits for a run; one that has not ended within `ms` is killed and said to hang.
ProgramRun finishWithin(QProcess *p, int ms)
{
    std::unique_ptr<QProcess> owned(p);
    ProgramRun r;
    r.ended = p->waitForFinished(ms);
    if (!r.ended) {
        exchange::killNow(p);
        p->waitForFinished(30000);
    }
    r.err = QString::fromLocal8Bit(p->readAllStandardError());
    r.code = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
    return r;
}

QString fileText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

const QStringList kWrite{QStringLiteral("write"), QStringLiteral("nowait"), QStringLiteral("read_committed"),
                         QStringLiteral("rec_version")};

class ServerOfficeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rig.start()) << rig.error().toStdString();
        script = rig.home() + QStringLiteral("/ok.pas");
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("begin\nend.\n");
    }

    // `count` workstations started together with the arguments; their runs, each
    // given `ms` to end.
    std::vector<ProgramRun> together(const QList<int> &workstations, const QStringList &arguments, int ms)
    {
        std::vector<QProcess *> started;
        for (int n : workstations)
            started.push_back(rig.launchWholesaler(n, arguments));
        std::vector<ProgramRun> runs;
        for (QProcess *p : started)
            runs.push_back(finishWithin(p, ms));
        return runs;
    }

    ExchangeRig rig{3};
    QString script;
};

// A workstation connects while another holds an uncommitted insert of yesterday's
// change number, and three connect at once on a database without it, round after
// round: every run ends by itself at once with status 0, and the day has one row.
TEST_F(ServerOfficeTest, ConnectionsRacingOnTheDayRowNeitherWaitNorFail)
{
    const int second = rig.addWholesalerWorkstation();
    const int third = rig.addWholesalerWorkstation();
    const QStringList run{QStringLiteral("-SCRIPT"), script, QStringLiteral("-EXIT")};
    {
        auto other = rig.open(Side::Whs);
        kw::fb::Transaction held(other.get(), kWrite);
        held.start();
        kw::fb::Query q(other.get(), &held);
        q.setSQL(QStringLiteral("insert into sid_date (sdate, sid) values (current_date - 1, 17)"));
        q.execQuery();
        const ProgramRun r = finishWithin(rig.launchWholesaler(1, run), 60000);
        EXPECT_TRUE(r.ended) << "the run waited on the held row: " << r.err.toStdString();
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        held.rollback();
    }
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        rig.exec(Side::Whs, QStringLiteral("delete from sid_date"));
        for (const ProgramRun &r : together({1, second, third}, run, 60000)) {
            EXPECT_TRUE(r.ended) << r.err.toStdString();
            EXPECT_EQ(r.code, 0) << r.err.toStdString();
        }
        EXPECT_EQ(rig.count(Side::Whs, QStringLiteral("select count(*) from sid_date where sdate = current_date - 1")),
                  1);
    }
}

// A step after the connection fails (here the database refuses the day's row): an
// unattended run says so on standard error and in its start-up log, goes on with its
// scripts and ends by itself with the status of a failed start-up step.
TEST_F(ServerOfficeTest, ErrorsOfTheConnectStepsAreSaidAndFailTheRun)
{
    rig.exec(Side::Whs, QStringLiteral("create exception e_day_refused 'День не принят базой'"));
    rig.exec(Side::Whs, QStringLiteral("create trigger sid_date_refuse for sid_date before insert as "
                                       "begin exception e_day_refused; end"));
    const QString marker = rig.home() + QStringLiteral("/script-ran");
    const QString marking = rig.home() + QStringLiteral("/mark.pas");
    QFile f(marking);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("var L: TStringList;\nbegin\n  L := TStringList.Create;\n  L.SaveToFile('%1');\n"
                           "  L.Free;\nend.\n")
                .arg(marker)
                .toUtf8());
    f.close();
    const ProgramRun r = finishWithin(
        rig.launchWholesaler(1, {QStringLiteral("-SCRIPT"), marking, QStringLiteral("-EXIT")}), 60000);
    ASSERT_TRUE(r.ended) << "the run waited on an error window: " << r.err.toStdString();
    EXPECT_EQ(r.code, 3) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("День не принят базой"))) << r.err.toStdString();
    EXPECT_TRUE(fileText(rig.wholesalerFolder(1) + QStringLiteral("/mainscript.log"))
                    .contains(QStringLiteral("День не принят базой")));
    EXPECT_TRUE(QFileInfo::exists(marker)) << "the start-up script did not run";
}

// Three workstations dispatch at once on a database whose named locks were never
// taken, round after round: the lock rows are made by whoever comes first, the others
// hear that the work is done elsewhere; no run fails on the lock table.
TEST_F(ServerOfficeTest, WorkstationsRacingForNewLocksGetHeldElsewhere)
{
    if (!IsNetworkOnline())
        GTEST_SKIP() << "no network on this machine: the workstations would not dispatch";
    const int second = rig.addWholesalerWorkstation();
    const int third = rig.addWholesalerWorkstation();
    const QStringList run{QStringLiteral("-dispatchmail"), QStringLiteral("-EXIT")};
    for (int round = 1; round <= 4; ++round) {
        SCOPED_TRACE(round);
        rig.exec(Side::Whs, QStringLiteral("delete from lockers"));
        for (const ProgramRun &r : together({1, second, third}, run, 120000)) {
            EXPECT_TRUE(r.ended) << r.err.toStdString();
            EXPECT_FALSE(r.err.contains(QStringLiteral("LOCKERS"), Qt::CaseInsensitive)) << r.err.toStdString();
            EXPECT_EQ(r.code, 0) << r.err.toStdString();
        }
        EXPECT_EQ(rig.count(Side::Whs, QStringLiteral("select count(*) from lockers")),
                  rig.count(Side::Whs, QStringLiteral("select count(distinct name) from lockers")));
    }
}

// Two workstations make the update packages at the same moment (each dispatch starts
// with them), round after round on new prices: every pharmacy gets each package once.
TEST_F(ServerOfficeTest, PackagesAreMadeOnceWhenTwoWorkstationsMakeThem)
{
    if (!IsNetworkOnline())
        GTEST_SKIP() << "no network on this machine: the workstations would not dispatch";
    const int second = rig.addWholesalerWorkstation();
    const QStringList run{QStringLiteral("-dispatchmail"), QStringLiteral("-EXIT")};
    const QString wr = QStringLiteral("select count(*) from mail_messages m join mail_message_types t on t.id = "
                                      "m.msg_type where t.char_code = 'WR' and m.recipients containing ?");
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        rig.addPriceList(300);
        for (const ProgramRun &r : together({1, second}, run, 120000)) {
            EXPECT_TRUE(r.ended) << r.err.toStdString();
            EXPECT_EQ(r.code, 0) << r.err.toStdString();
        }
        for (Side pharmacy : {Side::Apt, Side::Apt2, Side::Apt3})
            EXPECT_EQ(rig.count(Side::Whs, wr, {kw::Variant(ExchangeRig::name(pharmacy) + QStringLiteral("@"))}),
                      round)
                << ExchangeRig::name(pharmacy).toStdString();
    }
}

// The server stops under two working workstations and comes back: both say that the
// connection was lost and that it is back, on standard error and in their logs, and go
// on working.
TEST_F(ServerOfficeTest, StoppedServerIsSaidAndItsReturnToo)
{
    const int second = rig.addWholesalerWorkstation();
    const QString stop = rig.home() + QStringLiteral("/stop");
    const QString working = rig.home() + QStringLiteral("/working.pas");
    QFile f(working);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A statement every half second until told to stop; a failing one is not its concern.
    f.write(QStringLiteral("var i: Integer;\nbegin\n  i := 0;\n  while (not FileExists('%1')) and (i < 400) do\n"
                           "  begin\n    try\n      FibExecSQL('select count(*) from rdb$database', [], "
                           "MainFibDatabase);\n    except\n    end;\n    Sleep(500);\n    i := i + 1;\n  end;\nend.\n")
                .arg(stop)
                .toUtf8());
    f.close();
    QProcess *a = rig.launchWholesaler(1, {QStringLiteral("-SCRIPT"), working, QStringLiteral("-EXIT")});
    QProcess *b = rig.launchWholesaler(second, {QStringLiteral("-SCRIPT"), working, QStringLiteral("-EXIT")});
    QTest::qWait(5000);
    rig.firebird().stop();
    QTest::qWait(5000);
    ASSERT_TRUE(rig.firebird().restart()) << rig.firebird().errorString().toStdString();
    const QString lost = QStringLiteral("Подключение к БД: Подключение к базе данных утеряно. Автоматическое "
                                        "восcтановление начнется через 25 секунд.");
    const QString back = QStringLiteral("Подключение к БД: Подключение к базе данных восстановлено. Вы можете "
                                        "продолжить работу.");
    const QStringList logs{rig.wholesalerFolder(1) + QStringLiteral("/logs/database.log"),
                           rig.wholesalerFolder(second) + QStringLiteral("/logs/database.log")};
    // The restore starts 25 seconds after the loss.
    const QDeadlineTimer deadline(120000);
    while (!deadline.hasExpired() &&
           !(fileText(logs[0]).contains(back) && fileText(logs[1]).contains(back)))
        QTest::qWait(500);
    QFile(stop).open(QIODevice::WriteOnly);
    const ProgramRun ra = finishWithin(a, 60000), rb = finishWithin(b, 60000);
    for (const auto &[r, log] : {std::pair{ra, logs[0]}, std::pair{rb, logs[1]}}) {
        EXPECT_TRUE(r.ended);
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        const qsizetype lostAt = r.err.indexOf(lost), backAt = r.err.indexOf(back);
        EXPECT_GE(lostAt, 0) << r.err.toStdString();
        EXPECT_GT(backAt, lostAt) << r.err.toStdString();
        const QString text = fileText(log);
        EXPECT_GE(text.indexOf(lost), 0) << text.toStdString();
        EXPECT_GT(text.indexOf(back), text.indexOf(lost)) << text.toStdString();
    }
    // The database is whole and answers.
    EXPECT_EQ(rig.count(Side::Whs, QStringLiteral("select count(*) from rdb$database")), 1);
}

} // namespace
