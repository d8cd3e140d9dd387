#pragma once

// TkwHTTPSend: an HTTP(S) client with a wait window the user can stop. One
// HTTPMethod call makes the request, follows "Location" answers while
// CanRedirect (up to 15 requests), keeps the last response's headers and body
// and writes the body to ResultFileName. It returns true for every completed
// exchange, whatever the HTTP status (see ResultCode); on failure it returns
// false, with MethodResultText set when the reason is the program's own (a
// stop, an answer over the size cap, a refused redirect) and ErrorText holding
// the transport's reason.

#include "platform/rtl/DateTime.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QPair>
#include <QString>

class TMyWait;

class TkwHTTPSend
{
public:
    TkwHTTPSend();
    ~TkwHTTPSend();
    TkwHTTPSend(const TkwHTTPSend &) = delete;
    TkwHTTPSend &operator=(const TkwHTTPSend &) = delete;

    bool HTTPMethod(const QString &Method, const QString &URL);
    // Empties the document and the headers of the last response.
    void Clear();

    // With an empty Param: every header line of the last response ("Name: value",
    // CR LF between). Otherwise the value of the first header of that name
    // (case-insensitive; blanks and a trailing ":" of Param ignored).
    QString HeaderValue(const QString &Param = QString()) const;
    qint64 HeaderContentLength() const;
    // "Last-Modified" in local time; 0 when absent or unreadable.
    TDateTime HeaderLastModified() const;

    const QByteArray &Document() const { return FDocument; }
    int ResultCode() const { return FResultCode; }
    QString ResultString() const { return FResultString; }
    bool MethodResult() const { return FMethodResult; }
    QString MethodResultText() const { return FMethodResultText; }
    QString ErrorText() const { return FErrorText; }
    bool StoppedByUser() const { return FStoppedByUser; }

    // Settings.
    QString UserAgent = QStringLiteral("Mozilla/4.0 (compatible; Kavit-WHS)");
    int Timeout = 90000;             // longest silence of the server while reading, ms
    int ConnectionTimeout = 90000;   // connecting, ms
    QString CAFile;                  // trusted certificates; empty: the system's store
    qint64 MaxBodySize = 50LL * 1024 * 1024;
    bool CanRedirect = true;
    bool ShowWaitForm = true;
    bool UseContentSize = false;
    bool ShowSpeed = true;
    QString ResultFileName;

    TMyWait *WaitForm() const { return FWaitForm; }
    void SetWaitForm(TMyWait *Value) { FWaitForm = Value; }
    bool FreeWaitForm = false;
    QString WaitFormText() const { return FWaitFormText; }
    void SetWaitFormText(const QString &Value);

private:
    TMyWait *waitInUse();
    bool onProgress(qint64 read, qint64 total);
    bool saveResultFile();

    TMyWait *FWaitForm = nullptr;
    TMyWait *FOwnWait = nullptr;
    QString FWaitFormText;
    QByteArray FDocument;
    QList<QPair<QByteArray, QByteArray>> FHeaders;
    int FResultCode = 0;
    QString FResultString;
    bool FMethodResult = false;
    QString FMethodResultText;
    QString FErrorText;
    bool FStoppedByUser = false;
    QElapsedTimer FStarted;
    qint64 FLastUpdateMs = 0;
};
