#pragma once

// The schema this program works with, and the check every connection of the
// main database passes before it is made.
//
// The numbered schema scripts (db/schema) are built into the program, so the
// program knows the one schema version it works with. A database of that
// version is taken as it is. An older database file of the embedded engine is
// upgraded on the spot the way `kwdbtool ensure` does it: the file is locked
// against every other program, the scripts run on a copy, and the copy takes
// the file's place only when every script succeeded. Any other mismatch is
// refused with a sentence saying which version was found, which one is needed
// and how to upgrade: an older database on a server (the program never changes
// a server's database under the other workstations; the operator upgrades it
// with kwdbtool), an older file another program holds or whose upgrade failed,
// a database that is not whole (left by an interrupted creation, holding
// nothing, or without a schema version), and a database newer than the program.

#include "platform/fb/FbError.h"

#include <QString>
#include <QStringList>
#include <QVector>

namespace kw::fb {
class Database;
struct SchemaState;
}

// The folder of the built-in schema scripts (a resource folder).
QString ProgramSchemaFolder();
// The number of the newest built-in script: the schema version of this program.
int ProgramSchemaVersion();

// A database whose schema is not this program's and was not brought to it.
class ESchemaMismatch : public kw::fb::FbError
{
public:
    ESchemaMismatch(const QString &Message, int Found, int Needed);
    int Found = 0;
    int Needed = 0;
};

// The refusal of a database whose schema (Found) is newer than the newest
// script a program knows (Known).
QString SchemaNewerText(const QString &DatabaseName, int Found, int Known);

// The refusal of a database that holds no schema to work with (State is not
// whole: an unfinished creation, a database with nothing in it, somebody else's
// database without a schema version): why, the version the program needs, and
// what to do. Every way in refuses such a database with it before reading any
// table of the program (the login window's list of users included).
ESchemaMismatch NotWholeSchemaRefusal(const QString &DatabaseName, const kw::fb::SchemaState &State, int Needed);

// The notices a schema script writes for the user (NOTIFY_LOGS rows with this
// sender), e.g. which partner the price lists already in the database went to.
inline constexpr const char *SchemaScriptNoticeSender = "Обновление базы данных";
// The id of the last notice of the connected database (0: none), taken before
// an upgrade, and the notices the scripts wrote after it, in order: each upgrade
// route writes them to its log or output as well.
qint64 LastNoticeID(kw::fb::Database &db);
QStringList UpgradeNotices(kw::fb::Database &db, qint64 After);

// What CheckDatabaseSchema did.
struct TSchemaCheckResult
{
    int Found = 0;       // the database's version before the check
    int Needed = 0;      // the version the scripts end with
    QVector<int> Applied;  // the scripts applied (empty: nothing was done)
    QString Text;        // the upgrade in words; empty when nothing was done
    QStringList Notices; // what the scripts applied told the user (UpgradeNotices)
};

// Checks the schema of the database that Params names (the connection
// parameters of a database component that is not connected; it is not
// connected by this either) against the scripts of Folder. An older embedded
// file is upgraded and the upgrade is also stored as a notification row;
// every other mismatch raises ESchemaMismatch. A database that cannot be
// opened raises the engine's error.
TSchemaCheckResult CheckDatabaseSchema(const kw::fb::Database &Params, const QString &Folder = ProgramSchemaFolder());
