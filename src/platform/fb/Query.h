#pragma once

#include <QList>
#include <QObject>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVector>
#include <memory>

#include "platform/fb/Database.h"
#include "platform/fb/SqlText.h"
#include "platform/fb/Transaction.h"
#include "platform/rtl/Variant.h"

namespace kw::fb {

// Firebird's codes of the column types (without the nullable bit).
enum SqlType : int {
    SqlVarying = 448,
    SqlText = 452,
    SqlDouble = 480,
    SqlFloat = 482,
    SqlLong = 496,
    SqlShort = 500,
    SqlTimestamp = 510,
    SqlBlob = 520,
    SqlArray = 540,
    SqlQuad = 550,
    SqlTime = 560,
    SqlDate = 570,
    SqlInt64 = 580,
    SqlBoolean = 32764,
    SqlNull = 32766,
};

// One column of a result (or one parameter of a statement).
struct FieldInfo {
    QString name;       // the column's name in the result (its alias)
    QString fieldName;  // the table column it comes from (empty for expressions)
    QString relation;   // the table (or view) it comes from
    QString owner;
    int sqlType = 0;    // SqlType
    int subType = 0;    // blob sub-type (1 = text) or numeric flavour
    int scale = 0;      // negative for scaled numerics
    int length = 0;     // bytes in the message
    int charLength = 0; // characters for text columns
    int charSet = 0;
    bool nullable = true;
};

// A statement with parameters and a cursor on one connection and transaction.
//
// Parameters are written ":name" (a name may repeat: every occurrence takes the
// same value) or "?"; positional access counts distinct parameters in the order
// they first appear. Macros "@@NAME%default@" are expanded before the statement
// is prepared. A prepared statement is reused until its text changes.
// Every engine error raises FbError with the engine's message.
class Query : public QObject
{
public:
    explicit Query(Database *db = nullptr, Transaction *tr = nullptr, QObject *parent = nullptr);
    ~Query() override;
    Query(const Query &) = delete;
    Query &operator=(const Query &) = delete;

    void setDatabase(Database *db);
    Database *database() const { return db_; }
    // The transaction; a query without a database takes the transaction's.
    void setTransaction(Transaction *tr);
    Transaction *transaction() const { return tr_; }

    void setSQL(const QString &sql);
    void setSQL(const QStringList &lines) { setSQL(lines.join(QLatin1Char('\n'))); }
    const QString &sql() const { return sql_; }
    // The text after macro expansion (what is prepared).
    QString expandedSQL() const;

    // Options.
    void setTrimCharFields(bool on) { trimChar_ = on; }        // CHAR values without trailing blanks
    bool trimCharFields() const { return trimChar_; }
    void setStartTransaction(bool on) { autoStart_ = on; }     // start an inactive transaction by itself
    bool startTransaction() const { return autoStart_; }
    void setAutoCommit(bool on) { autoCommit_ = on; }          // commit after each data-changing statement
    bool autoCommit() const { return autoCommit_; }

    // Macros of the text, in order of first appearance (names upper-cased).
    QVector<sql::Macro> macros() const { return sql::findMacros(sql_); }
    bool hasMacro(const QString &name) const;
    void setMacro(const QString &name, const QString &value);
    QString macroValue(const QString &name) const;  // the value set, else the default
    void resetMacro(const QString &name);            // back to the default
    void resetMacros();

    // Parameters (known after setSQL; macros may add some when they are set).
    int paramCount();
    QString paramName(int index);
    int paramIndex(const QString &name);  // -1 when there is none
    bool hasParam(const QString &name) { return paramIndex(name) >= 0; }
    void setParam(int index, const Variant &value);
    void setParam(const QString &name, const Variant &value);  // raises when unknown
    // Binds values by position; surplus values are ignored, missing ones stay.
    void setParams(const QList<Variant> &values);
    void setParamBytes(int index, const QByteArray &bytes);
    Variant param(int index);
    void clearParams();  // every parameter back to Null
    // Description of a parameter as the engine prepared it.
    FieldInfo paramInfo(int index);

    void prepare();
    bool prepared() const;
    void unprepare();

    // Executes the statement. A select opens its cursor and reads the first row
    // (eof() tells when there was none); an executed procedure or a statement
    // with RETURNING holds its one row of results.
    void execQuery();
    bool isOpen() const { return rs_ != nullptr || hasSingleRow_; }
    bool eof() const { return eof_; }
    // Reads the next row; false (and eof()) when there is none.
    bool next();
    void close();
    // The engine's statement type (isc_info_sql_stmt_*).
    int statementType();
    bool isSelect();
    qint64 rowsAffected();

    // The result's columns.
    int fieldCount();
    FieldInfo fieldInfo(int index);
    QList<FieldInfo> fields();
    // Index of a column by name, without regard to case; with duplicate names
    // the first one wins. -1 when there is none.
    int fieldIndex(const QString &name) const;
    bool isNull(int index) const;
    Variant value(int index) const;
    Variant value(const QString &name) const;
    QString asString(int index) const;
    qint64 asInt64(int index) const;
    double asDouble(int index) const;
    QByteArray asBytes(int index) const;  // raw bytes of text and blob columns
    // The current row's values, one per column.
    QList<Variant> row() const;

private:
    struct Impl;
    void ensureParsed();
    void checkGeneration();
    [[noreturn]] void fail(const FbError &e) const;
    Transaction *activeTransaction();

    QPointer<Database> db_;
    QPointer<Transaction> tr_;
    QString sql_;
    QMap<QString, QString> macroValues_;
    bool trimChar_ = false;
    bool autoStart_ = false;
    bool autoCommit_ = false;
    bool eof_ = true;
    bool hasSingleRow_ = false;
    void *rs_ = nullptr;  // Firebird::IResultSet
    std::unique_ptr<Impl> d_;
};

}  // namespace kw::fb
