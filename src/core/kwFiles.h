#pragma once

// File and folder routines used across the system: unique names, listings by
// ";"-separated mask lists with exclusions, sizes, file-name clean-up and the
// exclusive-open test.
//
// Folders given by callers may use "\" or "/"; results use "/". Listings are
// sorted by name, so that the same folder gives the same order on every run,
// and symbolic links to folders are never descended into.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

enum TNameType { ntRandomNumber, ntNumber, ntSysDateTime, ntGUID };

// A folder path that does not exist yet, ending with "/". An empty Directory
// or "?" means the temporary folder; "*" is removed from the predicate.
QString GetUniqueDirName(const QString &Directory = QString(), const QString &Predicate = QString(),
                         TNameType NameType = ntGUID);
// GetUniqueDirName, and the folder is created (with its parents). The folder
// itself is created with an exclusive mkdir, so two callers never share it.
QString CreateUniqueDir(const QString &Directory = QString(), const QString &Predicate = QString(),
                        TNameType NameType = ntGUID);

// A file path that does not exist yet: Directory + Predicate + suffix + "." + Ext.
QString GetUniqueFileName1(const QString &Directory = QString(), const QString &Predicate = QString(),
                           const QString &Ext = QString(), TNameType NameType = ntGUID);
// As GetUniqueFileName1, but the empty file is created exclusively, so the
// name is reserved for the caller even when others look for a name at once.
QString CreateUniqueFile1(const QString &Directory = QString(), const QString &Predicate = QString(),
                          const QString &Ext = QString(), TNameType NameType = ntGUID);

// A file path made from FileName that does not exist yet: base_1.ext,
// base_2.ext... (or base_<time stamp>.ext); "kw" when the base is empty. An
// empty Directory or "?" means the settings folder. FileName itself is never
// returned.
QString GetUniqueFileName(const QString &Directory = QString(), const QString &FileName = QString(),
                          bool UseCurrentTimeInFileName = false);

// Total size in bytes of the files in the ";"-separated folders.
qint64 GetDirSize(const QString &Directories, const QString &Mask = QString(),
                  const QString &ExclusionMask = QString(), bool Recurse = true);
// Size in bytes; -1 when there is no such file.
qint64 GetFileSize(const QString &FileName);

QString ExtractFileNameWithoutExt(const QString &FileName, bool WithPath = false);
// Trimmed, with "/" appended when not empty and not ending with a separator.
QString NormalizeDirName(const QString &Directory);
// The system's temporary folder with "/".
QString GetTempDir();

// Fills List with the files of the ";"-separated folders that match the
// ";"-separated Mask and none of ExclusionMask. Files of sub-folders come
// first, as "sub/name". With ShowAccessTime each entry ends in "?" followed by
// the last-access and the creation time as 64-bit Windows file times.
// Raises when List is null.
void GetFileList1(const QString &Directories, QStringList *List, const QString &Mask = QString(),
                  const QString &ExclusionMask = QString(), bool ReturnFullPath = false, bool SubDirs = false,
                  bool ShowAccessTime = false, bool WithExt = true);
void GetFileList(const QString &Directories, QStringList *List, const QString &Mask = QString(),
                 bool ReturnFullPath = false, bool SubDirs = false, bool ShowAccessTime = false,
                 bool WithExt = true);

// Fills List with the sub-folders of Directory, deeper levels first; "="
// introduces the file times with ShowAccessTime. Raises when List is null.
void GetDirList1(const QString &Directory, QStringList *List, const QString &Mask = QString(),
                 const QString &ExclusionMask = QString(), bool ReturnFullPath = true,
                 int SubDirsLevel = 10000, bool ShowAccessTime = false);
void GetDirList(const QString &Directory, QStringList *List, const QString &Mask = QString(),
                bool ReturnFullPath = true, int SubDirsLevel = 10000, bool ShowAccessTime = false);

// True when MaskList (";"-separated, "*" and "?" wildcards) is empty or any
// of its masks matches Name. A name without a dot also matches as if it
// ended with one ("*." matches README).
bool MatchesMaskList(const QString &Name, const QString &MaskList, bool CaseSensitive = false);

// A string usable as a file name: one pair of enclosing quotes removed, every
// character other than letters, digits and " .$%-_@~`!(){}^#&+,;=[]'" turned
// into "_"; WithPath also keeps the path characters ":", "\" and "/".
QString CorrectFilename(const QString &FileName, bool WithPath = false);

// True when the file exists, no other process holds a lock on it, and nobody
// is writing it. A file no process has open for writing is free at once; one
// that is open for writing (or on a file system that cannot tell) is free when
// its size and modification time do not change across the pause, so a file
// still being written is not taken. A locked file is looked at once more after
// the pause. pauseMs 0 only checks the lock.
bool CanExclusiveOpen(const QString &FileName, int pauseMs = 100);

// Replaces the file with Bytes: the old content stays whole until the new one is
// written completely. OwnerOnly leaves the file readable and writable by its owner
// only. Raises "Не удалось записать файл "<name>": <reason>".
void WriteFileWhole(const QString &FileName, const QByteArray &Bytes, bool OwnerOnly = false);

// Windows file time (100 ns since 1601-01-01 UTC) of a moment.
qint64 DateTimeToFileTime(const QDateTime &moment);
