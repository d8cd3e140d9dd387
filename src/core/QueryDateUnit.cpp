/*
 * Converts between day counts and QDateTime, and builds the dialog frame that the query forms fill
 * with their own editors. QueryDate turns the caller's value into a date, shows the form modally
 * and converts the chosen date back. The caller's variable is written only when the dialog ends
 * with 1.
 */
#include "core/QueryDateUnit.h"

#include "core/kwLocalization.h"
#include "core/kwMessageUnit.h"

#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

namespace kw::detail {

namespace {
const QDate kDayZero(1899, 12, 30);
}

QDateTime dateTimeFromDays(double days)
{
    const qint64 ms = qint64(std::llround(days * 86400000.0));
    // Division truncates toward zero, so -1.25 gives day -1 and rest -21600000, which becomes
    // 06:00 on 29 December 1899.
    qint64 day = ms / 86400000;
    qint64 rest = ms % 86400000;
    if (rest < 0) {  // before the day zero the fraction is still the time of day
        rest = -rest;
    }
    return QDateTime(kDayZero.addDays(day), QTime::fromMSecsSinceStartOfDay(int(rest)));
}

double daysFromDateTime(const QDateTime &dt)
{
    const qint64 day = kDayZero.daysTo(dt.date());
    const double frac = dt.time().msecsSinceStartOfDay() / 86400000.0;
    // Before day zero the fraction is subtracted, mirroring dateTimeFromDays: 29 December 1899
    // 06:00 is day -1 with 0.25, giving -1.25 and not -0.75.
    return day >= 0 ? double(day) + frac : double(day) - frac;
}

QueryDialogBase::QueryDialogBase(const QString &caption, const QString &label, QWidget *parent)
    : QDialog(parent)
{
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(8);
    setFont(f);
    setWindowTitle(caption);
    auto *layout = new QVBoxLayout(this);
    LabCap = new QLabel(label, this);
    LabCap->setObjectName(QStringLiteral("LabCap"));
    LabCap->setTextFormat(Qt::PlainText);
    layout->addWidget(LabCap);
    Editors = new QWidget(this);
    layout->addWidget(Editors);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    BtnOk = new QPushButton(kwText::Accept(), this);
    BtnOk->setDefault(true);
    BtnCancel = new QPushButton(kwText::CancelQuery(), this);
    buttons->addWidget(BtnOk);
    buttons->addWidget(BtnCancel);
    layout->addLayout(buttons);
    connect(BtnOk, &QPushButton::clicked, this, [this] { done(1); });
    // The callers compare the result with 1 alone, so 2 counts as a cancel just like closing the
    // window.
    connect(BtnCancel, &QPushButton::clicked, this, [this] { done(2); });
}

QDateEdit *makeDateEdit(QWidget *parent)
{
    auto *e = new QDateEdit(parent);
    e->setCalendarPopup(true);
    e->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    // QDateEdit starts with a minimum in 1752, and an earlier value would not be accepted without
    // this.
    e->setMinimumDate(QDate(100, 1, 1));
    return e;
}

}  // namespace kw::detail

TQueryDateForm::TQueryDateForm(QWidget *parent)
    : QueryDialogBase(QStringLiteral("Укажите дату:"), QStringLiteral("Введите дату:"), parent)
{
    auto *l = new QHBoxLayout(Editors);
    l->setContentsMargins(0, 0, 0, 0);
    EditData = kw::detail::makeDateEdit(Editors);
    EditData->setObjectName(QStringLiteral("EditData"));
    l->addWidget(EditData);
}

bool QueryDate(TDateTime &pDate, const QString &pCaption, const QString &pLabCap)
{
    TQueryDateForm form;
    // "?" is the default argument and means that the form keeps its own text; an empty string
    // really clears it.
    if (pCaption != QLatin1String("?"))
        form.setWindowTitle(pCaption);
    if (pLabCap != QLatin1String("?"))
        form.LabCap->setText(pLabCap);
    form.EditData->setDate(kw::detail::dateTimeFromDays(pDate).date());
    form.EditData->setFocus();
    kw::detail::centreOnDialogScreen(&form);
    if (kw::detail::showModal(&form) != 1)
        return false;
    // The time of day is dropped: 45000.75 comes back as 45000 if the date is left alone.
    pDate = kw::detail::daysFromDateTime(QDateTime(form.EditData->date(), QTime(0, 0)));
    return true;
}
