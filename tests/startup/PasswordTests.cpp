#include "StartupFixture.h"

#include "core/kwCryptUnit.h"

using namespace starttest;

namespace {

using PasswordTest = FrameTest;

TEST_F(PasswordTest, StoredFormsAreCheckedAndOldOnesAskForARehash)
{
    const QString hash = HashUserPassword(QStringLiteral("Пароль 1"));
    const QString old = EncryptString(QStringLiteral("Пароль 1"), UsersPasswordKey());
    struct Case
    {
        QString stored, typed;
        bool ok, rehash;
    } cases[] = {
        {hash, QStringLiteral("Пароль 1"), true, false},
        {hash, QStringLiteral("пароль 1"), false, false},
        {hash, QString(), false, false},
        {old, QStringLiteral("Пароль 1"), true, true},
        {old, QStringLiteral("Пароль"), false, false},
        {QStringLiteral("pbkdf2-sha256$x$$"), QStringLiteral("a"), false, false},
        {QStringLiteral("pbkdf2-sha256$1000$AAAA$"), QString(), false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stored.toStdString() + " / " + c.typed.toStdString());
        bool rehash = !c.rehash;
        EXPECT_EQ(CheckUserPassword(c.stored, c.typed, &rehash), c.ok);
        EXPECT_EQ(rehash, c.rehash);
    }
}

TEST_F(PasswordTest, EveryHashHasItsOwnSalt)
{
    const QString a = HashUserPassword(QStringLiteral("один"));
    const QString b = HashUserPassword(QStringLiteral("один"));
    EXPECT_NE(a, b);
    EXPECT_TRUE(IsUserPasswordHash(a));
    EXPECT_FALSE(a.contains(QStringLiteral("один")));
    EXPECT_TRUE(CheckUserPassword(b, QStringLiteral("один")));
}

TEST_F(PasswordTest, DeploymentSecretsAreSettingsWithDefaults)
{
    AppIniFile()->DeleteKey("security", "TechnicalUser");
    EXPECT_EQ(TechnicalUserName(), QStringLiteral("VOZEVODEVI"));
    EXPECT_EQ(TechnicalPassword().size(), 8);
    AppIniFile()->WriteString("security", "TechnicalPassword", "другой");
    EXPECT_EQ(TechnicalPassword(), QStringLiteral("другой"));
    EXPECT_TRUE(IsBackupOperatorName(BackupOperatorName().toUpper()));
    const QString generated = GenerateUserPassword(12);
    EXPECT_EQ(generated.size(), 12);
    EXPECT_NE(generated, GenerateUserPassword(12));
}

TEST_F(PasswordTest, ConnectParamsComeFromTheLoginState)
{
    TFBUserProgram &u = FBUserProgram();
    u.UserName = QStringLiteral("VOZEVODEVI");
    u.Password = QStringLiteral("secret");
    u.ServerName = QStringLiteral("db.local");
    u.Port = QStringLiteral("3051");
    u.DatabaseName = QStringLiteral("/data/whs.fdb");
    u.CharSet = QStringLiteral("UTF8");
    u.LibraryName.clear();
    kw::fb::Database db;
    SetDatabaseConnectParams(&db);
    EXPECT_EQ(db.userName(), QStringLiteral("VOZEVODEVI"));
    EXPECT_EQ(db.password(), QStringLiteral("secret"));
    EXPECT_EQ(db.databaseName(), QStringLiteral("db.local/3051:/data/whs.fdb"));
    EXPECT_EQ(db.libraryName(), QStringLiteral("libfbclient.so.2"));
    EXPECT_EQ(db.charSet(), QStringLiteral("UTF8"));
}

}  // namespace
