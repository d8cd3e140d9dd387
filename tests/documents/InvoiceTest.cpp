// The invoice list and the invoice window over the test's copy of the
// database: status filters by the exchange's sync points, cancellation and
// readiness written (and refused by the database), totals, the invoice's
// header lines, kind filters, summary and mark-up checks, sorting, printing
// and the hand-over.

#include "InvoiceFixture.h"

#include "app/FrameCommandsUnit.h"
#include "app/RepoManagerUnit.h"
#include "app/StartUpUnit.h"
#include "app/tmDBUnit.h"
#include "documents/BadSeriaKindsUnit.h"
#include "documents/DocumentsInstall.h"
#include "documents/InvoiceListUnit.h"
#include "documents/InvoiceUnit.h"
#include "grids/kwDBGrid.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/widgets/NullableDateEdit.h"
#include "reports/ReportsInstall.h"
#include "support/CupsServer.h"
#include "support/TempDir.h"
#include "refbooks/kwRefElementUnit.h"

#include <QCheckBox>
#include <QFile>
#include <QProcess>
#include <QTreeWidget>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QTableWidget>
#include <gtest/gtest.h>

using namespace bstest;
using namespace invtest;

namespace {

QString money(double v)
{
    const kw::FormatSettings &fs = kw::FormatSettings::global();
    return kw::floatToStrF(v, kw::FloatFormat::Currency, 18, fs.currencyDecimals, fs);
}

QSet<qint64> idsOf(TDataSet *ds, const QString &field = QStringLiteral("ID"))
{
    QSet<qint64> out;
    if (!ds->Active())
        return out;
    const int i = ds->FieldByName(field).Index();
    for (int r = 0; r < ds->rowCount(); ++r)
        out.insert(ds->rowValue(r, i).toInt64());
    return out;
}

QList<qint64> orderOf(TDataSet *ds, const QString &field = QStringLiteral("ID"))
{
    QList<qint64> out;
    const int i = ds->FieldByName(field).Index();
    for (int r = 0; r < ds->rowCount(); ++r)
        out << ds->rowValue(r, i).toInt64();
    return out;
}

int columnOf(TkwDBGrid *g, const QString &field)
{
    for (int i = 0; i < g->Columns().Count(); ++i)
        if (g->Columns().Items(i)->FieldName.compare(field, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

int rowOfId(TDataSet *ds, qint64 id)
{
    const int i = ds->FieldByName(QStringLiteral("ID")).Index();
    for (int r = 0; r < ds->rowCount(); ++r)
        if (ds->rowValue(r, i).toInt64() == id)
            return r;
    return -1;
}

class InvoiceTest : public BadSeriesTest
{
protected:
    void prepareDatabase(kw::fb::Database &db) override { fillInvoices(db); }
    void TearDown() override
    {
        TRepoManager::SetBackEnd({});
        BadSeriesTest::TearDown();
    }

    TInvoiceListForm *openList(int status = 0)
    {
        auto *f = new TInvoiceListForm(nullptr);
        lists << f;
        f->EditDateFrom->SetDate(periodFrom());
        f->EditDateTo->SetDate(periodTo());
        f->ComboStatus->setCurrentIndex(status);
        f->OpenInvoiceList();
        return f;
    }
    void TearDownLists()
    {
        for (const QPointer<TInvoiceListForm> &f : lists)
            delete f.data();
    }
    ~InvoiceTest() override { TearDownLists(); }

    QList<QPointer<TInvoiceListForm>> lists;
};

// --- the list ------------------------------------------------------------------------------------

TEST_F(InvoiceTest, StatusFiltersPartitionTheInvoicesBySyncPoints)
{
    struct Case
    {
        int status;
        QSet<qint64> ids;
    };
    // Subscriber 1's 'WR' point: sent up to 1003, acknowledged up to 1004;
    // subscriber 2 has only a point of another package type. Invoice 1008
    // has no user and is listed all the same.
    const Case cases[] = {
        {0, {kEdit, kNotSent, kSentNotAck, kSentAck, kSub2NotSent, kStorno, kEmptyInvoice}},
        {1, {kEdit, kEmptyInvoice}},
        {2, {kNotSent, kSub2NotSent, kStorno}},
        {3, {kSentNotAck}},
        {4, {kSentAck}},
    };
    QSet<qint64> seen;
    for (const Case &c : cases) {
        TInvoiceListForm *f = openList(c.status);
        EXPECT_EQ(idsOf(f->Query), c.ids) << "status " << c.status;
        if (c.status > 0) {
            EXPECT_TRUE((seen & c.ids).isEmpty()) << "status " << c.status << " shares invoices";
            seen |= c.ids;
        }
    }
    EXPECT_EQ(seen, cases[0].ids);
}

TEST_F(InvoiceTest, SubscriberCancellationAndSortFilters)
{
    TInvoiceListForm *f = openList();
    f->SubscriberElement->SetID(QString::number(kSub2));
    f->ComboStorno->setCurrentIndex(1);  // "Без сторно"
    f->ComboSort->setCurrentIndex(1);    // date, number
    f->OpenInvoiceList();
    EXPECT_EQ(orderOf(f->Query), (QList<qint64>{kSub2NotSent, kEmptyInvoice}));
    f->ComboStorno->setCurrentIndex(2);  // "Отмененные"
    f->OpenInvoiceList();
    EXPECT_EQ(idsOf(f->Query), (QSet<qint64>{kStorno}));
    // The subscriber travels as a parameter, never as text of the statement.
    EXPECT_TRUE(f->Query->query().hasParam(QStringLiteral("id_org")));
    EXPECT_FALSE(f->Query->query().expandedSQL().contains(QStringLiteral("= 12")));
    // "Организация, дата, номер" over everybody.
    f->SubscriberElement->SetID(QString());
    f->ComboStorno->setCurrentIndex(0);
    f->ComboSort->setCurrentIndex(2);
    f->OpenInvoiceList();
    const QList<qint64> order = orderOf(f->Query);
    EXPECT_EQ(order.mid(0, 4), (QList<qint64>{kNotSent, kSentNotAck, kSentAck, kEdit}));
}

TEST_F(InvoiceTest, TotalsFollowTheFiltersButNotTheBadSeriesFilter)
{
    TInvoiceListForm *f = openList();
    // Rows of the period: VAT 0, 10, 18 and 20.
    const double summ = 688 + 300 + 200 + 100 + 80 + 30;
    const double nds = 20 + 18 + 20 + 10 + 300.0 * 10 / 110 + 200.0 * 18 / 118 + 100.0 * 10 / 110 + 80.0 * 20 / 120 +
                       30.0 * 10 / 110;
    const QString expected = QStringLiteral("НДС: %1    Итого: %2").arg(money(std::round(nds * 100) / 100), money(summ));
    EXPECT_EQ(f->LabTotals->text(), expected);

    // Counts on, filter on: only invoices with rejected rows are listed, the
    // totals stay those of all filtered invoices.
    f->CheckBadSeries->setChecked(true);
    f->CheckBadSeriesFilter->setChecked(true);
    f->OpenInvoiceList();
    EXPECT_EQ(idsOf(f->Query), (QSet<qint64>{kEdit, kSentNotAck, kSentAck}));
    EXPECT_EQ(f->LabTotals->text(), expected);
    f->Query->Locate(QStringLiteral("ID"), kw::Variant(kEdit));
    EXPECT_EQ(f->Query->FieldByName(QStringLiteral("ISBADSERIA_COUNT1")).AsInteger(), 1);
    EXPECT_EQ(f->Query->FieldByName(QStringLiteral("ISBADSERIA_COUNT2")).AsInteger(), 1);
    EXPECT_EQ(f->Query->FieldByName(QStringLiteral("ISBADSERIA_COUNT3")).AsInteger(), 1);
    f->Query->Locate(QStringLiteral("ID"), kw::Variant(kSentAck));
    EXPECT_EQ(f->Query->FieldByName(QStringLiteral("ISBADSERIA_COUNT5")).AsInteger(), 1);

    // Counts off: the columns are empty and the filter cannot be on.
    f->CheckBadSeries->setChecked(false);
    EXPECT_FALSE(f->CheckBadSeriesFilter->isEnabled());
    EXPECT_FALSE(f->CheckBadSeriesFilter->isChecked());
    f->OpenInvoiceList();
    EXPECT_EQ(f->Query->RecordCount(), 7);
    for (int k = 1; k <= 5; ++k)
        EXPECT_TRUE(f->Query->FieldByName(QStringLiteral("ISBADSERIA_COUNT%1").arg(k)).IsNull()) << k;

    // A period that ends before it starts leaves the list as it was.
    const QSet<qint64> before = idsOf(f->Query);
    f->EditDateFrom->SetDate(QDate(2026, 3, 20));
    f->EditDateTo->SetDate(QDate(2026, 3, 5));
    f->OpenInvoiceList();
    EXPECT_TRUE(f->Query->Active());
    EXPECT_EQ(idsOf(f->Query), before);
    EXPECT_EQ(f->LabTotals->text(), expected);
}

TEST_F(InvoiceTest, NewWindowStartsOnTheSettingsWithYesterdayAndToday)
{
    TDM::Today = [] { return TDateTime::encodeDate(2026, 5, 20); };
    AppIniFile()->WriteInteger(QStringLiteral("TInvoiceListForm"), QStringLiteral("invoicestatus"), 3);
    AppIniFile()->WriteInteger(QStringLiteral("TInvoiceListForm"), QStringLiteral("editsort"), 2);
    AppIniFile()->WriteBool(QStringLiteral("TInvoiceListForm"), QStringLiteral("BadSeries"), true);
    auto *f = new TInvoiceListForm(nullptr);
    EXPECT_EQ(f->EditDateFrom->Date(), QDate(2026, 5, 19));
    EXPECT_EQ(f->EditDateTo->Date(), QDate(2026, 5, 20));
    EXPECT_EQ(f->Pages->currentWidget(), f->PageSettings);
    EXPECT_FALSE(f->Query->Active());
    EXPECT_EQ(f->ComboStatus->currentIndex(), 0);
    EXPECT_EQ(f->ComboSort->currentIndex(), 2);
    EXPECT_TRUE(f->CheckBadSeries->isChecked());
    EXPECT_TRUE(f->CheckBadSeriesFilter->isEnabled());
    EXPECT_FALSE(f->PanelSelect->isVisibleTo(f));
    f->ComboStatus->setCurrentIndex(4);
    f->ComboStorno->setCurrentIndex(2);
    delete f;
    EXPECT_EQ(AppIniFile()->ReadInteger(QStringLiteral("TInvoiceListForm"), QStringLiteral("invoicestatus"), -1), 4);
    EXPECT_EQ(AppIniFile()->ReadInteger(QStringLiteral("TInvoiceListForm"), QStringLiteral("filterstorno"), -1), 2);
}

TEST_F(InvoiceTest, ActionsOnAClosedOrEmptyListOnlyWarn)
{
    auto *f = new TInvoiceListForm(nullptr);
    lists << f;
    QStringList shown;
    for (int i = 0; i < 3; ++i)
        kw::widgets::pushModalAnswer(message(&shown));
    f->SelectInvoice();
    f->StornoExecute();
    f->ChangeCanUseExecute();
    EXPECT_EQ(shown, QStringList(3, QStringLiteral("Данные не открыты")));

    f->SubscriberElement->SetID(QString::number(kSub2));
    f->EditDateFrom->SetDate(QDate(2020, 1, 1));
    f->EditDateTo->SetDate(QDate(2020, 1, 2));
    f->OpenInvoiceList();
    ASSERT_TRUE(f->Query->IsEmpty());
    EXPECT_FALSE(f->ActionDelete->isEnabled());
    shown.clear();
    QStringList asked;
    kw::widgets::pushModalAnswer(confirm(1, &asked));
    kw::widgets::pushModalAnswer(message(&shown));
    kw::widgets::pushModalAnswer(message(&shown));
    f->DeleteInvoice();
    f->StornoExecute();
    EXPECT_EQ(asked, QStringList{QStringLiteral("Удалить документ?")});
    EXPECT_EQ(shown, QStringList(2, QStringLiteral("Таблица пуста")));
}

TEST_F(InvoiceTest, StornoIsSetAndClearedThroughTheDialog)
{
    TInvoiceListForm *f = openList();
    ASSERT_TRUE(f->Query->Locate(QStringLiteral("ID"), kw::Variant(kEdit)));
    auto storno = [&] { return dbValue(QStringLiteral("SELECT DATE_STORNO FROM INVOICE WHERE ID = 1001")); };

    kw::widgets::pushModalAnswer(answer<TGetDateStornoForm>([](TGetDateStornoForm *d) {
        d->EditDate->SetDate(QDate(2026, 3, 15));
        EXPECT_TRUE(d->RadioDate->isChecked());
        d->BtnOK->click();
    }));
    f->StornoExecute();
    EXPECT_EQ(storno().toDateTime().toQDate(), QDate(2026, 3, 15));
    // The list was read again and stays on the invoice.
    EXPECT_EQ(f->CurrentID(), kEdit);
    EXPECT_EQ(f->Query->FieldByName(QStringLiteral("DATE_STORNO")).AsDateTime().toQDate(), QDate(2026, 3, 15));

    // The two refusals store nothing.
    QStringList shown;
    kw::widgets::pushModalAnswer(answer<TGetDateStornoForm>([](TGetDateStornoForm *d) {
        d->EditDate->SetDate(QDate());
        d->RadioDate->setChecked(true);
        d->BtnOK->click();
    }));
    kw::widgets::pushModalAnswer(message(&shown));
    kw::widgets::pushModalAnswer(answer<TGetDateStornoForm>([](TGetDateStornoForm *d) {
        d->RadioDate->setAutoExclusive(false);
        d->RadioDate->setChecked(false);
        d->RadioCancel->setChecked(false);
        d->BtnOK->click();
    }));
    kw::widgets::pushModalAnswer(message(&shown));
    f->StornoExecute();
    f->StornoExecute();
    EXPECT_EQ(shown, (QStringList{QStringLiteral("Не указана дата сторно"),
                                  QStringLiteral("Не указан ни один из вариантов - указать дату сторно или указать "
                                                 "\"нет сторно\"")}));
    EXPECT_EQ(storno().toDateTime().toQDate(), QDate(2026, 3, 15));

    // Cancelled, and cancelled again (it had none by then).
    for (int i = 0; i < 2; ++i) {
        kw::widgets::pushModalAnswer(answer<TGetDateStornoForm>([](TGetDateStornoForm *d) {
            d->RadioCancel->setChecked(true);
            d->BtnOK->click();
        }));
        f->StornoExecute();
        EXPECT_TRUE(storno().isNull()) << i;
    }
    // "Отмена" changes nothing.
    kw::widgets::pushModalAnswer(answer<TGetDateStornoForm>([](TGetDateStornoForm *d) {
        d->EditDate->SetDate(QDate(2026, 3, 16));
        d->BtnCancel->click();
    }));
    f->StornoExecute();
    EXPECT_TRUE(storno().isNull());
    EXPECT_FALSE(dm->trWrite->active());
}

TEST_F(InvoiceTest, ReadinessToggleFlipsAndIsCommitted)
{
    TInvoiceListForm *f = openList();
    ASSERT_TRUE(f->Query->Locate(QStringLiteral("ID"), kw::Variant(kEdit)));
    auto canUse = [&] { return dbValue(QStringLiteral("SELECT CAN_USE FROM INVOICE WHERE ID = 1001")).toInt(); };
    const qint64 sidBefore = dbValue(QStringLiteral("SELECT SID FROM INVOICE WHERE ID = 1001")).toInt64();
    f->ChangeCanUseExecute();
    EXPECT_EQ(canUse(), 1);
    EXPECT_GT(dbValue(QStringLiteral("SELECT SID FROM INVOICE WHERE ID = 1001")).toInt64(), sidBefore);
    EXPECT_EQ(f->CurrentID(), kEdit);
    EXPECT_EQ(f->Query->FieldByName(QStringLiteral("CAN_USE_TEXT")).AsString().trimmed(),
              QStringLiteral("Готово к отправке"));
    f->ChangeCanUseExecute();
    EXPECT_EQ(canUse(), 0);
    EXPECT_FALSE(dm->trWrite->active());
}

class InvoiceRefusedTest : public InvoiceTest
{
protected:
    void prepareDatabase(kw::fb::Database &db) override
    {
        InvoiceTest::prepareDatabase(db);
        apptest::exec(db, QStringLiteral("CREATE EXCEPTION E_INVOICE_LOCKED 'Накладная закрыта для изменений'"));
        apptest::exec(db, QStringLiteral("CREATE TRIGGER INVOICE_LOCK FOR INVOICE ACTIVE BEFORE UPDATE OR DELETE "
                                         "POSITION 5 AS BEGIN EXCEPTION E_INVOICE_LOCKED; END"));
    }
};

TEST_F(InvoiceRefusedTest, ReadinessToggleAndDeleteShowTheRefusalAndKeepTheInvoice)
{
    TInvoiceListForm *f = openList();
    ASSERT_TRUE(f->Query->Locate(QStringLiteral("ID"), kw::Variant(kEdit)));
    QStringList shown, asked;
    kw::widgets::pushModalAnswer(message(&shown));
    f->ChangeCanUseExecute();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].startsWith(QStringLiteral("Ошибка: "))) << shown[0].toStdString();
    EXPECT_TRUE(shown[0].contains(QStringLiteral("Накладная закрыта для изменений"))) << shown[0].toStdString();
    EXPECT_EQ(dbValue(QStringLiteral("SELECT CAN_USE FROM INVOICE WHERE ID = 1001")).toInt(), 0);
    EXPECT_FALSE(dm->trWrite->active());

    kw::widgets::pushModalAnswer(confirm(1, &asked));
    kw::widgets::pushModalAnswer(message(&shown));
    f->DeleteInvoice();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_TRUE(shown[1].startsWith(QStringLiteral("Ошибка: ")));
    EXPECT_EQ(dbValue(QStringLiteral("SELECT COUNT(*) FROM INVOICE WHERE ID = 1001")).toInt(), 1);
    EXPECT_FALSE(dm->trWrite->active());
}

TEST_F(InvoiceTest, DeleteAsksAndTakesTheRowsAlong)
{
    TInvoiceListForm *f = openList();
    ASSERT_TRUE(f->Query->Locate(QStringLiteral("ID"), kw::Variant(kEdit)));
    QStringList asked;
    kw::widgets::pushModalAnswer(confirm(2, &asked));
    f->DeleteInvoice();
    EXPECT_EQ(dbValue(QStringLiteral("SELECT COUNT(*) FROM INVOICE WHERE ID = 1001")).toInt(), 1);
    kw::widgets::pushModalAnswer(confirm(1, &asked));
    f->DeleteInvoice();
    EXPECT_EQ(asked, QStringList(2, QStringLiteral("Удалить документ?")));
    EXPECT_EQ(dbValue(QStringLiteral("SELECT COUNT(*) FROM INVOICE WHERE ID = 1001")).toInt(), 0);
    EXPECT_EQ(dbValue(QStringLiteral("SELECT COUNT(*) FROM INVOICE_ROWS WHERE ID_INVOICE = 1001")).toInt(), 0);
    // The deletion travels like any change.
    EXPECT_EQ(dbValue(QStringLiteral("SELECT COUNT(*) FROM INVOICE_DEL WHERE ID = 1001")).toInt(), 1);
    EXPECT_FALSE(idsOf(f->Query).contains(kEdit));
}

TEST_F(InvoiceTest, ColumnTitleClickSortsAscendingThenDescending)
{
    TInvoiceListForm *f = openList();
    const int col = columnOf(f->Grid, QStringLiteral("NUMBER_DOC"));
    ASSERT_GE(col, 0);
    f->SortByColumn(col);
    const QList<qint64> asc = {kEdit, kNotSent, kSentNotAck, kSentAck, kSub2NotSent, kStorno, kEmptyInvoice};
    EXPECT_EQ(orderOf(f->Query), asc);
    f->SortByColumn(col);
    QList<qint64> desc(asc.rbegin(), asc.rend());
    EXPECT_EQ(orderOf(f->Query), desc);
    // Another column starts ascending again.
    f->SortByColumn(columnOf(f->Grid, QStringLiteral("DATE_DOC")));
    EXPECT_EQ(orderOf(f->Query).first(), kNotSent);
    EXPECT_FALSE(f->SortDescending());
}

TEST_F(InvoiceTest, NotReadyInvoicesAndBadSeriesCountsAreColoured)
{
    AppIniFile()->SetColorNotUse(0x0000FF);
    AppIniFile()->SetColorBadSeriaFactor1(0x00AA00);
    AppIniFile()->SetColorBadSeriaFactor1BG(0x00EEEE);
    TInvoiceListForm *f = openList();
    f->CheckBadSeries->setChecked(true);
    f->OpenInvoiceList();
    const int nameCol = columnOf(f->Grid, QStringLiteral("NUMBER_DOC"));
    const int countCol = columnOf(f->Grid, QStringLiteral("ISBADSERIA_COUNT1"));
    const TkwCellParams notReady = f->Grid->CellParams(rowOfId(f->Query, kEdit), nameCol, false);
    EXPECT_EQ(notReady.Font.Color, 0x0000FF);
    const TkwCellParams ready = f->Grid->CellParams(rowOfId(f->Query, kNotSent), nameCol, false);
    EXPECT_NE(ready.Font.Color, 0x0000FF);
    const TkwCellParams count = f->Grid->CellParams(rowOfId(f->Query, kEdit), countCol, false);
    EXPECT_EQ(count.Font.Color, 0x00AA00);
    EXPECT_EQ(count.Background, 0x00EEEE);
    const TkwCellParams zero = f->Grid->CellParams(rowOfId(f->Query, kNotSent), countCol, false);
    EXPECT_NE(zero.Background, 0x00EEEE);
}

TEST_F(InvoiceTest, PrintingGoesToTheReportManagerWithQuotedValues)
{
    TInvoiceListForm *f = openList(2);
    // Without a report manager printing says so.
    try {
        f->PrintExecute();
        ADD_FAILURE() << "printed without a report manager";
    } catch (const kw::Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Печатные формы недоступны: менеджер отчётов не подключён."));
    }
    QList<RecordedReport> runs;
    TRepoManager::SetBackEnd([&](TRepoManager &m, int) {
        // The engines ask the window for its variables.
        if (m.OnNeedData)
            m.OnNeedData(&m);
        TDocReportVars vars;
        for (const QString &line : m.VarList)
            vars << qMakePair(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
        runs << RecordedReport{m.GroupName, m.DataSet, vars};
    });
    f->SubscriberElement->SetID(QString::number(kSub2));
    f->PrintExecute();
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].Group, QStringLiteral("Список накладных"));
    EXPECT_EQ(runs[0].DataSet, f->Query);
    EXPECT_EQ(runs[0].var(QStringLiteral("VarFilterDateFrom")), QStringLiteral("'01.03.2026'"));
    EXPECT_EQ(runs[0].var(QStringLiteral("varFilterDateTo")), QStringLiteral("'31.03.2026'"));
    EXPECT_EQ(runs[0].var(QStringLiteral("VARSUBSCRIBER")), QStringLiteral("'12'"));
    EXPECT_EQ(runs[0].var(QStringLiteral("VARSUBSCRIBER_NAME")), QStringLiteral("'О''Нил'"));
    EXPECT_EQ(runs[0].var(QStringLiteral("VarFilterStatus")), QStringLiteral("'2'"));
    EXPECT_EQ(runs[0].var(QStringLiteral("VarFilterStatusText")), QStringLiteral("'Неотправленые'"));
    EXPECT_EQ(runs[0].var(QStringLiteral("VarBadSeriesCheckedFlag")), QStringLiteral("'0'"));

    // The invoice window prints its rows with the invoice's id.
    TInvoiceWHSForm *inv = CreateAndOpenInvoice(qApp, kEdit);
    inv->ActionPrintExecute();
    ASSERT_EQ(runs.size(), 2);
    EXPECT_EQ(runs[1].Group, QStringLiteral("Накладная"));
    EXPECT_EQ(runs[1].DataSet, inv->QueryRows);
    EXPECT_EQ(runs[1].var(QStringLiteral("VarID")), QStringLiteral("'1001'"));
    delete inv;
}

TEST_F(InvoiceTest, PrintOfTheInvoiceWindowGoesThroughTheDispatcherToThePrinter)
{
    kw::test::TempDir tmp;
    kw::test::CupsServer rig;
    ASSERT_TRUE(rig.start()) << rig.errorString().toStdString();
    ASSERT_TRUE(rig.addQueue(QStringLiteral("kw_office")));
    InstallReports();  // the program's report manager (the fixture removes it afterwards)
    QFile doc(TRepoManager::VariantsFolder() + QStringLiteral("Накладная[Бланк].fr3"));
    ASSERT_TRUE(doc.open(QIODevice::WriteOnly));
    doc.write(R"(<TfrxReport><TfrxReportPage Name="P" PaperWidth="210" PaperHeight="297">
      <TfrxReportTitle Name="T" Height="20" Top="0">
        <TfrxMemoView Name="M" Width="500" Height="18" Text="Накладная [VarID]"/></TfrxReportTitle>
      <TfrxMasterData Name="D" Height="20" Top="40" DataSetName="frDS"/>
      <TfrxReportSummary Name="S" Height="20" Top="80">
        <TfrxMemoView Name="N" Width="500" Height="18" Text="строк: [COUNT(D)]"/></TfrxReportSummary>
    </TfrxReportPage></TfrxReport>)");
    doc.close();
    TInvoiceWHSForm *inv = CreateAndOpenInvoice(qApp, kEdit);
    QStringList variants;
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        auto *tree = d->findChild<QTreeWidget *>(QStringLiteral("EditCurrentVariant"));
        for (int i = 0; tree && i < tree->topLevelItemCount(); ++i)
            variants << tree->topLevelItem(i)->text(0);
        d->findChild<QComboBox *>(QStringLiteral("ListPrinters"))->setCurrentText(QStringLiteral("kw_office"));
        d->findChild<QPushButton *>(QStringLiteral("BitBtnPrint"))->click();
    });
    inv->ActionPrintExecute();
    EXPECT_EQ(variants, QStringList{QStringLiteral("Бланк")});
    ASSERT_TRUE(rig.waitForJobs(1)) << rig.errorLog().toStdString();
    const auto jobs = rig.jobs();
    EXPECT_EQ(jobs[0].printer, QStringLiteral("kw_office"));
    const QString pdf = tmp.write(QStringLiteral("job.pdf"), jobs[0].data);
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    p.waitForFinished(60000);
    const QString text = QString::fromUtf8(p.readAllStandardOutput()).simplified();
    EXPECT_TRUE(text.contains(QStringLiteral("Накладная 1001"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("строк: %1").arg(inv->QueryRows->RecordCount()))) << text.toStdString();
    delete inv;
}

TEST_F(InvoiceTest, HandOverRunsTheIntegrationOrSaysItIsMissing)
{
    TInvoiceListForm *f = openList();
    QStringList shown;
    kw::widgets::pushModalAnswer(message(&shown));
    f->SyncExecute();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].contains(QStringLiteral("Передача накладных в торг.программу"))) << shown[0].toStdString();
    EXPECT_TRUE(shown[0].contains(FrameParts::Integration()));
    int runs = 0;
    TDMHooks::DoSyncInvoiceWHS = [&] { ++runs; };
    f->SyncExecute();
    EXPECT_EQ(runs, 1);
}

TEST_F(InvoiceTest, MainWindowCommandOpensTheList)
{
    InstallDocuments();
    ASSERT_TRUE(RunFrameCommand(QStringLiteral("ActionInvoiceList")));
    TInvoiceListForm *found = nullptr;
    for (QWidget *w : QApplication::allWidgets())
        if (auto *l = qobject_cast<TInvoiceListForm *>(w))
            found = l;
    ASSERT_TRUE(found);
    lists << found;
    EXPECT_EQ(found->windowTitle(), QStringLiteral("Список накладных"));
    EXPECT_FALSE(found->DialogWithChoice());
}

TEST_F(InvoiceTest, SelectionDialogReturnsTheChosenInvoice)
{
    QObject owner;
    auto *f = new TInvoiceListForm(&owner);
    lists << f;
    EXPECT_TRUE(f->DialogWithChoice());
    EXPECT_TRUE(f->PanelSelect->isVisibleTo(f));
    f->EditDateFrom->SetDate(periodFrom());
    f->EditDateTo->SetDate(periodTo());
    kw::widgets::pushModalAnswer([f](QDialog *d) {
        EXPECT_EQ(d, f);
        f->OpenInvoiceList();
        f->Query->Locate(QStringLiteral("ID"), kw::Variant(kSentAck));
        EXPECT_TRUE(f->ActionSelect->isEnabled());
        f->BtnSelect->click();
    });
    EXPECT_EQ(kw::widgets::execModal(f), mrOk);
    EXPECT_EQ(f->CurrentID(), kSentAck);
}

// Cancelled: the program started by an automation client minimises its windows,
// one started by its user leaves them.
TEST_F(InvoiceTest, CancelledSelectionMinimisesTheProgramStartedForAutomation)
{
    QWidget main;
    main.show();
    for (const bool automation : {false, true}) {
        TStartUpHooks::StartedForAutomation = [automation] { return automation; };
        QObject owner;
        auto *f = new TInvoiceListForm(&owner);
        lists << f;
        kw::widgets::pushModalAnswer([f](QDialog *) { f->BtnCancel->click(); });
        EXPECT_EQ(kw::widgets::execModal(f), mrCancel);
        EXPECT_EQ(main.isMinimized(), automation);
    }
    TStartUpHooks::StartedForAutomation = {};
}

TEST_F(InvoiceTest, ReferenceElementListsInvoicesWithSums)
{
    TSpravElementInvoiceList e;
    auto rows = std::make_unique<TFbDataSet>(dm->DB, dm->trRead);
    rows->setSelectSQL(e.SQLText());
    rows->Open();
    rows->FetchAll();
    EXPECT_EQ(rows->RecordCount(), 8);
    ASSERT_TRUE(rows->Locate(QStringLiteral("ID"), kw::Variant(kEdit)));
    EXPECT_EQ(rows->FieldByName(QStringLiteral("ROWS_COUNT")).AsInteger(), 6);
    EXPECT_DOUBLE_EQ(rows->FieldByName(QStringLiteral("SUMMA")).AsFloat(), 688);
    EXPECT_EQ(rows->FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("Аптека \"Здоровье\""));
    EXPECT_EQ(e.TableName(), QStringLiteral("invoice"));
    EXPECT_FALSE(e.GetEditFormClass().Create);
}

// --- the invoice window ------------------------------------------------------------------------

class InvoiceWindowTest : public InvoiceTest
{
protected:
    TInvoiceWHSForm *open(qint64 id)
    {
        auto *f = CreateAndOpenInvoice(qApp, id);
        windows << f;
        return f;
    }
    ~InvoiceWindowTest() override
    {
        for (const QPointer<TInvoiceWHSForm> &w : windows)
            delete w.data();
    }
    QSet<qint64> visibleRows(TInvoiceWHSForm *f) { return idsOf(f->QueryRows); }
    kw::Variant rowValue(TInvoiceWHSForm *f, qint64 rowId, const char *field)
    {
        const int r = rowOfId(f->QueryRows, rowId);
        return r < 0 ? kw::Variant() : f->QueryRows->rowValue(r, f->QueryRows->FieldByName(QLatin1String(field)).Index());
    }
    QList<QPointer<TInvoiceWHSForm>> windows;
};

TEST_F(InvoiceWindowTest, HeaderLinesCaptionAndTotals)
{
    TInvoiceWHSForm *f = open(kEdit);
    const QString date = kw::dateToStr(TDateTime::encodeDate(2026, 3, 10));
    EXPECT_EQ(f->windowTitle(), QStringLiteral("Накладная № Н-1 от ") + date);
    EXPECT_EQ(f->FInvoiceProps,
              (QStringList{QStringLiteral("№ накладной=Н-1"), QStringLiteral("Дата накладной=") + date,
                           QStringLiteral("Контрагент=Аптека \"Здоровье\""),
                           QStringLiteral("Грузополучатель (филиал)=Филиал на Садовой"),
                           QStringLiteral("Дата отгрузки=") + kw::dateToStr(TDateTime::encodeDate(2026, 3, 11)),
                           QStringLiteral("Счет-фактура=СФ-1"), QStringLiteral("Оператор=Оператор Петрова")}));
    EXPECT_EQ(f->HeaderList->rowCount(), 7);
    EXPECT_EQ(f->HeaderList->item(0, 0)->text(), QStringLiteral("№ накладной:"));
    EXPECT_EQ(f->HeaderList->item(0, 1)->text(), QStringLiteral("  Н-1"));
    EXPECT_EQ(f->QueryRows->RecordCount(), 6);
    EXPECT_EQ(f->LabNDS10->text(), QStringLiteral("НДС 10%:  ") + money(30));
    EXPECT_EQ(f->LabNDS18->text(), QStringLiteral("НДС 18%:  ") + money(18));
    EXPECT_EQ(f->LabSumm->text(), QStringLiteral("Итого:  ") + money(688));
    EXPECT_EQ(f->LabWoNDS->text(), QStringLiteral("За товар:  ") + money(620));

    // An invoice without its user opens with an empty operator line.
    TInvoiceWHSForm *noUser = open(kEmptyInvoice);
    ASSERT_EQ(noUser->FInvoiceProps.size(), 7);
    EXPECT_EQ(noUser->FInvoiceProps.last(), QStringLiteral("Оператор="));
    EXPECT_TRUE(noUser->QueryRows->IsEmpty());
}

TEST_F(InvoiceWindowTest, HidingEveryHeaderLineShowsTheFirstOnReopening)
{
    TInvoiceWHSForm *f = open(kEdit);
    f->HeaderItem(QStringLiteral("Контрагент"))->setChecked(false);
    EXPECT_EQ(f->HeaderList->rowCount(), 6);
    EXPECT_EQ(f->HeaderList->item(2, 0)->text(), QStringLiteral("Грузополучатель (филиал):"));
    delete f;
    // Kept per line: the next window hides it too.
    f = open(kEdit);
    EXPECT_FALSE(f->HeaderItem(QStringLiteral("Контрагент"))->isChecked());
    for (QAction *a : f->HeaderPopup->actions())
        a->setChecked(false);
    EXPECT_EQ(f->HeaderList->rowCount(), 0);
    delete f;
    f = open(kEdit);
    EXPECT_EQ(f->ShownHeaderLines(), QStringList{QStringLiteral("№ накладной=Н-1")});
    EXPECT_TRUE(f->HeaderItem(QStringLiteral("№ накладной"))->isChecked());
    EXPECT_EQ(f->HeaderList->rowCount(), 1);
}

TEST_F(InvoiceWindowTest, UnknownInvoiceStaysEmpty)
{
    TInvoiceWHSForm *f = open(987654);
    EXPECT_EQ(f->windowTitle(), QStringLiteral("Накладная"));
    EXPECT_TRUE(f->FInvoiceProps.isEmpty());
    EXPECT_EQ(f->HeaderList->rowCount(), 0);
    EXPECT_TRUE(f->QueryRows->Active());
    EXPECT_TRUE(f->QueryRows->IsEmpty());
    EXPECT_EQ(f->LabSumm->text(), QStringLiteral("Итого:  ") + money(0));
    QStringList shown;
    kw::widgets::pushModalAnswer(message(&shown));
    f->ActionSummaryExecute();
    EXPECT_EQ(shown, QStringList{QStringLiteral("Брака не найдено.")});
}

TEST_F(InvoiceWindowTest, RowsCarryKindsRegistryPriceAndComputedColumns)
{
    TInvoiceWHSForm *f = open(kEdit);
    const std::pair<qint64, int> kinds[] = {{2001, 1}, {2002, 2}, {2003, 3}, {2004, 6}, {2005, 0}, {2006, 0}};
    for (const auto &k : kinds) {
        EXPECT_EQ(rowValue(f, k.first, "ISBADSERIA").toInt(), k.second) << k.first;
        EXPECT_EQ(rowValue(f, k.first, "FBSTEXT").toString().trimmed(), BadSeriaKindText(k.second)) << k.first;
    }
    EXPECT_EQ(rowValue(f, 2001, "BADSERIAMESS").toString(), QStringLiteral("П-1"));
    // The registry is asked with the exchange-wide producer.
    EXPECT_DOUBLE_EQ(rowValue(f, 2001, "REGISTRYPRICE").toDouble(), 77);
    EXPECT_TRUE(rowValue(f, 2005, "REGISTRYPRICE").isNull());
    // Packs and the units left over; none without a pack capacity.
    EXPECT_EQ(rowValue(f, 2005, "UPA").toInt(), 1);
    EXPECT_EQ(rowValue(f, 2005, "ROSN").toInt(), 3);
    EXPECT_EQ(rowValue(f, 2006, "UPA").toInt(), 0);
    EXPECT_EQ(rowValue(f, 2006, "ROSN").toInt(), 0);
    // No producer price: a mark-up of 100.
    EXPECT_NEAR(rowValue(f, 2006, "PRODUCER_PROCENT_NACENKI").toDouble(), 100, 1e-6);
    EXPECT_NEAR(rowValue(f, 2001, "PRODUCER_PROCENT_NACENKI").toDouble(), 100, 1e-6);
    // Shown formats.
    const int r = rowOfId(f->QueryRows, 2002);
    EXPECT_EQ(f->QueryRows->rowText(r, f->QueryRows->FieldByName(QStringLiteral("PRICE")).Index()),
              kw::formatFloat(u"0.00##", 118));
    EXPECT_EQ(f->QueryRows->rowText(r, f->QueryRows->FieldByName(QStringLiteral("QUANTITY")).Index()),
              QStringLiteral("1"));
}

TEST_F(InvoiceWindowTest, KindFiltersAndTheDocumentSummary)
{
    TInvoiceWHSForm *f = open(kEdit);
    f->ActionKind[0]->setChecked(true);
    f->KindClick(1);
    EXPECT_EQ(visibleRows(f), (QSet<qint64>{2001}));
    f->ActionKind[2]->setChecked(true);
    f->KindClick(3);
    EXPECT_EQ(visibleRows(f), (QSet<qint64>{2001, 2003}));
    // Kinds 5 and 6 are toggles like the others.
    f->ActionKind[5]->trigger();
    EXPECT_TRUE(f->ActionKind[5]->isChecked());
    EXPECT_EQ(visibleRows(f), (QSet<qint64>{2001, 2003, 2004}));
    f->ActionKind[5]->trigger();
    EXPECT_FALSE(f->ActionKind[5]->isChecked());
    // Everything with a finding, then nothing.
    f->ActionFilterAll->trigger();
    for (QAction *a : f->ActionKind)
        EXPECT_TRUE(a->isChecked());
    EXPECT_EQ(visibleRows(f), (QSet<qint64>{2001, 2002, 2003, 2004}));
    f->ActionKind[1]->trigger();
    EXPECT_FALSE(f->ActionFilterAll->isChecked());
    EXPECT_EQ(visibleRows(f), (QSet<qint64>{2001, 2003, 2004}));
    f->ActionFilterAll->trigger();
    f->ActionFilterAll->trigger();
    EXPECT_EQ(f->QueryRows->RecordCount(), 6);

    // The summary counts every visible row, in its fixed order, kind 6 last.
    QStringList shown;
    kw::widgets::pushModalAnswer(message(&shown));
    const QString s = f->ActionSummaryExecute();
    EXPECT_EQ(s, QStringLiteral("Найдены забракованные серии! \r\nВсего : 1  позиций\r\n"
                                "Найдены серии с совпадающими номерами по другим производителям! \r\n"
                                "Необходимо проверить \r\nВсего : 1  позиций\r\n"
                                "Найдены похожие серии у данного производителя! \r\nВсего : 1  позиций\r\n"
                                "Эта серия с похожим наименованием товара найдена в браке! \r\nВсего : 1  позиций"));
    ASSERT_EQ(shown.size(), 1);
}

TEST(BadSeriaKinds, SummaryPartsInOrder)
{
    struct Case
    {
        std::array<int, 7> counts;
        QString text;
    };
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0, 0}, QString()},
        {{0, 0, 0, 0, 0, 0, 2}, QStringLiteral("Эта серия с похожим наименованием товара найдена в браке! \r\n"
                                               "Всего : 2  позиций")},
        {{0, 0, 0, 0, 3, 2, 1},
         QStringLiteral("Найден производитель, все серии которого в браке! \r\nВсего : 2  позиций\r\n"
                        "Найдены похожие серии у других производителей! \r\nВсего : 3  позиций\r\n"
                        "Эта серия с похожим наименованием товара найдена в браке! \r\nВсего : 1  позиций")},
        {{0, 4, 0, 0, 0, 0, 0}, QStringLiteral("Найдены забракованные серии! \r\nВсего : 4  позиций\r\n")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(BadSeriaSummaryText(c.counts), c.text);
    EXPECT_EQ(BadSeriaKindFilter(false, {true, false, true, false, false, false}),
              QStringLiteral("ISBADSERIA = 1 or ISBADSERIA = 3"));
    EXPECT_EQ(BadSeriaKindFilter(false, {true, true, true, true, true, true}), QStringLiteral("ISBADSERIA > 0"));
    EXPECT_EQ(BadSeriaKindFilter(true, {}), QStringLiteral("ISBADSERIA > 0"));
    EXPECT_EQ(BadSeriaKindFilter(false, {}), QString());
}

TEST_F(InvoiceWindowTest, SummaryOfACleanInvoiceAndOfKindsFourAndFive)
{
    QStringList shown;
    kw::widgets::pushModalAnswer(message(&shown));
    open(kNotSent)->ActionSummaryExecute();
    kw::widgets::pushModalAnswer(message(&shown));
    open(kSentNotAck)->ActionSummaryExecute();
    kw::widgets::pushModalAnswer(message(&shown));
    open(kSentAck)->ActionSummaryExecute();
    // The box shows each line break as a new line.
    EXPECT_EQ(shown, (QStringList{QStringLiteral("Брака не найдено."),
                                  QStringLiteral("Найдены похожие серии у других производителей! \n"
                                                 "Всего : 1  позиций"),
                                  QStringLiteral("Найден производитель, все серии которого в браке! \n"
                                                 "Всего : 1  позиций\n")}));
}

TEST(InvoiceMarkup, AdjustedPercents)
{
    const std::pair<double, double> cases[] = {{0, 0}, {1, 0}, {1.5, 31.5}, {25, 55}, {31, 61}, {31.5, 31.5}, {60, 60}};
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(AdjustMarkupPercent(c.first), c.second) << c.first;
}

TEST_F(InvoiceWindowTest, MarkupChecksColourTheRow)
{
    AppIniFile()->SetColorMaxPercent(0x123456);
    AppIniFile()->SetColorBadSeriaFactor1(0x0000AA);
    AppIniFile()->SetColorBadSeriaFactor1BG(0x00DDDD);
    apptest::exec(*other, QStringLiteral("UPDATE GOODS_TOLMAR SET MAXPROCENT = 0 WHERE ID = 101"));
    // Row 2001: mark-up 100 against the invoice's 25 (cap 55); row 2005:
    // mark-up 100 against 0 (no cap); row 2007 (added): 50 against 25 (55).
    apptest::exec(*other, QStringLiteral("INSERT INTO INVOICE_ROWS (ID, ID_INVOICE, ID_GOODS, ID_PRODUCER, SERIA, "
                                         "PRICE, QUANTITY, NDS, PRICE_FIRST, MAXPROCENT, EM) VALUES "
                                         "(2007, 1001, 406, 22, 'Q9', 75, 1, 0, 50, 25, 1)"));
    TInvoiceWHSForm *f = open(kEdit);
    const TColor gridColor = f->Grid->GridFont().Color;
    const int nameCol = columnOf(f->Grid, QStringLiteral("NAME"));
    const int procentCol = columnOf(f->Grid, QStringLiteral("PRODUCER_PROCENT_NACENKI"));
    auto cell = [&](qint64 row, int col) { return f->Grid->CellParams(rowOfId(f->QueryRows, row), col, false); };
    // Kind-1 row over its cap: its own colours stay, the mark-up cell is marked
    // with the background it had before any rule.
    const TkwCellParams bad = cell(2001, nameCol);
    EXPECT_EQ(bad.Font.Color, 0x0000AA);
    EXPECT_EQ(bad.Background, 0x00DDDD);
    const TkwCellParams badProcent = cell(2001, procentCol);
    EXPECT_EQ(badProcent.Font.Color, 0x123456);
    EXPECT_NE(badProcent.Background, 0x00DDDD);
    // 50 is within 25 + 30.
    EXPECT_EQ(cell(2007, nameCol).Font.Color, gridColor);
    apptest::exec(*other, QStringLiteral("UPDATE INVOICE_ROWS SET PRICE = 78 WHERE ID = 2007"));
    f->OpenInvoice(kEdit);
    EXPECT_EQ(cell(2007, nameCol).Font.Color, 0x123456);
    EXPECT_EQ(cell(2007, procentCol).Font.Color, 0x123456);
    // No cap: nothing marked.
    EXPECT_EQ(cell(2005, nameCol).Font.Color, gridColor);
    // The goods' exchange-wide cap 20 (50) below the invoice's 60 (check 3).
    apptest::exec(*other, QStringLiteral("UPDATE GOODS_TOLMAR SET MAXPROCENT = 20 WHERE ID = 101"));
    apptest::exec(*other, QStringLiteral("UPDATE INVOICE_ROWS SET PRICE = 100, PRICE_FIRST = 100 WHERE ID = 2003"));
    f->OpenInvoice(kEdit);
    // The row is of kind 3 (its own font colour): only the mark-up cells are marked.
    EXPECT_EQ(cell(2003, columnOf(f->Grid, QStringLiteral("MAXPROCENT"))).Font.Color, 0x123456);
    EXPECT_NE(cell(2003, columnOf(f->Grid, QStringLiteral("SERIA"))).Font.Color, 0x123456);
}

}  // namespace
