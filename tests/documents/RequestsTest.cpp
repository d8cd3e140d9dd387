// The requests window: what the lists show (also from price rows that only
// PRICES_OLD still holds), the discount cells, the handling mark under the
// filters, the hand-over to the trade program, the window as a pick dialog,
// the report variables and the settings kept between windows.

#include "DocListsFixture.h"

#include "documents/tmSpravPReqsWHSUnit.h"
#include "grids/kwDBGrid.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/rtl/Format.h"
#include "platform/widgets/ComboEdit.h"
#include "platform/widgets/NullableDateEdit.h"
#include "refbooks/tmSubscriberUnit.h"

#include <QAction>
#include <QComboBox>
#include <QPushButton>
#include <QSplitter>
#include <gtest/gtest.h>

#include <algorithm>

using namespace doctest;
using bstest::answer;
using bstest::message;
using kw::widgets::pushModalAnswer;

namespace {

// Collects the ids in row order, so comparing them with a QList checks the sort as well as the
// contents. FetchAll comes before rowCount, which bounds the loop, and reading by row number
// leaves the cursor where it was. A closed dataset gives an empty list just as one without rows
// does, so an empty result alone does not prove that the query ran.
QList<qint64> ids(TFbDataSet *ds)
{
    QList<qint64> out;
    if (!ds->Active())
        return out;
    ds->FetchAll();
    const int i = ds->FieldByName(QStringLiteral("ID")).Index();
    for (int r = 0; r < ds->rowCount(); ++r)
        out << ds->rowText(r, i).toLongLong();
    return out;
}

// Reads the current row only, so a test has to Locate its row first. The result is the text as
// displayed, such as "90,00 (-10%)", where AsFloat would give the bare number.
QString text(TFbDataSet *ds, const char *field)
{
    return ds->FieldByName(QString::fromLatin1(field)).DisplayText();
}

class RequestsTest : public DocListsTest
{
protected:
    // The list is already loaded when this returns: tests read TablePReqs without calling OpenDoc.
    // The window has no parent, so a test that needs it gone, like the one about kept settings,
    // deletes it itself.
    TtmSpravPReqsWHSForm *open()
    {
        auto *f = new TtmSpravPReqsWHSForm(nullptr);
        f->show();
        return f;
    }
};

}  // namespace

TEST_F(RequestsTest, ListsRequestsOfYesterdayAndTodayWithRowsFromCurrentAndOldPrices)
{
    auto *f = open();
    EXPECT_EQ(f->windowTitle(), QStringLiteral("Заявки"));
    // The default range runs from yesterday to today, and for these tests today is 15 March 2024.
    EXPECT_EQ(f->EditDateFrom->Date(), QDate(2024, 3, 14));
    EXPECT_EQ(f->EditDateTo->Date(), QDate(2024, 3, 15));
    EXPECT_FALSE(f->PanelSelect->isVisibleTo(f));
    EXPECT_FALSE(f->ActionSelect->isVisible());
    // Ordered by date, time and subscriber.
    EXPECT_EQ(ids(f->TablePReqs), (QList<qint64>{kReqHandled, kReqToday}));
    // Locate moves the cursor, and both the field reads below and the contents of TableDetail
    // depend on where it stands.
    ASSERT_TRUE(f->TablePReqs->Locate(QStringLiteral("ID"), kw::Variant(kReqToday)));
    EXPECT_EQ(text(f->TablePReqs, "ORG_NAME"), QStringLiteral("Аптека №1"));
    EXPECT_EQ(text(f->TablePReqs, "ORG2_NAME"), QStringLiteral("Сеть аптек"));
    EXPECT_EQ(f->TablePReqs->FieldByName(QStringLiteral("ROWS_COUNT")).AsInteger(), 2);
    // 2 x 100 + 3 x 50 at the list's prices, 2 x 90 + 3 x 50 as ordered.
    EXPECT_DOUBLE_EQ(f->TablePReqs->FieldByName(QStringLiteral("PREQ_SUM")).AsFloat(), 350);
    EXPECT_DOUBLE_EQ(f->TablePReqs->FieldByName(QStringLiteral("PREQ_SUM_DISCOUNT")).AsFloat(), 330);

    // The rows follow the current request.
    QList<qint64> rows = ids(f->TableDetail);
    // No sort is chosen at this point, so the row order is not part of the check; sorting by id
    // makes the comparison independent of it.
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (QList<qint64>{kRowNew, kRowOld}));
    ASSERT_TRUE(f->TableDetail->Locate(QStringLiteral("ID"), kw::Variant(kRowOld)));
    EXPECT_EQ(text(f->TableDetail, "GOODSNAME"), QStringLiteral("Анальгин"));
    EXPECT_EQ(text(f->TableDetail, "PRODUCER_COUNTRY"), QStringLiteral("Ранбакси/Индия"));
    // At 50 each, the 3 pieces of this row make the 150 that enters both sums above.
    EXPECT_DOUBLE_EQ(f->TableDetail->FieldByName(QStringLiteral("PRICE")).AsFloat(), 50);
    EXPECT_DOUBLE_EQ(f->TableDetail->FieldByName(QStringLiteral("PRICE_FIRST")).AsFloat(), 40);
    EXPECT_EQ(text(f->TableDetail, "QUANTITY"), QStringLiteral("3"));
    // Moving the cursor of the upper list is enough to reload the rows; nothing reopens
    // TableDetail by hand.
    ASSERT_TRUE(f->TablePReqs->Locate(QStringLiteral("ID"), kw::Variant(kReqHandled)));
    EXPECT_EQ(ids(f->TableDetail), QList<qint64>{kRowHandled});

    // Clearing both dates lists requests of every date.
    f->EditDateFrom->Clear();
    f->EditDateTo->Clear();
    // OpenDoc runs the list again with the edits as they now stand. kReqStorno appears first
    // because the list is ordered by date and its date lies before the default range.
    f->OpenDoc();
    EXPECT_EQ(ids(f->TablePReqs), (QList<qint64>{kReqStorno, kReqHandled, kReqToday}));
    // Dates in the wrong order give an empty list, not an error.
    f->EditDateFrom->SetDate(QDate(2024, 3, 15));
    f->EditDateTo->SetDate(QDate(2024, 3, 1));
    f->OpenDoc();
    EXPECT_TRUE(ids(f->TablePReqs).isEmpty());
    // Without a current request there is nothing to mark, so the command is off.
    EXPECT_FALSE(f->ActionUsedTrade->isEnabled());
}

// Each case combines the subscriber and the cancellation filter, and both must hold for a request
// to be listed. The last case shows this: kOrgQuote has a request and a cancelled request exists,
// but no request is both, so the list is empty.
TEST_F(RequestsTest, FiltersBySubscriberCancellationAndSortTheRows)
{
    auto *f = open();
    f->EditDateFrom->Clear();
    f->EditDateTo->Clear();
    struct Case
    {
        const char *what;
        // 0 stands for no subscriber and is turned into an empty id in the loop.
        qint64 org;
        // Index in ComboStorno: 0 lists everything, 1 the active requests, 2 the cancelled ones.
        int storno;
        QList<qint64> ids;
    };
    const Case cases[] = {
        {"every request", 0, 0, {kReqStorno, kReqHandled, kReqToday}},
        {"one subscriber", kOrg1, 0, {kReqStorno, kReqToday}},
        {"active only", 0, 1, {kReqHandled, kReqToday}},
        {"cancelled only", 0, 2, {kReqStorno}},
        {"subscriber and cancelled", kOrgQuote, 2, {}},
    };
    for (const Case &c : cases) {
        f->OrgElement->SetID(c.org ? QString::number(c.org) : QString());
        f->ComboStorno->setCurrentIndex(c.storno);  // reopens the open list
        // Needed although the combo reopens the list: setting a combo to the index it already has
        // signals no change. The second case keeps index 0 and changes just the subscriber, so it
        // would otherwise compare the list of the first case.
        f->OpenDoc();
        EXPECT_EQ(ids(f->TablePReqs), c.ids) << c.what;
    }
    // The sort of the rows: goods, producer and country, price.
    f->OrgElement->SetID(QString());
    // The last case left index 2, so this is a real change and reopens the list with every
    // request; no OpenDoc is needed here.
    f->ComboStorno->setCurrentIndex(0);
    ASSERT_TRUE(f->TablePReqs->Locate(QStringLiteral("ID"), kw::Variant(kReqToday)));
    f->ComboSort->setCurrentIndex(1);
    EXPECT_EQ(f->CurrentID(), kReqToday) << "the list comes back to the request";
    // The old row comes first here although its id is the higher one, so the result cannot be
    // mistaken for plain id order.
    EXPECT_EQ(ids(f->TableDetail), (QList<qint64>{kRowOld, kRowNew}));
}

// Needs no window or database, because DiscountText works from its arguments alone: the value, the
// value it is compared with, and the value already formatted. An empty result means there is no
// difference worth showing.
TEST(RequestsDiscount, CellShowsTheDifferenceInPercent)
{
    struct Case
    {
        // twin is the base of the percentage: 90 against 100 is (90 - 100) / 100 = -10%. A twin of
        // 0 gives no percentage and so an empty text, and a difference as small as 0.000001 counts
        // as none.
        double value, twin;
        QString shown;
    };
    const Case cases[] = {
        {90, 100, QStringLiteral("90,00 (-10%)")},
        {100, 100, QString()},
        {100.000001, 100, QString()},
        {50, 0, QString()},
        {110, 100, QStringLiteral("110,00 (10%)")},
        {99.5, 100, QStringLiteral("99,50 (-0,5%)")},
        {66, 99, QStringLiteral("66,00 (-33%)")},
    };
    // The expected texts fit two significant digits: 66 against 99 is -33.33...% and shows as
    // -33%, while 99.5 against 100 keeps its decimal as -0,5%.
    for (const Case &c : cases)
        EXPECT_EQ(DiscountText(c.value, c.twin, kw::formatFloat(u",0.00", c.value)), c.shown) << c.value;
}

TEST_F(RequestsTest, DiscountCellsOfTheGrid)
{
    auto *f = open();
    // This request totals 350 at list prices and 330 as ordered: -20 / 350 = -5.71...%, shown as
    // -5,7%. Only the end of the text is compared, which leaves the formatting of the sum itself
    // out of this check.
    ASSERT_TRUE(f->TablePReqs->Locate(QStringLiteral("ID"), kw::Variant(kReqToday)));
    EXPECT_TRUE(text(f->TablePReqs, "PREQ_SUM_DISCOUNT").endsWith(QStringLiteral(" (-5,7%)")))
        << text(f->TablePReqs, "PREQ_SUM_DISCOUNT").toStdString();
    ASSERT_TRUE(f->TableDetail->Locate(QStringLiteral("ID"), kw::Variant(kRowNew)));
    EXPECT_EQ(text(f->TableDetail, "PRICE_DISCOUNT"), QStringLiteral("90,00 (-10%)"));
    // Two pieces at 90 make 180 against 200 at the list price, so the row sum carries the same
    // -10% as the price.
    EXPECT_EQ(text(f->TableDetail, "ROW_SUM_DISCOUNT"), QStringLiteral("180,00 (-10%)"));
    ASSERT_TRUE(f->TableDetail->Locate(QStringLiteral("ID"), kw::Variant(kRowOld)));
    // This row was ordered at its list price, so the discount cell stays empty while the plain
    // price cell still shows 50,00.
    EXPECT_EQ(text(f->TableDetail, "PRICE_DISCOUNT"), QString());
    EXPECT_EQ(text(f->TableDetail, "PRICE"), QStringLiteral("50,00"));

    // Each row of the grid shows its own values, wherever the cursor stands.
    TFbDataSet *rows = f->TableDetail;
    const int id = rows->FieldByName(QStringLiteral("ID")).Index();
    const int discount = rows->FieldByName(QStringLiteral("PRICE_DISCOUNT")).Index();
    const int price = rows->FieldByName(QStringLiteral("PRICE")).Index();
    ASSERT_EQ(rows->rowCount(), 2);
    // The cursor stands on kRowOld throughout. If the cell text were worked out from the current
    // row instead of row r, the row of kRowNew would show an empty discount and 50,00 as well.
    for (int r = 0; r < 2; ++r) {
        const bool isNew = rows->rowText(r, id).toLongLong() == kRowNew;
        EXPECT_EQ(rows->rowText(r, discount), isNew ? QStringLiteral("90,00 (-10%)") : QString()) << r;
        EXPECT_EQ(rows->rowText(r, price), isNew ? QStringLiteral("100,00") : QStringLiteral("50,00")) << r;
    }
    EXPECT_EQ(rows->FieldByName(QStringLiteral("ID")).AsLargeInt(), kRowOld) << "the cursor stays";
}

TEST_F(RequestsTest, HandlingMarkUnderTheUnhandledFilterAndMarkingTwice)
{
    auto *f = open();
    f->ComboUsedTrade->setCurrentIndex(1);  // "НЕ обработанные": reopens at once
    EXPECT_EQ(ids(f->TablePReqs), QList<qint64>{kReqToday});
    EXPECT_TRUE(f->ActionUsedTrade->isEnabled());
    // The command works as a switch on the current request: it sets the date when the mark is
    // missing and clears it when it is there. It also reloads the list, so a request that no
    // longer fits the filter drops out at once.
    f->ActionUsedTrade->trigger();
    // Marked with today's date, without time, and gone from the list at once.
    EXPECT_EQ(dbValue(QStringLiteral("select regdt_used_trade from preq where id = 901")).toDateTime().value(),
              TDateTime::encodeDate(2024, 3, 15).value());
    EXPECT_TRUE(ids(f->TablePReqs).isEmpty());
    EXPECT_FALSE(f->ActionUsedTrade->isEnabled());
    // "Обработанные" shows both; marking again takes the mark off.
    f->ComboUsedTrade->setCurrentIndex(2);
    EXPECT_EQ(ids(f->TablePReqs), (QList<qint64>{kReqHandled, kReqToday}));
    ASSERT_TRUE(f->TablePReqs->Locate(QStringLiteral("ID"), kw::Variant(kReqToday)));
    f->ActionUsedTrade->trigger();
    // Clearing stores null, not an empty or zero date, and the request then leaves the list of
    // handled ones.
    EXPECT_TRUE(dbValue(QStringLiteral("select regdt_used_trade from preq where id = 901")).isNull());
    EXPECT_EQ(ids(f->TablePReqs), QList<qint64>{kReqHandled});
    // The other request kept its mark.
    EXPECT_FALSE(dbValue(QStringLiteral("select regdt_used_trade from preq where id = 902")).isNull());
}

TEST_F(RequestsTest, HandlingMarkOfARequestDeletedMeanwhileMarksNothing)
{
    auto *f = open();
    ASSERT_TRUE(f->TablePReqs->Locate(QStringLiteral("ID"), kw::Variant(kReqToday)));
    // Deleted through the other connection, behind the back of the open window, whose list still
    // shows the request as current.
    apptest::exec(*other, QStringLiteral("delete from preq where id = 901"));
    QStringList shown;
    // Answers to modal windows have to be queued before the call that opens the window, because
    // that call does not return until the window is closed.
    pushModalAnswer(message(&shown));
    f->ActionUsedTrade->trigger();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith(QStringLiteral("Заявка не найдена"))) << shown[0].toStdString();
    // The list is reloaded after the message, so the deleted request is gone from it.
    EXPECT_EQ(ids(f->TablePReqs), QList<qint64>{kReqHandled});
    // The one mark left is the one kReqHandled had from the start; the failed command did not fall
    // on a neighbouring request.
    EXPECT_EQ(dbValue(QStringLiteral("select count(*) from preq where regdt_used_trade is not null")).toInt64(), 1);
}

TEST_F(RequestsTest, HandOverGoesThroughTheIntegrationHook)
{
    auto *f = open();
    QList<qint64> handed;
    QStringList shown;
    // Not connected yet: the user is told, nothing else happens.
    pushModalAnswer(message(&shown));
    f->ActionSyncAll->trigger();
    EXPECT_EQ(shown, QStringList{QStringLiteral("Передача в торговую программу не подключена.")});

    // The hook receives one number: the id of the current request from ActionSyncOne, and 0 from
    // ActionSyncAll, meaning no single request.
    TDMHooks::DoSyncPreq = [&](qint64 id) { handed << id; };
    ASSERT_TRUE(f->TablePReqs->Locate(QStringLiteral("ID"), kw::Variant(kReqToday)));
    f->ActionSyncOne->trigger();
    f->ActionSyncAll->trigger();
    EXPECT_EQ(handed, (QList<qint64>{kReqToday, 0}));

    // An empty list: a warning, no hand-over.
    f->EditDateFrom->SetDate(QDate(2030, 1, 1));
    f->EditDateTo->Clear();
    f->OpenDoc();
    // The list still holds the earlier message and has to be emptied for the exact comparison
    // below.
    shown.clear();
    pushModalAnswer(message(&shown));
    f->ActionSyncOne->trigger();
    EXPECT_EQ(shown, QStringList{QStringLiteral("Таблица пуста!")});
    EXPECT_EQ(handed.size(), 2);
}

TEST_F(RequestsTest, AsAPickDialogChoosesOrReturnsIgnore)
{
    TSpravElementPReqWHS element;
    int result = -1;
    // This callback runs inside SelectDialog while the window is open. The modal result is copied
    // out here, because the test has no pointer to the window once SelectDialog has returned.
    pushModalAnswer(answer<TtmSpravPReqsWHSForm>([&](TtmSpravPReqsWHSForm *w) {
        EXPECT_TRUE(w->IsDialog());
        EXPECT_TRUE(w->PanelSelect->isVisibleTo(w));
        w->BtnNoVibor->click();
        result = w->result();
    }));
    EXPECT_FALSE(element.SelectDialog());
    EXPECT_EQ(result, mrIgnore);

    // The dialog opens on the element's request; "Выбор" takes the current one.
    element.SetID(QString::number(kReqHandled));
    pushModalAnswer(answer<TtmSpravPReqsWHSForm>([&](TtmSpravPReqsWHSForm *w) {
        EXPECT_EQ(w->CurrentID(), kReqHandled);
        ASSERT_TRUE(w->TablePReqs->Locate(QStringLiteral("ID"), kw::Variant(kReqToday)));
        w->BtnSelect->click();
    }));
    ASSERT_TRUE(element.SelectDialog());
    EXPECT_EQ(element.GetIDInt(), kReqToday);
    // A single choice also fills the multiple selection, so callers that read either one get the
    // same id.
    EXPECT_EQ(element.MultiSelectIDCount(), 1);
    EXPECT_EQ(element.GetMultiSelectID(0), QString::number(kReqToday));

    // With no request listed "Выбор" clears the id and the window stays open.
    pushModalAnswer(answer<TtmSpravPReqsWHSForm>([&](TtmSpravPReqsWHSForm *w) {
        w->EditDateFrom->SetDate(QDate(2030, 1, 1));
        w->OpenDoc();
        w->BtnSelect->click();
        EXPECT_NE(w->result(), mrOk);
        EXPECT_TRUE(w->GetID().isEmpty());
        // The window is still open after "Выбор" found nothing, so it has to be closed here for
        // SelectDialog to return.
        w->BtnCancel->click();
    }));
    EXPECT_FALSE(element.SelectDialog());
}

TEST_F(RequestsTest, PrintingHandsGroupDatasetsAndQuotedVariablesToTheReportManager)
{
    auto *f = open();
    // Without a report manager the user is told so.
    QStringList shown;
    pushModalAnswer(message(&shown));
    f->ActionPrint->trigger();
    EXPECT_EQ(shown, QStringList{TRepoManager::NotConnectedText()});

    // From here on each report run is recorded in runs instead of ending in the message above.
    recordReports();
    f->OrgElement->SetID(QString::number(kOrgQuote));
    f->EditDateTo->Clear();
    f->OpenDoc();
    f->ActionPrint->trigger();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].group, QStringLiteral("Заявки"));
    EXPECT_EQ(runs[0].mode, 0);
    // The list goes out as the main dataset and its rows as the subordinate one; the print of one
    // request below passes the rows as the main dataset.
    EXPECT_EQ(runs[0].dataSet, f->TablePReqs);
    EXPECT_EQ(runs[0].subDataSet, f->TableDetail);
    EXPECT_TRUE(runs[0].descriptions.contains(QStringLiteral("VarFilterORGNAME=Фильтр организаций - наименование")));
    // Values are passed as quoted literals with inner quotes doubled, so the name О'Нил arrives as
    // О''Нил between the outer quotes.
    EXPECT_TRUE(runs[0].vars.contains(QStringLiteral("VarFilterORGNAME='Аптека О''Нил'")))
        << runs[0].vars.join(u'|').toStdString();
    EXPECT_TRUE(runs[0].vars.contains(QStringLiteral("VarFilterORG='32'")));
    EXPECT_TRUE(runs[0].vars.contains(QStringLiteral("VarFilterDateFrom='14.03.2024'")));
    // A cleared date still gives its variable, with an empty literal, so a report can refer to it
    // in every case.
    EXPECT_TRUE(runs[0].vars.contains(QStringLiteral("VarFilterDateTo=''")));
    EXPECT_TRUE(runs[0].vars.contains(QStringLiteral("VarSort='Без сортировки'")));
    // The sort is passed as the text of its combo, the cancellation filter as its index.
    EXPECT_TRUE(runs[0].vars.contains(QStringLiteral("VarFilterStorno='0'")));

    // One request: a variable per column of the current request.
    f->ActionPrintOne->trigger();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].group, QStringLiteral("Заявка"));
    EXPECT_EQ(runs[1].dataSet, f->TableDetail);
    // The names are "Var" followed by the column name, so ORG_NAME becomes VarORG_NAME.
    EXPECT_TRUE(runs[1].vars.contains(QStringLiteral("VarORG_NAME='Аптека О''Нил'")))
        << runs[1].vars.join(u'|').toStdString();
    EXPECT_TRUE(runs[1].vars.contains(QStringLiteral("VarCODE='З-2'")));
    // No current request: no variables.
    f->EditDateFrom->SetDate(QDate(2030, 1, 1));
    f->OpenDoc();
    f->ActionPrintOne->trigger();
    // The report still runs without a current request; only its variables are missing.
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_TRUE(runs[2].vars.isEmpty());
}

TEST_F(RequestsTest, FiltersSortAndSplitterAreKeptBetweenWindows)
{
    {
        auto *f = open();
        f->ComboSort->setCurrentIndex(1);
        f->ComboUsedTrade->setCurrentIndex(2);
        f->ComboStorno->setCurrentIndex(1);
        f->Splitter1->setSizes({180, 300});
        f->OrgElement->SetID(QString::number(kOrg1));
        // The settings reach the second window only if the first is gone before it is made, hence
        // the delete inside its own block.
        delete f;
    }
    auto *f = open();
    EXPECT_EQ(f->ComboSort->currentIndex(), 1);
    EXPECT_EQ(f->ComboUsedTrade->currentIndex(), 2);
    EXPECT_EQ(f->ComboStorno->currentIndex(), 1);
    // Reads the stored value directly, so a failure tells apart a size that was not saved from one
    // that was not applied.
    EXPECT_EQ(AppIniFile()->ReadInteger(QStringLiteral("TtmSpravPReqsWHSForm"), QStringLiteral("splitter1"), 0), 180);
    EXPECT_EQ(f->Splitter1->sizes().first(), 180);
    // The subscriber and the dates are not kept.
    EXPECT_TRUE(f->OrgElement->ID().isEmpty());
    EXPECT_EQ(f->EditDateFrom->Date(), QDate(2024, 3, 14));
    // The filters in force on opening: handled and active.
    EXPECT_EQ(ids(f->TablePReqs), QList<qint64>{kReqHandled});
}

TEST_F(RequestsTest, ADeadDatabaseAtCreationShowsTheErrorAndLeavesAnEmptyWindow)
{
    // Closed before the window is made, so that its first attempt to load the list fails.
    dm->DB->close();
    QStringList shown;
    pushModalAnswer(message(&shown));
    auto *f = open();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_FALSE(shown[0].isEmpty());
    EXPECT_TRUE(f->isVisible());
    EXPECT_FALSE(f->TablePReqs->Active());
    EXPECT_FALSE(f->ActionUsedTrade->isEnabled());
    // Every command on the empty window is harmless.
    pushModalAnswer(message(&shown));
    f->ActionSyncOne->trigger();
    EXPECT_EQ(shown.last(), QStringLiteral("Таблица пуста!"));
    // No answer is queued for this call: the command is disabled and must not bring up a message.
    f->ActionUsedTrade->trigger();
}
