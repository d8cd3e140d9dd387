#pragma once
// Ten numbered bookmarks of a grid: Alt+digit remembers the current record under the digit,
// Ctrl+digit returns to it, through the "Закладки" submenu of the grid's popup menu.

#include "grids/kwDBGrid.h"
#include "grids/kwGridPopupUnit.h"

#include <QPointer>

#include <array>

class TkwBookMarkPopupMenu : public TkwCommonGridPopupMenu
{
    Q_OBJECT
public:
    using TkwCommonGridPopupMenu::TkwCommonGridPopupMenu;
};

// The submenu item and the separator.
class TkwCommonBookMarkMenuItem : public TkwCommonGridMenuItem
{
    Q_OBJECT
public:
    using TkwCommonGridMenuItem::TkwCommonGridMenuItem;
};

// Items that remember a record.
class TkwBookMarkMenuItem : public TkwCommonGridMenuItem
{
    Q_OBJECT
public:
    using TkwCommonGridMenuItem::TkwCommonGridMenuItem;
};

// Items that go to a remembered record.
class TkwBookMark1MenuItem : public TkwCommonGridMenuItem
{
    Q_OBJECT
public:
    using TkwCommonGridMenuItem::TkwCommonGridMenuItem;
};

class TkwBookMark : public kw::detail::GridMenuHelper
{
    Q_OBJECT
    Q_PROPERTY(bool AutoPopup READ AutoPopup WRITE setAutoPopup)
public:
    explicit TkwBookMark(QObject *owner);
    ~TkwBookMark() override;

    // True when grid, data source and an open dataset are there; otherwise shows an error box.
    bool Check();
    void SetBookMarkClick(QAction *item);
    void GotoBookMarkClick(QAction *item);
    const TBookmark &Slot(int n) const { return FBookMark.at(size_t(n)); }

    // The slot named by the first digit in the item's shortcut text, or -1.
    static int SlotOfItem(const QAction *item);

private:
    kw::detail::HelperMenuScheme scheme();
    void addCommand() override;
    void removeCommand(TkwDBGrid *grid) override;

    std::array<TBookmark, 10> FBookMark;
};
