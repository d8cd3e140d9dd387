#pragma once

// Per-table counts of an applied package and the words of the notification made
// from them.
//
// A table's statistics name is its rule's table name upper-cased, without a leading
// "TAB_", without the last three characters when "_UI" occurs in it (an upsert
// procedure), and cut before its first "_DEL": TAB_GOODS_CODES_UI, GOODS_CODES and
// GOODS_CODES_DEL all count as GOODS_CODES.

#include <QString>

class TClientDataSet;
class TPackageStats;
namespace kw::fb {
class Transaction;
}

QString PackageStatsTableName(const QString &RuleTableName);
// The statistics name without "_CODES" and "_TOLMAR" (any case): GOODS_CODES gives GOODS.
QString StrippedStatsTableName(const QString &StatsName);
// The Russian name of a table for the user; empty for a table the user is not told about.
QString TableDisplayName(const QString &StatsName);
// " запись", " записи", " записей" for a count (11 to 14 take " записей").
QString RecordsWord(qint64 Count);
// "новая запись", " новые записи", "новых записей" (11 to 14 take "новых записей").
QString NewRecordsWord(qint64 Count);

// After a rule step: sets the counters of the entry StatsName of Stats (when listed)
// from the package's table (its row count) and the database, read in Transaction (the
// package's own, which sees its rows before they are committed; the data module's read
// transaction when none is given): code rows of a "_CODES" table not yet matched, rows
// marked bad when the package's table has a field ISBAD. Nothing for an empty name.
// Database errors are raised.
void CountTableStats(TPackageStats &Stats, const QString &StatsName, TClientDataSet *Table,
                     kw::fb::Transaction *Transaction = nullptr);
