/*
 * Counts running long operations across the process and holds back queued calls until that count
 * is zero. AddToProcessStack stamps a call with the current clock time, stores it and makes sure
 * the timer exists; the timer then triggers RunProcessStack, which takes due entries out and calls
 * them. The queue, clock, error handler and timer share one object that has no lock, so they stay
 * on the main thread, while the counter has a mutex of its own.
 */
#include "core/ActiveProcessUnit.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QtDebug>

#include <chrono>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>

const QString ProcessStackErrorHeader = QStringLiteral("Ошибка TTimerEventClass");

namespace {

// A function-local static is built on first use, so a TActiveProcess created during the static
// initialisation of another source file still finds a working mutex.
std::mutex &countLock()
{
    static std::mutex lock;
    return lock;
}

int activeCount = 0;

struct StackEntry
{
    QPointer<QObject> sender;
    TProcessStackMethod method;
    QString key;
    std::int64_t queuedAt = 0;
    int delayMs = 0;
};

struct ProcessStack
{
    std::deque<std::unique_ptr<StackEntry>> entries;
    TProcessStackClock clock;
    TProcessStackErrorHandler errorHandler;
    QPointer<QTimer> timer;
    bool timerEnabled = true;

    ~ProcessStack()
    {
        // Entries left at exit are released without being called.
        entries.clear();
    }
};

ProcessStack &stack()
{
    static ProcessStack s;
    return s;
}

std::int64_t nowMs()
{
    ProcessStack &s = stack();
    if (s.clock)
        return s.clock();
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void reportError(const QString &message)
{
    ProcessStack &s = stack();
    if (s.errorHandler)
        s.errorHandler(ProcessStackErrorHeader, message);
    else
        qWarning().noquote() << ProcessStackErrorHeader << message;
}

// The timer is a child of the application and is created only on the application's thread. A call
// made too early returns without one, and startTimerWithApplication tries again at start-up.
void ensureTimer()
{
    ProcessStack &s = stack();
    if (s.timer || !s.timerEnabled)
        return;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return;
    auto *timer = new QTimer(app);
    timer->setInterval(1000);
    QObject::connect(timer, &QTimer::timeout, timer, [] { RunProcessStack(false); });
    timer->start();
    s.timer = timer;
}

// Entries queued before the application object exists are picked up as soon
// as it is created.
void startTimerWithApplication()
{
    if (!stack().entries.empty())
        ensureTimer();
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(startTimerWithApplication)

TActiveProcess::TActiveProcess()
{
    std::lock_guard<std::mutex> guard(countLock());
    ++activeCount;
}

TActiveProcess::~TActiveProcess()
{
    std::lock_guard<std::mutex> guard(countLock());
    --activeCount;
}

int TActiveProcess::Count()
{
    std::lock_guard<std::mutex> guard(countLock());
    return activeCount;
}

int AddToProcessStack(QObject *sender, int intervalMs, TProcessStackMethod method, const QString &methodKey)
{
    ProcessStack &s = stack();
    auto entry = std::make_unique<StackEntry>();
    entry->sender = sender;
    entry->method = std::move(method);
    entry->key = methodKey;
    // Taken from the replaceable clock, as is the time in RunProcessStack; changing the clock
    // between the two shifts when waiting entries come due.
    entry->queuedAt = nowMs();
    entry->delayMs = intervalMs;
    s.entries.push_back(std::move(entry));
    ensureTimer();
    return int(s.entries.size()) - 1;
}

void RemoveFromProcessStack(const QString &methodKey)
{
    if (methodKey.isEmpty())
        return;
    auto &entries = stack().entries;
    for (auto it = entries.begin(); it != entries.end();) {
        if ((*it)->key == methodKey)
            it = entries.erase(it);
        else
            ++it;
    }
}

int ProcessStackCount()
{
    return int(stack().entries.size());
}

void RunProcessStack(bool force)
{
    // A queued call that holds a TActiveProcess and spins an event loop makes a nested timer pass
    // return here.
    if (TActiveProcess::Count() != 0)
        return;
    ProcessStack &s = stack();
    if (s.entries.empty())
        return;
    try {
        std::size_t i = 0;
        // The size is read again on each turn because a call may add or drop entries. After a
        // removal the index stays put, since the next entry has moved into its place.
        while (i < s.entries.size()) {
            StackEntry &e = *s.entries[i];
            // With queuedAt 5000 and delayMs 1000 the entry is not due at 6000 but is at 6001.
            const bool due = force || nowMs() > e.queuedAt + e.delayMs;
            if (!due) {
                ++i;
                continue;
            }
            // Ownership moves to a local before the call, so the running method stays alive even
            // if it calls ClearProcessStack.
            std::unique_ptr<StackEntry> taken = std::move(s.entries[i]);
            s.entries.erase(s.entries.begin() + std::ptrdiff_t(i));
            if (taken->method)
                taken->method(taken->sender.data());
        }
    } catch (const std::exception &ex) {
        reportError(QString::fromUtf8(ex.what()));
    } catch (...) {
        reportError(QStringLiteral("Неизвестная ошибка"));
    }
}

void ClearProcessStack()
{
    stack().entries.clear();
}

void SetProcessStackClock(TProcessStackClock clock)
{
    stack().clock = std::move(clock);
}

std::int64_t ProcessStackNow()
{
    return nowMs();
}

void SetProcessStackErrorHandler(TProcessStackErrorHandler handler)
{
    stack().errorHandler = std::move(handler);
}

void SetProcessStackTimerEnabled(bool enabled)
{
    ProcessStack &s = stack();
    s.timerEnabled = enabled;
    // Disabling stops the timer but keeps the object for a later restart; if none exists yet,
    // timerEnabled keeps ensureTimer from creating one.
    if (!enabled) {
        if (s.timer)
            s.timer->stop();
        return;
    }
    if (s.timer)
        s.timer->start();
    else
        ensureTimer();
}

bool ProcessStackTimerActive()
{
    ProcessStack &s = stack();
    return s.timer && s.timer->isActive();
}
