/*
 * Picks the reader and writer for a table's format, and holds what the formats share: code page
 * lookup, the write lock, replacement of files and naming helpers. New content goes into temporary
 * files that are renamed over their targets. When several files must change together,
 * replaceFilesTogether first leaves a journal beside the table, and recoverInterruptedWrite
 * finishes the renames from it if the writer stopped halfway. The two sides agree through
 * journalOf and the name pattern of tempNameBeside, so a change to either must be made on both.
 */
#include "platform/tables/TableFile.h"

#include "platform/os/WriteFiles.h"
#include "platform/tables/DbfFile.h"
#include "platform/tables/ParadoxFile.h"
#include "platform/tables/TextTableFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kw::tables {

// Always throws, so callers need no return after it.
void raiseFileError(const QString &path, const QString &what)
{
    throw EDatabaseError(QStringLiteral("Ошибка в файле таблицы %1: %2").arg(QDir::toNativeSeparators(path), what));
}

// Chooses the converter for cell text, which is coarser than the number dbfLanguageCodePage
// reports: 0xC8 gives Win1251 here and 1250 there.
kw::CodePage dbfCodePage(int languageByte)
{
    switch (languageByte) {
    case 0x57:  // ANSI (Windows): the Russian workstation's 1251
    case 0xC9:  // Russian Windows
    case 0x03:  // Windows ANSI
    case 0xC8:  // Central European Windows
        return kw::CodePage::Win1251;
    default:    // 0, 0x26, 0x65 and the DOS pages
        return kw::CodePage::Cp866;
    }
}

namespace {

struct DbfLanguage
{
    int id;
    int codePage;
    const char *driver;
};

const DbfLanguage kDbfLanguages[] = {
    {0x01, 437, "DB437US0"},  {0x02, 850, "DB850US0"},  {0x03, 1252, "DBWINWE0"}, {0x26, 866, "db866ru0"},
    {0x57, 1251, "DBWINUS0"}, {0x64, 852, "DB852CZ0"},  {0x65, 866, "cyrr"},      {0xC8, 1250, "DBWINEE0"},
    {0xC9, 1251, "DBWINRU0"},
};

// The result points into the static table, so it stays valid for the whole run; null means the
// byte is not listed.
const DbfLanguage *dbfLanguage(int id)
{
    for (const DbfLanguage &l : kDbfLanguages)
        if (l.id == id)
            return &l;
    return nullptr;
}

}  // namespace

// 0 means the byte is not listed, so a caller can tell an unknown language from a known one;
// dbfCodePage gives no such sign and falls back to Cp866.
int dbfLanguageCodePage(int languageByte)
{
    const DbfLanguage *l = dbfLanguage(languageByte);
    return l ? l->codePage : 0;
}

QString dbfLanguageDriverName(int languageByte)
{
    const DbfLanguage *l = dbfLanguage(languageByte);
    return l ? QString::fromLatin1(l->driver) : QString();
}

// Reduces a code page number to one of three converters. 1250 and 1252 share Win1251, and whatever
// is not listed, 0 and 437 included, becomes Cp866.
kw::CodePage codePageOf(int codePage)
{
    switch (codePage) {
    case 1250:
    case 1251:
    case 1252:
        return kw::CodePage::Win1251;
    case 20866:
        return kw::CodePage::Koi8R;
    default:
        return kw::CodePage::Cp866;
    }
}

TableFile::~TableFile() = default;

void TableFile::raiseRowGone() const
{
    throw EDatabaseError(
        QStringLiteral("Запись таблицы %1 изменена или удалена другим пользователем; обновите данные")
            .arg(QDir::toNativeSeparators(path_)));
}

std::unique_ptr<TableFile> TableFile::open(const QString &path, TableFormat format)
{
    switch (format) {
    case TableFormat::DBase:
    case TableFormat::FoxPro:
        return DbfFile::open(path);
    case TableFormat::Paradox:
        return ParadoxFile::open(path);
    case TableFormat::Ascii:
        return TextTableFile::open(path);
    }
    // Reached only by a value outside the enumeration, since each format returns above.
    return nullptr;
}

void TableFile::create(const QString &path, std::vector<TableColumn> &columns, const CreateOptions &options)
{
    // Checked before the dispatch, so an empty field list raises before a format's create is
    // called.
    if (columns.empty())
        raiseFileError(path, QStringLiteral("не заданы поля таблицы"));
    switch (options.format) {
    case TableFormat::DBase:
    case TableFormat::FoxPro:
        DbfFile::create(path, columns, options);
        return;
    case TableFormat::Paradox:
        ParadoxFile::create(path, columns, options);
        return;
    case TableFormat::Ascii:
        TextTableFile::create(path, columns, options);
        return;
    }
}

namespace {

// The byte of a table file its writers lock (beyond any real data, apart from the byte that
// marks an open table).
constexpr off_t kWriteLockByte = (off_t(1) << 62) + 1;

// One pointer for the whole process; null, the initial value, makes interruptionPoint do nothing.
detail::InterruptionHook gInterruptionHook = nullptr;

// The journal is a hidden file in the table's own folder: "/data/price.DB" gives
// "/data/.price.DB.kwjournal". The extension stays in the name, so price.DB and price.DBF have
// separate journals.
QString journalOf(const QString &table)
{
    const QFileInfo fi(table);
    return fi.absolutePath() + QStringLiteral("/.") + fi.fileName() + QStringLiteral(".kwjournal");
}

// Completes the renames a journal names. Only files of this table in its folder are touched:
// a temporary ".<target>.<8 hex digits>.tmp" over its target, whose name has the table's base
// name; anything else in the journal is ignored.
void finishJournal(const QString &table)
{
    const QString journal = journalOf(table);
    QFile f(journal);
    if (!f.open(QIODevice::ReadOnly))
        return;
    const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    f.close();
    const QFileInfo fi(table);
    const QDir dir(fi.absolutePath());
    static const QRegularExpression tempName(QStringLiteral("^\\.(.+)\\.[0-9a-f]{8}\\.tmp$"));
    // The closing "end" line proves the list was written to its last entry. Without it no rename
    // is done, and the journal is just removed.
    const bool complete = !lines.isEmpty() && lines.constLast() == u"end";
    for (const QString &line : lines) {
        if (!complete)
            break;
        // A valid line is "temporary, tab, target", both without a folder. The "end" line has one
        // part and is skipped here too.
        const QStringList parts = line.split(u'\t');
        if (parts.size() != 2 || parts[0].contains(u'/') || parts[1].contains(u'/'))
            continue;
        // For table price.DB, ".price.PX.0a1b2c3d.tmp" captures "price.PX", which must equal the
        // second part; its base name "price" then matches the table's, letter case ignored.
        const QRegularExpressionMatch m = tempName.match(parts[0]);
        if (!m.hasMatch() || m.captured(1) != parts[1]
            || QFileInfo(parts[1]).completeBaseName().compare(fi.completeBaseName(), Qt::CaseInsensitive) != 0)
            continue;
        const QString temp = dir.filePath(parts[0]);
        // A missing temporary file means its rename was already done before the interruption, so
        // running the recovery again does no harm.
        if (QFileInfo::exists(temp))
            std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(dir.filePath(parts[1])).constData());
    }
    QFile::remove(journal);
}

}  // namespace

void recoverInterruptedWrite(const QString &path, TableFormat format, bool opening)
{
    if (QFileInfo::exists(journalOf(path)))
        finishJournal(path);
    // Runs after the journal, because the renames may have just put the table file in place; the
    // existence test must see that result.
    if (format == TableFormat::Paradox && QFileInfo::exists(path))
        ParadoxFile::recover(path, opening);
}

TableLock::TableLock(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        bool write = true;
        // A write lock needs a descriptor open for writing, so a file that can only be read gets a
        // shared lock instead. O_CLOEXEC keeps a started program from inheriting the descriptor
        // and holding the lock on.
        int fd = ::open(name.constData(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            write = false;
            fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
        }
        if (fd < 0)
            return;  // no file to lock: the operation itself reports why
        // Zeroed because open file description locks require l_pid to be 0. Such a lock belongs to
        // this descriptor and not to the process, so two TableLock objects in one process also
        // exclude each other, and closing another descriptor of the file does not drop it.
        struct flock fl = {};
        fl.l_type = write ? F_WRLCK : F_RDLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = kWriteLockByte;
        fl.l_len = 1;
        int rc;
        do
            rc = ::fcntl(fd, F_OFD_SETLKW, &fl);
        while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            ::close(fd);
            return;
        }
        // A writer that held the lock may have put a new file in place: lock that one.
        struct stat held = {}, now = {};
        if (::fstat(fd, &held) == 0 && ::stat(name.constData(), &now) == 0
            && (held.st_ino != now.st_ino || held.st_dev != now.st_dev)) {
            ::close(fd);
            // The lock was on a file the name no longer leads to, so it would not hold back
            // writers of the new one; the next attempt opens the name afresh.
            continue;
        }
        fd_ = fd;
        return;
    }
}

// Closing the descriptor gives the lock back.
TableLock::~TableLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}

namespace detail {

void setInterruptionHook(InterruptionHook hook)
{
    gInterruptionHook = hook;
}

void interruptionPoint(const char *point)
{
    if (gInterruptionHook)
        gInterruptionHook(point);
}

void replaceFilesTogether(const QString &table, const std::vector<std::pair<QString, QString>> &tempAndTarget)
{
    // A single rename is atomic by itself, so no journal is needed.
    if (tempAndTarget.size() == 1) {
        replaceFile(tempAndTarget[0].first, tempAndTarget[0].second);
        return;
    }
    // The journal appears whole (written aside, renamed) after every temporary file is done.
    QByteArray text;
    // Only bare names are written: finishJournal looks for them in the table's folder and ignores
    // lines containing a slash.
    for (const auto &[temp, target] : tempAndTarget)
        text += (QFileInfo(temp).fileName() + u'\t' + QFileInfo(target).fileName() + u'\n').toUtf8();
    text += "end\n";
    const QString journal = journalOf(table);
    const QString journalTemp = tempNameBeside(journal);
    {
        TWriteFile f(journalTemp);
        if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly) || f.write(text) != text.size() || !f.flush()) {
            const QString err = f.errorString();
            f.close();
            QFile::remove(journalTemp);
            for (const auto &pair : tempAndTarget)
                QFile::remove(pair.first);
            raiseFileError(table, QStringLiteral("не удалось записать журнал замены файлов: %1").arg(err));
        }
        ::fsync(f.handle());
    }
    // The turning point: before this rename an interruption leaves the old files in use, after it
    // recovery carries the change through.
    replaceFile(journalTemp, journal);
    interruptionPoint("journal");
    bool first = true;
    for (const auto &[temp, target] : tempAndTarget) {
        if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(target).constData()) != 0) {
            const int err = errno;
            // The journal goes first; the temporary files are dropped after it, so no journal is
            // left naming a change that was given up.
            if (first) {
                // Nothing replaced yet: the change is dropped whole.
                QFile::remove(journal);
                for (const auto &pair : tempAndTarget)
                    QFile::remove(pair.first);
            }
            // Otherwise left for the next opening to complete: the files before are new.
            raiseFileError(target, QStringLiteral("не удалось заменить файл (%1)").arg(QString::fromLocal8Bit(strerror(err))));
        }
        first = false;
        interruptionPoint("replace");
    }
    // Removed only after the last rename, since until then it is the record of what remains to be
    // done.
    QFile::remove(journal);
}

// Compares two rows cell by cell through the layout slots. Columns with a negative slot are passed
// over, so a difference in them does not make the rows unequal.
bool sameRow(const ColumnMap &map, const kw::ds::CellSource &a, const kw::ds::CellSource &b)
{
    for (int slot : map.slotOfColumn) {
        if (slot < 0)
            continue;
        if (kw::ds::compareCells(map.layout[size_t(slot)], a, slot, b, slot, false) != 0)
            return false;
    }
    return true;
}

void replaceFile(const QString &temp, const QString &target)
{
    if (std::rename(QFile::encodeName(temp).constData(), QFile::encodeName(target).constData()) != 0) {
        // Saved at once, because removing the temporary file may change errno before the message
        // is built.
        const int err = errno;
        QFile::remove(temp);
        raiseFileError(target, QStringLiteral("не удалось заменить файл (%1)").arg(QString::fromLocal8Bit(strerror(err))));
    }
}

// Gives a name such as ".price.DB.0a1b2c3d.tmp", padded to eight lowercase hex digits as
// finishJournal expects. Being in the target's folder keeps the later rename within one file
// system. The name is only found free, not reserved, so the file should be created with NewOnly,
// as the journal is.
QString tempNameBeside(const QString &path)
{
    const QFileInfo fi(path);
    const QString dir = fi.absolutePath();
    for (;;) {
        const QString name = QStringLiteral("%1/.%2.%3.tmp")
                                 .arg(dir, fi.fileName())
                                 .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        if (!QFileInfo::exists(name))
            return name;
    }
}

// An exact match wins over one in another letter case. With no match the path comes back
// unchanged, so the result does not prove that the file exists.
QString findFileNoCase(const QString &path)
{
    const QFileInfo fi(path);
    if (fi.exists())
        return path;
    const QDir dir(fi.absolutePath());
    const QString wanted = fi.fileName();
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &n : names)
        if (n.compare(wanted, Qt::CaseInsensitive) == 0)
            return dir.filePath(n);
    return path;
}

QString siblingFile(const QString &path, const QString &ext)
{
    const QFileInfo fi(path);
    const QString suffix = fi.suffix();
    // The new extension follows the case of the old one: with ".PX", "price.db" gives "price.px",
    // while "price.DB", "price.Db" and a name without extension give "price.PX". A suffix of
    // digits alone counts as upper case. An existing file in another case still wins.
    const bool lower = !suffix.isEmpty() && suffix == suffix.toLower() && suffix != suffix.toUpper();
    const QString base = fi.absolutePath() + u'/' + fi.completeBaseName();
    const QString candidate = base + (lower ? ext.toLower() : ext.toUpper());
    return findFileNoCase(candidate);
}

// Returns one name for each given name, in the same order, unique without regard to letter case. A
// null keep accepts all characters other than those replaced by the first two tests.
QStringList uniqueFieldNames(const QStringList &names, int maxLength, bool blanksToUnderscore, bool (*keep)(QChar))
{
    QStringList out;
    QSet<QString> used;
    for (const QString &given : names) {
        QString n = given.trimmed();
        for (QChar &ch : n)
            if (ch == u'\0' || (blanksToUnderscore && ch.isSpace()) || (keep && !keep(ch)))
                ch = u'_';
        if (n.isEmpty())
            n = QStringLiteral("FIELD");
        n = n.left(maxLength);
        if (used.contains(n.toUpper())) {
            // The number replaces the tail so the limit still holds: with maxLength 10,
            // "DESCRIPTION1" and "DESCRIPTION2" are both cut to "DESCRIPTIO", and the second
            // becomes "DESCRIPTI1".
            for (int k = 1;; ++k) {
                const QString num = QString::number(k);
                const QString cand = n.left(maxLength - num.size()) + num;
                if (!used.contains(cand.toUpper())) {
                    n = cand;
                    break;
                }
            }
        }
        used.insert(n.toUpper());
        out << n;
    }
    return out;
}

}  // namespace detail

}  // namespace kw::tables
