#pragma once

// Text tables: a ".TXT" file of rows described by a ".SCH" schema beside it (an INI section
// named after the table with FILETYPE VARYING or FIXED, CHARSET, DELIMITER, SEPARATOR and
// Field1..FieldN = name,type,width,decimals,offset). VARYING rows separate fields by the
// separator and put text between delimiters; FIXED rows place each field at its offset.
// Every change writes the whole file anew beside the old one and renames it.

#include "platform/tables/TableFile.h"

#include <QByteArray>

namespace kw::tables {

class TextTableFile final : public TableFile
{
public:
    static std::unique_ptr<TextTableFile> open(const QString &path);
    static void create(const QString &path, std::vector<TableColumn> &columns, const CreateOptions &options);

    ~TextTableFile() override;

    TableFormat format() const override { return TableFormat::Ascii; }
    int level() const override { return 0; }
    int codePage() const override { return cp_ == kw::CodePage::Win1251 ? 1251 : 866; }
    bool fixed() const { return fixed_; }
    QStringList companionFiles() const override { return {schemaPath_}; }

    void readAll(const ColumnMap &map, kw::ds::RecordStore &store, std::vector<std::uint32_t> &order,
                 std::vector<qint64> &positions) override;
    qint64 append(const ColumnMap &map, kw::ds::EditBuffer &rec) override;
    qint64 update(qint64 hint, const ColumnMap &map, const kw::ds::CellSource &old,
                  kw::ds::EditBuffer &rec) override;
    qint64 remove(qint64 hint, const ColumnMap &map, const kw::ds::CellSource &old) override;
    void empty() override;

    struct Field;
    using Row = std::vector<QByteArray>;  // the text of each field as it stands in the file

private:
    explicit TextTableFile(const QString &path);
    void readSchema();
    std::vector<Row> load() const;
    void save(const std::vector<Row> &rows) const;
    Row split(const QByteArray &line) const;
    QByteArray join(const Row &row) const;
    void decodeRow(const Row &row, const ColumnMap &map, kw::ds::RecordWriter &w) const;
    void encodeRow(Row &row, const ColumnMap &map, const kw::ds::CellSource &rec) const;
    qint64 locate(const std::vector<Row> &rows, qint64 hint, const ColumnMap &map, const kw::ds::CellSource &old) const;

    QString schemaPath_;
    bool fixed_ = false;
    kw::CodePage cp_ = kw::CodePage::Win1251;
    char delimiter_ = '"';
    char separator_ = ',';
    std::vector<Field> fields_;
};

}  // namespace kw::tables
