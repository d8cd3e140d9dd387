// The trade program's server reached over D-Bus: a fake server program on a
// private session bus serves a small fixture; the workstation's side runs on
// the embedded database.
#include "app/DMTestSupport.h"

#include "app/ExchangeTypes.h"
#include "app/tmParamProgUnit.h"
#include "core/kwAdminRight.h"
#include "core/kwMessageUnit.h"
#include "integration/RefBooksSyncUnit.h"
#include "integration/TradeServerUnit.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/Dialogs.h"
#include "support/DBusSession.h"
#include "support/QStringPrint.h"
#include "support/TestPaths.h"

#include <QDBusConnection>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QPushButton>
#include <unistd.h>

using namespace apptest;

namespace {

QString u8(const char *s) { return QString::fromUtf8(s); }

// Countries, producers and goods; the other books are empty.
const char *const kFixture = R"({"books": [
  {"records": [{"CODE": "G1", "NAME": "аспирин", "ID_PRODUCER": "P1", "EM": 0, "NDS": 10, "ED": "уп"}]},
  {"records": [{"CODE": "P1", "NAME": "Завод", "ID_COUNTRY": "RU"}]},
  {"records": []},
  {"records": []},
  {"records": [{"CODE": "RU", "NAME": "Россия"}, {"CODE": "DE", "NAME": "Германия"}]}
] %EXTRA%})";

// Prefix of the messages for a server that can't be used at all: no bus, no service name, no owner
// of the name, or a foreign owner. A call that times out, a reply of the wrong type and a server
// that dies midway have texts of their own without it.
const QString kUnavailable = QStringLiteral("Сервер торговой программы недоступен: ");

}  // namespace

// Gives each test its own session bus with nobody on it yet, so a test can look at the missing
// service first and call startServer() when it needs one. The bus source, owner uid, time limit
// and installed commands are static hooks that outlive the fixture, which is why TearDown puts
// every one of them back.
class TradeServerDBusTest : public DMTest
{
protected:
    void SetUp() override
    {
        DMTest::SetUp();
        connectDM();
        // A fatal failure here skips the test body but TearDown still runs, so the clean-up has to
        // cope with a server that was never started.
        ASSERT_TRUE(bus.start()) << bus.errorString().toStdString();
        static int n = 0;
        // Qt keeps connections by name and returns the existing one for a name already in use. The
        // counter gives trade-server-test-1, then -2 and so on, so a test can't be handed a
        // connection to an earlier test's bus.
        connection = QStringLiteral("trade-server-test-%1").arg(++n);
        const QString address = bus.address(), name = connection;
        TradeServerBusHooks::Bus = [address, name] { return QDBusConnection::connectToBus(address, name); };
        InstallRefBooksSync();
        kw::widgets::clearModalAnswers();
    }
    void TearDown() override
    {
        stopServer();
        kw::widgets::clearModalAnswers();
        TradeServerBusHooks::Bus = {};
        TradeServerBusHooks::OwnerUid = {};
        TradeServerBusHooks::CallTimeoutMs = 60000;
        TFrameOperations::SyncRefBooksFromTradeDB = {};
        TParamProgHooks::TestTradeServer = {};
        // Qt holds a named connection until it is told to drop it; destroying the fixture alone
        // would leave it registered.
        QDBusConnection::disconnectFromBus(connection);
        DMTest::TearDown();
    }

    // Extra is one more JSON member, written without a leading comma. For example, "silent":
    // "TestCall" turns the fixture's end into ], "silent": "TestCall"}, while an empty Extra just
    // removes the placeholder and leaves valid JSON.
    void startServer(const QString &Extra = QString())
    {
        QString json = QString::fromUtf8(kFixture);
        json.replace(QStringLiteral("%EXTRA%"), Extra.isEmpty() ? QString() : QStringLiteral(", ") + Extra);
        const QString file = tmp.write(QStringLiteral("fixture.json"), json.toUtf8());
        server = bus.startClient(kw::test::binaryDir() + QStringLiteral("/bin/fake_trade_server"),
                                 {QString::fromLatin1(TradeServerBus::DefaultService), file}, bus.clientEnvironment());
        // The fake prints "ready" once it is up, so waiting for that line, for at most 20 seconds,
        // keeps a test from calling a process that is still starting.
        ASSERT_TRUE(server->waitForReadyRead(20000)) << server->readAllStandardError().toStdString();
        ASSERT_EQ(server->readLine().trimmed(), QByteArray("ready"));
    }
    void stopServer()
    {
        if (!server)
            return;
        server->kill();
        server->waitForFinished(10000);
        server.reset();
    }
    // Turns the outcome into text, so success and failure are both checked with one comparison.
    // Only kw::Exception is caught; another exception type escapes and fails the test.
    QString testError()
    {
        try {
            TestTradeServer();
        } catch (const kw::Exception &e) {
            return e.message();
        }
        return QStringLiteral("(no error)");
    }
    // Runs the installed command and returns what its report shows (the run's
    // failure in runFailure, whether a line ran past the report's edge in memoCut).
    QString runAndShow()
    {
        std::unique_ptr<TRegRecResultView> r = TFrameOperations::SyncRefBooksFromTradeDB();
        runFailure = r->RunFailure();
        QString memo;
        // The answer has to be queued before ShowResult opens the dialog. It reads the text and
        // the scroll bar while the dialog still exists, then accepts it so the modal loop can end.
        kw::widgets::pushModalAnswer([this, &memo](QDialog *d) {
            auto *edit = d->findChild<QPlainTextEdit *>();
            memo = edit->toPlainText();
            // The horizontal scroll range is above zero only when some line is wider than the
            // visible area.
            memoCut = edit->horizontalScrollBar()->maximum() > 0;
            d->accept();
        });
        r->ShowResult(u8("Синхронизация с торговой программой"), true);
        return memo;
    }
    QString runFailure;
    bool memoCut = false;
    // The default is date zero, so 0.0 means that no synchronization date has been stored.
    kw::TDateTime syncRegdt() { return dm->IniFile()->ReadDate(u8("VEREZUV"), u8("SYNC_REGDT"), kw::TDateTime(0)); }

    kw::test::DBusSession bus;
    QString connection;
    // Declared after bus, so it is destroyed before it.
    std::unique_ptr<QProcess> server;
};

TEST_F(TradeServerDBusTest, ARunBringsTheServersBooksIn)
{
    startServer();
    EXPECT_EQ(testError(), QStringLiteral("(no error)"));
    const QString memo = runAndShow();
    EXPECT_TRUE(memo.contains(u8("Справочник : товары: - позиций к обработке: 1\nДобавлено : 1\n"))) << memo.toStdString();
    EXPECT_TRUE(memo.endsWith(u8("-----------------------------------\n"))) << memo.toStdString();
    EXPECT_EQ(count("select count(*) from country"), 2);
    // The joins go through local ids, so the row appears only if the codes P1 and RU were resolved
    // to stored records. The values also show conversion: "аспирин" arrives capitalized and EM 0
    // is stored as 1.
    EXPECT_EQ(value(*other, "select g.name || '|' || g.em || '|' || p.code || '|' || c.code from goods g "
                            "join producer p on p.id = g.id_producer join country c on c.id = p.id_country")
                  .toString(),
              u8("Аспирин|1|P1|RU"));
    EXPECT_GT(syncRegdt().value(), 0.0);
}

TEST_F(TradeServerDBusTest, TheServerCheckSaysWhyItFails)
{
    // Nobody owns the name.
    EXPECT_EQ(testError(), kUnavailable + u8("служба ru.kavit.TMrTradeDB не найдена"));
    // An empty setting.
    AppIniFile()->WriteString(QStringLiteral("integration"), QStringLiteral("TradeServerBusName"), QString());
    EXPECT_EQ(testError(), kUnavailable + u8("не задано имя службы D-Bus (integration/TradeServerBusName)"));
    // The name goes back because the remaining steps must get past the setting check and reach the
    // service.
    AppIniFile()->WriteString(QStringLiteral("integration"), QStringLiteral("TradeServerBusName"),
                              QStringLiteral("ru.kavit.TMrTradeDB"));

    startServer(QStringLiteral(R"("silent": "TestCall")"));
    // A name owned by another user is never spoken to.
    TradeServerBusHooks::OwnerUid = [] { return uint(::getuid()) + 1; };
    EXPECT_EQ(testError(), kUnavailable + u8("служба ru.kavit.TMrTradeDB запущена другим пользователем (uid %1)")
                                              .arg(::getuid()));
    TradeServerBusHooks::OwnerUid = {};
    // A call that hangs ends at the time limit.
    TradeServerBusHooks::CallTimeoutMs = 1000;
    EXPECT_EQ(testError(), u8("Сервер торговой программы не ответил на вызов TestCall за 1 с"));
}

TEST_F(TradeServerDBusTest, TheSettingsButtonAnswersOrShowsTheError)
{
    SetAdminRightCheck([] { return true; });
    const auto role = AppSubscriberType;
    // The role and the admin right matter only while the form is being constructed, so both are
    // put back before the button is checked.
    AppSubscriberType = stWHS;
    TtmParamProgForm form;
    AppSubscriberType = role;
    SetAdminRightCheck({});
    ASSERT_TRUE(form.ButtonTestTradeServer->isEnabled());
    EXPECT_EQ(form.ButtonTestTradeServer->text(), u8("Проверить сервер"));
    QStringList boxes;
    // A default answer serves every box, here one per click. A dialog of another kind is recorded
    // by its title, so it shows up in the comparison instead of hanging the test.
    kw::widgets::setDefaultModalAnswer([&boxes](QDialog *d) {
        auto *m = qobject_cast<TMessageForm *>(d);
        boxes << (m ? m->Labmess->text() : d->windowTitle());
        d->reject();
    });
    form.ButtonTestTradeServerClick();
    startServer();
    form.ButtonTestTradeServerClick();
    EXPECT_EQ(boxes, QStringList({kUnavailable + u8("служба ru.kavit.TMrTradeDB не найдена"),
                                  u8("Сервер торговой программы отвечает")}));
}

TEST_F(TradeServerDBusTest, AStoppedServerIsReportedByTheCommand)
{
    const QString memo = runAndShow();
    EXPECT_TRUE(memo.endsWith(u8("-----------------------------------\nОшибка при вызове сервера :\n") + kUnavailable +
                              u8("служба ru.kavit.TMrTradeDB не найдена")))
        << memo.toStdString();
    // The command says the run failed (not that it ended).
    EXPECT_EQ(runFailure, kUnavailable + u8("служба ru.kavit.TMrTradeDB не найдена"));
    EXPECT_EQ(syncRegdt().value(), 0.0);
    // The second run shows that an earlier failure doesn't stick: with the server up, the failure
    // text is empty.
    startServer();
    runAndShow();
    EXPECT_EQ(runFailure, QString());
}

// Without a session bus the reason is a Russian sentence; the bus library's
// own English text follows as its detail. The report shows it whole.
TEST_F(TradeServerDBusTest, WithoutABusTheReasonIsSaidInRussian)
{
    TradeServerBusHooks::Bus = [] {
        // The separate name matters: under the fixture's name Qt could return the connection
        // already open to the working bus.
        return QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/kw-no-bus"),
                                             QStringLiteral("trade-server-no-bus"));
    };
    const QString error = testError();
    const QString sentence = kUnavailable + u8("нет соединения с сеансовой шиной D-Bus.\nСообщение D-Bus: ");
    EXPECT_TRUE(error.startsWith(sentence)) << error.toStdString();
    // Only the presence of the library's detail is checked, since its wording is not ours.
    EXPECT_GT(error.size(), sentence.size()) << error.toStdString();
    const QString memo = runAndShow();
    EXPECT_TRUE(memo.endsWith(u8("Ошибка при вызове сервера :\n") + error)) << memo.toStdString();
    EXPECT_EQ(runFailure, error);
    EXPECT_FALSE(memoCut);
    // TearDown drops only the fixture's own connection name, so this one is removed here.
    QDBusConnection::disconnectFromBus(QStringLiteral("trade-server-no-bus"));
}

TEST_F(TradeServerDBusTest, NonsenseTypesEndTheBook)
{
    startServer(QStringLiteral(R"("badTypes": true)"));
    TRegRecResult r;
    SyncRefBooksFromTradeDB(&r);
    // The log separates its lines with carriage returns; filter() then counts the lines containing
    // the text.
    const QStringList lines = r.GetErrLog().split(QLatin1Char('\r'));
    // The three books with records; the empty ones fail the same way.
    EXPECT_EQ(lines.filter(u8("Ошибка : Сервер торговой программы ответил на вызов GetRecordCount значением типа "
                              "\"s\" вместо \"i\""))
                  .size(),
              5)
        << r.GetErrLog().toStdString();
    EXPECT_EQ(count("select count(*) from country"), 0);
    // A run with failed books must not store the synchronization date.
    EXPECT_EQ(syncRegdt().value(), 0.0);
}

TEST_F(TradeServerDBusTest, AServerThatDiesMidRunLeavesTheRestWithErrorLines)
{
    startServer(QStringLiteral(R"("exitAfterNext": 1)"));
    TRegRecResult r;
    SyncRefBooksFromTradeDB(&r);
    const QStringList lines = r.GetErrLog().split(QLatin1Char('\r'));
    // The countries end when the server goes; every later book of both phases
    // has its own line.
    EXPECT_EQ(lines.filter(u8("Ошибка : Сервер торговой программы завершил работу")).size(), 5)
        << r.GetErrLog().toStdString();
    EXPECT_EQ(lines.filter(u8("Ошибка при удалении: Сервер торговой программы завершил работу")).size(), 5)
        << r.GetErrLog().toStdString();
    // One of the fixture's two countries arrived before the server went, and it stays in the
    // table: a broken run keeps what it has already stored.
    EXPECT_EQ(count("select count(*) from country"), 1);
    EXPECT_EQ(syncRegdt().value(), 0.0);
}
