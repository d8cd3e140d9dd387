/*
 * Declares a prompt for a date with a time, built on the common query dialog; QueryDateTime takes
 * the value by reference and returns a bool.
 */
#pragma once
#include "core/QueryDateUnit.h"

class TQueryDateTimeForm : public kw::detail::QueryDialogBase
{
    Q_OBJECT
public:
    explicit TQueryDateTimeForm(QWidget *parent = nullptr);
    QDateEdit *EditDate = nullptr;
    QTimeEdit *EditTime = nullptr;
    QPushButton *Button1 = nullptr;  // "Текущие": today and the current time
};

bool QueryDateTime(TDateTime &pDateTime, const QString &pCaption = QStringLiteral("?"),
                   const QString &pLabCap = QStringLiteral("?"));
