#pragma once

// TQuery: a dataset over a local SQL statement (see LocalSql.h) run on a table of its session
// and database; TBatchMove: copies the rows of any dataset into a table.
//
// Parameters come from the statement text (":name" and "?", one per occurrence) and are
// filled by position or by name before Open or ExecSQL. With RequestLive, a select whose rows
// are rows of its table (plain columns, no DISTINCT, GROUP BY or aggregate) gives an editable
// result: Post and Delete write to the table at once. Other results are read-only.

#include "platform/dataset/DataSet.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class TTable;
class TSession;
namespace kw::tables {
class LocalSqlStatement;
}

struct TParam
{
    QString Name;
    kw::Variant Value;
    bool IsNull() const { return Value.isEmptyOrNull(); }
    void Clear() { Value = kw::Variant(); }
};

class TParams
{
public:
    int Count() const { return int(items_.size()); }
    TParam &operator[](int i) { return items_.at(size_t(i)); }
    const TParam &operator[](int i) const { return items_.at(size_t(i)); }
    TParam &Items(int i) { return items_.at(size_t(i)); }
    // The first parameter of that name (letter case ignored); nullptr / raises when absent.
    TParam *FindParam(const QString &name);
    TParam &ParamByName(const QString &name);
    // Sets every parameter of that name.
    void setValue(const QString &name, const kw::Variant &value);
    void Clear() { items_.clear(); }

private:
    friend class TQuery;
    std::vector<TParam> items_;
};

class TQuery : public TDataSet
{
public:
    TQuery();
    ~TQuery() override;

    // The statement, one line per item.
    QStringList SQL;
    QString DatabaseName;
    QString SessionName;
    bool RequestLive = false;

    // The parameters of the current text (read again when the text changed; values of
    // parameters that keep their name and place stay).
    TParams &Params();
    int ParamCount() { return Params().Count(); }
    TParam &ParamByName(const QString &name) { return Params().ParamByName(name); }

    // Runs an INSERT, UPDATE or DELETE (a select is refused).
    void ExecSQL();
    // Rows the last ExecSQL touched.
    int RowsAffected() const { return rowsAffected_; }
    // Whether the open result writes to its table.
    bool Live() const { return live_; }
    QString TableNameOfStatement() const;
    // Runs the select again, keeping the cursor's position.
    void Refresh() override;
    bool CanModify() const override;
    // The session the query runs in.
    TSession *SessionObject() const;
    // Every open query of the process, in the order they were opened.
    static std::vector<TQuery *> OpenQueries();

protected:
    void doOpen() override;
    void doClose() override;
    void doBeforePost(kw::ds::EditBuffer &buf, bool inserting, const kw::ds::CellSource *old) override;
    void doBeforeDelete(const kw::ds::CellSource &rec) override;
    void doRecordChange(Change kind, std::uint32_t id, const kw::ds::RecordView *before) override;
    QString readOnlyMessage() const override;

private:
    std::unique_ptr<kw::tables::LocalSqlStatement> compile();
    std::unique_ptr<TTable> openTable(const kw::tables::LocalSqlStatement &st);
    std::vector<kw::Variant> paramValues();

    TParams params_;
    QString paramsText_;
    int rowsAffected_ = 0;
    bool live_ = false;
    std::unique_ptr<TTable> table_;           // the table of a live result
    std::vector<int> sourceField_;
    std::vector<TBookmark> sourceRows_;       // by record id of the result
    TBookmark pendingRow_;
};

enum TBatchMode { batAppend, batUpdate, batAppendUpdate, batDelete, batCopy };

class TBatchMove
{
public:
    TDataSet *Source = nullptr;
    TTable *Destination = nullptr;
    // batCopy: the destination is created anew with the source's fields; batAppend: rows are
    // added to the existing table, fields matched by name.
    TBatchMode Mode = batAppend;
    // Called after every row with the number of rows moved so far.
    std::function<void(int)> OnProgress;
    int MovedCount() const { return moved_; }
    void Execute();

private:
    int moved_ = 0;
};
