// Periodic commands: the due rule on an injected clock, passes of the timer
// handler with a recording runner and with real scripts, the list's file, and
// the editor window on the offscreen platform.
#include "scripting/EditSchedulerUnit.h"
#include "scripting/MySchedulerUnit.h"

#include "app/FrameCommandsUnit.h"
#include "core/ActiveProcessUnit.h"
#include "core/SettingsFolderUnit.h"
#include "core/kwAdminRight.h"
#include "core/kwCommandRunner.h"
#include "core/kwShowHintUnit.h"
#include "grids/kwDBGrid.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/os/TerminationSignals.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/Dialogs.h"
#include "scripting/CommandLineUnit.h"
#include "scripting/FastScriptUnit.h"
#include "support/PortableProgram.h"
#include "support/QStringPrint.h"
#include "support/TempDir.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <map>
#include <random>

// Rows are written with designated initialisers that leave the other members at their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using kw::test::TempDirTest;
using namespace PeriodFuncFields;

TDateTime at(int y, int m, int d, int hh, int mi, int ss = 0, int ms = 0)
{
    return TDateTime::compose(TDateTime::encodeDate(y, m, d), TDateTime::encodeTime(hh, mi, ss, ms));
}

qint64 tod(int hh, int mi) { return (hh * 60 + mi) * 60000LL; }

struct Alert
{
    QString header, text;
};

std::vector<Alert> openAlerts()
{
    std::vector<Alert> out;
    for (int i = 0; i < AlertStack().Count(); ++i)
        if (TDesktopAlert *a = AlertStack().Item(i))
            out.push_back({a->HeaderText(), a->MessageText()});
    return out;
}

QString field(const char *name) { return QString::fromLatin1(name); }

void chmodFile(const QString &path, mode_t mode) { ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString(); }

class SchedulerTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        kw::detail::setAlertAnimationSteps(0);
        CloseHints();
        QDir().mkpath(tmp.file("bin"));
        SetProgramFileNameForSettings(kw::test::portableProgram(tmp.file("bin/kavit-whs")));
        ResetPeriodFuncList();
        // The running clock goes with the wall clock until a test sets the wall clock.
        SetSchedulerClock(
            [this] {
                const TDateTime t = now;
                now = TDateTime::fromMSecs(now.toMSecs() + clockStepMs);
                return t;
            },
            [this] { return now.toMSecs() + runningOffsetMs; });
        SetSchedulerStartTime(at(2026, 3, 2, 10, 0).toMSecs());
        SetCommandRunner([this](const QString &command, int type, bool) {
            runs.push_back({command, type});
            if (command.startsWith(QStringLiteral("fail")))
                throw kw::Exception(QStringLiteral("Команда не выполнена: ") + command);
            return QString();
        });
    }
    void TearDown() override
    {
        QApplication::closeAllWindows();
        QList<QPointer<TEditSchedulerForm>> editors;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *e = qobject_cast<TEditSchedulerForm *>(w))
                editors << e;
        for (const QPointer<TEditSchedulerForm> &e : editors)
            delete e.data();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        kw::widgets::clearModalAnswers();
        kw::widgets::setProgramEnding(false);
        CloseHints();
        SetCommandRunner({});
        SetEngineScriptRunner({});
        SetSchedulerClock({}, {});
        SetAdminRightCheck({});
        ResetPeriodFuncList();
        SetProgramFileNameForSettings(QString());
    }
    QString listFile() const { return tmp.file("bin/kavit-whs.PeriodFunc.v4.xml"); }

    // A row of the shared list.
    struct Row
    {
        std::optional<int> typeId = 3;
        QString command = QStringLiteral("job.pas");
        int everyMin = 5;
        std::optional<qint64> from, to;
        std::optional<TDateTime> last;
        QString typeName = QStringLiteral("Встроенный скрипт");
    };
    void addRow(const Row &r)
    {
        TClientDataSet &l = LoadPeriodFuncList();
        l.Append();
        if (r.typeId)
            l.FieldByName(field(TypeID)).setAsInteger(*r.typeId);
        l.FieldByName(field(TypeName)).setAsString(r.typeName);
        l.FieldByName(field(Name)).setAsString(QStringLiteral("Строка ") + r.command);
        l.FieldByName(field(Command)).setAsString(r.command);
        l.FieldByName(field(EveryMin)).setAsInteger(r.everyMin);
        if (r.from)
            l.FieldByName(field(TimeFrom)).setAsDateTime(TDateTime::fromMSecs(*r.from));
        if (r.to)
            l.FieldByName(field(TimeTo)).setAsDateTime(TDateTime::fromMSecs(*r.to));
        if (r.last)
            l.FieldByName(field(LastStarted)).setAsDateTime(*r.last);
        l.Post();
    }
    void tick(TDateTime t)
    {
        now = t;
        TTimerPeriodFuncHelper helper;
        helper.DoTimerPeriodScript(nullptr);
    }
    TDateTime lastStarted(int row)
    {
        TClientDataSet &l = LoadPeriodFuncList();
        l.setRecNo(row);
        return l.FieldByName(field(LastStarted)).AsDateTime();
    }

    // Sets the wall clock by Ms (a time-zone change, the seasonal change, a corrected clock):
    // the running clock goes on as it was.
    void setClockBy(qint64 ms)
    {
        now = TDateTime::fromMSecs(now.toMSecs() + ms);
        runningOffsetMs -= ms;
    }

    TDateTime now;
    qint64 clockStepMs = 0;
    qint64 runningOffsetMs = 0;
    struct Run
    {
        QString command;
        int type;
    };
    std::vector<Run> runs;
};

// ---- the due rule ---------------------------------------------------------------------------

TEST(SchedulerDueRule, TableOfCases)
{
    const TDateTime start = at(2026, 3, 2, 10, 0);
    struct Case
    {
        const char *what;
        TPeriodFuncRow row;
        TDateTime now;
        bool due;
    };
    const Case cases[] = {
        // A pass up to five seconds early for the interval is the interval's pass.
        {"interval: not in the first minutes after start", {5, {}, {}, {}}, at(2026, 3, 2, 10, 4, 54, 999), false},
        {"interval: first run at five minutes less the leeway", {5, {}, {}, {}}, at(2026, 3, 2, 10, 4, 55), true},
        {"interval: first run at five minutes", {5, {}, {}, {}}, at(2026, 3, 2, 10, 5), true},
        {"interval: old stamp still waits for the start", {5, {}, {}, at(2026, 2, 1, 9, 0)},
         at(2026, 3, 2, 10, 3), false},
        {"interval: old stamp after five minutes", {5, {}, {}, at(2026, 2, 1, 9, 0)}, at(2026, 3, 2, 10, 5), true},
        {"interval: 4:54.999 since the last run", {5, {}, {}, at(2026, 3, 2, 11, 0)},
         at(2026, 3, 2, 11, 4, 54, 999), false},
        {"interval: 4:55 since the last run", {5, {}, {}, at(2026, 3, 2, 11, 0)}, at(2026, 3, 2, 11, 4, 55),
         true},
        {"every minute: 55 s since the last run", {1, {}, {}, at(2026, 3, 2, 11, 0, 5)}, at(2026, 3, 2, 11, 1),
         true},
        {"every minute: 54.999 s since the last run", {1, {}, {}, at(2026, 3, 2, 11, 0, 5, 1)},
         at(2026, 3, 2, 11, 1), false},
        // Started by this program: the running time since the pass that started it and since its
        // own start decide, not the clock.
        {"ran: the next pass 59.9 s on", {1, {}, {}, at(2026, 3, 2, 11, 0, 5), TPeriodFuncRan{59900, 59900}},
         at(2026, 3, 2, 11, 1), true},
        {"ran: the next pass 54.999 s on is too early",
         {1, {}, {}, at(2026, 3, 2, 10, 0), TPeriodFuncRan{54999, 60000}}, at(2026, 3, 2, 11, 1), false},
        {"ran: its pass on time, its own start 25 s back",
         {1, {}, {}, at(2026, 3, 2, 10, 0), TPeriodFuncRan{60000, 25000}}, at(2026, 3, 2, 11, 1), true},
        {"ran: its pass on time, its own start 24.999 s back",
         {1, {}, {}, at(2026, 3, 2, 10, 0), TPeriodFuncRan{60000, 24999}}, at(2026, 3, 2, 11, 1), false},
        {"ran: a late pass, its own start 54.999 s back",
         {1, {}, {}, at(2026, 3, 2, 10, 0), TPeriodFuncRan{66000, 54999}, true}, at(2026, 3, 2, 11, 1), false},
        {"ran: a late pass, its own start 55 s back",
         {1, {}, {}, at(2026, 3, 2, 10, 0), TPeriodFuncRan{66000, 55000}, true}, at(2026, 3, 2, 11, 1), true},
        {"ran: five minutes, its own start 4:25 back",
         {5, {}, {}, at(2026, 3, 2, 10, 0), TPeriodFuncRan{300000, 265000}}, at(2026, 3, 2, 11, 1), true},
        {"ran: five minutes, its own start 4:24.999 back",
         {5, {}, {}, at(2026, 3, 2, 10, 0), TPeriodFuncRan{300000, 264999}}, at(2026, 3, 2, 11, 1), false},
        {"ran: a stamp ahead of the clock waits for its interval",
         {5, {}, {}, at(2026, 3, 2, 12, 0), TPeriodFuncRan{120000, 120000}}, at(2026, 3, 2, 11, 2), false},
        {"ran: five minutes less the leeway", {5, {}, {}, at(2026, 3, 2, 12, 0), TPeriodFuncRan{295000, 295000}},
         at(2026, 3, 2, 11, 2), true},
        {"ran: still not in the first minutes after start",
         {5, {}, {}, at(2026, 3, 2, 10, 0), TPeriodFuncRan{600000, 600000}}, at(2026, 3, 2, 10, 4), false},
        {"ran: outside the window", {5, tod(12, 0), tod(13, 0), at(2026, 3, 2, 11, 0), TPeriodFuncRan{600000, 600000}},
         at(2026, 3, 2, 11, 10), false},
        {"interval: before the window", {5, tod(12, 0), tod(13, 0), {}}, at(2026, 3, 2, 11, 59, 59), false},
        {"interval: window opening time", {5, tod(12, 0), tod(13, 0), {}}, at(2026, 3, 2, 12, 0), true},
        {"interval: window closing time", {5, tod(12, 0), tod(13, 0), {}}, at(2026, 3, 2, 13, 0), true},
        {"interval: after the window", {5, tod(12, 0), tod(13, 0), {}}, at(2026, 3, 2, 13, 0, 1), false},
        {"interval: a window past midnight never holds (late)", {5, tod(22, 0), tod(6, 0), {}},
         at(2026, 3, 2, 23, 0), false},
        {"interval: a window past midnight never holds (early)", {5, tod(22, 0), tod(6, 0), {}},
         at(2026, 3, 3, 5, 0), false},
        {"never: EveryMin below zero", {-1, {}, {}, {}}, at(2026, 3, 3, 12, 0), false},
        {"daily: no window, not run today", {0, {}, {}, at(2026, 3, 1, 23, 59)}, at(2026, 3, 2, 10, 1), true},
        {"daily: no window, never run", {0, {}, {}, {}}, at(2026, 3, 2, 10, 1), true},
        {"daily: no window, already run today", {0, {}, {}, at(2026, 3, 2, 0, 1)}, at(2026, 3, 2, 10, 1), false},
        {"daily 08:00: stamp of today 07:50", {0, tod(8, 0), {}, at(2026, 3, 2, 7, 50)}, at(2026, 3, 2, 8, 0, 30),
         true},
        {"daily 08:00: before the time", {0, tod(8, 0), {}, at(2026, 3, 1, 8, 0, 30)}, at(2026, 3, 2, 7, 59, 30),
         false},
        {"daily 08:00: run at 08:00:30 today", {0, tod(8, 0), {}, at(2026, 3, 2, 8, 0, 30)},
         at(2026, 3, 2, 8, 1, 30), false},
        {"daily 08:00: a run exactly at the time is today's run", {0, tod(8, 0), {}, at(2026, 3, 2, 8, 0)},
         at(2026, 3, 2, 8, 1), false},
        {"daily 08:00-09:00: after the window", {0, tod(8, 0), tod(9, 0), {}}, at(2026, 3, 2, 9, 0, 30), false},
        {"daily From = To: just after the time", {0, tod(9, 0), tod(9, 0), at(2026, 3, 1, 9, 0, 30)},
         at(2026, 3, 2, 9, 0, 30), true},
        {"daily From = To: hours after the time", {0, tod(9, 0), tod(9, 0), at(2026, 3, 1, 9, 0, 30)},
         at(2026, 3, 2, 15, 0), true},
        {"daily From = To: already run today", {0, tod(9, 0), tod(9, 0), at(2026, 3, 2, 9, 0, 30)},
         at(2026, 3, 2, 9, 1, 30), false},
        {"daily 22:00-06:00: late evening", {0, tod(22, 0), tod(6, 0), {}}, at(2026, 3, 2, 23, 0), false},
        // The clock was set back after the last run.
        {"interval: a last run later than now is due", {5, {}, {}, at(2026, 3, 2, 11, 0)}, at(2026, 3, 2, 10, 30),
         true},
        {"interval: a last run a second ahead is due", {5, {}, {}, at(2026, 3, 2, 10, 30, 1)},
         at(2026, 3, 2, 10, 30), true},
        {"interval: a last run later than now, outside the window", {5, tod(12, 0), tod(13, 0), at(2026, 3, 2, 14, 0)},
         at(2026, 3, 2, 11, 0), false},
        {"daily: run today at a later hour", {0, {}, {}, at(2026, 3, 2, 10, 30)}, at(2026, 3, 2, 10, 1), false},
        {"daily: run just after midnight, the clock set back before it", {0, {}, {}, at(2026, 3, 3, 0, 0, 30)},
         at(2026, 3, 2, 22, 0, 30), false},
        {"daily: a run a day ahead is none", {0, {}, {}, at(2026, 3, 3, 10, 1)}, at(2026, 3, 2, 10, 1), true},
        {"daily 08:00: a run a week ahead is none", {0, tod(8, 0), {}, at(2026, 3, 9, 8, 0, 10)},
         at(2026, 3, 2, 8, 0, 10), true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PeriodFuncDue(c.row, c.now, c.now.toMSecs() - start.toMSecs()), c.due) << c.what;
}

TEST(SchedulerDueRule, WrappedWindowNeverRunsOverAWholeDay)
{
    for (const int every : {0, 1, 5}) {
        const TPeriodFuncRow row{every, tod(22, 0), tod(6, 0), {}};
        for (int minute = 0; minute < 24 * 60; ++minute)
            ASSERT_FALSE(PeriodFuncDue(row, at(2026, 3, 2, minute / 60, minute % 60, 30), TDateTime::MSecsPerDay))
                << every << " " << minute;
    }
}

// ---- passes of the timer handler ------------------------------------------------------------

TEST_F(SchedulerTest, IntervalCommandRunsEveryFiveMinutesFromStartEvenWithEarlyTicks)
{
    addRow({});
    // The clock moves on while the pass works: a stamp read after the tick would slip a
    // minute every run.
    clockStepMs = 40;
    std::vector<int> ranAt;
    for (int minute = 1; minute <= 21; ++minute) {
        const size_t before = runs.size();
        // Ticks come a little early.
        tick(TDateTime::fromMSecs(at(2026, 3, 2, 10, 0).toMSecs() + minute * 60000LL - 30));
        if (runs.size() > before)
            ranAt.push_back(minute);
    }
    // A tick 30 ms early is still the tick of its minute.
    EXPECT_EQ(ranAt, (std::vector<int>{5, 10, 15, 20}));
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs.front().command, QStringLiteral("job.pas"));
    EXPECT_EQ(runs.front().type, 3);
    EXPECT_EQ(lastStarted(1).toMSecs(), at(2026, 3, 2, 10, 20).toMSecs() - 30);
}

TEST_F(SchedulerTest, DailyCommandRunsOnceAtTheFirstTickFromItsTime)
{
    addRow({.everyMin = 0, .from = tod(8, 0), .last = at(2026, 3, 2, 7, 50)});
    std::vector<QString> ranAt;
    for (const TDateTime t : {at(2026, 3, 2, 7, 55, 10), at(2026, 3, 2, 7, 59, 10), at(2026, 3, 2, 8, 0, 10),
                              at(2026, 3, 2, 8, 1, 10), at(2026, 3, 2, 12, 0, 10), at(2026, 3, 3, 7, 59, 10),
                              at(2026, 3, 3, 8, 0, 10), at(2026, 3, 3, 8, 1, 10)}) {
        const size_t before = runs.size();
        tick(t);
        if (runs.size() > before)
            ranAt.push_back(t.toQDateTime().toString(QStringLiteral("dd hh:mm:ss")));
    }
    EXPECT_EQ(ranAt, (std::vector<QString>{QStringLiteral("02 08:00:10"), QStringLiteral("03 08:00:10")}));
}

TEST_F(SchedulerTest, DailyCommandWithoutWindowRunsAtTheFirstTickOfTheDay)
{
    addRow({.everyMin = 0, .last = at(2026, 3, 1, 15, 0)});
    tick(at(2026, 3, 1, 23, 59, 30));
    EXPECT_TRUE(runs.empty());
    tick(at(2026, 3, 2, 0, 0, 30));
    tick(at(2026, 3, 2, 0, 1, 30));
    tick(at(2026, 3, 2, 18, 0, 30));
    EXPECT_EQ(runs.size(), 1u);
}

// The clock is set back or forward at a given minute of the program's run (a time-zone
// change, the seasonal change, a corrected clock): the interval row runs every five minutes of
// running time from the start, neither early nor late, and is stamped with the clock of the
// time.
TEST_F(SchedulerTest, IntervalRowsKeepTheirIntervalWhenTheClockIsSet)
{
    struct Case
    {
        int atMinute;
        qint64 byMs;
    };
    const Case cases[] = {
        {3, -3600000}, {12, -3600000}, {12, 3600000}, {12, -120000}, {7, 180000}, {10, -3 * 3600000},
    };
    std::vector<int> everyFive;
    for (int minute = 5; minute <= 80; minute += 5)
        everyFive.push_back(minute);
    const qint64 start = at(2026, 3, 2, 10, 0).toMSecs();
    for (const Case &c : cases) {
        QFile::remove(listFile());
        ResetPeriodFuncList();
        runs.clear();
        SetSchedulerStartTime(start);
        addRow({});
        std::vector<int> ranAt;
        for (int minute = 1; minute <= 80; ++minute) {
            const qint64 shift = minute >= c.atMinute ? c.byMs : 0;
            const size_t before = runs.size();
            runningOffsetMs = -shift;
            tick(TDateTime::fromMSecs(start + minute * 60000LL + shift));
            if (runs.size() > before)
                ranAt.push_back(minute);
            if (runs.size() > before)
                EXPECT_EQ(lastStarted(1).toMSecs(), start + minute * 60000LL + shift) << "stamped with the clock";
        }
        EXPECT_EQ(ranAt, everyFive) << "set by " << c.byMs << " ms at minute " << c.atMinute;
    }
}

// A time-zone change three hours back just after midnight: the daily rows have had their run
// of the new day and do not run again, neither before midnight comes again nor after; the
// next day they run as before. Rows with a time do the same over the autumn change.
TEST_F(SchedulerTest, DailyRowsRunOncePerLocalDayWhenTheClockGoesBack)
{
    struct Case
    {
        const char *what;
        Row row;
        TDateTime from, backAt;
        qint64 backMs;
        std::vector<QString> ranAt;  // "dd hh:mm" of the clock at the time
    };
    const Case cases[] = {
        {"no window, back over midnight",
         {.everyMin = 0, .last = at(2026, 3, 1, 0, 0, 30)},
         at(2026, 3, 1, 23, 0),
         at(2026, 3, 2, 1, 0),
         3 * 3600000LL,
         {"02 00:00", "03 00:00"}},
        {"at 23:30, back over midnight",
         {.everyMin = 0, .from = tod(23, 30), .last = at(2026, 3, 1, 23, 30)},
         at(2026, 3, 2, 23, 0),
         at(2026, 3, 3, 1, 0),
         3 * 3600000LL,
         {"02 23:30", "03 23:30"}},
        {"at 02:30, the autumn change at 03:00",
         {.everyMin = 0, .from = tod(2, 30), .last = at(2026, 3, 1, 2, 30)},
         at(2026, 3, 2, 0, 0),
         at(2026, 3, 2, 3, 0),
         3600000LL,
         {"02 02:30", "03 02:30"}},
    };
    for (const Case &c : cases) {
        QFile::remove(listFile());
        ResetPeriodFuncList();
        runs.clear();
        addRow(c.row);
        std::vector<QString> ranAt;
        // Ticks every ten minutes for two days of running time.
        for (qint64 t = c.from.toMSecs(); t < c.from.toMSecs() + 2 * TDateTime::MSecsPerDay; t += 600000) {
            const TDateTime clock = TDateTime::fromMSecs(t >= c.backAt.toMSecs() ? t - c.backMs : t);
            const size_t before = runs.size();
            tick(clock);
            if (runs.size() > before)
                ranAt.push_back(clock.toQDateTime().toString(QStringLiteral("dd hh:mm")));
        }
        EXPECT_EQ(ranAt, c.ranAt) << c.what;
    }
}

// A clock that was days ahead and has been corrected: the rows run at their next tick and
// take the corrected time.
TEST_F(SchedulerTest, StampsOfAClockThatWasDaysAheadDoNotHoldTheRowsBack)
{
    addRow({.command = QStringLiteral("every.pas"), .last = at(2026, 3, 9, 10, 0)});
    addRow({.command = QStringLiteral("daily.pas"), .everyMin = 0, .from = tod(8, 0), .last = at(2026, 3, 9, 8, 0)});
    tick(at(2026, 3, 2, 10, 5, 10));
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(lastStarted(1), at(2026, 3, 2, 10, 5, 10));
    EXPECT_EQ(lastStarted(2), at(2026, 3, 2, 10, 5, 10));
    // Saved: a restarted program does not find the old stamps.
    TClientDataSet saved;
    saved.LoadFromFile(listFile());
    saved.Last();
    EXPECT_EQ(saved.FieldByName(field(LastStarted)).AsDateTime(), at(2026, 3, 2, 10, 5, 10));
    tick(at(2026, 3, 2, 10, 6, 10));
    EXPECT_EQ(runs.size(), 2u);
}

// A row before an every-minute row overruns its minute on every other start, or takes most of
// it and the every-minute row itself then runs past the next pass's time: under the 60-second
// timer a tick that fell due while a pass ran comes as soon as the pass ends. The every-minute
// row never starts twice within a minute, and its LastStarted is the time it really started.
TEST_F(SchedulerTest, AnOverrunningRowNeverMakesTheNextStartTwiceWithinItsInterval)
{
    struct Case
    {
        const char *what;
        qint64 longEveryOtherMs;  // the first row, besides a second on every start
        qint64 everyTakesMs;      // the every-minute row after it
    };
    const Case cases[] = {
        {"the row before runs 90 s on every other start", 90000, 1000},
        {"the row before runs 50 s on every other start, the row itself 10 s", 50000, 10000},
        {"the row before runs 40 s on every other start, the row itself 25 s", 40000, 25000},
    };
    for (const Case &c : cases) {
        QFile::remove(listFile());
        ResetPeriodFuncList();
        now = at(2026, 3, 2, 10, 0, 10);
        SetSchedulerStartTime(now.toMSecs());
        addRow({.command = QStringLiteral("long.pas"), .everyMin = 1});
        addRow({.command = QStringLiteral("every.pas"), .everyMin = 1});
        int longStarts = 0;
        std::vector<qint64> everyStarts;
        const auto later = [this](qint64 ms) { now = TDateTime::fromMSecs(now.toMSecs() + ms); };
        SetCommandRunner([&](const QString &command, int, bool) {
            if (command == QStringLiteral("every.pas")) {
                everyStarts.push_back(now.toMSecs());
                later(c.everyTakesMs);
            } else {
                if (++longStarts % 2 == 0)
                    later(c.longEveryOtherMs);
                later(1000);
            }
            return QString();
        });
        // The timer's ticks as a precise timer gives them: a tick that fell due while the
        // main thread was busy comes as soon as it is free, the next one at its own time.
        qint64 timeout = now.toMSecs() + 60000;
        for (int pass = 0; pass < 40; ++pass) {
            const qint64 fire = std::max(timeout, now.toMSecs());
            timeout += 60000;
            if (timeout < fire)
                timeout = fire + 60000;
            tick(TDateTime::fromMSecs(fire));
        }
        ASSERT_GE(everyStarts.size(), 10u) << c.what << ": the every-minute row keeps running";
        for (size_t i = 1; i < everyStarts.size(); ++i)
            EXPECT_GE(everyStarts[i] - everyStarts[i - 1], 60000)
                << c.what << ": starts " << i << " and " << i + 1 << " of the every-minute row";
        EXPECT_EQ(lastStarted(2).toMSecs(), everyStarts.back()) << c.what;
    }
}

// An hour of the 60-second timer as it runs on a real workstation: each pass begins up to a
// tenth of a second before or after its minute (never before the pass ahead of it has ended)
// and every command takes seconds, some of them a different time on each start: one five
// seconds more on every other start, or most of the minute, 40 s and 33 s (or 20 s) in turn.
// Each row starts in exactly the passes its interval comes due at by the timer's rhythm (every
// N-th pass from the start), so an every-minute row runs 60 times and never twice in a pass or
// in two passes less than its interval apart, and so on for every interval, while no two
// starts of a row come closer than its interval less 35 s; setting the clock back or forward
// meanwhile changes none of it.
TEST_F(SchedulerTest, AnHourOfWanderingPassesStartsEachRowInEveryPassItIsDue)
{
    struct HourRow
    {
        Row row;
        std::vector<qint64> takesMs;  // its starts take these in turn, from the first
        std::vector<int> passes;      // the passes it starts in (pass 1 comes a minute after the start)
    };
    struct Case
    {
        const char *what;
        std::vector<HourRow> rows;
        int clockSetAtPass = 0;
        qint64 clockSetByMs = 0;
    };
    const auto every = [](int n) {
        std::vector<int> passes;
        for (int pass = n; pass <= 60; pass += n)
            passes.push_back(pass);
        return passes;
    };
    const auto row = [](const char *command, int everyMin) {
        return Row{.command = QString::fromLatin1(command), .everyMin = everyMin};
    };
    const Case cases[] = {
        {"one every-minute row", {{row("a.pas", 1), {2000}, every(1)}}},
        {"an every-minute row after one that takes 5 s more every other start",
         {{row("sleeper.pas", 1), {1000, 6000}, every(1)}, {row("b.pas", 1), {1500}, every(1)}}},
        {"every interval side by side",
         {{row("sleeper.pas", 1), {1000, 6000}, every(1)},
          {row("b.pas", 1), {2000}, every(1)},
          {row("two.pas", 2), {3000}, every(2)},
          {row("three.pas", 3), {1000}, every(3)},
          {row("five.pas", 5), {2500}, every(5)},
          {row("hourly.pas", 60), {1000}, every(60)},
          {row("weekly.pas", 10080), {1000}, {}},
          {{.command = QStringLiteral("window.pas"), .everyMin = 5, .from = tod(10, 19) + 30000,
            .to = tod(10, 40) + 30000},
           {1000},
           {20, 25, 30, 35, 40}},
          {{.command = QStringLiteral("daily.pas"), .everyMin = 0, .last = at(2026, 3, 1, 15, 0)}, {1000}, {1}},
          {{.command = QStringLiteral("daily-at.pas"), .everyMin = 0, .from = tod(10, 30) + 30000,
            .last = at(2026, 3, 1, 10, 30, 40)},
           {1000},
           {31}}}},
        {"the clock set back an hour",
         {{row("sleeper.pas", 1), {1000, 6000}, every(1)}, {row("b.pas", 1), {2000}, every(1)},
          {row("five.pas", 5), {2500}, every(5)}},
         22, -3600000},
        {"the clock set forward an hour",
         {{row("sleeper.pas", 1), {1000, 6000}, every(1)}, {row("b.pas", 1), {2000}, every(1)},
          {row("five.pas", 5), {2500}, every(5)}},
         22, 3600000},
        // The rows after the long one start 7 or 20 s earlier in every other pass than in the
        // pass before.
        {"rows behind one of 40 s and 33 s in turn",
         {{row("c40.pas", 1), {40000, 33000}, every(1)}, {row("b.pas", 1), {500}, every(1)},
          {row("two.pas", 2), {1000}, every(2)}, {row("five.pas", 5), {2500}, every(5)}}},
        {"rows behind one of 40 s and 20 s in turn",
         {{row("c40.pas", 1), {40000, 20000}, every(1)}, {row("b.pas", 1), {500}, every(1)},
          {row("five.pas", 5), {2500}, every(5)}}},
        {"rows behind one of 40 s and 33 s in turn, the clock set back an hour",
         {{row("c40.pas", 1), {40000, 33000}, every(1)}, {row("b.pas", 1), {500}, every(1)}},
         31, -3600000},
    };
    const qint64 start = at(2026, 3, 2, 10, 0).toMSecs();
    for (const Case &c : cases) {
        QFile::remove(listFile());
        ResetPeriodFuncList();
        now = TDateTime::fromMSecs(start);
        runningOffsetMs = 0;
        SetSchedulerStartTime(start);
        std::map<QString, size_t> index;
        for (const HourRow &r : c.rows) {
            index[r.row.command] = index.size();
            addRow(r.row);
        }
        std::vector<std::vector<int>> passes(c.rows.size());
        // Each start on the running clock.
        std::vector<std::vector<qint64>> starts(c.rows.size());
        int pass = 0;
        SetCommandRunner([&](const QString &command, int, bool) {
            const size_t i = index.at(command);
            passes[i].push_back(pass);
            const std::vector<qint64> &takes = c.rows[i].takesMs;
            const qint64 takesMs = takes[starts[i].size() % takes.size()];
            starts[i].push_back(now.toMSecs() + runningOffsetMs);
            now = TDateTime::fromMSecs(now.toMSecs() + takesMs);
            return QString();
        });
        std::mt19937 wander(20260302);
        std::uniform_int_distribution<int> jitter(-100, 100);
        for (pass = 1; pass <= 60; ++pass) {
            if (pass == c.clockSetAtPass)
                setClockBy(c.clockSetByMs);
            // The first passes wander as far as they can: one late, the next early.
            const qint64 wandered = pass <= 4 ? (pass % 2 ? 100 : -100) : jitter(wander);
            const qint64 running = now.toMSecs() + runningOffsetMs;
            const qint64 fire = std::max(start + pass * 60000LL + wandered, running);
            now = TDateTime::fromMSecs(now.toMSecs() + (fire - running));
            TTimerPeriodFuncHelper helper;
            helper.DoTimerPeriodScript(nullptr);
        }
        for (size_t i = 0; i < c.rows.size(); ++i) {
            EXPECT_EQ(passes[i], c.rows[i].passes) << c.what << ": " << c.rows[i].row.command.toStdString();
            const qint64 floorMs = c.rows[i].row.everyMin * 60000LL - 35000;
            for (size_t k = 1; k < starts[i].size(); ++k)
                EXPECT_GE(starts[i][k] - starts[i][k - 1], floorMs)
                    << c.what << ": " << c.rows[i].row.command.toStdString() << ", starts " << k << " and " << k + 1;
        }
        EXPECT_TRUE(openAlerts().empty()) << c.what;
    }
}

// Ticks that come late: held up by other work of the main thread for less than the timer's
// interval (the timer's next tick still comes at its usual time), or after the program was
// stopped for minutes (one catch-up tick, then a new rhythm). The late pass starts what is due,
// and the rows it started run again in the pass after it. The one thing a late pass holds
// back: a row whose own last start lies less than its interval less 5 s behind.
TEST_F(SchedulerTest, LateTicksKeepTheRowsInTheirPasses)
{
    struct TickRow
    {
        Row row;
        std::vector<qint64> takesMs;  // its starts take these in turn, from the first
        std::vector<int> passes;      // the ticks it starts in, from 1
    };
    struct Case
    {
        const char *what;
        std::vector<int> ticks;  // seconds after the program's start
        std::vector<TickRow> rows;
    };
    const auto row = [](const char *command, int everyMin) {
        return Row{.command = QString::fromLatin1(command), .everyMin = everyMin};
    };
    const Case cases[] = {
        {"a tick held up 10 s",
         {60, 120, 190, 240, 300, 360},
         {{row("a.pas", 1), {1000}, {1, 2, 3, 4, 5, 6}}, {row("b.pas", 1), {1000}, {1, 2, 3, 4, 5, 6}}}},
        // The timer's next tick comes 10 s after the late one: too soon for a second start.
        {"a tick held up 50 s",
         {60, 120, 230, 240, 300},
         {{row("a.pas", 1), {1000}, {1, 2, 3, 5}}, {row("b.pas", 1), {1000}, {1, 2, 3, 5}}}},
        {"the program stopped for three minutes",
         {60, 120, 305, 365, 425, 485, 545, 605},
         {{row("a.pas", 1), {1000}, {1, 2, 3, 4, 5, 6, 7, 8}},
          {row("b.pas", 1), {1000}, {1, 2, 3, 4, 5, 6, 7, 8}},
          {row("five.pas", 5), {1000}, {3, 8}}}},
        // b started 40 s into the pass before the late one, and is reached 1 s into it.
        {"a row started late in the pass before a tick held up 10 s",
         {60, 120, 190, 240, 300},
         {{row("c40.pas", 1), {40000, 40000, 1000, 1000, 1000}, {1, 2, 3, 4, 5}},
          {row("b.pas", 1), {1000}, {1, 2, 4, 5}}}},
    };
    const qint64 start = at(2026, 3, 2, 10, 0).toMSecs();
    for (const Case &c : cases) {
        QFile::remove(listFile());
        ResetPeriodFuncList();
        now = TDateTime::fromMSecs(start);
        SetSchedulerStartTime(start);
        std::map<QString, size_t> index;
        for (const TickRow &r : c.rows) {
            index[r.row.command] = index.size();
            addRow(r.row);
        }
        std::vector<std::vector<int>> passes(c.rows.size());
        std::vector<std::vector<qint64>> starts(c.rows.size());
        int pass = 0;
        SetCommandRunner([&](const QString &command, int, bool) {
            const size_t i = index.at(command);
            passes[i].push_back(pass);
            const std::vector<qint64> &takes = c.rows[i].takesMs;
            const qint64 takesMs = takes[starts[i].size() % takes.size()];
            starts[i].push_back(now.toMSecs());
            now = TDateTime::fromMSecs(now.toMSecs() + takesMs);
            return QString();
        });
        for (pass = 1; pass <= int(c.ticks.size()); ++pass) {
            const qint64 at = start + c.ticks[pass - 1] * 1000LL;
            ASSERT_GE(at, now.toMSecs()) << c.what << ": tick " << pass << " comes after the pass before it";
            tick(TDateTime::fromMSecs(at));
        }
        for (size_t i = 0; i < c.rows.size(); ++i) {
            EXPECT_EQ(passes[i], c.rows[i].passes) << c.what << ": " << c.rows[i].row.command.toStdString();
            for (size_t k = 1; k < starts[i].size(); ++k)
                EXPECT_GE(starts[i][k] - starts[i][k - 1], c.rows[i].row.everyMin * 60000LL - 35000)
                    << c.what << ": " << c.rows[i].row.command.toStdString() << ", starts " << k << " and " << k + 1;
        }
    }
}

// The program is asked to close while a command runs, which is stopped: its stamp is kept,
// the rows after it do not start, and a tick that fell due before the event loop ends starts
// nothing either. The end comes marked already, or as a signal the main thread has not read
// yet (the script was stopped from the signal's own thread). The stopped command's error goes
// to the start-up log and standard error (the unattended reporter), not to an alert that
// would close unseen with the program.
TEST_F(SchedulerTest, NothingStartsOnceTheProgramIsAskedToClose)
{
    QStringList reported;
    kw::widgets::setUnattendedReporter([&reported](const QString &line, bool) { reported << line; });
    const auto noReporter = qScopeGuard([] { kw::widgets::setUnattendedReporter({}); });
    for (const bool bySignal : {false, true}) {
        QFile::remove(listFile());
        ResetPeriodFuncList();
        runs.clear();
        reported.clear();
        CloseHints();
        addRow({.command = QStringLiteral("running.pas")});
        addRow({.command = QStringLiteral("after.pas")});
        if (bySignal)
            kw::os::installTerminationSignals([](int) { kw::widgets::setProgramEnding(true); });
        SetCommandRunner([this, bySignal](const QString &command, int, bool) -> QString {
            runs.push_back({command, 3});
            // One signal only: a second one of its kind ends the process.
            if (bySignal && runs.size() == 1)
                ::raise(SIGTERM);
            else if (!bySignal)
                kw::widgets::setProgramEnding(true);
            throw kw::Exception(QStringLiteral("Выполнение скрипта прервано: программа завершается"));
        });
        tick(at(2026, 3, 2, 10, 5, 10));
        tick(at(2026, 3, 2, 10, 10, 10));
        const bool ending = kw::widgets::programEnding();
        kw::os::removeTerminationSignals();
        kw::widgets::setProgramEnding(false);
        EXPECT_TRUE(ending) << bySignal;
        EXPECT_EQ(reported, QStringList{QStringLiteral("Ошибка при работе периодической команды \"running.pas\": "
                                                       "Выполнение скрипта прервано: программа завершается")})
            << bySignal;
        EXPECT_TRUE(openAlerts().empty()) << bySignal;
        ASSERT_EQ(runs.size(), 1u) << bySignal;
        EXPECT_EQ(runs[0].command, QStringLiteral("running.pas"));
        TClientDataSet saved;
        saved.LoadFromFile(listFile());
        saved.First();
        EXPECT_EQ(saved.FieldByName(field(LastStarted)).AsDateTime(), at(2026, 3, 2, 10, 5, 10)) << bySignal;
        saved.Next();
        EXPECT_TRUE(saved.FieldByName(field(LastStarted)).IsNull()) << bySignal;
    }
}

TEST_F(SchedulerTest, RowsThatAreOffEmptyOrNeverDueAreSkipped)
{
    addRow({.typeId = 0, .command = QStringLiteral("off.pas")});
    addRow({.command = QString()});
    addRow({.command = QStringLiteral("never.pas"), .everyMin = -1});
    addRow({.command = QStringLiteral("night.pas"), .from = tod(22, 0), .to = tod(6, 0)});
    addRow({.typeId = std::nullopt, .command = QStringLiteral("chosen.js"), .typeName = QStringLiteral("Своё")});
    for (int minute = 5; minute <= 60; minute += 5)
        tick(TDateTime::fromMSecs(at(2026, 3, 2, 10, 0).toMSecs() + minute * 60000LL));
    ASSERT_FALSE(runs.empty());
    for (const Run &r : runs) {
        EXPECT_EQ(r.command, QStringLiteral("chosen.js"));
        EXPECT_EQ(r.type, -1);  // no type: the command's own extension decides
    }
    EXPECT_EQ(runs.size(), 12u);
    // Nothing of the skipped rows was stamped.
    for (int row = 1; row <= 4; ++row) {
        LoadPeriodFuncList().setRecNo(row);
        EXPECT_TRUE(LoadPeriodFuncList().FieldByName(field(LastStarted)).IsNull()) << row;
    }
}

TEST_F(SchedulerTest, FailingCommandAlertsOnceAndTheOthersStillRunAndAreSaved)
{
    addRow({.command = QStringLiteral("fail.pas")});
    addRow({.command = QStringLiteral("ok.pas")});
    tick(at(2026, 3, 2, 10, 5, 1));
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].command, QStringLiteral("ok.pas"));
    const auto alerts = openAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].header, QStringLiteral("Ошибка при работе периодической команды"));
    EXPECT_EQ(alerts[0].text, QStringLiteral("Команда не выполнена: fail.pas"));
    // Both rows keep their new stamp, in memory and in the file.
    EXPECT_EQ(lastStarted(1), at(2026, 3, 2, 10, 5, 1));
    EXPECT_EQ(lastStarted(2), at(2026, 3, 2, 10, 5, 1));
    TClientDataSet saved;
    saved.LoadFromFile(listFile());
    saved.First();
    EXPECT_EQ(saved.FieldByName(field(LastStarted)).AsDateTime(), at(2026, 3, 2, 10, 5, 1));
    // Not retried before its next due time.
    tick(at(2026, 3, 2, 10, 6, 1));
    EXPECT_EQ(runs.size(), 2u);
    EXPECT_EQ(openAlerts().size(), 1u);
}

TEST_F(SchedulerTest, HeldLongOperationStopsThePassAndNothingIsWritten)
{
    addRow({});
    {
        TActiveProcess busy;
        tick(at(2026, 3, 2, 10, 5));
    }
    EXPECT_TRUE(runs.empty());
    EXPECT_FALSE(QFile::exists(listFile()));
    // The pass itself holds one while the command runs.
    int heldDuringRun = 0;
    SetCommandRunner([&](const QString &, int, bool) {
        heldDuringRun = TActiveProcess::Count();
        return QString();
    });
    tick(at(2026, 3, 2, 10, 6));
    EXPECT_EQ(heldDuringRun, 1);
    EXPECT_EQ(TActiveProcess::Count(), 0);
}

TEST_F(SchedulerTest, EmptyListNeverWritesAFile)
{
    for (int minute = 1; minute <= 10; ++minute)
        tick(at(2026, 3, 2, 10, minute));
    EXPECT_TRUE(runs.empty());
    EXPECT_FALSE(QFile::exists(listFile()));
    EXPECT_TRUE(openAlerts().empty());
}

TEST_F(SchedulerTest, FailedSaveAfterAPassShowsTheDispatcherAlert)
{
    addRow({});
    // The list's name is taken by a folder, so the list cannot be written.
    QDir().mkpath(listFile());
    tick(at(2026, 3, 2, 10, 5));
    EXPECT_EQ(runs.size(), 1u);
    const auto alerts = openAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].header, QStringLiteral("Ошибка при работе диспетчера задач"));
    EXPECT_TRUE(alerts[0].text.contains(listFile())) << alerts[0].text.toStdString();
}

// Real scripts of the script engine, run by the command runner.
class SchedulerScriptTest : public SchedulerTest
{
protected:
    void SetUp() override
    {
        SchedulerTest::SetUp();
        InstallScriptHost();
        QDir().mkpath(tmp.file("scripts"));
        SetScriptSearchFolders(tmp.file("scripts"));
    }
};

TEST_F(SchedulerScriptTest, ScriptsAppendToALogAndAFailingOneRaisesOneAlert)
{
    const QString log = tmp.file("run.log");
    const QString append = QStringLiteral("  if FileExists('%1') then S := FileToString('%1') else S := '';\n"
                                          "  StringToFile('%1', S + '%2;');\n")
                               .arg(log);
    tmp.write(QStringLiteral("scripts/first.pas"),
              (QStringLiteral("var S: string;\nbegin\n") + append.arg(QStringLiteral("first")) +
               QStringLiteral("  raise Exception.Create('Первая команда сломалась');\nend.\n"))
                  .toUtf8());
    tmp.write(QStringLiteral("scripts/second.pas"),
              (QStringLiteral("var S: string;\nbegin\n") + append.arg(QStringLiteral("second")) +
               QStringLiteral("end.\n"))
                  .toUtf8());
    addRow({.command = QStringLiteral("first.pas")});
    addRow({.command = QStringLiteral("second.pas")});

    tick(at(2026, 3, 2, 10, 5, 20));
    EXPECT_EQ(tmp.read("run.log"), QByteArray("first;second;"));
    const auto alerts = openAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].header, QStringLiteral("Ошибка при работе периодической команды"));
    EXPECT_TRUE(alerts[0].text.contains(QStringLiteral("Первая команда сломалась"))) << alerts[0].text.toStdString();

    // Both stamped and saved; the file reads back as the next start would read it.
    ResetPeriodFuncList();
    EXPECT_EQ(lastStarted(1), at(2026, 3, 2, 10, 5, 20));
    EXPECT_EQ(lastStarted(2), at(2026, 3, 2, 10, 5, 20));

    // A held long operation stops the whole pass.
    {
        TActiveProcess busy;
        tick(at(2026, 3, 2, 10, 10, 20));
    }
    EXPECT_EQ(tmp.read("run.log"), QByteArray("first;second;"));
    tick(at(2026, 3, 2, 10, 10, 20));
    EXPECT_EQ(tmp.read("run.log"), QByteArray("first;second;first;second;"));
}

// ---- the list's file ------------------------------------------------------------------------

QByteArray packetWithOneRow(const QString &command)
{
    TClientDataSet cds;
    CreatePeriodFuncFields(cds);
    cds.CreateDataSet();
    cds.Append();
    cds.FieldByName(field(TypeID)).setAsInteger(1);
    cds.FieldByName(field(Command)).setAsString(command);
    cds.FieldByName(field(EveryMin)).setAsInteger(5);
    cds.Post();
    return cds.XMLData();
}

QString onlyCommand()
{
    TClientDataSet &l = LoadPeriodFuncList();
    if (l.RecordCount() != 1)
        return QStringLiteral("%1 rows").arg(l.RecordCount());
    l.First();
    return l.FieldByName(field(Command)).AsString();
}

TEST_F(SchedulerTest, FirstUseAdoptsTheSharedListAndNeverOverwrites)
{
    struct Case
    {
        const char *what;
        bool v4, v2, own;
        const char *command;  // what the list holds afterwards
    };
    const Case cases[] = {
        {"shared v4 only", true, false, false, "v4"},
        {"v4 before v2", true, true, false, "v4"},
        {"v2 when there is no v4", false, true, false, "v2"},
        {"the program's own list stays", true, true, true, "own"},
        {"nothing at all", false, false, false, "0 rows"},
    };
    for (const Case &c : cases) {
        for (const char *f : {"bin/PeriodFunc.v4.xml", "bin/PeriodFunc.v2.xml", "bin/kavit-whs.PeriodFunc.v4.xml"})
            QFile::remove(tmp.file(QString::fromLatin1(f)));
        if (c.v4)
            chmodFile((tmp.write("bin/PeriodFunc.v4.xml", packetWithOneRow("v4"))), 0644);
        if (c.v2)
            chmodFile((tmp.write("bin/PeriodFunc.v2.xml", packetWithOneRow("v2"))), 0644);
        if (c.own)
            chmodFile((tmp.write("bin/kavit-whs.PeriodFunc.v4.xml", packetWithOneRow("own"))), 0600);
        ResetPeriodFuncList();
        EXPECT_EQ(onlyCommand(), QString::fromLatin1(c.command)) << c.what;
        EXPECT_TRUE(openAlerts().empty()) << c.what;
        if (c.v4 || c.v2 || c.own)
            EXPECT_EQ(tmp.read("bin/kavit-whs.PeriodFunc.v4.xml"), packetWithOneRow(QString::fromLatin1(c.command)))
                << c.what;
        else
            EXPECT_FALSE(QFile::exists(listFile())) << c.what;
        // The shared files are left as they were.
        if (c.v4) {
            EXPECT_EQ(tmp.read("bin/PeriodFunc.v4.xml"), packetWithOneRow("v4")) << c.what;
        }
    }
}

TEST_F(SchedulerTest, ListsOthersMayChangeAreNotRun)
{
    struct Case
    {
        const char *what;
        const char *file;
        mode_t mode;
        const char *reason;
    };
    const Case cases[] = {
        {"group-writable shared list", "bin/PeriodFunc.v4.xml", 0664, "могут изменять другие пользователи"},
        {"world-writable old shared list", "bin/PeriodFunc.v2.xml", 0646, "могут изменять другие пользователи"},
        {"group-writable own list", "bin/kavit-whs.PeriodFunc.v4.xml", 0620, "могут изменять другие пользователи"},
    };
    for (const Case &c : cases) {
        for (const char *f : {"bin/PeriodFunc.v4.xml", "bin/PeriodFunc.v2.xml", "bin/kavit-whs.PeriodFunc.v4.xml"})
            QFile::remove(tmp.file(QString::fromLatin1(f)));
        CloseHints();
        const QString path = tmp.write(QString::fromLatin1(c.file), packetWithOneRow("evil"));
        chmodFile((path), c.mode);
        ResetPeriodFuncList();
        EXPECT_EQ(onlyCommand(), QStringLiteral("0 rows")) << c.what;
        const auto alerts = openAlerts();
        ASSERT_EQ(alerts.size(), 1u) << c.what;
        EXPECT_TRUE(alerts[0].text.startsWith(
            QStringLiteral("Ошибка при просмотре настроек параметров периодических команд: \r")))
            << c.what;
        EXPECT_TRUE(alerts[0].text.contains(QString::fromUtf8(c.reason))) << alerts[0].text.toStdString();
        EXPECT_TRUE(alerts[0].text.contains(path)) << alerts[0].text.toStdString();
        // A refused shared list is not copied either.
        if (QString::fromLatin1(c.file) != QStringLiteral("bin/kavit-whs.PeriodFunc.v4.xml")) {
            EXPECT_FALSE(QFile::exists(listFile())) << c.what;
        }
    }
    // A symbolic link in place of the list is refused as well.
    for (const char *f : {"bin/PeriodFunc.v4.xml", "bin/PeriodFunc.v2.xml"})
        QFile::remove(tmp.file(QString::fromLatin1(f)));
    QFile::remove(listFile());
    CloseHints();
    const QString target = tmp.write("elsewhere.xml", packetWithOneRow("evil"));
    chmodFile((target), 0600);
    ASSERT_TRUE(QFile::link(target, listFile()));
    ResetPeriodFuncList();
    EXPECT_EQ(onlyCommand(), QStringLiteral("0 rows"));
    ASSERT_EQ(openAlerts().size(), 1u);
    EXPECT_TRUE(openAlerts()[0].text.contains(QStringLiteral("символической ссылкой"))) << openAlerts()[0].text.toStdString();
}

TEST_F(SchedulerTest, ListOfAnotherOwnerIsNotRun)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    const QString path = tmp.write("bin/kavit-whs.PeriodFunc.v4.xml", packetWithOneRow("evil"));
    chmodFile((path), 0600);
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    EXPECT_EQ(onlyCommand(), QStringLiteral("0 rows"));
    ASSERT_EQ(openAlerts().size(), 1u);
    EXPECT_TRUE(openAlerts()[0].text.contains(QStringLiteral("принадлежит другому пользователю")));
}

TEST_F(SchedulerTest, DamagedListGivesAnEmptyListAndIsKeptUntilSaved)
{
    const QByteArray damaged = packetWithOneRow("x").left(120);
    chmodFile((tmp.write("bin/kavit-whs.PeriodFunc.v4.xml", damaged)), 0600);
    EXPECT_EQ(onlyCommand(), QStringLiteral("0 rows"));
    ASSERT_EQ(openAlerts().size(), 1u);
    EXPECT_TRUE(openAlerts()[0].text.startsWith(
        QStringLiteral("Ошибка при просмотре настроек параметров периодических команд: \r")));
    // The ticks find nothing to do and leave the file alone.
    tick(at(2026, 3, 2, 10, 30));
    EXPECT_EQ(tmp.read("bin/kavit-whs.PeriodFunc.v4.xml"), damaged);
    // A list without the scheduler's fields is refused the same way.
    TClientDataSet other;
    other.FieldDefs.Add(QStringLiteral("Command"), ftString, 300);
    other.CreateDataSet();
    other.SaveToFile(listFile());
    chmodFile((listFile()), 0600);
    CloseHints();
    ResetPeriodFuncList();
    EXPECT_EQ(onlyCommand(), QStringLiteral("0 rows"));
    ASSERT_EQ(openAlerts().size(), 1u);
    EXPECT_TRUE(openAlerts()[0].text.contains(QStringLiteral("нет поля TypeID"))) << openAlerts()[0].text.toStdString();
}

TEST_F(SchedulerTest, HandMadeWindows1251PacketWithoutDeclarationLoads)
{
    const QByteArray packet =
        "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
        "<FIELD attrname=\"TypeID\" fieldtype=\"i4\"/>"
        "<FIELD attrname=\"TypeName\" fieldtype=\"string\" WIDTH=\"300\"/>"
        "<FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"100\"/>"
        "<FIELD attrname=\"Command\" fieldtype=\"string\" WIDTH=\"300\"/>"
        "<FIELD attrname=\"EveryMin\" fieldtype=\"i4\"/>"
        "<FIELD attrname=\"TimeFrom\" fieldtype=\"time\"/>"
        "<FIELD attrname=\"TimeTo\" fieldtype=\"time\"/>"
        "<FIELD attrname=\"LastStarted\" fieldtype=\"dateTime\"/>"
        "</FIELDS><PARAMS/></METADATA><ROWDATA>"
        "<ROW TypeID=\"1\" TypeName=\"" + kw::toWin1251(u"Программа") + "\" Name=\"" +
        kw::toWin1251(u"Выгрузка прайса") + "\" Command=\"/opt/price/export\" EveryMin=\"15\" "
        "TimeFrom=\"08:00:00000\" TimeTo=\"18:30:00000\" LastStarted=\"20260301T17:45:00000\"/>"
        "</ROWDATA></DATAPACKET>";
    chmodFile((tmp.write("bin/kavit-whs.PeriodFunc.v4.xml", packet)), 0600);
    TClientDataSet &l = LoadPeriodFuncList();
    EXPECT_TRUE(openAlerts().empty());
    ASSERT_EQ(l.RecordCount(), 1);
    l.First();
    EXPECT_EQ(l.FieldByName(field(TypeName)).AsString(), QStringLiteral("Программа"));
    EXPECT_EQ(l.FieldByName(field(Name)).AsString(), QStringLiteral("Выгрузка прайса"));
    EXPECT_EQ(l.FieldByName(field(TimeTo)).AsDateTime().toQTime(), QTime(18, 30));
    // It runs as a program every 15 minutes inside its window.
    tick(at(2026, 3, 2, 10, 15));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].command, QStringLiteral("/opt/price/export"));
    EXPECT_EQ(runs[0].type, 1);
}

TEST_F(SchedulerTest, WriteThenReadKeepsEveryFieldAndTimeAndTheFileIsPrivate)
{
    addRow({.typeId = 4, .command = QStringLiteral("Накладная[Вар 2].fr3?print"), .everyMin = 0,
            .from = tod(7, 45) + 30500, .to = tod(23, 59) + 59999, .last = at(2026, 3, 1, 8, 0, 1, 7),
            .typeName = QStringLiteral("Печатная форма")});
    addRow({.typeId = std::nullopt, .command = QStringLiteral("a.pas?x=1&y:Integer=2"), .everyMin = 15});
    SavePeriodFuncList();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(listFile()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ResetPeriodFuncList();
    TClientDataSet &l = LoadPeriodFuncList();
    ASSERT_EQ(l.RecordCount(), 2);
    QStringList names;
    for (int i = 0; i < l.FieldCount(); ++i)
        names << l.Fields(i)->FieldName();
    EXPECT_EQ(names, (QStringList{"TypeID", "TypeName", "Name", "Command", "EveryMin", "TimeFrom", "TimeTo",
                                  "LastStarted"}));
    l.First();
    EXPECT_EQ(l.FieldByName(field(TypeID)).AsInteger(), 4);
    EXPECT_EQ(l.FieldByName(field(TypeName)).AsString(), QStringLiteral("Печатная форма"));
    EXPECT_EQ(l.FieldByName(field(Command)).AsString(), QStringLiteral("Накладная[Вар 2].fr3?print"));
    EXPECT_EQ(l.FieldByName(field(EveryMin)).AsInteger(), 0);
    EXPECT_EQ(l.FieldByName(field(TimeFrom)).AsDateTime().toMSecs(), tod(7, 45) + 30500);
    EXPECT_EQ(l.FieldByName(field(TimeTo)).AsDateTime().toMSecs(), tod(23, 59) + 59999);
    EXPECT_EQ(l.FieldByName(field(LastStarted)).AsDateTime().toMSecs(), at(2026, 3, 1, 8, 0, 1, 7).toMSecs());
    l.Next();
    EXPECT_TRUE(l.FieldByName(field(TypeID)).IsNull());
    EXPECT_TRUE(l.FieldByName(field(TimeFrom)).IsNull());
    EXPECT_TRUE(l.FieldByName(field(LastStarted)).IsNull());
    EXPECT_EQ(l.FieldByName(field(Command)).AsString(), QStringLiteral("a.pas?x=1&y:Integer=2"));
}

// ---- the editor -----------------------------------------------------------------------------

class SchedulerEditorTest : public SchedulerTest
{
protected:
    void SetUp() override
    {
        SchedulerTest::SetUp();
        SetAdminRightCheck([] { return true; });
    }
    TEditSchedulerForm *open()
    {
        TEditSchedulerForm *f = ShowEditSchedulerForm();
        EXPECT_NE(f, nullptr);
        return f;
    }
    // Types into the cell of a field on the current row through the grid's editor.
    void type(TEditSchedulerForm *f, const char *fieldName, const QString &text)
    {
        TkwDBGrid *g = f->kwDBGrid1;
        int col = -1;
        for (int i = 0; i < g->Columns().Count(); ++i)
            if (g->Columns().Items(i)->FieldName == QString::fromLatin1(fieldName))
                col = i;
        ASSERT_GE(col, 0);
        g->setSelectedIndex(col);
        g->edit(g->GridItemModel()->index(f->cdsPeriodFunc->currentRow(), col));
        QWidget *e = g->InplaceEditor();
        ASSERT_NE(e, nullptr);
        if (auto *cb = qobject_cast<QComboBox *>(e))
            cb->setEditText(text);
        else if (auto *le = e->findChild<QLineEdit *>(QStringLiteral("InplaceEdit")))
            le->setText(text);
        else
            qobject_cast<QLineEdit *>(e)->setText(text);
        g->CommitEditor();
    }
    QString fileCommand()
    {
        TClientDataSet saved;
        saved.LoadFromFile(listFile());
        saved.First();
        return saved.IsEmpty() ? QString() : saved.FieldByName(field(Command)).AsString();
    }
};

TEST_F(SchedulerEditorTest, TypeNameDecidesTypeID)
{
    TEditSchedulerForm *f = open();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->windowTitle(), QStringLiteral("Редактор периодических функций"));
    EXPECT_FALSE(f->btnSave->isEnabled());
    EXPECT_EQ(f->btnSave->toolTip(), QStringLiteral("Сохранить изменения"));
    struct Case
    {
        QString name;
        std::optional<int> id;
    };
    const Case cases[] = {
        {QStringLiteral("Отключено"), 0},         {QStringLiteral("Программа"), 1},
        {QStringLiteral("Active Script"), 2},     {QStringLiteral("Встроенный скрипт"), 3},
        {QStringLiteral("Печатная форма"), 4},    {QStringLiteral("программа"), std::nullopt},
        {QStringLiteral("Скрипт"), std::nullopt}, {QString(), std::nullopt},
    };
    TClientDataSet *t = f->cdsPeriodFunc;
    t->Append();
    t->FieldByName(field(TypeID)).setAsInteger(3);
    t->Post();
    for (const Case &c : cases) {
        type(f, TypeName, c.name);
        t->Post();
        TField &id = t->FieldByName(field(TypeID));
        if (c.id)
            EXPECT_EQ(id.IsNull() ? -100 : id.AsInteger(), *c.id) << c.name.toStdString();
        else
            EXPECT_TRUE(id.IsNull()) << c.name.toStdString();
    }
    EXPECT_TRUE(f->btnSave->isEnabled());
    // The type column offers the five names.
    TkwColumn *column = nullptr;
    for (int i = 0; i < f->kwDBGrid1->Columns().Count(); ++i)
        if (f->kwDBGrid1->Columns().Items(i)->FieldName == QStringLiteral("TypeName"))
            column = f->kwDBGrid1->Columns().Items(i);
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(column->PickList, (QStringList{"Отключено", "Программа", "Active Script", "Встроенный скрипт",
                                             "Печатная форма"}));
    f->btnSave->setEnabled(false);
}

TEST_F(SchedulerEditorTest, SaveWritesTheFileAndFailureKeepsTheButton)
{
    addRow({.command = QStringLiteral("old.pas")});
    TEditSchedulerForm *f = open();
    ASSERT_NE(f, nullptr);
    TClientDataSet *t = f->cdsPeriodFunc;
    t->First();
    type(f, Command, QStringLiteral("new.pas"));
    t->Post();
    ASSERT_TRUE(f->btnSave->isEnabled());
    // The shared list is untouched until saving.
    LoadPeriodFuncList().First();
    EXPECT_EQ(LoadPeriodFuncList().FieldByName(field(Command)).AsString(), QStringLiteral("old.pas"));

    QDir().mkpath(listFile());  // the name is taken: saving fails
    f->btnSave->trigger();
    EXPECT_TRUE(f->btnSave->isEnabled());
    ASSERT_EQ(openAlerts().size(), 1u);
    EXPECT_EQ(openAlerts()[0].header, QStringLiteral("Ошибка при сохранении настроек шудулера"));
    CloseHints();

    QDir().rmdir(listFile());
    f->btnSave->trigger();
    EXPECT_FALSE(f->btnSave->isEnabled());
    ASSERT_EQ(openAlerts().size(), 1u);
    EXPECT_EQ(openAlerts()[0].text, QStringLiteral("Сохранено"));
    EXPECT_EQ(fileCommand(), QStringLiteral("new.pas"));
    LoadPeriodFuncList().First();
    EXPECT_EQ(LoadPeriodFuncList().FieldByName(field(Command)).AsString(), QStringLiteral("new.pas"));
}

TEST_F(SchedulerEditorTest, ClosingWithChangesAsks)
{
    struct Case
    {
        int answer;
        bool closed;
        const char *inFile;  // Command in the file afterwards ("" for no file)
    };
    const Case cases[] = {{5, false, ""}, {2, true, ""}, {1, true, "edited.pas"}};
    for (const Case &c : cases) {
        QFile::remove(listFile());
        ResetPeriodFuncList();
        TEditSchedulerForm *f = open();
        ASSERT_NE(f, nullptr);
        QPointer<TEditSchedulerForm> alive(f);
        f->cdsPeriodFunc->Append();
        // Left in insert state: closing posts it first.
        f->cdsPeriodFunc->FieldByName(field(Command)).setAsString(QStringLiteral("edited.pas"));
        QString question, stop;
        kw::widgets::pushModalAnswer([&](QDialog *d) {
            for (QLabel *l : d->findChildren<QLabel *>())
                if (l->text().contains(QStringLiteral("Сохранить изменения?")))
                    question = l->text();
            stop = kw::widgets::findButton(d, QStringLiteral("Стоп!")) ? QStringLiteral("Стоп!") : QString();
            d->done(c.answer);
        });
        f->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(question.isEmpty()) << c.answer;
        EXPECT_EQ(stop, QStringLiteral("Стоп!"));
        EXPECT_EQ(!alive, c.closed) << c.answer;
        if (*c.inFile)
            EXPECT_EQ(fileCommand(), QString::fromLatin1(c.inFile));
        else
            EXPECT_FALSE(QFile::exists(listFile())) << c.answer;
        if (alive) {
            alive->btnSave->setEnabled(false);
            alive->close();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        EXPECT_FALSE(alive);
    }
}

TEST_F(SchedulerEditorTest, RowThatCannotBePostedKeepsTheWindowOpen)
{
    TEditSchedulerForm *f = open();
    ASSERT_NE(f, nullptr);
    QPointer<TEditSchedulerForm> alive(f);
    f->cdsPeriodFunc->BeforePost = [](TDataSet &) { throw kw::Exception(QStringLiteral("Строка не записана")); };
    f->cdsPeriodFunc->Append();
    f->cdsPeriodFunc->FieldByName(field(Command)).setAsString(QStringLiteral("x.pas"));
    f->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(alive);
    // The edit is cancelled, nothing is asked and nothing written.
    EXPECT_EQ(f->cdsPeriodFunc->State(), dsBrowse);
    EXPECT_TRUE(f->cdsPeriodFunc->IsEmpty());
    EXPECT_FALSE(QFile::exists(listFile()));
    const auto alerts = openAlerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].header, QStringLiteral("Ошибка при сохранении таблицы"));
    EXPECT_EQ(alerts[0].text, QStringLiteral("Строка не записана"));
    f->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(alive);
}

TEST_F(SchedulerEditorTest, EditButtonPicksAFileIntoTheCommand)
{
    const QString program = tmp.write("tools/export-prices", "#!/bin/sh\n");
    addRow({.command = tmp.file("tools/old-export")});
    TEditSchedulerForm *f = open();
    ASSERT_NE(f, nullptr);
    TkwDBGrid *g = f->kwDBGrid1;
    int col = -1;
    for (int i = 0; i < g->Columns().Count(); ++i)
        if (g->Columns().Items(i)->FieldName == QStringLiteral("Command"))
            col = i;
    ASSERT_GE(col, 0);
    f->cdsPeriodFunc->First();
    g->setSelectedIndex(col);
    g->edit(g->GridItemModel()->index(0, col));
    ASSERT_NE(g->InplaceEditor(), nullptr);
    auto *button = g->InplaceEditor()->findChild<QToolButton *>(QStringLiteral("EditButton"));
    ASSERT_NE(button, nullptr);
    QString title, directory;
    QStringList filters;
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        auto *fd = qobject_cast<QFileDialog *>(d);
        ASSERT_NE(fd, nullptr);
        title = fd->windowTitle();
        filters = fd->nameFilters();
        directory = fd->directory().absolutePath();
        fd->selectFile(program);
        static_cast<QDialog *>(fd)->accept();
    });
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(title, QStringLiteral("Выберите файл"));
    EXPECT_EQ(directory, tmp.file("tools"));
    ASSERT_EQ(filters.size(), 1);
    EXPECT_TRUE(filters[0].endsWith(QStringLiteral("(*)"))) << filters[0].toStdString();
    EXPECT_EQ(f->cdsPeriodFunc->State(), dsBrowse);
    EXPECT_EQ(f->cdsPeriodFunc->FieldByName(field(Command)).AsString(), program);
    EXPECT_TRUE(f->btnSave->isEnabled());
    f->btnSave->setEnabled(false);
}

TEST_F(SchedulerEditorTest, MainWindowCommandOpensOneEditor)
{
    InstallScheduler();
    ASSERT_NE(SchedulerTimer(), nullptr);
    EXPECT_EQ(SchedulerTimer()->interval(), 60000);
    EXPECT_EQ(SchedulerTimer()->timerType(), Qt::PreciseTimer);
    EXPECT_TRUE(SchedulerTimer()->isActive());
    ASSERT_TRUE(RunFrameCommand(QStringLiteral("ActionEditScheduler")));
    ASSERT_TRUE(RunFrameCommand(QStringLiteral("ActionEditScheduler")));
    int editors = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<TEditSchedulerForm *>(w) && w->isVisible())
            ++editors;
    EXPECT_EQ(editors, 1);

    // Without the administrator's right the editor does not open.
    QApplication::closeAllWindows();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SetAdminRightCheck([] { return false; });
    EXPECT_EQ(ShowEditSchedulerForm(), nullptr);
    ASSERT_EQ(openAlerts().size(), 1u);
    EXPECT_EQ(openAlerts()[0].header, QStringLiteral("Ошибка при открытии формы \"Редактор периодических функций\""));
    EXPECT_EQ(openAlerts()[0].text, QStringLiteral("Окно доступно только администратору"));
    SchedulerTimer()->stop();
}

}  // namespace
