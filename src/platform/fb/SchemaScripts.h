#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

namespace kw::fb {

class Database;

// The numbered scripts that build the database ("0001_base.sql", ...). Each
// script records its number in DB_VARS.DB_VERSION as its last step, so a
// database upgraded with the interactive tool records it too.
struct SchemaScript {
    int number = 0;
    QString path;
};

// The scripts of a folder in number order; raises FbError when two share a number.
QVector<SchemaScript> schemaScripts(const QString &folder);

// The number of the last script applied to a connected database (0 when the
// database has no DB_VARS yet).
int schemaVersion(Database &db);

// Applies every script newer than the database's version, in order, each one
// with auto-DDL on, committing after each. Returns the numbers applied.
// Raises FbError naming the script, statement and line that failed.
QVector<int> upgradeSchema(Database &db, const QString &folder);

// Creates a database (WIN1251, dialect 3) at `db`'s name and applies every script.
QVector<int> createSchemaDatabase(Database &db, const QString &folder);

}  // namespace kw::fb
