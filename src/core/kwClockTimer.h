#pragma once

// A repeating main-thread timer whose periods are measured on a replaceable clock.
//
// Like the classic component timer: while enabled it calls OnTimer every Interval
// milliseconds; enabling it (again) starts a fresh period from now, so disabling and
// enabling restarts the count. The due time is kept on the clock, and a real QTimer
// only wakes the timer up to look at it. Tests install their own clock, move it and
// call Poll(), so nothing waits for real time.

#include <QObject>

#include <cstdint>
#include <functional>

class QTimer;

class TClockTimer : public QObject
{
public:
    // Milliseconds on a monotonic scale.
    using TClock = std::function<std::int64_t()>;

    explicit TClockTimer(QObject *Parent = nullptr);
    ~TClockTimer() override;

    int Interval() const { return FInterval; }
    // A new interval of an enabled timer starts a fresh period from now.
    void SetInterval(int Milliseconds);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value);

    // Called on the timer's thread each time a period ends. It may disable the timer.
    std::function<void()> OnTimer;

    // An empty clock restores the steady clock. The current period is measured anew.
    void SetClock(TClock Clock);
    std::int64_t Now() const;

    // Calls OnTimer when the current period has ended (and starts the next one first);
    // true when it did. The real timer calls this; tests call it after moving their clock.
    bool Poll();
    // Milliseconds left of the current period (0 when disabled or due).
    std::int64_t Remaining() const;

private:
    void Arm();

    QTimer *FTimer;
    TClock FClock;
    int FInterval = 1000;
    bool FEnabled = false;
    std::int64_t FDue = 0;
};
