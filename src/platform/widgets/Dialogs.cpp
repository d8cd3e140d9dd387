/*
 * Runs modal dialogs and decides who answers them. execModal() tries the sources in a fixed order:
 * the ending program, a queued answer, the default answer, the unattended answer and last the
 * user. For unattended answers, unattendedAnswerOf() works out kind, text and result, reportLine()
 * words them and report() passes the line on. The queue, the flags, the counters and the reporter
 * are shared by the whole process, so a test that sets them must also reset them.
 */
#include "platform/widgets/Dialogs.h"

#include <QAbstractButton>
#include <QDialog>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QTextDocument>
#include <QTimer>
#include <QVariant>

#include <cstdio>
#include <deque>

namespace kw::widgets {
namespace {

// A static inside the function is built on first use, so answers can be queued even while other
// global objects are being initialised.
std::deque<ModalAnswer> &queue()
{
    static std::deque<ModalAnswer> q;
    return q;
}

ModalAnswer &defaultAnswer()
{
    static ModalAnswer a;
    return a;
}

bool g_unattendedRun = false;
bool g_programEnding = false;
// A count rather than a flag, so the end of an inner scope does not end the outer one.
int g_unattendedScopes = 0;
int g_unattendedErrors = 0;

UnattendedReporter &reporter()
{
    static UnattendedReporter r;
    return r;
}

// Dynamic properties a dialog describes itself with.
constexpr const char *kKindProperty = "kwUnattendedKind";
constexpr const char *kTextProperty = "kwUnattendedText";
constexpr const char *kResultProperty = "kwUnattendedResult";
constexpr const char *kAnswerProperty = "kwUnattendedAnswer";

QString kindWord(int kind)
{
    switch (kind) {
    case mtWarning:
        return QStringLiteral("Предупреждение");
    case mtError:
        return QStringLiteral("Ошибка");
    case mtInformation:
        return QStringLiteral("Сообщение");
    case mtConfirmation:
        return QStringLiteral("Вопрос");
    default:
        return QStringLiteral("Запрос");
    }
}

QString plainText(QString text)
{
    // The pair is replaced first; otherwise "\r\n" would turn into two line breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // A rich text label says its words without the markup.
    if (Qt::mightBeRichText(text)) {
        // Must run before the tags are removed, or the lines on both sides of a break would run
        // together.
        text.replace(QRegularExpression(QStringLiteral("<br\\s*/?>"), QRegularExpression::CaseInsensitiveOption),
                     QStringLiteral("\n"));
        text.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    }
    return text.trimmed();
}

QString buttonWord(QAbstractButton *b)
{
    if (!b)
        return QString();
    QString t = b->text();
    t.remove(QLatin1Char('&'));
    return t;
}

// The defaults serve a dialog that is neither described nor a message box: custom kind, rejected.
struct UnattendedAnswer
{
    int kind = mtCustom;
    QString text;
    int result = QDialog::Rejected;
    QString answer;
};

// What the dialog would have said and what it answers without a user.
UnattendedAnswer unattendedAnswerOf(QDialog *dialog)
{
    UnattendedAnswer a;
    // A description set by describeDialog() wins even for a message box. The kind property alone
    // marks a dialog as described.
    if (dialog->property(kKindProperty).isValid()) {
        a.kind = dialog->property(kKindProperty).toInt();
        a.text = dialog->property(kTextProperty).toString();
        a.result = dialog->property(kResultProperty).toInt();
        a.answer = dialog->property(kAnswerProperty).toString();
        return a;
    }
    if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
        switch (box->icon()) {
        case QMessageBox::Critical:
            a.kind = mtError;
            break;
        case QMessageBox::Warning:
            a.kind = mtWarning;
            break;
        case QMessageBox::Question:
            a.kind = mtConfirmation;
            break;
        default:
            a.kind = mtInformation;
            break;
        }
        a.text = box->text();
        if (!box->informativeText().isEmpty())
            a.text += QLatin1Char('\n') + box->informativeText();
        // The box's own escape answer, else its "no"/"cancel", else its only button.
        QAbstractButton *answer = box->escapeButton();
        // The order is the preference: a box with both No and Cancel answers No unless an escape
        // button was found.
        for (auto which : {QMessageBox::No, QMessageBox::Cancel, QMessageBox::Abort, QMessageBox::Close})
            if (!answer)
                answer = box->button(which);
        if (!answer && box->buttons().size() == 1)
            answer = box->buttons().constFirst();
        a.result = answer ? int(box->standardButton(answer)) : int(QMessageBox::Cancel);
        // standardButton() gives NoButton for a button with a custom role, so the caller gets
        // Cancel, while the report still names the button itself.
        if (answer && a.result == QMessageBox::NoButton)
            a.result = int(QMessageBox::Cancel);
        a.answer = buttonWord(answer);
        return a;
    }
    // Any other window: its caption and texts (a file window: its caption only); it is cancelled.
    a.answer = QStringLiteral("Отмена");
    if (qobject_cast<QFileDialog *>(dialog))
        return a;
    QStringList texts;
    for (QLabel *l : dialog->findChildren<QLabel *>()) {
        const QString t = plainText(l->text());
        // Labels in a dialog that was never shown are not visible, so isVisible() would drop them
        // all; isHidden() drops only those hidden on purpose.
        if (!t.isEmpty() && !l->isHidden())
            texts << t;
    }
    a.text = texts.join(QLatin1Char(' '));
    return a;
}

// An error titled "Импорт" with text "Нет файла" and answer "OK" gives: Ошибка «Импорт»: Нет файла
// [окно не показано: запуск без пользователя, ответ «OK»]. A caption that is just "!" or repeats
// the kind word is left out.
QString reportLine(QDialog *dialog, const UnattendedAnswer &a, bool ending)
{
    const QString word = kindWord(a.kind);
    QString caption = dialog->windowTitle().trimmed();
    QString line = word;
    if (!caption.isEmpty() && caption != QLatin1String("!") && caption.compare(word, Qt::CaseInsensitive) != 0)
        line += QStringLiteral(" «") + caption + QStringLiteral("»");
    const QString text = plainText(a.text);
    if (!text.isEmpty())
        line += QStringLiteral(": ") + text;
    line += ending ? QStringLiteral(" [окно не показано: программа завершается")
                   : QStringLiteral(" [окно не показано: запуск без пользователя");
    if (!a.answer.isEmpty())
        line += QStringLiteral(", ответ «") + a.answer + QStringLiteral("»");
    line += QLatin1Char(']');
    return line;
}

// An installed reporter replaces standard error. The flush gets the line out even if the process
// ends soon after.
void report(const QString &line, bool error)
{
    if (reporter()) {
        reporter()(line, error);
    } else {
        std::fprintf(stderr, "kavit-whs: %s\n", line.toLocal8Bit().constData());
        std::fflush(stderr);
    }
}

// The error is counted before the report, so a reporter that reads the count sees this one
// included. setResult() makes dialog->result() agree with the returned value, but done() is not
// called, so no finished signal follows.
int answerUnattended(QDialog *dialog, bool ending = false)
{
    const UnattendedAnswer a = unattendedAnswerOf(dialog);
    const bool error = a.kind == mtError;
    if (error)
        ++g_unattendedErrors;
    report(reportLine(dialog, a, ending), error);
    dialog->setResult(a.result);
    return a.result;
}

}  // namespace

void setUnattended(bool on)
{
    g_unattendedRun = on;
}

void setProgramEnding(bool on)
{
    g_programEnding = on;
}

bool programEnding()
{
    return g_programEnding;
}

void reportUnattended(const QString &line)
{
    report(line, false);
}

bool unattended()
{
    // One source is enough, so setUnattended(false) has no effect inside a scope or with
    // KW_HEADLESS set. An empty KW_HEADLESS counts as not set.
    return g_unattendedRun || g_unattendedScopes > 0 || !qEnvironmentVariableIsEmpty("KW_HEADLESS");
}

UnattendedScope::UnattendedScope()
{
    ++g_unattendedScopes;
}

UnattendedScope::~UnattendedScope()
{
    --g_unattendedScopes;
}

// Has to be called before execModal(). The values are kept as dynamic properties of the dialog,
// and a second call overwrites the first.
void describeDialog(QDialog *dialog, TMsgDlgType kind, const QString &text, int result, const QString &answerWord)
{
    dialog->setProperty(kKindProperty, int(kind));
    dialog->setProperty(kTextProperty, text);
    dialog->setProperty(kResultProperty, result);
    dialog->setProperty(kAnswerProperty, answerWord);
}

void setUnattendedReporter(UnattendedReporter r)
{
    reporter() = std::move(r);
}

int unattendedErrorCount()
{
    return g_unattendedErrors;
}

void pushModalAnswer(ModalAnswer answer)
{
    queue().push_back(std::move(answer));
}

void pushModalResult(int result)
{
    // done() ends the event loop, so exec() returns this result: pushModalResult(mrNo) makes
    // execModal() return 7.
    pushModalAnswer([result](QDialog *d) { d->done(result); });
}

void setDefaultModalAnswer(ModalAnswer answer)
{
    defaultAnswer() = std::move(answer);
}

void clearModalAnswers()
{
    queue().clear();
    defaultAnswer() = nullptr;
}

int pendingModalAnswers()
{
    return int(queue().size());
}

// Only looks at the answers and uses none up. They are checked first because they work on any
// platform, even in an unattended run.
bool windowsCanBeAnswered()
{
    if (!queue().empty() || defaultAnswer())
        return true;
    if (unattended())
        return false;
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

int execModal(QDialog *dialog)
{
    // Nobody waits for an answer any more: the window is not shown.
    if (g_programEnding)
        return answerUnattended(dialog, true);
    // A queued answer is removed before the dialog runs, so a second dialog opened by that answer
    // takes the next one. The default answer is copied and stays in place. An empty function in
    // the queue is used up and counts as no answer.
    ModalAnswer answer;
    if (!queue().empty()) {
        answer = std::move(queue().front());
        queue().pop_front();
    } else {
        answer = defaultAnswer();
    }
    // Nobody would answer: the dialog is not shown.
    if (!answer && unattended())
        return answerUnattended(dialog);
    if (answer) {
        QPointer<QDialog> guard(dialog);
        // The zero timer fires only once exec() runs the event loop, when the dialog is on screen.
        // With the dialog as context, its destruction cancels the call, and the visibility test
        // skips a dialog that has already closed.
        QTimer::singleShot(0, dialog, [guard, answer] {
            if (guard && guard->isVisible())
                answer(guard.data());
        });
    }
    return dialog->exec();
}

// Searches nested children too and returns the first match. The comparison is exact, including
// case: a button "&Yes" is found as "Yes" but not as "yes".
QWidget *findButton(QDialog *dialog, const QString &caption)
{
    const auto buttons = dialog->findChildren<QAbstractButton *>();
    for (auto *b : buttons) {
        QString t = b->text();
        t.remove(QLatin1Char('&'));
        if (t == caption)
            return b;
    }
    return nullptr;
}

bool clickButton(QDialog *dialog, const QString &caption)
{
    auto *b = qobject_cast<QAbstractButton *>(findButton(dialog, caption));
    // A hidden button counts as missing, so the dialog must already be shown, as it is when an
    // answer runs.
    if (!b || !b->isVisible())
        return false;
    b->click();
    return true;
}

}  // namespace kw::widgets
