/*
 * Puts an export command into a data grid's popup menu and runs the export when it is chosen.
 * Registration gives a new grid its own saver; loading then adds the command through a scheme of
 * callbacks that the shared menu helpers use to build, recognise and remove entries. The click
 * handler looks up the served grid only when it fires, so moving the saver to another grid
 * redirects the command without reconnecting it.
 */
#include "grids/kwdbTableSaver.h"

#include "core/DMSharedUnit.h"
#include "core/kwControls.h"
#include "core/kwMessageUnit.h"
#include "grids/kwFindUnit.h"
#include "grids/kwSaveTableUnit.h"
#include "platform/widgets/ImageList.h"

#include <QMenu>

namespace {

QString tableSaverCommandCaption()
{
    return QStringLiteral("Сохранить в файле");
}

}  // namespace

// A grid "Grid1" on a form of class TOrders gives "TOrders.Grid1". An unnamed grid on that form
// gives "TOrders.", not "Default", because the prefix alone makes the name non-empty.
QString TableSaverExportName(const TkwDBGrid *grid)
{
    QString name;
    if (grid) {
        if (grid->parentWidget()) {
            if (const QWidget *form = GetParentForm(grid))
                name = QString::fromLatin1(form->metaObject()->className()) + u'.';
        }
        name += grid->objectName();
    }
    return name.isEmpty() ? QStringLiteral("Default") : name;
}

TDBTableSaver::TDBTableSaver(QObject *AOwner) : TkwGridHelper(AOwner)
{
    FThisGrid = qobject_cast<TkwDBGrid *>(AOwner);
}

TDBTableSaver::~TDBTableSaver()
{
    TkwDBGrid *grid = FThisGrid.data();
    QObject *owner = parent();
    // A grid other than the owner is cleaned up only if the owner's child lookup by name returns
    // that same grid.
    if (grid && owner
        && (owner == grid || (!grid->objectName().isEmpty() && owner->findChild<TkwDBGrid *>(grid->objectName()) == grid)))
        removeCommand(grid);
}

kw::detail::HelperMenuScheme TDBTableSaver::scheme()
{
    kw::detail::HelperMenuScheme s;
    s.owner = this;
    s.makeMenu = [this](QWidget *parent) -> TkwCommonGridPopupMenu * { return new TkwTabSaverPopupMenu(this, parent); };
    s.makeSeparator = [this]() -> TkwCommonGridMenuItem * {
        auto *sep = new TkwTabSaverMenuItem(this);
        sep->setSeparator(true);
        sep->setText(QStringLiteral("-"));
        return sep;
    };
    s.addCommands = [this](QMenu *menu) {
        auto *item = new TkwTabSaverMenuItem(this);
        item->setText(tableSaverCommandCaption());
        if (TDMShared *shared = DMShared())
            item->setIcon(shared->ImageList16()->Icon(SharedImages::iiExport));
        item->setProperty("HelpContext", 10200);
        connect(item, &QAction::triggered, this, [this] { SaveTable(QString(), true); });
        menu->addAction(item);
        FCommand = item;
    };
    // The parent check tells this saver's items from those of another saver sharing the menu.
    s.ownsItem = [this](QAction *a) { return qobject_cast<TkwTabSaverMenuItem *>(a) && a->parent() == this; };
    s.isOwnMenu = [](QMenu *m) { return qobject_cast<TkwTabSaverPopupMenu *>(m) != nullptr; };
    return s;
}

void TDBTableSaver::addCommand(TkwDBGrid *grid)
{
    // The switches are read only here, so changing them later neither adds nor removes an existing
    // command.
    if (!FEnabled || !grid || !FAutoPopup)
        return;
    kw::detail::addHelperCommands(grid, scheme());
}

void TDBTableSaver::removeCommand(TkwDBGrid *grid)
{
    if (!grid)
        return;
    kw::detail::HelperMenuScheme s = scheme();
    // A menu another saver made stays; only this saver's items leave it.
    s.isOwnMenu = [this](QMenu *m) {
        auto *own = qobject_cast<TkwTabSaverPopupMenu *>(m);
        return own && (own->Owner() == this || !own->Owner());
    };
    kw::detail::removeHelperCommands(grid, s);
}

void TDBTableSaver::Loaded()
{
    if (FIsLoaded)
        return;
    // Set before the finder check, so a saver that adds nothing here can still add its command
    // when setThisGrid moves it.
    FIsLoaded = true;
    TkwDBGrid *grid = FThisGrid.data();
    // A saver of its own beside the grid's: the grid's finder already offers the grid's
    // commands, so no second command is added.
    if (FEnabled && grid && grid != parent() && grid->Finder() && grid->Finder()->AutoPopup())
        return;
    addCommand(grid);
}

void TDBTableSaver::setThisGrid(TkwDBGrid *V)
{
    if (!V) {
        FThisGrid = nullptr;
        return;
    }
    if (V == FThisGrid.data() || V == parent())
        return;
    // Before Loaded only the pointer changes, and Loaded then serves whichever grid is current. A
    // disabled saver still leaves the old menu.
    if (FAutoPopup && FIsLoaded) {
        removeCommand(FThisGrid.data());
        if (FEnabled)
            addCommand(V);
    }
    FThisGrid = V;
}

void TDBTableSaver::SaveTable(const QString &pFileName, bool WithDialogFileName)
{
    TkwDBGrid *grid = FThisGrid.data();
    // Reached from a menu entry left behind after setThisGrid(nullptr).
    if (!grid) {
        kwMessage(QStringLiteral("Не определена сетка."), QStringLiteral("!"));
        return;
    }
    SaveGridToFile(grid, TableSaverExportName(grid), pFileName, WithDialogFileName);
}

void RegisterTableSaver()
{
    RegisterGridHelper(TkwGridHelperKind::TableSaver,
                       [](TkwDBGrid *grid) -> TkwGridHelper * { return new TDBTableSaver(grid); });
}
