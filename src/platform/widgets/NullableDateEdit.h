#pragma once
// A date box that may hold no date. Without a date it shows no text; its
// calendar then opens on today's month. Delete or Backspace over the whole
// text clears the date; typing a digit into an empty box starts from today.

#include <QDate>
#include <QDateEdit>

class TNullableDateEdit : public QDateEdit
{
    Q_OBJECT
public:
    explicit TNullableDateEdit(QWidget *parent = nullptr);

    // The date, or a null QDate when the box holds none.
    QDate Date() const;
    // Sets the date; a null or invalid date (or one before the first day the
    // box can show) leaves the box empty.
    void SetDate(const QDate &Value);
    bool IsNull() const;
    void Clear();

    // The day that stands for "no date" (30 December 1899, day 0 of stored dates).
    static QDate NullDate();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
};
