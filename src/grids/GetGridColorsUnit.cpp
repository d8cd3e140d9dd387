/*
 * Builds a frameless dialog with a font colour box and a background colour box, each with a small
 * button that resets it to clNone. The boxes themselves hold the choice: a caller presets and
 * reads them through the public ColorFont and ColorBack, as nothing here copies the colours
 * elsewhere. The two lower buttons only end the dialog with mrOk or mrCancel, so the caller has to
 * check that result before using the colours.
 */
#include "grids/GetGridColorsUnit.h"

#include "platform/widgets/Dialogs.h"

#include <QColorDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>

TGetGridColorsForm::TGetGridColorsForm(QWidget *parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("GetGridColorsForm"));
    Label1 = new QLabel(QStringLiteral("Шрифт:"), this);
    Label2 = new QLabel(QStringLiteral("Фон:"), this);
    ColorFont = new TkwColorBox(this);
    ColorFont->setToolTip(QStringLiteral("Цвет шрифта"));
    ColorBack = new TkwColorBox(this);
    ColorBack->setToolTip(QStringLiteral("Цвет фона"));
    BitBtn1 = new QToolButton(this);
    BitBtn1->setAutoRaise(true);
    BitBtn1->setText(QStringLiteral("×"));
    BitBtn1->setToolTip(QStringLiteral("Очистить цвет для шрифта"));
    BitBtn2 = new QToolButton(this);
    BitBtn2->setAutoRaise(true);
    BitBtn2->setText(QStringLiteral("×"));
    BitBtn2->setToolTip(QStringLiteral("Очистить цвет для фона"));
    Button1 = new QPushButton(QStringLiteral("Отмена"), this);
    Button2 = new QPushButton(QStringLiteral("Ок"), this);
    Button2->setDefault(true);
    auto *lay = new QGridLayout(this);
    lay->addWidget(Label1, 0, 0);
    lay->addWidget(ColorFont, 0, 1);
    lay->addWidget(BitBtn1, 0, 2);
    lay->addWidget(Label2, 1, 0);
    lay->addWidget(ColorBack, 1, 1);
    lay->addWidget(BitBtn2, 1, 2);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button2);
    buttons->addWidget(Button1);
    lay->addLayout(buttons, 2, 0, 1, 3);
    connect(BitBtn1, &QToolButton::clicked, this, &TGetGridColorsForm::BitBtn1Click);
    connect(BitBtn2, &QToolButton::clicked, this, &TGetGridColorsForm::BitBtn2Click);
    // Cancelling does not put the earlier colours back into the boxes; only the result code tells
    // the two outcomes apart.
    connect(Button1, &QPushButton::clicked, this, [this] { done(mrCancel); });
    connect(Button2, &QPushButton::clicked, this, [this] { done(mrOk); });
}

void TGetGridColorsForm::BitBtn1Click()
{
    ColorFont->SetSelected(clNone);
}

void TGetGridColorsForm::BitBtn2Click()
{
    ColorBack->SetSelected(clNone);
}
