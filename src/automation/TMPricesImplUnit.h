#pragma once

// The wholesaler's price lists as the trade program keeps them current:
// - TTMPrices (coclass TMPrices): the rows of one price list (ID, the header's
//   id), editable, with the stock amount of the current row (Amount, kept in
//   PRICES_AMOUNT and written at once); the key sweep covers only this list.
// - TTMPricesList (coclass TMPricesList): the price-list headers, editable,
//   and the price-list pick window (Select).
// - TTMProducerPriceRegistryList (coclass TMProducerPriceRegistryList): the
//   headers of the producers' price registry, read-only.

#include "automation/TMTableObjectUnit.h"

class TTMPrices : public TTMTableObject
{
public:
    TTMPrices();
    QString className() const override { return QStringLiteral("TTMPrices"); }
    void Initialize() override;
    static const kw::TAutoClass &Class();

    static const QString &SQL();

    double ID() const { return double(FID); }
    // Stores the id; an open object shows the new list's rows at once (the
    // same id leaves it as it is).
    void SetID(qint64 Value);
    // True: refused while ID is 0; otherwise closes, binds and opens again.
    void SetActive(bool Value);
    // The current row's amount (0 when it has none); the selected field stays.
    double Amount();
    // Stores the current row's amount at once; the selected field stays.
    void SetAmount(double Value);
    // The key snapshot of this list's rows only.
    int CurrentKeysInit(const QString &PrimaryKey);

private:
    void openForID();
    // The id of the current row, the selected field kept.
    kw::Variant currentRowID();

    qint64 FID = 0;
};

class TTMPricesList : public TTMTableObject
{
public:
    TTMPricesList();
    QString className() const override { return QStringLiteral("TTMPricesList"); }
    void Initialize() override;
    static const kw::TAutoClass &Class();

    // The price-list pick window (deleting and changing headers only with
    // bAllowDelete): the chosen header's id, 0 for none or when cancelled. On
    // a choice the list is opened again and stands on that header; the
    // client's search keys are left as they were.
    double Select(bool bAllowDelete);
};

class TTMProducerPriceRegistryList : public TTMTableObject
{
public:
    TTMProducerPriceRegistryList();
    QString className() const override { return QStringLiteral("TTMProducerPriceRegistryList"); }
    void Initialize() override;
    static const kw::TAutoClass &Class();
};
