/*
 * Packs a record's cells into a single heap block, reads them back in place and keeps the blocks
 * under reusable ids. RecordWriter gathers nulls, 8-byte slots and variable data, and finish lays
 * them out in the form RecordView reads. EditBuffer holds an unpacked, changeable copy: loadFrom
 * fills it from a record and encode sends it through a RecordWriter into a new block. RecordStore
 * takes over such blocks and releases them with std::free, so they must come from malloc. Blocks
 * carry no type information, so readers and writers must use the same storage layout.
 */
#include "platform/dataset/RecordStore.h"

#include <cstdlib>
#include <malloc.h>
#include <new>

namespace kw::ds {

namespace {

// Block layout: u32 total size, u16 slot count, u16 header size, null bits, padding to 8,
// 8-byte slots, variable area. Text and byte slots hold (offset, length in bytes).
inline std::uint16_t headerSize(const char *p)
{
    std::uint16_t h;
    // Copied bytewise, as the fields of a raw char block are not accessed through typed pointers.
    std::memcpy(&h, p + 6, 2);
    return h;
}

// Rounds up to 8 so that the slots start aligned. Three slots need 8 + 1 = 9 bytes and get 16; 65
// slots need 17 and get 24.
inline int computeHeader(int slots)
{
    int h = 8 + (slots + 7) / 8;
    return (h + 7) & ~7;
}

}  // namespace

// A set bit means null. Slot 10 is bit 2 of the byte at offset 9.
bool RecordView::isNull(int slot) const
{
    return (static_cast<unsigned char>(p_[8 + slot / 8]) >> (slot % 8)) & 1;
}

qint64 RecordView::intAt(int slot) const
{
    qint64 v;
    std::memcpy(&v, p_ + headerSize(p_) + 8 * slot, 8);
    return v;
}

double RecordView::floatAt(int slot) const
{
    double v;
    std::memcpy(&v, p_ + headerSize(p_) + 8 * slot, 8);
    return v;
}

// The view points into the block itself, so it must not outlive it: replacing or removing the
// record ends its validity.
QStringView RecordView::textAt(int slot) const
{
    std::uint32_t pos[2];
    std::memcpy(pos, p_ + headerSize(p_) + 8 * slot, 8);
    // Empty text returns a non-null view, which keeps it distinct from a missing value.
    if (pos[1] == 0)
        return QStringView(u"");
    return QStringView(reinterpret_cast<const char16_t *>(p_ + pos[0]), qsizetype(pos[1] / 2));
}

QByteArray RecordView::bytesAt(int slot) const
{
    std::uint32_t pos[2];
    std::memcpy(pos, p_ + headerSize(p_) + 8 * slot, 8);
    // Makes a deep copy, so unlike textAt the result may outlive the block.
    return QByteArray(p_ + pos[0], qsizetype(pos[1]));
}

void RecordWriter::reset(int slots)
{
    // The arrays are resized only when the slot count changes, so one writer can serve many
    // records of the same shape without reallocating them.
    if (slots != slots_) {
        slots_ = slots;
        headerBytes_ = computeHeader(slots);
        nulls_.assign(size_t(headerBytes_ - 8), 0);
        fixed_.assign(size_t(slots), 0);
        isVar_.assign(size_t(slots), false);
        varPos_.assign(size_t(slots), {0, 0});
    }
    // Each slot starts out null, so one that is never written reads back as null.
    std::fill(nulls_.begin(), nulls_.end(), 0xFF);
    std::fill(fixed_.begin(), fixed_.end(), 0);
    std::fill(isVar_.begin(), isVar_.end(), false);
    var_.clear();
}

void RecordWriter::setNull(int slot)
{
    nulls_[size_t(slot / 8)] |= static_cast<unsigned char>(1u << (slot % 8));
    fixed_[size_t(slot)] = 0;
    isVar_[size_t(slot)] = false;
}

void RecordWriter::setInt(int slot, qint64 v)
{
    nulls_[size_t(slot / 8)] &= static_cast<unsigned char>(~(1u << (slot % 8)));
    // Stores the raw bits. setFloat uses the same 8 bytes, so a slot must be read with the
    // accessor that matches how it was written.
    std::memcpy(&fixed_[size_t(slot)], &v, 8);
}

void RecordWriter::setFloat(int slot, double v)
{
    nulls_[size_t(slot / 8)] &= static_cast<unsigned char>(~(1u << (slot % 8)));
    std::memcpy(&fixed_[size_t(slot)], &v, 8);
}

void RecordWriter::setText(int slot, QStringView v)
{
    // QStringView counts 16-bit units while the block stores bytes, so the length is doubled here
    // and halved again in textAt.
    setBytes(slot, reinterpret_cast<const char *>(v.utf16()), v.size() * 2);
}

void RecordWriter::setBytes(int slot, const char *p, qsizetype n)
{
    nulls_[size_t(slot / 8)] &= static_cast<unsigned char>(~(1u << (slot % 8)));
    // Keep text values 2-byte aligned inside the block.
    if (var_.size() % 2)
        var_.push_back(0);
    isVar_[size_t(slot)] = true;
    // The offset is relative to the variable area; finish adds the size of the fixed part. Writing
    // a slot again appends new data and moves the offset, while the earlier bytes stay in the
    // area.
    varPos_[size_t(slot)] = {std::uint32_t(var_.size()), std::uint32_t(n)};
    if (n > 0)
        var_.insert(var_.end(), p, p + n);
}

// The storage kind picks the accessor pair, so st must describe both the source and the target
// slot. Null is tested first, so no value is read from a null cell.
void RecordWriter::copyCell(int slot, Storage st, const CellSource &from, int fromSlot)
{
    if (from.isNull(fromSlot)) {
        setNull(slot);
        return;
    }
    switch (st) {
    case Storage::Int:
    case Storage::Money:
        setInt(slot, from.intAt(fromSlot));
        break;
    case Storage::Float:
    case Storage::Date:
        setFloat(slot, from.floatAt(fromSlot));
        break;
    case Storage::Text:
        setText(slot, from.textAt(fromSlot));
        break;
    case Storage::Bytes: {
        const QByteArray b = from.bytesAt(fromSlot);
        setBytes(slot, b.constData(), b.size());
        break;
    }
    case Storage::None:
        setNull(slot);
        break;
    }
}

// Returns a malloc block that the caller owns. With three slots and one text "ab", the header
// takes 16 bytes and the slots 24, so the text begins at 40, the total is 44 and the text slot
// holds (40, 4). The writer is unchanged, so a further call gives another, separate block.
char *RecordWriter::finish() const
{
    const size_t fixedBytes = size_t(headerBytes_) + 8 * size_t(slots_);
    const size_t total = fixedBytes + var_.size();
    char *p = static_cast<char *>(std::malloc(total));
    if (!p)
        throw std::bad_alloc();
    const std::uint32_t t32 = std::uint32_t(total);
    const std::uint16_t s16 = std::uint16_t(slots_), h16 = std::uint16_t(headerBytes_);
    std::memcpy(p, &t32, 4);
    std::memcpy(p + 4, &s16, 2);
    std::memcpy(p + 6, &h16, 2);
    // The null array includes the padding, so it fills the header exactly up to the first slot.
    std::memcpy(p + 8, nulls_.data(), nulls_.size());
    char *slotsAt = p + headerBytes_;
    for (int i = 0; i < slots_; ++i) {
        if (isVar_[size_t(i)]) {
            const std::uint32_t pos[2] = {std::uint32_t(fixedBytes) + varPos_[size_t(i)].first,
                                          varPos_[size_t(i)].second};
            std::memcpy(slotsAt + 8 * i, pos, 8);
        } else {
            std::memcpy(slotsAt + 8 * i, &fixed_[size_t(i)], 8);
        }
    }
    if (!var_.empty())
        std::memcpy(p + fixedBytes, var_.data(), var_.size());
    return p;
}

void EditBuffer::init(const std::vector<Storage> &layout)
{
    cells_.assign(layout.size(), Cell());
}

// Copies text and bytes out of the source, so the buffer doesn't depend on the block's lifetime.
// Loaded cells are not marked modified; the setters do that.
void EditBuffer::loadFrom(const CellSource &rec, const std::vector<Storage> &layout)
{
    init(layout);
    for (size_t i = 0; i < layout.size(); ++i) {
        Cell &c = cells_[i];
        const int s = int(i);
        c.null = rec.isNull(s);
        if (c.null)
            continue;
        switch (layout[i]) {
        case Storage::Int:
        case Storage::Money:
            c.i = rec.intAt(s);
            break;
        case Storage::Float:
        case Storage::Date:
            c.d = rec.floatAt(s);
            break;
        case Storage::Text:
            c.s = rec.textAt(s).toString();
            break;
        case Storage::Bytes:
            c.b = rec.bytesAt(s);
            break;
        case Storage::None:
            c.null = true;
            break;
        }
    }
}

void EditBuffer::setNull(int slot)
{
    Cell &c = cells_[size_t(slot)];
    // Replaces the whole cell, which also drops its old value. The modified mark is set even if
    // the cell was null already.
    c = Cell();
    c.modified = true;
}

void EditBuffer::setInt(int slot, qint64 v)
{
    Cell &c = cells_[size_t(slot)];
    c.null = false;
    c.i = v;
    c.modified = true;
}

void EditBuffer::setFloat(int slot, double v)
{
    Cell &c = cells_[size_t(slot)];
    c.null = false;
    c.d = v;
    c.modified = true;
}

void EditBuffer::setText(int slot, const QString &v)
{
    Cell &c = cells_[size_t(slot)];
    c.null = false;
    c.s = v;
    c.modified = true;
}

void EditBuffer::setBytes(int slot, const QByteArray &v)
{
    Cell &c = cells_[size_t(slot)];
    c.null = false;
    c.b = v;
    c.modified = true;
}

void EditBuffer::clearModified()
{
    for (Cell &c : cells_)
        c.modified = false;
}

// Writes the full record, modified or not, with this buffer as the cell source. The layout must
// not have more entries than the buffer has cells.
char *EditBuffer::encode(const std::vector<Storage> &layout) const
{
    RecordWriter w(int(layout.size()));
    for (size_t i = 0; i < layout.size(); ++i)
        w.copyCell(int(i), layout[i], *this, int(i));
    return w.finish();
}

RecordStore::~RecordStore()
{
    clear();
}

void RecordStore::clear()
{
    // Removed records left null pointers here, which std::free accepts.
    for (char *p : recs_)
        std::free(p);
    recs_.clear();
    serial_.clear();
    free_.clear();
    live_ = 0;
    // The version goes on counting and nextSerial_ is not reset, so ids that start again from 0
    // get serials different from the earlier ones.
    ++version_;
}

// Takes ownership of the block. The id freed last is reused first: after removing 3 and then 7,
// the next add returns 7. Its new serial tells the new record from the old one under that id.
std::uint32_t RecordStore::add(char *block)
{
    std::uint32_t id;
    if (!free_.empty()) {
        id = free_.back();
        free_.pop_back();
        recs_[id] = block;
        serial_[id] = nextSerial_++;
    } else {
        id = std::uint32_t(recs_.size());
        recs_.push_back(block);
        serial_.push_back(nextSerial_++);
    }
    ++live_;
    ++version_;
    return id;
}

// The id and serial stay, so this is still the same record with new content. The old block is
// freed first, so the new one must be a different block and the id a live one.
void RecordStore::replace(std::uint32_t id, char *block)
{
    std::free(recs_[id]);
    recs_[id] = block;
    ++version_;
}

void RecordStore::remove(std::uint32_t id)
{
    // Ignoring dead ids keeps an id from entering the free list twice, which would hand it to two
    // records.
    if (!alive(id))
        return;
    std::free(recs_[id]);
    recs_[id] = nullptr;
    free_.push_back(id);
    --live_;
    ++version_;
}

// Counts reserved vector capacity and the usable size of each heap block, which can exceed the
// size that finish asked for.
size_t RecordStore::bytesUsed() const
{
    size_t n = recs_.capacity() * sizeof(char *) + serial_.capacity() * 4 + free_.capacity() * 4;
    for (const char *p : recs_)
        if (p)
            n += malloc_usable_size(const_cast<char *>(p));
    return n;
}

}  // namespace kw::ds
