#pragma once

// A zip archive kept open for work item by item: the list of its entries, tags, masks,
// extraction through the checked routines of kwZIPUnit, and changes (adding, deleting,
// freshening, replacing, renaming) that are gathered and written by Save in one pass
// through a temporary file, so that the archive on disk is either the old one or the
// new one.

#include "platform/rtl/DateTime.h"

#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QIODevice;

enum TAbArchiveAction { aaFailed, aaNone, aaAdd, aaDelete, aaFreshen, aaMove, aaReplace, aaStreamAdd };
enum TAbZipDeflationOption { doInvalid, doNormal, doMaximum, doFast, doSuperFast };

// Bits of TAbExtractOptions and TAbStoreOptions (as sets of scripts hold them).
enum TAbExtractOption { eoCreateDirs = 1 << 0, eoRestorePath = 1 << 1 };
enum TAbStoreOption {
    soStripDrive = 1 << 0,
    soStripPath = 1 << 1,
    soRemoveDots = 1 << 2,
    soRecurse = 1 << 3,
    soFreshen = 1 << 4,
    soReplace = 1 << 5,
};

class TAbZipKit;

// One entry of the kit's list.
class TAbArchiveItem
{
public:
    TAbArchiveAction Action = aaNone;
    qint64 CompressedSize = 0;
    quint32 CRC32 = 0;
    quint32 ExternalFileAttributes = 0;
    QString FileName;                // the stored name ("dir/name.ext")
    bool IsEncrypted = false;
    quint16 LastModFileDate = 0;     // DOS date word
    quint16 LastModFileTime = 0;     // DOS time word
    bool Tagged = false;
    qint64 UncompressedSize = 0;

    // The file on disk the entry comes from or goes to: the one it was added from,
    // else its stored name below the kit's base folder.
    QString DiskFileName() const;
    void SetDiskFileName(const QString &value) { m_diskFileName = value; }
    QString DiskPath() const;        // folder part of DiskFileName, with a trailing "/"
    QString StoredPath() const;      // folder part of FileName, with a trailing "/"
    // Changes written to the entry by the next Save.
    void SetExternalFileAttributes(quint32 value) { ExternalFileAttributes = value; m_attributesChanged = true; }
    void SetLastModFileDate(quint16 value) { LastModFileDate = value; m_timeChanged = true; }
    void SetLastModFileTime(quint16 value) { LastModFileTime = value; m_timeChanged = true; }
    kw::TDateTime LastModTimeAsDateTime() const;
    void SetLastModTimeAsDateTime(const kw::TDateTime &value);

    // A mask without a folder part is matched against the last part of the name, one
    // with a folder part against the whole name (letter case ignored).
    bool MatchesDiskName(const QString &FileMask) const;
    bool MatchesStoredName(const QString &FileMask) const;
    // The same for a ";" list of masks.
    bool MatchesStoredNameEx(const QString &FileMask) const;

private:
    friend class TAbZipKit;
    const TAbZipKit *m_kit = nullptr;
    QString m_diskFileName;
    QString m_savedName;             // the name in the archive on disk (empty for a new entry)
    QByteArray m_streamData;         // content of an entry added from a stream
    qint64 m_savedIndex = -1;        // its index there
    QByteArray m_savedRaw;           // and its name as stored bytes
    quint8 m_opsys = 0;              // system the attributes belong to
    bool m_timeChanged = false;
    bool m_attributesChanged = false;
};

using TAbArchiveItemPtr = std::shared_ptr<TAbArchiveItem>;

class TAbZipKit
{
public:
    TAbZipKit();
    ~TAbZipKit();
    TAbZipKit(const TAbZipKit &) = delete;
    TAbZipKit &operator=(const TAbZipKit &) = delete;

    QString FileName() const { return m_fileName; }
    void SetFileName(const QString &value) { OpenArchive(value); }
    QString BaseDirectory;
    int ExtractOptions = eoCreateDirs | eoRestorePath;
    int StoreOptions = soStripDrive | soRemoveDots;
    TAbZipDeflationOption DeflationOption = doNormal;
    bool AutoSave = false;
    bool Spanned() const { return false; }   // spanned archives are never written

    int Count() const { return int(m_items.size()); }
    TAbArchiveItemPtr Item(int index) const;   // raises for an index out of range
    int IndexOf(const TAbArchiveItem *item) const;

    void OpenArchive(const QString &aFileName);
    void CloseArchive();   // saves pending changes first
    void Save();

    void ExtractAt(int Index, const QString &NewName);
    void ExtractFiles(const QString &FileMask);
    void ExtractFilesEx(const QString &FileMask, const QString &ExclusionMask);
    void ExtractTaggedItems();
    void ExtractToStream(const QString &aFileName, QIODevice *ToStream);
    void TestTaggedItems();

    void AddFiles(const QString &FileMask, int SearchAttr = 0);
    void AddFilesEx(const QString &FileMask, const QString &ExclusionMask, int SearchAttr = 0);
    void AddFromStream(const QString &NewName, const QByteArray &Data);
    void DeleteAt(int Index);
    void DeleteFiles(const QString &FileMask);
    void DeleteFilesEx(const QString &FileMask, const QString &ExclusionMask);
    void DeleteTaggedItems();
    void FreshenFiles(const QString &FileMask);
    void FreshenFilesEx(const QString &FileMask, const QString &ExclusionMask);
    void FreshenTaggedItems();
    void Move(TAbArchiveItem *aItem, const QString &NewStoredPath);
    void Replace(TAbArchiveItem *aItem);
    // Renames an entry (the item's FileName as scripts set it).
    void Rename(TAbArchiveItem *aItem, const QString &NewName);

    void ClearTags();
    int FindFile(const QString &aFileName) const;
    void TagItems(const QString &FileMask);
    void UnTagItems(const QString &FileMask);

    // Where an entry of that stored name goes on disk (below BaseDirectory).
    QString diskNameFor(const QString &storedName) const;

private:
    void requireOpen() const;
    void load();
    void changed();
    QString extractFolder() const;
    QString storedNameFor(const QString &diskFile) const;
    void extractWhere(const std::function<bool(const TAbArchiveItem &)> &select);
    void addMatching(const QString &FileMask, const QString &ExclusionMask);
    void freshenWhere(const std::function<bool(const TAbArchiveItem &)> &select);
    void deleteWhere(const std::function<bool(const TAbArchiveItem &)> &select);
    int deflateLevel() const;

    QString m_fileName;
    bool m_open = false;
    std::vector<TAbArchiveItemPtr> m_items;
};

namespace kw::detail {
// DOS date and time words of a local time, and back (an invalid pair gives an invalid time).
void dosDateTime(const QDateTime &time, quint16 &date, quint16 &clock);
QDateTime fromDosDateTime(quint16 date, quint16 clock);
} // namespace kw::detail
