// A workstation applying a received package is stopped hard (SIGKILL) at several
// points; the package's rows and the sender's confirmed point are stored together or
// not at all, and the same package applied again afterwards leaves exactly the rows of
// one application.

#include "support/FbSql.h"
#include "support/FbTestDatabase.h"
#include "support/QStringPrint.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

#include "core/kwZIPUnit.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

constexpr int kRows = 2000;

const QStringList &writeWords()
{
    static const QStringList w = {QStringLiteral("write"), QStringLiteral("nowait"), QStringLiteral("rec_version"),
                                  QStringLiteral("read_committed")};
    return w;
}

class PackageApplyKillTest : public kw::test::TempDirTest
{
protected:
    void SetUp() override
    {
        db = std::make_unique<kw::test::TestDatabase>(tmp);
        auto conn = db->connect();
        for (const char *sql : {
                 "update db_vars set my_id = 1001, db_version = 3",
                 "insert into subscriber (id, name, tolmar_mail, subscriber_type) values (1001, 'Склад', "
                 "'whs@example.ru', 2)",
                 "insert into subscriber (id, name, tolmar_mail, subscriber_type) values (1002, 'Аптека', "
                 "'apteka@example.ru', 1)",
                 // No unique key: only the rule's key keeps a row from being written twice.
                 "create table T_LOG (ID bigint, NAME varchar(60))",
                 "delete from mail_package_sqls where id_mail_package_types = (select id from mail_message_types "
                 "where char_code = 'RW')",
                 "insert into mail_package_sqls (id_mail_package_types, table_name, parse_order, key_fields) select "
                 "id, 'T_LOG', 10, 'ID' from mail_message_types where char_code = 'RW'",
             })
            kw::test::execSql(*conn, writeWords(), QString::fromUtf8(sql));
        conn.reset();
        writePackage();
    }

    // The package of pharmacy 1002 with kRows rows of T_LOG, as a file.
    void writePackage()
    {
        TClientDataSet rows;
        rows.FieldDefs.Add(QStringLiteral("ID"), ftLargeint, 0);
        rows.FieldDefs.Add(QStringLiteral("NAME"), ftString, 60);
        rows.CreateDataSet();
        for (int i = 1; i <= kRows; ++i) {
            rows.Append();
            rows.Fields(0)->setAsLargeInt(i);
            rows.Fields(1)->setAsString(QStringLiteral("Строка %1").arg(i));
            rows.Post();
        }
        QBuffer table;
        table.open(QIODevice::ReadWrite);
        rows.SaveToStream(table);
        table.seek(0);
        QBuffer header;
        header.setData(QByteArrayLiteral("[COMMON]\r\nPacketType=RW\r\nCurrentTime=0\r\nLastTime=0\r\n"
                                         "Recipient=1001\r\nSender=1002\r\nCurrentSID=500\r\nLastSID=0\r\n"
                                         "DBVersion=3\r\nPackageTxt=\r\n"));
        header.open(QIODevice::ReadOnly);
        QBuffer archive;
        archive.open(QIODevice::ReadWrite);
        ZipAddStreamList(QString(), &archive,
                         {{QStringLiteral("T_LOG.cds"), &table}, {QStringLiteral("INI.INI"), &header}});
        package = tmp.file(QStringLiteral("package.zip"));
        QFile f(package);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(archive.data());
    }

    QString writer() const { return kw::test::binaryDir() + QStringLiteral("/bin/mail_store_writer"); }

    // Applies the package in a process of its own, killed once `killAfter` rows were
    // announced (0: never). Returns its last line.
    QString apply(int killAfter = 0)
    {
        QProcess p;
        p.start(writer(), {db->path(), QStringLiteral("apply"), package});
        EXPECT_TRUE(p.waitForStarted()) << p.errorString().toStdString();
        QByteArray out;
        while (p.state() == QProcess::Running) {
            p.waitForReadyRead(100);
            out += p.readAllStandardOutput();
            if (killAfter > 0 && out.count('\n') >= killAfter) {
                p.kill();
                break;
            }
        }
        p.waitForFinished(-1);
        out += p.readAllStandardOutput();
        const QStringList lines = QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts);
        if (killAfter == 0) {
            EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        }
        return lines.isEmpty() ? QString() : lines.last();
    }

    void exec(const char *sql)
    {
        auto conn = db->connect();
        kw::test::execSql(*conn, writeWords(), QString::fromUtf8(sql));
    }

    kw::Variant value(const QString &sql)
    {
        auto conn = db->connect();
        return kw::test::firstValue(*conn, writeWords(), sql);
    }

    std::unique_ptr<kw::test::TestDatabase> db;
    QString package;
};

TEST_F(PackageApplyKillTest, PackageAppliedAgainAfterAKillEndsAsOneApplication)
{
    if (!QFile::exists(writer()))
        GTEST_SKIP() << "mail_store_writer is not built";
    // Killed early, after several hundred rows, and close to the end.
    for (const int killAfter : {1, 450, 1500}) {
        SCOPED_TRACE(killAfter);
        exec("delete from T_LOG");
        exec("delete from sync");
        apply(killAfter);
        const qint64 kept = value(QStringLiteral("select count(*) from T_LOG")).toInt64();
        const bool pointMoved =
            !value(QStringLiteral("select ack_sync_sid from sync where package_type = 'RW'")).isNull();
        // Nothing, or the whole package with its point (the kill may come too late to
        // stop the run).
        EXPECT_TRUE(kept == 0 || kept == kRows) << kept;
        EXPECT_EQ(pointMoved, kept == kRows) << kept;
        if (pointMoved)
            exec("delete from sync");

        EXPECT_EQ(apply(), QStringLiteral("result 1 0 1"));  // pprSuccess, recNone, processed
        EXPECT_EQ(value(QStringLiteral("select count(*) from T_LOG")).toInt64(), kRows);
        EXPECT_EQ(value(QStringLiteral("select count(distinct ID) from T_LOG")).toInt64(), kRows);
        EXPECT_EQ(value(QStringLiteral("select ack_sync_sid from sync where package_type = 'RW' and id_org = 1002"))
                      .toInt64(),
                  500);

        // Once applied it is a repeat: recDoublePoint, nothing written.
        EXPECT_EQ(apply(), QStringLiteral("result 2 2 0"));
        EXPECT_EQ(value(QStringLiteral("select count(*) from T_LOG")).toInt64(), kRows);
    }
}

} // namespace
