#include "net/kwTransferThread.h"

#include "core/kwShowHintUnit.h"
#include "core/kwStringUtils.h"
#include "core/kwWaitUnit1.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Variant.h"

#include <QCoreApplication>
#include <QDate>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    PrepareStart();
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

QString TkwTransferThread::TempNameOf(const QString &Head, const QString &Ext, const QString &FileName, qint64 Size,
                                      const QDateTime &FileTime)
{
    const QString tail =
        u'_' + QString::number(Size) + u'_' + FileTime.toString(QStringLiteral("yyyy_MM_dd_hh_mm_ss")) + Ext;
    const int limit = 255;  // bytes of a name on the usual file systems
    if ((Head + FileName + tail).toUtf8().size() <= limit)
        return Head + FileName + tail;
    const QString digest = u'~'
                           + QString::fromLatin1(
                                 QCryptographicHash::hash(FileName.toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
    const int room = limit - int((Head + digest + tail).toUtf8().size());
    QString kept;
    int used = 0;
    for (const QChar c : FileName) {
        const int bytes = int(QString(c).toUtf8().size());
        if (used + bytes > room)
            break;
        kept += c;
        used += bytes;
    }
    // A surrogate pair is never split: a lone high surrogate at the end goes.
    if (!kept.isEmpty() && kept.back().isHighSurrogate())
        kept.chop(1);
    return Head + kept + digest + tail;
}

QString TkwTransferThread::SystemText(int Error)
{
    return kw::SystemErrorText(Error);
}

namespace {
bool ttIsDir(const QByteArray &path)
{
    struct stat st {};
    return ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

void TkwTransferThread::ForceLocalDir(const QString &Path)
{
    const QByteArray native = QFile::encodeName(Path);
    if (Path.isEmpty() || ttIsDir(native))
        return;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(native.toStdString()), ec);
    if (ec && !ttIsDir(native))
        throw kw::Exception(QStringLiteral("Не могу создать каталог \"%1\": %2").arg(Path, SystemText(ec.value())));
}

void TkwTransferThread::RemoveLocalFile(const QString &Path)
{
    if (::unlink(QFile::encodeName(Path).constData()) != 0 && errno != ENOENT)
        throw kw::Exception(QStringLiteral("Не могу удалить файл \"%1\": %2").arg(Path, SystemText(errno)));
}

void TkwTransferThread::SyncLocalFile(const QString &Path)
{
    const int fd = ::open(QFile::encodeName(Path).constData(), O_RDONLY | O_CLOEXEC);
    const bool ok = fd >= 0 && ::fsync(fd) == 0;
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    if (!ok)
        throw kw::Exception(QStringLiteral("Ошибка записи в файл \"%1\": %2").arg(Path, SystemText(error)));
    const int dir = ::open(QFile::encodeName(QFileInfo(Path).path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

void TkwTransferThread::MoveLocalFile(const QString &Temporary, const QString &Final) const
{
    const QByteArray from = QFile::encodeName(Temporary), to = QFile::encodeName(Final);
    // Never over a file that appeared meanwhile.
    int rc = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
        struct stat st {};
        if (::lstat(to.constData(), &st) != 0)
            rc = ::rename(from.constData(), to.constData());
    }
    if (rc != 0)
        RaiseError(QStringLiteral("Не могу переименовать файл ") + Temporary + QStringLiteral(" в ") + Final);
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

QString TransferLocalPath(const QString &path)
{
    QString p = path.trimmed();
    p.replace(u'\\', u'/');
    return p;
}

QString TransferWithSlash(const QString &path)
{
    if (path.isEmpty() || path.endsWith(u'/'))
        return path;
    return path + u'/';
}

QString TransferDateFolder()
{
    return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
}

QString TransferExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot >= 0 ? name.mid(dot) : QString();
}
