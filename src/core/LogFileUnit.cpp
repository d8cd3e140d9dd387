#include "core/LogFileUnit.h"

#include "core/LogFileScriptModule.h"

#include "core/SettingsFolderUnit.h"
#include "core/kwFiles.h"
#include "platform/os/OsError.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Format.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <vector>

namespace {

struct ModuleRegistration
{
    QString name;
    TScriptModuleRegistration registration;
};

std::vector<ModuleRegistration> &moduleRegistrations()
{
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
    if (given.suffix().isEmpty()) {
        while (name.endsWith(u'.'))
            name.chop(1);
        name += QStringLiteral(".log");
    }
    if (QDir::isRelativePath(name))
        name = GetLogFilesDir() + name;
    FFilename = QDir::cleanPath(name);
    QDir().mkpath(QFileInfo(FFilename).absolutePath());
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
    QFile f(FFilename);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return FStr;
    const QByteArray line = FStr.toUtf8() + "\r\n";
    if (f.write(line) != line.size() || !f.flush())
        throw kw::EOsError(QStringLiteral("Ошибка записи в файл журнала \"%1\": %2").arg(FFilename, f.errorString()));
    f.close();
    return FStr;
}

QString TLogFile::AddStr(const QString &Mess)
{
    CreateStr(Mess);
    return CloseStr(QString());
}

void TLogFile::WriteLines(const QStringList &Messages)
{
    QByteArray text;
    for (const QString &message : Messages)
        text += (TimeStamp() + QStringLiteral("  ") + message).toUtf8() + "\r\n";
    QFile f(FFilename);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append) || f.write(text) != text.size() || !f.flush())
        throw kw::EOsError(QStringLiteral("Ошибка записи в файл журнала \"%1\": %2").arg(FFilename, f.errorString()));
}

// ---------------------------------------------------------------------------
// Script face

const char *const TCallMethodLogFile::ClassName = "TLogFile";
const char *const TCallMethodLogFile::ParentName = "TObject";
const char *const TCallMethodLogFile::Category = "CommonUtils(Dovral)";
const char *const TCallMethodLogFile::Description = "Получить имя стандартного каталога логов для приложения";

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
    auto arg = [&params](int i) { return i < params.size() ? params[i] : QVariant(); };
    if (name == QLatin1String("GETLOGFILESDIR"))
        return TLogFile::GetLogFilesDir();
    if (name == QLatin1String("CREATE")) {
        const QVariant maxSize = arg(2);
        auto *log = new TLogFile(arg(0).toString(), arg(1).toBool(), maxSize.isValid() ? maxSize.toLongLong() : 0);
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
    for (const ModuleRegistration &m : moduleRegistrations())
        if (m.registration)
            m.registration();
}

namespace {

// The log module joins the script modules when the library is loaded; the
// engine performs the registration itself once it exists.
const bool logModuleAdded = [] {
    AddScriptModuleRegistration("TCallMethodLogFile", nullptr);
    fsAddRTTIModule(&CreateLogFileScriptModule);
    return true;
}();

}  // namespace
