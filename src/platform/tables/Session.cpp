/*
 * Keeps the process-wide list of sessions, the databases and tables each one has open, and the
 * aliases that map names to folders in a registry store. A table's location is found by turning a
 * database name into a folder, through an open database, an alias or a plain path. Connecting a
 * database fixes its folder and opens its session; closing runs the other way, from session to
 * databases to tables. Names are compared without regard to letter case.
 */
#include "platform/tables/Session.h"

#include "platform/dataset/DataSet.h"
#include "platform/os/RegistryStore.h"
#include "platform/tables/Table.h"
#include "platform/tables/TableFile.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace kw::tables {

QString AliasesRegistryKey()
{
    return QStringLiteral("Software\\Dovral\\BDE\\Aliases");
}

}  // namespace kw::tables

namespace {

std::vector<TSession *> &sessionList()
{
    static std::vector<TSession *> list;
    return list;
}

QString normalisedPath(const QString &path)
{
    QString p = path.trimmed();
    p.replace(u'\\', u'/');
    return p;
}

// The alias section of the store whose name matches without regard to letter case.
QString aliasSection(TRegistryIniFile &ini, const QString &name)
{
    for (const QString &s : ini.ReadSections())
        if (s.compare(name.trimmed(), Qt::CaseInsensitive) == 0)
            return s;
    return QString();
}

}  // namespace

// --- sessions --------------------------------------------------------------------------------

TSession::TSession(const QString &name)
{
    // The counter moves only for blank names, which become Session1, Session2 and so on. The
    // duplicate check comes before the session enters the list, so a refused name leaves the list
    // as it was.
    static int counter = 0;
    name_ = name.trimmed();
    if (name_.isEmpty())
        name_ = QStringLiteral("Session%1").arg(++counter);
    for (const TSession *other : sessionList())
        if (other->name_.compare(name_, Qt::CaseInsensitive) == 0)
            throw EDatabaseError(QStringLiteral("Сессия %1 уже существует").arg(name_));
    sessionList().push_back(this);
}

TSession::~TSession()
{
    if (OnDestroy) {
        try {
            OnDestroy(*this);
        } catch (...) {
        }
    }
    // A copy is walked because deleting a database takes it out of databases_ through
    // removeDatabase. Temporary databases belong to the session and are deleted; the others are
    // only detached, and the null session_ keeps their destructors from calling a session that is
    // gone.
    const std::vector<TDatabase *> dbs = databases_;
    for (TDatabase *db : dbs) {
        try {
            db->setConnected(false);
        } catch (...) {
        }
        if (db->temporary_)
            delete db;
        else
            db->session_ = nullptr;
    }
    const std::vector<TTable *> loose = looseTables_;
    for (TTable *t : loose) {
        try {
            t->Close();
        } catch (...) {
        }
    }
    auto &list = sessionList();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void TSession::setSessionName(const QString &name)
{
    const QString n = name.trimmed();
    // A change of letter case alone is allowed even while the session is active; a new name needs
    // an inactive one. A blank name counts as taken.
    if (n.compare(name_, Qt::CaseInsensitive) == 0) {
        name_ = n;
        return;
    }
    if (active_)
        throw EDatabaseError(QStringLiteral("Нельзя переименовать активную сессию %1").arg(name_));
    bool taken = n.isEmpty();
    for (const TSession *other : sessionList())
        taken = taken || (other != this && other->name_.compare(n, Qt::CaseInsensitive) == 0);
    if (taken)
        throw EDatabaseError(QStringLiteral("Сессия %1 уже существует").arg(n));
    name_ = n;
}

void TSession::setActive(bool on)
{
    if (on == active_)
        return;
    if (on) {
        // Set before OnStartup runs, so a setActive(true) made inside the handler returns at once
        // instead of starting the handler again. If the handler raises, the flag goes back.
        active_ = true;
        if (OnStartup) {
            try {
                OnStartup(*this);
            } catch (...) {
                active_ = false;
                throw;
            }
        }
        return;
    }
    // CloseDatabase deletes temporary databases and so changes databases_, hence the copy. active_
    // falls last: when a close raises, the session stays active and the exception reaches the
    // caller, unlike in the destructor.
    const std::vector<TDatabase *> dbs = databases_;
    for (TDatabase *db : dbs)
        if (db->Connected())
            CloseDatabase(db);
    const std::vector<TTable *> loose = looseTables_;
    for (TTable *t : loose)
        t->Close();
    active_ = false;
}

QStringList TSession::GetAliasNames() const
{
    TRegistryIniFile ini(kw::tables::AliasesRegistryKey());
    QStringList names = ini.ReadSections();
    names.sort(Qt::CaseInsensitive);
    return names;
}

bool TSession::IsAlias(const QString &name) const
{
    if (name.trimmed().isEmpty())
        return false;
    TRegistryIniFile ini(kw::tables::AliasesRegistryKey());
    return !aliasSection(ini, name).isEmpty();
}

QStringList TSession::GetAliasParams(const QString &alias) const
{
    TRegistryIniFile ini(kw::tables::AliasesRegistryKey());
    const QString section = aliasSection(ini, alias);
    if (section.isEmpty())
        throw EDatabaseError(QStringLiteral("Неизвестный алиас: %1").arg(alias.trimmed()));
    // Callers search for the PATH= prefix and take the rest, so that form must stay. An alias
    // stored without a driver reports PARADOX.
    return {QStringLiteral("PATH=") + ini.ReadString(section, QStringLiteral("PATH"), QString()),
            QStringLiteral("DEFAULT DRIVER=")
                + ini.ReadString(section, QStringLiteral("DEFAULT DRIVER"), QStringLiteral("PARADOX"))};
}

QString TSession::GetAliasDriverName(const QString &alias) const
{
    GetAliasParams(alias);  // raises for an unknown alias
    return QStringLiteral("STANDARD");
}

void TSession::AddStandardAlias(const QString &name, const QString &path, const QString &defaultDriver)
{
    // The trimmed name becomes the section name, so brackets, which mark sections in INI notation,
    // are refused. A driver given as " dbase " is stored as DBASE, a blank one as PARADOX.
    const QString n = name.trimmed();
    if (n.isEmpty() || n.contains(u'[') || n.contains(u']'))
        throw EDatabaseError(QStringLiteral("Недопустимое имя алиаса: %1").arg(name));
    TRegistryIniFile ini(kw::tables::AliasesRegistryKey());
    if (!aliasSection(ini, n).isEmpty())
        throw EDatabaseError(QStringLiteral("Алиас %1 уже существует").arg(n));
    ini.WriteString(n, QStringLiteral("PATH"), path);
    ini.WriteString(n, QStringLiteral("DEFAULT DRIVER"),
                    defaultDriver.trimmed().isEmpty() ? QStringLiteral("PARADOX") : defaultDriver.trimmed().toUpper());
}

void TSession::DeleteAlias(const QString &name)
{
    TRegistryIniFile ini(kw::tables::AliasesRegistryKey());
    const QString section = aliasSection(ini, name);
    if (section.isEmpty())
        throw EDatabaseError(QStringLiteral("Неизвестный алиас: %1").arg(name.trimmed()));
    ini.EraseSection(section);
}

QStringList TSession::GetDatabaseNames() const
{
    QStringList names = GetAliasNames();
    for (const TDatabase *db : databases_)
        if (!db->DatabaseName.isEmpty() && !names.contains(db->DatabaseName, Qt::CaseInsensitive))
            names << db->DatabaseName;
    return names;
}

TDatabase *TSession::FindDatabase(const QString &name) const
{
    const QString n = name.trimmed();
    for (TDatabase *db : databases_)
        if (db->DatabaseName.compare(n, Qt::CaseInsensitive) == 0)
            return db;
    return nullptr;
}

QString TSession::DatabaseFolder(const QString &name) const
{
    // The name is tried as a database of this session, then as an alias, then as a folder path, so
    // a database hides an alias of the same name. An alias entry "PATH=C:\Data" loses its
    // five-character prefix and comes back as C:/Data.
    const QString n = name.trimmed();
    if (TDatabase *db = FindDatabase(n))
        return db->Directory();
    if (IsAlias(n)) {
        for (const QString &p : GetAliasParams(n))
            if (p.startsWith(u"PATH=", Qt::CaseInsensitive))
                return normalisedPath(p.mid(5));
    }
    const QString folder = normalisedPath(n);
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        return folder;
    throw EDatabaseError(QStringLiteral("Неизвестная база данных: %1").arg(n));
}

TDatabase *TSession::OpenDatabase(const QString &name)
{
    TDatabase *db = FindDatabase(name);
    if (!db) {
        // The constructor registers the database and the destructor takes it out again, so the
        // delete after a failed connection also clears databases_. A database found by name is
        // reused and no count of openings is kept: one CloseDatabase disconnects it for every
        // user.
        db = new TDatabase(this);
        db->temporary_ = true;
        db->DatabaseName = name.trimmed();
        try {
            db->setConnected(true);
        } catch (...) {
            delete db;
            throw;
        }
        return db;
    }
    db->setConnected(true);
    return db;
}

void TSession::CloseDatabase(TDatabase *db)
{
    if (!db)
        return;
    db->setConnected(false);
    // A temporary database is gone after this, so the caller's pointer must not be used again.
    if (db->temporary_)
        delete db;
}

QStringList TSession::GetTableNames(const QString &DatabaseName, const QString &Pattern, bool Extensions,
                                    bool SystemTables) const
{
    Q_UNUSED(SystemTables);
    const QDir dir(DatabaseFolder(DatabaseName));
    QString pattern = Pattern.trimmed();
    if (pattern.isEmpty())
        pattern = QStringLiteral("*");
    // A pattern with a dot is matched against the whole file name, any other against the base
    // name: "ord*" finds Orders.db through "Orders", while "*.dbf" is tested on "Orders.dbf".
    const bool patternHasExt = QFileInfo(pattern).fileName().contains(u'.');
    const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(pattern),
                                QRegularExpression::CaseInsensitiveOption);
    QStringList names;
    const QStringList files = dir.entryList(QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QString &f : files) {
        const QFileInfo fi(f);
        const QString ext = fi.suffix().toUpper();
        if (ext != u"DB" && ext != u"DBF" && ext != u"TXT")
            continue;
        if (ext == u"TXT" && !QFileInfo::exists(kw::tables::detail::siblingFile(dir.filePath(f), QStringLiteral(".SCH"))))
            continue;
        if (!re.match(patternHasExt ? f : fi.completeBaseName()).hasMatch())
            continue;
        names << (Extensions ? f : fi.completeBaseName());
    }
    return names;
}

std::vector<TDataSet *> TSession::OpenDataSets() const
{
    std::vector<TDataSet *> out;
    for (const TDatabase *db : databases_)
        for (TTable *t : db->tables_)
            out.push_back(t);
    for (TTable *t : looseTables_)
        out.push_back(t);
    return out;
}

void TSession::addDatabase(TDatabase *db)
{
    databases_.push_back(db);
}

void TSession::removeDatabase(TDatabase *db)
{
    databases_.erase(std::remove(databases_.begin(), databases_.end(), db), databases_.end());
}

void TSession::tableOpened(TTable *t)
{
    if (std::find(looseTables_.begin(), looseTables_.end(), t) == looseTables_.end())
        looseTables_.push_back(t);
}

void TSession::tableClosed(TTable *t)
{
    looseTables_.erase(std::remove(looseTables_.begin(), looseTables_.end(), t), looseTables_.end());
}

TSession &Session()
{
    // Built on first use. Its constructor calls sessionList(), so that list is complete before the
    // session is and is destroyed after it, which lets the session's destructor still remove
    // itself at exit.
    static TSession session(QStringLiteral("Default"));
    return session;
}

std::vector<TSession *> Sessions()
{
    return sessionList();
}

TSession *FindSession(const QString &name)
{
    const QString n = name.trimmed();
    if (n.isEmpty())
        return &Session();
    for (TSession *s : sessionList())
        if (s->SessionName().compare(n, Qt::CaseInsensitive) == 0)
            return s;
    // Reached when the default session has not been built yet: asking for it by name creates it.
    if (n.compare(u"Default", Qt::CaseInsensitive) == 0)
        return &Session();
    return nullptr;
}

// --- databases -------------------------------------------------------------------------------

TDatabase::TDatabase(TSession *session) : session_(session ? session : &::Session())
{
    session_->addDatabase(this);
}

TDatabase::~TDatabase()
{
    try {
        setConnected(false);
    } catch (...) {
    }
    if (session_)
        session_->removeDatabase(this);
}

QString TDatabase::Directory() const
{
    // While connected, the answer is the folder fixed at connection time, so changes to AliasName
    // or Params count only from the next connection. Otherwise the order is AliasName, a PATH
    // entry in Params and, for temporary databases, DatabaseName read as an alias and then as a
    // folder.
    if (connected_)
        return folder_;
    if (!AliasName.trimmed().isEmpty()) {
        if (!session_)
            throw EDatabaseError(QStringLiteral("База данных %1 не принадлежит сессии").arg(DatabaseName));
        for (const QString &p : session_->GetAliasParams(AliasName))
            if (p.startsWith(u"PATH=", Qt::CaseInsensitive))
                return normalisedPath(p.mid(5));
    }
    for (const QString &p : Params)
        if (p.startsWith(u"PATH=", Qt::CaseInsensitive))
            return normalisedPath(p.mid(5));
    if (temporary_ && session_) {
        if (session_->IsAlias(DatabaseName)) {
            for (const QString &p : session_->GetAliasParams(DatabaseName))
                if (p.startsWith(u"PATH=", Qt::CaseInsensitive))
                    return normalisedPath(p.mid(5));
        }
        const QString folder = normalisedPath(DatabaseName);
        if (QFileInfo(folder).isDir())
            return folder;
        throw EDatabaseError(QStringLiteral("Неизвестная база данных: %1").arg(DatabaseName));
    }
    throw EDatabaseError(QStringLiteral("Для базы данных %1 не задан ни алиас, ни каталог").arg(DatabaseName));
}

void TDatabase::setConnected(bool on)
{
    if (on == connected_)
        return;
    if (on) {
        if (!session_)
            throw EDatabaseError(QStringLiteral("База данных %1 не принадлежит сессии").arg(DatabaseName));
        // The folder must be found before connected_ is set, since Directory returns folder_ from
        // then on. Finding it ahead of session_->Open() also means that an unknown database does
        // not open the session.
        folder_ = Directory();
        session_->Open();
        connected_ = true;
        return;
    }
    // A copy is walked because closing a table may change tables_. If a close raises, the database
    // stays connected and keeps its folder.
    const std::vector<TTable *> tables = tables_;
    for (TTable *t : tables)
        t->Close();
    connected_ = false;
    folder_.clear();
}
