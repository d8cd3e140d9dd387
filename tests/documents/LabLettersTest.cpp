// The letters of the control bodies: their select with and without letter
// groups, who may change them, the list's group filter, deleting letters with
// their series, releasing letters and the letter editor's organ and group.

#include "BadSeriesFixture.h"

#include "documents/BadSeriesUnit.h"
#include "grids/kwDBGrid.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/widgets/ComboEdit.h"
#include "platform/widgets/NullableDateEdit.h"
#include "refbooks/kwRefComboEditUnit.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSet>
#include <gtest/gtest.h>

using namespace bstest;
using kw::widgets::pushModalAnswer;

namespace {

// Collects the IDs of the rows the list shows as a set, so the comparison ignores row order and a
// repeated ID would count once.
QSet<qint64> listIds(TFbDataSet *ds)
{
    // Fetching comes first because the loop below runs to rowCount, which has to cover the whole
    // result and not just the rows loaded so far.
    ds->FetchAll();
    QSet<qint64> out;
    const int i = ds->FieldByName(QStringLiteral("ID")).Index();
    for (int r = 0; r < ds->rowCount(); ++r)
        out.insert(ds->rowText(r, i).toLongLong());
    return out;
}

// Marks several rows in the grid, adding multi-select to the options already set. A failed
// ASSERT_TRUE leaves only this helper, not the calling test, so the test would go on with a
// partial selection.
void selectRows(TSpravLabLetterForm *f, const QList<qint64> &ids)
{
    f->Grid->setOptions(f->Grid->Options() | dgMultiSelect);
    for (qint64 id : ids) {
        ASSERT_TRUE(f->Table->Locate(QStringLiteral("ID"), kw::Variant(id))) << id;
        // This toggles rather than sets, so an ID given twice, or a row already selected, would
        // end up unselected.
        f->Grid->ToggleRowSelection(f->Table->currentRow());
    }
}

// Compared with SQLText character by character, double space included. With no group picked, the
// part after % stands in and the column is compared with itself; "is not distinct from" makes that
// true for null as well, so letters without a group stay in the list.
const QString kLettersWithGroups =
    QStringLiteral("select a.*,(case a.organ_type when 1 then 'Департамент КК РФ' when 2 then "
                   "'Представительство производителя' when 3 then 'Региональная лаборатория' when 4 then "
                   "'ФС надзора' else null end) as organ_type_name,(select name from bs_groups where id = "
                   "a.id_bs_groups) as name_bs_groups from LAB_LETTERS a  where a.id_bs_groups is not distinct "
                   "from @@BS_GROUP%a.id_bs_groups@");

}  // namespace

class LabLettersTest : public BadSeriesTest
{
};

// Runs the same forms on a database that has no BS_GROUPS table. The ID_BS_GROUPS column stays in
// LAB_LETTERS, so the test can check that its values survive an edit.
class LabLettersWithoutGroupsTest : public BadSeriesTest
{
protected:
    void prepareDatabase(kw::fb::Database &db) override
    {
        // The foreign key and the procedure go before the table, since Firebird refuses to drop a
        // table that other objects still depend on.
        apptest::exec(db, QStringLiteral("ALTER TABLE LAB_LETTERS DROP CONSTRAINT FK_LAB_LETTERS_BS_GROUPS"));
        apptest::exec(db, QStringLiteral("DROP PROCEDURE CHANGE_ID_BS_GROUPS"));
        apptest::exec(db, QStringLiteral("DROP TABLE BS_GROUPS"));
    }
};

TEST_F(LabLettersTest, SelectNamesTheGroupAndFiltersByThePickedOne)
{
    TSpravElementLabLetter e;
    EXPECT_EQ(e.SQLText(), kLettersWithGroups);
    EXPECT_EQ(e.TableNameDetail(), QStringLiteral("BADSERIA"));

    auto *f = openList<TSpravLabLetterForm>();
    EXPECT_TRUE(f->EditBSGroup->isVisibleTo(f));
    EXPECT_EQ(listIds(f->Table), (QSet<qint64>{kLetter1, kLetter2, kLetterEmpty, kLetterRepeal}));
    ASSERT_TRUE(f->Table->Locate(QStringLiteral("ID"), kw::Variant(kLetter1)));
    EXPECT_EQ(f->Table->FieldByName(QStringLiteral("NAME_BS_GROUPS")).AsString(), QStringLiteral("Группа А"));
    // The value is trimmed because the CASE mixes texts of different lengths and may come back
    // padded with blanks.
    EXPECT_EQ(f->Table->FieldByName(QStringLiteral("ORGAN_TYPE_NAME")).AsString().trimmed(),
              QStringLiteral("ФС надзора"));
    EXPECT_EQ(f->MemoDescr->toPlainText(), QStringLiteral("первое письмо"));

    // Picking a group narrows the open list at once; clearing it shows every letter.
    f->GroupElement->SetID(QString::number(kGroupB));
    EXPECT_EQ(listIds(f->Table), QSet<qint64>{kLetterEmpty});
    f->GroupElement->SetID(QString::number(kGroupA));
    EXPECT_EQ(listIds(f->Table), QSet<qint64>{kLetter1});
    // An empty ID means no filter, not "letters without a group": all four letters return,
    // including the two that neither group showed.
    f->GroupElement->SetID(QString());
    EXPECT_EQ(listIds(f->Table).size(), 4);
}

TEST_F(LabLettersWithoutGroupsTest, SelectHasNoGroupColumnAndTheGroupControlsHide)
{
    TSpravElementLabLetter e;
    // Without the table both the name subquery and the group condition are gone, and 1=1 keeps the
    // where clause valid.
    EXPECT_EQ(e.SQLText(),
              QStringLiteral("select a.*,(case a.organ_type when 1 then 'Департамент КК РФ' when 2 then "
                             "'Представительство производителя' when 3 then 'Региональная лаборатория' when 4 "
                             "then 'ФС надзора' else null end) as organ_type_name from LAB_LETTERS a  where 1=1"));
    auto *f = openList<TSpravLabLetterForm>();
    EXPECT_FALSE(f->EditBSGroup->isVisibleTo(f));
    EXPECT_FALSE(f->LabBSGroup->isVisibleTo(f));
    EXPECT_EQ(listIds(f->Table).size(), 4);
    // FindField answers nullptr for a column that is not in the result, which is just what is
    // expected here.
    EXPECT_EQ(f->Table->FindField(QStringLiteral("NAME_BS_GROUPS")), nullptr);

    // The editor hides its group picker and leaves the column alone.
    AppSubscriberType = stNONE;
    TSpravElementLabLetter letter;
    letter.SetID(QString::number(kLetter1));
    // The answer is queued before UpdateDialog, because the modal dialog holds up the test until
    // something closes it. The queued function runs inside the dialog, checks it, edits it and
    // ends it with mrOk.
    pushModalAnswer(answer<TEditLabLetterForm>([](TEditLabLetterForm *w) {
        EXPECT_FALSE(w->EditBSGroup->isVisibleTo(w));
        w->EditName->setText(QStringLiteral("П-1а"));
        w->done(mrOk);
    }));
    ASSERT_TRUE(letter.UpdateDialog());
    EXPECT_EQ(dbValue(QStringLiteral("select name from LAB_LETTERS where id = 701")).toString(), QStringLiteral("П-1а"));
    // Letter 701 still holds group 601 after the save, although the editor had no visible control
    // for it.
    EXPECT_EQ(dbValue(QStringLiteral("select id_bs_groups from LAB_LETTERS where id = 701")).toInt64(), kGroupA);
}

// Letters can be changed under stNONE and also under stMGREM, while the groups list is open to
// changes under stNONE alone. The role is global state, so each pass sets it before creating the
// element and the lists.
TEST_F(LabLettersTest, OnlyAWorkstationWithoutARoleChangesLetters)
{
    struct Case
    {
        TSubscriberTypes role;
        bool editable;
    };
    const Case cases[] = {{stWHS, false}, {stRTL, false}, {stNONE, true}, {stMGREM, true}};
    for (const Case &c : cases) {
        AppSubscriberType = c.role;
        TSpravElementLabLetter e;
        // An element that may not be edited gives no edit form class, so its conversion to bool
        // tells whether editing is allowed.
        EXPECT_EQ(bool(e.GetEditFormClass()), c.editable) << int(c.role);
        auto *f = openList<TSpravLabLetterForm>();
        for (QAction *a : {f->ActionAdd, f->ActionUpdate, f->ActionDelete, f->ActionCanUse})
            EXPECT_EQ(a->isVisible() && a->isEnabled(), c.editable) << int(c.role) << a->objectName().toStdString();
        delete f;
        auto *g = openList<TSpravBSGroupsForm>();
        // This is where the two lists differ: for stMGREM the letter actions are on, but adding
        // and joining groups stays off.
        EXPECT_EQ(g->ActionAdd->isVisible(), c.role == stNONE) << int(c.role);
        EXPECT_EQ(g->ActionJoin->isEnabled(), c.role == stNONE) << int(c.role);
        delete g;
    }
}

TEST_F(LabLettersTest, DeletingLettersTakesTheirSeriesAndAsksAsNeeded)
{
    AppSubscriberType = stNONE;
    struct Case
    {
        const char *what;
        QList<qint64> select;  // empty: the current row only
        qint64 current;
        // 1 agrees to the question and 2 refuses it.
        int answer;            // 0: no question expected
        QString asked;
        QList<qint64> gone, kept;
    };
    // The cases share one database and depend on their order. The refusal must leave letter 1 and
    // its 2 series in place for the next case to delete. The question for one letter counts its
    // series, while the question for several counts the letters.
    const Case cases[] = {
        {"one letter without series", {}, kLetterEmpty, 0, QString(), {kLetterEmpty}, {kLetter1, kLetter2}},
        {"one letter, refused", {}, kLetter1, 2,
         QStringLiteral("Удалить все содержимое этого письма?\rВсего 2 записей."), {}, {kLetter1}},
        {"one letter, agreed", {}, kLetter1, 1,
         QStringLiteral("Удалить все содержимое этого письма?\rВсего 2 записей."), {kLetter1}, {kLetter2}},
        {"several letters", {kLetter2, kLetterRepeal}, 0, 1,
         QStringLiteral("Удалить письма с их содержимыми (2 писем)?"), {kLetter2, kLetterRepeal}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto *f = openList<TSpravLabLetterForm>();
        if (c.select.isEmpty()) {
            ASSERT_TRUE(f->Table->Locate(QStringLiteral("ID"), kw::Variant(c.current)));
            f->Grid->setFocus();
        } else {
            selectRows(f, c.select);
        }
        QStringList asked;
        // An answer is queued only where a question is expected, since an unused one would stay in
        // the queue for the next dialog.
        if (c.answer)
            pushModalAnswer(confirm(c.answer, &asked));
        f->ActionDelete->trigger();
        // An empty queue shows that the expected question really came up; the comparison after it
        // checks the wording and that it was asked once.
        EXPECT_EQ(kw::widgets::pendingModalAnswers(), 0);
        EXPECT_EQ(asked, c.answer ? QStringList{c.asked} : QStringList{});
        for (qint64 id : c.gone) {
            EXPECT_EQ(dbValue(QStringLiteral("select count(*) from LAB_LETTERS where id = ?"), {kw::Variant(id)}).toInt64(), 0) << id;
            EXPECT_EQ(dbValue(QStringLiteral("select count(*) from BADSERIA where id_lab_letters = ?"), {kw::Variant(id)}).toInt64(), 0) << id;
            // The open list must have dropped the row by itself, as the test never refreshes it.
            EXPECT_FALSE(f->Table->Locate(QStringLiteral("ID"), kw::Variant(id))) << id;
        }
        for (qint64 id : c.kept)
            EXPECT_EQ(dbValue(QStringLiteral("select count(*) from LAB_LETTERS where id = ?"), {kw::Variant(id)}).toInt64(), 1) << id;
        delete f;
    }
    // By now all four letters have been deleted, so any series left would be one that outlived its
    // letter.
    EXPECT_EQ(dbValue(QStringLiteral("select count(*) from BADSERIA")).toInt64(), 0);
}

TEST_F(LabLettersTest, DeletingALetterSomeoneElseDeletedAsksNothing)
{
    AppSubscriberType = stNONE;
    auto *f = openList<TSpravLabLetterForm>();
    ASSERT_TRUE(f->Table->Locate(QStringLiteral("ID"), kw::Variant(kLetterEmpty)));
    f->Grid->setFocus();
    // The row is deleted past the open form, which still has it as the current row when the delete
    // action starts. No answer is queued, because no question should follow.
    apptest::exec(*other, QStringLiteral("DELETE FROM LAB_LETTERS WHERE ID = 703"));
    f->ActionDelete->trigger();
    EXPECT_FALSE(f->Table->Locate(QStringLiteral("ID"), kw::Variant(kLetterEmpty)));
    EXPECT_EQ(listIds(f->Table).size(), 3);
}

TEST_F(LabLettersTest, ReleasingLettersAsksOnceAndLeavesReleasedOnesAlone)
{
    AppSubscriberType = stNONE;
    // REGDT serves as the sign of a write: if its text is the same before and after, the letter
    // counts as untouched.
    const QString regdt = QStringLiteral("select cast(regdt as varchar(30)) from LAB_LETTERS where id = ?");
    const QString canUse = QStringLiteral("select can_use from LAB_LETTERS where id = ?");
    // A released letter: nothing asked, nothing written.
    const QString before = dbValue(regdt, {kw::Variant(kLetter1)}).toString();
    auto *f = openList<TSpravLabLetterForm>();
    ASSERT_TRUE(f->Table->Locate(QStringLiteral("ID"), kw::Variant(kLetter1)));
    f->ActionCanUse->trigger();
    EXPECT_EQ(dbValue(regdt, {kw::Variant(kLetter1)}).toString(), before);

    // One letter: asked, refused, then agreed.
    ASSERT_TRUE(f->Table->Locate(QStringLiteral("ID"), kw::Variant(kLetter2)));
    QStringList asked;
    pushModalAnswer(confirm(2, &asked));
    f->ActionCanUse->trigger();
    EXPECT_EQ(dbValue(canUse, {kw::Variant(kLetter2)}).toInt(), 0);
    // The row is located again so that the second attempt works on letter 2 wherever the first one
    // left the cursor.
    ASSERT_TRUE(f->Table->Locate(QStringLiteral("ID"), kw::Variant(kLetter2)));
    pushModalAnswer(confirm(1, &asked));
    f->ActionCanUse->trigger();
    EXPECT_EQ(dbValue(canUse, {kw::Variant(kLetter2)}).toInt(), 1);
    // The list holds both questions, the refused and the agreed one, hence two copies of the same
    // text.
    EXPECT_EQ(asked, QStringList(2, QStringLiteral("Пометить письмо как разрешенное к распространению?")));
    ASSERT_TRUE(f->Table->Locate(QStringLiteral("ID"), kw::Variant(kLetter2)));
    EXPECT_EQ(f->Table->FieldByName(QStringLiteral("CAN_USE")).AsInteger(), 1);

    // Several: one question for all, the released one among them untouched.
    apptest::exec(*other, QStringLiteral("UPDATE LAB_LETTERS SET CAN_USE = 0 WHERE ID = 702"));
    // The mark was reset outside this form, so the list has to be reread before the action can see
    // letter 2 as not released.
    f->Table->Refresh();
    const QString releasedBefore = dbValue(regdt, {kw::Variant(kLetterRepeal)}).toString();
    // Two of these letters still need releasing and one already has the mark. The question counts
    // the selected rows, so it says 3 and not 2.
    selectRows(f, {kLetter2, kLetterEmpty, kLetterRepeal});
    asked.clear();
    pushModalAnswer(confirm(1, &asked));
    f->ActionCanUse->trigger();
    EXPECT_EQ(asked,
              QStringList{QStringLiteral("Пометить все выбранные письма с как разрешенные к распространению (3 писем)?")});
    // All four are released now: letter 1 was from the start, letter 2 and the empty one have just
    // been marked, and the repeal letter had its mark before.
    EXPECT_EQ(dbValue(QStringLiteral("select count(*) from LAB_LETTERS where can_use = 1")).toInt64(), 4);
    EXPECT_EQ(dbValue(regdt, {kw::Variant(kLetterRepeal)}).toString(), releasedBefore);
}

// The stored organ type is the combo box index plus one: type 4 shows as index 3, and picking
// index 1 stores 2. A letter without an organ shows index -1 and must still read back as 0 after
// saving.
TEST_F(LabLettersTest, EditorShowsTheOrganByIndexAndKeepsAMissingOne)
{
    AppSubscriberType = stNONE;
    struct Case
    {
        qint64 id;
        int shownIndex;
        // The marker is -2 because -1 is a real combo box index, meaning nothing selected.
        int pick;       // -2: leave as shown
        int stored;
    };
    const Case cases[] = {{kLetterEmpty, -1, -2, 0}, {kLetter1, 3, -2, 4}, {kLetter2, 0, 1, 2}};
    for (const Case &c : cases) {
        TSpravElementLabLetter letter;
        letter.SetID(QString::number(c.id));
        pushModalAnswer(answer<TEditLabLetterForm>([&](TEditLabLetterForm *w) {
            EXPECT_EQ(w->windowTitle(), QStringLiteral("Письмо"));
            EXPECT_EQ(w->EditOrganType->currentIndex(), c.shownIndex) << c.id;
            // The editor has its own item texts, apart from those in the list's select; this one
            // is spelled with a capital letter.
            EXPECT_EQ(w->EditOrganType->itemText(3), QStringLiteral("ФС Надзора"));
            if (c.pick != -2)
                w->EditOrganType->setCurrentIndex(c.pick);
            w->done(mrOk);
        }));
        ASSERT_TRUE(letter.UpdateDialog()) << c.id;
        EXPECT_EQ(dbValue(QStringLiteral("select organ_type from LAB_LETTERS where id = ?"), {kw::Variant(c.id)}).toInt(),
                  c.stored)
            << c.id;
    }
    // The group and the release mark went through unchanged.
    EXPECT_EQ(dbValue(QStringLiteral("select id_bs_groups from LAB_LETTERS where id = 703")).toInt64(), kGroupB);
    EXPECT_EQ(dbValue(QStringLiteral("select can_use from LAB_LETTERS where id = 701")).toInt(), 1);
    // An empty description has to stay null through the save and not turn into an empty string.
    EXPECT_TRUE(dbValue(QStringLiteral("select descr from LAB_LETTERS where id = 702")).isNull());
}

TEST_F(LabLettersTest, NewLetterTakesItsFieldsAndDigitsOnlyCode)
{
    AppSubscriberType = stNONE;
    TSpravElementLabLetter letter;
    pushModalAnswer(answer<TEditLabLetterForm>([](TEditLabLetterForm *w) {
        w->EditName->setText(QStringLiteral("04И-1234/24"));
        w->EditOrganType->setCurrentIndex(3);
        w->EditDateDOc->SetDate(QDate(2024, 5, 6));
        // A blank code is stored as null, which the query below shows as the word NULL.
        w->EditCODE->setText(QString());
        // The letter is replaced by a zero, not dropped, so "9a9" becomes 909. That number is then
        // the ID under which the new row is looked up.
        w->EditID->setText(QStringLiteral("9a9"));
        EXPECT_EQ(w->EditID->text(), QStringLiteral("909"));
        GetElement(w->EditBSGroup)->SetID(QString::number(kGroupA));
        w->CheckCan_Use->setChecked(true);
        w->done(mrOk);
    }));
    ASSERT_TRUE(letter.InsertDialog());
    // In SQL, joining text with a null gives null, so CODE is wrapped in coalesce. Were any other
    // field null, the whole row would come back null and the comparison would fail.
    const kw::Variant row = dbValue(QStringLiteral(
        "select name || '|' || organ_type || '|' || date_doc || '|' || coalesce(code, 'NULL') || '|' || "
        "id_bs_groups || '|' || can_use from LAB_LETTERS where id = 909"));
    EXPECT_EQ(row.toString(), QStringLiteral("04И-1234/24|4|2024-05-06|NULL|601|1"));
}

// The group picked in the list's filter is what the editor of a new letter starts with, and it is
// saved unless changed there. With no group picked, the column is stored as null.
TEST_F(LabLettersTest, LetterAddedWhileAGroupIsPickedStartsInIt)
{
    AppSubscriberType = stNONE;
    auto *f = openList<TSpravLabLetterForm>();
    struct Case
    {
        QString group;  // picked in the list's filter
        kw::Variant stored;
    };
    const Case cases[] = {{QString::number(kGroupB), kw::Variant(kGroupB)}, {QString(), kw::Variant::null()}};
    int n = 0;
    for (const Case &c : cases) {
        // The same list serves both passes, so the second one also checks that clearing the filter
        // removes the group preset by the first.
        f->GroupElement->SetID(c.group);
        // The numbered name is how the new row is found later, as its ID is not known here.
        const QString name = QStringLiteral("Новое-%1").arg(++n);
        // The function refers to c and name by reference; trigger() below runs it within the same
        // pass, while both still exist.
        kw::widgets::pushModalAnswer(answer<TEditLabLetterForm>([&](TEditLabLetterForm *w) {
            EXPECT_EQ(GetElement(w->EditBSGroup)->ID(), c.group);
            EXPECT_EQ(w->EditName->text(), QString());
            w->EditName->setText(name);
            w->done(mrOk);
        }));
        f->ActionAdd->trigger();
        const kw::Variant stored =
            dbValue(QStringLiteral("select id_bs_groups from LAB_LETTERS where name = ?"), {kw::Variant(name)});
        // Nullness is compared on its own first, so that a missing group cannot pass for a number.
        EXPECT_EQ(stored.isNull(), c.stored.isNull()) << name.toStdString();
        if (!c.stored.isNull()) {
            EXPECT_EQ(stored.toInt64(), c.stored.toInt64());
        }
    }
}

TEST_F(LabLettersTest, GroupsAreAddedAndJoinedWithTheirLetters)
{
    AppSubscriberType = stNONE;
    TSpravElementBSGroups groups;
    kw::widgets::pushModalAnswer(answer<TEditBSGroupsForm>([](TEditBSGroupsForm *w) {
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Набор забракованных серий"));
        EXPECT_EQ(w->EditName->maxLength(), 255);
        w->EditName->setText(QStringLiteral("Группа \"В\""));
        w->done(mrOk);
    }));
    ASSERT_TRUE(groups.InsertDialog());
    // After the insert the element carries the ID of the new group, which leads to the stored row.
    EXPECT_EQ(dbValue(QStringLiteral("select name from BS_GROUPS where id = ?"), {kw::Variant(groups.GetIDInt())})
                  .toString(),
              QStringLiteral("Группа \"В\""));

    // Joining group B into group A moves its letters.
    groups.JoinIDs(QString::number(kGroupA), QString::number(kGroupB));
    // The first argument of JoinIDs is the group that stays, the second the one that goes: 602
    // disappears and its letter 703 moves to 601.
    EXPECT_EQ(dbValue(QStringLiteral("select count(*) from BS_GROUPS where id = 602")).toInt64(), 0);
    EXPECT_EQ(dbValue(QStringLiteral("select id_bs_groups from LAB_LETTERS where id = 703")).toInt64(), kGroupA);
    // A group deleted under its letters leaves them without a group.
    apptest::exec(*other, QStringLiteral("DELETE FROM BS_GROUPS WHERE ID = 601"));
    // Letters 701 and 703 were both in group 601 after the join and lose it here; with the two
    // that had no group before, that makes four.
    EXPECT_EQ(dbValue(QStringLiteral("select count(*) from LAB_LETTERS where id_bs_groups is null")).toInt64(), 4);
}
