/*
 * Checks how user passwords are stored and verified, how the deployment's account settings fall
 * back to defaults, how the login state becomes connection parameters, and which password files
 * are accepted. Verification takes both the salted hash and an older encrypted form, and reports
 * through a flag when the stored value should be replaced. The connection test fills the shared
 * object behind FBUserProgram() first, because SetDatabaseConnectParams takes its values from
 * there.
 */
#include "StartupFixture.h"

#include "core/kwCryptUnit.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace starttest;

namespace {

using PasswordTest = FrameTest;

TEST_F(PasswordTest, StoredFormsAreCheckedAndOldOnesAskForARehash)
{
    const QString hash = HashUserPassword(QStringLiteral("Пароль 1"));
    // The old form is the password encrypted with UsersPasswordKey(); it still logs in.
    const QString old = EncryptString(QStringLiteral("Пароль 1"), UsersPasswordKey());
    struct Case
    {
        QString stored, typed;
        // A rehash is asked for only when an old form matches; a wrong password against it leaves
        // the flag false. The last two rows are malformed hashes: an iteration count that is no
        // number, and an empty digest, which must not match an empty password.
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
        // Starts as the opposite of the expected value, so the check passes only if
        // CheckUserPassword sets the flag in every case, failures included.
        bool rehash = !c.rehash;
        EXPECT_EQ(CheckUserPassword(c.stored, c.typed, &rehash), c.ok);
        EXPECT_EQ(rehash, c.rehash);
    }
}

TEST_F(PasswordTest, EveryHashHasItsOwnSalt)
{
    const QString a = HashUserPassword(QStringLiteral("один"));
    const QString b = HashUserPassword(QStringLiteral("один"));
    // Equal passwords give different strings, so stored hashes can't be compared directly;
    // CheckUserPassword has to do it.
    EXPECT_NE(a, b);
    EXPECT_TRUE(IsUserPasswordHash(a));
    EXPECT_FALSE(a.contains(QStringLiteral("один")));
    EXPECT_TRUE(CheckUserPassword(b, QStringLiteral("один")));
}

TEST_F(PasswordTest, DeploymentSecretsAreSettingsWithDefaults)
{
    // With the key gone the built-in default must come back.
    AppIniFile()->DeleteKey("security", "TechnicalUser");
    EXPECT_EQ(TechnicalUserName(), QStringLiteral("VOZEVODEVI"));
    EXPECT_EQ(TechnicalPassword().size(), 8);
    AppIniFile()->WriteString("security", "TechnicalPassword", "другой");
    // TechnicalPassword() was already called above, so this also shows that a changed setting
    // takes effect at the next call.
    EXPECT_EQ(TechnicalPassword(), QStringLiteral("другой"));
    // Case does not matter when the operator's name is compared.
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
    // An empty library name selects the default, libfbclient.so.2, checked below.
    u.LibraryName.clear();
    kw::fb::Database db;
    SetDatabaseConnectParams(&db);
    EXPECT_EQ(db.userName(), QStringLiteral("VOZEVODEVI"));
    EXPECT_EQ(db.password(), QStringLiteral("secret"));
    // Server, port and path are joined as server/port:path.
    EXPECT_EQ(db.databaseName(), QStringLiteral("db.local/3051:/data/whs.fdb"));
    EXPECT_EQ(db.libraryName(), QStringLiteral("libfbclient.so.2"));
    EXPECT_EQ(db.charSet(), QStringLiteral("UTF8"));
}

}  // namespace

namespace {

// A password file serves only as a regular file of the user running the
// program that nobody else may read or write; its first line is the password.
TEST_F(PasswordTest, APasswordFileServesOnlyWhenItIsItsOwnersAlone)
{
    // Sets the mode explicitly after writing, so the result does not depend on the umask.
    const auto file = [this](const QString &name, const QByteArray &text, int mode) {
        const QString f = tmp.write(name, text);
        EXPECT_EQ(::chmod(QFile::encodeName(f).constData(), mode_t(mode)), 0);
        return f;
    };
    // The line ending is removed as a whole; a leftover \r would make the password differ.
    EXPECT_EQ(ReadPasswordFile(file(QStringLiteral("crlf"), "Пароль 1\r\nsecond line\n", 0600)),
              QStringLiteral("Пароль 1"));
    // Neither a final newline nor write permission for the owner is needed.
    EXPECT_EQ(ReadPasswordFile(file(QStringLiteral("bare"), "pw", 0400)), QStringLiteral("pw"));
    struct Refused
    {
        QString file;
        QString says;
    };
    // Each entry breaks one rule and names the part of the message that tells it apart; 5000
    // bytes, for instance, exceeds the limit of 4096.
    QList<Refused> refused{
        {file(QStringLiteral("group"), "pw\n", 0640), QStringLiteral("доступен другим пользователям (права 0640)")},
        {file(QStringLiteral("empty"), "", 0600), QStringLiteral("пуст")},
        {file(QStringLiteral("big"), QByteArray(5000, 'x'), 0600), QStringLiteral("больше 4096 байт")},
        {tmp.path(), QStringLiteral("не является обычным файлом")},
        {tmp.file(QStringLiteral("none")), QStringLiteral("не найден")},
    };
    // Giving a file to another user takes root, so this case is added only then. Its mode stays
    // 0600, which leaves the owner as the only ground for refusal.
    if (::geteuid() == 0) {
        const QString foreign = file(QStringLiteral("foreign"), "pw\n", 0600);
        EXPECT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        refused << Refused{foreign, QStringLiteral("принадлежит другому пользователю")};
    }
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.file.toStdString());
        try {
            ReadPasswordFile(r.file);
            // Reached only if the file was read without an exception.
            ADD_FAILURE() << "read";
        } catch (const kw::Exception &e) {
            EXPECT_TRUE(e.message().contains(r.says)) << e.message().toStdString();
            // The message must name the file as well as the reason.
            EXPECT_TRUE(e.message().contains(r.file)) << e.message().toStdString();
        }
    }
}

}  // namespace
