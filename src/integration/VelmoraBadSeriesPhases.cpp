#include "integration/VelmoraBadSeriesPhases.h"

#include "app/tmDBUnit.h"
#include "core/kwOleUtils.h"
#include "core/kwStringUtils.h"
#include "core/kwVariants.h"
#include "grids/kwBDE.h"
#include "integration/VelmoraRunContext.h"
#include "integration/VelmoraTableCopy.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/fb/Query.h"
#include "platform/rtl/Exception.h"
#include "platform/tables/Table.h"

#include <QDate>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <map>
#include <tuple>

namespace {

using kw::Variant;

const QString kSeriesFrom = QStringLiteral(
    " from badseria  left join GOODS_tolmar on badseria.id_GOODS_tolmar = GOODS_tolmar.id left join GOODS_codes on "
    "GOODS_tolmar.id = GOODS_codes.id_GOODS_tolmar left join GOODS on GOODS_codes.id = GOODS.id left join "
    "producer_tolmar on badseria.id_producer_tolmar = producer_tolmar.id left join producer_codes on "
    "producer_tolmar.id = producer_codes.id_producer_tolmar left join producer on producer_codes.id = producer.id");

// The longest goods code Velmora's bad series and registries take.
constexpr int kMaxGoodsCode = 10;

struct LabLetter
{
    QString name;
    Variant dateReg, dateDoc;
};

Variant dateOf(const TField &F) { return F.IsNull() ? Variant::null() : AsVarNull_DT(F.AsDateTime()); }

// The first goods code of the group in "snbrak.db" (on its "idgroup" order)
// that "tovar.db" knows; empty when there is none. The group's range is always
// taken off again.
QString redirectCode(TTable &Synonyms, TTable &Goods, qint64 Group)
{
    QString found;
    try {
        Synonyms.SetRange({Variant(Group)}, {Variant(Group)});
        TField &nn = Synonyms.FieldByName(QStringLiteral("nn"));
        for (Synonyms.First(); !Synonyms.Eof(); Synonyms.Next()) {
            const QString code = nn.IsNull() ? QString() : nn.AsString().trimmed();
            if (!code.isEmpty() && Goods.FindKey({Variant(code)})) {
                found = code;
                break;
            }
        }
    } catch (...) {
        Synonyms.CancelRange();
        throw;
    }
    Synonyms.CancelRange();
    return found;
}

// The id of the parameter text in "badserp.db": the row "param" points at when
// its name is the text, else the row of that name, else a new row.
qint64 parameterId(TTable &Params, qint64 Current, const QString &Text)
{
    TField &name = Params.FieldByName(QStringLiteral("name"));
    TField &id = Params.FieldByName(QStringLiteral("id"));
    const QString key = velmora::FitText(name, Text);
    if (Current != 0 && Params.FindKey({Variant(Current)}) && name.AsString() == key)
        return Current;
    Params.setIndexFieldNames(QStringLiteral("name"));
    const bool known = Params.FindKey({Variant(key)});
    const qint64 knownId = known ? velmora::IdOf(id) : 0;
    Params.setIndexFieldNames(QString());
    if (known)
        return knownId;
    const int next = GetNextKey(Params.SessionName, Params.DatabaseName, Params.TableName, QStringLiteral("ID"));
    Params.Append();
    try {
        id.setAsInteger(next);
        name.setAsString(key);
        Params.Post();
    } catch (...) {
        velmora::CancelOpenEdit(Params);
        throw;
    }
    BDEFlush();
    return next;
}

}  // namespace

void SyncBadSeriesSynonyms(TVelmoraRunContext &Ctx)
{
    Ctx.LogHeader(QStringLiteral("Синонимы для забраковки"));
    const Variant object = Ctx.CreateObject(QStringLiteral("GROUP_BAD_SERIES"));
    const auto groups = AsDispatch(object);
    groups->put(QStringLiteral("Active"), Variant(true));
    TClientDataSet &source = Ctx.LoadData(0, groups->call(QStringLiteral("GetData")));
    const int rows = source.RecordCount();
    Ctx.BeginLoop(rows);
    qint64 updated = 0, added = 0, deleted = 0;

    TTable &synonyms = Ctx.WorkTable();
    velmora::OpenTable(synonyms, QStringLiteral("SNBRAK"));
    synonyms.setIndexFieldNames(QStringLiteral("nn"));
    Ctx.LogCount(rows);

    TField &fCode = source.FieldByName(QStringLiteral("CODE"));
    TField &fGroup = source.FieldByName(QStringLiteral("ID_GROUP_BAD_SERIES"));
    TField &nn = synonyms.FieldByName(QStringLiteral("nn"));
    TField &idgroup = synonyms.FieldByName(QStringLiteral("idgroup"));
    try {
        for (source.First(); !source.Eof(); source.Next()) {
            const QString code = fCode.IsNull() ? QString() : fCode.AsString().trimmed();
            const qint64 group = velmora::IdOf(fGroup);
            // A code the table cannot hold would be cut into another goods code.
            if (!code.isEmpty() && velmora::FitText(nn, code) == code) {
                BDERefresh();
                if (synonyms.FindKey({Variant(code)})) {
                    if (velmora::IdOf(idgroup) != group) {
                        if (group == 0) {
                            synonyms.Delete();
                            ++deleted;
                        } else {
                            synonyms.Edit();
                            idgroup.setValue(Variant(group));
                            synonyms.Post();
                        }
                        BDEFlush(&synonyms);
                        ++updated;
                    }
                } else if (group != 0) {
                    synonyms.Append();
                    nn.setAsString(code);
                    idgroup.setValue(Variant(group));
                    synonyms.Post();
                    BDEFlush(&synonyms);
                    ++added;
                }
            }
            Ctx.StepProgress();
            if (!Ctx.IsSyncRunning())
                return;
        }
    } catch (...) {
        velmora::CancelOpenEdit(synonyms);
        throw;
    }
    BDEFlush();
    Ctx.LogResult(QStringLiteral("Обновлено: "), updated);
    Ctx.LogResult(QStringLiteral("Добавлено: "), added);
    Ctx.LogResult(QStringLiteral("Удалено: "), deleted);
    Ctx.LogEnd();
}

void SyncBadSeries(TVelmoraRunContext &Ctx)
{
    Ctx.LogHeader(QStringLiteral("Забракованные серии"));
    const Variant object = Ctx.CreateObject(QStringLiteral("BADSERIESLETTERS"));
    const auto letterObject = AsDispatch(object);
    letterObject->put(QStringLiteral("Active"), Variant(true));
    if (Ctx.Options.BrakDays != 0) {
        const QDate from = QDate::currentDate().addDays(-Ctx.Options.BrakDays);
        letterObject->put(QStringLiteral("Filter"),
                          Variant(QStringLiteral("DATE_DOC >= '") + from.toString(QStringLiteral("dd.MM.yyyy")) + u'\''));
        letterObject->put(QStringLiteral("Filtered"), Variant(true));
    }
    TClientDataSet &letterData = Ctx.LoadData(1, letterObject->call(QStringLiteral("GetData")));
    letterData.setIndexFieldNames(QStringLiteral("ID"));
    QHash<qint64, LabLetter> letters;
    {
        TField &id = letterData.FieldByName(QStringLiteral("id"));
        TField &name = letterData.FieldByName(QStringLiteral("name"));
        TField &dateReg = letterData.FieldByName(QStringLiteral("date_reg"));
        TField &dateDoc = letterData.FieldByName(QStringLiteral("date_doc"));
        for (letterData.First(); !letterData.Eof(); letterData.Next())
            letters.insert(velmora::IdOf(id), {name.IsNull() ? QString() : name.AsString(), dateOf(dateReg), dateOf(dateDoc)});
    }

    if (!DM)
        throw kw::Exception(QStringLiteral("Нет соединения с базой данных"));
    kw::fb::Query &q = Ctx.Query();
    q.close();
    q.setSQL(QStringLiteral("select  badseria.*,  GOODS.code as t_code,  producer.code as p_code,  "
                            "GOODS_tolmar.id_group_bad_series as id_group_bad_series,  cast(0 as integer) as redir") +
             kSeriesFrom);
    q.execQuery();
    const qint64 total = DM->QueryValue(QStringLiteral("select count(*) ") + kSeriesFrom, DM->trRead).toInt64();
    qint64 updated = 0, added = 0, deleted = 0, redirected = 0;

    TTable &series = Ctx.WorkTable();
    TTable &synonyms = Ctx.LookupTable(0);
    TTable &goods = Ctx.LookupTable(1);
    TTable &params = Ctx.LookupTable(2);
    // (record id, goods code, producer code) -> the letters of the rows written with it
    std::map<std::tuple<qint64, QString, QString>, QSet<qint64>> written;
    const QString normalizeSQL = Ctx.OwnSeriesNormalizer
                                     ? QStringLiteral("select kw_normalizeseria(:name) from db_vars")
                                     : QStringLiteral("select result from get_normalize_series(:name)");
    try {
        velmora::OpenTable(series, QStringLiteral("badseria"));
        qint64 highestId = 0;
        for (series.First(); !series.Eof(); series.Next())
            highestId = std::max(highestId, velmora::IdOf(series.FieldByName(QStringLiteral("id"))));
        series.setIndexFieldNames(QStringLiteral("id_tolmar;nn;producer"));
        Ctx.LogCount(total);
        Ctx.BeginLoop(int(total), QStringLiteral("Проверка добавленных и измененных"));
        velmora::OpenTable(synonyms, QStringLiteral("snbrak.db"));
        // Ordered once for all redirects (ordering is a sort of the whole table).
        synonyms.setIndexFieldNames(QStringLiteral("idgroup"));
        velmora::OpenTable(goods, QStringLiteral("tovar.db"));
        velmora::OpenTable(params, QStringLiteral("badserp.db"));

        TField &fTolmar = series.FieldByName(QStringLiteral("id_tolmar"));
        TField &fNn = series.FieldByName(QStringLiteral("nn"));
        TField &fProducer = series.FieldByName(QStringLiteral("producer"));
        TField &fSeria = series.FieldByName(QStringLiteral("seria"));
        TField &fParam = series.FieldByName(QStringLiteral("param"));
        const bool producerNumber = velmora::IsNumberField(fProducer);
        const TDateTime today = TDateTime::fromQDate(QDate::currentDate());

        for (; !q.eof(); q.next()) {
            const auto letter = letters.constFind(velmora::IdOf(q.value(QStringLiteral("ID_LAB_LETTERS"))));
            if (letter != letters.constEnd()) {
                const qint64 rowId = velmora::IdOf(q.value(QStringLiteral("ID")));
                const QString tCode = velmora::TextOf(q.value(QStringLiteral("T_CODE"))).trimmed();
                const QString pCode = velmora::TextOf(q.value(QStringLiteral("P_CODE"))).trimmed();
                const qint64 group = velmora::IdOf(q.value(QStringLiteral("ID_GROUP_BAD_SERIES")));
                QString redirect;
                if (tCode.isEmpty() && group != 0) {
                    redirect = redirectCode(synonyms, goods, group);
                    if (!redirect.isEmpty())
                        ++redirected;
                }
                const QString goodsCode = redirect.isEmpty() ? tCode : redirect;

                series.Refresh();
                if (goodsCode.size() <= kMaxGoodsCode && (pCode.isEmpty() || CheckIntegerStr(pCode))) {
                    const Variant nnKey = goodsCode.isEmpty() ? Variant::null() : Variant(goodsCode);
                    const Variant producerKey = velmora::CodeValue(pCode, producerNumber);
                    if (!series.FindKey({Variant(double(rowId)), nnKey, producerKey})) {
                        series.Append();
                        series.FieldByName(QStringLiteral("id")).setValue(Variant(++highestId));
                        fTolmar.setValue(Variant(double(rowId)));
                        fNn.setValue(nnKey);
                        fProducer.setValue(producerKey);
                        series.FieldByName(QStringLiteral("inputdate")).setAsDateTime(today);
                    }
                    auto copy = [&series](const char *Target, const Variant &Value) {
                        velmora::SetIfDiffers(series, series.FieldByName(QString::fromLatin1(Target)), Value);
                    };
                    auto text = [&q](const char *Source) { return q.value(QString::fromLatin1(Source)); };
                    copy("redir", redirect.isEmpty() ? Variant::null() : Variant(1));
                    copy("CODE", text("CODE"));
                    const QString fullName = velmora::TextOf(text("NAME")) + u' ' + velmora::TextOf(text("FORM"));
                    copy("NAME", Variant(fullName.trimmed()));
                    copy("producername", text("NAME_PRODUCER"));
                    copy("agentname", text("NAME_POST"));
                    copy("countryname", text("NAME_COUNTRY"));
                    const Variant seria = text("SERIA");
                    if (velmora::SetIfDiffers(series, fSeria, seria)) {
                        const Variant normal =
                            DM->QueryValue(normalizeSQL, {Variant(velmora::TextOf(seria))}, DM->trRead);
                        copy("seriarus", normal);
                    }
                    copy("mess", Variant(letter->name));
                    copy("brakinfo", text("BRAKINFO"));
                    copy("breakdate", letter->dateReg);
                    copy("dateletter", letter->dateDoc);

                    const QString param = velmora::TextOf(text("PARAM")).trimmed();
                    if (param.isEmpty()) {
                        if (velmora::IdOf(fParam) != 0)
                            velmora::SetIfDiffers(series, fParam, Variant::null());
                    } else {
                        velmora::SetIfDiffers(series, fParam,
                                              Variant(parameterId(params, velmora::IdOf(fParam), param)));
                    }

                    Variant dateRepeal = Variant::null(), messRepeal = Variant::null();
                    const qint64 repealId = velmora::IdOf(text("ID_LAB_LETTERS_REPEAL"));
                    if (repealId != 0) {
                        const auto repeal = letters.constFind(repealId);
                        if (repeal == letters.constEnd())
                            throw kw::Exception(QStringLiteral(
                                "Не найдено письмо с отменой брака. Нужно обратиться в службу поддержки."));
                        dateRepeal = repeal->dateDoc;
                        messRepeal = Variant(repeal->name);
                    }
                    copy("daterepeal", dateRepeal);
                    copy("messrepeal", messRepeal);

                    if (series.State() == dsInsert)
                        ++added;
                    else if (series.State() == dsEdit)
                        ++updated;
                    if (series.State() == dsInsert || series.State() == dsEdit)
                        series.Post();
                }
                written[{rowId, goodsCode, velmora::CodeKeyOf(pCode, producerNumber)}].insert(letter.key());
            }
            Ctx.StepProgress();
            if (!Ctx.IsSyncRunning()) {
                velmora::CancelOpenEdit(series);
                synonyms.setIndexFieldNames(QString());
                q.close();
                return;
            }
            velmora::CancelOpenEdit(series);
        }
        q.close();
        synonyms.setIndexFieldNames(QString());
        BDEFlush();

        const bool stopped = !velmora::DeleteRows(Ctx, series, [&] {
            bool drop = false;
            const qint64 tolmar = velmora::IdOf(fTolmar);
            if (tolmar != 0) {  // rows without an id of this program are Velmora's own
                const QString nn = fNn.IsNull() ? QString() : fNn.AsString().trimmed();
                const auto key = written.find({tolmar, nn, velmora::CodeKeyOf(fProducer)});
                drop = key == written.end();
                if (!drop) {
                    drop = true;
                    for (qint64 l : key->second)
                        if (letters.contains(l))
                            drop = false;
                }
            }
            return drop;
        }, deleted);
        if (stopped)
            return;
    } catch (...) {
        velmora::CancelOpenEdit(series);
        velmora::CancelOpenEdit(params);
        if (synonyms.Active()) {
            synonyms.CancelRange();
            synonyms.setIndexFieldNames(QString());
        }
        q.close();
        throw;
    }
    BDEFlush();
    Ctx.LogResult(QStringLiteral("Обновлено: "), updated);
    Ctx.LogResult(QStringLiteral("Добавлено: "), added);
    Ctx.LogResult(QStringLiteral("Удалено: "), deleted);
    Ctx.LogResult(QStringLiteral("Перенаправление: "), redirected);
    Ctx.LogEnd();
}
