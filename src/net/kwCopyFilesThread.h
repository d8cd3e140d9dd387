#pragma once

// The folder copy thread: copies a folder tree between two folders of the file
// system (local or mounted network folders) in the background, in blocks of its own.
//
// Every file is written under a temporary name in the target folder
// ("_KWCFTEMP_<name>_<size>_<yyyy_mm_dd_hh_nn_ss>.KWCFTMP", the source's size and
// modification time) and moved to its final name only when complete, so a reader
// never sees half a file; a copy that was broken off goes on from its temporary file
// on the next run (CanResume), and files with the extension ".KWCFTMP" are never
// copied. An existing target gets a time-stamped name unless RewriteFiles. A failed
// run can start a successor (RestartOnError, MaxErrorCount: N restarts, N + 1 runs).
//
// Locks: while a block copy runs it holds exclusive flock(2) locks (locks of its open
// file descriptions) on the source and on the temporary file; a file counts as
// locked when CanExclusiveOpen says so. Locks on Linux bind only programs that take
// them: a writer that takes none is seen only by its changing size and time.
//
// Scripts reach the class through its script module (InstallCopyFilesThread).

#include "net/kwTransferThread.h"

#include <QDateTime>

class TkwCopyFilesThread : public TkwTransferThread
{
    Q_OBJECT
public:
    // A new suspended thread with the defaults.
    static std::shared_ptr<TkwCopyFilesThread> Create();
    // Use Create: Start needs the thread to be owned by a shared pointer.
    TkwCopyFilesThread();
    ~TkwCopyFilesThread() override;

    // Bytes per copy block; below 1 the default 16384 is used.
    qint64 SendBufferSize = 16384;

    // "_KWCFTEMP_" + name + "_" + size + "_" + time as "yyyy_mm_dd_hh_nn_ss" + ".KWCFTMP"
    // (a name too long for the file system is shortened with a digest of it, always
    // to the same result).
    static QString GetTempFileName(const QString &FileName, qint64 Size, const QDateTime &FileTime);

    // Number of copy threads inside Execute.
    static qint64 kwCFGetCount();

protected:
    void Execute() override;
    void ExecuteEnded() override;
    TkwRunningCount &RunningCount() const override;
    QString WaitText() const override;
    QString UserStopText() const override;
    QString TerminatedText() const override;
    QString ErrorHeader() const override;
    QString ScriptErrorHeader() const override;
    QString ScriptTypeName() const override;
    std::shared_ptr<TkwTransferThread> MakeSuccessor() const override;
    kw::Variant ScriptObject() override;

private:
    // Each returns true when the run is to stop.
    bool ReadDir(const QString &SourceDir, const QString &LocalDir);
    bool WriteDir(const QString &TargetDir, const QString &LocalDir);
    bool CopyBlocks(const QString &Source, const QString &Destination, qint64 Start, qint64 Size,
                    const QDateTime &SourceTime);
    bool ShowFileStatus(const QString &File, qint64 Size);
    // Where a copy goes on from its temporary file (0: the file is dropped first).
    qint64 ResumePoint(const QString &Temporary, qint64 Size) const;
    // The complete temporary file to its final name, counted; the source goes
    // with DeleteAfterLoad.
    void Deliver(const QString &Temporary, const QString &Final, const QString &Source, qint64 Size, qint64 Start);
    // Visit for each immediate sub-folder (not the destination); true on a stop.
    bool EachSubDir(const QString &Folder, const std::function<bool(const QString &Name)> &Visit);
    bool IsDestinationRoot(const QString &Folder) const;
    QString ModeText() const;
    void ShowResultHint();

    mutable QString destinationRoot_;   // canonical path of the top target folder
};

qint64 kwCFGetCount();

// Registers the script module of the class (once per process).
void InstallCopyFilesThread();

namespace kw::detail {
// The script object standing for a copy thread (the living one of its chain, or a new
// one); made by the script module.
kw::Variant CopyFilesThreadScriptObject(const std::shared_ptr<TkwCopyFilesThread> &Thread);
}  // namespace kw::detail
