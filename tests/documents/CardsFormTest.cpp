// The goods cards window over the cards fixture: source change and settings,
// refresh, the import menu and its commands, the goods-name filter on a fake
// timer, the incremental search, the bad-series toggles and printing.

#include "CardsFixture.h"

#include "app/RepoManagerUnit.h"
#include "app/tmDBUnit.h"
#include "core/kwShowHintUnit.h"
#include "documents/CardsQueryUnit.h"
#include "documents/CardsUnit.h"
#include "documents/SearchInBadSeriesClientsUnit.h"
#include "documents/cardsLoaderUnit.h"
#include "grids/kwDBGrid.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/rtl/Format.h"
#include "platform/widgets/NullableDateEdit.h"
#include "support/TempDir.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <set>

using namespace bstest;
using namespace cardstest;

namespace {

QStringList alertTexts()
{
    QStringList out;
    for (int i = 0; i < AlertStack().Count(); ++i)
        if (TDesktopAlert *a = AlertStack().Item(i))
            out << a->MessageText();
    return out;
}

// A timer the test fires by hand.
class FakeQuietTimer : public TCardsQuietTimer
{
public:
    void Restart(int Ms) override
    {
        active = true;
        lastMs = Ms;
        ++restarts;
    }
    void Stop() override { active = false; }
    bool Active() const override { return active; }
    void fire()
    {
        active = false;
        if (OnFire)
            OnFire();
    }
    bool active = false;
    int lastMs = 0;
    int restarts = 0;
};

QString writeExecutable(const QString &path, const QString &body)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(body.toUtf8());
    f.close();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

}  // namespace

class CardsFormTest : public BadSeriesTest
{
protected:
    void prepareDatabase(kw::fb::Database &db) override
    {
        fillCards(db);
        fillInvoices(db);
    }
    void SetUp() override
    {
        BadSeriesTest::SetUp();
        kw::detail::setAlertAnimationSteps(0);
        savedActive = TDMHooks::RunActiveScriptFile;
        savedEngine = TDMHooks::RunEngineScriptFile;
        savedLoader = TCardsForm::LoaderDialog;
        savedVelmora = TCardsForm::VelmoraImport;
        AppIniFile()->SetIntegrationCardsImportCommand(0);
        AppIniFile()->SetIntegrationCardsImportFileName(QString());
        for (const char *k : {"SourceIndex", "EditOrder", "EditFiltOstat", "defaultImportPopupIndex"})
            AppIniFile()->DeleteKey(QStringLiteral("TCardsForm"), QString::fromLatin1(k));
    }
    void TearDown() override
    {
        delete form.data();
        CloseHints();
        TDMHooks::RunActiveScriptFile = savedActive;
        TDMHooks::RunEngineScriptFile = savedEngine;
        TCardsForm::LoaderDialog = savedLoader;
        TCardsForm::VelmoraImport = savedVelmora;
        TRepoManager::SetBackEnd({});
        BadSeriesTest::TearDown();
    }
    TCardsForm *open()
    {
        form = new TCardsForm(nullptr);
        form->show();
        QApplication::setActiveWindow(form);
        return form;
    }
    TCardsForm *openCards()
    {
        TCardsForm *f = open();
        f->EditSource->setCurrentIndex(csCards);
        f->EditOrder->setCurrentIndex(4);  // "Номер карточки"
        f->OpenDoc();
        f->Table->FetchAll();
        return f;
    }
    static std::set<qint64> ids(TCardsForm *f)
    {
        std::set<qint64> r;
        for (f->Table->First(); !f->Table->Eof(); f->Table->Next())
            r.insert(f->Table->FieldByName(QStringLiteral("ID")).AsLargeInt());
        return r;
    }
    QStringList captions(TCardsForm *f) const
    {
        QStringList out;
        for (QAction *a : f->ImportMenu->actions())
            out << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return out;
    }

    QPointer<TCardsForm> form;
    std::function<void(const QString &, const QVariantMap &)> savedActive, savedEngine;
    std::function<void(TCardsLoader &, QWidget *)> savedLoader;
    std::function<bool(QWidget *)> savedVelmora;
};

TEST_F(CardsFormTest, SourceChangeFillsOrClearsTheStorageAndSettingsComeBack)
{
    TCardsForm *f = open();
    f->EditSource->setCurrentIndex(csCards);
    ASSERT_TRUE(f->EditStorage->isEnabled());
    QStringList storages;
    for (int i = 0; i < f->EditStorage->count(); ++i)
        storages << f->EditStorage->itemText(i);
    EXPECT_EQ(storages, (QStringList{QStringLiteral("Основной"), QStringLiteral("Склад О'Нил")}));

    // A storage with an apostrophe is a value, not SQL.
    f->EditStorage->setCurrentText(QStringLiteral("Склад О'Нил"));
    f->EditFiltOstat->setCurrentIndex(1);  // "Непроданные"
    f->OpenDoc();
    f->Table->FetchAll();
    EXPECT_EQ(ids(f), (std::set<qint64>{3001, 3004}));
    EXPECT_EQ(f->PageControl->currentWidget(), f->TabData);

    // Invoices: storage cleared and off, the stock filter off and not applied.
    f->EditSource->setCurrentIndex(csInvoices);
    EXPECT_FALSE(f->EditStorage->isEnabled());
    EXPECT_FALSE(f->EditFiltOstat->isEnabled());
    EXPECT_TRUE(f->EditStorage->currentText().isEmpty());
    EXPECT_TRUE(f->Filter().Storage.isEmpty());
    EXPECT_EQ(f->Filter().Stock, 0);
    f->OpenDoc();
    f->Table->FetchAll();
    EXPECT_EQ(f->Table->RecordCount(), 3);

    f->EditSource->setCurrentIndex(csCards);
    f->EditOrder->setCurrentIndex(7);
    f->EditFiltOstat->setCurrentIndex(2);
    delete f;
    EXPECT_EQ(AppIniFile()->ReadInteger(QStringLiteral("TCardsForm"), QStringLiteral("SourceIndex"), -1), csCards);
    EXPECT_EQ(AppIniFile()->ReadInteger(QStringLiteral("TCardsForm"), QStringLiteral("EditOrder"), -1), 7);

    // A negative sort order reads as the first.
    AppIniFile()->WriteInteger(QStringLiteral("TCardsForm"), QStringLiteral("EditOrder"), -3);
    TCardsForm *again = open();
    EXPECT_EQ(again->EditSource->currentIndex(), csCards);
    EXPECT_EQ(again->EditOrder->currentIndex(), 0);
    EXPECT_EQ(again->EditFiltOstat->currentIndex(), 2);
    EXPECT_EQ(again->PageControl->currentWidget(), again->TabCommon);
    EXPECT_FALSE(again->Table->Active());
}

TEST_F(CardsFormTest, RowsShowTheirRejectionAndDisplayRules)
{
    TCardsForm *f = openCards();
    ASSERT_TRUE(f->Table->Locate(QStringLiteral("ID"), kw::Variant(qint64(3001))));
    EXPECT_EQ(f->Table->FieldByName(QStringLiteral("FBSTEXT")).AsString(),
              QStringLiteral("Эта серия найдена в браке у данного производителя"));
    const QString dec = QString(kw::FormatSettings::global().decimalSeparator);
    EXPECT_EQ(f->Table->FieldByName(QStringLiteral("PRICE")).DisplayText(), "10" + dec + "50");
    EXPECT_EQ(f->Table->FieldByName(QStringLiteral("QUANTITY")).DisplayText(), QStringLiteral("5"));

    // Kinds 1 and 2 together are alternatives.
    f->SetBadKind(1, true);
    f->SetBadKind(2, true);
    f->OpenDoc();
    f->Table->FetchAll();
    EXPECT_EQ(ids(f), (std::set<qint64>{3001, 3002}));
}

TEST_F(CardsFormTest, FilterAllWithRejectionSetsEveryKindAndAsksForARefresh)
{
    TCardsForm *f = open();
    f->ActionBadAll->trigger();
    EXPECT_TRUE(f->CheckBadAll->isChecked());
    for (int k = 0; k < 6; ++k) {
        EXPECT_TRUE(f->ActionBadKind[k]->isChecked()) << k;
        EXPECT_TRUE(f->CheckBadKind[k]->isChecked()) << k;
    }
    EXPECT_TRUE(alertTexts().contains(TCardsForm::RefreshHintText()));
    // The filters wait for the refresh.
    EXPECT_FALSE(f->Table->Active());
    f->ActionBadAll->trigger();
    for (int k = 0; k < 6; ++k)
        EXPECT_FALSE(f->CheckBadKind[k]->isChecked()) << k;
    // One kind off leaves the all-kinds filter as it is.
    f->ActionBadAll->trigger();
    f->ActionBadKind[2]->trigger();
    EXPECT_TRUE(f->CheckBadAll->isChecked());
    EXPECT_FALSE(f->CheckBadKind[2]->isChecked());
}

TEST_F(CardsFormTest, ClosedListWarnsForPrintAndSearches)
{
    TCardsForm *f = open();
    QStringList shown;
    for (QAction *a : {f->ActionPrint, f->ActionBadByCode, f->ActionBadBySeria}) {
        kw::widgets::pushModalAnswer(message(&shown));
        a->trigger();
    }
    EXPECT_EQ(shown, QStringList(3, QStringLiteral("Таблица не открыта")));
}

TEST_F(CardsFormTest, PrintingHandsTheGroupAndItsVariablesToTheReportManager)
{
    QString group;
    QStringList vars;
    TDataSet *data = nullptr;
    TRepoManager::SetBackEnd([&](TRepoManager &m, int) {
        // The engines ask the window for its variables.
        if (m.OnNeedData)
            m.OnNeedData(&m);
        group = m.GroupName;
        vars = m.VarList;
        data = m.DataSet;
    });
    TCardsForm *f = openCards();
    f->EditFilterName->setText(QStringLiteral("О'Нил"));
    f->EditDateMin->SetDate(QDate(2026, 3, 1));
    f->SetBadKind(2, true);
    f->ActionPrint->trigger();
    EXPECT_EQ(group, QStringLiteral("Картотека"));
    EXPECT_EQ(data, f->Table);
    EXPECT_TRUE(vars.contains(QStringLiteral("varSource='Картотека склада'"))) << vars.join(u'|').toStdString();
    EXPECT_TRUE(vars.contains(QStringLiteral("varFilterName='О''Нил'")));
    EXPECT_TRUE(vars.contains(QStringLiteral("varDateDocMin='01.03.2026'")));
    EXPECT_TRUE(vars.contains(QStringLiteral("varDateDocMax=''")));
    EXPECT_TRUE(vars.contains(QStringLiteral("varBarSeries=0")));
    EXPECT_TRUE(vars.contains(QStringLiteral("varBarSeries2=1")));
    EXPECT_TRUE(vars.contains(QStringLiteral("varBarSeries6=0")));
}

TEST_F(CardsFormTest, TypingFiltersOnceAfterQuietAndEnterAtOnce)
{
    TCardsForm *f = openCards();
    auto timer = std::make_unique<FakeQuietTimer>();
    FakeQuietTimer *t = timer.get();
    f->SetQuietTimer(std::move(timer));

    for (const QChar c : QStringLiteral("вата")) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(f->EditFilterName, &press);
    }
    EXPECT_EQ(f->EditFilterName->text(), QStringLiteral("вата"));
    EXPECT_EQ(t->restarts, 4);
    EXPECT_EQ(t->lastMs, 500);
    // Nothing is filtered before the quiet moment.
    EXPECT_EQ(f->Table->RecordCount(), 4);
    t->fire();
    f->Table->FetchAll();
    EXPECT_EQ(ids(f), (std::set<qint64>{3003}));

    f->EditFilterName->setText(QStringLiteral("свой"));
    t->active = true;
    QTest::keyClick(f->EditFilterName, Qt::Key_Return);
    EXPECT_FALSE(t->Active());
    f->Table->FetchAll();
    EXPECT_EQ(ids(f), (std::set<qint64>{3001, 3002, 3004}));
    EXPECT_TRUE(f->DBGrid1->hasFocus() || QApplication::focusWidget() == f->DBGrid1 ||
                f->DBGrid1->isAncestorOf(QApplication::focusWidget()));
}

TEST_F(CardsFormTest, SearchBufferMovesOnTheCardAndOnlyCollectsElsewhere)
{
    TCardsForm *f = openCards();
    f->Table->First();
    const QString first = f->Table->FieldByName(QStringLiteral("CARD")).AsString();
    ASSERT_EQ(first, QStringLiteral("K-001"));

    // The NAME column collects without moving.
    auto column = [f](const QString &name) {
        for (int i = 0; i < f->DBGrid1->Columns().Count(); ++i)
            if (f->DBGrid1->Columns()[i]->FieldName.compare(name, Qt::CaseInsensitive) == 0)
                return i;
        return -1;
    };
    f->DBGrid1->setSelectedIndex(column(QStringLiteral("NAME")));
    ASSERT_EQ(f->DBGrid1->SelectedField()->FieldName(), QStringLiteral("NAME"));
    EXPECT_TRUE(f->SearchKeyPress(QStringLiteral("x")));
    EXPECT_EQ(f->SearchBuffer, QStringLiteral("x"));
    EXPECT_EQ(f->Table->FieldByName(QStringLiteral("CARD")).AsString(), first);
    // A character that does not search clears the buffer.
    EXPECT_FALSE(f->SearchKeyPress(QStringLiteral("#")));
    EXPECT_TRUE(f->SearchBuffer.isEmpty());

    f->DBGrid1->setSelectedIndex(column(QStringLiteral("CARD")));
    for (const QString &c : {QStringLiteral("x"), QStringLiteral("-")})
        EXPECT_TRUE(f->SearchKeyPress(c));
    EXPECT_EQ(f->SearchBuffer, QStringLiteral("x-"));
    EXPECT_EQ(f->LabSearch->text(), QStringLiteral("x-"));
    EXPECT_EQ(f->Table->FieldByName(QStringLiteral("CARD")).AsString(), QStringLiteral("X-003"));
    // Releasing a key that types nothing clears it.
    f->SearchKeyRelease(QString());
    EXPECT_TRUE(f->SearchBuffer.isEmpty());
}

TEST_F(CardsFormTest, ImportMenuListsTheDatabaseScriptsAfterASeparator)
{
    struct Case
    {
        QStringList lines;  // name=value of "ImportCardsScripts"
        int stored;         // stored default entry
        int command;
        QStringList expected;
        int expectedDefault;
    };
    const QStringList fixed = {TCardsForm::LoaderFullCaption(), TCardsForm::LoaderAddCaption(),
                               TCardsForm::VelmoraCaption(), TCardsForm::ScriptCaption()};
    const Case cases[] = {
        {{}, 9, 0, fixed, 0},
        {{QStringLiteral("Аптека=\"$(SHAREDDIR)load.sh\"")}, 2, 3, fixed + QStringList{QStringLiteral("-"),
                                                                                  QStringLiteral("АПТЕКА")},
         2},
    };
    for (const Case &c : cases) {
        DM->IniFile()->EraseSection(QStringLiteral("ImportCardsScripts"));
        for (const QString &l : c.lines)
            DM->IniFile()->WriteString(QStringLiteral("ImportCardsScripts"), l.section(u'=', 0, 0),
                                       l.section(u'=', 1));
        AppIniFile()->WriteInteger(QStringLiteral("TCardsForm"), QStringLiteral("defaultImportPopupIndex"), c.stored);
        AppIniFile()->SetIntegrationCardsImportCommand(c.command);
        TCardsForm *f = open();
        EXPECT_EQ(captions(f), c.expected);
        EXPECT_EQ(f->DefaultImportIndex(), c.expectedDefault);
        EXPECT_EQ(f->ImportActions[3]->isEnabled(), c.command > 0);
        if (c.lines.size() == 1) {
            const QString hint = f->ImportActions[4]->toolTip();
            EXPECT_TRUE(hint.endsWith(QStringLiteral("load.sh"))) << hint.toStdString();
            EXPECT_FALSE(hint.contains(u'"'));
            EXPECT_FALSE(hint.contains(QStringLiteral("$(")));
        }
        delete f;
    }
}

TEST_F(CardsFormTest, ScriptEntryRunsItsOwnFileWithTheConfiguredKind)
{
    kw::test::TempDir dir;
    const QString marker = dir.path() + QStringLiteral("/marker.txt");
    const QString own = writeExecutable(dir.path() + QStringLiteral("/own load.sh"),
                                        QStringLiteral("#!/bin/sh\necho own > \"%1\"\n").arg(marker));
    const QString configured = writeExecutable(dir.path() + QStringLiteral("/configured.sh"),
                                               QStringLiteral("#!/bin/sh\necho configured > \"%1\"\n").arg(marker));
    DM->IniFile()->WriteString(QStringLiteral("ImportCardsScripts"), QStringLiteral("Свой"),
                               QLatin1Char('"') + own + QLatin1Char('"'));
    AppIniFile()->SetIntegrationCardsImportCommand(cicProgram);
    AppIniFile()->SetIntegrationCardsImportFileName(configured);

    TCardsForm *f = open();
    ASSERT_EQ(f->ImportActions.size(), 5);
    f->ImportActions[4]->trigger();
    QFile m(marker);
    ASSERT_TRUE(m.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(m.readAll()).trimmed(), QStringLiteral("own"));
    m.close();
    EXPECT_EQ(f->DefaultImportIndex(), 4);

    // The configured entry runs the configured file; the tool button runs the default.
    f->ImportActions[3]->trigger();
    ASSERT_TRUE(m.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(m.readAll()).trimmed(), QStringLiteral("configured"));
    m.close();
    QFile::remove(marker);
    f->RunImportEntry(f->DefaultImportIndex());
    EXPECT_TRUE(QFile::exists(marker));

    // A missing file is a warning, the window stays.
    QStringList shown;
    kw::widgets::pushModalAnswer(message(&shown));
    f->RunImportCommand(cicProgram, dir.path() + QStringLiteral("/missing.sh"));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0].contains(QStringLiteral("missing.sh")));
}

TEST_F(CardsFormTest, ScriptKindsReachTheirHosts)
{
    kw::test::TempDir dir;
    const QString file = writeExecutable(dir.path() + QStringLiteral("/load.js"), QStringLiteral("// script\n"));
    QStringList seen;
    TDMHooks::RunActiveScriptFile = [&](const QString &name, const QVariantMap &) { seen << "active:" + name; };
    TDMHooks::RunEngineScriptFile = [&](const QString &name, const QVariantMap &) { seen << "engine:" + name; };
    TCardsForm *f = open();
    f->RunImportCommand(cicWindowsScript, QLatin1Char('"') + file + QLatin1Char('"'));
    f->RunImportCommand(cicEngineScript, file);
    f->RunImportCommand(7, file);
    EXPECT_EQ(seen, (QStringList{"active:" + file, "engine:" + file}));

    // A failing engine script is an error alert under its header.
    TDMHooks::RunEngineScriptFile = [](const QString &, const QVariantMap &) {
        throw std::runtime_error("Ошибка в строке 3");
    };
    f->RunImportCommand(cicEngineScript, file);
    bool found = false;
    for (int i = 0; i < AlertStack().Count(); ++i)
        if (TDesktopAlert *a = AlertStack().Item(i))
            found |= a->HeaderText() == QStringLiteral("Ошибка при выполнении скрипта") &&
                     a->MessageText().contains(QStringLiteral("строке 3"));
    EXPECT_TRUE(found) << alertTexts().join(u'|').toStdString();
}

TEST_F(CardsFormTest, LoaderEntriesRefreshAndReportTheCountsEvenWhenCancelled)
{
    std::vector<bool> withDelete;
    TCardsForm::LoaderDialog = [&](TCardsLoader &l, QWidget *) { withDelete.push_back(l.WithDelete); };
    TCardsForm *f = open();
    f->EditSource->setCurrentIndex(csCards);
    f->ImportActions[1]->trigger();
    f->ImportActions[0]->trigger();
    EXPECT_EQ(withDelete, (std::vector<bool>{false, true}));
    EXPECT_TRUE(f->Table->Active());
    EXPECT_EQ(f->DefaultImportIndex(), 0);
    const QString zero =
        QStringLiteral("Добавлено 0, изменено 0, удалено 0, пропущено (коды без наименований) 0 записей");
    EXPECT_TRUE(alertTexts().contains(zero)) << alertTexts().join(u'|').toStdString();
    for (int i = 0; i < AlertStack().Count(); ++i)
        if (TDesktopAlert *a = AlertStack().Item(i); a && a->MessageText() == zero) {
            EXPECT_EQ(a->DisplayDuration(), 300000);
        }

    // Velmora: refreshed on success only.
    bool answer = false;
    TCardsForm::VelmoraImport = [&](QWidget *) { return answer; };
    f->Table->Close();
    f->ImportActions[2]->trigger();
    EXPECT_FALSE(f->Table->Active());
    answer = true;
    f->ImportActions[2]->trigger();
    EXPECT_TRUE(f->Table->Active());
}

TEST_F(CardsFormTest, BadSeriesSearchesTakeTheCurrentRowAndAnOpenSearchFollowsIt)
{
    using Search = TSearchInBadSeriesClientsForm;
    TCardsForm *f = openCards();
    // Without a search window a row move opens nothing.
    ASSERT_TRUE(f->Table->Locate(QStringLiteral("ID"), kw::Variant(qint64(3002))));
    EXPECT_EQ(Search::Instance(), nullptr);

    // By goods: the current row's goods id only.
    f->ActionBadByCode->trigger();
    Search *s = Search::Instance();
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->isVisible());
    // The search holds the exchange-wide goods the own goods 402 is bound to.
    EXPECT_EQ(s->NNThis(), QStringLiteral("102"));
    EXPECT_TRUE(s->EditSeria->text().isEmpty());

    // By series: the series replaces; the goods stays what the user had.
    ASSERT_TRUE(f->Table->Locate(QStringLiteral("ID"), kw::Variant(qint64(3001))));
    s->SetNNThis(QString());
    f->ActionBadBySeria->trigger();
    EXPECT_EQ(s->EditSeria->text(), QStringLiteral("AB-123"));
    EXPECT_EQ(s->NNThis(), QString());

    // A row move follows the criterion in use (the series), nothing else.
    ASSERT_TRUE(f->Table->Locate(QStringLiteral("ID"), kw::Variant(qint64(3004))));
    EXPECT_EQ(s->EditSeria->text(), QStringLiteral("ab-1234x"));
    EXPECT_EQ(s->NNThis(), QString());
    delete s;
}

TEST_F(CardsFormTest, CellColoursShowUnlinkedBooksKindsAndPrescriptionGoods)
{
    AppIniFile()->SetColorBadSeriaFactor2BG(TColor(0x00F0F0));
    TCardsForm *f = openCards();
    struct Case
    {
        qint64 id;
        const char *field;
        TColor font;
        TColor background;
    };
    const TColor plain = clWindowText, paper = clWindow;
    const Case cases[] = {
        {3001, "NAME", AppIniFile()->ColorBadSeriaFactor1(), paper},  // kind 1; its background is 0: kept
        {3002, "NAME", AppIniFile()->ColorBadSeriaFactor2(), TColor(0x00F0F0)},
        {3003, "NAME", AppIniFile()->ColorNullcode(), paper},         // goods bound to nothing
        {3004, "NAME", plain, paper},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(f->Table->Locate(QStringLiteral("ID"), kw::Variant(c.id)));
        TkwFont font;
        font.Color = plain;
        TColor back = paper;
        f->DBGrid1->OnGetCellParams(f->DBGrid1, &f->Table->FieldByName(QString::fromLatin1(c.field)), font, back,
                                    false);
        EXPECT_EQ(font.Color, c.font) << c.id;
        EXPECT_EQ(back, c.background) << c.id;
        // A selected row keeps its own colours.
        TkwFont selected;
        selected.Color = plain;
        f->DBGrid1->OnGetCellParams(f->DBGrid1, &f->Table->FieldByName(QString::fromLatin1(c.field)), selected,
                                    back, true);
        EXPECT_EQ(selected.Color, plain) << c.id;
    }
}
