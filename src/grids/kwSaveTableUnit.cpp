/*
 * Runs the export of a grid from picking a file to starting the column form. SaveGridToFile loads
 * the format index and file name last used for the export name, offers them in a file dialog,
 * writes the choice back and passes it to TSaveTableGetColumnsForm. The format travels as a
 * 1-based index into TableSaverFilters, so the order of that list is part of both the logic and
 * the stored settings. Old variant files are migrated before the form is given its variant file.
 */
#include "grids/kwSaveTableUnit.h"

#include "core/SettingsFolderUnit.h"
#include "core/kwIniUnit.h"
#include "core/kwMessageUnit.h"
#include "grids/kwDBGrid.h"
#include "grids/kwSaveTableGetColumnsUnit.h"
#include "grids/kwdbTableSaver.h"
#include "platform/os/IniFiles.h"
#include "platform/tables/Table.h"
#include "platform/widgets/Dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>

#include <atomic>
#include <memory>

namespace {

// Returned by reference so that the migration and its reset work on the same process-wide flag.
std::atomic<bool> &memMigrationDone()
{
    static std::atomic<bool> done{false};
    return done;
}

// The remembered settings live in the program's default INI; without one, in a file of
// their own in the settings folder, opened for each access.
int readSaverInteger(const QString &key, int def)
{
    const QString section = QString::fromLatin1(TableSaverDirsSection);
    if (DefaultIniFile)
        return DefaultIniFile->ReadInteger(section, key, def);
    TIniFile ini(SettingsFolder() + QStringLiteral("TableSaver.ini"));
    return ini.ReadInteger(section, key, def);
}

QString readSaverString(const QString &key)
{
    const QString section = QString::fromLatin1(TableSaverDirsSection);
    if (DefaultIniFile)
        return DefaultIniFile->ReadString(section, key, QString());
    TIniFile ini(SettingsFolder() + QStringLiteral("TableSaver.ini"));
    return ini.ReadString(section, key, QString());
}

// Stores both values under keys built from the export name, such as "Orders.filter" and
// "Orders.dir". Despite its ending, the second key holds the whole file name, which SaveGridToFile
// later splits into folder and name.
void writeSaverSettings(const QString &exportName, int filter, const QString &file)
{
    const QString section = QString::fromLatin1(TableSaverDirsSection);
    if (DefaultIniFile) {
        DefaultIniFile->WriteInteger(section, exportName + QStringLiteral(".filter"), filter);
        DefaultIniFile->WriteString(section, exportName + QStringLiteral(".dir"), file);
        return;
    }
    // The settings folder may not exist yet when the fallback INI is first written.
    QDir().mkpath(SettingsFolder());
    TIniFile ini(SettingsFolder() + QStringLiteral("TableSaver.ini"));
    ini.WriteInteger(section, exportName + QStringLiteral(".filter"), filter);
    ini.WriteString(section, exportName + QStringLiteral(".dir"), file);
}

}  // namespace

QString TableSaverFolder()
{
    return SettingsFolder() + QStringLiteral("TableSaver/");
}

QString TableSaverVariantFileName(const QString &ExportName)
{
    return TableSaverFolder() + ExportName + QStringLiteral(".ini");
}

QStringList TableSaverFilters()
{
    // SaveGridToFile tests for positions 4, 5, 7 and 9, so inserting or moving an entry shifts
    // their meaning, along with that of indexes already stored. Several entries share a mask, and
    // the position tells them apart.
    static const struct
    {
        const char16_t *text;
        const char16_t *mask;
    } entries[] = {
        {u"Все форматы (*.*)", u"*.*"},
        {u"Файл Paradox -BDE (.db)", u"*.db"},
        {u"Файл DBase -BDE (.dbf)", u"*.dbf"},
        {u"Файл FoxPro -BDE (.dbf)", u"*.dbf"},
        {u"Файл DBF -встроенный драйвер TDBF (.dbf)", u"*.dbf"},
        {u"Текстовый файл-таблица (.txt)", u"*.txt"},
        {u"Текстовый файл-таблица -BDE-драйвер (.txt)", u"*.txt"},
        {u"Файл Excel -встроенный драйвер (.xls)", u"*.xls"},
        {u"Файл Excel -OLE(с помощью самого MS Excel) (.xls)", u"*.xls"},
        {u"Файл MS Word (-OLE (с помощью MS Word) (.doc)", u"*.doc"},
        {u"Файл CSV (.csv)", u"*.csv"},
        {u"Файл XML -драйвер TClientDataset (.xml)", u"*.xml"},
        {u"Файл TClientDataset (.cds)", u"*.cds"},
    };
    QStringList r;
    // "Все форматы (*.*)" already ends in its mask and stays as it is, while "Файл CSV (.csv)"
    // becomes "Файл CSV (.csv) (*.csv)".
    for (const auto &e : entries) {
        const QString text = QString::fromUtf16(e.text);
        const QString mask = QString::fromUtf16(e.mask);
        // The dialog reads the pattern from the last parentheses of each entry.
        r << (text.endsWith(u'(' + mask + u')') ? text : text + QStringLiteral(" (") + mask + u')');
    }
    return r;
}

namespace kw::detail {

void migrateTableSaverMemFiles()
{
    // exchange sets the flag and returns its former value in one step, so of two simultaneous
    // callers only one goes on. The flag is set even if the folder turns out to be absent.
    if (memMigrationDone().exchange(true))
        return;
    const QDir dir(TableSaverFolder());
    if (!dir.exists())
        return;
    const auto files = dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo &fi : files) {
        if (fi.suffix().compare(QLatin1String("mem"), Qt::CaseInsensitive) != 0)
            continue;
        // completeBaseName drops just the last suffix: "a.b.mem" becomes "a.b.ini".
        const QString ini = fi.absolutePath() + u'/' + fi.completeBaseName() + QStringLiteral(".ini");
        // A file that cannot be moved stays where it is.
        if (QFileInfo::exists(ini))
            QFile::remove(fi.absoluteFilePath());
        else
            QFile::rename(fi.absoluteFilePath(), ini);
    }
}

void resetTableSaverMigration()
{
    memMigrationDone() = false;
}

}  // namespace kw::detail

void SaveGridToFile(TkwDBGrid *Grid, const QString &ExportName, const QString &FileName, bool WithDialog)
{
    TDataSet *dataSet = Grid ? Grid->DataSet() : nullptr;
    const QString exportName = ExportName.isEmpty() ? TableSaverExportName(Grid) : ExportName;

    const QStringList filters = TableSaverFilters();
    QFileDialog dialog(nullptr, QStringLiteral("Сохранить в файле"));
    // The label texts below take effect in Qt's own dialog; a native one may ignore them.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(filters);
    // Added by the dialog to a name typed without an extension.
    dialog.setDefaultSuffix(QStringLiteral("DBF"));
    dialog.setLabelText(QFileDialog::LookIn, QStringLiteral("Папка:"));
    dialog.setLabelText(QFileDialog::FileName, QStringLiteral("Имя файла:"));
    dialog.setLabelText(QFileDialog::FileType, QStringLiteral("Тип файла:"));
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Сохранить"));
    dialog.setLabelText(QFileDialog::Reject, QStringLiteral("Отмена"));
    int filterIndex = readSaverInteger(exportName + QStringLiteral(".filter"), 1);
    // An index outside the list, as an edited INI could hold, falls back to 1: with 13 entries, 13
    // is kept and 14 becomes 1.
    if (filterIndex < 1 || filterIndex > filters.size())
        filterIndex = 1;
    dialog.selectNameFilter(filters.at(filterIndex - 1));
    QString file = readSaverString(exportName + QStringLiteral(".dir"));
    // Backslashes become slashes so that Windows-style paths split into folder and name. For a
    // bare name such as "out.dbf" path() is ".", so the dialog keeps its folder and just gets the
    // name.
    auto pointDialogAt = [&dialog](const QString &name) {
        if (name.isEmpty())
            return;
        const QFileInfo fi(QString(name).replace(u'\\', u'/'));
        if (!fi.path().isEmpty() && fi.path() != QLatin1String("."))
            dialog.setDirectory(fi.absolutePath());
        dialog.selectFile(fi.fileName());
    };
    pointDialogAt(file);

    kw::detail::migrateTableSaverMemFiles();

    const QString variantFile = TableSaverVariantFileName(exportName);
    QDir().mkpath(QFileInfo(variantFile).absolutePath());

    // A name from the caller replaces the remembered one, both as the dialog's starting point and
    // as the target if no dialog is shown.
    if (!FileName.isEmpty()) {
        file = FileName;
        pointDialogAt(file);
    }

    if (WithDialog || FileName.isEmpty()) {
        if (kw::widgets::execModal(&dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return;
        // indexOf gives -1 for an unknown filter text, which is turned into index 1; the FoxPro
        // entry, found at 3, gives 4.
        const int chosen = int(filters.indexOf(dialog.selectedNameFilter()));
        filterIndex = chosen >= 0 ? chosen + 1 : 1;
        file = dialog.selectedFiles().constFirst();
    }

    // Stored before the checks below, so the choice is remembered even if the table turns out not
    // to be open.
    writeSaverSettings(exportName, filterIndex, file);

    const bool useFoxPro = filterIndex == 4;
    const bool useNativeDBF = filterIndex == 5;
    const bool useTXTBDE = filterIndex == 7;
    const bool useXLSOle = filterIndex == 9;

    if (!dataSet || !dataSet->Active()) {
        kwMessage(QStringLiteral("Таблица не открыта."), QStringLiteral("!"));
        return;
    }
    if (!Grid) {
        kwMessage(QStringLiteral("Не определена сетка."), QStringLiteral("!"));
        return;
    }
    if (file.trimmed().isEmpty()) {
        kwMessage(QStringLiteral("Не указано, где сохранять таблицу!"), QStringLiteral("!"));
        return;
    }

    auto form = std::make_unique<TSaveTableGetColumnsForm>(nullptr);
    form->UseFoxPro = useFoxPro;
    form->UseNativeDBF = useNativeDBF;
    form->UseTXTBDE = useTXTBDE;
    form->UseXLSOle = useXLSOle;
    form->Grid = Grid;
    form->SaverFileName = variantFile;
    form->ThData = dataSet;
    form->Table->TableName = file;
    if (!WithDialog)
        form->CheckShowResult->setChecked(false);
    QCoreApplication::processEvents();
    if (WithDialog) {
        form->ShowModal();
    } else {
        // Without ShowModal the form's show and OK handlers are called directly, in the order a
        // user would trigger them.
        form->FormShow();
        form->BitBtnOkClick();
    }
}
