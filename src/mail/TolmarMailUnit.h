#pragma once

// TTolmarMail: the mailbox as users' scripts and the automation server see it. A
// list of one mail folder (Dataset, rows of prc_mail_select) and the commands that
// receive, send and dispatch mail through the mail thread manager.
//
// The unit's script adapter (InstallMailScripts) registers this class and the
// message object TTolmarMailMessage with the script engine.

#include <QString>

#include <memory>

class TClientDataSet;
class TDataSet;

class TTolmarMail
{
public:
    TTolmarMail();
    ~TTolmarMail();
    TTolmarMail(const TTolmarMail &) = delete;
    TTolmarMail &operator=(const TTolmarMail &) = delete;

    // The folder's rows; closed until Active is set.
    const std::shared_ptr<TClientDataSet> &Dataset() const { return FDataset; }

    int FolderID() const { return FFolderID; }
    // Takes the folder number; an active list is read again for it (an unknown
    // number lists nothing).
    void SetFolderID(int Value);

    bool Active() const;
    // True reads the folder's rows again; false closes the list.
    void SetActive(bool Value);

    // From the program setting SMTPConnectRAS at creation; kept for callers, no
    // operation reads it.
    bool AutoConnect = false;

    // Whether a dial-up connection is up. Writing false hangs up what was dialled;
    // true dials the entry SMTPConnectName when SMTPConnectRAS is set, and does
    // nothing otherwise.
    bool Connected() const;
    void SetConnected(bool Value);

    // The mail thread manager's fetch, send and full exchange. What the manager
    // recorded as failed while the call ran raises kw::Exception ("Работа с почтой
    // завершилась с ошибками: " and the failures): with WaitFor the threads' own errors,
    // and for the exchange the failed steps (no network, a failed package build).
    // Refusals the manager raises itself pass unchanged.
    void ReceiveMail(bool WaitFor);
    void SendMail(bool WaitFor);
    void DispatchMail(bool WaitFor);
    // Update packages for all partners; raises EPackagesFailed when a package failed
    // (after the alert or the notification of the build).
    void GenerateDataToAll(bool ShowDialogs = false);

    // Saves the attachments of the current row's message into the folder (created
    // when needed) under safe names; nothing for an empty folder name, a closed or
    // empty list, a message kept undecoded or one without attachments.
    void SaveAttachments(const QString &DirName);

private:
    std::shared_ptr<TClientDataSet> FDataset;
    int FFolderID = 1;
};

// Saves the attachments of the message in the current row of a list of the mail
// store (prc_mail_select's columns) into the folder, created with its parents
// only when there is something to save. Does nothing for an empty folder name, a
// closed list, no current row, a message kept undecoded or one without
// attachments. Names are made safe by the message object.
void SaveCurrentMessageAttachments(TDataSet *DataSet, const QString &DirName);

// Start-up: registers TTolmarMailMessage and TTolmarMail with the script engine.
void InstallMailScripts();
