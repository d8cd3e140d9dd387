// The edit window of a rejected series: what a new and a changed series
// store, the checks that keep a series without goods or series out, the
// letters' dates beside the pickers, and the shared list of actions kept in
// the database settings.

#include "BadSeriesFixture.h"

#include "documents/BadSeriesUnit.h"
#include "documents/EditListUnit.h"
#include "platform/widgets/ComboEdit.h"
#include "refbooks/kwRefComboEditUnit.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace bstest;
using kw::widgets::pushModalAnswer;

class BadSeriesEditTest : public BadSeriesTest
{
protected:
    // Compared before and after a refused insert to show that no row was added.
    qint64 seriesCount() { return dbValue(QStringLiteral("select count(*) from BADSERIA")).toInt64(); }
};

// Checks how one new row is stored: texts as typed, a normalised copy of the series, and NULL
// where nothing was chosen.
TEST_F(BadSeriesEditTest, NewSeriesStoresItsTextsAndNoRepealLetter)
{
    TSpravElementBadSeries e;
    pushModalAnswer(answer<TEditBadSeriesForm>([](TEditBadSeriesForm *w) {
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Забракованная серия - редактирование"));
        EXPECT_EQ(w->EditSeria->maxLength(), 100);
        EXPECT_EQ(w->EditNameTovar->maxLength(), 255);
        w->EditNameTovar->setText(QStringLiteral("Но-шпа"));
        // The blanks and signs are deliberate: seria must keep the text exactly, while serianorm
        // becomes N123, in upper case without blanks, hyphen or slash.
        w->EditSeria->setText(QStringLiteral(" n-12/3 "));
        // An empty text is stored as an empty string, not NULL, which is why the expected row has
        // nothing between N123 and the producer.
        w->EditForm->setText(QString());
        w->EditNameProducer->setText(QStringLiteral("Хиноин"));
        w->EditParAction->setCurrentText(QStringLiteral("Изъять"));
        // Setting the picker's id is enough to refresh the date label beside it, which the next
        // check reads before the window closes.
        GetElement(w->EditLetter)->SetID(QString::number(kLetter2));
        EXPECT_EQ(w->LabDateLetter->text(), QStringLiteral("15.02.2024"));
        EXPECT_EQ(w->LabDateLetterRepeal->text(), QString());
        w->done(mrOk);
    }));
    ASSERT_TRUE(e.InsertDialog());
    const qint64 id = e.GetIDInt();
    ASSERT_GT(id, 0);
    // Joining with a NULL makes the whole SQL string NULL, so columns that may be NULL go through
    // coalesce, and -1 marks a missing repeal letter. trim removes padding the shorter iif literal
    // may get.
    const kw::Variant row = dbValue(
        QStringLiteral("select name || '|' || seria || '|' || serianorm || '|' || coalesce(form, 'NULL') || '|' || "
                       "name_producer || '|' || coalesce(name_country, 'NULL') || '|' || coalesce(code, 'NULL') || "
                       "'|' || par_action || '|' || id_lab_letters || '|' || coalesce(id_lab_letters_repeal, -1) || "
                       "'|' || trim(iif(dateinput is null, 'no input date', 'input date')) from BADSERIA where id = ?"),
        {kw::Variant(id)});
    EXPECT_EQ(row.toString(),
              QStringLiteral("Но-шпа| n-12/3 |N123||Хиноин|NULL|NULL|Изъять|702|-1|input date"));
}

// Each refusal goes through the window, one message and the window again, and must leave the table
// unchanged.
TEST_F(BadSeriesEditTest, SeriesWithoutGoodsOrSeriesIsRefused)
{
    struct Case
    {
        QString name, seria, error;
    };
    // The third case shows that a series of blanks and a tab counts as missing, although blanks
    // around a real series are stored as typed.
    const Case cases[] = {
        {QString(), QStringLiteral("A1"), QStringLiteral("Не указан товар")},
        {QStringLiteral("Аспирин"), QString(), QStringLiteral("Не указана серия")},
        {QStringLiteral("Аспирин"), QStringLiteral("  \t "), QStringLiteral("Не указана серия")},
    };
    for (const Case &c : cases) {
        const qint64 before = seriesCount();
        TSpravElementBadSeries e;
        QStringList shown;
        // Answers are used in the order they are queued: first the window accepted with OK, then
        // the error message, then the reopened window.
        pushModalAnswer(answer<TEditBadSeriesForm>([&](TEditBadSeriesForm *w) {
            w->EditNameTovar->setText(c.name);
            w->EditSeria->setText(c.seria);
            GetElement(w->EditLetter)->SetID(QString::number(kLetter1));
            w->done(mrOk);
        }));
        pushModalAnswer(message(&shown));
        // The window comes back with the user's input; the user gives up.
        pushModalAnswer(answer<TEditBadSeriesForm>([&](TEditBadSeriesForm *w) {
            // The text must return untouched, even the blanks-only one, so the check does not trim
            // what the user typed.
            EXPECT_EQ(w->EditSeria->text(), c.seria);
            w->done(mrCancel);
        }));
        EXPECT_FALSE(e.InsertDialog());
        // Comparing the whole list also proves that exactly one message appeared.
        EXPECT_EQ(shown, QStringList{c.error});
        EXPECT_EQ(seriesCount(), before);
    }
}

TEST_F(BadSeriesEditTest, ChangedSeriesShowsBothLettersAndClearsTheRepeal)
{
    TSpravElementBadSeries e;
    e.SetID(QStringLiteral("804"));
    pushModalAnswer(answer<TEditBadSeriesForm>([](TEditBadSeriesForm *w) {
        EXPECT_EQ(w->EditNameTovar->text(), QStringLiteral("Ампициллин 500"));
        EXPECT_EQ(w->LabDateLetter->text(), QStringLiteral("15.02.2024"));
        EXPECT_EQ(w->LabDateLetterRepeal->text(), QStringLiteral("01.04.2024"));
        EXPECT_TRUE(w->LabInputDate->text().startsWith(QStringLiteral("Дата ввода в базу: ")));
        // An empty id clears the picker; the date beside it has to vanish at once, and saving must
        // store NULL for the repeal letter.
        GetElement(w->EditLetterRepeal)->SetID(QString());
        EXPECT_EQ(w->LabDateLetterRepeal->text(), QString());
        w->EditSeria->setText(QStringLiteral("k-88a"));
        w->done(mrOk);
    }));
    ASSERT_TRUE(e.UpdateDialog());
    EXPECT_TRUE(dbValue(QStringLiteral("select id_lab_letters_repeal from BADSERIA where id = 804")).isNull());
    // The normalised series follows the edited text: k-88a becomes K88A.
    EXPECT_EQ(dbValue(QStringLiteral("select serianorm from BADSERIA where id = 804")).toString(), QStringLiteral("K88A"));
    // The edit leaves the goods name alone, and the row must hold goods 104 after saving.
    EXPECT_EQ(dbValue(QStringLiteral("select id_goods_tolmar from BADSERIA where id = 804")).toInt64(), 104);
}

// Follows the list from the settings into the window, through the list editor and back to the
// settings, then repeats the trip with Cancel.
TEST_F(BadSeriesEditTest, ActionChoicesRoundTripThroughTheDatabaseSettings)
{
    // Comma and semicolon are mixed on purpose: both separate entries when read, while the blank
    // inside the second entry does not. Saving writes semicolons only.
    DM->IniFile()->WriteString(QStringLiteral("enums"), QStringLiteral("par_action"),
                               QStringLiteral("Уничтожить,Вернуть поставщику;Карантин"));
    TSpravElementBadSeries e;
    e.SetID(QStringLiteral("801"));
    pushModalAnswer(answer<TEditBadSeriesForm>([](TEditBadSeriesForm *w) {
        EXPECT_EQ(w->ParActions(),
                  (QStringList{QStringLiteral("Уничтожить"), QStringLiteral("Вернуть поставщику"),
                               QStringLiteral("Карантин")}));
        // Queued from inside the outer window's handler, because the click below opens the list
        // editor while that window is still up.
        pushModalAnswer(answer<TEditListForm>([](TEditListForm *l) {
            EXPECT_EQ(l->windowTitle(), QStringLiteral("Редактирование списка:"));
            EXPECT_EQ(l->Memo->toPlainText(), QStringLiteral("Уничтожить\nВернуть поставщику\nКарантин"));
            // Covers the clean-up of the list: the empty line is dropped, the blank after the
            // third line is trimmed, one action is removed and a new one added at the end.
            l->Memo->setPlainText(QStringLiteral("Уничтожить\n\nКарантин \nСписать"));
            l->done(mrOk);
        }));
        w->BtnParAction->click();
        EXPECT_EQ(w->ParActions(),
                  (QStringList{QStringLiteral("Уничтожить"), QStringLiteral("Карантин"), QStringLiteral("Списать")}));
        // Index 2 is the third entry, the one just added; the row stores its text, not its
        // position.
        w->EditParAction->setCurrentIndex(2);
        w->done(mrOk);
    }));
    ASSERT_TRUE(e.UpdateDialog());
    EXPECT_EQ(DM->IniFile()->ReadString(QStringLiteral("enums"), QStringLiteral("par_action"), QString()),
              QStringLiteral("Уничтожить;Карантин;Списать"));
    EXPECT_EQ(ReadParActionList(),
              (QStringList{QStringLiteral("Уничтожить"), QStringLiteral("Карантин"), QStringLiteral("Списать")}));
    EXPECT_EQ(dbValue(QStringLiteral("select par_action from BADSERIA where id = 801")).toString(),
              QStringLiteral("Списать"));

    // Cancelling the list editor keeps the stored list.
    TSpravElementBadSeries again;
    again.SetID(QStringLiteral("801"));
    pushModalAnswer(answer<TEditBadSeriesForm>([](TEditBadSeriesForm *w) {
        pushModalAnswer(answer<TEditListForm>([](TEditListForm *l) {
            // Text that would replace the whole list, so an editor that ignored Cancel would show
            // up in the count and in the settings below.
            l->Memo->setPlainText(QStringLiteral("другое"));
            l->done(mrCancel);
        }));
        w->BtnParAction->click();
        EXPECT_EQ(w->ParActions().size(), 3);
        w->done(mrCancel);
    }));
    // Cancelling the series window makes UpdateDialog return false, and the settings still hold
    // the list saved in the first round.
    EXPECT_FALSE(again.UpdateDialog());
    EXPECT_EQ(DM->IniFile()->ReadString(QStringLiteral("enums"), QStringLiteral("par_action"), QString()),
              QStringLiteral("Уничтожить;Карантин;Списать"));
}
