#pragma once
// The wait window of long operations: one or two lines of text, an optional
// progress bar, the elapsed time and, when allowed, a stop button. The
// operation talks to a TMyWait in the main thread; worker threads talk to it
// through a TWaitChannel, which only posts and never blocks the worker.

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class TMyWait;
class TWaitCursor;
class TWaitChannel;

enum tWaitPosition { wpDefault = 0, wpCenter = 1, wpEdge = 2 };

// Modifier set of the stop key (empty = any).
enum TShiftStateFlag { ssShift = 1, ssAlt = 2, ssCtrl = 4 };
using TShiftState = int;

namespace kw {
// Unwinds an operation that the user stopped, without a message.
class ESilentAbort : public std::exception
{
public:
    const char *what() const noexcept override { return "Operation aborted"; }
};
}  // namespace kw

// Base class of the wait windows.
class TWaitForm : public QWidget
{
    Q_OBJECT
public:
    explicit TWaitForm(TMyWait *wait, QWidget *parent = nullptr);
    ~TWaitForm() override;

    bool ShowWaitCursor() const { return FShowWaitCursor; }
    void SetShowWaitCursor(bool value) { FShowWaitCursor = value; }
    tWaitPosition WaitPosition() const;
    TMyWait *Wait() const { return wait_; }
    QDateTime ShowTime() const { return FShowTime; }
    // Order in which wait windows were shown (later = larger).
    quint64 ShowOrder() const { return showOrder_; }

    virtual void ShowProgress() {}
    virtual void HideProgress() {}
    // Brings the window up to date (coalesced: at most about 25 times a second
    // while values change quickly; the last change is always shown).
    virtual void RefreshData() {}
    virtual QWidget *GetProgressControl() const { return nullptr; }

protected:
    void detachWait() { wait_ = nullptr; }
    TMyWait *wait_;
    bool FShowWaitCursor = true;
    QDateTime FShowTime;
    quint64 showOrder_ = 0;
    friend class TMyWait;
};

// Shown at creation unless pShowNow is false (then at the first SHOW).
class TMyWait : public QObject
{
    Q_OBJECT
public:
    explicit TMyWait(const QString &MSG = QString(), QObject *aOwner = nullptr, QWidget *AParent = nullptr,
                     bool pCanStop = false, bool pDisableControlsOnParent = false,
                     tWaitPosition WaitPos = wpDefault, bool pWaitCursor = true, bool pTimerActive = true,
                     bool pActivateForm = false, bool pShowNow = true);
    ~TMyWait() override;

    int ProgressBarPos() const { return FProgressBarPos; }
    void SetProgressBarPosition(int Value);
    void setProgressBarPos(int Value) { SetProgressBarPosition(Value); }
    QString Text() const { return FText; }
    void SetText(const QString &value);
    QString AdvancedText() const { return FAdvancedText; }
    void SetAdvancedText(const QString &value);
    bool VisibleProgress() const { return FVisibleProgress; }
    void SetVisibleProgress(bool value);
    int ProgressBarMin() const { return FProgressBarMin; }
    int ProgressBarMax() const { return FProgressBarMax; }
    void SetProgressBarMin(int value) { SetProgressBounds(value, FProgressBarMax); }
    void SetProgressBarMax(int value) { SetProgressBounds(FProgressBarMin, value); }
    void SetProgressBounds(int MinValue, int MaxValue);
    int StoppingCNT() const { return FStoppingCNT; }
    quint32 StoppingStartTC() const { return FStoppingStartTC; }
    tWaitPosition WaitPosition() const { return FWaitPosition; }
    void SetWaitPosition(tWaitPosition value) { FWaitPosition = value; }
    bool DisableControlsOnParent() const { return FDisableControlsOnParent; }
    void SetDisableControlsOnParent(bool value);
    quint16 StopKey() const { return FStopKey; }
    void SetStopKey(quint16 value) { FStopKey = value; }
    TShiftState StopKeyShiftState() const { return FStopKeyShiftState; }
    void SetStopKeyShiftState(TShiftState value) { FStopKeyShiftState = value; }
    bool CanStop() const { return FCanStop; }
    void SetCanStop(bool value);
    std::function<void(TMyWait *)> OnFree;
    quint32 ThreadID() const { return FThreadID; }
    void SetThreadID(quint32 value) { FThreadID = value; }
    qint64 AttachmentID() const { return FAttachmentID; }
    void SetAttachmentID(qint64 value) { FAttachmentID = value; }
    bool TimerActive() const { return FTimerActive; }
    void SetTimerActive(bool value);

    bool Visible() const;
    void SetVisible(bool value);
    bool Stopped() const { return FStoppingCNT > 0; }
    void SetStopped(bool value);
    QWidget *Parent() const;
    void SetParent(QWidget *value);

    void SHOW(bool pActivate = false);
    void HIDE();
    void ShowProgress() { SetVisibleProgress(true); }
    void HideProgress() { SetVisibleProgress(false); }
    void IncProgress() { SetProgressBarPosition(FProgressBarPos + 1); }
    void SaveText();
    void RestoreText();

    // The window (nullptr once it is destroyed).
    TWaitForm *Form() const { return WF.data(); }
    // Stands for the window handle: 0 without a window.
    quintptr HANDLE() const;
    QWidget *GetProgressControl() const;

    // Processes pending events (at most about 25 times a second), then tells
    // whether a stop was asked for or the application is closing.
    bool CheckStop();
    bool CheckStopHint();
    // Throws kw::ESilentAbort when CheckStop is true.
    void CheckStopAbort();

    // A handle that any thread may use to drive this wait.
    TWaitChannel Channel();

    // Called with the stop state whenever Stopped changes (instead of a thread
    // message to ThreadID); runs in the main thread.
    std::function<void(bool stopped)> OnStopChanged;

    // Tick source of StoppingStartTC (milliseconds); tests inject their own.
    static void SetTickSource(std::function<quint32()> source);

Q_SIGNALS:
    void StoppedChanged(bool stopped);

private:
    void refresh();
    void attachFormCloseHelper(QWidget *parent);
    void publishStopAnswer();

    int FProgressBarPos = 0;
    QString FText, FAdvancedText, FOldText, FOldAdvancedText;
    bool FVisibleProgress = false;
    int FProgressBarMin = 0, FProgressBarMax = 100;
    QPointer<TWaitForm> WF;
    int FStoppingCNT = 0;
    quint32 FStoppingStartTC = 0;
    tWaitPosition FWaitPosition = wpDefault;
    bool FDisableControlsOnParent = false;
    quint16 FStopKey = 0;
    TShiftState FStopKeyShiftState = 0;
    bool FCanStop = false;
    quint32 FThreadID = 0;
    qint64 FAttachmentID = 0;
    bool FTimerActive = true;
    std::shared_ptr<struct TWaitChannelState> channel_;
    friend class TWaitChannel;
};

// Shared state behind a channel: lives as long as any channel or the wait.
struct TWaitChannelState
{
    std::atomic<bool> stopAnswer{false};  // CanStop and Stopped
    QPointer<TMyWait> wait;               // read in the main thread only
};

// The worker side of a wait window. Every call returns at once: changes are
// queued to the main thread, and the stop answer is read from a flag the main
// thread keeps current. Calls on a channel whose wait is gone do nothing.
class TWaitChannel
{
public:
    TWaitChannel() = default;
    explicit TWaitChannel(std::shared_ptr<TWaitChannelState> state) : state_(std::move(state)) {}

    bool setProgress(int position, int maximum);  // max first, then the position
    bool setMax(int maximum);
    bool setPos(int position);
    // Each text is changed only when given.
    bool setText(const std::optional<QString> &text, const std::optional<QString> &advancedText);
    bool setVisible(bool visible);
    void attach(qint64 attachmentId);
    // True when the wait can stop and a stop was asked for.
    bool stopRequested() const;
    bool valid() const { return bool(state_); }

private:
    void post(std::function<void(TMyWait *)> change) const;
    std::shared_ptr<TWaitChannelState> state_;
};

// Refuses to close a form while waits run on it; asks the stoppable ones to stop.
class TFormCloseQueryFuncHelper : public QObject
{
    Q_OBJECT
public:
    explicit TFormCloseQueryFuncHelper(QObject *AOwner);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

// False while the form hosts a TMyWait or a wait window; the stoppable waits
// are asked to stop.
bool StopFormWaits(QWidget *Form);

// Number of live TMyWait objects.
int GetWaitFormCount();
inline int WaitFormCount() { return GetWaitFormCount(); }
// Live waits in creation order.
QList<TMyWait *> WaitList();

// Visible wait windows without a parent placed at the edge (top right).
QList<QWidget *> TopLevelEdgeWaitForms();

namespace kw::detail {
// Text of the elapsed-time label for a span in milliseconds ("" under a second).
QString elapsedTimeText(qint64 ms);
// The least interval between two window refreshes and between two event
// pumps of CheckStop (40 ms; 0 refreshes and pumps on every call).
void setWaitThrottleMs(int ms);
int waitThrottleMs();
// The virtual-key code of a Qt key (0 when it has none).
quint16 virtualKeyOf(int qtKey);
}  // namespace kw::detail
