// The price lists window and the price list picker, offscreen over the test's
// copy of the database: the readiness and rows filters, an empty rows list
// without a current header, deleting a header with its rows, a header
// deleted on another workstation, the colours, the settings, the commands'
// states, the load command and the main window's command; the picker's
// deletion rights, its choice, no choice and its empty list.

#include "DocListsFixture.h"
#include "PriceListsFixture.h"

#include "app/FrameCommandsUnit.h"
#include "core/kwShowHintUnit.h"
#include "documents/DocumentsInstall.h"
#include "documents/tmGetPricesListWHSUnit.h"
#include "documents/tmPricesWHSFormUnit.h"
#include "documents/tmPricesWHSUnit.h"
#include "grids/kwDBGrid.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/widgets/ComboEdit.h"
#include "refbooks/tmGroupOrgUnit.h"

#include <QAction>
#include <QImage>
#include <cstdlib>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QRadioButton>
#include <QLineEdit>
#include <QSplitter>
#include <QTest>
#include <gtest/gtest.h>

using kw::Variant;
using kw::widgets::pushModalAnswer;

namespace {

using bstest::answer;
using bstest::confirm;
using bstest::message;
using doctest::DocListsTest;
using Form = TtmPricesWHSForm;
using Picker = TtmGetPricesListWHSForm;

// Reads a null-terminated UTF-16 literal, so the Cyrillic window texts reach the comparisons
// without depending on the compiler's narrow character set.
QString priceText(const char16_t *s) { return QString::fromUtf16(s); }

// The ids of a dataset's rows in their order.
QList<qint64> ids(TDataSet *ds)
{
    // A closed dataset gives an empty list just as an open one without rows does. A test that
    // expects no rows therefore checks Active() as well.
    QList<qint64> out;
    if (!ds->Active())
        return out;
    // Everything is fetched first because the loop below runs up to rowCount(); rows not yet
    // fetched must not be missed.
    ds->FetchAll();
    const int i = ds->FieldByName(QStringLiteral("ID")).Index();
    for (int r = 0; r < ds->rowCount(); ++r)
        out << ds->rowValue(r, i).toInt64();
    return out;
}

// Position of the id in the dataset's current order, which the tests also use as the row number in
// the grid and its model. It is -1 when the id is not listed, and it changes with every sort or
// filter, so it is looked up again at each use.
int rowOf(TDataSet *ds, qint64 id) { return int(ids(ds).indexOf(id)); }

// Adds the price lists to the documents' fixture. Tests look at a form's datasets through ids()
// and at the stored rows through count() and dbValue(), and use the connection "other" to change
// data behind the form's back. A dialog's answer is queued before the command that opens it,
// because a modal dialog keeps that command from returning; answers are used up in the order they
// were queued.
class PriceListsWindowTest : public DocListsTest
{
protected:
    void SetUp() override
    {
        DocListsTest::SetUp();
        // With no animation steps, the picker's test can count the alerts right after a refresh
        // without waiting.
        kw::detail::setAlertAnimationSteps(0);
    }
    void TearDown() override
    {
        CloseHints();
        // The hook is shared by all the tests, and the loading test puts a lambda there that
        // refers to its own local list. Left in place, it would outlive that list and the next
        // load command would write through a dead reference.
        TPricesWHSHooks::LoadFromDialog = nullptr;
        DocListsTest::TearDown();
    }
    void prepareDatabase(kw::fb::Database &db) override
    {
        // Goes first, because the two rows added below belong to header 53 and rely on the mark-up
        // of 20 set for goods 401 there.
        pricetest::fillPriceLists(db);
        // A row priced above its cap and one without a producer's price (cap 0).
        apptest::exec(db, QStringLiteral("INSERT INTO PRICES (ID, ID_PRICES_HEADER, ID_GOODS, PRICE, PRICE_FIRST, "
                                         "NDS) VALUES (531, 53, 401, 140, 100, 10)"));
        // Differs from row 531 in the producer's price alone, 0 instead of 100, so a difference in
        // their marking can come from nothing else.
        apptest::exec(db, QStringLiteral("INSERT INTO PRICES (ID, ID_PRICES_HEADER, ID_GOODS, PRICE, PRICE_FIRST, "
                                         "NDS) VALUES (532, 53, 401, 140, 0, 10)"));
    }

    // Shows the window before the lists are opened. CommandStatesFollowTheLists takes the same
    // steps by hand, to look at the commands in between.
    Form *openForm()
    {
        auto *f = new Form(nullptr);
        f->show();
        f->OpenDoc();
        return f;
    }
    // For queries that give a single number. It asks the database and not the form's datasets, so
    // it tells a stored change from one that is merely displayed.
    qint64 count(const QString &sql) { return dbValue(sql).toInt64(); }
};

// Covers the order of the headers and the three states of the readiness filter. 51 comes after 53
// although both are subscribers' lists, so the order within a kind is not that of the ids.
TEST_F(PriceListsWindowTest, ReadinessFilterAndHeaderOrder)
{
    Form *f = openForm();
    EXPECT_EQ(f->windowTitle(), priceText(u"Прайс-листы"));
    // Lists for everyone first, then groups, then subscribers.
    EXPECT_EQ(ids(f->TableHeaders), (QList<qint64>{50, 52, 53, 51}));
    struct Case
    {
        int index;
        QList<qint64> headers;
    };
    // Index 0 comes last on purpose. The combo starts there, and setting the index it already has
    // sends no change signal; coming from 2, it proves that the filter is lifted again.
    const Case cases[] = {{1, {50, 52, 53}}, {2, {51}}, {0, {50, 52, 53, 51}}};
    for (const Case &c : cases) {
        f->ComboCanUse->setCurrentIndex(c.index);
        EXPECT_EQ(ids(f->TableHeaders), c.headers) << c.index;
    }
    EXPECT_EQ(f->ComboCanUse->itemText(1), priceText(u"Доступные"));
}

TEST_F(PriceListsWindowTest, RowsFollowTheChosenListOrShowEveryList)
{
    Form *f = openForm();
    EXPECT_EQ(f->CurrentHeaderID(), 50);
    EXPECT_EQ(ids(f->TableDetail), QList<qint64>{501});
    // Moving to another header has to requery the rows by itself; nothing here refreshes them.
    ASSERT_TRUE(f->FindRec(QStringLiteral("51")));
    EXPECT_EQ(ids(f->TableDetail), (QList<qint64>{511, 512, 513}));

    // "Все прайс-листы": every row, whatever header is current.
    f->ComboDetail->setCurrentIndex(1);
    // Sorted by id before comparing, as the order across lists is not the point here. The six rows
    // are one of list 50, three of 51 and two of 53.
    QList<qint64> all = ids(f->TableDetail);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (QList<qint64>{501, 511, 512, 513, 531, 532}));
    // List 52 has no rows of its own, so six rows here show that the current header no longer
    // limits them. A filter still at work would give none.
    ASSERT_TRUE(f->FindRec(QStringLiteral("52")));
    EXPECT_EQ(ids(f->TableDetail).size(), 6);

    // The sort: goods, form, producer (none first), price descending.
    f->ComboDetail->setCurrentIndex(0);
    // The current header is still 52 from the step above, so 51 has to be found again before its
    // three rows can be sorted.
    ASSERT_TRUE(f->FindRec(QStringLiteral("51")));
    f->ComboSort->setCurrentIndex(1);
    // Goods 402 precede goods 401, so goods are not ordered by id. Between the two rows of 401,
    // 511 has no producer and comes before 513 with producer 22, although 513 costs more (130
    // against 110): the producer outranks the price.
    EXPECT_EQ(ids(f->TableDetail), (QList<qint64>{512, 511, 513}));

    // The row-relevance filter changes no row.
    const QList<qint64> before = ids(f->TableDetail);
    // The combo does no more than set the flag on the element: index 1 clears ActiveRowsOnly,
    // index 0 sets it.
    f->ComboActual->setCurrentIndex(1);
    EXPECT_FALSE(f->Element->ActiveRowsOnly);
    EXPECT_EQ(ids(f->TableDetail), before);
    f->ComboActual->setCurrentIndex(0);
    EXPECT_TRUE(f->Element->ActiveRowsOnly);
    EXPECT_EQ(ids(f->TableDetail), before);
}

TEST_F(PriceListsWindowTest, NoCurrentHeaderGivesAnEmptyRowsList)
{
    // 51 is the one list that is not ready. Making it ready before the window opens leaves nothing
    // for the "not ready" filter chosen below.
    apptest::exec(*other, QStringLiteral("UPDATE PRICES_HEADER SET CAN_USE = 1"));
    Form *f = openForm();
    f->ComboCanUse->setCurrentIndex(2);
    EXPECT_TRUE(f->TableHeaders->Active());
    EXPECT_TRUE(ids(f->TableHeaders).isEmpty());
    // The rows dataset must be open and empty, not closed, and must not keep the rows of the
    // header that was current before the filter.
    EXPECT_TRUE(f->TableDetail->Active());
    EXPECT_TRUE(ids(f->TableDetail).isEmpty());
    // Only the commands that need no header stay enabled.
    EXPECT_TRUE(f->ActionRefresh->isEnabled());
    EXPECT_TRUE(f->ActionLoad->isEnabled());
    EXPECT_TRUE(f->ActionNewHeader->isEnabled());
    // The last two are menu items, which must follow the state of their commands.
    for (QAction *a : {f->ActionChangeHeader, f->ActionDeleteHeader, f->ActionChangeRow, f->ActionAddRow,
                       f->ActionDeleteRow, f->NRowAdd, f->NHeaderEdit})
        EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    // Deleting without a header says so.
    QStringList shown;
    pushModalAnswer(message(&shown));
    // Called directly because the action is disabled here, and trigger() on a disabled QAction
    // does nothing. The method needs its own check for a missing header.
    f->ActionDeleteHeaderExecute();
    EXPECT_EQ(shown, QStringList{priceText(u"Не вижу прайс-листов")});
}

TEST_F(PriceListsWindowTest, CommandStatesFollowTheLists)
{
    auto *f = new Form(nullptr);
    f->show();
    // Before the lists open only the refresh and the load.
    EXPECT_TRUE(f->ActionRefresh->isEnabled());
    EXPECT_TRUE(f->ActionLoad->isEnabled());
    // Creating a header is disabled too while the lists are closed. That differs from an open but
    // empty list, where it is enabled.
    for (QAction *a : {f->ActionChangeHeader, f->ActionNewHeader, f->ActionDeleteHeader, f->ActionChangeRow,
                       f->ActionAddRow, f->ActionDeleteRow})
        EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    // The menu item of a disabled command does nothing.
    f->NRowAdd->trigger();
    f->OpenDoc();
    // With a header but no rows, the commands on the header and the adding of a row work, while
    // changing and deleting a row do not.
    ASSERT_TRUE(f->FindRec(QStringLiteral("52")));  // a list without rows
    EXPECT_TRUE(f->ActionChangeHeader->isEnabled());
    EXPECT_TRUE(f->ActionAddRow->isEnabled());
    EXPECT_FALSE(f->ActionChangeRow->isEnabled());
    EXPECT_FALSE(f->NRowDelete->isEnabled());
    ASSERT_TRUE(f->FindRec(QStringLiteral("51")));
    EXPECT_TRUE(f->ActionChangeRow->isEnabled());
    EXPECT_TRUE(f->NRowDelete->isEnabled());
    EXPECT_TRUE(f->NRowEdit->isEnabled());
}

// Uses list 51 because its row 511 also has a record in PRICES_AMOUNT, so the deletion has to
// reach three tables.
TEST_F(PriceListsWindowTest, DeletingAHeaderTakesItsRowsWithIt)
{
    Form *f = openForm();
    ASSERT_TRUE(f->FindRec(QStringLiteral("51")));
    QStringList asked;
    // Declined: nothing changes.
    pushModalAnswer(confirm(2, &asked));
    // Answer 2 declines and answer 1 accepts. Both runs add to the same list, which is why the
    // question is expected twice below.
    f->ActionDeleteHeader->trigger();
    EXPECT_EQ(count(QStringLiteral("select count(*) from prices where id_prices_header = 51")), 3);
    pushModalAnswer(confirm(1, &asked));
    f->ActionDeleteHeader->trigger();
    EXPECT_EQ(asked, (QStringList{priceText(u"Удалить прайс-лист?"), priceText(u"Удалить прайс-лист?")}));
    EXPECT_EQ(count(QStringLiteral("select count(*) from prices_header where id = 51")), 0);
    EXPECT_EQ(count(QStringLiteral("select count(*) from prices where id_prices_header = 51")), 0);
    // A record left here would belong to a row that no longer exists.
    EXPECT_EQ(count(QStringLiteral("select count(*) from prices_amount where id = 511")), 0);
    EXPECT_EQ(ids(f->TableHeaders), (QList<qint64>{50, 52, 53}));
    // The other lists keep their rows.
    EXPECT_EQ(count(QStringLiteral("select count(*) from prices")), 3);
}

// The trigger refuses the deletion of header 51 itself. Its three rows must still be there
// afterwards, so the deletion of the rows may not be kept when that of the header fails.
TEST_F(PriceListsWindowTest, AFailedDeleteLeavesTheHeaderAndItsRows)
{
    apptest::exec(*other, QStringLiteral("CREATE EXCEPTION E_TEST_PRICES_DEL 'удаление шапки не удалось'"));
    apptest::exec(*other, QStringLiteral("CREATE TRIGGER TEST_PRICES_HEADER_BD FOR PRICES_HEADER ACTIVE BEFORE "
                                         "DELETE POSITION 5 AS BEGIN IF (OLD.ID = 51) THEN EXCEPTION "
                                         "E_TEST_PRICES_DEL; END"));
    Form *f = openForm();
    ASSERT_TRUE(f->FindRec(QStringLiteral("51")));
    QStringList asked, shown;
    pushModalAnswer(confirm(1, &asked));
    // Queued second, since the error message appears after the question has been accepted.
    pushModalAnswer(message(&shown));
    f->ActionDeleteHeader->trigger();
    // An ASSERT, because shown[0] is read next and would not exist if no message had appeared.
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].contains(QStringLiteral("удаление шапки не удалось"))) << shown[0].toStdString();
    EXPECT_EQ(count(QStringLiteral("select count(*) from prices_header where id = 51")), 1);
    EXPECT_EQ(count(QStringLiteral("select count(*) from prices where id_prices_header = 51")), 3);
}

TEST_F(PriceListsWindowTest, AHeaderDeletedOnAnotherWorkstation)
{
    Form *f = openForm();
    // Deleted before the editor opens: no editor, the list without it.
    struct Case
    {
        QAction *action;
        qint64 header;
        QList<qint64> left;
    };
    // The cases depend on their order: the first removes 53 for good, so the second expects a list
    // without both 53 and 52.
    const Case cases[] = {
        {f->ActionChangeHeader, 53, {50, 52, 51}},
        {f->ActionAddRow, 52, {50, 51}},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(f->FindRec(QString::number(c.header)));
        // The rows are deleted before their header, so none is left pointing to a missing one.
        // List 53 has two rows; for 52 the statement finds nothing.
        apptest::exec(*other, QStringLiteral("DELETE FROM PRICES WHERE ID_PRICES_HEADER = %1").arg(c.header));
        apptest::exec(*other, QStringLiteral("DELETE FROM PRICES_HEADER WHERE ID = %1").arg(c.header));
        QStringList shown;
        // A message is the only answer queued, because the editor must not open for a header that
        // is gone.
        pushModalAnswer(message(&shown));
        c.action->trigger();
        EXPECT_EQ(shown, QStringList{PriceHeaderGoneText()}) << c.header;
        EXPECT_EQ(ids(f->TableHeaders), c.left) << c.header;
        EXPECT_EQ(count(QStringLiteral("select count(*) from prices_header where id = %1").arg(c.header)), 0);
    }

    // Deleted while its editor is open: saving it does not bring it back.
    apptest::exec(*other, QStringLiteral("INSERT INTO PRICES_HEADER (ID, CODE, CAN_USE, DISCOUNT) "
                                         "VALUES (54, 'P-54', 1, 0)"));
    // Opening again reads the lists anew; without it the form would not know header 54, just
    // inserted over the other connection.
    f->OpenDoc();
    ASSERT_TRUE(f->FindRec(QStringLiteral("54")));
    // 0 leaves the discount as stored and 4 changes it. A changed discount makes the form replace
    // the header by a new one, as AChangedHeaderStaysCurrent shows, so both ways of saving have to
    // notice the deletion.
    for (double discount : {0.0, 4.0}) {
        QStringList shown;
        int shownAgain = 0;
        // Runs while the editor is open: the header disappears after the editor was filled and
        // before OK is accepted.
        pushModalAnswer(answer<TEditPriceHeaderWHSForm>([&](TEditPriceHeaderWHSForm *e) {
            apptest::exec(*other, QStringLiteral("DELETE FROM PRICES_HEADER WHERE ID = 54"));
            e->EditDiscount->setValue(discount);
            e->done(mrOk);
        }));
        pushModalAnswer(message(&shown));
        // After the message the editor comes back, and this second answer cancels it. The counter
        // proves that it returned exactly once.
        pushModalAnswer(answer<TEditPriceHeaderWHSForm>([&](TEditPriceHeaderWHSForm *e) {
            ++shownAgain;
            e->done(mrCancel);
        }));
        f->ActionChangeHeader->trigger();
        EXPECT_EQ(shown, QStringList{PriceHeaderGoneText()}) << discount;
        EXPECT_EQ(shownAgain, 1) << discount;
        // Looked up by code and not by id 54, because a header saved as a replacement would have a
        // new id and slip past a check by id.
        EXPECT_EQ(count(QStringLiteral("select count(*) from prices_header where code = 'P-54'")), 0) << discount;
        // Back for the next case.
        apptest::exec(*other, QStringLiteral("INSERT INTO PRICES_HEADER (ID, CODE, CAN_USE, DISCOUNT) "
                                             "VALUES (54, 'P-54', 1, 0)"));
        f->OpenDoc();
        ASSERT_TRUE(f->FindRec(QStringLiteral("54")));
    }
}

TEST_F(PriceListsWindowTest, AChangedHeaderStaysCurrent)
{
    Form *f = openForm();
    ASSERT_TRUE(f->FindRec(QStringLiteral("52")));
    // A new discount replaces the header by a new one: the list shows that one.
    pushModalAnswer(answer<TEditPriceHeaderWHSForm>([](TEditPriceHeaderWHSForm *e) {
        // List 52 belongs to group 61, so the editor must open with the group choice set.
        EXPECT_TRUE(e->RadioGroup->isChecked());
        e->EditDiscount->setValue(6);
        e->done(mrOk);
    }));
    f->ActionChangeHeader->trigger();
    // The id cannot be known beforehand, so the test takes it from the form, then checks that it
    // is not 52 and that the element holds the same one.
    const qint64 id = f->CurrentHeaderID();
    EXPECT_NE(id, 52);
    EXPECT_EQ(QString::number(id), f->Element->ID());
    EXPECT_DOUBLE_EQ(f->TableHeaders->FieldByName(QStringLiteral("DISCOUNT")).AsFloat(), 6);
    // The replacement must carry over what was not edited, here the group.
    EXPECT_EQ(f->TableHeaders->FieldByName(QStringLiteral("ID_PRICES_GROUPS")).AsInteger(), 61);
    EXPECT_FALSE(ids(f->TableHeaders).contains(52));
    // A new header becomes current too.
    pushModalAnswer(answer<TEditPriceHeaderWHSForm>([](TEditPriceHeaderWHSForm *e) {
        e->EditCode->setText(QStringLiteral("NEW"));
        e->done(mrOk);
    }));
    f->ActionNewHeader->trigger();
    EXPECT_EQ(f->TableHeaders->FieldByName(QStringLiteral("CODE")).AsString(), QStringLiteral("NEW"));
    EXPECT_TRUE(ids(f->TableDetail).isEmpty());
}

// Takes one row through its whole life in list 52, which starts empty, so each count expected is 1
// or 0.
TEST_F(PriceListsWindowTest, ChangingAndAddingRowsThroughTheEditor)
{
    Form *f = openForm();
    ASSERT_TRUE(f->FindRec(QStringLiteral("52")));
    pushModalAnswer(answer<TEditPriceWHSForm>([](TEditPriceWHSForm *e) {
        // Goods and price are all that is filled in here. The producer 22 checked below is
        // therefore supplied by the editor or its saving.
        e->GoodsElement->SetID(QStringLiteral("402"));
        e->EditPrice->setValue(33);
        e->done(mrOk);
    }));
    f->ActionAddRow->trigger();
    ASSERT_EQ(ids(f->TableDetail).size(), 1);
    const qint64 added = f->CurrentRowID();
    EXPECT_EQ(QString::number(added), f->Element->IDDetail());
    EXPECT_EQ(dbValue(QStringLiteral("select id_prices_header from prices where id = ?"), {Variant(added)}).toInt64(),
              52);
    EXPECT_EQ(dbValue(QStringLiteral("select id_producer from prices where id = ?"), {Variant(added)}).toInt64(), 22);
    // The number of rows shown with the header must follow the insert, while the header stays
    // current.
    EXPECT_EQ(f->TableHeaders->FieldByName(QStringLiteral("count_detail")).AsInteger(), 1);
    EXPECT_EQ(f->CurrentHeaderID(), 52);

    // The row editor shows the current row; a changed price lands in the list.
    pushModalAnswer(answer<TEditPriceWHSForm>([](TEditPriceWHSForm *e) {
        EXPECT_EQ(e->GoodsElement->ID(), QStringLiteral("402"));
        EXPECT_DOUBLE_EQ(e->EditPrice->value(), 33);
        e->EditPrice->setValue(44.5);
        e->done(mrOk);
    }));
    f->ActionChangeRow->trigger();
    EXPECT_DOUBLE_EQ(f->TableDetail->FieldByName(QStringLiteral("PRICE")).AsFloat(), 44.5);

    // Deleting the row, after the confirmation.
    QStringList asked;
    pushModalAnswer(confirm(1, &asked));
    f->ActionDeleteRow->trigger();
    EXPECT_EQ(asked, QStringList{priceText(u"Удалить эту позицию?")});
    EXPECT_TRUE(ids(f->TableDetail).isEmpty());
    EXPECT_EQ(f->TableHeaders->FieldByName(QStringLiteral("count_detail")).AsInteger(), 0);
    EXPECT_EQ(count(QStringLiteral("select count(*) from prices where id_prices_header = 52")), 0);
}

// Prices are typed with a comma or a point; the rate and the pack norm show
// no trailing zeros.
TEST_F(PriceListsWindowTest, DecimalEditsTakeACommaOrAPoint)
{
    TEditPriceWHSForm e(nullptr);
    struct Case
    {
        const char *typed;
        double value;
    };
    const Case cases[] = {{"123,45", 123.45}, {"123.45", 123.45}, {"7", 7}, {"0,5", 0.5}};
    for (const Case &c : cases) {
        // Selecting everything lets the typed text replace the previous value instead of being
        // added to it.
        e.EditPrice->selectAll();
        QTest::keyClicks(e.EditPrice, QString::fromLatin1(c.typed));
        // Turns the typed text into the value at once, without waiting for Enter or a loss of
        // focus.
        e.EditPrice->interpretText();
        EXPECT_DOUBLE_EQ(e.EditPrice->value(), c.value) << c.typed;
    }
    // The last case typed "0,5". The price is shown with a comma and padded to two decimals,
    // whichever separator was used.
    EXPECT_EQ(e.EditPrice->text(), QStringLiteral("0,50"));
    e.EditExRate->setValue(1);
    EXPECT_EQ(e.EditExRate->text(), QStringLiteral("1"));
    e.EditExRate->setValue(62.125);
    EXPECT_EQ(e.EditExRate->text(), QStringLiteral("62,125"));
    // More decimals than the edit keeps are not taken.
    e.EditPrice->selectAll();
    // The third decimal is refused as it is typed: 1,23 stays and the 4 is dropped, with no
    // rounding involved.
    QTest::keyClicks(e.EditPrice, QStringLiteral("1,234"));
    e.EditPrice->interpretText();
    EXPECT_DOUBLE_EQ(e.EditPrice->value(), 1.23);
}

TEST_F(PriceListsWindowTest, ColoursOfHeadersAndRows)
{
    Form *f = openForm();
    TMyIniFile *ini = AppIniFile();
    // Font of a header's first cell, found by id. The highlight flag asks for the look of a
    // highlighted cell without having to move the current row.
    auto header = [f](qint64 id, bool highlight = false) {
        return f->GridR->CellParams(rowOf(f->TableHeaders, id), 0, highlight).Font;
    };
    // 51 is both a subscriber's list and not ready. It gets the "not ready" colour, so readiness
    // outranks the kind of list.
    EXPECT_EQ(header(51).Color, ini->ColorNotUse());
    EXPECT_EQ(header(53).Color, ini->ColorPriceOneClient());
    EXPECT_EQ(header(52).Color, ini->ColorPriceGroup());
    // The colour of a list for everyone has no setting to compare with here, so it is checked to
    // differ from the three special ones.
    const TColor plain = header(50).Color;
    for (TColor c : {ini->ColorNotUse(), ini->ColorPriceOneClient(), ini->ColorPriceGroup()})
        EXPECT_NE(plain, c);
    // A highlighted cell keeps its colours.
    EXPECT_EQ(header(51, true).Color, header(50, true).Color);

    ASSERT_TRUE(f->FindRec(QStringLiteral("53")));
    auto row = [f](qint64 id, bool highlight = false) {
        return f->GridDetail2->CellParams(rowOf(f->TableDetail, id), 0, highlight).Font;
    };
    // The cap comes from the producer's price, the mark-up of 20% and the VAT of 10%: 100 × 1.2 ×
    // 1.1 = 132. The price of 140 is above it, so the row is coloured and bold.
    EXPECT_EQ(row(531).Color, ini->ColorMaxPercent());
    EXPECT_TRUE(row(531).bold());
    // No producer's price: the cap is 0 and nothing is marked.
    EXPECT_NE(row(532).Color, ini->ColorMaxPercent());
    EXPECT_FALSE(row(532).bold());
    // Highlighting drops the bold of the same row 531 that was bold just above.
    EXPECT_FALSE(row(531, true).bold());
    ASSERT_TRUE(f->FindRec(QStringLiteral("51")));
    EXPECT_FALSE(row(511).bold());  // 110 under the cap of 132
}

// The rows' columns fit the texts as they are drawn: in the two decimals the list gives its
// numbers once it has opened, and in bold for a row priced over its cap; so the form of the
// goods and the prices show whole in every row.
TEST_F(PriceListsWindowTest, EveryCellOfTheRowsShowsWholeTheBoldOnesToo)
{
    // A long form text, set before the window opens so that the column widths have to take it into
    // account.
    apptest::exec(*other, QStringLiteral("UPDATE GOODS SET FORM = 'табл. п/о 500 мг N10' WHERE ID = 401"));
    Form *f = openForm();
    ASSERT_TRUE(f->FindRec(QStringLiteral("53")));
    QApplication::processEvents();  // as the window is shown
    TkwDBGrid *grid = f->GridDetail2;
    const int bold = rowOf(f->TableDetail, 531);
    // rowOf() gives -1 for a missing row, which must not reach CellParams().
    ASSERT_GE(bold, 0);
    // Makes sure the list really holds a bold row; otherwise the wider bold text would go
    // untested.
    ASSERT_TRUE(grid->CellParams(bold, 0, false).Font.bold());
    int checked = 0;
    for (int c = 0; c < grid->Columns().Count(); ++c) {
        // A column without a field has no text from the dataset to measure.
        if (!grid->Columns()[c]->Field())
            continue;
        for (int r = 0; r < f->TableDetail->rowCount(); ++r) {
            EXPECT_FALSE(grid->CellNeedsHint(r, c))
                << grid->Columns()[c]->FieldName.toStdString() << " row " << r << ": "
                << grid->model()->index(r, c).data().toString().toStdString();
            // Guards against an empty pass: if every column were skipped or the list had no rows,
            // the loops would check nothing and still succeed.
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
}

// What the user sees: the text of a subscriber's list is drawn in its colour,
// a group's list in its own, a list for everyone in neither.
TEST_F(PriceListsWindowTest, TheDrawnGridShowsTheHeaderColours)
{
    Form *f = openForm();
    f->resize(1000, 640);
    ASSERT_TRUE(f->FindRec(QStringLiteral("51")));  // the current row is drawn highlighted
    QApplication::processEvents();
    const QImage img = f->GridR->viewport()->grab().toImage();
    const qreal ratio = img.devicePixelRatio();
    // Counts the pixels in a header's first cell that are close to the given colour. Zero means
    // that the colour was not used there.
    auto pixelsNear = [&](qint64 id, TColor colour) {
        // A TColor keeps red in its lowest byte, then green, then blue, so 0x0000FF is pure red.
        // QColor takes the three separately.
        const QColor want(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
        const QRect cell = f->GridR->visualRect(f->GridR->model()->index(rowOf(f->TableHeaders, id), 0));
        int n = 0;
        // visualRect() is in logical pixels and the grabbed image in device pixels. At a ratio of
        // 2, a cell from 10 to 50 is scanned from 20 to 100.
        for (int x = int(cell.left() * ratio); x <= int(cell.right() * ratio); ++x)
            for (int y = int(cell.top() * ratio); y <= int(cell.bottom() * ratio); ++y) {
                const QColor c = img.pixelColor(x, y);
                // The edges of drawn letters are blended with the background, so near shades count
                // too. Differences of 10, 10 and 10 add up to 30 and match; 20, 20 and 0 add up to
                // 40 and do not.
                if (std::abs(c.red() - want.red()) + std::abs(c.green() - want.green()) +
                        std::abs(c.blue() - want.blue()) < 40)
                    ++n;
            }
        return n;
    };
    TMyIniFile *ini = AppIniFile();
    EXPECT_GT(pixelsNear(53, ini->ColorPriceOneClient()), 0);
    EXPECT_EQ(pixelsNear(53, ini->ColorPriceGroup()), 0);
    EXPECT_GT(pixelsNear(52, ini->ColorPriceGroup()), 0);
    EXPECT_EQ(pixelsNear(52, ini->ColorPriceOneClient()), 0);
    EXPECT_EQ(pixelsNear(50, ini->ColorPriceOneClient()), 0);
    EXPECT_EQ(pixelsNear(50, ini->ColorPriceGroup()), 0);
}

TEST_F(PriceListsWindowTest, SettingsAreWrittenAndReadBack)
{
    Form *f = openForm();
    f->ComboSort->setCurrentIndex(1);
    f->ComboCanUse->setCurrentIndex(2);
    f->ComboDetail->setCurrentIndex(1);
    f->ComboActual->setCurrentIndex(1);
    f->Splitter1->setSizes({150, 300});
    // The splitter may adjust the sizes asked for, so the size it really took is what the file is
    // compared with.
    const int top = f->Splitter1->sizes().value(0);
    // The file is read right after this, so the settings must be written by the time the window is
    // destroyed.
    delete f;
    const QString section = QStringLiteral("TtmPricesWHSForm");
    // The default of -1 is none of the values expected, so a key that was never written fails the
    // check.
    EXPECT_EQ(AppIniFile()->ReadInteger(section, QStringLiteral("Sort"), -1), 1);
    EXPECT_EQ(AppIniFile()->ReadInteger(section, QStringLiteral("filtercan_use"), -1), 2);
    EXPECT_EQ(AppIniFile()->ReadInteger(section, QStringLiteral("filterdetail"), -1), 1);
    EXPECT_EQ(AppIniFile()->ReadInteger(section, QStringLiteral("splitter"), -1), top);

    auto *g = new Form(nullptr);
    // Read without showing the window or opening the lists: the constructor alone must restore the
    // choices.
    EXPECT_EQ(g->ComboSort->currentIndex(), 1);
    EXPECT_EQ(g->ComboCanUse->currentIndex(), 2);
    EXPECT_EQ(g->ComboDetail->currentIndex(), 1);
    // The row-relevance filter is not kept.
    EXPECT_EQ(g->ComboActual->currentIndex(), 0);
    delete g;

    // Settings out of range fall back to the first items and the splitter's minimum.
    AppIniFile()->WriteInteger(section, QStringLiteral("filtercan_use"), 9);
    AppIniFile()->WriteInteger(section, QStringLiteral("splitter"), -40);
    auto *h = new Form(nullptr);
    // Shown first, so that the splitter has been laid out before its sizes are read.
    h->show();
    EXPECT_EQ(h->ComboCanUse->currentIndex(), 0);
    EXPECT_GE(h->Splitter1->sizes().value(0), 1);
    delete h;
}

TEST_F(PriceListsWindowTest, LoadingAFileAsksForAListAndConfirms)
{
    QList<qint64> loaded;
    // Stands in for the load dialog and records the id it is given, so a refused load is seen as a
    // missing entry.
    TPricesWHSHooks::LoadFromDialog = [&](qint64 id) { loaded << id; };
    auto *f = new Form(nullptr);
    f->show();
    // The command is triggered four times: lists closed, question declined, question accepted, no
    // header under the filter. The first and last give a message, the middle two a question.
    QStringList shown, asked;
    // Not open yet.
    pushModalAnswer(message(&shown));
    f->ActionLoad->trigger();
    f->OpenDoc();
    ASSERT_TRUE(f->FindRec(QStringLiteral("51")));
    pushModalAnswer(confirm(2, &asked));
    f->ActionLoad->trigger();
    pushModalAnswer(confirm(1, &asked));
    f->ActionLoad->trigger();
    // No header under the filter.
    apptest::exec(*other, QStringLiteral("UPDATE PRICES_HEADER SET CAN_USE = 1"));
    // Changing the filter requeries the headers, so the update made over the other connection
    // takes effect and no list is left.
    f->ComboCanUse->setCurrentIndex(2);
    pushModalAnswer(message(&shown));
    f->ActionLoad->trigger();

    EXPECT_EQ(shown, (QStringList{priceText(u"Прайс-листы не открыты"),
                                  priceText(u"Необходимо сначала создать чистый прайс-лист, выделить его, потом "
                                            u"можно загружать")}));
    // The subscriber's name has an apostrophe, which must appear once, as it is, and not doubled
    // as in an SQL literal.
    const QString question = priceText(u"'Вы хотите загрузить новые данные в прайс-лист Аптека О'Нил?'");
    EXPECT_EQ(asked, (QStringList{question, question}));
    // One entry out of four attempts: the accepted one.
    EXPECT_EQ(loaded, QList<qint64>{51});
}

TEST_F(PriceListsWindowTest, TheMainWindowCommandOpensTheLists)
{
    // Has to come before the command is run, as it is what makes "ActionPrices" known to the main
    // window.
    InstallDocuments();
    ASSERT_TRUE(RunFrameCommand(QStringLiteral("ActionPrices")));
    Form *f = nullptr;
    // The command does not hand back the window it opens, so it is searched for among the
    // top-level widgets by its type.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *p = qobject_cast<Form *>(w))
            f = p;
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->TableHeaders->Active());
    EXPECT_EQ(ids(f->TableHeaders).size(), 4);
    EXPECT_TRUE(f->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_EQ(f->GetElementClassName(), QStringLiteral("TspravElementPriceWHS"));
    // The search for a row is called through the interface, the way a caller that does not know
    // the form's class would use it.
    IkwRefControlInterfaceDetail *detail = f;
    EXPECT_TRUE(f->FindRec(QStringLiteral("51")));
    EXPECT_TRUE(detail->FindRecDetail(QStringLiteral("512")));
    // Row 501 exists but belongs to list 50. While 51 is current, the search must stay within that
    // list's rows.
    EXPECT_FALSE(detail->FindRecDetail(QStringLiteral("501")));
    EXPECT_FALSE(f->FindRec(QString()));
    f->SetID(QStringLiteral("53"));
    EXPECT_EQ(f->CurrentHeaderID(), 53);
    // Without a real multiple selection, index 0 stands for the current header and the next index
    // gives an empty id.
    EXPECT_EQ(f->GetMultiSelectID(0), QStringLiteral("53"));
    EXPECT_TRUE(f->GetMultiSelectID(1).isEmpty());
    delete f;
}

// --- the picker ------------------------------------------------------------------------------

TEST_F(PriceListsWindowTest, PickerChoosesAHeaderOrNone)
{
    TspravElementPriceWHS e;
    e.SetID(QStringLiteral("53"));
    // The answer runs inside SelectDialog(), while the picker is open. The clicks in it close the
    // picker and decide what SelectDialog() returns.
    pushModalAnswer(answer<Picker>([](Picker *p) {
        EXPECT_EQ(p->windowTitle(), priceText(u"Выбор прайс-листа"));
        // The caller's list is the current one.
        EXPECT_EQ(p->CurrentHeaderID(), 53);
        ASSERT_TRUE(p->FindRec(QStringLiteral("52")));
        p->BtnSelect->click();
    }));
    ASSERT_TRUE(e.SelectDialog());
    EXPECT_EQ(e.ID(), QStringLiteral("52"));
    EXPECT_EQ(e.MultiSelectIDCount(), 1);
    EXPECT_EQ(e.GetMultiSelectID(0), QStringLiteral("52"));

    // Choosing "none" is a valid choice: SelectDialog() returns true and the id becomes empty.
    // Cancelling returns false instead.
    pushModalAnswer(answer<Picker>([](Picker *p) { p->BtnNoVibor->click(); }));
    ASSERT_TRUE(e.SelectDialog());
    EXPECT_TRUE(e.ID().isEmpty());

    pushModalAnswer(answer<Picker>([](Picker *p) { p->BtnCancel->click(); }));
    EXPECT_FALSE(e.SelectDialog());
}

// Without the right to delete, changing a header is disabled too, while creating one stays
// possible. The menu items follow their commands.
TEST_F(PriceListsWindowTest, PickerWithoutDeletionRights)
{
    struct Case
    {
        bool allow;
    };
    for (const Case c : {Case{false}, Case{true}}) {
        TspravElementPriceWHS e;
        e.AllowDelete = c.allow;
        pushModalAnswer(answer<Picker>([&](Picker *p) {
            EXPECT_EQ(p->Element->AllowDelete, c.allow);
            EXPECT_EQ(p->ActionChangeHeader->isEnabled(), c.allow);
            EXPECT_EQ(p->ActionDeleteHeader->isEnabled(), c.allow);
            EXPECT_EQ(p->NDelete->isEnabled(), c.allow);
            EXPECT_TRUE(p->ActionNewHeader->isEnabled());
            EXPECT_TRUE(p->NAdd->isEnabled());
            p->BtnCancel->click();
        }));
        EXPECT_FALSE(e.SelectDialog()) << c.allow;
    }
}

TEST_F(PriceListsWindowTest, PickerDeletesAndCreatesHeaders)
{
    TspravElementPriceWHS e;
    QStringList asked;
    pushModalAnswer(answer<Picker>([&](Picker *p) {
        ASSERT_TRUE(p->FindRec(QStringLiteral("51")));
        // Queued from within the picker's own answer, for the question that the next command opens
        // on top of the picker.
        pushModalAnswer(confirm(1, &asked));
        p->ActionDeleteHeader->trigger();
        EXPECT_EQ(ids(p->TableHeaders), (QList<qint64>{50, 52, 53}));
        pushModalAnswer(answer<TEditPriceHeaderWHSForm>([](TEditPriceHeaderWHSForm *h) {
            h->GroupElement->SetID(QStringLiteral("61"));
            h->done(mrOk);
        }));
        p->ActionNewHeader->trigger();
        // Three lists were left after the deletion, and the new one makes four.
        EXPECT_EQ(ids(p->TableHeaders).size(), 4);
        // The new list is the current one: choosing it takes it.
        p->BtnSelect->click();
    }));
    ASSERT_TRUE(e.SelectDialog());
    // The picker words its question differently from the price lists window, so the two texts are
    // not interchangeable.
    EXPECT_EQ(asked, QStringList{priceText(u"Удалить реестр")});
    EXPECT_EQ(count(QStringLiteral("select count(*) from prices where id_prices_header = 51")), 0);
    EXPECT_EQ(dbValue(QStringLiteral("select id_prices_groups from prices_header where id = ?"), {Variant(e.ID())})
                  .toInt64(),
              61);
    // The old list 52 belongs to group 61 as well and would pass the check above. This rules it
    // out and leaves the new header as the one chosen.
    EXPECT_NE(e.ID(), QStringLiteral("52"));
}

TEST_F(PriceListsWindowTest, PickerOnAnEmptyListAlertsAndStaysOpen)
{
    apptest::exec(*other, QStringLiteral("DELETE FROM PRICES"));
    apptest::exec(*other, QStringLiteral("DELETE FROM PRICES_HEADER"));
    TspravElementPriceWHS e;
    pushModalAnswer(answer<Picker>([&](Picker *p) {
        EXPECT_TRUE(FindHint(NoPricesAlertText(), priceText(u"Прайс-листы")));
        // Counted from here because the picker has already alerted on opening; the refresh must
        // add exactly one.
        const int shown = GetHintsCount();
        // Every refresh that finds nothing alerts again.
        p->ActionRefresh->trigger();
        EXPECT_EQ(GetHintsCount(), shown + 1);
        // "Выбор" on the empty list: nothing chosen, the window stays.
        p->BtnSelect->click();
        EXPECT_TRUE(p->isVisible());
        // A cancelled dialog has the result 0 too, so this proves something only together with the
        // window still being visible.
        EXPECT_EQ(p->result(), 0);
        EXPECT_TRUE(p->GetID().isEmpty());
        p->BtnCancel->click();
    }));
    EXPECT_FALSE(e.SelectDialog());
    EXPECT_TRUE(e.ID().isEmpty());
}

}  // namespace
