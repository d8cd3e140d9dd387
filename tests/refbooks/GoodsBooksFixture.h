/*
 * Fills the test database with goods groups and goods, and gives the goods book tests helpers for
 * reading results back. SetUp lets the coded books prepare their data first, then fillGoods runs
 * its inserts one by one through the same connection. The helpers are static and work on whatever
 * dataset, grid or window a test passes in, so the fixture keeps no state of its own beyond the
 * database. Tests tie the painted cells to the inserted groups through the shared colour
 * constants, so a colour changed there changes both the data and the expectation.
 */
#pragma once

// The goods books over the test's own copy of the database (the project's
// schema): on top of the coded books, a small tree of exchange goods groups
// (with a subgroup without colours, a code holding a quote and a code longer
// than the tree keeps), exchange-wide goods in and out of the groups, and
// the wholesaler's goods bound to them.

#include "CodedBooksFixture.h"

#include "grids/kwDBGrid.h"

#include <QSet>

namespace goodstest {

// Colours of the fixture's groups.
constexpr TColor kColor01 = 0x00C0FFFF;
// The constants go into the SQL text as decimal numbers through arg(); kColor01, for example,
// becomes 12648447. This one belongs to group 0102, which gets a font colour as well.
constexpr TColor kColor0102 = 0x00C0FFC0;
constexpr TColor kFont0102 = 128;
// Group 02 has this font colour while its COLOR is 0, the opposite of group 01, which has a COLOR
// and a font colour of 0.
constexpr TColor kFont02 = 8388608;
constexpr TColor kColorLong = 0x00FFC0C0;

// Rows are linked by code prefixes and by ids. Code 010201001 starts with 010201, which lies under
// 0102 and 01, while 0100001 starts with 01 but with neither subgroup. Good 107 has no code, and
// 2301001 starts with no group inserted here. On the wholesaler's side, 401 to 405 are bound to
// 101 to 105 through GOODS_CODES, and 406 has no binding at all. Adding or renumbering a row can
// change the set of goods a group filter is expected to return.
inline void fillGoods(kw::fb::Database &db)
{
    // MAXPROCENT deliberately differs between goods: 45, 44, 0, -1 and NULL for 101 to 105, and
    // not given from 106 on. Colours likewise come as a real value, 0 and NULL. A doubled quote in
    // the SQL is stored as one, so '03''X' becomes the five-character-literal code 03'X, and good
    // 109 has the code 03'X001 under it.
    const QStringList rows = {
        QStringLiteral("INSERT INTO GOODS_GROUP_TOLMAR (ID, NAME, COLOR, FONTCOLOR, RANG) VALUES "
                       "('01', 'Лекарства', %1, 0, 1)")
            .arg(kColor01),
        QStringLiteral("INSERT INTO GOODS_GROUP_TOLMAR (ID, NAME, COLOR, FONTCOLOR, RANG) VALUES "
                       "('0101', 'Анальгетики', 0, 536870911, 2)"),
        QStringLiteral("INSERT INTO GOODS_GROUP_TOLMAR (ID, NAME, COLOR, FONTCOLOR, RANG) VALUES "
                       "('0102', 'Антибиотики', %1, %2, 2)")
            .arg(kColor0102)
            .arg(kFont0102),
        QStringLiteral("INSERT INTO GOODS_GROUP_TOLMAR (ID, NAME, COLOR, FONTCOLOR, RANG) VALUES "
                       "('010201', 'Пенициллины', NULL, NULL, 3)"),
        QStringLiteral("INSERT INTO GOODS_GROUP_TOLMAR (ID, NAME, COLOR, FONTCOLOR, RANG) VALUES "
                       "('02', 'Изделия', 0, %1, 0)")
            .arg(kFont02),
        QStringLiteral("INSERT INTO GOODS_GROUP_TOLMAR (ID, NAME, COLOR, FONTCOLOR, RANG) VALUES "
                       "('03''X', 'Кавычка', 0, 0, 7)"),
        QStringLiteral("INSERT INTO GOODS_GROUP_TOLMAR (ID, NAME, COLOR, FONTCOLOR, RANG) VALUES "
                       "('04ABCDEFGHIJKL', 'Длинный код', %1, 0, 1)")
            .arg(kColorLong),
        // Exchange-wide goods: id, name, code, maximum markup, vital, prescription.
        QStringLiteral("INSERT INTO GOODS_TOLMAR (ID, NAME, NAMENORM, CODE, MAXPROCENT, ISLIVENEED, ISRECEPTED) "
                       "VALUES (101, 'Парацетамол', 'ПАРАЦЕТАМОЛ', '0101001', 45, 1, 0)"),
        QStringLiteral("INSERT INTO GOODS_TOLMAR (ID, NAME, NAMENORM, CODE, MAXPROCENT, ISLIVENEED, ISRECEPTED) "
                       "VALUES (102, 'Анальгин', 'АНАЛЬГИН', '0101002', 44, 0, 0)"),
        QStringLiteral("INSERT INTO GOODS_TOLMAR (ID, NAME, NAMENORM, CODE, MAXPROCENT, ISLIVENEED, ISRECEPTED) "
                       "VALUES (103, 'Амоксициллин', 'АМОКСИЦИЛЛИН', '0102001', 0, 1, 1)"),
        QStringLiteral("INSERT INTO GOODS_TOLMAR (ID, NAME, NAMENORM, CODE, MAXPROCENT, ISLIVENEED, ISRECEPTED) "
                       "VALUES (104, 'Ампициллин', 'АМПИЦИЛЛИН', '010201001', -1, 0, 1)"),
        QStringLiteral("INSERT INTO GOODS_TOLMAR (ID, NAME, NAMENORM, CODE, MAXPROCENT, ISLIVENEED, ISRECEPTED) "
                       "VALUES (105, 'Корвалол', 'КОРВАЛОЛ', '0100001', NULL, 0, 0)"),
        QStringLiteral("INSERT INTO GOODS_TOLMAR (ID, NAME, NAMENORM, CODE) VALUES (106, 'Бинт', 'БИНТ', '0200001')"),
        QStringLiteral("INSERT INTO GOODS_TOLMAR (ID, NAME, NAMENORM, CODE) VALUES (107, 'Термометр', 'ТЕРМОМЕТР', NULL)"),
        QStringLiteral("INSERT INTO GOODS_TOLMAR (ID, NAME, NAMENORM, CODE) VALUES (108, 'Чужой', 'ЧУЖОЙ', '2301001')"),
        QStringLiteral("INSERT INTO GOODS_TOLMAR (ID, NAME, NAMENORM, CODE) VALUES (109, 'Кавычка', 'КАВЫЧКА', '03''X001')"),
        QStringLiteral("INSERT INTO GOODS_TOLMAR (ID, NAME, NAMENORM, CODE) VALUES "
                       "(110, 'Длинный', 'ДЛИННЫЙ', '04ABCDEFGHIJKL01')"),
        // The wholesaler's goods, bound to the exchange-wide rows 101..105.
        QStringLiteral("INSERT INTO GOODS (ID, NAME, CODE, NDS, ED, EM, DIVNUM, ISLIVENEED, ISRECEPTED, ISPRIL, "
                       "ISPROTOCOL, MAXPROCENT, ID_PRODUCER) VALUES "
                       "(401, 'Аспирин', 'T1', 10, 'уп', 1, 10, 1, 1, 0, 1, 25, 21)"),
        QStringLiteral("INSERT INTO GOODS (ID, NAME, CODE, NDS, ISLIVENEED, ISRECEPTED) VALUES "
                       "(402, 'Анальгин', 'T2', 10, 1, 0)"),
        QStringLiteral("INSERT INTO GOODS (ID, NAME, CODE, NDS) VALUES (403, 'Амоксициллин', 'T3', 10)"),
        QStringLiteral("INSERT INTO GOODS (ID, NAME, CODE, NDS) VALUES (404, 'Ампициллин', 'T4', 10)"),
        QStringLiteral("INSERT INTO GOODS (ID, NAME, CODE, NDS) VALUES (405, 'Корвалол', 'T5', 10)"),
        QStringLiteral("INSERT INTO GOODS (ID, NAME, CODE, NDS) VALUES (406, 'Вата', NULL, 20)"),
        QStringLiteral("INSERT INTO GOODS_CODES (ID, ID_GOODS_TOLMAR, ISBAD, ISMISSED) VALUES (401, 101, 0, 1)"),
        QStringLiteral("INSERT INTO GOODS_CODES (ID, ID_GOODS_TOLMAR, ISBAD, ISMISSED) VALUES (402, 102, 0, 0)"),
        QStringLiteral("INSERT INTO GOODS_CODES (ID, ID_GOODS_TOLMAR, ISBAD, ISBAD_COMMENT, ISMISSED) VALUES "
                       "(403, 103, 1, 'партия' || ascii_char(13) || ascii_char(10) || 'отозвана', 0)"),
        QStringLiteral("INSERT INTO GOODS_CODES (ID, ID_GOODS_TOLMAR) VALUES (404, 104)"),
        QStringLiteral("INSERT INTO GOODS_CODES (ID, ID_GOODS_TOLMAR) VALUES (405, 105)"),
        QStringLiteral("INSERT INTO ENUM_ED (ID) VALUES ('уп')"),
        QStringLiteral("INSERT INTO ENUM_ED (ID) VALUES ('Амп')"),
        QStringLiteral("INSERT INTO ENUM_NDS (ID) VALUES (20)"),
        QStringLiteral("INSERT INTO ENUM_NDS (ID) VALUES (10)"),
        QStringLiteral("INSERT INTO ENUM_MAXPROCENT (ID) VALUES (25)"),
    };
    // The list order is kept: GOODS_CODES rows name ids from both GOODS and GOODS_TOLMAR, so they
    // are inserted after those rows.
    for (const QString &s : rows)
        apptest::exec(db, s);
}

class GoodsBooksTest : public codedtest::CodedBooksTest
{
protected:
    void SetUp() override
    {
        // The inherited set-up has to come first, because the goods go on top of its data and
        // other is dereferenced right after it.
        codedtest::CodedBooksTest::SetUp();
        fillGoods(*other);
    }
    // The ids of the rows a list holds.
    static QSet<qint64> ids(TFbDataSet *ds)
    {
        // Everything is fetched before counting, so the result does not depend on how far a grid
        // has read the list.
        ds->FetchAll();
        // A set drops order and duplicates, so a test that cares about either has to check it
        // separately. An ID that is not a number would come out as 0.
        QSet<qint64> out;
        const int i = ds->FieldByName(QStringLiteral("ID")).Index();
        for (int r = 0; r < ds->rowCount(); ++r)
            out.insert(ds->rowText(r, i).toLongLong());
        return out;
    }
    // The grid column of a field.
    static int gridColumn(TkwDBGrid *grid, const QString &field)
    {
        // Names are compared without regard to case and the first match wins; -1 means that the
        // grid has no such column.
        for (int i = 0; i < grid->Columns().Count(); ++i)
            if (grid->Columns().Items(i)->FieldName.compare(field, Qt::CaseInsensitive) == 0)
                return i;
        return -1;
    }
    // The painting decisions of a field's cell in the row of an id, painted
    // while another row is current.
    static TkwCellParams cellParams(TSpravForm *f, qint64 id, const QString &field)
    {
        f->Table->FetchAll();
        // An id that is not in the list gives default parameters instead of a failure, so a test
        // expecting plain painting should make sure that the row exists.
        if (!f->Table->Locate(QStringLiteral("ID"), kw::Variant(id)))
            return {};
        const int row = f->Table->currentRow();
        // Moves the current row away from the one examined. If that is row 0 of 3, First() stays
        // on it and Last() moves on to row 2; for row 1, First() is enough. The list needs at
        // least two rows for this to work.
        f->Table->First();
        if (f->Table->currentRow() == row)
            f->Table->Last();
        return f->Grid->CellParams(row, gridColumn(f->Grid, field), false);
    }
};

}  // namespace goodstest
