#pragma once
// Dialog kinds and modal results as the program and its scripts number them,
// and the single place where every modal dialog of the program is run, so that
// tests and scripts can answer dialogs without a user.

#include <QString>
#include <functional>

class QDialog;
class QWidget;

// Kinds of messages and alerts.
enum TMsgDlgType { mtWarning = 0, mtError = 1, mtInformation = 2, mtConfirmation = 3, mtCustom = 4 };

// Modal results.
constexpr int mrNone = 0;
constexpr int mrOk = 1;
constexpr int mrCancel = 2;
constexpr int mrAbort = 3;
constexpr int mrRetry = 4;
constexpr int mrIgnore = 5;
constexpr int mrYes = 6;
constexpr int mrNo = 7;
constexpr int mrAll = 8;
constexpr int mrNoToAll = 9;
constexpr int mrYesToAll = 10;

namespace kw::widgets {

// What an automatic answer does with the dialog it gets (it is shown and its
// event loop runs): typically it fills editors, clicks a button or calls done().
using ModalAnswer = std::function<void(QDialog *dialog)>;

// Queues an answer for the next modal dialog; answers are used in order.
void pushModalAnswer(ModalAnswer answer);
// Queues the plain answer "close with this modal result".
void pushModalResult(int result);
// Answers used once the queue is empty (nullptr: none, the user answers).
void setDefaultModalAnswer(ModalAnswer answer);
// Drops every queued answer and the default one.
void clearModalAnswers();
int pendingModalAnswers();

// Runs the dialog modally and returns its result. A queued answer is applied
// once the dialog's event loop runs.
int execModal(QDialog *dialog);

// ---- Unattended runs ----------------------------------------------------------------
//
// In an unattended run nobody can answer a window: a run that ends by itself
// (-EXIT, -TERMINATE), a robot's or the scheduler's work (UnattendedScope), or
// a program started with KW_HEADLESS set. There execModal shows no dialog: it
// returns the dialog's unattended answer at once (a message: its only button;
// a question or an input: no or cancel, so nothing changes) and hands a line
// with the dialog's kind word, text and answer to the unattended reporter
// (standard error unless the program installs its own). Queued and default
// answers above still come first, so tests drive dialogs as before.

// The whole run is unattended (set by the start-up for -EXIT and -TERMINATE).
void setUnattended(bool on);
// Whether a dialog shown now would wait for nobody.
bool unattended();

// The program is ending (a termination signal, or another end request): from
// now on execModal shows no window, not even a queued answer's; it answers as
// in an unattended run and reports the window as not shown because the program
// is ending.
void setProgramEnding(bool on);
bool programEnding();

// Hands a line (a refusal, a result nobody saw) to the unattended reporter, or
// to standard error when none is installed.
void reportUnattended(const QString &line);

// Makes the work in its lifetime unattended (robots, the scheduler); nests.
class UnattendedScope
{
public:
    UnattendedScope();
    ~UnattendedScope();
    UnattendedScope(const UnattendedScope &) = delete;
    UnattendedScope &operator=(const UnattendedScope &) = delete;
};

// What a dialog says of itself for unattended runs. Kind gives the word of
// the report ("Ошибка", "Предупреждение", "Сообщение", "Вопрос"; mtCustom:
// "Запрос" for input windows); Result is what execModal returns unattended;
// AnswerWord names the button that answer stands for. Dialogs that say
// nothing are reported by their caption and labels and answer Rejected.
void describeDialog(QDialog *dialog, TMsgDlgType kind, const QString &text, int result,
                    const QString &answerWord = QString());

// One line per dialog answered unattended, and whether the dialog was an error.
using UnattendedReporter = std::function<void(const QString &line, bool error)>;
// Installs the reporter (nullptr: standard error only).
void setUnattendedReporter(UnattendedReporter reporter);
// Error dialogs answered unattended since the process started.
int unattendedErrorCount();

// Whether a window the program shows can get an answer: false on a display
// nobody sees (the offscreen or minimal platform, or the virtual X server the
// start script runs the program under, which sets KW_HEADLESS), unless
// answers are queued above.
bool windowsCanBeAnswered();

// The button of the dialog whose text (without '&') equals caption, or nullptr.
QWidget *findButton(QDialog *dialog, const QString &caption);
// Clicks that button; false when there is none.
bool clickButton(QDialog *dialog, const QString &caption);

}  // namespace kw::widgets
