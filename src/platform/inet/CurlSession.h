#pragma once

// What the POP3 and SMTP clients share on libcurl: the one-time library set-up, the
// session options (time-outs, transport security, certificate file, the server-reply
// tap) and the reader that splits the server's lines. Internal to this folder.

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
    int ConnectTimeoutMs = 60000;
    int ReadTimeoutMs = 60000;
    QString CAFile;
    char *ErrorBuffer = nullptr;     // CURL_ERROR_SIZE bytes
    curl_debug_callback Debug = nullptr;
    void *DebugData = nullptr;
    curl_xferinfo_callback Progress = nullptr;
    void *ProgressData = nullptr;
};

// Sets the options every mail session uses: no signals, the debug tap for the
// server's replies, progress, connect and reply time-outs, the allowed protocol,
// TLS 1.2 or newer (implicit, or STARTTLS when the server offers it) with the peer
// and host verified, and the certificate file when one is given.
void applySessionOptions(CURL *handle, const CurlSessionOptions &options);

// "scheme[s]://host:port" + path, an IPv6 literal put in brackets.
QByteArray sessionUrl(const CurlSessionOptions &options, const QString &host, int port, const QString &path);

// Appends received bytes to pending and moves every complete line (CR LF or LF
// stripped) into lines, decoded as Latin-1 or UTF-8.
void takeReplyLines(QByteArray &pending, const char *data, size_t size, QStringList &lines, bool utf8);

} // namespace kw::inet::detail
