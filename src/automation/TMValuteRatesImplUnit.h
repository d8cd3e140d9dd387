#pragma once

// TTMValuteRates (coclass TMValuteRates): the exchange rates of one currency
// (ID, the currency's id), rows of VALUTA_RATE written back by the key "id".
// The key sweep covers only this currency's rates; SaveToVarArray1 gives the
// same columns-first array as SaveToVarArray.

#include "automation/TMTableObjectUnit.h"

class TTMValuteRates : public TTMTableObject
{
public:
    TTMValuteRates();
    QString className() const override { return QStringLiteral("TTMValuteRates"); }
    void Initialize() override;
    static const kw::TAutoClass &Class();

    static const QString &SQL();

    double ID() const { return double(FID); }
    // Stores the id; an open object shows the new currency's rates at once (the
    // same id leaves it as it is).
    void SetID(qint64 Value);
    // True: refused while ID is 0; otherwise closes, binds and opens again.
    void SetActive(bool Value);
    // The key snapshot of this currency's rates only.
    int CurrentKeysInit(const QString &PrimaryKey);
    kw::Variant SaveToVarArray1();

private:
    void openForID();

    qint64 FID = 0;
};
