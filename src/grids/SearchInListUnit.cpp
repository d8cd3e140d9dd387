/*
 * Searches a QListWidget or a QTreeView for a text, ignoring case, and makes the next hit the
 * current row. ButtonSearchClick checks the list and hands over to searchList or searchTree, which
 * walk from the current row and let events through after each miss, so the same button can stop
 * them. lastItemIndex_ and lastNode_ remember the last hit, which is how the next click moves on
 * instead of finding the same row again. After the last row the user is asked whether to start
 * from the top.
 */
#include "grids/SearchInListUnit.h"

#include "core/kwConfirmUnit.h"
#include "core/kwFormSaver.h"
#include "core/kwShowHintUnit.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace {
// The button's caption is the search state: Searching and stopRequested compare it with these two
// texts, so they must differ.
const QString kSearch = QStringLiteral("Поиск");
const QString kStop = QStringLiteral("СТОП");
const QString kWrapQuestion = QStringLiteral("Поиск достиг конца списка.\rНачать заново?");

// The node after `index` in depth-first order over the whole tree, or invalid after the last.
QModelIndex nextNode(const QAbstractItemModel *m, const QModelIndex &index)
{
    // Down first, then to the next sibling, else up. With A holding a1 and a2, and B after A: A
    // gives a1, a1 gives a2, a2 climbs to A and gives B, B gives an invalid index.
    if (m->rowCount(index) > 0)
        return m->index(0, 0, index);
    QModelIndex cur = index;
    while (cur.isValid()) {
        const QModelIndex parent = cur.parent();
        if (cur.row() + 1 < m->rowCount(parent))
            return m->index(cur.row() + 1, 0, parent);
        cur = parent;
    }
    return QModelIndex();
}
}  // namespace

TSearchInListForm::TSearchInListForm(QWidget *List)
    : QDialog(List, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                        Qt::WindowCloseButtonHint),
      list_(List)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("SearchInListForm"));
    setWindowTitle(QStringLiteral("Поиск в списке:"));
    setModal(false);
    EditSearch = new QLineEdit(this);
    ButtonSearch = new QPushButton(kSearch, this);
    ButtonSearch->setAutoDefault(false);
    auto *bevel = new QFrame(this);
    bevel->setFrameShape(QFrame::HLine);
    auto *lay = new QVBoxLayout(this);
    auto *row = new QHBoxLayout;
    row->addWidget(EditSearch, 1);
    row->addWidget(ButtonSearch);
    lay->addLayout(row);
    lay->addWidget(bevel);
    ActnESC = new QAction(this);
    ActnESC->setShortcut(QKeySequence(Qt::Key_Escape));
    ActionEnter = new QAction(this);
    ActionEnter->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    addAction(ActnESC);
    addAction(ActionEnter);
    connect(ActnESC, &QAction::triggered, this, &QWidget::close);
    // Enter goes through the button, so pressing it during a search stops the search.
    connect(ActionEnter, &QAction::triggered, ButtonSearch, &QPushButton::click);
    connect(ButtonSearch, &QPushButton::clicked, this, &TSearchInListForm::ButtonSearchClick);
    kwFormSaver1 = new TkwFormSaver(this);
    EditSearch->setFocus();
}

// The form deletes itself on closing, so a caller that keeps the result needs a QPointer or must
// drop it in time.
TSearchInListForm *ShowSearchInList(QWidget *List, std::function<void(QWidget *)> OnListClick)
{
    auto *form = new TSearchInListForm(List);
    form->OnListClick = std::move(OnListClick);
    form->show();
    form->EditSearch->setFocus();
    return form;
}

bool TSearchInListForm::Searching() const
{
    return ButtonSearch->text() == kStop;
}

bool TSearchInListForm::stopRequested() const
{
    return ButtonSearch->text() == kSearch || QCoreApplication::closingDown() || !isVisible();
}

void TSearchInListForm::ButtonSearchClick()
{
    // The running search handles events, so a second click comes in here while the first call is
    // still in its loop. Changing the caption is enough: the loop sees it through stopRequested.
    if (Searching()) {
        ButtonSearch->setText(kSearch);
        return;
    }
    ButtonSearch->setText(kStop);
    auto *lw = qobject_cast<QListWidget *>(list_.data());
    auto *tv = qobject_cast<QTreeView *>(list_.data());
    // A destroyed list leaves list_ null and so both casts null; this test has to come before the
    // one for an unknown type.
    if (!list_) {
        CreateHintE(QStringLiteral("Не указан список, в котором будет произведен поиск"));
    } else if (!lw && !tv) {
        CreateHintE(QStringLiteral("Указанный список имеет неизвестный тип"));
    } else if ((lw && lw->count() == 0) || (tv && (!tv->model() || tv->model()->rowCount() == 0))) {
        CreateHintE(QStringLiteral("Указанный список пуст"));
    } else if (lw) {
        searchList();
    } else {
        searchTree();
    }
    ButtonSearch->setText(kSearch);
}

void TSearchInListForm::searchList()
{
    QPointer<TSearchInListForm> self(this);
    auto *lw = qobject_cast<QListWidget *>(list_.data());
    const QString text = EditSearch->text().toUpper();
    const int before = lw->currentRow();
    int i = before < 0 ? 0 : before;
    // If the current row was the last hit, the search begins one row further, so repeated clicks
    // step through the hits. With 5 rows and a last hit on row 4 it goes on at 0 without asking.
    if (i == lastItemIndex_)
        i = i + 1 >= lw->count() ? 0 : i + 1;
    for (;;) {
        bool hit = false;
        while (i < lw->count()) {
            if (lw->item(i)->text().toUpper().contains(text)) {
                lw->setCurrentRow(i);
                lastItemIndex_ = i;
                CreateHintI(lw->item(i)->text());
                hit = true;
                break;
            }
            ++i;
            // Lets clicks and closing through after each miss. The handlers may destroy the form
            // or the list, hence the checks right after it.
            QApplication::processEvents();
            if (!self || !list_ || stopRequested())
                return;
        }
        if (hit)
            break;
        // Any answer but 1 ends the search. The state can change while the question is open, so
        // the same checks follow it.
        if (GetConfirm(kWrapQuestion) != 1)
            break;
        if (!self || !list_ || stopRequested())
            return;
        i = 0;
    }
    // A hit on the row that was already current does not call OnListClick.
    if (self && list_ && lw->currentRow() != before && OnListClick)
        OnListClick(lw);
}

void TSearchInListForm::searchTree()
{
    QPointer<TSearchInListForm> self(this);
    auto *tv = qobject_cast<QTreeView *>(list_.data());
    QAbstractItemModel *m = tv->model();
    const QString text = EditSearch->text().toUpper();
    const QPersistentModelIndex before = tv->currentIndex();
    // Rows are walked by their column 0 index, which nextNode asks for children; the current cell
    // may be in another column.
    QModelIndex node = before.isValid() ? m->index(before.row(), 0, before.parent()) : m->index(0, 0);
    if (lastNode_.isValid() && node == QModelIndex(lastNode_)) {
        node = nextNode(m, node);
        if (!node.isValid())
            node = m->index(0, 0);
    }
    const int columns = std::max(1, m->columnCount());
    for (;;) {
        bool hit = false;
        while (node.isValid()) {
            for (int c = 0; c < columns && !hit; ++c) {
                const QModelIndex cell = m->index(node.row(), c, node.parent());
                const QString normal = cell.data(Qt::DisplayRole).toString();
                const QString stat = cell.data(StaticTextRole).toString();
                // Either text of any column makes the row a hit, but it is column 0 that becomes
                // current.
                if (normal.toUpper().contains(text) || (!stat.isEmpty() && stat.toUpper().contains(text))) {
                    hit = true;
                    tv->setCurrentIndex(node);
                    tv->scrollTo(node, QAbstractItemView::PositionAtCenter);
                    lastNode_ = node;
                    const QString n0 = m->index(node.row(), 0, node.parent()).data(Qt::DisplayRole).toString();
                    const QString s0 = m->index(node.row(), 0, node.parent()).data(StaticTextRole).toString();
                    CreateHintI(s0.isEmpty() ? n0 : n0 + QLatin1Char('\r') + s0);
                }
            }
            if (hit)
                break;
            node = nextNode(m, node);
            QApplication::processEvents();
            if (!self || !list_ || stopRequested())
                return;
        }
        if (hit)
            break;
        if (GetConfirm(kWrapQuestion) != 1)
            break;
        if (!self || !list_ || stopRequested())
            return;
        node = m->index(0, 0);
    }
    if (self && list_ && QModelIndex(before) != tv->currentIndex() && OnListClick)
        OnListClick(tv);
}
