// The dialog, internet and local-table libraries of scripts: their registrations as users
// see them, the program's dialogs answered offscreen, alerts, downloads from a loopback
// server, the dial-up functions, and the local-table routines over a test alias.
#include "scripting/FastScriptUnit.h"
#include "scripting/FsFuncUnit.h"

#include "core/kwConfirmUnit.h"
#include "core/kwMath.h"
#include "core/kwShowHintUnit.h"
#include "core/QueryDateUnit.h"
#include "core/QueryStringUnit.h"
#include "grids/kwBDE.h"
#include "net/kwRAS.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/os/NetworkState.h"
#include "platform/script/DataSetClasses.h"
#include "platform/tables/Session.h"
#include "platform/tables/Table.h"
#include "platform/widgets/Dialogs.h"
#include "support/FtpService.h"
#include "support/HttpsService.h"
#include "support/QStringPrint.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "ScriptRunResult.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QApplication>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

using kw::Variant;
using kw::test::TempDirTest;

// Drives the dialog, alert, download, dial-up and local-table functions through Pascal scripts and
// compares the text left in R with what the C++ side expects. Tests put scripted answers for modal
// windows into a queue before run(), which builds a new engine, and the answers are used in the
// order they were added. Alerts, the network source, library modules and session aliases are
// global to the process, so the fixtures and tests reset what they change. The local-table tests
// build on the dialog fixture and add a small dBASE table under an alias of their own.
QStringList fixture(const char *name)
{
    QFile f(kw::test::sourceDir() + QStringLiteral("/tests/scripting/fixtures/") + QString::fromLatin1(name));
    // EXPECT is used because ASSERT cannot stand in a function that returns a value. If the file
    // does not open, the list stays empty and the comparison in the test fails as well.
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    QStringList lines;
    // Blank lines and lines starting with # are not part of the published list.
    for (const QString &line : QString::fromUtf8(f.readAll()).split(u'\n'))
        if (!line.isEmpty() && !line.startsWith(u'#'))
            lines << line;
    return lines;
}

// Makes a Pascal string literal by doubling the apostrophes: it's becomes 'it''s'. Paths and
// addresses go through it before they are put into a program.
QString quoted(const QString &s)
{
    QString q = s;
    q.replace(u'\'', QStringLiteral("''"));
    return u'\'' + q + u'\'';
}

// Each test begins and ends with no open alerts and no queued answers, because the checks count
// alerts and rely on the order of the queue.
class ScriptDialogsTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        InstallScriptHost();
        // With no animation steps, the checks need not wait for an alert to finish moving.
        kw::detail::setAlertAnimationSteps(0);
        kw::widgets::clearModalAnswers();
        CloseHints();
    }
    void TearDown() override
    {
        CloseHints();
        // Lets events still pending after the close run now, not in the middle of the next test.
        QApplication::processEvents();
        kw::widgets::clearModalAnswers();
        // An empty function takes away the network state that a test may have put in place.
        kw::os::SetNetworkInterfaceSource({});
    }
    // The optional prepare callback gets the engine after the dialect is set and before the
    // program runs, the only point at which a caller can add to this engine.
    static QString run(const QString &program, const std::function<void(TMyFastScript &)> &prepare = {})
    {
        TMyFastScript s;
        s.SyntaxType = QStringLiteral("PascalScript");
        // The default is an empty std::function, and calling one throws.
        if (prepare)
            prepare(s);
        return kw::test::runForR(s, program);
    }
};

// ---- registrations -----------------------------------------------------------------------

// The three libraries stand in the engine as published, the dial-up names once each.
TEST_F(ScriptDialogsTest, RegistrationsEqualThePublishedLists)
{
    TMyFastScript s;
    QStringList all;
    QMap<QString, int> counts;
    for (TfsMember *m : s.Functions()) {
        // The same three columns, parted by tabs, as a line of the fixture files, so whole lines
        // can be compared.
        all << m->category + u'\t' + m->text + u'\t' + m->description;
        // Names are counted in upper case because Pascal does not tell cases apart: two spellings
        // of one name would be a double registration.
        counts[m->name.toUpper()]++;
    }
    for (const char *name : {"dialog_functions.tsv", "internet_functions.tsv", "bde_functions.tsv"}) {
        const QStringList expected = fixture(name);
        // Other libraries share the dialog category: the published lines, in their order.
        QStringList ours;
        // Filtering the engine's list, not the fixture, keeps the engine's order and its repeats.
        // If the fixture has A, B and the engine has X, B, A, the result is B, A and the test
        // fails, while X is ignored.
        for (const QString &a : all)
            if (expected.contains(a))
                ours << a;
        EXPECT_EQ(ours, expected) << name;
    }
    // A missing name gives 0 from value(), so the check for 1 catches both an absent and a
    // repeated registration.
    for (const char *name : {"RASCONNECTED", "RASDISCONNECT", "RASREFRESHPHONEBOOK", "HANGUP", "SHELLRASDIAL",
                             "RASCONNECT", "RASGETCONNECTION"})
        EXPECT_EQ(counts.value(QString::fromLatin1(name)), 1) << name;
    // The default session is there for scripts.
    EXPECT_EQ(run(QStringLiteral("var R: Variant;\nbegin\n  R := Session.SessionName;\nend.")), Session().SessionName());
}

// A Session an earlier module registered stays; the library adds no variable of its own.
TEST_F(ScriptDialogsTest, AnEarlierSessionStays)
{
    // The replacement module builds the usual dataset functions and then adds a plain string
    // variable named Session, standing in for a module that took the name first.
    SetScriptLibraryModule(TScriptLibrary::DB, [](TfsScript *script) {
        auto module = CreateDataSetFunctionsModule(script);
        script->AddVariable(QStringLiteral("Session"), QStringLiteral("string"), Variant(QStringLiteral("mine")));
        return module;
    });
    // The engine is created inside run(), so the replacement has to be in place before this call
    // and stay until it returns.
    const QString r = run(QStringLiteral("var R: Variant;\nbegin\n  R := Session;\nend."));
    // The module table is global, so the usual module is put back before the result is checked.
    SetScriptLibraryModule(TScriptLibrary::DB, &CreateDataSetFunctionsModule);
    EXPECT_EQ(r, QStringLiteral("mine"));
}

// ---- dialogs -----------------------------------------------------------------------------

// GetConfirm: two buttons without the ignore text; OK 1, Cancel or Esc 2, Ignore 5.
TEST_F(ScriptDialogsTest, GetConfirmAnswers)
{
    const struct
    {
        const char *call;
        const char *press;  // "ok", "cancel", "esc", "ignore"
        bool ignoreShown;
        const char *result;
    } cases[] = {
        {"GetConfirm('x')", "ok", false, "1"},
        {"GetConfirm('x')", "cancel", false, "2"},
        {"GetConfirm('x')", "esc", false, "2"},
        {"GetConfirm('x', 'Пропустить')", "ignore", true, "5"},
        {"GetConfirm('x', 'Пропустить', 'Да', 'Нет', 'Вопрос')", "ok", true, "1"},
    };
    for (const auto &c : cases) {
        // Starts as the opposite of what is expected, so the check below also fails when the
        // window never opened and the answer never ran.
        bool ignoreVisible = !c.ignoreShown;
        QString text;
        const QString press = QString::fromLatin1(c.press);
        // The answer runs inside run() below, while these local variables still exist, so
        // capturing them by reference is sound.
        kw::widgets::pushModalAnswer([&](QDialog *d) {
            auto *f = qobject_cast<TConfirmForm1 *>(d);
            ASSERT_NE(f, nullptr);
            // isVisibleTo() tells whether the button itself is hidden, whatever the state of the
            // window around it.
            ignoreVisible = f->BtnIgnore->isVisibleTo(f);
            text = f->LabelText->text();
            if (press == QLatin1String("ok"))
                f->BtnOk->click();
            else if (press == QLatin1String("cancel"))
                f->BtnNo->click();
            else if (press == QLatin1String("ignore"))
                f->BtnIgnore->click();
            else {
                // The key press is sent straight to the form, so the test does not need keyboard
                // focus, which an offscreen window may not have.
                QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(f, &esc);
            }
        });
        EXPECT_EQ(run(QStringLiteral("var R: Variant;\nbegin\n  R := %1;\nend.").arg(QString::fromUtf8(c.call))),
                  QString::fromLatin1(c.result))
            << c.call << " " << c.press;
        EXPECT_EQ(ignoreVisible, c.ignoreShown) << c.call;
        // The first argument of the call is the text of the window, not its title.
        EXPECT_EQ(text, QStringLiteral("x"));
    }
}

// Query dialogs: OK writes the var arguments back, cancel leaves them and gives False.
TEST_F(ScriptDialogsTest, QueryDialogsWriteBackOnlyOnOk)
{
    // The result shows both the return value and D afterwards, so a changed date after a cancel
    // would be seen.
    const QString program = QStringLiteral(R"(var R: Variant; D: TDateTime; S: string;
begin
  D := EncodeDate(2024, 3, 5);
  R := BoolToStr(QueryDate(D, 'Дата', 'Введите дату'), True) + ' ' + FormatDateTime('dd.mm.yyyy', D);
end.)");
    kw::widgets::pushModalResult(QDialog::Rejected);
    EXPECT_EQ(run(program), QStringLiteral("False 05.03.2024"));

    QString caption;
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        auto *f = qobject_cast<TQueryDateForm *>(d);
        ASSERT_NE(f, nullptr);
        caption = f->windowTitle();
        // A date different from the starting 05.03.2024 proves that the value was written back.
        f->EditData->setDate(QDate(2025, 12, 31));
        f->BtnOk->click();
    });
    EXPECT_EQ(run(program), QStringLiteral("True 31.12.2025"));
    // The second argument of QueryDate becomes the window title.
    EXPECT_EQ(caption, QStringLiteral("Дата"));

    // QueryString with the check: an empty text is refused (the window stays), a text is taken.
    const QString ask = QStringLiteral(R"(var R: Variant; S: string;
begin
  S := 'old';
  R := BoolToStr(QueryString(S, 'Имя', True), True) + ' ' + S;
end.)");
    // -1 means the answer never ran, 0 that the window closed on the empty text, and 1 that it
    // stayed open.
    int refused = -1;
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        auto *f = qobject_cast<TQueryStringForm *>(d);
        ASSERT_NE(f, nullptr);
        f->EditValue->setEditText(QString());
        f->Button1->click();
        // This must be read between the two clicks, because the second one closes the window.
        refused = f->isVisible() ? 1 : 0;
        f->EditValue->setEditText(QStringLiteral("new"));
        f->Button1->click();
    });
    EXPECT_EQ(run(ask), QStringLiteral("True new"));
    EXPECT_EQ(refused, 1);
    kw::widgets::pushModalResult(QDialog::Rejected);
    // The rejected window leaves S at the value it had before the call.
    EXPECT_EQ(run(ask), QStringLiteral("False old"));
}

// The program's folder dialog: a missing folder is made with PerformCreate (after the question
// when Prompt), taken as it is with AllowCreate alone, and refused without AllowCreate.
TEST_F(ScriptDialogsTest, SelectDirectory1CreatesOnlyWhenAsked)
{
    // Neither a nor b exists, so creating the folder means making two levels.
    const QString missing = tmp.file(QStringLiteral("a/b"));
    // The flags stand in the order AllowCreate, PerformCreate, Prompt. D starts as the temporary
    // folder, so a refused choice can be told from an accepted one by the path after the '|'.
    auto program = [&](const char *flags) {
        return QStringLiteral("var R: Variant; D: string;\nbegin\n  D := %1;\n"
                              "  R := BoolToStr(SelectDirectory1(D, %2), True) + '|' + D;\nend.")
            .arg(quoted(tmp.path()), QString::fromLatin1(flags));
    };
    auto choose = [&](const QString &dir) {
        // The folder is captured by value because the answer runs only later, inside run(), when
        // the argument of choose() is gone.
        kw::widgets::pushModalAnswer([dir](QDialog *d) {
            auto *edit = d->findChild<QLineEdit *>(QStringLiteral("EditDirectory"));
            ASSERT_NE(edit, nullptr);
            edit->setText(dir);
            // A refusal shows itself by the window staying open after accept(). Without the
            // reject() that follows, the modal loop would not end and the test would hang.
            d->accept();
            if (d->isVisible())
                d->reject();   // refused: the user gives up
        });
    };

    // Without AllowCreate the missing folder is refused with a warning.
    choose(missing);
    // Queued after the folder answer because the warning opens while accept() is still running in
    // that answer.
    kw::widgets::pushModalResult(QDialog::Accepted);   // the warning
    // D still holds the folder it started with.
    EXPECT_EQ(run(program("False, True, False")), QStringLiteral("False|") + tmp.path());
    EXPECT_FALSE(QFileInfo::exists(missing));

    // AllowCreate alone: taken, not made.
    choose(missing);
    EXPECT_EQ(run(program("True, False, False")), QStringLiteral("True|") + missing);
    // The path is handed back although no such folder exists, so a caller using AllowCreate alone
    // has to make it.
    EXPECT_FALSE(QFileInfo::exists(missing));

    // Prompt answered No: nothing made, nothing chosen.
    QString question;
    choose(missing);
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        question = qobject_cast<TConfirmForm1 *>(d)->LabelText->text();
        // Declining the question leaves the folder window open, and the reject() in choose() then
        // closes it.
        d->done(mrCancel);
    });
    EXPECT_EQ(run(program("True, True, True")), QStringLiteral("False|") + tmp.path());
    // The question names the full path that would be made.
    EXPECT_EQ(question, QStringLiteral("Каталог %1 не существует. Создать?").arg(missing));
    EXPECT_FALSE(QFileInfo::exists(missing));

    // PerformCreate: made.
    choose(missing);
    EXPECT_EQ(run(program("True, True, False")), QStringLiteral("True|") + missing);
    EXPECT_TRUE(QFileInfo(missing).isDir());

    // Cancel leaves the variable.
    kw::widgets::pushModalResult(QDialog::Rejected);
    // The folder exists by now, so the False comes from the cancel alone and not from a missing
    // folder.
    EXPECT_EQ(run(program("True, True, False")), QStringLiteral("False|") + tmp.path());
}

// ---- alerts ------------------------------------------------------------------------------

TEST_F(ScriptDialogsTest, AlertsShowPrepareRefreshAndCloseTheirHandle)
{
    // CreateHint with only the text: one plain alert, no header, the default time.
    EXPECT_EQ(run(QStringLiteral("var R: Variant;\nbegin\n  R := CreateHint('x') <> 0;\nend.")), QStringLiteral("True"));
    // ASSERT stops the test here, since Item(0) below needs an alert to exist.
    ASSERT_EQ(GetHintsCount(), 1);
    TDesktopAlert *a = AlertStack().Item(0);
    EXPECT_EQ(a->MessageText(), QStringLiteral("x"));
    EXPECT_EQ(a->HeaderText(), QString());
    EXPECT_EQ(a->DisplayDuration(), DefaultAlertDisplayMs);
    EXPECT_FALSE(a->HasIcon());

    // RefreshHint changes the top alert's text instead of stacking another.
    EXPECT_EQ(run(QStringLiteral("var R: Variant;\nbegin\n  R := RefreshHint('y', 'H', 5);\nend.")).toLongLong() != 0, true);
    // The alert came from a script whose engine is already gone, and a second engine refreshed it.
    // Alerts therefore belong to the global stack and outlive the script.
    ASSERT_EQ(GetHintsCount(), 1);
    EXPECT_EQ(AlertStack().Item(0)->MessageText(), QStringLiteral("y"));
    EXPECT_EQ(AlertStack().Item(0)->HeaderText(), QStringLiteral("H"));
    // The script gives seconds and the alert keeps milliseconds: 5 becomes 5000.
    EXPECT_EQ(AlertStack().Item(0)->DisplayDuration(), 5000);

    // The error kind takes its header; a negative time is the kind's own.
    for (const char *call : {"CreateHintE('bad', '', -7)", "CreateHint('bad', '', -3, mtError)"}) {
        // The alert of the step before must be gone, or the count of 1 below would not prove that
        // a new one was shown.
        CloseHints();
        QApplication::processEvents();
        run(QStringLiteral("var R: Variant;\nbegin\n  R := %1;\nend.").arg(QString::fromLatin1(call)));
        ASSERT_EQ(GetHintsCount(), 1) << call;
        // Both calls pass an empty header, so the text found here was supplied for the error kind.
        EXPECT_FALSE(AlertStack().Item(0)->HeaderText().isEmpty()) << call;
        // The times -7 and -3 give the same 600000 ms, ten minutes, so only the sign matters and
        // not the size of the number.
        EXPECT_EQ(AlertStack().Item(0)->DisplayDuration(), 600000) << call;
    }
    CloseHints();
    QApplication::processEvents();

    // PrepareHint shows nothing until the script shows it; a closed alert's handle is refused.
    const QString r = run(QStringLiteral(R"(var R: Variant; H: Integer;
begin
  H := PrepareHint('later', 'Head', 10, 2);
  R := IntToStr(GetHintsCount);
  TDesktopAlert(H).Execute;
  R := R + ' ' + IntToStr(GetHintsCount) + ' ' + TDesktopAlert(H).MessageText;
  TDesktopAlert(H).Close;
  try
    TDesktopAlert(H).Execute;
  except
    R := R + ' ' + ExceptionMessage;
  end;
end.)"));
    // Traced: no alert is counted after PrepareHint, one after Execute, then its text. After Close
    // the integer no longer names a live alert, so the cast itself raises the error that the
    // script catches.
    EXPECT_EQ(r, QStringLiteral("0 1 later Invalid class typecast"));
}

// ---- internet ----------------------------------------------------------------------------

TEST_F(ScriptDialogsTest, UrlDownloadToFileSimple)
{
    // The plain HTTP server gives the successful download and the status errors; the second
    // server, on its default scheme, serves the certificate case.
    kw::test::HttpsService web(kw::test::HttpsService::Scheme::Http);
    ASSERT_TRUE(web.start()) << web.errorString().toStdString();
    web.setSheet(QByteArray("sheet bytes"));
    kw::test::HttpsService secure;
    ASSERT_TRUE(secure.start()) << secure.errorString().toStdString();
    // Listening once and closing again yields a local port on which nothing answers, so the
    // connection is refused quickly without a fixed port number.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 closedPort = closed.serverPort();
    closed.close();

    // Both arguments pass through quoted(), so an apostrophe in a path cannot end the script's
    // literal early.
    auto download = [&](const QString &url, const QString &file) {
        return run(QStringLiteral("var R: Variant;\nbegin\n  R := URLDownloadToFileSimple(%1, %2);\nend.")
                       .arg(quoted(url), quoted(file)));
    };
    // This file stays in place for the whole failure loop, whose checks compare against the bytes
    // stored here.
    const QString target = tmp.file(QStringLiteral("got.bin"));
    EXPECT_EQ(download(web.baseUrl() + QStringLiteral("/ok/"), target), QStringLiteral("0"));
    QFile got(target);
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    EXPECT_EQ(got.readAll(), QByteArray("sheet bytes"));
    got.close();

    // Failures leave an existing file as it was and write no new one.
    const struct
    {
        // A QString, because the addresses hold ports that are known only once the servers run.
        QString url;
        // An HTTP error comes back as its negated status, so 404 gives -404. A refused connection
        // or certificate gives -2, and the file and gopher schemes give -1.
        const char *code;
    } failures[] = {
        {web.baseUrl() + QStringLiteral("/missing/"), "-404"},
        {web.baseUrl() + QStringLiteral("/status/500"), "-500"},
        {QStringLiteral("http://127.0.0.1:%1/ok/").arg(closedPort), "-2"},
        {secure.baseUrl() + QStringLiteral("/ok/"), "-2"},   // a certificate of nobody trusted
        {QStringLiteral("file:///etc/passwd"), "-1"},
        {QStringLiteral("gopher://127.0.0.1/"), "-1"},
        {web.baseUrl() + QStringLiteral("/tofile/"), "-3"},
    };
    for (const auto &f : failures) {
        // Each failing address is tried twice: first over the existing file, which must keep its
        // bytes, then with a new name, which must not appear.
        EXPECT_EQ(download(f.url, target), QString::fromLatin1(f.code)) << f.url.toStdString();
        ASSERT_TRUE(got.open(QIODevice::ReadOnly));
        EXPECT_EQ(got.readAll(), QByteArray("sheet bytes")) << f.url.toStdString();
        // The same QFile object is opened again in the next round, and open() fails on a file that
        // is already open.
        got.close();
        const QString fresh = tmp.file(QStringLiteral("fresh.bin"));
        download(f.url, fresh);
        EXPECT_FALSE(QFileInfo::exists(fresh)) << f.url.toStdString();
    }
    // Listing the whole folder also catches partial or temporary files left under other names.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files), QStringList{QStringLiteral("got.bin")});
}

// ftp addresses go through the FTP client, with the user of the address.
TEST_F(ScriptDialogsTest, UrlDownloadToFileSimpleOverFtp)
{
    kw::test::FtpService ftp;
    ASSERT_TRUE(ftp.start()) << ftp.errorString().toStdString();
    // The path is relative to the root of the test server, matching the path part of the address
    // below.
    ftp.write(QStringLiteral("in/price.txt"), QByteArray("ftp bytes"));
    auto download = [&](const QString &path, const QString &file) {
        // The first arg() call fills the three texts in one pass, so a percent sign in the
        // password is not taken for a marker there. The port is a number and needs a call of its
        // own.
        const QString url = QStringLiteral("ftp://%1:%2@%3:%4/%5").arg(ftp.user(), ftp.password(), ftp.host()).arg(ftp.port()).arg(path);
        return run(QStringLiteral("var R: Variant;\nbegin\n  R := URLDownloadToFileSimple(%1, %2);\nend.").arg(quoted(url), quoted(file)));
    };
    const QString target = tmp.file(QStringLiteral("price.txt"));
    EXPECT_EQ(download(QStringLiteral("in/price.txt"), target), QStringLiteral("0"));
    QFile got(target);
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    EXPECT_EQ(got.readAll(), QByteArray("ftp bytes"));
    got.close();
    // A file missing on the FTP server gives the general -2, not a status code as over HTTP.
    EXPECT_EQ(download(QStringLiteral("in/missing.txt"), target), QStringLiteral("-2"));
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    // The failed download had the same target, so the earlier bytes must still be there.
    EXPECT_EQ(got.readAll(), QByteArray("ftp bytes"));
}

TEST_F(ScriptDialogsTest, DialUpFollowsTheNetworkState)
{
    // Replaces the machine's network interfaces by a single made-up one. The address is the same
    // in both states, so only the Up flag can make the difference. The flag is captured by value
    // because the source is called later, from inside the script.
    auto online = [](bool up) {
        kw::os::SetNetworkInterfaceSource([up] {
            kw::os::TNetInterfaceInfo eth;
            eth.Name = QStringLiteral("eth0");
            eth.Up = up;
            eth.Addresses = {QStringLiteral("192.168.10.7")};
            return QList<kw::os::TNetInterfaceInfo>{eth};
        });
    };
    // The 'stale' line shows that the phone book list is emptied and not added to. RASConnect
    // stands in a try block because it raises an error when there is no network, and its message
    // then ends the result.
    const QString program = QStringLiteral(R"(var R: Variant; book: TStringList;
begin
  book := TStringList.Create;
  book.Add('stale');
  RASRefreshPhonebook(book);
  R := IntToStr(book.Count) + ' ' + BoolToStr(RASCONNECTED, True) + ' ' + IntToStr(RasGetConnection('x')) + ' ' +
       BoolToStr(HangUp(0), True) + ' ' + BoolToStr(ShellRasDial('x', 12345), True);
  RASDisconnect;
  try
    RASConnect('x', 0);
    R := R + ' connected';
  except
    R := R + ' ' + ExceptionMessage;
  end;
  book.Free;
end.)");
    online(true);
    // Only RASCONNECTED and RASConnect follow the network: the count, RasGetConnection, HangUp and
    // ShellRasDial give the same values in both runs.
    EXPECT_EQ(run(program), QStringLiteral("0 True 0 False False connected"));
    online(false);
    EXPECT_EQ(run(program), QStringLiteral("0 False 0 False False ") + RasNoConnectionsText);
}

// ---- local tables ------------------------------------------------------------------------

class ScriptBdeTest : public ScriptDialogsTest
{
protected:
    void SetUp() override
    {
        // The base part comes first, since it installs the script host and clears the queue.
        ScriptDialogsTest::SetUp();
        data = tmp.file(QStringLiteral("data"));
        QDir().mkpath(data);
        // An alias of its own per test: the session keeps databases it opened by name.
        static int serial = 0;
        alias = QStringLiteral("KWTEST%1").arg(++serial);
        // The alias points at the data folder, so scripts reach the table by alias while the C++
        // side uses the path.
        Session().AddStandardAlias(alias, data, QStringLiteral("DBASE"));
        TTable t;
        // The folder itself serves as the database name here, so creating the table does not open
        // the alias.
        t.DatabaseName = data;
        t.TableName = QStringLiteral("goods.dbf");
        t.FieldDefs.Add(QStringLiteral("ID"), ftInteger);
        t.FieldDefs.Add(QStringLiteral("NAME"), ftString, 20);
        t.FieldDefs.Add(QStringLiteral("PRICE"), ftFloat);
        t.CreateTable();
        t.Open();
        // The rows end up in ID order, and the price in the second row is a whole number. After
        // the first case of the query test there are four rows, as that case inserts one more.
        const std::tuple<int, const char *, double> rows[] = {{1, "Аспирин", 10.5}, {2, "Бинт", 3}, {3, "Йод", 7.25}};
        for (const auto &[id, name, price] : rows) {
            t.Append();
            // Fields are reached by position, so this order has to match the FieldDefs above.
            t.Fields(0)->setAsInteger(id);
            t.Fields(1)->setAsString(QString::fromUtf8(name));
            t.Fields(2)->setAsFloat(price);
            t.Post();
        }
    }
    void TearDown() override
    {
        // The alias has to go before the base class ends the test, because the session outlives
        // the folder it points to.
        Session().DeleteAlias(alias);
        ScriptDialogsTest::TearDown();
    }
    QString body(const QString &statements, const std::function<void(TMyFastScript &)> &prepare = {})
    {
        QString text = statements;
        // Test texts write KWTEST, and this puts the numbered alias of the running test in its
        // place, such as KWTEST3.
        text.replace(QStringLiteral("KWTEST"), alias);
        return run(QStringLiteral("var R: Variant; V: Variant; T: TTable; C: TClientDataSet; I: Integer;\nbegin\n%1\nend.")
                       .arg(text),
                   prepare);
    }
    QString data;
    QString alias;
};

TEST_F(ScriptBdeTest, StatementsAndQueriesBindByPosition)
{
    const struct
    {
        // The cases run in order on one table and depend on each other: the first inserts ID 4, so
        // later counts give 4. The failing delete must not remove rows either, as the following
        // cases still find them. In the 2D case V[0, 2] is the ID of the third row, 3, and V[1, 0]
        // the price of the first, 10,5.
        const char *statements;
        const char *result;
    } cases[] = {
        {"BDEExecSQL('insert into goods (ID, NAME, PRICE) values (?, ?, ?)', [4, 'Вата', 2.5], 'KWTEST');\n"
         "R := BDEQueryValue('select NAME from goods where ID = ?', [4], 'KWTEST');",
         "Вата"},
        // A single number is no parameter list: the query runs without parameters.
        {"R := BDEQueryValue('select count(*) from goods', 5, 'KWTEST');", "4"},
        {"try BDEExecSQL('delete from goods', 5, 'KWTEST'); R := 'ran'; except R := ExceptionClassName + ': ' + ExceptionMessage; end;",
         "EVariantError: Invalid variant type conversion"},
        {"V := BDEQueryValues('select ID, NAME from goods where ID = ?', [2], 'KWTEST');\n"
         "R := IntToStr(VarArrayHighBound(V, 1)) + ' ' + VarToStr(V[0]) + ' ' + VarToStr(V[1]);",
         "1 2 Бинт"},
        {"V := BDEQueryValuesRows('select NAME from goods order by ID', [], 'KWTEST');\n"
         "R := IntToStr(VarArrayHighBound(V, 1) + 1) + ' ' + VarToStr(V[2]);",
         "4 Йод"},
        // Rows by fields: [column, row].
        {"V := BDEQueryValues2D('select ID, PRICE from goods order by ID', [], 'KWTEST');\n"
         "R := IntToStr(VarArrayHighBound(V, 1) + 1) + 'x' + IntToStr(VarArrayHighBound(V, 2) + 1) + ' ' + VarToStr(V[0, 2]) + ' ' + VarToStr(V[1, 0]);",
         "2x4 3 10,5"},
        {"C := TClientDataSet.Create(nil);\n"
         "BDEReadQuery(C, 'select NAME from goods where PRICE > ?', [5], 'KWTEST', Null);\n"
         "R := IntToStr(C.RecordCount) + ' ' + C.Fields[0].AsString; C.Free;",
         "2 Аспирин"},
        {"R := VarIsNull(BDEQueryValue('select NAME from goods where ID = 99', [], 'KWTEST'));", "True"},
        {"try R := BDEQueryValue('select X from nosuch', [], 'KWTEST'); except R := 'raised'; end;", "raised"},
        {"R := RoundSQLto('PRICE', 2);", ""},
    };
    // The expected SQL text is taken from the C++ function, so the test fixes only that a script
    // call without the third argument equals one with 100.
    const QString rounding = RoundSQLto(QStringLiteral("PRICE"), 2, 100);
    for (const auto &c : cases) {
        // The rounding case has an empty result in the table because its text is known only at run
        // time. It is picked out by the start of its statement.
        const QString expected = QString::fromUtf8(c.statements).startsWith(QLatin1String("R := RoundSQLto"))
                                     ? rounding
                                     : QString::fromUtf8(c.result);
        EXPECT_EQ(body(QString::fromUtf8(c.statements)), expected) << c.statements;
    }
    // Also shows that scripts know the constant rpDown under that name and with the same value.
    EXPECT_EQ(body(QStringLiteral("R := RoundSQLto('PRICE', 2, rpDown);")), RoundSQLto(QStringLiteral("PRICE"), 2, rpDown));
}

// The file as python3-dbfread reads it: the rows' first two fields.
QStringList dbfRows(const QString &path)
{
    // An independent reader checks the file, so a mistake shared by the table writer and reader
    // here cannot hide. Text is decoded as cp866, and each value is turned into a string before it
    // is printed as JSON.
    const QString code = QStringLiteral(R"(
import json, sys, dbfread
t = dbfread.DBF(sys.argv[1], encoding='cp866', load=True)
print(json.dumps([[str(v) for v in list(r.values())[:2]] for r in t.records]))
)");
    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), code, path});
    // A script that cannot start, takes more than a minute or fails ends up here. The failure is
    // recorded with the error output, and the empty list makes the caller's comparison fail too.
    if (!py.waitForFinished(60000) || py.exitCode() != 0) {
        ADD_FAILURE() << "dbfread: " << py.readAllStandardError().toStdString();
        return {};
    }
    QStringList out;
    // Each row becomes one text with a space between the two values, such as "1 Аспирин".
    for (const QJsonValue &row : QJsonDocument::fromJson(py.readAllStandardOutput()).array())
        out << row.toArray()[0].toString() + u' ' + row.toArray()[1].toString();
    return out;
}

TEST_F(ScriptBdeTest, CopiesIntoTablesAndFiles)
{
    // One source is copied into both file types. The .dbf copy is checked by the outside reader,
    // the .db copy by opening it in the script.
    const QString dbf = tmp.file(QStringLiteral("out.dbf"));
    const QString db = tmp.file(QStringLiteral("out.db"));
    // TableCopy takes the destination first and the source second.
    EXPECT_EQ(body(QStringLiteral("TableCopy(%1, %2, False, '', False);\nTableCopy(%3, %2, False, '', False);\n"
                                  "T := TTable.Create(nil); T.TableName := %3; T.Open;\n"
                                  "R := IntToStr(T.RecordCount) + ' ' + T.FieldByName('NAME').AsString; T.Free;")
                       .arg(quoted(dbf), quoted(data + QStringLiteral("/goods.dbf")), quoted(db))),
              QStringLiteral("3 Аспирин"));
    EXPECT_EQ(dbfRows(dbf), (QStringList{QStringLiteral("1 Аспирин"), QStringLiteral("2 Бинт"), QStringLiteral("3 Йод")}));

    // A copy that fails (its routine reports it) stops the script with a silent abort.
    EXPECT_EQ(body(QStringLiteral("try TableCopy(%1, %2, False, '', False); R := 'went on'; except R := ExceptionClassName; end;")
                       .arg(quoted(tmp.file(QStringLiteral("x.dbf"))), quoted(data + QStringLiteral("/nosuch.dbf")))),
              QStringLiteral("EAbort"));
    // A failed copy must not leave a started destination file behind.
    EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("x.dbf"))));

    // A query's result into a new table of the session's folder, named when asked.
    const QString name = body(QStringLiteral("R := BDEBatchMoveToTMPSQL('KWTEST', 'select ID, NAME from goods where ID > 1', %1);")
                                  .arg(quoted(tmp.file(QStringLiteral("moved.dbf")))));
    // Only the end of the name is compared, which leaves open whether the function returns a full
    // path.
    EXPECT_TRUE(name.endsWith(QStringLiteral("moved.dbf"))) << name.toStdString();
    // The condition ID > 1 drops the first row, so the query's result was moved and not the whole
    // table.
    EXPECT_EQ(dbfRows(tmp.file(QStringLiteral("moved.dbf"))), (QStringList{QStringLiteral("2 Бинт"), QStringLiteral("3 Йод")}));
}

// Notes the texts of the windows shown while it lives.
class ShownTexts : public QObject
{
public:
    // A filter on the application object sees the events of all widgets in its thread, so windows
    // created deep inside a script call are noticed without a pointer to them.
    ShownTexts() { qApp->installEventFilter(this); }
    // Removed explicitly, so recording stops when the scope of one check ends.
    ~ShownTexts() override { qApp->removeEventFilter(this); }
    QStringList texts;

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        // Child widgets get Show events as well; isWindow() leaves only top-level windows.
        if (e->type() == QEvent::Show)
            if (auto *w = qobject_cast<QWidget *>(o); w && w->isWindow()) {
                texts << w->windowTitle();
                // Labels are found at any depth, but with the text they have at the moment of
                // showing; later changes are not noted.
                for (QLabel *l : w->findChildren<QLabel *>())
                    texts << l->text();
            }
        // False passes the event on, so the watched windows behave as usual.
        return false;
    }
};

// The copy prompt appears only with WaitPrompt.
TEST_F(ScriptBdeTest, BatchMoveShowsTheCopyPromptOnlyWhenAsked)
{
    // A part of the text is enough for a match, as the prompt may hold more than these words.
    auto prompted = [](const QStringList &texts) {
        return std::any_of(texts.begin(), texts.end(), [](const QString &t) { return t.contains(QStringLiteral("Идет копирование")); });
    };
    {
        // The recorder lives for one call only, so its texts cannot mix with those of the other
        // half of the test.
        ShownTexts shown;
        body(QStringLiteral("R := BDEBatchMoveToTMPSQL('KWTEST', 'select * from goods', %1);").arg(quoted(tmp.file(QStringLiteral("a.dbf")))));
        EXPECT_FALSE(prompted(shown.texts)) << shown.texts.join(u'|').toStdString();
    }
    {
        ShownTexts shown;
        // The empty text fills the argument before WaitPrompt, because script arguments go by
        // position.
        body(QStringLiteral("R := BDEBatchMoveToTMPSQL('KWTEST', 'select * from goods', %1, '', True);").arg(quoted(tmp.file(QStringLiteral("b.dbf")))));
        EXPECT_TRUE(prompted(shown.texts)) << shown.texts.join(u'|').toStdString();
    }
    // Both files exist, so the first call really copied and did not stay silent because it failed.
    EXPECT_TRUE(QFileInfo::exists(tmp.file(QStringLiteral("a.dbf"))));
    EXPECT_TRUE(QFileInfo::exists(tmp.file(QStringLiteral("b.dbf"))));
}

TEST_F(ScriptBdeTest, TableObjectsLevelsAndCodePages)
{
    const QString goods = data + QStringLiteral("/goods.dbf");
    // CheckDBFCP writes the byte only when it is missing, unless asked to always.
    auto languageByte = [&] {
        // The file is opened anew at each call, so the byte is read as it is on disk after the
        // script.
        QFile f(goods);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        // In the header of a dBASE file, the byte at offset 29 holds the language driver. It goes
        // through quint8 so that values above 127 do not turn negative.
        f.seek(29);
        return int(quint8(f.read(1).at(0)));
    };
    const int before = languageByte();
    // The next check needs a byte that is already set; with 0 the first call would be free to
    // write.
    ASSERT_NE(before, 0);
    body(QStringLiteral("CheckDBFCP(%1, 87);").arg(quoted(goods)));
    EXPECT_EQ(languageByte(), before);
    body(QStringLiteral("CheckDBFCP(%1, 87, True);").arg(quoted(goods)));
    EXPECT_EQ(languageByte(), 87);
    {
        QFile f(goods);
        // ReadWrite keeps the contents, whereas WriteOnly alone would empty the table.
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.seek(29);
        // Zero is the value that counts as missing, so the next call writes 38 without being told
        // to force it.
        f.write(QByteArray(1, '\0'));
    }
    body(QStringLiteral("CheckDBFCP(%1, 38);").arg(quoted(goods)));
    EXPECT_EQ(languageByte(), 38);

    // The level of an open table changes and the table stays open; TableLevel reads it.
    EXPECT_EQ(body(QStringLiteral("T := TTable.Create(nil); T.DatabaseName := 'KWTEST'; T.TableName := 'goods.dbf'; T.Open;\n"
                                  "I := T.TableLevel;\nChangeLevel(T, 7);\n"
                                  "R := IntToStr(I) + ' ' + BoolToStr(T.Active, True) + ' ' + IntToStr(T.TableLevel) + ' ' + IntToStr(T.RecordCount);\n"
                                  "T.Free;")),
              QStringLiteral("3 True 7 3"));

    // BDEDeletetable removes a table; a nil table is refused.
    body(QStringLiteral("TableCopy(%1, %2, False, '', False); BDEDeletetable('gone.dbf', 'KWTEST');")
             .arg(quoted(data + QStringLiteral("/gone.dbf")), quoted(goods)));
    // The table is made by full path and deleted through alias and file name, so both ways lead to
    // the same folder.
    EXPECT_FALSE(QFileInfo::exists(data + QStringLiteral("/gone.dbf")));
    // The nil table ends in a script error with a message and does not bring the process down.
    EXPECT_TRUE(body(QStringLiteral("ChangeLevel(nil, 7);")).startsWith(QStringLiteral("Error: ")));

    // The session object and the alias path.
    EXPECT_EQ(body(QStringLiteral("R := GetAliasPath('KWTEST');")), GetAliasPath(alias));
    // Only the start is compared, since the path may end with a separator.
    EXPECT_TRUE(GetAliasPath(alias).startsWith(data));
    // The script's Session must show aliases that the C++ side added to its own session, so both
    // are the same list.
    EXPECT_EQ(body(QStringLiteral("C := nil; V := TStringList.Create; Session.GetAliasNames(V); R := V.IndexOf('KWTEST') >= 0; V.Free;")),
              QStringLiteral("True"));
}

// TQuery over the test alias: statement lines, parameters by name and position, ExecSQL.
TEST_F(ScriptBdeTest, QueryObjectRunsItsLines)
{
    // Parameters are numbered in the order they appear in the text: P is 0 and ID is 1, so
    // Params[1] is the ID. The update sets the price of row 2 to 99. Clearing the lines and adding
    // a select without markers brings the parameter count to 0, hence "0 99".
    EXPECT_EQ(body(QStringLiteral(R"(V := TQuery.Create(nil);
V.DatabaseName := 'KWTEST';
V.SQL.Add('update goods set PRICE = :P');
V.SQL.Add('where ID = :ID');
V.Params.ParamByName('P').AsFloat := 99;
V.Params[1].Value := 2;
V.ExecSQL;
V.SQL.Clear;
V.SQL.Add('select PRICE from goods where ID = 2');
V.Open;
R := IntToStr(V.Params.Count) + ' ' + V.Fields[0].AsString;
V.Free;)")),
              QStringLiteral("0 99"));
}

}  // namespace
