#include "core/kwHTTPSend.h"

#include "core/kwWaitUnit1.h"
#include "platform/inet/SynapseFunctions.h"
#include "platform/rtl/Format.h"

#include <QBuffer>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

using kw::inet::parseHttpDate;

quint32 steadyTicks()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return quint32(clock.elapsed());
}

// The permission bits a new file gets (0666 less the process's umask).
mode_t newFileMode()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("Umask:"))
                return mode_t(0666 & ~line.mid(6).trimmed().toUInt(nullptr, 8));
    return 0644;
}

QString writeFailure(const QString &file, const QString &reason)
{
    return QStringLiteral("Не удалось записать файл %1: %2").arg(file, reason);
}

}  // namespace

TkwHTTPSend::TkwHTTPSend() = default;

TkwHTTPSend::~TkwHTTPSend()
{
    if (FOwnWait)
        delete FOwnWait;
    else if (FreeWaitForm)
        delete FWaitForm;
}

void TkwHTTPSend::SetWaitFormText(const QString &Value)
{
    FWaitFormText = Value;
    if (FWaitForm)
        FWaitForm->SetText(Value);
    else if (FOwnWait)
        FOwnWait->SetText(Value);
}

TMyWait *TkwHTTPSend::waitInUse()
{
    if (FWaitForm)
        return FWaitForm;
    if (!ShowWaitForm)
        return nullptr;
    if (!FOwnWait) {
        const QString text = FWaitFormText.isEmpty() ? QStringLiteral("Идет работа HTTPSend") : FWaitFormText;
        FOwnWait = new TMyWait(text, nullptr, nullptr, true);
    }
    return FOwnWait;
}

QString TkwHTTPSend::HeaderValue(const QString &Param) const
{
    if (Param.trimmed().isEmpty())
        return Headers.join(QStringLiteral("\r\n"));
    QString name = Param.trimmed().toUpper();
    if (!name.endsWith(QLatin1Char(':')))
        name += QLatin1Char(':');
    for (const QString &line : Headers)
        if (line.toUpper().startsWith(name))
            return line.mid(name.size()).trimmed();
    return {};
}

qint64 TkwHTTPSend::HeaderContentLength() const
{
    bool ok = false;
    const qint64 n = HeaderValue(QStringLiteral("Content-Length")).toLongLong(&ok);
    return ok ? n : 0;
}

kw::TDateTime TkwHTTPSend::HeaderLastModified() const
{
    const QString v = HeaderValue(QStringLiteral("Last-Modified:"));
    if (v.isEmpty())
        return kw::TDateTime();
    const QDateTime d = parseHttpDate(v);
    return d.isValid() ? kw::TDateTime::fromQDateTime(d.toLocalTime()) : kw::TDateTime();
}

bool TkwHTTPSend::onProgress(qint64 read, qint64 total)
{
    FReadCount = read;
    TMyWait *w = ShowWaitForm ? waitInUse() : nullptr;
    const quint32 now = TickCount ? TickCount() : steadyTicks();
    if (quint32(now - FLastUpdateTick) >= 300) {
        FLastUpdateTick = now;
        qint64 speed = 0;
        const quint32 seconds = quint32(now - FStartTick) / 1000;
        if (ShowSpeed && seconds > 0)
            speed = FReadCount / 1000 / seconds;
        if (w && FReadCount > 0) {
            const qint64 size = UseContentSize ? total : 0;
            QString text;
            if (size > 0) {
                text = QStringLiteral("Размер: ") + kw::formatFloat(u",0", double(size));
                const int max = w->ProgressBarMax();
                w->SetProgressBarPosition(int(qMin<qint64>(max, FReadCount * max / size)));
            } else {
                text = QStringLiteral("Прочитано байт: ") + kw::formatFloat(u",0", double(FReadCount));
            }
            if (speed > 0)
                text += QStringLiteral(", ск.: %1 кб/с").arg(speed);
            w->SetAdvancedText(text);
        }
    }
    if (w && w->CanStop() && w->CheckStop()) {
        FStoppedByUser = true;
        FMethodResultText = QStringLiteral("Остановлено пользователем");
        return false;
    }
    return true;
}

bool TkwHTTPSend::deliver()
{
    if (!ResultStream && !ResultStrings)
        return true;
    QByteArray body = Document;
    if (!ResultFileName.isEmpty()) {
        QFile f(ResultFileName);
        if (!f.open(QIODevice::ReadOnly)) {
            FMethodResultText = QStringLiteral("Не удалось прочитать файл %1: %2").arg(ResultFileName, f.errorString());
            return false;
        }
        body = f.readAll();
    }
    if (ResultStream) {
        // From the start of the stream, and nothing of an earlier, longer content after it.
        ResultStream->seek(0);
        ResultStream->write(body);
        if (auto *file = qobject_cast<QFileDevice *>(ResultStream))
            file->resize(body.size());
        else if (auto *buffer = qobject_cast<QBuffer *>(ResultStream))
            buffer->buffer().resize(body.size());
    }
    if (ResultStrings)
        *ResultStrings = kw::inet::bodyLines(body);
    return true;
}

bool TkwHTTPSend::HTTPMethod(const QString &Method, const QString &URL)
{
    FMethodResult = false;
    FStoppedByUser = false;
    FMethodResultText.clear();
    TMyWait *w = ShowWaitForm ? waitInUse() : nullptr;
    // The own window's stop belonged to an earlier call; a caller's window keeps
    // its state, its owner decides when a stop is over.
    if (w && w == FOwnWait)
        FOwnWait->SetStopped(false);
    if (w) {
        if (!FWaitFormText.isEmpty())
            w->SetText(FWaitFormText);
        w->SetAdvancedText(QStringLiteral("Запрос данных"));
        w->SHOW();
    }
    FStartTick = FLastUpdateTick = TickCount ? TickCount() : steadyTicks();
    FReadCount = 0;
    Clear();

    // The body goes to a new file beside the result file; that one is replaced
    // only by a complete body.
    std::unique_ptr<QTemporaryFile> temp;
    if (!ResultFileName.isEmpty()) {
        const QFileInfo target(ResultFileName);
        if (target.isSymLink()) {
            FMethodResultText = writeFailure(ResultFileName, QStringLiteral("на месте файла находится ссылка"));
            return false;
        }
        temp = std::make_unique<QTemporaryFile>(target.absolutePath() + QStringLiteral("/.") + target.fileName() +
                                                QStringLiteral(".XXXXXX"));
        if (!temp->open()) {
            FMethodResultText = writeFailure(ResultFileName, temp->errorString());
            return false;
        }
    }
    std::exception_ptr raised;
    QIODevice *const callerSink = BodySink;
    if (temp)
        BodySink = temp.get();
    const bool ok = exchange(Method, URL, CanRedirect, 15, RequestHeaders, [this, &raised](qint64 read, qint64 total) {
        try {
            return onProgress(read, total);
        } catch (...) {
            raised = std::current_exception();
            return false;
        }
    });
    BodySink = callerSink;
    if (FOwnWait && w == FOwnWait)
        FOwnWait->HIDE();
    if (raised)
        std::rethrow_exception(raised);
    if (!ok) {
        if (!FStoppedByUser)
            FMethodResultText = ErrorText();
        return false;
    }
    if (temp) {
        if (!temp->flush()) {
            FMethodResultText = writeFailure(ResultFileName, temp->errorString());
            return false;
        }
        struct stat existing;
        const QByteArray path = QFile::encodeName(ResultFileName);
        const mode_t mode = ::lstat(path.constData(), &existing) == 0 && S_ISREG(existing.st_mode)
                                ? mode_t(existing.st_mode & 07777)
                                : newFileMode();
        ::fchmod(temp->handle(), mode);
        const QDateTime modified = parseHttpDate(HeaderValue(QStringLiteral("Last-Modified")));
        if (modified.isValid()) {
            timespec times[2];
            times[0].tv_sec = times[1].tv_sec = time_t(modified.toSecsSinceEpoch());
            times[0].tv_nsec = times[1].tv_nsec = 0;
            ::futimens(temp->handle(), times);
        }
        if (::rename(QFile::encodeName(temp->fileName()).constData(), path.constData()) != 0) {
            FMethodResultText = writeFailure(ResultFileName, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        temp->setAutoRemove(false);
    }
    if (!deliver())
        return false;
    FMethodResult = true;
    return true;
}
