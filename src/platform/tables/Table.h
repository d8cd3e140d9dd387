#pragma once

// TTable: a dataset over a local table file (Paradox ".DB", DBF ".DBF", text ".TXT" with its
// ".SCH"). Opening reads every row into memory; Post and Delete write the change to the file
// at once (a row changed meanwhile by someone else raises instead of being overwritten);
// Refresh reads the file again. Orders come from IndexName / IndexFieldNames (a keyed
// Paradox table shows its key order by default); FindKey, FindNearest and ranges work on
// the current order. TDbf is a TTable on a DBF file created at level 7 by default.

#include "platform/dataset/IndexedDataSet.h"

#include <functional>
#include <memory>
#include <vector>

class QObject;
class TSession;
class TDatabase;

namespace kw::tables {
class TableFile;
struct ColumnMap;
struct Restructure;
enum class TableFormat;
}  // namespace kw::tables

enum TTableType { ttDefault, ttParadox, ttDBase, ttFoxPro, ttASCII };

class TTable : public TIndexedDataSet
{
public:
    TTable();
    ~TTable() override;

    // The table: a file name with or without folder and extension ("price", "PRICE.DBF",
    // "/data/price.db", "C:\data\price" with either slash). A bare name is looked for in the
    // database's folder, letter case ignored, as ".DB", ".DBF", then ".TXT".
    QString TableName;
    QString DatabaseName;
    QString SessionName;
    TTableType TableType = ttDefault;
    // Levels of new tables: Paradox 4, 5, 7 (0: 7); DBF 3, 4, 7, 25 for FoxPro (0: 4; other
    // values: 7). After opening, the level of the file.
    int TableLevel = 0;
    // DBF byte 29 of new tables (-1: 38, code page 866); after opening, the file's byte.
    int LanguageByte = -1;
    // Code page of new Paradox (default 866) and text tables (default 1251); after opening,
    // the file's code page.
    int CodePage = 0;
    // No other table, in this process or another, may open the file while this one has it open.
    bool Exclusive = false;

    // The file the table names (resolved as for opening; for a name that does not exist
    // yet, the file CreateTable would write).
    QString FileName() const;
    bool Exists() const;
    // The format of the open table (or of the file the name resolves to).
    TTableType ActualType() const;
    // Leading fields that form the primary key of an open Paradox table.
    int KeyFieldCount() const;
    TSession *SessionObject() const;
    TDatabase *Database() const { return database_; }

    // Structure changes (the table closed). CreateTable writes a new empty table from
    // FieldDefs (and, for Paradox, a primary index among the index definitions: its fields
    // must lead the table), replacing an existing one; the field names written (cut as the
    // format needs) go back into FieldDefs.
    void CreateTable();
    void DeleteTable();
    // Removes every row (open or closed).
    void EmptyTable();
    void ClearIndexDefs() { indexDefs_.clear(); }
    // Changes are on disk when Post and Delete return; this only checks the table is open.
    void FlushBuffers();

    // Write locks of this cursor (the open table). While a cursor holds one, a change of the
    // table through any other cursor, in this process or another, raises "Таблица
    // заблокирована другим пользователем: <name>". LockTable raises the same when another
    // cursor holds the lock; a cursor may lock again (the count grows); UnlockTable gives
    // back one lock, and closing the table gives back all of them.
    void LockTable();
    void UnlockTable();
    int LockCount() const { return lockCount_; }

    // Rewrites the closed table (no other cursor may have it open) with another level, code
    // page or primary key; a failure leaves the files as they were.
    void Restructure(const kw::tables::Restructure &change);
    // On a closed table: a definition for CreateTable. On an open one, an index kept with the
    // table: a Paradox primary index rewrites the table keyed on leading fields (closing and
    // reopening it); other indexes are kept in the engine's own definitions beside the table.
    // A unique index over rows with one key raises "Нарушение уникальности ключа в таблице
    // <name>" and changes nothing.
    void AddIndex(const QString &name, const QString &fields, TIndexOptions options = 0,
                  const QString &descFields = QString(), const QString &caseInsFields = QString()) override;
    // Removes an index (of an open table: from its files; an empty name removes a Paradox
    // table's primary key).
    void DeleteIndex(const QString &name) override;
    // The index definitions read again from the files.
    void UpdateIndexDefs();
    // The field definitions as the file declares them (a closed table: read without its rows).
    void UpdateFieldDefs();

    // Told the percentage of rows read while the table is opened or read again.
    std::function<void(int percent)> OnLoadProgress;

    // Owner of objects that live as long as the table (markers, helpers of callers).
    QObject *Components();
    // Reads the file again, keeping the current row (found by its key or its values) or at
    // least its position. A file unchanged since this table last read or wrote it (size,
    // modification time in nanoseconds, inode) is not read again.
    void Refresh() override;
    // How many times the rows were read from the file (opening, refreshing, emptying).
    int RowLoads() const { return rowLoads_; }
    bool CanModify() const override;

protected:
    void doOpen() override;
    void doClose() override;
    void doBeforePost(kw::ds::EditBuffer &buf, bool inserting, const kw::ds::CellSource *old) override;
    void doBeforeDelete(const kw::ds::CellSource &rec) override;
    void doRecordChange(Change kind, std::uint32_t id, const kw::ds::RecordView *before) override;
    QString readOnlyMessage() const override;
    QString defaultIndexFields() const override;
    bool indexNameCheckedAtOpen() const override { return true; }

private:
    struct Target;
    Target resolve(bool forCreate) const;
    void loadRows(std::shared_ptr<kw::ds::RecordStore> &store, std::vector<std::uint32_t> &order);
    void checkWritable() const;
    // Before a change (holding the table's lock): what a killed writer left is put right.
    void beginChange();
    void attach(TSession *session, TDatabase *db);
    void detach();
    // The lock on the open-lock byte: shared, or exclusive for whole-file work.
    void takeOpenLock(const QString &path, bool exclusive);
    void releaseOpenLock();
    void shiftPositions(qint64 from, qint64 delta, std::uint32_t except);
    // Before a change: raises when another cursor holds a write lock on the table.
    void checkNotLockedByOthers(const QString &path) const;
    // After this cursor replaced the file: its write lock moves to the new file.
    // After a change that rewrote the file: the open lock and the write locks move to the new file.
    void followReplacedFile();
    void moveLocksToNewFile();
    void readIndexDefs(const QString &path);
    void checkOwnUniqueIndexes(const kw::ds::EditBuffer &buf, bool inserting) const;
    QString lockName() const;
    struct FileStamp
    {
        qint64 size = -1, mtimeNs = 0;
        quint64 inode = 0;
        bool operator==(const FileStamp &) const = default;
    };
    static FileStamp stampOf(const QString &path);
    // The file as this table last read or wrote it; after a change by this table, kept only
    // when nobody else had changed the file before it.
    void markSeen() { seen_ = stampOf(openPath_); }
    bool seenCurrent() const { return seen_.size >= 0 && stampOf(openPath_) == seen_; }
    // After a post or delete (holding the table's lock).
    void afterOwnWrite(bool wasSeen);

    std::unique_ptr<QObject> components_;
    int tableLockFd_ = -1;
    int lockCount_ = 0;
    std::unique_ptr<kw::tables::TableFile> file_;
    std::unique_ptr<kw::tables::ColumnMap> map_;
    std::vector<qint64> positions_;   // file position of each record id (-1: unknown)
    qint64 pendingPosition_ = -1;
    bool unsupportedIndexes_ = false;
    TSession *session_ = nullptr;
    TDatabase *database_ = nullptr;
    int lockFd_ = -1;
    QString openPath_;
    FileStamp seen_;
    int rowLoads_ = 0;
};

class TDbf : public TTable
{
public:
    TDbf();
};
