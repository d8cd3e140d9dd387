#include "core/kwHTTPSend.h"

#include "core/kwWaitUnit1.h"
#include "platform/inet/HttpClient.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QTimeZone>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString groupedNumber(qint64 value)
{
    QLocale ru(QLocale::Russian, QLocale::Russia);
    return ru.toString(value);
}

// An HTTP date (RFC 1123, also the two obsolete forms) in UTC.
QDateTime parseHttpDate(const QByteArray &text)
{
    const QString t = QString::fromLatin1(text).simplified();
    const QLocale c = QLocale::c();
    for (const char *format : {"ddd, dd MMM yyyy HH:mm:ss 'GMT'", "dddd, dd-MMM-yy HH:mm:ss 'GMT'",
                               "ddd MMM d HH:mm:ss yyyy"}) {
        QDateTime d = c.toDateTime(t, QLatin1String(format));
        if (d.isValid()) {
            if (d.date().year() < 1970)
                d = d.addYears(100);
            d.setTimeSpec(Qt::UTC);
            return d;
        }
    }
    return {};
}

}  // namespace

TkwHTTPSend::TkwHTTPSend() = default;

TkwHTTPSend::~TkwHTTPSend()
{
    delete FOwnWait;
    if (FreeWaitForm)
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

void TkwHTTPSend::Clear()
{
    FDocument.clear();
    FHeaders.clear();
    FResultCode = 0;
    FResultString.clear();
}

QString TkwHTTPSend::HeaderValue(const QString &Param) const
{
    if (Param.trimmed().isEmpty()) {
        QStringList lines;
        for (const auto &h : FHeaders)
            lines << QString::fromLatin1(h.first + ": " + h.second);
        return lines.join(QStringLiteral("\r\n"));
    }
    return QString::fromLatin1(kw::inet::headerValue(FHeaders, Param.toLatin1()));
}

qint64 TkwHTTPSend::HeaderContentLength() const
{
    bool ok = false;
    const qint64 n = HeaderValue(QStringLiteral("Content-Length")).trimmed().toLongLong(&ok);
    return ok ? n : 0;
}

TDateTime TkwHTTPSend::HeaderLastModified() const
{
    const QByteArray v = kw::inet::headerValue(FHeaders, "Last-Modified");
    if (v.isEmpty())
        return TDateTime();
    const QDateTime d = parseHttpDate(v);
    return d.isValid() ? TDateTime::fromQDateTime(d.toLocalTime()) : TDateTime();
}

bool TkwHTTPSend::onProgress(qint64 read, qint64 total)
{
    TMyWait *w = ShowWaitForm ? waitInUse() : nullptr;
    if (!w)
        return true;
    const qint64 now = FStarted.elapsed();
    if (now - FLastUpdateMs >= 300) {
        FLastUpdateMs = now;
        qint64 speed = 0;
        if (ShowSpeed && now >= 1000)
            speed = read / 1000 / (now / 1000);
        if (read > 0) {
            const qint64 size = UseContentSize ? total : 0;
            QString text;
            if (size > 0) {
                text = QStringLiteral("Размер: ") + groupedNumber(size);
                const int max = w->ProgressBarMax();
                w->SetProgressBarPosition(int(qMin<qint64>(max, read * max / size)));
            } else {
                text = QStringLiteral("Прочитано байт: ") + groupedNumber(read);
            }
            if (speed > 0)
                text += QStringLiteral(", ск.: %1 кб/с").arg(speed);
            w->SetAdvancedText(text);
        }
    }
    if (w->CanStop() && w->CheckStop()) {
        FStoppedByUser = true;
        FMethodResultText = QStringLiteral("Остановлено пользователем");
        return false;
    }
    return true;
}

bool TkwHTTPSend::saveResultFile()
{
    // The file is written where it stands: a link in its place is refused, and
    // a file the caller reserved beforehand is kept with its own rights.
    const QByteArray path = QFile::encodeName(ResultFileName);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        FErrorText = QStringLiteral("Не удалось записать файл %1: %2")
                         .arg(ResultFileName, QString::fromLocal8Bit(std::strerror(errno)));
        FMethodResultText = FErrorText;
        return false;
    }
    qint64 done = 0;
    bool ok = true;
    while (done < FDocument.size()) {
        const ssize_t n = ::write(fd, FDocument.constData() + done, size_t(FDocument.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        done += n;
    }
    if (ok) {
        const TDateTime modified = HeaderLastModified();
        if (double(modified) != 0) {
            const qint64 secs = parseHttpDate(kw::inet::headerValue(FHeaders, "Last-Modified")).toSecsSinceEpoch();
            timespec times[2];
            times[0].tv_sec = times[1].tv_sec = time_t(secs);
            times[0].tv_nsec = times[1].tv_nsec = 0;
            ::futimens(fd, times);
        }
    }
    if (::close(fd) != 0)
        ok = false;
    if (!ok) {
        FErrorText = QStringLiteral("Не удалось записать файл %1: %2")
                         .arg(ResultFileName, QString::fromLocal8Bit(std::strerror(errno)));
        FMethodResultText = FErrorText;
    }
    return ok;
}

bool TkwHTTPSend::HTTPMethod(const QString &Method, const QString &URL)
{
    FMethodResult = false;
    FErrorText.clear();
    if (!FStoppedByUser)
        FMethodResultText.clear();
    TMyWait *w = ShowWaitForm ? waitInUse() : nullptr;
    if (w) {
        if (!FWaitFormText.isEmpty())
            w->SetText(FWaitFormText);
        w->SetAdvancedText(QStringLiteral("Запрос данных"));
        w->SHOW();
    }
    FStarted.start();
    FLastUpdateMs = 0;
    Clear();

    kw::inet::HttpRequestOptions o;
    o.Method = Method;
    o.UserAgent = UserAgent;
    o.ConnectTimeoutMs = ConnectionTimeout;
    o.TimeoutMs = Timeout;
    o.CAFile = CAFile;
    o.FollowRedirects = CanRedirect;
    o.MaxRequests = 15;
    o.MaxBodySize = MaxBodySize;
    o.Progress = [this](qint64 read, qint64 total) { return onProgress(read, total); };
    kw::inet::HttpResponse r = kw::inet::httpExchange(URL, o);
    if (FOwnWait && w == FOwnWait)
        FOwnWait->HIDE();

    FHeaders = r.Headers;
    FResultCode = r.Status;
    FResultString = r.StatusLine;
    if (r.Outcome != kw::inet::HttpOutcome::Completed) {
        FErrorText = r.ErrorText;
        // The transport's own failures leave the text to the caller; the
        // program's refusals say what happened.
        if (r.Outcome == kw::inet::HttpOutcome::TooLarge || r.Outcome == kw::inet::HttpOutcome::RedirectRefused)
            FMethodResultText = r.ErrorText;
        return FMethodResult;
    }
    FDocument = r.Body;
    if (!ResultFileName.isEmpty() && !saveResultFile())
        return FMethodResult;
    FMethodResult = true;
    return FMethodResult;
}
