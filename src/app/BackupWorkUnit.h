#pragma once

// The work files of one backup or restore run, and what a killed run leaves.
//
// Every run works in a private folder (0700) under a temporary folder,
// "kw-backup-XXXXXX" or "kw-restore-XXXXXX", and holds a lock on the file
// "owner" inside it while it lives. Before it creates a work file elsewhere (an
// archive under a work name in a backup folder, the server's output), it notes
// the name in the file "notes" of its folder. A run that ends in any way removes
// its folder and every noted file still there; a run killed at any point leaves
// them, and the next run removes them (TBackupWorkFolder::CleanLeftovers): only
// folders whose owner lock is free (a folder without the lock file, as older
// versions made them, once nothing in it has changed for ten minutes), only
// regular files a run has noted (never a finished archive, which a run creates
// by renaming a work file).

#include <QString>
#include <QStringList>

class TBackupWorkFolder
{
public:
    // Creates and locks "kw-<Kind>-XXXXXX" under TempDir (created when missing).
    TBackupWorkFolder(const QString &TempDir, const QString &Kind);
    ~TBackupWorkFolder();
    TBackupWorkFolder(const TBackupWorkFolder &) = delete;
    TBackupWorkFolder &operator=(const TBackupWorkFolder &) = delete;

    // The folder, with a trailing "/".
    QString Path() const { return FPath; }
    // A work name for a file that will be renamed to FinalName when written:
    // FinalName + ".kw-part-" + the folder's own random part. The name is noted.
    QString WorkName(const QString &FinalName);
    // Notes a file this run is about to create outside its folder. The file and
    // the files named after it with a further suffix ("<name>.part0", the ZIP
    // writer's "<name>.XXXXXX") are removed when the run ends or by the next run.
    void Note(const QString &File);
    // The noted file became a result of the run (renamed or kept): it stays.
    void Forget(const QString &File);

    // Removes the work folders under each of TempDirs whose run is gone, with the
    // files they noted. Returns the names removed; RestoreAlive (when given) tells
    // whether a restore run that is still working was found.
    static QStringList CleanLeftovers(const QStringList &TempDirs, bool *RestoreAlive = nullptr);
    // Removes the regular files of Folder (owned by this user) whose names match
    // the regular expression Pattern whole and that nobody has changed for ten
    // minutes: the work files older versions wrote without noting them.
    static QStringList CleanStaleFiles(const QString &Folder, const QString &Pattern);

private:
    void SaveNotes();

    QString FPath;
    QString FId;
    QStringList FNotes;
    int FOwner = -1;
};
