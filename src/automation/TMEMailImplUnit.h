#pragma once

// The mail store for automation clients:
// - TTMEMail (coclass TMEMail): a read-only table object listing one mail folder
//   (FolderID, 1 at first) through prc_mail_select, saving the current row's
//   attachments, and the mail work (receive, send, dispatch, update packages,
//   dial-up) of the mailbox object TTolmarMail it holds;
// - TTMEMailMessage (coclass TMEMailMessage): one message of the store, a facade
//   over TTolmarMailMessage (ids travel as doubles, rounded half to even).

#include "automation/TMTableObjectUnit.h"

#include <memory>

class TTMSrv;
class TTolmarMail;
class TTolmarMailMessage;

class TTMEMail : public TTMTableObject
{
public:
    TTMEMail();
    ~TTMEMail() override;
    QString className() const override { return QStringLiteral("TTMEMail"); }
    void Initialize() override;
    static const kw::TAutoClass &Class();

    static const QString &SQL();

    int FolderID() const { return FFolderType; }
    // Stores the folder; an open list is read again for a different one.
    void SetFolderID(int Value);
    // True: closes, binds the folder and opens again, every time.
    void SetActive(bool Value);
    // The current row's attachments into the folder (see
    // SaveCurrentMessageAttachments).
    void SaveAttachments(const QString &DirName);

    TTolmarMail &Mail() const { return *FMail; }

private:
    void openFolder();

    std::unique_ptr<TTolmarMail> FMail;
    int FFolderType = 1;
};

class TTMEMailMessage : public kw::TAutoObject
{
public:
    TTMEMailMessage();
    ~TTMEMailMessage() override;
    QString className() const override { return QStringLiteral("TTMEMailMessage"); }
    void Initialize() override;
    static const kw::TAutoClass &Class();

    TTolmarMailMessage &Message() const { return *FMailMessage; }
    // The root object, made first when there is none.
    std::shared_ptr<TTMSrv> Srv() const;

private:
    std::unique_ptr<TTolmarMailMessage> FMailMessage;
};

// Registers the class factories of RovozA.TMEMail and RovozA.TMEMailMessage.
void RegisterEMailFactories();
