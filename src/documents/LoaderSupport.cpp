/*
 * Turns the codes and names of a loaded table into ids of reference rows, adding rows that do not
 * exist yet, and supplies the session, report, source copy and column binding a load works with. A
 * look-up goes through the caches first, then the preloaded book or a statement, and ends in an
 * insert when nothing matches. Statements and preloaded books belong to one bound transaction,
 * while the caches outlive it until ClearCaches. A TResolverBinding spans that period: it calls
 * Prepare at its start and Release at its end, and anything that sends a statement has to happen
 * in between.
 */
#include "documents/LoaderSupport.h"

#include "app/tmDBUnit.h"
#include "core/ActiveProcessUnit.h"
#include "core/kwWaitUnit1.h"
#include "grids/kwClientDataSetReaders.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/DataSet.h"
#include "platform/dataset/Fields.h"
#include "platform/fb/Database.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"
#include "platform/rtl/Exception.h"

#include <algorithm>
#include <climits>
#include <exception>

namespace {

// Joins a name and its parent id into one NameCache key, for example "Milk:::12".
const QString kNameKeySeparator = QStringLiteral(":::");

}  // namespace

// ID is written only on a hit, so after a miss the caller still has its own starting value.
bool TRefCache::Find(const QString &Key, qint64 &ID) const
{
    const auto it = map_.constFind(Key);
    if (it == map_.constEnd())
        return false;
    ID = it.value();
    return true;
}

// A row of a preloaded book as a look-up by its code would return it.
struct TRefResolver::StoredRow
{
    qint64 ID = 0;
    qint64 Parent = 0;  // null counts as 0
    QString Name;
};

// One kind of reference rows: its caches, its statements and the column of its parent.
struct TRefResolver::Kind
{
    QString Table;         // country, producer, goods
    QString ParentColumn;  // empty, id_country, id_producer
    TRefCache CodeCache, NameCache;
    std::unique_ptr<kw::fb::Query> ByCode, ByName, Insert, Update;
    // Whether Insert takes missing codes from the generator (the statement it was prepared with).
    bool InsertGeneratesCodes = false;
    // The book's rows by code (without trailing blanks) for the bound transaction.
    bool Preloaded = false;
    // Filled by Preload, then kept up to date by learnNewRow and by the update in resolve, so
    // later rows are compared with what this load has already written.
    QHash<QString, StoredRow> Stored;
};

namespace {

// A code as the database compares it: trailing blanks do not count.
QString storedKey(const QString &Code)
{
    // Only the space character is cut: "A1  " gives "A1", and a code of nothing but spaces gives
    // an empty key.
    qsizetype n = Code.size();
    while (n > 0 && Code[n - 1] == u' ')
        --n;
    return n == Code.size() ? Code : Code.left(n);
}

}  // namespace

TRefResolver::TRefResolver(const TResolveRules &Rules) : Rules(Rules)
{
    // kinds_ is indexed by the TRefKind value, so these entries must stand in the order of that
    // enum. An empty parent column marks a kind without a parent and selects the shorter SQL texts
    // further down.
    const std::array<std::pair<QString, QString>, RefKindCount> defs = {{
        {QStringLiteral("country"), QString()},
        {QStringLiteral("producer"), QStringLiteral("id_country")},
        {QStringLiteral("goods"), QStringLiteral("id_producer")},
        {QStringLiteral("certif"), QString()},
    }};
    for (int i = 0; i < RefKindCount; ++i) {
        kinds_[size_t(i)] = std::make_unique<Kind>();
        kinds_[size_t(i)]->Table = defs[size_t(i)].first;
        kinds_[size_t(i)]->ParentColumn = defs[size_t(i)].second;
    }
}

TRefResolver::~TRefResolver() { Release(); }

// Touches the caches alone; statements and preloaded books stay until Release.
void TRefResolver::ClearCaches()
{
    for (auto &k : kinds_) {
        k->CodeCache.Clear();
        k->NameCache.Clear();
    }
}

TRefCache &TRefResolver::CodeCache(TRefKind Kind) { return kinds_[size_t(Kind)]->CodeCache; }
TRefCache &TRefResolver::NameCache(TRefKind Kind) { return kinds_[size_t(Kind)]->NameCache; }

void TRefResolver::Prepare(kw::fb::Transaction *Tr)
{
    // The old statements were created on the previous transaction and have to go before the new
    // one is bound. The caches are kept, so ids learned earlier still answer.
    Release();
    tr_ = Tr;
}

void TRefResolver::Release()
{
    for (auto &k : kinds_) {
        k->ByCode.reset();
        k->ByName.reset();
        k->Insert.reset();
        k->Update.reset();
        k->Preloaded = false;
        k->Stored.clear();
    }
    tr_ = nullptr;
}

bool TRefResolver::Preloaded(TRefKind Kind) const { return kinds_[size_t(Kind)]->Preloaded; }

// Reads a whole book into memory so that look-ups by code need no statement. With a Limit of 1000,
// the 1001st row empties the book again and gives false; the kind then goes on with single
// statements.
bool TRefResolver::Preload(TRefKind KindOf, int Limit)
{
    if (!tr_)
        throw kw::Exception(QStringLiteral("Справочники загрузки не подготовлены: нет транзакции"));
    Kind &K = *kinds_[size_t(KindOf)];
    // Switched off until the last row is in: if reading raises, findByCode ignores the partial
    // book and uses statements.
    K.Preloaded = false;
    K.Stored.clear();
    const bool hasParent = !K.ParentColumn.isEmpty();
    kw::fb::Query q(tr_->defaultDatabase(), tr_);
    q.setSQL(hasParent ? QStringLiteral("select id,code,name,%1 from %2 where code is not null")
                             .arg(K.ParentColumn, K.Table)
                       : QStringLiteral("select id,code,name from %1 where code is not null").arg(K.Table));
    ++lookUps_;
    int n = 0;
    for (q.execQuery(); !q.eof(); q.next()) {
        // Rows are counted before repeated codes are dropped, so the limit applies to rows read,
        // not to rows kept.
        if (++n > Limit) {
            q.close();
            K.Stored.clear();
            return false;
        }
        const QString key = storedKey(q.asString(1));
        // A repeated code: the look-up by code takes the first row.
        if (K.Stored.contains(key))
            continue;
        K.Stored.insert(key, {q.asInt64(0), hasParent ? q.asInt64(3) : 0, q.asString(2)});
    }
    q.close();
    K.Preloaded = true;
    return true;
}

void TRefResolver::PreloadForLoad(int SourceRows, const std::vector<TRefKind> &Kinds)
{
    if (SourceRows < PreloadMinRows)
        return;
    // The product is formed in 64 bits and capped at INT_MAX - 1, which lets the counter in
    // Preload step one past the limit without overflowing.
    const qint64 limit = qint64(SourceRows) * PreloadRowsPerSourceRow;
    for (TRefKind k : Kinds)
        Preload(k, int(std::min<qint64>(limit, INT_MAX - 1)));
}

// Gives back the slot's query, closed and ready for new parameters. It is created at first use,
// and its text is replaced only when it differs, which happens when a goods setting changes or an
// update gains or loses its parent column.
kw::fb::Query &TRefResolver::statement(std::unique_ptr<kw::fb::Query> &Slot, const QString &SQL)
{
    if (!tr_)
        throw kw::Exception(QStringLiteral("Справочники загрузки не подготовлены: нет транзакции"));
    if (!Slot) {
        Slot = std::make_unique<kw::fb::Query>(tr_->defaultDatabase(), tr_);
        Slot->setSQL(SQL);
    } else if (Slot->sql() != SQL) {
        Slot->setSQL(SQL);
    }
    Slot->close();
    return *Slot;
}

qint64 TRefResolver::Country(const QString &Code, const QString &Name)
{
    return resolve(*kinds_[size_t(TRefKind::Country)], Code, Name, 0, true);
}

// A CountryID of 0 means no country: the producer is then searched and stored with a null
// id_country.
qint64 TRefResolver::Producer(const QString &Code, const QString &Name, qint64 CountryID)
{
    return resolve(*kinds_[size_t(TRefKind::Producer)], Code, Name, CountryID, CountryID == 0);
}

qint64 TRefResolver::Goods(const QString &Code, const QString &Name, qint64 ProducerID)
{
    // The producer value of the goods statements: the producer only when goods
    // are told apart by producer.
    const bool parentNull = !GoodsJoinWithProducer || ProducerID == 0;
    return resolve(*kinds_[size_t(TRefKind::Goods)], Code, Name, ProducerID, parentNull);
}

// Finds the goods row like the other overload, but leaves a new row to the caller: the result is 0
// and Defer.Pending is true. The caller must then finish with Written or WriteDeferred. Until that
// happens the cache does not know the key, so another source row with the same key would be
// deferred as new once more.
qint64 TRefResolver::Goods(const QString &Code, const QString &Name, qint64 ProducerID, TDeferredRow &Defer)
{
    Defer = TDeferredRow();
    if (!Rules.GeneratedCodes)
        throw kw::Exception(QStringLiteral("Отложенная запись товара требует кодов из генератора"));
    const bool parentNull = !GoodsJoinWithProducer || ProducerID == 0;
    return resolve(*kinds_[size_t(TRefKind::Goods)], Code, Name, ProducerID, parentNull, &Defer);
}

// For a row the caller has inserted by itself: takes over its id and the code it was stored with,
// and counts that insert in lookUps_ as insertRow does for its own.
void TRefResolver::Written(TDeferredRow &Defer, qint64 ID, const QString &StoredCode)
{
    if (!Defer.Pending)
        return;
    Kind &K = *kinds_[size_t(TRefKind::Goods)];
    ++lookUps_;
    learnNewRow(K, ID, StoredCode, Defer.ParentNull ? 0 : Defer.Parent, Defer.Name);
    settle(K, Defer, ID);
}

// Inserts the deferred row here and returns its id; 0 means nothing was pending, so a second call
// inserts nothing.
qint64 TRefResolver::WriteDeferred(TDeferredRow &Defer)
{
    if (!Defer.Pending)
        return 0;
    Kind &K = *kinds_[size_t(TRefKind::Goods)];
    const qint64 id = insertRow(K, Defer.HasCode, Defer.Code, Defer.Parent, Defer.ParentNull, Defer.Name);
    settle(K, Defer, id);
    return id;
}

void TRefResolver::settle(Kind &K, TDeferredRow &Defer, qint64 ID)
{
    // The cache the look-up missed learns the id, and the row is no longer pending.
    (Defer.ByCode ? K.CodeCache : K.NameCache).Add(Defer.CacheKey, ID);
    Defer.Pending = false;
}

qint64 TRefResolver::Certif(const QString &Code, const QString &Name)
{
    return resolve(*kinds_[size_t(TRefKind::Certif)], Code, Name, 0, true);
}

qint64 TRefResolver::insertRow(Kind &K, bool HasCode, const QString &Code, qint64 ParentID, bool ParentNull,
                               const QString &Name)
{
    const bool hasParent = !K.ParentColumn.isEmpty();
    // The statement of a kind is the same for every row: its text is made once.
    if (!K.Insert || K.InsertGeneratesCodes != Rules.GeneratedCodes) {
        // A generated code takes the type of the book's code column, and so does the parameter.
        const QString codeValueSql =
            Rules.GeneratedCodes
                ? QStringLiteral("coalesce(:code,cast(NEXT VALUE FOR gen_super as type of column %1.code))").arg(K.Table)
                : QStringLiteral(":code");
        const QString sql =
            hasParent ? QStringLiteral("insert into  %1(code,%2,name) values(%3,:%2,:name) returning id,code")
                            .arg(K.Table, K.ParentColumn, codeValueSql)
                      : QStringLiteral("insert into  %1(code,name) values(%2,:name) returning id,code")
                            .arg(K.Table, codeValueSql);
        // Reached at the first insert of a kind or after Rules.GeneratedCodes has changed, since
        // the two settings need different SQL.
        statement(K.Insert, sql);
        K.InsertGeneratesCodes = Rules.GeneratedCodes;
    }
    kw::fb::Query &q = *K.Insert;
    // A kept statement does not pass through statement(), so it is closed here. It cannot belong
    // to an old transaction, because Release drops it.
    q.close();
    // Parameters are set by position, in the order of the SQL: code 0, parent 1, name 2, or code
    // 0, name 1 for a kind without a parent. A null code makes the coalesce take a generated one;
    // without generated codes null itself is stored.
    q.setParam(0, HasCode ? kw::Variant(Code) : kw::Variant::null());
    if (hasParent)
        q.setParam(1, ParentNull ? kw::Variant::null() : kw::Variant(ParentID));
    q.setParam(hasParent ? 2 : 1, Name);
    ++lookUps_;
    q.execQuery();
    const qint64 id = q.asInt64(0);
    // The returned code is read before the query is closed. It can differ from the parameter,
    // since the generator may have supplied it.
    learnNewRow(K, id, q.asString(1), ParentNull ? 0 : ParentID, Name);
    q.close();
    return id;
}

// Without this a preloaded book would report the new code as missing and a later row could insert
// it again. A row stored without a code is left out, and a code already present keeps its first
// row, as in Preload.
void TRefResolver::learnNewRow(Kind &K, qint64 ID, const QString &StoredCode, qint64 Parent, const QString &Name)
{
    // A preloaded book learns the new row under the code it got (it may come from the generator).
    if (!K.Preloaded || StoredCode.isNull())
        return;
    const QString key = storedKey(StoredCode);
    if (!K.Stored.contains(key))
        K.Stored.insert(key, {ID, Parent, Name});
}

// Works in three ways, by what the source row holds. Code and name: found by code, with the stored
// row brought up to date. Name alone: found by name, and by parent where the settings ask for it.
// Code alone: looked up only under Rules.LookUpCodeOnly and not inserted. The first two create a
// missing row. The result is 0 when nothing was resolved or when the new row was deferred.
qint64 TRefResolver::resolve(Kind &K, const QString &Code, const QString &Name, qint64 ParentID, bool ParentNull,
                             TDeferredRow *Defer)
{
    const bool hasParent = !K.ParentColumn.isEmpty();
    const bool isGoods = K.Table == QLatin1String("goods");
    const kw::Variant parentValue = ParentNull ? kw::Variant::null() : kw::Variant(ParentID);

    // A new row: written now, or left to the caller with the cache that learns its id.
    auto newRow = [&](bool hasCode, bool byCode, const QString &cacheKey) -> qint64 {
        // ParentNull decides what is stored, even when ParentID is set: goods with producer 7 get
        // a null id_producer while GoodsJoinWithProducer is off.
        if (Defer) {
            *Defer = TDeferredRow{true, hasCode, hasCode ? Code : QString(), ParentID, ParentNull, Name, byCode,
                                  cacheKey};
            return 0;
        }
        const qint64 id = insertRow(K, hasCode, Code, ParentID, ParentNull, Name);
        (byCode ? K.CodeCache : K.NameCache).Add(cacheKey, id);
        return id;
    };

    // The first row of a code: from the preloaded book, else by a statement.
    auto findByCode = [&](qint64 &id, QString &storedName, qint64 &storedParent) -> bool {
        // A preloaded book is complete, so a miss here means a new code and no statement is sent.
        if (K.Preloaded) {
            const auto it = K.Stored.constFind(storedKey(Code));
            if (it == K.Stored.constEnd())
                return false;
            id = it->ID;
            storedName = it->Name;
            storedParent = it->Parent;
            return true;
        }
        const QString byCode = hasParent ? QStringLiteral("select id,%1,name from %2 where code = :code")
                                               .arg(K.ParentColumn, K.Table)
                                         : QStringLiteral("select id,name from %1 where code = :code").arg(K.Table);
        kw::fb::Query &q = statement(K.ByCode, byCode);
        q.setParam(0, Code);
        ++lookUps_;
        q.execQuery();
        const bool found = !q.eof();
        if (found) {
            id = q.asInt64(0);
            // The name comes third when a parent column is selected and second when it is not.
            storedName = q.asString(hasParent ? 2 : 1);
            storedParent = hasParent ? q.asInt64(1) : 0;  // null counts as 0
        }
        q.close();
        return found;
    };

    if (!Code.isEmpty() && !Name.isEmpty()) {
        qint64 id = 0;
        // A hit skips the comparison below: when a code comes again with another name, the first
        // name handled stays.
        if (K.CodeCache.Find(Code, id))
            return id;
        QString storedName;
        qint64 storedParent = 0;
        if (!findByCode(id, storedName, storedParent))
            return newRow(true, true, Code);
        // A changed name is enough for an update. A changed parent counts only under
        // UpdateOnParentChange, and for goods only with GoodsJoinWithProducer as well. For
        // example, a producer stored with the same name and country 3 is updated when the source
        // gives country 5.
        bool update = storedName != Name;
        if (!update && hasParent && Rules.UpdateOnParentChange) {
            if (isGoods)
                update = GoodsJoinWithProducer && storedParent != ParentID;
            else
                update = storedParent != ParentID;
        }
        if (update) {
            // Goods that are not told apart by producer keep the producer they have.
            const bool setParent = hasParent && !(isGoods && !GoodsJoinWithProducer);
            const QString sql =
                setParent ? QStringLiteral("update %1 set name = :name,%2 = :%2, code = :code where id = :id")
                                .arg(K.Table, K.ParentColumn)
                          : QStringLiteral("update %1 set name = :name,code = :code where id = :id").arg(K.Table);
            // Parameters go by name here, because the parent column is not in every form of the
            // text.
            kw::fb::Query &u = statement(K.Update, sql);
            u.setParam(QStringLiteral("name"), Name);
            if (setParent)
                u.setParam(K.ParentColumn, parentValue);
            u.setParam(QStringLiteral("code"), Code);
            u.setParam(QStringLiteral("id"), id);
            ++lookUps_;
            u.execQuery();
            u.close();
            // "A1" and "A1 " are separate cache keys but share one stored row. Without this
            // refresh the second spelling would be compared with the old name and parent and could
            // send the same update again.
            if (K.Preloaded) {
                // The entry exists already, since findByCode took the id from it, so operator[]
                // adds nothing.
                StoredRow &row = K.Stored[storedKey(Code)];
                row.Name = Name;
                if (setParent)
                    row.Parent = ParentNull ? 0 : ParentID;
            }
        }
        // Cached after the update, so a failed update does not leave the code marked as done.
        K.CodeCache.Add(Code, id);
        return id;
    }

    if (!Name.isEmpty()) {
        // A null parent gives the bare name as the key, while parent 12 gives "Milk:::12", so
        // equal names under different parents do not share an id. Goods searched without the
        // producer still carry it in the key, which costs one look-up per producer.
        const QString key = ParentNull ? Name : Name + kNameKeySeparator + QString::number(ParentID);
        qint64 id = 0;
        if (K.NameCache.Find(key, id))
            return id;
        const bool withParent = hasParent && !(isGoods && !GoodsByNameWithProducer);
        // "is not distinct from" lets a null parent match rows whose parent is null; a plain "="
        // would match none and each such name would look new.
        const QString byName =
            !hasParent ? QStringLiteral("select id from %1 where name = :name").arg(K.Table)
            : withParent
                ? (isGoods ? QStringLiteral("select id from goods where name = :name and id_producer is not distinct from "
                                            ":id_producer")
                           : QStringLiteral("select id from producer where name = :name  and id_country is not "
                                            "distinct from :id_country"))
                : QStringLiteral("select id from goods where name = :name");
        kw::fb::Query &q = statement(K.ByName, byName);
        q.setParam(QStringLiteral("name"), Name);
        if (withParent)
            q.setParam(K.ParentColumn, parentValue);
        ++lookUps_;
        q.execQuery();
        if (q.eof()) {
            q.close();
            // There is no code to store, so the row goes in without one and the name cache learns
            // its id.
            return newRow(false, false, key);
        }
        // With several rows of that name the first one returned is taken; the statement sets no
        // order.
        id = q.asInt64(0);
        q.close();
        K.NameCache.Add(key, id);
        return id;
    }

    // Without a name there is nothing to create a row from, so an unknown code ends as 0.
    if (!Code.isEmpty() && Rules.LookUpCodeOnly) {
        qint64 id = 0;
        if (K.CodeCache.Find(Code, id))
            return id;
        QString storedName;
        qint64 storedParent = 0;
        if (!findByCode(id, storedName, storedParent))
            id = 0;
        // Misses are not cached: an unknown code is looked up again for each source row that has
        // it.
        if (id > 0)
            K.CodeCache.Add(Code, id);
        return id;
    }
    // Reached with both values empty, or with a code alone while LookUpCodeOnly is off.
    return 0;
}

// The count of exceptions in flight is taken at the start, so that the destructor can tell an
// error raised during this binding from one that was already unwinding.
TResolverBinding::TResolverBinding(TRefResolver &Resolver, kw::fb::Transaction *Tr)
    : r_(Resolver), exceptions_(std::uncaught_exceptions())
{
    r_.Prepare(Tr);
}

TResolverBinding::~TResolverBinding()
{
    r_.Release();
    // Leaving through an exception, the caches may hold ids of rows inserted under a transaction
    // that is then rolled back; a later load would refer to rows that do not exist. After a normal
    // exit they stay for the next binding.
    if (std::uncaught_exceptions() > exceptions_)
        r_.ClearCaches();
}

// --- TLoaderSession ---------------------------------------------------------

QString TLoaderSession::DefaultWaitText() { return QStringLiteral("Идет загрузка данных"); }

// Opens what one load needs. The connection is checked first, so without it the error comes before
// a transaction or window exists. An explicit Database wins over the one in DM.
TLoaderSession::TLoaderSession(bool ShowWait, const QString &WaitText, kw::fb::Database *Database,
                               const QStringList &TrParams)
{
    db_ = Database ? Database : (DM ? DM->DB : nullptr);
    if (!db_ || !db_->connected())
        throw kw::Exception(QStringLiteral("Нет соединения с базой данных"));
    // Parameters come from the caller, else from DM's write transaction, else from the fixed set
    // below.
    QStringList params = TrParams;
    if (params.isEmpty()) {
        if (DM && DM->trWrite)
            params = DM->trWrite->params();
        else
            params = {QStringLiteral("write"), QStringLiteral("nowait"), QStringLiteral("rec_version"),
                      QStringLiteral("read_committed")};
    }
    tr_ = std::make_unique<kw::fb::Transaction>(db_, params);
    active_ = std::make_unique<TActiveProcess>();
    if (ShowWait)
        wait_ = std::make_unique<TMyWait>(WaitText.isEmpty() ? DefaultWaitText() : WaitText);
}

// A transaction still active here was not committed by the load, so its work is undone.
TLoaderSession::~TLoaderSession()
{
    if (tr_ && tr_->active()) {
        try {
            // Errors of the rollback are swallowed: the destructor may run during unwinding, where
            // a second exception would end the program.
            tr_->rollback();
        } catch (...) {
        }
    }
    // The order is explicit: the window closes first, then the transaction goes, and the active
    // process mark is released last.
    wait_.reset();
    tr_.reset();
    active_.reset();
}

void TLoaderSession::SetLine(const QString &Text)
{
    // The window is optional, so this and the progress calls below do nothing to it when ShowWait
    // was off; OnLine hears the text either way.
    if (wait_)
        wait_->SetAdvancedText(Text);
    if (OnLine)
        OnLine(Text);
}

void TLoaderSession::SetProgressMax(int Max)
{
    if (wait_)
        wait_->SetProgressBarMax(Max);
}

void TLoaderSession::SetProgress(int Position)
{
    if (wait_)
        wait_->SetProgressBarPosition(Position);
}

void TLoaderSession::StepProgress()
{
    if (wait_)
        wait_->IncProgress();
}

void TLoaderSession::HideProgress()
{
    if (wait_)
        wait_->HideProgress();
}

// --- the private copy and the source columns ----------------------------------

// ---- Load report ---------------------------------------------------------------------------

namespace {
constexpr int kReportRowsShown = 5;
}

void TLoadReport::Clear()
{
    reasons_.clear();
    notes_.clear();
    loaded_ = 0;
    skipped_ = 0;
}

// Groups refused rows by the exact reason text, in the order the reasons first appeared. Counting
// goes on past kReportRowsShown, but further row numbers are not kept.
void TLoadReport::Skipped(const QString &Reason, int Row)
{
    ++skipped_;
    for (auto &r : reasons_) {
        if (r.Text == Reason) {
            ++r.Count;
            if (r.Rows.size() < kReportRowsShown)
                r.Rows << Row;
            return;
        }
    }
    reasons_.append({Reason, 1, {Row}});
}

// A note repeated for many rows appears once.
void TLoadReport::Note(const QString &Text)
{
    if (!notes_.contains(Text))
        notes_ << Text;
}

QStringList TLoadReport::lines() const
{
    QStringList out;
    for (const auto &r : reasons_) {
        QStringList rows;
        for (int n : r.Rows)
            rows << QString::number(n);
        // Six rows refused for "No price" give "No price: 6 (строки 2, 4, 5, 7, 8 ...)". The arg
        // call applies to the short literal alone, so a "%1" inside a reason stays as it is.
        QString line = r.Text + QStringLiteral(": %1 (").arg(r.Count)
                       + (r.Rows.size() == 1 ? QStringLiteral("строка ") : QStringLiteral("строки "))
                       + rows.join(QStringLiteral(", "));
        if (r.Count > r.Rows.size())
            line += QStringLiteral(" ...");
        out << line + u')';
    }
    return out + notes_;
}

QString TLoadReport::Text() const
{
    QStringList all{QStringLiteral("загружено %1, пропущено %2").arg(loaded_).arg(skipped_)};
    all += lines();
    return all.join(u'\n');
}

QString TLoadReport::Line() const
{
    QStringList all{QStringLiteral("загружено %1, пропущено %2").arg(loaded_).arg(skipped_)};
    all += lines();
    return all.join(QStringLiteral("; "));
}

// Gives the counts by reason, without row numbers or notes; the text is empty when nothing was
// skipped.
QString TLoadReport::Reasons() const
{
    QStringList out;
    for (const auto &r : reasons_)
        out << r.Text + QStringLiteral(": %1").arg(r.Count);
    return out.join(QStringLiteral("; "));
}

// The caller owns the copy, which stands on its first row. With LogChanges off, edits made to it
// are not collected as a change log.
std::unique_ptr<TClientDataSet> MakePrivateCopy(TDataSet *Source)
{
    if (!Source)
        throw kw::Exception(QStringLiteral("Не указана таблица для загрузки"));
    auto copy = std::make_unique<TClientDataSet>();
    ReadDataSet(copy.get(), Source);
    copy->LogChanges = false;
    copy->First();
    return copy;
}

// Setting is either a column name or, with ConstantWhenMissing, a fixed value: "10" without a
// column of that name makes Text() return "10" for every row. An empty setting leaves the column
// unnamed and its text empty. The field pointer belongs to Table, so Table must outlive the
// binding.
void TSourceColumn::Bind(TDataSet &Table, const QString &Setting, bool ConstantWhenMissing)
{
    // Cleared first, so binding again leaves nothing of the previous table or constant.
    field_ = nullptr;
    constant_.clear();
    named_ = !Setting.isEmpty();
    if (!named_)
        return;
    field_ = Table.FindField(Setting);
    if (field_)
        return;
    if (!ConstantWhenMissing)
        Table.FieldByName(Setting);  // raises the table's error naming the column
    constant_ = Setting;
}

QString TSourceColumn::Text() const
{
    if (field_)
        return field_->AsString();
    return constant_;
}

// A constant or an unnamed column is not null; test Text() for emptiness to catch those.
bool TSourceColumn::IsNull() const { return field_ && field_->IsNull(); }
