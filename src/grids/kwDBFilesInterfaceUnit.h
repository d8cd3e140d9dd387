#pragma once
// The database file store: files (reports, scripts, grid layouts, mapping
// variants, menus) kept inside the database and shared by every workstation
// of that database. Code reaches the store only through IDBFilesInterface,
// found at run time among the application's objects. This program ships no
// store, so the lookup normally finds nothing and callers use folders.
//
// Store names are relative paths with virtual folders separated by "\"
// ("scripts\load.pas"); a caller takes a relative name from the store only
// when a store is found, otherwise the name is a file on disk.

#include "platform/rtl/DateTime.h"

#include <QString>
#include <QStringList>
#include <QVector>

class QIODevice;
class QObject;
class TCustomIniFile;

// One file of the store.
struct TDBFileInfoREC
{
    QString Filename;     // store name
    qint64 FileSize = 0;  // size as stored
    qint64 RealSize = 0;  // size of the content
    TDateTime DT;         // the file's own date
    TDateTime REGDT;      // when the file was put into the store
};

using DBFileInfoARR = QVector<TDBFileInfoREC>;

// The store's operations, in their fixed order. An implementation is a
// QObject that also derives from this class.
class IDBFilesInterface
{
public:
    virtual ~IDBFilesInterface() = default;

    // Kept first for the order of the operations; no caller uses it.
    virtual void Reserved() {}
    virtual bool FileExists(const QString &FileName) = 0;
    virtual qint64 GetFileSize(const QString &FileName) = 0;
    virtual qint64 GetRealSize(const QString &FileName) = 0;
    virtual TDateTime GetFileDate(const QString &FileName) = 0;
    virtual TDateTime GetRegDate(const QString &FileName) = 0;
    // Appends to List the store names (with folders) matching Mask, e.g. "Tab2Tab\*.ini".
    virtual void GetFileNames(const QString &Mask, QStringList &List) = 0;
    // One record per stored file matching Mask (empty: every file).
    virtual void GetFilesInfo(const QString &Mask, DBFileInfoARR &Files) = 0;
    virtual void DeleteFile(const QString &FileName) = 0;
    virtual void RenameFile(const QString &OldName, const QString &NewName) = 0;
    virtual void CopyFile(const QString &SourceName, const QString &DestName, bool Overwrite) = 0;
    virtual void LoadToStream(const QString &FileName, QIODevice *Stream) = 0;
    virtual void ExportToFile(const QString &FileName, const QString &DiskFileName) = 0;
    virtual void SaveFromStream(const QString &FileName, QIODevice *Stream, TDateTime FileDate, int Mode) = 0;
    virtual void ImportFromFile(const QString &FileName, const QString &DiskFileName, int Mode) = 0;
    virtual QString NormalizeFileName(const QString &FileName) = 0;
    virtual void LoadToIniFile(const QString &FileName, TCustomIniFile *IniFile) = 0;
    virtual void SaveFromIniFile(const QString &FileName, TCustomIniFile *IniFile, TDateTime FileDate, int Mode) = 0;
    virtual void LoadToStrings(const QString &FileName, QStringList &Strings) = 0;
    virtual void SaveFromStrings(const QString &FileName, const QStringList &Strings, TDateTime FileDate,
                                 int Mode) = 0;
};

// Finds a store. With a Component: that object's implementation or none.
// Without one: the first object owned by the application (a child of the
// application object) that implements it, then the first registered data
// module that does. Returns Intf (nullptr when none was found).
IDBFilesInterface *GetDBFilesInterface(QObject *Component, IDBFilesInterface *&Intf);
IDBFilesInterface *GetDBFilesInterface(QObject *Component = nullptr);

// Data modules: long-lived objects that are not children of the application
// object but take part in the lookup. A module leaves the list when destroyed.
void RegisterDataModule(QObject *Module);
void UnregisterDataModule(QObject *Module);

// True for a name with no root and no drive ("Grids\a.ini", "a.ini"), which
// callers take from the store when one exists.
bool IsDBFileStoreName(const QString &FileName);
