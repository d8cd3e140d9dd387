#pragma once

// ZIP archives in files and in memory streams. Exchange packages are built and read
// through these operations, so archives written here are standard deflate ZIP files
// with the entry names and order as given; archives from outside are checked before
// anything is written (unsafe names, links, size and count limits).

#include "core/kwArchiveSupport.h"

#include <QBuffer>
#include <QByteArray>
#include <QDateTime>
#include <QIODevice>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// Archive types. Operations that take a stream default to zip; an archive file gets
// the type its name stands for.
enum TAbArchiveType {
    atUnknown,
    atZip,
    atTar,
    atGzip,
    atGzippedTar,
    atBzip2,
    atBzippedTar,
    atCab, // read only
};

// A memory stream with the name of its entry inside an archive.
class TZipStream : public QBuffer
{
    Q_OBJECT
public:
    explicit TZipStream(QObject *parent = nullptr);
    explicit TZipStream(const QString &fileName, QObject *parent = nullptr);

    QString FileName;
};

// A table entry: TableName is the file-name part of FileName.
class TTableZipStream : public TZipStream
{
    Q_OBJECT
public:
    using TZipStream::TZipStream;
    QString TableName() const;
};

using TZipStreamList = std::vector<std::unique_ptr<TZipStream>>;

class TZipWaitFormHelper;

// Archive progress: Progress is the percentage of the whole archive.
using TZipProgressEvent = std::function<void(QObject *Sender, quint8 Progress, bool &Abort)>;
// Item progress: Progress is the percentage of the item.
using TZipItemProgressEvent =
    std::function<void(QObject *Sender, const QString &Item, quint8 Progress, bool &Abort)>;

struct TZipEvents
{
    TZipProgressEvent OnArchiveProgress;
    TZipItemProgressEvent OnArchiveItemProgress;
};

// Relays progress of one ZIP operation to the wait hook and the caller's events and
// collects the names of finished items.
class TZipWaitFormHelper : public QObject
{
    Q_OBJECT
public:
    explicit TZipWaitFormHelper(const TArchiveWaitHook *wait = nullptr, QObject *parent = nullptr);

    TZipProgressEvent FExternalProgress;
    TZipItemProgressEvent FExternalItemProgress;
    QString ResultFiles;
    bool Stopped = false; // a stop was asked for

    // Both return true when the operation is to stop.
    bool ItemProgress(const QString &item, int progress);
    bool ArchiveProgress(int progress);

private:
    bool askStop(qint64 done, qint64 total, const QString &entry);
    const TArchiveWaitHook *m_wait;
    QString m_currentItem;
    int m_lastPercent = 0;
};

// The object an archive is bound to by CheckZip.
class TZipArchive
{
public:
    enum class Kind { Reader, Writer, ReaderWriter, Other };
    explicit TZipArchive(Kind kind = Kind::ReaderWriter) : m_kind(kind) {}

    Kind kind() const { return m_kind; }
    QString FileName;                 // the archive file (empty for a stream)
    QIODevice *Stream = nullptr;      // the archive stream (the caller's)
    TAbArchiveType ArchiveType = atUnknown;
    bool ForceType = false;           // the type is not taken from the content

private:
    Kind m_kind;
};

// The type an archive name stands for (atUnknown when none).
TAbArchiveType ArchiveTypeFromName(const QString &fileName);
// The type the first bytes of an archive show (atUnknown when none).
TAbArchiveType ArchiveTypeFromContent(const QByteArray &head);

void CheckZip(TZipArchive &Archive, const QString &ZipName, QIODevice *ZipStream,
              TAbArchiveType ArchiveType);

void ZipAdd(const QString &ZipName, const QString &SourceFileNames,
            const QString &BaseDirectory = QString(), bool Recurse = false,
            const TArchiveWaitHook *Wait = nullptr, const TZipEvents &Events = {});
void ZipAddL(const QString &ZipName, const QStringList &SourceFilesList,
             const QString &BaseDirectory = QString(), bool Recurse = false,
             const TArchiveWaitHook *Wait = nullptr, const TZipEvents &Events = {});
void ZipAddSF(QIODevice *ZipStream, const QString &SourceFileNames,
              const QString &BaseDirectory = QString(), bool Recurse = false,
              TAbArchiveType ArchiveType = atZip, const TArchiveWaitHook *Wait = nullptr,
              const TZipEvents &Events = {});
void ZipAddListEx(const QString &ZipName, QIODevice *ZipStream, const QStringList &List,
                  const QString &BaseDirectory, bool Recurse, TAbArchiveType ArchiveType,
                  const TArchiveWaitHook *Wait = nullptr, const TZipEvents &Events = {});
void ZipAddSS(QIODevice *ZipStream, QIODevice *SourceStream, const QString &FileName,
              bool InitSourceStream = true, TAbArchiveType ArchiveType = atZip,
              const TArchiveWaitHook *Wait = nullptr, const TZipEvents &Events = {});
void ZipAddStreamEx(const QString &ZipName, QIODevice *ZipStream, QIODevice *SourceStream,
                    const QString &FileName, TAbArchiveType ArchiveType,
                    const TArchiveWaitHook *Wait = nullptr, const TZipEvents &Events = {});
// Writes several named streams (their whole content) into one archive in one pass, in
// list order; an entry of the same name is replaced. Level: 1 fastest .. 9 maximum
// deflation, 6 normal.
void ZipAddStreamList(const QString &ZipName, QIODevice *ZipStream,
                      const QList<QPair<QString, QIODevice *>> &Streams, int Level = 6,
                      TAbArchiveType ArchiveType = atZip, const TArchiveWaitHook *Wait = nullptr,
                      const TZipEvents &Events = {});
// One entry held in memory: its stored name, its bytes and the time it carries.
struct TZipBytesEntry
{
    QString Name;
    QByteArray Data;
    QDateTime Time;
};
// Writes entries held in memory into one archive in one pass, in list order, each
// with its own time; an entry of the same name is replaced. Level as above.
void ZipAddBytesList(const QString &ZipName, QIODevice *ZipStream, const QList<TZipBytesEntry> &Entries,
                     int Level = 6, TAbArchiveType ArchiveType = atZip);
void ZipAddDirEx(const QString &ZipName, QIODevice *ZipStream, const QString &SourceDirname,
                 const QString &BaseDirectory, const QString &FileMask,
                 const QString &ExclusionMask, TAbArchiveType ArchiveType,
                 const TArchiveWaitHook *Wait = nullptr, const TZipEvents &Events = {});

QString ZipExtractEx(const QString &ZipName, QIODevice *ZipStream, const QString &Directory,
                     TAbArchiveType ArchiveType, const QString &FileMask = QStringLiteral("*.*"),
                     const QString &ExclusionMask = QString(),
                     const TArchiveWaitHook *Wait = nullptr, const TZipEvents &Events = {});
// Extracts the entries Select answers true for, with the checks of ZipExtractEx.
// Without RestorePaths each file goes straight into Directory under the last part of
// its name; without CreateDirectory a missing Directory is an error.
QString ZipExtractSelected(const QString &ZipName, QIODevice *ZipStream, const QString &Directory,
                           TAbArchiveType ArchiveType, const std::function<bool(const QString &)> &Select,
                           bool RestorePaths = true, bool CreateDirectory = true,
                           const TArchiveWaitHook *Wait = nullptr, const TZipEvents &Events = {});
QString ZipExtractAll(const QString &ZipName, const QString &Dirname,
                      const TArchiveWaitHook *Wait = nullptr, const TZipEvents &Events = {});
bool ZipExtractFS(const QString &ZipName, QIODevice *OutStream, const QString &FileName = QString(),
                  const TArchiveWaitHook *Wait = nullptr, const TZipEvents &Events = {});
bool ZipExtractSS(QIODevice *ZipStream, QIODevice *OutStream, const QString &FileName = QString(),
                  TAbArchiveType ArchiveType = atZip, const TArchiveWaitHook *Wait = nullptr,
                  const TZipEvents &Events = {});
// The content of the entry stored under EntryName (letter case ignored) of the zip
// file ZipName, written to OutStream; false when there is no such entry.
bool ZipExtractEntry(const QString &ZipName, const QString &EntryName, QIODevice *OutStream);
QString ZipExtractAllSL(QIODevice *AZipStream, TZipStreamList &AOutStreamList,
                        TAbArchiveType ArchiveType = atZip, const TArchiveWaitHook *Wait = nullptr,
                        const TZipEvents &Events = {});
QString ZipExtractAllSLEx(const QString &ZipName, QIODevice *ZipStream,
                          TZipStreamList &AOutStreamList, TAbArchiveType ArchiveType,
                          const TArchiveWaitHook *Wait = nullptr, const TZipEvents &Events = {});

// --- Single large files (database copies) -----------------------------------
// The entries of the two calls below are deflated on several threads: the data is cut
// into blocks of ZipDeflateBlockSize bytes, each deflated on a worker at the given level
// with the 32 KiB before it as its dictionary and ended on a byte boundary, and the
// blocks are written in order as one deflate stream (any unzip reads it) with the
// CRC-32s of the blocks combined. The input is read on the calling thread only; at most
// twice as many blocks as workers are held at a time. Threads is the number of
// workers, 0 for one per core; the archive's bytes do not depend on it.
constexpr qint64 ZipDeflateBlockSize = 512 * 1024;

// Writes the files (stored name, path on disk) into a new archive ZipName at the
// given deflate level (1..9), reading each file as a stream. The archive is
// written under a temporary name beside ZipName and renamed over it at the end,
// so a failed or interrupted run leaves any earlier archive of that name as it was.
void ZipAddFilesAtLevel(const QString &ZipName, const QList<QPair<QString, QString>> &Files, int Level,
                        const TZipEvents &Events = {}, int Threads = 0);
// Writes one entry read from the open descriptor Fd until its end (a pipe that another
// thread or the database engine writes) into a new archive ZipName at the given deflate
// level, under a temporary name as ZipAddFilesAtLevel does. The entry's size is not known
// beforehand: SizeHint is what it is expected to stay within. Below 4 GiB the archive
// has the same headers as one written from a file of that size, and an entry that
// grows to 4 GiB fails (EArchiveError) instead of getting headers too small for it. Fd
// stays open; a failure leaves the rest of its data unread. Read (when given) counts the
// bytes taken from Fd as they come, for another thread to watch. The ZIP writer's
// progress events are not raised: this runs outside the window's thread.
void ZipAddDescriptorAtLevel(const QString &ZipName, const QString &EntryName, int Fd, qint64 SizeHint,
                             int Level, std::atomic<qint64> *Read = nullptr, int Threads = 0);
// The file entries of a ZIP archive file, in stored order (folders left out).
// Raises EArchiveError when the file is no ZIP archive or an entry is unsafe (a
// name with "..", an absolute name, a symbolic link).
QStringList ZipFileEntries(const QString &ZipName);
// Extracts the entry EntryName of ZipName into DestFile, which must not exist
// yet (it is created exclusively, so an existing name or a link is never
// written through). A failed extraction removes the partial file.
void ZipExtractEntryToFile(const QString &ZipName, const QString &EntryName, const QString &DestFile,
                           const TZipEvents &Events = {});

namespace kw::detail {
// For tests: when set, every block deflated on a worker is first shown to Fault with its
// number (0 first); a non-empty answer fails that block with the answer as its reason.
void setZipDeflateFault(std::function<QString(qint64 Block)> Fault);
} // namespace kw::detail
