/*
 * Runs Firebird statements and returns their results as variants, vectors or a filled client
 * dataset, and turns bracketed filters into SQL. The reading functions come down to a lambda given
 * to onTransaction, which binds the parameters, executes, lets the lambda fetch and closes the
 * query, all inside runInTransaction. The executing functions end in FIBQueryValue, so a statement
 * that returns columns gives them back too. Results are copied out before the transaction can end.
 * FIBFilterToSQL stays outside onTransaction and handles the transaction itself, because it only
 * needs the column descriptions of a query that belongs to its caller.
 */
#include "grids/kwDB.h"

#include "grids/kwDBDataSet.h"
#include "platform/fb/SqlText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

using kw::Variant;
using kw::VarArray;
using kw::fb::FbError;

namespace {

// Runs f on a query over the transaction, by the family's transaction rule.
template <class F>
auto onTransaction(TFIBTransaction *tr, const QString &sql, const TParamValues &params, F &&f)
{
    // runInTransaction takes a reference, so a null pointer has to be turned into an error before
    // the call.
    if (!tr)
        throw FbError::usage(QStringLiteral("Не указана транзакция"));
    return kw::fb::runInTransaction(*tr, [&] {
        // The query is local to the lambda and is therefore destroyed before runInTransaction goes
        // on to end the transaction.
        kw::fb::Query q(tr->defaultDatabase(), tr);
        q.setAutoCommit(false);
        q.setSQL(sql);
        // Surplus values are ignored and parameters without a value are left unset: three values
        // for two parameters bind the first two.
        const int n = std::min<int>(q.paramCount(), int(params.size()));
        for (int i = 0; i < n; ++i)
            q.setParam(i, params[i]);
        q.execQuery();
        // f has to take everything it needs now, since the query is closed right after it; plain
        // auto also makes the result a copy and not a reference into q.
        auto result = f(q);
        q.close();
        return result;
    });
}

}  // namespace

TParamValues ParamValuesOf(const Variant &values)
{
    TParamValues out;
    if (values.isEmpty())
        return out;
    if (values.isArray()) {
        const VarArray &a = values.array();
        // The array's own bounds are used, so an array indexed 1..3 gives list positions 0..2.
        for (int i = a.lowBound(); i <= a.highBound(); ++i)
            out.append(a.at(i));
        return out;
    }
    out.append(values);
    return out;
}

Variant FIBQueryValue(const QString &SQL, const TParamValues &ParamValues, TFIBTransaction *Transaction)
{
    // The shape of the result depends on the number of columns and not on whether a row came: none
    // gives Null, one gives a plain value, more give an array from 0. Only the first row is read.
    return onTransaction(Transaction, SQL, ParamValues, [](kw::fb::Query &q) -> Variant {
        const int n = q.fieldCount();
        if (n == 0)
            return Variant::null();
        if (n == 1)
            return q.eof() ? Variant::null() : q.value(0);
        VarArray a(0, n - 1);
        // Without a row the array keeps its full length and is filled with Null, so a caller may
        // index it unchecked: three columns and no row give Null, Null, Null.
        for (int i = 0; i < n; ++i)
            a.at(i) = q.eof() ? Variant::null() : q.value(i);
        return Variant(a);
    });
}

Variant FIBQueryValueNoParams(const QString &SQL, TFIBTransaction *Transaction)
{
    return FIBQueryValue(SQL, {}, Transaction);
}

VarArr FIBQueryValues(const QString &SQL, const TParamValues &ParamValues, TFIBTransaction *Transaction)
{
    return onTransaction(Transaction, SQL, ParamValues, [](kw::fb::Query &q) {
        VarArr out;
        // No row leaves the vector empty, while a row of Nulls gives one element per column, so a
        // caller can tell the two apart by size.
        if (!q.eof()) {
            const int n = q.fieldCount();
            out.reserve(size_t(n));
            for (int i = 0; i < n; ++i)
                out.push_back(q.value(i));
        }
        while (!q.eof())  // a dataset fetches every row
            q.next();
        return out;
    });
}

VarArr FIBQueryValuesRows(const QString &SQL, const TParamValues &ParamValues, TFIBTransaction *Transaction)
{
    return onTransaction(Transaction, SQL, ParamValues, [](kw::fb::Query &q) {
        VarArr out;
        if (q.fieldCount() == 0)
            return out;
        // Only the first column of each row is taken; further columns in the select are ignored.
        for (; !q.eof(); q.next())
            out.push_back(q.value(0));
        return out;
    });
}

Variant FIBQueryValues2D(const QString &SQL, const TParamValues &ParamValues, TFIBTransaction *Transaction)
{
    return onTransaction(Transaction, SQL, ParamValues, [](kw::fb::Query &q) -> Variant {
        const int cols = q.fieldCount();
        // The rows are collected first because the array needs its bounds when it is built, and
        // the row count is known only after the last fetch.
        std::vector<QList<Variant>> rows;
        for (; !q.eof(); q.next())
            rows.push_back(q.row());
        if (rows.empty() || cols == 0)
            return Variant::null();
        // Two columns and three rows give bounds 0..1 and 0..2, with the last value at (1, 2).
        VarArray a(0, cols - 1, 0, int(rows.size()) - 1);
        for (int r = 0; r < int(rows.size()); ++r)
            for (int c = 0; c < cols; ++c)
                a.at(c, r) = rows[size_t(r)][c];
        return Variant(a);
    });
}

Variant FibExecSQLTr(const QString &SQL, const TParamValues &Params, TFIBTransaction *Tr)
{
    return FIBQueryValue(SQL, Params, Tr);
}

Variant FibExecSQLOnTransaction(const QString &SQL, const TParamValues &Params, TFIBTransaction *Transaction)
{
    return FibExecSQLTr(SQL, Params, Transaction);
}

Variant FibExecSQLDB(const QString &SQL, const TParamValues &Params, TFIBDatabase *DB)
{
    if (!DB)
        throw FbError::usage(QStringLiteral("Не указана база данных"));
    // The transaction lives only for this call. Its parameters are set while it is still inactive,
    // and being inactive it is started and ended by the family's rule within the call.
    TpFIBTransaction tr(DB);
    SetFIBTransactionParams(&tr, true, false, false);
    return FibExecSQLTr(SQL, Params, &tr);
}

Variant FibExecSQL(const QString &SQL, const TParamValues &Params, TFIBDatabase *DB)
{
    return FibExecSQLDB(SQL, Params, DB);
}

void SetFIBTransactionParams(TFIBTransaction *Transaction, bool Write, bool Concurrency, bool Wait)
{
    QStringList p;
    p << (Write ? QStringLiteral("write") : QStringLiteral("read"));
    p << (Wait ? QStringLiteral("wait") : QStringLiteral("nowait"));
    if (Concurrency)
        p << QStringLiteral("concurrency");
    else
        p << QStringLiteral("rec_version") << QStringLiteral("read_committed");
    Transaction->setParams(p);
}

TFIBDatabase *GetFIBDatabase(QObject *Component, TFIBDatabase *Default)
{
    // The first cast that fits decides. A null Component fails all three and gives Default, but a
    // query or transaction without a database returns its own null and not Default.
    if (auto *db = dynamic_cast<TFIBDatabase *>(Component))
        return db;
    if (auto *q = dynamic_cast<TFIBQuery *>(Component))
        return q->database();
    if (auto *t = dynamic_cast<TFIBTransaction *>(Component))
        return t->defaultDatabase();
    return Default;
}

TFIBDatabase *GetFIBDatabase(TpFIBDataSet *DataSet, TFIBDatabase *Default)
{
    TFIBDatabase *db = DataSet ? DataSet->database() : nullptr;
    return db ? db : Default;
}

TpFIBTransaction *CreateFIBTransaction(QObject *Owner, TFIBDatabase *Database, bool Write, bool Concurrency)
{
    auto *tr = new TpFIBTransaction(nullptr, {}, Owner);
    SetFIBTransactionParams(tr, Write, Concurrency, false);
    // Null is passed as the default so that a miss shows up here and leads to a new database.
    TFIBDatabase *db = Database ? Database : GetFIBDatabase(Owner, nullptr);
    if (!db)
        db = new TpFIBDatabase(tr);
    tr->setDefaultDatabase(db);
    return tr;
}

TpFIBQuery *CreateFIBQuery(QObject *Owner, TFIBTransaction *Transaction)
{
    auto *q = new TpFIBQuery(nullptr, nullptr, Owner);
    q->setStartTransaction(true);
    q->setTransaction(Transaction);
    return q;
}

QString ResolveFBDatabasePath(const QString &Name)
{
    // A drive prefix counts as a folder even without a slash, so "C:base.fdb" is returned
    // unchanged.
    const bool hasFolder = Name.contains(QLatin1Char('/')) || Name.contains(QLatin1Char('\\')) ||
                           (Name.size() >= 2 && Name[1] == QLatin1Char(':'));
    if (hasFolder)
        return Name;
    if (QFileInfo(Name).suffix().compare(QLatin1String("fdb"), Qt::CaseInsensitive) == 0)
        return QCoreApplication::applicationDirPath() + QLatin1Char('/') + Name;
    return Name;
}

QString GetFBDatabaseName(const QString &Server, const QString &Port, const QString &Database)
{
    // "srv", "3050" and "/data/a.fdb" give "srv/3050:/data/a.fdb". Without a server the port is
    // dropped and only the resolved database remains.
    QString out = Server;
    if (!Server.isEmpty() && !Port.isEmpty())
        out += QLatin1Char('/') + Port;
    if (!Server.isEmpty())
        out += QLatin1Char(':');
    return out + ResolveFBDatabasePath(Database);
}

// Size is set on every path: characters for strings, 8 for blobs and arrays, decimal places for
// ftBCD, otherwise 0.
TFieldType FIBFieldTypeOf(const kw::fb::FieldInfo &Column, int &Size)
{
    using namespace kw::fb;
    Size = 0;
    switch (Column.sqlType) {
    case SqlVarying:
    case SqlText:
        Size = Column.charLength;
        return ftString;
    case SqlDouble:
    case SqlFloat:
        return ftFloat;
    case SqlLong:
    case SqlShort:
        // A negative scale means decimal places, which an integer field would lose: a SqlLong with
        // scale -2 becomes ftFloat.
        if (Column.scale < 0)
            return ftFloat;
        return Column.length == 4 ? ftInteger : ftSmallint;
    case SqlTimestamp:
        return ftDateTime;
    case SqlBlob:
        Size = 8;
        return Column.subType == 1 ? ftMemo : ftBlob;
    case SqlArray:
        Size = 8;
        return ftBytes;
    case SqlTime:
        return ftTime;
    case SqlDate:
        return ftDate;
    case SqlInt64:
        // ftBCD is used only for one to four decimal places: scale -2 gives ftBCD with Size 2,
        // while scale 0 or -6 gives ftFloat.
        if (Column.scale == 0 || Column.scale < -4)
            return ftFloat;
        Size = -Column.scale;
        return ftBCD;
    case SqlBoolean:
        return ftBoolean;
    default:
        return ftUnknown;
    }
}

// A query that is already open is read from its current row onwards and left open for its owner;
// one executed here is closed again on success and on error. Executing comes before
// DisableControls, so a failing statement leaves the destination untouched.
void FIBQueryToClientDataSet(TClientDataSet *Destination, TFIBQuery *Query)
{
    const bool wasOpen = Query->isOpen();
    if (!wasOpen)
        Query->execQuery();
    Destination->DisableControls();
    try {
        Destination->Close();
        Destination->FieldDefs.Clear();
        // Deleting shrinks the list being walked, so the first index is taken again and again
        // until none is left.
        while (!Destination->IndexDefs().empty())
            Destination->DeleteIndex(Destination->IndexDefs().front().Name);
        Destination->setIndexFieldNames(QString());
        Destination->setFiltered(false);
        const QList<kw::fb::FieldInfo> columns = Query->fields();
        QVector<TFieldType> types;
        for (const kw::fb::FieldInfo &c : columns) {
            int size = 0;
            const TFieldType type = FIBFieldTypeOf(c, size);
            Destination->FieldDefs.Add(c.name, type, size, false);
            types.append(type);
        }
        Destination->CreateDataSet();
        // Logging is switched off before the first Append, so the loaded rows are not recorded as
        // user changes.
        Destination->LogChanges = false;
        for (; !Query->eof(); Query->next()) {
            Destination->Append();
            for (int i = 0; i < columns.size(); ++i) {
                // A Null column is skipped, which leaves the field of the appended record as
                // Append made it.
                if (Query->isNull(i))
                    continue;
                TField *f = Destination->Fields(i);
                switch (types[i]) {
                case ftDate:
                case ftTime:
                case ftDateTime:
                    f->setAsDateTime(Query->value(i).toDateTime());
                    break;
                case ftBlob:
                case ftBytes:
                    f->setAsBytes(Query->asBytes(i));
                    break;
                default:
                    f->setAsVariant(Query->value(i));
                    break;
                }
            }
            Destination->Post();
        }
        Destination->First();
    } catch (...) {
        if (!wasOpen)
            Query->close();
        Destination->EnableControls();
        throw;
    }
    if (!wasOpen)
        Query->close();
    Destination->EnableControls();
}

void FIBReadQuery(TClientDataSet *Destination, const QString &SQL, const TParamValues &ParamValues,
                  TFIBTransaction *Transaction)
{
    // onTransaction has executed the query already, so the copy finds it open and leaves closing
    // to onTransaction. The lambda returns true only because onTransaction stores its result in a
    // variable, which void would not allow.
    onTransaction(Transaction, SQL, ParamValues, [Destination](kw::fb::Query &q) {
        FIBQueryToClientDataSet(Destination, &q);
        return true;
    });
}

void FIBReadQueryNoParams(TClientDataSet *Destination, const QString &SQL, TFIBTransaction *Transaction)
{
    FIBReadQuery(Destination, SQL, {}, Transaction);
}

QString FieldExpressionInSelect(const QString &SelectSQL, const QString &FieldName)
{
    QString text = SelectSQL;
    const QStringList items = kw::fb::sql::selectItems(SelectSQL);
    QStringList kept;
    for (const QString &item : items) {
        // Whitespace is removed for the test only, so "( select" is recognised too, while the kept
        // items retain their original text.
        QString compact = item;
        compact.remove(QRegularExpression(QStringLiteral("\\s")));
        if (!compact.toUpper().startsWith(QLatin1String("(SELECT")))
            kept << item;
    }
    // The select list is rewritten only when something was dropped; otherwise the text is searched
    // exactly as given.
    if (kept.size() != items.size())
        text = kw::fb::sql::setFieldsClause(SelectSQL, kept.join(QStringLiteral(",\n")));
    return kw::fb::sql::columnExpression(text, FieldName);
}

namespace {

// A filter may not leave the condition it is put into.
void checkFilterContained(const QString &filter)
{
    using namespace kw::fb::sql;
    // Counting alone is not enough: "a) or (b" is balanced, yet its first ")" takes depth to -1
    // and would close the surrounding condition. The decrement sits behind the test for ")", so it
    // happens for that symbol alone.
    int depth = 0;
    bool ok = true;
    for (const Token &t : tokenize(filter)) {
        const QString text = filter.mid(t.pos, t.len);
        if (t.kind == TokenKind::Comment)
            ok = false;
        else if ((t.kind == TokenKind::String || t.kind == TokenKind::QuotedName) &&
                 (t.len < 2 || text.back() != text.front()))
            ok = false;  // not closed
        else if (t.kind == TokenKind::Symbol && text == QLatin1String("("))
            ++depth;
        else if (t.kind == TokenKind::Symbol && text == QLatin1String(")") && --depth < 0)
            ok = false;
        else if (t.kind == TokenKind::Symbol && text == QLatin1String(";"))
            ok = false;
        if (!ok)
            break;
    }
    if (!ok || depth != 0)
        throw FbError::usage(QStringLiteral("Недопустимое условие фильтра: %1").arg(filter));
}

}  // namespace

void FIBFilterToSQL(TFIBQuery *DataSet, const QString &Filter, QString &Result)
{
    Result = Filter;
    const QString selectText = DataSet->expandedSQL();
    // The columns are known once the select is prepared; preparing needs a
    // transaction, started and ended here by the family's rule when inactive.
    QList<kw::fb::FieldInfo> columns;
    TFIBTransaction *tr = DataSet->transaction();
    // A prepared query already knows its columns and needs no transaction; one the caller has
    // started is used but not ended here.
    const bool started = !DataSet->prepared() && tr && !tr->active();
    if (started)
        tr->start();
    try {
        columns = DataSet->fields();
    } catch (...) {
        if (started && tr->active())
            tr->rollback();
        throw;
    }
    if (started)
        tr->commit();
    // Empty brackets yield no name. A name used twice comes up twice, but the first pass has
    // replaced all its occurrences and the second finds nothing.
    const QStringList names = GetBracketedNames(Filter).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &name : names) {
        const kw::fb::FieldInfo *field = nullptr;
        for (const kw::fb::FieldInfo &c : columns)
            if (c.name.compare(name, Qt::CaseInsensitive) == 0) {
                field = &c;
                // The first column of that name wins when the select has several.
                break;
            }
        if (!field)
            continue;  // not a field: stays in brackets
        QString origin;
        if (!field->fieldName.isEmpty() && !field->relation.isEmpty()) {
            // A column read straight from a table is addressed through that table's alias:
            // "[Name]" over CUSTOMER C becomes "(C.NAME)". Without an alias the bare column name
            // is used.
            const QString alias = kw::fb::sql::tableAlias(selectText, field->relation).trimmed();
            origin = alias.isEmpty() ? field->fieldName : alias + QLatin1Char('.') + field->fieldName;
        } else {
            // A computed column has no table or column name, so its expression is looked up in the
            // select text.
            origin = FieldExpressionInSelect(selectText, name);
        }
        if (origin.isEmpty())
            origin = name;
        Result.replace(QLatin1Char('[') + name + QLatin1Char(']'), QLatin1Char('(') + origin + QLatin1Char(')'),
                       Qt::CaseInsensitive);
    }
    // The check runs on the finished text, so it covers the inserted expressions as well as the
    // caller's filter.
    checkFilterContained(Result);
}

void FIBFilterToSQL(TpFIBDataSet *DataSet, const QString &Filter, QString &Result)
{
    FIBFilterToSQL(&DataSet->query(), Filter, Result);
}
