#pragma once

// The in-memory client dataset: records kept in memory, indexes by field lists, ranges,
// filters, cloned cursors over the same records, and the XML table file.

#include "platform/dataset/DataPacket.h"
#include "platform/dataset/IndexedDataSet.h"

#include <QIODevice>
#include <QString>
#include <cstdlib>
#include <memory>
#include <vector>

enum TDataPacketFormat { dfBinary, dfXML, dfXMLUTF8 };

class TClientDataSet : public TIndexedDataSet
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
    // Undoes every logged change of the current record (an inserted record goes away).
    void RevertRecord();

    // Primary and unique indexes keep their keys unique: adding one over duplicate keys
    // and posting a duplicate key raise. Expression indexes are refused.
    void AddIndex(const QString &name, const QString &fields, TIndexOptions options = 0,
                  const QString &descFields = QString(), const QString &caseInsFields = QString()) override;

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
    void doBeforePost(kw::ds::EditBuffer &buf, bool inserting, const kw::ds::CellSource *old) override;

private:
    std::vector<kw::ds::PacketColumn> columns() const;
    void adoptPacket(kw::ds::PacketData &&pd);
    // The first record other than `self` whose key over the unique index d equals rec's;
    // false when there is none.
    bool duplicateKey(const TIndexDef &d, const kw::ds::CellSource &rec, std::int64_t self) const;
    void checkUniqueIndex(const TIndexDef &d) const;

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
