// The login with a Firebird server that stops answering (SIGSTOP: a hung server
// machine, a network that drops packets): the login window and the wait for the
// main database stay drawn and answer, say within seconds which server does not
// answer, go on by themselves when it answers again, and can be given up; an
// unattended login says it on standard error and ends when the program is asked to.
#include "StartupFixture.h"

#include "core/kwCryptUnit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <future>
#include <thread>

using namespace starttest;

namespace {

using kw::test::ResumeServerAfter;
using kw::test::runEventsUntil;

// How long the window took to handle a click posted now (it handles it in
// whatever loop runs); -1 when it did not within `ms`.
qint64 clickHandledIn(QPushButton *button, int ms)
{
    QElapsedTimer clock;
    clock.start();
    qint64 handled = -1;
    QTimer::singleShot(0, button, [&] {
        button->click();
        handled = clock.elapsed();
    });
    runEventsUntil([&] { return handled >= 0; }, ms);
    return handled;
}

class SilentServerLoginTest : public FrameTest
{
protected:
    static void SetUpTestSuite()
    {
        server = new kw::test::FirebirdServer;
        if (!server->start()) {
            startError = server->errorString();
            delete server;
            server = nullptr;
        }
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        ASSERT_NE(server, nullptr) << startError.toStdString();
        FrameTest::SetUp();
        AppIniFile()->WriteString(QStringLiteral("security"), QStringLiteral("TechnicalPassword"),
                                  kw::test::FirebirdServer::password());
        connection = server->createDatabase(QStringLiteral("login.fdb"));
        path = connection.mid(connection.indexOf(QLatin1Char(':')) + 1);
        port = QString::number(server->port());
        serverName = QStringLiteral("127.0.0.1/") + port;
        kw::fb::Database db;
        server->configure(db, connection);
        db.open();
        exec(db, QStringLiteral("insert into db_user (name, pass, user_level, isenabled) values (?, ?, 2, 1)"),
             {kw::Variant(QStringLiteral("Кассир")), kw::Variant(HashUserPassword(QStringLiteral("верный")))});
        userId = value(db, QStringLiteral("select id from db_user where name = 'Кассир'")).toInt64();
    }
    void TearDown() override
    {
        if (server)
            server->resume();
        SetUnattendedLogin(false);
        ResetProgramEnd();
        QCoreApplication::processEvents();
        FrameTest::TearDown();
        EXPECT_TRUE(kw::fb::waitForConnectionThreads(std::chrono::seconds(60)));
    }
    void fill(TFBGetUserLocForm &form)
    {
        const QSignalBlocker b1(form.EditServerName), b2(form.EditPort), b3(form.EditDatabaseName);
        form.EditServerName->setText(QStringLiteral("127.0.0.1"));
        form.EditPort->setText(port);
        form.EditDatabaseName->setEditText(path);
    }
    static QWidget *waitWindow()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<TServerWaitForm *>(w) && w->isVisible())
                return w;
        return nullptr;
    }

    static kw::test::FirebirdServer *server;
    static QString startError;
    QString connection, path, port, serverName;
    qint64 userId = 0;
};
kw::test::FirebirdServer *SilentServerLoginTest::server = nullptr;
QString SilentServerLoginTest::startError;

// The window has tested its server (the user list is in), "Доп-но >>" is open, the
// server goes silent and the database field is edited and put back, so the window
// tests again. The window answers at once ("<< Доп-но" closes the panel), says
// within seconds that the server does not answer, and "Принять" waits in it too;
// the login goes on by itself once the server answers, and "Отменить" or Esc end
// the wait at once.
TEST_F(SilentServerLoginTest, TheWindowAnswersWhileTheServerItTestsIsSilent)
{
    enum class End { ServerAnswers, Cancel, Escape };
    for (const End end : {End::ServerAnswers, End::Cancel, End::Escape}) {
        SCOPED_TRACE(int(end));
        CloseHints();
        TFBGetUserLocForm form;
        fill(form);
        form.show();
        ASSERT_TRUE(form.TestConnect()) << alertTexts().join(" | ").toStdString();
        ASSERT_GE(form.EditUserNameLOC->findText(QStringLiteral("Кассир")), 0);
        if (!form.Expanded())
            form.BtnAdvancedClick();
        ASSERT_TRUE(form.Expanded());

        server->pause();
        ResumeServerAfter safety(server->processId(), std::chrono::milliseconds(40000));
        QLineEdit *field = form.EditDatabaseName->lineEdit();
        field->setFocus();
        field->end(false);
        QElapsedTimer edited;
        edited.start();
        QTest::keyClick(field, Qt::Key_X);
        QTest::keyClick(field, Qt::Key_Backspace);
        ASSERT_EQ(form.EditDatabaseName->currentText(), path);
        // The window tests again 1.5 s after the edit; "<< Доп-но" is clicked at 2 s,
        // while that test waits for the server, and is answered within 2 s.
        bool testing = false;
        qint64 collapsedAt = -1;
        QTimer::singleShot(2000, form.BtnAdvanced, [&] {
            testing = form.TestRunning();
            form.BtnAdvanced->click();
            collapsedAt = edited.elapsed();
        });
        ASSERT_TRUE(runEventsUntil([&] { return collapsedAt >= 0; }, 60000));
        EXPECT_TRUE(testing);
        EXPECT_LT(collapsedAt, 4000);
        EXPECT_FALSE(form.Expanded());
        ASSERT_TRUE(runEventsUntil([&] { return form.ServerState().contains(QStringLiteral("не отвечает")); }, 15000))
            << form.ServerState().toStdString();
        EXPECT_TRUE(form.ServerState().contains(QStringLiteral("Сервер базы данных %1").arg(serverName)))
            << form.ServerState().toStdString();
        EXPECT_TRUE(form.LabelServerState->isVisible());

        // "Принять" waits for the test in the window, which still answers.
        form.EditUserNameLOC->setEditText(QStringLiteral("Кассир"));
        form.EditPassword->setText(QStringLiteral("верный"));
        QElapsedTimer clock;
        bool clickReturned = false, shownWhileWaiting = false, expandWhileWaiting = false;
        qint64 endedAt = -1;
        QTimer::singleShot(0, &form, [&] {
            form.Button1->click();
            clickReturned = true;
        });
        QTimer::singleShot(800, &form, [&] {
            shownWhileWaiting = form.isVisible();
            form.BtnAdvanced->click();
            expandWhileWaiting = form.Expanded();
            clock.start();
            switch (end) {
            case End::ServerAnswers:
                server->resume();
                break;
            case End::Cancel:
                form.Button2->click();
                break;
            case End::Escape:
                QTest::keyClick(&form, Qt::Key_Escape);
                break;
            }
        });
        ASSERT_TRUE(runEventsUntil([&] { return clickReturned && !form.isVisible(); }, 60000));
        endedAt = clock.elapsed();
        EXPECT_TRUE(shownWhileWaiting);
        EXPECT_TRUE(expandWhileWaiting);
        EXPECT_FALSE(safety.fired()) << "the window waited until the server was let go";
        if (end == End::ServerAnswers) {
            EXPECT_EQ(form.result(), QDialog::Accepted);
            EXPECT_EQ(form.User_DB_ID, userId);
        } else {
            EXPECT_EQ(form.result(), QDialog::Rejected);
            EXPECT_LT(endedAt, 2000);
        }
        server->resume();
    }
}

// A start (the login with the user and the password given, or the window alone)
// while the server is silent: within seconds the login window is on the screen,
// names the server it waits for and answers; it logs in by itself once the server
// answers, and "Отменить" ends the login at once.
TEST_F(SilentServerLoginTest, AStartWithASilentServerShowsTheWindowThatWaitsForIt)
{
    struct Case
    {
        bool userGiven;
        bool serverAnswers;
    } cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.userGiven ? "user given" : "window") +
                     (c.serverAnswers ? ", server answers" : ", cancelled"));
        CloseHints();
        FBUserProgram() = TFBUserProgram();
        int reconnects = 0;
        TLoginHooks::ReconnectMainDatabase = [&] { ++reconnects; };
        server->pause();
        ResumeServerAfter safety(server->processId(), std::chrono::milliseconds(60000));
        QElapsedTimer clock;
        clock.start();
        qint64 shownAt = -1, sayingAt = -1, collapse = -1, endedAt = -1;
        QString state;
        // The answer only starts a watch: the window may be waiting for its test
        // ("Принять" pressed by itself), and the watch runs inside that wait.
        int phase = 0;
        bool busy = false;
        kw::widgets::pushModalAnswer([&](QDialog *d) {
            auto *form = qobject_cast<TFBGetUserLocForm *>(d);
            ASSERT_NE(form, nullptr);
            shownAt = clock.elapsed();
            auto *watch = new QTimer(form);
            watch->setInterval(50);
            QObject::connect(watch, &QTimer::timeout, form, [&, form, watch] {
                if (busy)
                    return;
                busy = true;
                if (phase == 0 && form->ServerState().contains(QStringLiteral("не отвечает"))) {
                    phase = 1;
                    sayingAt = clock.elapsed();
                    state = form->ServerState();
                    collapse = clickHandledIn(form->BtnAdvanced, 60000);
                    clock.restart();
                    if (!c.serverAnswers) {
                        watch->stop();
                        form->Button2->click();
                    } else {
                        server->resume();
                        if (c.userGiven)
                            watch->stop();
                    }
                } else if (phase == 1 && form->QueryActive()) {
                    watch->stop();
                    form->EditUserNameLOC->setEditText(QStringLiteral("Кассир"));
                    form->EditPassword->setText(QStringLiteral("верный"));
                    form->Button1->click();
                }
                busy = false;
            });
            watch->start();
        });
        const bool logged =
            LoginToDatabase(false, false, c.userGiven ? QStringLiteral("Кассир") : QString(),
                            c.userGiven ? QStringLiteral("верный") : QString(), path, QStringLiteral("127.0.0.1"), port,
                            true);
        endedAt = clock.elapsed();
        kw::widgets::clearModalAnswers();
        EXPECT_FALSE(safety.fired()) << "the login waited until the server was let go";
        EXPECT_GE(shownAt, 0);
        EXPECT_LT(shownAt, 10000);
        EXPECT_LT(sayingAt, 15000);
        EXPECT_TRUE(state.contains(QStringLiteral("Сервер базы данных %1").arg(serverName))) << state.toStdString();
        EXPECT_GE(collapse, 0);
        EXPECT_LT(collapse, 2000);
        EXPECT_EQ(logged, c.serverAnswers);
        EXPECT_EQ(FBUserProgram().Logged, c.serverAnswers);
        EXPECT_EQ(reconnects, c.serverAnswers ? 1 : 0);
        if (c.serverAnswers)
            EXPECT_EQ(FBUserProgram().User_DB_ID, userId);
        else
            EXPECT_LT(endedAt, 2000);
        server->resume();
    }
}

// The server goes silent after the window's test, as the main database is
// connected: a window of its own names the server within seconds and answers;
// the login goes on once the server answers, or ends, saying why, when the wait
// is given up.
TEST_F(SilentServerLoginTest, TheMainDatabaseWaitsInAWindowThatCanGiveUp)
{
    for (const bool serverAnswers : {true, false}) {
        SCOPED_TRACE(serverAnswers ? "server answers" : "given up");
        CloseHints();
        FBUserProgram() = TFBUserProgram();
        TDM &dm = makeDM();
        dm.DB->setRestoreWait(-1);
        TLoginHooks::ReconnectMainDatabase = [&] {
            server->pause();
            dm.DB->close();
            SetDatabaseConnectParams(dm.DB);
            dm.DB->open();
        };
        ResumeServerAfter safety(server->processId(), std::chrono::milliseconds(60000));
        QElapsedTimer clock, sinceGiveUp;
        qint64 shownAt = -1;
        QString text;
        QTimer watch;
        watch.setInterval(50);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!server->paused() || shownAt >= 0)
                return;
            if (!clock.isValid())
                clock.start();
            auto *window = qobject_cast<TServerWaitForm *>(waitWindow());
            if (!window)
                return;
            shownAt = clock.elapsed();
            watch.stop();
            text = window->LabelText->text();
            sinceGiveUp.start();
            if (serverAnswers)
                server->resume();
            else
                window->BtnGiveUp->click();
        });
        watch.start();
        const bool logged = LoginToDatabase(false, false, QStringLiteral("Кассир"), QStringLiteral("верный"), path,
                                            QStringLiteral("127.0.0.1"), port, true);
        const qint64 endedIn = sinceGiveUp.isValid() ? sinceGiveUp.elapsed() : -1;
        watch.stop();
        EXPECT_FALSE(safety.fired()) << "the login waited until the server was let go";
        EXPECT_GE(shownAt, 0);
        EXPECT_LT(shownAt, 10000);
        EXPECT_TRUE(text.contains(QStringLiteral("Сервер базы данных %1 не отвечает").arg(serverName)))
            << text.toStdString();
        EXPECT_EQ(waitWindow(), nullptr);
        EXPECT_EQ(logged, serverAnswers);
        EXPECT_EQ(dm.DB->connected(), serverAnswers);
        if (!serverAnswers) {
            EXPECT_GE(endedIn, 0);
            EXPECT_LT(endedIn, 2000);
            EXPECT_TRUE(LastLoginError().contains(QStringLiteral("Сервер базы данных %1 не ответил").arg(serverName)))
                << LastLoginError().toStdString();
        }
        server->resume();
        delete DM;
    }
}

// An unattended login with a silent server says on standard error which server
// it waits for, goes on when the server answers, and ends at once, saying why,
// when the program is asked to end (a termination signal).
TEST_F(SilentServerLoginTest, AnUnattendedLoginSaysItWaitsAndEndsWhenTheProgramDoes)
{
    for (const bool serverAnswers : {true, false}) {
        SCOPED_TRACE(serverAnswers ? "server answers" : "signal");
        CloseHints();
        FBUserProgram() = TFBUserProgram();
        TLoginHooks::ReconnectMainDatabase = [] {};
        QStringList lines;
        kw::widgets::setUnattendedReporter([&](const QString &line, bool) { lines << line; });
        kw::widgets::setDefaultModalAnswer([](QDialog *d) {
            ADD_FAILURE() << "a window was shown: " << d->windowTitle().toStdString();
            d->reject();
        });
        server->pause();
        ResumeServerAfter safety(server->processId(), std::chrono::milliseconds(60000));
        QElapsedTimer clock;
        qint64 saidAt = -1, actedAt = -1;
        QTimer watch;
        watch.setInterval(50);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (saidAt >= 0 || !lines.join('\n').contains(QStringLiteral("не отвечает")))
                return;
            saidAt = clock.elapsed();
            clock.restart();
            actedAt = 0;
            if (serverAnswers)
                server->resume();
            else
                RequestProgramEnd(SIGTERM);
        });
        clock.start();
        watch.start();
        SetUnattendedLogin(true);
        const bool logged = LoginToDatabase(false, false, QStringLiteral("Кассир"), QStringLiteral("верный"), path,
                                            QStringLiteral("127.0.0.1"), port, true);
        const qint64 endedIn = clock.elapsed();
        SetUnattendedLogin(false);
        watch.stop();
        const bool ending = ProgramEndRequested();
        ResetProgramEnd();
        QCoreApplication::processEvents();
        kw::widgets::clearModalAnswers();
        kw::widgets::setUnattendedReporter(nullptr);
        EXPECT_FALSE(safety.fired()) << "the login waited until the server was let go";
        EXPECT_GE(saidAt, 0);
        EXPECT_LT(saidAt, 10000);
        EXPECT_TRUE(lines.join('\n').contains(QStringLiteral("Сервер базы данных %1 не отвечает").arg(serverName)))
            << lines.join('\n').toStdString();
        EXPECT_EQ(actedAt, 0);
        EXPECT_EQ(logged, serverAnswers);
        EXPECT_EQ(ending, !serverAnswers);
        if (!serverAnswers) {
            EXPECT_LT(endedIn, 2000);
            EXPECT_TRUE(lines.join('\n').contains(QStringLiteral("Вход в систему прерван: программа завершается")))
                << lines.join('\n').toStdString();
        }
        server->resume();
    }
}

}  // namespace
