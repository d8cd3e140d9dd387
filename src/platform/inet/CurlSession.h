#pragma once

// What the clients on libcurl share: the one-time library set-up, the failure texts,
// and for POP3 and SMTP the session options (time-outs, transport security, certificate
// file, the server-reply tap), the look at what a server offers before the login and the
// reader that splits the server's lines. Internal to this folder.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <curl/curl.h>

namespace kw::inet::detail {

// curl_global_init once per process, before the first easy handle.
void curlGlobalInit();

struct CurlSessionOptions
{
    const char *Scheme = nullptr;    // "pop3", "smtp"; "s" is appended for implicit TLS
    bool ImplicitTls = false;
    // The plain port's session must become TLS (STLS, STARTTLS) before anything else is
    // sent, or end: set when the server offered it (probeServer).
    bool StartTls = false;
    int ConnectTimeoutMs = 60000;
    int ReadTimeoutMs = 60000;
    QString CAFile;
    char *ErrorBuffer = nullptr;     // CURL_ERROR_SIZE bytes
    curl_debug_callback Debug = nullptr;
    void *DebugData = nullptr;
    curl_xferinfo_callback Progress = nullptr;
    void *ProgressData = nullptr;
};

// What went wrong, in the program's words ("Нет соединения с сервером"), followed by
// libcurl's detail (the error buffer, else the code's own text).
QString curlFailureText(CURLcode rc, const char *detail);

// Sets the options every mail session uses: no signals, the debug tap for the
// server's replies, progress, connect and reply time-outs, the allowed protocol,
// TLS 1.2 or newer (implicit, or the upgrade of StartTls, required: libcurl never goes
// on in clear after a refused upgrade) with the peer and host verified, and the
// certificate file when one is given. Without either the session stays in clear.
void applySessionOptions(CURL *handle, const CurlSessionOptions &options);

// What a plain port offers before any login: one short connection that reads the
// greeting and the capability answer (CAPA, EHLO with the URL path as its name), sends
// nothing else and is closed without QUIT.
struct ServerOffer
{
    CURLcode Code = CURLE_OK;
    QString Error;       // curlFailureText when Code is not CURLE_OK
    QStringList Lines;   // the server's lines
    bool StartTls = false;  // STLS (POP3) or STARTTLS (SMTP) among the capabilities
};
ServerOffer probeServer(const CurlSessionOptions &options, const QString &host, int port, const QString &path);
// Whether the server's lines offer the upgrade: a CAPA line "STLS" (pop3) or an EHLO
// line "250 STARTTLS" / "250-STARTTLS" (smtp).
bool offersStartTls(const char *scheme, const QStringList &lines);

// "scheme[s]://host:port" + path, an IPv6 literal put in brackets.
QByteArray sessionUrl(const CurlSessionOptions &options, const QString &host, int port, const QString &path);

// Appends received bytes to pending and moves every complete line (CR LF or LF
// stripped) into lines, read by serverText().
void takeReplyLines(QByteArray &pending, const char *data, size_t size, QStringList &lines);

} // namespace kw::inet::detail
