// The main data module: after-connect steps, SQL helpers, descriptions of
// tables and procedures, notifications, the SQL log and database events.
#include "DMTestSupport.h"

#include "core/kwCryptUnit.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/fb/FbError.h"
#include "platform/widgets/Application.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

using namespace apptest;
using kw::Variant;

namespace {

// Counts the frame's events a window receives.
class EventCounter : public QWidget
{
public:
    // Raised once for each TDBConnectedEvent, so a second announcement of the same connection
    // would show up as 2.
    int connected = 0;
    // Pairs of (Incoming, Outgoing) in order of arrival, so the last entry tells what the newest
    // event carried.
    QList<QPair<bool, bool>> mail;

protected:
    // Looks at an event and then hands it to QWidget::event in either case, so counting takes
    // nothing away from the normal handling.
    bool event(QEvent *e) override
    {
        if (e->type() == TDBConnectedEvent::eventType())
            ++connected;
        else if (e->type() == TMailChangedEvent::eventType()) {
            // The type id compared just above is what makes this static_cast valid; QEvent itself
            // does not carry the two flags.
            auto *m = static_cast<TMailChangedEvent *>(e);
            mail << qMakePair(m->Incoming, m->Outgoing);
        }
        return QWidget::event(e);
    }
};

}  // namespace

class TmDBTest : public DMTest
{
};

// The after-connect steps run inside DB->open(), so seed rows, hooks, the main form and the signal
// spy must all be in place before that call. What the steps did is then read back from the tables,
// the session context and the counters.
TEST_F(TmDBTest, AfterConnectStepsRunInOrder)
{
    exec(*other, "delete from mail_message_types");
    // B goes in before A on purpose: the lists expected below start with A, so they cannot simply
    // follow the order of insertion.
    exec(*other, "insert into mail_message_types (char_code, short_name, general_type) values ('B', 'Прайс', 'P')");
    exec(*other, "insert into mail_message_types (char_code, short_name, general_type) values ('A', 'Заявка', 'Q')");
    exec(*other, "insert into ini (fsection, ident, part, fvalue) values ('TolmarMail', 'SMTPPassword', 1, 'Plain1')");
    // Three mail rows go in, one of them already marked deleted. After connecting, two rows are
    // left and one of those has a deleted date.
    exec(*other, "insert into mail_messages (folder_type, processed) values (2, current_date - 30)");
    exec(*other, "insert into mail_messages (folder_type, processed) values (2, current_date - 1)");
    exec(*other, "insert into mail_messages (folder_type, deleted) values (5, current_date - 40)");
    TDMHooks::UserDBID = [] { return qint64(42); };
    int notifies = 0;
    TDMHooks::ShowLastNotify = [&notifies](int) { ++notifies; };
    EventCounter main;
    // The main form is a local widget, so the pointer is cleared again right after open(); left
    // set, it would dangle once the test returns.
    kw::widgets::setMainForm(&main);

    dm = std::make_unique<TDM>();
    QSignalSpy connected(dm.get(), &TDM::dbConnected);
    base->configure(*dm->DB);
    dm->DB->open();
    kw::widgets::setMainForm(nullptr);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();

    EXPECT_TRUE(dm->trRead->active());
    // USER_SESSION variables belong to one attachment in Firebird, so this has to be asked through
    // dm itself; the second attachment would not see the 42 supplied by the UserDBID hook.
    EXPECT_EQ(dm->QueryValue("select rdb$get_context('USER_SESSION', 'ID_DB_USER') from rdb$database").toString(), "42");
    EXPECT_EQ(count("select count(*) from sid_date where sdate = current_date - 1"), 1);
    // The row stored as ident SMTPPassword, part 1, must be gone in any letter case. Its value now
    // lives under the joined key SMTPPassword1 in encrypted form and decrypts to the seeded text.
    EXPECT_EQ(count("select count(*) from ini where upper(ident) = 'SMTPPASSWORD'"), 0);
    EXPECT_EQ(DecryptString(dm->IniFile()->ReadString("TolmarMail", "SMTPPassword1", ""), MailPasswordKey()), "Plain1");
    EXPECT_EQ(count("select count(*) from mail_messages where deleted is not null"), 1);
    EXPECT_EQ(count("select count(*) from mail_messages"), 2);
    EXPECT_EQ(dm->TypesList(), QStringList({"A=Заявка", "B=Прайс"}));
    EXPECT_EQ(dm->GenTypesList(), QStringList({"A=Q", "B=P"}));
    EXPECT_TRUE(dm->HasLockers);
    EXPECT_TRUE(dm->EventAlerter->registered());
    EXPECT_EQ(notifies, 1);
    EXPECT_EQ(main.connected, 1);
    EXPECT_EQ(connected.count(), 1);
}

// Dropping a table that a step needs makes that step fail. The failure reaches the user as one
// message, the connection stays open, and the work that would follow does not happen: dbConnected
// is not emitted and the type list stays empty.
TEST_F(TmDBTest, AfterConnectErrorIsShownAndTheConnectionStays)
{
    exec(*other, "drop table sid_date");
    dm = std::make_unique<TDM>();
    QSignalSpy connected(dm.get(), &TDM::dbConnected);
    base->configure(*dm->DB);
    dm->DB->open();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains("SID_DATE", Qt::CaseInsensitive)) << errors[0].toStdString();
    EXPECT_TRUE(dm->DB->connected());
    EXPECT_EQ(connected.count(), 0);
    EXPECT_TRUE(dm->TypesList().isEmpty());
}

// Rows are counted from outside, so a row appears only after trWrite has committed. The totals run
// 0, 0, 3, 4, 5, 5: rows 1 and 2 wait for the commit made with row 3, row 4 commits alone, row 5
// is committed by a failing call, and row 6 is rolled back.
TEST_F(TmDBTest, ExecSQLCommitModesAsAnotherAttachmentSeesThem)
{
    TDM &d = connectDM();
    const QString insert = "insert into org (id, name) values (:id, :name)";
    auto orgs = [this] { return count("select count(*) from org"); };

    d.ExecSQL(insert, {1, "one"}, 1);
    EXPECT_TRUE(d.trWrite->active());
    EXPECT_EQ(orgs(), 0);
    // Mode 2 inside a transaction someone else started leaves it open.
    d.ExecSQL(insert, {2, "two", "surplus", 99}, 2);
    // The call passed four values for two parameters; the two extra ones raised no error, and the
    // row waits in the open transaction beside row 1.
    EXPECT_EQ(orgs(), 0);
    // Mode 0 commits the earlier work too.
    d.ExecSQL(insert, {3, "three"}, 0);
    EXPECT_FALSE(d.trWrite->active());
    EXPECT_EQ(orgs(), 3);
    // Mode 2 commits what it started itself.
    d.ExecSQL(insert, {4, "four"}, 2);
    EXPECT_FALSE(d.trWrite->active());
    EXPECT_EQ(orgs(), 4);
    // A failing statement in mode 0 still commits what trWrite held, then raises.
    d.ExecSQL(insert, {5, "five"}, 1);
    // Id 1 was committed earlier, so this insert fails, yet row 5 still reaches the table and the
    // total becomes 5.
    EXPECT_THROW(d.ExecSQL(insert, {1, "duplicate"}, 0), kw::fb::FbError);
    EXPECT_FALSE(d.trWrite->active());
    EXPECT_EQ(orgs(), 5);
    // A failing statement in mode 1 leaves the transaction open.
    d.ExecSQL(insert, {6, "six"}, 1);
    EXPECT_THROW(d.ExecSQL(insert, {1, "duplicate"}, 1), kw::fb::FbError);
    EXPECT_TRUE(d.trWrite->active());
    // Throws away row 6 and ends the transaction. Without it, the mode 0 insert below would commit
    // row 6 too.
    d.trWrite->rollback();
    EXPECT_EQ(orgs(), 5);
    // Missing values leave parameters unset (Null).
    d.ExecSQL(insert, {7}, 0);
    // One value was passed for two parameters: 7 went to id, and name was left without a value.
    EXPECT_TRUE(value(*other, "select name from org where id = 7").isNull());
}

TEST_F(TmDBTest, QueryHelpers)
{
    TDM &d = connectDM();
    d.ExecSQL("insert into org (id, name) values (1, 'Альфа')");
    d.ExecSQL("insert into org (id, name) values (2, 'Бета')");
    // A single selected column comes back as a plain value and no row as Null. With two columns,
    // as in the third call, the result is an array indexed in select order.
    EXPECT_EQ(d.QueryValue("select name from org where id = :id", {2}).toString(), "Бета");
    EXPECT_TRUE(d.QueryValue("select name from org where id = 9").isNull());
    const Variant two = d.QueryValue("select id, name from org where id = 1");
    ASSERT_TRUE(two.isArray());
    EXPECT_EQ(two.array().at(1).toString(), "Альфа");
    // QueryValues gives the first row as an array, here the one with id 1, and Null when the query
    // finds nothing.
    const Variant row = d.QueryValues("select id, name from org order by id");
    ASSERT_TRUE(row.isArray());
    EXPECT_EQ(row.array().at(0).toInt(), 1);
    EXPECT_TRUE(d.QueryValues("select id from org where id < 0").isNull());

    QStringList names{"old"};
    // The last argument decides whether the list is emptied first: false keeps "old" and ends with
    // three entries, true leaves just the two names.
    d.FillInStrings("select name from org order by id", names, false);
    EXPECT_EQ(names, QStringList({"old", "Альфа", "Бета"}));
    d.FillInStrings("select name from org order by id", names, true);
    EXPECT_EQ(names.size(), 2);

    TClientDataSet cds;
    d.ReadQuery(&cds, "select id, name from org where id >= :id order by id", {1});
    EXPECT_EQ(cds.RecordCount(), 2);
    EXPECT_EQ(cds.FieldByName("NAME").AsString(), "Альфа");

    // Changed by the other attachment after dm connected, so getting 77 shows that the value is
    // read at the call and not kept from connecting.
    exec(*other, "update db_vars set my_id = 77, main_address = 'srv@x'");
    EXPECT_EQ(d.GET_DB_VARS("my_id").toInt64(), 77);
    EXPECT_EQ(d.MyID(), 77);
    // A name with more SQL behind it and a name that is no column both raise an exception instead
    // of returning Null.
    EXPECT_THROW(d.GET_DB_VARS("my_id from db_vars; --"), kw::Exception);
    EXPECT_THROW(d.GET_DB_VARS("nosuch"), kw::Exception);
}

TEST_F(TmDBTest, TableAndProcedureDescriptionsFollowTheTypeRule)
{
    exec(*other,
         "create table t_types (c_small smallint, c_int integer, c_big bigint, c_num numeric(15,2), "
         "c_dbl double precision, c_flt float, c_date date, c_time time, c_ts timestamp, c_vc varchar(40), "
         "c_ch char(5), c_blob blob sub_type text, c_bool boolean)");
    exec(*other,
         "create procedure p_types (a integer, b varchar(10)) returns (r numeric(15,2), s double precision) "
         "as begin r = 0; s = 0; suspend; end");
    TDM &d = connectDM();
    // The expected types are those the module reports, which often differ from the declared ones:
    // numeric(15,2) is described as double precision, double precision and float as bigint, and
    // boolean as varchar(1000). Code that relies on these descriptions depends on this mapping.
    struct Case
    {
        const char *field;
        TFieldType type;
        const char *typeName;
    } cases[] = {
        {"C_SMALL", ftSmallint, "smallint"},   {"C_INT", ftInteger, "integer"},
        {"C_BIG", ftLargeint, "bigint"},       {"C_NUM", ftFloat, "double precision"},
        {"C_DBL", ftLargeint, "bigint"},       {"C_FLT", ftLargeint, "bigint"},
        {"C_DATE", ftDate, "timestamp"},       {"C_TIME", ftTime, "timestamp"},
        {"C_TS", ftTimeStamp, "TIMESTAMP"},    {"C_VC", ftString, "varchar(40)"},
        {"C_CH", ftString, "varchar(5)"},      {"C_BLOB", ftBlob, "BLOB"},
        {"C_BOOL", ftString, "varchar(1000)"},
    };
    const TableFieldARR fields = d.GetFields("t_types");
    // Stops here on a different number of columns, since the loop below looks up just the listed
    // names and would not notice an extra one.
    ASSERT_EQ(fields.size(), std::size(cases));
    for (const Case &c : cases) {
        // The lookup is given the name in lower case and must find the field, whose stored name is
        // in upper case.
        const TableFieldREC f = TDM::GetField(fields, QString::fromLatin1(c.field).toLower());
        EXPECT_EQ(f.FieldName, c.field);
        EXPECT_EQ(f.TableName, "T_TYPES");
        EXPECT_EQ(f.DataType, c.type) << c.field;
        EXPECT_EQ(f.DataTypeName, c.typeName) << c.field;
    }
    // Firebird keeps a scale as a negative power of ten, so two decimal places read as -2.
    EXPECT_EQ(d.GetField("t_types", "c_num").Scale, -2);
    // Unknown names do not raise: a missing field gives a record with an empty name, a missing
    // table an empty list.
    EXPECT_TRUE(d.GetField("t_types", "nosuch").FieldName.isEmpty());
    EXPECT_TRUE(d.GetFields("no_such_table").empty());
    EXPECT_FALSE(d.TableExists("no_such_table"));
    EXPECT_TRUE(d.TableExists("ini"));

    // The flag selects input parameters when true and output parameters when false. The procedure
    // name is accepted in lower case here and in upper case further down.
    const ProcParamsARR in = d.GetProcParameters("p_types", true);
    ASSERT_EQ(in.size(), 2u);
    EXPECT_EQ(in[0].Name, "A");
    EXPECT_EQ(in[0].DataTypeName, "integer");
    EXPECT_EQ(in[1].DataTypeName, "varchar(10)");
    const ProcParamsARR out = d.GetProcParameters("P_TYPES", false);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].DataType, ftFloat);
    EXPECT_EQ(out[1].DataTypeName, "bigint");
    EXPECT_TRUE(d.IsProcedure("p_types"));
    EXPECT_FALSE(d.IsProcedure("no_such_proc"));
    EXPECT_FALSE(d.InTovarMiss("Аспирин"));
}

TEST_F(TmDBTest, NotificationsAndExceptionRows)
{
    TDM &d = connectDM();
    // The empty sender, the empty subject and the message id 0 are all stored as NULL, which the
    // first count checks.
    d.CreateNotify("Текст", "", atError, "", 0);
    // This message id does not fit in 32 bits, so it would come back changed if it were narrowed
    // on the way to the table.
    d.CreateNotify("Второй", "robot", atOutput, "Тема", 123456789012LL);
    EXPECT_EQ(count("select count(*) from notify_logs where id_mail_messages is null and sender is null "
                    "and subject is null and notify_log_type = 1"),
              1);
    EXPECT_EQ(count("select count(*) from notify_logs where id_mail_messages = 123456789012 and sender = 'robot'"), 1);
    d.SaveExceptionData(nullptr, "Сбой");
    EXPECT_EQ(count("select count(*) from app_exceptions where exc_text = 'Сбой'"), 1);

    // With the connection closed both calls return quietly and store nothing, so the counts stay
    // at 2 and 1. Code that reports an error can call them without checking the connection.
    d.DB->close();
    EXPECT_NO_THROW(d.CreateNotify("lost", "x", atError, "y", 1));
    EXPECT_NO_THROW(d.SaveExceptionData(nullptr, "lost"));
    EXPECT_EQ(count("select count(*) from notify_logs"), 2);
    EXPECT_EQ(count("select count(*) from app_exceptions"), 1);
}

// Three ways for a password to reach the log are tried while it is on: a settings write, a literal
// in the SQL text and a bound parameter. None of the three values may appear in the file.
TEST_F(TmDBTest, SqlLogIsPrivateAndHidesPasswords)
{
    TDM &d = connectDM();
    d.SetSQLMonitorActive(true);
    d.ExecSQL("insert into org (id, name) values (:id, :name)", {1, "Лог"});
    d.IniFile()->WriteString("TolmarMail", "SMTPPassword1", "topsecret");
    d.ExecSQL("insert into db_user (name, pass) values ('u1', 'hidden1')");
    d.ExecSQL("insert into db_user (name, pass) values (:name, :pass)", {"u2", "hidden2"});
    d.SetSQLMonitorActive(false);
    // Runs after logging was switched off, so its text must be absent.
    d.ExecSQL("insert into org (id, name) values (2, 'notlogged')");

    const QString name = SQLLogFileName();
    EXPECT_EQ(name, SettingsFolder() + "prog.sql.log");
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Masks out the group and other read and write bits; an empty result means that just the owner
    // can read or write the log.
    EXPECT_EQ(f.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                                 QFileDevice::WriteOther),
              QFileDevice::Permissions());
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(text.section('\n', 0, 0).endsWith(" : start log")) << text.toStdString();
    EXPECT_TRUE(text.contains(" : insert into org (id, name) values ("));
    // Both string literals are masked, the user name as well as the password, so the statement
    // stays recognisable without its values.
    EXPECT_TRUE(text.contains("insert into db_user (name, pass) values ('***', '***')"));
    for (const char *secret : {"topsecret", "hidden1", "hidden2"})
        EXPECT_FALSE(text.contains(secret)) << secret << "\n" << text.toStdString();
    EXPECT_FALSE(text.contains("notlogged"));
}

TEST_F(TmDBTest, DatabaseEventsBecomeMailSignalsAndNotifications)
{
    TDM &d = connectDM();
    int notifies = 0;
    TDMHooks::ShowLastNotify = [&notifies](int) { ++notifies; };
    EventCounter hidden;  // never shown: hidden windows hear it too
    QSignalSpy spy(&d, &TDM::mailChanged);
    QCoreApplication::processEvents();

    // Firebird passes a posted event on when the posting transaction commits. Posting from the
    // second attachment sends it through the server, as another workstation's event would travel.
    auto postAndWait = [&](const char *event) {
        exec(*other, QStringLiteral("execute block as begin post_event '%1'; end").arg(event));
    };
    // Events come through the server: a busy machine may take a while to pass them on.
    postAndWait("Message Sent");
    // An assertion, not an expectation: with no signal received, spy.at(0) below would be out of
    // range.
    ASSERT_TRUE(spy.wait(30000));
    EXPECT_EQ(spy.at(0).at(0).toBool(), false);
    EXPECT_EQ(spy.at(0).at(1).toBool(), true);
    ASSERT_FALSE(hidden.mail.isEmpty());
    EXPECT_EQ(hidden.mail.last(), qMakePair(false, true));

    // No event is posted by hand this time; inserting a message into folder 1 is enough for the
    // signal to arrive with its incoming flag set.
    exec(*other, "insert into mail_messages (folder_type) values (1)");
    ASSERT_TRUE(spy.wait(30000));
    EXPECT_EQ(spy.last().at(0).toBool(), true);

    d.CreateNotify("n", "s", atInformation, "t");
    // The hook is a plain callback that a signal spy cannot wait for, so it is polled. qWait keeps
    // the event loop running, which lets the database event be handled meanwhile.
    const QDeadlineTimer deadline(30000);
    while (notifies == 0 && !deadline.hasExpired())
        QTest::qWait(20);
    EXPECT_GE(notifies, 1);
}
