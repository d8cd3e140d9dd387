/*
 * Runs an FTP session over Qt sockets with blocking waits: one control connection for commands and
 * replies, and a data connection made anew for a transfer. Login() sets up the control side,
 * including TLS; a transfer then goes through openData(), transferCommand(), a copy loop and
 * finishTransfer(), which reads the closing reply. Commands and replies must stay in step, so the
 * failure paths either read the outstanding replies or drop the connection. The last reply and
 * error text are shared state that the next command overwrites, and FTransferring and FAbort
 * decide how a stop request reaches the thread at work.
 */
#include "platform/inet/FtpClient.h"

#include "platform/inet/FileSink.h"
#include "platform/inet/ServerText.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/Exception.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace kw::inet {

namespace {

// Why the received bytes could not be kept, naming the file they went to.
QString writeFailure(QIODevice *dest)
{
    // TFileSink derives from QIODevice and not from QFileDevice, so it needs its own test. With an
    // error number of 0 the failure is described by the general text at the end.
    if (auto *sink = qobject_cast<TFileSink *>(dest); sink && sink->systemError() != 0)
        return QStringLiteral("Не удалось записать полученные данные в файл \"%1\": %2")
            .arg(sink->fileName(), kw::SystemErrorText(sink->systemError()));
    if (auto *file = qobject_cast<QFileDevice *>(dest))
        return QStringLiteral("Не удалось записать полученные данные в файл \"%1\": %2")
            .arg(file->fileName(), file->errorString());
    return QStringLiteral("Не удалось записать полученные данные: ") + dest->errorString();
}

// Socket waits are cut into slices of this length, so that the loops around them can look at the
// clock, the socket's state and, in transfers, a stop request between two slices.
constexpr int kSliceMs = 100;
// The largest piece moved at once, and also the level of unsent bytes below which writeData()
// reads more from its source.
constexpr qint64 kChunk = 256 * 1024;

// Accepts active-mode data connections as TLS-capable sockets.
class DataListener : public QTcpServer
{
protected:
    // The stock QTcpServer would create a plain QTcpSocket. acceptData() casts the accepted socket
    // to QSslSocket and startTls() may encrypt it later, so the right type has to be made here.
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        if (socket->setSocketDescriptor(descriptor))
            addPendingConnection(socket);
        else
            delete socket;
    }
};

// Marks a transfer as running for the life of the scope.
class TransferScope
{
public:
    explicit TransferScope(bool &flag) : m_flag(flag) { m_flag = true; }
    ~TransferScope() { m_flag = false; }
    // Not copyable: the end of a copy would clear the flag while the transfer is still running.
    TransferScope(const TransferScope &) = delete;
    TransferScope &operator=(const TransferScope &) = delete;

private:
    bool &m_flag;
};

// Why a socket failed, in the program's words.
QString socketReason(const QSslSocket &s)
{
    switch (s.error()) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("сервер отверг соединение");
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("сервер не найден");
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("время ожидания истекло");
    case QAbstractSocket::RemoteHostClosedError:
        return QStringLiteral("сервер закрыл соединение");
    case QAbstractSocket::NetworkError:
        return QStringLiteral("ошибка сети (") + s.errorString() + QLatin1Char(')');
    default:
        return s.errorString();
    }
}

bool isIPv4(const QHostAddress &a)
{
    // An IPv6 address that merely maps an IPv4 one also converts, so a server reached through a
    // dual-stack socket counts as IPv4.
    bool ok = false;
    a.toIPv4Address(&ok);
    return ok;
}

// The quoted path of a 257 reply ("doubled "" stand for one).
QString quotedPath(const QString &reply)
{
    // The reply 257 "/a ""b""" created gives /a "b": the first quote opens the path, two pairs
    // each yield one quote and the last single quote ends it. A reply without quotes gives the
    // text after the code and its space.
    const qsizetype start = reply.indexOf(QLatin1Char('"'));
    if (start < 0)
        return reply.mid(4).trimmed();
    QString out;
    for (qsizetype i = start + 1; i < reply.size(); ++i) {
        if (reply.at(i) == QLatin1Char('"')) {
            if (i + 1 < reply.size() && reply.at(i + 1) == QLatin1Char('"')) {
                out += QLatin1Char('"');
                ++i;
                continue;
            }
            break;
        }
        out += reply.at(i);
    }
    return out;
}

}  // namespace

TFTPSend::TFTPSend() = default;

TFTPSend::~TFTPSend()
{
    dropConnection();
}

// Qt lets an object be pushed to another thread only from the thread it lives in, so this is
// called by the current owner of the sockets, between transfers. Sockets made later belong to the
// thread that makes them.
void TFTPSend::MoveToThread(QThread *Target)
{
    if (FControl && FControl->thread() != Target)
        FControl->moveToThread(Target);
    if (FData && FData->thread() != Target)
        FData->moveToThread(Target);
    if (FListener && FListener->thread() != Target)
        FListener->moveToThread(Target);
}

bool TFTPSend::Connected() const
{
    return FControl && FControl->state() == QAbstractSocket::ConnectedState;
}

bool TFTPSend::fail(const QString &text)
{
    FErrorText = text;
    return false;
}

// Makes the server's last line the error text. With a code of 0 there was no usable reply, and the
// reason already stored by sendLine() or readLine() is kept. The result is false in both cases, so
// callers can end with "|| refusal()".
bool TFTPSend::refusal()
{
    if (FResultCode != 0)
        FErrorText = FResultString;
    return false;
}

// Forgets everything tied to the session, including the unread bytes and the transfer type,
// because a new session starts without them. FErrorText and the last reply stay. The control
// socket is destroyed here, so callers take socketReason() from it beforehand.
void TFTPSend::dropConnection()
{
    FData.reset();
    FListener.reset();
    if (FControl) {
        // A client freed as the application ends (a finished transfer thread
        // released with it) leaves the closing to the socket's destructor:
        // abort() would set up the TLS layer with no application left.
        if (!QCoreApplication::closingDown())
            FControl->abort();
        FControl.reset();
    }
    FPending.clear();
    FPrepared = false;
    FIsTLS = false;
    FIsDataTLS = false;
    FType = QChar();
}

bool TFTPSend::connectControl()
{
    dropConnection();
    const QString portText = TargetPort.trimmed().isEmpty() ? QStringLiteral("21") : TargetPort.trimmed();
    bool ok = false;
    const int port = portText.toInt(&ok);
    const QString where = TargetHost + QLatin1Char(':') + portText;
    // toInt() yields 0 with ok false for text that is no number, and the range test keeps the cast
    // to quint16 below from wrapping: 65557 would otherwise become port 21.
    if (!ok || port <= 0 || port > 65535)
        return fail(QStringLiteral("Нет соединения с FTP-сервером %1: неверный порт").arg(where));
    if (TargetHost.trimmed().isEmpty())
        return fail(QStringLiteral("Нет соединения с FTP-сервером: не указан адрес сервера"));
    FControl = std::make_unique<QSslSocket>();
    FControl->connectToHost(TargetHost.trimmed(), quint16(port));
    if (!FControl->waitForConnected(qMax(1, ConnectionTimeout))) {
        const QString reason = socketReason(*FControl);
        dropConnection();
        return fail(QStringLiteral("Нет соединения с FTP-сервером %1: %2").arg(where, reason));
    }
    return true;
}

// Sends the bytes as they are, so the caller supplies the CR LF; RenameFile() passes several
// commands at once. Returns when Qt's buffer is empty. The clock restarts after progress, so
// Timeout limits the silence and not the whole sending.
bool TFTPSend::sendLine(const QByteArray &line)
{
    if (!Connected())
        return fail(QStringLiteral("Нет соединения с FTP-сервером"));
    FControl->write(line);
    QElapsedTimer quiet;
    quiet.start();
    while (FControl->bytesToWrite() > 0) {
        if (!FControl->waitForBytesWritten(kSliceMs)) {
            if (FControl->state() != QAbstractSocket::ConnectedState) {
                const QString reason = socketReason(*FControl);
                dropConnection();
                return fail(QStringLiteral("Нет соединения с FTP-сервером: ") + reason);
            }
            if (quiet.elapsed() > Timeout) {
                dropConnection();
                return fail(QStringLiteral("Время ожидания ответа FTP-сервера истекло (%1 мс)").arg(Timeout));
            }
        } else {
            quiet.restart();
        }
    }
    return true;
}

// Takes one line from FPending and leaves the rest there for the next call. If "426 x" and "226 y"
// arrive together, the first call returns "426 x" and the second gets "226 y" without touching the
// socket.
bool TFTPSend::readLine(QByteArray &line)
{
    QElapsedTimer quiet;
    quiet.start();
    while (true) {
        const qsizetype end = FPending.indexOf('\n');
        if (end >= 0) {
            line = FPending.left(end);
            FPending.remove(0, end + 1);
            while (line.endsWith('\r'))
                line.chop(1);
            return true;
        }
        if (!FControl)
            return fail(QStringLiteral("Нет соединения с FTP-сервером"));
        // The reply being waited for would still arrive and be taken for the answer to the next
        // command, so the whole session is given up.
        if (FTransferring && stopRequested()) {
            FAbort = false;
            dropConnection();
            return fail(QStringLiteral("Передача прервана"));
        }
        if (FControl->bytesAvailable() > 0) {
            FPending += FControl->readAll();
            quiet.restart();
            continue;
        }
        // Tested after the received bytes have been taken, so a last reply sent just before the
        // server closed is still delivered.
        if (FControl->state() != QAbstractSocket::ConnectedState) {
            dropConnection();
            return fail(QStringLiteral("FTP-сервер закрыл соединение"));
        }
        if (!FControl->waitForReadyRead(kSliceMs) && quiet.elapsed() > Timeout) {
            dropConnection();
            return fail(QStringLiteral("Время ожидания ответа FTP-сервера истекло (%1 мс)").arg(Timeout));
        }
    }
}

// Reads one complete reply and returns its code, or 0 when the connection failed or the line does
// not start with a number. The fields are cleared first, so a failure leaves no stale reply
// behind. FResultString gets the last line and FFullResult all of them: "211-Features", " REST
// STREAM", "211 End" gives 211 with three lines.
int TFTPSend::ReadResult()
{
    FResultCode = 0;
    FResultString.clear();
    FFullResult.clear();
    QByteArray raw;
    if (!readLine(raw))
        return 0;
    QString line = serverText(raw);
    QStringList lines{line};
    const QString code = line.left(3);
    bool numeric = false;
    code.toInt(&numeric);
    if (numeric && line.size() > 3 && line.at(3) == QLatin1Char('-')) {
        // A reply of several lines ends with the line "<code> ...".
        while (true) {
            if (!readLine(raw))
                return 0;
            line = serverText(raw);
            lines << line;
            // The same code followed by a hyphen does not end the reply; it needs a space after
            // the code or nothing at all.
            if (line.startsWith(code) && (line.size() == 3 || line.at(3) == QLatin1Char(' ')))
                break;
        }
    }
    FFullResult = lines;
    FResultString = lines.last();
    FResultCode = numeric ? code.toInt() : 0;
    if (!numeric)
        FErrorText = QStringLiteral("Неверный ответ FTP-сервера: ") + line;
    return FResultCode;
}

void TFTPSend::clearResult()
{
    FResultCode = 0;
    FResultString.clear();
    FFullResult.clear();
}

// A line break inside a name or argument would split one command into two, and the second reply
// would be taken for the answer to a later command. The old result is cleared so that it is not
// read as the reply to the command refused here.
bool TFTPSend::sendable(const QString &Value)
{
    if (!Value.contains(QLatin1Char('\r')) && !Value.contains(QLatin1Char('\n')) && !Value.contains(QChar(0)))
        return true;
    clearResult();
    return fail(QStringLiteral("Недопустимый символ в команде FTP"));
}

void TFTPSend::dropPrepared(bool tellServer)
{
    // The flag is cleared before anything is sent, so a port is given back once. The ABOR goes
    // through sendLine() because FTPCommand() itself calls this method.
    if (!std::exchange(FPrepared, false))
        return;
    // A passive port left unused is closed with ABOR, or some servers announce
    // its time-out later with a reply nobody asked for.
    if (tellServer && Connected() && sendLine("ABOR\r\n"))
        ReadResult();
}

// Sends one command and returns the reply code, 0 meaning that nothing was sent or no valid reply
// came. The reply to an ABOR for a prepared port is read first, so what ReadResult() gets below
// belongs to this command.
int TFTPSend::FTPCommand(const QString &Value)
{
    // Whatever the command, a data port asked for ahead is no longer relied on.
    const QString verb = Value.trimmed().section(QLatin1Char(' '), 0, 0).toUpper();
    dropPrepared(verb != QLatin1String("QUIT") && verb != QLatin1String("ABOR"));
    if (!sendable(Value))
        return 0;
    if (!sendLine(Value.toUtf8() + "\r\n")) {
        clearResult();
        return 0;
    }
    const int code = ReadResult();
    // The transfer type the server holds, whoever sent the command.
    const QString command = Value.trimmed().toUpper();
    // The command is trimmed, so after "TYPE " at least one character follows and at(0) is in
    // range. "type i" answered with 200 stores I; a refusal stores a null character, which makes
    // setType() send the type again.
    if (command.startsWith(QLatin1String("TYPE ")))
        FType = code / 100 == 2 ? command.mid(5).trimmed().left(1).at(0) : QChar();
    else if (command == QLatin1String("REIN"))
        FType = QChar();
    return code;
}

void TFTPSend::ParseRemote(const QString &Value)
{
    static const QRegularExpression re(QStringLiteral(R"((\d+),(\d+),(\d+),(\d+),(\d+),(\d+))"));
    const QRegularExpressionMatch m = re.match(Value);
    if (!m.hasMatch()) {
        FDataIP.clear();
        FDataPort = 0;
        return;
    }
    FDataIP = QStringLiteral("%1.%2.%3.%4").arg(m.captured(1), m.captured(2), m.captured(3), m.captured(4));
    FDataPort = m.captured(5).toInt() * 256 + m.captured(6).toInt();
}

void TFTPSend::ParseRemoteEPSV(const QString &Value)
{
    // The delimiter is whatever character follows the bracket, and the back-references demand the
    // same one throughout: "(|||50000|)" gives 50000. The reply carries no address, so the peer of
    // the control connection stands in for it.
    static const QRegularExpression re(QStringLiteral(R"(\((.)\1\1(\d+)\1\))"));
    const QRegularExpressionMatch m = re.match(Value);
    FDataPort = m.hasMatch() ? m.captured(2).toInt() : 0;
    FDataIP = FControl ? FControl->peerAddress().toString() : QString();
}

// Encrypts a connected socket and waits for the handshake. The same settings serve the control and
// data connections; a failure on the control side ends the session, while a failed data connection
// leaves it open.
bool TFTPSend::startTls(QSslSocket &socket, bool control)
{
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setProtocol(QSsl::TlsV1_2OrLater);
    // A given file replaces the default certificate authorities instead of adding to them.
    if (!CAFile.isEmpty())
        conf.setCaCertificates(QSslCertificate::fromPath(CAFile, QSsl::Pem));
    conf.setPeerVerifyMode(VerifyCert ? QSslSocket::VerifyPeer : QSslSocket::VerifyNone);
    // Qt hands out the session ticket only when persistence is not disabled. The data connection
    // below offers the control connection's ticket, as some servers accept data only from a
    // resumed TLS session.
    conf.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    if (!control && FControl)
        conf.setSessionTicket(FControl->sslConfiguration().sessionTicket());
    socket.setSslConfiguration(conf);
    // The data socket is connected by address, so without this name the certificate would be
    // compared with the IP address.
    socket.setPeerVerifyName(TargetHost.trimmed());
    socket.startClientEncryption();
    if (socket.waitForEncrypted(qMax(1, Timeout)))
        return true;
    QStringList reasons;
    for (const QSslError &e : socket.sslHandshakeErrors())
        reasons << e.errorString();
    if (reasons.isEmpty())
        reasons << socket.errorString();
    // The text is put together before dropConnection(), which destroys the control socket that the
    // reference names.
    const QString text = QStringLiteral("Ошибка защищенного соединения с FTP-сервером %1: %2")
                             .arg(TargetHost, reasons.join(QStringLiteral("; ")));
    if (control)
        dropConnection();
    return fail(text);
}

// Builds a fresh session in a fixed order: greeting, optional TLS, account, data protection,
// features. TLS comes before USER so that the name and password travel encrypted when it is
// agreed. Once the connection is made, a failure on the way leaves no open session.
bool TFTPSend::Login()
{
    FAbort = false;
    FCanResume = false;
    FFeatures.clear();
    if (!connectControl())
        return false;
    int code = ReadResult();
    // 120 announces a delay, and the real greeting follows as another reply without a command from
    // here.
    while (code == 120)
        code = ReadResult();
    if (code != 220) {
        refusal();
        dropConnection();
        return false;
    }
    // With AutoTLS alone a refused AUTH lets the login go on in clear; with RequireTLS it ends the
    // login. A code of 0 ends it in both cases, as there is no reply to go by.
    if (AutoTLS || RequireTLS) {
        code = FTPCommand(QStringLiteral("AUTH TLS"));
        if (code == 234) {
            if (!startTls(*FControl, true))
                return false;
            FIsTLS = true;
        } else if (code == 0) {
            dropConnection();
            return false;
        } else if (RequireTLS) {
            const QString reply = FResultString;
            dropConnection();
            return fail(QStringLiteral("FTP-сервер не поддерживает защищенное соединение (AUTH TLS): ") + reply);
        }
    }
    // A server may accept the user at once with 230, and then PASS and ACCT are skipped. 332 is
    // tested on its own because it can follow USER as well as PASS.
    code = FTPCommand(QStringLiteral("USER ") + UserName);
    if (code == 331)
        code = FTPCommand(QStringLiteral("PASS ") + Password);
    if (code == 332)
        code = FTPCommand(QStringLiteral("ACCT ") + Account);
    if (code != 230 && code != 202) {
        refusal();
        dropConnection();
        return false;
    }
    if (FIsTLS) {
        // The standard wants PBSZ before PROT, and the && sends PROT only after PBSZ was accepted.
        // Without RequireTLS a refusal leaves FIsDataTLS false, and data then travels in clear
        // beside an encrypted control connection.
        if (FTPCommand(QStringLiteral("PBSZ 0")) / 100 == 2 && FTPCommand(QStringLiteral("PROT P")) / 100 == 2) {
            FIsDataTLS = true;
        } else if (RequireTLS || !Connected()) {
            const QString reply = FResultString;
            dropConnection();
            return fail(QStringLiteral("FTP-сервер не принял защиту данных (PROT P): ") + reply);
        }
    }
    if (FTPCommand(QStringLiteral("FEAT")) == 211) {
        // The first and last lines of the reply are its frame: of four lines, 1 and 2 are
        // features. A server that does not know FEAT still counts as logged in, without resuming.
        for (qsizetype i = 1; i + 1 < FFullResult.size(); ++i) {
            const QString feature = FFullResult.at(i).trimmed();
            FFeatures << feature;
            if (feature.compare(QLatin1String("REST STREAM"), Qt::CaseInsensitive) == 0)
                FCanResume = true;
        }
    } else if (!Connected()) {
        return false;
    }
    return true;
}

// The connection is dropped whatever the server answers; the result only tells whether QUIT was
// confirmed.
bool TFTPSend::Logout()
{
    const bool ok = Connected() && FTPCommand(QStringLiteral("QUIT")) / 100 == 2;
    dropConnection();
    return ok;
}

// Tells whether the caller may use the control socket directly: it must exist, belong to the
// current thread and not be in the middle of a transfer.
bool TFTPSend::idleInOwnThread() const
{
    return FControl && !FTransferring && QThread::currentThread() == FControl->thread();
}

void TFTPSend::Abort()
{
    // The working thread between transfers tells the server itself; during a
    // transfer (from its progress call-back or another thread) the transfer ends.
    if (idleInOwnThread()) {
        if (Connected())
            FTPCommand(QStringLiteral("ABOR"));
        return;
    }
    // Nothing is sent from here, since the socket may belong to another thread. The flag is also
    // set when there is no connection; Login() clears it at its start.
    FAbort = true;
}

void TFTPSend::TelnetAbort()
{
    if (idleInOwnThread()) {
        // The leading bytes lie above 0x7F and FTPCommand() would change them by its UTF-8
        // conversion, so the line goes out raw, with the reply read here.
        if (Connected() && sendLine(QByteArray("\xFF\xF4\xFF\xF2", 4) + "ABOR\r\n"))
            ReadResult();
        return;
    }
    FAbort = true;
}

bool TFTPSend::setType()
{
    // The type stays in force on the server: it is sent when it changes.
    const QChar wanted = BinaryMode ? QLatin1Char('I') : QLatin1Char('A');
    // FType is null after a new connection, REIN or a refused TYPE, so in those cases the command
    // is sent.
    if (FType == wanted && Connected())
        return true;
    if (FTPCommand(QStringLiteral("TYPE ") + wanted) / 100 != 2)
        return refusal();
    return true;
}

// Returns the command that arranges the next data connection, without sending it, or an empty
// string with the error set. In active mode the listener is already open on return, since the
// server may connect as soon as it reads the command.
QString TFTPSend::dataPortCommand()
{
    FListener.reset();
    if (!Connected()) {
        fail(QStringLiteral("Нет соединения с FTP-сервером"));
        return {};
    }
    // PASV can express only an IPv4 address, so other peers get EPSV.
    if (PassiveMode)
        return isIPv4(FControl->peerAddress()) ? QStringLiteral("PASV") : QStringLiteral("EPSV");
    const QHostAddress local = FControl->localAddress();
    FListener = std::make_unique<DataListener>();
    // Listening on the local address of the control connection gives one the server can reach by
    // the same route; port 0 lets the system choose a free one.
    if (!FListener->listen(local, 0)) {
        fail(QStringLiteral("Не удалось открыть порт для передачи данных: ") + FListener->errorString());
        FListener.reset();
        return {};
    }
    const quint16 port = FListener->serverPort();
    bool v4 = false;
    const quint32 ip = local.toIPv4Address(&v4);
    return v4 ? QStringLiteral("PORT %1,%2,%3,%4,%5,%6")
                    .arg(ip >> 24)
                    .arg((ip >> 16) & 0xFF)
                    .arg((ip >> 8) & 0xFF)
                    .arg(ip & 0xFF)
                    .arg(port >> 8)
                    .arg(port & 0xFF)
              : QStringLiteral("EPRT |2|%1|%2|").arg(local.toString()).arg(port);
}

// Judges the reply to what dataPortCommand() returned. Active mode needs a 2xx reply and the open
// listener; passive mode needs 227 or 229 with a port from 1 to 65535.
bool TFTPSend::takeDataPort(int code)
{
    if (!PassiveMode) {
        if (code / 100 == 2 && FListener)
            return true;
        FListener.reset();
        return false;
    }
    if (code == 227)
        ParseRemote(FResultString);
    else if (code == 229)
        ParseRemoteEPSV(FResultString);
    else
        return false;
    return FDataPort > 0 && FDataPort <= 65535;
}

bool TFTPSend::connectPassive(const QHostAddress &peer)
{
    // The data connection goes to the server of the control connection, not
    // to an address the reply names.
    FData = std::make_unique<QSslSocket>();
    FData->connectToHost(peer, quint16(FDataPort));
    if (FData->waitForConnected(qMax(1, ConnectionTimeout)))
        return true;
    const QString reason = socketReason(*FData);
    FData.reset();
    return fail(QStringLiteral("Нет соединения для передачи данных с FTP-сервером %1: %2").arg(TargetHost, reason));
}

bool TFTPSend::openData()
{
    // Cleared before a command is sent, as FTPCommand() would otherwise give the prepared port
    // back with ABOR.
    const bool prepared = std::exchange(FPrepared, false);
    FData.reset();
    if (!prepared)
        FListener.reset();
    if (!Connected())
        return fail(QStringLiteral("Нет соединения с FTP-сервером"));
    const QHostAddress peer = FControl->peerAddress();
    if (PassiveMode) {
        // A port asked for ahead that no longer takes connections (the server
        // stopped waiting) is asked for anew.
        if (prepared && connectPassive(peer))
            return true;
        // -1 stands for "PASV not tried" and leads to EPSV, as does a refused PASV. 0 means that
        // no valid reply came, and then nothing more is sent.
        int code = isIPv4(peer) ? FTPCommand(QStringLiteral("PASV")) : -1;
        if (code == 227) {
            ParseRemote(FResultString);
        } else {
            if (code == 0)
                return false;
            if (FTPCommand(QStringLiteral("EPSV")) != 229)
                return refusal();
            ParseRemoteEPSV(FResultString);
        }
        if (FDataPort <= 0 || FDataPort > 65535)
            return fail(QStringLiteral("Неверный ответ FTP-сервера: ") + FResultString);
        return connectPassive(peer);
    }
    if (prepared && FListener)
        return true;
    const QString command = dataPortCommand();
    if (command.isEmpty())
        return false;
    if (FTPCommand(command) / 100 != 2) {
        FListener.reset();
        return refusal();
    }
    return true;
}

// Makes sure FData is a connected socket. After openData() in passive mode it already is; in
// active mode the server connects only once it has the transfer command, so the wait belongs here
// and not in openData().
bool TFTPSend::acceptData()
{
    if (FData)
        return true;
    if (!FListener && PassiveMode && FDataPort > 0 && Connected()) {
        // A raw transfer: the script sent PASV or EPSV and the transfer command
        // itself, ParseRemote took the port; the data connection is made now.
        FData = std::make_unique<QSslSocket>();
        FData->connectToHost(FControl->peerAddress(), quint16(FDataPort));
        if (FData->waitForConnected(qMax(1, ConnectionTimeout)))
            return true;
        const QString reason = socketReason(*FData);
        FData.reset();
        return fail(QStringLiteral("Нет соединения для передачи данных с FTP-сервером %1: %2").arg(TargetHost, reason));
    }
    if (!FListener)
        return fail(QStringLiteral("Нет соединения для передачи данных"));
    QElapsedTimer waited;
    waited.start();
    while (!FListener->hasPendingConnections()) {
        if (stopRequested()) {
            FAbort = false;
            return fail(QStringLiteral("Передача прервана"));
        }
        if (!FListener->waitForNewConnection(kSliceMs) && waited.elapsed() > Timeout) {
            FListener.reset();
            return fail(QStringLiteral("FTP-сервер не открыл соединение для передачи данных (%1 мс)").arg(Timeout));
        }
    }
    QTcpSocket *socket = FListener->nextPendingConnection();
    // The accepted socket is a child of the listener and would be deleted with it two lines below.
    // The cast holds because DataListener creates QSslSocket objects.
    socket->setParent(nullptr);
    FData.reset(static_cast<QSslSocket *>(socket));
    FListener.reset();
    return true;
}

// Sends the command that starts a transfer and prepares the data connection. A 1xx reply such as
// 150 is required; otherwise the data side is closed at once. TLS is started after that reply and
// after the connection is accepted, because in active mode there is no socket before.
bool TFTPSend::transferCommand(const QString &command)
{
    const int code = FTPCommand(command);
    if (code / 100 != 1) {
        FData.reset();
        FListener.reset();
        return code == 0 ? false : refusal();
    }
    if (!acceptData())
        return false;
    if (FIsDataTLS && !FData->isEncrypted() && !startTls(*FData, false))
        return false;
    return true;
}

// Copies until the server closes the data connection, which is how FTP marks the end of the data.
// Whether the file was complete is decided later by the reply finishTransfer() reads.
bool TFTPSend::readData(QIODevice *dest)
{
    qint64 done = 0;
    QElapsedTimer quiet;
    quiet.start();
    while (true) {
        if (stopRequested())
            return fail(QStringLiteral("Передача прервана"));
        if (FData->bytesAvailable() > 0) {
            const QByteArray chunk = FData->read(kChunk);
            if (dest->write(chunk) != chunk.size())
                return fail(writeFailure(dest));
            done += chunk.size();
            quiet.restart();
            if (OnProgress)
                OnProgress(done);
            continue;
        }
        // Checked after the received bytes, so what arrived before the close is still written out.
        if (FData->state() != QAbstractSocket::ConnectedState)
            return true;
        // A wait also fails when the server closes the connection. The second look at the state
        // keeps that normal end from being reported as a time-out.
        if (!FData->waitForReadyRead(kSliceMs) && FData->state() == QAbstractSocket::ConnectedState &&
            quiet.elapsed() > Timeout)
            return fail(QStringLiteral("Время ожидания данных от FTP-сервера истекло (%1 мс)").arg(Timeout));
    }
}

bool TFTPSend::writeData(QIODevice *source)
{
    qint64 done = 0;
    QElapsedTimer quiet;
    quiet.start();
    bool atEnd = false;
    // Under TLS the bytes already encrypted wait in the socket below: the transfer
    // is complete only when they have left too, or the close would cut them off.
    while (!atEnd || FData->bytesToWrite() > 0 || FData->encryptedBytesToWrite() > 0) {
        if (stopRequested())
            return fail(QStringLiteral("Передача прервана"));
        if (FData->state() != QAbstractSocket::ConnectedState)
            return fail(QStringLiteral("FTP-сервер закрыл соединение для передачи данных"));
        // Keeps less than two chunks waiting in the socket, so a large file is not read into
        // memory faster than the network takes it. An empty read counts as the end of the source.
        if (!atEnd && FData->bytesToWrite() < kChunk) {
            const QByteArray chunk = source->read(kChunk);
            if (chunk.isEmpty()) {
                atEnd = true;
            } else {
                FData->write(chunk);
                done += chunk.size();
                if (OnProgress)
                    OnProgress(done);
            }
            continue;
        }
        if (FData->waitForBytesWritten(kSliceMs))
            quiet.restart();
        else if (quiet.elapsed() > Timeout)
            return fail(QStringLiteral("Время ожидания передачи данных FTP-серверу истекло (%1 мс)").arg(Timeout));
    }
    return true;
}

bool TFTPSend::closeData(bool aborted)
{
    if (FData) {
        if (aborted) {
            // For a transfer given up, unsent data is discarded and nothing is waited for.
            FData->abort();
        } else if (FData->state() != QAbstractSocket::UnconnectedState) {
            // The socket stays open (a second descriptor) after the close, with only
            // its sending side shut, until the server has closed its side: a server
            // that answers after the close (a TLS server's session tickets) would
            // otherwise get a reset and could lose the end of an upload unread.
            const qintptr fd = FData->socketDescriptor();
            const int keep = fd >= 0 ? ::dup(int(fd)) : -1;
            FData->disconnectFromHost();
            if (FData->state() != QAbstractSocket::UnconnectedState)
                FData->waitForDisconnected(qMax(1, Timeout));
            if (keep >= 0) {
                ::shutdown(keep, SHUT_WR);
                QElapsedTimer waited;
                waited.start();
                char sink[4096];
                // Drops what the server still sends until recv() reports the end or an error, the
                // time-out passes or a stop is requested. An interrupted poll() just goes round
                // again.
                while (waited.elapsed() < qMax(1, Timeout) && !stopRequested()) {
                    pollfd p{keep, POLLIN, 0};
                    const int ready = ::poll(&p, 1, kSliceMs);
                    if (ready < 0 && errno != EINTR)
                        break;
                    if (ready > 0 && ::recv(keep, sink, sizeof sink, 0) <= 0)
                        break;  // the server closed its side
                }
                ::close(keep);
            }
        }
    }
    FData.reset();
    FListener.reset();
    return true;
}

// Ends a transfer on both connections and turns its outcome into the method's result. It is called
// once the transfer command has had its 1xx reply, so a final reply is still due.
bool TFTPSend::finishTransfer(bool moved)
{
    if (moved) {
        // The close must come before the reply is read: for an upload it marks the end of the
        // file, and the server confirms only after seeing it.
        closeData(false);
        const int code = ReadResult();
        return code / 100 == 2 ? true : (code == 0 ? false : refusal());
    }
    // The data connection is given up; the server is told and its answers to
    // the transfer and to ABOR are read, so the next command meets its own reply.
    const QString reason = FErrorText;
    // The reason was copied because reading replies may overwrite FErrorText. The flag is cleared
    // next, or readLine(), which heeds stop requests during a transfer, could drop the control
    // connection instead of reading the answers.
    const bool aborted = stopRequested() || reason == QLatin1String("Передача прервана");
    FAbort = false;
    closeData(true);
    if (Connected() && sendLine("ABOR\r\n")) {
        // With 426 for the transfer and 226 for ABOR, the first pass goes on and the second stops.
        // If the 2xx came first, the loop below collects a reply that follows within 200 ms.
        for (int i = 0; i < 3; ++i) {
            const int code = ReadResult();
            if (code == 0 || code / 100 == 2)
                break;
        }
        // Another reply may follow (426 for the transfer, then 226 for ABOR).
        while (Connected() &&
               (FPending.contains('\n') || FControl->bytesAvailable() > 0 || FControl->waitForReadyRead(200)))
            if (ReadResult() == 0)
                break;
    }
    return fail(aborted ? QStringLiteral("Передача прервана") : reason);
}

bool TFTPSend::retrieve(const QString &fileName, QIODevice *dest, qint64 offset)
{
    const TransferScope scope(FTransferring);
    if (!setType() || !openData())
        return false;
    // REST applies to the command right after it, so it is sent after the port has been arranged
    // and just before RETR. An offset of 0 needs no REST.
    if (offset > 0 && FTPCommand(QStringLiteral("REST %1").arg(offset)) != 350) {
        closeData(true);
        return refusal();
    }
    if (!transferCommand(QStringLiteral("RETR ") + fileName))
        return false;
    return finishTransfer(readData(dest));
}

// The caller has already opened the data side and holds the TransferScope; this sends the command
// and copies the source from its current position.
bool TFTPSend::store(const QString &command, QIODevice *source)
{
    if (!transferCommand(command))
        return false;
    return finishTransfer(writeData(source));
}

bool TFTPSend::RetrieveTo(const QString &FileName, QIODevice *Dest, qint64 Offset)
{
    if (!Dest)
        return fail(QStringLiteral("Не задан приемник данных"));
    return retrieve(FileName, Dest, Offset);
}

bool TFTPSend::StoreFrom(const QString &FileName, QIODevice *Source, qint64 Offset, bool Append)
{
    if (!Source)
        return fail(QStringLiteral("Не задан источник данных"));
    const TransferScope scope(FTransferring);
    if (!setType() || !openData())
        return false;
    // seek() fails on sequential devices, so the source must be one with random access, even for
    // an offset of 0.
    if (!Source->seek(Offset))
        return fail(QStringLiteral("Неверное смещение в передаваемых данных: %1").arg(Offset));
    // With an offset of 1000, the source is read from byte 1000 and the server is told REST 1000
    // before STOR. With Append the offset merely skips the start of the source, since APPE writes
    // at the end of the remote file.
    if (!Append && Offset > 0 && FTPCommand(QStringLiteral("REST %1").arg(Offset)) != 350) {
        closeData(true);
        return refusal();
    }
    return store((Append ? QStringLiteral("APPE ") : QStringLiteral("STOR ")) + FileName, Source);
}

bool TFTPSend::RetrieveFile(const QString &FileName, bool Restore)
{
    if (DirectFile) {
        TFileSink file(DirectFileName);
        // Continues only when asked to, when the server offered REST STREAM and when there is a
        // file to continue; otherwise the file is emptied.
        const bool append = Restore && FCanResume && QFile::exists(DirectFileName);
        if (!file.openFor(append))
            return fail(QStringLiteral("Не удалось открыть файл %1: %2").arg(DirectFileName, file.errorString()));
        // In append mode the size is what an earlier download left: with 4096 bytes there, the
        // server is asked to start at 4096 and the new bytes follow the old.
        const qint64 offset = append ? file.size() : 0;
        if (!retrieve(FileName, &file, offset))
            return false;
        // Some systems report a failed write only at the close, so a transfer that went well can
        // still fail here.
        if (!file.finish())
            return fail(QStringLiteral("Не удалось записать полученные данные: ") + file.errorString());
        return true;
    }
    // The same resuming in memory: the bytes already in DataStream set the offset, and the buffer
    // is opened for appending so that they are kept.
    const qint64 offset = Restore && FCanResume ? DataStream.size() : 0;
    if (offset == 0)
        DataStream.clear();
    QBuffer buffer(&DataStream);
    buffer.open(QIODevice::WriteOnly | QIODevice::Append);
    return retrieve(FileName, &buffer, offset);
}

// Opens whichever of the caller's two objects is to be read and returns a pointer to it. Both stay
// owned by the caller and must outlive the transfer; nullptr means the error text is set.
QIODevice *TFTPSend::storeSource(QFile &file, QBuffer &buffer)
{
    if (DirectFile) {
        if (!file.open(QIODevice::ReadOnly)) {
            fail(QStringLiteral("Не удалось открыть файл %1: %2").arg(DirectFileName, file.errorString()));
            return nullptr;
        }
        return &file;
    }
    buffer.open(QIODevice::ReadOnly);
    return &buffer;
}

bool TFTPSend::StoreFile(const QString &FileName, bool Restore)
{
    QFile file(DirectFileName);
    QBuffer buffer(&DataStream);
    QIODevice *source = storeSource(file, buffer);
    if (!source)
        return false;
    qint64 offset = 0;
    if (Restore && FCanResume) {
        const qint64 there = FileSize(FileName);
        // With 4000 bytes on the server and 10000 here, sending resumes at 4000. An unknown size
        // (-1), an empty file or one larger than the source starts again from 0.
        if (there > 0 && there <= source->size())
            offset = there;
    }
    return StoreFrom(FileName, source, offset, false);
}

bool TFTPSend::AppendFile(const QString &FileName)
{
    QFile file(DirectFileName);
    QBuffer buffer(&DataStream);
    QIODevice *source = storeSource(file, buffer);
    if (!source)
        return false;
    return StoreFrom(FileName, source, 0, true);
}

bool TFTPSend::StoreUniqueFile()
{
    QFile file(DirectFileName);
    QBuffer buffer(&DataStream);
    QIODevice *source = storeSource(file, buffer);
    if (!source)
        return false;
    const TransferScope scope(FTransferring);
    if (!setType() || !openData())
        return false;
    // STOU goes without a name because the server picks one; its replies may tell which.
    return store(QStringLiteral("STOU"), source);
}

bool TFTPSend::List(const QString &Directory, bool NameList)
{
    FtpList.Clear();
    const TransferScope scope(FTransferring);
    // setType() is not called, so the listing arrives in the type in force. The lines are
    // therefore split at LF and lose a trailing CR if they have one.
    if (!openData())
        return false;
    QString command = NameList ? QStringLiteral("NLST") : QStringLiteral("LIST");
    if (!Directory.isEmpty())
        command += QLatin1Char(' ') + Directory;
    if (!transferCommand(command))
        return false;
    QByteArray listing;
    QBuffer buffer(&listing);
    buffer.open(QIODevice::WriteOnly);
    if (!finishTransfer(readData(&buffer)))
        return false;
    for (QByteArray line : listing.split('\n')) {
        while (line.endsWith('\r'))
            line.chop(1);
        // Lines are decoded one by one, so a name in one encoding does not affect how the others
        // are read.
        if (!line.isEmpty())
            FtpList.Lines << kw::decodeUtf8Or1251(line);
    }
    FtpList.ParseLines(NameList);
    return true;
}

bool TFTPSend::RenameFile(const QString &OldName, const QString &NewName, bool PrepareTransfer)
{
    dropPrepared(true);
    const QString from = QStringLiteral("RNFR ") + OldName, to = QStringLiteral("RNTO ") + NewName;
    // Both commands are checked before either is sent, so a bad new name does not leave the server
    // waiting after RNFR.
    if (!sendable(from) || !sendable(to))
        return false;
    // Passive only: a server may connect at once to the port PORT names, and
    // tell of that connection when it is dropped unused.
    const QString port = PrepareTransfer && PassiveMode ? dataPortCommand() : QString();
    // The commands go out in one write to save the round trips between them. From here on, one
    // reply per command has to be read, whatever the earlier ones say.
    QByteArray batch = from.toUtf8() + "\r\n" + to.toUtf8() + "\r\n";
    if (!port.isEmpty())
        batch += port.toLatin1() + "\r\n";
    if (!sendLine(batch)) {
        clearResult();
        return false;
    }
    // The replies in the order of the commands; the one kept is the first
    // failure's, else RNTO's.
    int kept = 0;
    QString keptLine;
    QStringList keptLines;
    bool failed = false;
    for (int i = 0; i < 2; ++i) {
        const int code = ReadResult();
        if (code == 0) {
            if (!failed)
                return false;  // the connection is gone, with its reason
            break;
        }
        if (failed)
            continue;  // after a refused RNFR the server's refusal of RNTO is read past
        // RNFR must be answered with 350 and RNTO with a 2xx code. If RNFR gets 550 and RNTO then
        // 503, the 550 is kept, as it names the real cause.
        failed = i == 0 ? code != 350 : code / 100 != 2;
        kept = code;
        keptLine = FResultString;
        keptLines = FFullResult;
    }
    if (!port.isEmpty() && Connected()) {
        // Read in any case, so that the next command meets its own reply; the
        // port is kept only for a transfer that follows a completed rename.
        const int code = ReadResult();
        FPrepared = code != 0 && takeDataPort(code);
        if (failed)
            dropPrepared(true);
    }
    // Reading the port's reply, and perhaps that of ABOR, has overwritten the result fields, so
    // the rename's own reply is put back for the caller.
    FResultCode = kept;
    FResultString = keptLine;
    FFullResult = keptLines;
    if (failed) {
        FErrorText = keptLine;
        return false;
    }
    return true;
}

bool TFTPSend::DeleteFile(const QString &FileName)
{
    // Dividing by 100 leaves the class of the reply: 250 gives 2, success, while 550 gives 5 and
    // makes refusal() store the server's line.
    return FTPCommand(QStringLiteral("DELE ") + FileName) / 100 == 2 || refusal();
}

// Returns -1 on failure, so that an empty file with size 0 can be told from an unknown one. The
// TYPE sent here is remembered in FType, and a following binary transfer does not send it again.
qint64 TFTPSend::FileSize(const QString &FileName)
{
    // Servers answer SIZE for the transfer type in use; binary is what counts.
    if (BinaryMode && FType != QLatin1Char('I') && FTPCommand(QStringLiteral("TYPE I")) == 0)
        return -1;
    if (FTPCommand(QStringLiteral("SIZE ") + FileName) != 213) {
        refusal();
        return -1;
    }
    bool ok = false;
    // "213 12345" gives 12345: the three digits and the space are cut off and the rest must be a
    // number.
    const qint64 size = FResultString.mid(4).trimmed().toLongLong(&ok);
    return ok ? size : -1;
}

QDateTime TFTPSend::FileModified(const QString &FileName)
{
    if (FTPCommand(QStringLiteral("MDTM ") + FileName) != 213) {
        refusal();
        return {};
    }
    const QString text = FResultString.mid(4).trimmed();
    // The first 14 characters are the date and time. An invalid date returns a null QDateTime.
    QDateTime t = QDateTime::fromString(text.left(14), QStringLiteral("yyyyMMddHHmmss"));
    if (!t.isValid())
        return {};
    // For "20240131120000.250" the digits after the point are read as 0.250 and add 250 ms. A size
    // above 15 makes sure that at least one character follows the point.
    if (text.size() > 15 && text.at(14) == QLatin1Char('.'))
        t = t.addMSecs(qint64(QStringLiteral("0.%1").arg(text.mid(15)).toDouble() * 1000));
    // The server gives UTC. This relabels the clock reading and does not convert it.
    t.setTimeSpec(Qt::UTC);
    return t;
}

bool TFTPSend::NoOp()
{
    return FTPCommand(QStringLiteral("NOOP")) / 100 == 2 || refusal();
}

bool TFTPSend::ChangeWorkingDir(const QString &Directory)
{
    return FTPCommand(QStringLiteral("CWD ") + Directory) / 100 == 2 || refusal();
}

bool TFTPSend::ChangeToParentDir()
{
    return FTPCommand(QStringLiteral("CDUP")) / 100 == 2 || refusal();
}

bool TFTPSend::ChangeToRootDir()
{
    return ChangeWorkingDir(QStringLiteral("/"));
}

bool TFTPSend::DeleteDir(const QString &Directory)
{
    return FTPCommand(QStringLiteral("RMD ") + Directory) / 100 == 2 || refusal();
}

bool TFTPSend::CreateDir(const QString &Directory)
{
    return FTPCommand(QStringLiteral("MKD ") + Directory) / 100 == 2 || refusal();
}

QString TFTPSend::GetCurrentDir()
{
    if (FTPCommand(QStringLiteral("PWD")) != 257) {
        refusal();
        return {};
    }
    return quotedPath(FResultString);
}

// First step of a transfer driven by hand: arrange the data connection here, send the transfer
// command with FTPCommand(), then call DataRead() or DataWrite().
bool TFTPSend::DataSocket()
{
    return openData();
}

bool TFTPSend::DataRead(QIODevice *Dest)
{
    return dataTransfer(Dest, true);
}

bool TFTPSend::DataWrite(QIODevice *Source)
{
    return dataTransfer(Source, false);
}

// Does the part of a transfer that follows the command. The caller has sent that command and had
// its 1xx reply; finishTransfer() reads the closing one, so the caller must not read it again.
bool TFTPSend::dataTransfer(QIODevice *device, bool read)
{
    if (!device)
        return fail(read ? QStringLiteral("Не задан приемник данных") : QStringLiteral("Не задан источник данных"));
    const TransferScope scope(FTransferring);
    if (!acceptData())
        return false;
    if (FIsDataTLS && !FData->isEncrypted() && !startTls(*FData, false))
        return false;
    return finishTransfer(read ? readData(device) : writeData(device));
}

}  // namespace kw::inet
