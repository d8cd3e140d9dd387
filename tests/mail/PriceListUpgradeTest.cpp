// A working pharmacy of each release before the price list marks, upgraded in place
// as operators upgrade it: by `kwdbtool ensure` and by the program started alone on
// the file. Its subscriber book holds its own retail row, other pharmacies, the
// exchange server and two wholesalers, of which one sends it price lists. The
// pharmacy of the release that brought the marks first took its wholesaler's changes
// after that upgrade as refused rows of its own lists (and acknowledged them). After
// the upgrade each pharmacy asks for what it lacks, takes its wholesaler's next price
// package whole and ends with the wholesaler's lists; the other wholesaler still
// cannot change them. Packages travel as the mail store keeps them and every side
// works its inbox with the multi-parser.

#include "PackageTestSupport.h"
#include "support/QStringPrint.h"

#include "app/UserProgramUnit.h"
#include "mail/CreatePacketsUnit.h"
#include "mail/MultiParserUnit.h"
#include "mail/TolmarMailDatamoduleUnit.h"
#include "mail/TolmarMailPackage.h"
#include "mail/TolmarMessage.h"
#include "platform/fb/Query.h"
#include "platform/fb/SchemaScripts.h"
#include "platform/fb/Transaction.h"
#include "support/TestPaths.h"

#include <QFile>
#include <QProcess>

#include <tuple>

using apptest::exec;
using kw::Variant;

namespace {

const QString kAdministrator = QStringLiteral("Администратор");
const QString kPassword = QStringLiteral("Пароль-7x");

// The release the pharmacy comes from, and who upgrades it.
enum class Route { Tool, Program };
using Param = std::tuple<int, Route>;

std::string paramName(const ::testing::TestParamInfo<Param> &info)
{
    return "From" + std::to_string(std::get<0>(info.param)) +
           (std::get<1>(info.param) == Route::Tool ? "ByTool" : "ByProgram");
}

// Every subscriber of the exchange, in every book.
const char *const kBook[] = {
    "1001, 'Склад «Север»', 'whs@example.ru', 2",     "1002, 'Аптека №1', 'apteka1@example.ru', 1",
    "1003, 'Аптека №2', 'apteka2@example.ru', 1",      "1004, 'Аптека №3', 'apteka3@example.ru', 1",
    "1005, 'Склад «Юг»', 'south@example.ru', 2",       "0, 'Сервер обмена', 'server@kavit.example', 0",
};

// The first column of the first row as text (empty for Null or no row).
QString text(kw::fb::Database &db, const QString &sql, const QList<Variant> &params = {})
{
    const Variant v = apptest::value(db, sql, params);
    return v.isNull() ? QString() : v.toString();
}

} // namespace

class PriceListUpgradeTest : public apptest::DMTest, public ::testing::WithParamInterface<Param>
{
protected:
    void SetUp() override
    {
        apptest::DMTest::SetUp();
        savedRole = AppSubscriberType;
        south = std::make_unique<kw::test::TestDatabase>(tmp, QStringLiteral("south.fdb"));
        pharmacy = tmp.file(QStringLiteral("pharmacy.fdb"));
        // The wholesaler "Север" is the fixture's database, "Юг" another one.
        auto southDb = south->connect();
        for (kw::fb::Database *db : {other.get(), southDb.get()})
            book(*db);
        exec(*other, QStringLiteral("update db_vars set my_id = 1001"));
        exec(*southDb, QStringLiteral("update db_vars set my_id = 1005"));
    }
    static void book(kw::fb::Database &db)
    {
        for (const char *row : kBook)
            exec(db, QStringLiteral("insert into subscriber (id, name, tolmar_mail, subscriber_type) values (%1)")
                         .arg(QString::fromUtf8(row)));
    }
    void TearDown() override
    {
        store = nullptr;
        dm.reset();
        AppSubscriberType = savedRole;
        apptest::DMTest::TearDown();
    }

    std::unique_ptr<kw::fb::Database> connectPharmacy() const
    {
        auto db = std::make_unique<kw::fb::Database>();
        db->setDatabaseName(pharmacy);
        db->setUserName(QStringLiteral("SYSDBA"));
        db->setRestoreWait(-1);
        db->open();
        return db;
    }

    // The data module on a database with the role of its workstation.
    void openDM(const QString &path, TSubscriberTypes role)
    {
        store = nullptr;
        dm.reset();
        AppSubscriberType = role;
        dm = std::make_unique<TDM>();
        dm->DB->setDatabaseName(path);
        dm->DB->setUserName(QStringLiteral("SYSDBA"));
        dm->DB->setRestoreWait(-1);
        dm->DB->open();
        store = EnsureTolmarMail();
    }

    // The messages in a database's outbox, taken out as the sender thread sends them.
    static QList<QByteArray> takeOutbox(kw::fb::Database &db)
    {
        QList<QByteArray> out;
        kw::fb::Transaction tr(&db, apptest::writeWords());
        tr.start();
        kw::fb::Query q(&db, &tr);
        q.setSQL(QStringLiteral("select body from mail_messages where folder_type = 3 order by id"));
        for (q.execQuery(); !q.eof(); q.next())
            out << q.asBytes(0);
        q.close();
        q.setSQL(QStringLiteral("update mail_messages set folder_type = 4, sent = current_timestamp where "
                                "folder_type = 3"));
        q.execQuery();
        q.close();
        tr.commit();
        return out;
    }

    // Delivers the messages into the side's inbox and works the inbox through there.
    // Returns what the side posted meanwhile.
    QList<QByteArray> deliver(const QString &path, TSubscriberTypes role, const QList<QByteArray> &messages)
    {
        openDM(path, role);
        for (const QByteArray &raw : messages) {
            TTolmarMessage in;
            in.NoDecode = true;
            in.NoEncode = true;
            in.LoadFromBytes(raw);
            in.RecievedTime = TDateTime::now();
            EXPECT_GT(store->PutMailToDB(in), 0);
        }
        TMultiParser parser;
        parser.Execute();
        return takeOutbox(*dm->DB);
    }

    // The price lists a side holds for the pharmacy: "list:code:client" and
    // "price:list:value", ordered by id.
    static QString lists(kw::fb::Database &db)
    {
        return text(
                   db, QStringLiteral(
                           "select (select list(x, ' ') from (select id || ':' || coalesce(code, '') || ':' || "
                           "coalesce(id_client, '-') x from prices_header where id_client is null or id_client = "
                           "1002 order by id)) || ' / ' || (select list(x, ' ') from (select p.id || ':' || "
                           "p.id_prices_header || ':' || cast(p.price as numeric(18,2)) x from prices p join "
                           "prices_header h on h.id = p.id_prices_header where h.id_client is null or h.id_client = "
                           "1002 order by p.id)) from rdb$database"));
    }

    qint64 maxSID(kw::fb::Database &db)
    {
        return apptest::value(db, QStringLiteral("select gen_id(gen_super, 0) from rdb$database")).toInt64();
    }

    // The wholesaler's next price package for the pharmacy, in its outbox.
    QList<QByteArray> nextPricePackage(const QString &path)
    {
        openDM(path, stWHS);
        QStringList errors;
        EXPECT_EQ(GeneratePackageForSubscriber(false, &errors, sttSended, 1002, 0), pprSuccess)
            << errors.join('\n').toStdString();
        return takeOutbox(*dm->DB);
    }

    std::unique_ptr<kw::test::TestDatabase> south;
    QString pharmacy;
    TdmTolmarMail *store = nullptr;
    TSubscriberTypes savedRole = stNONE;
};

TEST_P(PriceListUpgradeTest, APharmacyTakesItsWholesalersPriceListsWholeAfterTheUpgrade)
{
    const int release = std::get<0>(GetParam());
    const Route route = std::get<1>(GetParam());
    const QString north = base->path();

    // The wholesaler's lists: two for everybody and one for this pharmacy alone.
    for (const char *sql : {
             "insert into prices_header (id, code, can_use) values (900011, 'Север-1', 1)",
             "insert into prices_header (id, code, can_use) values (900013, 'Север-2', 1)",
             "insert into prices_header (id, code, can_use, id_client) values (900014, 'Север-3', 1, 1002)",
             "insert into prices (id, id_prices_header, price) values (900111, 900011, 1.11)",
             "insert into prices (id, id_prices_header, price) values (900112, 900011, 2.22)",
             "insert into prices (id, id_prices_header, price) values (900113, 900013, 3.33)",
             "insert into prices (id, id_prices_header, price) values (900114, 900014, 4.44)",
         })
        exec(*other, QString::fromUtf8(sql));

    // The pharmacy of that release, as it stood after taking those lists.
    {
        kw::fb::Database db;
        db.setDatabaseName(pharmacy);
        db.setUserName(DefaultTechnicalUserName());
        db.setRestoreWait(-1);
        kw::fb::createSchemaDatabase(db, kw::test::earlierSchema(tmp, QStringLiteral("schema-29"), 29));
    }
    qint64 sent = maxSID(*other);
    {
        auto db = connectPharmacy();
        exec(*db, QStringLiteral("update db_vars set my_id = 1002"));
        book(*db);
        exec(*db, QStringLiteral("insert into db_user (name, pass, user_level, isenabled) values (?, ?, 0, 1)"),
             {kAdministrator, HashUserPassword(kPassword)});
        for (const char *sql : {
                 "insert into prices_header (id, code, can_use) values (900011, 'Север-1', 1)",
                 "insert into prices_header (id, code, can_use) values (900013, 'Север-2', 1)",
                 "insert into prices_header (id, code, can_use, id_client) values (900014, 'Север-3', 1, 1002)",
                 "insert into prices (id, id_prices_header, price) values (900111, 900011, 1.11)",
                 "insert into prices (id, id_prices_header, price) values (900112, 900011, 2.22)",
                 "insert into prices (id, id_prices_header, price) values (900113, 900013, 3.33)",
                 "insert into prices (id, id_prices_header, price) values (900114, 900014, 4.44)",
             })
            exec(*db, QString::fromUtf8(sql));
        exec(*db, QStringLiteral("execute procedure save_package_sync_time ('WR', 1001, 1, ?, current_timestamp)"),
             {sent});
    }
    for (int type : {0, 1})
        exec(*other, QStringLiteral("execute procedure save_package_sync_time ('WR', 1002, ?, ?, current_timestamp)"),
             {type, sent});
    ASSERT_EQ(lists(*connectPharmacy()), lists(*other));

    if (release == 30) {
        // The first release of the marks, then the wholesaler's changes, which that
        // pharmacy refused and acknowledged.
        QProcess tool;
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(kw::test::binaryDir() + QStringLiteral("/bin/kwdbtool"),
                   {QStringLiteral("ensure"), QStringLiteral("--database"), pharmacy, QStringLiteral("--schema"),
                    kw::test::earlierSchema(tmp, QStringLiteral("schema-30"), 30)});
        ASSERT_TRUE(tool.waitForFinished(180000));
        ASSERT_EQ(tool.exitCode(), 0) << tool.readAll().toStdString();
        EXPECT_EQ(apptest::value(*connectPharmacy(), QStringLiteral("select count(*) from prices_header_org")).toInt(),
                  0);
        for (const char *sql : {
                 "update prices set price = 9.99 where id = 900111",
                 "delete from prices where id = 900112",
                 "insert into prices (id, id_prices_header, price) values (900115, 900011, 5.55)",
                 "update prices_header set code = 'Север-2а' where id = 900013",
                 "insert into prices (id, id_prices_header, price) values (900116, 900014, 6.66)",
             })
            exec(*other, QString::fromUtf8(sql));
        sent = maxSID(*other);
        for (int type : {0, 1})
            exec(*other,
                 QStringLiteral("execute procedure save_package_sync_time ('WR', 1002, ?, ?, current_timestamp)"),
                 {type, sent});
        exec(*connectPharmacy(),
             QStringLiteral("execute procedure save_package_sync_time ('WR', 1001, 1, ?, current_timestamp)"), {sent});
        ASSERT_NE(lists(*connectPharmacy()), lists(*other));
    }

    // The upgrade.
    QProcess upgrade;
    upgrade.setProcessChannelMode(QProcess::MergedChannels);
    if (route == Route::Tool) {
        upgrade.start(kw::test::binaryDir() + QStringLiteral("/bin/kwdbtool"),
                      {QStringLiteral("ensure"), QStringLiteral("--database"), pharmacy});
    } else {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        upgrade.setProcessEnvironment(env);
        upgrade.start(kw::test::binaryDir() + QStringLiteral("/bin/kavit-whs"),
                      {QStringLiteral("-DATABASE"), pharmacy, QStringLiteral("-USER"), kAdministrator,
                       QStringLiteral("-PASSWORD"), kPassword, QStringLiteral("-SCRIPT"),
                       tmp.write(QStringLiteral("ok.pas"), "begin\nend.\n"), QStringLiteral("-EXIT")});
    }
    ASSERT_TRUE(upgrade.waitForFinished(180000));
    const QString output = QString::fromUtf8(upgrade.readAll());
    ASSERT_EQ(upgrade.exitCode(), 0) << output.toStdString();
    // The change of hands is in the output (the tool's, the program's start-up log) too.
    EXPECT_TRUE(output.contains(QStringLiteral("Прайс-листы, полученные до обновления базы данных, принадлежат "
                                               "поставщику Склад «Север» (1001), который их прислал: 900011 "
                                               "«Север-1», 900013 «Север-2», 900014 «Север-3».")))
        << output.toStdString();
    {
        auto db = connectPharmacy();
        EXPECT_EQ(kw::fb::schemaVersion(*db),
                  kw::fb::schemaScripts(kw::test::sourceDir() + QStringLiteral("/db/schema")).last().number);
        // Every list it received is its wholesaler's, and the user is told.
        EXPECT_EQ(text(*db, QStringLiteral("select list(id || ':' || id_org, ' ') from (select * from "
                                           "prices_header_org order by id)")),
                  QStringLiteral("900011:1001 900013:1001 900014:1001"));
        EXPECT_TRUE(text(*db, QStringLiteral("select first 1 msg from notify_logs where subject = 'Издатели "
                                             "прайс-листов'"))
                        .contains(QStringLiteral("Склад «Север» (1001)")));
    }

    // The pharmacy works its inbox: the one that refused changes asks for the price
    // lists again, the wholesaler answers, and the pharmacy takes the answer.
    QList<QByteArray> posts = deliver(pharmacy, stRTL, {});
    if (release == 30) {
        ASSERT_EQ(posts.size(), 1);
        posts = deliver(north, stWHS, posts);
        ASSERT_FALSE(posts.isEmpty());
        posts = deliver(pharmacy, stRTL, posts);
        deliver(north, stWHS, posts);
        auto db = connectPharmacy();
        EXPECT_EQ(lists(*db), lists(*other));
        EXPECT_EQ(apptest::value(*db, QStringLiteral("select count(*) from sync where held_sid is not null or resend_sid "
                                                     "is not null"))
                      .toInt(),
                  0);
    } else {
        EXPECT_TRUE(posts.isEmpty());
    }

    // The wholesaler's next price package is taken whole.
    for (const char *sql : {
             "update prices set price = 3.50 where id = 900113",
             "update prices set price = 4.50 where id = 900114",
             "insert into prices (id, id_prices_header, price) values (900117, 900011, 7.77)",
             "update prices_header set code = 'Север-1а' where id = 900011",
         })
        exec(*other, QString::fromUtf8(sql));
    const qint64 lastMessage =
        apptest::value(*connectPharmacy(), QStringLiteral("select coalesce(max(id), 0) from mail_messages")).toInt64();
    posts = nextPricePackage(north);
    ASSERT_EQ(posts.size(), 1);
    deliver(north, stWHS, deliver(pharmacy, stRTL, posts));
    {
        auto db = connectPharmacy();
        EXPECT_EQ(lists(*db), lists(*other));
        EXPECT_EQ(apptest::value(*db, QStringLiteral("select count(*) from notify_logs where notify_log_type = 1 and "
                                                     "id_mail_messages > ?"),
                                 {lastMessage})
                      .toInt(),
                  0)
            << text(*db, QStringLiteral("select list(msg, ' | ') from notify_logs where notify_log_type = 1"))
                   .toStdString();
    }

    // The other wholesaler, whose database shares the ids, cannot change them.
    {
        auto db = south->connect();
        for (const char *sql : {
                 "insert into prices_header (id, code, can_use) values (900011, 'ПОДМЕНА', 1)",
                 "insert into prices_header (id, code, can_use) values (900013, 'ПОДМЕНА-2', 1)",
                 "insert into prices (id, id_prices_header, price) values (900111, 900011, 0.01)",
                 "insert into prices (id, id_prices_header, price) values (900118, 900013, 0.02)",
                 "insert into prices_header (id, code, can_use) values (900051, 'Юг-1', 1)",
                 "insert into prices (id, id_prices_header, price) values (900151, 900051, 0.50)",
             })
            exec(*db, QString::fromUtf8(sql));
    }
    const QString northLists = lists(*other);
    posts = nextPricePackage(south->path());
    ASSERT_EQ(posts.size(), 1);
    deliver(pharmacy, stRTL, posts);
    auto db = connectPharmacy();
    const qsizetype rows = northLists.indexOf(QStringLiteral(" / "));
    EXPECT_EQ(lists(*db), QString(northLists.left(rows) + QStringLiteral(" 900051:Юг-1:-") + northLists.mid(rows) +
                                  QStringLiteral(" 900151:900051:0.50")));
    EXPECT_TRUE(text(*db, QStringLiteral("select first 1 msg from notify_logs where notify_log_type = 1 and msg "
                                         "containing 'Склад «Юг» (1005)'"))
                    .contains(QStringLiteral("PRICES_HEADER (Списки прайс-листов) - 2 записи, id: 900011, 900013\r\n"
                                             "PRICES (Строки прайс-листа) - 2 записи, id: 900111, 900118")));
}

INSTANTIATE_TEST_SUITE_P(Releases, PriceListUpgradeTest,
                         ::testing::Combine(::testing::Values(29, 30), ::testing::Values(Route::Tool, Route::Program)),
                         paramName);
