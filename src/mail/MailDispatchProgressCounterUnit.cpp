#include "mail/MailDispatchProgressCounterUnit.h"

namespace {

QList<TMailProgressThread *> &threadList()
{
    static QList<TMailProgressThread *> list;
    return list;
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
    {
        std::lock_guard lock(serverMutex_);
        start_ = clock_();
    }
    totalCount_ = Count;
    totalSize_ = Size;
    finished_ = 0;
    totalTransferred_ = 0;
    currentNumber_ = 0;
    currentSize_ = 0;
    currentTransferred_ = 0;
    speed_ = 0;
    estimate_ = 0;
    started_ = true;
}

void TMailDispatchProgressCounter::StartMessage(qint64 Size)
{
    if (currentNumber_ > 0)
        finished_ += currentSize_.load();
    ++currentNumber_;
    currentSize_ = Size;
    currentTransferred_ = 0;
}

void TMailDispatchProgressCounter::SetCurrentMessageTransferred(qint64 Bytes)
{
    currentTransferred_ = Bytes;
    const qint64 total = finished_ + Bytes;
    totalTransferred_ = total;
    std::chrono::steady_clock::time_point start;
    {
        std::lock_guard lock(serverMutex_);
        start = start_;
    }
    const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(clock_() - start).count();
    if (!started_ || elapsedMs <= 0)
        return;
    const qint64 speed = total * 1000 / elapsedMs;
    speed_ = speed;
    const qint64 left = totalSize_ - total;
    estimate_ = speed > 0 && left > 0 ? left / speed : 0;
}

TMailProgressThread::TMailProgressThread()
{
    std::lock_guard lock(MailThreadListLock());
    threadList().append(this);
}

TMailProgressThread::~TMailProgressThread()
{
    std::lock_guard lock(MailThreadListLock());
    threadList().removeAll(this);
}

std::mutex &MailThreadListLock()
{
    static std::mutex lock;
    return lock;
}

QList<TMailProgressThread *> MailThreadList()
{
    return threadList();
}
