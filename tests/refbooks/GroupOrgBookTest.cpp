// The price-list groups book: the members' names with their cities, adding
// and deleting members from the members panel, the detail interface a
// picker uses, joining groups, and the stored width of the panel.

#include "ExchangeBooksFixture.h"

#include "app/tmIniUnit.h"
#include "grids/kwDBGrid.h"
#include "platform/widgets/ComboEdit.h"
#include "refbooks/tmGroupOrgUnit.h"

#include <QAction>
#include <QLineEdit>
#include <QSplitter>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace booktest;
using kw::Variant;
using kw::widgets::pushModalAnswer;

namespace {

// Adds two subscribers to the exchange books: 3 with a city and 4 without one. The helpers write
// straight to the database, so a test calls them before opening the window, which then reads the
// rows.
class GroupOrgBookTest : public ExchangeBooksTest
{
protected:
    void SetUp() override
    {
        // The inherited set-up runs first, since the inserts below need the database it prepares.
        ExchangeBooksTest::SetUp();
        exec(QStringLiteral("insert into city_tolmar (id, name) values (71, 'Самара')"));
        exec(QStringLiteral("insert into city_tolmar (id, name) values (72, 'Тольятти')"));
        // Naming std::tuple on the first item fixes the element type of the list, and the second
        // item is converted to it. Each pair of inserts uses the same id in subscriber and
        // org_tolmar; the city is kept in org_tolmar only.
        for (const auto &[id, name, city] : {std::tuple<int, const char16_t *, int>{3, u"Аптека 3", 71},
                                            {4, u"Аптека 4", 0}}) {
            exec(QStringLiteral("insert into subscriber (id, name, isenabled, subscriber_type) values (?, ?, 1, 1)"),
                 {Variant(qint64(id)), Variant(QString::fromUtf16(name))});
            // A city of 0 is stored as Null, so subscriber 4 has no city instead of a reference to
            // a city 0.
            exec(QStringLiteral("insert into org_tolmar (id, name, id_city_tolmar) values (?, ?, ?)"),
                 {Variant(qint64(id)), Variant(QString::fromUtf16(name)),
                  city ? Variant(qint64(city)) : Variant::null()});
        }
    }
    qint64 addGroup(const QString &name)
    {
        return insertId(QStringLiteral("insert into prices_groups (name) values (?)"), {Variant(name)});
    }
    // Zero for the subscriber or the city, and an empty code, are stored as Null. This is how a
    // test makes a member with only a city, or with nothing at all.
    qint64 addMember(qint64 group, qint64 subscriber, qint64 city, const QString &code = QString())
    {
        return insertId(
            QStringLiteral("insert into prices_groups_org (id_prices_groups, id_price_client, id_city_tolmar, code) "
                           "values (?, ?, ?, ?)"),
            {Variant(group), subscriber ? Variant(subscriber) : Variant::null(), city ? Variant(city) : Variant::null(),
             code.isEmpty() ? Variant::null() : Variant(code)});
    }
    // Counts in the table itself and not in the open list, so it shows what was really saved or
    // deleted.
    qint64 members(qint64 group)
    {
        return count(QStringLiteral("select count(*) from prices_groups_org where id_prices_groups = ?"),
                     {Variant(group)});
    }
};

// Covers the combinations of subscriber and city that decide the text of NAME_ORG_CITY. A
// subscriber without a city still gets brackets, with a blank between them, a city alone stands in
// brackets without a name, and a member with neither gives an empty text.
TEST_F(GroupOrgBookTest, MembersShowTheSubscriberWithItsCityOrTheCityAlone)
{
    const qint64 g = addGroup(QStringLiteral("Аптеки области"));
    const struct
    {
        qint64 subscriber, city;
        QString shown;
    } cases[] = {
        {3, 0, QStringLiteral("Аптека 3 (Самара)")},
        {4, 0, QStringLiteral("Аптека 4 ( )")},
        {0, 72, QStringLiteral("(Тольятти)")},
        {0, 0, QString()},
        // The subscriber's own city wins over the member's city.
        {3, 72, QStringLiteral("Аптека 3 (Самара)")},
    };
    // The ids are kept in the order of the cases, so each row is found by its id below and the
    // test does not rely on how the list is sorted.
    QList<qint64> ids;
    for (const auto &c : cases)
        ids << addMember(g, c.subscriber, c.city);
    auto *f = openList<TSpravGroupOrgWHSForm>();
    EXPECT_EQ(f->windowTitle(), QStringLiteral("Группы организаций для прайс-листов"));
    // The loop below reads through this dataset, so the test stops here if it is not open.
    ASSERT_TRUE(f->TableDetail->Active());
    EXPECT_EQ(f->TableDetail->RecordCount(), int(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_TRUE(f->TableDetail->Locate(QStringLiteral("ID"), Variant(ids[int(i)])));
        // The case number is printed on failure, because several cases expect the same text.
        EXPECT_EQ(f->TableDetail->FieldByName(QStringLiteral("NAME_ORG_CITY")).AsString(), cases[i].shown) << i;
    }
}

// Goes through both ways of adding a member, the button and the menu item, and then moves between
// groups to see that the members list follows.
TEST_F(GroupOrgBookTest, MembersAreAddedThroughThePickersAndFollowTheGroup)
{
    const qint64 first = addGroup(QStringLiteral("Первая"));
    const qint64 second = addGroup(QStringLiteral("Вторая"));
    addMember(second, 4, 0);
    auto *f = openList<TSpravGroupOrgWHSForm>();
    ASSERT_TRUE(f->Table->Locate(QStringLiteral("ID"), Variant(first)));
    // The only member so far belongs to the second group, so an empty list here shows that members
    // are limited to the current group.
    EXPECT_TRUE(f->TableDetail->IsEmpty());
    // The answer is queued before the click, because the click opens the window modally and does
    // not return until it is closed.
    pushModalAnswer(answer<TEditGroupOrgDetailWHSForm>([](TEditGroupOrgDetailWHSForm *w) {
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Группа организаций"));
        EXPECT_TRUE(w->AgentElement()->ID().isEmpty());
        // Setting an id on the picker's element is enough to bring the name into the edit, which
        // is checked two lines further on.
        w->AgentElement()->SetID(QStringLiteral("3"));
        w->CityElement()->SetID(QStringLiteral("72"));
        EXPECT_EQ(w->EditAgent->text(), QStringLiteral("Аптека 3"));
        w->done(mrOk);
    }));
    f->BtnAddDEtail->click();
    EXPECT_EQ(members(first), 1);
    EXPECT_EQ(dbValue(QStringLiteral("select id_price_client from prices_groups_org where id_prices_groups = ?"),
                      {Variant(first)})
                  .toInt64(),
              3);
    // The member keeps its own city 72 although the list shows Самара, the city of subscriber 3.
    // Both ids are stored, and the choice between them is made only for the text shown.
    EXPECT_EQ(dbValue(QStringLiteral("select id_city_tolmar from prices_groups_org where id_prices_groups = ?"),
                      {Variant(first)})
                  .toInt64(),
              72);
    EXPECT_EQ(column(f->TableDetail, "NAME_ORG_CITY"), QStringList{QStringLiteral("Аптека 3 (Самара)")});

    // A member with only a city: the subscriber stays Null.
    pushModalAnswer(answer<TEditGroupOrgDetailWHSForm>([](TEditGroupOrgDetailWHSForm *w) {
        // The agent is left untouched here, so its empty id has to reach the table as Null and not
        // as 0.
        w->CityElement()->SetID(QStringLiteral("71"));
        w->done(mrOk);
    }));
    f->NAddDetail->trigger();
    EXPECT_EQ(members(first), 2);
    EXPECT_EQ(count(QStringLiteral("select count(*) from prices_groups_org where id_prices_groups = ? and "
                                   "id_price_client is null and id_city_tolmar = 71"),
                    {Variant(first)}),
              1);

    // Moving to the other group replaces the two members just added with the single one of that
    // group.
    ASSERT_TRUE(f->Table->Locate(QStringLiteral("ID"), Variant(second)));
    EXPECT_EQ(column(f->TableDetail, "NAME_ORG_CITY"), QStringList{QStringLiteral("Аптека 4 ( )")});
}

// No group is added, so both member commands meet an empty groups table. Adding explains that a
// group is needed, while deleting only says that the table is empty.
TEST_F(GroupOrgBookTest, AddingAMemberWithoutAGroupSaysToCreateOneFirst)
{
    auto *f = openList<TSpravGroupOrgWHSForm>();
    ASSERT_TRUE(f->Table->IsEmpty());
    QStringList shown;
    pushModalAnswer(message(&shown));
    f->BtnAddDEtail->click();
    // Each message gets its own answer, queued just before the command that shows it; the texts
    // are collected in that order.
    pushModalAnswer(message(&shown));
    f->NDeleteDetail->trigger();
    EXPECT_EQ(shown, (QStringList{QStringLiteral("Сначала нужно создать группу, потом можно будет добавлять в нее "
                                                 "элементы"),
                                  QStringLiteral("Таблица пуста!")}));
}

// The question is answered with 2 first, which keeps the member, and then with 1, which deletes
// it: the count goes from 2 to 2 and then to 1.
TEST_F(GroupOrgBookTest, AMemberIsDeletedAfterTheQuestionAndOneRemovedElsewhereIsLeftAlone)
{
    const qint64 g = addGroup(QStringLiteral("Группа"));
    const qint64 a = addMember(g, 3, 0);
    const qint64 b = addMember(g, 4, 0);
    auto *f = openList<TSpravGroupOrgWHSForm>();
    ASSERT_TRUE(f->TableDetail->Locate(QStringLiteral("ID"), Variant(a)));
    QStringList asked;
    pushModalAnswer(confirm(2, &asked));
    f->BtnDeleteDetail->click();
    EXPECT_EQ(members(g), 2);
    pushModalAnswer(confirm(1, &asked));
    f->BtnDeleteDetail->click();
    // Refusing does not suppress the question, so it has been asked twice by now.
    EXPECT_EQ(asked, (QStringList{QStringLiteral("Удалить запись?"), QStringLiteral("Удалить запись?")}));
    EXPECT_EQ(members(g), 1);
    EXPECT_EQ(f->TableDetail->RecordCount(), 1);

    // Another workstation removes the last member; deleting it here does nothing more.
    ASSERT_TRUE(f->TableDetail->Locate(QStringLiteral("ID"), Variant(b)));
    // The row is removed past the window, so the list still shows member b and the command still
    // asks its question before it finds nothing to delete.
    exec(QStringLiteral("delete from prices_groups_org where id = ?"), {Variant(b)});
    pushModalAnswer(confirm(1, &asked));
    f->NDeleteDetail->trigger();
    EXPECT_EQ(members(g), 0);
    // The group has to survive the loss of its last member.
    EXPECT_EQ(count(QStringLiteral("select count(*) from prices_groups where id = ?"), {Variant(g)}), 1);
}

// Opens the book from an element that has no list window of its own, chooses a member there and
// checks that both the group and the member come back.
TEST_F(GroupOrgBookTest, APickerBoundToTheBookChoosesAMember)
{
    const qint64 g = addGroup(QStringLiteral("Группа"));
    addMember(g, 3, 0);
    const qint64 b = addMember(g, 4, 0);
    TSpravElementGroupOrgWHS picker;
    // The answer captures by reference, which works because SelectDialog() runs it before
    // returning, while g, b and the picker are still alive.
    pushModalAnswer(answer<TSpravGroupOrgWHSForm>([&](TSpravGroupOrgWHSForm *f) {
        EXPECT_TRUE(f->DialogWithChoice());
        ASSERT_TRUE(f->FindRecDetail(QString::number(b)));
        EXPECT_FALSE(f->FindRecDetail(QStringLiteral("999999")));
        // The search is repeated after the unsuccessful one, so the choice does not depend on
        // where a failed search leaves the current row.
        ASSERT_TRUE(f->FindRecDetail(QString::number(b)));
        EXPECT_EQ(f->GetIDIntDetail(), b);
        // No done() is called here: the select action itself has to close the window and report
        // the choice.
        f->ActionSelect->trigger();
    }));
    ASSERT_TRUE(picker.SelectDialog());
    EXPECT_EQ(picker.ID(), QString::number(g));
    EXPECT_EQ(picker.IDDetail(), QString::number(b));
    // Other fields of the chosen member can be read from the picker too; member b was made for
    // subscriber 4.
    EXPECT_EQ(picker.DetailAsInt64(QStringLiteral("ID_PRICE_CLIENT")), 4);
}

// The stored procedure is called directly for equal ids, and then through the element for two
// different groups.
TEST_F(GroupOrgBookTest, JoiningGroupsMovesTheMembersAndEqualIdsChangeNothing)
{
    const qint64 stay = addGroup(QStringLiteral("Аптеки"));
    const qint64 merged = addGroup(QStringLiteral("Аптеки (дубль)"));
    addMember(stay, 3, 0);
    addMember(merged, 4, 0, QStringLiteral("X-1"));
    // With both ids the same, a merge that deletes the old group would lose the group altogether.
    // One member and two groups must remain.
    exec(QStringLiteral("execute procedure change_id_prices_groups ?, ?"), {Variant(stay), Variant(stay)});
    EXPECT_EQ(members(stay), 1);
    EXPECT_EQ(count(QStringLiteral("select count(*) from prices_groups")), 2);
    TSpravElementGroupOrgWHS element;
    // The first id stays and the second is merged into it: 1 + 1 members end up in the first
    // group, and one group of two is left.
    element.JoinIDs(QString::number(stay), QString::number(merged));
    EXPECT_EQ(members(stay), 2);
    EXPECT_EQ(count(QStringLiteral("select count(*) from prices_groups")), 1);
}

TEST_F(GroupOrgBookTest, GroupsAreEditedByName)
{
    auto *f = openList<TSpravGroupOrgWHSForm>();
    QApplication::setActiveWindow(f);
    // The groups grid gets the focus before the action runs, so the test starts from the groups
    // and not from the members panel.
    f->Grid->setFocus();
    pushModalAnswer(answer<TEditGroupOrgWHSForm>([](TEditGroupOrgWHSForm *w) {
        // The id cannot be typed, so the name is the only thing the test enters.
        EXPECT_FALSE(w->EditID->isEnabled());
        EXPECT_GT(w->EditName->maxLength(), 0);
        w->EditName->setText(QStringLiteral("Сетевые аптеки"));
        w->done(mrOk);
    }));
    f->ActionAdd->trigger();
    EXPECT_EQ(count(QStringLiteral("select count(*) from prices_groups where name = 'Сетевые аптеки'")), 1);
    // After adding, the new group has to be the current row, not merely present in the list.
    EXPECT_EQ(f->Table->FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("Сетевые аптеки"));
}

TEST_F(GroupOrgBookTest, TheMembersPanelKeepsItsWidth)
{
    addGroup(QStringLiteral("Группа"));
    const QString section = QStringLiteral("TSpravGroupOrgWHSForm");
    // The width is written before the window opens, since it is expected to be applied on opening.
    // It differs from the 241 set later, so a value that was never saved again would be noticed.
    AppIniFile()->WriteInteger(section, QStringLiteral("splitter"), 310);
    {
        auto *f = openList<TSpravGroupOrgWHSForm>();
        // The window is made wide enough for a panel of 310, and the pending events are processed
        // so that the layout is done before the sizes are read.
        f->resize(900, 400);
        QCoreApplication::processEvents();
        EXPECT_EQ(f->Splitter->sizes().value(1), 310);
        f->Splitter->setSizes({500, 241});
        QCoreApplication::processEvents();
        // Makes sure that the panel really has the new width; otherwise the check of the stored
        // value below would mean nothing.
        ASSERT_EQ(f->PanelDetail->width(), 241);
        // The width has to be saved when the window goes away, so it is deleted here, before the
        // settings are read.
        delete f;
    }
    EXPECT_EQ(AppIniFile()->ReadInteger(section, QStringLiteral("splitter"), 0), 241);
}

}  // namespace
