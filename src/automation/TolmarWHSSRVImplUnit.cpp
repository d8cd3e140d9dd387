#include "automation/TolmarWHSSRVImplUnit.h"

#include "app/FrameCommandsUnit.h"
#include "app/LoginUnit.h"
#include "app/StartUpUnit.h"
#include "app/UserProgramUnit.h"
#include "app/tmDBUnit.h"
#include "automation/SRVDatasetUnit.h"
#include "automation/RovozA_TLB.h"
#include "core/kwShowHintUnit.h"
#include "platform/dispatch/ComServer.h"
#include "platform/fb/Database.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/Application.h"
#include "platform/widgets/Dialogs.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

using kw::DispatchKind;

namespace {

// The root object (not held: it goes when its last holder lets go).
TTMSrv *g_root = nullptr;

// The token GetCurrentPassword hands out, bound to one login: a new login
// (another user, password, database or user id) gets a new token.
struct LoginToken
{
    QByteArray login;
    QString token;
};

LoginToken &loginToken()
{
    static LoginToken t;
    return t;
}

QByteArray loginKey(const TFBUserProgram &u)
{
    QCryptographicHash h(QCryptographicHash::Sha256);
    for (const QString &part : {u.UserNameLoc, u.PasswordLoc, u.DatabaseName, u.ServerName, u.Port,
                                QString::number(u.User_DB_ID)}) {
        h.addData(part.toUtf8());
        h.addData(QByteArrayView("\0", 1));
    }
    return h.result();
}

QString newToken()
{
    quint32 words[6];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex());
}

// Runs the login with the given user and password. Where nobody can answer
// the login window (an offscreen or unattended display), a failing silent
// login ends it instead of a window that would wait for ever.
bool login(const QString &UserName, const QString &Password)
{
    const bool wasUnattended = UnattendedLogin();
    SetUnattendedLogin(wasUnattended || !kw::widgets::windowsCanBeAnswered());
    bool logged = false;
    try {
        logged = LoginToDatabase(false, false, UserName, Password, QString(), QString(), QString(), false);
    } catch (...) {
        SetUnattendedLogin(wasUnattended);
        throw;
    }
    SetUnattendedLogin(wasUnattended);
    // Started by a client: the windows the login showed give way to the client's.
    if (IsStartedForAutomation())
        kw::widgets::minimizeApplication();
    return logged;
}


}  // namespace

TTMSrv::TTMSrv()
    : TAutoObject(Class())
{
}

TTMSrv::~TTMSrv()
{
    if (g_root == this)
        g_root = nullptr;
}

void TTMSrv::Initialize()
{
    TAutoObject::Initialize();
    if (!g_root)
        g_root = this;
}

const kw::TAutoClass &TTMSrv::Class()
{
    static const kw::TAutoClass *cls = [] {
        auto *c = new kw::TAutoClass(RovozA::Library(), QStringLiteral("TMSrv"));
        c->bind(QStringLiteral("Connect"), &TTMSrv::Connect);
        c->bind(QStringLiteral("Connected"), DispatchKind::PropertyGet, &TTMSrv::Connected);
        c->bind(QStringLiteral("GetTradeSyncTime"), &TTMSrv::GetTradeSyncTime);
        c->bind(QStringLiteral("SetTradeSyncTime"), &TTMSrv::SetTradeSyncTime);
        c->bind(QStringLiteral("GetCurrentUser"), &TTMSrv::GetCurrentUser);
        c->bind(QStringLiteral("ConnectWP"), &TTMSrv::ConnectWP);
        c->bind(QStringLiteral("GetCurrentUserName"), &TTMSrv::GetCurrentUserName);
        c->bind(QStringLiteral("GetCurrentPassword"), &TTMSrv::GetCurrentPassword);
        c->bind(QStringLiteral("CreateNotify"), &TTMSrv::CreateNotify);
        c->bind(QStringLiteral("SyncTrade"), &TTMSrv::SyncTrade);
        c->bind(QStringLiteral("CreateHint"), &TTMSrv::CreateHint);
        c->bind(QStringLiteral("CreateHintError"), &TTMSrv::CreateHintError);
        c->bind(QStringLiteral("CreateHintWarning"), &TTMSrv::CreateHintWarning);
        c->bind(QStringLiteral("CreateHintInformation"), &TTMSrv::CreateHintInformation);
        return c;
    }();
    return *cls;
}

bool TTMSrv::Connect()
{
    return login(QString(), QString());
}

bool TTMSrv::Connected() const
{
    return FBUserProgram().Logged;
}

TDateTime TTMSrv::GetTradeSyncTime(const QString &Name)
{
    return ConnectedDM().GetSRVTableSyncTime(Name);
}

void TTMSrv::SetTradeSyncTime(const QString &Name, TDateTime Value)
{
    ConnectedDM().SaveSRVTableSyncTime(Name, Value);
}

int TTMSrv::GetCurrentUser() const
{
    return FBUserProgram().User_DB_ID;
}

bool TTMSrv::ConnectWP(const QString &UserName, const QString &Password)
{
    const TFBUserProgram &u = FBUserProgram();
    const LoginToken &t = loginToken();
    // The token of the current login stands for its password.
    if (u.Logged && !UserName.isEmpty() && UserName == u.UserNameLoc && !t.token.isEmpty() && Password == t.token &&
        t.login == loginKey(u))
        return true;
    return login(UserName, Password);
}

QString TTMSrv::GetCurrentUserName() const
{
    return FBUserProgram().UserNameLoc;
}

QString TTMSrv::GetCurrentPassword() const
{
    const TFBUserProgram &u = FBUserProgram();
    if (!u.Logged)
        return QString();
    LoginToken &t = loginToken();
    const QByteArray key = loginKey(u);
    if (t.token.isEmpty() || t.login != key) {
        t.login = key;
        t.token = newToken();
    }
    return t.token;
}

void TTMSrv::CreateNotify(const QString &Text)
{
    if (DM)
        DM->CreateNotify(Text, QString(), atInformation, QString(), 0);
}

void TTMSrv::SyncTrade(bool ShowDialog, bool DoToTrade, bool DoFromTrade)
{
    if (!TDMHooks::SyncTrade)
        throw kw::Exception(
            NotAvailableText(QStringLiteral("Синхронизация с торг.программой"), FrameParts::Integration()));
    // A run that did nothing or failed is the client's failure (it is in the
    // notifications as well).
    const QString reason = TDMHooks::SyncTrade(ShowDialog, DoToTrade, DoFromTrade);
    if (!reason.isEmpty())
        throw kw::Exception(QStringLiteral("Синхронизация с торговой программой не выполнена: ") + reason);
}

void TTMSrv::CreateHint(const QString &MSG, const QString &Header, int Sec)
{
    ::CreateHint(MSG, Header, Sec, mtCustom);
}

void TTMSrv::CreateHintError(const QString &MSG, const QString &Header, int Sec)
{
    ::CreateHint(MSG, Header, Sec, mtError);
}

void TTMSrv::CreateHintWarning(const QString &MSG, const QString &Header, int Sec)
{
    ::CreateHint(MSG, Header, Sec, mtWarning);
}

void TTMSrv::CreateHintInformation(const QString &MSG, const QString &Header, int Sec)
{
    ::CreateHint(MSG, Header, Sec, mtInformation);
}

std::shared_ptr<TTMSrv> RootSrv()
{
    if (!g_root)
        return nullptr;
    return std::static_pointer_cast<TTMSrv>(g_root->weak_from_this().lock());
}

std::shared_ptr<TTMSrv> EnsureSrv()
{
    if (auto root = RootSrv())
        return root;
    auto srv = kw::TAutoObject::create<TTMSrv>();
    if (auto root = RootSrv())
        return root;
    return srv;
}

void RegisterTMSrvFactory()
{
    kw::ComServer().RegisterFactory(std::make_shared<kw::TAutoObjectFactory>(
        TTMSrv::Class(), [] { return std::static_pointer_cast<kw::TAutoObject>(kw::TAutoObject::create<TTMSrv>()); }));
}
