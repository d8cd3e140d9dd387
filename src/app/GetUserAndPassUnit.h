#pragma once

// "Запрос пользователя": the small window that asks for the database account
// when the backup or restore service refuses the one it was given.

#include <QDialog>

class QLineEdit;
class QPushButton;

class TGetUserAndPassForm : public QDialog
{
    Q_OBJECT
public:
    explicit TGetUserAndPassForm(QWidget *parent = nullptr);

    QLineEdit *EditUserName = nullptr;
    QLineEdit *EditPassWord = nullptr;
    QPushButton *BtnOk = nullptr;
    QPushButton *BtnCancel = nullptr;
    bool OkResult = false;
};

// Shows the window with the given account; true (and the typed values in
// UserName and Password) when the user pressed "Ok".
bool BackupServiceLogin(QWidget *parent, QString &UserName, QString &Password);
