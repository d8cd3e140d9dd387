/*
 * Runs SQL, finds, names and copies local tables, and gives sessions private working folders, on
 * top of TQuery, TTable, TBatchMove and TSession. The query readers build their query in
 * makeQuery, which settles session, database and parameter values, then open it and copy the rows
 * out before it is destroyed. The default database name and the temporary folder are shared by the
 * whole process. CheckUniqueSessionName picks that folder, the session's start handler publishes
 * it and removePrivateFolder clears it. Temporary table names land there only once a prepared
 * session has started; until then GetUniqueBDETableName falls back to other folders.
 */
#include "grids/kwBDE.h"

#include "core/CheckBDEUnit.h"
#include "core/kwFiles.h"
#include "core/kwStringUtils.h"
#include "core/kwWaitUnit1.h"
#include "grids/kwClientDataSetReaders.h"
#include "grids/kwDBDataSet.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/tables/Query.h"
#include "platform/tables/Session.h"
#include "platform/tables/Table.h"
#include "platform/tables/TableFile.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cmath>
#include <memory>
#include <optional>

using kw::Variant;
using kw::bde::TParamValues;
using kw::bde::VarArr;

namespace {

// Written by SessionStartupFunc, emptied by removePrivateFolder and read by GetUniqueBDETableName.
// The static is local to the function, so it exists from the first use, whatever the start-up
// order of other statics.
QString &tempDirValue()
{
    static QString value;
    return value;
}

// An empty function means that GetUniqueBDETableName draws from Qt's global generator.
std::function<int(int)> &randomSource()
{
    static std::function<int(int)> source;
    return source;
}

QString sessionNameOf(const QString &name)
{
    return name.trimmed();
}

// Only a truly empty name selects the default database; a name of blanks is passed on as it is,
// whereas sessionNameOf trims its argument.
QString databaseOf(const QString &name)
{
    return name.isEmpty() ? BDEDefaultDatabaseName() : name;
}

// The first database component of the application (the default session's first, then any
// session's), for queries given no database.
QString firstDatabaseComponent(bool includeTemporary)
{
    for (TSession *s : Sessions())
        for (TDatabase *db : s->Databases())
            if ((includeTemporary || !db->Temporary()) && !db->DatabaseName.isEmpty())
                return db->DatabaseName;
    return QString();
}

// A query with the statement and its values, opened when asked.
std::unique_ptr<TQuery> makeQuery(const QString &SQL, const TParamValues &ParamValues, const QString &DatabaseName,
                                  const QString &SessionName, bool fallbackToAnyDatabase)
{
    auto q = std::make_unique<TQuery>();
    q->SessionName = sessionNameOf(SessionName);
    q->DatabaseName = databaseOf(DatabaseName);
    // Neither the caller nor the default setting named a database here, so a permanent database
    // component is preferred, and a temporary one is considered only when the caller allows it.
    if (q->DatabaseName.isEmpty())
        q->DatabaseName = firstDatabaseComponent(false);
    if (q->DatabaseName.isEmpty() && fallbackToAnyDatabase)
        q->DatabaseName = firstDatabaseComponent(true);
    q->SQL = QStringList{SQL};
    TParams &params = q->Params();
    // Values pair with parameters by position up to the shorter list: with three parameters and
    // two values the third parameter is left untouched, and surplus values are ignored. The
    // parameters are fetched after the SQL is assigned, so that they belong to this statement.
    const int n = std::min(params.Count(), int(ParamValues.size()));
    for (int i = 0; i < n; ++i)
        params[i].Value = ParamValues[i];
    return q;
}

// Whether a folder lies directly in a folder called "DBLOCK" (and is a real folder, not a
// link), so that it may be removed as a session's private folder.
bool isPrivateFolder(const QString &folder)
{
    if (folder.trimmed().isEmpty())
        return false;
    QString f = QDir::fromNativeSeparators(folder.trimmed());
    // The trailing slash has to go before the parent is taken: for "/tmp/DBLOCK/x/" absolutePath
    // would give "/tmp/DBLOCK/x" and the parent's name would come out as "x" instead of "DBLOCK".
    // A lone "/" is kept.
    while (f.endsWith(u'/') && f.size() > 1)
        f.chop(1);
    const QFileInfo fi(f);
    if (fi.isSymLink() || !fi.isDir())
        return false;
    const QString parent = QFileInfo(fi.absolutePath()).fileName();
    return parent.compare(QLatin1String("DBLOCK"), Qt::CaseInsensitive) == 0;
}

// Does nothing unless isPrivateFolder accepts the folder, so callers may pass whatever folder a
// session had. When the folder is also the unit's temporary folder that setting is emptied, and
// later table names no longer point into a deleted folder.
void removePrivateFolder(const QString &folder)
{
    if (!isPrivateFolder(folder))
        return;
    // removeRecursively deletes links found inside, never what they point at.
    QDir(QDir::fromNativeSeparators(folder)).removeRecursively();
    if (tempDirValue().compare(folder, Qt::CaseInsensitive) == 0)
        tempDirValue().clear();
}

// Compares spelling only: outer blanks, trailing slashes, separator style and letter case are
// ignored, but links and relative paths are not resolved.
bool sameFolder(const QString &a, const QString &b)
{
    auto norm = [](QString s) {
        s = QDir::fromNativeSeparators(s.trimmed());
        while (s.endsWith(u'/') && s.size() > 1)
            s.chop(1);
        return s;
    };
    return norm(a).compare(norm(b), Qt::CaseInsensitive) == 0;
}

QString withSlash(const QString &folder)
{
    QString f = QDir::fromNativeSeparators(folder);
    // An empty folder stays empty; adding a slash would turn it into the root folder.
    if (!f.isEmpty() && !f.endsWith(u'/'))
        f += u'/';
    return f;
}

// The value can repeat, for instance at the same time on another day, so the caller has to check
// it against the existing sessions.
quint64 tickCount()
{
    static QElapsedTimer boot = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    // Milliseconds of this day, as a tick count; unique enough with the session check below.
    return quint64(QDateTime::currentMSecsSinceEpoch() % 86400000LL) + quint64(boot.elapsed() % 1000);
}

// A wait window of a copy, only where there is a screen to show it on.
std::unique_ptr<TMyWait> makeWait(bool show, const QString &text)
{
    // With show false the result is null, so a caller that uses the window must either pass true
    // or test the pointer.
    if (!show)
        return nullptr;
    return std::make_unique<TMyWait>(text);
}

// Quotes inside the name are doubled, so that a"b becomes "a""b" and stays one SQL identifier.
QString quoteName(const QString &name)
{
    QString s = name;
    s.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + s + QLatin1Char('"');
}

}  // namespace

QString &BDEDefaultDatabaseName()
{
    static QString name;
    return name;
}

QString BDETempDir()
{
    return tempDirValue();
}

// --- statements and the query family ----------------------------------------------------------

int BDEExecSQL(const QString &SQL, const TParamValues &ParamValues, const QString &DatabaseName,
               const QString &SessionName)
{
    // Built here and not through makeQuery: a statement that gets neither a database nor a default
    // one runs with an empty name and is not directed to the first database component found.
    auto q = std::make_unique<TQuery>();
    q->SessionName = sessionNameOf(SessionName);
    q->DatabaseName = databaseOf(DatabaseName);
    q->SQL = QStringList{SQL};
    TParams &params = q->Params();
    const int n = std::min(params.Count(), int(ParamValues.size()));
    for (int i = 0; i < n; ++i)
        params[i].Value = ParamValues[i];
    q->ExecSQL();
    return q->RowsAffected();
}

// The database comes first here, unlike in the other routines. Both arguments are strings, so the
// compiler does not notice a swap.
int BDEExecSQLNoParams(const QString &DatabaseName, const QString &SQL)
{
    return BDEExecSQL(SQL, {}, DatabaseName);
}

VarArr BDEQueryValues(const QString &SQL, const TParamValues &ParamValues, const QString &DatabaseName,
                      const QString &SessionName)
{
    auto q = makeQuery(SQL, ParamValues, DatabaseName, SessionName, false);
    q->Open();
    VarArr out;
    // An empty array means that there was no row; a row whose fields are all Null still gives one
    // element for each field.
    if (q->rowCount() == 0)
        return out;
    for (int f = 0; f < q->FieldCount(); ++f)
        out.push_back(q->rowValue(0, f));
    return out;
}

Variant BDEQueryValue(const QString &SQL, const TParamValues &ParamValues, const QString &DatabaseName,
                      const QString &SessionName)
{
    const VarArr row = BDEQueryValues(SQL, ParamValues, DatabaseName, SessionName);
    // Null stands both for a missing row and for a Null in the first field; callers that must tell
    // them apart need BDEQueryValues.
    return row.empty() ? Variant::null() : row.front();
}

Variant BDEQueryValueNoParams(const QString &SQL, const QString &DatabaseName, const QString &SessionName)
{
    return BDEQueryValue(SQL, {}, DatabaseName, SessionName);
}

VarArr BDEQueryValuesRows(const QString &SQL, const TParamValues &ParamValues, const QString &DatabaseName,
                          const QString &SessionName)
{
    auto q = makeQuery(SQL, ParamValues, DatabaseName, SessionName, false);
    q->Open();
    VarArr out;
    out.reserve(size_t(q->rowCount()));
    for (int r = 0; r < q->rowCount(); ++r)
        out.push_back(q->FieldCount() > 0 ? q->rowValue(r, 0) : Variant::null());
    return out;
}

Variant BDEQueryValues2D(const QString &SQL, const TParamValues &ParamValues, const QString &DatabaseName,
                         const QString &SessionName)
{
    auto q = makeQuery(SQL, ParamValues, DatabaseName, SessionName, false);
    q->Open();
    Variant result = Variant::null();
    result = ReadDataSetToArray(q.get(), true, QString());
    return result;
}

void BDEReadQuery(TClientDataSet *Destination, const QString &SQL, const TParamValues &ParamValues,
                  const QString &DatabaseName, const QString &SessionName)
{
    // This is the one reader that accepts a temporary database component when no database was
    // given and no permanent one exists.
    auto q = makeQuery(SQL, ParamValues, DatabaseName, SessionName, true);
    q->Open();
    ReadDataSet(Destination, q.get());
}

// --- tables -----------------------------------------------------------------------------------

bool TableFileExists(TTable *Table)
{
    if (!Table)
        return false;
    QString name = Table->TableName.trimmed();
    // A name may arrive in double quotes, as in SQL text; they are not part of the file name.
    if (name.size() >= 2 && name.startsWith(u'"') && name.endsWith(u'"'))
        name = name.mid(1, name.size() - 2).trimmed();
    if (name.isEmpty())
        return false;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const bool hasFolder = name.contains(u'/');
    // A folder in the name outweighs DatabaseName: the engine is asked only for a bare name with a
    // database, and everything else is looked up as a file path.
    if (!hasFolder && !Table->DatabaseName.trimmed().isEmpty())
        return Table->Exists();
    if (!QFileInfo(name).suffix().isEmpty())
        return QFileInfo::exists(kw::tables::detail::findFileNoCase(name));
    // A name without an extension is tried with each one in turn, so "prices" exists if any of
    // prices.DB, prices.DBF or prices.TXT does.
    for (const char *ext : {".DB", ".DBF", ".TXT"})
        if (QFileInfo::exists(kw::tables::detail::findFileNoCase(name + QLatin1String(ext))))
            return true;
    return false;
}

void BDEDeleteTableIfExists(TTable *Table)
{
    if (!Table || Table->TableName.trimmed().isEmpty())
        return;
    if (!TableFileExists(Table))
        return;
    // The component may itself have the table open, so it lets go of the files before they are
    // deleted.
    Table->Close();
    Table->DeleteTable();
}

void BDEDeletetable(const QString &ptable, const QString &pDatabaseName, const QString &pSessionName)
{
    TTable t;
    // The name may come quoted as in SQL. The table object is local and serves only to carry name,
    // database and session to the shared routine.
    t.TableName = UnquoteStr(ptable.trimmed());
    t.DatabaseName = databaseOf(pDatabaseName);
    t.SessionName = sessionNameOf(pSessionName);
    BDEDeleteTableIfExists(&t);
}

bool BDETableExists(const QString &TableName, const QString &DatabaseName, const QString &SessionName)
{
    TTable t;
    t.TableName = TableName;
    t.DatabaseName = DatabaseName;
    t.SessionName = sessionNameOf(SessionName);
    return TableFileExists(&t);
}

// --- aliases and sessions ---------------------------------------------------------------------

bool IsStandardAlias(const QString &AliasName)
{
    if (AliasName.isEmpty())
        return true;
    TSession &s = Session();
    // Asking for the driver may activate the default session, so a session that was inactive is
    // closed again on both the normal and the error path.
    const bool wasActive = s.Active();
    bool result = false;
    try {
        result = s.GetAliasDriverName(AliasName) == QLatin1String("STANDARD");
    } catch (...) {
        if (!wasActive)
            s.Close();
        throw;
    }
    if (!wasActive)
        s.Close();
    return result;
}

void THelperSession::SessionStartupFunc(TSession &Sender)
{
    Q_UNUSED(Sender);
    // The folder is read from the default session, not from Sender, so the start of another
    // prepared session publishes the default session's folder as well. An empty one leaves the
    // setting as it was.
    const QString dir = Session().PrivateDir;
    if (dir.isEmpty())
        return;
    QDir().mkpath(QDir::fromNativeSeparators(dir));
    tempDirValue() = dir;
}

// Runs while a session is going away, so no exception may leave it. The text test is only a first
// filter; removePrivateFolder still requires the folder to lie directly in "DBLOCK".
void THelperSession::Notification(TSession &Removed)
{
    try {
        const QString dir = Removed.PrivateDir;
        if (!dir.isEmpty() && QDir::fromNativeSeparators(dir).toUpper().contains(QLatin1String("DBLOCK/")))
            removePrivateFolder(dir);
    } catch (...) {
    }
}

THelperSession &HelperSession()
{
    static THelperSession helper;
    return helper;
}

void CheckUniqueSessionName(TSession *pSession, const QString &pPrivateDir)
{
    TSession &s = pSession ? *pSession : Session();
    const bool wasActive = s.Active();
    // Reopens a session that was active on entry, whichever way the function is left. On the
    // normal way this happens after the new folders and handlers are set, so the restart already
    // works with them. Errors are swallowed because an exception leaving a destructor during
    // unwinding would end the program.
    struct Restore
    {
        TSession &s;
        bool active;
        ~Restore()
        {
            if (active && !s.Active()) {
                try {
                    s.Open();
                } catch (...) {
                }
            }
        }
    } restore{s, wasActive};

    if (s.SessionName().isEmpty() || s.SessionName().compare(QLatin1String("Default"), Qt::CaseInsensitive) == 0) {
        s.Close();
        quint64 tick = tickCount();
        // Counts up until the name is free or belongs to this very session.
        while (FindSession(QStringLiteral("SU") + QString::number(tick)) != nullptr &&
               FindSession(QStringLiteral("SU") + QString::number(tick)) != &s)
            ++tick;
        s.setSessionName(QStringLiteral("SU") + QString::number(tick));
    }

    const QString temp = GetTempDir();
    bool replace;
    // Passing the folder the session already has keeps it: the function then returns early,
    // without touching the folders or the handlers.
    if (!pPrivateDir.isEmpty())
        replace = !sameFolder(pPrivateDir, s.PrivateDir);
    else
        replace = !sameFolder(s.PrivateDir, withSlash(temp) + QStringLiteral("DBLOCK/"));
    if (!replace)
        return;

    // With no folder given and "/tmp" as the temporary folder the base is "/tmp/DBLOCK/", and the
    // session gets a uniquely named folder below it. That direct parent is what isPrivateFolder
    // later demands before deleting.
    const QString base = withSlash(pPrivateDir.isEmpty() ? temp : pPrivateDir) + QStringLiteral("DBLOCK/");
    const QString fresh = GetUniqueDirName(base, QString(), ntGUID);
    // The session is closed before its folders change, and the old folder is deleted only after
    // the session has been pointed at the new one.
    s.Close();
    const QString old = s.PrivateDir;
    s.PrivateDir = fresh;
    s.NetFileDir = fresh;
    // The folder given up is of no use to anyone else: each session has its own.
    if (!old.isEmpty() && !sameFolder(old, fresh))
        removePrivateFolder(old);
    s.OnStartup = [](TSession &started) { HelperSession().SessionStartupFunc(started); };
    s.OnDestroy = [](TSession &removed) { HelperSession().Notification(removed); };
}

// A given session, or an active default session, is asked directly. An inactive default session is
// opened just for this question and then put back as it was. An alias without a PATH entry gives
// an empty string.
QString GetAliasPath(const QString &AliasName, TSession *pSession)
{
    try {
        QStringList params;
        if (pSession) {
            params = pSession->GetAliasParams(AliasName);
        } else {
            TSession &s = Session();
            if (s.Active()) {
                params = s.GetAliasParams(AliasName);
            } else {
                const QString name = s.SessionName();
                const QString privateDir = s.PrivateDir;
                const QString netDir = s.NetFileDir;
                // Undoes the borrowing of the default session: it is closed, its name and both
                // folders are put back, and the folder it used meanwhile is removed. If the start
                // handler had published that folder, removePrivateFolder also empties the setting.
                // The folder in use must be read before PrivateDir is overwritten, or it could no
                // longer be found.
                struct Restore
                {
                    TSession &s;
                    QString name, privateDir, netDir;
                    ~Restore()
                    {
                        try {
                            s.Close();
                            const QString used = s.PrivateDir;
                            s.setSessionName(name);
                            s.PrivateDir = privateDir;
                            s.NetFileDir = netDir;
                            if (!used.isEmpty() && !sameFolder(used, privateDir))
                                removePrivateFolder(used);
                        } catch (...) {
                        }
                    }
                } restore{s, name, privateDir, netDir};
                // Declared after the guard on purpose: the guard has already stored the original
                // name and folders when this call changes them.
                if (name.compare(QLatin1String("Default"), Qt::CaseInsensitive) == 0)
                    CheckUniqueSessionName(&s);
                s.Open();
                params = s.GetAliasParams(AliasName);
            }
        }
        for (const QString &p : params)
            if (p.startsWith(QLatin1String("PATH="), Qt::CaseInsensitive))
                return p.mid(5);
        return QString();
    } catch (const kw::Exception &e) {
        throw EDatabaseError(e.message() + QStringLiteral("\r\n") + QStringLiteral("Функция GetAliasPath, алиас: ") +
                             AliasName);
    }
}

// --- unique names -----------------------------------------------------------------------------

void SetBDERandomSource(std::function<int(int)> source)
{
    randomSource() = std::move(source);
}

// With a database the result is a bare name. Without one it is a full path, and the folder is
// created if needed. No table is created here, so the name is only known to be unused at the time
// of the check.
QString GetUniqueBDETableName(const QString &DatabaseName, const QString &Prefix, const QString &Ext,
                              TSession *pSession)
{
    TSession &session = pSession ? *pSession : Session();
    QString folder;
    if (DatabaseName.isEmpty()) {
        folder = tempDirValue();
        // Before a prepared session has started there is no temporary folder, so the default
        // database's folder is taken, or the system's temporary folder when there is no default
        // either.
        if (folder.isEmpty()) {
            const QString db = BDEDefaultDatabaseName();
            folder = db.isEmpty() ? GetTempDir() : GetAliasPath(db);
        }
        folder = withSlash(folder);
        QDir().mkpath(folder);
    }
    QString ext = Ext.trimmed();
    if (!ext.isEmpty() && !ext.startsWith(u'.'))
        ext.prepend(u'.');

    QStringList used;
    if (!folder.isEmpty()) {
        const QDir dir(folder);
        // Letter case is ignored: a file "KW_12.DBF" takes the name "kw_12" too.
        const QStringList all = dir.entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden);
        // Prefix and ext become part of a wildcard, so characters such as "*", "?" or "[" in them
        // act as patterns. Without an extension "kw_*" covers files of every kind, and a number
        // used by any of them counts as taken.
        const QRegularExpression mask(QRegularExpression::wildcardToRegularExpression(Prefix + QStringLiteral("*") + ext),
                                      QRegularExpression::CaseInsensitiveOption);
        for (const QString &f : all)
            if (mask.match(f).hasMatch())
                used << ExtractFileNameWithoutExt(f).toUpper();
    } else {
        for (const QString &t : session.GetTableNames(DatabaseName, Prefix + QStringLiteral("*") + ext, false, true))
            used << t.toUpper();
    }

    const std::function<int(int)> &source = randomSource();
    QString candidate;
    // The built-in generator gives 0 to 99998. A source set through SetBDERandomSource must vary
    // its numbers, since the loop repeats until a free one comes up.
    do {
        const int n = source ? source(99999) : int(QRandomGenerator::global()->bounded(99999));
        candidate = Prefix + QString::number(n);
    } while (used.contains(candidate.toUpper()));
    return folder + candidate + ext;
}

// --- copies into new tables -------------------------------------------------------------------

QString BDEBatchMoveToTMP(TDataSet *DATAset, const QString &p_tableName, bool WaitPrompt)
{
    if (!DATAset)
        throw EDatabaseError(QStringLiteral("Не задан набор данных для копирования"));
    std::unique_ptr<TMyWait> wait = makeWait(WaitPrompt, QStringLiteral("Идет копирование") + QStringLiteral(".."));
    TTable table;
    // The new table joins the session of its source; a dataset that is neither a table nor a query
    // leaves the session name unset.
    if (auto *t = dynamic_cast<TTable *>(DATAset))
        table.SessionName = t->SessionName;
    else if (auto *q = dynamic_cast<TQuery *>(DATAset))
        table.SessionName = q->SessionName;
    table.DatabaseName = BDEDefaultDatabaseName();
    // A generated name is built without a database and therefore carries its folder; that full
    // path is also what the caller gets back and needs for deleting the table later.
    table.TableName = p_tableName.isEmpty() ? GetUniqueBDETableName() : p_tableName;
    TBatchMove move;
    move.Source = DATAset;
    move.Destination = &table;
    move.Mode = batCopy;
    move.Execute();
    return table.TableName;
}

QString BDEBatchMoveToTMPSQL(const QString &pDATABASEName, const QString &pSQL, const QString &p_tableName,
                             const QString &pSessionName, bool WaitPrompt)
{
    TQuery q;
    q.SessionName = sessionNameOf(pSessionName);
    // A database name of blanks counts as none here, and other names are trimmed.
    q.DatabaseName = pDATABASEName.trimmed().isEmpty() ? BDEDefaultDatabaseName() : pDATABASEName.trimmed();
    q.SQL = QStringList{pSQL};
    // The query is passed on unopened; its session name is picked up there, so the copy runs in
    // the same session.
    return BDEBatchMoveToTMP(&q, p_tableName, WaitPrompt);
}

// --- refresh and flush ------------------------------------------------------------------------

void BDERefresh()
{
    for (TSession *s : Sessions()) {
        if (!s->Active())
            continue;
        for (TDatabase *db : s->Databases()) {
            // Exclusive, temporary and unconnected databases are left out, as is one called
            // "DBLOCK".
            if (!db->Connected() || db->DatabaseName.isEmpty() || db->Exclusive || db->Temporary() ||
                db->DatabaseName.toUpper() == QLatin1String("DBLOCK"))
                continue;
            // The loop runs over its own copy of the list, so it is not disturbed if a refresh
            // changes the database's list.
            const std::vector<TTable *> tables = db->DataSets();
            // Only browsing tables are refreshed; one in an edit or insert state keeps its unsaved
            // record.
            for (TTable *t : tables)
                if (t->Active() && t->State() == dsBrowse)
                    t->Refresh();
            // Open queries are kept in one list for all sessions, so each is matched by session
            // and by database name before it is refreshed.
            for (TQuery *q : TQuery::OpenQueries())
                if (q->Live() && q->State() == dsBrowse && q->SessionObject() == s &&
                    q->DatabaseName.compare(db->DatabaseName, Qt::CaseInsensitive) == 0)
                    q->Refresh();
        }
    }
}

void BDEFlush(TDataSet *DataSet)
{
    if (DataSet) {
        auto *t = dynamic_cast<TTable *>(DataSet);
        // A single dataset is flushed only if it is an open, browsing table outside an SQL server
        // database; a table without a database object counts as local. Anything else is quietly
        // ignored.
        if (t && t->Active() && t->State() == dsBrowse && (!t->Database() || !t->Database()->IsSQLBased()))
            t->FlushBuffers();
        return;
    }
    for (TSession *s : Sessions()) {
        if (!s->Active())
            continue;
        for (TDataSet *ds : s->OpenDataSets())
            if (auto *t = dynamic_cast<TTable *>(ds); t && t->Active())
                t->FlushBuffers();
    }
}

// --- keys, versions, copies -------------------------------------------------------------------

int GetNextKey(const QString &SessionName, const QString &DatabaseName, const QString &TableName,
               const QString &IDName)
{
    const QString session = SessionName.isEmpty() ? Session().SessionName() : SessionName;
    if (DatabaseName.isEmpty())
        throw EDatabaseError(QStringLiteral("getnextkey: Databasename - ?"));
    if (TableName.isEmpty())
        throw EDatabaseError(QStringLiteral("getnextkey: Tablename - ?"));
    if (IDName.isEmpty())
        throw EDatabaseError(QStringLiteral("getnextkey: IDNAME - ?"));
    TQuery q;
    q.SessionName = session;
    q.DatabaseName = DatabaseName;
    // The two-argument form of arg fills both places at once, so a "%2" inside the field name is
    // not replaced by the table name.
    q.SQL = QStringList{QStringLiteral("select max(a.%1) from %2 a").arg(quoteName(IDName), quoteName(TableName))};
    q.Open();
    if (q.rowCount() == 0)
        return 1;
    const Variant v = q.rowValue(0, 0);
    // The maximum over an empty table is Null, which counts as 0 and gives 1; a maximum of 41
    // gives 42. The key is not reserved, so it stays free only until another row takes it.
    return (v.isEmptyOrNull() ? 0 : v.toInt()) + 1;
}

int GetBDEVersion()
{
    try {
        return kw::tables::EngineVersion;
    } catch (...) {
        return 0;
    }
}

int CopyClientDataSetToTable(TTable *Table, TClientDataSet *ClientDataSet)
{
    if (!Table || !ClientDataSet || !ClientDataSet->Active())
        return 0;
    TClientDataSet &cds = *ClientDataSet;
    // The window is used below without a null test, which holds because makeWait is called with
    // true.
    std::unique_ptr<TMyWait> wait = makeWait(true, QStringLiteral("Идет копирование файлов"));
    wait->SetProgressBounds(0, cds.RecordCount());
    wait->ShowProgress();
    cds.DisableControls();
    Table->DisableControls();
    const bool wasOpen = Table->Active();
    // Runs on every way out. It closes the table if it was closed on entry and balances both
    // DisableControls calls, without which bound controls would stay frozen after an error. A
    // table that was open on entry stays open, now on the new structure.
    struct Restore
    {
        TTable *t;
        TClientDataSet &c;
        bool open;
        ~Restore()
        {
            try {
                if (!open)
                    t->Close();
            } catch (...) {
            }
            t->EnableControls();
            c.EnableControls();
        }
    } restore{Table, cds, wasOpen};

    // The table must be closed before its definitions are rebuilt; old field and index definitions
    // are dropped so that only the client dataset's fields shape the new table.
    Table->Close();
    if (Table->TableName.trimmed().isEmpty())
        Table->TableName = GetUniqueBDETableName();
    Table->FieldDefs.Clear();
    Table->ClearIndexDefs();
    for (int i = 0; i < cds.FieldCount(); ++i) {
        const TField *f = cds.Fields(i);
        TFieldDef &d = Table->FieldDefs.Add(f->FieldName(), f->DataType(), f->Size(), f->Required);
        d.Precision = f->Precision();
    }
    Table->CreateTable();
    Table->Open();
    int result = 0;
    const int fields = std::min(Table->FieldCount(), cds.FieldCount());
    for (cds.First(); !cds.Eof(); cds.Next()) {
        wait->SetProgressBarPosition(cds.RecNo());
        Table->Append();
        try {
            // Null fields are skipped, which leaves them unset in the freshly appended record.
            // Fields are paired by position, matching the order in which the definitions were
            // added.
            for (int i = 0; i < fields; ++i)
                if (!cds.Fields(i)->IsNull())
                    Table->Fields(i)->setAsVariant(cds.Fields(i)->AsVariant());
            Table->Post();
        } catch (...) {
            // Drops the half-filled record before passing the error on, so that the closing of the
            // table in the guard does not meet a pending insert. Rows posted earlier stay in the
            // table.
            Table->Cancel();
            throw;
        }
        // The result is the record number of the last row copied, and 0 when there was none.
        result = cds.RecNo();
    }
    BDEFlush(Table);
    return result;
}

QString RoundSQLto(const QString &Value, int n, int RoundTo)
{
    // M scales the value up and D scales it back. For n = -2 three decimals are written, so M is
    // "100.000" and D is "0.010"; for n = 0 both are "1.0".
    const int decimals = std::abs(n) + 1;
    QString M = QString::number(std::pow(10.0, -n), 'f', decimals);
    QString D = QString::number(std::pow(10.0, n), 'f', decimals);
    M.replace(QLatin1Char(','), QLatin1Char('.'));
    D.replace(QLatin1Char(','), QLatin1Char('.'));
    if (RoundTo == 100)
        RoundTo = 0;  // the library's default kind: to nearest
    // The brackets keep an expression whole: without them A+B times M would multiply only B.
    const QString X = QStringLiteral("(") + Value + QStringLiteral(")");
    QString R = QStringLiteral("cast(") + X + QStringLiteral("*") + M;
    // The kinds differ in what is added to the fraction before the second cast, and so mainly at a
    // half: 0.5 + 0.500000001 passes 1 and goes up, while 0.5 + 0.499999999 stays below 1 and goes
    // down. Kind 2 adds nothing and so drops the fraction. Any other number acts like the default.
    if (RoundTo == 1)
        R += QStringLiteral(" as integer) + 0.500000001 ");
    else if (RoundTo == 2)
        R += QStringLiteral(" as integer)");
    else
        R += QStringLiteral(" as integer) + 0.499999999 ");
    // The whole part and the rounded fraction are summed, then scaled back. Taking the cast as
    // cutting off decimals, 2.346 with n = -2 becomes 234.6: whole part 234, fraction 0.6 +
    // 0.499999999 cut to 1, sum 235, times 0.010 gives 2.35. Value appears three times in the
    // text, so an expression with side effects or differing results does not fit.
    return QStringLiteral("(") + QStringLiteral("cast(") + X + QStringLiteral("*") + M + QStringLiteral(" as integer)") +
           QStringLiteral(" + ") + QStringLiteral("cast(cast(") + QStringLiteral("(") + X + QStringLiteral("*") + M +
           QStringLiteral(")") + QStringLiteral("-") + R + QStringLiteral(" as integer)") + QStringLiteral("as float)") +
           QStringLiteral(")") + QStringLiteral("*") + D;
}

// Hands over functions, not values: the alias names are read from the default session each time
// they are asked for, not at start-up.
void InstallBDEHelpers()
{
    SetBDEVersionProvider([] { return GetBDEVersion(); });
    SetBDEAliasNamesProvider([] { return Session().GetAliasNames(); });
}
