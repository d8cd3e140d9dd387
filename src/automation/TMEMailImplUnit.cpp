#include "automation/TMEMailImplUnit.h"

#include "automation/RovozA_TLB.h"
#include "automation/SRVDatasetUnit.h"
#include "automation/TolmarWHSSRVImplUnit.h"
#include "mail/MailMessageUnit.h"
#include "mail/TolmarMailUnit.h"
#include "platform/fbdataset/FbDataSet.h"

using kw::DispatchKind;
using kw::TAutoArgs;
using kw::TAutoObject;
using kw::Variant;

// --- TTMEMail ----------------------------------------------------------------------------

TTMEMail::TTMEMail()
    : TTMTableObject(Class())
{
}

TTMEMail::~TTMEMail() = default;

const QString &TTMEMail::SQL()
{
    static const QString sql = QStringLiteral("select * from PRC_MAIL_SELECT(:FolderType)");
    return sql;
}

void TTMEMail::Initialize()
{
    TTMTableObject::Initialize();
    DS().SetSQLText(SQL());
    FFolderType = 1;
    // Reads SMTPConnectRAS into its AutoConnect.
    FMail = std::make_unique<TTolmarMail>();
}

const kw::TAutoClass &TTMEMail::Class()
{
    static const kw::TAutoClass *cls = [] {
        kw::TAutoClass *c = TableClass(QStringLiteral("TMEMail"));
        c->bind(QStringLiteral("Active"), DispatchKind::PropertyPut, &TTMEMail::SetActive);
        c->bind(QStringLiteral("FolderID"), DispatchKind::PropertyGet, &TTMEMail::FolderID);
        c->bind(QStringLiteral("FolderID"), DispatchKind::PropertyPut, &TTMEMail::SetFolderID);
        c->bind(QStringLiteral("SaveAttachments"), &TTMEMail::SaveAttachments);
        const auto mail = [](TAutoObject &self) -> TTolmarMail & { return static_cast<TTMEMail &>(self).Mail(); };
        c->implement(QStringLiteral("SendMail"), DispatchKind::Method, [mail](TAutoObject &self, const TAutoArgs &a) {
            mail(self).SendMail(a.boolean(0));
            return Variant();
        });
        c->implement(QStringLiteral("ReceiveMail"), DispatchKind::Method,
                     [mail](TAutoObject &self, const TAutoArgs &a) {
                         mail(self).ReceiveMail(a.boolean(0));
                         return Variant();
                     });
        c->implement(QStringLiteral("DispatchMail"), DispatchKind::Method,
                     [mail](TAutoObject &self, const TAutoArgs &a) {
                         mail(self).DispatchMail(a.boolean(0));
                         return Variant();
                     });
        c->implement(QStringLiteral("GenerateDataToAll"), DispatchKind::Method,
                     [mail](TAutoObject &self, const TAutoArgs &) {
                         mail(self).GenerateDataToAll(false);
                         return Variant();
                     });
        c->implement(QStringLiteral("Connected"), DispatchKind::PropertyGet,
                     [mail](TAutoObject &self, const TAutoArgs &) { return Variant(mail(self).Connected()); });
        c->implement(QStringLiteral("Connected"), DispatchKind::PropertyPut,
                     [mail](TAutoObject &self, const TAutoArgs &a) {
                         mail(self).SetConnected(a.boolean(0));
                         return Variant();
                     });
        c->implement(QStringLiteral("AutoConnect"), DispatchKind::PropertyGet,
                     [mail](TAutoObject &self, const TAutoArgs &) { return Variant(mail(self).AutoConnect); });
        c->implement(QStringLiteral("AutoConnect"), DispatchKind::PropertyPut,
                     [mail](TAutoObject &self, const TAutoArgs &a) {
                         mail(self).AutoConnect = a.boolean(0);
                         return Variant();
                     });
        return c;
    }();
    return *cls;
}

void TTMEMail::openFolder()
{
    Reopen(QStringLiteral("foldertype"), Variant(FFolderType));
}

void TTMEMail::SetActive(bool Value)
{
    if (Value)
        openFolder();
    else
        DS().SetActive(false);
}

void TTMEMail::SetFolderID(int Value)
{
    const bool changed = Value != FFolderType;
    FFolderType = Value;
    if (changed && DS().Active())
        openFolder();
}

void TTMEMail::SaveAttachments(const QString &DirName)
{
    SaveCurrentMessageAttachments(DS().FibDataset(), DirName);
}

// --- TTMEMailMessage ---------------------------------------------------------------------

namespace {

using Msg = TTolmarMailMessage;

Msg &messageOf(TAutoObject &self)
{
    return static_cast<TTMEMailMessage &>(self).Message();
}

// A property read by a getter of the message and written by its setter; the
// argument converted as the setter takes it (qint64: an id rounded half to even).
template <class G, class S>
void property(kw::TAutoClass &c, const char *name, G (Msg::*get)() const, void (Msg::*set)(S))
{
    const QString n = QString::fromLatin1(name);
    c.implement(n, DispatchKind::PropertyGet, [get](TAutoObject &self, const TAutoArgs &) {
        if constexpr (std::is_same_v<G, qint64>)
            return Variant(double((messageOf(self).*get)()));
        else
            return Variant((messageOf(self).*get)());
    });
    if (set)
        c.implement(n, DispatchKind::PropertyPut, [set](TAutoObject &self, const TAutoArgs &a) {
            (messageOf(self).*set)(a.as<std::decay_t<S>>(0));
            return Variant();
        });
}

template <class G>
void readOnly(kw::TAutoClass &c, const char *name, G (Msg::*get)() const)
{
    property<G, int>(c, name, get, nullptr);
}

}  // namespace

TTMEMailMessage::TTMEMailMessage()
    : TAutoObject(Class())
{
}

TTMEMailMessage::~TTMEMailMessage() = default;

void TTMEMailMessage::Initialize()
{
    TAutoObject::Initialize();
    FMailMessage = std::make_unique<TTolmarMailMessage>();
}

std::shared_ptr<TTMSrv> TTMEMailMessage::Srv() const
{
    return EnsureSrv();
}

const kw::TAutoClass &TTMEMailMessage::Class()
{
    static const kw::TAutoClass *cls = [] {
        auto *c = new kw::TAutoClass(RovozA::Library(), QStringLiteral("TMEMailMessage"));
        property(*c, "Subject", &Msg::Subject, &Msg::SetSubject);
        property(*c, "Recipient", &Msg::Recipient, &Msg::SetRecipient);
        property(*c, "Sender", &Msg::Sender, &Msg::SetSender);
        property(*c, "ID", &Msg::ID, &Msg::SetID);
        readOnly(*c, "MessageID", &Msg::MessageID);
        readOnly(*c, "MessageSize", &Msg::MessageSize);
        property(*c, "Body", &Msg::Body, &Msg::SetBody);
        property(*c, "FolderID", &Msg::FolderID, &Msg::SetFolderID);
        property(*c, "IsProcessed", &Msg::IsProcessed, &Msg::SetIsProcessed);
        property(*c, "IsReaded", &Msg::IsReaded, &Msg::SetIsReaded);
        property(*c, "RecipientID", &Msg::RecipientID, &Msg::SetRecipientID);
        property(*c, "SenderID", &Msg::SenderID, &Msg::SetSenderID);
        property(*c, "SenderAddress", &Msg::SenderAddress, &Msg::SetSenderAddress);
        property(*c, "RecipientAddress", &Msg::RecipientAddress, &Msg::SetRecipientAddress);
        property(*c, "SenderName", &Msg::SenderName, &Msg::SetSenderName);
        property(*c, "RecipientName", &Msg::RecipientName, &Msg::SetRecipientName);
        property(*c, "SenderDomain", &Msg::SenderDomain, &Msg::SetSenderDomain);
        property(*c, "RecipientDomain", &Msg::RecipientDomain, &Msg::SetRecipientDomain);
        property(*c, "SenderUser", &Msg::SenderUser, &Msg::SetSenderUser);
        property(*c, "RecipientUser", &Msg::RecipientUser, &Msg::SetRecipientUser);
        property(*c, "Recipients", &Msg::Recipients, &Msg::SetRecipients);
        readOnly(*c, "ISTolmarMessage", &Msg::IsTolmarMessage);
        readOnly(*c, "MessageType", &Msg::MessageType);
        c->bind(QStringLiteral("Srv"), DispatchKind::PropertyGet, &TTMEMailMessage::Srv);
        const auto method = [c](const char *name, std::function<Variant(Msg &, const TAutoArgs &)> body) {
            c->implement(QString::fromLatin1(name), DispatchKind::Method,
                         [body = std::move(body)](TAutoObject &self, const TAutoArgs &a) {
                             return body(messageOf(self), a);
                         });
        };
        method("AddAttachment", [](Msg &m, const TAutoArgs &a) {
            m.AddAttachment(a.text(0));
            return Variant();
        });
        method("SaveAttachments", [](Msg &m, const TAutoArgs &a) {
            m.SaveAttachments(a.text(0));
            return Variant();
        });
        method("SaveAttachment", [](Msg &m, const TAutoArgs &a) {
            m.SaveAttachment(a.text(0), a.text(1));
            return Variant();
        });
        method("Save", [](Msg &m, const TAutoArgs &) {
            m.Save();
            return Variant();
        });
        method("Delete", [](Msg &m, const TAutoArgs &) {
            m.Delete();
            return Variant();
        });
        method("AttachmentNames", [](Msg &m, const TAutoArgs &) { return Variant(m.AttachmentNames()); });
        method("AttachmentCount", [](Msg &m, const TAutoArgs &) { return Variant(m.AttachmentCount()); });
        return c;
    }();
    return *cls;
}

// --- Factories ---------------------------------------------------------------------------

void RegisterEMailFactories()
{
    RegisterTableObjectFactory<TTMEMail>();
    RegisterAutoObjectFactory(TTMEMailMessage::Class(),
                              [] { return std::static_pointer_cast<TAutoObject>(TAutoObject::create<TTMEMailMessage>()); });
}
