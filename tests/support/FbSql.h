#pragma once

// One-off statements on a test connection, each in a transaction of its own.

#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"

#include <QList>
#include <QStringList>

namespace kw::test {

// Runs a statement in a transaction described by `words`, committed.
inline void execSql(kw::fb::Database &db, const QStringList &words, const QString &sql,
                    const QList<kw::Variant> &params = {})
{
    kw::fb::Transaction t(&db, words);
    kw::fb::Query q(&db, &t);
    q.setStartTransaction(true);
    q.setSQL(sql);
    q.setParams(params);
    q.execQuery();
    t.commit();
}

// The first column of the first row (Null without a row), read in a transaction described by `words`.
inline kw::Variant firstValue(kw::fb::Database &db, const QStringList &words, const QString &sql,
                              const QList<kw::Variant> &params = {})
{
    kw::fb::Transaction t(&db, words);
    kw::fb::Query q(&db, &t);
    q.setStartTransaction(true);
    q.setSQL(sql);
    q.setParams(params);
    q.execQuery();
    const kw::Variant v = q.eof() ? kw::Variant::null() : q.value(0);
    q.close();
    t.commit();
    return v;
}

}  // namespace kw::test
