/*
 * Carries one request of the object over to httpExchange and brings its answer back into the same
 * fields. HTTPMethod goes through exchange with redirects off and a limit of one request. Headers
 * and Document serve both ways: they hold the request before the call and the response after it,
 * so they have to be filled anew for the next request.
 */
#include "platform/inet/HttpSend.h"

namespace kw::inet {

namespace {

constexpr qint64 kMemoryBodyLimit = 50LL * 1024 * 1024;

}  // namespace

THTTPSend::THTTPSend() = default;

THTTPSend::~THTTPSend() = default;

// Cookies, the proxy, the time-outs and the last result stay as they are.
void THTTPSend::Clear()
{
    RangeStart = 0;
    RangeEnd = 0;
    Document.clear();
    Headers.clear();
    MimeType = QStringLiteral("text/html");
}

void THTTPSend::DecodeStatus(const QString &Value)
{
    // "HTTP/1.1 404 Not Found": the code after the first blank, the reason after that.
    const QString rest = Value.section(QLatin1Char(' '), 1).trimmed();
    FResultCode = rest.section(QLatin1Char(' '), 0, 0).toInt();
    FResultString = rest.contains(QLatin1Char(' ')) ? rest.section(QLatin1Char(' '), 1).trimmed() : QString();
}

void THTTPSend::Abort()
{
    FAbort = true;
}

bool THTTPSend::HTTPMethod(const QString &Method, const QString &URL)
{
    return exchange(Method, URL, false, 1, {}, {});
}

bool THTTPSend::exchange(const QString &Method, const QString &URL, bool Follow, int MaxRequests,
                         const QList<QByteArray> &ExtraHeaders,
                         const std::function<bool(qint64 Read, qint64 Total)> &Progress)
{
    FAbort = false;
    HttpRequestOptions o;
    o.Method = Method;
    o.UserAgent = UserAgent;
    o.HttpVersion = Protocol.trimmed();
    for (const QString &line : std::as_const(Headers))
        if (!line.trimmed().isEmpty())
            o.Headers << line.toUtf8();
    o.Headers << ExtraHeaders;
    // RangeStart 500 with RangeEnd 0 gives "bytes=500-", all from byte 500 on; 0 with 499 gives
    // "bytes=0-499", the first 500 bytes.
    if (RangeStart > 0 || RangeEnd > 0)
        o.Headers << "Range: bytes=" + QByteArray::number(RangeStart) + '-' +
                         (RangeEnd > 0 ? QByteArray::number(RangeEnd) : QByteArray());
    o.Body = Document;
    if (!Document.isEmpty())
        o.MimeType = MimeType;
    o.Cookies = &Cookies;
    o.ProxyHost = ProxyHost;
    o.ProxyPort = ProxyPort;
    o.ProxyUser = ProxyUser;
    o.ProxyPass = ProxyPass;
    o.ConnectTimeoutMs = ConnectionTimeout;
    o.TimeoutMs = Timeout;
    o.CAFile = CAFile;
    o.VerifyPeer = VerifyCert;
    o.FollowRedirects = Follow;
    o.MaxRequests = qMax(1, MaxRequests);
    o.MaxBodySize = MaxBodySize > 0 ? MaxBodySize : (BodySink ? 0 : kMemoryBodyLimit);
    o.BodySink = BodySink;
    o.Progress = Progress;
    o.AbortFlag = &FAbort;

    const HttpResponse r = httpExchange(URL, o);
    // Emptied before the outcome is looked at, so that after a failure the request's own headers
    // and body do not pass for a response.
    Headers.clear();
    Document.clear();
    FOutcome = r.Outcome;
    FFinalURL = r.FinalUrl;
    FDownloadSize = r.BodySize;
    if (r.Outcome != HttpOutcome::Completed) {
        FErrorText = r.ErrorText;
        FResultCode = 0;
        FResultString.clear();
        return false;
    }
    FErrorText.clear();
    for (const auto &h : r.Headers)
        Headers << QString::fromLatin1(h.first + ": " + h.second);
    Document = r.Body;
    DecodeStatus(r.StatusLine);
    // A status line without a readable number leaves 0 here; the status httpExchange reports then
    // takes its place.
    if (FResultCode == 0)
        FResultCode = r.Status;
    return true;
}

}  // namespace kw::inet
