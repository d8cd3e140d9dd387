#pragma once
// The command "Сохранить в файле" of a grid's popup menu: every data grid gets a table
// saver that puts the command into its menu; the command saves the grid's table to a file
// of the user's choice through SaveGridToFile.

#include "grids/kwDBGrid.h"
#include "grids/kwGridPopupUnit.h"

#include <QPointer>

// The popup menu a table saver creates for a grid that has none.
class TkwTabSaverPopupMenu : public TkwCommonGridPopupMenu
{
    Q_OBJECT
public:
    using TkwCommonGridPopupMenu::TkwCommonGridPopupMenu;
};

// The items a table saver adds (its separator and the command).
class TkwTabSaverMenuItem : public TkwCommonGridMenuItem
{
    Q_OBJECT
public:
    using TkwCommonGridMenuItem::TkwCommonGridMenuItem;
};

class TDBTableSaver : public TkwGridHelper
{
    Q_OBJECT
    Q_PROPERTY(bool Enabled READ Enabled WRITE setEnabled)
    Q_PROPERTY(bool AutoPopup READ AutoPopup WRITE setAutoPopup)
public:
    // The grid served is the owner when the owner is a TkwDBGrid.
    explicit TDBTableSaver(QObject *AOwner);
    ~TDBTableSaver() override;

    // Adds the command to the grid's popup menu (once).
    void Loaded() override;
    bool IsLoaded() const { return FIsLoaded; }

    TkwDBGrid *ThisGrid() const { return FThisGrid.data(); }
    // Moves the command from the old grid to the new one. Assigning the owning grid, or
    // the grid already served, changes nothing; nullptr forgets the grid and leaves menus.
    void setThisGrid(TkwDBGrid *V);
    bool Enabled() const { return FEnabled; }
    void setEnabled(bool v) { FEnabled = v; }
    bool AutoPopup() const { return FAutoPopup; }
    void setAutoPopup(bool v) { FAutoPopup = v; }

    // Saves the grid's table: asks for the file (always with WithDialogFileName, or when
    // pFileName is empty) and shows the column dialog; without WithDialogFileName a given
    // file is written at once with every visible column.
    void SaveTable(const QString &pFileName, bool WithDialogFileName);

    // The command item currently in a menu (nullptr when none).
    TkwTabSaverMenuItem *CommandItem() const { return FCommand.data(); }

private:
    kw::detail::HelperMenuScheme scheme();
    void addCommand(TkwDBGrid *grid);
    void removeCommand(TkwDBGrid *grid);

    bool FIsLoaded = false;
    QPointer<TkwDBGrid> FThisGrid;
    bool FEnabled = true;
    bool FAutoPopup = true;
    QPointer<TkwTabSaverMenuItem> FCommand;
};

// The name a grid's export settings and column variants are kept under: the class of the
// window the grid stands on and "." (when the grid stands on one), then the grid's name;
// "Default" when that is empty.
QString TableSaverExportName(const TkwDBGrid *grid);

// Every data grid created from here on gets its table saver.
void RegisterTableSaver();
