#pragma once
// "Редактор фигуры": kind, pen mode, style, width and colour and the round
// factor of a shape element, edited on the dialog's preview shape SeeImage. The
// layout editor copies the edited shape into SeeImage, runs the dialog and
// copies it back after "Принять".

#include <QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class TkwColorBox;
class TQRShape;

class TEditShapeForm : public QDialog
{
    Q_OBJECT
public:
    explicit TEditShapeForm(QWidget *parent = nullptr);

    TQRShape *SeeImage = nullptr;

    // Fills the controls from SeeImage.
    void CheckButtons();
    // Takes the round factor's text: blank is 0; a text that is no number raises
    // kw::EConvertError and SeeImage keeps its factor.
    void ApplyRoundFactor(const QString &text);

    QComboBox *EditShapeType = nullptr;
    QComboBox *EditMode = nullptr;
    QComboBox *EditStyle = nullptr;
    QSpinBox *EditWidth = nullptr;
    TkwColorBox *EditPenColor = nullptr;
    QLineEdit *EditroundFactor = nullptr;
    QPushButton *BtnOk = nullptr;
    QPushButton *BtnCancel = nullptr;
    QWidget *Preview = nullptr;

private:
    void changed();
    bool filling_ = false;
};
