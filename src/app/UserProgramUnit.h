#pragma once

// Who is logged in and how the program reaches the database.
//
// A user of the program is a row of DB_USER, not a database account: every
// connection uses one technical account, and the program user's id and level
// travel with the connection (the session variable ID_DB_USER). The process
// keeps that state in one TFBUserProgram object.
//
// Program users' passwords are kept in DB_USER.pass as salted PBKDF2 hashes
// ("pbkdf2-sha256$<iterations>$<salt>$<hash>", base64). A value in the old
// enciphered form is still accepted; the login replaces it by a hash.

#include <QString>

#include <functional>

class TFBUserProgram
{
public:
    QString UserName;
    QString Password;
    QString RoleName;
    QString UserNameLoc;
    QString PasswordLoc;
    int User_DB_ID = 0;
    int UserLevel = 0;
    QString LibraryName = QStringLiteral("libfbclient.so.2");
    QString DatabaseName;
    QString ServerName;
    QString Port = QStringLiteral("3050");
    QString CharSet;
    bool Logged = false;
    bool BackUpOperator = false;

    // Clears what a new login decides: logged state, backup operator, user id and level.
    void ResetLogin();
};

// The process-wide login state.
TFBUserProgram &FBUserProgram();

// Administrators are program users of level 0 or 1; the backup operator is
// none. The backup window is for administrators and the backup operator.
bool IsAdministrator(const TFBUserProgram &User);
bool MayUseBackup(const TFBUserProgram &User);
// Installs both rules (CheckAdminRight, HasBackupRight) for the
// process-wide login state.
void InstallUserRightChecks();

namespace kw::fb {
class Database;
}

// Disconnects the database component and fills its account, role, password,
// client library, database name (server, port and path) and character set
// from the login state.
void SetDatabaseConnectParams(kw::fb::Database *Database);
// The logged-in user's parameters taken now (in the main thread), to be applied to a
// connection a worker thread opens later; empty when nobody is logged in.
std::function<void(kw::fb::Database &)> CaptureConnectParams();
namespace kw::detail {
// The same without the disconnect (for a connection that is being opened).
void FillConnectParams(kw::fb::Database *Database);
}  // namespace kw::detail

// --- Settings of the deployment (program settings, section "security") -----
// The technical database account and its password.
QString TechnicalUserName();
// The account's name when the settings name none (the owner the database tool
// gives a new database, so that the program can open it).
QString DefaultTechnicalUserName();
QString TechnicalPassword();
// The key of the old enciphered form of program users' passwords.
QString UsersPasswordKey();
// The reserved name of the backup operator and its password.
QString BackupOperatorName();
QString BackupOperatorPassword();
bool IsBackupOperatorName(const QString &Name);

// --- Program users' passwords -----------------------------------------------
// A new salted hash of the password (a fresh random salt every time).
QString HashUserPassword(const QString &Password);
// True when the stored value is a hash made by HashUserPassword.
bool IsUserPasswordHash(const QString &Stored);
// Checks a typed password against DB_USER.pass: a hash is compared in
// constant time; any other value is taken for the old enciphered form and
// deciphered with UsersPasswordKey(). NeedsRehash tells that the stored value
// should be replaced by HashUserPassword(Typed).
bool CheckUserPassword(const QString &Stored, const QString &Typed, bool *NeedsRehash = nullptr);
// A random password of Length letters and digits (no look-alike characters).
QString GenerateUserPassword(int Length = 12);
