// The mail thread manager against real servers: dovecot for POP3, aiosmtpd delivering
// into dovecot's maildirs, a real database (embedded, or a Firebird server where a second
// workstation holds a lock), alerts read from the alert stack on the offscreen platform.

#include "PackageTestSupport.h"

#include "app/AppParamStrUnit.h"
#include "app/FrameCommandsUnit.h"
#include "app/StartUpUnit.h"
#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "core/kwClockTimer.h"
#include "core/kwCryptUnit.h"
#include "core/kwShowHintUnit.h"
#include "mail/CheckGetMailThreadUnit.h"
#include "mail/MailSenderThreadUnit.h"
#include "mail/MailThreadManagerUnit.h"
#include "mail/ThreadSafeLoggerUnit.h"
#include "mail/TolmarMailDatamoduleUnit.h"
#include "mail/TolmarMessage.h"
#include "net/kwRAS.h"
#include "platform/fb/Database.h"
#include "platform/os/NetworkState.h"
#include "platform/rtl/CodePages.h"
#include "platform/widgets/Application.h"
#include "support/PortableProgram.h"
#include "support/LoopbackServer.h"
#include "support/Pop3Server.h"
#include "support/QStringPrint.h"
#include "support/SmtpServer.h"
#include "support/TestPaths.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

namespace T = MailManagerText;

QString u8(const char *Text)
{
    return QString::fromUtf8(Text);
}

TkwMailAddress mailAddr(const QString &box)
{
    TkwMailAddress a;
    a.Address = box;
    return a;
}

void setNetwork(bool online)
{
    kw::os::SetNetworkInterfaceSource([online] {
        kw::os::TNetInterfaceInfo eth;
        eth.Name = QStringLiteral("eth0");
        eth.Up = online;
        eth.Addresses = {QStringLiteral("192.168.10.7")};
        return QList<kw::os::TNetInterfaceInfo>{eth};
    });
}

// Keeps the events going until the condition holds (false after a minute).
bool waitUntil(const std::function<bool()> &ready)
{
    const QDeadlineTimer deadline(60000);
    while (!ready()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
    return true;
}

QStringList alertTexts()
{
    QStringList out;
    for (int i = 0; i < AlertStack().Count(); ++i)
        if (TDesktopAlert *a = AlertStack().Item(i))
            out << a->MessageText();
    return out;
}

// An exchange message from the partner, as its program sends it.
QByteArray partnerMessage(const QString &subject)
{
    TTolmarMessage m;
    m.MessageType = QStringLiteral("RW");
    m.From = {mailAddr(QStringLiteral("rtl@example.org"))};
    m.Recipients = {mailAddr(QStringLiteral("whs@example.org"))};
    m.Subject = subject;
    m.Date = TDateTime::fromQDateTime(QDateTime(QDate(2026, 12, 7), QTime(10, 0, 0)));
    m.Body = QStringList{QStringLiteral("[COMMON]"), QStringLiteral("Заявка")};
    return m.SaveToBytes();
}

// A modem whose phone book and calls the test sees.
struct Modem
{
    QStringList entries;
    bool connected = false;
    QStringList dialled;
    int hangUps = 0;
};

class ModemBackEnd : public kw::os::TDialUpBackEnd
{
public:
    explicit ModemBackEnd(Modem &m) : m_(m) {}
    bool AnyConnection() override { return m_.connected; }
    qintptr ConnectionOf(const QString &) override { return m_.connected ? 7 : 0; }
    QStringList PhonebookEntries() override { return m_.entries; }
    bool HangUp(qintptr) override
    {
        ++m_.hangUps;
        m_.connected = false;
        return true;
    }
    bool Dial(const QString &EntryName, qintptr) override
    {
        m_.dialled << EntryName;
        m_.connected = true;
        return true;
    }

private:
    Modem &m_;
};

// What the settings hold and how the test's workstation is placed.
class MailManagerTest : public mailtest::PackageDMTest
{
protected:
    void SetUp() override
    {
        PackageDMTest::SetUp();
        SetMailJournalFileName(tmp.file(QStringLiteral("Mail/account_whs.log")));
        setNetwork(true);
        AppIniFile()->SetAutoGenerateUpdates(false);
        store = EnsureTolmarMail();
        manager = std::make_unique<TMailThreadManager>();
        const kw::test::TestDatabase *db = base.get();
        manager->ConfigureDatabase = [db](kw::fb::Database &d) { db->configure(d); };
    }

    void TearDown() override
    {
        if (manager) {
            EXPECT_TRUE(manager->StopThreads(60000));
        }
        manager.reset();
        EXPECT_TRUE(FreeMailThreadManager(60000));
        TDMHooks::RoboDispatchMail = {};
        TMailStoreHooks::RoboSendMail = {};
        TStartUpHooks::CheckDispatchMailParam = {};
        UnregisterFrameCommand(QStringLiteral("ActionDispatchMail"));
        TMailThreadManager::MultiParserExecute = {};
        TDMHooks::SyncTrade = {};
        kw::widgets::setMainForm(nullptr);
        mainWindow.reset();
        CloseHints();
        QCoreApplication::processEvents();
        RASDisconnect();
        kw::os::SetDialUpBackEnd(nullptr);
        kw::os::SetNetworkInterfaceSource({});
        MailThreadSafeLogger()->CloseLog();
        SetMailJournalFileName(QString());
        PackageDMTest::TearDown();
    }

    // The mailbox settings in the database, as the settings window keeps them.
    void mailbox(quint16 pop3Port, quint16 smtpPort, const QString &caFile = QString())
    {
        TCustomIniFile *ini = dm->IniFile();
        const QString s = QStringLiteral("TolmarMail");
        ini->WriteString(s, QStringLiteral("POP3Server"), QStringLiteral("127.0.0.1"));
        ini->WriteInteger(s, QStringLiteral("POP3Port"), pop3Port);
        ini->WriteString(s, QStringLiteral("POP3UserName"), QStringLiteral("whs"));
        ini->WriteString(s, QStringLiteral("POP3Password1"), EncryptString(QStringLiteral("secret"), MailPasswordKey()));
        ini->WriteString(s, QStringLiteral("SMTPServer"), QStringLiteral("127.0.0.1"));
        ini->WriteInteger(s, QStringLiteral("SMTPPort"), smtpPort);
        ini->WriteString(s, QStringLiteral("SMTPUserName"), QStringLiteral("whs"));
        ini->WriteString(s, QStringLiteral("SMTPPassword1"), EncryptString(QStringLiteral("secret"), MailPasswordKey()));
        ini->WriteInteger(s, QStringLiteral("timeout"), 30000);
        if (!caFile.isEmpty())
            AppIniFile()->WriteString(QStringLiteral("security"), QStringLiteral("MailCAFile"), caFile);
    }

    bool startServers()
    {
        pop3.addUser(QStringLiteral("whs"));
        pop3.addUser(QStringLiteral("rtl"));
        if (!pop3.start()) {
            ADD_FAILURE() << pop3.errorString().toStdString();
            return false;
        }
        if (!smtp.start()) {
            ADD_FAILURE() << smtp.errorString().toStdString();
            return false;
        }
        mailbox(pop3.port(), smtp.port(), pop3.caFile());
        return true;
    }

    // A message for the partner in the outbox.
    qint64 post(const QString &subject, const QString &type = QStringLiteral("WR"))
    {
        TTolmarMessage m;
        m.MessageType = type;
        m.From = {mailAddr(QStringLiteral("whs@example.org"))};
        m.Recipients = {mailAddr(QStringLiteral("rtl@example.org"))};
        m.Subject = subject;
        m.Body = QStringList{QStringLiteral("[COMMON]"), subject};
        return store->PutOutgoingMailToDB(m);
    }

    int folderOf(qint64 id)
    {
        return int(count(QStringLiteral("select folder_type from mail_messages where id = ?"), {kw::Variant(id)}));
    }

    // A shown, active main window (the alerts of a fetch depend on it).
    void showMainWindow(bool minimised)
    {
        mainWindow = std::make_unique<QWidget>();
        mainWindow->resize(300, 200);
        kw::widgets::setMainForm(mainWindow.get());
        if (minimised) {
            mainWindow->showMinimized();
            ASSERT_TRUE(waitUntil([&] { return mainWindow->isMinimized(); }));
        } else {
            mainWindow->show();
            mainWindow->activateWindow();
            ASSERT_TRUE(waitUntil([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }));
            keepFocusOnMainWindow();
        }
    }

    // The offscreen platform has no window manager: it gives the focus to every window
    // shown, alerts that take none included, and to no window once the focused one
    // closes (which makes the application inactive). As a desktop's manager would, the
    // focus goes back to the main window in both cases.
    void keepFocusOnMainWindow()
    {
        QWidget *main = mainWindow.get();
        QObject::connect(qApp, &QGuiApplication::focusWindowChanged, main, [main](QWindow *w) {
            if (w && !(w->flags() & Qt::WindowDoesNotAcceptFocus))
                return;
            QTimer::singleShot(0, main, [main] {
                if (!main->isMinimized())
                    main->activateWindow();
            });
        });
    }

    // Stand-in for the multi-parser: every inbox message is answered with an
    // acknowledgement to its sender and marked processed.
    void answerEveryIncomingMessage()
    {
        TMailThreadManager::MultiParserExecute = [this] {
            ++parserRuns;
            QStringList ids;
            dm->FillInStrings(QStringLiteral("select id from mail_messages where folder_type = 1 order by id"), ids,
                              true);
            int posted = 0;
            for (const QString &id : std::as_const(ids)) {
                TTolmarMessage in;
                if (!store->GetMessageById(id.toInt(), in))
                    continue;
                TTolmarMessage ack;
                ack.MessageType = QStringLiteral("RWA");
                ack.From = {mailAddr(QStringLiteral("whs@example.org"))};
                ack.Recipients = in.From;
                ack.Subject = QStringLiteral("Подтверждение: ") + in.Subject;
                ack.Body = QStringList{QStringLiteral("[COMMON]")};
                store->PutOutgoingMailToDB(ack);
                store->MarkMessageAsProcessed(id.toInt());
                ++posted;
            }
            return posted;
        };
    }

    QString journal()
    {
        QFile f(tmp.file(QStringLiteral("Mail/account_whs.log")));
        return f.open(QIODevice::ReadOnly) ? kw::fromWin1251(f.readAll()) : QString();
    }

    TdmTolmarMail *store = nullptr;
    std::unique_ptr<TMailThreadManager> manager;
    std::unique_ptr<QWidget> mainWindow;
    kw::test::Pop3Server pop3;
    kw::test::SmtpServer smtp{pop3};
    int parserRuns = 0;
};

// One workstation, one round: the outbox reaches the partner, the partner's package is
// fetched, worked through and answered within the same exchange.
TEST_F(MailManagerTest, OneDispatchSendsFetchesParsesAndAnswers)
{
    ASSERT_TRUE(startServers());
    showMainWindow(false);
    answerEveryIncomingMessage();
    const qint64 outgoing = post(QStringLiteral("Прайс-лист"));
    pop3.deliver(QStringLiteral("whs"), partnerMessage(QStringLiteral("Заявка 15")));

    manager->DispatchMail(true);
    // Both threads have ended and their handlers have run when the call returns.
    EXPECT_EQ(folderOf(outgoing), 4);
    EXPECT_EQ(pop3.messages(QStringLiteral("whs")).size(), 0);
    EXPECT_EQ(count(QStringLiteral("select count(*) from mail_messages where folder_type = 2")), 1);
    EXPECT_EQ(manager->Checker(), nullptr);
    EXPECT_TRUE(alertTexts().contains(QStringLiteral("Получено сообщений - 1"))) << alertTexts().join('|').toStdString();
    EXPECT_TRUE(alertTexts().contains(QStringLiteral("Отправлено сообщений - 1"))) << alertTexts().join('|').toStdString();
    // The parser runs before the send and again after the fetch.
    EXPECT_EQ(parserRuns, 2);

    // The answer left at once, without waiting for the next exchange.
    ASSERT_TRUE(waitUntil([&] { return manager->Sender() == nullptr; }));
    EXPECT_EQ(count(QStringLiteral("select count(*) from mail_messages where folder_type = 3")), 0);
    const QList<QByteArray> partner = pop3.messages(QStringLiteral("rtl"));
    ASSERT_EQ(partner.size(), 2);
    QStringList types;
    for (const QByteArray &bytes : partner) {
        TTolmarMessage m;
        m.LoadFromBytes(bytes);
        types << m.MessageType;
    }
    types.sort();
    EXPECT_EQ(types, (QStringList{QStringLiteral("RWA"), QStringLiteral("WR")}));
    // The locks went with the threads.
    EXPECT_TRUE(dm->LockCheckMail());
    EXPECT_TRUE(dm->LockSendMail());
    dm->UnLockCheckMail();
    dm->UnLockSendMail();
    EXPECT_TRUE(manager->Failures().isEmpty()) << manager->Failures().join('|').toStdString();
}

// Send requests made while a sender runs: eleven are counted, the twelfth is refused,
// and exactly one further send follows, which takes what came meanwhile.
TEST_F(MailManagerTest, TwelveSendRequestsWhileSendingGiveOneReplay)
{
    ASSERT_TRUE(startServers());
    smtp.script(1, QStringLiteral("hold"));
    const qint64 first = post(QStringLiteral("Первый"));
    manager->SendMail(false);
    ASSERT_NE(manager->Sender(), nullptr);
    // The sender has read the outbox and waits for the server's answer.
    ASSERT_TRUE(waitUntil([&] { return smtp.holding(); }));
    const qint64 second = post(QStringLiteral("Второй"));

    for (int i = 1; i <= 11; ++i) {
        ASSERT_NO_THROW(manager->SendMail(false)) << i;
        EXPECT_EQ(manager->SendRequestCount(), i);
    }
    try {
        manager->SendMail(false);
        ADD_FAILURE() << "the twelfth request was accepted";
    } catch (const EGettingMailInProgress &e) {
        EXPECT_EQ(e.message(), u8(T::SendRunning));
    }
    // The robot's requests count in the same counter and are refused alike.
    try {
        manager->RoboSendMail(false);
        ADD_FAILURE() << "the robot's request was accepted";
    } catch (const EGettingOtherMailInProgress &e) {
        EXPECT_EQ(e.message(), u8(T::RoboSendRunning));
    }
    TmailSenderThread *running = manager->Sender();
    smtp.release();
    // The first run ends and one replay starts in its handler.
    ASSERT_TRUE(waitUntil([&] { return manager->Sender() != running; }));
    EXPECT_EQ(manager->SendRequestCount(), 0);
    ASSERT_TRUE(waitUntil([&] { return manager->Sender() == nullptr; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(manager->Sender(), nullptr);
    EXPECT_EQ(folderOf(first), 4);
    EXPECT_EQ(folderOf(second), 4);
    EXPECT_EQ(smtp.records().size(), 2);

    // The robot's send, waited for, returns once its sender has ended.
    const qint64 third = post(QStringLiteral("Третий"));
    manager->RoboSendMail(true);
    EXPECT_EQ(manager->Sender(), nullptr);
    EXPECT_EQ(folderOf(third), 4);
}

// With selective dispatch the workstation may be left out of mail work: the fetch is
// skipped before anything else, the send only after the network test.
TEST_F(MailManagerTest, SelectiveDispatchAndTheNetworkInTheirOrder)
{
    dm->SetDispatchMailSelectively(true);
    AppIniFile()->SetCanDispatchMail(false);
    struct Case
    {
        bool online;
        std::function<void(TMailThreadManager &)> call;
        QString raised;  // empty: returns without starting anything
    } cases[] = {
        {false, [](TMailThreadManager &m) { m.CheckMail(); }, QString()},
        {false, [](TMailThreadManager &m) { m.SendMail(); }, u8(T::NoNetwork)},
        {false, [](TMailThreadManager &m) { m.RoboCheckMail(); }, u8(T::NoNetwork)},
        {false, [](TMailThreadManager &m) { m.RoboSendMail(); }, u8(T::NoNetwork)},
        {true, [](TMailThreadManager &m) { m.CheckMail(); }, QString()},
        {true, [](TMailThreadManager &m) { m.SendMail(); }, QString()},
        {true, [](TMailThreadManager &m) { m.RoboCheckMail(); }, QString()},
        {true, [](TMailThreadManager &m) { m.RoboSendMail(); }, QString()},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(n++);
        setNetwork(c.online);
        QString raised;
        try {
            c.call(*manager);
        } catch (const kw::Exception &e) {
            raised = e.message();
        }
        EXPECT_EQ(raised, c.raised);
        EXPECT_EQ(manager->Checker(), nullptr);
        EXPECT_EQ(manager->Sender(), nullptr);
    }
    // Neither lock was taken.
    EXPECT_TRUE(dm->LockCheckMail());
    EXPECT_TRUE(dm->LockSendMail());
    dm->UnLockCheckMail();
    dm->UnLockSendMail();
}

// A fetch while one runs is refused; the interactive and the robot texts differ.
TEST_F(MailManagerTest, ASecondFetchWhileOneRunsIsRefused)
{
    QDir().mkpath(tmp.file(QStringLiteral("fake/box")));
    tmp.write(QStringLiteral("fake/box/1"), partnerMessage(QStringLiteral("медленно")));
    kw::test::LoopbackServer fake(
        QStringLiteral("/usr/bin/python3"),
        {kw::test::sourceDir() + QStringLiteral("/tests/support/fake_pop3.py"), QStringLiteral("{port}"),
         tmp.file(QStringLiteral("fake/box")), QStringLiteral("--stall-retr"), QStringLiteral("1")});
    ASSERT_TRUE(fake.start()) << fake.errorString().toStdString();
    mailbox(fake.port(), 1);
    manager->CheckMail(false);
    ASSERT_NE(manager->Checker(), nullptr);
    struct Case
    {
        std::function<void(TMailThreadManager &)> call;
        QString text;
        bool own;  // EGettingMailInProgress, else EGettingOtherMailInProgress
    } cases[] = {
        {[](TMailThreadManager &m) { m.CheckMail(); }, u8(T::FetchRunning), true},
        {[](TMailThreadManager &m) { m.RoboCheckMail(); }, u8(T::RoboFetchRunning), false},
    };
    for (const Case &c : cases) {
        try {
            c.call(*manager);
            ADD_FAILURE() << "accepted";
        } catch (const EGettingMailInProgress &e) {
            EXPECT_TRUE(c.own);
            EXPECT_EQ(e.message(), c.text);
        } catch (const EGettingOtherMailInProgress &e) {
            EXPECT_FALSE(c.own);
            EXPECT_EQ(e.message(), c.text);
        }
    }
}

// A fetch that fails (no server named) ends with its error in the journal and the
// error alert; the lock is free again.
TEST_F(MailManagerTest, AFailedFetchIsReportedAndReleasesItsLock)
{
    manager->CheckMail(true);
    EXPECT_EQ(manager->Checker(), nullptr);
    EXPECT_TRUE(alertTexts().contains(u8(T::FetchFailed))) << alertTexts().join('|').toStdString();
    EXPECT_TRUE(journal().contains(QStringLiteral("Невозможно соединиться с сервером"))) << journal().toStdString();
    EXPECT_FALSE(manager->Failures().isEmpty());
    EXPECT_TRUE(dm->LockCheckMail());
    dm->UnLockCheckMail();
}

// A failure inside a termination handler becomes an error alert; the robot's names the
// handler. The lock is released and the thread cleared all the same.
TEST_F(MailManagerTest, AFailingTerminationHandlerBecomesAnErrorAlert)
{
    manager->OnFetchingEmailFinished = [](QThread *) { throw kw::Exception(QStringLiteral("сбой обработки")); };
    struct Case
    {
        bool robot;
        QString alert;
    } cases[] = {{false, QStringLiteral("сбой обработки")},
                 {true, u8(T::RoboFetchHandlerError) + QStringLiteral("сбой обработки")}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.robot ? "robot" : "user");
        CloseHints();
        QCoreApplication::processEvents();
        c.robot ? manager->RoboCheckMail(true) : manager->CheckMail(true);
        EXPECT_EQ(manager->Checker(), nullptr);
        EXPECT_TRUE(alertTexts().contains(c.alert)) << alertTexts().join('|').toStdString();
        EXPECT_TRUE(dm->LockCheckMail());
        dm->UnLockCheckMail();
    }
}

// The alert of an empty fetch depends on the main window and the setting.
TEST_F(MailManagerTest, AnEmptyFetchAlertsUnlessHiddenWhileMinimised)
{
    ASSERT_TRUE(startServers());
    struct Case
    {
        bool hide;
        bool minimised;
        bool alert;
    } cases[] = {{true, true, false}, {false, true, true}, {true, false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("hide %1, minimised %2").arg(c.hide).arg(c.minimised).toStdString());
        CloseHints();
        QCoreApplication::processEvents();
        AppIniFile()->SetHideMailProgressOnMinimizeApp(c.hide);
        showMainWindow(c.minimised);
        manager->CheckMail(true);
        EXPECT_EQ(alertTexts().contains(u8(T::NothingNew)), c.alert) << alertTexts().join('|').toStdString();
        EXPECT_TRUE(manager->Failures().isEmpty()) << manager->Failures().join('|').toStdString();
    }
}

// Dial-up: nothing is dialled while the network is up; an empty phone book is the
// error of a fetch while it is down; a dialled connection goes down 5 s after the last
// mail thread.
TEST_F(MailManagerTest, DialUpIsUsedOnlyWhenNeededAndHungUpAfterTheThreads)
{
    AppIniFile()->SetSMTPConnectRAS(true);
    AppIniFile()->SetSMTPConnectName(QStringLiteral("modem"));

    // The system's own connection: nothing to dial or hang up.
    setNetwork(true);
    EXPECT_TRUE(manager->GoOnline());
    EXPECT_TRUE(manager->DisconnectTimer()->Enabled());
    EXPECT_EQ(RASDialledEntry(), QString());

    setNetwork(false);
    try {
        manager->CheckMail();
        ADD_FAILURE() << "fetched without a connection";
    } catch (const kw::Exception &e) {
        EXPECT_EQ(e.message(), RasNoConnectionsText);
    }
    EXPECT_EQ(manager->Checker(), nullptr);
    EXPECT_TRUE(dm->LockCheckMail());
    dm->UnLockCheckMail();

    // A modem: dialled for the fetch, hung up one period after the thread ended.
    Modem modem;
    modem.entries = {QStringLiteral("modem")};
    kw::os::SetDialUpBackEnd(std::make_unique<ModemBackEnd>(modem));
    std::int64_t now = 0;
    manager->DisconnectTimer()->SetEnabled(false);
    manager->DisconnectTimer()->SetClock([&] { return now; });
    manager->CheckMail(false);  // no server named: the thread ends at once
    EXPECT_EQ(modem.dialled, QStringList{QStringLiteral("modem")});
    ASSERT_TRUE(manager->DisconnectTimer()->Enabled());
    // While the thread runs the connection stays.
    // The thread's end is handled by the event loop, which has not run yet.
    ASSERT_NE(manager->Checker(), nullptr);
    now += 5000;
    manager->DisconnectTimer()->Poll();
    EXPECT_EQ(modem.hangUps, 0);
    EXPECT_TRUE(manager->DisconnectTimer()->Enabled());
    ASSERT_TRUE(waitUntil([&] { return manager->Checker() == nullptr; }));
    now += 5000;
    manager->DisconnectTimer()->Poll();
    EXPECT_EQ(modem.hangUps, 1);
    EXPECT_FALSE(manager->DisconnectTimer()->Enabled());
    EXPECT_EQ(modem.dialled.size(), 1);
}

// The user's exchange: each step is guarded by itself, in its order, with the
// integration import and the update packages first when asked for.
TEST_F(MailManagerTest, DispatchStepsRunInOrderAndEachFailureIsReportedOnItsOwn)
{
    QStringList steps;
    AppIniFile()->SetAutoGenerateUpdates(true);
    AppIniFile()->SetFullIntegrationCheckMailBefore(true);
    TDMHooks::SyncTrade = [&](bool dialog, bool toTrade, bool fromTrade) -> QString {
        steps << QStringLiteral("sync %1%2%3").arg(dialog).arg(toTrade).arg(fromTrade);
        throw kw::Exception(QStringLiteral("торговая программа недоступна"));
    };
    TMailThreadManager::MultiParserExecute = [&]() -> int {
        steps << QStringLiteral("parse");
        throw kw::Exception(QStringLiteral("пакет испорчен"));
    };
    setNetwork(false);
    manager->DispatchMail(true);
    EXPECT_EQ(steps, (QStringList{QStringLiteral("sync 001"), QStringLiteral("parse")}));
    const auto notes = [&](const QString &subject) {
        return count(QStringLiteral("select count(*) from notify_logs where subject = ? and notify_log_type = 1"),
                     {kw::Variant(subject)});
    };
    EXPECT_EQ(notes(u8(T::ParseSubject)), 1);
    // The send and the fetch both met the missing network, each reported under its header.
    EXPECT_EQ(notes(u8(T::SendSubject)), 2);  // the integration step and the send
    EXPECT_EQ(notes(u8(T::FetchSubject)), 1);
    EXPECT_EQ(count(QStringLiteral("select count(*) from notify_logs where cast(msg as varchar(1000)) = ?"), {kw::Variant(u8(T::NoNetwork))}),
              2);

    // The robot: parse, fetch, send, with its own headers.
    steps.clear();
    manager->RoboDispatchMail(false);
    EXPECT_EQ(steps, QStringList{QStringLiteral("parse")});
    EXPECT_EQ(notes(u8(T::RoboFetchSubject)), 1);
    EXPECT_EQ(notes(u8(T::RoboSendSubject)), 1);
}

// Quitting while a fetch hangs in a transfer: the thread is stopped, waited for and
// freed, the lock is released, and the mailbox keeps its message.
TEST_F(MailManagerTest, StoppingDuringASlowFetchLeavesTheMailboxIntact)
{
    QDir().mkpath(tmp.file(QStringLiteral("fake/box")));
    const QByteArray message = partnerMessage(QStringLiteral("медленно"));
    tmp.write(QStringLiteral("fake/box/1"), message);
    kw::test::LoopbackServer fake(
        QStringLiteral("/usr/bin/python3"),
        {kw::test::sourceDir() + QStringLiteral("/tests/support/fake_pop3.py"), QStringLiteral("{port}"),
         tmp.file(QStringLiteral("fake/box")), QStringLiteral("--stall-retr"), QStringLiteral("1")});
    ASSERT_TRUE(fake.start()) << fake.errorString().toStdString();
    mailbox(fake.port(), 1);
    const QString commands = tmp.file(QStringLiteral("fake/commands.log"));
    const auto log = [&] {
        QFile f(commands);
        return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
    };
    manager->CheckMail(false);
    ASSERT_TRUE(waitUntil([&] { return log().contains(QStringLiteral("RETR 1")); })) << log().toStdString();
    EXPECT_TRUE(manager->StopThreads(60000));
    EXPECT_EQ(manager->Checker(), nullptr);
    EXPECT_FALSE(log().contains(QStringLiteral("DELE"))) << log().toStdString();
    EXPECT_FALSE(log().contains(QStringLiteral("QUIT"))) << log().toStdString();
    EXPECT_EQ(QDir(tmp.file(QStringLiteral("fake/box"))).entryList(QDir::Files).size(), 1);
    EXPECT_EQ(count(QStringLiteral("select count(*) from mail_messages")), 0);
    EXPECT_TRUE(dm->LockCheckMail());
    dm->UnLockCheckMail();
}

// The mailbox settings kept in the database reach the threads; the passwords are
// deciphered, the proxy is for the user's fetch only, and the time-out stored under
// "TolmarMail" is found by both spellings of its section.
TEST_F(MailManagerTest, TheMailboxSettingsReachTheThreads)
{
    mailbox(1, 2);
    TCustomIniFile *ini = dm->IniFile();
    const QString s = QStringLiteral("TolmarMail");
    ini->WriteInteger(s, QStringLiteral("POP3IOHANDLERTYPE"), 1);
    ini->WriteInteger(s, QStringLiteral("SMTPIOHANDLERTYPE"), 1);
    ini->WriteBool(s, QStringLiteral("OnlyTolmarMail"), false);
    ini->WriteBool(s, QStringLiteral("ReconnectAfterMSG"), true);
    ini->WriteString(s, QStringLiteral("Proxyserver"), QStringLiteral("proxy.local"));
    ini->WriteInteger(s, QStringLiteral("Proxyport"), 1080);
    ini->WriteInteger(s, QStringLiteral("timeout"), 45000);
    ini->WriteInteger(s, QStringLiteral("MaxMessageSizeMB"), 7);
    for (bool robot : {false, true}) {
        SCOPED_TRACE(robot ? "robot" : "user");
        robot ? manager->RoboCheckMail(false) : manager->CheckMail(false);
        TCheckGetMailThread *c = manager->Checker();
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->Host, QStringLiteral("127.0.0.1"));
        EXPECT_EQ(c->Port, 1);
        EXPECT_EQ(c->UserName, QStringLiteral("whs"));
        EXPECT_EQ(c->Password, QStringLiteral("secret"));
        EXPECT_EQ(c->IOHandlerType(), 1);
        EXPECT_FALSE(c->OnlyTolmarMail);
        EXPECT_TRUE(c->ReconnectAfterMSG);
        EXPECT_EQ(c->Timeout(), 45000);
        EXPECT_EQ(c->MaxMessageSize, 7 * 1024 * 1024);
        EXPECT_EQ(c->SocksServer, robot ? QString() : QStringLiteral("proxy.local"));
        EXPECT_EQ(c->SocksPort, robot ? 0 : 1080);
        ASSERT_TRUE(waitUntil([&] { return manager->Checker() == nullptr; }));

        robot ? manager->RoboSendMail(false) : manager->SendMail(false);
        TmailSenderThread *t = manager->Sender();
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->Host, QStringLiteral("127.0.0.1"));
        EXPECT_EQ(t->Port, 2);
        EXPECT_EQ(t->UserName, QStringLiteral("whs"));
        EXPECT_EQ(t->Password, QStringLiteral("secret"));
        EXPECT_EQ(t->IOHandlerType(), 1);
        EXPECT_EQ(t->Timeout(), 60000);
        ASSERT_TRUE(waitUntil([&] { return manager->Sender() == nullptr; }));
    }
    // Nothing of the passwords reached the journal.
    EXPECT_FALSE(journal().contains(QStringLiteral("secret"))) << journal().toStdString();
}

// The program's ways in reach the process's manager: "Доставить почту", the mail
// robot timer, the mail store's automatic sending and the switch dispatchmail.
TEST_F(MailManagerTest, TheProgramsEntriesReachTheProcesssManager)
{
    InstallMailThreadManager();
    ASSERT_TRUE(startServers());
    GetMailThreadManager()->ConfigureDatabase = [this](kw::fb::Database &d) { base->configure(d); };
    const auto notes = [&](const char *subject) {
        return count(QStringLiteral("select count(*) from notify_logs where subject = ?"), {kw::Variant(u8(subject))});
    };

    // Offline, each entry runs its exchange and reports under its own headers.
    setNetwork(false);
    EXPECT_TRUE(RunFrameCommand(QStringLiteral("ActionDispatchMail")));
    EXPECT_EQ(notes(T::SendSubject), 1);
    EXPECT_EQ(notes(T::FetchSubject), 1);
    ASSERT_TRUE(bool(TDMHooks::RoboDispatchMail));
    TDMHooks::RoboDispatchMail();
    EXPECT_EQ(notes(T::RoboFetchSubject), 1);
    EXPECT_EQ(notes(T::RoboSendSubject), 1);

    // Online: the automatic sending hands the outbox to the robot's sender.
    setNetwork(true);
    const qint64 id = post(QStringLiteral("Автоматически"));
    store->MessageSaveTimerTimer();
    ASSERT_NE(GetMailThreadManager()->Sender(), nullptr);
    ASSERT_TRUE(waitUntil([] { return GetMailThreadManager()->Sender() == nullptr; }));
    EXPECT_EQ(folderOf(id), 4);

    // The switch: a full exchange, waited for with the answer it sends after the fetch.
    const qint64 other = post(QStringLiteral("По ключу"));
    answerEveryIncomingMessage();
    pop3.deliver(QStringLiteral("whs"), partnerMessage(QStringLiteral("Заявка по ключу")));
    ASSERT_TRUE(bool(TStartUpHooks::CheckDispatchMailParam));
    TAppParamStr params(QStringList{QStringLiteral("-DispatchMail")});
    TStartUpHooks::CheckDispatchMailParam(params);
    EXPECT_EQ(folderOf(other), 4);
    EXPECT_EQ(GetMailThreadManager()->Sender(), nullptr);
    EXPECT_EQ(GetMailThreadManager()->Checker(), nullptr);
    EXPECT_EQ(pop3.messages(QStringLiteral("rtl")).size(), 3);
    EXPECT_EQ(count(QStringLiteral("select count(*) from mail_messages where folder_type = 3")), 0);
    EXPECT_TRUE(GetMailThreadManager()->Failures().isEmpty()) << GetMailThreadManager()->Failures().join('|').toStdString();

    EXPECT_TRUE(FreeMailThreadManager());
}

// Another workstation (another process on the same server) holds a lock: nothing starts.
TEST(MailManagerLockTest, ALockHeldByAnotherWorkstationRefusesTheOperation)
{
    kw::test::FirebirdServer server;
    ASSERT_TRUE(server.start()) << server.errorString().toStdString();
    const QString database = server.createDatabase();
    kw::test::TempDir dir;
    SetProgramFileNameForSettings(kw::test::portableProgram(dir.file(QStringLiteral("prog"))));
    FreeAppIniFile();
    setNetwork(true);
    const QString holder = QCoreApplication::applicationDirPath() + QStringLiteral("/lock_holder");
    const auto hold = [&](QProcess &p, const QString &name) {
        p.start(holder, {dir.file(name), database, kw::test::FirebirdServer::user(),
                         kw::test::FirebirdServer::password(), name});
        EXPECT_TRUE(p.waitForStarted(10000));
        EXPECT_TRUE(p.waitForReadyRead(30000)) << p.readAllStandardError().toStdString();
        return QString::fromUtf8(p.readLine()).trimmed();
    };
    QProcess fetching, sending;
    ASSERT_EQ(hold(fetching, QStringLiteral("checkmail")), QStringLiteral("locked"));
    ASSERT_EQ(hold(sending, QStringLiteral("sendmail")), QStringLiteral("locked"));
    {
        TDM dmHere;
        server.configure(*dmHere.DB, database);
        dmHere.DB->open();
        ASSERT_TRUE(dmHere.HasLockers);
        TMailThreadManager manager;
        struct Case
        {
            std::function<void(TMailThreadManager &)> call;
            QString text;
        } cases[] = {
            {[](TMailThreadManager &m) { m.CheckMail(); }, u8(T::FetchElsewhere)},
            {[](TMailThreadManager &m) { m.RoboCheckMail(); }, u8(T::RoboFetchElsewhere)},
            {[](TMailThreadManager &m) { m.SendMail(); }, u8(T::SendElsewhere)},
            {[](TMailThreadManager &m) { m.RoboSendMail(); }, u8(T::RoboSendElsewhere)},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.text.toStdString());
            try {
                c.call(manager);
                ADD_FAILURE() << "started";
            } catch (const EGettingOtherMailInProgress &e) {
                EXPECT_EQ(e.message(), c.text);
            }
            EXPECT_EQ(manager.Checker(), nullptr);
            EXPECT_EQ(manager.Sender(), nullptr);
            EXPECT_TRUE(MailThreadList().isEmpty());
        }
    }
    fetching.closeWriteChannel();
    sending.closeWriteChannel();
    EXPECT_TRUE(fetching.waitForFinished(30000));
    EXPECT_TRUE(sending.waitForFinished(30000));
    kw::os::SetNetworkInterfaceSource({});
    FreeAppIniFile();
    SetProgramFileNameForSettings(QString());
}

} // namespace
