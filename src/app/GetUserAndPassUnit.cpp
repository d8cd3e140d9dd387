/*
 * Asks for a user name and password in a modal dialog built in code, without a form file. The
 * buttons record the outcome in OkResult, and BackupServiceLogin reads that flag and the fields
 * once the dialog has closed.
 */
#include "app/GetUserAndPassUnit.h"

#include "platform/widgets/Dialogs.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TGetUserAndPassForm::TGetUserAndPassForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("GetUserAndPassForm"));
    setWindowTitle(QStringLiteral("Запрос пользователя"));
    auto *lay = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    EditUserName = new QLineEdit(this);
    EditUserName->setObjectName(QStringLiteral("EditUserName"));
    EditUserName->setEchoMode(QLineEdit::Password);
    EditPassWord = new QLineEdit(this);
    EditPassWord->setObjectName(QStringLiteral("EditPassWord"));
    EditPassWord->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Пользователь:"), EditUserName);
    form->addRow(QStringLiteral("Пароль:"), EditPassWord);
    lay->addLayout(form);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    BtnOk = new QPushButton(QStringLiteral("Ok"), this);
    BtnOk->setObjectName(QStringLiteral("BtnOk"));
    // Lets Enter in either field act as a click on Ok.
    BtnOk->setDefault(true);
    BtnCancel = new QPushButton(QStringLiteral("Отменить"), this);
    BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
    buttons->addWidget(BtnOk);
    buttons->addWidget(BtnCancel);
    lay->addLayout(buttons);
    connect(BtnOk, &QPushButton::clicked, this, [this] {
        // Set before accept() closes the dialog, because the flag, not the dialog's result code,
        // decides what the caller gets.
        OkResult = true;
        accept();
    });
    connect(BtnCancel, &QPushButton::clicked, this, [this] {
        OkResult = false;
        reject();
    });
}

bool BackupServiceLogin(QWidget *parent, QString &UserName, QString &Password)
{
    // The incoming values prefill the fields. They are overwritten only after Ok, so cancelling
    // leaves the caller's strings unchanged; empty input is accepted as it is.
    TGetUserAndPassForm form(parent);
    form.EditUserName->setText(UserName);
    form.EditPassWord->setText(Password);
    kw::widgets::execModal(&form);
    if (!form.OkResult)
        return false;
    UserName = form.EditUserName->text();
    Password = form.EditPassWord->text();
    return true;
}
