#include "platform/widgets/Dialogs.h"

#include <QAbstractButton>
#include <QDialog>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <deque>

namespace kw::widgets {
namespace {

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

}  // namespace

void pushModalAnswer(ModalAnswer answer)
{
    queue().push_back(std::move(answer));
}

void pushModalResult(int result)
{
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

bool windowsCanBeAnswered()
{
    if (!queue().empty() || defaultAnswer())
        return true;
    if (!qEnvironmentVariableIsEmpty("KW_HEADLESS"))
        return false;
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

int execModal(QDialog *dialog)
{
    ModalAnswer answer;
    if (!queue().empty()) {
        answer = std::move(queue().front());
        queue().pop_front();
    } else {
        answer = defaultAnswer();
    }
    if (answer) {
        QPointer<QDialog> guard(dialog);
        QTimer::singleShot(0, dialog, [guard, answer] {
            if (guard && guard->isVisible())
                answer(guard.data());
        });
    }
    return dialog->exec();
}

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
    if (!b || !b->isVisible())
        return false;
    b->click();
    return true;
}

}  // namespace kw::widgets
