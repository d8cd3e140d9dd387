#pragma once

// Sessions, databases and aliases of the local-table engine.
//
// An alias names a folder of tables. Aliases are kept in the registry store under the key
// "Software\Dovral\BDE\Aliases": one section per alias with PATH (the folder) and
// DEFAULT DRIVER (PARADOX, DBASE or ASCIIDRV: the type of a new table named without an
// extension). A table's DatabaseName is a TDatabase of its session, an alias, or a folder;
// tables opened under a name that no TDatabase carries get a temporary TDatabase, freed
// when its last table closes.

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class TDataSet;
class TTable;
class TDatabase;

namespace kw::tables {
// The version number of this engine, as a caller asking for the engine's version reads it.
constexpr int EngineVersion = 500;
// The registry key of the aliases.
QString AliasesRegistryKey();
}  // namespace kw::tables

class TSession
{
public:
    // A session named `name` (a unique name is made when it is empty), listed in Sessions().
    explicit TSession(const QString &name = QString());
    ~TSession();
    TSession(const TSession &) = delete;
    TSession &operator=(const TSession &) = delete;

    QString SessionName() const { return name_; }
    // Renaming needs an inactive session and a name no other session has.
    void setSessionName(const QString &name);
    QString PrivateDir;
    QString NetFileDir;
    bool KeepConnections = true;

    // Starting a session runs OnStartup (tables open their session by themselves).
    bool Active() const { return active_; }
    void setActive(bool on);
    void Open() { setActive(true); }
    void Close() { setActive(false); }
    std::function<void(TSession &)> OnStartup;
    // Called when the session is being destroyed (errors it raises are ignored).
    std::function<void(TSession &)> OnDestroy;

    // Aliases (the same store for every session).
    QStringList GetAliasNames() const;
    bool IsAlias(const QString &name) const;
    // "PATH=<folder>" and "DEFAULT DRIVER=<driver>"; raises for an unknown alias.
    QStringList GetAliasParams(const QString &alias) const;
    // "STANDARD" for every alias: all of them are folders of file tables.
    QString GetAliasDriverName(const QString &alias) const;
    void AddStandardAlias(const QString &name, const QString &path, const QString &defaultDriver);
    void DeleteAlias(const QString &name);

    // Databases: the named ones of this session (components and temporary ones).
    QStringList GetDatabaseNames() const;
    // Table files of a database (its folder): names matching Pattern ("*" and "?"), with or
    // without extension; only the files this engine opens (".DB", ".DBF", ".TXT").
    QStringList GetTableNames(const QString &DatabaseName, const QString &Pattern = QString(),
                              bool Extensions = true, bool SystemTables = false) const;
    const std::vector<TDatabase *> &Databases() const { return databases_; }
    TDatabase *FindDatabase(const QString &name) const;
    // The database of that name, made temporary when no component carries it; connected.
    TDatabase *OpenDatabase(const QString &name);
    // Disconnects a database; a temporary one is freed.
    void CloseDatabase(TDatabase *db);
    // The folder a database name stands for: a TDatabase's folder, an alias's PATH, or the
    // name itself as a folder. Raises for a name that is none of them.
    QString DatabaseFolder(const QString &name) const;

    // Every open table of the session's databases, and of tables without a database.
    std::vector<TDataSet *> OpenDataSets() const;

private:
    friend class TDatabase;
    friend class TTable;
    void addDatabase(TDatabase *db);
    void removeDatabase(TDatabase *db);
    void tableOpened(TTable *t);
    void tableClosed(TTable *t);

    QString name_;
    bool active_ = false;
    std::vector<TDatabase *> databases_;
    std::vector<TTable *> looseTables_;   // open tables without a database
};

// The default session ("Default"), made on first use.
TSession &Session();
// Every session, the default one first once it exists.
std::vector<TSession *> Sessions();
// The session of that name (empty: the default one); nullptr when there is none.
TSession *FindSession(const QString &name);

class TDatabase
{
public:
    // A database component of a session (the default one when null).
    explicit TDatabase(TSession *session = nullptr);
    ~TDatabase();
    TDatabase(const TDatabase &) = delete;
    TDatabase &operator=(const TDatabase &) = delete;

    // The name tables use as their DatabaseName.
    QString DatabaseName;
    // Where it points: an alias, or a folder given in Params as "PATH=<folder>".
    QString AliasName;
    QStringList Params;
    bool Exclusive = false;
    bool KeepConnection = true;
    bool Temporary() const { return temporary_; }
    bool IsSQLBased() const { return false; }
    TSession *Session() const { return session_; }

    bool Connected() const { return connected_; }
    void setConnected(bool on);
    void Open() { setConnected(true); }
    void Close() { setConnected(false); }

    // The folder of the tables.
    QString Directory() const;
    // The open tables of this database.
    const std::vector<TTable *> &DataSets() const { return tables_; }
    int DataSetCount() const { return int(tables_.size()); }

private:
    friend class TSession;
    friend class TTable;
    TSession *session_;
    bool connected_ = false;
    bool temporary_ = false;
    QString folder_;
    std::vector<TTable *> tables_;
};
