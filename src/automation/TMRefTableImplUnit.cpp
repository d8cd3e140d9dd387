#include "automation/TMRefTableImplUnit.h"

#include "automation/RovozA_TLB.h"
#include "automation/SRVDatasetUnit.h"

TTMRefTable::TTMRefTable()
    : TTMTableObject(Class())
{
}

void TTMRefTable::Initialize()
{
    TTMTableObject::Initialize();
    DS().ReadOnly = false;
    SetTableType(RovozA::ttGoods);
}

const kw::TAutoClass &TTMRefTable::Class()
{
    static const kw::TAutoClass *cls = [] {
        kw::TAutoClass *c = TableClass(QStringLiteral("TMRefTable"));
        c->bind(QStringLiteral("TableType"), kw::DispatchKind::PropertyGet, &TTMRefTable::TableType);
        c->bind(QStringLiteral("TableType"), kw::DispatchKind::PropertyPut, &TTMRefTable::SetTableType);
        c->bind(QStringLiteral("GetTableName"), &TTMRefTable::GetTableName);
        return c;
    }();
    return *cls;
}

QString TTMRefTable::TableName(int TableType)
{
    switch (TableType) {
    case RovozA::ttGoods: return QStringLiteral("GOODS");
    case RovozA::ttProducer: return QStringLiteral("PRODUCER");
    case RovozA::ttCertif: return QStringLiteral("CERTIF");
    case RovozA::ttAgent: return QStringLiteral("ORG");
    case RovozA::ttCountry: return QStringLiteral("COUNTRY");
    case RovozA::ttValute: return QStringLiteral("VALUTA");
    default: return QString();
    }
}

QString TTMRefTable::GetTableName() const
{
    return TableName(FTableType);
}

void TTMRefTable::SetTableType(int Value)
{
    TSRVWHSDataset &d = DS();
    d.SetActive(false);
    FTableType = Value;
    const QString idPart = Value == RovozA::ttValute
                               ? QStringLiteral(",cast(null as bigint) as id_tolmar")
                               : QStringLiteral(" ,(select id_@@tablename1@_tolmar from @@tablename2@_codes where id = "
                                                "@@tablename3@.id ) as id_tolmar ");
    d.SetSQLText(QStringLiteral(" select @@tablename@.*") + idPart + QStringLiteral(" from @@tablename4@"));
    const QString table = GetTableName();
    // The currencies' text has no mapping part, hence not every macro.
    for (const char *macro : {"tablename", "tablename1", "tablename2", "tablename3", "tablename4"})
        if (d.ParamExists(QString::fromLatin1(macro)))
            d.SetParam(QString::fromLatin1(macro), kw::Variant(table));
    d.SetUpdateTableName(table);
}
