// The pieces of the script editor: the reference trees, name completion, the
// Evaluate window and the search, replace and confirmation dialogs, tried in a
// small host window.
#include "scripting/EvaluateUnit.h"
#include "scripting/FastScriptUnit.h"
#include "scripting/ScriptContentsUnit.h"
#include "scripting/ScriptEditorInterface.h"
#include "scripting/ScriptReferenceUnit.h"
#include "scripting/dlgConfirmReplace.h"
#include "scripting/dlgReplaceText.h"
#include "scripting/dlgSearchText.h"

#include "core/SettingsFolderUnit.h"
#include "core/kwFormSaver.h"
#include "grids/SearchInListUnit.h"
#include "platform/widgets/CompletionProposal.h"
#include "platform/widgets/Dialogs.h"
#include "platform/widgets/VirtualStringTree.h"
#include "support/QStringPrint.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QHBoxLayout>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

using kw::Variant;
using kw::VariantObject;

namespace {

// Known functions, classes (one listed before its ancestor, one after), an
// enumeration and a variable, registered as a script module does.
class EditorRefTestModule : public TfsRTTIModule
{
public:
    // Registration happens wholly in this constructor, so building the module on a script is
    // enough to make the entries part of that script's ContentsXml().
    explicit EditorRefTestModule(TfsScript *s) : TfsRTTIModule(s)
    {
        // The tests that use these entries look at declarations and never run them, so both
        // callbacks may return an empty Variant.
        const TfsCallMethodNewEvent none = [](VariantObject *, TfsClassVariable *, const QString &, TfsMethodHelper &) {
            return Variant();
        };
        const TfsGetValueEvent get = [](VariantObject *, TfsClassVariable *, const QString &) { return Variant(); };
        // This category is spelled "ctString" while the next entry uses "Strings". The function
        // tree has to put both under one "Strings" node, whereas the completion list shows
        // ":String" and ":Strings".
        s->AddMethod(QStringLiteral("function KwRefLength(S: string): Integer"), none, QStringLiteral("ctString"),
                     QStringLiteral("Длина строки (тест)"));
        s->AddMethod(QStringLiteral("procedure KwRefBeep"), none, QStringLiteral("Strings"), QStringLiteral("Сигнал (тест)"));
        // A category with parentheses in its name has to come through unchanged, both as a tree
        // node and as the ":KwRefTest(Dovral)" tail in the completion list.
        s->AddMethod(QStringLiteral("function KwRefNow: TDateTime"), none, QStringLiteral("KwRefTest(Dovral)"),
                     QStringLiteral("Текущее время (тест)"));
        // Both the declaration and its category name are made wider than the reference panel.
        // LongDeclarationsAreNotCut depends on that when it expects the column to outgrow the
        // viewport.
        s->AddMethod(QStringLiteral("function KwRefLongDeclaration(AFirstParameterName: string; ASecondParameterName: "
                                    "Integer; AThirdParameterName: TDateTime): Integer"),
                     none, QStringLiteral("KwRefWidthCheckWithACategoryNameLongerThanAnyColumn"),
                     QStringLiteral("Длинное объявление (тест)"));
        // The ancestor is given by name and is registered only further down. That order is part of
        // the test data: completion adds an ancestor's members only when the ancestor is listed
        // after the class, so moving this below TKwRefBase would change the expected lists.
        TfsClassVariable *child = s->AddClass(QStringLiteral("TKwRefChild"), QStringLiteral("TKwRefBase"));
        child->AddConstructor(QStringLiteral("constructor Create(AName: String)"), none);
        child->AddMethod(QStringLiteral("function Sum(A, B: Integer): Integer"), none);
        child->AddProperty(QStringLiteral("Count"), QStringLiteral("Integer"), get);
        // The event's name contains the word "Function" on purpose. Code that looked for a kind
        // word anywhere in the text, and not just at its start, would take this event for a
        // function.
        child->AddEvent(QStringLiteral("OnFunctionCall"), TfsEventAdapterClass());
        // The second argument is the index type and the third the value type, which gives the
        // listed line "index property Items[Integer]: String".
        child->AddIndexProperty(QStringLiteral("Items"), QStringLiteral("Integer"), QStringLiteral("String"), none);
        TfsClassVariable *base = s->AddClass(QStringLiteral("TKwRefBase"), QStringLiteral("TObject"));
        base->AddMethod(QStringLiteral("procedure Reset"), none);
        base->AddProperty(QStringLiteral("Name"), QStringLiteral("String"), get);
        // This is the opposite case to TKwRefChild: its ancestor is already listed, so completion
        // for it is expected to give "Leaf" alone.
        TfsClassVariable *leaf = s->AddClass(QStringLiteral("TKwRefLeaf"), QStringLiteral("TKwRefBase"));
        leaf->AddMethod(QStringLiteral("procedure Leaf"), none);
        // The values are registered with a blank after the comma but are listed without one, as
        // "TKwRefKind: (rkOne,rkTwo)".
        s->AddEnum(QStringLiteral("TKwRefKind"), QStringLiteral("rkOne, rkTwo"));
        s->AddVariable(QStringLiteral("KwRefVar"), QStringLiteral("TKwRefBase"), Variant());
    }
};

// The listing of a host carrying every module plus the test module.
std::shared_ptr<const TScriptContents> editorTestContents()
{
    // The listing is built on the first call and then shared by later calls in the same process.
    // It is held as const, so one test cannot change what the next one sees.
    static std::shared_ptr<const TScriptContents> contents;
    if (!contents) {
        InstallScriptHost();
        // The host and the module live only inside this block. The contents outlast them because
        // they are parsed from the XML text. The module is declared after the host and so is
        // destroyed before it.
        TMyFastScript host;
        EditorRefTestModule module(&host);
        contents = std::make_shared<const TScriptContents>(ParseScriptContents(host.ContentsXml()));
    }
    return contents;
}

// A small editor window: the reference panel beside a text, implementing what
// the pieces need of an editor.
class ScriptHostWindow : public QWidget, public IScriptEditor
{
public:
    // The text and the panel are children of the window and go away with it. The stretch factors 2
    // and 1 leave the panel about a third of the 900 pixels, which keeps its trees narrow enough
    // for the column width test.
    ScriptHostWindow()
    {
        auto *layout = new QHBoxLayout(this);
        Text = new QPlainTextEdit(this);
        Panel = new TScriptReferencePanel(this);
        // The panel knows the window only through IScriptEditor. This link is how a double click
        // in a tree gets to InsertAtCaret and so into Text.
        Panel->Editor = this;
        layout->addWidget(Text, 2);
        layout->addWidget(Panel, 1);
        resize(900, 600);
    }
    // textCursor() gives a copy, so the moved cursor has to be set back for the caret to end up
    // behind the inserted text. insertText replaces a selection if there is one, which the
    // double-click test makes use of.
    void InsertAtCaret(const QString &value) override
    {
        QTextCursor c = Text->textCursor();
        c.insertText(value);
        Text->setTextCursor(c);
    }
    TMyFastScript *ScriptHost() const override { return Host; }

    QPlainTextEdit *Text = nullptr;
    TScriptReferencePanel *Panel = nullptr;
    // Not owned. Null stands for "no script to evaluate in". A test that points it at a local host
    // sets it back to null, since that host is destroyed before the window.
    TMyFastScript *Host = nullptr;
};

class ScriptEditorPiecesTest : public kw::test::TempDirTest
{
protected:
    // Settings are pointed into the test's temporary folder, and saved form placements and queued
    // modal answers are dropped, so that a dialog starts the same way whichever test ran before.
    void SetUp() override
    {
        SetProgramFileNameForSettings(tmp.file(QStringLiteral("kavit-whs")));
        kw::detail::resetFormPlacements();
        kw::widgets::clearModalAnswers();
    }
    void TearDown() override
    {
        // An answer left in the queue by a failed test would otherwise be given to the first
        // dialog of the next one.
        kw::widgets::clearModalAnswers();
        kw::detail::resetFormPlacements();
        SetProgramFileNameForSettings(QString());
    }
    // Fills the window's panel with the test listing.
    void fill(ScriptHostWindow &w) { w.Panel->Fill(editorTestContents()); }
    // Valid for the function and class trees only. Nodes of the type and variable trees carry a
    // TScriptTextNode and are read through textNodeOf or NodeData directly.
    static TScriptTreeNode *node(TVirtualStringTree *t, TVirtualNode *n) { return t->NodeData<TScriptTreeNode>(n); }
    // Walks the top level only, by siblings, and compares the exact Name. The result is null when
    // there is no such category or class, so callers assert on it before use.
    static TVirtualNode *topNode(TVirtualStringTree *t, const QString &name)
    {
        for (TVirtualNode *n = t->GetFirst(); n; n = t->GetNextSibling(n))
            if (node(t, n)->Name == name)
                return n;
        return nullptr;
    }
    // Looks at direct children and compares FullText, which still has the kind word in front.
    // Members that share a name but differ in kind are therefore told apart.
    static TVirtualNode *childNode(TVirtualStringTree *t, TVirtualNode *parent, const QString &fullText)
    {
        for (TVirtualNode *n = t->GetFirstChild(parent); n; n = t->GetNextSibling(n))
            if (node(t, n)->FullText == fullText)
                return n;
        return nullptr;
    }
    // GetNext steps through the whole tree and not just one level, so the caller need not know how
    // deep the entry sits.
    static TVirtualNode *textNodeOf(TVirtualStringTree *t, const QString &text)
    {
        for (TVirtualNode *n = t->GetFirst(); n; n = t->GetNext(n))
            if (t->NodeData<TScriptTextNode>(n)->Text == text)
                return n;
        return nullptr;
    }
};

// ---- The listing ---------------------------------------------------------------------

TEST(ScriptContentsListing, HostWithoutOwnerListsFourSectionsInTheirTextForms)
{
    InstallScriptHost();
    const TMyFastScript host;
    QStringList sections;
    // The first readNextStartElement enters the root; each later call gives one of its children.
    // skipCurrentElement is needed to jump over the nested items, as otherwise the loop would go
    // down into them and not to the next section.
    QXmlStreamReader xml(host.ContentsXml());
    ASSERT_TRUE(xml.readNextStartElement());
    while (xml.readNextStartElement()) {
        sections << xml.name().toString();
        xml.skipCurrentElement();
    }
    EXPECT_EQ(sections, (QStringList{"Functions", "Classes", "Types", "Variables"}));

    const TScriptContents c = ParseScriptContents(host.ContentsXml());
    ASSERT_FALSE(c.Functions.isEmpty());
    ASSERT_FALSE(c.Classes.isEmpty());
    ASSERT_FALSE(c.Types.isEmpty());
    ASSERT_FALSE(c.Variables.isEmpty());
    // Lines that break a rule are collected and compared with an empty list at the end, so a
    // single failing run names all of them and does not stop at the first.
    QStringList odd;
    for (const TScriptContentsItem &category : c.Functions)
        for (const TScriptContentsItem &f : category.Items) {
            // Every entry of the Functions section has to begin with "function" or "procedure".
            // The tab in the reported text separates the category from the entry.
            const TScriptMemberKind k = ScriptMemberKind(f.Text);
            if (k != TScriptMemberKind::Function && k != TScriptMemberKind::Procedure)
                odd << category.Text + u'\t' + f.Text;
        }
    // Accepts "TKwRefChild = class(TKwRefBase)" and also "TName = class()", because the ancestor's
    // name may be empty.
    const QRegularExpression classLine(QStringLiteral("^\\w+ = class\\(\\w*\\)$"));
    // A member registered by its bare name (a library's "Abort") is listed as just that name.
    const QRegularExpression bareName(QStringLiteral("^\\w+$"));
    for (const TScriptContentsItem &cls : c.Classes) {
        if (!classLine.match(cls.Text).hasMatch())
            odd << cls.Text;
        for (const TScriptContentsItem &m : cls.Items)
            if (ScriptMemberKind(m.Text) == TScriptMemberKind::None && !bareName.match(m.Text).hasMatch())
                odd << cls.Text + u'\t' + m.Text;
    }
    // Accepts "TKwRefKind: (rkOne,rkTwo)" and an empty "TName: ()", but not a list with blanks
    // after its commas.
    const QRegularExpression typeLine(QStringLiteral("^\\w+: \\((\\w+(,\\w+)*)?\\)$"));
    for (const QString &t : c.Types)
        if (!typeLine.match(t).hasMatch())
            odd << t;
    // A variable needs a type: at least one character that is not a blank must follow the colon
    // and the space.
    const QRegularExpression varLine(QStringLiteral("^\\w+: \\S.*$"));
    for (const QString &v : c.Variables)
        if (!varLine.match(v).hasMatch())
            odd << v;
    EXPECT_EQ(odd, QStringList());
    EXPECT_TRUE(c.Variables.contains(QStringLiteral("SelfScript: TMyFastScript")));

    // The shared listing is that of such a host, kept while no module is added.
    const auto shared = ScriptContentsListing();
    // The number of classes stands in for the whole content. The next check compares two shared
    // pointers, so it holds only if the second call hands out the very same object and not an
    // equal copy.
    EXPECT_EQ(shared->Classes.size(), c.Classes.size());
    EXPECT_EQ(ScriptContentsListing(), shared);
}

// Damaged or partial listings must not stop the editor. The parser gives empty sections, and the
// later steps have to cope with a class line that has no " = class(...)" part.
TEST(ScriptContentsListing, BadListingsReadAsEmptySections)
{
    EXPECT_TRUE(ParseScriptContents(QStringLiteral("not xml")).Functions.isEmpty());
    // Well-formed, but with an empty Functions section, no Types or Variables at all, and a class
    // given by its bare name.
    const TScriptContents c = ParseScriptContents(QStringLiteral(
        "<contents><Functions/><Classes><item Text=\"TNoAncestor\"><item Text=\"procedure Go\"/></item></Classes>"
        "</contents>"));
    EXPECT_TRUE(c.Functions.isEmpty());
    EXPECT_TRUE(c.Types.isEmpty());
    ASSERT_EQ(c.Classes.size(), 1);
    const TScriptClassLine line = SplitScriptClassLine(c.Classes[0].Text);
    EXPECT_EQ(line.Name, QStringLiteral("TNoAncestor"));
    EXPECT_EQ(line.Extra, QString());
    EXPECT_EQ(line.Ancestor, QString());
    QStringList insert, items;
    // The class is found although its name is given in lower case. With no ancestor to follow, the
    // list ends after the class's own member.
    GetCompletionList(c, QStringLiteral("tnoancestor"), insert, items);
    EXPECT_EQ(insert, QStringList{"Go"});
}

TEST(ScriptContentsListing, MemberKindIsTheWholeWordAtTheStart)
{
    // The length is that of the kind word itself, the inner blank included: "index property" gives
    // 5 + 1 + 8 = 14. "eventually" starts with "event" but goes on as a longer word, and "
    // function X" starts with a blank, so both give None and 0.
    struct Case
    {
        const char *text;
        TScriptMemberKind kind;
        int length;
    } cases[] = {
        {"function Sum(A: Integer): Integer", TScriptMemberKind::Function, 8},
        {"PROCEDURE Go", TScriptMemberKind::Procedure, 9},
        {"index property Items[Integer]: String", TScriptMemberKind::IndexProperty, 14},
        {"property Count: Integer", TScriptMemberKind::Property, 8},
        {"event OnFunctionCall", TScriptMemberKind::Event, 5},
        {"eventually", TScriptMemberKind::None, 0},
        {"OnFunctionCall", TScriptMemberKind::None, 0},
        {" function X", TScriptMemberKind::None, 0},
    };
    for (const Case &c : cases) {
        // Starting from -1 shows that the length is written in the None case too. With 0 as the
        // start value an untouched variable would pass.
        int length = -1;
        EXPECT_EQ(ScriptMemberKind(QString::fromUtf8(c.text), &length), c.kind) << c.text;
        EXPECT_EQ(length, c.length) << c.text;
    }
}

// ---- The trees -------------------------------------------------------------------------

TEST_F(ScriptEditorPiecesTest, FunctionTreeGroupsCategoriesByDisplayName)
{
    ScriptHostWindow w;
    fill(w);
    TVirtualStringTree *t = w.Panel->TreeFunctions;
    // The comparison adds 0 or 1 for each top node, so the sum counts the categories named
    // "Strings". It must be exactly one although two spellings were registered.
    int stringsNodes = 0;
    for (TVirtualNode *n = t->GetFirst(); n; n = t->GetNextSibling(n)) {
        stringsNodes += node(t, n)->Name == QLatin1String("Strings");
        EXPECT_NE(node(t, n)->Name, QStringLiteral("ctString"));
    }
    EXPECT_EQ(stringsNodes, 1);
    TVirtualNode *strings = topNode(t, QStringLiteral("Strings"));
    ASSERT_NE(strings, nullptr);
    TVirtualNode *length = childNode(t, strings, QStringLiteral("function KwRefLength(S: string): Integer"));
    TVirtualNode *beep = childNode(t, strings, QStringLiteral("procedure KwRefBeep"));
    ASSERT_NE(length, nullptr) << "ctString";
    ASSERT_NE(beep, nullptr) << "Strings";
    // The three parts of a line end up in different fields: the kind word becomes a flag, the rest
    // of the declaration becomes Name, and the description becomes Extra.
    EXPECT_TRUE(node(t, length)->IsFunction);
    EXPECT_EQ(node(t, length)->Name, QStringLiteral("KwRefLength(S: string): Integer"));
    EXPECT_EQ(node(t, length)->Extra, QStringLiteral("Длина строки (тест)"));
    EXPECT_TRUE(node(t, beep)->IsProcedure);
    EXPECT_EQ(node(t, beep)->Name, QStringLiteral("KwRefBeep"));
    EXPECT_NE(topNode(t, QStringLiteral("DateTime")), nullptr);
    EXPECT_NE(topNode(t, QStringLiteral("KwRefTest(Dovral)")), nullptr);
    // Filling leaves the category open. The menu test further down builds on this when it
    // collapses a tree and expects a change.
    EXPECT_TRUE(t->IsExpanded(strings));
    // Sorted by name, letter case ignored.
    QStringList names;
    for (TVirtualNode *n = t->GetFirstChild(strings); n; n = t->GetNextSibling(n))
        names << node(t, n)->Name.toUpper();
    // Names were turned to upper case first because sort() compares with letter case by default.
    // Without that, a correct order that ignores case could look wrong here.
    QStringList sorted = names;
    sorted.sort();
    EXPECT_EQ(names, sorted);

    // What the tree shows, the comment and the hint.
    EXPECT_EQ(t->GetText(length, 0), QStringLiteral("KwRefLength(S: string): Integer"));
    EXPECT_EQ(t->GetText(length, 0, ttStatic), QStringLiteral("function"));
    EXPECT_EQ(t->GetText(beep, 0, ttStatic), QStringLiteral("procedure"));
    // Moving the focus is what fills the comment memo: the full declaration, an empty line, then
    // the description.
    t->SetFocusedNode(length);
    EXPECT_EQ(w.Panel->MemoComments->toPlainText(),
              QStringLiteral("function KwRefLength(S: string): Integer\n\nДлина строки (тест)"));
    EXPECT_TRUE(w.Panel->MemoComments->isReadOnly());
    // The hint is read through the item model under the tool tip role, the way the view itself
    // would ask for it, and must equal the memo's text.
    EXPECT_EQ(t->model()->data(t->IndexFromNode(length), Qt::ToolTipRole).toString(),
              w.Panel->MemoComments->toPlainText());

    // Group nodes bold, kind words in their colours.
    auto paint = [t](TVirtualNode *n, TVSTTextType type) {
        // The paint handler is called directly, without drawing. It starts from black and a
        // default font that is not bold, so a colour or bold font found afterwards was set by the
        // handler.
        TVSTPaintTextParams p;
        p.Node = n;
        p.TextType = type;
        p.Color = Qt::black;
        t->OnPaintText(t, p);
        return p;
    };
    EXPECT_TRUE(paint(strings, ttNormal).Font.bold());
    EXPECT_FALSE(paint(length, ttNormal).Font.bold());
    EXPECT_EQ(paint(length, ttStatic).Color, QColor(Qt::blue));
    EXPECT_EQ(paint(beep, ttStatic).Color, QColor(0, 0, 128));
}

// Members are told apart by the word their line begins with, and a class node shows its ancestor
// as the static text behind its name.
TEST_F(ScriptEditorPiecesTest, ClassTreeReadsTheKindAtTheStartAndShowsTheAncestor)
{
    ScriptHostWindow w;
    fill(w);
    TVirtualStringTree *t = w.Panel->TreeClasses;
    TVirtualNode *child = topNode(t, QStringLiteral("TKwRefChild"));
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(node(t, child)->Extra, QStringLiteral("class(TKwRefBase)"));
    EXPECT_EQ(t->GetText(child, 0, ttStatic), QStringLiteral("class(TKwRefBase)"));
    TVirtualNode *event = childNode(t, child, QStringLiteral("event OnFunctionCall"));
    ASSERT_NE(event, nullptr);
    EXPECT_TRUE(node(t, event)->IsEvent);
    // This would fail if the kind were searched for anywhere in the line, since "OnFunctionCall"
    // contains "Function".
    EXPECT_FALSE(node(t, event)->IsFunction);
    EXPECT_EQ(node(t, event)->Name, QStringLiteral("OnFunctionCall"));
    EXPECT_EQ(t->GetText(event, 0, ttStatic), QStringLiteral("event"));
    TVirtualNode *items = childNode(t, child, QStringLiteral("index property Items[Integer]: String"));
    ASSERT_NE(items, nullptr);
    EXPECT_TRUE(node(t, items)->IsIndexProperty);
    EXPECT_EQ(node(t, items)->Name, QStringLiteral("Items[Integer]: String"));
    EXPECT_EQ(t->GetText(items, 0, ttStatic), QStringLiteral("index property"));
    // A constructor is listed as the function giving an object of its class.
    TVirtualNode *create = childNode(t, child, QStringLiteral("function Create(AName: String): TKwRefChild"));
    ASSERT_NE(create, nullptr);
    EXPECT_TRUE(node(t, create)->IsFunction);

    TVSTPaintTextParams p;
    p.Node = event;
    p.TextType = ttStatic;
    t->OnPaintText(t, p);
    EXPECT_EQ(p.Color, QColor(128, 0, 0));
    // Only the node is changed; the colour is still the dark red left by the event. The green
    // expected next shows that the handler sets the colour itself for an index property.
    p.Node = items;
    t->OnPaintText(t, p);
    EXPECT_EQ(p.Color, QColor(0, 128, 0));

    t->SetFocusedNode(child);
    // A class has no description, so the memo holds just its line, without the empty line that
    // follows a described function.
    EXPECT_EQ(w.Panel->MemoComments->toPlainText(), QStringLiteral("TKwRefChild = class(TKwRefBase)"));
}

// These two trees hold plain text lines, and each has its own rule for the comment and for what a
// double click inserts.
TEST_F(ScriptEditorPiecesTest, TypeAndVariableTreesCommentAndInsert)
{
    ScriptHostWindow w;
    fill(w);
    TVirtualNode *kind = textNodeOf(w.Panel->TreeTypes, QStringLiteral("TKwRefKind: (rkOne,rkTwo)"));
    ASSERT_NE(kind, nullptr);
    w.Panel->TreeTypes->SetFocusedNode(kind);
    // The line is split for the comment: the type's name goes first and the values go below it
    // without their parentheses. A variable's line is shown as it stands.
    EXPECT_EQ(w.Panel->MemoComments->toPlainText(), QStringLiteral("TKwRefKind\nrkOne,rkTwo"));
    TVirtualNode *var = textNodeOf(w.Panel->TreeVariables, QStringLiteral("KwRefVar: TKwRefBase"));
    ASSERT_NE(var, nullptr);
    w.Panel->TreeVariables->SetFocusedNode(var);
    EXPECT_EQ(w.Panel->MemoComments->toPlainText(), QStringLiteral("KwRefVar: TKwRefBase"));

    // A type goes in as its whole line, a variable as the name before the colon only. The caret
    // stays behind each insertion, so the blank typed in between separates the two.
    w.Panel->TreeDblClick(w.Panel->TreeTypes, kind);
    w.Text->insertPlainText(QStringLiteral(" "));
    w.Panel->TreeDblClick(w.Panel->TreeVariables, var);
    EXPECT_EQ(w.Text->toPlainText(), QStringLiteral("TKwRefKind: (rkOne,rkTwo) KwRefVar"));

    // The comment memo inserts what is selected in it.
    w.Text->clear();
    w.Panel->TreeFocusChanged(w.Panel->TreeTypes, kind);   // already focused there: shown again
    QTextCursor c = w.Panel->MemoComments->textCursor();
    // The memo holds "TKwRefKind\nrkOne,rkTwo". The name takes positions 0 to 9 and the line break
    // position 10, so 11 to 16 covers exactly the five letters of "rkOne".
    c.setPosition(11);
    c.setPosition(16, QTextCursor::KeepAnchor);
    w.Panel->MemoComments->setTextCursor(c);
    w.Panel->MemoCommentsDblClick();
    EXPECT_EQ(w.Text->toPlainText(), QStringLiteral("rkOne"));
}

TEST_F(ScriptEditorPiecesTest, DoubleClickInsertsTheNameWithoutTheResultType)
{
    ScriptHostWindow w;
    fill(w);
    // A real double click needs a window that is laid out. The later cases call TreeDblClick
    // directly and do not depend on this.
    w.show();
    TVirtualStringTree *t = w.Panel->TreeFunctions;
    TVirtualNode *length = childNode(t, topNode(t, QStringLiteral("Strings")),
                                     QStringLiteral("function KwRefLength(S: string): Integer"));
    ASSERT_NE(length, nullptr);
    // The node has to be scrolled into view and the layout settled before its rectangle is taken,
    // or the click could land outside the visible area.
    t->scrollTo(t->IndexFromNode(length));
    QApplication::processEvents();
    const QPoint at = t->GetDisplayRect(length, 0).center();
    // Qt item views receive mouse events on their viewport, so the click goes there and the
    // position is in viewport coordinates.
    QTest::mouseDClick(t->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    // Only the result type after the closing parenthesis is cut off. The colon inside "S: string"
    // belongs to the parameter and stays.
    EXPECT_EQ(w.Text->toPlainText(), QStringLiteral("KwRefLength(S: string)"));

    // The selection is replaced; procedures and events go in whole, properties without their type.
    TVirtualStringTree *classes = w.Panel->TreeClasses;
    TVirtualNode *child = topNode(classes, QStringLiteral("TKwRefChild"));
    // With everything selected, the first insertion replaces the text left by the mouse click.
    // That is why the expected text starts empty.
    w.Text->selectAll();
    struct Case
    {
        const char *fullText, *inserted;
    } cases[] = {
        {"property Count: Integer", "Count"},
        {"index property Items[Integer]: String", "Items[Integer]"},
        {"event OnFunctionCall", "OnFunctionCall"},
        {"function Sum(A, B: Integer): Integer", "Sum(A, B: Integer)"},
    };
    // Grows with each case, because later insertions are appended at the caret. After two cases,
    // for instance, the text is "CountItems[Integer]".
    QString expected;
    for (const Case &c : cases) {
        w.Panel->TreeDblClick(classes, childNode(classes, child, QString::fromUtf8(c.fullText)));
        expected += QString::fromUtf8(c.inserted);
        EXPECT_EQ(w.Text->toPlainText(), expected) << c.fullText;
    }
    // A double click on the class node itself inserts the bare name, without the ancestor part.
    w.Panel->TreeDblClick(classes, child);
    EXPECT_EQ(w.Text->toPlainText(), expected + QStringLiteral("TKwRefChild"));
}

TEST_F(ScriptEditorPiecesTest, EachTreeSearchesByItsOwnRule)
{
    ScriptHostWindow w;
    fill(w);
    TScriptReferencePanel &p = *w.Panel;
    // Gives the text of the node the search stops at, or "-" when it finds none. The tree decides
    // which data type is read, as the function and class trees store TScriptTreeNode and the other
    // two TScriptTextNode.
    auto found = [&](TVirtualStringTree *t, const char *text) -> QString {
        TVirtualNode *n = t->IncrementalSearch(QString::fromUtf8(text));
        if (!n)
            return QStringLiteral("-");
        if (t == p.TreeFunctions || t == p.TreeClasses)
            return node(t, n)->Name;
        return t->NodeData<TScriptTextNode>(n)->Text;
    };
    // Functions: leaves whose name begins with the text, letter case ignored.
    EXPECT_EQ(found(p.TreeFunctions, "kwrefb"), QStringLiteral("KwRefBeep"));
    EXPECT_EQ(found(p.TreeFunctions, "KwRefTest"), QStringLiteral("-")) << "a category is no leaf";
    EXPECT_EQ(found(p.TreeFunctions, "RefBeep"), QStringLiteral("-"));
    // Classes: any node whose name begins with the text, as written.
    EXPECT_EQ(found(p.TreeClasses, "TKwRefCh"), QStringLiteral("TKwRefChild"));
    // A member is found from its own beginning, so the class search covers the nodes below the
    // classes too.
    EXPECT_EQ(found(p.TreeClasses, "OnFunc"), QStringLiteral("OnFunctionCall"));
    EXPECT_EQ(found(p.TreeClasses, "tkwrefch"), QStringLiteral("-"));
    // Types and variables: any node containing the text, letter case ignored.
    EXPECT_EQ(found(p.TreeTypes, "REFKIND"), QStringLiteral("TKwRefKind: (rkOne,rkTwo)"));
    EXPECT_EQ(found(p.TreeTypes, "rktwo"), QStringLiteral("TKwRefKind: (rkOne,rkTwo)"));
    // The searched text runs across the colon into the type, which shows that the whole line is
    // searched and not just the name.
    EXPECT_EQ(found(p.TreeVariables, "refvar: tkw"), QStringLiteral("KwRefVar: TKwRefBase"));
}

// The panel must be usable without any entries and must fill normally afterwards, so the same
// panel is filled twice here.
TEST_F(ScriptEditorPiecesTest, EmptyListingMenuAndSearchWindow)
{
    ScriptHostWindow w;
    w.Panel->Fill(std::make_shared<const TScriptContents>());
    TScriptReferencePanel &p = *w.Panel;
    EXPECT_EQ(p.PageControl->count(), 4);
    // The order of these arrays is the order of the tabs: variables come before types, unlike in
    // the listing. Index 3 used further down is therefore the types tree.
    const char *tabs[] = {"Функции", "Классы", "Переменные", "Типы"};
    TVirtualStringTree *trees[] = {p.TreeFunctions, p.TreeClasses, p.TreeVariables, p.TreeTypes};
    const char *empty[] = {"Список функций пуст", "Список классов пуст", "Список переменных пуст", "Список типов пуст"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(p.PageControl->tabText(i), QString::fromUtf8(tabs[i]));
        EXPECT_EQ(p.PageControl->widget(i), trees[i]);
        EXPECT_EQ(trees[i]->EmptyListMessage, QString::fromUtf8(empty[i]));
        EXPECT_EQ(trees[i]->TotalCount(), 0);
    }
    EXPECT_EQ(p.PageControl->currentIndex(), 0);

    fill(w);
    QStringList captions;
    for (QAction *a : p.PopupMenuTrees->actions())
        captions << a->text();
    EXPECT_EQ(captions, (QStringList{"Развернуть все", "Свернуть все", "Поиск"}));
    EXPECT_EQ(p.ActionSearchInTree->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F));

    // The menu acts on the tree it was opened over, else on the visible tab's.
    SetPopupComponent(p.PopupMenuTrees, p.TreeClasses);
    p.ActionCollapseAll->trigger();
    EXPECT_FALSE(p.TreeClasses->IsExpanded(p.TreeClasses->GetFirst()));
    // The functions tab is the visible one, yet its tree is untouched. The tree the menu was
    // opened over takes precedence over the current tab.
    EXPECT_TRUE(p.TreeFunctions->IsExpanded(p.TreeFunctions->GetFirst()));
    // With no component recorded, the action falls back to the visible tab, which is still index
    // 0, the functions.
    SetPopupComponent(p.PopupMenuTrees, nullptr);
    p.ActionCollapseAll->trigger();
    EXPECT_FALSE(p.TreeFunctions->IsExpanded(p.TreeFunctions->GetFirst()));
    SetPopupComponent(p.PopupMenuTrees, p.TreeClasses);
    p.ActionExpandAll->trigger();
    EXPECT_TRUE(p.TreeClasses->IsExpanded(p.TreeClasses->GetFirst()));

    // Ctrl+F in a tree opens the search window for that tree.
    p.PageControl->setCurrentIndex(3);
    // The key goes straight to the types tree. The search window is then looked for among that
    // tree's children, which ties each window to the tree it searches.
    QTest::keyClick(p.TreeTypes, Qt::Key_F, Qt::ControlModifier);
    auto *search = p.TreeTypes->findChild<TSearchInListForm *>();
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->List(), p.TreeTypes);
    // The types tab is the visible one at this point, so a search window below the variables tree
    // proves again that the menu's own tree is used.
    SetPopupComponent(p.PopupMenuTrees, p.TreeVariables);
    p.ActionSearchInTree->trigger();
    EXPECT_NE(p.TreeVariables->findChild<TSearchInListForm *>(), nullptr);
}

// ---- Completion ------------------------------------------------------------------------

TEST_F(ScriptEditorPiecesTest, ParentClassOfTheIdentifierBeforeTheDot)
{
    const TScriptContents &c = *editorTestContents();
    // The text is full of traps for the scan: declarations in both comment styles, a local
    // variable X, "begin end" inside a string, and try and if blocks whose ends must be matched
    // before the end of the routine is found. Only the second var section is global.
    const QString withVars = QStringLiteral(
        "{ C: TStringList }\n"
        "// D: TStringList\n"
        "procedure Before;\n"
        "var X: TStringList;\n"
        "begin\n"
        "  try\n"
        "    s := 'begin end';\n"
        "  finally\n"
        "  end;\n"
        "  if True then begin end;\n"
        "end;\n"
        "var\n"
        "  L: TStringList;\n"
        "  Obj: TList;\n"
        "  My_Obj: TStringList;\n"
        "begin\n");
    // The class name comes back as listed when the engine knows the identifier, but in upper case
    // when it was read from the script's own var section. That is why the table has both
    // "TStringList" and "TSTRINGLIST". Completion looks classes up without regard to case, so
    // either form works.
    struct Case
    {
        const char *line;
        const char *expected;
    } cases[] = {
        {"  TStringList.", "TStringList"},     // an engine class, as listed
        {"  tstringlist.Ad", "TStringList"},
        {"  KwRefVar.", "TKwRefBase"},         // an engine variable: its type
        {"  L.", "TSTRINGLIST"},               // declared in the var section
        {"  x := L.Co", "TSTRINGLIST"},
        {"  My_Obj.", "TLIST"},                // the underscore ends the identifier: Obj
        {"  X.", ""},                          // declared inside a routine
        {"  C.", ""},                          // only in a comment
        {"  D.", ""},
        {"  L", ""},                           // no dot
        {"  .", ""},
        {"  Unknown.", ""},
    };
    for (const Case &cs : cases) {
        const QString line = QString::fromUtf8(cs.line);
        const QString text = withVars + line + QStringLiteral("\nend.\n");
        // Rows and columns count from 1. The prefix has 16 line breaks, so the tested line is row
        // 17, and the caret is put one column behind its last character.
        const int y = int(withVars.count(u'\n')) + 1;
        EXPECT_EQ(GetParentClassName(c, text, int(line.size()) + 1, y), QString::fromUtf8(cs.expected)) << cs.line;
    }
    // The caret column counts: left of the dot there is no "identifier.".
    EXPECT_EQ(GetParentClassName(c, QStringLiteral("var L: TStringList;\nbegin L.Add"), 10, 2), QStringLiteral("TSTRINGLIST"));
    // In "begin L.Add" the L is column 7 and the dot column 8. Column 9 is right behind the dot
    // and still finds L; column 8 is in front of the dot and finds nothing.
    EXPECT_EQ(GetParentClassName(c, QStringLiteral("var L: TStringList;\nbegin L.Add"), 9, 2), QStringLiteral("TSTRINGLIST"));
    EXPECT_EQ(GetParentClassName(c, QStringLiteral("var L: TStringList;\nbegin L.Add"), 8, 2), QString());
    // A routine's own var section is skipped even without globals.
    EXPECT_EQ(GetParentClassName(c, QStringLiteral("procedure P;\nvar X: TStringList;\nbegin\nend;\nbegin\n  X."), 5, 6),
              QString());
    // A caret row beyond the end of the text gives an empty name.
    EXPECT_EQ(GetParentClassName(c, QStringLiteral("L."), 3, 3), QString());
}

TEST_F(ScriptEditorPiecesTest, CompletionListsOfAClassAndOfEverything)
{
    const TScriptContents &c = *editorTestContents();
    QStringList insert, items;
    // Listed before its ancestor: the ancestor's members follow its own.
    GetCompletionList(c, QStringLiteral("tkwrefchild"), insert, items);
    // The order is that of registration, first for the class and then for its ancestor; this list
    // is not sorted by name.
    EXPECT_EQ(insert, (QStringList{"Create", "Sum", "Count", "OnFunctionCall", "Items", "Reset", "Name"}));
    // The two lists run in parallel: the same index gives the text to insert and the formatted
    // line to show. The size is asserted first because the lines below index into items.
    ASSERT_EQ(items.size(), insert.size());
    EXPECT_EQ(items[1], QStringLiteral("\\color{clBlue}function\\color{clBlack} \\column{}\\style{+B}Sum\\style{-B}"
                                       "(A, B: Integer): Integer    \\color{clGreen}Class: TKwRefChild"));
    EXPECT_EQ(items[2], QStringLiteral("\\color{clGreen}property\\color{clBlack} \\column{}\\style{+B}Count\\style{-B}"
                                       ": Integer    \\color{clGreen}Class: TKwRefChild"));
    EXPECT_EQ(items[3], QStringLiteral("\\color{clMaroon}event\\color{clBlack} \\column{}\\style{+B}OnFunctionCall"
                                       "\\style{-B}    \\color{clGreen}Class: TKwRefChild"));
    // In the list of one class, an index property has no colour in front of its kind word. The
    // list of everything does colour it, as the last check of this test shows.
    EXPECT_EQ(items[4], QStringLiteral("index property\\color{clBlack} \\column{}\\style{+B}Items\\style{-B}"
                                       "[Integer]: String    \\color{clGreen}Class: TKwRefChild"));
    // The tail names the class that declares the member, here TKwRefBase, and not the class that
    // was asked for.
    EXPECT_EQ(items[5], QStringLiteral("\\color{clNavy}procedure\\color{clBlack} \\column{}\\style{+B}Reset\\style{-B}"
                                       "    \\color{clGreen}Class: TKwRefBase"));
    // Listed after its ancestor: its own members only.
    GetCompletionList(c, QStringLiteral("TKwRefLeaf"), insert, items);
    EXPECT_EQ(insert, QStringList{"Leaf"});
    // A class the engine does not list: nothing.
    GetCompletionList(c, QStringLiteral("TNOSUCHCLASS"), insert, items);
    // Both lists still held the result of the call before, so this also shows that they are
    // cleared when the class is not found.
    EXPECT_TRUE(insert.isEmpty());
    EXPECT_TRUE(items.isEmpty());

    // An empty class name asks for everything: functions, classes with their members, enumeration
    // values and variables, in that order.
    GetCompletionList(c, QString(), insert, items);
    ASSERT_EQ(items.size(), insert.size());
    // A name alone may fit several entries, as other classes can have an "Items" too, so the kind
    // word is compared as well. The formatting marks are stripped first, because otherwise a line
    // would begin with a colour command. The first fitting index is returned, or -1.
    auto itemOf = [&](const QString &name, const QString &kindWord) {
        for (int i = 0; i < insert.size(); ++i)
            if (insert[i] == name && FormattedPlainText(items[i]).startsWith(kindWord))
                return i;
        return -1;
    };
    const int length = itemOf(QStringLiteral("KwRefLength"), QStringLiteral("function"));
    const int beep = itemOf(QStringLiteral("KwRefBeep"), QStringLiteral("procedure"));
    const int now = itemOf(QStringLiteral("KwRefNow"), QStringLiteral("function"));
    const int cls = itemOf(QStringLiteral("TKwRefChild"), QStringLiteral("class"));
    const int member = itemOf(QStringLiteral("OnFunctionCall"), QStringLiteral("event"));
    const int value = itemOf(QStringLiteral("rkTwo"), QStringLiteral("enum"));
    const int var = itemOf(QStringLiteral("KwRefVar"), QStringLiteral("var"));
    ASSERT_GE(length, 0);
    ASSERT_GE(beep, 0);
    ASSERT_GE(now, 0);
    // Asserting that the class lies behind all three functions also rules out -1 for it, and the
    // chain of comparisons below does the same for the member, the value and the variable.
    ASSERT_GT(cls, std::max({length, beep, now}));
    // The members follow their class in order: Create at +1, Sum at +2, Count at +3 and
    // OnFunctionCall at +4.
    EXPECT_EQ(member, cls + 4) << "a class's members follow it";
    ASSERT_GT(value, member);
    ASSERT_GT(var, value);
    // The tail gives the category without its "ct" prefix, so "ctString" appears as ":String" here
    // and not under the tree's display name "Strings".
    EXPECT_EQ(items[length], QStringLiteral("\\color{clBlue}function \\column{}\\style{+B}KwRefLength\\style{-B}"
                                            "(S: string): Integer    \\color{clGreen}:String"));
    EXPECT_EQ(items[beep], QStringLiteral("\\color{clNavy}procedure \\column{}\\style{+B}KwRefBeep\\style{-B}"
                                          "    \\color{clGreen}:Strings"));
    EXPECT_EQ(items[now], QStringLiteral("\\color{clBlue}function \\column{}\\style{+B}KwRefNow\\style{-B}"
                                         ": TDateTime    \\color{clGreen}:KwRefTest(Dovral)"));
    EXPECT_EQ(items[cls], QStringLiteral("\\color{clPurple}class\\color{clBlack} \\column{}\\style{+B}TKwRefChild"
                                         "\\style{-B}    \\color{clGreen} class(TKwRefBase)"));
    // Each value of an enumeration gets a line of its own, with the name of its type at the end.
    EXPECT_EQ(items[value], QStringLiteral("\\color{clGray}enum\\color{clBlack} \\column{}\\style{+B}rkTwo\\style{-B}"
                                           "    \\color{clGreen}:TKwRefKind"));
    EXPECT_EQ(items[var], QStringLiteral("\\color{clMaroon}var\\color{clBlack} \\column{}\\style{+B}KwRefVar"
                                         "\\style{-B}: TKwRefBase"));
    // In the list of everything an index property's kind word is coloured.
    EXPECT_TRUE(items[itemOf(QStringLiteral("Items"), QStringLiteral("index property"))].startsWith(
        QStringLiteral("\\color{clGreen}index property")));
}

TEST_F(ScriptEditorPiecesTest, ProposalOffersTheMembersOfTheVariablesClass)
{
    ScriptHostWindow w;
    // The engine's own listing is used here and not the test module's, because the checks need the
    // real members of TStringList.
    w.Panel->FillFromEngine();
    auto *scp = new TCompletionProposal(w.Text);
    scp->SetEditor(w.Text);
    w.Panel->SetupCompletion(scp);
    EXPECT_EQ(scp->ListWidth, 500);
    EXPECT_EQ(scp->ColumnWidths, QList<int>{100});
    // Typing one of these characters while the list is open accepts the chosen line and then types
    // the character itself, as the "(" at the end of this test shows.
    EXPECT_EQ(scp->EndOfTokenChr, QStringLiteral("()[];,."));
    EXPECT_EQ(scp->LinesInWindow, 20);
    w.show();
    w.Text->setFocus();
    w.Text->setPlainText(QStringLiteral("var L: TStringList;\nbegin\n  L."));
    QTextCursor c = w.Text->textCursor();
    // setPlainText leaves the caret at the start of the text, so it has to be moved behind the dot
    // before completion is asked for.
    c.movePosition(QTextCursor::End);
    w.Text->setTextCursor(c);

    QTest::keyClick(w.Text, Qt::Key_Space, Qt::ControlModifier);
    ASSERT_TRUE(scp->Active());
    QStringList shown;
    // ShownItems holds indexes into InsertList and ItemList, not texts, so each has to be looked
    // up.
    for (int i : scp->ShownItems())
        shown << scp->InsertList[i];
    EXPECT_TRUE(shown.contains(QStringLiteral("Sorted"))) << shown.join(u',').toStdString();
    // A global function in the list would mean that the class in front of the dot was not
    // recognised and everything was offered.
    EXPECT_FALSE(shown.contains(QStringLiteral("StrToInt")));
    for (int i : scp->ShownItems())
        EXPECT_TRUE(scp->ItemList[i].endsWith(QStringLiteral("Class: TStringList"))) << scp->ItemList[i].toStdString();

    // The first line that fits is chosen, the one that is the typed word when there is one.
    QTest::keyClicks(w.Text, QStringLiteral("Sort"));
    ASSERT_TRUE(scp->Active());
    // Two lookups are chained: Position is a place among the shown lines, and the value found
    // there is an index into InsertList. "Sorted" fits the typed text as well, but the exact word
    // wins.
    EXPECT_EQ(scp->InsertList[scp->ShownItems()[scp->Position()]], QStringLiteral("Sort"));
    // "Sorte" is no longer a complete name, so the choice moves on to "Sorted". Return then
    // replaces the typed part with the whole word.
    QTest::keyClicks(w.Text, QStringLiteral("e"));
    ASSERT_TRUE(scp->Active());
    scp->resize(500, 100);   // the user makes it smaller
    EXPECT_LT(scp->LinesInWindow, 20);
    QTest::keyClick(w.Text, Qt::Key_Return);
    EXPECT_EQ(w.Text->document()->lastBlock().text(), QStringLiteral("  L.Sorted"));
    EXPECT_EQ(scp->LinesInWindow, 20) << "back to 20 lines when closed";

    // Without a class before the caret: everything, functions first.
    w.Text->setPlainText(QStringLiteral("begin\n  Leng"));
    c = w.Text->textCursor();
    c.movePosition(QTextCursor::End);
    w.Text->setTextCursor(c);
    // There is no dot in front of "Leng", so no class is found and the full list is offered,
    // narrowed to what fits the typed letters.
    QTest::keyClick(w.Text, Qt::Key_Space, Qt::ControlModifier);
    ASSERT_TRUE(scp->Active());
    ASSERT_FALSE(scp->ShownItems().isEmpty());
    EXPECT_EQ(scp->InsertList[scp->ShownItems().first()], QStringLiteral("Length"));
    QTest::keyClick(w.Text, Qt::Key_ParenLeft);
    EXPECT_EQ(w.Text->document()->lastBlock().text(), QStringLiteral("  Length("));
}

// ---- The Evaluate window --------------------------------------------------------------

TEST_F(ScriptEditorPiecesTest, EvaluateWindowShowsValuesOfAPausedScript)
{
    InstallScriptHost();
    ScriptHostWindow w;
    TMyFastScript host;
    host.Lines = QStringList{
        "var I, Z: Integer; S: string; V: Variant;",
        "begin",
        "  I := 5;",
        "  S := 'abc';",
        "  I := I + 1;",
        "end.",
    };
    w.Host = &host;
    // Created on the heap because the window deletes itself when closed. An object on the stack
    // would be destroyed a second time.
    auto *form = new TEvaluateForm(&w);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Переменные:"));
    EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(form->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_EQ(form->ActionEnter->text(), QStringLiteral("Расчет"));
    EXPECT_EQ(form->ActionEnter->shortcut(), QKeySequence(Qt::Key_Return));
    EXPECT_EQ(form->ActionCancel->text(), QStringLiteral("Закрыть"));
    EXPECT_EQ(form->ActionCancel->shortcut(), QKeySequence(Qt::Key_Escape));
    EXPECT_TRUE(form->kwFormSaver1->RestorePosOnly);

    QStringList shown;
    // Goes the way the user does: type the expression, trigger the action, read the memo. The memo
    // keeps its old text if the action does nothing, and later checks rely on that.
    auto evaluate = [&](const QString &expression) {
        form->EditName->setText(expression);
        form->ActionEnter->trigger();
        return form->MemoResult->toPlainText();
    };
    host.OnRunLine = [&](TfsScript *, const QString &, int line, int) {
        if (line != 5)
            return;
        // The order matters: the empty expression comes right after the failing one, so that its
        // answer is the error text still standing in the memo. The chain relies on the operands of
        // << being evaluated from left to right, as C++17 guarantees.
        shown << evaluate(QStringLiteral("I > 0")) << evaluate(QStringLiteral("S")) << evaluate(QStringLiteral("I * 2"))
              << evaluate(QStringLiteral("Z")) << evaluate(QStringLiteral("V"))
              << evaluate(QStringLiteral("NoSuchName")) << evaluate(QString());
    };
    ASSERT_TRUE(host.Compile()) << host.ErrorMsg.toStdString();
    host.Execute();
    ASSERT_EQ(shown.size(), 7);
    EXPECT_EQ(shown[0], QStringLiteral("True"));
    // Strings are shown in quotes, so a text cannot be confused with a number or with the word
    // Null.
    EXPECT_EQ(shown[1], QStringLiteral("'abc'"));
    EXPECT_EQ(shown[2], QStringLiteral("10"));
    EXPECT_EQ(shown[3], QStringLiteral("0"));
    EXPECT_EQ(shown[4], QStringLiteral("Null"));
    EXPECT_TRUE(shown[5].startsWith(QStringLiteral("Ошибка: Ошибка выполнения функции: "))) << shown[5].toStdString();
    EXPECT_EQ(shown[6], shown[5]) << "no expression: the memo stays";

    // No run in progress: nothing changes.
    w.Host = nullptr;
    form->MemoResult->setPlainText(QStringLiteral("before"));
    EXPECT_EQ(evaluate(QStringLiteral("1 + 1")), QStringLiteral("before"));
    // Owned by something that is no script editor: nothing either.
    QWidget other;
    // The owner is a plain QWidget that does not implement IScriptEditor, so no script can be
    // reached from it and the memo stays empty.
    auto *stray = new TEvaluateForm(&other);
    stray->EditName->setText(QStringLiteral("1 + 1"));
    stray->ActionEnter->trigger();
    EXPECT_EQ(stray->MemoResult->toPlainText(), QString());

    // QPointer turns null by itself when the object is destroyed, so the test can ask about the
    // window after its deletion without touching it.
    QPointer<TEvaluateForm> guard(form);
    form->show();
    QTest::keyClick(form->EditName, Qt::Key_Escape);
    // A widget deleted on close is only marked for deletion, and the event loop does the rest. No
    // loop runs here, so the pending deletions are delivered by hand.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull()) << "frees itself when closed";
}

// ---- Search, replace and confirmation dialogs ------------------------------------------

TEST_F(ScriptEditorPiecesTest, SearchDialogOptionsAndHistory)
{
    TTextSearchDialog dlg;
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Поиск:"));
    EXPECT_EQ(dlg.Label1->text(), QStringLiteral("Искать строку:"));
    EXPECT_EQ(dlg.gbSearchOptions->title(), QStringLiteral("Опции"));
    EXPECT_EQ(dlg.cbSearchCaseSensitive->text(), QStringLiteral("Различать регистры"));
    EXPECT_EQ(dlg.cbSearchWholeWords->text(), QStringLiteral("Только целые слова"));
    EXPECT_EQ(dlg.cbSearchFromCursor->text(), QStringLiteral("С текущей позиции"));
    EXPECT_EQ(dlg.cbSearchSelectedOnly->text(), QStringLiteral("Выделенное только"));
    EXPECT_EQ(dlg.cbRegularExpression->text(), QStringLiteral("Регулярные выражения"));
    EXPECT_EQ(dlg.rgSearchDirection->title(), QStringLiteral("Направление"));
    EXPECT_TRUE(dlg.btnOK->isDefault());
    EXPECT_TRUE(dlg.kwFormSaver1->RestorePosOnly);
    EXPECT_FALSE(dlg.SearchBackwards());

    QStringList twelve;
    for (int i = 1; i <= 12; ++i)
        twelve << QStringLiteral("t%1").arg(i);
    dlg.SetSearchText(QStringLiteral("t3"));
    // The list ends with a line break. The count of 12 shows that this does not add an empty
    // entry.
    dlg.SetSearchTextHistory(twelve.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
    EXPECT_EQ(dlg.cbSearchText->count(), 12);
    EXPECT_EQ(dlg.SearchText(), QStringLiteral("t3")) << "setting the history keeps the text";
    // The drop-down keeps the 12 lines it was given, but the history read back is cut to the first
    // ten, here t1 to t10.
    EXPECT_EQ(dlg.SearchTextHistory(), twelve.mid(0, 10).join(QStringLiteral("\r\n")));

    dlg.SetSearchCaseSensitive(true);
    dlg.SetSearchRegularExpression(true);
    // The answer is queued first and carried out by execModal on the dialog it runs, so it has to
    // be pushed before the call. The cast is valid because that dialog is the one passed to
    // execModal.
    kw::widgets::pushModalAnswer([](QDialog *d) {
        auto *s = static_cast<TTextSearchDialog *>(d);
        EXPECT_TRUE(s->cbSearchCaseSensitive->isChecked());
        s->rbBackward->click();
        s->cbSearchWholeWords->click();
        kw::widgets::clickButton(d, QStringLiteral("Принять"));
    });
    EXPECT_EQ(kw::widgets::execModal(&dlg), QDialog::Accepted);
    EXPECT_TRUE(dlg.SearchBackwards());
    EXPECT_TRUE(dlg.SearchWholeWords());
    EXPECT_TRUE(dlg.SearchRegularExpression());
    // The same text again: one entry, at the top.
    QStringList expected = twelve;
    // The accepted text t3 was at index 2 and moves to the front, which gives t3, t1, t2, t4 and
    // so on. Cut to ten, the history now ends with t10.
    expected.move(2, 0);
    EXPECT_EQ(dlg.SearchTextHistory(), expected.mid(0, 10).join(QStringLiteral("\r\n")));
    EXPECT_EQ(dlg.SearchText(), QStringLiteral("t3"));
    kw::widgets::pushModalAnswer([](QDialog *d) {
        static_cast<TTextSearchDialog *>(d)->rbForward->click();
        kw::widgets::clickButton(d, QStringLiteral("Принять"));
    });
    EXPECT_EQ(kw::widgets::execModal(&dlg), QDialog::Accepted);
    EXPECT_FALSE(dlg.SearchBackwards());
    // Accepting t3 again while it is already at the top leaves the order as it was.
    EXPECT_EQ(dlg.SearchTextHistory(), expected.mid(0, 10).join(QStringLiteral("\r\n")));

    // A new text goes first; an empty one or a cancelled dialog changes nothing.
    dlg.SetSearchText(QStringLiteral("new"));
    // The dialog is accepted here without a click on its button, so the history update must depend
    // on the result and not on the button.
    kw::widgets::pushModalResult(QDialog::Accepted);
    kw::widgets::execModal(&dlg);
    EXPECT_TRUE(dlg.SearchTextHistory().startsWith(QStringLiteral("new\r\nt3\r\nt1\r\n")));
    const QString before = dlg.SearchTextHistory();
    // Cancelling returns without recording, so "other" must not show up in the history.
    dlg.SetSearchText(QStringLiteral("other"));
    kw::widgets::pushModalAnswer([](QDialog *d) { kw::widgets::clickButton(d, QStringLiteral("Отмена")); });
    EXPECT_EQ(kw::widgets::execModal(&dlg), QDialog::Rejected);
    dlg.SetSearchText(QString());
    kw::widgets::pushModalResult(QDialog::Accepted);
    kw::widgets::execModal(&dlg);
    EXPECT_EQ(dlg.SearchTextHistory(), before);
    dlg.SetSearchTextHistory(QString());
    // An empty history means no entries at all, not one empty line.
    EXPECT_EQ(dlg.cbSearchText->count(), 0);
}

// The replace dialog carries on the search text's history and adds one of its own for the
// replacement. Each is updated by the same rule when the dialog is accepted.
TEST_F(ScriptEditorPiecesTest, ReplaceDialogKeepsBothHistories)
{
    TTextReplaceDialog dlg;
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Замена текста"));
    EXPECT_EQ(dlg.Label2->text(), QStringLiteral("Заменить на:"));
    dlg.SetSearchTextHistory(QStringLiteral("a\r\nb"));
    dlg.SetReplaceTextHistory(QStringLiteral("x\r\ny\r\nz"));
    kw::widgets::pushModalAnswer([](QDialog *d) {
        auto *r = static_cast<TTextReplaceDialog *>(d);
        r->cbSearchText->setEditText(QStringLiteral("b"));
        r->cbReplaceText->setEditText(QStringLiteral("w"));
        kw::widgets::clickButton(d, QStringLiteral("Принять"));
    });
    EXPECT_EQ(kw::widgets::execModal(&dlg), QDialog::Accepted);
    EXPECT_EQ(dlg.SearchText(), QStringLiteral("b"));
    EXPECT_EQ(dlg.ReplaceText(), QStringLiteral("w"));
    // "b" was already second and moves up, whereas "w" is new to the replacement list and pushes
    // the others down.
    EXPECT_EQ(dlg.SearchTextHistory(), QStringLiteral("b\r\na"));
    EXPECT_EQ(dlg.ReplaceTextHistory(), QStringLiteral("w\r\nx\r\ny\r\nz"));
    QStringList twelve;
    for (int i = 0; i < 12; ++i)
        twelve << QString::number(i);
    // A plain line feed is accepted between entries as well. Reading back gives CR LF and no more
    // than ten entries.
    dlg.SetReplaceTextHistory(twelve.join(QStringLiteral("\n")));
    EXPECT_EQ(dlg.ReplaceTextHistory().split(QStringLiteral("\r\n")).size(), 10);
}

TEST_F(ScriptEditorPiecesTest, ConfirmDialogAnswersAndOneInstance)
{
    // The dialog is shared through a global pointer that is null until the first
    // GetConfirmReplaceDialog call. Other tests using it have to free it, or this check would fail
    // when run after them.
    EXPECT_EQ(ConfirmReplaceDialog, nullptr);
    TConfirmReplaceDialog *dlg = GetConfirmReplaceDialog();
    EXPECT_EQ(ConfirmReplaceDialog, dlg);
    EXPECT_EQ(GetConfirmReplaceDialog(), dlg);
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Подтвердите замену"));
    EXPECT_FALSE(dlg->Image->pixmap().isNull());
    EXPECT_TRUE(dlg->lblConfirmation->wordWrap());
    EXPECT_TRUE(dlg->btnReplace->isDefault());
    // The arguments are the allowed area, the x position of the found text, the top and bottom of
    // its line, and the text to show.
    dlg->PrepareShow(QRect(0, 0, 2000, 2000), 10, 10, 26, QStringLiteral("old text"));
    EXPECT_EQ(dlg->lblConfirmation->text(), QStringLiteral("Заменить это вхождение \"old text\"?"));
    // The second text is much longer, yet the dialog must not grow: the label wraps its words. The
    // placement is worked out from this size, so it has to be stable.
    const QSize size = dlg->size();
    dlg->PrepareShow(QRect(0, 0, 2000, 2000), 10, 10, 26, QStringLiteral("a much longer text to replace with care"));
    EXPECT_EQ(dlg->size(), size) << "the size stays";

    struct Answer
    {
        const char *button;
        int result;
    } answers[] = {{"Да", mrYes}, {"Нет", mrNo}, {"Отмена", mrCancel}, {"Да для всех", mrYesToAll}};
    // The same dialog object is run again for each answer, so finishing with a button must leave
    // it usable for the next question.
    for (const Answer &a : answers) {
        const QString caption = QString::fromUtf8(a.button);
        kw::widgets::pushModalAnswer([caption](QDialog *d) { kw::widgets::clickButton(d, caption); });
        EXPECT_EQ(kw::widgets::execModal(dlg), a.result) << a.button;
    }
    // Leaving by Escape or by closing the window counts as Cancel, not as No. A replace loop would
    // stop on the first and go on with the next match on the second.
    kw::widgets::pushModalAnswer([](QDialog *d) { QTest::keyClick(d, Qt::Key_Escape); });
    EXPECT_EQ(kw::widgets::execModal(dlg), mrCancel);
    kw::widgets::pushModalAnswer([](QDialog *d) { d->close(); });
    EXPECT_EQ(kw::widgets::execModal(dlg), mrCancel);

    FreeConfirmReplaceDialog();
    EXPECT_EQ(ConfirmReplaceDialog, nullptr);
    // Freeing a second time, when there is no dialog any more, must do nothing.
    FreeConfirmReplaceDialog();
    delete new TConfirmReplaceDialog();   // another instance leaves the pointer alone
    EXPECT_EQ(ConfirmReplaceDialog, nullptr);
}

TEST_F(ScriptEditorPiecesTest, ConfirmDialogIsPlacedBesideTheFoundText)
{
    TConfirmReplaceDialog dlg;
    // The expected positions are worked out from the measured frame, title bar included if there
    // is one, because its size depends on the platform and font.
    const int w = dlg.frameGeometry().width();
    const int h = dlg.frameGeometry().height();
    // The area is three dialogs wide, so a dialog at x 150 fits without being moved. Two thirds of
    // the height is 50 + 600 * 2 / 3 = 450.
    const QRect area(100, 50, 3 * w, 600);   // two thirds: y 450
    // Below the line means y2 + 4, so 116 gives 120. Above means y1 - h - 4. The choice depends on
    // y2: 456 is past 450 and goes above, while 450 is still on the limit and goes below, at 454.
    // In an area 41 pixels too narrow, the dialog sticks out by 41 / 2 = 20 on the left, so its
    // left edge is at 80.
    struct Case
    {
        const char *what;
        QRect area;
        int x, y1, y2;
        int left, top;
    } cases[] = {
        {"narrower: at X, below the line", area, 150, 100, 116, 150, 120},
        {"at the right edge: moved left", area, area.left() + area.width() - 10, 100, 116,
         area.left() + area.width() - w, 120},
        {"wider than the area: centred", QRect(100, 50, w - 41, 600), 150, 100, 116, 100 - 41 / 2, 120},
        {"as wide as the area: centred", QRect(100, 50, w, 600), 150, 100, 116, 100, 120},
        {"low in the area: above the line", area, 150, 440, 456, 150, 440 - h - 4},
        {"on the two-thirds line: below", area, 150, 434, 450, 150, 454},
    };
    for (const Case &c : cases) {
        dlg.PrepareShow(c.area, c.x, c.y1, c.y2, QStringLiteral("x"));
        EXPECT_EQ(dlg.frameGeometry().topLeft(), QPoint(c.left, c.top)) << c.what;
    }
}

// ---- As a script writer ----------------------------------------------------------------

TEST_F(ScriptEditorPiecesTest, ScriptWriterBrowsesCompletesEvaluatesAndReplaces)
{
    InstallScriptHost();
    ScriptHostWindow w;
    w.Panel->FillFromEngine();
    w.show();

    // The program's library with its descriptions.
    TVirtualStringTree *functions = w.Panel->TreeFunctions;
    // The search also focuses the node it finds. The next lines rely on that when they read
    // FocusedNode and the memo filled by the focus change.
    ASSERT_NE(functions->IncrementalSearch(QStringLiteral("CorrectBarCode")), nullptr);
    const TScriptTreeNode *compare = node(functions, functions->FocusedNode());
    EXPECT_FALSE(compare->Extra.isEmpty()) << compare->FullText.toStdString();
    EXPECT_TRUE(w.Panel->MemoComments->toPlainText().startsWith(compare->FullText + QStringLiteral("\n\n")));
    EXPECT_NE(topNode(w.Panel->TreeClasses, QStringLiteral("TStringList")), nullptr);

    // A script is written with completion, run and paused at a line, and a variable looked at.
    w.Text->setPlainText(QStringLiteral("var\n  L: TStringList;\n  N: Integer;\nbegin\n  L := TStringList.Create;\n  L."));
    QTextCursor c = w.Text->textCursor();
    c.movePosition(QTextCursor::End);
    w.Text->setTextCursor(c);
    auto *scp = new TCompletionProposal(w.Text);
    scp->SetEditor(w.Text);
    w.Panel->SetupCompletion(scp);
    // The keys below are meant for the text, so the window is activated and the focus change
    // processed before the first one is sent.
    w.activateWindow();
    w.Text->setFocus();
    QApplication::processEvents();
    QTest::keyClick(w.Text, Qt::Key_Space, Qt::ControlModifier);
    ASSERT_TRUE(scp->Active());
    // TStrings is listed before TStringList: only the class's own members are offered.
    QStringList offered;
    for (int i : scp->ShownItems())
        offered << scp->InsertList[i];
    EXPECT_TRUE(offered.contains(QStringLiteral("Sorted"))) << offered.join(u',').toStdString();
    EXPECT_FALSE(offered.contains(QStringLiteral("Add")));
    QTest::keyClicks(w.Text, QStringLiteral("Sorte"));
    ASSERT_TRUE(scp->Active());
    // Tab accepts the chosen line just as Return does in the proposal test, and closes the list.
    QTest::keyClick(w.Text, Qt::Key_Tab);
    EXPECT_FALSE(scp->Active());
    QTest::keyClicks(w.Text, QStringLiteral(" := True; L.Add('x'); L.Add('y');"));
    // Return comes before each line because the caret still stands at the end of the one before.
    // The finished script has nine lines.
    for (const char *line : {"  N := L.Count;", "  N := N + 1;", "end."}) {
        QTest::keyClick(w.Text, Qt::Key_Return);
        QTest::keyClicks(w.Text, QString::fromUtf8(line));
    }
    EXPECT_TRUE(w.Text->toPlainText().contains(QStringLiteral("  L.Sorted := True; L.Add('x'); L.Add('y');")));

    TMyFastScript host;
    host.Lines = w.Text->toPlainText().split(u'\n');
    w.Host = &host;
    auto *form = new TEvaluateForm(&w);
    form->EditName->setText(QStringLiteral("N"));
    host.OnRunLine = [&](TfsScript *, const QString &, int line, int) {
        if (line == 8)
            form->ActionEnterExecute();
    };
    ASSERT_TRUE(host.Compile()) << host.ErrorMsg.toStdString() << host.ErrorPos.toStdString();
    host.Execute();
    EXPECT_EQ(host.ErrorMsg, QString());
    EXPECT_EQ(form->MemoResult->toPlainText(), QStringLiteral("2"));
    // The host is declared after the window and is destroyed first, so the window must not keep
    // pointing at it.
    w.Host = nullptr;

    // Find, then replace "L." with confirmation: yes, no, then yes for the rest.
    TTextSearchDialog search(&w);
    kw::widgets::pushModalAnswer([](QDialog *d) {
        static_cast<TTextSearchDialog *>(d)->cbSearchText->setEditText(QStringLiteral("Count"));
        kw::widgets::clickButton(d, QStringLiteral("Принять"));
    });
    ASSERT_EQ(kw::widgets::execModal(&search), QDialog::Accepted);
    EXPECT_FALSE(w.Text->document()->find(search.SearchText()).isNull());

    TTextReplaceDialog replace(&w);
    kw::widgets::pushModalAnswer([](QDialog *d) {
        auto *r = static_cast<TTextReplaceDialog *>(d);
        r->cbSearchText->setEditText(QStringLiteral("L."));
        r->cbReplaceText->setEditText(QStringLiteral("List."));
        r->cbSearchCaseSensitive->click();
        kw::widgets::clickButton(d, QStringLiteral("Принять"));
    });
    ASSERT_EQ(kw::widgets::execModal(&replace), QDialog::Accepted);
    // One answer for each question expected. The text has four matches: L.Sorted is replaced, the
    // first L.Add is kept, and the answer at the second L.Add also covers L.Count, which is no
    // longer asked about.
    for (const char *answer : {"Да", "Нет", "Да для всех"}) {
        const QString caption = QString::fromUtf8(answer);
        kw::widgets::pushModalAnswer([caption](QDialog *d) { kw::widgets::clickButton(d, caption); });
    }
    QTextCursor at(w.Text->document());
    bool all = false;
    int asked = 0;
    for (;;) {
        // The search goes on from the cursor. After a replacement that is behind the new text, and
        // after a No it is behind the selected match, so no match is offered twice and the loop
        // comes to an end.
        at = w.Text->document()->find(replace.SearchText(), at, QTextDocument::FindCaseSensitively);
        if (at.isNull())
            break;
        // Yes is the default, so once "all" is set the dialog is passed over and the match is
        // replaced straight away.
        int answer = mrYes;
        if (!all) {
            TConfirmReplaceDialog *confirm = GetConfirmReplaceDialog();
            w.Text->setTextCursor(at);
            // cursorRect is in viewport coordinates, while PrepareShow places a top-level window.
            // The line and the visible area are therefore both mapped to the screen first.
            const QRect line = w.Text->cursorRect(at);
            const QPoint top = w.Text->viewport()->mapToGlobal(line.topLeft());
            confirm->PrepareShow(QRect(w.Text->viewport()->mapToGlobal(QPoint(0, 0)), w.Text->viewport()->size()),
                                 top.x(), top.y(), top.y() + line.height(), at.selectedText());
            answer = kw::widgets::execModal(confirm);
            ++asked;
        }
        if (answer == mrYesToAll)
            all = true;
        // The answer that switches "all" on also replaces the match it was given for. No leaves
        // the match alone, and anything else, such as Cancel, ends the loop.
        if (answer == mrYes || answer == mrYesToAll)
            at.insertText(replace.ReplaceText());
        else if (answer != mrNo)
            break;
    }
    // Destroys the shared dialog so that the global pointer is null again for tests that expect it
    // so.
    FreeConfirmReplaceDialog();
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(w.Text->toPlainText(),
              QStringLiteral("var\n  L: TStringList;\n  N: Integer;\nbegin\n  L := TStringList.Create;\n"
                             "  List.Sorted := True; L.Add('x'); List.Add('y');\n  N := List.Count;\n  N := N + 1;\nend."));
    EXPECT_EQ(replace.ReplaceTextHistory(), QStringLiteral("List."));
}

}  // namespace

// The tree's single column is as wide as its texts as painted: a long
// declaration (with its kind word after it) and a bold group or class name
// (with its ancestor) are shown whole, the rest reached by scrolling.
TEST_F(ScriptEditorPiecesTest, LongDeclarationsAreNotCut)
{
    ScriptHostWindow w;
    fill(w);
    // Widths depend on the layout and on the size of the viewport, so the window has to be shown
    // and its events processed before measuring.
    w.show();
    QApplication::processEvents();
    TVirtualStringTree *functions = w.Panel->TreeFunctions;
    TVirtualStringTree *classes = w.Panel->TreeClasses;
    TVirtualNode *group = topNode(functions, QStringLiteral("KwRefWidthCheckWithACategoryNameLongerThanAnyColumn"));
    ASSERT_NE(group, nullptr);
    TVirtualNode *decl = functions->GetFirstChild(group);
    ASSERT_NE(decl, nullptr);
    struct Case
    {
        TVirtualStringTree *tree;
        TVirtualNode *node;
        // Group and class names are painted bold and bold text is wider, so each case has to be
        // measured with the font it is drawn in.
        bool bold;
        const char *staticText;
    } cases[] = {
        {functions, group, true, ""},
        {functions, decl, false, "function"},
        {classes, topNode(classes, QStringLiteral("TKwRefChild")), true, "class(TKwRefBase)"},
    };
    for (const Case &c : cases) {
        ASSERT_NE(c.node, nullptr);
        // Each tree is made the current tab before measuring, as a page that is hidden may not
        // have been laid out yet.
        w.Panel->PageControl->setCurrentWidget(c.tree);
        QApplication::processEvents();
        QFont font = c.tree->font();
        font.setBold(c.bold);
        const QString name = node(c.tree, c.node)->Name;
        int painted = QFontMetrics(font).horizontalAdvance(name);
        // The static text is measured with the tree's normal font even behind a bold name. A
        // category has none, so nothing is added for it.
        if (*c.staticText)
            painted += QFontMetrics(c.tree->font()).horizontalAdvance(QString::fromUtf8(c.staticText));
        const QRect cell = c.tree->GetDisplayRect(c.node, 0);
        // This is only a lower limit. The cell may be wider, since margins and gaps are not part
        // of the sum.
        EXPECT_GE(cell.width(), painted) << qPrintable(name);
        EXPECT_GT(c.tree->columnWidth(0), c.tree->viewport()->width()) << "wider than the view: it scrolls";
    }
    // Collapsing the long group gives the width back to what is still shown.
    const int wide = functions->columnWidth(0);
    // The loop ended on the class tree, so the function tree has to be brought to the front again
    // for its new width to be worked out.
    w.Panel->PageControl->setCurrentWidget(functions);
    functions->FullCollapse();
    QApplication::processEvents();
    // After collapsing, the long category name is still shown but its longer declaration is not,
    // so the column must become narrower than before.
    EXPECT_LT(functions->columnWidth(0), wide);
}
