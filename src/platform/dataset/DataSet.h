#pragma once

// The dataset model: fields over a buffered set of records, a cursor, edit states,
// bookmarks, sorting, client filters, ranges and observers for grids. The in-memory
// client dataset and the Firebird dataset both derive from TDataSet.

#include "platform/dataset/Fields.h"
#include "platform/dataset/RecordStore.h"
#include "platform/rtl/Exception.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Errors of the dataset layer; the message is the text shown to the user.
class EDatabaseError : public kw::Exception
{
public:
    using kw::Exception::Exception;
};

// dsSetKey: the fields read and write a key buffer (searches and ranges by key).
enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert, dsSetKey };

enum TLocateOption { loCaseInsensitive = 1, loPartialKey = 2 };
using TLocateOptions = int;

enum TFilterOption { foCaseInsensitive = 1, foNoPartialCompare = 2 };
using TFilterOptions = int;

// A remembered record; stays valid until that record is deleted.
struct TBookmark
{
    std::int64_t id = -1;
    std::uint32_t serial = 0;
    bool isNull() const { return id < 0; }
    bool operator==(const TBookmark &o) const { return id == o.id && serial == o.serial; }
};

// What observers (grids, models) are told.
enum class DataEvent {
    LayoutChanged,   // opened, closed or the field list changed
    DataSetChanged,  // rows reordered, filtered, reloaded, or many changes at once
    RecordChanged,   // the row `row` changed its values
    RowInserted,     // a row appeared at `row`
    RowRemoving,     // the row at `row` is about to go away
    RowRemoved,      // the row at `row` went away
    RowsFetched,     // rows were added at the end from `row` on
    Scrolled,        // the cursor moved to `row`
    StateChanged     // browse, edit or insert state changed
};

class TDataSetObserver
{
public:
    virtual ~TDataSetObserver() = default;
    virtual void dataSetEvent(TDataSet &ds, DataEvent ev, int row) = 0;
};

namespace kw::ds {
class FilterExpression;

// One key of a sort order.
struct SortKey
{
    int slot = 0;
    Storage storage = Storage::Int;
    bool descending = false;
    bool caseInsensitive = false;
};

// Puts a variant into cell `f.slot()` of a key or edit buffer, converted to the field's
// kind; false when it does not convert.
bool setCellFromVariant(EditBuffer &buf, const TField &f, const Variant &v);
// The same for a record being built.
void writeCellFromVariant(RecordWriter &w, const TField &f, const Variant &v);

// Compares one cell of two records (nulls first).
int compareCells(Storage st, const CellSource &a, int sa, const CellSource &b, int sb,
                 bool caseInsensitive);
}  // namespace kw::ds

class TDataSet
{
public:
    using Event = std::function<void(TDataSet &)>;

    TDataSet();
    virtual ~TDataSet();
    TDataSet(const TDataSet &) = delete;
    TDataSet &operator=(const TDataSet &) = delete;

    QString Name;

    // Structure.
    TFieldDefs FieldDefs;
    int FieldCount() const { return int(fields_.size()); }
    TField *Fields(int i) const { return fields_.at(size_t(i)).get(); }
    TField *FindField(const QString &name) const;  // case-insensitive; nullptr when absent
    TField &FieldByName(const QString &name) const; // raises when absent
    QStringList FieldNames() const;
    // Adds a persistent field (dataset closed); returns the existing field of that name.
    TField *AddField(const QString &name, TFieldType type, int size = 0, TFieldKind kind = fkData);
    void ClearFields();  // dataset closed
    bool HasPersistentFields() const { return persistent_; }

    // Opening and closing.
    bool Active() const { return state_ != dsInactive; }
    void setActive(bool on);
    void Open() { setActive(true); }
    void Close() { setActive(false); }
    TDataSetState State() const { return state_; }

    // Cursor.
    void First();
    void Last();
    void Next();
    void Prior();
    int MoveBy(int distance);
    bool Eof() const { return eof_; }
    bool Bof() const { return bof_; }
    int RecNo() const;           // 1-based position in the visible rows; 0 when none
    void setRecNo(int recNo);
    virtual int RecordCount() const;  // rows visible (fetched so far for lazy datasets)
    bool IsEmpty() const;

    // Editing.
    bool ReadOnly = false;
    virtual bool CanModify() const { return Active() && !ReadOnly; }
    // Brings the rows up to date with their source (re-reading it where the dataset has
    // one), keeping the cursor where it can; then AfterRefresh.
    virtual void Refresh();
    void Append();
    void Insert();
    void Edit();
    void Post();
    void Cancel();
    void Delete();
    bool Modified() const { return modified_; }
    void CheckBrowseMode();  // posts a modified edit, cancels an unmodified one

    // Bookmarks.
    TBookmark GetBookmark() const;
    bool BookmarkValid(const TBookmark &b) const;
    void GotoBookmark(const TBookmark &b);  // raises when the record no longer exists

    // Searching (values are one Variant, or a variant array for several fields).
    bool Locate(const QString &keyFields, const Variant &keyValues, TLocateOptions options = 0);
    // Like Locate, on the given fields (tells apart fields that share a name).
    bool LocateFields(const std::vector<const TField *> &keyFields, const Variant &keyValues,
                      TLocateOptions options = 0);
    // Like Locate, starting after the current row.
    bool LocateNext(const QString &keyFields, const Variant &keyValues, TLocateOptions options = 0);
    Variant Lookup(const QString &keyFields, const Variant &keyValues, const QString &resultFields);

    // Client filter: the expression text and/or the predicate; both apply when Filtered.
    QString Filter() const { return filterText_; }
    void setFilter(const QString &text);
    bool Filtered() const { return filtered_; }
    void setFiltered(bool on);
    TFilterOptions FilterOptions() const { return filterOptions_; }
    void setFilterOptions(TFilterOptions o);
    std::function<bool(TDataSet &)> OnFilterRecord;  // re-read by setFiltered(true) or Refilter()
    void Refilter();

    // How the sort keys compare two texts (neither Null) of a text field: -1, 0 or 1.
    // Unset: by UTF-16 code, ignoring case where the key says so. Set it before sorting.
    std::function<int(QStringView a, QStringView b)> OnCompareText;

    // Grid controls.
    void DisableControls();
    void EnableControls();  // nests; extra calls are ignored
    bool ControlsDisabled() const { return disableCount_ > 0; }
    void addObserver(TDataSetObserver *o);
    void removeObserver(TDataSetObserver *o);

    // Rows by position without moving the cursor (grids read cells this way).
    int rowCount() const { return int(view_.size()); }
    int currentRow() const { return pos_; }
    kw::ds::RowRef rowSource(int row) const;  // invalid outside 0..rowCount()-1
    Variant rowValue(int row, int fieldIndex) const;
    QString rowText(int row, int fieldIndex) const;
    TBookmark rowBookmark(int row) const;
    // While alive, the fields read the record of `row` (the edit buffer for the current row
    // being edited) without moving the cursor; grids paint and measure rows this way so that
    // handlers reading fields see the row in hand. An invalid row changes nothing.
    class ActiveRowScope
    {
    public:
        ActiveRowScope(TDataSet &ds, int row);
        ~ActiveRowScope();
        ActiveRowScope(const ActiveRowScope &) = delete;
        ActiveRowScope &operator=(const ActiveRowScope &) = delete;

    private:
        TDataSet &ds_;
        const kw::ds::CellSource *saved_ = nullptr;
        kw::ds::RecordView rv_;
        bool set_ = false;
    };
    int rowOfBookmark(const TBookmark &b) const;  // -1 when not visible
    // Where the record being inserted shows among the rows until it is posted: at the current
    // row's place after Insert, after the last row after Append; -1 when none is inserted.
    // The rows above do not include it.
    int insertRow() const;
    // The record being inserted read like a row, and its display text of a field (through
    // the field's OnGetText, as rowText); empty when none is inserted.
    kw::ds::RowRef insertSource() const;
    QString insertText(int fieldIndex) const;

    // Lazily fetching datasets.
    virtual bool CanFetchMore() const { return false; }
    int FetchMore(int count);  // rows added
    void FetchAll();

    // Events.
    Event BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    Event BeforeInsert, AfterInsert, OnNewRecord, BeforeEdit, AfterEdit;
    Event BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete, AfterDelete;
    Event BeforeScroll, AfterScroll, AfterRefresh;

    // Internal access used by fields and helpers.
    const kw::ds::CellSource *activeSource() const;
    kw::ds::EditBuffer *editBuffer();
    void fieldChanged(TField *f);
    const std::vector<kw::ds::Storage> &layout() const { return store_->layout; }

protected:
    // What a change of a dataset that cannot be modified raises.
    virtual QString readOnlyMessage() const;
    // Implementations.
    virtual void doOpen() = 0;           // fill FieldDefs (or use persistent fields) and records
    virtual void doClose() {}
    virtual int doFetch(int count) { return 0; }  // append up to count records to the store
    virtual void doBeforePost(kw::ds::EditBuffer &buf, bool inserting,
                              const kw::ds::CellSource *old) {}
    virtual void doBeforeDelete(const kw::ds::CellSource &rec) {}
    virtual void doInitNewRecord(kw::ds::EditBuffer &buf) {}
    // Told about every stored change, before it is made (Modify, Delete: `before` is the
    // record as it is) or after it (Insert: `before` is null).
    enum class Change { Insert, Modify, Delete };
    virtual void doRecordChange(Change kind, std::uint32_t id, const kw::ds::RecordView *before) {}

    // Building blocks for implementations.
    void bindFields();                   // creates fields from FieldDefs (or binds persistent ones)
    kw::ds::RecordStore &store() { return *store_; }
    const kw::ds::RecordStore &store() const { return *store_; }
    void shareStore(const TDataSet &other);  // both datasets show the same records
    std::vector<std::uint32_t> &naturalOrder();
    void appendFetched(std::uint32_t id);    // a fetched record goes to the end of the rows
    void rowsFetched(int firstRow);
    void setSortKeys(std::vector<kw::ds::SortKey> keys);
    const std::vector<kw::ds::SortKey> &sortKeys() const { return sortKeys_; }
    // Enters the key state over buf (fields then read and write it), or with nullptr
    // goes back to browsing.
    void setKeyState(kw::ds::EditBuffer *buf);
    void setRange(std::shared_ptr<kw::ds::EditBuffer> low, int lowCount,
                  std::shared_ptr<kw::ds::EditBuffer> high, int highCount, bool lowExclusive,
                  bool highExclusive);
    void clearRange();
    bool hasRange() const { return rangeOn_; }
    void rebuildView(bool keepCurrent = true);
    void notify(DataEvent ev, int row = -1);
    void resetCursorAfterLoad();
    std::uint32_t currentId() const { return view_.at(size_t(pos_)); }
    bool rowVisible(std::uint32_t id);
    // Binary search in the sorted rows for a key over the leading sort keys.
    int lowerBound(const kw::ds::CellSource &key, int keyCount, bool partialLast) const;
    void replaceCurrentRecord(char *block);   // refreshed values for the current row
    void dropCurrentRow();                    // removes the current row from the buffer
    // Undo support: puts a block back under a record id (a new id when the old one is
    // taken) at a place of the natural order; removes a record by id.
    std::uint32_t restoreRecord(std::uint32_t id, char *block, size_t naturalPos);
    void removeRecord(std::uint32_t id);
    size_t naturalPosition(std::uint32_t id) const;
    int insertRecordAt(char *block);          // adds a record in sort order (or at the end)
    void checkActive() const;
    void checkStoreVersion();
    // Replaces all records (dataset being opened or reloaded).
    void adoptStore(std::shared_ptr<kw::ds::RecordStore> store, std::vector<std::uint32_t> order);
    void gotoRow(int row);  // moves the cursor with the scroll events
    int compareRowToKey(int row, const kw::ds::CellSource &key, int keyCount) const;

private:
    friend class TField;
    bool passesFilter(std::uint32_t id);
    bool inRange(const kw::ds::CellSource &rec) const;
    bool lessRec(std::uint32_t a, std::uint32_t b) const;
    int compareRec(const kw::ds::CellSource &a, const kw::ds::CellSource &b, int keys) const;
    void beginEditing(TDataSetState st, bool append);
    // Throws when the dataset is read-only.
    void checkCanModify() const;
    // Append (at the end) or Insert (at the current row) with its events.
    void insertRecord(bool append);
    void placeInView(std::uint32_t id, int preferredRow);
    // The checks and the BeforeScroll event before the cursor moves.
    void beginScroll();
    void doScrollEvents(int oldPos);

    std::vector<std::unique_ptr<TField>> fields_;
    bool persistent_ = false;
    std::shared_ptr<kw::ds::RecordStore> store_;
    std::shared_ptr<std::vector<std::uint32_t>> natural_;
    std::uint64_t seenVersion_ = 0;
    std::vector<std::uint32_t> view_;
    mutable kw::ds::RecordView current_;  // the cursor's record handed to fields
    int pos_ = -1;
    bool bof_ = true;
    bool eof_ = true;
    TDataSetState state_ = dsInactive;
    kw::ds::EditBuffer edit_;
    kw::ds::EditBuffer *keyEdit_ = nullptr;
    bool modified_ = false;
    bool appending_ = false;
    int insertRow_ = 0;
    const kw::ds::CellSource *probe_ = nullptr;

    std::vector<kw::ds::SortKey> sortKeys_;
    bool rangeOn_ = false;
    std::shared_ptr<kw::ds::EditBuffer> rangeLow_, rangeHigh_;
    int rangeLowCount_ = 0, rangeHighCount_ = 0;
    bool rangeLowExcl_ = false, rangeHighExcl_ = false;

    QString filterText_;
    bool filtered_ = false;
    TFilterOptions filterOptions_ = 0;
    std::unique_ptr<kw::ds::FilterExpression> filterExpr_;

    int disableCount_ = 0;
    bool pendingChange_ = false;
    bool pendingLayout_ = false;
    std::vector<TDataSetObserver *> observers_;
};
