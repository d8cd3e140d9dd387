// The search window of the registry: each criterion against the fixture,
// texts with quotes, both forms of the database's series normalisation, the
// single window and its hand-over of rows to the window that opened it, and
// the main window's and the goods list's ways in.

#include "BadSeriesFixture.h"

#include "app/FrameCommandsUnit.h"
#include "documents/DocumentsInstall.h"
#include "documents/SearchInBadSeriesClientsUnit.h"
#include "documents/BadSeriesUnit.h"
#include "grids/kwDBGrid.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/widgets/Application.h"
#include "platform/widgets/ComboEdit.h"
#include "platform/widgets/NullableDateEdit.h"
#include "refbooks/kwRefComboEditUnit.h"
#include "refbooks/kwRefElementUnit.h"
#include "refbooks/kwRefInterfaceUnit.h"
#include "refbooks/tmTovarWHSUnit.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSet>
#include <QWidget>
#include <gtest/gtest.h>

using namespace bstest;

namespace {

using Form = TSearchInBadSeriesClientsForm;

// Returns a set because the order of the result is not under test. A query that was never opened
// gives an empty set too, so cases that expect nothing rely on ActionFindExecute having been
// called.
QSet<qint64> resultIds(Form *f)
{
    if (!f->Query->Active())
        return {};
    f->Query->FetchAll();
    QSet<qint64> out;
    const int i = f->Query->FieldByName(QStringLiteral("ID")).Index();
    for (int r = 0; r < f->Query->rowCount(); ++r)
        out.insert(f->Query->rowText(r, i).toLongLong());
    return out;
}

// A fresh single window.
Form *freshForm(QObject *proxy = nullptr)
{
    // Deleting a null pointer does nothing, so this also works when no window exists. Any pointer
    // to the earlier window that a test still holds is invalid afterwards.
    delete Form::Instance();
    return GetSearchInBadSeriesForm(proxy);
}

// A window that shows one book's rows and records what it is told.
class TFakeRefOwner : public QWidget, public IkwRefControlInterface
{
public:
    explicit TFakeRefOwner(const QString &ElementClass) : ClassName(ElementClass) {}
    // With nothing received yet the index is -1, for which value() returns an empty string;
    // GetIDInt then gives 0.
    QString GetID() override { return IDs.value(IDs.size() - 1); }
    // Appends instead of overwriting, so IDs keeps the whole sequence of hand-overs and tests can
    // count them.
    void SetID(const QString &Value) override { IDs << Value; }
    qint64 GetIDInt() override { return GetID().toLongLong(); }
    void SetIDInt(qint64 Value) override { SetID(QString::number(Value)); }
    void Open() override {}
    bool FindRec(const QString &) override { return true; }
    void CheckSetIDEvent() override {}
    // The search goes by this name when it chooses which id to hand over: the goods of the found
    // row, the row itself or nothing.
    QString GetElementClassName() override { return ClassName; }
    qint64 GetMultiSelectIDCount() override { return 0; }
    QString GetMultiSelectID(qint64) override { return {}; }
    QString GetFilterString() override { return {}; }
    void SetFilterString(const QString &) override {}
    QString ClassName;
    QStringList IDs;
};

// The counterpart for document lists. Its interface has no element class name, and it receives the
// id of the found row itself.
class TFakeDocOwner : public QWidget, public IDocControlInterface
{
public:
    QString GetID() override { return IDs.value(IDs.size() - 1); }
    void SetID(const QString &Value) override { IDs << Value; }
    qint64 GetIDInt() override { return GetID().toLongLong(); }
    void Open() override {}
    bool FindRec(const QString &) override { return true; }
    void CheckSetIDEvent() override {}
    QStringList IDs;
};

// One search: set fills the criteria of a fresh window, found holds the ids that the search must
// return, and what names the case in a failure.
struct Criteria
{
    const char *what;
    std::function<void(Form *)> set;
    QSet<qint64> found;
};

}  // namespace

class SearchInBadSeriesTest : public BadSeriesTest
{
protected:
    // The window goes first, while the fixture still stands, and the base class cleans up last.
    // The hook and the two commands are shared by the whole program, so they are taken back here;
    // otherwise what one test installs would still be in place for the next.
    void TearDown() override
    {
        delete Form::Instance();
        TGoodsBookHooks::FindInBadSeries = {};
        UnregisterFrameCommand(QStringLiteral("ActionFindBadSeria"));
        UnregisterFrameCommand(QStringLiteral("ActionSpravLabLetter"));
        BadSeriesTest::TearDown();
    }
    // A new window for each case keeps the criteria of one from narrowing the next. The
    // exact-match box is the exception, since its state is remembered between windows; that is why
    // the cases with a series to find set it themselves, both on and off.
    void runCases(const QList<Criteria> &cases)
    {
        for (const Criteria &c : cases) {
            Form *f = freshForm();
            c.set(f);
            f->ActionFindExecute();
            EXPECT_EQ(resultIds(f), c.found) << c.what;
        }
    }
};

class SearchWithNormalizeFunctionTest : public SearchInBadSeriesTest
{
protected:
    // Changes just the database; the window and the way of running cases stay those of the parent
    // class, so both forms of normalisation meet the same code.
    void prepareDatabase(kw::fb::Database &db) override { useNormalizeFunction(db); }
};

TEST_F(SearchInBadSeriesTest, EachCriterionFindsItsSeries)
{
    // The whole registry of the fixture. A blank series has to return all of it, since spaces
    // alone are no criterion.
    const QSet<qint64> all{801, 802, 803, 804, 805};
    // Goods are given by their own id but searched through the exchange-wide one. Goods 403
    // therefore find both rows of their group, and 406, which has no such id, finds nothing rather
    // than everything. The two period cases split the five rows between 31 January and 1 February
    // with none lost or found twice. The texts with quotes must be matched as plain characters and
    // must not break the query.
    runCases({
        {"exact series", [](Form *f) {
             f->EditSeria->setText(QStringLiteral("ab123"));
             f->CheckSeriaEqual->setChecked(true);
         }, {801}},
        {"containing series", [](Form *f) {
             // The hyphen does not count: ab-123 finds the same rows as ab123 when the box is off.
             f->EditSeria->setText(QStringLiteral("ab-123"));
             f->CheckSeriaEqual->setChecked(false);
         }, {801, 802}},
        {"another rule's series", [](Form *f) {
             // Finds nothing here, yet the same text finds 801 in the database that keeps digits
             // only, so this case tells the two rules apart.
             f->EditSeria->setText(QStringLiteral("ZZ-123"));
             f->CheckSeriaEqual->setChecked(true);
         }, {}},
        {"blank series", [](Form *f) { f->EditSeria->setText(QStringLiteral("   ")); }, all},
        {"goods of a bad-series group", [](Form *f) { f->SetNNThis(QStringLiteral("403")); }, {803, 804}},
        {"goods outside groups", [](Form *f) { f->SetNNThis(QStringLiteral("402")); }, {802}},
        {"goods without an exchange-wide row", [](Form *f) { f->SetNNThis(QStringLiteral("406")); }, {}},
        {"typed goods name with a quote", [](Form *f) { f->EditTovar->setText(QStringLiteral("о'лайн")); }, {805}},
        {"typed exchange-wide goods name", [](Form *f) { f->EditTovar->setText(QStringLiteral("ампи")); }, {804}},
        {"picked producer", [](Form *f) { f->SetProducerThis(21); }, {801}},
        {"typed producer with a quote", [](Form *f) { f->EditProducer->setText(QStringLiteral("Д'Артаньян")); },
         {802}},
        {"packer with a quote", [](Form *f) { f->EditUpak->setText(QStringLiteral("о'нил")); }, {801}},
        {"reason", [](Form *f) { f->EditParamName->setText(QStringLiteral("ОПИСАНИЮ")); }, {801}},
        {"rejecting letter", [](Form *f) { GetElement(f->EditLabLetter)->SetID(QStringLiteral("702")); },
         {803, 804, 805}},
        {"repealing letter", [](Form *f) { GetElement(f->EditLabLetterRepeal)->SetID(QStringLiteral("704")); },
         {804}},
        {"period from", [](Form *f) { f->EditMinbreakdate->SetDate(QDate(2024, 2, 1)); }, {803, 804, 805}},
        {"period to", [](Form *f) { f->EditMaxbreakDate->SetDate(QDate(2024, 1, 31)); }, {801, 802}},
        {"quote and wildcard in one text", [](Form *f) { f->EditTovar->setText(QStringLiteral("'%")); }, {805}},
    });
}

TEST_F(SearchWithNormalizeFunctionTest, TheFunctionFormNormalisesTheTypedSeries)
{
    // This database keeps only the digits of a series.
    runCases({
        {"exact series", [](Form *f) {
             // ZZ-123 is reduced to 123, which equals the normalised series of 801. The series of
             // 802 contains these digits but is longer, so an exact match leaves it out.
             f->EditSeria->setText(QStringLiteral("ZZ-123"));
             f->CheckSeriaEqual->setChecked(true);
         }, {801}},
        {"containing series", [](Form *f) {
             // x123 is reduced to 123 as well, and as a part it fits both 801 and 802.
             f->EditSeria->setText(QStringLiteral("x123"));
             f->CheckSeriaEqual->setChecked(false);
         }, {801, 802}},
    });
}

TEST_F(SearchInBadSeriesTest, GoodsAndProducerAreReadAsExchangeWideIds)
{
    Form *f = freshForm();
    // An empty text means that no goods are chosen. This differs from "0" further down, which
    // means goods were chosen that have no exchange-wide id.
    EXPECT_EQ(f->NNThis(), QString());
    EXPECT_EQ(f->ProducerThis(), 0);
    f->SetNNThis(QStringLiteral("403"));
    // SetNNThis and NNThis are not a plain pair: the setter takes the own id, 403, and the getter
    // returns the exchange-wide one, 103.
    EXPECT_EQ(f->NNThis(), QStringLiteral("103"));
    EXPECT_EQ(f->EditTovar->text(), QStringLiteral("Амоксициллин свой"));
    f->SetNNThis(QStringLiteral("406"));
    EXPECT_EQ(f->NNThis(), QStringLiteral("0"));
    f->ActionFindExecute();
    // The search for goods without an exchange-wide id still runs and leaves a text in the status
    // label.
    EXPECT_FALSE(f->LabStatus->text().isEmpty());

    f->SetProducerThis(21);
    // The producer is translated in the same way, 21 to 221, but here a missing counterpart and no
    // choice both read as 0. The country label has to be emptied along with it, or it would still
    // show that of the previous producer.
    EXPECT_EQ(f->ProducerThis(), 221);
    EXPECT_EQ(f->LabCountryThis->text(), QStringLiteral("Германия"));
    f->SetProducerThis(22);
    EXPECT_EQ(f->ProducerThis(), 0);
    EXPECT_EQ(f->LabCountryThis->text(), QString());
    f->SetProducerThis(0);
    EXPECT_EQ(f->EditProducer->text(), QString());
}

TEST_F(SearchInBadSeriesTest, OneWindowWhoseOwnerCallsChange)
{
    EXPECT_EQ(Form::Instance(), nullptr);
    // With the first argument false a call only updates an existing window; none exists here, so
    // nothing is created.
    SearchInBadSeries(false, true, QStringLiteral("402"), QStringLiteral("ab"), 21);
    EXPECT_EQ(Form::Instance(), nullptr);

    TFakeRefOwner goodsList(QStringLiteral("TSpravElementTovarWHS"));
    Form *f = GetSearchInBadSeriesForm(&goodsList);
    EXPECT_EQ(GetSearchInBadSeriesForm(nullptr), f);
    // A null owner is replaced by the application object, so a call without an owner also releases
    // the previous one.
    EXPECT_EQ(f->ProxyOwner.data(), qApp);
    // Fetching the window does not show it; that is left to the caller.
    EXPECT_FALSE(f->isVisible());
    EXPECT_EQ(GetSearchInBadSeriesForm(&goodsList), f);
    EXPECT_EQ(f->ProxyOwner.data(), &goodsList);

    // Closing frees it; the next call makes a new one.
    QPointer<Form> gone = f;
    f->show();
    f->ActionExit->trigger();
    // The window is freed through a deferred delete, which waits for an event loop. The test runs
    // none, so the pending deletes are carried out by hand before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull());
    EXPECT_EQ(Form::Instance(), nullptr);
}

TEST_F(SearchInBadSeriesTest, CallersReplaceOnlyTheCriteriaInUseUnlessTheyInsist)
{
    // Both arguments true: the window is created and shown, the goods are filled in though no
    // criterion was in use, and the search runs at once.
    SearchInBadSeries(true, true, QStringLiteral("402"), QString(), 0);
    Form *f = Form::Instance();
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->isVisible());
    EXPECT_EQ(resultIds(f), QSet<qint64>{802});

    // The user searches by series only: the caller's goods and producer stay out.
    Form *g = freshForm();
    g->EditSeria->setText(QStringLiteral("K-77"));
    // The series field is in use and takes the caller's value, K-77 giving way to ab-123. Goods
    // and producer are empty in the window and therefore stay so.
    SearchInBadSeries(false, false, QStringLiteral("401"), QStringLiteral("ab-123"), 21);
    EXPECT_EQ(g->EditSeria->text(), QStringLiteral("ab-123"));
    EXPECT_EQ(g->NNThis(), QString());
    EXPECT_EQ(g->ProducerThis(), 0);
    EXPECT_EQ(resultIds(g), (QSet<qint64>{801, 802}));

    // Once the user searches by goods, the caller's goods follow.
    g->SetNNThis(QStringLiteral("402"));
    SearchInBadSeries(false, false, QStringLiteral("401"), QString(), 0);
    // The window searched by goods 402, so the caller's 401 replaces it and reads back as the
    // exchange-wide 101.
    EXPECT_EQ(g->NNThis(), QStringLiteral("101"));
    EXPECT_EQ(resultIds(g), QSet<qint64>{801});
}

TEST_F(SearchInBadSeriesTest, RowsAreHandedToTheWindowThatOpenedTheSearch)
{
    struct Case
    {
        const char *what;
        QString elementClass;  // empty: a document list
        QStringList received;
    };
    // Goods 402 match the single row 802. A goods list receives the goods id 402, the registry's
    // own book and a document list receive the row id 802, and a book of another kind gets
    // nothing.
    const Case cases[] = {
        {"goods list", QStringLiteral("TSpravElementTovarWHS"), {QStringLiteral("402")}},
        {"goods list of the exchange", QStringLiteral("TSpravElementTovar"), {QStringLiteral("402")}},
        {"bad-series book", QStringLiteral("TSpravElementBadSeries"), {QStringLiteral("802")}},
        {"another book", QStringLiteral("TSpravElementCountryWHS"), {}},
        {"document list", QString(), {QStringLiteral("802")}},
    };
    for (const Case &c : cases) {
        TFakeRefOwner ref(c.elementClass);
        TFakeDocOwner doc;
        // The two fakes are unrelated pointer types, so one side needs the cast for the
        // conditional to have a common type.
        QObject *owner = c.elementClass.isEmpty() ? static_cast<QObject *>(&doc) : &ref;
        Form *f = freshForm(owner);
        f->SetNNThis(QStringLiteral("402"));
        f->ActionFindExecute();
        EXPECT_EQ(c.elementClass.isEmpty() ? doc.IDs : ref.IDs, c.received) << c.what;
        // The window goes before the fakes of this round, which end with the loop body and which
        // it still refers to.
        delete f;
    }
    // Every move in the result is handed on.
    TFakeDocOwner doc;
    Form *g = freshForm(&doc);
    g->SetNNThis(QStringLiteral("403"));
    g->ActionFindExecute();
    ASSERT_EQ(resultIds(g), (QSet<qint64>{803, 804}));
    g->Query->First();
    g->Query->Next();
    // One id on opening the result, one from First, although the cursor was already there, and one
    // from Next. Entries 1 and 2 are therefore different rows.
    ASSERT_EQ(doc.IDs.size(), 3);
    EXPECT_NE(doc.IDs[1], doc.IDs[2]);
    EXPECT_EQ(doc.IDs.last(), g->Query->FieldByName(QStringLiteral("ID")).AsString());
    delete g;

    // Opened from the main window: nobody to hand rows to.
    Form *f = freshForm(nullptr);
    f->SetNNThis(QStringLiteral("402"));
    f->ActionFindExecute();
    EXPECT_EQ(resultIds(f), QSet<qint64>{802});
}

TEST_F(SearchInBadSeriesTest, ChoosingGoodsOrExactMatchRerunsAnOpenSearch)
{
    Form *f = freshForm();
    f->SetNNThis(QStringLiteral("402"));
    // Choosing goods does not start the first search; the later steps rerun it only because a
    // result is already open.
    EXPECT_FALSE(f->Query->Active());
    f->ActionFindExecute();
    EXPECT_EQ(resultIds(f), QSet<qint64>{802});
    f->TovarElement->SetID(QStringLiteral("401"));
    EXPECT_EQ(resultIds(f), QSet<qint64>{801});

    f->TovarElement->SetID(QString());
    // The name in the edit is a criterion of its own, so it is cleared as well as the chosen goods
    // before searching by series alone.
    f->EditTovar->clear();
    f->EditSeria->setText(QStringLiteral("ab123"));
    f->ActionFindExecute();
    EXPECT_EQ(resultIds(f), (QSet<qint64>{801, 802}));
    // Ticking the box repeats the search without a further call and narrows the result from two
    // rows to the exact one.
    f->CheckSeriaEqual->setChecked(true);
    EXPECT_EQ(resultIds(f), QSet<qint64>{801});

    // The exact-match choice is remembered for the next window.
    delete f;
    EXPECT_TRUE(freshForm()->CheckSeriaEqual->isChecked());
    // freshForm deletes this window, which stores the cleared box; the next one must then come up
    // without the tick.
    Form::Instance()->CheckSeriaEqual->setChecked(false);
    EXPECT_FALSE(freshForm()->CheckSeriaEqual->isChecked());
}

TEST_F(SearchInBadSeriesTest, MainWindowAndGoodsListOpenTheSearch)
{
    InstallDocuments();
    ASSERT_TRUE(RunFrameCommand(QStringLiteral("ActionFindBadSeria")));
    Form *f = Form::Instance();
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->isVisible());
    EXPECT_EQ(f->ProxyOwner.data(), qApp);

    TFakeRefOwner goodsList(QStringLiteral("TSpravElementTovarWHS"));
    ASSERT_TRUE(TGoodsBookHooks::FindInBadSeries);
    // The owner has to be in place before the search runs, because the first row found is handed
    // over at once: the goods list already holds 403 when this call returns.
    TGoodsBookHooks::FindInBadSeries(&goodsList, QStringLiteral("403"));
    EXPECT_EQ(Form::Instance(), f);
    EXPECT_EQ(f->ProxyOwner.data(), &goodsList);
    EXPECT_EQ(resultIds(f), (QSet<qint64>{803, 804}));
    EXPECT_EQ(goodsList.IDs.value(0), QStringLiteral("403"));

    ASSERT_TRUE(RunFrameCommand(QStringLiteral("ActionSpravLabLetter")));
    bool letters = false;
    // The command returns no window, so the letters window is looked for among the visible
    // top-level ones.
    for (QWidget *w : QApplication::topLevelWidgets())
        letters = letters || (qobject_cast<TSpravLabLetterForm *>(w) && w->isVisible());
    EXPECT_TRUE(letters);
}

TEST_F(SearchInBadSeriesTest, ReturnShowsTheCallerAndTheWindowGoesWithTheMainWindow)
{
    auto *main = new QWidget;
    kw::widgets::setMainForm(main);
    TFakeDocOwner list;
    Form *f = freshForm(&list);
    QPointer<Form> alive = f;
    // The search is a child of the main window, which ties their lifetimes together, but it stays
    // a separate window on the screen.
    EXPECT_EQ(f->parentWidget(), main);
    EXPECT_TRUE(f->isWindow());

    // "Возврат" brings the calling list back; with the application as the caller it does nothing.
    EXPECT_FALSE(list.isVisible());
    f->ActionReturn->trigger();
    EXPECT_TRUE(list.isVisible());
    list.hide();
    // Changes only the caller to the application; the window and its state remain.
    GetSearchInBadSeriesForm(nullptr);
    f->ActionReturn->trigger();
    EXPECT_FALSE(list.isVisible());

    // "Выбор" (Enter) searches from the criteria and returns from the result.
    GetSearchInBadSeriesForm(&list);
    main->show();
    f->show();
    // "Выбор" behaves differently depending on where the focus is, and focus needs a shown and
    // active window, hence these steps before setFocus.
    QApplication::setActiveWindow(f);
    f->SetNNThis(QStringLiteral("402"));
    f->EditSeria->setFocus();
    f->ActionSelect->trigger();
    EXPECT_EQ(resultIds(f), QSet<qint64>{802});
    // The search moves the focus to the grid, which is why the same command returns to the list
    // the second time.
    EXPECT_TRUE(f->Grid->hasFocus());
    EXPECT_FALSE(list.isVisible());
    f->ActionSelect->trigger();
    EXPECT_TRUE(list.isVisible());

    // The program's main window takes the search with it when it goes.
    delete main;
    EXPECT_TRUE(alive.isNull());
    EXPECT_EQ(Form::Instance(), nullptr);
    // The main form set above has been deleted, so the pointer is reset before other tests can use
    // it.
    kw::widgets::setMainForm(nullptr);
}
