/*
 * Sets up libcurl handles for line-based server sessions and finds out whether a server offers an
 * upgrade to TLS. The probe opens a clear connection with the shared session options and collects
 * the server's replies through curl's debug callback. Those bytes are cut into lines, which are
 * then searched for the STLS or STARTTLS capability. Curl result codes become Russian messages for
 * the user.
 */
#include "platform/inet/CurlSession.h"

#include "platform/inet/ServerText.h"

#include <QtGlobal>
#include <mutex>

namespace kw::inet::detail {

// call_once makes concurrent first callers wait until the one initialisation has finished.
void curlGlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

QString curlFailureText(CURLcode rc, const char *detail)
{
    QString what;
    switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        what = QStringLiteral("Сервер не найден");
        break;
    case CURLE_COULDNT_CONNECT:
        what = QStringLiteral("Нет соединения с сервером");
        break;
    case CURLE_OPERATION_TIMEDOUT:
        what = QStringLiteral("Время ожидания ответа сервера истекло");
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
        what = QStringLiteral("Ошибка защищенного соединения");
        break;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
        what = QStringLiteral("Соединение с сервером прервано");
        break;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        what = QStringLiteral("Неверный адрес");
        break;
    default:
        what = QStringLiteral("Ошибка обмена с сервером");
        break;
    }
    // The text from curl's error buffer is preferred; when it is null or empty, curl's general
    // text for the code follows the colon instead.
    const QString more = QString::fromLocal8Bit(detail && *detail ? detail : curl_easy_strerror(rc)).trimmed();
    return more.isEmpty() ? what : what + QStringLiteral(": ") + more;
}

// The error buffer, callbacks and their data pointers are stored uncopied, so they must outlive
// their use by the handle; string options are copied by curl, so local byte arrays suffice.
void applySessionOptions(CURL *h, const CurlSessionOptions &o)
{
    if (o.ErrorBuffer)
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, o.ErrorBuffer);
    // Keeps curl from using signals for timeouts, which is unsafe in a multithreaded process.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    if (o.Debug) {
        curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, o.Debug);
        curl_easy_setopt(h, CURLOPT_DEBUGDATA, o.DebugData);
    }
    if (o.Progress) {
        // Curl calls the progress function only once NOPROGRESS is switched off.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, o.Progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, o.ProgressData);
    }
    // At least 1 ms, because zero would select curl's own default timeout.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, long(qMax(1, o.ConnectTimeoutMs)));
    // Rounded up to whole seconds, at least one: 1500 ms gives 2, and 0 gives 1. A zero would turn
    // the low-speed check off.
    const long readSeconds = long(qMax(1, (o.ReadTimeoutMs + 999) / 1000));
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, readSeconds);
    // A transfer staying below one byte per second for readSeconds is aborted as timed out.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, readSeconds);
    const QByteArray protocol = QByteArray(o.Scheme) + (o.ImplicitTls ? "s" : "");
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocol.constData());
    // Never CURLUSESSL_TRY: it goes on in clear, login included, when the server refuses
    // the upgrade it offered.
    curl_easy_setopt(h, CURLOPT_USE_SSL, long(o.ImplicitTls || o.StartTls ? CURLUSESSL_ALL : CURLUSESSL_NONE));
    // This is the lowest version accepted; newer ones may still be negotiated.
    curl_easy_setopt(h, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!o.CAFile.isEmpty()) {
        const QByteArray ca = o.CAFile.toLocal8Bit();
        curl_easy_setopt(h, CURLOPT_CAINFO, ca.constData());
        // Clears the default certificate directory so that it does not add authorities to those in
        // CAFile.
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
}

QByteArray sessionUrl(const CurlSessionOptions &o, const QString &host, int port, const QString &path)
{
    QString h = host;
    // An IPv6 literal needs brackets to keep its colons apart from the port: "::1" with port 465
    // becomes "[::1]:465".
    if (h.contains(QLatin1Char(':')) && !h.startsWith(QLatin1Char('[')))
        h = QLatin1Char('[') + h + QLatin1Char(']');
    return QByteArray(o.Scheme) + (o.ImplicitTls ? "s" : "") + "://" + h.toUtf8() + ':' + QByteArray::number(port) +
           path.toUtf8();
}

namespace {

// Receives the probe's replies: pending holds an unfinished line between callbacks, lines the
// complete ones.
struct ProbeTap
{
    QByteArray pending;
    QStringList lines;
};

int probeDebug(CURL *, curl_infotype type, char *data, size_t size, void *user)
{
    if (type == CURLINFO_HEADER_IN) {
        auto *tap = static_cast<ProbeTap *>(user);
        takeReplyLines(tap->pending, data, size, tap->lines);
    }
    return 0;
}

} // namespace

// POP3 needs a line that is just "STLS". Other schemes are read as SMTP replies: "250-STARTTLS"
// and the final "250 STARTTLS" both match, as the first word after the four-character prefix is
// compared.
bool offersStartTls(const char *scheme, const QStringList &lines)
{
    const bool pop3 = qstrcmp(scheme, "pop3") == 0;
    for (const QString &line : lines) {
        if (pop3) {
            if (line.trimmed().compare(QLatin1String("STLS"), Qt::CaseInsensitive) == 0)
                return true;
        } else if (line.size() > 4 && line.startsWith(QLatin1String("250")) &&
                   (line[3] == u'-' || line[3] == u' ') &&
                   line.mid(4).trimmed().section(u' ', 0, 0).compare(QLatin1String("STARTTLS"), Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

ServerOffer probeServer(const CurlSessionOptions &options, const QString &host, int port, const QString &path)
{
    ServerOffer offer;
    CURL *h = curl_easy_init();
    if (!h) {
        offer.Code = CURLE_OUT_OF_MEMORY;
        offer.Error = QStringLiteral("Не удалось создать соединение");
        return offer;
    }
    char error[CURL_ERROR_SIZE] = {};
    ProbeTap tap;
    CurlSessionOptions o = options;
    // Both TLS modes are turned off in the copy, so the greeting and capabilities arrive in clear
    // and the caller's options stay unchanged.
    o.ImplicitTls = false;
    o.StartTls = false;
    o.ErrorBuffer = error;
    o.Debug = &probeDebug;
    o.DebugData = &tap;
    applySessionOptions(h, o);
    const QByteArray url = sessionUrl(o, host, port, path);
    curl_easy_setopt(h, CURLOPT_URL, url.constData());
    // The protocol's connect phase only: without a user name it ends before any login.
    curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
    offer.Code = curl_easy_perform(h);
    if (offer.Code != CURLE_OK)
        offer.Error = curlFailureText(offer.Code, error);
    // The handle goes before error and tap, which it points to, leave scope.
    curl_easy_cleanup(h);
    offer.Lines = tap.lines;
    // Lines received before a failure are examined too, so Code and StartTls are set
    // independently.
    offer.StartTls = offersStartTls(options.Scheme, tap.lines);
    return offer;
}

// Chunks may end anywhere: "250-SI" stays in pending, and a following "ZE\r\n" completes
// "250-SIZE". A tail without a newline is not reported until a later call finishes it.
void takeReplyLines(QByteArray &pending, const char *data, size_t size, QStringList &lines)
{
    pending.append(data, qsizetype(size));
    qsizetype nl;
    while ((nl = pending.indexOf('\n')) >= 0) {
        QByteArray line = pending.left(nl);
        pending.remove(0, nl + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        lines << serverText(line);
    }
}

} // namespace kw::inet::detail
