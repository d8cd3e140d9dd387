#pragma once

// TWebFileDownloader: one file fetched over HTTP(S) into a local file name, with
// resume across runs.
//
// The server's size, date and entity tag are read first (HEAD, then a "bytes=1-1"
// probe that tells whether the server answers byte ranges). The bytes arrive in a
// partial file under the per-user cache folder ("webfiledownloader", mode 0700);
// its record in "WebFileDownloader.ini" of the settings folder (section = the
// target's full name, keys "FileDate", "FileSize" and "ETag") is written before
// any byte arrives, so a later call for the same unchanged server file resumes or
// finishes from it. A resume asks for the rest only if the file is still the one
// the partial bytes came from (If-Range with the server's strong entity tag, else
// its date; a server that gives neither is never resumed from): a server that
// answers with the whole file (200) has it written from the start, and an answer
// of another part is not kept. Only a complete file, of the server's size and
// dated as on the server, is moved onto the target (an existing target kept as
// ".old" first when asked).
//
// The transfer runs in a worker thread while the caller waits in a local event
// loop: the wait window's stop button (or the OnDownloadProgress handler) and
// the windows stay alive.

#include "core/kwWaitUnit1.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exception.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

class QFile;
class QWidget;

// The downloaded file could not be put in place.
class ECannotRename : public kw::Exception
{
public:
    using kw::Exception::Exception;
};
// The existing target could not be kept as ".old".
class EBackupCannotRename : public ECannotRename
{
public:
    using ECannotRename::ECannotRename;
};
// The partial file could not be moved onto the target.
class EUpdateCannotRename : public ECannotRename
{
public:
    using ECannotRename::ECannotRename;
};

// ToDo: the server's size; Done: the bytes held so far; clearing Continue stops.
using TDownloadProgressEvent = std::function<void(QObject *Sender, qint64 ToDo, qint64 Done, bool &Continue)>;

class TWebFileDownloader : public QObject
{
    Q_OBJECT
public:
    // Creates the target's folder and the partial files' folder when missing.
    TWebFileDownloader(const QString &URL, const QString &FileName, bool MakeBackup, QObject *Owner = nullptr);
    ~TWebFileDownloader() override;

    // Downloads (or resumes, or finishes from a complete partial file); true when
    // the complete file is in place. A stop gives false with the partial file
    // kept. Failures raise kw::Exception (header errors begin with "Ошибка: ").
    bool GetFile();

    // The server's size and date (local time), read from its headers on first use.
    qint64 InetFileSize();
    kw::TDateTime InetFileDate();
    // The server's entity tag as sent ("\"...\"" or "W/\"...\""); empty without one.
    QByteArray InetETag();
    bool ResumeSupported();

    TDownloadProgressEvent OnDownloadProgress;
    // The window that hosts the wait window (shown when no handler is set).
    QWidget *ParentForm = nullptr;
    tWaitPosition WaitPosition = wpDefault;

    // Connection and read time-outs of the client.
    int ConnectTimeoutMs = 100000;
    int ReadTimeoutMs = 100000;
    // Trusted certificates (PEM); "security"/"MailCAFile" at creation, the
    // system's store when empty.
    QString CAFile;

    QString URL() const { return FURL; }
    QString TargetFileName() const { return FTargetFileName; }
    QString TempFileName() const { return FTempFileName; }
    // The wait window while one is shown.
    TMyWait *Wait() const { return FWait.get(); }

    // "<cache>/webfiledownloader" and the record file.
    static QString TempFolder();
    static QString SettingsFileName();

private:
    void readHeaders();
    void readRecord();
    void writeRecord();
    bool openTemp(bool truncate);
    void closeTemp();
    bool transfer(qint64 rangeStart, qint64 rangeEnd);
    // The validator a resume sends in If-Range; empty when the server gave none.
    QByteArray resumeValidator() const;
    // Whether the body of a GET's answer goes into the partial file (called in the
    // transfer's thread before any of it is kept).
    bool acceptAnswer(int status, const QList<QPair<QByteArray, QByteArray>> &headers, qint64 rangeStart);
    // After a whole file came: its size, date and tag replace the ones read first.
    void adoptWholeAnswer();
    void onProgress(qint64 bytesThisRun);
    void showSpeed(qint64 bytesThisRun);
    // Dates and closes the partial file; with the checks, puts it in place.
    bool finish(bool checks);

    QStringList FCookies;
    bool FResumeSupported = false;
    bool FHeadersRead = false;
    QString FURL;
    QString FTempFileName;
    QString FTargetFileName;
    std::unique_ptr<QFile> FTemp;
    qint64 FLastSize = 0;
    kw::TDateTime FLastDate;
    bool FStopped = false;
    qint64 FInetFileSize = -1;
    kw::TDateTime FInetFileDate = kw::TDateTime(-1.0);
    // The server's entity tag and "Last-Modified" as it sent them; the recorded tag.
    QByteArray FInetETag;
    QByteArray FInetLastModified;
    QByteArray FLastETag;
    // Set by acceptAnswer for the transfer's caller: the whole file came instead of
    // the rest (its headers kept), or another part than the one asked for.
    bool FWholeAnswer = false;
    QList<QPair<QByteArray, QByteArray>> FWholeHeaders;
    QString FWrongPart;      // the Content-Range of the wrong part ("-" without one)
    QString FTruncateError;  // why the partial file could not be emptied for the whole file
    qint64 FRangeStart = 0;
    qint64 FRangeEnd = 0;
    std::atomic<qint64> FHeldBefore{0};
    std::chrono::steady_clock::time_point FStartTime;
    qint64 FShownSeconds = 0;
    bool FMakeBackup = false;
    std::unique_ptr<TMyWait> FWait;
    std::atomic<bool> FAbort{false};
    std::atomic<qint64> FReceived{0};
    std::atomic<bool> FProgressPosted{false};
};
