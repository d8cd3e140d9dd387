/*
 * Derives every settings path from the program's file name: ProgramFileName gives ProgramFolder,
 * and that gives the flag files and the INI file name. SettingsFolder then picks the program's
 * folder or a per-user one from what lies on disk. Apart from the override name no state is kept
 * between calls, so a created or deleted flag file counts from the next call on.
 */
#include "core/SettingsFolderUnit.h"

#include "core/kwFiles.h"
#include "platform/os/IniFiles.h"
#include "platform/os/OsError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace {

QString &programOverride()
{
    static QString name;
    return name;
}

bool folderWritable(const QString &folder)
{
    // Creating a file in a folder needs search permission as well as write permission, hence both
    // bits.
    return ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
}

}  // namespace

void SetProgramFileNameForSettings(const QString &fileName)
{
    programOverride() = fileName;
}

QString ProgramFileName()
{
    if (!programOverride().isEmpty())
        return programOverride();
    return QCoreApplication::applicationFilePath();
}

QString ProgramFolder()
{
    QString folder = QFileInfo(ProgramFileName()).absolutePath();
    if (!folder.endsWith(u'/'))
        folder += u'/';
    return folder;
}

QString AppDataFlagFileName()
{
    return ProgramFolder() + QStringLiteral("locationinappdata.flag");
}

QString RegistryFlagFileName()
{
    return ProgramFolder() + QStringLiteral("locationinregistry.flag");
}

bool UseAppDataFolder()
{
    return QFileInfo::exists(AppDataFlagFileName());
}

bool UseRegistrySettings()
{
    return QFileInfo::exists(RegistryFlagFileName());
}

QString UserAppDataFolder()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored like an empty one; it would depend on the current
    // folder.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    if (!base.endsWith(u'/'))
        base += u'/';
    return base;
}

QString ProgramSettingsFileName()
{
    // completeBaseName drops just the last extension: "/opt/app.v2.bin" gives "/opt/app.v2.ini".
    return ProgramFolder() + QFileInfo(ProgramFileName()).completeBaseName() + QStringLiteral(".ini");
}

bool SettingsInProgramFolder()
{
    return !UseAppDataFolder() && QFileInfo::exists(ProgramSettingsFileName()) && folderWritable(ProgramFolder());
}

QString SettingsFolder()
{
    if (SettingsInProgramFolder())
        return ProgramFolder();
    return UserAppDataFolder() + QStringLiteral("Dovral/") + CorrectFilename(ProgramFileName()) + u'/';
}

QString ForceSettingsFolder()
{
    const QString folder = SettingsFolder();
    if (!QDir().mkpath(folder))
        throw kw::EOsError(QStringLiteral("Не могу создать каталог настроек \"%1\"").arg(folder));
    return folder;
}

QString SettingsRegistryKey()
{
    QString path = ProgramFileName();
    path.replace(u'\\', u'/');
    return QStringLiteral("Software\\Dovral\\") + path;
}

void SetUseAppDataFolder(bool value)
{
    const QString flag = AppDataFlagFileName();
    if (value) {
        // An existing flag file is left as it is, whatever its text, because UseAppDataFolder
        // tests presence alone.
        if (!QFileInfo::exists(flag))
            kw::writeFileAtomically(flag, QByteArrayLiteral("Use App Folder!"));
    } else if (QFileInfo::exists(flag)) {
        QFile::remove(flag);
    }
}
