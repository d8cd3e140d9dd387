/*
 * Gives scripts and automation clients a mailbox object: one dataset with the rows of a mail
 * folder, plus commands handed on to the mail thread manager, the dial-up functions and the
 * package builder. Choosing a folder or activating the list reloads that dataset through the data
 * module, and saving attachments works on whichever row it stands on.
 */
#include "mail/TolmarMailUnit.h"

#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "mail/CreatePacketsUnit.h"
#include "mail/MailMessageUnit.h"
#include "mail/MailThreadManagerUnit.h"
#include "mail/TolmarMailDatamoduleUnit.h"
#include "mail/TolmarMessage.h"
#include "net/kwRAS.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/widgets/Application.h"

namespace {

TDM &tmDataModule()
{
    if (!DM)
        throw kw::Exception(QStringLiteral("Нет соединения с базой данных"));
    return *DM;
}

TMailThreadManager &tmManager()
{
    TMailThreadManager *m = GetMailThreadManager();
    if (!m)
        throw kw::Exception(QStringLiteral("Почтовый менеджер недоступен"));
    return *m;
}

// Runs a mail operation; a failure recorded while it ran (with WaitFor: the thread's
// own too) fails the call, so that a script or an automation client learns of it.
template <typename F>
void runFailing(F &&Operation)
{
    TMailThreadManager &m = tmManager();
    // Only the length is noted beforehand: with 2 failures before and 5 after, mid(2) reports the
    // 3 new ones and leaves the older ones out.
    const qsizetype before = m.Failures().size();
    Operation(m);
    const QStringList &after = m.Failures();
    if (after.size() > before)
        throw kw::Exception(QString::fromUtf8(MailManagerText::CallFailed) +
                            after.mid(before).join(QStringLiteral("\r\n")));
}

} // namespace

TTolmarMail::TTolmarMail() : FDataset(std::make_shared<TClientDataSet>())
{
    if (TMyIniFile *ini = AppIniFile())
        AutoConnect = ini->SMTPConnectRAS();
}

TTolmarMail::~TTolmarMail() = default;

void TTolmarMail::SetFolderID(int Value)
{
    // Stored before the reload, because SetActive reads FFolderID for its query parameter. A
    // closed list just remembers the number.
    FFolderID = Value;
    if (Active())
        SetActive(true);
}

bool TTolmarMail::Active() const
{
    return FDataset->Active();
}

void TTolmarMail::SetActive(bool Value)
{
    // Closing first makes true on an open list a full re-read. If the data module is missing, the
    // exception leaves the list closed.
    FDataset->Close();
    if (!Value)
        return;
    tmDataModule().ReadQuery(FDataset.get(), QStringLiteral("select * from PRC_MAIL_SELECT(:FolderType)"),
                           {kw::Variant(FFolderID)});
}

bool TTolmarMail::Connected() const
{
    return RASCONNECTED();
}

void TTolmarMail::SetConnected(bool Value)
{
    if (!Value) {
        RASDisconnect();
        return;
    }
    TMyIniFile *ini = AppIniFile();
    if (ini && ini->SMTPConnectRAS())
        RASConnect(ini->SMTPConnectName(), qintptr(kw::widgets::mainForm()));
}

void TTolmarMail::ReceiveMail(bool WaitFor)
{
    // With WaitFor false, only failures recorded before CheckMail returns can raise here; later
    // ones stay in the manager's list.
    runFailing([WaitFor](TMailThreadManager &m) { m.CheckMail(WaitFor); });
}

void TTolmarMail::SendMail(bool WaitFor)
{
    runFailing([WaitFor](TMailThreadManager &m) { m.SendMail(WaitFor); });
}

void TTolmarMail::DispatchMail(bool WaitFor)
{
    runFailing([WaitFor](TMailThreadManager &m) { m.DispatchMail(WaitFor); });
}

void TTolmarMail::GenerateDataToAll(bool ShowDialogs)
{
    // The leading :: picks the free function; without it the name would find this member itself.
    RaisePackageErrors(::GenerateDataToAll(ShowDialogs));
}

void TTolmarMail::SaveAttachments(const QString &DirName)
{
    SaveCurrentMessageAttachments(FDataset.get(), DirName);
}

void SaveCurrentMessageAttachments(TDataSet *DataSet, const QString &DirName)
{
    if (DirName.isEmpty())
        return;
    // Fetched after the folder name test, so an empty name returns quietly even when there is no
    // mail store.
    TdmTolmarMail *store = EnsureTolmarMail();
    if (!store)
        throw kw::Exception(QStringLiteral("Почтовое хранилище недоступно"));
    TTolmarMailMessage message;
    if (!store->GetCurrentMessage(DataSet, message.Message()))
        return;
    if (message.Message().NoDecode || message.AttachmentCount() == 0)
        return;
    // The message object keeps every name inside the folder.
    message.SaveAttachments(DirName);
}
