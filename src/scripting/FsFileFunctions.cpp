// The script module of files and folders: path tests and parts, files by
// number (create, open with sharing, read, write, seek, close), whole-file
// text, copying, moving and deleting, unique names, listings and cleaning.
//
// Scripts written for Windows use "\" as well as "/", and drive letters: the
// path functions take both delimiters; the file operations read "\" as "/".
#include "scripting/FsFuncUnit.h"

#include "core/CleanDirsUnit.h"
#include "core/SettingsFolderUnit.h"
#include "core/kwCodePageUtils.h"
#include "core/kwFiles.h"
#include "platform/os/PrivateFiles.h"
#include "platform/os/SystemInfo.h"
#include "platform/os/WriteFiles.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exception.h"
#include "platform/script/SystemLibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <map>
#include <mutex>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using kw::TDateTime;
using kw::Variant;
using kw::fsfunc::FsDeclaration;
using kw::script::ScriptStringList;
using kw::script::vInt;

// Gives scripts their file and folder functions: the class at the end registers the declarations
// below with the engine, and each call comes back through callFiles. That looks the name up in the
// table built by handlers(), whose entry reads the parameters by position and hands them to a
// plain function here or to a core helper. A name declared here therefore needs an upper-case key
// there, or its call gives an empty value. Open files are known to scripts by their real
// descriptors, kept in one locked table, and other numbers are refused. Most failures return -1,
// false or an empty value, often with the cause noted by SetLastError; some raise a script
// exception.
const FsDeclaration kFileDeclarations[] = {
    {R"kw(function IsFullPath(const PathName :string) :boolean)kw", R"kw(FileUtils(Dovral))kw", R"kw(Данный путь является полным)kw"},
    {R"kw(function IsRelativePath(const PathName :string) :boolean)kw", R"kw(FileUtils(Dovral))kw", R"kw(Данный путь является относительным)kw"},
    {R"kw(function GetRelativePath(Origin, Destination: string): string;)kw", R"kw(FileUtils(Dovral))kw", R"kw(Получить относительный путь)kw"},
    {R"kw(procedure ForceDirectories(const Dir: string))kw", R"kw(FileUtils(Dovral))kw", R"kw(Проверка каталога на наличие и создание, если его нет.)kw"},
    {R"kw(function FileCreate(const FileName: string): Integer)kw", R"kw(FileUtils(Dovral))kw", R"kw(Создать файл.)kw"},
    {R"kw(function FileOpen(const FileName: string; Mode: LongWord): Integer)kw", R"kw(FileUtils(Dovral))kw", R"kw(Открыть файл.)kw"},
    {R"kw(function FileDelete(const FileName: string): Boolean)kw", R"kw(FileUtils(Dovral))kw", R"kw(Удалить файл.)kw"},
    {R"kw(function DeleteFile(const FileName: string): Boolean)kw", R"kw(FileUtils(Dovral))kw", R"kw(Удалить файл.)kw"},
    {R"kw(procedure FileClose(Handle: Integer))kw", R"kw(FileUtils(Dovral))kw", R"kw(Закрыть файл.)kw"},
    {R"kw(function FileSeek(Handle, Offset, Origin: Integer): Integer)kw", R"kw(FileUtils(Dovral))kw", R"kw(Переход в файле.)kw"},
    {R"kw(function FileSize(Handle: Integer): Integer)kw", R"kw(FileUtils(Dovral))kw", R"kw(Размер файла.)kw"},
    {R"kw(function GetFileSize(const FileName: string): int64)kw", R"kw(FileUtils(Dovral))kw", R"kw(Размер файла.)kw"},
    {R"kw(function GetDirSize(Directories: string; Mask :string = ''; ExclusionMask :string = '';  Recurse: boolean = true): int64)kw", R"kw(FileUtils(Dovral))kw", R"kw(Размер каталога.)kw"},
    {R"kw(function GetUniqueFileName(Directory: string = ''; FileName: string = ''; UseCurrentTimeInFileName :boolean = false): string)kw", R"kw(FileUtils(Dovral))kw", R"kw(Вернуть уникальное имя файла в каталоге (по умолчанию - каталог пользователя).)kw"},
    {R"kw(function GetUniqueFileName1(Directory :string = ''; Predicate :string = ''; Ext :string = ''; NameType : tNameType = ntGUID): string;)kw", R"kw(FileUtils(Dovral))kw", R"kw(Вернуть уникальное имя файла в каталоге (по умолчанию - каталог временных файлов).)kw"},
    {R"kw(function GetUniqueDirName(Directory :string = ''; Predicate :string = ''; NameType : tNameType = ntGUID): string)kw", R"kw(FileUtils(Dovral))kw", R"kw(Вернуть уникальное имя подкаталога в каталоге (по умолчанию - каталог временных файлов).)kw"},
    {R"kw(function CreateUniqueDir(Directory :string = ''; Predicate :string = ''; NameType : tNameType = ntGUID): string)kw", R"kw(FileUtils(Dovral))kw", R"kw(Вернуть уникальное имя подкаталога в каталоге (по умолчанию - каталог временных файлов).)kw"},
    {R"kw(function GetTempDir: string)kw", R"kw(FileUtils(Dovral))kw", R"kw(Вернуть временный каталог.)kw"},
    {R"kw(function FileWrite(Handle: Integer; const Buffer :variant; Length :integer): Integer)kw", R"kw(FileUtils(Dovral))kw", R"kw(Запись в файл буфера)kw"},
    {R"kw(function FileWriteString(Handle: Integer; const Text :string; StringType :TFileWriteStringTypes = wstUnicode ): Integer)kw", R"kw(FileUtils(Dovral))kw", R"kw(Запись в файл строки)kw"},
    {R"kw(function FileRead(Handle: Integer; count :integer): string)kw", R"kw(FileUtils(Dovral))kw", R"kw(Читать из файла.)kw"},
    {R"kw(function FileAge(const FileName: string): Integer)kw", R"kw(FileUtils(Dovral))kw", R"kw(Получить время последнего доступа к файлу.)kw"},
    {R"kw(function FileGetDate(Handle: Integer): Integer)kw", R"kw(FileUtils(Dovral))kw", R"kw(Получить время последнего доступа к файлу.)kw"},
    {R"kw(function FileDateTime(const FileName: string): TDateTime)kw", R"kw(FileUtils(Dovral))kw", R"kw(Получить время последнего доступа к файлу.)kw"},
    {R"kw(function FileDateToDateTime(FileDate: Integer): TDateTime)kw", R"kw(FileUtils(Dovral))kw", R"kw(Перевести время из формата OS Timestamp в формат TDateTime.)kw"},
    {R"kw(function ClearAndDelDirs(const DirName :string; Days :integer; WithSubDirs :boolean = true; DeleteRootDir :boolean = false; DeleteSubdDirsInRoot :boolean = false) :boolean)kw", R"kw(FileUtils(Dovral))kw", R"kw(Проверка каталога на старые файлы и чистка)kw"},
    {R"kw(procedure ClearAndDelDirsThreaded(const DirName :string; Days :integer; WithSubDirs :boolean = true; DeleteRootDir :boolean = false; DeleteSubdDirsInRoot :boolean = false))kw", R"kw(FileUtils(Dovral))kw", R"kw(Проверка каталога на старые файлы и чистка в отдельном потоке)kw"},
    {R"kw(function ExtractFilePath(const FileName: string): string)kw", R"kw(FileUtils(Dovral))kw", R"kw(Выделить каталог из имени файла)kw"},
    {R"kw(function ExtractFileDir(const FileName: string): string)kw", R"kw(FileUtils(Dovral))kw", R"kw(Выделить каталог из имени файла)kw"},
    {R"kw(function ExtractFileDrive(const FileName: string): string)kw", R"kw(FileUtils(Dovral))kw", R"kw(Выделить имя диска из имени файла)kw"},
    {R"kw(function ExtractFileName(const FileName: string): string)kw", R"kw(FileUtils(Dovral))kw", R"kw(Выделить имя из имени файла)kw"},
    {R"kw(function ExtractFileNameWithoutExt(const FileName: string; WithPath :boolean = false): string)kw", R"kw(FileUtils(Dovral))kw", R"kw(Выделить имя без расширения из имени файла)kw"},
    {R"kw(function ExtractFileExt(const FileName: string): string)kw", R"kw(FileUtils(Dovral))kw", R"kw(Выделить расширение из имени файла)kw"},
    {R"kw(function ChangeFilePath(const FileName, Path: string): string)kw", R"kw(FileUtils(Dovral))kw", R"kw(Изменить путь к файлу)kw"},
    {R"kw(function ChangeFileExt(const FileName, Extension: string): string)kw", R"kw(FileUtils(Dovral))kw", R"kw(Изменить расширение файла)kw"},
    {R"kw(procedure StringToFile(const FileName: string; const Contents: String))kw", R"kw(FileUtils(Dovral))kw", R"kw(Сохранить строку в файле)kw"},
    {R"kw(function FileToString(const FileName: string): String)kw", R"kw(FileUtils(Dovral))kw", R"kw(Прочитать файл в строку)kw"},
    {R"kw(function FileExists(const FileName: string): Boolean)kw", R"kw(FileUtils(Dovral))kw", R"kw(Проверяет наличие файла)kw"},
    {R"kw(function DirectoryExists(const Directory: string): Boolean)kw", R"kw(FileUtils(Dovral))kw", R"kw(Проверяет наличие каталога)kw"},
    {R"kw(function ClearDir(const Directory: string): Boolean)kw", R"kw(FileUtils(Dovral))kw", R"kw(Очищает каталог)kw"},
    {R"kw(function DeleteDir(const Directory: string): Boolean)kw", R"kw(FileUtils(Dovral))kw", R"kw(Очищает каталог)kw"},
    {R"kw(procedure CopyFile(const ExistingFileName :string; const NewFileName :string; FailIfExists :boolean = false))kw", R"kw(FileUtils(Dovral))kw", R"kw(Копирует файл)kw"},
    {R"kw(procedure MoveFile(const ExistingFileName :string; const NewFileName :string))kw", R"kw(FileUtils(Dovral))kw", R"kw(Переносит файл)kw"},
    {R"kw(function FileCopy(const ExistingFileName, NewFileName: string; ReplaceExisting: Boolean = False): Boolean)kw", R"kw(FileUtils(Dovral))kw", R"kw(Копирует файл)kw"},
    {R"kw(function FileMove(const ExistingFileName, NewFileName: string; ReplaceExisting: Boolean = False): Boolean)kw", R"kw(FileUtils(Dovral))kw", R"kw(Переносит файл)kw"},
    {R"kw(function RenameFile(const OldName, NewName: string): Boolean)kw", R"kw(FileUtils(Dovral))kw", R"kw(Переносит файл)kw"},
    {R"kw(function CorrectFilename(const FileName :string; const WithPath :boolean = false) :string)kw", R"kw(FileUtils(Dovral))kw", R"kw(Получить из строки корректное имя файла)kw"},
    {R"kw(procedure GetFileList(const Directories: string; List: TStrings; const Mask: string = ''; ReturnFullPath :boolean = False; SubDirs :Boolean = False;ShowAccessTime :Boolean = false; WithExt :boolean = true))kw", R"kw(FileUtils(Dovral))kw", R"kw(Получить список файлов)kw"},
    {R"kw(procedure GetFileList1(const Directories: string; List: TStrings; const Mask: string = ''; const ExclusionMask: string = ''; ReturnFullPath :boolean = False; SubDirs :Boolean = False;ShowAccessTime :Boolean = false; WithExt :boolean = true))kw", R"kw(FileUtils(Dovral))kw", R"kw(Получить список файлов)kw"},
    {R"kw(procedure GetDirList(const Directory: string; List: TStrings; const mask: string = ''; ReturnFullPath :boolean = true; SubDirsLevel :integer = 10000;ShowAccessTime :Boolean = false))kw", R"kw(FileUtils(Dovral))kw", R"kw(Получить список подкаталогов)kw"},
    {R"kw(procedure GetDirList1(const Directory: string; List: TStrings; const mask: string = ''; const ExclusionMask: string = ''; ReturnFullPath :boolean = true; SubDirsLevel :integer = 10000;ShowAccessTime :Boolean = false))kw", R"kw(FileUtils(Dovral))kw", R"kw(Получить список подкаталогов)kw"},
    {R"kw(function MatchesMask(const Filename, Mask: string): Boolean)kw", R"kw(FileUtils(Dovral))kw", R"kw(Проверить имя файла на соответствие маске)kw"},
    {R"kw(function GetAppLocalDataFolder :string)kw", R"kw(FileUtils(Dovral))kw", R"kw(Вернуть рабочий каталог программы)kw"},
    {R"kw(function CanExclusiveOpen(const FileName :string) :Boolean)kw", R"kw(FileUtils(Dovral))kw", R"kw(Проверить файл на возможность эксклюзивного открытия. Если не существует, то false)kw"},
};

using Handler = std::function<Variant(TfsMethodHelper &)>;

// ---- paths ------------------------------------------------------------------------------

bool isDelimiter(QChar c)
{
    return c == u'/' || c == u'\\';
}

// Only the delimiters change: "C:\a" becomes "C:/a" with the drive letter left in place. Names go
// through here or osName just before the system sees them, while the path functions work on the
// script's own spelling.
QString osPath(const QString &name)
{
    QString p = name;
    p.replace(u'\\', u'/');
    return p;
}

// The bytes live in the returned array, so callers that need the name more than once keep the
// array in a variable rather than the bare pointer.
QByteArray osName(const QString &name)
{
    return QFile::encodeName(osPath(name));
}

// "C:" or "\\server\share" (either delimiter); empty for anything else.
QString fileDrive(const QString &f)
{
    // The colon must follow a letter, so "C:a.txt" gives "C:" while "1:a" has no drive.
    if (f.size() >= 2 && f[1] == u':' && f[0].isLetter())
        return f.left(2);
    if (f.size() >= 2 && isDelimiter(f[0]) && isDelimiter(f[1])) {
        // Skips the two leading delimiters and stops at the second one after them, which ends the
        // share name. For "\\srv\docs\a.txt" that is index 10, so the result is "\\srv\docs"; a
        // name with fewer delimiters, such as "\\srv", is returned whole.
        qsizetype i = 2;
        int seps = 0;
        while (i < f.size()) {
            if (isDelimiter(f[i]) && ++seps == 2)
                break;
            ++i;
        }
        return f.left(i);
    }
    return {};
}

// Position of the last delimiter (or the drive's colon), -1 without one.
qsizetype lastDelimiter(const QString &f)
{
    // A colon counts only at index 1, where a drive has it; elsewhere it is an ordinary character
    // of the name. "C:a.txt" gives 1, so its path part is "C:" and its name "a.txt".
    for (qsizetype i = f.size() - 1; i >= 0; --i)
        if (isDelimiter(f[i]) || (f[i] == u':' && i == 1))
            return i;
    return -1;
}

QString extractFilePath(const QString &f)
{
    // Keeps the closing delimiter: "C:\a\b.txt" has its last one at 4 and gives the first five
    // characters, "C:\a\". With no delimiter the position is -1 and the result is empty, so path
    // plus extractFileName always makes up the original text.
    return f.left(lastDelimiter(f) + 1);
}

QString extractFileDir(const QString &f)
{
    // Drops the closing delimiter unless it belongs to a root or follows another delimiter.
    // "C:\a\b.txt" gives "C:\a", but "C:\b.txt" gives "C:\" because a colon stands before the
    // delimiter, and "/b.txt" gives "/" because its position is 0.
    qsizetype i = lastDelimiter(f);
    // The root keeps its delimiter: "C:\", "/".
    if (i > 0 && isDelimiter(f[i]) && !isDelimiter(f[i - 1]) && f[i - 1] != u':')
        return f.left(i);
    return f.left(i + 1);
}

QString extractFileName(const QString &f)
{
    return f.mid(lastDelimiter(f) + 1);
}

QString extractFileExt(const QString &f)
{
    // The dot must come after the last delimiter, so "a.b/c" has no extension. The result includes
    // the dot and starts at the last one: "x.tar.gz" gives ".gz", and ".profile" is an extension
    // as a whole.
    const qsizetype dot = f.lastIndexOf(u'.');
    return dot > lastDelimiter(f) ? f.mid(dot) : QString();
}

QString changeFileExt(const QString &f, const QString &ext)
{
    // The new extension is appended as given, so it has to bring its own dot: "a.txt" with ".bak"
    // gives "a.bak", with "bak" it gives "abak". An empty one strips the old extension, and a name
    // without an extension simply gains the new one.
    const qsizetype dot = f.lastIndexOf(u'.');
    return (dot > lastDelimiter(f) ? f.left(dot) : f) + ext;
}

QString changeFilePath(const QString &f, const QString &path)
{
    QString p = path;
    // The added delimiter follows the style of the path: "\" only when the path has a "\" and no
    // "/", otherwise "/". An empty path gets none, or the bare file name would turn into a name at
    // the root.
    if (!p.isEmpty() && !isDelimiter(p.back()))
        p += p.contains(u'\\') && !p.contains(u'/') ? u'\\' : u'/';
    return p + extractFileName(f);
}

// Any leading delimiter or drive makes a path full, so "C:a.txt" counts as full too. An empty
// string is relative; IsFullPath is the plain negation of this and returns false for it.
bool isRelativePath(const QString &f)
{
    return !(f.size() >= 1 && isDelimiter(f[0])) && fileDrive(f).isEmpty();
}

// The origin is taken as a folder, even when its last part looks like a file name. Both sides are
// cleaned of "." and ".." first: from "/a/b" to "/a/c/x" the answer is "../c/x".
QString relativePath(const QString &origin, const QString &destination)
{
    return QDir(QDir::cleanPath(osPath(origin))).relativeFilePath(QDir::cleanPath(osPath(destination)));
}

// ---- files by number --------------------------------------------------------------------

struct Handles
{
    // The lock covers every use of the map, since scripts may run in several threads. Only the
    // presence of a key has meaning; the stored bool is never read.
    std::mutex lock;
    std::map<int, bool> open;
};

// One table serves the whole process, so a number opened by one script is accepted from another.
// The static is built at the first call, which the language makes once even with several threads
// arriving together.
Handles &handles()
{
    static Handles h;
    return h;
}

// Called last by fileCreate and fileOpen, when the file is open and locked. From here on the
// descriptor belongs to the table, and fileClose is what gives it back.
int registerHandle(int fd)
{
    Handles &h = handles();
    std::lock_guard g(h.lock);
    h.open[fd] = true;
    return fd;
}

bool ownHandle(qint64 handle)
{
    // The range is tested before the cast to int: 4294967299 would otherwise shrink to 3 and could
    // match a file the script never named.
    if (handle < 0 || handle > INT_MAX)
        return false;
    Handles &h = handles();
    std::lock_guard g(h.lock);
    return h.open.count(int(handle)) > 0;
}

// The descriptor of a number these functions handed out, else -1 (and EBADF noted).
int fdOf(qint64 handle)
{
    if (ownHandle(handle))
        return int(handle);
    // Scripts can pass any integer, and the process has descriptors of its own; without this test
    // a script's FileWrite to 1 would go to the standard output.
    kw::os::SetLastError(EBADF);
    return -1;
}

// Opens a file for writing off another user's link; a refusal is said on the
// standard error with the file and the reason, and noted as EACCES.
int openForScript(const QString &name, int flags, mode_t mode)
{
    QString why;
    const int fd = kw::os::openForWriting(QFile::decodeName(osName(name)), flags, mode, &why);
    if (fd < 0) {
        // errno is copied at once, because building and printing the warning may change it before
        // it is noted.
        const int error = errno;
        if (error == EACCES)
            qWarning("%s", qPrintable(QStringLiteral("Файл \"%1\" не открыт для записи: %2").arg(name, why)));
        kw::os::SetLastError(error);
    }
    return fd;
}

// Opens for reading and writing, creating the file if needed, and empties it. Returns the number
// for the other calls, or -1 with the error noted.
int fileCreate(const QString &name)
{
    // O_TRUNC is left out on purpose of order: the file is emptied by ftruncate only once the
    // exclusive lock is held. With O_TRUNC, a call that is then refused the lock would already
    // have wiped a file that another number has open.
    const int fd = openForScript(name, O_RDWR | O_CREAT, 0666);
    if (fd < 0)
        return -1;
    // Created for this number alone, as the classic call does.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, 0) != 0) {
        // Noted before the close, which may set errno itself.
        kw::os::SetLastError(errno);
        ::close(fd);
        return -1;
    }
    return registerHandle(fd);
}

int fileOpen(const QString &name, qint64 mode)
{
    // The low two bits choose the access and bits 4 to 7 the sharing. Mode 18 is 2 + 16: read and
    // write, for this number alone. Mode 64 is 0 + 64: read only, shared. Access 3 has no meaning
    // and is refused with EINVAL.
    const int access = int(mode & 3);
    const int sharing = int(mode & 0xF0);
    if (access == 3) {
        kw::os::SetLastError(EINVAL);
        return -1;
    }
    const int flags = access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
    // Reading takes the plain open and writing goes through openForScript, which notes its own
    // error; that is why the branch below calls SetLastError for read access only.
    const int fd = access == 0 ? ::open(osName(name).constData(), flags | O_CLOEXEC) : openForScript(name, flags, 0666);
    if (fd < 0) {
        if (access == 0)
            kw::os::SetLastError(errno);
        return -1;
    }
    // The system lets a folder be opened for reading, so it has to be turned away here. The
    // structure starts zeroed: if fstat fails, the folder test is false and the real errno is
    // noted instead of EISDIR.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        kw::os::SetLastError(S_ISDIR(st.st_mode) ? EISDIR : errno);
        ::close(fd);
        return -1;
    }
    // Exclusive and deny-read take the file for this number alone; the others share it,
    // so that an exclusive opening fails while they are open.
    const int lock = sharing == 16 || sharing == 48 ? LOCK_EX : LOCK_SH;
    // LOCK_NB makes a conflict fail at once instead of hanging the script until the other side
    // closes. These locks belong to the opening, not the process, so two openings of one file in
    // the same program conflict too; they bind only programs that also use flock.
    if (::flock(fd, lock | LOCK_NB) != 0) {
        kw::os::SetLastError(errno);
        ::close(fd);
        return -1;
    }
    return registerHandle(fd);
}

// Unknown numbers, including one already closed, only note EBADF. Closing also drops the lock
// taken when the file was opened.
void fileClose(qint64 handle)
{
    Handles &h = handles();
    std::lock_guard g(h.lock);
    auto it = handle >= 0 && handle <= INT_MAX ? h.open.find(int(handle)) : h.open.end();
    if (it == h.open.end()) {
        kw::os::SetLastError(EBADF);
        return;
    }
    // The entry goes before the descriptor is closed, and both happen under the lock. The system
    // may hand the same number to a new file at once, and erasing afterwards could remove the
    // entry registerHandle had just made for it.
    h.open.erase(it);
    ::close(int(handle));
}

// Origin 0 counts from the start, 1 from the current position and 2 from the end, so an offset of
// 0 with origin 2 returns the file's length. The result is the new position from the start, or -1.
qint64 fileSeek(qint64 handle, qint64 offset, qint64 origin)
{
    const int fd = fdOf(handle);
    if (fd < 0 || origin < 0 || origin > 2) {
        // For an unknown number fdOf has already noted EBADF, which must not be overwritten by
        // EINVAL.
        if (fd >= 0)
            kw::os::SetLastError(EINVAL);
        return -1;
    }
    const off_t r = ::lseek(fd, off_t(offset), origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END);
    if (r < 0)
        kw::os::SetLastError(errno);
    return r < 0 ? -1 : qint64(r);
}

Variant fileSize(qint64 handle)
{
    const int fd = fdOf(handle);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return Variant(qint32(-1));
    // Only the low 32 bits are returned, unsigned: 3 GiB comes out as 3221225472, but 5 GiB
    // (5368709120) as 1073741824. GetFileSize takes a name and returns 64 bits.
    return Variant(quint32(quint64(st.st_size) & 0xFFFFFFFFu));
}

// Marked as not returning because fileWrite goes on after the call as if its arguments were good;
// raiseError must leave by an exception.
[[noreturn]] void rangeError()
{
    kw::script::raiseError(QStringLiteral("Range check error"), QStringLiteral("ERangeError"));
}

// One write may take only part of the data, so the loop goes on from where it stopped until all is
// out. A call broken by a signal is repeated. On failure, written still holds how much reached the
// file.
bool writeAll(int fd, const char *data, qint64 size, qint64 &written)
{
    written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, data + written, size_t(size - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            kw::os::SetLastError(errno);
            return false;
        }
        written += n;
    }
    return true;
}

// The bytes are those of the buffer's UTF-16 text; more than the text holds is
// refused before anything is written.
qint64 fileWrite(qint64 handle, const Variant &buffer, qint64 length)
{
    // The length counts bytes, two for each UTF-16 unit: for "abc" it may be 0 to 6, and 7 raises
    // ERangeError. An empty buffer raises it even with length 0. The arguments are checked before
    // the number, so a bad length raises even when the file is not open.
    const QString text = buffer.isEmptyOrNull() ? QString() : buffer.toString();
    if (text.isEmpty() || length < 0 || length > qint64(text.size()) * 2)
        rangeError();
    const int fd = fdOf(handle);
    if (fd < 0)
        return -1;
    qint64 written = 0;
    // A failure partway returns -1 although some bytes may already be in the file and the position
    // has moved.
    if (!writeAll(fd, reinterpret_cast<const char *>(text.utf16()), length, written))
        return -1;
    return written;
}

// Reads up to count bytes and returns them as UTF-16 text, so 10 bytes make at most 5 characters.
// The value is empty, not an empty string, for an unknown number, a count of zero or less, and at
// the end of the file.
Variant fileRead(qint64 handle, qint64 count)
{
    const int fd = fdOf(handle);
    if (fd < 0 || count <= 0)
        return {};
    QByteArray bytes;
    constexpr qint64 chunk = 1 << 20;
    while (qint64(bytes.size()) < count) {
        // The buffer grows by at most 1 MiB a turn, so a huge count on a small file does not
        // reserve it all. A count of 3000000 is read as 1048576, 1048576 and 902848 bytes; a short
        // read ends the loop.
        const qint64 want = std::min(chunk, count - qint64(bytes.size()));
        const qsizetype at = bytes.size();
        bytes.resize(at + want);
        const ssize_t n = ::read(fd, bytes.data() + at, size_t(want));
        if (n < 0 && errno == EINTR) {
            bytes.resize(at);
            continue;
        }
        // End of file and an error both stop here and keep what was read before; only an error is
        // noted. The resize takes back the room added for this turn, or its unread zero bytes
        // would pass for data.
        if (n <= 0) {
            if (n < 0)
                kw::os::SetLastError(errno);
            bytes.resize(at);
            break;
        }
        bytes.resize(at + n);
        if (n < want)
            break;
    }
    if (bytes.isEmpty())
        return {};
    // A lone last byte gets a zero partner, so that 5 bytes become 3 characters instead of losing
    // the fifth.
    if (bytes.size() % 2)
        bytes.append('\0');
    QString text(reinterpret_cast<const QChar *>(bytes.constData()), bytes.size() / 2);
    // The text ends at the first zero character, as a C string does; the file position has still
    // moved past all the bytes read.
    const qsizetype zero = text.indexOf(QChar(0));
    if (zero >= 0)
        text.truncate(zero);
    return Variant(text);
}

// ---- dates of files ---------------------------------------------------------------------

// The packed form of FAT directories: date in the high word, time (two-second steps) in
// the low one, local time; -1 outside 1980..2107.
qint64 packDosDate(const QDateTime &local)
{
    const QDate d = local.date();
    const QTime t = local.time();
    if (!d.isValid() || d.year() < 1980 || d.year() > 2107)
        return -1;
    // The year takes 7 bits from 1980, the month 4 and the day 5. 15 March 2024 is 44, 3, 15, or
    // 0x586F; 13:45:31 packs to 0x6DAF, with 31 seconds kept as 15. From 2044 on the top bit is
    // set, so good dates are negative as well: test for -1, not for less than zero.
    const quint32 date = quint32(((d.year() - 1980) << 9) | (d.month() << 5) | d.day());
    const quint32 time = quint32((t.hour() << 11) | (t.minute() << 5) | (t.second() / 2));
    return qint32((date << 16) | time);
}

TDateTime unpackDosDate(qint64 packed)
{
    // The cast to unsigned brings back the bits of negative numbers before shifting. 0x586F6DAF
    // gives 15 March 2024, 13:45:30: an odd second packed by packDosDate comes back one lower.
    const quint32 v = quint32(packed);
    const int date = int(v >> 16), time = int(v & 0xFFFF);
    const TDateTime d = TDateTime::encodeDate(1980 + (date >> 9), (date >> 5) & 15, date & 31);
    const TDateTime t = TDateTime::encodeTime(time >> 11, (time >> 5) & 63, (time & 31) * 2);
    return TDateTime(d.value() + t.value());
}

// This is the time of the last change of the contents, cut to milliseconds. Qt makes it a local
// time, which packDosDate relies on.
QDateTime modified(const struct stat &st)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
}

bool statFile(const QString &name, struct stat &st)
{
    if (::stat(osName(name).constData(), &st) != 0) {
        kw::os::SetLastError(errno);
        return false;
    }
    return true;
}

// ---- whole files, copying and moving ------------------------------------------------------

bool fileExists(const QString &name)
{
    struct stat st {};
    return !name.isEmpty() && ::stat(osName(name).constData(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool directoryExists(const QString &name)
{
    struct stat st {};
    return !name.isEmpty() && ::stat(osName(name).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

void stringToFile(const QString &name, const QString &contents)
{
    // The text is stored in Windows-1251, the encoding fileToString reads back. An existing file
    // is emptied on opening, so a write that fails afterwards leaves it without its old contents.
    TWriteFile f(osPath(name));
    const QByteArray bytes = kw::toWin1251(contents);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        kw::script::raiseError(QStringLiteral("Не удалось создать файл %1: %2").arg(name, f.errorString()),
                               QStringLiteral("EFCreateError"));
    // The flush is part of the test because a write may only reach Qt's buffer; an error met
    // later, when the file object is destroyed, would go unreported.
    if (f.write(bytes) != bytes.size() || !f.flush())
        kw::script::raiseError(QStringLiteral("Не удалось записать файл %1: %2").arg(name, f.errorString()),
                               QStringLiteral("EWriteError"));
}

QString fileToString(const QString &name)
{
    QFile f(osPath(name));
    if (!fileExists(name) || !f.open(QIODevice::ReadOnly))
        kw::script::raiseError(QStringLiteral("Не удалось открыть файл %1").arg(name), QStringLiteral("EFOpenError"));
    return kw::fromWin1251(f.readAll());
}

// Copies a regular file over a temporary name in the target's folder and renames it
// into place, so a reader never sees half a file; the time of the last change is kept.
bool copyRegularFile(const QString &from, const QString &to, bool replace)
{
    const QByteArray src = osName(from), dst = osName(to);
    struct stat st {};
    if (::stat(src.constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        kw::os::SetLastError(errno ? errno : EISDIR);
        return false;
    }
    struct stat target {};
    if (::stat(dst.constData(), &target) == 0) {
        if (!replace || S_ISDIR(target.st_mode)) {
            kw::os::SetLastError(EEXIST);
            return false;
        }
        // Both names lead to the same file, directly or through links, so there is nothing to
        // copy. This is reached only with replace set; without it an existing target was refused
        // above.
        if (target.st_dev == st.st_dev && target.st_ino == st.st_ino)
            return true;
    }
    const int in = ::open(src.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        kw::os::SetLastError(errno);
        return false;
    }
    // The temporary file has to lie in the target's folder, since a rename cannot cross file
    // systems. mkostemp writes the chosen letters into this array, and the rename and unlink below
    // use the name it leaves there.
    QByteArray tmp = dst + ".kwcopy-XXXXXX";
    const int out = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (out < 0) {
        kw::os::SetLastError(errno);
        ::close(in);
        return false;
    }
    bool ok = true;
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            kw::os::SetLastError(errno);
            ok = false;
            break;
        }
        if (n == 0)
            break;
        qint64 written = 0;
        if (!writeAll(out, buf, n, written)) {
            ok = false;
            break;
        }
    }
    ::fchmod(out, st.st_mode & 07777);
    // Set after the last write, which would move the time of change to now. The mode is set just
    // above for a like reason: mkostemp creates the file for its owner only.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
    // Some file systems report a failed write only on closing, so the result is checked before the
    // rename puts the copy in the target's place.
    if (::close(out) != 0)
        ok = false;
    ::close(in);
    if (ok) {
        // Without replace the target must still be absent now.
        const int rc = replace ? ::rename(tmp.constData(), dst.constData())
                               : ::renameat2(AT_FDCWD, tmp.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE);
        if (rc != 0) {
            kw::os::SetLastError(errno);
            ok = false;
        }
    }
    // Only a failed copy still has its temporary name; after a successful rename that name is
    // gone.
    if (!ok)
        ::unlink(tmp.constData());
    return ok;
}

// The flag is turned round: scripts give CopyFile "fail if it exists", the copier takes "replace".
// The target must be a full file name here; an existing folder is refused, unlike in fileCopy.
bool copyFile(const QString &from, const QString &to, bool failIfExists)
{
    return copyRegularFile(from, to, !failIfExists);
}

// The system's move of a file or folder; a file also moves across file systems.
bool moveFile(const QString &from, const QString &to)
{
    const QByteArray src = osName(from), dst = osName(to);
    if (::renameat2(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0)
        return true;
    const int err = errno;
    kw::os::SetLastError(err);
    // Only a move between file systems falls back to copying, and only for files; a folder then
    // stays where it is. The source is unlinked after the copy is in place, so a failed unlink
    // returns false with both files present.
    if (err == EXDEV && fileExists(from) && copyRegularFile(from, to, false))
        return ::unlink(src.constData()) == 0;
    return false;
}

// Lets FileCopy take a folder as the target: "/a/x.txt" to an existing "/b" becomes "/b/x.txt". A
// target that is not an existing folder is used as the new file's name.
QString intoFolder(const QString &from, const QString &to)
{
    return directoryExists(to) ? changeFilePath(from, osPath(to)) : to;
}

bool fileCopy(const QString &from, const QString &to, bool replace)
{
    return copyRegularFile(from, intoFolder(from, to), replace);
}

// With replace the rename takes the place of an existing target in one step; without it the system
// itself refuses one. When a rename is not possible a file can still be moved by copying, and the
// source goes only after the copy has succeeded. The target is a name, not a folder to move into.
bool fileMove(const QString &from, const QString &to, bool replace)
{
    const QByteArray src = osName(from), dst = osName(to);
    const int rc = replace ? ::rename(src.constData(), dst.constData())
                           : ::renameat2(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE);
    if (rc == 0)
        return true;
    kw::os::SetLastError(errno);
    if (errno == EEXIST || !fileExists(from))
        return false;
    return copyRegularFile(from, to, replace) && ::unlink(src.constData()) == 0;
}

// Has three answers: an empty value when no such file exists (a folder counts as none), false when
// the system refuses, and true when it is gone. Only the refusal notes an error.
Variant fileDelete(const QString &name)
{
    if (!fileExists(name))
        return {};
    if (::unlink(osName(name).constData()) != 0) {
        kw::os::SetLastError(errno);
        return Variant(false);
    }
    return Variant(true);
}

// ---- folders ----------------------------------------------------------------------------

// Deletes what lies inside a folder: links as links (never followed), nothing on
// another file system (a mount point inside stays, and the result is false).
thread_local const char *t_root = nullptr;
// nftw gives its callback no argument of the caller's own, so the folder's name and the failure
// flag travel in these variables. They are per thread so that two folders being cleared at once do
// not mix.
thread_local bool t_failed = false;

int removeEntry(const char *path, const struct stat *, int type, FTW *)
{
    // The walk also reports the folder it started from, which has to stay; deleteDir removes it
    // separately.
    if (t_root && std::strcmp(path, t_root) == 0)
        return 0;
    const int rc = type == FTW_DP ? ::rmdir(path) : ::unlink(path);
    if (rc != 0) {
        kw::os::SetLastError(errno);
        t_failed = true;
    }
    // Zero even after a failure, because any other value would stop the walk. The rest still gets
    // deleted, and clearDir learns of the failure from t_failed.
    return 0;
}

bool clearDir(const QString &dir)
{
    if (!directoryExists(dir)) {
        kw::os::SetLastError(ENOENT);
        return false;
    }
    QByteArray root = osName(dir);
    // removeEntry knows the starting folder by an exact match of the text, so trailing slashes are
    // cut off first. A lone "/" keeps its one character.
    while (root.size() > 1 && root.endsWith('/'))
        root.chop(1);
    t_root = root.constData();
    t_failed = false;
    // FTW_DEPTH reports a folder after its contents, without which rmdir would find it full.
    // FTW_PHYS keeps links from being followed and FTW_MOUNT keeps to one file system. 32 limits
    // the folders held open at once, not the depth of the tree.
    const int rc = ::nftw(root.constData(), &removeEntry, 32, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
    t_root = nullptr;
    // Entries on another file system are not visited; a folder holding one stays.
    return rc == 0 && !t_failed && QDir(QString::fromLocal8Bit(root)).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

bool deleteDir(const QString &dir)
{
    struct stat st {};
    const QByteArray path = osName(dir);
    // A link to a folder is removed as a link.
    if (::lstat(path.constData(), &st) == 0 && S_ISLNK(st.st_mode))
        return ::unlink(path.constData()) == 0;
    // The folder itself is removed only when it was emptied completely. On false, part of the
    // contents may already be gone.
    if (!clearDir(dir))
        return false;
    if (::rmdir(path.constData()) != 0) {
        kw::os::SetLastError(errno);
        return false;
    }
    return true;
}

// Creates every missing level, and an existing folder is no error. Blanks around the name are
// dropped. Failure raises EInOutError, so a script that goes on can count on the folder.
void forceDirectories(const QString &dir)
{
    const QString p = osPath(dir).trimmed();
    if (p.isEmpty())
        kw::script::raiseError(QStringLiteral("Не удалось создать каталог: имя не указано"), QStringLiteral("EInOutError"));
    if (!QDir().mkpath(p) || !directoryExists(p))
        kw::script::raiseError(QStringLiteral("Не удалось создать каталог %1").arg(dir), QStringLiteral("EInOutError"));
}

QString withDelimiter(const QString &dir)
{
    // An empty name stays empty; with a delimiter added it would mean the root folder.
    return dir.isEmpty() || dir.endsWith(u'/') ? dir : dir + u'/';
}

ScriptStringList *listArg(TfsMethodHelper &h, int i)
{
    return h.asObject<ScriptStringList>(i);
}

// The new lines replace the old ones instead of joining them, and objects is emptied so that none
// remains from before the call.
void setList(ScriptStringList *list, const QStringList &lines)
{
    list->items = lines;
    list->objects.clear();
}

bool matchesMask(const QString &name, const QString &mask)
{
    // An empty mask is settled here and fits only an empty name, so MatchesMask("a.txt", "") is
    // false.
    if (mask.isEmpty())
        return name.isEmpty();
    return MatchesMaskList(name, mask);
}

const QHash<QString, Handler> &handlers()
{
    // Built once, at the first call of any of these functions, and only read afterwards. The
    // numbers in the handlers are positions in the script declaration, so a parameter added or
    // moved in kFileDeclarations has to be followed here.
    static const QHash<QString, Handler> table = [] {
        QHash<QString, Handler> t;
        // A parameter that is empty or null reads as an empty string, so the functions above need
        // no null test of their own.
        auto s = [](TfsMethodHelper &h, int i) { return h.Params(i).isEmptyOrNull() ? QString() : h.asString(i); };
        t.insert("ISFULLPATH", [s](TfsMethodHelper &h) { return Variant(!isRelativePath(s(h, 0))); });
        t.insert("ISRELATIVEPATH", [s](TfsMethodHelper &h) { return Variant(isRelativePath(s(h, 0))); });
        t.insert("GETRELATIVEPATH", [s](TfsMethodHelper &h) { return Variant(relativePath(s(h, 0), s(h, 1))); });
        t.insert("FORCEDIRECTORIES", [s](TfsMethodHelper &h) {
            forceDirectories(s(h, 0));
            return Variant();
        });
        t.insert("FILECREATE", [s](TfsMethodHelper &h) { return Variant(qint32(fileCreate(s(h, 0)))); });
        t.insert("FILEOPEN", [s](TfsMethodHelper &h) { return Variant(qint32(fileOpen(s(h, 0), h.asInt(1)))); });
        t.insert("FILEDELETE", [s](TfsMethodHelper &h) { return fileDelete(s(h, 0)); });
        t.insert("DELETEFILE", [s](TfsMethodHelper &h) { return fileDelete(s(h, 0)); });
        t.insert("FILECLOSE", [](TfsMethodHelper &h) {
            fileClose(h.asInt(0));
            return Variant();
        });
        t.insert("FILESEEK", [](TfsMethodHelper &h) { return Variant(qint64(fileSeek(h.asInt(0), h.asInt(1), h.asInt(2)))); });
        t.insert("FILESIZE", [](TfsMethodHelper &h) { return fileSize(h.asInt(0)); });
        t.insert("GETFILESIZE", [s](TfsMethodHelper &h) { return Variant(qint64(GetFileSize(osPath(s(h, 0))))); });
        t.insert("GETDIRSIZE", [s](TfsMethodHelper &h) {
            return Variant(qint64(GetDirSize(s(h, 0), s(h, 1), s(h, 2), h.asBool(3))));
        });
        t.insert("GETUNIQUEFILENAME", [s](TfsMethodHelper &h) {
            return Variant(GetUniqueFileName(s(h, 0), s(h, 1), h.asBool(2)));
        });
        t.insert("GETUNIQUEFILENAME1", [s](TfsMethodHelper &h) {
            return Variant(GetUniqueFileName1(s(h, 0), s(h, 1), s(h, 2), TNameType(h.asInt(3))));
        });
        t.insert("GETUNIQUEDIRNAME", [s](TfsMethodHelper &h) {
            return Variant(GetUniqueDirName(s(h, 0), s(h, 1), TNameType(h.asInt(2))));
        });
        t.insert("CREATEUNIQUEDIR", [s](TfsMethodHelper &h) {
            return Variant(CreateUniqueDir(s(h, 0), s(h, 1), TNameType(h.asInt(2))));
        });
        t.insert("GETTEMPDIR", [](TfsMethodHelper &) { return Variant(GetTempDir()); });
        t.insert("FILEWRITE", [](TfsMethodHelper &h) { return Variant(qint32(fileWrite(h.asInt(0), h.Params(1), h.asInt(2)))); });
        // The number is checked by fdOf first, because FileWriteString works on a bare descriptor.
        // Any negative result is returned as -1.
        t.insert("FILEWRITESTRING", [s](TfsMethodHelper &h) {
            const int fd = fdOf(h.asInt(0));
            if (fd < 0)
                return Variant(qint32(-1));
            const qint64 n = FileWriteString(fd, s(h, 1), TFileWriteStringTypes(h.asInt(2)));
            if (n < 0)
                kw::os::SetLastError(errno);
            return Variant(qint32(n < 0 ? -1 : n));
        });
        t.insert("FILEREAD", [](TfsMethodHelper &h) { return fileRead(h.asInt(0), h.asInt(1)); });
        // Returns -1 for a folder as well as for a missing file, while FILEDATETIME below accepts
        // folders and gives a zero date when nothing is found.
        t.insert("FILEAGE", [s](TfsMethodHelper &h) {
            struct stat st {};
            if (!statFile(s(h, 0), st) || S_ISDIR(st.st_mode))
                return Variant(qint32(-1));
            return Variant(qint32(packDosDate(modified(st))));
        });
        t.insert("FILEGETDATE", [](TfsMethodHelper &h) {
            const int fd = fdOf(h.asInt(0));
            struct stat st {};
            if (fd < 0 || ::fstat(fd, &st) != 0)
                return Variant(qint32(-1));
            return Variant(qint32(packDosDate(modified(st))));
        });
        t.insert("FILEDATETIME", [s](TfsMethodHelper &h) {
            struct stat st {};
            if (!statFile(s(h, 0), st))
                return Variant(TDateTime(0));
            return Variant(TDateTime::fromQDateTime(modified(st)));
        });
        t.insert("FILEDATETODATETIME", [](TfsMethodHelper &h) { return Variant(unpackDosDate(h.asInt(0))); });
        t.insert("CLEARANDDELDIRS", [s](TfsMethodHelper &h) {
            return Variant(ClearAndDelDirs(osPath(s(h, 0)), int(h.asInt(1)), h.asBool(2), h.asBool(3), h.asBool(4)));
        });
        t.insert("CLEARANDDELDIRSTHREADED", [s](TfsMethodHelper &h) {
            ClearAndDelDirsThreaded(osPath(s(h, 0)), int(h.asInt(1)), h.asBool(2), h.asBool(3), h.asBool(4));
            return Variant();
        });
        t.insert("EXTRACTFILEPATH", [s](TfsMethodHelper &h) { return Variant(extractFilePath(s(h, 0))); });
        t.insert("EXTRACTFILEDIR", [s](TfsMethodHelper &h) { return Variant(extractFileDir(s(h, 0))); });
        t.insert("EXTRACTFILEDRIVE", [s](TfsMethodHelper &h) { return Variant(fileDrive(s(h, 0))); });
        t.insert("EXTRACTFILENAME", [s](TfsMethodHelper &h) { return Variant(extractFileName(s(h, 0))); });
        t.insert("EXTRACTFILENAMEWITHOUTEXT", [s](TfsMethodHelper &h) {
            return Variant(ExtractFileNameWithoutExt(s(h, 0), h.asBool(1)));
        });
        t.insert("EXTRACTFILEEXT", [s](TfsMethodHelper &h) { return Variant(extractFileExt(s(h, 0))); });
        t.insert("CHANGEFILEPATH", [s](TfsMethodHelper &h) { return Variant(changeFilePath(s(h, 0), s(h, 1))); });
        t.insert("CHANGEFILEEXT", [s](TfsMethodHelper &h) { return Variant(changeFileExt(s(h, 0), s(h, 1))); });
        t.insert("STRINGTOFILE", [s](TfsMethodHelper &h) {
            stringToFile(s(h, 0), s(h, 1));
            return Variant();
        });
        t.insert("FILETOSTRING", [s](TfsMethodHelper &h) { return Variant(fileToString(s(h, 0))); });
        t.insert("FILEEXISTS", [s](TfsMethodHelper &h) { return Variant(fileExists(s(h, 0))); });
        t.insert("DIRECTORYEXISTS", [s](TfsMethodHelper &h) { return Variant(directoryExists(s(h, 0))); });
        t.insert("CLEARDIR", [s](TfsMethodHelper &h) { return Variant(clearDir(s(h, 0))); });
        t.insert("DELETEDIR", [s](TfsMethodHelper &h) { return Variant(deleteDir(s(h, 0))); });
        // The third parameter has the opposite sense to that of FILECOPY and FILEMOVE. Left out,
        // it is false in all three, so CopyFile overwrites an existing target while FileCopy and
        // FileMove refuse it.
        t.insert("COPYFILE", [s](TfsMethodHelper &h) { return Variant(copyFile(s(h, 0), s(h, 1), h.asBool(2))); });
        t.insert("MOVEFILE", [s](TfsMethodHelper &h) { return Variant(moveFile(s(h, 0), s(h, 1))); });
        t.insert("FILECOPY", [s](TfsMethodHelper &h) { return Variant(fileCopy(s(h, 0), s(h, 1), h.asBool(2))); });
        t.insert("FILEMOVE", [s](TfsMethodHelper &h) { return Variant(fileMove(s(h, 0), s(h, 1), h.asBool(2))); });
        t.insert("RENAMEFILE", [s](TfsMethodHelper &h) { return Variant(moveFile(s(h, 0), s(h, 1))); });
        t.insert("CORRECTFILENAME", [s](TfsMethodHelper &h) { return Variant(CorrectFilename(s(h, 0), h.asBool(1))); });
        // The same listing as GETFILELIST1 with an empty exclusion mask; lacking that parameter,
        // its flags sit one position lower, 3 to 6 instead of 4 to 7.
        t.insert("GETFILELIST", [s](TfsMethodHelper &h) {
            ScriptStringList *list = listArg(h, 1);
            QStringList out;
            GetFileList1(s(h, 0), list ? &out : nullptr, s(h, 2), QString(), h.asBool(3), h.asBool(4), h.asBool(5),
                         h.asBool(6));
            setList(list, out);
            return Variant();
        });
        t.insert("GETFILELIST1", [s](TfsMethodHelper &h) {
            ScriptStringList *list = listArg(h, 1);
            QStringList out;
            GetFileList1(s(h, 0), list ? &out : nullptr, s(h, 2), s(h, 3), h.asBool(4), h.asBool(5), h.asBool(6),
                         h.asBool(7));
            setList(list, out);
            return Variant();
        });
        // As with the files, this is GETDIRLIST1 without the exclusion mask, so the later
        // positions are one lower.
        t.insert("GETDIRLIST", [s](TfsMethodHelper &h) {
            ScriptStringList *list = listArg(h, 1);
            QStringList out;
            GetDirList1(s(h, 0), list ? &out : nullptr, s(h, 2), QString(), h.asBool(3), int(h.asInt(4)), h.asBool(5));
            setList(list, out);
            return Variant();
        });
        t.insert("GETDIRLIST1", [s](TfsMethodHelper &h) {
            ScriptStringList *list = listArg(h, 1);
            QStringList out;
            GetDirList1(s(h, 0), list ? &out : nullptr, s(h, 2), s(h, 3), h.asBool(4), int(h.asInt(5)), h.asBool(6));
            setList(list, out);
            return Variant();
        });
        t.insert("MATCHESMASK", [s](TfsMethodHelper &h) { return Variant(matchesMask(s(h, 0), s(h, 1))); });
        t.insert("GETAPPLOCALDATAFOLDER", [](TfsMethodHelper &) { return Variant(withDelimiter(SettingsFolder())); });
        t.insert("CANEXCLUSIVEOPEN", [s](TfsMethodHelper &h) { return Variant(CanExclusiveOpen(osPath(s(h, 0)))); });
        return t;
    }();
    return table;
}

Variant callFiles(kw::VariantObject *, TfsClassVariable *ClassType, const QString &MethodName, TfsMethodHelper &Caller)
{
    // Only free functions are registered here, so a call that comes with a class is not for this
    // module and gets an empty value.
    if (ClassType)
        return {};
    // The search is exact and the keys are in upper case, so the name has to arrive in upper case.
    const auto it = handlers().constFind(MethodName);
    return it == handlers().constEnd() ? Variant() : it.value()(Caller);
}

// Registers everything while it is being constructed, so the script can call the functions once
// the object exists. An enumeration has to be added before the first declaration that uses it:
// TNameType comes in with GetUniqueFileName, just ahead of GetUniqueFileName1, so their order in
// kFileDeclarations matters. The names must also follow the order of the C++ enumerations, since
// the handlers cast the script's number straight to them.
class TcallmethodclassFileUtils : public TfsRTTIModule
{
public:
    explicit TcallmethodclassFileUtils(TfsScript *AScript) : TfsRTTIModule(AScript)
    {
        const TfsCallMethodNewEvent call(&callFiles);
        for (const FsDeclaration &d : kFileDeclarations) {
            const QString decl = QString::fromUtf8(d.declaration);
            const QString name = kw::fsfunc::DeclaredName(decl);
            if (name == QLatin1String("GetUniqueFileName"))
                AScript->AddEnum(QStringLiteral("TNameType"), QStringLiteral("ntRandomNumber,ntNumber,ntSysDateTime,ntGUID"));
            else if (name == QLatin1String("FileWriteString"))
                AScript->AddEnum(QStringLiteral("TFileWriteStringTypes"),
                                 QStringLiteral("wstUnicode,wstUTF8,wstASCII,wst866,wstKoi8"));
            AScript->AddMethod(decl, call, QString::fromUtf8(d.category), QString::fromUtf8(d.description));
        }
    }
};

}  // namespace

std::unique_ptr<TfsRTTIModule> CreateFileFunctionsModule(TfsScript *script)
{
    return std::make_unique<TcallmethodclassFileUtils>(script);
}

// Lends the descriptor to other code, or returns -1 without noting an error, unlike fdOf. The
// table still owns it: closing it elsewhere would leave an entry that stands for whatever file
// gets that number next.
int ScriptFileDescriptor(qint64 handle)
{
    return ownHandle(handle) ? int(handle) : -1;
}
