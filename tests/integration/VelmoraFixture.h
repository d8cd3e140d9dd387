#pragma once

// Velmora's Paradox tables for the tests of the Velmora run: made by the
// table engine in the alias folder, and read back at file level with pxlib to
// see that their secondary indexes still hold every row.

#include "platform/tables/ParadoxFile.h"
#include "platform/tables/Table.h"

#include <QFile>
#include <QString>
#include <QVariantList>

#include <gtest/gtest.h>

extern "C" {
#include <paradox.h>
}

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace velmoratest {

struct Field
{
    const char *name;
    TFieldType type;
    int size = 0;
};

// A table keyed on its first field, with rows of values in field order (an
// invalid QVariant leaves the cell empty). `indexOn`, when not 0, lays a
// secondary index on that field (1-based), which the engine fills in at the
// table's next change. Returns the table's file.
inline QString makeTable(const QString &alias, const QString &name, std::initializer_list<Field> fields,
                         const QList<QVariantList> &rows = {}, int indexOn = 0)
{
    TTable t;
    t.DatabaseName = alias;
    t.TableName = name + QStringLiteral(".DB");
    for (const Field &f : fields)
        t.FieldDefs.Add(QString::fromLatin1(f.name), f.type, f.size);
    t.AddIndex(QStringLiteral("PK"), QString::fromLatin1(fields.begin()->name), ixPrimary | ixUnique);
    t.CreateTable();
    const QString file = t.FileName();
    if (indexOn > 0)
        kw::tables::ParadoxFile::addSecondaryIndexFiles(file, indexOn);
    t.Open();
    for (const QVariantList &r : rows) {
        t.Append();
        for (int i = 0; i < r.size(); ++i)
            if (r[i].isValid())
                t.Fields(i)->setAsString(r[i].toString());
        t.Post();
    }
    return file;
}

// The rows of a Paradox file (a table or a secondary index) as pxlib reads them, raw bytes
// each with the data block it lies in; `opened` says whether pxlib accepted the file.
struct PxRows
{
    bool opened = false;
    int fileType = -1;
    std::vector<int> lengths;
    std::vector<QByteArray> rows;
    std::vector<int> blocks;
};

inline PxRows readWithPxlib(const QString &path)
{
    PxRows out;
    pxdoc_t *px = PX_new();
    out.opened = PX_open_file(px, QFile::encodeName(path).constData()) == 0;
    if (out.opened) {
        out.fileType = px->px_head->px_filetype;
        for (int i = 0; i < PX_get_num_fields(px); ++i)
            out.lengths.push_back(PX_get_field(px, i)->px_flen);
        std::vector<char> rec(size_t(PX_get_recordsize(px)));
        for (int i = 0; i < PX_get_num_records(px); ++i) {
            int deleted = 0;
            pxdatablockinfo_t info;
            if (!PX_get_record2(px, i, rec.data(), &deleted, &info)) {
                ADD_FAILURE() << "pxlib cannot read row " << i << " of " << path.toStdString();
                break;
            }
            out.rows.emplace_back(rec.data(), int(rec.size()));
            out.blocks.push_back(info.number);
        }
        PX_close(px);
    }
    PX_delete(px);
    return out;
}

// The secondary index on field `field` (1-based) of a table keyed on its first field holds,
// in order, one row per table row: the field's cells, the key's cells and the table block
// the row lies in (0x8000 set), sorted on those bytes.
inline void expectSecondaryIndexMatchesRows(const QString &table, const QString &index, int field)
{
    const PxRows db = readWithPxlib(table);
    ASSERT_TRUE(db.opened) << table.toStdString();
    const PxRows x = readWithPxlib(index);
    ASSERT_TRUE(x.opened) << "pxlib does not open " << index.toStdString();
    EXPECT_TRUE(x.fileType == pxfFileTypIncSecIndex || x.fileType == pxfFileTypNonIncSecIndex) << x.fileType;
    int offset = 0;
    for (int i = 0; i < field - 1; ++i)
        offset += db.lengths[size_t(i)];
    const int length = db.lengths[size_t(field - 1)];
    const int keyLength = db.lengths[0];
    std::vector<QByteArray> expected;
    for (size_t i = 0; i < db.rows.size(); ++i) {
        const quint16 hint = quint16(db.blocks[i]) ^ 0x8000;
        expected.push_back(db.rows[i].mid(offset, length) + db.rows[i].left(keyLength) + char(hint >> 8) +
                           char(hint & 0xFF));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(x.rows, expected) << index.toStdString();
}

// The file a table name resolves to on the alias.
inline QString tableFile(const QString &alias, const QString &name)
{
    TTable t;
    t.DatabaseName = alias;
    t.TableName = name;
    return t.FileName();
}

// The ".Xnn" file of the secondary index on field `field` beside a table file.
inline QString secondaryIndexFile(const QString &table, int field)
{
    QString x = table;
    x.chop(3);  // ".DB"
    return x + QStringLiteral(".X") + QStringLiteral("%1").arg(field, 2, 16, QLatin1Char('0')).toUpper();
}

}  // namespace velmoratest
