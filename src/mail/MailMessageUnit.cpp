#include "mail/MailMessageUnit.h"

#include "app/tmDBUnit.h"
#include "core/kwFiles.h"
#include "core/kwMailAddress.h"
#include "mail/TolmarMailDatamoduleUnit.h"
#include "mail/TolmarMessage.h"
#include "platform/rtl/Exception.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using kw::inet::TMimePart;
using kw::inet::TMimePartKind;

namespace {

TDM &dataModule()
{
    if (!DM)
        throw kw::Exception(QStringLiteral("Нет соединения с базой данных"));
    return *DM;
}

TdmTolmarMail &mailStore()
{
    TdmTolmarMail *store = EnsureTolmarMail();
    if (!store)
        throw kw::Exception(QStringLiteral("Почтовое хранилище недоступно"));
    return *store;
}

// Commas and semicolons would split a name or an address text into two entries.
QString blankSeparators(QString Text)
{
    Text.replace(QLatin1Char(','), QLatin1Char(' '));
    Text.replace(QLatin1Char(';'), QLatin1Char(' '));
    return Text;
}

void setMailbox(TkwMailAddress &Item, const QString &Address)
{
    Item.Address = Address.trimmed();
    const qsizetype at = Item.Address.lastIndexOf(QLatin1Char('@'));
    if (at < 0) {
        Item.User = Item.Address;
        Item.Domain.clear();
    } else {
        Item.User = Item.Address.left(at);
        Item.Domain = Item.Address.mid(at + 1);
    }
}

void setMailboxParts(TkwMailAddress &Item, const QString &User, const QString &Domain)
{
    Item.User = User.trimmed();
    Item.Domain = Domain.trimmed();
    Item.Address = Item.Domain.isEmpty() ? Item.User : Item.User + QLatin1Char('@') + Item.Domain;
}

// One address from a header text ("Name <box@host>" or a bare mailbox).
TkwMailAddress addressFromText(const QString &Text)
{
    // A bare address is kept as written (user and domain split at the last "@").
    const QString bare = Text.trimmed();
    if (!bare.isEmpty() && !bare.contains(QLatin1Char('<')) && !bare.contains(QLatin1Char('"')) &&
        !bare.contains(QLatin1Char('('))) {
        TkwMailAddress a;
        a.Address = bare;
        const qsizetype at = bare.lastIndexOf(QLatin1Char('@'));
        a.User = at < 0 ? bare : bare.left(at);
        a.Domain = at < 0 ? QString() : bare.mid(at + 1);
        return a;
    }
    const QList<TkwMailAddress> list = ParseEMailAddressList(Text);
    if (!list.isEmpty())
        return list.first();
    return TkwMailAddress();
}

// Every sender setter writes the same address as the only From entry (none when the
// sender is empty, so that storing fills in the own subscriber).
void syncFrom(TTolmarMessage &Message)
{
    const TkwMailAddress &s = Message.Sender;
    if (s.Address.isEmpty() && s.Name.isEmpty())
        Message.From.clear();
    else
        Message.From = {s};
}

TkwMailAddress subscriberAddress(const TSubscriberProperties &Subscriber)
{
    TkwMailAddress a;
    a.Name = Subscriber.Name;
    setMailbox(a, Subscriber.tolmar_mail);
    return a;
}

QStringList splitText(const QString &Text)
{
    if (Text.isEmpty())
        return {};
    QStringList lines = Text.split(QLatin1Char('\n'));
    for (QString &l : lines)
        if (l.endsWith(QLatin1Char('\r')))
            l.chop(1);
    if (Text.endsWith(QLatin1Char('\n')))
        lines.removeLast();
    return lines;
}

QString joinText(const QStringList &Lines)
{
    QString out;
    for (const QString &l : Lines) {
        out += l;
        out += QLatin1String("\r\n");
    }
    return out;
}

bool isPlainTextPart(const TMimePart &Part)
{
    if (Part.Kind != TMimePartKind::Text)
        return false;
    const QString type = Part.ContentType.trimmed();
    return type.isEmpty() || type.compare(QLatin1String("text/plain"), Qt::CaseInsensitive) == 0;
}

// The part holding the body of a received multipart message; -1 when the body is in
// the message's own lines (or there is no text at all).
int bodyPartIndex(const TTolmarMessage &Message)
{
    if (!Message.Body.isEmpty())
        return -1;
    for (int i = 0; i < Message.MessageParts.size(); ++i)
        if (isPlainTextPart(Message.MessageParts[i]))
            return i;
    return -1;
}

QString osErrorText(int Error) { return QString::fromLocal8Bit(std::strerror(Error)); }

void ensureFolder(const QString &DirName)
{
    if (QFileInfo(DirName).isDir())
        return;
    if (!QDir().mkpath(DirName))
        throw kw::Exception(QStringLiteral("Не могу создать каталог \"%1\"").arg(DirName));
}

// Writes the data into a fresh file of the folder and renames it to Target: a
// symbolic link or file standing there is replaced, never written through, and the
// name never shows a half-written file.
void writeFileInPlace(const QString &Dir, const QString &Target, const QByteArray &Data)
{
    const QString temp = CreateUniqueFile1(Dir, QStringLiteral(".kwattach_"), QStringLiteral("tmp"));
    bool done = false;
    auto cleanup = qScopeGuard([&] {
        if (!done)
            ::unlink(QFile::encodeName(temp).constData());
    });
    const int fd = ::open(QFile::encodeName(temp).constData(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw kw::Exception(osErrorText(errno));
    qsizetype written = 0;
    while (written < Data.size()) {
        const ssize_t n = ::write(fd, Data.constData() + written, size_t(Data.size() - written));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int e = errno;
            ::close(fd);
            throw kw::Exception(osErrorText(e));
        }
        written += n;
    }
    if (::close(fd) != 0)
        throw kw::Exception(osErrorText(errno));
    if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(Target).constData()) != 0)
        throw kw::Exception(osErrorText(errno));
    done = true;
}

// Saves one attachment into Dir (ending with "/"). Names already written by this call
// are in Taken; a clash takes a unique name. Returns the problem, empty on success.
QString saveOne(const TMimePart &Part, const QString &Dir, QSet<QString> &Taken)
{
    const QString name = SafeAttachmentFileName(Part.FileName);
    if (name.isEmpty())
        return QStringLiteral("Вложение \"%1\" не сохранено: недопустимое имя файла").arg(Part.FileName);
    QString target = Dir + name;
    // A folder standing under the name cannot be replaced by a file.
    if (Taken.contains(target) || QFileInfo(target).isDir())
        target = GetUniqueFileName(Dir, name);
    try {
        writeFileInPlace(Dir, target, Part.Data);
    } catch (const kw::Exception &e) {
        return QStringLiteral("Вложение \"%1\" не сохранено в \"%2\": %3").arg(Part.FileName, target, e.message());
    }
    Taken.insert(target);
    return QString();
}

QString folderOf(const QString &DirName)
{
    QString dir = DirName.trimmed();
    dir.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return dir;
}

} // namespace

QString SafeAttachmentFileName(const QString &Name)
{
    QString name = Name;
    const qsizetype cut = qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    if (cut >= 0)
        name = name.mid(cut + 1);
    QString clean;
    clean.reserve(name.size());
    for (const QChar c : name)
        if (c.unicode() >= 0x20 && c.unicode() != 0x7f && c.category() != QChar::Other_Control)
            clean += c;
    if (clean.isEmpty() || clean == QLatin1String(".") || clean == QLatin1String(".."))
        return QString();
    return clean;
}

TTolmarMailMessage::TTolmarMailMessage() : FMessage(std::make_unique<TTolmarMessage>()) {}

TTolmarMailMessage::~TTolmarMailMessage() = default;

QString TTolmarMailMessage::Subject() const { return FMessage->Subject; }

void TTolmarMailMessage::SetSubject(const QString &Value) { FMessage->Subject = Value; }

QString TTolmarMailMessage::Body() const
{
    const int part = bodyPartIndex(*FMessage);
    return joinText(part >= 0 ? FMessage->MessageParts[part].Lines : FMessage->Body);
}

void TTolmarMailMessage::SetBody(const QString &Value)
{
    const int part = bodyPartIndex(*FMessage);
    if (part >= 0)
        FMessage->MessageParts.removeAt(part);
    FMessage->Body = splitText(Value);
}

qint64 TTolmarMailMessage::ID() const { return FMessage->DBID; }

void TTolmarMailMessage::SetID(qint64 Value) { Load(Value); }

void TTolmarMailMessage::Load(qint64 ID)
{
    FRecipientID = 0;
    FSenderID = 0;
    if (ID == 0) {
        FMessage->Clear();
        FMessage->DBID = 0;
        SetSenderID(dataModule().MyID());
        return;
    }
    TDM &dm = dataModule();
    // Ids beyond the store's range are not stored: an empty message.
    if (ID < INT_MIN || ID > INT_MAX)
        FMessage->Clear();
    else
        mailStore().GetMessageById(int(ID), *FMessage);
    if (!FMessage->Recipients.isEmpty())
        FRecipientID = dm.FindSubscriber(FMessage->Recipients.first().Address).ID;
    FSenderID = dm.FindSubscriber(FMessage->Sender.Address).ID;
    if (FSenderID < 0)
        SetSender(Sender());
    else {
        FMessage->Sender = subscriberAddress(dm.FindSubscriber(FSenderID));
        syncFrom(*FMessage);
    }
}

QString TTolmarMailMessage::MessageID() const { return FMessage->MsgId; }

int TTolmarMailMessage::MessageSize() const { return FMessage->MessageSize; }

bool TTolmarMailMessage::IsProcessed() const { return !FMessage->Processed.isNull(); }

void TTolmarMailMessage::SetIsProcessed(bool Value)
{
    const int id = FMessage->DBID;
    if (id == 0)
        return;
    if (Value)
        mailStore().MarkMessageAsProcessed(id);
    Load(id);
}

bool TTolmarMailMessage::IsReaded() const { return FMessage->WasRead; }

void TTolmarMailMessage::SetIsReaded(bool Value)
{
    const int id = FMessage->DBID;
    if (id == 0)
        return;
    if (Value)
        mailStore().MarkMessageAsRead(id);
    Load(id);
}

// --- Recipient -------------------------------------------------------------------------

namespace {

TkwMailAddress &firstRecipient(TTolmarMessage &Message)
{
    if (Message.Recipients.isEmpty())
        Message.Recipients.append(TkwMailAddress());
    return Message.Recipients.first();
}

const TkwMailAddress *recipientOf(const TTolmarMessage &Message)
{
    return Message.Recipients.isEmpty() ? nullptr : &Message.Recipients.first();
}

} // namespace

QString TTolmarMailMessage::Recipient() const
{
    const TkwMailAddress *a = recipientOf(*FMessage);
    return a ? EMailAddressText(*a) : QString();
}

void TTolmarMailMessage::SetRecipient(const QString &Value)
{
    firstRecipient(*FMessage) = addressFromText(blankSeparators(Value));
}

QString TTolmarMailMessage::RecipientAddress() const
{
    const TkwMailAddress *a = recipientOf(*FMessage);
    return a ? a->Address : QString();
}

void TTolmarMailMessage::SetRecipientAddress(const QString &Value) { setMailbox(firstRecipient(*FMessage), Value); }

QString TTolmarMailMessage::RecipientName() const
{
    const TkwMailAddress *a = recipientOf(*FMessage);
    return a ? a->Name : QString();
}

void TTolmarMailMessage::SetRecipientName(const QString &Value)
{
    firstRecipient(*FMessage).Name = blankSeparators(Value);
}

QString TTolmarMailMessage::RecipientDomain() const
{
    const TkwMailAddress *a = recipientOf(*FMessage);
    return a ? a->Domain : QString();
}

void TTolmarMailMessage::SetRecipientDomain(const QString &Value)
{
    TkwMailAddress &a = firstRecipient(*FMessage);
    setMailboxParts(a, a.User, Value);
}

QString TTolmarMailMessage::RecipientUser() const
{
    const TkwMailAddress *a = recipientOf(*FMessage);
    return a ? a->User : QString();
}

void TTolmarMailMessage::SetRecipientUser(const QString &Value)
{
    TkwMailAddress &a = firstRecipient(*FMessage);
    setMailboxParts(a, Value, a.Domain);
}

void TTolmarMailMessage::SetRecipientID(qint64 Value)
{
    FRecipientID = Value;
    FMessage->Recipients = {subscriberAddress(dataModule().FindSubscriber(Value))};
}

QString TTolmarMailMessage::Recipients() const { return TTolmarMessage::AddressText(FMessage->Recipients); }

void TTolmarMailMessage::SetRecipients(const QString &Value) { FMessage->Recipients = ParseEMailAddressList(Value); }

// --- Sender ----------------------------------------------------------------------------

QString TTolmarMailMessage::Sender() const
{
    const TkwMailAddress &s = FMessage->Sender;
    if (s.Address.isEmpty() && s.Name.isEmpty())
        return QString();
    return EMailAddressText(s);
}

void TTolmarMailMessage::SetSender(const QString &Value)
{
    FMessage->Sender = addressFromText(blankSeparators(Value));
    syncFrom(*FMessage);
}

void TTolmarMailMessage::SetSenderID(qint64 Value)
{
    FSenderID = Value;
    FMessage->Sender = subscriberAddress(dataModule().FindSubscriber(Value));
    syncFrom(*FMessage);
}

QString TTolmarMailMessage::SenderAddress() const { return FMessage->Sender.Address; }

void TTolmarMailMessage::SetSenderAddress(const QString &Value)
{
    setMailbox(FMessage->Sender, Value);
    syncFrom(*FMessage);
}

QString TTolmarMailMessage::SenderName() const { return FMessage->Sender.Name; }

void TTolmarMailMessage::SetSenderName(const QString &Value)
{
    FMessage->Sender.Name = blankSeparators(Value);
    syncFrom(*FMessage);
}

QString TTolmarMailMessage::SenderDomain() const { return FMessage->Sender.Domain; }

void TTolmarMailMessage::SetSenderDomain(const QString &Value)
{
    setMailboxParts(FMessage->Sender, FMessage->Sender.User, Value);
    syncFrom(*FMessage);
}

QString TTolmarMailMessage::SenderUser() const { return FMessage->Sender.User; }

void TTolmarMailMessage::SetSenderUser(const QString &Value)
{
    setMailboxParts(FMessage->Sender, Value, FMessage->Sender.Domain);
    syncFrom(*FMessage);
}

bool TTolmarMailMessage::IsTolmarMessage() const { return FMessage->IsTolmarMessage; }

QString TTolmarMailMessage::MessageType() const { return FMessage->MessageType; }

// --- Attachments -----------------------------------------------------------------------

void TTolmarMailMessage::AddAttachment(const QString &FileName)
{
    const QFileInfo info(FileName);
    if (!info.exists() || info.isDir())
        throw kw::Exception(QStringLiteral("Файл ") + FileName + QStringLiteral(" не найден"));
    QFile file(FileName);
    if (!file.open(QIODevice::ReadOnly))
        throw kw::Exception(QStringLiteral("Не могу открыть файл \"%1\": %2").arg(FileName, file.errorString()));
    // The receiver gets the file's own name, not the folders of this machine.
    AddAttachmentFS(file, info.fileName());
}

void TTolmarMailMessage::AddAttachmentFS(QIODevice &Stream, const QString &AttachName)
{
    const QByteArray data = Stream.readAll();
    if (Stream.isOpen() && !Stream.atEnd())
        throw kw::Exception(QStringLiteral("Ошибка чтения вложения \"%1\": %2").arg(AttachName, Stream.errorString()));
    AddAttachmentBytes(data, AttachName);
}

void TTolmarMailMessage::AddAttachmentBytes(const QByteArray &Data, const QString &AttachName)
{
    FMessage->MessageParts.append(TMimePart::Attachment(AttachName, Data));
}

void TTolmarMailMessage::Save()
{
    FMessage->GenerateHeader();
    mailStore().PutOutgoingMailToDB(*FMessage);
}

void TTolmarMailMessage::Delete()
{
    mailStore().DeleteMessageFromDB(FMessage->DBID);
    Load(0);
}

void TTolmarMailMessage::SaveAttachments(const QString &DirName)
{
    const QString folder = folderOf(DirName);
    if (folder.isEmpty())
        return;
    ensureFolder(folder);
    const QString dir = NormalizeDirName(folder);
    QSet<QString> taken;
    QStringList problems;
    for (const TMimePart &part : FMessage->MessageParts) {
        if (!part.IsAttachment())
            continue;
        const QString problem = saveOne(part, dir, taken);
        if (!problem.isEmpty())
            problems << problem;
    }
    if (!problems.isEmpty())
        throw kw::Exception(problems.join(QStringLiteral("\r\n")));
}

void TTolmarMailMessage::SaveAttachment(const QString &AttachFileName, const QString &DirName)
{
    const QString folder = folderOf(DirName);
    if (folder.isEmpty())
        return;
    ensureFolder(folder);
    for (const TMimePart &part : FMessage->MessageParts) {
        if (!part.IsAttachment() || part.FileName.compare(AttachFileName, Qt::CaseInsensitive) != 0)
            continue;
        QSet<QString> taken;
        const QString problem = saveOne(part, NormalizeDirName(folder), taken);
        if (!problem.isEmpty())
            throw kw::Exception(problem);
        return;
    }
}

QString TTolmarMailMessage::AttachmentNames() const
{
    QStringList names;
    for (const TMimePart &part : FMessage->MessageParts)
        if (part.IsAttachment())
            names << part.FileName;
    return names.join(QLatin1Char(';'));
}

int TTolmarMailMessage::AttachmentCount() const { return FMessage->AttachmentCount(); }

// --- The outgoing-message hook ---------------------------------------------------------

void InstallMailMessage()
{
    TDMHooks::SaveOutgoingMessage = [](qint64 RecipientID, const QString &Subject, const QString &Body,
                                       const QString &AttachmentName, const QByteArray &Attachment) {
        TTolmarMailMessage message;
        message.SetID(0);
        message.SetRecipientID(RecipientID);
        // A message nobody can receive would wait in the outbox for ever.
        if (message.RecipientAddress().isEmpty())
            throw kw::Exception(
                QStringLiteral("Не могу найти адрес обмена подписчика с кодом %1").arg(RecipientID));
        message.SetSubject(Subject);
        message.SetBody(Body);
        message.AddAttachmentBytes(Attachment, AttachmentName);
        message.Save();
    };
}
