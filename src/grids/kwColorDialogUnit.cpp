/*
 * Offers a table of named colours in two forms, a drop-down box and a modal list dialog, and lets
 * both grow by custom colours. Both fill themselves from the same table, draw a small swatch
 * beside each name and keep the numeric colour as item data, so lookups go by number and the
 * captions are for display. ExecuteColorDialog ties the dialog together: it preselects the
 * caller's colour, runs the form modally and copies the selection back after acceptance.
 */
#include "grids/kwColorDialogUnit.h"

#include "platform/widgets/Dialogs.h"

#include <QColorDialog>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace kw::detail {

// Built on the first call and then shared by reference. The order here is the order shown to the
// user, and searches take the first entry with a matching number.
const QList<NamedColor> &colorBoxColors()
{
    static const QList<NamedColor> list = {
        {clBlack, "clBlack"}, {clMaroon, "clMaroon"}, {clGreen, "clGreen"}, {clOlive, "clOlive"},
        {clNavy, "clNavy"}, {clPurple, "clPurple"}, {clTeal, "clTeal"}, {clGray, "clGray"},
        {clSilver, "clSilver"}, {clRed, "clRed"}, {clLime, "clLime"}, {clYellow, "clYellow"},
        {clBlue, "clBlue"}, {clFuchsia, "clFuchsia"}, {clAqua, "clAqua"}, {clWhite, "clWhite"},
        {clMoneyGreen, "clMoneyGreen"}, {clSkyBlue, "clSkyBlue"}, {clCream, "clCream"}, {clMedGray, "clMedGray"},
        {clScrollBar, "clScrollBar"}, {clBackground, "clBackground"}, {clActiveCaption, "clActiveCaption"},
        {clInactiveCaption, "clInactiveCaption"}, {clMenu, "clMenu"}, {clWindow, "clWindow"},
        {clWindowFrame, "clWindowFrame"}, {clMenuText, "clMenuText"}, {clWindowText, "clWindowText"},
        {clCaptionText, "clCaptionText"}, {clActiveBorder, "clActiveBorder"}, {clInactiveBorder, "clInactiveBorder"},
        {clAppWorkSpace, "clAppWorkSpace"}, {clHighlight, "clHighlight"}, {clHighlightText, "clHighlightText"},
        {clBtnFace, "clBtnFace"}, {clBtnShadow, "clBtnShadow"}, {clGrayText, "clGrayText"},
        {clBtnText, "clBtnText"}, {clInactiveCaptionText, "clInactiveCaptionText"},
        {clBtnHighlight, "clBtnHighlight"}, {cl3DDkShadow, "cl3DDkShadow"}, {cl3DLight, "cl3DLight"},
        {clInfoText, "clInfoText"}, {clInfoBk, "clInfoBk"}, {clHotLight, "clHotLight"},
        {clGradientActiveCaption, "clGradientActiveCaption"},
        {clGradientInactiveCaption, "clGradientInactiveCaption"}, {clMenuHighlight, "clMenuHighlight"},
        {clMenuBar, "clMenuBar"}, {clNone, "clNone"}, {clDefault, "clDefault"},
    };
    return list;
}

// Searches the table by number and falls back to hexadecimal text, so an unlisted 0x123456 becomes
// "$00123456".
QString colorCaption(TColor color)
{
    for (const NamedColor &c : colorBoxColors())
        if (c.color == color)
            return QString::fromLatin1(c.name);
    // The cast to quint32 keeps a minus sign out of the text: an unlisted value with the top bit
    // set prints as eight hex digits.
    return u'$' + QString::number(quint32(color), 16).toUpper().rightJustified(8, u'0');
}

namespace {
QIcon swatch(TColor color)
{
    QPixmap pm(16, 12);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    // The none and default entries have no fixed colour to show, so their swatch stays transparent
    // inside the black frame.
    if (color != clNone && color != clDefault)
        p.fillRect(pm.rect(), TColorToQColor(color));
    p.setPen(Qt::black);
    // A one-pixel outline reaches one pixel past the rectangle's size, so 16x12 is reduced to
    // 15x11 to keep the right and bottom edges inside the pixmap.
    p.drawRect(pm.rect().adjusted(0, 0, -1, -1));
    return QIcon(pm);
}
}  // namespace

}  // namespace kw::detail

// ---- Colour box ----------------------------------------------------------------------

TkwColorBox::TkwColorBox(QWidget *parent) : QComboBox(parent)
{
    for (const kw::detail::NamedColor &c : kw::detail::colorBoxColors())
        addItem(kw::detail::swatch(c.color), QString::fromLatin1(c.name), QVariant(int(c.color)));
    setCurrentIndex(findData(int(clDefault)));
    // Connected after the default entry is selected, so construction emits no colorChanged. Later
    // changes emit it whether they come from the user or from SetSelected; code that fills the box
    // quietly has to block its signals.
    connect(this, &QComboBox::currentIndexChanged, this, [this] { Q_EMIT colorChanged(); });
}

TColor TkwColorBox::Selected() const
{
    const QVariant v = currentData();
    // With no current entry the data is an invalid QVariant, which is read as the default entry.
    return v.isValid() ? TColor(v.toInt()) : clDefault;
}

// A custom entry stays in the box, so choosing the same colour again finds it instead of adding a
// second one. Selecting the colour that is already current emits nothing, because the index does
// not change.
void TkwColorBox::SetSelected(TColor color)
{
    int i = findData(int(color));
    if (i < 0) {
        addItem(kw::detail::swatch(color), kw::detail::colorCaption(color), QVariant(int(color)));
        i = count() - 1;
    }
    setCurrentIndex(i);
}

// ---- Colour editor -------------------------------------------------------------------

TkwColorDialogForm::TkwColorDialogForm(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Редактор цвета:"));
    ColorList = new QListWidget(this);
    for (const kw::detail::NamedColor &c : kw::detail::colorBoxColors()) {
        auto *item = new QListWidgetItem(kw::detail::swatch(c.color), QString::fromLatin1(c.name), ColorList);
        item->setData(Qt::UserRole, int(c.color));
    }
    BtnEdit = new QPushButton(QStringLiteral("Редактировать"), this);
    BtnOk = new QPushButton(QStringLiteral("Принять"), this);
    BtnOk->setDefault(true);
    BtnCancel = new QPushButton(QStringLiteral("Отмена"), this);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(BtnEdit);
    buttons->addStretch();
    buttons->addWidget(BtnOk);
    buttons->addWidget(BtnCancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(ColorList);
    layout->addLayout(buttons);
    connect(BtnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(BtnEdit, &QPushButton::clicked, this, &TkwColorDialogForm::EditColor);
    connect(ColorList, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
}

// Without a current row the result is clNone, the same value the none entry gives.
TColor TkwColorDialogForm::SelectedColor() const
{
    const QListWidgetItem *item = ColorList->currentItem();
    return item ? TColor(item->data(Qt::UserRole).toInt()) : clNone;
}

void TkwColorDialogForm::SetSelectedColor(TColor color)
{
    for (int i = 0; i < ColorList->count(); ++i)
        if (ColorList->item(i)->data(Qt::UserRole).toInt() == color) {
            ColorList->setCurrentRow(i);
            return;
        }
    // Giving the list as parent appends the item at once, so it can be made current below without
    // a separate add.
    auto *item = new QListWidgetItem(kw::detail::swatch(color), kw::detail::colorCaption(color), ColorList);
    item->setData(Qt::UserRole, int(color));
    ColorList->setCurrentItem(item);
}

// The accepted colour goes through SetSelectedColor, so it lands on a matching entry or becomes a
// custom one. This form stays open afterwards.
void TkwColorDialogForm::EditColor()
{
    QColorDialog dlg(TColorToQColor(SelectedColor()), this);
    if (kw::widgets::execModal(&dlg) == QDialog::Accepted)
        SetSelectedColor(QColorToTColor(dlg.selectedColor()));
}

bool ExecuteColorDialog(TColor &Color, QWidget *parent)
{
    TkwColorDialogForm form(parent);
    form.SetSelectedColor(Color);
    if (kw::widgets::execModal(&form) != QDialog::Accepted)
        return false;
    // Reached only after acceptance; on cancel the caller's Color keeps its value.
    Color = form.SelectedColor();
    return true;
}
