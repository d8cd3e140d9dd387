/*
 * Brings the table cards in line with a source dataset within one transaction. LoadFromDataset
 * reads the source through columns bound once, turns codes and names into reference ids with
 * resolver_, and builds a Card that is compared with the stored one, so that an unchanged card
 * costs no write. The constant tables kTexts, kFloats, kWholes, kDates and kIds drive binding,
 * comparing and writing alike: an index means the same column in all of these steps.
 * LoadFromDialog and FrontEndParts supply settings and lead to LoadFromDataset as well.
 */
#include "documents/cardsLoaderUnit.h"

#include "core/kwMath.h"
#include "core/kwShowHintUnit.h"
#include "core/kwStringUtils.h"
#include "core/kwWaitUnit1.h"
#include "documents/LoaderSupport.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"
#include "platform/rtl/Exception.h"

#include <QSet>

#include <cmath>
#include <unordered_map>

namespace cards_loader {

// The parameters bear the names of the columns in the constant tables below, and bindParams raises
// when one is not found. A new column therefore needs its table entry, its place here and its
// place in kUpdateSQL. The load does not read the returned id.
const QString kInsertSQL = QStringLiteral(
    "insert into cards(  id_extern,card,id_goods,id_producer,id_analize,id_certif, price,nds,srok ,price_first,em,ed,"
    "quantity,name_org,number_doc,factura_doc,date_doc,barcode,seria,certif,analize,date_certif,date_analize,regn,"
    "tamog,maxprocent,passport,date_passport,fsort,gost,srok_certif,storage,doc_reason)  values ( :id_extern,:card,"
    ":id_goods,:id_producer,:id_analize,:id_certif, :price,:nds,:srok ,:price_first, case when :em =0 then 1 else "
    ":em end,:ed,:quantity,:name_org,:number_doc,:factura_doc,:date_doc,:barcode,:seria,:certif,:analize,"
    ":date_certif,:date_analize,:regn,:tamog,:maxprocent,:passport,:date_passport,:fsort,:gost,:srok_certif,"
    ":storage,:doc_reason )  returning id");

// Writes all the columns, not just the changed ones, and finds the card by its own id, so
// id_extern can be among the values set.
const QString kUpdateSQL = QStringLiteral(
    "update cards  set id_extern = :id_extern,card = :card,id_goods = :id_goods,id_producer = :id_producer,"
    "id_analize = :id_analize,id_certif = :id_certif, price = :price,nds = :nds,srok = :srok,price_first = "
    ":price_first,em = case when :em =0 then 1 else :em end,ed = :ed,quantity = :quantity,name_org = :name_org,"
    "number_doc = :number_doc,factura_doc = :factura_doc,date_doc = :date_doc,barcode = :barcode,seria= :seria,"
    "certif=:certif,analize= :analize,date_certif = :date_certif,date_analize=:date_analize,regn=:regn,tamog=:tamog,"
    "maxprocent=:maxprocent,passport=:passport,date_passport=:date_passport,fsort=:fsort,gost=:gost,"
    "srok_certif=:srok_certif,storage=:storage,doc_reason=:doc_reason where id = :id");

using Mapping = QString TCardsLoader::*;

// Text columns of a card with the width the table gives them.
struct TextSpec
{
    // Serves as the column name in a stored card and as the parameter name in both statements.
    const char *column;
    // Characters kept: the source's text is cut to this before it is compared and written, so an
    // overlong value does not look changed on every load.
    int width;
    // The loader's setting that says where the value comes from: a source column's name or a
    // constant.
    Mapping field;
};
const TextSpec kTexts[] = {
    {"id_extern", 30, &TCardsLoader::Field_ID_EXTERN}, {"card", 30, &TCardsLoader::Field_Card},
    {"ed", 10, &TCardsLoader::Field_ED},               {"name_org", 150, &TCardsLoader::Field_Name_org},
    {"number_doc", 30, &TCardsLoader::Field_Number_doc}, {"factura_doc", 30, &TCardsLoader::Field_Factura_Doc},
    {"barcode", 20, &TCardsLoader::Field_BarCode},     {"seria", 50, &TCardsLoader::Field_Seria},
    {"certif", 50, &TCardsLoader::Field_Certif},       {"analize", 50, &TCardsLoader::Field_Analize},
    {"regn", 50, &TCardsLoader::Field_regn},           {"tamog", 50, &TCardsLoader::Field_Tamog},
    {"passport", 50, &TCardsLoader::Field_Passport},   {"fsort", 20, &TCardsLoader::Field_FSort},
    {"gost", 20, &TCardsLoader::Field_Gost},           {"storage", 100, &TCardsLoader::Field_Storage},
    {"doc_reason", 100, &TCardsLoader::Field_Doc_Reason},
};
constexpr int kTextCount = int(std::size(kTexts));
// Position of id_extern in kTexts, which must stay its first entry: the search, the key test and
// sameCard rely on it.
constexpr int kIdExtern = 0;

// Fractional numbers with the decimals they are rounded to.
struct FloatSpec
{
    const char *column;
    // Applied to the source's value and to the stored one, so that the two can be compared
    // exactly.
    int decimals;
    Mapping field;
};
const FloatSpec kFloats[] = {
    {"price", 4, &TCardsLoader::Field_Price},
    {"price_first", 4, &TCardsLoader::Field_Price_first},
    {"quantity", 6, &TCardsLoader::Field_Quantity},
};
constexpr int kFloatCount = int(std::size(kFloats));

// Whole numbers and dates need neither a width nor decimals, so one type serves both tables.
struct ColumnSpec
{
    const char *column;
    Mapping field;
};
// Whole numbers.
const ColumnSpec kWholes[] = {
    {"nds", &TCardsLoader::Field_NDS},
    {"em", &TCardsLoader::Field_EM},
    {"maxprocent", &TCardsLoader::Field_MaxProcent},
};
constexpr int kWholeCount = int(std::size(kWholes));
// Position of em in kWholes; it has to follow when entries are added or moved before it.
constexpr int kEm = 1;
// Dates.
const ColumnSpec kDates[] = {
    {"srok", &TCardsLoader::Field_Srok},
    {"date_doc", &TCardsLoader::Field_Date_Doc},
    {"date_certif", &TCardsLoader::Field_Date_Certif},
    {"date_analize", &TCardsLoader::Field_date_analize},
    {"date_passport", &TCardsLoader::Field_DAte_PassPort},
    {"srok_certif", &TCardsLoader::Field_Srok_Certif},
};
constexpr int kDateCount = int(std::size(kDates));
// The resolved references.
const char *const kIds[] = {"id_goods", "id_producer", "id_certif", "id_analize"};
// The count, kIds and the enum below describe the same list and must change together. The order
// matters too: the writing loop starts at idProducer because goods, at 0, is set apart.
constexpr int kIdCount = 4;
enum { idGoods, idProducer, idCertif, idAnalize };

// One card as the source gives it.
struct Card
{
    // The arrays run parallel to kTexts, kFloats, kWholes, kDates and kIds. Empty text, 0 and id 0
    // stand for a missing value.
    QString text[kTextCount];
    double number[kFloatCount] = {};
    int whole[kWholeCount] = {};
    double date[kDateCount] = {};  // whole days; 0: none
    qint64 id[kIdCount] = {};
};

// kwRoundTo takes a power of ten, hence the minus: 4 decimals become -4, and 12.34568 gives
// 12.3457.
double roundTo(double value, int decimals)
{
    try {
        return kwRoundTo(value, -decimals);
    } catch (const EkwMathError &) {
        return value;  // too large to round: kept as it is
    }
}

// A whole number written as such; anything else (decimals, a percent sign) is 0.
int wholeOf(const QString &text)
{
    // Blanks around the number are allowed: " 20 " gives 20, while "20%" and "20.0" give 0. The
    // value is read as 64 bits first, so that 3000000000, beyond int, also ends as 0 and does not
    // wrap.
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok);
    return ok && v >= INT32_MIN && v <= INT32_MAX ? int(v) : 0;
}

// Drops the time of day, so 45000.75 becomes 45000 and two times on one day compare as equal. A
// value that is not finite becomes 0, which means no date.
double dayOf(TDateTime d)
{
    const double v = d.value();
    return std::isfinite(v) ? std::floor(v) : 0;
}

// Empty text is stored as NULL, and sameCard reads NULL back as empty, so the round trip shows no
// difference.
kw::Variant textParam(const QString &s) { return s.isEmpty() ? kw::Variant::null() : kw::Variant(s); }

// A key as the database compares it: trailing blanks do not count.
QString keyOf(const QString &s)
{
    // "A1" followed by two blanks has size 4; n goes down to 2 and "A1" remains. Leading blanks
    // are kept, and text of blanks alone becomes empty.
    qsizetype n = s.size();
    while (n > 0 && s[n - 1] == u' ')
        --n;
    return s.left(n);
}
// Id 0 is the resolved form of "no reference" and must reach the table as NULL, not as the number
// 0.
kw::Variant idParam(qint64 id) { return id ? kw::Variant(id) : kw::Variant::null(); }
kw::Variant dateParam(double day) { return day != 0 ? kw::Variant(TDateTime(day)) : kw::Variant::null(); }

// Where each value of a card stands: the columns of a stored card a statement
// returned, or the parameters of the insert and the update (found once per load).
struct CardPositions
{
    int text[kTextCount];
    int number[kFloatCount];
    int whole[kWholeCount];
    int date[kDateCount];
    int id[kIdCount];
    // Position of the card's own id, not an id itself.
    int cardId = -1;

    // Index turns a name into a position. Going through the same tables as Card keeps entry i here
    // in step with entry i of a card.
    template <class Index>
    void fill(Index index)
    {
        for (int i = 0; i < kTextCount; ++i)
            text[i] = index(kTexts[i].column);
        for (int i = 0; i < kFloatCount; ++i)
            number[i] = index(kFloats[i].column);
        for (int i = 0; i < kWholeCount; ++i)
            whole[i] = index(kWholes[i].column);
        for (int i = 0; i < kDateCount; ++i)
            date[i] = index(kDates[i].column);
        for (int i = 0; i < kIdCount; ++i)
            id[i] = index(kIds[i]);
    }

    // Needs a query that has been executed, since the names are looked up in its result. A column
    // absent from the table stops the load with its name.
    void bindColumns(kw::fb::Query &q)
    {
        auto index = [&q](const char *name) {
            const int i = q.fieldIndex(QLatin1String(name));
            if (i < 0)
                throw kw::Exception(QStringLiteral("В таблице CARDS нет поля %1").arg(QLatin1String(name)));
            return i;
        };
        cardId = index("id");
        fill(index);
    }

    // The insert has no id parameter: cardId stays -1 there.
    void bindParams(kw::fb::Query &q)
    {
        fill([&q](const char *name) {
            const int i = q.paramIndex(QLatin1String(name));
            if (i < 0)
                throw kw::Exception(QStringLiteral("В запросе карточек нет параметра %1").arg(QLatin1String(name)));
            return i;
        });
        cardId = q.paramIndex(QStringLiteral("id"));
    }
};

// Whether the stored card holds the values of the source's card: texts exactly with NULL
// as empty, prices and quantity after rounding, dates by day, ids with NULL as 0.
bool sameCard(const Card &c, const kw::fb::Query &q, const CardPositions &s)
{
    // The cheaper comparisons come first and texts last; the first difference ends the check.
    for (int i = 0; i < kIdCount; ++i)
        if ((q.isNull(s.id[i]) ? 0 : q.asInt64(s.id[i])) != c.id[i])
            return false;
    // Both sides have been through roundTo with the same decimals, which is what makes the exact
    // comparison of doubles usable here.
    for (int i = 0; i < kFloatCount; ++i)
        if ((q.isNull(s.number[i]) ? 0.0 : roundTo(q.asDouble(s.number[i]), kFloats[i].decimals)) != c.number[i])
            return false;
    for (int i = 0; i < kWholeCount; ++i)
        if ((q.isNull(s.whole[i]) ? 0 : q.asInt64(s.whole[i])) != c.whole[i])
            return false;
    for (int i = 0; i < kDateCount; ++i)
        if ((q.isNull(s.date[i]) ? 0.0 : dayOf(q.value(s.date[i]).toDateTime())) != c.date[i])
            return false;
    // The comparison respects case: "ab12" against "AB12" counts as a change and leads to an
    // update.
    for (int i = 0; i < kTextCount; ++i) {
        if (i == kIdExtern)
            continue;  // the card was found by it
        if ((q.isNull(s.text[i]) ? QString() : q.asString(s.text[i])) != c.text[i])
            return false;
    }
    return true;
}

}  // namespace cards_loader

// What one load works with.
struct TCardsLoader::Load
{
    // Source columns in the order of the constant tables, so index i here fills index i of a Card.
    TSourceColumn text[cards_loader::kTextCount];
    TSourceColumn number[cards_loader::kFloatCount];
    TSourceColumn whole[cards_loader::kWholeCount];
    TSourceColumn date[cards_loader::kDateCount];
    // Kept out of the arrays because these values are not stored as they come: they go to the
    // resolver, and the card receives ids.
    TSourceColumn goodsCode, goodsName, producerCode, producerName, countryCode, countryName, certifCode, certifName,
        analizeCode, analizeName;
};

QString TCardsLoader::NoGoodsFieldsMessage()
{
    return QStringLiteral(
        "Не указано ни поле, которое обозначает наименования товаров, ни поле, обозначающеее его код.");
}

// The resolver lives as long as the loader, so what it has cached can serve the next load too,
// until ClearCaches.
TCardsLoader::TCardsLoader()
    : resolver_(std::make_unique<TRefResolver>(TResolveRules{true, false, true}))
{
}

TCardsLoader::~TCardsLoader() = default;

// Raises on failure, after dropping the resolver's caches if the work had begun. With WithDelete
// the cards end up mirroring the source; without it cards are added or updated and none is
// removed.
void TCardsLoader::LoadFromDataset(TDataSet *SourceDataSet)
{
    using namespace cards_loader;
    // Reset before the first check, so a load that raises leaves zeros and not the counts of an
    // earlier one.
    FRecordsDeleted = FREcordsUpdated = FRecordsInserted = FREcordsMissed = 0;
    if (Field_Name_Goods.isEmpty() && Field_Code_Goods.isEmpty())
        throw kw::Exception(NoGoodsFieldsMessage());
    if (RefreshCaches)
        resolver_->ClearCaches();
    // Set anew on every load, because the property may have changed since the resolver was made.
    resolver_->GoodsJoinWithProducer = Goods_join_with_PRoducer;
    resolver_->GoodsByNameWithProducer = true;

    // Counted in locals and handed to the members after the commit, so the members do not show
    // work that was not kept.
    int inserted = 0, updated = 0, deleted = 0, missed = 0;
    try {
        // Declared before the queries and the resolver's guard, so on any exit it is destroyed
        // after them, while they still have their transaction.
        TLoaderSession session(ShowWait, WaitText, Database);
        session.OnLine = OnLine;
        // The loop below moves through this copy, not through SourceDataSet.
        std::unique_ptr<TClientDataSet> copy = MakePrivateCopy(SourceDataSet);
        session.SetProgressMax(copy->RecordCount());
        session.SetProgress(0);

        // The columns, looked up once; a mapping that names no column is a constant.
        Load L;
        for (int i = 0; i < kTextCount; ++i)
            L.text[i].Bind(*copy, this->*kTexts[i].field, true);
        for (int i = 0; i < kFloatCount; ++i)
            L.number[i].Bind(*copy, this->*kFloats[i].field, true);
        for (int i = 0; i < kWholeCount; ++i)
            L.whole[i].Bind(*copy, this->*kWholes[i].field, true);
        for (int i = 0; i < kDateCount; ++i)
            L.date[i].Bind(*copy, this->*kDates[i].field, true);
        L.goodsCode.Bind(*copy, Field_Code_Goods, true);
        L.goodsName.Bind(*copy, Field_Name_Goods, true);
        L.producerCode.Bind(*copy, Field_Code_Producer, true);
        L.producerName.Bind(*copy, Field_Name_producer, true);
        L.countryCode.Bind(*copy, Field_Code_country, true);
        L.countryName.Bind(*copy, Field_Name_country, true);
        L.certifCode.Bind(*copy, Field_Code_Certif, true);
        L.certifName.Bind(*copy, Field_Name_Certif, true);
        L.analizeCode.Bind(*copy, Field_Code_Analize, true);
        L.analizeName.Bind(*copy, Field_Name_Analize, true);
        // The key must be a real column. A constant would give every row the same id_extern, so it
        // counts as having no key.
        const bool byKey = L.text[kIdExtern].IsColumn();

        kw::fb::Transaction &tr = session.Tr();
        kw::fb::Database *db = session.Database();
        // Started before the list of cards is read: that list, the resolver's work and all writes
        // belong to this one transaction.
        tr.start();

        // The cards there are now, none of them used yet.
        session.SetLine(QStringLiteral("Инициализация кодов"));
        // From a card's id to whether a source row has matched it. It is read even when nothing is
        // to be deleted, as startedEmpty depends on it too.
        std::unordered_map<qint64, bool> keys;
        {
            kw::fb::Query q(db, &tr);
            q.setSQL(QStringLiteral("select ID, ") + QStringLiteral("cast(0 as smallint) as is_used from cards"));
            q.execQuery();
            while (!q.eof()) {
                keys.emplace(q.asInt64(0), false);
                q.next();
            }
            q.close();
        }

        session.SetLine(QStringLiteral("Импорт..."));
        resolver_->Prepare(&tr);
        struct ReleaseResolver
        {
            TRefResolver &r;
            // Runs on every way out, also when a row raises, and thus before the catch block
            // clears the caches.
            ~ReleaseResolver() { r.Release(); }
        } releaseResolver{*resolver_};
        {
            // Tells the resolver which kinds the source gives by code. Certif is added once for
            // two columns, as certificate and analysis bodies are both resolved through Certif.
            std::vector<TRefKind> byCode;
            if (L.countryCode.IsColumn())
                byCode.push_back(TRefKind::Country);
            if (L.producerCode.IsColumn())
                byCode.push_back(TRefKind::Producer);
            if (L.goodsCode.IsColumn())
                byCode.push_back(TRefKind::Goods);
            if (L.certifCode.IsColumn() || L.analizeCode.IsColumn())
                byCode.push_back(TRefKind::Certif);
            resolver_->PreloadForLoad(copy->RecordCount(), byCode);
        }
        // Set up once and run again for each row, which is why their results are closed and their
        // parameters cleared within the loop.
        kw::fb::Query find(db, &tr), insert(db, &tr), update(db, &tr);
        find.setSQL(QStringLiteral("select * from cards where id_extern = :id_extern"));
        insert.setSQL(kInsertSQL);
        update.setSQL(kUpdateSQL);
        // Insert and update get separate positions, since the same name may stand at a different
        // place in each.
        CardPositions insertParams, updateParams;
        insertParams.bindParams(insert);
        updateParams.bindParams(update);
        CardPositions stored;
        // The positions in "select *" are looked up at the first card found and reused for the
        // rest of the load.
        bool storedBound = false;

        // Without a key and without WithDelete this is skipped, and the source's rows are simply
        // added to the cards already there.
        if (!byKey && WithDelete) {
            // No key to follow the source by: the table is replaced.
            session.SetLine(QStringLiteral("Удаление старой картотеки"));
            kw::fb::Query q(db, &tr);
            q.setSQL(QStringLiteral("select count(*) from cards "));
            q.execQuery();
            // Counted ahead of the delete, while the rows can still be seen.
            deleted = int(q.asInt64(0));
            q.close();
            q.setSQL(QStringLiteral("delete from cards"));
            q.execQuery();
            q.close();
            // Those ids are gone; the empty map also makes startedEmpty true below.
            keys.clear();
            session.SetLine(QStringLiteral("Импорт..."));
        }
        // The cards of this transaction's start: none means every key is new until this load writes it.
        const bool startedEmpty = keys.empty();
        // Filled only when the table started empty. If 1000 rows then bring 1000 different keys,
        // no search runs; if row 5 repeats the key of row 1, row 5 is searched for and finds the
        // card just written.
        QSet<QString> insertedKeys;

        TMyWait *wait = session.Wait();
        int row = 0;
        for (copy->First(); !copy->Eof(); copy->Next()) {
            ++row;
            // The order is fixed: the country's id is needed to resolve the producer, and the
            // producer's id to resolve the goods. The country itself is not stored in the card.
            const qint64 country = resolver_->Country(L.countryCode.Text().left(30), L.countryName.Text().left(250));
            Card c;
            c.id[idCertif] = resolver_->Certif(L.certifCode.Text().left(30), L.certifName.Text().left(250));
            c.id[idAnalize] = resolver_->Certif(L.analizeCode.Text().left(30), L.analizeName.Text().left(250));
            c.id[idProducer] =
                resolver_->Producer(L.producerCode.Text().left(30), L.producerName.Text().left(250), country);
            c.id[idGoods] =
                resolver_->Goods(L.goodsCode.Text().left(30), L.goodsName.Text().left(250), c.id[idProducer]);
            // A card must have goods, so the row is counted as missed and nothing is written. It
            // is left before the search, so a stored card with its key is not marked as used.
            if (c.id[idGoods] == 0) {
                ++missed;
                session.StepProgress();
                continue;
            }
            for (int i = 0; i < kTextCount; ++i)
                c.text[i] = L.text[i].Text().left(kTexts[i].width);
            // Text becomes a number and is rounded at once, so the value compared is the value
            // written.
            for (int i = 0; i < kFloatCount; ++i)
                c.number[i] = roundTo(StrToFloatProtected(L.number[i].Text()), kFloats[i].decimals);
            for (int i = 0; i < kWholeCount; ++i)
                c.whole[i] = wholeOf(L.whole[i].Text());
            // A pack of 0 is stored as 1: compared as stored, such a card is not rewritten
            // on every load.
            if (c.whole[kEm] == 0)
                c.whole[kEm] = 1;
            for (int i = 0; i < kDateCount; ++i)
                c.date[i] = dayOf(StrToDateProtected(L.date[i].Text()));

            qint64 cardId = 0;
            bool same = false;
            // Into a table that had no cards, only a key this load has written already can be found.
            const bool mayExist = !startedEmpty || insertedKeys.contains(keyOf(c.text[kIdExtern]));
            if (byKey && mayExist) {
                // An empty key is passed as NULL, and in SQL "id_extern = NULL" matches no row:
                // such a source row is always inserted as a new card.
                find.setParam(0, textParam(c.text[kIdExtern]));
                find.execQuery();
                if (!find.eof()) {
                    if (!storedBound) {
                        stored.bindColumns(find);
                        storedBound = true;
                    }
                    cardId = find.asInt64(stored.cardId);
                    // Has to be worked out before close, as it reads the row the search stands on.
                    same = sameCard(c, find, stored);
                }
                find.close();
            }

            if (cardId != 0 && WithDelete) {
                // A card inserted by this load is not in the map when a later row repeats its key.
                // It needs no mark, since the deletion goes through the map alone.
                const auto it = keys.find(cardId);
                if (it != keys.end())
                    it->second = true;
            }
            // A found card with equal values is neither written nor counted, so inserted, updated
            // and missed together can be less than the number of rows.
            if (cardId == 0 || !same) {
                kw::fb::Query &q = cardId ? update : insert;
                const CardPositions &p = cardId ? updateParams : insertParams;
                // The query still holds the previous row's values.
                q.clearParams();
                for (int i = 0; i < kTextCount; ++i)
                    q.setParam(p.text[i], textParam(c.text[i]));
                // Numbers are written as 0 and not as NULL when missing. As sameCard takes a
                // stored NULL for 0, such a card is not rewritten for that alone.
                for (int i = 0; i < kFloatCount; ++i)
                    q.setParam(p.number[i], c.number[i]);
                for (int i = 0; i < kWholeCount; ++i)
                    q.setParam(p.whole[i], c.whole[i]);
                for (int i = 0; i < kDateCount; ++i)
                    q.setParam(p.date[i], dateParam(c.date[i]));
                // Set without idParam, because rows whose goods id is 0 have already been left
                // out.
                q.setParam(p.id[idGoods], c.id[idGoods]);
                for (int i = idProducer; i < kIdCount; ++i)
                    q.setParam(p.id[i], idParam(c.id[i]));
                if (cardId)
                    q.setParam(p.cardId, cardId);
                q.execQuery();
                q.close();
                if (cardId) {
                    ++updated;
                } else {
                    ++inserted;
                    // If the table had cards at the start, mayExist is true anyway and the set is
                    // not needed.
                    if (startedEmpty && byKey && !c.text[kIdExtern].isEmpty())
                        insertedKeys.insert(keyOf(c.text[kIdExtern]));
                }
            }
            session.StepProgress();
            // The session may have no wait window, hence the test of wait; the stop check is made
            // at most once in 100 rows to keep the loop fast.
            if (wait && row % 100 == 0)
                wait->CheckStop();
        }

        // Cards whose key did not come.
        session.SetLine(QStringLiteral("Удаление старых"));
        // Comes after the import, when all marks are set. With A, B and C stored and A, C and D in
        // the source, A and C are marked, D is inserted without entering the map, and B is
        // deleted.
        if (WithDelete && byKey) {
            kw::fb::Query q(db, &tr);
            q.setSQL(QStringLiteral("delete from cards where ID = :ID"));
            for (const auto &[id, used] : keys) {
                if (used)
                    continue;
                q.setParam(0, id);
                q.execQuery();
                // Adds what the statement really removed, so an id that is already gone does not
                // raise the count.
                deleted += int(q.rowsAffected());
                q.close();
            }
        }
        tr.commit();
    } catch (...) {
        // Nothing was written: ids the caches took from this load are gone too.
        resolver_->ClearCaches();
        // The caller gets the original exception; the counters keep the zeros set at the start.
        throw;
    }
    FRecordsInserted = inserted;
    FREcordsUpdated = updated;
    FRecordsDeleted = deleted;
    FREcordsMissed = missed;
}

// ---- File front ends ----------------------------------------------------------------------

loaderfront::TFrontEndParts TCardsLoader::FrontEndParts()
{
    // The settings are copied as they are now; a later change of ShowWait, WaitText or OnLine does
    // not reach parts already given out.
    loaderfront::TFrontEndParts parts;
    parts.ShowWait = ShowWait;
    parts.WaitText = WaitText;
    parts.OnLine = OnLine;
    // Holds a plain pointer to this loader, which must therefore outlive the parts.
    parts.Load = [this](TDataSet *Source) { LoadFromDataset(Source); };
    return parts;
}

KW_DEFINE_LOADER_FILE_FRONT_ENDS(TCardsLoader)

namespace {

// The dialog's rows of the cards loader, each with the mapping field it sets.
struct TCardsDialogRow
{
    // The key by which Apply asks for the chosen value. ID_EXTERN, name_goods and code_goods are
    // also written out there, so renaming them takes a change in both places.
    const char *name;
    const char *caption;
    QString TCardsLoader::*field;
};

// The rows are handed to the dialog in this order. The captions are not Latin text, hence fromUtf8
// where they are read.
const TCardsDialogRow kCardsDialogRows[] = {
    {"ID_EXTERN", "Уникальный код в картотеке", &TCardsLoader::Field_ID_EXTERN},
    {"card", "Номер карточки", &TCardsLoader::Field_Card},
    {"code_goods", "Код товара", &TCardsLoader::Field_Code_Goods},
    {"name_goods", "Наименование товара", &TCardsLoader::Field_Name_Goods},
    {"code_producer", "Код производителя", &TCardsLoader::Field_Code_Producer},
    {"name_producer", "Наименование производителя", &TCardsLoader::Field_Name_producer},
    {"code_country", "Код страны", &TCardsLoader::Field_Code_country},
    {"name_country", "Наименование страны", &TCardsLoader::Field_Name_country},
    {"code_certif", "Код сертиф.органа", &TCardsLoader::Field_Code_Certif},
    {"name_certif", "Наименование сертиф.органа", &TCardsLoader::Field_Name_Certif},
    {"code_analize", "Код анализ. органа", &TCardsLoader::Field_Code_Analize},
    {"name_analize", "Наименование анализ.органа", &TCardsLoader::Field_Name_Analize},
    {"price", "Цена", &TCardsLoader::Field_Price},
    {"price_first", "Цена производителя", &TCardsLoader::Field_Price_first},
    {"nds", "Ставка НДС", &TCardsLoader::Field_NDS},
    {"srok", "Срок годности", &TCardsLoader::Field_Srok},
    {"name_org", "Поставщик", &TCardsLoader::Field_Name_org},
    {"number_doc", "Код документа", &TCardsLoader::Field_Number_doc},
    {"factura_doc", "Сч.фактура", &TCardsLoader::Field_Factura_Doc},
    {"date_doc", "Дата выдачи документа", &TCardsLoader::Field_Date_Doc},
    {"barcode", "Штрихкод", &TCardsLoader::Field_BarCode},
    {"Quantity", "Кол-во", &TCardsLoader::Field_Quantity},
    {"ed", "Ед.изм.", &TCardsLoader::Field_ED},
    {"em", "Емкость места", &TCardsLoader::Field_EM},
    {"Seria", "Серия", &TCardsLoader::Field_Seria},
    {"Certif", "Сертификат", &TCardsLoader::Field_Certif},
    {"Analize", "Анализ", &TCardsLoader::Field_Analize},
    {"date_certif", "Дата выдачи сертификата", &TCardsLoader::Field_Date_Certif},
    {"date_analize", "Дата выдачи анализа", &TCardsLoader::Field_date_analize},
    {"regn", "Рег.номер", &TCardsLoader::Field_regn},
    {"tamog", "Таможенная декларация", &TCardsLoader::Field_Tamog},
    {"maxprocent", "Макс.процент нац.", &TCardsLoader::Field_MaxProcent},
    {"date_passport", "Дата выдачи пасспорта", &TCardsLoader::Field_DAte_PassPort},
    {"passport", "Паспорт", &TCardsLoader::Field_Passport},
    {"fsort", "Сорт", &TCardsLoader::Field_FSort},
    {"gost", "ГОСТ", &TCardsLoader::Field_Gost},
    {"srok_certif", "Срок действия сертификата", &TCardsLoader::Field_Srok_Certif},
    {"storage", "Склад", &TCardsLoader::Field_Storage},
    {"doc_reason", "Основание", &TCardsLoader::Field_Doc_Reason},
};

}  // namespace

// Hands over the rows and two callbacks: Apply moves the chosen mapping into the Field_ members,
// and Load runs LoadFromDataset, which reads them.
void TCardsLoader::LoadFromDialog()
{
    loaderfront::TDialogParts parts;
    // Each row goes over as "name=caption", for example "card=Номер карточки".
    for (const TCardsDialogRow &r : kCardsDialogRows)
        parts.Rows << QString::fromUtf8(r.name) + u'=' + QString::fromUtf8(r.caption);
    parts.Section = DialogSection();
    // Both checks stand before the first assignment, so a refused mapping leaves the loader's
    // fields as they were.
    parts.Apply = [this](const loaderfront::TPassMapping &m) {
        // Without external keys the load replaces the table (unless deletion is off).
        if (m.Value(QStringLiteral("ID_EXTERN")).isEmpty() && WithDelete)
            CreateHintW(m.NotGivenMessage(QStringLiteral("ID_EXTERN")) +
                        QStringLiteral(". Производится удаление данных и вставка их заново"));
        // The same rule as at the start of LoadFromDataset, but checked on the dialog's values, so
        // the message can name the two rows concerned.
        if (m.Value(QStringLiteral("name_goods")).isEmpty() && m.Value(QStringLiteral("code_goods")).isEmpty())
            throw kw::Exception(QStringLiteral("Не указано одно из полей ") + m.Quoted(QStringLiteral("name_goods")) +
                                QStringLiteral(" или ") + m.Quoted(QStringLiteral("code_goods")));
        // Every field of the table is overwritten, also with an empty value, so a mapping from an
        // earlier load does not linger in a row left blank.
        for (const TCardsDialogRow &r : kCardsDialogRows)
            this->*(r.field) = m.Value(QString::fromUtf8(r.name));
    };
    parts.Load = [this](TDataSet *Source) { LoadFromDataset(Source); };
    loaderfront::RunDialog(parts);
}
