// The general e-mail sender against a real SMTP server on loopback (aiosmtpd
// delivering into dovecot's maildirs): settings read from "mailsendunit.ini" in the
// test's settings folder, attachments from real files, dial-up through a modem the
// test watches, and the script class and function as users' scripts call them.

#include "net/ideaMailSendUnit.h"

#include "app/tmIniUnit.h"
#include "core/SettingsFolderUnit.h"
#include "net/kwRAS.h"
#include "platform/inet/MimeMessage.h"
#include "platform/os/IniFiles.h"
#include "platform/os/NetworkState.h"
#include "platform/rtl/CodePages.h"
#include "platform/script/fsScript.h"
#include "support/PortableProgram.h"
#include "support/Pop3Server.h"
#include "support/PythonMailReader.h"
#include "support/QStringPrint.h"
#include "support/SmtpServer.h"
#include "support/TempDir.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

struct Modem
{
    bool connected = false;
    QStringList dialled;
    int hangUps = 0;
};

class ModemBackEnd : public kw::os::TDialUpBackEnd
{
public:
    explicit ModemBackEnd(Modem &m) : m_(m) {}
    bool AnyConnection() override { return m_.connected; }
    qintptr ConnectionOf(const QString &) override { return m_.connected ? 7 : 0; }
    QStringList PhonebookEntries() override { return {QStringLiteral("Провайдер")}; }
    bool HangUp(qintptr) override
    {
        ++m_.hangUps;
        m_.connected = false;
        return true;
    }
    bool Dial(const QString &EntryName, qintptr) override
    {
        m_.dialled << EntryName;
        m_.connected = true;
        return true;
    }

private:
    Modem &m_;
};

QString raised(const std::function<void()> &f)
{
    try {
        f();
    } catch (const kw::Exception &e) {
        return e.message();
    }
    return QString();
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(data);
}

QStringList attachmentNames(const QJsonObject &mail)
{
    QStringList names;
    for (const QJsonValue &p : mail.value(QStringLiteral("parts")).toArray())
        if (!p.toObject().value(QStringLiteral("filename")).isNull())
            names << p.toObject().value(QStringLiteral("filename")).toString();
    return names;
}

QByteArray attachmentBytes(const QJsonObject &mail, const QString &name)
{
    for (const QJsonValue &p : mail.value(QStringLiteral("parts")).toArray())
        if (p.toObject().value(QStringLiteral("filename")).toString() == name)
            return QByteArray::fromBase64(p.toObject().value(QStringLiteral("payload")).toString().toLatin1());
    return QByteArray("<missing>");
}

class EmailSenderTest : public kw::test::TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        SetProgramFileNameForSettings(kw::test::portableProgram(tmp.file(QStringLiteral("prog"))));
        FreeAppIniFile();
        pop3.addUser(QStringLiteral("rtl"));
        pop3.addUser(QStringLiteral("opt"));
        ASSERT_TRUE(pop3.start()) << pop3.errorString().toStdString();
        ASSERT_TRUE(smtp.start()) << smtp.errorString().toStdString();
        AppIniFile()->WriteString(QStringLiteral("security"), QStringLiteral("MailCAFile"), pop3.caFile());
    }
    void TearDown() override
    {
        RASDisconnect();
        kw::os::SetDialUpBackEnd(nullptr);
        FreeAppIniFile();
        SetProgramFileNameForSettings(QString());
    }

    // The sender's settings file with the keys given (section "internet").
    void settings(const QList<QPair<QString, QString>> &keys)
    {
        QString text = QStringLiteral("[internet]\n");
        for (const auto &k : keys)
            text += k.first + u'=' + k.second + u'\n';
        writeFile(MailSendIniFileName(), text.toUtf8());
    }
    void plainSettings(const QString &user = QString(), const QString &password = QString())
    {
        settings({{QStringLiteral("smtpserver"), QStringLiteral("127.0.0.1")},
                  {QStringLiteral("smtpport"), QString::number(smtp.port())},
                  {QStringLiteral("mymailaddress"), QStringLiteral("whs@example.org")},
                  {QStringLiteral("mymailaddressname"), QStringLiteral("Склад Южный")},
                  {QStringLiteral("smtpusername"), user},
                  {QStringLiteral("smtppassword"), password}});
    }
    QString file(const QString &name, const QByteArray &data)
    {
        const QString path = tmp.file(name);
        writeFile(path, data);
        return path;
    }
    QList<QJsonObject> arrived(const QString &user)
    {
        QList<QJsonObject> out;
        for (const QByteArray &m : pop3.messages(user))
            out << kw::test::readMailWithPython(m);
        return out;
    }

    kw::test::Pop3Server pop3;
    kw::test::SmtpServer smtp{pop3};
};

// The one-call function: the attachment text is split at ";", blank entries are
// skipped and quotes come off; subject and sender survive in windows-1251.
TEST_F(EmailSenderTest, FunctionSendsTextAndAttachmentsFromTheSettingsFile)
{
    plainSettings();
    const QString a = file(QStringLiteral("a.txt"), "first file\n");
    const QString b = file(QStringLiteral("b.txt"), QByteArray("\x00\x01\xff", 3));
    SendMail(QStringLiteral("Аптека №5 <rtl@example.org>"), QStringLiteral("Прайс на завтра"),
             QStringLiteral("Добрый день.\r\nПрайс во вложении."), a + QStringLiteral(";;\"") + b + u'"');

    const QList<QJsonObject> mails = arrived(QStringLiteral("rtl"));
    ASSERT_EQ(mails.size(), 1);
    const QJsonObject &m = mails.first();
    EXPECT_EQ(m.value(QStringLiteral("subject")).toString(), QStringLiteral("Прайс на завтра"));
    const QJsonArray from = m.value(QStringLiteral("from")).toArray().first().toArray();
    EXPECT_EQ(from.at(0).toString(), QStringLiteral("Склад Южный"));
    EXPECT_EQ(from.at(1).toString(), QStringLiteral("whs@example.org"));
    EXPECT_EQ(attachmentNames(m), (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
    EXPECT_EQ(attachmentBytes(m, QStringLiteral("a.txt")), QByteArray("first file\n"));
    EXPECT_EQ(attachmentBytes(m, QStringLiteral("b.txt")), QByteArray("\x00\x01\xff", 3));
    EXPECT_TRUE(m.value(QStringLiteral("defects")).toArray().isEmpty());
    // The text part travels in windows-1251.
    const QJsonObject text = m.value(QStringLiteral("parts")).toArray().first().toObject();
    EXPECT_EQ(text.value(QStringLiteral("charset")).toString(), QStringLiteral("windows-1251"));
    const QString body = kw::fromWin1251(QByteArray::fromBase64(text.value(QStringLiteral("payload")).toString().toLatin1()));
    EXPECT_TRUE(body.startsWith(QStringLiteral("Добрый день.\r\nПрайс во вложении."))) << body.toStdString();

    const QList<QJsonObject> rec = smtp.records();
    ASSERT_EQ(rec.size(), 1);
    // Without a user name the server is not asked to authenticate; the plain port
    // offers STARTTLS, which is taken.
    EXPECT_FALSE(rec[0].value(QStringLiteral("auth")).toBool());
    EXPECT_TRUE(rec[0].value(QStringLiteral("tls")).toBool());
    EXPECT_EQ(rec[0].value(QStringLiteral("from")).toString(), QStringLiteral("whs@example.org"));

    // An empty attachment text sends without attachments.
    SendMail(QStringLiteral("rtl@example.org"), QStringLiteral("Без вложений"), QStringLiteral("Текст"), QString());
    const QList<QJsonObject> both = arrived(QStringLiteral("rtl"));
    ASSERT_EQ(both.size(), 2);
    int plain = 0;
    for (const QJsonObject &x : both)
        if (x.value(QStringLiteral("subject")).toString() == QStringLiteral("Без вложений")) {
            ++plain;
            EXPECT_FALSE(x.value(QStringLiteral("is_multipart")).toBool());
        }
    EXPECT_EQ(plain, 1);
}

// Connection type and port: type 1 speaks TLS from the first byte (so it fails on
// the plain port), anything else starts plain; a user name makes the client log in.
TEST_F(EmailSenderTest, ConnectionTypeDecidesHowTheConversationStarts)
{
    struct Case
    {
        int type;
        bool tlsPort;
        QString user;
        bool delivered;
        bool auth;
    };
    const QList<Case> cases = {
        {0, false, QString(), true, false},
        {0, false, QStringLiteral("whs"), true, true},
        {1, true, QStringLiteral("whs"), true, true},
        {1, true, QString(), true, false},
        {7, false, QString(), true, false},  // unknown types act as plain
        {1, false, QString(), false, false},
    };
    int expected = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("type %1 tls port %2 user %3").arg(c.type).arg(c.tlsPort).arg(c.user).toStdString());
        TEmailSender s;
        s.SMTPHOST = QStringLiteral("127.0.0.1");
        s.SMTPPort = c.tlsPort ? smtp.tlsPort() : smtp.port();
        s.SMTPConnectionType = c.type;
        s.SMTPUserName = c.user;
        s.SMTPPassword = QStringLiteral("secret");
        s.SMTPAddress = QStringLiteral("whs@example.org");
        s.Address = QStringLiteral("rtl@example.org");
        s.Subject = QStringLiteral("case");
        const QString error = raised([&] { s.SendMail(); });
        EXPECT_EQ(error.isEmpty(), c.delivered) << error.toStdString();
        EXPECT_FALSE(s.Connected());
        if (!c.delivered)
            continue;
        ++expected;
        const QList<QJsonObject> rec = smtp.records();
        ASSERT_EQ(rec.size(), expected);
        // The fixture records AUTH and TLS only for the plain port (STARTTLS); its
        // implicit TLS port answers only a client that speaks TLS at once.
        if (c.tlsPort)
            continue;
        EXPECT_EQ(rec.last().value(QStringLiteral("auth")).toBool(), c.auth);
        EXPECT_TRUE(rec.last().value(QStringLiteral("tls")).toBool());
    }
}

// Each send carries only its own attachments, also on one sender that stays
// connected between the sends.
TEST_F(EmailSenderTest, TwoSendsCarryOnlyTheirOwnAttachments)
{
    plainSettings(QStringLiteral("whs"), QStringLiteral("secret"));
    TEmailSender s;
    s.IniSetMain();
    s.Connect();
    ASSERT_TRUE(s.Connected());
    s.Address = QStringLiteral("rtl@example.org");
    s.Subject = QStringLiteral("first");
    s.AttachFile = file(QStringLiteral("one.txt"), "1");
    s.SendMail();
    EXPECT_TRUE(s.Connected());  // connected by the caller: left open
    s.Subject = QStringLiteral("second");
    s.AttachFile.clear();
    s.AttachFileList = {file(QStringLiteral("two.txt"), "2")};
    s.SendMail();
    s.Disconnect();
    EXPECT_FALSE(s.Connected());
    // The template message itself never collects attachments.
    EXPECT_EQ(s.MailMessage().AttachmentCount(), 0);

    QMap<QString, QStringList> bySubject;
    for (const QJsonObject &m : arrived(QStringLiteral("rtl")))
        bySubject[m.value(QStringLiteral("subject")).toString()] = attachmentNames(m);
    EXPECT_EQ(bySubject.value(QStringLiteral("first")), QStringList{QStringLiteral("one.txt")});
    EXPECT_EQ(bySubject.value(QStringLiteral("second")), QStringList{QStringLiteral("two.txt")});
    EXPECT_EQ(smtp.records().size(), 2);
}

// Failures reach the caller with a text that says what went wrong, after what the
// send opened is closed and what it dialled is hung up; no password in any text.
TEST_F(EmailSenderTest, FailuresRaiseAfterDisconnectAndHangUp)
{
    Modem modem;
    kw::os::SetDialUpBackEnd(std::make_unique<ModemBackEnd>(modem));
    const quint16 closedPort = kw::test::freeLoopbackPort();
    struct Case
    {
        QString name;
        QString address;
        QString attach;
        quint16 port;
        QString password;
        QString expected;  // part of the error text
        bool dials;
    };
    const QList<Case> cases = {
        {QStringLiteral("no address"), QString(), QString(), smtp.port(), QStringLiteral("secret"),
         QString::fromUtf8(EmailSenderText::NoAddress), false},
        {QStringLiteral("missing attachment"), QStringLiteral("rtl@example.org"), tmp.file(QStringLiteral("nope.txt")),
         smtp.port(), QStringLiteral("secret"), QStringLiteral("nope.txt"), true},
        {QStringLiteral("refused login"), QStringLiteral("rtl@example.org"), QString(), smtp.port(),
         QStringLiteral("wrong-pass-4711"), QStringLiteral("Authentication credentials invalid"), true},
        {QStringLiteral("unreachable"), QStringLiteral("rtl@example.org"), QString(), closedPort,
         QStringLiteral("secret"), QString(), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        modem = Modem();
        TEmailSender s;
        s.SMTPHOST = QStringLiteral("127.0.0.1");
        s.SMTPPort = c.port;
        s.SMTPUserName = QStringLiteral("whs");
        s.SMTPPassword = c.password;
        s.SMTPAddress = QStringLiteral("whs@example.org");
        s.RASNeedConnect = true;
        s.RasConnectionName = QStringLiteral("Провайдер");
        s.Address = c.address;
        s.AttachFile = c.attach;
        const QString error = raised([&] { s.SendMail(); });
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(error.contains(c.expected)) << error.toStdString();
        EXPECT_FALSE(error.contains(c.password)) << error.toStdString();
        EXPECT_FALSE(s.Connected());
        EXPECT_EQ(modem.dialled.size(), c.dials ? 1 : 0);
        EXPECT_EQ(modem.hangUps, c.dials ? 1 : 0);
        EXPECT_FALSE(modem.connected);
    }
    EXPECT_TRUE(smtp.records().isEmpty());
    EXPECT_TRUE(pop3.messages(QStringLiteral("rtl")).isEmpty());
}

// With RASNeedConnect a connection already up is used as it is: nothing dialled,
// nothing hung up. Offline, the entry is dialled for the send and hung up after it.
TEST_F(EmailSenderTest, DialsOnlyWhenOffline)
{
    plainSettings();
    for (const bool online : {true, false}) {
        SCOPED_TRACE(online ? "online" : "offline");
        Modem modem;
        modem.connected = online;
        kw::os::SetDialUpBackEnd(std::make_unique<ModemBackEnd>(modem));
        TEmailSender s;
        s.IniSetMain();
        s.RASNeedConnect = true;
        s.RasConnectionName = QStringLiteral("Провайдер");
        s.Address = QStringLiteral("opt@example.org");
        s.SendMail();
        EXPECT_EQ(modem.dialled, online ? QStringList() : QStringList{QStringLiteral("Провайдер")});
        EXPECT_EQ(modem.hangUps, online ? 0 : 1);
        EXPECT_EQ(modem.connected, online);
        kw::os::SetDialUpBackEnd(nullptr);
    }
    EXPECT_EQ(pop3.messages(QStringLiteral("opt")).size(), 2);
}

// The nine keys of "mailsendunit.ini" reach the properties; the file the sender
// writes is readable by its owner only, also when it was wider before.
TEST_F(EmailSenderTest, SettingsFileIsReadAndKeptPrivate)
{
    settings({{QStringLiteral("SMTPRasConnectionName"), QStringLiteral("Провайдер")},
              {QStringLiteral("smtpconnectras"), QStringLiteral("1")},
              {QStringLiteral("mymailaddress"), QStringLiteral("whs@example.org")},
              {QStringLiteral("mymailaddressname"), QStringLiteral("Склад")},
              {QStringLiteral("smtpconnectiontype"), QStringLiteral("1")},
              {QStringLiteral("smtpserver"), QStringLiteral("mail.example.org")},
              {QStringLiteral("smtppassword"), QStringLiteral("pw")},
              {QStringLiteral("smtpusername"), QStringLiteral("whs")}});
    ::chmod(QFile::encodeName(MailSendIniFileName()).constData(), 0644);
    TEmailSender s;
    s.IniSetMain();
    EXPECT_EQ(s.RasConnectionName, QStringLiteral("Провайдер"));
    EXPECT_TRUE(s.RASNeedConnect);
    EXPECT_EQ(s.SMTPAddress, QStringLiteral("whs@example.org"));
    EXPECT_EQ(s.SMTPAddressName, QStringLiteral("Склад"));
    EXPECT_EQ(s.SMTPConnectionType, 1);
    EXPECT_EQ(s.SMTPHOST, QStringLiteral("mail.example.org"));
    EXPECT_EQ(s.SMTPPassword, QStringLiteral("pw"));
    EXPECT_EQ(s.SMTPPort, 25);  // missing: the default
    EXPECT_EQ(s.SMTPUserName, QStringLiteral("whs"));
    EXPECT_EQ(s.CAFile, pop3.caFile());

    auto mode = [](const QString &path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    };
    // A file readable by others (as the test wrote it) is narrowed when it is opened,
    // and again on a write when it was widened meanwhile.
    EXPECT_EQ(mode(MailSendIniFileName()), 0600);
    ::chmod(QFile::encodeName(MailSendIniFileName()).constData(), 0644);
    s.Ini()->WriteString(QStringLiteral("internet"), QStringLiteral("smtppassword"), QStringLiteral("new"));
    EXPECT_EQ(mode(MailSendIniFileName()), 0600);
    // A new file is created private.
    QFile::remove(MailSendIniFileName());
    TEmailSender fresh;
    fresh.IniSetMain();
    EXPECT_EQ(fresh.SMTPPort, 25);
    fresh.Ini()->WriteString(QStringLiteral("internet"), QStringLiteral("smtppassword"), QStringLiteral("x"));
    EXPECT_EQ(mode(MailSendIniFileName()), 0600);
    fresh.Ini()->WriteString(QStringLiteral("internet"), QStringLiteral("smtpserver"), QStringLiteral("y"));
    EXPECT_EQ(mode(MailSendIniFileName()), 0600);
    TIniFile check(MailSendIniFileName());
    EXPECT_EQ(check.ReadString(QStringLiteral("internet"), QStringLiteral("smtppassword"), QString()),
              QStringLiteral("x"));
}

// Scripts use the class and the function as the program's users write them.
TEST_F(EmailSenderTest, ScriptsSendThroughTheClassAndTheFunction)
{
    InstallEmailSender();
    plainSettings(QStringLiteral("whs"), QStringLiteral("secret"));
    const QString a = file(QStringLiteral("list.csv"), "1;2;3\n");
    TfsScript s;
    s.AddRTTI();
    QStringList out;
    s.OnMessage = [&](const QString &t) { out << t; };
    s.SetVariable(QStringLiteral("AttachPath"), a, QStringLiteral("String"));
    s.Lines = QStringLiteral(R"(
var
  S: TEmailSender;
begin
  S := TEmailSender.Create;
  try
    S.IniSetMain;
    ShowMessage(S.SMTPHOST + ' ' + IntToStr(S.SMTPPort) + ' ' + S.SMTPUserName);
    S.Address := 'rtl@example.org';
    S.Subject := 'Из сценария';
    S.Body := 'Строка 1' + #13#10 + 'Строка 2';
    S.AttachFileList.Add(AttachPath);
    S.SendMail;
    ShowMessage(BoolToStr(S.Connected, True));
    S.Address := '';
    try
      S.SendMail;
    except
      ShowMessage(ExceptionMessage);
    end;
  finally
    S.Free;
  end;
  SendMail('opt@example.org', 'Функция', 'Текст', AttachPath);
end.)").split(QLatin1Char('\n'));
    ASSERT_TRUE(s.Run()) << s.ErrorMsg.toStdString() << " " << s.ErrorPos.toStdString();
    ASSERT_EQ(out.size(), 3) << out.join('|').toStdString();
    EXPECT_EQ(out[0], QStringLiteral("127.0.0.1 %1 whs").arg(smtp.port()));
    EXPECT_EQ(out[1], QStringLiteral("False"));
    EXPECT_EQ(out[2], QString::fromUtf8(EmailSenderText::NoAddress));

    const QList<QJsonObject> rtl = arrived(QStringLiteral("rtl"));
    ASSERT_EQ(rtl.size(), 1);
    EXPECT_EQ(rtl[0].value(QStringLiteral("subject")).toString(), QStringLiteral("Из сценария"));
    EXPECT_EQ(attachmentNames(rtl[0]), QStringList{QStringLiteral("list.csv")});
    const QList<QJsonObject> opt = arrived(QStringLiteral("opt"));
    ASSERT_EQ(opt.size(), 1);
    EXPECT_EQ(attachmentNames(opt[0]), QStringList{QStringLiteral("list.csv")});

    // The function's registration as the script editor lists it.
    const TfsItem fn = s.Find(QStringLiteral("SendMail"));
    ASSERT_EQ(fn.kind, TfsItem::Method);
    EXPECT_EQ(fn.method->category, QStringLiteral("Internet(Dovral)"));
    EXPECT_EQ(fn.method->text, QStringLiteral("Procedure SendMail(Address, Subject, Body: String; AttachFiles: String)"));
}

} // namespace
