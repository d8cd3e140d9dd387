#include "net/WebFileDownloader.h"

#include "app/tmIniUnit.h"
#include "core/SettingsFolderUnit.h"
#include "core/kwConfirmUnit.h"
#include "core/kwStringUtils.h"
#include "platform/inet/HttpClient.h"
#include "platform/os/IniFiles.h"
#include "platform/os/PrivateFiles.h"
#include "platform/widgets/Dialogs.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using kw::inet::HttpOutcome;
using kw::inet::HttpRequestOptions;
using kw::inet::HttpResponse;

// Size of a regular file at the path (links not followed); -1 when there is none.
qint64 regularFileSize(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return qint64(st.st_size);
}

bool pathTaken(const QString &path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Removes whatever stands at the path: a file, a link (not its target) or a folder.
void removePath(const QString &path)
{
    const QByteArray p = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(p.constData(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode))
        QDir(path).removeRecursively();
    else
        ::unlink(p.constData());
}

// Gives the file at the path (not a link's target) that modification time.
bool setModified(const QString &path, const QDateTime &when)
{
    if (!when.isValid())
        return false;
    const qint64 ms = when.toMSecsSinceEpoch();
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(ms / 1000);
    times[1].tv_nsec = long((ms % 1000) * 1000000);
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

void syncFolderOf(const QString &path)
{
    const int fd = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Copies the file into a new file beside the target (created exclusively),
// dates and syncs it and renames it over the target; false with errno set.
bool copyOver(const QString &from, const QString &target, const QDateTime &when)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QString temp = target + QStringLiteral(".part-") + QString::number(::getpid());
    const QByteArray t = QFile::encodeName(temp);
    ::unlink(t.constData());
    const int fd = kw::os::openForWriting(temp, O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0)
        return false;
    bool ok = true;
    QByteArray buffer;
    while (ok && !(buffer = in.read(1 << 20)).isEmpty()) {
        const char *p = buffer.constData();
        qsizetype left = buffer.size();
        while (left > 0) {
            const ssize_t n = ::write(fd, p, size_t(left));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ok = false;
                break;
            }
            p += n;
            left -= n;
        }
    }
    ok = ok && in.error() == QFileDevice::NoError && ::fsync(fd) == 0;
    const int saved = errno;
    ::close(fd);
    if (ok) {
        setModified(temp, when);
        ok = ::rename(t.constData(), QFile::encodeName(target).constData()) == 0;
    }
    if (!ok) {
        const int again = errno ? errno : saved;
        ::unlink(t.constData());
        errno = again;
    }
    return ok;
}

// Runs one exchange in a worker thread while the caller's event loop keeps
// going (the windows, the stop button and the progress calls stay alive).
HttpResponse exchangeInWorker(const QString &url, const HttpRequestOptions &options)
{
    HttpResponse response;
    QEventLoop loop;
    std::thread worker([&] {
        response = kw::inet::httpExchange(url, options);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    return response;
}

bool sameDate(kw::TDateTime a, kw::TDateTime b)
{
    return qAbs(a.value() - b.value()) * 86400.0 < 0.5;
}

// A "Last-Modified" value as a local date (an empty date when it is none).
kw::TDateTime serverDate(const QByteArray &lastModified)
{
    const QDateTime modified = kw::inet::parseHttpDate(QString::fromLatin1(lastModified));
    return modified.isValid() ? kw::TDateTime::fromQDateTime(modified.toLocalTime()) : kw::TDateTime();
}

// The first byte and the total of a "Content-Range: bytes A-B/T" (-1 when the
// total is "*"); false when the value is not of that form.
bool parseContentRange(const QByteArray &value, qint64 &first, qint64 &total)
{
    const QByteArray v = value.trimmed();
    if (!v.startsWith("bytes "))
        return false;
    const qsizetype dash = v.indexOf('-'), slash = v.indexOf('/');
    if (dash < 0 || slash < dash)
        return false;
    bool okFirst = false, okLast = false, okTotal = true;
    first = v.mid(6, dash - 6).trimmed().toLongLong(&okFirst);
    v.mid(dash + 1, slash - dash - 1).trimmed().toLongLong(&okLast);
    const QByteArray t = v.mid(slash + 1).trimmed();
    total = t == "*" ? -1 : t.toLongLong(&okTotal);
    return okFirst && okLast && okTotal;
}

}  // namespace

QString TWebFileDownloader::TempFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/webfiledownloader");
}

QString TWebFileDownloader::SettingsFileName()
{
    return SettingsFolder() + QStringLiteral("WebFileDownloader.ini");
}

TWebFileDownloader::TWebFileDownloader(const QString &URL, const QString &FileName, bool MakeBackup, QObject *Owner)
    : QObject(Owner), FURL(URL), FMakeBackup(MakeBackup)
{
    FTargetFileName = QFileInfo(FileName).absoluteFilePath();
    const QString folder = TempFolder();
    FTempFileName = folder + QLatin1Char('/') + QFileInfo(FTargetFileName).fileName() + QStringLiteral(".httptmp");
    QDir().mkpath(QFileInfo(FTargetFileName).absolutePath());
    QDir().mkpath(folder);
    // The partial files are the user's own: nobody else may read them or put
    // links among them.
    const QByteArray f = QFile::encodeName(folder);
    struct stat st {};
    if (::lstat(f.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        throw kw::Exception(QStringLiteral("Каталог временных файлов загрузки %1 недоступен").arg(folder));
    ::chmod(f.constData(), 0700);
    if (TMyIniFile *ini = AppIniFile())
        CAFile = ini->ReadString(QStringLiteral("security"), QStringLiteral("MailCAFile"), QString());
}

TWebFileDownloader::~TWebFileDownloader()
{
    FAbort = true;
    closeTemp();
}

qint64 TWebFileDownloader::InetFileSize()
{
    if (!FHeadersRead)
        readHeaders();
    return FInetFileSize;
}

kw::TDateTime TWebFileDownloader::InetFileDate()
{
    if (!FHeadersRead)
        readHeaders();
    return FInetFileDate;
}

QByteArray TWebFileDownloader::InetETag()
{
    if (!FHeadersRead)
        readHeaders();
    return FInetETag;
}

bool TWebFileDownloader::ResumeSupported()
{
    if (!FHeadersRead)
        readHeaders();
    return FResumeSupported;
}

void TWebFileDownloader::readHeaders()
{
    HttpRequestOptions o;
    o.Method = QStringLiteral("HEAD");
    o.MaxBodySize = 0;  // the announced size of a large file is no reason to refuse
    o.Cookies = &FCookies;
    o.ConnectTimeoutMs = ConnectTimeoutMs;
    o.TimeoutMs = ReadTimeoutMs;
    o.CAFile = CAFile;
    auto check = [](const HttpResponse &r) {
        if (r.Outcome != HttpOutcome::Completed)
            throw kw::Exception(QStringLiteral("Ошибка: ") + r.ErrorText);
        if (r.Status >= 400)
            throw kw::Exception(QStringLiteral("Ошибка: ") + r.StatusLine);
    };
    const HttpResponse head = exchangeInWorker(FURL, o);
    check(head);
    bool ok = false;
    const qint64 size = kw::inet::headerValue(head.Headers, "Content-Length").trimmed().toLongLong(&ok);
    FInetFileSize = ok && size >= 0 ? size : 0;
    FInetLastModified = kw::inet::headerValue(head.Headers, "Last-Modified");
    FInetFileDate = serverDate(FInetLastModified);
    FInetETag = kw::inet::headerValue(head.Headers, "ETag");

    o.Headers = {QByteArrayLiteral("Range: bytes=1-1")};
    const HttpResponse probe = exchangeInWorker(FURL, o);
    check(probe);
    FResumeSupported = probe.Status == 206;
    FHeadersRead = true;
}

void TWebFileDownloader::readRecord()
{
    TIniFile ini(SettingsFileName());
    FLastDate = ini.ReadDateTime(FTargetFileName, QStringLiteral("FileDate"), kw::TDateTime());
    bool ok = false;
    const qint64 size = ini.ReadString(FTargetFileName, QStringLiteral("FileSize"), QString()).trimmed().toLongLong(&ok);
    FLastSize = ok && size >= 0 ? size : 0;
    FLastETag = ini.ReadString(FTargetFileName, QStringLiteral("ETag"), QString()).toLatin1();
}

void TWebFileDownloader::writeRecord()
{
    TIniFile ini(SettingsFileName());
    ini.WriteDateTime(FTargetFileName, QStringLiteral("FileDate"), FInetFileDate);
    ini.WriteString(FTargetFileName, QStringLiteral("FileSize"), QString::number(FInetFileSize));
    // Quoted, as reading takes a pair of quotes around a value away and a tag has quotes of its own.
    ini.WriteString(FTargetFileName, QStringLiteral("ETag"),
                    FInetETag.isEmpty() ? QString() : QLatin1Char('\'') + QString::fromLatin1(FInetETag) + QLatin1Char('\''));
    FLastDate = FInetFileDate;
    FLastSize = FInetFileSize;
    FLastETag = FInetETag;
}

QByteArray TWebFileDownloader::resumeValidator() const
{
    // A weak tag may not be used in If-Range: the date stands in for it.
    if (!FInetETag.isEmpty() && !FInetETag.startsWith("W/"))
        return FInetETag;
    return FInetLastModified;
}

bool TWebFileDownloader::acceptAnswer(int status, const QList<QPair<QByteArray, QByteArray>> &headers, qint64 rangeStart)
{
    if (status == 200) {
        // The whole file: written from the start, whatever the partial file held.
        if (FTemp->size() > 0 && !FTemp->resize(0)) {
            FTruncateError = FTemp->errorString();
            return false;
        }
        FHeldBefore = 0;
        FWholeAnswer = true;
        FWholeHeaders = headers;
        return true;
    }
    if (status != 206)
        return false;
    qint64 first = -1, total = -1;
    const QByteArray range = kw::inet::headerValue(headers, "Content-Range");
    if (rangeStart > 0 && parseContentRange(range, first, total) && first == rangeStart &&
        (total < 0 || total == FInetFileSize))
        return true;
    FWrongPart = QString::fromLatin1(range.isEmpty() ? QByteArray("-") : range);
    return false;
}

bool TWebFileDownloader::openTemp(bool truncate)
{
    closeTemp();
    if (truncate)
        removePath(FTempFileName);
    const int flags = O_WRONLY | O_CREAT | (truncate ? O_TRUNC : O_APPEND);
    QString why;
    const int fd = kw::os::openForWriting(FTempFileName, flags, 0600, &why);
    if (fd < 0)
        throw kw::Exception(QStringLiteral("Не могу открыть временный файл %1: %2").arg(FTempFileName, why));
    FTemp = std::make_unique<QFile>();
    if (!FTemp->open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        FTemp.reset();
        throw kw::Exception(QStringLiteral("Не могу открыть временный файл %1").arg(FTempFileName));
    }
    return true;
}

void TWebFileDownloader::closeTemp()
{
    if (!FTemp)
        return;
    FTemp->close();
    FTemp.reset();
}

bool TWebFileDownloader::GetFile()
{
    FStopped = false;
    FAbort = false;
    if (!FHeadersRead)
        readHeaders();
    readRecord();

    const qint64 tempSize = regularFileSize(FTempFileName);
    bool transferNeeded = true;
    bool fresh = true;
    if (pathTaken(FTempFileName) && tempSize >= 0) {
        // Without a date or an entity tag nothing tells whether the partial file
        // still belongs to the server's file.
        const bool validated = !FInetETag.isEmpty() || !FInetLastModified.isEmpty();
        const bool sameFile = sameDate(FLastDate, FInetFileDate) && FLastSize == FInetFileSize && FLastETag == FInetETag;
        if (validated && sameFile && tempSize == FInetFileSize) {
            transferNeeded = false;  // complete
        } else if (!sameFile || tempSize > FInetFileSize) {
            // A changed server file, or a record that does not match the partial
            // file: start afresh rather than fail on every later call.
            fresh = true;
        } else {
            fresh = !FResumeSupported || resumeValidator().isEmpty();
        }
    }

    if (transferNeeded) {
        openTemp(fresh);
        FRangeStart = FTemp->size();
        FRangeEnd = FInetFileSize;
        writeRecord();
        if (!OnDownloadProgress) {
            FWait = std::make_unique<TMyWait>(QStringLiteral("Идет загрузка файла"), nullptr, ParentForm, true, false,
                                              WaitPosition, true, true, false);
        }
        try {
            for (;;) {
                FHeldBefore = FRangeStart;
                if (!transfer(FRangeStart, FRangeEnd) || FStopped)
                    break;
            }
        } catch (...) {
            FWait.reset();
            finish(false);
            throw;
        }
        FWait.reset();
    }
    return finish(!FStopped);
}

bool TWebFileDownloader::transfer(qint64 rangeStart, qint64 rangeEnd)
{
    HttpRequestOptions o;
    o.Method = QStringLiteral("GET");
    o.Cookies = &FCookies;
    o.ConnectTimeoutMs = ConnectTimeoutMs;
    o.TimeoutMs = ReadTimeoutMs;
    o.CAFile = CAFile;
    o.MaxBodySize = 0;
    o.BodySink = FTemp.get();
    o.AbortFlag = &FAbort;
    // The rest only while the server's file is the one the partial file holds the head of.
    if (rangeStart > 0)
        o.Headers = {"Range: bytes=" + QByteArray::number(rangeStart) + '-', "If-Range: " + resumeValidator()};
    Q_UNUSED(rangeEnd);
    FWholeAnswer = false;
    FWholeHeaders.clear();
    FWrongPart.clear();
    FTruncateError.clear();
    o.AcceptBody = [this, rangeStart](int status, const QList<QPair<QByteArray, QByteArray>> &headers) {
        return acceptAnswer(status, headers, rangeStart);
    };
    FStartTime = std::chrono::steady_clock::now();
    FShownSeconds = 0;
    FReceived = 0;
    // The caller hears of the progress at most every 50 ms (and once at the end).
    auto lastPost = std::chrono::steady_clock::time_point();
    o.Progress = [this, lastPost](qint64 read, qint64) mutable {
        FReceived = read;
        const auto now = std::chrono::steady_clock::now();
        if (now - lastPost < std::chrono::milliseconds(50))
            return true;
        lastPost = now;
        if (!FProgressPosted.exchange(true))
            QMetaObject::invokeMethod(
                this,
                [this] {
                    FProgressPosted = false;
                    onProgress(FReceived);
                },
                Qt::QueuedConnection);
        return true;
    };
    const HttpResponse r = exchangeInWorker(FURL, o);
    FReceived = r.BodySize;
    if (!FTruncateError.isEmpty())
        throw kw::Exception(QStringLiteral("Не могу очистить временный файл %1: %2").arg(FTempFileName, FTruncateError));
    if (FWholeAnswer)
        adoptWholeAnswer();
    if (!FWrongPart.isEmpty()) {
        if (rangeStart == 0)
            throw kw::Exception(QStringLiteral("Сервер прислал не ту часть файла %1 (Content-Range: %2), загрузка невозможна")
                                    .arg(FURL, FWrongPart));
        // Another part than the rest: none of it kept, the whole file asked for.
        if (!FTemp->resize(0))
            throw kw::Exception(QStringLiteral("Не могу очистить временный файл %1: %2").arg(FTempFileName, FTemp->errorString()));
        FRangeStart = 0;
        FRangeEnd = FInetFileSize;
        return true;
    }
    if (r.Outcome == HttpOutcome::Completed && !FStopped)
        onProgress(r.BodySize);

    switch (r.Outcome) {
    case HttpOutcome::Completed:
        if (r.Status >= 400)
            throw kw::Exception(r.StatusLine);
        return false;
    case HttpOutcome::Stopped:
        FStopped = true;
        return false;
    default:
        break;
    }
    // A connection cut short ends the transfer: the size check reports the short file.
    if (r.BodyCut)
        return false;
    if (!r.ReadTimedOut)
        throw kw::Exception(r.ErrorText);
    if (!FResumeSupported)
        return false;
    const QString question =
        QStringLiteral("Возникла следующая ошибка - EidReadTimeOut (таймаут по чтению). Возможно, сервер был недоступен.\r\n") +
        QStringLiteral("Сервер поддерживает докачку, возможно продолжить загружать файл.\r\nПродолжить загрузку?");
    if (GetConfirm(question) != mrOk)
        return false;
    FRangeStart = FTemp ? FTemp->size() : 0;
    FRangeEnd = FInetFileSize;
    if (FRangeStart == FRangeEnd)
        return false;
    writeRecord();
    return true;
}

void TWebFileDownloader::adoptWholeAnswer()
{
    // The partial file now holds the beginning of the file this answer sent: its
    // size, date and tag are what the record and the final size check go by.
    const QByteArray etag = kw::inet::headerValue(FWholeHeaders, "ETag");
    const QByteArray modified = kw::inet::headerValue(FWholeHeaders, "Last-Modified");
    bool ok = false;
    const qint64 size = kw::inet::headerValue(FWholeHeaders, "Content-Length").trimmed().toLongLong(&ok);
    if (etag == FInetETag && modified == FInetLastModified && (!ok || size == FInetFileSize))
        return;
    FInetETag = etag;
    FInetLastModified = modified;
    FInetFileDate = serverDate(modified);
    if (ok && size >= 0)
        FInetFileSize = size;
    writeRecord();
}

void TWebFileDownloader::onProgress(qint64 bytesThisRun)
{
    const qint64 done = bytesThisRun + FHeldBefore;
    if (FWait) {
        // The bar counts thousandths, so sizes past 2 GiB fit its range.
        FWait->SetProgressBounds(0, 1000);
        FWait->SetProgressBarPosition(FInetFileSize > 0 ? int(qMin<qint64>(1000, done * 1000 / FInetFileSize)) : 0);
    }
    showSpeed(bytesThisRun);
    bool cont = !(FWait && FWait->Stopped());
    if (OnDownloadProgress)
        OnDownloadProgress(this, FInetFileSize, done, cont);
    if (!cont) {
        FAbort = true;
        FStopped = true;
    }
}

void TWebFileDownloader::showSpeed(qint64 bytesThisRun)
{
    const qint64 ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - FStartTime).count();
    if (ms < 1000)
        return;
    const qint64 speed = bytesThisRun / (ms / 1000);
    if (speed == 0)
        return;
    const qint64 remaining = qRound64(double(FInetFileSize - bytesThisRun - FHeldBefore) / double(speed));
    if (ms / 1000 > FShownSeconds) {
        FShownSeconds = ms / 1001;
        if (FWait) {
            FWait->SetText(QStringLiteral("URL: ") + FURL);
            FWait->SetAdvancedText(QString::asprintf("Времени осталось: %.2d:%.2d:%.2d, Скорость: ", int(remaining / 3600),
                                                     int(remaining / 60 % 60), int(remaining % 60)) +
                                   BitesToStrGOST(speed) + QStringLiteral("/с"));
        }
    }
}

bool TWebFileDownloader::finish(bool checks)
{
    const QDateTime serverDate =
        FInetFileDate.value() > 0 ? FInetFileDate.toQDateTime() : QDateTime();
    closeTemp();
    if (regularFileSize(FTempFileName) >= 0)
        setModified(FTempFileName, serverDate);
    if (!checks)
        return false;
    const qint64 size = qMax<qint64>(0, regularFileSize(FTempFileName));
    if (size != FInetFileSize)
        throw kw::Exception(QStringLiteral("Полученный файл отличается по размеру от оригинала (%1, оригинал: %2). "
                                           "Копирование невозможно")
                                .arg(size)
                                .arg(FInetFileSize));
    const QByteArray target = QFile::encodeName(FTargetFileName);
    if (FMakeBackup && pathTaken(FTargetFileName)) {
        const QFileInfo info(FTargetFileName);
        const QString suffix = info.suffix();
        const QString old = (suffix.isEmpty() ? FTargetFileName : FTargetFileName.left(FTargetFileName.size() - suffix.size() - 1)) +
                            QStringLiteral(".old");
        if (::rename(target.constData(), QFile::encodeName(old).constData()) != 0)
            throw EBackupCannotRename(QStringLiteral("Cannot rename old file."));
        syncFolderOf(old);
    }
    bool moved = ::rename(QFile::encodeName(FTempFileName).constData(), target.constData()) == 0;
    if (!moved && errno == EXDEV) {
        moved = copyOver(FTempFileName, FTargetFileName, serverDate);
        if (moved)
            ::unlink(QFile::encodeName(FTempFileName).constData());
    }
    if (!moved)
        throw EUpdateCannotRename(QStringLiteral("Не могу перенести временный загруженный файл %1 в новый файл %2")
                                      .arg(FTempFileName, FTargetFileName));
    syncFolderOf(FTargetFileName);
    return true;
}
