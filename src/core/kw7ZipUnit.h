#pragma once

// 7-Zip archives (and the other formats of the 7-Zip tool, chosen by the archive
// name). The work runs in a worker thread that drives the `7zz` program with an
// argument list; the calling thread keeps its event loop running until the worker
// ends. Passwords reach the program through its standard input, never its
// command line.

#include "core/kwArchiveSupport.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <functional>

using TSevenZipProgressEvent = std::function<void(QObject *Sender, qint64 Value, qint64 MaxValue)>;
using TSevenZipRatioEvent = std::function<void(QObject *Sender, qint64 InSize, qint64 OutSize)>;

struct TSevenZipEvents
{
    TSevenZipProgressEvent OnArchiveProgress;
    TSevenZipRatioEvent OnArchiveRatio;
};

// The program that does the work ("7zz", else "7z" or "7za" from PATH). Tests and
// settings may set another path; an empty value means the search.
QString &SevenZipProgram();
// The full path of the program, or empty when it cannot be found.
QString SevenZipExecutable();

// Relays progress of one 7-Zip operation. It lives in the caller's thread; the
// worker calls Progress, Ratio and Status. Position reports are posted; the stop
// question (at most once a second, the first one at once) and status texts wait
// for the caller's thread, which keeps its event loop running.
class TSevenZipWaitFormHelper : public QObject
{
    Q_OBJECT
public:
    explicit TSevenZipWaitFormHelper(const TArchiveWaitHook *wait = nullptr, QObject *parent = nullptr);

    TSevenZipProgressEvent FExternalProgress;
    TSevenZipRatioEvent FExternalRatio;
    QMutex CS;
    quint32 CurrTC = 0;     // tick of the last stop question, 0 before the first
    QString ResultFiles;
    std::atomic<bool> Cancel{false};

    void Progress(qint64 Value, qint64 MaxValue);
    void Ratio(qint64 InSize, qint64 OutSize);
    void Status(const QString &text);

    // Millisecond tick source of the stop questions; tests inject their own.
    static void SetTickSource(std::function<quint32()> source);

Q_SIGNALS:
    void positionPosted(int position, int maximum);
    void externalProgressPosted(qint64 value, qint64 maxValue);
    void externalRatioPosted(qint64 inSize, qint64 outSize);

private:
    void onPosition(int position, int maximum);
    bool askStop();
    void showStatus(const QString &text);
    const TArchiveWaitHook *m_wait;
};

// Packs files into an archive (see SevenZipAddL).
class TSevenZipUpdThread : public QThread
{
    Q_OBJECT
public:
    explicit TSevenZipUpdThread(QObject *parent = nullptr);

    TSevenZipWaitFormHelper *WaitForm = nullptr;   // the relay (created in the caller's thread)
    const QStringList *SourceFilesList = nullptr;  // not owned
    QString ArchiveName;
    QString BaseDirectory;
    qint64 VolumeSize = 0;
    QString Password;
    qint64 SolidBlockSize = 0;
    quint32 DictionarySize = 0;
    quint32 NumberOfThreads = 0;

    QString ErrorMessage; // set when the work failed
    bool Failed = false;

protected:
    void run() override;
};

// Extracts an archive (see SevenZipExtract).
class TSevenZipExtractThread : public QThread
{
    Q_OBJECT
public:
    explicit TSevenZipExtractThread(QObject *parent = nullptr);

    TSevenZipWaitFormHelper *WaitForm = nullptr;
    QString FileMask;
    QString ExclusionMask;
    QString ArchiveName;
    QString Directory;
    QString Password;
    QString ResultFiles;

    QString ErrorMessage;
    bool Failed = false;

protected:
    void run() override;
};

void SevenZipAdd(const QString &ArchiveName, const QString &SourceFileNames,
                 const QString &BaseDirectory = QString(), qint64 VolumeSize = 0,
                 const QString &Password = QString(), qint64 SolidBlockSize = 0,
                 quint32 NumberOfThread = 0, quint32 DictionarySize = 0,
                 const TArchiveWaitHook *Wait = nullptr, const TSevenZipEvents &Events = {});
void SevenZipAddL(const QString &ArchiveName, const QStringList &List,
                  const QString &BaseDirectory = QString(), qint64 VolumeSize = 0,
                  const QString &Password = QString(), qint64 SolidBlockSize = 0,
                  quint32 NumberOfThread = 0, quint32 DictionarySize = 0,
                  const TArchiveWaitHook *Wait = nullptr, const TSevenZipEvents &Events = {});
void SevenZipAddDir(const QString &ArchiveName, const QString &SourceDirectories,
                    const QString &BaseDirectory = QString(), const QString &FileMask = QString(),
                    const QString &ExclusionMask = QString(), qint64 VolumeSize = 0,
                    const QString &Password = QString(), qint64 SolidBlockSize = 0,
                    quint32 NumberOfThread = 0, quint32 DictionarySize = 0,
                    const TArchiveWaitHook *Wait = nullptr, const TSevenZipEvents &Events = {});
QString SevenZipExtract(const QString &ArchiveName, const QString &Directory,
                        const QString &FileMask = QString(), const QString &ExclusionMask = QString(),
                        const QString &Password = QString(), const TArchiveWaitHook *Wait = nullptr,
                        const TSevenZipEvents &Events = {});

namespace kw::detail {
// The tool's format switch for packing into a file of that name (empty when none fits).
QString sevenZipPackFormat(const QString &archiveName);
// True when the tool can read an archive of that name.
bool sevenZipCanExtract(const QString &archiveName);
} // namespace kw::detail
