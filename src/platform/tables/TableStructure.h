#pragma once

// Changes of a local table's structure made by writing the table anew: its level, the code
// page of its text (the language driver), the primary key of a Paradox table. The new files
// are written in a folder of their own beside the table and put over the old ones in one step,
// so a change that fails leaves the table as it was. Secondary indexes (and every index of a
// DBF or text table) are this engine's own: their definitions are kept in "<table>.kwidx",
// a UTF-8 INI file beside the table that no other program reads; a table orders its rows by
// them in memory.

#include "platform/dataset/IndexedDataSet.h"

#include <QString>

#include <vector>

namespace kw::tables {

enum class TableFormat;

struct Restructure
{
    int level = 0;            // 0: kept
    int languageByte = -1;    // DBF byte 29; -1: kept
    int codePage = 0;         // Paradox and text tables; 0: kept
    int keyFields = -1;       // Paradox: leading fields of the primary key; -1: kept
};

// Rewrites the table file `path` (closed everywhere; the caller holds what keeps other
// writers out). `displayName` names the table in messages. A keyed result sorts the rows by
// the key; two rows with one key raise "Нарушение уникальности ключа в таблице <name>".
void restructureTable(const QString &path, TableFormat format, const Restructure &change,
                      const QString &displayName);

// The change a language driver name asks of a table of that format ("cyrr", "db866ru0",
// "DBWINUS0", letter case ignored); raises "Неизвестный драйвер языка: <name>".
Restructure languageDriverChange(const QString &driverName, TableFormat format);

// The file of the engine's own index definitions of a table file.
QString indexFileOf(const QString &tablePath);
// The definitions kept for the table (none when the file is missing; unreadable entries are
// skipped).
std::vector<TIndexDef> readIndexFile(const QString &tablePath);
// Writes the definitions (through a temporary file); an empty list removes the file.
void writeIndexFile(const QString &tablePath, const std::vector<TIndexDef> &defs);

}  // namespace kw::tables
