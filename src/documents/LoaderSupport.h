#pragma once

// What the table loaders (price lists, defect lists, goods cards) share.
//
// - TRefCache: a look-up cache of reference rows keyed by the whole text of a
//   code or a name key (exact, case-sensitive) to the row's 64-bit id.
// - TRefResolver: finds or creates the country, producer, goods and the
//   certifying and analysing bodies (rows of CERTIF) of a
//   source row in the wholesaler's own books, through two caches per kind
//   and statements prepared once per load on the loader's transaction. The
//   rules of a loader (TResolveRules) choose between the variants of the
//   statements and of the update decision.
// - TLoaderSession: the scaffolding of one load: a transaction of its own on
//   the main connection with the parameters of the main write transaction,
//   a TActiveProcess held for the whole load (deferred calls and robots wait
//   until it ends), and the wait window when asked for. An active
//   transaction is rolled back when the session ends without a commit, so
//   a load writes all or nothing.
// - MakePrivateCopy: the private in-memory copy of a source table.
// - TSourceColumn: a source column (or a constant) read row by row.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <vector>
#include <memory>

class TActiveProcess;
class TClientDataSet;
class TDataSet;
class TField;
class TMyWait;

namespace kw::fb {
class Database;
class Query;
class Transaction;
}  // namespace kw::fb

// Look-up cache: code or name key -> row id.
class TRefCache
{
public:
    bool Find(const QString &Key, qint64 &ID) const;
    void Add(const QString &Key, qint64 ID) { map_.insert(Key, ID); }
    void Clear() { map_.clear(); }
    int Count() const { return int(map_.size()); }

private:
    QHash<QString, qint64> map_;
};

// The kinds of reference rows a resolver knows.
enum class TRefKind { Country = 0, Producer = 1, Goods = 2, Certif = 3 };
constexpr int RefKindCount = 4;

// How a loader resolves its references.
struct TResolveRules
{
    // An insert without a code takes the next value of GEN_SUPER as its code.
    bool GeneratedCodes = true;
    // A row found by its code is also updated when its parent (the producer's
    // country, the goods' producer when goods are joined with producers)
    // differs; otherwise only when its name differs.
    bool UpdateOnParentChange = true;
    // A code without a name is looked up by the code (a row is never created
    // from a code alone); otherwise such a row has no reference (id 0).
    bool LookUpCodeOnly = false;

    // The price loader's rules.
    static TResolveRules Price() { return {}; }
    // The defect loader's rules: codes stay null, updates only on a changed name.
    static TResolveRules Defect() { return {false, false, false}; }
};

// A book row that a look-up did not find and that its caller writes itself, in
// the statement that writes the row needing it (see TRefResolver::Goods).
struct TDeferredRow
{
    bool Pending = false;
    bool HasCode = false;  // without a code the generator gives one
    QString Code;
    qint64 Parent = 0;
    bool ParentNull = true;
    QString Name;
    // The cache that learns the row's id, and its key there.
    bool ByCode = false;
    QString CacheKey;
};

class TRefResolver
{
public:
    explicit TRefResolver(const TResolveRules &Rules = TResolveRules::Price());
    ~TRefResolver();
    TRefResolver(const TRefResolver &) = delete;
    TRefResolver &operator=(const TRefResolver &) = delete;

    TResolveRules Rules;
    // Goods are told apart by name and producer.
    bool GoodsJoinWithProducer = false;
    // Goods found by name are compared with the producer value (name and
    // producer); off: the first goods of the name is taken whatever its
    // producer (the defect loader's form for a source without producer columns).
    bool GoodsByNameWithProducer = true;

    // Empties every cache.
    void ClearCaches();
    TRefCache &CodeCache(TRefKind Kind);
    TRefCache &NameCache(TRefKind Kind);

    // Binds the statements to the load's transaction (prepared on first use and
    // reused for every row); Release drops them at the end of the load.
    void Prepare(kw::fb::Transaction *Tr);
    void Release();

    // The id of the row's country, producer and goods (0: none). Each call may
    // insert or update the book's row in the prepared transaction.
    qint64 Country(const QString &Code, const QString &Name);
    qint64 Producer(const QString &Code, const QString &Name, qint64 CountryID);
    qint64 Goods(const QString &Code, const QString &Name, qint64 ProducerID);
    // The same, but goods that must be written are not: Defer gets what to write
    // and the result is 0. The caller then writes them with the insert of this
    // resolver's statement and tells Written the id and code they got, or has
    // WriteDeferred write them (only with GeneratedCodes).
    qint64 Goods(const QString &Code, const QString &Name, qint64 ProducerID, TDeferredRow &Defer);
    void Written(TDeferredRow &Defer, qint64 ID, const QString &StoredCode);
    qint64 WriteDeferred(TDeferredRow &Defer);
    // A certifying or analysing body: both are rows of CERTIF and share one kind and its caches.
    qint64 Certif(const QString &Code, const QString &Name);

    // Statements run against the books since the resolver was made.
    int DatabaseLookUps() const { return lookUps_; }

    // Reads the rows with a code of one book in one pass on the bound
    // transaction, so that look-ups by code in this load are answered from
    // memory instead of a statement per row (the answers are the statement's:
    // codes equal up to trailing blanks, the first row of a repeated code).
    // A book of more than Limit such rows is not read (false). Release drops it.
    bool Preload(TRefKind Kind, int Limit);
    // Preloads the given books for a source of SourceRows rows: only from
    // PreloadMinRows rows on, and only books of at most PreloadRowsPerSourceRow
    // rows per source row, so that reading a book never costs more than looking
    // its rows up one by one (a row read in a pass costs far less than a statement).
    void PreloadForLoad(int SourceRows, const std::vector<TRefKind> &Kinds);
    int PreloadMinRows = 1000;
    int PreloadRowsPerSourceRow = 10;
    bool Preloaded(TRefKind Kind) const;

private:
    struct Kind;
    struct StoredRow;
    qint64 resolve(Kind &K, const QString &Code, const QString &Name, qint64 ParentID, bool ParentNull,
                   TDeferredRow *Defer = nullptr);
    qint64 insertRow(Kind &K, bool HasCode, const QString &Code, qint64 ParentID, bool ParentNull,
                     const QString &Name);
    void learnNewRow(Kind &K, qint64 ID, const QString &StoredCode, qint64 Parent, const QString &Name);
    void settle(Kind &K, TDeferredRow &Defer, qint64 ID);
    kw::fb::Query &statement(std::unique_ptr<kw::fb::Query> &Slot, const QString &SQL);

    std::array<std::unique_ptr<Kind>, RefKindCount> kinds_;
    kw::fb::Transaction *tr_ = nullptr;
    int lookUps_ = 0;
};

// Binds a resolver to a load's transaction for the life of the guard. Left by
// an exception (the load is rolled back), it empties the caches: they may
// hold rows that no longer exist.
class TResolverBinding
{
public:
    TResolverBinding(TRefResolver &Resolver, kw::fb::Transaction *Tr);
    ~TResolverBinding();
    TResolverBinding(const TResolverBinding &) = delete;
    TResolverBinding &operator=(const TResolverBinding &) = delete;

private:
    TRefResolver &r_;
    int exceptions_;
};

// One load's transaction, long-operation guard and wait window.
class TLoaderSession
{
public:
    // The transaction is made on Database (the main connection when null) with
    // TrParams (the main write transaction's parameters when empty); it is
    // not started. Raises "Нет соединения с базой данных" without a connection.
    TLoaderSession(bool ShowWait, const QString &WaitText, kw::fb::Database *Database = nullptr,
                   const QStringList &TrParams = {});
    // Rolls back what was not committed and closes the wait window.
    ~TLoaderSession();
    TLoaderSession(const TLoaderSession &) = delete;
    TLoaderSession &operator=(const TLoaderSession &) = delete;

    kw::fb::Database *Database() const { return db_; }
    kw::fb::Transaction &Tr() { return *tr_; }
    TMyWait *Wait() const { return wait_.get(); }

    // The wait window's second line; OnLine hears every line (also without a window).
    void SetLine(const QString &Text);
    std::function<void(const QString &)> OnLine;
    void SetProgressMax(int Max);
    void SetProgress(int Position);
    void StepProgress();
    void HideProgress();

    // Default text of the wait window's first line.
    static QString DefaultWaitText();

private:
    kw::fb::Database *db_ = nullptr;
    std::unique_ptr<kw::fb::Transaction> tr_;
    std::unique_ptr<TActiveProcess> active_;
    std::unique_ptr<TMyWait> wait_;
};

// What one load took and what it refused: the rows loaded, the rows skipped
// grouped by reason (with the first row numbers of each), and notes. Reasons
// keep the order they first appeared in.
class TLoadReport
{
public:
    void Clear();
    void Loaded(int Count = 1) { loaded_ += Count; }
    void Skipped(const QString &Reason, int Row);
    void Note(const QString &Text);
    int LoadedCount() const { return loaded_; }
    int SkippedCount() const { return skipped_; }
    // "загружено N, пропущено M", then one line per reason
    // ("<reason>: K (строки 3, 8, 12 ...)") and per note.
    QString Text() const;
    // The same on one line (reasons and notes after "; "), for a log.
    QString Line() const;
    // The reasons only, on one line ("" when nothing was skipped).
    QString Reasons() const;

private:
    QStringList lines() const;
    struct Reason
    {
        QString Text;
        int Count = 0;
        QList<int> Rows;
    };
    QList<Reason> reasons_;
    QStringList notes_;
    int loaded_ = 0;
    int skipped_ = 0;
};

// A private copy of every row the source shows (its filter applies) and all its
// fields; the source's cursor does not move.
std::unique_ptr<TClientDataSet> MakePrivateCopy(TDataSet *Source);

// A source column named by a setting. Bound to the private copy once per load;
// read on the copy's current record.
class TSourceColumn
{
public:
    // An empty setting: the column is absent. A setting that names no column of
    // the table raises the table's field-not-found error, unless
    // ConstantWhenMissing: then the setting's own text is every row's value.
    void Bind(TDataSet &Table, const QString &Setting, bool ConstantWhenMissing = false);
    // The setting names something (a column or a constant).
    bool Named() const { return named_; }
    // The table has the column.
    bool IsColumn() const { return field_ != nullptr; }
    QString Text() const;
    // A named column whose value is null (a constant is never null).
    bool IsNull() const;

private:
    TField *field_ = nullptr;
    QString constant_;
    bool named_ = false;
};
