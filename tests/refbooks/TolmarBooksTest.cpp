// The exchange-wide books: the goods list with its group tree (building the
// tree, the filter of opened groups, the row colours by group, the saved
// state) and the producers' and countries' lists.

#include "GoodsBooksFixture.h"

#include "refbooks/tmTolmarBooksUnit.h"

#include <QAction>
#include <QCheckBox>
#include <QSplitter>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace goodstest;

namespace {

// Sets the colour options before any list is opened, so the expected colours do not depend on
// settings left by another test. The helpers address groups by code, which keeps the tests free of
// tree positions.
class TolmarBooksTest : public GoodsBooksTest
{
protected:
    void SetUp() override
    {
        GoodsBooksTest::SetUp();
        TMyIniFile *ini = AppIniFile();
        ini->SetDoGroupColors(true);
        ini->SetDoColorActiveGroup(true);
        ini->SetColorActiveGroup(0x123456);
        // These two other colourings are switched off so that they cannot mix with the group
        // colours being compared.
        ini->SetDoColorIsRecepted(false);
        ini->SetDoColorIsLiveNeed(false);
    }
    // Looks for the code as GroupArr holds it, that is, already cut: "04ABCDEFGHI" finds the long
    // group, while its full code gives nullptr.
    static QTreeWidgetItem *node(TSpravTovarTolmarClForm *f, const QString &code)
    {
        for (int i = 0; i < f->GroupArr.size(); ++i)
            if (f->GroupArr[i].ID == code)
                return f->GroupNode(i);
        return nullptr;
    }
    // Opens the groups one by one in the order given. A missing code ends only this helper, with a
    // recorded failure, so the calling test still continues.
    static void open(TSpravTovarTolmarClForm *f, const QStringList &codes)
    {
        for (const QString &c : codes) {
            QTreeWidgetItem *n = node(f, c);
            ASSERT_TRUE(n) << c.toStdString();
            f->SetGroupOpened(n, true);
        }
    }
    // The condition the group filter puts into the list's select, which lets the tests compare the
    // exact SQL as well as the rows it returns.
    static QString macro(TSpravTovarTolmarClForm *f)
    {
        return f->Table->query().macroValue(QStringLiteral("WhereGroupFilter"));
    }
};

}  // namespace

TEST_F(TolmarBooksTest, TreeFollowsTheGroupCodes)
{
    auto *f = openList<TSpravTovarTolmarClForm>();
    QStringList shape;
    // Goes depth first and indents by two blanks for each level, so nesting is visible in the
    // compared text: 010201 sits under 0102 with four blanks. It is a std::function because the
    // lambda has to call itself.
    std::function<void(QTreeWidgetItem *, int)> walk = [&](QTreeWidgetItem *n, int depth) {
        shape << QString(depth * 2, QLatin1Char(' ')) + n->text(0);
        for (int i = 0; i < n->childCount(); ++i)
            walk(n->child(i), depth + 1);
    };
    for (int i = 0; i < f->SpGroupsTree->topLevelItemCount(); ++i)
        walk(f->SpGroupsTree->topLevelItem(i), 0);
    EXPECT_EQ(shape, (QStringList{
                         QStringLiteral("01 : Лекарства"),
                         QStringLiteral("  0101 : Анальгетики"),
                         QStringLiteral("  0102 : Антибиотики"),
                         QStringLiteral("    010201 : Пенициллины"),
                         QStringLiteral("02 : Изделия"),
                         QStringLiteral("03'X : Кавычка"),
                         QStringLiteral("04ABCDEFGHIJKL : Длинный код"),
                     }))
        << shape.join(QLatin1Char('\n')).toStdString();
    // Node n in tree order stands for group n; long codes are cut.
    int n = 0;
    // The iterator visits a parent before its children, the same order in which the groups are
    // numbered.
    for (QTreeWidgetItemIterator it(f->SpGroupsTree); *it; ++it, ++n)
        EXPECT_EQ(f->GroupIndex(*it), n);
    EXPECT_EQ(f->GroupArr.size(), 7);
    EXPECT_EQ(f->GroupArr[6].ID, QStringLiteral("04ABCDEFGHI"));
    EXPECT_FALSE(f->IsGroupOpened(nullptr));
    // Without the switch every goods row is listed.
    EXPECT_FALSE(f->CheckFiltGroup->isChecked());
    EXPECT_EQ(macro(f), QStringLiteral("1=1"));
    EXPECT_EQ(ids(f->Table).size(), 10);
    delete f;
}

TEST_F(TolmarBooksTest, OpenedGroupsNarrowTheList)
{
    struct Case
    {
        const char *what;
        QStringList opened;
        QSet<qint64> rows;
    };
    // Row 107 has no code and shows in every case, while 108 begins with no group's code and shows
    // in none. A group counts only if the groups above it are opened too. Opening 01 alone gives
    // 105 but not the goods of 0101 or 0102, and even "the whole branch" leaves out the goods of
    // 0101, which stays closed.
    const QList<Case> cases = {
        {"nothing opened: goods without code", {}, {107}},
        {"a subgroup of a closed group changes nothing", {QStringLiteral("0101")}, {107}},
        {"a top group with closed subgroups: its goods outside them", {QStringLiteral("01")}, {105, 107}},
        {"an opened subgroup of an opened group", {QStringLiteral("01"), QStringLiteral("0102")}, {103, 105, 107}},
        {"the whole branch", {QStringLiteral("01"), QStringLiteral("0102"), QStringLiteral("010201")},
         {103, 104, 105, 107}},
        {"a code with a quote", {QStringLiteral("03'X")}, {107, 109}},
        {"a long code is cut", {QStringLiteral("04ABCDEFGHI")}, {107, 110}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto *f = openList<TSpravTovarTolmarClForm>();
        f->CheckFiltGroup->setChecked(true);
        open(f, c.opened);
        EXPECT_EQ(ids(f->Table), c.rows);
        delete f;
        // Deleting the form stores its opened groups and the switch. Without erasing the section,
        // the next case would start with the groups of the one before.
        AppIniFile()->EraseSection(QStringLiteral("TSpravTovarTolmarClForm"));
    }
}

TEST_F(TolmarBooksTest, FilterTextOfAFixtureTree)
{
    auto *f = openList<TSpravTovarTolmarClForm>();
    f->CheckFiltGroup->setChecked(true);
    EXPECT_EQ(macro(f), QStringLiteral(" ( code is null ) "));
    open(f, {QStringLiteral("01"), QStringLiteral("03'X"), QStringLiteral("010201")});
    // Each opened group adds a "starting" condition, followed by a "not starting" for each closed
    // group directly below it. For 01 these are 0101 and 0102. The opened 010201 leaves no trace,
    // because its parent 0102 is closed. The quote in 03'X is doubled to keep the literal whole.
    EXPECT_EQ(macro(f), QStringLiteral(" ( code is null  or  code  starting '01' and code not starting '0101' and code "
                                       "not starting '0102' or  code  starting '03''X') "));
    EXPECT_EQ(kw::refbooks::QuotedSqlText(QStringLiteral("a'b''c")), QStringLiteral("'a''b''''c'"));
    // Unchecked, the list goes back to every row.
    f->CheckFiltGroup->setChecked(false);
    EXPECT_EQ(macro(f), QStringLiteral("1=1"));
    EXPECT_EQ(ids(f->Table).size(), 10);
    // "Открыть все" and "Закрыть все".
    f->CheckFiltGroup->setChecked(true);
    f->ActionOpenAll->trigger();
    for (const GroupREc &g : f->GroupArr)
        EXPECT_TRUE(g.Opened) << g.ID.toStdString();
    // Nine of the ten rows: 108 is missing even with everything opened, since its code is not null
    // and begins with no group's code.
    EXPECT_EQ(ids(f->Table), (QSet<qint64>{101, 102, 103, 104, 105, 106, 107, 109, 110}));
    f->ActionCloseAll->trigger();
    EXPECT_EQ(ids(f->Table), (QSet<qint64>{107}));
    delete f;
}

TEST_F(TolmarBooksTest, SearchBoxAndGroupFilterNarrowTogether)
{
    auto *f = openList<TSpravTovarTolmarClForm>();
    f->CheckFiltGroup->setChecked(true);
    open(f, {QStringLiteral("01"), QStringLiteral("0102")});
    // The groups alone would give 103, 105 and 107; the search text leaves 103. Both conditions
    // must hold, so even the goods without a code disappear when their name does not match.
    f->FilterBySubText(QStringLiteral("амокс"));
    EXPECT_EQ(ids(f->Table), (QSet<qint64>{103}));
    // Opening more groups keeps the search text's condition.
    open(f, {QStringLiteral("010201")});
    f->FilterBySubText(QStringLiteral("ам"));
    EXPECT_EQ(ids(f->Table), (QSet<qint64>{103, 104}));
    // An empty text removes the search condition only. The rows of the opened groups come back,
    // not the full list.
    f->FilterBySubText(QString());
    EXPECT_EQ(ids(f->Table), (QSet<qint64>{103, 104, 105, 107}));
    delete f;
}

TEST_F(TolmarBooksTest, TreeKeysAndExpandingOpenGroups)
{
    auto *f = openList<TSpravTovarTolmarClForm>();
    f->CheckFiltGroup->setChecked(true);
    // One group with children and one without: expanding can be tried only on the first, while the
    // keys are tried on the second.
    QTreeWidgetItem *top = node(f, QStringLiteral("01"));
    QTreeWidgetItem *leaf = node(f, QStringLiteral("0101"));
    // Expanding a closed group opens it; collapsing closes it.
    top->setExpanded(true);
    EXPECT_TRUE(f->IsGroupOpened(top));
    top->setExpanded(false);
    EXPECT_FALSE(f->IsGroupOpened(top));
    // Opening a group with children expands it.
    f->SetGroupOpened(top, true);
    EXPECT_TRUE(top->isExpanded());
    // An opened group shows another picture than a closed one.
    EXPECT_NE(top->icon(0).cacheKey(), leaf->icon(0).cacheKey());
    // Space and Enter toggle the selected node.
    f->SpGroupsTree->setCurrentItem(leaf);
    f->SpGroupsTree->setFocus();
    QTest::keyClick(f->SpGroupsTree, Qt::Key_Space);
    EXPECT_TRUE(f->IsGroupOpened(leaf));
    QTest::keyClick(f->SpGroupsTree, Qt::Key_Return);
    EXPECT_FALSE(f->IsGroupOpened(leaf));
    // Selecting a group moves the list to its first goods.
    f->CheckFiltGroup->setChecked(false);
    // The filter was switched off first because group 02 is closed, and its goods 106 would not be
    // in a filtered list to move to.
    f->SpGroupsTree->setCurrentItem(node(f, QStringLiteral("02")));
    EXPECT_EQ(f->Table->FieldByName(QStringLiteral("ID")).AsLargeInt(), 106);
    delete f;
}

TEST_F(TolmarBooksTest, StateComesBackAfterReopening)
{
    auto *f = openList<TSpravTovarTolmarClForm>();
    f->CheckFiltGroup->setChecked(true);
    open(f, {QStringLiteral("01"), QStringLiteral("010201"), QStringLiteral("04ABCDEFGHI")});
    f->Splitter->setSizes({173, 500});
    // The splitter may adjust the requested sizes to fit the window, so the width it really took
    // is what must come back, not 173.
    const int width = f->Splitter->sizes()[0];
    // The state is written when the form is destroyed, so the settings can be read only after this
    // line.
    delete f;
    const QString section = QStringLiteral("TSpravTovarTolmarClForm");
    EXPECT_TRUE(AppIniFile()->ReadBool(section, QStringLiteral("grnode04ABCDEFGHI"), false));
    EXPECT_TRUE(AppIniFile()->ReadBool(section, QStringLiteral("grnode01"), false));
    // The default is true here, so the check passes only if false was really stored for the closed
    // group. The opened groups above are read with the opposite default for the same reason.
    EXPECT_FALSE(AppIniFile()->ReadBool(section, QStringLiteral("grnode0101"), true));
    // The list window's own keys stay beside the tree's.
    EXPECT_FALSE(AppIniFile()->ReadString(section, QStringLiteral("DoContaining"), QString()).isEmpty());

    f = openList<TSpravTovarTolmarClForm>();
    EXPECT_TRUE(f->CheckFiltGroup->isChecked());
    EXPECT_EQ(f->Splitter->sizes()[0], width);
    QStringList opened;
    for (const GroupREc &g : f->GroupArr)
        if (g.Opened)
            opened << g.ID;
    // The flag of 010201 survives although its parent 0102 is closed. That is why goods 104 are
    // still missing from the rows below: the stored flag has no effect until 0102 is opened.
    EXPECT_EQ(opened, (QStringList{QStringLiteral("01"), QStringLiteral("010201"), QStringLiteral("04ABCDEFGHI")}));
    EXPECT_EQ(ids(f->Table), (QSet<qint64>{105, 107, 110}));
    delete f;
}

TEST_F(TolmarBooksTest, RowsTakeTheColoursOfTheirLongestGroup)
{
    auto *f = openList<TSpravTovarTolmarClForm>();
    const TColor plainBg = f->Grid->Color();
    // Row 108 belongs to no group, so its font serves as the uncoloured one for the table below.
    const TColor plainFont = cellParams(f, 108, QStringLiteral("CODE")).Font.Color;
    struct Case
    {
        qint64 id;
        TColor background, font;
    };
    // The deepest matching group is tried first, and one without colours leaves the row to the
    // group above it. So 104, in 010201, takes both colours of 0102. A group may also set just one
    // of the two, as 02 does, and the other then stays plain.
    const Case cases[] = {
        {101, kColor01, plainFont},       // in 0101, which has no colour (font none): 01 colours it
        {103, kColor0102, kFont0102},     // in 0102
        {104, kColor0102, kFont0102},     // in 010201 without colours: 0102
        {105, kColor01, plainFont},       // in 01 itself
        {106, plainBg, kFont02},          // 02 colours the font only
        {107, plainBg, plainFont},        // no code
        {108, plainBg, plainFont},        // 2301001 holds "01" but begins with no group code
        {110, kColorLong, plainFont},     // the cut long code
    };
    for (const Case &c : cases) {
        const TkwCellParams p = cellParams(f, c.id, QStringLiteral("CODE"));
        EXPECT_EQ(p.Background, c.background) << c.id;
        EXPECT_EQ(p.Font.Color, c.font) << c.id;
    }
    EXPECT_FALSE(f->FindGoodsGroup(QStringLiteral("2301"), false));
    EXPECT_TRUE(f->FindGoodsGroup(QStringLiteral("0101001"), false));
    // FindGoodsGroup leaves the index of the group it found in OLDIDGR. For 0101001 both 01 and
    // 0101 match from the start, and the longer one wins.
    EXPECT_EQ(f->GroupArr[f->OLDIDGR].ID, QStringLiteral("0101"));
    // The active group colours the NAME cell of its goods only.
    f->SpGroupsTree->setCurrentItem(node(f, QStringLiteral("0102")));
    // Goods 104 are in 010201, below the selected 0102, and still count as its goods. Goods 105
    // are in 01 itself, outside the selected group, so their NAME keeps another colour.
    EXPECT_EQ(cellParams(f, 104, QStringLiteral("NAME")).Font.Color, 0x123456);
    EXPECT_EQ(cellParams(f, 104, QStringLiteral("CODE")).Font.Color, kFont0102);
    EXPECT_NE(cellParams(f, 105, QStringLiteral("NAME")).Font.Color, 0x123456);
    // Switched off, no group colours.
    AppIniFile()->SetDoGroupColors(false);
    // The same open list is asked again: the setting is looked at for each cell, so the change
    // needs no reopening.
    EXPECT_EQ(cellParams(f, 103, QStringLiteral("CODE")).Background, plainBg);
    delete f;
}

TEST_F(TolmarBooksTest, ADatabaseWithoutGroups)
{
    apptest::exec(*other, QStringLiteral("DELETE FROM GOODS_GROUP_TOLMAR"));
    auto *f = openList<TSpravTovarTolmarClForm>();
    EXPECT_EQ(f->SpGroupsTree->topLevelItemCount(), 0);
    EXPECT_TRUE(f->GroupArr.isEmpty());
    EXPECT_FALSE(f->FindGoodsGroup(QStringLiteral("0101001"), true));
    // With no match the index is -1, so it must be checked before it is used on GroupArr.
    EXPECT_EQ(f->OLDIDGR, -1);
    EXPECT_EQ(cellParams(f, 103, QStringLiteral("CODE")).Background, f->Grid->Color());
    f->CheckFiltGroup->setChecked(true);
    // Without groups the filter still holds the condition for goods without a code, so the select
    // never gets empty brackets.
    EXPECT_EQ(macro(f), QStringLiteral(" ( code is null ) "));
    EXPECT_EQ(ids(f->Table), (QSet<qint64>{107}));
    // Groups that arrive later come in with "Обновить список групп".
    apptest::exec(*other, QStringLiteral("INSERT INTO GOODS_GROUP_TOLMAR (ID, NAME) VALUES ('02', 'Изделия')"));
    f->ActionRefreshGroups->trigger();
    EXPECT_EQ(f->GroupArr.size(), 1);
    delete f;
}

TEST_F(TolmarBooksTest, GroupOfTheCurrentGoods)
{
    TSpravElementTovarTolmarCl goods;
    // Works from the goods id alone, with no list window open. The deepest group is returned:
    // 010201 for 104. An empty text stands both for goods without a code (107) and for a code that
    // no group begins (108).
    const struct
    {
        const char *id, *group;
    } cases[] = {{"104", "010201"}, {"105", "01"}, {"107", ""}, {"108", ""}, {"109", "03'X"}};
    for (const auto &c : cases) {
        goods.SetID(QLatin1String(c.id));
        EXPECT_EQ(goods.GetGroup(), QString::fromUtf8(c.group)) << c.id;
    }
}

TEST_F(TolmarBooksTest, ProducersAndCountriesLists)
{
    auto *producers = openList<TSpravProducerTolmarClForm>();
    EXPECT_FALSE(producers->ActionAdd->isVisible());
    // The country's name is shown in the producer's own row, so the list has to look it up through
    // the producer's country.
    EXPECT_EQ(cell(producers->Table, 221, QStringLiteral("country_name")), QStringLiteral("Германия-К"));
    delete producers;
    auto *countries = openList<TSpravCountryTolmarClForm>();
    EXPECT_FALSE(countries->ActionUpdate->isVisible());
    EXPECT_EQ(cell(countries->Table, 201, QStringLiteral("CODE")), QStringLiteral("RUS"));
    delete countries;
}
