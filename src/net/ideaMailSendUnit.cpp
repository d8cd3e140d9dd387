/*
 * Turns the sender's properties into one MIME message and passes it to the SMTP client. SetIni
 * fills the properties from an INI object, and SetConnected copies them into the client at the
 * moment of connecting, so a later change waits for the next connection. SendMail checks the
 * recipients, dials if asked, copies the template message, adds body and attachments, then
 * connects and sends. What it opened itself is undone in reverse order, on success and on error
 * alike; a connection that was already up is left as it was found.
 */
#include "net/ideaMailSendUnit.h"

#include "app/tmIniUnit.h"
#include "core/SettingsFolderUnit.h"
#include "core/kwMailAddress.h"
#include "core/kwStringUtils.h"
#include "net/kwRAS.h"
#include "platform/inet/MimeMessage.h"
#include "platform/inet/SmtpClient.h"
#include "platform/os/IniFiles.h"
#include "platform/widgets/Application.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString esKSection = QStringLiteral("internet");

// The sender's own settings file holds the SMTP password as plain text: it is
// created readable by its owner only, and a file found with wider rights is
// narrowed on the next write. TIniFile writes through a temporary file that takes
// over the rights of the file it replaces, so the file is never readable by others
// in between.
class esTPrivateIniFile : public TIniFile
{
public:
    // A file found readable by others is narrowed at once: it may hold the password.
    explicit esTPrivateIniFile(const QString &fileName) : TIniFile(fileName) { narrow(); }

    // The order matters: prepare() makes sure an owner-only file exists before the base class
    // writes, because the replacement takes over the rights of the file it finds.
    void WriteString(const QString &section, const QString &ident, const QString &value) override
    {
        prepare();
        TIniFile::WriteString(section, ident, value);
        narrow();
    }

private:
    // An existing file is just narrowed. A missing one is created empty with mode 0600, so the
    // write that follows has narrow rights to take over.
    void prepare()
    {
        const QByteArray path = QFile::encodeName(FileName());
        if (QFileInfo::exists(FileName())) {
            narrow();
            return;
        }
        const QString dir = QFileInfo(FileName()).absolutePath();
        esForceFolder(dir);
        // O_EXCL refuses a file that has appeared since the check above, and O_NOFOLLOW refuses a
        // symbolic link in its place.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0)
            ::close(fd);
    }
    // Drops the group and other bits and keeps the owner's: 0644 has 044 set under the mask 077
    // and becomes 0600, while 0600 is left untouched. lstat does not follow links, so a symbolic
    // link fails the regular file test.
    void narrow()
    {
        const QByteArray path = QFile::encodeName(FileName());
        struct stat st {};
        if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0)
            ::chmod(path.constData(), st.st_mode & 0700);
    }
    static void esForceFolder(const QString &dir)
    {
        QDir().mkpath(dir);
    }
};

qintptr esOwnerWindow()
{
    return qintptr(kw::widgets::mainForm());
}

// Splits the text at any of the three line break styles; an empty text gives no lines at all. For
// example "a\r\nb\n" splits into "a", "b" and "", and the last one is dropped.
QStringList esBodyLines(const QString &body)
{
    if (body.isEmpty())
        return {};
    // "\r\n" has to come first in the pattern, otherwise one Windows line break would count as two
    // and add an empty line.
    static const QRegularExpression breaks(QStringLiteral("\r\n|\n|\r"));
    QStringList lines = body.split(breaks);
    // A text ending in a line break has no further empty line.
    if (lines.size() > 1 && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Splits at the last "@", so "a@b@c" gives user "a@b" and domain "c". Without an "@" the whole
// text is the user and the domain stays empty, which SendMail handles when it makes the message
// id.
TkwMailAddress esMailbox(const QString &name, const QString &address)
{
    TkwMailAddress a;
    a.Name = name;
    a.Address = address.trimmed();
    const int at = a.Address.lastIndexOf(QLatin1Char('@'));
    a.User = at >= 0 ? a.Address.left(at) : a.Address;
    a.Domain = at >= 0 ? a.Address.mid(at + 1) : QString();
    return a;
}

// Loads the whole file into memory and raises when it is missing, is a folder or cannot be read.
// The part carries the bare file name, without the folder.
kw::inet::TMimePart esAttachment(const QString &fileName)
{
    QFile f(fileName);
    const QFileInfo info(fileName);
    if (!info.exists() || info.isDir())
        throw kw::Exception(QString::fromUtf8(EmailSenderText::NoAttachment).arg(fileName));
    if (!f.open(QIODevice::ReadOnly))
        throw kw::Exception(QString::fromUtf8(EmailSenderText::AttachmentUnreadable).arg(fileName, f.errorString()));
    const QByteArray data = f.readAll();
    // readAll() returns what it got even after a read error, so a position short of the end is the
    // sign that the data is incomplete.
    if (!f.atEnd())
        throw kw::Exception(QString::fromUtf8(EmailSenderText::AttachmentUnreadable).arg(fileName, f.errorString()));
    return kw::inet::TMimePart::Attachment(info.fileName(), data);
}

} // namespace

// The name is appended without a separator, so SettingsFolder() has to end with one.
QString MailSendIniFileName()
{
    return SettingsFolder() + QStringLiteral("mailsendunit.ini");
}

// The charset is set on the template, so each message copied from it starts with it. CAFile stays
// empty when there is no program INI file.
TEmailSender::TEmailSender()
    : FMsgSend(std::make_unique<kw::inet::TMimeMessage>()), FSMTP(std::make_unique<kw::inet::SmtpClient>())
{
    FMsgSend->CharSet = QStringLiteral("windows-1251");
    if (TMyIniFile *app = AppIniFile())
        CAFile = app->ReadString(QStringLiteral("security"), QStringLiteral("MailCAFile"), QString());
}

TEmailSender::~TEmailSender()
{
    if (FSMTP && FSMTP->Connected()) {
        // An exception leaving a destructor would end the program, so a failed disconnect is
        // swallowed.
        try {
            FSMTP->Disconnect();
        } catch (...) {
        }
    }
}

// Replaces all nine properties: a key missing from the file resets its property to the default
// given here, for instance port 25. Values set by hand must therefore come after this call. With
// null the properties keep their previous values.
void TEmailSender::SetIni(TCustomIniFile *Value)
{
    FIni = Value;
    if (!FIni)
        return;
    RasConnectionName = FIni->ReadString(esKSection, QStringLiteral("smtprasconnectionname"), QString());
    RASNeedConnect = FIni->ReadBool(esKSection, QStringLiteral("smtpconnectras"), false);
    SMTPAddress = FIni->ReadString(esKSection, QStringLiteral("mymailaddress"), QString());
    SMTPAddressName = FIni->ReadString(esKSection, QStringLiteral("mymailaddressname"), QString());
    SMTPConnectionType = FIni->ReadInteger(esKSection, QStringLiteral("smtpconnectiontype"), 0);
    SMTPHOST = FIni->ReadString(esKSection, QStringLiteral("smtpserver"), QString());
    SMTPPassword = FIni->ReadString(esKSection, QStringLiteral("smtppassword"), QString());
    SMTPPort = FIni->ReadInteger(esKSection, QStringLiteral("smtpport"), 25);
    SMTPUserName = FIni->ReadString(esKSection, QStringLiteral("smtpusername"), QString());
}

void TEmailSender::IniSetMain()
{
    auto ini = std::make_unique<esTPrivateIniFile>(MailSendIniFileName());
    // The plain pointer is taken now because ini is empty once it has been moved into FOwnIni.
    TCustomIniFile *raw = ini.get();
    // The old object goes only after the new one is in place.
    std::unique_ptr<TCustomIniFile> old = std::move(FOwnIni);
    FOwnIni = std::move(ini);
    SetIni(raw);
}

bool TEmailSender::RASConnected() const
{
    return RASCONNECTED();
}

void TEmailSender::SetRASConnected(bool Value)
{
    if (Value)
        RASConnect();
    else
        RASDisconnect();
}

void TEmailSender::RASConnect(const QString &EntryName)
{
    ::RASConnect(EntryName.isEmpty() ? RasConnectionName : EntryName, esOwnerWindow());
}

// The leading "::" selects the free function; without it the call would find this member and
// recurse.
void TEmailSender::RASDisconnect()
{
    ::RASDisconnect();
}

bool TEmailSender::Connected() const
{
    return FSMTP->Connected();
}

// Does nothing when the client is already in the wanted state, so repeated calls are harmless.
// Both time-outs are one minute.
void TEmailSender::SetConnected(bool Value)
{
    if (!Value) {
        if (FSMTP->Connected())
            FSMTP->Disconnect();
        return;
    }
    if (FSMTP->Connected())
        return;
    FSMTP->Host = SMTPHOST;
    FSMTP->Port = SMTPPort;
    FSMTP->UserName = SMTPUserName;
    FSMTP->Password = SMTPPassword;
    FSMTP->ImplicitTls = SMTPConnectionType == 1;
    FSMTP->CAFile = CAFile;
    FSMTP->ConnectTimeoutMs = 60000;
    FSMTP->ReadTimeoutMs = 60000;
    FSMTP->Connect();
}

// Attachments and serialising come before the SMTP connection, so an unreadable file raises
// without the server being contacted, though the line may already have been dialled.
void TEmailSender::SendMail()
{
    const QList<TkwMailAddress> recipients = ParseEMailAddressList(Address);
    // Blank addresses are left out of the envelope, while the message header gets the parsed list
    // as it is.
    QStringList envelope;
    for (const TkwMailAddress &r : recipients)
        if (!r.Address.trimmed().isEmpty())
            envelope << r.Address.trimmed();
    if (envelope.isEmpty())
        throw kw::Exception(QString::fromUtf8(EmailSenderText::NoAddress));

    const bool wasOnline = RASNeedConnect && RASConnected();
    // A line that was already up is not dialled, and so is not hung up at the end either.
    const bool dial = RASNeedConnect && !wasOnline;
    try {
        if (dial)
            SetRASConnected(true);

        // A fresh message every time: the template's fields, then this send's.
        auto message = std::make_unique<kw::inet::TMimeMessage>(*FMsgSend);
        message->Body = esBodyLines(Body);
        const TkwMailAddress from = esMailbox(SMTPAddressName, SMTPAddress);
        message->From = {from};
        message->ReplyTo = {from};
        message->Recipients = recipients;
        message->Subject = Subject;
        // An id set in the template is kept. Otherwise a new UUID is joined with the sender's
        // domain, or with "localhost" when the address has none.
        if (message->MsgId.trimmed().isEmpty()) {
            const QString host = from.Domain.isEmpty() ? QStringLiteral("localhost") : from.Domain;
            message->MsgId = QStringLiteral("<%1@%2>").arg(QUuid::createUuid().toString(QUuid::WithoutBraces), host);
        }
        for (const QString &line : std::as_const(AttachFileList)) {
            if (line.trimmed().isEmpty())
                continue;
            // Outer blanks go first, so that the quotes are at the ends when UnquoteStr looks for
            // them. AttachFile below is used exactly as given.
            message->MessageParts.append(esAttachment(UnquoteStr(line.trimmed())));
        }
        if (!AttachFile.isEmpty())
            message->MessageParts.append(esAttachment(AttachFile));

        const QByteArray bytes = message->SaveToBytes();
        const bool wasConnected = Connected();
        if (!wasConnected)
            SetConnected(true);
        try {
            FSMTP->Send(from.Address, envelope, bytes);
        } catch (...) {
            // Only a connection opened by this call is closed. The inner try keeps a failing
            // disconnect from replacing the send error, which is then rethrown.
            if (!wasConnected) {
                try {
                    SetConnected(false);
                } catch (...) {
                }
            }
            throw;
        }
        if (!wasConnected)
            SetConnected(false);
        // Stored after a successful send, so a failed one leaves the previous message in
        // LastMessage().
        FLastMessage = std::move(message);
    } catch (...) {
        // Also reached when dialling itself failed, so a half-made connection is asked to hang up
        // as well.
        if (dial) {
            try {
                SetRASConnected(false);
            } catch (...) {
            }
        }
        throw;
    }
    if (dial)
        SetRASConnected(false);
}

void SendMail(const QString &Address, const QString &Subject, const QString &Body, const QStringList &AttachFiles)
{
    TEmailSender sender;
    sender.IniSetMain();
    sender.Address = Address;
    sender.Subject = Subject;
    sender.Body = Body;
    sender.AttachFileList = AttachFiles;
    sender.SendMail();
}

// Turns ";" into line breaks and splits there, so line breaks already in the text separate names
// too. "a.txt;b.txt;" gives two names and an empty entry, which the sender skips.
void SendMail(const QString &Address, const QString &Subject, const QString &Body, const QString &AttachFiles)
{
    QString lines = AttachFiles;
    lines.replace(QLatin1Char(';'), QLatin1Char('\n'));
    SendMail(Address, Subject, Body, AttachFiles.isEmpty() ? QStringList() : lines.split(QLatin1Char('\n')));
}
