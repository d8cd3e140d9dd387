#pragma once
// The font editor ("Редактор шрифта:"): name, size, colour and the four
// styles, with the system font dialog behind "Стд. диалог".

#include "grids/kwdbGridSaver.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QPushButton;
class QSpinBox;
class TkwColorBox;

class TkwFontDialogForm : public QDialog
{
    Q_OBJECT
public:
    explicit TkwFontDialogForm(QWidget *parent = nullptr);

    QComboBox *CmbName = nullptr;
    QSpinBox *EditSize = nullptr;
    TkwColorBox *ColorBox = nullptr;
    QCheckBox *CBBold = nullptr;
    QCheckBox *CBStrikeOut = nullptr;
    QCheckBox *CBUnderline = nullptr;
    QCheckBox *CBItalic = nullptr;
    QPushButton *BtnStd = nullptr;
    QPushButton *BtnOk = nullptr;
    QPushButton *BtnCancel = nullptr;

    // The working font.
    TLayoutFont WorkFont;

    // Copies aFont (when given) into the working font and shows it.
    void SetSelectedFont(const TLayoutFont *aFont);
    // Builds the working font from the controls and copies it into aFont (when given).
    void GetSelectedFont(TLayoutFont *aFont);
    // "Стд. диалог".
    void StdDialog();
};

// Edits Font in the font editor; true (and Font changed) on "Принять".
bool EditLayoutFont(TLayoutFont &Font, QWidget *parent = nullptr);
