// The bar-code properties dialog.

#include "reports/EditBarCodeUnit.h"

#include "grids/kwColorDialogUnit.h"
#include "platform/printing/QRExpressionBuilder.h"
#include "platform/printing/QRTypes.h"
#include "platform/widgets/Dialogs.h"
#include "reports/REBarcodeUnit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFontDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Paints the preview element.
class BarcodePreview : public QWidget
{
public:
    // Keeps the pointer it is given for its whole life, so the dialog must go on editing this same
    // element; replacing EditBarcode would leave the old one on show.
    BarcodePreview(TREBarcode *element, QWidget *parent) : QWidget(parent), element_(element)
    {
        setMinimumSize(300, 110);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), palette().window());
        if (!element_)
            return;
        // Draws at twice the element's size, each side limited separately to the widget less 8
        // pixels. In a 300 x 110 widget a 100 x 60 element gets 200 x 102 and is centred at (50,
        // 4).
        const QSize size(std::min(width() - 8, element_->Width() * 2), std::min(height() - 8, element_->Height() * 2));
        const QRect r(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
        element_->PaintEditor(p, r);
    }

private:
    TREBarcode *element_;
};

}  // namespace

// Builds the controls, then the preview, then the connections, and fills the controls last. Edits
// go straight into EditBarcode, so Cancel does not undo them there; the caller has to look at the
// dialog's result before copying the element back.
TEditBarCodeForm::TEditBarCodeForm(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Редактор штрих-кодов"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    // Made before everything else because the preview takes this pointer and the final
    // CheckButtons reads from it.
    EditBarcode = new TREBarcode(this);
    EditBarcode->SetName(QStringLiteral("EditBarcode"));

    auto *form = new QGridLayout;
    int row = 0;
    // Takes the member pointers by reference and fills them in. The row number moves on only with
    // the last widget, so the caption and its field share a row.
    auto expressionRow = [&](const QString &caption, QLineEdit *&edit, QToolButton *&button) {
        edit = new QLineEdit(this);
        button = new QToolButton(this);
        button->setText(QStringLiteral("..."));
        form->addWidget(new QLabel(caption, this), row, 0);
        auto *h = new QHBoxLayout;
        h->addWidget(edit, 1);
        h->addWidget(button);
        form->addLayout(h, row++, 1);
    };
    expressionRow(QStringLiteral("Значение:"), EditValue, SpeedButton1);
    expressionRow(QStringLiteral("Дополнительный код:"), EditSupplementalvalue, SpeedButton2);

    EditType = new QComboBox(this);
    // The position in this list is cast to TQRBarcodeType and back, so the items must stay in the
    // order of that enumeration.
    EditType->addItems({QStringLiteral("UPC_A"), QStringLiteral("UPC_E"), QStringLiteral("EAN_8"), QStringLiteral("EAN_13"),
                        QStringLiteral("Interleaved2of5"), QStringLiteral("Codabar"), QStringLiteral("Code11"),
                        QStringLiteral("Code39"), QStringLiteral("Code93"), QStringLiteral("Code128")});
    form->addWidget(new QLabel(QStringLiteral("Тип кодировки :"), this), row, 0);
    form->addWidget(EditType, row++, 1);

    // Both radio buttons have the dialog as parent, so Qt makes them exclusive: checking one
    // clears the other.
    ButtonA = new QRadioButton(QStringLiteral("Вариант кода (Code 128)     A"), this);
    ButtonB = new QRadioButton(QStringLiteral("B"), this);
    auto *subset = new QHBoxLayout;
    subset->addWidget(ButtonA);
    subset->addWidget(ButtonB);
    subset->addStretch();
    form->addLayout(subset, row++, 0, 1, 2);

    EditColor = new TkwColorBox(this);
    EditColor->setToolTip(QStringLiteral("Цвет фона"));
    form->addWidget(new QLabel(QStringLiteral("Цвет:"), this), row, 0);
    form->addWidget(EditColor, row++, 1);
    EditBarColor = new TkwColorBox(this);
    form->addWidget(new QLabel(QStringLiteral("Цвет штрих-кода:"), this), row, 0);
    form->addWidget(EditBarColor, row++, 1);
    BtnFont = new QPushButton(QStringLiteral("Шрифт"), this);
    form->addWidget(BtnFont, row++, 1, Qt::AlignLeft);

    auto decimal = [this](double initial) {
        auto *e = new QDoubleSpinBox(this);
        e->setDecimals(2);
        // The spin box limits and rounds what it shows: 0 appears as 0.01 and 1.234 as 1.23. The
        // element keeps its exact value until the user changes the number, because filling does
        // not write back.
        e->setRange(0.01, 10000);
        e->setValue(initial);
        return e;
    };
    EditSpaceRatio = decimal(1);
    form->addWidget(new QLabel(QStringLiteral("Коэффициент заполнения:"), this), row, 0);
    form->addWidget(EditSpaceRatio, row++, 1);
    EditWidth = decimal(12);
    form->addWidget(new QLabel(QStringLiteral("Ширина штрихкода:"), this), row, 0);
    form->addWidget(EditWidth, row++, 1);

    auto check = [this](const QString &caption) { return new QCheckBox(caption, this); };
    CheckAddCheckChar = check(QStringLiteral("Добавлять символьные метки    "));
    CheckNullBefore = check(QStringLiteral("Недостающие нули - спереди"));
    CheckShowCode = check(QStringLiteral("Выводить символы цифрового кода"));
    CheckShowGuardChars = check(QStringLiteral("Выводить символы защиты"));
    CheckTallGuardBars = check(QStringLiteral("Выделять зоны защиты"));
    CheckBearerBars = check(QStringLiteral("Выводить ограничительные линии"));
    CheckFormat = check(QStringLiteral("Контролировать формат"));
    for (QCheckBox *c : {CheckAddCheckChar, CheckNullBefore, CheckShowCode, CheckShowGuardChars, CheckTallGuardBars,
                         CheckBearerBars, CheckFormat})
        form->addWidget(c, row++, 0, 1, 2);

    Preview = new BarcodePreview(EditBarcode, this);
    BtnOk = new QPushButton(QStringLiteral("Принять"), this);
    BtnOk->setDefault(true);
    BtnCancel = new QPushButton(QStringLiteral("Отмена"), this);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BtnOk);
    buttons->addWidget(BtnCancel);
    auto *top = new QVBoxLayout(this);
    top->addLayout(form);
    top->addWidget(Preview, 1);
    top->addLayout(buttons);

    // 1 equals QDialog::Accepted. Cancel gives 2, while Esc or the window's close button gives
    // QDialog's own Rejected, 0, so a caller should test for 1 and not for "not 0".
    connect(BtnOk, &QPushButton::clicked, this, [this] { done(1); });
    connect(BtnCancel, &QPushButton::clicked, this, [this] { done(2); });
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { editExpression(EditValue); });
    connect(SpeedButton2, &QToolButton::clicked, this, [this] { editExpression(EditSupplementalvalue); });
    connect(BtnFont, &QPushButton::clicked, this, &TEditBarCodeForm::chooseFont);

    // Every control writes its own property at once.
    auto write = [this](auto fn) {
        return [this, fn]() {
            if (filling_)
                return;
            fn();
            changed();
        };
    };
    connect(EditValue, &QLineEdit::textChanged, this, write([this] { EditBarcode->Value = EditValue->text(); }));
    connect(EditSupplementalvalue, &QLineEdit::textChanged, this,
            write([this] { EditBarcode->SupplementalValue = EditSupplementalvalue->text(); }));
    // An index of -1 means that nothing is selected; it is no bar-code type and leaves the element
    // as it is.
    connect(EditType, &QComboBox::currentIndexChanged, this, write([this] {
                if (EditType->currentIndex() >= 0)
                    EditBarcode->BarCodeType = TQRBarcodeType(EditType->currentIndex());
            }));
    // One switch fires toggled on both buttons, so this runs twice. Both runs look at ButtonA
    // alone and therefore write the same subset.
    auto subsetChanged = write([this] {
        EditBarcode->Code128Subset = ButtonA->isChecked() ? TQRCode128Subset::csCodeA : TQRCode128Subset::csCodeB;
    });
    connect(ButtonA, &QRadioButton::toggled, this, subsetChanged);
    connect(ButtonB, &QRadioButton::toggled, this, subsetChanged);
    connect(EditColor, &TkwColorBox::colorChanged, this, write([this] { EditBarcode->Color = EditColor->Selected(); }));
    connect(EditBarColor, &TkwColorBox::colorChanged, this,
            write([this] { EditBarcode->BarColor = EditBarColor->Selected(); }));
    connect(EditSpaceRatio, &QDoubleSpinBox::valueChanged, this,
            write([this] { EditBarcode->BarToSpaceRatio = EditSpaceRatio->value(); }));
    connect(EditWidth, &QDoubleSpinBox::valueChanged, this, write([this] { EditBarcode->BarWidth = EditWidth->value(); }));
    connect(CheckAddCheckChar, &QCheckBox::toggled, this,
            write([this] { EditBarcode->AddCheckChar = CheckAddCheckChar->isChecked(); }));
    // The format box is read back after SetNullsBefore, in case that call has changed CheckFormat
    // in the element. Its signals are blocked meanwhile, so showing the value does not count as
    // another edit by the user.
    connect(CheckNullBefore, &QCheckBox::toggled, this, write([this] {
                EditBarcode->SetNullsBefore(CheckNullBefore->isChecked());
                const QSignalBlocker block(CheckFormat);
                CheckFormat->setChecked(EditBarcode->CheckFormat);
            }));
    connect(CheckShowCode, &QCheckBox::toggled, this, write([this] { EditBarcode->ShowCode = CheckShowCode->isChecked(); }));
    connect(CheckShowGuardChars, &QCheckBox::toggled, this,
            write([this] { EditBarcode->ShowGuardChars = CheckShowGuardChars->isChecked(); }));
    connect(CheckTallGuardBars, &QCheckBox::toggled, this,
            write([this] { EditBarcode->TallGuardbars = CheckTallGuardBars->isChecked(); }));
    connect(CheckBearerBars, &QCheckBox::toggled, this,
            write([this] { EditBarcode->BearerBars = CheckBearerBars->isChecked(); }));
    connect(CheckFormat, &QCheckBox::toggled, this, write([this] { EditBarcode->CheckFormat = CheckFormat->isChecked(); }));
    // Shows the new element's initial values. Whoever copies another element into EditBarcode has
    // to call CheckButtons again, since the controls do not follow the element by themselves.
    CheckButtons();
}

// Copies the element's properties into the controls with filling_ set, so that the signals fired
// on the way write nothing back.
void TEditBarCodeForm::CheckButtons()
{
    filling_ = true;
    const TREBarcode *b = EditBarcode;
    EditValue->setText(b->Value);
    EditSupplementalvalue->setText(b->SupplementalValue);
    EditType->setCurrentIndex(int(b->BarCodeType));
    // Two buttons can show only A or B: a subset other than csCodeA appears as B, and the element
    // keeps its own until a button is toggled.
    if (b->Code128Subset != TQRCode128Subset::csCodeA)
        ButtonB->setChecked(true);
    else
        ButtonA->setChecked(true);
    EditColor->SetSelected(b->Color);
    EditBarColor->SetSelected(b->BarColor);
    EditSpaceRatio->setValue(b->BarToSpaceRatio);
    EditWidth->setValue(b->BarWidth);
    CheckAddCheckChar->setChecked(b->AddCheckChar);
    CheckNullBefore->setChecked(b->NullsBefore());
    CheckShowCode->setChecked(b->ShowCode);
    CheckShowGuardChars->setChecked(b->ShowGuardChars);
    CheckTallGuardBars->setChecked(b->TallGuardbars);
    CheckBearerBars->setChecked(b->BearerBars);
    CheckFormat->setChecked(b->CheckFormat);
    // Must be cleared again, or every later edit would be ignored. The guarded handlers also
    // skipped their repaint, so one follows here for the whole fill.
    filling_ = false;
    changed();
}

// Hands the field's text to the expression builder and puts the result back only when the builder
// reports success. Setting the text fires textChanged, and that handler stores it in the element
// and repaints, so nothing more is needed here.
void TEditBarCodeForm::editExpression(QLineEdit *edit)
{
    QString text = edit->text();
    if (TQRExpressionBuilder::Execute(this, QStringLiteral("Введите выражение"), text, DataSets, Environment))
        edit->setText(text);
}

void TEditBarCodeForm::chooseFont()
{
    QFontDialog dialog(this);
    QFont font(QRFontFamily(EditBarcode->Font.Name));
    // Qt accepts only point sizes above 0, so a smaller stored size opens the dialog at 1.
    font.setPointSize(std::max(1, EditBarcode->Font.Size));
    font.setBold(EditBarcode->Font.Bold);
    font.setItalic(EditBarcode->Font.Italic);
    dialog.setCurrentFont(font);
    if (kw::widgets::execModal(&dialog) != QDialog::Accepted)
        return;
    const QFont chosen = dialog.selectedFont();
    EditBarcode->Font.Name = chosen.family();
    // QFont reports -1 when its size was set in pixels; the element then keeps the size it had.
    if (chosen.pointSize() > 0)
        EditBarcode->Font.Size = chosen.pointSize();
    EditBarcode->Font.Bold = chosen.bold();
    EditBarcode->Font.Italic = chosen.italic();
    EditBarcode->Font.Underline = chosen.underline();
    EditBarcode->Font.StrikeOut = chosen.strikeOut();
    // The font is written directly and not through the wrapper of the constructor, so the repaint
    // has to be asked for here.
    changed();
}

// Only schedules a paint event; Qt merges several calls made before the next paint into one.
void TEditBarCodeForm::changed()
{
    if (Preview)
        Preview->update();
}
