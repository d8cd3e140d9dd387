/*
 * Runs a local SQL statement on one table and serves the rows as a dataset, and copies rows from a
 * dataset into a table. Opening a query compiles the text, runs the select on a private table and
 * takes the result into the query's own store. A live result keeps that table open, with maps from
 * result fields to table fields and from record ids to bookmarks. Posts and deletes reach the
 * table through these maps, and doRecordChange then updates the bookmarks.
 */
#include "platform/tables/Query.h"

#include "platform/tables/LocalSql.h"
#include "platform/tables/Session.h"
#include "platform/tables/Table.h"

#include <algorithm>

using kw::Variant;
using kw::ds::Storage;
using kw::ds::storageOf;

// --- parameters -------------------------------------------------------------------------------

TParam *TParams::FindParam(const QString &name)
{
    for (TParam &p : items_)
        if (p.Name.compare(name, Qt::CaseInsensitive) == 0)
            return &p;
    return nullptr;
}

TParam &TParams::ParamByName(const QString &name)
{
    TParam *p = FindParam(name);
    if (!p)
        throw EDatabaseError(QStringLiteral("Параметр '%1' не найден").arg(name));
    return *p;
}

void TParams::setValue(const QString &name, const Variant &value)
{
    bool found = false;
    // The loop goes on after a match because a name used twice in the statement has two entries:
    // with "A = :x OR B = :x" both must get the value.
    for (TParam &p : items_)
        if (p.Name.compare(name, Qt::CaseInsensitive) == 0) {
            p.Value = value;
            found = true;
        }
    if (!found)
        throw EDatabaseError(QStringLiteral("Параметр '%1' не найден").arg(name));
}

// --- query ------------------------------------------------------------------------------------

namespace {

std::vector<TQuery *> &openQueries()
{
    static std::vector<TQuery *> list;
    return list;
}

void forget(TQuery *q)
{
    auto &list = openQueries();
    list.erase(std::remove(list.begin(), list.end(), q), list.end());
}

}  // namespace

std::vector<TQuery *> TQuery::OpenQueries()
{
    return openQueries();
}

TQuery::TQuery() = default;

TQuery::~TQuery()
{
    // Closing here, while the object is still a TQuery, lets virtual calls reach this class's
    // doClose. No exception may leave a destructor, and forget runs even after a failed close so
    // that the list keeps no dangling pointer.
    try {
        Close();
    } catch (...) {
    }
    forget(this);
}

// Values carry over by place and name together: going from ":a, :b" to ":a, :c" keeps a and leaves
// c empty, while ":b, :a" loses both. A rebuild replaces the whole vector, so a TParam reference
// taken before a change of SQL must not be used after the next call.
TParams &TQuery::Params()
{
    const QString text = SQL.join(QLatin1Char('\n'));
    if (text != paramsText_) {
        const QStringList names = kw::tables::localSqlParamNames(text);
        std::vector<TParam> fresh;
        for (qsizetype i = 0; i < names.size(); ++i) {
            TParam p;
            p.Name = names[i];
            // A parameter keeps its value when the one at its place had the same name.
            if (size_t(i) < params_.items_.size() &&
                params_.items_[size_t(i)].Name.compare(p.Name, Qt::CaseInsensitive) == 0)
                p.Value = params_.items_[size_t(i)].Value;
            fresh.push_back(p);
        }
        params_.items_ = std::move(fresh);
        paramsText_ = text;
    }
    return params_;
}

std::vector<Variant> TQuery::paramValues()
{
    std::vector<Variant> values;
    // Values go out in the order of the parameter list; one that was never filled is passed as
    // null.
    for (const TParam &p : Params().items_)
        values.push_back(p.Value.isEmpty() ? Variant::null() : p.Value);
    return values;
}

std::unique_ptr<kw::tables::LocalSqlStatement> TQuery::compile()
{
    const QString text = SQL.join(QLatin1Char('\n'));
    Params();
    return std::make_unique<kw::tables::LocalSqlStatement>(text);
}

TSession *TQuery::SessionObject() const
{
    TSession *s = FindSession(SessionName);
    if (!s)
        throw EDatabaseError(QStringLiteral("Сессия %1 не найдена").arg(SessionName));
    return s;
}

QString TQuery::TableNameOfStatement() const
{
    try {
        return kw::tables::LocalSqlStatement(SQL.join(QLatin1Char('\n'))).tableName();
    } catch (const EDatabaseError &) {
        return QString();
    }
}

std::unique_ptr<TTable> TQuery::openTable(const kw::tables::LocalSqlStatement &st)
{
    auto t = std::make_unique<TTable>();
    t->SessionName = SessionName;
    t->DatabaseName = DatabaseName;
    t->TableName = st.tableName();
    t->Open();
    return t;
}

void TQuery::doOpen()
{
    const std::unique_ptr<kw::tables::LocalSqlStatement> st = compile();
    if (st->kind() != kw::tables::LocalSqlStatement::Select)
        throw kw::tables::ELocalSqlError(QStringLiteral("Запрос не возвращает набор данных: выполните его командой"));
    std::unique_ptr<TTable> table = openTable(*st);
    kw::tables::LocalSqlStatement::Result res = st->select(*table, paramValues());
    FieldDefs.Clear();
    for (const TFieldDef &d : res.columns) {
        TFieldDef &n = FieldDefs.Add(d.Name, d.DataType, d.Size, false);
        n.Precision = d.Precision;
    }
    if (HasPersistentFields())
        ClearFields();
    bindFields();
    adoptStore(res.store, res.order);
    // Live needs three things: the caller asked for it, the select's rows are rows of the table,
    // and the table accepts changes. Otherwise the table is destroyed when doOpen returns.
    live_ = RequestLive && st->rowsAreTableRows() && table->CanModify();
    if (live_) {
        sourceField_ = res.sourceField;
        sourceRows_.assign(res.store->capacityIds(), TBookmark());
        // Each position in order holds a record id, and sourceRows runs parallel to it. With order
        // {2, 0}, the first bookmark goes to entry 2 and the second to entry 0.
        for (size_t i = 0; i < res.order.size(); ++i)
            sourceRows_[res.order[i]] = res.sourceRows[i];
        table_ = std::move(table);
    }
    // In a live result a column without a table field (negative index) cannot be edited. In other
    // results sourceField_ is empty and the && keeps it from being indexed; CanModify refuses
    // edits there.
    for (int i = 0; i < FieldCount(); ++i)
        Fields(i)->ReadOnly = live_ && sourceField_[size_t(i)] < 0;
    // Removing first keeps the query from being listed twice and puts it last, in opening order.
    forget(this);
    openQueries().push_back(this);
}

void TQuery::doClose()
{
    forget(this);
    live_ = false;
    sourceField_.clear();
    sourceRows_.clear();
    table_.reset();
}

bool TQuery::CanModify() const
{
    return Active() && !ReadOnly && live_;
}

QString TQuery::readOnlyMessage() const
{
    if (Active() && !live_)
        return QStringLiteral("Результат запроса только для чтения");
    return TDataSet::readOnlyMessage();
}

void TQuery::Refresh()
{
    checkActive();
    CheckBrowseMode();
    const int rec = RecNo();
    DisableControls();
    try {
        Close();
        Open();
        // The position is kept by row number, not by row identity: from row 5, a result that now
        // has 3 rows ends on row 3.
        if (rec > 1 && RecordCount() > 0)
            setRecNo(std::min(rec, RecordCount()));
    } catch (...) {
        EnableControls();
        throw;
    }
    EnableControls();
    if (AfterRefresh)
        AfterRefresh(*this);
}

namespace {

// Puts a table field's value into a cell of the edit buffer.
void putCell(kw::ds::EditBuffer &buf, int slot, Storage st, const TField &from)
{
    if (from.IsNull()) {
        buf.setNull(slot);
        return;
    }
    // The cell's storage picks the setter: a Boolean lands in an Int cell as 1 or 0, money as its
    // raw integer and a date as its floating-point value.
    switch (st) {
    case Storage::Int:
        buf.setInt(slot, from.DataType() == ftBoolean ? (from.AsBoolean() ? 1 : 0) : from.AsLargeInt());
        break;
    case Storage::Float: buf.setFloat(slot, from.AsFloat()); break;
    case Storage::Money: buf.setInt(slot, from.AsCurrency().raw()); break;
    case Storage::Date: buf.setFloat(slot, from.AsDateTime().value()); break;
    case Storage::Text: buf.setText(slot, from.AsString()); break;
    case Storage::Bytes: buf.setBytes(slot, from.AsBytes()); break;
    case Storage::None: buf.setNull(slot); break;
    }
}

}  // namespace

void TQuery::doBeforePost(kw::ds::EditBuffer &buf, bool inserting, const kw::ds::CellSource *old)
{
    Q_UNUSED(old);
    if (!live_ || !table_)
        throw EDatabaseError(readOnlyMessage());
    TTable &t = *table_;
    if (inserting) {
        t.Append();
    } else {
        const std::uint32_t id = currentId();
        if (id >= sourceRows_.size() || sourceRows_[id].isNull())
            throw EDatabaseError(QStringLiteral("Строка запроса не связана со строкой таблицы"));
        t.GotoBookmark(sourceRows_[id]);
        t.Edit();
    }
    try {
        for (int j = 0; j < FieldCount(); ++j) {
            const int src = sourceField_[size_t(j)];
            if (src < 0)
                continue;
            // On insert, null cells are skipped, so the table can fill them itself; on edit just
            // the changed cells are written, and one changed to null clears the table field.
            const bool write = inserting ? !buf.isNull(j) : buf.modified(j);
            if (!write)
                continue;
            TField *tf = t.Fields(src);
            if (buf.isNull(j))
                tf->Clear();
            else
                tf->setAsVariant(Fields(j)->valueIn(buf));
        }
        t.Post();
    } catch (...) {
        t.Cancel();
        throw;
    }
    // The row as the table keeps it (values the table filled or cut).
    for (int j = 0; j < FieldCount(); ++j) {
        const int src = sourceField_[size_t(j)];
        if (src >= 0)
            putCell(buf, j, layout()[size_t(j)], *t.Fields(src));
    }
    // An inserted record has no id at this point, so the bookmark waits here until doRecordChange
    // brings one.
    pendingRow_ = t.GetBookmark();
}

void TQuery::doRecordChange(Change kind, std::uint32_t id, const kw::ds::RecordView *before)
{
    Q_UNUSED(before);
    if (!live_)
        return;
    if (kind == Change::Insert) {
        // An id may lie past the end of the map: with 5 entries, id 7 grows it to 8, and the
        // unused entries 5 and 6 get default bookmarks.
        if (id >= sourceRows_.size())
            sourceRows_.resize(id + 1);
        sourceRows_[id] = pendingRow_;
    } else if (kind == Change::Modify) {
        if (id < sourceRows_.size() && !pendingRow_.isNull())
            sourceRows_[id] = pendingRow_;
    } else if (kind == Change::Delete) {
        if (id < sourceRows_.size())
            sourceRows_[id] = TBookmark();
    }
    pendingRow_ = TBookmark();
}

void TQuery::doBeforeDelete(const kw::ds::CellSource &rec)
{
    Q_UNUSED(rec);
    if (!live_ || !table_)
        throw EDatabaseError(readOnlyMessage());
    const std::uint32_t id = currentId();
    if (id >= sourceRows_.size() || sourceRows_[id].isNull())
        throw EDatabaseError(QStringLiteral("Строка запроса не связана со строкой таблицы"));
    table_->GotoBookmark(sourceRows_[id]);
    table_->Delete();
}

void TQuery::ExecSQL()
{
    CheckBrowseMode();
    const std::unique_ptr<kw::tables::LocalSqlStatement> st = compile();
    // Reset before the table is opened, so a failure there or in execute does not leave an earlier
    // statement's count.
    rowsAffected_ = 0;
    std::unique_ptr<TTable> table = openTable(*st);
    if (st->kind() == kw::tables::LocalSqlStatement::Select) {
        st->select(*table, paramValues());
        return;
    }
    rowsAffected_ = st->execute(*table, paramValues());
}

// --- batch move -------------------------------------------------------------------------------

void TBatchMove::Execute()
{
    moved_ = 0;
    if (!Source)
        throw EDatabaseError(QStringLiteral("Не задан источник переноса данных"));
    if (!Destination)
        throw EDatabaseError(QStringLiteral("Не задана таблица-приемник переноса данных"));
    if (Mode != batCopy && Mode != batAppend)
        throw EDatabaseError(QStringLiteral("Этот режим переноса данных не поддерживается"));
    TDataSet &src = *Source;
    TTable &dst = *Destination;
    const bool wasActive = src.Active();
    if (!wasActive)
        src.Open();
    src.CheckBrowseMode();
    src.FetchAll();

    std::vector<int> fromField;   // source field of each destination field
    if (Mode == batCopy) {
        dst.Close();
        dst.FieldDefs.Clear();
        dst.ClearIndexDefs();
        std::vector<int> used;
        for (int i = 0; i < src.FieldCount(); ++i) {
            const TField *f = src.Fields(i);
            if (f->FieldKind() != fkData && f->FieldKind() != fkInternalCalc && f->FieldKind() != fkCalculated)
                continue;
            if (storageOf(f->DataType()) == Storage::None)
                continue;
            TFieldDef &d = dst.FieldDefs.Add(f->FieldName(), f->DataType(), f->Size());
            d.Precision = f->Precision();
            used.push_back(i);
        }
        dst.CreateTable();
        dst.Open();
        // used leads from the new table's fields back to the source. If source field 1 was
        // skipped, used is {0, 2} and destination field 1 reads source field 2.
        for (int i = 0; i < dst.FieldCount(); ++i)
            fromField.push_back(size_t(i) < used.size() ? used[size_t(i)] : -1);
    } else {
        if (!dst.Active())
            dst.Open();
        for (int i = 0; i < dst.FieldCount(); ++i) {
            const TField *f = src.FindField(dst.Fields(i)->FieldName());
            fromField.push_back(f ? f->Index() : -1);
        }
    }

    const int rows = src.rowCount();
    for (int r = 0; r < rows; ++r) {
        dst.Append();
        try {
            for (int i = 0; i < dst.FieldCount(); ++i) {
                const int from = fromField[size_t(i)];
                if (from < 0)
                    continue;
                // Null values are not assigned, so the field keeps what Append gave it.
                const Variant v = src.rowValue(r, from);
                if (!v.isEmptyOrNull())
                    dst.Fields(i)->setAsVariant(v);
            }
            dst.Post();
        } catch (...) {
            // Just the failing row is undone: rows posted earlier stay in the destination, and
            // MovedCount tells how many.
            dst.Cancel();
            if (!wasActive)
                src.Close();
            throw;
        }
        ++moved_;
        if (OnProgress)
            OnProgress(moved_);
    }
    if (!wasActive)
        src.Close();
}
