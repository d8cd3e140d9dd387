#pragma once

// The unattended work of the data module: the mail robot, the package robot,
// the full integration inside its daily window, the periodic reconnect, the
// new-day check, and the watched exchange folders.
//
// Every handler runs on the main thread behind the active-operation guard:
// a timer that fires while a long operation runs queues itself on the
// deferred-call queue (the reconnect timer skips its turn), a watcher change
// queues its hand-over ScanDirsDelay seconds later, and the queue fires only
// while nothing else runs. Each piece of work holds a TActiveProcess.
//
// The scanned folders: a list of folders (AutoScanFiles.v2.xml in the
// settings folder), each with the command that takes its new files, plus the
// auto-mail folder StdScanDir, whose new files are mailed to the subscriber
// named by their first sub-folder (its external code). A scan state file per
// watched item records the files already handed over, one line per file:
// full path, "?", modification time in ms, ":" and size. Beside each state file
// a second file records the entries the folder does not hand on and has already
// named (in every folder names that are not UTF-8; in the auto-mail folder also
// links, what is no regular file and unreadable files), so that each is named
// once, in a notification row, an alert and a line of the log "scandirs.log",
// for as long as it lies there, across restarts.

#include "core/kwWholeFileUnit.h"
#include "platform/rtl/DateTime.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class QTimer;
class TClientDataSet;
class TDM;
class TFolderWatcher;

// The largest timer interval in minutes (32-bit milliseconds).
inline constexpr int MaxTimerIntervalMinutes = 35791;
// Minutes as a timer interval in ms: 0 and negatives give 0 (off), values
// above MaxTimerIntervalMinutes are limited to it.
int TimerIntervalMs(int Minutes);

// A time-of-day setting ("hh:nn" or "hh:nn:ss") in ms since midnight; -1 when
// it is empty or unreadable.
qint64 TimeOfDaySetting(const QString &Value);
// Whether the full integration runs at time of day T with the window from F
// to L (all in ms since midnight, -1 = unset); the window may wrap past
// midnight.
bool FullIntegrationWindowOpen(qint64 F, qint64 L, qint64 T);

// The clock of the robots' time of day (tests set their own; an empty
// function restores the system clock).
void SetRobotsClock(std::function<TDateTime()> Clock);
TDateTime RobotsNow();

// The scanned-folder list's file and its fields.
QString AutoScanDirFileName();  // settings folder + "AutoScanFiles.v2.xml"
void CreateAutoScanDirFields(TClientDataSet &Table);

// --- Finding new files -------------------------------------------------------

// One line of a scan state file for a file.
QString ScanStateLine(const QString &FilePath);
// Every file of the folder and its sub-folders as state lines, sorted. Links to
// folders are never followed. An entry whose name is not UTF-8 (a file, or a folder
// with all it holds) is never listed: with Skipped given it is named there (its
// path with the bytes outside UTF-8 as %XX, followed by the reason; sorted). Links
// to files are followed unless Skipped is given with NameNonFiles: then no link is
// followed, and what is no regular file or folder (links, pipes, devices) is named
// there too instead of listed.
QStringList ListScanStateLines(const QString &Folder, QStringList *Skipped = nullptr, bool NameNonFiles = true);
// The log of the scanned folders ("scandirs.log" of the logs folder): one line for
// each entry a folder does not hand on, when it is named.
QString ScanDirsLogFile();
// The lines of a state file (an unreadable or missing file gives none).
QSet<QString> ReadScanState(const QString &StateFile);
// Writes the lines (sorted) to the state file, replacing it as a whole.
void WriteScanState(const QString &StateFile, QStringList Lines);
// The full path part of a state line.
QString ScanStateLinePath(const QString &Line);

struct TNewFiles
{
    QString Folder;           // folder of the files taken (empty when none)
    QStringList Taken;        // full paths of the new files taken by this call
    QStringList TakenLines;   // their state lines
    QStringList Kept;         // state lines of unchanged files
    bool Busy = false;        // something was left for a later call
};
// Compares the listing with the recorded lines: new or changed files of the
// first new file's folder that can be opened exclusively are taken; those of
// other folders or still in use are left for a later call. CanTake decides
// whether a file is free (the exclusive-open test when empty).
TNewFiles FindNewFiles(const QStringList &Listing, const QSet<QString> &Recorded,
                       const std::function<bool(const QString &)> &CanTake = {});

// --- The robots of the data module ------------------------------------------

class TDMRobots : public QObject
{
    Q_OBJECT
public:
    explicit TDMRobots(TDM *Owner);
    ~TDMRobots() override;

    // Applies the program settings to the timers and watchers.
    void CheckTimerProperties();
    // Rebuilds the scanned-folder watcher from the list and StdScanDir.
    void CheckAutoScanDir();

    // Timer handlers.
    void TimerRobotTimer();
    void TimerRobot2Timer();
    void TimerFullIntegrationTimer();
    void TimerReconnectIntervalTimer();
    void TimerNewDayCheckTimer();

    // Deferred targets of the integration folders.
    void RunSyncPrice();
    void RunSyncInvoiceWHS();
    void RunSyncRefusalWHS();
    void RunSyncExtDefect();
    void RunSyncDefectRTL();
    // Deferred targets of the scanned folders (Item: index of the watcher item).
    void RunAutoScanDir(int Item);
    void RunStdAutoScanDir(int Item);

    QTimer *TimerRobot = nullptr;
    QTimer *TimerRobot2 = nullptr;
    QTimer *TimerFullIntegration = nullptr;
    QTimer *TimerReconnectInterval = nullptr;
    QTimer *TimerNewDayCheck = nullptr;

    enum TWatcherKind { wkPrices, wkInvoiceWHS, wkRefusalWHS, wkExtDefect, wkDefectRTL, WatcherKindCount };
    TFolderWatcher *Watcher(TWatcherKind Kind) const { return FWatchers[Kind]; }
    TFolderWatcher *AutoScanWatcher() const { return FAutoScan; }

    // One item of the scanned-folder watcher and the list record it belongs to.
    struct TScanItem
    {
        bool Std = false;
        int Record = -1;  // position in the list (listed folders)
        QString Folder, AliasName, DirFileName;
        int DirCommand = 0;
        QString StateFile;
        QString NamedFile;  // the entries already named that the folder does not hand on
    };
    const std::vector<TScanItem> &ScanItems() const { return FScanItems; }

    // The date the new-day check last saw.
    TDateTime RememberedDate() const { return FRememberedDate; }

private:
    int scanDelayMs() const;
    void queue(int DelayMs, const QString &Key, std::function<void(TDMRobots *)> Work);
    void armWatcher(TWatcherKind Kind);
    void runSync(TWatcherKind Kind);
    void notAvailable(const QString &Key, const QString &Caption, const QString &Part);
    void watcherChanged(int Item);
    // The auto-mail recipient of files below the named first folder (empty:
    // files lying directly in the auto-mail folder); Found false when none.
    qint64 stdRecipient(const QString &FolderName, bool &Found);
    // Names the entries a scanned folder does not hand on (path -> how it is named:
    // names that are not UTF-8; in the auto-mail folder also links, what is no regular
    // file of the folder, unreadable files) in a notification row, an alert and a line
    // of ScanDirsLogFile, each once while it stays in the folder (Present: every entry
    // the scan listed), as recorded in the item's NamedFile.
    void reportSkipped(const TScanItem &Item, const QMap<QString, QString> &Skipped, const QSet<QString> &Present);

    TDM *FDM;
    TFolderWatcher *FWatchers[WatcherKindCount] = {};
    TFolderWatcher *FAutoScan = nullptr;
    std::vector<TScanItem> FScanItems;
    TDateTime FRememberedDate;
    QSet<QString> FReported;          // robots reported as not available this run
    QSet<QString> FWarnedCodes;       // auto-mail folders without a subscriber, warned once
    QSet<QString> FStdSkipped;        // auto-mail files left in place until the next change
    QHash<QString, QSet<QString>> FNamed;  // entries named, by record (this run's copy of each record)
    bool FNamedUnwritten = false;          // a record could not be written (told once a run)
    bool FLogUnwritten = false;            // the log could not be written (told once a run)
    TSettlingFiles FStdSettling;      // new auto-mail files waiting to be whole
};

// Start-up: the data module's creation arms the timers and watchers.
void InstallDataModuleTimers();
