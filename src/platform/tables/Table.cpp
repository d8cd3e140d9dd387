/*
 * Turns a table name into a file and format, reads the whole file into a RecordStore and writes
 * each posted or deleted row straight back. doOpen() joins the session and database, locks the
 * file and loads the rows; positions_ then maps record ids to places in the file. A change is
 * written first, by doBeforePost() or doBeforeDelete(), and doRecordChange() records the new
 * position afterwards. Row changes run under a TableLock and respect the cursor lock of
 * LockTable(). Both descriptor locks belong to one particular file, so they must move whenever a
 * write replaces it.
 */
#include "platform/tables/Table.h"

#include "platform/tables/DbfFile.h"
#include "platform/tables/ParadoxFile.h"
#include "platform/tables/Session.h"
#include "platform/tables/TableFile.h"
#include "platform/tables/TableStructure.h"

#include <QDir>
#include <QObject>
#include <QFile>
#include <QDateTime>
#include <QFileInfo>
#include <QScopeGuard>
#include <QRegularExpression>
#include <QSet>

#include <fcntl.h>
#include <time.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

using namespace kw::ds;
using kw::tables::TableFormat;

namespace {

// Byte of the table file locked while a table has it open: shared by ordinary opens,
// exclusive for an exclusive one. It lies far beyond any data, so it never blocks a read.
constexpr off_t kOpenLockByte = off_t(1) << 62;
// Byte a cursor's write lock (LockTable) holds; writers test it while they hold the table's
// change lock, and LockTable takes it under the same change lock.
constexpr off_t kTableLockByte = (off_t(1) << 62) + 2;

// Fits the extension to the letter case of the last part of the name: "orders" gets ".db", while
// "Orders" and "ORDERS" get ".DB". A name without letters, such as "123", equals both its lower
// and its upper form and gets upper case.
QString lowerOrUpper(const QString &name, const QString &ext)
{
    const QString base = QFileInfo(name).fileName();
    const bool lower = base == base.toLower() && base != base.toUpper();
    return lower ? ext.toLower() : ext.toUpper();
}

// Never answers FoxPro, because its tables share the DBF extension; that format comes from
// TableType or an alias's driver. An extension not listed here counts as Paradox.
TableFormat formatOfExtension(const QString &ext)
{
    const QString e = ext.toUpper();
    if (e == u"DBF")
        return TableFormat::DBase;
    if (e == u"TXT")
        return TableFormat::Ascii;
    return TableFormat::Paradox;
}

// An explicit table type wins over the extension; only ttDefault lets byExtension through.
TableFormat formatOfType(TTableType t, TableFormat byExtension)
{
    switch (t) {
    case ttParadox:
        return TableFormat::Paradox;
    case ttDBase:
        return TableFormat::DBase;
    case ttFoxPro:
        return TableFormat::FoxPro;
    case ttASCII:
        return TableFormat::Ascii;
    case ttDefault:
        break;
    }
    return byExtension;
}

QString extensionOf(TableFormat f)
{
    switch (f) {
    case TableFormat::Paradox:
        return QStringLiteral(".DB");
    case TableFormat::DBase:
    case TableFormat::FoxPro:
        return QStringLiteral(".DBF");
    case TableFormat::Ascii:
        return QStringLiteral(".TXT");
    }
    return QString();
}

// Files of a table besides the main one: memo, blob and index files, the text schema.
QStringList familyFiles(const QString &path, TableFormat format)
{
    const QFileInfo fi(path);
    const QDir dir(fi.absolutePath());
    // The base runs up to the last dot, so "a.b.DB" belongs with "a.b.MB" and not with "a.MB".
    const QString base = fi.completeBaseName();
    QStringList out;
    // The second hex digit is optional here, so "X1" is a file of the table, though
    // hasIndexFiles() asks for two characters after X or Y and does not count it as a secondary
    // index.
    static const QRegularExpression paradox(QStringLiteral("^(MB|PX|VAL|TV|FAM|KWIDX|[XY][0-9A-FG][0-9A-F]?)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression dbf(QStringLiteral("^(DBT|FPT|MDX|CDX|NDX|KWIDX)$"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression text(QStringLiteral("^(SCH|KWIDX)$"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpression &re = format == TableFormat::Paradox ? paradox : format == TableFormat::Ascii ? text : dbf;
    for (const QString &n : dir.entryList(QDir::Files | QDir::Hidden)) {
        const QFileInfo f(n);
        // Companions match the base name in any letter case, while the main file is left out by
        // its exact name.
        if (f.completeBaseName().compare(base, Qt::CaseInsensitive) != 0 || n == fi.fileName())
            continue;
        if (re.match(f.suffix()).hasMatch())
            out << dir.filePath(n);
    }
    return out;
}

// Index files another program keeps beside the table: Paradox secondary indexes, DBF index files.
bool hasIndexFiles(const QString &path, TableFormat format)
{
    static const QRegularExpression paradox(QStringLiteral("^[XY][0-9A-FG][0-9A-F]$"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression dbf(QStringLiteral("^(MDX|CDX|NDX)$"), QRegularExpression::CaseInsensitiveOption);
    if (format == TableFormat::Ascii)
        return false;
    const QRegularExpression &re = format == TableFormat::Paradox ? paradox : dbf;
    for (const QString &f : familyFiles(path, format))
        if (re.match(QFileInfo(f).suffix()).hasMatch())
            return true;
    return false;
}

// Index files of a table that this engine does not keep up to date: DBF index files, and
// Paradox secondary indexes of a kind it cannot maintain (or cannot read).
bool hasForeignIndexes(const QString &path, TableFormat format)
{
    // The cheap look at file names comes first. Any DBF index file settles the answer, but for
    // Paradox the indexes themselves decide, since some of them are kept up to date.
    if (!hasIndexFiles(path, format))
        return false;
    return format != TableFormat::Paradox || kw::tables::ParadoxFile::hasUnmaintainedIndexes(path);
}

// Temporary files a write that was interrupted (the program killed) left beside the table's
// files: ".<file>.<8 hex digits>.tmp" of the table's own files, and the journal's own
// temporary "..<table>.kwjournal.<8 hex digits>.tmp". Called holding the table's lock, so no
// writer of the table is in the middle of a change (every writer makes its temporaries
// under that lock, or holds the table exclusively); those a pending journal still names
// are left for it. Files of another table of the same name and another format stay.
void removeStaleTemporaries(const QString &path, TableFormat format)
{
    const QFileInfo fi(path);
    const QDir dir(fi.absolutePath());
    const QString base = fi.completeBaseName();
    // The greedy group takes all before the hex part: ".ORDERS.DB.0a1b2c3d.tmp" gives "ORDERS.DB",
    // and the journal's "..ORDERS.DB.kwjournal.0a1b2c3d.tmp" gives ".ORDERS.DB.kwjournal", which
    // equals journalName below.
    static const QRegularExpression temp(QStringLiteral("^\\.(.+)\\.[0-9a-f]{8}\\.tmp$"));
    static const QRegularExpression paradox(QStringLiteral("^(DB|MB|PX|[XY][0-9A-F]{2}|[XY]G[0-9A-F]+)$"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression dbf(QStringLiteral("^(DBF|DBT|FPT)$"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression text(QStringLiteral("^(TXT|SCH)$"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpression &own = format == TableFormat::Paradox ? paradox : format == TableFormat::Ascii ? text : dbf;
    const QString journalName = QStringLiteral(".") + fi.fileName() + QStringLiteral(".kwjournal");
    // Names the journal still refers to: the part of each line before the first tab. Without a
    // readable journal the set stays empty and nothing is spared on its account.
    QSet<QString> named;
    {
        QFile journal(dir.filePath(journalName));
        if (journal.open(QIODevice::ReadOnly))
            for (const QString &line : QString::fromUtf8(journal.readAll()).split(u'\n', Qt::SkipEmptyParts))
                named.insert(line.section(u'\t', 0, 0));
    }
    // The names begin with a dot, which makes them hidden files on Unix, so without QDir::Hidden
    // the list would leave them out.
    for (const QFileInfo &f : dir.entryInfoList({QStringLiteral(".*.tmp")}, QDir::Files | QDir::Hidden | QDir::System)) {
        const QRegularExpressionMatch m = temp.match(f.fileName());
        if (!m.hasMatch() || named.contains(f.fileName()))
            continue;
        const QString of = m.captured(1);
        // Both the base and the suffix must fit: for ORDERS.DB a temporary of "ORDERS.MB" goes,
        // while one of "ORDERS.DBF" stays because it belongs to the dBase table of that name.
        const bool ownFile = QFileInfo(of).completeBaseName().compare(base, Qt::CaseInsensitive) == 0
                             && own.match(QFileInfo(of).suffix()).hasMatch();
        if (ownFile || of.compare(journalName, Qt::CaseInsensitive) == 0)
            QFile::remove(f.absoluteFilePath());
    }
}

}  // namespace

// The outcome of resolve(): the file and the format to read it in. Holding one does not mean that
// the file exists.
struct TTable::Target
{
    QString path;
    TableFormat format = TableFormat::Paradox;
};

TTable::TTable() = default;

// An exception must not leave a destructor, so errors of Close() are dropped. The two calls after
// it repeat what doClose() does in case it did not get that far; on a closed table they change
// nothing.
TTable::~TTable()
{
    try {
        Close();
    } catch (...) {
    }
    releaseOpenLock();
    detach();
}

// Made on first request and owned by the table, so QObject children given to it are deleted
// together with the table.
QObject *TTable::Components()
{
    if (!components_)
        components_ = std::make_unique<QObject>();
    return components_.get();
}

// Looks the session up by name on each call, so a changed SessionName counts at once. An unknown
// name raises here, and callers need no null check.
TSession *TTable::SessionObject() const
{
    TSession *s = FindSession(SessionName);
    if (!s)
        throw EDatabaseError(QStringLiteral("Сессия %1 не найдена").arg(SessionName));
    return s;
}

// Tries the most explicit source first: an extension in the name, then TableType, then a search
// for existing files, and last, only when forCreate is set, the default for a new table. The first
// two return without checking that the file exists, so callers that need it must test for it.
TTable::Target TTable::resolve(bool forCreate) const
{
    QString name = TableName.trimmed();
    if (name.size() >= 2 && name.startsWith(u'"') && name.endsWith(u'"'))
        name = name.mid(1, name.size() - 2).trimmed();
    if (name.isEmpty())
        throw EDatabaseError(QStringLiteral("Не задано имя таблицы"));
    name.replace(u'\\', u'/');
    QString folder;
    // The database's folder matters only to a relative name. A connected database answers for
    // itself; otherwise the session looks the name up, which also works while the table is closed.
    if (!DatabaseName.trimmed().isEmpty() && !QDir::isAbsolutePath(name)) {
        if (database_ && database_->Connected())
            folder = database_->Directory();
        else
            folder = SessionObject()->DatabaseFolder(DatabaseName);
    }
    QString path = QDir::isAbsolutePath(name) || folder.isEmpty() ? name : QDir(folder).filePath(name);
    const QString ext = QFileInfo(name).suffix();
    Target t;
    if (!ext.isEmpty()) {
        t.path = kw::tables::detail::findFileNoCase(path);
        // TableType overrides the extension: "data.txt" with ttDBase is read as a dBase file.
        t.format = formatOfType(TableType, formatOfExtension(ext));
        return t;
    }
    if (TableType != ttDefault) {
        t.format = formatOfType(TableType, TableFormat::Paradox);
        t.path = kw::tables::detail::findFileNoCase(path + lowerOrUpper(name, extensionOf(t.format)));
        return t;
    }
    // The order decides between tables of the same name: with both ORDERS.DB and ORDERS.DBF
    // present, the Paradox one is taken. A DBF found this way is resolved as dBase, not FoxPro.
    for (TableFormat f : {TableFormat::Paradox, TableFormat::DBase, TableFormat::Ascii}) {
        const QString candidate = kw::tables::detail::findFileNoCase(path + extensionOf(f));
        if (QFileInfo::exists(candidate)) {
            t.path = candidate;
            t.format = f;
            return t;
        }
    }
    if (!forCreate)
        throw EDatabaseError(QStringLiteral("Таблица не найдена: %1 (искались %2.DB, %2.DBF и %2.TXT)")
                                 .arg(TableName.trimmed(), QDir::toNativeSeparators(path)));
    // A new table named without extension: the alias's default driver decides.
    t.format = TableFormat::Paradox;
    TSession *s = SessionObject();
    // A TDatabase of this name hides an alias of the same name, so the alias's driver counts only
    // when the session has no such database.
    if (!DatabaseName.trimmed().isEmpty() && !s->FindDatabase(DatabaseName) && s->IsAlias(DatabaseName)) {
        for (const QString &p : s->GetAliasParams(DatabaseName)) {
            if (!p.startsWith(u"DEFAULT DRIVER=", Qt::CaseInsensitive))
                continue;
            // The prefix "DEFAULT DRIVER=" is 15 characters long. "ASCIIDRV" passes the ASCII test
            // below, and any driver not named here leaves the format at Paradox.
            const QString driver = p.mid(15).trimmed().toUpper();
            if (driver == u"DBASE")
                t.format = TableFormat::DBase;
            else if (driver == u"FOXPRO")
                t.format = TableFormat::FoxPro;
            else if (driver.startsWith(u"ASCII"))
                t.format = TableFormat::Ascii;
        }
    }
    t.path = path + lowerOrUpper(name, extensionOf(t.format));
    return t;
}

// For a closed table this is the existing file or, failing that, the path CreateTable() would use.
// It still raises when even that cannot be worked out, for example for an empty TableName.
QString TTable::FileName() const
{
    if (file_)
        return file_->path();
    try {
        return resolve(false).path;
    } catch (const EDatabaseError &) {
        return resolve(true).path;
    }
}

// The extra test of the path is needed because resolve() does not check a name that has an
// extension or a set TableType. Database errors, such as an empty name or an unknown session,
// count as "does not exist".
bool TTable::Exists() const
{
    try {
        return QFileInfo::exists(resolve(false).path);
    } catch (const EDatabaseError &) {
        return false;
    }
}

// An open table answers from its file. A closed one is judged by name and TableType, so
// "ORDERS.DBF" with ttDefault reports ttDBase, and a name that leads to no table raises.
TTableType TTable::ActualType() const
{
    TableFormat f;
    if (file_)
        f = file_->format();
    else
        f = resolve(false).format;
    switch (f) {
    case TableFormat::Paradox:
        return ttParadox;
    case TableFormat::DBase:
        return ttDBase;
    case TableFormat::FoxPro:
        return ttFoxPro;
    case TableFormat::Ascii:
        return ttASCII;
    }
    return ttDefault;
}

int TTable::KeyFieldCount() const
{
    return file_ ? file_->keyFieldCount() : 0;
}

// --- opening ---------------------------------------------------------------------------------

void TTable::attach(TSession *session, TDatabase *db)
{
    // The table is entered in one list only: its database's, or the session's list of tables
    // without a database. detach() takes it out again.
    session_ = session;
    database_ = db;
    if (db)
        db->tables_.push_back(this);
    else
        session->tableOpened(this);
}

// Leaves both pointers null, so a second call does nothing.
void TTable::detach()
{
    if (database_) {
        auto &v = database_->tables_;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
        // database_ is cleared before CloseDatabase(), which frees a temporary database, so the
        // table never keeps a pointer to it. This happens only after the last table and with
        // KeepConnections off; with its default of true the temporary database is left open here.
        TDatabase *db = database_;
        database_ = nullptr;
        if (db->Temporary() && db->tables_.empty() && db->Session() && !db->Session()->KeepConnections)
            db->Session()->CloseDatabase(db);
    }
    if (session_)
        session_->tableClosed(this);
    session_ = nullptr;
}

// Uses open file description locks, which belong to the descriptor and not to the process: two
// tables in one program conflict just as two programs do. The lock lasts until lockFd_ is closed.
void TTable::takeOpenLock(const QString &path, bool exclusive)
{
    // The old lock has to go first, because this cursor's own earlier descriptor would conflict
    // with an exclusive request. When the new lock then fails, the cursor is left with none.
    releaseOpenLock();
    const QByteArray name = QFile::encodeName(path);
    // A write lock needs a descriptor open for writing, while a read lock is content with
    // O_RDONLY, so a read-only file can still be opened in the ordinary way.
    int fd = ::open(name.constData(), (exclusive ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0 && exclusive)
        throw EDatabaseError(QStringLiteral("Нет доступа на запись к таблице %1").arg(QDir::toNativeSeparators(path)));
    if (fd < 0)
        return;  // the open itself reports the reason
    // Zeroing the structure matters: these lock calls require l_pid to be 0. F_OFD_SETLK does not
    // wait, so a conflict is reported at once.
    struct flock fl = {};
    fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kOpenLockByte;
    fl.l_len = 1;
    if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        ::close(fd);
        if (exclusive)
            throw EDatabaseError(QStringLiteral("Таблица %1 уже открыта другим пользователем; монопольный доступ невозможен")
                                     .arg(QDir::toNativeSeparators(path)));
        throw EDatabaseError(QStringLiteral("Таблица %1 открыта другим пользователем в монопольном режиме")
                                 .arg(QDir::toNativeSeparators(path)));
    }
    lockFd_ = fd;
}

void TTable::releaseOpenLock()
{
    if (lockFd_ >= 0) {
        ::close(lockFd_);
        lockFd_ = -1;
    }
}

// Reads the whole file into a new store but leaves it to the caller to adopt it. positions_ is
// replaced right here, so adoptStore() has to follow. Callers hold the TableLock, and file_ and
// map_ must be set.
void TTable::loadRows(std::shared_ptr<RecordStore> &store, std::vector<std::uint32_t> &order)
{
    store = std::make_shared<RecordStore>();
    store->layout = map_->layout;
    std::vector<qint64> positions;
    if (OnLoadProgress) {
        // Progress is passed on as whole percents: 50 of 200 gives 25, and a total of 0 gives 100
        // instead of a division by zero.
        file_->OnLoadProgress = [this](qint64 done, qint64 total) {
            OnLoadProgress(total > 0 ? int(done * 100 / total) : 100);
        };
        OnLoadProgress(0);
    }
    file_->readAll(*map_, *store, order, positions);
    ++rowLoads_;
    // Still under the caller's lock, so no other writer of this engine can change the file between
    // the reading and the noting of its state.
    markSeen();
    file_->OnLoadProgress = nullptr;
    if (OnLoadProgress)
        OnLoadProgress(100);
    // Indexed by record id, not by row, with -1 for ids that have no place in the file. With order
    // {2, 0} and positions {10, 11}, id 2 gets 10, id 0 gets 11 and id 1 stays at -1.
    positions_.assign(store->capacityIds(), -1);
    for (size_t i = 0; i < order.size(); ++i)
        positions_[order[i]] = positions[i];
}

// Size, time and inode together tell whether the file changed; the inode catches a file replaced
// by another of equal size and time. An empty path or a failed stat() gives the default stamp.
TTable::FileStamp TTable::stampOf(const QString &path)
{
    FileStamp s;
    struct stat st;
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return s;
    s.size = qint64(st.st_size);
    // Seconds and nanoseconds are joined in one number: 5 s and 7 ns become 5000000007.
    s.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    s.inode = quint64(st.st_ino);
    return s;
}

void TTable::afterOwnWrite(bool wasSeen)
{
    // The kernel stamps writes with a coarse clock: two writers within one tick could leave
    // the same size and time. The writer sets the time from the fine clock, so every change
    // made through this engine leaves a time of its own.
    struct timespec times[2];
    // Only the modification time is set; the access time stays as it was.
    times[0].tv_nsec = UTIME_OMIT;
    ::clock_gettime(CLOCK_REALTIME, &times[1]);
    ::utimensat(AT_FDCWD, QFile::encodeName(openPath_).constData(), times, 0);
    // wasSeen tells whether the rows in memory matched the file before this write. If they did,
    // the new state is known too and Refresh() need not read it. If not, another writer's changes
    // are still unread, and marking the file as seen would hide them, so the stamp is cleared.
    if (wasSeen)
        markSeen();
    else
        seen_ = FileStamp();
}

// The order of steps matters: database, path, open lock, table lock, repair, and only then the
// reading. The TableLock lasts to the end of the method, so the columns, rows and index
// definitions all come from one state of the files.
void TTable::doOpen()
{
    TSession *session = SessionObject();
    session->Open();
    TDatabase *db = nullptr;
    if (!DatabaseName.trimmed().isEmpty())
        db = session->OpenDatabase(DatabaseName);
    // Comes before resolve(), which takes the folder from database_ once that is set and
    // connected.
    attach(session, db);
    const Target t = resolve(false);
    if (!QFileInfo::exists(t.path))
        throw EDatabaseError(QStringLiteral("Не найден файл таблицы %1").arg(QDir::toNativeSeparators(t.path)));
    takeOpenLock(t.path, Exclusive);
    // Opened and read whole while no change is half made; what a killed writer left is put
    // right first (not in tables another program's indexes forbid us to change).
    kw::tables::TableLock lock(t.path);
    if (!hasForeignIndexes(t.path, t.format))
        kw::tables::recoverInterruptedWrite(t.path, t.format, true);
    // Without the lock another writer could be in the middle of a change, and its live temporary
    // files would be deleted.
    if (lock.held())
        removeStaleTemporaries(t.path, t.format);
    file_ = kw::tables::TableFile::open(t.path, t.format);
    openPath_ = t.path;

    const std::vector<kw::tables::TableColumn> &cols = file_->columns();
    // Persistent fields fix the structure beforehand, so the definitions are filled from the file
    // only when there are none.
    if (!HasPersistentFields()) {
        FieldDefs.Clear();
        for (const auto &c : cols) {
            TFieldDef &d = FieldDefs.Add(c.name, c.type, c.size, c.required);
            d.Precision = c.precision;
        }
    }
    bindFields();
    // Gives the record slot of each file column, in column order. For columns A, B and C with data
    // fields for A and C only, it holds the slot of A, -1 and the slot of C.
    map_ = std::make_unique<kw::tables::ColumnMap>();
    map_->layout = layout();
    for (const auto &c : cols) {
        TField *f = FindField(c.name);
        if (f && f->FieldKind() == fkData) {
            // Compares how the values are stored, not the exact types: two field types with the
            // same storage are accepted, while others would make the reader fill a slot with the
            // wrong kind of cell.
            if (storageOf(f->DataType()) != storageOf(c.type))
                throw EDatabaseError(QStringLiteral("Тип поля %1 (%2) не совпадает с типом в таблице (%3)")
                                         .arg(c.name, fieldTypeName(f->DataType()), fieldTypeName(c.type)));
            map_->slotOfColumn.push_back(f->slot());
        } else {
            map_->slotOfColumn.push_back(-1);
        }
    }
    std::shared_ptr<RecordStore> store;
    std::vector<std::uint32_t> order;
    loadRows(store, order);
    adoptStore(store, std::move(order));

    // The file's own settings replace the properties, so a later CreateTable() on this object
    // starts from them. A negative language byte is not taken over and leaves LanguageByte alone.
    TableLevel = file_->level();
    if (file_->languageByte() >= 0)
        LanguageByte = file_->languageByte();
    CodePage = file_->codePage();
    // An open Paradox file reports its unmaintained indexes itself; for other formats the files
    // beside the table decide. The flag makes CanModify() refuse changes.
    if (const auto *px = dynamic_cast<const kw::tables::ParadoxFile *>(file_.get()))
        unsupportedIndexes_ = !px->unmaintainedIndexes().isEmpty();
    else
        unsupportedIndexes_ = hasForeignIndexes(t.path, file_->format());

    readIndexDefs(t.path);
    // An index name may be set before opening, so it can be checked only now that the definitions
    // are read, and before applyIndex() uses it.
    if (!indexName_.isEmpty()) {
        bool known = false;
        for (const TIndexDef &d : indexDefs_)
            known = known || d.Name.compare(indexName_, Qt::CaseInsensitive) == 0;
        if (!known)
            throw EDatabaseError(QStringLiteral("Индекс '%1' не найден в таблице %2").arg(indexName_, TableName));
    }
    applyIndex();
}

// Takes the columns and keys from file_ as well as the definitions from path, so both must belong
// to the same table.
void TTable::readIndexDefs(const QString &path)
{
    // The primary key of a keyed Paradox table first, then the engine's own definitions
    // (those naming fields the table no longer has are left out).
    indexDefs_.clear();
    // The primary key is the definition with an empty name; checkOwnUniqueIndexes() and
    // DeleteIndex() rely on that.
    if (file_->keyFieldCount() > 0)
        indexDefs_.push_back({QString(), defaultIndexFields(), ixPrimary | ixUnique, QString(), QString(), QString()});
    // The table's secondary indexes kept in files of their own.
    if (const auto *px = dynamic_cast<const kw::tables::ParadoxFile *>(file_.get()))
        for (const auto &d : px->secondaryIndexes())
            indexDefs_.push_back({d.name, d.fields.join(u';'),
                                  TIndexOptions((d.caseInsensitive ? ixCaseInsensitive : 0) | (d.descending ? ixDescending : 0)),
                                  QString(), QString(), QString()});
    for (const TIndexDef &d : kw::tables::readIndexFile(path)) {
        bool known = true;
        for (const QString &f : kwSplitFieldNames(d.Fields)) {
            bool found = false;
            for (const auto &c : file_->columns())
                found = found || c.name.compare(f, Qt::CaseInsensitive) == 0;
            known = known && found;
        }
        if (known)
            indexDefs_.push_back(d);
    }
}

void TTable::UpdateIndexDefs()
{
    if (Active()) {
        readIndexDefs(openPath_);
        return;
    }
    const Target t = resolve(false);
    std::unique_ptr<kw::tables::TableFile> f = kw::tables::TableFile::open(t.path, t.format);
    // readIndexDefs() works on file_, so the freshly opened file is put there for the length of
    // the call. restore is declared after f and is destroyed before it, so the swap back happens
    // while f still exists, also when an exception is thrown.
    std::swap(file_, f);
    struct Restore
    {
        std::unique_ptr<kw::tables::TableFile> &slot, &old;
        ~Restore() { std::swap(slot, old); }
    } restore{file_, f};
    readIndexDefs(t.path);
}

// An open table uses the file it has; a closed one opens the file briefly under the table's lock.
// Unlike doOpen(), this replaces FieldDefs even when there are persistent fields.
void TTable::UpdateFieldDefs()
{
    std::unique_ptr<kw::tables::TableFile> opened;
    const kw::tables::TableFile *f = file_.get();
    if (!f) {
        const Target t = resolve(false);
        kw::tables::TableLock lock(t.path);
        opened = kw::tables::TableFile::open(t.path, t.format);
        f = opened.get();
    }
    FieldDefs.Clear();
    for (const auto &c : f->columns()) {
        TFieldDef &d = FieldDefs.Add(c.name, c.type, c.size, c.required);
        d.Precision = c.precision;
    }
}

// Gives up the LockTable() lock however often it was taken. detach() comes last, because it may
// close and free the database.
void TTable::doClose()
{
    if (tableLockFd_ >= 0) {
        ::close(tableLockFd_);
        tableLockFd_ = -1;
    }
    lockCount_ = 0;
    file_.reset();
    map_.reset();
    positions_.clear();
    unsupportedIndexes_ = false;
    releaseOpenLock();
    openPath_.clear();
    seen_ = FileStamp();
    detach();
}

// The key is always made of the leading columns, so a count is enough: 2 key fields over the
// columns No, Line and Item give "No;Line".
QString TTable::defaultIndexFields() const
{
    if (!file_ || file_->keyFieldCount() <= 0)
        return QString();
    QStringList names;
    const auto &cols = file_->columns();
    for (int i = 0; i < file_->keyFieldCount() && i < int(cols.size()); ++i)
        names << cols[size_t(i)].name;
    return names.join(u';');
}

// --- writing ---------------------------------------------------------------------------------

bool TTable::CanModify() const
{
    // Changing rows would leave the index files this engine cannot maintain out of step with the
    // table, so such a table can only be read.
    return TIndexedDataSet::CanModify() && !unsupportedIndexes_;
}

QString TTable::readOnlyMessage() const
{
    if (unsupportedIndexes_)
        return QStringLiteral("Таблица %1 открыта только для чтения: ее индексы не поддерживаются")
            .arg(QFileInfo(openPath_).fileName());
    return TIndexedDataSet::readOnlyMessage();
}

void TTable::checkWritable() const
{
    if (!CanModify())
        throw EDatabaseError(readOnlyMessage());
}

// Renumbers the rows behind a place where a record was put in or taken out. Taking out record 4
// calls this with from 5 and delta -1, so 5 becomes 4 and 6 becomes 5. Ids without a place hold
// -1, lie below any real position and are not touched; except is the changed row itself, whose
// position is set separately.
void TTable::shiftPositions(qint64 from, qint64 delta, std::uint32_t except)
{
    for (size_t id = 0; id < positions_.size(); ++id)
        if (id != except && positions_[id] >= from)
            positions_[id] += delta;
}

// Settles what an interrupted write left before the file is changed again. The caller must already
// hold the TableLock.
void TTable::beginChange()
{
    kw::tables::recoverInterruptedWrite(openPath_, file_->format(), false);
}

void TTable::checkOwnUniqueIndexes(const EditBuffer &buf, bool inserting) const
{
    // The engine's own unique indexes, against the rows as this table read them (a Paradox
    // primary key is the file's own).
    const std::uint32_t self = inserting ? std::uint32_t(-1) : currentId();
    for (const TIndexDef &d : indexDefs_) {
        // Definitions with an empty name are the Paradox primary key and are skipped.
        if (!(d.Options & (ixUnique | ixPrimary)) || d.Name.isEmpty())
            continue;
        std::vector<std::pair<int, bool>> slots;  // slot, compared without letter case
        const QStringList caseIns = kwSplitFieldNames(d.CaseInsFields);
        for (const QString &name : kwSplitFieldNames(d.Fields)) {
            const TField *f = FindField(name);
            if (!f || f->slot() < 0)
                return;
            // Letter case is ignored for the whole index or field by field: with Fields
            // "Name;City" and CaseInsFields "Name", "ann;Oslo" clashes with "Ann;Oslo" but not
            // with "Ann;OSLO".
            bool ci = (d.Options & ixCaseInsensitive) != 0;
            for (const QString &c : caseIns)
                ci = ci || c.compare(name, Qt::CaseInsensitive) == 0;
            slots.emplace_back(f->slot(), ci);
        }
        const RecordStore &rows = store();
        // Each unique index costs a pass over all the rows in memory, for every post.
        for (std::uint32_t id = 0; id < rows.capacityIds(); ++id) {
            // The row being edited would clash with its own stored version. For an insert, self is
            // the largest 32-bit value, so no row is passed over on its account.
            if (id == self || !rows.alive(id))
                continue;
            const RecordView rec = rows.view(id);
            bool same = true;
            for (const auto &[slot, ci] : slots)
                same = same && compareCells(layout()[size_t(slot)], buf, slot, rec, slot, ci) == 0;
            if (same)
                throw EDatabaseError(QStringLiteral("Нарушение уникальности ключа в таблице %1 (индекс %2)")
                                         .arg(lockName(), d.Name));
        }
    }
}

// Runs before the row changes in memory, so an error in the write stops the post with the store
// still unchanged. The resulting place waits in pendingPosition_ for doRecordChange().
void TTable::doBeforePost(EditBuffer &buf, bool inserting, const CellSource *old)
{
    checkWritable();
    checkOwnUniqueIndexes(buf, inserting);
    kw::tables::TableLock lock(openPath_);
    checkNotLockedByOthers(openPath_);
    // Has to be asked before the write, which itself changes the file's size and time.
    const bool wasSeen = seenCurrent();
    beginChange();
    if (inserting) {
        pendingPosition_ = file_->append(*map_, buf);
    } else {
        const std::uint32_t id = currentId();
        // The place where the row was last known to be, or -1 if there is none. The old cells go
        // to update() along with it.
        const qint64 hint = id < positions_.size() ? positions_[id] : -1;
        pendingPosition_ = file_->update(hint, *map_, *old, buf);
        // A changed key can move the row. From 2 to 5, the rows at 3, 4 and 5 first drop to 2, 3
        // and 4, and the one at 6 drops to 5; then rows from 5 on go up again, which returns that
        // last one to 6 and leaves 5 free for the moved row.
        if (file_->positionsShift() && pendingPosition_ != hint && hint >= 0) {
            shiftPositions(hint + 1, -1, id);
            shiftPositions(pendingPosition_, 1, id);
        }
    }
    if (file_->positionsShift() && !openPath_.isEmpty()) {
        // The file was replaced: the open lock moves to the new one.
        followReplacedFile();
    }
    afterOwnWrite(wasSeen);
}

void TTable::doBeforeDelete(const CellSource &rec)
{
    checkWritable();
    kw::tables::TableLock lock(openPath_);
    checkNotLockedByOthers(openPath_);
    const bool wasSeen = seenCurrent();
    beginChange();
    const std::uint32_t id = currentId();
    const qint64 hint = id < positions_.size() ? positions_[id] : -1;
    // remove() returns the place the record really had, and the rows behind it are renumbered from
    // there, not from the hint.
    const qint64 at = file_->remove(hint, *map_, rec);
    if (file_->positionsShift())
        shiftPositions(at + 1, -1, id);
    if (file_->positionsShift() && !openPath_.isEmpty()) {
        followReplacedFile();
    }
    afterOwnWrite(wasSeen);
}

// Second half of a change, after the file was written. Only an insert shifts positions here,
// because the new row had no id before; for edits and deletions doBeforePost() and
// doBeforeDelete() have already done it.
void TTable::doRecordChange(Change kind, std::uint32_t id, const RecordView *)
{
    if (id >= positions_.size())
        positions_.resize(size_t(id) + 1, -1);
    switch (kind) {
    case Change::Insert:
        // A row inserted at 3 moves those at 3, 4 and 5 to 4, 5 and 6. The new id is excepted and
        // gets 3 on the next line.
        if (file_->positionsShift())
            shiftPositions(pendingPosition_, 1, id);
        positions_[id] = pendingPosition_;
        break;
    case Change::Modify:
        positions_[id] = pendingPosition_;
        break;
    case Change::Delete:
        // With -1 the deleted id is passed over by later shifts.
        positions_[id] = -1;
        break;
    }
}

// Posts and deletions go to the file as they are made, so nothing waits here; the call only
// insists on an open table.
void TTable::FlushBuffers()
{
    checkActive();
}

void TTable::Refresh()
{
    checkActive();
    CheckBrowseMode();
    // The file is as this table last saw it, so nothing is read and the cursor stays on its row.
    if (seenCurrent()) {
        if (AfterRefresh)
            AfterRefresh(*this);
        return;
    }
    // The current row: its cells, to find it again.
    std::unique_ptr<char, void (*)(void *)> current(nullptr, &std::free);
    // A copy of the cells is needed because the old store gives way to the new one below, and a
    // reference into it could not be used for the search. The block is released with std::free.
    const int oldRow = currentRow();
    if (oldRow >= 0 && oldRow < rowCount()) {
        RecordWriter w(int(layout().size()));
        w.reset(int(layout().size()));
        const RowRef r = rowSource(oldRow);
        for (int s = 0; s < int(layout().size()); ++s)
            w.copyCell(s, layout()[size_t(s)], r, s);
        current.reset(w.finish());
    }
    std::shared_ptr<RecordStore> store;
    std::vector<std::uint32_t> order;
    {
        kw::tables::TableLock lock(openPath_);
        // Reading again puts right what a killed writer left, but writes no index.
        if (!unsupportedIndexes_)
            kw::tables::recoverInterruptedWrite(openPath_, file_->format(), true);
        loadRows(store, order);
    }
    adoptStore(store, std::move(order));
    rebuildView(false);
    int target = -1;
    if (current) {
        const RecordView cur(current.get());
        // Looks for a row equal in every cell; among identical rows the first one is taken.
        for (int r = 0; r < rowCount() && target < 0; ++r) {
            const RowRef row = rowSource(r);
            bool same = true;
            for (int s = 0; s < int(layout().size()) && same; ++s)
                same = compareCells(layout()[size_t(s)], row, s, cur, s, false) == 0;
            if (same)
                target = r;
        }
        // The row was changed or deleted elsewhere: with a sort order, go to the place its keys
        // would have. That can lie one past the last row, hence the limit.
        if (target < 0 && !sortKeys().empty())
            target = std::min(lowerBound(cur, int(sortKeys().size()), false), rowCount() - 1);
        // Without a sort order the old row number is kept as far as it exists: row 7 of a table
        // that now has 5 rows becomes row 4. An empty table gives -1, and the cursor is not moved.
        if (target < 0)
            target = std::min(oldRow, rowCount() - 1);
    }
    if (target >= 0 && rowCount() > 0)
        gotoRow(target);
    if (AfterRefresh)
        AfterRefresh(*this);
}

// --- structure -------------------------------------------------------------------------------

void TTable::CreateTable()
{
    if (Active())
        throw EDatabaseError(QStringLiteral("Нельзя создать открытую таблицу %1").arg(TableName));
    std::vector<kw::tables::TableColumn> columns;
    // FieldDefs come first; the field objects are used only when there are no definitions, and of
    // those only the data fields, since others have no column in the file.
    if (FieldDefs.Count() > 0) {
        for (const TFieldDef &d : FieldDefs) {
            kw::tables::TableColumn c;
            c.name = d.Name;
            c.type = d.DataType;
            c.size = d.Size;
            c.precision = d.Precision;
            c.required = d.Required;
            columns.push_back(c);
        }
    } else {
        for (int i = 0; i < FieldCount(); ++i) {
            const TField *f = Fields(i);
            if (f->FieldKind() != fkData)
                continue;
            kw::tables::TableColumn c;
            c.name = f->FieldName();
            c.type = f->DataType();
            c.size = f->Size();
            c.precision = f->Precision();
            columns.push_back(c);
        }
    }
    if (columns.empty())
        throw EDatabaseError(QStringLiteral("Не заданы поля таблицы %1").arg(TableName));
    const Target t = resolve(true);
    kw::tables::CreateOptions options;
    options.format = t.format;
    options.level = TableLevel;
    options.languageByte = LanguageByte;
    options.codePage = CodePage;
    std::vector<TIndexDef> ownIndexes;
    for (const TIndexDef &d : indexDefs_) {
        const QStringList fields = kwSplitFieldNames(d.Fields);
        // Only a primary index of a Paradox table becomes a key in the file itself. All the
        // others, a primary one on a DBF or text table included, go to the engine's own index
        // file, after a check that their fields exist.
        if (!(d.Options & ixPrimary) || t.format != TableFormat::Paradox) {
            for (const QString &f : fields) {
                bool found = false;
                for (const auto &c : columns)
                    found = found || c.name.compare(f, Qt::CaseInsensitive) == 0;
                if (!found)
                    throw EDatabaseError(QStringLiteral("Индекс '%1': нет поля %2 в таблице %3").arg(d.Name, f, TableName));
            }
            ownIndexes.push_back(d);
            continue;
        }
        // The file is told only the number of key fields, so they must be the first columns in the
        // same order: "Line;No" is refused when the columns start with No, Line.
        for (int i = 0; i < fields.size(); ++i)
            if (i >= int(columns.size()) || columns[size_t(i)].name.compare(fields[i], Qt::CaseInsensitive) != 0)
                throw EDatabaseError(
                    QStringLiteral("Поля первичного ключа (%1) должны идти первыми в таблице %2").arg(d.Fields, TableName));
        options.keyFields = int(fields.size());
    }
    // A table open elsewhere in the exclusive mode is not replaced.
    if (QFileInfo::exists(t.path))
        takeOpenLock(t.path, true);
    // Gives up the lock on every way out, exceptions included.
    const auto unlock = qScopeGuard([this] { releaseOpenLock(); });
    // Listed before the creation, so it names files of the replaced table. Those the new table
    // also uses are spared below: an old .MB stays if the new table names it as a companion and is
    // deleted otherwise.
    const QStringList old = familyFiles(t.path, t.format);
    kw::tables::TableFile::create(t.path, columns, options);
    // Index and memo files of the replaced table that the new one does not use.
    std::unique_ptr<kw::tables::TableFile> created = kw::tables::TableFile::open(t.path, t.format);
    const QStringList kept = created->companionFiles();
    for (const QString &f : old)
        if (!kept.contains(f) && QFileInfo::exists(f))
            QFile::remove(f);
    kw::tables::writeIndexFile(t.path, ownIndexes);
    // The counts are equal only when the columns came from FieldDefs, because otherwise FieldDefs
    // is empty. The names as they stand after create() are then copied back.
    if (FieldDefs.Count() == int(columns.size()))
        for (int i = 0; i < FieldDefs.Count(); ++i)
            FieldDefs[i].Name = columns[size_t(i)].name;
}

void TTable::DeleteTable()
{
    if (Active())
        throw EDatabaseError(QStringLiteral("Нельзя удалить открытую таблицу %1").arg(TableName));
    const Target t = resolve(false);
    if (!QFileInfo::exists(t.path))
        throw EDatabaseError(QStringLiteral("Не найден файл таблицы %1").arg(QDir::toNativeSeparators(t.path)));
    // Taken only to raise an error when the table is open elsewhere, and given up again before the
    // files are deleted.
    takeOpenLock(t.path, true);
    releaseOpenLock();
    // The main file goes last and is the only one whose failed removal raises an error.
    for (const QString &f : familyFiles(t.path, t.format))
        QFile::remove(f);
    if (!QFile::remove(t.path))
        throw EDatabaseError(QStringLiteral("Не удалось удалить таблицу %1").arg(QDir::toNativeSeparators(t.path)));
}

// An open table is emptied through its own file object and loaded again; a closed one is opened
// just for the change, without joining the session's lists.
void TTable::EmptyTable()
{
    if (Active()) {
        CheckBrowseMode();
        checkWritable();
        kw::tables::TableLock lock(openPath_);
        checkNotLockedByOthers(openPath_);
        beginChange();
        file_->empty();
        if (file_->positionsShift()) {
            followReplacedFile();
        }
        // Reading the emptied file again rebuilds the store, positions_ and the note of the file's
        // state together. The cursor is reset before the notification, so listeners do not meet a
        // row that is gone.
        std::shared_ptr<RecordStore> store;
        std::vector<std::uint32_t> order;
        loadRows(store, order);
        adoptStore(store, std::move(order));
        resetCursorAfterLoad();
        notify(DataEvent::DataSetChanged, -1);
        return;
    }
    const Target t = resolve(false);
    if (!QFileInfo::exists(t.path))
        throw EDatabaseError(QStringLiteral("Не найден файл таблицы %1").arg(QDir::toNativeSeparators(t.path)));
    // unsupportedIndexes_ is set only by opening, so a closed table has to look for the index
    // files itself.
    if (hasForeignIndexes(t.path, t.format))
        throw EDatabaseError(QStringLiteral("Таблица %1 открыта только для чтения: ее индексы не поддерживаются")
                                 .arg(QFileInfo(t.path).fileName()));
    kw::tables::TableLock lock(t.path);
    checkNotLockedByOthers(t.path);
    kw::tables::recoverInterruptedWrite(t.path, t.format, false);
    std::unique_ptr<kw::tables::TableFile> f = kw::tables::TableFile::open(t.path, t.format);
    f->empty();
}

// --- write locks of a cursor ------------------------------------------------------------------

QString TTable::lockName() const
{
    const QString name = TableName.trimmed();
    return name.isEmpty() ? QFileInfo(openPath_).fileName() : name;
}

// Call it while holding the TableLock: LockTable() takes its lock under the same one, so none can
// appear between this check and the write that follows.
void TTable::checkNotLockedByOthers(const QString &path) const
{
    // The test below uses a new descriptor, to which this cursor's own lock would look like
    // someone else's.
    if (tableLockFd_ >= 0)
        return;  // this cursor holds the lock
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;  // the change itself reports a missing file
    struct flock fl = {};
    // F_OFD_GETLK sets no lock; it asks whether this one could be set and changes l_type to
    // F_UNLCK if so. A read lock conflicts only with a write lock, which is what LockTable()
    // holds.
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kTableLockByte;
    fl.l_len = 1;
    const int rc = ::fcntl(fd, F_OFD_GETLK, &fl);
    ::close(fd);
    if (rc == 0 && fl.l_type != F_UNLCK)
        throw EDatabaseError(QStringLiteral("Таблица заблокирована другим пользователем: %1").arg(lockName()));
}

// Counts nested calls: the file is locked on the first one only, and the same number of
// UnlockTable() calls is needed to free it. The lock has a descriptor of its own, so the open lock
// can be renewed without losing it.
void TTable::LockTable()
{
    checkActive();
    if (tableLockFd_ >= 0) {
        ++lockCount_;
        return;
    }
    // Taken between changes, never in the middle of another writer's one.
    kw::tables::TableLock change(openPath_);
    const QByteArray name = QFile::encodeName(openPath_);
    const int fd = ::open(name.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        throw EDatabaseError(QStringLiteral("Нет доступа на запись к таблице %1").arg(QDir::toNativeSeparators(openPath_)));
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kTableLockByte;
    fl.l_len = 1;
    if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        ::close(fd);
        throw EDatabaseError(QStringLiteral("Таблица заблокирована другим пользователем: %1").arg(lockName()));
    }
    tableLockFd_ = fd;
    lockCount_ = 1;
}

void TTable::UnlockTable()
{
    checkActive();
    if (lockCount_ <= 0)
        throw EDatabaseError(QStringLiteral("Таблица %1 не заблокирована").arg(lockName()));
    // Closing the descriptor drops the lock, so only the last matching call does it.
    if (--lockCount_ == 0) {
        ::close(tableLockFd_);
        tableLockFd_ = -1;
    }
}

// After a write that put a new file at the path, the old descriptors still lock the old file,
// where others opening the table would not see them.
void TTable::followReplacedFile()
{
    // Best effort: when another program holds the new file exclusively, this cursor goes on
    // without its open lock.
    try {
        takeOpenLock(openPath_, Exclusive);
    } catch (...) {
    }
    moveLocksToNewFile();
}

void TTable::moveLocksToNewFile()
{
    if (tableLockFd_ < 0)
        return;
    // Inode and device tell whether the path still leads to the locked file; if it does, or if
    // either cannot be read, the lock stays where it is.
    struct stat held = {}, now = {};
    const QByteArray name = QFile::encodeName(openPath_);
    if (::fstat(tableLockFd_, &held) != 0 || ::stat(name.constData(), &now) != 0
        || (held.st_ino == now.st_ino && held.st_dev == now.st_dev))
        return;
    const int fd = ::open(name.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return;
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kTableLockByte;
    fl.l_len = 1;
    if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        ::close(fd);
        return;
    }
    ::close(tableLockFd_);
    // The new lock is held before the old descriptor is closed. Each failure above returns with
    // the old one in place, so tableLockFd_ and lockCount_ still agree and UnlockTable() works.
    tableLockFd_ = fd;
}

// --- structure changes written anew ----------------------------------------------------------

void TTable::Restructure(const kw::tables::Restructure &change)
{
    // Works on closed tables only; AddIndex() and DeleteIndex() close theirs before calling it and
    // open it again afterwards.
    if (Active())
        throw EDatabaseError(QStringLiteral("Таблицу %1 нельзя перестроить открытой").arg(TableName));
    const Target t = resolve(false);
    if (!QFileInfo::exists(t.path))
        throw EDatabaseError(QStringLiteral("Не найден файл таблицы %1").arg(QDir::toNativeSeparators(t.path)));
    // Secondary index files would have to be built anew for the new structure.
    if (hasIndexFiles(t.path, t.format))
        throw EDatabaseError(QStringLiteral("Таблица %1 открыта только для чтения: ее индексы не поддерживаются")
                                 .arg(QFileInfo(t.path).fileName()));
    // Nobody else may have the table open while its files are replaced.
    takeOpenLock(t.path, true);
    const auto unlock = qScopeGuard([this] { releaseOpenLock(); });
    kw::tables::TableLock lock(t.path);
    checkNotLockedByOthers(t.path);
    kw::tables::recoverInterruptedWrite(t.path, t.format, false);
    // lockName() falls back on openPath_, which is empty in a closed table, so the name for
    // messages is taken from the resolved path.
    const QString shown = TableName.trimmed().isEmpty() ? QFileInfo(t.path).fileName() : TableName.trimmed();
    kw::tables::restructureTable(t.path, t.format, change, shown);
}

// On a closed table this only notes a definition, which CreateTable() uses later. On an open one
// it changes the files: a Paradox primary key rebuilds the table, and any other index is added to
// the engine's index file.
void TTable::AddIndex(const QString &name, const QString &fields, TIndexOptions options, const QString &descFields,
                      const QString &caseInsFields)
{
    if (!Active()) {
        TIndexedDataSet::AddIndex(name, fields, options, descFields, caseInsFields);
        return;
    }
    const bool active = true;
    CheckBrowseMode();
    const Target t{openPath_, file_->format()};
    if (const auto *px = dynamic_cast<const kw::tables::ParadoxFile *>(file_.get()))
        for (const auto &d : px->secondaryIndexes())
            if (!name.trimmed().isEmpty() && d.name.compare(name.trimmed(), Qt::CaseInsensitive) == 0)
                throw EDatabaseError(QStringLiteral("Индекс '%1' таблицы %2 хранится в файле Paradox %3; "
                                                    "удалять такие индексы программа не умеет")
                                         .arg(d.name, QFileInfo(openPath_).fileName(), QFileInfo(d.file).fileName()));
    const QString shown = TableName.trimmed().isEmpty() ? QFileInfo(t.path).fileName() : TableName.trimmed();
    const QStringList wanted = kwSplitFieldNames(fields);
    if (wanted.isEmpty())
        throw EDatabaseError(QStringLiteral("Не заданы поля индекса таблицы %1").arg(shown));
    // The columns are read from the file because the table's fields may cover only some of them.
    // The slots below are therefore column numbers, not the slots of this table's records.
    std::vector<kw::tables::TableColumn> columns;
    {
        kw::tables::TableLock lock(t.path);
        columns = kw::tables::TableFile::open(t.path, t.format)->columns();
    }
    std::vector<int> slots;
    for (const QString &f : wanted) {
        int at = -1;
        for (size_t i = 0; i < columns.size() && at < 0; ++i)
            if (columns[i].name.compare(f, Qt::CaseInsensitive) == 0)
                at = int(i);
        if (at < 0)
            throw EDatabaseError(QStringLiteral("Поле %1 не найдено в таблице %2").arg(f, shown));
        slots.push_back(at);
    }

    if ((options & ixPrimary) && t.format == TableFormat::Paradox) {
        // Key fields must be columns 0, 1, 2 and so on: slots {0, 1} pass, {1, 0} and {0, 2} do
        // not.
        for (int i = 0; i < int(slots.size()); ++i)
            if (slots[size_t(i)] != i)
                throw EDatabaseError(QStringLiteral("Поля первичного ключа (%1) должны идти первыми в таблице %2").arg(fields, shown));
        if (active)
            Close();
        kw::tables::Restructure change;
        change.keyFields = int(slots.size());
        // The table was open when the caller asked, so it is opened again after a failure too, and
        // the error is then passed on.
        try {
            Restructure(change);
        } catch (...) {
            if (active)
                Open();
            throw;
        }
        if (active)
            Open();
        return;
    }

    // Held from the reading of the definitions to their writing, so two programs adding an index
    // at once do not overwrite each other's entry.
    kw::tables::TableLock lock(t.path);
    checkNotLockedByOthers(t.path);
    std::vector<TIndexDef> defs = kw::tables::readIndexFile(t.path);
    for (const TIndexDef &d : defs)
        if (d.Name.compare(name, Qt::CaseInsensitive) == 0)
            throw EDatabaseError(QStringLiteral("Индекс '%1' уже существует").arg(name));
    if (name.trimmed().isEmpty())
        throw EDatabaseError(QStringLiteral("Не задано имя индекса"));
    if (options & (ixUnique | ixPrimary)) {
        // Every row read from the file, compared on the index's fields.
        std::unique_ptr<kw::tables::TableFile> file = kw::tables::TableFile::open(t.path, t.format);
        kw::tables::ColumnMap map;
        // Each column gets the slot of its own number, so a number from slots serves for both the
        // layout and the cells.
        for (size_t i = 0; i < columns.size(); ++i) {
            map.slotOfColumn.push_back(int(i));
            map.layout.push_back(storageOf(columns[i].type));
        }
        RecordStore store;
        store.layout = map.layout;
        std::vector<std::uint32_t> order;
        std::vector<qint64> positions;
        file->readAll(map, store, order, positions);
        const QStringList caseIns = kwSplitFieldNames(caseInsFields);
        std::vector<bool> noCase;
        for (size_t k = 0; k < slots.size(); ++k) {
            bool ci = (options & ixCaseInsensitive) != 0;
            for (const QString &c : caseIns)
                ci = ci || c.compare(wanted[int(k)], Qt::CaseInsensitive) == 0;
            noCase.push_back(ci);
        }
        auto compare = [&](std::uint32_t a, std::uint32_t b) {
            const RecordView ra = store.view(a), rb = store.view(b);
            for (size_t k = 0; k < slots.size(); ++k) {
                const int s = slots[k];
                if (const int c = compareCells(map.layout[size_t(s)], ra, s, rb, s, noCase[k]))
                    return c;
            }
            return 0;
        };
        // Sorting puts equal keys side by side, so comparing neighbours is enough. With letter
        // case ignored, "A", "b", "a" sorts with both forms of "a" next to each other, and the
        // pair is found. A table with no rows or one row passes.
        std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return compare(a, b) < 0; });
        for (size_t i = 1; i < order.size(); ++i)
            if (compare(order[i - 1], order[i]) == 0)
                throw EDatabaseError(QStringLiteral("Нарушение уникальности ключа в таблице %1").arg(shown));
    }
    TIndexDef def{name.trimmed(), fields, options, descFields, caseInsFields, QString()};
    defs.push_back(def);
    kw::tables::writeIndexFile(t.path, defs);
    if (active) {
        indexDefs_.push_back(def);
    }
}

// Tries the engine's own definitions by name. An empty name stands for the primary key of a
// Paradox table, and a name found nowhere raises.
void TTable::DeleteIndex(const QString &name)
{
    if (!Active()) {
        TIndexedDataSet::DeleteIndex(name);
        return;
    }
    const bool active = true;
    CheckBrowseMode();
    const Target t{openPath_, file_->format()};
    if (const auto *px = dynamic_cast<const kw::tables::ParadoxFile *>(file_.get()))
        for (const auto &d : px->secondaryIndexes())
            if (!name.trimmed().isEmpty() && d.name.compare(name.trimmed(), Qt::CaseInsensitive) == 0)
                throw EDatabaseError(QStringLiteral("Индекс '%1' таблицы %2 хранится в файле Paradox %3; "
                                                    "удалять такие индексы программа не умеет")
                                         .arg(d.name, QFileInfo(openPath_).fileName(), QFileInfo(d.file).fileName()));
    {
        // The block ends this lock before Restructure() below takes its own.
        kw::tables::TableLock lock(t.path);
        std::vector<TIndexDef> defs = kw::tables::readIndexFile(t.path);
        for (auto it = defs.begin(); it != defs.end(); ++it) {
            // A blank name never matches an entry here, so it always goes on to the primary key
            // case.
            if (it->Name.compare(name.trimmed(), Qt::CaseInsensitive) != 0 || name.trimmed().isEmpty())
                continue;
            checkNotLockedByOthers(t.path);
            defs.erase(it);
            kw::tables::writeIndexFile(t.path, defs);
            if (active) {
                readIndexDefs(openPath_);
                // The table was sorted by the deleted index, so its name is cleared and the order
                // is set anew without it.
                if (indexName_.compare(name.trimmed(), Qt::CaseInsensitive) == 0) {
                    indexName_.clear();
                    applyIndex();
                }
            }
            return;
        }
    }
    if (name.trimmed().isEmpty() && t.format == TableFormat::Paradox) {
        if (active)
            Close();
        kw::tables::Restructure change;
        // No key fields: the table is rebuilt without its primary key.
        change.keyFields = 0;
        try {
            Restructure(change);
        } catch (...) {
            if (active)
                Open();
            throw;
        }
        if (active)
            Open();
        return;
    }
    throw EDatabaseError(QStringLiteral("Индекс '%1' не найден").arg(name));
}

// A table preset to dBase, so a name without extension leads to a DBF file without a search for
// the other formats. Level 7 counts for CreateTable(); opening an existing file replaces it with
// that file's level.
TDbf::TDbf()
{
    TableType = ttDBase;
    TableLevel = 7;
}
