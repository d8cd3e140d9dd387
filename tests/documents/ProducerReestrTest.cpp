// The producers' price registry window: the registry filters (the chosen
// registry, the current one with its later supplements, all), the goods,
// group, producer and registration filters, the own codes and the missed
// goods, the counters, the colours, the currency signs, the sort by codes
// that are not all numbers, the settings and the control interfaces.

#include "BadSeriesFixture.h"

#include "app/FrameCommandsUnit.h"
#include "core/KWCurrencyLabel.h"
#include "documents/BaseBadSeriesUnit.h"
#include "documents/DocumentsInstall.h"
#include "documents/ProducerReestrWHSUnit.h"
#include "grids/kwDBGrid.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/widgets/ComboEdit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QSplitter>
#include <gtest/gtest.h>

using namespace bstest;
using kw::widgets::pushModalAnswer;

namespace {

using Form = TProducerReestrForm;

// Rows of the fixture by their code.
QStringList codes(TDataSet *ds, bool sorted = true)
{
    QStringList out;
    if (!ds->Active())
        return out;
    ds->FetchAll();
    const int i = ds->FieldByName(QStringLiteral("CODE")).Index();
    for (int r = 0; r < ds->rowCount(); ++r)
        out << ds->rowText(r, i);
    if (sorted)
        out.sort();
    return out;
}

QStringList list(std::initializer_list<const char *> items)
{
    QStringList out;
    for (const char *s : items)
        out << QString::fromUtf8(s);
    out.sort();
    return out;
}

void fillPrices(kw::fb::Database &db)
{
    const QStringList rows = {
        QStringLiteral("INSERT INTO VALUTA_TOLMAR (ID, NAME) VALUES (1, 'Руб')"),
        QStringLiteral("UPDATE GOODS_TOLMAR SET CODE = 'AB-1' WHERE ID = 101"),
        QStringLiteral("UPDATE GOODS_TOLMAR SET CODE = 'AB-2' WHERE ID = 102"),
        QStringLiteral("UPDATE GOODS_TOLMAR SET CODE = 'CD-1' WHERE ID = 103"),
        QStringLiteral("UPDATE GOODS_CODES SET ISMISSED = 1 WHERE ID = 401"),
        QStringLiteral("UPDATE GOODS_CODES SET ISBAD = 1 WHERE ID = 403"),
        QStringLiteral("INSERT INTO REGISTRY (ID, NAME, ISREGISTRY, DATEREGISTRY) VALUES (31, 'Р1', 1, '2024-01-01')"),
        QStringLiteral("INSERT INTO REGISTRY (ID, NAME, ISREGISTRY, DATEREGISTRY) VALUES (32, 'Д1', 0, '2024-02-01')"),
        QStringLiteral("INSERT INTO REGISTRY (ID, NAME, ISREGISTRY, DATEREGISTRY) VALUES (33, 'Р2', 1, '2024-03-01')"),
        QStringLiteral("INSERT INTO REGISTRY (ID, NAME, ISREGISTRY, DATEREGISTRY) VALUES (34, 'Д2', 0, '2024-04-01')"),
        QStringLiteral("INSERT INTO REGISTRY_ROWS (ID, ID_REGISTRY, CODE, NAME, ID_GOODS_TOLMAR, ID_PRODUCER_TOLMAR, "
                       "ID_VALUTA_TOLMAR, PRICEVAL, NAME_VALUTA) VALUES (41, 31, '10', 'Парацетамол', 101, 221, 1, "
                       "10, 'Руб')"),
        QStringLiteral("INSERT INTO REGISTRY_ROWS (ID, ID_REGISTRY, CODE, NAME, ID_GOODS_TOLMAR, PRICEVAL, "
                       "NAME_VALUTA) VALUES (42, 32, '9', 'Анальгин', 102, 20, 'Евро')"),
        QStringLiteral("INSERT INTO REGISTRY_ROWS (ID, ID_REGISTRY, CODE, NAME, ID_GOODS_TOLMAR, ID_PRODUCER_TOLMAR, "
                       "PRICEVAL, NAME_VALUTA) VALUES (43, 33, '100', 'Парацетамол', 101, 221, 30, 'Долл США')"),
        QStringLiteral("INSERT INTO REGISTRY_ROWS (ID, ID_REGISTRY, CODE, NAME, ID_PRODUCER_TOLMAR, PRICEVAL, "
                       "NAME_VALUTA) VALUES (44, 33, '2a', 'Неизвестный', 222, 40, 'Юань')"),
        QStringLiteral("INSERT INTO REGISTRY_ROWS (ID, ID_REGISTRY, CODE, NAME, ID_GOODS_TOLMAR, ID_PRODUCER_TOLMAR, "
                       "PRICEVAL, NAME_VALUTA) VALUES (45, 33, '09.5', 'Амоксициллин', 103, 222, 50, 'Руб')"),
        QStringLiteral("INSERT INTO REGISTRY_ROWS (ID, ID_REGISTRY, CODE, NAME, ID_GOODS_TOLMAR, ID_PRODUCER_TOLMAR, "
                       "PRICEVAL) VALUES (46, 34, 'X-1', 'Ампициллин', 104, 221, 60)"),
    };
    for (const QString &s : rows)
        apptest::exec(db, s);
}

}  // namespace

class ProducerReestrTest : public BadSeriesTest
{
protected:
    void prepareDatabase(kw::fb::Database &db) override { fillPrices(db); }

    Form *openForm()
    {
        Form *f = openList<Form>();
        f->OpenDoc();
        return f;
    }
    void setFilter(Form *f, int index)
    {
        f->EditFilterRegistry->setCurrentIndex(index);
        f->OpenDoc();
    }
};

TEST_F(ProducerReestrTest, RegistryFilters)
{
    Form *f = openForm();
    // The chosen registry: the first one at the start.
    EXPECT_EQ(f->EditFilterRegistry->currentIndex(), 0);
    EXPECT_EQ(codes(f->QueryCens), list({"10"}));
    EXPECT_EQ(f->GetIDInt(), 31);
    // A move in the registry list shows that registry's rows.
    ASSERT_TRUE(f->FindRec(QStringLiteral("33")));
    EXPECT_EQ(codes(f->QueryCens), list({"100", "2a", "09.5"}));
    EXPECT_EQ(f->GetIDInt(), 33);
    // The current registry and the later supplements.
    setFilter(f, 1);
    EXPECT_EQ(codes(f->QueryCens), list({"100", "2a", "09.5", "X-1"}));
    // Everything.
    setFilter(f, 2);
    EXPECT_EQ(codes(f->QueryCens), list({"10", "9", "100", "2a", "09.5", "X-1"}));
    // Without a complete registry the current ones are all of them.
    apptest::exec(*other, QStringLiteral("UPDATE REGISTRY SET ISREGISTRY = 0"));
    setFilter(f, 1);
    EXPECT_EQ(codes(f->QueryCens), list({"10", "9", "100", "2a", "09.5", "X-1"}));
}

TEST_F(ProducerReestrTest, ARegistryDeletedMeanwhileAndNoRegistryAtAll)
{
    Form *f = openForm();
    ASSERT_TRUE(f->FindRec(QStringLiteral("33")));
    apptest::exec(*other, QStringLiteral("DELETE FROM REGISTRY WHERE ID = 33"));
    f->OpenDoc();
    EXPECT_EQ(f->GetIDInt(), 31);
    EXPECT_EQ(codes(f->QueryCens), list({"10"}));

    apptest::exec(*other, QStringLiteral("DELETE FROM REGISTRY"));
    for (int filter : {0, 1, 2}) {
        setFilter(f, filter);
        EXPECT_TRUE(f->QueryCens->Active()) << filter;
        EXPECT_TRUE(codes(f->QueryCens).isEmpty()) << filter;
        EXPECT_EQ(f->LabAllCount->Value(), 0) << filter;
        EXPECT_EQ(f->LabNotRegPercent->Value(), 0) << filter;
        EXPECT_TRUE(f->GridCens->isEnabled()) << filter;
    }
}

TEST_F(ProducerReestrTest, TheCurrentRegistryIsTheNewestOfTheLatestCompleteDate)
{
    TSpravElementProducerReestrWHS e(nullptr);
    EXPECT_EQ(e.GetActualReestr(), 33);
    apptest::exec(*other,
                  QStringLiteral("INSERT INTO REGISTRY (ID, NAME, ISREGISTRY, DATEREGISTRY) VALUES (35, 'Д3', 0, "
                                 "'2024-03-01')"));
    EXPECT_EQ(e.GetActualReestr(), 35);
    apptest::exec(*other, QStringLiteral("UPDATE REGISTRY SET ISREGISTRY = 0"));
    EXPECT_EQ(e.GetActualReestr(), 0);
    // Setting a registry forgets the row.
    e.SetIDDetail(QStringLiteral("41"));
    e.SetID(QStringLiteral("31"));
    EXPECT_TRUE(e.IDDetail().isEmpty());
    EXPECT_TRUE(e.SQLText().contains(QStringLiteral("detail_registered_count")));
}

TEST_F(ProducerReestrTest, GoodsGroupProducerAndRegistrationFilters)
{
    Form *f = openForm();
    struct Case
    {
        const char *what;
        std::function<void()> set;
        QStringList rows;
    };
    const Case cases[] = {
        // Rows without exchange-wide goods or producer stay under those filters.
        {"goods", [f] { f->TovarElement->SetID(QStringLiteral("401")); }, list({"10", "100", "2a"})},
        {"producer", [f] { f->ProducerElement->SetID(QStringLiteral("21")); }, list({"10", "9", "100", "X-1"})},
        {"typed group", [f] { f->EditTovarGroup->setText(QStringLiteral("ab")); }, list({"10", "9", "100"})},
        {"typed group matching nothing", [f] { f->EditTovarGroup->setText(QStringLiteral("q'")); }, QStringList()},
        {"registered goods", [f] { f->EditRegGoods->setCurrentIndex(1); }, list({"10", "9", "100", "09.5"})},
        {"unregistered goods", [f] { f->EditRegGoods->setCurrentIndex(2); }, list({"2a", "X-1"})},
        {"registered producers", [f] { f->EditRegProducer->setCurrentIndex(1); }, list({"10", "100", "X-1"})},
        {"unregistered producers", [f] { f->EditRegProducer->setCurrentIndex(2); }, list({"9", "2a", "09.5"})},
    };
    f->EditFilterRegistry->setCurrentIndex(2);
    for (const Case &c : cases) {
        f->TovarElement->SetID(QString());
        f->ProducerElement->SetID(QString());
        f->TovarGroupElement->SetID(QString());
        f->EditTovarGroup->clear();
        f->EditRegGoods->setCurrentIndex(0);
        f->EditRegProducer->setCurrentIndex(0);
        c.set();
        f->OpenDoc();
        EXPECT_EQ(codes(f->QueryCens), c.rows) << c.what;
    }
}

TEST_F(ProducerReestrTest, MissedGoodsNeedOwnCodes)
{
    Form *f = openForm();
    setFilter(f, 2);
    const QStringList before = codes(f->QueryCens);
    f->CheckOurCodes->setChecked(false);
    f->CheckMissed->setChecked(true);
    QStringList shown;
    pushModalAnswer(message(&shown));
    f->OpenDoc();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.value(0).replace(QLatin1Char('\n'), QLatin1Char('\r')),
              QStringLiteral("Нельзя увидеть помеченные как пропущенные позиции,\r не выбрав опцию 'Показать в "
                             "кодах складской программы'"));
    EXPECT_EQ(codes(f->QueryCens), before);
    // With the own codes: only the goods marked missed.
    f->CheckOurCodes->setChecked(true);
    f->OpenDoc();
    EXPECT_EQ(codes(f->QueryCens), list({"10", "100"}));
}

TEST_F(ProducerReestrTest, CountersWithAndWithoutOwnCodes)
{
    Form *f = openForm();
    setFilter(f, 2);
    struct Case
    {
        bool own;
        double notReg, percent, noGoods, noProducer;
    };
    // Own codes: no goods code 2a, X-1; no producer code 9, 2a, 09.5.
    // Exchange-wide: no goods 2a; no producer 9.
    const Case cases[] = {{true, 4, 66.7, 2, 3}, {false, 2, 33.3, 1, 1}};
    for (const Case &c : cases) {
        f->CheckOurCodes->setChecked(c.own);
        f->OpenDoc();
        EXPECT_EQ(f->LabAllCount->Value(), 6) << c.own;
        EXPECT_EQ(f->LabNotRegCount->Value(), c.notReg) << c.own;
        EXPECT_DOUBLE_EQ(f->LabNotRegPercent->Value(), c.percent) << c.own;
        EXPECT_EQ(f->LabNoGoodsCount->Value(), c.noGoods) << c.own;
        EXPECT_EQ(f->LabNoProducerCount->Value(), c.noProducer) << c.own;
        EXPECT_EQ(CounterColor(f->LabNotRegCount), clRed) << c.own;
    }
    // The first registry has nothing unregistered.
    setFilter(f, 0);
    EXPECT_EQ(f->LabAllCount->Value(), 1);
    EXPECT_EQ(f->LabNotRegPercent->Value(), 0);
    EXPECT_EQ(CounterColor(f->LabNotRegCount), CounterColor(f->LabAllCount));
}

TEST_F(ProducerReestrTest, ColoursAndCurrencySigns)
{
    struct Suffix
    {
        const char *valuta, *suffix;
    };
    const Suffix suffixes[] = {{"Руб", " р"}, {"Евро", " €"}, {"Долл США", " $"}, {"Юань", ""}, {"", ""},
                               {"руб", ""}};
    for (const Suffix &s : suffixes)
        EXPECT_EQ(ReestrCurrencySuffix(QString::fromUtf8(s.valuta)), QString::fromUtf8(s.suffix)) << s.valuta;

    Form *f = openForm();
    setFilter(f, 2);
    auto rowOf = [f](const char *code) {
        const int row = codes(f->QueryCens, false).indexOf(QString::fromUtf8(code));
        EXPECT_GE(row, 0) << code;
        return row;
    };
    auto price = [f, &rowOf](const char *code) {
        TDataSet::ActiveRowScope scope(*f->QueryCens, rowOf(code));
        return f->QueryCens->FieldByName(QStringLiteral("PRICEVAL")).DisplayText();
    };
    EXPECT_TRUE(price("100").endsWith(QStringLiteral(" $"))) << price("100").toStdString();
    EXPECT_TRUE(price("10").endsWith(QStringLiteral(" р"))) << price("10").toStdString();
    EXPECT_TRUE(price("9").endsWith(QStringLiteral(" €")));
    EXPECT_TRUE(price("2a").endsWith(QStringLiteral("40")));
    EXPECT_TRUE(price("X-1").endsWith(QStringLiteral("60"))) << price("X-1").toStdString();

    auto colour = [f, &rowOf](const char *code) { return f->GridCens->CellParams(rowOf(code), 0, false).Font.Color; };
    EXPECT_EQ(colour("09.5"), AppIniFile()->ColorBadCode());
    EXPECT_EQ(colour("9"), AppIniFile()->ColorNullcode());
    EXPECT_EQ(colour("X-1"), AppIniFile()->ColorNullcode());
    EXPECT_NE(colour("10"), AppIniFile()->ColorMissTovar());
    // Goods marked missed have their colour in the view of missed goods.
    f->CheckMissed->setChecked(true);
    f->OpenDoc();
    EXPECT_EQ(colour("10"), AppIniFile()->ColorMissTovar());
    f->CheckMissed->setChecked(false);
    // Without own codes only the bad marks could colour, and there are none.
    f->CheckOurCodes->setChecked(false);
    f->OpenDoc();
    for (const char *code : {"09.5", "9", "X-1", "10"}) {
        const TColor c = colour(code);
        EXPECT_NE(c, AppIniFile()->ColorBadCode()) << code;
        EXPECT_NE(c, AppIniFile()->ColorNullcode()) << code;
        EXPECT_NE(c, AppIniFile()->ColorMissTovar()) << code;
    }
    // Supplements stand out in the registry list.
    ASSERT_TRUE(f->FindRec(QStringLiteral("32")));
    EXPECT_EQ(f->GridNumbers->CellParams(f->QueryNumbers->currentRow(), 0, false).Background, clInfoBk);
    ASSERT_TRUE(f->FindRec(QStringLiteral("33")));
    EXPECT_NE(f->GridNumbers->CellParams(f->QueryNumbers->currentRow(), 0, false).Background, clInfoBk);
}

TEST_F(ProducerReestrTest, CodesSortAsNumbersThenAsText)
{
    Form *f = openForm();
    f->EditFilterRegistry->setCurrentIndex(2);
    f->EditSort->setCurrentIndex(f->EditSort->findText(QStringLiteral("Код в реестре")));
    f->OpenDoc();
    EXPECT_EQ(codes(f->QueryCens, false),
              (QStringList{QStringLiteral("9"), QStringLiteral("09.5"), QStringLiteral("10"), QStringLiteral("100"),
                           QStringLiteral("2a"), QStringLiteral("X-1")}));
    // A code with more digits than a number holds still sorts, as text.
    apptest::exec(*other, QStringLiteral("UPDATE REGISTRY_ROWS SET CODE = '123456789012345678901234567890' WHERE "
                                         "ID = 46"));
    f->OpenDoc();
    EXPECT_EQ(codes(f->QueryCens, false).value(5), QStringLiteral("2a"));
    f->EditSort->setCurrentIndex(f->EditSort->findText(QStringLiteral("Товар")));
    EXPECT_EQ(codes(f->QueryCens, false).value(0), QStringLiteral("2a"));  // no exchange-wide goods first
}

TEST_F(ProducerReestrTest, SettingsAndControlInterfaces)
{
    Form *f = openForm();
    f->EditSort->setCurrentIndex(3);
    f->EditFilterRegistry->setCurrentIndex(2);
    f->Splitter->setSizes({5, 400});
    f->close();
    delete f;
    Form *g = openList<Form>();
    EXPECT_EQ(g->EditSort->currentIndex(), 3);
    EXPECT_EQ(g->EditFilterRegistry->currentIndex(), 2);
    EXPECT_GE(g->Splitter->sizes().value(0), 20);
    EXPECT_EQ(g->GetElementClassName(), QStringLiteral("TSpravElementProducerReestrWHS"));

    g->OpenDoc();
    IkwRefControlInterface *ref = g;
    IkwRefControlInterfaceDetail *detail = g;
    EXPECT_TRUE(ref->FindRec(QStringLiteral("34")));
    EXPECT_FALSE(ref->FindRec(QStringLiteral("99")));
    EXPECT_FALSE(ref->FindRec(QString()));
    EXPECT_TRUE(detail->FindRecDetail(QStringLiteral("45")));
    EXPECT_EQ(detail->GetIDDetail(), QStringLiteral("45"));
    ref->SetID(QStringLiteral("33"));
    EXPECT_TRUE(detail->GetIDDetail().isEmpty());
    EXPECT_EQ(ref->GetMultiSelectIDCount(), 1);
    EXPECT_EQ(ref->GetMultiSelectID(0), QStringLiteral("33"));
    EXPECT_TRUE(ref->GetMultiSelectID(1).isEmpty());
}

TEST_F(ProducerReestrTest, TheMainWindowCommandOpensTheRegistry)
{
    InstallDocuments();
    ASSERT_TRUE(RunFrameCommand(QStringLiteral("ActionReestr")));
    Form *f = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *r = qobject_cast<Form *>(w))
            f = r;
    ASSERT_TRUE(f);
    EXPECT_EQ(f->windowTitle(), QStringLiteral("Реестр цен производителей"));
    EXPECT_TRUE(f->QueryCens->Active());
    EXPECT_EQ(codes(f->QueryCens), list({"10"}));
    delete f;
}
