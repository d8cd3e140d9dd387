// A workstation working its inbox through is stopped hard (SIGKILL) at several points
// of the run; every message is then either untouched or completely done (processed
// together with its confirmed point and its answer), and the next run finishes the
// rest without a row or an answer twice.

#include "PackageTestSupport.h"
#include "support/QStringPrint.h"
#include "support/TestPaths.h"

#include "mail/TolmarMailDatamoduleUnit.h"
#include "mail/TolmarMailPackage.h"
#include "mail/TolmarMessage.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"

#include <QFile>
#include <QProcess>

#include <vector>

using apptest::exec;
using kw::Variant;

namespace {

constexpr int kPackages = 3;
constexpr int kRows = 400;  // more than one commit of rows per package

class MultiParserKillTest : public apptest::DMTest
{
protected:
    void SetUp() override
    {
        apptest::DMTest::SetUp();
        exec(*other, QStringLiteral("update db_vars set my_id = 1001, db_version = 3"));
        const QString insert = QStringLiteral("insert into subscriber (id, name, tolmar_mail, subscriber_type, "
                                              "isenabled) values (?, ?, ?, ?, 1)");
        exec(*other, insert, {1001, QStringLiteral("Склад"), QStringLiteral("whs@example.ru"), 2});
        exec(*other, insert, {1002, QStringLiteral("Аптека"), QStringLiteral("apteka@example.ru"), 1});
        // No unique key: only the rule's key keeps a row from being written twice.
        exec(*other, QStringLiteral("create table T_LOG (ID bigint, NAME varchar(60))"));
        exec(*other, QStringLiteral("delete from mail_package_sqls where id_mail_package_types = (select id from "
                                    "mail_message_types where char_code = 'RW')"));
        exec(*other, QStringLiteral("insert into mail_package_sqls (id_mail_package_types, table_name, parse_order, "
                                    "key_fields) select id, 'T_LOG', 10, 'ID' from mail_message_types where "
                                    "char_code = 'RW'"));
        connectDM();
        const TSubscriberTypes savedRole = AppSubscriberType;
        AppSubscriberType = stWHS;
        TdmTolmarMail *store = EnsureTolmarMail();
        for (int n = 0; n < kPackages; ++n) {
            TClientDataSet rows;
            rows.FieldDefs.Add(QStringLiteral("ID"), ftLargeint, 0);
            rows.FieldDefs.Add(QStringLiteral("NAME"), ftString, 60);
            rows.CreateDataSet();
            for (int i = 1; i <= kRows; ++i) {
                rows.Append();
                rows.Fields(0)->setAsLargeInt(n * kRows + i);
                rows.Fields(1)->setAsString(QStringLiteral("Строка %1").arg(n * kRows + i));
                rows.Post();
            }
            exec(*other, QStringLiteral("update db_vars set my_id = 1002"));
            TTolmarMessage msg;
            {
                TTolmarMailPackage out;
                out.SetPackageType(QStringLiteral("RW"));
                out.SetRecipient(1001);
                out.SetLastSID(n * 100);
                out.SetCurrentSID((n + 1) * 100);
                out.ReadCDS(&rows, QStringLiteral("T_LOG"));
                out.SavePackageToMessage(msg);
            }
            exec(*other, QStringLiteral("update db_vars set my_id = 1001"));
            TkwMailAddress from, to;
            from.Address = QStringLiteral("apteka@example.ru");
            to.Address = QStringLiteral("whs@example.ru");
            msg.From = {from};
            msg.Recipients = {to};
            msg.MsgId = QStringLiteral("<kill%1@test.example>").arg(n);
            msg.Date = TDateTime(TDateTime::now().value() - 1.0 + n / 86400.0);
            msg.RecievedTime = TDateTime::now();
            ids.push_back(store->PutMailToDB(msg));
        }
        AppSubscriberType = savedRole;
        dm.reset();
        other.reset();  // the writer needs the database file to itself
    }

    QString writer() const { return kw::test::binaryDir() + QStringLiteral("/bin/mail_store_writer"); }

    // Runs the parser in a process of its own, killed once `killAt` lines containing
    // `marker` were printed (0: never).
    void parse(const QString &marker = QString(), int killAt = 0)
    {
        QProcess p;
        p.start(writer(), {base->path(), QStringLiteral("parse")});
        ASSERT_TRUE(p.waitForStarted()) << p.errorString().toStdString();
        QByteArray pending;
        int seen = 0;
        bool killed = false;
        while (p.state() == QProcess::Running && !killed) {
            p.waitForReadyRead(100);
            pending += p.readAllStandardOutput();
            int eol;
            while ((eol = pending.indexOf('\n')) >= 0) {
                const QString line = QString::fromUtf8(pending.left(eol));
                pending.remove(0, eol + 1);
                if (killAt > 0 && line.contains(marker, Qt::CaseInsensitive) && ++seen >= killAt) {
                    p.kill();
                    killed = true;
                    break;
                }
            }
        }
        p.waitForFinished(-1);
        if (killAt == 0) {
            EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        } else {
            EXPECT_TRUE(killed) << "the run ended before line " << killAt << " of " << marker.toStdString();
        }
    }

    qint64 number(const QString &sql, const QList<Variant> &params = {})
    {
        auto conn = base->connect();
        return apptest::value(*conn, sql, params).toInt64();
    }

    std::vector<qint64> ids;
};

TEST_F(MultiParserKillTest, EveryMessageIsUntouchedOrDoneAndTheNextRunFinishes)
{
    if (!QFile::exists(writer()))
        GTEST_SKIP() << "mail_store_writer is not built";
    struct Case
    {
        const char *what;
        const char *marker;
        int killAt;
    };
    const Case cases[] = {
        {"while the first package's rows are written", "insert into T_LOG", 350},
        {"after the first mark, before its commit", "PRC_MAIL_PROCESS", 1},
        {"after the second package's answer, before its commit", "update mail_messages set body", 1},
        {"after the third mark, before its commit", "PRC_MAIL_PROCESS", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        {
            auto conn = base->connect();
            exec(*conn, QStringLiteral("delete from T_LOG"));
            exec(*conn, QStringLiteral("delete from sync"));
            exec(*conn, QStringLiteral("delete from notify_logs"));
            exec(*conn, QStringLiteral("delete from mail_messages where folder_type <> 1 and folder_type <> 2"));
            exec(*conn, QStringLiteral("update mail_messages set folder_type = 1, processed = null"));
        }
        parse(QString::fromUtf8(c.marker), c.killAt);

        // Untouched or done: a message is processed exactly when the sender's confirmed
        // point passed its package.
        const qint64 point = number(QStringLiteral("select coalesce(max(ack_sync_sid), 0) from sync where "
                                                   "package_type = 'RW' and id_org = 1002"));
        for (int n = 0; n < kPackages; ++n) {
            const bool done = number(QStringLiteral("select count(*) from mail_messages where id = ? and "
                                                    "folder_type = 2"),
                                     {ids[size_t(n)]}) == 1;
            EXPECT_EQ(done, point >= (n + 1) * 100) << "package " << n << ", point " << point;
        }
        if (point > 0) {
            EXPECT_EQ(number(QStringLiteral("select count(*) from mail_messages where folder_type = 3 and "
                                            "msg_code = 'RWA'")),
                      1);
        }

        parse();
        for (qint64 id : ids)
            EXPECT_EQ(number(QStringLiteral("select folder_type from mail_messages where id = ?"), {id}), 2);
        EXPECT_EQ(number(QStringLiteral("select count(*) from T_LOG")), kPackages * kRows);
        EXPECT_EQ(number(QStringLiteral("select count(distinct ID) from T_LOG")), kPackages * kRows);
        EXPECT_EQ(number(QStringLiteral("select max(ack_sync_sid) from sync where package_type = 'RW' and id_org = "
                                        "1002")),
                  kPackages * 100);
        // One acknowledgement, brought up to the last package; no error went anywhere.
        EXPECT_EQ(number(QStringLiteral("select count(*) from mail_messages where folder_type = 3 and msg_code = "
                                        "'RWA'")),
                  1);
        EXPECT_EQ(number(QStringLiteral("select count(*) from mail_messages where folder_type = 3 and msg_code in "
                                        "('ERR', 'IF')")),
                  0);
        EXPECT_EQ(number(QStringLiteral("select count(*) from notify_logs where notify_log_type = 1")), 0);
    }
}

} // namespace
