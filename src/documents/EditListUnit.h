#pragma once

// "Редактирование списка:": a list of texts edited one item per line.

#include <QDialog>
#include <QStringList>

class QPlainTextEdit;
class QPushButton;

class TEditListForm : public QDialog
{
    Q_OBJECT
public:
    explicit TEditListForm(QWidget *Parent = nullptr);
    QPlainTextEdit *Memo = nullptr;
    QPushButton *BtnOk = nullptr;
    QPushButton *BtnCancel = nullptr;

    void SetItems(const QStringList &Items);
    // The lines of the memo, without trailing blanks and empty lines.
    QStringList Items() const;
};

// Shows the editor with Items; on "Ok" Items takes the edited list and the
// result is true.
bool EditListForm(QStringList &Items, QWidget *Parent = nullptr);
