// How a list window narrows and orders its rows: the search box on the
// server and on the client, the incremental search, the sort list, the
// predefined filters, the row colours, the comparison of texts and the
// background fetching.

#include "SpravFixture.h"

#include "app/tmIniUnit.h"
#include "core/kwShowHintUnit.h"
#include "grids/kwDBStatusLabel.h"
#include "platform/fb/SqlText.h"
#include "refbooks/kwSubTextFilter.h"

#include <QComboBox>
#include <QMenu>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace spravtest;

namespace {

// Rows of the fixture whose name contains the text (any case), and the rows with a name.
int rowsContaining(const QString &text)
{
    // Every text contains the empty text, a missing name included, so rows without a name are left
    // out by a test of their own.
    int n = 0;
    for (int i = 1; i <= kRows; ++i)
        if (!goodsName(i).isEmpty() && goodsName(i).contains(text, Qt::CaseInsensitive))
            ++n;
    return n;
}

// Twenty rows come from the first select and five from the second, 25 in all. A condition added at
// the end of a union would apply to its last select alone, so such a list cannot be narrowed by
// extending the statement.
const QString kUnion = QStringLiteral("select a.ID, a.NAME, a.NAMENORM from GOODSX a where a.ID <= 20 "
                                      "union all select b.ID, b.NAME, b.NAMENORM from OTHERX b");

}  // namespace

TEST_F(SpravTest, SearchBoxNarrowsTheListAfterTheDelay)
{
    TGoodsListForm *f = openList();
    ASSERT_EQ(names(f->Table).size(), kRows);
    // Before any search, clearing the box changes nothing (the Null names stay).
    f->EditSubText->setText(QStringLiteral("x"));
    f->EditSubText->clear();
    // The timer's handler is called directly, so the test does not have to wait out the delay.
    f->SearchTimerTimer();
    EXPECT_EQ(names(f->Table).size(), kRows);

    // -1: as many rows as LIKE would give for "%" + the text + "%".
    struct Case
    {
        QString typed;
        int rows;
    };
    // A "%" typed into the box works as a wildcard. "Товар 1%0 Асп" finds the numbers 100, 110 and
    // so on up to 190, ten rows. Quotes are ordinary characters of the text, and the case of
    // letters does not matter.
    const Case cases[] = {
        {QStringLiteral("асп"), rowsContaining(QStringLiteral("Аспирин"))},
        {QStringLiteral("АНА"), rowsContaining(QStringLiteral("анальгин"))},
        {QStringLiteral("пАрАц"), rowsContaining(QStringLiteral("парацетамол"))},
        {QStringLiteral("тов%01"), -1},
        {QStringLiteral("о'лайн"), 1},
        {QStringLiteral("\"о'"), 1},
        {QStringLiteral("Товар 1%0 Асп"), 10},
        {QStringLiteral("нет такого"), 0},
    };
    for (const Case &c : cases) {
        f->EditSubText->setText(c.typed);
        // Changing the text only starts the timer; the search itself runs when the handler is
        // called, and the handler also stops the timer.
        EXPECT_TRUE(f->SearchTimer->isActive()) << c.typed.toStdString();
        EXPECT_EQ(f->SearchTimer->interval(), 500);
        f->SearchTimerTimer();
        EXPECT_FALSE(f->SearchTimer->isActive());
        const QStringList shown = names(f->Table);
        // The typed text in upper case between two percent signs is the pattern each row shown has
        // to match.
        const QString pattern = QLatin1Char('%') + c.typed.toUpper() + QLatin1Char('%');
        int want = c.rows;
        if (want < 0) {
            want = 0;
            for (int i = 1; i <= kRows; ++i)
                if (!goodsName(i).isEmpty() && SubTextMatches(goodsName(i), pattern))
                    ++want;
            // This keeps the computed case from passing on too few rows. For "тов%01" the numbers
            // 010 to 019 alone give ten, so a name where "01" ends the number, as in 101, has to
            // match too.
            EXPECT_GT(want, 10);
        }
        // The equal count and the match of each row together prove the result: no row is missing
        // and none is there wrongly.
        EXPECT_EQ(shown.size(), want) << c.typed.toStdString();
        for (const QString &n : shown)
            EXPECT_TRUE(SubTextMatches(n, pattern)) << n.toStdString() << " for " << c.typed.toStdString();
    }
    // Cleared after a search: every row with a name.
    f->EditSubText->clear();
    f->SearchTimerTimer();
    // In SQL a condition on the name is not true for Null, not even one that every text meets. The
    // two rows without a name therefore stay out once a search has been made.
    EXPECT_EQ(names(f->Table).size(), kRows - 2);
    EXPECT_EQ(f->GetFilterString(), QString());
}

TEST_F(SpravTest, EnterInTheSearchBoxSearchesAtOnce)
{
    TGoodsListForm *f = openList();
    QApplication::setActiveWindow(f);
    f->EditSubText->setFocus();
    // The text is typed key by key, as a user would, and the search is still waiting for its delay
    // when Enter is pressed.
    typeText(f->EditSubText, QStringLiteral("цит"));
    EXPECT_TRUE(f->SearchTimer->isActive());
    QTest::keyClick(f->EditSubText, Qt::Key_Return);
    // Enter also stops the timer, so the same search does not run a second time when the delay is
    // over.
    EXPECT_FALSE(f->SearchTimer->isActive());
    EXPECT_EQ(names(f->Table).size(), rowsContaining(QStringLiteral("Цитрамон")));
    EXPECT_TRUE(f->Grid->hasFocus()) << "a list window moves on to its rows";

    // In a pick window Enter in the box searches and does not pick.
    TGoodsElement e;
    // The element's filter string is handed to the window, which opens with it as its search text.
    e.SetFilterString(QStringLiteral("асп"));
    // The starting value differs from the expected result, so the last check also shows that the
    // lambda got as far as reading the ID.
    QString id = QStringLiteral("untouched");
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        auto *p = qobject_cast<TSpravForm *>(d);
        EXPECT_EQ(p->GetFilterString(), QStringLiteral("асп"));
        QApplication::setActiveWindow(p);
        p->EditSubText->setFocus();
        // Enter normally picks in such a window. Here the window must stay open, with the focus
        // still in the box and the rows narrowed.
        QTest::keyClick(p->EditSubText, Qt::Key_Return);
        EXPECT_TRUE(p->isVisible());
        EXPECT_TRUE(p->EditSubText->hasFocus());
        EXPECT_EQ(names(p->Table).size(), rowsContaining(QStringLiteral("аспирин")));
        id = p->GetID();
        d->done(mrCancel);
    });
    EXPECT_FALSE(e.SelectDialog());
    EXPECT_EQ(id, QString());
}

TEST_F(SpravTest, UnionListIsNarrowedOnTheClientAndSurvivesQuotes)
{
    TGoodsElement::Select = kUnion;
    TGoodsListForm *f = openList();
    ASSERT_EQ(names(f->Table).size(), 25);
    // The statement is remembered so that each case can show that narrowing the rows left it
    // alone.
    const QString before = f->Table->query().sql();
    struct Case
    {
        QString typed;
        QStringList want;
    };
    // Row 7 is the only one with an apostrophe, and both its double quotes and its apostrophe may
    // be typed. "Товар 01" stands for the numbers 010 to 019. The empty text comes last, while a
    // filter is still on, to show that it is switched off and all 25 rows return.
    const Case cases[] = {
        {QStringLiteral("'"), {goodsName(7)}},
        {QStringLiteral("\"О'ЛАЙН\""), {goodsName(7)}},
        {QStringLiteral("др%5"), {QStringLiteral("Другой 5")}},
        {QStringLiteral("Товар 01"), {goodsName(10), goodsName(11), goodsName(12), goodsName(13), goodsName(14),
                                      goodsName(15), goodsName(16), goodsName(17), goodsName(18), goodsName(19)}},
        {QString(), {}},
    };
    for (const Case &c : cases) {
        // The search is called directly, without the box and its timer.
        f->FilterBySubText(c.typed);
        const QStringList shown = names(f->Table);
        if (c.typed.isEmpty()) {
            EXPECT_FALSE(f->Table->Filtered());
            EXPECT_EQ(shown.size(), 25);
        } else {
            EXPECT_EQ(shown, c.want) << c.typed.toStdString();
        }
        EXPECT_EQ(f->Table->query().sql(), before) << "the select stays as it was";
    }
}

TEST_F(SpravTest, SubTextPatterns)
{
    struct Case
    {
        const char16_t *value, *pattern;
        bool match;
    };
    // Case is ignored on both sides. The pieces between percent signs must come in their order, so
    // "%ПИР%АСП%" fails on "Аспирин". Without a percent sign at the end, the value must end with
    // the last piece, so "a%b" fails on "abc". One character cannot serve two pieces: "a%a" needs
    // at least two letters and fails on "a".
    const Case cases[] = {
        {u"Аспирин", u"%АСП%", true},   {u"Аспирин", u"%ИН%", true},     {u"Аспирин", u"%асп%ин%", true},
        {u"Аспирин", u"%ПИР%АСП%", false}, {u"Аспирин", u"%", true},      {u"", u"%%", true},
        {u"abc", u"a%c", true},          {u"abc", u"a%b", false},         {u"aXa", u"a%a", true},
        {u"a", u"a%a", false},           {u"O'Lain", u"%'L%", true},      {u"Ёлка", u"%ЁЛ%", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SubTextMatches(QString::fromUtf16(c.value), QString::fromUtf16(c.pattern)), c.match)
            << QString::fromUtf16(c.value).toStdString() << " / " << QString::fromUtf16(c.pattern).toStdString();
}

TEST_F(SpravTest, ModeButtonsAndF12)
{
    TGoodsListForm *f = openList();
    EXPECT_TRUE(f->BtnDoContaining->isChecked()) << "containing by default";
    QApplication::setActiveWindow(f);
    f->Grid->setFocus();
    QTest::keyClick(f->Grid, Qt::Key_F12);
    EXPECT_TRUE(f->BtnDoStarting->isChecked());
    EXPECT_FALSE(f->BtnDoContaining->isChecked());
    // Changing the mode starts the delay too, so that the rows are searched again the new way.
    EXPECT_TRUE(f->SearchTimer->isActive());
    f->EditSubText->setText(QStringLiteral("шпа"));
    // Clicking a mode button searches at once, since the rows are counted below without a call of
    // the timer's handler. "шпа" stands inside the names and not at their beginning, so only the
    // containing mode can find them.
    f->BtnDoContaining->click();
    EXPECT_TRUE(f->EditSubText->hasFocus());
    EXPECT_EQ(names(f->Table).size(), rowsContaining(QStringLiteral("Но-шпа")));
    // The mode is kept with the window.
    f->BtnDoStarting->click();
    // The first window is destroyed before the second is built, so the mode shown by the second
    // must have been stored in between.
    delete f;
    TGoodsListForm *g = openList();
    EXPECT_TRUE(g->BtnDoStarting->isChecked());
}

TEST_F(SpravTest, TypingIntoTheGridFindsRowsByTheirBeginning)
{
    TGoodsListForm *f = openList();
    focusGrid(f);
    // Looks up the position of the NAME column by its field, as the order of columns in the grid
    // is not fixed here. The result is -1 if there is none, which the check below catches.
    const int nameColumn = [&] {
        for (int i = 0; i < f->Grid->Columns().Count(); ++i)
            if (f->Grid->Columns().Items(i)->FieldName == QLatin1String("NAME"))
                return i;
        return -1;
    }();
    ASSERT_GE(nameColumn, 0);
    // The incremental search works on the selected column, so NAME is selected before any typing.
    f->Grid->setSelectedIndex(nameColumn);
    EXPECT_EQ(f->ThSearchBuffer(), QString());
    typeText(f->Grid, QStringLiteral("товар 2"));
    EXPECT_EQ(f->ThSearchBuffer(), QStringLiteral("товар 2"));
    // Numbers in names have three digits, so "товар 2" skips 020 to 029 and first fits row 200.
    EXPECT_EQ(current(f->Table, "ID"), QStringLiteral("200"));
    // The digit is added to what was typed before. The buffer now holds "товар 25", and the first
    // name beginning that way is row 250.
    typeText(f->Grid, QStringLiteral("5"));
    EXPECT_EQ(current(f->Table, "ID"), QStringLiteral("250"));
    // A key that types nothing empties the buffer; the next letters start afresh.
    QTest::keyClick(f->Grid, Qt::Key_Down);
    EXPECT_EQ(f->ThSearchBuffer(), QString());
    typeText(f->Grid, QStringLiteral("мас"));
    // Had the buffer not been emptied, it would hold "товар 25мас" by now, and no row begins like
    // that.
    EXPECT_EQ(current(f->Table, "ID"), QStringLiteral("7"));
    // Any other character empties it too.
    typeText(f->Grid, QStringLiteral("!"));
    EXPECT_EQ(f->ThSearchBuffer(), QString());
}

TEST_F(SpravTest, SortListOrdersByAnyColumnAndIsKept)
{
    TGoodsListForm *f = openList();
    QComboBox *sort = f->EditIndexFieldName;
    // The first item is blank and means no sorting. After it each sortable column has an ascending
    // item directly followed by its descending one.
    ASSERT_EQ(sort->itemText(0), QString());
    const int nameAt = sort->findText(QStringLiteral("NAME"));
    const int descAt = sort->findText(QStringLiteral("NAME - убыв."));
    ASSERT_GT(nameAt, 0);
    ASSERT_EQ(descAt, nameAt + 1);
    // The order clause names the column by its position in the select. Positions count from 1 in
    // SQL and field indexes from 0, hence the + 1.
    const QString position = QString::number(f->Table->FieldByName(QStringLiteral("NAME")).Index() + 1);

    sort->setCurrentIndex(descAt);
    // The handler is called explicitly after the item is chosen. It rewrites the order clause and
    // opens the table again.
    f->EditIndexFieldNameChange();
    EXPECT_EQ(kw::fb::sql::orderClause(f->Table->query().sql()).trimmed(), position + QStringLiteral(" desc"));
    ASSERT_TRUE(f->Table->Active());
    // In descending order the rows without a name come last, so the current row holds a real name.
    EXPECT_EQ(current(f->Table), QString::fromUtf16(u"Товар 298 Но-шпа"));

    sort->setCurrentIndex(nameAt);
    f->EditIndexFieldNameChange();
    EXPECT_EQ(kw::fb::sql::orderClause(f->Table->query().sql()).trimmed(), position);
    EXPECT_TRUE(f->Table->FieldByName(QStringLiteral("NAME")).IsNull()) << "Null names first";

    sort->setCurrentIndex(0);
    f->EditIndexFieldNameChange();
    // The blank item takes the order clause out altogether, and the list is back in the order of
    // its select.
    EXPECT_EQ(kw::fb::sql::orderClause(f->Table->query().sql()), QString());
    EXPECT_EQ(current(f->Table, "ID"), QStringLiteral("1"));

    // The sort is kept with the window; a saved sort of a column that is gone is dropped.
    sort->setCurrentIndex(descAt);
    f->EditIndexFieldNameChange();
    delete f;
    TGoodsListForm *g = openList();
    EXPECT_EQ(g->EditIndexFieldName->currentText(), QStringLiteral("NAME - убыв."));
    EXPECT_EQ(current(g->Table), QString::fromUtf16(u"Товар 298 Но-шпа"));
    // This window goes before the setting is overwritten, so nothing it stores can replace the
    // value written next.
    delete g;
    // The section is the name of the window's class, and the value is the text of the chosen item,
    // not its number. No column is called GONE, so the text is not found and the list falls back
    // to the blank item.
    AppIniFile()->WriteString(QStringLiteral("spravtest::TGoodsListForm"), QStringLiteral("Index"),
                              QStringLiteral("GONE - убыв."));
    TGoodsListForm *h = openList();
    EXPECT_EQ(h->EditIndexFieldName->currentIndex(), 0);
    EXPECT_EQ(kw::fb::sql::orderClause(h->Table->query().sql()), QString());
}

TEST_F(SpravTest, SortByAColumnOutsideTheSelectWarns)
{
    TGoodsListForm *f = openList();
    // The column exists in the grid only; the select has no such field, so there is no position to
    // sort by.
    TkwColumn *extra = f->Grid->Columns().Add();
    extra->FieldName = QStringLiteral("NOT_IN_SELECT");
    extra->Title.Caption = QStringLiteral("Лишняя");
    // The sort list was filled when the window opened and is filled again to take in the new
    // column. It shows the caption, which is why the item is looked up as "Лишняя".
    f->FillIndexList();
    // The stack of warnings is shared and may already hold some. The old count is also the index
    // of the one added next.
    const int before = AlertStack().Count();
    f->EditIndexFieldName->setCurrentIndex(f->EditIndexFieldName->findText(QStringLiteral("Лишняя")));
    f->EditIndexFieldNameChange();
    ASSERT_EQ(AlertStack().Count(), before + 1);
    EXPECT_EQ(AlertStack().Item(before)->MessageText(), QStringLiteral("Не удалась сортировка по данному полю"));
    EXPECT_EQ(kw::fb::sql::orderClause(f->Table->query().sql()), QString());
    // The warning is closed here so that it does not stay on for later tests.
    CloseHints();
}

TEST_F(SpravTest, FilterMenuOffersOnlyFiltersTheColumnsSupport)
{
    TGoodsListForm *f = openList();
    QStringList offered;
    // Name and caption are compared together as one list, which also fixes the order. The order
    // matters, because the button applies the first filter.
    for (const QAction *a : f->FilterPopup->actions())
        offered << a->objectName() + QLatin1Char('=') + a->text();
    EXPECT_EQ(offered, (QStringList{QStringLiteral("ActionFilterIsBAD=Отфильтровать не прошедшие ОТК"),
                                    QStringLiteral("ActionFilterIsNOCODE=Отфильтровать несогласованные"),
                                    QStringLiteral("ActionFilterIsENABLED=Отфильтровать активные"),
                                    QStringLiteral("ActionFilterIsDISABLED1=Отфильтровать неактивные")}));
    // Reopening adds nothing twice.
    f->ActionRefreshExecute();
    EXPECT_EQ(f->FilterPopup->actions().size(), 4);

    // The button applies the first filter, then clears it.
    f->ActionFilterButton->trigger();
    EXPECT_TRUE(f->ActionFilterButton->isChecked());
    EXPECT_TRUE(f->FilterPopup->actions().first()->isChecked());
    // The first filter is the one for ISBAD, which is set on every tenth row: 300 / 10 = 30.
    EXPECT_EQ(names(f->Table).size(), kRows / 10);
    f->ActionFilterButton->trigger();
    EXPECT_FALSE(f->ActionFilterButton->isChecked());
    EXPECT_EQ(names(f->Table).size(), kRows);

    // A chosen item applies its own filter.
    QAction *inactive = f->FilterPopup->actions().last();
    inactive->trigger();
    EXPECT_TRUE(f->ActionFilterButton->isChecked());
    // The last item filters the inactive rows, every twenty-fifth one: 300 / 25 = 12.
    EXPECT_EQ(names(f->Table).size(), kRows / 25);
    // The search box still works under the filter.
    f->FilterBySubText(QStringLiteral("Аспирин"));
    EXPECT_EQ(names(f->Table).size(), kRows / 25 - 1) << "rows 25, 50 ... 275 (300 has no name)";
    // Switching the filter off leaves the search text in force, so all rows with "Аспирин" come
    // back and not the whole book.
    f->ActionFilterButton->trigger();
    EXPECT_EQ(names(f->Table).size(), rowsContaining(QStringLiteral("Аспирин")));

    // A book of other columns offers none.
    TOtherListForm *o = openList<TOtherListForm>();
    EXPECT_TRUE(o->FilterPopup->actions().isEmpty());
    // With no filter to apply, the button must not stay pressed, and the five rows stay as they
    // are.
    o->ActionFilterButton->trigger();
    EXPECT_FALSE(o->ActionFilterButton->isChecked());
    EXPECT_EQ(names(o->Table).size(), 5);
}

TEST_F(SpravTest, SpecialRowsAreColoured)
{
    TMyIniFile *ini = AppIniFile();
    TGoodsListForm *f = openList();
    // All rows are fetched first, as the cases reach as far as row 100 and work with positions in
    // the fetched list.
    f->Table->FetchAll();
    auto column = [&](const char *field) {
        for (int i = 0; i < f->Grid->Columns().Count(); ++i)
            if (f->Grid->Columns().Items(i)->FieldName == QLatin1String(field))
                return i;
        return -1;
    };
    // The first row meets none of the special rules, so its colour serves as the ordinary one for
    // the other cases.
    const TColor plain = f->Grid->CellParams(0, column("ID"), false).Font.Color;
    struct Case
    {
        int id;
        const char *column;
        TColor want;
    };
    // Row flags: ISBAD every 10th, TOLMAR_ID Null every 4th, CAN_USE 0 every 20th, ISENABLED 0 every 25th.
    const Case cases[] = {
        {1, "ID", plain},
        {4, "ID", ini->ColorNullcode()},
        {10, "ID", ini->ColorBadCode()},
        {20, "ID", ini->ColorNotUse()},     // isbad with CAN_USE = 0: the later rule wins
        {25, "ID", plain},                  // inactive: only the name
        {25, "NAME", ini->ColorNotUse()},
        {30, "NAME", ini->ColorBadCode()},
        {100, "NAME", ini->ColorNotUse()},
    };
    // Later rules override earlier ones. Row 20 is a multiple of 4, 10 and 20, so it meets three
    // rules and ends with ColorNotUse. Row 30 is a multiple of 10 only and gets ColorBadCode. Row
    // 25 is merely inactive, so its ID stays plain while its name changes colour.
    for (const Case &c : cases) {
        ASSERT_TRUE(f->Table->Locate(QStringLiteral("ID"), c.id));
        // The position is remembered before the cursor moves away, because the next line makes
        // another row current.
        const int row = f->Table->currentRow();
        f->Table->Locate(QStringLiteral("ID"), c.id == 1 ? 2 : 1);  // paint a row that is not current
        EXPECT_EQ(f->Grid->CellParams(row, column(c.column), false).Font.Color, c.want)
            << c.id << " " << c.column;
    }
    // A highlighted cell keeps its colours.
    ASSERT_TRUE(f->Table->Locate(QStringLiteral("ID"), 20));
    const int row = f->Table->currentRow();
    // The last argument asks for the cell as highlighted, and then the colour of the rule must not
    // be applied.
    EXPECT_NE(f->Grid->CellParams(row, column("ID"), true).Font.Color, ini->ColorNotUse());
}

TEST_F(SpravTest, TextsCompareInRussianIgnoringCase)
{
    TGoodsListForm *f = openList();
    struct Case
    {
        const char16_t *a, *b;
        int want;
    };
    // The expected values are exactly -1, 0 and 1. In "ёлка" against "Жук" the "ё" has its
    // alphabetical place before "ж", and in "abc" against "ABD" the third letter decides, as case
    // does not count.
    const Case cases[] = {{u"ель", u"Ель", 0},     {u"ЁЖ", u"ёж", 0},  {u"ёлка", u"Жук", -1},
                          {u"яблоко", u"Ель", 1}, {u"abc", u"ABD", -1}, {u"Жук", u"акула", 1}};
    for (const Case &c : cases)
        EXPECT_EQ(f->TableCompareFieldValues(QString::fromUtf16(c.a), QString::fromUtf16(c.b)), c.want)
            << QString::fromUtf16(c.a).toStdString() << " " << QString::fromUtf16(c.b).toStdString();
    // The list sorts its rows in memory that way (by code the small "ё" would come after "Ж").
    apptest::exec(*other, QStringLiteral("update GOODSX set NAME = case ID when 1 then 'Жук' when 2 then 'ёж' "
                                         "when 3 then 'Акула' else NAME end where ID <= 3"));
    f->ActionRefreshExecute();
    // The rows are sorted in memory and not by the server, so the order comes from the form's own
    // comparison. The false flag means ascending.
    f->Table->Sort({QStringLiteral("NAME")}, {false});
    const QStringList shown = names(f->Table);
    const qsizetype shark = shown.indexOf(QStringLiteral("Акула")), hedgehog = shown.indexOf(QStringLiteral("ёж")),
                    beetle = shown.indexOf(QStringLiteral("Жук"));
    // indexOf gives -1 for a name that is missing. With the first position at least 0 and each
    // next one greater, all three names are proved present.
    ASSERT_GE(shark, 0);
    EXPECT_LT(shark, hedgehog);
    EXPECT_LT(hedgehog, beetle);
}

TEST_F(SpravTest, IdleFetchingBringsTwentyOneRowsAtATime)
{
    // The setting is changed before the window opens, since the window decides at opening whether
    // its idle fetching runs.
    AppIniFile()->SetAutoFetch(true);
    TGoodsListForm *f = openList();
    const int first = f->Table->RecordCount();
    ASSERT_LT(first, kRows);
    EXPECT_TRUE(f->ApplicationEvents123->isActive());
    int steps = 0;
    QStringList shown;
    // The limit of 100 steps ends the loop even if fetching makes no progress, so a failure cannot
    // hang the test.
    while (f->Table->CanFetchMore() && steps < 100) {
        const int before = f->Table->RecordCount();
        f->ApplicationEvents123Idle();
        ++steps;
        EXPECT_EQ(f->Table->RecordCount(), std::min(before + 21, kRows));
        shown << f->LabFetched->text();
    }
    // This is a division rounded up. If 50 rows were there at first, 250 remain: eleven steps
    // bring 231 and a twelfth the last 19, and (250 + 20) / 21 gives 12.
    EXPECT_EQ(steps, (kRows - first + 20) / 21);
    EXPECT_EQ(shown.last(), QString::number(kRows));
    // One more idle call after the last row ends the work: the progress text is cleared, the
    // status label shows the current row and the total, and the timer stops.
    f->ApplicationEvents123Idle();
    EXPECT_EQ(f->LabFetched->text(), QString()) << "emptied once all rows are there";
    EXPECT_EQ(f->DBStatusLabel1->text(), QStringLiteral("1:%1").arg(kRows));
    EXPECT_FALSE(f->ApplicationEvents123->isActive());

    // The event loop does the same by itself.
    TGoodsListForm *g = openList();
    // The loop is bounded here too, in case the event loop never brings the remaining rows.
    for (int i = 0; i < 1000 && g->Table->CanFetchMore(); ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(g->Table->RecordCount(), kRows);

    // Off: rows come only as the grid asks for them, or all at once.
    AppIniFile()->SetAutoFetch(false);
    TGoodsListForm *h = openList();
    const int still = h->Table->RecordCount();
    EXPECT_FALSE(h->ApplicationEvents123->isActive());
    // With the setting off, even a direct call of the handler fetches nothing, and neither do
    // twenty rounds of the event loop.
    h->ApplicationEvents123Idle();
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(h->Table->RecordCount(), still);
    QApplication::setActiveWindow(h);
    h->Grid->setFocus();
    // Alt+F fetches all remaining rows at once, whatever the setting for idle fetching.
    QTest::keyClick(h->Grid, Qt::Key_F, Qt::AltModifier);
    EXPECT_EQ(h->Table->RecordCount(), kRows);
}
