#pragma once

// "Статус синхронизации": how far the exchange has come with every enabled
// subscriber and with the exchange server, in each direction: the last change
// number sent or received and when, the last one the other side acknowledged,
// whether the two agree, and the date of the last mail with that partner.
// A read-only reference book.

#include "refbooks/kwRefElementUnit.h"
#include "refbooks/tmspravUnit.h"

class TSpravElementSyncState : public TkwRefElement
{
    Q_OBJECT
public:
    explicit TSpravElementSyncState(QObject *Owner = nullptr);

    QString TableName() const override { return QStringLiteral("SUBSCRIBER"); }
    // The select of the workstation's role (AppSubscriberType); empty for an
    // unknown role.
    QString SQLText() const override;
    TkwFormClass GetEditFormClass() const override { return {}; }
    TkwFormClass GetSelectFormClass() const override;
    void OnGetValues(QDialog *) override {}
    void OnSetValues(QDialog *) override {}
};

class TSpravSyncStateForm : public TSpravForm
{
    Q_OBJECT
public:
    explicit TSpravSyncStateForm(QObject *Owner = nullptr);
    TkwRefElementClass GetElementClass() const override;
};

// The select of the state list for a workstation of that role (0 the exchange
// server, 1 retail, 2 wholesaler, 3 remote manager; empty for another value).
QString SyncStateSQL(int Role);
