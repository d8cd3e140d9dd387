#include "integration/VelmoraGoodsPhases.h"

#include "core/kwOleUtils.h"
#include "grids/kwBDE.h"
#include "integration/VelmoraRunContext.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/tables/Table.h"

#include <QByteArray>

namespace {

// The data packet an object's GetData answers: an array of byte values.
QByteArray packetBytes(const kw::Variant &Value)
{
    QByteArray out;
    if (!Value.isArray())
        return Value.toString().toUtf8();
    const kw::VarArray &a = Value.array();
    out.reserve(a.highBound() - a.lowBound() + 1);
    for (int i = a.lowBound(); i <= a.highBound(); ++i)
        out.append(char(a.at(i).toInt()));
    return out;
}

// Drops an edit or insert a failure left open.
void cancelOpenEdit(TDataSet &Table)
{
    if (Table.State() == dsEdit || Table.State() == dsInsert)
        Table.Cancel();
}

}  // namespace

void SyncVelmoraGoodsAttributes(TVelmoraRunContext &Ctx)
{
    const TVelmoraOptions &o = Ctx.Options;
    Ctx.LogHeader(QStringLiteral("Опциональный импорт параметров справочников из Kavit"));
    Ctx.LogEmpty();

    const kw::Variant object = Ctx.CreateObject(QStringLiteral("goodsattributes"));
    const auto attributes = AsDispatch(object);
    attributes->put(QStringLiteral("Active"), kw::Variant(true));
    TClientDataSet &source = Ctx.Data(0);
    source.Close();
    source.setXMLData(packetBytes(attributes->call(QStringLiteral("GetData"))));
    source.Open();

    const int rows = source.RecordCount();
    Ctx.LogCount(rows);
    qint64 maxPercents = 0, liveNeed = 0, recepted = 0, nds = 0;
    Ctx.BeginLoop(rows);
    TTable &tovar = Ctx.WorkTable();
    tovar.Close();
    tovar.setIndexName(QString());
    tovar.setIndexFieldNames(QString());
    tovar.TableName = QStringLiteral("tovar");
    tovar.Open();

    // A field differing from the source's value is written; the row goes into
    // edit at the first such field only.
    auto copy = [&tovar](const QString &Target, int Value, qint64 &Counter) {
        TField &f = tovar.FieldByName(Target);
        if (f.AsInteger() == Value)
            return;
        if (tovar.State() != dsEdit)
            tovar.Edit();
        f.setAsInteger(Value);
        ++Counter;
    };

    try {
        for (source.First(); !source.Eof(); source.Next()) {
            const QString code = source.FieldByName(QStringLiteral("code")).AsString();
            if (tovar.FindKey({kw::Variant(code)})) {
                if (o.MaxPercents) {
                    int value = source.FieldByName(QStringLiteral("maxprocent")).AsInteger();
                    if (value > 30)  // the wholesaler's edition keeps its own 30 on top
                        value -= 30;
                    copy(QStringLiteral("maxprocent"), value, maxPercents);
                }
                if (o.IsLiveNeed)
                    copy(QStringLiteral("IsLiveneed"), source.FieldByName(QStringLiteral("IsLiveNeed")).AsInteger(),
                         liveNeed);
                if (o.IsRecepted)
                    copy(QStringLiteral("IsRecepted"), source.FieldByName(QStringLiteral("IsRecepted")).AsInteger(),
                         recepted);
                if (o.NDS)
                    copy(QStringLiteral("NDS"), source.FieldByName(QStringLiteral("NDS")).AsInteger(), nds);
                if (tovar.State() == dsEdit) {
                    tovar.Post();
                    BDEFlush();
                }
                cancelOpenEdit(tovar);
            }
            Ctx.StepProgress();
            if (!Ctx.IsSyncRunning())
                return;
        }
    } catch (...) {
        cancelOpenEdit(tovar);
        throw;
    }

    const QString updated = QStringLiteral("Обновлено: ");
    auto result = [&](qint64 n, const QString &ending) {
        if (n > 0)
            Ctx.Log(updated + QString::number(n) + ending);
    };
    result(maxPercents, QStringLiteral(" записей по макс.% наценки"));
    result(liveNeed, QStringLiteral(" записей по жизненно важным"));
    result(recepted, QStringLiteral(" записей по рецептурным"));
    result(nds, QStringLiteral(" записей по ставкам НДС"));
    Ctx.LogEnd();
}

void InstallVelmoraGoodsPhases()
{
    SetVelmoraPhase(TVelmoraPhase::GoodsAttributes, &SyncVelmoraGoodsAttributes);
}
