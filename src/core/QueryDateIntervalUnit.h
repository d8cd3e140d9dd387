#pragma once
#include "core/QueryDateUnit.h"

class TQueryDateIntervalForm : public kw::detail::QueryDialogBase
{
    Q_OBJECT
public:
    explicit TQueryDateIntervalForm(QWidget *parent = nullptr);
    QDateEdit *EditMinData = nullptr;
    QDateEdit *EditMaxData = nullptr;
};

// Both dates come back as edited (the first may be later than the second).
bool QueryDateInterval(TDateTime &MinDate, TDateTime &MaxDate, const QString &pCaption = QStringLiteral("?"),
                       const QString &pLabCap = QStringLiteral("?"));
