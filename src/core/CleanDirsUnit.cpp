/*
 * Deletes files older than a day limit from a folder tree and, where the flags allow, the folders
 * left empty. ClearAndDelDirs handles sub-folders first by calling itself, then the files, then
 * the folder; its result tells the calling level whether that folder is gone. The thread class
 * keeps copies of the arguments and runs the same function in the background.
 */
#include "core/CleanDirsUnit.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace {

struct Item
{
    QString path;
    bool isDir = false;
};

std::vector<Item> listFolder(const QString &folder)
{
    std::vector<Item> out;
    const QFileInfoList infos = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    // A link to a folder is listed as a file, so the recursion never enters it and QFile::remove
    // later takes away just the link.
    for (const QFileInfo &fi : infos)
        out.push_back({fi.absoluteFilePath(), fi.isDir() && !fi.isSymLink()});
    return out;
}

// Last-write time of the entry itself (not of a link's target); invalid
// when it cannot be read.
QDateTime writeTime(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
}

}  // namespace

bool ClearAndDelDirs(const QString &DirName, int Days, bool WithSubDirs, bool DeleteRootDir,
                     bool DeleteSubdDirsInRoot)
{
    if (DirName.trimmed().isEmpty() || Days <= 0)
        return false;
    QString root = DirName.trimmed();
    root.replace(u'\\', u'/');
    const QFileInfo rootInfo(root);
    if (rootInfo.isSymLink() || !rootInfo.isDir())
        return false;

    std::vector<Item> entries = listFolder(root);
    std::vector<QString> dirs, files;
    for (const Item &e : entries)
        (e.isDir ? dirs : files).push_back(e.path);

    if (WithSubDirs) {
        // Going backwards lets an entry be erased without shifting those still to visit. The flags
        // move down one level: DeleteSubdDirsInRoot decides about the first-level folders, and the
        // literal true lets deeper ones go once empty.
        for (auto i = dirs.size(); i-- > 0;)
            if (ClearAndDelDirs(dirs[i], Days, WithSubDirs, DeleteSubdDirsInRoot, true))
                dirs.erase(dirs.begin() + std::ptrdiff_t(i));
    }

    // With Days 3 on 10 March the limit is 7 March 00:00: a file written on 6 March at 23:59 goes,
    // one written at the limit stays.
    const QDateTime limit = QDate::currentDate().addDays(-Days).startOfDay();
    for (auto i = files.size(); i-- > 0;) {
        const QDateTime written = writeTime(files[i]);
        // A file whose time cannot be read counts as old.
        if (!written.isValid() || written < limit) {
            QFile::remove(files[i]);  // a failed deletion still strikes the file
            files.erase(files.begin() + std::ptrdiff_t(i));
        }
    }

    // Without WithSubDirs the dirs list is never reduced, so a single sub-folder keeps the root.
    // rmdir removes only empty folders, so a file that could not be deleted makes this return
    // false.
    if (DeleteRootDir && dirs.empty() && files.empty())
        return QDir().rmdir(root);
    return false;
}

TCleanAndDelDirsThread::TCleanAndDelDirsThread(const QString &dirName, int days, bool withSubDirs,
                                               bool deleteRootDir, bool deleteSubDirsInRoot)
    : pDirName(dirName), pDays(days), pWithSubDirs(withSubDirs), pDeleteRootDir(deleteRootDir),
      pDeleteSubDirsInRoot(deleteSubDirsInRoot)
{
    // The object frees itself after finishing, so callers must not delete it or keep a plain
    // pointer past that moment.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void TCleanAndDelDirsThread::run()
{
    try {
        ClearAndDelDirs(pDirName, pDays, pWithSubDirs, pDeleteRootDir, pDeleteSubDirsInRoot);
    } catch (...) {
        // The background clean-up ends silently.
    }
}

TCleanAndDelDirsThread *ClearAndDelDirsThreaded(const QString &DirName, int Days, bool WithSubDirs,
                                                bool DeleteRootDir, bool DeleteSubdDirsInRoot)
{
    auto *thread = new TCleanAndDelDirsThread(DirName, Days, WithSubDirs, DeleteRootDir, DeleteSubdDirsInRoot);
    thread->start();
    return thread;
}
