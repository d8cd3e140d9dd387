/*
 * Lets the user edit a pair of dates in a modal dialog. QueryDateInterval fills the form from the
 * caller's variables, shows it, and writes both back only when it is accepted.
 */
#include "core/QueryDateIntervalUnit.h"

#include "core/kwMessageUnit.h"

#include <QDateEdit>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

TQueryDateIntervalForm::TQueryDateIntervalForm(QWidget *parent)
    : QueryDialogBase(QStringLiteral("Введите интервал:"), QStringLiteral("Введите даты:"), parent)
{
    // Set before the form is shown, because changing window flags hides a visible window.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    auto *l = new QGridLayout(Editors);
    l->setContentsMargins(0, 0, 0, 0);
    EditMinData = kw::detail::makeDateEdit(Editors);
    EditMinData->setObjectName(QStringLiteral("EditMinData"));
    EditMaxData = kw::detail::makeDateEdit(Editors);
    EditMaxData->setObjectName(QStringLiteral("EditMaxData"));
    l->addWidget(new QLabel(QStringLiteral("Начальная:"), Editors), 0, 0);
    l->addWidget(new QLabel(QStringLiteral("Конечная:"), Editors), 0, 1);
    l->addWidget(EditMinData, 1, 0);
    l->addWidget(EditMaxData, 1, 1);
}

bool QueryDateInterval(TDateTime &MinDate, TDateTime &MaxDate, const QString &pCaption, const QString &pLabCap)
{
    TQueryDateIntervalForm form;
    // "?" stands for "keep the form's own text"; an empty string is a real value and blanks the
    // title.
    if (pCaption != QLatin1String("?"))
        form.setWindowTitle(pCaption);
    if (pLabCap != QLatin1String("?"))
        form.LabCap->setText(pLabCap);
    form.EditMinData->setDate(kw::detail::dateTimeFromDays(MinDate).date());
    form.EditMaxData->setDate(kw::detail::dateTimeFromDays(MaxDate).date());
    kw::detail::centreOnDialogScreen(&form);
    if (kw::detail::showModal(&form) != 1)
        return false;
    // The time of day is dropped: both results are midnight at the start of their day. A caller
    // that wants the last day included must compare with the day after MaxDate.
    MinDate = kw::detail::daysFromDateTime(QDateTime(form.EditMinData->date(), QTime(0, 0)));
    MaxDate = kw::detail::daysFromDateTime(QDateTime(form.EditMaxData->date(), QTime(0, 0)));
    return true;
}
