/*
 * Builds the font editor's controls and moves a font between them and WorkFont. EditLayoutFont is
 * the modal way in: it loads the caller's font with SetSelectedFont, runs the form and, on
 * acceptance, reads the controls back with GetSelectedFont. The button for the system dialog makes
 * the same round trip in the middle of editing.
 */
#include "grids/kwFontDialogUnit.h"

#include "grids/kwColorDialogUnit.h"
#include "platform/widgets/Dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

TkwFontDialogForm::TkwFontDialogForm(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Редактор шрифта:"));
    CmbName = new QComboBox(this);
    QStringList families = QFontDatabase::families();
    families.sort(Qt::CaseInsensitive);
    CmbName->addItems(families);
    // Names cannot be typed, so a font that is not installed can be shown only because
    // SetSelectedFont adds it to the list.
    CmbName->setEditable(false);
    EditSize = new QSpinBox(this);
    // The spin box clamps what it is given: a size of 0 is shown, and later read back, as 1.
    EditSize->setRange(1, 1638);
    ColorBox = new TkwColorBox(this);
    CBBold = new QCheckBox(QStringLiteral("Жирный"), this);
    CBStrikeOut = new QCheckBox(QStringLiteral("Зачеркнутый"), this);
    CBUnderline = new QCheckBox(QStringLiteral("Подчеркнутый"), this);
    CBItalic = new QCheckBox(QStringLiteral("С наклоном"), this);
    BtnStd = new QPushButton(QStringLiteral("Стд. диалог"), this);
    BtnOk = new QPushButton(QStringLiteral("Принять"), this);
    BtnOk->setDefault(true);
    BtnCancel = new QPushButton(QStringLiteral("Отмена"), this);

    auto *grid = new QGridLayout(this);
    grid->addWidget(CmbName, 0, 0, 1, 2);
    grid->addWidget(EditSize, 1, 0);
    grid->addWidget(ColorBox, 1, 1);
    grid->addWidget(CBBold, 2, 0);
    grid->addWidget(CBStrikeOut, 2, 1);
    grid->addWidget(CBUnderline, 3, 0);
    grid->addWidget(CBItalic, 3, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(BtnStd);
    buttons->addStretch();
    buttons->addWidget(BtnOk);
    buttons->addWidget(BtnCancel);
    grid->addLayout(buttons, 4, 0, 1, 2);

    connect(BtnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(BtnStd, &QPushButton::clicked, this, &TkwFontDialogForm::StdDialog);
}

void TkwFontDialogForm::SetSelectedFont(const TLayoutFont *aFont)
{
    // With null the working font is kept and the controls are simply set from it again.
    if (aFont)
        WorkFont = *aFont;
    // This match ignores case, so "arial" selects "Arial", and GetSelectedFont then returns the
    // spelling of the list.
    int i = CmbName->findText(WorkFont.Name, Qt::MatchFixedString);
    if (i < 0) {
        CmbName->addItem(WorkFont.Name);
        i = CmbName->count() - 1;
    }
    CmbName->setCurrentIndex(i);
    ColorBox->SetSelected(WorkFont.Color);
    EditSize->setValue(WorkFont.Size);
    CBBold->setChecked(WorkFont.Bold);
    CBItalic->setChecked(WorkFont.Italic);
    CBUnderline->setChecked(WorkFont.Underline);
    CBStrikeOut->setChecked(WorkFont.StrikeOut);
}

void TkwFontDialogForm::GetSelectedFont(TLayoutFont *aFont)
{
    // Only what has a control is overwritten; the rest of WorkFont, such as Charset, keeps the
    // value it was loaded with.
    WorkFont.Name = CmbName->currentText();
    WorkFont.Color = ColorBox->Selected();
    WorkFont.Size = EditSize->value();
    WorkFont.Bold = CBBold->isChecked();
    WorkFont.Italic = CBItalic->isChecked();
    WorkFont.Underline = CBUnderline->isChecked();
    WorkFont.StrikeOut = CBStrikeOut->isChecked();
    if (aFont)
        *aFont = WorkFont;
}

void TkwFontDialogForm::StdDialog()
{
    // Takes over unsaved edits first, so that the system dialog starts from what the form shows.
    GetSelectedFont(nullptr);
    QFontDialog dlg(WorkFont.toQFont(), this);
    if (kw::widgets::execModal(&dlg) != QDialog::Accepted)
        return;
    // A QFont carries neither colour nor charset, so both are passed on from the working font.
    const TLayoutFont chosen = TLayoutFont::fromQFont(dlg.selectedFont(), WorkFont.Color, WorkFont.Charset);
    SetSelectedFont(&chosen);
}

bool EditLayoutFont(TLayoutFont &Font, QWidget *parent)
{
    TkwFontDialogForm form(parent);
    form.SetSelectedFont(&Font);
    if (kw::widgets::execModal(&form) != QDialog::Accepted)
        return false;
    // Reached only on acceptance; on cancel the caller's font stays untouched.
    form.GetSelectedFont(&Font);
    return true;
}
