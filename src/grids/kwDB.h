#pragma once

// The Firebird query family: one value, one row, one column or the whole
// result of a statement; statements that change data in a private
// transaction; the factories and settings of transactions and queries; the
// connection name of a database.
//
// The transaction rule of the family: a function starts the transaction only
// when it is not active, and then commits it on success or rolls it back on
// error. A transaction the caller had already started is neither committed
// nor rolled back, on success or on error.

#include <QList>
#include <QObject>
#include <QString>
#include <vector>

#include "platform/dataset/ClientDataSet.h"
#include "platform/fb/Database.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/rtl/Variant.h"

// The data-access pack's component names, as the rest of the program knows them.
using TFIBDatabase = kw::fb::Database;
using TpFIBDatabase = kw::fb::Database;
using TFIBTransaction = kw::fb::Transaction;
using TpFIBTransaction = kw::fb::Transaction;
using TFIBQuery = kw::fb::Query;
using TpFIBQuery = kw::fb::Query;
using TFIBDataSet = TFbDataSet;
using TpFIBDataSet = TFbDataSet;

// A dynamic array of variants.
using VarArr = std::vector<kw::Variant>;
// Parameter values bound by position: the first value to the first parameter.
using TParamValues = QList<kw::Variant>;

// Parameter values from one variant: the elements of a one-dimensional
// variant array, nothing for Unassigned, else the value itself.
TParamValues ParamValuesOf(const kw::Variant &values);

kw::Variant FIBQueryValue(const QString &SQL, const TParamValues &ParamValues, TFIBTransaction *Transaction);
kw::Variant FIBQueryValueNoParams(const QString &SQL, TFIBTransaction *Transaction);
VarArr FIBQueryValues(const QString &SQL, const TParamValues &ParamValues, TFIBTransaction *Transaction);
VarArr FIBQueryValuesRows(const QString &SQL, const TParamValues &ParamValues, TFIBTransaction *Transaction);
// The whole result indexed [column, row]; Null when there is no row.
kw::Variant FIBQueryValues2D(const QString &SQL, const TParamValues &ParamValues, TFIBTransaction *Transaction);

kw::Variant FibExecSQLTr(const QString &SQL, const TParamValues &Params, TFIBTransaction *Tr);
kw::Variant FibExecSQLOnTransaction(const QString &SQL, const TParamValues &Params, TFIBTransaction *Transaction);
// Runs the statement in a private write transaction, committed at once.
kw::Variant FibExecSQLDB(const QString &SQL, const TParamValues &Params, TFIBDatabase *DB);
kw::Variant FibExecSQL(const QString &SQL, const TParamValues &Params, TFIBDatabase *DB);

// Replaces the transaction's parameter words: "write"/"read", "wait"/"nowait",
// then "concurrency" or "rec_version" and "read_committed".
void SetFIBTransactionParams(TFIBTransaction *Transaction, bool Write, bool Concurrency, bool Wait);
// A new transaction owned by Owner (Wait is always False). Its database is
// Database, else the one GetFIBDatabase finds from Owner, else a new one owned
// by the transaction.
TpFIBTransaction *CreateFIBTransaction(QObject *Owner, TFIBDatabase *Database, bool Write, bool Concurrency);
// A new query owned by Owner that starts its transaction by itself.
TpFIBQuery *CreateFIBQuery(QObject *Owner, TFIBTransaction *Transaction);
// The database a component uses: a database itself, a query's database, a
// transaction's default database; else Default.
TFIBDatabase *GetFIBDatabase(QObject *Component, TFIBDatabase *Default);
// The database of a Firebird dataset; Default when it has none.
TFIBDatabase *GetFIBDatabase(TpFIBDataSet *DataSet, TFIBDatabase *Default);

// A name with a folder part is returned whole; a bare "*.fdb" name (any case)
// gets the program's folder in front; any other bare name is a server alias.
QString ResolveFBDatabasePath(const QString &Name);
// Server, "/" and Port when both are given, ":" when Server is given, then
// the database as ResolveFBDatabasePath gives it.
QString GetFBDatabaseName(const QString &Server, const QString &Port, const QString &Database);

// The field type (and size) a result column gets in a client dataset.
TFieldType FIBFieldTypeOf(const kw::fb::FieldInfo &Column, int &Size);

// Rebuilds a client dataset from a query (executed here when it is not open):
// one field per column, every row, then the first record.
void FIBQueryToClientDataSet(TClientDataSet *Destination, TFIBQuery *Query);
void FIBReadQuery(TClientDataSet *Destination, const QString &SQL, const TParamValues &ParamValues,
                  TFIBTransaction *Transaction);
void FIBReadQueryNoParams(TClientDataSet *Destination, const QString &SQL, TFIBTransaction *Transaction);

// The expression that stands for an output column in a select text (sub-select
// items of the select list are not searched); empty when none.
QString FieldExpressionInSelect(const QString &SelectSQL, const QString &FieldName);
// Rewrites a filter whose field names stand between "[" and "]" as SQL over the
// query's select: a field of the result becomes "(alias.column)" or
// "(expression)"; other names stay in brackets. The filter must keep its
// strings and parentheses closed and hold no ";" or comment outside strings
// (FbError otherwise), so it cannot leave the condition it is put into.
void FIBFilterToSQL(TFIBQuery *DataSet, const QString &Filter, QString &Result);
void FIBFilterToSQL(TpFIBDataSet *DataSet, const QString &Filter, QString &Result);
