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

namespace {

struct NamedColor
{
    TColor color;
    const char *name;
};

const NamedColor kColors[] = {
    {clBlack, "Черный"},           {clMaroon, "Темно-бордовый"},  {clGreen, "Зеленый"},
    {clOlive, "Оливковый"},        {clNavy, "Темно-синий"},       {clPurple, "Фиолетовый"},
    {clTeal, "Сине-зеленый"},      {clGray, "Серый"},             {clSilver, "Серебристый"},
    {clRed, "Красный"},            {clLime, "Ярко-зеленый"},      {clYellow, "Желтый"},
    {clBlue, "Синий"},             {clFuchsia, "Пурпурный"},      {clAqua, "Бирюзовый"},
    {clWhite, "Белый"},            {clMoneyGreen, "Денежно-зеленый"}, {clSkyBlue, "Небесно-голубой"},
    {clCream, "Кремовый"},         {clMedGray, "Средне-серый"},
    {clWindow, "Фон окна"},        {clWindowText, "Текст окна"},  {clBtnFace, "Поверхность кнопки"},
    {clBtnShadow, "Тень кнопки"},  {clBtnText, "Текст кнопки"},   {clHighlight, "Выделение"},
    {clHighlightText, "Выделенный текст"}, {clGrayText, "Недоступный текст"}, {clInfoBk, "Фон подсказки"},
    {clInfoText, "Текст подсказки"},
};

QIcon swatch(TColor c)
{
    QPixmap pm(16, 12);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(Qt::black);
    if (c == clNone) {
        p.drawRect(0, 0, 15, 11);
        p.drawLine(0, 11, 15, 0);
    } else {
        p.setBrush(TColorToQColor(c));
        p.drawRect(0, 0, 15, 11);
    }
    return QIcon(pm);
}

}  // namespace

TkwColorBox::TkwColorBox(QWidget *parent) : QComboBox(parent)
{
    addItem(swatch(clNone), QStringLiteral("Нет цвета"), QVariant::fromValue<int>(clNone));
    for (const NamedColor &nc : kColors)
        addItem(swatch(nc.color), QString::fromUtf8(nc.name), QVariant::fromValue<int>(nc.color));
    addItem(QStringLiteral("Другой..."), QVariant::fromValue<int>(clDefault));
    customIndex_ = count() - 1;
    connect(this, &QComboBox::activated, this, &TkwColorBox::chooseCustom);
}

QString TkwColorBox::ColorName(TColor c)
{
    if (c == clNone)
        return QStringLiteral("Нет цвета");
    for (const NamedColor &nc : kColors)
        if (nc.color == c)
            return QString::fromUtf8(nc.name);
    return QString();
}

TColor TkwColorBox::Selected() const
{
    return TColor(currentData().toInt());
}

void TkwColorBox::setSelected(TColor c)
{
    const int i = findData(QVariant::fromValue<int>(c));
    if (i >= 0 && i != customIndex_) {
        setCurrentIndex(i);
        return;
    }
    // A colour of its own: kept in the custom entry.
    setItemData(customIndex_, QVariant::fromValue<int>(c));
    setItemIcon(customIndex_, swatch(c));
    setCurrentIndex(customIndex_);
}

void TkwColorBox::chooseCustom(int index)
{
    if (index != customIndex_)
        return;
    const QColor start = Selected() == clDefault ? QColor(Qt::white) : TColorToQColor(Selected());
    const QColor c = QColorDialog::getColor(start, this);
    if (c.isValid())
        setSelected(QColorToTColor(c));
}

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
    connect(Button1, &QPushButton::clicked, this, [this] { done(mrCancel); });
    connect(Button2, &QPushButton::clicked, this, [this] { done(mrOk); });
}

void TGetGridColorsForm::BitBtn1Click()
{
    ColorFont->setSelected(clNone);
}

void TGetGridColorsForm::BitBtn2Click()
{
    ColorBack->setSelected(clNone);
}
