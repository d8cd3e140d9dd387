/*
 * Runs a select through select_, copies its rows block by block into a record store, and writes
 * edits back to one update table with generated SQL. Opening fills columns_, which runs parallel
 * to the fields, and resolves keyColumns_, the positions that identify a row; posting, deleting
 * and single-row refreshing depend on both. Reads use tr_, while writes use updTr_ when it is set
 * and otherwise share tr_. The select text is always rebuilt from baseSQL_, the main condition and
 * the applied named conditions, and the dataset is closed before that text changes.
 */
#include "platform/fbdataset/FbDataSet.h"

#include "platform/fb/FbError.h"
#include "platform/fb/SqlText.h"
#include "platform/fb/Transaction.h"

using namespace kw::ds;
using kw::fb::FieldInfo;
using kw::fb::Query;

struct TFbDataSet::Column
{
    FieldInfo info;
    bool updatable = false;  // a column of the update table
};

namespace {

// Maps a Firebird column to a dataset field type. size receives the character length for text and
// the number of decimals for scaled integers, and stays 0 for the other known types.
TFieldType typeOf(const FieldInfo &f, int &size)
{
    size = 0;
    switch (f.sqlType) {
    case kw::fb::SqlVarying:
    case kw::fb::SqlText:
        size = f.charLength > 0 ? f.charLength : f.length;
        if (f.charSet == 1)  // OCTETS
            return f.sqlType == kw::fb::SqlText ? ftBytes : ftVarBytes;
        return f.sqlType == kw::fb::SqlText ? ftFixedChar : ftString;
    case kw::fb::SqlShort:
    case kw::fb::SqlLong:
    case kw::fb::SqlInt64:
        if (f.scale < 0) {
            // Firebird stores scaled numbers as integers with a negative scale. Scale -2 gives
            // ftBCD with size 2, while scale -6 exceeds four decimals and gives ftFMTBcd with size
            // 6.
            size = -f.scale;
            return f.scale >= -4 ? ftBCD : ftFMTBcd;
        }
        return f.sqlType == kw::fb::SqlShort ? ftSmallint : (f.sqlType == kw::fb::SqlLong ? ftInteger : ftLargeint);
    case kw::fb::SqlFloat:
    case kw::fb::SqlDouble:
        return ftFloat;
    case kw::fb::SqlTimestamp:
        return ftDateTime;
    case kw::fb::SqlDate:
        return ftDate;
    case kw::fb::SqlTime:
        return ftTime;
    case kw::fb::SqlBoolean:
        return ftBoolean;
    case kw::fb::SqlBlob:
        return f.subType == 1 ? ftMemo : ftBlob;
    default:
        size = 255;
        return ftString;
    }
}

const QString kNoTable = QStringLiteral("Набор данных не редактируется: не задана таблица для изменений");

}  // namespace

TFbDataSet::TFbDataSet(kw::fb::Database *db, kw::fb::Transaction *readTransaction)
{
    setDatabase(db);
    setTransaction(readTransaction);
}

TFbDataSet::~TFbDataSet()
{
    // An exception leaving a destructor would end the program, so a failing close is swallowed.
    try {
        select_.close();
    } catch (...) {
    }
}

void TFbDataSet::setDatabase(kw::fb::Database *db)
{
    // The cached statements were created for the old database and cannot serve another one.
    if (db != db_)
        statements_.clear();
    db_ = db;
    select_.setDatabase(db);
}

void TFbDataSet::setTransaction(kw::fb::Transaction *tr)
{
    tr_ = tr;
    select_.setTransaction(tr);
}

void TFbDataSet::setUpdateTransaction(kw::fb::Transaction *tr)
{
    updTr_ = tr;
}

kw::fb::Transaction *TFbDataSet::updateTransaction() const
{
    // Without a transaction of their own, changes go through the read transaction. runWrite
    // compares the two to decide how to commit.
    return updTr_ ? updTr_.data() : tr_.data();
}

void TFbDataSet::setSelectSQL(const QString &sql)
{
    Close();
    baseSQL_ = sql;
    composeSelect();
}

void TFbDataSet::setMainCondition(const QString &condition)
{
    Close();
    mainCondition_ = condition;
    composeSelect();
}

void TFbDataSet::composeSelect()
{
    // Starting from baseSQL_ each time keeps conditions from piling up when the text is composed
    // again.
    QString sql = baseSQL_;
    if (!mainCondition_.trimmed().isEmpty())
        sql = kw::fb::sql::addToMainWhere(sql, mainCondition_);
    if (conditions_.Applied() && !conditions_.AppliedText().isEmpty())
        sql = kw::fb::sql::addToMainWhere(sql, conditions_.AppliedText());
    select_.setSQL(sql);
}

// --- Named conditions ------------------------------------------------------------------

int TFbConditions::Add(const QString &name, const QString &fragment, bool enabled)
{
    // Names are unique without regard to case or outer spaces. A repeated name overwrites the
    // fragment and the flag in place, so its index and its position in the combined text stay the
    // same.
    const int i = IndexOf(name);
    if (i >= 0) {
        items_[size_t(i)].fragment = fragment;
        items_[size_t(i)].enabled = enabled;
        return i;
    }
    items_.push_back({name.trimmed(), fragment, enabled});
    return int(items_.size()) - 1;
}

int TFbConditions::AddLine(const QString &line)
{
    // Only the first "=" separates name and fragment, so "act=A.STATE = 1" gives the name "act"
    // and the fragment "A.STATE = 1". A line with no "=" or starting with one is refused.
    const int eq = line.indexOf(u'=');
    if (eq <= 0)
        throw EDatabaseError(QStringLiteral("Условие \"%1\" записано без имени").arg(line));
    return Add(line.left(eq), line.mid(eq + 1));
}

void TFbConditions::Clear()
{
    // Applied conditions are withdrawn first, which closes the dataset and recomposes its select.
    // When nothing was applied, an open dataset stays open.
    CancelApply();
    items_.clear();
}

int TFbConditions::IndexOf(const QString &name) const
{
    const QString n = name.trimmed();
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].name.compare(n, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

const TFbConditions::Item &TFbConditions::at(int index) const
{
    if (index < 0 || index >= Count())
        throw EDatabaseError(QStringLiteral("Условие с индексом %1 не найдено").arg(index));
    return items_[size_t(index)];
}

QString TFbConditions::Name(int index) const { return at(index).name; }
QString TFbConditions::Fragment(int index) const { return at(index).fragment; }
bool TFbConditions::Enabled(int index) const { return at(index).enabled; }

bool TFbConditions::Enabled(const QString &name) const
{
    const int i = IndexOf(name);
    return i >= 0 && items_[size_t(i)].enabled;
}

void TFbConditions::SetEnabled(int index, bool on)
{
    // Called only for its range check, which raises before the vector is indexed.
    at(index);
    items_[size_t(index)].enabled = on;
}

void TFbConditions::SetEnabled(const QString &name, bool on)
{
    const int i = IndexOf(name);
    if (i < 0)
        throw EDatabaseError(QStringLiteral("Условие %1 не найдено").arg(name));
    items_[size_t(i)].enabled = on;
}

void TFbConditions::DisableAll()
{
    for (Item &i : items_)
        i.enabled = false;
}

// Each fragment gets its own parentheses so that an "or" inside it cannot spread over its
// neighbours: "A = 1 or B = 2" and "C = 3" become "(A = 1 or B = 2) and (C = 3)". Blank fragments
// are left out, since "()" would not be valid SQL.
QString TFbConditions::EnabledText() const
{
    QStringList parts;
    for (const Item &i : items_)
        if (i.enabled && !i.fragment.trimmed().isEmpty())
            parts << u'(' + i.fragment.trimmed() + u')';
    return parts.join(QStringLiteral(" and "));
}

void TFbConditions::Apply()
{
    owner_->Close();
    applied_ = true;
    // The text is captured at this moment. Later calls to Add or SetEnabled do not recompose the
    // select, so they take effect with the next Apply.
    appliedText_ = EnabledText();
    owner_->composeSelect();
}

void TFbConditions::CancelApply()
{
    if (!applied_)
        return;
    owner_->Close();
    applied_ = false;
    appliedText_.clear();
    owner_->composeSelect();
}

bool TFbDataSet::CanModify() const
{
    return Active() && !ReadOnly && !UpdateTableName.trimmed().isEmpty();
}

bool TFbDataSet::CanFetchMore() const
{
    return rowPending_;
}

QString TFbDataSet::quoted(const QString &name) const
{
    // Works on a copy because replace changes the string in place. An embedded quote is doubled,
    // as SQL requires inside a quoted name.
    QString n = name;
    return u'"' + n.replace(u'"', QStringLiteral("\"\"")) + u'"';
}

// Gives the name as the database catalogue holds it: orders becomes ORDERS, as Firebird folds
// unquoted names, while "Order ""A""" loses its outer quotes and becomes Order "A". Generated SQL
// passes the result through quoted, so the exact spelling is kept.
QString TFbDataSet::tableName() const
{
    const QString t = UpdateTableName.trimmed();
    if (t.startsWith(u'"') && t.endsWith(u'"') && t.size() >= 2)
        return t.mid(1, t.size() - 2).replace(QStringLiteral("\"\""), QStringLiteral("\""));
    return t.toUpper();
}

void TFbDataSet::doOpen()
{
    if (!db_ || !db_->connected())
        throw EDatabaseError(QStringLiteral("Нет соединения с базой данных"));
    if (!tr_)
        throw EDatabaseError(QStringLiteral("Не задана транзакция набора данных"));
    // The read transaction is started here when needed, but doClose does not end it; that is left
    // to its owner.
    tr_->startIfInactive();
    select_.close();
    select_.execQuery();
    const QList<FieldInfo> infos = select_.fields();
    FieldDefs.Clear();
    columns_.clear();
    const QString table = tableName();
    for (const FieldInfo &f : infos) {
        int size = 0;
        const TFieldType t = typeOf(f, size);
        // Every column is a field of its own, also where a name repeats.
        TFieldDef &d = FieldDefs.Add(f.name, t, size, false);
        if (t == ftBCD || t == ftFMTBcd)
            d.Precision = 18;
        Column c;
        c.info = f;
        // Only columns read directly from the update table may be written. An expression without a
        // source column and columns of joined tables are shown but left out of the generated
        // statements.
        c.updatable = !table.isEmpty() && !f.fieldName.isEmpty() && f.relation.compare(table, Qt::CaseInsensitive) == 0;
        columns_.push_back(c);
    }
    if (HasPersistentFields())
        ClearFields();
    adoptStore(std::make_shared<RecordStore>(), {});
    bindFields();
    // The origin can be set only after bindFields, because it is stored on the field objects.
    for (size_t i = 0; i < columns_.size(); ++i)
        if (!columns_[i].info.fieldName.isEmpty())
            Fields(int(i))->Origin = columns_[i].info.relation + u'.' + columns_[i].info.fieldName;
    keyColumns_.clear();
    // Needs columns_ and the bound fields, so it comes after both. Without an update table no key
    // is resolved, even when KeyFields is set.
    if (!table.isEmpty())
        resolveKeys();
    // After execQuery the query already stands on its first row, if there is one. rowPending_
    // means that this row has not been copied to the store yet.
    eof_ = select_.eof();
    rowPending_ = !eof_;
    // A kept sort needs every row, so applySort reads the whole result; otherwise only the first
    // block is loaded and the rest follows on demand.
    if (KeepSorting && !sortFields_.isEmpty()) {
        applySort();
    } else {
        doFetch(FetchBlock);
    }
}

void TFbDataSet::doClose()
{
    // Closing must go through even when the server call fails. Clearing rowPending_ afterwards
    // stops doFetch from touching the closed query.
    try {
        select_.close();
    } catch (...) {
    }
    rowPending_ = false;
    eof_ = true;
}

// Fills keyColumns_ with column positions, either from the names in KeyFields or, when that is
// empty, from the table's primary key. An unknown name in KeyFields raises, while a primary key
// that cannot be mapped just leaves the dataset without keys.
void TFbDataSet::resolveKeys()
{
    QStringList names = kwSplitFieldNames(KeyFields);
    if (names.isEmpty()) {
        // The catalogue is read in a short transaction of its own, so committing it leaves the
        // dataset's transactions alone. If the query raises, the destructor rolls this one back.
        kw::fb::Transaction t(db_, {QStringLiteral("read"), QStringLiteral("read_committed"), QStringLiteral("rec_version"),
                                    QStringLiteral("nowait")});
        Query q(db_, &t);
        q.setStartTransaction(true);
        q.setSQL(QStringLiteral(
            "select trim(s.rdb$field_name) from rdb$relation_constraints c "
            "join rdb$index_segments s on s.rdb$index_name = c.rdb$index_name "
            "where c.rdb$relation_name = :t and c.rdb$constraint_type = 'PRIMARY KEY' "
            "order by s.rdb$field_position"));
        // tableName gives the catalogue spelling, so a plain comparison with rdb$relation_name
        // finds the table.
        q.setParam(QStringLiteral("t"), Variant(tableName()));
        q.execQuery();
        QStringList pk;
        while (!q.eof()) {
            pk << q.asString(0);
            q.next();
        }
        q.close();
        t.commit();
        // Key columns of the table map to the select's columns by their source column.
        for (const QString &col : pk)
            for (size_t i = 0; i < columns_.size(); ++i)
                if (columns_[i].updatable && columns_[i].info.fieldName.compare(col, Qt::CaseInsensitive) == 0) {
                    keyColumns_.push_back(int(i));
                    // One column per key part is enough; without the break, a column selected
                    // twice would be counted twice and upset the size check below.
                    break;
                }
        // Part of a key could match several rows, so it is dropped entirely. With a primary key of
        // ORDER_ID and LINE_NO and a select that holds only ORDER_ID, one position is found for
        // two names and the list is emptied; updates and deletes then raise.
        if (keyColumns_.size() != size_t(pk.size()))
            keyColumns_.clear();
        return;
    }
    for (const QString &n : names) {
        const TField *f = FindField(n);
        if (!f)
            throw EDatabaseError(QStringLiteral("Ключевое поле '%1' не найдено в наборе данных").arg(n));
        keyColumns_.push_back(f->Index());
    }
}

// Copies the query's current row into the writer. Query column i must belong to field i, which
// also holds for the refresh and search queries because they keep the select list and add only
// conditions.
void TFbDataSet::readRow(Query &q, RecordWriter &w)
{
    w.reset(int(columns_.size()));
    for (int i = 0; i < int(columns_.size()); ++i) {
        if (q.isNull(i)) {
            w.setNull(i);
            continue;
        }
        const TField *f = Fields(i);
        switch (storageOf(f->DataType())) {
        case Storage::Int:
            w.setInt(i, f->DataType() == ftBoolean ? (q.value(i).toBool() ? 1 : 0) : q.asInt64(i));
            break;
        case Storage::Float:
            w.setFloat(i, q.asDouble(i));
            break;
        case Storage::Money:
            // Money is kept as the raw integer of the currency value, which avoids rounding
            // through a double.
            w.setInt(i, q.value(i).toCurrency().raw());
            break;
        case Storage::Date:
            w.setFloat(i, q.value(i).toDateTime().value());
            break;
        case Storage::Text:
            w.setText(i, q.asString(i));
            break;
        case Storage::Bytes: {
            const QByteArray b = q.asBytes(i);
            w.setBytes(i, b.constData(), b.size());
            break;
        }
        case Storage::None:
            w.setNull(i);
            break;
        }
    }
}

// Copies up to count rows and returns how many there were. The current row is read before next is
// called, because the query already stands on an unread row; with two rows left and a count of 3,
// the result is 2.
int TFbDataSet::doFetch(int count)
{
    RecordWriter w(int(columns_.size()));
    int n = 0;
    while (n < count && rowPending_) {
        readRow(select_, w);
        appendFetched(store().add(w.finish()));
        ++n;
        if (!select_.next()) {
            rowPending_ = false;
            eof_ = true;
            // The query is closed as soon as its last row is copied; from then on the dataset
            // works from the store.
            select_.close();
        }
    }
    return n;
}

void TFbDataSet::applySort()
{
    // Sorting covers the stored records, so all remaining rows must be loaded before the keys are
    // set.
    while (rowPending_)
        doFetch(1000);
    std::vector<SortKey> keys;
    for (size_t i = 0; i < size_t(sortFields_.size()); ++i) {
        const TField &f = FieldByName(sortFields_[int(i)]);
        SortKey k;
        k.slot = f.slot();
        k.storage = storageOf(f.DataType());
        k.descending = sortDesc_[i];
        keys.push_back(k);
    }
    setSortKeys(std::move(keys));
}

void TFbDataSet::Sort(const QStringList &fields, const std::vector<bool> &descending)
{
    if (fields.isEmpty())
        throw EDatabaseError(QStringLiteral("Не указаны поля сортировки"));
    // An unknown field name raises here, before the old sort order is overwritten. On a closed
    // dataset the names are looked up only when a sort is applied.
    if (Active())
        for (const QString &f : fields)
            FieldByName(f);
    sortFields_ = fields;
    // Missing direction flags mean ascending and surplus ones are ignored: fields A and B with the
    // single flag true sort A descending and B ascending.
    sortDesc_.assign(size_t(fields.size()), false);
    for (size_t i = 0; i < descending.size() && i < sortDesc_.size(); ++i)
        sortDesc_[i] = descending[i];
    if (Active()) {
        CheckBrowseMode();
        FetchAll();
        applySort();
    }
}

void TFbDataSet::ClearSort()
{
    sortFields_.clear();
    sortDesc_.clear();
    setSortKeys({});
}

kw::fb::Transaction *TFbDataSet::writeTransaction()
{
    kw::fb::Transaction *t = updateTransaction();
    if (!t)
        throw EDatabaseError(QStringLiteral("Не задана транзакция для изменений"));
    t->startIfInactive();
    return t;
}

Variant TFbDataSet::cellVariant(const CellSource &rec, int fieldIndex) const
{
    return Fields(fieldIndex)->valueIn(rec);
}

// Binds the key values of rec to KW_KEY_0, KW_KEY_1 and so on, the names that updateSQL, deleteSQL
// and refreshSQL write in the same order of keyColumns_.
void TFbDataSet::bindKey(Query &q, const CellSource &rec) const
{
    for (size_t k = 0; k < keyColumns_.size(); ++k)
        q.setParam(QStringLiteral("KW_KEY_%1").arg(k), cellVariant(rec, keyColumns_[k]));
}

QString TFbDataSet::insertSQL() const
{
    QStringList cols, ret;
    for (const Column &c : columns_)
        if (c.updatable) {
            cols << quoted(c.info.fieldName);
            ret << quoted(c.info.fieldName);
        }
    return QStringLiteral("insert into %1 (%2) values (%3) returning %4")
        .arg(quoted(tableName()), cols.join(u','), QStringList(cols.size(), QStringLiteral("?")).join(u','),
             ret.join(u','));
}

// Sets only the changed columns. With NAME changed and ID as the key, the text is: update "T" set
// "NAME" = ? where "ID" = :KW_KEY_0. The "?" marks come before the key parameters, and
// doBeforePost relies on that when it binds by position.
QString TFbDataSet::updateSQL(const EditBuffer &buf) const
{
    QStringList sets, where;
    for (size_t i = 0; i < columns_.size(); ++i)
        if (columns_[i].updatable && buf.modified(int(i)))
            sets << quoted(columns_[i].info.fieldName) + QStringLiteral(" = ?");
    for (size_t k = 0; k < keyColumns_.size(); ++k)
        where << quoted(columns_[size_t(keyColumns_[k])].info.fieldName) + QStringLiteral(" = :KW_KEY_%1").arg(k);
    // An empty key list would leave the condition blank, so callers check keyColumns_ first.
    return QStringLiteral("update %1 set %2 where %3").arg(quoted(tableName()), sets.join(u','), where.join(QStringLiteral(" and ")));
}

QString TFbDataSet::deleteSQL() const
{
    QStringList where;
    for (size_t k = 0; k < keyColumns_.size(); ++k)
        where << quoted(columns_[size_t(keyColumns_[k])].info.fieldName) + QStringLiteral(" = :KW_KEY_%1").arg(k);
    return QStringLiteral("delete from %1 where %2").arg(quoted(tableName()), where.join(QStringLiteral(" and ")));
}

// Narrows the select to one row by key. Its own conditions stay in force, so a row that no longer
// meets them is not found. The columns are qualified because a joined table may have one of the
// same name, and the order is dropped as needless for a single row.
QString TFbDataSet::refreshSQL() const
{
    const QString base = select_.expandedSQL();
    QString alias = kw::fb::sql::tableAlias(base, tableName());
    if (alias.isEmpty())
        alias = tableName();
    QStringList where;
    for (size_t k = 0; k < keyColumns_.size(); ++k)
        where << alias + u'.' + quoted(columns_[size_t(keyColumns_[k])].info.fieldName)
                     + QStringLiteral(" = :KW_KEY_%1").arg(k);
    return kw::fb::sql::setOrderClause(kw::fb::sql::addToMainWhere(base, where.join(QStringLiteral(" and "))), QString());
}

// Returns a cached query for this exact text, creating it on first use. The reference lasts only
// until the cache is cleared, which a later call with a new text may do, so it must not be kept
// across calls.
Query &TFbDataSet::statement(const QString &sql, kw::fb::Transaction *t)
{
    auto it = statements_.find(sql);
    if (it == statements_.end()) {
        // A handful of texts per table (insert, delete, an update per set of changed
        // columns, the look-up); a dataset that makes many starts afresh.
        if (statements_.size() >= 16)
            statements_.clear();
        auto q = std::make_unique<Query>(db_, t);
        q->setSQL(sql);
        it = statements_.emplace(sql, std::move(q)).first;
    }
    Query &q = *it->second;
    // The cache is keyed by text alone, so a reused query has to be given the current transaction.
    q.setTransaction(t);
    return q;
}

// Runs change inside the write transaction and commits afterwards if AutoCommit is on. A result of
// false means nothing was written, so no commit follows.
void TFbDataSet::runWrite(const std::function<bool(kw::fb::Transaction *)> &change)
{
    kw::fb::Transaction *t = writeTransaction();
    try {
        if (change(t) && AutoCommit)
            t == tr_ ? t->commitRetaining() : t->commit();
    } catch (...) {
        // Only a separate update transaction is rolled back here, and only under AutoCommit.
        // Rolling back the shared one would end the open select, and without AutoCommit the
        // decision belongs to the caller.
        if (AutoCommit && t != tr_ && t->active())
            t->rollback();
        throw;
    }
}

void TFbDataSet::doBeforePost(EditBuffer &buf, bool inserting, const CellSource *old)
{
    if (UpdateTableName.trimmed().isEmpty())
        throw EDatabaseError(kNoTable);
    // Done before the SQL is built, so an emptied text reaches the database as null on update and
    // is left out of the column list on insert.
    if (EmptyStrToNull)
        for (int i = 0; i < FieldCount(); ++i)
            if (storageOf(Fields(i)->DataType()) == Storage::Text && !buf.isNull(i) && buf.textAt(i).isEmpty())
                buf.setNull(i);
    runWrite([&](kw::fb::Transaction *t) {
        if (inserting) {
            QStringList cols;
            std::vector<int> idx;
            QStringList ret;
            std::vector<int> retIdx;
            for (size_t i = 0; i < columns_.size(); ++i) {
                if (!columns_[i].updatable)
                    continue;
                // ret and retIdx grow together, so result column r of the returning clause belongs
                // to field retIdx[r]. All columns of the update table are returned, not only those
                // written.
                ret << quoted(columns_[i].info.fieldName);
                retIdx.push_back(int(i));
                // Null or untouched columns are left out so that the table's defaults can apply.
                // For a row with only NAME set, the text is: insert into "T" ("NAME") values (?)
                // returning "ID","NAME".
                if (buf.modified(int(i)) && !buf.isNull(int(i))) {
                    cols << quoted(columns_[i].info.fieldName);
                    idx.push_back(int(i));
                }
            }
            // Firebird does not accept an empty column list, so a row without any value uses the
            // "default values" form.
            QString sql = cols.isEmpty()
                              ? QStringLiteral("insert into %1 default values").arg(quoted(tableName()))
                              : QStringLiteral("insert into %1 (%2) values (%3)")
                                    .arg(quoted(tableName()), cols.join(u','),
                                         QStringList(cols.size(), QStringLiteral("?")).join(u','));
            if (!ret.isEmpty())
                sql += QStringLiteral(" returning ") + ret.join(u',');
            Query &q = statement(sql, t);
            for (size_t p = 0; p < idx.size(); ++p) {
                const TField *f = Fields(idx[p]);
                if (storageOf(f->DataType()) == Storage::Bytes)
                    q.setParamBytes(int(p), buf.bytesAt(idx[p]));
                else
                    q.setParam(int(p), f->valueIn(buf));
            }
            q.execQuery();
            // The row as the database made it: generated ids, defaults, trigger values.
            for (size_t r = 0; r < retIdx.size(); ++r) {
                const int i = retIdx[r];
                const TField *f = Fields(i);
                if (q.isNull(int(r))) {
                    buf.setNull(i);
                    continue;
                }
                switch (storageOf(f->DataType())) {
                case Storage::Int:
                    buf.setInt(i, f->DataType() == ftBoolean ? (q.value(int(r)).toBool() ? 1 : 0) : q.asInt64(int(r)));
                    break;
                case Storage::Float:
                    buf.setFloat(i, q.asDouble(int(r)));
                    break;
                case Storage::Money:
                    buf.setInt(i, q.value(int(r)).toCurrency().raw());
                    break;
                case Storage::Date:
                    buf.setFloat(i, q.value(int(r)).toDateTime().value());
                    break;
                case Storage::Text:
                    buf.setText(i, q.asString(int(r)));
                    break;
                case Storage::Bytes:
                    buf.setBytes(i, q.asBytes(int(r)));
                    break;
                case Storage::None:
                    break;
                }
            }
            q.close();
        } else {
            if (keyColumns_.empty())
                throw EDatabaseError(QStringLiteral("Не заданы ключевые поля таблицы %1").arg(tableName()));
            std::vector<int> idx;
            for (size_t i = 0; i < columns_.size(); ++i)
                if (columns_[i].updatable && buf.modified(int(i)))
                    idx.push_back(int(i));
            // No column of the update table has changed, and an update with an empty SET list
            // would be invalid. Returning false also skips the commit.
            if (idx.empty())
                return false;
            // updateSQL picks its columns by the same test and in the same order as idx, so
            // parameter p is the value of column idx[p]. Both must change together.
            Query &q = statement(updateSQL(buf), t);
            for (size_t p = 0; p < idx.size(); ++p) {
                const TField *f = Fields(idx[p]);
                // A null byte column goes through the variant path, because setParamBytes is used
                // only for real content.
                if (storageOf(f->DataType()) == Storage::Bytes && !buf.isNull(idx[p]))
                    q.setParamBytes(int(p), buf.bytesAt(idx[p]));
                else
                    q.setParam(int(p), f->valueIn(buf));
            }
            // The key comes from the old record, so a row whose key column was itself edited is
            // still found.
            bindKey(q, *old);
            q.execQuery();
            // An update that matches no row is not an error to the server, so it is detected here.
            // The exception passes through runWrite, which skips the commit.
            if (q.rowsAffected() == 0)
                throw EDatabaseError(QStringLiteral("Запись не найдена в таблице %1: её изменил или удалил другой пользователь")
                                         .arg(tableName()));
        }
        return true;
    });
}

void TFbDataSet::doBeforeDelete(const CellSource &rec)
{
    if (UpdateTableName.trimmed().isEmpty())
        throw EDatabaseError(kNoTable);
    if (keyColumns_.empty())
        throw EDatabaseError(QStringLiteral("Не заданы ключевые поля таблицы %1").arg(tableName()));
    runWrite([&](kw::fb::Transaction *t) {
        Query &q = statement(deleteSQL(), t);
        bindKey(q, rec);
        q.execQuery();
        return true;
    });
}

// Reads one row through the narrowed select, with its key taken from keySource or, when that is
// null, from keyValues. Returns a new record block and sets found, or returns null when the row is
// not there; the caller puts the block into the dataset.
char *TFbDataSet::readRefreshed(const CellSource *keySource, const Variant *keyValues, bool &found)
{
    found = false;
    if (keyColumns_.empty())
        throw EDatabaseError(QStringLiteral("Не заданы ключевые поля таблицы %1").arg(tableName()));
    // Reading happens in the read transaction, so changes not yet committed in a separate update
    // transaction are not seen.
    tr_->startIfInactive();
    Query q(db_, tr_);
    q.setSQL(refreshSQL());
    // The select's own parameters keep their values.
    for (int i = 0; i < select_.paramCount(); ++i) {
        const QString name = select_.paramName(i);
        if (!name.isEmpty() && q.hasParam(name))
            q.setParam(name, select_.param(i));
    }
    if (keySource) {
        bindKey(q, *keySource);
    } else {
        std::vector<Variant> vals;
        if (keyValues->isArray()) {
            const kw::VarArray &a = keyValues->array();
            // The bounds are taken from the array itself because it need not start at 0. Too few
            // values raise below, and extra ones are ignored.
            for (int i = a.lowBound(); i <= a.highBound(); ++i)
                vals.push_back(a.at(i));
        } else {
            vals.push_back(*keyValues);
        }
        if (vals.size() < keyColumns_.size())
            throw EDatabaseError(QStringLiteral("Число значений не совпадает с числом ключевых полей"));
        for (size_t k = 0; k < keyColumns_.size(); ++k)
            q.setParam(QStringLiteral("KW_KEY_%1").arg(k), vals[k]);
    }
    q.execQuery();
    char *block = nullptr;
    if (!q.eof()) {
        RecordWriter w(int(columns_.size()));
        readRow(q, w);
        block = w.finish();
        found = true;
    }
    q.close();
    return block;
}

// Reloads the current row by its stored key. When it is gone from the select's result, the row is
// removed from the buffer and the result is false; AfterRefresh runs in both cases, but not for an
// empty dataset.
bool TFbDataSet::RefreshRecord()
{
    checkActive();
    CheckBrowseMode();
    if (rowCount() == 0)
        return false;
    bool found = false;
    RecordView current = store().view(currentId());
    char *block = readRefreshed(&current, nullptr, found);
    if (!found) {
        // The position is saved because dropping the row can change currentRow, and both
        // notifications must name the same row.
        const int row = currentRow();
        notify(DataEvent::RowRemoving, row);
        dropCurrentRow();
        notify(DataEvent::RowRemoved, row);
        if (AfterRefresh)
            AfterRefresh(*this);
        return false;
    }
    replaceCurrentRecord(block);
    if (AfterRefresh)
        AfterRefresh(*this);
    return true;
}

bool TFbDataSet::InsertRowByKey(const Variant &keyValues)
{
    checkActive();
    CheckBrowseMode();
    bool found = false;
    char *block = readRefreshed(nullptr, &keyValues, found);
    if (!found)
        return false;
    insertRecordAt(block);
    return true;
}

// Searches the database, not just the loaded rows, and makes the match current. It returns false
// without a query when there are no keys, too few values, or a field that does not come from the
// update table.
bool TFbDataSet::LocateInDatabase(const QStringList &fieldNames, const Variant &values)
{
    checkActive();
    CheckBrowseMode();
    if (keyColumns_.empty() || fieldNames.isEmpty())
        return false;
    std::vector<Variant> vals;
    if (values.isArray()) {
        const kw::VarArray &a = values.array();
        for (int i = a.lowBound(); i <= a.highBound(); ++i)
            vals.push_back(a.at(i));
    } else {
        vals.push_back(values);
    }
    if (vals.size() < size_t(fieldNames.size()))
        return false;
    const QString base = select_.expandedSQL();
    QString alias = kw::fb::sql::tableAlias(base, tableName());
    if (alias.isEmpty())
        alias = tableName();
    QStringList where;
    std::vector<std::pair<QString, Variant>> binds;
    for (int i = 0; i < fieldNames.size(); ++i) {
        const TField *f = FindField(fieldNames[i]);
        if (!f)
            return false;
        const Column &c = columns_[size_t(f->Index())];
        if (!c.updatable)
            return false;
        const QString column = alias + u'.' + quoted(c.info.fieldName);
        // In SQL "= null" is never true, so an empty value needs "is null" and no parameter.
        // Parameters are numbered by field position: the values 5, null and 7 use KW_FIND_0 and
        // KW_FIND_2.
        if (vals[size_t(i)].isEmptyOrNull()) {
            where << column + QStringLiteral(" is null");
        } else {
            const QString param = QStringLiteral("KW_FIND_%1").arg(i);
            where << column + QStringLiteral(" = :") + param;
            binds.emplace_back(param, vals[size_t(i)]);
        }
    }
    tr_->startIfInactive();
    // The order clause is removed and only the first row is read, so when several rows match,
    // which one is taken is left to the server.
    Query &q = statement(
        kw::fb::sql::setOrderClause(kw::fb::sql::addToMainWhere(base, where.join(QStringLiteral(" and "))), QString()),
        tr_);
    for (int i = 0; i < select_.paramCount(); ++i) {
        const QString name = select_.paramName(i);
        if (!name.isEmpty() && q.hasParam(name))
            q.setParam(name, select_.param(i));
    }
    for (const auto &[name, value] : binds)
        q.setParam(name, value);
    q.execQuery();
    if (q.eof()) {
        q.close();
        return false;
    }
    RecordWriter w(int(columns_.size()));
    readRow(q, w);
    char *block = w.finish();
    q.close();
    // The row may be in the buffer already (with older values, or past a search that
    // steps through matches): stand on that copy, which takes the values just read.
    std::vector<const TField *> keyFields;
    RecordView found(block);
    Variant key;
    // A single key is passed as a plain value and several as an array from 0 to n-1, in the order
    // of keyFields. Two key columns give the bounds 0 and 1.
    if (keyColumns_.size() == 1) {
        key = cellVariant(found, keyColumns_[0]);
    } else {
        kw::VarArray a(0, int(keyColumns_.size()) - 1);
        for (size_t k = 0; k < keyColumns_.size(); ++k)
            a.at(int(k)) = cellVariant(found, keyColumns_[k]);
        key = Variant(std::move(a));
    }
    for (int k : keyColumns_)
        keyFields.push_back(Fields(k));
    // The remaining rows are loaded first. Otherwise a match not fetched yet would be inserted
    // here and then arrive a second time from the select.
    FetchAll();
    if (LocateFields(keyFields, key)) {
        replaceCurrentRecord(block);
        return true;
    }
    insertRecordAt(block);
    return true;
}

// Removes the current row from the buffer only; no statement is sent to the database. Returns
// false when there is no current row.
bool TFbDataSet::DeleteFromCache()
{
    checkActive();
    CheckBrowseMode();
    if (rowCount() == 0 || currentRow() < 0)
        return false;
    const int row = currentRow();
    notify(DataEvent::RowRemoving, row);
    dropCurrentRow();
    notify(DataEvent::RowRemoved, row);
    // After the removal the current position refers to a neighbouring row, and gotoRow makes the
    // dataset stand on it properly.
    if (rowCount() > 0)
        gotoRow(currentRow());
    return true;
}

// Reopens the select and tries to return to the same row by its key. Without keys, or when the row
// has gone, the dataset is left where the search or the opening put it.
void TFbDataSet::Refresh()
{
    checkActive();
    CheckBrowseMode();
    std::vector<Variant> key;
    const bool haveKey = !keyColumns_.empty() && rowCount() > 0;
    // The key values are copied out before Close, since the fields can no longer supply the old
    // row afterwards.
    if (haveKey)
        for (int k : keyColumns_)
            key.push_back(Fields(k)->AsVariant());
    DisableControls();
    try {
        Close();
        Open();
        if (haveKey) {
            Variant v;
            if (key.size() == 1) {
                v = key[0];
            } else {
                kw::VarArray a(0, int(key.size()) - 1);
                for (size_t i = 0; i < key.size(); ++i)
                    a.at(int(i)) = key[i];
                v = Variant(std::move(a));
            }
            // By position: a key column may share its name with an earlier column.
            std::vector<const TField *> keyFields;
            for (int k : keyColumns_)
                keyFields.push_back(Fields(k));
            LocateFields(keyFields, v);
        }
    } catch (...) {
        // DisableControls must be paired with EnableControls on the failure path too, or the
        // controls would stay disabled after a failed reopening.
        EnableControls();
        throw;
    }
    EnableControls();
    if (AfterRefresh)
        AfterRefresh(*this);
}
