#pragma once

// The element of the program's notifications (NOTIFY_LOGS): rows are read and
// written back by id through the base element; no edit window.

#include "refbooks/kwRefElementUnit.h"

class TSpravElementNotify : public TkwRefElement
{
    Q_OBJECT
public:
    explicit TSpravElementNotify(QObject *Owner = nullptr);
    QString TableName() const override { return QStringLiteral("NOTIFY_LOGS"); }
    // Every row qualifies unless the macro ShowErrors is set.
    QString SQLText() const override;
    TkwFormClass GetEditFormClass() const override { return {}; }
    TkwFormClass GetSelectFormClass() const override;
    void OnGetValues(QDialog *) override {}
    void OnSetValues(QDialog *) override {}
};
