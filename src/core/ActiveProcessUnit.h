#pragma once

// Guard against overlapping long operations and the queue of deferred calls.
//
// Everything that starts on its own (timers, folder watchers, database
// events, alert clicks) must not start while a long operation runs on the
// main thread. Such an operation holds a TActiveProcess for its whole
// duration; self-starting code that finds the count non-zero puts itself on
// the deferred-call queue and returns. The queue is checked once a second
// by a main-thread timer and fires due calls only while the count is zero.

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

// Holds one unit of the process-wide count of running long operations.
// Any thread may create or destroy a holder; the count is kept under a lock.
class TActiveProcess
{
public:
    TActiveProcess();
    ~TActiveProcess();
    TActiveProcess(const TActiveProcess &) = delete;
    TActiveProcess &operator=(const TActiveProcess &) = delete;

    // Number of holders alive in the process.
    static int Count();
};

using TProcessStackMethod = std::function<void(QObject *sender)>;

// Appends a call that becomes due `intervalMs` milliseconds after now (strictly
// later); returns its index in the queue. `methodKey` names the routine so that
// RemoveFromProcessStack can find it again (a std::function cannot be compared);
// entries added without a key can only leave the queue by firing.
// The sender is watched: when it is destroyed before the call fires, the call
// receives nullptr. Main thread only.
int AddToProcessStack(QObject *sender, int intervalMs, TProcessStackMethod method,
                      const QString &methodKey = QString());

// Drops every queued entry added with this key, whatever its sender; dropped
// entries are never called. An empty key removes nothing.
void RemoveFromProcessStack(const QString &methodKey);

// Number of entries waiting in the queue.
int ProcessStackCount();

// Fires due entries (all entries when `force`), oldest first, unless a long
// operation is running. Each entry is taken off the queue before it is called;
// entries queued during the pass can fire in the same pass. An exception from
// a call ends the pass and is reported through the error handler with the
// header "Ошибка TTimerEventClass"; the rest stays queued for the next tick.
void RunProcessStack(bool force = false);

// Drops every queued entry without calling it (also done at exit).
void ClearProcessStack();

// Monotonic clock in milliseconds used to decide when an entry is due.
// Tests inject their own; an empty function restores the steady clock.
using TProcessStackClock = std::function<std::int64_t()>;
void SetProcessStackClock(TProcessStackClock clock);
// The time on that clock now.
std::int64_t ProcessStackNow();

// Shows the error of a failed deferred call. The alerts install the real
// desktop alert here; until then the error goes to the Qt warning log.
using TProcessStackErrorHandler = std::function<void(const QString &header, const QString &message)>;
void SetProcessStackErrorHandler(TProcessStackErrorHandler handler);

// Header of the alert raised by a failing deferred call.
extern const QString ProcessStackErrorHeader;

// Stops or restarts the once-a-second timer (tests drive RunProcessStack by
// hand). The timer is created with the first queued entry and runs while the
// application lives.
void SetProcessStackTimerEnabled(bool enabled);
bool ProcessStackTimerActive();
