/*
 * Adds a submenu of twenty items to a grid's popup menu, ten that store the current record's
 * bookmark and ten that jump back to it. One scheme describes how the items are made and
 * recognised, and both adding and removing the commands use it. A click checks that the grid has
 * usable data, takes the slot number from the item's shortcut and then writes or reads that slot.
 * The slots belong to the helper, not to the dataset, so a jump tests the bookmark against the
 * current dataset first.
 */
#include "grids/kwBookMark.h"

#include "core/kwMessageUnit.h"
#include "grids/kwFindUnit.h"

#include <QApplication>
#include <QStyle>

TkwBookMark::TkwBookMark(QObject *owner) : GridMenuHelper(owner)
{
}

TkwBookMark::~TkwBookMark()
{
    // This has to happen here and not in the base destructor, where the virtual removeCommand
    // would no longer reach this class.
    if (gridBelongsToOwner())
        removeCommand(FThisGrid.data());
}

kw::detail::HelperMenuScheme TkwBookMark::scheme()
{
    // The functions below capture this helper, so a scheme must not outlive it. A new one is built
    // for each call.
    kw::detail::HelperMenuScheme s;
    s.owner = this;
    s.makeMenu = [this](QWidget *parent) -> TkwCommonGridPopupMenu * { return new TkwBookMarkPopupMenu(this, parent); };
    s.makeSeparator = [this]() -> TkwCommonGridMenuItem * {
        auto *sep = new TkwCommonBookMarkMenuItem(this);
        sep->setSeparator(true);
        sep->setText(QStringLiteral("-"));
        return sep;
    };
    s.addCommands = [this](QMenu *menu) {
        auto *sub = new TkwCommonBookMarkMenuItem(this);
        sub->setText(QStringLiteral("Закладки"));
        const QIcon mark = kw::detail::helperIcon(QStyle::SP_DialogSaveButton);
        const QIcon go = kw::detail::helperIcon(QStyle::SP_ArrowRight);
        sub->setIcon(mark);
        auto *subMenu = new QMenu(menu);
        sub->setMenu(subMenu);
        // The submenu goes with its item.
        connect(sub, &QObject::destroyed, subMenu, &QObject::deleteLater);
        // The first pass makes the storing items with Alt, the second the jumping ones with Ctrl;
        // pass 1 with n = 3 gives Ctrl+3.
        for (int pass = 0; pass < 2; ++pass)
            for (int n = 0; n <= 9; ++n) {
                TkwCommonGridMenuItem *item = pass == 0 ? static_cast<TkwCommonGridMenuItem *>(new TkwBookMarkMenuItem(this))
                                                        : new TkwBookMark1MenuItem(this);
                item->setText(QString::number(n));
                item->setShortcut(QKeySequence((pass == 0 ? Qt::ALT : Qt::CTRL) | (Qt::Key_0 + n)));
                // Such a shortcut works while the widget holding the action, or a child of it, has
                // the focus. That is why each item is also added to the grid below.
                item->setShortcutContext(Qt::WidgetWithChildrenShortcut);
                if (n == 0)
                    item->setIcon(pass == 0 ? mark : go);
                if (pass == 0)
                    connect(item, &QAction::triggered, this, [this, item] { SetBookMarkClick(item); });
                else
                    connect(item, &QAction::triggered, this, [this, item] { GotoBookMarkClick(item); });
                subMenu->addAction(item);
                if (FThisGrid)
                    FThisGrid->addAction(item);
            }
        menu->addAction(sub);
    };
    // The parent test keeps apart the items of different helpers, which may have the same classes.
    s.ownsItem = [this](QAction *a) {
        return a->parent() == this && (qobject_cast<TkwCommonBookMarkMenuItem *>(a) ||
                                       qobject_cast<TkwBookMarkMenuItem *>(a) || qobject_cast<TkwBookMark1MenuItem *>(a));
    };
    s.isOwnMenu = [](QMenu *m) { return qobject_cast<TkwBookMarkPopupMenu *>(m) != nullptr; };
    return s;
}

void TkwBookMark::addCommand()
{
    TkwDBGrid *grid = FThisGrid.data();
    if (!grid || !FAutoPopup)
        return;
    // A grid other than the owner that has its own bookmark helper with AutoPopup on is left to
    // that helper, so its menu does not get the commands twice.
    if (grid != parent() && grid->kwBookMark() && grid->kwBookMark()->AutoPopup())
        return;
    kw::detail::addHelperCommands(grid, scheme());
}

// The loop deletes items while it walks the grid's actions. This works because actions() returns a
// copy of the list, while a deleted action leaves the grid's own list by itself.
void TkwBookMark::removeCommand(TkwDBGrid *grid)
{
    if (!grid)
        return;
    kw::detail::removeHelperCommands(grid, scheme());
    // The twenty items live in the submenu and on the grid for their shortcuts.
    for (QAction *a : grid->actions())
        if ((qobject_cast<TkwBookMarkMenuItem *>(a) || qobject_cast<TkwBookMark1MenuItem *>(a)) && a->parent() == this)
            delete a;
}

bool TkwBookMark::Check()
{
    const QString problem = kw::detail::gridDataProblem(FThisGrid.data());
    if (problem.isEmpty())
        return true;
    kwMessageError(problem);
    return false;
}

int TkwBookMark::SlotOfItem(const QAction *item)
{
    if (!item)
        return -1;
    // The shortcut, not the caption, decides the slot: "Ctrl+3" gives 3. An item whose shortcut
    // has no digit gives -1, which both click handlers ignore.
    const QString text = item->shortcut().toString();
    for (QChar ch : text)
        if (ch >= QLatin1Char('0') && ch <= QLatin1Char('9'))
            return ch.unicode() - '0';
    return -1;
}

void TkwBookMark::SetBookMarkClick(QAction *item)
{
    if (!Check())
        return;
    const int n = SlotOfItem(item);
    if (n < 0)
        return;
    // A bookmark stored earlier under the same digit is replaced without asking.
    FBookMark[size_t(n)] = FThisGrid->DataSet()->GetBookmark();
}

void TkwBookMark::GotoBookMarkClick(QAction *item)
{
    if (!Check())
        return;
    const int n = SlotOfItem(item);
    if (n < 0)
        return;
    TDataSet *ds = FThisGrid->DataSet();
    const TBookmark &b = FBookMark[size_t(n)];
    // An empty slot, a bookmark this dataset does not accept or a record it no longer has makes
    // the command do nothing, without a message.
    if (b.isNull() || !ds->BookmarkValid(b) || ds->rowOfBookmark(b) < 0)
        return;
    ds->GotoBookmark(b);
}
