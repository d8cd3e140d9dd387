#include "core/kwWaitUnit1.h"

#include "core/kwControls.h"
#include "core/kwLocalization.h"
#include "core/kwShowHintUnit.h"
#include "core/kwWaitunitF4.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QMetaObject>

namespace {

QList<TMyWait *> &waits()
{
    static QList<TMyWait *> list;
    return list;
}

int gThrottleMs = 40;

std::function<quint32()> &tickSource()
{
    static std::function<quint32()> f;
    return f;
}

quint32 currentTick()
{
    if (tickSource())
        return tickSource()();
    static QElapsedTimer t;
    if (!t.isValid())
        t.start();
    return quint32(t.elapsed() + 1);
}

}  // namespace

namespace kw::detail {

QString elapsedTimeText(qint64 ms)
{
    const qint64 total = ms / 1000;
    const qint64 h = total / 3600, m = (total / 60) % 60, s = total % 60;
    QString text = QString::number(s);
    if (m != 0 || h != 0)
        text = QString::number(m) + QLatin1Char(':') + QStringLiteral("%1").arg(s, 2, 10, QLatin1Char('0'));
    if (h != 0)
        text = QString::number(h) + QLatin1Char(':') + QStringLiteral("%1").arg(m, 2, 10, QLatin1Char('0'))
               + QLatin1Char(':') + QStringLiteral("%1").arg(s, 2, 10, QLatin1Char('0'));
    return text == QLatin1String("0") ? QString() : text;
}

void setWaitThrottleMs(int ms)
{
    gThrottleMs = std::max(0, ms);
}

int waitThrottleMs()
{
    return gThrottleMs;
}

quint16 virtualKeyOf(int qtKey)
{
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z)
        return quint16(0x41 + (qtKey - Qt::Key_A));
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
        return quint16(0x30 + (qtKey - Qt::Key_0));
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24)
        return quint16(0x70 + (qtKey - Qt::Key_F1));
    switch (qtKey) {
    case Qt::Key_Escape: return 0x1B;
    case Qt::Key_Pause: return 0x13;
    case Qt::Key_Cancel: return 0x03;
    case Qt::Key_Space: return 0x20;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 0x0D;
    case Qt::Key_Backspace: return 0x08;
    case Qt::Key_Tab: return 0x09;
    case Qt::Key_Delete: return 0x2E;
    case Qt::Key_Insert: return 0x2D;
    case Qt::Key_Home: return 0x24;
    case Qt::Key_End: return 0x23;
    case Qt::Key_PageUp: return 0x21;
    case Qt::Key_PageDown: return 0x22;
    case Qt::Key_Left: return 0x25;
    case Qt::Key_Up: return 0x26;
    case Qt::Key_Right: return 0x27;
    case Qt::Key_Down: return 0x28;
    default: return 0;
    }
}

}  // namespace kw::detail

// ---------------------------------------------------------------- TWaitForm

TWaitForm::TWaitForm(TMyWait *wait, QWidget *parent)
    : QWidget(parent, parent ? Qt::Widget
                             : Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      wait_(wait)
{
}

TWaitForm::~TWaitForm() = default;

tWaitPosition TWaitForm::WaitPosition() const
{
    return wait_ ? wait_->WaitPosition() : wpDefault;
}

// ---------------------------------------------------------------- TMyWait

TMyWait::TMyWait(const QString &MSG, QObject *aOwner, QWidget *AParent, bool pCanStop,
                 bool pDisableControlsOnParent, tWaitPosition WaitPos, bool pWaitCursor, bool pTimerActive,
                 bool pActivateForm, bool pShowNow)
    : QObject(aOwner ? aOwner : QCoreApplication::instance())
{
    FWaitPosition = WaitPos;
    FDisableControlsOnParent = pDisableControlsOnParent;
    FCanStop = pCanStop;
    FText = MSG.isEmpty() ? kwText::WorkInProgress() : MSG;
    FTimerActive = pTimerActive;
    channel_ = std::make_shared<TWaitChannelState>();
    channel_->wait = this;
    auto *form = new TWaitForm4(this, AParent);
    WF = form;
    form->SetShowWaitCursor(pWaitCursor);
    if (AParent)
        attachFormCloseHelper(AParent);
    waits().append(this);
    if (pShowNow)
        SHOW(pActivateForm);
}

TMyWait::~TMyWait()
{
    if (FDisableControlsOnParent && WF && WF->parentWidget())
        EnableControls(WF->parentWidget(), 4, {}, true);
    if (OnFree)
        OnFree(this);
    waits().removeAll(this);
    channel_->stopAnswer = false;
    channel_->wait = nullptr;
    if (WF) {
        WF->detachWait();
        delete WF.data();
    }
    UpdateVisibleForms();
}

void TMyWait::attachFormCloseHelper(QWidget *parent)
{
    if (!parent || !parent->isWindow())
        return;
    if (!FindComponentOfClass<TFormCloseQueryFuncHelper>(parent))
        new TFormCloseQueryFuncHelper(parent);
}

void TMyWait::refresh()
{
    if (WF)
        WF->RefreshData();
}

void TMyWait::SetProgressBarPosition(int Value)
{
    FProgressBarPos = Value;
    if (FProgressBarMin < Value && Value < FProgressBarMax)
        FVisibleProgress = true;
    refresh();
}

void TMyWait::SetText(const QString &value)
{
    FText = value;
    refresh();
}

void TMyWait::SetAdvancedText(const QString &value)
{
    FAdvancedText = value;
    refresh();
}

void TMyWait::SetVisibleProgress(bool value)
{
    if (value == FVisibleProgress)
        return;
    FVisibleProgress = value;
    if (WF) {
        if (value)
            WF->ShowProgress();
        else
            WF->HideProgress();
    }
}

void TMyWait::SetProgressBounds(int MinValue, int MaxValue)
{
    FProgressBarMin = MinValue;
    FProgressBarMax = MaxValue;
    refresh();
}

void TMyWait::SetDisableControlsOnParent(bool value)
{
    FDisableControlsOnParent = value;
    if (Visible())
        SHOW(false);
}

void TMyWait::SetCanStop(bool value)
{
    FCanStop = value;
    publishStopAnswer();
    refresh();
}

void TMyWait::SetTimerActive(bool value)
{
    FTimerActive = value;
    refresh();
}

bool TMyWait::Visible() const
{
    return WF && WF->isVisible();
}

void TMyWait::SetVisible(bool value)
{
    if (!WF || WF->isVisible() == value)
        return;
    WF->setVisible(value);
}

void TMyWait::publishStopAnswer()
{
    channel_->stopAnswer = FCanStop && Stopped();
}

void TMyWait::SetStopped(bool value)
{
    if (value) {
        ++FStoppingCNT;
        if (FStoppingStartTC == 0)
            FStoppingStartTC = currentTick();
    } else {
        FStoppingCNT = 0;
        FStoppingStartTC = 0;
    }
    publishStopAnswer();
    if (OnStopChanged)
        OnStopChanged(Stopped());
    Q_EMIT StoppedChanged(Stopped());
    refresh();
}

QWidget *TMyWait::Parent() const
{
    return WF ? WF->parentWidget() : nullptr;
}

void TMyWait::SetParent(QWidget *value)
{
    if (!WF)
        return;
    const bool wasVisible = WF->isVisible();
    if (value)
        WF->setParent(value, Qt::Widget);
    else
        WF->setParent(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    attachFormCloseHelper(value);
    if (wasVisible)
        WF->show();
    refresh();
}

void TMyWait::SHOW(bool pActivate)
{
    if (!WF)
        return;
    WF->RefreshData();
    WF->setAttribute(Qt::WA_ShowWithoutActivating, !pActivate);
    WF->show();
    WF->raise();
    if (pActivate)
        WF->activateWindow();
    if (FDisableControlsOnParent && WF->parentWidget())
        EnableControlsEx(WF->parentWidget(), 2, {}, true, {&TWaitForm4::staticMetaObject});
    UpdateVisibleForms();
}

void TMyWait::HIDE()
{
    if (!WF)
        return;
    WF->hide();
    if (FDisableControlsOnParent && WF->parentWidget())
        EnableControls(WF->parentWidget(), 4, {}, true);
    UpdateVisibleForms();
}

void TMyWait::SaveText()
{
    FOldText = FText;
    FOldAdvancedText = FAdvancedText;
}

void TMyWait::RestoreText()
{
    SetText(FOldText);
    SetAdvancedText(FOldAdvancedText);
}

quintptr TMyWait::HANDLE() const
{
    return WF ? quintptr(WF.data()) : 0;
}

QWidget *TMyWait::GetProgressControl() const
{
    return WF ? WF->GetProgressControl() : nullptr;
}

bool TMyWait::CheckStop()
{
    static QElapsedTimer lastPump;
    if (gThrottleMs == 0 || !lastPump.isValid() || lastPump.elapsed() >= gThrottleMs) {
        QCoreApplication::processEvents();
        lastPump.start();
    }
    return Stopped() || QCoreApplication::closingDown();
}

bool TMyWait::CheckStopHint()
{
    const bool stop = CheckStop();
    if (stop)
        CreateHint(kwText::StoppedByUser());
    return stop;
}

void TMyWait::CheckStopAbort()
{
    if (CheckStop())
        throw kw::ESilentAbort();
}

TWaitChannel TMyWait::Channel()
{
    return TWaitChannel(channel_);
}

void TMyWait::SetTickSource(std::function<quint32()> source)
{
    tickSource() = std::move(source);
}

// ---------------------------------------------------------------- channel

void TWaitChannel::post(std::function<void(TMyWait *)> change) const
{
    if (!state_ || !QCoreApplication::instance())
        return;
    auto state = state_;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [state, change = std::move(change)] {
            if (TMyWait *w = state->wait.data())
                change(w);
        },
        Qt::QueuedConnection);
}

bool TWaitChannel::setProgress(int position, int maximum)
{
    post([position, maximum](TMyWait *w) {
        w->SetProgressBarMax(maximum);
        w->SetProgressBarPosition(position);
    });
    return stopRequested();
}

bool TWaitChannel::setMax(int maximum)
{
    post([maximum](TMyWait *w) { w->SetProgressBarMax(maximum); });
    return stopRequested();
}

bool TWaitChannel::setPos(int position)
{
    post([position](TMyWait *w) { w->SetProgressBarPosition(position); });
    return stopRequested();
}

bool TWaitChannel::setText(const std::optional<QString> &text, const std::optional<QString> &advancedText)
{
    post([text, advancedText](TMyWait *w) {
        if (advancedText)
            w->SetAdvancedText(*advancedText);
        if (text)
            w->SetText(*text);
    });
    return stopRequested();
}

bool TWaitChannel::setVisible(bool visible)
{
    post([visible](TMyWait *w) { w->SetVisible(visible); });
    return stopRequested();
}

void TWaitChannel::attach(qint64 attachmentId)
{
    post([attachmentId](TMyWait *w) { w->SetAttachmentID(attachmentId); });
}

bool TWaitChannel::stopRequested() const
{
    return state_ && state_->stopAnswer.load();
}

// ---------------------------------------------------------------- close guard

TFormCloseQueryFuncHelper::TFormCloseQueryFuncHelper(QObject *AOwner)
    : QObject(AOwner)
{
    if (auto *w = qobject_cast<QWidget *>(AOwner); w && w->isWindow())
        w->installEventFilter(this);
}

bool TFormCloseQueryFuncHelper::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Close && watched == parent()) {
        if (!StopFormWaits(static_cast<QWidget *>(watched))) {
            event->ignore();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

bool StopFormWaits(QWidget *Form)
{
    if (!Form)
        return true;
    bool result = true;
    for (QObject *c : Form->children()) {
        if (auto *w = qobject_cast<TMyWait *>(c)) {
            result = false;
            if (w->CanStop())
                w->SetStopped(true);
        }
    }
    for (QObject *c : Form->children()) {
        if (auto *f = qobject_cast<TWaitForm *>(c)) {
            result = false;
            if (f->Wait() && f->Wait()->CanStop())
                f->Wait()->SetStopped(true);
        }
    }
    return result;
}

int GetWaitFormCount()
{
    return int(waits().size());
}

QList<TMyWait *> WaitList()
{
    return waits();
}

QList<QWidget *> TopLevelEdgeWaitForms()
{
    QList<QWidget *> out;
    for (TMyWait *w : waits()) {
        TWaitForm *f = w->Form();
        if (f && f->isVisible() && !f->parentWidget() && qobject_cast<TWaitForm4 *>(f)
            && (w->WaitPosition() == wpEdge || w->WaitPosition() == wpDefault))
            out.append(f);
    }
    return out;
}
