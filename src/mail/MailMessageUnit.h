#pragma once

// TTolmarMailMessage: one message of the mail store as flat string and number
// properties, for users' scripts, the automation server and the multi-parser.
//
// The recipient parts (Recipient, RecipientAddress, ...) are those of the first
// entry of the recipient list; a setter adds that entry when the list is empty.
// The sender parts are the message's Sender, and every sender setter writes the
// same address as the only From entry. Display names and header texts written by a
// script have every "," and ";" replaced by a blank, so that a name never splits
// into two addresses.
//
// Writing ID loads a stored message (see SetID). Save puts the message into the
// outbox; Delete moves the stored one into the trash.
//
// Attachments saved to a folder keep only the last component of their name (either
// slash), lose control characters, and are refused when nothing usable is left
// ("", ".", ".."). Each file is written under a name of its own and then renamed
// into place, so a symbolic link standing under the attachment's name is
// replaced, never written through. Within one SaveAttachments call a second
// attachment of the same name gets a unique name instead of overwriting the first;
// a file left from an earlier call is replaced. Refused or failed attachments are
// listed in one exception after the others have been saved.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

class QIODevice;
class TTolmarMessage;

class TTolmarMailMessage
{
public:
    TTolmarMailMessage();
    ~TTolmarMailMessage();
    TTolmarMailMessage(const TTolmarMailMessage &) = delete;
    TTolmarMailMessage &operator=(const TTolmarMailMessage &) = delete;

    TTolmarMessage &Message() { return *FMessage; }
    const TTolmarMessage &Message() const { return *FMessage; }

    QString Subject() const;
    void SetSubject(const QString &Value);
    // The body text, each line ended by CR LF. A received multipart message keeps
    // its text in a part: then the first text/plain part is the body.
    QString Body() const;
    // Replaces the body (and the text part the getter reads, when that is where the
    // body came from).
    void SetBody(const QString &Value);

    // The stored message's id (0 = not stored).
    qint64 ID() const;
    // Loads the stored message with that id. RecipientID and SenderID become the
    // subscribers of the first recipient's and of the sender's address (-1 when no
    // subscriber has it; the recipient id stays 0 without a recipient). A known
    // sender is written back with the subscriber's name and exchange address. An id
    // that is not stored loads an empty message; id 0 gives an empty message from
    // the own subscriber.
    void SetID(qint64 Value);

    QString MessageID() const;
    int MessageSize() const;
    // The folder is not carried into the object: always 0, writes are ignored.
    int FolderID() const { return 0; }
    void SetFolderID(int) {}

    bool IsProcessed() const;
    // True moves the stored message into the processed folder; then it is loaded
    // again (also for false). A message that is not stored is left as it is.
    void SetIsProcessed(bool Value);
    bool IsReaded() const;
    void SetIsReaded(bool Value);

    QString Recipient() const;
    void SetRecipient(const QString &Value);
    QString Sender() const;
    void SetSender(const QString &Value);

    qint64 RecipientID() const { return FRecipientID; }
    // Replaces the recipients by that subscriber (its name and exchange address).
    void SetRecipientID(qint64 Value);
    qint64 SenderID() const { return FSenderID; }
    // Sender and From become that subscriber (0 = the exchange server).
    void SetSenderID(qint64 Value);

    QString RecipientAddress() const;
    void SetRecipientAddress(const QString &Value);
    QString SenderAddress() const;
    void SetSenderAddress(const QString &Value);
    QString RecipientName() const;
    void SetRecipientName(const QString &Value);
    QString SenderName() const;
    void SetSenderName(const QString &Value);
    QString RecipientDomain() const;
    void SetRecipientDomain(const QString &Value);
    QString SenderDomain() const;
    void SetSenderDomain(const QString &Value);
    QString RecipientUser() const;
    // The user part of the first recipient's address (added when there is none).
    void SetRecipientUser(const QString &Value);
    QString SenderUser() const;
    void SetSenderUser(const QString &Value);

    // All recipients as one address list ("a <x@y>, b@z").
    QString Recipients() const;
    void SetRecipients(const QString &Value);

    bool IsTolmarMessage() const;
    QString MessageType() const;

    // Attaches a file under its own name; raises "Файл <name> не найден" when it
    // does not exist.
    void AddAttachment(const QString &FileName);
    // Attaches the rest of the stream (from its current position) as AttachName.
    void AddAttachmentFS(QIODevice &Stream, const QString &AttachName);
    void AddAttachmentBytes(const QByteArray &Data, const QString &AttachName);

    // Stores the message in the outbox (its ID becomes the new row's).
    void Save();
    // Moves the stored message into the trash, then loads id 0.
    void Delete();

    // Saves every attachment into the folder (created with its parents). An empty
    // folder name does nothing.
    void SaveAttachments(const QString &DirName);
    // Saves the first attachment whose name equals AttachFileName without regard to
    // case; the folder is created even when none matches.
    void SaveAttachment(const QString &AttachFileName, const QString &DirName);
    // The attachments' names joined by ";".
    QString AttachmentNames() const;
    int AttachmentCount() const;

private:
    void Load(qint64 ID);

    std::unique_ptr<TTolmarMessage> FMessage;
    qint64 FRecipientID = 0;
    qint64 FSenderID = 0;
};

// The file name an attachment is saved under: the last component of Name (after
// "/" or "\"), control characters removed. Empty when nothing usable is left.
QString SafeAttachmentFileName(const QString &Name);

// Start-up: TDMHooks::SaveOutgoingMessage posts through a TTolmarMailMessage.
void InstallMailMessage();
