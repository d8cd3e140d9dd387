#pragma once

// The FTP transfer thread: moves a folder tree between a local folder and an FTP
// server in the background, download (wmRead: Directory on the server into
// LocalDirectory) or upload (wmWrite), over one of the engine kinds of
// TkwFTPEngine. Users' scripts start it through its script module
// (InstallFTPThread); nothing else does.
//
// - Every file travels under a temporary name in its target folder
//   ("_KWFTPTEMP_<name>_<size>_<yyyy_mm_dd_hh_nn_ss>.KWFTPTMP": the source's size
//   and time, the server's time on download) and gets its final name only when
//   complete; a broken transfer goes on from its temporary file on the next run
//   when CanResume and the engine can resume (a server offering REST; the ICS kind
//   always starts over). Names ending in ".KWFTPTMP" are never transferred.
// - An existing target gets a time-stamped name unless RewriteFiles (download:
//   name + "yyyy.mm.dd.hh.nn.ss.zzz" + extension; upload: name + "_" + the stamp).
// - Names from the server's listing that are empty, "." or "..", or hold "/", "\"
//   or control characters are skipped by every engine kind, in measuring as in the
//   transfer: each is logged once with its folder and counted in the completion
//   hint; nothing is written outside LocalDirectory.
// - The log "KWFTPTHREAD" (logs folder, 10,000,000 bytes) gets errors, lock
//   warnings and skipped names; the password never appears in it nor in a message.
// - A failed run can start a successor (RestartOnError; MaxErrorCount N: at most N
//   runs in all, 0: until a run succeeds or the user stops).
// - While the thread runs, the server operations of other threads raise
//   "Операция недоступна: идет передача данных"; the connection moves to the worker
//   for the run and back to the main thread after it.

#include "net/kwFTPEngine.h"
#include "net/kwTransferThread.h"

#include <QSet>

#include <memory>
#include <mutex>

class TLogFile;

class TkwFTPThread : public TkwTransferThread
{
    Q_OBJECT
public:
    // A new suspended thread with the defaults on that engine kind.
    static std::shared_ptr<TkwFTPThread> Create(TFTPEngine pEngine = ftpEnIndy);
    // Use Create: Start needs the thread to be owned by a shared pointer.
    explicit TkwFTPThread(TFTPEngine pEngine = ftpEnIndy);
    ~TkwFTPThread() override;

    static const QString BusyText;  // "Операция недоступна: идет передача данных"

    // ---- the engine and its connection settings ----
    TFTPEngine Engine() const { return FFTP->Engine(); }
    // Frees the engine object and makes a new one (its settings are lost).
    void SetEngine(TFTPEngine Value);
    // The engine for server operations: raises BusyText while the run goes on,
    // unless called by the run itself.
    TkwFTPEngine &Server();
    const TkwFTPEngine &Settings() const { return *FFTP; }

    bool CanUseList = true;
    bool ShowHints = false;

    // The engine was told to abort (true before the first run).
    bool IsAborted() const { return FIsAborted.load(); }
    // Any thread: ends the running transfer.
    void Abort();

    // "_KWFTPTEMP_" + name + "_" + size + "_" + time as "yyyy_mm_dd_hh_nn_ss" + ".KWFTPTMP".
    static QString GetTempFileName(const QString &FileName, qint64 Size, const QDateTime &FileTime);
    static QString IncludeServerDelimiter(const QString &Path) { return TkwFTPEngine::IncludeServerDelimiter(Path); }
    // Number of FTP threads inside Execute.
    static qint64 kwFTPGetCount();
    // The log file's name without folder and extension.
    static const QString LogName;

protected:
    void PrepareStart() override;
    void Execute() override;
    void ExecuteEnded() override;
    TkwRunningCount &RunningCount() const override;
    QString WaitText() const override;
    QString UserStopText() const override;
    QString TerminatedText() const override;
    QString ErrorHeader() const override;
    QString ScriptErrorHeader() const override;
    QString ScriptTypeName() const override;
    bool AlertsShown() const override { return ShowHints; }
    void LogLine(const QString &Text) override;
    void ReportError(const QString &Message) override;
    void ReportScriptError(const QString &Message) override;
    bool RestartAllowed() const override;
    std::shared_ptr<TkwTransferThread> MakeSuccessor() const override;
    kw::Variant ScriptObject() override;
    [[noreturn]] void RaiseError(const QString &Text) const override;

private:
    TkwFTPEngine &ftp();
    // Each returns true when the run is to stop.
    bool ReadDir(const QString &ServerDir, const QString &LocalDir);
    bool WriteDir(const QString &ServerDir, const QString &LocalDir);
    bool ShowFileStatus(const QString &File, qint64 Size);
    // Runs a transfer of the engine on Remote; true when it ended by a stop. Other
    // failures raise with Remote named.
    bool Transfer(const QString &Remote, const std::function<void()> &Step);
    void OnWork(qint64 Done);
    void AbortOnce();
    // False (and, once per name, a log line) for a server name that is no plain name.
    bool SafeServerName(const QString &Folder, const QString &Name);
    void NoteUnsafeName(const QString &Folder, const QString &Name);
    void CheckInsideLocal(const QString &Path) const;
    QString ModeText() const;
    void ShowResultHint();

    std::unique_ptr<TkwFTPEngine> FFTP;
    std::atomic<bool> FIsAborted{true};
    qint64 FCurrTC = 0;
    std::mutex logLock_;
    std::unique_ptr<TLogFile> FLogger;
    QString localRoot_;   // the cleaned local folder of the run
    QSet<QString> skippedNames_;  // folder + "\n" + name of the run's skipped names
};

qint64 kwFTPGetCount();

// Registers the script module of the class (once per process).
void InstallFTPThread();

namespace kw::detail {
// The script object standing for an FTP thread (the living one of its chain, or a
// new one); made by the script module.
kw::Variant FTPThreadScriptObject(const std::shared_ptr<TkwFTPThread> &Thread);
}  // namespace kw::detail
