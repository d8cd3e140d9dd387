/*
 * Keeps an editable list of a zip archive's entries in memory and carries the edits out on the
 * file through libzip. OpenArchive fills the list by load; the changing methods record an Action,
 * a source or a new name on the items, and Save applies all of it in one pass and loads the list
 * again. With AutoSave set, changed calls Save at once; otherwise the edits wait for Save or
 * CloseArchive. Extraction reads the archive on disk and so goes by the last saved names. Callers
 * may hold items longer than the kit does, so closing, reloading and destruction clear their back
 * pointer.
 */
#include "core/ZipKit.h"

#include "core/kwArchiveSupport.h"
#include "core/kwZIPUnit.h"
#include "platform/os/PrivateFiles.h"
#include "platform/os/WriteFiles.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <zip.h>

using kw::detail::archiveNameIsSafe;
using kw::detail::archiveStoredName;
using kw::detail::matchesArchiveMaskList;
using kw::detail::splitArchiveList;

namespace {

// Without a slash lastIndexOf gives -1 and the whole string is returned; a path ending in "/"
// gives an empty string.
QString lastPart(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The slash stays on the result, so folderPart and lastPart joined give the path back:
// "docs/a.txt" splits into "docs/" and "a.txt".
QString folderPart(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : path.left(slash + 1);
}

// One mask against a name: a mask with a folder part is matched against the whole name.
bool nameMatches(const QString &name, const QString &rawMask)
{
    const QString mask = QDir::fromNativeSeparators(rawMask.trimmed());
    // An empty mask matches nothing, so an empty exclusion mask excludes nothing.
    if (mask.isEmpty())
        return false;
    const QString subject = QDir::fromNativeSeparators(name);
    return matchesArchiveMaskList(mask.contains(QLatin1Char('/')) ? subject : lastPart(subject), mask);
}

bool nameMatchesList(const QString &name, const QString &maskList)
{
    for (const QString &mask : splitArchiveList(maskList))
        if (nameMatches(name, mask))
            return true;
    return false;
}

// Separates a search that may find nothing from a file named outright, whose absence is an error
// in addMatching.
bool hasWildcards(const QString &mask)
{
    return mask.contains(QLatin1Char('*')) || mask.contains(QLatin1Char('?'));
}

QString libzipText(zip_error_t *err)
{
    return QString::fromLocal8Bit(zip_error_strerror(err));
}

[[noreturn]] void raiseKit(const QString &text)
{
    throw EArchiveError(text);
}

// An empty zip archive: the end record alone.
const QByteArray kEmptyZip = QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0');

} // namespace

namespace kw::detail {

// Packs local time into the two 16-bit words of the zip format. 2024-05-17 13:45:31 gives the date
// 44 * 512 + 5 * 32 + 17 = 22705 and the clock 13 * 2048 + 45 * 32 + 15 = 28079. Seconds are
// stored halved, so an odd second is rounded down.
void dosDateTime(const QDateTime &time, quint16 &date, quint16 &clock)
{
    const QDateTime t = time.toLocalTime();
    const QDate d = t.date();
    const QTime c = t.time();
    // Seven bits hold the year counted from 1980, which ends at 2107. A time outside that range,
    // or an invalid one, becomes midnight of 1980-01-01.
    if (!t.isValid() || d.year() < 1980 || d.year() > 2107) {
        date = quint16((0 << 9) | (1 << 5) | 1);
        clock = 0;
        return;
    }
    date = quint16(((d.year() - 1980) << 9) | (d.month() << 5) | d.day());
    clock = quint16((c.hour() << 11) | (c.minute() << 5) | (c.second() / 2));
}

// Reverses dosDateTime to two-second precision: 22705 and 28079 give 2024-05-17 13:45:30. Words
// that form no real date or time, such as a zero date with month 0 and day 0, give an invalid
// QDateTime.
QDateTime fromDosDateTime(quint16 date, quint16 clock)
{
    const QDate d(1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F);
    const QTime c((clock >> 11) & 0x1F, (clock >> 5) & 0x3F, (clock & 0x1F) * 2);
    if (!d.isValid() || !c.isValid())
        return QDateTime();
    return QDateTime(d, c);
}

} // namespace kw::detail

// ---- items ------------------------------------------------------------------------------

QString TAbArchiveItem::DiskFileName() const
{
    // A path set when the file was added wins. Otherwise the kit derives one from its base folder,
    // and an item detached from its kit has just the stored path, possibly empty.
    if (!m_diskFileName.isEmpty() || !m_kit)
        return m_diskFileName;
    return m_kit->diskNameFor(FileName);
}

QString TAbArchiveItem::DiskPath() const
{
    return folderPart(QDir::fromNativeSeparators(DiskFileName()));
}

QString TAbArchiveItem::StoredPath() const
{
    return folderPart(FileName);
}

kw::TDateTime TAbArchiveItem::LastModTimeAsDateTime() const
{
    const QDateTime t = kw::detail::fromDosDateTime(LastModFileDate, LastModFileTime);
    return t.isValid() ? kw::TDateTime::fromQDateTime(t) : kw::TDateTime();
}

void TAbArchiveItem::SetLastModTimeAsDateTime(const kw::TDateTime &value)
{
    kw::detail::dosDateTime(value.toQDateTime(), LastModFileDate, LastModFileTime);
    // Makes Save write this time even when the entry's data stays the same, and makes CloseArchive
    // see unsaved work.
    m_timeChanged = true;
}

bool TAbArchiveItem::MatchesDiskName(const QString &FileMask) const
{
    return nameMatches(DiskFileName(), FileMask);
}

bool TAbArchiveItem::MatchesStoredName(const QString &FileMask) const
{
    return nameMatches(FileName, FileMask);
}

bool TAbArchiveItem::MatchesStoredNameEx(const QString &FileMask) const
{
    return nameMatchesList(FileName, FileMask);
}

// ---- the kit ----------------------------------------------------------------------------

TAbZipKit::TAbZipKit() = default;

// Items still held by a caller lose their way back to the kit, so DiskFileName does not follow a
// dead pointer. Unsaved edits are not written here; CloseArchive or Save must come first.
TAbZipKit::~TAbZipKit()
{
    for (const auto &item : m_items)
        item->m_kit = nullptr;
}

TAbArchiveItemPtr TAbZipKit::Item(int index) const
{
    if (index < 0 || index >= Count())
        raiseKit(QStringLiteral("Индекс элемента архива вне диапазона (%1)").arg(index));
    return m_items[size_t(index)];
}

// Compares addresses, not names. An item obtained before a Save is no longer found, because load
// builds new objects.
int TAbZipKit::IndexOf(const TAbArchiveItem *item) const
{
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].get() == item)
            return int(i);
    return -1;
}

void TAbZipKit::requireOpen() const
{
    if (!m_open)
        raiseKit(QStringLiteral("Архив не открыт: задайте FileName"));
}

QString TAbZipKit::extractFolder() const
{
    return BaseDirectory.isEmpty() ? QDir::currentPath() : QDir::fromNativeSeparators(BaseDirectory);
}

// The disk place of an entry is the extraction folder plus its stored name; DiskFileName uses it
// for items without a path of their own.
QString TAbZipKit::diskNameFor(const QString &storedName) const
{
    return QDir::cleanPath(extractFolder() + QLatin1Char('/') + archiveStoredName(storedName));
}

QString TAbZipKit::storedNameFor(const QString &diskFile) const
{
    const QString file = QDir::cleanPath(QFileInfo(diskFile).absoluteFilePath());
    if (StoreOptions & soStripPath)
        return lastPart(file);
    const QString base = QDir::cleanPath(QFileInfo(extractFolder()).absoluteFilePath());
    // With the base "/work", the file "/work/docs/a.txt" is cut after 5 + 1 characters to
    // "docs/a.txt". The slash in the test keeps "/work2/a.txt" from passing as a file below
    // "/work".
    if (file.startsWith(base + QLatin1Char('/')))
        return archiveStoredName(file.mid(base.size() + 1));
    return archiveStoredName(file);
}

int TAbZipKit::deflateLevel() const
{
    switch (DeflationOption) {
    case doMaximum: return 9;
    case doFast: return 3;
    case doSuperFast: return 1;
    default: return 6;
    }
}

// An archive already open is closed first, which saves its pending edits; if that save raises
// before reloading, the old archive stays open. A failed load leaves the kit closed, and an empty
// name simply closes it.
void TAbZipKit::OpenArchive(const QString &aFileName)
{
    if (m_open)
        CloseArchive();
    m_fileName = aFileName;
    // The list is emptied before load, so tags from an earlier archive do not pass to equal names
    // in this one.
    m_items.clear();
    m_open = !aFileName.isEmpty();
    if (!m_open)
        return;
    try {
        load();
    } catch (...) {
        m_open = false;
        m_fileName.clear();
        m_items.clear();
        throw;
    }
}

void TAbZipKit::CloseArchive()
{
    if (!m_open)
        return;
    // FileName can differ from the saved name without any Action being set, so names are compared
    // as well as the marks. Pending edits are saved here whatever AutoSave says.
    bool pending = false;
    for (const auto &item : m_items)
        pending = pending || item->Action != aaNone || item->m_timeChanged || item->m_attributesChanged
            || item->FileName != item->m_savedName;
    if (pending)
        Save();
    for (const auto &item : m_items)
        item->m_kit = nullptr;
    m_items.clear();
    m_open = false;
    m_fileName.clear();
}

// Rebuilds the list from the file on disk. Tags survive by name without regard to case, but the
// items are new objects, so pointers and indexes taken earlier no longer serve.
void TAbZipKit::load()
{
    QSet<QString> tagged;
    for (const auto &item : m_items) {
        if (item->Tagged)
            tagged.insert(item->FileName.toLower());
        item->m_kit = nullptr;
    }
    m_items.clear();
    const QFileInfo info(m_fileName);
    // A missing or zero-length file counts as an archive without entries; zip_open is not called
    // for it here.
    if (!info.exists() || info.size() == 0)
        return;   // a new archive, written by the first Save
    int code = 0;
    zip_t *z = zip_open(QFile::encodeName(m_fileName).constData(), ZIP_RDONLY, &code);
    if (!z) {
        zip_error_t err;
        zip_error_init_with_code(&err, code);
        const QString text = libzipText(&err);
        zip_error_fini(&err);
        raiseKit(QStringLiteral("Ошибка архива %1: %2").arg(m_fileName, text));
    }
    // Releases the handle on every way out, including the exceptions raised below; zip_discard
    // writes nothing.
    struct Closer { zip_t *z; ~Closer() { zip_discard(z); } } closer{z};
    const zip_int64_t count = zip_get_num_entries(z, 0);
    // The entry count is checked before any item is built, so an oversized archive costs no memory
    // for its list.
    if (count > ArchiveLimits().MaxEntries)
        raiseKit(QStringLiteral("Архив %1 отклонён: число файлов в нём (%2) превышает допустимое (%3)")
                     .arg(m_fileName).arg(count).arg(ArchiveLimits().MaxEntries));
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        if (zip_stat_index(z, zip_uint64_t(i), 0, &st) != 0)
            raiseKit(QStringLiteral("Ошибка архива %1: %2").arg(m_fileName, libzipText(zip_get_error(z))));
        const char *raw = zip_get_name(z, zip_uint64_t(i), ZIP_FL_ENC_RAW);
        const char *guess = zip_get_name(z, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (!raw)
            continue;
        // libzip's guess differs from the raw bytes when it took them for a DOS code page and
        // converted them to UTF-8. Such names are decoded as CP866 instead: byte 0x80 is a
        // Cyrillic letter there but a Latin one in CP437. Equal strings are ASCII or UTF-8 and are
        // used as they are.
        QString name = guess && std::strcmp(raw, guess) != 0 ? kw::detail::decodeCp866(QByteArray(raw))
                                                             : QString::fromUtf8(guess ? guess : raw);
        name.replace(QLatin1Char('\\'), QLatin1Char('/'));
        auto item = std::make_shared<TAbArchiveItem>();
        item->m_kit = this;
        item->FileName = name;
        // The saved name, index and raw bytes keep the entry's identity on disk, while FileName
        // may be changed. An empty saved name marks an item not yet written.
        item->m_savedName = name;
        item->m_savedIndex = i;
        item->m_savedRaw = QByteArray(raw);
        // libzip fills just the fields flagged in st.valid; a field without its flag must not be
        // read and is shown as 0.
        item->UncompressedSize = (st.valid & ZIP_STAT_SIZE) ? qint64(st.size) : 0;
        item->CompressedSize = (st.valid & ZIP_STAT_COMP_SIZE) ? qint64(st.comp_size) : 0;
        item->CRC32 = (st.valid & ZIP_STAT_CRC) ? st.crc : 0;
        item->IsEncrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
        if (st.valid & ZIP_STAT_MTIME)
            kw::detail::dosDateTime(QDateTime::fromSecsSinceEpoch(st.mtime), item->LastModFileDate,
                                    item->LastModFileTime);
        zip_uint8_t opsys = 0;
        zip_uint32_t attr = 0;
        if (zip_file_get_external_attributes(z, zip_uint64_t(i), 0, &opsys, &attr) == 0) {
            item->m_opsys = opsys;
            item->ExternalFileAttributes = attr;
        }
        item->Tagged = tagged.contains(name.toLower());
        m_items.push_back(std::move(item));
    }
}

void TAbZipKit::changed()
{
    if (AutoSave)
        Save();
}

// Runs in a fixed order: check the sources, open, delete, then rename and add, close, reload.
// libzip collects the changes and writes them in zip_close, so an error before that leaves the
// archive file as it was.
void TAbZipKit::Save()
{
    requireOpen();
    const QFileInfo info(m_fileName);
    if (!QDir().mkpath(info.absolutePath()))
        raiseKit(QStringLiteral("Не удаётся создать папку %1").arg(info.absolutePath()));
    // Sources read at writing time must still be there.
    for (const auto &item : m_items) {
        // Items added from a stream carry their bytes in memory and need no file.
        const bool fromDisk = item->Action == aaAdd || item->Action == aaFreshen || item->Action == aaReplace;
        if (fromDisk && !QFileInfo(item->DiskFileName()).isFile())
            raiseKit(QStringLiteral("Файл для упаковки не найден: %1").arg(item->DiskFileName()));
    }
    // libzip writes the archive beside the name and renames it there; a link of
    // another user on the way or at the name would lead it elsewhere.
    QString refused;
    if (!kw::os::mayReplace(m_fileName, &refused))
        raiseKit(QStringLiteral("Архив \"%1\" не записывается: %2").arg(m_fileName, refused));
    int code = 0;
    // A zero-length file is no valid zip archive. ZIP_TRUNCATE makes libzip start afresh, which
    // agrees with load reading such a file as empty.
    const bool empty = info.exists() && info.size() == 0;
    zip_t *z = zip_open(QFile::encodeName(m_fileName).constData(), empty ? ZIP_CREATE | ZIP_TRUNCATE : ZIP_CREATE,
                        &code);
    if (!z) {
        zip_error_t err;
        zip_error_init_with_code(&err, code);
        const QString text = libzipText(&err);
        zip_error_fini(&err);
        raiseKit(QStringLiteral("Ошибка архива %1: %2").arg(m_fileName, text));
    }
    auto failWith = [&](const QString &what) {
        // The error text belongs to the handle, so it is copied before zip_discard frees the
        // handle.
        const QString text = libzipText(zip_get_error(z));
        zip_discard(z);
        raiseKit(QStringLiteral("Ошибка записи архива %1 (%2): %3").arg(m_fileName, what, text));
    };
    // The entry of an item in the archive on disk, found again by its stored bytes.
    auto indexOf = [&](const TAbArchiveItem &item) -> zip_int64_t {
        // An item that was never written has no entry, and -1 tells the loop below to add one.
        if (item.m_savedIndex < 0)
            return -1;
        const char *raw = zip_get_name(z, zip_uint64_t(item.m_savedIndex), ZIP_FL_ENC_RAW);
        // The stored index is tried first because it also tells apart entries with equal names.
        // The search by name serves an archive whose entries have moved since it was loaded.
        if (raw && item.m_savedRaw == raw)
            return item.m_savedIndex;
        const zip_int64_t found = zip_name_locate(z, item.m_savedRaw.constData(), ZIP_FL_ENC_RAW);
        if (found < 0) {
            zip_discard(z);
            raiseKit(QStringLiteral("Архив %1 изменён другой программой: элемент %2 не найден")
                         .arg(m_fileName, item.m_savedName));
        }
        return found;
    };
    const time_t now = time_t(QDateTime::currentSecsSinceEpoch());
    // Deletions come first, so a rename or an addition in the same save can take a name they free;
    // libzip refuses a name that is still in use. Deleting does not shift the other indexes.
    for (const auto &item : m_items) {
        if (item->Action == aaDelete) {
            const zip_int64_t index = indexOf(*item);
            if (index >= 0 && zip_delete(z, zip_uint64_t(index)) != 0)
                failWith(item->m_savedName);
        }
    }
    for (const auto &item : m_items) {
        if (item->Action == aaDelete)
            continue;
        zip_int64_t index = indexOf(*item);
        // The names decide, not the aaMove mark, so an item can be renamed and get new data in one
        // save.
        if (index >= 0 && item->FileName != item->m_savedName
            && zip_file_rename(z, zip_uint64_t(index), item->FileName.toUtf8().constData(), ZIP_FL_ENC_UTF_8) != 0)
            failWith(item->FileName);
        const bool newData = item->Action == aaAdd || item->Action == aaFreshen || item->Action == aaReplace
            || item->Action == aaStreamAdd;
        if (newData) {
            zip_source_t *src = nullptr;
            time_t mtime = now;
            if (item->Action == aaStreamAdd) {
                // The last argument 0 leaves the buffer with the item, and libzip reads it in
                // zip_close. The item and its data must therefore stay untouched until then.
                src = zip_source_buffer(z, item->m_streamData.constData(), zip_uint64_t(item->m_streamData.size()), 0);
            } else {
                const QString disk = item->DiskFileName();
                // Start 0 and length -1 mean the whole file. It is read in zip_close, so it must
                // still exist at that point.
                src = zip_source_file(z, QFile::encodeName(disk).constData(), 0, -1);
                mtime = time_t(QFileInfo(disk).lastModified().toSecsSinceEpoch());
            }
            if (!src)
                failWith(item->FileName);
            if (index >= 0) {
                if (zip_file_replace(z, zip_uint64_t(index), src, 0) != 0) {
                    // libzip takes over the source when the call succeeds; after a failure it is
                    // still ours to free, before failWith discards the archive.
                    zip_source_free(src);
                    failWith(item->FileName);
                }
            } else {
                index = zip_file_add(z, item->FileName.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8);
                if (index < 0) {
                    zip_source_free(src);
                    failWith(item->FileName);
                }
                // A new entry is given the attributes of a plain Unix file with mode 0644, placed
                // in the upper 16 bits. Replaced entries do not pass through here.
                zip_file_set_external_attributes(z, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                                 zip_uint32_t(0100644) << 16);
            }
            zip_set_file_compression(z, zip_uint64_t(index), ZIP_CM_DEFLATE, zip_uint32_t(deflateLevel()));
            zip_file_set_mtime(z, zip_uint64_t(index), mtime, 0);
        }
        // Comes after zip_file_set_mtime, so a time set by the caller wins over the source file's
        // time.
        if (index >= 0 && item->m_timeChanged)
            zip_file_set_dostime(z, zip_uint64_t(index), item->LastModFileTime, item->LastModFileDate, 0);
        if (index >= 0 && item->m_attributesChanged)
            zip_file_set_external_attributes(z, zip_uint64_t(index), 0, item->m_opsys, item->ExternalFileAttributes);
    }
    // When zip_close fails the handle stays valid, so failWith can still read the error and
    // discard it.
    if (zip_close(z) != 0)
        failWith(QStringLiteral("сохранение"));
    // The library removes an archive left without entries; an empty archive is kept.
    if (!QFileInfo::exists(m_fileName)) {
        TSaveFile out(m_fileName);
        if (!out.open(QIODevice::WriteOnly) || out.write(kEmptyZip) != kEmptyZip.size() || !out.commit())
            raiseKit(QStringLiteral("Не удаётся записать архив %1: %2").arg(m_fileName, out.errorString()));
    }
    // Reading the file back renews the saved names and indexes and drops the finished actions and
    // stream data.
    load();
}

// ---- extraction -------------------------------------------------------------------------

void TAbZipKit::extractWhere(const std::function<bool(const TAbArchiveItem &)> &select)
{
    requireOpen();
    QSet<QString> names;
    // The selector sees the current item, but the saved name is collected because the archive on
    // disk is read. Items not yet written or marked for deletion are left out. Names compare
    // without case, so entries differing in case alone are extracted together.
    for (const auto &item : m_items)
        if (!item->m_savedName.isEmpty() && item->Action != aaDelete && select(*item))
            names.insert(item->m_savedName.toLower());
    // Selecting nothing is not an error.
    if (names.isEmpty())
        return;
    ZipExtractSelected(m_fileName, nullptr, extractFolder(), atZip,
                       [&](const QString &name) { return names.contains(name.toLower()); },
                       (ExtractOptions & eoRestorePath) != 0, (ExtractOptions & eoCreateDirs) != 0);
}

// Without NewName the item goes through extractWhere and follows its folder options. With NewName
// that path is used as given, relative paths counting from the extraction folder.
void TAbZipKit::ExtractAt(int Index, const QString &NewName)
{
    requireOpen();
    const TAbArchiveItemPtr item = Item(Index);
    if (item->m_savedName.isEmpty())
        raiseKit(QStringLiteral("Элемент %1 ещё не сохранён в архиве %2").arg(item->FileName, m_fileName));
    if (NewName.isEmpty()) {
        const TAbArchiveItem *wanted = item.get();
        extractWhere([wanted](const TAbArchiveItem &i) { return &i == wanted; });
        return;
    }
    // The caller names the target itself.
    QString target = QDir::fromNativeSeparators(NewName);
    if (QDir::isRelativePath(target))
        target = extractFolder() + QLatin1Char('/') + target;
    // The entry is unpacked into memory first, so a failure there creates no folder and leaves an
    // existing target alone. The whole unpacked size must fit in memory.
    QBuffer data;
    data.open(QIODevice::WriteOnly);
    if (!ZipExtractEntry(m_fileName, item->m_savedName, &data))
        raiseKit(QStringLiteral("Файл %1 не найден в архиве %2").arg(item->m_savedName, m_fileName));
    const QString folder = QFileInfo(target).absolutePath();
    if (!QFileInfo(folder).isDir()) {
        if (!(ExtractOptions & eoCreateDirs))
            raiseKit(QStringLiteral("Папка для распаковки не найдена: %1").arg(folder));
        if (!QDir().mkpath(folder))
            raiseKit(QStringLiteral("Не удаётся создать папку %1").arg(folder));
    }
    TSaveFile out(target);
    out.setDirectWriteFallback(false);
    if (!out.open(QIODevice::WriteOnly) || out.write(data.data()) != data.data().size() || !out.commit())
        raiseKit(QStringLiteral("Ошибка записи файла %1: %2").arg(target, out.errorString()));
}

void TAbZipKit::ExtractFiles(const QString &FileMask)
{
    ExtractFilesEx(FileMask, QString());
}

void TAbZipKit::ExtractFilesEx(const QString &FileMask, const QString &ExclusionMask)
{
    extractWhere([&](const TAbArchiveItem &i) {
        return i.MatchesStoredNameEx(FileMask) && !i.MatchesStoredNameEx(ExclusionMask);
    });
}

void TAbZipKit::ExtractTaggedItems()
{
    extractWhere([](const TAbArchiveItem &i) { return i.Tagged; });
}

void TAbZipKit::ExtractToStream(const QString &aFileName, QIODevice *ToStream)
{
    requireOpen();
    if (!ToStream)
        raiseKit(QStringLiteral("Не задан поток для распаковки"));
    const int index = FindFile(aFileName);
    // FindFile also accepts a bare file name for an entry in a folder. An item not yet saved has
    // an empty saved name and is reported as not found.
    const QString saved = index >= 0 ? m_items[size_t(index)]->m_savedName : QString();
    if (saved.isEmpty() || !ZipExtractEntry(m_fileName, saved, ToStream))
        raiseKit(QStringLiteral("Файл %1 не найден в архиве %2").arg(aFileName, m_fileName));
}

// Tests by unpacking each tagged entry into memory and dropping the result; returning without an
// exception is the sign of success. Folder entries, whose names end in "/", hold no data and are
// skipped.
void TAbZipKit::TestTaggedItems()
{
    requireOpen();
    for (const auto &item : m_items) {
        if (!item->Tagged || item->m_savedName.isEmpty() || item->FileName.endsWith(QLatin1Char('/')))
            continue;
        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        if (!ZipExtractEntry(m_fileName, item->m_savedName, &sink))
            raiseKit(QStringLiteral("Файл %1 не найден в архиве %2").arg(item->m_savedName, m_fileName));
    }
}

// ---- changes ----------------------------------------------------------------------------

void TAbZipKit::AddFiles(const QString &FileMask, int SearchAttr)
{
    AddFilesEx(FileMask, QString(), SearchAttr);
}

void TAbZipKit::AddFilesEx(const QString &FileMask, const QString &ExclusionMask, int)
{
    requireOpen();
    // Each mask is planned and applied by itself, and changed runs once after the last. If a later
    // mask raises, items from earlier masks stay in the list, not yet saved.
    for (const QString &mask : splitArchiveList(FileMask))
        addMatching(mask, ExclusionMask);
    changed();
}

// Works in three steps: collect the matching files, plan a stored name and an existing item for
// each, then change the list. An error in the first two steps leaves the list as it was.
void TAbZipKit::addMatching(const QString &rawMask, const QString &ExclusionMask)
{
    QString mask = QDir::fromNativeSeparators(rawMask);
    QString folder = folderPart(mask);
    const QString pattern = lastPart(mask);
    if (folder.isEmpty())
        folder = extractFolder();
    else if (QDir::isRelativePath(folder))
        folder = extractFolder() + QLatin1Char('/') + folder;
    const QString archive = QFileInfo(m_fileName).absoluteFilePath();
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                    (StoreOptions & soRecurse) ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = it.fileName();
        if (!matchesArchiveMaskList(name, pattern) || (!ExclusionMask.isEmpty() && nameMatchesList(name, ExclusionMask)))
            continue;
        // The archive may lie in the folder being packed and must not be packed into itself.
        if (QFileInfo(path).absoluteFilePath() == archive)
            continue;
        files << path;
    }
    // QDirIterator promises no order; sorting gives the same list order on each run.
    files.sort();
    // A mask with wildcards may find nothing, but a file named outright must exist.
    if (files.isEmpty() && !hasWildcards(pattern))
        raiseKit(QStringLiteral("Файл для упаковки не найден: %1").arg(rawMask));

    // Everything is checked before the list changes.
    struct Planned { QString stored, path; TAbArchiveItem *existing; bool skip; };
    std::vector<Planned> plan;
    QSet<QString> seen;
    for (const QString &path : files) {
        const QString stored = storedNameFor(path);
        // Two files can get one stored name: with soStripPath and soRecurse both "a/x.txt" and
        // "b/x.txt" become "x.txt". The whole mask is then refused.
        if (stored.isEmpty() || seen.contains(stored.toLower()))
            raiseKit(QStringLiteral("Файл %1 уже есть в архиве %2").arg(stored, m_fileName));
        seen.insert(stored.toLower());
        const int found = FindFile(stored);
        // FindFile falls back to the last part of a name, so for "a.txt" it may return
        // "docs/a.txt". Comparing the full names rejects that item, and the file is added as a new
        // one.
        TAbArchiveItem *existing = found >= 0 && m_items[size_t(found)]->FileName.compare(stored, Qt::CaseInsensitive) == 0
            ? m_items[size_t(found)].get() : nullptr;
        bool skip = false;
        if (existing) {
            // soReplace is tested first and so prevails when soFreshen is set too.
            if (StoreOptions & soReplace) {
                skip = false;
            } else if (StoreOptions & soFreshen) {
                quint16 date = 0, clock = 0;
                kw::detail::dosDateTime(QFileInfo(path).lastModified(), date, clock);
                // With the date in the high half, the two words compare as one number in time
                // order. Equal times skip the file: 13:45:31 on disk and 13:45:30 in the archive
                // both store 15 for the seconds.
                skip = (quint32(date) << 16 | clock) <= (quint32(existing->LastModFileDate) << 16 | existing->LastModFileTime);
            } else {
                raiseKit(QStringLiteral("Файл %1 уже есть в архиве %2 (чтобы заменить его, включите soReplace в StoreOptions)")
                             .arg(stored, m_fileName));
            }
        }
        plan.push_back({stored, path, existing, skip});
    }
    for (const Planned &p : plan) {
        if (p.skip)
            continue;
        const QFileInfo info(p.path);
        TAbArchiveItem *item = p.existing;
        if (!item) {
            auto created = std::make_shared<TAbArchiveItem>();
            created->m_kit = this;
            created->FileName = p.stored;
            created->Action = aaAdd;
            // The raw pointer stays good because push_back moves the shared pointer and not the
            // item. The same holds for the existing items noted in the plan.
            item = created.get();
            m_items.push_back(std::move(created));
        } else if (!item->m_savedName.isEmpty()) {
            // An item already in the file gets new data for its entry; one still unsaved stays an
            // addition, now with another source.
            item->Action = (StoreOptions & soReplace) ? aaReplace : aaFreshen;
        } else {
            item->Action = aaAdd;
        }
        // The absolute path keeps the source fixed if BaseDirectory or the current folder changes
        // before Save.
        item->m_diskFileName = info.absoluteFilePath();
        item->m_streamData.clear();
        item->UncompressedSize = info.size();
        kw::detail::dosDateTime(info.lastModified(), item->LastModFileDate, item->LastModFileTime);
    }
}

// An item with the same full name takes the new data without asking, whatever StoreOptions says.
// FindFile is not used, since its fallback could pick an entry of that name in a folder.
void TAbZipKit::AddFromStream(const QString &NewName, const QByteArray &Data)
{
    requireOpen();
    const QString stored = archiveStoredName(NewName);
    if (stored.isEmpty())
        raiseKit(QStringLiteral("Недопустимое имя элемента архива: \"%1\"").arg(NewName));
    TAbArchiveItem *item = nullptr;
    for (const auto &i : m_items)
        if (i->Action != aaDelete && i->FileName.compare(stored, Qt::CaseInsensitive) == 0)
            item = i.get();
    if (!item) {
        auto created = std::make_shared<TAbArchiveItem>();
        created->m_kit = this;
        created->FileName = stored;
        item = created.get();
        m_items.push_back(std::move(created));
    }
    // The same action serves new and existing items; Save tells them apart by whether the entry is
    // found on disk.
    item->Action = aaStreamAdd;
    item->m_streamData = Data;
    item->m_diskFileName.clear();
    item->UncompressedSize = Data.size();
    kw::detail::dosDateTime(QDateTime::currentDateTime(), item->LastModFileDate, item->LastModFileTime);
    changed();
}

// A saved item stays in the list, marked aaDelete, until Save removes its entry, so its index
// remains valid until then. An unsaved item leaves at once, and the indexes after it move down.
void TAbZipKit::deleteWhere(const std::function<bool(const TAbArchiveItem &)> &select)
{
    requireOpen();
    std::vector<TAbArchiveItemPtr> kept;
    for (auto &item : m_items) {
        if (!select(*item)) {
            kept.push_back(item);
            continue;
        }
        if (item->m_savedName.isEmpty()) {
            item->m_kit = nullptr;   // never written: it simply leaves the list
            continue;
        }
        item->Action = aaDelete;
        kept.push_back(item);
    }
    m_items = std::move(kept);
    changed();
}

void TAbZipKit::DeleteAt(int Index)
{
    const TAbArchiveItem *wanted = Item(Index).get();
    // The list still holds the item, so the raw pointer stays valid while deleteWhere compares
    // addresses.
    deleteWhere([wanted](const TAbArchiveItem &i) { return &i == wanted; });
}

void TAbZipKit::DeleteFiles(const QString &FileMask)
{
    DeleteFilesEx(FileMask, QString());
}

void TAbZipKit::DeleteFilesEx(const QString &FileMask, const QString &ExclusionMask)
{
    deleteWhere([&](const TAbArchiveItem &i) {
        return i.MatchesStoredNameEx(FileMask) && !i.MatchesStoredNameEx(ExclusionMask);
    });
}

void TAbZipKit::DeleteTaggedItems()
{
    deleteWhere([](const TAbArchiveItem &i) { return i.Tagged; });
}

void TAbZipKit::freshenWhere(const std::function<bool(const TAbArchiveItem &)> &select)
{
    requireOpen();
    for (const auto &item : m_items) {
        // Freshening concerns entries already in the file; unsaved additions and items marked for
        // deletion are passed over.
        if (item->Action == aaDelete || item->m_savedName.isEmpty() || !select(*item))
            continue;
        const QFileInfo disk(item->DiskFileName());
        // An entry without a file on disk keeps its data.
        if (!disk.isFile())
            continue;
        quint16 date = 0, clock = 0;
        kw::detail::dosDateTime(disk.lastModified(), date, clock);
        // The same comparison as in addMatching: the disk file must be newer by at least one
        // two-second step.
        if ((quint32(date) << 16 | clock) <= (quint32(item->LastModFileDate) << 16 | item->LastModFileTime))
            continue;
        item->m_diskFileName = disk.absoluteFilePath();
        item->Action = aaFreshen;
        item->UncompressedSize = disk.size();
        item->LastModFileDate = date;
        item->LastModFileTime = clock;
    }
    changed();
}

void TAbZipKit::FreshenFiles(const QString &FileMask)
{
    FreshenFilesEx(FileMask, QString());
}

void TAbZipKit::FreshenFilesEx(const QString &FileMask, const QString &ExclusionMask)
{
    freshenWhere([&](const TAbArchiveItem &i) {
        return i.MatchesStoredNameEx(FileMask) && !i.MatchesStoredNameEx(ExclusionMask);
    });
}

void TAbZipKit::FreshenTaggedItems()
{
    freshenWhere([](const TAbArchiveItem &i) { return i.Tagged; });
}

void TAbZipKit::Rename(TAbArchiveItem *aItem, const QString &NewName)
{
    requireOpen();
    if (!aItem || IndexOf(aItem) < 0)
        raiseKit(QStringLiteral("Элемент не принадлежит архиву %1").arg(m_fileName));
    const QString stored = archiveStoredName(NewName);
    if (stored.isEmpty() || !archiveNameIsSafe(stored))
        raiseKit(QStringLiteral("Недопустимое имя элемента архива: \"%1\"").arg(NewName));
    // The item itself is left out of the test, so a change of letter case alone is allowed. Names
    // of items marked for deletion are free, because Save deletes those entries first.
    for (const auto &other : m_items)
        if (other.get() != aItem && other->Action != aaDelete && other->FileName.compare(stored, Qt::CaseInsensitive) == 0)
            raiseKit(QStringLiteral("Файл %1 уже есть в архиве %2").arg(stored, m_fileName));
    aItem->FileName = stored;
    // A pending addition or replacement keeps its action, which Save needs to find the data; the
    // new name is applied there by comparing names.
    if (aItem->Action == aaNone && !aItem->m_savedName.isEmpty())
        aItem->Action = aaMove;
}

void TAbZipKit::Move(TAbArchiveItem *aItem, const QString &NewStoredPath)
{
    QString target = QDir::fromNativeSeparators(NewStoredPath);
    // An empty path or one ending in "/" keeps the file name: "old/a.txt" moved to "docs/" becomes
    // "docs/a.txt". Any other path is taken as the full new name. A null item is left for Rename
    // to refuse.
    if (aItem && (target.isEmpty() || target.endsWith(QLatin1Char('/'))))
        target += lastPart(aItem->FileName);
    Rename(aItem, target);
    changed();
}

// Takes the disk file whatever its time, unlike freshening, and a missing file raises.
void TAbZipKit::Replace(TAbArchiveItem *aItem)
{
    requireOpen();
    if (!aItem || IndexOf(aItem) < 0)
        raiseKit(QStringLiteral("Элемент не принадлежит архиву %1").arg(m_fileName));
    const QFileInfo disk(aItem->DiskFileName());
    if (!disk.isFile())
        raiseKit(QStringLiteral("Файл для упаковки не найден: %1").arg(aItem->DiskFileName()));
    aItem->m_diskFileName = disk.absoluteFilePath();
    aItem->m_streamData.clear();
    // An entry that is not in the file yet cannot be replaced, so it stays an addition.
    aItem->Action = aItem->m_savedName.isEmpty() ? aaAdd : aaReplace;
    aItem->UncompressedSize = disk.size();
    kw::detail::dosDateTime(disk.lastModified(), aItem->LastModFileDate, aItem->LastModFileTime);
    changed();
}

// ---- tags and look-ups ------------------------------------------------------------------

void TAbZipKit::ClearTags()
{
    for (const auto &item : m_items)
        item->Tagged = false;
}

// Looks for the full stored name first. A name without a folder is then tried against last parts,
// so "a.txt" finds "docs/a.txt" when there is no "a.txt" at the top. The first match in list order
// wins, and items marked for deletion are ignored.
int TAbZipKit::FindFile(const QString &aFileName) const
{
    const QString wanted = archiveStoredName(aFileName);
    if (wanted.isEmpty())
        return -1;
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i]->Action != aaDelete && m_items[i]->FileName.compare(wanted, Qt::CaseInsensitive) == 0)
            return int(i);
    if (wanted.contains(QLatin1Char('/')))
        return -1;
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i]->Action != aaDelete && lastPart(m_items[i]->FileName).compare(wanted, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

// Adds to the tags already set; ClearTags must come first for a fresh selection.
void TAbZipKit::TagItems(const QString &FileMask)
{
    for (const auto &item : m_items)
        if (item->MatchesStoredNameEx(FileMask))
            item->Tagged = true;
}

void TAbZipKit::UnTagItems(const QString &FileMask)
{
    for (const auto &item : m_items)
        if (item->MatchesStoredNameEx(FileMask))
            item->Tagged = false;
}
