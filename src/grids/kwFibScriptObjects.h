#pragma once

// Firebird components as scripts hold them: a database, a transaction, a query with
// its fields and parameters, and a dataset. A script object either owns its component
// (made by the script with Create) or borrows one of the program (the main database
// and its transactions): a borrowed component that is gone raises instead of being
// touched. Objects a script assigns to another (a query's database and transaction)
// are kept alive by it.

#include "grids/kwDB.h"
#include "platform/script/DataSetClasses.h"

#include <QHash>
#include <QPointer>

#include <memory>

namespace kw::fibscript {

using kw::script::ScriptStringList;

class FibDatabaseObject : public kw::script::ScriptComponent, public std::enable_shared_from_this<FibDatabaseObject>
{
public:
    // A database of the script's own.
    explicit FibDatabaseObject(const QString &cls);
    // The program's database, borrowed.
    FibDatabaseObject(TFIBDatabase *borrowed, const QString &cls);
    ~FibDatabaseObject() override;

    // The database; raises when a borrowed one no longer exists.
    TFIBDatabase &database() const;
    bool owns() const { return owned_ != nullptr; }
    // Connects (after taking the connection words of DBParams) or disconnects.
    void setConnected(bool on);

    // DBParams: "user_name=", "password=", "lc_ctype=", "sql_role_name=" words. The
    // password word is taken into the connection and never kept in the list.
    std::shared_ptr<ScriptStringList> dbParams;
    void applyDBParams();

private:
    std::unique_ptr<TFIBDatabase> owned_;
    QPointer<TFIBDatabase> db_;
};

// ConnectParams of a database: the user, password, character set and role.
class FibConnectParamsObject : public kw::script::ScriptObjectBase
{
public:
    explicit FibConnectParamsObject(std::shared_ptr<FibDatabaseObject> owner)
        : ScriptObjectBase(QStringLiteral("TConnectParams")), database(std::move(owner)) {}
    std::shared_ptr<FibDatabaseObject> database;
};

class FibTransactionObject : public kw::script::ScriptComponent
{
public:
    explicit FibTransactionObject(const QString &cls);
    FibTransactionObject(TFIBTransaction *borrowed, const QString &cls);
    ~FibTransactionObject() override;

    // The transaction; raises when a borrowed one no longer exists.
    TFIBTransaction &transaction() const;
    TFIBTransaction *transactionOrNull() const { return tr_; }
    bool owns() const { return owned_ != nullptr; }
    // The database object assigned by the script (kept alive while the transaction is).
    std::shared_ptr<kw::VariantObject> databaseRef;
    // TRParams: the parameter words, taken when the transaction starts.
    std::shared_ptr<ScriptStringList> trParams;
    void applyParams();
    void start();

private:
    std::unique_ptr<TFIBTransaction> owned_;
    QPointer<TFIBTransaction> tr_;
};

class FibQueryObject : public kw::script::ScriptComponent, public std::enable_shared_from_this<FibQueryObject>
{
public:
    explicit FibQueryObject(const QString &cls);
    ~FibQueryObject() override;

    TFIBQuery &query() { return *query_; }
    std::shared_ptr<kw::VariantObject> databaseRef;
    std::shared_ptr<kw::VariantObject> transactionRef;
    std::shared_ptr<ScriptStringList> sql;
    bool paramCheck = true;
    bool goToFirstRecordOnExecute = true;

    // The query with the text of SQL taken (a changed text is prepared anew).
    TFIBQuery &synced();
    void prepare();
    void execQuery();
    bool next();
    void close();
    bool bof() const { return bof_; }
    bool eof() const;
    // Whether the current row may be read (a query executed without going to the first
    // record has none until Next).
    void checkRow() const;

    // Values a script gave fields of the current row (the row itself stays as read), and the
    // values fields, parameters and macros held before a script's last change ("F1", "P0",
    // "MNAME"); a field's go with its row.
    QHash<int, kw::Variant> fieldOverlay;
    QHash<QString, kw::Variant> oldValues;
    quint64 rowSerial() const { return rowSerial_; }

private:
    void clearFieldOld();
    std::unique_ptr<TFIBQuery> query_;
    bool bof_ = true;
    bool beforeFirst_ = false;
    quint64 rowSerial_ = 0;
};

// A field of a query's result, a parameter, or a macro of its text.
class FibVarObject : public kw::script::ScriptObjectBase
{
public:
    enum Kind { Field, Param, Macro };
    FibVarObject(std::shared_ptr<FibQueryObject> owner, Kind kind, int index, const QString &name)
        : ScriptObjectBase(QStringLiteral("TFIBXSQLVAR")), query(std::move(owner)), kind(kind), index(index), name(name) {}
    std::shared_ptr<FibQueryObject> query;
    Kind kind;
    int index;
    QString name;
    // The value before the last change a script made (the current value when none).
    kw::Variant oldValue() const;

    kw::Variant value() const;
    bool isNull() const;
    void setValue(const kw::Variant &v);
    void setBytes(const QByteArray &bytes);
    QByteArray bytes() const;
    kw::fb::FieldInfo info() const;

private:
    QString key() const;
    void keepOld();
};

// The dataset of TpFIBDataSet: its SelectSQL lines are taken when it opens.
class FibScriptDataSet : public TFbDataSet
{
public:
    std::function<void()> beforeOpen;

protected:
    void doOpen() override;
};

class FibDataSetObject : public kw::script::ScriptDataSet, public std::enable_shared_from_this<FibDataSetObject>
{
public:
    explicit FibDataSetObject(const QString &cls);
    FibScriptDataSet &fbDataSet() const { return static_cast<FibScriptDataSet &>(*dataSet); }
    std::shared_ptr<kw::VariantObject> databaseRef, transactionRef, updateTransactionRef;
    std::shared_ptr<ScriptStringList> selectSQL;
    qint64 options = 0;
};

// AutoUpdateOptions of a dataset: the table its changes are written to and its key fields.
class FibAutoUpdateOptionsObject : public kw::script::ScriptObjectBase
{
public:
    explicit FibAutoUpdateOptionsObject(std::shared_ptr<FibDataSetObject> owner)
        : ScriptObjectBase(QStringLiteral("TAutoUpdateOptions")), dataSet(std::move(owner)) {}
    std::shared_ptr<FibDataSetObject> dataSet;
};

// Script values of the program's own components (Null for nullptr).
kw::Variant wrapDatabase(TFIBDatabase *db, const QString &cls = QStringLiteral("TpFIBDatabase"));
kw::Variant wrapTransaction(TFIBTransaction *tr, const QString &cls = QStringLiteral("TpFIBTransaction"));

// The component behind a script value: nil gives nullptr, an object of another kind
// raises "Invalid class typecast", a borrowed component that is gone raises.
TFIBDatabase *databaseOf(const kw::Variant &v);
TFIBTransaction *transactionOf(const kw::Variant &v);
FibDatabaseObject *databaseObjectOf(const kw::Variant &v);
FibTransactionObject *transactionObjectOf(const kw::Variant &v);

// The Firebird character set of a number, as the database names it (empty when unknown).
QString characterSetName(TFIBDatabase *db, int charSet);

}  // namespace kw::fibscript
