// The server's place in the start-up, its registration switches and the
// program started by the session bus for a client.
#include "AutomationFixture.h"

#include "app/DatabaseSchemaUnit.h"
#include "automation/AutomationServerUnit.h"
#include "refbooks/kwRefElementUnit.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <csignal>

using namespace automationtest;

namespace {

// True once the program has ended: a program that ended while a client's event
// loop ran is already finished, and waitForFinished() would answer false.
bool hasEnded(QProcess &program, int ms)
{
    return program.state() == QProcess::NotRunning || program.waitForFinished(ms);
}

QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Hooks and state the server's installation touches, put back afterwards.
class AutomationInstallTest : public kw::test::TempDirTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.start()) << bus.errorString().toStdString();
        static int n = 0;
        connectionName = QStringLiteral("install-test-%1").arg(++n);
        const QString address = bus.address();
        const QString name = connectionName;
        SetAutomationBus([address, name] { return QDBusConnection::connectToBus(address, name); });
        savedDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(tmp.file(QStringLiteral("data"))));
    }
    void TearDown() override
    {
        FreeAutomationServer();
        QCoreApplication::processEvents();
        QDBusConnection::disconnectFromBus(connectionName);
        SetAutomationBus({});
        SetStartUpArguments({});
        TStartUpHooks::StartedForAutomation = {};
        TStartUpHooks::RegisterAutomationServer = {};
        TStartUpHooks::ServeWithoutMainWindow = {};
        TDMHooks::FreeAutomationServer = {};
        TRefBookHooks::AutomationObjectCount = {};
        kw::ComServer().SetOnLastRelease({});
        SetAutomationIdleTime(60000);
        kw::ComServer().SetStartMode(kw::smStandalone);
        kw::ComServer().RevokeFactories();
        QApplication::setQuitOnLastWindowClosed(true);
        qputenv("XDG_DATA_HOME", savedDataHome);
    }
    bool nameOwned()
    {
        QDBusConnection probe = QDBusConnection::connectToBus(bus.address(), QStringLiteral("probe-") + connectionName);
        const bool owned = probe.interface()->isServiceRegistered(kw::DBusBridge::serviceName()).value();
        QDBusConnection::disconnectFromBus(QStringLiteral("probe-") + connectionName);
        return owned;
    }

    kw::test::DBusSession bus;
    QString connectionName;
    QByteArray savedDataHome;
};

}  // namespace

// Started by the bus: no login, the server registered and serving until the
// last object goes.
TEST_F(AutomationInstallTest, AutomationStartServesUntilTheLastRelease)
{
    SetStartUpArguments({QStringLiteral("-automation")});
    InstallAutomationServer();
    EXPECT_TRUE(IsStartedForAutomation());
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    ASSERT_TRUE(TStartUpHooks::RegisterAutomationServer);
    TStartUpHooks::RegisterAutomationServer();
    ASSERT_NE(AutomationBridge(), nullptr);
    EXPECT_TRUE(nameOwned());
    // Registering with the bus is not a start's business.
    EXPECT_FALSE(QFile::exists(tmp.file(QStringLiteral("data/dbus-1/services/ru.kavit.RovozA.service"))));
    EXPECT_TRUE(TStartUpHooks::ServeWithoutMainWindow());

    // A client takes two objects and leaves holding one: gone with it. (The real
    // handler ends the run's loop; the program tests see that end.)
    int lastReleases = 0;
    kw::ComServer().SetOnLastRelease([&] { ++lastReleases; });
    QJsonArray steps{QJsonObject{{"new", "a"}, {"progid", "RovozA.TMSrv"}},
                     QJsonObject{{"new", "b"}, {"progid", "RovozA.TMSrv"}},
                     QJsonObject{{"call", "a"}, {"iface", "ITMSrv"}, {"member", "get_Connected"}},
                     QJsonObject{{"release", "a"}}};
    const auto r = bus.runClient(kw::test::DBusSession::python(), {clientScript(QStringLiteral("rovoza_calls.py"))},
                                 60000, QJsonDocument(steps).toJson());
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.out.count("\"ok\""), 4) << r.text().toStdString();
    EXPECT_TRUE(r.out.contains("{\"ok\": false}")) << r.text().toStdString();
    for (int i = 0; i < 200 && kw::ComServer().ObjectCount() != 0; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(kw::ComServer().ObjectCount(), 0);
    EXPECT_EQ(lastReleases, 1);

    // Freed before the program file is replaced: the name is given back.
    ASSERT_TRUE(TDMHooks::FreeAutomationServer);
    TDMHooks::FreeAutomationServer();
    EXPECT_EQ(AutomationBridge(), nullptr);
    EXPECT_FALSE(nameOwned());
}

// A run that no client takes an object from ends its loop by itself; one whose
// client took an object in time goes on serving.
TEST_F(AutomationInstallTest, AnAutomationRunNobodyUsesEnds)
{
    SetStartUpArguments({QStringLiteral("-automation")});
    for (const bool used : {false, true}) {
        InstallAutomationServer();
        SetAutomationIdleTime(50);
        TStartUpHooks::RegisterAutomationServer();
        ASSERT_NE(AutomationBridge(), nullptr);
        EXPECT_TRUE(TStartUpHooks::ServeWithoutMainWindow());
        std::shared_ptr<kw::TAutoObject> held;
        if (used)
            held = kw::ComServer().CreateObject(QStringLiteral("RovozA.TMSrv"));
        // The run's loop, ended by the test (7) when the server does not end it (0).
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
        guard.start(used ? 400 : 20000);
        EXPECT_EQ(QApplication::exec(), used ? 7 : 0);
        guard.stop();
        kw::ComServer().SetOnLastRelease({});
        held.reset();
        FreeAutomationServer();
        QCoreApplication::processEvents();
    }
}

TEST_F(AutomationInstallTest, StandaloneStartCountsObjectsForTheReferenceBooks)
{
    SetStartUpArguments({QStringLiteral("-USER"), QStringLiteral("Кассир")});
    InstallAutomationServer();
    EXPECT_FALSE(IsStartedForAutomation());
    TStartUpHooks::RegisterAutomationServer();
    EXPECT_TRUE(nameOwned());
    EXPECT_FALSE(TStartUpHooks::ServeWithoutMainWindow());
    EXPECT_EQ(TRefBookHooks::AutomationObjectCount(), 0);
    {
        kw::Variant srv = kw::CreateOleObject(QStringLiteral("RovozA.TMSrv"));
        EXPECT_EQ(TRefBookHooks::AutomationObjectCount(), 1);
    }
    EXPECT_EQ(TRefBookHooks::AutomationObjectCount(), 0);
    QCoreApplication::processEvents();
    // The last release of a program started by its user ends nothing.
    EXPECT_NE(AutomationBridge(), nullptr);
}

// A start leaves the registration as it is, whatever it names (and wherever it could
// not be written); no bus: a program started by its user goes on without the server,
// one started for a client ends.
TEST_F(AutomationInstallTest, StartsLeaveTheRegistrationAlone)
{
    SetStartUpArguments({});
    InstallAutomationServer();
    const QString other = QStringLiteral("[D-BUS Service]\nName=ru.kavit.RovozA\nExec=/usr/bin/true -automation\n");
    const QString service = tmp.write(QStringLiteral("data/dbus-1/services/ru.kavit.RovozA.service"), other.toUtf8());
    for (const bool automation : {false, true}) {
        kw::ComServer().SetStartMode(automation ? kw::smAutomation : kw::smStandalone);
        EXPECT_NO_THROW(TStartUpHooks::RegisterAutomationServer());
        ASSERT_NE(AutomationBridge(), nullptr);
        EXPECT_EQ(readText(service), other);
        FreeAutomationServer();
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(QDir(tmp.file(QStringLiteral("data/dbus-1"))).removeRecursively());
    tmp.write(QStringLiteral("data/dbus-1"), "not a folder");
    kw::ComServer().SetStartMode(kw::smStandalone);
    EXPECT_NO_THROW(TStartUpHooks::RegisterAutomationServer());
    EXPECT_NE(AutomationBridge(), nullptr);
    FreeAutomationServer();
    QCoreApplication::processEvents();
    QFile::remove(tmp.file(QStringLiteral("data/dbus-1")));

    SetAutomationBus([] { return QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/kw-bus"),
                                                               QStringLiteral("no-bus")); });
    EXPECT_NO_THROW(TStartUpHooks::RegisterAutomationServer());
    EXPECT_EQ(AutomationBridge(), nullptr);
    kw::ComServer().SetStartMode(kw::smAutomation);
    try {
        TStartUpHooks::RegisterAutomationServer();
        FAIL();
    } catch (const EOleSysError &) {
        FAIL() << "no bus is no refused registration";
    } catch (const kw::Exception &e) {
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Сервер автоматизации не запущен: "))) << e.message().toStdString();
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("no-bus"));
}

namespace {

// The program in a folder of its own with a fresh home and a database made by
// the database tool; its settings name that database.
class AutomationProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        bin = home.file(QStringLiteral("build/bin"));
        QDir().mkpath(bin);
        ASSERT_TRUE(QFile::copy(kw::test::binaryDir() + "/bin/kavit-whs", bin + "/kavit-whs"));
        env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.remove("XDG_DATA_HOME");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        serviceFile = home.file(".local/share/dbus-1/services/ru.kavit.RovozA.service");
    }
    // A copy of the test database with one program user, named in the program's
    // settings (it belongs to SYSDBA, the settings say so).
    void makeDatabase()
    {
        base = std::make_unique<kw::test::TestDatabase>(home);
        database = base->path();
        password = QStringLiteral("секрет-7");
        auto db = base->connect();
        execSql(*db, QStringLiteral("insert into db_user (name, pass, user_level, isenabled) values (?, ?, 2, 1)"),
                {kw::Variant(QStringLiteral("Администратор")), kw::Variant(HashUserPassword(password))});
        home.write("build/bin/kavit-whs.ini",
                   QStringLiteral("[TFBGetUserLocForm]\nDATABASENAME=%1\n[security]\nTechnicalUser=SYSDBA\n")
                       .arg(database)
                       .toUtf8());
    }
    std::pair<int, QString> run(const QStringList &args, QProcessEnvironment e)
    {
        QProcess p;
        p.setProcessEnvironment(e);
        p.start(bin + "/kavit-whs", args);
        EXPECT_TRUE(p.waitForFinished(60000));
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError())};
    }
    // Starts the program with -automation on the bus and waits until it holds the name.
    void startServing(QProcess &program, kw::test::DBusSession &bus, const QProcessEnvironment &e)
    {
        const QString probeName = QStringLiteral("serving-probe");
        QDBusConnection probe = QDBusConnection::connectToBus(bus.address(), probeName);
        program.setProcessEnvironment(bus.clientEnvironment(e));
        program.start(bin + "/kavit-whs", {"-automation"});
        ASSERT_TRUE(program.waitForStarted());
        for (int i = 0; i < 600 && program.state() == QProcess::Running &&
                        !probe.interface()->isServiceRegistered(kw::DBusBridge::serviceName()).value();
             ++i)
            program.waitForFinished(100);
        QDBusConnection::disconnectFromBus(probeName);
        ASSERT_EQ(program.state(), QProcess::Running) << program.readAll().toStdString();
    }
    kw::Variant syncTime(const QString &name)
    {
        kw::fb::Database d;
        d.setDatabaseName(database);
        d.setUserName(QStringLiteral("SYSDBA"));
        d.setRestoreWait(-1);
        d.open();
        return sqlValue(d, QStringLiteral("select sync_time from sync_trade where name = ?"), {kw::Variant(name)});
    }

    kw::test::TempDir home;
    std::unique_ptr<kw::test::TestDatabase> base;
    QString bin, database, password, serviceFile;
    QProcessEnvironment env;
};

}  // namespace

// The switches need no display: they only write or remove the activation file.
TEST_F(AutomationProgramTest, RegisterAndUnregisterSwitches)
{
    QProcessEnvironment bare = env;
    bare.remove("QT_QPA_PLATFORM");
    bare.remove("DISPLAY");
    bare.remove("WAYLAND_DISPLAY");
    auto [code, out] = run({"-regserver"}, bare);
    EXPECT_EQ(code, 0) << out.toStdString();
    EXPECT_EQ(readText(serviceFile),
              QStringLiteral("[D-BUS Service]\nName=ru.kavit.RovozA\nExec=%1/kavit-whs -automation\n").arg(bin));
    std::tie(code, out) = run({"/UNREGSERVER"}, bare);
    EXPECT_EQ(code, 0) << out.toStdString();
    EXPECT_FALSE(QFile::exists(serviceFile));
    std::tie(code, out) = run({"-unregserver"}, bare);
    EXPECT_EQ(code, 0) << out.toStdString();
    // A folder that cannot be made: a message and status 1.
    ASSERT_TRUE(QDir(home.file(".local/share/dbus-1")).removeRecursively());
    home.write(".local/share/dbus-1", "file");
    std::tie(code, out) = run({"-regserver"}, bare);
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(out.contains(QStringLiteral("Не удалось создать папку"))) << out.toStdString();
}

// An ordinary start never registers the program with the bus: not without a bus, not
// over a registration that names another program.
TEST_F(AutomationProgramTest, AnOrdinaryStartLeavesTheRegistrationAlone)
{
    const QString script = home.write("empty.pas", "begin\nend.\n");
    auto [code, out] = run({"-SCRIPT", script, "-EXIT"}, env);
    EXPECT_EQ(code, 2) << out.toStdString();  // nobody to log in: no database named
    EXPECT_FALSE(QFile::exists(serviceFile)) << readText(serviceFile).toStdString();
    const QByteArray other = "[D-BUS Service]\nName=ru.kavit.RovozA\nExec=/usr/bin/true -automation\n";
    home.write(".local/share/dbus-1/services/ru.kavit.RovozA.service", other);
    std::tie(code, out) = run({"-SCRIPT", script, "-EXIT"}, env);
    EXPECT_EQ(code, 2) << out.toStdString();
    EXPECT_EQ(readText(serviceFile).toUtf8(), other);
}

// Two -automation copies at once: the one that finds the name held ends with status 0
// and says why; the other goes on serving.
TEST_F(AutomationProgramTest, ASecondAutomationCopyEndsQuietly)
{
    kw::test::DBusSession bus;
    ASSERT_TRUE(bus.start()) << bus.errorString().toStdString();
    const QString probeName = QStringLiteral("second-copy-probe");
    QDBusConnection probe = QDBusConnection::connectToBus(bus.address(), probeName);
    const auto serving = [&] {
        return probe.interface()->isServiceRegistered(kw::DBusBridge::serviceName()).value();
    };
    QProcess first;
    first.setProcessEnvironment(bus.clientEnvironment(env));
    first.start(bin + "/kavit-whs", {"-automation"});
    ASSERT_TRUE(first.waitForStarted());
    for (int i = 0; i < 600 && !serving() && first.state() == QProcess::Running; ++i)
        first.waitForFinished(100);
    ASSERT_TRUE(serving()) << first.readAll().toStdString();

    QProcess second;
    second.setProcessEnvironment(bus.clientEnvironment(env));
    second.start(bin + "/kavit-whs", {"-automation"});
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(QString::fromLocal8Bit(second.readAllStandardError())
                    .contains(QStringLiteral("сервер автоматизации уже работает в другой копии программы")));
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_TRUE(serving());
    ::kill(pid_t(first.processId()), SIGTERM);
    EXPECT_TRUE(first.waitForFinished(30000));
    QDBusConnection::disconnectFromBus(probeName);
}

// A client that calls right after a -automation copy was started by hand, perhaps before
// it holds the name (the bus then starts the registered program for it): the client is
// served, and every copy that ran ends with status 0.
TEST_F(AutomationProgramTest, AClientCallingBeforeAStartedCopyHoldsTheNameIsServed)
{
    ASSERT_NO_FATAL_FAILURE(makeDatabase());
    auto [code, out] = run({"-regserver"}, env);
    ASSERT_EQ(code, 0) << out.toStdString();
    // Every copy, the one started by hand and any the bus starts, records how it ended.
    ASSERT_TRUE(QFile::rename(bin + "/kavit-whs", bin + "/kavit-whs.bin"));
    home.write("build/bin/kavit-whs", "#!/bin/sh\necho \"$$\" >\"$0.started.$$\"\n\"$0.bin\" \"$@\" "
                                      "2>\"$0.err.$$\"\necho $? >\"$0.status.$$\"\n");
    QFile::setPermissions(bin + "/kavit-whs", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    kw::test::DBusSession bus;
    bus.addServiceDir(QFileInfo(serviceFile).absolutePath());
    bus.setEnvironment(env);
    ASSERT_TRUE(bus.start()) << bus.errorString().toStdString();

    QProcess byHand;
    byHand.setProcessEnvironment(bus.clientEnvironment(env));
    byHand.start(bin + "/kavit-whs", {"-automation"});
    ASSERT_TRUE(byHand.waitForStarted());
    const auto r = bus.runClient(kw::test::DBusSession::python(),
                                 {clientScript(QStringLiteral("trade_round.py")), QStringLiteral("Администратор"),
                                  password, QStringLiteral("PRICE"), QStringLiteral("45000.5")},
                                 180000, QByteArray(), env);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.text().toStdString();
    EXPECT_TRUE(r.text().contains(QLatin1String("login: True"))) << r.text().toStdString();
    // The copy started by hand may have lost the name and ended while the client ran.
    EXPECT_TRUE(hasEnded(byHand, 60000));

    // Every copy that started has ended, with status 0.
    QStringList started, ended;
    for (int i = 0; i < 600; ++i) {
        started = QDir(bin).entryList({"kavit-whs.started.*"});
        ended = QDir(bin).entryList({"kavit-whs.status.*"});
        if (!started.isEmpty() && started.size() == ended.size())
            break;
        QThread::msleep(100);
    }
    ASSERT_FALSE(started.isEmpty());
    ASSERT_EQ(ended.size(), started.size()) << started.join(' ').toStdString();
    for (const QString &name : ended) {
        const QString pid = name.section(u'.', -1);
        EXPECT_EQ(readText(bin + "/" + name).trimmed(), QStringLiteral("0"))
            << readText(bin + "/kavit-whs.err." + pid).toStdString();
    }
    EXPECT_EQ(syncTime(QStringLiteral("PRICE")).toDateTime().value(), 45000.5);
}

// After -regserver, the first call of a client on the bus starts the program,
// which logs the client in, keeps its sync time, shows its alert and ends with
// status 0 when the client lets go.
TEST_F(AutomationProgramTest, TheBusStartsTheProgramForAClient)
{
    ASSERT_NO_FATAL_FAILURE(makeDatabase());
    auto [code, out] = run({"-regserver"}, env);
    ASSERT_EQ(code, 0) << out.toStdString();
    ASSERT_TRUE(readText(serviceFile).contains(bin + "/kavit-whs -automation"));
    // The program behind the registered path records how it ended.
    ASSERT_TRUE(QFile::rename(bin + "/kavit-whs", bin + "/kavit-whs.bin"));
    home.write("build/bin/kavit-whs",
               "#!/bin/sh\n\"$0.bin\" \"$@\" 2>\"$0.err\"\necho $? >\"$0.status\"\n");
    QFile::setPermissions(bin + "/kavit-whs", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // The bus knows no display: the program serves on the offscreen platform.
    QProcessEnvironment busEnv = env;
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        busEnv.remove(QString::fromLatin1(name));
    kw::test::DBusSession bus;
    bus.addServiceDir(QFileInfo(serviceFile).absolutePath());
    bus.setEnvironment(busEnv);
    ASSERT_TRUE(bus.start()) << bus.errorString().toStdString();
    const auto r = bus.runClient(kw::test::DBusSession::python(),
                                 {clientScript(QStringLiteral("trade_round.py")), QStringLiteral("Администратор"),
                                  password, QStringLiteral("PRICE"), QStringLiteral("45000.5")},
                                 180000, QByteArray(), env);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.text().toStdString() << readText(bin + "/kavit-whs.err").toStdString();
    const QString text = r.text();
    for (const char *line : {"connected before login: False", "login: True", "sync time: 45000.5", "token works: True",
                             "released"})
        EXPECT_TRUE(text.contains(QLatin1String(line))) << line << "\n" << text.toStdString();
    QString status;
    for (int i = 0; i < 600 && status.isEmpty(); ++i) {
        status = readText(bin + "/kavit-whs.status").trimmed();
        if (status.isEmpty())
            QThread::msleep(100);
    }
    EXPECT_EQ(status, QStringLiteral("0")) << readText(bin + "/kavit-whs.err").toStdString();
    EXPECT_EQ(syncTime(QStringLiteral("PRICE")).toDateTime().value(), 45000.5);
}

// A client logging in to a database the program does not work on (one newer
// than the program, one with nothing in it, a file with no byte in it, another
// program's with a DB_VARS of its own): the call fails with the reason,
// nobody is logged in, and the database stays as it was.
TEST_F(AutomationProgramTest, AClientsLoginToADatabaseOfAnotherSchemaIsRefusedWithTheReason)
{
    const int newer = ProgramSchemaVersion() + 1;
    ASSERT_NO_FATAL_FAILURE(makeDatabase());  // names `database`; each case makes it again
    struct Case
    {
        const char *name;
        std::function<void()> prepare;
        QString said;
        std::function<void()> check;
    } cases[] = {
        {"newer",
         [&] { execSql(*base->connect(), QStringLiteral("update db_vars set db_version = ?"), {kw::Variant(newer)}); },
         QStringLiteral("База данных %1 имеет схему версии %2").arg(database).arg(newer),
         [&] {
             EXPECT_EQ(sqlValue(*base->connect(), QStringLiteral("select db_version from db_vars")).toInt(), newer);
         }},
        {"nothing in it",
         [&] {
             // What a creation stopped before its first object leaves at the name.
             ASSERT_TRUE(QFile::remove(database));
             kw::fb::Database db;
             db.setDatabaseName(database);
             db.setUserName(QStringLiteral("SYSDBA"));
             db.createDatabase();
             db.close();
         },
         QStringLiteral("База данных %1 создана не до конца").arg(database),
         [&] {
             kw::fb::Database db;
             db.setDatabaseName(database);
             db.setUserName(QStringLiteral("SYSDBA"));
             db.open();
             EXPECT_EQ(sqlValue(db, QStringLiteral("select count(*) from rdb$relations where rdb$system_flag = 0"))
                           .toInt(),
                       0);
         }},
        {"no byte",
         [&] {
             ASSERT_TRUE(QFile::resize(database, 0));
         },
         QStringLiteral("База данных %1 создана не до конца").arg(database),
         [&] { EXPECT_EQ(QFileInfo(database).size(), 0); }},
        {"another program's DB_VARS",
         [&] {
             ASSERT_TRUE(QFile::remove(database));
             kw::fb::Database db;
             db.setDatabaseName(database);
             db.setUserName(QStringLiteral("SYSDBA"));
             db.createDatabase();
             execSql(db, QStringLiteral("create table db_vars (name varchar(40), val varchar(200))"));
             execSql(db, QStringLiteral("insert into db_vars values ('owner', 'another program')"));
             db.close();
         },
         QStringLiteral("В базе данных %1 нет номера версии схемы").arg(database),
         [&] {
             kw::fb::Database db;
             db.setDatabaseName(database);
             db.setUserName(QStringLiteral("SYSDBA"));
             db.open();
             EXPECT_EQ(sqlValue(db, QStringLiteral("select val from db_vars")).toString(),
                       QStringLiteral("another program"));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(makeDatabase());
        ASSERT_NO_FATAL_FAILURE(c.prepare());
        kw::test::DBusSession bus;
        ASSERT_TRUE(bus.start()) << bus.errorString().toStdString();
        QProcess program;
        ASSERT_NO_FATAL_FAILURE(startServing(program, bus, env));
        const QJsonArray steps{QJsonObject{{"new", "srv"}, {"progid", "RovozA.TMSrv"}},
                               QJsonObject{{"call", "srv"}, {"iface", "ITMSrv"}, {"member", "ConnectWP"},
                                           {"args", QJsonArray{QStringLiteral("Администратор"), password}}},
                               QJsonObject{{"call", "srv"}, {"iface", "ITMSrv"}, {"member", "get_Connected"}},
                               QJsonObject{{"exit", 0}}};
        const auto r = bus.runClient(kw::test::DBusSession::python(), {clientScript(QStringLiteral("rovoza_calls.py"))},
                                     90000, QJsonDocument(steps).toJson(), env);
        QJsonArray answers;
        for (const QByteArray &line : r.out.trimmed().split('\n'))
            answers.append(QJsonDocument::fromJson(line).object());
        ASSERT_EQ(answers.size(), steps.size()) << r.text().toStdString();
        const QString message = answers[1].toObject().value("message").toString();
        EXPECT_TRUE(message.contains(c.said)) << r.text().toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("версии %1").arg(ProgramSchemaVersion()))) << r.text().toStdString();
        EXPECT_EQ(answers[2].toObject().value("ok"), QJsonValue(false)) << r.text().toStdString();
        EXPECT_TRUE(hasEnded(program, 60000));
        c.check();
    }
}

// Started with -automation directly: a client that ends without releasing its
// objects ends the run too; a termination signal ends it the normal way.
TEST_F(AutomationProgramTest, AutomationRunEndsWhenItsClientLeaves)
{
    kw::test::DBusSession bus;
    ASSERT_TRUE(bus.start()) << bus.errorString().toStdString();
    const QString probeName = QStringLiteral("automation-probe");
    QDBusConnection probe = QDBusConnection::connectToBus(bus.address(), probeName);
    const auto serving = [&] {
        return probe.interface()->isServiceRegistered(kw::DBusBridge::serviceName()).value();
    };
    for (int signalled = 0; signalled < 2; ++signalled) {
        QProcess program;
        program.setProcessEnvironment(bus.clientEnvironment(env));
        program.start(bin + "/kavit-whs", {"-automation"});
        ASSERT_TRUE(program.waitForStarted());
        for (int i = 0; i < 600 && !serving() && program.state() == QProcess::Running; ++i)
            program.waitForFinished(100);
        ASSERT_TRUE(serving()) << program.readAll().toStdString();
        if (signalled) {
            ::kill(pid_t(program.processId()), SIGTERM);
            EXPECT_TRUE(program.waitForFinished(30000));
            EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
            // 0 once the loop runs; 128 + the signal while the start-up was still going.
            EXPECT_TRUE(program.exitCode() == 0 || program.exitCode() == 128 + SIGTERM) << program.exitCode();
            continue;
        }
        QJsonArray steps{QJsonObject{{"new", "a"}, {"progid", "RovozA.TMSrv"}},
                         QJsonObject{{"call", "a"}, {"iface", "ITMSrv"}, {"member", "get_Connected"}},
                         QJsonObject{{"exit", 0}}};
        const auto r = bus.runClient(kw::test::DBusSession::python(), {clientScript(QStringLiteral("rovoza_calls.py"))},
                                     60000, QJsonDocument(steps).toJson(), env);
        EXPECT_TRUE(r.text().contains(QStringLiteral("{\"ok\": false}"))) << r.text().toStdString();
        EXPECT_TRUE(hasEnded(program, 30000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0) << program.readAll().toStdString();
    }
    QDBusConnection::disconnectFromBus(probeName);
}

// A run nobody sees (the bus knows no display): every call that would open a
// window answers at once as cancelled (the login window, a picker, the backup
// window), a full integration with nothing to run fails with the reason, a
// name past the column's limit is refused and nothing is saved, dates read as
// text have four-digit years, and the run ends as soon as its client leaves.
TEST_F(AutomationProgramTest, ADisplayLessRunNeverWaitsForAWindow)
{
    ASSERT_NO_FATAL_FAILURE(makeDatabase());
    {
        auto db = base->connect();
        for (const char *sql : kTradeData)
            execSql(*db, QString::fromUtf8(sql));
        // The backup window opens for administrators only.
        execSql(*db, QStringLiteral("update db_user set user_level = 0 where name = 'Администратор'"));
    }
    QProcessEnvironment bare = env;
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "KW_HEADLESS"})
        bare.remove(QString::fromLatin1(name));
    kw::test::DBusSession bus;
    ASSERT_TRUE(bus.start()) << bus.errorString().toStdString();
    QProcess program;
    ASSERT_NO_FATAL_FAILURE(startServing(program, bus, bare));
    const QJsonArray steps{
        QJsonObject{{"new", "srv"}, {"progid", "RovozA.TMSrv"}},
        QJsonObject{{"call", "srv"}, {"iface", "ITMSrv"}, {"member", "Connect"}},
        QJsonObject{{"call", "srv"}, {"iface", "ITMSrv"}, {"member", "ConnectWP"},
                    {"args", QJsonArray{QStringLiteral("Администратор"), password}}},
        QJsonObject{{"new", "lists"}, {"progid", "RovozA.TMPricesList"}},
        QJsonObject{{"call", "lists"}, {"iface", "ITMPricesList"}, {"member", "Select"}, {"args", QJsonArray{false}}},
        QJsonObject{{"new", "backup"}, {"progid", "RovozA.TMBackup"}},
        QJsonObject{{"call", "backup"}, {"iface", "ITMBackup"}, {"member", "ShowDialog"}},
        QJsonObject{{"call", "srv"}, {"iface", "ITMSrv"}, {"member", "SyncTrade"}, {"args", QJsonArray{true, true, true}}},
        // 65,541 bytes: a length kept in 16 bits made it "ABCDE"
        QJsonObject{{"call", "srv"}, {"iface", "ITMSrv"}, {"member", "SetTradeSyncTime"},
                    {"args", QJsonArray{QString(QStringLiteral("ABCDE") + QString(65536, u'x')), 3.0}}},
        QJsonObject{{"call", "srv"}, {"iface", "ITMSrv"}, {"member", "GetTradeSyncTime"},
                    {"args", QJsonArray{QStringLiteral("ABCDE")}}},
        QJsonObject{{"new", "preqs"}, {"progid", "RovozA.TMPreqList"}},
        QJsonObject{{"call", "preqs"}, {"iface", "ITMTable"}, {"member", "put_Active"}, {"args", QJsonArray{true}}},
        QJsonObject{{"call", "preqs"}, {"iface", "ITMTable"}, {"member", "Sort"}, {"args", QJsonArray{"ID"}}},
        QJsonObject{{"call", "preqs"}, {"iface", "ITMTable"}, {"member", "put_FieldName"}, {"args", QJsonArray{"DATE_DOC"}}},
        QJsonObject{{"call", "preqs"}, {"iface", "ITMTable"}, {"member", "get_AsString"}},
        QJsonObject{{"exit", 0}}};
    // Far below the client's own time-out of 300 s: a window that waits fails here.
    const auto r = bus.runClient(kw::test::DBusSession::python(), {clientScript(QStringLiteral("rovoza_calls.py"))},
                                 90000, QJsonDocument(steps).toJson(), env);
    ASSERT_TRUE(r.finished) << r.text().toStdString();
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), steps.size()) << r.text().toStdString();
    const auto answer = [&](int i) { return QJsonDocument::fromJson(lines[i]).object(); };
    EXPECT_EQ(answer(1).value("ok"), QJsonValue(false)) << lines[1].toStdString();
    EXPECT_EQ(answer(2).value("ok"), QJsonValue(true)) << lines[2].toStdString();
    EXPECT_EQ(answer(4).value("ok"), QJsonValue(0.0)) << lines[4].toStdString();
    EXPECT_TRUE(answer(6).contains("ok")) << lines[6].toStdString();
    EXPECT_EQ(answer(7).value("error").toString(), QStringLiteral("ru.kavit.RovozA.Error")) << lines[7].toStdString();
    EXPECT_TRUE(answer(7).value("message").toString().startsWith(
        QStringLiteral("Синхронизация с торговой программой не выполнена: в параметрах программы")))
        << lines[7].toStdString();
    EXPECT_EQ(answer(8).value("message").toString(),
              QStringLiteral("Текст не помещается в параметр P_NAME: допустимо не более 100 символов, передано 65541."))
        << lines[8].left(300).toStdString();
    EXPECT_EQ(answer(9).value("ok"), QJsonValue(0.0)) << lines[9].toStdString();
    EXPECT_EQ(answer(14).value("ok").toString(), QStringLiteral("15.03.2024")) << lines[14].toStdString();
    // The client left holding its objects: the run ends by itself.
    EXPECT_TRUE(hasEnded(program, 60000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAll().toStdString();
}

// The trade program's round against a workstation the bus started: the
// waiting requests read with their rows and marked taken, a subscriber code
// mapped and a book row edited; the program ends when the client leaves.
TEST_F(AutomationProgramTest, TheTradeProgramTakesTheRequestsFromAnAutomationRun)
{
    ASSERT_NO_FATAL_FAILURE(makeDatabase());
    {
        auto db = base->connect();
        for (const char *sql : kTradeData)
            execSql(*db, QString::fromUtf8(sql));
    }
    auto [code, out] = run({"-regserver"}, env);
    ASSERT_EQ(code, 0) << out.toStdString();
    kw::test::DBusSession bus;
    bus.addServiceDir(QFileInfo(serviceFile).absolutePath());
    bus.setEnvironment(env);
    ASSERT_TRUE(bus.start()) << bus.errorString().toStdString();
    const auto r = bus.runClient(kw::test::DBusSession::python(),
                                 {clientScript(QStringLiteral("preq_round.py")), QStringLiteral("Администратор"), password},
                                 180000, QByteArray(), env);
    ASSERT_TRUE(r.finished);
    ASSERT_EQ(r.exitCode, 0) << r.text().toStdString();
    const QJsonObject answers = QJsonDocument::fromJson(r.out).object();
    EXPECT_EQ(answers.value("waiting").toArray(), (QJsonArray{901, 902}));
    EXPECT_EQ(answers.value("requests").toObject().value("901").toArray().size(), 2);
    EXPECT_EQ(answers.value("waiting_after").toArray(), QJsonArray());
    EXPECT_EQ(answers.value("book_id").toDouble(), 61.0);
    kw::fb::Database d;
    d.setDatabaseName(database);
    d.setUserName(QStringLiteral("SYSDBA"));
    d.setRestoreWait(-1);
    // The program ends once its client has left; until then it holds the database.
    QString busy;
    for (int i = 0; i < 300 && !d.connected(); ++i) {
        try {
            d.open();
        } catch (const std::exception &e) {
            busy = QString::fromUtf8(e.what());
            QThread::msleep(200);
        }
    }
    ASSERT_TRUE(d.connected()) << busy.toStdString();
    EXPECT_EQ(sqlValue(d, QStringLiteral("select list(ID) from PREQ where REGDT_USED_TRADE is null")).toString(),
              QStringLiteral("901"));
    EXPECT_EQ(sqlValue(d, QStringLiteral("select ID_SUBSCRIBER from SUBSCRIBER_CODES where CODE = 'tp-31'")).toInt(), 31);
}
