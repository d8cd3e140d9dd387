// The refusals window (groups by subscriber and day, rows following the
// group, the filters, the settings, printing) and the defect lists window
// (order, the period and subscriber filters, formats, the start date kept,
// printing).

#include "DocListsFixture.h"

#include "documents/ShowRefusalUnit.h"
#include "documents/tmDefectUnit.h"
#include "grids/kwDBGrid.h"
#include "platform/widgets/NullableDateEdit.h"
#include "refbooks/tmSubscriberUnit.h"

#include <QAction>
#include <QFontMetrics>
#include <QSplitter>
#include <gtest/gtest.h>

using namespace doctest;
using bstest::message;
using kw::widgets::pushModalAnswer;

namespace {

// The summary as "yyyy-mm-dd/org/count" lines, in the list's order.
QStringList summary(TFbDataSet *ds)
{
    QStringList out;
    if (!ds->Active())
        return out;
    for (ds->First(); !ds->Eof(); ds->Next())
        out << ds->FieldByName(QStringLiteral("F_REGDT")).AsDateTime().toQDate().toString(Qt::ISODate) + u'/' +
                   ds->FieldByName(QStringLiteral("ID_ORG")).AsString() + u'/' +
                   ds->FieldByName(QStringLiteral("CNT")).AsString();
    return out;
}

bool locateGroup(TFbDataSet *ds, const QDate &day, qint64 org)
{
    for (ds->First(); !ds->Eof(); ds->Next())
        if (ds->FieldByName(QStringLiteral("F_REGDT")).AsDateTime().toQDate() == day &&
            ds->FieldByName(QStringLiteral("ID_ORG")).AsLargeInt() == org)
            return true;
    return false;
}

class RefusalsTest : public DocListsTest
{
protected:
    TShowRefusalForm *open()
    {
        auto *f = new TShowRefusalForm;
        f->show();
        return f;
    }
};

class DefectsTest : public DocListsTest
{
protected:
    TTMDefectForm *open()
    {
        auto *f = new TTMDefectForm;
        f->show();
        f->OpenDoc();
        return f;
    }
};

}  // namespace

TEST_F(RefusalsTest, GroupsBySubscriberAndDayAndTheRowsFollowTheGroup)
{
    auto *f = open();
    EXPECT_EQ(f->windowTitle(), QStringLiteral("Отказы"));
    // Without a kept start date the window reads the last month up to today at once.
    EXPECT_EQ(f->EditDateFrom->Date(), QDate(2024, 2, 15));
    EXPECT_EQ(f->EditDateTo->Date(), QDate(2024, 3, 15));
    EXPECT_TRUE(f->TableSummary->Active());
    f->ActionRefresh->trigger();
    // 23:50 on the 14th and 00:10 on the 15th are two days; newest day first.
    QStringList groups = summary(f->TableSummary);
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(groups.last(), QStringLiteral("2024-03-14/31/1"));
    groups.removeLast();
    groups.sort();
    EXPECT_EQ(groups, (QStringList{QStringLiteral("2024-03-15/31/1"), QStringLiteral("2024-03-15/32/1")}));

    ASSERT_TRUE(locateGroup(f->TableSummary, QDate(2024, 3, 15), kOrg1));
    EXPECT_EQ(listedIds(f->TableDetail), QList<qint64>{kRejectEarly});
    // The row's price row is only in PRICES_OLD.
    EXPECT_EQ(f->TableDetail->FieldByName(QStringLiteral("NAME_GOODS")).AsString(), QStringLiteral("Анальгин"));
    EXPECT_EQ(f->TableDetail->FieldByName(QStringLiteral("NAME_PRODUCER")).AsString(), QStringLiteral("Ранбакси"));
    EXPECT_EQ(f->TableDetail->FieldByName(QStringLiteral("QUANTITY")).DisplayText(), QStringLiteral("2,5"));
    EXPECT_EQ(f->TableDetail->FieldByName(QStringLiteral("QUANTITY_PREQ")).DisplayText(), QStringLiteral("3"));
    EXPECT_EQ(f->TableDetail->FieldByName(QStringLiteral("PRICE")).DisplayText(), QStringLiteral("50,00"));
    ASSERT_TRUE(locateGroup(f->TableSummary, QDate(2024, 3, 14), kOrg1));
    EXPECT_EQ(listedIds(f->TableDetail), QList<qint64>{kRejectLate});
    EXPECT_EQ(f->TableDetail->FieldByName(QStringLiteral("NAME_GOODS")).AsString(), QStringLiteral("Парацетамол"));
    ASSERT_TRUE(locateGroup(f->TableSummary, QDate(2024, 3, 15), kOrgQuote));
    EXPECT_EQ(listedIds(f->TableDetail), QList<qint64>{kRejectOther});
}

// No refusal in the database yet: both lists show their columns and the period is there.
class EmptyRefusalsTest : public RefusalsTest
{
protected:
    void prepareDatabase(kw::fb::Database &db) override { apptest::exec(db, QStringLiteral("DELETE FROM REJECT")); }
};

TEST_F(EmptyRefusalsTest, ColumnsAndThePeriodShowBeforeTheFirstRefusal)
{
    auto *f = open();
    EXPECT_FALSE(f->EditDateFrom->IsNull());
    EXPECT_FALSE(f->EditDateTo->IsNull());
    const auto captions = [](TkwDBGrid *g) {
        QStringList out;
        for (int i = 0; i < g->Columns().Count(); ++i)
            out << g->Columns()[i]->DisplayCaption();
        return out;
    };
    EXPECT_EQ(captions(f->GridSummary), (QStringList{QStringLiteral("Дата"), QStringLiteral("Отказов"),
                                                     QStringLiteral("Код орг."), QStringLiteral("Организация")}));
    const QStringList rows = captions(f->GridDetail);
    for (const char *c : {"Кол-во отказа", "Причина", "Товар", "Производитель", "Цена"})
        EXPECT_TRUE(rows.contains(QString::fromUtf8(c))) << c << ": " << rows.join(u'|').toStdString();
    EXPECT_EQ(f->TableSummary->RecordCount(), 0);
    EXPECT_EQ(f->TableDetail->RecordCount(), 0);
}

TEST_F(RefusalsTest, SubscriberAndPeriodFilters)
{
    auto *f = open();
    f->ActionRefresh->trigger();
    struct Case
    {
        const char *what;
        qint64 org;
        QDate from, to;
        int groups;
    };
    const Case cases[] = {
        {"one subscriber", kOrgQuote, {}, {}, 1},
        {"the other one", kOrg1, {}, {}, 2},
        {"from the 15th", 0, QDate(2024, 3, 15), {}, 2},
        {"to the 14th keeps the late refusal", 0, {}, QDate(2024, 3, 14), 1},
        {"one day", 0, QDate(2024, 3, 15), QDate(2024, 3, 15), 2},
        {"dates in the wrong order", 0, QDate(2024, 3, 15), QDate(2024, 3, 1), 0},
        {"subscriber and day", kOrg1, QDate(2024, 3, 14), QDate(2024, 3, 14), 1},
        {"cleared: every subscriber again", 0, {}, {}, 3},
    };
    for (const Case &c : cases) {
        c.from.isValid() ? f->EditDateFrom->SetDate(c.from) : f->EditDateFrom->Clear();
        c.to.isValid() ? f->EditDateTo->SetDate(c.to) : f->EditDateTo->Clear();
        f->OrgElement->SetID(c.org ? QString::number(c.org) : QString());  // reopens the open summary
        EXPECT_EQ(summary(f->TableSummary).size(), c.groups) << c.what;
        // The subscriber goes in as a parameter, never as text of the statement.
        EXPECT_FALSE(f->TableSummary->query().expandedSQL().contains(QStringLiteral("= 3"))) << c.what;
        EXPECT_EQ(f->TableSummary->query().expandedSQL().contains(QStringLiteral(":p_id_org")), c.org != 0) << c.what;
        if (c.groups == 0) {
            // The rows stay open and empty, with their columns.
            EXPECT_TRUE(f->TableDetail->Active()) << c.what;
            EXPECT_TRUE(f->TableDetail->IsEmpty()) << c.what;
        }
    }
}

TEST_F(RefusalsTest, KeepsTheBottomPanelAndTheStartDate)
{
    AppIniFile()->WriteInteger(QStringLiteral("TShowRefusalForm"), QStringLiteral("panelbottom"), 3);
    {
        auto *f = open();
        EXPECT_GE(f->Splitter->sizes().value(1), 15) << "at least 15 pixels";
        f->EditDateFrom->SetDate(QDate(2024, 3, 1));
        f->EditDateTo->SetDate(QDate(2024, 3, 31));
        delete f;
    }
    auto *f = open();
    EXPECT_EQ(f->EditDateFrom->Date(), QDate(2024, 3, 1));
    EXPECT_TRUE(f->EditDateTo->IsNull());
    EXPECT_GE(AppIniFile()->ReadInteger(QStringLiteral("TShowRefusalForm"), QStringLiteral("panelbottom"), 0), 15);
}

TEST_F(RefusalsTest, PrintingPassesQuotedVariables)
{
    recordReports();
    auto *f = open();
    f->OrgElement->SetID(QString::number(kOrgQuote));
    f->EditDateTo->SetDate(QDate(2024, 3, 15));
    f->ActionRefresh->trigger();
    f->ActionPrintList->trigger();
    f->ActionPrintOne->trigger();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].group, QStringLiteral("Отказы"));
    EXPECT_EQ(runs[0].dataSet, f->TableSummary);
    EXPECT_EQ(runs[0].subDataSet, f->TableDetail);
    EXPECT_EQ(runs[0].vars, (QStringList{QStringLiteral("VarDateFrom='15.02.2024'"), QStringLiteral("VarDateTo='15.03.2024'"),
                                         QStringLiteral("VarSubscriber='32'"),
                                         QStringLiteral("VarSubscriberName='Аптека О''Нил'")}));
    EXPECT_EQ(runs[1].group, QStringLiteral("Отказ1"));
    EXPECT_EQ(runs[1].dataSet, f->TableDetail);
    EXPECT_TRUE(runs[1].vars.contains(QStringLiteral("VarNAME='Аптека О''Нил'"))) << runs[1].vars.join(u'|').toStdString();
    EXPECT_TRUE(runs[1].vars.contains(QStringLiteral("VarCNT='1'")));
}

TEST_F(DefectsTest, ListsNewestFirstThenByNameWithTheGridColumns)
{
    auto *f = open();
    EXPECT_EQ(f->windowTitle(), QStringLiteral("Дефектура"));
    EXPECT_EQ(listedIds(f->Table), (QList<qint64>{kDefectNoGoods, kDefectToday, kDefectOld}));
    ASSERT_TRUE(f->Table->Locate(QStringLiteral("ID"), kw::Variant(kDefectToday)));
    EXPECT_EQ(f->Table->FieldByName(QStringLiteral("NAME_GOODS")).AsString(), QStringLiteral("Парацетамол"));
    EXPECT_EQ(f->Table->FieldByName(QStringLiteral("NAME_ORG")).AsString(), QStringLiteral("Аптека №1"));
    EXPECT_EQ(f->Table->FieldByName(QStringLiteral("QUANTITY")).DisplayText(), QStringLiteral("10,5"));
    EXPECT_EQ(f->Table->FieldByName(QStringLiteral("PRICE")).DisplayText(), QStringLiteral("12,30"));
    // Goods that match no goods row: an empty name from the book.
    ASSERT_TRUE(f->Table->Locate(QStringLiteral("ID"), kw::Variant(kDefectOld)));
    EXPECT_TRUE(f->Table->FieldByName(QStringLiteral("NAME_GOODS")).AsString().isEmpty());

    struct Col
    {
        QString field, title;
    };
    const Col cols[] = {{QStringLiteral("name"), QStringLiteral("Наименование")},
                        {QStringLiteral("name_GOODS"), QStringLiteral("Наименование по справочнику")},
                        {QStringLiteral("quantity"), QStringLiteral("Кол-во требуется")},
                        {QStringLiteral("price"), QStringLiteral("Цена")},
                        {QStringLiteral("date_doc"), QStringLiteral("Дата ввода")},
                        {QStringLiteral("name_org"), QStringLiteral("Организация")}};
    ASSERT_EQ(f->Grid->Columns().Count(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(f->Grid->Columns()[i]->FieldName, cols[i].field);
        EXPECT_EQ(f->Grid->Columns()[i]->Title.Caption, cols[i].title);
        // Without a saved layout the designed widths give way to the rows' texts and the title.
        const int titleWidth = QFontMetrics(f->Grid->TitleFont().Font).horizontalAdvance(cols[i].title);
        EXPECT_GE(f->Grid->Columns()[i]->Width, titleWidth) << i;
        EXPECT_TRUE(f->Grid->Columns()[i]->Field()) << i;
    }
}

TEST_F(DefectsTest, PeriodAndSubscriberFilters)
{
    auto *f = open();
    struct Case
    {
        const char *what;
        qint64 org;
        QDate from, to;
        QList<qint64> ids;
    };
    const Case cases[] = {
        {"from a row's date includes it", 0, QDate(2024, 3, 10), {}, {kDefectNoGoods, kDefectToday, kDefectOld}},
        {"from the next day", 0, QDate(2024, 3, 11), {}, {kDefectNoGoods, kDefectToday}},
        {"to a day keeps that day", 0, {}, QDate(2024, 3, 10), {kDefectOld}},
        {"one subscriber", kOrg1, {}, {}, {kDefectToday, kDefectOld}},
        {"wrong order", 0, QDate(2024, 3, 15), QDate(2024, 3, 1), {}},
        {"subscriber cleared", 0, {}, {}, {kDefectNoGoods, kDefectToday, kDefectOld}},
    };
    for (const Case &c : cases) {
        c.from.isValid() ? f->EditDateFrom->SetDate(c.from) : f->EditDateFrom->Clear();
        c.to.isValid() ? f->EditDateTo->SetDate(c.to) : f->EditDateTo->Clear();
        f->OrgElement->SetID(c.org ? QString::number(c.org) : QString());  // reopens the open list
        EXPECT_EQ(listedIds(f->Table), c.ids) << c.what;
    }
    // A changed date alone reopens nothing until the user refreshes.
    f->EditDateFrom->SetDate(QDate(2024, 3, 15));
    EXPECT_EQ(listedIds(f->Table).size(), 3);
    f->ActionOpen->trigger();
    EXPECT_EQ(listedIds(f->Table).size(), 2);
}

TEST_F(DefectsTest, StartDateIsKeptAndTheEndDateIsNot)
{
    {
        auto *f = open();
        f->EditDateFrom->SetDate(QDate(2024, 3, 11));
        f->EditDateTo->SetDate(QDate(2024, 3, 20));
        delete f;
    }
    auto *f = open();
    EXPECT_EQ(f->EditDateFrom->Date(), QDate(2024, 3, 11));
    EXPECT_TRUE(f->EditDateTo->IsNull());
    EXPECT_EQ(listedIds(f->Table), (QList<qint64>{kDefectNoGoods, kDefectToday}));
}

TEST_F(DefectsTest, PrintingPassesTheFilterAsQuotedTexts)
{
    recordReports();
    auto *f = open();
    f->ActionPrint->trigger();
    f->OrgElement->SetID(QString::number(kOrgQuote));
    f->EditDateFrom->SetDate(QDate(2024, 3, 1));
    f->ActionPrint->trigger();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].group, QStringLiteral("Дефектура"));
    EXPECT_EQ(runs[0].dataSet, f->Table);
    EXPECT_EQ(runs[0].vars, (QStringList{QStringLiteral("VarDateFrom=''"), QStringLiteral("VarDateTo=''"),
                                         QStringLiteral("VarORG=''"), QStringLiteral("VarORGNAME=''")}));
    EXPECT_EQ(runs[1].vars,
              (QStringList{QStringLiteral("VarDateFrom='01.03.2024'"), QStringLiteral("VarDateTo=''"),
                           QStringLiteral("VarORG='32'"), QStringLiteral("VarORGNAME='Аптека О''Нил'")}));
}
