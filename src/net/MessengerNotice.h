#pragma once

// Short notices to a messenger chat through the messenger's bot interface, for
// user scripts (SendMessageToICQ, SendMessageToTelegram). One synchronous GET
// carries the bot's token, the chat and the text in its address; the reply's
// body is the result whatever its status. The token, the chat and the text
// are percent-encoded as UTF-8, so "&", "#" and Cyrillic arrive as written.
// The address holds the token: it never goes into an error text or a log.
//
// The hosts come from the program settings, section "internet": "ICQBotHost"
// (default "api.icq.net") and "TelegramBotHost" (default "api.telegram.org");
// trusted certificates from "security"/"MailCAFile" (the system's when empty).

#include <QString>

namespace kw::net {

enum class TMessenger { ICQ, Telegram };

struct TMessengerNotice
{
    TMessenger Service = TMessenger::Telegram;
    QString Host;    // host (and port) of the bot interface
    QString Token;   // IDFrom
    QString Chat;    // IDTo
    QString Text;    // MSG
    QString CAFile;  // empty: the system's store
    int TimeoutMs = 60000;
};

// The request's address. A Telegram token outside letters, digits, ":", "_"
// and "-" raises kw::Exception "Недопустимый токен бота".
QString MessengerNoticeAddress(const TMessengerNotice &Notice);
// Sends the notice; the body of the reply. No reply raises kw::Exception
// naming the host.
QString SendMessengerNotice(const TMessengerNotice &Notice);
// The notice with the host and the trusted certificates of the program settings.
TMessengerNotice MessengerNoticeFromSettings(TMessenger Service);

}  // namespace kw::net

// Start-up: the script modules of the two messengers.
void InstallICQUnit();
void InstallTelegramUnit();
