#pragma once

// The script editor's reference: four trees on tabs ("Функции", "Классы",
// "Переменные", "Типы") showing what the script engine offers, a read-only
// memo below them explaining the focused entry, and the completion list of the
// editor's proposal built from the same listing. A double click puts the
// entry's name at the editor's caret (through IScriptEditor).

#include "scripting/ScriptContentsUnit.h"

#include <QWidget>

#include <memory>

class IScriptEditor;
class QAction;
class QMenu;
class QPlainTextEdit;
class QSplitter;
class QTabWidget;
class TCompletionProposal;
struct TVirtualNode;
class TVirtualStringTree;

// A node of the function and class trees. A group node (category, class) has
// no kind flag set.
struct TScriptTreeNode
{
    bool IsFunction = false;
    bool IsProcedure = false;
    bool IsIndexProperty = false;
    bool IsProperty = false;
    bool IsEvent = false;
    QString Name;       // shown: the category's display name, the class name, the declaration without its kind word
    QString FullText;   // the category, declaration or class line as listed
    QString Extra;      // a function's description; a class's "class(Ancestor)"
};

// A node of the type and variable trees: the listed line.
struct TScriptTextNode
{
    QString Text;
};

class TScriptReferencePanel : public QWidget
{
    Q_OBJECT
public:
    explicit TScriptReferencePanel(QWidget *parent = nullptr);
    ~TScriptReferencePanel() override;

    // Where double clicks insert; may stay null (nothing is inserted).
    IScriptEditor *Editor = nullptr;
    // The number of lines the completion proposal shows whenever it opens.
    int MyLinesInWindow = 20;

    QSplitter *SplitterComments = nullptr;   // trees above, MemoComments below
    QTabWidget *PageControl = nullptr;
    TVirtualStringTree *TreeFunctions = nullptr;
    TVirtualStringTree *TreeClasses = nullptr;
    TVirtualStringTree *TreeVariables = nullptr;
    TVirtualStringTree *TreeTypes = nullptr;
    QPlainTextEdit *MemoComments = nullptr;
    QMenu *PopupMenuTrees = nullptr;
    QAction *ActionExpandAll = nullptr;     // "Развернуть все"
    QAction *ActionCollapseAll = nullptr;   // "Свернуть все"
    QAction *ActionSearchInTree = nullptr;  // "Поиск" (Ctrl+F)

    // Fills the trees from the listing and shows the first tab.
    void Fill(std::shared_ptr<const TScriptContents> Contents);
    // Fills them from the listing of every registered script module.
    void FillFromEngine();
    const TScriptContents &Contents() const { return *FContents; }

    void GetCompletionList(const QString &PClassName, QStringList &InsertList, QStringList &ItemList) const;
    QString GetParentClassName(const QString &Text, int X, int Y) const;
    // Sets the proposal up as the script editor uses it (500 pixels wide, one column
    // of 100, the end-of-token characters "()[];,.", MyLinesInWindow lines) and
    // fills it, each time it opens, for the class before the caret of its editor.
    void SetupCompletion(TCompletionProposal *SCP);

    // What the trees' events do (tests call them directly too).
    void TreeDblClick(TVirtualStringTree *Tree, TVirtualNode *Node);
    void TreeFocusChanged(TVirtualStringTree *Tree, TVirtualNode *Node);
    QString NodeHint(TVirtualStringTree *Tree, TVirtualNode *Node) const;
    void MemoCommentsDblClick();
    // The tree the menu's commands act on: the one it was opened over, else the
    // one on the visible tab.
    TVirtualStringTree *MenuTree() const;
    void ExpandAll();
    void CollapseAll();
    void SearchInTree(TVirtualStringTree *Tree = nullptr);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    TVirtualStringTree *makeTree(const QString &tab, const QString &emptyText);
    void fillFunctions();
    void fillClasses();
    void insert(const QString &text);

    std::shared_ptr<const TScriptContents> FContents;
};
