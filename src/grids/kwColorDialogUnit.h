#pragma once
// The colour editor ("Редактор цвета:") and the colour box used by the
// layout editor: a drop-down of the standard, extended and system colours,
// the none and default entries, and custom colours.

#include "platform/widgets/TColor.h"

#include <QComboBox>
#include <QDialog>

class QListWidget;
class QPushButton;

namespace kw::detail {
struct NamedColor
{
    TColor color;
    const char *name;
};
// Standard, extended and system colours in list order.
const QList<NamedColor> &colorBoxColors();
QString colorCaption(TColor color);
}  // namespace kw::detail

// A colour box. Its default entry stands for DefaultColorColor.
class TkwColorBox : public QComboBox
{
    Q_OBJECT
public:
    explicit TkwColorBox(QWidget *parent = nullptr);

    // The selected entry's colour: clDefault for the default entry, clNone for the none entry.
    TColor Selected() const;
    // Selects the colour, adding a custom entry for one not in the list.
    void SetSelected(TColor color);
    TColor DefaultColorColor() const { return FDefaultColor; }
    void SetDefaultColorColor(TColor color) { FDefaultColor = color; }

Q_SIGNALS:
    void colorChanged();

private:
    TColor FDefaultColor = clBlack;
};

class TkwColorDialogForm : public QDialog
{
    Q_OBJECT
public:
    explicit TkwColorDialogForm(QWidget *parent = nullptr);

    QListWidget *ColorList = nullptr;
    QPushButton *BtnEdit = nullptr;
    QPushButton *BtnOk = nullptr;
    QPushButton *BtnCancel = nullptr;

    TColor SelectedColor() const;
    void SetSelectedColor(TColor color);
    // "Редактировать": the system colour dialog on the selected colour.
    void EditColor();
};

// Shows the colour editor with Color selected; on "Принять" Color takes the
// chosen colour and the result is true.
bool ExecuteColorDialog(TColor &Color, QWidget *parent = nullptr);
