// The mail objects of the automation server as the trade program's night script
// drives them over the test bus: a message composed and sent to a real SMTP
// server, mail fetched from a real POP3 server and listed by folder, attachments
// saved under hostile names, single messages loaded, marked and deleted.

#include "AutomationFixture.h"

#include "automation/AutomationServerUnit.h"
#include "automation/TMEMailImplUnit.h"
#include "core/kwCryptUnit.h"
#include "mail/MailMessageUnit.h"
#include "mail/MailThreadManagerUnit.h"
#include "mail/ThreadSafeLoggerUnit.h"
#include "mail/TolmarMailDatamoduleUnit.h"
#include "mail/TolmarMessage.h"
#include "platform/os/NetworkState.h"
#include "support/Pop3Server.h"
#include "support/SmtpServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTimer>

using namespace automationtest;
using kw::Variant;

namespace {

QJsonObject step(std::initializer_list<std::pair<QString, QJsonValue>> items)
{
    QJsonObject o;
    for (const auto &i : items)
        o.insert(i.first, i.second);
    return o;
}

// A typed call on an object of the client.
QJsonObject call(const char *object, const char *iface, const char *member, const QJsonArray &args = {})
{
    return step({{QStringLiteral("call"), QString::fromLatin1(object)},
                 {QStringLiteral("iface"), QString::fromLatin1(iface)},
                 {QStringLiteral("member"), QString::fromUtf8(member)},
                 {QStringLiteral("args"), args}});
}

QJsonObject create(const char *object, const char *coClass)
{
    return step({{QStringLiteral("new"), QString::fromLatin1(object)},
                 {QStringLiteral("progid"), QString(QStringLiteral("RovozA.") + QString::fromLatin1(coClass))}});
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
}

// A message from the pharmacy with two attachments, one named to climb out of
// the folder it is saved into.
QByteArray pharmacyMessage(const QString &subject, bool attachments)
{
    TTolmarMessage m;
    m.MessageType = QStringLiteral("U");
    m.From = {TkwMailAddress{QString(), QStringLiteral("apteka5@example.ru"), QStringLiteral("apteka5"),
                             QStringLiteral("example.ru")}};
    m.Recipients = {
        TkwMailAddress{QString(), QStringLiteral("whs@example.ru"), QStringLiteral("whs"), QStringLiteral("example.ru")}};
    m.Subject = subject;
    m.Body = QStringList{QStringLiteral("См. вложение")};
    if (attachments)
        m.MessageParts << kw::inet::TMimePart::Attachment(QStringLiteral("../x"), "escaped?")
                       << kw::inet::TMimePart::Attachment(QStringLiteral("отчёт.txt"), "report");
    return m.SaveToBytes();
}

class MailObjectsTest : public AutomationTest
{
protected:
    void SetUp() override
    {
        AutomationTest::SetUp();
        if (HasFatalFailure())
            return;
        RegisterAutomationFactories();
        execSql(*db, QStringLiteral("update db_vars set my_id = 1001, main_address = 'server@kavit.example'"));
        const QString insert =
            QStringLiteral("insert into subscriber (id, name, tolmar_mail, subscriber_type) values (?, ?, ?, ?)");
        execSql(*db, insert, {1001, QStringLiteral("Склад Южный"), QStringLiteral("whs@example.ru"), 2});
        execSql(*db, insert, {1002, QStringLiteral("Аптека №5"), QStringLiteral("apteka5@example.ru"), 1});
        ASSERT_TRUE(EnsureSrv()->ConnectWP(userName, password));
        SetMailJournalFileName(tmp.file(QStringLiteral("Mail/account_whs.log")));
        store = EnsureTolmarMail();
        ASSERT_NE(store, nullptr);
        kw::os::SetNetworkInterfaceSource([] {
            kw::os::TNetInterfaceInfo eth;
            eth.Name = QStringLiteral("eth0");
            eth.Up = true;
            eth.Addresses = {QStringLiteral("192.168.10.7")};
            return QList<kw::os::TNetInterfaceInfo>{eth};
        });
        AppIniFile()->SetAutoGenerateUpdates(false);
        const kw::test::TestDatabase *data = base.get();
        GetMailThreadManager()->ConfigureDatabase = [data](kw::fb::Database &d) { data->configure(d); };
    }
    void TearDown() override
    {
        EXPECT_TRUE(FreeMailThreadManager(60000));
        kw::os::SetNetworkInterfaceSource({});
        MailThreadSafeLogger()->CloseLog();
        SetMailJournalFileName(QString());
        AutomationTest::TearDown();
    }

    // Both servers and the mailbox settings the workstation keeps in its database.
    bool startServers()
    {
        pop3.addUser(QStringLiteral("whs"));
        pop3.addUser(QStringLiteral("apteka5"));
        if (!pop3.start() || !smtp.start()) {
            ADD_FAILURE() << pop3.errorString().toStdString() << smtp.errorString().toStdString();
            return false;
        }
        TCustomIniFile *ini = DM->IniFile();
        const QString s = QStringLiteral("TolmarMail");
        const QString secret = EncryptString(QStringLiteral("secret"), MailPasswordKey());
        ini->WriteString(s, QStringLiteral("POP3Server"), QStringLiteral("127.0.0.1"));
        ini->WriteInteger(s, QStringLiteral("POP3Port"), pop3.port());
        ini->WriteString(s, QStringLiteral("POP3UserName"), QStringLiteral("whs"));
        ini->WriteString(s, QStringLiteral("POP3Password1"), secret);
        ini->WriteString(s, QStringLiteral("SMTPServer"), QStringLiteral("127.0.0.1"));
        ini->WriteInteger(s, QStringLiteral("SMTPPort"), smtp.port());
        ini->WriteString(s, QStringLiteral("SMTPUserName"), QStringLiteral("whs"));
        ini->WriteString(s, QStringLiteral("SMTPPassword1"), secret);
        ini->WriteInteger(s, QStringLiteral("timeout"), 30000);
        AppIniFile()->WriteString(QStringLiteral("security"), QStringLiteral("MailCAFile"), pop3.caFile());
        return true;
    }

    int folderOf(qint64 id)
    {
        return sqlValue(*db, QStringLiteral("select folder_type from mail_messages where id = ?"), {Variant(id)}).toInt();
    }

    // A received message in the inbox under a chosen id.
    qint64 received(qint64 id, const QString &subject, bool attachments = false)
    {
        TTolmarMessage m;
        m.NoDecode = true;
        m.NoEncode = true;
        m.LoadFromBytes(pharmacyMessage(subject, attachments));
        m.RecievedTime = TDateTime::now();
        const qint64 stored = store->PutMailToDB(m);
        EXPECT_GT(stored, 0);
        execSql(*db, QStringLiteral("update mail_messages set id = ? where id = ?"), {Variant(id), Variant(stored)});
        return id;
    }

    static QJsonValue ok(const QJsonObject &result) { return result.value(QStringLiteral("ok")); }
    static QString error(const QJsonObject &result) { return result.value(QStringLiteral("message")).toString(); }

    TdmTolmarMail *store = nullptr;
    kw::test::Pop3Server pop3;
    kw::test::SmtpServer smtp{pop3};
};

}  // namespace

// A message composed by the client goes to the outbox and SendMail(True) returns
// once the SMTP server has it; while the send waits on the server, another
// client's call is answered.
TEST_F(MailObjectsTest, AComposedMessageIsSentAndOtherClientsAreServedMeanwhile)
{
    ASSERT_TRUE(startServers());
    const QString attachment = tmp.file(QStringLiteral("прайс.txt"));
    {
        QFile f(attachment);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("price rows");
    }
    const QString missing = tmp.file(QStringLiteral("нет.txt"));
    const auto r = runSteps({
        create("m", "TMEMailMessage"),
        call("m", "ITMEMailMessage", "put_ID", {0.0}),
        call("m", "ITMEMailMessage", "put_Recipient", {QStringLiteral("a@b;c")}),
        call("m", "ITMEMailMessage", "get_Recipient"),
        call("m", "ITMEMailMessage", "put_RecipientID", {1002.0}),
        call("m", "ITMEMailMessage", "get_RecipientAddress"),
        call("m", "ITMEMailMessage", "put_Subject", {QStringLiteral("Прайс-лист")}),
        call("m", "ITMEMailMessage", "put_Body", {QStringLiteral("Во вложении прайс")}),
        call("m", "ITMEMailMessage", "AddAttachment", {attachment}),
        call("m", "ITMEMailMessage", "AddAttachment", {missing}),
        call("m", "ITMEMailMessage", "AttachmentNames"),
        call("m", "ITMEMailMessage", "Save"),
        call("m", "ITMEMailMessage", "get_ID"),
    });
    EXPECT_EQ(ok(r[3]).toString(), QStringLiteral("a@b c"));
    EXPECT_EQ(ok(r[5]).toString(), QStringLiteral("apteka5@example.ru"));
    EXPECT_EQ(error(r[9]), QStringLiteral("Файл ") + missing + QStringLiteral(" не найден"));
    EXPECT_EQ(ok(r[10]).toString(), QStringLiteral("прайс.txt"));
    const qint64 id = qint64(ok(r[12]).toDouble());
    ASSERT_GT(id, 0) << QJsonDocument(r.last()).toJson().toStdString();
    EXPECT_EQ(folderOf(id), 3);

    // The first client's send waits on the held message; the server's main thread
    // waits inside that call, so the second client is run from a timer there.
    smtp.script(1, QStringLiteral("hold"));
    QList<QJsonObject> other;
    int folderWhileHeld = 0;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!smtp.holding())
            return;
        poll.stop();
        other = runSteps({create("e", "TMEMail"), call("e", "ITMEMail", "get_Connected")});
        folderWhileHeld = folderOf(id);
        smtp.release();
    });
    poll.start();
    auto sender = bus.startClient(kw::test::DBusSession::python(), {clientScript(QStringLiteral("rovoza_calls.py"))});
    ASSERT_TRUE(sender->waitForStarted(10000));
    sender->write(QJsonDocument(QJsonArray{create("e", "TMEMail"), call("e", "ITMEMail", "SendMail", {true}),
                                           call("e", "ITMTable", "get_Active")})
                      .toJson());
    sender->closeWriteChannel();
    ASSERT_TRUE(kw::test::waitForProcessServing(*sender, 120000));
    const QByteArray out = sender->readAllStandardOutput();
    EXPECT_FALSE(out.contains("error")) << out.toStdString() << sender->readAllStandardError().toStdString();
    ASSERT_EQ(other.size(), 2);
    // Answered while the send still waited (the network is up: a connection exists).
    EXPECT_EQ(ok(other[1]), QJsonValue(true)) << QJsonDocument(other[1]).toJson().toStdString();
    EXPECT_EQ(folderWhileHeld, 3);

    // Sent, and the row moved out of the outbox when the call returned.
    EXPECT_EQ(folderOf(id), 4);
    const QList<QByteArray> arrived = pop3.messages(QStringLiteral("apteka5"));
    ASSERT_EQ(arrived.size(), 1);
    EXPECT_TRUE(arrived.first().contains("\nX-Tolmar: MsgType=")) << arrived.first().left(2000).toStdString();
    TTolmarMessage parsed;
    parsed.LoadFromBytes(arrived.first());
    EXPECT_EQ(parsed.Subject, QStringLiteral("Прайс-лист"));
    ASSERT_EQ(parsed.AttachmentCount(), 1);
    EXPECT_EQ(parsed.MessageParts[parsed.AttachmentIndex(0)].Data, QByteArray("price rows"));
}

// ReceiveMail(True) returns with the message stored; the folder's list shows it
// and its attachments are saved inside the folder, which is made only when there
// is something to save.
TEST_F(MailObjectsTest, ReceivedMailIsListedAndItsAttachmentsSavedInsideTheFolder)
{
    ASSERT_TRUE(startServers());
    pop3.deliver(QStringLiteral("whs"), pharmacyMessage(QStringLiteral("Заявка с вложением"), true));
    const QString root = tmp.file(QStringLiteral("out"));
    const QString nested = root + QStringLiteral("/a/b");
    const auto r = runSteps({
        create("e", "TMEMail"),
        call("e", "ITMEMail", "SaveAttachments", {nested}),  // a closed list
        call("e", "ITMEMail", "ReceiveMail", {true}),
        call("e", "ITMEMail", "get_FolderID"),
        call("e", "ITMTable", "put_Active", {true}),
        call("e", "ITMTable", "RecordCount"),
        call("e", "ITMTable", "put_FieldName", {QStringLiteral("SUBJECT")}),
        call("e", "ITMTable", "get_AsString"),
        call("e", "ITMEMail", "SaveAttachments", {nested}),
        call("e", "ITMTable", "Edit"),
        call("e", "ITMEMail", "put_FolderID", {3}),
        call("e", "ITMTable", "RecordCount"),
        call("e", "ITMEMail", "put_FolderID", {77}),
        call("e", "ITMTable", "RecordCount"),
    });
    EXPECT_FALSE(r[1].contains(QStringLiteral("error")));
    EXPECT_FALSE(r[2].contains(QStringLiteral("error"))) << error(r[2]).toStdString();
    EXPECT_EQ(ok(r[3]).toInt(), 1);
    EXPECT_EQ(ok(r[5]).toInt(), 1);
    EXPECT_EQ(ok(r[7]).toString(), QStringLiteral("Заявка с вложением"));
    EXPECT_EQ(error(r[9]), kReadOnly);
    EXPECT_EQ(ok(r[11]).toInt(), 0);  // the outbox is empty
    EXPECT_EQ(ok(r[13]).toInt(), 0);  // an unknown folder lists nothing
    EXPECT_TRUE(pop3.messages(QStringLiteral("whs")).isEmpty());

    EXPECT_EQ(entries(root), QStringList{QStringLiteral("a")});
    EXPECT_EQ(entries(nested), (QStringList{QStringLiteral("x"), QStringLiteral("отчёт.txt")}));
    EXPECT_EQ(readFile(nested + QStringLiteral("/x")), QByteArray("escaped?"));
    EXPECT_EQ(readFile(nested + QStringLiteral("/отчёт.txt")), QByteArray("report"));
}

TEST_F(MailObjectsTest, NothingIsSavedWithoutARowOrWithoutAttachments)
{
    received(41, QStringLiteral("Без вложений"));
    auto e = kw::TAutoObject::create<TTMEMail>();
    const QString dir = tmp.file(QStringLiteral("none"));
    e->call(QStringLiteral("SaveAttachments"), {Variant(dir)});  // closed
    e->put(QStringLiteral("Active"), Variant(true));
    ASSERT_EQ(e->call(QStringLiteral("RecordCount")).toInt(), 1);
    e->call(QStringLiteral("SaveAttachments"), {Variant(dir)});  // no attachments
    e->call(QStringLiteral("SaveAttachments"), {Variant(QString())});
    e->call(QStringLiteral("Next"));  // past the last row
    e->call(QStringLiteral("SaveAttachments"), {Variant(dir)});
    EXPECT_FALSE(QFileInfo::exists(dir));
}

// The folder number: stored on a closed list, re-opening an open one only when it
// changes.
TEST_F(MailObjectsTest, TheFolderNumberReopensAnOpenListOnlyWhenItChanges)
{
    received(41, QStringLiteral("Первое"));
    auto e = kw::TAutoObject::create<TTMEMail>();
    EXPECT_EQ(e->DS().SQLText(), QStringLiteral("select * from PRC_MAIL_SELECT(:FolderType)"));
    e->put(QStringLiteral("FolderID"), Variant(3));
    EXPECT_FALSE(e->DS().Active());
    e->put(QStringLiteral("Active"), Variant(true));
    EXPECT_EQ(e->call(QStringLiteral("RecordCount")).toInt(), 0);
    e->put(QStringLiteral("FolderID"), Variant(1));
    EXPECT_EQ(e->call(QStringLiteral("RecordCount")).toInt(), 1);
    // The same number keeps the rows read: one stored meanwhile is not seen.
    received(42, QStringLiteral("Второе"));
    e->put(QStringLiteral("FolderID"), Variant(1));
    EXPECT_EQ(e->call(QStringLiteral("RecordCount")).toInt(), 1);
    e->put(QStringLiteral("Active"), Variant(true));
    EXPECT_EQ(e->call(QStringLiteral("RecordCount")).toInt(), 2);
}

// A fetch already running refuses the second one with the manager's text; the
// dial-up flag is only kept, and hanging up or dialling without the setting does
// nothing.
TEST_F(MailObjectsTest, ASecondFetchIsRefusedAndDialUpFollowsTheSettings)
{
    ASSERT_TRUE(startServers());
    AppIniFile()->SetSMTPConnectRAS(false);
    auto e = kw::TAutoObject::create<TTMEMail>();
    EXPECT_FALSE(e->get(QStringLiteral("AutoConnect")).toBool());
    e->put(QStringLiteral("AutoConnect"), Variant(true));
    EXPECT_TRUE(e->get(QStringLiteral("AutoConnect")).toBool());
    // Without a dial-up entry to use, the network's own connection counts; neither
    // write dials or hangs it up.
    EXPECT_TRUE(e->get(QStringLiteral("Connected")).toBool());
    e->put(QStringLiteral("Connected"), Variant(true));
    e->put(QStringLiteral("Connected"), Variant(false));
    EXPECT_TRUE(e->get(QStringLiteral("Connected")).toBool());

    e->call(QStringLiteral("ReceiveMail"), {Variant(false)});
    EXPECT_EQ(messageOf([&] { e->call(QStringLiteral("ReceiveMail"), {Variant(false)}); }),
              QStringLiteral("Получение почты уже идет!"));
    ASSERT_TRUE(waitUntil([] { return GetMailThreadManager()->Checker() == nullptr; }, 60000));
    // The lock went with the thread: a new fetch starts.
    e->call(QStringLiteral("ReceiveMail"), {Variant(true)});
}

// --- single messages ---------------------------------------------------------------------

TEST_F(MailObjectsTest, MessagesAreLoadedByRoundedIdsMarkedAndDeleted)
{
    received(12, QStringLiteral("Двенадцать"));
    received(13, QStringLiteral("Тринадцать"));
    received(14, QStringLiteral("Четырнадцать"));
    const auto r = runSteps({
        create("m", "TMEMailMessage"),
        call("m", "ITMEMailMessage", "get_ID"),
        call("m", "ITMEMailMessage", "AttachmentCount"),
        call("m", "ITMEMailMessage", "put_ID", {12.5}),
        call("m", "ITMEMailMessage", "get_Subject"),
        call("m", "ITMEMailMessage", "put_ID", {13.5}),
        call("m", "ITMEMailMessage", "get_Subject"),
        call("m", "ITMEMailMessage", "get_SenderID"),
        call("m", "ITMEMailMessage", "get_IsReaded"),
        call("m", "ITMEMailMessage", "put_IsReaded", {true}),
        call("m", "ITMEMailMessage", "get_IsReaded"),
        call("m", "ITMEMailMessage", "put_FolderID", {5}),
        call("m", "ITMEMailMessage", "get_FolderID"),
        call("m", "ITMEMailMessage", "put_RecipientUser", {QStringLiteral("x")}),
        call("m", "ITMEMailMessage", "get_RecipientAddress"),
        call("m", "ITMEMailMessage", "Delete"),
        call("m", "ITMEMailMessage", "get_ID"),
        call("m", "ITMEMailMessage", "get_SenderAddress"),
        call("m", "ITMEMailMessage", "put_ID", {999.0}),
        call("m", "ITMEMailMessage", "get_Subject"),
        call("m", "ITMEMailMessage", "get_Srv"),
    });
    EXPECT_EQ(ok(r[1]).toDouble(), 0.0);
    EXPECT_EQ(ok(r[2]).toInt(), 0);
    EXPECT_EQ(ok(r[4]).toString(), QStringLiteral("Двенадцать"));
    EXPECT_EQ(ok(r[6]).toString(), QStringLiteral("Четырнадцать"));
    EXPECT_EQ(ok(r[7]).toDouble(), 1002.0);
    EXPECT_EQ(ok(r[8]), QJsonValue(false));
    EXPECT_EQ(ok(r[10]), QJsonValue(true));
    EXPECT_EQ(sqlValue(*db, QStringLiteral("select readed from mail_messages where id = 14")).toInt(), 1);
    EXPECT_EQ(sqlValue(*db, QStringLiteral("select readed from mail_messages where id = 13")).toInt(), 0);
    EXPECT_EQ(ok(r[12]).toInt(), 0);
    EXPECT_EQ(ok(r[14]).toString(), QStringLiteral("x@example.ru"));
    EXPECT_FALSE(r[15].contains(QStringLiteral("error"))) << error(r[15]).toStdString();
    EXPECT_NE(folderOf(14), 1);  // out of the inbox
    EXPECT_EQ(ok(r[16]).toDouble(), 0.0);
    EXPECT_EQ(ok(r[17]).toString(), QStringLiteral("whs@example.ru"));
    // A missing message leaves the object empty, without an error.
    EXPECT_FALSE(r[18].contains(QStringLiteral("error")));
    EXPECT_EQ(ok(r[19]).toString(), QString());
    EXPECT_TRUE(ok(r[20]).toObject().contains(QStringLiteral("path")));
}

// The packages for all partners are built without any window, also when there is
// nothing to build.
TEST_F(MailObjectsTest, PackagesForAllAreBuiltWithoutAWindow)
{
    failOnAnyWindow();
    const auto r = runSteps({create("e", "TMEMail"), call("e", "ITMEMail", "GenerateDataToAll")});
    EXPECT_FALSE(r[1].contains(QStringLiteral("error"))) << error(r[1]).toStdString();
    EXPECT_TRUE(visibleDialogs().isEmpty()) << visibleDialogs().join('|').toStdString();
}
