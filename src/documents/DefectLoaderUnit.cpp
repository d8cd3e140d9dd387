/*
 * Loads a table into ext_defectura as one user's list. The file and dialog front ends only collect
 * settings and a dataset; both end in LoadFromDataset, which copies the source, binds the
 * configured columns, resolves country, producer and goods for each row, then inserts or updates
 * inside one transaction. FCurrentKeys carries the ids found at the start through the row loop, so
 * that rows the source did not mention can be deleted at the end. The public counters are filled
 * only after the commit.
 */
#include "documents/DefectLoaderUnit.h"

#include "app/UserProgramUnit.h"
#include "app/tmDBUnit.h"
#include "core/kwMath.h"
#include "core/kwStringUtils.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/DataSet.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"
#include "platform/rtl/Exception.h"

namespace {

// Codes and names are cut to these lengths before they reach the resolver, so longer texts that
// agree in their first 30 or 250 characters count as the same.
constexpr int kCodeLength = 30;
constexpr int kNameLength = 250;

const QString kInsertSql = QStringLiteral(
    "insert into ext_defectura(  id_goods,avg_price,demand,balance,min_balance,sales_rate,id_db_user)  values ( "
    ":id_goods,:avg_price,:demand,:balance,:min_balance,:sales_rate,:id_db_user  )  returning id");
// The row loop reads the result by position: 0 is id, 1 balance, 2 demand, 3 sales_rate, 4
// min_balance, 5 avg_price. Reordering these columns means changing the comparison there too.
const QString kSelectSql = QStringLiteral(
    "select id,balance,demand,sales_rate,min_balance,avg_price from ext_defectura where id_goods = :id_goods and  "
    "id_db_user = :id_db_user");
const QString kUpdateSql = QStringLiteral(
    "update ext_defectura  set id_goods = :id_goods,avg_price = :avg_price,demand = :demand  ,balance = :balance,"
    "min_balance=:min_balance,sales_rate = :sales_rate  where id = :id");

}  // namespace

TDefectLoader::TDefectLoader() : FResolver(TResolveRules::Defect()) {}

TDefectLoader::~TDefectLoader() = default;

qint64 TDefectLoader::CurrentUserID()
{
    // An installed hook takes precedence, and its answer is final even when it is 0; the program's
    // own user is asked only when there is no hook.
    if (TDMHooks::UserDBID)
        return TDMHooks::UserDBID();
    return FBUserProgram().User_DB_ID;
}

// The goods name is the only setting a load insists on. The front ends receive this check as a
// separate step, and LoadFromDataset calls it again for direct callers.
void TDefectLoader::CheckFields()
{
    if (Field_Name_Goods.isEmpty())
        throw kw::Exception(QStringLiteral("Не указано имя поля, которое обозначает наименования товаров."));
}

void TDefectLoader::CurrentKeysInit(TLoaderSession &Session, qint64 UserID)
{
    // The loader can be used for several loads, so ids left from the previous one must go first.
    FCurrentKeys.clear();
    kw::fb::Query q(Session.Database(), &Session.Tr());
    q.setSQL(QStringLiteral("select ID from ext_defectura where id_db_user = :id_db_user"));
    q.setParam(0, UserID);
    q.execQuery();
    while (!q.eof()) {
        // Each row starts as unused; CurrentKeysCheck turns the flag on when the source mentions
        // its goods.
        FCurrentKeys.emplace(q.asInt64(0), false);
        q.next();
    }
    q.close();
}

void TDefectLoader::CurrentKeysCheck(qint64 ID)
{
    auto it = FCurrentKeys.find(ID);
    // An id can be absent: when the source repeats a goods item, its second row finds the record
    // that the first one has just inserted, which was not there when the ids were collected. Such
    // a record needs no flag, since only collected ids can be deleted.
    if (it != FCurrentKeys.end())
        it->second = true;
}

// Deletes the rows whose flag is still off and returns how many there were. With ids 5 and 7
// collected and only 5 met in the source, 7 is deleted and the result is 1.
int TDefectLoader::CurrentKeysDeleteNotUsed(TLoaderSession &Session)
{
    kw::fb::Query q(Session.Database(), &Session.Tr());
    q.setSQL(QStringLiteral("delete from ext_defectura where ID = :ID"));
    int deleted = 0;
    for (const auto &[id, used] : FCurrentKeys) {
        if (used)
            continue;
        q.setParam(0, id);
        q.execQuery();
        q.close();
        ++deleted;
    }
    return deleted;
}

void TDefectLoader::LoadFromDataset(TDataSet *Source)
{
    // Zeroed before anything can fail, so after a failed load the counters do not show the figures
    // of the previous one.
    FRecordsDeleted = FRecordsUpdated = FRecordsInserted = 0;
    CheckFields();
    if (RefreshCaches)
        FResolver.ClearCaches();
    FResolver.GoodsJoinWithProducer = Goods_join_with_PRoducer;

    TLoaderSession session(ShowWait, WaitText);
    session.OnLine = OnWaitLine;
    // The loop below moves through this copy, so the caller's dataset is not the one being
    // stepped.
    std::unique_ptr<TClientDataSet> copy = MakePrivateCopy(Source);
    const qint64 user = CurrentUserID();
    // Id 0 stands for no user. The load stops here, before the transaction starts, because every
    // statement below selects or writes rows by this id.
    if (user == 0)
        throw kw::Exception(QStringLiteral("Не определен пользователь программы: список дефектуры не загружен"));
    kw::fb::Transaction &tr = session.Tr();
    // Counted locally and published after the commit, so changes that were not kept are never
    // reported.
    int deleted = 0, updated = 0, inserted = 0;

    {
        tr.start();
        session.SetLine(QStringLiteral("Инициализация кодов"));
        CurrentKeysInit(session, user);
        session.SetLine(QStringLiteral("Импорт..."));
        session.SetProgressMax(copy->RecordCount());

        TSourceColumn cName, cCode, cProducer, cCodeProducer, cCountry, cCodeCountry, cBalance, cDemand, cSales,
            cAvg, cMin;
        cName.Bind(*copy, Field_Name_Goods, true);
        cCode.Bind(*copy, Field_CODE_Goods, true);
        cProducer.Bind(*copy, Field_Name_producer, true);
        cCodeProducer.Bind(*copy, Field_Code_Producer, true);
        cCountry.Bind(*copy, Field_name_country, true);
        cCodeCountry.Bind(*copy, field_code_country, true);
        cBalance.Bind(*copy, Field_Balance, true);
        cDemand.Bind(*copy, Field_Demand, true);
        cSales.Bind(*copy, Field_Sales_Rate, true);
        cAvg.Bind(*copy, Field_avg_price, true);
        cMin.Bind(*copy, Field_min_balance, true);
        // This depends on the bound columns, not on the settings being filled: a producer setting
        // that is a constant for the whole table does not switch it on.
        FResolver.GoodsByNameWithProducer = cProducer.IsColumn() || cCodeProducer.IsColumn();

        {
            kw::fb::Query q(session.Database(), &tr);
            if (ClearBeforeLoad) {
                // The rows are counted before the delete, as this number becomes RecordsDeleted.
                q.setSQL(QStringLiteral("select count(*) from ext_defectura where id_db_user = :id_db_user"));
                q.setParam(0, user);
                q.execQuery();
                deleted = int(q.asInt64(0));
                q.close();
                q.setSQL(QStringLiteral("delete from ext_defectura where  id_db_user = :id_db_user"));
            } else {
                // The update statement of the row loop does not write preq, so the reset made here
                // holds for changed and unchanged rows alike.
                q.setSQL(QStringLiteral("update ext_defectura set preq = 0  where id_db_user = :id_db_user"));
            }
            q.setParam(0, user);
            q.execQuery();
            q.close();
        }

        // Ties the resolver to the load's transaction until the end of the block, so it has to
        // come before the preload and the row lookups.
        TResolverBinding binding(FResolver, &tr);
        {
            // Only codes that come from a column are preloaded; a constant code is left to the
            // ordinary lookup.
            std::vector<TRefKind> byCode;
            if (cCodeCountry.IsColumn())
                byCode.push_back(TRefKind::Country);
            if (cCodeProducer.IsColumn())
                byCode.push_back(TRefKind::Producer);
            if (cCode.IsColumn())
                byCode.push_back(TRefKind::Goods);
            FResolver.PreloadForLoad(copy->RecordCount(), byCode);
        }
        kw::fb::Query ins(session.Database(), &tr), sel(session.Database(), &tr), upd(session.Database(), &tr);
        ins.setSQL(kInsertSql);
        sel.setSQL(kSelectSql);
        upd.setSQL(kUpdateSql);
        // The parameters by position, found once for the whole load.
        struct Positions
        {
            int goods, avg, demand, balance, minBalance, sales, user, id;
        };
        // One structure serves all three statements, though none of them has every parameter. Use
        // only the members the statement really names: user for the insert and select, id for the
        // update.
        auto positions = [](kw::fb::Query &q) {
            auto at = [&q](const char *name) { return q.paramIndex(QLatin1String(name)); };
            return Positions{at("id_goods"),    at("avg_price"),  at("demand"),     at("balance"),
                             at("min_balance"), at("sales_rate"), at("id_db_user"), at("id")};
        };
        const Positions pIns = positions(ins), pSel = positions(sel), pUpd = positions(upd);

        for (copy->First(); !copy->Eof(); copy->Next()) {
            // The order matters: the country id is an argument of the producer lookup, and the
            // producer id of the goods lookup.
            const qint64 country = FResolver.Country(cCodeCountry.Text().left(kCodeLength),
                                                     cCountry.Text().left(kNameLength));
            const qint64 producer = FResolver.Producer(cCodeProducer.Text().left(kCodeLength),
                                                       cProducer.Text().left(kNameLength), country);
            const qint64 goods =
                FResolver.Goods(cCode.Text().left(kCodeLength), cName.Text().left(kNameLength), producer);
            // A row without a resolved goods item is skipped and appears in no counter, but it
            // still advances the progress, whose maximum is the full record count.
            if (goods == 0) {
                session.StepProgress();
                continue;
            }
            // Prices keep 4 decimals and quantities 6, so an average price of 12.34567 is written
            // as 12.3457. Zero is passed as the value for text that does not convert.
            const double avg = kwRoundTo(StrToFloatProtected(cAvg.Text(), 0), -4);
            const double demand = kwRoundTo(StrToFloatProtected(cDemand.Text(), 0), -6);
            const double balance = kwRoundTo(StrToFloatProtected(cBalance.Text(), 0), -6);
            const double minBalance = kwRoundTo(StrToFloatProtected(cMin.Text(), 0), -6);
            const double sales = kwRoundTo(StrToFloatProtected(cSales.Text(), 0), -6);

            // The row's values, the same in the insert and the update.
            auto setValues = [&](kw::fb::Query &q, const Positions &p) {
                q.setParam(p.goods, goods);
                q.setParam(p.avg, avg);
                q.setParam(p.demand, demand);
                q.setParam(p.balance, balance);
                q.setParam(p.minBalance, minBalance);
                q.setParam(p.sales, sales);
            };
            auto insert = [&] {
                ins.close();
                setValues(ins, pIns);
                ins.setParam(pIns.user, user);
                ins.execQuery();
                ins.close();
                ++inserted;
            };

            // The list has just been emptied, so each row is inserted without a lookup. A goods
            // item that occurs twice in the source therefore gets two rows here, while in the
            // other mode the second occurrence finds the first and updates it.
            if (ClearBeforeLoad) {
                insert();
            } else {
                sel.close();
                sel.setParam(pSel.goods, goods);
                sel.setParam(pSel.user, user);
                sel.execQuery();
                if (sel.eof()) {
                    sel.close();
                    insert();
                } else {
                    const qint64 id = sel.asInt64(0);
                    // Stored values are rounded to the same decimals as the new ones, so the exact
                    // comparison is not upset by digits beyond that precision. An unchanged row is
                    // neither written nor counted as updated.
                    const bool same = kwRoundTo(sel.asDouble(1), -6) == balance &&
                                      kwRoundTo(sel.asDouble(2), -6) == demand &&
                                      kwRoundTo(sel.asDouble(3), -6) == sales &&
                                      kwRoundTo(sel.asDouble(4), -6) == minBalance &&
                                      kwRoundTo(sel.asDouble(5), -4) == avg;
                    sel.close();
                    // Marked before the comparison matters: a row whose values are unchanged was
                    // still met and must survive the final delete.
                    if (WithDelete)
                        CurrentKeysCheck(id);
                    if (!same) {
                        upd.close();
                        setValues(upd, pUpd);
                        upd.setParam(pUpd.id, id);
                        upd.execQuery();
                        upd.close();
                        ++updated;
                    }
                }
            }
            session.StepProgress();
        }
        session.SetLine(QStringLiteral("Удаление старых"));
        // Skipped after a clearing load: the collected ids are already gone, and the result would
        // overwrite the count taken before the clearing.
        if (WithDelete && !ClearBeforeLoad)
            deleted = CurrentKeysDeleteNotUsed(session);
        tr.commit();
    }
    FRecordsDeleted = deleted;
    FRecordsUpdated = updated;
    FRecordsInserted = inserted;
}

// ---- File front ends ----------------------------------------------------------------------

loaderfront::TFrontEndParts TDefectLoader::FrontEndParts()
{
    loaderfront::TFrontEndParts parts;
    parts.ShowWait = ShowWait;
    parts.WaitText = WaitText;
    parts.OnLine = OnWaitLine;
    // Check and Load capture this loader by pointer, so the parts must not outlive it.
    parts.Check = [this] { CheckFields(); };
    parts.Load = [this](TDataSet *Source) { LoadFromDataset(Source); };
    return parts;
}

KW_DEFINE_LOADER_FILE_FRONT_ENDS(TDefectLoader)

void TDefectLoader::LoadFromDialog()
{
    loaderfront::TDialogParts parts;
    // The key before each equals sign is what Apply asks the mapping for; the text after it is the
    // caption. A key changed here must be changed there as well.
    parts.Rows = QStringList{
        QStringLiteral("code_goods=Код товара"),
        QStringLiteral("name_goods=Наименование товара"),
        QStringLiteral("code_producer=Код производителя"),
        QStringLiteral("name_producer=Наименование производителя"),
        QStringLiteral("code_country=Код страны производителя"),
        QStringLiteral("name_country=Наименование страны производителя"),
        QStringLiteral("balance=Остаток"),
        QStringLiteral("demand=Дефектура"),
        QStringLiteral("sales_rate=Скорость продаж"),
        QStringLiteral("avg_price=Ср.цена"),
        QStringLiteral("min_balance=Минимальный остаток"),
    };
    parts.Section = DialogSection();
    parts.Apply = [this](const loaderfront::TPassMapping &m) {
        // Tested before the first assignment, so a mapping without a goods name leaves the
        // loader's settings as they were.
        if (m.Value(QStringLiteral("name_goods")).isEmpty())
            throw kw::Exception(m.NotGivenMessage(QStringLiteral("name_goods")));
        Field_CODE_Goods = m.Value(QStringLiteral("code_goods"));
        Field_Name_Goods = m.Value(QStringLiteral("name_goods"));
        Field_Code_Producer = m.Value(QStringLiteral("code_producer"));
        Field_Name_producer = m.Value(QStringLiteral("name_producer"));
        field_code_country = m.Value(QStringLiteral("code_country"));
        Field_name_country = m.Value(QStringLiteral("name_country"));
        Field_Balance = m.Value(QStringLiteral("balance"));
        Field_Demand = m.Value(QStringLiteral("demand"));
        Field_Sales_Rate = m.Value(QStringLiteral("sales_rate"));
        Field_avg_price = m.Value(QStringLiteral("avg_price"));
        Field_min_balance = m.Value(QStringLiteral("min_balance"));
    };
    parts.Load = [this](TDataSet *Source) { LoadFromDataset(Source); };
    loaderfront::RunDialog(parts);
}
