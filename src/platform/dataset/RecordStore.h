#pragma once

// Compact row storage shared by the in-memory datasets: each record is one heap block
// holding a null map, one 8-byte slot per field and the text and byte values after them.

#include "platform/dataset/Fields.h"

#include <QString>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kw::ds {

// A stored record, read in place.
class RecordView final : public CellSource
{
public:
    RecordView() = default;
    explicit RecordView(const char *p) : p_(p) {}
    bool valid() const { return p_ != nullptr; }
    bool isNull(int slot) const override;
    qint64 intAt(int slot) const override;
    double floatAt(int slot) const override;
    QStringView textAt(int slot) const override;
    QByteArray bytesAt(int slot) const override;
    const char *data() const { return p_; }

private:
    const char *p_ = nullptr;
};

// One row by value: a stored record, or the record being edited.
class RowRef final : public CellSource
{
public:
    RowRef() = default;
    explicit RowRef(RecordView v) : view_(v) {}
    explicit RowRef(const CellSource *edited) : edited_(edited) {}
    bool valid() const { return edited_ || view_.valid(); }
    explicit operator bool() const { return valid(); }
    bool isNull(int slot) const override { return edited_ ? edited_->isNull(slot) : view_.isNull(slot); }
    qint64 intAt(int slot) const override { return edited_ ? edited_->intAt(slot) : view_.intAt(slot); }
    double floatAt(int slot) const override { return edited_ ? edited_->floatAt(slot) : view_.floatAt(slot); }
    QStringView textAt(int slot) const override { return edited_ ? edited_->textAt(slot) : view_.textAt(slot); }
    QByteArray bytesAt(int slot) const override { return edited_ ? edited_->bytesAt(slot) : view_.bytesAt(slot); }

private:
    RecordView view_;
    const CellSource *edited_ = nullptr;
};

// Builds one record block; reused between records to avoid allocations.
class RecordWriter
{
public:
    explicit RecordWriter(int slots = 0) { reset(slots); }
    void reset(int slots);
    void setNull(int slot);
    void setInt(int slot, qint64 v);
    void setFloat(int slot, double v);
    void setText(int slot, QStringView v);
    void setBytes(int slot, const char *p, qsizetype n);
    // Copies one cell of another record (slot kinds must agree).
    void copyCell(int slot, Storage st, const CellSource &from, int fromSlot);
    char *finish() const;  // a new block (malloc); the caller owns it
    int slotCount() const { return slots_; }

private:
    int slots_ = 0;
    int headerBytes_ = 0;
    std::vector<unsigned char> nulls_;
    std::vector<std::uint64_t> fixed_;
    std::vector<char> var_;
    std::vector<bool> isVar_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> varPos_;
};

// The record being edited or inserted: decoded cells with a modified mark each.
class EditBuffer final : public CellSource
{
public:
    void init(const std::vector<Storage> &layout);
    void loadFrom(const CellSource &rec, const std::vector<Storage> &layout);
    bool isNull(int slot) const override { return cells_[size_t(slot)].null; }
    qint64 intAt(int slot) const override { return cells_[size_t(slot)].i; }
    double floatAt(int slot) const override { return cells_[size_t(slot)].d; }
    QStringView textAt(int slot) const override { return cells_[size_t(slot)].s; }
    QByteArray bytesAt(int slot) const override { return cells_[size_t(slot)].b; }

    void setNull(int slot);
    void setInt(int slot, qint64 v);
    void setFloat(int slot, double v);
    void setText(int slot, const QString &v);
    void setBytes(int slot, const QByteArray &v);
    bool modified(int slot) const { return cells_[size_t(slot)].modified; }
    void clearModified();
    int count() const { return int(cells_.size()); }
    char *encode(const std::vector<Storage> &layout) const;

private:
    struct Cell
    {
        bool null = true;
        bool modified = false;
        qint64 i = 0;
        double d = 0;
        QString s;
        QByteArray b;
    };
    std::vector<Cell> cells_;
};

// All records of a dataset (or of a dataset and its clones). Record ids stay stable
// until the record is deleted; a serial number tells a reused id from the old one.
class RecordStore
{
public:
    RecordStore() = default;
    ~RecordStore();
    RecordStore(const RecordStore &) = delete;
    RecordStore &operator=(const RecordStore &) = delete;

    std::vector<Storage> layout;

    void clear();
    void reserve(size_t n) { recs_.reserve(n); serial_.reserve(n); }
    std::uint32_t add(char *block);                   // takes ownership
    void replace(std::uint32_t id, char *block);      // takes ownership
    void remove(std::uint32_t id);
    bool alive(std::uint32_t id) const { return id < recs_.size() && recs_[id]; }
    RecordView view(std::uint32_t id) const { return RecordView(recs_[id]); }
    std::uint32_t serial(std::uint32_t id) const { return serial_[id]; }
    size_t capacityIds() const { return recs_.size(); }
    size_t liveCount() const { return live_; }
    // Bumped on every change, so that cursors sharing the store notice others' changes.
    std::uint64_t version() const { return version_; }
    void touch() { ++version_; }
    size_t bytesUsed() const;  // approximate memory of the blocks and tables

private:
    std::vector<char *> recs_;
    std::vector<std::uint32_t> serial_;
    std::vector<std::uint32_t> free_;
    size_t live_ = 0;
    std::uint32_t nextSerial_ = 1;
    std::uint64_t version_ = 0;
};

}  // namespace kw::ds
