#pragma once
// "Ввод текста:": a text of several lines typed into a memo, taken on "OK".

#include <QDialog>

class QPlainTextEdit;
class QPushButton;

class TGetMemoTextForm : public QDialog
{
    Q_OBJECT
public:
    explicit TGetMemoTextForm(QWidget *Parent = nullptr);
    QPlainTextEdit *Memo = nullptr;
    QPushButton *BitBtnOk = nullptr;     // "OK"
    QPushButton *BitBtnCancel = nullptr; // "Отмена"

    // The memo's text with its lines broken by CR LF, and back.
    QString Text() const;
    void SetText(const QString &Text);
};
