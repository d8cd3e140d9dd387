// The program database's functions for scripts, run from Pascal scripts through
// the program's host against the data module over a private test database.
#include "scripting/DatabaseScriptFunctions.h"
#include "scripting/FastScriptUnit.h"
#include "ScriptRunResult.h"

#include "app/FrameCommandsUnit.h"
#include "app/LoginUnit.h"
#include "app/UserProgramUnit.h"
#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "core/SettingsFolderUnit.h"
#include "core/kwAdminRight.h"
#include "core/kwShowHintUnit.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/widgets/Dialogs.h"
#include "support/PortableProgram.h"
#include "support/FbSql.h"
#include "support/FbTestDatabase.h"
#include "support/HttpsService.h"
#include "support/QStringPrint.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

using kw::Variant;

// Transaction options for the second connection. With read_committed and rec_version a reader
// takes the last committed version of a row, so the count made while a script's insert is still
// uncommitted returns 0 instead of meeting a lock; nowait means a conflict fails at once and does
// not hang the test.
const QStringList kWords = {QStringLiteral("write"), QStringLiteral("nowait"), QStringLiteral("rec_version"),
                            QStringLiteral("read_committed")};

// Fixture that gives a test its own settings, its own database and a live data module. The program
// user, the hooks and the number formats are shared by the whole process, so SetUp replaces them
// and TearDown puts them back; a new piece of shared state needs both halves.
class DatabaseScriptTest : public kw::test::TempDirTest
{
protected:
    // The order counts here: the settings path moves into the temporary folder and the old
    // settings object is dropped before AppIniFile() is used again, and the user and hooks are
    // filled in before the data module is built.
    void SetUp() override
    {
        // Saved before anything else runs, so that TearDown restores the formats in force before
        // the test, whatever the script host does to them.
        savedFormats = kw::FormatSettings::global();
        SetProgramFileNameForSettings(kw::test::portableProgram(tmp.file(QStringLiteral("prog"))));
        FreeAppIniFile();
        FBUserProgram() = TFBUserProgram();
        base = std::make_unique<kw::test::TestDatabase>(tmp);
        AppIniFile()->WriteString(QStringLiteral("security"), QStringLiteral("TechnicalUser"), QStringLiteral("SYSDBA"));
        TFBUserProgram &u = FBUserProgram();
        u.UserName = QStringLiteral("SYSDBA");
        u.DatabaseName = base->path();
        u.Logged = true;
        TDMHooks::SetDatabaseConnectParams = [](TFIBDatabase *db) { kw::detail::FillConnectParams(db); };
        // An empty handler swallows the message box, which nobody could answer in a test run;
        // failures are checked through the script's error text instead.
        TDMHooks::ErrorBox = [](const QString &) {};
        dm = std::make_unique<TDM>();
        // The connection is pointed at the test database first, then opened; the scripts expect it
        // to be connected already.
        base->configure(*dm->DB);
        dm->DB->open();
        InstallScriptHost();
        kw::detail::setAlertAnimationSteps(0);
    }
    void TearDown() override
    {
        CloseHints();
        kw::widgets::clearModalAnswers();
        // The data module goes while its hooks and the user record are still set. The database
        // object is a fixture member and outlives it, so the connection closes against a database
        // that still exists.
        dm.reset();
        TDMHooks::SetDatabaseConnectParams = {};
        TDMHooks::CheckDatabaseSchema = {};
        TDMHooks::ErrorBox = {};
        FBUserProgram() = TFBUserProgram();
        FreeAppIniFile();
        SetProgramFileNameForSettings(QString());
        kw::FormatSettings::setGlobal(savedFormats);
    }
    // Runs a program and gives its variable R ("Error: <message>" when the run fails).
    QString run(const QString &program)
    {
        // A new interpreter for each run, so script variables never carry over. What does carry
        // over from one run to the next lives in the data module, such as a write transaction left
        // open.
        TMyFastScript s;
        s.SyntaxType = QStringLiteral("PascalScript");
        return kw::test::runForR(s, program);
    }
    QString body(const QString &statements)
    {
        // Declares R alone; a script that needs more variables calls run() with its own var
        // section. Callers fill in their own %1 markers before the text gets here.
        return run(QStringLiteral("var R: Variant;\nbegin\n%1\nend.").arg(statements));
    }
    // What a second connection sees.
    qint64 count(const QString &name)
    {
        // Connects anew for each count, apart from the data module's connection, so a row counts
        // here only once it has been committed.
        auto db = base->connect();
        return kw::test::firstValue(*db, kWords, QStringLiteral("select count(*) from lockers where name = ?"),
                                    {Variant(name)})
            .toInt64();
    }

    kw::FormatSettings savedFormats;
    std::unique_ptr<kw::test::TestDatabase> base;
    std::unique_ptr<TDM> dm;
};

}  // namespace

TEST_F(DatabaseScriptTest, StatementsCommitAtOnceUnlessTheScriptOpenedTheWriteTransaction)
{
    // No transaction is open, so DBExecSQL has to start and commit its own; the second connection
    // then sees the row.
    EXPECT_EQ(body(QStringLiteral("DBExecSQL('insert into lockers (name) values (?)', ['сразу']); R := 'ok';")),
              QStringLiteral("ok"));
    EXPECT_EQ(count(QStringLiteral("сразу")), 1);

    // The script ends with its transaction still open. DBExecSQL found it active and left the
    // commit to the script, hence True here and a count of 0 from outside.
    EXPECT_EQ(body(QStringLiteral("MainWriteTransaction.StartTransaction;\n"
                                  "DBExecSQL('insert into lockers (name) values (?)', ['позже']);\n"
                                  "R := MainWriteTransaction.InTransaction;")),
              QStringLiteral("True"));
    EXPECT_EQ(count(QStringLiteral("позже")), 0);
    // A second script commits what the first one began, which works because the transaction
    // belongs to the data module and not to the interpreter. The count then goes from 0 to 1.
    EXPECT_EQ(body(QStringLiteral("MainWriteTransaction.Commit; R := MainWriteTransaction.InTransaction;")),
              QStringLiteral("False"));
    EXPECT_EQ(count(QStringLiteral("позже")), 1);

    // A rolled-back script transaction leaves nothing behind.
    EXPECT_EQ(body(QStringLiteral("MainWriteTransaction.StartTransaction;\n"
                                  "DBExecSQL('insert into lockers (name) values (?)', ['отменено']);\n"
                                  "MainWriteTransaction.Rollback; R := 'ok';")),
              QStringLiteral("ok"));
    EXPECT_EQ(count(QStringLiteral("отменено")), 0);
}

TEST_F(DatabaseScriptTest, QueriesTakeAnArrayOrRunWithoutParameters)
{
    for (const char *n : {"a1", "a2", "b1"})
        dm->ExecSQL(QStringLiteral("insert into lockers (name) values (?)"), {Variant(QString::fromLatin1(n))});
    // Counted, not assumed to be 3, so rows that the test database already holds do not matter.
    const qint64 total = dm->QueryValue(QStringLiteral("select count(*) from lockers")).toInt64();
    struct Case
    {
        const char *name;
        QString statements;
        // The exact value of R, or just its beginning when the text ends with a colon and a space.
        QString result;
    };
    // The three names make the numbers: two start with "a", so the prefix query gives 2, and the
    // ordered dataset gives two rows with a1 first, "2:a1". The row for b1 comes back as an array,
    // V[0] = 'b1' and V[1] = 7, joined to "b1/7".
    const std::vector<Case> cases = {
        {"count with 0 for the array", QStringLiteral("R := DBQueryValue('select count(*) from lockers', 0);"),
         QString::number(total)},
        {"parameters from the array",
         QStringLiteral("R := DBQueryValue('select count(*) from lockers where name starting with ?', ['a']);"),
         QStringLiteral("2")},
        {"first row as an array",
         QStringLiteral("V := DBQueryValues('select name, 7 from lockers where name = ?', ['b1']); "
                        "R := V[0] + '/' + IntToStr(V[1]);"),
         QStringLiteral("b1/7")},
        {"on the script's transaction",
         QStringLiteral("R := DBQueryValueTR('select count(*) from lockers where name = ?', ['a1'], "
                        "MainReadTransaction);"),
         QStringLiteral("1")},
        {"into a client dataset",
         QStringLiteral("C := TClientDataset.Create(nil); "
                        "DBReadQuery(C, 'select name from lockers where name starting with ? order by name', ['a']); "
                        "C.First; R := IntToStr(C.RecordCount) + ':' + C.Fields[0].AsString; C.Free;"),
         QStringLiteral("2:a1")},
        {"a wrong statement is a script error",
         QStringLiteral("R := DBQueryValue('select nothing from nowhere', 0);"), QStringLiteral("Error: ")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString result = run(QStringLiteral("var R, V: Variant; C: TClientDataset;\nbegin\n%1\nend.").arg(c.statements));
        // "Error: " is the one expectation with this ending; the rest of that message comes from
        // the database server and is not compared. "2:a1" has a colon too but does not end with
        // it, so it is compared whole.
        if (c.result.endsWith(QLatin1String(": ")))
            EXPECT_TRUE(result.startsWith(c.result)) << result.toStdString();
        else
            EXPECT_EQ(result, c.result);
    }
}

TEST_F(DatabaseScriptTest, SettingsNotificationsAndBackupFromAScript)
{
    EXPECT_EQ(body(QStringLiteral("DBIniFile.WriteString('Скрипт', 'Ключ', 'значение'); "
                                  "R := DBIniFile.ReadString('Скрипт', 'Ключ', '');")),
              QStringLiteral("значение"));
    EXPECT_EQ(body(QStringLiteral("R := MainFibDatabase.Connected;")), QStringLiteral("True"));

    // Just a path: the folder is not created here, so the backup has to make it. An empty answer
    // means success, and the brackets in the script keep it apart from a missing result.
    const QString dir = tmp.file(QStringLiteral("копии"));
    EXPECT_EQ(body(QStringLiteral("R := '[' + BackupDatabase('%1', True, '') + ']';").arg(dir)), QStringLiteral("[]"));
    const QStringList made = QDir(dir).entryList({QStringLiteral("prog_data_*.zip")}, QDir::Files);
    EXPECT_EQ(made.size(), 1);
    // An empty folder name is reported as the function's return value; a script error would have
    // put "Error: " in front.
    EXPECT_EQ(body(QStringLiteral("R := BackupDatabase('', True, '');")),
              QStringLiteral("Не указан каталог для сохранения резервной копии"));
    // A plain user's script backs nothing up: it gets the refusal the window gives.
    FBUserProgram().UserLevel = 2;
    const QString refused = tmp.file(QStringLiteral("копии простого пользователя"));
    // The refusal is compared with the shared function's text, so its wording can change in one
    // place. The folder must not appear either: the right is checked before anything is written.
    EXPECT_EQ(body(QStringLiteral("R := BackupDatabase('%1', True, '');").arg(refused)), BackupRightRefusal());
    EXPECT_FALSE(QFileInfo::exists(refused));
    // Back to 0 so that the notification step below does not run as the plain user.
    FBUserProgram().UserLevel = 0;

    // The log is compared with its earlier size, since it may already have rows; one call must add
    // exactly one.
    const qint64 before = dm->QueryValue(QStringLiteral("select count(*) from notify_logs")).toInt64();
    EXPECT_EQ(body(QStringLiteral("CreateNotify(0, 'Проверка уведомления', 'скрипт', 'тема', atAnnouncement); R := 'ok';")),
              QStringLiteral("ok"));
    EXPECT_EQ(dm->QueryValue(QStringLiteral("select count(*) from notify_logs")).toInt64(), before + 1);
}

TEST_F(DatabaseScriptTest, WithoutTheDataModuleTheObjectsAreNil)
{
    // TearDown resets the pointer again, which does nothing once it is empty. The database itself
    // stays, so the error below comes from the absent data module.
    dm.reset();
    EXPECT_EQ(body(QStringLiteral("R := (MainFibDatabase = nil) and (MainWriteTransaction = nil) and "
                                  "(MainReadTransaction = nil) and (DBIniFile = nil);")),
              QStringLiteral("True"));
    EXPECT_TRUE(body(QStringLiteral("R := DBQueryValue('select 1 from rdb$database', 0);")).startsWith("Error: "));
}

TEST_F(DatabaseScriptTest, RejectedSeriesGoThroughTheirPart)
{
    // Both handlers are process-wide, so they are cleared first to make the starting state
    // independent of earlier tests.
    UnregisterFrameCommand(QStringLiteral("ShowImportBadSeriesForm"));
    SetImportBadSeriesFromRZND({});
    // One script per call, because the first error ends a script and the second call would never
    // be reached.
    for (const char *call : {"ShowImportBadSeriesForm", "ImportBadseriesFromRZND(3)"}) {
        SCOPED_TRACE(call);
        const QString result = body(QStringLiteral("%1; R := 'ok';").arg(QLatin1String(call)));
        EXPECT_TRUE(result.startsWith(QStringLiteral("Error: "))) << result.toStdString();
        EXPECT_TRUE(result.contains(QStringLiteral("пока недоступна"))) << result.toStdString();
    }
    // The start value -1 is passed by neither call, so 3 and then 0 can only come from the
    // handler; 0 is what it gets when the script leaves the argument out.
    int shown = 0, days = -1;
    RegisterFrameCommand(QStringLiteral("ShowImportBadSeriesForm"), [&] { ++shown; });
    SetImportBadSeriesFromRZND([&](int d) { days = d; });
    EXPECT_EQ(body(QStringLiteral("ShowImportBadSeriesForm; ImportBadseriesFromRZND(3); R := 'ok';")),
              QStringLiteral("ok"));
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(days, 3);
    EXPECT_EQ(body(QStringLiteral("ImportBadseriesFromRZND; R := 'ok';")), QStringLiteral("ok"));
    EXPECT_EQ(days, 0);
    // The handlers hold references to shown and days, so they must be gone before those locals
    // are. The checks above are EXPECTs, which do not leave the test, so this cleanup is reached
    // even when one fails.
    UnregisterFrameCommand(QStringLiteral("ShowImportBadSeriesForm"));
    SetImportBadSeriesFromRZND({});
}

TEST_F(DatabaseScriptTest, ConnectToDBWithAWrongPasswordOpensTheLoginWindow)
{
    {
        // The user is added over a separate connection that closes with this block, with the
        // password stored as its hash. The script then offers a different password for the same
        // name.
        auto db = base->connect();
        kw::test::execSql(*db, kWords,
                          QStringLiteral("insert into db_user (name, pass, user_level, isenabled) values (?, ?, 2, 1)"),
                          {Variant(QStringLiteral("Кассир")), Variant(HashUserPassword(QStringLiteral("верный")))});
    }
    QStringList seen;
    bool shown = false;
    // Queued before the script starts, since the modal window would otherwise block the run with
    // nobody to answer it.
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        auto *form = qobject_cast<TFBGetUserLocForm *>(d);
        // A failed ASSERT leaves just this lambda, not the test; shown then stays false and the
        // check after the script reports it.
        ASSERT_NE(form, nullptr);
        shown = true;
        // Alert texts are copied while the window is up, before the click ends it.
        for (int i = 0; i < AlertStack().Count(); ++i)
            if (TDesktopAlert *a = AlertStack().Item(i))
                seen << a->MessageText();
        form->Button2->click();
    });
    EXPECT_EQ(body(QStringLiteral("R := ConnectToDB(False, False, 'Кассир', 'неверный', '%1');").arg(base->path())),
              QStringLiteral("False"));
    // False alone could also come from a connection that failed earlier; this proves that the
    // login window was reached.
    EXPECT_TRUE(shown);
    EXPECT_TRUE(seen.contains(QStringLiteral("Пароль указан неверно!"))) << seen.join(" | ").toStdString();
}

// URLDownloadToFileSimple waits for a silent server as long as the program's
// time-out ("Таймаут" of the parameters) says, not a time of its own.
TEST_F(DatabaseScriptTest, UrlDownloadToFileSimpleFollowsTheProgramsTimeOut)
{
    kw::test::HttpsService web(kw::test::HttpsService::Scheme::Http);
    ASSERT_TRUE(web.start()) << web.errorString().toStdString();
    // 1500 ms is well under the ten seconds of silence before the first piece, so the download has
    // to give up before any data arrives.
    dm->IniFile()->WriteInteger(QStringLiteral("TolmarMail"), QStringLiteral("Timeout"), 1500);
    const QString target = tmp.file(QStringLiteral("slow.bin"));
    // Three pieces, each after ten seconds of silence.
    const QString address = web.baseUrl() + QStringLiteral("/slow/3000/1000/10000/");
    // (A client that waited longer would get the whole body after 30 seconds: 0.)
    EXPECT_EQ(body(QStringLiteral("R := URLDownloadToFileSimple('%1', '%2');").arg(address, target)),
              QStringLiteral("-2"));
    // A download that timed out must not leave an empty or partial file behind.
    EXPECT_FALSE(QFileInfo::exists(target));
}
