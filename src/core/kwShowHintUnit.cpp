/*
 * Shows small stay-on-top alert windows at the right edge of the main form's work area and stacks
 * them downwards. PrepareHint builds an alert with its colours, texts, menu and helper; Execute
 * adds it to the stack, places it, fades it in and starts the countdown. The countdown, the close
 * button, a click that runs a command or the mouse leaving lead to StartEndAnimation, which fades
 * the window out and ends in closeEvent, where the alert leaves the stack. After a short pause the
 * stack moves the remaining alerts up. Texts and icon must be set before FitHeight, which computes
 * the height from them.
 */
#include "core/kwShowHintUnit.h"

#include "core/ActiveProcessUnit.h"
#include "core/kwCommandRunner.h"
#include "core/kwGraphics.h"
#include "core/kwLocalization.h"
#include "core/kwWaitUnit1.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>

#include <exception>
#include <stdexcept>

// Read while PrepareHint builds an alert, so a change affects alerts built or refreshed later and
// leaves open ones as they are.
bool SimpleAlerts = false;

namespace {

// With 10 ms per step, 30 steps make a fade of about 300 ms. Zero turns fading off: alerts then
// appear and close at once.
int gAnimationSteps = 30;
constexpr int kAnimationStepMs = 10;
// About 0.94, so a fully faded-in alert stays slightly translucent.
constexpr double kMaxOpacity = 240.0 / 255.0;
constexpr int kAlertWidth = 400;
constexpr int kAlertHeight = 75;
constexpr int kCaptionHeight = 20;
constexpr int kMargin = 10;

// Colours of the information kind, the alert's own defaults.
constexpr TColor kInfoFrom = 0xFDEFE3;
constexpr TColor kInfoTo = 0xE8C7A8;

// The block a plain text takes when its lines break between words at `width`,
// as a word-wrapped label draws it: wider than `width` when one word alone is.
QSize wrappedTextSize(const QFontMetrics &fm, const QString &text, int width)
{
    if (text.isEmpty())
        return QSize(0, fm.height());
    // The rectangle's height of 1 << 20 is in effect unlimited, so the result tells how tall the
    // text wants to be. The width is at least 1 because a very narrow window could leave nothing
    // between the icon and the buttons.
    return fm.boundingRect(QRect(0, 0, std::max(1, width), 1 << 20), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                           text)
        .size();
}

QPixmap stockIcon(QStyle::StandardPixmap which)
{
    return QApplication::style()->standardIcon(which).pixmap(32, 32);
}

QString errorText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

void installErrorHandler()
{
    SetProcessStackErrorHandler([](const QString &header, const QString &message) {
        // The queue passes the header first, while CreateHintE takes the message first, hence the
        // swapped order.
        CreateHintE(message, header);
    });
}

// The queue reports its failures as error alerts from the start of the program.
const bool kHandlerInstalled = (installErrorHandler(), true);

}  // namespace

namespace kw::detail {

// Index 0 is the button's first look; DesktopAlertDoPinButtonClick switches to the other image.
QPixmap alertPinImage(int index)
{
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(60, 60, 60), 1.2));
    if (index == 0) {  // a pin lying down
        p.setBrush(QColor(230, 230, 230));
        p.drawRect(QRectF(5.5, 4.5, 6, 5));
        p.drawLine(QPointF(2, 7), QPointF(5.5, 7));
        p.drawLine(QPointF(11.5, 3), QPointF(11.5, 11));
    } else {  // pressed in, seen from above
        p.setBrush(QColor(200, 40, 40));
        p.drawEllipse(QRectF(4.5, 2.5, 7, 7));
        p.drawLine(QPointF(8, 9.5), QPointF(8, 14));
    }
    return pm;
}

void setAlertAnimationSteps(int steps)
{
    // A negative count becomes 0, the value that Execute and StartEndAnimation test to skip the
    // fade.
    gAnimationSteps = std::max(0, steps);
}

int alertAnimationSteps()
{
    return gAnimationSteps;
}

}  // namespace kw::detail

void InstallAlertErrorHandler()
{
    installErrorHandler();
}

// ---------------------------------------------------------------- helper

TDesktopAlertHelper::TDesktopAlertHelper(QObject *AOwner)
    : QObject(nullptr)
{
    // The base class starts without a parent, and the parent is set after this check has passed. A
    // null owner fails the cast and throws too, so a constructed helper starts out as the child of
    // an alert and is deleted with it.
    if (!qobject_cast<TDesktopAlert *>(AOwner))
        throw std::runtime_error(
            QString(QStringLiteral("Owner для ") + QLatin1String(metaObject()->className())
                    + QStringLiteral(" может быть только TjvDesktopAlert"))
                .toStdString());
    setParent(AOwner);
}

TDesktopAlert *TDesktopAlertHelper::Alert() const
{
    return qobject_cast<TDesktopAlert *>(parent());
}

void TDesktopAlertHelper::DesktopAlertDoMessageClick()
{
    if (FCommandLine.isEmpty())
        return;
    // The command is queued instead of run inside the click. The callback receives the data object
    // and not the helper, so it can still run after this alert has faded out and been deleted.
    auto *data = new TCommandData;
    data->CommandLine = FCommandLine;
    AddToProcessStack(data, 0, &TDesktopAlertHelper::DesktopAlertDoCommandLine);
    if (auto *a = Alert())
        a->StartEndAnimation();
}

void TDesktopAlertHelper::DesktopAlertDoCommandLine(QObject *Sender)
{
    auto *data = qobject_cast<TCommandData *>(Sender);
    if (!data)
        return;
    // The line is copied before the data object is deleted; the callback owns that object and
    // frees it before running the command, so a throwing command does not leak it.
    const QString line = data->CommandLine;
    delete data;
    // A failing command ends as an error alert here, so no exception gets back into the queue that
    // called this.
    try {
        DoCommandLine(line, 0, true);
    } catch (const std::exception &e) {
        CreateHintE(errorText(e), kwText::AlertCommandError());
    } catch (...) {
        CreateHintE(QStringLiteral("Неизвестная ошибка"), kwText::AlertCommandError());
    }
}

void TDesktopAlertHelper::DesktopAlertCopy()
{
    if (auto *a = Alert())
        QApplication::clipboard()->setText(a->MessageText());
}

void TDesktopAlertHelper::DesktopalertDoMouseLeave()
{
    auto *a = Alert();
    // Once the mouse has left, the alert goes at once, whatever time it had left. A duration of 0
    // prevents this; pinned alerts have it.
    if (a && a->DisplayDuration() != 0)
        a->StartEndAnimation();
}

void TDesktopAlertHelper::DesktopAlertDoPinButtonClick()
{
    auto *a = Alert();
    if (!a)
        return;
    // Tag 1 marks a pinned alert. The stack leaves an alert with this tag where it is once the
    // user has also dragged it.
    a->SetTag(1);
    a->PinButton()->setIcon(QIcon(kw::detail::alertPinImage(1)));
    // Setting the duration does not touch a countdown already running, so the timer is stopped as
    // well. With duration 0 neither the timer nor the mouse leaving closes the alert, but its
    // close button still does.
    a->SetDisplayDuration(0);
    a->StopDisplayTimer();
}

void TDesktopAlertHelper::DesktopAlertCloseHints(QObject *Sender)
{
    // A call from the menu passes its action as Sender and is queued, so the alerts, and the menu
    // that belongs to one of them, are not closed while the menu's signal is still being handled.
    // Without a Sender they close right away.
    if (Sender) {
        AddToProcessStack(nullptr, 0, [](QObject *) {
            CloseHints();
        });
        return;
    }
    CloseHints();
}

// ---------------------------------------------------------------- alert window

TDesktopAlert::TDesktopAlert(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                          | Qt::WindowDoesNotAcceptFocus)
{
    // Together with the window flags above and the NoFocus policies this keeps the keyboard focus
    // where the user is typing when an alert pops up.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // close() also schedules the object's deletion, so a pointer to a shown alert must not be kept
    // past its closing; the stack holds QPointers for this reason.
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::NoFocus);
    resize(kAlertWidth, kAlertHeight);
    setMouseTracking(true);

    headerLabel_ = new QLabel(this);
    headerLabel_->setTextFormat(Qt::PlainText);
    QFont hf = headerLabel_->font();
    hf.setBold(true);
    headerLabel_->setFont(hf);
    // Mouse presses on the header go through to the alert itself, which makes the caption usable
    // for dragging.
    headerLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);

    iconLabel_ = new QLabel(this);
    iconLabel_->setFixedSize(32, 32);
    iconLabel_->hide();
    iconLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);

    // The text sits in a frameless scroll area that only scrolls when the text
    // is taller than the tallest alert.
    messageArea_ = new QScrollArea(this);
    messageArea_->setFrameShape(QFrame::NoFrame);
    messageArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    messageArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The scroll area does not size the label by itself; FitText sets the label's size and thereby
    // decides whether there is anything to scroll.
    messageArea_->setWidgetResizable(false);
    messageArea_->setAutoFillBackground(false);
    messageArea_->viewport()->setAutoFillBackground(false);
    {
        // The alert's own colours show through the text area.
        QPalette clear = messageArea_->palette();
        clear.setColor(QPalette::Base, Qt::transparent);
        clear.setColor(QPalette::Window, Qt::transparent);
        messageArea_->setPalette(clear);
        messageArea_->viewport()->setPalette(clear);
    }
    messageArea_->setFocusPolicy(Qt::NoFocus);
    messageLabel_ = new QLabel;
    messageLabel_->setTextFormat(Qt::PlainText);
    messageLabel_->setWordWrap(true);
    messageLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    messageLabel_->setAutoFillBackground(false);
    // The label lies inside the scroll area, so its clicks are picked up by eventFilter and not by
    // the alert's own mouse handlers.
    messageLabel_->installEventFilter(this);
    messageArea_->setWidget(messageLabel_);

    auto makeButton = [this](const QString &text) {
        auto *b = new QToolButton(this);
        b->setAutoRaise(true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setFixedSize(16, 16);
        if (!text.isEmpty())
            b->setText(text);
        return b;
    };
    pinButton_ = makeButton(QString());
    pinButton_->setIcon(QIcon(kw::detail::alertPinImage(0)));
    dropButton_ = makeButton(QStringLiteral("▾"));
    closeButton_ = makeButton(QStringLiteral("×"));

    menu_ = new QMenu(this);
    connect(dropButton_, &QToolButton::clicked, this, [this] {
        menu_->popup(dropButton_->mapToGlobal(QPoint(0, dropButton_->height())));
    });
    connect(closeButton_, &QToolButton::clicked, this, [this] { StartEndAnimation(); });

    // One shot per start: RestartDisplay arms it again when a new countdown is due.
    displayTimer_.setSingleShot(true);
    connect(&displayTimer_, &QTimer::timeout, this, [this] { StartEndAnimation(); });
    animationTimer_.setInterval(kAnimationStepMs);
    connect(&animationTimer_, &QTimer::timeout, this, [this] { animationStep(); });
    // Must come after the buttons, labels and scroll area are created, since the layout moves each
    // of them.
    layoutChildren();
}

TDesktopAlert::~TDesktopAlert()
{
    // Covers an alert deleted without being closed. After a normal close closeEvent has already
    // cleared the flag, and an alert that was never executed is not in a stack.
    if (inStack_)
        Stack()->Remove(this);
}

TmyDesktopAlertStack *TDesktopAlert::Stack() const
{
    // Without a stack of its own the alert uses the shared one.
    return stack_ ? stack_ : &AlertStack();
}

void TDesktopAlert::SetStack(TmyDesktopAlertStack *stack)
{
    if (inStack_)
        return;  // a shown alert stays where it is
    stack_ = stack;
}

QRect TDesktopAlert::MessageArea() const
{
    return messageArea_->geometry();
}

TDesktopAlertHelper *TDesktopAlert::Helper() const
{
    return findChild<TDesktopAlertHelper *>(QString(), Qt::FindDirectChildrenOnly);
}

QString TDesktopAlert::HeaderText() const { return headerLabel_->text(); }
void TDesktopAlert::SetHeaderText(const QString &text)
{
    // The number of header lines changes the caption height, and with it the place of the icon and
    // the text, so the layout is redone.
    headerLabel_->setText(text);
    layoutChildren();
}

int TDesktopAlert::CaptionHeight() const
{
    // A header of several lines makes the caption taller by the extra lines.
    const int lines = int(headerLabel_->text().count(u'\n')) + 1;
    // A header without line breaks gives 20. With three lines and a line spacing of 15 pixels it
    // is 20 + 2 * 15 = 50.
    return kCaptionHeight + (lines - 1) * headerLabel_->fontMetrics().lineSpacing();
}
QString TDesktopAlert::MessageText() const { return messageLabel_->text(); }
// Does not lay out anything: call FitHeight afterwards, as PrepareHint and RefreshHint do, or the
// label keeps the size of the old text.
void TDesktopAlert::SetMessageText(const QString &text) { messageLabel_->setText(text); }

void TDesktopAlert::SetIcon(const QPixmap &icon)
{
    iconLabel_->setPixmap(icon);
    iconLabel_->setVisible(!icon.isNull());
    layoutChildren();
}

// isHidden tells whether the label itself was hidden. isVisible would be false for every icon
// until the window is shown, and FitHeight runs before that.
bool TDesktopAlert::HasIcon() const { return !iconLabel_->isHidden(); }
QPixmap TDesktopAlert::Icon() const { return HasIcon() ? iconLabel_->pixmap() : QPixmap(); }

void TDesktopAlert::SetCaptionColors(TColor from, TColor to)
{
    captionFrom_ = from;
    captionTo_ = to;
    update();
}

void TDesktopAlert::SetWindowColors(TColor from, TColor to)
{
    windowFrom_ = from;
    windowTo_ = to;
    update();
}

void TDesktopAlert::SetFrameColor(TColor color)
{
    frame_ = color;
    update();
}

void TDesktopAlert::SetDisplayDuration(int ms)
{
    // Negative values become 0, which means no automatic closing. A running countdown is not
    // changed; RestartDisplay applies the new value.
    duration_ = std::max(0, ms);
}

void TDesktopAlert::layoutChildren()
{
    const int w = width();
    // The buttons are 16 pixels wide with gaps of 2. In a window 400 wide they stand at 380, 362
    // and 344.
    closeButton_->move(w - 20, 2);
    dropButton_->move(w - 38, 2);
    pinButton_->move(w - 56, 2);
    iconLabel_->move(6, CaptionHeight() + 4);
    FitText();
}

void TDesktopAlert::FitText()
{
    // The text spans from the icon's left edge (or the margin) to the drop-down
    // button, less 5 pixels; below the header unless the header gives way.
    const int left = HasIcon() ? iconLabel_->x() + iconLabel_->width() + 6 : 6;
    // In a window 400 wide the drop-down button is at 362, so the text ends at 357. It is 351 wide
    // without an icon and 313 with one, where it starts at 6 + 32 + 6 = 44.
    const int right = dropButton_->x() - 5;
    const QFontMetrics fm = messageLabel_->fontMetrics();
    const QString text = messageLabel_->text();
    const int width = std::max(1, right - left);
    QSize block = wrappedTextSize(fm, text, width);
    const int headerHeight = CaptionHeight() - 4;
    // An empty header gives its room to the text when the text needs it. At the usual height of 75
    // the test is 16 + 13 + block > 70, so a text block taller than 41 pixels starts at 4 instead
    // of 22. A header with text is kept.
    bool headerGone = headerLabel_->text().isEmpty() && headerHeight + 13 + block.height() > height() - 5;
    headerLabel_->setGeometry(6, 2, this->width() - 64, headerGone ? 0 : headerHeight);
    const int top = headerGone ? 4 : CaptionHeight() + 2;
    const int areaHeight = std::max(1, height() - top - 3);
    messageArea_->setGeometry(left, top, width, areaHeight);
    // Nothing is cut: a text taller than the window scrolls beside a scroll
    // bar (its lines break again beside it), and a word wider than a line
    // (a long file name) scrolls sideways.
    const int barWidth = messageArea_->verticalScrollBar()->sizeHint().width();
    const int barHeight = messageArea_->horizontalScrollBar()->sizeHint().height();
    int lineWidth = width;
    // The two scroll bars depend on each other: a sideways bar takes height from the text, which
    // may make it too tall, and an upright bar takes width, which may make a word too wide. Hence
    // the width is tested again after the lines have been broken for the narrower area.
    bool wide = block.width() > lineWidth;
    bool tall = block.height() > areaHeight - (wide ? barHeight : 0);
    if (tall) {
        lineWidth = std::max(1, width - barWidth);
        block = wrappedTextSize(fm, text, lineWidth);
        wide = block.width() > lineWidth;
    }
    textTall_ = tall;
    textWide_ = wide;
    messageArea_->setHorizontalScrollBarPolicy(wide ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    const int viewHeight = std::max(1, areaHeight - (wide ? barHeight : 0));
    // The label is at least as large as the visible area, so clicks beside a short text still
    // reach it. It grows beyond that area in the direction that has to scroll.
    messageLabel_->resize(std::max(lineWidth, block.width()),
                          tall ? std::max(viewHeight, block.height() + 2) : viewHeight);
}

int TDesktopAlert::MaxHeight() const
{
    // A sensible height: a third of the work area the alerts are placed in,
    // never below the usual one.
    const int third = GetMainFormWorkArea().height() / 3;
    // A work area 900 high allows 300 pixels; one 1200 high would give 400 and is held to 360.
    return std::max(kAlertHeight, std::min(third, 360));
}

void TDesktopAlert::FitHeight()
{
    // A hidden window gets its resize events only when shown: the buttons
    // and the text's area follow the width now.
    layoutChildren();
    const int left = HasIcon() ? iconLabel_->x() + iconLabel_->width() + 6 : 6;
    const int right = dropButton_->x() - 5;
    const int width = std::max(1, right - left);
    const QSize block = wrappedTextSize(messageLabel_->fontMetrics(), messageLabel_->text(), width);
    // A word wider than a line takes the height of the sideways scroll bar too.
    const int bar = block.width() > width ? messageArea_->horizontalScrollBar()->sizeHint().height() : 0;
    // An empty header counts as giving way here. Whenever the window has to grow beyond 75 for
    // such a text, FitText comes to the same result and starts the text at 4.
    const int top = headerLabel_->text().isEmpty() ? 4 : CaptionHeight() + 2;
    // The 3 is the gap below the text area that FitText leaves, and the 4 is spare room. With a
    // one-line header and a block of 100 pixels the height is 22 + 100 + 7 = 129, so the text area
    // gets 104 and nothing scrolls.
    const int wanted = std::clamp(top + block.height() + bar + 3 + 4, kAlertHeight, MaxHeight());
    if (wanted != height())
        resize(this->width(), wanted);
    // A hidden window gets its resize event only when shown: fit the text now.
    layoutChildren();
}

bool TDesktopAlert::TextScrolls() const
{
    return textTall_ || textWide_;
}

void TDesktopAlert::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutChildren();
}

void TDesktopAlert::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRect r = rect();
    auto gradient = [](const QRect &area, TColor from, TColor to) {
        QLinearGradient g(area.topLeft(), area.bottomLeft());
        g.setColorAt(0, TColorToQColor(from));
        g.setColorAt(1, TColorToQColor(to));
        return g;
    };
    const int captionHeight = CaptionHeight();
    const QRect caption(0, 0, r.width(), captionHeight);
    const QRect body(0, captionHeight, r.width(), r.height() - captionHeight);
    p.fillRect(body, gradient(body, windowFrom_, windowTo_));
    p.fillRect(caption, gradient(caption, captionFrom_, captionTo_));
    // clNone stands for no colour of its own; the frame then follows the palette.
    QColor frame = frame_ == clNone ? palette().color(QPalette::Dark) : TColorToQColor(frame_);
    p.setPen(frame);
    p.setBrush(Qt::NoBrush);
    // A one-pixel outline is drawn one pixel beyond the rectangle's width and height, so without
    // the -1 its right and bottom sides would fall outside the window.
    p.drawRect(r.adjusted(0, 0, -1, -1));
}

void TDesktopAlert::enterEvent(QEnterEvent *event)
{
    mouseInside_ = true;
    // The alert does not run out while it is being read. RestartDisplay looks at mouseInside_ for
    // the same reason.
    StopDisplayTimer();
    QWidget::enterEvent(event);
}

void TDesktopAlert::leaveEvent(QEvent *event)
{
    mouseInside_ = false;
    QWidget::leaveEvent(event);
    // Opening the drop-down menu can take the mouse out of the window; without this test the alert
    // would start to fade beneath its own menu.
    if (menu_->isVisible())
        return;
    if (auto *h = Helper())
        h->DesktopalertDoMouseLeave();
}

void TDesktopAlert::mousePressEvent(QMouseEvent *event)
{
    // Keeps the distance from the window's corner to the cursor. With the window at (1510, 10) and
    // a press at (1600, 20) it is (90, 10); moving the cursor to (1500, 120) then puts the window
    // at (1410, 110).
    if (event->button() == Qt::LeftButton)
        dragStart_ = event->globalPosition().toPoint() - pos();
    else if (event->button() == Qt::RightButton)
        menu_->popup(event->globalPosition().toPoint());
    QWidget::mousePressEvent(event);
}

void TDesktopAlert::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() & Qt::LeftButton) {
        move(event->globalPosition().toPoint() - dragStart_);
        // Counts for the stack only together with the pin: a dragged alert that is not pinned goes
        // back to its place at the next UpdatePositions.
        movedByUser_ = true;
    }
    QWidget::mouseMoveEvent(event);
}

bool TDesktopAlert::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == messageLabel_ && event->type() == QEvent::MouseButtonRelease) {
        auto *me = static_cast<QMouseEvent *>(event);
        // The click counts on release and only while a command is attached. Otherwise the event
        // goes on to the default handling.
        if (me->button() == Qt::LeftButton && clickable_) {
            Q_EMIT MessageClicked();
            return true;
        }
    }
    if (watched == messageLabel_ && event->type() == QEvent::MouseButtonPress) {
        auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() == Qt::RightButton) {
            menu_->popup(me->globalPosition().toPoint());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TDesktopAlert::closeEvent(QCloseEvent *event)
{
    closing_ = true;
    displayTimer_.stop();
    animationTimer_.stop();
    if (inStack_) {
        // Cleared before Remove so that the destructor, which runs later, does not remove the
        // alert again and restart the stack's pause.
        inStack_ = false;
        Stack()->Remove(this);
    }
    QWidget::closeEvent(event);
    Q_EMIT Closed();
}

void TDesktopAlert::Execute()
{
    TmyDesktopAlertStack *stack = Stack();
    // Add ignores an alert that is already listed, so executing one twice does not give it two
    // places.
    stack->Add(this);
    inStack_ = true;
    ending_ = false;
    animationStep_ = 0;
    if (kw::detail::alertAnimationSteps() > 0) {
        setWindowOpacity(0.0);
        // The alert is placed while still hidden, so it does not flash up elsewhere.
        // UpdatePositions cannot do this: it skips hidden alerts and does nothing during the pause
        // after a removal.
        stack->PlaceNew(this);
        show();
        stack->UpdatePositions();
        animationTimer_.start();
    } else {
        setWindowOpacity(kMaxOpacity);
        stack->PlaceNew(this);
        show();
        // Runs after show, because only visible alerts are arranged, and before RestartDisplay,
        // because an alert below the work area has its duration set to 0 here and must not start
        // counting.
        stack->UpdatePositions();
        RestartDisplay();
    }
}

void TDesktopAlert::RestartDisplay()
{
    displayTimer_.stop();
    if (ending_) {  // shown again while fading out: come back
        ending_ = false;
        animationTimer_.stop();
        setWindowOpacity(kMaxOpacity);
    }
    // Duration 0 starts no timer, and neither does an alert under the mouse; the latter is closed
    // when the mouse leaves it.
    if (duration_ > 0 && !mouseInside_)
        displayTimer_.start(duration_);
}

void TDesktopAlert::StopDisplayTimer()
{
    displayTimer_.stop();
}

void TDesktopAlert::StartEndAnimation()
{
    // Several causes may ask for the end, such as the timer and the mouse leaving; the first one
    // starts the fade and later ones must not restart it.
    if (ending_ || closing_)
        return;
    ending_ = true;
    displayTimer_.stop();
    if (kw::detail::alertAnimationSteps() == 0) {
        CloseNow();
        return;
    }
    animationStep_ = 0;
    // Also restarts the timer if the alert was still fading in; from now on animationStep sees
    // ending_ and fades out.
    animationTimer_.start();
}

void TDesktopAlert::CloseNow()
{
    // close() runs closeEvent, which sets closing_, so a further request during or after closing
    // does nothing.
    if (closing_)
        return;
    closeRequested_ = true;
    close();
}

void TDesktopAlert::animationStep()
{
    // The step count can be set to 0 while a fade is running. Using at least 1 avoids a division
    // by zero, and the fade then finishes at its next step.
    const int steps = std::max(1, kw::detail::alertAnimationSteps());
    ++animationStep_;
    const double share = std::min(1.0, double(animationStep_) / steps);
    if (!ending_) {
        // At step 15 of 30 the share is 0.5 and the opacity about 0.47.
        setWindowOpacity(kMaxOpacity * share);
        if (animationStep_ >= steps) {
            animationTimer_.stop();
            // The countdown starts when the alert is fully visible, so the fade-in does not
            // shorten the display time.
            RestartDisplay();
        }
    } else {
        setWindowOpacity(kMaxOpacity * (1.0 - share));
        if (animationStep_ >= steps) {
            animationTimer_.stop();
            CloseNow();
        }
    }
}

// ---------------------------------------------------------------- stack

TmyDesktopAlertStack::TmyDesktopAlertStack()
{
    // The pause after a removal. Each further removal starts it anew, so alerts that close shortly
    // after one another cause a single rearrangement.
    FTimer.setInterval(310);
    FTimer.setSingleShot(true);
    connect(&FTimer, &QTimer::timeout, this, [this] {
        FRemove = false;
        UpdatePositions();
        FTimer.stop();
    });
}

TmyDesktopAlertStack::~TmyDesktopAlertStack()
{
    // Alerts still open would call back into a stack that is gone.
    for (const auto &p : items_)
        if (p)
            p->inStack_ = false;
}

void TmyDesktopAlertStack::Add(TDesktopAlert *alert)
{
    for (const auto &p : items_)
        if (p == alert)
            return;
    items_.append(alert);
}

void TmyDesktopAlertStack::Remove(TDesktopAlert *alert)
{
    // Blocks UpdatePositions until the timer has fired, so the remaining alerts keep still for a
    // moment instead of jumping at each removal.
    FRemove = true;
    for (qsizetype i = 0; i < items_.size(); ++i) {
        // Entries whose alert has been deleted are dropped along the way, so Remove(nullptr)
        // serves to clear out just those. Stepping i back keeps the entry that moved into the gap
        // from being skipped.
        if (items_[i] == alert || items_[i].isNull()) {
            items_.removeAt(i);
            --i;
        }
    }
    FTimer.stop();
    FTimer.start();
}

void TmyDesktopAlertStack::PlaceNew(TDesktopAlert *alert)
{
    const QRect wa = GetMainFormWorkArea();
    int top = wa.top() + kMargin;
    // Alerts start below the wait windows at the top edge, so they do not cover them.
    for (QWidget *w : TopLevelEdgeWaitForms())
        top = std::max(top, w->y() + w->height());
    for (const auto &p : items_)
        if (p && p != alert && p->isVisible() && !(p->Tag() == 1 && p->MovedByUser()))
            top = std::max(top, p->y() + p->height());
    // The new alert goes below the lowest one on display. In a work area 1920 wide starting at 0
    // its left edge is 1920 - 400 - 10 = 1510.
    alert->move(wa.x() + wa.width() - alert->width() - kMargin, top);
}

void TmyDesktopAlertStack::UpdatePositions()
{
    // Deleted alerts are dropped first; the loop below uses the pointers without testing them.
    items_.removeIf([](const QPointer<TDesktopAlert> &p) { return p.isNull(); });
    if (FRemove || items_.isEmpty())
        return;
    const QRect wa = GetMainFormWorkArea();
    int top = wa.top() + kMargin;
    for (QWidget *w : TopLevelEdgeWaitForms())
        top = std::max(top, w->y() + w->height());
    for (const auto &p : items_) {
        TDesktopAlert *a = p.data();
        if (!a->isVisible())
            continue;
        // An alert that was pinned and dragged, or is fading out, is neither moved nor given room,
        // so the next one takes its place in the column.
        if ((a->Tag() == 1 && a->MovedByUser()) || a->ending_)
            continue;
        a->move(wa.x() + wa.width() - a->width() - kMargin, top);
        // An alert pushed below the work area cannot be read, so its duration is put aside in Data
        // and its countdown stopped. With a work area from 0 to 1040, no wait windows and alerts
        // 75 high, the 15th has its top at 10 + 14 * 75 = 1060 and waits.
        if (top > wa.y() + wa.height()) {
            if (a->DisplayDuration() > 0) {
                a->SetData(a->DisplayDuration());
                a->SetDisplayDuration(0);
                a->StopDisplayTimer();
            }
        } else if (a->Data() > 0) {
            // The alert has moved up into the work area: it gets its duration back and counts from
            // the beginning.
            a->SetDisplayDuration(a->Data());
            a->SetData(0);
            a->RestartDisplay();
        }
        top += a->height();
    }
}

TmyDesktopAlertStack &AlertStack()
{
    // Created on first use. The initialiser runs once, so the closing routine is registered once
    // too.
    static TmyDesktopAlertStack *stack = [] {
        // Open alerts are closed when the application ends; errors there are ignored.
        qAddPostRoutine([] {
            try {
                CloseHints();
            } catch (...) {
            }
        });
        // The stack is never deleted, so an alert destroyed late in the shutdown can still remove
        // itself from it.
        return new TmyDesktopAlertStack;
    }();
    return *stack;
}

// ---------------------------------------------------------------- functions

TDesktopAlert *PrepareHint(const QString &Msg, const QString &Header, int Sec, TMsgDlgType HintType,
                           const QString &CommandLine)
{
    // The returned alert is hidden and not in a stack. The caller either executes it, after which
    // it deletes itself on closing, or deletes it, as RefreshHint does.
    auto *alert = new TDesktopAlert;
    auto *helper = new TDesktopAlertHelper(alert);
    helper->SetCommandLine(CommandLine);
    if (!CommandLine.isEmpty()) {
        alert->SetClickable(true);
        QObject::connect(alert, &TDesktopAlert::MessageClicked, helper,
                         &TDesktopAlertHelper::DesktopAlertDoMessageClick);
    }
    QString header = Header;
    int sec = Sec;
    QPixmap icon;
    switch (HintType) {
    case mtWarning:
        alert->SetCaptionColors(0xC7F1F4, 0x3DCAD2);
        alert->SetWindowColors(0xC7F1F4, 0x3DCAD2);
        icon = stockIcon(QStyle::SP_MessageBoxWarning);
        if (header.isEmpty())
            header = kwText::Warning();
        // A Sec of -1 asks for the kind's own time: one minute for a warning and ten minutes for
        // an error. The other kinds leave it negative and get DefaultAlertDisplayMs below.
        if (sec == -1)
            sec = 60;
        break;
    case mtError:
        alert->SetCaptionColors(0xD5D5FD, 0x8989E2);
        alert->SetWindowColors(0xD5D5FD, 0x8989E2);
        alert->SetFrameColor(0x0000FF);
        icon = stockIcon(QStyle::SP_MessageBoxCritical);
        if (header.isEmpty())
            header = kwText::Error();
        if (sec == -1)
            sec = 600;
        break;
    case mtInformation:
        alert->SetCaptionColors(kInfoFrom, kInfoTo);
        alert->SetWindowColors(kInfoFrom, kInfoTo);
        icon = stockIcon(QStyle::SP_MessageBoxInformation);
        break;
    case mtConfirmation:
        alert->SetCaptionColors(clBtnHighlight, clBtnFace);
        alert->SetWindowColors(clBtnHighlight, clBtnFace);
        icon = stockIcon(QStyle::SP_MessageBoxQuestion);
        break;
    default:
        alert->SetCaptionColors(clBtnHighlight, clBtnFace);
        alert->SetWindowColors(clBtnHighlight, clBtnFace);
        break;
    }
    // The simple look has no icon, which also widens the text from 313 to 351 pixels, and one flat
    // colour each for caption and window, taken from the ends of the gradients set above.
    if (SimpleAlerts) {
        icon = QPixmap();
        switch (HintType) {
        case mtWarning:
        case mtError:
            alert->SetCaptionColors(alert->CaptionTo(), alert->CaptionTo());
            alert->SetWindowColors(alert->WindowFrom(), alert->WindowFrom());
            break;
        case mtInformation:
            alert->SetCaptionColors(alert->CaptionFrom(), alert->CaptionFrom());
            alert->SetWindowColors(alert->WindowFrom(), alert->WindowFrom());
            break;
        default:
            alert->SetCaptionColors(clBtnFace, clBtnFace);
            alert->SetWindowColors(clBtnHighlight, clBtnHighlight);
            break;
        }
    }
    alert->SetHeaderText(header);
    alert->SetIcon(icon);
    alert->SetMessageText(Msg);
    alert->resize(kAlertWidth, kAlertHeight);
    // Has to follow the header, icon and message, since each of them affects the height.
    alert->FitHeight();
    alert->setToolTip(Msg + QStringLiteral("\r\n")
                      + QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz")));
    // A Sec of 0 gives duration 0, so the alert stays until something closes it.
    alert->SetDisplayDuration(sec >= 0 ? sec * 1000 : DefaultAlertDisplayMs);

    QObject::connect(alert->PinButton(), &QToolButton::clicked, helper,
                     &TDesktopAlertHelper::DesktopAlertDoPinButtonClick);
    QMenu *menu = alert->PopupMenu();
    QAction *copy = menu->addAction(kwText::AlertCopy());
    QObject::connect(copy, &QAction::triggered, helper, &TDesktopAlertHelper::DesktopAlertCopy);
    QAction *close = menu->addAction(kwText::AlertClose());
    QObject::connect(close, &QAction::triggered, helper, &TDesktopAlertHelper::DesktopalertDoMouseLeave);
    QAction *closeAll = menu->addAction(kwText::AlertCloseAll());
    // The action is passed as Sender, which makes DesktopAlertCloseHints queue the closing instead
    // of doing it inside the menu's signal.
    QObject::connect(closeAll, &QAction::triggered, helper,
                     [helper, closeAll] { helper->DesktopAlertCloseHints(closeAll); });
    return alert;
}

TDesktopAlert *CreateHint(const QString &Msg, const QString &Header, int Sec, TMsgDlgType HintType,
                          const QString &CommandLine)
{
    TDesktopAlert *a = PrepareHint(Msg, Header, Sec, HintType, CommandLine);
    a->Execute();
    return a;
}

TDesktopAlert *RefreshHint(const QString &Msg, const QString &Header, int Sec, TMsgDlgType HintType,
                           const QString &CommandLine)
{
    TmyDesktopAlertStack &stack = AlertStack();
    TDesktopAlert *a = nullptr;
    // Takes the first alert in the stack that is not closing. One that is fading out qualifies,
    // because RestartDisplay below brings it back.
    for (int i = 0; i < stack.Count() && !a; ++i)
        if (stack.Item(i) && !stack.Item(i)->Closing())
            a = stack.Item(i);
    if (!a)
        return CreateHint(Msg, Header, Sec, HintType, CommandLine);
    // The refreshed alert takes the new kind's look and the new command line,
    // so a click never runs the command of the text it replaced.
    TDesktopAlert *look = PrepareHint(Msg, Header, Sec, HintType, CommandLine);
    a->SetCaptionColors(look->CaptionFrom(), look->CaptionTo());
    a->SetWindowColors(look->WindowFrom(), look->WindowTo());
    // Only errors set a frame colour, so copying it also clears a red-kind frame when an error
    // alert is reused for another kind.
    a->SetFrameColor(look->FrameColor());
    a->SetIcon(look->Icon());
    // This alert was never executed, so it is in no stack and can be deleted directly.
    delete look;
    if (auto *h = a->Helper()) {
        h->SetCommandLine(CommandLine);
        // The old connection goes first; otherwise each refresh with a command would add one more
        // and a single click would run the command several times.
        QObject::disconnect(a, &TDesktopAlert::MessageClicked, h, nullptr);
        a->SetClickable(!CommandLine.isEmpty());
        if (!CommandLine.isEmpty())
            QObject::connect(a, &TDesktopAlert::MessageClicked, h,
                             &TDesktopAlertHelper::DesktopAlertDoMessageClick);
    }
    a->SetDisplayDuration(Sec >= 0 ? Sec * 1000 : DefaultAlertDisplayMs);
    a->SetHeaderText(Header);
    a->SetMessageText(Msg);
    // The alerts below need to move only if the new text changed the height.
    const int before = a->height();
    a->FitHeight();
    if (a->height() != before)
        stack.UpdatePositions();
    a->RestartDisplay();
    return a;
}

TDesktopAlert *FindHint(const QString &Msg, const QString &Header)
{
    TmyDesktopAlertStack &stack = AlertStack();
    for (int i = 0; i < stack.Count(); ++i) {
        TDesktopAlert *a = stack.Item(i);
        // Both texts must match exactly. PrepareHint replaces an empty header of a warning or
        // error by the standard one, so such an alert is found under the header it shows, not
        // under an empty one.
        if (a && !a->Closing() && a->MessageText() == Msg && a->HeaderText() == Header)
            return a;
    }
    return nullptr;
}

TDesktopAlert *PrepareHintW(const QString &Msg, const QString &Header, int Sec, const QString &CommandLine)
{
    return PrepareHint(Msg, Header, Sec, mtWarning, CommandLine);
}
TDesktopAlert *PrepareHintE(const QString &Msg, const QString &Header, int Sec, const QString &CommandLine)
{
    return PrepareHint(Msg, Header, Sec, mtError, CommandLine);
}
TDesktopAlert *PrepareHintI(const QString &Msg, const QString &Header, int Sec, const QString &CommandLine)
{
    return PrepareHint(Msg, Header, Sec, mtInformation, CommandLine);
}
TDesktopAlert *PrepareHintC(const QString &Msg, const QString &Header, int Sec, const QString &CommandLine)
{
    return PrepareHint(Msg, Header, Sec, mtConfirmation, CommandLine);
}
TDesktopAlert *CreateHintW(const QString &Msg, const QString &Header, int Sec, const QString &CommandLine)
{
    return CreateHint(Msg, Header, Sec, mtWarning, CommandLine);
}
TDesktopAlert *CreateHintE(const QString &Msg, const QString &Header, int Sec, const QString &CommandLine)
{
    return CreateHint(Msg, Header, Sec, mtError, CommandLine);
}
TDesktopAlert *CreateHintI(const QString &Msg, const QString &Header, int Sec, const QString &CommandLine)
{
    return CreateHint(Msg, Header, Sec, mtInformation, CommandLine);
}
TDesktopAlert *CreateHintC(const QString &Msg, const QString &Header, int Sec, const QString &CommandLine)
{
    return CreateHint(Msg, Header, Sec, mtConfirmation, CommandLine);
}

void CloseHints()
{
    TmyDesktopAlertStack &stack = AlertStack();
    // Bounds the loop in case an alert does not leave the stack when closed: with 3 alerts there
    // are at most 16 passes.
    int guard = stack.Count() * 2 + 10;
    while (stack.Count() > 0 && guard-- > 0) {
        // Starts with the newest alert. CloseNow skips the fade, and closeEvent takes the alert
        // out of the stack, which shortens the list for the next pass.
        TDesktopAlert *a = stack.Item(stack.Count() - 1);
        if (!a) {
            stack.Remove(nullptr);
            continue;
        }
        // An exception from one alert does not keep the others from being tried, within the limit
        // of the guard.
        try {
            a->CloseNow();
        } catch (...) {
        }
    }
}

int GetHintsCount()
{
    // Alerts that are fading out still count, since they leave the stack only in closeEvent.
    return AlertStack().Count();
}
