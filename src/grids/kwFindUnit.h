#pragma once
// The grid finder: the command "Поиск в таблице" (Ctrl+F) in the grid's popup menu and the
// search dialog it opens.

#include "grids/kwDBGrid.h"
#include "grids/kwFindDialogUnit.h"
#include "grids/kwGridPopupUnit.h"

#include <QPointer>

class TkwFindDialogForm;

class TkwFinderPopupMenu : public TkwCommonGridPopupMenu
{
    Q_OBJECT
public:
    using TkwCommonGridPopupMenu::TkwCommonGridPopupMenu;
};

class TkwFinderMenuItem : public TkwCommonGridMenuItem
{
    Q_OBJECT
public:
    using TkwCommonGridMenuItem::TkwCommonGridMenuItem;
};

class TkwFinder : public kw::detail::GridMenuHelper
{
    Q_OBJECT
    Q_PROPERTY(bool AutoPopup READ AutoPopup WRITE setAutoPopup)
public:
    // The grid searched is the owner when the owner is a TkwDBGrid.
    explicit TkwFinder(QObject *owner);
    ~TkwFinder() override;

    // Checks the grid and shows the search dialog.
    void Execute();
    TkwFindDialogForm *Dialog() const { return FDialog; }
    TDBGridOptions OldOptions = 0;

private:
    friend class TkwFindDialogForm;
    kw::detail::HelperMenuScheme scheme();
    void addCommand() override;
    void removeCommand(TkwDBGrid *grid) override;

    QPointer<TkwFindDialogForm> FDialog;
};

namespace kw::detail {
// The four checks shared by the finder and the bookmarks: the message for the first missing
// piece (grid, data source, dataset, open dataset), or an empty string when all is there.
QString gridDataProblem(TkwDBGrid *grid);
}
