/*
 * Sends key and mouse events to a TComboEdit and checks its text, its look and the signals it
 * emits. A pressed key goes first to the OnKeyDown handler, which may change it, and after that
 * either clicks the button or is typed into the edit. Signal spies count over a whole test, so
 * each expected count includes the clicks before it.
 */
#include "platform/widgets/ComboEdit.h"

#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

TEST(TComboEdit, ButtonKeyClicksAndOtherKeysType)
{
    TComboEdit edit;
    edit.resize(160, 24);
    edit.show();
    QSignalSpy clicks(&edit, &TComboEdit::buttonClicked);
    QTest::keyClick(&edit, Qt::Key_Down, Qt::AltModifier);
    EXPECT_EQ(clicks.count(), 1);
    // Down without Alt is not the button key, so the count stays at 1.
    QTest::keyClick(&edit, Qt::Key_Down);
    EXPECT_EQ(clicks.count(), 1);
    edit.SetButtonKey(QKeySequence(Qt::Key_F4));
    QTest::keyClick(&edit, Qt::Key_F4);
    EXPECT_EQ(clicks.count(), 2);
    QTest::keyClicks(&edit, QStringLiteral("ab"));
    EXPECT_EQ(edit.text(), QStringLiteral("ab"));
    // The text never runs under the button.
    EXPECT_GE(edit.textMargins().right(), edit.Button()->width());
    // The button has to lie inside the right text margin, give or take two pixels.
    EXPECT_GE(edit.Button()->geometry().left(), edit.width() - edit.textMargins().right() - 2);
}

TEST(TComboEdit, KeyDownHandlerSeesKeysFirstAndMaySwallowThem)
{
    TComboEdit edit;
    QStringList seen;
    edit.OnKeyDown = [&](QObject *sender, int &key, Qt::KeyboardModifiers) {
        EXPECT_EQ(sender, &edit);
        // Pressing Alt+Down sends a key press for Alt as well, which would add an entry to the
        // list.
        if (key == Qt::Key_Alt)  // the modifier's own press
            return;
        seen << QString::number(key);
        // The key is passed by reference, and zero ends its handling, so only "a" arrives in the
        // text.
        if (key == Qt::Key_X)
            key = 0;
    };
    QSignalSpy clicks(&edit, &TComboEdit::buttonClicked);
    QTest::keyClick(&edit, Qt::Key_A, Qt::NoModifier);
    QTest::keyClick(&edit, Qt::Key_X, Qt::NoModifier);
    QTest::keyClick(&edit, Qt::Key_Down, Qt::AltModifier);
    EXPECT_EQ(edit.text(), QStringLiteral("a"));
    EXPECT_EQ(seen, (QStringList{QString::number(Qt::Key_A), QString::number(Qt::Key_X),
                                 QString::number(Qt::Key_Down)}));
    EXPECT_EQ(clicks.count(), 1);
}

TEST(TComboEdit, DirectInputLookAndDoubleClick)
{
    TComboEdit edit;
    edit.resize(160, 24);
    edit.show();
    edit.SetDirectInput(false);
    QTest::keyClicks(&edit, QStringLiteral("ab"));
    EXPECT_EQ(edit.text(), QString());
    EXPECT_TRUE(edit.isReadOnly());
    edit.SetDirectInput(true);
    EXPECT_FALSE(edit.isReadOnly());

    QSignalSpy doubles(&edit, &TComboEdit::doubleClicked);
    QTest::mouseDClick(&edit, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_EQ(doubles.count(), 1);

    edit.SetFontUnderline(true);
    edit.SetFontColor(clRed);
    EXPECT_TRUE(edit.font().underline());
    EXPECT_EQ(edit.palette().color(QPalette::Active, QPalette::Text), QColor(255, 0, 0));
    // clDefault is no colour of its own; it brings back the colour of the application palette.
    edit.SetFontColor(clDefault);
    EXPECT_EQ(edit.palette().color(QPalette::Active, QPalette::Text), QPalette().color(QPalette::Active, QPalette::Text));

    edit.SetButtonFlat(true);
    EXPECT_TRUE(edit.Button()->autoRaise());
    edit.SetButtonKeepsColors(true);
    const QPalette p = edit.Button()->palette();
    EXPECT_EQ(p.color(QPalette::Inactive, QPalette::ButtonText), p.color(QPalette::Active, QPalette::ButtonText));
}
