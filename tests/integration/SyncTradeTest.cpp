// The full integration run: each command kind on the embedded database with
// real script hosts and a real child program, reached through every entry
// point (the data module's hook and timer, the mail parser, the menu, scripts).
#include "app/DMTestSupport.h"

#include "app/ExchangeTypes.h"
#include "app/FrameCommandsUnit.h"
#include "app/tmDBTimersUnit.h"
#include "core/ActiveProcessUnit.h"
#include "integration/SyncTradeUnit.h"
#include "integration/TradeExchangeUnit.h"
#include "mail/MultiParserUnit.h"
#include "scripting/FastScriptUnit.h"
#include "scripting/ScriptRunResult.h"
#include "support/QStringPrint.h"
#include "support/TestPaths.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>

using namespace apptest;

namespace {

// Opens the message of a failure stored in notify_logs. The text returned to the caller comes
// without it, so the table of command kinds below builds the expected note as this prefix plus the
// expected answer.
const QString kPrefix = QStringLiteral("Ошибка при синхронизации с торговой программой: ");

// Appends "<DoToTrade>|<DoFromTrade>" to the record file.
const char *const kRecordTradePas = R"(var DoToTrade, DoFromTrade: Boolean;
var L: TStringList;
function B(V: Boolean): string;
begin
  if V then Result := 'True' else Result := 'False';
end;
begin
  L := TStringList.Create;
  if FileExists('%REC%') then L.LoadFromFile('%REC%');
  L.Add(B(DoToTrade) + '|' + B(DoFromTrade));
  L.SaveToFile('%REC%');
  L.Free;
%EXTRA%
end.
)";

// Shared fixture: a configured command leaves its trace in the record file, failures leave theirs
// in notify_logs, and the tests compare both. The scripts append one line per run, so the number
// of lines is also the number of runs.
class SyncTradeTest : public DMTest
{
protected:
    void SetUp() override
    {
        DMTest::SetUp();
        AppSubscriberType = stWHS;
        ClearProcessStack();
        // With the timer off, a run that had merely been queued would leave no record by the time
        // a test looks, so the checks made right after a call show that the call itself did the
        // work.
        SetProcessStackTimerEnabled(false);
        InstallScriptHost();
        InstallTradeExchange();
        // Must be set before pascal() is used, because the path is written into the script text
        // there.
        record = tmp.file(QStringLiteral("record.txt"));
        connectDM();
    }
    void TearDown() override
    {
        // The process stack and the parser hook are global and outlive the fixture, so both are
        // emptied before the base class takes the database down.
        ClearProcessStack();
        TMultiParserHooks::SyncTrade = {};
        DMTest::TearDown();
    }
    // Writes a new numbered script on every call (trade1.pas, trade2.pas and so on), so several
    // scripts can stand in one table of cases. The extra statements land after the record has been
    // saved, so the line of a run is on disk before they execute.
    QString pascal(const QString &extra = QString())
    {
        QString s = QString::fromUtf8(kRecordTradePas);
        s.replace(QStringLiteral("%REC%"), record).replace(QStringLiteral("%EXTRA%"), extra);
        return tmp.write(QStringLiteral("trade%1.pas").arg(++scripts), s.toUtf8());
    }
    void configure(int command, const QString &file)
    {
        AppIniFile()->SetFullIntegrationCommand(command);
        AppIniFile()->SetFullIntegrationFile(file);
    }
    // Returns one entry per line of the record file. A missing file gives an empty list, which is
    // how a test sees that no script or program wrote anything. Carriage returns are dropped so
    // that either kind of line ending compares equal.
    QStringList records() const
    {
        QFile f(record);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).remove(u'\r').split(u'\n', Qt::SkipEmptyParts);
    }
    // Messages of notify_logs in the order of their ids, so a test can compare the whole list and
    // notice an unexpected extra one.
    QStringList notes()
    {
        QStringList out;
        dm->FillInStrings(QStringLiteral("select msg from notify_logs order by id"), out, true);
        return out;
    }

    QString record;
    int scripts = 0;
};

}  // namespace

TEST_F(SyncTradeTest, EachEntryPointHandsItsDirectionsToTheEngineScript)
{
    configure(4, pascal());
    // The expected text is DoToTrade, then DoFromTrade. The direct call shows the mapping:
    // SyncTrade(false, true, false) gives "True|False", so the second argument is the direction to
    // the trade program and the third the direction from it.
    const struct
    {
        const char *what;
        std::function<void()> call;
        const char *seen;
    } cases[] = {
        {"SyncTrade", [] { SyncTrade(false, true, false); }, "True|False"},
        {"before mail", [] { DoSyncTradeBeforeMail(false); }, "False|True"},
        {"queued", [] { clSyncTrade(); }, "True|True"},
        {"queued before mail", [] { clSyncTradeBeforeMail(); }, "False|True"},
        {"data module hook (mail dispatch)", [] { TDMHooks::SyncTrade(false, false, true); }, "False|True"},
        {"mail parser", [] { TMultiParserHooks::SyncTrade(); }, "True|True"},
        {"menu", [] { ASSERT_TRUE(RunFrameCommand(QStringLiteral("ActionSyncTrade1"))); }, "True|True"},
    };
    for (const auto &c : cases) {
        // The script appends to an existing file; without the removal the second case would read
        // two lines instead of one.
        QFile::remove(record);
        c.call();
        EXPECT_EQ(records(), QStringList{QString::fromLatin1(c.seen)}) << c.what;
    }
    // Checked once after the loop, since nothing clears the notifications between the cases: a
    // failure in whichever case would still be here.
    EXPECT_EQ(notes(), QStringList{});
    EXPECT_EQ(TActiveProcess::Count(), 0);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(SyncTradeTest, CommandKindsRunOrReportWithThePrefix)
{
    const QString recorder = kw::test::binaryDir() + "/bin/trade_args_recorder";
    // This script reports its variables by failing: the thrown text carries both values into the
    // answer and the notification. With the call below, SyncTrade(false, false, true), it reads
    // "false/true".
    const QString jsVars = tmp.write(
        "vars.js", "throw new Error(TOLMAR_VARS.GETVAR(\"DoToTrade\") + \"/\" + TOLMAR_VARS.GETVAR(\"DoFromTrade\"));\n");
    const QString broken = tmp.write("broken.pas", "begin\n  this is not pascal\nend.\n");
    const QString nothing = QStringLiteral("в параметрах программы (\"Интеграция с торговой программой\", \"Тип:\") "
                                           "выбрано \"Не отслеживается\": выполнять нечего");
    const struct
    {
        int command;
        // A script path, bare or in double quotes, or for command 2 a whole command line whose
        // quoted parts stay one argument.
        QString file;
        QStringList recorded;
        // Kept apart from the answer because the two can differ: a missing script file or a kind
        // with nothing to run is answered without a notification, while a program that can't be
        // started gives both.
        QString note;    // empty: no notification
        QString answer;  // what the run answers its caller (the start of it; "*" any text); empty: it ran
    } cases[] = {
        {0, pascal(), {}, {}, nothing},
        {7, pascal(), {}, {}, nothing},
        // A program with its parameters as an argument list (no shell).
        {2, recorder + " " + record + " \"two words\" a;b", {"two words", "a;b", "--"}, {}, {}},
        {2, tmp.file("no-such-program"), {}, kPrefix + "не удалось выполнить \"" + tmp.file("no-such-program"),
         "не удалось выполнить \"" + tmp.file("no-such-program")},
        {3, "\"" + jsVars + "\"", {}, kPrefix + "Source: Error. Description: false/true. в позиции Line: 1 Pos: 0",
         "Source: Error. Description: false/true."},
        {4, "\"" + pascal() + "\"", {"False|True"}, {}, {}},
        {4, tmp.file("missing.pas"), {}, {}, "файл скрипта не найден: \"" + tmp.file("missing.pas") + "\""},
        {4, broken, {}, kPrefix, "*"},
    };
    for (const auto &c : cases) {
        QFile::remove(record);
        // Leaves the table empty for the next case, so the count of one below belongs to this run
        // alone.
        dm->ExecSQL(QStringLiteral("delete from notify_logs"));
        configure(c.command, c.file);
        const QString answer = SyncTrade(false, false, true);
        EXPECT_EQ(records(), c.recorded) << c.command << " " << c.file.toStdString();
        if (c.answer.isEmpty())
            EXPECT_EQ(answer, QString()) << c.command << " " << c.file.toStdString();
        else if (c.answer == QLatin1String("*"))
            EXPECT_FALSE(answer.isEmpty());
        else
            EXPECT_TRUE(answer.startsWith(c.answer)) << answer.toStdString();
        const QStringList n = notes();
        if (c.note.isEmpty()) {
            EXPECT_EQ(n, QStringList{}) << c.command << " " << c.file.toStdString();
        } else {
            // Ends the test before n[0] is read from an empty list.
            ASSERT_EQ(n.size(), 1) << c.command;
            EXPECT_TRUE(n[0].startsWith(c.note)) << n[0].toStdString();
            // Matters for the broken script, whose expected note is the bare prefix: some error
            // text has to follow it.
            EXPECT_GT(n[0].size(), kPrefix.size());
        }
    }
    EXPECT_EQ(TActiveProcess::Count(), 0);
}

// The Velmora window asked for where nobody can answer it (the offscreen platform of the
// tests, a run started by a client without a display): not shown, and the caller learns
// that nothing ran.
TEST_F(SyncTradeTest, TheVelmoraWindowNobodyCanAnswerIsNotShown)
{
    // Command 1 is the window and needs no file, hence the empty string.
    configure(1, QString());
    const QString answer = SyncTrade(true, true, true);
    EXPECT_EQ(answer, QStringLiteral("окно синхронизации с Velmora не показано: программу никто не видит"));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(TActiveProcess::Count(), 0);
}

TEST_F(SyncTradeTest, RunsAtOnceWhileAnotherLongOperationIsMarked)
{
    configure(4, pascal());
    {
        // Marks a long operation until the end of the block, so the mark is still set during the
        // whole call.
        TActiveProcess busy;
        SyncTrade(false, true, true);
    }
    EXPECT_EQ(records(), QStringList{"True|True"});
    // Together with the record this shows that the run was carried out during the call and not put
    // on the stack for later.
    EXPECT_EQ(ProcessStackCount(), 0);
}

TEST_F(SyncTradeTest, TheTimerRunsBothDirections)
{
    configure(4, pascal());
    // Both ends of the period are emptied so that the result does not depend on the hour at which
    // the test runs.
    AppIniFile()->SetFullIntegrationFirstTimePeriod(QString());
    AppIniFile()->SetFullIntegrationLastTimePeriod(QString());
    // The handler is called directly, so the test does not wait for an interval to pass.
    dm->Robots()->TimerFullIntegrationTimer();
    EXPECT_EQ(records(), QStringList{"True|True"});
    EXPECT_EQ(notes(), QStringList{});
}

TEST_F(SyncTradeTest, ANestedCallStartsNothingAndSaysSo)
{
    // The script calls the full integration again while its own run is on.
    configure(4, pascal(QStringLiteral("  SyncTrade(False);")));
    // The outer script saves "True|True" and then makes the nested call. A nested run that did
    // start would append a second line; instead the refusal adds one notification and the outer
    // run ends normally.
    SyncTrade(false, true, true);
    EXPECT_EQ(records(), QStringList{"True|True"});
    EXPECT_EQ(notes(), QStringList{kPrefix + "синхронизация уже выполняется"});
    // The guard is gone once the run ended.
    QFile::remove(record);
    // A script without the nested call is needed here, as the earlier one would be refused again
    // inside its own run.
    configure(4, pascal());
    SyncTrade(false, true, true);
    EXPECT_EQ(records(), QStringList{"True|True"});
}

TEST_F(SyncTradeTest, TheScriptProcedureTakesItsDefaults)
{
    configure(4, pascal());
    // A direction left out counts as True: one argument gives "True|True", and a lone False in
    // second place turns off DoToTrade while DoFromTrade stays on.
    const struct
    {
        const char *call;
        const char *seen;
    } cases[] = {
        {"SyncTrade(False);", "True|True"},
        {"SyncTrade(False, False);", "False|True"},
        {"SyncTrade(False, True, False);", "True|False"},
    };
    for (const auto &c : cases) {
        QFile::remove(record);
        TMyFastScript s;
        s.SyntaxType = QStringLiteral("PascalScript");
        // R is assigned after the call, so "ok" shows that the script went on past SyncTrade to
        // its end.
        EXPECT_EQ(kw::test::runForR(s, QStringLiteral("var R: Variant;\nbegin\n%1\nR := 'ok';\nend.")
                                           .arg(QString::fromLatin1(c.call))),
                  QStringLiteral("ok"))
            << c.call;
        EXPECT_EQ(records(), QStringList{QString::fromLatin1(c.seen)}) << c.call;
    }
}
