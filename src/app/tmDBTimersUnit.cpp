/*
 * Runs the program's unattended work: timers for mail, package building, full integration,
 * reconnecting and the change of day, and watchers that react to files arriving in configured
 * folders. A folder change does not start work directly: it is queued on the process stack under a
 * key, and a handler that finds another TActiveProcess counted puts itself off or skips its turn.
 * Folder scans turn files into state lines, compare them with a stored record, hand over the new
 * ones and update the record. CheckTimerProperties arms everything except the day check, which the
 * constructor starts. The domain work itself is reached through TDMHooks.
 */
#include "app/tmDBTimersUnit.h"

#include "app/FrameCommandsUnit.h"
#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "core/ActiveProcessUnit.h"
#include "core/LogFileUnit.h"
#include "core/SettingsFolderUnit.h"
#include "core/kwCursorUnit.h"
#include "core/kwFiles.h"
#include "core/kwShellUnit.h"
#include "core/kwShowHintUnit.h"
#include "core/kwWaitUnit1.h"
#include "core/kwWholeFileUnit.h"
#include "core/kwZIPUnit.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/fb/Database.h"
#include "platform/os/FolderWatcher.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Format.h"
#include "platform/widgets/Dialogs.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cmath>

namespace {

// One function-local static holds the replacement clock shared by SetRobotsClock and RobotsNow;
// while it is empty, the real time counts.
std::function<TDateTime()> &robotsClock()
{
    static std::function<TDateTime()> clock;
    return clock;
}

// A kw::Exception carries its text as a QString; what() of other exceptions is bytes, decoded here
// in the local 8-bit encoding.
QString errorText(const std::exception &e)
{
    if (const auto *k = dynamic_cast<const kw::Exception *>(&e))
        return k->message();
    return QString::fromLocal8Bit(e.what());
}

// An empty folder stays empty, because adding the slash would turn it into the file system root.
// "/in" becomes "/in/", and "/in/" is returned as it is.
QString withSeparator(const QString &folder)
{
    if (folder.isEmpty() || folder.endsWith(u'/'))
        return folder;
    return folder + u'/';
}

// A name with one pair of enclosing double quotes removed.
QString unquoted(const QString &text)
{
    // The length test keeps a single quote character from counting as both the opening and the
    // closing one. Of the five characters "a b" in quotes, mid(1, 3) leaves a b.
    const QString t = text.trimmed();
    if (t.size() >= 2 && t.startsWith(u'"') && t.endsWith(u'"'))
        return t.mid(1, t.size() - 2);
    return t;
}

// A relative folder is resolved against the current directory and comes back without a trailing
// slash (the root excepted). RunStdAutoScanDir relies on that form when it compares path lengths
// and cuts the folder off a path.
QString cleanFolder(const QString &folder)
{
    return QDir::cleanPath(QFileInfo(unquoted(folder)).absoluteFilePath());
}

// mkpath also succeeds when the folder already exists, so the exception means that there is no
// usable folder. Callers catch it per folder, so one bad path does not stop the rest.
void forceFolder(const QString &folder)
{
    if (!QDir().mkpath(folder))
        throw kw::Exception(QStringLiteral("Не удалось создать каталог \"%1\"").arg(folder));
}

// These names are used to create the list, to check a loaded one and to read its rows; a changed
// name makes existing list files fail the check in GetAutoScanDirIni.
const char *const kFieldDirName = "DirName";
const char *const kFieldAliasName = "AliasName";
const char *const kFieldDirCommand = "DirCommand";
const char *const kFieldDirFileName = "DirFileName";

// What each folder watcher reads from the settings and what it hands over to.
struct WatcherSpec
{
    const char *key;          // deferred target
    const char *subject;      // notification subject of a set-up failure
    const char *caption;      // robot name in the not-available note
    // Pointers to member functions let armWatcher read the current settings of any kind through
    // one piece of code, each time it runs.
    bool (TMyIniFile::*checkExists)() const;
    QString (TMyIniFile::*path)() const;
    int (TMyIniFile::*command)() const;
    // The address of the hook, not a copy of it: the table is built once, and a hook installed
    // later is still seen.
    std::function<void()> *hook;
};

// The rows are indexed by the value of the kind without a bounds check, so their order must follow
// TWatcherKind and a new kind needs its row at the matching position.
const WatcherSpec &watcherSpec(TDMRobots::TWatcherKind kind)
{
    static const WatcherSpec specs[] = {
        {"RunSyncPrice", " Ошибка при инициализации обработчика каталога прайс-листов: ", "Прием прайс-листов",
         &TMyIniFile::IntegrationPricesCheckExists, &TMyIniFile::IntegrationpricesPath,
         &TMyIniFile::IntegrationPricesCommand, &TDMHooks::DoSyncPrice},
        {"RunSyncInvoiceWHS", " Ошибка при инициализации обработчика каталога накладных: ", "Прием накладных",
         &TMyIniFile::IntegrationInvoiceWHSCheckExists, &TMyIniFile::IntegrationInvoiceWHSPath,
         &TMyIniFile::IntegrationInvoiceWHSCommand, &TDMHooks::DoSyncInvoiceWHS},
        {"RunSyncRefusalWHS", " Ошибка при инициализации обработчика для отказов: ", "Прием отказов",
         &TMyIniFile::IntegrationRefusalWHSCheckExists, &TMyIniFile::IntegrationRefusalWHSPath,
         &TMyIniFile::IntegrationRefusalWHSCommand, &TDMHooks::DoSyncRefusalWHS},
        {"RunSyncExtDefect", " Ошибка при инициализации обработчика для внешней дефектуры: ",
         "Прием внешней дефектуры", &TMyIniFile::IntegrationExtDefectCheckExists,
         &TMyIniFile::IntegrationExtDefectPath, &TMyIniFile::IntegrationExtDefectCommand,
         &TDMHooks::DoSyncExtDefect},
        {"RunSyncDefectRTL", "Ошибка при инициализации обработчика для внешней дефектуры: ",
         "Прием дефектуры розницы", &TMyIniFile::IntegrationDefectRTLCheckExists,
         &TMyIniFile::IntegrationDefectRTLPath, &TMyIniFile::IntegrationDefectRTLCommand,
         &TDMHooks::DoSyncDefectRTL},
    };
    return specs[kind];
}

// Process-stack keys of the two kinds of scan: the folders of the list share the first, the
// auto-mail folder has the second. CheckAutoScanDir and the destructor remove pending scans by
// them.
const QString kAutoScanKey = QStringLiteral("RunAutoScanDir");
const QString kStdScanKey = QStringLiteral("RunStdAutoScanDir");
const QString kDirErrorSubject = QStringLiteral("Ошибка при работе с каталогом: ");
const QString kAutoScanSubject = QStringLiteral(" Ошибка при инициализации обработчика списков каталогов: ");
// The log of the scanned folders is moved aside when it reaches this size.
constexpr qint64 kScanDirsLogLimit = 10000000;

// The keys under which timer handlers put themselves off, for removal in the destructor; they must
// match the literals in the handlers. The reconnect timer is absent because it skips its turn
// instead of queueing.
QStringList timerKeys()
{
    return {QStringLiteral("TimerRobotTimer"), QStringLiteral("TimerRobot2Timer"),
            QStringLiteral("TimerFullIntegrationTimer"), QStringLiteral("TimerNewDayCheckTimer")};
}

// Size and modification time of a file, to see whether it still changes.
struct FileStamp
{
    // -1 marks a path that is no regular file; a real file has a size of at least 0.
    qint64 size = -1;
    qint64 mtime = -1;
    bool operator==(const FileStamp &o) const { return size == o.size && mtime == o.mtime; }
};

FileStamp stampOf(const QString &path)
{
    // A new QFileInfo for each call reads the disk again, which the comparison before and after
    // the pause in FindNewFiles depends on.
    const QFileInfo fi(path);
    if (!fi.isFile())
        return {};
    return {fi.size(), fi.lastModified().toMSecsSinceEpoch()};
}

}  // namespace

// --- Free helpers -------------------------------------------------------------

int TimerIntervalMs(int Minutes)
{
    // Zero is the "off" value: CheckTimerProperties stops a timer that gets it.
    if (Minutes <= 0)
        return 0;
    // The cap is applied before the multiplication, so a huge setting cannot enlarge the product.
    // 5 minutes give 300000.
    return std::min(Minutes, MaxTimerIntervalMinutes) * 60000;
}

// Turns a time setting into milliseconds since midnight, or -1 when it is empty or unreadable.
// 08:30 gives 30600000; midnight gives 0 and so stays distinct from "unset".
qint64 TimeOfDaySetting(const QString &Value)
{
    const QString text = Value.trimmed();
    if (text.isEmpty())
        return -1;
    TDateTime t;
    if (!kw::tryStrToTime(text, t))
        return -1;
    const qint64 ms = t.timePart().toMSecs();
    return ms < 0 ? -1 : ms;
}

// All three values are milliseconds of the day, -1 meaning unset, and both ends belong to the
// window. From 22:00 (F = 79200000) to 06:00 (L = 21600000) the window wraps: 23:00 passes by T >=
// F, 05:00 by T <= L, and noon by neither. With only F set, T <= -1 cannot hold, so the start
// alone decides.
bool FullIntegrationWindowOpen(qint64 F, qint64 L, qint64 T)
{
    if (F <= L) {
        if (L == -1)
            return true;  // both unset
        return F <= T && T <= L;  // with F unset (-1) only the end counts
    }
    // F > L: the window wraps past midnight, or only F is set.
    return T >= F || T <= L;
}

// An empty function brings the real time back. The clock governs the hour test of the package
// robot and the integration window; the day check takes its date from TDM::Today instead.
void SetRobotsClock(std::function<TDateTime()> Clock) { robotsClock() = std::move(Clock); }

TDateTime RobotsNow() { return robotsClock() ? robotsClock()() : TDateTime::now(); }

// The name is appended directly, so SettingsFolder() has to end with a separator.
QString AutoScanDirFileName() { return SettingsFolder() + QStringLiteral("AutoScanFiles.v2.xml"); }

// Only defines the fields; the caller must still call CreateDataSet. Clearing first lets a dataset
// that held other fields be used again.
void CreateAutoScanDirFields(TClientDataSet &Table)
{
    Table.FieldDefs.Clear();
    Table.FieldDefs.Add(QString::fromLatin1(kFieldDirName), ftString, 300);
    Table.FieldDefs.Add(QString::fromLatin1(kFieldAliasName), ftString, 100);
    Table.FieldDefs.Add(QString::fromLatin1(kFieldDirCommand), ftInteger);
    Table.FieldDefs.Add(QString::fromLatin1(kFieldDirFileName), ftString, 300);
}

namespace {

// Builds "path?milliseconds:size": /in/a.txt of 42 bytes, changed at 1700000000.25 s, gives
// "/in/a.txt?1700000000250:42". Any change of time or size makes another line, which is how a new
// version of a file is recognised. Finer parts of the time are cut to milliseconds.
QString stateLineOf(const QString &path, const struct stat &st)
{
    const qint64 mtimeMs = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    return path + u'?' + QString::number(mtimeMs) + u':' + QString::number(qint64(st.st_size));
}

}  // namespace

// Follows links, so the stamp is that of the target. A file that cannot be examined gives its path
// and a bare "?", from which the path can still be taken but no stamp.
QString ScanStateLine(const QString &FilePath)
{
    const QString path = QDir::cleanPath(QFileInfo(FilePath).absoluteFilePath());
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return path + u'?';
    return stateLineOf(path, st);
}

QString ScanStateLinePath(const QString &Line)
{
    // The last "?" is the separator, since a file name may contain one while the stamp holds
    // digits and a colon: "/in/a?b.txt?17:3" gives "/in/a?b.txt".
    const int q = Line.lastIndexOf(u'?');
    return q < 0 ? Line : Line.left(q);
}

namespace {

// Appends the state lines of every file below the open folder; sub-folders
// reached through links are not followed (they could loop). An entry whose name
// is not UTF-8 has no text a command could open it by or a message name it by:
// it is never listed, and named in skipped when given. With nameNonFiles too,
// links to files are not followed either, and every entry that is no regular file
// or folder (links, pipes, devices) is named there.
void listFolder(int dirFd, const QByteArray &path, QStringList &lines, QStringList *skipped, bool nameNonFiles)
{
    // On success the directory stream owns the descriptor and closedir closes it; on failure it is
    // still this function's to close.
    DIR *d = ::fdopendir(dirFd);
    if (!d) {
        ::close(dirFd);
        return;
    }
    while (const struct dirent *e = ::readdir(d)) {
        const char *name = e->d_name;
        // Descending into "." or ".." would never end. Other names that begin with a dot are
        // listed like any file.
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        struct stat st {};
        // The entry is examined relative to the open folder and without following a link; one that
        // vanished since readdir is passed over.
        if (::fstatat(::dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // Tested before the folder branch, so a folder with such a name is not entered and nothing
        // below it is listed.
        if (!kw::isValidUtf8(QByteArrayView(name))) {
            if (skipped)
                *skipped << QFile::decodeName(path) + u'/' + kw::escapeNameBytes(name) +
                                QStringLiteral(" (имя не в кодировке UTF-8)");
            continue;
        }
        const QByteArray full = path + '/' + name;
        if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW refuses an entry that was exchanged for a link after the check above. The
            // recursive call takes over the descriptor and closes it.
            const int sub = ::openat(::dirfd(d), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0)
                listFolder(sub, full, lines, skipped, nameNonFiles);
            continue;
        }
        if (skipped && nameNonFiles && !S_ISREG(st.st_mode)) {
            *skipped << QFile::decodeName(full);
            continue;
        }
        // For a link the second fstatat refills st from the target, so the line below carries the
        // link's path with the target's time and size. Dangling links and links to folders are
        // dropped.
        if (S_ISLNK(st.st_mode) && (::fstatat(::dirfd(d), name, &st, 0) != 0 || !S_ISREG(st.st_mode)))
            continue;
        if (!S_ISREG(st.st_mode))
            continue;
        lines << stateLineOf(QFile::decodeName(full), st);
    }
    ::closedir(d);
}

}  // namespace

// A folder that cannot be opened gives an empty list, just like an empty one; no error is raised.
// The folder itself may be a link, as it is opened without O_NOFOLLOW.
QStringList ListScanStateLines(const QString &Folder, QStringList *Skipped, bool NameNonFiles)
{
    QStringList lines;
    const QByteArray root = QFile::encodeName(QDir::cleanPath(QFileInfo(Folder).absoluteFilePath()));
    const int fd = ::open(root.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The root is passed as an empty prefix, so that its entries become "/a" and not "//a".
    if (fd >= 0)
        listFolder(fd, root == "/" ? QByteArray() : root, lines, Skipped, NameNonFiles);
    // readdir promises no order; sorting makes the folder that FindNewFiles picks first the same
    // from scan to scan.
    lines.sort();
    if (Skipped)
        Skipped->sort();
    return lines;
}

QString ScanDirsLogFile() { return TLogFile::GetLogFilesDir() + QStringLiteral("scandirs.log"); }

// Without a readable record the set is empty, so every file in the folder counts as new. Trimming
// cannot harm a line, which starts with "/" and ends with a digit.
QSet<QString> ReadScanState(const QString &StateFile)
{
    QSet<QString> lines;
    QFile f(StateFile);
    if (!f.open(QIODevice::ReadOnly))
        return lines;
    const QByteArray data = f.readAll();
    for (const QByteArray &raw : data.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (!line.isEmpty())
            lines.insert(line);
    }
    return lines;
}

// Replaces the whole record: a line not passed is forgotten, so callers pass the kept lines
// together with the new ones.
void WriteScanState(const QString &StateFile, QStringList Lines)
{
    Lines.sort();
    QByteArray data;
    for (const QString &l : Lines)
        data += l.toUtf8() + '\n';
    WriteFileWhole(StateFile, data);
}

// Splits a listing into recorded lines (Kept) and new files, taking the new ones from one folder
// per call, that of the first unrecorded line. With /in/A/1, /in/A/2 and /in/B/3 new, the first
// call takes the two of A and sets Busy for the third; once those are recorded, the next call
// takes /in/B/3. Busy therefore means "scan again", whether for another folder or for a file not
// ready yet.
TNewFiles FindNewFiles(const QStringList &Listing, const QSet<QString> &Recorded,
                       const std::function<bool(const QString &)> &CanTake)
{
    TNewFiles r;
    QStringList candidates, candidateLines;
    for (const QString &line : Listing) {
        // The whole line is compared, so a file with another time or size is new again. Kept gets
        // listed lines only, and so lines of deleted files drop out when the record is rewritten.
        if (Recorded.contains(line)) {
            r.Kept << line;
            continue;
        }
        const QString path = ScanStateLinePath(line);
        const QString folder = QFileInfo(path).path();
        if (r.Folder.isEmpty())
            r.Folder = folder;
        if (folder != r.Folder) {
            r.Busy = true;
            continue;
        }
        candidates << path;
        candidateLines << line;
    }
    // A caller's own test replaces both the lock test and the pause. candidates and candidateLines
    // are filled in step and share their index.
    if (CanTake) {
        for (int i = 0; i < candidates.size(); ++i) {
            if (CanTake(candidates[i])) {
                r.Taken << candidates[i];
                r.TakenLines << candidateLines[i];
            } else {
                r.Busy = true;
            }
        }
    } else {
        // The lock test for each file, then one short pause for all of them:
        // a file whose size or time still moves is being written.
        QList<FileStamp> stamps;
        // free, freeLines and stamps also run in step: a stamp is taken only for a file that
        // passed the lock test.
        QStringList free, freeLines;
        for (int i = 0; i < candidates.size(); ++i) {
            if (CanExclusiveOpen(candidates[i], 0)) {
                free << candidates[i];
                freeLines << candidateLines[i];
                stamps << stampOf(candidates[i]);
            } else {
                r.Busy = true;
            }
        }
        // Blocks the calling thread for 100 ms in all: fifty files cost the same as one.
        if (!free.isEmpty())
            QThread::msleep(100);
        for (int i = 0; i < free.size(); ++i) {
            // The size test matters for a file that vanished before its first stamp: both stamps
            // are then the -1 pair and equal, and the file would be taken.
            if (stampOf(free[i]) == stamps[i] && stamps[i].size >= 0) {
                r.Taken << free[i];
                r.TakenLines << freeLines[i];
            } else {
                r.Busy = true;
            }
        }
    }
    if (r.Taken.isEmpty() && !r.Busy)
        r.Folder.clear();
    return r;
}

// --- TDMRobots -------------------------------------------------------------------

TDMRobots::TDMRobots(TDM *Owner) : QObject(Owner), FDM(Owner)
{
    // TDM::Robots() finds the object by this name; with another name it would create a second one
    // at each call.
    setObjectName(QStringLiteral("TDMRobots"));
    // The timers are children of this object and go with it. They are created stopped.
    auto makeTimer = [this](void (TDMRobots::*handler)()) {
        auto *t = new QTimer(this);
        connect(t, &QTimer::timeout, this, handler);
        return t;
    };
    TimerRobot = makeTimer(&TDMRobots::TimerRobotTimer);
    TimerRobot2 = makeTimer(&TDMRobots::TimerRobot2Timer);
    TimerFullIntegration = makeTimer(&TDMRobots::TimerFullIntegrationTimer);
    TimerReconnectInterval = makeTimer(&TDMRobots::TimerReconnectIntervalTimer);
    TimerNewDayCheck = makeTimer(&TDMRobots::TimerNewDayCheckTimer);
    // The day check depends on no setting: it looks once a minute from construction on.
    TimerNewDayCheck->setInterval(60000);
    TimerNewDayCheck->start();
    for (int k = 0; k < WatcherKindCount; ++k) {
        FWatchers[k] = new TFolderWatcher(this);
        const auto kind = TWatcherKind(k);
        // The item number is ignored because each of these watchers holds one folder. The delay
        // gives whoever writes the file time to finish.
        connect(FWatchers[k], &TFolderWatcher::changed, this, [this, kind](int) {
            queue(scanDelayMs(), QString::fromLatin1(watcherSpec(kind).key),
                  [kind](TDMRobots *r) { r->runSync(kind); });
        });
    }
    FAutoScan = new TFolderWatcher(this);
    connect(FAutoScan, &TFolderWatcher::changed, this, &TDMRobots::watcherChanged);
    // Starting from today's date keeps the work of a new day from running at program start.
    FRememberedDate = TDM::Today ? TDM::Today().datePart() : TDateTime::today();
}

// Takes the calls still waiting off the process stack. A new key passed to queue() has to be added
// here as well.
TDMRobots::~TDMRobots()
{
    for (int k = 0; k < WatcherKindCount; ++k)
        RemoveFromProcessStack(QString::fromLatin1(watcherSpec(TWatcherKind(k)).key));
    RemoveFromProcessStack(kAutoScanKey);
    RemoveFromProcessStack(kStdScanKey);
    for (const QString &k : timerKeys())
        RemoveFromProcessStack(k);
}

// The setting is in seconds, and a negative one counts as zero: 3 gives 3000.
int TDMRobots::scanDelayMs() const { return std::max(0, AppIniFile()->ScanDirsDelay()) * 1000; }

// Key is what RemoveFromProcessStack later finds the call by. Work receives the robots object as
// its argument, so the lambdas given here should use that and not capture "this", which could be
// gone when they run.
void TDMRobots::queue(int DelayMs, const QString &Key, std::function<void(TDMRobots *)> Work)
{
    // The robots object is the sender: a call that outlives it gets nullptr and does nothing.
    AddToProcessStack(
        this, DelayMs,
        [Work = std::move(Work)](QObject *sender) {
            if (auto *r = qobject_cast<TDMRobots *>(sender))
                Work(r);
        },
        Key);
}

// Reports a missing hook once per key for the life of this object; otherwise each tick of a timer
// would add another notification.
void TDMRobots::notAvailable(const QString &Key, const QString &Caption, const QString &Part)
{
    if (FReported.contains(Key))
        return;
    FReported.insert(Key);
    FDM->CreateNotify(NotAvailableText(Caption, Part), QString(), atError, QString(), 0);
}

// Applies the current settings to timers and watchers; it may be called again whenever they
// change. The guard counts as an active process, so a handler reached meanwhile puts itself off
// instead of working with half-applied settings.
void TDMRobots::CheckTimerProperties()
{
    TActiveProcess guard;
    TMyIniFile *ini = AppIniFile();
    auto apply = [](QTimer *t, int ms) {
        // setInterval already restarts a running timer with the new period, so start() is needed
        // only for a stopped one.
        if (ms > 0) {
            t->setInterval(ms);
            if (!t->isActive())
                t->start();
        } else {
            t->stop();
        }
    };
    apply(TimerRobot, TimerIntervalMs(ini->MailCheckInterval()));
    apply(TimerRobot2, TimerIntervalMs(ini->AutoPackageInterval()));
    // Needs both a command and a period; without a command the interval becomes 0 and the timer
    // stops.
    apply(TimerFullIntegration,
          ini->FullIntegrationCommand() > 0 ? TimerIntervalMs(ini->FullIntegrationPeriod()) : 0);
    apply(TimerReconnectInterval, TimerIntervalMs(ini->ReconnectInterval()));
    for (int k = 0; k < WatcherKindCount; ++k)
        armWatcher(TWatcherKind(k));
    CheckAutoScanDir();
}

// Sets one integration watcher anew from the settings. Errors are caught for each kind, so an
// unusable folder leaves the other watchers armed.
void TDMRobots::armWatcher(TWatcherKind Kind)
{
    const WatcherSpec &spec = watcherSpec(Kind);
    TFolderWatcher *w = FWatchers[Kind];
    TMyIniFile *ini = AppIniFile();
    try {
        const QString path = ini->CheckDirparams((ini->*spec.path)()).trimmed();
        const bool armed = (ini->*spec.checkExists)() && !path.isEmpty() && (ini->*spec.command)() > 0;
        // Stopped and emptied before the test, so a kind that has been switched off ends up
        // without a watched folder.
        w->SetActive(false);
        w->Clear();
        if (!armed)
            return;
        const QString folder = cleanFolder(path);
        forceFolder(folder);
        // The poll interval is at least one second even when the scan delay is zero.
        w->SetPollInterval(std::max(1, ini->ScanDirsDelay()) * 1000);
        w->AddItem(folder);
        w->SetActive(true);
        // Files that were in the folder before the watcher started cause no change event; this
        // first run picks them up.
        queue(0, QString::fromLatin1(spec.key), [Kind](TDMRobots *r) { r->runSync(Kind); });
    } catch (const std::exception &e) {
        // The failure may have come before the watcher was stopped above, so the old folder is
        // dropped from watching here too.
        w->SetActive(false);
        FDM->CreateNotify(errorText(e), QString(), atError, QString::fromUtf8(spec.subject), 0);
    }
}

void TDMRobots::runSync(TWatcherKind Kind)
{
    const WatcherSpec &spec = watcherSpec(Kind);
    // Queued again and not dropped: the folder may see no further change that would bring the call
    // back.
    if (TActiveProcess::Count() != 0) {
        queue(scanDelayMs(), QString::fromLatin1(spec.key), [Kind](TDMRobots *r) { r->runSync(Kind); });
        return;
    }
    // Taken only after the count was tested; the other way round the function would find its own
    // guard and put itself off for ever.
    TActiveProcess guard;
    kw::widgets::UnattendedScope unattended;  // a robot has nobody to answer a window
    if (!*spec.hook) {
        notAvailable(QString::fromLatin1(spec.key), QString::fromUtf8(spec.caption), FrameParts::Integration());
        return;
    }
    (*spec.hook)();
}

void TDMRobots::RunSyncPrice() { runSync(wkPrices); }
void TDMRobots::RunSyncInvoiceWHS() { runSync(wkInvoiceWHS); }
void TDMRobots::RunSyncRefusalWHS() { runSync(wkRefusalWHS); }
void TDMRobots::RunSyncExtDefect() { runSync(wkExtDefect); }
void TDMRobots::RunSyncDefectRTL() { runSync(wkDefectRTL); }

// --- Timers ---------------------------------------------------------------------

void TDMRobots::TimerRobotTimer()
{
    // A tick that meets other work is queued without delay, so it need not wait for a whole
    // further interval.
    if (TActiveProcess::Count() != 0) {
        queue(0, QStringLiteral("TimerRobotTimer"), [](TDMRobots *r) { r->TimerRobotTimer(); });
        return;
    }
    TActiveProcess guard;
    kw::widgets::UnattendedScope unattended;  // a robot has nobody to answer a window
    if (!TDMHooks::RoboDispatchMail) {
        notAvailable(QStringLiteral("RoboDispatchMail"), QStringLiteral("Почтовый робот"), FrameParts::Mail());
        return;
    }
    TDMHooks::RoboDispatchMail();
}

void TDMRobots::TimerRobot2Timer()
{
    if (TActiveProcess::Count() != 0) {
        queue(0, QStringLiteral("TimerRobot2Timer"), [](TDMRobots *r) { r->TimerRobot2Timer(); });
        return;
    }
    TActiveProcess guard;
    kw::widgets::UnattendedScope unattended;  // a robot has nobody to answer a window
    // The setting may have been cleared since the timer was armed. The timer then stops, but this
    // run is still carried out.
    if (TimerIntervalMs(AppIniFile()->AutoPackageInterval()) == 0)
        TimerRobot2->stop();
    if (!TDMHooks::GenerateDataForSubscribers) {
        notAvailable(QStringLiteral("GenerateDataForSubscribers"), QStringLiteral("Создание пакетов"),
                     FrameParts::Mail());
        return;
    }
    QStringList errors;
    std::unique_ptr<TMyWait> wait;
    int hour = 0, minute = 0, second = 0, msec = 0;
    RobotsNow().decodeTime(hour, minute, second, msec);
    // The progress window appears only when the program is in front and the hour is 6 or later.
    // Otherwise wait stays null and the hook gets an empty progress function.
    if (QGuiApplication::applicationState() == Qt::ApplicationActive && hour >= 6)
        wait = std::make_unique<TMyWait>(QStringLiteral("Создание пакетов..."));
    TMyWait *w = wait.get();
    // The lambda holds a bare pointer to the wait window, which is destroyed after the call, so
    // the hook must not keep the function beyond its return.
    std::function<void(int)> progress;
    if (w)
        progress = [w](int v) { w->SetProgressBarPosition(v); };
    TDMHooks::GenerateDataForSubscribers(errors, progress);
    if (w)
        w->HIDE();
    wait.reset();
    if (!errors.isEmpty()) {
        const QString list = errors.join(QStringLiteral("\r\n"));
        FDM->CreateNotify(list + QStringLiteral("\r\n"), QStringLiteral("В ходе выполнения появились ошибки: "),
                          atError, QString(), 0);
        // The notification is not stored when the connection failed the build: the
        // robot's line on standard error and in the start-up log stays all the same.
        kw::widgets::reportUnattended(QStringLiteral("Робот создания пакетов: в ходе выполнения появились ошибки: ") +
                                      list);
    }
}

void TDMRobots::TimerFullIntegrationTimer()
{
    if (TActiveProcess::Count() != 0) {
        queue(0, QStringLiteral("TimerFullIntegrationTimer"), [](TDMRobots *r) { r->TimerFullIntegrationTimer(); });
        return;
    }
    TActiveProcess guard;
    kw::widgets::UnattendedScope unattended;  // a robot has nobody to answer a window
    TMyIniFile *ini = AppIniFile();
    const qint64 f = TimeOfDaySetting(ini->FullIntegrationFirstTimePeriod());
    const qint64 l = TimeOfDaySetting(ini->FullIntegrationLastTimePeriod());
    const qint64 t = RobotsNow().timePart().toMSecs();
    // Outside the window the tick is dropped, not queued; the next one comes after a full
    // interval.
    if (!FullIntegrationWindowOpen(f, l, t))
        return;
    if (!TDMHooks::SyncTrade) {
        notAvailable(QStringLiteral("SyncTrade"), QStringLiteral("Полная интеграция с торговой программой"),
                     FrameParts::Integration());
        return;
    }
    TDMHooks::SyncTrade(false, true, true);
}

void TDMRobots::TimerReconnectIntervalTimer()
{
    // Unlike the other timers this one simply skips its turn: reconnecting is routine and the next
    // tick will do.
    if (TActiveProcess::Count() != 0)
        return;
    // Reconnecting drops the row locks this workstation holds for the mail work.
    for (QObject *child : FDM->children())
        if (child->objectName().startsWith(QLatin1String("LOCKERS-")))
            return;
    TActiveProcess guard;
    kw::widgets::UnattendedScope unattended;  // a robot has nobody to answer a window
    // A connection the server dropped is a lost connection: said, and restored by
    // the connection itself (which says so too), not closed and opened in silence.
    if (FDM->DB->isConnectionLost() || (FDM->DB->connected() && !FDM->DB->ping()))
        return;
    // Remembered before closing, so that a connection which was not open is not opened here.
    const bool wasConnected = FDM->DB->connected();
    FDM->DB->close();
    if (wasConnected)
        FDM->DB->open();
}

void TDMRobots::TimerNewDayCheckTimer()
{
    const TDateTime today = TDM::Today ? TDM::Today().datePart() : TDateTime::today();
    // Strictly later: a clock set back does nothing. With the 10th remembered, neither the 9th nor
    // the 10th counts; the 11th does.
    if (!(today > FRememberedDate))
        return;
    if (TActiveProcess::Count() != 0) {
        queue(0, QStringLiteral("TimerNewDayCheckTimer"), [](TDMRobots *r) { r->TimerNewDayCheckTimer(); });
        return;
    }
    TActiveProcess guard;
    kw::widgets::UnattendedScope unattended;  // a robot has nobody to answer a window
    // Set after the deferral, so that a delayed change of day is not lost, and before the work, so
    // that a failure is reported once and not repeated each minute.
    FRememberedDate = today;
    try {
        FDM->SaveDaySID();
        FDM->DeleteOldMailFromDB();
    } catch (const std::exception &e) {
        CreateHintE(QStringLiteral("Ошибка при смене даты: ") + errorText(e), QString(), 180);
    }
}

// --- Scanned folders ----------------------------------------------------------------

void TDMRobots::CheckAutoScanDir()
{
    try {
        TClientDataSet list;
        FDM->GetAutoScanDirIni(&list);
        const QString stdDir = AppIniFile()->StdScanDir().trimmed();
        // Watching stops and pending scans go before the items are cleared: both name a folder by
        // its index in FScanItems, and an old index could point at a different folder in the new
        // list.
        FAutoScan->SetActive(false);
        RemoveFromProcessStack(kAutoScanKey);
        RemoveFromProcessStack(kStdScanKey);
        FAutoScan->Clear();
        FScanItems.clear();
        if (list.RecordCount() == 0 && stdDir.isEmpty())
            return;
        FAutoScan->SetPollInterval(std::max(1, AppIniFile()->ScanDirsDelay()) * 1000);
        const QString settings = SettingsFolder();
        // Counts rows of the list, those with an empty folder included, and names the state files.
        // With rows 0 and 2 filled, the files are AutoScanDir0.ini and AutoScanDir2.ini, while the
        // indexes in FScanItems are 0 and 1.
        int record = 0;
        list.First();
        while (!list.Eof()) {
            const QString dir = list.FieldByName(QString::fromLatin1(kFieldDirName)).AsString().trimmed();
            if (!dir.isEmpty()) {
                TScanItem item;
                item.Record = record;
                item.Folder = cleanFolder(dir);
                item.AliasName = list.FieldByName(QString::fromLatin1(kFieldAliasName)).AsString();
                item.DirCommand = list.FieldByName(QString::fromLatin1(kFieldDirCommand)).AsInteger();
                item.DirFileName = list.FieldByName(QString::fromLatin1(kFieldDirFileName)).AsString();
                item.StateFile = settings + QStringLiteral("AutoScanDir") + QString::number(record) +
                                 QStringLiteral(".ini");
                item.NamedFile = settings + QStringLiteral("AutoScanDir") + QString::number(record) +
                                 QStringLiteral(".named");
                // A folder that cannot be made is reported; the other folders are watched.
                try {
                    forceFolder(item.Folder);
                    // Added to the watcher first: if that throws, the item is not stored either,
                    // so watcher numbers and FScanItems indexes stay equal. watcherChanged depends
                    // on this.
                    FAutoScan->AddItem(item.Folder);
                    FScanItems.push_back(item);
                    const int index = int(FScanItems.size()) - 1;
                    // A first scan finds files that arrived while nothing was watching.
                    queue(scanDelayMs(), kAutoScanKey, [index](TDMRobots *r) { r->RunAutoScanDir(index); });
                } catch (const std::exception &e) {
                    FDM->CreateNotify(errorText(e), QString(), atError, kAutoScanSubject, 0);
                }
            }
            ++record;
            list.Next();
        }
        if (!stdDir.isEmpty()) {
            TScanItem item;
            // The auto-mail folder comes last, so its index equals the number of listed folders
            // accepted before it: after two of them it is 2 and its record is AutoScanDirStd2.ini.
            item.Std = true;
            item.Folder = cleanFolder(AppIniFile()->CheckDirparams(stdDir));
            const int index = int(FScanItems.size());
            item.StateFile = settings + QStringLiteral("AutoScanDirStd") + QString::number(index) +
                             QStringLiteral(".ini");
            item.NamedFile = settings + QStringLiteral("AutoScanDirStd") + QString::number(index) +
                             QStringLiteral(".named");
            try {
                forceFolder(item.Folder);
                FAutoScan->AddItem(item.Folder);
                FScanItems.push_back(item);
                queue(scanDelayMs(), kStdScanKey, [index](TDMRobots *r) { r->RunStdAutoScanDir(index); });
            } catch (const std::exception &e) {
                FDM->CreateNotify(errorText(e), QString(), atError, kAutoScanSubject, 0);
            }
        }
        try {
            FAutoScan->SetActive(true);
        } catch (const std::exception &e) {
            // The folders that could be watched stay watched.
            FDM->CreateNotify(errorText(e), QString(), atError, kAutoScanSubject, 0);
        }
    } catch (const std::exception &e) {
        FAutoScan->SetActive(false);
        FDM->CreateNotify(errorText(e), QString(), atError, kAutoScanSubject, 0);
    }
}

void TDMRobots::watcherChanged(int Item)
{
    // The watcher's item number serves directly as an index into FScanItems; a number outside the
    // current list is ignored.
    if (Item < 0 || Item >= int(FScanItems.size()))
        return;
    if (FScanItems[size_t(Item)].Std) {
        // A fresh change gives the files skipped earlier in this run another chance.
        FStdSkipped.clear();
        queue(scanDelayMs(), kStdScanKey, [Item](TDMRobots *r) { r->RunStdAutoScanDir(Item); });
    } else {
        queue(scanDelayMs(), kAutoScanKey, [Item](TDMRobots *r) { r->RunAutoScanDir(Item); });
    }
}

void TDMRobots::RunAutoScanDir(int Item)
{
    // A deferred call may arrive after the list was rebuilt, when its index is gone or belongs to
    // the auto-mail folder.
    if (Item < 0 || Item >= int(FScanItems.size()) || FScanItems[size_t(Item)].Std)
        return;
    if (TActiveProcess::Count() != 0) {
        queue(scanDelayMs(), kAutoScanKey, [Item](TDMRobots *r) { r->RunAutoScanDir(Item); });
        return;
    }
    // A copy, not a reference: a command started below could lead to CheckAutoScanDir, which
    // clears FScanItems.
    const TScanItem item = FScanItems[size_t(Item)];
    TWaitCursor cursor;
    TActiveProcess guard;
    kw::widgets::UnattendedScope unattended;  // a robot has nobody to answer a window
    try {
        // A name that is not UTF-8 is named once and left where it is; it never keeps
        // the folder busy.
        QStringList others;
        // With false, links to files are listed like files here; the auto-mail scan leaves them
        // out.
        const QStringList listing = ListScanStateLines(item.Folder, &others, false);
        QMap<QString, QString> skipped;
        QSet<QString> present;
        for (const QString &l : listing)
            present.insert(ScanStateLinePath(l));
        // Put into present as well, since reportSkipped forgets a name that is not there and would
        // report it at each scan.
        for (const QString &path : others) {
            skipped.insert(path, path);
            present.insert(path);
        }
        reportSkipped(item, skipped, present);
        const TNewFiles found = FindNewFiles(listing, ReadScanState(item.StateFile));
        // Asks for another pass, because the folder may not change again although files of another
        // folder or still being written are waiting.
        if (found.Busy)
            queue(scanDelayMs(), kAutoScanKey, [Item](TDMRobots *r) { r->RunAutoScanDir(Item); });
        // Recorded before the hand-over: a failing command must not run again
        // on every change of the folder.
        WriteScanState(item.StateFile, found.Kept + found.TakenLines);
        if (found.Taken.isEmpty())
            return;
        // The command gets all files of the pass in one string, such as "/in/a.txt;/in/b.txt".
        const QString fileList = found.Taken.join(u';');
        QVariantMap vars;
        vars.insert(QStringLiteral("FileNameList"), fileList);
        vars.insert(QStringLiteral("AliasName"), item.AliasName);
        // This is the watched folder, with its trailing slash, even when the files lie in a
        // sub-folder.
        vars.insert(QStringLiteral("DirName"), withSeparator(item.Folder));
        switch (item.DirCommand) {
        case 1: {
            // The program is started with its file name alone; vars reach only the two script
            // commands. As with ShellExecute, a result above 32 means that it started. After a
            // failure the files stay recorded and are not offered again until they change.
            const quint32 rc = FileExecute(item.DirFileName);
            if (rc <= 32)
                throw kw::Exception(QStringLiteral("Не удалось запустить \"%1\" (код %2)")
                                        .arg(item.DirFileName)
                                        .arg(rc));
            break;
        }
        case 2:
            if (!TDMHooks::RunActiveScriptFile) {
                notAvailable(QStringLiteral("RunActiveScriptFile"), QStringLiteral("Сценарии Windows Script"),
                             QStringLiteral("Сценарии"));
                return;
            }
            TDMHooks::RunActiveScriptFile(unquoted(item.DirFileName), vars);
            break;
        case 3:
            if (!TDMHooks::RunEngineScriptFile) {
                notAvailable(QStringLiteral("RunEngineScriptFile"), QStringLiteral("Сценарии"),
                             QStringLiteral("Сценарии"));
                return;
            }
            TDMHooks::RunEngineScriptFile(unquoted(item.DirFileName), vars);
            break;
        // With any other command number the files are recorded as seen and nothing is run.
        default:
            break;
        }
    } catch (const std::exception &e) {
        FDM->CreateNotify(errorText(e), QString(), atError, kDirErrorSubject, 0);
    }
}

// Tries the folder name as a subscriber code, then as an organisation name, then as an
// organisation id, and the first non-zero hit wins: folder "15" goes to the subscriber with code
// 15 before the organisation whose id is 15. Codes and names are compared in upper case. A result
// of 0 is a valid recipient only with Found true, the exchange server; with Found false there is
// none.
qint64 TDMRobots::stdRecipient(const QString &FolderName, bool &Found)
{
    Found = true;
    if (!FolderName.isEmpty()) {
        const kw::Variant byCode = FDM->QueryValue(
            QStringLiteral("select first 1 ID_SUBSCRIBER from subscriber_codes where upper(CODE) = :CODE"),
            TParamValues{FolderName.toUpper()});
        if (!byCode.isNull() && byCode.toInt64() != 0)
            return byCode.toInt64();
        const kw::Variant byName = FDM->QueryValue(
            QStringLiteral("select first 1 id from org where upper(name) = :p_name"), TParamValues{FolderName.toUpper()});
        if (!byName.isNull() && byName.toInt64() != 0)
            return byName.toInt64();
        bool numeric = false;
        const qint64 n = FolderName.toLongLong(&numeric);
        if (numeric && n != 0) {
            const kw::Variant byId =
                FDM->QueryValue(QStringLiteral("select first 1 id from org where ID = :p_id"), TParamValues{n});
            if (!byId.isNull() && byId.toInt64() != 0)
                return byId.toInt64();
        }
        Found = false;
        return 0;
    }
    // Reached only for files lying directly in the auto-mail folder. A folder name that matches
    // nobody does not fall back to the default subscriber.
    if (const qint64 def = AppIniFile()->StdScanSubscriber(); def != 0)
        return def;
    // Without a default subscriber the files go to the exchange server when allowed.
    Found = AppIniFile()->StdScanUseTolmarServer();
    return 0;
}

namespace {

// The modification time (ms) and size a state line records; false for a line without them.
bool stampOfLine(const QString &line, qint64 &mtimeMs, qint64 &size)
{
    // Both separators are looked for from the end. A colon before the last "?" belongs to the
    // path, as in "/in/a:b?", which has no stamp and is rejected.
    const qsizetype q = line.lastIndexOf(u'?');
    const qsizetype c = line.lastIndexOf(u':');
    if (q < 0 || c < q)
        return false;
    bool timeOk = false, sizeOk = false;
    mtimeMs = QStringView(line).mid(q + 1, c - q - 1).toLongLong(&timeOk);
    size = QStringView(line).mid(c + 1).toLongLong(&sizeOk);
    return timeOk && sizeOk;
}

// The outcome decides what the scan does: Read is sent, Gone is dropped silently, Changed asks for
// another scan, and Outside and Unreadable are named to the user and left in place.
enum class TMailRead { Read, Gone, Changed, Outside, Unreadable };

// Reads the version of an auto-mail file its state line names: opened without
// following a link, it must still resolve inside the folder (Root, canonical), be a
// regular file and keep the listed stamp until it is read to its end.
TMailRead readMailFile(const QString &Path, const QString &Line, const QString &Root, QByteArray &Bytes, int &Error)
{
    // O_NONBLOCK keeps the open from hanging on a pipe without a writer.
    const int fd = ::open(QFile::encodeName(Path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        Error = errno;
        // With O_NOFOLLOW, ELOOP is what a link as the last part of the path gives.
        return Error == ENOENT ? TMailRead::Gone : Error == ELOOP ? TMailRead::Outside : TMailRead::Unreadable;
    }
    // Closes the descriptor on each way out. The QFile below is opened with DontCloseHandle so
    // that it is not closed twice and can still be examined after reading.
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // The entry in /proc names the file really opened, with links in its parent folders resolved.
    // The added slash matters: for Root "/in" the file "/in/a" passes and "/input/a" does not.
    // Root is empty when the folder no longer exists, and then nothing passes.
    const QString resolved = QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(fd)).symLinkTarget();
    if (Root.isEmpty() || !resolved.startsWith(Root + u'/'))
        return TMailRead::Outside;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return TMailRead::Outside;
    // The stamp is taken from the descriptor, so it describes the bytes about to be read even if
    // the name has since been given to another file.
    if (stateLineOf(Path, st) != Line)
        return TMailRead::Changed;
    QFile f;
    if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return TMailRead::Changed;
    Bytes = f.readAll();
    // Examined again after reading: a changed stamp shows a write in the meantime, and a differing
    // length an incomplete read. Bytes may be filled even so, and counts only with Read.
    if (f.error() != QFileDevice::NoError || ::fstat(fd, &st) != 0 || stateLineOf(Path, st) != Line ||
        Bytes.size() != qint64(st.st_size))
        return TMailRead::Changed;
    return TMailRead::Read;
}

// The record of the auto-mail entries already named, one line per entry: "N " and its
// path, or "P <id> " and its path for an entry whose notice was being stored into the
// notification row <id> (0: no id could be taken). A run stopped between the notice and
// the complete record leaves such lines; the next scan counts them as named only when
// that row is there. Paths are UTF-8, with "%", CR and LF written as %25, %0D and %0A.
struct TNamedRecord
{
    QSet<QString> Named;
    QHash<qint64, QStringList> Pending;
};

// A record that cannot be opened gives an empty result, and lines of neither form are passed over.
TNamedRecord readNamedRecord(const QString &file)
{
    TNamedRecord r;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return r;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.startsWith("N ")) {
            r.Named.insert(QString::fromUtf8(kw::unescapeNameBytes(QString::fromUtf8(line.mid(2)))));
        } else if (line.startsWith("P ")) {
            // For "P 57 /in/a" the second space is at 4, so the id is the two characters from 2
            // and the path begins at 5. Without that space ok stays false and the line is ignored.
            const qsizetype space = line.indexOf(' ', 2);
            bool ok = false;
            const qint64 id = space < 0 ? 0 : line.mid(2, space - 2).toLongLong(&ok);
            if (ok)
                r.Pending[id] << QString::fromUtf8(kw::unescapeNameBytes(QString::fromUtf8(line.mid(space + 1))));
        }
    }
    return r;
}

// Replaces the record as a whole: a run stopped while writing leaves the previous one.
void writeNamedRecord(const QString &file, const QSet<QString> &named, qint64 pendingId, const QStringList &pending)
{
    // Sorted because a QSet has no fixed order; the same names then give the same file.
    QStringList paths(named.begin(), named.end());
    paths.sort();
    QByteArray data;
    for (const QString &path : paths)
        data += "N " + kw::escapeNameBytes(path.toUtf8()).toUtf8() + '\n';
    for (const QString &path : pending)
        data += "P " + QByteArray::number(pendingId) + ' ' + kw::escapeNameBytes(path.toUtf8()).toUtf8() + '\n';
    WriteFileWhole(file, data);
}

}  // namespace

// Tells the user once about each entry that was left out. The order carries the guarantee: the new
// paths are first recorded as pending with the id of the notice, then the notice is stored under
// that id, and last the record is written without pending lines. After a stop in between, the next
// scan looks the id up: with the row there the paths count as named, otherwise they are reported
// again.
void TDMRobots::reportSkipped(const TScanItem &Item, const QMap<QString, QString> &Skipped,
                              const QSet<QString> &Present)
{
    const TNamedRecord record = readNamedRecord(Item.NamedFile);
    QSet<QString> named = record.Named;
    named.unite(FNamed.value(Item.NamedFile));  // should the record not have been written
    // Entries whose notice a stopped run was storing are named when its row is there.
    for (auto it = record.Pending.cbegin(); it != record.Pending.cend(); ++it) {
        bool stored = false;
        try {
            stored = it.key() != 0 &&
                     FDM->QueryValue(QStringLiteral("select count(*) from notify_logs where id = :id"),
                                     TParamValues{it.key()})
                             .toInt64() > 0;
        } catch (const std::exception &) {
            stored = false;  // not known: named again rather than never
        }
        if (stored)
            for (const QString &path : it.value())
                named.insert(path);
    }
    // An entry gone from the folder is forgotten: should it come back, it is named again.
    for (auto it = named.begin(); it != named.end();)
        it = Present.contains(*it) ? std::next(it) : named.erase(it);
    // fresh holds the paths, which go into the record; shown holds the text for the user, which
    // may add the system's error message.
    QStringList fresh, shown;
    for (auto it = Skipped.cbegin(); it != Skipped.cend(); ++it)
        if (!named.contains(it.key())) {
            fresh << it.key();
            shown << it.value();
        }
    // A record that cannot be written is reported once per run of this object; after that only
    // FNamed, in memory, keeps entries from being named repeatedly.
    const auto write = [&](qint64 pendingId, const QStringList &pending) {
        try {
            writeNamedRecord(Item.NamedFile, named, pendingId, pending);
        } catch (const std::exception &e) {
            if (!FNamedUnwritten) {
                FNamedUnwritten = true;
                FDM->CreateNotify(errorText(e), QString(), atError, kDirErrorSubject, 0);
            }
        }
    };
    if (!fresh.isEmpty()) {
        // The notice's row id is recorded with the entries before the notice is stored.
        qint64 id = 0;
        try {
            id = FDM->QueryValue(QStringLiteral("select next value for gen_super from rdb$database"), FDM->trWrite)
                     .toInt64();
        } catch (const std::exception &) {
            id = 0;  // no database: the notice cannot be stored either, and the next scan names them again
        }
        write(id, fresh);
        const QString text =
            (Item.Std ? QStringLiteral("Из каталога автоматической отправки \"%1\" не отправлено файлов: %2 "
                                       "(символические ссылки, то, что не является обычным файлом внутри "
                                       "каталога, и файлы, которые не удалось прочитать, не отправляются и не "
                                       "удаляются): %3")
                      : QStringLiteral("Из каталога \"%1\" не передано файлов: %2 (файлы и папки, имена которых не "
                                       "в кодировке UTF-8, команде каталога не передаются и остаются на месте; "
                                       "байты вне UTF-8 записаны как %XX): %3"))
                .arg(Item.Folder)
                .arg(shown.size())
                .arg(shown.join(QStringLiteral(", ")));
        // Stored under the id already recorded, by which a later scan can find the row.
        FDM->CreateNotify(text, QString(), atError, kDirErrorSubject, 0, id);
        CreateHintW(text);
        try {
            TLogFile(ScanDirsLogFile(), false, kScanDirsLogLimit).WriteLines({text});
        } catch (const std::exception &e) {
            if (!FLogUnwritten) {
                FLogUnwritten = true;
                FDM->CreateNotify(errorText(e), QString(), atError, kDirErrorSubject, 0);
            }
        }
        for (const QString &path : fresh)
            named.insert(path);
    }
    // Kept in memory too, whether or not the record could be written.
    FNamed.insert(Item.NamedFile, named);
    // Writes only when something differs from the file, so a quiet folder is not rewritten at each
    // scan. The empty list removes the pending lines.
    if (named != record.Named || !record.Pending.isEmpty() || !fresh.isEmpty())
        write(0, {});
}

// Sends the settled files of the auto-mail folder. One pass takes files of a single folder, so one
// message has one recipient, and other folders follow in queued passes. The contents are read and
// checked against the listing, packed into a ZIP in memory and stored in the outbox by the hook;
// only then are the sent versions deleted. An error before that point leaves the files where they
// are.
void TDMRobots::RunStdAutoScanDir(int Item)
{
    if (Item < 0 || Item >= int(FScanItems.size()) || !FScanItems[size_t(Item)].Std)
        return;
    if (TActiveProcess::Count() != 0) {
        queue(scanDelayMs(), kStdScanKey, [Item](TDMRobots *r) { r->RunStdAutoScanDir(Item); });
        return;
    }
    const TScanItem item = FScanItems[size_t(Item)];
    TWaitCursor cursor;
    TActiveProcess guard;
    kw::widgets::UnattendedScope unattended;  // a robot has nobody to answer a window
    try {
        // Unlike the record of a listed folder, this one receives only versions that were sent but
        // could not be deleted.
        QSet<QString> recorded = ReadScanState(item.StateFile);
        // No link is followed: a link, or anything that is not a regular file of the
        // folder, is named once and left where it is.
        QStringList others;
        QStringList listing = ListScanStateLines(item.Folder, &others);
        // The canonical form is needed because readMailFile compares it with a path in which links
        // are already resolved.
        const QString root = QDir(item.Folder).canonicalPath();
        QSet<QString> listed;
        for (const QString &l : listing)
            listed.insert(ScanStateLinePath(l));
        FStdSettling.KeepOnly(listed);
        QMap<QString, QString> skipped;  // path -> how it is named
        // Copied from the full listing before skipped versions are removed from it, so an entry
        // named earlier is not forgotten while its file is still there.
        QSet<QString> present = listed;
        for (const QString &path : others) {
            skipped.insert(path, path);
            present.insert(path);
        }
        // Files skipped earlier in this run (no subscriber, failed save) wait
        // for the next change of the folder.
        listing.erase(std::remove_if(listing.begin(), listing.end(),
                                     [this](const QString &l) { return FStdSkipped.contains(l); }),
                      listing.end());
        // The test passed to FindNewFiles gets the path alone; this leads back to the stamp seen
        // in the listing.
        QHash<QString, QString> lineOf;
        for (const QString &l : listing)
            lineOf.insert(ScanStateLinePath(l), l);
        // Only whole files: none that another process holds locked, and only once they
        // have stayed the same for the settle time of the integration folders.
        const qint64 settle = std::max(0, AppIniFile()->IntegrationFileSettleTime());
        // One reading of the clock serves the whole pass. A file dated in the future gives a
        // negative age below.
        const qint64 wallNow = QDateTime::currentMSecsSinceEpoch();
        // Starts as the scan delay, at least 1 ms, and is handed to Settled with each file; what
        // it holds afterwards is the delay of the next pass.
        qint64 retryMs = std::max(1, scanDelayMs());
        const TNewFiles found = FindNewFiles(listing, recorded, [&](const QString &path) {
            // A file that cannot be read is named (it counts as held by another process below).
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            // ELOOP means that the file became a link after the listing. One that vanished is not
            // named, but like the others it makes the pass busy.
            if (fd < 0) {
                const int error = errno;
                if (error == ELOOP)
                    skipped.insert(path, path);
                else if (error != ENOENT)
                    skipped.insert(path, QStringLiteral("%1 (%2)").arg(path, kw::SystemErrorText(error)));
                return false;
            }
            ::close(fd);
            if (FileLockedByWriter(path))
                return false;
            qint64 mtime = 0, size = 0;
            if (!stampOfLine(lineOf.value(path), mtime, size))
                return false;
            return FStdSettling.Settled(path, mtime, size, wallNow - mtime, settle, retryMs);
        });
        bool busy = found.Busy;
        // Each file as it is now read, the version listed only.
        QStringList taken, takenLines;
        QList<QByteArray> contents;
        for (int i = 0; i < found.Taken.size(); ++i) {
            QByteArray bytes;
            int error = 0;
            // Only files read whole enter taken, takenLines and contents, which are filled
            // together and share their index from here on.
            switch (readMailFile(found.Taken[i], found.TakenLines[i], root, bytes, error)) {
            case TMailRead::Read:
                taken << found.Taken[i];
                takenLines << found.TakenLines[i];
                contents << bytes;
                break;
            case TMailRead::Gone:
                break;
            case TMailRead::Changed:
                busy = true;  // a new version: whole again only after the settle time
                break;
            case TMailRead::Outside:
                skipped.insert(found.Taken[i], found.Taken[i]);
                break;
            case TMailRead::Unreadable:
                skipped.insert(found.Taken[i], QStringLiteral("%1 (%2)").arg(found.Taken[i], kw::SystemErrorText(error)));
                break;
            }
        }
        // Called after the reading, which may add entries, and before the early returns, so that
        // entries are named even when nothing can be sent.
        reportSkipped(item, skipped, present);
        // The delay is a 64-bit value and queue() takes an int, hence the cap.
        if (busy)
            queue(int(std::min<qint64>(retryMs, INT_MAX)), kStdScanKey,
                  [Item](TDMRobots *r) { r->RunStdAutoScanDir(Item); });
        // Only the unchanged files stay recorded until the message is stored.
        WriteScanState(item.StateFile, found.Kept);
        if (taken.isEmpty())
            return;
        // The recipient: the first folder below the auto-mail folder.
        const QString rootSlash = withSeparator(item.Folder);
        // For the folder "/mail" and files in "/mail/A12/sub", mid(6) gives "A12/sub" and its
        // first section "A12". Files directly in "/mail" give an empty name, which leads to the
        // default subscriber.
        const QString relative =
            found.Folder.size() > item.Folder.size() ? found.Folder.mid(rootSlash.size()) : QString();
        const QString folderName = relative.section(u'/', 0, 0);
        bool known = false;
        const qint64 recipient = stdRecipient(folderName, known);
        if (!known) {
            // Whole state lines are remembered, so these versions wait until the folder changes,
            // while a new version is tried at once.
            for (const QString &l : takenLines)
                FStdSkipped.insert(l);
            // Upper case matches the comparison in stdRecipient: "a12" and "A12" give one warning.
            // Files without a sub-folder have a key of their own.
            const QString key = folderName.isEmpty() ? QStringLiteral("\x01") : folderName.toUpper();
            if (!FWarnedCodes.contains(key)) {
                FWarnedCodes.insert(key);
                if (folderName.isEmpty())
                    CreateHintW(QStringLiteral("Не указан подписчик по умолчанию"));
                else
                    CreateHintW(QStringLiteral("Не могу найти подписчика с кодом \"%1\"").arg(folderName));
            }
            return;
        }
        if (!TDMHooks::SaveOutgoingMessage) {
            for (const QString &l : takenLines)
                FStdSkipped.insert(l);
            notAvailable(QStringLiteral("SaveOutgoingMessage"), QStringLiteral("Автоматическая отправка файлов"),
                         FrameParts::Mail());
            return;
        }
        QByteArray zip;
        {
            // Entry names are relative to the recipient's folder: "/mail/A12/sub/a.txt" is packed
            // as "sub/a.txt".
            const QDir base(folderName.isEmpty() ? item.Folder : rootSlash + folderName);
            QList<TZipBytesEntry> entries;
            for (int i = 0; i < taken.size(); ++i) {
                qint64 mtime = 0, size = 0;
                // The archive gets the time of the listed version, which is the one whose bytes
                // were read.
                stampOfLine(takenLines[i], mtime, size);
                entries.append({base.relativeFilePath(taken[i]), contents[i], QDateTime::fromMSecsSinceEpoch(mtime)});
            }
            contents.clear();
            QBuffer buffer(&zip);
            buffer.open(QIODevice::ReadWrite);
            ZipAddBytesList(QString(), &buffer, entries, 6, atZip);
        }
        try {
            TDMHooks::SaveOutgoingMessage(recipient, QStringLiteral("auto_mail"),
                                          taken.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"),
                                          QStringLiteral("auto_mail_file.zip"), zip);
        } catch (...) {
            // Nothing was sent: the files stay where they are, unrecorded.
            for (const QString &l : takenLines)
                FStdSkipped.insert(l);
            // Passed on to the outer handler, which notifies the user.
            throw;
        }
        // Stored in the outbox: the versions it holds go. A file changed since stays, to
        // be sent as the new version it is; one that cannot be deleted is recorded so
        // that it is not sent twice.
        QStringList stuck;
        for (int i = 0; i < taken.size(); ++i) {
            struct stat st {};
            const QByteArray name = QFile::encodeName(taken[i]);
            // The name is examined anew without following a link; only the very version that was
            // sent may be deleted.
            if (::lstat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode) || stateLineOf(taken[i], st) != takenLines[i])
                continue;
            // ENOENT means that somebody else has already removed the file, which is just as good.
            if (::unlink(name.constData()) != 0 && errno != ENOENT)
                stuck << takenLines[i];
        }
        // The record is replaced as a whole, so the kept lines have to be written again with the
        // new ones.
        if (!stuck.isEmpty())
            WriteScanState(item.StateFile, found.Kept + stuck);
        CreateHintI(QStringLiteral("Пакет сохранен в исходящей почте"));
    } catch (const std::exception &e) {
        FDM->CreateNotify(errorText(e), QString(), atError, kDirErrorSubject, 0);
    }
}

// --- TDM ------------------------------------------------------------------------------

TDMRobots *TDM::Robots()
{
    // Created at the first call and found by its name afterwards; as a child of the data module it
    // is destroyed with it.
    auto *r = findChild<TDMRobots *>(QStringLiteral("TDMRobots"), Qt::FindDirectChildrenOnly);
    return r ? r : new TDMRobots(this);
}

void TDM::CheckTimerProperties() { Robots()->CheckTimerProperties(); }

void TDM::CheckAutoScanDir() { Robots()->CheckAutoScanDir(); }

// Leaves the dataset open whatever happens: with the stored list, with a new empty one that is
// saved at once when there is no file, or with an empty one after an error.
void TDM::GetAutoScanDirIni(TClientDataSet *DataSet)
{
    if (!DataSet)
        return;
    const QString path = AutoScanDirFileName();
    try {
        DataSet->Close();
        if (QFileInfo::exists(path)) {
            DataSet->LoadFromFile(path);
            // A readable file that lacks a field is treated as damaged, so callers can count on
            // all four fields.
            for (const char *name : {kFieldDirName, kFieldAliasName, kFieldDirCommand, kFieldDirFileName})
                if (!DataSet->FindField(QString::fromLatin1(name)))
                    throw kw::Exception(QStringLiteral("В файле \"%1\" нет поля %2").arg(path, QString::fromLatin1(name)));
        } else {
            CreateAutoScanDirFields(*DataSet);
            DataSet->CreateDataSet();
            SaveAutoScanDirIni(DataSet);
        }
    } catch (const std::exception &e) {
        // The damaged file stays as it is until the list is saved again.
        CreateHintE(QStringLiteral("Ошибка при просмотре настроек параметров сканирования каталогов: \r") +
                        errorText(e),
                    QString(), 0);
        // Drops whatever a failed load left behind before the empty list is built.
        DataSet->Close();
        CreateAutoScanDirFields(*DataSet);
        DataSet->CreateDataSet();
    }
    // Later edits then go straight into the data and no change log is kept, so a saved list holds
    // just its current rows.
    DataSet->LogChanges = false;
}

void TDM::SaveAutoScanDirIni(TClientDataSet *DataSet)
{
    if (!DataSet)
        return;
    // Posts a row still being edited; without it the last change could be missing from the saved
    // list.
    DataSet->CheckBrowseMode();
    // The list is built in memory first, so an error while it is produced leaves the stored file
    // untouched.
    QByteArray packet;
    {
        QBuffer buffer(&packet);
        buffer.open(QIODevice::WriteOnly);
        DataSet->SaveToStream(buffer, dfXML);
    }
    ForceSettingsFolder();
    // The list names commands that run by themselves: only its owner may change it.
    WriteFileWhole(AutoScanDirFileName(), packet, true);
}

// Connects this unit to the data module and has to run before the hook is used. The lambda
// captures nothing and works on the module it is given, whose robots object is created by the
// first call.
void InstallDataModuleTimers()
{
    TDMHooks::CheckTimerProperties = [](TDM *dm) { dm->CheckTimerProperties(); };
}
