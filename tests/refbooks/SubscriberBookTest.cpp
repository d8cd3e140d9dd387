// The subscribers book: which subscribers each kind of list shows, the
// bad-series groups column, the display texts, the pick window opened by a
// picker, and the trade program's codes of a subscriber.

#include "ExchangeBooksFixture.h"

#include "app/ExchangeTypes.h"
#include "grids/kwDBGrid.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"
#include "app/FrameCommandsUnit.h"
#include "app/tmParamProgUnit.h"
#include "refbooks/CodedBooksUnit.h"
#include "refbooks/RefBooksInstall.h"
#include "platform/widgets/ComboEdit.h"
#include "refbooks/tmSubscriberUnit.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include <algorithm>

using namespace booktest;
using kw::Variant;
using kw::widgets::pushModalAnswer;

namespace {

// Five subscribers cover the cases the tests tell apart: type 2 (ids 1 and 2), type 1 (3 and 4)
// and type 0 (5), with ids 2 and 4 inactive. The expected id lists below are derived from these
// rows, so changing one here shifts the expectations of several tests.
class SubscriberBookTest : public ExchangeBooksTest
{
protected:
    // The base SetUp has to run first, because exec and the connection it uses are inherited.
    // TearDown goes the other way round: the role is restored before the base cleans up.
    void SetUp() override
    {
        ExchangeBooksTest::SetUp();
        // AppSubscriberType is a global that outlives the fixture. Without this copy, the role set
        // here or changed inside a test would leak into whatever test runs next in the same
        // process.
        savedRole = AppSubscriberType;
        AppSubscriberType = stWHS;
        // The id 71 is used again below, when organisation 3 is given this city.
        exec(QStringLiteral("insert into city_tolmar (id, name) values (71, 'Самара')"));
        // id, name, active, type, admissions
        addSubscriber(1, QStringLiteral("Мы, оптовик"), 1, 2, 1);
        addSubscriber(2, QStringLiteral("Другой оптовик"), 0, 2, 0);
        addSubscriber(3, QStringLiteral("Аптека 3"), 1, 1, 0);
        addSubscriber(4, QStringLiteral("Аптека 4"), 0, 1, 0);
        addSubscriber(5, QStringLiteral("Сервер"), 1, 0, 0);
        // Only organisation 3 gets a city, and the NAME_CITY check in the list test reads it back.
        exec(QStringLiteral("update org_tolmar set id_city_tolmar = 71 where id = 3"));
        // This makes subscriber 1 the workstation's own one, and the bad-series groups test
        // expects names on that row alone.
        exec(QStringLiteral("update db_vars set my_id = 1"));
    }
    void TearDown() override
    {
        AppSubscriberType = savedRole;
        ExchangeBooksTest::TearDown();
    }
    // Writes two rows under one id, in subscriber and in org_tolmar. The organisation's name gets
    // the suffix " (Kavit)", so a test can tell from the text which of the two tables a name was
    // read from. The argument admitted fills both badseria_enabled and badseria_can_partial, while
    // registry_enabled is 0 for everyone.
    void addSubscriber(qint64 id, const QString &name, int active, int type, int admitted)
    {
        exec(QStringLiteral("insert into subscriber (id, name, isenabled, subscriber_type, badseria_enabled, "
                            "registry_enabled, badseria_can_partial) values (?, ?, ?, ?, ?, ?, ?)"),
             {Variant(id), Variant(name), Variant(active), Variant(type), Variant(admitted), Variant(0),
              Variant(admitted)});
        exec(QStringLiteral("insert into org_tolmar (id, name, telephone) values (?, ?, '123')"),
             {Variant(id), Variant(name + QStringLiteral(" (Kavit)"))});
    }
    // The ids a select lists, in order.
    QList<qint64> ids(const QString &sql)
    {
        kw::fb::Transaction t(other.get(), apptest::writeWords());
        kw::fb::Query q(other.get(), &t);
        q.setStartTransaction(true);
        q.setSQL(sql);
        QList<qint64> out;
        for (q.execQuery(); !q.eof(); q.next())
            out << q.asInt64(q.fieldIndex(QStringLiteral("ID")));
        q.close();
        t.commit();
        // Sorting here keeps the comparisons independent of the row order the select happens to
        // produce.
        std::sort(out.begin(), out.end());
        return out;
    }
    // Each call reads in a transaction of its own. Firebird shows no uncommitted changes of other
    // transactions, so the result is what a save really committed and not what is still pending in
    // a window.
    QStringList codes(qint64 subscriber)
    {
        kw::fb::Transaction t(other.get(), apptest::writeWords());
        kw::fb::Query q(other.get(), &t);
        q.setStartTransaction(true);
        q.setSQL(QStringLiteral("select code from subscriber_codes where id_subscriber = ? order by code"));
        q.setParams({Variant(subscriber)});
        QStringList out;
        for (q.execQuery(); !q.eof(); q.next())
            out << q.asString(0);
        q.close();
        t.commit();
        return out;
    }
    TSubscriberTypes savedRole = stNONE;
};

TEST_F(SubscriberBookTest, EachKindOfListShowsItsSubscribersActiveOrAll)
{
    using L = QList<qint64>;
    // ssWHS takes type 2 and ssRTL type 1, while ssALL also brings in id 5, whose type 0 fits
    // neither. ssSAMETYPE and ssOPPOSITETYPE depend on the role: under stWHS the same type gives
    // {1, 2}, under stRTL {3, 4}. The active switch then drops ids 2 and 4 from any of these sets.
    const struct
    {
        TSubscriberTypes role;
        TShowSubscribers show;
        bool onlyActive;
        L expected;
    } cases[] = {
        {stWHS, ssALL, false, {1, 2, 3, 4, 5}},  {stWHS, ssALL, true, {1, 3, 5}},
        {stWHS, ssWHS, false, {1, 2}},           {stWHS, ssWHS, true, {1}},
        {stWHS, ssRTL, false, {3, 4}},           {stWHS, ssRTL, true, {3}},
        {stWHS, ssSAMETYPE, false, {1, 2}},      {stWHS, ssSAMETYPE, true, {1}},
        {stWHS, ssOPPOSITETYPE, false, {3, 4}},  {stWHS, ssOPPOSITETYPE, true, {3}},
        {stRTL, ssSAMETYPE, false, {3, 4}},      {stRTL, ssOPPOSITETYPE, true, {1}},
    };
    for (const auto &c : cases) {
        // All cases share one EXPECT, so the trace is what tells which combination failed.
        SCOPED_TRACE(testing::Message() << "role " << c.role << " show " << c.show << " active " << c.onlyActive);
        // The role must be in place before SQLText() is called, since the same-type and
        // opposite-type lists are worked out from it.
        AppSubscriberType = c.role;
        TSpravElementSubscriberCl element;
        element.ShowSubscribers = c.show;
        element.ShowOnlyActive = c.onlyActive;
        EXPECT_EQ(ids(element.SQLText()), c.expected);
    }
}

TEST_F(SubscriberBookTest, OnlyTheWorkstationsOwnRowCarriesItsBadSeriesGroups)
{
    // Maps each subscriber id to its groups column. SQL null becomes the marker "<null>", because
    // a plain string read could not tell a missing value from an empty one. SQLText() is called on
    // every run, so one element can be tried against the schema before and after the table is
    // created again.
    auto groups = [this](const TSpravElementSubscriberCl &element) {
        kw::fb::Transaction t(other.get(), apptest::writeWords());
        kw::fb::Query q(other.get(), &t);
        q.setStartTransaction(true);
        q.setSQL(element.SQLText());
        QMap<qint64, QString> out;
        for (q.execQuery(); !q.eof(); q.next()) {
            const int col = q.fieldIndex(QStringLiteral("LIST_NAMES_BS_GROUPS"));
            out[q.asInt64(q.fieldIndex(QStringLiteral("ID")))] =
                q.isNull(col) ? QStringLiteral("<null>") : q.asString(col);
        }
        // The reading transaction ends here, so it is no longer open when the next statement
        // changes the schema.
        t.commit();
        return out;
    };
    // A database without the letter groups (the schema has them; this copy drops them).
    exec(QStringLiteral("alter table lab_letters drop constraint fk_lab_letters_bs_groups"));
    exec(QStringLiteral("drop procedure change_id_bs_groups"));
    // The table goes last, since Firebird refuses to drop one that a constraint or a procedure
    // still depends on.
    exec(QStringLiteral("drop table bs_groups"));
    TSpravElementSubscriberCl element;
    for (const QString &v : groups(element))
        EXPECT_EQ(v, QStringLiteral("<null>"));

    exec(QStringLiteral("create table bs_groups (id integer, name varchar(50))"));
    exec(QStringLiteral("insert into bs_groups (id, name) values (1, 'Вакцины')"));
    exec(QStringLiteral("insert into bs_groups (id, name) values (2, 'Сиропы')"));
    const QMap<qint64, QString> rows = groups(element);
    // Two groups must not double subscriber 1: their names arrive joined in one value, and the
    // list still has one row for each of the five subscribers.
    ASSERT_EQ(rows.size(), 5);
    for (auto it = rows.begin(); it != rows.end(); ++it) {
        if (it.key() == 1) {
            // The names are split at a bare comma and sorted, so the order in which they were
            // joined does not matter. A blank after the comma would stay in the name and fail the
            // comparison.
            QStringList names = it.value().split(QLatin1Char(','));
            names.sort();
            EXPECT_EQ(names, (QStringList{QStringLiteral("Вакцины"), QStringLiteral("Сиропы")}));
        } else {
            EXPECT_EQ(it.value(), QStringLiteral("<null>")) << it.key();
        }
    }
}

TEST_F(SubscriberBookTest, TheSettingsWindowPicksAnySubscriberForScannedFoldersAndKeepsItsId)
{
    // Fills the process-wide BindSubscriberPicker hook that the settings window relies on for its
    // subscriber field. The end of the test has to undo this.
    InstallRefBooks();
    ASSERT_TRUE(bool(TParamProgHooks::BindSubscriberPicker));
    AppIniFile()->SetStdScanSubscriber(4);  // an inactive pharmacy
    {
        TtmParamProgForm f;
        EXPECT_TRUE(f.EditStdScanSubscriber->text().contains(QStringLiteral("Аптека 4")))
            << f.EditStdScanSubscriber->text().toStdString();
        // The answer is queued before ActionSave(), because a modal window opened inside that call
        // would otherwise wait for a user and hang the test.
        kw::widgets::pushModalResult(mrOk);
        ASSERT_TRUE(f.ActionSave());
    }
    // Read after the form has been destroyed, so the value comes from the settings and not from
    // the picker. Opening and saving without touching the field must not lose the id, even though
    // subscriber 4 is inactive.
    EXPECT_EQ(AppIniFile()->StdScanSubscriber(), 4);
    // Nothing stored: the picker stays empty and 0 is stored.
    AppIniFile()->SetStdScanSubscriber(0);
    {
        TtmParamProgForm f;
        EXPECT_TRUE(f.EditStdScanSubscriber->text().isEmpty());
        kw::widgets::pushModalResult(mrOk);
        ASSERT_TRUE(f.ActionSave());
    }
    EXPECT_EQ(AppIniFile()->StdScanSubscriber(), 0);
    // The hook and the frame commands belong to the process and not to the fixture. Both are
    // cleared so that later tests start without them.
    TParamProgHooks::BindSubscriberPicker = {};
    for (const char *name : {"ActionAgents", "ActionCountry", "ActionProducer", "ActionSertif", "ActionSpTovar",
                             "ActionTovarGroup", "ActionEnums", "ActionSubscriber", "ActionValute", "ActionGroupOrg",
                             "ActionUsers", "ActionGoodsTolmar", "ActionProducerTolmar", "ActionCountryTolmar"})
        UnregisterFrameCommand(QString::fromLatin1(name));
}

TEST_F(SubscriberBookTest, TheListShowsTextsForFlagsAndEditsNothing)
{
    auto *f = openList<TSpravSubscriberClForm>();
    EXPECT_EQ(f->windowTitle(), QStringLiteral("Подписчики"));
    ASSERT_TRUE(f->Table->Active());
    EXPECT_EQ(f->Table->RecordCount(), 5);
    for (QAction *a : {f->ActionAdd, f->ActionDelete, f->ActionUpdate, f->ActionJoin, f->ActionAdvSearch})
        EXPECT_FALSE(a->isVisible()) << a->objectName().toStdString();
    EXPECT_TRUE(f->ActionUSERCODES->isVisible());

    // A cleared flag shows as an empty text, not as a word for "no": row 2 has flags 0 and so
    // shows neither text. Type 2 reads as the supplier of price lists, type 1 as the receiver, and
    // type 0 (row 5) as nothing.
    const struct
    {
        qint64 id;
        const char16_t *admitted, *active, *type;
    } rows[] = {{1, u"Допуск", u"Активен", u"Поставщик прайс-листов"},
                {2, u"", u"", u"Поставщик прайс-листов"},
                {3, u"", u"Активен", u"Получатель прайс-листов"},
                {5, u"", u"Активен", u""}};
    for (const auto &r : rows) {
        // Locate makes the row current, and the field checks after it read that current row. A
        // failed Locate therefore has to stop the test, or they would check a different
        // subscriber.
        ASSERT_TRUE(f->Table->Locate(QStringLiteral("ID"), Variant(r.id)));
        EXPECT_EQ(f->Table->FieldByName(QStringLiteral("BADSERIA_ENABLED")).DisplayText(),
                  QString::fromUtf16(r.admitted));
        EXPECT_EQ(f->Table->FieldByName(QStringLiteral("BADSERIA_CAN_PARTIAL")).DisplayText(),
                  QString::fromUtf16(r.admitted));
        // addSubscriber stores 0 here for everyone, so the text is empty in each row, including
        // row 1 with its other flags set.
        EXPECT_EQ(f->Table->FieldByName(QStringLiteral("REGISTRY_ENABLED")).DisplayText(), QString());
        EXPECT_EQ(f->Table->FieldByName(QStringLiteral("ISENABLED")).DisplayText(), QString::fromUtf16(r.active));
        EXPECT_EQ(f->Table->FieldByName(QStringLiteral("SUBSCRIBER_TYPE")).DisplayText(),
                  QString::fromUtf16(r.type));
    }
    ASSERT_TRUE(f->Table->Locate(QStringLiteral("ID"), Variant(qint64(3))));
    EXPECT_EQ(f->Table->FieldByName(QStringLiteral("NAME_CITY")).AsString(), QStringLiteral("Самара"));
}

TEST_F(SubscriberBookTest, APickerListsItsKindWhateverItsActivityFilterAndShowsTheChosenName)
{
    TSpravElementSubscriberCl picker;
    picker.ShowSubscribers = ssRTL;
    picker.ShowOnlyActive = true;
    // SelectDialog() returns only when the dialog closes, so the answer is queued first and runs
    // inside that call. It finds ids 3 and 4 although ShowOnlyActive is set and 4 is inactive: the
    // opened window does not apply the picker's activity filter.
    pushModalAnswer(answer<TSpravSubscriberClForm>([](TSpravSubscriberClForm *f) {
        EXPECT_TRUE(f->DialogWithChoice());
        EXPECT_EQ(column(f->Table, "ID"), (QStringList{QStringLiteral("3"), QStringLiteral("4")}));
        ASSERT_TRUE(f->Table->Locate(QStringLiteral("ID"), Variant(qint64(4))));
        f->ActionSelect->trigger();
    }));
    ASSERT_TRUE(picker.SelectDialog());
    EXPECT_EQ(picker.ID(), QStringLiteral("4"));
    EXPECT_FALSE(picker.GetNameValue().isEmpty());
    // After ClearValues() the id is still 4, and the name is found again from it. The suffix "
    // (Kavit)" shows that this name comes from org_tolmar and not from subscriber.
    picker.ClearValues();
    EXPECT_EQ(picker.GetNameValue(), QStringLiteral("Аптека 4 (Kavit)"));
    picker.SetID(QString());
    EXPECT_EQ(picker.GetNameValue(), QString());
}

TEST_F(SubscriberBookTest, CodesOfAnEmptyListAreNotAsked)
{
    auto *f = openList<TSpravSubscriberClForm>();
    // The subscriber rows stay, yet the list becomes empty after the refresh: a subscriber without
    // its org_tolmar row is not listed.
    exec(QStringLiteral("delete from org_tolmar"));
    f->ActionRefresh->trigger();
    ASSERT_TRUE(f->Table->IsEmpty());
    QStringList shown;
    pushModalAnswer(message(&shown));
    f->ActionUSERCODES->trigger();
    EXPECT_EQ(shown, QStringList{QStringLiteral("Таблица пуста!")});
}

// --- the codes window ---------------------------------------------------------------------------

class SubscriberCodesTest : public SubscriberBookTest
{
protected:
    // Subscriber 3 has two codes: K-3 matches a counterparty in org, OLD matches none. K-4 belongs
    // to subscriber 4 and serves as the code bound elsewhere. The counterparty ids 501 and 502 lie
    // far from the subscriber ids, so a mix-up of the two shows at once.
    void SetUp() override
    {
        SubscriberBookTest::SetUp();
        exec(QStringLiteral("insert into org (id, name, code) values (501, 'Аптека N3 (наша)', 'K-3')"));
        exec(QStringLiteral("insert into org (id, name, code) values (502, 'Аптека N4 (наша)', 'K-4')"));
        exec(QStringLiteral("insert into subscriber_codes (id_subscriber, code) values (3, 'K-3')"));
        exec(QStringLiteral("insert into subscriber_codes (id_subscriber, code) values (3, 'OLD')"));
        exec(QStringLiteral("insert into subscriber_codes (id_subscriber, code) values (4, 'K-4')"));
    }
    // NAdd leaves the new row already posted, in the browse state, so it has to be put into edit
    // mode again before the code can be set. A failed ASSERT here leaves only this helper; the
    // calling test goes on.
    static void add(TEditSubscriberExternalCodesForm &w, const QString &code)
    {
        w.NAdd->trigger();
        ASSERT_EQ(w.Codes->State(), dsBrowse);
        w.Codes->Edit();
        w.Codes->FieldByName(QStringLiteral("CODE")).setAsString(code);
        w.Codes->Post();
    }
    // Also moves the window's current row, and NDelete, NPick and Edit then act on that row.
    static bool locate(TEditSubscriberExternalCodesForm &w, const QString &code)
    {
        return w.Codes->Locate(QStringLiteral("CODE"), Variant(code));
    }
};

TEST_F(SubscriberCodesTest, TheWindowListsTheCodesWithTheCounterpartyNames)
{
    TEditSubscriberExternalCodesForm w;
    w.SetID(3);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Коды подписчика в торг. программе"));
    // The label shows the name without the suffix, so it is taken from subscriber and not from
    // org_tolmar.
    EXPECT_EQ(w.LabSubscriberName->text(), QStringLiteral("Аптека 3"));
    ASSERT_TRUE(w.Codes->Active());
    EXPECT_EQ(w.Codes->RecordCount(), 2);
    ASSERT_TRUE(locate(w, QStringLiteral("K-3")));
    EXPECT_EQ(w.Codes->FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("Аптека N3 (наша)"));
    // Two counterparties with one code do not break the list.
    exec(QStringLiteral("insert into org (id, name, code) values (503, 'Двойник', 'K-3')"));
    // Calling SetID again reloads the list. K-3 now matches organisations 501 and 503; a plain
    // join would list it twice and give three rows, but the count must stay at two.
    w.SetID(3);
    ASSERT_TRUE(w.Codes->Active());
    EXPECT_EQ(w.Codes->RecordCount(), 2);
}

TEST_F(SubscriberCodesTest, AnAddedRowShowsInTheGridEvenInAnEmptyList)
{
    TEditSubscriberExternalCodesForm w;
    w.SetID(1);
    w.show();
    ASSERT_TRUE(w.Codes->Active());
    ASSERT_EQ(w.Codes->RecordCount(), 0);
    w.NAdd->trigger();
    EXPECT_EQ(w.Grid->model()->rowCount(), 1);
    // Goes through the grid's model, as typing into the cell would, and not through the dataset.
    // Column 0 is the code, as the value saved below confirms.
    EXPECT_TRUE(w.Grid->model()->setData(w.Grid->model()->index(0, 0), QStringLiteral("N-1"), Qt::EditRole));
    // An added row left without a code is not saved.
    w.NAdd->trigger();
    EXPECT_EQ(w.Grid->model()->rowCount(), 2);
    w.BtnOk->click();
    EXPECT_EQ(codes(1), QStringList{QStringLiteral("N-1")});
}

TEST_F(SubscriberCodesTest, CodesAreStoredTrimmedAndRemovedRowsAreDeleted)
{
    TEditSubscriberExternalCodesForm w;
    w.SetID(3);
    add(w, QStringLiteral("  K-4x  "));
    // The name is looked up with the code as typed when the row is posted.
    EXPECT_EQ(w.Codes->FieldByName(QStringLiteral("NAME")).AsString(), QString());
    ASSERT_TRUE(locate(w, QStringLiteral("OLD")));
    w.NDelete->trigger();
    // K-3 is edited in place, with a trailing blank that the save has to trim. Together with the
    // deleted OLD and the added K-4x, one save covers an update, a delete and an insert.
    ASSERT_TRUE(locate(w, QStringLiteral("K-3")));
    w.Codes->Edit();
    w.Codes->FieldByName(QStringLiteral("CODE")).setAsString(QStringLiteral("K-33 "));
    w.Codes->Post();
    // The id is noted before saving. Finding the new code under the same id afterwards proves that
    // the row was updated, not deleted and inserted again.
    const qint64 keptID = w.Codes->FieldByName(QStringLiteral("ID")).AsLargeInt();
    w.BtnOk->click();
    EXPECT_EQ(w.result(), int(mrOk));
    EXPECT_EQ(codes(3), (QStringList{QStringLiteral("K-33"), QStringLiteral("K-4x")}));
    // A kept row keeps its id.
    EXPECT_EQ(dbValue(QStringLiteral("select code from subscriber_codes where id = ?"), {Variant(keptID)}).toString(),
              QStringLiteral("K-33"));

    // Deleting every row and "ОК" removes all the subscriber's codes, and only them.
    TEditSubscriberExternalCodesForm again;
    again.SetID(3);
    // Relies on each NDelete removing the current row and leaving another one current; if it
    // stopped doing so, this loop would never end.
    while (!again.Codes->IsEmpty())
        again.NDelete->trigger();
    again.BtnOk->click();
    EXPECT_TRUE(codes(3).isEmpty());
    EXPECT_EQ(codes(4), QStringList{QStringLiteral("K-4")});
}

TEST_F(SubscriberCodesTest, ACodeBoundElsewhereSavesNothingAndKeepsTheWindowOpen)
{
    TEditSubscriberExternalCodesForm w;
    w.SetID(3);
    ASSERT_TRUE(locate(w, QStringLiteral("OLD")));
    w.NDelete->trigger();
    add(w, QStringLiteral("NEW-1"));
    add(w, QStringLiteral("K-4"));
    QStringList shown;
    pushModalAnswer(message(&shown));
    // The value -1 is neither of QDialog's standard results, so finding it unchanged after the
    // click shows that the window was not closed with a result.
    w.setResult(-1);
    w.BtnOk->click();
    EXPECT_EQ(shown, QStringList{QStringLiteral("Ошибка : один из кодов уже используется в другой связке")});
    EXPECT_EQ(w.result(), -1) << "the window stays open";
    // Nothing of the save is kept: the removed code is still there, the new one is not.
    EXPECT_EQ(codes(3), (QStringList{QStringLiteral("K-3"), QStringLiteral("OLD")}));
    EXPECT_EQ(codes(4), QStringList{QStringLiteral("K-4")});
    // The user's rows are still in the window.
    EXPECT_EQ(w.Codes->RecordCount(), 3);
    // The three rows are K-3, NEW-1 and K-4. OLD stays removed in the window although it is still
    // in the database, so the user can correct the code and press the button again.
    EXPECT_TRUE(locate(w, QStringLiteral("NEW-1")));
}

TEST_F(SubscriberCodesTest, OkWithoutASubscriberSaysSoAndStays)
{
    TEditSubscriberExternalCodesForm w;
    QStringList shown;
    pushModalAnswer(message(&shown));
    w.setResult(-1);
    w.BtnOk->click();
    EXPECT_EQ(shown, QStringList{QStringLiteral("Не указан код подписчика")});
    EXPECT_EQ(w.result(), -1);
    // The three codes inserted by SetUp are all still there, so the refused save touched no
    // subscriber's codes.
    EXPECT_EQ(count(QStringLiteral("select count(*) from subscriber_codes")), 3);
}

TEST_F(SubscriberCodesTest, ThePickerOpensOnTheCounterpartyOfTheRowsCode)
{
    TEditSubscriberExternalCodesForm w;
    w.SetID(3);
    ASSERT_TRUE(locate(w, QStringLiteral("K-3")));
    bool shown = false;
    // The list is reached through its base class TSpravForm, which is enough for the table and the
    // select action.
    pushModalAnswer([&](QDialog *d) {
        shown = true;
        auto *list = dynamic_cast<TSpravForm *>(d);
        ASSERT_TRUE(list) << d->metaObject()->className();
        // Positioned on the counterparty with the code, not on the subscriber's id.
        EXPECT_EQ(list->Table->FieldByName(QStringLiteral("ID")).AsLargeInt(), 501);
        ASSERT_TRUE(list->Table->Locate(QStringLiteral("ID"), Variant(qint64(502))));
        list->ActionSelect->trigger();
    });
    w.NPick->trigger();
    // The checks above sit in a callback that runs only if a dialog opens. Without this flag, a
    // picker that never opened would pass unnoticed.
    ASSERT_TRUE(shown);
    EXPECT_EQ(w.Codes->FieldByName(QStringLiteral("CODE")).AsString(), QStringLiteral("K-4"));
    EXPECT_EQ(w.Codes->FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("Аптека N4 (наша)"));
    // The picked code and name are already posted to the row. K-4 belongs to subscriber 4, but no
    // conflict is reported here because the window is not saved.
    EXPECT_EQ(w.Codes->State(), dsBrowse);
}

TEST_F(SubscriberCodesTest, TheListsCommandOpensTheCodesOfTheCurrentRow)
{
    auto *f = openList<TSpravSubscriberClForm>();
    ASSERT_TRUE(f->Table->Locate(QStringLiteral("ID"), Variant(qint64(4))));
    bool shown = false;
    // The window must receive the id of the row made current above, and its list must hold that
    // subscriber's code alone. Closing it through Cancel leaves the stored codes as they were.
    pushModalAnswer(answer<TEditSubscriberExternalCodesForm>([&](TEditSubscriberExternalCodesForm *w) {
        shown = true;
        EXPECT_EQ(w->ID(), 4);
        EXPECT_EQ(column(w->Codes, "CODE"), QStringList{QStringLiteral("K-4")});
        w->BtnCancel->click();
    }));
    f->ActionUSERCODES->trigger();
    EXPECT_TRUE(shown);
}

TEST_F(SubscriberCodesTest, TheDataModulesCodeHelpersKeepWorking)
{
    // The helpers write through the shared trWrite transaction, and codes() sees their work only
    // once it is committed. The active() test lets this also follow a call that started no write.
    auto commit = [] {
        if (DM->trWrite->active())
            DM->trWrite->commit();
    };
    DM->SaveExternalCode(QStringLiteral("Z-9"), 4);
    commit();
    // The code was saved as Z-9 and is looked up as z-9, so the search ignores case. The id comes
    // back as a floating-point number, hence 4.0.
    EXPECT_EQ(DM->GetIDByExternalCode(QStringLiteral("z-9")), 4.0);
    EXPECT_FALSE(dbValue(QStringLiteral("select id from subscriber_codes where code = 'Z-9'")).isNull());
    // A code bound elsewhere is left alone.
    DM->SaveExternalCode(QStringLiteral("K-3"), 4);
    commit();
    // K-3 is bound to subscriber 3, so it must be missing from this list, while Z-9 from the first
    // call has been added beside K-4.
    EXPECT_EQ(codes(4), (QStringList{QStringLiteral("K-4"), QStringLiteral("Z-9")}));
    DM->DeleteExternalCode(QStringLiteral("Z-9"), 4);
    commit();
    EXPECT_EQ(codes(4), QStringList{QStringLiteral("K-4")});
}

}  // namespace
