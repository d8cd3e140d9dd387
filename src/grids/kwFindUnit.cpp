/*
 * Puts a search command into a grid's popup menu and opens the search dialog for that grid. The
 * menu work is done by shared helper functions, to which scheme() hands callbacks that make and
 * recognise this class's own menu and items. Triggering the item runs Execute, which refuses with
 * a hint while the grid has no open table behind it. The dialog has no parent widget, so the
 * finder holds it through a guarded pointer and settles its fate in the destructor.
 */
#include "grids/kwFindUnit.h"

#include "core/kwShowHintUnit.h"
#include "grids/kwFindDialogUnit.h"

#include <QApplication>
#include <QStyle>

namespace kw::detail {

QString gridDataProblem(TkwDBGrid *grid)
{
    // Each check relies on the one before it: the grid, its data source and the dataset are
    // dereferenced in turn.
    if (!grid)
        return QStringLiteral("Не определена сетка.");
    if (!grid->DataSource())
        return QStringLiteral("Не определен объект, к которому обращается сетка.");
    if (!grid->DataSource()->DataSet)
        return QStringLiteral("Не определена таблица, к которой обращается сетка.");
    if (!grid->DataSource()->DataSet->Active())
        return QStringLiteral("Таблица не открыта.");
    return QString();
}

}  // namespace kw::detail

TkwFinder::TkwFinder(QObject *owner) : GridMenuHelper(owner)
{
}

TkwFinder::~TkwFinder()
{
    // A dialog that is inside its own procedure must not be deleted under it, so it is only marked
    // through NeedDestroy.
    if (FDialog) {
        if (FDialog->InExecProc())
            FDialog->NeedDestroy = true;
        else
            delete FDialog.data();
    }
    if (gridBelongsToOwner())
        removeCommand(FThisGrid.data());
}

kw::detail::HelperMenuScheme TkwFinder::scheme()
{
    kw::detail::HelperMenuScheme s;
    s.owner = this;
    s.makeMenu = [this](QWidget *parent) -> TkwCommonGridPopupMenu * { return new TkwFinderPopupMenu(this, parent); };
    s.makeSeparator = [this]() -> TkwCommonGridMenuItem * {
        auto *sep = new TkwFinderMenuItem(this);
        sep->setSeparator(true);
        sep->setText(QStringLiteral("-"));
        return sep;
    };
    s.addCommands = [this](QMenu *menu) {
        auto *item = new TkwFinderMenuItem(this);
        item->setText(QStringLiteral("Поиск в таблице"));
        item->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
        item->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        item->setIcon(kw::detail::helperIcon(QStyle::SP_FileDialogContentsView));
        item->setProperty("HelpContext", 10100);
        connect(item, &QAction::triggered, this, &TkwFinder::Execute);
        menu->addAction(item);
        // The shortcut works by focus within a widget that has the action, so the grid gets the
        // item as well as the menu.
        if (FThisGrid)
            FThisGrid->addAction(item);
    };
    s.ownsItem = [this](QAction *a) { return qobject_cast<TkwFinderMenuItem *>(a) && a->parent() == this; };
    s.isOwnMenu = [](QMenu *m) { return qobject_cast<TkwFinderPopupMenu *>(m) != nullptr; };
    return s;
}

void TkwFinder::addCommand()
{
    TkwDBGrid *grid = FThisGrid.data();
    if (!grid || !FAutoPopup)
        return;
    // A finder that is not owned by the grid gives way to the grid's own automatic finder, or the
    // command would stand in the menu twice.
    if (grid != parent() && grid->Finder() && grid->Finder()->AutoPopup())
        return;
    kw::detail::addHelperCommands(grid, scheme());
}

void TkwFinder::removeCommand(TkwDBGrid *grid)
{
    kw::detail::removeHelperCommands(grid, scheme());
}

void TkwFinder::Execute()
{
    const QString problem = kw::detail::gridDataProblem(FThisGrid.data());
    if (!problem.isEmpty()) {
        CreateHintE(problem);
        return;
    }
    OldOptions = FThisGrid->Options();
    FThisGrid->setOptions(OldOptions | dgAlwaysShowSelection);
    // The dialog is made on the first call and reused; the pointer turns null when the dialog is
    // deleted elsewhere, and a new one is made.
    if (!FDialog)
        FDialog = new TkwFindDialogForm(nullptr);
    FDialog->Finder = this;
    FDialog->show();
    FDialog->raise();
    FDialog->activateWindow();
}
