#pragma once

// The FTP engine layer of the FTP transfer thread and of scripts: every server
// operation as one of three engine kinds answers it. The kinds (ftpEnIndy,
// ftpEnSynapse, ftpEnICS) are three behaviours over the one FTP client of the
// program (kw::inet::TFTPSend); they differ in their defaults, in what a
// failure gives (an exception with the kind's own text, -1, 0 or nothing), in
// how folder listings are read and in whether transfers resume.
//
// - The engine object (the client) holds the connection settings: Host, Port,
//   Username, Password, Passive, UseTLS and Timeout. SetEngine frees it and
//   makes a new one with the kind's defaults, so settings made before are lost.
//   An engine kind outside the three leaves no engine object: every operation
//   and setting then raises "Неизвестный тип FTP-клиента, либо FTP-клиент не
//   создан".
// - Failures raise ExceptionKwFtpThread: the kind's fixed text, then ": " and
//   the reason (the server's reply code and text, or what happened to the
//   connection) with the server and the file or folder asked for in brackets.
//   The password never appears in a text.
// - UseTLS asks for "AUTH TLS" and "PROT P" before the login and goes on only
//   when both succeed (TLS 1.2 or later, the certificate and host name checked
//   against the system's store or the CA file of "security"/"MailCAFile").
// - Threads: the connection belongs to the thread that connected; all calls but
//   Abort come from that thread. Abort from another thread (or from OnProgress)
//   ends a running transfer.

#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exception.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QThread;

namespace kw::inet {
class TFTPSend;
}

enum TFTPEngine { ftpEnIndy, ftpEnSynapse, ftpEnICS };

class ExceptionKwFtpThread : public kw::Exception
{
public:
    // Text, or Text + ": " + Reason when there is a reason.
    explicit ExceptionKwFtpThread(const QString &Text, const QString &Reason = QString());
    const QString &Text() const noexcept { return FText; }
    const QString &Reason() const noexcept { return FReason; }

private:
    QString FText;
    QString FReason;
};

class TkwFTPEngine
{
public:
    explicit TkwFTPEngine(TFTPEngine Engine = ftpEnIndy);
    ~TkwFTPEngine();
    TkwFTPEngine(const TkwFTPEngine &) = delete;
    TkwFTPEngine &operator=(const TkwFTPEngine &) = delete;

    static const QString NoEngineText;  // "Неизвестный тип FTP-клиента, либо FTP-клиент не создан"
    static const QString IcsNoopText;   // the plain exception of Noop on the ICS kind

    TFTPEngine Engine() const { return FEngine; }
    // Frees the engine object (disconnecting it) and makes one of the new kind.
    void SetEngine(TFTPEngine Engine);

    // Connection settings, kept in the engine object.
    QString Host() const;
    void SetHost(const QString &Value);
    // Written as the number of the text (0 when it is not one), read as text.
    QString Port() const;
    void SetPort(const QString &Value);
    QString Username() const;
    void SetUsername(const QString &Value);
    QString Password() const;
    void SetPassword(const QString &Value);
    bool Passive() const;
    void SetPassive(bool Value);
    bool UseTLS() const;
    void SetUseTLS(bool Value);
    // The longest wait for the connection, a reply or data (ms; 60000).
    int Timeout() const;
    void SetTimeout(int Value);

    // Existence checks and ForceDir read folder listings (true) or ask the
    // file time (false). Not part of the engine object.
    bool CanUseList = true;

    // Bytes moved so far by the running transfer (called in the working thread).
    std::function<void(qint64 Done)> OnProgress;
    // A name DirSize left out because no transfer takes it (see IsSafeServerName),
    // with the folder (a trailing delimiter) it was listed in.
    std::function<void(const QString &Folder, const QString &Name)> OnUnsafeName;

    bool Connected() const;
    // True connects (logs in), false disconnects; nothing when already so.
    void SetConnected(bool Value);
    bool Connect();
    // The reason of the last failed Connect that gave false.
    QString LastError() const { return FLastError; }

    void Delete(const QString &Filename);
    void MakeDir(const QString &ADirName);
    void RemoveDir(const QString &ADirName);
    // With TransferFollows the next transfer's data port is asked for together
    // with the rename (one round trip less per uploaded file).
    void Rename(const QString &ASourceFile, const QString &ADestFile, bool TransferFollows = false);
    void ChangeDir(const QString &ADirName);
    void ChangeDirUp();
    void Noop();
    // Any thread: ends the running transfer.
    void Abort();
    qint64 Size(const QString &Filename);
    kw::TDateTime FileDate(const QString &AFileName, bool AsGMT = false);
    bool FTPCanResume();

    void List(QStringList &ADest, const QString &ASpecifier = QString(), bool ADetails = true);
    // ASpecifier is a folder, or a folder and a ";"-separated mask list as its last
    // part ("in/*.zip;*.txt"), whose names are then matched here.
    void GetFileList(QStringList &ADest, const QString &ASpecifier = QString());
    void GetDirList(QStringList &ADest, const QString &ASpecifier = QString());
    bool DirExists(const QString &ADirName);
    void ForceDir(const QString &ADirName);
    qint64 DirSize(const QString &DirName, const QString &ASpecifier = QString(), bool Recurse = true);

    // Transfers of the transfer thread. Resume is the thread's decision
    // (its CanResume and FTPCanResume); the ICS kind always starts afresh.
    // Download: Remote into the file Local, with Resume from Local's size.
    void Download(const QString &Remote, const QString &Local, bool Resume);
    // Upload: Local to Remote; with Resume the rest from Start is appended
    // (Indy) or stored from the server's size (Synapse).
    void Upload(const QString &Local, const QString &Remote, bool Resume, qint64 Start = 0);

    // True when the server gives the name a file time; a refused request counts as
    // no such name on every kind (a lost connection raises).
    bool HasFileDate(const QString &AName) { return timeOrZero(AName); }

    // Hands an open connection to another thread (from the thread that owns it,
    // between transfers); that thread makes every later call.
    void MoveToThread(QThread *Target);

    // The trimmed path with a trailing delimiter ("\" when it holds one, else "/");
    // an empty path stays empty.
    static QString IncludeServerDelimiter(const QString &Path);
    // Whether a name from a server's listing may be transferred: not empty, not
    // "." or "..", without "/", "\" or control characters. Other names could
    // lead outside the folders of a transfer; DirSize leaves them out.
    static bool IsSafeServerName(const QString &Name);

private:
    kw::inet::TFTPSend &client() const;
    // Failures name the server and what was asked for (fileAt, folderAt) after
    // the reason: "550 ... (FTP-сервер host:port, файл /in/a.txt)".
    [[noreturn]] void fail(const QString &text, const QString &what) const;
    [[noreturn]] void failKind(const QString &synapseText, const QString &icsText, const QString &what) const;
    QString place(const QString &what) const;
    static QString fileAt(const QString &path);
    static QString folderAt(const QString &path);
    QString reason() const;
    QString connectFailure() const;
    bool login();
    struct ListedName
    {
        QString Name;
        bool Directory = false;
        bool File = false;
        qint64 Size = -1;  // -1: the listing gives none
    };
    QList<ListedName> listed(const QString &folder);
    void namesOf(QStringList &dest, const QString &specifier, bool folders);
    bool timeOrZero(const QString &name);
    bool folderListedIn(const QString &parent, const QString &name);

    TFTPEngine FEngine = ftpEnIndy;
    std::unique_ptr<kw::inet::TFTPSend> FFTP;
    QString FLastError;
};
