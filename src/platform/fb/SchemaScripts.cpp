#include "platform/fb/SchemaScripts.h"

#include "platform/fb/Database.h"
#include "platform/fb/FbError.h"
#include "platform/fb/FbClient.h"
#include "platform/fb/SqlScript.h"
#include "platform/fb/Transaction.h"
#include "platform/os/StopPoints.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <ibase.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kw::fb {

using namespace detail;

QVector<SchemaScript> schemaScripts(const QString &folder)
{
    QDir dir(folder);
    if (!dir.exists())
        throw FbError::usage(QStringLiteral("Папка скриптов базы данных не найдена: %1").arg(folder));
    static const QRegularExpression numbered(QStringLiteral("^(\\d+)_.*\\.sql$"),
                                             QRegularExpression::CaseInsensitiveOption);
    QVector<SchemaScript> out;
    for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
        const auto m = numbered.match(name);
        if (!m.hasMatch())
            continue;
        const int number = m.captured(1).toInt();
        for (const SchemaScript &s : std::as_const(out))
            if (s.number == number)
                throw FbError::usage(QStringLiteral("Два скрипта базы данных с номером %1: %2 и %3")
                                         .arg(number)
                                         .arg(QFileInfo(s.path).fileName(), name));
        out.append({number, dir.filePath(name)});
    }
    std::sort(out.begin(), out.end(),
              [](const SchemaScript &a, const SchemaScript &b) { return a.number < b.number; });
    return out;
}

namespace {

// Runs a statement that gives one integer (or none).
bool readInt(Database &db, Transaction &tr, const char *sqlText, qint64 &value)
{
    Firebird::IAttachment *att = db.attachment();
    tr.startIfInactive();
    Firebird::ITransaction *tra = tr.handle();
    // Freed after a failure is noted: a lost connection is then given up first, so
    // that freeing them (and the transaction's rollback) never waits for a server
    // that went silent.
    std::unique_ptr<Firebird::IStatement, Releaser<Firebird::IStatement>> stmt;
    std::unique_ptr<Firebird::IResultSet, Releaser<Firebird::IResultSet>> rs;
    try {
        return detail::run([&] {
            Status st;
            stmt.reset(att->prepare(&st, tra, 0, sqlText, 3, Firebird::IStatement::PREPARE_PREFETCH_METADATA));
            Firebird::IMetadataBuilder *b = master()->getMetadataBuilder(&st, 1);
            b->setType(&st, 0, SQL_INT64 + 1);
            b->setLength(&st, 0, sizeof(qint64));
            b->setScale(&st, 0, 0);
            std::unique_ptr<Firebird::IMessageMetadata, Releaser<Firebird::IMessageMetadata>> meta(
                b->getMetadata(&st));
            b->release();
            std::vector<unsigned char> buf(meta->getMessageLength(&st));
            rs.reset(stmt->openCursor(&st, tra, nullptr, nullptr, meta.get(), 0));
            const bool got = rs->fetchNext(&st, buf.data()) == Firebird::IStatus::RESULT_OK;
            if (got) {
                const short null = *reinterpret_cast<short *>(buf.data() + meta->getNullOffset(&st, 0));
                value = null ? 0 : *reinterpret_cast<qint64 *>(buf.data() + meta->getOffset(&st, 0));
            }
            rs->close(&st);
            (void)rs.release();
            return got;
        });
    } catch (const FbError &e) {
        db.noteError(e);
        throw;
    }
}

// The schema version DB_VARS.DB_VERSION holds; 0 without it. Another program's
// table DB_VARS may lack the column or keep something else in it: only a whole
// number column is read.
int readVersion(Database &db, Transaction &tr)
{
    qint64 column = 0;
    readInt(db, tr,
            "select count(*) from rdb$relation_fields rf"
            " join rdb$fields f on f.rdb$field_name = rf.rdb$field_source"
            " where rf.rdb$relation_name = 'DB_VARS' and rf.rdb$field_name = 'DB_VERSION'"
            " and f.rdb$field_type in (7, 8, 16) and coalesce(f.rdb$field_scale, 0) = 0",
            column);
    qint64 version = 0;
    if (column > 0)
        readInt(db, tr, "select max(db_version) from db_vars", version);
    return int(version);
}

}  // namespace

int schemaVersion(Database &db)
{
    Transaction tr(&db, {QStringLiteral("read"), QStringLiteral("concurrency"), QStringLiteral("nowait")});
    const int version = readVersion(db, tr);
    tr.commit();
    return version;
}

SchemaState schemaState(Database &db)
{
    // One snapshot for every read: a creation at work commits its mark between
    // them, and reads of two moments would show objects but neither the mark
    // nor a version (somebody else's database) for an instant.
    Transaction tr(&db, {QStringLiteral("read"), QStringLiteral("concurrency"), QStringLiteral("nowait")});
    SchemaState state;
    qint64 value = 0;
    readInt(db, tr, "select count(*) from rdb$relations where rdb$relation_name = 'KW_CREATION_UNFINISHED'", value);
    state.marked = value > 0;
    // Every kind of object a database can hold of its own: a database with none
    // holds nothing anybody made (its rows live in tables).
    value = 0;
    readInt(db, tr,
            "select"
            " (select count(*) from rdb$relations where coalesce(rdb$system_flag, 0) = 0)"
            " + (select count(*) from rdb$procedures where coalesce(rdb$system_flag, 0) = 0)"
            " + (select count(*) from rdb$functions where coalesce(rdb$system_flag, 0) = 0)"
            " + (select count(*) from rdb$packages where coalesce(rdb$system_flag, 0) = 0)"
            " + (select count(*) from rdb$generators where coalesce(rdb$system_flag, 0) = 0)"
            " + (select count(*) from rdb$triggers where coalesce(rdb$system_flag, 0) = 0)"
            " + (select count(*) from rdb$exceptions where coalesce(rdb$system_flag, 0) = 0)"
            " + (select count(*) from rdb$fields where coalesce(rdb$system_flag, 0) = 0)"
            " + (select count(*) from rdb$roles where coalesce(rdb$system_flag, 0) = 0)"
            " + (select count(*) from rdb$collations where coalesce(rdb$system_flag, 0) = 0)"
            " + (select count(*) from rdb$character_sets where coalesce(rdb$system_flag, 0) = 0)"
            " + (select count(*) from rdb$filters where coalesce(rdb$system_flag, 0) = 0)"
            " from rdb$database",
            value);
    state.empty = value == 0;
    state.version = readVersion(db, tr);
    tr.commit();
    return state;
}

bool zeroByteDatabaseFile(const QString &name)
{
    if (!isEmbeddedDatabaseName(name))
        return false;
    struct stat st = {};
    return ::stat(QFile::encodeName(name).constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

SchemaState openSchemaState(Database &db)
{
    if (zeroByteDatabaseFile(db.databaseName())) {
        SchemaState state;
        state.empty = true;
        return state;
    }
    db.open();
    return schemaState(db);
}

QString notWholeReason(const QString &name, const SchemaState &state)
{
    if (state.marked)
        return QStringLiteral("База данных %1 осталась от прерванного создания (в ней есть отметка %2): работать "
                              "с ней и обновлять её нельзя; «kwdbtool ensure --database %1» создаст её заново.")
            .arg(name, unfinishedMarkTable());
    if (state.empty)
        return QStringLiteral("База данных %1 создана не до конца: в ней нет ни схемы (таблица DB_VARS), ни "
                              "пользователей, ни других таблиц — её создание прервано или не начато. Работать с ней "
                              "и обновлять её нельзя; «kwdbtool ensure --database %1» создаст её заново.")
            .arg(name);
    if (state.version <= 0)
        return QStringLiteral("В базе данных %1 нет номера версии схемы (таблица DB_VARS), но есть другие таблицы "
                              "или объекты: это не база данных этой программы, её не обновляют и не создают "
                              "заново.")
            .arg(name);
    return {};
}

namespace {

// Applies the scripts newer than `current`.
QVector<int> applyScripts(Database &db, const QString &folder, const SchemaProgress &progress, int current)
{
    const QVector<SchemaScript> scripts = schemaScripts(folder);
    QVector<int> applied;
    for (const SchemaScript &s : scripts) {
        if (s.number <= current)
            continue;
        QFile f(s.path);
        if (!f.open(QIODevice::ReadOnly))
            throw FbError::usage(QStringLiteral("Не удалось прочитать скрипт %1").arg(s.path));
        const QString text = QString::fromUtf8(f.readAll());
        Transaction tr(&db, {QStringLiteral("write"), QStringLiteral("concurrency"),
                             QStringLiteral("wait")});
        ScriptRunner runner(&db, &tr);
        runner.setAutoDdl(true);
        if (progress) {
            const QString name = QFileInfo(s.path).fileName();
            runner.setProgress([&progress, name](const ScriptStatement &st) { progress(name, st); });
        }
        if (!runner.run(text)) {
            const ScriptFailure &e = runner.failure();
            if (tr.active())
                tr.rollback();
            const QString where = QStringLiteral("Скрипт %1, оператор %2 (строка %3): ")
                                      .arg(QFileInfo(s.path).fileName())
                                      .arg(e.number)
                                      .arg(e.line);
            if (e.error)
                throw e.error->withPrefix(where);
            throw FbError(where + e.message, e.sqlCode, e.gdsCode);
        }
        if (tr.active())
            tr.commit();
        applied.append(s.number);
        kw::os::StopPoint(kScriptAppliedStop);
    }
    return applied;
}

}  // namespace

QVector<int> upgradeSchema(Database &db, const QString &folder, const SchemaProgress &progress)
{
    schemaScripts(folder);  // a missing folder or twin numbers fail first
    const SchemaState state = schemaState(db);
    if (!state.whole())
        throw FbError::usage(notWholeReason(db.databaseName(), state));
    return applyScripts(db, folder, progress, state.version);
}

QVector<int> createSchemaDatabase(Database &db, const QString &folder, const SchemaProgress &progress)
{
    schemaScripts(folder);  // a missing folder fails before anything is created
    db.createDatabase(8192, QStringLiteral("WIN1251"));
    return applyScripts(db, folder, progress, 0);
}

bool isEmbeddedDatabaseName(const QString &name)
{
    const int colon = name.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return true;
    if (colon == 1 && name.size() > 2 && (name[2] == QLatin1Char('\\') || name[2] == QLatin1Char('/')))
        return true;
    return name.startsWith(QLatin1Char('/')) && colon > name.indexOf(QLatin1Char('/'), 1);
}

QString creatingFileName(const QString &path)
{
    return path + QStringLiteral(".creating");
}

QString upgradingFileName(const QString &path)
{
    return path + QStringLiteral(".upgrading");
}

namespace {

[[noreturn]] void fileError(const QString &what, const QString &path, int error = errno)
{
    throw FbError::usage(QStringLiteral("%1 \"%2\": %3").arg(what, path, QString::fromLocal8Bit(std::strerror(error))));
}

// Makes a finished rename or removal in a folder durable.
void syncFolder(const QString &path)
{
    const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Removes a work file left by an interrupted run, unless the engine of another
// process still has it open (it holds a lock on every file it works on).
void removeLeftover(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (free)
        ::unlink(name.constData());
    ::close(fd);
    if (!free)
        throw FbError::usage(busyText(path));
    syncFolder(path);
}

// Copies a file byte for byte and makes the copy durable.
void copyDurably(const QString &from, const QString &to)
{
    const QByteArray src = QFile::encodeName(from), dst = QFile::encodeName(to);
    const int in = ::open(src.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        fileError(QStringLiteral("Не удалось прочитать файл"), from);
    const int out = ::open(dst.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
    if (out < 0) {
        const int e = errno;
        ::close(in);
        fileError(QStringLiteral("Не удалось создать файл"), to, e);
    }
    // The copy takes the original's place: same permissions, same owner where allowed.
    struct stat st = {};
    if (::fstat(in, &st) == 0) {
        ::fchmod(out, st.st_mode & 07777);
        [[maybe_unused]] const int owned = ::fchown(out, st.st_uid, st.st_gid);
    }
    std::vector<char> buf(1 << 20);
    int failure = 0;
    for (;;) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            failure = errno;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buf.data() + done, size_t(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                failure = errno;
                break;
            }
            done += w;
        }
        if (failure)
            break;
    }
    if (!failure && ::fsync(out) != 0)
        failure = errno;
    ::close(in);
    ::close(out);
    if (failure) {
        ::unlink(dst.constData());
        fileError(QStringLiteral("Не удалось скопировать базу данных в"), to, failure);
    }
}

// Gives a finished work file its final name: atomically, and never over an
// existing file unless `replace`.
void putInPlace(const QString &work, const QString &path, bool replace)
{
    const QByteArray from = QFile::encodeName(work), to = QFile::encodeName(path);
    if (replace) {
        if (::rename(from.constData(), to.constData()) != 0)
            fileError(QStringLiteral("Не удалось заменить файл базы данных"), path);
    } else {
        // link() refuses an existing target, so a database that appeared
        // meanwhile is never overwritten.
        if (::link(from.constData(), to.constData()) != 0)
            fileError(QStringLiteral("Не удалось дать имя новой базе данных"), path);
        ::unlink(from.constData());
    }
    syncFolder(path);
}

// Holds an exclusive lock on a database file: the embedded engine of any
// process (this one included) cannot open it meanwhile.
class FileLock
{
public:
    // `flags` are added to the open (O_NOFOLLOW); `busy` is the refusal when
    // somebody holds the file.
    explicit FileLock(const QString &path, int flags = 0, const QString &busy = {})
    {
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | flags);
        if (fd_ < 0)
            fileError(QStringLiteral("Не удалось открыть файл базы данных"), path);
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd_);
            throw FbError::usage(busy.isEmpty()
                                     ? QStringLiteral("База данных уже открыта другой копией программы: %1").arg(path)
                                     : busy);
        }
    }
    ~FileLock() { ::close(fd_); }
    int fd() const { return fd_; }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

private:
    int fd_ = -1;
};

// Points `db` at another file for the life of the object.
class Retarget
{
public:
    Retarget(Database &db, const QString &name) : db_(db), saved_(db.databaseName()) { db.setDatabaseName(name); }
    ~Retarget()
    {
        db_.close();
        db_.setDatabaseName(saved_);
    }
    Retarget(const Retarget &) = delete;
    Retarget &operator=(const Retarget &) = delete;

private:
    Database &db_;
    QString saved_;
};

// Locks a database file with no byte in it that a new database is to replace,
// and returns what it is. Only a regular file of the user who runs this is
// replaced: a link would let the new database go wherever somebody else points
// it, and another user's file is his. The file must be the one at the name and
// still be empty under the lock (another creation replaces it at its end).
struct stat lockZeroByteFile(const QString &path, std::optional<FileLock> &lock)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat seen = {};
    if (::lstat(name.constData(), &seen) != 0)
        fileError(QStringLiteral("Не удалось открыть файл базы данных"), path);
    if (S_ISLNK(seen.st_mode))
        throw FbError::usage(QStringLiteral("Файл базы данных %1 пуст, но это символическая ссылка: её не заменяют "
                                            "новой базой. Удалите ссылку или укажите файл, на который она ведёт.")
                                 .arg(path));
    if (!S_ISREG(seen.st_mode) || seen.st_uid != ::geteuid())
        throw FbError::usage(QStringLiteral("Файл базы данных %1 пуст, но принадлежит другому пользователю: его не "
                                            "заменяют новой базой. Удалите его или выполните команду от имени его "
                                            "владельца.")
                                 .arg(path));
    lock.emplace(path, O_NOFOLLOW, busyText(path));
    struct stat held = {}, now = {};
    if (::fstat(lock->fd(), &held) != 0)
        fileError(QStringLiteral("Не удалось открыть файл базы данных"), path);
    if (::lstat(name.constData(), &now) != 0 || now.st_dev != held.st_dev || now.st_ino != held.st_ino ||
        held.st_dev != seen.st_dev || held.st_ino != seen.st_ino)
        throw FbError::usage(busyText(path));
    if (held.st_size != 0)
        throw FbError::usage(QStringLiteral("Файл базы данных уже существует: %1").arg(path));
    return held;
}

}  // namespace

QVector<int> createSchemaFile(Database &db, const QString &folder, const std::function<void(Database &)> &finish,
                              const SchemaProgress &progress, bool replaceUnfinished)
{
    const QString path = db.databaseName();
    schemaScripts(folder);  // a missing folder fails before anything is created
    std::optional<FileLock> lock;
    struct stat replaced = {};
    bool zeroBytes = false;
    if (QFileInfo::exists(path) && !replaceUnfinished)
        throw FbError::usage(QStringLiteral("Файл базы данных уже существует: %1").arg(path));
    if (zeroByteDatabaseFile(path)) {
        zeroBytes = true;
        // No database the engine could open: there is nothing in it to look at
        // once more, only whether it is still the same empty file.
        replaced = lockZeroByteFile(path, lock);
    } else if (QFileInfo::exists(path)) {
        // Nobody opens the file from here on. What it holds is looked at once more
        // on a copy (the engine cannot open the locked file): a file that somebody
        // filled since the caller looked at it is never replaced.
        lock.emplace(path);
        const QString copy = upgradingFileName(path);
        removeLeftover(copy);
        copyDurably(path, copy);
        SchemaState state;
        {
            Retarget target(db, copy);
            try {
                db.open();
                state = schemaState(db);
                db.close();
            } catch (...) {
                db.close();
                ::unlink(QFile::encodeName(copy).constData());
                throw;
            }
        }
        ::unlink(QFile::encodeName(copy).constData());
        if (!state.unfinished())
            throw FbError::usage(QStringLiteral("Файл базы данных уже существует: %1").arg(path));
        ::stat(QFile::encodeName(path).constData(), &replaced);
    }
    const QString work = creatingFileName(path);
    removeLeftover(work);
    QVector<int> applied;
    {
        Retarget target(db, work);
        try {
            applied = createSchemaDatabase(db, folder, progress);
            if (finish)
                finish(db);
            db.close();
        } catch (...) {
            db.close();
            ::unlink(QFile::encodeName(work).constData());
            throw;
        }
    }
    if (lock) {
        // The new database takes the unfinished one's place with its permissions.
        // An empty file got them from whoever made it (a shell's umask): there the
        // new database keeps no more than the engine gave it.
        const QByteArray name = QFile::encodeName(work);
        struct stat made = {};
        mode_t mode = replaced.st_mode & 07777;
        if (zeroBytes && ::stat(name.constData(), &made) == 0)
            mode &= made.st_mode;
        ::chmod(name.constData(), mode);
        [[maybe_unused]] const int owned = ::chown(name.constData(), replaced.st_uid, replaced.st_gid);
    }
    putInPlace(work, path, lock.has_value());
    return applied;
}

QVector<int> upgradeSchemaFile(Database &db, const QString &folder, const SchemaProgress &progress)
{
    const QString path = db.databaseName();
    const QVector<SchemaScript> scripts = schemaScripts(folder);
    const SchemaState state = openSchemaState(db);
    db.close();
    if (!state.whole())
        throw FbError::usage(notWholeReason(path, state));
    if (scripts.isEmpty() || scripts.last().number <= state.version)
        return {};
    // From here on nobody else opens the file; the work goes to a copy that
    // replaces it only when every script has succeeded.
    const FileLock lock(path);
    const QString work = upgradingFileName(path);
    removeLeftover(work);
    copyDurably(path, work);
    QVector<int> applied;
    {
        Retarget target(db, work);
        try {
            db.open();
            applied = upgradeSchema(db, folder, progress);
            db.close();
        } catch (...) {
            db.close();
            ::unlink(QFile::encodeName(work).constData());
            throw;
        }
    }
    if (applied.isEmpty()) {
        // Another run upgraded the file between the first look and the lock.
        ::unlink(QFile::encodeName(work).constData());
        return applied;
    }
    putInPlace(work, path, true);
    return applied;
}

QString unfinishedMarkTable()
{
    return QStringLiteral("KW_CREATION_UNFINISHED");
}

QString busyText(const QString &name)
{
    return QStringLiteral("База данных уже создаётся или обновляется другой программой: %1").arg(name);
}

bool databaseMissing(const FbError &error)
{
    return error.hasCode(isc_io_error) &&
           error.serverText().contains(QLatin1String("No such file or directory"), Qt::CaseInsensitive);
}

namespace {

void runStatement(Database &db, const QString &sql)
{
    Transaction tr(&db, {QStringLiteral("write"), QStringLiteral("concurrency"), QStringLiteral("wait")});
    ScriptRunner runner(&db, &tr);
    runner.setAutoDdl(true);
    if (!runner.run(sql + QStringLiteral(";\n"))) {
        const ScriptFailure &e = runner.failure();
        if (tr.active())
            tr.rollback();
        if (e.error)
            throw *e.error;
        throw FbError(e.message, e.sqlCode, e.gdsCode);
    }
    if (tr.active())
        tr.commit();
}

}  // namespace

QVector<int> createSchemaOnServer(Database &db, const QString &folder, const std::function<void(Database &)> &finish,
                                  const SchemaProgress &progress, bool replaceUnfinished)
{
    schemaScripts(folder);  // a missing folder fails before anything is created
    if (replaceUnfinished) {
        // A leftover of an interrupted creation goes first; a database that is whole
        // is never touched.
        bool opened = false;
        try {
            db.open();
            opened = true;
        } catch (const FbError &e) {
            if (!databaseMissing(e))
                throw;
        }
        if (opened) {
            if (!schemaState(db).unfinished()) {
                db.close();
                throw FbError::usage(QStringLiteral("База данных уже существует: %1").arg(db.databaseName()));
            }
            // The server drops a database only when nobody else is connected to
            // it, and a creation stays connected from its first step to its last:
            // one still at work keeps its database.
            try {
                db.dropDatabase();
            } catch (const FbError &e) {
                if (!e.hasCode(isc_obj_in_use))
                    throw;
                db.close();
                throw FbError::usage(busyText(db.databaseName()) +
                                     QStringLiteral(". Пока к ней подключена другая программа, её не создают заново."));
            }
        }
    }
    try {
        db.createDatabase(8192, QStringLiteral("WIN1251"));
    } catch (const FbError &) {
        // A database at the name: one that was there already (create), or one
        // that another creation made since this one found the name free.
        bool appeared = false;
        SchemaState state;
        try {
            db.open();
            state = schemaState(db);
            db.close();
            appeared = true;
        } catch (const FbError &) {
            db.close();
        }
        if (!appeared)
            throw;
        if (replaceUnfinished && state.unfinished())
            throw FbError::usage(busyText(db.databaseName()));
        throw FbError::usage(QStringLiteral("База данных уже существует: %1").arg(db.databaseName()));
    }
    // Until the mark is made the database holds nothing of its own, which counts
    // as unfinished just as the mark does (SchemaState).
    kw::os::StopPoint(kCreatedUnmarkedStop);
    QVector<int> applied;
    try {
        runStatement(db, QStringLiteral("create table %1 (started timestamp default current_timestamp)")
                             .arg(unfinishedMarkTable()));
        applied = applyScripts(db, folder, progress, 0);
        if (finish)
            finish(db);
        runStatement(db, QStringLiteral("drop table %1").arg(unfinishedMarkTable()));
    } catch (...) {
        try {
            db.dropDatabase();
        } catch (...) {
            // What is left is unfinished (the mark, or nothing yet): the next
            // creation replaces it.
        }
        throw;
    }
    return applied;
}

}  // namespace kw::fb
