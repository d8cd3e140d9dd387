#pragma once

// The login: the window "Вход в систему" with its pre-check of server and
// database, the password change, and LoginToDatabase, which the start-up,
// the script function ConnectToDB, the restore of a backup and the automation
// server call.
//
// The user list and the password check come from DB_USER, read under the
// technical account. The user's name, the client library, the database, the
// server and the port are remembered in the program settings (section
// "TFBGetUserLocForm"); the password never is. Databases used before are
// offered from the section "logdatabases".

#include "platform/fb/Database.h"
#include "platform/fb/Transaction.h"

#include <QDialog>
#include <QTimer>
#include <exception>
#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// "Изменение пароля": the new password typed twice.
class TChangeUserPassWordForm : public QDialog
{
    Q_OBJECT
public:
    explicit TChangeUserPassWordForm(QWidget *parent = nullptr);
    QLineEdit *EditPassWord = nullptr;
    QLineEdit *EditPassWord1 = nullptr;
    QPushButton *BtnOk = nullptr;
    QPushButton *BtnCancel = nullptr;
};

class TFBGetUserLocForm : public QDialog
{
    Q_OBJECT
public:
    explicit TFBGetUserLocForm(QWidget *parent = nullptr);
    ~TFBGetUserLocForm() override;

    // Controls.
    QComboBox *EditUserNameLOC = nullptr;
    QLineEdit *EditPassword = nullptr;
    QPushButton *Button1 = nullptr;  // "Принять"
    QPushButton *Button2 = nullptr;  // "Отменить"
    QPushButton *BtnAdvanced = nullptr;
    QFrame *BevelAdvDelimiter = nullptr;
    QWidget *PanelAdvanced = nullptr;
    QLineEdit *EditServerName = nullptr;
    QPushButton *BtnChangePass = nullptr;
    QComboBox *EditDatabaseName = nullptr;
    QPushButton *BitBtn1 = nullptr;
    QLineEdit *EditClientDLL = nullptr;
    QPushButton *BitBtn5 = nullptr;
    QLineEdit *EditPort = nullptr;
    QCheckBox *CheckNotPing = nullptr;
    QTimer *ConnectTimer = nullptr;

    // Non-visual: the window's own connection to read DB_USER.
    kw::fb::Database *testDB = nullptr;
    kw::fb::Transaction *trRead = nullptr;
    kw::fb::Transaction *trWrite = nullptr;

    // State.
    bool OnlyAdmins = false;
    int User_DB_ID = 0;
    int UserLevel = 0;
    bool BackUpOperator = false;

    // One enabled row of DB_USER.
    struct UserRow
    {
        qint64 ID = 0;
        QString Name, Pass;
        int UserLevel = 0;
    };
    // Whether the user list (the query) is open, and its rows.
    bool QueryActive() const { return FQueryActive; }
    const std::vector<UserRow> &Users() const { return FUsers; }

    bool Expanded() const;

    // Handlers and routines.
    void BtnAdvancedClick();
    void Button1Click();
    void Button2Click();
    void BtnChangePassClick();
    void BitBtn1Click();
    void BitBtn5Click();
    void EditServerNameChange();
    void ConnectTimerTimer();
    bool TestConnect();
    bool LogOn();
    void SaveLoginParams();
    bool CheckServer(const QString &Server, int Port);

    // The alert every message of this window uses (plain kind, header "Вход в систему").
    // The same text while its alert is still on screen restarts that alert
    // instead of adding a copy.
    static void LoginHint(const QString &Text);

    // An unattended login: no window waits for an answer. The first message of
    // the window (the cause of a failure) is kept in LastError until cleared;
    // every message is still shown as an alert.
    bool Unattended = false;
    QString LastError;
    // The refusal (ESchemaMismatch) of the database the window last connected
    // to when it holds no schema to work with; null otherwise. A login that
    // ends without a user raises it to the caller.
    std::exception_ptr SchemaRefusal;

private:
    // Shows a message of this window and keeps it as the last error.
    void Report(const QString &Text);
    void FormCreate();
    void FormDestroy();
    void CloseUserQuery();
    // Replaces an old enciphered password by a hash of the typed one.
    void RehashPassword(qint64 ID, const QString &Password);
    bool FQueryActive = false;
    std::vector<UserRow> FUsers;
    int FDesignedHeight = 0;
};

// Logs a user in and connects the main database; true when logged in.
// NonStop is accepted and not used.
bool LoginToDatabase(bool OnlyAdmins, bool NonStop, const QString &UserName, const QString &Password,
                     const QString &Database, const QString &Server, const QString &Port, bool NoSave);

// Unattended runs (TERMINATE or EXIT, AUTO) log in with the user and password
// of the command line and nobody to answer a window: while this is on, a
// login that fails (or lacks a user or password) returns false at once
// instead of showing the login window or an error box, and the reason is kept
// for LastLoginError(). The start-up turns it on when both are given, or when
// no window could be answered anyway.
void SetUnattendedLogin(bool On);
bool UnattendedLogin();
// Why the last LoginToDatabase failed (empty after a success or a cancel).
QString LastLoginError();

// What LoginToDatabase does with the main database once logged in (the
// start-up points it at TDM; tests may replace it).
struct TLoginHooks
{
    // Disconnects and reconnects the main database with the new parameters.
    static std::function<void()> ReconnectMainDatabase;
    // Told the refusal of a database with no schema to work with before the
    // login raises it (the start-up writes it to standard error and its log, as
    // it writes every refusal of a schema).
    static std::function<void(const QString &Text)> SchemaRefused;
};
