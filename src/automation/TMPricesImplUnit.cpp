#include "automation/TMPricesImplUnit.h"

#include "app/tmDBUnit.h"
#include "automation/SRVDatasetUnit.h"
#include "documents/tmPricesWHSUnit.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/rtl/Exception.h"

using kw::DispatchKind;
using kw::Variant;

namespace {

const QString kNotOpen = QStringLiteral("Не открыт прайс-лист");

// Selects another field for a moment; the client's selection comes back
// whatever happens in between.
class KeepFieldIndex
{
public:
    explicit KeepFieldIndex(TSRVDataset &Data)
        : FData(Data)
        , FIndex(Data.FieldIndex())
    {
    }
    ~KeepFieldIndex() { FData.SetFieldIndex(FIndex); }
    KeepFieldIndex(const KeepFieldIndex &) = delete;
    KeepFieldIndex &operator=(const KeepFieldIndex &) = delete;

private:
    TSRVDataset &FData;
    int FIndex;
};

}  // namespace

// --- TTMPrices ---------------------------------------------------------------------------

TTMPrices::TTMPrices()
    : TTMTableObject(Class())
{
}

const QString &TTMPrices::SQL()
{
    static const QString sql = QStringLiteral("select * from prices where  id_prices_header = :id");
    return sql;
}

void TTMPrices::Initialize()
{
    TTMTableObject::Initialize();
    FID = 0;
    DS().SetSQLText(SQL());
    SetEditable(QStringLiteral("prices"));
}

const kw::TAutoClass &TTMPrices::Class()
{
    static const kw::TAutoClass *cls = [] {
        kw::TAutoClass *c = TableClass(QStringLiteral("TMPrices"));
        c->bind(QStringLiteral("ID"), DispatchKind::PropertyGet, &TTMPrices::ID);
        c->bind(QStringLiteral("ID"), DispatchKind::PropertyPut, &TTMPrices::SetID);
        c->bind(QStringLiteral("Amount"), DispatchKind::PropertyGet, &TTMPrices::Amount);
        c->bind(QStringLiteral("Amount"), DispatchKind::PropertyPut, &TTMPrices::SetAmount);
        c->bind(QStringLiteral("Active"), DispatchKind::PropertyPut, &TTMPrices::SetActive);
        c->bind(QStringLiteral("CurrentKeysInit"), &TTMPrices::CurrentKeysInit);
        return c;
    }();
    return *cls;
}

void TTMPrices::openForID()
{
    Reopen(QStringLiteral("id"), Variant(FID));
}

void TTMPrices::SetID(qint64 Value)
{
    const bool changed = Value != FID;
    FID = Value;
    if (changed && DS().Active())
        openForID();
}

void TTMPrices::SetActive(bool Value)
{
    if (!Value) {
        DS().SetActive(false);
        return;
    }
    if (FID == 0)
        throw kw::Exception(QStringLiteral("Не указан код заголовка прайс-листа (ID)"));
    openForID();
}

Variant TTMPrices::currentRowID()
{
    TSRVWHSDataset &d = DS();
    if (!d.Active())
        throw kw::Exception(kNotOpen);
    KeepFieldIndex keep(d);
    d.SetFieldName(QStringLiteral("ID"));
    return d.IsNull() ? Variant::null() : Variant(kw::roundAutomationId(d.AsFloat()));
}

double TTMPrices::Amount()
{
    const Variant id = currentRowID();
    const Variant amount =
        DM->QueryValue(QStringLiteral("select amount from prices_amount where id = :id"), {id}, DM->trRead);
    return amount.isNull() || amount.isEmpty() ? 0.0 : amount.toDouble();
}

void TTMPrices::SetAmount(double Value)
{
    const Variant id = currentRowID();
    // Commits only a write transaction this call started.
    DM->ExecSQL(QStringLiteral("execute procedure tab_prices_amount_ui(:id,:amount)"), {id, Variant(Value)}, 2);
}

int TTMPrices::CurrentKeysInit(const QString &PrimaryKey)
{
    return DS().CurrentKeysInit(PrimaryKey, QStringLiteral(" id_prices_header = ") + QString::number(FID), false);
}

// --- TTMPricesList -----------------------------------------------------------------------

TTMPricesList::TTMPricesList()
    : TTMTableObject(Class())
{
}

void TTMPricesList::Initialize()
{
    TTMTableObject::Initialize();
    DS().SetSQLText(QStringLiteral("select * from prices_header"));
    // Rows written back by the table's primary key.
    SetEditable(QStringLiteral("prices_header"), QString());
}

const kw::TAutoClass &TTMPricesList::Class()
{
    static const kw::TAutoClass *cls = [] {
        kw::TAutoClass *c = TableClass(QStringLiteral("TMPricesList"));
        c->bind(QStringLiteral("Select"), &TTMPricesList::Select);
        return c;
    }();
    return *cls;
}

double TTMPricesList::Select(bool bAllowDelete)
{
    // The pick window lists the database's price lists: without a login it could only show an error.
    ConnectedDM();
    TspravElementPriceWHS element;
    element.AllowDelete = bAllowDelete;
    return PickWithElement(element, [this](qint64 ChosenID) {
        // Headers added, changed or deleted in the window are seen.
        TSRVWHSDataset &d = DS();
        d.Close();
        d.SetActive(true);
        // Found by the id alone: the client's search keys are not touched.
        if (ChosenID != 0)
            d.FibDataset()->Locate(QStringLiteral("ID"), Variant(ChosenID), 0);
    });
}

// --- TTMProducerPriceRegistryList --------------------------------------------------------

TTMProducerPriceRegistryList::TTMProducerPriceRegistryList()
    : TTMTableObject(Class())
{
}

void TTMProducerPriceRegistryList::Initialize()
{
    TTMTableObject::Initialize();
    DS().SetSQLText(QStringLiteral("select * from registry"));
}

const kw::TAutoClass &TTMProducerPriceRegistryList::Class()
{
    static const kw::TAutoClass *cls = TableClass(QStringLiteral("TMProducerPriceRegistryList"));
    return *cls;
}
