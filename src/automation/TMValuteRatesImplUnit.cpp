#include "automation/TMValuteRatesImplUnit.h"

#include "automation/SRVDatasetUnit.h"
#include "platform/rtl/Exception.h"

using kw::DispatchKind;
using kw::Variant;

TTMValuteRates::TTMValuteRates()
    : TTMTableObject(Class())
{
}

const QString &TTMValuteRates::SQL()
{
    static const QString sql = QStringLiteral("select * from VALUTA_RATE where  id_valuta = :id");
    return sql;
}

void TTMValuteRates::Initialize()
{
    TTMTableObject::Initialize();
    FID = 0;
    DS().SetSQLText(SQL());
    SetEditable(QStringLiteral("VALUTA_RATE"));
}

const kw::TAutoClass &TTMValuteRates::Class()
{
    static const kw::TAutoClass *cls = [] {
        kw::TAutoClass *c = TableClass(QStringLiteral("TMValuteRates"));
        c->bind(QStringLiteral("ID"), DispatchKind::PropertyGet, &TTMValuteRates::ID);
        c->bind(QStringLiteral("ID"), DispatchKind::PropertyPut, &TTMValuteRates::SetID);
        c->bind(QStringLiteral("Active"), DispatchKind::PropertyPut, &TTMValuteRates::SetActive);
        c->bind(QStringLiteral("CurrentKeysInit"), &TTMValuteRates::CurrentKeysInit);
        c->bind(QStringLiteral("SaveToVarArray1"), &TTMValuteRates::SaveToVarArray1);
        return c;
    }();
    return *cls;
}

void TTMValuteRates::openForID()
{
    Reopen(QStringLiteral("id"), Variant(FID));
}

void TTMValuteRates::SetID(qint64 Value)
{
    const bool changed = Value != FID;
    FID = Value;
    if (changed && DS().Active())
        openForID();
}

void TTMValuteRates::SetActive(bool Value)
{
    if (!Value) {
        DS().SetActive(false);
        return;
    }
    if (FID == 0)
        throw kw::Exception(QStringLiteral("Не указан код валюты (ID)"));
    openForID();
}

int TTMValuteRates::CurrentKeysInit(const QString &PrimaryKey)
{
    return DS().CurrentKeysInit(PrimaryKey, QStringLiteral(" id_valuta = ") + QString::number(FID), false);
}

Variant TTMValuteRates::SaveToVarArray1()
{
    return ReadableVariant(DS().SaveToVarARRAY(true));
}
