#include "scripting/EvaluateUnit.h"

#include "core/kwFormSaver.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Variant.h"
#include "scripting/FastScriptUnit.h"
#include "scripting/ScriptEditorInterface.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

TEvaluateForm::TEvaluateForm(QWidget *Editor)
    : QDialog(Editor, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("EvaluateForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setWindowTitle(QStringLiteral("Переменные:"));

    LabelName = new QLabel(QStringLiteral("Переменная/выражение:"), this);
    EditName = new QLineEdit(this);
    EditName->setObjectName(QStringLiteral("EditName"));
    LabelName->setBuddy(EditName);
    LabelResult = new QLabel(QStringLiteral("Результат:"), this);
    MemoResult = new QPlainTextEdit(this);
    MemoResult->setObjectName(QStringLiteral("MemoResult"));
    MemoResult->setReadOnly(true);
    LabelResult->setBuddy(MemoResult);

    ActionEnter = new QAction(QStringLiteral("Расчет"), this);
    ActionEnter->setToolTip(QStringLiteral("Расчет"));
    ActionEnter->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
    ActionEnter->setShortcutContext(Qt::WindowShortcut);
    connect(ActionEnter, &QAction::triggered, this, &TEvaluateForm::ActionEnterExecute);
    addAction(ActionEnter);
    ActionCancel = new QAction(QStringLiteral("Закрыть"), this);
    ActionCancel->setShortcut(QKeySequence(Qt::Key_Escape));
    ActionCancel->setShortcutContext(Qt::WindowShortcut);
    connect(ActionCancel, &QAction::triggered, this, &QDialog::close);
    addAction(ActionCancel);

    ButtonEnter = new QPushButton(ActionEnter->text(), this);
    ButtonEnter->setToolTip(ActionEnter->toolTip());
    ButtonEnter->setAutoDefault(false);
    connect(ButtonEnter, &QPushButton::clicked, ActionEnter, &QAction::trigger);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(LabelName);
    auto *row = new QHBoxLayout;
    row->addWidget(EditName, 1);
    row->addWidget(ButtonEnter);
    layout->addLayout(row);
    layout->addWidget(LabelResult);
    layout->addWidget(MemoResult, 1);
    resize(360, 220);

    kwFormSaver1 = new TkwFormSaver(this);
    kwFormSaver1->RestorePosOnly = true;
}

TEvaluateForm::~TEvaluateForm() = default;

QString TEvaluateForm::ValueText(const kw::Variant &Value)
{
    if (Value.isBoolean())
        return Value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    if (Value.isString())
        return u'\'' + Value.toString() + u'\'';
    if (Value.isEmptyOrNull())
        return QStringLiteral("Null");
    if (Value.isObject()) {
        const auto object = Value.object();
        return u'(' + (object ? object->className() : QStringLiteral("nil")) + u')';
    }
    return Value.toString();
}

void TEvaluateForm::ActionEnterExecute()
{
    const QString expression = EditName->text();
    if (expression.trimmed().isEmpty())
        return;
    auto *editor = dynamic_cast<IScriptEditor *>(parentWidget());
    TMyFastScript *host = editor ? editor->ScriptHost() : nullptr;
    if (!host)
        return;
    QString text;
    try {
        text = ValueText(host->Evaluate(expression));
    } catch (const kw::Exception &e) {
        text = QStringLiteral("Ошибка: ") + e.message();
    } catch (const std::exception &e) {
        text = QStringLiteral("Ошибка: ") + QString::fromUtf8(e.what());
    }
    MemoResult->setPlainText(text);
}
