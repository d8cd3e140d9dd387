#pragma once

// The local SQL of the table engine: the statements that scripts, loaders and the exchange with
// the pharmacy program run on table files, each over one table.
//
//   SELECT [DISTINCT] items FROM table [alias] [WHERE cond] [GROUP BY exprs] [ORDER BY keys]
//   INSERT INTO table [(columns)] VALUES (exprs)
//   UPDATE table [alias] SET column = expr, ... [WHERE cond]
//   DELETE FROM table [alias] [WHERE cond]
//
// A table is a bare name, a name in double quotes, or a file name in single quotes; it is
// opened as TTable opens its TableName (in the query's database and session). Expressions:
// columns (optionally qualified by the table or its alias), literals, parameters (":name" or
// "?", bound by position), + - * / ||, CAST(x AS INTEGER|SMALLINT|FLOAT|NUMERIC|CHAR(n)|
// VARCHAR(n)|DATE|TIMESTAMP), UPPER, LOWER, TRIM, SUBSTRING and the aggregates COUNT, MAX,
// MIN, SUM, AVG. Conditions: comparisons, AND, OR, NOT, LIKE with % and _, IS [NOT] NULL,
// [NOT] IN (...), [NOT] BETWEEN. Anything else (joins, sub-selects, unions, DDL) is refused
// with "Локальный SQL не поддерживает: " and the word with its position in the text.

#include "platform/dataset/DataSet.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class TTable;

namespace kw::tables {

// Errors of the local SQL: the text names what is wrong and where (a 1-based character
// position in the statement).
class ELocalSqlError : public EDatabaseError
{
public:
    using EDatabaseError::EDatabaseError;
};

namespace sql {
struct Statement;
}

// The parameter names of a statement text in the order they stand (empty for "?"), without
// checking the rest of the statement; what cannot be read ends the list.
QStringList localSqlParamNames(const QString &text);

class LocalSqlStatement
{
public:
    enum Kind { Select, Insert, Update, Delete };

    // Parses the text; raises ELocalSqlError for what is not understood or not supported.
    explicit LocalSqlStatement(const QString &text);
    ~LocalSqlStatement();
    LocalSqlStatement(const LocalSqlStatement &) = delete;
    LocalSqlStatement &operator=(const LocalSqlStatement &) = delete;

    Kind kind() const;
    // The table as written (quotes removed).
    QString tableName() const;
    // Parameter names in the order they stand (empty for "?").
    QStringList paramNames() const;
    // A select of plain columns without DISTINCT, GROUP BY or aggregates: its rows are rows
    // of the table and can be edited through the result.
    bool rowsAreTableRows() const;

    // The rows of a select over the open table. `sourceRows` receives, for each result row
    // (in the order of `order`), the table row it came from when rowsAreTableRows().
    struct Result
    {
        std::vector<TFieldDef> columns;
        std::vector<int> sourceField;     // table field of each column; -1 when computed
        std::shared_ptr<kw::ds::RecordStore> store;
        std::vector<std::uint32_t> order;
        std::vector<TBookmark> sourceRows;
    };
    Result select(TTable &table, const std::vector<kw::Variant> &params) const;
    // Runs an INSERT, UPDATE or DELETE on the open table; the number of rows it touched.
    int execute(TTable &table, const std::vector<kw::Variant> &params) const;

private:
    std::unique_ptr<sql::Statement> st_;
};

}  // namespace kw::tables
