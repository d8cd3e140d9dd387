#pragma once

// The users book: the program's users (DB_USER) with their group and
// activity. Passwords are kept as salted hashes; the edit window never shows
// one and sets a new one only when the administrator types it.

#include "refbooks/kwRefElementUnit.h"
#include "refbooks/tmspravUnit.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;

class TSpravElementusers : public TkwRefElement
{
    Q_OBJECT
public:
    using TkwRefElement::TkwRefElement;
    QString TableName() const override { return QStringLiteral("DB_USER"); }
    TkwFormClass GetEditFormClass() const override;
    TkwFormClass GetSelectFormClass() const override;
    void OnGetValues(QDialog *Form) override;
    void OnSetValues(QDialog *Form) override;
};

// "Пользователь".
class TEditUsersForm : public QDialog
{
    Q_OBJECT
public:
    explicit TEditUsersForm(QObject *Owner);
    QLineEdit *EditName = nullptr;
    QLineEdit *EditUser_Level = nullptr;
    QLineEdit *EditPassword = nullptr;
    QCheckBox *EditIsEnabled = nullptr;
    QLineEdit *EditID = nullptr;
    QPushButton *BtnOk = nullptr;
    QPushButton *BtnCancel = nullptr;
    // Whether the password field was edited since the window was filled
    // (clearing it counts).
    bool PasswordEdited() const { return FPasswordEdited; }
    void SetPasswordEdited(bool Value) { FPasswordEdited = Value; }

private:
    bool FPasswordEdited = false;
};

// "Пользователи в системе Kavit": disabled users in the disabled colour.
class TUsersForm final : public TSpravForm
{
    Q_OBJECT
public:
    // Administrators only: raises "Окно доступно только администратору".
    explicit TUsersForm(QObject *Owner);
    TkwRefElementClass GetElementClass() const override;
    void UsersGridGetCellParams(QObject *Sender, TField *Field, TkwFont &AFont, std::int32_t &Background,
                                bool Highlight);
};
