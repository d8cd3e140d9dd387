#include "automation/TMPreqImplUnit.h"

#include "automation/SRVDatasetUnit.h"
#include "documents/tmSpravPReqsWHSUnit.h"
#include "platform/rtl/Exception.h"

#include <cmath>

using kw::DispatchKind;

// --- TTMPreqList -------------------------------------------------------------------------

TTMPreqList::TTMPreqList()
    : TTMTableObject(Class())
{
}

const QString &TTMPreqList::SQL()
{
    static const QString sql = QStringLiteral(
        "select preq.* ,(select name from org_tolmar where id = preq.id_org) as name_org ,(select name from "
        "org_tolmar where id = preq.id_org2) as name_org2  from preq");
    return sql;
}

void TTMPreqList::Initialize()
{
    TTMTableObject::Initialize();
    DS().SetSQLText(SQL());
}

const kw::TAutoClass &TTMPreqList::Class()
{
    static const kw::TAutoClass *cls = [] {
        kw::TAutoClass *c = TableClass(QStringLiteral("TMPreqList"));
        c->bind(QStringLiteral("UsedDateTime"), DispatchKind::PropertyGet, &TTMPreqList::UsedDateTime);
        c->bind(QStringLiteral("UsedDateTime"), DispatchKind::PropertyPut, &TTMPreqList::SetUsedDateTime);
        c->bind(QStringLiteral("Select"), &TTMPreqList::Select);
        return c;
    }();
    return *cls;
}

TDateTime TTMPreqList::UsedDateTime()
{
    DS().SetFieldName(QStringLiteral("regdt_used_trade"));
    return DS().AsDateTime();
}

void TTMPreqList::SetUsedDateTime(TDateTime Value)
{
    TSRVWHSDataset &d = DS();
    if (!d.Active())
        throw kw::Exception(QStringLiteral("Не открыта таблица"));
    d.SetFieldName(QStringLiteral("id"));
    const qint64 id = d.IsNull() ? 0 : kw::roundAutomationId(d.AsFloat());
    if (id == 0)
        throw kw::Exception(QStringLiteral("Не выбрана заявка"));
    TSpravElementPReqWHS element;
    const QString idText = QString::number(id);
    // A request deleted since the list was read is not written back as a new one.
    if (!element.IsValidID(idText))
        throw kw::Exception(QStringLiteral("Заявка %1 не найдена").arg(idText));
    element.SetID(idText);
    element.SetValue(QStringLiteral("regdt_used_trade"),
                     Value.value() == 0 ? kw::Variant::null() : kw::Variant(Value));
    element.Update();
}

double TTMPreqList::Select()
{
    TSpravElementPReqWHS element;
    return PickWithElement(element);
}

// --- TTMPreq -----------------------------------------------------------------------------

TTMPreq::TTMPreq()
    : TTMTableObject(Class())
{
}

const QString &TTMPreq::PlainSQL()
{
    static const QString sql = QStringLiteral("select * from preq_rows where id_preq = :id");
    return sql;
}

const QString &TTMPreq::AdaptedSQL()
{
    static const QString sql = QStringLiteral(
        "select  preq_rows.*,  coalesce(prices.code,prices_old.code) as code_prices,  "
        "coalesce(prices.price,prices_old.price) as price_prices,  coalesce(prices.nds,prices_old.nds) as nds,  "
        "coalesce(prices.first_date,prices_old.first_date) as first_date,  "
        "coalesce(prices.ID_PRICES_HEADER,prices_old.id_prices_header) as id_prices_header,  "
        "coalesce(prices.id_GOODS,prices_old.id_goods) as id_GOODS,  "
        "coalesce(prices.id_producer,prices_old.id_producer) as id_producer,  goods.code as code_goods,  "
        "goods.name as name_goods,  producer.code  as code_producer,  producer.name  as name_producer,  "
        "country.code  code_country,  country.name  name_country from preq_rows  left join prices on "
        "preq_rows.id_prices = prices.id left join prices_old on preq_rows.id_prices = prices_old.id  left join "
        "GOODS on goods.id = coalesce(prices.id_GOODS,prices_old.id_goods)  left join producer on producer.id = "
        "coalesce(prices.id_producer,prices_old.id_producer)  left join country on producer.id_country = "
        "country.id where preq_rows.id_preq = :id");
    return sql;
}

void TTMPreq::Initialize()
{
    TTMTableObject::Initialize();
    SetAdapted(false);
}

const kw::TAutoClass &TTMPreq::Class()
{
    static const kw::TAutoClass *cls = [] {
        kw::TAutoClass *c = TableClass(QStringLiteral("TMPreq"));
        c->bind(QStringLiteral("ID"), DispatchKind::PropertyGet, &TTMPreq::ID);
        c->bind(QStringLiteral("ID"), DispatchKind::PropertyPut, &TTMPreq::SetID);
        c->bind(QStringLiteral("Adapted"), DispatchKind::PropertyGet, &TTMPreq::Adapted);
        c->bind(QStringLiteral("Adapted"), DispatchKind::PropertyPut, &TTMPreq::SetAdapted);
        c->bind(QStringLiteral("Active"), DispatchKind::PropertyPut, &TTMPreq::SetActive);
        return c;
    }();
    return *cls;
}

void TTMPreq::openForID()
{
    TSRVWHSDataset &d = DS();
    d.SetActive(false);
    d.SetParam(QStringLiteral("id"), kw::Variant(FID));
    FBoundID = FID;
    d.SetActive(true);
}

void TTMPreq::SetID(qint64 Value)
{
    FID = Value;
    if (DS().Active())
        openForID();
}

void TTMPreq::SetAdapted(bool Value)
{
    FAdapted = Value;
    DS().SetSQLText(Value ? AdaptedSQL() : PlainSQL());
}

void TTMPreq::SetActive(bool Value)
{
    TSRVWHSDataset &d = DS();
    if (!Value) {
        if (d.Active())
            d.SetActive(false);
        return;
    }
    if (!d.Active() || FBoundID != FID)
        openForID();
}
