/*
 * Asks the user how a copied folder is to be laid out and hands the answer back through a bool.
 * The constructor builds the window with its two options and two buttons; the function loads the
 * caller's flag into the options, runs the window modally and writes the flag back only when it
 * was accepted.
 */
#include "grids/DBFilesInterfaceDialogImportParamsUnit.h"

#include "core/kwMessageUnit.h"
#include "platform/widgets/Dialogs.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

TDBFilesInterfaceDialogImportParamsForm::TDBFilesInterfaceDialogImportParamsForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("DBFilesInterfaceDialogImportParamsForm"));
    setWindowTitle(QStringLiteral("Укажите параметры копирования:"));
    auto *box = new QGroupBox(QStringLiteral("Укажите параметры копирования:"), this);
    auto *bl = new QVBoxLayout(box);
    // Both radio buttons share the parent box, so Qt keeps them exclusive: checking one clears the
    // other.
    RadioCreateFolder = new QRadioButton(QStringLiteral("Создать каталог с именем выбранного"), box);
    RadioCreateFolder->setObjectName(QStringLiteral("RadioCreateFolder"));
    RadioToRoot = new QRadioButton(QStringLiteral("Все файлы поместить в корень выбранного каталога"), box);
    RadioToRoot->setObjectName(QStringLiteral("RadioToRoot"));
    RadioCreateFolder->setChecked(true);
    bl->addWidget(RadioCreateFolder);
    bl->addWidget(RadioToRoot);
    ButtonOk = new QPushButton(QStringLiteral("Принять"), this);
    ButtonOk->setObjectName(QStringLiteral("ButtonOk"));
    ButtonOk->setDefault(true);
    ButtonCancel = new QPushButton(QStringLiteral("Отмена"), this);
    ButtonCancel->setObjectName(QStringLiteral("ButtonCancel"));
    // The code given to done() becomes the modal result, which is compared with mrOk below.
    connect(ButtonOk, &QPushButton::clicked, this, [this] { done(mrOk); });
    connect(ButtonCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ButtonOk);
    buttons->addWidget(ButtonCancel);
    auto *l = new QVBoxLayout(this);
    l->addWidget(box);
    l->addLayout(buttons);
}

bool GetDBFilesInterfaceDialogImportParams(bool &CreateFolder)
{
    TDBFilesInterfaceDialogImportParamsForm form;
    form.RadioCreateFolder->setChecked(CreateFolder);
    // Qt ignores unchecking the checked button of an exclusive pair, so for CreateFolder = false
    // the line above changes nothing and this one makes the switch.
    form.RadioToRoot->setChecked(!CreateFolder);
    kw::detail::centreOnDialogScreen(&form);
    // Any result but mrOk leaves CreateFolder as the caller set it.
    if (kw::detail::showModal(&form) != mrOk)
        return false;
    CreateFolder = form.RadioCreateFolder->isChecked();
    return true;
}
