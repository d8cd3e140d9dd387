/*
 * Builds time-stamped entries and appends them to a log file, which is opened and closed for each
 * write. The constructor settles the path and moves an oversized file aside; CreateStr and
 * AddToStr work on FStr alone, while CloseStr and WriteLines reach the disk through appendToLog.
 * The rest serves scripts: a dispatcher by method name over the same methods, and a process-wide
 * list of module registrations, which the log module joins during static initialisation.
 */
#include "core/LogFileUnit.h"

#include "core/LogFileScriptModule.h"

#include "core/SettingsFolderUnit.h"
#include "core/kwFiles.h"
#include "platform/os/OsError.h"
#include "platform/os/PrivateFiles.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Format.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Appends Bytes to the log FileName, which is not followed through another user's
// link. -1 (with the reason) when the file cannot be opened, 0 when it was
// written, errno of a failed write.
int appendToLog(const QString &fileName, const QByteArray &bytes, QString *reason)
{
    const int fd = kw::os::openForWriting(fileName, O_WRONLY | O_CREAT | O_APPEND, 0666, reason);
    if (fd < 0)
        return -1;
    qsizetype done = 0;
    int error = 0;
    // One write may take only part of the data: if 60 of 100 bytes went out, the next starts at
    // offset 60. An interrupted call is repeated, and a write of 0 bytes counts as a full disk so
    // that the loop ends. After a failure the part already written stays in the file.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += n;
    }
    // Closing can report a late write error; an earlier error is kept because it names the first
    // cause.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

struct ModuleRegistration
{
    QString name;
    TScriptModuleRegistration registration;
};

std::vector<ModuleRegistration> &moduleRegistrations()
{
    // Being local to the function, the list is constructed on first use, so static initialisers
    // may add to it in whatever order they run.
    static std::vector<ModuleRegistration> list;
    return list;
}

// Moves a full log aside to the first free numbered name in its folder. The
// old file is removed only once its copy exists, so no lines are lost.
void rollOver(const QString &fileName)
{
    const QFileInfo fi(fileName);
    const QString ext = fi.suffix();
    const QString target = GetUniqueFileName1(fi.absolutePath(), fi.completeBaseName(), ext, ntNumber);
    if (QFile::rename(fileName, target))
        return;
    // QFile::copy does not overwrite, so anything left at the target must go first. If the copy
    // fails too, the old log stays in place and keeps growing.
    QFile::remove(target);
    if (QFile::copy(fileName, target))
        QFile::remove(fileName);
}

}  // namespace

TLogFile::TLogFile(const QString &FileName, bool CreateNew, qint64 MaxFileSize)
{
    QString name = FileName.trimmed();
    name.replace(u'\\', u'/');
    const QFileInfo given(name);
    // "app" and "app." both become "app.log", while "app.txt" is kept.
    if (given.suffix().isEmpty()) {
        while (name.endsWith(u'.'))
            name.chop(1);
        name += QStringLiteral(".log");
    }
    if (QDir::isRelativePath(name))
        name = GetLogFilesDir() + name;
    FFilename = QDir::cleanPath(name);
    // Opening the log later can create the file but not its folders.
    QDir().mkpath(QFileInfo(FFilename).absolutePath());
    // The size is checked only here, so a log may outgrow the limit while the object lives. With a
    // limit of 1000, a file of 1000 bytes is moved and one of 999 is kept; 0 means no limit.
    if (!CreateNew && MaxFileSize > 0 && GetFileSize(FFilename) >= MaxFileSize)
        rollOver(FFilename);
}

QString TLogFile::GetLogFilesDir()
{
    return SettingsFolder() + QStringLiteral("logs/");
}

QString TLogFile::TimeStamp()
{
    return kw::formatDateTime(u"yyyy/mm/dd hh:nn:ss.zzz", TDateTime::now());
}

QString TLogFile::CreateStr(const QString &Mess)
{
    // An entry that was begun but not closed is replaced.
    FStr = TimeStamp() + QStringLiteral("  ") + Mess;
    return FStr;
}

QString TLogFile::AddToStr(const QString &Mess)
{
    FStr += u' ' + Mess;
    return FStr;
}

QString TLogFile::CloseStr(const QString &Mess)
{
    AddToStr(Mess);
    // Cleared first so that NotWritten speaks of this call only. A result of -1 raises nothing and
    // leaves just the reason. FStr keeps its text afterwards, so the next entry has to begin with
    // CreateStr or it would repeat this one.
    FNotWritten.clear();
    const int error = appendToLog(FFilename, FStr.toUtf8() + "\r\n", &FNotWritten);
    if (error > 0)
        throw kw::EOsError(
            QStringLiteral("Ошибка записи в файл журнала \"%1\": %2").arg(FFilename, kw::SystemErrorText(error)));
    return FStr;
}

QString TLogFile::AddStr(const QString &Mess)
{
    CreateStr(Mess);
    // The empty text still adds its blank, so the written line ends in a blank before CR LF.
    return CloseStr(QString());
}

void TLogFile::WriteLines(const QStringList &Messages)
{
    // Gathered apart from FStr, so an entry being built is not disturbed. An empty list still
    // opens the file and so creates a missing one.
    QByteArray text;
    for (const QString &message : Messages)
        text += (TimeStamp() + QStringLiteral("  ") + message).toUtf8() + "\r\n";
    QString reason;
    const int error = appendToLog(FFilename, text, &reason);
    if (error < 0)
        throw kw::EOsError(QStringLiteral("Ошибка записи в файл журнала \"%1\": %2").arg(FFilename, reason));
    if (error > 0)
        throw kw::EOsError(
            QStringLiteral("Ошибка записи в файл журнала \"%1\": %2").arg(FFilename, kw::SystemErrorText(error)));
}

// ---------------------------------------------------------------------------
// Script face

const char *const TCallMethodLogFile::ClassName = "TLogFile";
const char *const TCallMethodLogFile::ParentName = "TObject";
const char *const TCallMethodLogFile::Category = "CommonUtils(Dovral)";
const char *const TCallMethodLogFile::Description = "Получить имя стандартного каталога логов для приложения";

// The names must match, once upper-cased, those the dispatchers compare with; LogFileModule also
// sorts these strings by their wording.
QStringList TCallMethodLogFile::Declarations()
{
    return {
        QStringLiteral("constructor Create(const FileName :string; CreateNew :Boolean  =false; MaxFileSize :int64 = 0)"),
        QStringLiteral("function CreateStr(const Mess :string) :string"),
        QStringLiteral("function AddToStr(const Mess :string) :string"),
        QStringLiteral("function AddStr(const Mess :string) :string"),
        QStringLiteral("function CloseStr(const Mess :string) :string"),
        QStringLiteral("function GetLogFilesDir :string"),
    };
}

QVariant TCallMethodLogFile::CallMethod(TLogFile *instance, const QString &methodName, const QVariantList &params)
{
    const QString name = methodName.toUpper();
    // Missing arguments become an invalid variant, which reads as an empty string or false.
    auto arg = [&params](int i) { return i < params.size() ? params[i] : QVariant(); };
    if (name == QLatin1String("GETLOGFILESDIR"))
        return TLogFile::GetLogFilesDir();
    if (name == QLatin1String("CREATE")) {
        const QVariant maxSize = arg(2);
        auto *log = new TLogFile(arg(0).toString(), arg(1).toBool(), maxSize.isValid() ? maxSize.toLongLong() : 0);
        // The variant holds a bare pointer and will not delete the log; whoever receives it must
        // cast it back to TLogFile and free it.
        return QVariant::fromValue(static_cast<void *>(log));
    }
    if (!instance)
        return {};
    if (name == QLatin1String("CREATESTR"))
        return instance->CreateStr(arg(0).toString());
    if (name == QLatin1String("ADDTOSTR"))
        return instance->AddToStr(arg(0).toString());
    if (name == QLatin1String("ADDSTR"))
        return instance->AddStr(arg(0).toString());
    if (name == QLatin1String("CLOSESTR"))
        return instance->CloseStr(arg(0).toString());
    return {};
}

void AddScriptModuleRegistration(const char *name, TScriptModuleRegistration registration)
{
    moduleRegistrations().push_back({QString::fromUtf8(name), registration});
}

QStringList ScriptModuleRegistrationNames()
{
    QStringList out;
    for (const ModuleRegistration &m : moduleRegistrations())
        out << m.name;
    return out;
}

void RunScriptModuleRegistrations()
{
    // The list is not emptied, so a second run calls every hook again. A hook must not add
    // registrations, because growing the vector would invalidate this loop.
    for (const ModuleRegistration &m : moduleRegistrations())
        if (m.registration)
            m.registration();
}

namespace {

// The log module joins the script modules when the library is loaded; the
// engine performs the registration itself once it exists.
const bool logModuleAdded = [] {
    // The null hook lists the module by name only, and RunScriptModuleRegistrations skips it; the
    // factory passed on the next line is what creates the module.
    AddScriptModuleRegistration("TCallMethodLogFile", nullptr);
    fsAddRTTIModule(&CreateLogFileScriptModule);
    return true;
}();

}  // namespace
