// Messenger notices against the loopback HTTPS service: the exact request the
// bot interfaces get, texts that arrive as written, error replies returned as
// the result, refused tokens, and the function as scripts call it.

#include "net/MessengerNotice.h"

#include "app/tmIniUnit.h"
#include "core/SettingsFolderUnit.h"
#include "platform/rtl/Exception.h"
#include "platform/script/fsScript.h"
#include "support/HttpsService.h"
#include "support/PortableProgram.h"
#include "support/QStringPrint.h"
#include "support/TempDir.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

using kw::net::TMessenger;
using kw::net::TMessengerNotice;
using kw::test::HttpsService;

namespace {

class MessengerNoticeTest : public kw::test::TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        ASSERT_TRUE(https.start()) << https.errorString().toStdString();
        SetProgramFileNameForSettings(kw::test::portableProgram(tmp.file(QStringLiteral("prog"))));
        FreeAppIniFile();
    }
    void TearDown() override
    {
        FreeAppIniFile();
        SetProgramFileNameForSettings(QString());
    }
    // The host of the rig with a route in front of the bot's path.
    QString host(const QString &route) const
    {
        return QStringLiteral("127.0.0.1:%1/%2").arg(https.port()).arg(route);
    }
    TMessengerNotice notice(TMessenger service, const QString &route) const
    {
        TMessengerNotice n;
        n.Service = service;
        n.Host = host(route);
        n.CAFile = https.caFile();
        n.Token = QStringLiteral("123:AbC_d-e");
        n.Chat = QStringLiteral("-100500");
        n.Text = QStringLiteral("Загрузка не удалась");
        return n;
    }
    HttpsService https;
};

TEST_F(MessengerNoticeTest, BothServicesGetTheirPathAndHeaders)
{
    struct Case
    {
        TMessenger service;
        QString path;
    } cases[] = {
        {TMessenger::ICQ, QStringLiteral("/ok/bot/v1//messages/sendText?token=123%3AAbC_d-e&chatId=-100500&text=")},
        {TMessenger::Telegram, QStringLiteral("/ok/bot123:AbC_d-e/sendMessage?chat_id=-100500&text=")},
    };
    https.setSheet("{\"ok\":true}");
    for (const Case &c : cases) {
        const QString body = kw::net::SendMessengerNotice(notice(c.service, QStringLiteral("ok")));
        EXPECT_EQ(body, QStringLiteral("{\"ok\":true}"));
        const QJsonObject r = https.requestRecords().last();
        EXPECT_EQ(r.value(QStringLiteral("method")).toString(), QStringLiteral("GET"));
        const QString path = r.value(QStringLiteral("path")).toString();
        EXPECT_TRUE(path.startsWith(c.path)) << path.toStdString();
        EXPECT_EQ(HttpsService::recordHeader(r, QStringLiteral("Content-type")),
                  QStringLiteral("application/json; charset=UTF-8"));
        EXPECT_EQ(HttpsService::recordHeader(r, QStringLiteral("Cache-Control")), QStringLiteral("no-cache"));
        EXPECT_EQ(HttpsService::recordHeader(r, QStringLiteral("Accept-Language")), QStringLiteral("ru"));
    }
}

// "&", "#" and Cyrillic in the text or the chat arrive whole and decoded equal.
TEST_F(MessengerNoticeTest, TextsArriveAsWritten)
{
    const QString texts[] = {QStringLiteral("a&b#c"), QStringLiteral("Привет"), QStringLiteral("x=1&chat_id=2 +%")};
    for (const QString &text : texts) {
        TMessengerNotice n = notice(TMessenger::Telegram, QStringLiteral("ok"));
        n.Text = text;
        n.Chat = QStringLiteral("@канал&1");
        kw::net::SendMessengerNotice(n);
        const QString path = https.requestRecords().last().value(QStringLiteral("path")).toString();
        const QUrlQuery q(path.mid(path.indexOf(u'?') + 1));
        EXPECT_EQ(q.queryItemValue(QStringLiteral("text"), QUrl::FullyDecoded), text) << path.toStdString();
        EXPECT_EQ(q.queryItemValue(QStringLiteral("chat_id"), QUrl::FullyDecoded), QStringLiteral("@канал&1"));
        EXPECT_EQ(q.queryItems().size(), 2);
    }
}

TEST_F(MessengerNoticeTest, AnErrorStatusStillGivesTheBody)
{
    EXPECT_EQ(kw::net::SendMessengerNotice(notice(TMessenger::ICQ, QStringLiteral("status/403"))),
              QStringLiteral("status 403"));
}

TEST_F(MessengerNoticeTest, ABadTelegramTokenIsRefusedWithoutAConnection)
{
    for (const QString &token : {QStringLiteral("1/../x"), QStringLiteral("a?b"), QString()}) {
        TMessengerNotice n = notice(TMessenger::Telegram, QStringLiteral("ok"));
        n.Token = token;
        try {
            kw::net::SendMessengerNotice(n);
            ADD_FAILURE() << "sent with " << token.toStdString();
        } catch (const kw::Exception &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Недопустимый токен бота"));
        }
    }
    EXPECT_TRUE(https.requests().isEmpty());
}

// No server: the error names the host and never the token.
TEST_F(MessengerNoticeTest, AnUnreachableHostRaisesNamingIt)
{
    TMessengerNotice n = notice(TMessenger::ICQ, QString());
    n.Host = QStringLiteral("127.0.0.1:1");
    n.Token = QStringLiteral("secret-token");
    try {
        kw::net::SendMessengerNotice(n);
        ADD_FAILURE() << "no error";
    } catch (const kw::Exception &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("127.0.0.1:1"))) << e.message().toStdString();
        EXPECT_FALSE(e.message().contains(QStringLiteral("secret-token"))) << e.message().toStdString();
    }
}

TEST_F(MessengerNoticeTest, ScriptsSendThroughTheSettingsHost)
{
    InstallICQUnit();
    InstallTelegramUnit();
    AppIniFile()->WriteString(QStringLiteral("internet"), QStringLiteral("TelegramBotHost"), host(QStringLiteral("ok")));
    AppIniFile()->WriteString(QStringLiteral("security"), QStringLiteral("MailCAFile"), https.caFile());
    https.setSheet("{\"ok\":true,\"result\":{}}");
    TfsScript s;
    s.AddRTTI();
    QStringList out;
    s.OnMessage = [&](const QString &t) { out << t; };
    s.Lines = QStringLiteral(R"(
begin
  ShowMessage(SendMessageToTelegram('Ночная загрузка не прошла', '42:key', '-7'));
  try
    SendMessageToTelegram('x', 'bad/token', '-7');
  except
    ShowMessage(ExceptionMessage);
  end;
end.)").split(QLatin1Char('\n'));
    ASSERT_TRUE(s.Run()) << s.ErrorMsg.toStdString();
    ASSERT_EQ(out.size(), 2);
    EXPECT_EQ(out[0], QStringLiteral("{\"ok\":true,\"result\":{}}"));
    EXPECT_EQ(out[1], QStringLiteral("Недопустимый токен бота"));
    ASSERT_EQ(https.requests().size(), 1);
    EXPECT_TRUE(https.requests()[0].startsWith(QStringLiteral("GET /ok/bot42:key/sendMessage?chat_id=-7&text=%D0%9D")));
}

TEST_F(MessengerNoticeTest, DefaultHosts)
{
    EXPECT_EQ(kw::net::MessengerNoticeFromSettings(TMessenger::ICQ).Host, QStringLiteral("api.icq.net"));
    EXPECT_EQ(kw::net::MessengerNoticeFromSettings(TMessenger::Telegram).Host, QStringLiteral("api.telegram.org"));
}

}  // namespace
