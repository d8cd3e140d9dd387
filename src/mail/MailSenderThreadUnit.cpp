/*
 * Sends stored outgoing mail over SMTP from a worker thread and records the outcome in the
 * database and the journal. Execute opens its own database connection, loads the outbox into
 * memory, connects to the server, then locks, sends and marks one message after another. SMTP
 * errors are handled per message, while a database error ends the whole run. The base class holds
 * the connection settings, the SMTP client, the last error and the journal output; the derived
 * class adds the database side. Host, port and login must be set before the run, since
 * ConnectAndLogin copies them into the client each time it connects.
 */
#include "mail/MailSenderThreadUnit.h"

#include "app/UserProgramUnit.h"
#include "app/tmIniUnit.h"
#include "mail/ThreadSafeLoggerUnit.h"
#include "mail/TolmarMailDatamoduleUnit.h"
#include "mail/TolmarMessage.h"
#include "mail/MailStopPoints.h"
#include "platform/fb/Database.h"
#include "platform/fb/FbError.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"

using kw::inet::ESmtpError;
namespace J = MailJournalText;

namespace {

const QString kLocalLog = QStringLiteral("SMTP");

QString tr8(const char *Text)
{
    return QString::fromUtf8(Text);
}

// Builds the list for the journal lines from Recipients alone; copy recipients do get the message
// but are not named there. An empty list gives an empty string.
QString recipientsText(const TTolmarMessage &m)
{
    QStringList out;
    for (const TkwMailAddress &a : m.Recipients)
        out << a.Address;
    return out.join(QStringLiteral(", "));
}

} // namespace

// --- TCustomMailSenderThread --------------------------------------------------------

TCustomMailSenderThread::TCustomMailSenderThread(quintptr MainWindowHandle, int IOHandlerType)
    : ioHandlerType_(IOHandlerType), mainWindow_(MainWindowHandle)
{
    SetTimeout(60000);
    // Type 1 means TLS from the first byte; any other value leaves this flag off.
    smtp_.ImplicitTls = IOHandlerType == 1;
    CAFile = AppIniFile()->ReadString(QStringLiteral("security"), QStringLiteral("MailCAFile"), QString());
    MailThreadSafeLogger()->SetLogFileName(MailJournalFileName());
    MailThreadSafeLogger()->ClearLocalLog(kLocalLog);
    // The client reports all bytes it writes, so the flag keeps traffic outside a message from
    // being shown as progress of one. Capturing this is sound because the client is a member and
    // goes with the thread object.
    smtp_.OnWriteProgress = [this](qint64 Bytes) {
        if (InMessageOperation)
            MailDispatchProgress().SetCurrentMessageTransferred(Bytes);
    };
    // With the thread object as context, the lambda runs in the thread that object belongs to, not
    // in the worker. OnTerminate comes first so that the handler still gets a live object;
    // deleteLater then frees it from the event loop.
    QObject::connect(this, &QThread::finished, this, [this] {
        if (OnTerminate)
            OnTerminate(this);
        if (FreeOnTerminate)
            deleteLater();
    });
}

// Stops the worker and waits for it, because the client and the error text it uses are about to be
// destroyed.
TCustomMailSenderThread::~TCustomMailSenderThread()
{
    Terminate();
    wait();
}

// Sets the connect and the read timeout together, so Timeout() reports the value both of them use.
void TCustomMailSenderThread::SetTimeout(int Milliseconds)
{
    timeout_ = Milliseconds;
    smtp_.ConnectTimeoutMs = Milliseconds;
    smtp_.ReadTimeoutMs = Milliseconds;
}

// Returns a copy made under the mutex, as the worker may be replacing the text at the same moment.
QString TCustomMailSenderThread::MailError() const
{
    std::lock_guard lock(errorMutex_);
    return mailError_;
}

void TCustomMailSenderThread::SetMailError(const QString &Text)
{
    std::lock_guard lock(errorMutex_);
    mailError_ = Text;
}

// The stop request goes in before the abort. When the aborted network call fails in the worker,
// the send loop then finds the request already made and does not reconnect.
void TCustomMailSenderThread::Terminate()
{
    TMailProgressThread::Terminate();
    smtp_.Abort();
}

void TCustomMailSenderThread::Log(QChar Mark, const QString &Text)
{
    // A server's refusal comes as a sentence and a line with the server's text.
    const QString line = MailJournalLine(Mark, mopSend, QString(Text).replace(u'\n', u' '));
    MailThreadSafeLogger()->AddToLog(line);
    MailThreadSafeLogger()->AddToLocalLog(kLocalLog, line);
}

// Reports failure through MailError and the journal, not by a result or an exception for
// ESmtpError, so callers must check smtp_.Connected() afterwards. An open connection is dropped
// first, which lets changed settings take effect.
void TCustomMailSenderThread::ConnectAndLogin()
{
    smtp_.Host = Host;
    smtp_.Port = Port;
    smtp_.UserName = UserName;
    smtp_.Password = Password;
    smtp_.CAFile = CAFile;
    MailDispatchProgress().SetServer(Host, stSMTP);
    if (smtp_.Connected())
        smtp_.Disconnect();
    LoggedIn = false;
    try {
        smtp_.Connect();
    } catch (const ESmtpError &e) {
        SetMailError(e.message());
        // A login failure means the server was reached, so the journal first shows the connection
        // and then the server's answer. The other failures end with the line that no connection
        // could be made.
        if (e.kind() == ESmtpError::Login) {
            Log(QLatin1Char(' '), tr8(J::SmtpConnected));
            Log(QLatin1Char('!'), tr8(J::ServerError).arg(e.message()));
            return;
        }
        if (e.kind() == ESmtpError::TlsRefused) {
            Log(QLatin1Char('!'), tr8(J::ServerError).arg(e.message()));
            Log(QLatin1Char('!'), tr8(J::UnableConnect));
            return;
        }
        Log(QLatin1Char('!'), tr8(J::NetworkError).arg(e.message() + QStringLiteral(" (Sender - ConnectAndLogin)")));
        Log(QLatin1Char('!'), tr8(J::UnableConnect));
        return;
    }
    Log(QLatin1Char(' '), tr8(J::SmtpConnected));
    // Without a user name there was no authentication, so LoggedIn stays false even though the
    // connection is up.
    if (!UserName.isEmpty()) {
        LoggedIn = true;
        Log(QLatin1Char(' '), tr8(J::AuthOk).arg(tr8(J::Pop3KindUser)));
    }
}

// --- TmailSenderThread --------------------------------------------------------------

TmailSenderThread::TmailSenderThread(quintptr MainWindowHandle, int IOHandlerType)
    : TCustomMailSenderThread(MainWindowHandle, IOHandlerType)
{
    ConfigureDatabase = CaptureConnectParams();
}

// The base destructor also stops and waits, but by then the members of this class would be gone
// while Execute might still use them. So the wait has to happen here, before release.
TmailSenderThread::~TmailSenderThread()
{
    Terminate();
    wait();
    release();
}

// Frees dependants first: the query uses a transaction, and the transactions use the database.
// Resetting an empty pointer does nothing, so the second call from the destructor after a finished
// run is harmless.
void TmailSenderThread::release()
{
    query_.reset();
    trWrite_.reset();
    trRead_.reset();
    db_.reset();
}

void TmailSenderThread::run()
{
    Execute();
}

// Writing ID to itself changes no data but makes Firebird hold the row until the transaction ends.
// If another transaction holds it, nowait makes the update fail at once; that error is no
// ESmtpError, so it leaves the send loop and ends the run.
void TmailSenderThread::LockMessage(int ID)
{
    trWrite_->startIfInactive();
    kw::fb::Query q(db_.get(), trWrite_.get());
    q.setSQL(QStringLiteral("update MAIL_MESSAGES set ID = ID where id = :msg_id"));
    q.setParam(QStringLiteral("msg_id"), ID);
    q.execQuery();
    q.close();
}

// Runs in the transaction LockMessage started, so the row is held without a gap from before the
// send until the commit. The next message then starts a new transaction.
void TmailSenderThread::MarkMessageSent(int ID, const QString &MessageId)
{
    trWrite_->startIfInactive();
    kw::fb::Query q(db_.get(), trWrite_.get());
    q.setSQL(QStringLiteral("execute procedure PRC_MAIL_SEND_MESSAGE(:msg_id, :message_id)"));
    q.setParam(QStringLiteral("msg_id"), ID);
    q.setParam(QStringLiteral("message_id"), MailStoreText(MessageId.trimmed(), 500));
    q.execQuery();
    q.close();
    trWrite_->commit();
}

void TmailSenderThread::Execute()
{
    const QChar info(QLatin1Char(' ')), error(QLatin1Char('!')), sent(QLatin1Char('>'));
    db_ = std::make_unique<kw::fb::Database>();
    db_->setSqlDialect(3);
    db_->setRestoreWait(-1);
    if (ConfigureDatabase)
        ConfigureDatabase(*db_);
    // With read_committed and rec_version, a row another transaction is changing is read in its
    // last committed version instead of causing a conflict.
    trRead_ = std::make_unique<kw::fb::Transaction>(
        db_.get(), QStringList{QStringLiteral("read"), QStringLiteral("nowait"), QStringLiteral("read_committed"),
                               QStringLiteral("rec_version")});
    trWrite_ = std::make_unique<kw::fb::Transaction>(
        db_.get(), QStringList{QStringLiteral("write"), QStringLiteral("nowait"), QStringLiteral("read_committed"),
                               QStringLiteral("rec_version")});
    try {
        db_->open();
    } catch (const std::exception &e) {
        SetMailError(QString::fromUtf8(e.what()));
        Log(error, tr8(J::ServerError).arg(MailError()));
        release();
        TMailProgressThread::Terminate();
        return;
    }

    // The outbox, read whole: a row that cannot be loaded is named and left out.
    std::vector<std::unique_ptr<TTolmarMessage>> outbox;
    // Decides whether the closing journal line is written: a run with an empty outbox and no
    // failure leaves none.
    bool ran = false;
    try {
        trRead_->startIfInactive();
        query_ = std::make_unique<kw::fb::Query>(db_.get(), trRead_.get());
        query_->setSQL(QStringLiteral("select * from prc_mail_select(:I)"));
        query_->setParam(QStringLiteral("I"), 3);
        query_->execQuery();
        while (!query_->eof()) {
            auto m = std::make_unique<TTolmarMessage>();
            // Catches per row, so one bad message does not stop the rest from loading. The row is
            // still current in the handler, which is why its ID can be read there, and next() runs
            // in either case.
            try {
                MailStoreLoadRow(*query_, *m);
                outbox.push_back(std::move(m));
            } catch (const std::exception &e) {
                Log(error, QStringLiteral("Письмо %1 не загружено: %2")
                               .arg(query_->value(QStringLiteral("ID")).toString(), QString::fromUtf8(e.what())));
            }
            query_->next();
        }
        query_->close();
        // Totals cover the loaded messages, not the rows read: three rows of which one failed give
        // a count of 2.
        messageCount_ = int(outbox.size());
        messagesSize_ = 0;
        for (const auto &m : outbox)
            messagesSize_ += m->MessageSize;

        if (!outbox.empty()) {
            ran = true;
            ConnectAndLogin();
            MailDispatchProgress().StartWork(messageCount_, messagesSize_);
            if (smtp_.Connected())
                ++connections_;
            // The connection is tested on every pass, so a failed reconnect at the end of the body
            // ends the loop. Messages not reached stay in the outbox.
            for (size_t i = 0; i < outbox.size() && smtp_.Connected() && !Terminated(); ++i) {
                TTolmarMessage &m = *outbox[i];
                try {
                    LockMessage(m.DBID);
                    MailDispatchProgress().StartMessage(m.MessageSize);
                    const QString to = recipientsText(m);
                    Log(info, tr8(J::SendingMessage).arg(to));
                    // The envelope decides who gets the message, so the copy recipients are added
                    // to the main ones here.
                    QStringList envelope;
                    for (const TkwMailAddress &a : m.Recipients)
                        envelope << a.Address;
                    for (const TkwMailAddress &a : m.CCList)
                        envelope << a.Address;
                    const QString from = !m.From.isEmpty() ? m.From.first().Address : m.Sender.Address;
                    // Written anew: the headers and the digest come from the stored message.
                    const QByteArray bytes = m.SaveToBytes();
                    InMessageOperation = true;
                    // The flag must be cleared on failure too; otherwise bytes written while
                    // reconnecting would count as progress of the failed message.
                    try {
                        smtp_.Send(from, envelope, bytes);
                    } catch (...) {
                        InMessageOperation = false;
                        throw;
                    }
                    InMessageOperation = false;
                    MailStopPoint(MailStop::Accepted);
                    // Send may have renewed the connection by itself. That is counted and
                    // journalled here, because ConnectAndLogin was not involved.
                    if (smtp_.Reconnected()) {
                        ++connections_;
                        Log(info, tr8(J::SmtpConnected));
                    }
                    Log(sent, tr8(J::MessageSent).arg(to, QString::number(m.MessageSize)));
                    // Counted on acceptance by the server, before the database is updated, so the
                    // closing line includes a message whose marking then failed.
                    ++sentMessages_;
                    MarkMessageSent(m.DBID, m.MsgId);
                    MailStopPoint(MailStop::MarkedSent);
                } catch (const ESmtpError &e) {
                    SetMailError(e.message());
                    // A reply refuses this one message and the loop goes on to the next, unless
                    // the text equals the quota notice exactly; then the rest waits for a later
                    // run.
                    if (e.kind() == ESmtpError::Reply) {
                        Log(error, tr8(J::ServerError).arg(e.message()));
                        if (e.ReplyText() == QLatin1String(MailQuotaExceededText)) {
                            Log(info, QStringLiteral("Отправка приостановлена"));
                            break;
                        }
                    } else if (e.kind() == ESmtpError::Login) {
                        // The server takes no mail without a login: the others would fare the same.
                        Log(error, tr8(J::ServerError).arg(e.message()));
                        break;
                    } else {
                        Log(error, tr8(J::NetworkError).arg(e.message() + QStringLiteral(" (Sender Execute 2)")));
                        if (e.Aborted())
                            break;
                    }
                }
                // Reconnects only when there is something left to send: with three messages, a
                // loss at i = 0 reconnects (1 < 3), one at i = 2 does not (3 < 3 is false). The
                // failed message is not repeated in this run, since i moves on.
                if (!smtp_.Connected() && i + 1 < outbox.size() && !Terminated()) {
                    ConnectAndLogin();
                    if (smtp_.Connected())
                        ++connections_;
                }
            }
        }
    } catch (const std::exception &e) {
        // A database failure (a row another sender holds, a lost connection) ends the run.
        SetMailError(QString::fromUtf8(e.what()));
        Log(error, tr8(J::NetworkError).arg(MailError() + QStringLiteral(" (Sender Execute)")));
        ran = true;
    }

    outbox.clear();
    smtp_.Disconnect();
    if (ran)
        Log(info, tr8(J::SmtpFinished).arg(int(sentMessages_)));
    // Each commit has its own try, so a failure of one does not skip the other. Committing the
    // write transaction also releases the row lock of a message that was locked but not sent; as
    // its data did not change, it remains in the outbox.
    for (kw::fb::Transaction *t : {trWrite_.get(), trRead_.get()}) {
        try {
            if (t->active())
                t->commit();
        } catch (const std::exception &e) {
            SetMailError(QString::fromUtf8(e.what()));
        }
    }
    try {
        db_->close();
    } catch (...) {
    }
    release();
    // Calls the base version directly, since the client is already disconnected and there is
    // nothing to abort.
    TMailProgressThread::Terminate();
}
