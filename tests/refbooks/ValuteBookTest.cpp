// The currencies book: currencies with their dated rates beside them, the
// routing of add, change and delete to the rates, the rate window's input
// and the stored height of the rates grid.

#include "ExchangeBooksFixture.h"

#include "app/tmIniUnit.h"
#include "grids/kwDBGrid.h"
#include "platform/rtl/DateTime.h"
#include "platform/widgets/NullableDateEdit.h"
#include "refbooks/tmValuteUnit.h"

#include <QAction>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSplitter>
#include <gtest/gtest.h>

using namespace booktest;
using kw::Variant;
using kw::widgets::pushModalAnswer;

namespace {

// Seeds currencies and dated rates by SQL, then works in a window whose two grids share one set of
// actions. The grid with the focus decides whether add, change and delete reach the currency or
// its rate, so tests about rates call focusRates before they trigger anything. The rates table
// shows the rates of the current currency.
class ValuteBookTest : public ExchangeBooksTest
{
protected:
    qint64 addCurrency(const QString &name)
    {
        return insertId(QStringLiteral("insert into valuta (name) values (?)"), {Variant(name)});
    }
    // Ties the rate to its currency through id_valuta. The date is turned into the library's own
    // date type before it is bound.
    qint64 addRate(qint64 currency, double rate, const QDate &date)
    {
        return insertId(QStringLiteral("insert into valuta_rate (id_valuta, rate, firstdate) values (?, ?, ?)"),
                        {Variant(currency), Variant(rate), Variant(kw::TDateTime::fromQDate(date))});
    }
    // Counts in the database and not in the grid, so a test can tell what was stored from what is
    // shown.
    qint64 rates(qint64 currency)
    {
        return count(QStringLiteral("select count(*) from valuta_rate where id_valuta = ?"), {Variant(currency)});
    }
    // The rates grid becomes the window's active control.
    static void focusRates(TSpravValuteForm *f)
    {
        // Qt gives the keyboard focus only to a widget of the active window, so the window is
        // activated first. A failing ASSERT here leaves this helper only, and the calling test
        // goes on.
        QApplication::setActiveWindow(f);
        f->GridDetail->setFocus();
        ASSERT_TRUE(f->RatesActive());
    }
};

// The fifth decimal is rounded, so 0.123456 becomes 0,12346, while 91.25 is not padded and 1 loses
// its separator. The separator shown is the comma.
TEST(ValuteRateText, RatesShowWithFiveDecimalsAtMostAndNoTrailingZeros)
{
    const struct
    {
        double rate;
        const char *shown;
    } cases[] = {{0, "0"}, {1, "1"}, {91.25, "91,25"}, {0.123456, "0,12346"}, {89.6871, "89,6871"}, {-2.5, "-2,5"}};
    for (const auto &c : cases)
        EXPECT_EQ(TEditValuteRateForm::RateText(c.rate), QString::fromLatin1(c.shown)) << c.rate;
}

// Comma and point give the same number and spaces around it are ignored. Anything else raises
// EConvertError instead of yielding some default rate.
TEST(ValuteRateText, TypedRatesTakeEitherSeparatorAndRefuseText)
{
    EXPECT_DOUBLE_EQ(TEditValuteRateForm::ParseRate(QStringLiteral("91,25")), 91.25);
    EXPECT_DOUBLE_EQ(TEditValuteRateForm::ParseRate(QStringLiteral(" 91.25 ")), 91.25);
    EXPECT_DOUBLE_EQ(TEditValuteRateForm::ParseRate(QStringLiteral("7")), 7);
    // 1e999 is well formed but beyond the range of a double, about 1.8e308, and must be refused,
    // not taken as infinity. The text is read as UTF-8 because one case ends in a Cyrillic letter.
    for (const char *bad : {"", "abc", "1,2,3", "12р", "1e999"})
        EXPECT_THROW(TEditValuteRateForm::ParseRate(QString::fromUtf8(bad)), kw::EConvertError) << bad;
}

// With no rate to edit, the change command acts as an add. The rates table is open but empty,
// which is the state that leads there.
TEST_F(ValuteBookTest, ChangeOnACurrencyWithoutRatesOpensTheNewRateWindow)
{
    const qint64 usd = addCurrency(QStringLiteral("Доллар"));
    auto *f = openList<TSpravValuteForm>();
    EXPECT_EQ(f->windowTitle(), QStringLiteral("Справочник валют"));
    ASSERT_TRUE(f->TableDetail->Active());
    EXPECT_TRUE(f->TableDetail->IsEmpty());
    focusRates(f);

    bool shown = false;
    pushModalAnswer(answer<TEditValuteRateForm>([&](TEditValuteRateForm *w) {
        shown = true;
        // A new rate starts cleared: rate 0 and no date.
        EXPECT_EQ(w->EditRate->text(), QStringLiteral("0"));
        EXPECT_TRUE(w->EditDate->IsNull());
        EXPECT_EQ(w->EditDate->text().trimmed(), QString());
        w->EditRate->setText(QStringLiteral("91,5"));
        w->EditDate->SetDate(QDate(2026, 12, 1));
        w->done(mrOk);
    }));
    f->ActionUpdate->trigger();
    ASSERT_TRUE(shown);
    // The test never names the currency in the window, yet the count filters by it, so the new
    // rate took the id of the current currency.
    EXPECT_EQ(rates(usd), 1);
    EXPECT_DOUBLE_EQ(dbValue(QStringLiteral("select rate from valuta_rate where id_valuta = ?"), {Variant(usd)})
                         .toDouble(),
                     91.5);
    EXPECT_EQ(dbValue(QStringLiteral("select firstdate from valuta_rate where id_valuta = ?"), {Variant(usd)})
                  .toDateTime()
                  .toQDate(),
              QDate(2026, 12, 1));
    // The list shows the new rate.
    EXPECT_EQ(column(f->TableDetail, "RATE"), QStringList{QStringLiteral("91,5")});
}

// The queued answers run in order: the window with a word for a rate, the message, then the window
// again with the word still in place for correction.
TEST_F(ValuteBookTest, ARateThatIsNoNumberIsRefusedAndTheWindowReopensWithTheInput)
{
    const qint64 usd = addCurrency(QStringLiteral("Доллар"));
    auto *f = openList<TSpravValuteForm>();
    focusRates(f);
    QStringList shown;
    pushModalAnswer(answer<TEditValuteRateForm>([](TEditValuteRateForm *w) {
        w->EditRate->setText(QStringLiteral("девяносто"));
        w->done(mrOk);
    }));
    pushModalAnswer(message(&shown));
    pushModalAnswer(answer<TEditValuteRateForm>([](TEditValuteRateForm *w) {
        EXPECT_EQ(w->EditRate->text(), QStringLiteral("девяносто"));
        // A point is taken as the separator; no date stays Null.
        w->EditRate->setText(QStringLiteral("1.25"));
        w->done(mrOk);
    }));
    f->ActionAdd->trigger();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].contains(QStringLiteral("девяносто"))) << shown[0].toStdString();
    // One row only, so the refused attempt left nothing behind.
    EXPECT_EQ(rates(usd), 1);
    EXPECT_DOUBLE_EQ(dbValue(QStringLiteral("select rate from valuta_rate where id_valuta = ?"), {Variant(usd)})
                         .toDouble(),
                     1.25);
    EXPECT_TRUE(
        dbValue(QStringLiteral("select firstdate from valuta_rate where id_valuta = ?"), {Variant(usd)}).isNull());
}

// With no currency there is nothing for a rate to belong to, so all three commands must return
// without a window or a row.
TEST_F(ValuteBookTest, AddingARateToAnEmptyCurrencyListDoesNothing)
{
    auto *f = openList<TSpravValuteForm>();
    ASSERT_TRUE(f->Table->IsEmpty());
    focusRates(f);
    // The fixture fails the test on any window.
    f->ActionAdd->trigger();
    f->ActionUpdate->trigger();
    f->ActionDelete->trigger();
    // Counted over the whole table, since there is no currency id to filter by.
    EXPECT_EQ(count(QStringLiteral("select count(*) from valuta_rate")), 0);
}

// No answer is queued for the delete, so a question window would fail the test.
TEST_F(ValuteBookTest, ARateIsDeletedWithoutAQuestionAndTheRatesFollowTheCurrency)
{
    const qint64 usd = addCurrency(QStringLiteral("Доллар"));
    const qint64 eur = addCurrency(QStringLiteral("Евро"));
    addRate(usd, 90, QDate(2026, 11, 1));
    const qint64 second = addRate(usd, 91, QDate(2026, 12, 1));
    addRate(eur, 98, QDate(2026, 12, 1));
    auto *f = openList<TSpravValuteForm>();
    ASSERT_TRUE(f->Table->Locate(QStringLiteral("ID"), Variant(eur)));
    // Moving the currency is enough to switch the rates: the euro shows its single 98 and neither
    // of the dollar's rates.
    EXPECT_EQ(column(f->TableDetail, "RATE"), QStringList{QStringLiteral("98")});
    ASSERT_TRUE(f->Table->Locate(QStringLiteral("ID"), Variant(usd)));
    EXPECT_EQ(f->TableDetail->RecordCount(), 2);

    ASSERT_TRUE(f->TableDetail->Locate(QStringLiteral("ID"), Variant(second)));
    // The focus makes the delete hit the rate; the currency is also a current record at this
    // moment, and the last check shows that it survived.
    focusRates(f);
    f->ActionDelete->trigger();
    EXPECT_EQ(rates(usd), 1);
    EXPECT_EQ(count(QStringLiteral("select count(*) from valuta_rate where id = ?"), {Variant(second)}), 0);
    EXPECT_EQ(column(f->TableDetail, "RATE"), QStringList{QStringLiteral("90")});
    // The currency itself stays.
    EXPECT_EQ(count(QStringLiteral("select count(*) from valuta")), 2);
}

// Choosing the currency that is already current must not cost the user their place among its
// rates. Of the two rates the test stands on the later one and compares ids, so a jump to the
// other would show.
TEST_F(ValuteBookTest, TheCurrentRateStaysWhileTheCurrencyStays)
{
    const qint64 usd = addCurrency(QStringLiteral("Доллар"));
    addRate(usd, 90, QDate(2026, 11, 1));
    const qint64 second = addRate(usd, 91, QDate(2026, 12, 1));
    auto *f = openList<TSpravValuteForm>();
    ASSERT_TRUE(f->TableDetail->Locate(QStringLiteral("ID"), Variant(second)));
    // Choosing the same currency again (as a pick does) keeps the rate the user stands on.
    f->SetID(QString::number(usd));
    ASSERT_TRUE(f->Table->Locate(QStringLiteral("ID"), Variant(usd)));
    EXPECT_EQ(f->TableDetail->FieldByName(QStringLiteral("ID")).AsLargeInt(), second);
}

// The same command that adds a rate to a currency without any edits in place here: the count stays
// at 2 and the row keeps its id.
TEST_F(ValuteBookTest, ChangeOnARateEditsThatRate)
{
    const qint64 usd = addCurrency(QStringLiteral("Доллар"));
    addRate(usd, 90, QDate(2026, 11, 1));
    const qint64 second = addRate(usd, 91.123456, QDate(2026, 12, 1));
    auto *f = openList<TSpravValuteForm>();
    ASSERT_TRUE(f->TableDetail->Locate(QStringLiteral("ID"), Variant(second)));
    focusRates(f);
    pushModalAnswer(answer<TEditValuteRateForm>([](TEditValuteRateForm *w) {
        // The stored 91.123456 is shown rounded to five decimals, as RateText does.
        EXPECT_EQ(w->EditRate->text(), QStringLiteral("91,12346"));
        EXPECT_EQ(w->EditDate->Date(), QDate(2026, 12, 1));
        w->EditRate->setText(QStringLiteral("92"));
        // Clearing the date has to reach the database as Null, replacing the date that was stored.
        w->EditDate->Clear();
        w->done(mrOk);
    }));
    f->ActionUpdate->trigger();
    EXPECT_DOUBLE_EQ(dbValue(QStringLiteral("select rate from valuta_rate where id = ?"), {Variant(second)}).toDouble(),
                     92);
    EXPECT_TRUE(dbValue(QStringLiteral("select firstdate from valuta_rate where id = ?"), {Variant(second)}).isNull());
    EXPECT_EQ(rates(usd), 2);
    // After saving, the list still stands on the edited rate.
    EXPECT_EQ(f->TableDetail->FieldByName(QStringLiteral("ID")).AsLargeInt(), second);
}

// The add action that opens the rate window in the tests above opens the currency window here,
// because the other grid has the focus.
TEST_F(ValuteBookTest, WithTheCurrenciesActiveTheCommandsActOnCurrencies)
{
    auto *f = openList<TSpravValuteForm>();
    QApplication::setActiveWindow(f);
    f->Grid->setFocus();
    ASSERT_FALSE(f->RatesActive());
    pushModalAnswer(answer<TEditValuteForm>([](TEditValuteForm *w) {
        EXPECT_EQ(w->windowTitle(), QStringLiteral("Валюта"));
        EXPECT_GT(w->EditName->maxLength(), 0);
        // A QLineEdit allows 32767 characters by default, so a limit below 1000 shows that the
        // window set one itself.
        EXPECT_LT(w->EditName->maxLength(), 1000);
        w->EditName->setText(QStringLiteral("Юань"));
        w->EditSmallName->setText(QStringLiteral("CNY"));
        w->done(mrOk);
    }));
    f->ActionAdd->trigger();
    const Variant id = dbValue(QStringLiteral("select id from valuta where name = 'Юань'"));
    ASSERT_FALSE(id.isNull());
    // An empty comment is stored as Null, not as an empty text.
    EXPECT_TRUE(dbValue(QStringLiteral("select comment from valuta where id = ?"), {id}).isNull());
    EXPECT_EQ(dbValue(QStringLiteral("select smallname from valuta where id = ?"), {id}).toString(),
              QStringLiteral("CNY"));
    EXPECT_EQ(f->Table->FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("Юань"));
    // The new currency's rates are shown (none yet).
    EXPECT_TRUE(f->TableDetail->Active());
    EXPECT_TRUE(f->TableDetail->IsEmpty());
}

// Joining keeps the first id and removes the second: one rate of each currency makes two rates
// under the id that stays.
TEST_F(ValuteBookTest, JoiningCurrenciesMovesTheRatesAndEqualIdsChangeNothing)
{
    const qint64 usd = addCurrency(QStringLiteral("Доллар"));
    const qint64 dup = addCurrency(QStringLiteral("Доллар США"));
    addRate(usd, 90, QDate(2026, 11, 1));
    addRate(dup, 91, QDate(2026, 12, 1));
    // Equal ids are the dangerous case: moving the rates and then deleting the old id would remove
    // the very currency that should stay. Both currencies and the rate must still be there
    // afterwards.
    exec(QStringLiteral("execute procedure change_id_valuta ?, ?"), {Variant(usd), Variant(usd)});
    EXPECT_EQ(count(QStringLiteral("select count(*) from valuta")), 2);
    EXPECT_EQ(rates(usd), 1);

    TSpravElementValute element;
    element.JoinIDs(QString::number(usd), QString::number(dup));
    EXPECT_EQ(count(QStringLiteral("select count(*) from valuta where id = ?"), {Variant(dup)}), 0);
    EXPECT_EQ(rates(usd), 2);
}

// Goes through the stored height twice: a 5 from the settings is raised to 20 on opening, then a
// height of 137 is saved and comes back in a new window.
TEST_F(ValuteBookTest, TheRatesGridKeepsItsHeightAndIsAtLeastTwentyHigh)
{
    addCurrency(QStringLiteral("Доллар"));
    const QString section = QStringLiteral("TSpravValuteForm");
    AppIniFile()->WriteInteger(section, QStringLiteral("splitter"), 5);
    {
        auto *f = openList<TSpravValuteForm>();
        f->resize(700, 500);
        // Sizes are settled while events are processed, so they are read only after this.
        QCoreApplication::processEvents();
        EXPECT_EQ(f->Splitter->sizes().value(1), 20);
        f->Splitter->setSizes({300, 137});
        QCoreApplication::processEvents();
        ASSERT_EQ(f->GridDetail->height(), 137);
        // The window has to be gone before the setting is read below; the test expects the height
        // to be stored by then.
        delete f;
    }
    EXPECT_EQ(AppIniFile()->ReadInteger(section, QStringLiteral("splitter"), 0), 137);
    auto *f = openList<TSpravValuteForm>();
    f->resize(700, 500);
    QCoreApplication::processEvents();
    EXPECT_EQ(f->Splitter->sizes().value(1), 137);
}

}  // namespace
