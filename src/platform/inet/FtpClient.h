#pragma once

// TFTPSend: the program's FTP client, speaking the protocol itself on a
// blocking control connection (raw commands, server-to-server copies and
// transfers from an offset, which libcurl does not offer).
//
// - Login connects to TargetHost:TargetPort, reads the greeting, asks for TLS
//   when AutoTLS or RequireTLS is set ("AUTH TLS", then "PBSZ 0" and "PROT P"
//   after the login; TLS 1.2 or newer; the certificate and the host name checked
//   against the system's store or CAFile unless VerifyCert is off), sends USER
//   and PASS (ACCT when asked) and reads FEAT (CanResume: "REST STREAM"). With
//   AutoTLS a server that refuses AUTH TLS is used in the clear; RequireTLS then
//   ends the login before the password is sent.
// - Data connections are passive (PASV, EPSV when PASV is refused or on IPv6;
//   the data connection goes to the control connection's peer, whatever address
//   the server announces) or active (PORT or EPRT from the control connection's
//   own address). They carry TLS when "PROT P" was accepted.
// - Every reply is kept: ResultCode, ResultString (its last line) and FullResult
//   (all its lines). Only replies are kept, never the commands sent, so the
//   password appears nowhere. A command holding CR, LF or NUL is refused unsent.
// - Failures return false (0 or -1 for numbers) with ErrorText(): the server's
//   reply, or what went wrong with the connection, in Russian. Nothing throws.
// - The sockets belong to the thread that logs in; all calls but Abort come from
//   that thread, which also destroys the client (or logs out first). Abort from
//   another thread or from OnProgress ends the running transfer within about
//   100 ms; between transfers the working thread's Abort sends ABOR.
// - Timeout is the longest wait for a reply or for data (ms), ConnectionTimeout
//   the longest wait for the connection.

#include "platform/inet/FtpList.h"
#include "platform/rtl/DateTime.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

class QThread;

#include <atomic>
#include <functional>
#include <memory>

class QBuffer;
class QFile;
class QHostAddress;
class QIODevice;
class QSslSocket;
class QTcpServer;

namespace kw::inet {

class TFTPSend
{
public:
    TFTPSend();
    ~TFTPSend();
    TFTPSend(const TFTPSend &) = delete;
    TFTPSend &operator=(const TFTPSend &) = delete;

    // Connection and login.
    QString TargetHost;
    QString TargetPort = QStringLiteral("21");
    QString UserName = QStringLiteral("anonymous");
    QString Password = QStringLiteral("anonymous@");
    QString Account;
    int Timeout = 60000;
    int ConnectionTimeout = 60000;
    bool PassiveMode = true;
    bool BinaryMode = true;
    bool AutoTLS = false;
    bool RequireTLS = false;
    bool VerifyCert = true;
    QString CAFile;

    // Transfers of RetrieveFile, StoreFile, AppendFile and StoreUniqueFile go to
    // and from DataStream, or with DirectFile to and from the file DirectFileName.
    QByteArray DataStream;
    bool DirectFile = false;
    QString DirectFileName;
    // The parsed answer of the last List.
    TFTPList FtpList;
    // Bytes moved so far by the running transfer (called in the working thread).
    std::function<void(qint64 Done)> OnProgress;

    // Replies.
    int ResultCode() const { return FResultCode; }
    QString ResultString() const { return FResultString; }
    QStringList FullResult() const { return FFullResult; }
    QString ErrorText() const { return FErrorText; }
    // The address and port of the last PASV/EPSV answer (ParseRemote).
    QString DataIP() const { return FDataIP; }
    int DataPort() const { return FDataPort; }
    bool CanResume() const { return FCanResume; }
    QStringList Features() const { return FFeatures; }
    bool IsTLS() const { return FIsTLS; }
    bool IsDataTLS() const { return FIsDataTLS; }
    bool Connected() const;

    // The registered operations.
    int ReadResult();
    void ParseRemote(const QString &Value);
    void ParseRemoteEPSV(const QString &Value);
    int FTPCommand(const QString &Value);
    bool Login();
    bool Logout();
    void Abort();
    void TelnetAbort();
    bool List(const QString &Directory, bool NameList);
    bool RetrieveFile(const QString &FileName, bool Restore);
    bool StoreFile(const QString &FileName, bool Restore);
    bool StoreUniqueFile();
    bool AppendFile(const QString &FileName);
    // RNFR and RNTO go in one write and their replies are read in order (a
    // refused RNFR makes the server refuse RNTO too); the reply kept and the
    // error are those of the command that failed, else RNTO's. With
    // PrepareTransfer in passive mode the next transfer's PASV/EPSV goes in the
    // same write, and the next transfer uses that port; another command coming
    // first (or a failed rename) closes it with ABOR.
    bool RenameFile(const QString &OldName, const QString &NewName, bool PrepareTransfer = false);
    bool DeleteFile(const QString &FileName);
    qint64 FileSize(const QString &FileName);
    bool NoOp();
    bool ChangeWorkingDir(const QString &Directory);
    bool ChangeToParentDir();
    bool ChangeToRootDir();
    bool DeleteDir(const QString &Directory);
    bool CreateDir(const QString &Directory);
    QString GetCurrentDir();
    // Opens the data connection (PASV/EPSV or PORT/EPRT); the transfer command
    // follows through FTPCommand, then DataRead or DataWrite. In passive mode a
    // port taken by ParseRemote or ParseRemoteEPSV serves as well (DataRead and
    // DataWrite connect to it).
    bool DataSocket();
    bool DataRead(QIODevice *Dest);
    bool DataWrite(QIODevice *Source);

    // Transfers from an offset: RETR into Dest after "REST Offset" (Offset > 0);
    // STOR from Source's position Offset after "REST Offset", or APPE when Append.
    bool RetrieveTo(const QString &FileName, QIODevice *Dest, qint64 Offset = 0);
    bool StoreFrom(const QString &FileName, QIODevice *Source, qint64 Offset = 0, bool Append = false);
    // The MDTM answer in UTC; invalid when the server gives none (ResultCode tells).
    QDateTime FileModified(const QString &FileName);

    // Hands an open connection to another thread (called between transfers from
    // the thread that owns the sockets), which from then on makes every call.
    void MoveToThread(QThread *Target);

private:
    bool connectControl();
    void dropConnection();
    bool fail(const QString &text);
    void clearResult();
    // False (with ErrorText, no reply kept) for a command holding CR, LF or NUL.
    bool sendable(const QString &Value);
    bool refusal();
    bool sendLine(const QByteArray &line);
    bool readLine(QByteArray &line);
    bool setType();
    bool startTls(QSslSocket &socket, bool control);
    bool openData();
    // The command that asks for a data port ("" when it cannot be made: no
    // connection, no listener); in active mode the listener is opened here.
    QString dataPortCommand();
    // Takes the reply to dataPortCommand(): true when the port is usable.
    bool takeDataPort(int code);
    bool connectPassive(const QHostAddress &peer);
    // Forgets a data port asked for ahead; tellServer: closes it there (ABOR).
    void dropPrepared(bool tellServer);
    bool acceptData();
    bool transferCommand(const QString &command);
    bool readData(QIODevice *dest);
    bool writeData(QIODevice *source);
    bool closeData(bool aborted);
    bool finishTransfer(bool moved);
    bool retrieve(const QString &fileName, QIODevice *dest, qint64 offset);
    bool store(const QString &command, QIODevice *source);
    // DirectFileName opened for reading with DirectFile, else DataStream; nullptr
    // (with ErrorText) when the file cannot be read.
    QIODevice *storeSource(QFile &file, QBuffer &buffer);
    bool dataTransfer(QIODevice *device, bool read);
    bool stopRequested() const { return FAbort.load(); }
    bool idleInOwnThread() const;

    std::unique_ptr<QSslSocket> FControl;
    std::unique_ptr<QSslSocket> FData;
    std::unique_ptr<QTcpServer> FListener;
    QByteArray FPending;
    int FResultCode = 0;
    QString FResultString;
    QStringList FFullResult;
    QString FErrorText;
    QString FDataIP;
    int FDataPort = 0;
    bool FCanResume = false;
    QStringList FFeatures;
    bool FIsTLS = false;
    bool FIsDataTLS = false;
    bool FTransferring = false;
    bool FPrepared = false;  // a data port asked for ahead by RenameFile, not used yet
    QChar FType;  // the transfer type the server holds ('I', 'A'); null: not known
    std::atomic<bool> FAbort{false};
};

}  // namespace kw::inet
