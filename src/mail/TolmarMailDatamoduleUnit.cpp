/*
 * Stores mail messages in the database and reads them back, mostly through stored procedures.
 * Writes go either into a transaction the caller passes and commits, or into mailTrans, which is
 * committed at once; reads run inside dm.trRead, and package tables come from a separate snapshot
 * transaction. Every stored row, whether from a dataset or a query, becomes a TTolmarMessage in
 * loadRow. Storing an outgoing message may start a timer whose handler calls the sending hook. The
 * TDM data module must exist before the module is created.
 */
#include "mail/TolmarMailDatamoduleUnit.h"

#include "app/StartUpUnit.h"
#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "core/ActiveProcessUnit.h"
#include "core/kwClockTimer.h"
#include "core/kwMailAddress.h"
#include "core/kwShowHintUnit.h"
#include "grids/kwDB.h"
#include "mail/MailExceptions.h"
#include "mail/MailMessageUnit.h"
#include "mail/TolmarMailPackage.h"
#include "net/kwRAS.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/fb/FbError.h"
#include "platform/fb/Query.h"
#include "platform/fb/Transaction.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/os/NetworkState.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/Format.h"

#include <QDateTime>
#include <QIODevice>

#include <limits>

using kw::Variant;

// Set by the constructor and cleared by the destructor of the same object; EnsureTolmarMail fills
// it on demand.
TdmTolmarMail *dmTolmarMail = nullptr;
// Called by the timer handler; while it is empty the handler sends nothing.
std::function<void()> TMailStoreHooks::RoboSendMail;

namespace {

const QString kAutoSendHeader = QStringLiteral("Автодоставка");
constexpr int kMessageSaveInterval = 60000;

// "nowait" makes Firebird report a locked row at once and not wait for it. UpdateMessageBody
// relies on this to return false on a conflict.
QStringList writeWords()
{
    return {QStringLiteral("write"), QStringLiteral("nowait"), QStringLiteral("rec_version"),
            QStringLiteral("read_committed")};
}

// Turns a missing data module into an error with a readable text, where using DM directly would
// follow a null pointer.
TDM &dataModule()
{
    if (!DM)
        throw kw::Exception(QStringLiteral("Почтовое хранилище недоступно: нет подключения к базе данных"));
    return *DM;
}

// Ids of the mail store are 32-bit in the program; a larger one is no valid id here.
int id32(qint64 value)
{
    // Tested on the 64-bit value, since the cast alone could turn 4294967297 into 1 and so name
    // another message.
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max())
        throw kw::ERangeError(
            QStringLiteral("Ошибка проверки диапазона: идентификатор письма %1 не помещается в 32-битное целое")
                .arg(value));
    return int(value);
}

// A time that was not set goes into the database as NULL and not as the zero date.
Variant nullIfZero(TDateTime value) { return value.isNull() ? Variant::null() : Variant(value); }

// Reads the columns of one stored row, from a dataset or from a query.
class RowReader
{
public:
    virtual ~RowReader() = default;
    virtual bool Has(const QString &name) const = 0;
    virtual bool IsNull(const QString &name) const = 0;
    virtual QByteArray Bytes(const QString &name) const = 0;
    virtual Variant Value(const QString &name) const = 0;

    // Both readers count a missing column as null, so for it these three give an empty text, no
    // time and 0. Has is the way to tell a missing column from a null one.
    QString Text(const QString &name) const { return IsNull(name) ? QString() : Value(name).toString(); }
    TDateTime Time(const QString &name) const { return IsNull(name) ? TDateTime() : Value(name).toDateTime(); }
    qint64 Int(const QString &name) const { return IsNull(name) ? 0 : Value(name).toInt64(); }
};

// Refers to the dataset and reads whichever row is current, so it must not outlive the dataset;
// loadRow gets it as a temporary.
class DataSetRow : public RowReader
{
public:
    explicit DataSetRow(TDataSet &ds) : ds_(ds) {}
    bool Has(const QString &name) const override { return ds_.FindField(name) != nullptr; }
    bool IsNull(const QString &name) const override
    {
        const TField *f = ds_.FindField(name);
        return !f || f->IsNull();
    }
    QByteArray Bytes(const QString &name) const override
    {
        const TField *f = ds_.FindField(name);
        return f && !f->IsNull() ? f->AsBytes() : QByteArray();
    }
    Variant Value(const QString &name) const override
    {
        const TField *f = ds_.FindField(name);
        return f ? f->AsVariant() : Variant::null();
    }

private:
    TDataSet &ds_;
};

// The same view over an open query. The query must stand on a row, and must not be closed before
// the reading is done.
class QueryRow : public RowReader
{
public:
    explicit QueryRow(kw::fb::Query &q) : q_(q) {}
    bool Has(const QString &name) const override { return q_.fieldIndex(name) >= 0; }
    bool IsNull(const QString &name) const override
    {
        const int i = q_.fieldIndex(name);
        return i < 0 || q_.isNull(i);
    }
    QByteArray Bytes(const QString &name) const override
    {
        const int i = q_.fieldIndex(name);
        return i >= 0 && !q_.isNull(i) ? q_.asBytes(i) : QByteArray();
    }
    Variant Value(const QString &name) const override
    {
        const int i = q_.fieldIndex(name);
        return i >= 0 ? q_.value(i) : Variant::null();
    }

private:
    kw::fb::Query &q_;
};

// The loading of a stored row: the text, the stored headers over it, the digest check,
// then the row's own columns. SUBJECT, SENDERS and RECIPIENTS hold the texts cut and
// with "?" for what WIN1251 lacks: when a column is just that form of what the headers
// say, the headers' exact text is kept; a column that says something else wins.
void loadRow(const RowReader &row, TTolmarMessage &m)
{
    m.Clear();
    // A row without text loads as an empty message (read like any other, so its fields
    // are those of an empty text).
    m.LoadFromBytes(row.Bytes(QStringLiteral("BODY")));
    const QString headers = row.Text(QStringLiteral("HEADERS"));
    // Applied after the text, because loading the text sets the headers found in it and the stored
    // ones are to replace them. A blank HEADERS column leaves those of the text.
    if (!headers.trimmed().isEmpty()) {
        m.Headers.SetText(headers);
        m.ProcessHeaders();
    }
    // Asks for the column and not for a value: a NULL here empties the id taken from the headers,
    // while a result without the column leaves that id alone.
    if (row.Has(QStringLiteral("MESSAGEID")))
        m.MessageID = row.Text(QStringLiteral("MESSAGEID"));
    // Done before the column texts are laid over the message, so the check sees the subject and
    // recipients as the headers gave them.
    m.CheckTolmarMessage();

    m.RecievedTime = row.Time(QStringLiteral("RECEIVED"));
    m.MessageSize = int(row.Int(QStringLiteral("MSG_SIZE")));
    m.DownLoaded = true;
    m.Processed = row.Time(QStringLiteral("PROCESSED"));
    m.WasRead = row.Int(QStringLiteral("READED")) == 1;
    if (!row.IsNull(QStringLiteral("SENDERS"))) {
        const QString senders = row.Text(QStringLiteral("SENDERS"));
        if (senders != MailStoreText(TTolmarMessage::AddressText(m.From))) {
            // A column text from which no address can be parsed gives a blank sender.
            const QList<TkwMailAddress> list = ParseEMailAddressList(senders);
            m.Sender = list.isEmpty() ? TkwMailAddress() : list.first();
        }
    }
    if (!row.IsNull(QStringLiteral("RECIPIENTS"))) {
        const QString recipients = row.Text(QStringLiteral("RECIPIENTS"));
        if (recipients != MailStoreRecipients(m.Recipients))
            m.Recipients = ParseEMailAddressList(recipients);
    }
    if (!row.IsNull(QStringLiteral("SUBJECT"))) {
        const QString subject = row.Text(QStringLiteral("SUBJECT"));
        // With "Цена ≥ 5" in the headers the column holds "Цена ? 5", as WIN1251 has no such sign.
        // MailStoreText gives the same text, so the exact subject stays; "Цена 6" in the column
        // would replace it.
        if (subject != MailStoreText(m.Subject))
            m.Subject = subject;
    }
    // An id beyond 32 bits raises here and so ends the whole load with an error.
    m.DBID = id32(row.Int(QStringLiteral("ID")));
}

// Covers a null pointer, a closed dataset and one without rows, so callers can read fields after
// it.
bool hasCurrentRow(TDataSet *ds) { return ds && ds->Active() && !ds->IsEmpty(); }

TkwMailAddress addressOf(const QString &name, const QString &address)
{
    TkwMailAddress a;
    a.Name = name;
    a.Address = address.trimmed();
    // The last "@" divides the address: "a@b@c" gives the user "a@b" and the domain "c". Without
    // one, both parts stay empty.
    const qsizetype at = a.Address.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        a.User = a.Address.left(at);
        a.Domain = a.Address.mid(at + 1);
    }
    return a;
}

// Now, to the whole second (what a Date header can say).
TDateTime currentSecond()
{
    QDateTime now = QDateTime::currentDateTime();
    // Building the time from hours, minutes and seconds drops the milliseconds, which would be
    // lost in the header and make the two dates differ.
    now.setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
    return TDateTime::fromQDateTime(now);
}

// A line holding a single space counts as content; a list without lines is empty.
bool emptyBody(const QStringList &body)
{
    for (const QString &line : body)
        if (!line.isEmpty())
            return false;
    return true;
}

// Separators and currency are fixed, while the date and time patterns come from the process
// settings. A text therefore keeps the same separators under any user settings, but the order of
// day, month and year follows the process.
kw::FormatSettings tolmarFormats()
{
    const kw::FormatSettings &process = kw::FormatSettings::global();
    kw::FormatSettings fs = process;
    fs.dateSeparator = u'.';
    fs.timeSeparator = u':';
    fs.decimalSeparator = u',';
    fs.thousandSeparator = QChar();
    fs.listSeparator = u',';
    fs.currencyString = QStringLiteral("р.");
    fs.currencyFormat = 1;
    fs.negCurrFormat = 5;
    fs.currencyDecimals = 2;
    fs.timeAMString.clear();
    fs.timePMString.clear();
    fs.shortDateFormat = process.shortDateFormat;
    fs.longDateFormat = process.shortDateFormat;
    fs.shortTimeFormat = process.shortTimeFormat;
    fs.longTimeFormat = process.longTimeFormat;
    fs.twoDigitYearCenturyWindow = process.twoDigitYearCenturyWindow;
    return fs;
}

} // namespace

// --- Texts -----------------------------------------------------------------------------

QString MailStoreText(const QString &Text, int MaxChars)
{
    QString out;
    out.reserve(std::min<qsizetype>(Text.size(), MaxChars));
    // The limit counts characters put out, not read: a surrogate pair uses two places of the input
    // and one of the result.
    for (qsizetype i = 0; i < Text.size() && out.size() < MaxChars; ++i) {
        const QChar c = Text[i];
        if (c.isHighSurrogate() && i + 1 < Text.size() && Text[i + 1].isLowSurrogate()) {
            // One character outside the basic plane: one "?".
            out += QLatin1Char('?');
            ++i;
            continue;
        }
        // Byte 0x98 has no character in WIN1251 as the database knows it.
        const int b = kw::codePageByte(kw::CodePage::Win1251, c.unicode());
        out += (b < 0 || b == 0x98) ? QChar(u'?') : c;
    }
    return out;
}

QString MailStoreRecipients(const QList<TkwMailAddress> &Recipients)
{
    QStringList items;
    for (const TkwMailAddress &a : Recipients)
        items << EMailAddressText(a);
    // Joined first and cut afterwards, so a long list may end in the middle of an address. loadRow
    // calls this same function for its comparison, which keeps a cut list from replacing the full
    // one.
    return MailStoreText(items.join(QStringLiteral("; ")));
}

QString tolmarDateTimeToStr(TDateTime Value) { return kw::dateTimeToStr(Value, tolmarFormats()); }

// Reads what tolmarDateTimeToStr writes, using the same formats. Text that does not parse raises
// and does not become a zero date.
TDateTime tolmarStrToDateTime(const QString &Text)
{
    TDateTime v;
    if (!kw::tryStrToDateTime(Text, v, tolmarFormats()))
        throw kw::EConvertError(QStringLiteral("'%1' не является датой и временем").arg(Text));
    return v;
}

// --- The module ----------------------------------------------------------------------

TdmTolmarMail::TdmTolmarMail(QObject *Parent) : QObject(Parent ? Parent : DM)
{
    // Raises before anything is created when there is no data module.
    TDM &dm = dataModule();
    mailTrans = new kw::fb::Transaction(dm.DB, writeWords(), this);
    mailQuery = new kw::fb::Query(dm.DB, mailTrans, this);
    mailReadQuery = new kw::fb::Query(dm.DB, dm.trRead, this);
    // CHAR columns come padded with blanks, which would get in the way when type codes are
    // compared.
    mailReadQuery->setTrimCharFields(true);
    pFIBDSetProcess = std::make_unique<TFbDataSet>(dm.DB, dm.trRead);
    pFIBDSetProcess->Name = QStringLiteral("pFIBDSetProcess");
    // Selects run in the shared read transaction, while edits made through the dataset go to the
    // write transaction.
    pFIBDSetProcess->setUpdateTransaction(mailTrans);
    pFIBDSetProcess->setSelectSQL(QStringLiteral("select * from prc_mail_select(:I)"));
    pFIBDSetProcess->UpdateTableName = QStringLiteral("MAIL_MESSAGES");
    pFIBDSetProcess->KeyFields = QStringLiteral("ID");
    // Firebird's "concurrency" isolation shows the data as it stood when the transaction started,
    // so what is read within one such transaction fits together even while others write.
    PackageSnapshotTransaction = new kw::fb::Transaction(
        dm.DB, {QStringLiteral("read"), QStringLiteral("concurrency"), QStringLiteral("wait")}, this);
    PackageSnapshotQuery = new kw::fb::Query(dm.DB, dm.trRead, this);
    MessageSaveTimer = new TClockTimer(this);
    MessageSaveTimer->SetInterval(kMessageSaveInterval);
    // Stays off until PutOutgoingMailToDB stores a message with automatic sending switched on.
    MessageSaveTimer->SetEnabled(false);
    MessageSaveTimer->OnTimer = [this] { MessageSaveTimerTimer(); };
    dmTolmarMail = this;
}

TdmTolmarMail::~TdmTolmarMail()
{
    // Compared first, so that destroying one module does not clear the pointer to another created
    // after it.
    if (dmTolmarMail == this)
        dmTolmarMail = nullptr;
    // The dataset uses mailTrans, which is a child object deleted later by the QObject destructor,
    // so it is released while that still exists.
    pFIBDSetProcess.reset();
}

// --- Writes ----------------------------------------------------------------------------

void TdmTolmarMail::ExecWrite(const QString &SQL, const TMailParams &Params, kw::fb::Transaction *Transaction)
{
    // Shared by both branches, so the statement and its parameters are set the same way in either
    // transaction.
    auto bind = [&](kw::fb::Query &q) {
        q.setSQL(SQL);
        for (const auto &p : Params)
            q.setParam(p.first, p.second);
    };
    if (Transaction) {
        // The caller's transaction, on whatever connection it belongs to; the caller commits.
        kw::fb::Query q(Transaction->defaultDatabase(), Transaction);
        Transaction->startIfInactive();
        bind(q);
        q.execQuery();
        q.close();
        return;
    }
    // A failure leaves mailTrans as it is: the next write reuses and commits it.
    mailTrans->startIfInactive();
    bind(*mailQuery);
    mailQuery->execQuery();
    mailQuery->close();
    mailTrans->commit();
}

// Passes no transaction, so the deletion is committed before the call returns.
void TdmTolmarMail::DeleteMessageFromDB(int ID)
{
    ExecWrite(QStringLiteral("execute procedure prc_mail_delete(:msg_id, 0)"), {{QStringLiteral("msg_id"), ID}},
              nullptr);
}

void TdmTolmarMail::UnDeleteMessageFromDB(int ID)
{
    ExecWrite(QStringLiteral("execute procedure prc_mail_undelete(:msg_id, 0)"), {{QStringLiteral("msg_id"), ID}},
              nullptr);
}

// With a caller's transaction the mark takes effect together with the caller's other changes or is
// rolled back with them; without one it is committed at once.
void TdmTolmarMail::MarkMessageAsProcessed(int ID, kw::fb::Transaction *Transaction)
{
    ExecWrite(QStringLiteral("execute procedure PRC_MAIL_PROCESS(:msg_id)"), {{QStringLiteral("msg_id"), ID}},
              Transaction);
}

void TdmTolmarMail::MarkMessageAsRead(int ID)
{
    ExecWrite(QStringLiteral("execute procedure PRC_MAIL_MARK_READ(:msg_id)"), {{QStringLiteral("msg_id"), ID}},
              nullptr);
}

void TdmTolmarMail::MarkMessageAsAcknowledged(int ID)
{
    ExecWrite(QStringLiteral("execute procedure PRC_MAIL_ACKNOWLEDGE(:msg_id)"), {{QStringLiteral("msg_id"), ID}},
              nullptr);
}

void TdmTolmarMail::MarkMessageAsSent(int ID, const QString &MessageId, kw::fb::Transaction *Transaction)
{
    // The id is cut to 500 characters and fitted to WIN1251, the same form PutMailToDB gives it.
    ExecWrite(QStringLiteral("execute procedure PRC_MAIL_SEND_MESSAGE(:msg_id, :message_id)"),
              {{QStringLiteral("msg_id"), ID}, {QStringLiteral("message_id"), MailStoreText(MessageId, 500)}},
              Transaction);
}

// --- Storing ---------------------------------------------------------------------------

qint64 TdmTolmarMail::PutOutgoingMailToDB(TTolmarMessage &Message, kw::fb::Transaction *Transaction)
{
    TDM &dm = dataModule();
    // A single sender with a name or an address is enough to keep the list; otherwise this
    // workstation's own name and mail address are put in.
    bool noFrom = true;
    for (const TkwMailAddress &a : Message.From)
        if (!a.Address.trimmed().isEmpty() || !a.Name.trimmed().isEmpty())
            noFrom = false;
    if (noFrom) {
        const TSubscriberProperties own = dm.FindSubscriber(dm.MyID());
        Message.From = {addressOf(own.Name, own.tolmar_mail)};
    }
    // An empty body is left alone for one case: exactly one recipient, with an address, whose
    // subscriber record has OldAttachmentFormat set. In any other case an empty body becomes a
    // single ".".
    bool keepBody = false;
    if (Message.Recipients.size() == 1) {
        const QString address = Message.Recipients.first().Address.trimmed();
        keepBody = !address.isEmpty() && dm.FindSubscriber(address).OldAttachmentFormat;
    }
    if (!keepBody && emptyBody(Message.Body))
        Message.Body = QStringList{QStringLiteral(".")};
    // The digest covers the date: it must be the one the header carries.
    if (Message.Date.isNull())
        Message.Date = currentSecond();
    // Taken after the sender, body and date are filled in, so the stored text and its size are
    // those of the completed message.
    const QByteArray bytes = Message.SaveToBytes();

    const QString sql = QStringLiteral(
        "execute procedure PRC_MAIL_NEW_MESSAGE(:headers, :subject, :senders, :recipients,:msg_type, :msg_size, :body)");
    // Runs the procedure on the query it is given and leaves the commit to the branch that called
    // it. The new id comes from the first output column, NULL counting as 0.
    auto run = [&](kw::fb::Query &q) {
        q.setSQL(sql);
        q.setParam(QStringLiteral("headers"), Message.Headers.Text());
        q.setParam(QStringLiteral("subject"), MailStoreText(Message.Subject));
        q.setParam(QStringLiteral("senders"), MailStoreText(TTolmarMessage::AddressText(Message.From)));
        q.setParam(QStringLiteral("recipients"), MailStoreRecipients(Message.Recipients));
        q.setParam(QStringLiteral("msg_type"), MailStoreText(Message.MessageType, 20));
        q.setParam(QStringLiteral("msg_size"), qint64(bytes.size()));
        q.setParamBytes(q.paramIndex(QStringLiteral("body")), bytes);
        q.execQuery();
        const qint64 id = q.isNull(0) ? 0 : q.asInt64(0);
        q.close();
        return id;
    };
    qint64 id = 0;
    if (Transaction) {
        kw::fb::Query q(Transaction->defaultDatabase(), Transaction);
        // This branch does not commit, so the row and its id depend on the caller finishing the
        // transaction.
        Transaction->startIfInactive();
        id = run(q);
    } else {
        mailTrans->startIfInactive();
        id = run(*mailQuery);
        mailTrans->commit();
    }
    // The row exists now; an id beyond 32 bits is not reported as a failure to store.
    Message.DBID = id <= std::numeric_limits<qint32>::max() ? int(id) : 0;
    Message.MessageSize = int(std::min<qint64>(bytes.size(), std::numeric_limits<int>::max()));

    if (AppIniFile()->AutoSend()) {
        // Switched off first so that the period begins again with this message. Several messages
        // stored in quick succession are then sent together, one period after the last.
        MessageSaveTimer->SetEnabled(false);
        MessageSaveTimer->SetEnabled(true);
    }
    return id;
}

// Stores a received message and commits it at once through mailTrans; unlike the outgoing case
// there is no way to join a caller's transaction, and the send timer is not touched.
qint64 TdmTolmarMail::PutMailToDB(TTolmarMessage &Message)
{
    // Written anew (not kept raw), the header must carry the date the digest covers.
    if (Message.Date.isNull() && !(Message.NoEncode && !Message.RawData().isEmpty()))
        Message.Date = currentSecond();
    const QByteArray bytes = Message.SaveToBytes();
    // MsgId is preferred, and MessageID is used when that is blank.
    const QString messageId = !Message.MsgId.trimmed().isEmpty() ? Message.MsgId : Message.MessageID;
    mailTrans->startIfInactive();
    mailQuery->setSQL(QStringLiteral("execute procedure prc_mail_receive(:msg_id, :headers, :subject, :senders, "
                                     ":recipients,:created, :received, :msg_type, :msg_size, :body)"));
    mailQuery->setParam(QStringLiteral("msg_id"), MailStoreText(messageId.trimmed(), 500));
    mailQuery->setParam(QStringLiteral("headers"), Message.Headers.Text());
    mailQuery->setParam(QStringLiteral("subject"), MailStoreText(Message.Subject));
    mailQuery->setParam(QStringLiteral("senders"), MailStoreText(TTolmarMessage::AddressText(Message.From)));
    mailQuery->setParam(QStringLiteral("recipients"), MailStoreRecipients(Message.Recipients));
    mailQuery->setParam(QStringLiteral("created"), nullIfZero(Message.Date));
    mailQuery->setParam(QStringLiteral("received"), nullIfZero(Message.RecievedTime));
    mailQuery->setParam(QStringLiteral("msg_type"), MailStoreText(Message.MessageType, 20));
    // A size already known is kept and the length of the text fills in for a missing one: with
    // MessageSize 0 and 5000 bytes, 5000 is stored.
    mailQuery->setParam(QStringLiteral("msg_size"),
                        qint64(Message.MessageSize > 0 ? Message.MessageSize : bytes.size()));
    mailQuery->setParamBytes(mailQuery->paramIndex(QStringLiteral("body")), bytes);
    mailQuery->execQuery();
    const qint64 id = mailQuery->isNull(0) ? 0 : mailQuery->asInt64(0);
    mailQuery->close();
    mailTrans->commit();
    // An id of 0 or beyond 32 bits leaves DBID as it was, while the caller still receives the full
    // value.
    if (id > 0 && id <= std::numeric_limits<qint32>::max())
        Message.DBID = int(id);
    return id;
}

bool TdmTolmarMail::UpdateMessageBody(int ID, QIODevice &Stream)
{
    if (!Stream.isOpen() && !Stream.open(QIODevice::ReadOnly))
        throw kw::Exception(QStringLiteral("Поток письма не открыт"));
    // Rewound so that the whole text is taken, whatever was read before. A sequential stream
    // cannot seek and is read from where it stands.
    if (!Stream.isSequential())
        Stream.seek(0);
    return UpdateMessageBody(ID, Stream.readAll());
}

// True means a row was changed. False means that no row of that id has folder_type 3, or that
// another transaction holds it; other database errors are passed on. With a caller's transaction
// nothing is committed here.
bool TdmTolmarMail::UpdateMessageBody(int ID, const QByteArray &Bytes, kw::fb::Transaction *Transaction)
{
    TDM &dm = dataModule();
    // The headers of the new text replace the stored ones, which win when the row is loaded.
    TTolmarMessage headersOnly;
    headersOnly.NoDecode = true;
    headersOnly.LoadFromBytes(Bytes);

    const QString sql = QStringLiteral("update mail_messages set body = :body, headers = :headers, "
                                       "msg_size = :msg_size where id = :id and folder_type = 3");
    if (Transaction) {
        // A failed statement leaves the caller's transaction usable.
        Transaction->startIfInactive();
        // A transaction without a default database of its own is used on the main connection.
        kw::fb::Query q(Transaction->defaultDatabase() ? Transaction->defaultDatabase() : dm.DB, Transaction);
        try {
            q.setSQL(sql);
            q.setParamBytes(q.paramIndex(QStringLiteral("body")), Bytes);
            q.setParam(QStringLiteral("headers"), headersOnly.Headers.Text());
            q.setParam(QStringLiteral("msg_size"), qint64(Bytes.size()));
            q.setParam(QStringLiteral("id"), ID);
            q.execQuery();
            // Read before the query is closed; 0 rows means the id is unknown or its row lies in
            // another folder.
            const bool hit = q.rowsAffected() > 0;
            q.close();
            return hit;
        } catch (const kw::fb::FbError &e) {
            q.close();
            // The conflict is reported as false and the transaction is not rolled back, so earlier
            // work in it remains.
            if (e.kind() == kw::fb::FbErrorKind::LockConflict)
                return false;
            throw;
        }
    }

    // A local transaction and not mailTrans: its rollback then undoes this update alone, and the
    // commit does not carry along anything left open by an earlier failed write.
    kw::fb::Transaction tr(dm.DB, writeWords());
    kw::fb::Query q(dm.DB, &tr);
    try {
        tr.start();
        q.setSQL(QStringLiteral("update mail_messages set body = :body, headers = :headers, msg_size = :msg_size "
                                "where id = :id and folder_type = 3"));
        q.setParamBytes(q.paramIndex(QStringLiteral("body")), Bytes);
        q.setParam(QStringLiteral("headers"), headersOnly.Headers.Text());
        q.setParam(QStringLiteral("msg_size"), qint64(Bytes.size()));
        q.setParam(QStringLiteral("id"), ID);
        q.execQuery();
        const bool hit = q.rowsAffected() > 0;
        q.close();
        tr.commit();
        return hit;
    } catch (const kw::fb::FbError &e) {
        if (tr.active()) {
            try {
                // A failing rollback is swallowed so that the first error is the one judged below.
                tr.rollback();
            } catch (...) {
            }
        }
        if (e.kind() == kw::fb::FbErrorKind::LockConflict)
            return false;
        throw;
    }
}

// --- Loading ---------------------------------------------------------------------------

void MailStoreLoadRow(kw::fb::Query &Query, TTolmarMessage &Message)
{
    // Gives other units the same loading rules. The query must be open on a row, and it is neither
    // moved nor closed.
    loadRow(QueryRow(Query), Message);
}

bool TdmTolmarMail::GetCurrentMessage(TDataSet *DataSet, TTolmarMessage &Message)
{
    // Without a current row the message keeps its former content, as it is not cleared before this
    // point.
    if (!hasCurrentRow(DataSet))
        return false;
    loadRow(DataSetRow(*DataSet), Message);
    return true;
}

std::unique_ptr<TTolmarMessage> TdmTolmarMail::GetCurrentMessage(TDataSet *DataSet)
{
    if (!hasCurrentRow(DataSet))
        return nullptr;
    const TField *body = DataSet->FindField(QStringLiteral("BODY"));
    // Stricter than the overload above, which loads a row without a body as an empty message; here
    // such a row gives a null pointer.
    if (!body || body->IsNull())
        return nullptr;
    auto m = std::make_unique<TTolmarMessage>();
    loadRow(DataSetRow(*DataSet), *m);
    return m;
}

// Returns -1 when there is no current row, no ID column or a NULL in it. An id beyond 32 bits
// raises.
int TdmTolmarMail::GetCurrentMessageID(TDataSet *DataSet)
{
    if (!hasCurrentRow(DataSet))
        return -1;
    const TField *id = DataSet->FindField(QStringLiteral("ID"));
    if (!id || id->IsNull())
        return -1;
    return id32(id->AsLargeInt());
}

bool TdmTolmarMail::GetMessageById(int ID, TTolmarMessage &Message)
{
    TDM &dm = dataModule();
    // Cleared before the search, so after an unknown id the caller holds an empty message and not
    // the previous one.
    Message.Clear();
    return kw::fb::runInTransaction(*dm.trRead, [&] {
        kw::fb::Query q(dm.DB, dm.trRead);
        q.setSQL(QStringLiteral("select * from mail_messages mm where mm.id = :id"));
        q.setParam(QStringLiteral("id"), ID);
        q.execQuery();
        if (q.eof()) {
            q.close();
            return false;
        }
        loadRow(QueryRow(q), Message);
        q.close();
        return true;
    });
}

void TdmTolmarMail::GetNotProcessedInboxMessages(TClientDataSet *DataSet)
{
    if (!DataSet)
        throw kw::Exception(QStringLiteral("Не задан набор данных для входящих писем"));
    TDM &dm = dataModule();
    DataSet->Close();
    DataSet->FieldDefs.Clear();
    // Removes the first index until none is left; the list shrinks with each deletion, so walking
    // over it would be unsound.
    while (!DataSet->IndexDefs().empty())
        DataSet->DeleteIndex(DataSet->IndexDefs().front().Name);
    kw::fb::runInTransaction(*dm.trRead, [&] {
        kw::fb::Query q(dm.DB, dm.trRead);
        q.setSQL(QStringLiteral("select * from prc_mail_select(6)"));
        q.execQuery();
        // When the query returns no rows the dataset is not filled: it stays closed, with its old
        // fields and indexes already gone. Callers must allow for that.
        if (!q.eof())
            FIBQueryToClientDataSet(DataSet, &q);
        q.close();
    });
}

// Looks through the messages of that type in folder_type 3, newest first, and returns the id of
// the first whose package is addressed to the recipient. The recipient stands inside the package,
// so each candidate has to be loaded and unpacked.
int TdmTolmarMail::GetUnsentTolmarAckMessage(const QString &PackageType, TTolmarMessage &Message, int RecipientID)
{
    TDM &dm = dataModule();
    return kw::fb::runInTransaction(*dm.trRead, [&] {
        kw::fb::Query q(dm.DB, dm.trRead);
        q.setSQL(QStringLiteral("select mm.* from mail_messages mm, mail_message_types mmt "
                                "where mm.msg_type = mmt.id and (mmt.char_code = :PckType ) and mm.folder_type = 3 "
                                "order by mm.created desc, mm.id desc"));
        q.setParam(QStringLiteral("PckType"), PackageType);
        int found = -1;
        for (q.execQuery(); !q.eof(); q.next()) {
            // Each candidate is loaded into the caller's object, so after a result of -1 it may
            // hold the last message tried and must not be used as a match.
            loadRow(QueryRow(q), Message);
            try {
                TTolmarMailPackage package;
                package.LoadFromMessage(Message);
                if (package.Recipient() == RecipientID) {
                    found = Message.DBID;
                    break;
                }
            } catch (const std::exception &) {
                // A message whose package cannot be read is not the one to update.
            }
        }
        q.close();
        return found;
    });
}

// The caller lists the folders it wants. Rows for other folders are passed over, and a listed
// folder that the procedure does not return keeps its previous counts.
void TdmTolmarMail::GetMailMessagesCount(QList<TMailFolderCount> &Folders)
{
    TDM &dm = dataModule();
    kw::fb::runInTransaction(*dm.trRead, [&] {
        kw::fb::Query q(dm.DB, dm.trRead);
        q.setSQL(QStringLiteral("select * from prc_mail_getcount"));
        for (q.execQuery(); !q.eof(); q.next()) {
            const qint64 folder = q.isNull(0) ? -1 : q.asInt64(0);
            for (TMailFolderCount &f : Folders)
                if (f.Folder == folder) {
                    f.MessageCount = q.isNull(1) ? 0 : int(q.asInt64(1));
                    f.UnreadCount = q.isNull(2) ? 0 : int(q.asInt64(2));
                }
        }
        q.close();
    });
}

// --- Message types ---------------------------------------------------------------------

Variant TdmTolmarMail::TypeValue(const QString &SQL, const QString &TypeCode)
{
    TDM &dm = dataModule();
    // The SQL must have a parameter named msg_cc. The answer is the first column of the first row;
    // an unknown type and a NULL column both give null, and the callers treat the two alike.
    return kw::fb::runInTransaction(*dm.trRead, [&] {
        mailReadQuery->setSQL(SQL);
        mailReadQuery->setParam(QStringLiteral("msg_cc"), TypeCode);
        mailReadQuery->execQuery();
        // Copied out before the shared query is closed, so the next lookup can use that query
        // again.
        const Variant v = mailReadQuery->eof() ? Variant::null() : mailReadQuery->value(0);
        mailReadQuery->close();
        return v;
    });
}

qint64 TdmTolmarMail::GetTypeID(const QString &TypeCode)
{
    const Variant v = TypeValue(QStringLiteral("select id from mail_message_types where char_code = :msg_cc"), TypeCode);
    return v.isNull() ? 0 : v.toInt64();
}

bool TdmTolmarMail::MessageTypeHasAttach(const QString &TypeCode)
{
    const Variant v =
        TypeValue(QStringLiteral("select attach from mail_message_types mmt where mmt.char_code = :msg_cc"), TypeCode);
    return !v.isNull() && v.toInt64() == 1;
}

// The general type is tested in the SQL itself, so any value coming back means yes.
bool TdmTolmarMail::IsRequest(const QString &TypeCode)
{
    const Variant v = TypeValue(
        QStringLiteral("select char_code from mail_message_types where GENERAL_TYPE = 'R' and char_code = :msg_cc"),
        TypeCode);
    return !v.isNull();
}

bool TdmTolmarMail::ShoulDeleteAllButLast(const QString &TypeCode)
{
    const Variant v = TypeValue(
        QStringLiteral("select delete_all_but_last from mail_message_types where char_code = :msg_cc"), TypeCode);
    return !v.isNull() && v.toInt64() == 1;
}

// Follows the type's answear_type to the row it names and returns that row's code, trimmed. Empty
// means that no answer type is defined or that the code is unknown.
QString TdmTolmarMail::ReplyNeeded(const QString &TypeCode)
{
    const Variant v = TypeValue(QStringLiteral("select mmt1.char_code from MAIL_MESSAGE_TYPES mmt1 where mmt1.id = "
                                               "(select mmt2.answear_type from MAIL_MESSAGE_TYPES mmt2 "
                                               "where mmt2.char_code = :msg_cc)"),
                                TypeCode);
    return v.isNull() ? QString() : v.toString().trimmed();
}

QString TdmTolmarMail::ReplyAddress(const TTolmarMessage &Message)
{
    const Variant v = TypeValue(QStringLiteral("select mmt1.recipient from MAIL_MESSAGE_TYPES mmt1 where mmt1.id = "
                                               "(select mmt2.answear_type from MAIL_MESSAGE_TYPES mmt2 "
                                               "where mmt2.char_code = :msg_cc)"),
                                Message.MessageType);
    const QString letters = v.isNull() ? QString() : v.toString().toUpper();
    // "M" is tested first, so letters such as "MW" lead to the support address and not to the
    // message's reply address. A type without an answer, or with other letters, gives an empty
    // text.
    if (letters.contains(QLatin1Char('M')))
        return dataModule().SupportAddress();
    if (letters.contains(QLatin1Char('W')) || letters.contains(QLatin1Char('R')))
        return TTolmarMessage::AddressText(Message.ReplyTo);
    return QString();
}

bool TdmTolmarMail::AllowedTypeReceived(TAppType Side, const QString &TypeCode)
{
    TDM &dm = dataModule();
    return kw::fb::runInTransaction(*dm.trRead, [&] {
        mailReadQuery->setSQL(QStringLiteral("select char_code from MAIL_MESSAGE_TYPES where recipient containing :appType"));
        mailReadQuery->setParam(QStringLiteral("appType"), AppTypeCode(Side));
        bool allowed = false;
        // The SQL selects the types whose recipient letters include the side's code, and the
        // wanted type is then looked for among them. Codes are trimmed and compared exactly, so
        // case matters here.
        for (mailReadQuery->execQuery(); !mailReadQuery->eof(); mailReadQuery->next())
            if (!mailReadQuery->isNull(0) && mailReadQuery->asString(0).trimmed() == TypeCode) {
                allowed = true;
                break;
            }
        mailReadQuery->close();
        return allowed;
    });
}

// --- Other -----------------------------------------------------------------------------

int TdmTolmarMail::GetDataBaseVersion()
{
    // A failed query and a missing data module both end as -1, the same as a NULL version, so
    // callers need no error handling.
    try {
        const Variant v = dataModule().QueryValue(QStringLiteral("select db_version from db_vars"));
        return v.isNull() ? -1 : int(v.toInt64());
    } catch (...) {
        return -1;
    }
}

void TdmTolmarMail::Save2CDS(TClientDataSet *DataSet, const QString &SQL, const TMailParams &Params)
{
    if (SQL.trimmed().isEmpty())
        throw kw::Exception(QStringLiteral("Не указан SQL-текст"));
    if (!DataSet)
        throw kw::Exception(QStringLiteral("Не задан набор данных для таблицы пакета"));
    TDM &dm = dataModule();
    kw::fb::runInTransaction(*PackageSnapshotTransaction, [&] {
        kw::fb::Query q(dm.DB, PackageSnapshotTransaction);
        q.setSQL(SQL);
        // Parameters the statement does not mention are skipped, so one list can serve several
        // statements that each use a part of it.
        for (const auto &p : Params)
            if (q.hasParam(p.first))
                q.setParam(p.first, p.second);
        q.execQuery();
        FIBQueryToClientDataSet(DataSet, &q);
        q.close();
    });
}

void TdmTolmarMail::SaveCDS2Package(TClientDataSet *DataSet, const QString &TableName, TTolmarMailPackage *Package)
{
    if (!Package)
        throw kw::Exception(QStringLiteral("Пакет не инициализирован!"));
    Package->ReadCDS(DataSet, TableName);
}

// Builds a new "IF" message with the stored one attached as "Message.eml" and puts it among the
// outgoing mail. An unknown id ends the call without an error and without storing anything.
void TdmTolmarMail::ForwardMessage(int ID, const QString &ToAddress, const QString &Comment,
                                   kw::fb::Transaction *Transaction)
{
    TTolmarMessage stored;
    if (!GetMessageById(ID, stored))
        return;
    // The attachment is the message as the store keeps it, byte for byte.
    QByteArray text = kw::fb::runInTransaction(*DM->trRead, [&] {
        kw::fb::Query q(DM->DB, DM->trRead);
        q.setSQL(QStringLiteral("select body from mail_messages where id = :id"));
        q.setParam(QStringLiteral("id"), ID);
        q.execQuery();
        const QByteArray b = q.eof() || q.isNull(0) ? QByteArray() : q.asBytes(0);
        q.close();
        return b;
    });
    // Without a stored body the attachment is written anew from the loaded message, so it is not
    // left empty.
    if (text.isEmpty())
        text = stored.SaveToBytes();

    TDM &dm = dataModule();
    TTolmarMessage fwd;
    fwd.MessageParts.append(kw::inet::TMimePart::Attachment(QStringLiteral("Message.eml"), text));
    QString own = dm.FindSubscriber(dm.MyID()).tolmar_mail;
    // A comma or semicolon would separate addresses in a list, so "a@x;b@x" becomes "a@x b@x" and
    // stays one sender.
    own.replace(QLatin1Char(','), QLatin1Char(' ')).replace(QLatin1Char(';'), QLatin1Char(' '));
    fwd.From = {addressOf(QString(), own)};
    fwd.Recipients = ParseEMailAddressList(ToAddress);
    fwd.MessageType = QStringLiteral("IF");
    QString subject = QStringLiteral("FWD: ");
    // With the comment "urgent" the subject starts "FWD: Comment: urgent " and goes on with the
    // sender and the old subject; without one that part is left out.
    if (!Comment.isEmpty())
        subject += QStringLiteral("Comment: ") + Comment + QLatin1Char(' ');
    subject += QStringLiteral(" From: ") + TTolmarMessage::AddressText(stored.From) + QStringLiteral(" Subj: ")
               + stored.Subject;
    fwd.Subject = subject;
    fwd.Body = stored.Body;
    // From here the rules for outgoing mail apply, including the fixed date, the caller's
    // transaction and the start of the send timer.
    PutOutgoingMailToDB(fwd, Transaction);
}

// --- Automatic sending -------------------------------------------------------------------

void TdmTolmarMail::MessageSaveTimerTimer()
{
    // Called by a timer, so there is no caller to deal with an error: each failure becomes a hint
    // or a notice. The specific mail exceptions are caught before the general ones, which would
    // otherwise take them.
    try {
        const bool online = AppIniFile()->SMTPConnectRAS() ? RASCONNECTED() : IsNetworkOnline();
        if (!online || TActiveProcess::Count() != 0)
            return;  // the timer stays on and tries again a period later
        // Made after the count has been tested and held until the sending is over.
        TActiveProcess busy;
        // Switched off before sending, so a failed attempt is not repeated every period.
        // PutOutgoingMailToDB switches it on again with the next stored message.
        MessageSaveTimer->SetEnabled(false);
        if (TMailStoreHooks::RoboSendMail)
            TMailStoreHooks::RoboSendMail();
    } catch (const EGettingMailInProgress &e) {
        CreateHint(e.message(), kAutoSendHeader);
    } catch (const EGettingOtherMailInProgress &e) {
        CreateHint(e.message(), kAutoSendHeader);
    } catch (const EConnect &e) {
        CreateHintE(e.message(), kAutoSendHeader, 30);
    } catch (const kw::Exception &e) {
        // The notice needs the data module; without it the error is dropped.
        if (DM)
            DM->CreateNotify(e.message(), QString(), atError, kAutoSendHeader);
    } catch (const std::exception &e) {
        if (DM)
            DM->CreateNotify(QString::fromLocal8Bit(e.what()), QString(), atError, kAutoSendHeader);
    }
}

// --- Start-up ----------------------------------------------------------------------------

TdmTolmarMail *EnsureTolmarMail()
{
    // The result of new is not kept because the constructor enters the object in dmTolmarMail
    // itself. DM becomes its parent and deletes it; without DM the constructor raises.
    if (!dmTolmarMail)
        new TdmTolmarMail(DM);
    return dmTolmarMail;
}

void InstallMailStore()
{
    // DM is tested when the hook runs and not now, so this can be installed before a database is
    // connected.
    TStartUpHooks::CreateMailStore = [] {
        if (DM)
            EnsureTolmarMail();
    };
    InstallMailMessage();
}
