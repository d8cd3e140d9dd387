/*
 * Lays out a small dialog with a drop-down list of fields and two buttons that accept or reject
 * it. Nothing here fills the list: that is left to the code that opens the form, through the
 * public CmbFields.
 */
#include "grids/kwNewFieldUnit.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TNewFieldForm::TNewFieldForm(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Новая колонка"));
    Label1 = new QLabel(QStringLiteral("Укажите поле:"), this);
    CmbFields = new QComboBox(this);
    // With typing off, the choice is limited to the listed entries.
    CmbFields->setEditable(false);
    CmbFields->setMaxVisibleItems(16);
    BtnOk = new QPushButton(QStringLiteral("Да"), this);
    BtnOk->setDefault(true);
    BtnCancel = new QPushButton(QStringLiteral("Отменить"), this);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BtnOk);
    buttons->addWidget(BtnCancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addWidget(CmbFields);
    layout->addLayout(buttons);
    connect(BtnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
}
