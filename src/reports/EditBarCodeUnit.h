#pragma once
// "Редактор штрих-кодов": the properties of a bar-code element, edited on the
// dialog's own preview element, which shows every change at once. The layout
// editor copies the edited element into EditBarcode, runs the dialog and copies
// it back after "Принять".

#include <QDialog>
#include <QList>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;
class TDataSet;
class TkwColorBox;
class TQREvEnvironment;
class TREBarcode;

class TEditBarCodeForm : public QDialog
{
    Q_OBJECT
public:
    explicit TEditBarCodeForm(QWidget *parent = nullptr);

    TREBarcode *EditBarcode = nullptr;
    // What the expression builder offers (the edited report's).
    TQREvEnvironment *Environment = nullptr;
    QList<TDataSet *> DataSets;

    // Fills the controls from EditBarcode.
    void CheckButtons();

    QLineEdit *EditValue = nullptr;
    QToolButton *SpeedButton1 = nullptr;
    QLineEdit *EditSupplementalvalue = nullptr;
    QToolButton *SpeedButton2 = nullptr;
    QComboBox *EditType = nullptr;
    QRadioButton *ButtonA = nullptr;
    QRadioButton *ButtonB = nullptr;
    TkwColorBox *EditColor = nullptr;
    TkwColorBox *EditBarColor = nullptr;
    QPushButton *BtnFont = nullptr;
    QDoubleSpinBox *EditSpaceRatio = nullptr;
    QDoubleSpinBox *EditWidth = nullptr;
    QCheckBox *CheckAddCheckChar = nullptr;
    QCheckBox *CheckNullBefore = nullptr;
    QCheckBox *CheckShowCode = nullptr;
    QCheckBox *CheckShowGuardChars = nullptr;
    QCheckBox *CheckTallGuardBars = nullptr;
    QCheckBox *CheckBearerBars = nullptr;
    QCheckBox *CheckFormat = nullptr;
    QPushButton *BtnOk = nullptr;
    QPushButton *BtnCancel = nullptr;
    QWidget *Preview = nullptr;

private:
    void editExpression(QLineEdit *edit);
    void chooseFont();
    void changed();
    bool filling_ = false;
};
