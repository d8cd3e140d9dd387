#include "integration/VelmoraRegistryPhases.h"

#include "app/tmDBUnit.h"
#include "core/kwOleUtils.h"
#include "core/kwStringUtils.h"
#include "core/kwVariants.h"
#include "grids/kwBDE.h"
#include "integration/VelmoraBadSeriesPhases.h"
#include "integration/VelmoraRunContext.h"
#include "integration/VelmoraTableCopy.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/fb/Query.h"
#include "platform/rtl/Exception.h"
#include "platform/tables/Table.h"

#include <QHash>
#include <QSet>

#include <cmath>
#include <optional>
#include <set>
#include <tuple>

namespace {

using kw::Variant;

const QString kRowsFrom = QStringLiteral(
    " from registry join registry_rows a on a.id_registry = registry.id left join GOODS_tolmar on "
    "a.id_GOODS_tolmar = GOODS_tolmar.id left join GOODS_codes on GOODS_tolmar.id = GOODS_codes.id_GOODS_tolmar "
    "left join GOODS on GOODS_codes.id = GOODS.id left join producer_tolmar on a.id_producer_tolmar = "
    "producer_tolmar.id left join producer_codes on producer_tolmar.id = producer_codes.id_producer_tolmar left "
    "join producer on producer_codes.id = producer.id");

// A key value as the deletion walk compares it: producer numbers as their
// integer text, empty for none or 0; goods codes trimmed.
QString producerKey(qint64 Number) { return Number == 0 ? QString() : QString::number(Number); }

using WrittenKey = std::tuple<qint64, QString, QString, qint64>;  // registry id, goods, producer, row id

void syncHeaders(TVelmoraRunContext &Ctx)
{
    Ctx.LogHeader(QStringLiteral("Реестры цен производителей"));
    kw::Variant list = Ctx.CreateObject(QStringLiteral("PRODUCERPRICEREGISTRYLIST"));
    auto obj = AsDispatch(list);
    obj->put(QStringLiteral("Active"), Variant(true));
    TClientDataSet &headers = Ctx.LoadData(0, obj->call(QStringLiteral("GetData")));
    headers.setIndexFieldNames(QStringLiteral("ID"));
    qint64 updated = 0, added = 0, deleted = 0;

    TTable &cm = Ctx.RegistryTable();
    velmora::OpenTable(cm, QStringLiteral("prodcm"));
    cm.setIndexFieldNames(QStringLiteral("id_tolmar"));
    Ctx.LogCount(headers.RecordCount(), QStringLiteral("Список реестров - "));
    Ctx.BeginLoop(headers.RecordCount(), QStringLiteral("Проверка новых и измененных"));

    QSet<qint64> ours;
    TField &fId = headers.FieldByName(QStringLiteral("ID"));
    TField &fDate = headers.FieldByName(QStringLiteral("dateregistry"));
    TField &fMark = headers.FieldByName(QStringLiteral("isregistry"));
    TField &fInput = headers.FieldByName(QStringLiteral("dateinput"));
    TField &fName = headers.FieldByName(QStringLiteral("name"));
    try {
        for (headers.First(); !headers.Eof(); headers.Next()) {
            const qint64 id = velmora::IdOf(fId);
            ours.insert(id);
            BDERefresh();
            if (cm.FindKey({Variant(double(id))})) {
                if (velmora::SetIfDiffers(cm, cm.FieldByName(QStringLiteral("date_actual")), fDate.Value()))
                    cm.Post();
            } else {
                const int next = GetNextKey(cm.SessionName, cm.DatabaseName, cm.TableName, QStringLiteral("ID"));
                cm.Append();
                cm.FieldByName(QStringLiteral("id")).setAsInteger(next);
                cm.FieldByName(QStringLiteral("id_tolmar")).setAsFloat(double(id));
                velmora::SetIfDiffers(cm, cm.FieldByName(QStringLiteral("date_actual")), fDate.Value());
            }
            velmora::SetIfDiffers(cm, cm.FieldByName(QStringLiteral("isreestr")), fMark.Value());
            velmora::SetIfDiffers(cm, cm.FieldByName(QStringLiteral("datereestr")), fDate.Value());
            velmora::SetIfDiffers(cm, cm.FieldByName(QStringLiteral("dateinput")), fInput.Value());
            velmora::SetIfDiffers(cm, cm.FieldByName(QStringLiteral("descr")), fName.Value());
            if (cm.State() == dsInsert)
                ++added;
            else if (cm.State() == dsEdit)
                ++updated;
            if (cm.State() == dsInsert || cm.State() == dsEdit)
                cm.Post();
            BDEFlush(&cm);
            Ctx.StepProgress();
            if (!Ctx.IsSyncRunning())
                return;
        }

        BDEFlush();
        const bool stopped = !velmora::DeleteRows(Ctx, cm, [&] {
            const qint64 idTolmar = velmora::IdOf(cm.FieldByName(QStringLiteral("id_tolmar")));
            const bool checked = !Ctx.Options.NoDeleteProducerReestr || idTolmar != 0;
            return checked && !ours.contains(idTolmar);
        }, deleted);
        if (stopped)
            return;
    } catch (...) {
        velmora::CancelOpenEdit(cm);
        throw;
    }
    BDEFlush();
    Ctx.LogResult(QStringLiteral("Обновлено: "), updated);
    Ctx.LogResult(QStringLiteral("Добавлено: "), added);
    Ctx.LogResult(QStringLiteral("Удалено: "), deleted);
}

void syncRows(TVelmoraRunContext &Ctx)
{
    TTable &cm = Ctx.RegistryTable();
    TTable &cens = Ctx.WorkTable();
    Ctx.SetStep(QStringLiteral("Состав документов, запрос данных"));
    velmora::OpenTable(cens, QStringLiteral("prodcens"));
    cens.Last();
    qint64 highestId = cens.RecordCount() == 0 ? 0 : velmora::IdOf(cens.FieldByName(QStringLiteral("id")));
    for (cens.First(); !cens.Eof(); cens.Next())  // the last row in key order need not be the highest
        highestId = std::max(highestId, velmora::IdOf(cens.FieldByName(QStringLiteral("id"))));
    cens.setIndexFieldNames(QStringLiteral("id_reestr;nn;producer;id_tolmar"));

    if (!DM)
        throw kw::Exception(QStringLiteral("Нет соединения с базой данных"));
    kw::fb::Query &q = Ctx.Query();
    q.close();
    q.setSQL(QStringLiteral("select a.*,  registry.dateregistry,  registry.isregistry,  GOODS.code as t_code,  "
                            "producer.code as p_code,  cast(0 as smallint) as TAG") +
             kRowsFrom +
             QStringLiteral(" order by a.NAME,a.FORM,a.NAME_PRODUCER, a.NAME_COUNTRY,a.BARCODE,registry.DATEREGISTRY"));
    q.execQuery();
    std::set<WrittenKey> written;
    const qint64 total = DM->QueryValue(QStringLiteral("select count(*) ") + kRowsFrom, DM->trRead).toInt64();
    Ctx.LogCount(total, QStringLiteral("Реестры - "));
    qint64 updated = 0, added = 0, deleted = 0, repeats = 0;
    Ctx.BeginLoop(int(total), QStringLiteral("Проверка добавленных и измененных"));

    TField *fMnn = cens.FindField(QStringLiteral("mnn"));
    TField *fDateStart = q.fieldIndex(QStringLiteral("DATE_START")) >= 0 ? cens.FindField(QStringLiteral("date_start"))
                                                                          : nullptr;
    const bool hasMnn = q.fieldIndex(QStringLiteral("MNN")) >= 0;
    std::optional<std::tuple<qint64, QString, qint64, qint64>> previous;
    try {
        cm.setIndexFieldNames(QStringLiteral("id_tolmar"));
        for (; !q.eof(); q.next()) {
            const qint64 registryId = velmora::IdOf(q.value(QStringLiteral("ID_REGISTRY")));
            const qint64 rowId = velmora::IdOf(q.value(QStringLiteral("ID")));
            const QString tCode = velmora::TextOf(q.value(QStringLiteral("T_CODE"))).trimmed();
            const QString pCode = velmora::TextOf(q.value(QStringLiteral("P_CODE"))).trimmed();
            if (!cm.FindKey({Variant(double(registryId))}))
                throw kw::Exception(QStringLiteral(
                    "Не могу найти запись в реестре. Обратитесь в службу поддержки программы Velmora."));
            const qint64 cmId = velmora::IdOf(cm.FieldByName(QStringLiteral("id")));
            const bool codesFit = tCode.size() <= 10 && (pCode.isEmpty() || CheckIntegerStr(pCode));
            const qint64 producer = codesFit && !pCode.isEmpty() ? pCode.toLongLong() : 0;
            written.insert({registryId, tCode, codesFit ? producerKey(producer) : pCode, rowId});
            if (codesFit) {
                const std::tuple<qint64, QString, qint64, qint64> keys{cmId, tCode, producer, rowId};
                if (previous && *previous == keys) {
                    ++repeats;
                } else {
                    previous = keys;
                    const Variant nn = tCode.isEmpty() ? Variant::null() : Variant(tCode);
                    const Variant prod = producer == 0 ? Variant::null() : Variant(producer);
                    cens.Refresh();
                    if (!cens.FindKey({Variant(double(cmId)), nn, prod, Variant(double(rowId))})) {
                        cens.Append();
                        cens.FieldByName(QStringLiteral("id")).setAsFloat(double(++highestId));
                        cens.FieldByName(QStringLiteral("id_reestr")).setAsFloat(double(cmId));
                        cens.FieldByName(QStringLiteral("nn")).setValue(nn);
                        cens.FieldByName(QStringLiteral("producer")).setValue(prod);
                        cens.FieldByName(QStringLiteral("id_tolmar")).setAsFloat(double(rowId));
                    }
                    auto copy = [&](const char *to, const char *from) {
                        velmora::SetIfDiffers(cens, cens.FieldByName(QString::fromLatin1(to)),
                                     q.value(QString::fromLatin1(from)));
                    };
                    copy("cena", "PRICE");
                    copy("cenabaks", "PRICEVAL");
                    copy("currbaks", "NAME_VALUTA");
                    copy("maxprocent", "MAXPROCENT");
                    copy("maxprocent_opt", "MAXPROCENT_OPT");
                    copy("name", "NAME");
                    copy("form", "FORM");
                    copy("name_producer", "NAME_PRODUCER");
                    copy("name_country", "NAME_COUNTRY");
                    if (fMnn && hasMnn)
                        velmora::SetIfDiffers(cens, *fMnn, q.value(QStringLiteral("MNN")));
                    QString barcode = velmora::TextOf(q.value(QStringLiteral("BARCODE")));
                    barcode.removeIf([](QChar c) { return !c.isDigit(); });
                    barcode = CorrectBarCode(barcode, Ctx.BarCodeDel13, false, false, false);
                    velmora::SetIfDiffers(cens, cens.FieldByName(QStringLiteral("barcode")), Variant(barcode));
                    if (fDateStart) {
                        const Variant d = q.value(QStringLiteral("DATE_START"));
                        velmora::SetIfDiffers(cens, *fDateStart,
                                     d.isEmptyOrNull() ? Variant::null() : AsVarNull_DT(d.toDateTime()));
                    }
                    if (cens.State() == dsInsert)
                        ++added;
                    else if (cens.State() == dsEdit)
                        ++updated;
                    if (cens.State() == dsInsert || cens.State() == dsEdit)
                        cens.Post();
                    BDEFlush(&cens);
                }
            }
            Ctx.StepProgress();
            if (!Ctx.IsSyncRunning()) {
                q.close();
                return;
            }
        }
        q.close();
        BDEFlush();

        // Velmora's registries by their key, with their id in this program.
        QHash<qint64, qint64> registries;
        for (cm.First(); !cm.Eof(); cm.Next())
            registries.insert(velmora::IdOf(cm.FieldByName(QStringLiteral("id"))), velmora::IdOf(cm.FieldByName(QStringLiteral("id_tolmar"))));
        const bool stopped = !velmora::DeleteRows(Ctx, cens, [&] {
            const qint64 rowTolmar = velmora::IdOf(cens.FieldByName(QStringLiteral("id_tolmar")));
            const auto reg = registries.constFind(velmora::IdOf(cens.FieldByName(QStringLiteral("id_reestr"))));
            bool drop;
            if (rowTolmar == 0) {
                drop = !(Ctx.Options.NoDeleteProducerReestr && reg != registries.constEnd() && *reg == 0);
            } else if (reg == registries.constEnd()) {
                drop = true;
            } else {
                const TField &nn = cens.FieldByName(QStringLiteral("nn"));
                const QString goods = nn.IsNull() ? QString() : nn.AsString().trimmed();
                drop = !written.count({*reg, goods, producerKey(velmora::IdOf(cens.FieldByName(QStringLiteral("producer")))),
                                       rowTolmar});
            }
            return drop;
        }, deleted);
        if (stopped)
            return;
    } catch (...) {
        velmora::CancelOpenEdit(cens);
        velmora::CancelOpenEdit(cm);
        q.close();
        throw;
    }
    BDEFlush();
    Ctx.LogResult(QStringLiteral("Обновлено: "), updated);
    Ctx.LogResult(QStringLiteral("Добавлено: "), added);
    Ctx.LogResult(QStringLiteral("Удалено: "), deleted);
    if (repeats > 0)
        Ctx.Log(QStringLiteral("Пропущено повторов по кодам товаров и производителей: ") + QString::number(repeats));
    Ctx.LogEnd();
}

}  // namespace

void SyncProducerRegistries(TVelmoraRunContext &Ctx)
{
    syncHeaders(Ctx);
    if (!Ctx.IsSyncRunning())
        return;
    syncRows(Ctx);
}

void InstallVelmoraRegistryPhases()
{
    SetVelmoraPhase(TVelmoraPhase::BadSeriesSynonyms, &SyncBadSeriesSynonyms);
    SetVelmoraPhase(TVelmoraPhase::ProducerRegistries, &SyncProducerRegistries);
    SetVelmoraPhase(TVelmoraPhase::BadSeries, &SyncBadSeries);
}
