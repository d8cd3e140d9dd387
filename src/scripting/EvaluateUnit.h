#pragma once

// "Переменные:": evaluates a variable or expression in the script its editor
// is running, above all while the script is paused at a breakpoint. The window
// stays on top, belongs to the editor window that opened it (it closes with
// it) and frees itself when closed. Its position is kept between runs.

#include <QDialog>

class QAction;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class TkwFormSaver;
namespace kw { class Variant; }

class TEvaluateForm : public QDialog
{
    Q_OBJECT
public:
    // Editor: the script editor window (an IScriptEditor) that owns the window.
    explicit TEvaluateForm(QWidget *Editor);
    ~TEvaluateForm() override;

    QLabel *LabelName = nullptr;       // "Переменная/выражение:"
    QLineEdit *EditName = nullptr;
    QLabel *LabelResult = nullptr;     // "Результат:"
    QPlainTextEdit *MemoResult = nullptr;
    QPushButton *ButtonEnter = nullptr;
    QAction *ActionEnter = nullptr;    // "Расчет" (Enter)
    QAction *ActionCancel = nullptr;   // "Закрыть" (Esc)
    TkwFormSaver *kwFormSaver1 = nullptr;

    // Evaluates EditName with the owner's script host and shows the value; does
    // nothing without an expression, an owning editor or a host. Errors are shown
    // as "Ошибка: " + message, never raised.
    void ActionEnterExecute();

    // A value as the result memo shows it: True/False, 'text', Null, or its text.
    static QString ValueText(const kw::Variant &Value);
};
