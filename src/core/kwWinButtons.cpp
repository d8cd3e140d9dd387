/*
 * Keeps a panel of buttons in step with the program's windows and paints them. CheckWinButtons
 * does the central work: it refreshes captions, drops buttons whose window is gone, adds one for
 * the active window and lays out the row. Clicks call it directly; focus changes, MDI activation
 * and resizing reach it through one shared listener, which finds the panel by its tag. The
 * listener, the popup menu and the list of recently active windows exist once for the program.
 * Buttons paint themselves later and work out their pressed state at that moment.
 */
#include "core/kwWinButtons.h"

#include "core/DMSharedUnit.h"
#include "core/kwControls.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/Application.h"
#include "platform/widgets/ImageList.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>
#include <QPointer>
#include <QSet>
#include <QWindow>

TColor WinButtonColor = clNone;
TColor WinButtonDownColor = clNone;
TColor WinButtonFrameColor = clNone;

namespace {

// Windows in the order they were last active, the most recent first.
QList<QPointer<QWidget>> &activationOrder()
{
    static QList<QPointer<QWidget>> order;
    return order;
}

// Moves the active window to the front: with A, B, C in the list and C active it becomes C, A, B.
// While no window of the program is active the order stays.
void noteActiveWindow()
{
    QWidget *w = QApplication::activeWindow();
    if (!w)
        return;
    QList<QPointer<QWidget>> &order = activationOrder();
    order.removeAll(nullptr);
    order.removeAll(QPointer<QWidget>(w));
    order.prepend(w);
}

QMdiArea *mdiAreaOf(QWidget *window)
{
    if (auto *main = qobject_cast<QMainWindow *>(window))
        if (auto *area = qobject_cast<QMdiArea *>(main->centralWidget()))
            return area;
    return nullptr;
}

QMdiArea *mainMdiArea() { return mdiAreaOf(kw::widgets::mainForm()); }

// The frame that is minimised, restored and closed for a window: its MDI
// child frame, or the window itself.
QWidget *frameOf(QWidget *form)
{
    if (!form)
        return nullptr;
    if (auto *sub = qobject_cast<QMdiSubWindow *>(form->parentWidget()))
        return sub;
    return form;
}

// The window that gets a button: the active window when it is one of the
// program's own windows; otherwise the main window's active MDI child.
QWidget *activeFormForButtons()
{
    QWidget *w = QApplication::activeWindow();
    if (IsWindowButtonForm(w))
        return w;
    // currentSubWindow still names the child while the area's window is inactive, when
    // activeSubWindow would give null. A hidden child does not count.
    if (QMdiArea *area = mainMdiArea())
        if (QMdiSubWindow *sub = area->currentSubWindow())
            if (!sub->isHidden())
                return sub->widget();
    return nullptr;
}

QColor darkened(const QColor &c)
{
    // Luminance 50 steps (of 240) lower.
    QColor hsl = c.toHsl();
    // Qt's lightness runs to 255, so 50 of 240 become 53: 200 turns into 147, and 30 stops at 0.
    const int l = qMax(0, hsl.lightness() - 50 * 255 / 240);
    return QColor::fromHsl(hsl.hslHue(), hsl.hslSaturation(), l, c.alpha());
}

// Without a parent the button is at once missing from WinButtonsOf. Its deletion waits for the
// event loop, because the call can come from one of the button's own methods.
void dropButton(TFormBtn *b)
{
    b->hide();
    b->setParent(nullptr);
    b->deleteLater();
}

// Step 6: equal widths from the window's width, left to right.
void layoutButtons(QWidget *panel)
{
    const QList<TFormBtn *> buttons = WinButtonsOf(panel);
    int width = 0;
    if (!buttons.isEmpty()) {
        QWidget *owner = panel->window();
        // A window 1000 wide gives 5 buttons 160 each, while 2 would get 400 and are held to 200.
        // In a window narrower than WinButtonsReserve the width becomes 0.
        width = qBound(0, (owner->width() - WinButtonsReserve) / int(buttons.size()), WinButtonMaxWidth);
        const int height = panel->contentsRect().height();
        for (int i = 0; i < buttons.size(); ++i)
            buttons[i]->setGeometry(i * width, 0, width, height);
    }
    // The panel sizes itself to its buttons.
    panel->setFixedWidth(width * int(buttons.size()));
    panel->update();
}

TpopupMenuWind *&popupInstance()
{
    static TpopupMenuWind *menu = nullptr;
    return menu;
}

TabstrClass *&tabstrInstance()
{
    static TabstrClass *tabstr = nullptr;
    return tabstr;
}

}  // namespace

// ------------------------------------------------------------------ TFormBtn

TFormBtn::TFormBtn(QWidget *Panel, QWidget *Form) : QWidget(Panel), FForm(Form)
{
    setObjectName(QStringLiteral("FormBtn"));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    if (Form) {
        // The signal comes from the QObject destructor, when the window's widget part is already
        // gone, so formGone must not use the window.
        connect(Form, &QObject::destroyed, this, &TFormBtn::formGone);
        SetHint(Form->windowTitle());
    }
}

TFormBtn::~TFormBtn() { FDestroying = true; }

void TFormBtn::SetHint(const QString &Value)
{
    // The test of the tool tip lets the first call through even for an empty caption; later calls
    // with the same caption cost no repaint.
    if (FHint == Value && !toolTip().isEmpty())
        return;
    FHint = Value;
    // The caption is shown as it stands, never as markup.
    setToolTip(QStringLiteral("<p style='white-space:pre'>") + Value.toHtmlEscaped() + QStringLiteral("</p>"));
    update();
}

bool TFormBtn::GetDown() const
{
    QWidget *form = FForm;
    if (!form)
        return false;
    if (form == activeFormForButtons())
        return true;
    QWidget *main = kw::widgets::mainForm();
    // Outside MDI, while the main window is active, the window used just before it stays pressed:
    // with main, A, B in the order, that is A.
    if (main && !IsMainFormMDI() && QApplication::activeWindow() == main) {
        QList<QPointer<QWidget>> order = activationOrder();
        order.removeAll(nullptr);
        if (order.size() > 1 && order[0] == main && order[1] == form)
            return true;
    }
    return false;
}

void TFormBtn::WinButtonClick()
{
    QWidget *form = FForm;
    if (!form)
        return;
    QWidget *frame = frameOf(form);
    if (frame->isMinimized())
        frame->showNormal();
    frame->show();
    frame->raise();
    if (auto *sub = qobject_cast<QMdiSubWindow *>(frame)) {
        if (QMdiArea *area = sub->mdiArea())
            area->setActiveSubWindow(sub);
    } else {
        form->activateWindow();
    }
    if (QWidget *panel = parentWidget())
        CheckWinButtons(panel);
}

void TFormBtn::formGone()
{
    FForm = nullptr;
    if (FDestroying)
        return;
    // Taken before dropButton clears the parent. The guarded pointer also tells the queued call
    // whether the panel still exists.
    QPointer<QWidget> panel = parentWidget();
    if (!panel)
        return;
    // The button leaves at once; the pressed states are brought up to date
    // once the window is completely gone.
    dropButton(this);
    layoutButtons(panel);
    QMetaObject::invokeMethod(
        panel,
        [panel] {
            if (panel)
                CheckWinButtons(panel);
        },
        Qt::QueuedConnection);
}

void TFormBtn::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QColor background =
        WinButtonColor == clNone ? palette().color(backgroundRole()) : TColorToQColor(WinButtonColor, palette());
    p.fillRect(rect(), background);
    const int w = width();
    const int h = height();

    int start = 2;
    const QList<TFormBtn *> siblings = WinButtonsOf(parentWidget());
    // Every button but the first has a two-pixel groove on its left, so its content starts at 4
    // instead of 2.
    if (!siblings.isEmpty() && siblings.first() != this) {
        p.setPen(palette().color(QPalette::Dark));
        p.drawLine(0, 1, 0, h - 1);
        p.setPen(palette().color(QPalette::Light));
        p.drawLine(1, 1, 1, h - 1);
        start = 4;
    }

    if (GetDown()) {
        // Each missing colour derives from the one before it, so WinButtonColor alone shades the
        // pressed area and its frame as well.
        const QColor down = WinButtonDownColor == clNone ? darkened(background)
                                                         : TColorToQColor(WinButtonDownColor, palette());
        const QColor frame = WinButtonFrameColor == clNone ? darkened(down)
                                                           : TColorToQColor(WinButtonFrameColor, palette());
        p.setPen(frame);
        // For a first button of 200 by 20, start is 2: the frame runs from x 1 to 198 and y 0 to
        // 18, and the fill covers 2 to 197 and 1 to 17.
        p.drawLine(start - 1, 0, start - 1, h - 2);
        p.drawLine(start, 0, w - 1, 0);
        p.drawLine(start - 1, h - 2, w - 2, h - 2);
        p.drawLine(w - 2, 0, w - 2, h - 2);
        p.fillRect(QRect(QPoint(start, 1), QPoint(w - 3, h - 3)), down);
    }

    int textLeft = start + 1;
    if (TDMShared *dm = DMShared()) {
        const QPixmap picture = dm->ImageList16()->Pixmap(SharedImages::iiWindow);
        const int pw = qMin(picture.width(), qMax(0, w - (start + 1)));
        p.drawPixmap(start + 1, 2, picture, 0, 0, pw, picture.height());
        // A picture 16 wide with start at 2 puts the text at 22; without the shared pictures it
        // begins at 3.
        textLeft = start + 1 + picture.width() + 3;
    }
    const QRect textRect(QPoint(qMin(textLeft, w - 3), 3), QPoint(w - 3, h - 1));
    if (textRect.width() > 0) {
        p.setPen(palette().color(QPalette::ButtonText));
        const QString text = fontMetrics().elidedText(FHint, Qt::ElideRight, textRect.width());
        p.drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
    }
}

void TFormBtn::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        WinButtonClick();
    QWidget::mouseReleaseEvent(event);
}

void TFormBtn::contextMenuEvent(QContextMenuEvent *event)
{
    WinButtonsPopupMenu()->PopupFor(this, event->globalPos());
    event->accept();
}

// ------------------------------------------------------------ TpopupMenuWind

TpopupMenuWind::TpopupMenuWind(QWidget *parent) : QMenu(parent)
{
    setObjectName(QStringLiteral("popupMenuWind"));
    TImageList *pictures = DMShared() ? DMShared()->ImageList16() : nullptr;
    auto item = [&](const char *text, int picture, auto act) {
        QAction *a = addAction(QString::fromUtf8(text));
        if (pictures)
            a->setIcon(pictures->Icon(picture));
        connect(a, &QAction::triggered, this, [this, act] {
            // Looked up when the item is chosen, since one menu serves all buttons; if the button
            // or its window went away meanwhile, nothing happens.
            TFormBtn *b = FButton;
            QWidget *form = b ? b->Form() : nullptr;
            if (form)
                act(frameOf(form));
        });
        return a;
    };
    FMinimize = item("Свернуть", SharedImages::iiWinMinimize, [](QWidget *f) { f->showMinimized(); });
    FMaximize = item("Развернуть", SharedImages::iiWinMaximize, [](QWidget *f) { f->showMaximized(); });
    FRestore = item("Восстановить", SharedImages::iiWinRestore, [](QWidget *f) { f->showNormal(); });
    // Frees the window at once, without asking it whether it may close.
    FClose = item("Закрыть", SharedImages::iiWinClose, [](QWidget *f) { delete f; });
}

void TpopupMenuWind::PopupFor(TFormBtn *Button, const QPoint &GlobalPos)
{
    // Stored before the menu opens: popup returns at once and the items read FButton later. With a
    // null button they do nothing.
    FButton = Button;
    if (Button)
        Button->WinButtonClick();
    popup(GlobalPos);
}

// --------------------------------------------------------------- TabstrClass

void TabstrClass::ActiveFormChange()
{
    // Noted first, because the repaint that CheckWinButtons requests reads this order in GetDown.
    noteActiveWindow();
    QWidget *main = kw::widgets::mainForm();
    if (!main)
        return;
    if (QWidget *panel = FindControlOfClass(main, {&QWidget::staticMetaObject}, WinButtonsTag))
        CheckWinButtons(panel);
}

// Sender may be the panel itself or a window that contains it; for anything else, null included,
// the panel is searched from the main window.
void TabstrClass::WinButtonsResize(QObject *Sender)
{
    auto *w = qobject_cast<QWidget *>(Sender);
    if (w && ControlTag(w) == WinButtonsTag) {
        CheckWinButtons(w);
        return;
    }
    if (w)
        if (QWidget *panel = FindControlOfClass(w, {&QWidget::staticMetaObject}, WinButtonsTag)) {
            CheckWinButtons(panel);
            return;
        }
    ActiveFormChange();
}

void TabstrClass::WatchMdiArea(QMdiArea *Area)
{
    // CheckWinButtons calls this on each run; without UniqueConnection the handler would run
    // several times for one activation.
    if (Area)
        connect(Area, &QMdiArea::subWindowActivated, this, &TabstrClass::ActiveFormChange, Qt::UniqueConnection);
}

bool TabstrClass::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize)
        WinButtonsResize(watched);
    return QObject::eventFilter(watched, event);
}

TpopupMenuWind *WinButtonsPopupMenu()
{
    TpopupMenuWind *&menu = popupInstance();
    if (!menu) {
        menu = new TpopupMenuWind;
        // If the menu is deleted, the pointer is cleared, so the next call makes a new one and the
        // post routine does not delete it twice.
        QObject::connect(menu, &QObject::destroyed, [] { popupInstance() = nullptr; });
        // It lives as long as the application does.
        qAddPostRoutine([] { delete popupInstance(); });
    }
    return menu;
}

TabstrClass *WinButtonsTabstr()
{
    TabstrClass *&tabstr = tabstrInstance();
    if (!tabstr) {
        tabstr = new TabstrClass(qApp);
        QObject::connect(tabstr, &QObject::destroyed, [] { tabstrInstance() = nullptr; });
        if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            QObject::connect(gui, &QGuiApplication::focusWindowChanged, tabstr, &TabstrClass::ActiveFormChange);
    }
    return tabstr;
}

QWidget *WinButtonsActiveForm() { return activeFormForButtons(); }

QList<TFormBtn *> WinButtonsOf(const QWidget *Panel)
{
    QList<TFormBtn *> out;
    if (!Panel)
        return out;
    // Direct children come in the order they were added, so a new button stands at the right end.
    for (QObject *child : Panel->children())
        if (auto *b = qobject_cast<TFormBtn *>(child))
            out << b;
    return out;
}

void CheckWinButtons(QWidget *WinButtons)
{
    if (!WinButtons)
        throw kw::Exception(QStringLiteral("В функции CheckWinButtons необходимо указать непустой параметр WinButtons"));
    TabstrClass *tabstr = WinButtonsTabstr();
    if (ControlTag(WinButtons) != WinButtonsTag) {
        // The tag makes this set-up run once per panel, so the panel has to sit in its window by
        // the first call; one without a window around it gets no resize filter.
        SetControlTag(WinButtons, WinButtonsTag);
        if (QWidget *owner = WinButtons->window(); owner && owner != WinButtons) {
            owner->installEventFilter(tabstr);
            tabstr->WatchMdiArea(mdiAreaOf(owner));
        }
    }
    tabstr->WatchMdiArea(mainMdiArea());

    QWidget *active = activeFormForButtons();
    bool hasButton = false;
    const QList<TFormBtn *> buttons = WinButtonsOf(WinButtons);
    for (int i = int(buttons.size()) - 1; i >= 0; --i) {
        TFormBtn *b = buttons[i];
        if (QWidget *form = b->Form()) {
            if (b->Hint() != form->windowTitle())
                b->SetHint(form->windowTitle());
            if (form == active)
                hasButton = true;
        } else {
            dropButton(b);
        }
    }
    if (active && !hasButton) {
        auto *b = new TFormBtn(WinButtons, active);
        // A child added to a visible parent stays hidden until it is shown.
        b->show();
    }
    layoutButtons(WinButtons);
    // All are repainted, since a change of the active window alters the pressed state without any
    // change of size. The list is read again to include the new button.
    for (TFormBtn *b : WinButtonsOf(WinButtons))
        b->update();
}
