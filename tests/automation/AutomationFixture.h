/*
 * Prepares a complete running server for each test and takes it apart again afterwards. SetUp
 * works from the bottom up: settings in a temporary folder, a database with one user, the hooks,
 * the data module, and finally the object factory published on D-Bus. Tests can use table objects
 * directly with the free helpers, or pass JSON steps to runSteps, which gets one JSON reply per
 * step from a Python client. Hooks, formats, settings and factories are shared by the whole
 * process, so TearDown has to reset them or they would leak into the next test.
 */
#pragma once

// The automation server of the test process on a private session bus, over a
// private copy of the database with one program user, and python3-dbus
// clients that drive it as outside programs do.

#include "app/LoginUnit.h"
#include "app/StartUpUnit.h"
#include "app/UserProgramUnit.h"
#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "automation/SRVDatasetUnit.h"
#include "automation/TMTableObjectUnit.h"
#include "automation/TolmarWHSSRVImplUnit.h"
#include "core/SettingsFolderUnit.h"
#include "core/kwShowHintUnit.h"
#include "platform/dispatch/ComServer.h"
#include "platform/dispatch/DBusBridge.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/widgets/Dialogs.h"
#include "support/DBusSession.h"
#include "support/FbSql.h"
#include "support/FbTestDatabase.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

#include <QApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <memory>

namespace automationtest {

// With nowait, a lock held by another connection makes the statement fail at once instead of
// hanging the test; rec_version lets it read the last committed version of a row that someone else
// is changing.
inline void execSql(kw::fb::Database &db, const QString &sql, const QList<kw::Variant> &params = {})
{
    kw::test::execSql(db,
                      {QStringLiteral("write"), QStringLiteral("nowait"), QStringLiteral("read_committed"),
                       QStringLiteral("rec_version")},
                      sql, params);
}

// Reads in a read-only, read-committed transaction, so it sees what the server or a client has
// committed so far.
inline kw::Variant sqlValue(kw::fb::Database &db, const QString &sql, const QList<kw::Variant> &params = {})
{
    return kw::test::firstValue(
        db, {QStringLiteral("read"), QStringLiteral("read_committed"), QStringLiteral("rec_version")}, sql, params);
}

inline QString clientScript(const QString &name)
{
    return kw::test::sourceDir() + QStringLiteral("/tests/automation/clients/") + name;
}

// Subscribers, books, prices and requests the table-object tests and the
// trade program's round read. Price row 502 was deleted after request 901
// ordered from it: its values live on in PRICES_OLD (the delete trigger).
inline const char *const kTradeData[] = {
    "insert into CITY_TOLMAR (ID, NAME) values (1, 'Самара')",
    "insert into ORG_TOLMAR (ID, NAME, ID_CITY_TOLMAR) values (31, 'Аптека №1', 1)",
    "insert into ORG_TOLMAR (ID, NAME) values (32, 'Аптека Ромашка')",
    "insert into ORG_TOLMAR (ID, NAME) values (41, 'Сеть аптек')",
    "insert into SUBSCRIBER (ID, NAME, SUBSCRIBER_TYPE) values (31, 'Аптека №1', 1)",
    "insert into SUBSCRIBER (ID, NAME, SUBSCRIBER_TYPE) values (32, 'Аптека Ромашка', 1)",
    "insert into SUBSCRIBER (ID, NAME, SUBSCRIBER_TYPE) values (41, 'Сеть аптек', 2)",
    "insert into COUNTRY_TOLMAR (ID, NAME) values (71, 'Германия')",
    "insert into COUNTRY (ID, NAME, CODE) values (1, 'Германия', 'DE')",
    "insert into COUNTRY (ID, NAME, CODE) values (2, 'Индия', 'IN')",
    "insert into COUNTRY_CODES (ID, ID_COUNTRY_TOLMAR) values (1, 71)",
    "insert into PRODUCER (ID, NAME, CODE, ID_COUNTRY) values (21, 'Байер', 'P1', 1)",
    "insert into PRODUCER (ID, NAME, CODE, ID_COUNTRY) values (22, 'Ранбакси', 'P2', 2)",
    "insert into GOODS (ID, NAME, CODE) values (401, 'Парацетамол', 'T1')",
    "insert into GOODS (ID, NAME, CODE) values (402, 'Анальгин', 'T2')",
    "insert into PRICES_HEADER (ID, CAN_USE) values (50, 1)",
    "insert into PRICES (ID, ID_PRICES_HEADER, ID_GOODS, ID_PRODUCER, PRICE, NDS, CODE, FIRST_DATE) "
    "values (501, 50, 401, 21, 100, 10, 'C501', '2024-01-10')",
    "insert into PRICES (ID, ID_PRICES_HEADER, ID_GOODS, ID_PRODUCER, PRICE, NDS, CODE, FIRST_DATE) "
    "values (502, 50, 402, 22, 50, 20, 'C502', '2024-02-01')",
    "insert into PREQ (ID, CODE, ID_ORG, ID_ORG2, DATE_DOC, TIME_DOC) values (901, 'З-1', 31, 41, '2024-03-15', '10:00')",
    "insert into PREQ (ID, CODE, ID_ORG, DATE_DOC, TIME_DOC) values (902, 'З-2', 32, '2024-03-15', '11:00')",
    "insert into PREQ (ID, CODE, ID_ORG, DATE_DOC, TIME_DOC, REGDT_USED_TRADE) "
    "values (903, 'З-3', 31, '2024-03-14', '09:00', '2024-03-14 12:00')",
    "insert into PREQ_ROWS (ID, ID_PREQ, ID_PRICES, QUANTITY, PRICE) values (9011, 901, 501, 2, 90)",
    "insert into PREQ_ROWS (ID, ID_PREQ, ID_PRICES, QUANTITY, PRICE) values (9012, 901, 502, 3, 50)",
    "insert into PREQ_ROWS (ID, ID_PREQ, ID_PRICES, QUANTITY, PRICE) values (9021, 902, 501, 1, 100)",
    "delete from PRICES where ID = 502",
    "insert into ORG (ID, NAME) values (61, 'Поставщик')",
    "insert into VALUTA (ID, NAME) values (1, 'Рубль')",
    "insert into VALUTA (ID, NAME) values (2, 'Евро')",
};

inline const QString kLogin = QStringLiteral("Сначала необходимо зарегистрироваться в базе.");
inline const QString kReadOnly = QStringLiteral("Нельзя редактировать данный объект");

// The message of the kw::Exception a call raises, "<no failure>" when none.
template <class F>
QString messageOf(F &&f)
{
    // Catches kw::Exception alone; an exception of another type goes on to the test framework. The
    // marker text makes a call that wrongly succeeds show up as a readable mismatch.
    try {
        f();
    } catch (const kw::Exception &e) {
        return e.message();
    }
    return QStringLiteral("<no failure>");
}

// A variant array (lower bound 0) of these values.
inline kw::Variant arr(std::initializer_list<kw::Variant> items)
{
    // The constructor takes the lower and upper bounds, not a length: three values give 0 to 2,
    // and an empty list gives an upper bound of -1.
    kw::VarArray a(0, int(items.size()) - 1);
    int i = 0;
    for (const kw::Variant &v : items)
        a.at(i++) = v;
    return kw::Variant(std::move(a));
}

// A modal answer for a window of class TForm (a failure for any other window).
template <class TForm>
kw::widgets::ModalAnswer answer(std::function<void(TForm *)> step)
{
    // ASSERT_TRUE leaves just this lambda, which must return void for that to compile, so the step
    // is never run with a null window. The step is captured by copy because the answer is used
    // after this function has returned.
    return [=](QDialog *d) {
        auto *f = qobject_cast<TForm *>(d);
        ASSERT_TRUE(f) << d->metaObject()->className();
        step(f);
    };
}

// The values of one column of a table object's rows, in order ("NULL" for none).
inline QStringList column(TTMTableObject &o, const QString &field)
{
    // Choosing the field first decides what IsNull and AsString read on each row. The walk uses
    // the object's own dataset and leaves it at the end, so a caller that needs a row afterwards
    // must move the cursor again.
    QStringList out;
    TSRVWHSDataset &d = o.DS();
    d.SetFieldName(field);
    for (d.First(); !d.Eof(); d.Next())
        out << (d.IsNull() ? QStringLiteral("NULL") : d.AsString());
    return out;
}

// Windows the test did not ask for: any visible dialog.
inline QStringList visibleDialogs()
{
    // Testing for the type Qt::Dialog leaves out main windows, tooltips and popups. A dialog
    // without a title still counts, as an empty string.
    QStringList out;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowType() == Qt::Dialog)
            out << w->windowTitle();
    return out;
}

class AutomationTest : public kw::test::TempDirTest
{
protected:
    // If an ASSERT here fails, googletest skips the test body but still calls TearDown, which
    // therefore has to cope with members that are still empty.
    void SetUp() override
    {
        // Saved before AppIniFile() is called, because creating the settings object changes these
        // formats.
        savedFormats = kw::FormatSettings::global();
        SetProgramFileNameForSettings(tmp.file(QStringLiteral("prog")));
        FreeAppIniFile();
        FBUserProgram() = TFBUserProgram();
        kw::widgets::clearModalAnswers();
        base = std::make_unique<kw::test::TestDatabase>(tmp);
        db = base->connect();
        // The test database belongs to SYSDBA; the login finds it in the settings.
        AppIniFile()->WriteString(QStringLiteral("security"), QStringLiteral("TechnicalUser"), QStringLiteral("SYSDBA"));
        AppIniFile()->WriteString(QStringLiteral("TFBGetUserLocForm"), QStringLiteral("DATABASENAME"), base->path());
        // The table gets the hash of the password, while the plain text stays in the fixture for
        // logging in.
        execSql(*db, QStringLiteral("insert into db_user (name, pass, user_level, isenabled) values (?, ?, 2, 1)"),
                {kw::Variant(userName), kw::Variant(HashUserPassword(password))});
        // The insert gave no id, so the one assigned by the database is looked up by name.
        userId = sqlValue(*db, QStringLiteral("select id from db_user where name = ?"), {kw::Variant(userName)}).toInt();
        // The hooks are set before the data module is created. The error hook collects messages in
        // dmErrors, so a failure does not stop the run with a box on screen.
        TDMHooks::SetDatabaseConnectParams = [](TFIBDatabase *d) { kw::detail::FillConnectParams(d); };
        TDMHooks::UserDBID = [] { return qint64(FBUserProgram().User_DB_ID); };
        TDMHooks::ErrorBox = [this](const QString &m) { dmErrors << m; };
        new TDM(qApp);

        // Starts from an empty factory list, so that the server's factory is registered once for
        // this test.
        kw::ComServer().RevokeFactories();
        kw::ComServer().SetStartMode(kw::smStandalone);
        RegisterTMSrvFactory();
        ASSERT_TRUE(bus.start()) << bus.errorString().toStdString();
        // Qt keeps bus connections by name and would hand back an existing one for a name already
        // in use. The counter gives each test its own: automation-test-1, automation-test-2 and so
        // on.
        static int n = 0;
        connectionName = QStringLiteral("automation-test-%1").arg(++n);
        connection = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(bus.address(), connectionName));
        bridge = std::make_unique<kw::DBusBridge>(*connection);
        // Objects are exported before the service name is taken, so a client that sees the name
        // finds them already there.
        ASSERT_TRUE(bridge->exportObjects()) << bridge->errorString().toStdString();
        ASSERT_TRUE(bridge->takeName()) << bridge->errorString().toStdString();
    }
    void TearDown() override
    {
        // The bridge was built on a reference to the connection and must go before it. The name is
        // disconnected last, once this fixture's own handle is gone.
        bridge.reset();
        connection.reset();
        QDBusConnection::disconnectFromBus(connectionName);
        CloseHints();
        QCoreApplication::processEvents();
        kw::widgets::clearModalAnswers();
        // Done while the hooks are still set and the test database still exists; the fixture's own
        // attachment closes next, and the database itself goes later with the base member.
        delete DM;
        db.reset();
        // ErrorBox captures this fixture, so leaving it set would let a later call reach a
        // destroyed object. The list also covers hooks that SetUp does not set, since a test may
        // have installed them.
        TDMHooks::SetDatabaseConnectParams = {};
        TDMHooks::CheckDatabaseSchema = {};
        TDMHooks::UserDBID = {};
        TDMHooks::ErrorBox = {};
        TDMHooks::SyncTrade = {};
        TLoginHooks::ReconnectMainDatabase = {};
        TStartUpHooks::StartedForAutomation = {};
        kw::ComServer().RevokeFactories();
        kw::ComServer().SetStartMode(kw::smStandalone);
        // Checked after the bridge and the data module are gone: a count above zero means that an
        // automation object is still being held.
        EXPECT_EQ(kw::ComServer().ObjectCount(), 0);
        FBUserProgram() = TFBUserProgram();
        FreeAppIniFile();
        SetProgramFileNameForSettings(QString());
        kw::FormatSettings::setGlobal(savedFormats);
    }

    // Runs the generic client with these steps; one result per step.
    QList<QJsonObject> runSteps(const QJsonArray &steps, int timeoutMs = 120000)
    {
        // The steps travel as one JSON document, and each non-blank output line is read as the
        // reply to one step.
        const auto r = bus.runClient(kw::test::DBusSession::python(), {clientScript(QStringLiteral("rovoza_calls.py"))},
                                     timeoutMs, QJsonDocument(steps).toJson());
        EXPECT_TRUE(r.finished) << r.text().toStdString();
        QList<QJsonObject> out;
        for (const QByteArray &line : r.out.split('\n'))
            if (!line.trimmed().isEmpty())
                out << QJsonDocument::fromJson(line).object();
        EXPECT_EQ(out.size(), steps.size()) << r.text().toStdString();
        // Fills up missing replies so that a test can index the result by step: with five steps
        // and three replies, the last two entries carry the error "missing".
        while (out.size() < steps.size())
            out << QJsonObject{{QStringLiteral("error"), QStringLiteral("missing")}};
        return out;
    }
    // Waits (serving the bus) until the condition holds, at most ms.
    static bool waitUntil(const std::function<bool()> &ready, int ms = 10000)
    {
        // The condition is tested before any event is handled, so one that already holds returns
        // at once. It is called again for the result, and so should have no side effects.
        QElapsedTimer t;
        t.start();
        while (!ready() && t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return ready();
    }
    void failOnAnyWindow()
    {
        // The failure is recorded and the dialog rejected, which ends its modal loop; otherwise
        // the test would wait for an answer nobody gives.
        kw::widgets::setDefaultModalAnswer([](QDialog *d) {
            ADD_FAILURE() << "a window was shown: " << d->windowTitle().toStdString();
            d->reject();
        });
    }

    // Cyrillic letters in the name and the password also exercise the text conversion between
    // client, bus and database.
    const QString userName = QStringLiteral("Кассир");
    const QString password = QStringLiteral("секрет-7");
    int userId = 0;
    kw::FormatSettings savedFormats;
    // Members are destroyed in reverse order of declaration, so the attachment closes before the
    // database it uses, and the bridge goes before the connection and the bus.
    std::unique_ptr<kw::test::TestDatabase> base;
    std::unique_ptr<kw::fb::Database> db;
    QStringList dmErrors;
    kw::test::DBusSession bus;
    QString connectionName;
    std::unique_ptr<QDBusConnection> connection;
    std::unique_ptr<kw::DBusBridge> bridge;
};

}  // namespace automationtest
