// The data grid while a record is inserted: the new record shows as a blank row of its own
// at the cursor (after the last row for Append), takes typed keys like any row, goes away on
// Cancel and lands where the dataset sorts it on Post.

#include "GridFixture.h"

#include "platform/tables/Table.h"
#include "support/TempDir.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QLineEdit>
#include <QTest>

using kw::test::GridTest;
using kw::test::indicatorInk;

namespace {

// The IDs of column 0 as the grid shows them, row by row ("" for a blank row).
QStringList shownIds(const TkwDBGrid &grid)
{
    QStringList out;
    const QAbstractItemModel *m = grid.GridItemModel();
    for (int r = 0; r < m->rowCount(); ++r)
        out << m->index(r, 0).data().toString();
    return out;
}

QStringList ids(std::initializer_list<int> values)
{
    QStringList out;
    for (int v : values)
        out << (v < 0 ? QString() : QString::number(v));
    return out;
}

void typeText(QWidget *w, const QString &text)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
    QApplication::sendEvent(w, &press);
}

class GridInsertTest : public GridTest
{
protected:
    void SetUp() override
    {
        GridTest::SetUp();
        tester = std::make_unique<QAbstractItemModelTester>(
            grid->GridItemModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        grid->show();
        grid->setFocus();
    }
    void TearDown() override
    {
        tester.reset();
        GridTest::TearDown();
    }
    std::unique_ptr<QAbstractItemModelTester> tester;
};

}  // namespace

// Insert at the first, a middle and the last row, and Append: a blank row with the insert
// glyph where the record goes, the cursor on it, the other rows moved; Cancel (the dataset's,
// or Esc in the grid) takes it away and the cursor goes back to the record that was current.
TEST_F(GridInsertTest, NewRecordShowsAsABlankRowAndCancelTakesItAway)
{
    struct Case
    {
        int recNo;
        bool append;
        bool escape;
        int blankRow;
        QStringList shown;
    };
    const Case cases[] = {
        {1, false, false, 0, ids({-1, 1, 2, 3, 4, 5})},
        {3, false, true, 2, ids({1, 2, -1, 3, 4, 5})},
        {5, false, false, 4, ids({1, 2, 3, 4, -1, 5})},
        {3, true, true, 5, ids({1, 2, 3, 4, 5, -1})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.recNo << (c.append ? " append" : " insert"));
        ds->setRecNo(c.recNo);
        grid->setSelectedIndex(1);
        if (c.append)
            ds->Append();
        else
            ds->Insert();
        EXPECT_EQ(shownIds(*grid), c.shown);
        EXPECT_EQ(grid->InsertingRow(), c.blankRow);
        EXPECT_EQ(grid->GridItemModel()->index(c.blankRow, 1).data().toString(), QString());
        EXPECT_EQ(grid->currentIndex().row(), c.blankRow);
        EXPECT_EQ(grid->currentIndex().column(), 1) << "the column stays";
        EXPECT_GT(indicatorInk(*grid, c.blankRow), 0) << "the insert glyph";
        const int other = c.blankRow == 0 ? 1 : 0;
        EXPECT_EQ(indicatorInk(*grid, other), 0);

        if (c.escape)
            key(Qt::Key_Escape);
        else
            ds->Cancel();
        EXPECT_EQ(ds->State(), dsBrowse);
        EXPECT_EQ(shownIds(*grid), ids({1, 2, 3, 4, 5}));
        EXPECT_EQ(grid->InsertingRow(), -1);
        EXPECT_EQ(ds->RecNo(), c.recNo);
        EXPECT_EQ(grid->currentIndex().row(), c.recNo - 1);
        EXPECT_GT(indicatorInk(*grid, c.recNo - 1), 0) << "the arrow is back on the record";
    }
}

// A printable key on the blank row opens the cell editor there as in browse mode; what is
// typed goes into the new record and shows in the row.
TEST_F(GridInsertTest, TypingOnTheNewRowStartsTheEditor)
{
    for (bool inserting : {false, true}) {
        SCOPED_TRACE(inserting ? "inserting" : "browsing");
        ds->setRecNo(3);
        grid->setSelectedIndex(1);
        if (inserting)
            ds->Insert();
        typeText(grid.get(), QStringLiteral("Б"));
        auto *editor = qobject_cast<QLineEdit *>(grid->InplaceEditor());
        ASSERT_NE(editor, nullptr) << "a key starts the editor";
        EXPECT_EQ(grid->visualRect(grid->GridItemModel()->index(2, 1)).center().y(),
                  editor->geometry().center().y())
            << "the editor is on the cursor row";
        EXPECT_EQ(editor->text(), QStringLiteral("Б"));
        editor->setText(QStringLiteral("Бинт"));
        grid->CommitEditor();
        EXPECT_EQ(ds->State(), inserting ? dsInsert : dsEdit);
        EXPECT_EQ(ds->FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("Бинт"));
        EXPECT_EQ(grid->GridItemModel()->index(2, 1).data().toString(), QStringLiteral("Бинт"));
        if (inserting) {
            EXPECT_EQ(grid->GridItemModel()->index(3, 1).data().toString(), QStringLiteral("Товар 3"))
                << "the record that was current shows below, unchanged";
        }
        ds->Cancel();
        EXPECT_EQ(grid->GridItemModel()->index(2, 1).data().toString(), QStringLiteral("Товар 3"));
        EXPECT_EQ(grid->GridItemModel()->rowCount(), 5);
    }
}

// Post puts the row where the dataset has it: by key for a keyed dataset, where it was
// inserted for an unkeyed one; the cursor follows it and the grid shows the dataset's order.
TEST_F(GridInsertTest, PostedRowGoesWhereTheDatasetSortsIt)
{
    struct Case
    {
        bool keyed;
        int recNo;
        bool append;
        int newId;
        QStringList shown;
        int row;
    };
    const Case cases[] = {
        {true, 2, false, 4, ids({1, 2, 3, 4, 4, 5}), 4},   // after the equal key
        {true, 4, false, 0, ids({0, 1, 2, 3, 4, 5}), 0},   // moves up to the top
        {true, 1, true, 3, ids({1, 2, 3, 3, 4, 5}), 3},    // appended, moves up
        {true, 2, false, 9, ids({1, 2, 3, 4, 5, 9}), 5},   // moves down to the end
        {false, 2, false, 9, ids({1, 9, 2, 3, 4, 5}), 1},  // stays where it was inserted
        {false, 2, true, 0, ids({1, 2, 3, 4, 5, 0}), 5},   // appended: stays last
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "id " << c.newId << (c.keyed ? " keyed" : " unkeyed"));
        TearDown();
        SetUp();
        if (c.keyed)
            ds->setIndexFieldNames(QStringLiteral("ID"));
        ds->setRecNo(c.recNo);
        if (c.append)
            ds->Append();
        else
            ds->Insert();
        ds->FieldByName(QStringLiteral("ID")).setAsInteger(c.newId);
        ds->FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("Новый"));
        EXPECT_EQ(grid->GridItemModel()->index(grid->InsertingRow(), 0).data().toString(),
                  QString::number(c.newId))
            << "values set by code show in the new row at once";
        ds->Post();
        EXPECT_EQ(shownIds(*grid), c.shown);
        EXPECT_EQ(grid->InsertingRow(), -1);
        EXPECT_EQ(grid->GridItemModel()->rowCount(), 6);
        EXPECT_EQ(ds->RecordCount(), 6);
        EXPECT_EQ(grid->currentIndex().row(), c.row);
        EXPECT_EQ(grid->GridItemModel()->index(c.row, 1).data().toString(), QStringLiteral("Новый"));
        EXPECT_EQ(ds->FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("Новый"));
    }
}

// Leaving the blank row for another row ends the insert: an untouched record is dropped,
// a typed one is posted, and the cursor lands on the record that was clicked or stepped to.
TEST_F(GridInsertTest, LeavingTheNewRowCancelsOrPostsIt)
{
    ds->setIndexFieldNames(QStringLiteral("ID"));
    ds->setRecNo(3);
    ds->Insert();
    key(Qt::Key_Down);  // untouched: dropped; the record below was ID 3
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(shownIds(*grid), ids({1, 2, 3, 4, 5}));
    EXPECT_EQ(ds->FieldByName(QStringLiteral("ID")).AsInteger(), 3);
    EXPECT_EQ(grid->currentIndex().row(), 2);

    ds->Insert();
    ds->FieldByName(QStringLiteral("ID")).setAsInteger(7);
    grid->setCurrentIndex(grid->GridItemModel()->index(0, 1));  // as a click on ID 1
    EXPECT_EQ(ds->State(), dsBrowse);
    EXPECT_EQ(shownIds(*grid), ids({1, 2, 3, 4, 5, 7}));
    EXPECT_EQ(ds->FieldByName(QStringLiteral("ID")).AsInteger(), 1);
    EXPECT_EQ(grid->currentIndex().row(), 0);
}

// The same on a local table keyed on ID: the blank row shows at the cursor (or last), the
// posted row goes where the key puts it, in the grid and in the file read again.
TEST(GridInsertLocalTable, KeyedTableShowsTheNewRowAndThenItsKeyOrder)
{
    struct Case
    {
        int recNo;
        bool append;
        int newId;
        int blankRow;
        QStringList posted;
    };
    const Case cases[] = {
        {2, false, 25, 1, ids({10, 20, 25, 30})},
        {3, false, 5, 2, ids({5, 10, 20, 30})},
        {1, true, 15, 3, ids({10, 15, 20, 30})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "id " << c.newId);
        kw::test::TempDir dir;
        TTable t;
        t.DatabaseName = dir.path();
        t.TableName = QStringLiteral("goods.db");
        t.FieldDefs.Add(QStringLiteral("ID"), ftInteger);
        t.FieldDefs.Add(QStringLiteral("NAME"), ftString, 20);
        t.AddIndex(QStringLiteral("PK"), QStringLiteral("ID"), ixPrimary | ixUnique);
        t.CreateTable();
        t.Open();
        for (int id : {10, 20, 30}) {
            t.Append();
            t.FieldByName(QStringLiteral("ID")).setAsInteger(id);
            t.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("Товар %1").arg(id));
            t.Post();
        }
        TDataSource src(&t);
        TkwDBGrid grid;
        grid.resize(600, 300);
        grid.setDataSource(&src);
        grid.show();
        t.setRecNo(c.recNo);
        if (c.append)
            t.Append();
        else
            t.Insert();
        EXPECT_EQ(grid.GridItemModel()->rowCount(), 4);
        EXPECT_EQ(grid.InsertingRow(), c.blankRow);
        EXPECT_EQ(grid.currentIndex().row(), c.blankRow);
        EXPECT_EQ(grid.GridItemModel()->index(c.blankRow, 1).data().toString(), QString());
        t.FieldByName(QStringLiteral("ID")).setAsInteger(c.newId);
        t.Post();
        EXPECT_EQ(shownIds(grid), c.posted);
        EXPECT_EQ(grid.currentIndex().row(), int(c.posted.indexOf(QString::number(c.newId))));
        t.Close();
        t.Open();
        QStringList stored;
        for (t.First(); !t.Eof(); t.Next())
            stored << t.FieldByName(QStringLiteral("ID")).AsString();
        EXPECT_EQ(stored, c.posted);
        t.Close();
    }
}

// A cell editor left open on a row when code starts an insert closes as the cursor goes to
// the new row; its unchanged text neither cancels the insert nor edits the old row.
TEST_F(GridInsertTest, AnOpenEditorDoesNotUndoAnInsertStartedByCode)
{
    ds->setRecNo(2);
    grid->setSelectedIndex(1);
    grid->edit(grid->GridItemModel()->index(1, 1));
    ASSERT_NE(grid->InplaceEditor(), nullptr);
    ds->Append();
    EXPECT_EQ(ds->State(), dsInsert);
    EXPECT_EQ(grid->InsertingRow(), 5);
    EXPECT_EQ(grid->currentIndex().row(), 5);
    EXPECT_EQ(grid->InplaceEditor(), nullptr);
    ds->FieldByName(QStringLiteral("ID")).setAsInteger(6);
    ds->Post();
    EXPECT_EQ(shownIds(*grid), ids({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(grid->GridItemModel()->index(1, 1).data().toString(), QStringLiteral("Товар 2"));
}
