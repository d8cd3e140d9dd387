#pragma once

// A combo edit as the picker of a reference book.
//
// BindElementToComboEdit creates the book's element owned by the combo edit
// and a TComboeditClassHelper that handles the button, the double click and the
// keys. The element keeps the chosen id; the combo edit shows the chosen row's
// name in the normal text colour, or (no row chosen) an empty or typed search
// text underlined in the hot-light colour. The button, a double click, the
// Down key and (with CanUseEnter) Enter open the book's pick window, narrowed
// to the typed text when no row is chosen. Typing clears the chosen row.
//
//   TkwRefElement *country = BindElementToComboEdit(ui.EditCountry, kwRefElementClass<TCountryElement>());
//   country->SetID(values.AsString("ID_COUNTRY"));     // shows the country's name
//   ...
//   values.SetValue("ID_COUNTRY", country->ID());      // the chosen id, empty for none

#include "refbooks/kwRefElementUnit.h"

#include <QObject>
#include <QString>

class QLineEdit;
class TComboEdit;

class TComboeditClassHelper : public QObject
{
    Q_OBJECT
public:
    explicit TComboeditClassHelper(TComboEdit *AOwner, bool CanUseEnter = true);

    // Enter opens the pick window.
    bool CanUseEnter() const { return FCanUseEnter; }
    void SetCanUseEnter(bool Value) { FCanUseEnter = Value; }

    // The button or a double click: the typed text becomes the first line of the
    // element's FilterString and the pick window opens.
    void OnClickEvent(QObject *Sender);
    // Every key before the combo edit handles it (Key is a Qt::Key; 0 swallows it).
    void OnKeyDown(QObject *Sender, int &Key, Qt::KeyboardModifiers Shift);

private:
    bool FCanUseEnter = true;
};

// Makes the combo edit a picker of the book; returns the new element (owned by
// the combo edit). Raises "Comboedit не назначен" / "ElementClass не назначен".
TkwRefElement *BindElementToComboEdit(TComboEdit *ComboEdit, const TkwRefElementClass &ElementClass,
                                      const QString &DefaultSelectFilterAction = QString(),
                                      TNotifyEvent OnSetID = {}, TNotifyEvent OnSetIDDetail = {},
                                      bool CanUseEnter = true);
template <class T>
T *BindElementToComboEdit(TComboEdit *ComboEdit, const QString &DefaultSelectFilterAction = QString(),
                          TNotifyEvent OnSetID = {}, TNotifyEvent OnSetIDDetail = {}, bool CanUseEnter = true)
{
    return static_cast<T *>(BindElementToComboEdit(ComboEdit, kwRefElementClass<T>(), DefaultSelectFilterAction,
                                                   std::move(OnSetID), std::move(OnSetIDDetail), CanUseEnter));
}

// Shows the element's current row in the combo edit: its GetNameValue, or
// "( Не найдено! )" when the row no longer exists; no row: empty and underlined.
void RefreshComboEditText(TComboEdit *ComboEdit);

// The first element the component owns; none: nullptr, or with Must the error
// "GetElement: искомый объект типа tkwRefElement не найден".
TkwRefElement *GetElement(const QObject *Component, bool Must = true);

// Puts "0" in place of every character that is not a decimal digit, keeping
// the caret and the selection (for code fields, from their change signal).
void ReplaceNonDigitsInEdit(QLineEdit *Edit);
