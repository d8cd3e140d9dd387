/*
 * Measures each period as a due time on a clock and uses a single-shot QTimer only to wake up and
 * compare. Poll is the one place that calls OnTimer; a new interval, a new clock or enabling
 * restarts the period, and Arm turns the time left into the next wake-up.
 */
#include "core/kwClockTimer.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <limits>

TClockTimer::TClockTimer(QObject *Parent) : QObject(Parent), FTimer(new QTimer(this))
{
    FTimer->setSingleShot(true);
    QObject::connect(FTimer, &QTimer::timeout, this, [this] {
        // A wake-up before the due time makes Poll return false, and the single-shot timer would
        // then stay silent unless armed again.
        if (!Poll())
            Arm();
    });
}

TClockTimer::~TClockTimer() = default;

std::int64_t TClockTimer::Now() const
{
    if (FClock)
        return FClock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void TClockTimer::SetInterval(int Milliseconds)
{
    FInterval = std::max(0, Milliseconds);
    if (FEnabled) {
        FDue = Now() + FInterval;
        Arm();
    }
}

void TClockTimer::SetEnabled(bool Value)
{
    FEnabled = Value;
    if (Value) {
        FDue = Now() + FInterval;
        Arm();
    } else {
        FTimer->stop();
    }
}

void TClockTimer::SetClock(TClock Clock)
{
    FClock = std::move(Clock);
    if (FEnabled) {
        FDue = Now() + FInterval;
        Arm();
    }
}

std::int64_t TClockTimer::Remaining() const
{
    if (!FEnabled)
        return 0;
    return std::max<std::int64_t>(0, FDue - Now());
}

bool TClockTimer::Poll()
{
    if (!FEnabled || FInterval <= 0 || Now() < FDue)
        return false;
    // The next period is set before the callback, so whatever OnTimer changes (disabling, a new
    // interval) has the last word.
    FDue = Now() + FInterval;
    if (OnTimer)
        OnTimer();
    if (FEnabled)
        Arm();
    return true;
}

void TClockTimer::Arm()
{
    if (!FEnabled || FInterval <= 0) {
        FTimer->stop();
        return;
    }
    const std::int64_t left = std::max<std::int64_t>(0, FDue - Now());
    FTimer->start(int(std::min<std::int64_t>(left, std::numeric_limits<int>::max())));
}
