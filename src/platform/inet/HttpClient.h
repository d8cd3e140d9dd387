#pragma once

// One HTTP(S) exchange on libcurl, with the redirects followed by hand: any
// response that carries a "Location" header is repeated at that address (same
// method, same body) while redirects are allowed, up to MaxRequests requests in
// all. A relative "Location" is resolved against the address it answered; a
// redirect leads only to http or https and never from https to http. An
// "Authorization" header and the cookies go only to the host (and port) of the
// first request. The peer's certificate and host name are verified unless the
// caller turns that off. The body is kept in memory up to MaxBodySize bytes, or
// written to BodySink as it arrives.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

class QIODevice;

namespace kw::inet {

struct HttpRequestOptions
{
    QString Method = QStringLiteral("GET");
    QString UserAgent;
    // "1.0" or "1.1"; empty: libcurl's choice.
    QString HttpVersion;
    // Request header lines ("Name: value"), sent as given.
    QList<QByteArray> Headers;
    // The request body; sent with the Content-Type MimeType (no Content-Type
    // without a MimeType).
    QByteArray Body;
    QString MimeType;
    // Cookies ("name=value" lines): sent to the first request's host, and the
    // cookies that host sets are merged in (a cookie of the same name replaced).
    QStringList *Cookies = nullptr;
    // A proxy ("host" and "port"), with a user name and password when given.
    QString ProxyHost;
    QString ProxyPort;
    QString ProxyUser;
    QString ProxyPass;
    int ConnectTimeoutMs = 60000;
    // Longest silence of the peer while a response is read (0: no limit).
    int TimeoutMs = 60000;
    // Trusted certificates (PEM); empty: the system's store.
    QString CAFile;
    // False skips the check of the peer's certificate and host name (for a
    // legacy server a caller trusts by other means).
    bool VerifyPeer = true;
    bool FollowRedirects = true;
    int MaxRequests = 15;
    // Schemes a redirect may lead to; https is always allowed, and an https
    // exchange never goes on over http whatever this holds.
    bool AllowHttpRedirect = true;
    // Largest body accepted (0: no limit).
    qint64 MaxBodySize = 50LL * 1024 * 1024;
    // When set, the body of the final response is written here as it arrives
    // (Body of the response stays empty); bodies of followed redirects are not.
    QIODevice *BodySink = nullptr;
    // When set, asked once about the final response (its status and headers)
    // before the first byte of its body is kept, and at the end when that body
    // was empty. False refuses the body: none of it is kept, the exchange ends
    // there, and the response says BodyRefused (with Outcome Completed).
    std::function<bool(int Status, const QList<QPair<QByteArray, QByteArray>> &Headers)> AcceptBody;
    // Called while the body arrives, with the bytes read and the announced size
    // (0 when unknown). Returning false stops the transfer.
    std::function<bool(qint64 Read, qint64 Total)> Progress;
    // Raising it (from any thread) stops the transfer.
    const std::atomic<bool> *AbortFlag = nullptr;
};

enum class HttpOutcome
{
    Completed,       // a response arrived (whatever its status)
    Failed,          // connection, TLS, protocol or time-out failure
    Stopped,         // the progress call-back or the abort flag stopped it
    TooLarge,        // the body passed MaxBodySize
    RedirectRefused, // a redirect to a scheme that is not allowed
    SinkFailed       // the body could not be written to BodySink
};

struct HttpResponse
{
    HttpOutcome Outcome = HttpOutcome::Failed;
    QString ErrorText;                           // the reason when not Completed
    int Status = 0;                              // HTTP status of the last response
    QString StatusLine;                          // "HTTP/1.1 404 Not Found"
    QList<QPair<QByteArray, QByteArray>> Headers;  // of the last response, in order
    QByteArray Body;
    qint64 BodySize = 0;                         // bytes of the last body (also in a sink)
    QString FinalUrl;                            // the address of the last request
    int Requests = 0;                            // requests made
    // The peer went silent longer than TimeoutMs after its response had begun
    // (Outcome Failed; the bytes that arrived are in Body or BodySink).
    bool ReadTimedOut = false;
    // The connection closed before the announced body was complete (Outcome
    // Failed; the bytes that arrived are in Body or BodySink).
    bool BodyCut = false;
    // AcceptBody refused the final response's body.
    bool BodyRefused = false;
};

// Runs the exchange. Never throws for network failures.
HttpResponse httpExchange(const QString &Url, const HttpRequestOptions &Options);

// The value of the first header named Name (case-insensitive, blanks and a
// trailing ":" of Name ignored); empty when absent.
QByteArray headerValue(const QList<QPair<QByteArray, QByteArray>> &Headers, const QByteArray &Name);

// An HTTP date (RFC 1123 and the two obsolete forms) in UTC; invalid when the
// text is none of them.
QDateTime parseHttpDate(const QString &Text);

}  // namespace kw::inet
