// The script module of Telegram notices: the function SendMessageToTelegram.

#include "net/MessengerNotice.h"

#include "core/LogFileUnit.h"
#include "platform/script/fsScript.h"

#include <mutex>

namespace {

const char *const kTelegramDeclaration =
    "function SendMessageToTelegram(const MSG: string; const IDFrom: string; const IDTo: string): string";
const char *const kTelegramDescription = "Отправить сообщение в Telegram";

// Answers only its own function; the arguments come as MSG, IDFrom, IDTo.
kw::Variant callTelegram(kw::VariantObject *, TfsClassVariable *, const QString &MethodName, TfsMethodHelper &Caller)
{
    if (MethodName != QLatin1String("SENDMESSAGETOTELEGRAM"))
        return kw::Variant();
    kw::net::TMessengerNotice n = kw::net::MessengerNoticeFromSettings(kw::net::TMessenger::Telegram);
    n.Text = Caller.asString(0);
    n.Token = Caller.asString(1);
    n.Chat = Caller.asString(2);
    return kw::Variant(kw::net::SendMessengerNotice(n));
}

class TCallMethodTelegram : public TfsRTTIModule
{
public:
    explicit TCallMethodTelegram(TfsScript *AScript) : TfsRTTIModule(AScript)
    {
        AScript->AddMethod(QString::fromLatin1(kTelegramDeclaration), TfsCallMethodNewEvent(&callTelegram),
                           QStringLiteral("Internet(Dovral)"), QString::fromUtf8(kTelegramDescription));
    }
};

}  // namespace

void InstallTelegramUnit()
{
    static std::once_flag once;
    std::call_once(once, [] {
        AddScriptModuleRegistration("TCallMethodTelegram", nullptr);
        fsAddRTTIModule<TCallMethodTelegram>();
    });
}
