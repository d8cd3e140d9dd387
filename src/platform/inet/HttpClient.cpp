/*
 * Performs HTTP and HTTPS requests through libcurl and follows redirects itself, with a new handle
 * for each hop. httpExchange loops over requestOnce, which sets the options, runs the transfer and
 * sorts the result into an outcome. The callbacks share one Exchange record with requestOnce; its
 * flags say why a callback ended the transfer, which libcurl's own error code does not. Headers
 * come before the body, so the first body piece can settle whether the body is stored or dropped.
 * The caller's Authorization and Cookie headers go only to the host and port of the first address.
 */
#include "platform/inet/HttpClient.h"

#include "platform/inet/CurlSession.h"
#include "platform/inet/ServerText.h"

#include <QIODevice>
#include <QLocale>
#include <QUrl>
#include <cerrno>
#include <cstring>
#include <curl/curl.h>
#include <memory>

namespace kw::inet {

namespace {

// State of a single request, handed to the callbacks as their user pointer. It lives on the stack
// of requestOnce, which reads the flags once the transfer has ended.
struct Exchange
{
    const HttpRequestOptions *Options = nullptr;
    HttpResponse *Response = nullptr;
    // Whether a response with a "Location" is followed (its body then discarded).
    bool MayFollow = false;
    // Set by the first body piece, so it stays false for a response without a body; requestOnce
    // relies on that to ask AcceptBody afterwards.
    bool BodyDecided = false;
    bool DiscardBody = false;
    bool TooLarge = false;
    bool Stopped = false;
    bool SinkFailed = false;
    bool Asked = false;     // AcceptBody was asked
    bool Refused = false;   // and said no
    int SinkErrno = 0;  // errno right after a failed write, for devices that keep no reason
    // The Content-Length of the current response, given to Progress as the expected size; 0 when
    // the server names none.
    qint64 Announced = 0;
    QList<QByteArray> SetCookies;
};

// Lets a caller write "Location" or "Location:"; both become "location".
QByteArray trimmedName(QByteArray name)
{
    name = name.trimmed();
    if (name.endsWith(':'))
        name.chop(1);
    return name.trimmed().toLower();
}

QByteArray headerName(const QByteArray &line)
{
    const qsizetype colon = line.indexOf(':');
    return colon < 0 ? line.trimmed().toLower() : line.left(colon).trimmed().toLower();
}

// libcurl passes one header line at a time without a terminating zero, so the length comes from
// size * count. Returning anything but n would end the transfer.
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
        // Only the cookies of the last response in a transfer reach the caller's list.
        x->SetCookies.clear();
        x->Response->StatusLine = serverText(line);
        const QList<QByteArray> parts = line.split(' ');
        // "HTTP/1.1 404 Not Found" gives 404; a second part that is no number gives 0.
        x->Response->Status = parts.size() > 1 ? parts.at(1).toInt() : 0;
        x->Announced = 0;
        return n;
    }
    const qsizetype colon = line.indexOf(':');
    // The blank line that ends the headers has no colon and is passed over, as is a line with an
    // empty name. Repeated headers are kept as separate entries.
    if (colon > 0) {
        const QByteArray name = line.left(colon).trimmed();
        const QByteArray value = line.mid(colon + 1).trimmed();
        x->Response->Headers.append({name, value});
        if (name.compare("content-length", Qt::CaseInsensitive) == 0)
            x->Announced = value.toLongLong();
        else if (name.compare("set-cookie", Qt::CaseInsensitive) == 0)
            x->SetCookies.append(value);
    }
    return n;
}

// Whether the response is one whose body the exchange drops (a redirect it follows).
bool followed(const Exchange *x)
{
    // httpExchange decides on the same two conditions, and the status code plays no part in
    // either. They have to agree, or a response returned to the caller could have lost its body.
    return x->MayFollow && !headerValue(x->Response->Headers, "Location").isEmpty();
}

// Asks AcceptBody about the final response once; false when it refused the body.
bool bodyAccepted(Exchange *x)
{
    // onBody comes here for each piece, so the first answer is remembered instead of asking again.
    if (!x->Asked && x->Options->AcceptBody) {
        x->Asked = true;
        x->Refused = !x->Options->AcceptBody(x->Response->Status, x->Response->Headers);
    }
    return !x->Refused;
}

// The order of the tests matters: a redirect's body is dropped before AcceptBody is asked, and
// nothing is written before the size is checked.
size_t onBody(char *data, size_t size, size_t count, void *user)
{
    auto *x = static_cast<Exchange *>(user);
    const size_t n = size * count;
    if (!x->BodyDecided) {
        x->BodyDecided = true;
        x->DiscardBody = followed(x);
    }
    if (x->DiscardBody)
        return n;
    if (!bodyAccepted(x))
        return 0;  // ends the transfer with a write error
    const qint64 limit = x->Options->MaxBodySize;
    // With a limit of 100 and 90 bytes stored, a piece of 20 is refused whole and BodySize stays
    // 90. A limit of 0 or less means none.
    if (limit > 0 && x->Response->BodySize + qint64(n) > limit) {
        x->TooLarge = true;
        return 0;  // ends the transfer with a write error
    }
    if (QIODevice *sink = x->Options->BodySink) {
        // Cleared so that an older error is not taken for the reason of this write. A short write
        // counts as a failure too.
        errno = 0;
        if (sink->write(data, qint64(n)) != qint64(n)) {
            x->SinkFailed = true;
            x->SinkErrno = errno;
            return 0;
        }
    } else {
        x->Response->Body.append(data, qsizetype(n));
    }
    // Counts bytes sent to the sink as well, where Body stays empty.
    x->Response->BodySize += qint64(n);
    return n;
}

// libcurl also calls this while no data moves, so AbortFlag is noticed during a stall. A nonzero
// result ends the transfer; the counters libcurl offers are ignored in favour of BodySize and
// Announced.
int onProgress(void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto *x = static_cast<Exchange *>(user);
    if (x->Options->AbortFlag && x->Options->AbortFlag->load()) {
        x->Stopped = true;
        return 1;
    }
    if (!x->Options->Progress || x->DiscardBody)
        return 0;
    if (!x->Options->Progress(x->Response->BodySize, x->Announced)) {
        x->Stopped = true;
        return 1;
    }
    return 0;
}

// Frees the handle on every way out of requestOnce.
struct CurlDeleter
{
    void operator()(CURL *h) const { curl_easy_cleanup(h); }
};

struct SlistDeleter
{
    void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};

QString sizeText(qint64 bytes)
{
    // Only whole megabytes are shortened: 10485760 gives "10 МБ", while 1500000 stays in bytes.
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        return QStringLiteral("%1 МБ").arg(bytes / (1024 * 1024));
    return QStringLiteral("%1 байт").arg(bytes);
}

// host:port of an address, to tell when a redirect leaves the first host.
QString hostKey(const QUrl &url)
{
    const int defaultPort = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
    return url.host().toLower() + QLatin1Char(':') + QString::number(url.port(defaultPort));
}

// Merges the cookies of Set-Cookie values ("name=value; attributes") into a list
// of "name=value" lines.
void mergeCookies(QStringList &cookies, const QList<QByteArray> &setCookies)
{
    for (const QByteArray &header : setCookies) {
        // "id=5; Path=/" leaves "id=5"; the attributes are not kept.
        const QByteArray pair = header.split(';').value(0).trimmed();
        const qsizetype eq = pair.indexOf('=');
        if (eq <= 0)
            continue;
        const QString name = QString::fromUtf8(pair.left(eq).trimmed());
        const QString line = name + QLatin1Char('=') + QString::fromUtf8(pair.mid(eq + 1).trimmed());
        bool replaced = false;
        for (QString &c : cookies) {
            // Names are compared with their case. Only the first "=" separates, so "a=b=c" is the
            // cookie "a" with the value "b=c".
            if (c.section(QLatin1Char('='), 0, 0).trimmed() == name) {
                c = line;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            cookies << line;
    }
}

// One request; false when the exchange did not complete.
bool requestOnce(const QString &url, const HttpRequestOptions &o, bool firstHost, bool mayFollow, HttpResponse &r)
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
    x.MayFollow = mayFollow;
    // r is shared by all hops, so what the previous one left is cleared. Requests is not, because
    // it adds up over the hops.
    r.Body.clear();
    r.BodySize = 0;
    r.Headers.clear();
    r.Status = 0;
    r.StatusLine.clear();
    r.ReadTimedOut = false;
    r.BodyCut = false;
    r.BodyRefused = false;

    CURL *c = h.get();
    const QByteArray u = QUrl(url).toEncoded();
    curl_easy_setopt(c, CURLOPT_URL, u.constData());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are left to httpExchange, which checks each new address and lets requestOnce leave
    // out headers meant for the first host.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, o.VerifyPeer ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, o.VerifyPeer ? 2L : 0L);
    curl_easy_setopt(c, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    const QByteArray ca = o.CAFile.toLocal8Bit();
    if (!o.CAFile.isEmpty()) {
        curl_easy_setopt(c, CURLOPT_CAINFO, ca.constData());
        // Without this a built-in certificate folder could be consulted besides CAFile.
        curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(qMax(1, o.ConnectTimeoutMs)));
    // TimeoutMs bounds a stall, not the whole transfer: it ends when less than one byte per second
    // arrives for that long. Milliseconds are rounded up, so 1500 gives (1500 + 999) / 1000 = 2
    // seconds.
    if (o.TimeoutMs > 0) {
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(qMax(1, (o.TimeoutMs + 999) / 1000)));
    }
    // A body bound for a file is read in large pieces (fewer reads, writes and calls).
    if (o.BodySink)
        curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024);
    // Ends the request early when the announced length is too large; onBody catches a body whose
    // length was not announced.
    if (o.MaxBodySize > 0)
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(o.MaxBodySize));
    if (o.HttpVersion == QLatin1String("1.0"))
        curl_easy_setopt(c, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0));
    else if (o.HttpVersion == QLatin1String("1.1"))
        curl_easy_setopt(c, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    const QByteArray agent = o.UserAgent.toUtf8();
    if (!agent.isEmpty())
        curl_easy_setopt(c, CURLOPT_USERAGENT, agent.constData());

    const QByteArray proxy = o.ProxyHost.trimmed().toUtf8();
    const QByteArray proxyUser = o.ProxyUser.toUtf8();
    const QByteArray proxyPass = o.ProxyPass.toUtf8();
    if (!proxy.isEmpty()) {
        curl_easy_setopt(c, CURLOPT_PROXY, proxy.constData());
        bool portOk = false;
        const long port = o.ProxyPort.trimmed().toLong(&portOk);
        // An empty or unreadable port leaves the one written in ProxyHost, or libcurl's default.
        if (portOk && port > 0)
            curl_easy_setopt(c, CURLOPT_PROXYPORT, port);
        if (!proxyUser.isEmpty()) {
            curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, proxyUser.constData());
            curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, proxyPass.constData());
        }
    }

    const QByteArray method = o.Method.trimmed().toUpper().toLatin1();
    if (method == "HEAD") {
        // A HEAD answer may announce a length but carries no body; without this option libcurl
        // would wait for one. Options.Body is not sent here.
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else {
        if (!o.Body.isEmpty() || method == "POST" || method == "PUT") {
            // The size is given explicitly because the body may hold zero bytes. libcurl does not
            // copy the data, so o.Body must stay unchanged until the transfer ends.
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(o.Body.size()));
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, o.Body.constData());
        }
        // Setting POSTFIELDS turns the request into a POST, so other methods, and GET with a body,
        // have to be named again. An empty Method thus means POST with a body and GET without.
        if (!method.isEmpty() && method != "GET" && method != "POST")
            curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.constData());
        else if (method == "GET" && !o.Body.isEmpty())
            curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "GET");
    }

    // Request headers: the caller's, the body's type, the cookies of the first host.
    curl_slist *raw = nullptr;
    auto add = [&raw](const QByteArray &line) { raw = curl_slist_append(raw, line.constData()); };
    bool typeGiven = false;
    for (const QByteArray &line : o.Headers) {
        const QByteArray name = headerName(line);
        // A redirect can lead to a foreign host, which must not receive the caller's credentials.
        if (!firstHost && (name == "authorization" || name == "cookie"))
            continue;
        if (name == "content-type")
            typeGiven = true;
        add(line);
    }
    // "Content-Type:" with no value removes the form type that libcurl would otherwise add to a
    // posted body.
    if (!typeGiven)
        add(o.MimeType.isEmpty() ? QByteArray("Content-Type:") : "Content-Type: " + o.MimeType.toLatin1());
    // Removes the "Expect: 100-continue" libcurl may add to larger bodies, which costs a wait when
    // the server does not answer it.
    add("Expect:");
    // The list is read anew for each hop, so a cookie set by a redirect goes along with the next
    // request to the first host.
    if (firstHost && o.Cookies && !o.Cookies->isEmpty())
        add("Cookie: " + o.Cookies->join(QStringLiteral("; ")).toUtf8());
    // libcurl keeps only a pointer to the list, so it has to outlive curl_easy_perform.
    std::unique_ptr<curl_slist, SlistDeleter> headers(raw);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
    // Progress is off by default, and onProgress would not be called without this.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &x);

    const CURLcode rc = curl_easy_perform(c);
    ++r.Requests;
    r.FinalUrl = url;
    // A refused body ends in a write error, yet the exchange counts as completed, since the status
    // and headers are all there.
    if (rc == CURLE_OK || x.Refused) {
        long status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        r.Status = int(status);
        if (firstHost && o.Cookies)
            mergeCookies(*o.Cookies, x.SetCookies);
        // A final response without a body is asked about too.
        if (!x.BodyDecided && !followed(&x))
            bodyAccepted(&x);
        r.BodyRefused = x.Refused;
        return true;
    }
    // The flags are looked at before rc is turned into text, because a stop by a callback would
    // otherwise read as a plain write or abort error.
    if (x.TooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
        r.Outcome = HttpOutcome::TooLarge;
        r.ErrorText = QStringLiteral("Ответ сервера больше допустимого размера (%1)").arg(sizeText(o.MaxBodySize));
    } else if (x.SinkFailed) {
        r.Outcome = HttpOutcome::SinkFailed;
        QString reason = o.BodySink->errorString();
        // "Unknown error" is what a Qt device reports when it has no reason of its own; the saved
        // errno then says more.
        if (x.SinkErrno != 0 && (reason.isEmpty() || reason == QLatin1String("Unknown error")))
            reason = QString::fromLocal8Bit(std::strerror(x.SinkErrno));
        r.ErrorText = QStringLiteral("Не удалось записать ответ сервера: ") + reason;
    } else if (x.Stopped) {
        r.Outcome = HttpOutcome::Stopped;
        r.ErrorText = QStringLiteral("Остановлено пользователем");
    } else {
        r.Outcome = HttpOutcome::Failed;
        r.ErrorText = detail::curlFailureText(rc, error);
        // A nonzero Status means a status line had arrived, so the server answered and then fell
        // silent. A timeout while connecting leaves the flag false.
        r.ReadTimedOut = rc == CURLE_OPERATION_TIMEDOUT && r.Status != 0;
        r.BodyCut = (rc == CURLE_PARTIAL_FILE || rc == CURLE_RECV_ERROR) && r.Status != 0;
    }
    // The part of the body already received is kept just for those two cases. What a sink has
    // taken is not undone.
    if (!r.ReadTimedOut && !r.BodyCut)
        r.Body.clear();
    return false;
}

}  // namespace

QDateTime parseHttpDate(const QString &Text)
{
    // Folds the double blank that the third format puts before a one-digit day, so "Nov  6"
    // matches "MMM d".
    const QString t = Text.simplified();
    // Day and month names are English whatever language the system uses.
    const QLocale c = QLocale::c();
    for (const char *format : {"ddd, dd MMM yyyy HH:mm:ss 'GMT'", "dddd, dd-MMM-yy HH:mm:ss 'GMT'",
                               "ddd MMM d HH:mm:ss yyyy"}) {
        QDateTime d = c.toDateTime(t, QLatin1String(format));
        if (d.isValid()) {
            // A two-digit year is read into the 1900s: 1924 becomes 2024, while 1994 stays.
            if (d.date().year() < 1970)
                d = d.addYears(100);
            // Marks the value as UTC without shifting the clock time that was read.
            d.setTimeSpec(Qt::UTC);
            return d;
        }
    }
    return {};
}

// The first match wins. A missing header and one with an empty value both give an empty result.
QByteArray headerValue(const QList<QPair<QByteArray, QByteArray>> &Headers, const QByteArray &Name)
{
    const QByteArray wanted = trimmedName(Name);
    for (const auto &h : Headers)
        if (h.first.toLower() == wanted)
            return h.second;
    return {};
}

// MaxRequests includes the first request, so 3 allows two redirects. The last permitted response
// is returned with its body, as Completed, even if it names another Location. Each hop sends the
// same method and body again.
HttpResponse httpExchange(const QString &Url, const HttpRequestOptions &Options)
{
    detail::curlGlobalInit();
    HttpResponse r;
    QString url = Url;
    const QString firstKey = hostKey(QUrl(Url));
    const int limit = qMax(1, Options.MaxRequests);
    for (int i = 0; i < limit; ++i) {
        const bool mayFollow = Options.FollowRedirects && i + 1 < limit;
        if (!requestOnce(url, Options, hostKey(QUrl(url)) == firstKey, mayFollow, r))
            return r;
        r.Outcome = HttpOutcome::Completed;
        if (!mayFollow)
            break;
        const QByteArray location = headerValue(r.Headers, "Location");
        if (location.isEmpty())
            break;
        const QUrl current(url);
        const QUrl next = current.resolved(QUrl::fromEncoded(location));
        const QString scheme = next.scheme().toLower();
        const bool fromHttps = current.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
        // https is accepted from either scheme; http needs AllowHttpRedirect and is refused in any
        // case when the current address is https.
        const bool allowed = scheme == QLatin1String("https") ||
                             (scheme == QLatin1String("http") && Options.AllowHttpRedirect && !fromHttps);
        if (!allowed) {
            // Status and Headers stay those of the redirect, so the caller can still inspect them.
            r.Outcome = HttpOutcome::RedirectRefused;
            r.ErrorText = (scheme == QLatin1String("http")
                               ? QStringLiteral("Переадресация на незащищенный адрес запрещена: ")
                               : QStringLiteral("Переадресация на адрес, не являющийся http или https, запрещена: ")) +
                          next.toDisplayString();
            r.Body.clear();
            return r;
        }
        url = next.toString(QUrl::FullyEncoded);
    }
    return r;
}

}  // namespace kw::inet
