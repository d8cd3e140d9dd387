// The data module against a Firebird server started by the test: events
// posted by another process, and a killed attachment.
#include "DMTestSupport.h"

#include "app/tmDBTimersUnit.h"
#include "core/kwShowHintUnit.h"
#include "platform/fb/FbError.h"
#include "platform/fb/Transaction.h"
#include "support/PortableProgram.h"

#include <QProcess>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace apptest;

namespace {

bool alertShown(const QString &part)
{
    for (int i = 0; i < AlertStack().Count(); ++i)
        if (TDesktopAlert *a = AlertStack().Item(i); a && a->MessageText().contains(part))
            return true;
    return false;
}

}  // namespace

class DMServerTest : public kw::test::TempDirTest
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
        savedFormats = kw::FormatSettings::global();
        SetProgramFileNameForSettings(kw::test::portableProgram(tmp.file("prog")));
        FreeAppIniFile();
        resetHooks();
        TDMHooks::ErrorBox = [this](const QString &m) { errors << m; };
    }
    void TearDown() override
    {
        dm.reset();
        CloseHints();
        resetHooks();
        FreeAppIniFile();
        SetProgramFileNameForSettings(QString());
        kw::FormatSettings::setGlobal(savedFormats);
    }
    TDM &connectDM(const QString &name)
    {
        dm = std::make_unique<TDM>();
        server->configure(*dm->DB, name);
        dm->DB->open();
        EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
        return *dm;
    }
    // Connected to a new database of the server; a lost connection restores itself
    // 200 ms after the loss.
    TDM &connectRestoring(const char *file)
    {
        TDM &d = connectDM(server->createDatabase(file));
        d.DB->setRestoreWait(200);
        return d;
    }

    static kw::test::FirebirdServer *server;
    static QString startError;
    kw::FormatSettings savedFormats;
    std::unique_ptr<TDM> dm;
    QStringList errors;
};
kw::test::FirebirdServer *DMServerTest::server = nullptr;
QString DMServerTest::startError;

TEST_F(DMServerTest, EventPostedByAnotherProcessReachesTheMailSignal)
{
    const QString name = server->createDatabase("events.fdb");
    TDM &d = connectDM(name);
    QSignalSpy spy(&d, &TDM::mailChanged);

    QProcess isql;
    isql.setProcessChannelMode(QProcess::MergedChannels);
    isql.start("isql-fb", {"-q", "-user", server->user(), "-password", server->password(), name});
    isql.write("insert into mail_messages (folder_type) values (3);\ncommit;\nquit;\n");
    isql.closeWriteChannel();
    ASSERT_TRUE(isql.waitForFinished(30000));
    ASSERT_EQ(isql.exitCode(), 0) << isql.readAll().toStdString();

    ASSERT_TRUE(spy.wait(10000));
    EXPECT_EQ(spy.at(0).at(0).toBool(), false);
    EXPECT_EQ(spy.at(0).at(1).toBool(), true);
}

TEST_F(DMServerTest, KilledAttachmentAlertsReconnectsAndRunsTheConnectStepsAgain)
{
    const QString name = server->createDatabase("lost.fdb");
    qint64 userId = 7;
    TDMHooks::UserDBID = [&userId] { return userId; };
    TDM &d = connectDM(name);
    QSignalSpy connected(&d, &TDM::dbConnected);
    QSignalSpy restored(d.DB, &kw::fb::Database::connectionRestored);
    d.DB->setRestoreWait(50);
    const qint64 id = d.DB->attachmentId();
    ASSERT_GT(id, 0);
    const QString context = "select rdb$get_context('USER_SESSION', 'ID_DB_USER') from rdb$database";
    EXPECT_EQ(d.QueryValue(context).toString(), "7");

    kw::fb::Database killer;
    server->configure(killer, name);
    killer.open();
    exec(killer, "delete from mon$attachments where mon$attachment_id = :id", {id});

    userId = 8;
    EXPECT_THROW(d.QueryValue("select count(*) from rdb$database"), kw::fb::FbError);
    EXPECT_TRUE(alertShown("Подключение к базе данных утеряно. Автоматическое восcтановление начнется через "));

    ASSERT_TRUE(restored.count() > 0 || restored.wait(10000));
    EXPECT_TRUE(d.DB->connected());
    EXPECT_NE(d.DB->attachmentId(), id);
    EXPECT_EQ(connected.count(), 1);
    EXPECT_TRUE(d.trRead->active());
    EXPECT_EQ(d.QueryValue(context).toString(), "8");
    EXPECT_TRUE(d.EventAlerter->registered());
    EXPECT_TRUE(alertShown("Подключение к базе данных восстановлено. Вы можете продолжить работу."));
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

// Another workstation is writing yesterday's change number (its insert not yet
// committed) while this one connects: the connection steps neither wait for it nor
// fail, and every later step runs.
TEST_F(DMServerTest, DayRowHeldByAnotherConnectionNeitherWaitsNorFails)
{
    const QString name = server->createDatabase("dayrow.fdb");
    kw::fb::Database other;
    server->configure(other, name);
    other.open();
    kw::fb::Transaction held(&other, writeWords());
    held.start();
    {
        kw::fb::Query q(&other, &held);
        q.setSQL("insert into sid_date (sdate, sid) values (current_date - 1, 17)");
        q.execQuery();
    }
    QElapsedTimer clock;
    clock.start();
    TDM &d = connectDM(name);
    EXPECT_LT(clock.elapsed(), 20000);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    // The steps after the day's row ran.
    EXPECT_TRUE(d.HasLockers);
    EXPECT_FALSE(d.TypesList().isEmpty());
    EXPECT_TRUE(d.EventAlerter->registered());
    held.commit();
    EXPECT_EQ(d.QueryValue("select sid from sid_date where sdate = current_date - 1").toInt64(), 17);
}

// The server stops under a connected workstation and comes back: the loss is noticed
// at the next statement, and both alerts are shown, on standard error and in the log.
TEST_F(DMServerTest, StoppedServerIsAlertedAndItsReturnToo)
{
    TDM &d = connectRestoring("stopped.fdb");
    QSignalSpy restored(d.DB, &kw::fb::Database::connectionRestored);
    server->stop();
    EXPECT_THROW(d.QueryValue("select count(*) from rdb$database"), std::exception);
    EXPECT_TRUE(alertShown("Подключение к базе данных утеряно. Автоматическое восcтановление начнется через "));
    // Restores fail while the server is away, quietly.
    QTest::qWait(1000);
    EXPECT_EQ(restored.count(), 0);
    ASSERT_TRUE(server->restart()) << server->errorString().toStdString();
    ASSERT_TRUE(restored.count() > 0 || restored.wait(20000));
    EXPECT_TRUE(alertShown("Подключение к базе данных восстановлено. Вы можете продолжить работу."));
    EXPECT_EQ(d.QueryValue("select count(*) from rdb$database").toInt(), 1);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    // Both are in the log, in their order.
    QFile log(SettingsFolder() + "logs/database.log");
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    const qsizetype lost = text.indexOf("Подключение к БД: Подключение к базе данных утеряно. Автоматическое "
                                        "восcтановление начнется через 0 секунд.");
    const qsizetype back = text.indexOf("Подключение к БД: Подключение к базе данных восстановлено.");
    EXPECT_GE(lost, 0) << text.toStdString();
    EXPECT_GT(back, lost) << text.toStdString();
}

// The server was restarted while the workstation was idle: its reconnect timer finds the
// dropped connection, says so, and the connection restores itself and says that too,
// instead of being closed and opened again in silence.
TEST_F(DMServerTest, ReconnectTimerOnADroppedConnectionAlerts)
{
    TDM &d = connectRestoring("reconnect.fdb");
    QSignalSpy restored(d.DB, &kw::fb::Database::connectionRestored);
    server->stop();
    ASSERT_TRUE(server->restart()) << server->errorString().toStdString();
    d.Robots()->TimerReconnectIntervalTimer();
    EXPECT_TRUE(alertShown("Подключение к базе данных утеряно."));
    ASSERT_TRUE(restored.count() > 0 || restored.wait(20000));
    EXPECT_TRUE(alertShown("Подключение к базе данных восстановлено."));
    EXPECT_EQ(d.QueryValue("select count(*) from rdb$database").toInt(), 1);
}
