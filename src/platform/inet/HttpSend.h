#pragma once

// THTTPSend: the HTTP(S) client object scripts and the program hold. Before a
// request, Headers hold the request's header lines, Document the body to send
// (with the type MimeType) and Cookies the "name=value" cookies; HTTPMethod
// makes one request (no redirects followed) and afterwards Headers hold the
// response's header lines, Document its body (unless BodySink takes it),
// ResultCode and ResultString its status, and Cookies the cookies the server
// set merged in. It returns true for every exchange that got a response,
// whatever the status; false with ErrorText() when none came (connection, TLS,
// time-out, stop). The peer's certificate and host name are verified against
// the system's store or CAFile unless VerifyCert is turned off.

#include "platform/inet/HttpClient.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

class QIODevice;

namespace kw::inet {

class THTTPSend
{
public:
    THTTPSend();
    virtual ~THTTPSend();
    THTTPSend(const THTTPSend &) = delete;
    THTTPSend &operator=(const THTTPSend &) = delete;

    virtual bool HTTPMethod(const QString &Method, const QString &URL);
    // Empties the document, the headers and the range and resets the MIME type.
    void Clear();
    // Takes the code and the reason of a status line ("HTTP/1.1 404 Not Found").
    void DecodeStatus(const QString &Value);
    // Stops a running request (any thread may call it); the request returns false.
    void Abort();

    QStringList Headers;
    QStringList Cookies;
    QByteArray Document;
    QString MimeType = QStringLiteral("text/html");
    // "1.0" or "1.1".
    QString Protocol = QStringLiteral("1.1");
    QString UserAgent = QStringLiteral("Mozilla/4.0 (compatible; Kavit-WHS)");
    int Timeout = 90000;            // longest silence of the server while reading, ms
    int ConnectionTimeout = 90000;  // connecting, ms
    QString ProxyHost;
    QString ProxyPort;
    QString ProxyUser;
    QString ProxyPass;
    bool VerifyCert = true;
    QString CAFile;                 // trusted certificates (PEM); empty: the system's store
    // A part of the resource ("Range: bytes=RangeStart-RangeEnd"); 0 and 0: all.
    qint64 RangeStart = 0;
    qint64 RangeEnd = 0;
    // Largest body accepted; 0: 50 MB for a body kept in Document, no limit for
    // a BodySink.
    qint64 MaxBodySize = 0;
    // When set, the response body is written here instead of Document.
    QIODevice *BodySink = nullptr;

    int ResultCode() const { return FResultCode; }
    QString ResultString() const { return FResultString; }
    // Why the last request got no response; empty after a response.
    QString ErrorText() const { return FErrorText; }
    HttpOutcome Outcome() const { return FOutcome; }
    // The address of the last request made (after redirects).
    QString FinalURL() const { return FFinalURL; }
    // Bytes of the last response body.
    qint64 DownloadSize() const { return FDownloadSize; }

protected:
    // The request behind HTTPMethod: follows redirects up to MaxRequests
    // requests when Follow, sends ExtraHeaders besides Headers and reports the
    // body's progress.
    bool exchange(const QString &Method, const QString &URL, bool Follow, int MaxRequests,
                  const QList<QByteArray> &ExtraHeaders,
                  const std::function<bool(qint64 Read, qint64 Total)> &Progress);

private:
    int FResultCode = 0;
    QString FResultString;
    QString FErrorText;
    HttpOutcome FOutcome = HttpOutcome::Completed;
    QString FFinalURL;
    qint64 FDownloadSize = 0;
    std::atomic<bool> FAbort{false};
};

}  // namespace kw::inet
