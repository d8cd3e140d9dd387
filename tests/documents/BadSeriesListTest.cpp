// The bad-series list: its sort captions, filters with and without the own
// codes, the counters and their colours, the row colours, the fetch label on
// a fake clock, the search window's hand-over, printing without a report
// manager and the copy of a series into a report for the supervision
// service.

#include "BadSeriesFixture.h"

#include "app/FrameCommandsUnit.h"
#include "app/RepoManagerUnit.h"
#include "core/KWCurrencyLabel.h"
#include "core/kwWaitUnit1.h"
#include "documents/BadSeriesClientsUnit.h"
#include "documents/DocumentsInstall.h"
#include "documents/SearchInBadSeriesClientsUnit.h"
#include "documents/UnitFormDefectHeaderSelect.h"
#include "grids/kwDBGrid.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/rtl/DateTime.h"
#include "platform/widgets/ComboEdit.h"
#include "platform/widgets/NullableDateEdit.h"
#include "refbooks/kwRefElementUnit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

using namespace bstest;
using kw::widgets::pushModalAnswer;

namespace {

using Form = TBadSeriesForm;

QList<qint64> rowIds(TDataSet *ds)
{
    QList<qint64> out;
    if (!ds->Active())
        return out;
    ds->FetchAll();
    const int i = ds->FieldByName(QStringLiteral("ID")).Index();
    for (int r = 0; r < ds->rowCount(); ++r)
        out << ds->rowText(r, i).toLongLong();
    return out;
}

QSet<qint64> idSet(TDataSet *ds)
{
    const QList<qint64> l = rowIds(ds);
    return QSet<qint64>(l.begin(), l.end());
}

struct Counters
{
    double all, notReg, percent, noGoods, noProducer;
    bool operator==(const Counters &o) const
    {
        return all == o.all && notReg == o.notReg && percent == o.percent && noGoods == o.noGoods &&
               noProducer == o.noProducer;
    }
};

std::ostream &operator<<(std::ostream &os, const Counters &c)
{
    return os << c.all << "/" << c.notReg << "=" << c.percent << "%/" << c.noGoods << "/" << c.noProducer;
}

Counters countersOf(Form *f)
{
    return {f->LabAllCount->Value(), f->LabNotRegCount->Value(), f->LabNotRegPercent->Value(),
            f->LabNoGoodsCount->Value(), f->LabNoProducerCount->Value()};
}

}  // namespace

class BadSeriesListTest : public BadSeriesTest
{
protected:
    void prepareDatabase(kw::fb::Database &db) override
    {
        const QStringList rows = {
            // Fixed change times: the triggers step aside while they are set.
            QStringLiteral("ALTER TRIGGER BADSERIA_REGDT INACTIVE"),
            QStringLiteral("ALTER TRIGGER LAB_LETTERS_REGDT INACTIVE"),
            QStringLiteral("INSERT INTO LAB_LETTERS (ID, NAME, DATE_DOC, ORGAN_TYPE, CAN_USE) "
                           "VALUES (705, 'А-9', '2024-05-01', 1, 1)"),
            QStringLiteral("INSERT INTO BADSERIA (ID, NAME, SERIA, NAME_PRODUCER, ID_LAB_LETTERS) "
                           "VALUES (806, 'Бинт', 'B-1', 'Гедеон', 705)"),
            QStringLiteral("UPDATE LAB_LETTERS SET REGDT = '2024-01-01'"),
            QStringLiteral("UPDATE LAB_LETTERS SET REGDT = '2024-06-10' WHERE ID = 701"),
            QStringLiteral("UPDATE BADSERIA SET REGDT = '2024-06-05', NAME_COUNTRY = 'Германия' WHERE ID = 801"),
            QStringLiteral("UPDATE BADSERIA SET REGDT = '2024-06-01' WHERE ID = 802"),
            QStringLiteral("UPDATE BADSERIA SET REGDT = '2024-06-03', NAME_PRODUCER = 'Вертекс' WHERE ID = 803"),
            QStringLiteral("UPDATE BADSERIA SET REGDT = '2024-06-02', NAME_PRODUCER = 'Акрихин', "
                           "ID_PRODUCER_TOLMAR = 221 WHERE ID = 804"),
            QStringLiteral("UPDATE BADSERIA SET REGDT = '2024-06-04' WHERE ID = 805"),
            QStringLiteral("UPDATE BADSERIA SET REGDT = '2024-06-06' WHERE ID = 806"),
            QStringLiteral("ALTER TRIGGER BADSERIA_REGDT ACTIVE"),
            QStringLiteral("ALTER TRIGGER LAB_LETTERS_REGDT ACTIVE"),
            QStringLiteral("UPDATE GOODS_TOLMAR SET CODE = 'AB-1' WHERE ID = 101"),
            QStringLiteral("UPDATE GOODS_TOLMAR SET CODE = 'AB-2' WHERE ID = 102"),
            QStringLiteral("UPDATE GOODS_TOLMAR SET CODE = 'CD-1' WHERE ID = 103"),
            QStringLiteral("UPDATE GOODS_TOLMAR SET CODE = 'CD-2' WHERE ID = 104"),
            QStringLiteral("UPDATE PRODUCER_CODES SET ISBAD = 1 WHERE ID = 21"),
        };
        for (const QString &s : rows)
            apptest::exec(db, s);
    }

    Form *openForm()
    {
        Form *f = openList<Form>();
        f->IdleTimer->stop();
        return f;
    }
    void reopen(Form *f)
    {
        f->OpenDoc();
        f->IdleTimer->stop();
    }
};

TEST_F(BadSeriesListTest, EachSortCaptionSortsByWhatItSays)
{
    Form *f = openForm();
    ASSERT_EQ(f->EditSort->count(), 6);
    struct Case
    {
        const char16_t *caption;
        QList<qint64> order;
    };
    const Case cases[] = {
        {u"Письма по датам", {802, 801, 803, 804, 805, 806}},
        {u"Письма по номерам", {806, 802, 801, 803, 804, 805}},
        {u"Товар", {803, 804, 802, 806, 805, 801}},
        {u"Производитель", {805, 804, 801, 803, 806, 802}},
        {u"REGDT", {802, 804, 803, 805, 801, 806}},
    };
    for (const Case &c : cases) {
        const QString caption = QString::fromUtf16(c.caption);
        const int index = f->EditSort->findText(caption);
        ASSERT_GE(index, 0) << caption.toStdString();
        // A change of the sort reopens an open list by itself.
        f->EditSort->setCurrentIndex(index);
        f->IdleTimer->stop();
        EXPECT_EQ(rowIds(f->Table), c.order) << caption.toStdString();
    }
    f->EditSort->setCurrentIndex(0);
    EXPECT_EQ(idSet(f->Table), (QSet<qint64>{801, 802, 803, 804, 805, 806}));

    // The sort is kept for the next window.
    f->EditSort->setCurrentIndex(2);
    f->close();
    QApplication::processEvents();
    Form *g = openForm();
    EXPECT_EQ(g->EditSort->currentIndex(), 2);
    EXPECT_EQ(rowIds(g->Table).value(0), 806);
}

TEST_F(BadSeriesListTest, FiltersWithAndWithoutOwnCodes)
{
    Form *f = openForm();
    struct Case
    {
        const char *what;
        std::function<void()> set;
        QSet<qint64> withoutCodes, withCodes;
    };
    const Case cases[] = {
        {"nothing", [] {}, {801, 802, 803, 804, 805, 806}, {801, 802, 803, 804, 805, 806}},
        {"letter group", [f] { f->BSGroupElement->SetID(QStringLiteral("601")); }, {801, 802}, {801, 802}},
        {"rejection period",
         [f] {
             f->EditMinBreakDate->SetDate(QDate(2024, 2, 1));
             f->EditMaxBreakDate->SetDate(QDate(2024, 3, 1));
         },
         {803, 804, 805},
         {803, 804, 805}},
        // The own codes changed today count as changed rows.
        // A changed letter counts for its series.
        {"changed since", [f] { f->EditMinRegdt->SetDate(QDate(2024, 6, 4)); }, {801, 802, 805, 806},
         {801, 802, 803, 804, 805, 806}},
        {"changed until", [f] { f->EditMaxRegdt->SetDate(QDate(2024, 6, 2)); }, {802, 803, 804, 805, 806},
         {802, 803, 804, 805, 806}},
        {"letter", [f] { f->LetterElement->SetID(QStringLiteral("702")); }, {803, 804, 805}, {803, 804, 805}},
        {"repeal letter", [f] { f->LetterRepealElement->SetID(QStringLiteral("704")); }, {804}, {804}},
        {"goods", [f] { f->TovarElement->SetID(QStringLiteral("402")); }, {802}, {802}},
        // Own codes: goods without a binding of ours; else without exchange-wide goods.
        {"unregistered goods", [f] { f->CheckUnregTovar->setChecked(true); }, {805, 806}, {804, 805, 806}},
        {"typed goods group", [f] { f->EditTovarGroupBox->setText(QStringLiteral("ab")); }, {801, 802}, {801, 802}},
        {"typed group matching nothing", [f] { f->EditTovarGroupBox->setText(QStringLiteral("zz")); }, {}, {}},
        {"producer", [f] { f->ProducerElement->SetID(QStringLiteral("21")); }, {801, 804}, {801, 804}},
        {"unregistered producer", [f] { f->CheckUnregProducer->setChecked(true); }, {802, 803, 805, 806},
         {802, 803, 805, 806}},
    };
    for (const Case &c : cases) {
        for (bool own : {false, true}) {
            f->BSGroupElement->SetID(QString());
            f->EditMinBreakDate->SetDate(QDate());
            f->EditMaxBreakDate->SetDate(QDate());
            f->EditMinRegdt->SetDate(QDate());
            f->EditMaxRegdt->SetDate(QDate());
            f->LetterElement->SetID(QString());
            f->LetterRepealElement->SetID(QString());
            f->TovarElement->SetID(QString());
            f->TovarGroupElement->SetID(QString());
            f->EditTovarGroupBox->clear();
            f->ProducerElement->SetID(QString());
            f->CheckUnregTovar->setChecked(false);
            f->CheckUnregProducer->setChecked(false);
            f->CheckOurCodes->setChecked(own);
            c.set();
            reopen(f);
            EXPECT_EQ(idSet(f->Table), own ? c.withCodes : c.withoutCodes) << c.what << (own ? " (own codes)" : "");
        }
    }
}

TEST_F(BadSeriesListTest, OwnCodeColumnsExistAndAreEmptyWithoutOwnCodes)
{
    Form *f = openForm();
    const char *const columns[] = {"tc_code", "tc_name", "pc_code", "pc_name", "pc_code_country", "pc_name_country"};
    for (bool own : {false, true}) {
        f->CheckOurCodes->setChecked(own);
        reopen(f);
        ASSERT_TRUE(f->Table->Locate(QStringLiteral("ID"), kw::Variant(qint64(801))));
        for (const char *c : columns)
            ASSERT_NE(f->Table->FindField(QString::fromLatin1(c)), nullptr) << c;
        if (!own) {
            for (const char *c : columns)
                EXPECT_TRUE(f->Table->FieldByName(QString::fromLatin1(c)).IsNull()) << c;
        } else {
            EXPECT_EQ(f->Table->FieldByName(QStringLiteral("tc_code")).AsString(), QStringLiteral("T1"));
            EXPECT_EQ(f->Table->FieldByName(QStringLiteral("tc_name")).AsString(), QStringLiteral("Парацетамол свой"));
            EXPECT_EQ(f->Table->FieldByName(QStringLiteral("pc_code")).AsString(), QStringLiteral("P1"));
            EXPECT_EQ(f->Table->FieldByName(QStringLiteral("pc_name")).AsString(), QStringLiteral("Байер"));
        }
    }
}

TEST_F(BadSeriesListTest, CountersCountTheLettersAndIgnoreTheOtherFilters)
{
    Form *f = openForm();
    // Six rows; without goods or producer: 802, 803, 805, 806; without goods:
    // 805, 806; without producer but with its name: 802, 803, 806.
    const Counters all{6, 4, 66.7, 2, 3};
    EXPECT_EQ(countersOf(f), all);
    EXPECT_EQ(CounterColor(f->LabNotRegCount), clRed);
    EXPECT_EQ(CounterColor(f->LabNoGoodsCount), clRed);
    EXPECT_EQ(CounterColor(f->LabNoProducerCount), clRed);

    // The goods, group, producer, change-period and unregistered filters
    // narrow the list, not the counters.
    f->CheckOurCodes->setChecked(true);
    f->TovarElement->SetID(QStringLiteral("401"));
    f->EditTovarGroupBox->setText(QStringLiteral("AB"));
    f->ProducerElement->SetID(QStringLiteral("21"));
    f->EditMinRegdt->SetDate(QDate(2024, 6, 4));
    f->EditMaxRegdt->SetDate(QDate(2030, 1, 1));
    f->CheckUnregTovar->setChecked(false);
    reopen(f);
    EXPECT_EQ(idSet(f->Table), QSet<qint64>{801});
    EXPECT_EQ(countersOf(f), all);

    // The letter narrows both; counters of 0 are not red.
    f->LetterElement->SetID(QStringLiteral("701"));
    reopen(f);
    EXPECT_EQ(countersOf(f), (Counters{2, 1, 50, 0, 1}));
    EXPECT_EQ(CounterColor(f->LabNotRegCount), clRed);
    EXPECT_EQ(CounterColor(f->LabNoGoodsCount), CounterColor(f->LabAllCount));

    // A letter without series: all 0, no division, nothing red.
    f->LetterElement->SetID(QStringLiteral("703"));
    f->TovarElement->SetID(QString());
    f->ProducerElement->SetID(QString());
    f->EditTovarGroupBox->clear();
    reopen(f);
    EXPECT_TRUE(idSet(f->Table).isEmpty());
    EXPECT_EQ(countersOf(f), (Counters{0, 0, 0, 0, 0}));
    for (TKWCurrencyLabel *l : {f->LabNotRegCount, f->LabNoGoodsCount, f->LabNoProducerCount})
        EXPECT_EQ(CounterColor(l), CounterColor(f->LabAllCount)) << l->objectName().toStdString();

    // The group and the rejection period count through the letters.
    f->LetterElement->SetID(QString());
    f->BSGroupElement->SetID(QStringLiteral("601"));
    reopen(f);
    EXPECT_EQ(f->LabAllCount->Value(), 2);
    f->BSGroupElement->SetID(QString());
    f->EditMinBreakDate->SetDate(QDate(2024, 2, 1));
    reopen(f);
    EXPECT_EQ(countersOf(f), (Counters{4, 3, 75, 2, 2}));
}

TEST(BadSeriesPercentTest, RoundedToOneDecimalAndZeroWithoutRows)
{
    struct Case
    {
        double all, notReg, percent;
    };
    const Case cases[] = {{0, 0, 0}, {0, 5, 0}, {6, 4, 66.7}, {3, 1, 33.3}, {8, 1, 12.5}, {7, 7, 100}};
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(NotRegisteredPercent(c.all, c.notReg), c.percent) << c.all << " " << c.notReg;
}

TEST_F(BadSeriesListTest, RowColours)
{
    Form *f = openForm();
    f->EditSort->setCurrentIndex(f->EditSort->findText(QStringLiteral("REGDT")));
    f->IdleTimer->stop();
    const TColor bad = AppIniFile()->ColorBadCode();
    const TColor nullCode = AppIniFile()->ColorNullcode();
    auto colourOf = [f](qint64 id) {
        const int row = rowIds(f->Table).indexOf(id);
        EXPECT_GE(row, 0) << id;
        return f->Grid->CellParams(row, 0, false).Font.Color;
    };
    const TColor plain = f->Grid->CellParams(0, 0, true).Font.Color;
    // Without own codes nothing is bad: the repealed series is green, rows
    // without exchange-wide goods or producer take the null-code colour.
    EXPECT_EQ(colourOf(804), clGreen);
    EXPECT_EQ(colourOf(805), nullCode);
    EXPECT_EQ(colourOf(802), nullCode);
    EXPECT_NE(colourOf(801), bad);
    EXPECT_NE(colourOf(801), clGreen);
    EXPECT_NE(colourOf(801), nullCode);
    // With them, the producer marked bad colours its rows.
    f->CheckOurCodes->setChecked(true);
    reopen(f);
    EXPECT_EQ(colourOf(801), bad);
    EXPECT_EQ(colourOf(804), bad);
    // A highlighted cell is left alone.
    const int row = rowIds(f->Table).indexOf(804);
    EXPECT_EQ(f->Grid->CellParams(row, 0, true).Font.Color, plain);
}

TEST_F(BadSeriesListTest, FetchLabelGrowsThenShowsTheTimeThenClears)
{
    Form *f = openForm();
    QDateTime clock = QDateTime(QDate(2025, 3, 1), QTime(10, 0, 0));
    f->Clock = [&clock] { return clock; };
    f->Table->FetchBlock = 2;
    f->EditSort->setCurrentIndex(1);
    reopen(f);
    QStringList shown{f->LabFetch->text()};
    clock = clock.addMSecs(1260);
    // Small steps of the dataset: one fetch step brings every remaining row
    // here (fewer than a step's rows), the next shows the time.
    for (int i = 0; i < 3; ++i) {
        f->IdleStep();
        shown << f->LabFetch->text();
    }
    EXPECT_EQ(shown.value(0), QStringLiteral("2"));
    EXPECT_EQ(shown.value(1), QStringLiteral("6"));
    EXPECT_TRUE(shown.value(2).endsWith(QStringLiteral(" sec."))) << shown.value(2).toStdString();
    EXPECT_TRUE(shown.value(2).startsWith(QStringLiteral("1"))) << shown.value(2).toStdString();
    EXPECT_EQ(shown.value(3), shown.value(2));
    clock = clock.addMSecs(2900);
    f->IdleStep();
    EXPECT_EQ(f->LabFetch->text(), shown.value(2));
    clock = clock.addMSecs(200);
    f->IdleStep();
    EXPECT_TRUE(f->LabFetch->text().isEmpty());
    EXPECT_FALSE(f->IdleTimer->isActive());
}

TEST_F(BadSeriesListTest, LostConnectionWhileFetchingStopsWithOneMessage)
{
    Form *f = openForm();
    f->Table->FetchBlock = 2;
    reopen(f);
    ASSERT_TRUE(f->Table->CanFetchMore());
    // The cursor goes away under the dataset.
    f->Table->transaction()->commit();
    QStringList shown;
    pushModalAnswer(message(&shown));
    f->IdleStep();
    f->IdleStep();
    f->IdleStep();
    EXPECT_EQ(shown.size(), 1);
    EXPECT_FALSE(f->IdleTimer->isActive());
    EXPECT_TRUE(f->ActionOpen->isEnabled());
    EXPECT_TRUE(f->Grid->isEnabled());
    // The next opening works again.
    reopen(f);
    EXPECT_EQ(f->LabAllCount->Value(), 6);
}

TEST_F(BadSeriesListTest, TheSearchWindowMovesTheListAndLetsGoOfIt)
{
    delete TSearchInBadSeriesClientsForm::Instance();
    Form *f = openForm();
    f->ActionFindExecute();
    TSearchInBadSeriesClientsForm *s = TSearchInBadSeriesClientsForm::Instance();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->ProxyOwner.data(), f);
    s->EditSeria->setText(QStringLiteral("K-77"));
    s->CheckSeriaEqual->setChecked(true);
    s->ActionFindExecute();
    EXPECT_EQ(f->GetID(), QStringLiteral("803"));
    EXPECT_EQ(f->GetIDInt(), 803);
    // A second list takes the search window over; the first one's end
    // leaves it alone.
    Form *g = openForm();
    g->ActionFindExecute();
    EXPECT_EQ(TSearchInBadSeriesClientsForm::Instance(), s);
    EXPECT_EQ(s->ProxyOwner.data(), g);
    delete f;
    EXPECT_EQ(s->ProxyOwner.data(), g);
    delete g;
    EXPECT_EQ(s->ProxyOwner.data(), nullptr);
    delete s;
}

TEST_F(BadSeriesListTest, PrintingWithoutReportManagerSaysSoAndQuotesItsVariables)
{
    Form *f = openForm();
    QStringList shown;
    pushModalAnswer(message(&shown));
    f->ActionPrintExecute();
    EXPECT_EQ(shown, QStringList{TRepoManager::NotConnectedText()});

    f->EditMinBreakDate->SetDate(QDate(2024, 2, 1));
    f->EditLabLetterRepeal->setText(QStringLiteral("О'Нил"));
    QMap<QString, QString> vars;
    for (const auto &[name, value] : f->ReportVariables())
        vars.insert(name, value);
    EXPECT_EQ(vars.value(QStringLiteral("VarMinBreakDate")), QStringLiteral("'01.02.2024'"));
    EXPECT_EQ(vars.value(QStringLiteral("VarMaxBreakDate")), QStringLiteral("''"));
    EXPECT_EQ(vars.value(QStringLiteral("VARLabLetterRepealName")), QStringLiteral("'О''Нил'"));
    EXPECT_EQ(vars.size(), 8);

    // An installed manager gets the group, the list and the variables.
    struct Seen
    {
        QString group;
        TDataSet *ds = nullptr;
        QMap<QString, QString> vars;
        int mode = -1;
    };
    auto seen = std::make_shared<Seen>();
    TRepoManager::SetBackEnd([seen](TRepoManager &m, int mode) {
        // The engines ask the window for its variables.
        if (m.OnNeedData)
            m.OnNeedData(&m);
        seen->group = m.GroupName;
        seen->ds = m.DataSet;
        for (const QString &line : m.VarList)
            seen->vars.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
        seen->mode = mode;
    });
    f->ActionPrintExecute();
    TRepoManager::SetBackEnd({});
    EXPECT_EQ(seen->group, QStringLiteral("Справочник забракованных серий"));
    EXPECT_EQ(seen->ds, f->Table);
    EXPECT_EQ(seen->mode, 0);
    EXPECT_EQ(seen->vars, vars);
}

TEST_F(BadSeriesListTest, SeriesGoIntoTheSupervisionReport)
{
    apptest::exec(*other,
                  QStringLiteral("INSERT INTO DEFECT_INFO_HEADER (ID, CREATE_DATE, HEADER_COMMENT) VALUES (1, "
                                 "'2020-01-01', 'старый')"));
    Form *f = openForm();
    ASSERT_TRUE(f->Table->Locate(QStringLiteral("ID"), kw::Variant(qint64(801))));
    int rowsBefore = -1, rowsAfter = -1;
    QVariant lastComment = QStringLiteral("?");
    qint64 chosen = 0;
    pushModalAnswer(answer<TFormDefectHeaderSelect>([&](TFormDefectHeaderSelect *d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Добавить в отчет Росздравнадзора"));
        rowsBefore = d->QueryHeaders->RecordCount();
        d->BtnAddHeader->click();
        rowsAfter = d->QueryHeaders->RecordCount();
        // The new, empty report is the last row and the current one.
        EXPECT_EQ(d->QueryHeaders->currentRow(), rowsAfter - 1);
        lastComment = d->QueryHeaders->FieldByName(QStringLiteral("HEADER_COMMENT")).IsNull() ? QVariant()
                                                                                                : QVariant(1);
        chosen = d->QueryHeaders->FieldByName(QStringLiteral("ID")).AsLargeInt();
        d->EditCountIn->setValue(5);
        d->EditCountOut->setValue(2);
        d->EditInvoiceName->setText(QStringLiteral("ВН-7"));
        d->EditInvoiceDate->SetDate(QDate(2024, 7, 1));
        d->EditSupplier->setText(QStringLiteral("Склад №1"));
        d->BtnOK->click();
    }));
    f->ActionAddToReportExecute();
    EXPECT_EQ(rowsBefore, 1);
    EXPECT_EQ(rowsAfter, 2);
    EXPECT_FALSE(lastComment.isValid());
    EXPECT_NE(chosen, 1);
    EXPECT_EQ(count(QStringLiteral("select count(*) from defect_info_body")), 1);
    const kw::Variant row = apptest::value(
        *other, QStringLiteral("select header_id || '|' || letter_name || '|' || letter_date || '|' || drug_name || "
                               "'|' || seria || '|' || producer || '|' || country || '|' || count_in || '|' || "
                               "count_out || '|' || invoice_name || '|' || invoice_date || '|' || distrib_name "
                               "from defect_info_body"));
    EXPECT_EQ(row.toString(), QStringLiteral("%1|П-1|2024-01-10|Парацетамол|AB-123|Байер|Германия|5.000000000000000|"
                                             "2.000000000000000|ВН-7|2024-07-01|Склад №1")
                                  .arg(chosen));
}

TEST_F(BadSeriesListTest, AFailingReportRowStoresNothingAndKeepsTheDialog)
{
    apptest::exec(*other, QStringLiteral("INSERT INTO DEFECT_INFO_HEADER (ID, HEADER_COMMENT) VALUES (1, 'x')"));
    Form *f = openForm();
    ASSERT_TRUE(f->Table->Locate(QStringLiteral("ID"), kw::Variant(qint64(802))));
    QStringList shown;
    bool stillOpen = false;
    pushModalAnswer(answer<TFormDefectHeaderSelect>([&](TFormDefectHeaderSelect *d) {
        // Longer than the column: the database refuses the row.
        d->EditInvoiceName->setText(QString(150, QLatin1Char('9')));
        pushModalAnswer(message(&shown));
        d->BtnOK->click();
        stillOpen = d->isVisible() && d->result() == 0;
        d->BtnCancel->click();
    }));
    f->ActionAddToReportExecute();
    EXPECT_EQ(shown.size(), 1);
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(count(QStringLiteral("select count(*) from defect_info_body")), 0);
    EXPECT_EQ(count(QStringLiteral("select count(*) from defect_info_header")), 1);
}

TEST_F(BadSeriesListTest, TheMainWindowCommandOpensTheList)
{
    InstallDocuments();
    ASSERT_TRUE(RunFrameCommand(QStringLiteral("ActionBrak")));
    Form *f = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *b = qobject_cast<Form *>(w))
            f = b;
    ASSERT_TRUE(f);
    f->IdleTimer->stop();
    EXPECT_EQ(f->windowTitle(), QStringLiteral("Забракованные серии"));
    EXPECT_TRUE(f->Table->Active());
    EXPECT_EQ(f->LabAllCount->Value(), 6);
    EXPECT_TRUE(f->EditBSGroup->isVisibleTo(f));
    delete f;
}

class BadSeriesListWithoutGroupsTest : public BadSeriesTest
{
protected:
    void prepareDatabase(kw::fb::Database &db) override
    {
        apptest::exec(db, QStringLiteral("ALTER TABLE LAB_LETTERS DROP CONSTRAINT FK_LAB_LETTERS_BS_GROUPS"));
        apptest::exec(db, QStringLiteral("DROP PROCEDURE CHANGE_ID_BS_GROUPS"));
        apptest::exec(db, QStringLiteral("DROP TABLE BS_GROUPS"));
    }
};

TEST_F(BadSeriesListWithoutGroupsTest, TheGroupPickerHidesAndTheListCounts)
{
    Form *f = openList<Form>();
    f->IdleTimer->stop();
    EXPECT_FALSE(f->EditBSGroup->isVisibleTo(f));
    EXPECT_FALSE(f->LabBSGroup->isVisibleTo(f));
    EXPECT_EQ(rowIds(f->Table).size(), 5);
    EXPECT_EQ(f->LabAllCount->Value(), 5);
    f->EditMinBreakDate->SetDate(QDate(2024, 2, 1));
    f->OpenDoc();
    f->IdleTimer->stop();
    EXPECT_EQ(idSet(f->Table), (QSet<qint64>{803, 804, 805}));
    EXPECT_EQ(f->LabAllCount->Value(), 3);
}

// A database whose letters lack a column the list reads.
class BadSeriesListBrokenTest : public BadSeriesTest
{
protected:
    void prepareDatabase(kw::fb::Database &db) override
    {
        apptest::exec(db, QStringLiteral("ALTER TABLE LAB_LETTERS DROP DESCR"));
    }
};

TEST_F(BadSeriesListBrokenTest, AFailedOpeningLeavesAnEmptyWorkingWindow)
{
    QStringList shown;
    pushModalAnswer(message(&shown));
    Form *f = openList<Form>();
    EXPECT_EQ(shown.size(), 1);
    EXPECT_FALSE(f->Table->Active());
    EXPECT_FALSE(f->Table->ControlsDisabled());
    EXPECT_EQ(WaitFormCount(), 0);
    EXPECT_FALSE(f->IdleTimer->isActive());
    // "Открыть" tries again and tells once more; nothing repeats by itself.
    pushModalAnswer(message(&shown));
    f->ActionOpen->trigger();
    EXPECT_EQ(shown.size(), 2);
    EXPECT_THROW(f->OpenDoc(), std::exception);
    EXPECT_FALSE(f->Table->ControlsDisabled());
    EXPECT_EQ(WaitFormCount(), 0);
    QApplication::processEvents();
    EXPECT_EQ(shown.size(), 2);
}
