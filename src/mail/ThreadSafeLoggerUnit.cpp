#include "mail/ThreadSafeLoggerUnit.h"

#include "core/SettingsFolderUnit.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Format.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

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

QString MailJournalLine(QChar Mark, TMailOperationType Operation, const QString &Text)
{
    const kw::TDateTime now = kw::TDateTime::now();
    return Mark + QStringLiteral("%1, %2: %3 - %4")
                      .arg(kw::dateToStr(now), kw::timeToStr(now), MailOperationName(Operation),
                           withoutLineBreaks(Text));
}

namespace {
std::mutex journalNameMutex;
QString journalNameOverride;
} // namespace

QString MailJournalFileName()
{
    {
        std::lock_guard lock(journalNameMutex);
        if (!journalNameOverride.isEmpty())
            return journalNameOverride;
    }
    return SettingsFolder() + QStringLiteral("Mail/account_whs.log");
}

void SetMailJournalFileName(const QString &FileName)
{
    std::lock_guard lock(journalNameMutex);
    journalNameOverride = FileName;
}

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

bool TThreadSafeLogger::openLocked()
{
    if (file_)
        return true;
    if (name_.isEmpty())
        return false;
    const QFileInfo info(name_);
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    if (info.exists() && info.size() > kRotateAbove) {
        const QString old = info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".old");
        QFile::remove(old);
        if (!QFile::rename(name_, old))
            return false;
    }
    const QByteArray path = QFile::encodeName(name_);
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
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

void TThreadSafeLogger::AddToLog(const QString &Text)
{
    std::lock_guard lock(mutex_);
    if (!openLocked())
        return;
    QByteArray bytes = kw::toWin1251(withoutLineBreaks(Text));
    bytes += "\r\n";
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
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
    closeLocked();
    QFile::remove(name_);
    openLocked();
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

void TThreadSafeLogger::LoadLogToStrings(QStringList &Lines, qint64 Position) const
{
    std::lock_guard lock(mutex_);
    if (!file_)
        return;
    QFile f(name_);
    if (!f.open(QIODevice::ReadOnly) || Position >= f.size() || !f.seek(qMax<qint64>(0, Position)))
        return;
    const QString text = kw::fromWin1251(f.readAll());
    Lines = text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
}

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
    static TMailThreadSafeLogger logger;
    return &logger;
}
