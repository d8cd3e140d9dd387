// The price list element: the headers' and rows' statements with their
// derived columns, the header editor's values (whom the list is for, the
// discount with its rounding, a discount change that replaces the header in
// one transaction) and the row editor's values.

#include "DocListsFixture.h"
#include "PriceListsFixture.h"

#include "core/kwVariants.h"
#include "documents/tmPricesWHSUnit.h"
#include "platform/fb/Database.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"
#include "platform/widgets/ComboEdit.h"
#include "refbooks/tmGroupOrgUnit.h"
#include "refbooks/tmSubscriberUnit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <gtest/gtest.h>

using kw::Variant;
using kw::widgets::pushModalAnswer;

namespace {

using doctest::DocListsTest;
using bstest::answer;
using bstest::message;

// Lets the case tables hold plain UTF-16 literals. fromUtf16 without a length reads up to the
// terminating zero, so u"" becomes an empty string.
QString priceText(const char16_t *s) { return QString::fromUtf16(s); }

class PriceListElementTest : public DocListsTest
{
protected:
    void prepareDatabase(kw::fb::Database &db) override { pricetest::fillPriceLists(db); }

    // One column of the headers' statement for a header.
    Variant headerColumn(const QString &column, qint64 id)
    {
        // The element's statement becomes a derived table, so the outer id and the asked column
        // are the statement's own result columns, derived ones included. The column name is pasted
        // in as text, while the id is bound as a parameter.
        TspravElementPriceWHS e;
        return dbValue(QStringLiteral("select ") + column + QStringLiteral(" from (") + e.SQLText() +
                           QStringLiteral(") where id = ?"),
                       {Variant(id)});
    }
    // One column of the rows' statement for a row (the statement as a list
    // runs it, the macro narrowed to the row).
    Variant rowColumn(const QString &column, qint64 id)
    {
        TspravElementPriceWHS e;
        QString sql = e.SQLTextDetail();
        // The server does not know the macro, so it must be gone before the query is prepared. The
        // replacement matches the macro letter for letter; if the element's text changes, it finds
        // nothing and the parameter below has no place to go. The alias a is the one the element's
        // statement uses.
        sql.replace(QStringLiteral("@@id_master%1=1@"), QStringLiteral("a.id = ?"));
        // A read-only transaction on the other connection. Read committed lets it see what has
        // been committed by the time the query runs.
        kw::fb::Transaction t(other.get(), {QStringLiteral("read"), QStringLiteral("read_committed")});
        kw::fb::Query q(other.get(), &t);
        q.setStartTransaction(true);
        q.setSQL(sql);
        q.setParams({Variant(id)});
        q.execQuery();
        // Taken before the query is closed. A missing row gives null just like an empty column, so
        // a caller that expects null cannot tell the two apart.
        const Variant v = q.eof() ? Variant::null() : q.value(column);
        q.close();
        t.commit();
        return v;
    }
    // Counts the headers of all lists. Tests take it before and after an operation to tell an
    // insert from an update or a replacement.
    qint64 headers() { return count(QStringLiteral("select count(*) from prices_header")); }
};

TEST_F(PriceListElementTest, HeadersNameWhomTheListIsForAndItsReadiness)
{
    struct Case
    {
        qint64 id;
        const char16_t *full;
        const char16_t *client;
        const char16_t *ready;
        qint64 rows;
    };
    // Covers the three ways a list is named. With neither client nor group it is the general one
    // and carries its own id, as with 50; a group's name stands in square brackets, as with 52; a
    // client's name stands as it is. The apostrophe in 51 must come through unharmed.
    const Case cases[] = {
        {50, u"< Общий > (код 50)", u"", u"Ок!", 1},
        {51, u"Аптека О'Нил", u"Аптека О'Нил", u"В обработке", 3},
        {52, u"[Сеть]", u"", u"Ок!", 0},
        {53, u"Аптека №1", u"Аптека №1", u"Ок!", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(headerColumn(QStringLiteral("Name_FULL"), c.id).toString(), priceText(c.full));
        // Lists for everyone or for a group have no client, so the comparison is made on text,
        // with an empty string expected.
        EXPECT_EQ(AsString(headerColumn(QStringLiteral("name_client"), c.id)), priceText(c.client));
        EXPECT_EQ(headerColumn(QStringLiteral("Can_Use_Name"), c.id).toString(), priceText(c.ready));
        EXPECT_EQ(headerColumn(QStringLiteral("count_detail"), c.id).toInt64(), c.rows);
    }
    // The group's own column has the bare name; the brackets belong to the full name alone.
    EXPECT_EQ(headerColumn(QStringLiteral("name_prices_groups"), 52).toString(), QStringLiteral("Сеть"));
}

TEST_F(PriceListElementTest, RowsCarryTheirMarkUpColumns)
{
    struct Case
    {
        qint64 id;
        double maxpriceFirst, procentFirst, ostat, priceRub;
    };
    // 511: price equal to the producer's price with VAT, mark-up cap 20 (+30 retail);
    // 512: goods without a cap; 513: 18.18 % over, 31.82 points left.
    const Case cases[] = {
        {511, 132.0, 0.0, 50.0, 220.0},
        {512, 50.0, 10.0, 0.0, 55.0},
        {513, 132.0, 18.18, 31.82, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_DOUBLE_EQ(rowColumn(QStringLiteral("maxprice_first"), c.id).toDouble(), c.maxpriceFirst);
        // EXPECT_DOUBLE_EQ allows for almost no difference, so 18.18 and 31.82 hold only if the
        // statement rounds to two decimals.
        EXPECT_DOUBLE_EQ(rowColumn(QStringLiteral("procent_first"), c.id).toDouble(), c.procentFirst);
        EXPECT_DOUBLE_EQ(rowColumn(QStringLiteral("maxprocent_ostat_GOODS"), c.id).toDouble(), c.ostat);
        EXPECT_DOUBLE_EQ(rowColumn(QStringLiteral("price_rub"), c.id).toDouble(), c.priceRub);
    }
    // Goods without a cap get 0 and not null here, while 511 gets the sum 20 + 30.
    EXPECT_EQ(rowColumn(QStringLiteral("maxprocent_rosn_GOODS"), 512).toInt64(), 0);
    EXPECT_EQ(rowColumn(QStringLiteral("maxprocent_rosn_GOODS"), 511).toInt64(), 50);
    EXPECT_DOUBLE_EQ(rowColumn(QStringLiteral("amount"), 511).toDouble(), 12.5);
    // The header's client is a subscriber.
    EXPECT_EQ(rowColumn(QStringLiteral("name_client"), 511).toString(), QStringLiteral("Аптека О'Нил"));
    EXPECT_EQ(rowColumn(QStringLiteral("name_valuta"), 513).toString(), QStringLiteral("Евро"));
    // Without a header filter the rows of every list are there.
    EXPECT_EQ(rowColumn(QStringLiteral("name_GOODS"), 501).toString(), QStringLiteral("Парацетамол"));
}

TEST_F(PriceListElementTest, NewHeaderStoresItsDiscountAndDeletesNothing)
{
    TspravElementPriceWHS e;
    EXPECT_TRUE(e.AllowDelete);
    const qint64 before = headers();
    // The lambda plays the user: it runs while InsertDialog waits for the editor, so it has to be
    // queued first.
    pushModalAnswer(answer<TEditPriceHeaderWHSForm>([](TEditPriceHeaderWHSForm *f) {
        EXPECT_EQ(f->windowTitle(), QStringLiteral("Прайс-лист"));
        EXPECT_TRUE(f->RadioAll->isChecked());
        // A new list starts for everyone and with no discount, and without a discount there is
        // nothing to round.
        EXPECT_FALSE(f->ComboRounding->isEnabled());
        EXPECT_EQ(f->ComboRounding->count(), 11);
        EXPECT_EQ(f->EditCode->maxLength(), 50);
        // Picking a client moves the radio button by itself; no click is needed to say that the
        // list is for one client.
        f->AgentElement->SetID(QStringLiteral("31"));
        EXPECT_TRUE(f->RadioOne->isChecked());
        f->EditDiscount->setValue(3.5);
        EXPECT_TRUE(f->ComboRounding->isEnabled());
        EXPECT_TRUE(f->LabelRounding->isEnabled());
        // The index is what gets stored as the rounding, 9 in this case, so the order of the
        // combo's 11 entries is part of the data.
        f->ComboRounding->setCurrentIndex(9);
        f->EditCode->setText(QStringLiteral("NEW"));
        f->CheckCanUse->setChecked(true);
        f->done(mrOk);
    }));
    ASSERT_TRUE(e.InsertDialog());
    // Exactly one more header: the insert does not go through the replacement that a changed
    // discount sets off in an existing one.
    EXPECT_EQ(headers(), before + 1);
    const Variant id(e.ID());
    EXPECT_EQ(dbValue(QStringLiteral("select discount from prices_header where id = ?"), {id}).toDouble(), 3.5);
    EXPECT_EQ(dbValue(QStringLiteral("select rounding from prices_header where id = ?"), {id}).toInt64(), 9);
    EXPECT_EQ(dbValue(QStringLiteral("select id_client from prices_header where id = ?"), {id}).toInt64(), 31);
    // A list for one client leaves the group empty, and a parent that was not given is null rather
    // than 0.
    EXPECT_TRUE(dbValue(QStringLiteral("select id_prices_groups from prices_header where id = ?"), {id}).isNull());
    EXPECT_TRUE(dbValue(QStringLiteral("select id_parent_org from prices_header where id = ?"), {id}).isNull());
    EXPECT_EQ(dbValue(QStringLiteral("select can_use from prices_header where id = ?"), {id}).toInt64(), 1);
}

TEST_F(PriceListElementTest, DiscountOfZeroStoresNoRoundingAndEmptyCodeIsNull)
{
    TspravElementPriceWHS e;
    pushModalAnswer(answer<TEditPriceHeaderWHSForm>([](TEditPriceHeaderWHSForm *f) {
        f->GroupElement->SetID(QStringLiteral("61"));
        EXPECT_TRUE(f->RadioGroup->isChecked());
        // An index is chosen although the discount is still zero. The save must ignore it, which
        // the null rounding below shows.
        f->ComboRounding->setCurrentIndex(5);
        f->done(mrOk);
    }));
    ASSERT_TRUE(e.InsertDialog());
    const Variant id(e.ID());
    EXPECT_TRUE(dbValue(QStringLiteral("select rounding from prices_header where id = ?"), {id}).isNull());
    // An untouched code is stored as null, not as an empty string, while the discount next to it
    // is stored as a real zero.
    EXPECT_TRUE(dbValue(QStringLiteral("select code from prices_header where id = ?"), {id}).isNull());
    EXPECT_EQ(dbValue(QStringLiteral("select discount from prices_header where id = ?"), {id}).toDouble(), 0.0);
    EXPECT_EQ(dbValue(QStringLiteral("select id_prices_groups from prices_header where id = ?"), {id}).toInt64(), 61);
}

TEST_F(PriceListElementTest, EditorShowsTheStoredHeader)
{
    TspravElementPriceWHS e;
    // Header 53 has a client, a discount, a rounding, a parent and a code, so one row is enough to
    // check that the editor loads them all.
    e.SetID(QStringLiteral("53"));
    pushModalAnswer(answer<TEditPriceHeaderWHSForm>([](TEditPriceHeaderWHSForm *f) {
        EXPECT_EQ(f->AgentElement->ID(), QStringLiteral("31"));
        EXPECT_TRUE(f->RadioOne->isChecked());
        EXPECT_EQ(f->EditAgent->text(), QStringLiteral("Аптека №1"));
        EXPECT_DOUBLE_EQ(f->EditDiscount->value(), 2.0);
        EXPECT_EQ(f->ComboRounding->currentIndex(), 4);
        EXPECT_EQ(f->EditParent->text(), QStringLiteral("7"));
        EXPECT_EQ(f->EditCode->text(), QStringLiteral("P-53"));
        EXPECT_TRUE(f->CheckCanUse->isChecked());
        // "Для всех" clears both pickers.
        f->RadioAll->click();
        EXPECT_TRUE(f->AgentElement->ID().isEmpty());
        // Zero stands for no parent: the field becomes empty, and the save turns that into null.
        f->SetParentValue(0);
        EXPECT_TRUE(f->EditParent->text().isEmpty());
        f->done(mrOk);
    }));
    ASSERT_TRUE(e.UpdateDialog());
    // Same discount: the same row, now for everyone.
    EXPECT_EQ(e.ID(), QStringLiteral("53"));
    EXPECT_TRUE(dbValue(QStringLiteral("select id_client from prices_header where id = 53")).isNull());
    EXPECT_TRUE(dbValue(QStringLiteral("select id_parent_org from prices_header where id = 53")).isNull());
}

TEST_F(PriceListElementTest, DiscountChangeReplacesTheHeaderByANewOne)
{
    TspravElementPriceWHS e;
    e.SetID(QStringLiteral("53"));
    // Counted before the change, as the total is what tells a replacement from a plain insert.
    const qint64 before = headers();
    pushModalAnswer(answer<TEditPriceHeaderWHSForm>([](TEditPriceHeaderWHSForm *f) {
        f->EditDiscount->setValue(7);
        f->done(mrOk);
    }));
    ASSERT_TRUE(e.UpdateDialog());
    EXPECT_NE(e.ID(), QStringLiteral("53"));
    // The total stays the same because one header came and one went. The next check makes sure
    // that the one gone is 53.
    EXPECT_EQ(headers(), before);
    EXPECT_EQ(count(QStringLiteral("select count(*) from prices_header where id = 53")), 0);
    const Variant id(e.ID());
    // The new header must take over everything the user did not touch: code, client and rounding
    // are those of 53, and only the discount is new.
    EXPECT_EQ(dbValue(QStringLiteral("select discount from prices_header where id = ?"), {id}).toDouble(), 7.0);
    EXPECT_EQ(dbValue(QStringLiteral("select code from prices_header where id = ?"), {id}).toString(),
              QStringLiteral("P-53"));
    EXPECT_EQ(dbValue(QStringLiteral("select id_client from prices_header where id = ?"), {id}).toInt64(), 31);
    EXPECT_EQ(dbValue(QStringLiteral("select rounding from prices_header where id = ?"), {id}).toInt64(), 4);
}

// A failing insert or a header that still has rows: the old header stays
// with its id and the editor comes back with the database's message.
TEST_F(PriceListElementTest, FailedDiscountChangeKeepsTheOldHeader)
{
    struct Case
    {
        qint64 id;
        double discount;
        const char *error;
    };
    // The two cases fail at different steps. For 53 the database refuses to write a header with a
    // discount of 99. For 51 the three rows that refer to it stop the old header from being
    // deleted, so the new one must be undone as well.
    const Case cases[] = {
        {53, 99, "запись шапки не удалась"},
        {51, 8, "FK_PRICES_HEADER"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        TspravElementPriceWHS e;
        e.SetID(QString::number(c.id));
        // Read before the editor opens, to be compared with the database once the change has
        // failed.
        const double old = e.AsDouble(QStringLiteral("discount"));
        const qint64 before = headers();
        int shownAgain = 0;
        QStringList shown;
        // The three answers are used up in the order they are queued: the editor with the new
        // discount, the database's message, and the editor once more.
        pushModalAnswer(answer<TEditPriceHeaderWHSForm>([&](TEditPriceHeaderWHSForm *f) {
            f->EditDiscount->setValue(c.discount);
            f->done(mrOk);
        }));
        pushModalAnswer(message(&shown));
        pushModalAnswer(answer<TEditPriceHeaderWHSForm>([&](TEditPriceHeaderWHSForm *f) {
            ++shownAgain;
            // The editor that returns holds what the user typed and not the stored discount, so
            // nothing has to be entered again.
            EXPECT_DOUBLE_EQ(f->EditDiscount->value(), c.discount);
            f->done(mrCancel);
        }));
        EXPECT_FALSE(e.UpdateDialog());
        EXPECT_EQ(shownAgain, 1);
        ASSERT_EQ(shown.size(), 1);
        EXPECT_TRUE(shown[0].contains(QString::fromUtf8(c.error))) << shown[0].toStdString();
        // The element must not be left with the id of a header that was rolled back.
        EXPECT_EQ(e.ID(), QString::number(c.id));
        EXPECT_EQ(headers(), before);
        EXPECT_DOUBLE_EQ(
            dbValue(QStringLiteral("select discount from prices_header where id = ?"), {Variant(c.id)}).toDouble(),
            old);
    }
    // The rows of 51 neither moved to another header nor went away with the failed change.
    EXPECT_EQ(count(QStringLiteral("select count(*) from prices where id_prices_header = 51")), 3);
}

TEST_F(PriceListElementTest, RowEditorFillsTheProducerAndStoresEmptiesAsNull)
{
    TspravElementPriceWHS e;
    // The row editor does not ask for the header. The new row takes it from the element, so the id
    // has to be set before InsertDialogdetail.
    e.SetID(QStringLiteral("51"));
    pushModalAnswer(answer<TEditPriceWHSForm>([](TEditPriceWHSForm *f) {
        EXPECT_EQ(f->windowTitle(), QStringLiteral("Редактор прайс-листов"));
        QStringList nds;
        for (int i = 0; i < f->ComboNDS->count(); ++i)
            nds << f->ComboNDS->itemText(i);
        EXPECT_EQ(nds, (QStringList{QStringLiteral("0"), QStringLiteral("10"), QStringLiteral("20")}));
        EXPECT_DOUBLE_EQ(f->EditExRate->value(), 1.0);
        // Choosing the goods also brings in their producer, 21, without a pick of its own.
        f->GoodsElement->SetID(QStringLiteral("401"));
        EXPECT_EQ(f->ProducerElement->ID(), QStringLiteral("21"));
        f->EditPrice->setValue(120.5);
        f->EditPriceFirst->setValue(100);
        // The VAT rate is typed as text and stored as a number.
        f->ComboNDS->setEditText(QStringLiteral("10"));
        f->EditMinAmount->setValue(0);
        f->done(mrOk);
    }));
    ASSERT_TRUE(e.InsertDialogdetail());
    const Variant row(e.IDDetail());
    EXPECT_EQ(dbValue(QStringLiteral("select id_prices_header from prices where id = ?"), {row}).toInt64(), 51);
    EXPECT_EQ(dbValue(QStringLiteral("select id_producer from prices where id = ?"), {row}).toInt64(), 21);
    EXPECT_EQ(dbValue(QStringLiteral("select nds from prices where id = ?"), {row}).toInt64(), 10);
    EXPECT_DOUBLE_EQ(dbValue(QStringLiteral("select price from prices where id = ?"), {row}).toDouble(), 120.5);
    // A minimum of 0 means no minimum and becomes null, as do the empty code and the currency that
    // was not picked.
    EXPECT_TRUE(dbValue(QStringLiteral("select min_amount from prices where id = ?"), {row}).isNull());
    EXPECT_TRUE(dbValue(QStringLiteral("select code from prices where id = ?"), {row}).isNull());
    EXPECT_TRUE(dbValue(QStringLiteral("select id_valuta from prices where id = ?"), {row}).isNull());
}

TEST_F(PriceListElementTest, RowEditorShowsTheRowWithRateOneForZero)
{
    TspravElementPriceWHS e;
    e.SetID(QStringLiteral("51"));
    // Editing a row takes both ids: the header's, set above, and the row's.
    e.SetIDDetail(QStringLiteral("513"));
    pushModalAnswer(answer<TEditPriceWHSForm>([](TEditPriceWHSForm *f) {
        EXPECT_EQ(f->GoodsElement->ID(), QStringLiteral("401"));
        // The row's own producer wins over the goods' one.
        EXPECT_EQ(f->ProducerElement->ID(), QStringLiteral("22"));
        EXPECT_EQ(f->ValutaElement->ID(), QStringLiteral("3"));
        // The stored rate of 513 is zero and the editor shows 1 in its place. Saving then writes
        // the 1, so opening and confirming the row is enough to change it.
        EXPECT_DOUBLE_EQ(f->EditExRate->value(), 1.0);
        EXPECT_DOUBLE_EQ(f->EditMinAmount->value(), 6.0);
        EXPECT_EQ(f->ComboNDS->currentText(), QStringLiteral("10"));
        EXPECT_EQ(f->EditCode->text(), QStringLiteral("A-1"));
        // Text that is not a number is accepted and stored as a rate of 0.
        f->ComboNDS->setEditText(QStringLiteral("нет"));
        f->done(mrOk);
    }));
    ASSERT_TRUE(e.UpdateDialogDetail());
    EXPECT_DOUBLE_EQ(dbValue(QStringLiteral("select ex_rate from prices where id = 513")).toDouble(), 1.0);
    EXPECT_EQ(dbValue(QStringLiteral("select nds from prices where id = 513")).toInt64(), 0);
    EXPECT_EQ(dbValue(QStringLiteral("select min_amount from prices where id = 513")).toInt64(), 6);
}

TEST_F(PriceListElementTest, RowWithoutHeaderOrGoodsIsRefusedAndTheEditorComesBack)
{
    struct Case
    {
        QString header;
        const char16_t *error;
    };
    // Neither case picks any goods, so the first one lacks both things and still reports the
    // header: that check comes first.
    const Case cases[] = {
        {QString(), u"Сохранить не получится, поскольку нет ссылки на шапку прайс-листа"},
        {QStringLiteral("51"), u"Не указан товар"},
    };
    for (const Case &c : cases) {
        TspravElementPriceWHS e;
        if (!c.header.isEmpty())
            e.SetID(c.header);
        const qint64 before = count(QStringLiteral("select count(*) from prices"));
        QStringList shown;
        pushModalAnswer(answer<TEditPriceWHSForm>([](TEditPriceWHSForm *f) { f->done(mrOk); }));
        pushModalAnswer(message(&shown));
        pushModalAnswer(answer<TEditPriceWHSForm>([](TEditPriceWHSForm *f) { f->done(mrCancel); }));
        EXPECT_FALSE(e.InsertDialogdetail());
        // The whole list is compared, which means one message with exactly this text.
        EXPECT_EQ(shown, QStringList{priceText(c.error)});
        EXPECT_EQ(count(QStringLiteral("select count(*) from prices")), before);
    }
}

// Goods or a producer deleted on another workstation after they were picked:
// the editor comes back with the message and no row is written.
TEST_F(PriceListElementTest, RowWithGoodsOrProducerGoneMeanwhileIsRefused)
{
    // Goods and a producer of the test's own can be deleted without touching the fixture's rows.
    // The goods are inserted without naming the producer.
    apptest::exec(*other, QStringLiteral("INSERT INTO GOODS (ID, NAME, CODE) VALUES (403, 'Ношпа', 'T3')"));
    apptest::exec(*other, QStringLiteral("INSERT INTO PRODUCER (ID, NAME, CODE) VALUES (23, 'Хиноин', 'P3')"));
    struct Case
    {
        const char *deleted;
        const char16_t *error;
    };
    // The order counts, as nothing is restored between the cases. In the second one producer 23 is
    // already gone too, and the message is still about the goods, so the goods are checked first.
    const Case cases[] = {
        {"DELETE FROM PRODUCER WHERE ID = 23",
         u"Производитель не найден в справочнике производителей: выберите его заново"},
        {"DELETE FROM GOODS WHERE ID = 403", u"Товар не найден в справочнике товаров: выберите его заново"},
    };
    for (const Case &c : cases) {
        TspravElementPriceWHS e;
        e.SetID(QStringLiteral("52"));
        QStringList shown;
        pushModalAnswer(answer<TEditPriceWHSForm>([&](TEditPriceWHSForm *f) {
            f->GoodsElement->SetID(QStringLiteral("403"));
            // Set after the goods, because choosing goods can fill in a producer and would replace
            // this one.
            f->ProducerElement->SetID(QStringLiteral("23"));
            // Runs between the pick and the OK, so the editor still holds ids that no longer exist
            // when it saves.
            apptest::exec(*other, QString::fromLatin1(c.deleted));
            f->done(mrOk);
        }));
        pushModalAnswer(message(&shown));
        pushModalAnswer(answer<TEditPriceWHSForm>([](TEditPriceWHSForm *f) { f->done(mrCancel); }));
        EXPECT_FALSE(e.InsertDialogdetail()) << c.deleted;
        EXPECT_EQ(shown, QStringList{priceText(c.error)}) << c.deleted;
        // Header 52 starts without rows, so 0 means that neither attempt left one behind.
        EXPECT_EQ(count(QStringLiteral("select count(*) from prices where id_prices_header = 52")), 0);
    }
}

}  // namespace
