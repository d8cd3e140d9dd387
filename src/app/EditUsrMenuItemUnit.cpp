/*
 * Builds the dialog that edits one user-menu item and the file picker behind its script field. The
 * constructor creates the fields, lays them out and connects the buttons; values are neither
 * loaded nor saved here, so the code that opens the dialog fills the public widgets and reads them
 * after it is accepted. The button in EditScriptName leads to ChooseScriptFile, which offers the
 * kinds from FileFilters and writes the chosen path back into the field.
 */
#include "app/EditUsrMenuItemUnit.h"

#include "platform/widgets/ComboEdit.h"
#include "platform/widgets/Dialogs.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Kinds of files an item runs: caption and patterns.
const char *const kItemFileKinds[][2] = {
    {"Скрипты FastScript(pas,cpp,vb,jv)", "*.pas;*.cpp;*.vb;*.jv"},
    {"Исполняемые файлы (com,exe,bat,js,vbs)", "*.com;*.exe;*.bat;*.js;*.vbs"},
    {"Отчеты (fr3,frf,qrsa,xls)", "*.fr3;*.frf;*.qrsa;*.xls"},
    {"Все файлы (*.*)", "*.*"},
};

const char *const kScriptHint =
    "Указать либо файл скрипта (*.pas;*.cpp;*.jv;*.vb),\n"
    "либо внешнюю программу (*.exe;*.com;*.bat;*.js;*.vbs),\n"
    "либо файл отчета печатных форм без пути,\n"
    "и можно указать имя варианта печати в квадратных скобках,\n"
    "либо открыть любой другой файл";
const char *const kProcHint =
    "Если процедура в скрипте, то указать имя процедуры.\n"
    "Если исполняемый файл, то указать параметры вызова\n"
    "Если опция редактора отчетов, то указать:\n"
    "1 либо print - печать\n"
    "2, preview - предварительный просмотр\n"
    "3, design,edit - режим редактирования\n"
    "0 либо ничего не указывать - вывод стандартного диалога редактора отчетов\n"
    "5,export - экспорт отчета\n\n";
const char *const kAccessHint =
    "Указываются группы пользователей через запятую или точку с запятой, для которых доступно это меню.\n"
    "Если пусто, то доступно всем.";

}  // namespace

QStringList TEditUSRMenuItemForm::FileFilters()
{
    QStringList filters;
    for (const auto &kind : kItemFileKinds) {
        QString patterns = QString::fromLatin1(kind[1]);
        // Qt wants the patterns separated by spaces in the parentheses that end the filter, so
        // "*.pas;*.cpp;*.vb;*.jv" becomes "(*.pas *.cpp *.vb *.jv)" after the caption, which keeps
        // its own parentheses.
        patterns.replace(u';', u' ');
        // "*.*" means every file, which on Linux includes names without a dot.
        if (patterns == QLatin1String("*.*"))
            patterns = QStringLiteral("*");
        filters << QString::fromUtf8(kind[0]) + QStringLiteral(" (") + patterns + u')';
    }
    return filters;
}

TEditUSRMenuItemForm::TEditUSRMenuItemForm(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("EditUSRMenuItemForm"));
    setWindowTitle(QStringLiteral("Пользовательское меню"));
    // Drops the "?" button from the title bar; the help for the fields is in their tooltips.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    EditName = new QLineEdit(this);
    EditName->setObjectName(QStringLiteral("EditName"));
    EditScriptName = new TComboEdit(this);
    EditScriptName->setObjectName(QStringLiteral("EditScriptName"));
    EditScriptName->SetEllipsisGlyph();
    EditScriptName->setToolTip(QString::fromUtf8(kScriptHint));
    EditProcName = new QLineEdit(this);
    EditProcName->setObjectName(QStringLiteral("EditProcName"));
    EditProcName->setToolTip(QString::fromUtf8(kProcHint));
    EditAccessGroups = new QLineEdit(this);
    EditAccessGroups->setObjectName(QStringLiteral("EditAccessGroups"));
    EditAccessGroups->setToolTip(QString::fromUtf8(kAccessHint));
    EditFreeScript = new QCheckBox(QStringLiteral("Освобождать объекты после отработки скрипта"), this);
    EditFreeScript->setObjectName(QStringLiteral("EditFreeScript"));
    // The starting value for a new item; for an existing one the caller has to set its own.
    EditFreeScript->setChecked(true);
    LabelSeparator = new QLabel(QStringLiteral("'-' - разделитель"), this);

    auto *grid = new QGridLayout;
    // Creates a caption and ties it to its field as a buddy, which also gives accessibility tools
    // a name for the field.
    auto label = [this](const QString &text, QWidget *buddy) {
        auto *l = new QLabel(text, this);
        l->setBuddy(buddy);
        return l;
    };
    grid->addWidget(label(QStringLiteral("Название"), EditName), 0, 0);
    grid->addWidget(EditName, 0, 1);
    // The separator hint takes the third column of the first row; the fields below span columns 1
    // and 2 to fill the same width.
    grid->addWidget(LabelSeparator, 0, 2);
    grid->addWidget(label(QStringLiteral("Файл скрипта, \nотчета \nили программа:"), EditScriptName), 1, 0);
    grid->addWidget(EditScriptName, 1, 1, 1, 2);
    grid->addWidget(label(QStringLiteral("Процедура\nили кнопка:"), EditProcName), 2, 0);
    grid->addWidget(EditProcName, 2, 1, 1, 2);
    grid->addWidget(label(QStringLiteral("Доступ для групп \nпользователей:"), EditAccessGroups), 3, 0);
    grid->addWidget(EditAccessGroups, 3, 1, 1, 2);
    grid->addWidget(EditFreeScript, 4, 1, 1, 2);
    grid->setColumnStretch(1, 1);

    BtnOk = new QPushButton(QStringLiteral("Принять"), this);
    BtnOk->setObjectName(QStringLiteral("BtnOk"));
    BtnOk->setDefault(true);
    BtnCancel = new QPushButton(QStringLiteral("Отмена"), this);
    BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
    // The button accepts directly and no field is checked, so an empty name or a missing file
    // reaches the caller as typed.
    connect(BtnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(EditScriptName, &TComboEdit::buttonClicked, this, &TEditUSRMenuItemForm::ChooseScriptFile);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(BtnOk);
    buttons->addWidget(BtnCancel);
    auto *lay = new QVBoxLayout(this);
    lay->addLayout(grid);
    lay->addLayout(buttons);
    // The height comes from the layout's size hint, so this has to follow the filling of the
    // layouts.
    resize(520, sizeHint().height());
}

void TEditUSRMenuItemForm::ChooseScriptFile()
{
    QFileDialog dialog(this);
    // Set before the other properties, because Qt expects this option to be chosen before the
    // dialog is changed further.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(FileFilters());
    const QString current = EditScriptName->text().trimmed();
    if (!current.isEmpty()) {
        const QFileInfo info(current);
        // An absolute path opens the dialog in its own folder. A bare report name such as
        // "bill.fr3" has no folder to go to, so the dialog keeps its starting one.
        if (info.isAbsolute())
            dialog.setDirectory(info.absolutePath());
        dialog.selectFile(current);
    }
    // Cancelling leaves the field as it was; the check for an empty list guards constFirst below,
    // which needs at least one entry.
    if (kw::widgets::execModal(&dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    // Replaces the whole text with the full path of the file, including anything typed after the
    // old name, such as a print variant in square brackets.
    EditScriptName->setText(dialog.selectedFiles().constFirst());
}
