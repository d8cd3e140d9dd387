// The mail message object over a private copy of the schema database: the flat
// properties, loading by id with the subscriber look-ups, the read and processed
// marks, storing and deleting, the body of multipart mail, attachments saved into a
// folder under hostile names, and the frame's outgoing-message hook.

#include "app/DMTestSupport.h"
#include "support/QStringPrint.h"

#include "app/tmDBTimersUnit.h"
#include "core/ActiveProcessUnit.h"
#include "core/kwShowHintUnit.h"
#include "core/kwZIPUnit.h"
#include "platform/os/FolderWatcher.h"
#include "mail/MailMessageUnit.h"
#include "mail/MailSenderThreadUnit.h"
#include "mail/ThreadSafeLoggerUnit.h"
#include "mail/TolmarMailDatamoduleUnit.h"
#include "mail/TolmarMessage.h"
#include "platform/rtl/CodePages.h"
#include "support/Pop3Server.h"
#include "support/PythonMailReader.h"
#include "support/SmtpServer.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <functional>

using apptest::exec;
using kw::Variant;

namespace {

// Runs f and gives back the text of the kw::Exception it throws, or a null string when nothing is
// thrown. An exception with an empty message would look the same as success, and exceptions of
// other types pass through to the test.
QString raised(const std::function<void()> &f)
{
    try {
        f();
    } catch (const kw::Exception &e) {
        return e.message();
    }
    return QString();
}

// A file that cannot be opened gives a marker text instead of empty bytes, so a missing file is
// not taken for an empty one in a comparison.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// ASSERT_TRUE needs a function returning void, and it leaves just this helper: after a failed open
// the test is marked as failed, but its next lines still run.
void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(data);
}

// Hidden and system entries are listed too, so a leftover temporary file or a dangling link shows
// up in the comparison. Sorting by name lets callers compare with a fixed list.
QStringList entriesOf(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Sets up a database with an own subscriber, a partner and the server address, then opens the mail
// store on it. Tests act through TTolmarMailMessage and check the rows through the connection in
// other, so a value that was changed in the object but not stored is noticed.
class MailMessageObjectTest : public apptest::DMTest
{
protected:
    void SetUp() override
    {
        DMTest::SetUp();
        exec(*other, QStringLiteral("update db_vars set my_id = 1001, main_address = 'server@kavit.example'"));
        const QString insert =
            QStringLiteral("insert into subscriber (id, name, tolmar_mail, subscriber_type) values (?, ?, ?, ?)");
        exec(*other, insert, {1001, QStringLiteral("Склад Южный"), QStringLiteral("whs@example.ru"), 2});
        exec(*other, insert, {1002, QStringLiteral("Аптека №5"), QStringLiteral("apteka5@example.ru"), 1});
        // The rows above are written first, through the separate connection, so they are in place
        // when the data module connects.
        connectDM();
        store = EnsureTolmarMail();
        ASSERT_NE(store, nullptr);
    }
    void TearDown() override
    {
        // The hook is static and outlives the test that installed it. It is emptied before the
        // base class takes the data module down, so a later test cannot call into this one's
        // store.
        TDMHooks::SaveOutgoingMessage = {};
        DMTest::TearDown();
    }

    // A message as the mail checker stores it: the bytes exactly as they came.
    qint64 receiveRaw(const QByteArray &raw)
    {
        TTolmarMessage m;
        // Both flags are set before LoadFromBytes, ahead of the two steps that could recode the
        // text.
        m.NoDecode = true;
        m.NoEncode = true;
        m.LoadFromBytes(raw);
        m.RecievedTime = TDateTime::now();
        return store->PutMailToDB(m);
    }

    // Builds a one-part text message, stores it through receiveRaw and returns its id. The four
    // texts go in with a single arg call, so a percent sign followed by a digit inside one of them
    // is not taken for a place marker. They must be text that windows-1251 can carry.
    qint64 receive(const QString &from, const QString &to, const QString &subject, const QString &messageId)
    {
        const QString raw = QStringLiteral("From: %1\r\nTo: %2\r\nSubject: %3\r\nMessage-Id: %4\r\n"
                                              "Date: Mon, 07 Dec 2026 10:00:00 +0300\r\nMIME-Version: 1.0\r\n"
                                              "Content-Type: text/plain; charset=windows-1251\r\n"
                                              "Content-Transfer-Encoding: 8bit\r\n\r\n")
                                   .arg(from, to, subject, messageId)
                               + QStringLiteral("Заявка на завтра\r\n");
        // Raw 8-bit headers, as older mailers send them.
        return receiveRaw(kw::toWin1251(raw));
    }
    // A column name cannot be a bound parameter, so it is put into the SQL text and has to be a
    // fixed name from the test. The id is bound.
    Variant column(qint64 id, const QString &name)
    {
        return apptest::value(*other, QStringLiteral("select %1 from mail_messages where id = ?").arg(name), {id});
    }

    // Reads the body in a transaction of its own, begun by the query, so it sees what the mail
    // store has committed. A missing row and a NULL body both give empty bytes, so check the id
    // first where the difference matters. The query is closed before the commit ends its
    // transaction.
    QByteArray storedBody(qint64 id)
    {
        kw::fb::Transaction t(other.get(), apptest::writeWords());
        kw::fb::Query q(other.get(), &t);
        q.setStartTransaction(true);
        q.setSQL(QStringLiteral("select body from mail_messages where id = ?"));
        q.setParams({id});
        q.execQuery();
        const QByteArray b = q.eof() || q.isNull(0) ? QByteArray() : q.asBytes(0);
        q.close();
        t.commit();
        return b;
    }

    // Filled by SetUp once the data module is connected. The fixture does not delete it.
    TdmTolmarMail *store = nullptr;
};

} // namespace

TEST_F(MailMessageObjectTest, RecipientPartsOfAMessageWithoutRecipientsAreEmpty)
{
    // Built without SetID, so not even a sender is filled in; SetID(0) would put the own
    // subscriber there.
    TTolmarMailMessage m;
    const struct
    {
        const char *what;
        QString value;
    } reads[] = {
        {"Recipient", m.Recipient()},         {"RecipientAddress", m.RecipientAddress()},
        {"RecipientName", m.RecipientName()}, {"RecipientDomain", m.RecipientDomain()},
        {"RecipientUser", m.RecipientUser()}, {"Recipients", m.Recipients()},
        {"Sender", m.Sender()},               {"AttachmentNames", m.AttachmentNames()},
    };
    for (const auto &r : reads)
        EXPECT_EQ(r.value, QString()) << r.what;
    EXPECT_EQ(m.ID(), 0);
    // 0 is also the id of the server, so a RecipientID of 0 does not by itself tell an empty
    // recipient list from a message to the server.
    EXPECT_EQ(m.RecipientID(), 0);
    EXPECT_EQ(m.SenderID(), 0);
    EXPECT_EQ(m.FolderID(), 0);
    EXPECT_EQ(m.AttachmentCount(), 0);
    EXPECT_FALSE(m.IsProcessed());
    EXPECT_FALSE(m.IsReaded());
    // Reading adds nothing.
    EXPECT_TRUE(m.Message().Recipients.isEmpty());
}

TEST_F(MailMessageObjectTest, NamesAndHeaderTextsWrittenByScriptsNeverSplitIntoTwoAddresses)
{
    const struct
    {
        const char *what;
        // Each row carries its own setter call, so names and header texts for both sides go
        // through the same checks. The sender flag picks which side is read back.
        std::function<void(TTolmarMailMessage &)> write;
        // In "Аптека, №1; склад" the comma and the semicolon each become a blank beside the one
        // already there, which gives the double blanks. The header text with the same comma comes
        // out with one blank.
        QString name, address, user, domain;
        bool sender;
    } cases[] = {
        {"recipient name", [](TTolmarMailMessage &m) { m.SetRecipientName(QStringLiteral("Аптека, №1; склад")); },
         QStringLiteral("Аптека  №1  склад"), QString(), QString(), QString(), false},
        {"recipient header text",
         [](TTolmarMailMessage &m) { m.SetRecipient(QStringLiteral("Аптека, №1 <a1@pharm.example>")); },
         QStringLiteral("Аптека №1"), QStringLiteral("a1@pharm.example"), QStringLiteral("a1"),
         QStringLiteral("pharm.example"), false},
        {"sender name", [](TTolmarMailMessage &m) { m.SetSenderName(QStringLiteral("Склад; Север, 2")); },
         QStringLiteral("Склад  Север  2"), QString(), QString(), QString(), true},
        {"sender header text",
         [](TTolmarMailMessage &m) { m.SetSender(QStringLiteral("Иванов, Пётр <ivanov@north.example>")); },
         QStringLiteral("Иванов Пётр"), QStringLiteral("ivanov@north.example"), QStringLiteral("ivanov"),
         QStringLiteral("north.example"), true},
    };
    // A name keeps a blank for each separator; a header text is read as an address,
    // whose display name folds runs of blanks into one.
    for (const auto &c : cases) {
        TTolmarMailMessage m;
        c.write(m);
        if (c.sender) {
            EXPECT_EQ(m.SenderName(), c.name) << c.what;
            EXPECT_EQ(m.SenderAddress(), c.address) << c.what;
            EXPECT_EQ(m.SenderUser(), c.user) << c.what;
            EXPECT_EQ(m.SenderDomain(), c.domain) << c.what;
            // From follows the sender.
            ASSERT_EQ(m.Message().From.size(), 1) << c.what;
            EXPECT_EQ(m.Message().From.first().Name, c.name) << c.what;
            EXPECT_EQ(m.Message().From.first().Address, c.address) << c.what;
        } else {
            // The size is checked before the parts: a comma left in the name would show here as a
            // second recipient.
            ASSERT_EQ(m.Message().Recipients.size(), 1) << c.what;
            EXPECT_EQ(m.RecipientName(), c.name) << c.what;
            EXPECT_EQ(m.RecipientAddress(), c.address) << c.what;
            EXPECT_EQ(m.RecipientUser(), c.user) << c.what;
            EXPECT_EQ(m.RecipientDomain(), c.domain) << c.what;
        }
    }

    // Stored and loaded again, the name keeps its blanks and stays one address.
    TTolmarMailMessage m;
    // SetID(0) begins a new message from the own subscriber; the setters after it fill in the
    // rest.
    m.SetID(0);
    m.SetRecipientAddress(QStringLiteral("apteka5@example.ru"));
    // The name goes into the recipient that the address setter has just made, so the list still
    // has one entry.
    m.SetRecipientName(QStringLiteral("Аптека, №1; склад"));
    m.SetSubject(QStringLiteral("Проверка"));
    m.Save();
    // Save puts the new row's id into the object, and the second object loads by it.
    ASSERT_GT(m.ID(), 0);
    TTolmarMailMessage back;
    back.SetID(m.ID());
    ASSERT_EQ(back.Message().Recipients.size(), 1);
    EXPECT_EQ(back.RecipientName(), QStringLiteral("Аптека  №1  склад"));
    // The subscriber is found by address, since the name here is not the one in the subscriber
    // table. The recipient keeps its written name, while a known sender is rewritten from the
    // table when loaded.
    EXPECT_EQ(back.RecipientID(), 1002);
}

TEST_F(MailMessageObjectTest, AddressPartsChangeTheFirstRecipientAndTheSender)
{
    TTolmarMailMessage m;
    // The comma between the two addresses separates recipients. The quotes around the first name
    // are not part of it and do not come back in Recipient().
    m.SetRecipients(QStringLiteral("\"Аптека №5\" <apteka5@example.ru>, second@other.example"));
    ASSERT_EQ(m.Message().Recipients.size(), 2);
    EXPECT_EQ(m.Recipient(), QStringLiteral("Аптека №5 <apteka5@example.ru>"));

    m.SetRecipientDomain(QStringLiteral("pharm.example"));
    // Only the part after the @ changes, and only in the first entry.
    EXPECT_EQ(m.RecipientAddress(), QStringLiteral("apteka5@pharm.example"));
    EXPECT_EQ(m.RecipientName(), QStringLiteral("Аптека №5"));
    EXPECT_EQ(m.Message().Recipients[1].Address, QStringLiteral("second@other.example"));
    // The local part changes in the first recipient only.
    m.SetRecipientUser(QStringLiteral("other"));
    EXPECT_EQ(m.RecipientUser(), QStringLiteral("other"));
    EXPECT_EQ(m.Recipients(), QStringLiteral("Аптека №5 <other@pharm.example>, second@other.example"));

    m.SetSenderAddress(QStringLiteral("whs@example.ru"));
    m.SetSenderUser(QStringLiteral("sales"));
    m.SetSenderDomain(QStringLiteral("south.example"));
    EXPECT_EQ(m.SenderAddress(), QStringLiteral("sales@south.example"));
    ASSERT_EQ(m.Message().From.size(), 1);
    EXPECT_EQ(m.Message().From.first().Address, QStringLiteral("sales@south.example"));

    // A setter on an empty list adds the first recipient.
    TTolmarMailMessage empty;
    empty.SetRecipientDomain(QStringLiteral("example.ru"));
    ASSERT_EQ(empty.Message().Recipients.size(), 1);
    // With no user part given, the text still reads back as a domain, not as a user.
    EXPECT_EQ(empty.RecipientDomain(), QStringLiteral("example.ru"));
    // Separators in a bare address become blanks and the text is kept as written.
    TTolmarMailMessage bare;
    bare.SetRecipient(QStringLiteral("a@b;c"));
    EXPECT_EQ(bare.Recipient(), QStringLiteral("a@b c"));
    EXPECT_EQ(bare.RecipientUser(), QStringLiteral("a"));
    TTolmarMailMessage userOnly;
    userOnly.SetRecipientUser(QStringLiteral("x"));
    ASSERT_EQ(userOnly.Message().Recipients.size(), 1);
    // Without a domain the address is the bare user, with no @ added.
    EXPECT_EQ(userOnly.RecipientAddress(), QStringLiteral("x"));

    // A subscriber id replaces the whole list; the server is id 0.
    m.SetRecipientID(0);
    ASSERT_EQ(m.Message().Recipients.size(), 1);
    // The address comes from main_address in db_vars, as the server has no row among the
    // subscribers inserted here.
    EXPECT_EQ(m.RecipientAddress(), QStringLiteral("server@kavit.example"));
    EXPECT_EQ(m.RecipientID(), 0);
    m.SetSenderID(1002);
    EXPECT_EQ(m.Sender(), QStringLiteral("Аптека №5 <apteka5@example.ru>"));
    EXPECT_EQ(m.SenderID(), 1002);
}

TEST_F(MailMessageObjectTest, LoadingByIdLooksTheSubscribersUp)
{
    const qint64 known = receive(QStringLiteral("Someone <APTEKA5@example.ru>"), QStringLiteral("whs@example.ru"),
                                 QStringLiteral("Заявка"), QStringLiteral("<k1@example.ru>"));
    // The name arrives as an encoded word, so a separator inside it can come to light only after
    // decoding and must not split the address then.
    const qint64 stranger = receive(QStringLiteral("=?utf-8?B?0JjQstCw0L3QvtCyLCDQn9GR0YLRgA==?= <ivanov@north.example>"),
                                    QStringLiteral("whs@example.ru"), QStringLiteral("Вопрос"),
                                    QStringLiteral("<k2@example.ru>"));
    ASSERT_GT(known, 0);
    ASSERT_GT(stranger, 0);

    TTolmarMailMessage m;
    m.SetID(known);
    EXPECT_EQ(m.ID(), known);
    EXPECT_EQ(m.Subject(), QStringLiteral("Заявка"));
    EXPECT_EQ(m.Body(), QStringLiteral("Заявка на завтра\r\n"));
    EXPECT_EQ(m.MessageID(), QStringLiteral("<k1@example.ru>"));
    EXPECT_EQ(m.MessageType(), QStringLiteral("U"));
    EXPECT_FALSE(m.IsTolmarMessage());
    EXPECT_EQ(m.MessageSize(), column(known, QStringLiteral("msg_size")).toInt64());
    EXPECT_EQ(m.RecipientID(), 1001);
    EXPECT_EQ(m.SenderID(), 1002);
    // A known sender is written back as the subscriber list has it.
    EXPECT_EQ(m.Sender(), QStringLiteral("Аптека №5 <apteka5@example.ru>"));
    ASSERT_EQ(m.Message().From.size(), 1);
    EXPECT_EQ(m.Message().From.first().Name, QStringLiteral("Аптека №5"));

    // An unknown sender keeps its own text, separators blanked (one address, not two).
    m.SetID(stranger);
    // -1 marks a sender who is not among the subscribers; 0 would mean the server.
    EXPECT_EQ(m.SenderID(), -1);
    EXPECT_EQ(m.RecipientID(), 1001);
    EXPECT_EQ(m.SenderName(), QStringLiteral("Иванов Пётр"));
    ASSERT_EQ(m.Message().From.size(), 1);
    EXPECT_EQ(m.SenderAddress(), QStringLiteral("ivanov@north.example"));

    // An id that is not stored: an empty message.
    m.SetID(987654);
    // The object does not keep the id it was asked for, so a caller can tell from ID() that
    // nothing was loaded.
    EXPECT_EQ(m.ID(), 0);
    EXPECT_EQ(m.Subject(), QString());
    EXPECT_EQ(m.Recipient(), QString());
    EXPECT_EQ(m.RecipientID(), 0);

    // Id 0: an empty message from the own subscriber.
    m.SetID(known);
    // The object was filled from a stored message just before, so a subject, body or sender left
    // over from it would show in the checks.
    m.SetID(0);
    EXPECT_EQ(m.ID(), 0);
    EXPECT_EQ(m.Subject(), QString());
    EXPECT_EQ(m.Body(), QString());
    EXPECT_EQ(m.SenderID(), 1001);
    EXPECT_EQ(m.Sender(), QStringLiteral("Склад Южный <whs@example.ru>"));
    ASSERT_EQ(m.Message().From.size(), 1);
    EXPECT_EQ(m.Message().From.first().Address, QStringLiteral("whs@example.ru"));
}

TEST_F(MailMessageObjectTest, ReadAndProcessedMarksAreStoredAndLoadedBack)
{
    const qint64 id = receive(QStringLiteral("apteka5@example.ru"), QStringLiteral("whs@example.ru"),
                              QStringLiteral("Заявка"), QStringLiteral("<r1@example.ru>"));
    TTolmarMailMessage m;
    m.SetID(id);
    EXPECT_FALSE(m.IsReaded());
    EXPECT_FALSE(m.IsProcessed());

    // The setter writes to the row at once; no Save is needed.
    m.SetIsReaded(true);
    EXPECT_TRUE(m.IsReaded());
    EXPECT_EQ(column(id, QStringLiteral("readed")).toInt64(), 1);
    // Reading sets the folder type to 1 along with the readed column.
    EXPECT_EQ(column(id, QStringLiteral("folder_type")).toInt64(), 1);

    // Writing false only loads the message again.
    exec(*other, QStringLiteral("update mail_messages set subject = 'Изменено' where id = ?"), {id});
    m.SetIsProcessed(false);
    EXPECT_FALSE(m.IsProcessed());
    // Writing false takes no mark back: the folder type stays at the 1 that reading gave it.
    EXPECT_EQ(column(id, QStringLiteral("folder_type")).toInt64(), 1);

    m.SetIsProcessed(true);
    EXPECT_TRUE(m.IsProcessed());
    // Processing moves the same row from folder type 1 to 2. The object keeps its id and sender
    // through it.
    EXPECT_EQ(column(id, QStringLiteral("folder_type")).toInt64(), 2);
    EXPECT_EQ(m.ID(), id);
    EXPECT_EQ(m.SenderID(), 1002);

    // A message being written and not yet stored keeps what it holds.
    TTolmarMailMessage draft;
    draft.SetID(0);
    draft.SetSubject(QStringLiteral("Черновик"));
    // ID() is 0, so there is no row to mark. Loading again, as for a stored message, would go
    // through SetID(0) and wipe the subject just written.
    draft.SetIsReaded(true);
    draft.SetIsProcessed(true);
    EXPECT_EQ(draft.Subject(), QStringLiteral("Черновик"));
    EXPECT_FALSE(draft.IsReaded());
}

TEST_F(MailMessageObjectTest, SavedMessageTravelsWithItsAttachmentsAndDeleteMovesItToTheTrash)
{
    TTolmarMailMessage m;
    // This also fills in the own subscriber as sender, which the From address read from the stored
    // body relies on.
    m.SetID(0);
    m.SetRecipientID(1002);
    m.SetSubject(QStringLiteral("Прайс-лист"));
    m.SetBody(QStringLiteral("Добрый день.\r\nПрайс во вложении."));
    QBuffer stream;
    // The length is given because the data begins with a zero byte, where a QByteArray built
    // without a length would end. The same nine bytes are expected back after saving.
    stream.setData(QByteArray("skip-") + QByteArray("\x00\x01 прайс", 9));
    ASSERT_TRUE(stream.open(QIODevice::ReadOnly));
    // AddAttachmentFS reads from the current position of the stream and does not rewind it, so the
    // five bytes "skip-" must not reach the attachment.
    stream.seek(5);
    m.AddAttachmentFS(stream, QStringLiteral("Прайс.xls"));
    const QString file = tmp.file(QStringLiteral("notes.txt"));
    writeFile(file, "notes");
    m.AddAttachment(file);
    // Names are joined with semicolons in the order of adding, and a file added by path is listed
    // without its folder.
    EXPECT_EQ(m.AttachmentNames(), QStringLiteral("Прайс.xls;notes.txt"));
    m.Save();
    const qint64 id = m.ID();
    ASSERT_GT(id, 0);
    // Folder type 3 is the outbox, where the sender thread looks for mail.
    EXPECT_EQ(column(id, QStringLiteral("folder_type")).toInt64(), 3);
    EXPECT_EQ(column(id, QStringLiteral("recipients")).toString(), QStringLiteral("Аптека №5 <apteka5@example.ru>"));

    // What the partner will receive, as an independent reader sees it.
    const QJsonObject py = kw::test::readMailWithPython(storedBody(id));
    // Each address entry is an array whose second element is the bare address, hence at(0) for the
    // first entry and at(1) inside it.
    EXPECT_EQ(py.value(QStringLiteral("from")).toArray().at(0).toArray().at(1).toString(),
              QStringLiteral("whs@example.ru"));
    EXPECT_EQ(py.value(QStringLiteral("to")).toArray().at(0).toArray().at(1).toString(),
              QStringLiteral("apteka5@example.ru"));

    // Loaded again: the body comes back from its text part.
    TTolmarMailMessage back;
    back.SetID(id);
    // The body gains a closing CR LF that was not in the text given to SetBody. Comparisons after
    // a load have to count on it.
    EXPECT_EQ(back.Body(), QStringLiteral("Добрый день.\r\nПрайс во вложении.\r\n"));
    EXPECT_EQ(back.AttachmentCount(), 2);
    EXPECT_EQ(back.AttachmentNames(), QStringLiteral("Прайс.xls;notes.txt"));
    EXPECT_EQ(back.RecipientID(), 1002);
    EXPECT_EQ(back.SenderID(), 1001);
    const QString dir = tmp.file(QStringLiteral("out"));
    // The folder does not exist yet; SaveAttachments makes it.
    back.SaveAttachments(dir);
    EXPECT_EQ(readFile(dir + QStringLiteral("/Прайс.xls")), QByteArray("\x00\x01 прайс", 9));
    EXPECT_EQ(readFile(dir + QStringLiteral("/notes.txt")), QByteArray("notes"));

    back.Delete();
    // Deleting changes the folder type to 5 and keeps the row, so the column can still be read by
    // the old id.
    EXPECT_EQ(column(id, QStringLiteral("folder_type")).toInt64(), 5);
    // The object itself is left as after SetID(0): no id, no attachments and the own subscriber as
    // sender. It no longer points at the message in the trash.
    EXPECT_EQ(back.ID(), 0);
    EXPECT_EQ(back.SenderID(), 1001);
    EXPECT_EQ(back.AttachmentCount(), 0);

    EXPECT_EQ(raised([&] { m.AddAttachment(tmp.file(QStringLiteral("absent.xls"))); }),
              QStringLiteral("Файл ") + tmp.file(QStringLiteral("absent.xls")) + QStringLiteral(" не найден"));
}

TEST_F(MailMessageObjectTest, BodyOfMultipartMailIsItsFirstPlainTextPart)
{
    // Three things could be mistaken for the body here. The HTML part comes first, the wanted text
    // sits one multipart level deeper in koi8-r, and list.txt is plain text as well but is marked
    // as an attachment.
    const QByteArray raw =
        QByteArray("From: apteka5@example.ru\r\nTo: whs@example.ru\r\nSubject: mixed\r\n"
                   "Message-Id: <mp1@example.ru>\r\nMIME-Version: 1.0\r\n"
                   "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
                   "--b1\r\nContent-Type: multipart/alternative; boundary=\"b2\"\r\n\r\n"
                   "--b2\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>html</p>\r\n"
                   "--b2\r\nContent-Type: text/plain; charset=koi8-r\r\nContent-Transfer-Encoding: 8bit\r\n\r\n")
        + kw::encodeCodePage(kw::CodePage::Koi8R, QStringLiteral("Текст заявки\r\nвторая строка\r\n"))
        + QByteArray("--b2--\r\n"
                     "--b1\r\nContent-Type: text/plain; charset=utf-8\r\n"
                     "Content-Disposition: attachment; filename=\"list.txt\"\r\n\r\nattached\r\n"
                     "--b1--\r\n");
    const qint64 id = receiveRaw(raw);
    ASSERT_GT(id, 0);
    TTolmarMailMessage m;
    m.SetID(id);
    EXPECT_EQ(m.Body(), QStringLiteral("Текст заявки\r\nвторая строка\r\n"));
    EXPECT_EQ(m.AttachmentNames(), QStringLiteral("list.txt"));

    // A new body replaces that text; the other parts stay.
    m.SetBody(QStringLiteral("Ответ"));
    EXPECT_EQ(m.Body(), QStringLiteral("Ответ\r\n"));
    int texts = 0;
    for (const auto &p : m.Message().MessageParts)
        if (!p.IsAttachment())
            ++texts;
    // There were two such parts, HTML and plain text. The old plain one has left MessageParts and
    // the new body is not counted among them.
    EXPECT_EQ(texts, 1); // the html part
    EXPECT_EQ(m.AttachmentCount(), 1);
}

TEST_F(MailMessageObjectTest, AttachmentsWithHostileNamesStayInsideTheFolder)
{
    TTolmarMailMessage m;
    // Both kinds of slash end a folder part and the last piece is kept: "../x.txt" gives x.txt and
    // "a\b.txt" gives b.txt. Control characters are dropped from a name. ".." and "dir/" leave
    // nothing that could name a file.
    const struct
    {
        QString name;
        QByteArray data;
    } parts[] = {
        {QStringLiteral("../x.txt"), "up"},
        {QStringLiteral("/etc/passwd"), "root"},
        {QStringLiteral("a\\b.txt"), "windows path"},
        {QStringLiteral("price.xls"), "first"},
        {QStringLiteral("price.xls"), "second"},
        {QStringLiteral("bad\x01na\x1fme.txt"), "control"},
        {QStringLiteral(".."), "dots"},
        {QStringLiteral("dir/"), "nothing left"},
    };
    for (const auto &p : parts)
        m.AddAttachmentBytes(p.data, p.name);

    const QString dir = tmp.file(QStringLiteral("in/deep"));
    // The refused names are raised together after the loop over the attachments, so a bad name
    // does not cost the user the good files. The target folder is two levels deep and is made on
    // the way.
    const QString problem = raised([&] { m.SaveAttachments(dir); });
    // The refused names are reported, the others are saved.
    EXPECT_TRUE(problem.contains(QStringLiteral("\"..\""))) << problem.toStdString();
    EXPECT_TRUE(problem.contains(QStringLiteral("\"dir/\""))) << problem.toStdString();
    EXPECT_EQ(problem.count(QStringLiteral("недопустимое имя файла")), 2) << problem.toStdString();

    // The rows stand in name order because the names are compared with the sorted listing. The
    // second price.xls takes the suffix _1 before its extension, so neither of the two is lost.
    const struct
    {
        const char *file;
        QByteArray data;
    } expected[] = {
        {"b.txt", "windows path"}, {"badname.txt", "control"}, {"passwd", "root"},
        {"price.xls", "first"},    {"price_1.xls", "second"},  {"x.txt", "up"},
    };
    QStringList names;
    for (const auto &e : expected) {
        names << QString::fromUtf8(e.file);
        EXPECT_EQ(readFile(dir + u'/' + QString::fromUtf8(e.file)), e.data) << e.file;
    }
    EXPECT_EQ(entriesOf(dir), names);
    // "../x.txt" would have landed beside "deep" if its folder part had been followed.
    EXPECT_EQ(entriesOf(tmp.file(QStringLiteral("in"))), QStringList{QStringLiteral("deep")});
}

TEST_F(MailMessageObjectTest, SavingReplacesALinkInsteadOfWritingThroughIt)
{
    TTolmarMailMessage m;
    m.AddAttachmentBytes("first", QStringLiteral("price.xls"));
    // The same name in other case, so that the look-up by name has two candidates to choose from.
    m.AddAttachmentBytes("second", QStringLiteral("PRICE.XLS"));
    const QString dir = tmp.file(QStringLiteral("export"));
    const QString outside = tmp.file(QStringLiteral("secret.txt"));
    writeFile(outside, "keep me");
    ASSERT_TRUE(QDir().mkpath(dir));
    // The link stands exactly where the attachment will be saved. Opening that path for writing
    // would follow it and overwrite the file outside the folder.
    ASSERT_TRUE(QFile::link(outside, dir + QStringLiteral("/price.xls")));

    // The name is matched without regard to case and the first match wins. The file gets the
    // attachment's own spelling, price.xls, not the one asked for.
    m.SaveAttachment(QStringLiteral("Price.Xls"), dir);
    EXPECT_EQ(readFile(outside), QByteArray("keep me"));
    const QFileInfo saved(dir + QStringLiteral("/price.xls"));
    EXPECT_FALSE(saved.isSymLink());
    EXPECT_EQ(readFile(saved.filePath()), QByteArray("first"));
    // A file left from an earlier save is replaced; nothing else is left behind.
    writeFile(saved.filePath(), "old");
    m.SaveAttachment(QStringLiteral("price.xls"), dir);
    EXPECT_EQ(readFile(saved.filePath()), QByteArray("first"));
    // A file from an earlier save is overwritten under its own name. The numbered names of
    // SaveAttachments are for attachments of one message that share a name.
    EXPECT_EQ(entriesOf(dir), QStringList{QStringLiteral("price.xls")});

    // No match: the folder is created, nothing is saved.
    const QString other = tmp.file(QStringLiteral("none/here"));
    // A name that matches no attachment is passed over without an exception.
    m.SaveAttachment(QStringLiteral("absent.xls"), other);
    EXPECT_TRUE(QFileInfo(other).isDir());
    EXPECT_TRUE(entriesOf(other).isEmpty());
}

TEST_F(MailMessageObjectTest, FrameHookPostsOneMessageWithItsAttachment)
{
    // Puts the function into the TDMHooks slot; until then the slot is empty and calling it would
    // throw.
    InstallMailMessage();
    ASSERT_TRUE(bool(TDMHooks::SaveOutgoingMessage));
    const QByteArray zip("PK\x03\x04 zipped files", 18);
    TDMHooks::SaveOutgoingMessage(1002, QStringLiteral("auto_mail"), QStringLiteral("/data/a.txt;/data/b.txt"),
                                  QStringLiteral("auto_mail_file.zip"), zip);
    // Recipient 0 addresses the server.
    TDMHooks::SaveOutgoingMessage(0, QStringLiteral("auto_mail"), QStringLiteral("/data/c.txt"),
                                  QStringLiteral("auto_mail_file.zip"), zip);
    // The cases below take the first message to be one id before the last, which holds as long as
    // nothing else inserts mail between the two calls.
    const Variant last = apptest::value(*other, QStringLiteral("select max(id) from mail_messages"));
    ASSERT_FALSE(last.isNull());

    const struct
    {
        qint64 id;
        qint64 recipient;
        QString body;
    } cases[] = {
        {last.toInt64() - 1, 1002, QStringLiteral("/data/a.txt;/data/b.txt\r\n")},
        {last.toInt64(), 0, QStringLiteral("/data/c.txt\r\n")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(column(c.id, QStringLiteral("folder_type")).toInt64(), 3) << c.id;
        TTolmarMailMessage m;
        m.SetID(c.id);
        EXPECT_EQ(m.RecipientID(), c.recipient) << c.id;
        EXPECT_EQ(m.SenderID(), 1001) << c.id;
        EXPECT_EQ(m.Subject(), QStringLiteral("auto_mail")) << c.id;
        EXPECT_EQ(m.Body(), c.body) << c.id;
        EXPECT_EQ(m.AttachmentNames(), QStringLiteral("auto_mail_file.zip")) << c.id;
        ASSERT_EQ(m.AttachmentCount(), 1) << c.id;
        // AttachmentIndex turns the attachment's number into its place among the message parts,
        // since other parts may stand before it.
        EXPECT_EQ(m.Message().MessageParts[m.Message().AttachmentIndex(0)].Data, zip) << c.id;
    }

    // A subscriber without an exchange address: nothing is stored, the caller hears of it.
    const qint64 before = apptest::value(*other, QStringLiteral("select count(*) from mail_messages")).toInt64();
    // No subscriber 5555 was inserted, so there is no address to send to. The error names the id,
    // and the unchanged row count shows that no half-made message stays behind.
    const QString error = raised([] {
        TDMHooks::SaveOutgoingMessage(5555, QStringLiteral("auto_mail"), QString(), QStringLiteral("a.zip"), "x");
    });
    EXPECT_TRUE(error.contains(QStringLiteral("5555"))) << error.toStdString();
    EXPECT_EQ(apptest::value(*other, QStringLiteral("select count(*) from mail_messages")).toInt64(), before);
}

namespace {

// The same data module with the SMTP server and the POP3 rig it delivers into.
class MailMessageDeliveryTest : public MailMessageObjectTest
{
protected:
    void SetUp() override
    {
        MailMessageObjectTest::SetUp();
        // The partner's address has the user part rtl, the same name as the POP3 mailbox added
        // below, where the SMTP server puts the mail for it.
        exec(*other, QStringLiteral("insert into subscriber (id, name, tolmar_mail, subscriber_type) values (?, ?, ?, ?)"),
             {1003, QStringLiteral("Аптека на Лесной"), QStringLiteral("rtl@example.org"), 1});
        // Set before sending starts, so the sender's journal lines go into the temporary folder.
        SetMailJournalFileName(tmp.file(QStringLiteral("Mail/account_whs.log")));
        pop3.addUser(QStringLiteral("rtl"));
        ASSERT_TRUE(pop3.start()) << pop3.errorString().toStdString();
        ASSERT_TRUE(smtp.start()) << smtp.errorString().toStdString();
    }
    void TearDown() override
    {
        // The journal is shared by the process, so it is closed while its temporary folder still
        // exists. The empty name after it takes the path away from later tests.
        MailThreadSafeLogger()->CloseLog();
        SetMailJournalFileName(QString());
        MailMessageObjectTest::TearDown();
    }

    // Sends the outbox the way the mail robot does, on a connection of the sender's own.
    int sendOutbox()
    {
        auto *t = new TmailSenderThread(0, 0);
        t->Host = QStringLiteral("127.0.0.1");
        t->Port = smtp.port();
        t->UserName = QStringLiteral("whs");
        t->Password = QStringLiteral("secret");
        t->CAFile = pop3.caFile();
        t->SetTimeout(20000);
        // The path is copied into the callback, so the thread can set up its own connection
        // without reaching into the fixture.
        const QString path = base->path();
        t->ConfigureDatabase = [path](kw::fb::Database &d) {
            d.setDatabaseName(path);
            d.setUserName(QStringLiteral("SYSDBA"));
        };
        // Stays -1 if the thread ends without reporting, which no count of sent messages can
        // equal.
        int sent = -1;
        QEventLoop loop;
        bool done = false;
        // The callback holds the local variables by reference, so this function must not return
        // before it has run. The wait below sees to that.
        t->OnTerminate = [&](TCustomMailSenderThread *self) {
            sent = static_cast<TmailSenderThread *>(self)->SentMessages();
            done = true;
            loop.quit();
        };
        t->Resume();
        // The flag is what ends the wait, not the loop alone: quit() called before exec() has no
        // effect, and exec() would then wait without end.
        while (!done)
            loop.exec();
        // Deletions asked for with deleteLater wait for the event loop, which has just ended.
        // Sending them now removes the finished thread object before the test goes on.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return sent;
    }

    kw::test::Pop3Server pop3;
    // Built on pop3, so it has to be declared after it: members are made in this order and
    // destroyed in the reverse one.
    kw::test::SmtpServer smtp{pop3};
};

} // namespace

TEST_F(MailMessageDeliveryTest, ARobotsPackageReachesThePartnerAndItsAttachmentComesOutWhole)
{
    InstallMailMessage();
    QByteArray zip("PK\x03\x04", 4);
    // 7 and 256 have no common factor, so the bytes run through all 256 values, zero, CR and LF
    // included. A transfer that touches line ends or stops at a zero byte would change the
    // archive.
    for (int i = 0; i < 70000; ++i)
        zip.append(char(i * 7 % 256));
    TDMHooks::SaveOutgoingMessage(1003, QStringLiteral("auto_mail"), QStringLiteral("/srv/scan/1003/заказ.xls"),
                                  QStringLiteral("auto_mail_file.zip"), zip);
    // Exactly one message is waiting, so a second delivery of the same mail would show as well.
    EXPECT_EQ(sendOutbox(), 1);

    const QList<QByteArray> arrived = pop3.messages(QStringLiteral("rtl"));
    ASSERT_EQ(arrived.size(), 1);
    // The partner stores it as it came and takes the attachment out.
    const qint64 id = receiveRaw(arrived.first());
    ASSERT_GT(id, 0);
    TTolmarMailMessage received;
    received.SetID(id);
    EXPECT_EQ(received.Subject(), QStringLiteral("auto_mail"));
    EXPECT_EQ(received.Body(), QStringLiteral("/srv/scan/1003/заказ.xls\r\n"));
    // The same database plays the partner, so the ids found by address are the ones the sender
    // used.
    EXPECT_EQ(received.SenderID(), 1001);
    EXPECT_EQ(received.RecipientID(), 1003);
    const QString dir = tmp.file(QStringLiteral("export"));
    received.SaveAttachments(dir);
    EXPECT_EQ(entriesOf(dir), QStringList{QStringLiteral("auto_mail_file.zip")});
    // Compares all 70004 bytes after the way through storing, SMTP, the mailbox and storing again.
    EXPECT_EQ(readFile(dir + QStringLiteral("/auto_mail_file.zip")), zip);
}

TEST_F(MailMessageObjectTest, AutoMailFolderRobotPostsThroughTheMessageObject)
{
    InstallMailMessage();
    exec(*other, QStringLiteral("insert into org (id, name) values (1002, 'Аптека №5')"));
    // The code A5 is also the name of the folder made below, which is how the robot finds the
    // subscriber for a file.
    exec(*other, QStringLiteral("insert into subscriber_codes (id_subscriber, code) values (1002, 'A5')"));
    const QString root = tmp.file(QStringLiteral("automail"));
    AppIniFile()->SetStdScanDir(root);
    AppIniFile()->SetIntegrationFileSettleTime(0);  // a file just written counts as whole here
    ClearProcessStack();
    // With the timer off, the scan runs when the test calls for it and not at some moment in
    // between.
    SetProcessStackTimerEnabled(false);
    // Called after the folder is set: it turns the setting into the one scan item expected next,
    // and that item's index 0 is used for the rest of the test.
    dm->CheckTimerProperties();
    ASSERT_EQ(dm->Robots()->ScanItems().size(), 1u);
    // The path is cleaned because the message body is compared with it as text further down.
    const QString file = QDir::cleanPath(root) + QStringLiteral("/A5/заказ.txt");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
    writeFile(file, "order lines");
    // The signal is emitted by hand, so the test does not depend on when the file system reports
    // the new file. What it may have queued is cleared, and the scan is then run directly.
    Q_EMIT dm->Robots()->AutoScanWatcher()->changed(0);
    ClearProcessStack();
    dm->Robots()->RunStdAutoScanDir(0);
    CloseHints();

    // The file left the folder only because its message is in the outbox.
    EXPECT_FALSE(QFile::exists(file));
    // The highest id in the outbox is the message just posted, as this test stores no other.
    const Variant id = apptest::value(*other, QStringLiteral("select max(id) from mail_messages where folder_type = 3"));
    ASSERT_FALSE(id.isNull());
    TTolmarMailMessage m;
    m.SetID(id.toInt64());
    EXPECT_EQ(m.RecipientID(), 1002);
    EXPECT_EQ(m.SenderID(), 1001);
    EXPECT_EQ(m.Subject(), QStringLiteral("auto_mail"));
    EXPECT_EQ(m.Body(), file + QStringLiteral("\r\n"));
    EXPECT_EQ(m.AttachmentNames(), QStringLiteral("auto_mail_file.zip"));

    // The partner unpacks the archive and finds the file.
    const QString saved = tmp.file(QStringLiteral("partner"));
    m.SaveAttachments(saved);
    QFile zipFile(saved + QStringLiteral("/auto_mail_file.zip"));
    ASSERT_TRUE(zipFile.open(QIODevice::ReadOnly));
    const QString out = tmp.file(QStringLiteral("unzipped"));
    ASSERT_TRUE(QDir().mkpath(out));
    ZipExtractEx(QString(), &zipFile, out, atZip);
    // The file is found directly in the target folder, so the archive keeps its bare name without
    // the A5 folder.
    EXPECT_EQ(readFile(out + QStringLiteral("/заказ.txt")), QByteArray("order lines"));
    // The process stack is reached through free functions, not through the fixture, so entries
    // left in it could carry over into a later test.
    ClearProcessStack();
}
