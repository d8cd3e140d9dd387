#include "reports/GetMemoTextUnit.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

TGetMemoTextForm::TGetMemoTextForm(QWidget *Parent) : QDialog(Parent)
{
    setObjectName(QStringLiteral("GetMemoTextForm"));
    setWindowTitle(QStringLiteral("Ввод текста:"));
    auto *layout = new QVBoxLayout(this);
    Memo = new QPlainTextEdit(this);
    Memo->setObjectName(QStringLiteral("Memo"));
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(Memo, 1);
    BitBtnOk = new QPushButton(QStringLiteral("OK"), this);
    BitBtnOk->setObjectName(QStringLiteral("BitBtnOk"));
    BitBtnOk->setAutoDefault(false);
    BitBtnCancel = new QPushButton(QStringLiteral("Отмена"), this);
    BitBtnCancel->setObjectName(QStringLiteral("BitBtnCancel"));
    BitBtnCancel->setAutoDefault(false);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(BitBtnOk);
    row->addWidget(BitBtnCancel);
    layout->addLayout(row);
    resize(420, 260);
    connect(BitBtnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(BitBtnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

QString TGetMemoTextForm::Text() const
{
    QString text = Memo->toPlainText();
    text.replace(u'\n', QLatin1String("\r\n"));
    return text;
}

void TGetMemoTextForm::SetText(const QString &Text)
{
    QString text = Text;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(u'\r', u'\n');
    Memo->setPlainText(text);
}
