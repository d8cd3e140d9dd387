#pragma once

// Datasets ordered by indexes: named index definitions or a plain field list, key searches
// and ranges over the current order. The in-memory client dataset and the local tables
// share it.

#include "platform/dataset/DataSet.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

enum TIndexOption {
    ixPrimary = 1, ixUnique = 2, ixDescending = 4, ixCaseInsensitive = 8, ixExpression = 16, ixNonMaintained = 32
};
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

    // The key buffer: SetKey (or EditKey to keep the values) puts the dataset into the key
    // state, where the fields take the key values; GotoKey and GotoNearest search with
    // them. SetRangeStart / SetRangeEnd (EditRange... to keep the values) fill the ends of
    // a range that ApplyRange sets. KeyFieldCount (0: every field of the index) and
    // KeyExclusive belong to the buffer being edited, else to the search buffer.
    void SetKey();
    void EditKey();
    bool GotoKey();
    void GotoNearest();
    void SetRangeStart();
    void SetRangeEnd();
    void EditRangeStart();
    void EditRangeEnd();
    void ApplyRange();
    bool KeyExclusive() const;
    void setKeyExclusive(bool value);
    int KeyFieldCount() const;
    void setKeyFieldCount(int value);
    // Bytes of one key of the current index.
    int KeySize() const;
    int IndexFieldCount() const;
    QStringList GetIndexNames() const;

protected:
    // The order used when neither an index name nor index fields are set (a table's primary
    // key); none by default.
    virtual QString defaultIndexFields() const { return QString(); }
    // Whether an index name set while the dataset is closed is checked only when it opens
    // (a table learns its indexes from its files then); otherwise it must be defined already.
    virtual bool indexNameCheckedAtOpen() const { return false; }
    void applyIndex();
    std::vector<kw::ds::SortKey> keysFor(const QString &fields, const QString &desc, const QString &caseIns,
                                         bool allDesc, bool allCaseIns) const;
    std::shared_ptr<kw::ds::EditBuffer> keyBuffer(const std::vector<Variant> &values, int &count) const;

    enum KeyKind { kiLookup, kiRangeStart, kiRangeEnd };
    struct KeyBuffer
    {
        std::shared_ptr<kw::ds::EditBuffer> buf;
        int fieldCount = 0;
        bool exclusive = false;
    };
    void editKeyBuffer(KeyKind kind, bool clear);
    int keyCountOf(const KeyBuffer &k) const;
    KeyBuffer &currentKey() { return keys_[State() == dsSetKey ? editingKey_ : kiLookup]; }
    const KeyBuffer &currentKey() const { return keys_[State() == dsSetKey ? editingKey_ : kiLookup]; }
    KeyBuffer keys_[3];
    KeyKind editingKey_ = kiLookup;

    QString indexFieldNames_;
    QString indexName_;
    std::vector<TIndexDef> indexDefs_;
};
