#pragma once
// TVirtualStringTree: a tree view over nodes the program builds itself.
//
// Every node carries a record of the owner's type (SetNodeDataType), a check
// kind (none, check box, tri-state check box, radio button) with one of six
// check states, a disabled flag and an expanded flag. What the tree shows is
// asked of its events: the text of a cell (normal and "static" text drawn after
// it), fonts and colours, the background of a row and of a cell, the cursor
// over a cell. The header's columns, the sort column and direction and the
// auto-size column are the tree's own; sorting asks OnCompareNodes.
//
// Bulk work goes between BeginUpdate and EndUpdate: the view is told once, at
// the last EndUpdate, by one model reset (and the tree is sorted again there
// when a sort column and a comparer are set). Outside an update every change
// is told to the view at once.
//
// Check states set by the program change that node alone. A user's click on a
// check box toggles it; on a tri-state box it gives the state to every
// checkable node below; then every tri-state box above follows its children
// (mixed when they differ). A click on a radio button checks it and unchecks
// the radio buttons among its siblings. Every user change fires OnChecked.
//
// Events are TVSTEvent values: a handler plus the object that installed it, so
// that an installer can later take back exactly the handlers it set.
//
// Typing in the tree searches it incrementally when OnIncrementalSearch is set:
// the typed text grows while keys follow each other within the application's
// keyboard input interval, and the first node from the focused one on (in tree
// order, wrapping round, collapsed nodes included) that the handler accepts is
// focused and shown.

#include <QElapsedTimer>
#include <QTreeView>

#include <functional>
#include <memory>
#include <vector>

class QMenu;
class QTimer;
class TVirtualStringTree;
class TVSTModel;

// The role under which the tree's model answers the static text of a cell
// (the list search reads it).
constexpr int VSTStaticTextRole = Qt::UserRole + 0x5354;

enum class TCheckType { ctNone, ctCheckBox, ctTriStateCheckBox, ctRadioButton };

// Stored as numbers 0..5 in settings.
enum TCheckState {
    csUncheckedNormal = 0,
    csUncheckedPressed = 1,
    csCheckedNormal = 2,
    csCheckedPressed = 3,
    csMixedNormal = 4,
    csMixedPressed = 5
};

enum TVSTTextType { ttNormal, ttStatic };
enum TSortDirection { sdAscending = 0, sdDescending = 1 };

// Option sets (bit masks).
enum TVTMiscOption : unsigned { toCheckSupport = 1u << 0, toToggleOnDblClick = 1u << 1 };
enum TVTStringOption : unsigned { toShowStaticText = 1u << 0 };
enum TVTPaintOption : unsigned {
    toHotTrack = 1u << 0,
    toShowVertGridLines = 1u << 1,
    toShowHorzGridLines = 1u << 2,
    toShowRoot = 1u << 3,
    toShowButtons = 1u << 4
};
enum TVTSelectionOption : unsigned { toExtendedFocus = 1u << 0, toFullRowSelect = 1u << 1, toMultiSelect = 1u << 2 };

// Where MoveTo puts a node relative to its target.
enum TVTNodeAttachMode { amInsertBefore, amInsertAfter, amAddChildLast };

// One node. Its fields are read freely; change them through the tree.
struct TVirtualNode
{
    TVirtualNode *Parent = nullptr;
    std::vector<std::unique_ptr<TVirtualNode>> Children;
    int Index = 0;  // position among its siblings
    TCheckType CheckType = TCheckType::ctNone;
    TCheckState CheckState = csUncheckedNormal;
    bool Disabled = false;
    bool Expanded = false;
    void *Data = nullptr;  // the record of the tree's node data type

    int ChildCount() const { return int(Children.size()); }
    bool HasChildren() const { return !Children.empty(); }
    bool IsChecked() const { return CheckState == csCheckedNormal || CheckState == csCheckedPressed; }
};

// An event: a handler and the object that installed it (may be null).
template <class Sig>
class TVSTEvent
{
public:
    void Set(std::function<Sig> handler, const void *owner = nullptr)
    {
        Handler = std::move(handler);
        Owner = Handler ? owner : nullptr;
    }
    void Clear()
    {
        Handler = nullptr;
        Owner = nullptr;
    }
    bool Assigned() const { return bool(Handler); }
    // Unassigns the event when `owner` installed it.
    void ClearIfOwner(const void *owner)
    {
        if (Handler && owner && Owner == owner)
            Clear();
    }
    template <class... A>
    void operator()(A &&...args) const
    {
        if (Handler)
            Handler(std::forward<A>(args)...);
    }

    std::function<Sig> Handler;
    const void *Owner = nullptr;
};

// What OnPaintText may change before a text is drawn.
struct TVSTPaintTextParams
{
    TVirtualNode *Node = nullptr;
    int Column = 0;
    TVSTTextType TextType = ttNormal;
    QFont Font;
    QColor Color;
};

class TVirtualStringTree : public QTreeView
{
    Q_OBJECT
public:
    explicit TVirtualStringTree(QWidget *parent = nullptr);
    ~TVirtualStringTree() override;

    // ---- Node data --------------------------------------------------------------------
    // Every node gets a value-initialised T as its record; existing nodes are
    // freed first (the tree is cleared).
    template <class T>
    void SetNodeDataType()
    {
        SetNodeDataFactory(
            sizeof(T), [] { return static_cast<void *>(new T()); },
            [](void *p) { delete static_cast<T *>(p); });
    }
    int NodeDataSize() const { return FDataSize; }
    void *GetNodeData(const TVirtualNode *Node) const { return Node ? Node->Data : nullptr; }
    template <class T>
    T *NodeData(const TVirtualNode *Node) const
    {
        return static_cast<T *>(GetNodeData(Node));
    }

    // ---- Nodes ------------------------------------------------------------------------
    // The hidden root; its children are the top-level nodes.
    TVirtualNode *RootNode() const { return FRoot.get(); }
    // A new last child of Parent (of the root when null): no check box, unchecked,
    // enabled, collapsed.
    TVirtualNode *AddChild(TVirtualNode *Parent = nullptr);
    // Frees the node and its subtree (OnFreeNode for each, children first).
    void DeleteNode(TVirtualNode *Node);
    // Moves the node with its subtree before or after Target, or to the end
    // of Target's children. Nothing happens without a target, for a target
    // inside the node's own subtree, or before/after the hidden root.
    void MoveTo(TVirtualNode *Node, TVirtualNode *Target, TVTNodeAttachMode Mode);
    // The sibling before the node; null for the first.
    TVirtualNode *GetPreviousSibling(const TVirtualNode *Node) const;
    void DeleteChildren(TVirtualNode *Node);
    void Clear();

    // Tree order (depth first, parents before children); null at the end.
    TVirtualNode *GetFirst() const;
    TVirtualNode *GetNext(const TVirtualNode *Node) const;
    // The next node in tree order that is not below Node.
    TVirtualNode *GetNextSkipChildren(const TVirtualNode *Node) const;
    TVirtualNode *GetFirstChild(const TVirtualNode *Node) const;
    TVirtualNode *GetNextSibling(const TVirtualNode *Node) const;
    // 0 for top-level nodes.
    int GetNodeLevel(const TVirtualNode *Node) const;
    // Number of nodes (the root not counted).
    int TotalCount() const;
    // Node of a view index, and back.
    TVirtualNode *NodeFromIndex(const QModelIndex &Index) const;
    QModelIndex IndexFromNode(const TVirtualNode *Node, int Column = 0) const;
    // Node under a point of the viewport; null when none.
    TVirtualNode *GetNodeAt(const QPoint &ViewportPos) const;
    // Rectangle of a cell in viewport coordinates (empty when not shown).
    QRect GetDisplayRect(const TVirtualNode *Node, int Column) const;

    TCheckType CheckType(const TVirtualNode *Node) const { return Node ? Node->CheckType : TCheckType::ctNone; }
    void SetCheckType(TVirtualNode *Node, TCheckType Value);
    TCheckState CheckState(const TVirtualNode *Node) const { return Node ? Node->CheckState : csUncheckedNormal; }
    void SetCheckState(TVirtualNode *Node, TCheckState Value);
    bool IsDisabled(const TVirtualNode *Node) const { return Node && Node->Disabled; }
    void SetDisabled(TVirtualNode *Node, bool Value);
    bool IsExpanded(const TVirtualNode *Node) const { return Node && Node->Expanded; }
    void SetExpanded(TVirtualNode *Node, bool Value);
    void FullExpand(TVirtualNode *Node = nullptr);
    void FullCollapse(TVirtualNode *Node = nullptr);
    // Repaints one node, or everything.
    void InvalidateNode(const TVirtualNode *Node);
    void Invalidate();

    // What a user's click on a check box does (see the top of this file); the
    // view calls it, tests may call it too.
    void UserToggleCheck(TVirtualNode *Node);

    // ---- Focus and search ---------------------------------------------------------
    // The node with the keyboard focus (the view's current row); null for none.
    TVirtualNode *FocusedNode() const;
    // Focuses and selects the node, expanding its parents and scrolling it into view.
    void SetFocusedNode(TVirtualNode *Node);
    // Searches for the whole text as typing does (without adding to the typed
    // text); returns the node found and focused, or null.
    TVirtualNode *IncrementalSearch(const QString &Text);
    void keyboardSearch(const QString &search) override;
    // How long, in ms, the typed text lives after the last key; 0 keeps it for
    // the application's keyboard input interval. With a timeout the search
    // ends (OnIncrementalSearchState false) once that time passes without a key.
    int IncrementalSearchTimeout = 0;
    // The text typed so far (empty while no search runs).
    QString IncrementalSearchText() const { return FSearchText; }
    // Ends a running search at once (the typed text is dropped).
    void EndIncrementalSearch();
    // Drawn in the middle of an empty tree.
    QString EmptyListMessage;

    // ---- Updates ----------------------------------------------------------------------
    void BeginUpdate();
    void EndUpdate();
    int UpdateCount() const { return FUpdateCount; }

    // ---- Header -----------------------------------------------------------------------
    // Columns of the header; a tree without columns shows one unnamed column.
    int AddColumn(const QString &Text, int Width = 100);
    int ColumnCount() const { return int(FColumns.size()); }
    QString ColumnText(int Column) const;
    void SetColumnText(int Column, const QString &Text);
    int ColumnWidth(int Column) const;
    void SetColumnWidth(int Column, int Width);
    // Horizontal alignment of a column's cells (left by default).
    Qt::Alignment ColumnAlignment(int Column) const;
    void SetColumnAlignment(int Column, Qt::Alignment Alignment);
    // Whether the header is shown (it is when there are columns, unless hidden).
    bool HeaderVisible() const;
    void SetHeaderVisible(bool Value);
    int SortColumn() const { return FSortColumn; }
    // Sorts again when the value changes (and a comparer is set).
    void SetSortColumn(int Column);
    TSortDirection SortDirection() const { return FSortDirection; }
    void SetSortDirection(TSortDirection Value);
    // The column that takes the remaining width; -1 for none.
    int AutoSizeIndex() const { return FAutoSizeIndex; }
    void SetAutoSizeIndex(int Column);
    // The width the single column of a tree without columns needs to show
    // every node not hidden under a collapsed parent whole: its indentation,
    // then its cell as painted (check box, image, the normal text in the font
    // OnPaintText gives it, the static text). That column is kept at least this
    // wide (and at least as wide as the view), so long texts scroll
    // horizontally instead of being cut.
    int ContentWidth() const;
    // Sorts the children of every node (of Node's subtree, or the whole tree)
    // by OnCompareNodes; nothing for a negative column or without a comparer.
    void SortTree(int Column, TSortDirection Direction);

    // ---- Options ----------------------------------------------------------------------
    unsigned MiscOptions = 0;
    unsigned StringOptions = 0;
    unsigned PaintOptions = toShowRoot | toShowButtons;
    unsigned SelectionOptions = 0;
    void SetPaintOptions(unsigned Value);
    void SetSelectionOptions(unsigned Value);

    // ---- Pop-up menu ------------------------------------------------------------------
    QMenu *PopupMenu() const { return FPopupMenu; }
    void SetPopupMenu(QMenu *Menu);
    // Shows the pop-up menu at a global position, the tree noted as the
    // component it was popped up over (see PopupComponent).
    void ShowPopupMenu(const QPoint &GlobalPos);

    // ---- Events -----------------------------------------------------------------------
    TVSTEvent<void(TVirtualStringTree *, TVirtualNode *, int Column, TVSTTextType, QString &Text)> OnGetText;
    TVSTEvent<void(TVirtualStringTree *, TVirtualNode *)> OnFreeNode;
    // The picture drawn before a cell's text (none while Icon stays null).
    TVSTEvent<void(TVirtualStringTree *, TVirtualNode *, int Column, QIcon &Icon)> OnGetImage;
    // A left click on a cell.
    TVSTEvent<void(TVirtualStringTree *, TVirtualNode *, int Column)> OnColumnClick;
    TVSTEvent<void(TVirtualStringTree *, TVSTPaintTextParams &)> OnPaintText;
    // The background of a whole row: set Color to fill it.
    TVSTEvent<void(TVirtualStringTree *, TVirtualNode *, QColor &Color)> OnBeforeItemErase;
    // The background of one cell: set Color to fill it.
    TVSTEvent<void(TVirtualStringTree *, TVirtualNode *, int Column, QColor &Color)> OnBeforeCellPaint;
    TVSTEvent<void(TVirtualStringTree *, TVirtualNode *, int Column, Qt::CursorShape &Cursor)> OnGetCursor;
    TVSTEvent<void(TVirtualStringTree *, TVirtualNode *, TVirtualNode *, int Column, int &Result)> OnCompareNodes;
    TVSTEvent<void(TVirtualStringTree *, int Column, Qt::MouseButton, Qt::KeyboardModifiers)> OnHeaderClick;
    // A user's change of a check state; the node may be null (the whole tree changed).
    TVSTEvent<void(TVirtualStringTree *, TVirtualNode *)> OnChecked;
    // The focused node changed (the node may be null).
    TVSTEvent<void(TVirtualStringTree *, TVirtualNode *, int Column)> OnFocusChanged;
    // The tool tip of a cell (none while Hint stays empty).
    TVSTEvent<void(TVirtualStringTree *, TVirtualNode *, int Column, QString &Hint)> OnGetHint;
    // A double click on a node (after the view's own handling).
    TVSTEvent<void(TVirtualStringTree *, TVirtualNode *, int Column)> OnNodeDblClick;
    // Whether a node matches the typed text: Result 0 accepts it (it starts
    // at 1, "no match").
    TVSTEvent<void(TVirtualStringTree *, TVirtualNode *, const QString &SearchText, int &Result)> OnIncrementalSearch;
    // Incremental searching starts (true, with the first typed key) or ends (false).
    TVSTEvent<void(TVirtualStringTree *, bool Searching)> OnIncrementalSearchState;

    // Text of a cell as OnGetText gives it (empty without a handler).
    QString GetText(TVirtualNode *Node, int Column, TVSTTextType Type = ttNormal);

Q_SIGNALS:
    // Sent from the destructor while the tree is still whole.
    void treeDestroying(TVirtualStringTree *tree);

protected:
    void contextMenuEvent(QContextMenuEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void drawRow(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    friend class TVSTModel;
    void SetNodeDataFactory(int size, std::function<void *()> create, std::function<void(void *)> destroy);
    void freeSubtree(TVirtualNode *Node, bool notify);
    void renumber(TVirtualNode *Parent);
    void sortChildren(TVirtualNode *Node, int Column, TSortDirection Direction);
    void nodeChanged(const TVirtualNode *Node);
    void syncExpansion();
    void applyAutoSize();
    // Sets the single column's width from ContentWidth (trees without columns).
    void fitContent();
    void scheduleFitContent();
    void headerSectionClicked(int section);
    void updateParentTriStates(TVirtualNode *Node);

    std::unique_ptr<TVirtualNode> FRoot;
    TVSTModel *FModel = nullptr;
    int FDataSize = 0;
    std::function<void *()> FCreateData;
    std::function<void(void *)> FDestroyData;
    int FUpdateCount = 0;
    bool FSyncing = false;
    bool FDestroying = false;
    struct Column
    {
        QString Text;
        int Width = 100;
        Qt::Alignment Alignment = Qt::AlignLeft;
    };
    std::vector<Column> FColumns;
    bool FHeaderHidden = false;
    int FSortColumn = -1;
    TSortDirection FSortDirection = sdAscending;
    int FAutoSizeIndex = -1;
    bool FFitPending = false;
    QMenu *FPopupMenu = nullptr;
    QString FSearchText;
    QElapsedTimer FSearchTyped;
    QTimer *FSearchTimer = nullptr;
};

// The widget a pop-up menu was last popped up over by ShowPopupMenu; null
// when it was not (or the widget is gone).
QWidget *PopupComponent(const QMenu *Menu);
void SetPopupComponent(QMenu *Menu, QWidget *Component);
