/*
 * Keeps the rows ordered by a named index, a plain field list or the subclass's default fields,
 * and searches in that order. applyIndex turns the chosen source into sort keys, and a later
 * search or range reads those keys back through sortKeys(). Key values arrive either as a list,
 * which keyBuffer converts, or through three stored key buffers that the user fills while the
 * dataset is in the key state. Both ways end in the same lowerBound, compareRowToKey and setRange
 * calls, with a count telling how many leading fields take part. The index name and the field list
 * exclude each other: setting one clears the other.
 */
#include "platform/dataset/IndexedDataSet.h"

#include <algorithm>

using namespace kw::ds;

TIndexedDataSet::TIndexedDataSet() = default;
TIndexedDataSet::~TIndexedDataSet() = default;

// Follows the same precedence as applyIndex: index name, then field list, then the default. The
// two must agree, since IndexFieldCount and KeySize describe the current key through this method.
QString TIndexedDataSet::IndexFields() const
{
    if (!indexName_.isEmpty()) {
        for (const TIndexDef &d : indexDefs_)
            if (d.Name.compare(indexName_, Qt::CaseInsensitive) == 0)
                return d.Fields;
        // A name without a definition gives no fields instead of falling back to the default
        // order; applyIndex likewise leaves its key list empty then.
        return QString();
    }
    if (!indexFieldNames_.trimmed().isEmpty())
        return indexFieldNames_;
    return defaultIndexFields();
}

// Builds one key per name, in list order, which makes the first field the leading one. Fields
// "F1;F2" with desc "F2" sort F1 ascending and F2 descending; allDesc or allCaseIns overrides the
// per-field lists. A name in desc or caseIns that is absent from fields has no effect.
std::vector<SortKey> TIndexedDataSet::keysFor(const QString &fields, const QString &desc,
                                             const QString &caseIns, bool allDesc, bool allCaseIns) const
{
    const QStringList descList = kwSplitFieldNames(desc);
    const QStringList ciList = kwSplitFieldNames(caseIns);
    std::vector<SortKey> keys;
    for (const QString &n : kwSplitFieldNames(fields)) {
        const TField &f = FieldByName(n);
        SortKey k;
        k.slot = f.slot();
        k.storage = storageOf(f.DataType());
        k.descending = allDesc || descList.contains(n, Qt::CaseInsensitive);
        k.caseInsensitive = allCaseIns || ciList.contains(n, Qt::CaseInsensitive);
        keys.push_back(k);
    }
    return keys;
}

void TIndexedDataSet::applyIndex()
{
    // Without fields no name can be resolved to a slot, so the sort keys stay as they are.
    if (FieldCount() == 0)
        return;
    std::vector<SortKey> keys;
    if (!indexName_.isEmpty()) {
        for (const TIndexDef &d : indexDefs_)
            if (d.Name.compare(indexName_, Qt::CaseInsensitive) == 0) {
                // The option bits apply to the whole index: options 12 (4 + 8) make each field
                // both descending and case-insensitive.
                keys = keysFor(d.Fields, d.DescFields, d.CaseInsFields, d.Options & ixDescending,
                               d.Options & ixCaseInsensitive);
                break;
            }
    } else if (!indexFieldNames_.trimmed().isEmpty()) {
        keys = keysFor(indexFieldNames_, QString(), QString(), false, false);
    } else {
        const QString primary = defaultIndexFields();
        if (!primary.isEmpty())
            keys = keysFor(primary, QString(), QString(), false, false);
    }
    // Installed last, so an exception while the keys are being built leaves the previous sort keys
    // in place.
    setSortKeys(std::move(keys));
}

void TIndexedDataSet::setIndexFieldNames(const QString &names)
{
    if (Active())
        CheckBrowseMode();
    const QString oldNames = indexFieldNames_, oldIndex = indexName_;
    indexFieldNames_ = names;
    // The index name wins in applyIndex, so it has to be empty for the new field list to count.
    indexName_.clear();
    if (Active()) {
        try {
            applyIndex();
        } catch (...) {
            // Both members go back together, so that the stored settings still describe the order
            // in force before the call. On a closed dataset the names are stored unchecked.
            indexFieldNames_ = oldNames;
            indexName_ = oldIndex;
            throw;
        }
    }
}

void TIndexedDataSet::setIndexName(const QString &name)
{
    // An empty name needs no definition, as it selects the default order. On a closed dataset the
    // check is skipped when the subclass defers it to opening.
    if (!name.isEmpty() && (Active() || !indexNameCheckedAtOpen())) {
        bool known = false;
        for (const TIndexDef &d : indexDefs_)
            known = known || d.Name.compare(name, Qt::CaseInsensitive) == 0;
        if (!known)
            throw EDatabaseError(QStringLiteral("Индекс '%1' не найден").arg(name));
    }
    if (Active())
        CheckBrowseMode();
    indexName_ = name;
    indexFieldNames_.clear();
    if (Active())
        applyIndex();
}

void TIndexedDataSet::AddIndex(const QString &name, const QString &fields, TIndexOptions options,
                              const QString &descFields, const QString &caseInsFields)
{
    if (name.trimmed().isEmpty())
        throw EDatabaseError(QStringLiteral("Не задано имя индекса"));
    // The resulting keys are dropped. The call is made for the exception on a bad field, raised
    // before the definition is stored; while closed there may be no fields to check against.
    if (Active())
        keysFor(fields, descFields, caseInsFields, false, false);  // checks the field names
    for (TIndexDef &d : indexDefs_)
        if (d.Name.compare(name, Qt::CaseInsensitive) == 0)
            throw EDatabaseError(QStringLiteral("Индекс '%1' уже существует").arg(name));
    indexDefs_.push_back({name, fields, options, descFields, caseInsFields, QString()});
}

void TIndexedDataSet::DeleteIndex(const QString &name)
{
    for (auto it = indexDefs_.begin(); it != indexDefs_.end(); ++it)
        if (it->Name.compare(name, Qt::CaseInsensitive) == 0) {
            indexDefs_.erase(it);
            if (indexName_.compare(name, Qt::CaseInsensitive) == 0) {
                // With the name gone, applyIndex falls through to the default order. Otherwise the
                // rows would remain sorted by an index that has no definition.
                indexName_.clear();
                if (Active())
                    applyIndex();
            }
            // Leaves at once because erase has invalidated the iterator; AddIndex refuses
            // duplicate names, so one match is enough.
            return;
        }
    throw EDatabaseError(QStringLiteral("Индекс '%1' не найден").arg(name));
}

// Puts each value into the slot of the matching sort key, so the buffer has the shape of a whole
// record and can be compared with rows. The other slots stay null, and count keeps them out of the
// comparison.
std::shared_ptr<EditBuffer> TIndexedDataSet::keyBuffer(const std::vector<Variant> &values, int &count) const
{
    const std::vector<SortKey> &keys = sortKeys();
    if (keys.empty())
        throw EDatabaseError(QStringLiteral("Не задан индекс для поиска по ключу"));
    // Surplus values are ignored: three values on a two-field index give a count of 2, while one
    // value gives 1 and matches on the leading field.
    count = int(std::min(values.size(), keys.size()));
    auto buf = std::make_shared<EditBuffer>();
    buf->init(layout());
    for (int i = 0; i < count; ++i) {
        const TField &f = *Fields(keys[size_t(i)].slot);
        if (!setCellFromVariant(*buf, f, values[size_t(i)]))
            throw EDatabaseError(QStringLiteral("Значение ключа не подходит к полю '%1'").arg(f.FieldName()));
    }
    return buf;
}

bool TIndexedDataSet::FindKey(const std::vector<Variant> &keyValues)
{
    checkActive();
    CheckBrowseMode();
    checkStoreVersion();
    int count = 0;
    auto key = keyBuffer(keyValues, count);
    const int row = lowerBound(*key, count, false);
    // lowerBound yields a position even when nothing matches, so equality is tested separately.
    // The row check must come first, because the position can lie past the last row.
    if (row >= rowCount() || compareRowToKey(row, *key, count) != 0)
        return false;
    gotoRow(row);
    return true;
}

void TIndexedDataSet::FindNearest(const std::vector<Variant> &keyValues)
{
    checkActive();
    CheckBrowseMode();
    checkStoreVersion();
    int count = 0;
    auto key = keyBuffer(keyValues, count);
    // A key beyond the last row would give rowCount(), so the position is pulled back to the last
    // row.
    gotoRow(std::min(lowerBound(*key, count, false), rowCount() - 1));
}

void TIndexedDataSet::SetRange(const std::vector<Variant> &startValues, const std::vector<Variant> &endValues)
{
    checkActive();
    CheckBrowseMode();
    // The two ends may differ in length, as each carries its own count. Both are inclusive here;
    // exclusive ends go through ApplyRange.
    int n1 = 0, n2 = 0;
    auto low = keyBuffer(startValues, n1);
    auto high = keyBuffer(endValues, n2);
    setRange(low, n1, high, n2, false, false);
}

void TIndexedDataSet::CancelRange()
{
    clearRange();
}


// --- the key buffer ----------------------------------------------------------------------------

void TIndexedDataSet::editKeyBuffer(KeyKind kind, bool clear)
{
    checkActive();
    CheckBrowseMode();
    KeyBuffer &k = keys_[kind];
    // A kept buffer is reused only if its cell count still matches the layout. When an edit call
    // has to rebuild it, fieldCount and exclusive survive; a set call resets them.
    if (!k.buf || clear || k.buf->count() != int(layout().size())) {
        k.buf = std::make_shared<EditBuffer>();
        k.buf->init(layout());
        if (clear) {
            k.fieldCount = 0;
            k.exclusive = false;
        }
    }
    editingKey_ = kind;
    // Passes a raw pointer, so keys_ must go on holding this buffer while the key state lasts.
    setKeyState(k.buf.get());
}

void TIndexedDataSet::SetKey() { editKeyBuffer(kiLookup, true); }
void TIndexedDataSet::EditKey() { editKeyBuffer(kiLookup, false); }
void TIndexedDataSet::SetRangeStart() { editKeyBuffer(kiRangeStart, true); }
void TIndexedDataSet::SetRangeEnd() { editKeyBuffer(kiRangeEnd, true); }
void TIndexedDataSet::EditRangeStart() { editKeyBuffer(kiRangeStart, false); }
void TIndexedDataSet::EditRangeEnd() { editKeyBuffer(kiRangeEnd, false); }

int TIndexedDataSet::keyCountOf(const KeyBuffer &k) const
{
    const int all = int(sortKeys().size());
    if (all == 0)
        throw EDatabaseError(QStringLiteral("Не задан индекс для поиска по ключу"));
    // A count of 0 means the full key, and a larger one is capped: 5 on a two-field index gives 2.
    return k.fieldCount > 0 ? std::min(k.fieldCount, all) : all;
}

bool TIndexedDataSet::GotoKey()
{
    checkActive();
    CheckBrowseMode();
    checkStoreVersion();
    const KeyBuffer &k = keys_[kiLookup];
    // No key was ever set, which counts as not found and not as an error.
    if (!k.buf)
        return false;
    const int count = keyCountOf(k);
    const int row = lowerBound(*k.buf, count, false);
    if (row >= rowCount() || compareRowToKey(row, *k.buf, count) != 0)
        return false;
    gotoRow(row);
    return true;
}

void TIndexedDataSet::GotoNearest()
{
    checkActive();
    CheckBrowseMode();
    checkStoreVersion();
    const KeyBuffer &k = keys_[kiLookup];
    if (!k.buf || rowCount() == 0)
        return;
    const int count = keyCountOf(k);
    int row = lowerBound(*k.buf, count, false);
    // Steps over rows equal to the key. With keys 10, 20, 20, 30 and an exclusive 20, the search
    // starts at row 1 and ends at row 3. A partial count skips the whole group sharing the leading
    // fields.
    if (k.exclusive)
        while (row < rowCount() && compareRowToKey(row, *k.buf, count) == 0)
            ++row;
    gotoRow(std::min(row, rowCount() - 1));
}

void TIndexedDataSet::ApplyRange()
{
    checkActive();
    CheckBrowseMode();
    KeyBuffer &low = keys_[kiRangeStart];
    KeyBuffer &high = keys_[kiRangeEnd];
    // An end that was never set leaves that side open.
    const int lowCount = low.buf ? keyCountOf(low) : 0;
    const int highCount = high.buf ? keyCountOf(high) : 0;
    // Gives setRange a buffer of all null cells for an open side; the count of 0 passed with it
    // marks the side as unbounded.
    auto empty = [this] {
        auto b = std::make_shared<EditBuffer>();
        b->init(layout());
        return b;
    };
    setRange(low.buf ? low.buf : empty(), lowCount, high.buf ? high.buf : empty(), highCount,
             lowCount > 0 && low.exclusive, highCount > 0 && high.exclusive);
}

bool TIndexedDataSet::KeyExclusive() const { return currentKey().exclusive; }
void TIndexedDataSet::setKeyExclusive(bool value) { currentKey().exclusive = value; }
int TIndexedDataSet::KeyFieldCount() const { return currentKey().fieldCount; }
// Negative values become 0, which keyCountOf reads as all the index fields.
void TIndexedDataSet::setKeyFieldCount(int value) { currentKey().fieldCount = std::max(0, value); }

int TIndexedDataSet::IndexFieldCount() const
{
    return int(kwSplitFieldNames(IndexFields()).size());
}

// Adds up nominal field widths, not the bytes the record store uses. An ftInteger field and a text
// field of Size 10 give 4 + 11 = 15, the extra one being added for each text field. Names that
// match no field add nothing.
int TIndexedDataSet::KeySize() const
{
    int size = 0;
    for (const QString &n : kwSplitFieldNames(IndexFields())) {
        const TField *f = FindField(n);
        if (!f)
            continue;
        switch (storageOf(f->DataType())) {
        case Storage::Text: size += f->Size() + 1; break;
        case Storage::Bytes: size += f->Size(); break;
        case Storage::None: break;
        default: size += f->DataType() == ftSmallint || f->DataType() == ftWord || f->DataType() == ftBoolean ? 2
                          : f->DataType() == ftInteger || f->DataType() == ftAutoInc || f->DataType() == ftDate
                              ? 4 : 8;
        }
    }
    return size;
}

QStringList TIndexedDataSet::GetIndexNames() const
{
    QStringList names;
    for (const TIndexDef &d : indexDefs_)
        names << d.Name;
    return names;
}
