// The mailbox object and the mail classes of scripts over a private copy of the schema
// database: a script composes and stores a message, lists folders through the
// mailbox, sends the outbox to a real SMTP server on loopback and saves attachments
// under hostile names.

#include "PackageTestSupport.h"

#include "app/tmIniUnit.h"
#include "core/kwCryptUnit.h"
#include "mail/MailMessageUnit.h"
#include "mail/MailThreadManagerUnit.h"
#include "mail/ThreadSafeLoggerUnit.h"
#include "mail/TolmarMailDatamoduleUnit.h"
#include "mail/TolmarMailUnit.h"
#include "mail/TolmarMessage.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/fb/Database.h"
#include "platform/os/NetworkState.h"
#include "platform/script/fsScript.h"
#include "support/Pop3Server.h"
#include "support/PythonMailReader.h"
#include "support/QStringPrint.h"
#include "support/SmtpServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

using apptest::exec;

void setNetwork(bool online)
{
    kw::os::SetNetworkInterfaceSource([online] {
        kw::os::TNetInterfaceInfo eth;
        eth.Name = QStringLiteral("eth0");
        eth.Up = online;
        eth.Addresses = {QStringLiteral("192.168.10.7")};
        return QList<kw::os::TNetInterfaceInfo>{eth};
    });
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

class MailScriptsTest : public mailtest::PackageDMTest
{
protected:
    void SetUp() override
    {
        PackageDMTest::SetUp();
        exec(*other, QStringLiteral("update db_vars set main_address = 'server@kavit.example'"));
        const QString insert =
            QStringLiteral("insert into subscriber (id, name, tolmar_mail, subscriber_type) values (?, ?, ?, ?)");
        exec(*other, insert, {1001, QStringLiteral("Склад Южный"), QStringLiteral("whs@example.ru"), 2});
        exec(*other, insert, {1002, QStringLiteral("Аптека №5"), QStringLiteral("apteka5@example.ru"), 1});
        // The data module read its own subscriber before the rows above existed.
        dm.reset();
        connectDM();
        SetMailJournalFileName(tmp.file(QStringLiteral("Mail/account_whs.log")));
        store = EnsureTolmarMail();
        ASSERT_NE(store, nullptr);
        InstallMailScripts();
    }
    void TearDown() override
    {
        EXPECT_TRUE(FreeMailThreadManager(60000));
        kw::os::SetNetworkInterfaceSource({});
        MailThreadSafeLogger()->CloseLog();
        SetMailJournalFileName(QString());
        PackageDMTest::TearDown();
    }

    // Runs a PascalScript; its ShowMessage lines come back.
    QStringList run(const QString &text)
    {
        TfsScript s;
        // The script host of the program knows the client dataset class; this test
        // runs the engine alone.
        s.AddClass(QStringLiteral("TClientDataSet"), QStringLiteral("TDataSet"));
        s.AddRTTI();
        QStringList out;
        s.OnMessage = [&](const QString &t) { out << t; };
        s.Lines = text.split(QLatin1Char('\n'));
        if (!s.Run())
            out << QStringLiteral("ERROR: ") + s.ErrorMsg + u' ' + s.ErrorPos;
        return out;
    }

    int folderOf(qint64 id)
    {
        return int(count(QStringLiteral("select folder_type from mail_messages where id = ?"), {kw::Variant(id)}));
    }

    TdmTolmarMail *store = nullptr;
};

// A script composes a message for a subscriber, attaches a stream and stores it; the
// mailbox lists it in the outbox, also when the folder changes on an active list.
TEST_F(MailScriptsTest, ScriptStoresAMessageAndTheMailboxListsTheOutbox)
{
    const QStringList out = run(QStringLiteral(R"(
var
  M: TTolmarMailMessage;
  MS: TMemoryStream;
  Box: TTolmarMail;
begin
  M := TTolmarMailMessage.Create;
  M.RecipientID := 1002;
  ShowMessage(M.RecipientAddress + ' ' + M.RecipientName);
  M.RecipientDomain := 'apteki.example';
  ShowMessage(M.RecipientAddress);
  M.RecipientDomain := 'example.ru';
  M.Subject := 'Прайс-лист';
  M.Body := 'Во вложении прайс';
  MS := TMemoryStream.Create;
  MS.WriteString('skip;price data');
  MS.Position := 5;
  M.AddAttachmentFS(MS, 'price.txt');
  MS.Free;
  ShowMessage(IntToStr(M.AttachmentCount) + ' ' + M.AttachmentNames);
  M.Save;
  ShowMessage(FloatToStr(M.ID));
  M.Free;

  Box := TTolmarMail.Create;
  ShowMessage(IntToStr(Box.FolderID) + ' ' + BoolToStr(Box.Active, True));
  Box.Active := True;
  ShowMessage(IntToStr(Box.Dataset.RecordCount));
  Box.FolderID := 3;
  ShowMessage(IntToStr(Box.Dataset.RecordCount) + ' ' + Box.Dataset.FieldByName('RECIPIENTS').AsString);
  Box.FolderID := 99;
  ShowMessage(IntToStr(Box.Dataset.RecordCount) + ' ' + BoolToStr(Box.Active, True));
  Box.Active := False;
  ShowMessage(BoolToStr(Box.Active, True));
  Box.Free;
end.)"));
    ASSERT_EQ(out.size(), 9) << out.join('|').toStdString();
    EXPECT_EQ(out[0], QStringLiteral("apteka5@example.ru Аптека №5"));
    EXPECT_EQ(out[1], QStringLiteral("apteka5@apteki.example"));
    EXPECT_EQ(out[2], QStringLiteral("1 price.txt"));
    const qint64 id = out[3].toLongLong();
    ASSERT_GT(id, 0) << out[3].toStdString();
    EXPECT_EQ(out[4], QStringLiteral("1 False"));
    EXPECT_EQ(out[5], QStringLiteral("0"));  // the inbox is empty
    EXPECT_EQ(out[6], QStringLiteral("1 Аптека №5 <apteka5@example.ru>"));
    EXPECT_EQ(out[7], QStringLiteral("0 True"));  // an unknown folder lists nothing
    EXPECT_EQ(out[8], QStringLiteral("False"));

    // The stored row: the outbox, the recipient, the attachment from the stream's position.
    EXPECT_EQ(folderOf(id), 3);
    TTolmarMessage stored;
    ASSERT_TRUE(store->GetMessageById(int(id), stored));
    ASSERT_EQ(stored.Recipients.size(), 1);
    EXPECT_EQ(stored.Recipients.first().Address, QStringLiteral("apteka5@example.ru"));
    ASSERT_EQ(stored.AttachmentCount(), 1);
    const kw::inet::TMimePart &part = stored.MessageParts[stored.AttachmentIndex(0)];
    EXPECT_EQ(part.FileName, QStringLiteral("price.txt"));
    EXPECT_EQ(part.Data, QByteArray("price data"));
}

// Members the tables give as read-only refuse a script's write; ids are numbers a
// script may write as floating-point values.
TEST_F(MailScriptsTest, ReadOnlyMembersAndIdsAsDoubles)
{
    for (const char *member : {"MessageID", "MessageSize", "IsTolmarMessage", "MessageType"}) {
        SCOPED_TRACE(member);
        const QStringList out = run(QStringLiteral(R"(
var M: TTolmarMailMessage;
begin
  M := TTolmarMailMessage.Create;
  M.%1 := M.%1;
  ShowMessage('written');
end.)").arg(QLatin1String(member)));
        ASSERT_EQ(out.size(), 1);
        EXPECT_TRUE(out[0].startsWith(QStringLiteral("ERROR: "))) << out[0].toStdString();
    }
    {
        const QStringList out = run(QStringLiteral(R"(
var B: TTolmarMail;
begin
  B := TTolmarMail.Create;
  B.Dataset := nil;
  ShowMessage('written');
end.)"));
        ASSERT_EQ(out.size(), 1);
        EXPECT_TRUE(out[0].startsWith(QStringLiteral("ERROR: "))) << out[0].toStdString();
    }
    const QStringList out = run(QStringLiteral(R"(
var M: TTolmarMailMessage; D: Double;
begin
  M := TTolmarMailMessage.Create;
  D := 1002;
  M.RecipientID := D;
  M.SenderID := 1001.0;
  ShowMessage(FloatToStr(M.RecipientID) + ' ' + M.RecipientName + ' ' + M.SenderAddress);
  M.RecipientUser := 'x';
  ShowMessage(M.RecipientAddress);
  M.Free;
end.)"));
    ASSERT_EQ(out.size(), 2);
    EXPECT_EQ(out[0], QStringLiteral("1002 Аптека №5 whs@example.ru"));
    // A script's write of the recipient's user part changes the first recipient.
    EXPECT_EQ(out[1], QStringLiteral("x@example.ru"));
}

// SendMail(True) hands the outbox to the mail thread manager and returns once the
// message has gone to the server.
TEST_F(MailScriptsTest, MailboxSendsTheOutboxThroughTheManager)
{
    kw::test::Pop3Server pop3;
    kw::test::SmtpServer smtp{pop3};
    pop3.addUser(QStringLiteral("apteka5"));
    ASSERT_TRUE(pop3.start()) << pop3.errorString().toStdString();
    ASSERT_TRUE(smtp.start()) << smtp.errorString().toStdString();
    setNetwork(true);
    AppIniFile()->SetAutoGenerateUpdates(false);
    TCustomIniFile *ini = dm->IniFile();
    const QString s = QStringLiteral("TolmarMail");
    ini->WriteString(s, QStringLiteral("SMTPServer"), QStringLiteral("127.0.0.1"));
    ini->WriteInteger(s, QStringLiteral("SMTPPort"), smtp.port());
    ini->WriteString(s, QStringLiteral("SMTPUserName"), QStringLiteral("whs"));
    ini->WriteString(s, QStringLiteral("SMTPPassword1"), EncryptString(QStringLiteral("secret"), MailPasswordKey()));
    ini->WriteInteger(s, QStringLiteral("timeout"), 30000);
    AppIniFile()->WriteString(QStringLiteral("security"), QStringLiteral("MailCAFile"), pop3.caFile());
    const kw::test::TestDatabase *db = base.get();
    GetMailThreadManager()->ConfigureDatabase = [db](kw::fb::Database &d) { db->configure(d); };

    TTolmarMailMessage m;
    m.SetID(0);
    m.SetRecipientID(1002);
    m.SetSubject(QStringLiteral("Письмо из сценария"));
    m.SetBody(QStringLiteral("Текст"));
    m.Save();
    const qint64 id = m.ID();
    ASSERT_EQ(folderOf(id), 3);

    const QStringList out = run(QStringLiteral(R"(
var B: TTolmarMail;
begin
  B := TTolmarMail.Create;
  B.SendMail(True);
  B.FolderID := 3;
  B.Active := True;
  ShowMessage(IntToStr(B.Dataset.RecordCount));
  B.Free;
end.)"));
    ASSERT_EQ(out, QStringList{QStringLiteral("0")});
    EXPECT_EQ(folderOf(id), 4);
    const QList<QByteArray> arrived = pop3.messages(QStringLiteral("apteka5"));
    ASSERT_EQ(arrived.size(), 1);
    EXPECT_EQ(kw::test::readMailWithPython(arrived.first()).value(QStringLiteral("subject")).toString(),
              QStringLiteral("Письмо из сценария"));
}

// A mailbox call whose work failed fails: a package build that could not make a
// package (with the build's errors), a send or a fetch waited for that could not
// reach its server, and the exchange that builds the packages first (after its other
// steps). A script catches the error; uncaught, it ends the script with it.
TEST_F(MailScriptsTest, AFailedMailboxCallFailsTheScript)
{
    exec(*other, QStringLiteral("insert into mail_package_sqls (id_mail_package_types, table_name, sql_text) "
                                "select id, 'PRICES', 'select * from prices where nonsense' from mail_message_types "
                                "where char_code = 'WR'"));
    // Servers that cannot be reached, and a message waiting in the outbox.
    const quint16 nobody = kw::test::freeLoopbackPort();
    setNetwork(true);
    AppIniFile()->SetAutoGenerateUpdates(true);
    AppIniFile()->SetFullIntegrationCheckMailBefore(false);
    TCustomIniFile *ini = dm->IniFile();
    const QString section = QStringLiteral("TolmarMail");
    for (const char *server : {"SMTP", "POP3"}) {
        const QString prefix = QString::fromLatin1(server);
        ini->WriteString(section, prefix + QStringLiteral("Server"), QStringLiteral("127.0.0.1"));
        ini->WriteInteger(section, prefix + QStringLiteral("Port"), nobody);
        ini->WriteString(section, prefix + QStringLiteral("UserName"), QStringLiteral("whs"));
        ini->WriteString(section, prefix + QStringLiteral("Password1"),
                         EncryptString(QStringLiteral("secret"), MailPasswordKey()));
    }
    ini->WriteInteger(section, QStringLiteral("timeout"), 30000);
    const kw::test::TestDatabase *db = base.get();
    GetMailThreadManager()->ConfigureDatabase = [db](kw::fb::Database &d) { db->configure(d); };
    TTolmarMailMessage m;
    m.SetID(0);
    m.SetRecipientID(1002);
    m.SetSubject(QStringLiteral("Ждёт отправки"));
    m.SetBody(QStringLiteral("Текст"));
    m.Save();

    const QString failed = QStringLiteral("Работа с почтой завершилась с ошибками: ");
    const QString built = QStringLiteral("Ошибки при генерации пакетов с данными: Операция по Аптека №5 не удалась.");
    struct Case {
        const char *call;
        QString starts;
    };
    const Case cases[] = {
        {"B.GenerateDataToAll(False)", built},
        {"B.SendMail(True)", failed},
        {"B.ReceiveMail(True)", failed},
        {"B.DispatchMail(True)", failed + built},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.call);
        const QStringList out = run(QStringLiteral(R"(
var B: TTolmarMail;
begin
  B := TTolmarMail.Create;
  try
    %1;
    ShowMessage('no error');
  except
    ShowMessage('caught: ' + ExceptionMessage);
  end;
  %1;
  ShowMessage('went on');
end.)")
                                        .arg(QString::fromLatin1(c.call)));
        ASSERT_EQ(out.size(), 2) << out.join(u'\n').toStdString();
        EXPECT_TRUE(out[0].startsWith(QStringLiteral("caught: ") + c.starts)) << out[0].toStdString();
        EXPECT_TRUE(out[1].startsWith(QStringLiteral("ERROR: ") + c.starts)) << out[1].toStdString();
    }
    EXPECT_EQ(folderOf(m.ID()), 3);
}

// The mailbox saves the current row's attachments inside the folder whatever names
// the sender gave them; an empty folder name does nothing.
TEST_F(MailScriptsTest, SaveAttachmentsKeepsHostileNamesInsideTheFolder)
{
    TTolmarMessage incoming;
    incoming.From = {TkwMailAddress{QString(), QStringLiteral("apteka5@example.ru"), QStringLiteral("apteka5"),
                                    QStringLiteral("example.ru")}};
    incoming.Recipients = {TkwMailAddress{QString(), QStringLiteral("whs@example.ru"), QStringLiteral("whs"),
                                          QStringLiteral("example.ru")}};
    incoming.Subject = QStringLiteral("Вложения");
    incoming.Body = QStringList{QStringLiteral("См. вложение")};
    incoming.MessageParts << kw::inet::TMimePart::Attachment(QStringLiteral("../x"), "escaped?")
                          << kw::inet::TMimePart::Attachment(QStringLiteral("/etc/y.txt"), "absolute?");
    const QByteArray raw = incoming.SaveToBytes();
    TTolmarMessage received;
    received.NoDecode = true;
    received.NoEncode = true;
    received.LoadFromBytes(raw);
    received.RecievedTime = TDateTime::now();
    ASSERT_GT(store->PutMailToDB(received), 0);

    const QString root = tmp.file(QStringLiteral("out"));
    const QString dir = root + QStringLiteral("/in");
    TTolmarMail box;
    // Closed: nothing to save.
    box.SaveAttachments(dir);
    EXPECT_FALSE(QFileInfo::exists(dir));
    box.SetActive(true);
    ASSERT_EQ(box.Dataset()->RecordCount(), 1);
    box.SaveAttachments(QString());
    EXPECT_FALSE(QFileInfo::exists(dir));
    box.SaveAttachments(dir);
    EXPECT_EQ(readFile(dir + QStringLiteral("/x")), QByteArray("escaped?"));
    EXPECT_EQ(readFile(dir + QStringLiteral("/y.txt")), QByteArray("absolute?"));
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("in")});
    EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 2);
}

} // namespace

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

// Connected := True dials the remembered entry only when the program settings ask for
// dial-up; AutoConnect mirrors that setting and changes nothing.
TEST_F(MailScriptsTest, ConnectedDialsOnlyWhenTheSettingsAskForIt)
{
    for (const bool ras : {false, true}) {
        SCOPED_TRACE(ras ? "dial-up" : "local network");
        Modem modem;
        kw::os::SetDialUpBackEnd(std::make_unique<ModemBackEnd>(modem));
        AppIniFile()->SetSMTPConnectRAS(ras);
        AppIniFile()->SetSMTPConnectName(QStringLiteral("Провайдер"));
        TTolmarMail box;
        EXPECT_EQ(box.AutoConnect, ras);
        EXPECT_FALSE(box.Connected());
        box.SetConnected(true);
        EXPECT_EQ(modem.dialled, ras ? QStringList{QStringLiteral("Провайдер")} : QStringList());
        EXPECT_EQ(box.Connected(), ras);
        box.SetConnected(false);
        EXPECT_EQ(modem.hangUps, ras ? 1 : 0);
        EXPECT_FALSE(box.Connected());
        kw::os::SetDialUpBackEnd(nullptr);
    }
}

} // namespace
