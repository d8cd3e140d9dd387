#include "platform/inet/CurlSession.h"

#include <QtGlobal>

#include <mutex>

namespace kw::inet::detail {

void curlGlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void applySessionOptions(CURL *h, const CurlSessionOptions &o)
{
    if (o.ErrorBuffer)
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, o.ErrorBuffer);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    if (o.Debug) {
        curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, o.Debug);
        curl_easy_setopt(h, CURLOPT_DEBUGDATA, o.DebugData);
    }
    if (o.Progress) {
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, o.Progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, o.ProgressData);
    }
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(qMax(1, o.ConnectTimeoutMs)));
    const long readSeconds = long(qMax(1, (o.ReadTimeoutMs + 999) / 1000));
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, readSeconds);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, readSeconds);
    const QByteArray protocol = QByteArray(o.Scheme) + (o.ImplicitTls ? "s" : "");
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocol.constData());
    curl_easy_setopt(h, CURLOPT_USE_SSL, long(o.ImplicitTls ? CURLUSESSL_ALL : CURLUSESSL_TRY));
    curl_easy_setopt(h, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!o.CAFile.isEmpty()) {
        const QByteArray ca = o.CAFile.toLocal8Bit();
        curl_easy_setopt(h, CURLOPT_CAINFO, ca.constData());
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
}

QByteArray sessionUrl(const CurlSessionOptions &o, const QString &host, int port, const QString &path)
{
    QString h = host;
    if (h.contains(QLatin1Char(':')) && !h.startsWith(QLatin1Char('[')))
        h = QLatin1Char('[') + h + QLatin1Char(']');
    return QByteArray(o.Scheme) + (o.ImplicitTls ? "s" : "") + "://" + h.toUtf8() + ':' + QByteArray::number(port) +
           path.toUtf8();
}

void takeReplyLines(QByteArray &pending, const char *data, size_t size, QStringList &lines, bool utf8)
{
    pending.append(data, qsizetype(size));
    qsizetype nl;
    while ((nl = pending.indexOf('\n')) >= 0) {
        QByteArray line = pending.left(nl);
        pending.remove(0, nl + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        lines << (utf8 ? QString::fromUtf8(line) : QString::fromLatin1(line));
    }
}

} // namespace kw::inet::detail
