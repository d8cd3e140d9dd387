#include "automation/TMSubscribersImplUnit.h"

#include "app/tmDBUnit.h"
#include "automation/SRVDatasetUnit.h"
#include "platform/fb/Database.h"
#include "platform/fb/Transaction.h"
#include "platform/rtl/Exception.h"
#include "refbooks/tmSubscriberUnit.h"

#include <functional>

namespace {


// Runs a change of the codes on the main data module's write transaction and
// commits it at once, or rolls a failed one back (unless the workstation had that transaction open
// already: then its owner commits it).
void commitChange(TDM &dm, const std::function<void()> &change)
{
    const bool started = !dm.trWrite->active();
    try {
        change();
    } catch (...) {
        if (started && dm.trWrite->active())
            dm.trWrite->rollback();
        throw;
    }
    if (started && dm.trWrite->active())
        dm.trWrite->commit();
}

}  // namespace

TTMSubscribers::TTMSubscribers()
    : TTMTableObject(Class())
{
}

const QString &TTMSubscribers::SQL()
{
    static const QString sql = QStringLiteral(
        "select a.*, b.*,(select name from city_tolmar where id = b.id_city_tolmar) as name_city from SUBSCRIBER A "
        "join ORG_TOLMAR b on a.id = b.id");
    return sql;
}

void TTMSubscribers::Initialize()
{
    TTMTableObject::Initialize();
    DS().SetSQLText(SQL());
}

const kw::TAutoClass &TTMSubscribers::Class()
{
    static const kw::TAutoClass *cls = [] {
        kw::TAutoClass *c = TableClass(QStringLiteral("TMSubscribers"));
        c->bind(QStringLiteral("Select"), &TTMSubscribers::Select);
        c->bind(QStringLiteral("GetIDByExternalCode"), &TTMSubscribers::GetIDByExternalCode);
        c->bind(QStringLiteral("SaveExternalCode"), &TTMSubscribers::SaveExternalCode);
        c->bind(QStringLiteral("GetExternalCodeByID"), &TTMSubscribers::GetExternalCodeByID);
        c->bind(QStringLiteral("GetExternalCodeARRByID"), &TTMSubscribers::GetExternalCodeARRByID);
        c->bind(QStringLiteral("DeleteExternalCode"), &TTMSubscribers::DeleteExternalCode);
        c->bind(QStringLiteral("GetExternalCodeSTRByID"), &TTMSubscribers::GetExternalCodeSTRByID);
        return c;
    }();
    return *cls;
}

double TTMSubscribers::Select()
{
    TSpravElementSubscriberCl element;
    element.ShowSubscribers = ssOPPOSITETYPE;
    return PickWithElement(element);
}

double TTMSubscribers::GetIDByExternalCode(const QString &CODE)
{
    return ConnectedDM().GetIDByExternalCode(CODE);
}

void TTMSubscribers::SaveExternalCode(const QString &CODE, qint64 ID)
{
    TDM &dm = ConnectedDM();
    commitChange(dm, [&] { dm.SaveExternalCode(CODE, double(ID)); });
}

QString TTMSubscribers::GetExternalCodeByID(qint64 ID)
{
    return ConnectedDM().GetExternalCodeByID(double(ID));
}

kw::Variant TTMSubscribers::GetExternalCodeARRByID(qint64 ID)
{
    return ReadableVariant(ConnectedDM().GetExternalCodeARRByID(double(ID)));
}

void TTMSubscribers::DeleteExternalCode(const QString &CODE, qint64 ID)
{
    TDM &dm = ConnectedDM();
    commitChange(dm, [&] { dm.DeleteExternalCode(CODE, double(ID)); });
}

QString TTMSubscribers::GetExternalCodeSTRByID(qint64 ID, const QString &Delimeter)
{
    const kw::Variant codes = ConnectedDM().GetExternalCodeARRByID(double(ID));
    if (!codes.isArray())
        return QString();
    const kw::VarArray &a = codes.array();
    QString out;
    for (int i = a.lowBound(); i <= a.highBound(); ++i) {
        if (i > a.lowBound())
            out += Delimeter;
        out += a.at(i).isEmptyOrNull() ? QString() : a.at(i).toString();
    }
    return out;
}
