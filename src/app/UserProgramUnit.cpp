/*
 * Keeps the session of the logged-in user in one object shared by the whole process and derives
 * from it the rights checks and the Firebird connection parameters. These parameters are read at
 * the moment of the call, so the object has to be filled before they are taken. The rest turns
 * user passwords into salted PBKDF2 hashes, checks typed passwords against such a hash or an older
 * enciphered form, and generates new passwords.
 */
#include "app/UserProgramUnit.h"

#include "app/tmIniUnit.h"
#include "core/kwAdminRight.h"
#include "core/kwCryptUnit.h"
#include "grids/kwDB.h"
#include "platform/fb/Database.h"

#include <QByteArray>
#include <QStringList>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace {

const QString kSecurity = QStringLiteral("security");
// Also marks the stored form: with another tag, existing hashes would be taken for the old
// enciphered form and no longer match.
const char kHashTag[] = "pbkdf2-sha256";
// Written into each new hash, so a changed count leaves existing hashes verifiable with the count
// they carry.
constexpr int kIterations = 120000;
constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;

QString securitySetting(const QString &key, const QString &def)
{
    return AppIniFile()->ReadString(kSecurity, key, def);
}

// Derives length bytes from the UTF-8 form of the password; an empty array means OpenSSL reported
// failure.
QByteArray pbkdf2(const QString &password, const QByteArray &salt, int iterations, int length)
{
    const QByteArray pass = password.toUtf8();
    QByteArray out(length, '\0');
    if (PKCS5_PBKDF2_HMAC(pass.constData(), int(pass.size()), reinterpret_cast<const unsigned char *>(salt.constData()),
                          int(salt.size()), iterations, EVP_sha256(), length,
                          reinterpret_cast<unsigned char *>(out.data())) != 1)
        return QByteArray();
    return out;
}

}  // namespace

// Clears the login state but not the names and password the connection parameters are built from.
// Level 0 counts as administrator, so it is Logged = false that withdraws the rights.
void TFBUserProgram::ResetLogin()
{
    Logged = false;
    BackUpOperator = false;
    User_DB_ID = 0;
    UserLevel = 0;
}

TFBUserProgram &FBUserProgram()
{
    static TFBUserProgram instance;
    return instance;
}

// Levels 0 and 1 are administrators. The backup operator is excluded whatever the level says.
bool IsAdministrator(const TFBUserProgram &User)
{
    return User.Logged && !User.BackUpOperator && User.UserLevel >= 0 && User.UserLevel < 2;
}

bool MayUseBackup(const TFBUserProgram &User)
{
    return IsAdministrator(User) || (User.Logged && User.BackUpOperator);
}

void InstallUserRightChecks()
{
    // The lambdas look up the shared object at each call, so the answers follow later logins and
    // resets without a new installation.
    SetAdminRightCheck([] { return IsAdministrator(FBUserProgram()); });
    SetBackupRightCheck([] { return MayUseBackup(FBUserProgram()); });
}

void SetDatabaseConnectParams(kw::fb::Database *Database)
{
    if (!Database)
        return;
    // An open connection is dropped first; the caller has to open the database again with the new
    // parameters.
    Database->close();
    kw::detail::FillConnectParams(Database);
}

// Takes a snapshot for use on other Database objects. The returned function holds its own copies,
// the password included, and so is unaffected by a later change of user. Without a login it is
// empty and must be tested before it is called.
std::function<void(kw::fb::Database &)> CaptureConnectParams()
{
    if (!FBUserProgram().Logged)
        return {};
    // A scratch object that is not opened here: it lets FillConnectParams apply its defaults once,
    // and the results are read back.
    kw::fb::Database like;
    kw::detail::FillConnectParams(&like);
    const QString name = like.databaseName(), user = like.userName(), password = like.password(),
                  role = like.roleName(), library = like.libraryName(), charSet = like.charSet();
    return [=](kw::fb::Database &db) {
        db.setDatabaseName(name);
        db.setUserName(user);
        db.setPassword(password);
        db.setRoleName(role);
        db.setLibraryName(library);
        db.setCharSet(charSet);
    };
}

void kw::detail::FillConnectParams(kw::fb::Database *Database)
{
    const TFBUserProgram &u = FBUserProgram();
    Database->setUserName(u.UserName);
    Database->setRoleName(u.RoleName);
    Database->setPassword(u.Password);
    Database->setLibraryName(u.LibraryName.isEmpty() ? QStringLiteral("libfbclient.so.2") : u.LibraryName);
    Database->setDatabaseName(GetFBDatabaseName(u.ServerName, u.Port, u.DatabaseName));
    // An empty character set leaves the one the Database object already has.
    if (!u.CharSet.isEmpty())
        Database->setCharSet(u.CharSet);
}

QString DefaultTechnicalUserName()
{
    return QStringLiteral("VOZEVODEVI");
}

QString TechnicalUserName()
{
    return securitySetting(QStringLiteral("TechnicalUser"), DefaultTechnicalUserName());
}

QString TechnicalPassword()
{
    return securitySetting(QStringLiteral("TechnicalPassword"), QStringLiteral("kavitwhs"));
}

// Needed for passwords still stored in the enciphered form; with another key they stop matching,
// while hashes do not depend on it.
QString UsersPasswordKey()
{
    return securitySetting(QStringLiteral("UsersPasswordKey"), QStringLiteral("dovralk7"));
}

QString BackupOperatorName()
{
    return securitySetting(QStringLiteral("BackupOperatorName"), QStringLiteral("архив"));
}

QString BackupOperatorPassword()
{
    return securitySetting(QStringLiteral("BackupOperatorPassword"), BackupOperatorName());
}

bool IsBackupOperatorName(const QString &Name)
{
    const QString reserved = BackupOperatorName();
    // An empty reserved name matches nobody, not even an empty input. Case and outer spaces are
    // ignored, so " Архив " matches "архив".
    return !reserved.isEmpty() && Name.trimmed().compare(reserved, Qt::CaseInsensitive) == 0;
}

// Returns tag$iterations$salt$hash. The 16 and 32 bytes become 24 and 44 Base64 characters, which
// makes 90 in all with the present constants. A fresh salt gives equal passwords different
// strings.
QString HashUserPassword(const QString &Password)
{
    QByteArray salt(kSaltBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(salt.data()), kSaltBytes) != 1)
        throw std::runtime_error("RAND_bytes failed");
    const QByteArray hash = pbkdf2(Password, salt, kIterations, kHashBytes);
    return QStringLiteral("%1$%2$%3$%4")
        .arg(QLatin1String(kHashTag))
        .arg(kIterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(hash.toBase64()));
}

bool IsUserPasswordHash(const QString &Stored)
{
    return Stored.startsWith(QLatin1String(kHashTag) + QLatin1Char('$'));
}

// NeedsRehash may be null. It becomes true only when the old form matched, the moment when the
// caller has the plain password to store as a hash.
bool CheckUserPassword(const QString &Stored, const QString &Typed, bool *NeedsRehash)
{
    if (NeedsRehash)
        *NeedsRehash = false;
    if (IsUserPasswordHash(Stored)) {
        const QStringList parts = Stored.split(QLatin1Char('$'));
        if (parts.size() != 4)
            return false;
        bool ok = false;
        const int iterations = parts[1].toInt(&ok);
        if (!ok || iterations < 1)
            return false;
        const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
        const QByteArray expected = QByteArray::fromBase64(parts[3].toLatin1());
        if (expected.isEmpty())
            return false;
        // The length comes from the stored hash. A failed derivation returns nothing, which the
        // size comparison below rejects.
        const QByteArray got = pbkdf2(Typed, salt, iterations, int(expected.size()));
        return got.size() == expected.size() && CRYPTO_memcmp(got.constData(), expected.constData(), got.size()) == 0;
    }
    // The old enciphered form: accepted, then replaced by a hash.
    QString plain;
    try {
        // Text that cannot be deciphered counts as a wrong password, not as an error.
        plain = DecryptString(Stored, UsersPasswordKey());
    } catch (...) {
        return false;
    }
    const QByteArray a = plain.toUtf8(), b = Typed.toUtf8();
    const bool same = a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), a.size()) == 0;
    if (same && NeedsRehash)
        *NeedsRehash = true;
    return same;
}

QString GenerateUserPassword(int Length)
{
    // Leaves out characters that are easily confused: i, l, o, I, O, 0 and 1.
    static const char alphabet[] = "abcdefghjkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    constexpr unsigned n = sizeof(alphabet) - 1;
    QString out;
    while (out.size() < Length) {
        unsigned char b = 0;
        if (RAND_bytes(&b, 1) != 1)
            throw std::runtime_error("RAND_bytes failed");
        // With 55 characters, 256 % 55 is 36, so bytes from 220 up are drawn again. The 220 values
        // left give each character exactly four chances.
        if (b < 256 - 256 % n)  // no bias towards the first letters
            out += QLatin1Char(alphabet[b % n]);
    }
    return out;
}
