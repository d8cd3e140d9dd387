#pragma once

// The in-memory client dataset: records kept in memory, indexes by field lists, ranges,
// filters, cloned cursors over the same records, and the XML table file.

#include "platform/dataset/DataPacket.h"
#include "platform/dataset/DataSet.h"

#include <QIODevice>
#include <QString>
#include <cstdlib>
#include <memory>
#include <vector>

enum TIndexOption { ixPrimary = 1, ixUnique = 2, ixDescending = 4, ixCaseInsensitive = 8 };
using TIndexOptions = int;

enum TDataPacketFormat { dfBinary, dfXML, dfXMLUTF8 };

struct TIndexDef
{
    QString Name;
    QString Fields;          // "F1;F2"
    TIndexOptions Options = 0;
    QString DescFields;      // fields sorted descending
    QString CaseInsFields;   // text fields compared without regard to case
};

class TClientDataSet : public TDataSet
{
public:
    TClientDataSet();
    ~TClientDataSet() override;

    // Structure and content.
    void CreateDataSet();                 // an empty dataset from FieldDefs (or persistent fields)
    void EmptyDataSet();                  // drops every record (also for clones)
    // The change log (off by default): every insert, change and delete while it is on can be
    // undone, the last first.
    bool LogChanges = false;
    int ChangeCount() const { return int(log_.size()); }
    void MergeChangeLog() { log_.clear(); }
    // Undoes the last logged change; with FollowChange the cursor goes to the row it restored.
    bool UndoLastChange(bool FollowChange);
    void CancelUpdates();

    // Indexes.
    QString IndexFieldNames() const { return indexFieldNames_; }
    void setIndexFieldNames(const QString &names);   // ascending, case-sensitive
    QString IndexName() const { return indexName_; }
    void setIndexName(const QString &name);
    void AddIndex(const QString &name, const QString &fields, TIndexOptions options = 0,
                  const QString &descFields = QString(), const QString &caseInsFields = QString());
    void DeleteIndex(const QString &name);
    const std::vector<TIndexDef> &IndexDefs() const { return indexDefs_; }

    // Key searches and ranges over the current index (values in index field order; a
    // shorter list matches on the leading fields).
    bool FindKey(const std::vector<Variant> &keyValues);
    void FindNearest(const std::vector<Variant> &keyValues);
    void SetRange(const std::vector<Variant> &startValues, const std::vector<Variant> &endValues);
    void CancelRange();

    // Another cursor over this dataset's records.
    void CloneCursor(TClientDataSet &source, bool reset = false, bool keepSettings = false);

    // Files and packets.
    QString FileName;                      // opened from when set and no data is present
    void SaveToFile(const QString &fileName = QString(), TDataPacketFormat format = dfXMLUTF8);
    void SaveToStream(QIODevice &stream, TDataPacketFormat format = dfXMLUTF8);
    void LoadFromFile(const QString &fileName = QString());
    void LoadFromStream(QIODevice &stream, const QString &sourceName = QString());
    QByteArray XMLData();
    void setXMLData(const QByteArray &packet);

    // Copies structure and every record of any dataset (opened if closed, fetched
    // completely). With persistent fields, their structure stays and values go by name.
    void LoadFromDataSet(TDataSet &source);
    // Structure and data of another client dataset (not its indexes or filter).
    void CopyDataFrom(TClientDataSet &source);

    // Memory of the records (for benchmarks).
    size_t memoryUsed() const { return store().bytesUsed(); }

protected:
    void doOpen() override;
    void doClose() override;
    void doRecordChange(Change kind, std::uint32_t id, const kw::ds::RecordView *before) override;

private:
    std::vector<kw::ds::SortKey> keysFor(const QString &fields, const QString &desc,
                                         const QString &caseIns, bool allDesc, bool allCaseIns) const;
    void applyIndex();
    std::shared_ptr<kw::ds::EditBuffer> keyBuffer(const std::vector<Variant> &values, int &count) const;
    std::vector<kw::ds::PacketColumn> columns() const;
    void adoptPacket(kw::ds::PacketData &&pd);

    QString indexFieldNames_;
    QString indexName_;
    std::vector<TIndexDef> indexDefs_;
    bool created_ = false;
    std::unique_ptr<kw::ds::PacketData> pending_;
    TClientDataSet *cloneSource_ = nullptr;
    struct LogEntry
    {
        Change kind;
        std::uint32_t id;
        std::uint32_t serial;
        std::unique_ptr<char, void (*)(void *)> before{nullptr, &std::free};
        size_t naturalPos = 0;
    };
    std::vector<LogEntry> log_;
};
