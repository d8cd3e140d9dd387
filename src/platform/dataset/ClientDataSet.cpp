#include "platform/dataset/ClientDataSet.h"

#include "platform/os/WriteFiles.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdlib>
#include <cstring>

using namespace kw::ds;

namespace {

char *copyBlock(const char *p)
{
    std::uint32_t size;
    std::memcpy(&size, p, 4);
    char *c = static_cast<char *>(std::malloc(size));
    if (!c)
        throw std::bad_alloc();
    std::memcpy(c, p, size);
    return c;
}

}  // namespace

TClientDataSet::TClientDataSet() = default;
TClientDataSet::~TClientDataSet() = default;

void TClientDataSet::doOpen()
{
    if (pending_) {
        std::unique_ptr<PacketData> pd = std::move(pending_);
        if (!HasPersistentFields()) {
            FieldDefs.Clear();
            for (const PacketColumn &c : pd->columns) {
                TFieldDef &d = FieldDefs.Add(c.name, c.type, c.size, c.required);
                d.Precision = c.precision;
            }
        }
        adoptStore(pd->store, std::move(pd->order));
        bindFields();
    } else if (cloneSource_) {
        FieldDefs.Clear();
        for (int i = 0; i < cloneSource_->FieldCount(); ++i) {
            const TField *f = cloneSource_->Fields(i);
            TFieldDef &d = FieldDefs.Add(f->FieldName(), f->DataType(), f->Size(), f->Required);
            d.Precision = f->Precision();
        }
        shareStore(*cloneSource_);
        bindFields();
    } else if (created_) {
        adoptStore(std::make_shared<RecordStore>(), {});
        bindFields();
    } else if (!FileName.isEmpty()) {
        QFile f(FileName);
        if (!f.open(QIODevice::ReadOnly))
            throw EDatabaseError(QStringLiteral("Не удалось открыть файл таблицы \"%1\": %2")
                                     .arg(FileName, f.errorString()));
        PacketData pd = readDataPacket(f, FileName);
        FieldDefs.Clear();
        if (HasPersistentFields())
            ClearFields();
        for (const PacketColumn &c : pd.columns) {
            TFieldDef &d = FieldDefs.Add(c.name, c.type, c.size, c.required);
            d.Precision = c.precision;
        }
        adoptStore(pd.store, std::move(pd.order));
        bindFields();
    } else {
        throw EDatabaseError(Name.isEmpty() ? QStringLiteral("Набор данных не создан и не загружен из файла")
                                            : QStringLiteral("Набор данных %1 не создан и не загружен из файла").arg(Name));
    }
    applyIndex();
}

void TClientDataSet::doClose()
{
    created_ = false;
    log_.clear();
}

void TClientDataSet::doRecordChange(Change kind, std::uint32_t id, const RecordView *before)
{
    if (!LogChanges)
        return;
    LogEntry e;
    e.kind = kind;
    e.id = id;
    e.serial = store().serial(id);
    if (before) {
        e.before.reset(copyBlock(before->data()));
        if (kind == Change::Delete)
            e.naturalPos = naturalPosition(id);
    }
    log_.push_back(std::move(e));
}

bool TClientDataSet::UndoLastChange(bool FollowChange)
{
    checkActive();
    Cancel();
    if (log_.empty())
        return false;
    LogEntry e = std::move(log_.back());
    log_.pop_back();
    const bool same = store().alive(e.id) && store().serial(e.id) == e.serial;
    std::uint32_t restored = e.id;
    switch (e.kind) {
    case Change::Insert:
        if (same)
            removeRecord(e.id);
        return true;
    case Change::Modify:
        if (!same)
            return true;
        restoreRecord(e.id, e.before.release(), 0);
        break;
    case Change::Delete:
        restored = restoreRecord(std::uint32_t(-1), e.before.release(), e.naturalPos);
        // Older entries of that record follow it to its new id.
        for (LogEntry &o : log_)
            if (o.id == e.id && o.serial == e.serial) {
                o.id = restored;
                o.serial = store().serial(restored);
            }
        break;
    }
    if (FollowChange) {
        const int row = rowOfBookmark({std::int64_t(restored), store().serial(restored)});
        if (row >= 0)
            gotoRow(row);
    }
    return true;
}

void TClientDataSet::RevertRecord()
{
    checkActive();
    Cancel();
    if (RecordCount() == 0)
        return;
    const std::uint32_t id = currentId();
    const std::uint32_t serial = store().serial(id);
    bool inserted = false;
    const LogEntry *first = nullptr;
    for (const LogEntry &e : log_)
        if (e.id == id && e.serial == serial) {
            if (e.kind == Change::Insert)
                inserted = true;
            else if (e.kind == Change::Modify && !first)
                first = &e;
        }
    char *original = (!inserted && first) ? copyBlock(first->before.get()) : nullptr;
    std::erase_if(log_, [&](const LogEntry &e) { return e.id == id && e.serial == serial; });
    if (inserted)
        removeRecord(id);
    else if (original)
        restoreRecord(id, original, 0);
}

void TClientDataSet::AddIndex(const QString &name, const QString &fields, TIndexOptions options,
                              const QString &descFields, const QString &caseInsFields)
{
    if (options & ixExpression)
        throw EDatabaseError(QStringLiteral("Индексы по выражению не поддерживаются"));
    options &= ixPrimary | ixUnique | ixDescending | ixCaseInsensitive | ixNonMaintained;
    TIndexDef probe{name, fields, options, descFields, caseInsFields, QString()};
    if (Active() && (options & (ixPrimary | ixUnique)))
        checkUniqueIndex(probe);
    TIndexedDataSet::AddIndex(name, fields, options, descFields, caseInsFields);
}

bool TClientDataSet::duplicateKey(const TIndexDef &d, const CellSource &rec, std::int64_t self) const
{
    const std::vector<SortKey> keys = keysFor(d.Fields, d.DescFields, d.CaseInsFields, false,
                                              d.Options & ixCaseInsensitive);
    const RecordStore &st = store();
    for (std::uint32_t id : const_cast<TClientDataSet *>(this)->naturalOrder()) {
        if (std::int64_t(id) == self || !st.alive(id))
            continue;
        const RecordView other = st.view(id);
        bool same = true;
        for (const SortKey &k : keys)
            if (compareCells(k.storage, rec, k.slot, other, k.slot, k.caseInsensitive) != 0) {
                same = false;
                break;
            }
        if (same)
            return true;
    }
    return false;
}

void TClientDataSet::checkUniqueIndex(const TIndexDef &d) const
{
    const std::vector<SortKey> keys = keysFor(d.Fields, d.DescFields, d.CaseInsFields, false,
                                              d.Options & ixCaseInsensitive);
    const RecordStore &st = store();
    std::vector<std::uint32_t> ids;
    for (std::uint32_t id : const_cast<TClientDataSet *>(this)->naturalOrder())
        if (st.alive(id))
            ids.push_back(id);
    auto compare = [&](std::uint32_t a, std::uint32_t b) {
        const RecordView ra = st.view(a), rb = st.view(b);
        for (const SortKey &k : keys)
            if (const int c = compareCells(k.storage, ra, k.slot, rb, k.slot, k.caseInsensitive))
                return c;
        return 0;
    };
    std::sort(ids.begin(), ids.end(), [&](std::uint32_t a, std::uint32_t b) { return compare(a, b) < 0; });
    for (size_t i = 1; i < ids.size(); ++i)
        if (compare(ids[i - 1], ids[i]) == 0)
            throw EDatabaseError(QStringLiteral("Нарушение уникальности ключа индекса '%1'").arg(d.Name));
}

void TClientDataSet::doBeforePost(EditBuffer &buf, bool inserting, const CellSource *)
{
    const std::int64_t self = inserting ? -1 : std::int64_t(currentId());
    for (const TIndexDef &d : indexDefs_)
        if ((d.Options & (ixPrimary | ixUnique)) && duplicateKey(d, buf, self))
            throw EDatabaseError(QStringLiteral("Нарушение уникальности ключа индекса '%1'").arg(d.Name));
}

void TClientDataSet::CancelUpdates()
{
    while (!log_.empty())
        UndoLastChange(false);
}

void TClientDataSet::CreateDataSet()
{
    Close();
    if (!HasPersistentFields() && FieldDefs.Count() == 0)
        throw EDatabaseError(QStringLiteral("Не заданы поля набора данных"));
    for (const TFieldDef &d : FieldDefs)
        if (storageOf(d.DataType) == Storage::None)
            throw EDatabaseError(QStringLiteral("Тип поля '%1' (%2) не поддерживается")
                                     .arg(d.Name, fieldTypeName(d.DataType)));
    created_ = true;
    Open();
    created_ = true;
}

void TClientDataSet::EmptyDataSet()
{
    checkActive();
    Cancel();
    log_.clear();
    store().clear();
    naturalOrder().clear();
    resetCursorAfterLoad();
}

// --- clones and copies -----------------------------------------------------------------------

void TClientDataSet::CloneCursor(TClientDataSet &source, bool reset, bool keepSettings)
{
    if (!source.Active())
        throw EDatabaseError(QStringLiteral("Нельзя создать копию курсора закрытого набора данных"));
    source.CheckBrowseMode();
    Close();
    if (HasPersistentFields())
        ClearFields();
    if (reset) {
        indexFieldNames_.clear();
        indexName_.clear();
        indexDefs_.clear();
        setFiltered(false);
        setFilter(QString());
    } else if (!keepSettings) {
        indexFieldNames_ = source.indexFieldNames_;
        indexName_ = source.indexName_;
        indexDefs_ = source.indexDefs_;
        setFilterOptions(source.FilterOptions());
        setFilter(source.Filter());
        setFiltered(source.Filtered());
    }
    cloneSource_ = &source;
    try {
        Open();
    } catch (...) {
        cloneSource_ = nullptr;
        throw;
    }
    cloneSource_ = nullptr;
}

void TClientDataSet::adoptPacket(PacketData &&pd)
{
    Close();
    pending_ = std::make_unique<PacketData>(std::move(pd));
    try {
        Open();
    } catch (...) {
        pending_.reset();
        throw;
    }
}

void TClientDataSet::CopyDataFrom(TClientDataSet &source)
{
    if (!source.Active())
        throw EDatabaseError(QStringLiteral("Набор данных-источник закрыт"));
    source.CheckBrowseMode();
    PacketData pd;
    pd.columns = source.columns();
    pd.store = std::make_shared<RecordStore>();
    pd.store->layout = source.layout();
    const RecordStore &src = source.store();
    const std::vector<std::uint32_t> &order = source.naturalOrder();
    pd.store->reserve(order.size());
    pd.order.reserve(order.size());
    for (std::uint32_t id : order)
        if (src.alive(id))
            pd.order.push_back(pd.store->add(copyBlock(src.view(id).data())));
    if (&source == this)
        return;
    if (HasPersistentFields())
        ClearFields();
    adoptPacket(std::move(pd));
}

void TClientDataSet::LoadFromDataSet(TDataSet &source)
{
    if (&source == this)
        return;
    const bool wasActive = source.Active();
    if (!wasActive)
        source.Open();
    struct Restore
    {
        TDataSet &ds;
        bool active;
        ~Restore()
        {
            if (!active) {
                try {
                    ds.Close();
                } catch (...) {
                }
            }
        }
    } restore{source, wasActive};
    source.CheckBrowseMode();
    source.FetchAll();

    PacketData pd;
    std::vector<const TField *> from;  // source field of each destination field
    if (HasPersistentFields()) {
        for (int i = 0; i < FieldCount(); ++i) {
            const TField *d = Fields(i);
            pd.columns.push_back({d->FieldName(), d->DataType(), d->Size(), d->Precision(), d->Required});
            from.push_back(source.FindField(d->FieldName()));
        }
    } else {
        for (int i = 0; i < source.FieldCount(); ++i) {
            const TField *s = source.Fields(i);
            if (storageOf(s->DataType()) == Storage::None)
                continue;
            pd.columns.push_back({s->FieldName(), s->DataType(), s->Size(), s->Precision(), false});
            from.push_back(s);
        }
    }
    pd.store = std::make_shared<RecordStore>();
    for (const PacketColumn &c : pd.columns)
        pd.store->layout.push_back(storageOf(c.type));
    RecordWriter w(int(pd.columns.size()));
    const int rows = source.rowCount();
    pd.store->reserve(size_t(rows));
    for (int r = 0; r < rows; ++r) {
        const RowRef rowRef = source.rowSource(r);
        const CellSource *rec = &rowRef;
        w.reset(int(pd.columns.size()));
        for (size_t i = 0; i < pd.columns.size(); ++i) {
            const TField *s = from[i];
            if (!s) {
                w.setNull(int(i));
                continue;
            }
            const Storage st = pd.store->layout[i];
            if (storageOf(s->DataType()) == st) {
                w.copyCell(int(i), st, *rec, s->slot());
            } else {
                // Different kinds: convert through the value.
                const Variant v = s->valueIn(*rec);
                if (v.isEmptyOrNull()) {
                    w.setNull(int(i));
                } else {
                    try {
                        switch (st) {
                        case Storage::Int:
                            w.setInt(int(i), pd.columns[i].type == ftBoolean ? (v.toBool() ? 1 : 0)
                                                                             : v.toInt64());
                            break;
                        case Storage::Float:
                            w.setFloat(int(i), v.toDouble());
                            break;
                        case Storage::Money:
                            w.setInt(int(i), v.toCurrency().raw());
                            break;
                        case Storage::Date:
                            w.setFloat(int(i), v.toDateTime().value());
                            break;
                        case Storage::Text:
                            w.setText(int(i), v.toString());
                            break;
                        case Storage::Bytes: {
                            const QByteArray b = v.toString().toLatin1();
                            w.setBytes(int(i), b.constData(), b.size());
                            break;
                        }
                        case Storage::None:
                            w.setNull(int(i));
                            break;
                        }
                    } catch (const kw::Exception &e) {
                        throw EDatabaseError(QStringLiteral("Значение поля '%1' не подходит к его типу: %2")
                                                 .arg(pd.columns[i].name, e.message()));
                    }
                }
            }
        }
        pd.order.push_back(pd.store->add(w.finish()));
    }
    adoptPacket(std::move(pd));
}

// --- files -----------------------------------------------------------------------------------

std::vector<PacketColumn> TClientDataSet::columns() const
{
    std::vector<PacketColumn> cols;
    for (int i = 0; i < FieldCount(); ++i) {
        const TField *f = Fields(i);
        cols.push_back({f->FieldName(), f->DataType(), f->Size(), f->Precision(), f->Required});
    }
    return cols;
}

void TClientDataSet::SaveToStream(QIODevice &stream, TDataPacketFormat)
{
    checkActive();
    CheckBrowseMode();
    writeDataPacket(stream, columns(), store(), naturalOrder());
}

void TClientDataSet::SaveToFile(const QString &fileName, TDataPacketFormat format)
{
    const QString name = fileName.isEmpty() ? FileName : fileName;
    if (name.isEmpty())
        throw EDatabaseError(QStringLiteral("Не задано имя файла таблицы"));
    TSaveFile f(name);
    if (!f.open(QIODevice::WriteOnly))
        throw EDatabaseError(QStringLiteral("Не удалось создать файл таблицы \"%1\": %2")
                                 .arg(name, f.errorString()));
    SaveToStream(f, format);
    if (!f.commit())
        throw EDatabaseError(QStringLiteral("Не удалось записать файл таблицы \"%1\": %2")
                                 .arg(name, f.errorString()));
}

void TClientDataSet::LoadFromStream(QIODevice &stream, const QString &sourceName)
{
    PacketData pd = readDataPacket(stream, sourceName.isEmpty() ? QStringLiteral("поток") : sourceName);
    if (HasPersistentFields()) {
        Close();
        ClearFields();
    }
    adoptPacket(std::move(pd));
}

void TClientDataSet::LoadFromFile(const QString &fileName)
{
    const QString name = fileName.isEmpty() ? FileName : fileName;
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly))
        throw EDatabaseError(QStringLiteral("Не удалось открыть файл таблицы \"%1\": %2")
                                 .arg(name, f.errorString()));
    LoadFromStream(f, name);
}

QByteArray TClientDataSet::XMLData()
{
    QBuffer b;
    b.open(QIODevice::WriteOnly);
    SaveToStream(b);
    return b.data();
}

void TClientDataSet::setXMLData(const QByteArray &packet)
{
    QByteArray copy = packet;
    QBuffer b(&copy);
    b.open(QIODevice::ReadOnly);
    LoadFromStream(b);
}
