#pragma once
// Small modal prompts for a date, a date and time, and a date interval.
// Dates are TDateTime values (days since 30 December 1899, the time as the fraction).

#include "platform/rtl/DateTime.h"

#include <QDateTime>
#include <QDialog>

class QDateEdit;
class QTimeEdit;
class QLabel;
class QPushButton;

namespace kw::detail {
QDateTime dateTimeFromDays(double days);
double daysFromDateTime(const QDateTime &dt);
// A dialog with a label, an editor area and the "Принять" / "Отмена" buttons.
class QueryDialogBase : public QDialog
{
public:
    explicit QueryDialogBase(const QString &caption, const QString &label, QWidget *parent = nullptr);
    QLabel *LabCap = nullptr;
    QWidget *Editors = nullptr;
    QPushButton *BtnOk = nullptr;
    QPushButton *BtnCancel = nullptr;
};
QDateEdit *makeDateEdit(QWidget *parent);
}  // namespace kw::detail

class TQueryDateForm : public kw::detail::QueryDialogBase
{
    Q_OBJECT
public:
    explicit TQueryDateForm(QWidget *parent = nullptr);
    QDateEdit *EditData = nullptr;
};

bool QueryDate(TDateTime &pDate, const QString &pCaption = QStringLiteral("?"),
               const QString &pLabCap = QStringLiteral("?"));
