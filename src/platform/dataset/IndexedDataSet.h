#pragma once

// Datasets ordered by indexes: named index definitions or a plain field list, key searches
// and ranges over the current order. The in-memory client dataset and the local tables
// share it.

#include "platform/dataset/DataSet.h"

#include <QString>
#include <memory>
#include <vector>

enum TIndexOption { ixPrimary = 1, ixUnique = 2, ixDescending = 4, ixCaseInsensitive = 8 };
using TIndexOptions = int;

struct TIndexDef
{
    QString Name;
    QString Fields;          // "F1;F2"
    TIndexOptions Options = 0;
    QString DescFields;      // fields sorted descending
    QString CaseInsFields;   // text fields compared without regard to case
    QString Expression;      // an expression index's text (shown, not evaluated)
};

class TIndexedDataSet : public TDataSet
{
public:
    TIndexedDataSet();
    ~TIndexedDataSet() override;

    // Indexes.
    QString IndexFieldNames() const { return indexFieldNames_; }
    void setIndexFieldNames(const QString &names);   // ascending, case-sensitive
    QString IndexName() const { return indexName_; }
    void setIndexName(const QString &name);
    // A table keeps the index with its file; an in-memory dataset only in its definitions.
    virtual void AddIndex(const QString &name, const QString &fields, TIndexOptions options = 0,
                          const QString &descFields = QString(), const QString &caseInsFields = QString());
    virtual void DeleteIndex(const QString &name);
    const std::vector<TIndexDef> &IndexDefs() const { return indexDefs_; }
    // The fields of the current order ("F1;F2"), empty when the rows are in their natural order.
    QString IndexFields() const;

    // Key searches and ranges over the current index (values in index field order; a
    // shorter list matches on the leading fields).
    bool FindKey(const std::vector<Variant> &keyValues);
    void FindNearest(const std::vector<Variant> &keyValues);
    void SetRange(const std::vector<Variant> &startValues, const std::vector<Variant> &endValues);
    void CancelRange();

protected:
    // The order used when neither an index name nor index fields are set (a table's primary
    // key); none by default.
    virtual QString defaultIndexFields() const { return QString(); }
    void applyIndex();
    std::vector<kw::ds::SortKey> keysFor(const QString &fields, const QString &desc, const QString &caseIns,
                                         bool allDesc, bool allCaseIns) const;
    std::shared_ptr<kw::ds::EditBuffer> keyBuffer(const std::vector<Variant> &values, int &count) const;

    QString indexFieldNames_;
    QString indexName_;
    std::vector<TIndexDef> indexDefs_;
};
