#pragma once
// A small borderless dialog that picks a font colour and a background colour, each of which
// may be cleared (clNone: no colour).

#include "grids/kwColorDialogUnit.h"
#include "platform/widgets/TColor.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QToolButton;

class TGetGridColorsForm : public QDialog
{
    Q_OBJECT
public:
    explicit TGetGridColorsForm(QWidget *parent = nullptr);
    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    TkwColorBox *ColorFont = nullptr;
    TkwColorBox *ColorBack = nullptr;
    QToolButton *BitBtn1 = nullptr;
    QToolButton *BitBtn2 = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *Button2 = nullptr;
    void BitBtn1Click();
    void BitBtn2Click();
};
