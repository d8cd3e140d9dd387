// The wholesaler's coded books, the countries and the cities over the
// project's schema: who may edit, the edit windows' values, the list columns,
// deleting a row still in use, the join procedures and the main window's
// commands.

#include "CodedBooksFixture.h"

#include "app/FrameCommandsUnit.h"
#include "platform/widgets/Application.h"
#include "platform/widgets/ComboEdit.h"
#include "refbooks/CodedBooksUnit.h"
#include "refbooks/CountryCityUnit.h"
#include "refbooks/RefBooksInstall.h"
#include "refbooks/kwRefComboEditUnit.h"

#include <QAction>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTest>
#include <gtest/gtest.h>

using namespace codedtest;
using kw::widgets::pushModalAnswer;

namespace {

// A flag is true only when the action is both visible and enabled, so a hidden command and a
// greyed one count alike as not available.
struct WriteActions
{
    bool add, update, del, join, clear;
};

WriteActions writeActions(TSpravForm *f)
{
    auto on = [](QAction *a) { return a->isVisible() && a->isEnabled(); };
    return {on(f->ActionAdd), on(f->ActionUpdate), on(f->ActionDelete), on(f->ActionJoin),
            on(f->ActionClearExternalCodes)};
}

}  // namespace

TEST_F(CodedBooksTest, EditingFollowsTheSettingAndTheRoleWhilePickersStillSelect)
{
    struct Case
    {
        bool disable;
        TSubscriberTypes role;
        bool editable;
    };
    // Editing needs the setting off and a role present. For example, {true, stWHS} fails on the
    // setting and {false, stNONE} on the role, while both real roles pass with the setting off.
    const Case cases[] = {
        {false, stWHS, true}, {false, stRTL, true}, {true, stWHS, false}, {false, stNONE, false}, {true, stNONE, false},
    };
    for (const Case &c : cases) {
        // Both inputs are set before the windows are created, and each pass creates new ones, so
        // no window carries its state over from an earlier case.
        AppIniFile()->SetDisableRefEdit(c.disable);
        AppSubscriberType = c.role;
        const std::string label = "disable=" + std::to_string(c.disable) + " role=" + std::to_string(int(c.role));
        QList<TSpravForm *> lists = {openList<TSpravAgentWHSForm>(), openList<TSpravCountryWHSForm>(),
                                     openList<TSpravProducerWHSForm>(), openList<TSpravSertifWHSForm>()};
        for (TSpravForm *f : lists) {
            const WriteActions w = writeActions(f);
            const std::string where = label + " " + f->metaObject()->className();
            EXPECT_EQ(w.add, c.editable) << where;
            EXPECT_EQ(w.update, c.editable) << where;
            EXPECT_EQ(w.del, c.editable) << where;
            EXPECT_EQ(w.join, c.editable) << where;
            EXPECT_EQ(w.clear, c.editable) << where;
            // The element is a second way into the edit window besides the list's actions, so it
            // must offer no form class when editing is off.
            EXPECT_EQ(bool(f->Element->GetEditFormClass()), c.editable) << where;
            delete f;
        }
        // The cities book is read-only in a workstation with a role, and
        // editable only without one (whatever the setting says).
        auto *cities = openList<TSpravCityForm>();
        // Two checks are needed because "not all on" is weaker than "none on". With a role, the
        // second line requires all five actions to be off; without one, the first line requires
        // the four main actions to be on. The clear action is left out of the first line, so its
        // state is not fixed there.
        const WriteActions w = writeActions(cities);
        const bool cityEditable = c.role == stNONE;
        EXPECT_EQ(w.add && w.update && w.del && w.join, cityEditable) << label;
        EXPECT_EQ(w.add || w.update || w.del || w.join || w.clear, cityEditable) << label;
        delete cities;

        // A picker of the producers' country still chooses a country.
        TEditProducerWHSForm edit(nullptr);
        // The combo shows only text; the element behind it holds the id and opens the pick window.
        TkwRefElement *country = GetElement(edit.EditCountry);
        // The reply is queued before SelectDialog, which blocks until the pick window closes.
        // Finding row 2 and triggering ActionSelect ends the window with a choice, so the element
        // takes id 2 and the combo shows that country's name. This is expected in all five cases,
        // including those where editing is off.
        pushModalAnswer(answer<TSpravCountryWHSForm>([](TSpravCountryWHSForm *pick) {
            EXPECT_TRUE(pick->DialogWithChoice());
            ASSERT_TRUE(pick->FindRec(QStringLiteral("2")));
            pick->ActionSelect->trigger();
        }));
        EXPECT_TRUE(country->SelectDialog()) << label;
        EXPECT_EQ(country->ID(), QStringLiteral("2")) << label;
        EXPECT_EQ(edit.EditCountry->text(), QStringLiteral("Германия")) << label;
    }
}

TEST_F(CodedBooksTest, EditWindowsStoreEmptyTextsAsNullAndRefuseAnEmptyName)
{
    // Clearing the code of a producer and its country stores Null; the
    // name and the rest stay as typed.
    TSpravElementProducerWHS producer;
    // Setting the id ties the element to producer 22, whose stored values the edit window must
    // then show.
    producer.SetID(QStringLiteral("22"));
    QStringList shown;
    pushModalAnswer(answer<TEditProducerWHSForm>([](TEditProducerWHSForm *f) {
        EXPECT_EQ(f->EditName->text(), QStringLiteral("Фармстандарт"));
        EXPECT_EQ(f->EditCode->text(), QStringLiteral("P2"));
        EXPECT_EQ(f->EditCountry->text(), QStringLiteral("Россия"));
        EXPECT_EQ(f->EditID->text(), QStringLiteral("22"));
        EXPECT_FALSE(f->EditID->isEnabled());
        f->EditCode->clear();
        // An empty id on the combo's element means "no country", which has to reach the table as
        // Null and not as zero.
        GetElement(f->EditCountry)->SetID(QString());
        f->done(mrOk);
    }));
    EXPECT_TRUE(producer.UpdateDialog());
    // isNull is checked instead of an empty string, because an empty text written to the column
    // would look the same on screen but would not be Null.
    EXPECT_TRUE(dbValue(QStringLiteral("select CODE from PRODUCER where ID = 22")).isNull());
    EXPECT_TRUE(dbValue(QStringLiteral("select ID_COUNTRY from PRODUCER where ID = 22")).isNull());
    EXPECT_EQ(dbValue(QStringLiteral("select NAME from PRODUCER where ID = 22")).toString(), QStringLiteral("Фармстандарт"));

    // Clearing the English name and the code of a country (plain book) stores Null.
    TSpravElementCountry country;
    // Country 2 starts with both NAMEENG and CODE filled, so a Null afterwards can only come from
    // this edit.
    country.SetID(QStringLiteral("2"));
    pushModalAnswer(answer<TEditCountryForm>([](TEditCountryForm *f) {
        EXPECT_EQ(f->EditNameEng->text(), QStringLiteral("Germany"));
        f->EditNameEng->clear();
        f->EditCode->clear();
        f->done(mrOk);
    }));
    EXPECT_TRUE(country.UpdateDialog());
    EXPECT_TRUE(dbValue(QStringLiteral("select NAMEENG from COUNTRY where ID = 2")).isNull());
    EXPECT_TRUE(dbValue(QStringLiteral("select CODE from COUNTRY where ID = 2")).isNull());

    // An empty name is refused and the window comes back with the input;
    // a counterparty added with a code and a country keeps both.
    TSpravElementAgentWHS agent;
    // Three replies are queued in the order the windows appear: the edit window with a code but no
    // name, the message that refuses it, and the edit window again. A single InsertDialog call
    // runs through all three.
    pushModalAnswer(answer<TEditAgentWHSForm>([](TEditAgentWHSForm *f) {
        f->EditCode->setText(QStringLiteral("Z9"));
        f->done(mrOk);
    }));
    pushModalAnswer(message(&shown));
    pushModalAnswer(answer<TEditAgentWHSForm>([](TEditAgentWHSForm *f) {
        // The code typed before the refusal is still there, which shows that the input survived
        // the failed attempt.
        EXPECT_EQ(f->EditCode->text(), QStringLiteral("Z9"));
        f->EditName->setText(QStringLiteral("Новая аптека"));
        GetElement(f->EditCountry)->SetID(QStringLiteral("1"));
        f->done(mrOk);
    }));
    EXPECT_TRUE(agent.InsertDialog());
    ASSERT_EQ(shown.size(), 1);
    // The stored text is "caption|text", so comparing the end checks the message without fixing
    // the caption.
    EXPECT_TRUE(shown[0].endsWith(QStringLiteral("Не введено наименование"))) << shown[0].toStdString();
    // The condition covers every field entered over the two rounds. ID >= 5000 also shows that the
    // new row got an id above the seeded range, where fillBooks restarts the sequence.
    EXPECT_EQ(dbValue(QStringLiteral("select count(*) from ORG where NAME = 'Новая аптека' and CODE = 'Z9' "
                                     "and ID_COUNTRY = 1 and ID >= 5000"))
                  .toInt64(),
              1);
}

TEST_F(CodedBooksTest, EditWindowsTakeNoMoreThanTheColumnsHold)
{
    struct Case
    {
        // A factory gives each case its own element, which the unique_ptr in the loop then owns.
        std::function<TkwRefElement *()> make;
        QString id;
        int name, code;
    };
    // The limits differ by book: a counterparty's code holds 20 characters and the others 30,
    // while a country's name holds 100 and the others 255.
    const Case cases[] = {
        {[] { return new TSpravElementAgentWHS; }, QStringLiteral("11"), 255, 20},
        {[] { return new TSpravElementCountryWHS; }, QStringLiteral("1"), 100, 30},
        {[] { return new TSpravElementProducerWHS; }, QStringLiteral("21"), 255, 30},
        {[] { return new TSpravElementSertifWHS; }, QStringLiteral("31"), 255, 30},
    };
    for (const Case &c : cases) {
        std::unique_ptr<TkwRefElement> e(c.make());
        e->SetID(c.id);
        // Capturing by reference is sound here because the lambda runs inside UpdateDialog below,
        // while c and e still exist. The cast goes to the base class the four edit windows share,
        // so one reply serves them all.
        pushModalAnswer([&](QDialog *d) {
            auto *f = qobject_cast<TEditCodedWHSForm *>(d);
            ASSERT_TRUE(f);
            EXPECT_EQ(f->EditName->maxLength(), c.name) << e->ClassName().toStdString();
            EXPECT_EQ(f->EditCode->maxLength(), c.code) << e->ClassName().toStdString();
            // Typed text beyond the column is not taken.
            f->EditCode->clear();
            // Real key presses go through the edit's own input handling. For a counterparty 25
            // sevens are typed and 20 remain.
            QTest::keyClicks(f->EditCode, QString(c.code + 5, QLatin1Char('7')));
            EXPECT_EQ(f->EditCode->text().size(), c.code) << e->ClassName().toStdString();
            d->done(mrCancel);
        });
        // Cancelling makes UpdateDialog return false, so the typed digits are not meant to be
        // stored.
        EXPECT_FALSE(e->UpdateDialog());
    }
    // The plain country book has its own window class with an English name field, so it is checked
    // apart from the loop.
    TSpravElementCountry country;
    country.SetID(QStringLiteral("1"));
    pushModalAnswer(answer<TEditCountryForm>([](TEditCountryForm *f) {
        EXPECT_EQ(f->EditCode->maxLength(), 30);
        EXPECT_EQ(f->EditNameEng->maxLength(), 100);
        f->done(mrCancel);
    }));
    EXPECT_FALSE(country.UpdateDialog());
}

TEST_F(CodedBooksTest, ListsShowBindingsAndRejectionsOnOneLine)
{
    auto *producers = openList<TSpravProducerWHSForm>();
    TFbDataSet *t = producers->Table;
    // A rejected producer: "Bad!", its reason on one line, and the country of
    // its exchange-wide row although it has no country of its own.
    EXPECT_EQ(cell(t, 21, QStringLiteral("isbad")), QStringLiteral("Bad!"));
    // The seeded reason has a carriage return and a line feed between its two parts; the pair must
    // come out as one space, or the grid row would show a broken line.
    EXPECT_EQ(cell(t, 21, QStringLiteral("isbad_comment")), QStringLiteral("первая причина вторая"));
    EXPECT_EQ(cell(t, 21, QStringLiteral("name_country")), QString());
    // The path is producer 21, its binding to PRODUCER_TOLMAR 221, and that row's country 202. The
    // producer's own ID_COUNTRY is Null, so the column above stays empty.
    EXPECT_EQ(cell(t, 21, QStringLiteral("tolmar_name_country")), QStringLiteral("Германия-К"));
    EXPECT_EQ(cell(t, 21, QStringLiteral("tolmar_name")), QStringLiteral("Байер-К"));
    // A producer without a codes row lists with empty binding columns.
    EXPECT_EQ(cell(t, 22, QStringLiteral("isbad")), QString());
    EXPECT_EQ(cell(t, 22, QStringLiteral("tolmar_name")), QString());
    EXPECT_EQ(cell(t, 22, QStringLiteral("name_country")), QStringLiteral("Россия"));
    // The grid draws what the dataset shows, in any row.
    const int isbad = t->FieldByName(QStringLiteral("isbad")).Index();
    // The rows are read by index without moving the current row, so a mark that leaked from the
    // current row to the others would raise the count. Only producer 21 is seeded as rejected,
    // hence exactly one.
    QStringList marks;
    for (int r = 0; r < t->rowCount(); ++r)
        marks << t->rowText(r, isbad);
    EXPECT_EQ(marks.count(QStringLiteral("Bad!")), 1);

    // bound is an id with a row in the codes table, unbound one without. The unbound row must
    // still be listed: cell would return its "no row" marker, not an empty string, if it were
    // dropped.
    struct Case
    {
        std::function<TSpravForm *()> open;
        qint64 bound, unbound;
        QString tolmarName;
    };
    const Case cases[] = {
        {[this] { return openList<TSpravAgentWHSForm>(); }, 11, 12, QStringLiteral("Аптека-К")},
        {[this] { return openList<TSpravCountryWHSForm>(); }, 1, 2, QStringLiteral("Россия-К")},
        {[this] { return openList<TSpravSertifWHSForm>(); }, 31, 32, QStringLiteral("Ростест-К")},
    };
    for (const Case &c : cases) {
        TSpravForm *f = c.open();
        EXPECT_EQ(cell(f->Table, c.bound, QStringLiteral("tolmar_name")), c.tolmarName) << f->metaObject()->className();
        EXPECT_EQ(cell(f->Table, c.unbound, QStringLiteral("tolmar_name")), QString());
        EXPECT_EQ(cell(f->Table, c.unbound, QStringLiteral("tolmar_id")), QString());
        EXPECT_TRUE(f->ActionClearExternalCodes->isVisible());
        EXPECT_TRUE(f->BtnGlossary->isEnabled());
    }
    // Titles as the users know them.
    auto *agents = openList<TSpravAgentWHSForm>();
    QStringList titles;
    for (int i = 0; i < agents->Grid->Columns().Count(); ++i)
        titles << agents->Grid->Columns()[i]->Title.Caption;
    // Comparing whole lists fixes the order and number of the columns as well as their captions,
    // so adding or moving a column means changing this list.
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Наименование"), QStringLiteral("Код в фирме"), QStringLiteral("Страна"),
                                   QStringLiteral("Забракован"), QStringLiteral("Основание забраковки"),
                                   QStringLiteral("Код"), QStringLiteral("Kavit код"),
                                   QStringLiteral("Kavit наименование")}));
    // Counterparty 11 refers to country 3, so the list shows that row's own name and not the
    // exchange-wide one.
    EXPECT_EQ(cell(agents->Table, 11, QStringLiteral("name_country")), QStringLiteral("РФ"));
}

TEST_F(CodedBooksTest, CitiesListEvenWithoutTheirCountry)
{
    auto *cities = openList<TSpravCityForm>();
    EXPECT_EQ(cities->windowTitle(), QStringLiteral("Справочник городов"));
    EXPECT_EQ(cell(cities->Table, 211, QStringLiteral("Country_Name")), QStringLiteral("Россия-К"));
    EXPECT_EQ(cell(cities->Table, 212, QStringLiteral("NAME")), QStringLiteral("Нигде"));
    // City 212 has a Null country. An inner join to the countries would lose the row, and the
    // marker text from cell would then fail this comparison.
    EXPECT_EQ(cell(cities->Table, 212, QStringLiteral("Country_Name")), QString());
    // Its pick window chooses a city.
    TSpravElementCity city;
    // City 212 is picked on purpose: a city without a country must be selectable too.
    pushModalAnswer(answer<TSpravCityForm>([](TSpravCityForm *pick) {
        ASSERT_TRUE(pick->FindRec(QStringLiteral("212")));
        pick->ActionSelect->trigger();
    }));
    EXPECT_TRUE(city.SelectDialog());
    EXPECT_EQ(city.ID(), QStringLiteral("212"));
}

TEST_F(CodedBooksTest, DeletingACountryStillInUseShowsWhy)
{
    // Country 4 is added here with only a binding and an alternative name, so it is the one case
    // where the delete can succeed.
    apptest::exec(*other, QStringLiteral("INSERT INTO COUNTRY (ID, NAME) VALUES (4, 'Австрия')"));
    apptest::exec(*other, QStringLiteral("INSERT INTO COUNTRY_CODES (ID, ID_COUNTRY_TOLMAR) VALUES (4, 202)"));
    apptest::exec(*other, QStringLiteral("INSERT INTO COUNTRY_GLOSSARY (NAME, ID_COUNTRY) VALUES ('AUSTRIA', 4)"));
    auto *countries = openList<TSpravCountryWHSForm>();
    struct Case
    {
        QString id;
        bool stays;
    };
    // Country 1 is the country of a producer, country 2 of a producer's
    // alternative name, country 3 of a counterparty; country 4 only has its
    // binding and alternative names, which go with it.
    const Case cases[] = {{QStringLiteral("1"), true},
                          {QStringLiteral("2"), true},
                          {QStringLiteral("3"), true},
                          {QStringLiteral("4"), false}};
    for (const Case &c : cases) {
        ASSERT_TRUE(countries->FindRec(c.id));
        QApplication::setActiveWindow(countries);
        countries->Grid->setFocus();
        QStringList shown;
        // The confirmation comes first and the refusal after it, so the replies are queued in that
        // order. The refusal is queued only for rows that stay, because a reply nobody uses would
        // fail the check for pending answers.
        pushModalAnswer(confirm(1));
        if (c.stays)
            pushModalAnswer(message(&shown));
        countries->ActionDelete->trigger();
        // Zero pending replies proves that each expected window did open.
        EXPECT_EQ(kw::widgets::pendingModalAnswers(), 0);
        if (c.stays) {
            ASSERT_EQ(shown.size(), 1);
            EXPECT_EQ(shown[0], QStringLiteral("Операция не удалась|Удаление не возможно. На данную запись имеются "
                                               "ссылки из других справочников или документов."));
        }
        // The table itself is asked, so the outcome does not rest on what the list shows: one row
        // left for countries 1 to 3, none for 4.
        EXPECT_EQ(dbValue(QStringLiteral("select count(*) from COUNTRY where ID = ?"), {kw::Variant(c.id.toLongLong())})
                      .toInt64(),
                  c.stays ? 1 : 0);
    }
    EXPECT_EQ(count(QStringLiteral("select count(*) from COUNTRY_GLOSSARY where ID_COUNTRY = 4")), 0);
    EXPECT_EQ(count(QStringLiteral("select count(*) from COUNTRY_CODES where ID = 4")), 0);
    // The open list must have dropped the row as well, without being reopened.
    EXPECT_FALSE(countries->Table->Locate(QStringLiteral("ID"), kw::Variant(qint64(4))));
}

TEST_F(CodedBooksTest, JoinProceduresMoveEveryReferenceAndIgnoreASelfJoin)
{
    // Row 63 gives country 3 a reference from the producers' alternative names, a kind of link the
    // seeded rows do not have for it.
    apptest::exec(*other, QStringLiteral("INSERT INTO PRODUCER_GLOSSARY (ID, NAME, ID_PRODUCER, ID_COUNTRY) "
                                         "VALUES (63, 'ФАРМ', 22, 3)"));
    // With this row both countries are bound, 3 to 202 and 1 to 201, which sets up the conflict
    // over whose binding survives.
    apptest::exec(*other, QStringLiteral("INSERT INTO COUNTRY_CODES (ID, ID_COUNTRY_TOLMAR, ISBAD) VALUES (3, 202, 1)"));
    // Country 3 joins country 1: the counterparty, the producer glossary row
    // and the alternative names move; country 1 keeps its own binding.
    apptest::exec(*other, QStringLiteral("EXECUTE PROCEDURE CHANGE_ID_COUNTRY 3, 1"));
    EXPECT_EQ(count(QStringLiteral("select count(*) from COUNTRY where ID = 3")), 0);
    EXPECT_EQ(dbValue(QStringLiteral("select ID_COUNTRY from ORG where ID = 11")).toInt64(), 1);
    EXPECT_EQ(dbValue(QStringLiteral("select ID_COUNTRY from PRODUCER_GLOSSARY where ID = 63")).toInt64(), 1);
    // Row 53 has the same name, RUSSIA, as row 52, which already belongs to country 1. The move
    // must work even though it leaves two equal names under one country.
    EXPECT_EQ(dbValue(QStringLiteral("select ID_COUNTRY from COUNTRY_GLOSSARY where ID = 53")).toInt64(), 1);
    EXPECT_EQ(dbValue(QStringLiteral("select ID_COUNTRY_TOLMAR from COUNTRY_CODES where ID = 1")).toInt64(), 201);
    // Both columns are checked, so neither the row's key nor its reference may still point to the
    // removed country.
    EXPECT_EQ(count(QStringLiteral("select count(*) from COUNTRY_CODES where ID = 3 or ID_COUNTRY = 3")), 0);

    // Producer 21 (bound) joins producer 22 (unbound): 22 takes the binding.
    apptest::exec(*other, QStringLiteral("EXECUTE PROCEDURE CHANGE_ID_PRODUCER 21, 22"));
    EXPECT_EQ(count(QStringLiteral("select count(*) from PRODUCER where ID = 21")), 0);
    EXPECT_EQ(dbValue(QStringLiteral("select ID_PRODUCER_TOLMAR from PRODUCER_CODES where ID = 22")).toInt64(), 221);
    // The seeded binding did not fill ID_PRODUCER, so this checks that the moved row refers to its
    // new owner in that column as well as in its ID.
    EXPECT_EQ(dbValue(QStringLiteral("select ID_PRODUCER from PRODUCER_CODES where ID = 22")).toInt64(), 22);
    // Rows 61 and 62 come over from producer 21 and row 63 was already there, which makes three.
    EXPECT_EQ(count(QStringLiteral("select count(*) from PRODUCER_GLOSSARY where ID_PRODUCER = 22")), 3);

    // id2 is passed first and would be removed, id1 second and would stay. Each check must count
    // exactly one row after the call.
    struct Case
    {
        const char *proc;
        qint64 id2, id1;
        const char *check;
    };
    // Equal ids and a row that does not exist change nothing.
    const Case cases[] = {
        {"CHANGE_ID_ORG", 11, 11, "select count(*) from ORG where ID = 11"},
        {"CHANGE_ID_ORG", 12, 999, "select count(*) from ORG where ID = 12"},
        {"CHANGE_ID_CERTIF", 31, 31, "select count(*) from CERTIF_CODES where ID = 31"},
        {"CHANGE_ID_COUNTRY", 2, 2, "select count(*) from COUNTRY where ID = 2"},
        {"CHANGE_ID_PRODUCER", 22, 22, "select count(*) from PRODUCER where ID = 22"},
    };
    for (const Case &c : cases) {
        // A procedure name cannot be a query parameter, so it is put into the text, while the ids
        // are bound.
        apptest::exec(*other, QStringLiteral("EXECUTE PROCEDURE %1 ?, ?").arg(QLatin1String(c.proc)),
                      {kw::Variant(c.id2), kw::Variant(c.id1)});
        EXPECT_EQ(count(QLatin1String(c.check)), 1) << c.proc << " " << c.id2 << " " << c.id1;
    }
    // Organisations: the glossary row and the binding move.
    apptest::exec(*other, QStringLiteral("EXECUTE PROCEDURE CHANGE_ID_ORG 11, 12"));
    EXPECT_EQ(dbValue(QStringLiteral("select ID_ORG_TOLMAR from ORG_CODES where ID = 12")).toInt64(), 241);
    // Glossary row 71 belongs to organisation 12 from the start, so the count of one shows that
    // the join leaves the surviving side's names in place.
    EXPECT_EQ(count(QStringLiteral("select count(*) from ORG_GLOSSARY where ID_ORG = 12")), 1);
    EXPECT_EQ(count(QStringLiteral("select count(*) from ORG where ID = 11")), 0);
}

TEST_F(CodedBooksTest, MainWindowCommandsOpenTheBooksAsMdiChildren)
{
    QMainWindow main;
    auto *area = new QMdiArea(&main);
    main.setCentralWidget(area);
    // The main form is set before any command runs, so that the books can open inside its MDI
    // area.
    kw::widgets::setMainForm(&main);
    main.show();
    InstallRefBooks();
    struct Case
    {
        const char *action, *form, *caption;
    };
    const Case cases[] = {
        {"ActionAgents", "TSpravAgentWHSForm", "Справочник контрагентов"},
        {"ActionCountry", "TSpravCountryWHSForm", "Справочник стран"},
        {"ActionProducer", "TSpravProducerWHSForm", "Справочник производителей товаров"},
        {"ActionSertif", "TSpravSertifWHSForm", "Справочник органов сертификации"},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(RunFrameCommand(QLatin1String(c.action))) << c.action;
        // The sub-window list is in creation order by default, so the last entry is the book this
        // command has just opened.
        QMdiSubWindow *sub = area->subWindowList().last();
        ASSERT_TRUE(sub && sub->widget()) << c.action;
        EXPECT_STREQ(sub->widget()->metaObject()->className(), c.form);
        EXPECT_EQ(sub->widget()->windowTitle(), QString::fromUtf8(c.caption));
    }
    // Four different commands leave four windows, so no book replaced an earlier one.
    EXPECT_EQ(area->subWindowList().size(), 4);
    // The sub-windows are deleted while the area still exists, and each takes its book window with
    // it.
    for (QMdiSubWindow *sub : area->subWindowList())
        delete sub;
    // The commands are registered beyond this test's scope, so they are removed here to leave
    // nothing for later tests.
    for (const Case &c : cases)
        UnregisterFrameCommand(QLatin1String(c.action));
    // The main window is a local object, so the global pointer is cleared before it goes out of
    // scope.
    kw::widgets::setMainForm(nullptr);
}

TEST_F(CodedBooksTest, CitiesChangeOnlyWithoutARoleAndKeepEmptyTextsAsNull)
{
    // The role is cleared before the list is opened, since cities can be edited only without one;
    // TearDown restores it.
    AppSubscriberType = stNONE;
    auto *cities = openList<TSpravCityForm>();
    EXPECT_TRUE(cities->ActionAdd->isVisible());
    // The list is moved to city 211 first, because its Element edits the row the list stands on.
    cities->SetID(QStringLiteral("211"));
    // The city keeps its exchange-wide country; the code takes digits only.
    pushModalAnswer(answer<TEditCityForm>([](TEditCityForm *f) {
        EXPECT_EQ(f->windowTitle(), QStringLiteral("Город"));
        EXPECT_EQ(f->EditName->text(), QStringLiteral("Москва"));
        EXPECT_EQ(f->EditNameEng->maxLength(), 100);
        // Checking the element's class fixes which country book the combo is tied to, something
        // its displayed text would not reveal.
        EXPECT_STREQ(GetElement(f->EditCountry)->metaObject()->className(), "TSpravElementCountry");
        f->EditNameEng->clear();
        f->done(mrOk);
    }));
    EXPECT_TRUE(cities->Element->UpdateDialog());
    // The English name was Moscow before the edit, so Null here comes from the cleared field.
    EXPECT_TRUE(dbValue(QStringLiteral("select NAMEENG from CITY_TOLMAR where ID = 211")).isNull());
    TEditCityForm edit(nullptr);
    edit.EditID->setText(QStringLiteral("2a1"));
    EXPECT_EQ(edit.EditID->text(), QStringLiteral("201"));
}
