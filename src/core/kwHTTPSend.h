#pragma once

// TkwHTTPSend: the HTTP(S) client with a wait window the user can stop. One
// HTTPMethod call empties the document and the headers (Clear), makes the
// request with the method unchanged, follows "Location" answers of any status
// while CanRedirect (up to 15 requests; only to http or https, never from
// https to http; credentials and cookies only to the first host), and delivers
// the last response's body: to ResultFileName (written under a temporary name
// beside it and put in place when complete, dated by Last-Modified; a link at
// the name is refused), otherwise to Document, and then to ResultStream (from
// its start, cut to the body's length) and ResultStrings. It returns true for
// every completed exchange, whatever the HTTP status (ResultCode); on failure
// it returns false with the reason in MethodResultText ("Остановлено
// пользователем" for a stop) and leaves no file. The stop and the reason are
// reset by every call, and so is the stop button of the own wait window (a
// caller's WaitForm stays stopped until its owner resets it).
//
// Progress goes to the wait window in use (the caller's WaitForm, else an own
// one while ShowWaitForm): "Запрос данных" at the start, then at most every
// 300 ms the bytes read ("Прочитано байт: ", or "Размер: " of the announced
// size with UseContentSize) and, after the first second, the speed.

#include "platform/inet/HttpSend.h"
#include "platform/rtl/DateTime.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QIODevice;
class TMyWait;

class TkwHTTPSend : public kw::inet::THTTPSend
{
public:
    TkwHTTPSend();
    ~TkwHTTPSend() override;

    bool HTTPMethod(const QString &Method, const QString &URL) override;

    // With an empty Param: every header line of the last response ("Name: value",
    // CR LF between). Otherwise the rest of the first header line that begins with
    // Param (case-insensitive; blanks around Param ignored, a ":" added), trimmed.
    QString HeaderValue(const QString &Param = QString()) const;
    qint64 HeaderContentLength() const;
    // "Last-Modified" in local time; 0 when absent or unreadable.
    kw::TDateTime HeaderLastModified() const;

    bool MethodResult() const { return FMethodResult; }
    QString MethodResultText() const { return FMethodResultText; }
    bool StoppedByUser() const { return FStoppedByUser; }

    bool CanRedirect = true;
    bool ShowWaitForm = true;
    bool UseContentSize = false;
    bool ShowSpeed = true;
    QString ResultFileName;
    QIODevice *ResultStream = nullptr;
    QStringList *ResultStrings = nullptr;
    // Header lines sent with every request (Clear keeps them), such as a Range.
    QList<QByteArray> RequestHeaders;

    TMyWait *WaitForm() const { return FWaitForm; }
    void SetWaitForm(TMyWait *Value) { FWaitForm = Value; }
    bool FreeWaitForm = false;
    QString WaitFormText() const { return FWaitFormText; }
    void SetWaitFormText(const QString &Value);

    // The millisecond tick counter of the progress steps (wraps at 32 bits);
    // tests put their own clock here.
    std::function<quint32()> TickCount;

private:
    TMyWait *waitInUse();
    bool onProgress(qint64 read, qint64 total);
    bool deliver();

    TMyWait *FWaitForm = nullptr;
    TMyWait *FOwnWait = nullptr;
    QString FWaitFormText;
    bool FMethodResult = false;
    QString FMethodResultText;
    bool FStoppedByUser = false;
    quint32 FStartTick = 0;
    quint32 FLastUpdateTick = 0;
    qint64 FReadCount = 0;
};
