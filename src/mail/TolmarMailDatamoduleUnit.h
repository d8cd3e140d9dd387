#pragma once

// The mail store: every exchange e-mail kept in the database table MAIL_MESSAGES,
// in five folders (TFolderKind), with the stored procedures of the mail:
//
//   prc_mail_receive      a fetched message into the inbox (a Message-Id received
//                         before stores nothing)
//   PRC_MAIL_NEW_MESSAGE  a new message into the outbox
//   PRC_MAIL_SEND_MESSAGE outbox -> sent, with the Message-Id
//   PRC_MAIL_PROCESS      inbox -> processed
//   prc_mail_delete / prc_mail_undelete   into the trash and back to where it was
//   PRC_MAIL_MARK_READ, PRC_MAIL_ACKNOWLEDGE
//   prc_mail_select(n)    the rows of folder n (6: inbox not processed), MSG_TYPE as
//                         the type code
//   prc_mail_getcount     per folder: number, messages, unread
//
// A row keeps the message text exactly as it arrived or was written (BODY), the
// header lines (HEADERS, which win over the headers inside BODY when a row is
// loaded), and SUBJECT, SENDERS and RECIPIENTS for lists (MailStoreText: at most
// 1000 characters, characters the database's WIN1251 lacks written as "?").
//
// TdmTolmarMail (one instance, dmTolmarMail, a child of the data module DM) is the
// main thread's way in. Writes run on mailQuery in mailTrans and commit; a write
// that fails raises and leaves mailTrans active, so the next write reuses it. The
// writes that a later step must commit together with other bookkeeping
// (PutOutgoingMailToDB, MarkMessageAsProcessed, MarkMessageAsSent) also take a
// caller's transaction, on any connection, and then write without committing.
// Reads run on the data module's trRead. Mail threads do not use this object;
// they run the same statements on their own connections.
//
// Storing an outgoing message while the setting AutoSend is on (re)starts
// MessageSaveTimer: 60 s after the last of a burst the outbox is sent through
// TMailStoreHooks::RoboSendMail, when the machine is online and no long operation
// runs; otherwise the timer tries again 60 s later.

#include "mail/TolmarMessage.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Variant.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>

class QIODevice;
class TClientDataSet;
class TClockTimer;
class TDataSet;
class TFbDataSet;
class TTolmarMailPackage;

namespace kw::fb {
class Query;
class Transaction;
} // namespace kw::fb

// The folders, in the order of their numbers (FOLDER_TYPE 1..5).
enum TFolderKind { fkNone, fkInbox, fkProcessed, fkOutbox, fkSent, fkTrash };
// prc_mail_select's number for the inbox messages not yet processed.
constexpr int MailFolderInboxNotProcessed = 6;

// One folder's counters (GetMailMessagesCount fills the entries whose Folder it lists).
struct TMailFolderCount
{
    int Folder = 0;
    int MessageCount = 0;
    int UnreadCount = 0;
};

// Named parameter values of a statement.
using TMailParams = QList<QPair<QString, kw::Variant>>;

// What the higher parts plug in.
struct TMailStoreHooks
{
    // The robot send run of the mail thread manager, started without waiting for it.
    static std::function<void()> RoboSendMail;
};

// The text kept in SUBJECT, SENDERS and RECIPIENTS (and in MESSAGEID, MSG_CODE): at
// most MaxChars characters, every character WIN1251 cannot keep written as "?".
// The mail threads store through the same rule.
QString MailStoreText(const QString &Text, int MaxChars = 1000);
// Recipients as stored: every address's text followed by "; ", without the last "; ".
QString MailStoreRecipients(const QList<TkwMailAddress> &Recipients);

// Loads the current row of a query over MAIL_MESSAGES into the message (cleared
// first) by the rules of TdmTolmarMail::GetCurrentMessage; for the mail threads,
// which read on connections of their own.
void MailStoreLoadRow(kw::fb::Query &Query, TTolmarMessage &Message);

// Date-times as text with fixed separators (".", ":", decimal ","), the process's
// date and time patterns and its two-digit-year window. The reverse raises
// kw::EConvertError for a text that is no date and time.
QString tolmarDateTimeToStr(TDateTime Value);
TDateTime tolmarStrToDateTime(const QString &Text);

class TdmTolmarMail : public QObject
{
public:
    // Needs the data module (DM); becomes its child and sets dmTolmarMail.
    explicit TdmTolmarMail(QObject *Parent = nullptr);
    ~TdmTolmarMail() override;

    // --- Components ----------------------------------------------------------------
    kw::fb::Transaction *mailTrans;                    // write, nowait, rec_version, read_committed
    kw::fb::Query *mailQuery;                          // writes, on mailTrans
    kw::fb::Query *mailReadQuery;                      // type queries, on DM->trRead
    std::unique_ptr<TFbDataSet> pFIBDSetProcess;       // "select * from prc_mail_select(:I)"
    kw::fb::Transaction *PackageSnapshotTransaction;   // read, concurrency, wait
    kw::fb::Query *PackageSnapshotQuery;               // on DM->trRead
    TClockTimer *MessageSaveTimer;                     // 60000 ms, disabled at creation

    // --- Writes (by the message's id) -------------------------------------------------
    void DeleteMessageFromDB(int ID);
    void UnDeleteMessageFromDB(int ID);
    void MarkMessageAsProcessed(int ID, kw::fb::Transaction *Transaction = nullptr);
    void MarkMessageAsRead(int ID);
    void MarkMessageAsAcknowledged(int ID);
    void MarkMessageAsSent(int ID, const QString &MessageId, kw::fb::Transaction *Transaction = nullptr);

    // --- Storing ---------------------------------------------------------------------
    // Stores the message in the outbox: an empty From becomes the own subscriber, an
    // empty body "." (except for a single recipient that uses the old attachment
    // format), a missing date the current time; the message is written as it will
    // travel (X-Tolmar, Message-Id). Sets DBID and returns the new row's id.
    qint64 PutOutgoingMailToDB(TTolmarMessage &Message, kw::fb::Transaction *Transaction = nullptr);
    // Stores a received message in the inbox; returns the new id, 0 when its
    // Message-Id was received before (nothing stored).
    qint64 PutMailToDB(TTolmarMessage &Message);
    // Replaces the text (and with it the stored headers and size) of a message that
    // still waits in the outbox. Never waits for a lock: false when the row is not in
    // the outbox any more or another transaction holds it (the sender is sending it);
    // the caller then posts a new message. Other errors raise. With a caller's
    // Transaction the update is written there and the caller commits.
    bool UpdateMessageBody(int ID, QIODevice &Stream);
    bool UpdateMessageBody(int ID, const QByteArray &Bytes, kw::fb::Transaction *Transaction = nullptr);

    // --- Loading ---------------------------------------------------------------------
    // Loads the current row into the message (cleared first): the text, the stored
    // headers over it, the digest check, then the row's columns. False when the
    // dataset is closed or has no current row. A null text loads as an empty message.
    bool GetCurrentMessage(TDataSet *DataSet, TTolmarMessage &Message);
    // A new message of the current row; nullptr when the dataset is closed, has no
    // BODY column or the text is null.
    std::unique_ptr<TTolmarMessage> GetCurrentMessage(TDataSet *DataSet);
    // The current row's id; -1 when closed, without an ID column or null.
    int GetCurrentMessageID(TDataSet *DataSet);
    bool GetMessageById(int ID, TTolmarMessage &Message);
    // Rebuilds the client dataset from prc_mail_select(6); left closed when there is
    // no such message.
    void GetNotProcessedInboxMessages(TClientDataSet *DataSet);
    // The newest outbox message of that type whose package is for the recipient,
    // loaded into Message; -1 when there is none (Message then holds the last row
    // read, or is unchanged). Rows whose package cannot be read are passed over.
    int GetUnsentTolmarAckMessage(const QString &PackageType, TTolmarMessage &Message, int RecipientID);
    void GetMailMessagesCount(QList<TMailFolderCount> &Folders);

    // --- Message types ---------------------------------------------------------------
    qint64 GetTypeID(const QString &TypeCode);  // 0 when unknown
    bool MessageTypeHasAttach(const QString &TypeCode);
    bool IsRequest(const QString &TypeCode);
    bool ShoulDeleteAllButLast(const QString &TypeCode);
    // The code of the type that answers this one; empty when none.
    QString ReplyNeeded(const QString &TypeCode);
    // Where the answer to the message goes: the support address when the answer's
    // receivers include "M", the message's Reply-To when they include "W" or "R",
    // else empty.
    QString ReplyAddress(const TTolmarMessage &Message);
    // True when a type of that code may be received by the side.
    bool AllowedTypeReceived(TAppType Side, const QString &TypeCode);

    // --- Other -------------------------------------------------------------------------
    // DB_VARS.DB_VERSION; -1 on any failure.
    int GetDataBaseVersion();
    // The result of the statement, read in PackageSnapshotTransaction, into the client
    // dataset; parameters the statement does not have are ignored.
    void Save2CDS(TClientDataSet *DataSet, const QString &SQL, const TMailParams &Params = {});
    // Adds the client dataset to the package as the table entry TableName.
    void SaveCDS2Package(TClientDataSet *DataSet, const QString &TableName, TTolmarMailPackage *Package);
    // Stores in the outbox a message of type "IF" to the address that carries the
    // stored message as the attachment "Message.eml". Does nothing for an unknown id.
    // With a caller's Transaction the message is stored there and the caller commits.
    void ForwardMessage(int ID, const QString &ToAddress, const QString &Comment,
                        kw::fb::Transaction *Transaction = nullptr);

    // The timer's step (also what tests call through MessageSaveTimer->Poll()).
    void MessageSaveTimerTimer();

private:
    void ExecWrite(const QString &SQL, const TMailParams &Params, kw::fb::Transaction *Transaction);
    kw::Variant TypeValue(const QString &SQL, const QString &TypeCode);
};

// The mail store of the process (nullptr until created).
extern TdmTolmarMail *dmTolmarMail;
// The mail store, created when missing (needs the data module).
TdmTolmarMail *EnsureTolmarMail();
// Start-up: the mail store is created after the login (not for the backup operator);
// outgoing messages of the frame's robots (TDMHooks::SaveOutgoingMessage) go through
// the mail message object.
void InstallMailStore();
