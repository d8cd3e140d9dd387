#pragma once

// TTMSubscribers (coclass TMSubscribers, interface ITMSubscribers): the
// workstation's subscribers with their exchange-wide counterparty record
// (read-only; the columns of both tables, the repeated ID read as ID and
// ID_1), the subscriber pick window, and the external codes by which an
// outside program knows a subscriber (a subscriber may have several codes,
// a code names one subscriber). The code members need the main data module's
// connection, not the object's dataset.

#include "automation/TMTableObjectUnit.h"

class TTMSubscribers : public TTMTableObject
{
public:
    TTMSubscribers();
    QString className() const override { return QStringLiteral("TTMSubscribers"); }
    void Initialize() override;
    static const kw::TAutoClass &Class();

    static const QString &SQL();

    // The subscriber pick window limited to the role opposite to the
    // workstation's: the chosen id, 0 when cancelled.
    double Select();
    double GetIDByExternalCode(const QString &CODE);
    void SaveExternalCode(const QString &CODE, qint64 ID);
    QString GetExternalCodeByID(qint64 ID);
    kw::Variant GetExternalCodeARRByID(qint64 ID);
    void DeleteExternalCode(const QString &CODE, qint64 ID);
    // The codes joined by Delimeter; empty when the subscriber has none.
    QString GetExternalCodeSTRByID(qint64 ID, const QString &Delimeter);
};
