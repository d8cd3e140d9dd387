#include "net/MessengerNotice.h"

#include "app/tmIniUnit.h"
#include "core/kwHTTPSend.h"
#include "platform/rtl/Exception.h"

#include <QRegularExpression>
#include <QUrl>

namespace kw::net {

namespace {

QString encoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

bool validTelegramToken(const QString &token)
{
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9:_-]+$"));
    return allowed.match(token).hasMatch();
}

}  // namespace

QString MessengerNoticeAddress(const TMessengerNotice &Notice)
{
    if (Notice.Service == TMessenger::ICQ)
        return QStringLiteral("https://%1/bot/v1//messages/sendText?token=%2&chatId=%3&text=%4")
            .arg(Notice.Host, encoded(Notice.Token), encoded(Notice.Chat), encoded(Notice.Text));
    // The token is a part of the path: only the characters bot tokens are made of.
    if (!validTelegramToken(Notice.Token))
        throw kw::Exception(QStringLiteral("Недопустимый токен бота"));
    return QStringLiteral("https://%1/bot%2/sendMessage?chat_id=%3&text=%4")
        .arg(Notice.Host, Notice.Token, encoded(Notice.Chat), encoded(Notice.Text));
}

QString SendMessengerNotice(const TMessengerNotice &Notice)
{
    const QString address = MessengerNoticeAddress(Notice);
    TkwHTTPSend http;
    http.ShowWaitForm = false;
    http.Timeout = Notice.TimeoutMs;
    http.ConnectionTimeout = Notice.TimeoutMs;
    http.CAFile = Notice.CAFile;
    http.RequestHeaders = {QByteArrayLiteral("Content-type: application/json; charset=UTF-8"),
                           QByteArrayLiteral("Cache-Control: no-cache"), QByteArrayLiteral("Accept-Language: ru")};
    if (!http.HTTPMethod(QStringLiteral("GET"), address)) {
        // The reason may quote the address, which holds the token.
        QString reason = http.MethodResultText();
        reason.replace(address, QStringLiteral("<адрес>"));
        if (!Notice.Token.isEmpty()) {
            reason.replace(Notice.Token, QStringLiteral("***"));
            reason.replace(encoded(Notice.Token), QStringLiteral("***"));
        }
        throw kw::Exception(QStringLiteral("Не удалось отправить сообщение через %1: %2").arg(Notice.Host, reason));
    }
    return QString::fromUtf8(http.Document);
}

TMessengerNotice MessengerNoticeFromSettings(TMessenger Service)
{
    TMessengerNotice n;
    n.Service = Service;
    TMyIniFile *ini = AppIniFile();
    const bool icq = Service == TMessenger::ICQ;
    n.Host = ini->ReadString(QStringLiteral("internet"), icq ? QStringLiteral("ICQBotHost") : QStringLiteral("TelegramBotHost"),
                             icq ? QStringLiteral("api.icq.net") : QStringLiteral("api.telegram.org"))
                 .trimmed();
    if (n.Host.isEmpty())
        n.Host = icq ? QStringLiteral("api.icq.net") : QStringLiteral("api.telegram.org");
    n.CAFile = ini->ReadString(QStringLiteral("security"), QStringLiteral("MailCAFile"), QString()).trimmed();
    return n;
}

}  // namespace kw::net
