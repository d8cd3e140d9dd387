#include "scripting/MySchedulerUnit.h"

#include "app/FrameCommandsUnit.h"
#include "core/ActiveProcessUnit.h"
#include "core/kwFiles.h"
#include "core/SettingsFolderUnit.h"
#include "core/kwCommandRunner.h"
#include "core/kwShowHintUnit.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/os/TerminationSignals.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/Dialogs.h"
#include "scripting/EditSchedulerUnit.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryFile>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>

const char *const PeriodFuncFileSuffix = "PeriodFunc.v4.xml";
const char *const PeriodFuncOldFileName = "PeriodFunc.v2.xml";
const char *const PeriodFuncLoadErrorText = "Ошибка при просмотре настроек параметров периодических команд: \r";
const char *const PeriodCommandErrorHeader = "Ошибка при работе периодической команды";
const char *const SchedulerErrorHeader = "Ошибка при работе диспетчера задач";

namespace kw::scheduler {

struct SchedulerState
{
    std::unique_ptr<TClientDataSet> list;
    TSchedulerClock clock;
    TSchedulerRunningClock running;
    // The running clock at the program's start.
    qint64 start = 0;
    bool startSet = false;
    // The rows this program started: their LastStarted (milliseconds of the wall clock, as
    // stamped) to the running-clock moments of the pass that started them, on the timer's
    // rhythm, and of their own start. A row whose stamp is not here (read from the file, put
    // back by the editor) is judged by the wall clock.
    struct Started
    {
        qint64 pass = 0;
        qint64 own = 0;
    };
    std::unordered_map<qint64, Started> startedRows;
    // The running clock at the timer's last tick, one that found the program busy included.
    std::optional<qint64> lastTick;
    QPointer<TTimerPeriodFuncHelper> helper;
    QPointer<QTimer> timer;
};

SchedulerState &schedulerState()
{
    static SchedulerState s;
    return s;
}

QString errnoText(int err)
{
    char buf[256];
    return QString::fromLocal8Bit(strerror_r(err, buf, sizeof buf));
}

bool pathExists(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Reads a list file that may be trusted with commands: a regular file (no
// symbolic link), owned by the user running the program and writable by
// nobody else. Raises naming the file and the reason otherwise.
QByteArray readTrustedFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ELOOP)
            throw kw::Exception(QStringLiteral("Файл \"%1\" является символической ссылкой; "
                                               "периодические команды из него не выполняются")
                                    .arg(path));
        throw kw::Exception(QStringLiteral("Не удалось открыть файл \"%1\": %2").arg(path, errnoText(err)));
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw kw::Exception(QStringLiteral("Не удалось открыть файл \"%1\": %2").arg(path, file.errorString()));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw kw::Exception(QStringLiteral("Не удалось открыть файл \"%1\": %2").arg(path, errnoText(errno)));
    if (!S_ISREG(st.st_mode))
        throw kw::Exception(QStringLiteral("\"%1\" не является файлом").arg(path));
    if (st.st_uid != ::geteuid())
        throw kw::Exception(QStringLiteral("Файл \"%1\" принадлежит другому пользователю; "
                                           "периодические команды из него не выполняются")
                                .arg(path));
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        throw kw::Exception(QStringLiteral("Файл \"%1\" могут изменять другие пользователи (права %2); "
                                           "периодические команды из него не выполняются")
                                .arg(path)
                                .arg(QString::number(st.st_mode & 07777, 8).rightJustified(4, u'0')));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw kw::Exception(QStringLiteral("Ошибка чтения файла \"%1\": %2").arg(path, file.errorString()));
    return bytes;
}

// The program's list is missing: it starts as a copy of the shared list of the
// settings folder, when there is one. An existing file is never replaced.
void adoptSharedList(const QString &target)
{
    if (pathExists(target))
        return;
    const QString folder = SettingsFolder();
    for (const QString &name : {QString::fromLatin1(PeriodFuncFileSuffix), QString::fromLatin1(PeriodFuncOldFileName)}) {
        const QString source = folder + name;
        if (!pathExists(source))
            continue;
        const QByteArray bytes = readTrustedFile(source);
        // Written aside, then linked under the target's name: a crash never leaves half a
        // list behind, and link() refuses a target that appeared meanwhile.
        QTemporaryFile tmp(target + QStringLiteral(".XXXXXX"));
        if (!tmp.open() || tmp.write(bytes) != bytes.size() || !tmp.flush())
            throw kw::Exception(QStringLiteral("Не удалось скопировать \"%1\" в \"%2\": %3")
                                    .arg(source, target, tmp.errorString()));
        ::fsync(tmp.handle());
        if (::link(QFile::encodeName(tmp.fileName()).constData(), QFile::encodeName(target).constData()) != 0 &&
            errno != EEXIST)
            throw kw::Exception(QStringLiteral("Не удалось скопировать \"%1\" в \"%2\": %3")
                                    .arg(source, target, errnoText(errno)));
        return;
    }
}

// Every field the scheduler reads must be in a loaded list.
void checkListFields(TClientDataSet &list, const QString &path)
{
    using namespace PeriodFuncFields;
    for (const char *name : {TypeID, TypeName, Name, Command, EveryMin, TimeFrom, TimeTo, LastStarted})
        if (!list.FindField(QString::fromLatin1(name)))
            throw kw::Exception(
                QStringLiteral("в файле \"%1\" нет поля %2").arg(path, QString::fromLatin1(name)));
}

QString exceptionText(const std::exception &e) { return QString::fromUtf8(e.what()); }

std::optional<qint64> timeOfDayMs(const TField &f)
{
    if (f.IsNull())
        return std::nullopt;
    const qint64 ms = f.AsDateTime().toMSecs() % TDateTime::MSecsPerDay;
    return ms < 0 ? ms + TDateTime::MSecsPerDay : ms;
}

qint64 timeOfDayMs(TDateTime t)
{
    const qint64 ms = t.toMSecs() % TDateTime::MSecsPerDay;
    return ms < 0 ? ms + TDateTime::MSecsPerDay : ms;
}

// Whether the program is to close. A signal stops a running script at once, from another
// thread, but reaches the main thread only through its event loop, which a pass does not
// return to between two commands: it is read here.
bool programAskedToEnd()
{
    kw::os::deliverPendingTerminationSignals();
    return kw::widgets::programEnding();
}

}  // namespace kw::scheduler


QString PeriodFuncFileName()
{
    return SettingsFolder() + QFileInfo(ProgramFileName()).completeBaseName() + u'.' +
           QString::fromLatin1(PeriodFuncFileSuffix);
}

void CreatePeriodFuncFields(TClientDataSet &Table)
{
    using namespace PeriodFuncFields;
    Table.FieldDefs.Clear();
    Table.FieldDefs.Add(QString::fromLatin1(TypeID), ftInteger);
    Table.FieldDefs.Add(QString::fromLatin1(TypeName), ftString, 300);
    Table.FieldDefs.Add(QString::fromLatin1(Name), ftString, 100);
    Table.FieldDefs.Add(QString::fromLatin1(Command), ftString, 300);
    Table.FieldDefs.Add(QString::fromLatin1(EveryMin), ftInteger);
    Table.FieldDefs.Add(QString::fromLatin1(TimeFrom), ftTime);
    Table.FieldDefs.Add(QString::fromLatin1(TimeTo), ftTime);
    Table.FieldDefs.Add(QString::fromLatin1(LastStarted), ftDateTime);
}

TClientDataSet &LoadPeriodFuncList()
{
    kw::scheduler::SchedulerState &st = kw::scheduler::schedulerState();
    if (st.list)
        return *st.list;
    st.list = std::make_unique<TClientDataSet>();
    try {
        const QString path = PeriodFuncFileName();
        kw::scheduler::adoptSharedList(path);
        if (kw::scheduler::pathExists(path)) {
            QByteArray bytes = kw::scheduler::readTrustedFile(path);
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::ReadOnly);
            st.list->LoadFromStream(buffer, path);
            kw::scheduler::checkListFields(*st.list, path);
        }
    } catch (const std::exception &e) {
        // The file stays as it is until the editor saves the list.
        st.list = std::make_unique<TClientDataSet>();
        CreateHintE(QString::fromUtf8(PeriodFuncLoadErrorText) + kw::scheduler::exceptionText(e));
    }
    if (!st.list->Active()) {
        CreatePeriodFuncFields(*st.list);
        st.list->CreateDataSet();
    }
    st.list->LogChanges = false;
    return *st.list;
}

void SavePeriodFuncList(TClientDataSet *Source)
{
    TClientDataSet &list = LoadPeriodFuncList();
    if (Source && Source != &list) {
        list.CopyDataFrom(*Source);
        list.LogChanges = false;
    }
    list.CheckBrowseMode();
    const QString path = PeriodFuncFileName();
    QByteArray packet;
    {
        QBuffer buffer(&packet);
        buffer.open(QIODevice::WriteOnly);
        list.SaveToStream(buffer);
    }
    ForceSettingsFolder();
    // Nobody but the owner may read or change what runs as commands.
    WriteFileWhole(path, packet, true);
}

void ResetPeriodFuncList()
{
    kw::scheduler::SchedulerState &st = kw::scheduler::schedulerState();
    st.list.reset();
    st.startedRows.clear();
    st.lastTick.reset();
}

bool PeriodFuncDue(const TPeriodFuncRow &Row, TDateTime Now, qint64 SinceStartMs)
{
    const qint64 nowTod = kw::scheduler::timeOfDayMs(Now);
    const bool fromOk = !Row.TimeFromMs || nowTod >= *Row.TimeFromMs;
    const bool toOk = !Row.TimeToMs || nowTod <= *Row.TimeToMs;
    // A last run later than now means the clock was set back since (a time-zone change,
    // the autumn change, a corrected clock).
    const qint64 aheadMs = Row.LastStarted ? Row.LastStarted->toMSecs() - Now.toMSecs() : 0;
    if (Row.EveryMin > 0) {
        // A pass a little early for the whole interval is still its pass (the leeway).
        const qint64 dueMs = Row.EveryMin * 60000LL - SchedulerPassLeewayMs;
        // A row this program started is judged by running time, which no setting of the clock
        // moves: by the passes' rhythm, so that the time the commands before it take in a pass
        // costs it no pass, and by its own start, so that it never starts again within seconds
        // when it started late in the pass before. A late pass came straight after work that
        // ran into its time; there the row waits for its interval less the leeway.
        // A last run ahead of the clock counts as long past: waiting for the clock to catch
        // up would stop the row for as long as the clock went back.
        const qint64 floorMs = dueMs - (Row.LatePass ? 0 : SchedulerPassCreditMs);
        const bool intervalPassed = Row.Ran ? Row.Ran->SincePassMs >= dueMs && Row.Ran->SinceStartMs >= floorMs
                                            : !Row.LastStarted || aheadMs > 0 ||
                                                  Now.toMSecs() - Row.LastStarted->toMSecs() >= dueMs;
        return SinceStartMs >= dueMs && intervalPassed && fromOk && toOk;
    }
    if (Row.EveryMin != 0)
        return false;
    // Once a day: not yet today, or the last run came before the window opened (a run
    // started exactly at the opening time is today's run). A last run less than a day
    // ahead is the run of this day under the clock before it went back (over midnight,
    // say); one a day or more ahead belongs to a clock that was wrong, and counts as
    // none.
    if (aheadMs > 0 && aheadMs < TDateTime::MSecsPerDay)
        return false;
    const bool notYet = !Row.LastStarted || Row.LastStarted->datePart() != Now.datePart() ||
                        (Row.TimeFromMs && *Row.TimeFromMs > kw::scheduler::timeOfDayMs(*Row.LastStarted));
    const bool sameFromTo = Row.TimeFromMs && Row.TimeToMs && *Row.TimeFromMs == *Row.TimeToMs;
    return notYet && fromOk && (toOk || sameFromTo);
}

void SetSchedulerClock(TSchedulerClock Clock, TSchedulerRunningClock Running)
{
    kw::scheduler::SchedulerState &st = kw::scheduler::schedulerState();
    st.clock = std::move(Clock);
    st.running = std::move(Running);
}

TDateTime SchedulerNow()
{
    const kw::scheduler::SchedulerState &st = kw::scheduler::schedulerState();
    return st.clock ? st.clock() : TDateTime::now();
}

qint64 SchedulerRunningMs()
{
    const kw::scheduler::SchedulerState &st = kw::scheduler::schedulerState();
    if (st.running)
        return st.running();
    // Counts on through the computer's sleep, as the wall clock does, but no setting of the
    // wall clock moves it.
    timespec ts {};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

qint64 SchedulerStartRunningMs()
{
    kw::scheduler::SchedulerState &st = kw::scheduler::schedulerState();
    if (!st.startSet)
        SetSchedulerStartTime(SchedulerRunningMs());
    return st.start;
}

void SetSchedulerStartTime(qint64 RunningMs)
{
    kw::scheduler::SchedulerState &st = kw::scheduler::schedulerState();
    st.start = RunningMs;
    st.startSet = true;
    st.startedRows.clear();
    st.lastTick.reset();
}

namespace {

// A failed command's alert; once the program is ending (the command was stopped for
// it) nobody would see one, and the failure goes to the start-up log and standard
// error instead.
void reportCommandFailure(const QString &commandLine, const QString &text)
{
    if (kw::scheduler::programAskedToEnd()) {
        kw::widgets::reportUnattended(QString::fromUtf8(PeriodCommandErrorHeader) + QStringLiteral(" \"") +
                                      commandLine + QStringLiteral("\": ") + text);
        return;
    }
    CreateHintE(text, QString::fromUtf8(PeriodCommandErrorHeader));
}

}  // namespace

void TTimerPeriodFuncHelper::DoTimerPeriodScript(QObject * /*Sender*/)
{
    kw::scheduler::SchedulerState &st = kw::scheduler::schedulerState();
    // The running clock as the pass begins. A tick that comes more than the leeway after its
    // time (the one before it and the timer's interval) was held up, by a pass or other work
    // that ran into its time: a late pass. Held up by less than an interval it keeps the
    // timer's rhythm (the timer's next tick comes at its usual time), and it counts as the pass
    // of the minute after the tick before it; held up longer (the program was stopped, or the
    // computer slept) it begins a new rhythm.
    const qint64 passStart = SchedulerRunningMs();
    const std::optional<qint64> tickBefore = std::exchange(st.lastTick, passStart);
    const bool latePass = tickBefore && passStart - *tickBefore > SchedulerTimerIntervalMs + SchedulerPassLeewayMs;
    const qint64 passRhythm = latePass && passStart - *tickBefore < 2 * SchedulerTimerIntervalMs
                                  ? *tickBefore + SchedulerTimerIntervalMs
                                  : passStart;
    // A program asked to close starts nothing more: a tick that fell due while a command
    // was being stopped still comes before the event loop ends.
    if (TActiveProcess::Count() > 0 || kw::scheduler::programAskedToEnd())
        return;
    TActiveProcess busy;
    try {
        TClientDataSet &list = LoadPeriodFuncList();
        if (list.IsEmpty())
            return;
        const auto field = [&list](const char *name) -> TField & {
            return list.FieldByName(QString::fromLatin1(name));
        };
        bool started = false;
        // Rows are visited by position: a command may pump events, and the list it
        // finds afterwards is the one to go on with.
        for (int row = 1; row <= list.RecordCount(); ++row) {
            // The end was asked for while a command ran (it was stopped): the rows after it
            // wait for the next start of the program.
            if (kw::scheduler::programAskedToEnd())
                break;
            list.setRecNo(row);
            using namespace PeriodFuncFields;
            TField &typeId = field(TypeID);
            TField &lastStarted = field(LastStarted);
            const bool off = !typeId.IsNull() && typeId.AsInteger() == 0;
            const QString commandLine = field(Command).AsString();
            if (off || commandLine.isEmpty())
                continue;
            // Each row is judged, and stamped, by the clocks as its own turn comes: a
            // command before it may have run for minutes.
            const TDateTime now = SchedulerNow();
            const qint64 running = SchedulerRunningMs();
            TPeriodFuncRow r;
            r.EveryMin = field(EveryMin).IsNull() ? 0 : field(EveryMin).AsInteger();
            r.TimeFromMs = kw::scheduler::timeOfDayMs(field(TimeFrom));
            r.TimeToMs = kw::scheduler::timeOfDayMs(field(TimeTo));
            r.LatePass = latePass;
            if (!lastStarted.IsNull()) {
                r.LastStarted = lastStarted.AsDateTime();
                if (const auto it = st.startedRows.find(r.LastStarted->toMSecs()); it != st.startedRows.end())
                    r.Ran = TPeriodFuncRan{passStart - it->second.pass, running - it->second.own};
            }
            if (!PeriodFuncDue(r, now, running - SchedulerStartRunningMs()))
                continue;
            const int type = typeId.IsNull() ? -1 : typeId.AsInteger();
            try {
                list.Edit();
                field(LastStarted).setAsDateTime(now);
                list.Post();
                started = true;
                st.startedRows[field(LastStarted).AsDateTime().toMSecs()] = {passRhythm, running};
                // A scheduled command has nobody to answer its windows.
                kw::widgets::UnattendedScope unattended;
                DoCommandLine(commandLine, type, true);
            } catch (const std::exception &e) {
                if (list.State() == dsEdit || list.State() == dsInsert)
                    list.Cancel();
                reportCommandFailure(commandLine, kw::scheduler::exceptionText(e));
            } catch (...) {
                if (list.State() == dsEdit || list.State() == dsInsert)
                    list.Cancel();
                reportCommandFailure(commandLine, QStringLiteral("Неизвестная ошибка"));
            }
        }
        // Only the stamps the list still holds are worth remembering.
        std::unordered_set<qint64> stamps;
        for (int row = 1; row <= list.RecordCount(); ++row) {
            list.setRecNo(row);
            const TField &lastStarted = field(PeriodFuncFields::LastStarted);
            if (!lastStarted.IsNull())
                stamps.insert(lastStarted.AsDateTime().toMSecs());
        }
        std::erase_if(st.startedRows, [&stamps](const auto &entry) { return !stamps.contains(entry.first); });
        if (started)
            SavePeriodFuncList();
    } catch (const std::exception &e) {
        CreateHintE(kw::scheduler::exceptionText(e), QString::fromUtf8(SchedulerErrorHeader));
    } catch (...) {
        CreateHintE(QStringLiteral("Неизвестная ошибка"), QString::fromUtf8(SchedulerErrorHeader));
    }
}

void InstallScheduler()
{
    kw::scheduler::SchedulerState &st = kw::scheduler::schedulerState();
    SetSchedulerStartTime(SchedulerRunningMs());
    LoadPeriodFuncList();
    if (!st.helper)
        st.helper = new TTimerPeriodFuncHelper(QCoreApplication::instance());
    if (!st.timer) {
        st.timer = new QTimer(st.helper);
        st.timer->setObjectName(QStringLiteral("TimerPeriodFunc"));
        st.timer->setTimerType(Qt::PreciseTimer);
        st.timer->setInterval(int(SchedulerTimerIntervalMs));
        QObject::connect(st.timer, &QTimer::timeout, st.helper,
                         [h = st.helper.data(), t = st.timer.data()] { h->DoTimerPeriodScript(t); });
    }
    st.timer->start();
    RegisterFrameCommand(QStringLiteral("ActionEditScheduler"), [] { ShowEditSchedulerForm(); });
}

QTimer *SchedulerTimer() { return kw::scheduler::schedulerState().timer.data(); }

TTimerPeriodFuncHelper *SchedulerHelper() { return kw::scheduler::schedulerState().helper.data(); }
