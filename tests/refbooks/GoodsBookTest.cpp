// The wholesaler's goods book, the goods groups list and the sets window over
// the project's schema: who may edit, the values a new and a changed row
// store, the list's display texts and colours, the wholesale-markup display,
// the level colours, the sets written at once, the join procedures and the
// missing-goods test of the data module.

#include "GoodsBooksFixture.h"

#include "app/FrameCommandsUnit.h"
#include "platform/widgets/Application.h"
#include "platform/widgets/ComboEdit.h"
#include "refbooks/RefBooksInstall.h"
#include "refbooks/kwRefComboEditUnit.h"
#include "refbooks/tmEnumsUnit.h"
#include "refbooks/tmTovarWHSUnit.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

using namespace goodstest;
using codedtest::answer;
using kw::widgets::pushModalAnswer;

namespace {
// True when at least one of the four editing actions is both visible and enabled, so a false
// result means all four are out of reach. ActionSelect is not counted, which lets a window that
// can only pick entries still read as not writable.
bool writable(TSpravForm *f)
{
    auto on = [](QAction *a) { return a->isVisible() && a->isEnabled(); };
    return on(f->ActionAdd) || on(f->ActionUpdate) || on(f->ActionDelete) || on(f->ActionJoin);
}
}  // namespace

// The third and fourth cases each differ from the first in one value: the setting in one, the role
// in the other. A refusal can therefore be traced to a single cause.
TEST_F(GoodsBooksTest, EditingFollowsTheSettingAndTheRoleWhilePickersStillSelect)
{
    struct Case
    {
        bool disable;
        TSubscriberTypes role;
        bool editable;
    };
    const Case cases[] = {{false, stWHS, true}, {false, stRTL, true}, {true, stWHS, false}, {false, stNONE, false}};
    for (const Case &c : cases) {
        // Both values are set before the list is made, and each round opens a new window, so the
        // test does not depend on an open list noticing a later change.
        AppIniFile()->SetDisableRefEdit(c.disable);
        AppSubscriberType = c.role;
        auto *list = openList<TSpravTovarWHSForm>();
        EXPECT_EQ(writable(list), c.editable) << c.disable << " " << int(c.role);
        delete list;
        // The goods groups never change here.
        auto *groups = openList<TSpravTovarGroupWHSForm>();
        EXPECT_FALSE(writable(groups));
        delete groups;

        TSpravElementTovarWHS goods;
        // The answer has to be queued before SelectDialog, because that call runs the window
        // modally and comes back only once it is closed.
        pushModalAnswer(answer<TSpravTovarWHSForm>([](TSpravTovarWHSForm *pick) {
            EXPECT_TRUE(pick->DialogWithChoice());
            ASSERT_TRUE(pick->FindRec(QStringLiteral("402")));
            // There is no done() here: triggering the action must close the picker with a positive
            // result by itself, which the return value of SelectDialog then confirms.
            pick->ActionSelect->trigger();
        }));
        EXPECT_TRUE(goods.SelectDialog());
        EXPECT_EQ(goods.ID(), QStringLiteral("402"));
        EXPECT_EQ(goods.AsString(QStringLiteral("tolmar_name")), QStringLiteral("Анальгин"));
    }
}

// What the window shows for a new row and what gets stored differ: EM and DIVNUM open as 0 but are
// saved as 1. The row is read back from the table for that reason, not from the window.
TEST_F(GoodsBooksTest, NewRowSavedUnchangedTakesTheDefaults)
{
    TSpravElementTovarWHS goods;
    pushModalAnswer(answer<TEditTovarWHSForm>([](TEditTovarWHSForm *f) {
        // A new row opens with nothing set.
        EXPECT_EQ(f->EditEm->value(), 0);
        EXPECT_EQ(f->EditDivNum->value(), 0);
        EXPECT_EQ(f->EditED->currentText(), QString());
        EXPECT_EQ(f->EditNDS->currentText(), QString());
        for (QCheckBox *b : {f->CheckIsLiveNeed, f->CheckIsRecepted, f->CheckIsPril, f->CheckIsProtocol})
            EXPECT_FALSE(b->isChecked());
        // The lists offer the sets, after their first line.
        QStringList units, rates, markups;
        for (int i = 0; i < f->EditED->count(); ++i)
            units << f->EditED->itemText(i);
        for (int i = 0; i < f->EditNDS->count(); ++i)
            rates << f->EditNDS->itemText(i);
        for (int i = 0; i < f->EditMaxProcent->count(); ++i)
            markups << f->EditMaxProcent->itemText(i);
        // The first line differs by list: the units begin with an empty text, while both number
        // lists begin with "0". The remaining lines are the stored set values, for example 10 and
        // 20 for the rates.
        EXPECT_EQ(units, (QStringList{QString(), QStringLiteral("Амп"), QStringLiteral("уп")}));
        EXPECT_EQ(rates, (QStringList{QStringLiteral("0"), QStringLiteral("10"), QStringLiteral("20")}));
        EXPECT_EQ(markups, (QStringList{QStringLiteral("0"), QStringLiteral("25")}));
        EXPECT_FALSE(f->EditValute->isEnabled());
        // Only the name is filled in, so the other stored values come from the window's initial
        // state and the rules applied on saving.
        f->EditName->setText(QStringLiteral("Новый товар"));
        f->done(mrOk);
    }));
    ASSERT_TRUE(goods.InsertDialog());
    const qint64 id = goods.ID().toLongLong();
    EXPECT_GE(id, 5000);
    // Joining with || yields null as soon as one part is null. The three columns that may be null
    // are therefore wrapped in coalesce, and an unexpected null in another column makes the
    // comparison fail. The marker also tells a null unit or code from an empty text.
    const kw::Variant row = dbValue(
        QStringLiteral("select EM || '|' || DIVNUM || '|' || NDS || '|' || cast(MAXPROCENT as integer) || '|' || ISLIVENEED || '|' "
                       "|| ISRECEPTED || '|' || ISPRIL || '|' || ISPROTOCOL || '|' || coalesce(ED, '<null>') || '|' "
                       "|| coalesce(CODE, '<null>') || '|' || coalesce(ID_PRODUCER, 0) from GOODS where ID = ?"),
        {id});
    EXPECT_EQ(row.toString(), QStringLiteral("1|1|0|0|0|0|0|0|<null>|<null>|0"));
}

// The first case saves blank and too small input: empty VAT and markup become 0, while 0 and -3 in
// the two number boxes become 1, giving "1|1|0|0". The second saves ordinary values and shows that
// " 20 " is stored as 20 without its spaces.
TEST_F(GoodsBooksTest, ChangedRowStoresTheWindowsValues)
{
    struct Case
    {
        const char *nds, *markup;
        int em, divnum;
        const char *want;  // EM|DIVNUM|NDS|MAXPROCENT
    };
    const Case cases[] = {
        {"", "", 0, -3, "1|1|0|0"},
        {" 20 ", "30", 5, 12, "5|12|20|30"},
    };
    for (const Case &c : cases) {
        TSpravElementTovarWHS goods;
        goods.SetID(QStringLiteral("401"));
        // Both cases edit row 401, so the second opens what the first has saved. The checks at the
        // top hold in both rounds because they read only fields that neither case changes.
        pushModalAnswer(answer<TEditTovarWHSForm>([&](TEditTovarWHSForm *f) {
            // The stored row as the window shows it.
            EXPECT_EQ(f->EditName->text(), QStringLiteral("Аспирин"));
            EXPECT_TRUE(f->CheckIsRecepted->isChecked());
            EXPECT_TRUE(f->CheckIsProtocol->isChecked());
            EXPECT_EQ(f->EditProducer->text(), QStringLiteral("Байер"));
            EXPECT_EQ(f->EditName->maxLength(), 255);
            EXPECT_EQ(f->EditCode1->maxLength(), 50);
            f->EditNDS->setEditText(QLatin1String(c.nds));
            f->EditMaxProcent->setEditText(QLatin1String(c.markup));
            f->EditEm->setValue(c.em);
            f->EditDivNum->setValue(c.divnum);
            f->EditForm->clear();
            f->CheckIsPril->setChecked(true);
            f->done(mrOk);
        }));
        ASSERT_TRUE(goods.UpdateDialog()) << c.want;
        EXPECT_EQ(dbValue(QStringLiteral("select EM || '|' || DIVNUM || '|' || NDS || '|' || cast(MAXPROCENT as integer) from GOODS "
                                         "where ID = 401"))
                      .toString(),
                  QLatin1String(c.want));
        // These columns lie outside the case table: the box ticked in the window is stored as 1,
        // the producer that was not touched survives the save, and the cleared form is stored as
        // null, not as an empty text.
        EXPECT_EQ(dbValue(QStringLiteral("select ISPRIL from GOODS where ID = 401")).toInt64(), 1);
        EXPECT_EQ(dbValue(QStringLiteral("select ID_PRODUCER from GOODS where ID = 401")).toInt64(), 21);
        EXPECT_TRUE(dbValue(QStringLiteral("select FORM from GOODS where ID = 401")).isNull());
    }
}

TEST_F(GoodsBooksTest, AVatThatIsNotANumberIsShownAndTheWindowComesBack)
{
    TSpravElementTovarWHS goods;
    goods.SetID(QStringLiteral("402"));
    QStringList shown;
    // Five answers are queued and used up in order: window, message, window, message, window. One
    // UpdateDialog call goes through them all, so a refused value must lead back to the window and
    // not end the call.
    pushModalAnswer(answer<TEditTovarWHSForm>([](TEditTovarWHSForm *f) {
        f->EditNDS->setEditText(QStringLiteral("десять"));
        f->done(mrOk);
    }));
    pushModalAnswer(codedtest::message(&shown));
    pushModalAnswer(answer<TEditTovarWHSForm>([](TEditTovarWHSForm *f) {
        // The typed text is still there.
        EXPECT_EQ(f->EditNDS->currentText(), QStringLiteral("десять"));
        f->EditNDS->setEditText(QStringLiteral("20"));
        // The VAT is now valid, so the second message can only be about the markup: "1,5" is
        // refused because a fraction with a comma is not accepted there.
        f->EditMaxProcent->setEditText(QStringLiteral("1,5"));
        f->done(mrOk);
    }));
    pushModalAnswer(codedtest::message(&shown));
    // Only the markup is retyped. The stored "20|15" at the end thus also shows that the VAT
    // entered in the second window was kept through the second refusal.
    pushModalAnswer(answer<TEditTovarWHSForm>([](TEditTovarWHSForm *f) {
        f->EditMaxProcent->setEditText(QStringLiteral("15"));
        f->done(mrOk);
    }));
    EXPECT_TRUE(goods.UpdateDialog());
    ASSERT_EQ(shown.size(), 2);
    // Only the presence of the refused text is checked, so the wording around it may change
    // without breaking the test.
    EXPECT_TRUE(shown[0].contains(QStringLiteral("десять"))) << shown[0].toStdString();
    EXPECT_TRUE(shown[1].contains(QStringLiteral("1,5"))) << shown[1].toStdString();
    EXPECT_EQ(dbValue(QStringLiteral("select NDS || '|' || cast(MAXPROCENT as integer) from GOODS where ID = 402")).toString(),
              QStringLiteral("20|15"));
}

TEST_F(GoodsBooksTest, WholesaleMarkupDisplay)
{
    struct Case
    {
        const char *stored;
        bool adapted;
        const char *shown;
    };
    // With the switch on, 45 shows 15 and 100 shows 70, both 30 less, while 0 stays 0 and an empty
    // text stays empty. 44, 1 and -1 show the error word. With the switch off, the stored text
    // passes through unchanged, even -1.
    const Case cases[] = {
        {"45", true, "15"},      {"44", true, "Ошибка!"}, {"0", true, "0"},   {"-1", true, "Ошибка!"},
        {"", true, ""},          {"1", true, "Ошибка!"},  {"100", true, "70"}, {"44", false, "44"},
        {"-1", false, "-1"},     {"", false, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kw::refbooks::WholesaleMarkupText(QLatin1String(c.stored), c.adapted), QString::fromUtf8(c.shown))
            << c.stored << " " << c.adapted;

    // The list shows the exchange-wide markup of each bound row that way, and
    // the switch changes it at once.
    AppSubscriberType = stWHS;
    auto *list = openList<TSpravTovarWHSForm>();
    // isVisibleTo asks whether the panel itself is hidden inside the list, so the answer does not
    // depend on the list being visible on the screen.
    ASSERT_TRUE(list->PanelWHSMaxProcent->isVisibleTo(list));
    const struct
    {
        qint64 id;
        const char *on, *off;
    } rows[] = {{401, "15", "45"}, {402, "Ошибка!", "44"}, {403, "0", "0"}, {404, "Ошибка!", "-1"}, {405, "", ""}};
    // The action and the check box mirror each other. The switch is turned on through the action
    // and off through the box, so both directions of the link are covered.
    list->ActionWHSMaxProcent->setChecked(true);
    EXPECT_TRUE(list->CheckWHSMaxProcent->isChecked());
    for (const auto &r : rows)
        EXPECT_EQ(cell(list->Table, r.id, QStringLiteral("tolmar_MAXPROCENT")), QString::fromUtf8(r.on)) << r.id;
    list->CheckWHSMaxProcent->setChecked(false);
    EXPECT_FALSE(list->ActionWHSMaxProcent->isChecked());
    for (const auto &r : rows)
        EXPECT_EQ(cell(list->Table, r.id, QStringLiteral("tolmar_MAXPROCENT")), QString::fromUtf8(r.off)) << r.id;
    // The switch is remembered.
    list->ActionWHSMaxProcent->setChecked(true);
    delete list;
    // The value is read after the window has been deleted, under a section named like the window's
    // class. The default is false, so a setting that was not saved would fail here.
    EXPECT_TRUE(AppIniFile()->ReadBool(QStringLiteral("TSpravTovarWHSForm"), QStringLiteral("AdaptedProcent"), false));
    list = openList<TSpravTovarWHSForm>();
    EXPECT_TRUE(list->ActionWHSMaxProcent->isChecked());
    delete list;

    // A pharmacy has no such switch.
    AppSubscriberType = stRTL;
    list = openList<TSpravTovarWHSForm>();
    EXPECT_FALSE(list->PanelWHSMaxProcent->isVisibleTo(list));
    EXPECT_FALSE(list->ActionWHSMaxProcent->isVisible());
    // The saved switch is still on at this point, yet 402 shows its stored 44 and not the error
    // word: for this role the setting has no effect.
    EXPECT_EQ(cell(list->Table, 402, QStringLiteral("tolmar_MAXPROCENT")), QStringLiteral("44"));
    delete list;
}

TEST_F(GoodsBooksTest, ListShowsFlagsAsWordsAndRejectionsOnOneLine)
{
    auto *list = openList<TSpravTovarWHSForm>();
    TFbDataSet *t = list->Table;
    // Flags are checked both set and unset: 401 shows a word where 402 or another column shows an
    // empty text. The prescription flag has its own word, unlike the others. Row 406 has no bound
    // entry, so its joined id is empty.
    const struct
    {
        qint64 id;
        const char *field, *shown;
    } cases[] = {
        {401, "isliveneed", "Да"},  {401, "isrecepted", "Рецепт"}, {401, "isprotocol", "Да"},
        {401, "ispril", ""},        {402, "isrecepted", ""},       {401, "tolmar_ISLIVENEED", "Да"},
        {402, "tolmar_ISLIVENEED", ""}, {403, "isbad", "Bad!"},    {403, "isbad_comment", "партия отозвана"},
        {401, "name_producer", "Байер"}, {401, "tolmar_name", "Парацетамол"}, {401, "tolmar_code", "0101001"},
        {406, "tolmar_id", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cell(t, c.id, QLatin1String(c.field)), QString::fromUtf8(c.shown)) << c.id << " " << c.field;
    // Columns the select does not return stay empty.
    EXPECT_EQ(t->FindField(QStringLiteral("name_valuta")), nullptr);
    // The grid still has the column although the dataset has no such field, so the display code
    // must cope with a column without a field.
    EXPECT_GE(gridColumn(list->Grid, QStringLiteral("name_valuta")), 0);
    delete list;
}

TEST_F(GoodsBooksTest, PrescriptionThenVitalColourOnlyTheIdCell)
{
    TMyIniFile *ini = AppIniFile();
    ini->SetColorIsREcepted(0x0000FF);
    ini->SetColorIsliveNeed(0x00FF00);
    ini->SetDoColorIsRecepted(true);
    ini->SetDoColorIsLiveNeed(true);
    auto *list = openList<TSpravTovarWHSForm>();
    // Row 405 falls under neither colour rule. Its colours are measured instead of written as
    // constants, so the expectations follow whatever the grid uses for plain text.
    const TColor plainName = cellParams(list, 405, QStringLiteral("NAME")).Font.Color;
    const TColor plainId = cellParams(list, 405, QStringLiteral("ID")).Font.Color;
    struct Case
    {
        qint64 id;
        const char *field;
        TColor want;
    };
    const Case cases[] = {
        {401, "ID", 0x0000FF},   // prescription and vital: the prescription colour
        {401, "NAME", ini->ColorMissTovar()},  // the list's own rule: bound to missing goods
        {402, "ID", 0x00FF00},   // vital only
        {402, "NAME", plainName},
        {405, "ID", plainId},
    };
    for (const Case &c : cases)
        EXPECT_EQ(cellParams(list, c.id, QLatin1String(c.field)).Font.Color, c.want) << c.id << " " << c.field;
    // Switched off, or with a colour of none or 0, the rule gives way.
    ini->SetDoColorIsRecepted(false);
    // The list stays open while the settings change, so the colours must be looked up whenever a
    // cell is asked for. Row 401 satisfies both rules; with the prescription rule off it falls
    // through to the vital colour.
    EXPECT_EQ(cellParams(list, 401, QStringLiteral("ID")).Font.Color, 0x00FF00);
    ini->SetDoColorIsRecepted(true);
    ini->SetColorIsREcepted(clNone);
    // The prescription switch is on again here, but a colour of clNone counts as no rule, so the
    // vital colour applies once more.
    EXPECT_EQ(cellParams(list, 401, QStringLiteral("ID")).Font.Color, 0x00FF00);
    ini->SetColorIsliveNeed(0);
    // Now neither rule has a usable colour. The check only requires that the 0 is not painted as a
    // real colour; what the cell falls back to is left open.
    EXPECT_NE(cellParams(list, 401, QStringLiteral("ID")).Font.Color, 0);
    delete list;
}

TEST_F(GoodsBooksTest, GroupLevelsColourTheFirstColumn)
{
    auto *groups = openList<TSpravTovarGroupWHSForm>();
    EXPECT_EQ(groups->windowTitle(), QStringLiteral("Справочник групп товаров"));
    struct Case
    {
        const char *id;
        TColor want;
    };
    // The colour does not follow the length of the id: "0101" and "03'X" both have four characters
    // but get different colours. "02" has no level colour and keeps the grid's own. The apostrophe
    // in the last id checks that such a key can be handled too.
    const Case cases[] = {
        {"01", 65280}, {"0101", 32768}, {"010201", 32896}, {"02", groups->Grid->Color()}, {"03'X", 128},
    };
    for (const Case &c : cases) {
        groups->Table->FetchAll();
        ASSERT_TRUE(groups->Table->Locate(QStringLiteral("ID"), kw::Variant(QString::fromUtf8(c.id)))) << c.id;
        // The row number is taken before the cursor moves on, because CellParams is asked about a
        // row by number.
        const int row = groups->Table->currentRow();
        // Painted while another row is current.
        const QString other = QString::fromUtf8(c.id) == QLatin1String("02") ? QStringLiteral("01") : QStringLiteral("02");
        // The other row is chosen to have a different colour: 01 is painted while 02 is current,
        // and 02 while 01 is. Code that read the current row instead of the painted one would
        // return the wrong background in both.
        groups->Table->Locate(QStringLiteral("ID"), kw::Variant(other));
        EXPECT_EQ(groups->Grid->CellParams(row, gridColumn(groups->Grid, QStringLiteral("ID")), false).Background,
                  c.want)
            << c.id;
        // Other columns keep the grid's background.
        EXPECT_EQ(groups->Grid->CellParams(row, gridColumn(groups->Grid, QStringLiteral("NAME")), false).Background,
                  groups->Grid->Color())
            << c.id;
    }
    // The colour columns show their colour.
    groups->Table->Locate(QStringLiteral("ID"), kw::Variant(QStringLiteral("0102")));
    const int row = groups->Table->currentRow();
    groups->Table->First();
    EXPECT_EQ(groups->Grid->CellParams(row, gridColumn(groups->Grid, QStringLiteral("COLOR")), false).Background,
              kColor0102);
    // The font colour is shown as the background of its cell as well, not as the colour of its
    // text.
    EXPECT_EQ(groups->Grid->CellParams(row, gridColumn(groups->Grid, QStringLiteral("FONTCOLOR")), false).Background,
              kFont0102);
    // The legend names the four levels.
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(groups->Shape[i]->pixmap().isNull());
    // A level beyond the legend, such as 7, gets the same 128 as the deepest colour in the cases
    // above. Level 0 returns the second argument, which is how a row without a level keeps the
    // grid's background.
    EXPECT_EQ(kw::refbooks::GroupLevelColor(7, 5), 128);
    EXPECT_EQ(kw::refbooks::GroupLevelColor(0, 5), 5);
    delete groups;
}

TEST_F(GoodsBooksTest, SetsAreWrittenAtOnceAndSeenFromAnotherConnection)
{
    auto *w = new TEnumsForm(nullptr);
    w->show();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Множества"));
    EXPECT_EQ(w->PageControl1->currentIndex(), 0);
    EXPECT_EQ(w->PageControl1->count(), 3);
    struct Case
    {
        TFbDataSet *ds;
        TkwDBGrid *grid;
        const char *table;
        kw::Variant added, renamed, kept;
    };
    // The values match the type of each set: texts for units, numbers for the other two. Renaming
    // 18 to 0 also shows that zero is stored as a value and not taken for an empty one.
    const Case cases[] = {
        {w->DataSetED, w->GridED, "ENUM_ED", QStringLiteral("фл"), QStringLiteral("флак"), QStringLiteral("уп")},
        {w->DataSetNDS, w->GridNDS, "ENUM_NDS", 18, 0, 10},
        {w->DataSetMaxProcent, w->GridMaxProcent, "ENUM_MAXPROCENT", 45, 50, 25},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.table);
        ASSERT_TRUE(c.ds->Active());
        // The table name is put into the text because SQL cannot bind a name as a parameter; the
        // value itself is bound.
        const QString count = QStringLiteral("select count(*) from %1 where ID = ?").arg(QLatin1String(c.table));
        c.ds->Append();
        c.ds->Fields(0)->setAsVariant(c.added);
        c.ds->Post();
        // The count comes through another connection, which sees only committed data, so Post must
        // commit by itself without waiting for the window to close.
        EXPECT_EQ(dbValue(count, {c.added}).toInt64(), 1);
        // Renamed in place.
        ASSERT_TRUE(c.ds->Locate(QStringLiteral("ID"), c.added));
        c.ds->Edit();
        c.ds->Fields(0)->setAsVariant(c.renamed);
        c.ds->Post();
        // The old value must be gone as well as the new one present; otherwise the edit could have
        // added a second row and still passed.
        EXPECT_EQ(dbValue(count, {c.added}).toInt64(), 0);
        EXPECT_EQ(dbValue(count, {c.renamed}).toInt64(), 1);
        // The Delete key removes the focused grid's current value without a question.
        ASSERT_TRUE(c.ds->Locate(QStringLiteral("ID"), c.renamed));
        // The grid is itself the page of the tab control. Its page must be brought to the front
        // first, since a widget on a hidden page cannot take the focus.
        w->PageControl1->setCurrentWidget(c.grid);
        c.grid->setFocus();
        QTest::keyClick(c.grid, Qt::Key_Delete);
        EXPECT_EQ(dbValue(count, {c.renamed}).toInt64(), 0);
        EXPECT_EQ(dbValue(count, {c.kept}).toInt64(), 1);
    }
    // Three writes were made in each of three sets, and none of them may leave the write
    // transaction open.
    EXPECT_FALSE(w->trWrite->active());
    delete w;
}

TEST_F(GoodsBooksTest, JoinsMoveGoodsAndProducersEverywhere)
{
    // The rows that refer to 406 and 22 are planted before the merges. Price 92 refers to both, so
    // it is followed through the two steps: its goods go from 406 to 401, then its producer from
    // 22 to 21.
    apptest::exec(*other, QStringLiteral("INSERT INTO GOODS_GLOSSARY (ID, NAME, ID_GOODS) VALUES (81, 'АСПИРИН УПСА', 406)"));
    apptest::exec(*other, QStringLiteral("INSERT INTO PRICES_HEADER (ID, CAN_USE) VALUES (91, 1)"));
    apptest::exec(*other, QStringLiteral("INSERT INTO PRICES (ID, ID_PRICES_HEADER, ID_GOODS, ID_PRODUCER) "
                                         "VALUES (92, 91, 406, 22)"));
    apptest::exec(*other, QStringLiteral("UPDATE GOODS SET ID_PRODUCER = 22 WHERE ID = 402"));
    // Goods 406 merged into 401.
    TSpravElementTovarWHS goods;
    // The first argument is the entry that stays and the second the one that disappears.
    // CHANGE_ID_PRODUCER below takes them the other way round, old id first, so the two calls must
    // not be written alike.
    goods.JoinIDs(QStringLiteral("401"), QStringLiteral("406"));
    EXPECT_EQ(dbValue(QStringLiteral("select count(*) from GOODS where ID = 406")).toInt64(), 0);
    EXPECT_EQ(dbValue(QStringLiteral("select ID_GOODS from GOODS_GLOSSARY where ID = 81")).toInt64(), 401);
    EXPECT_EQ(dbValue(QStringLiteral("select ID_GOODS from PRICES where ID = 92")).toInt64(), 401);
    // Producer 22 merged into 21: its goods and prices follow.
    apptest::exec(*other, QStringLiteral("execute procedure CHANGE_ID_PRODUCER(22, 21)"));
    EXPECT_EQ(dbValue(QStringLiteral("select ID_PRODUCER from GOODS where ID = 402")).toInt64(), 21);
    EXPECT_EQ(dbValue(QStringLiteral("select ID_PRODUCER from PRICES where ID = 92")).toInt64(), 21);
    EXPECT_EQ(dbValue(QStringLiteral("select count(*) from PRODUCER where ID = 22")).toInt64(), 0);
    // A producer still named by goods cannot be deleted.
    EXPECT_THROW(apptest::exec(*other, QStringLiteral("DELETE FROM PRODUCER WHERE ID = 21")), std::exception);
}

TEST_F(GoodsBooksTest, MissingGoodsAreFoundByName)
{
    const struct
    {
        const char *name;
        bool missing;
    } cases[] = {{"Аспирин", true}, {" аспирин ", true}, {"Анальгин", false}, {"Нет такого", false}, {"", false}};
    // " аспирин " is found like "Аспирин", so case and outer spaces do not matter. A known name
    // that is not missing, an unknown name and an empty one all give false.
    for (const auto &c : cases)
        EXPECT_EQ(dm->InTovarMiss(QString::fromUtf8(c.name)), c.missing) << c.name;
}

TEST_F(GoodsBooksTest, CountriesAndProducersTravelWithTheirChanges)
{
    // Every change gets a change number and a deletion leaves its key.
    const qint64 before = dbValue(QStringLiteral("select max(SID) from PRODUCER")).toInt64();
    apptest::exec(*other, QStringLiteral("UPDATE PRODUCER SET NAME = 'Байер АГ' WHERE ID = 21"));
    // The new number is compared with the highest one among all producers before the change, not
    // just with this row's old value, so a changed row must sort after the rest.
    EXPECT_GT(dbValue(QStringLiteral("select SID from PRODUCER where ID = 21")).toInt64(), before);
    apptest::exec(*other, QStringLiteral("INSERT INTO COUNTRY (ID, NAME) VALUES (9, 'Австрия')"));
    apptest::exec(*other, QStringLiteral("DELETE FROM COUNTRY WHERE ID = 9"));
    // The country was added and deleted only to leave its key behind; the key counts only if it
    // has a change number too.
    EXPECT_EQ(dbValue(QStringLiteral("select count(*) from COUNTRY_DEL where ID = 9 and SID is not null")).toInt64(),
              1);
    // Countries, then producers, go before the goods in the wholesaler's package.
    EXPECT_EQ(dbValue(QStringLiteral("select list(s.TABLE_NAME, ',') from (select r.TABLE_NAME from "
                                     "MAIL_PACKAGE_SQLS r join MAIL_MESSAGE_TYPES t on t.ID = r.ID_MAIL_PACKAGE_TYPES "
                                     "where t.CHAR_CODE = 'WR' and r.PARSE_ORDER <= 30 order by r.PARSE_ORDER) s"))
                  .toString(),
              QStringLiteral("COUNTRY,PRODUCER,GOODS"));
}

TEST_F(GoodsBooksTest, MainWindowCommandsOpenTheBooks)
{
    QMainWindow main;
    auto *area = new QMdiArea(&main);
    main.setCentralWidget(area);
    // The book windows open inside the registered main form. It is a local variable here, so the
    // registration is cleared at the end, before the form is destroyed.
    kw::widgets::setMainForm(&main);
    main.show();
    InstallRefBooks();
    struct Case
    {
        const char *action, *form, *caption;
    };
    const Case cases[] = {
        {"ActionSpTovar", "TSpravTovarWHSForm", "Справочник товаров"},
        {"ActionTovarGroup", "TSpravTovarGroupWHSForm", "Справочник групп товаров"},
        {"ActionEnums", "TEnumsForm", "Множества"},
        {"ActionGoodsTolmar", "TSpravTovarTolmarClForm", "Справочник товаров Kavit"},
        {"ActionProducerTolmar", "TSpravProducerTolmarClForm", "Справочник производителей товаров Tolmar"},
        {"ActionCountryTolmar", "TSpravCountryTolmarClForm", "Справочник стран Kavit"},
        {"ActionSubscriber", "TSpravSubscriberClForm", "Подписчики"},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(RunFrameCommand(QLatin1String(c.action))) << c.action;
        // The list is in order of creation, so the last entry is the window the command has just
        // opened.
        QMdiSubWindow *sub = area->subWindowList().last();
        ASSERT_TRUE(sub && sub->widget()) << c.action;
        EXPECT_STREQ(sub->widget()->metaObject()->className(), c.form);
        EXPECT_EQ(sub->widget()->windowTitle(), QString::fromUtf8(c.caption));
    }
    // subWindowList returns its own list, so windows can be deleted while it is walked.
    for (QMdiSubWindow *sub : area->subWindowList())
        delete sub;
    // More names are removed than the cases above run, so commands the test did not use do not
    // stay registered for later tests either.
    for (const char *name : {"ActionAgents", "ActionCountry", "ActionProducer", "ActionSertif", "ActionSpTovar",
                             "ActionTovarGroup", "ActionEnums", "ActionSubscriber", "ActionValute", "ActionGroupOrg",
                             "ActionUsers", "ActionGoodsTolmar", "ActionProducerTolmar", "ActionCountryTolmar"})
        UnregisterFrameCommand(QLatin1String(name));
    kw::widgets::setMainForm(nullptr);
}

TEST_F(GoodsBooksTest, BadSeriesSearchGoesToTheInstalledWindowOrTheCommand)
{
    auto *list = openList<TSpravTovarWHSForm>();
    ASSERT_TRUE(list->Table->Locate(QStringLiteral("ID"), kw::Variant(qint64(403))));
    QObject *owner = nullptr;
    QString id;
    // The hook is static and captures locals of this test by reference. It has to be emptied
    // before they go out of scope, or a later call would write to dead variables.
    TGoodsBookHooks::FindInBadSeries = [&](QObject *o, const QString &g) {
        owner = o;
        id = g;
    };
    list->ActionFindInBadSEries->trigger();
    EXPECT_EQ(owner, list);
    EXPECT_EQ(id, QStringLiteral("403"));
    TGoodsBookHooks::FindInBadSeries = {};
    bool ran = false;
    RegisterFrameCommand(QStringLiteral("ActionFindBadSeria"), [&] { ran = true; });
    // With the hook empty, the same action must fall back to the command registered by name. The
    // hook is cleared first because it takes precedence when set.
    list->ActionFindInBadSEries->trigger();
    EXPECT_TRUE(ran);
    UnregisterFrameCommand(QStringLiteral("ActionFindBadSeria"));
    delete list;
}
