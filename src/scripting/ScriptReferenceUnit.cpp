/*
 * Shows one contents listing as four trees above a comment memo and serves the editor's completion
 * from that same listing. Fill replaces the listing and rebuilds the trees from it; FContents is
 * never set to null, so the completion calls can use it before the first Fill. Focusing a node
 * writes its declaration to the memo, and a double click in a tree or in the memo sends text
 * through insert to Editor, which does nothing while Editor is not set. The four trees share their
 * handlers and one popup menu, so the handlers tell them apart by comparing pointers.
 */
#include "scripting/ScriptReferenceUnit.h"

#include "grids/SearchInListUnit.h"
#include "platform/widgets/CompletionProposal.h"
#include "platform/widgets/TColor.h"
#include "platform/widgets/VirtualStringTree.h"
#include "scripting/ScriptEditorInterface.h"

#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTabWidget>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The type asked for must be the one the constructor gave the tree: TScriptTreeNode for functions
// and classes, TScriptTextNode for variables and types. Asking for the other would read the node's
// memory as the wrong type.
TScriptTreeNode *treeNode(TVirtualStringTree *tree, TVirtualNode *node)
{
    return tree->NodeData<TScriptTreeNode>(node);
}

TScriptTextNode *textNode(TVirtualStringTree *tree, TVirtualNode *node)
{
    return tree->NodeData<TScriptTextNode>(node);
}

// The member fields of a node from its declaration; the kind word is read at the
// start of the text only.
void setMemberKind(TScriptTreeNode &n, const QString &text)
{
    // "property Count: Integer" sets IsProperty, with "Count: Integer" as Name and the whole text
    // as FullText. Without a kind word the length is 0 and Name is the whole text, trimmed.
    int length = 0;
    const TScriptMemberKind kind = ScriptMemberKind(text, &length);
    n.IsFunction = kind == TScriptMemberKind::Function;
    n.IsProcedure = kind == TScriptMemberKind::Procedure;
    n.IsIndexProperty = kind == TScriptMemberKind::IndexProperty;
    n.IsProperty = kind == TScriptMemberKind::Property;
    n.IsEvent = kind == TScriptMemberKind::Event;
    n.Name = text.mid(length).trimmed();
    n.FullText = text;
}

TScriptMemberKind nodeKind(const TScriptTreeNode &n)
{
    // Turns the flags back into a kind. Groups and classes have no flag set and give None.
    if (n.IsFunction)
        return TScriptMemberKind::Function;
    if (n.IsProcedure)
        return TScriptMemberKind::Procedure;
    if (n.IsIndexProperty)
        return TScriptMemberKind::IndexProperty;
    if (n.IsProperty)
        return TScriptMemberKind::Property;
    if (n.IsEvent)
        return TScriptMemberKind::Event;
    return TScriptMemberKind::None;
}

TColor kindTextColor(TScriptMemberKind kind)
{
    // The same colours as the kind words of the completion list. clDefault tells the paint handler
    // to leave the colour alone.
    switch (kind) {
    case TScriptMemberKind::Function: return clBlue;
    case TScriptMemberKind::Procedure: return clNavy;
    case TScriptMemberKind::IndexProperty:
    case TScriptMemberKind::Property: return clGreen;
    case TScriptMemberKind::Event: return clMaroon;
    case TScriptMemberKind::None: break;
    }
    return clDefault;
}

// The comment of a type line: its name, then its values without the parentheses.
QString typeComment(const QString &text)
{
    // "TAlign: (alNone,alTop)" becomes "TAlign" on the first line and "alNone,alTop" on the
    // second.
    const qsizetype colon = text.indexOf(u':');
    if (colon < 0)
        return text;
    QString values = text.mid(colon + 1).trimmed();
    if (values.startsWith(u'('))
        values.remove(0, 1);
    if (values.endsWith(u')'))
        values.chop(1);
    return text.left(colon) + u'\n' + values;
}

}  // namespace

TScriptReferencePanel::TScriptReferencePanel(QWidget *parent)
    : QWidget(parent), FContents(std::make_shared<const TScriptContents>())
{
    setObjectName(QStringLiteral("ScriptReferencePanel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    SplitterComments = new QSplitter(Qt::Vertical, this);
    layout->addWidget(SplitterComments);
    PageControl = new QTabWidget(SplitterComments);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    MemoComments = new QPlainTextEdit(SplitterComments);
    MemoComments->setObjectName(QStringLiteral("MemoComments"));
    MemoComments->setReadOnly(true);
    // Mouse events of a text edit arrive at its viewport, so a filter on the memo itself would not
    // see the double click.
    MemoComments->viewport()->installEventFilter(this);
    SplitterComments->addWidget(PageControl);
    SplitterComments->addWidget(MemoComments);
    // Extra height is shared three parts to the trees and one to the memo.
    SplitterComments->setStretchFactor(0, 3);
    SplitterComments->setStretchFactor(1, 1);

    // The menu and its actions must exist before the trees: makeTree hands the menu to each tree,
    // and eventFilter reads the memo and the search action as soon as a tree has its filter.
    PopupMenuTrees = new QMenu(this);
    ActionExpandAll = PopupMenuTrees->addAction(QStringLiteral("Развернуть все"), this, &TScriptReferencePanel::ExpandAll);
    ActionCollapseAll = PopupMenuTrees->addAction(QStringLiteral("Свернуть все"), this, &TScriptReferencePanel::CollapseAll);
    ActionSearchInTree = PopupMenuTrees->addAction(QStringLiteral("Поиск"), this, [this] { SearchInTree(); });
    // Ctrl+F reaches a tree through its key handler (below), so that the
    // window's own Ctrl+F (the text search) stays the window's elsewhere.
    ActionSearchInTree->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    ActionSearchInTree->setShortcutContext(Qt::WidgetShortcut);

    // The order of these calls is the order of the tabs; Fill goes back to the first one.
    TreeFunctions = makeTree(QStringLiteral("Функции"), QStringLiteral("Список функций пуст"));
    TreeClasses = makeTree(QStringLiteral("Классы"), QStringLiteral("Список классов пуст"));
    TreeVariables = makeTree(QStringLiteral("Переменные"), QStringLiteral("Список переменных пуст"));
    TreeTypes = makeTree(QStringLiteral("Типы"), QStringLiteral("Список типов пуст"));
    TreeFunctions->setObjectName(QStringLiteral("TreeFunctions"));
    TreeClasses->setObjectName(QStringLiteral("TreeClasses"));
    TreeVariables->setObjectName(QStringLiteral("TreeVariables"));
    TreeTypes->setObjectName(QStringLiteral("TreeTypes"));

    for (TVirtualStringTree *t : {TreeFunctions, TreeClasses}) {
        t->SetNodeDataType<TScriptTreeNode>();
        // Makes the tree ask for a second text beside the name, which the handler below supplies
        // for every type other than ttNormal.
        t->StringOptions |= toShowStaticText;
        t->OnGetText.Set([](TVirtualStringTree *tree, TVirtualNode *node, int, TVSTTextType type, QString &text) {
            const TScriptTreeNode *n = treeNode(tree, node);
            if (!n)
                return;
            if (type == ttNormal) {
                text = n->Name;
                return;
            }
            const TScriptMemberKind kind = nodeKind(*n);
            // A member shows its kind word, a class its "class(...)" text. Below the top level
            // Extra is left out, because for a function it holds the description, which belongs in
            // the hint.
            text = kind != TScriptMemberKind::None ? ScriptMemberKindWord(kind)
                                                   : (tree->GetNodeLevel(node) == 0 ? n->Extra : QString());
        });
        t->OnPaintText.Set([](TVirtualStringTree *tree, TVSTPaintTextParams &p) {
            const TScriptTreeNode *n = treeNode(tree, p.Node);
            if (!n)
                return;
            if (p.TextType == ttNormal) {
                // Bold marks the nodes that have something below them: filled categories and
                // classes with members.
                if (p.Node->HasChildren())
                    p.Font.setBold(true);
                return;
            }
            const TColor color = kindTextColor(nodeKind(*n));
            if (color != clDefault)
                p.Color = TColorToQColor(color);
        });
    }
    // Sorts categories and the functions inside them by name without regard to letter case. The
    // class tree gets no such handler.
    TreeFunctions->OnCompareNodes.Set([](TVirtualStringTree *tree, TVirtualNode *a, TVirtualNode *b, int, int &result) {
        result = treeNode(tree, a)->Name.compare(treeNode(tree, b)->Name, Qt::CaseInsensitive);
    });
    TreeFunctions->SetSortColumn(0);
    TreeFunctions->OnGetHint.Set([this](TVirtualStringTree *tree, TVirtualNode *node, int, QString &hint) {
        hint = NodeHint(tree, node);
    });
    TreeFunctions->OnIncrementalSearch.Set(
        [](TVirtualStringTree *tree, TVirtualNode *node, const QString &text, int &result) {
            // A result of 0 means a match. Nodes with children are passed over, so typing finds
            // functions and not their categories.
            const bool match = !node->HasChildren() && treeNode(tree, node)->Name.startsWith(text, Qt::CaseInsensitive);
            result = match ? 0 : 1;
        });
    TreeClasses->OnIncrementalSearch.Set(
        [](TVirtualStringTree *tree, TVirtualNode *node, const QString &text, int &result) {
            // Class nodes and members are both searched here, and letter case counts.
            result = treeNode(tree, node)->Name.startsWith(text) ? 0 : 1;
        });
    for (TVirtualStringTree *t : {TreeVariables, TreeTypes}) {
        t->SetNodeDataType<TScriptTextNode>();
        t->OnGetText.Set([](TVirtualStringTree *tree, TVirtualNode *node, int, TVSTTextType type, QString &text) {
            if (type == ttNormal)
                text = textNode(tree, node)->Text;
        });
        t->OnIncrementalSearch.Set(
            [](TVirtualStringTree *tree, TVirtualNode *node, const QString &text, int &result) {
                // Looks anywhere in the line, so a type is also found by one of its values and a
                // variable by its type.
                result = textNode(tree, node)->Text.contains(text, Qt::CaseInsensitive) ? 0 : 1;
            });
    }
    for (TVirtualStringTree *t : {TreeFunctions, TreeClasses, TreeVariables, TreeTypes}) {
        t->OnNodeDblClick.Set([this](TVirtualStringTree *tree, TVirtualNode *node, int) { TreeDblClick(tree, node); });
        t->OnFocusChanged.Set([this](TVirtualStringTree *tree, TVirtualNode *node, int) { TreeFocusChanged(tree, node); });
    }
}

TScriptReferencePanel::~TScriptReferencePanel() = default;

TVirtualStringTree *TScriptReferencePanel::makeTree(const QString &tab, const QString &emptyText)
{
    // Expects PageControl and PopupMenuTrees to be there already. The event filter is what brings
    // Ctrl+F to the tree.
    auto *tree = new TVirtualStringTree(PageControl);
    tree->EmptyListMessage = emptyText;
    tree->SetPopupMenu(PopupMenuTrees);
    tree->installEventFilter(this);
    PageControl->addTab(tree, tab);
    return tree;
}

void TScriptReferencePanel::Fill(std::shared_ptr<const TScriptContents> Contents)
{
    // A null listing is taken as an empty one, which clears the trees.
    FContents = Contents ? std::move(Contents) : std::make_shared<const TScriptContents>();
    // The memo's text belongs to a node that is about to go.
    MemoComments->clear();
    fillFunctions();
    fillClasses();
    TreeTypes->BeginUpdate();
    TreeTypes->Clear();
    for (const QString &t : FContents->Types)
        textNode(TreeTypes, TreeTypes->AddChild(nullptr))->Text = t;
    TreeTypes->EndUpdate();
    TreeVariables->BeginUpdate();
    TreeVariables->Clear();
    for (const QString &v : FContents->Variables)
        textNode(TreeVariables, TreeVariables->AddChild(nullptr))->Text = v;
    TreeVariables->EndUpdate();
    PageControl->setCurrentIndex(0);
}

void TScriptReferencePanel::FillFromEngine()
{
    // The panel keeps this listing until the next Fill, even when ScriptContentsListing builds a
    // newer one in between.
    Fill(ScriptContentsListing());
}

void TScriptReferencePanel::fillFunctions()
{
    TVirtualStringTree *t = TreeFunctions;
    t->BeginUpdate();
    t->Clear();
    for (const TScriptContentsItem &category : FContents->Functions) {
        const QString shown = ScriptCategoryDisplayName(category.Text);
        TVirtualNode *group = nullptr;
        // Categories are joined by the name they are shown under: "ctString" and a category called
        // "Strings" end up in one group, whose FullText stays that of the first.
        for (TVirtualNode *n = t->GetFirst(); n; n = t->GetNextSibling(n))
            if (treeNode(t, n)->Name == shown) {
                group = n;
                break;
            }
        if (!group) {
            group = t->AddChild(nullptr);
            TScriptTreeNode *g = treeNode(t, group);
            g->Name = shown;
            g->FullText = category.Text;
            t->SetExpanded(group, true);
        }
        for (const TScriptContentsItem &f : category.Items) {
            TVirtualNode *node = t->AddChild(group);
            TScriptTreeNode *n = treeNode(t, node);
            const QString upper = f.Text.toUpper();
            if (upper.startsWith(QLatin1String("FUNCTION"))) {
                n->IsFunction = true;
                // "function" has 8 letters; the blank behind it goes with the trimming.
                n->Name = f.Text.mid(8).trimmed();
            } else if (upper.startsWith(QLatin1String("PROCEDURE"))) {
                n->IsProcedure = true;
                // "procedure" has 9 letters, so 10 drops the blank behind it too: "procedure Beep"
                // gives "Beep".
                n->Name = f.Text.mid(10).trimmed();
            } else {
                n->Name = f.Text.trimmed();
            }
            n->FullText = f.Text;
            // The description is kept for NodeHint, which shows it below the declaration.
            n->Extra = f.Description;
            t->SetExpanded(node, true);
        }
    }
    t->EndUpdate();
}

void TScriptReferencePanel::fillClasses()
{
    TVirtualStringTree *t = TreeClasses;
    t->BeginUpdate();
    t->Clear();
    for (const TScriptContentsItem &c : FContents->Classes) {
        TVirtualNode *node = t->AddChild(nullptr);
        TScriptTreeNode *n = treeNode(t, node);
        // The name and the text after "=" are kept apart, because the tree shows the second as
        // static text beside the first.
        const TScriptClassLine line = SplitScriptClassLine(c.Text);
        n->Name = line.Name;
        n->Extra = line.Extra;
        n->FullText = c.Text;
        t->SetExpanded(node, true);
        for (const TScriptContentsItem &m : c.Items) {
            TVirtualNode *child = t->AddChild(node);
            setMemberKind(*treeNode(t, child), m.Text);
            t->SetExpanded(child, true);
        }
    }
    t->EndUpdate();
}

void TScriptReferencePanel::GetCompletionList(const QString &PClassName, QStringList &InsertList,
                                              QStringList &ItemList) const
{
    ::GetCompletionList(*FContents, PClassName, InsertList, ItemList);
}

QString TScriptReferencePanel::GetParentClassName(const QString &Text, int X, int Y) const
{
    // The leading "::" reaches the free function, which the method of the same name hides here.
    return ::GetParentClassName(*FContents, Text, X, Y);
}

void TScriptReferencePanel::SetupCompletion(TCompletionProposal *SCP)
{
    SCP->ListWidth = 500;
    SCP->ColumnWidths = {100};
    SCP->EndOfTokenChr = QStringLiteral("()[];,.");
    SCP->TriggerChars = QStringLiteral(".");
    SCP->LinesInWindow = MyLinesInWindow;
    // The lists are built anew each time the proposal opens, so a Fill in between is taken into
    // account. The handlers hold this panel's pointer, so the panel must exist for as long as they
    // can be called.
    SCP->OnExecute = [this](TCompletionProposal *p) {
        QString className;
        if (QPlainTextEdit *e = p->Editor()) {
            const QTextCursor c = e->textCursor();
            // Qt counts the column and the block from 0 and GetParentClassName from 1: a caret at
            // the very start of the text is passed as 1, 1.
            className = GetParentClassName(e->toPlainText(), c.positionInBlock() + 1, c.blockNumber() + 1);
        }
        // With no editor, or no class found before the caret, className is empty and the full list
        // is offered.
        GetCompletionList(className, p->InsertList, p->ItemList);
    };
    // Puts the height back to the usual number of lines if it was changed while the list was open.
    SCP->OnClose = [this](TCompletionProposal *p) { p->LinesInWindow = MyLinesInWindow; };
}

void TScriptReferencePanel::insert(const QString &text)
{
    // An empty text is held back because InsertAtCaret replaces the selection: passing it on would
    // delete what the user has selected.
    if (Editor && !text.isEmpty())
        Editor->InsertAtCaret(text);
}

void TScriptReferencePanel::TreeDblClick(TVirtualStringTree *Tree, TVirtualNode *Node)
{
    if (!Tree || !Node)
        return;
    if (Tree == TreeFunctions || Tree == TreeClasses) {
        const TScriptTreeNode *n = treeNode(Tree, Node);
        QString text = n->Name;
        if (n->IsFunction || n->IsProperty || n->IsIndexProperty) {
            // The last colon is the one before the result type, as parameters have colons of their
            // own: "Copy(S: string; N: Integer): string" is inserted as "Copy(S: string; N:
            // Integer)". Procedures skip this step, since their last colon belongs to a parameter.
            const qsizetype colon = text.lastIndexOf(u':');
            if (colon >= 0)
                text = text.left(colon).trimmed();
        }
        insert(text);
    } else if (Tree == TreeTypes) {
        insert(textNode(Tree, Node)->Text);
    } else if (Tree == TreeVariables) {
        const QString &v = textNode(Tree, Node)->Text;
        // Here the first colon ends the name, so only the variable's name is inserted, without its
        // type.
        const qsizetype colon = v.indexOf(u':');
        insert((colon < 0 ? v : v.left(colon)).trimmed());
    }
}

QString TScriptReferencePanel::NodeHint(TVirtualStringTree *Tree, TVirtualNode *Node) const
{
    // Only function nodes carry a description, so the other trees give an empty hint. The
    // declaration and the description are parted by a blank line.
    if (Tree != TreeFunctions || !Node)
        return QString();
    const TScriptTreeNode *n = treeNode(Tree, Node);
    return n->FullText + QStringLiteral("\n\n") + n->Extra;
}

void TScriptReferencePanel::TreeFocusChanged(TVirtualStringTree *Tree, TVirtualNode *Node)
{
    // Losing the focused node leaves the memo's last text in place.
    if (!Node)
        return;
    QString text;
    if (Tree == TreeFunctions)
        text = NodeHint(Tree, Node);
    else if (Tree == TreeClasses)
        text = treeNode(Tree, Node)->FullText;
    else if (Tree == TreeTypes)
        text = typeComment(textNode(Tree, Node)->Text);
    else if (Tree == TreeVariables)
        text = textNode(Tree, Node)->Text;
    else
        return;
    MemoComments->setPlainText(text);
}

void TScriptReferencePanel::MemoCommentsDblClick()
{
    // With nothing selected the text is empty and insert ignores it.
    insert(MemoComments->textCursor().selectedText());
}

TVirtualStringTree *TScriptReferencePanel::MenuTree() const
{
    // The tree the menu was opened on, when one is recorded. Otherwise, as when an action is
    // triggered without the menu, the tree on the current tab is meant.
    auto *tree = qobject_cast<TVirtualStringTree *>(PopupComponent(PopupMenuTrees));
    if (tree && (tree == TreeFunctions || tree == TreeClasses || tree == TreeVariables || tree == TreeTypes))
        return tree;
    return qobject_cast<TVirtualStringTree *>(PageControl->currentWidget());
}

void TScriptReferencePanel::ExpandAll()
{
    if (TVirtualStringTree *t = MenuTree())
        t->FullExpand();
}

void TScriptReferencePanel::CollapseAll()
{
    if (TVirtualStringTree *t = MenuTree())
        t->FullCollapse();
}

void TScriptReferencePanel::SearchInTree(TVirtualStringTree *Tree)
{
    if (!Tree)
        Tree = MenuTree();
    // Cleared only after MenuTree has read it. If it stayed set, a later search could go to the
    // tree of this menu call instead of the one on the current tab.
    SetPopupComponent(PopupMenuTrees, nullptr);
    if (Tree)
        ShowSearchInList(Tree);
}

bool TScriptReferencePanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == MemoComments->viewport()) {
        if (event->type() == QEvent::MouseButtonDblClick)
            // After the memo has selected the word under the mouse.
            QTimer::singleShot(0, this, &TScriptReferencePanel::MemoCommentsDblClick);
        // The event goes on to the memo, which still has to select the word that the delayed call
        // will insert.
        return false;
    }
    auto *tree = qobject_cast<TVirtualStringTree *>(watched);
    // Both key events are needed: the accepted ShortcutOverride makes Qt deliver the key as an
    // ordinary KeyPress, and that second event starts the search.
    if (!tree || (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress))
        return QWidget::eventFilter(watched, event);
    auto *ke = static_cast<QKeyEvent *>(event);
    if (QKeySequence(ke->keyCombination()) != ActionSearchInTree->shortcut())
        return false;
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();   // the tree takes the key, not the window's shortcut
        return false;
    }
    SearchInTree(tree);
    // The key is used up here, so the tree does not handle it as well.
    return true;
}
