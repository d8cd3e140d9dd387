// The script module of ICQ notices: the function SendMessageToICQ.

#include "net/MessengerNotice.h"

#include "core/LogFileUnit.h"
#include "platform/script/fsScript.h"

#include <mutex>

namespace {

const char *const kICQDeclaration =
    "function SendMessageToICQ(const MSG: string; const IDFrom: string; const IDTo: string): string";
const char *const kICQDescription = "Отправить сообщение в ICQ";

// Answers only its own function; the arguments come as MSG, IDFrom, IDTo.
kw::Variant callICQ(kw::VariantObject *, TfsClassVariable *, const QString &MethodName, TfsMethodHelper &Caller)
{
    if (MethodName != QLatin1String("SENDMESSAGETOICQ"))
        return kw::Variant();
    kw::net::TMessengerNotice n = kw::net::MessengerNoticeFromSettings(kw::net::TMessenger::ICQ);
    n.Text = Caller.asString(0);
    n.Token = Caller.asString(1);
    n.Chat = Caller.asString(2);
    return kw::Variant(kw::net::SendMessengerNotice(n));
}

class TCallMethodICQ : public TfsRTTIModule
{
public:
    explicit TCallMethodICQ(TfsScript *AScript) : TfsRTTIModule(AScript)
    {
        AScript->AddMethod(QString::fromLatin1(kICQDeclaration), TfsCallMethodNewEvent(&callICQ),
                           QStringLiteral("Internet(Dovral)"), QString::fromUtf8(kICQDescription));
    }
};

}  // namespace

void InstallICQUnit()
{
    static std::once_flag once;
    std::call_once(once, [] {
        AddScriptModuleRegistration("TCallMethodICQ", nullptr);
        fsAddRTTIModule<TCallMethodICQ>();
    });
}
