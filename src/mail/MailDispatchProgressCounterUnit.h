#pragma once

// What a mail thread reports while it works: its progress counter, written by the
// thread and read by the progress window, and the base class of the mail threads,
// which keeps every living mail thread in one global list.
//
// The counter's fields are atomics (the window reads them while the thread writes);
// times come from a steady clock, which tests may replace.

#include "platform/rtl/DateTime.h"

#include <QList>
#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>

enum TServerType { stSMTP = 0, stPOP3 = 1 };
// "SMTP" or "POP3".
QString ServerTypeName(TServerType Type);

class TMailDispatchProgressCounter
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    TMailDispatchProgressCounter();

    void SetServer(const QString &Host, TServerType Type);
    QString Server() const;
    TServerType ServerType() const { return serverType_; }

    // A run of Count messages of Size bytes begins.
    void StartWork(qint64 Count, qint64 Size);
    // The next message (of Size bytes) begins; the one before counts as finished.
    void StartMessage(qint64 Size);
    // Bytes of the current message transferred so far; recomputes speed and estimate.
    void SetCurrentMessageTransferred(qint64 Bytes);

    qint64 TotalMessageCount() const { return totalCount_; }  // -1 before StartWork
    qint64 TotalMessageSize() const { return totalSize_; }
    qint64 TotalTransferred() const { return totalTransferred_; }
    qint64 CurrentMessageNumber() const { return currentNumber_; }  // from 1
    qint64 CurrentMessageSize() const { return currentSize_; }
    qint64 CurrentMessageTransferred() const { return currentTransferred_; }
    qint64 Speed() const { return speed_; }               // bytes per second
    qint64 EstimatedTime() const { return estimate_; }    // seconds
    // Whether StartWork has run.
    bool Started() const { return started_; }
    // Wall-clock time of StartWork (0 before).
    kw::TDateTime StartTime() const { return kw::TDateTime(startTime_.load()); }
    // Whole seconds since StartWork on the counter's clock (0 before).
    qint64 ElapsedSeconds() const;
    // Milliseconds from StartWork to the last transferred-bytes update.
    qint64 LastUpdateMs() const { return lastUpdateMs_; }

    // Replaces the clock (tests); set before the counter is used.
    void SetClock(Clock clock) { clock_ = std::move(clock); }

private:
    qint64 msSinceStart() const;

    Clock clock_;
    mutable std::mutex serverMutex_;
    QString server_;
    std::atomic<TServerType> serverType_{stPOP3};
    std::atomic<qint64> totalCount_{-1};
    std::atomic<qint64> totalSize_{0};
    std::atomic<qint64> finished_{0};
    std::atomic<qint64> totalTransferred_{0};
    std::atomic<qint64> currentNumber_{0};
    std::atomic<qint64> currentSize_{0};
    std::atomic<qint64> currentTransferred_{0};
    std::atomic<qint64> lastUpdateMs_{0};
    std::atomic<qint64> startTicks_{0};  // steady clock, in its own units
    std::atomic<double> startTime_{0.0};
    std::atomic<qint64> speed_{0};
    std::atomic<qint64> estimate_{0};
    std::atomic<bool> started_{false};
};

// The texts the progress window shows for a counter.
namespace MailProgressText {
// Up to 1,048,576 bytes the number; above it megabytes with six decimals and "М ".
QString Bytes(qint64 Count);
// "[ %s байт / %s байт ]", with " [ %d байт / сек ]" once a speed is known.
QString Transferred(const TMailDispatchProgressCounter &Counter);
// "[Прошло: hh:mm:ss ]", with " [Осталось: hh:mm:ss ]" once an estimate is known.
QString Time(const TMailDispatchProgressCounter &Counter);
// "host / SMTP".
QString Server(const TMailDispatchProgressCounter &Counter);
// "[ ? / ? ]" until the count is known, then "[ number / count ]".
QString Message(const TMailDispatchProgressCounter &Counter);
// The list's "Сделано, %" cell: "0%" before the size is known, else the bare number.
QString Percent(const TMailDispatchProgressCounter &Counter);
// The list's "Сообщение" cell: "number/count", "?" for an unknown count.
QString MessageCell(const TMailDispatchProgressCounter &Counter);
} // namespace MailProgressText

// The base of the mail threads. Created "suspended": it runs when Resume() (start())
// is called. While it exists it stands in the global list of mail threads.
class TMailProgressThread : public QThread
{
public:
    TMailProgressThread();
    ~TMailProgressThread() override;

    TMailDispatchProgressCounter &MailDispatchProgress() { return progress_; }
    const TMailDispatchProgressCounter &MailDispatchProgress() const { return progress_; }
    void Resume() { start(); }

    // Set by Terminate(); the thread's work checks it and stops.
    virtual void Terminate() { terminated_ = true; }
    bool Terminated() const { return terminated_; }

private:
    TMailDispatchProgressCounter progress_;
    std::atomic<bool> terminated_{false};
};

// The global list of living mail threads. The lock is held by whoever walks the list
// (the progress window, for its whole refresh) and by a thread entering or leaving it,
// so a thread cannot be freed while the window reads its counter.
std::mutex &MailThreadListLock();
// A copy of the list; the caller holds MailThreadListLock() while using the threads.
QList<TMailProgressThread *> MailThreadList();
