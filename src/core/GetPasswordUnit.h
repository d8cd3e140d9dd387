#pragma once
// The prompt for the system password.

#include "core/QueryDateUnit.h"

class QLineEdit;

class TGetPasswordForm : public kw::detail::QueryDialogBase
{
    Q_OBJECT
public:
    explicit TGetPasswordForm(QWidget *parent = nullptr);
    QLineEdit *EditPassword = nullptr;
};

// The typed password, or '' when the prompt is cancelled.
QString GetPasswordDialog();
