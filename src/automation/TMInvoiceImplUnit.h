#pragma once

// The invoices and refusals the trade program hands over, all editable (rows
// written back to their table by the key "id"):
// - TTMInvoice (coclass TMInvoice): the rows of one invoice, chosen by ID;
// - TTMInvoiceList (coclass TMInvoiceList): every invoice header;
// - TTMRefusal (coclass TMRefusal): every refusal.

#include "automation/TMTableObjectUnit.h"

class TTMInvoice : public TTMTableObject
{
public:
    TTMInvoice();
    QString className() const override { return QStringLiteral("TTMInvoice"); }
    void Initialize() override;
    static const kw::TAutoClass &Class();

    static const QString &SQL();

    double ID() const { return double(FID); }
    // Stores the id; an open object shows the new invoice's rows at once (the
    // same id leaves it as it is).
    void SetID(qint64 Value);
    // True: closes, binds the id (0 allowed) and opens again, every time.
    void SetActive(bool Value);

private:
    void openForID();

    qint64 FID = 0;
};

class TTMInvoiceList : public TTMTableObject
{
public:
    TTMInvoiceList();
    QString className() const override { return QStringLiteral("TTMInvoiceList"); }
    void Initialize() override;
    static const kw::TAutoClass &Class();
};

class TTMRefusal : public TTMTableObject
{
public:
    TTMRefusal();
    QString className() const override { return QStringLiteral("TTMRefusal"); }
    void Initialize() override;
    static const kw::TAutoClass &Class();
};
