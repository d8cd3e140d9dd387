/*
 * Builds file and folder names, lists folders by mask, measures files, and checks or writes single
 * files. The listings share one path: a public call refuses a null list, then a recursive helper
 * reads each folder into sorted entries and filters them by mask. The unique-name calls try suffix
 * after suffix, the Get calls only looking for a free name and the Create calls claiming it on
 * disk.
 */
#include "core/kwFiles.h"

#include "core/SettingsFolderUnit.h"
#include "core/kwStringUtils.h"
#include "platform/os/OsError.h"
#include "platform/os/WriteFiles.h"
#include "platform/rtl/Exception.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QStringList splitList(const QString &text)
{
    QStringList out;
    for (const QString &part : text.split(u';', Qt::SkipEmptyParts)) {
        const QString t = part.trimmed();
        if (!t.isEmpty())
            out << t;
    }
    return out;
}

QString folderOf(const QString &directory)
{
    QString d = directory.trimmed();
    d.replace(u'\\', u'/');
    return d;
}

QString withSlash(const QString &folder)
{
    if (folder.isEmpty() || folder.endsWith(u'/'))
        return folder;
    return folder + u'/';
}

QString timeStamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy.MM.dd.hh.mm.ss.zzz"));
}

// Only ntNumber uses the counter; the other kinds compute their value anew on each call, so the
// callers' loops move on with them too. ntGUID leaves the switch for the braced upper-case form at
// the end.
QString uniqueSuffix(TNameType type, qint64 counter)
{
    switch (type) {
    case ntRandomNumber:
        return QString::number(QRandomGenerator::global()->bounded(2147483647));
    case ntNumber:
        return QString::number(counter);
    case ntSysDateTime:
        return timeStamp();
    case ntGUID:
        break;
    }
    return QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
}

QString uniqueBase(const QString &directory, const QString &predicate)
{
    QString dir = folderOf(directory);
    // An empty folder or "?" stands for the temporary folder; with the predicate "rep*" the base
    // is then that folder followed by "rep".
    if (dir.isEmpty() || dir == QLatin1String("?"))
        dir = GetTempDir();
    QString pred = predicate.trimmed();
    pred.remove(u'*');
    return withSlash(dir) + pred;
}

QString extensionPart(const QString &ext)
{
    if (ext.isEmpty())
        return QString();
    return ext.startsWith(u'.') ? ext : u'.' + ext;
}

bool entryExists(const QString &path)
{
    // lstat does not follow links, so a link whose target is gone still counts as a taken name.
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Wildcard match ("*" any run, "?" one character) of whole strings.
bool wildMatch(QStringView name, QStringView mask)
{
    // Only the latest "*" is kept for going back: on a mismatch it swallows one character more and
    // matching resumes behind it. For "abcb" and "a*b" the first b ends the mask too early, so the
    // star grows to "bc" and the last b ends both.
    qsizetype n = 0, m = 0, starM = -1, starN = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == u'?' || mask[m] == name[n])) {
            ++n;
            ++m;
        } else if (m < mask.size() && mask[m] == u'*') {
            starM = m++;
            starN = n;
        } else if (starM >= 0) {
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == u'*')
        ++m;
    return m == mask.size();
}

bool matchesMask(const QString &name, const QString &mask, bool caseSensitive)
{
    if (mask == QLatin1String("*") || mask == QLatin1String("*.*"))
        return true;
    const QString n = caseSensitive ? name : name.toUpper();
    const QString k = caseSensitive ? mask : mask.toUpper();
    if (wildMatch(n, k))
        return true;
    // A name without a dot is tried again with one at the end, so README fits "README.*" and "*.".
    return !n.contains(u'.') && wildMatch(QString(n + u'.'), k);
}

// Entries of one folder, sorted by name (case ignored, then exact), without
// "." and "..". Symbolic links count as files unless `linksAsFolders`.
struct Entry
{
    QString name;
    bool isDir = false;
    bool isLink = false;
};

std::vector<Entry> readFolder(const QString &folder)
{
    std::vector<Entry> out;
    QDir dir(folder);
    const QFileInfoList infos =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo &fi : infos) {
        Entry e;
        e.name = fi.fileName();
        e.isLink = fi.isSymLink();
        // A link to a folder is listed as a file, so the recursive listings do not descend through
        // links and cannot run in a circle.
        e.isDir = fi.isDir() && !e.isLink;
        out.push_back(std::move(e));
    }
    std::sort(out.begin(), out.end(), [](const Entry &a, const Entry &b) {
        const int c = a.name.compare(b.name, Qt::CaseInsensitive);
        return c != 0 ? c < 0 : a.name < b.name;
    });
    return out;
}

// Gives the mark and two DateTimeToFileTime numbers, last read and creation, with nothing between
// them. Where the file system keeps no creation time, the time of the last metadata change takes
// its place.
QString accessSuffix(const QString &path, QChar mark)
{
    const QFileInfo fi(path);
    QDateTime created = fi.birthTime();
    if (!created.isValid())
        created = fi.metadataChangeTime();
    return mark + QString::number(DateTimeToFileTime(fi.lastRead())) + QString::number(DateTimeToFileTime(created));
}

QString stripExt(const QString &name)
{
    const int slash = name.lastIndexOf(u'/');
    const int dot = name.lastIndexOf(u'.');
    return dot > slash ? name.left(dot) : name;
}

void fileListInto(const QString &directories, QStringList &list, const QString &mask, const QString &exclusion,
                  bool fullPath, bool subDirs, bool accessTime, bool withExt)
{
    QStringList masks = splitList(mask);
    if (masks.isEmpty())
        masks << QStringLiteral("*");
    // MatchesMaskList accepts every name when its list is empty, so without this flag an empty
    // exclusion would drop every file.
    const bool exclude = !exclusion.trimmed().isEmpty();
    for (const QString &rawFolder : splitList(directories)) {
        const QString folder = withSlash(folderOf(rawFolder));
        const QString prefix = fullPath ? folder : QString();
        const std::vector<Entry> entries = readFolder(folder);
        if (subDirs) {
            for (const Entry &e : entries) {
                if (!e.isDir)
                    continue;
                QStringList inner;
                // The recursion returns names relative to the subfolder; each level puts its own
                // folder name in front, and only the outermost can add the full path.
                fileListInto(folder + e.name, inner, mask, exclusion, false, true, accessTime, true);
                for (const QString &name : inner) {
                    const QString shown = withExt ? name : stripExt(name.mid(name.lastIndexOf(u'/') + 1));
                    list << prefix + e.name + u'/' + shown;
                }
            }
        }
        // The files come grouped by mask, after those of the subfolders, and a file that fits two
        // masks is listed under each.
        for (const QString &m : masks) {
            for (const Entry &e : entries) {
                if (e.isDir || !matchesMask(e.name, m, false))
                    continue;
                if (exclude && MatchesMaskList(e.name, exclusion, false))
                    continue;
                QString item = prefix + (withExt ? e.name : stripExt(e.name));
                if (accessTime)
                    item += accessSuffix(folder + e.name, u'?');
                list << item;
            }
        }
    }
}

// Uses wildMatch directly, so here "*.*" excludes only folders with a dot in their name, unlike in
// matchesMask.
bool excludedFolder(const QString &name, const QStringList &exclusions)
{
    const QString upper = name.toUpper();
    for (const QString &x : exclusions)
        if (wildMatch(upper, x.toUpper()))
            return true;
    return false;
}

void dirListInto(const QString &directory, QStringList &list, const QStringList &masks,
                 const QStringList &exclusions, bool fullPath, int level, bool accessTime)
{
    const QString folder = withSlash(folderOf(directory));
    const QString prefix = fullPath ? folder : QString();
    const std::vector<Entry> entries = readFolder(folder);
    // The walk is pruned by exclusions only: a folder that fits no mask is still searched, while
    // an excluded one hides everything below it. With level 0 only the folder itself is read, and
    // each further level goes one deeper.
    if (level > 0) {
        for (const Entry &e : entries) {
            if (!e.isDir || excludedFolder(e.name, exclusions))
                continue;
            QStringList inner;
            dirListInto(folder + e.name, inner, masks, exclusions, false, level - 1, accessTime);
            for (const QString &name : inner)
                list << prefix + e.name + u'/' + name;
        }
    }
    for (const QString &m : masks)
        for (const Entry &e : entries) {
            if (!e.isDir || !matchesMask(e.name, m, false) || excludedFolder(e.name, exclusions))
                continue;
            QString item = prefix + e.name;
            if (accessTime)
                item += accessSuffix(folder + e.name, u'=');
            list << item;
        }
}

}  // namespace

// Counts 100-nanosecond steps since 1601: milliseconds are shifted by the offset and multiplied by
// 10000, so 1970-01-01 UTC gives 116444736000000000. An invalid moment gives 0.
qint64 DateTimeToFileTime(const QDateTime &moment)
{
    if (!moment.isValid())
        return 0;
    // 11644473600 seconds lie between 1601-01-01 and 1970-01-01.
    return (moment.toMSecsSinceEpoch() + 11644473600000LL) * 10000;
}

QString GetTempDir()
{
    return withSlash(QDir::tempPath());
}

QString NormalizeDirName(const QString &Directory)
{
    const QString d = Directory.trimmed();
    // Empty stays empty, as adding a slash would turn it into the root folder.
    if (d.isEmpty() || d.endsWith(u'/') || d.endsWith(u'\\'))
        return d;
    return d + u'/';
}

QString GetUniqueDirName(const QString &Directory, const QString &Predicate, TNameType NameType)
{
    const QString base = uniqueBase(Directory, Predicate);
    for (qint64 i = 1;; ++i) {
        const QString candidate = base + uniqueSuffix(NameType, i) + u'/';
        // The slash is cut off for the check, because lstat on a plain file's name with a trailing
        // slash fails and the name would look free.
        if (!entryExists(candidate.chopped(1)))
            return candidate;
    }
}

QString CreateUniqueDir(const QString &Directory, const QString &Predicate, TNameType NameType)
{
    const QString base = uniqueBase(Directory, Predicate);
    // The added x takes the place of the suffix: with an empty predicate the base ends in a slash,
    // and "/tmp/x" yields "/tmp" as the parent.
    const QString parent = QFileInfo(base + u'x').absolutePath();
    if (!QDir().mkpath(parent))
        throw kw::EOsError(QStringLiteral("Не могу создать каталог \"%1\"").arg(parent));
    for (qint64 i = 1;; ++i) {
        const QString candidate = base + uniqueSuffix(NameType, i);
        // mkdir tests and claims the name in one step, so two programs cannot get the same folder.
        // Only EEXIST moves on to the next suffix; other errors could repeat for name after name,
        // so they are thrown.
        if (::mkdir(QFile::encodeName(candidate).constData(), 0777) == 0)
            return candidate + u'/';
        if (errno != EEXIST)
            throw kw::EOsError(QStringLiteral("Не могу создать каталог \"%1\": %2")
                                   .arg(candidate, QString::fromLocal8Bit(strerror(errno))));
    }
}

QString GetUniqueFileName1(const QString &Directory, const QString &Predicate, const QString &Ext,
                           TNameType NameType)
{
    const QString base = uniqueBase(Directory, Predicate);
    const QString ext = extensionPart(Ext);
    for (qint64 i = 1;; ++i) {
        const QString candidate = base + uniqueSuffix(NameType, i) + ext;
        if (!entryExists(candidate))
            return candidate;
    }
}

QString CreateUniqueFile1(const QString &Directory, const QString &Predicate, const QString &Ext,
                          TNameType NameType)
{
    const QString base = uniqueBase(Directory, Predicate);
    const QString ext = extensionPart(Ext);
    for (qint64 i = 1;; ++i) {
        const QString candidate = base + uniqueSuffix(NameType, i) + ext;
        // O_EXCL makes open fail when the name exists, a link included, so the returned file is
        // new, empty and made by this call.
        const int fd = ::open(QFile::encodeName(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST)
            throw kw::EOsError(QStringLiteral("Не могу создать файл \"%1\": %2")
                                   .arg(candidate, QString::fromLocal8Bit(strerror(errno))));
    }
}

QString GetUniqueFileName(const QString &Directory, const QString &FileName, bool UseCurrentTimeInFileName)
{
    QString dir = folderOf(Directory);
    if (dir.isEmpty() || dir == QLatin1String("?"))
        dir = SettingsFolder();
    dir = withSlash(dir);
    QString name = FileName;
    name.replace(u'\\', u'/');
    // Whatever folder FileName carries is dropped: "dir/report.txt" ends as "report_1.txt" in the
    // chosen folder, while ".txt" leaves an empty base and becomes "kw.txt", if these are free.
    name = name.mid(name.lastIndexOf(u'/') + 1);
    const int dot = name.lastIndexOf(u'.');
    const QString ext = dot >= 0 ? name.mid(dot) : QString();
    QString base = dot >= 0 ? name.left(dot) : name;
    base.remove(u'*');
    if (base.isEmpty()) {
        // "kw" first, then kw_2, kw_3...
        QString candidate = dir + QStringLiteral("kw") + ext;
        for (qint64 i = 2; entryExists(candidate); ++i)
            candidate = dir + QStringLiteral("kw_") + (UseCurrentTimeInFileName ? timeStamp() : QString::number(i)) + ext;
        return candidate;
    }
    for (qint64 i = 1;; ++i) {
        const QString candidate =
            dir + base + u'_' + (UseCurrentTimeInFileName ? timeStamp() : QString::number(i)) + ext;
        if (!entryExists(candidate))
            return candidate;
    }
}

qint64 GetFileSize(const QString &FileName)
{
    const QFileInfo fi(FileName);
    // -1 marks a missing file or a folder, which sets them apart from an empty file's 0.
    if (!fi.exists() || fi.isDir())
        return -1;
    return fi.size();
}

qint64 GetDirSize(const QString &Directories, const QString &Mask, const QString &ExclusionMask, bool Recurse)
{
    QStringList files;
    GetFileList1(Directories, &files, Mask, ExclusionMask, true, Recurse);
    qint64 total = 0;
    for (const QString &f : files)
        total += GetFileSize(f);
    return total;
}

QString ExtractFileNameWithoutExt(const QString &FileName, bool WithPath)
{
    QString name = FileName;
    const int sep = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    const int dot = name.lastIndexOf(u'.');
    // The dot counts only behind the last separator of either kind, and only the last extension is
    // cut: "dir.d/name.tar.gz" gives "name.tar", and ".profile" gives an empty name.
    if (dot > sep)
        name.truncate(dot);
    return WithPath ? name : name.mid(sep + 1);
}

void GetFileList1(const QString &Directories, QStringList *List, const QString &Mask, const QString &ExclusionMask,
                  bool ReturnFullPath, bool SubDirs, bool ShowAccessTime, bool WithExt)
{
    if (!List)
        throw kw::EOsError(QStringLiteral("параметр List не проинициализирован или не указан в GetFileList"));
    // Built apart, so the caller's list keeps its content if the walk throws, and is replaced
    // rather than appended to.
    QStringList out;
    fileListInto(Directories, out, Mask, ExclusionMask, ReturnFullPath, SubDirs, ShowAccessTime, WithExt);
    *List = out;
}

void GetFileList(const QString &Directories, QStringList *List, const QString &Mask, bool ReturnFullPath,
                 bool SubDirs, bool ShowAccessTime, bool WithExt)
{
    GetFileList1(Directories, List, Mask, QString(), ReturnFullPath, SubDirs, ShowAccessTime, WithExt);
}

void GetDirList1(const QString &Directory, QStringList *List, const QString &Mask, const QString &ExclusionMask,
                 bool ReturnFullPath, int SubDirsLevel, bool ShowAccessTime)
{
    if (!List)
        throw kw::EOsError(QStringLiteral("параметр List не проинициализирован или не указан в GetDirList"));
    // Split once here and handed down the recursion. Directory, unlike in GetFileList1, is a
    // single folder and is not split at semicolons.
    QStringList masks = splitList(Mask);
    if (masks.isEmpty())
        masks << QStringLiteral("*");
    QStringList out;
    dirListInto(Directory, out, masks, splitList(ExclusionMask), ReturnFullPath, SubDirsLevel, ShowAccessTime);
    *List = out;
}

void GetDirList(const QString &Directory, QStringList *List, const QString &Mask, bool ReturnFullPath,
                int SubDirsLevel, bool ShowAccessTime)
{
    GetDirList1(Directory, List, Mask, QString(), ReturnFullPath, SubDirsLevel, ShowAccessTime);
}

bool MatchesMaskList(const QString &Name, const QString &MaskList, bool CaseSensitive)
{
    const QStringList masks = splitList(MaskList);
    // No mask at all means no restriction; callers that use the list to exclude must test for that
    // themselves.
    if (masks.isEmpty())
        return true;
    for (const QString &m : masks)
        if (matchesMask(Name, m, CaseSensitive))
            return true;
    return false;
}

QString CorrectFilename(const QString &FileName, bool WithPath)
{
    QString s = UnquoteStr(FileName);
    static const QString kept = QStringLiteral(" .$%-_@~`!(){}^#&+,;=[]'");
    for (QChar &c : s) {
        if (IsAlphaDigit(c) || kept.contains(c))
            continue;
        if (WithPath && (c == u':' || c == u'\\' || c == u'/'))
            continue;
        // Each refused character becomes one underscore: "a*b?.txt" gives "a_b_.txt".
        c = u'_';
    }
    return s;
}

namespace {

// Only Free lets CanExclusiveOpen say yes, and Locked alone earns a second look. Missing also
// covers a file that cannot be opened or is not a regular one.
enum class FileLook { Free, Missing, Locked, Changing };

// True when no process has the file open for writing: a read lease is granted
// only then. False also when the file system or the file's owner allows no
// lease here (the caller then watches the file instead). The lease stays until
// the descriptor is closed, after the lock: a writer that opens the file
// meanwhile waits until the look is over.
bool nobodyWrites(int fd)
{
    // That writer's open breaks the lease and the kernel signals the holder: the
    // signal is one whose default is to be ignored, so it cannot end the program.
    if (::fcntl(fd, F_SETSIG, SIGURG) != 0)
        return false;
    return ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
}

// Takes an flock without waiting, then, if a pause is given, looks for writers that use no lock.
// The lock is advisory, so it reveals only programs that call flock as well; with pauseMs 0 that
// is the whole test. The read-only descriptor is required for a read lease, and closing it
// releases both lock and lease.
FileLook lookAtFile(const QByteArray &path, int pauseMs)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return FileLook::Missing;
    struct stat before {};
    FileLook look = FileLook::Free;
    if (::fstat(fd, &before) != 0 || !S_ISREG(before.st_mode))
        look = FileLook::Missing;
    else if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        look = FileLook::Locked;
    else if (pauseMs > 0 && nobodyWrites(fd)) {
        // Nobody can write it any more while it is looked at; a writer that was
        // done just before shows in the file's size and time.
        struct stat now {};
        if (::fstat(fd, &now) != 0 || now.st_size != before.st_size || now.st_mtim.tv_sec != before.st_mtim.tv_sec ||
            now.st_mtim.tv_nsec != before.st_mtim.tv_nsec)
            look = FileLook::Changing;
    } else if (pauseMs > 0) {
        // Somebody may be writing it (or no lease tells): it counts as free
        // only when it stays the same over the pause.
        QThread::msleep(pauseMs);
        struct stat after {};
        // stat goes by the path, not the descriptor, so a file replaced under the same name during
        // the pause shows by its inode.
        const bool same = ::stat(path.constData(), &after) == 0 && after.st_size == before.st_size &&
                          after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
                          after.st_mtim.tv_nsec == before.st_mtim.tv_nsec && after.st_ino == before.st_ino;
        look = same ? FileLook::Free : FileLook::Changing;
    }
    ::close(fd);
    return look;
}

}  // namespace

// Takes at most two looks, so a call can last about two pauses: one before the second look and one
// inside it.
bool CanExclusiveOpen(const QString &FileName, int pauseMs)
{
    const QByteArray path = QFile::encodeName(FileName);
    FileLook look = lookAtFile(path, pauseMs);
    // A lock may be another program's check that is over in a moment: one
    // more look after the pause.
    if (look == FileLook::Locked && pauseMs > 0) {
        QThread::msleep(pauseMs);
        look = lookAtFile(path, pauseMs);
    }
    return look == FileLook::Free;
}

void WriteFileWhole(const QString &FileName, const QByteArray &Bytes, bool OwnerOnly)
{
    TSaveFile file(FileName);
    const auto failed = [&] {
        return kw::Exception(QStringLiteral("Не удалось записать файл \"%1\": %2").arg(FileName, file.errorString()));
    };
    if (!file.open(QIODevice::WriteOnly))
        throw failed();
    // The rights are narrowed before the first byte is written, so that no content lies there
    // under wider ones.
    if (OwnerOnly)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A short write counts as a failure, and commit is reached only when all bytes were taken.
    if (file.write(Bytes) != Bytes.size() || !file.commit())
        throw failed();
}
