#pragma once

// A dataset over a Firebird select: rows are fetched as they are needed, kept in the
// dataset's record buffer, sorted in memory (the order survives a reopen), and written
// back through insert, update, delete and refresh statements generated for the update
// table by its key fields (or its primary key). Only modified columns are written; a new
// row reads its generated values back through RETURNING.

#include "platform/dataset/DataSet.h"
#include "platform/fb/Query.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>

class TFbDataSet;

// Named conditions of a select: each a name and an SQL fragment. The window switches
// them on and off; Apply joins the enabled ones with AND into the main WHERE clause of
// the select (next to what is there already), CancelApply takes them out again. Changes
// after Apply take effect at the next Apply. Fragments may hold parameters, which exist
// once the conditions are applied.
class TFbConditions
{
public:
    explicit TFbConditions(TFbDataSet *owner) : owner_(owner) {}

    // Adds a condition (disabled unless asked) and returns its index; a name that is
    // there already gets the new fragment.
    int Add(const QString &name, const QString &fragment, bool enabled = false);
    // Adds "Name=fragment" (the fragment is everything after the first "=").
    int AddLine(const QString &line);
    void Clear();
    int Count() const { return int(items_.size()); }
    int IndexOf(const QString &name) const;  // -1 when there is none; case is ignored
    QString Name(int index) const;
    QString Fragment(int index) const;
    bool Enabled(int index) const;
    bool Enabled(const QString &name) const;
    void SetEnabled(int index, bool on);
    // Raises for an unknown name.
    void SetEnabled(const QString &name, bool on);
    void DisableAll();
    // The enabled fragments as one condition, "(a) and (b)"; empty when none is on.
    QString EnabledText() const;

    void Apply();
    void CancelApply();
    bool Applied() const { return applied_; }
    // What is joined into the select now (empty when not applied or none was on).
    QString AppliedText() const { return appliedText_; }

private:
    struct Item
    {
        QString name;
        QString fragment;
        bool enabled = false;
    };
    const Item &at(int index) const;
    TFbDataSet *owner_;
    std::vector<Item> items_;
    bool applied_ = false;
    QString appliedText_;
};

class TFbDataSet : public TDataSet
{
public:
    TFbDataSet(kw::fb::Database *db = nullptr, kw::fb::Transaction *readTransaction = nullptr);
    ~TFbDataSet() override;

    void setDatabase(kw::fb::Database *db);
    kw::fb::Database *database() const { return db_; }
    void setTransaction(kw::fb::Transaction *tr);           // reads (started when inactive)
    kw::fb::Transaction *transaction() const { return tr_; }
    void setUpdateTransaction(kw::fb::Transaction *tr);     // writes; the read transaction when none
    kw::fb::Transaction *updateTransaction() const;
    bool AutoCommit = false;          // commit the update transaction after each post and delete
    bool EmptyStrToNull = false;      // an empty text is written as NULL
    bool KeepSorting = true;          // the in-memory sort is applied again after a reopen
    int FetchBlock = 100;             // rows read at open

    // The select (macros "@@NAME%default@" and parameters ":NAME" of the query layer).
    // SelectSQL is the text as set; the query runs it with the main condition and the
    // applied named conditions joined into its WHERE clause.
    void setSelectSQL(const QString &sql);
    QString SelectSQL() const { return baseSQL_; }
    // A condition that always joins the main WHERE clause (empty: none).
    void setMainCondition(const QString &condition);
    QString MainCondition() const { return mainCondition_; }
    TFbConditions &Conditions() { return conditions_; }
    const TFbConditions &Conditions() const { return conditions_; }
    kw::fb::Query &query() { return select_; }
    void setParam(const QString &name, const Variant &value) { select_.setParam(name, value); }
    void setMacro(const QString &name, const QString &value) { select_.setMacro(name, value); }

    // Where changes go: the table and the key columns ("A;B"); the primary key when empty.
    QString UpdateTableName;
    QString KeyFields;
    bool CanModify() const override;

    // Sorting in memory: "NAME DESC;CODE" style items, or fields and directions.
    void Sort(const QStringList &fields, const std::vector<bool> &descending);
    QStringList SortFields() const { return sortFields_; }
    void ClearSort();

    bool CanFetchMore() const override;
    int FetchedCount() const { return rowCount(); }

    // Reads the current row again; a row that no longer exists is dropped from the buffer.
    // Returns false when it was dropped.
    bool RefreshRecord();
    // Reads the row of this key (one value, or an array for several key columns) and puts
    // it into the buffer at the cursor (in sort order when sorted); false when there is none.
    bool InsertRowByKey(const Variant &keyValues);
    // Looks in the database, within this select (its parameters, macros and conditions),
    // for a row whose fields have these values (one value, or an array in the order of
    // the names; NULL matches NULL) and stands on it: on its fetched copy (given the
    // values just read) when the buffer has it, else on the row added to the buffer. For rows written since
    // this dataset read its rows (another client, another workstation). False when
    // there is none, or when a name is no column of the update table.
    bool LocateInDatabase(const QStringList &fieldNames, const Variant &values);
    // Takes the current row out of the fetched rows without any statement (the row was
    // deleted elsewhere); the cursor moves to the next row, or the last one. False when
    // there is no current row.
    bool DeleteFromCache();
    // Closes and opens again, keeping the sort and going back to the same key when present.
    void Refresh() override;

    // The generated statements (after open; for the log and the tests).
    QString insertSQL() const;
    QString updateSQL(const kw::ds::EditBuffer &buf) const;
    QString deleteSQL() const;
    QString refreshSQL() const;

protected:
    void doOpen() override;
    void doClose() override;
    int doFetch(int count) override;
    void doBeforePost(kw::ds::EditBuffer &buf, bool inserting, const kw::ds::CellSource *old) override;
    void doBeforeDelete(const kw::ds::CellSource &rec) override;

private:
    struct Column;
    void readRow(kw::fb::Query &q, kw::ds::RecordWriter &w);
    void resolveKeys();
    kw::fb::Transaction *writeTransaction();
    // Runs a change in the write transaction; with AutoCommit commits what the change wrote
    // (keeping the dataset's own transaction open; a change that returns false wrote
    // nothing) or, on an error, rolls back a separate transaction.
    void runWrite(const std::function<bool(kw::fb::Transaction *)> &change);
    // The statement of this text on the given transaction, prepared once and kept while
    // the dataset lives (its writes and look-ups repeat a few texts row after row).
    kw::fb::Query &statement(const QString &sql, kw::fb::Transaction *t);
    void bindKey(kw::fb::Query &q, const kw::ds::CellSource &rec) const;
    Variant cellVariant(const kw::ds::CellSource &rec, int fieldIndex) const;
    void applySort();
    QString quoted(const QString &name) const;
    QString tableName() const;
    char *readRefreshed(const kw::ds::CellSource *keySource, const Variant *keyValues, bool &found);

    friend class TFbConditions;
    // Builds the query's text from the select, the main condition and the applied conditions.
    void composeSelect();

    QPointer<kw::fb::Database> db_;
    QPointer<kw::fb::Transaction> tr_;
    QString baseSQL_;
    QString mainCondition_;
    TFbConditions conditions_{this};
    QPointer<kw::fb::Transaction> updTr_;
    kw::fb::Query select_;
    std::map<QString, std::unique_ptr<kw::fb::Query>> statements_;
    std::vector<Column> columns_;
    std::vector<int> keyColumns_;   // field indexes of the key
    bool eof_ = true;
    bool rowPending_ = false;
    QStringList sortFields_;
    std::vector<bool> sortDesc_;
};
