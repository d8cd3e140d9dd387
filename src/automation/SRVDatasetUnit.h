#pragma once

// The server dataset every table object of the automation server owns: one
// select on the main data module's connection, opened only while a user is
// logged in, with navigation, field access by index or name, editing behind a
// read-only guard, a text filter and a date filter joined into the main WHERE
// clause through macros, sorting in memory, search keys with find-or-insert
// (Update), whole records as variant arrays, the key sweep of a mirrored list
// and the exports.
//
// Reads run on TDM::trRead; writes on an update transaction of the dataset's
// own (trWrite's words, committed after each post or delete); an update
// transaction left active for a minute is rolled back by a main-thread timer.
//
// Client input never changes what the SQL does beyond the feature: a filter is
// one condition in parentheses (";", comments and unbalanced parentheses are
// refused), key and sweep column names must be columns of the update table and
// are quoted, values are bound as parameters.

#include "platform/rtl/DateTime.h"
#include "platform/rtl/Variant.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QIODevice;
class TClientDataSet;
class TClockTimer;
class TDataSet;
class TFbDataSet;
class TField;
class TTMSrv;

namespace kw::fb {
class Database;
class Transaction;
}

struct TFindKeyRec
{
    QString Name;  // upper-cased field name
    kw::Variant Value;
};

class TSRVDataset
{
public:
    // How long the update transaction may stay active before it is rolled back.
    static constexpr std::int64_t UpdateTransactionTimeoutMs = 60000;

    TSRVDataset();
    virtual ~TSRVDataset();
    TSRVDataset(const TSRVDataset &) = delete;
    TSRVDataset &operator=(const TSRVDataset &) = delete;

    // Makes sure a root server object exists; is a user logged in.
    virtual void CheckSRV() = 0;
    virtual bool IsSRVConnected() = 0;

    TFbDataSet *FibDataset() const { return FDataset.get(); }
    kw::fb::Transaction *UpdateTransaction() const { return FUpdateTransaction.get(); }
    // The clock of the update transaction's time-out (tests move their own) and
    // the check its timer runs.
    void SetClock(std::function<std::int64_t()> Clock);
    void CheckUpdateTransactionTimeout();
    TClockTimer *TimeoutTimer() const { return FTimer.get(); }

    bool ReadOnly = true;
    // The column the date filter compares; qualified by objects whose query
    // joins further tables with a column of that name.
    QString RegdtColumn = QStringLiteral("regdt");

    // Opening and closing: both need a logged-in user.
    bool Active() const;
    void SetActive(bool Value);
    void Close() { SetActive(false); }

    QString SQLText() const;
    void SetSQLText(const QString &Value);
    QString UpdateTableName() const;
    void SetUpdateTableName(const QString &Value);
    QString KeyFields() const;
    void SetKeyFields(const QString &Value);

    // Parameters and macros ("@@name%default@") of the query.
    void SetParam(const QString &ParamName, const kw::Variant &Value);
    void SetParamToDefault(const QString &ParamName);
    bool ParamExists(const QString &ParamName);
    kw::Variant GetParamValue(const QString &ParamName);

    // Navigation and structure.
    // BOF and EOF of the interface (EOF is a macro of the C library).
    bool Bof() const;
    bool Eof() const;
    void First();
    void Last();
    void Next();
    int RecordCount();
    int FieldCount() const;
    bool FieldExists(const QString &Name) const;
    bool Exists() const { return true; }

    // The current field.
    int FieldIndex() const { return FFieldIndex; }
    void SetFieldIndex(int Value);
    QString FieldName() const;
    void SetFieldName(const QString &Value);
    QString AsString() const;
    void SetAsString(const QString &Value);
    int AsInteger() const;
    void SetAsInteger(int Value);
    bool AsBool() const;
    void SetAsBool(bool Value);
    TDateTime AsDateTime() const;
    void SetAsDateTime(TDateTime Value);
    double AsFloat() const;
    void SetAsFloat(double Value);
    kw::Variant AsVariant() const;
    void SetAsVariant(const kw::Variant &Value);
    bool IsNull() const;
    void Clear();

    // Editing.
    void Edit();
    void Insert();
    void Delete();
    void Cancel();
    bool IsEditing() const;
    bool IsInserting() const;
    // Posts and returns the row's id.
    qint64 Post();

    // Whole records.
    kw::Variant GetRecord() const;
    void SetRecord(const kw::Variant &Values);
    QString GetFieldNames() const;
    // The whole result as the XML data packet; empty when the dataset is closed.
    QByteArray GetData();
    QString FieldNamesForUpdate() const;
    void SetFieldNamesForUpdate(const QString &Value);
    kw::Variant GetRecordFU() const;
    void SetRecordFU(const kw::Variant &Values);

    // The text filter (the macro p_filter).
    QString Filter() const { return FFilterString; }
    void SetFilter(const QString &Value) { FFilterString = Value; }
    bool Filtered() const;
    void SetFiltered(bool Value);
    // The date filter on the column regdt: lower bound exclusive, upper inclusive, 0 none.
    TDateTime RegDTFrom() const { return FRegdtFrom; }
    void SetRegDTFrom(TDateTime Value) { FRegdtFrom = Value; }
    TDateTime RegDTTo() const { return FRegdtTo; }
    void SetRegDTTo(TDateTime Value) { FRegdtTo = Value; }
    bool RegDTFiltered() const { return FREGDTFiltered; }
    void SetRegDTFiltered(bool Value);

    // "NAME DESC;CODE": sorts the fetched rows in memory.
    void Sort(const QString &Fields);

    // Search keys.
    void ClearKeys();
    void SetKey(const QString &Name, const kw::Variant &Value);
    void SetKeys(const QString &Names, const kw::Variant &Values);
    kw::Variant GetKey(const QString &Name) const;
    int KeyCount() const { return int(FKeys.size()); }
    bool FindKey();
    // Finds the row by the keys or inserts it, writes the FieldNamesForUpdate values
    // that differ and posts. A row of these keys written since the rows were read (by
    // another client or workstation) is found in the database and updated: concurrent
    // upserts of one key leave one row.
    qint64 Update(const kw::Variant &Values);

    // The key sweep.
    int CurrentKeysInit(const QString &PrimaryKey, const QString &AdditionalWhereClause = QString(),
                        bool OnlyCurrentUser = false);
    void CurrentKeysCheckWP(const kw::Variant &KeyValues);
    void CurrentKeysCheck();
    int CurrentKeysDeleteNotUsed();
    int CurrentKeysUpdateNotUsed(const QString &AdditionalWhereClause = QString());
    TClientDataSet *CurrentKeysDS() const { return FCurrentKeysDS.get(); }

    // Exports of the current result (filters and sort included).
    kw::Variant SaveToVarARRAY(bool ColumnsFirst);
    void SaveToADO(const QString &TableName, const QString &ConnectionString, bool CreateNew);
    void SaveTOBDE(const QString &TableName, const QString &AliasName, bool CreateNew);
    void SaveToExcel(const QString &FileName);
    void SaveToTXT(const QString &FileName, const QString &Delimiter);
    void SaveToXML(const QString &FileName);
    QString SaveToString(const QString &Delimiter);
    void SaveToStream(QIODevice &Stream);

private:
    void bindToDataModule();
    TField &currentField() const;
    qint64 currentId() const;
    bool editingOrInserting() const;
    // Stands on the row of the search keys in the database (see Update).
    bool FindKeyInDatabase();
    // Enters edit state for a change (refused on a read-only dataset).
    void beginChange();
    void writeField(TField &Field, const kw::Variant &Value);
    void requireSnapshot() const;
    // The dataset's connection (the main data module's), raising when it is closed.
    kw::fb::Database *connection() const;
    // The update table as the catalogue spells it, and its columns.
    QString catalogTableName() const;
    QStringList tableColumns() const;
    // A client's column name checked against the update table: its catalogue spelling.
    QString checkedColumn(const QString &Name, const QStringList &Columns) const;

    std::unique_ptr<TFbDataSet> FDataset;
    std::unique_ptr<kw::fb::Transaction> FUpdateTransaction;
    std::unique_ptr<TClockTimer> FTimer;
    std::function<std::int64_t()> FClock;
    qint64 FWatchedTransaction = 0;
    std::int64_t FTransactionSeen = 0;
    int FFieldIndex = -1;
    TDateTime FRegdtFrom;
    TDateTime FRegdtTo;
    bool FREGDTFiltered = false;
    QString FFilterString;
    QStringList FFieldNamesForUpdate;
    std::vector<TFindKeyRec> FKeys;
    std::unique_ptr<TClientDataSet> FCurrentKeysDS;
    bool FShouldLocateNext = false;
    // The client's sort, applied again after each open once repeated columns have
    // their names (a sort may name ID_1).
    QStringList FSortFields;
    std::vector<bool> FSortDescending;
};

// The dataset the table objects create: its login check asks the root object.
class TSRVWHSDataset : public TSRVDataset
{
public:
    TSRVWHSDataset();
    ~TSRVWHSDataset() override;
    void CheckSRV() override;
    bool IsSRVConnected() override;
    // The root object, made first when there is none.
    std::shared_ptr<TTMSrv> SRV();

private:
    std::shared_ptr<TTMSrv> FSrv;
};

class TDM;

// The main data module with its database connected; else throws kw::Exception
// "Сначала необходимо зарегистрироваться в базе.".
TDM &ConnectedDM();

// Renames the repeated field names of an open dataset: the second ID becomes
// ID_1, the third ID_2 (numbers the query already uses are skipped).
void NameRepeatedFields(TDataSet &Data);

// The refusal of a filter text that is not one condition.
QString InvalidFilterMessage(const QString &Filter);
// Throws kw::Exception with InvalidFilterMessage when the text holds ";", a
// comment, an unterminated literal or unbalanced parentheses.
void CheckFilterText(const QString &Filter);
// The equality of two values across their kinds (numbers by value, dates by
// date, texts exactly); Null equals only Null.
bool SameFieldValue(const kw::Variant &A, const kw::Variant &B);
