#pragma once

// Removing old files from a folder tree, in the calling thread or in a thread
// of its own. Symbolic links are removed as links (by their own date) and
// never followed, so nothing outside the tree is touched.

#include <QString>
#include <QThread>

// Deletes the files of DirName last written before today's midnight minus
// Days days; with WithSubDirs cleans the sub-folders too, removing emptied
// folders below the first level (DeleteSubdDirsInRoot: also the first level;
// DeleteRootDir: DirName itself when it ends up empty). False and nothing
// done when DirName is empty or Days is not above 0; otherwise true when
// DirName itself was removed.
bool ClearAndDelDirs(const QString &DirName, int Days, bool WithSubDirs = true, bool DeleteRootDir = false,
                     bool DeleteSubdDirsInRoot = false);

// Runs ClearAndDelDirs on a thread that deletes itself when done.
class TCleanAndDelDirsThread : public QThread
{
    Q_OBJECT
public:
    TCleanAndDelDirsThread(const QString &dirName, int days, bool withSubDirs, bool deleteRootDir,
                           bool deleteSubDirsInRoot);

    QString pDirName;
    int pDays;
    bool pWithSubDirs;
    bool pDeleteRootDir;
    bool pDeleteSubDirsInRoot;

protected:
    void run() override;
};

// Starts the clean-up and returns at once; the thread is returned only so
// that a caller may watch it (it deletes itself after `finished`).
TCleanAndDelDirsThread *ClearAndDelDirsThreaded(const QString &DirName, int Days, bool WithSubDirs = true,
                                                bool DeleteRootDir = false, bool DeleteSubdDirsInRoot = false);
