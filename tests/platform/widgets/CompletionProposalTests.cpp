/*
 * Checks the completion list in two parts: the parser that turns formatted item text into runs,
 * and the popup working on a real text editor. A shortcut or a trigger character makes the
 * proposal call OnExecute, which fills its lists. It then filters them by the word before the
 * cursor while keys still go to the editor, until a key completes the word or closes the list. The
 * fixture counts both callbacks, so the tests can tell how often the list was opened and closed.
 */
#include "platform/widgets/CompletionProposal.h"

#include <QApplication>
#include <QListView>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <gtest/gtest.h>

namespace {

// Flattens the runs into one line of text, colour, flags and column per run, so that a failing
// case prints readably. A run without a colour of its own shows "-".
QString runsOf(const QString &formatted)
{
    QStringList parts;
    for (const TFormattedRun &r : ParseFormattedText(formatted)) {
        QString flags;
        if (r.Bold)
            flags += u'B';
        if (r.Italic)
            flags += u'I';
        parts << QStringLiteral("%1|%2|%3|%4")
                     .arg(r.Text, r.Color.isValid() ? r.Color.name() : QStringLiteral("-"), flags)
                     .arg(r.Column);
    }
    return parts.join(QStringLiteral(" / "));
}

TEST(CompletionFormatting, CommandsGiveColouredBoldColumnRuns)
{
    // Colour and style stay in force until changed, and each column command raises the column
    // number by one. In the first case "Length" is therefore still blue, but bold and in column 1.
    struct Case
    {
        const char *text, *runs;
    } cases[] = {
        {"\\color{clBlue}function \\column{}\\style{+B}Length\\style{-B}(S: string)    \\color{clGreen}:String",
         "function |#0000ff||0 / Length|#0000ff|B|1 / (S: string)    |#0000ff||1 / :String|#008000||1"},
        {"\\color{clPurple}class\\color{clBlack} \\column{}\\style{+B}TList",
         "class|#800080||0 /  |#000000||0 / TList|#000000|B|1"},
        {"a\\\\b", "a\\b|-||0"},                          // an escaped backslash
        {"\\nothing{x}text", "text|-||0"},               // unknown commands are dropped
        {"50\\% \\color{}x", "50\\% |-||0 / x|-||0"},    // no command; an empty colour is the list's own
        {"\\style{+B+I}x\\style{~B}y", "x|-|BI|0 / y|-|I|0"},
        {"\\color{$000000FF}red", "red|#ff0000||0"},   // colours as the settings store them
    };
    for (const Case &c : cases)
        EXPECT_EQ(runsOf(QString::fromUtf8(c.text)), QString::fromUtf8(c.runs)) << c.text;
    EXPECT_EQ(FormattedPlainText(QStringLiteral("\\color{clNavy}procedure \\column{}\\style{+B}Beep\\style{-B}")),
              QStringLiteral("procedure Beep"));
}

class ProposalFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        edit.resize(400, 300);
        edit.setPlainText(QStringLiteral("begin\n  x := Le"));
        moveToEnd();
        proposal.SetEditor(&edit);
        // With no delay the list opens as soon as the event loop runs, which keeps the trigger
        // test short.
        proposal.TimerInterval = 0;
        proposal.OnExecute = [this](TCompletionProposal *p) {
            ++executed;
            // The two lists run in parallel: an entry of ItemList is what the user sees, the entry
            // at the same index of InsertList is what goes into the text.
            p->InsertList = {QStringLiteral("Length"), QStringLiteral("Low"), QStringLiteral("LeftStr")};
            p->ItemList = {QStringLiteral("\\style{+B}Length"), QStringLiteral("Low"), QStringLiteral("LeftStr(S)")};
        };
        proposal.OnClose = [this](TCompletionProposal *) { ++closed; };
        edit.show();
        edit.setFocus();
        QApplication::processEvents();
    }
    void moveToEnd()
    {
        QTextCursor c = edit.textCursor();
        c.movePosition(QTextCursor::End);
        edit.setTextCursor(c);
    }
    QString lastLine() const { return edit.document()->lastBlock().text(); }
    void ctrlSpace() { QTest::keyClick(&edit, Qt::Key_Space, Qt::ControlModifier); }

    QPlainTextEdit edit;
    // Declared after edit, so it is built once the editor exists and destroyed before it.
    TCompletionProposal proposal{&edit};
    int executed = 0;
    int closed = 0;
};

}  // namespace

TEST_F(ProposalFixture, NarrowsToTheTypedWordAndCompletesWithEnter)
{
    ctrlSpace();
    ASSERT_TRUE(proposal.Active());
    EXPECT_TRUE(proposal.isVisible());
    EXPECT_EQ(executed, 1);
    EXPECT_EQ(proposal.CurrentString(), QStringLiteral("Le"));
    // These are indexes into the full lists. "Le" fits Length and LeftStr, while Low at index 1
    // drops out.
    EXPECT_EQ(proposal.ShownItems(), (QList<int>{0, 2}));
    EXPECT_EQ(lastLine(), QStringLiteral("  x := Le"));   // the shortcut typed nothing

    QTest::keyClick(&edit, Qt::Key_F);
    EXPECT_EQ(proposal.ShownItems(), QList<int>{2});
    QTest::keyClick(&edit, Qt::Key_Backspace);
    EXPECT_EQ(proposal.ShownItems(), (QList<int>{0, 2}));
    QTest::keyClick(&edit, Qt::Key_Down);
    // Position counts the shown items, not the full list: shown item 1 is index 2, so Enter
    // inserts LeftStr, without the "(S)" that is only displayed.
    EXPECT_EQ(proposal.Position(), 1);
    QTest::keyClick(&edit, Qt::Key_Return);
    EXPECT_EQ(lastLine(), QStringLiteral("  x := LeftStr"));
    EXPECT_FALSE(proposal.Active());
    EXPECT_FALSE(proposal.isVisible());
    EXPECT_EQ(closed, 1);
    // Replacing the typed word has to be a single edit, or one undo would leave the line half
    // changed.
    edit.undo();
    EXPECT_EQ(lastLine(), QStringLiteral("  x := Le")) << "one step to undo";
}

TEST_F(ProposalFixture, EndCharactersTabEscapeAndLeavingTheWord)
{
    ctrlSpace();
    QTest::keyClicks(&edit, QStringLiteral("("));
    // "(" completed the name, then was typed after it.
    EXPECT_EQ(lastLine(), QStringLiteral("  x := Length("));
    EXPECT_FALSE(proposal.Active());

    edit.setPlainText(QStringLiteral("L"));
    moveToEnd();
    ctrlSpace();
    ASSERT_TRUE(proposal.Active());
    // A single "L" fits all three names, so Tab takes the first.
    EXPECT_EQ(proposal.ShownItems(), (QList<int>{0, 1, 2}));
    QTest::keyClick(&edit, Qt::Key_Tab);
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("Length"));

    edit.setPlainText(QStringLiteral("L"));
    moveToEnd();
    ctrlSpace();
    QTest::keyClick(&edit, Qt::Key_Escape);
    EXPECT_FALSE(proposal.Active());
    EXPECT_EQ(edit.toPlainText(), QStringLiteral("L"));

    // A word that matches nothing closes the list; so does moving before the word.
    ctrlSpace();
    QTest::keyClick(&edit, Qt::Key_X);
    EXPECT_FALSE(proposal.Active());
    edit.setPlainText(QStringLiteral("a Le"));
    moveToEnd();
    ctrlSpace();
    ASSERT_TRUE(proposal.Active());
    QTest::keyClick(&edit, Qt::Key_Left);
    EXPECT_TRUE(proposal.Active());
    // The first Left put the cursor between L and e, still inside the word. This one reaches the
    // start of the word and the next one passes it, which closes the list.
    QTest::keyClick(&edit, Qt::Key_Left);
    QTest::keyClick(&edit, Qt::Key_Left);
    EXPECT_FALSE(proposal.Active());
    // One close each for the bracket, Tab, Escape, the unmatched X and leaving the word.
    EXPECT_EQ(closed, 5);
}

TEST_F(ProposalFixture, OpensAfterTheTriggerCharacter)
{
    edit.setPlainText(QStringLiteral("L"));
    moveToEnd();
    QTest::keyClicks(&edit, QStringLiteral("."));
    // The list opens from a timer, so the test waits in steps of 10 ms, for about a second at
    // most.
    for (int i = 0; i < 100 && !proposal.Active(); ++i)
        QTest::qWait(10);
    ASSERT_TRUE(proposal.Active());
    EXPECT_EQ(executed, 1);
    // Nothing is typed after the dot yet, so the word is empty and all three items are shown.
    EXPECT_EQ(proposal.CurrentString(), QString());
    EXPECT_EQ(proposal.ShownItems().size(), 3);
    QTest::keyClick(&edit, Qt::Key_Escape);

    // Typing on past the word before the timer fires: nothing opens.
    QTest::keyClicks(&edit, QStringLiteral(".L "));
    // Gives the timer several chances to fire, so that a list opening late would be caught.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    EXPECT_FALSE(proposal.Active());
    EXPECT_EQ(executed, 1);
}

TEST_F(ProposalFixture, ResizingChangesWidthAndLines)
{
    proposal.LinesInWindow = 20;
    ctrlSpace();
    ASSERT_TRUE(proposal.Active());
    EXPECT_EQ(proposal.width(), 500);
    const int twenty = proposal.height();
    // A resize from outside is written back into ListWidth and LinesInWindow. Half the height of
    // 20 lines leaves about 10; the lower bound of 9 leaves room for the frame.
    proposal.resize(620, twenty / 2);
    EXPECT_EQ(proposal.ListWidth, 620);
    EXPECT_LT(proposal.LinesInWindow, 20);
    EXPECT_GE(proposal.LinesInWindow, 9);
    proposal.Deactivate();
    // The new width outlives the closing of the list.
    EXPECT_EQ(proposal.ListWidth, 620);
}
