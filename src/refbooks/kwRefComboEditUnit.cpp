/*
 * Turns a combo edit into a picker of a reference book's row. Binding hangs a helper and the
 * book's element on the edit, and the other functions find the element again through GetElement,
 * so no separate link has to be kept. The helper handles the input: a click hands the typed text
 * to the element as a filter and opens the pick window, while a key that may change the text drops
 * the chosen id. RefreshComboEditText works the other way and shows the element's id as text and
 * colours.
 */
#include "refbooks/kwRefComboEditUnit.h"

#include "core/kwControls.h"
#include "core/kwStringUtils.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/ComboEdit.h"
#include "refbooks/kwRefText.h"

#include <QKeySequence>
#include <QLineEdit>
#include <QToolButton>

namespace {

using kw::refbooks::text;

// Accepts the combo edit itself or a direct child of it; any other sender, null included, gives
// nullptr.
TComboEdit *comboOf(QObject *Sender)
{
    if (auto *combo = qobject_cast<TComboEdit *>(Sender))
        return combo;
    return Sender ? qobject_cast<TComboEdit *>(Sender->parent()) : nullptr;
}

// Keys that move the caret or leave the text as it is.
bool keepsChoice(int key, Qt::KeyboardModifiers shift)
{
    switch (key) {
    case Qt::Key_Escape:
    case Qt::Key_End:
    case Qt::Key_Home:
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down:
    // A modifier pressed alone, and keys that type nothing.
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        return true;
    default:
        break;
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return true;
    // Copying and selecting do not change the text.
    const QKeyCombination combination(shift, Qt::Key(key));
    // keyBindings gives the platform's own shortcuts, so Ctrl+C keeps the choice where it means
    // Copy. Pasting and cutting are not listed and therefore count as changes.
    for (QKeySequence::StandardKey k : {QKeySequence::Copy, QKeySequence::SelectAll})
        if (QKeySequence::keyBindings(k).contains(QKeySequence(combination)))
            return true;
    return false;
}

}  // namespace

TComboeditClassHelper::TComboeditClassHelper(TComboEdit *AOwner, bool CanUseEnter)
    : QObject(AOwner), FCanUseEnter(CanUseEnter)
{
}

void TComboeditClassHelper::OnClickEvent(QObject *Sender)
{
    TComboEdit *combo = comboOf(Sender);
    // An edit without an element raises an error here, so the lines below can use the pointer
    // unchecked.
    TkwRefElement *element = GetElement(combo, true);
    element->SetFilterStringLine(1, combo->text());
    element->SelectDialog();
}

void TComboeditClassHelper::OnKeyDown(QObject *Sender, int &Key, Qt::KeyboardModifiers Shift)
{
    TComboEdit *combo = comboOf(Sender);
    if (!combo)
        return;
    if (FCanUseEnter && (Key == Qt::Key_Return || Key == Qt::Key_Enter)) {
        // A zero key swallows Enter, so the press that opens the pick window is not handled by the
        // edit as well.
        Key = 0;
        combo->DoClick();
        return;
    }
    // When the text cannot be typed into, or the key leaves it as it is, the chosen id must stay.
    if (!combo->DirectInput() || combo->isReadOnly() || keepsChoice(Key, Shift))
        return;
    TkwRefElement *element = GetElement(combo, true);
    // The first typed letter clears the id; later ones find it empty and do not call SetID again.
    if (!element->ID().isEmpty())
        element->SetID(QString());
    combo->SetFontUnderline(true);
    combo->SetFontColor(clHotLight);
    combo->update();
}

TkwRefElement *BindElementToComboEdit(TComboEdit *ComboEdit, const TkwRefElementClass &ElementClass,
                                      const QString &DefaultSelectFilterAction, TNotifyEvent OnSetID,
                                      TNotifyEvent OnSetIDDetail, bool CanUseEnter)
{
    // Both arguments are checked before anything is attached, so a refused call leaves the edit as
    // it was.
    if (!ComboEdit)
        throw kw::Exception(text(u"Comboedit не назначен"));
    if (!ElementClass)
        throw kw::Exception(text(u"ElementClass не назначен"));
    auto *helper = new TComboeditClassHelper(ComboEdit, CanUseEnter);
    QObject::connect(ComboEdit, &TComboEdit::buttonClicked, helper, [helper, ComboEdit] {
        helper->OnClickEvent(ComboEdit);
    });
    QObject::connect(ComboEdit, &TComboEdit::doubleClicked, helper, [helper, ComboEdit] {
        helper->OnClickEvent(ComboEdit);
    });
    // OnKeyDown is a plain callback, not a signal, so Qt does not disconnect it when the helper is
    // destroyed; the guarded pointer makes it do nothing then.
    QPointer<TComboeditClassHelper> guard(helper);
    ComboEdit->OnKeyDown = [guard](QObject *Sender, int &Key, Qt::KeyboardModifiers Shift) {
        if (guard)
            guard->OnKeyDown(Sender, Key, Shift);
    };
    ComboEdit->SetButtonFlat(true);
    ComboEdit->setCursor(Qt::PointingHandCursor);
    ComboEdit->SetDirectInput(true);
    ComboEdit->SetEllipsisGlyph();
    ComboEdit->setText(QString());
    ComboEdit->SetButtonKey(QKeySequence(Qt::Key_Down));
    ComboEdit->SetButtonKeepsColors(true);
    TkwRefElement *element = ElementClass.Create(ComboEdit);
    // The callbacks are in place before the caller receives the element, and so before the caller
    // can set its first id.
    element->OnSetID = std::move(OnSetID);
    element->OnSetIDDetail = std::move(OnSetIDDetail);
    element->SetDefaultSelectFilterAction(DefaultSelectFilterAction);
    return element;
}

void RefreshComboEditText(TComboEdit *ComboEdit)
{
    TkwRefElement *element = GetElement(ComboEdit, true);
    if (!element->ID().isEmpty()) {
        ComboEdit->SetFontUnderline(false);
        ComboEdit->SetFontColor(clWindowText);
        // An id whose row is gone is kept in the element; only the text tells that it was not
        // found, in the same colours as a valid choice.
        ComboEdit->setText(element->IsValidID() ? element->GetNameValue() : text(u"( Не найдено! )"));
    } else {
        ComboEdit->setText(QString());
        ComboEdit->SetFontUnderline(true);
        ComboEdit->SetFontColor(clHotLight);
    }
}

TkwRefElement *GetElement(const QObject *Component, bool Must)
{
    auto *element = FindComponentOfClass<TkwRefElement>(Component);
    if (!element && Must)
        throw kw::Exception(text(u"GetElement: искомый объект типа tkwRefElement не найден"));
    return element;
}

void ReplaceNonDigitsInEdit(QLineEdit *Edit)
{
    if (!Edit)
        return;
    const QString old = Edit->text();
    QString digits = old;
    // Characters are replaced one for one, so the length stays the same and the positions saved
    // below remain valid: "12a4" becomes "1204".
    for (QChar &c : digits)
        if (!IsDigit(c))
            c = QLatin1Char('0');
    // setText below emits the change signal this function is called from. The nested call finds
    // only digits and returns here, which ends the recursion.
    if (digits == old)
        return;
    const int cursor = Edit->cursorPosition();
    const bool selected = Edit->hasSelectedText();
    const int start = Edit->selectionStart();
    const int length = Edit->selectedText().size();
    // selectionStart is the lower end whichever way the selection was made, so a caret standing
    // there means it was made backwards. For characters 1 to 3 selected that way, setSelection(3,
    // -2) restores both the range and the caret at 1.
    const bool caretAtStart = selected && cursor == start;
    Edit->setText(digits);
    if (selected) {
        // Keep the caret at the end of the selection where it was.
        if (caretAtStart)
            Edit->setSelection(start + length, -length);
        else
            Edit->setSelection(start, length);
    } else {
        Edit->setCursorPosition(cursor);
    }
}
