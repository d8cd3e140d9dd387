/*
 * Keeps the running figures of one mail run and turns them into the texts a window shows. A mail
 * thread calls StartWork once for the run, then StartMessage for each message and
 * SetCurrentMessageTransferred as bytes move; the last of these derives the total, the speed and
 * the estimate. The MailProgressText functions only read the counter's getters, so they can run on
 * another thread. TMailProgressThread enters itself in a global list while it exists, and one
 * mutex guards that list.
 */
#include "mail/MailDispatchProgressCounterUnit.h"

#include "platform/rtl/Format.h"

#include <cmath>

namespace {

// Hands out the list itself, so the caller must already hold MailThreadListLock().
QList<TMailProgressThread *> &threadList()
{
    // Never destroyed, like its lock: a mail thread left running at exit still leaves it.
    static auto *list = new QList<TMailProgressThread *>;
    return *list;
}

QString clockText(qint64 Seconds)
{
    // Negative input counts as zero. 3725 seconds give "01:02:05"; the hours do not wrap at 24.
    if (Seconds < 0)
        Seconds = 0;
    return QString::asprintf("%.2lld:%.2lld:%.2lld", Seconds / 3600, Seconds % 3600 / 60, Seconds % 60);
}

} // namespace

QString ServerTypeName(TServerType Type)
{
    return Type == stSMTP ? QStringLiteral("SMTP") : QStringLiteral("POP3");
}

TMailDispatchProgressCounter::TMailDispatchProgressCounter()
    : clock_([] { return std::chrono::steady_clock::now(); })
{
}

void TMailDispatchProgressCounter::SetServer(const QString &Host, TServerType Type)
{
    // The host is a QString, which cannot be atomic like the other fields, so writing and reading
    // it need the mutex.
    std::lock_guard lock(serverMutex_);
    server_ = Host;
    serverType_ = Type;
}

QString TMailDispatchProgressCounter::Server() const
{
    std::lock_guard lock(serverMutex_);
    return server_;
}

void TMailDispatchProgressCounter::StartWork(qint64 Count, qint64 Size)
{
    // Kept as a bare tick count because that fits an atomic; msSinceStart() turns it back into a
    // time point.
    startTicks_ = clock_().time_since_epoch().count();
    startTime_ = kw::TDateTime::now().value();
    totalCount_ = Count;
    totalSize_ = Size;
    finished_ = 0;
    totalTransferred_ = 0;
    currentNumber_ = 0;
    currentSize_ = 0;
    currentTransferred_ = 0;
    lastUpdateMs_ = 0;
    speed_ = 0;
    estimate_ = 0;
    // Set last, so a reader that sees it true for the first run also finds the start time and the
    // totals in place.
    started_ = true;
}

void TMailDispatchProgressCounter::StartMessage(qint64 Size)
{
    // The message before is added with its announced size, not with the bytes reported for it.
    // After messages of 100 and 200 bytes have begun, finished_ is 100. The first message has none
    // before it.
    if (currentNumber_ > 0)
        finished_ += currentSize_.load();
    ++currentNumber_;
    currentSize_ = Size;
    currentTransferred_ = 0;
}

qint64 TMailDispatchProgressCounter::msSinceStart() const
{
    // Without a start the tick count is 0, and the difference would run from the clock's epoch.
    if (!started_)
        return 0;
    const auto start = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(startTicks_.load()));
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_() - start).count();
}

qint64 TMailDispatchProgressCounter::ElapsedSeconds() const
{
    return qMax<qint64>(0, msSinceStart() / 1000);
}

void TMailDispatchProgressCounter::SetCurrentMessageTransferred(qint64 Bytes)
{
    currentTransferred_ = Bytes;
    const qint64 total = finished_ + Bytes;
    totalTransferred_ = total;
    const qint64 ms = msSinceStart();
    lastUpdateMs_ = ms;
    const qint64 seconds = ms / 1000;
    // Within the first second the whole seconds are 0 and cannot divide, so speed and estimate
    // keep their values.
    if (!started_ || seconds <= 0)
        return;
    // With 10000 bytes in 3 messages and 4000 sent after 2 s during the first, the speed is 2000
    // and the estimate 3 + 2 = 5 s.
    const qint64 speed = total / seconds;
    speed_ = speed;
    // Less than one byte per second rounds down to 0 and would divide by zero below.
    if (speed <= 0)
        return;
    // One second more for each message not yet begun.
    estimate_ = qint64(std::nearbyint(double(totalSize_ - total) / double(speed))) + (totalCount_ - currentNumber_);
}

namespace MailProgressText {

QString Bytes(qint64 Count)
{
    constexpr qint64 mega = 1048576;
    if (Count <= mega)
        return QString::number(Count);
    return kw::floatToStrF(double(Count) / double(mega), kw::FloatFormat::Fixed, 15, 6) + QStringLiteral("М ");
}

QString Transferred(const TMailDispatchProgressCounter &Counter)
{
    QString text = QStringLiteral("[ %1 байт / %2 байт ]")
                       .arg(Bytes(Counter.TotalTransferred()), Bytes(Counter.TotalMessageSize()));
    const qint64 speed = Counter.Speed();
    if (speed >= 1)
        text += QStringLiteral(" [ %1 байт / сек ]").arg(speed);
    return text;
}

QString Time(const TMailDispatchProgressCounter &Counter)
{
    const qint64 estimate = Counter.EstimatedTime();
    const QString elapsed = Counter.Started() ? clockText(Counter.ElapsedSeconds()) : QStringLiteral("00:00:00");
    // Zero also means that no estimate exists yet, so the remaining time is left out.
    if (estimate < 1)
        return QStringLiteral("[Прошло: %1 ]").arg(elapsed);
    return QStringLiteral("[Прошло: %1 ] [Осталось: %2 ]").arg(elapsed, clockText(estimate));
}

QString Server(const TMailDispatchProgressCounter &Counter)
{
    return QStringLiteral("%1 / %2").arg(Counter.Server(), ServerTypeName(Counter.ServerType()));
}

QString Message(const TMailDispatchProgressCounter &Counter)
{
    const qint64 count = Counter.TotalMessageCount();
    if (count < 1)
        return QStringLiteral("[ ? / ? ]");
    return QStringLiteral("[ %1 / %2 ]").arg(Counter.CurrentMessageNumber()).arg(count);
}

QString Percent(const TMailDispatchProgressCounter &Counter)
{
    const qint64 size = Counter.TotalMessageSize();
    if (size < 1)
        return QStringLiteral("0%");
    // 50 of 200 bytes give "25", without the percent sign that the unknown case carries.
    return QString::number(qint64(std::nearbyint(double(Counter.TotalTransferred()) * 100.0 / double(size))));
}

QString MessageCell(const TMailDispatchProgressCounter &Counter)
{
    const qint64 count = Counter.TotalMessageCount();
    return QStringLiteral("%1/%2").arg(Counter.CurrentMessageNumber()).arg(count < 1 ? QStringLiteral("?")
                                                                                      : QString::number(count));
}

} // namespace MailProgressText

TMailProgressThread::TMailProgressThread()
{
    std::lock_guard lock(MailThreadListLock());
    threadList().append(this);
}

TMailProgressThread::~TMailProgressThread()
{
    // Waits while the window walks the list. The counter is a member and dies after this body, so
    // it stays readable for as long as the walker holds the lock.
    std::lock_guard lock(MailThreadListLock());
    threadList().removeAll(this);
}

std::mutex &MailThreadListLock()
{
    static auto *lock = new std::mutex;
    return *lock;
}

QList<TMailProgressThread *> MailThreadList()
{
    // Takes no lock itself: the caller holds it, and locking a std::mutex twice on one thread is
    // not allowed.
    return threadList();
}
