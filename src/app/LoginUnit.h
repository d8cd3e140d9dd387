#pragma once

// The login: the window "Вход в систему" with its pre-check of server and
// database, the password change, and LoginToDatabase, which the start-up,
// the script function ConnectToDB, the restore of a backup and the automation
// server call.
//
// The user list and the password check come from DB_USER, read under the
// technical account. The window never talks to the database on its own thread:
// each test of the server and database, and each change of a password, runs
// with a connection of its own on a thread of its own, and the window stays
// drawn and answers meanwhile; a server that does not answer is named in the
// window's state line after a few seconds, "Отменить" or Esc give the wait up,
// and the window goes on by itself when the server answers. The user's name, the client library, the database, the
// server and the port are remembered in the program settings (section
// "TFBGetUserLocForm"); the password never is. Databases used before are
// offered from the section "logdatabases".

#include "platform/fb/BackgroundConnection.h"
#include "platform/fb/Database.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <exception>
#include <functional>
#include <memory>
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
    // What the window waits for, once it has waited a few seconds (a server
    // that does not answer), or why the database it tested is refused; hidden
    // when there is nothing to say.
    QLabel *LabelServerState = nullptr;
    QTimer *ConnectTimer = nullptr;

    // Non-visual: the settings of the window's connections (filled by each
    // test; the window never connects it on its own thread).
    kw::fb::Database *testDB = nullptr;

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
    // Tests the server and the database of the fields and reads the user list:
    // starts a test (or goes on with the one running for the same fields) and
    // waits for its end while the window answers; true when the list was read.
    // Gives up (false) when the window is closed meanwhile or the program ends.
    bool TestConnect();
    // Starts a test of the fields without waiting for it (a running one is given
    // up). With RefusalEndsLogin (the window's start, "Принять"), a database
    // refused for its schema ends the login instead of waiting in the window.
    void StartTest(bool RefusalEndsLogin = false);
    bool TestRunning() const { return FTest != nullptr; }
    // Waits for the running test while the window's events go on, up to
    // `Milliseconds` (negative: until it ends, is given up or the program ends);
    // true when no test runs any more.
    bool WaitForTest(int Milliseconds = -1);
    // The text of the state line.
    QString ServerState() const;
    bool LogOn();
    void SaveLoginParams();
    // A login started with a user and a password whose test did not end before the
    // window had to be shown: the window presses "Принять" by itself once shown, so
    // the login goes on as soon as the server answers.
    bool AcceptWhenShown = false;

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

    // Gives up whatever the window waits for, then closes it.
    void done(int Result) override;

protected:
    void showEvent(QShowEvent *Event) override;

private:
    // Shows a message of this window and keeps it as the last error.
    void Report(const QString &Text);
    void FormCreate();
    void FormDestroy();
    void CloseUserQuery();
    // The connection settings of the fields, and their name for messages ("server/port:path").
    void FillTestSettings();
    QString TestedName() const;
    // What a test depends on, to tell whether the running one is for the fields as they are.
    QString FieldsKey() const;
    // Ends the running test: its user list, or its failure as the window's message.
    void FinishTest();
    void GiveUpTest();
    // Runs Work on the database of the fields with a connection of its own and
    // waits for it as for a test; raises what it raised, or FbError NoAnswer when
    // the wait was given up.
    void RunOnServer(const kw::fb::BackgroundConnection::Work &Work);
    // Replaces an old enciphered password by a hash of the typed one.
    void RehashPassword(qint64 ID, const QString &Password);
    // Shows in the state line how long the window has waited for the server.
    void ShowWaiting(qint64 WaitedMs);
    void SetServerState(const QString &Text, bool Error);
    // The window's size for its fields and its state line.
    void FitSize();
    bool FQueryActive = false;
    std::vector<UserRow> FUsers;
    int FDesignedHeight = 0;
    // The running test, the user list it reads, what it tests and since when.
    std::shared_ptr<kw::fb::BackgroundConnection> FTest;
    std::shared_ptr<std::vector<UserRow>> FTestUsers;
    QString FTestKey;
    QElapsedTimer FTestClock;
    // The running test was asked for by "Принять" or the window's start: a
    // database refused for its schema ends the login instead of waiting in the window.
    bool FRefusalEndsLogin = false;
    bool FReportedWaiting = false;
    // Work on the server other than a test (a password change) that the window waits for.
    std::shared_ptr<kw::fb::BackgroundConnection> FJob;
    QTimer *FTestPoll = nullptr;
    // A click of "Принять" or "Сменить пароль" is being handled (it may wait for the server).
    bool FBusy = false;
};

// Waits for a connection to a server (`Ended` tells when it has ended) while the
// thread's events go on: after a few seconds without an answer a window of its
// own says which server is waited for and has a button to give the wait up; in
// an unattended run a line on standard error says it instead. The end of the
// program gives the wait up too. Returns false when the wait was given up. The
// login uses it for the connections it makes after its window (the main
// database's among them, through kw::fb::AttachWaitScope).
bool WaitForDatabaseServer(const QString &Server, const std::function<bool()> &Ended);

// The window of WaitForDatabaseServer.
class TServerWaitForm : public QDialog
{
    Q_OBJECT
public:
    explicit TServerWaitForm(const QString &Server, QWidget *parent = nullptr);
    QLabel *LabelText = nullptr;
    QPushButton *BtnGiveUp = nullptr;
    void ShowWaited(qint64 WaitedMs);

private:
    QString FServer;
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
