// The file front ends of the price, defect and goods cards loaders: each source kind
// (text file, lines, Excel workbook, client-dataset XML) leaves the database exactly as
// LoadFromDataset on the same rows; the wait line names the source kind; a reader's
// failure loads nothing and its error reaches the caller.

#include "LoaderFixture.h"

#include "core/kwCodePageUtils.h"
#include "documents/DefectLoaderUnit.h"
#include "documents/PriceLoaderUnit.h"
#include "documents/cardsLoaderUnit.h"
#include "grids/kwClientDataSetReaders.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/Dialogs.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

#include <QDialog>
#include <QLabel>

#include <gtest/gtest.h>

using kw::test::TempDir;
using loadertest::LoaderTest;

namespace {

// The same id is written as plain text in the INSERT of PriceFrontEndTest::SetUp and in the select
// of loaded(), so a change here has to be repeated in both.
constexpr qint64 kList = 501;
// Returned by the user hook in DefectFrontEndTest. The INSERT into DB_USER and the select on
// id_db_user spell the number out and must stay equal to it.
constexpr qint64 kUser = 1001;

QString fixture(const QString &name) { return kw::test::sourceDir() + QStringLiteral("/tests/documents/fixtures/") + name; }

// Dataset is the reference way; the others go through a front end. A new value needs a case in
// wayName and loadBy, perhaps one in waitLine, and a place in the Values lists below.
enum class Way { Dataset, Text, Lines, Excel, XML };

// Gives the suffix of each generated test name. gtest wants the suffixes unique within a suite and
// made of letters, digits and underscores.
std::string wayName(const testing::TestParamInfo<Way> &info)
{
    switch (info.param) {
    case Way::Dataset: return "Dataset";
    case Way::Text: return "Text";
    case Way::Lines: return "Lines";
    case Way::Excel: return "Excel";
    case Way::XML: return "XML";
    }
    // Reached only by a value that has no case above. gtest rejects the question mark as a name,
    // so a forgotten case shows up when the tests are registered.
    return "?";
}

// The fixture's text file as a table (the reference every front end is compared with).
std::unique_ptr<TClientDataSet> textTable(const QString &file)
{
    auto t = std::make_unique<TClientDataSet>();
    // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and cannot stand in a
    // function that returns the table.
    EXPECT_TRUE(ReadTXT(t.get(), fixture(file)));
    return t;
}

// Loads the fixture's rows into the loader by the given way.
template <class TLoader>
void loadBy(TLoader &loader, Way way, const QString &file, const TempDir &tmp)
{
    switch (way) {
    case Way::Dataset: {
        // The table is owned here and the loader is handed a bare pointer, so it has to live until
        // LoadFromDataset returns.
        auto t = textTable(file);
        loader.LoadFromDataset(t.get());
        break;
    }
    case Way::Text:
        loader.LoadFromTXT(fixture(file));
        break;
    case Way::Lines:
        // The file is split into lines before the call, so the loader gets text only and no file
        // name.
        loader.LoadFromStrings(LoadTextLines(fixture(file)));
        break;
    case Way::Excel:
        // The workbook must lie beside the text file under the same base name: price.txt becomes
        // price.xls. The copy is needed because replace() changes the string in place and file is
        // const.
        loader.LoadFromXLS(fixture(QString(file).replace(QStringLiteral(".txt"), QStringLiteral(".xls"))));
        break;
    case Way::XML: {
        // The XML source has no fixture of its own. It is written from the text table at run time,
        // so its rows cannot drift from those the other ways load.
        auto t = textTable(file);
        const QString xml = tmp.file(QStringLiteral("table.xml"));
        t->SaveToFile(xml);
        loader.LoadFromXML(xml);
        break;
    }
    }
}

// Text and Lines share the default answer. Dataset would get it too, but the tests do not ask for
// it, since that way passes through no front end.
QString waitLine(Way way)
{
    switch (way) {
    case Way::Excel: return QStringLiteral("Копирование из Excel");
    case Way::XML: return QStringLiteral("Копирование из XML");
    default: return QStringLiteral("Копирование из файла");
    }
}

// The TEST_P tests run once for each way, while the TEST_F tests on this same fixture run once
// without a parameter and therefore must not call GetParam().
class PriceFrontEndTest : public LoaderTest, public testing::WithParamInterface<Way>
{
protected:
    void SetUp() override
    {
        LoaderTest::SetUp();
        apptest::exec(*other, QStringLiteral("INSERT INTO PRICES_HEADER (ID, CODE) VALUES (501, 'P-1')"));
        // Turning the wait window off does not silence the lines: OnWaitLine still receives them,
        // and the tests rely on that.
        loader.ShowWait = false;
        loader.OnWaitLine = [this](const QString &l) { lines << l; };
        map();
    }
    // Kept apart from SetUp so that a test which spoils the mapping can put it back. Every field
    // such a test changes has to be set here.
    void map()
    {
        loader.Field_Code = QStringLiteral("CODE");
        loader.Field_Name_Goods = QStringLiteral("NAME");
        loader.Field_Code_Goods = QStringLiteral("GCODE");
        loader.Field_Name_producer = QStringLiteral("PRODUCER");
        loader.Field_Name_country = QStringLiteral("COUNTRY");
        loader.Field_NDS = QStringLiteral("NDS");
        loader.SetID_Price(kList);
        loader.SetField_Price(QStringLiteral("PRICE"));
        loader.SetField_Quantity(QStringLiteral("QTY"));
    }
    // The left joins keep a price that has no producer, country or amount, so a lost reference
    // shows as a changed row instead of a missing one. The order by code makes the lists
    // comparable.
    QStringList loaded()
    {
        return rows(QStringLiteral(
            "select p.code, g.name, r.name, c.name, p.price, p.nds, a.amount from prices p "
            "join goods g on g.id = p.id_goods left join producer r on r.id = p.id_producer "
            "left join country c on c.id = r.id_country left join prices_amount a on a.id = p.id "
            "where p.id_prices_header = 501 order by p.code"));
    }
    TPriceLoader loader;
    QStringList lines;
    TempDir tmp;
};

TEST_P(PriceFrontEndTest, EachSourceKindLoadsTheSameRows)
{
    loadBy(loader, GetParam(), QStringLiteral("price.txt"), tmp);
    // The country is reached through the producer, so both links are checked. The name of A4
    // contains quotation marks, which a source kind could easily drop or double.
    EXPECT_EQ(loaded(), (QStringList{QStringLiteral("A1|Аспирин|Байер|Германия|100.5|10|5"),
                                     QStringLiteral("A2|Анальгин|Байер|Германия|20|10|0"),
                                     QStringLiteral("A3|Но-шпа|Санофи|Франция|30.25|10|1"),
                                     QStringLiteral("A4|Парацетамол \"табл.\"|Санофи|Франция|40|0|2")}));
    // Only the first line is compared, because it is the one that names the source kind; lines
    // that may follow are left open.
    if (GetParam() != Way::Dataset) {
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.first(), waitLine(GetParam()));
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, PriceFrontEndTest,
                         testing::Values(Way::Dataset, Way::Text, Way::Lines, Way::Excel, Way::XML), wayName);

// The front ends check the columns before anything is read or written, and a reader's
// error reaches the caller with nothing loaded.
TEST_F(PriceFrontEndTest, ChecksAndReaderErrorsLeaveTheDatabaseAsItWas)
{
    // One snapshot serves all the cases, since each of them must leave the database exactly in
    // this state.
    const QStringList before = snapshot();
    struct Case {
        const char *what;
        std::function<void()> run;
        QString message;  // empty: any message
    };
    // Only a path inside the temporary folder; the file is not created, which is what makes the
    // case fail.
    const QString missing = tmp.file(QStringLiteral("нет.txt"));
    const std::vector<Case> cases = {
        {"no goods column", [this] {
             // The file named here is the one the loading test reads successfully, so an error in
             // this case comes from the mapping without any goods column.
             loader.Field_Name_Goods.clear();
             loader.Field_Code_Goods.clear();
             loader.LoadFromTXT(fixture(QStringLiteral("price.txt"))); }, QString()},
        {"missing text file", [&] { loader.LoadFromTXT(missing); }, QStringLiteral("Файл не найден")},
        {"missing workbook", [&] { loader.LoadFromXLS(tmp.file(QStringLiteral("нет.xls"))); }, QString()},
        {"mapped column absent", [this] { loader.SetField_Price(QStringLiteral("ЦЕНА")); loader.LoadFromXLS(fixture(QStringLiteral("price.xls"))); }, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        lines.clear();
        bool raised = false;
        try {
            c.run();
        } catch (const kw::Exception &e) {
            // A flag instead of EXPECT_THROW, so that the message can be compared and the checks
            // after the catch still run. An exception of another type leaves the loop and fails
            // the test.
            raised = true;
            if (!c.message.isEmpty()) {
                EXPECT_EQ(e.message(), c.message);
            }
        }
        EXPECT_TRUE(raised);
        EXPECT_EQ(snapshot(), before);
        // Undoes what the case did to the mapping. Without it the goods columns cleared by the
        // first case would still be missing in the second, which would then not get as far as the
        // missing file.
        map();
    }
}

// A file that is no table file: the reader's error box, then the front end fails (a script
// gets the error), nothing loaded.
TEST_F(PriceFrontEndTest, AnXmlFileThatIsNoTableShowsTheReadersErrorAndFails)
{
    const QStringList before = snapshot();
    // The text is well-formed XML, so the refusal has to come from its not being a table and not
    // from broken markup.
    tmp.write(QStringLiteral("bad.xml"), "<html><body>прайс</body></html>");
    QStringList shown;
    // Queued before the load, because the reader's box is modal and would otherwise wait for a
    // user. The answer gathers the label texts first and then closes the box with OK.
    kw::widgets::pushModalAnswer([&shown](QDialog *d) {
        for (QLabel *l : d->findChildren<QLabel *>())
            shown << l->text();
        d->done(mrOk);
    });
    try {
        loader.LoadFromXML(tmp.file(QStringLiteral("bad.xml")));
        // ADD_FAILURE lets the test go on, where FAIL would return at once and skip the clearing
        // of the queued answer below.
        ADD_FAILURE() << "no error";
    } catch (const kw::Exception &e) {
        EXPECT_EQ(e.message(), loaderfront::NothingReadText());
    }
    // Zero left means the box really appeared and used up the answer.
    EXPECT_EQ(kw::widgets::pendingModalAnswers(), 0);
    EXPECT_TRUE(shown.join(u' ').contains(QStringLiteral("bad.xml"))) << shown.join(u'|').toStdString();
    // The queue outlives this test, so an answer that was not used must not meet a dialog of a
    // later one.
    kw::widgets::clearModalAnswers();
    EXPECT_EQ(snapshot(), before);
    // The line is given before the reading starts, so it is there even though the load failed, and
    // nothing follows it.
    EXPECT_EQ(lines, QStringList{QStringLiteral("Копирование из XML")});
}

class DefectFrontEndTest : public LoaderTest, public testing::WithParamInterface<Way>
{
protected:
    void SetUp() override
    {
        LoaderTest::SetUp();
        apptest::exec(*other, QStringLiteral("INSERT INTO DB_USER (ID, NAME) VALUES (1001, 'Оператор')"));
        // Each %1 takes the same number: 101 gives id 101, code G101 and name "Товар 101". The
        // goods "Йод" are not inserted here, so the loader has to make them itself.
        for (int i = 101; i <= 102; ++i)
            apptest::exec(*other,
                          QStringLiteral("INSERT INTO GOODS (ID, CODE, NAME) VALUES (%1, 'G%1', 'Товар %1')").arg(i));
        // The loaded rows are stored under this user and read back by the same id. The function
        // captures nothing, so it stays callable after the fixture is gone.
        TDMHooks::UserDBID = [] { return kUser; };
        loader.ShowWait = false;
        loader.OnWaitLine = [this](const QString &l) { lines << l; };
        loader.Field_Name_Goods = QStringLiteral("NAME");
        loader.Field_CODE_Goods = QStringLiteral("CODE");
        loader.Field_Balance = QStringLiteral("BAL");
        loader.Field_Demand = QStringLiteral("DEM");
        loader.Field_avg_price = QStringLiteral("AVG");
    }
    TDefectLoader loader;
    QStringList lines;
    TempDir tmp;
};

TEST_P(DefectFrontEndTest, EachSourceKindLoadsTheSameRows)
{
    if (GetParam() == Way::Excel)
        GTEST_SKIP() << "the defect fixture has no workbook";
    loadBy(loader, GetParam(), QStringLiteral("defect.txt"), tmp);
    EXPECT_EQ(rows(QStringLiteral("select g.name, d.balance, d.demand, d.avg_price from ext_defectura d "
                                  "join goods g on g.id = d.id_goods where d.id_db_user = 1001 order by g.name")),
              (QStringList{QStringLiteral("Йод|4|2|30"), QStringLiteral("Товар 101|2|1|10"),
                           QStringLiteral("Товар 102|3|0|20")}));
    // Counts the defect rows, not the goods: three rows were written although only "Йод" was new
    // among the goods.
    EXPECT_EQ(loader.RecordsInserted(), 3);
    if (GetParam() != Way::Dataset) {
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.first(), waitLine(GetParam()));
    }
}

// Excel is left out, because loadBy would look for a defect.xls beside the text file.
INSTANTIATE_TEST_SUITE_P(Ways, DefectFrontEndTest, testing::Values(Way::Dataset, Way::Text, Way::Lines, Way::XML),
                         wayName);

class CardsFrontEndTest : public LoaderTest, public testing::WithParamInterface<Way>
{
protected:
    void SetUp() override
    {
        LoaderTest::SetUp();
        loader.ShowWait = false;
        // This loader reports its lines through OnLine, where the price and defect loaders use
        // OnWaitLine.
        loader.OnLine = [this](const QString &l) { lines << l; };
        loader.Field_ID_EXTERN = QStringLiteral("EXT");
        loader.Field_Name_Goods = QStringLiteral("NAME");
        loader.Field_Name_producer = QStringLiteral("PRODUCER");
        loader.Field_Name_country = QStringLiteral("COUNTRY");
        loader.Field_Price = QStringLiteral("PRICE");
        loader.Field_Quantity = QStringLiteral("QTY");
        loader.Field_Seria = QStringLiteral("SERIA");
    }
    TCardsLoader loader;
    QStringList lines;
    TempDir tmp;
};

TEST_P(CardsFrontEndTest, EachSourceKindLoadsTheSameRows)
{
    if (GetParam() == Way::Excel)
        GTEST_SKIP() << "the cards fixture has no workbook";
    loadBy(loader, GetParam(), QStringLiteral("cards.txt"), tmp);
    // The goods are joined strictly and the producer loosely: a card without goods would vanish
    // from the list, one without a producer would stay with an empty mark.
    EXPECT_EQ(rows(QStringLiteral("select c.id_extern, g.name, p.name, c.price, c.quantity, c.seria from cards c "
                                  "join goods g on g.id = c.id_goods left join producer p on p.id = c.id_producer "
                                  "order by c.id_extern")),
              (QStringList{QStringLiteral("K1|аспирин|Байер|100.5|5|S-1"), QStringLiteral("K2|йод|Санофи|12|7|S-2")}));
    EXPECT_EQ(loader.RecordsInserted(), 2);
    if (GetParam() != Way::Dataset) {
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.first(), waitLine(GetParam()));
    }
}

// As with the defects, Excel is left out for want of a workbook.
INSTANTIATE_TEST_SUITE_P(Ways, CardsFrontEndTest, testing::Values(Way::Dataset, Way::Text, Way::Lines, Way::XML),
                         wayName);

}  // namespace
