#pragma once

// The one place where an exception that escapes an event handler of the main
// thread ends: the error file under "Errors" of the settings folder (message,
// class and stack trace, written only when a trace exists), the store hook
// (the database after login) and the modal window "Ошибка в программе!".
//
// Every throw records the stack of the throwing thread, so the trace is the
// one of the throw, not of the handler. The program's application object
// (TKavitApplication) passes exceptions from event delivery to the handler
// once InstallGlobalExceptionHandler has run.

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTextEdit;

// What the handler knows of one exception.
struct TExceptionInfo
{
    QString Message;
    QString ClassName;   // without namespaces, e.g. "EConvertError"
    QStringList Trace;   // frames of the throw, one line each
    // A database error shown in Russian: the server's own text (also shown
    // under "Подробности"); empty otherwise.
    QString ServerMessage;
};
// Describes the exception being handled (call inside a catch block).
TExceptionInfo CurrentExceptionInfo();
// The frames recorded at the last throw of this thread.
QStringList LastThrowStackTrace();

// Where the handler stores exceptions (empty until login; the start-up sets
// it to the data module's SaveExceptionData).
using TExceptionStoreHook = std::function<void(QObject *Sender, const QString &Message)>;
void SetExceptionStoreHook(TExceptionStoreHook Hook);
TExceptionStoreHook ExceptionStoreHook();

// Listeners told of every exception the handler takes, before its window
// shows (the main window uses one to come out of the tray). Returns an id
// for RemoveExceptionListener.
using TExceptionListener = std::function<void(const TExceptionInfo &E)>;
int AddExceptionListener(TExceptionListener Listener);
void RemoveExceptionListener(int Id);

void InstallGlobalExceptionHandler();
bool GlobalExceptionHandlerInstalled();

// The error file name for a moment: <settings>/Errors/err_yyyy_mm_dd_hh_nn_ss_z.log
QString ExceptionFileName(const QDateTime &When);
// Writes the error file; returns its name (empty when there is no trace).
QString SaveExceptionStack(const TExceptionInfo &E);

class TExceptForm;

struct MyExcClass
{
    // The handler: file, store hook, window.
    static void MyGlobalExcept(QObject *Sender, const TExceptionInfo &E);
};

class TExceptForm : public QDialog
{
    Q_OBJECT
public:
    explicit TExceptForm(QWidget *parent = nullptr);

    QTextEdit *MemoMessage = nullptr;
    QPushButton *BitBtn1 = nullptr;     // "Подробности"
    QPushButton *BitBtnGo = nullptr;    // "Продолжить"
    QPushButton *BitBtnHalt = nullptr;  // "Выход из программы"

    TExceptionInfo Exception;
    QPointer<QObject> Sender;
    QString CallStack;
    // Script mode: the script error's description and source.
    bool ScriptMode = false;
    QString ScriptDescription, ScriptSource;

    // Shows a script error instead of an exception.
    void SetScriptError(const QString &Description, const QString &Source);

    void BitBtn1Click();
    void BitBtnHaltClick();
};

class TGlobalExceptionDetailsForm : public QDialog
{
    Q_OBJECT
public:
    explicit TGlobalExceptionDetailsForm(QWidget *parent = nullptr);
    QLabel *LabClass = nullptr;
    QLabel *LabTypExcept = nullptr;
    QLabel *LabParent = nullptr;
    QLabel *LabNameForm = nullptr;
    QLabel *Label7 = nullptr;
    QPlainTextEdit *MemoComment = nullptr;
};

// The program's application object: exceptions escaping event delivery go to
// the global handler (when installed).
class TKavitApplication : public QApplication
{
public:
    TKavitApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

// Runs Deliver and passes any exception it lets out to the global handler
// with Receiver as the sender (what the application object does per event).
bool DeliverGuarded(QObject *Receiver, const std::function<bool()> &Deliver);
