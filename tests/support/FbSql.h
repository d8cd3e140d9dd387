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

// The names of the user objects of a database (tables, procedures, triggers,
// generators), sorted and joined with ",": two databases built alike give the
// same text.
inline QString schemaObjects(kw::fb::Database &db)
{
    return firstValue(db, {QStringLiteral("read"), QStringLiteral("read_committed")},
                      QStringLiteral("select list(n, ',') from (select trim(rdb$relation_name) n from rdb$relations "
                                     "where rdb$system_flag = 0 "
                                     "union all select trim(rdb$procedure_name) from rdb$procedures "
                                     "union all select trim(rdb$trigger_name) from rdb$triggers where rdb$system_flag = 0 "
                                     "union all select trim(rdb$generator_name) from rdb$generators "
                                     "where rdb$system_flag = 0 order by 1)"))
        .toString();
}

}  // namespace kw::test
