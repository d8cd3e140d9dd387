// A combo edit bound to a book: what it shows, what typing and the keys do,
// and how the pick window is reached.

#include "RefBookFixture.h"

#include "platform/widgets/ComboEdit.h"
#include "refbooks/kwRefComboEditUnit.h"

#include <QKeyEvent>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace reftest;
using kw::widgets::pushModalAnswer;

namespace {

// Drives a shown combo edit with synthetic key and mouse events and checks the id of the bound
// element, the text and the font. The fixture binds a new element to a new combo for each of its
// tests and counts the id callbacks. Tests that open the pick window queue an answer beforehand,
// because the key press does not return until the dialog is done. The helper here turns a
// kw::Exception into its message, so error texts compare as plain strings; other exception types
// pass through it.
QString messageOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const kw::Exception &e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

// Types the text as a keyboard with those letters would.
void typeText(QWidget *w, const QString &text)
{
    for (QChar c : text) {
        // The letter travels in the event's text, with no key code, so Cyrillic letters need no
        // matching Qt key.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        // sendEvent delivers at once, so the event can live on the stack and its effect can be
        // checked right after the call.
        QCoreApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(w, &release);
    }
}

class RefComboTest : public RefBookTest
{
protected:
    void SetUp() override
    {
        // The base fixture is set up first and torn down last, so the combo and its element live
        // only inside its lifetime.
        RefBookTest::SetUp();
        combo = std::make_unique<TComboEdit>();
        combo->resize(200, 24);
        combo->show();
        element = BindElementToComboEdit<TBookElement>(combo.get(), QStringLiteral("action"),
                                                       [this](QObject *) { ++setIDFired; });
        element->SelectClass = kwFormClass<TBookPickForm>();
    }
    void TearDown() override
    {
        // The element is a child of the combo and is destroyed with it, so the raw pointer is dead
        // from here on.
        combo.reset();
        RefBookTest::TearDown();
    }
    // Answers the pick window: records its calls and picks `id`.
    void pickNext(const QString &id, QStringList *calls)
    {
        // The lambda copies the list pointer, not the list, so the caller's list must still exist
        // when the window opens.
        pushModalAnswer([=](QDialog *d) {
            auto *pick = qobject_cast<TBookPickForm *>(d);
            ASSERT_TRUE(pick);
            *calls << pick->Calls;
            // The id has to be in place before done() ends the dialog, as the caller reads the
            // choice after that.
            pick->ChosenID = id;
            d->done(mrOk);
        });
    }

    std::unique_ptr<TComboEdit> combo;
    // Owned by the combo through the QObject parent; never deleted here.
    TBookElement *element = nullptr;
    int setIDFired = 0;
};

}  // namespace

TEST_F(RefComboTest, BindingPreparesTheComboEdit)
{
    EXPECT_EQ(GetElement(combo.get()), element);
    EXPECT_EQ(element->parent(), combo.get());
    EXPECT_EQ(element->DefaultSelectFilterAction(), QStringLiteral("action"));
    EXPECT_TRUE(combo->ButtonFlat());
    EXPECT_TRUE(combo->DirectInput());
    EXPECT_EQ(combo->ButtonKey(), QKeySequence(Qt::Key_Down));
    EXPECT_EQ(combo->Button()->text(), QStringLiteral("\u2026"));
    EXPECT_EQ(combo->cursor().shape(), Qt::PointingHandCursor);
    auto *helper = combo->findChild<TComboeditClassHelper *>();
    ASSERT_TRUE(helper);
    EXPECT_TRUE(helper->CanUseEnter());

    EXPECT_EQ(messageOf([] { BindElementToComboEdit(nullptr, kwRefElementClass<TBookElement>()); }),
              QStringLiteral("Comboedit не назначен"));
    // A combo that was never bound serves both the missing class and the failed lookup: with false
    // GetElement returns null, by default it raises.
    TComboEdit bare;
    EXPECT_EQ(messageOf([&] { BindElementToComboEdit(&bare, TkwRefElementClass{}); }),
              QStringLiteral("ElementClass не назначен"));
    EXPECT_EQ(GetElement(&bare, false), nullptr);
    EXPECT_EQ(messageOf([&] { GetElement(&bare); }),
              QStringLiteral("GetElement: искомый объект типа tkwRefElement не найден"));
}

TEST_F(RefComboTest, TypingClearsTheChoiceAndUnderlines)
{
    element->SetID(QStringLiteral("1"));
    EXPECT_EQ(combo->text(), QStringLiteral("Россия"));
    EXPECT_FALSE(combo->FontUnderline());
    EXPECT_EQ(combo->FontColor(), clWindowText);
    // Drops whatever the SetID above has counted, so that only the keys below are measured.
    setIDFired = 0;

    // Moving the caret, copying and modifiers keep the choice.
    QTest::keyClick(combo.get(), Qt::Key_Left);
    QTest::keyClick(combo.get(), Qt::Key_Home);
    QTest::keyClick(combo.get(), Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(combo.get(), Qt::Key_Shift);
    EXPECT_EQ(element->ID(), QStringLiteral("1"));
    EXPECT_EQ(setIDFired, 0);

    // Two letters, one callback: the first clears id 1 and replaces the old name, the second finds
    // no id left to clear.
    typeText(combo.get(), QStringLiteral("ан"));
    EXPECT_EQ(element->ID(), QString());
    EXPECT_EQ(setIDFired, 1);
    EXPECT_EQ(combo->text(), QStringLiteral("ан"));
    EXPECT_TRUE(combo->FontUnderline());
    EXPECT_EQ(combo->FontColor(), clHotLight);
}

TEST_F(RefComboTest, EnterOpensThePickerNarrowedToTheTypedText)
{
    QStringList calls;
    typeText(combo.get(), QStringLiteral("Герм"));
    pickNext(QStringLiteral("2"), &calls);
    QTest::keyClick(combo.get(), Qt::Key_Return);
    // No row is chosen yet, so the window gets the typed text and no FindRec call.
    EXPECT_EQ(calls, QStringList{QStringLiteral("SetFilterString Герм")});
    EXPECT_EQ(element->FilterString(), QStringLiteral("Герм"));
    EXPECT_EQ(element->ID(), QStringLiteral("2"));
    EXPECT_EQ(combo->text(), QStringLiteral("Германия"));
    EXPECT_FALSE(combo->FontUnderline());
    EXPECT_EQ(combo->FontColor(), clWindowText);

    // With a chosen row the picker opens on it; Down and a double click open it too.
    calls.clear();
    pickNext(QStringLiteral("3"), &calls);
    QTest::keyClick(combo.get(), Qt::Key_Down);
    // Row 2 was picked above, so the window is asked to find it and the earlier text is not passed
    // again.
    EXPECT_EQ(calls, QStringList{QStringLiteral("FindRec 2")});
    EXPECT_EQ(combo->text(), QStringLiteral("Франция"));
    calls.clear();
    pickNext(QStringLiteral("1"), &calls);
    QTest::mouseDClick(combo.get(), Qt::LeftButton);
    EXPECT_EQ(calls, QStringList{QStringLiteral("FindRec 3")});
    EXPECT_EQ(combo->text(), QStringLiteral("Россия"));
    calls.clear();
    pickNext(QStringLiteral("2"), &calls);
    combo->Button()->click();
    EXPECT_EQ(combo->text(), QStringLiteral("Германия"));
    // Four answers were queued and none is left, so Return, Down, the double click and the button
    // each opened a window.
    EXPECT_EQ(kw::widgets::pendingModalAnswers(), 0);
}

TEST_F(RefComboTest, EnterIsLeftAloneWithoutCanUseEnter)
{
    TComboEdit plain;
    // The last argument switches Enter off for this combo; the fixture's combo has it on.
    auto *e = BindElementToComboEdit(&plain, kwRefElementClass<TBookElement>(), QString(), {}, {}, false);
    static_cast<TBookElement *>(e)->SelectClass = kwFormClass<TBookPickForm>();
    pushModalAnswer([](QDialog *d) { d->done(mrCancel); });
    QTest::keyClick(&plain, Qt::Key_Return);
    // The answer is still waiting, which shows that Return opened no window.
    EXPECT_EQ(kw::widgets::pendingModalAnswers(), 1);
}

TEST_F(RefComboTest, ADeletedRowShowsNotFound)
{
    element->SetID(QStringLiteral("3"));
    EXPECT_EQ(combo->text(), QStringLiteral("Франция"));
    // The row goes away behind the element's back, so the element still holds id 3 and the old
    // name until the refresh.
    apptest::exec(*other, QStringLiteral("delete from BOOK where ID = 3"));
    RefreshComboEditText(combo.get());
    EXPECT_EQ(combo->text(), QStringLiteral("( Не найдено! )"));
    element->SetID(QStringLiteral("3"));
    EXPECT_EQ(combo->text(), QStringLiteral("( Не найдено! )"));
    // The underline marks an empty id. Here an id is set, though its row is missing, so the text
    // stays plain.
    EXPECT_FALSE(combo->FontUnderline());
}

TEST_F(RefComboTest, WritesThroughTheElementRefreshTheText)
{
    element->SetID(QStringLiteral("2"));
    element->SetValue(QStringLiteral("NAME"), QStringLiteral("ФРГ"));
    // The text follows the write itself; the test makes no refresh call.
    element->Update();
    EXPECT_EQ(combo->text(), QStringLiteral("ФРГ"));
}

TEST(RefComboEdit, ReplaceNonDigitsKeepsTheCaretAndSelection)
{
    struct Case
    {
        QString text;
        int cursor, selStart, selLength;
        QString result;
    };
    // Each non-digit becomes one 0, so the length and all positions hold: in "1b3c5" the selection
    // of 3 from position 1 covers "b3c" before and "030" after.
    const Case cases[] = {
        {QStringLiteral("12a45"), 3, -1, 0, QStringLiteral("12045")},
        {QStringLiteral("x9"), 0, -1, 0, QStringLiteral("09")},
        {QStringLiteral("1b3c5"), 0, 1, 3, QStringLiteral("10305")},
        {QStringLiteral("12345"), 2, -1, 0, QStringLiteral("12345")},
    };
    for (const Case &c : cases) {
        QLineEdit edit;
        edit.setText(c.text);
        // A start of -1 means the case has no selection and tests the caret instead.
        if (c.selStart >= 0)
            edit.setSelection(c.selStart, c.selLength);
        else
            edit.setCursorPosition(c.cursor);
        int changes = 0;
        // Connected after setText, so the initial text is not counted.
        QObject::connect(&edit, &QLineEdit::textChanged, [&] { ++changes; });
        ReplaceNonDigitsInEdit(&edit);
        EXPECT_EQ(edit.text(), c.result);
        // The text is set in one go: two letters replaced in "1b3c5" still give one signal, and
        // "12345" gives none.
        EXPECT_EQ(changes, c.text == c.result ? 0 : 1);
        if (c.selStart >= 0) {
            EXPECT_EQ(edit.selectionStart(), c.selStart);
            EXPECT_EQ(edit.selectedText().size(), c.selLength);
        } else {
            EXPECT_EQ(edit.cursorPosition(), c.cursor);
        }
    }
}
