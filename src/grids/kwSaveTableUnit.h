#pragma once
// Saving a grid's table to a file: the save dialog with the export formats, the file and
// format remembered per grid, the column-variant folder and the export dialog.

#include <QString>
#include <QStringList>

class TkwDBGrid;

// Section of the remembered format and file of each grid.
inline constexpr const char *TableSaverDirsSection = "TableSaverDirs";

// The folder of the column variants: the settings folder's "TableSaver/".
QString TableSaverFolder();
// The default column-variant file of an export name.
QString TableSaverVariantFileName(const QString &ExportName);
// The save dialog's format list, in order (entry i is filter index i + 1).
QStringList TableSaverFilters();

// Asks for a file and a format (always with WithDialog, or when FileName is empty), checks
// the grid and its dataset, and runs the export dialog: shown modally with WithDialog,
// otherwise run at once with every visible column and no result window. An empty
// ExportName is computed from the grid.
void SaveGridToFile(TkwDBGrid *Grid, const QString &ExportName = QString(), const QString &FileName = QString(),
                    bool WithDialog = true);

namespace kw::detail {
// Renames the old ".mem" variant files of the folder to ".ini" (a ".mem" file beside its
// ".ini" is deleted); runs once per process unless reset.
void migrateTableSaverMemFiles();
void resetTableSaverMigration();
}  // namespace kw::detail
