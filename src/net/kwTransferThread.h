#pragma once

// The frame of the folder-tree transfer threads that users' scripts start (the
// folder copy thread, the FTP transfer thread): what they share around their own
// copying.
//
//  - The thread is made suspended through its class's Create (always owned by a
//    shared pointer), configured in the main thread and started with Start. It
//    keeps itself alive while it runs and until its termination handler has run in
//    the main thread; callers may keep their own pointer to read the results after.
//  - A process-wide running count per kind (TkwRunningCount) counts the threads
//    inside Execute.
//  - The wait window is made in the main thread when the thread starts; the worker
//    drives it only through its TWaitChannel (texts, percentage, the user's stop)
//    and never waits for the main thread. Alerts (lock warnings, the completion
//    hint) are posted to the main thread the same way.
//  - The termination handler (main thread): the alerts of a stop or a failure, the
//    restart of a failed run by a successor with the copied properties (500 ms
//    later, unless the user stopped the failed run's wait window meanwhile; the
//    wait window of the failed run, when it is still open, is kept until then), the
//    user's OnTerminate, then OnTerminateScript through the scripting hook.
//  - A script object and the threads of its chain (a run and its restarts) share a
//    TkwTransferLink, so that the script's variable follows the latest run.
//  - At program exit StopTransferThreads stops the running threads and joins them
//    with a bounded wait.

#include <QObject>
#include <QPointer>
#include <QDateTime>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class TMyWait;
class TWaitChannel;

namespace kw {
class Variant;
class VariantObject;
}  // namespace kw

// Direction of a transfer: wmRead brings files from Directory into LocalDirectory,
// wmWrite takes them from LocalDirectory into Directory.
enum TWorkMode { wmRead, wmWrite };

// What a file that cannot be opened exclusively causes: skipped silently, skipped
// after a warning alert, or an exception that ends the run.
enum TLockingErrorType { letNoErrors, letWarning, letException };

// A process-wide count of running transfers of one kind, under its own mutex.
class TkwRunningCount
{
public:
    void Inc();
    void Dec();
    qint64 Get() const;

private:
    mutable std::mutex lock_;
    qint64 count_ = 0;
};

class TkwTransferThread;

// Shared by a script object and every thread of its chain (main thread only).
struct TkwTransferLink
{
    // The latest thread of the chain: the script's object reads and writes it.
    std::shared_ptr<TkwTransferThread> Current;
    // The script object standing for the chain, while one lives.
    std::weak_ptr<kw::VariantObject> ScriptObject;
};

struct TkwTransferThreadHooks
{
    // Runs a termination script in the main thread: Source is the name of a script
    // file when such a file is found (as the script host finds files), otherwise the
    // script's text; the variables "SelfThread" and "Sender" of the type TypeName
    // hold Thread. Raises with the script's error. Filled by the script host.
    static std::function<void(const QString &Source, const QString &TypeName, const kw::Variant &Thread)>
        RunTerminateScript;
};

class TkwTransferThread : public QThread, public std::enable_shared_from_this<TkwTransferThread>
{
    Q_OBJECT
public:
    ~TkwTransferThread() override;

    // ---- properties (written before Start) ----
    QString Directory;
    QString LocalDirectory;
    QString FilesToTransfer;
    bool WithSubDirs = true;
    TWorkMode WorkMode = wmRead;
    bool CanResume = true;
    bool DeleteAfterLoad = false;
    bool RewriteFiles = false;
    bool UseDateAsSubDir = false;
    TLockingErrorType LockingErrorType = letException;
    bool FailIfNotSrcDirExists = true;
    bool RestartOnError = false;
    int MaxErrorCount = 0;
    bool ShowWaitForm = false;
    bool ShowResultFilesCount = true;
    QString OnTerminateScript;
    // The user's handler, called by the thread's own termination handler.
    std::function<void(TkwTransferThread *Sender)> OnTerminate;

    // ---- results ----
    int ResultFilesCount() const { return FResultFilesCount.load(); }
    bool StoppedByUser() const { return FStoppedByUser.load(); }
    bool StoppedByError() const { return FStoppedByError.load(); }
    // The message of the exception that ended the run, else empty.
    QString ExceptionMessage() const;
    // Failed runs before this one (0 for a thread a script made).
    int CurrErrorCount() const { return FCurrErrorCount; }

    // Starts the run (main thread). A thread runs once: a second Start raises.
    void Start();
    bool Started() const { return started_; }
    // Asks the run to end; the run notices it after the current block.
    virtual void Terminate();
    bool Terminated() const { return terminated_.load(); }

    // The chain's link, made on first use (main thread).
    std::shared_ptr<TkwTransferLink> Link();

    // The clock of the progress refreshes, in milliseconds (steady by default). It is
    // called from the worker; tests install their own.
    static void SetClock(std::function<qint64()> Msecs);

    // The system's text of an errno value.
    static QString SystemText(int Error);

protected:
    TkwTransferThread();

    // Runs in the main thread just before the worker starts.
    virtual void PrepareStart() {}
    // The transfer itself, in the worker. Exceptions end the run.
    virtual void Execute() = 0;
    // Runs in the worker after Execute ended (also after an exception).
    virtual void ExecuteEnded() {}
    virtual TkwRunningCount &RunningCount() const = 0;

    // Texts of the kind.
    virtual QString WaitText() const = 0;
    virtual QString UserStopText() const = 0;
    virtual QString TerminatedText() const = 0;
    virtual QString ErrorHeader() const = 0;
    virtual QString ScriptErrorHeader() const = 0;
    virtual QString ScriptTypeName() const = 0;
    // Whether the alerts of the thread are shown.
    virtual bool AlertsShown() const { return true; }
    // A line for the kind's log (none by default); called from either thread.
    virtual void LogLine(const QString &Text) { Q_UNUSED(Text); }
    // How the termination handler reports (main thread): by default the alerts with
    // the texts above (when alerts are shown); kinds with a log add their lines.
    virtual void ReportUserStop();
    virtual void ReportError(const QString &Message);
    virtual void ReportTerminated();
    virtual void ReportScriptError(const QString &Message);
    // Whether a failed run may start a successor (MaxErrorCount 0, or fewer failed
    // runs than MaxErrorCount before this one).
    virtual bool RestartAllowed() const;
    // A new suspended thread of the same kind with the copied properties.
    virtual std::shared_ptr<TkwTransferThread> MakeSuccessor() const = 0;
    // The script object standing for this thread (made when none lives).
    virtual kw::Variant ScriptObject() = 0;
    // Raises the kind's exception with Text.
    [[noreturn]] virtual void RaiseError(const QString &Text) const;

    // ---- worker helpers ----
    bool HasWait() const { return hasWait_; }
    // A status step: with a wait window the text becomes its second line, then the
    // stop check; true when the run is to stop. Without a wait window nothing.
    bool StatusStep(const QString &Text);
    // True when the thread was told to end, or the user pressed stop in the wait
    // window (which sets StoppedByUser and terminates the thread).
    bool IsStopRequested();
    // The wait window's second line and percentage (no-ops without one).
    void PostText(const QString &Text);
    void PostPercent(int Percent);
    enum class AlertKind { Plain, Warning, Error };
    // An alert shown in the main thread; the worker does not wait for it.
    void PostAlert(AlertKind Kind, const QString &Text, const QString &Header = QString(), int Sec = -1) const;
    // The reaction to a file that cannot be locked: nothing, a warning alert (when
    // alerts are shown) and the log line, or the exception Header + ": " + Text.
    void LockReaction(const QString &Header, const QString &Text, const QString &LogText);
    // Closes the wait window in the main thread (from either thread).
    void CloseWaitWindow();
    qint64 Now() const;
    // "<text> (<speed>/c)" for Bytes moved in ElapsedMs.
    static QString SpeedText(const QString &Text, qint64 Bytes, qint64 ElapsedMs);

    // ---- local files (paths with "/"; failures raise with the system's reason) ----
    // Head + FileName + "_" + Size + "_" + time as "yyyy_mm_dd_hh_nn_ss" + Ext; a name
    // too long for the file system is shortened with a digest of it, always to the
    // same result.
    static QString TempNameOf(const QString &Head, const QString &Ext, const QString &FileName, qint64 Size,
                              const QDateTime &FileTime);
    static void ForceLocalDir(const QString &Path);
    static void RemoveLocalFile(const QString &Path);
    // Writes the file and its folder entry to the disk (before a source goes).
    static void SyncLocalFile(const QString &Path);
    // Moves a complete temporary file to its final name, never over a file that
    // appeared meanwhile; raises "Не могу переименовать файл <temporary> в <final>".
    void MoveLocalFile(const QString &Temporary, const QString &Final) const;

    QString FMSGText;          // the latest status text
    qint64 FStarted = 0;       // clock at the start of the run
    qint64 FCurrWorkCount = 0;
    qint64 FFullSize = 0;      // bytes to transfer
    qint64 FCurrSize = 0;      // bytes done
    qint64 FSkipSize = 0;      // bytes found in temporary files
    std::atomic<int> FResultFilesCount{0};
    std::atomic<bool> FStoppedByUser{false};
    std::atomic<bool> FStoppedByError{false};

private:
    void run() final;
    void ThreadTerminated();
    void ShowWaitWindow();
    void ScheduleRestart();
    void Release();
    friend bool StopTransferThreads(int TimeoutMs);

    std::shared_ptr<TkwTransferThread> self_;  // held from Start until the handler ran
    std::weak_ptr<TkwTransferLink> link_;
    QPointer<TMyWait> WF;
    std::unique_ptr<TWaitChannel> channel_;
    bool hasWait_ = false;
    int FCurrErrorCount = 0;
    bool started_ = false;
    bool handled_ = false;
    std::atomic<bool> terminated_{false};
    mutable std::mutex resultLock_;
    QString fatalMessage_;   // the exception that ended the run
    bool failed_ = false;    // an exception other than an abort ended the run
};

// Tells every transfer thread that runs (or waits to restart) to stop and waits up
// to TimeoutMs for them together. A thread that ended is freed without its handler;
// one still running is left to itself and never freed under it. Temporary files
// stay. True when none was left running.
bool StopTransferThreads(int TimeoutMs = 10000);

// Path helpers both threads use. A folder a user or script names may use "\" and
// surrounding blanks; names from listings are taken as they are.
QString TransferLocalPath(const QString &path);
QString TransferWithSlash(const QString &path);     // "" stays ""
QString TransferDateFolder();                       // today's folder name, "yyyy-MM-dd"
QString TransferExtension(const QString &name);     // with its dot, "" when none
