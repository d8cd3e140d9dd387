#include "platform/dataset/DataSet.h"

#include "platform/dataset/DataSetFreeNotify.h"
#include "platform/dataset/FilterExpression.h"

#include <QHash>
#include <QMutex>

#include <algorithm>
#include <atomic>
#include <cstring>

using namespace kw::ds;

namespace kw::ds {

int compareCells(Storage st, const CellSource &a, int sa, const CellSource &b, int sb,
                 bool caseInsensitive)
{
    const bool na = a.isNull(sa), nb = b.isNull(sb);
    if (na || nb)
        return na == nb ? 0 : (na ? -1 : 1);
    switch (st) {
    case Storage::Int:
    case Storage::Money: {
        const qint64 x = a.intAt(sa), y = b.intAt(sb);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    case Storage::Float:
    case Storage::Date: {
        const double x = a.floatAt(sa), y = b.floatAt(sb);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    case Storage::Text: {
        const int c = a.textAt(sa).compare(b.textAt(sb),
                                           caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case Storage::Bytes: {
        const QByteArray x = a.bytesAt(sa), y = b.bytesAt(sb);
        const int c = x.compare(y);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case Storage::None:
        break;
    }
    return 0;
}

}  // namespace kw::ds

namespace {

const QString kNotEditing = QStringLiteral("Набор данных не находится в режиме редактирования или вставки");

}  // namespace

namespace kw::ds {

bool setCellFromVariant(EditBuffer &buf, const TField &f, const Variant &v)
{
    const int slot = f.slot();
    if (v.isEmptyOrNull()) {
        buf.setNull(slot);
        return true;
    }
    try {
        switch (storageOf(f.DataType())) {
        case Storage::Int:
            buf.setInt(slot, f.DataType() == ftBoolean ? (v.toBool() ? 1 : 0) : v.toInt64());
            return true;
        case Storage::Float:
            buf.setFloat(slot, v.toDouble());
            return true;
        case Storage::Money:
            buf.setInt(slot, v.toCurrency().raw());
            return true;
        case Storage::Date:
            buf.setFloat(slot, v.toDateTime().value());
            return true;
        case Storage::Text:
            buf.setText(slot, v.toString());
            return true;
        case Storage::Bytes:
            buf.setBytes(slot, v.toString().toLatin1());
            return true;
        case Storage::None:
            return false;
        }
    } catch (const kw::Exception &) {
        return false;
    }
    return false;
}

void writeCellFromVariant(RecordWriter &w, const TField &f, const Variant &v)
{
    const int slot = f.slot();
    if (v.isEmptyOrNull()) {
        w.setNull(slot);
        return;
    }
    switch (storageOf(f.DataType())) {
    case Storage::Int:
        w.setInt(slot, f.DataType() == ftBoolean ? (v.toBool() ? 1 : 0) : v.toInt64());
        return;
    case Storage::Float:
        w.setFloat(slot, v.toDouble());
        return;
    case Storage::Money:
        w.setInt(slot, v.toCurrency().raw());
        return;
    case Storage::Date:
        w.setFloat(slot, v.toDateTime().value());
        return;
    case Storage::Text:
        w.setText(slot, v.toString());
        return;
    case Storage::Bytes: {
        const QByteArray b = v.toString().toLatin1();
        w.setBytes(slot, b.constData(), b.size());
        return;
    }
    case Storage::None:
        w.setNull(slot);
        return;
    }
}

}  // namespace kw::ds

TDataSet::TDataSet()
    : store_(std::make_shared<RecordStore>()),
      natural_(std::make_shared<std::vector<std::uint32_t>>())
{
}

namespace {

struct FreeNotifications
{
    QMutex lock;
    FreeNotifyId next = 0;
    QHash<FreeNotifyId, QPair<const TDataSet *, std::function<void()>>> byId;
    QMultiHash<const TDataSet *, FreeNotifyId> byDataSet;
    std::atomic<int> count{0};
};

FreeNotifications &freeNotifications()
{
    static FreeNotifications n;
    return n;
}

}  // namespace

FreeNotifyId kw::ds::addFreeNotification(const TDataSet *DataSet, std::function<void()> OnFree)
{
    FreeNotifications &n = freeNotifications();
    QMutexLocker guard(&n.lock);
    const FreeNotifyId id = ++n.next;
    n.byId.insert(id, {DataSet, std::move(OnFree)});
    n.byDataSet.insert(DataSet, id);
    n.count = int(n.byId.size());
    return id;
}

void kw::ds::removeFreeNotification(FreeNotifyId Id)
{
    FreeNotifications &n = freeNotifications();
    QMutexLocker guard(&n.lock);
    const auto it = n.byId.constFind(Id);
    if (it == n.byId.constEnd())
        return;
    n.byDataSet.remove(it->first, Id);
    n.byId.erase(it);
    n.count = int(n.byId.size());
}

TDataSet::~TDataSet()
{
    FreeNotifications &n = freeNotifications();
    if (n.count.load() == 0)
        return;
    QList<std::function<void()>> calls;
    {
        QMutexLocker guard(&n.lock);
        for (const FreeNotifyId id : n.byDataSet.values(this))
            calls << n.byId.take(id).second;
        n.byDataSet.remove(this);
        n.count = int(n.byId.size());
    }
    for (const std::function<void()> &call : calls)
        if (call)
            call();
}

TField *TDataSet::FindField(const QString &name) const
{
    for (const auto &f : fields_)
        if (f->FieldName().compare(name, Qt::CaseInsensitive) == 0)
            return f.get();
    return nullptr;
}

TField &TDataSet::FieldByName(const QString &name) const
{
    TField *f = FindField(name);
    if (!f)
        throw EDatabaseError(QStringLiteral("Поле '%1' не найдено").arg(name));
    return *f;
}

QStringList TDataSet::FieldNames() const
{
    QStringList l;
    for (const auto &f : fields_)
        l << f->FieldName();
    return l;
}

TField *TDataSet::AddField(const QString &name, TFieldType type, int size, TFieldKind kind)
{
    // A repeated name is a field of its own (results may repeat a column
    // name); FindField finds the first.
    if (Active())
        throw EDatabaseError(QStringLiteral("Нельзя добавить поле '%1' в открытый набор данных").arg(name));
    fields_.push_back(std::make_unique<TField>(this, name, type, size, kind));
    fields_.back()->index_ = int(fields_.size()) - 1;
    persistent_ = true;
    return fields_.back().get();
}

void TDataSet::ClearFields()
{
    if (Active())
        throw EDatabaseError(QStringLiteral("Нельзя удалить поля открытого набора данных"));
    fields_.clear();
    persistent_ = false;
}

void TDataSet::bindFields()
{
    if (!persistent_) {
        fields_.clear();
        for (const TFieldDef &d : FieldDefs) {
            auto f = std::make_unique<TField>(this, d.Name, d.DataType, d.Size);
            f->setPrecision(d.Precision);
            f->Required = d.Required;
            fields_.push_back(std::move(f));
        }
    }
    std::vector<Storage> layout;
    for (size_t i = 0; i < fields_.size(); ++i) {
        fields_[i]->index_ = int(i);
        fields_[i]->slot_ = int(i);
        layout.push_back(storageOf(fields_[i]->DataType()));
    }
    store_->layout = std::move(layout);
}

void TDataSet::checkActive() const
{
    if (!Active())
        throw EDatabaseError(QStringLiteral("Операция невозможна: набор данных закрыт"));
}

void TDataSet::setActive(bool on)
{
    if (on == Active())
        return;
    if (on) {
        if (BeforeOpen)
            BeforeOpen(*this);
        try {
            doOpen();
            if (filtered_ && filterExpr_)
                filterExpr_->bind(*this);
        } catch (...) {
            try {
                doClose();
            } catch (...) {
            }
            state_ = dsInactive;
            view_.clear();
            pos_ = -1;
            store_ = std::make_shared<RecordStore>();
            natural_ = std::make_shared<std::vector<std::uint32_t>>();
            if (!persistent_)
                fields_.clear();
            throw;
        }
        state_ = dsBrowse;
        rebuildView(false);
        pos_ = view_.empty() ? -1 : 0;
        bof_ = true;
        eof_ = view_.empty();
        notify(DataEvent::LayoutChanged);
        if (AfterOpen)
            AfterOpen(*this);
    } else {
        if (BeforeClose)
            BeforeClose(*this);
        if (state_ == dsEdit || state_ == dsInsert) {
            state_ = dsBrowse;
            modified_ = false;
        }
        doClose();
        state_ = dsInactive;
        view_.clear();
        pos_ = -1;
        bof_ = eof_ = true;
        store_ = std::make_shared<RecordStore>();
        natural_ = std::make_shared<std::vector<std::uint32_t>>();
        seenVersion_ = 0;
        if (!persistent_)
            fields_.clear();
        else
            for (auto &f : fields_)
                f->slot_ = -1;
        notify(DataEvent::LayoutChanged);
        if (AfterClose)
            AfterClose(*this);
    }
}

void TDataSet::shareStore(const TDataSet &other)
{
    store_ = other.store_;
    natural_ = other.natural_;
}

std::vector<std::uint32_t> &TDataSet::naturalOrder()
{
    return *natural_;
}

void TDataSet::adoptStore(std::shared_ptr<RecordStore> store, std::vector<std::uint32_t> order)
{
    store_ = std::move(store);
    natural_ = std::make_shared<std::vector<std::uint32_t>>(std::move(order));
    seenVersion_ = store_->version();
}

void TDataSet::gotoRow(int row)
{
    checkActive();
    CheckBrowseMode();
    if (view_.empty())
        return;
    row = std::clamp(row, 0, int(view_.size()) - 1);
    if (BeforeScroll)
        BeforeScroll(*this);
    const int old = pos_;
    pos_ = row;
    bof_ = eof_ = false;
    doScrollEvents(old);
}

int TDataSet::compareRowToKey(int row, const CellSource &key, int keyCount) const
{
    return compareRec(store_->view(view_[size_t(row)]), key, keyCount);
}

void TDataSet::checkStoreVersion()
{
    if (Active() && seenVersion_ != store_->version() && state_ == dsBrowse)
        rebuildView(true);
}

// --- views -------------------------------------------------------------------------------

int TDataSet::compareRec(const CellSource &a, const CellSource &b, int keys) const
{
    const int n = std::min(keys, int(sortKeys_.size()));
    for (int i = 0; i < n; ++i) {
        const SortKey &k = sortKeys_[size_t(i)];
        int c;
        if (k.storage == Storage::Text && OnCompareText && !a.isNull(k.slot) && !b.isNull(k.slot)) {
            const int r = OnCompareText(a.textAt(k.slot), b.textAt(k.slot));
            c = r < 0 ? -1 : (r > 0 ? 1 : 0);
        } else {
            c = compareCells(k.storage, a, k.slot, b, k.slot, k.caseInsensitive);
        }
        if (c)
            return k.descending ? -c : c;
    }
    return 0;
}

bool TDataSet::lessRec(std::uint32_t a, std::uint32_t b) const
{
    return compareRec(store_->view(a), store_->view(b), int(sortKeys_.size())) < 0;
}

bool TDataSet::inRange(const CellSource &rec) const
{
    if (!rangeOn_)
        return true;
    if (rangeLow_) {
        const int c = compareRec(rec, *rangeLow_, rangeLowCount_);
        if (c < 0 || (c == 0 && rangeLowExcl_))
            return false;
    }
    if (rangeHigh_) {
        const int c = compareRec(rec, *rangeHigh_, rangeHighCount_);
        if (c > 0 || (c == 0 && rangeHighExcl_))
            return false;
    }
    return true;
}

bool TDataSet::passesFilter(std::uint32_t id)
{
    if (!filtered_ || (!filterExpr_ && !OnFilterRecord))
        return true;
    const RecordView rec = store_->view(id);
    if (filterExpr_ && !filterExpr_->matches(rec))
        return false;
    if (OnFilterRecord) {
        const CellSource *saved = probe_;
        probe_ = &rec;
        bool ok = false;
        try {
            ok = OnFilterRecord(*this);
        } catch (...) {
            probe_ = saved;
            throw;
        }
        probe_ = saved;
        return ok;
    }
    return true;
}

bool TDataSet::rowVisible(std::uint32_t id)
{
    return inRange(store_->view(id)) && passesFilter(id);
}

void TDataSet::rebuildView(bool keepCurrent)
{
    std::int64_t keepId = -1;
    if (keepCurrent && pos_ >= 0 && size_t(pos_) < view_.size())
        keepId = view_[size_t(pos_)];
    const std::vector<std::uint32_t> &nat = *natural_;
    if (!rangeOn_ && !(filtered_ && (filterExpr_ || OnFilterRecord))) {
        view_ = nat;
    } else {
        view_.clear();
        for (std::uint32_t id : nat)
            if (rowVisible(id))
                view_.push_back(id);
    }
    if (!sortKeys_.empty())
        std::stable_sort(view_.begin(), view_.end(),
                         [this](std::uint32_t a, std::uint32_t b) { return lessRec(a, b); });
    int newPos = view_.empty() ? -1 : 0;
    bool kept = false;
    if (keepId >= 0) {
        auto it = std::find(view_.begin(), view_.end(), std::uint32_t(keepId));
        if (it != view_.end()) {
            newPos = int(it - view_.begin());
            kept = true;
        }
    }
    pos_ = newPos;
    if (view_.empty()) {
        bof_ = eof_ = true;
    } else if (kept) {
        bof_ = eof_ = false;
    } else {
        bof_ = true;  // back on the first row
        eof_ = false;
    }
    seenVersion_ = store_->version();
    if (Active())
        notify(DataEvent::DataSetChanged, pos_);
}

void TDataSet::resetCursorAfterLoad()
{
    rebuildView(false);
    pos_ = view_.empty() ? -1 : 0;
    bof_ = true;
    eof_ = view_.empty();
}

void TDataSet::setSortKeys(std::vector<SortKey> keys)
{
    sortKeys_ = std::move(keys);
    rangeOn_ = false;
    rangeLow_.reset();
    rangeHigh_.reset();
    if (Active())
        rebuildView(true);
}

void TDataSet::setRange(std::shared_ptr<EditBuffer> low, int lowCount,
                        std::shared_ptr<EditBuffer> high, int highCount, bool lowExclusive,
                        bool highExclusive)
{
    rangeLow_ = std::move(low);
    rangeHigh_ = std::move(high);
    rangeLowCount_ = lowCount;
    rangeHighCount_ = highCount;
    rangeLowExcl_ = lowExclusive;
    rangeHighExcl_ = highExclusive;
    rangeOn_ = true;
    if (Active()) {
        rebuildView(false);
        pos_ = view_.empty() ? -1 : 0;
        bof_ = true;
        eof_ = view_.empty();
    }
}

void TDataSet::clearRange()
{
    if (!rangeOn_)
        return;
    rangeOn_ = false;
    rangeLow_.reset();
    rangeHigh_.reset();
    if (Active())
        rebuildView(true);
}

int TDataSet::lowerBound(const CellSource &key, int keyCount, bool partialLast) const
{
    (void)partialLast;
    auto it = std::partition_point(view_.begin(), view_.end(), [&](std::uint32_t id) {
        return compareRec(store_->view(id), key, keyCount) < 0;
    });
    return int(it - view_.begin());
}

void TDataSet::placeInView(std::uint32_t id, int preferredRow)
{
    if (!rowVisible(id)) {
        pos_ = view_.empty() ? -1 : std::clamp(preferredRow, 0, int(view_.size()) - 1);
        return;
    }
    int row;
    if (!sortKeys_.empty()) {
        auto it = std::upper_bound(view_.begin(), view_.end(), id,
                                   [this](std::uint32_t a, std::uint32_t b) { return lessRec(a, b); });
        row = int(it - view_.begin());
    } else {
        row = std::clamp(preferredRow, 0, int(view_.size()));
    }
    view_.insert(view_.begin() + row, id);
    pos_ = row;
}

// --- rows without moving ---------------------------------------------------------------------

RowRef TDataSet::rowSource(int row) const
{
    if (row < 0 || size_t(row) >= view_.size())
        return RowRef();
    if (row == pos_ && state_ == dsEdit)
        return RowRef(&edit_);
    return RowRef(store_->view(view_[size_t(row)]));
}

Variant TDataSet::rowValue(int row, int fieldIndex) const
{
    const RowRef s = rowSource(row);
    if (!s || fieldIndex < 0 || fieldIndex >= FieldCount())
        return Variant::null();
    return fields_[size_t(fieldIndex)]->valueIn(s);
}

QString TDataSet::rowText(int row, int fieldIndex) const
{
    const RowRef s = rowSource(row);
    if (!s || fieldIndex < 0 || fieldIndex >= FieldCount())
        return QString();
    const TField &f = *fields_[size_t(fieldIndex)];
    const QString t = f.textIn(s);
    if (!f.OnGetText)
        return t;
    // The hook reads the fields of the row it shows, not the current one.
    ActiveRowScope scope(const_cast<TDataSet &>(*this), row);
    return f.OnGetText(f, t);
}

TDataSet::ActiveRowScope::ActiveRowScope(TDataSet &ds, int row) : ds_(ds)
{
    if (row < 0 || size_t(row) >= ds.view_.size())
        return;
    saved_ = ds.probe_;
    if (row == ds.pos_ && ds.state_ == dsEdit) {
        ds.probe_ = &ds.edit_;
    } else {
        rv_ = ds.store_->view(ds.view_[size_t(row)]);
        ds.probe_ = &rv_;
    }
    set_ = true;
}

TDataSet::ActiveRowScope::~ActiveRowScope()
{
    if (set_)
        ds_.probe_ = saved_;
}

TBookmark TDataSet::rowBookmark(int row) const
{
    if (row < 0 || size_t(row) >= view_.size())
        return {};
    const std::uint32_t id = view_[size_t(row)];
    return {std::int64_t(id), store_->serial(id)};
}

int TDataSet::rowOfBookmark(const TBookmark &b) const
{
    if (!BookmarkValid(b))
        return -1;
    auto it = std::find(view_.begin(), view_.end(), std::uint32_t(b.id));
    return it == view_.end() ? -1 : int(it - view_.begin());
}

int TDataSet::insertRow() const
{
    if (state_ != dsInsert)
        return -1;
    if (appending_)
        return int(view_.size());
    return std::clamp(insertRow_, 0, int(view_.size()));
}

RowRef TDataSet::insertSource() const
{
    return state_ == dsInsert ? RowRef(&edit_) : RowRef();
}

QString TDataSet::insertText(int fieldIndex) const
{
    if (state_ != dsInsert || fieldIndex < 0 || fieldIndex >= FieldCount())
        return QString();
    const TField &f = *fields_[size_t(fieldIndex)];
    const QString t = f.textIn(RowRef(&edit_));
    if (!f.OnGetText)
        return t;
    // Without a probe the fields read the edit buffer, which holds the inserted record.
    const CellSource *saved = probe_;
    const_cast<TDataSet *>(this)->probe_ = nullptr;
    const QString shown = f.OnGetText(f, t);
    const_cast<TDataSet *>(this)->probe_ = saved;
    return shown;
}

const CellSource *TDataSet::activeSource() const
{
    if (probe_)
        return probe_;
    if (state_ == dsEdit || state_ == dsInsert)
        return &edit_;
    if (state_ == dsSetKey)
        return keyEdit_;
    if (state_ == dsInactive || pos_ < 0 || size_t(pos_) >= view_.size())
        return nullptr;
    current_ = store_->view(view_[size_t(pos_)]);
    return &current_;
}

EditBuffer *TDataSet::editBuffer()
{
    if (probe_)
        return nullptr;
    if (state_ == dsSetKey)
        return keyEdit_;
    return (state_ == dsEdit || state_ == dsInsert) ? &edit_ : nullptr;
}

void TDataSet::setKeyState(EditBuffer *buf)
{
    checkActive();
    if (buf) {
        CheckBrowseMode();
        keyEdit_ = buf;
        state_ = dsSetKey;
    } else {
        if (state_ != dsSetKey)
            return;
        keyEdit_ = nullptr;
        state_ = dsBrowse;
    }
    modified_ = false;
    notify(DataEvent::StateChanged, pos_);
}

void TDataSet::fieldChanged(TField *)
{
    modified_ = true;
    if (state_ == dsEdit)
        notify(DataEvent::RecordChanged, pos_);
    else if (state_ == dsInsert)
        notify(DataEvent::RecordChanged, insertRow());
}

// --- cursor ----------------------------------------------------------------------------------

void TDataSet::beginScroll()
{
    checkActive();
    CheckBrowseMode();
    checkStoreVersion();
    if (BeforeScroll)
        BeforeScroll(*this);
}

void TDataSet::doScrollEvents(int oldPos)
{
    if (pos_ != oldPos)
        notify(DataEvent::Scrolled, pos_);
    if (AfterScroll)
        AfterScroll(*this);
}

void TDataSet::First()
{
    beginScroll();
    const int old = pos_;
    while (view_.empty() && CanFetchMore())
        if (FetchMore(100) == 0)
            break;
    pos_ = view_.empty() ? -1 : 0;
    bof_ = true;
    eof_ = view_.empty();
    doScrollEvents(old);
}

void TDataSet::Last()
{
    beginScroll();
    FetchAll();
    const int old = pos_;
    pos_ = int(view_.size()) - 1;
    eof_ = true;
    bof_ = view_.empty();
    doScrollEvents(old);
}

void TDataSet::Next()
{
    beginScroll();
    const int old = pos_;
    while (size_t(pos_ + 1) >= view_.size() && CanFetchMore())
        if (FetchMore(100) == 0)
            break;
    if (size_t(pos_ + 1) < view_.size()) {
        ++pos_;
        bof_ = eof_ = false;
    } else {
        eof_ = true;
    }
    doScrollEvents(old);
}

void TDataSet::Prior()
{
    beginScroll();
    const int old = pos_;
    if (pos_ > 0) {
        --pos_;
        bof_ = eof_ = false;
    } else {
        bof_ = true;
    }
    doScrollEvents(old);
}

int TDataSet::MoveBy(int distance)
{
    checkActive();
    CheckBrowseMode();
    checkStoreVersion();
    if (distance == 0 || view_.empty())
        return 0;
    if (BeforeScroll)
        BeforeScroll(*this);
    const int old = pos_;
    int target = pos_ + distance;
    while (distance > 0 && size_t(target) >= view_.size() && CanFetchMore())
        FetchMore(std::max(100, target - int(view_.size()) + 1));
    if (target >= int(view_.size())) {
        target = int(view_.size()) - 1;
        eof_ = true;
        bof_ = false;
    } else if (target < 0) {
        target = 0;
        bof_ = true;
        eof_ = false;
    } else {
        bof_ = eof_ = false;
    }
    pos_ = target;
    doScrollEvents(old);
    return pos_ - old;
}

int TDataSet::RecNo() const
{
    if (!Active() || pos_ < 0)
        return 0;
    return pos_ + 1;
}

void TDataSet::setRecNo(int recNo)
{
    checkActive();
    if (recNo < 1)
        recNo = 1;
    MoveBy(recNo - 1 - pos_);
}

int TDataSet::RecordCount() const
{
    return Active() ? int(view_.size()) : 0;
}

bool TDataSet::IsEmpty() const
{
    return !Active() || (view_.empty() && state_ != dsInsert);
}

int TDataSet::FetchMore(int count)
{
    if (!Active() || !CanFetchMore())
        return 0;
    const int first = int(view_.size());
    const int n = doFetch(std::max(1, count));
    if (int(view_.size()) > first)
        rowsFetched(first);
    return n;
}

void TDataSet::FetchAll()
{
    while (CanFetchMore())
        if (FetchMore(1000) == 0)
            break;
}

void TDataSet::appendFetched(std::uint32_t id)
{
    natural_->push_back(id);
    if (rowVisible(id)) {
        if (!sortKeys_.empty()) {
            auto it = std::upper_bound(view_.begin(), view_.end(), id,
                                       [this](std::uint32_t a, std::uint32_t b) { return lessRec(a, b); });
            const int row = int(it - view_.begin());
            view_.insert(it, id);
            if (pos_ >= row)
                ++pos_;
        } else {
            view_.push_back(id);
        }
        if (pos_ < 0) {
            pos_ = 0;
            eof_ = false;
        }
    }
    seenVersion_ = store_->version();
}

void TDataSet::rowsFetched(int firstRow)
{
    notify(sortKeys_.empty() ? DataEvent::RowsFetched : DataEvent::DataSetChanged, firstRow);
}

// --- editing ---------------------------------------------------------------------------------

void TDataSet::CheckBrowseMode()
{
    if (state_ == dsSetKey)
        setKeyState(nullptr);
    if (state_ == dsEdit || state_ == dsInsert) {
        if (modified_)
            Post();
        else
            Cancel();
    }
}

void TDataSet::beginEditing(TDataSetState st, bool append)
{
    edit_.init(store_->layout);
    modified_ = false;
    appending_ = append;
    insertRow_ = append ? int(view_.size()) : std::max(0, pos_);
    state_ = st;
    notify(DataEvent::StateChanged, pos_);
}

QString TDataSet::readOnlyMessage() const
{
    return QStringLiteral("Набор данных открыт только для чтения");
}

void TDataSet::checkCanModify() const
{
    if (!CanModify())
        throw EDatabaseError(readOnlyMessage());
}

void TDataSet::Refresh()
{
    checkActive();
    CheckBrowseMode();
    rebuildView(true);
    if (AfterRefresh)
        AfterRefresh(*this);
}

void TDataSet::insertRecord(bool append)
{
    checkActive();
    checkCanModify();
    CheckBrowseMode();
    if (BeforeInsert)
        BeforeInsert(*this);
    beginEditing(dsInsert, append);
    doInitNewRecord(edit_);
    if (OnNewRecord)
        OnNewRecord(*this);
    if (AfterInsert)
        AfterInsert(*this);
}

void TDataSet::Append()
{
    insertRecord(true);
}

void TDataSet::Insert()
{
    insertRecord(false);
}

void TDataSet::Edit()
{
    checkActive();
    if (state_ == dsEdit || state_ == dsInsert)
        return;
    checkCanModify();
    checkStoreVersion();
    if (view_.empty()) {
        Insert();
        return;
    }
    if (BeforeEdit)
        BeforeEdit(*this);
    edit_.loadFrom(store_->view(currentId()), store_->layout);
    modified_ = false;
    state_ = dsEdit;
    notify(DataEvent::StateChanged, pos_);
    if (AfterEdit)
        AfterEdit(*this);
}

void TDataSet::Post()
{
    checkActive();
    if (state_ == dsSetKey) {
        setKeyState(nullptr);
        return;
    }
    if (state_ != dsEdit && state_ != dsInsert)
        throw EDatabaseError(kNotEditing);
    if (BeforePost)
        BeforePost(*this);
    for (const auto &f : fields_)
        if (f->Required && f->FieldKind() == fkData && edit_.isNull(f->slot()))
            throw EDatabaseError(QStringLiteral("Поле '%1' должно иметь значение").arg(f->DisplayName()));
    const bool inserting = state_ == dsInsert;
    std::optional<RecordView> old;
    if (!inserting)
        old = store_->view(currentId());
    doBeforePost(edit_, inserting, old ? &*old : nullptr);
    char *block = edit_.encode(store_->layout);
    if (inserting) {
        // The natural order follows where the row was inserted.
        std::vector<std::uint32_t> &nat = *natural_;
        size_t natPos = nat.size();
        if (!appending_ && insertRow_ >= 0 && size_t(insertRow_) < view_.size()) {
            auto it = std::find(nat.begin(), nat.end(), view_[size_t(insertRow_)]);
            natPos = size_t(it - nat.begin());
        }
        const std::uint32_t id = store_->add(block);
        nat.insert(nat.begin() + std::ptrdiff_t(natPos), id);
        doRecordChange(Change::Insert, id, nullptr);
        state_ = dsBrowse;
        modified_ = false;
        // An appended record goes after the rows fetched meanwhile too.
        placeInView(id, appending_ ? int(view_.size()) : insertRow_);
        bof_ = eof_ = false;
        seenVersion_ = store_->version();
        notify(DataEvent::RowInserted, pos_);
    } else {
        const std::uint32_t id = currentId();
        const int oldRow = pos_;
        {
            const RecordView before = store_->view(id);
            doRecordChange(Change::Modify, id, &before);
        }
        store_->replace(id, block);
        view_.erase(view_.begin() + oldRow);
        state_ = dsBrowse;
        modified_ = false;
        placeInView(id, oldRow);
        seenVersion_ = store_->version();
        const bool stillThere = pos_ < int(view_.size()) && pos_ >= 0 && view_[size_t(pos_)] == id;
        if (stillThere && pos_ == oldRow)
            notify(DataEvent::RecordChanged, pos_);
        else
            notify(DataEvent::DataSetChanged, pos_);
    }
    notify(DataEvent::StateChanged, pos_);
    if (AfterPost)
        AfterPost(*this);
}

void TDataSet::Cancel()
{
    if (state_ == dsSetKey) {
        setKeyState(nullptr);
        return;
    }
    if (state_ != dsEdit && state_ != dsInsert)
        return;
    if (BeforeCancel)
        BeforeCancel(*this);
    const bool wasEdit = state_ == dsEdit;
    state_ = dsBrowse;
    modified_ = false;
    edit_.init({});
    if (wasEdit)
        notify(DataEvent::RecordChanged, pos_);
    notify(DataEvent::StateChanged, pos_);
    if (AfterCancel)
        AfterCancel(*this);
}

void TDataSet::Delete()
{
    checkActive();
    if (state_ == dsInsert) {
        Cancel();
        return;
    }
    if (view_.empty())
        throw EDatabaseError(QStringLiteral("Невозможно выполнить операцию над пустым набором данных"));
    checkCanModify();
    if (state_ == dsEdit) {
        state_ = dsBrowse;
        modified_ = false;
    }
    checkStoreVersion();
    if (BeforeDelete)
        BeforeDelete(*this);
    doBeforeDelete(store_->view(currentId()));
    const int row = pos_;
    {
        const RecordView before = store_->view(currentId());
        doRecordChange(Change::Delete, currentId(), &before);
    }
    notify(DataEvent::RowRemoving, row);
    dropCurrentRow();
    notify(DataEvent::RowRemoved, row);
    if (AfterDelete)
        AfterDelete(*this);
    if (AfterScroll)
        AfterScroll(*this);
}

void TDataSet::dropCurrentRow()
{
    const std::uint32_t id = currentId();
    std::vector<std::uint32_t> &nat = *natural_;
    auto it = std::find(nat.begin(), nat.end(), id);
    if (it != nat.end())
        nat.erase(it);
    store_->remove(id);
    view_.erase(view_.begin() + pos_);
    if (pos_ >= int(view_.size()))
        pos_ = int(view_.size()) - 1;
    if (view_.empty())
        bof_ = eof_ = true;
    seenVersion_ = store_->version();
}

size_t TDataSet::naturalPosition(std::uint32_t id) const
{
    const auto &nat = *natural_;
    return size_t(std::find(nat.begin(), nat.end(), id) - nat.begin());
}

std::uint32_t TDataSet::restoreRecord(std::uint32_t id, char *block, size_t naturalPos)
{
    std::uint32_t newId;
    if (store_->alive(id)) {
        store_->replace(id, block);
        newId = id;
    } else {
        newId = store_->add(block);
        auto &nat = *natural_;
        nat.insert(nat.begin() + std::ptrdiff_t(std::min(naturalPos, nat.size())), newId);
    }
    rebuildView(true);
    return newId;
}

void TDataSet::removeRecord(std::uint32_t id)
{
    auto &nat = *natural_;
    const auto it = std::find(nat.begin(), nat.end(), id);
    if (it != nat.end())
        nat.erase(it);
    store_->remove(id);
    rebuildView(true);
}

void TDataSet::replaceCurrentRecord(char *block)
{
    const std::uint32_t id = currentId();
    const int oldRow = pos_;
    store_->replace(id, block);
    view_.erase(view_.begin() + oldRow);
    placeInView(id, oldRow);
    seenVersion_ = store_->version();
    notify(pos_ == oldRow ? DataEvent::RecordChanged : DataEvent::DataSetChanged, pos_);
}

int TDataSet::insertRecordAt(char *block)
{
    const std::uint32_t id = store_->add(block);
    std::vector<std::uint32_t> &nat = *natural_;
    size_t natPos = nat.size();
    if (pos_ >= 0 && size_t(pos_) < view_.size()) {
        auto it = std::find(nat.begin(), nat.end(), view_[size_t(pos_)]);
        natPos = size_t(it - nat.begin());
    }
    nat.insert(nat.begin() + std::ptrdiff_t(natPos), id);
    placeInView(id, std::max(0, pos_));
    bof_ = eof_ = view_.empty();
    seenVersion_ = store_->version();
    notify(DataEvent::RowInserted, pos_);
    return pos_;
}

// --- bookmarks -------------------------------------------------------------------------------

TBookmark TDataSet::GetBookmark() const
{
    if (!Active() || pos_ < 0 || size_t(pos_) >= view_.size())
        return {};
    return rowBookmark(pos_);
}

bool TDataSet::BookmarkValid(const TBookmark &b) const
{
    return Active() && !b.isNull() && store_->alive(std::uint32_t(b.id))
           && store_->serial(std::uint32_t(b.id)) == b.serial;
}

void TDataSet::GotoBookmark(const TBookmark &b)
{
    checkActive();
    CheckBrowseMode();
    checkStoreVersion();
    const int row = rowOfBookmark(b);
    if (row < 0)
        throw EDatabaseError(QStringLiteral("Запись не найдена"));
    if (BeforeScroll)
        BeforeScroll(*this);
    const int old = pos_;
    pos_ = row;
    bof_ = eof_ = false;
    doScrollEvents(old);
}

// --- searching -------------------------------------------------------------------------------

namespace {

struct KeySpec
{
    std::vector<const TField *> fields;
    EditBuffer key;
    bool ok = true;
};

KeySpec makeKey(const TDataSet &ds, const std::vector<const TField *> &fields, const Variant &keyValues)
{
    KeySpec k;
    k.fields = fields;
    if (k.fields.empty())
        throw EDatabaseError(QStringLiteral("Не указаны поля для поиска"));
    k.key.init(ds.layout());
    std::vector<Variant> vals;
    if (keyValues.isArray()) {
        const kw::VarArray &a = keyValues.array();
        for (int i = a.lowBound(); i <= a.highBound(); ++i)
            vals.push_back(a.at(i));
    } else {
        vals.push_back(keyValues);
    }
    if (vals.size() < k.fields.size())
        throw EDatabaseError(QStringLiteral("Число значений не совпадает с числом полей поиска"));
    for (size_t i = 0; i < k.fields.size(); ++i)
        if (!setCellFromVariant(k.key, *k.fields[i], vals[i]))
            k.ok = false;
    return k;
}

std::vector<const TField *> fieldsByName(const TDataSet &ds, const QString &keyFields)
{
    std::vector<const TField *> fields;
    for (const QString &n : kwSplitFieldNames(keyFields))
        fields.push_back(&ds.FieldByName(n));
    return fields;
}

// Whether the sort order's leading keys are exactly the search fields (with the same case
// rule), so that matching rows are neighbours and a binary search finds the first.
bool orderServes(const std::vector<SortKey> &sortKeys, const KeySpec &k, TLocateOptions options)
{
    if (sortKeys.size() < k.fields.size())
        return false;
    for (size_t i = 0; i < k.fields.size(); ++i) {
        const SortKey &sk = sortKeys[i];
        const bool text = sk.storage == Storage::Text;
        if (sk.slot != k.fields[i]->slot() || (text && sk.caseInsensitive != bool(options & loCaseInsensitive))
            || (text && (options & loPartialKey) && sk.descending))
            return false;
    }
    return true;
}

bool rowMatches(const KeySpec &k, const CellSource &rec, TLocateOptions options)
{
    const bool ci = options & loCaseInsensitive;
    for (size_t i = 0; i < k.fields.size(); ++i) {
        const TField &f = *k.fields[i];
        const int s = f.slot();
        const Storage st = storageOf(f.DataType());
        if (st == Storage::Text && (options & loPartialKey) && !k.key.isNull(s)) {
            if (rec.isNull(s))
                return false;
            if (!rec.textAt(s).startsWith(k.key.textAt(s), ci ? Qt::CaseInsensitive : Qt::CaseSensitive))
                return false;
            continue;
        }
        if (compareCells(st, rec, s, k.key, s, ci) != 0)
            return false;
    }
    return true;
}

}  // namespace

bool TDataSet::Locate(const QString &keyFields, const Variant &keyValues, TLocateOptions options)
{
    checkActive();
    return LocateFields(fieldsByName(*this, keyFields), keyValues, options);
}

bool TDataSet::LocateFields(const std::vector<const TField *> &keyFields, const Variant &keyValues,
                            TLocateOptions options)
{
    checkActive();
    CheckBrowseMode();
    checkStoreVersion();
    KeySpec k = makeKey(*this, keyFields, keyValues);
    if (!k.ok)
        return false;
    const bool sorted = orderServes(sortKeys_, k, options);
    int found = -1;
    if (sorted) {
        FetchAll();
        const int row = lowerBound(k.key, int(k.fields.size()), options & loPartialKey);
        if (row < int(view_.size()) && rowMatches(k, store_->view(view_[size_t(row)]), options))
            found = row;
    } else {
        // Rows not fetched yet are read only as far as the search needs them.
        for (size_t r = 0;; ++r) {
            while (r >= view_.size() && CanFetchMore())
                if (FetchMore(1000) == 0)
                    break;
            if (r >= view_.size())
                break;
            if (rowMatches(k, store_->view(view_[r]), options)) {
                found = int(r);
                break;
            }
        }
    }
    if (found < 0)
        return false;
    if (BeforeScroll)
        BeforeScroll(*this);
    const int old = pos_;
    pos_ = found;
    bof_ = eof_ = false;
    doScrollEvents(old);
    return true;
}

bool TDataSet::LocateNext(const QString &keyFields, const Variant &keyValues, TLocateOptions options)
{
    checkActive();
    CheckBrowseMode();
    checkStoreVersion();
    KeySpec k = makeKey(*this, fieldsByName(*this, keyFields), keyValues);
    if (!k.ok)
        return false;
    // In an order led by the search fields the matches are neighbours: the next one is the
    // first match after the cursor or the row right after it.
    if (orderServes(sortKeys_, k, options)) {
        FetchAll();
        int row = lowerBound(k.key, int(k.fields.size()), options & loPartialKey);
        if (row <= pos_)
            row = pos_ + 1;
        if (row >= int(view_.size()) || !rowMatches(k, store_->view(view_[size_t(row)]), options))
            return false;
        if (BeforeScroll)
            BeforeScroll(*this);
        const int old = pos_;
        pos_ = row;
        bof_ = eof_ = false;
        doScrollEvents(old);
        return true;
    }
    for (size_t r = size_t(pos_ + 1);; ++r) {
        while (r >= view_.size() && CanFetchMore())
            if (FetchMore(1000) == 0)
                break;
        if (r >= view_.size())
            return false;
        if (rowMatches(k, store_->view(view_[r]), options)) {
            if (BeforeScroll)
                BeforeScroll(*this);
            const int old = pos_;
            pos_ = int(r);
            bof_ = eof_ = false;
            doScrollEvents(old);
            return true;
        }
    }
}

Variant TDataSet::Lookup(const QString &keyFields, const Variant &keyValues, const QString &resultFields)
{
    checkActive();
    KeySpec k = makeKey(*this, fieldsByName(*this, keyFields), keyValues);
    const QStringList names = kwSplitFieldNames(resultFields);
    std::vector<const TField *> res;
    for (const QString &n : names)
        res.push_back(&FieldByName(n));
    if (!k.ok)
        return Variant::null();
    FetchAll();
    for (size_t r = 0; r < view_.size(); ++r) {
        const RecordView rec = store_->view(view_[r]);
        if (!rowMatches(k, rec, 0))
            continue;
        if (res.size() == 1)
            return res[0]->valueIn(rec);
        kw::VarArray a(0, int(res.size()) - 1);
        for (size_t i = 0; i < res.size(); ++i)
            a.at(int(i)) = res[i]->valueIn(rec);
        return Variant(std::move(a));
    }
    return Variant::null();
}

// --- filter ----------------------------------------------------------------------------------

void TDataSet::setFilter(const QString &text)
{
    if (text == filterText_)
        return;
    std::unique_ptr<FilterExpression> expr;
    if (!text.trimmed().isEmpty()) {
        expr = std::make_unique<FilterExpression>(text, filterOptions_);
        if (Active())
            expr->bind(*this);
    }
    filterText_ = text;
    filterExpr_ = std::move(expr);
    if (Active() && filtered_) {
        CheckBrowseMode();
        rebuildView(false);
        pos_ = view_.empty() ? -1 : 0;
        bof_ = true;
        eof_ = view_.empty();
    }
}

void TDataSet::setFiltered(bool on)
{
    if (on == filtered_)
        return;
    if (Active()) {
        CheckBrowseMode();
        if (on && filterExpr_)
            filterExpr_->bind(*this);
    }
    filtered_ = on;
    if (Active()) {
        rebuildView(false);
        pos_ = view_.empty() ? -1 : 0;
        bof_ = true;
        eof_ = view_.empty();
    }
}

void TDataSet::setFilterOptions(TFilterOptions o)
{
    filterOptions_ = o;
    if (!filterText_.trimmed().isEmpty()) {
        filterExpr_ = std::make_unique<FilterExpression>(filterText_, filterOptions_);
        if (Active())
            filterExpr_->bind(*this);
        if (Active() && filtered_)
            rebuildView(false);
    }
}

void TDataSet::Refilter()
{
    if (Active() && filtered_)
        rebuildView(true);
}

// --- controls and observers ------------------------------------------------------------------

void TDataSet::DisableControls()
{
    ++disableCount_;
}

void TDataSet::EnableControls()
{
    if (disableCount_ == 0)
        return;
    if (--disableCount_ == 0 && pendingChange_) {
        pendingChange_ = false;
        // Opened, closed or given new fields meanwhile: the observers rebuild their columns.
        const DataEvent ev = pendingLayout_ ? DataEvent::LayoutChanged : DataEvent::DataSetChanged;
        pendingLayout_ = false;
        notify(ev, pos_);
    }
}

void TDataSet::addObserver(TDataSetObserver *o)
{
    if (std::find(observers_.begin(), observers_.end(), o) == observers_.end())
        observers_.push_back(o);
}

void TDataSet::removeObserver(TDataSetObserver *o)
{
    observers_.erase(std::remove(observers_.begin(), observers_.end(), o), observers_.end());
}

void TDataSet::notify(DataEvent ev, int row)
{
    if (disableCount_ > 0) {
        pendingChange_ = true;
        pendingLayout_ = pendingLayout_ || ev == DataEvent::LayoutChanged;
        return;
    }
    const std::vector<TDataSetObserver *> copy = observers_;
    for (TDataSetObserver *o : copy)
        if (std::find(observers_.begin(), observers_.end(), o) != observers_.end())
            o->dataSetEvent(*this, ev, row);
}
