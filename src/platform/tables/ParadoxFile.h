#pragma once

// Paradox tables (".DB", levels 3, 4, 5 and 7) through pxlib: blobs and memos in ".MB", the
// primary key (the leading fields of a keyed table) with its index ".PX", auto-increment and
// the header's code page. An edit that keeps the key, and a row added after the last key, are
// written where they lie; other changes write the whole table anew beside the old one (rows
// of a keyed table in key order, the ".PX" rebuilt) and put it in place by renaming.

#include "platform/tables/TableFile.h"

#include <QByteArray>
#include <QStringList>

namespace kw::tables {

class ParadoxFile final : public TableFile
{
public:
    static std::unique_ptr<ParadoxFile> open(const QString &path);
    static void create(const QString &path, std::vector<TableColumn> &columns, const CreateOptions &options);
    // The level a table is written with: 4, 5 or 7 (level 3 tables are written as level 4).
    static int writtenLevel(int level);
    // Undoes a row a killed writer left half added. Before a change (not `opening`) it also
    // rewrites a primary index that no longer matches the table's data blocks (or is
    // missing); opening only reads, so a table that is only read keeps its files as they
    // are. Damaged files are left for opening to report.
    static void recover(const QString &path, bool opening);
    // Remembers the table as whole, as this process just left it.
    static void noteConsistent(const QString &path);

    ~ParadoxFile() override;

    TableFormat format() const override { return TableFormat::Paradox; }
    int level() const override { return level_; }
    int keyFieldCount() const override { return keyFields_; }
    int codePage() const override { return codePage_; }
    // The header's file type: 0 keyed table, 2 table without key.
    int fileType() const { return fileType_; }
    QStringList companionFiles() const override;

    // A secondary index kept beside the table: ".Xnn"/".Ynn" (one field, letter case
    // counted, named after its field) or ".XGn"/".YGn" (named, one or more fields). A named
    // index over text may order it without letter case; its file does not say so, its rows
    // do where they follow only one of the two orders.
    struct SecondaryIndexDef
    {
        QString name;
        QStringList fields;
        QString file;  // the ".X" file
        bool caseInsensitive = false;  // its rows show that it orders text without letter case
        bool descending = false;       // from the greatest key down
    };
    const std::vector<SecondaryIndexDef> &secondaryIndexes() const { return secondaryDefs_; }
    // Why the table's secondary index files cannot be kept in step with its rows (the file
    // and the fault); empty when every one of them can (or there is none).
    const QString &unmaintainedIndexes() const { return unmaintained_; }
    // The same, for a table not opened: true when index files lie beside the table that this
    // engine cannot keep in step (false when the table itself cannot be read: opening it
    // reports that). Reads, never writes.
    static bool hasUnmaintainedIndexes(const QString &path);
    // For tests and benchmarks: lays the files of an empty single-field secondary index on
    // field `field` (1-based) beside a keyed table, ".Xnn" of file type `fileType` (3, 5) and
    // its ".Ynn"; the engine fills them in before the table's next change.
    static void addSecondaryIndexFiles(const QString &path, int field, int fileType = 5);
    // The same for a named index over `fields` (".XGn" of file type 6 or 8, n the first
    // number free, and its ".YGn"), labelled `name`, ascending or (level 7) descending. With
    // an order for its text given, its rows are written at once in that order (letter case
    // counted or not; those of a descending index equal in its fields by the primary key down,
    // or up with `primaryKeyUp`).
    enum class TextOrder { Unsaid, CaseSensitive, CaseInsensitive };
    static void addSecondaryIndexFiles(const QString &path, const QStringList &fields, const QString &name,
                                       int fileType = 8, TextOrder order = TextOrder::Unsaid, bool descending = false,
                                       bool primaryKeyUp = false);

    void readAll(const ColumnMap &map, kw::ds::RecordStore &store, std::vector<std::uint32_t> &order,
                 std::vector<qint64> &positions) override;
    qint64 append(const ColumnMap &map, kw::ds::EditBuffer &rec) override;
    qint64 update(qint64 hint, const ColumnMap &map, const kw::ds::CellSource &old,
                  kw::ds::EditBuffer &rec) override;
    qint64 remove(qint64 hint, const ColumnMap &map, const kw::ds::CellSource &old) override;
    void empty() override;

    struct Field;
    struct Row;
    struct Content;
    struct Secondary;

private:
    explicit ParadoxFile(const QString &path);
    void readStructure();
    // Finds and checks the secondary index files; never raises (a fault goes to unmaintained_).
    void scanSecondaryIndexes();
    static void layIndexFiles(const QString &path, const std::vector<int> &fields, const QString &name, int fileType,
                              bool descending = false);
    // The ".X" rows every secondary index must hold for the rows written as `rows`.
    bool secondaryIndexesMatch(const Content &content);
    // Puts the index row of a table row just added (in data block `tableBlock`) into the
    // ".X" of secondary index `index` where it belongs, splitting a full block, and changes
    // the ".Y" blocks on its way. The two files stay open for the next row. False when it
    // cannot (nothing written then).
    bool insertSecondaryRow(size_t index, const QByteArray &tableRow, int tableBlock);
    // Whether every order secondary index `index` may follow puts the index row of a table
    // row to be added in the same place (true for an index of one order). Reads the ".Y" path
    // and the ".X" blocks around that place; false when it cannot tell.
    bool secondaryPlaceAgreed(size_t index, const QByteArray &tableRow);
    // The kept-open descriptors of secondary index `index`'s ".X" and ".Y" files (reopened
    // when another writer replaced them); -1 for a file that cannot be opened.
    void openIndexFiles(size_t index, int &x, int &y);
    // Lets go of the index files kept open for rows added one by one.
    void closeIndexFiles();
    Content load();
    void save(const Content &content);
    void decodeRow(const Row &row, const ColumnMap &map, kw::ds::RecordWriter &w) const;
    void encodeRow(Row &row, const ColumnMap &map, const kw::ds::CellSource &rec) const;
    qint64 locate(const Content &content, qint64 hint, const ColumnMap &map, const kw::ds::CellSource &old) const;
    qint64 keyPosition(const Content &content, const QByteArray &key, qint64 skip) const;
    void assignAutoInc(Content &content, Row &row, const ColumnMap &map, kw::ds::EditBuffer &rec) const;
    QByteArray keyOf(const Row &row) const;
    // Changes written where the row lies, without writing the table anew: an edit that keeps
    // the key and the blobs; a row added after the last one whose blobs fit in the record.
    // False when the change needs the whole table written.
    bool updateInPlace(qint64 hint, const ColumnMap &map, const kw::ds::CellSource &old, kw::ds::EditBuffer &rec);
    bool appendInPlace(const ColumnMap &map, kw::ds::EditBuffer &rec, qint64 &pos);
    // The column map without blob columns (their values need the ".MB").
    ColumnMap withoutBlobs(const ColumnMap &map) const;
    void rebuildIndex();
    // Writes the primary index and every secondary index anew from the table's rows as the
    // file holds them, beside the old files, and puts them in place together.
    void rewriteIndexes();
    // Whether the primary index lists the table's data blocks with their row counts (true
    // too for an index laid out in a way this check does not follow).
    bool indexMatchesTable();

    int level_ = 7;
    int versionByte_ = 0x0C;
    int fileType_ = 2;
    int keyFields_ = 0;
    int keyBytes_ = 0;
    int codePage_ = 866;
    int recordSize_ = 0;
    int sortOrder_ = 0;
    std::vector<Field> fields_;
    std::vector<int> blobFields_;   // indexes into fields_ of fields kept in the ".MB"
    std::vector<Secondary> secondary_;
    std::vector<SecondaryIndexDef> secondaryDefs_;
    struct IndexFiles;
    std::vector<std::unique_ptr<IndexFiles>> indexFiles_;  // by index in secondary_
    QString unmaintained_;
};

}  // namespace kw::tables
