#pragma once

// One HTTP(S) exchange on libcurl, with the redirects followed by hand: any
// response that carries a "Location" header is repeated at that address (same
// method) while redirects are allowed, up to MaxRequests requests in all. The
// peer's certificate and host name are always verified; a redirect may never
// leave https for http. The body is kept in memory up to MaxBodySize bytes.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>

namespace kw::inet {

struct HttpRequestOptions
{
    QString Method = QStringLiteral("GET");
    QString UserAgent;
    int ConnectTimeoutMs = 60000;
    // Longest silence of the peer while a response is read (0: no limit).
    int TimeoutMs = 60000;
    // Trusted certificates (PEM); empty: the system's store.
    QString CAFile;
    bool FollowRedirects = true;
    int MaxRequests = 15;
    // Schemes a redirect may lead to; https is always allowed, and an https
    // exchange never goes on over http whatever this holds.
    bool AllowHttpRedirect = true;
    qint64 MaxBodySize = 50LL * 1024 * 1024;
    // Called while the body arrives, with the bytes read and the announced size
    // (0 when unknown). Returning false stops the transfer.
    std::function<bool(qint64 Read, qint64 Total)> Progress;
};

enum class HttpOutcome
{
    Completed,       // a response arrived (whatever its status)
    Failed,          // connection, TLS, protocol or time-out failure
    Stopped,         // the progress call-back asked to stop
    TooLarge,        // the body passed MaxBodySize
    RedirectRefused  // a redirect to a scheme that is not allowed
};

struct HttpResponse
{
    HttpOutcome Outcome = HttpOutcome::Failed;
    QString ErrorText;                           // the reason when not Completed
    int Status = 0;                              // HTTP status of the last response
    QString StatusLine;                          // "HTTP/1.1 404 Not Found"
    QList<QPair<QByteArray, QByteArray>> Headers;  // of the last response, in order
    QByteArray Body;
    QString FinalUrl;                            // the address of the last request
    int Requests = 0;                            // requests made
};

// Runs the exchange. Never throws for network failures.
HttpResponse httpExchange(const QString &Url, const HttpRequestOptions &Options);

// The value of the first header named Name (case-insensitive, blanks and a
// trailing ":" of Name ignored); empty when absent.
QByteArray headerValue(const QList<QPair<QByteArray, QByteArray>> &Headers, const QByteArray &Name);

}  // namespace kw::inet
