#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

// Tools over the text of Firebird SQL statements. They understand string
// literals, quoted names, comments and parentheses, so a "where" inside a
// string, a comment or a sub-select is never taken for the main clause.
namespace kw::fb::sql {

enum class TokenKind { Space, Comment, String, QuotedName, Word, Number, Param, Symbol };

struct Token {
    TokenKind kind;
    int pos;     // offset in the text
    int len;
    int depth;   // parenthesis depth before the token
    QString upper;  // upper-cased text of words; the text itself otherwise
};

// Splits a statement into tokens (whitespace and comments included).
QVector<Token> tokenize(const QString &sql);

// --- parameters --------------------------------------------------------------

// The placeholders of a statement: every ":name" and "?" outside strings,
// names and comments, in order. Statements that define stored code (CREATE,
// ALTER, RECREATE ...) have none; EXECUTE BLOCK has them only before its body.
struct ParsedParams {
    QString sql;              // the text with each placeholder replaced by "?"
    QStringList placeholders;  // upper-cased name per placeholder, empty for "?"
};
ParsedParams parseParams(const QString &sql);
// The column each placeholder is written to, as "TABLE.COLUMN", when the placeholder is
// a whole value of INSERT (or UPDATE OR INSERT) ... (columns) VALUES (...) or of an
// UPDATE's SET list; empty for every other placeholder. One entry per placeholder.
QStringList placeholderColumns(const QString &sql);

// --- macros ------------------------------------------------------------------

// Macros: "@@NAME%default@" or "@@NAME@" (empty default). Names compare
// without regard to case.
struct Macro {
    QString name;          // upper-cased
    QString defaultValue;
};
QVector<Macro> findMacros(const QString &sql);
// Replaces every macro by its value in `values` (keys upper-cased) or its default.
QString expandMacros(const QString &sql, const QMap<QString, QString> &values);

// --- clauses of a select --------------------------------------------------------

// The text of the main WHERE clause (without the word), trimmed; empty when none.
QString mainWhere(const QString &sql);
// Replaces the main WHERE clause (an empty condition removes it).
QString setMainWhere(const QString &sql, const QString &condition);
// Adds a condition to the main WHERE clause: "(old) <op> (condition)", or a new
// clause when there is none. op is "and" or "or".
QString addToMainWhere(const QString &sql, const QString &condition,
                       const QString &op = QStringLiteral("and"));
// The ORDER BY clause of the statement (without the words); empty when none.
QString orderClause(const QString &sql);
// Replaces, adds or (with an empty order) removes the ORDER BY clause.
QString setOrderClause(const QString &sql, const QString &order);
// True when the statement joins selects with UNION at its top level.
bool containsUnion(const QString &sql);
// The select list of the main select (without FIRST/SKIP/DISTINCT).
QString fieldsClause(const QString &sql);
// The items of the select list, split at top-level commas, trimmed.
QStringList selectItems(const QString &sql);
// Replaces the select list of the main select.
QString setFieldsClause(const QString &sql, const QString &fields);
// The alias of a table (or selectable procedure) in the main FROM clause, or
// the table's own name when it has no alias; empty when the table is not there.
QString tableAlias(const QString &sql, const QString &table);
// The expression that gives the output column `name` in the main select list
// ("a.name" for "a.name", "coalesce(x, 0)" for "coalesce(x, 0) as total");
// empty when no item gives that name.
QString columnExpression(const QString &sql, const QString &name);
// The first keyword of the statement, upper-cased ("SELECT", "INSERT", "WITH" ...).
QString firstKeyword(const QString &sql);

}  // namespace kw::fb::sql
