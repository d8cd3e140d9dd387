#pragma once

// DBF tables: dBase III and IV (version bytes 0x03, 0x83, 0x8B; memo ".DBT"), dBase 7 (0x04,
// 0x8C) and FoxPro (0x30, 0x31, 0xF5; memo ".FPT"). Byte 29 names the code page of the text.
// Rows are read into memory at once; changes are written in place, record by record, and
// memo values are appended to the memo file.

#include "platform/tables/TableFile.h"

#include <QByteArray>

class QFile;

namespace kw::tables {

class DbfFile final : public TableFile
{
public:
    static std::unique_ptr<DbfFile> open(const QString &path);
    static void create(const QString &path, std::vector<TableColumn> &columns, const CreateOptions &options);
    // The names a table of this level gets for the given ones: cut to 10 characters below
    // level 7 and 31 at level 7, blanks and characters the code page lacks as "_", a number
    // added to repeated names.
    static QStringList fieldNamesFor(const QStringList &names, int level);
    // The level written for an asked one: 3, 4, 7 or 25 (FoxPro); anything else is 7.
    static int writtenLevel(int level);

    ~DbfFile() override;

    TableFormat format() const override;
    int level() const override { return level_; }
    int languageByte() const override { return language_; }
    int codePage() const override;
    int versionByte() const { return version_; }
    qint64 recordCount() const { return count_; }
    QStringList companionFiles() const override;

    void readAll(const ColumnMap &map, kw::ds::RecordStore &store, std::vector<std::uint32_t> &order,
                 std::vector<qint64> &positions) override;
    qint64 append(const ColumnMap &map, kw::ds::EditBuffer &rec) override;
    qint64 update(qint64 hint, const ColumnMap &map, const kw::ds::CellSource &old,
                  kw::ds::EditBuffer &rec) override;
    qint64 remove(qint64 hint, const ColumnMap &map, const kw::ds::CellSource &old) override;
    bool positionsShift() const override { return false; }
    void empty() override;

    struct Field;
    class Memo;

private:
    explicit DbfFile(const QString &path);
    void readHeader(const QByteArray &head, qint64 fileSize);
    void openMemo();
    void decodeRecord(const char *raw, const ColumnMap &map, kw::ds::RecordWriter &w);
    void encodeRecord(QByteArray &raw, const ColumnMap &map, const kw::ds::CellSource &rec,
                      const kw::ds::CellSource *old, Memo *memo);
    // Finds the row of `old` (at `hint` when it is still there); returns its position.
    qint64 locate(QFile &f, qint64 hint, const ColumnMap &map, const kw::ds::CellSource &old,
                  QByteArray &raw);
    void openForWrite(QFile &f);
    void checkHeader(QFile &f);

    int version_ = 0;
    int level_ = 0;
    int language_ = 0;
    kw::CodePage cp_ = kw::CodePage::Cp866;
    char16_t chars_[256] = {};
    int headerLength_ = 0;
    int recordLength_ = 0;
    qint64 count_ = 0;
    bool foxPro_ = false;
    bool hasMemoFields_ = false;
    int nullFlagsField_ = -1;
    std::vector<Field> fields_;         // every field of the file, system ones included
    std::vector<int> fieldOfColumn_;    // index into fields_ of each shown column
    std::unique_ptr<Memo> memo_;
    QString memoPath_;
};

}  // namespace kw::tables
