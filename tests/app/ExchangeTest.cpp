// Exchange helpers of the data module on fixture rows.
#include "DMTestSupport.h"

#include "core/kwShowHintUnit.h"

using namespace apptest;
using kw::Variant;

// Every test starts from the same three subscribers: 10 is this program's own, 5000000001 is
// another pharmacy, and 0 is a decoy. The rows are committed before any test calls connectDM.
class ExchangeTest : public DMTest
{
protected:
    void SetUp() override
    {
        DMTest::SetUp();
        // The stray spaces and mixed case are deliberate: the address has to be returned as
        // stored, yet still be found by a trimmed, lower-case one.
        exec(*other, "update db_vars set my_id = 10, main_address = '  Server@Kavit.RU '");
        exec(*other, "insert into org (id, name) values (10, 'Своя аптека')");
        exec(*other, "insert into subscriber (id, name, isenabled, tolmar_mail, regdt, subscriber_type, "
                     "notconvertoem, oldattachmentformat) values (10, 'Мы', 1, 'we@kavit.ru', '2020-05-01', 2, 0, 0)");
        // The id does not fit in 32 bits, so a narrowing anywhere on its way would turn it into
        // 705032705 and fail the checks.
        exec(*other, "insert into subscriber (id, name, isenabled, tolmar_mail, subscriber_type, notconvertoem, "
                     "oldattachmentformat) values (5000000001, 'Аптека 1', 0, 'Apt1@Kavit.ru ', 1, 1, 1)");
        // A lookup of id 0 has to answer with the server and not with this row.
        exec(*other, "insert into subscriber (id, name, tolmar_mail, subscriber_type) values (0, 'Ложный', 'x@y', 3)");
    }
};

TEST_F(ExchangeTest, FindSubscriberByIdAndAddress)
{
    TDM &d = connectDM();
    EXPECT_EQ(d.MyID(), 10);
    EXPECT_EQ(d.MyName(), "Мы");

    // Only the address comes from the database, from db_vars.main_address; the name, type code and
    // date expected below appear in no fixture row.
    const TSubscriberProperties server = d.FindSubscriber(qint64(0));
    EXPECT_EQ(server.ID, 0);
    EXPECT_EQ(server.Name, "Kavit Server");
    EXPECT_EQ(server.tolmar_mail, "  Server@Kavit.RU ");
    EXPECT_EQ(server.TypeCode, "X");
    EXPECT_TRUE(server.ConvertOEM);
    EXPECT_EQ(server.regdt, TDateTime::encodeDate(2005, 1, 1));

    const TSubscriberProperties big = d.FindSubscriber(qint64(5000000001));
    EXPECT_EQ(big.ID, 5000000001);
    EXPECT_EQ(big.Name, "Аптека 1");
    EXPECT_FALSE(big.Enabled);
    EXPECT_EQ(big.SubscriberType, stRTL);
    EXPECT_EQ(big.TypeCode, "R");
    // The column is the negative of the property: notconvertoem 1 gives ConvertOEM false, and 0
    // gives true, as for subscriber 10 below.
    EXPECT_FALSE(big.ConvertOEM);
    EXPECT_TRUE(big.OldAttachmentFormat);

    const TSubscriberProperties me = d.FindSubscriber(qint64(10));
    EXPECT_EQ(me.TypeCode, "W");
    EXPECT_TRUE(me.ConvertOEM);
    EXPECT_EQ(me.regdt, TDateTime::encodeDate(2020, 5, 1));
    // An unknown id is reported as -1, since 0 already means the server.
    EXPECT_EQ(d.FindSubscriber(qint64(999)).ID, -1);

    // Spaces around the address and letter case are ignored on both sides, for the server as well
    // as for subscribers. An empty or blank address matches nobody.
    struct Case
    {
        const char *address;
        qint64 id;
    } cases[] = {{"server@kavit.ru", 0}, {" SERVER@KAVIT.RU", 0}, {"apt1@kavit.ru", 5000000001},
                 {"  APT1@KAVIT.RU  ", 5000000001}, {"", -1}, {"   ", -1}, {"nobody@kavit.ru", -1}};
    for (const Case &c : cases)
        EXPECT_EQ(d.FindSubscriber(QString::fromUtf8(c.address)).ID, c.id) << c.address;
    EXPECT_EQ(AppSubscriberTypeCode(), "W");
    EXPECT_EQ(SubscriberTypeCode(stMGREM), "H");
}

TEST_F(ExchangeTest, OptionalSubscriberColumns)
{
    // Dropped before the module connects, so it never sees these columns. Without them ConvertOEM
    // defaults to true, OldAttachmentFormat to false, and the name is taken from org.
    exec(*other, "alter table subscriber drop notconvertoem, drop oldattachmentformat, drop name");
    exec(*other, "update db_vars set main_address = null");
    TDM &d = connectDM();
    const TSubscriberProperties me = d.FindSubscriber(qint64(10));
    EXPECT_TRUE(me.ConvertOEM);
    EXPECT_FALSE(me.OldAttachmentFormat);
    EXPECT_EQ(me.Name, "Своя аптека");
    // The fixture has no org row for this id, so there is no name to fall back on.
    EXPECT_EQ(d.FindSubscriber(qint64(5000000001)).Name, "");
    EXPECT_EQ(d.FindSubscriber(qint64(0)).tolmar_mail, "ОШИБКА");
}

TEST_F(ExchangeTest, PackageAndTradeSyncPoints)
{
    TDM &d = connectDM();
    const TDateTime t1 = TDateTime::encodeDate(2024, 1, 2) + TDateTime::encodeTime(10, 0, 0);
    const TDateTime t2 = TDateTime::encodeDate(2024, 1, 3);
    EXPECT_EQ(d.GetPackageSyncTime("P", sttSended, 0), 0);
    d.SavePackageSyncTime("P", sttSended, t1, 6000000000LL, 0);
    d.SavePackageSyncTime("P", sttConfirmed, t2, 5000000000LL, 0);
    d.SavePackageSyncTime("P", sttCustom, t2, 77, 5000000001);
    // Two saves for organisation 0 share one row, stored with a null id_org; the third save has a
    // row of its own.
    EXPECT_EQ(count("select count(*) from sync where id_org is null"), 1);
    EXPECT_EQ(d.GetPackageSyncTime("P", sttSended, 0), 6000000000LL);
    EXPECT_EQ(d.GetPackageSyncTime("P", sttConfirmed, 0), 5000000000LL);
    // Confirmed and custom share one value: organisation 0 saved only confirmed and reads it back
    // as custom, while 5000000001 saved 77 as custom and reads it back as confirmed. The sent
    // value is separate and stays 0 there.
    EXPECT_EQ(d.GetPackageSyncTime("P", sttCustom, 0), 5000000000LL);
    EXPECT_EQ(d.GetPackageSyncTimeAsDateTime("P", sttSended, 0), t1);
    EXPECT_EQ(d.GetPackageSyncTime("P", sttConfirmed, 5000000001), 77);
    EXPECT_EQ(d.GetPackageSyncTime("P", sttSended, 5000000001), 0);
    EXPECT_EQ(d.GetPackageSyncTime("Q", sttSended, 0), 0);
    // The saves use their own transaction and leave trWrite alone.
    d.ExecSQL("insert into org (id, name) values (1, 'pending')", {}, 1);
    d.SavePackageSyncTime("P", sttSended, t2, 1, 0);
    EXPECT_TRUE(d.trWrite->active());
    // The other connection does not see the pending row, so the save has not committed trWrite
    // along with its own transaction.
    EXPECT_EQ(count("select count(*) from org where id = 1"), 0);
    d.trWrite->rollback();

    // A table never saved gives a default TDateTime; a second save replaces the first.
    EXPECT_EQ(d.GetSRVTableSyncTime("goods"), TDateTime());
    d.SaveSRVTableSyncTime("goods", t1);
    d.SaveSRVTableSyncTime("goods", t2);
    EXPECT_EQ(d.GetSRVTableSyncTime("goods"), t2);

    d.ClearOrg(5000000001);
    EXPECT_EQ(count("select count(*) from sync where id_org = 5000000001"), 0);
    // Stops the test before an empty stack would be indexed with -1.
    ASSERT_GT(AlertStack().Count(), 0);
    EXPECT_EQ(AlertStack().Item(AlertStack().Count() - 1)->MessageText(), "Операция завершена!");
}

TEST_F(ExchangeTest, ChangeNumbersPerDay)
{
    // Moves the generator on by 500 before connecting, because the after-connect step records its
    // current value.
    exec(*other, "execute block as declare i bigint; begin i = gen_id(gen_super, 500); end");
    // Must be set before connectDM: with today fixed at 10 June, the recorded day is 9 June.
    TDM::Today = [] { return TDateTime::encodeDate(2024, 6, 10); };
    TDM &d = connectDM();  // the after-connect step records yesterday
    d.SaveDaySID();
    // The explicit call repeats what connecting did and must not add a second row for the same
    // day.
    EXPECT_EQ(count("select count(*) from sid_date"), 1);
    // A gen_id step of 0 reads the generator without advancing it.
    EXPECT_EQ(count("select sid from sid_date where sdate = '2024-06-09'"),
              count("select gen_id(gen_super, 0) from rdb$database"));
    exec(*other, "insert into sid_date (sdate, sid) values ('2024-06-01', 100)");
    exec(*other, "insert into sid_date (sdate, sid) values ('2024-06-05', 300)");
    // Recorded days are now 1, 5 and 9 June. For 2 June the day before is there, giving 100. For 3
    // June, 2 June is missing, so the next recorded day, 5 June, gives 300. For 20 June neither 19
    // June nor anything later exists, giving 0.
    struct Case
    {
        TDateTime date;
        qint64 sid;
    } cases[] = {
        {TDateTime::encodeDate(2024, 6, 2), 100},   // the day before is recorded
        {TDateTime::encodeDate(2024, 6, 3), 300},   // else the first later day
        {TDateTime::encodeDate(2024, 5, 1), 100},
        {TDateTime::encodeDate(2024, 6, 20), 0},    // after the last recorded day
    };
    for (const Case &c : cases)
        EXPECT_EQ(d.GetSIDForDate(c.date), c.sid) << c.date.value();
}

TEST_F(ExchangeTest, MaxChangeNumberOverEveryTableWithSID)
{
    // This name works only in quotes, whereas the unquoted t_sid is stored in upper case; the
    // query has to quote both exactly as stored.
    exec(*other, "create table \"odd name\" (sid bigint)");
    exec(*other, "create table t_sid (sid bigint)");
    exec(*other, "insert into \"odd name\" (sid) values (9000000000)");
    exec(*other, "insert into t_sid (sid) values (5)");
    TDM &d = connectDM();
    const QString sql = GetMaxSIDQuery(d.trRead);
    EXPECT_TRUE(sql.contains("from \"odd name\"")) << sql.toStdString();
    EXPECT_TRUE(sql.contains("from \"T_SID\""));
    // The starting values differ from the expected results, so an output left unset is noticed.
    qint64 maxSid = 0, genSid = -1;
    GetMaxSIDAndGenSID(d.trRead, maxSid, genSid);
    EXPECT_EQ(maxSid, 9000000000LL);
    EXPECT_EQ(genSid, count("select gen_id(gen_super, 0) from rdb$database"));
}

TEST_F(ExchangeTest, ExternalCodes)
{
    TDM &d = connectDM();
    d.SaveExternalCode("Ext-1", 5000000001.0);
    // Ids are passed as doubles; the .4 is lost and this code lands on the same id as the first.
    d.SaveExternalCode("ext-2", 5000000001.4);
    d.trWrite->commit();
    d.SaveExternalCode("EXT-1", 10);  // bound already: left alone
    // The lookup ignores case, and still gives the first id after the attempt to bind EXT-1 to 10.
    EXPECT_EQ(d.GetIDByExternalCode("ext-1"), 5000000001.0);
    EXPECT_EQ(d.GetIDByExternalCode("none"), 0);
    const Variant codes = d.GetExternalCodeARRByID(5000000001.0);
    ASSERT_TRUE(codes.isArray());
    QStringList list{codes.array().at(0).toString(), codes.array().at(1).toString()};
    // The order of the codes is not part of the contract, so they are sorted before comparing.
    list.sort();
    EXPECT_EQ(list, QStringList({"Ext-1", "ext-2"}));
    EXPECT_TRUE(d.GetExternalCodeARRByID(10).isNull());
    // Either of the two codes would do here.
    EXPECT_FALSE(d.GetExternalCodeByID(5000000001.0).isEmpty());
    EXPECT_EQ(d.GetExternalCodeByID(10), "");
    d.DeleteExternalCode("Ext-1", 5000000001.0);
    EXPECT_TRUE(d.trWrite->active());  // mode 1: waits for the next commit
    d.trWrite->commit();
    EXPECT_EQ(d.GetIDByExternalCode("ext-1"), 0);
}

TEST_F(ExchangeTest, OldMailGoesToTheTrashAndLeavesIt)
{
    TDM &d = connectDM();
    // Messages 1 and 2 are 20 days old, 3 is recent, and 4 has been in the trash for 10 days.
    exec(*other, "insert into mail_messages (id, folder_type, processed) values (1, 2, current_date - 20)");
    exec(*other, "insert into mail_messages (id, folder_type, sent) values (2, 4, current_date - 20)");
    exec(*other, "insert into mail_messages (id, folder_type, sent) values (3, 4, current_date - 2)");
    exec(*other, "insert into mail_messages (id, folder_type, deleted) values (4, 5, current_date - 10)");
    d.IniFile()->WriteInteger("common", "max_days_in_trash", 0);
    d.DeleteOldMailFromDB();
    // Messages 1 and 2 have just been stamped, and 4 was already.
    EXPECT_EQ(count("select count(*) from mail_messages where deleted is not null"), 3);
    EXPECT_EQ(count("select count(*) from mail_messages"), 4);  // trash kept forever
    // Mail already in the trash keeps its stamp.
    EXPECT_EQ(count("select count(*) from mail_messages where id = 4 and deleted = current_date - 10"), 1);
    // With a limit of 5 days only message 4 is removed; 1 and 2 entered the trash moments ago, so
    // three remain.
    d.IniFile()->WriteInteger("common", "max_days_in_trash", 5);
    d.DeleteOldMailFromDB();
    EXPECT_EQ(count("select count(*) from mail_messages"), 3);

    // Only the entry of type 0 counts as a processing error; the type 1 warning, though inserted
    // first, is passed over.
    exec(*other, "insert into notify_logs (id_mail_messages, notify_log_type, msg) values (3, 1, 'warn')");
    exec(*other, "insert into notify_logs (id_mail_messages, notify_log_type, msg) values (3, 0, 'разбор не удался')");
    EXPECT_EQ(d.GetMailProcessingError(3), "разбор не удался");
    EXPECT_EQ(d.GetMailProcessingError(2), "");
}
