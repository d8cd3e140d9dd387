/*
 * Adds a helper's commands to a grid's popup menu, takes them out again and moves them when the
 * helper is pointed at another grid. What differs between helpers comes in through
 * HelperMenuScheme. GridMenuHelper decides when this happens: nothing is added before Loaded, and
 * from then on setThisGrid moves the commands.
 */
#include "grids/kwGridPopupUnit.h"

#include "grids/kwDBGrid.h"

#include <QApplication>
#include <QHash>

TkwCommonGridPopupMenu::TkwCommonGridPopupMenu(QObject *Owner, QWidget *parent) : QMenu(parent), owner_(Owner)
{
}

TkwCommonGridMenuItem::TkwCommonGridMenuItem(QObject *Owner) : QAction(Owner)
{
}

namespace kw::detail {

QIcon helperIcon(QStyle::StandardPixmap which)
{
    // The cache goes with the application: images are not kept past it.
    static QHash<int, QIcon> *icons = nullptr;
    static QPointer<QStyle> style;
    QStyle *current = QApplication::style();
    if (!icons) {
        icons = new QHash<int, QIcon>;
        qAddPostRoutine([] {
            delete icons;
            icons = nullptr;
        });
    }
    // The guarded pointer also turns null when the old style is destroyed, so icons of a replaced
    // style are dropped.
    if (style != current) {
        style = current;
        icons->clear();
    }
    auto it = icons->find(int(which));
    if (it == icons->end())
        it = icons->insert(int(which), current->standardIcon(which));
    return *it;
}

void addHelperCommands(TkwDBGrid *grid, const HelperMenuScheme &scheme)
{
    if (!grid)
        return;
    QMenu *menu = grid->PopupMenu();
    if (!menu) {
        menu = scheme.makeMenu(grid);
        grid->setPopupMenu(menu);
    } else if (!qobject_cast<TkwCommonGridPopupMenu *>(menu) && !menu->actions().isEmpty()) {
        QAction *last = menu->actions().constLast();
        if (!qobject_cast<TkwCommonGridMenuItem *>(last)) {
            TkwCommonGridMenuItem *sep = scheme.makeSeparator();
            menu->addAction(sep);
        }
    }
    scheme.addCommands(menu);
}

GridMenuHelper::GridMenuHelper(QObject *owner) : TkwGridHelper(owner)
{
    FThisGrid = qobject_cast<TkwDBGrid *>(owner);
}

void GridMenuHelper::Loaded()
{
    if (FIsLoaded)
        return;
    FIsLoaded = true;
    addCommand();
}

void GridMenuHelper::setThisGrid(TkwDBGrid *grid)
{
    if (grid == FThisGrid)
        return;
    if (!grid) {
        FThisGrid = nullptr;
        return;
    }
    // The old grid is cleaned before FThisGrid changes, because addCommand reads the new grid from
    // that field. Before loading, only the pointer is set and Loaded adds the commands later.
    if (grid != parent() && FIsLoaded && FAutoPopup) {
        removeCommand(FThisGrid.data());
        FThisGrid = grid;
        addCommand();
        return;
    }
    FThisGrid = grid;
}

bool GridMenuHelper::gridBelongsToOwner() const
{
    TkwDBGrid *grid = FThisGrid.data();
    // The lookup by object name must give this very grid; another grid of the same name does not
    // count.
    return grid && (parent() == grid || (parent() && parent()->findChild<TkwDBGrid *>(grid->objectName()) == grid));
}

void removeHelperCommands(TkwDBGrid *grid, const HelperMenuScheme &scheme)
{
    if (!grid)
        return;
    QMenu *menu = grid->PopupMenu();
    if (!menu)
        return;
    if (scheme.isOwnMenu(menu)) {
        // The grid lets go of the menu before it is deleted, so it is not left with a dangling
        // pointer.
        grid->setPopupMenu(nullptr);
        delete menu;
        return;
    }
    // Works on a copy of the list, since removing actions changes the menu's own.
    const QList<QAction *> items = menu->actions();
    for (QAction *a : items)
        if (scheme.ownsItem(a)) {
            menu->removeAction(a);
            delete a;
        }
}

}  // namespace kw::detail
