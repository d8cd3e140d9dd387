// Band layouts of control bars in "Controlbars.ini" (part of kwControls).
#include "core/SettingsFolderUnit.h"
#include "core/kwControls.h"
#include "platform/os/IniFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace {

// The entry of folder whose name equals name ignoring case, or folder + name.
QString findIgnoringCase(const QString &folder, const QString &name)
{
    // The folder is listed and compared by hand because on a case-sensitive file system a direct
    // open would miss a file spelled, say, "controlbars.INI".
    const QDir dir(folder);
    const auto entries = dir.entryList(QDir::Files | QDir::Hidden);
    for (const QString &e : entries)
        if (e.compare(name, Qt::CaseInsensitive) == 0)
            return dir.filePath(e);
    // With no match the path names a file that may not exist, which is why callers test existence
    // before reading.
    return dir.filePath(name);
}

// Builds the ini section from the class name of the bar's window plus the suffix: class "TForm1"
// with suffix "2" gives "TForm12". Two windows of one class therefore share a section unless their
// suffixes differ. Throws for a null bar or one without a parent.
QString sectionOf(TControlBar *bar, const QString &suffix, const char *function)
{
    QWidget *owner = bar ? bar->OwnerForm() : nullptr;
    if (!owner)
        throw std::runtime_error(QString(QStringLiteral("Функция ") + QLatin1String(function)
                                         + QStringLiteral(" рассчитана на то, что ControlBar имеет предка"))
                                     .toStdString());
    return QLatin1String(owner->metaObject()->className()) + suffix;
}

}  // namespace

QString ControlBarsIniFileName()
{
    const QString folder = SettingsFolder();
    const QString current = findIgnoringCase(folder, QStringLiteral("Controlbars.ini"));
    // Renaming happens while no current file exists, so it cannot replace newer settings. If it
    // fails, the returned name still has no file behind it.
    if (!QFileInfo::exists(current)) {
        const QString old = findIgnoringCase(folder, QStringLiteral("Toolbars.ini"));
        if (QFileInfo::exists(old))
            QFile::rename(old, current);
    }
    return current;
}

void SaveControlBar(TControlBar *Bar, const QString &SectionSuffix)
{
    const QString section = sectionOf(Bar, SectionSuffix, "SaveControlBar");
    TMemIniFile ini(ControlBarsIniFileName());
    for (QWidget *band : Bar->Bands()) {
        // Keys start with the band's object name, so bands need distinct names to keep separate
        // entries.
        const QString n = band->objectName();
        ini.WriteInteger(section, n + QStringLiteral("_Left"), band->x());
        ini.WriteInteger(section, n + QStringLiteral("_Top"), band->y());
        ini.WriteInteger(section, n + QStringLiteral("_Width"), band->width());
        ini.WriteInteger(section, n + QStringLiteral("_Height"), band->height());
        // Visibility is asked relative to the bar; isVisible() would give false for all bands
        // while the window itself is hidden.
        ini.WriteBool(section, n + QStringLiteral("_Visible"), band->isVisibleTo(Bar));
    }
    ini.UpdateFile();
}

void RestoreControlBar(TControlBar *Bar, bool RestoreVisible, const TControlList &AlwaysVisible,
                       const QString &SectionSuffix)
{
    const QString section = sectionOf(Bar, SectionSuffix, "RestoreControlBar");
    // Switched off ahead of the file checks, so the bar's event filter stops dragging bands even
    // when no layout was saved.
    Bar->AutoDock = false;
    Bar->AutoDrag = false;
    const QString file = ControlBarsIniFileName();
    if (!QFileInfo::exists(file))
        return;
    TMemIniFile ini(file);
    if (!ini.SectionExists(section))
        return;
    for (QWidget *band : Bar->Bands()) {
        const QString n = band->objectName();
        // The current position is the default, so a band without saved keys stays where it is.
        band->move(ini.ReadInteger(section, n + QStringLiteral("_Left"), band->x()),
                   ini.ReadInteger(section, n + QStringLiteral("_Top"), band->y()));
        if (RestoreVisible) {
            // Membership of AlwaysVisible wins over a saved false.
            const bool visible = AlwaysVisible.contains(band)
                                 || ini.ReadBool(section, n + QStringLiteral("_Visible"), band->isVisibleTo(Bar));
            band->setVisible(visible);
        }
    }
}

void RestoreControlBar(TControlBar *Bar, bool RestoreVisible, const QString &SectionSuffix)
{
    RestoreControlBar(Bar, RestoreVisible, {}, SectionSuffix);
}

void DeleteControlBarSettings(TControlBar *Bar, const QString &SectionSuffix)
{
    // Returns quietly here, where sectionOf would throw.
    if (!Bar || !Bar->OwnerForm())
        return;
    const QString file = ControlBarsIniFileName();
    if (!QFileInfo::exists(file))
        return;
    TMemIniFile ini(file);
    const QString section = QLatin1String(Bar->OwnerForm()->metaObject()->className()) + SectionSuffix;
    if (ini.SectionExists(section)) {
        ini.EraseSection(section);
        ini.UpdateFile();
    }
}
