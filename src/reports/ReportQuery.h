#pragma once
// Queries that report files bring with them (report-designer documents, layout
// templates). Such files may come from a folder other users write, so their SQL
// is outside input: only a select (or a select with common table expressions)
// runs, in a read-only read_committed transaction of its own on the program's
// database, and parameters are bound, never put into the text. A write hidden in
// a selectable procedure fails in the read-only transaction.

#include "platform/fbdataset/FbDataSet.h"

#include <QString>

#include <exception>
#include <memory>

namespace kw::fb {
class Database;
class Transaction;
}  // namespace kw::fb

// Raises kw::Exception("запрос не является выборкой (select)") for any statement
// other than a select; comments before the first word are passed over.
void CheckReportSelect(const QString &sql);

// Why a report file's query failed, as people are told: a write the read-only
// transaction refused becomes a Russian sentence with the server's text as its
// detail; other failures keep their text.
QString ReportQueryFailure(const std::exception &error);

// The database report queries run on: the one given, else the program's
// connection (null when there is none).
kw::fb::Database *ReportQueryDatabase(kw::fb::Database *given = nullptr);

// A report query's data set: opening checks the select and reads in its own
// read-only transaction on database() (rolled back when the data set goes).
// Read-only: nothing is written back.
class TReportQueryDataSet : public TFbDataSet
{
public:
    explicit TReportQueryDataSet(kw::fb::Database *db = nullptr);
    ~TReportQueryDataSet() override;

protected:
    void doOpen() override;

private:
    std::unique_ptr<kw::fb::Transaction> transaction_;
};
