#pragma once

// Periodic commands: a list of command lines that run by themselves every N
// minutes inside a daily window, or once a day. The list belongs to the
// workstation and lives in the settings folder as an XML table file
// "<program>.PeriodFunc.v4.xml"; a 60-second timer in the main thread checks
// it and runs what is due through DoCommandLine.
//
// Every row of the list runs as a command, so the file is read only when it
// belongs to the user running the program and nobody else may write it; it is
// written readable by that user only.

#include "platform/rtl/DateTime.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class TClientDataSet;
class QTimer;

// Names of the list's fields, in order.
namespace PeriodFuncFields {
inline constexpr const char *TypeID = "TypeID";
inline constexpr const char *TypeName = "TypeName";
inline constexpr const char *Name = "Name";
inline constexpr const char *Command = "Command";
inline constexpr const char *EveryMin = "EveryMin";
inline constexpr const char *TimeFrom = "TimeFrom";
inline constexpr const char *TimeTo = "TimeTo";
inline constexpr const char *LastStarted = "LastStarted";
}  // namespace PeriodFuncFields

// "PeriodFunc.v4.xml" and the older shared "PeriodFunc.v2.xml".
extern const char *const PeriodFuncFileSuffix;
extern const char *const PeriodFuncOldFileName;

// The list's file: settings folder + program name without extension + "." +
// "PeriodFunc.v4.xml".
QString PeriodFuncFileName();

// The shared list, created on first use: the program's file is adopted from
// the settings folder's shared "PeriodFunc.v4.xml" (else "PeriodFunc.v2.xml")
// when it is missing, then loaded; an empty list when there is no file. A
// failure shows the load alert and leaves the list empty. Main thread only.
TClientDataSet &LoadPeriodFuncList();
// Writes the list to its file (mode 0600, replaced as a whole); when Source is
// given its rows replace the list's rows first. Raises on failure.
void SavePeriodFuncList(TClientDataSet *Source = nullptr);
// Creates the eight fields of the list in an empty closed client dataset.
void CreatePeriodFuncFields(TClientDataSet &Table);
// Forgets the shared list, and which of its rows this program started; the next
// LoadPeriodFuncList reads the file again.
void ResetPeriodFuncList();

// The header of the load alert's text.
extern const char *const PeriodFuncLoadErrorText;  // "Ошибка при просмотре настроек ...: \r"

// The 60-second timer of the passes.
inline constexpr qint64 SchedulerTimerIntervalMs = 60000;
// How much less than a whole interval may lie between two passes for the later one to count
// as the interval's pass: the timer's ticks wander, and a tick waits while the main thread
// finishes something else.
inline constexpr qint64 SchedulerPassLeewayMs = 5000;
// How much sooner than its interval less the leeway a row may start again after its own last
// start, in a pass that began on time: the commands before it may take this much less than they
// took in the pass before without costing it the pass. So no row starts again sooner than its
// interval less this and the leeway (the floor), however long the commands take.
inline constexpr qint64 SchedulerPassCreditMs = SchedulerTimerIntervalMs / 2;

// What the scheduler remembers of a row this program started itself, as running time up to the
// moment it is judged.
struct TPeriodFuncRan
{
    // From the pass that last started the row to the start of this pass. A pass whose tick was
    // held up by less than the timer's interval counts from its tick's usual time, one timer
    // interval after the tick before it.
    qint64 SincePassMs = 0;
    // From the row's own last start to now.
    qint64 SinceStartMs = 0;
};

// One row as the due rule sees it (times of day in milliseconds).
struct TPeriodFuncRow
{
    int EveryMin = 0;
    std::optional<qint64> TimeFromMs;
    std::optional<qint64> TimeToMs;
    std::optional<TDateTime> LastStarted;
    // Known when this program started the row itself (its LastStarted is one this program
    // stamped).
    std::optional<TPeriodFuncRan> Ran;
    // This pass began more than the timer's interval and the leeway after the tick before it:
    // its tick was held up, by a pass that ran into its time or by other work of the main thread.
    bool LatePass = false;
};

// Whether a row is due at Now, SinceStartMs of running time after the program started. An
// interval row needs its interval less the pass leeway since the start. A row this program
// started (Ran) is due at a pass that began its interval less the leeway after the pass that last
// started it, once its own last start lies the floor behind (its interval less the leeway and
// SchedulerPassCreditMs; in a late pass its interval less the leeway). Any other row is judged by
// the clock since LastStarted (a LastStarted later than Now, the clock having been set back,
// makes it due). A daily row takes one less than a day ahead as this day's run, one further
// ahead as none.
bool PeriodFuncDue(const TPeriodFuncRow &Row, TDateTime Now, qint64 SinceStartMs);

// The clocks of the scheduler: the wall clock (the local date and time: LastStarted, windows,
// days) and the running clock (milliseconds that go on with real time whatever the wall clock
// is set to, the computer's sleep included: intervals). Tests set their own; empty functions
// restore the system's.
using TSchedulerClock = std::function<TDateTime()>;
using TSchedulerRunningClock = std::function<qint64()>;
void SetSchedulerClock(TSchedulerClock Clock, TSchedulerRunningClock Running);
TDateTime SchedulerNow();
qint64 SchedulerRunningMs();
// The running clock's reading at the program's start. Setting it starts the scheduler's
// memory of the rows it started afresh.
qint64 SchedulerStartRunningMs();
void SetSchedulerStartTime(qint64 RunningMs);

// The timer handler.
class TTimerPeriodFuncHelper : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // One pass over the list: runs every due row and saves the list when
    // anything was started. Does nothing while a long operation runs.
    void DoTimerPeriodScript(QObject *Sender);
};

extern const char *const PeriodCommandErrorHeader;    // "Ошибка при работе периодической команды"
extern const char *const SchedulerErrorHeader;        // "Ошибка при работе диспетчера задач"

// Start-up: records the start time, loads the list, starts the 60-second
// timer and registers the main window's "ActionEditScheduler".
void InstallScheduler();
// The running timer (nullptr before InstallScheduler).
QTimer *SchedulerTimer();
TTimerPeriodFuncHelper *SchedulerHelper();
