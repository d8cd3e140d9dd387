/*
 * Fetches mail from a POP3 mailbox on a worker thread and stores it in the Firebird database over
 * a connection of its own. The base class holds the POP3 client, the login with its password retry
 * and the journal; the next one adds the database work; the last one runs the fetch loop. A
 * message that is to be kept is marked for deletion after its row is committed or found already
 * present. POP3 carries out deletions at QUIT, so a broken session can offer a stored message
 * again, and the Message-Id look-up catches it. Account data must be set before the thread starts.
 */
#include "mail/CheckGetMailThreadUnit.h"

#include "app/UserProgramUnit.h"
#include "app/tmIniUnit.h"
#include "mail/TolmarMailDatamoduleUnit.h"
#include "mail/TolmarMessage.h"
#include "mail/MailStopPoints.h"
#include "platform/fb/Database.h"
#include "platform/fb/FbError.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"

#include <QCoreApplication>
#include <QCryptographicHash>

using kw::inet::EPop3Error;
namespace J = MailJournalText;

namespace {

// In bytes. With ReconnectAfterMSG set, one message or one pass above this ends the pass, so that
// its deletions are committed before more is fetched.
constexpr qint64 kLargePass = 100000;
constexpr int kMaxHeadersText = 16000;
const QString kLocalLog = QStringLiteral("POP3");

QString tr8(const char *Text)
{
    return QString::fromUtf8(Text);
}

// With read committed and nowait, a row locked by another user raises an error at once instead of
// holding up the thread, and a new statement sees what others have committed meanwhile.
QStringList writeWords()
{
    return {QStringLiteral("write"), QStringLiteral("nowait"), QStringLiteral("rec_version"),
            QStringLiteral("read_committed")};
}

// An unset date goes to the database as Null, not as the day a zero TDateTime stands for.
kw::Variant nullIfZero(const TDateTime &Value)
{
    return Value.isNull() ? kw::Variant::null() : kw::Variant(Value);
}

constexpr qint64 kMaxHeaderBytes = 1024 * 1024;

// The header block of a message (up to and with the empty line that ends it).
QByteArray headerBlock(const QByteArray &Message)
{
    // CRLF is tried first, then bare LF. For "A: 1\r\n\r\nbody" the match is at 4 and the first 8
    // bytes are returned. A message without an empty line is returned whole.
    qsizetype end = Message.indexOf("\r\n\r\n");
    if (end >= 0)
        return Message.left(end + 4);
    end = Message.indexOf("\n\n");
    return end >= 0 ? Message.left(end + 2) : Message;
}

// The size of a LIST line ("n size"); 0 when it is no number.
qint64 listSize(const QString &Line)
{
    // "3 1250" gives 1250. A result of 0 means the size is unknown: such a message passes the size
    // check made from the list, and the limit is then left to Retrieve.
    const int blank = int(Line.indexOf(QLatin1Char(' ')));
    if (blank < 0)
        return 0;
    bool ok = false;
    const qint64 v = Line.mid(blank + 1).trimmed().toLongLong(&ok);
    return ok && v > 0 ? v : 0;
}

} // namespace

// The id depends on the bytes alone, so the same message fetched again gets the same id and
// MessageExists finds it; two identical messages therefore count as one. Its length is 1 + 64 + 15
// = 80 characters, well inside the 500 kept in the database.
QString NoMessageIdReplacement(const QByteArray &MessageBytes)
{
    return QLatin1Char('<') +
           QString::fromLatin1(QCryptographicHash::hash(MessageBytes, QCryptographicHash::Sha256).toHex()) +
           QStringLiteral("@no-message-id>");
}

// --- TmyPOP3 ------------------------------------------------------------------------

void TmyPOP3::List(QStringList &Lines)
{
    Lines = kw::inet::Pop3Client::List();
}

// --- TCustomMailThread --------------------------------------------------------------

std::function<int(TCustomMailThread *)> TCustomMailThread::PasswordRequest;

TCustomMailThread::TCustomMailThread(quintptr MainWindowHandle, int IOHandlerType)
    : ioHandlerType_(IOHandlerType), mainWindow_(MainWindowHandle)
{
    SetTimeout(60000);
    pop3_.ImplicitTls = IOHandlerType == 1;
    CAFile = AppIniFile()->ReadString(QStringLiteral("security"), QStringLiteral("MailCAFile"), QString());
    MailThreadSafeLogger()->SetLogFileName(MailJournalFileName());
    MailThreadSafeLogger()->ClearLocalLog(kLocalLog);
    // Completion in the main thread, then the object goes.
    QObject::connect(this, &QThread::finished, this, [this] {
        // The thread object is the receiver, so this runs in the thread that created it, which
        // needs a running event loop. OnTerminate comes first because it is handed the object.
        if (OnTerminate)
            OnTerminate(this);
        if (FreeOnTerminate)
            deleteLater();
    });
}

TCustomMailThread::~TCustomMailThread()
{
    // Terminate aborts the connection, so wait() does not have to sit out a network timeout. The
    // derived destructors repeat both calls, since the thread must have ended before their own
    // members go.
    Terminate();
    wait();
}

QString TCustomMailThread::MailError() const
{
    // The worker writes this text while other threads may read it, so a copy is returned under the
    // lock.
    std::lock_guard lock(errorMutex_);
    return mailError_;
}

void TCustomMailThread::SetMailError(const QString &Text)
{
    std::lock_guard lock(errorMutex_);
    mailError_ = Text;
}

void TCustomMailThread::SetTimeout(int Milliseconds)
{
    timeout_ = Milliseconds;
    pop3_.ConnectTimeoutMs = Milliseconds;
    pop3_.ReadTimeoutMs = Milliseconds;
}

QStringList TCustomMailThread::ListLines() const
{
    return listLines_;
}

void TCustomMailThread::Terminate()
{
    // The flag is set before the abort, so a worker thrown out of a blocked read already finds
    // Terminated() true.
    TMailProgressThread::Terminate();
    pop3_.Abort();
}

void TCustomMailThread::Log(QChar Mark, const QString &Text)
{
    // A server's refusal comes as a sentence and a line with the server's text.
    const QString line = MailJournalLine(Mark, mopFetch, QString(Text).replace(u'\n', u' '));
    MailThreadSafeLogger()->AddToLog(line);
    MailThreadSafeLogger()->AddToLocalLog(kLocalLog, line);
}

// Asks in the main thread and blocks the worker until the answer is there, which also keeps the
// variables captured by reference alive. In the main thread itself the handler is called directly,
// as a blocking queued call to one's own thread would deadlock. Without a handler the answer is 0,
// which ends the login.
int TCustomMailThread::AskPassword()
{
    const auto handler = PasswordRequest;
    int answer = 0;
    auto ask = [&] { answer = handler ? handler(this) : 0; };
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        ask();
    else
        QMetaObject::invokeMethod(app, ask, Qt::BlockingQueuedConnection);
    return answer;
}

// Reports its result through LoggedIn and the state of the client, not by throwing an EPop3Error:
// success returns with the connection open, and each way out of the loop by break drops it.
// Callers test pop3_.Connected() afterwards.
void TCustomMailThread::ConnectAndLogin()
{
    // A second pass arrives here still connected. Disconnecting ends that session with QUIT, which
    // commits its deletions before the mailbox is listed again.
    if (pop3_.Connected())
        pop3_.Disconnect();
    LoggedIn = false;
    pop3_.Host = Host;
    pop3_.Port = Port;
    pop3_.UserName = UserName;
    pop3_.Password = Password;
    pop3_.CAFile = CAFile;
    MailDispatchProgress().SetServer(Host, stPOP3);

    // Keeps the "connected" line to one per call, however many passwords are tried.
    bool greeted = false;
    for (;;) {
        if (Terminated())
            break;
        try {
            pop3_.Login();
            if (!greeted)
                Log(QLatin1Char(' '), tr8(J::Pop3Connected));
            Log(QLatin1Char(' '), tr8(J::AuthOk).arg(tr8(J::Pop3KindUser)));
            LoggedIn = true;
            return;
        } catch (const EPop3Error &e) {
            SetMailError(e.message());
            if (e.kind() == EPop3Error::TlsRefused) {
                Log(QLatin1Char('!'), tr8(J::ServerError).arg(e.message()));
                Log(QLatin1Char('!'), tr8(J::UnableConnect));
                break;
            }
            // Anything but a login refusal concerns the connection, which another password cannot
            // mend.
            if (e.kind() != EPop3Error::Login) {
                Log(QLatin1Char('!'), tr8(J::NetworkError).arg(e.message() + QStringLiteral(" (ConnectAndLogin)")));
                Log(QLatin1Char('!'), tr8(J::UnableConnect));
                break;
            }
            if (!greeted)
                Log(QLatin1Char(' '), tr8(J::Pop3Connected));
            greeted = true;
            Log(QLatin1Char('!'), tr8(J::ServerError).arg(e.message()));
            // The user is asked only when the refusal mentions the password, in any letter case:
            // "-ERR invalid password" asks, "-ERR mailbox locked" ends the attempt.
            const bool askAgain = e.ReplyCode() == QLatin1String("-ERR") &&
                                  e.serverText().toUpper().contains(QLatin1String("PASSWORD"));
            if (!askAgain || AskPassword() != 1)
                break;
            // The handler received this thread and may have changed its account fields; the client
            // has its own copies, so they are set again before the next try.
            pop3_.UserName = UserName;
            pop3_.Password = Password;
        }
    }
    pop3_.DropConnection();
}

// --- TCustomDataBaseMailThread ------------------------------------------------------

TCustomDataBaseMailThread::TCustomDataBaseMailThread(quintptr MainWindowHandle, int IOHandlerType)
    : TCustomMailThread(MainWindowHandle, IOHandlerType)
{
    // Widened to 64 bits before multiplying, since a limit of 2048 MB in bytes no longer fits a
    // 32-bit int.
    MaxMessageSize = qint64(kMailDefaultMaxMessageSizeMB) * 1024 * 1024;
    // The logged-in user's parameters, taken now in the main thread.
    ConfigureDatabase = CaptureConnectParams();
    // The client also reads answers to LIST and TOP; the flag limits the progress display to the
    // message body being retrieved.
    pop3_.OnReadProgress = [this](qint64 Bytes) {
        if (InGettingMessage)
            MailDispatchProgress().SetCurrentMessageTransferred(Bytes);
    };
}

TCustomDataBaseMailThread::~TCustomDataBaseMailThread()
{
    // The worker must be finished before the database objects are released, because it uses them
    // without a lock.
    Terminate();
    wait();
    ReleaseDataBase();
}

void TCustomDataBaseMailThread::ensureDataBase()
{
    if (db_)
        return;
    // Built at first use and in this order, as the transaction takes the database and the query
    // takes both.
    db_ = std::make_unique<kw::fb::Database>();
    db_->setSqlDialect(3);
    db_->setRestoreWait(-1);
    if (ConfigureDatabase)
        ConfigureDatabase(*db_);
    tr_ = std::make_unique<kw::fb::Transaction>(db_.get(), writeWords());
    query_ = std::make_unique<kw::fb::Query>(db_.get(), tr_.get());
}

void TCustomDataBaseMailThread::OpenDataBase()
{
    ensureDataBase();
    if (!db_->connected())
        db_->open();
}

void TCustomDataBaseMailThread::CloseDataBase()
{
    if (!db_)
        return;
    // Finished work has been committed by the method that did it, so what is still active here
    // belongs to a step that failed.
    if (tr_->active())
        tr_->rollback();
    db_->close();
}

void TCustomDataBaseMailThread::ReleaseDataBase()
{
    // The reverse of the order of creation: the query and the transaction hold pointers to the
    // database.
    query_.reset();
    tr_.reset();
    db_.reset();
}

bool TCustomDataBaseMailThread::DataBaseConnected() const
{
    return db_ && db_->connected();
}

// Looks for a received row with the message's id. A database error is left to the caller, which
// then does not delete the message from the server.
bool TCustomDataBaseMailThread::MessageExists(TTolmarMessage &Message)
{
    OpenDataBase();
    tr_->startIfInactive();
    // Rows sent from here carry their Message-Id too; only received ones count.
    query_->setSQL(QStringLiteral(" select ID from mail_messages where (MESSAGEID = :msgid) and RECEIVED is not null "));
    // Trimmed and cut exactly as SaveMessage stores it; with a different cut, an id longer than
    // 500 characters would not be found again and its message would be stored twice.
    query_->setParam(QStringLiteral("msgid"), MailStoreText(Message.MsgId.trimmed(), 500));
    query_->execQuery();
    const bool found = !query_->eof();
    query_->close();
    tr_->commit();
    return found;
}

// Writes a journal line at each call, but a notification only when no equal text exists yet. The
// message stays on the server, so the same one comes by at the next check.
void TCustomDataBaseMailThread::ReportTooLarge(qint64 Size, const TTolmarMessage &Header)
{
    const QString from = TTolmarMessage::AddressText(Header.From);
    constexpr qint64 mb = 1024 * 1024;
    // A limit of whole megabytes is shown as such: 26214400 % 1048576 is 0, giving 25 МБ, while
    // 1500000 is shown in bytes.
    const QString limit = MaxMessageSize % mb == 0 ? QStringLiteral("%1 МБ").arg(MaxMessageSize / mb)
                                                   : QStringLiteral("%1 байт").arg(MaxMessageSize);
    Log(QLatin1Char('!'), tr8(J::TooLarge).arg(QString::number(Size), limit, from, Header.Subject));
    // One notification per message, not one per check of the mailbox.
    const QString id = Header.MsgId.trimmed();
    const QString text = tr8(J::TooLargeNotice)
                             .arg(from, Header.Subject, QString::number(Size), limit,
                                  id.isEmpty() ? QString() : QStringLiteral("Message-Id: ") + id)
                             .trimmed();
    try {
        OpenDataBase();
        tr_->startIfInactive();
        query_->setSQL(QStringLiteral("select first 1 1 from notify_logs where msg = :msg"));
        // The whole text is the key, so size, limit and Message-Id all take part: a changed limit
        // produces a new notification.
        query_->setParam(QStringLiteral("msg"), text);
        query_->execQuery();
        const bool told = !query_->eof();
        query_->close();
        if (!told) {
            query_->setSQL(QStringLiteral("insert into notify_logs(notify_log_type, msg, sender, subject) "
                                          "values (1, :msg, :sender, :subject)"));
            query_->setParam(QStringLiteral("msg"), text);
            query_->setParam(QStringLiteral("sender"), MailStoreText(from, 255));
            query_->setParam(QStringLiteral("subject"), MailStoreText(Header.Subject, 255));
            query_->execQuery();
            query_->close();
        }
        tr_->commit();
    } catch (const std::exception &e) {
        // tr_ is still empty when creating the database objects failed. The error is logged and
        // goes no further, since a missing notification must not stop the fetch.
        if (tr_ && tr_->active()) {
            try {
                tr_->rollback();
            } catch (...) {
            }
        }
        Log(QLatin1Char('!'), tr8(J::NetworkError).arg(QString::fromUtf8(e.what()) + QStringLiteral(" (Notify)")));
    }
}

// Stores one message in a transaction of its own. When it returns, the row is committed and the
// caller may delete the server's copy; when it throws, nothing was stored and that copy has to
// stay.
void TCustomDataBaseMailThread::SaveMessage(TTolmarMessage &Message, const QByteArray &Raw)
{
    OpenDataBase();
    // The bytes as received are preferred; the message is rebuilt only for a caller that has none.
    const QByteArray body = Raw.isEmpty() ? Message.SaveToBytes() : Raw;
    try {
        tr_->startIfInactive();
        query_->setSQL(QStringLiteral("execute procedure prc_mail_receive(:msg_id, :headers, :subject, :senders, "
                                      ":recipients,:created, :received, :msg_type, :msg_size, :body)"));
        query_->setParam(QStringLiteral("msg_id"), MailStoreText(Message.MsgId.trimmed(), 500));
        query_->setParam(QStringLiteral("headers"), Message.Headers.Text().left(kMaxHeadersText));
        query_->setParam(QStringLiteral("subject"), MailStoreText(Message.Subject));
        query_->setParam(QStringLiteral("senders"), MailStoreText(TTolmarMessage::AddressText(Message.From)));
        query_->setParam(QStringLiteral("recipients"), MailStoreRecipients(Message.Recipients));
        query_->setParam(QStringLiteral("created"), nullIfZero(Message.Date));
        query_->setParam(QStringLiteral("received"), nullIfZero(Message.RecievedTime));
        query_->setParam(QStringLiteral("msg_type"), MailStoreText(Message.MessageType, 20));
        // The server's listed size wins; when the list gave none, the body's own length is used,
        // so 0 with a body of 5321 bytes stores 5321.
        query_->setParam(QStringLiteral("msg_size"), qint64(Message.MessageSize > 0 ? Message.MessageSize : body.size()));
        // Bound as bytes, because a message can hold 8-bit data that a text conversion would
        // alter.
        query_->setParamBytes(query_->paramIndex(QStringLiteral("body")), body);
        query_->execQuery();
        // The row returned by the procedure is read before close() discards it; no row or Null
        // counts as 0.
        const qint64 id = query_->eof() || query_->isNull(0) ? 0 : query_->asInt64(0);
        query_->close();
        MailStopPoint(MailStop::ReceiveUncommitted);
        tr_->commit();
        // Set after the commit, so a DBID assigned here stands for a stored row. An id beyond 32
        // bits leaves the field as it was.
        if (id > 0 && id <= std::numeric_limits<qint32>::max())
            Message.DBID = int(id);
    } catch (...) {
        // Nothing half-stored: the transaction goes back.
        if (tr_->active()) {
            try {
                tr_->rollback();
            } catch (...) {
            }
        }
        // Passed on so that Execute skips the deletion on the server.
        throw;
    }
}

// --- TCheckGetMailThread ------------------------------------------------------------

TCheckGetMailThread::~TCheckGetMailThread()
{
    Terminate();
    wait();
}

void TCheckGetMailThread::run()
{
    Execute();
}

// One turn of the outer loop is one POP3 session: login, list, then the messages in list order.
// Usually one session does; with ReconnectAfterMSG a large amount of mail is split over several. A
// failure of one message leaves it on the server and the loop goes on, as long as the connection
// holds.
void TCheckGetMailThread::Execute()
{
    const QChar info(QLatin1Char(' ')), error(QLatin1Char('!')), received(QLatin1Char('<'));
    Log(info, tr8(J::GettingMail));
    Message = std::make_unique<TTolmarMessage>();
    Message->NoDecode = true;
    Message->NoEncode = true;
    bool firstPass = true;
    // Set only where the loop ends by itself, so a failed login, a stop or a lost connection
    // writes no closing line with the number of messages.
    bool normalEnd = false;
    bool failureLogged = false;

    try {
        for (;;) {
            ConnectAndLogin();
            // ConnectAndLogin has already logged the reason.
            if (!pop3_.Connected())
                break;
            ++connections_;
            pop3_.List(listLines_);
            const int listed = int(listLines_.size());

            // The totals come from the first session alone; later ones list what is left of the
            // same mail and would count it twice.
            if (firstPass) {
                messageCount_ = listed;
                newMessagesCount_ = listed;
                Log(info, tr8(J::ServerMessages).arg(messageCount_).arg(newMessagesCount_));
                qint64 total = 0;
                for (const QString &line : std::as_const(listLines_))
                    total += listSize(line);
                newMessagesSize_ = total;
                MailDispatchProgress().StartWork(listed, total);
                if (listed > 0) {
                    downloaded_ = 0;
                    // Opening now shows a database failure before the first download. It is not
                    // final: MessageExists tries again for each message, and if that fails too the
                    // message stays on the server.
                    try {
                        OpenDataBase();
                    } catch (const std::exception &e) {
                        SetMailError(QString::fromUtf8(e.what()));
                        Log(error, tr8(J::NetworkError).arg(MailError() + QStringLiteral(" (Execute 1)")));
                    }
                }
            }
            firstPass = false;

            qint64 passBytes = 0;
            int doneThisPass = 0;  // stored or found stored, and deleted; or filtered out
            bool stoppedEarly = false;
            bool connectionLost = false;
            for (int i = 0; i < listed && !Terminated(); ++i) {
                // POP3 numbers messages from 1 and does not renumber after DELE within a session,
                // so i + 1 stays valid for the whole pass.
                const int number = i + 1;
                const qint64 size = listSize(listLines_[i]);
                Message->Clear();
                // MessageSize is an int, so a larger listed size is capped at its maximum instead
                // of wrapping round.
                Message->MessageSize = int(qMin<qint64>(size, std::numeric_limits<int>::max()));
                passBytes += size;
                MailDispatchProgress().StartMessage(size);

                try {
                    // The header alone; an absurd one is cut rather than kept whole.
                    pop3_.MaxAnswerSize = kMaxHeaderBytes;
                    Message->LoadFromBytes(pop3_.Top(number, 0));
                    // The header limit must not apply to Retrieve, or messages above 1 MB would be
                    // refused as too large.
                    pop3_.MaxAnswerSize = MaxMessageSize;
                    // The decision rests on the header. With OnlyTolmarMail on, other mail is
                    // deleted from the server without being stored.
                    if (OnlyTolmarMail && !Message->IsTolmarMessage) {
                        pop3_.Delete(number);
                        ++doneThisPass;
                        Log(error, tr8(J::FilteredOut)
                                       .arg(TTolmarMessage::AddressText(Message->From), Message->Subject));
                    } else if (MaxMessageSize > 0 && size > MaxMessageSize) {
                        // Decided from the LIST size: nothing of it is fetched.
                        ReportTooLarge(size, *Message);
                    } else {
                        QByteArray bytes;
                        InGettingMessage = true;
                        try {
                            bytes = pop3_.Retrieve(number, size);
                        } catch (const EPop3Error &e) {
                            InGettingMessage = false;
                            if (e.kind() == EPop3Error::TooLarge) {
                                // Larger than its LIST size said: read through, not kept.
                                ReportTooLarge(pop3_.LastAnswerSize(), *Message);
                                // The session is still usable, so the next message follows; the
                                // reconnect test at the end of the loop body is passed over.
                                continue;
                            }
                            SetMailError(e.message());
                            Log(error, tr8(J::NetworkError).arg(MailError() + QStringLiteral(" (Execute 2)")));
                            // The throw below passes two more handlers: the flag makes the first
                            // one rethrow and keeps the outer one from logging the error again.
                            failureLogged = true;
                            throw;
                        }
                        InGettingMessage = false;
                        MailStopPoint(MailStop::Retrieved);
                        MailDispatchProgress().SetCurrentMessageTransferred(size);
                        // The stored fields come from the header block; the message is kept
                        // as it came, so it is held in memory once.
                        Message->Clear();
                        // Clear() has wiped the size set from the list, and SaveMessage needs it.
                        Message->MessageSize = int(qMin<qint64>(size, std::numeric_limits<int>::max()));
                        Message->LoadFromBytes(headerBlock(bytes));
                        Message->DownLoaded = true;
                        try {
                            Message->RecievedTime = kw::TDateTime::now();
                            const QString sender = TTolmarMessage::AddressText({Message->Sender});
                            if (Message->MsgId.trimmed().isEmpty()) {
                                Log(info, QStringLiteral("Message ID is empty! Sender: ") + sender +
                                              QStringLiteral(" Subject: ") + Message->Subject);
                                // Kept under an id of its own, so it is stored once and found again.
                                Message->MsgId = NoMessageIdReplacement(bytes);
                            }
                            // A row can exist already when an earlier session broke off between
                            // the commit and QUIT. The message is then not stored again, but is
                            // deleted and counted like a new one.
                            if (MessageExists(*Message)) {
                                Log(info, QStringLiteral("Message already exists: ID:") + Message->MsgId +
                                              QStringLiteral(" Sender: ") + sender + QStringLiteral(" Subject: ") +
                                              Message->Subject);
                            } else {
                                SaveMessage(*Message, bytes);
                                Log(received, tr8(J::GotMail).arg(TTolmarMessage::AddressText(Message->From),
                                                                  QString::number(size), Message->Subject));
                            }
                            ++downloaded_;
                            MailStopPoint(MailStop::Stored);
                            // Must stay behind the commit in SaveMessage: if the program ends
                            // between the two, the message is still on the server and is
                            // recognised next time. The other way round it could be lost.
                            pop3_.Delete(number);
                            MailStopPoint(MailStop::Deleted);
                            ++doneThisPass;
                            // A round trip straight after DELE, so a broken connection shows up
                            // here and not at the next message.
                            pop3_.Noop();
                        } catch (const std::exception &e) {
                            SetMailError(QString::fromUtf8(e.what()));
                            Log(error, tr8(J::NetworkError).arg(MailError() + QStringLiteral(" (Save and Delete)")));
                            // With the connection up, the failure concerns this message alone and
                            // the loop goes on. Without it the pass ends, and the flag keeps the
                            // outer loop from logging in again.
                            if (!pop3_.Connected()) {
                                connectionLost = true;
                                break;
                            }
                        }
                    }
                } catch (const EPop3Error &e) {
                    // An error already logged, or one that cost the connection, ends the whole
                    // run; otherwise just this message is given up.
                    if (failureLogged || !pop3_.Connected())
                        throw;
                    // The server refused this one message (TOP or DELE): it stays there.
                    SetMailError(e.message());
                    if (e.kind() == EPop3Error::Reply)
                        Log(error, tr8(J::ServerError).arg(MailError()));
                    else
                        Log(error, tr8(J::NetworkError).arg(MailError() + QStringLiteral(" (Execute 2)")));
                }
                // With listed sizes 60000, 60000 and 10, the pass ends after the second message,
                // as 120000 exceeds the limit and one message is left. After the last message
                // there is nothing to reconnect for.
                if (ReconnectAfterMSG && (size > kLargePass || passBytes > kLargePass) && i + 1 < listed) {
                    stoppedEarly = true;
                    break;
                }
            }
            if (connectionLost || Terminated())
                break;
            // A pass that stored and deleted nothing would find the same list again.
            if (!ReconnectAfterMSG || !stoppedEarly || doneThisPass == 0) {
                normalEnd = true;
                break;
            }
        }
    } catch (const EPop3Error &e) {
        SetMailError(e.message());
        if (!failureLogged)
            Log(error, tr8(J::NetworkError).arg(MailError() + QStringLiteral(" (Execute)")));
    } catch (const std::exception &e) {
        SetMailError(QString::fromUtf8(e.what()));
        Log(error, tr8(J::NetworkError).arg(MailError() + QStringLiteral(" (Execute)")));
    }

    // QUIT commits what was marked; a dropped connection has nothing left to commit.
    pop3_.Disconnect();
    if (normalEnd)
        Log(info, tr8(J::Pop3Finished).arg(int(downloaded_)));
    try {
        // A failure to close must not keep the release below from running, nor leave the thread as
        // an exception.
        CloseDataBase();
    } catch (...) {
    }
    ReleaseDataBase();
    Message.reset();
    // The qualified call leaves out the Abort of TCustomMailThread::Terminate, since the client is
    // already disconnected.
    TMailProgressThread::Terminate();
}
