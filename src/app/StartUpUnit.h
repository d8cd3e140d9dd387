#pragma once

// The program's start-up sequence and its end.
//
// Order: the workstation's role, the time designators, the start-up guard
// (timers and deferred calls wait while it lives), the settings, the global
// exception handler, SLEEP, the automation server, the splash, the data
// module, the login, the exception store, the mail store, the self-update
// check, the main window, the tray rule, the start-up scripts, dispatchmail,
// the guard's release, TERMINATE/EXIT, the message loop. The pieces other
// parts of the program provide are plugged in through TStartUpHooks.

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

#include "platform/rtl/Exception.h"

class TAppParamStr;

// A failure of the automation server's registration with the system's code.
class EOleSysError : public kw::Exception
{
public:
    EOleSysError(const QString &Message, long Code) : kw::Exception(Message), ErrorCode(Code) {}
    long ErrorCode;
};
// The code of a registration refused for lack of rights: start-up goes on.
constexpr long OleRegistrationAccessDenied = long(0x8002801C);

struct TStartUpHooks
{
    // Whether the system started the program for automation (no login then).
    static std::function<bool()> StartedForAutomation;
    // Registers the automation server. EOleSysError with OleRegistrationAccessDenied
    // is shown and start-up goes on; any other exception ends the program.
    static std::function<void()> RegisterAutomationServer;
    // The splash window (may return nullptr); freed after the main window exists.
    static std::function<QWidget *()> CreateSplash;
    // The login (default LoginToDatabase).
    static std::function<bool(bool OnlyAdmins, bool NonStop, const QString &User, const QString &Password,
                              const QString &Database, const QString &Server, const QString &Port, bool NoSave)>
        Login;
    // The mail store data module.
    static std::function<void()> CreateMailStore;
    // The self-update check against the shared "exe" folder; true when the program file was replaced.
    static std::function<bool(const QString &ExeFolder)> CheckProgramUpdate;
    // The main window (default: an empty window with the program's title).
    static std::function<QWidget *()> CreateMainWindow;
    // The switch dispatchmail: a full mail dispatch, waited for.
    static std::function<void(const TAppParamStr &)> CheckDispatchMailParam;
    // Without a main window: whether the message loop runs all the same (the
    // automation server serving its clients; the server ends the loop when its
    // last object is released).
    static std::function<bool()> ServeWithoutMainWindow;
};

// Whether the system started the program for automation (StartedForAutomation).
bool IsStartedForAutomation();

// What start-up produced.
struct TStartUpResult
{
    QPointer<QWidget> MainWindow;  // nullptr when the login failed or was cancelled
    bool Logged = false;
    bool ShowMainWindow = false;
    bool TrayIconActive = false;
    bool Terminate = false;  // TERMINATE/EXIT, a replaced program file or an end request
    // An unattended run: start-up scripts with TERMINATE or EXIT, or AUTO.
    bool Unattended = false;
    // The exit status the run ends with unless the message loop gives another:
    // ExitScriptFailed when a start-up script failed and the run ends after
    // its scripts, ExitLoginFailed when an unattended run could not log in,
    // 128 + the signal when a signal ended the start-up.
    int ExitCode = 0;
};

constexpr int ExitScriptFailed = 1;
constexpr int ExitLoginFailed = 2;
constexpr int ExitStartUpStepFailed = 3;

// The program's title.
QString ApplicationTitle();
// The help file.
QString ApplicationHelpFile();

// The command line the start-up reads (the program's own unless set).
void SetStartUpArguments(const QStringList &Arguments);
QStringList StartUpArguments();

// Takes the passwords handed over in the environment (KW_PASSWORD, and the
// first start's KW_START_PASSWORD) out of it: the first thing the program does
// (main), because /proc/<pid>/environ shows the environment block the program
// was started with, which the values are wiped from, byte for byte. The start-up
// reads them later from the program's memory; no program or script it starts
// sees them.
void TakeEnvironmentPasswords();

// The password of a run kept out of the process list: the first line (without
// its line end) of a regular file that belongs to the user running the program
// and that nobody else may read or write (-PASSWORDFILE). Raises kw::Exception
// with the reason when the file is missing, of another owner, open to others or
// empty.
QString ReadPasswordFile(const QString &FileName);

// Takes other users' rights away from what the program wrote for its user and
// an earlier version left readable: the settings folder (of a portable copy,
// the files in the program's folder but the programs and the folder itself),
// the registry store, the start-up log ScriptLog and the backups in the stored
// backup folders. Database files keep their mode (a server's group shares
// them). Returns the lines for the start-up log: what changed and what could
// not be changed; none when nothing was open to others.
QStringList MakeProgramFilesPrivate(const QString &ScriptLog);

// Runs the start-up sequence up to the message loop.
TStartUpResult StartUp();
// The start-up scripts named on the command line; failures are logged to the
// script log (default "mainscript.log" in the settings folder), written to
// standard error and shown as error alerts, never raised. Returns the number
// of scripts that failed.
int RunMainScripts();
// StartUp, then the message loop (when a main window exists). Returns the exit code.
// SIGINT, SIGTERM and SIGHUP end the program through RequestProgramEnd.
int RunProgram();

// Ends the program the normal way (what a termination signal does): open
// modal windows are cancelled, the main window is closed, the message loop
// ends and the data module is freed, so the database is detached cleanly.
// During start-up the remaining steps (main window, scripts) are skipped.
void RequestProgramEnd(int Signal = 0);
// A start-up step that reports its failures instead of raising them (the mail
// dispatch of the switch dispatchmail) failed: a run that ends after its start-up
// ends with ExitStartUpStepFailed.
void ReportStartUpStepFailed();
// Whether an end was requested; StartUp starts with none (ResetProgramEnd).
bool ProgramEndRequested();
void ResetProgramEnd();
