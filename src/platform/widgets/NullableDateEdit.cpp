/*
 * The box has no separate flag for being empty: the minimum date itself is the empty value, and
 * IsNull, Clear, SetDate and Date all work through it. The special value text makes that date look
 * blank. Key presses and the calendar's show event are intercepted so that the user does not meet
 * 1899 when starting from an empty box.
 */
#include "platform/widgets/NullableDateEdit.h"

#include <QCalendarWidget>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>

TNullableDateEdit::TNullableDateEdit(QWidget *parent)
    : QDateEdit(parent)
{
    setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    setMinimumDate(NullDate());
    // The minimum stands for no date and shows as a blank.
    setSpecialValueText(QStringLiteral(" "));
    setCalendarPopup(true);
    // The calendar widget exists only once the popup is enabled, so this must follow
    // setCalendarPopup.
    if (QCalendarWidget *c = calendarWidget())
        c->installEventFilter(this);
    Clear();
}

QDate TNullableDateEdit::NullDate() { return QDate(1899, 12, 30); }

QDate TNullableDateEdit::Date() const { return IsNull() ? QDate() : date(); }

void TNullableDateEdit::SetDate(const QDate &Value)
{
    if (!Value.isValid() || Value <= NullDate())
        Clear();
    else
        setDate(Value);
}

bool TNullableDateEdit::IsNull() const { return date() <= NullDate(); }

void TNullableDateEdit::Clear() { setDate(NullDate()); }

void TNullableDateEdit::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if ((key == Qt::Key_Delete || key == Qt::Key_Backspace) && !IsNull()) {
        const QLineEdit *edit = lineEdit();
        // With only part of the text selected, the key goes to the base class for ordinary
        // editing.
        if (edit && edit->hasSelectedText() && edit->selectedText() == edit->text()) {
            Clear();
            event->accept();
            return;
        }
    }
    if (IsNull() && !event->text().isEmpty() && event->text().at(0).isDigit()) {
        // The date is set before the base class sees the digit, so the digit edits the day of
        // today's date instead of the blank.
        setDate(QDate::currentDate());
        setSelectedSection(QDateTimeEdit::DaySection);
    }
    QDateEdit::keyPressEvent(event);
}

bool TNullableDateEdit::eventFilter(QObject *watched, QEvent *event)
{
    // The popup shows the box's date; an empty box opens the calendar on today.
    if (event->type() == QEvent::Show && IsNull())
        if (auto *c = qobject_cast<QCalendarWidget *>(watched)) {
            const QDate today = QDate::currentDate();
            // Only the visible page moves; the box stays empty until a day is picked.
            c->setCurrentPage(today.year(), today.month());
        }
    return QDateEdit::eventFilter(watched, event);
}
