// Packages for every partner of the wholesaler: who gets one, what stops a run, how
// the outcome is shown to the user or kept as a notification, and the wiring of the
// main window's command and the package robot.

#include "PackageTestSupport.h"
#include "support/QStringPrint.h"

#include "app/FrameCommandsUnit.h"
#include "core/kwShowHintUnit.h"
#include "mail/CreatePacketsUnit.h"
#include "mail/TolmarMailDatamoduleUnit.h"
#include "mail/TolmarMailPackage.h"
#include "mail/TolmarMessage.h"

using apptest::exec;
using kw::Variant;

namespace {

// Takes the alerts in stack order and skips null or hidden ones. Header and text are joined with
// '|', so an alert without a header yields "|text", and a test can tell where the header ends.
QStringList alertTexts()
{
    QStringList out;
    for (int i = 0; i < AlertStack().Count(); ++i)
        if (TDesktopAlert *a = AlertStack().Item(i); a && a->isVisible())
            out << a->HeaderText() + u'|' + a->MessageText();
    return out;
}

// Fixture for all the tests below. Rows are seeded through the separate connection `other` before
// connectDM() runs, and the tests then read results back through `other`, so they see what reached
// the database rather than the data module's own state.
class CreatePacketsTest : public apptest::DMTest
{
protected:
    void SetUp() override
    {
        DMTest::SetUp();
        // The role is a global, so the old value is kept here and put back in TearDown; otherwise
        // the wholesaler role would leak into later tests.
        savedRole = AppSubscriberType;
        AppSubscriberType = stWHS;
        exec(*other, QStringLiteral("update db_vars set my_id = 1001, db_version = 3, main_address = "
                                    "'server@kavit.example'"));
        const QString insert = QStringLiteral(
            "insert into subscriber (id, name, tolmar_mail, subscriber_type, isenabled) values (?, ?, ?, ?, ?)");
        // Of these five subscribers only 1002 and 1003 should get a package: 1001 is the
        // database's own my_id, 1005 is disabled, and 1006 has type 2 like the wholesaler itself.
        // A new enabled row of type 1 would change the expected counts in nearly every test.
        exec(*other, insert, {1001, QStringLiteral("Склад Южный"), QStringLiteral("whs@example.ru"), 2, 1});
        exec(*other, insert, {1002, QStringLiteral("Аптека №5"), QStringLiteral("apteka5@example.ru"), 1, 1});
        exec(*other, insert, {1003, QStringLiteral("Аптека №7"), QStringLiteral("apteka7@example.ru"), 1, 1});
        exec(*other, insert, {1005, QStringLiteral("Закрытая аптека"), QStringLiteral("closed@example.ru"), 1, 0});
        exec(*other, insert, {1006, QStringLiteral("Другой склад"), QStringLiteral("whs2@example.ru"), 2, 1});
        exec(*other, QStringLiteral("insert into goods (id, name) values (31, 'Аспирин')"));
        exec(*other, QStringLiteral("insert into prices_header (id, can_use) values (40, 1)"));
        exec(*other, QStringLiteral("insert into prices (id, id_prices_header, id_goods, price) values (41, 40, 31, 12)"));
        connectDM();
        kw::detail::setAlertAnimationSteps(0);
        // The alert stack is shared by the whole process, so alerts left by an earlier test would
        // otherwise show up in alertTexts().
        CloseHints();
        store = EnsureTolmarMail();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use
        // `store` without checking it again.
        ASSERT_NE(store, nullptr);
    }
    void TearDown() override
    {
        CloseHints();
        AppSubscriberType = savedRole;
        DMTest::TearDown();
    }

    // (type code, first recipient) of every outbox message, oldest first.
    QStringList outbox()
    {
        QStringList out;
        // A fresh read-committed transaction for each call sees whatever has been committed up to
        // now, so outbox() can be called again after every run.
        kw::fb::Transaction tr(other.get(), {QStringLiteral("read"), QStringLiteral("read_committed")});
        kw::fb::Query q(other.get(), &tr);
        tr.start();
        q.setSQL(QStringLiteral("select msg_code, recipients from mail_messages where folder_type = 3 order by id"));
        for (q.execQuery(); !q.eof(); q.next())
            out << q.value(0).toString().trimmed() + u' ' + q.value(1).toString();
        tr.commit();
        return out;
    }

    // Gives the sync_sid stored for a package type and partner; the tests read null as "nothing
    // sent yet". A null id_org is mapped to 0, which is how the server is addressed here.
    Variant sentPoint(const QString &type, qint64 partner)
    {
        return apptest::value(*other, QStringLiteral("select sync_sid from sync where package_type = ? and "
                                                     "coalesce(id_org, 0) = ?"),
                              {type, partner});
    }

    // Gives the WX type a rule for GOODS only. Tests that skip this call expect no package for the
    // server, so their totals are one lower.
    void addServerRule()
    {
        exec(*other, QStringLiteral("insert into mail_package_sqls (id_mail_package_types, table_name, parse_order) "
                                    "select id, 'GOODS', 1 from mail_message_types where char_code = 'WX'"));
    }

    TSubscriberTypes savedRole = stWHS;
    TdmTolmarMail *store = nullptr;
};

TEST_F(CreatePacketsTest, EveryEnabledPharmacyAndTheServerGetTheirPackage)
{
    addServerRule();
    // Starts with a stale line on purpose: the list must be empty after a clean run, so the run
    // has to clear what the caller passed in.
    QStringList errors = {QStringLiteral("старая строка")};
    QList<int> progress;
    const int made = GenerateDataForSubscribers(false, &errors, sttSended, 0, [&](int v) { progress << v; });
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_EQ(made, 3);
    QStringList got = outbox();
    // Sorted because the order in which partners are served is not part of this check.
    got.sort();
    EXPECT_EQ(got, (QStringList{QStringLiteral("WR Аптека №5 <apteka5@example.ru>"),
                                QStringLiteral("WR Аптека №7 <apteka7@example.ru>"),
                                QStringLiteral("WX Kavit Server <server@kavit.example>")}));
    EXPECT_EQ(progress.last(), 100);
    EXPECT_FALSE(sentPoint(QStringLiteral("WR"), 1002).isNull());
    EXPECT_FALSE(sentPoint(QStringLiteral("WX"), 0).isNull());
    EXPECT_TRUE(sentPoint(QStringLiteral("WR"), 1005).isNull());

    // Nothing new: nothing more is posted.
    EXPECT_EQ(GenerateDataForSubscribers(false, &errors, sttSended, 0), 0);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    EXPECT_EQ(outbox().size(), 3);

    // A change reaches every pharmacy, and the server through its own rule.
    exec(*other, QStringLiteral("update prices set price = 13 where id = 41"));
    // The server's rule covers GOODS alone, so a price change makes 2 packages, for 1002 and 1003,
    // while the goods change below makes 3.
    EXPECT_EQ(GenerateDataForSubscribers(false, &errors, sttSended, 0), 2);
    exec(*other, QStringLiteral("update goods set name = 'Аспирин УПСА' where id = 31"));
    EXPECT_EQ(GenerateDataForSubscribers(false, &errors, sttSended, 0), 3);
}

TEST_F(CreatePacketsTest, UserSeesWhetherPackagesWereMade)
{
    // Must come before the command and the hook are used, since this call is what connects both to
    // package generation.
    InstallPackageGeneration();
    ASSERT_TRUE(RunFrameCommand(QStringLiteral("ActionExportPacketToAll")));
    EXPECT_EQ(alertTexts(), QStringList{QStringLiteral("|Пакеты обновлений созданы и сохранены в исходящей почте.")});
    EXPECT_EQ(outbox().size(), 2);

    // Clears the first alert so that the next comparison sees only the text of the second run.
    CloseHints();
    GenerateDataToAll(true);
    EXPECT_EQ(alertTexts(), QStringList{QStringLiteral("|Новых данных нет. Все обновления уже были отправлены.")});
    EXPECT_EQ(outbox().size(), 2);

    // The robot's way in posts the same packages and reports through the list.
    exec(*other, QStringLiteral("update prices set price = 14 where id = 41"));
    ASSERT_TRUE(bool(TDMHooks::GenerateDataForSubscribers));
    QStringList errors;
    EXPECT_EQ(TDMHooks::GenerateDataForSubscribers(errors, {}), 2);
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(CreatePacketsTest, PharmacyWithoutAddressStopsTheRunAndKeepsItsPoint)
{
    exec(*other, QStringLiteral("update subscriber set tolmar_mail = null where id = 1002"));
    QStringList errors;
    // The count is not checked here; what matters is the error text and that neither the points
    // nor the outbox changed.
    GenerateDataForSubscribers(false, &errors, sttSended, 0);
    EXPECT_EQ(errors, QStringList{QStringLiteral("Ошибка при сохранении пакетов с данными: Для отправки пакета через "
                                                 "почту обязательно необходимо заполнить поле \"Кому\"!")});
    // The point must stay unset after a failed post: were it moved, the next run would take this
    // data as already sent and the pharmacy would never get it.
    EXPECT_TRUE(sentPoint(QStringLiteral("WR"), 1002).isNull());
    // The subscribers after it in the list get nothing in this run.
    EXPECT_TRUE(sentPoint(QStringLiteral("WR"), 1003).isNull());
    EXPECT_TRUE(outbox().isEmpty());

    // Unattended: one error notification, no window.
    GenerateDataToAll(false);
    EXPECT_TRUE(alertTexts().isEmpty());
    // The stored text is the notification's own prefix followed by the error line from the list,
    // matched in full. The direct call above does not count, as it only fills the list.
    EXPECT_EQ(count(QStringLiteral("select count(*) from notify_logs where notify_log_type = 1 and msg = ?"),
                    {QStringLiteral("Ошибки при генерации пакетов с данными: Ошибка при сохранении пакетов с данными: "
                                    "Для отправки пакета через почту обязательно необходимо заполнить поле "
                                    "\"Кому\"!")}),
              1);

    // Once the address is known the whole range goes out.
    exec(*other, QStringLiteral("update subscriber set tolmar_mail = 'apteka5@example.ru' where id = 1002"));
    // `errors` still holds the failure from the first call, so the check below also proves that a
    // good run empties it. The 2 packages are for 1002 and 1003.
    EXPECT_EQ(GenerateDataForSubscribers(false, &errors, sttSended, 0), 2);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

TEST_F(CreatePacketsTest, GenerationErrorIsNamedAfterTheSubscriberAndShown)
{
    // The condition names a column that does not exist, so the rule can be stored but fails when
    // its query is executed.
    exec(*other, QStringLiteral("insert into mail_package_sqls (id_mail_package_types, table_name, sql_text) "
                                "select id, 'PRICES', 'select * from prices where nonsense' from mail_message_types "
                                "where char_code = 'WR'"));
    QStringList errors;
    EXPECT_EQ(GenerateDataForSubscribers(false, &errors, sttSended, 0), 0);
    // The broken rule belongs to the WR type and would fail for 1003 too; a single error shows
    // that the run ends at the first subscriber that fails.
    ASSERT_EQ(errors.size(), 1);
    // Only the start and the end are compared, because the part between them is the database's own
    // error text.
    EXPECT_TRUE(errors[0].startsWith(QStringLiteral("Операция по Аптека №5 не удалась.\rОшибка: "))) << errors[0].toStdString();
    EXPECT_TRUE(errors[0].endsWith(QStringLiteral("\rТаблица/процедура : PRICES\r SQL : select * from prices where "
                                                  "nonsense")))
        << errors[0].toStdString();
    EXPECT_TRUE(outbox().isEmpty());

    // The broken rule is still in place, so the interactive run fails the same way. Here the alert
    // does have a header, which is the part before '|'.
    GenerateDataToAll(true);
    const QStringList alerts = alertTexts();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts[0].startsWith(QStringLiteral("В ходе выполнения появились ошибки: |Операция по Аптека №5")))
        << alerts[0].toStdString();
}

TEST_F(CreatePacketsTest, RefusalsAndRequests)
{
    QStringList errors;
    // 1001 equals my_id from SetUp, so the sender would be its own recipient.
    EXPECT_EQ(GeneratePackageForSubscriber(false, &errors, sttSended, 1001, 0), pprError);
    EXPECT_EQ(errors, QStringList{QStringLiteral("Ошибка: Нельзя послать пакет самому себе")});
    EXPECT_TRUE(outbox().isEmpty());

    // A request to the server from the confirmed point of its data, posted without rows.
    dm->SavePackageSyncTime(QStringLiteral("XW"), sttConfirmed, TDateTime(45000.0), 77, 0);
    errors.clear();
    // pprEmpty does not mean that nothing was posted: it reports a package without rows, and the
    // XWR message still lands in the outbox.
    EXPECT_EQ(GeneratePackageForSubscriber(true, &errors, sttConfirmed, 0, 0), pprEmpty);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    ASSERT_EQ(outbox(), QStringList{QStringLiteral("XWR Kavit Server <server@kavit.example>")});
    TTolmarMessage m;
    // The newest message is the request just posted, so its id is the highest one.
    const Variant id = apptest::value(*other, QStringLiteral("select max(id) from mail_messages"));
    ASSERT_TRUE(store->GetMessageById(int(id.toInt64()), m));
    TTolmarMailPackage request;
    request.LoadFromMessage(m);
    // Both ends are 77, since a request only names the point reached and covers no range of
    // changes.
    EXPECT_EQ(request.LastSID(), 77);
    EXPECT_EQ(request.CurrentSID(), 77);

    // A data package for one subscriber written to a file, from a given point.
    const QString file = tmp.file(QStringLiteral("export/wr.zip"));
    // Starting from 0 takes in the seeded price row, so PRICES must be in the file.
    EXPECT_EQ(GeneratePackageForSubscriber(false, &errors, sttCustom, 1002, 0, file), pprSuccess);
    TTolmarMailPackage fromFile;
    fromFile.LoadFromFile(file);
    EXPECT_EQ(fromFile.PackageType(), QStringLiteral("WR"));
    EXPECT_NE(fromFile.FindTable(QStringLiteral("PRICES")), nullptr);
    // Writing to a file moves the sent point just as posting does: it now equals the package's
    // upper end, so a later ordinary run would start from there.
    EXPECT_EQ(sentPoint(QStringLiteral("WR"), 1002).toInt64(), fromFile.CurrentSID());
}

} // namespace
