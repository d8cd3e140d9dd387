// The synchronisation with the pharmacy program Velmora: the window offscreen
// on an alias of fixture tables made by the table engine, the embedded
// database for the synchronisation time, phase routines installed by the tests.
#include "app/DMTestSupport.h"

#include "app/ExchangeTypes.h"
#include "grids/kwBDE.h"
#include "integration/SyncTradeUnit.h"
#include "integration/TolmarSyncUnit.h"
#include "integration/TradeExchangeUnit.h"
#include "integration/VelmoraRunContext.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/tables/Session.h"
#include "platform/tables/Table.h"
#include "scripting/FastScriptUnit.h"
#include "scripting/ScriptRunResult.h"
#include "support/QStringPrint.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>

using namespace apptest;

namespace {

const QString kAlias = QStringLiteral("VELMORA_TEST");
const QString kEndLine = QStringLiteral("Окончание синхронизации.");

TTolmarSyncForm *runningForm()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *f = qobject_cast<TTolmarSyncForm *>(w))
            return f;
    return nullptr;
}

struct LineLook
{
    QColor color;
    bool bold = false;
    qreal size = 0;
};

// The look of the first log line that starts with Text.
LineLook lookOf(QTextEdit *log, const QString &text)
{
    for (QTextBlock b = log->document()->begin(); b.isValid(); b = b.next()) {
        if (!b.text().startsWith(text) || b.text().isEmpty())
            continue;
        const QTextCharFormat f = b.begin().fragment().charFormat();
        return {f.foreground().color(), f.fontWeight() == QFont::Bold, f.fontPointSize()};
    }
    ADD_FAILURE() << "no line " << text.toStdString() << " in\n" << log->toPlainText().toStdString();
    return {};
}

class TolmarSyncTest : public DMTest
{
protected:
    void SetUp() override
    {
        DMTest::SetUp();
        AppSubscriberType = stWHS;
        InstallScriptHost();
        InstallTradeExchange();
        // The run's frame is tested with phases of the tests' own (the real ones
        // need the automation objects and Velmora's tables).
        for (int i = 0; i < VelmoraPhaseCount; ++i)
            SetVelmoraPhase(TVelmoraPhase(i), {});
        folder = tmp.file(QStringLiteral("velmora"));
        QDir().mkpath(folder);
        Session().Close();  // no database of an earlier test's alias folder stays
        Session().AddStandardAlias(kAlias, folder, QStringLiteral("PARADOX"));
        connectDM();
    }
    void TearDown() override
    {
        for (int i = 0; i < VelmoraPhaseCount; ++i)
            SetVelmoraPhase(TVelmoraPhase(i), {});
        Session().Close();
        Session().DeleteAlias(kAlias);
        DMTest::TearDown();
    }
    // Velmora's parameter table with the bar-code setting.
    void makeDynparam(const char *barcodeDel13 = "0")
    {
        TTable t;
        t.DatabaseName = kAlias;
        t.TableName = QStringLiteral("DYNPARAM.DB");
        t.FieldDefs.Add(QStringLiteral("FNAME"), ftString, 40);
        t.FieldDefs.Add(QStringLiteral("FVALUE"), ftString, 40);
        t.AddIndex(QStringLiteral("PK"), QStringLiteral("FNAME"), ixPrimary | ixUnique);
        t.CreateTable();
        t.Open();
        t.Append();
        t.FieldByName(QStringLiteral("FNAME")).setAsString(QStringLiteral("COMMON:BARCODEDEL13"));
        t.FieldByName(QStringLiteral("FVALUE")).setAsString(QString::fromLatin1(barcodeDel13));
        t.Post();
    }
    // A goods table of five rows, CODE 1..5 (the primary index), NAME "старое".
    void makeTovar()
    {
        TTable t;
        t.DatabaseName = kAlias;
        t.TableName = QStringLiteral("tovar.db");
        t.FieldDefs.Add(QStringLiteral("CODE"), ftInteger);
        t.FieldDefs.Add(QStringLiteral("NAME"), ftString, 30);
        t.AddIndex(QStringLiteral("PK"), QStringLiteral("CODE"), ixPrimary | ixUnique);
        t.CreateTable();
        t.Open();
        for (int i = 1; i <= 5; ++i) {
            t.Append();
            t.FieldByName(QStringLiteral("CODE")).setAsInteger(i);
            t.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("старое"));
            t.Post();
        }
    }
    QStringList tovarNames()
    {
        TTable t;
        t.DatabaseName = kAlias;
        t.TableName = QStringLiteral("TOVAR");
        t.Open();
        QStringList out;
        for (t.First(); !t.Eof(); t.Next())
            out << t.FieldByName(QStringLiteral("NAME")).AsString();
        return out;
    }
    qint64 syncRows() { return count(QStringLiteral("select count(*) from sync_trade where name = 'VELMORA'")); }

    QString folder;
};

}  // namespace

TEST_F(TolmarSyncTest, BothDirectionsOffStillLogsAndStoresTheTime)
{
    makeDynparam();
    TTolmarSyncForm form;
    form.show();
    form.AliasName = kAlias;
    form.SetDirections(false, false);
    const QString netBefore = Session().NetFileDir;
    const TDateTime before = TDateTime::now();
    form.BtnDoClick();

    const QStringList lines = form.EditLog->toPlainText().split(u'\n');
    ASSERT_GE(lines.size(), 5);
    EXPECT_EQ(lines[0], "Старт синхронизации - оптовая компания");
    EXPECT_EQ(lines[1], "");
    EXPECT_TRUE(lines.contains(kEndLine)) << form.EditLog->toPlainText().toStdString();
    const int spent = int(lines.indexOf(kEndLine)) - 1;
    EXPECT_TRUE(QRegularExpression("^Потрачено \\d\\d:\\d\\d сек\\.$").match(lines[spent]).hasMatch()) << lines[spent].toStdString();
    EXPECT_FALSE(form.EditLog->toPlainText().contains("Реестры"));
    const LineLook start = lookOf(form.EditLog, "Старт");
    EXPECT_EQ(start.color, QColor(0, 0, 128));
    EXPECT_TRUE(start.bold);
    EXPECT_EQ(start.size, form.EditLog->font().pointSizeF() + 2);
    EXPECT_EQ(lookOf(form.EditLog, "Потрачено").color, QColor(0, 0, 128));

    EXPECT_EQ(form.ErrorMSG(), "");
    EXPECT_EQ(syncRows(), 1);
    const TDateTime stored = value(*other, "select sync_time from sync_trade where name = 'VELMORA'").toDateTime();
    EXPECT_GE(stored.value(), before.value() - 1.0 / 86400);
    EXPECT_LE(stored.value(), TDateTime::now().value() + 1.0 / 86400);

    // After the run: idle caption, both buttons off until the timer's tick.
    EXPECT_EQ(form.BtnDo->text(), "Синхронизировать");
    EXPECT_FALSE(form.BtnDo->isEnabled());
    EXPECT_FALSE(form.BtnClose->isEnabled());
    EXPECT_FALSE(form.ProgressBar->isVisible());
    EXPECT_EQ(form.LabProgress->text(), "");
    EXPECT_EQ(Session().NetFileDir, netBefore);
    form.Timer1Timer();
    EXPECT_TRUE(form.BtnDo->isEnabled());
    EXPECT_TRUE(form.BtnClose->isEnabled());
    EXPECT_EQ(form.Timer1->interval(), 5000);
    EXPECT_GE(form.minimumWidth(), 400);
    EXPECT_GE(form.minimumHeight(), 400);
    EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);
}

TEST_F(TolmarSyncTest, PhasesRunInOrderByDirectionAndOptions)
{
    makeDynparam("1");
    QStringList calls;
    bool barcode = false, ownNormalizer = true;
    QString netDuringRun;
    for (int i = 0; i < VelmoraPhaseCount; ++i)
        SetVelmoraPhase(TVelmoraPhase(i), [&, i](TVelmoraRunContext &ctx) {
            calls << QString::number(i);
            barcode = ctx.BarCodeDel13;
            ownNormalizer = ctx.OwnSeriesNormalizer;
            netDuringRun = Session().NetFileDir;
            ctx.LogEnd();
        });
    const struct
    {
        bool to, from;
        bool anyGoods, noBadSeries, noRegistries;
        const char *phases;
    } cases[] = {
        {true, true, false, false, false, "1,2,3,4"},
        {true, true, true, false, false, "0,1,2,3,4"},
        {true, false, true, true, false, "0,3"},
        {true, false, false, false, true, "2,4"},
        {false, true, true, true, true, "1"},
    };
    for (const auto &c : cases) {
        dm->SetFullIntegrationVelmoraNDS(c.anyGoods);
        dm->SetFullIntegrationVelmoraNoExportBadSeries(c.noBadSeries);
        dm->SetFullIntegrationVelmoraNoExportProducerReestr(c.noRegistries);
        calls.clear();
        EXPECT_EQ(DoVelmoraSync(kAlias, c.to, c.from), "");
        EXPECT_EQ(calls.join(u','), QString::fromLatin1(c.phases)) << c.to << c.from;
    }
    EXPECT_TRUE(barcode);
    EXPECT_EQ(ownNormalizer, !dm->IsProcedure("get_normalize_series"));
    EXPECT_EQ(netDuringRun, folder);
}

TEST_F(TolmarSyncTest, APhaseNotInstalledSaysSoAndTheRunGoesOn)
{
    makeDynparam();
    TTolmarSyncForm form;
    form.AliasName = kAlias;
    form.BtnDoClick();
    const QString log = form.EditLog->toPlainText();
    EXPECT_TRUE(log.contains("Справочники: в этой версии программы не выполняется\n---")) << log.toStdString();
    const LineLook registries = lookOf(form.EditLog, "Реестры");
    EXPECT_EQ(registries.color, QColor(0, 128, 0));
    EXPECT_TRUE(registries.bold);
    EXPECT_TRUE(log.contains(kEndLine));
}

TEST_F(TolmarSyncTest, AStopFromAPhaseEndsAfterTheCurrentRow)
{
    makeDynparam();
    makeTovar();
    int rowsDone = 0;
    bool laterPhase = false;
    SetVelmoraPhase(TVelmoraPhase::RefBooks, [&](TVelmoraRunContext &ctx) {
        TTable &t = ctx.WorkTable();
        t.TableName = QStringLiteral("TOVAR");
        t.Open();
        ctx.LogHeader(QStringLiteral("Товары"));
        ctx.LogCount(t.RecordCount());
        ctx.BeginLoop(t.RecordCount(), QStringLiteral("Проверка"));
        for (t.First(); !t.Eof(); t.Next()) {
            t.Edit();
            t.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("новое"));
            t.Post();
            BDEFlush(&t);
            ++rowsDone;
            ctx.StepProgress();
            if (rowsDone == 2)
                runningForm()->BtnDo->click();  // the user's "СТОП!"
            if (!ctx.IsSyncRunning())
                return;
        }
        ctx.LogEnd();
    });
    SetVelmoraPhase(TVelmoraPhase::BadSeriesSynonyms, [&](TVelmoraRunContext &) { laterPhase = true; });

    EXPECT_EQ(DoVelmoraSync(kAlias, true, true), "");
    EXPECT_EQ(rowsDone, 2);
    EXPECT_FALSE(laterPhase);
    EXPECT_EQ(tovarNames(), (QStringList{"новое", "новое", "старое", "старое", "старое"}));
    EXPECT_EQ(syncRows(), 0);
    EXPECT_EQ(runningForm(), nullptr);  // the window is gone

    // The same in a window of the test's own: its log has no end line.
    rowsDone = 0;
    TTolmarSyncForm form;
    form.show();
    form.AliasName = kAlias;
    form.BtnDoClick();
    EXPECT_EQ(rowsDone, 2);
    EXPECT_FALSE(form.EditLog->toPlainText().contains(kEndLine));
    EXPECT_TRUE(form.EditLog->toPlainText().contains("- 5 записей в Kavit"));
    EXPECT_EQ(form.ErrorMSG(), "");
    EXPECT_EQ(form.BtnDo->text(), "Синхронизировать");
    EXPECT_FALSE(form.ProgressBar->isVisible());
}

TEST_F(TolmarSyncTest, ASecondRunWhileOneIsOnStartsNothing)
{
    makeDynparam();
    int calls = 0;
    QString nested;
    SetVelmoraPhase(TVelmoraPhase::RefBooks, [&](TVelmoraRunContext &) {
        ++calls;
        try {
            DoVelmoraSync(kAlias, true, true);  // as a script or a client could during the run's pumping
        } catch (const std::exception &e) {
            nested = QString::fromUtf8(e.what());
        }
    });
    EXPECT_EQ(DoVelmoraSync(kAlias, false, true), "");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(nested, "синхронизация с Velmora уже выполняется");
    EXPECT_EQ(syncRows(), 1);
    EXPECT_FALSE(TTolmarSyncForm::AnyRunning());
}

TEST_F(TolmarSyncTest, ACloseDuringARunIsRefusedAndStopsIt)
{
    makeDynparam();
    makeTovar();
    TTolmarSyncForm form;
    form.show();
    form.AliasName = kAlias;
    int rows = 0;
    bool refused = false;
    SetVelmoraPhase(TVelmoraPhase::RefBooks, [&](TVelmoraRunContext &ctx) {
        for (int i = 0; i < 5; ++i) {
            ++rows;
            if (i == 1)
                refused = !form.close();
            if (!ctx.IsSyncRunning())
                return;
        }
    });
    form.BtnDoClick();
    EXPECT_TRUE(refused);
    EXPECT_EQ(rows, 2);
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.EditLog->toPlainText().contains(kEndLine));
    EXPECT_TRUE(form.close());
    EXPECT_FALSE(form.isVisible());
}

TEST_F(TolmarSyncTest, AnAliasFolderWithoutDynparamStopsWithARedLine)
{
    QString engineMessage;
    try {
        BDEQueryValueNoParams("select fvalue from dynparam where fname = 'COMMON:BARCODEDEL13'", kAlias);
    } catch (const std::exception &e) {
        engineMessage = QString::fromUtf8(e.what());
    }
    ASSERT_FALSE(engineMessage.isEmpty());
    bool phaseRan = false;
    SetVelmoraPhase(TVelmoraPhase::RefBooks, [&](TVelmoraRunContext &) { phaseRan = true; });

    EXPECT_EQ(DoVelmoraSync(kAlias, true, true), engineMessage);

    TTolmarSyncForm form;
    form.AliasName = kAlias;
    form.BtnDoClick();
    EXPECT_EQ(form.ErrorMSG(), engineMessage);
    EXPECT_EQ(form.EditLog->toPlainText(), "Ошибка: " + engineMessage + "\n Операция остановлена.");
    const LineLook red = lookOf(form.EditLog, "Ошибка: ");
    EXPECT_EQ(red.color, QColor(255, 0, 0));
    EXPECT_TRUE(red.bold);
    EXPECT_FALSE(phaseRan);
    EXPECT_EQ(syncRows(), 0);
    // A later run that succeeds clears the message.
    makeDynparam();
    form.BtnDoClick();
    EXPECT_EQ(form.ErrorMSG(), "");
    EXPECT_EQ(syncRows(), 1);
}

TEST_F(TolmarSyncTest, AnUnknownAliasRaisesAndTheTimerGivesTheButtonsBack)
{
    const QString netBefore = Session().NetFileDir;
    EXPECT_THROW(DoVelmoraSync("NO_SUCH_ALIAS", true, true), std::exception);
    EXPECT_EQ(runningForm(), nullptr);

    TTolmarSyncForm form;
    form.show();
    form.AliasName = QStringLiteral("NO_SUCH_ALIAS");
    form.BtnDo->click();  // the window's own button shows the error in the log
    EXPECT_TRUE(form.EditLog->toPlainText().startsWith("Ошибка: ")) << form.EditLog->toPlainText().toStdString();
    EXPECT_EQ(form.BtnDo->text(), "Синхронизировать");
    EXPECT_FALSE(form.BtnDo->isEnabled());
    EXPECT_FALSE(form.BtnClose->isEnabled());
    EXPECT_EQ(Session().NetFileDir, netBefore);
    form.Timer1Timer();
    EXPECT_TRUE(form.BtnDo->isEnabled());
    EXPECT_TRUE(form.BtnClose->isEnabled());
    EXPECT_FALSE(TTolmarSyncForm::AnyRunning());
}

TEST_F(TolmarSyncTest, FullIntegrationKindOneFailsWithTheReturnedText)
{
    AppIniFile()->SetFullIntegrationCommand(1);
    AppIniFile()->SetFullIntegrationVelmoraAlias(kAlias);
    SyncTrade(false, true, true);  // no dynparam: the run's message
    makeDynparam();
    SyncTrade(false, true, true);  // a clean run
    AppIniFile()->SetFullIntegrationVelmoraAlias(QStringLiteral("NO_SUCH_ALIAS"));
    SyncTrade(false, true, true);  // raised before the run
    QStringList n;
    dm->FillInStrings("select msg from notify_logs order by id", n, true);
    ASSERT_EQ(n.size(), 2) << n.join("\n").toStdString();
    for (const QString &m : n)
        EXPECT_TRUE(m.startsWith("Ошибка при синхронизации с торговой программой: ")) << m.toStdString();
    EXPECT_TRUE(n[1].contains("NO_SUCH_ALIAS")) << n[1].toStdString();
    EXPECT_EQ(syncRows(), 1);
}

TEST_F(TolmarSyncTest, TheScriptFunctionsTakeTheProgramsAliasForNull)
{
    makeDynparam();
    AppIniFile()->SetFullIntegrationVelmoraAlias(kAlias);
    const struct
    {
        const char *call;
        const char *result;
    } cases[] = {
        {"R := 'ok' + DoVelmoraSync(Null, False, False);", "ok"},
        {"R := 'ok' + DoVelmoraSync;", "ok"},
        {"R := 'ok' + DoVelmoraSync('NO_SUCH_ALIAS');", "Error: "},
    };
    for (const auto &c : cases) {
        TMyFastScript s;
        s.SyntaxType = QStringLiteral("PascalScript");
        const QString r =
            kw::test::runForR(s, QStringLiteral("var R: Variant;\nbegin\n%1\nend.").arg(QString::fromLatin1(c.call)));
        EXPECT_TRUE(r.startsWith(QString::fromLatin1(c.result))) << c.call << " gave " << r.toStdString();
    }
    EXPECT_EQ(syncRows(), 1);

    // ShowVelmoraSync opens the window modally on the program's alias.
    QString shownAlias;
    QTimer::singleShot(0, [&] {
        if (TTolmarSyncForm *f = runningForm()) {
            shownAlias = f->AliasName;
            f->close();
        }
    });
    TMyFastScript s;
    s.SyntaxType = QStringLiteral("PascalScript");
    EXPECT_EQ(kw::test::runForR(s, "var R: Variant;\nbegin\nShowVelmoraSync(Null);\nR := 'ok';\nend."), "ok");
    EXPECT_EQ(shownAlias, kAlias);
}

TEST(VelmoraRunContext, ProgIDPrefixPerEdition)
{
    EXPECT_EQ(VelmoraProgIDPrefix(stWHS), "ROVOZA.TM");
    EXPECT_EQ(VelmoraProgIDPrefix(stRTL), "KAVIT.TMR");
    EXPECT_EQ(VelmoraProgIDPrefix(stNONE), "RIRADE.TM");
    EXPECT_EQ(VelmoraProgIDPrefix(stMGREM), "RIRADE.TM");
}

TEST(VelmoraRunContext, LogProgressAndStopRoutines)
{
    TVelmoraLogLines sink;
    sink.StopWhen = [](int checks) { return checks == 3; };
    TVelmoraRunContext ctx(QStringLiteral("ANY"), sink);
    ctx.LogHeader(QStringLiteral("Производители"));
    ctx.LogCount(7);
    ctx.LogCount(2, QStringLiteral("Реестры - "));
    ctx.LogResult(QStringLiteral("Обновлено: "), 0);
    ctx.LogResult(QStringLiteral("Добавлено: "), 3);
    ctx.LogEnd();
    EXPECT_EQ(sink.Texts(), (QStringList{"Производители", "- 7 записей в Kavit", "Реестры - 2 записей в Kavit",
                                         "Добавлено: 3 записей", "---"}));
    EXPECT_EQ(sink.Lines[0].Color, TVelmoraLogColor::Green);
    EXPECT_TRUE(sink.Lines[0].Bold);

    ctx.BeginLoop(4, QStringLiteral("Проверка"));
    ctx.StepProgress();
    ctx.StepProgress();
    EXPECT_EQ(sink.Max, 4);
    EXPECT_EQ(sink.Position, 2);
    EXPECT_EQ(sink.Step, "Проверка");

    EXPECT_TRUE(ctx.IsSyncRunning());
    EXPECT_TRUE(ctx.IsSyncRunning());
    EXPECT_FALSE(ctx.IsSyncRunning());
    EXPECT_FALSE(ctx.IsSyncRunning());  // a stop stays a stop
    EXPECT_TRUE(ctx.Stopped());

    ctx.SetFieldNames(QStringLiteral("ID;CODE;Name"));
    EXPECT_EQ(ctx.FieldNameIndex(QStringLiteral("name")), 2);
    EXPECT_EQ(ctx.FieldNameIndex(QStringLiteral("none")), -1);
    EXPECT_EQ(ctx.WorkTable().DatabaseName, "ANY");
    EXPECT_EQ(ctx.LookupTable(2).DatabaseName, "ANY");

    try {
        ctx.CreateObject(QStringLiteral("nosuchobject"));
        ADD_FAILURE() << "an object without a factory was made";
    } catch (const kw::EOleSysError &e) {
        EXPECT_EQ(e.errorCode(), kw::DispatchCode::ClassNotRegistered);
    }
}
