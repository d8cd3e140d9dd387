// The price loader's staging file read by a real Firebird server whose
// database entry allows external files in one folder only: by the test's own
// user, and by an account of its own that reads the folder through the
// default ACL the guide gives it.

#include "LoaderFixture.h"

#include "documents/PriceLoaderUnit.h"
#include "platform/rtl/Exception.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray field(const QByteArray &value) { return value.leftJustified(30, ' '); }

QByteArray line(const QList<QByteArray> &values)
{
    QByteArray out;
    for (const QByteArray &v : values)
        out += field(v);
    return out + "\r\n";
}

class PriceLoaderServerTest : public apptest::DMTest
{
protected:
    explicit PriceLoaderServerTest(kw::test::FirebirdServer::Account runAs = kw::test::FirebirdServer::Account::TestUser)
        : server(runAs)
    {
    }
    void SetUp() override
    {
        apptest::DMTest::SetUp();
        // The workstation user's price folder, beside the server's own folder.
        extDir = prices.file(QStringLiteral("prices"));
        QDir().mkpath(extDir);
        const QString path = server.root() + QStringLiteral("/loaders.fdb");
        server.addDatabasesConf(QStringLiteral("loaders = %1\n{\n    ExternalFileAccess = Restrict %2\n}\n").arg(path, extDir));
        ASSERT_TRUE(server.start()) << server.errorString().toStdString();
        server.createDatabase(QStringLiteral("loaders.fdb"));
        const QString connection = server.connectionString(QStringLiteral("loaders"));
        srv = std::make_unique<kw::fb::Database>();
        server.configure(*srv, connection);
        srv->open();
        for (const char *sql : {
                 "INSERT INTO PRICES_HEADER (ID, CODE) VALUES (501, 'P-1')",
                 "INSERT INTO PRICES_HEADER (ID, CODE) VALUES (502, 'P-2')",
                 "INSERT INTO PRODUCER (ID, CODE, NAME) VALUES (21, 'P21', 'Байер')",
                 "INSERT INTO GOODS (ID, CODE, NAME) VALUES (101, 'G101', 'Аспирин')",
                 "INSERT INTO GOODS (ID, CODE, NAME) VALUES (102, 'G102', 'Бинт')",
             })
            apptest::exec(*srv, QString::fromUtf8(sql));
        dm = std::make_unique<TDM>();
        server.configure(*dm->DB, connection);
        dm->DB->open();
    }
    void TearDown() override
    {
        dm.reset();
        srv.reset();
        apptest::DMTest::TearDown();
    }
    void map(TPriceLoader &l, qint64 list)
    {
        l.ShowWait = false;
        l.Field_Code = QStringLiteral("CODE");
        l.Field_Code_Goods = QStringLiteral("GCODE");
        l.Field_Name_Goods = QStringLiteral("NAME");
        l.Field_Code_Producer = QStringLiteral("PCODE");
        l.Field_Name_producer = QStringLiteral("PNAME");
        l.Field_Price_first = QStringLiteral("PF");
        l.Field_NDS = QStringLiteral("NDS");
        l.Field_SHELF_LIFE = QStringLiteral("SHELF");
        l.Field_MIN_AMOUNT = QStringLiteral("MIN");
        l.SetID_Price(list);
        l.SetField_Price(QStringLiteral("PRICE"));
        l.SetField_Price_RTL(QStringLiteral("RTL"));
        l.SetField_Quantity(QStringLiteral("QTY"));
    }
    std::unique_ptr<TClientDataSet> source(const QString &firstPrice)
    {
        return loadertest::table(
            {"CODE", "GCODE", "NAME", "PCODE", "PNAME", "PRICE", "PF", "NDS", "SHELF", "RTL", "QTY", "MIN"},
            {{"A1", "G101", "аспирин", "P21", "Байер", firstPrice, "", "10", "31.12.2027", "120.25", "5", ""},
             {"Б2", "G102", "бинт", "", "", "0.5", "0.25", "", "", "", "1.5", "10"}});
    }
    QStringList list(qint64 id)
    {
        return loadertest::resultRows(
            *srv,
            QStringLiteral("select code, id_goods, id_producer, price, price_first, nds, shelf_life, ex_rate, "
                           "id_valuta, price_rtl, min_amount, (select amount from prices_amount a where a.id = p.id) "
                           "from prices p where id_prices_header = :h order by code"),
            {kw::Variant(id)});
    }

    // The staging file as the load wrote it, read while the server works on it.
    QByteArray stagedWhileLoading(TPriceLoader &loader, TDataSet *source, QString *acl = nullptr)
    {
        QByteArray staged;
        const QString file = extDir + QStringLiteral("/EXTERNAL_PRICES");
        loader.OnWaitLine = [&](const QString &line) {
            if (line != QStringLiteral("Обработка прайс-листов в базе"))
                return;
            QFile f(file);
            if (f.open(QIODevice::ReadOnly))
                staged = f.readAll();
            if (acl) {
                QProcess getfacl;
                getfacl.start(QStringLiteral("getfacl"), {QStringLiteral("--omit-header"), file});
                getfacl.waitForFinished();
                *acl = QString::fromLocal8Bit(getfacl.readAllStandardOutput());
            }
        };
        loader.LoadFromDataset(source);
        loader.OnWaitLine = nullptr;
        return staged;
    }

    kw::test::ServerRigDir prices;
    kw::test::FirebirdServer server;
    QString extDir;
    std::unique_ptr<kw::fb::Database> srv;
};

TEST_F(PriceLoaderServerTest, TheServerReadsTheStagingFileAndTheListsEndAsWithStagingRows)
{
    TPriceLoader external;
    map(external, 501);
    external.SetExternalFilePath(extDir);
    auto first = source(QStringLiteral("100.5"));
    const QByteArray golden =
        line({"A1", "501", "101", "21", "100.5", "", "10", "31.12.2027", "120.25", "", "", "5", ""}) +
        line({"\xC1" "2", "501", "102", "", ".5", ".25", "", "", "", "", "", "1.5", "10"});
    EXPECT_EQ(stagedWhileLoading(external, first.get()), golden);
    // The codes and prices do not stay behind in the folder.
    EXPECT_FALSE(QFile::exists(extDir + QStringLiteral("/EXTERNAL_PRICES")));

    TPriceLoader staging;
    map(staging, 502);
    staging.LoadFromDataset(first.get());
    const QStringList fromFile = list(501);
    ASSERT_EQ(fromFile.size(), 2);
    EXPECT_EQ(fromFile, list(502));
    EXPECT_EQ(fromFile[0], QStringLiteral("A1|101|21|100.5|0|10|2027-12-31|1|-|120.25|-|5"));

    // A later load writes the file again, and the server reads the new one.
    auto second = source(QStringLiteral("99"));
    external.LoadFromDataset(second.get());
    EXPECT_TRUE(list(501)[0].startsWith(QStringLiteral("A1|101|21|99|"))) << list(501)[0].toStdString();
    EXPECT_FALSE(QFile::exists(extDir + QStringLiteral("/EXTERNAL_PRICES")));
}

// A staging folder that users other than its owner may change, without the
// sticky bit, lets any of them put his own file under the name while the
// server reads it: the load is refused before anything is written there (a
// file already there stays as it is), with the reason and the mode to give.
// The sticky bit keeps each user's file his own: the load goes through.
TEST_F(PriceLoaderServerTest, AStagingFolderOthersMayChangeWithoutTheStickyBitIsRefused)
{
    TPriceLoader external;
    map(external, 501);
    external.SetExternalFilePath(extDir);
    auto first = source(QStringLiteral("100.5"));
    external.LoadFromDataset(first.get());
    const QStringList before = list(501);
    ASSERT_EQ(before.size(), 2);
    const QString staging = extDir + QStringLiteral("/EXTERNAL_PRICES");
    struct Case
    {
        const char *name;
        int mode;
        bool nogroup;
        QString writers;  // empty: the load goes through
    };
    std::vector<Case> cases = {{"everybody may write", 0777, false, QStringLiteral("все пользователи")},
                               {"everybody may write, sticky", 01777, false, {}}};
    if (::geteuid() == 0)
        // nogroup: nobody and whoever else has it as his own group.
        cases.insert(cases.begin() + 1, {"a group with another user may write", 0770, true,
                                         QStringLiteral("группа nogroup (")});
    else
        std::printf("[  SKIPPED ] a folder of a group with another user: giving a folder to a group needs root\n");
    auto second = source(QStringLiteral("99"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(::chmod(QFile::encodeName(extDir).constData(), mode_t(c.mode)), 0);
        if (c.nogroup)
            ASSERT_EQ(::chown(QFile::encodeName(extDir).constData(), ::geteuid(), 65534), 0);
        if (c.writers.isEmpty()) {
            external.LoadFromDataset(second.get());
            EXPECT_TRUE(list(501)[0].startsWith(QStringLiteral("A1|101|21|99|"))) << list(501)[0].toStdString();
            continue;
        }
        // Another user's file waits under the name.
        const QByteArray planted = "planted\r\n";
        QFile f(staging);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(planted);
        f.close();
        try {
            external.LoadFromDataset(second.get());
            ADD_FAILURE() << "the load went through";
        } catch (const kw::Exception &e) {
            const QString m = e.message();
            EXPECT_TRUE(m.contains(QStringLiteral("В папку файла цен %1 могут писать и другие пользователи (%2")
                                       .arg(extDir, c.writers)))
                << m.toStdString();
            if (c.nogroup)
                EXPECT_TRUE(m.contains(QStringLiteral("nobody"))) << m.toStdString();
            EXPECT_TRUE(m.contains(QStringLiteral("chmod +t %1").arg(extDir))) << m.toStdString();
            EXPECT_TRUE(m.contains(QStringLiteral("chmod go-w %1").arg(extDir))) << m.toStdString();
        }
        EXPECT_EQ(list(501), before);
        QFile kept(staging);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), planted);
        kept.close();
        QFile::remove(staging);
        if (c.nogroup)
            ASSERT_EQ(::chown(QFile::encodeName(extDir).constData(), ::geteuid(), ::getegid()), 0);
    }
    EXPECT_FALSE(QFile::exists(staging));
}

// The staging file changed after the program wrote it and before the server
// read it (its rows rewritten in place, or another file renamed onto its
// name): the rows the server read are not the ones written, and the load
// fails with the list unchanged.
TEST_F(PriceLoaderServerTest, AStagingFileChangedBeforeTheServerReadItFailsTheLoad)
{
    TPriceLoader external;
    map(external, 501);
    external.SetExternalFilePath(extDir);
    auto first = source(QStringLiteral("100.5"));
    external.LoadFromDataset(first.get());
    const QStringList before = list(501);
    ASSERT_EQ(before.size(), 2);
    const QString staging = extDir + QStringLiteral("/EXTERNAL_PRICES");
    // Every price of the file set to 0.01, each line as long as before.
    const auto forged = [&] {
        QFile f(staging);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        QList<QByteArray> lines = f.readAll().split('\n');
        for (QByteArray &l : lines)
            if (l.size() >= 150)
                l.replace(120, 30, QByteArray("0.01").leftJustified(30, ' '));
        return lines.join('\n');
    };
    struct Case
    {
        const char *name;
        std::function<void()> change;
        QString how;
    };
    const std::vector<Case> cases = {
        {"rewritten in place",
         [&] {
             const QByteArray bytes = forged();
             QFile f(staging);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             f.write(bytes);
         },
         QStringLiteral("изменён")},
        {"another file renamed onto the name",
         [&] {
             const QString copy = extDir + QStringLiteral("/forged");
             QFile f(copy);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write(forged());
             f.close();
             ASSERT_EQ(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(staging).constData()), 0);
         },
         QStringLiteral("подменён другим файлом")},
    };
    auto second = source(QStringLiteral("99"));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool changed = false;
        external.OnWaitLine = [&](const QString &line) {
            // The server reads the file right after it says so.
            if (line == QStringLiteral("Чтение файла цен") && !changed) {
                changed = true;
                c.change();
            }
        };
        try {
            external.LoadFromDataset(second.get());
            ADD_FAILURE() << "the load went through: " << list(501).join(u' ').toStdString();
        } catch (const kw::Exception &e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("Файл цен %1 %2 после того, как программа записала его")
                                                 .arg(staging, c.how)))
                << e.message().toStdString();
        }
        external.OnWaitLine = nullptr;
        EXPECT_TRUE(changed);
        EXPECT_EQ(list(501), before);
        EXPECT_FALSE(QFile::exists(staging));
    }
}

// The server reads "EXTERNAL_PRICES" in the first folder of its Restrict list:
// with ExternalFilePath naming another folder it reads whatever file is there
// (here one an earlier load of other prices left). The counts and sums of the
// rows it read are not the ones written, and the load fails with the list
// unchanged; the program's own file goes, the other stays.
TEST_F(PriceLoaderServerTest, RowsTheServerReadFromAnotherFileFailTheLoad)
{
    TPriceLoader external;
    map(external, 501);
    external.SetExternalFilePath(extDir);
    auto first = source(QStringLiteral("100.5"));
    const QByteArray stale = stagedWhileLoading(external, first.get());
    ASSERT_FALSE(stale.isEmpty());
    const QStringList before = list(501);
    ASSERT_EQ(before.size(), 2);
    QFile left(extDir + QStringLiteral("/EXTERNAL_PRICES"));
    ASSERT_TRUE(left.open(QIODevice::WriteOnly));
    left.write(stale);
    left.close();

    const QString elsewhere = prices.file(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    external.SetExternalFilePath(elsewhere);
    auto second = source(QStringLiteral("99"));
    try {
        external.LoadFromDataset(second.get());
        ADD_FAILURE() << "the load went through: " << list(501).join(u' ').toStdString();
    } catch (const kw::Exception &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("прочитал из файла цен не те строки, что программа записала в "
                                                        "%1/EXTERNAL_PRICES (прайс-лист 501: строк 2 вместо 2, сумма "
                                                        "цен 101 вместо 99.5)")
                                             .arg(elsewhere)))
            << e.message().toStdString();
    }
    EXPECT_EQ(list(501), before);
    EXPECT_FALSE(QFile::exists(elsewhere + QStringLiteral("/EXTERNAL_PRICES")));
    EXPECT_TRUE(QFile::exists(extDir + QStringLiteral("/EXTERNAL_PRICES")));
}

class PriceLoadUnderTheServersAccount : public PriceLoaderServerTest
{
protected:
    PriceLoadUnderTheServersAccount() : PriceLoaderServerTest(kw::test::FirebirdServer::Account::OwnAccount) {}
};

// A workstation user with the mask 077 gives the server's account the guide's
// default ACL on the price folder: the server reads the staging file with the
// rights that ACL gives, and the load goes through; the file goes afterwards.
TEST_F(PriceLoadUnderTheServersAccount, TheFoldersDefaultAclLetsTheServerReadTheStagingFile)
{
    const QString account = server.accountName();
    if (account.isEmpty())
        GTEST_SKIP() << "the server under an account of its own needs the tests to run as root";
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("setfacl")).isEmpty())
        << "setfacl is missing (package acl, scripts/install-deps)";
    ASSERT_EQ(::chmod(QFile::encodeName(prices.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(extDir).constData(), 0700), 0);
    QProcess setfacl;
    setfacl.setProcessChannelMode(QProcess::MergedChannels);
    setfacl.start(QStringLiteral("setfacl"),
                  {QStringLiteral("-m"), QStringLiteral("u:%1:rwx,d:u:%1:r-X,d:u::rwX,d:g::-,d:o::-").arg(account), extDir});
    ASSERT_TRUE(setfacl.waitForFinished());
    if (setfacl.exitCode() != 0)
        GTEST_SKIP() << "the temporary folder's file system takes no ACL: " << setfacl.readAll().toStdString();

    const mode_t saved = ::umask(077);
    TPriceLoader external;
    map(external, 501);
    external.SetExternalFilePath(extDir);
    auto rows = source(QStringLiteral("100.5"));
    QString acl;
    QByteArray staged;
    try {
        staged = stagedWhileLoading(external, rows.get(), &acl);
    } catch (const kw::Exception &e) {
        ADD_FAILURE() << e.message().toStdString() << "\n" << acl.toStdString();
    }
    ::umask(saved);
    EXPECT_FALSE(staged.isEmpty());
    EXPECT_TRUE(acl.contains(QStringLiteral("user:%1:r-x\t#effective:r--").arg(account))) << acl.toStdString();
    EXPECT_TRUE(acl.contains(QStringLiteral("other::---"))) << acl.toStdString();
    const QStringList loaded = list(501);
    ASSERT_EQ(loaded.size(), 2);
    EXPECT_EQ(loaded[0], QStringLiteral("A1|101|21|100.5|0|10|2027-12-31|1|-|120.25|-|5"));
    EXPECT_FALSE(QFile::exists(extDir + QStringLiteral("/EXTERNAL_PRICES")));
}


// A folder the server's account cannot read (the user's own 0755 folder and
// the mask 077, no ACL): the load is refused with the list unchanged, and the
// refusal names the file, its folder, the server's account and the guide's
// default ACL line for it.
TEST_F(PriceLoadUnderTheServersAccount, AStagingFileTheServerCannotReadIsNamedWithTheServersAccount)
{
    const QString account = server.accountName();
    if (account.isEmpty())
        GTEST_SKIP() << "the server under an account of its own needs the tests to run as root";
    ASSERT_EQ(::chmod(QFile::encodeName(prices.path()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(extDir).constData(), 0755), 0);
    const mode_t saved = ::umask(077);
    TPriceLoader external;
    map(external, 501);
    external.SetExternalFilePath(extDir);
    auto rows = source(QStringLiteral("100.5"));
    QString message;
    try {
        external.LoadFromDataset(rows.get());
    } catch (const kw::Exception &e) {
        message = e.message();
    }
    ::umask(saved);
    const QString file = extDir + QStringLiteral("/EXTERNAL_PRICES");
    EXPECT_TRUE(message.contains(QStringLiteral("Сервер базы данных (учётная запись %1) не смог прочитать файл цен %2 "
                                                "в папке %3. Загрузка остановлена, прайс-лист не изменён.")
                                     .arg(account, file, extDir)))
        << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("setfacl -m u:%1:rwx,d:u:%1:r-X,d:u::rwX,d:g::-,d:o::- %2")
                                     .arg(account, extDir)))
        << message.toStdString();
    // The server's own words follow as the detail.
    EXPECT_TRUE(message.contains(QStringLiteral("EXTERNAL_PRICES"), Qt::CaseSensitive)
                && message.contains(QStringLiteral("fopen")))
        << message.toStdString();
    EXPECT_TRUE(list(501).isEmpty());
    EXPECT_FALSE(QFile::exists(file));
}

}  // namespace
