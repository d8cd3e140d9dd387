#pragma once
// The bases of every popup menu and menu item that a grid helper creates, so that the
// helpers recognise one another's commands, and the common way a helper puts its commands
// into a grid's popup menu and takes them out again.

#include "grids/kwDBGrid.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QStyle>

#include <functional>

class TkwCommonGridPopupMenu : public QMenu
{
    Q_OBJECT
public:
    // Owner: the helper that created the menu (the menu is freed with it).
    TkwCommonGridPopupMenu(QObject *Owner, QWidget *parent);
    QObject *Owner() const { return owner_; }

private:
    QPointer<QObject> owner_;
};

class TkwCommonGridMenuItem : public QAction
{
    Q_OBJECT
public:
    // The item's parent is its owner (a grid helper).
    explicit TkwCommonGridMenuItem(QObject *Owner);
    // A separator item ("-").
    static bool isSeparatorCaption(const QString &caption) { return caption == QLatin1String("-"); }
};

namespace kw::detail {

// What a helper needs from the scheme: how to make its own menu, its separator, and its
// items, and how to recognise what it owns.
struct HelperMenuScheme
{
    QObject *owner = nullptr;
    // Creates the helper's own popup menu (a TkwCommonGridPopupMenu descendant).
    std::function<TkwCommonGridPopupMenu *(QWidget *parent)> makeMenu;
    // Creates a separator item of the helper's class.
    std::function<TkwCommonGridMenuItem *()> makeSeparator;
    // Adds the helper's command(s) to the menu.
    std::function<void(QMenu *menu)> addCommands;
    // True for items the helper removes again (its own classes, owned by it).
    std::function<bool(QAction *item)> ownsItem;
    // True for the helper's own popup menu class.
    std::function<bool(QMenu *menu)> isOwnMenu;
};

// Steps 2 and 3 of the scheme: a grid without a popup menu gets the helper's own menu; a
// menu that is not a helper menu and has items gets a separator first unless its last item
// already is a helper's item; then the commands.
void addHelperCommands(TkwDBGrid *grid, const HelperMenuScheme &scheme);
// Takes the helper's items out of the grid's menu, or frees the whole menu when it is the
// helper's own menu class (the grid's popup is cleared then).
void removeHelperCommands(TkwDBGrid *grid, const HelperMenuScheme &scheme);
// The application style's standard icon for the helpers' commands, read once per style:
// every grid adds these commands, and the style reads the icon's images afresh each time.
QIcon helperIcon(QStyle::StandardPixmap which);

// What the finder and the bookmarks have in common: the grid they serve (the owner when the
// owner is a grid), adding their commands once the grid has loaded, and moving the commands
// when they are pointed at another grid.
class GridMenuHelper : public TkwGridHelper
{
    Q_OBJECT
public:
    explicit GridMenuHelper(QObject *owner);

    void Loaded() override;
    bool IsLoaded() const { return FIsLoaded; }
    TkwDBGrid *ThisGrid() const { return FThisGrid; }
    void setThisGrid(TkwDBGrid *grid);
    bool AutoPopup() const { return FAutoPopup; }
    void setAutoPopup(bool v) { FAutoPopup = v; }

protected:
    // Puts the helper's commands into its grid's popup menu.
    virtual void addCommand() = 0;
    // Takes the helper's commands out of the grid's popup menu.
    virtual void removeCommand(TkwDBGrid *grid) = 0;
    // True when the grid is the owner or a grid of the owner: the helper's commands are then
    // still in its menu when the helper goes and must be taken out.
    bool gridBelongsToOwner() const;

    bool FIsLoaded = false;
    QPointer<TkwDBGrid> FThisGrid;
    bool FAutoPopup = true;
};

}  // namespace kw::detail
