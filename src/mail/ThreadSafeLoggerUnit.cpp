/*
 * Writes the mail journal through a file descriptor that stays open, and locked against other
 * processes, between calls. Each public method of the logger takes the recursive mutex, and
 * openLocked and closeLocked rely on their caller holding it. AddToLog opens the file on demand,
 * which is also when an oversized journal is rotated, and closes it after a failed write so that
 * the next call starts afresh. The free functions build the line text and the file name; the local
 * logs live in memory under the same mutex.
 */
#include "mail/ThreadSafeLoggerUnit.h"

#include "app/ExchangeTypes.h"
#include "core/SettingsFolderUnit.h"
#include "platform/os/PrivateFiles.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Format.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Compared with "greater than": a file of 102400 bytes is continued, one of 102401 is rotated. The
// size is looked at when the file is opened, so a journal held open can grow past it.
constexpr qint64 kRotateAbove = 102400;

QString withoutLineBreaks(QString Text)
{
    Text.remove(QLatin1Char('\r'));
    Text.remove(QLatin1Char('\n'));
    return Text;
}

} // namespace

QString MailOperationName(TMailOperationType Operation)
{
    return Operation == mopSend ? QStringLiteral("SEND") : QStringLiteral("FETCH");
}

QString Pop3AuthKindName(TPop3AuthKind Kind)
{
    switch (Kind) {
    case pakApop:
        return QString::fromUtf8(MailJournalText::Pop3KindApop);
    case pakSasl:
        return QString::fromUtf8(MailJournalText::Pop3KindSasl);
    case pakUser:
        break;
    }
    return QString::fromUtf8(MailJournalText::Pop3KindUser);
}

// The default kind shares the wording of the plain POP3 method, so both halves of the journal name
// it alike.
QString SmtpAuthKindName(TSmtpAuthKind Kind)
{
    switch (Kind) {
    case sakDefault:
        return QString::fromUtf8(MailJournalText::Pop3KindUser);
    case sakSasl:
        return QString::fromUtf8(MailJournalText::Pop3KindSasl);
    case sakNone:
        break;
    }
    return QString();
}

QString MailJournalEntry(TMailOperationType Operation, const QString &Text)
{
    const kw::TDateTime now = kw::TDateTime::now();
    // All four values go in with a single arg call, so a "%1" inside the message text is kept as
    // it is and not taken for a placeholder.
    return QStringLiteral("%1, %2: %3 - %4")
        .arg(kw::dateToStr(now), kw::timeToStr(now), MailOperationName(Operation), withoutLineBreaks(Text));
}

QString MailJournalLine(QChar Mark, TMailOperationType Operation, const QString &Text)
{
    return Mark + MailJournalEntry(Operation, Text);
}

namespace {
std::mutex journalNameMutex;
QString journalNameOverride;
} // namespace

QString MailJournalFileName()
{
    {
        // The lock covers just the look at the override and is released before the default name is
        // put together.
        std::lock_guard lock(journalNameMutex);
        if (!journalNameOverride.isEmpty())
            return journalNameOverride;
    }
    return SettingsFolder() + QStringLiteral("Mail/account") + MailJournalRoleSuffix(AppSubscriberType) +
           QStringLiteral(".log");
}

QString MailJournalRoleSuffix(TSubscriberTypes Role)
{
    switch (Role) {
    case stNONE:
        return QStringLiteral("_mgr");
    case stRTL:
        return QStringLiteral("_rtl");
    case stMGREM:
        return QStringLiteral("_rem");
    case stWHS:
        break;
    }
    // Reached for stWHS and for a value outside the enumeration.
    return QStringLiteral("_whs");
}

void SetMailJournalFileName(const QString &FileName)
{
    std::lock_guard lock(journalNameMutex);
    journalNameOverride = FileName;
}

// Owns the descriptor. Closing it also gives up the flock lock, so resetting file_ is all that
// closeLocked needs to do.
struct TThreadSafeLogger::File
{
    int fd = -1;
    ~File()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

TThreadSafeLogger::TThreadSafeLogger() = default;
TThreadSafeLogger::~TThreadSafeLogger() = default;

namespace {

// Opens (creating) the file for appending and takes the advisory write lock that
// keeps other writers out; -1 on failure. A new journal is its user's alone, and
// another user's link is not followed.
int openLockedFile(const QString &Name)
{
    // Read access is needed because LoadLogToStrings reads through this same descriptor; O_APPEND
    // puts each write at the current end, also after ClearLog has cut the file to nothing.
    const int fd = kw::os::openForWriting(Name, O_RDWR | O_CREAT | O_APPEND, 0600);
    if (fd < 0)
        return -1;
    // Does not wait: when another holder has the lock the open fails at once, so a mail thread is
    // not held up by another process.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// The mutex must be held. True means file_ is ready for use; on each failure path the descriptor
// is closed and file_ stays empty, so a later call can try again.
bool TThreadSafeLogger::openLocked()
{
    if (file_)
        return true;
    if (name_.isEmpty())
        return false;
    const QFileInfo info(name_);
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    int fd = openLockedFile(name_);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    if (st.st_size > kRotateAbove) {
        // Renamed while we hold it, so no other writer is halfway through a line.
        const QString old = info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".old");
        // "account_whs.log" becomes "account_whs.old" in the same folder. One old generation is
        // kept, the earlier one being removed here.
        QFile::remove(old);
        const bool renamed = ::rename(QFile::encodeName(name_).constData(), QFile::encodeName(old).constData()) == 0;
        ::close(fd);
        if (!renamed)
            return false;
        // The first descriptor belongs to the file that was moved, so the journal name is opened
        // again, which creates a new file with its own lock.
        fd = openLockedFile(name_);
        if (fd < 0)
            return false;
    }
    file_ = std::make_unique<File>();
    file_->fd = fd;
    return true;
}

void TThreadSafeLogger::closeLocked()
{
    file_.reset();
}

// A line is dropped without an error when the log cannot be opened, so journal trouble does not
// stop the mail exchange.
void TThreadSafeLogger::AddToLog(const QString &Text)
{
    std::lock_guard lock(mutex_);
    if (!openLocked())
        return;
    QByteArray bytes = kw::toWin1251(withoutLineBreaks(Text));
    bytes += "\r\n";
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    // write may take fewer bytes than asked, so the rest is offered again. On failure the
    // remainder of the line is lost and the log is closed for the next call to reopen.
    while (left > 0) {
        const ssize_t n = ::write(file_->fd, p, size_t(left));
        if (n <= 0) {
            closeLocked();
            return;
        }
        p += n;
        left -= n;
    }
}

void TThreadSafeLogger::ClearLog()
{
    std::lock_guard lock(mutex_);
    if (name_.isEmpty())
        return;
    // Our own descriptor has to go first: flock treats a second open of the same file as a rival
    // even within one process, so openLockedFile below would fail.
    closeLocked();
    // Emptied under the write lock rather than deleted, so a journal another program
    // is writing is left alone (the log then stays closed until the next write).
    if (!QDir().mkpath(QFileInfo(name_).absolutePath()))
        return;
    const int fd = openLockedFile(name_);
    if (fd < 0)
        return;
    if (::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return;
    }
    file_ = std::make_unique<File>();
    file_->fd = fd;
}

void TThreadSafeLogger::CloseLog()
{
    std::lock_guard lock(mutex_);
    closeLocked();
}

void TThreadSafeLogger::OpenLog(const QString &FileName)
{
    if (FileName.isEmpty())
        throw kw::Exception(QStringLiteral("You must specify LogFileName"));
    std::lock_guard lock(mutex_);
    closeLocked();
    name_ = FileName;
    // The result is not examined: when the file cannot be opened the name is kept and AddToLog
    // tries again.
    openLocked();
}

QString TThreadSafeLogger::LogFileName() const
{
    std::lock_guard lock(mutex_);
    return name_;
}

void TThreadSafeLogger::SetLogFileName(const QString &FileName)
{
    std::lock_guard lock(mutex_);
    if (FileName == name_)
        return;
    // An empty new name passes through here too; it closes the log and openLocked then declines,
    // so nothing is written until a name is set.
    closeLocked();
    name_ = FileName;
    openLocked();
}

bool TThreadSafeLogger::LogOpened() const
{
    std::lock_guard lock(mutex_);
    return file_ != nullptr;
}

qint64 TThreadSafeLogger::LogStreamPosition() const
{
    std::lock_guard lock(mutex_);
    if (!file_)
        return 0;
    const off_t end = ::lseek(file_->fd, 0, SEEK_END);
    return end < 0 ? 0 : qint64(end);
}

qint64 TThreadSafeLogger::LoadLogToStrings(QStringList &Lines, qint64 Position) const
{
    std::lock_guard lock(mutex_);
    if (!file_)
        return 0;
    QByteArray bytes;
    char buffer[65536];
    // A negative position reads from the beginning.
    off_t at = off_t(qMax<qint64>(0, Position));
    for (;;) {
        // pread takes its own offset and leaves that of the descriptor alone.
        const ssize_t n = ::pread(file_->fd, buffer, sizeof buffer, at);
        if (n <= 0)
            break;
        bytes.append(buffer, qsizetype(n));
        at += n;
    }
    // Lines end in CR LF here; a file edited elsewhere may use bare LF or CR.
    static const QRegularExpression breaks(QStringLiteral("\r\n|\n|\r"));
    QStringList lines = kw::fromWin1251(bytes).split(breaks);
    // "a", CR LF, "b", CR LF splits into "a", "b" and "", and the last item is no line. Reading
    // nothing also gives one empty item, so the result is then an empty list.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    Lines = lines;
    struct stat st {};
    // The file size is preferred to the offset reached: position 500 in a file of 300 bytes
    // returns 300, from where the reader can go on.
    return ::fstat(file_->fd, &st) == 0 ? qint64(st.st_size) : qint64(at);
}

int TThreadSafeLogger::Start()
{
    std::lock_guard lock(mutex_);
    const int index = int(objects_.size());
    auto object = std::make_unique<TLogObject>();
    object->Name = QStringLiteral("Thread #%1").arg(index);
    objects_.push_back(std::move(object));
    return index;
}

void TThreadSafeLogger::Finish(int Index)
{
    std::lock_guard lock(mutex_);
    if (Index < 0 || size_t(Index) >= objects_.size())
        return;
    // The slot stays so that the indexes handed out to others keep their meaning.
    objects_[size_t(Index)].reset();
    // Empty slots at the end are given back, so indexes get reused. With 0, 1 and 2 in use,
    // Finish(1) leaves a gap; Finish(2) then drops both and the next Start returns 1.
    while (!objects_.empty() && !objects_.back())
        objects_.pop_back();
}

QStringList TThreadSafeLogger::LogObjectNames() const
{
    std::lock_guard lock(mutex_);
    QStringList names;
    for (const auto &o : objects_)
        if (o)
            names << o->Name;
    return names;
}

// An unknown ident gets its own list on first use. The lists are kept in order of arrival and
// searched one by one.
void TMailThreadSafeLogger::AddToLocalLog(const QString &Ident, const QString &Text)
{
    std::lock_guard lock(mutex_);
    for (auto &entry : local_)
        if (entry.first == Ident) {
            entry.second << Text;
            return;
        }
    local_.append({Ident, QStringList{Text}});
}

void TMailThreadSafeLogger::ClearLocalLog(const QString &Ident)
{
    std::lock_guard lock(mutex_);
    for (auto &entry : local_)
        if (entry.first == Ident)
            entry.second.clear();
}

void TMailThreadSafeLogger::GetLocalLog(const QString &Ident, QStringList &Lines) const
{
    std::lock_guard lock(mutex_);
    for (const auto &entry : local_)
        if (entry.first == Ident) {
            Lines = entry.second;
            return;
        }
}

TMailThreadSafeLogger *MailThreadSafeLogger()
{
    // Never destroyed: a mail thread left running at exit may still write to it; the
    // thread manager closes the file when no thread is left.
    static auto *logger = new TMailThreadSafeLogger;
    return logger;
}
