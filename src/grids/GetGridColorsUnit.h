#pragma once
// A small borderless dialog that picks a font colour and a background colour, each of which
// may be cleared (clNone: no colour).

#include "platform/widgets/TColor.h"

#include <QComboBox>
#include <QDialog>

class QLabel;
class QPushButton;
class QToolButton;

// A colour list: standard, extended and system colours, "no colour" and a custom colour.
class TkwColorBox : public QComboBox
{
    Q_OBJECT
public:
    explicit TkwColorBox(QWidget *parent = nullptr);
    TColor Selected() const;
    void setSelected(TColor c);
    // The Russian name of a listed colour; empty for other colours.
    static QString ColorName(TColor c);

private:
    void chooseCustom(int index);
    int customIndex_ = -1;
};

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
