/*
 * Lets the user edit one moment as separate date and time fields in a modal dialog. QueryDateTime
 * splits the caller's value over the two editors and joins them again on acceptance; after a
 * cancel the value is untouched.
 */
#include "core/QueryDateTimeUnit.h"

#include "core/kwMessageUnit.h"

#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimeEdit>

TQueryDateTimeForm::TQueryDateTimeForm(QWidget *parent)
    : QueryDialogBase(QStringLiteral("Укажите дату:"), QStringLiteral("Введите дату и время:"), parent)
{
    auto *l = new QHBoxLayout(Editors);
    l->setContentsMargins(0, 0, 0, 0);
    EditDate = kw::detail::makeDateEdit(Editors);
    EditDate->setObjectName(QStringLiteral("EditDate"));
    EditTime = new QTimeEdit(Editors);
    EditTime->setObjectName(QStringLiteral("EditTime"));
    EditTime->setDisplayFormat(QStringLiteral("hh:mm:ss"));
    Button1 = new QPushButton(QStringLiteral("Текущие"), Editors);
    l->addWidget(EditDate);
    l->addWidget(EditTime);
    l->addWidget(Button1);
    connect(Button1, &QPushButton::clicked, this, [this] {
        // The clock is read once for both fields. Two readings around midnight could pair the old
        // date with the new time, a whole day off.
        const QDateTime now = QDateTime::currentDateTime();
        EditDate->setDate(now.date());
        EditTime->setTime(now.time());
    });
}

bool QueryDateTime(TDateTime &pDateTime, const QString &pCaption, const QString &pLabCap)
{
    TQueryDateTimeForm form;
    // Only "?" keeps the form's default texts, so an empty caption is applied as given.
    if (pCaption != QLatin1String("?"))
        form.setWindowTitle(pCaption);
    if (pLabCap != QLatin1String("?"))
        form.LabCap->setText(pLabCap);
    const QDateTime dt = kw::detail::dateTimeFromDays(pDateTime);
    form.EditDate->setDate(dt.date());
    form.EditTime->setTime(dt.time());
    form.EditDate->setFocus();
    kw::detail::centreOnDialogScreen(&form);
    if (kw::detail::showModal(&form) != 1)
        return false;
    // Unlike the interval query, this one keeps the time of day from the second editor.
    pDateTime = kw::detail::daysFromDateTime(QDateTime(form.EditDate->date(), form.EditTime->time()));
    return true;
}
