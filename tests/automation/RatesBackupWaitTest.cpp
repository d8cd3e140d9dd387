// The currency-rate, backup and wait-window objects of the automation server:
// one currency's rates read, swept and written; a backup of the test database
// run from a client without any window and its result; a wait window that a
// client shows and moves.

#include "AutomationFixture.h"

#include "app/reservUnit.h"
#include "automation/AutomationServerUnit.h"
#include "automation/TMBackupImplUnit.h"
#include "automation/TMValuteRatesImplUnit.h"
#include "core/kwAdminRight.h"
#include "core/kwWaitUnit1.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>

using namespace automationtest;
using kw::Variant;

namespace {

// Builds one step that calls a member on an object which an earlier create step named. Results
// come back by step position, so r[0] belongs to the create step and r[1] to the first call:
// adding or removing a step shifts the indexes used in the checks after it.
QJsonObject call(const char *object, const char *iface, const char *member, const QJsonArray &args = {})
{
    return QJsonObject{{QStringLiteral("call"), QString::fromLatin1(object)},
                       {QStringLiteral("iface"), QString::fromLatin1(iface)},
                       {QStringLiteral("member"), QString::fromLatin1(member)},
                       {QStringLiteral("args"), args}};
}

// The program id is the library name and the coclass joined by a dot: "TMBackup" becomes
// "RovozA.TMBackup". The name given in object is what later steps of the same run use to reach it.
QJsonObject create(const char *object, const char *coClass)
{
    return QJsonObject{{QStringLiteral("new"), QString::fromLatin1(object)},
                       {QStringLiteral("progid"), QString(QStringLiteral("RovozA.") + QString::fromLatin1(coClass))}};
}

// A result without an "ok" key gives an undefined value: toInt() turns it into 0, but it is not
// equal to QJsonValue(false). That is why flags are compared as QJsonValue and not through
// toBool().
QJsonValue ok(const QJsonObject &result)
{
    return result.value(QStringLiteral("ok"));
}

// Empty when the step reported no message, so it may also be read for a step that succeeded.
QString error(const QJsonObject &result)
{
    return result.value(QStringLiteral("message")).toString();
}

// Compared as a whole with the message of a refused activation, both in process and through a
// client, so a change of wording in the rates object must be repeated here.
const QString kNoCurrency = QStringLiteral("Не указан код валюты (ID)");

// Rates of two currencies (the trade data has currencies 1 and 2).
const char *const kRates[] = {
    "insert into VALUTA_RATE (ID, ID_VALUTA, RATE, FIRSTDATE) values (11, 1, 1, '2024-01-01')",
    "insert into VALUTA_RATE (ID, ID_VALUTA, RATE, FIRSTDATE) values (12, 1, 1, '2024-02-01')",
    "insert into VALUTA_RATE (ID, ID_VALUTA, RATE, FIRSTDATE) values (21, 2, 98.5, '2024-01-01')",
    "insert into VALUTA_RATE (ID, ID_VALUTA, RATE, FIRSTDATE) values (22, 2, 99.25, '2024-02-01')",
    "insert into VALUTA_RATE (ID, ID_VALUTA, RATE, FIRSTDATE) values (23, 2, 100.0, '2024-03-01')",
};

// Gives each test the trade data and the rates of both currencies but logs nobody in: a test picks
// login() or loginAsAdministrator() itself, or works without a login on purpose.
class RatesBackupWaitTest : public AutomationTest
{
protected:
    void SetUp() override
    {
        AutomationTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function. Without this check
        // the lines below would go on and dereference db.
        if (HasFatalFailure())
            return;
        failOnAnyWindow();
        RegisterAutomationFactories();
        // The trade data goes in first, because the rows of kRates refer to its currencies through
        // ID_VALUTA.
        for (const char *sql : kTradeData)
            execSql(*db, QString::fromUtf8(sql));
        for (const char *sql : kRates)
            execSql(*db, QString::fromUtf8(sql));
    }
    // ASSERT_TRUE needs a function returning void, and a failure leaves only this helper, not the
    // test that called it.
    void login() { ASSERT_TRUE(EnsureSrv()->ConnectWP(userName, password)); }
    // Backups are for administrators: logs in as one (level 1).
    void loginAsAdministrator()
    {
        // The table holds the hash of the password while ConnectWP below is given the plain text,
        // so both must come from the same string. The row is written straight to the test
        // database, which needs no login.
        execSql(*db, QStringLiteral("insert into db_user (name, pass, user_level, isenabled) values (?, ?, 1, 1)"),
                {Variant(QStringLiteral("Админ")), Variant(HashUserPassword(QStringLiteral("админ-1")))});
        // Works on the server object that EnsureSrv returns, so after login() it changes the
        // current user from the cashier to the administrator.
        ASSERT_TRUE(EnsureSrv()->ConnectWP(QStringLiteral("Админ"), QStringLiteral("админ-1")));
    }
    Variant value(const QString &sql) { return sqlValue(*db, sql); }
    static int count(kw::TAutoObject &o) { return o.call(QStringLiteral("RecordCount")).toInt(); }
    // Names only, without the path, sorted; subfolders are left out. A folder that does not exist
    // gives an empty list.
    static QStringList files(const QString &dir) { return QDir(dir).entryList(QDir::Files, QDir::Name); }
};

}  // namespace

// --- currency rates ----------------------------------------------------------------------

TEST_F(RatesBackupWaitTest, RatesNeedACurrencyAndFollowANewIdOnAnOpenObject)
{
    // Nobody is logged in yet: creating the object, reading its SQL and storing an ID work without
    // a connection.
    auto rates = kw::TAutoObject::create<TTMValuteRates>();
    EXPECT_EQ(rates->DS().SQLText(), QStringLiteral("select * from VALUTA_RATE where  id_valuta = :id"));
    // The ID is kept as a whole number, and a half goes to the even neighbour: 2.5 becomes 2 and
    // 3.5 becomes 4, while 1.4 simply becomes 1.
    const struct
    {
        double in;
        double stored;
    } cases[] = {{2.5, 2}, {3.5, 4}, {1.4, 1}};
    for (const auto &c : cases) {
        rates->put(QStringLiteral("ID"), Variant(c.in));
        EXPECT_EQ(rates->get(QStringLiteral("ID")).toDouble(), c.stored) << c.in;
    }
    login();
    // Zero counts as no currency: the value itself is accepted, the activation is what fails, and
    // the data set stays closed.
    rates->put(QStringLiteral("ID"), Variant(0.0));
    EXPECT_EQ(messageOf([&] { rates->put(QStringLiteral("Active"), Variant(true)); }), kNoCurrency);
    EXPECT_FALSE(rates->DS().Active());
    rates->put(QStringLiteral("ID"), Variant(1.0));
    EXPECT_FALSE(rates->DS().Active());  // only stored
    rates->put(QStringLiteral("Active"), Variant(true));
    // Sorted first, because the SQL has no order by and the comparison below depends on the order
    // of the rows.
    rates->call(QStringLiteral("Sort"), {Variant(QStringLiteral("ID"))});
    EXPECT_EQ(column(*rates, QStringLiteral("ID")), (QStringList{QStringLiteral("11"), QStringLiteral("12")}));
    // On an open object a new ID reads the rows again at once: the count goes from the two rates
    // of currency 1 to the three of currency 2 without another put of Active.
    rates->put(QStringLiteral("ID"), Variant(2.0));
    EXPECT_EQ(count(*rates), 3);
    // A refused activation keeps the object open on its rows.
    rates->put(QStringLiteral("ID"), Variant(0.0));
    EXPECT_EQ(messageOf([&] { rates->put(QStringLiteral("Active"), Variant(true)); }), kNoCurrency);
    EXPECT_TRUE(rates->DS().Active());
}

// The sweep has three steps in a fixed order: CurrentKeysInit collects the keys of the open rows,
// CurrentKeysCheckWP marks those still in use, and CurrentKeysDeleteNotUsed deletes the unmarked
// ones and returns how many there were.
TEST_F(RatesBackupWaitTest, TheKeySweepOfACurrencyTouchesOnlyItsRatesAndBothArraysAgree)
{
    login();
    auto rates = kw::TAutoObject::create<TTMValuteRates>();
    rates->put(QStringLiteral("ID"), Variant(2.0));
    rates->put(QStringLiteral("Active"), Variant(true));
    rates->call(QStringLiteral("Sort"), {Variant(QStringLiteral("ID"))});
    const Variant a = rates->call(QStringLiteral("SaveToVarArray"));
    const Variant b = rates->call(QStringLiteral("SaveToVarArray1"));
    // Makes sure that the equality below compares real arrays and not two empty results.
    ASSERT_TRUE(a.isArray());
    EXPECT_EQ(a, b);

    // The keys are 21, 22 and 23, the rates of currency 2 only.
    EXPECT_EQ(rates->call(QStringLiteral("CurrentKeysInit"), {Variant(QStringLiteral("ID"))}).toInt(), 3);
    // 11 belongs to the other currency: checking it marks nothing here.
    rates->call(QStringLiteral("CurrentKeysCheckWP"), {arr({Variant(22)})});
    rates->call(QStringLiteral("CurrentKeysCheckWP"), {arr({Variant(11)})});
    // Three keys less the marked 22 leave 21 and 23 to delete.
    EXPECT_EQ(rates->call(QStringLiteral("CurrentKeysDeleteNotUsed")).toInt(), 2);
    EXPECT_EQ(value(QStringLiteral("select list(ID) from VALUTA_RATE where ID_VALUTA = 2")).toString(),
              QStringLiteral("22"));
    // Rates 11 and 12 both survive, though 12 was never checked: keys outside the opened currency
    // are not part of the sweep.
    EXPECT_EQ(value(QStringLiteral("select count(*) from VALUTA_RATE where ID_VALUTA = 1")).toInt(), 2);
}

TEST_F(RatesBackupWaitTest, AClientAddsARateOfItsCurrency)
{
    login();
    // The first put_Active comes before any ID and is refused, yet the later steps still run on
    // the same object. put_FieldName chooses the field that the next put_AsInteger or put_AsFloat
    // writes, so each pair must stay together between Insert and Post.
    const auto r = runSteps({
        create("v", "TMValuteRates"),
        call("v", "ITMTable", "put_Active", {true}),
        call("v", "ITMValuteRates", "put_ID", {1.0}),
        call("v", "ITMTable", "put_Active", {true}),
        call("v", "ITMTable", "Insert"),
        call("v", "ITMTable", "put_FieldName", {QStringLiteral("ID_VALUTA")}),
        call("v", "ITMTable", "put_AsInteger", {1}),
        call("v", "ITMTable", "put_FieldName", {QStringLiteral("RATE")}),
        call("v", "ITMTable", "put_AsFloat", {1.5}),
        call("v", "ITMTable", "Post"),
        call("v", "ITMTable", "RecordCount"),
    });
    EXPECT_EQ(error(r[1]), kNoCurrency);
    EXPECT_FALSE(r[9].contains(QStringLiteral("error"))) << error(r[9]).toStdString();
    // Read from the database and not through the client's table, so it shows that Post really
    // wrote the row. No prepared rate has the value 1.5, so the count can only come from this
    // client.
    EXPECT_EQ(value(QStringLiteral("select count(*) from VALUTA_RATE where ID_VALUTA = 1 and RATE = 1.5")).toInt(), 1);
}

// --- backup ------------------------------------------------------------------------------

TEST_F(RatesBackupWaitTest, AClientBacksUpWithoutAWindowAndReadsTheResult)
{
    {
        // Before the login there is no database to back up: nothing runs, nothing is shown.
        auto early = kw::TAutoObject::create<TTMBackup>();
        // Properties can be set before the login; only Execute and ShowDialog ask for it.
        early->put(QStringLiteral("OutputDirectory"), Variant(tmp.file(QStringLiteral("early"))));
        EXPECT_EQ(messageOf([&] { early->call(QStringLiteral("Execute")); }), kLogin);
        EXPECT_EQ(messageOf([&] { early->call(QStringLiteral("ShowDialog")); }), kLogin);
        // A call refused for want of a login leaves the result untouched, unlike the refusal for
        // want of rights below, which sets the code to 1.
        EXPECT_EQ(early->get(QStringLiteral("ResultCode")).toInt(), 0);
        EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("early"))));
    }
    // A plain user's client backs nothing up and sees no window: the refusal the window gives.
    login();
    const QString refused = tmp.file(QStringLiteral("кассир"));
    const auto plain = runSteps({
        create("b", "TMBackup"),
        call("b", "ITMBackup", "put_OutputDirectory", {refused}),
        call("b", "ITMBackup", "Execute"),
        call("b", "ITMBackup", "get_ResultCode"),
        call("b", "ITMBackup", "get_ResultString"),
        call("b", "ITMBackup", "ShowDialog"),
    });
    // The refusal reaches the client twice: as the error of Execute and as the stored result, code
    // 1 with the same text. ShowDialog is refused with that text too.
    EXPECT_EQ(error(plain[2]), BackupRightRefusal());
    EXPECT_EQ(ok(plain[3]).toInt(), 1);
    EXPECT_EQ(ok(plain[4]).toString(), BackupRightRefusal());
    EXPECT_EQ(error(plain[5]), BackupRightRefusal());
    EXPECT_FALSE(QFileInfo::exists(refused));

    loginAsAdministrator();
    const QString out = tmp.file(QStringLiteral("копии"));
    const QString work = tmp.file(QStringLiteral("work"));
    // An ordinary file stands where a folder would be needed, so "plainfile/sub" cannot be created
    // whatever rights the test runs with.
    QFile blocker(tmp.file(QStringLiteral("plainfile")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Both runs use one object, so the second also shows that a failure replaces the result of the
    // earlier success. NeedZip is switched off and on again to read back both values, and is on
    // when Execute runs.
    const auto r = runSteps({
        create("b", "TMBackup"),
        call("b", "ITMBackup", "get_ResultCode"),
        call("b", "ITMBackup", "put_OutputDirectory", {out}),
        call("b", "ITMBackup", "put_TempDirectory", {work}),
        call("b", "ITMBackup", "put_NeedZip", {false}),
        call("b", "ITMBackup", "get_NeedZip"),
        call("b", "ITMBackup", "put_NeedZip", {true}),
        call("b", "ITMBackup", "get_NeedZip"),
        call("b", "ITMBackup", "Execute"),
        call("b", "ITMBackup", "get_ResultCode"),
        call("b", "ITMBackup", "get_ResultString"),
        call("b", "ITMBackup", "put_OutputDirectory", {tmp.file(QStringLiteral("plainfile/sub"))}),
        call("b", "ITMBackup", "Execute"),
        call("b", "ITMBackup", "get_ResultCode"),
        call("b", "ITMBackup", "get_ResultString"),
        call("b", "ITMBackup", "get_Srv"),
    });
    EXPECT_EQ(ok(r[1]).toInt(), 0);
    EXPECT_EQ(ok(r[5]), QJsonValue(false));
    EXPECT_EQ(ok(r[7]), QJsonValue(true));
    EXPECT_FALSE(r[8].contains(QStringLiteral("error"))) << error(r[8]).toStdString();
    EXPECT_EQ(ok(r[9]).toInt(), 0);
    const QStringList zips = files(out);
    // Fatal, because first() below must not be called on an empty list.
    ASSERT_EQ(zips.size(), 1);
    EXPECT_TRUE(zips.first().endsWith(QStringLiteral(".zip")));
    // After a success ResultString holds the path of the file written. Both sides are cleaned so
    // that a different spelling of the same path does not matter.
    EXPECT_EQ(QDir::cleanPath(ok(r[10]).toString()), QDir::cleanPath(out + QLatin1Char('/') + zips.first()));
    // A folder that cannot be made: the call fails with the backup's text.
    EXPECT_TRUE(error(r[12]).startsWith(QStringLiteral("Не удалось создать каталог"))) << error(r[12]).toStdString();
    // The same object gave 0 after the first run, so the code describes the last Execute.
    EXPECT_EQ(ok(r[13]).toInt(), 1);
    EXPECT_EQ(ok(r[14]).toString(), error(r[12]));
    EXPECT_TRUE(ok(r[15]).toObject().contains(QStringLiteral("path")));
}

TEST_F(RatesBackupWaitTest, TheWindowShownToTheUserReportsTheBackupItRan)
{
    loginAsAdministrator();
    auto b = kw::TAutoObject::create<TTMBackup>();
    // Dialog() hands out the form without showing it. The reference is used again after the second
    // ShowDialog, so closing the window must not destroy the form.
    TRezervForm &form = b->Dialog();
    EXPECT_FALSE(form.isVisible());
    const QString out = tmp.file(QStringLiteral("из окна"));
    // Closed without a backup: nothing to report.
    kw::widgets::pushModalAnswer(answer<TRezervForm>([](TRezervForm *f) { f->reject(); }));
    b->call(QStringLiteral("ShowDialog"));
    EXPECT_EQ(b->get(QStringLiteral("ResultCode")).toInt(), 0);
    EXPECT_EQ(b->get(QStringLiteral("ResultString")).toString(), QString());
    // The user chooses a folder and a backup file, backs up and closes.
    kw::widgets::pushModalAnswer(answer<TRezervForm>([&](TRezervForm *f) {
        f->EditDir->setText(out);
        f->EditTempDir->setText(tmp.file(QStringLiteral("work")));
        f->EditArcType->setCurrentIndex(1);
        // The click runs the backup; accept() afterwards only closes the window. The result read
        // below must therefore come from the click.
        f->BtnBackupClick();
        f->accept();
    }));
    b->call(QStringLiteral("ShowDialog"));
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(b->get(QStringLiteral("ResultCode")).toInt(), 0);
    const QStringList written = files(out);
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(QDir::cleanPath(b->get(QStringLiteral("ResultString")).toString()),
              QDir::cleanPath(out + QLatin1Char('/') + written.first()));
    // What was typed in the window can be read back through the object's properties. Index 1 of
    // EditArcType, the backup file, reads as NeedZip false.
    EXPECT_EQ(b->get(QStringLiteral("OutputDirectory")).toString(), out);
    EXPECT_FALSE(b->get(QStringLiteral("NeedZip")).toBool());
}

// --- wait window -------------------------------------------------------------------------

TEST_F(RatesBackupWaitTest, AWaitWindowIsShownOnlyWhenAskedAndGoesWithTheObject)
{
    // Windows are counted relative to this number, so the test does not depend on none being open
    // beforehand.
    const int before = WaitFormCount();
    auto w = kw::TAutoObject::create<TTMWaitForm>();
    ASSERT_EQ(WaitFormCount(), before + 1);
    // Belongs to w: neither this reference nor its form may be used after w.reset() below.
    TMyWait &wait = w->Wait().Wait();
    ASSERT_NE(wait.Form(), nullptr);
    EXPECT_FALSE(wait.Form()->isVisible());
    EXPECT_EQ(w->get(QStringLiteral("Text")).toString(), QString());
    EXPECT_FALSE(wait.CanStop());
    w->put(QStringLiteral("Text"), Variant(QStringLiteral("Выгрузка")));
    w->call(QStringLiteral("Show"));
    EXPECT_TRUE(wait.Form()->isVisible());
    // Showing the window must not take the activation away from the window the user is working in.
    EXPECT_NE(QApplication::activeWindow(), wait.Form());
    w->call(QStringLiteral("SaveText"));
    w->put(QStringLiteral("Text"), Variant(QStringLiteral("Другое")));
    w->put(QStringLiteral("AdvancedText"), Variant(QStringLiteral("строка 2")));
    // Brings back the text held by SaveText, "Выгрузка", over the "Другое" set in between.
    w->call(QStringLiteral("RestoreText"));
    EXPECT_EQ(w->get(QStringLiteral("Text")).toString(), QStringLiteral("Выгрузка"));
    w->call(QStringLiteral("Hide"));
    EXPECT_FALSE(wait.Form()->isVisible());
    w.reset();
    EXPECT_EQ(WaitFormCount(), before);
}

TEST_F(RatesBackupWaitTest, AClientMovesTheProgressOfItsWaitWindow)
{
    // The bounds are first set to 5 and 10, then the same member is invoked with no arguments, so
    // the defaults 0 and 100 must replace them. No login is needed for a wait window.
    const auto r = runSteps({
        create("w", "TMWaitForm"),
        call("w", "ITMWaitForm", "SetProgressBounds", {5, 10}),
        QJsonObject{{QStringLiteral("invoke"), QStringLiteral("w")},
                    {QStringLiteral("member"), QStringLiteral("SetProgressBounds")},
                    {QStringLiteral("flags"), 1},
                    {QStringLiteral("args"), QJsonArray()}},
        call("w", "ITMWaitForm", "get_ProgressBarMin"),
        call("w", "ITMWaitForm", "get_ProgressBarMax"),
        call("w", "ITMWaitForm", "get_VisibleProgress"),
        call("w", "ITMWaitForm", "put_ProgressBarPos", {50}),
        call("w", "ITMWaitForm", "get_VisibleProgress"),
        call("w", "ITMWaitForm", "IncProgress"),
        call("w", "ITMWaitForm", "get_ProgressBarPos"),
        call("w", "ITMWaitForm", "put_ProgressBarMax", {200}),
        call("w", "ITMWaitForm", "put_ProgressBarMin", {20}),
        call("w", "ITMWaitForm", "get_ProgressBarMax"),
        call("w", "ITMWaitForm", "get_ProgressBarMin"),
        call("w", "ITMWaitForm", "HideProgress"),
        call("w", "ITMWaitForm", "get_VisibleProgress"),
    });
    EXPECT_EQ(ok(r[3]).toInt(), 0);
    EXPECT_EQ(ok(r[4]).toInt(), 100);
    // Setting bounds alone does not show the progress bar; putting a position does, as the next
    // check shows.
    EXPECT_EQ(ok(r[5]), QJsonValue(false));
    EXPECT_EQ(ok(r[7]), QJsonValue(true));
    // IncProgress without arguments adds one to the position 50.
    EXPECT_EQ(ok(r[9]).toInt(), 51);
    // Maximum and minimum are put separately, and neither put changes the other bound.
    EXPECT_EQ(ok(r[12]).toInt(), 200);
    EXPECT_EQ(ok(r[13]).toInt(), 20);
    EXPECT_EQ(ok(r[15]), QJsonValue(false));
    // The client has gone: its window went with the object.
    QCoreApplication::processEvents();
    EXPECT_EQ(WaitFormCount(), 0);
}
