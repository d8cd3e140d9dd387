/*
 * Asks for a password in a modal dialog and hands the typed text back as a plain string; the form
 * lives on the stack and is gone when the call returns.
 */
#include "core/GetPasswordUnit.h"

#include "core/kwMessageUnit.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

TGetPasswordForm::TGetPasswordForm(QWidget *parent)
    : QueryDialogBase(QStringLiteral("Системный пароль"), QStringLiteral("Введите системный пароль:"), parent)
{
    LabCap->setObjectName(QStringLiteral("Label1"));
    auto *l = new QVBoxLayout(Editors);
    l->setContentsMargins(0, 0, 0, 0);
    EditPassword = new QLineEdit(Editors);
    EditPassword->setObjectName(QStringLiteral("EditPassword"));
    EditPassword->setEchoMode(QLineEdit::Password);
    EditPassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    l->addWidget(EditPassword);
    EditPassword->setFocus();
}

QString GetPasswordDialog()
{
    QString result;
    TGetPasswordForm form;
    kw::detail::centreOnDialogScreen(&form);
    // Accepting an empty field gives the same empty string as cancelling, so callers cannot tell
    // the two apart.
    if (kw::detail::showModal(&form) == 1)
        result = form.EditPassword->text();
    return result;
}
