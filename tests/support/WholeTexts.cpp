/*
 * Finds texts that a laid-out window does not show whole, and returns one line of description for
 * each. The search goes over the visible widgets below the window and compares the room a text
 * needs, as Qt's size hints give it, with the room the widget has; position counts too, since a
 * wide enough widget can still stick out of its holders. Trees and lists paint their items without
 * widgets, so those are measured through the model and the view's rectangles.
 */
#include "support/WholeTexts.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QListView>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>
#include <QWidget>

#include <functional>

namespace kw::test {

namespace {

QString describe(const QWidget *w, const char *kind, const QString &text)
{
    // The three values go in by one arg() call, so a "%1" inside a text stays as it is.
    return QStringLiteral("%1 %2: \"%3\"").arg(QLatin1String(kind), w->objectName(), text);
}

// Whether `w` reaches past the right or lower edge (or the left or upper one) of one of
// the widgets that hold it, up to its window; the lower part of a scroll area's page may
// lie below the view.
bool reachesPastItsHolders(const QWidget *w)
{
    const QWidget *top = w->window();
    const QRect own(w->mapTo(top, QPoint(0, 0)), w->size());
    for (const QWidget *p = w->parentWidget(); p; p = p->parentWidget()) {
        const QRect held(p->mapTo(top, QPoint(0, 0)), p->size());
        const auto *area = qobject_cast<const QAbstractScrollArea *>(p->parentWidget());
        const bool scrollView = area && area->viewport() == p;
        if (own.left() < held.left() || own.right() > held.right())
            return true;
        if (!scrollView && (own.top() < held.top() || own.bottom() > held.bottom()))
            return true;
        // A dialog can have a parent widget outside its own window, so the walk ends at the
        // window.
        if (p == top)
            break;
    }
    return false;
}

// The room the item's text and icon need in a tree or list.
int itemWidth(const QAbstractItemView *view, const QModelIndex &index)
{
    QFont font = view->font();
    const QVariant own = index.data(Qt::FontRole);
    if (own.canConvert<QFont>())
        font = own.value<QFont>();
    // The text's margins as the view's delegate keeps them on each side.
    const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    // With a text of 80 px and a margin of 3 this gives 86; an icon 16 wide adds 16 + 4, making
    // 106.
    int w = QFontMetrics(font).horizontalAdvance(index.data(Qt::DisplayRole).toString()) + 2 * margin;
    if (!index.data(Qt::DecorationRole).isNull())
        w += view->iconSize().isValid() ? view->iconSize().width() + 4 : 20;
    return w;
}

void cutItems(const QAbstractItemView *view, QStringList &cut)
{
    const QAbstractItemModel *model = view->model();
    if (!model)
        return;
    const auto *tree = qobject_cast<const QTreeView *>(view);
    const int viewWidth = view->viewport()->width();
    std::function<void(const QModelIndex &)> walk = [&](const QModelIndex &parent) {
        for (int r = 0; r < model->rowCount(parent); ++r) {
            for (int c = 0; c < model->columnCount(parent); ++c) {
                const QModelIndex index = model->index(r, c, parent);
                if (tree && (tree->isColumnHidden(c) || tree->isRowHidden(r, parent)))
                    continue;
                const QString text = index.data(Qt::DisplayRole).toString();
                if (text.isEmpty())
                    continue;
                const QRect rect = view->visualRect(index);
                if (rect.isEmpty())
                    continue;
                // right() is the last pixel inside: in a view 200 wide, an item from 0 to 199 fits
                // and one ending at 200 is cut.
                if (itemWidth(view, index) > rect.width() || rect.left() < 0 || rect.right() >= viewWidth)
                    cut << describe(view, "item", text);
            }
            // Child rows are looked up below column 0, and only in expanded branches; a list stays
            // at its top level.
            const QModelIndex first = model->index(r, 0, parent);
            if (tree && model->hasChildren(first) && tree->isExpanded(first))
                walk(first);
        }
    };
    walk(view->rootIndex());
}

}  // namespace

QStringList cutTexts(const QWidget *window)
{
    QStringList cut;
    QList<QWidget *> widgets = window->findChildren<QWidget *>();
    for (const QWidget *w : std::as_const(widgets)) {
        // A window that is not shown has no visible children, so it must be shown first or the
        // result is empty.
        if (!w->isVisible())
            continue;
        if (const auto *label = qobject_cast<const QLabel *>(w)) {
            if (label->text().isEmpty())
                continue;
            // A wrapped label trades width for height: at its present width, three lines needing
            // 48 px in a height of 32 are cut.
            const bool narrow = label->wordWrap()
                                    ? label->heightForWidth(label->width()) > label->height()
                                    : label->sizeHint().width() > label->width() || label->sizeHint().height() > label->height();
            if (narrow || reachesPastItsHolders(label))
                cut << describe(label, "label", label->text());
        } else if (const auto *button = qobject_cast<const QAbstractButton *>(w)) {
            // Tool buttons live in tool bars, which move what does not fit behind their "»".
            if (button->text().isEmpty() || qobject_cast<const QToolButton *>(button))
                continue;
            if (button->sizeHint().width() > button->width() || reachesPastItsHolders(button))
                cut << describe(button, "button", button->text());
        } else if (const auto *group = qobject_cast<const QGroupBox *>(w)) {
            if (group->title().isEmpty())
                continue;
            // The hint covers the layout inside as well as the title, so a box squeezed below its
            // contents' minimum is listed too.
            if (group->minimumSizeHint().width() > group->width() || reachesPastItsHolders(group))
                cut << describe(group, "group", group->title());
        } else if (const auto *view = qobject_cast<const QAbstractItemView *>(w)) {
            // Other item views, such as tables, are passed over.
            if (qobject_cast<const QTreeView *>(view) || qobject_cast<const QListView *>(view))
                cutItems(view, cut);
        }
    }
    return cut;
}

}  // namespace kw::test
