#include "grids/kwDB.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

using kw::Variant;
using kw::VarArray;
using kw::fb::FbError;

namespace {

// Runs f on a query over the transaction, by the family's transaction rule.
template <class F>
auto onTransaction(TFIBTransaction *tr, const QString &sql, const TParamValues &params, F &&f)
{
    if (!tr)
        throw FbError::usage(QStringLiteral("Не указана транзакция"));
    bool started = false;
    if (!tr->active()) {
        tr->start();
        started = true;
    }
    try {
        kw::fb::Query q(tr->defaultDatabase(), tr);
        q.setAutoCommit(false);
        q.setSQL(sql);
        const int n = std::min<int>(q.paramCount(), int(params.size()));
        for (int i = 0; i < n; ++i)
            q.setParam(i, params[i]);
        q.execQuery();
        auto result = f(q);
        q.close();
        if (started)
            tr->commit();
        return result;
    } catch (...) {
        if (started && tr->active()) {
            try {
                tr->rollback();
            } catch (...) {
                // the first error is the one the caller needs
            }
        }
        throw;
    }
}

}  // namespace

TParamValues ParamValuesOf(const Variant &values)
{
    TParamValues out;
    if (values.isEmpty())
        return out;
    if (values.isArray()) {
        const VarArray &a = values.array();
        for (int i = a.lowBound(); i <= a.highBound(); ++i)
            out.append(a.at(i));
        return out;
    }
    out.append(values);
    return out;
}

Variant FIBQueryValue(const QString &SQL, const TParamValues &ParamValues, TFIBTransaction *Transaction)
{
    return onTransaction(Transaction, SQL, ParamValues, [](kw::fb::Query &q) -> Variant {
        const int n = q.fieldCount();
        if (n == 0)
            return Variant::null();
        if (n == 1)
            return q.eof() ? Variant::null() : q.value(0);
        VarArray a(0, n - 1);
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
        for (; !q.eof(); q.next())
            out.push_back(q.value(0));
        return out;
    });
}

Variant FIBQueryValues2D(const QString &SQL, const TParamValues &ParamValues, TFIBTransaction *Transaction)
{
    return onTransaction(Transaction, SQL, ParamValues, [](kw::fb::Query &q) -> Variant {
        const int cols = q.fieldCount();
        std::vector<QList<Variant>> rows;
        for (; !q.eof(); q.next())
            rows.push_back(q.row());
        if (rows.empty() || cols == 0)
            return Variant::null();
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
    if (auto *db = dynamic_cast<TFIBDatabase *>(Component))
        return db;
    if (auto *q = dynamic_cast<TFIBQuery *>(Component))
        return q->database();
    if (auto *t = dynamic_cast<TFIBTransaction *>(Component))
        return t->defaultDatabase();
    return Default;
}

TpFIBTransaction *CreateFIBTransaction(QObject *Owner, TFIBDatabase *Database, bool Write, bool Concurrency)
{
    auto *tr = new TpFIBTransaction(nullptr, {}, Owner);
    SetFIBTransactionParams(tr, Write, Concurrency, false);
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
    QString out = Server;
    if (!Server.isEmpty() && !Port.isEmpty())
        out += QLatin1Char('/') + Port;
    if (!Server.isEmpty())
        out += QLatin1Char(':');
    return out + ResolveFBDatabasePath(Database);
}
