#include "automation/TMInvoiceImplUnit.h"

#include "automation/SRVDatasetUnit.h"

using kw::DispatchKind;

// --- TTMInvoice --------------------------------------------------------------------------

TTMInvoice::TTMInvoice()
    : TTMTableObject(Class())
{
}

const QString &TTMInvoice::SQL()
{
    static const QString sql = QStringLiteral("select * from invoice_rows where  id_invoice = :id");
    return sql;
}

void TTMInvoice::Initialize()
{
    TTMTableObject::Initialize();
    DS().SetSQLText(SQL());
    SetEditable(QStringLiteral("invoice_rows"));
}

const kw::TAutoClass &TTMInvoice::Class()
{
    static const kw::TAutoClass *cls = [] {
        kw::TAutoClass *c = TableClass(QStringLiteral("TMInvoice"));
        c->bind(QStringLiteral("ID"), DispatchKind::PropertyGet, &TTMInvoice::ID);
        c->bind(QStringLiteral("ID"), DispatchKind::PropertyPut, &TTMInvoice::SetID);
        c->bind(QStringLiteral("Active"), DispatchKind::PropertyPut, &TTMInvoice::SetActive);
        return c;
    }();
    return *cls;
}

void TTMInvoice::openForID()
{
    Reopen(QStringLiteral("id"), kw::Variant(FID));
}

void TTMInvoice::SetID(qint64 Value)
{
    const bool changed = Value != FID;
    FID = Value;
    if (changed && DS().Active())
        openForID();
}

void TTMInvoice::SetActive(bool Value)
{
    if (Value)
        openForID();
    else
        DS().SetActive(false);
}

// --- TTMInvoiceList ----------------------------------------------------------------------

TTMInvoiceList::TTMInvoiceList()
    : TTMTableObject(Class())
{
}

void TTMInvoiceList::Initialize()
{
    TTMTableObject::Initialize();
    DS().SetSQLText(QStringLiteral("select * from invoice"));
    SetEditable(QStringLiteral("invoice"));
}

const kw::TAutoClass &TTMInvoiceList::Class()
{
    // Srv included: the standard forwarding gives the root object.
    static const kw::TAutoClass *cls = TableClass(QStringLiteral("TMInvoiceList"));
    return *cls;
}

// --- TTMRefusal --------------------------------------------------------------------------

TTMRefusal::TTMRefusal()
    : TTMTableObject(Class())
{
}

void TTMRefusal::Initialize()
{
    TTMTableObject::Initialize();
    DS().SetSQLText(QStringLiteral("select * from reject"));
    SetEditable(QStringLiteral("reject"));
}

const kw::TAutoClass &TTMRefusal::Class()
{
    static const kw::TAutoClass *cls = TableClass(QStringLiteral("TMRefusal"));
    return *cls;
}
