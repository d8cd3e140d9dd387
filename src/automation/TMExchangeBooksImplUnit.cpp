#include "automation/TMExchangeBooksImplUnit.h"

#include "automation/SRVDatasetUnit.h"

using kw::DispatchKind;

namespace {

const QString kRegistryMacro = QStringLiteral("ID_registry");

}  // namespace

// --- TTMProducerPriceRegistry ----------------------------------------------------------

TTMProducerPriceRegistry::TTMProducerPriceRegistry()
    : TTMTableObject(Class())
{
}

const QString &TTMProducerPriceRegistry::PlainSQL()
{
    // The macro's default compares the column with itself: every registry.
    static const QString sql = QStringLiteral("select * from registry_rows where id_registry=@@id_registry%id_registry@ ");
    return sql;
}

const QString &TTMProducerPriceRegistry::AdaptedSQL()
{
    static const QString sql = QStringLiteral(
        "select  registry_rows.*,  GOODS.code as t_code,  producer.code as p_code from registry_rows  inner join "
        "GOODS_tolmar on registry_rows.id_GOODS_tolmar = GOODS_tolmar.id inner join GOODS_codes on GOODS_tolmar.id = "
        "GOODS_codes.id_GOODS_tolmar inner join GOODS on GOODS_codes.id = GOODS.id inner join producer_tolmar on "
        "registry_rows.id_producer_tolmar = producer_tolmar.id inner join producer_codes on producer_tolmar.id = "
        "producer_codes.id_producer_tolmar inner join producer on producer_codes.id = producer.id where "
        "registry_rows.id_registry=@@id_registry%registry_rows.id_registry@");
    return sql;
}

void TTMProducerPriceRegistry::Initialize()
{
    TTMTableObject::Initialize();
    SetAdapted(false);
}

const kw::TAutoClass &TTMProducerPriceRegistry::Class()
{
    static const kw::TAutoClass *cls = [] {
        kw::TAutoClass *c = TableClass(QStringLiteral("TMProducerPriceRegistry"));
        c->bind(QStringLiteral("ID"), DispatchKind::PropertyGet, &TTMProducerPriceRegistry::ID);
        c->bind(QStringLiteral("ID"), DispatchKind::PropertyPut, &TTMProducerPriceRegistry::SetID);
        c->bind(QStringLiteral("Adapted"), DispatchKind::PropertyGet, &TTMProducerPriceRegistry::Adapted);
        c->bind(QStringLiteral("Adapted"), DispatchKind::PropertyPut, &TTMProducerPriceRegistry::SetAdapted);
        c->bind(QStringLiteral("Active"), DispatchKind::PropertyPut, &TTMProducerPriceRegistry::SetActive);
        return c;
    }();
    return *cls;
}

void TTMProducerPriceRegistry::openForID()
{
    TSRVWHSDataset &d = DS();
    d.SetActive(false);
    // The id is a number, never a caller's text: the macro takes its digits.
    if (FID != 0)
        d.SetParam(kRegistryMacro, kw::Variant(FID));
    else
        d.SetParamToDefault(kRegistryMacro);
    d.SetActive(true);
}

void TTMProducerPriceRegistry::SetID(qint64 Value)
{
    FID = Value;
    if (DS().Active())
        openForID();
}

void TTMProducerPriceRegistry::SetAdapted(bool Value)
{
    FAdapted = Value;
    DS().SetSQLText(Value ? AdaptedSQL() : PlainSQL());
}

void TTMProducerPriceRegistry::SetActive(bool Value)
{
    TSRVWHSDataset &d = DS();
    if (!Value) {
        if (d.Active())
            d.SetActive(false);
        return;
    }
    if (d.Active() && FID == 0)
        return;
    openForID();
}

// --- TTMBadSeries ----------------------------------------------------------------------

TTMBadSeries::TTMBadSeries()
    : TTMTableObject(Class())
{
}

const QString &TTMBadSeries::PlainSQL()
{
    static const QString sql = QStringLiteral("select * from badseria");
    return sql;
}

const QString &TTMBadSeries::AdaptedSQL()
{
    static const QString sql = QStringLiteral(
        "select  badseria.*,  GOODS.code as t_code,  producer.code as p_code,  GOODS_tolmar.id_group_bad_series as "
        "id_group_bad_series,  cast(0 as integer) as redir from badseria  left join GOODS_tolmar on "
        "badseria.id_GOODS_tolmar = GOODS_tolmar.id left join GOODS_codes on GOODS_tolmar.id = "
        "GOODS_codes.id_GOODS_tolmar left join GOODS on GOODS_codes.id = GOODS.id left join producer_tolmar on "
        "badseria.id_producer_tolmar = producer_tolmar.id left join producer_codes on producer_tolmar.id = "
        "producer_codes.id_producer_tolmar left join producer on producer_codes.id = producer.id");
    return sql;
}

void TTMBadSeries::Initialize()
{
    TTMTableObject::Initialize();
    // The adapted text joins the code tables, which have a regdt of their own.
    DS().RegdtColumn = QStringLiteral("badseria.regdt");
    SetAdapted(false);
}

const kw::TAutoClass &TTMBadSeries::Class()
{
    static const kw::TAutoClass *cls = [] {
        kw::TAutoClass *c = TableClass(QStringLiteral("TMBadSeries"));
        c->bind(QStringLiteral("Adapted"), DispatchKind::PropertyGet, &TTMBadSeries::Adapted);
        c->bind(QStringLiteral("Adapted"), DispatchKind::PropertyPut, &TTMBadSeries::SetAdapted);
        return c;
    }();
    return *cls;
}

void TTMBadSeries::SetAdapted(bool Value)
{
    FAdapted = Value;
    DS().SetSQLText(Value ? AdaptedSQL() : PlainSQL());
}

// --- TTMBadSeriesLetters ---------------------------------------------------------------

TTMBadSeriesLetters::TTMBadSeriesLetters()
    : TTMTableObject(Class())
{
}

const QString &TTMBadSeriesLetters::SQL()
{
    static const QString sql = QStringLiteral("select * from lab_letters");
    return sql;
}

void TTMBadSeriesLetters::Initialize()
{
    TTMTableObject::Initialize();
    DS().SetSQLText(SQL());
}

const kw::TAutoClass &TTMBadSeriesLetters::Class()
{
    static const kw::TAutoClass *cls = TableClass(QStringLiteral("TMBadSeriesLetters"));
    return *cls;
}

// --- TTMGOODS_Tolmar -------------------------------------------------------------------

TTMGOODS_Tolmar::TTMGOODS_Tolmar()
    : TTMTableObject(Class())
{
}

const QString &TTMGOODS_Tolmar::SQL()
{
    static const QString sql = QStringLiteral("select * from GOODS_tolmar");
    return sql;
}

void TTMGOODS_Tolmar::Initialize()
{
    TTMTableObject::Initialize();
    DS().SetSQLText(SQL());
}

const kw::TAutoClass &TTMGOODS_Tolmar::Class()
{
    static const kw::TAutoClass *cls = [] {
        kw::TAutoClass *c = TableClass(QStringLiteral("TMGOODS_Tolmar"));
        c->bind(QStringLiteral("ReadOnly"), &TTMGOODS_Tolmar::ReadOnly);
        return c;
    }();
    return *cls;
}

// --- TTMGroup_Bad_Series ---------------------------------------------------------------

TTMGroup_Bad_Series::TTMGroup_Bad_Series()
    : TTMTableObject(Class())
{
}

const QString &TTMGroup_Bad_Series::SQL()
{
    static const QString sql = QStringLiteral(
        "select GOODS.id,GOODS.code,GOODS_tolmar.id_group_bad_series  from GOODS  join GOODS_codes on GOODS.id = "
        "GOODS_codes.id  join GOODS_tolmar on GOODS_codes.id_GOODS_tolmar = GOODS_tolmar.id ");
    return sql;
}

void TTMGroup_Bad_Series::Initialize()
{
    TTMTableObject::Initialize();
    DS().SetSQLText(SQL());
}

const kw::TAutoClass &TTMGroup_Bad_Series::Class()
{
    static const kw::TAutoClass *cls = TableClass(QStringLiteral("TMGroup_Bad_Series"));
    return *cls;
}

// --- TTMGoodsAttributes ----------------------------------------------------------------

TTMGoodsAttributes::TTMGoodsAttributes()
    : TTMTableObject(Class())
{
}

const QString &TTMGoodsAttributes::SQL()
{
    // Two columns are named id: the dataset reads the second as ID_1.
    static const QString sql = QStringLiteral(
        " select GOODS.code,GOODS.id,GOODS_tolmar.id,GOODS_tolmar.nds,GOODS_tolmar.ed  "
        ",GOODS_tolmar.em,GOODS_tolmar.divnum,GOODS_tolmar.isliveneed,GOODS_tolmar.isrecepted "
        ",GOODS_tolmar.maxprocent,GOODS_tolmar.info ,GOODS_tolmar.ispril,GOODS_tolmar.isprotocol,"
        "GOODS_tolmar.formpos,GOODS_tolmar.id_group_bad_series ,GOODS_tolmar.code as tolmar_code from GOODS  "
        "inner join GOODS_codes on GOODS_codes.id = GOODS.id  inner join GOODS_tolmar on GOODS_tolmar.id = "
        "GOODS_codes.id_GOODS_tolmar");
    return sql;
}

void TTMGoodsAttributes::Initialize()
{
    TTMTableObject::Initialize();
    DS().SetSQLText(SQL());
}

const kw::TAutoClass &TTMGoodsAttributes::Class()
{
    static const kw::TAutoClass *cls = TableClass(QStringLiteral("TMGoodsAttributes"));
    return *cls;
}

void RegisterExchangeBookFactories()
{
    RegisterTableObjectFactory<TTMProducerPriceRegistry>();
    RegisterTableObjectFactory<TTMBadSeries>();
    RegisterTableObjectFactory<TTMBadSeriesLetters>();
    RegisterTableObjectFactory<TTMGOODS_Tolmar>();
    RegisterTableObjectFactory<TTMGroup_Bad_Series>();
    RegisterTableObjectFactory<TTMGoodsAttributes>();
}
