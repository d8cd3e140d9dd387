/*
 * Builds a line edit with a button inside its right end. A mouse click, DoClick and the shortcut
 * key all pass through the button and come out as the buttonClicked signal. Colours and geometry
 * are each worked out in one place, applyColors and placeButton, which the setters and event
 * handlers call again.
 */
#include "platform/widgets/ComboEdit.h"

#include <QKeyEvent>
#include <QStyle>
#include <QToolButton>

TComboEdit::TComboEdit(QWidget *parent)
    : QLineEdit(parent), buttonKey_(QKeyCombination(Qt::AltModifier, Qt::Key_Down))
{
    button_ = new QToolButton(this);
    button_->setObjectName(QStringLiteral("Button"));
    // Without this the button would show the edit's text cursor.
    button_->setCursor(Qt::ArrowCursor);
    // Keeps the focus, and so the caret, in the edit when the button is clicked.
    button_->setFocusPolicy(Qt::NoFocus);
    button_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    SetEllipsisGlyph();
    connect(button_, &QToolButton::clicked, this, [this] { Q_EMIT buttonClicked(); });
    placeButton();
}

void TComboEdit::DoClick() { button_->click(); }

// Only typing is switched off; the button and its key still work.
void TComboEdit::SetDirectInput(bool on)
{
    directInput_ = on;
    setReadOnly(!on);
}

void TComboEdit::SetButtonFlat(bool on) { button_->setAutoRaise(on); }

bool TComboEdit::ButtonFlat() const { return button_->autoRaise(); }

void TComboEdit::SetButtonKeepsColors(bool on)
{
    keepColors_ = on;
    applyColors();
}

void TComboEdit::SetEllipsisGlyph() { button_->setText(QStringLiteral("\u2026")); }

void TComboEdit::SetButtonCaption(const QString &caption) { button_->setText(caption); }

void TComboEdit::SetFontUnderline(bool on)
{
    QFont f = font();
    if (f.underline() == on)
        return;
    f.setUnderline(on);
    setFont(f);
}

void TComboEdit::SetFontColor(TColor color)
{
    fontColor_ = color;
    applyColors();
}

void TComboEdit::applyColors()
{
    QPalette p = palette();
    const QColor text = TColorToQColor(fontColor_, QPalette());
    // The disabled group is left alone, so a disabled edit keeps its grey text.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive})
        p.setColor(g, QPalette::Text, text.isValid() ? text : QPalette().color(g, QPalette::Text));
    setPalette(p);
    QPalette b = button_->palette();
    // Copies every active colour to the inactive group, so the button looks the same when its
    // window loses focus.
    if (keepColors_)
        for (int role = 0; role < QPalette::NColorRoles; ++role)
            b.setColor(QPalette::Inactive, QPalette::ColorRole(role),
                       b.color(QPalette::Active, QPalette::ColorRole(role)));
    else
        b = QPalette();
    button_->setPalette(b);
}

void TComboEdit::keyPressEvent(QKeyEvent *event)
{
    int key = event->key();
    if (OnKeyDown) {
        OnKeyDown(this, key, event->modifiers());
        // The handler runs before the shortcut and the edit, and swallows the key by setting it to
        // 0.
        if (key == 0 && event->key() != 0) {
            event->accept();
            return;
        }
    }
    if (!buttonKey_.isEmpty() && buttonKey_[0] == event->keyCombination()) {
        event->accept();
        DoClick();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void TComboEdit::mouseDoubleClickEvent(QMouseEvent *event)
{
    QLineEdit::mouseDoubleClickEvent(event);
    Q_EMIT doubleClicked();
}

void TComboEdit::resizeEvent(QResizeEvent *event)
{
    QLineEdit::resizeEvent(event);
    placeButton();
}

void TComboEdit::changeEvent(QEvent *event)
{
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        placeButton();
}

// With height 24, frame 2 and a caption 10 wide, the button is 20 by 20. The right text margin
// keeps text from running beneath it.
void TComboEdit::placeButton()
{
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    const int h = std::max(0, height() - 2 * frame);
    const int w = std::max(h, fontMetrics().horizontalAdvance(button_->text()) + 8);
    button_->setGeometry(width() - frame - w, frame, w, h);
    setTextMargins(0, 0, w, 0);
}
