#pragma once

// A general e-mail sender for users' scripts: one plain message with file
// attachments through an SMTP server, bringing a dial-up connection up first and
// down afterwards when the settings ask for it. The exchange mail has its own
// sender thread and does not use this one.
//
// The settings come from the section "internet" of an INI object (Ini), usually
// "mailsendunit.ini" in the settings folder (IniSetMain). That file keeps the SMTP
// password as plain text for compatibility with existing files; the sender creates
// and rewrites it readable by its owner only, and no password reaches a log or an
// error text.
//
// Each send builds its message afresh from MailMessage (a template a caller may
// give extra header fields) and the properties, so attachments of one send never
// travel with the next. Transport: connection type 1 speaks TLS from the first
// byte, anything else starts plain and switches to TLS when the server offers
// STARTTLS; TLS 1.2 or later, the certificate always verified (against
// "security"/"MailCAFile" of the program settings when that is set).

#include <QString>
#include <QStringList>

#include <memory>

class TCustomIniFile;

namespace kw::inet {
class SmtpClient;
class TMimeMessage;
} // namespace kw::inet

namespace EmailSenderText {
inline const char *const NoAddress = "Не указан адрес получателя письма";
inline const char *const NoAttachment = "Файл вложения \"%1\" не найден";
inline const char *const AttachmentUnreadable = "Не могу прочитать файл вложения \"%1\": %2";
} // namespace EmailSenderText

class TEmailSender
{
public:
    TEmailSender();
    ~TEmailSender();
    TEmailSender(const TEmailSender &) = delete;
    TEmailSender &operator=(const TEmailSender &) = delete;

    // Recipients as an address-list text (several addresses allowed).
    QString Address;
    QString Subject;
    // The message text; its lines become the body lines.
    QString Body;
    // One attachment file per line; blank lines are skipped, one pair of enclosing
    // quotes is taken off.
    QStringList AttachFileList;
    // One more attachment.
    QString AttachFile;

    QString SMTPHOST;
    int SMTPPort = 25;
    // 0 plain (STARTTLS when offered), 1 TLS from the first byte; other values act as 0.
    int SMTPConnectionType = 0;
    // An empty user name means no authentication.
    QString SMTPUserName;
    QString SMTPPassword;
    QString SMTPAddress;
    QString SMTPAddressName;
    bool RASNeedConnect = false;
    QString RasConnectionName;
    // Trusted certificates; "security"/"MailCAFile" at creation, the system's when empty.
    QString CAFile;

    TCustomIniFile *Ini() const { return FIni; }
    // Stores the object (not owned) and, when it is not null, reads the nine keys of
    // the section "internet".
    void SetIni(TCustomIniFile *Value);
    // Ini := the file "mailsendunit.ini" of the settings folder (owned by the sender).
    void IniSetMain();

    // Whether any dial-up connection is up; writing True dials RasConnectionName,
    // False hangs up what was dialled.
    bool RASConnected() const;
    void SetRASConnected(bool Value);
    // Whether the SMTP client is connected; writing connects or disconnects.
    bool Connected() const;
    void SetConnected(bool Value);
    void Connect() { SetConnected(true); }
    void Disconnect() { SetConnected(false); }
    // Dials EntryName, or RasConnectionName when it is empty, unless online already.
    void RASConnect(const QString &EntryName = QString());
    void RASDisconnect();

    // Sends the message the properties describe. Raises the client's error (server
    // unreachable, login refused, message refused, attachment missing) after the
    // connection it opened is closed and what it dialled is hung up.
    void SendMail();

    // The template every message starts from, and the client.
    kw::inet::TMimeMessage &MailMessage() { return *FMsgSend; }
    kw::inet::SmtpClient &SMTP() { return *FSMTP; }

    // The message of the last send (as it was handed to the server).
    const kw::inet::TMimeMessage *LastMessage() const { return FLastMessage.get(); }

private:
    std::unique_ptr<kw::inet::TMimeMessage> FMsgSend;
    std::unique_ptr<kw::inet::SmtpClient> FSMTP;
    TCustomIniFile *FIni = nullptr;
    std::unique_ptr<TCustomIniFile> FOwnIni;
    std::unique_ptr<kw::inet::TMimeMessage> FLastMessage;
};

// One call: a new sender on "mailsendunit.ini", the fields set, sent and freed. The
// attachment text holds file names separated by ";".
void SendMail(const QString &Address, const QString &Subject, const QString &Body, const QString &AttachFiles);
void SendMail(const QString &Address, const QString &Subject, const QString &Body, const QStringList &AttachFiles);

// The file IniSetMain opens.
QString MailSendIniFileName();

// Start-up: the script class TEmailSender and the function SendMail.
void InstallEmailSender();
