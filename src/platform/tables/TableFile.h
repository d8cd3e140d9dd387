#pragma once

// Table files of the local-table engine: the columns a file declares, how they map onto the
// cells of a dataset record, and the operations every format offers (read all rows, find a
// row again, append, change, delete). DBF, Paradox and text tables implement them.

#include "platform/dataset/DataSet.h"
#include "platform/rtl/CodePages.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace kw::tables {

enum class TableFormat { Paradox, DBase, FoxPro, Ascii };

// One column as the file declares it, with the dataset field type it is shown as.
struct TableColumn
{
    QString name;
    TFieldType type = ftString;
    // Text and byte fields: characters or bytes. Numbers kept as decimal text (DBF "N"/"F",
    // text tables): the number of decimals.
    int size = 0;
    // Numbers kept as decimal text: the width of the column.
    int precision = 0;
    bool required = false;
    // What the file calls the type: the DBF letter, the Paradox type code, the text-table word.
    QString nativeType;
    int nativeLength = 0;
    int nativeDecimals = 0;
};

// The cells of a dataset record that receive each column (-1: not shown), and the storage
// kind of every slot of the record.
struct ColumnMap
{
    std::vector<int> slotOfColumn;
    std::vector<kw::ds::Storage> layout;
};

// Options of a table being created.
struct CreateOptions
{
    TableFormat format = TableFormat::Paradox;
    int level = 0;                 // 0: the format's default
    int languageByte = -1;         // DBF byte 29; -1: 38 (code page 866)
    int codePage = 0;              // Paradox and text tables; 0: 866 for Paradox, 1251 for text
    int keyFields = 0;             // Paradox: the leading fields forming the primary key
};

// Errors of table files name the file and what is wrong with it.
[[noreturn]] void raiseFileError(const QString &path, const QString &what);

// The code page of a DBF language byte (38, 101 and 0: 866; 201 and 87: 1251).
kw::CodePage dbfCodePage(int languageByte);
// The language drivers of DBF byte 29 the engine knows: the code page number the byte
// stands for (87, the workstation's ANSI page, is 1251 here) and the driver's name;
// 0 and an empty name for a byte it does not know.
int dbfLanguageCodePage(int languageByte);
QString dbfLanguageDriverName(int languageByte);
// The code page used for a Paradox or text-table code page number.
kw::CodePage codePageOf(int codePage);

class TableFile
{
public:
    virtual ~TableFile();
    TableFile(const TableFile &) = delete;
    TableFile &operator=(const TableFile &) = delete;

    const QString &path() const { return path_; }
    const std::vector<TableColumn> &columns() const { return columns_; }
    virtual TableFormat format() const = 0;
    virtual int level() const = 0;
    virtual int keyFieldCount() const { return 0; }
    // DBF byte 29 (-1 for other formats), and the code page number (866, 1251) of the text.
    virtual int languageByte() const { return -1; }
    virtual int codePage() const = 0;
    // Files of the table besides the main one that exist (memo, blob, primary index, schema).
    virtual QStringList companionFiles() const { return {}; }

    // Told how far reading every row has come (rows read, rows in the file), now and then.
    std::function<void(qint64 done, qint64 total)> OnLoadProgress;

    // Every live row, in file order, as records of the map's layout; the row's position in
    // the file goes to `positions` (same index as `order`).
    virtual void readAll(const ColumnMap &map, kw::ds::RecordStore &store, std::vector<std::uint32_t> &order,
                         std::vector<qint64> &positions) = 0;

    // Writes. `hint` is where the row was when it was read; the row is found again by its
    // values (`old`) when the file changed meanwhile, and a row that is gone raises.
    // Appending fills auto-increment cells of `rec` that are null. The returned value is the
    // row's new position (for remove: where the row was).
    virtual qint64 append(const ColumnMap &map, kw::ds::EditBuffer &rec) = 0;
    virtual qint64 update(qint64 hint, const ColumnMap &map, const kw::ds::CellSource &old,
                          kw::ds::EditBuffer &rec) = 0;
    virtual qint64 remove(qint64 hint, const ColumnMap &map, const kw::ds::CellSource &old) = 0;
    // Whether a write can move other rows (rows after a deleted or inserted one shift).
    virtual bool positionsShift() const { return true; }
    // Removes every row, keeping the structure.
    virtual void empty() = 0;

    // Opens an existing table file; raises with the file's name and the fault when it cannot
    // be read.
    static std::unique_ptr<TableFile> open(const QString &path, TableFormat format);
    // Writes a new empty table (through a temporary file in the same folder, renamed over an
    // old one), with its companion files. The columns' names may be changed to what the
    // format allows; the names written are returned in `columns`.
    static void create(const QString &path, std::vector<TableColumn> &columns, const CreateOptions &options);

protected:
    explicit TableFile(const QString &path) : path_(path) {}
    // Raises when no row matches: the row was changed or removed by someone else.
    [[noreturn]] void raiseRowGone() const;
    // Calls OnLoadProgress every few thousand rows.
    void loadProgress(qint64 done, qint64 total) const
    {
        if (OnLoadProgress && (done & 4095) == 0)
            OnLoadProgress(done, total);
    }

    QString path_;
    std::vector<TableColumn> columns_;
};

// Puts right what a writer killed in the middle of a change left behind (a replacement of
// several files half done, a Paradox row half added), so the table reads as it was before
// the change or after it. Call it holding the table's TableLock. Before a change (not
// `opening`) a Paradox primary index that no longer matches the table, or is missing, is
// written anew; opening a table to read it writes no index.
void recoverInterruptedWrite(const QString &path, TableFormat format, bool opening);

// Keeps the writers of one table file apart, across processes: held for the length of one
// change (or one read of the whole table, which then never meets a change half made). Waits
// for the holder; follows the file when a writer replaced it meanwhile. A file that cannot
// be opened for writing is locked for reading.
class TableLock
{
public:
    explicit TableLock(const QString &path);
    ~TableLock();
    // Whether the lock is held (false when the file could not be opened or locked).
    bool held() const { return fd_ >= 0; }
    TableLock(const TableLock &) = delete;
    TableLock &operator=(const TableLock &) = delete;

private:
    int fd_ = -1;
};

// Helpers shared by the formats.
namespace detail {
// Compares the shown columns of a decoded record with a dataset record.
bool sameRow(const ColumnMap &map, const kw::ds::CellSource &a, const kw::ds::CellSource &b);
// Renames a finished temporary file over its target; raises naming the target.
void replaceFile(const QString &temp, const QString &target);
// A temporary name beside `path` that does not exist yet.
QString tempNameBeside(const QString &path);
// Puts finished temporary files over their targets (files of the table `table`) as one
// step: a journal beside the table names them first, and recoverInterruptedWrite completes
// the renames a killed writer left undone. Raises naming the target that failed.
void replaceFilesTogether(const QString &table, const std::vector<std::pair<QString, QString>> &tempAndTarget);
// Where a write may be cut short, for tests that stop a writer there: called with the
// point's name when a hook is installed.
using InterruptionHook = void (*)(const char *point);
void setInterruptionHook(InterruptionHook hook);
void interruptionPoint(const char *point);
// The same name with another extension, matching the letter case of the existing file when
// one exists (".mb" beside "price.db", ".MB" beside "PRICE.DB").
QString siblingFile(const QString &path, const QString &ext);
// The file in its folder whose name matches without regard to letter case; the path itself
// when none exists.
QString findFileNoCase(const QString &path);
// Field names as a format allows them: trimmed, at most maxLength characters, characters
// `keep` refuses (blanks among them when blanksToUnderscore) as "_", an empty name as
// "FIELD", and a number added to a name already given (letter case ignored).
QStringList uniqueFieldNames(const QStringList &names, int maxLength, bool blanksToUnderscore,
                             bool (*keep)(QChar) = nullptr);
}  // namespace detail

}  // namespace kw::tables
