#include "platform/dataset/IndexedDataSet.h"

#include <algorithm>

using namespace kw::ds;

TIndexedDataSet::TIndexedDataSet() = default;
TIndexedDataSet::~TIndexedDataSet() = default;

QString TIndexedDataSet::IndexFields() const
{
    if (!indexName_.isEmpty()) {
        for (const TIndexDef &d : indexDefs_)
            if (d.Name.compare(indexName_, Qt::CaseInsensitive) == 0)
                return d.Fields;
        return QString();
    }
    if (!indexFieldNames_.trimmed().isEmpty())
        return indexFieldNames_;
    return defaultIndexFields();
}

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
    if (FieldCount() == 0)
        return;
    std::vector<SortKey> keys;
    if (!indexName_.isEmpty()) {
        for (const TIndexDef &d : indexDefs_)
            if (d.Name.compare(indexName_, Qt::CaseInsensitive) == 0) {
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
    setSortKeys(std::move(keys));
}

void TIndexedDataSet::setIndexFieldNames(const QString &names)
{
    if (Active())
        CheckBrowseMode();
    const QString oldNames = indexFieldNames_, oldIndex = indexName_;
    indexFieldNames_ = names;
    indexName_.clear();
    if (Active()) {
        try {
            applyIndex();
        } catch (...) {
            indexFieldNames_ = oldNames;
            indexName_ = oldIndex;
            throw;
        }
    }
}

void TIndexedDataSet::setIndexName(const QString &name)
{
    if (!name.isEmpty()) {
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
                indexName_.clear();
                if (Active())
                    applyIndex();
            }
            return;
        }
    throw EDatabaseError(QStringLiteral("Индекс '%1' не найден").arg(name));
}

std::shared_ptr<EditBuffer> TIndexedDataSet::keyBuffer(const std::vector<Variant> &values, int &count) const
{
    const std::vector<SortKey> &keys = sortKeys();
    if (keys.empty())
        throw EDatabaseError(QStringLiteral("Не задан индекс для поиска по ключу"));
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
    gotoRow(std::min(lowerBound(*key, count, false), rowCount() - 1));
}

void TIndexedDataSet::SetRange(const std::vector<Variant> &startValues, const std::vector<Variant> &endValues)
{
    checkActive();
    CheckBrowseMode();
    int n1 = 0, n2 = 0;
    auto low = keyBuffer(startValues, n1);
    auto high = keyBuffer(endValues, n2);
    setRange(low, n1, high, n2, false, false);
}

void TIndexedDataSet::CancelRange()
{
    clearRange();
}

