/*
 * Implements a tree widget whose nodes are its own objects, shown through QTreeView by a private
 * model and delegate. The nodes hang below a hidden root that owns them through Children, and
 * model indexes carry raw node pointers, so structural changes have to be announced to the model
 * before they happen. Texts, images, colours and sort order are asked from the On... handlers when
 * needed. Between BeginUpdate() and EndUpdate() the model is in one reset; changes then touch just
 * the nodes, and EndUpdate() sorts, ends the reset and restores expansion and widths. FSyncing
 * marks view changes made by the tree itself, so that they are not recorded as the user's.
 */
#include "platform/widgets/VirtualStringTree.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIcon>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTimer>

#include <algorithm>

// ---- Model ---------------------------------------------------------------------------

class TVSTModel : public QAbstractItemModel
{
public:
    // The tree is also the QObject parent, so it deletes the model.
    explicit TVSTModel(TVirtualStringTree *tree) : QAbstractItemModel(tree), tree_(tree) {}

    QModelIndex indexOf(const TVirtualNode *node, int column) const
    {
        // A node without a parent has no index. The hidden root must map to the invalid index,
        // because that is how Qt names the top level, and beginInsert() and beginRemove() rely on
        // it.
        if (!node || !node->Parent)
            return {};
        // The row comes straight from Index, so that field must match the node's place in
        // Parent->Children; renumber() restores this after a removal, move or sort.
        return createIndex(node->Index, column, const_cast<TVirtualNode *>(node));
    }
    static TVirtualNode *nodeOf(const QModelIndex &index)
    {
        return index.isValid() ? static_cast<TVirtualNode *>(index.internalPointer()) : nullptr;
    }
    TVirtualNode *parentNode(const QModelIndex &parent) const
    {
        return parent.isValid() ? nodeOf(parent) : tree_->RootNode();
    }

    QModelIndex index(int row, int column, const QModelIndex &parent) const override
    {
        // Children hang below column 0 only, the usual Qt convention; rowCount() applies the same
        // rule.
        if (column < 0 || column >= columnCount({}) || (parent.isValid() && parent.column() != 0))
            return {};
        const TVirtualNode *p = parentNode(parent);
        if (!p || row < 0 || row >= p->ChildCount())
            return {};
        return createIndex(row, column, p->Children[size_t(row)].get());
    }
    QModelIndex parent(const QModelIndex &child) const override
    {
        const TVirtualNode *n = nodeOf(child);
        // Top-level nodes report no parent, so the hidden root never reaches the view.
        if (!n || !n->Parent || n->Parent == tree_->RootNode())
            return {};
        return indexOf(n->Parent, 0);
    }
    int rowCount(const QModelIndex &parent) const override
    {
        if (parent.isValid() && parent.column() != 0)
            return 0;
        const TVirtualNode *p = parentNode(parent);
        return p ? p->ChildCount() : 0;
    }
    // A tree without columns still needs one model column to show its nodes. ColumnCount() is 0 in
    // that case, so code that indexes FColumns must check against ColumnCount() and not against
    // the header's section count.
    int columnCount(const QModelIndex & = {}) const override { return std::max(1, tree_->ColumnCount()); }

    QVariant data(const QModelIndex &index, int role) const override
    {
        TVirtualNode *n = nodeOf(index);
        if (!n)
            return {};
        switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            return tree_->GetText(n, index.column(), ttNormal);
        case Qt::DecorationRole: {
            QIcon icon;
            tree_->OnGetImage(tree_, n, index.column(), icon);
            // An invalid variant, unlike an empty icon, tells the delegate that there is no
            // decoration to leave room for.
            if (icon.isNull())
                return {};
            return icon;
        }
        case Qt::ToolTipRole: {
            QString hint;
            tree_->OnGetHint(tree_, n, index.column(), hint);
            if (hint.isEmpty())
                return {};
            return hint;
        }
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(tree_->ColumnAlignment(index.column()) | Qt::AlignVCenter);
        case VSTStaticTextRole:
            if (index.column() == 0 && (tree_->StringOptions & toShowStaticText))
                return tree_->GetText(n, 0, ttStatic);
            return {};
        case Qt::CheckStateRole:
            // Without a valid value here the delegate gets no check indicator, and paint() then
            // draws no radio button either.
            if (index.column() != 0 || n->CheckType == TCheckType::ctNone || !(tree_->MiscOptions & toCheckSupport))
                return {};
            switch (n->CheckState) {
            case csCheckedNormal:
            case csCheckedPressed:
                return int(Qt::Checked);
            case csMixedNormal:
            case csMixedPressed:
                return int(Qt::PartiallyChecked);
            default:
                return int(Qt::Unchecked);
            }
        default:
            return {};
        }
    }
    bool setData(const QModelIndex &index, const QVariant &, int role) override
    {
        TVirtualNode *n = nodeOf(index);
        if (!n || role != Qt::CheckStateRole)
            return false;
        // The value offered by the delegate is ignored: UserToggleCheck() works out the new state
        // itself, since radio buttons and three-state boxes do not simply flip.
        tree_->UserToggleCheck(n);
        return true;
    }
    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        const TVirtualNode *n = nodeOf(index);
        if (!n)
            return Qt::NoItemFlags;
        // The editable flag is left out, so the view opens no editor even though data() answers
        // Qt::EditRole.
        Qt::ItemFlags f = Qt::ItemIsSelectable;
        if (!n->Disabled)
            f |= Qt::ItemIsEnabled;
        if (index.column() == 0 && n->CheckType != TCheckType::ctNone && (tree_->MiscOptions & toCheckSupport))
            f |= Qt::ItemIsUserCheckable;
        return f;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section < tree_->ColumnCount())
            return tree_->ColumnText(section);
        return {};
    }

    // These wrappers open up the protected signals of QAbstractItemModel to the tree. Each begin
    // call needs its end call, with the change to the nodes in between.
    void beginReset() { beginResetModel(); }
    void endReset() { endResetModel(); }
    void beginInsert(const TVirtualNode *parent, int row)
    {
        beginInsertRows(indexOf(parent, 0), row, row);
    }
    void endInsert() { endInsertRows(); }
    void beginRemove(const TVirtualNode *parent, int row) { beginRemoveRows(indexOf(parent, 0), row, row); }
    void endRemove() { endRemoveRows(); }
    void changed(const TVirtualNode *n)
    {
        // The range covers all columns of the node, since a check state or a handler's answer can
        // alter more than one cell.
        const QModelIndex a = indexOf(n, 0);
        if (a.isValid())
            Q_EMIT dataChanged(a, indexOf(n, columnCount() - 1));
    }

private:
    TVirtualStringTree *tree_;
};

// ---- Delegate ------------------------------------------------------------------------

namespace {

class TVSTDelegate : public QStyledItemDelegate
{
public:
    explicit TVSTDelegate(TVirtualStringTree *tree) : QStyledItemDelegate(tree), tree_(tree) {}

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        TVirtualNode *node = tree_->NodeFromIndex(index);
        QStyleOptionViewItem opt = option;
        // Fills in text, icon and check state from the model. It has to run before the handlers'
        // font and colour are put in, or it could overwrite them.
        initStyleOption(&opt, index);
        const int column = index.column();
        QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();

        // The cell colour goes down first so that the text and selection drawn by the style lie on
        // top. A handler that leaves it invalid or fully transparent gets no fill.
        QColor cell;
        tree_->OnBeforeCellPaint(tree_, node, column, cell);
        if (cell.isValid() && cell.alpha() > 0)
            p->fillRect(opt.rect, cell);

        TVSTPaintTextParams tp;
        tp.Node = node;
        tp.Column = column;
        tp.TextType = ttNormal;
        tp.Font = opt.font;
        tp.Color = opt.palette.color(QPalette::Text);
        // The handler starts from the view's font and colour and changes what it wants; the result
        // is used for both drawing and measuring.
        tree_->OnPaintText(tree_, tp);
        opt.font = tp.Font;
        opt.fontMetrics = QFontMetrics(tp.Font);
        opt.palette.setColor(QPalette::Text, tp.Color);
        // A selected cell keeps the palette's highlighted text colour. For other cells both text
        // roles carry the handler's colour.
        opt.palette.setColor(QPalette::HighlightedText, (opt.state & QStyle::State_Selected)
                                                            ? opt.palette.color(QPalette::HighlightedText)
                                                            : tp.Color);

        style->drawControl(QStyle::CE_ItemViewItem, &opt, p, opt.widget);

        // The style has just drawn a check box, because the model reports radio buttons through
        // the same check role. The indicator's area is painted over with the background colour and
        // a radio button is drawn in its place.
        if (node && column == 0 && node->CheckType == TCheckType::ctRadioButton && (opt.features & QStyleOptionViewItem::HasCheckIndicator)) {
            const QRect r = style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, opt.widget);
            p->fillRect(r, (opt.state & QStyle::State_Selected) ? opt.palette.highlight() : opt.palette.base());
            QStyleOptionButton b;
            b.rect = r;
            b.palette = opt.palette;
            b.state = (node->Disabled ? QStyle::State_None : QStyle::State_Enabled) |
                      (node->IsChecked() ? QStyle::State_On : QStyle::State_Off);
            style->drawPrimitive(QStyle::PE_IndicatorRadioButton, &b, p, opt.widget);
        }

        // The role yields nothing unless static text is switched on, so the option needs no second
        // test here.
        const QString stat = column == 0 ? index.data(VSTStaticTextRole).toString() : QString();
        if (!stat.isEmpty()) {
            const QRect tr = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget);
            const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, opt.widget) + 1;
            // The static text starts behind the normal one. With a focus margin of 2, margin is 3;
            // a text 50 pixels wide gives used = 50 + 6 + 2 = 58, and the static text begins at 58
            // + 3 = 61. Without normal text it begins at 3.
            const int used = opt.text.isEmpty() ? 0 : QFontMetrics(opt.font).horizontalAdvance(opt.text) + 2 * margin + 2;
            TVSTPaintTextParams sp;
            sp.Node = node;
            sp.Column = column;
            sp.TextType = ttStatic;
            // The second OnPaintText call starts from the normal text's final font and colour, so
            // a handler that ignores ttStatic gives both parts the same look.
            sp.Font = opt.font;
            sp.Color = opt.palette.color(QPalette::Text);
            tree_->OnPaintText(tree_, sp);
            const QRect sr = tr.adjusted(used + margin, 0, 0, 0);
            // When the normal text fills the cell there is no room left, and the static text is
            // omitted.
            if (sr.width() > 0) {
                p->save();
                p->setFont(sp.Font);
                p->setPen(sp.Color);
                p->drawText(sr, Qt::AlignVCenter | Qt::AlignLeft,
                            QFontMetrics(sp.Font).elidedText(stat, Qt::ElideRight, sr.width()));
                p->restore();
            }
        }
        // Drawn last, so that neither the selection nor the cell colour covers the line.
        if (tree_->PaintOptions & toShowVertGridLines) {
            p->save();
            p->setPen(opt.palette.color(QPalette::Mid));
            p->drawLine(opt.rect.topRight(), opt.rect.bottomRight());
            p->restore();
        }
    }

    // The size of the cell as paint() draws it: the normal text in the font
    // OnPaintText gives it, then the static text in its own font.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        TVirtualNode *node = tree_->NodeFromIndex(index);
        QStyleOptionViewItem opt = option;
        TVSTPaintTextParams tp;
        tp.Node = node;
        tp.Column = index.column();
        tp.TextType = ttNormal;
        tp.Font = opt.font;
        tp.Color = opt.palette.color(QPalette::Text);
        tree_->OnPaintText(tree_, tp);
        // The base sizeHint() measures with this font. The model answers no font role, so the
        // value set here is not replaced.
        opt.font = tp.Font;
        opt.fontMetrics = QFontMetrics(tp.Font);
        QSize s = QStyledItemDelegate::sizeHint(opt, index);
        const QString stat = index.column() == 0 ? index.data(VSTStaticTextRole).toString() : QString();
        if (!stat.isEmpty()) {
            QStyle *style = opt.widget ? opt.widget->style() : QApplication::style();
            const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, opt.widget) + 1;
            TVSTPaintTextParams sp;
            sp.Node = node;
            sp.Column = 0;
            sp.TextType = ttStatic;
            // Takes over the normal text's font and colour, as paint() does; if the two methods
            // differ, columns sized by this hint cut off the static text. With margin 3 and a
            // static text of 40 pixels, 2 + 6 + 40 = 48 is added.
            sp.Font = tp.Font;
            sp.Color = tp.Color;
            tree_->OnPaintText(tree_, sp);
            // paint() starts the static text 2 + margin after the normal text's box.
            s.rwidth() += 2 + 2 * margin + QFontMetrics(sp.Font).horizontalAdvance(stat);
        }
        return s;
    }

private:
    TVirtualStringTree *tree_;
};

class TPopupMark : public QObject
{
public:
    using QObject::QObject;
    // A guarded pointer: it turns null when the widget is destroyed, so a menu that outlives its
    // widget reports none.
    QPointer<QWidget> component;
};

// TPopupMark declares no meta-object of its own, so findChild() cannot tell it from other QObject
// children by type. The object name is what picks out the mark, and no other direct child of the
// menu may use it.
const QString kPopupMarkName = QStringLiteral("kwPopupComponent");

}  // namespace

// Returns null for a null menu, for one that was never marked, and after the marked widget is
// gone.
QWidget *PopupComponent(const QMenu *Menu)
{
    if (!Menu)
        return nullptr;
    auto *mark = Menu->findChild<TPopupMark *>(kPopupMarkName, Qt::FindDirectChildrenOnly);
    return mark ? mark->component.data() : nullptr;
}

// A menu has at most one mark, created on first use and owned by the menu. Later calls replace the
// widget, so a menu shared by several widgets names the last one set.
void SetPopupComponent(QMenu *Menu, QWidget *Component)
{
    if (!Menu)
        return;
    auto *mark = Menu->findChild<TPopupMark *>(kPopupMarkName, Qt::FindDirectChildrenOnly);
    if (!mark) {
        mark = new TPopupMark(Menu);
        mark->setObjectName(kPopupMarkName);
    }
    mark->component = Component;
}

// ---- Tree ----------------------------------------------------------------------------

TVirtualStringTree::TVirtualStringTree(QWidget *parent) : QTreeView(parent), FRoot(std::make_unique<TVirtualNode>())
{
    FRoot->Expanded = true;
    FModel = new TVSTModel(this);
    setModel(FModel);
    setItemDelegate(new TVSTDelegate(this));
    // Qt then takes one row's height for all rows, which keeps large trees fast but means rows
    // cannot differ in height.
    setUniformRowHeights(true);
    // Needed for mouse moves without a pressed button, on which mouseMoveEvent() chooses the
    // cursor.
    setMouseTracking(true);
    header()->setSectionsClickable(true);
    header()->setStretchLastSection(false);
    setHeaderHidden(true);
    connect(header(), &QHeaderView::sectionClicked, this, &TVirtualStringTree::headerSectionClicked);
    // Records widths dragged by the user. Sizes set by the tree itself are skipped through
    // FSyncing, and so is the lone section of a tree without columns.
    connect(header(), &QHeaderView::sectionResized, this, [this](int section, int, int size) {
        if (!FSyncing && section >= 0 && section < ColumnCount())
            FColumns[size_t(section)].Width = size;
    });
    // Keeps the node's flag in step with the view, because after a model reset the flag is all
    // that is left to restore the expansion from.
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex &i) {
        if (TVirtualNode *n = NodeFromIndex(i); n && !FSyncing)
            n->Expanded = true;
        scheduleFitContent();
    });
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex &i) {
        if (TVirtualNode *n = NodeFromIndex(i); n && !FSyncing)
            n->Expanded = false;
        scheduleFitContent();
    });
    // Texts come from OnGetText and may change with the nodes' records after a
    // node is added: the width is measured once the event loop runs again.
    connect(FModel, &QAbstractItemModel::rowsInserted, this, &TVirtualStringTree::scheduleFitContent);
    connect(FModel, &QAbstractItemModel::rowsRemoved, this, &TVirtualStringTree::scheduleFitContent);
    connect(FModel, &QAbstractItemModel::dataChanged, this, &TVirtualStringTree::scheduleFitContent);
}

TVirtualStringTree::~TVirtualStringTree()
{
    // Sent before anything is torn down, so receivers can still read nodes and their records.
    Q_EMIT treeDestroying(this);
    // From here on freeSubtree() and currentChanged() call no handlers.
    FDestroying = true;
    // Handlers may belong to objects already going away: none runs from here on.
    OnGetText.Clear();
    OnFreeNode.Clear();
    OnColumnClick.Clear();
    OnPaintText.Clear();
    OnBeforeItemErase.Clear();
    OnBeforeCellPaint.Clear();
    OnGetCursor.Clear();
    OnCompareNodes.Clear();
    OnHeaderClick.Clear();
    OnChecked.Clear();
    OnFocusChanged.Clear();
    OnGetHint.Clear();
    OnNodeDblClick.Clear();
    OnIncrementalSearch.Clear();
    OnIncrementalSearchState.Clear();
    if (FSearchTimer)
        FSearchTimer->stop();
    // The view must let go of the model before the nodes are freed, since its indexes hold raw
    // pointers to them.
    setModel(nullptr);
    freeSubtree(FRoot.get(), false);
}

void TVirtualStringTree::SetNodeDataFactory(int size, std::function<void *()> create, std::function<void(void *)> destroy)
{
    // Existing records have to be released by the destroy function that belongs to them, so the
    // nodes go before the functions are replaced.
    Clear();
    FDataSize = size;
    FCreateData = std::move(create);
    FDestroyData = std::move(destroy);
}

// Appends a node below Parent, or at the top level for null. The tree owns the node; the returned
// pointer is good until the node is deleted. Nothing is sorted here: outside an update block the
// node stays last even when a sort column is set.
TVirtualNode *TVirtualStringTree::AddChild(TVirtualNode *Parent)
{
    TVirtualNode *p = Parent ? Parent : FRoot.get();
    auto node = std::make_unique<TVirtualNode>();
    node->Parent = p;
    node->Index = p->ChildCount();
    // The record is made before the row is announced, so handlers called by the view already find
    // it.
    if (FCreateData)
        node->Data = FCreateData();
    TVirtualNode *raw = node.get();
    // Row signals are not allowed while the model is in a reset, so an update block just fills the
    // list.
    if (FUpdateCount == 0) {
        FModel->beginInsert(p, raw->Index);
        p->Children.push_back(std::move(node));
        FModel->endInsert();
    } else {
        p->Children.push_back(std::move(node));
    }
    return raw;
}

// Releases from the leaves up: OnFreeNode sees a node whose record still exists but whose children
// are already gone. The node itself stays in its parent's list, and the caller must remove it
// there. For the root only the children are released.
void TVirtualStringTree::freeSubtree(TVirtualNode *Node, bool notify)
{
    for (auto &c : Node->Children)
        freeSubtree(c.get(), notify);
    Node->Children.clear();
    if (Node == FRoot.get())
        return;
    if (notify && !FDestroying)
        OnFreeNode(this, Node);
    if (Node->Data && FDestroyData)
        FDestroyData(Node->Data);
    Node->Data = nullptr;
}

void TVirtualStringTree::renumber(TVirtualNode *Parent)
{
    int i = 0;
    for (auto &c : Parent->Children)
        c->Index = i++;
}

void TVirtualStringTree::DeleteNode(TVirtualNode *Node)
{
    if (!Node || Node == FRoot.get())
        return;
    // Parent and row are noted first, because erase() destroys the node.
    TVirtualNode *p = Node->Parent;
    const int row = Node->Index;
    if (FUpdateCount == 0)
        FModel->beginRemove(p, row);
    freeSubtree(Node, true);
    p->Children.erase(p->Children.begin() + row);
    // The nodes behind the gap move up: after deleting row 1 of four, the former rows 2 and 3
    // become 1 and 2.
    renumber(p);
    if (FUpdateCount == 0)
        FModel->endRemove();
}

// Moves a node with its whole subtree, keeping its address and record. With amAddChildLast Target
// is the new parent; in the other modes it is the new sibling.
void TVirtualStringTree::MoveTo(TVirtualNode *Node, TVirtualNode *Target, TVTNodeAttachMode Mode)
{
    if (!Node || Node == FRoot.get() || !Target)
        return;
    // The root has no siblings, and a node cannot be placed next to itself.
    if (Mode != amAddChildLast && (Target == Node || !Target->Parent))
        return;
    // Climbs from Target to the root; meeting Node on the way means that Target lies inside the
    // moved subtree, and the move would cut it off from the tree in a cycle.
    for (const TVirtualNode *p = Target; p; p = p->Parent)
        if (p == Node)
            return;
    BeginUpdate();
    TVirtualNode *from = Node->Parent;
    std::unique_ptr<TVirtualNode> owned = std::move(from->Children[size_t(Node->Index)]);
    from->Children.erase(from->Children.begin() + Node->Index);
    // Must come before Target->Index is read. Moving A behind C in A, B, C leaves B = 0 and C = 1,
    // so the place is 2 and the result is B, C, A.
    renumber(from);
    TVirtualNode *to = Mode == amAddChildLast ? Target : Target->Parent;
    size_t at = to->Children.size();
    if (Mode == amInsertBefore)
        at = size_t(Target->Index);
    else if (Mode == amInsertAfter)
        at = size_t(Target->Index) + 1;
    owned->Parent = to;
    to->Children.insert(to->Children.begin() + qsizetype(at), std::move(owned));
    renumber(to);
    // With a sort column and a compare handler this sorts again, which can override the place
    // chosen above.
    EndUpdate();
}

TVirtualNode *TVirtualStringTree::GetPreviousSibling(const TVirtualNode *Node) const
{
    if (!Node || !Node->Parent || Node->Index == 0)
        return nullptr;
    return Node->Parent->Children[size_t(Node->Index) - 1].get();
}

// Null stands for the root. The removal is one model reset instead of a signal for each row, and a
// node without children causes no reset at all.
void TVirtualStringTree::DeleteChildren(TVirtualNode *Node)
{
    TVirtualNode *p = Node ? Node : FRoot.get();
    if (p->Children.empty())
        return;
    BeginUpdate();
    for (auto &c : p->Children)
        freeSubtree(c.get(), true);
    p->Children.clear();
    EndUpdate();
}

void TVirtualStringTree::Clear() { DeleteChildren(nullptr); }

TVirtualNode *TVirtualStringTree::GetFirst() const { return GetFirstChild(FRoot.get()); }

TVirtualNode *TVirtualStringTree::GetFirstChild(const TVirtualNode *Node) const
{
    const TVirtualNode *p = Node ? Node : FRoot.get();
    return p->Children.empty() ? nullptr : p->Children.front().get();
}

TVirtualNode *TVirtualStringTree::GetNextSibling(const TVirtualNode *Node) const
{
    if (!Node || !Node->Parent)
        return nullptr;
    const size_t next = size_t(Node->Index) + 1;
    return next < Node->Parent->Children.size() ? Node->Parent->Children[next].get() : nullptr;
}

// Finds the node that follows a whole subtree: the next sibling, or else the next sibling of the
// nearest ancestor that has one. Null means the end of the tree.
TVirtualNode *TVirtualStringTree::GetNextSkipChildren(const TVirtualNode *Node) const
{
    while (Node && Node != FRoot.get()) {
        if (TVirtualNode *s = GetNextSibling(Node))
            return s;
        Node = Node->Parent;
    }
    return nullptr;
}

// Steps through the tree from parent to first child, collapsed nodes included. A loop starts with
// GetFirst() and ends on null.
TVirtualNode *TVirtualStringTree::GetNext(const TVirtualNode *Node) const
{
    if (!Node)
        return nullptr;
    if (!Node->Children.empty())
        return Node->Children.front().get();
    return GetNextSkipChildren(Node);
}

// Top-level nodes have level 0; the root and null give -1.
int TVirtualStringTree::GetNodeLevel(const TVirtualNode *Node) const
{
    int level = -1;
    for (; Node && Node != FRoot.get(); Node = Node->Parent)
        ++level;
    return level;
}

// Walks the entire tree on each call, so the cost grows with the number of nodes.
int TVirtualStringTree::TotalCount() const
{
    int n = 0;
    for (TVirtualNode *x = GetFirst(); x; x = GetNext(x))
        ++n;
    return n;
}

TVirtualNode *TVirtualStringTree::NodeFromIndex(const QModelIndex &Index) const { return TVSTModel::nodeOf(Index); }

QModelIndex TVirtualStringTree::IndexFromNode(const TVirtualNode *Node, int Column) const
{
    return FModel->indexOf(Node, Column);
}

TVirtualNode *TVirtualStringTree::GetNodeAt(const QPoint &ViewportPos) const { return NodeFromIndex(indexAt(ViewportPos)); }

QRect TVirtualStringTree::GetDisplayRect(const TVirtualNode *Node, int Column) const
{
    const QModelIndex i = IndexFromNode(Node, std::max(0, Column));
    return i.isValid() ? visualRect(i) : QRect();
}

void TVirtualStringTree::nodeChanged(const TVirtualNode *Node)
{
    // During an update block no signal is sent, as the end of the reset makes the view read
    // everything again.
    if (FUpdateCount == 0 && Node && Node != FRoot.get())
        FModel->changed(Node);
}

void TVirtualStringTree::SetCheckType(TVirtualNode *Node, TCheckType Value)
{
    if (!Node || Node->CheckType == Value)
        return;
    Node->CheckType = Value;
    nodeChanged(Node);
}

// Sets this one node and tells the view. Neither children nor parents follow and OnChecked is not
// called; UserToggleCheck() does that.
void TVirtualStringTree::SetCheckState(TVirtualNode *Node, TCheckState Value)
{
    if (!Node || Node->CheckState == Value)
        return;
    Node->CheckState = Value;
    nodeChanged(Node);
}

void TVirtualStringTree::SetDisabled(TVirtualNode *Node, bool Value)
{
    if (!Node || Node->Disabled == Value)
        return;
    Node->Disabled = Value;
    nodeChanged(Node);
}

void TVirtualStringTree::SetExpanded(TVirtualNode *Node, bool Value)
{
    if (!Node || Node == FRoot.get())
        return;
    // Inside an update block only the flag is stored, and syncExpansion() applies it when the
    // block ends.
    Node->Expanded = Value;
    if (FUpdateCount == 0) {
        FSyncing = true;
        setExpanded(IndexFromNode(Node), Value);
        FSyncing = false;
    }
}

void TVirtualStringTree::FullExpand(TVirtualNode *Node)
{
    BeginUpdate();
    for (TVirtualNode *x = Node ? Node : GetFirst(); x; x = GetNext(x)) {
        // GetNext() runs on past the subtree, so the first later node at Node's level or above
        // ends the loop. For a Node at level 1 that is the next node at level 1 or 0.
        if (Node && x != Node && GetNodeLevel(x) <= GetNodeLevel(Node))
            break;
        x->Expanded = true;
    }
    EndUpdate();
}

void TVirtualStringTree::FullCollapse(TVirtualNode *Node)
{
    BeginUpdate();
    for (TVirtualNode *x = Node ? Node : GetFirst(); x; x = GetNext(x)) {
        if (Node && x != Node && GetNodeLevel(x) <= GetNodeLevel(Node))
            break;
        x->Expanded = false;
    }
    EndUpdate();
}

void TVirtualStringTree::InvalidateNode(const TVirtualNode *Node)
{
    nodeChanged(Node);
    viewport()->update();
}

void TVirtualStringTree::Invalidate() { viewport()->update(); }

// Recomputes three-state boxes from their children, going upwards because each result feeds the
// next parent. It stops at the first ancestor of another check type, or one whose children have no
// boxes.
void TVirtualStringTree::updateParentTriStates(TVirtualNode *Node)
{
    for (TVirtualNode *p = Node; p && p != FRoot.get(); p = p->Parent) {
        if (p->CheckType != TCheckType::ctTriStateCheckBox)
            break;
        int boxes = 0, checked = 0;
        bool mixed = false;
        for (auto &c : p->Children) {
            if (c->CheckType == TCheckType::ctNone)
                continue;
            ++boxes;
            if (c->IsChecked())
                ++checked;
            else if (c->CheckState == csMixedNormal || c->CheckState == csMixedPressed)
                mixed = true;
        }
        if (boxes == 0)
            break;
        // Of three boxes, two checked give mixed, three give checked and none gives unchecked. A
        // single mixed child makes the parent mixed whatever the others are.
        const TCheckState s = mixed || (checked > 0 && checked < boxes) ? csMixedNormal
                              : checked == boxes                        ? csCheckedNormal
                                                                        : csUncheckedNormal;
        SetCheckState(p, s);
    }
}

// Carries out a user's click on a check mark, including its effect on other nodes. Disabled nodes
// and those without a check type are left alone.
void TVirtualStringTree::UserToggleCheck(TVirtualNode *Node)
{
    if (!Node || Node == FRoot.get() || Node->Disabled || Node->CheckType == TCheckType::ctNone)
        return;
    switch (Node->CheckType) {
    case TCheckType::ctRadioButton:
        // A chosen radio button cannot be switched off by clicking it, and OnChecked is not called
        // for such a click.
        if (Node->IsChecked())
            return;
        // The siblings with radio buttons form the group; other check types among them are not
        // touched.
        for (auto &s : Node->Parent->Children)
            if (s.get() != Node && s->CheckType == TCheckType::ctRadioButton)
                SetCheckState(s.get(), csUncheckedNormal);
        SetCheckState(Node, csCheckedNormal);
        break;
    case TCheckType::ctCheckBox:
        SetCheckState(Node, Node->IsChecked() ? csUncheckedNormal : csCheckedNormal);
        break;
    case TCheckType::ctTriStateCheckBox: {
        const TCheckState s = Node->IsChecked() ? csUncheckedNormal : csCheckedNormal;
        SetCheckState(Node, s);
        // The new state goes to all descendants with boxes, down to where the level returns to
        // Node's own. Disabled ones keep their state, but the walk still enters their children.
        for (TVirtualNode *x = GetFirstChild(Node); x; x = GetNext(x)) {
            if (GetNodeLevel(x) <= GetNodeLevel(Node))
                break;
            if (!x->Disabled && (x->CheckType == TCheckType::ctCheckBox || x->CheckType == TCheckType::ctTriStateCheckBox))
                SetCheckState(x, s);
        }
        break;
    }
    default:
        break;
    }
    updateParentTriStates(Node->Parent);
    viewport()->update();
    // Called once, for the clicked node alone, after the states of children and parents are
    // settled.
    OnChecked(this, Node);
}

// Calls may be nested; just the outermost one starts the model reset. A reset makes the view drop
// its current node and selection, so a caller that wants to keep them must note and set them
// again.
void TVirtualStringTree::BeginUpdate()
{
    if (FUpdateCount++ == 0)
        FModel->beginReset();
}

void TVirtualStringTree::EndUpdate()
{
    // A surplus call is ignored, so the counter does not go below zero.
    if (FUpdateCount <= 0)
        return;
    if (--FUpdateCount > 0)
        return;
    // Sorting happens while the model is still in its reset, so the view sees the final order
    // only.
    if (FSortColumn >= 0 && OnCompareNodes.Assigned())
        sortChildren(FRoot.get(), FSortColumn, FSortDirection);
    FModel->endReset();
    // Has to follow endReset(), since it works with fresh indexes and header sections.
    syncExpansion();
    fitContent();
}

// Brings the view back in line with the stored state after a reset, when QTreeView shows all nodes
// collapsed. FSyncing keeps the signals caused here from being written back into the nodes and
// columns.
void TVirtualStringTree::syncExpansion()
{
    FSyncing = true;
    for (int i = 0; i < ColumnCount() && i < header()->count(); ++i)
        header()->resizeSection(i, FColumns[size_t(i)].Width);
    // Looks at nodes with children only. If all of these are expanded, one expandAll() replaces
    // many single calls; with two of three expanded the nodes are opened one by one. Without such
    // nodes all stays true, so any is what prevents a pointless call.
    bool all = true, any = false;
    for (TVirtualNode *x = GetFirst(); x; x = GetNext(x))
        if (x->HasChildren()) {
            all = all && x->Expanded;
            any = any || x->Expanded;
        }
    if (all && any) {
        expandAll();
    } else if (any) {
        for (TVirtualNode *x = GetFirst(); x; x = GetNext(x))
            if (x->HasChildren() && x->Expanded)
                setExpanded(IndexFromNode(x), true);
    }
    FSyncing = false;
    applyAutoSize();
}

void TVirtualStringTree::sortChildren(TVirtualNode *Node, int Column, TSortDirection Direction)
{
    if (Node->Children.size() > 1) {
        auto less = [&](const std::unique_ptr<TVirtualNode> &a, const std::unique_ptr<TVirtualNode> &b) {
            // A handler that sets no result leaves 0, which counts as equal.
            int r = 0;
            // Descending order swaps the two nodes instead of reversing the result, so equal nodes
            // stay in their former order either way.
            if (Direction == sdAscending)
                OnCompareNodes(this, a.get(), b.get(), Column, r);
            else
                OnCompareNodes(this, b.get(), a.get(), Column, r);
            return r < 0;
        };
        std::stable_sort(Node->Children.begin(), Node->Children.end(), less);
        renumber(Node);
    }
    // Each level is sorted on its own; nodes never change parents. The caller must have the model
    // in a reset, as no signals are sent here.
    for (auto &c : Node->Children)
        sortChildren(c.get(), Column, Direction);
}

void TVirtualStringTree::SortTree(int Column, TSortDirection Direction)
{
    if (Column < 0 || !OnCompareNodes.Assigned())
        return;
    // The update block already holds the model in a reset, so reordering the nodes is enough.
    if (FUpdateCount > 0) {
        sortChildren(FRoot.get(), Column, Direction);
        return;
    }
    FModel->beginReset();
    sortChildren(FRoot.get(), Column, Direction);
    FModel->endReset();
    syncExpansion();
}

int TVirtualStringTree::AddColumn(const QString &Text, int Width)
{
    // Outside an update block the column is added in a reset of its own, after which
    // syncExpansion() reapplies widths and expansion.
    if (FUpdateCount == 0)
        FModel->beginReset();
    FColumns.push_back({Text, Width});
    if (FUpdateCount == 0) {
        FModel->endReset();
        syncExpansion();
    }
    // The header stays hidden until the first column exists, and afterwards follows the choice
    // kept in FHeaderHidden.
    setHeaderHidden(FHeaderHidden || FColumns.empty());
    return ColumnCount() - 1;
}

QString TVirtualStringTree::ColumnText(int Column) const
{
    return Column >= 0 && Column < ColumnCount() ? FColumns[size_t(Column)].Text : QString();
}

void TVirtualStringTree::SetColumnText(int Column, const QString &Text)
{
    if (Column < 0 || Column >= ColumnCount())
        return;
    FColumns[size_t(Column)].Text = Text;
    Q_EMIT FModel->headerDataChanged(Qt::Horizontal, Column, Column);
}

int TVirtualStringTree::ColumnWidth(int Column) const
{
    return Column >= 0 && Column < ColumnCount() ? FColumns[size_t(Column)].Width : 0;
}

Qt::Alignment TVirtualStringTree::ColumnAlignment(int Column) const
{
    return Column >= 0 && Column < ColumnCount() ? FColumns[size_t(Column)].Alignment : Qt::AlignLeft;
}

void TVirtualStringTree::SetColumnAlignment(int Column, Qt::Alignment Alignment)
{
    if (Column < 0 || Column >= ColumnCount())
        return;
    // Only the horizontal part is stored; data() adds the vertical centring.
    FColumns[size_t(Column)].Alignment = Alignment & Qt::AlignHorizontal_Mask;
    Invalidate();
}

void TVirtualStringTree::SetColumnWidth(int Column, int Width)
{
    if (Column < 0 || Column >= ColumnCount())
        return;
    FColumns[size_t(Column)].Width = Width;
    // A column added inside an update block may have no header section yet; its stored width is
    // then applied by syncExpansion().
    if (Column < header()->count()) {
        FSyncing = true;
        header()->resizeSection(Column, Width);
        FSyncing = false;
    }
}

bool TVirtualStringTree::HeaderVisible() const { return !FHeaderHidden && !FColumns.empty(); }

void TVirtualStringTree::SetHeaderVisible(bool Value)
{
    FHeaderHidden = !Value;
    setHeaderHidden(FHeaderHidden || FColumns.empty());
}

void TVirtualStringTree::SetSortColumn(int Column)
{
    if (Column < -1)
        Column = -1;
    // The tree is sorted only on a real change. Changing to -1 hides the indicator and leaves the
    // nodes in their present order, because SortTree() refuses negative columns.
    const bool changed = Column != FSortColumn;
    FSortColumn = Column;
    header()->setSortIndicatorShown(Column >= 0);
    if (Column >= 0)
        header()->setSortIndicator(Column, FSortDirection == sdAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
    if (changed)
        SortTree(FSortColumn, FSortDirection);
}

void TVirtualStringTree::SetSortDirection(TSortDirection Value)
{
    const bool changed = Value != FSortDirection;
    FSortDirection = Value;
    if (FSortColumn >= 0)
        header()->setSortIndicator(FSortColumn, Value == sdAscending ? Qt::AscendingOrder : Qt::DescendingOrder);
    if (changed)
        SortTree(FSortColumn, FSortDirection);
}

void TVirtualStringTree::SetAutoSizeIndex(int Column)
{
    FAutoSizeIndex = Column;
    applyAutoSize();
}

void TVirtualStringTree::applyAutoSize()
{
    // At most one section stretches to fill the view. An index that matches no section, such as
    // -1, leaves all of them adjustable by the user.
    for (int i = 0; i < header()->count(); ++i)
        header()->setSectionResizeMode(i, i == FAutoSizeIndex ? QHeaderView::Stretch : QHeaderView::Interactive);
}

void TVirtualStringTree::SetPaintOptions(unsigned Value)
{
    PaintOptions = Value;
    // Only this option has a counterpart in QTreeView; the delegate reads the grid line bit itself
    // on each paint.
    setRootIsDecorated(Value & toShowRoot);
    viewport()->update();
}

void TVirtualStringTree::SetSelectionOptions(unsigned Value)
{
    SelectionOptions = Value;
    setSelectionBehavior((Value & toFullRowSelect) ? QAbstractItemView::SelectRows : QAbstractItemView::SelectItems);
    setSelectionMode((Value & toMultiSelect) ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

void TVirtualStringTree::SetPopupMenu(QMenu *Menu) { FPopupMenu = Menu; }

void TVirtualStringTree::ShowPopupMenu(const QPoint &GlobalPos)
{
    if (!FPopupMenu)
        return;
    // The mark is set before the menu opens, so that its handlers can ask PopupComponent() which
    // widget it was opened for.
    SetPopupComponent(FPopupMenu, this);
    FPopupMenu->popup(GlobalPos);
}

QString TVirtualStringTree::GetText(TVirtualNode *Node, int Column, TVSTTextType Type)
{
    QString text;
    if (Node && Node != FRoot.get())
        OnGetText(this, Node, Column, Type, text);
    return text;
}

void TVirtualStringTree::contextMenuEvent(QContextMenuEvent *e)
{
    if (FPopupMenu) {
        ShowPopupMenu(e->globalPos());
        e->accept();
        return;
    }
    QTreeView::contextMenuEvent(e);
}

void TVirtualStringTree::mouseMoveEvent(QMouseEvent *e)
{
    QTreeView::mouseMoveEvent(e);
    if (!OnGetCursor.Assigned())
        return;
    const QPoint pos = e->position().toPoint();
    const QModelIndex i = indexAt(pos);
    // The arrow is the default for empty space and for handlers that set nothing. Without a
    // handler the cursor is left as it is.
    Qt::CursorShape cursor = Qt::ArrowCursor;
    if (i.isValid())
        OnGetCursor(this, NodeFromIndex(i), i.column(), cursor);
    viewport()->setCursor(cursor);
}

void TVirtualStringTree::mouseReleaseEvent(QMouseEvent *e)
{
    const QPoint pos = e->position().toPoint();
    const bool left = e->button() == Qt::LeftButton;
    // The base class emits signals whose receivers may delete this tree; the guarded pointer
    // detects that before any member is used again.
    QPointer<TVirtualStringTree> self(this);
    QTreeView::mouseReleaseEvent(e);
    if (!self || !left || !OnColumnClick.Assigned())
        return;
    // Looked up after the base call, so that it reflects changes made by those receivers.
    const QModelIndex i = indexAt(pos);
    if (i.isValid())
        OnColumnClick(this, NodeFromIndex(i), i.column());
}

void TVirtualStringTree::mouseDoubleClickEvent(QMouseEvent *e)
{
    // Taken before the base call, because a double click can expand or collapse a node and so move
    // the rows under the pointer.
    const QModelIndex i = indexAt(e->position().toPoint());
    const bool left = e->button() == Qt::LeftButton;
    QPointer<TVirtualStringTree> self(this);
    QTreeView::mouseDoubleClickEvent(e);
    if (self && left && i.isValid())
        OnNodeDblClick(this, NodeFromIndex(i), i.column());
}

// Measures the widest visible node through the delegate, so the text and paint handlers run for
// each of them.
int TVirtualStringTree::ContentWidth() const
{
    QStyleOptionViewItem opt;
    initViewItemOption(&opt);
    const int decorated = rootIsDecorated() ? 1 : 0;
    int width = 0;
    const TVirtualNode *n = GetFirst();
    while (n) {
        const QModelIndex i = IndexFromNode(n, 0);
        // A node at level 2 with decorated roots and an indentation of 20 starts at (2 + 1) * 20 =
        // 60 pixels.
        const int indent = (GetNodeLevel(n) + decorated) * indentation();
        width = std::max(width, indent + itemDelegateForIndex(i)->sizeHint(opt, i).width());
        // Goes into expanded nodes only; what lies below a collapsed one does not count.
        n = (n->Expanded && n->HasChildren()) ? n->Children.front().get() : GetNextSkipChildren(n);
    }
    return width;
}

// Makes the single section of a tree without columns as wide as its content, but at least as wide
// as the viewport, so that long texts can be scrolled to. Trees with columns keep their stored
// widths.
void TVirtualStringTree::fitContent()
{
    if (ColumnCount() > 0 || FUpdateCount > 0 || FDestroying || header()->count() == 0)
        return;
    const int width = std::max(viewport()->width(), ContentWidth());
    if (header()->sectionSize(0) != width)
        header()->resizeSection(0, width);
}

void TVirtualStringTree::scheduleFitContent()
{
    // Many changes in a row lead to one measurement: a thousand added nodes set the flag once and
    // are measured together. Passing this to the timer cancels the call if the tree is destroyed
    // first.
    if (FFitPending || ColumnCount() > 0)
        return;
    FFitPending = true;
    QTimer::singleShot(0, this, [this] {
        FFitPending = false;
        fitContent();
    });
}

void TVirtualStringTree::resizeEvent(QResizeEvent *e)
{
    QTreeView::resizeEvent(e);
    fitContent();
}

void TVirtualStringTree::paintEvent(QPaintEvent *e)
{
    QTreeView::paintEvent(e);
    // The message stands in for the nodes, so it shows only while the root has no children.
    if (EmptyListMessage.isEmpty() || FRoot->HasChildren())
        return;
    QPainter p(viewport());
    p.setPen(palette().color(QPalette::Disabled, QPalette::Text));
    p.drawText(viewport()->rect().adjusted(4, 4, -4, -4), Qt::AlignCenter | Qt::TextWordWrap, EmptyListMessage);
}

void TVirtualStringTree::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    QTreeView::currentChanged(current, previous);
    // Removing the model in the destructor can also change the current index; no handler may hear
    // of that.
    if (!FDestroying)
        OnFocusChanged(this, NodeFromIndex(current), current.isValid() ? current.column() : -1);
}

TVirtualNode *TVirtualStringTree::FocusedNode() const
{
    return NodeFromIndex(currentIndex());
}

void TVirtualStringTree::SetFocusedNode(TVirtualNode *Node)
{
    if (!Node) {
        setCurrentIndex(QModelIndex());
        return;
    }
    // The node's ancestors are opened first, because a row inside a collapsed branch cannot be
    // scrolled to.
    for (TVirtualNode *p = Node->Parent; p && p != FRoot.get(); p = p->Parent)
        if (!p->Expanded)
            SetExpanded(p, true);
    const QModelIndex i = IndexFromNode(Node);
    setCurrentIndex(i);
    scrollTo(i);
}

TVirtualNode *TVirtualStringTree::IncrementalSearch(const QString &Text)
{
    if (Text.isEmpty() || !OnIncrementalSearch.Assigned())
        return nullptr;
    // The search begins at the focused node itself, so a longer text keeps a match that still
    // fits: if "a" found "Alpha", "al" stays there.
    TVirtualNode *start = FocusedNode();
    if (!start)
        start = GetFirst();
    for (TVirtualNode *n = start; n;) {
        // The handler reports a match with 0; the preset 1 means that a handler which does nothing
        // matches no node.
        int result = 1;
        OnIncrementalSearch(this, n, Text, result);
        if (result == 0) {
            SetFocusedNode(n);
            return n;
        }
        // Wraps from the last node to the first and ends on returning to the start, so each node
        // is asked at most once. Collapsed branches are searched too.
        n = GetNext(n);
        if (!n)
            n = GetFirst();
        if (n == start)
            break;
    }
    return nullptr;
}

void TVirtualStringTree::keyboardSearch(const QString &search)
{
    if (!OnIncrementalSearch.Assigned()) {
        QTreeView::keyboardSearch(search);
        return;
    }
    if (search.isEmpty()) {
        EndIncrementalSearch();
        return;
    }
    const int interval = IncrementalSearchTimeout > 0 ? IncrementalSearchTimeout : QApplication::keyboardInputInterval();
    // Keys typed in quick succession build up one text. With an interval of 400 ms, "b" typed 300
    // ms after "a" searches for "ab", but after 500 ms for "b" alone.
    if (!FSearchTyped.isValid() || FSearchTyped.elapsed() > interval)
        FSearchText.clear();
    FSearchTyped.start();
    const bool starting = FSearchText.isEmpty();
    FSearchText += search;
    if (starting)
        OnIncrementalSearchState(this, true);
    if (IncrementalSearchTimeout > 0) {
        if (!FSearchTimer) {
            FSearchTimer = new QTimer(this);
            FSearchTimer->setSingleShot(true);
            connect(FSearchTimer, &QTimer::timeout, this, &TVirtualStringTree::EndIncrementalSearch);
        }
        // Each key starts the time anew, so the search ends only after a full pause.
        FSearchTimer->start(IncrementalSearchTimeout);
    }
    IncrementalSearch(FSearchText);
}

void TVirtualStringTree::EndIncrementalSearch()
{
    if (FSearchTimer)
        FSearchTimer->stop();
    // The closing state is reported only if a text was being typed, so repeated calls do no harm.
    if (FSearchText.isEmpty())
        return;
    FSearchText.clear();
    FSearchTyped.invalidate();
    OnIncrementalSearchState(this, false);
}

void TVirtualStringTree::drawRow(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The row colour spans the whole viewport width and goes down before the cells, so a cell
    // colour or the selection covers it.
    QColor row;
    OnBeforeItemErase(const_cast<TVirtualStringTree *>(this), NodeFromIndex(index), row);
    if (row.isValid() && row.alpha() > 0)
        painter->fillRect(QRect(0, option.rect.top(), viewport()->width(), option.rect.height()), row);
    QTreeView::drawRow(painter, option, index);
}

void TVirtualStringTree::headerSectionClicked(int section)
{
    // The header's signal names no button, so the left one is passed, together with the modifier
    // keys held at this moment. Sorting is left to the handler.
    OnHeaderClick(this, section, Qt::LeftButton, QGuiApplication::keyboardModifiers());
}
