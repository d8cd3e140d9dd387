#include "platform/inet/HttpClient.h"

#include "platform/inet/CurlSession.h"

#include <QUrl>

#include <curl/curl.h>

#include <memory>

namespace kw::inet {

namespace {

struct Exchange
{
    const HttpRequestOptions *Options = nullptr;
    HttpResponse *Response = nullptr;
    bool TooLarge = false;
    bool Stopped = false;
    qint64 Announced = 0;
};

QByteArray trimmedName(QByteArray name)
{
    name = name.trimmed();
    if (name.endsWith(':'))
        name.chop(1);
    return name.trimmed().toLower();
}

size_t onHeader(char *data, size_t size, size_t count, void *user)
{
    auto *x = static_cast<Exchange *>(user);
    const size_t n = size * count;
    QByteArray line(data, qsizetype(n));
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.startsWith("HTTP/")) {
        // A new response (an interim 1xx answer is followed by the real one).
        x->Response->Headers.clear();
        x->Response->StatusLine = QString::fromLatin1(line);
        const QList<QByteArray> parts = line.split(' ');
        x->Response->Status = parts.size() > 1 ? parts.at(1).toInt() : 0;
        x->Announced = 0;
        return n;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon > 0) {
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        x->Response->Headers.append({name, value});
        if (name.compare("content-length", Qt::CaseInsensitive) == 0)
            x->Announced = value.toLongLong();
    }
    return n;
}

size_t onBody(char *data, size_t size, size_t count, void *user)
{
    auto *x = static_cast<Exchange *>(user);
    const size_t n = size * count;
    if (x->Response->Body.size() + qint64(n) > x->Options->MaxBodySize) {
        x->TooLarge = true;
        return 0;  // ends the transfer with a write error
    }
    x->Response->Body.append(data, qsizetype(n));
    return n;
}

int onProgress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto *x = static_cast<Exchange *>(user);
    if (!x->Options->Progress)
        return 0;
    if (!x->Options->Progress(x->Response->Body.size(), x->Announced)) {
        x->Stopped = true;
        return 1;
    }
    return 0;
}

struct CurlDeleter
{
    void operator()(CURL *h) const { curl_easy_cleanup(h); }
};

QString sizeText(qint64 bytes)
{
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        return QStringLiteral("%1 МБ").arg(bytes / (1024 * 1024));
    return QStringLiteral("%1 байт").arg(bytes);
}

// One request; false when the exchange did not complete.
bool requestOnce(const QString &url, const HttpRequestOptions &o, HttpResponse &r)
{
    std::unique_ptr<CURL, CurlDeleter> h(curl_easy_init());
    if (!h) {
        r.Outcome = HttpOutcome::Failed;
        r.ErrorText = QStringLiteral("libcurl: no easy handle");
        return false;
    }
    char error[CURL_ERROR_SIZE] = {};
    Exchange x;
    x.Options = &o;
    x.Response = &r;
    r.Body.clear();
    r.Headers.clear();
    r.Status = 0;
    r.StatusLine.clear();

    CURL *c = h.get();
    const QByteArray u = QUrl(url).toEncoded();
    curl_easy_setopt(c, CURLOPT_URL, u.constData());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    const QByteArray ca = o.CAFile.toLocal8Bit();
    if (!o.CAFile.isEmpty()) {
        curl_easy_setopt(c, CURLOPT_CAINFO, ca.constData());
        curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(qMax(1, o.ConnectTimeoutMs)));
    if (o.TimeoutMs > 0) {
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(qMax(1, (o.TimeoutMs + 999) / 1000)));
    }
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(o.MaxBodySize));
    const QByteArray agent = o.UserAgent.toUtf8();
    if (!agent.isEmpty())
        curl_easy_setopt(c, CURLOPT_USERAGENT, agent.constData());
    const QByteArray method = o.Method.trimmed().toUpper().toLatin1();
    if (method == "HEAD")
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    else if (!method.isEmpty() && method != "GET")
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.constData());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &x);

    const CURLcode rc = curl_easy_perform(c);
    ++r.Requests;
    r.FinalUrl = url;
    if (rc == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        r.Status = int(status);
        return true;
    }
    if (x.TooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
        r.Outcome = HttpOutcome::TooLarge;
        r.ErrorText = QStringLiteral("Ответ сервера больше допустимого размера (%1)").arg(sizeText(o.MaxBodySize));
    } else if (x.Stopped) {
        r.Outcome = HttpOutcome::Stopped;
        r.ErrorText = QStringLiteral("Остановлено пользователем");
    } else {
        r.Outcome = HttpOutcome::Failed;
        r.ErrorText = QString::fromLocal8Bit(error[0] ? error : curl_easy_strerror(rc));
    }
    r.Body.clear();
    return false;
}

}  // namespace

QByteArray headerValue(const QList<QPair<QByteArray, QByteArray>> &Headers, const QByteArray &Name)
{
    const QByteArray wanted = trimmedName(Name);
    for (const auto &h : Headers)
        if (h.first.toLower() == wanted)
            return h.second;
    return {};
}

HttpResponse httpExchange(const QString &Url, const HttpRequestOptions &Options)
{
    detail::curlGlobalInit();
    HttpResponse r;
    QString url = Url;
    const int limit = qMax(1, Options.MaxRequests);
    for (int i = 0; i < limit; ++i) {
        if (!requestOnce(url, Options, r))
            return r;
        r.Outcome = HttpOutcome::Completed;
        if (!Options.FollowRedirects || i + 1 == limit)
            break;
        const QByteArray location = headerValue(r.Headers, "Location");
        if (location.isEmpty())
            break;
        const QUrl current(url);
        const QUrl next = current.resolved(QUrl::fromEncoded(location));
        const QString scheme = next.scheme().toLower();
        const bool fromHttps = current.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
        const bool allowed = scheme == QLatin1String("https") ||
                             (scheme == QLatin1String("http") && Options.AllowHttpRedirect && !fromHttps);
        if (!allowed) {
            r.Outcome = HttpOutcome::RedirectRefused;
            r.ErrorText = QStringLiteral("Переадресация на незащищенный адрес запрещена: ") +
                          next.toDisplayString();
            r.Body.clear();
            return r;
        }
        url = next.toString(QUrl::FullyEncoded);
    }
    return r;
}

}  // namespace kw::inet
