#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

namespace kw::fb {

class Database;
class FbError;
struct ScriptStatement;

// Called before every statement a schema script sends to the engine, with the
// script's file name.
using SchemaProgress = std::function<void(const QString &script, const ScriptStatement &statement)>;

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
// A script whose definitions were committed before it failed leaves them in
// place: for a database file use upgradeSchemaFile, which cannot be left half done.
QVector<int> upgradeSchema(Database &db, const QString &folder, const SchemaProgress &progress = {});

// Creates a database (WIN1251, dialect 3) at `db`'s name and applies every script.
QVector<int> createSchemaDatabase(Database &db, const QString &folder, const SchemaProgress &progress = {});

// The same for a database file of the embedded engine (`db` names a local path,
// not connected), so that an interrupted run (killed, power lost) never leaves
// a half-built or half-upgraded database behind:
//
// createSchemaFile builds the database in "<path>.creating" beside the target
// (a leftover of an interrupted run is removed first), applies every script,
// runs `finish` on the open connection (further rows), detaches and only then
// gives the file its name. Raises FbError when `path` exists already.
QVector<int> createSchemaFile(Database &db, const QString &folder, const std::function<void(Database &)> &finish = {},
                              const SchemaProgress &progress = {});
// upgradeSchemaFile reads the version; when scripts are due it locks the file
// against every other user, copies it to "<path>.upgrading", upgrades the copy
// and renames it over `path`. A failure or an interruption leaves `path` as it
// was at its previous version. `db` is left disconnected. Returns the numbers
// applied.
QVector<int> upgradeSchemaFile(Database &db, const QString &folder, const SchemaProgress &progress = {});
// Whether a database name is a file of the embedded engine ("/path", "C:\path")
// rather than a database on a server ("server:path", "server/port:path").
bool isEmbeddedDatabaseName(const QString &name);
// The same through a Firebird server, where the file cannot be renamed: from its
// creation until every script and `finish` have run, the new database holds the
// table named by unfinishedMarkTable(), dropped in the last step. A failure drops
// the new database. A database that still holds the table was left by an
// interrupted creation and is no database to work with; with `replaceUnfinished`
// such a leftover at `db`'s name is dropped and built again. Raises FbError when
// a database exists at `db`'s name (not connected) otherwise.
QVector<int> createSchemaOnServer(Database &db, const QString &folder,
                                  const std::function<void(Database &)> &finish = {},
                                  const SchemaProgress &progress = {}, bool replaceUnfinished = false);
// Whether the connected database was left by an interrupted creation.
bool unfinishedCreation(Database &db);
QString unfinishedMarkTable();
// Whether an error of opening a database says that there is no database at that name.
bool databaseMissing(const FbError &error);
// The names of the work files beside a database file.
QString creatingFileName(const QString &path);
QString upgradingFileName(const QString &path);

}  // namespace kw::fb
