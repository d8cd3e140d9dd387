#include "core/kwWaitunitF4.h"

#include "core/kwCursorUnit.h"
#include "core/kwGraphics.h"
#include "core/kwLocalization.h"
#include "platform/widgets/Application.h"
#include "platform/widgets/TColor.h"

#include <QContextMenuEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr int kMargin = 10;
quint64 gShowCounter = 0;

bool positionsMatch(tWaitPosition a, tWaitPosition b)
{
    auto norm = [](tWaitPosition p) { return p == wpDefault ? wpEdge : p; };
    return norm(a) == norm(b);
}

QString hexColor(TColor c)
{
    return TColorToQColor(c).name();
}

}  // namespace

TWaitForm4::TWaitForm4(TMyWait *wait, QWidget *parent)
    : TWaitForm(wait, parent)
{
    setWindowTitle(kwText::OneMoment());
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(8);
    setFont(f);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, TColorToQColor(clWindow));
    setPalette(pal);
    resize(400, 75);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *panelMain = new QFrame(this);
    panelMain->setObjectName(QStringLiteral("PanelMain"));
    panelMain->setFrameShape(QFrame::Panel);
    panelMain->setFrameShadow(QFrame::Sunken);
    panelMain->setLineWidth(1);
    outer->addWidget(panelMain);
    auto *mainLayout = new QVBoxLayout(panelMain);
    mainLayout->setContentsMargins(1, 1, 1, 1);
    mainLayout->setSpacing(0);

    auto *panel = new QWidget(panelMain);
    panel->setObjectName(QStringLiteral("Panel"));
    auto *panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(4, 2, 4, 2);
    LabText = new QLabel(kwText::OneMoment(), panel);
    LabText->setObjectName(QStringLiteral("LabText"));
    LabText->setTextFormat(Qt::PlainText);
    LabText->setAlignment(Qt::AlignCenter);
    LabText->setWordWrap(true);
    panelLayout->addWidget(LabText);
    mainLayout->addWidget(panel, 1);

    BtnStop = new QToolButton(panel);
    BtnStop->setObjectName(QStringLiteral("BtnStop"));
    BtnStop->setText(QStringLiteral("х"));
    QFont bf = BtnStop->font();
    bf.setBold(true);
    BtnStop->setFont(bf);
    BtnStop->setAutoRaise(true);
    BtnStop->setFixedSize(17, 17);
    BtnStop->setToolTip(kwText::StopProcessHint());
    BtnStop->setFocusPolicy(Qt::NoFocus);
    BtnStop->hide();

    LabTimer = new QLabel(panel);
    LabTimer->setObjectName(QStringLiteral("LabTimer"));
    QFont tf(QStringLiteral("Arial"));
    tf.setPointSize(7);
    LabTimer->setFont(tf);
    LabTimer->setStyleSheet(QStringLiteral("color: %1").arg(hexColor(clBtnShadow)));
    LabTimer->move(2, 1);
    LabTimer->resize(60, 12);
    LabTimer->hide();

    PanelBottom = new QFrame(panelMain);
    PanelBottom->setObjectName(QStringLiteral("PanelBottom"));
    auto *bottomLayout = new QHBoxLayout(PanelBottom);
    bottomLayout->setContentsMargins(4, 0, 4, 1);
    LabAdvancedText = new QLabel(PanelBottom);
    LabAdvancedText->setObjectName(QStringLiteral("LabAdvancedText"));
    LabAdvancedText->setTextFormat(Qt::PlainText);
    LabAdvancedText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    LabAdvancedText->setStyleSheet(QStringLiteral("color: %1").arg(hexColor(clGrayText)));
    LabAdvancedText->hide();
    bottomLayout->addWidget(LabAdvancedText);
    PanelBottom->hide();
    mainLayout->addWidget(PanelBottom);

    ProgressBarPanel = new QFrame(panelMain);
    ProgressBarPanel->setObjectName(QStringLiteral("ProgressBarPanel"));
    ProgressBarPanel->setFixedHeight(15);
    ProgressBarPanel->setFrameShape(QFrame::Panel);
    ProgressBarPanel->setFrameShadow(QFrame::Sunken);
    auto *pl = new QVBoxLayout(ProgressBarPanel);
    pl->setContentsMargins(2, 2, 2, 2);
    ProgressBar = new QProgressBar(ProgressBarPanel);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setTextVisible(false);
    ProgressBar->setStyleSheet(QStringLiteral("QProgressBar { border: none; background: %1; }"
                                              "QProgressBar::chunk { background: qlineargradient(x1:0, y1:0, "
                                              "x2:1, y2:0, stop:0 %1, stop:1 %2); }")
                                   .arg(hexColor(clWindow), hexColor(clHighlight)));
    pl->addWidget(ProgressBar);
    ProgressBarPanel->hide();
    mainLayout->addWidget(ProgressBarPanel);

    PopupMenu1 = new QMenu(this);
    NStop = PopupMenu1->addAction(kwText::Stop());
    NStop->setEnabled(false);

    auto stop = [this] {
        if (wait_)
            wait_->SetStopped(true);
    };
    connect(BtnStop, &QToolButton::clicked, this, stop);
    connect(NStop, &QAction::triggered, this, stop);

    TimerShowTime.setInterval(1000);
    connect(&TimerShowTime, &QTimer::timeout, this, [this] { UpdateElapsedTimeLabel(); });
    TimerShowTime.start();
    pendingRefresh_.setSingleShot(true);
    connect(&pendingRefresh_, &QTimer::timeout, this, [this] { RefreshNow(); });
    setFixedSize(400, 75);
}

TWaitForm4::~TWaitForm4() = default;

void TWaitForm4::ShowProgress()
{
    if (ProgressBarPanel->isHidden()) {
        ProgressBarPanel->show();
        update();
    }
}

void TWaitForm4::HideProgress()
{
    if (!ProgressBarPanel->isHidden()) {
        ProgressBarPanel->hide();
        update();
    }
}

QWidget *TWaitForm4::GetProgressControl() const
{
    return ProgressBar;
}

void TWaitForm4::RefreshData()
{
    const int throttle = kw::detail::waitThrottleMs();
    if (throttle > 0 && lastRefresh_.isValid() && lastRefresh_.elapsed() < throttle) {
        if (!pendingRefresh_.isActive())
            pendingRefresh_.start(int(throttle - lastRefresh_.elapsed()));
        return;
    }
    RefreshNow();
}

void TWaitForm4::RefreshNow()
{
    if (INRefresh != 0 || !wait_)
        return;
    ++INRefresh;
    pendingRefresh_.stop();
    lastRefresh_.start();
    TMyWait *w = wait_;

    // 1. The hourglass while a wait that cannot stop is shown.
    if (!WaitC && isVisible() && !w->CanStop() && FShowWaitCursor)
        WaitC = std::make_unique<TWaitCursor>(nullptr);
    else if (WaitC && (!isVisible() || w->CanStop() || !FShowWaitCursor))
        WaitC.reset();

    // 2. Stop controls.
    if (BtnStop->isVisibleTo(this) != w->CanStop()) {
        BtnStop->setVisible(w->CanStop());
        NStop->setEnabled(w->CanStop());
    }
    BtnStop->move(BtnStop->parentWidget()->width() - BtnStop->width() - 1, 1);
    BtnStop->raise();

    // 3. Placement.
    place();

    // 4. Second line.
    QString adv = w->AdvancedText();
    if (w->Stopped())
        adv = (w->StoppingCNT() >= 2 ? QStringLiteral("Немедленная о") : QStringLiteral("О"))
              + QStringLiteral("становка ... ") + adv;
    if (LabAdvancedText->text() != adv)
        LabAdvancedText->setText(adv);
    if (LabAdvancedText->isVisibleTo(this) == adv.isEmpty())
        LabAdvancedText->setVisible(!adv.isEmpty());

    // 5. Timer label and the bottom panel.
    if (LabTimer->isVisibleTo(this) != w->TimerActive()) {
        LabTimer->setVisible(w->TimerActive());
        LabTimer->raise();
    }
    PanelBottom->setVisible(!adv.isEmpty());

    // 6. Text.
    if (LabText->text() != w->Text())
        LabText->setText(w->Text());

    // 7. Progress bar.
    const int minimum = w->ProgressBarMin();
    const int maximum = std::max(w->ProgressBarMax(), minimum);
    if (ProgressBar->minimum() != minimum || ProgressBar->maximum() != maximum)
        ProgressBar->setRange(minimum, maximum);
    const int pos = std::clamp(w->ProgressBarPos(), minimum, maximum);
    if (ProgressBar->value() != pos)
        ProgressBar->setValue(pos);
    if (w->VisibleProgress())
        ShowProgress();
    else
        HideProgress();

    // 8. Elapsed time.
    UpdateElapsedTimeLabel();
    --INRefresh;
}

void TWaitForm4::place()
{
    const tWaitPosition mine = WaitPosition();
    const bool edge = mine != wpCenter;
    int left = 0, top = 0;
    if (QWidget *p = parentWidget()) {
        const QRect cr = p->contentsRect();
        if (edge) {
            left = cr.width() - width() - kMargin;
            top = kMargin;
        } else {
            left = (cr.width() - width()) / 2;
            top = (cr.height() - height()) / 2;
        }
        for (QObject *o : p->children()) {
            if (o == this)
                break;
            auto *other = qobject_cast<TWaitForm4 *>(o);
            if (other && other->isVisibleTo(p) && positionsMatch(other->WaitPosition(), mine))
                top = std::max(top, other->y() + other->height());
        }
    } else {
        const QRect wa = GetMainFormWorkArea();
        if (edge) {
            left = wa.x() + wa.width() - width() - kMargin;
            top = wa.y() + kMargin;
        } else {
            left = wa.x() + (wa.width() - width()) / 2;
            top = wa.y() + (wa.height() - height()) / 2;
        }
        QScreen *myScreen = QGuiApplication::screenAt(wa.center());
        for (TMyWait *ow : WaitList()) {
            auto *other = qobject_cast<TWaitForm4 *>(ow->Form());
            if (!other || other == this || !other->isVisible() || other->parentWidget())
                continue;
            if (!positionsMatch(other->WaitPosition(), mine))
                continue;
            if (kw::widgets::screenOfWidget(other) != myScreen)
                continue;
            if (isVisible() && other->ShowOrder() > ShowOrder())
                continue;
            top = std::max(top, other->y() + other->height());
        }
    }
    if (pos() != QPoint(left, top))
        move(left, top);
}

void TWaitForm4::UpdateElapsedTimeLabel()
{
    if (!LabTimer->isVisibleTo(this))
        return;
    const qint64 ms = FShowTime.isValid() ? FShowTime.msecsTo(QDateTime::currentDateTime()) : 0;
    const QString text = kw::detail::elapsedTimeText(ms);
    if (LabTimer->text() != text)
        LabTimer->setText(text);
}

void TWaitForm4::showEvent(QShowEvent *event)
{
    TWaitForm::showEvent(event);
    FShowTime = QDateTime::currentDateTime();
    showOrder_ = ++gShowCounter;
    RefreshNow();
}

void TWaitForm4::hideEvent(QHideEvent *event)
{
    WaitC.reset();
    TWaitForm::hideEvent(event);
}

void TWaitForm4::keyReleaseEvent(QKeyEvent *event)
{
    TMyWait *w = wait_;
    if (w && w->CanStop() && w->StopKey() != 0 && kw::detail::virtualKeyOf(event->key()) == w->StopKey()) {
        TShiftState state = 0;
        const auto mods = event->modifiers();
        if (mods & Qt::ShiftModifier)
            state |= ssShift;
        if (mods & Qt::AltModifier)
            state |= ssAlt;
        if (mods & Qt::ControlModifier)
            state |= ssCtrl;
        if (w->StopKeyShiftState() == 0 || w->StopKeyShiftState() == state)
            w->SetStopped(true);
    }
    TWaitForm::keyReleaseEvent(event);
}

void TWaitForm4::contextMenuEvent(QContextMenuEvent *event)
{
    PopupMenu1->popup(event->globalPos());
}
