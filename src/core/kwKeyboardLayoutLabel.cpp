#include "core/kwKeyboardLayoutLabel.h"

#include "core/kwControls.h"
#include "platform/widgets/TColor.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <qdrawutil.h>

#include <stdexcept>

namespace {

std::shared_ptr<TKeyboardLayouts> &backend()
{
    static std::shared_ptr<TKeyboardLayouts> b = kw::widgets::createSystemKeyboardLayouts();
    return b;
}

}  // namespace

void SetKeyboardLayouts(std::shared_ptr<TKeyboardLayouts> layouts)
{
    backend() = layouts ? std::move(layouts) : kw::widgets::createSystemKeyboardLayouts();
}

std::shared_ptr<TKeyboardLayouts> KeyboardLayouts()
{
    return backend();
}

TkwKeyboardLayoutLabel::TkwKeyboardLayoutLabel(QWidget *AOwner)
    : QWidget(nullptr)
{
    if (AOwner && FindComponentOfClass<TkwKeyboardLayoutLabel>(AOwner))
        throw std::runtime_error("Only one TKeyboardLayoutLabel component per Form/DataModule allowed!");
    setParent(AOwner);
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(10);
    setFont(f);
    resize(26, 22);
    FLayoutPopup = new QMenu(this);
    const auto layouts = backend()->List();
    for (int i = 0; i < layouts.size() && i < 10; ++i) {
        QAction *a = FLayoutPopup->addAction(layouts[i].fullName);
        a->setData(i);
        connect(a, &QAction::triggered, this, [this, i] {
            backend()->Activate(i);
            CheckLayout();
        });
    }
    CheckLayout();
    FChangeLayoutTimer.setInterval(100);
    connect(&FChangeLayoutTimer, &QTimer::timeout, this, [this] { CheckLayout(); });
    FChangeLayoutTimer.start();
}

void TkwKeyboardLayoutLabel::CheckLayout()
{
    auto b = backend();
    const int current = b->Current();
    const int caps = b->CapsLock() ? 1 : 0;
    if (current == HKLValue && caps == FPreviousCapsLockState)
        return;
    HKLValue = current;
    FPreviousCapsLockState = caps;
    const auto layouts = b->List();
    if (current >= 0 && current < layouts.size()) {
        const QString two = layouts[current].abbrev.left(2);
        caption_ = caps ? two.toUpper() : two.toLower();
        setToolTip(layouts[current].fullName);
    } else {
        caption_.clear();
        setToolTip(QString());
    }
    update();
}

#define KW_SETTER(name, field)                                                                                    \
    void TkwKeyboardLayoutLabel::name(decltype(field) v)                                                           \
    {                                                                                                              \
        if (field != v) {                                                                                          \
            field = v;                                                                                             \
            update();                                                                                              \
        }                                                                                                          \
    }
KW_SETTER(SetInnerBorder, FInnerBorder)
KW_SETTER(SetOuterBorder, FOuterBorder)
KW_SETTER(SetFlat, FFlat)
KW_SETTER(SetDrawBorders, FDrawBorders)
#undef KW_SETTER

void TkwKeyboardLayoutLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRect client = rect();
    const QColor parentColor = parentWidget() ? parentWidget()->palette().color(QPalette::Window)
                                              : palette().color(QPalette::Window);
    const QColor own = TColorToQColor(clHighlight);
    p.fillRect(client, parentColor);
    QRect area = client;
    if (FDrawBorders) {
        area = client.adjusted(2, 2, -2, -2);
        if (!FFlat) {
            if (FInnerBorder == bsLowered && FOuterBorder == bsRaised)
                area.adjust(1, 1, 0, 0);
            else if (FInnerBorder == bsRaised && FOuterBorder == bsLowered)
                area.adjust(0, 0, -1, -1);
        }
    }
    p.fillRect(area, own);
    p.setPen(TColorToQColor(clHighlightText));
    p.setFont(font());
    const QRect measured = p.boundingRect(area, Qt::AlignHCenter | Qt::AlignTop, caption_);
    const int shift = ((client.height() - measured.bottom()) - 2) / 2;
    p.drawText(area.translated(0, shift), Qt::AlignHCenter | Qt::AlignTop, caption_);
    if (!FDrawBorders)
        return;
    if (FFlat) {
        p.setPen(own);
        p.drawRect(client.adjusted(0, 0, -1, -1));
        return;
    }
    const QPalette &pal = palette();
    qDrawShadePanel(&p, client, pal, FOuterBorder == bsLowered, 1);
    qDrawShadePanel(&p, client.adjusted(1, 1, -1, -1), pal, FInnerBorder == bsLowered, 1);
}

void TkwKeyboardLayoutLabel::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        auto b = backend();
        const int n = int(b->List().size());
        if (n > 0)
            b->Activate((b->Current() + 1) % n);
        CheckLayout();
    }
    QWidget::mouseReleaseEvent(event);
}

void TkwKeyboardLayoutLabel::contextMenuEvent(QContextMenuEvent *event)
{
    FLayoutPopup->popup(event->globalPos());
}
