#include "net/kwTransferThread.h"

#include "core/kwShowHintUnit.h"
#include "core/kwStringUtils.h"
#include "core/kwWaitUnit1.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Variant.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QList>
#include <QTimer>

#include <chrono>

std::function<void(const QString &, const QString &, const kw::Variant &)> TkwTransferThreadHooks::RunTerminateScript;

namespace {

std::mutex &clockLock()
{
    static std::mutex lock;
    return lock;
}

std::function<qint64()> &clockSlot()
{
    static std::function<qint64()> clock;
    return clock;
}

qint64 steadyMsecs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The threads between Start and their handler, and the successors waiting for their
// start (main thread only).
QList<TkwTransferThread *> &liveThreads()
{
    static QList<TkwTransferThread *> list;
    return list;
}

QList<std::shared_ptr<TkwTransferThread>> &pendingRestarts()
{
    static QList<std::shared_ptr<TkwTransferThread>> list;
    return list;
}

std::shared_ptr<TkwTransferThread> takePending(const TkwTransferThread *thread)
{
    QList<std::shared_ptr<TkwTransferThread>> &list = pendingRestarts();
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list[i].get() == thread)
            return list.takeAt(i);
    return nullptr;
}

// The message of what Step raised, empty when it ran through.
template <class F>
QString ttFailureOf(F Step)
{
    try {
        Step();
    } catch (const kw::Exception &e) {
        return e.message().isEmpty() ? QStringLiteral("Ошибка") : e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

// The per-run copy of the clock the worker reads.
thread_local std::function<qint64()> tl_clock;

}  // namespace

// ---- running count ---------------------------------------------------------------------

void TkwRunningCount::Inc()
{
    std::lock_guard<std::mutex> hold(lock_);
    ++count_;
}

void TkwRunningCount::Dec()
{
    std::lock_guard<std::mutex> hold(lock_);
    --count_;
}

qint64 TkwRunningCount::Get() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return count_;
}

// ---- the thread --------------------------------------------------------------------------

TkwTransferThread::TkwTransferThread() = default;

TkwTransferThread::~TkwTransferThread()
{
    liveThreads().removeAll(this);
    delete WF.data();
}

void TkwTransferThread::SetClock(std::function<qint64()> Msecs)
{
    std::lock_guard<std::mutex> hold(clockLock());
    clockSlot() = std::move(Msecs);
}

qint64 TkwTransferThread::Now() const
{
    return tl_clock ? tl_clock() : steadyMsecs();
}

QString TkwTransferThread::ExceptionMessage() const
{
    std::lock_guard<std::mutex> hold(resultLock_);
    return fatalMessage_;
}

std::shared_ptr<TkwTransferLink> TkwTransferThread::Link()
{
    std::shared_ptr<TkwTransferLink> link = link_.lock();
    if (!link) {
        link = std::make_shared<TkwTransferLink>();
        link->Current = shared_from_this();
        link_ = link;
    }
    return link;
}

void TkwTransferThread::Start()
{
    if (started_)
        throw kw::Exception(QStringLiteral("Поток уже был запущен"));
    self_ = weak_from_this().lock();
    if (!self_)
        throw kw::Exception(QStringLiteral("Поток передачи файлов создается только через Create"));
    started_ = true;
    if (ShowWaitForm)
        ShowWaitWindow();
    liveThreads().append(this);
    connect(this, &QThread::finished, this, &TkwTransferThread::ThreadTerminated, Qt::QueuedConnection);
    start();
}

void TkwTransferThread::Terminate()
{
    terminated_ = true;
}

void TkwTransferThread::run()
{
    {
        std::lock_guard<std::mutex> hold(clockLock());
        tl_clock = clockSlot();
    }
    FStoppedByUser = false;
    FStoppedByError = false;
    FStarted = Now();
    FCurrWorkCount = 0;
    FResultFilesCount = 0;
    QString message;
    bool failed = false;
    RunningCount().Inc();
    try {
        Execute();
    } catch (const kw::ESilentAbort &) {
        // an abort ends the run without a report
    } catch (const kw::Exception &e) {
        message = e.message();
        failed = true;
    } catch (const std::bad_alloc &) {
        message = QStringLiteral("Недостаточно памяти");
        failed = true;
    } catch (const std::exception &e) {
        message = QString::fromUtf8(e.what());
        failed = true;
    } catch (...) {
        message = QStringLiteral("Неизвестная ошибка");
        failed = true;
    }
    {
        std::lock_guard<std::mutex> hold(resultLock_);
        fatalMessage_ = message;
        failed_ = failed;
    }
    RunningCount().Dec();
    try {
        ExecuteEnded();
    } catch (...) {
    }
    tl_clock = nullptr;
}

void TkwTransferThread::ShowWaitWindow()
{
    auto *wait = new TMyWait(WaitText(), nullptr, nullptr, true, false, wpEdge, false, true, false);
    WF = wait;
    channel_ = std::make_unique<TWaitChannel>(wait->Channel());
    hasWait_ = true;
}

void TkwTransferThread::CloseWaitWindow()
{
    if (QThread::currentThread() == thread()) {
        delete WF.data();
        WF = nullptr;
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this] {
            delete WF.data();
            WF = nullptr;
        },
        Qt::QueuedConnection);
}

bool TkwTransferThread::IsStopRequested()
{
    if (terminated_)
        return true;
    if (hasWait_ && channel_->stopRequested()) {
        FStoppedByUser = true;
        Terminate();
        return true;
    }
    return false;
}

bool TkwTransferThread::StatusStep(const QString &Text)
{
    if (!hasWait_)
        return false;
    FMSGText = Text;
    PostText(Text);
    return IsStopRequested();
}

void TkwTransferThread::PostText(const QString &Text)
{
    if (hasWait_)
        channel_->setText(std::nullopt, Text);
}

void TkwTransferThread::PostPercent(int Percent)
{
    if (hasWait_)
        channel_->setProgress(Percent, 100);
}

QString TkwTransferThread::SpeedText(const QString &Text, qint64 Bytes, qint64 ElapsedMs)
{
    const qint64 speed = ElapsedMs > 0 ? qRound64(double(Bytes) * 1000.0 / double(ElapsedMs)) : 0;
    return Text + QStringLiteral(" (") + BitesToStrGOST(speed) + QStringLiteral("/c)");
}

void TkwTransferThread::PostAlert(AlertKind Kind, const QString &Text, const QString &Header, int Sec) const
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [Kind, Text, Header, Sec] {
            switch (Kind) {
            case AlertKind::Plain:
                CreateHint(Text, Header, Sec);
                break;
            case AlertKind::Warning:
                CreateHintW(Text, Header, Sec);
                break;
            case AlertKind::Error:
                CreateHintE(Text, Header, Sec);
                break;
            }
        },
        Qt::QueuedConnection);
}

void TkwTransferThread::LockReaction(const QString &Header, const QString &Text, const QString &LogText)
{
    switch (LockingErrorType) {
    case letNoErrors:
        return;
    case letWarning:
        if (AlertsShown())
            PostAlert(AlertKind::Warning, Text, Header);
        LogLine(LogText);
        return;
    case letException:
        break;
    }
    RaiseError(Header + QStringLiteral(": ") + Text);
}

void TkwTransferThread::RaiseError(const QString &Text) const
{
    throw kw::Exception(Text);
}

bool TkwTransferThread::RestartAllowed() const
{
    return MaxErrorCount == 0 || FCurrErrorCount < MaxErrorCount;
}

// ---- termination (main thread) ---------------------------------------------------------

void TkwTransferThread::ReportUserStop()
{
    if (AlertsShown())
        CreateHintW(UserStopText());
}

void TkwTransferThread::ReportError(const QString &Message)
{
    if (AlertsShown())
        CreateHintE(Message, ErrorHeader(), 60);
}

void TkwTransferThread::ReportTerminated()
{
    if (AlertsShown())
        CreateHintW(TerminatedText());
}

void TkwTransferThread::ReportScriptError(const QString &Message)
{
    if (AlertsShown())
        CreateHintE(Message, ScriptErrorHeader(), 60);
}

void TkwTransferThread::ThreadTerminated()
{
    if (handled_)
        return;
    handled_ = true;
    liveThreads().removeAll(this);
    wait();  // finished is sent just before the worker returns
    QString message;
    bool failed = false;
    {
        std::lock_guard<std::mutex> hold(resultLock_);
        message = fatalMessage_;
        failed = failed_;
    }
    if (StoppedByUser()) {
        ReportUserStop();
    } else if (failed) {
        ReportError(message);
        FStoppedByError = true;
        if (RestartOnError && RestartAllowed())
            ScheduleRestart();
    } else if (Terminated()) {
        ReportTerminated();
    }
    if (OnTerminate) {
        const QString failure = ttFailureOf([this] { OnTerminate(this); });
        if (!failure.isEmpty())
            ReportError(failure);
    }
    if (!OnTerminateScript.trimmed().isEmpty()) {
        const QString failure = ttFailureOf([this] {
            if (!TkwTransferThreadHooks::RunTerminateScript)
                throw kw::Exception(QStringLiteral("Выполнение скриптов недоступно"));
            TkwTransferThreadHooks::RunTerminateScript(OnTerminateScript, ScriptTypeName(), ScriptObject());
        });
        if (!failure.isEmpty())
            ReportScriptError(failure);
    }
    delete WF.data();
    WF = nullptr;
    Release();
}

void TkwTransferThread::ScheduleRestart()
{
    std::shared_ptr<TkwTransferThread> next = MakeSuccessor();
    next->FCurrErrorCount = FCurrErrorCount + 1;
    next->OnTerminate = OnTerminate;
    next->link_ = link_;
    // The user may still stop the failed run in its wait window (when that is open):
    // it stays until the decision.
    QPointer<TMyWait> wait = WF;
    WF = nullptr;
    const TWaitChannel channel = channel_ ? *channel_ : TWaitChannel();
    pendingRestarts().append(next);
    TkwTransferThread *key = next.get();
    QTimer::singleShot(500, key, [key, wait, channel] {
        std::shared_ptr<TkwTransferThread> thread = takePending(key);
        const bool stopped = channel.stopRequested();
        delete wait.data();
        if (!thread || stopped)
            return;
        // From now on the script's object stands for the new run.
        if (std::shared_ptr<TkwTransferLink> link = thread->link_.lock())
            link->Current = thread;
        thread->Start();
    });
}

void TkwTransferThread::Release()
{
    // Freed once the handler has returned, from the event loop.
    std::shared_ptr<TkwTransferThread> keep = std::move(self_);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [keep]() mutable { keep.reset(); }, Qt::QueuedConnection);
}

bool StopTransferThreads(int TimeoutMs)
{
    pendingRestarts().clear();
    const QList<TkwTransferThread *> live = liveThreads();
    for (TkwTransferThread *t : live)
        t->Terminate();
    const QDeadlineTimer deadline(TimeoutMs);
    bool allEnded = true;
    for (TkwTransferThread *t : live) {
        if (!t->wait(deadline)) {
            allEnded = false;
            continue;
        }
        t->handled_ = true;
        liveThreads().removeAll(t);
        delete t->WF.data();
        std::shared_ptr<TkwTransferThread> keep = std::move(t->self_);
        keep.reset();
    }
    return allEnded;
}
