#pragma once

// TTMSrv: the root server object (coclass TMSrv, interface ITMSrv). Clients log
// in to the workstation's database through it, ask who is logged in, keep the
// trade program's synchronisation times, write notifications, start the full
// integration and show desktop alerts. It keeps no state of its own: every
// TTMSrv of every client, and the workstation's own user, share one login.
//
// The first TTMSrv that initialises while there is none becomes the root
// object, which table objects hand out as their Srv; the reference is cleared
// when that object goes. EnsureSrv makes one when there is none.

#include "platform/dispatch/AutoObject.h"

#include <QString>

#include <memory>

class TTMSrv : public kw::TAutoObject
{
public:
    TTMSrv();
    ~TTMSrv() override;
    QString className() const override { return QStringLiteral("TTMSrv"); }
    void Initialize() override;

    // The class record (members bound to the methods below).
    static const kw::TAutoClass &Class();

    bool Connect();
    bool Connected() const;
    TDateTime GetTradeSyncTime(const QString &Name);
    void SetTradeSyncTime(const QString &Name, TDateTime Value);
    int GetCurrentUser() const;
    bool ConnectWP(const QString &UserName, const QString &Password);
    QString GetCurrentUserName() const;
    // A token of the current login (empty when nobody is logged in), never the
    // password: ConnectWP with the current user name and this token counts as
    // the same user and password.
    QString GetCurrentPassword() const;
    void CreateNotify(const QString &Text);
    void SyncTrade(bool ShowDialog, bool DoToTrade, bool DoFromTrade);
    void CreateHint(const QString &MSG, const QString &Header, int Sec);
    void CreateHintError(const QString &MSG, const QString &Header, int Sec);
    void CreateHintWarning(const QString &MSG, const QString &Header, int Sec);
    void CreateHintInformation(const QString &MSG, const QString &Header, int Sec);
};

// The root object, nullptr when there is none.
std::shared_ptr<TTMSrv> RootSrv();
// The root object, made first when there is none (the caller holds it).
std::shared_ptr<TTMSrv> EnsureSrv();

// Registers the class factory of RovozA.TMSrv with the process's server.
void RegisterTMSrvFactory();
