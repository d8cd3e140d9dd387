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

// What a connected database holds of the schema these scripts build. A creation
// makes the database (nothing in it yet), then the mark of an unfinished creation
// (unfinishedMarkTable()), then the scripts' objects and rows, and drops the mark
// last; so at any instant a database is one of:
//   whole       - a schema version and no mark: the database to work with and to upgrade;
//   unfinished  - the mark, or no object at all of its own (a creation stopped
//                 before its mark): no database yet, `ensure` builds it again;
//   foreign     - objects of its own but no schema version and no mark: somebody
//                 else's database, never changed.
struct SchemaState {
    int version = 0;      // DB_VARS.DB_VERSION; 0 without DB_VARS or a number in it
    bool marked = false;  // holds the mark of an unfinished creation
    bool empty = false;   // no table, view, procedure, generator, domain, ... of its own

    bool unfinished() const { return marked || empty; }
    bool foreign() const { return !unfinished() && version <= 0; }
    bool whole() const { return !unfinished() && version > 0; }
};
SchemaState schemaState(Database &db);
// Whether `name` is a database file of the embedded engine that has no byte in
// it (a file made empty by hand, or whatever else stopped before the engine
// wrote its first page). It holds nothing, as an empty database does, but the
// engine cannot open it.
bool zeroByteDatabaseFile(const QString &name);
// Opens `db` and reads what it holds. A database file with no byte in it is
// empty (SchemaState::empty) and is left unopened; every other database is left
// open.
SchemaState openSchemaState(Database &db);
// Why a database that is not whole is neither worked with nor upgraded, in a
// sentence naming it (`name`) and what to do with it; empty for a whole one.
QString notWholeReason(const QString &name, const SchemaState &state);

// Applies every script newer than the database's version, in order, each one
// with auto-DDL on, committing after each. Returns the numbers applied.
// Raises FbError naming the script, statement and line that failed, and, before
// doing anything, FbError with notWholeReason() for a database that is not whole.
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
// gives the file its name. Raises FbError when `path` exists already, unless
// `replaceUnfinished` and the file there is unfinished (see SchemaState): then
// the file is locked against every other user, found unfinished once more
// under the lock (on a copy) and replaced by the new database only when that
// is complete. A file with no byte in it is replaced the same way when it is a
// regular file (never a link) of the user who runs this, still empty under
// the lock.
QVector<int> createSchemaFile(Database &db, const QString &folder, const std::function<void(Database &)> &finish = {},
                              const SchemaProgress &progress = {}, bool replaceUnfinished = false);
// upgradeSchemaFile reads the version; when scripts are due it locks the file
// against every other user, copies it to "<path>.upgrading", upgrades the copy
// and renames it over `path`. A failure or an interruption leaves `path` as it
// was at its previous version. `db` is left disconnected. Returns the numbers
// applied. A database that is not whole is refused as upgradeSchema refuses it.
QVector<int> upgradeSchemaFile(Database &db, const QString &folder, const SchemaProgress &progress = {});
// Whether a database name is a file of the embedded engine ("/path", "C:\path")
// rather than a database on a server ("server:path", "server/port:path").
bool isEmbeddedDatabaseName(const QString &name);
// The same through a Firebird server, where the file cannot be renamed: from its
// creation until every script and `finish` have run, the new database holds the
// table named by unfinishedMarkTable(), dropped in the last step. A failure drops
// the new database. A database that is unfinished (see SchemaState) is no
// database to work with; with `replaceUnfinished` such a leftover at `db`'s name
// is dropped and built again, unless another program is connected to it (such
// as a creation of the same database still at work), which the server's refusal
// to drop it tells: that, and a database that appears at the name between the
// look and the creation, raise FbError with busyText(). Raises FbError when a
// database exists at `db`'s name (not connected) otherwise.
QVector<int> createSchemaOnServer(Database &db, const QString &folder,
                                  const std::function<void(Database &)> &finish = {},
                                  const SchemaProgress &progress = {}, bool replaceUnfinished = false);
QString unfinishedMarkTable();
// The refusal of a creation or upgrade that finds another one at work on the
// same database (a file or through a server).
QString busyText(const QString &name);
// The step of a creation through a server at which KW_STOP_AT can hold it for the
// kill tests (platform/os/StopPoints.h): the database made, its mark not yet.
inline const char *const kCreatedUnmarkedStop = "schema-created-unmarked";
// After each schema script is committed (a creation and an upgrade, a file and
// through a server): "schema-script-applied:2" holds the run after its second script.
inline const char *const kScriptAppliedStop = "schema-script-applied";
// Whether an error of opening a database says that there is no database at that name.
bool databaseMissing(const FbError &error);
// The names of the work files beside a database file.
QString creatingFileName(const QString &path);
QString upgradingFileName(const QString &path);

}  // namespace kw::fb
