// The shape properties dialog.

#include "reports/EditShapeUnit.h"

#include "app/ExceptionHandlerUnit.h"
#include "grids/kwColorDialogUnit.h"
#include "platform/printing/QRElements.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Format.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QVBoxLayout>

#include <limits>

namespace {

// Paints the dialog's shape on white with a 12-pixel margin. It keeps the pointer from its
// constructor, so SeeImage must stay the same object while the dialog lives.
class ShapePreview : public QWidget
{
public:
    ShapePreview(TQRShape *shape, QWidget *parent) : QWidget(parent), shape_(shape) { setMinimumSize(200, 120); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        if (shape_)
            shape_->PaintEditor(p, rect().adjusted(12, 12, -12, -12));
    }

private:
    TQRShape *shape_;
};

// A line in a pen style, for the style list.
QIcon esStyleIcon(Qt::PenStyle style)
{
    // A 48 x 12 white picture with a line across its middle; for NoPen it stays blank, which is
    // how the "Clear" entry looks.
    QPixmap pixmap(48, 12);
    pixmap.fill(Qt::white);
    if (style != Qt::NoPen) {
        QPainter p(&pixmap);
        p.setPen(QPen(Qt::black, 1, style));
        p.drawLine(2, 6, 46, 6);
    }
    return QIcon(pixmap);
}

}  // namespace

// Builds the controls around SeeImage, connects each one to its property and fills them last.
// Edits change SeeImage at once, even if the dialog is then cancelled, so the result decides
// whether the caller may use them: 1 for the accept button, 2 for the cancel button.
TEditShapeForm::TEditShapeForm(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Редактор фигуры"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    SeeImage = new TQRShape(this);
    SeeImage->SetName(QStringLiteral("SeeImage"));
    SeeImage->Shape = TQRShapeType::qrsRectangle;

    auto *grid = new QGridLayout;
    int row = 0;
    auto add = [&](const QString &caption, QWidget *w) {
        grid->addWidget(new QLabel(caption, this), row, 0);
        grid->addWidget(w, row++, 1);
    };
    EditShapeType = new QComboBox(this);
    // Positions in this list are cast to TQRShapeType and back, so its order must match the
    // enumeration.
    EditShapeType->addItems({QStringLiteral("Прямоугольник"), QStringLiteral("Круг"), QStringLiteral("Верт.Линия"),
                             QStringLiteral("Гориз.Линия"), QStringLiteral("Линии Сверху и снизу"),
                             QStringLiteral("Линии Справа и Слева"), QStringLiteral("Прямоуг. со скругл. концами")});
    add(QStringLiteral("Тип:"), EditShapeType);
    EditMode = new QComboBox(this);
    // Here too the position is the value: it is cast to TQRPenMode, so an entry inserted in the
    // middle would shift the meaning of those after it.
    EditMode->addItems({QStringLiteral("Black"), QStringLiteral("White"), QStringLiteral("NOP"), QStringLiteral("NOT"),
                        QStringLiteral("Copy"), QStringLiteral("NOTCopy"), QStringLiteral("MergePenNot"),
                        QStringLiteral("MaskPenNot"), QStringLiteral("MergeNotPen"), QStringLiteral("MaskNomPen"),
                        QStringLiteral("Merge"), QStringLiteral("NotMerge"), QStringLiteral("Mask"), QStringLiteral("NotMask"),
                        QStringLiteral("XOR"), QStringLiteral("NotXOR"), QString()});
    add(QStringLiteral("Режим:"), EditMode);
    EditStyle = new QComboBox(this);
    // Row order stands for TQRPenStyle, while the Qt style beside each name serves only to draw
    // the icon. InsideFrame therefore looks the same as Solid in the list but is stored as its own
    // style.
    const struct
    {
        const char *name;
        Qt::PenStyle style;
    } styles[] = {{"Solid", Qt::SolidLine},       {"Dash", Qt::DashLine},   {"Dot", Qt::DotLine},
                  {"DashDot", Qt::DashDotLine},   {"DashDotDot", Qt::DashDotDotLine},
                  {"Clear", Qt::NoPen},           {"InsideFrame", Qt::SolidLine}};
    for (const auto &s : styles)
        EditStyle->addItem(esStyleIcon(s.style), QString::fromLatin1(s.name));
    add(QStringLiteral("Стиль:"), EditStyle);
    EditWidth = new QSpinBox(this);
    // The default range of a QSpinBox is 0 to 99 and would change a pen width outside it on
    // display; the full int range shows every width as stored.
    EditWidth->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    add(QStringLiteral("Толщина:"), EditWidth);
    EditPenColor = new TkwColorBox(this);
    EditPenColor->setToolTip(QStringLiteral("Цвет фона"));
    add(QStringLiteral("Цвет:"), EditPenColor);
    EditroundFactor = new QLineEdit(this);
    // Twelve positions of digits and signs; the decimal separator too, so that
    // fractional factors (the usual ones) can be typed.
    EditroundFactor->setMaxLength(12);
    // Limits the characters but not their order: "1-2" passes here, and it is ApplyRoundFactor
    // that turns it down.
    EditroundFactor->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9+\\-.,]{0,12}")), EditroundFactor));
    EditroundFactor->setToolTip(QStringLiteral("Фактор скругления"));
    add(QStringLiteral("Фактор скругления \r\nуглов (для прямоуг.):"), EditroundFactor);

    Preview = new ShapePreview(SeeImage, this);
    BtnOk = new QPushButton(QStringLiteral("Принять"), this);
    BtnOk->setDefault(true);
    BtnCancel = new QPushButton(QStringLiteral("Отмена"), this);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BtnOk);
    buttons->addWidget(BtnCancel);
    auto *top = new QVBoxLayout(this);
    auto *body = new QHBoxLayout;
    body->addLayout(grid);
    body->addWidget(Preview, 1);
    top->addLayout(body);
    top->addLayout(buttons);

    connect(BtnOk, &QPushButton::clicked, this, [this] { done(1); });
    connect(BtnCancel, &QPushButton::clicked, this, [this] { done(2); });
    // Skips the write while CheckButtons is filling the controls, and repaints after a real edit.
    // If fn throws, the repaint is not reached.
    auto write = [this](auto fn) {
        return [this, fn]() {
            if (filling_)
                return;
            fn();
            changed();
        };
    };
    auto kindChanged = write([this] {
        if (EditShapeType->currentIndex() >= 0)
            SeeImage->Shape = TQRShapeType(EditShapeType->currentIndex());
    });
    connect(EditShapeType, &QComboBox::currentIndexChanged, this, kindChanged);
    // currentIndexChanged stays silent when the user picks the entry already shown; activated
    // reports that too. A pick of another entry runs the handler twice with the same value, which
    // changes nothing.
    connect(EditShapeType, &QComboBox::activated, this, kindChanged);
    connect(EditMode, &QComboBox::currentIndexChanged, this, write([this] {
                if (EditMode->currentIndex() >= 0)
                    SeeImage->Pen.Mode = TQRPenMode(EditMode->currentIndex());
            }));
    connect(EditStyle, &QComboBox::currentIndexChanged, this, write([this] {
                if (EditStyle->currentIndex() >= 0)
                    SeeImage->Pen.Style = TQRPenStyle(EditStyle->currentIndex());
            }));
    connect(EditWidth, &QSpinBox::valueChanged, this, write([this] { SeeImage->Pen.Width = EditWidth->value(); }));
    connect(EditPenColor, &TkwColorBox::colorChanged, this, write([this] { SeeImage->Pen.Color = EditPenColor->Selected(); }));
    // textEdited comes from the user's typing only. Text set by the program does not reach the
    // shape this way; such a caller has to use ApplyRoundFactor itself.
    connect(EditroundFactor, &QLineEdit::textEdited, this, write([this] { ApplyRoundFactor(EditroundFactor->text()); }));
    CheckButtons();
}

// Works on a trimmed copy and assigns the factor only after the whole text has been parsed.
void TEditShapeForm::ApplyRoundFactor(const QString &text)
{
    if (text.trimmed().isEmpty()) {
        SeeImage->RoundFactor = 0;
        return;
    }
    double value = 0;
    QString normal = text.trimmed();
    // Either separator is taken for the program's one.
    const QChar separator = kw::FormatSettings::global().decimalSeparator;
    // One of the two replacements does the work: with a comma as separator "0.5" becomes "0,5" in
    // the first, with a point "0,5" becomes "0.5" in the second.
    normal.replace(u'.', separator).replace(u',', separator);
    // The message quotes the text as typed, not the copy with its separator changed.
    if (!kw::tryStrToFloat(normal, value))
        throw kw::EConvertError(QStringLiteral("'%1' - недопустимое вещественное число").arg(text));
    SeeImage->RoundFactor = value;
}

// Loads the controls from SeeImage under filling_, so the signals raised here do not write back.
// Call it after SeeImage has been given another shape's properties.
void TEditShapeForm::CheckButtons()
{
    filling_ = true;
    // The list has seven kinds, 0 to 6. A kind from 7 up selects nothing, and because the handler
    // ignores -1 the shape keeps its kind until the user picks one.
    EditShapeType->setCurrentIndex(int(SeeImage->Shape) < EditShapeType->count() ? int(SeeImage->Shape) : -1);
    EditPenColor->SetSelected(SeeImage->Pen.Color);
    EditWidth->setValue(SeeImage->Pen.Width);
    EditStyle->setCurrentIndex(int(SeeImage->Pen.Style));
    EditMode->setCurrentIndex(int(SeeImage->Pen.Mode));
    EditroundFactor->setText(kw::floatToStr(SeeImage->RoundFactor));
    // Cleared before the single repaint that replaces those the handlers skipped; from here on
    // edits count again.
    filling_ = false;
    changed();
}

void TEditShapeForm::changed()
{
    if (Preview)
        Preview->update();
}
