/*
 * Checks functions that read and rewrite SQL as plain text, with no database behind them. They
 * find or replace the main where and order by clauses, look up table aliases and select items, and
 * turn named parameters and macros into SQL that can be executed. One theme runs through the
 * cases: a keyword, colon or macro mark inside a literal, a quoted name, a comment or a sub-select
 * must not be taken for one of the statement itself. Rewritten clauses are mostly compared after
 * their white space is collapsed, so the tests fix the words and not the layout.
 */
#include "platform/fb/SqlText.h"

#include <gtest/gtest.h>

using namespace kw::fb::sql;

namespace {

// simplified() trims the text and turns each run of white space, line breaks included, into one
// space. A check that depends on a line break must therefore look at the raw result.
QString norm(const QString &s) { return s.simplified(); }

// An empty where stands for a statement without a main where clause. That column is compared
// exactly as returned, while added is compared after norm().
struct WhereCase {
    const char *sql;
    const char *where;       // main where clause
    const char *added;       // after adding "x = 1", simplified
};

// An existing condition and the new one are each put in parentheses, so that an "or" in either
// could not change the meaning; with no condition yet, "where x = 1" goes in bare, ahead of order
// by. In the union, the first select alone is changed. In the case with comments a line break ends
// "-- where", and norm() turns it into a space, which is why the expected text looks as if the
// rest were commented out.
const WhereCase kWhereCases[] = {
    {"select * from goods", "", "select * from goods where x = 1"},
    {"select * from goods where id > 0", "id > 0", "select * from goods where (id > 0) and (x = 1)"},
    {"select * from goods g where g.id > 0 order by g.name",
     "g.id > 0", "select * from goods g where (g.id > 0) and (x = 1) order by g.name"},
    {"select g.*, (select max(p.price) from prices p where p.id_goods = g.id) as mp from goods g order by 1",
     "", "select g.*, (select max(p.price) from prices p where p.id_goods = g.id) as mp from goods g where x = 1 order by 1"},
    {"select a.id from org a join org_codes c on c.id = a.id where a.name like '%where%' and c.isbad = 0 group by a.id",
     "a.name like '%where%' and c.isbad = 0",
     "select a.id from org a join org_codes c on c.id = a.id where (a.name like '%where%' and c.isbad = 0) and (x = 1) group by a.id"},
    {"select id from a where id in (select id from b where b.x = 'order by') union select id from c where y = 2",
     "id in (select id from b where b.x = 'order by')",
     "select id from a where (id in (select id from b where b.x = 'order by')) and (x = 1) union select id from c where y = 2"},
    {"select id from t /* where comment */ -- where\n where \"where\" = 1 for update",
     "\"where\" = 1", "select id from t /* where comment */ -- where where (\"where\" = 1) and (x = 1) for update"},
    {"select first 10 skip 2 distinct id from t where a = 1 rows 5",
     "a = 1", "select first 10 skip 2 distinct id from t where (a = 1) and (x = 1) rows 5"},
};

}  // namespace

TEST(SqlText, MainWhereClause)
{
    for (const WhereCase &c : kWhereCases) {
        const QString sql = QString::fromUtf8(c.sql);
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(mainWhere(sql), QString::fromUtf8(c.where));
        EXPECT_EQ(norm(addToMainWhere(sql, QStringLiteral("x = 1"))), QString::fromUtf8(c.added));
    }
}

TEST(SqlText, WhereEndingInLineCommentStaysValid)
{
    // A "--" comment runs to the end of its line, so the closing parenthesis has to go on a new
    // one. The result is searched raw because norm() would remove that very line break.
    const QString sql = QStringLiteral("select * from t where a = 1 -- only active");
    const QString out = addToMainWhere(sql, QStringLiteral("b = 2"));
    // The old clause's comment must not swallow the added condition.
    EXPECT_TRUE(out.contains(QStringLiteral("-- only active\n) and (b = 2)"))) << out.toStdString();
    // An empty condition takes the clause out together with its "where" keyword.
    EXPECT_EQ(norm(setMainWhere(QStringLiteral("select * from t where a = 1 order by a"), QString())),
              QStringLiteral("select * from t order by a"));
}

TEST(SqlText, OrderClause)
{
    EXPECT_EQ(orderClause(QStringLiteral("select * from t order by name desc, id")), QStringLiteral("name desc, id"));
    // The order by belongs to the sub-select, so the statement has no order clause of its own.
    EXPECT_EQ(orderClause(QStringLiteral("select * from t where x in (select y from z order by y)")), QString());
    EXPECT_EQ(norm(setOrderClause(QStringLiteral("select * from t order by a"), QStringLiteral("b"))),
              QStringLiteral("select * from t order by b"));
    // A new clause goes in front of "for update", where the grammar wants it.
    EXPECT_EQ(norm(setOrderClause(QStringLiteral("select * from t where a = 1 for update"), QStringLiteral("b"))),
              QStringLiteral("select * from t where a = 1 order by b for update"));
    // In a union the order by sorts the combined result, so it goes after the last select.
    EXPECT_EQ(norm(setOrderClause(QStringLiteral("select a from t union select a from u"), QStringLiteral("1"))),
              QStringLiteral("select a from t union select a from u order by 1"));
    EXPECT_EQ(norm(setOrderClause(QStringLiteral("select * from t order by a;"), QString())),
              QStringLiteral("select * from t ;"));
}

TEST(SqlText, AliasesAndColumns)
{
    const QString sql = QStringLiteral(
        "select g.id, g.name as goods_name, p.name pname, coalesce(g.nds, 0) as nds, code,\n"
        "  (select count(*) from prices x where x.id_goods = g.id) cnt\n"
        "from goods g\n"
        "left join producer as p on p.id = g.id_producer\n"
        "join get_stock(g.id, 1) s on s.id = g.id, country\n"
        "where g.id > 0");
    // Table names match without regard to case, here GOODS against goods.
    EXPECT_EQ(tableAlias(sql, QStringLiteral("GOODS")), QStringLiteral("g"));
    EXPECT_EQ(tableAlias(sql, QStringLiteral("producer")), QStringLiteral("p"));
    EXPECT_EQ(tableAlias(sql, QStringLiteral("get_stock")), QStringLiteral("s"));
    // A table without an alias is referred to by its own name, so that name is returned.
    EXPECT_EQ(tableAlias(sql, QStringLiteral("country")), QStringLiteral("country"));
    EXPECT_EQ(tableAlias(sql, QStringLiteral("prices")), QString());  // only inside a sub-select

    EXPECT_EQ(columnExpression(sql, QStringLiteral("ID")), QStringLiteral("g.id"));
    // An item is found by the name its column has in the result: the alias, with or without "as",
    // or else the last part of a qualified name, as "id" for g.id.
    EXPECT_EQ(columnExpression(sql, QStringLiteral("goods_name")), QStringLiteral("g.name"));
    EXPECT_EQ(columnExpression(sql, QStringLiteral("PNAME")), QStringLiteral("p.name"));
    EXPECT_EQ(columnExpression(sql, QStringLiteral("nds")), QStringLiteral("coalesce(g.nds, 0)"));
    EXPECT_EQ(columnExpression(sql, QStringLiteral("code")), QStringLiteral("code"));
    EXPECT_EQ(columnExpression(sql, QStringLiteral("cnt")),
              QStringLiteral("(select count(*) from prices x where x.id_goods = g.id)"));
    // g.name is renamed to goods_name, so the result has no column called name.
    EXPECT_EQ(columnExpression(sql, QStringLiteral("name")), QString());
    // The commas inside coalesce(g.nds, 0) do not separate items, which leaves id, goods_name,
    // pname, nds, code and cnt.
    EXPECT_EQ(selectItems(sql).size(), 6);
}

// A union counts when it joins the main select with another; one inside a literal or a sub-select
// does not.
TEST(SqlText, Union)
{
    EXPECT_TRUE(containsUnion(QStringLiteral("select a from t union all select a from u")));
    EXPECT_FALSE(containsUnion(QStringLiteral("select a from t where b = 'x union y'")));
    EXPECT_FALSE(containsUnion(QStringLiteral("select a from t where b in (select 1 from r union select 2 from r)")));
}

TEST(SqlText, Parameters)
{
    struct Case {
        const char *sql;
        const char *out;
        // One entry for each "?" of the output, in order and in upper case. A repeated name is
        // listed again, and a "?" that was already there gets an empty name.
        QStringList names;
    };
    // In "create procedure" the colons mark variables of the body, so nothing is replaced. An
    // execute block takes parameters in its header alone: the :x before "as" becomes "?", the :x
    // in the body stays.
    const Case cases[] = {
        {"select * from t where a = :A and b = :b or a = :a", "select * from t where a = ? and b = ? or a = ?",
         {"A", "B", "A"}},
        {"insert into t values (?, ':x', \":y\", :z) -- :w", "insert into t values (?, ':x', \":y\", ?) -- :w",
         {"", "Z"}},
        {"create procedure p (a int) as begin :a = 1; end", "create procedure p (a int) as begin :a = 1; end", {}},
        {"execute block (x int = :x) returns (y int) as begin y = :x; suspend; end",
         "execute block (x int = ?) returns (y int) as begin y = :x; suspend; end", {"X"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        const ParsedParams p = parseParams(QString::fromUtf8(c.sql));
        EXPECT_EQ(p.sql, QString::fromUtf8(c.out));
        EXPECT_EQ(p.placeholders, c.names);
    }
}

// A macro is written @@name%default@, and the default may be left out. Names come back in upper
// case, and the mark inside the string literal is not counted, which leaves three.
TEST(SqlText, Macros)
{
    const QString sql = QStringLiteral(
        "select * from notify_logs where regdt_read is null @@filter%and notify_log_type in (1,2)@ "
        "and x = '@@notamacro@' and @@id_org%a.id_org@ = :id @@empty@");
    const QVector<Macro> m = findMacros(sql);
    ASSERT_EQ(m.size(), 3);
    EXPECT_EQ(m[0].name, QStringLiteral("FILTER"));
    EXPECT_EQ(m[0].defaultValue, QStringLiteral("and notify_log_type in (1,2)"));
    EXPECT_EQ(m[1].name, QStringLiteral("ID_ORG"));
    EXPECT_EQ(m[2].defaultValue, QString());
    EXPECT_EQ(norm(expandMacros(sql, {})),
              QStringLiteral("select * from notify_logs where regdt_read is null and notify_log_type in (1,2) "
                             "and x = '@@notamacro@' and a.id_org = :id"));
    // An empty value is still a value: FILTER disappears instead of falling back to its default.
    // The macro named empty is not in the map and has no default, so it leaves nothing either.
    EXPECT_EQ(norm(expandMacros(sql, {{QStringLiteral("FILTER"), QString()}, {QStringLiteral("ID_ORG"), QStringLiteral("5")}})),
              QStringLiteral("select * from notify_logs where regdt_read is null and x = '@@notamacro@' and 5 = :id"));
}

// Each placeholder is paired with the column that receives its value unchanged, as TABLE.COLUMN.
// The entry is empty when the value passes through an expression, as in coalesce(?, 1), or is
// merely compared or passed to a procedure. An alias is resolved, so x.A gives T.A, and the colon
// in 'x:y' is no placeholder.
TEST(SqlText, PlaceholderColumns)
{
    struct Case {
        const char *sql;
        QStringList columns;
    } cases[] = {
        {"insert into T (A, \"b c\", C) values (:a, ?, coalesce(?, 1))", {"T.A", "T.b c", ""}},
        {"update or insert into SYNC (NAME, TIME) values (?, :t) matching (NAME)", {"SYNC.NAME", "SYNC.TIME"}},
        {"update T x set x.A = :a, B = 'x:y', C = ? || 'z' where ID = :id", {"T.A", "", ""}},
        {"update T set A = ?\nreturning ID", {"T.A"}},
        {"select * from T where A = ?", {""}},
        {"execute procedure P(:a, :b)", {"", ""}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(placeholderColumns(QString::fromUtf8(c.sql)), c.columns) << c.sql;
}
