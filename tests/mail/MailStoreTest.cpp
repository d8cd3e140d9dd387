// The mail store over a private copy of the schema database: storing and loading
// messages, the folder procedures, the outbox acknowledgement search, the body
// update against the sender's row lock, forwarding, the type queries and the
// automatic sending on a test clock.

#include "app/DMTestSupport.h"
#include "support/QStringPrint.h"

#include "app/StartUpUnit.h"
#include "core/ActiveProcessUnit.h"
#include "core/kwClockTimer.h"
#include "core/kwShowHintUnit.h"
#include "mail/MailExceptions.h"
#include "mail/TolmarMailDatamoduleUnit.h"
#include "mail/TolmarMailPackage.h"
#include "net/kwRAS.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/fb/FbError.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/os/NetworkState.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/Format.h"
#include "support/PythonMailReader.h"

#include <QBuffer>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

using apptest::exec;
using kw::Variant;
using kw::inet::TMimePart;

namespace {

// Looks through the reader's "headers" array, where an entry is a [name, value] pair, and returns
// the first value whose name matches without regard to case. A header that is absent gives an
// empty string, so a comparison with an empty value can't tell the two apart.
QString headerOf(const QJsonObject &py, const QString &name)
{
    for (const QJsonValue &h : py.value(QStringLiteral("headers")).toArray())
        if (h.toArray().at(0).toString().compare(name, Qt::CaseInsensitive) == 0)
            return h.toArray().at(1).toString();
    return QString();
}

TkwMailAddress addr(const QString &name, const QString &box)
{
    TkwMailAddress a;
    a.Name = name;
    a.Address = box;
    return a;
}

// Replaces the machine's interface list with a single eth0 whose address stays the same and whose
// Up flag alone follows the argument. The lambda keeps its own copy of the flag and stays
// installed after this call, so it stays in force until setOnline runs again or TearDown removes
// the source.
void setOnline(bool online)
{
    kw::os::SetNetworkInterfaceSource([online] {
        kw::os::TNetInterfaceInfo eth;
        eth.Name = QStringLiteral("eth0");
        eth.Up = online;
        eth.Addresses = {QStringLiteral("10.20.30.40")};
        return QList<kw::os::TNetInterfaceInfo>{eth};
    });
}

// The store works on the data module's connection, while the tests prepare and inspect rows
// through the second connection, other. What a test reads there is therefore only what the store
// has committed, and a row lock taken on other is a real conflict for the store. Time and network
// are faked too: the save timer reads now, and setOnline decides the network state.
class MailStoreTest : public apptest::DMTest
{
protected:
    // The rows go in before connectDM, so the data module finds them from its first query on.
    // Subscriber 1001 is the own one (my_id), 1002 an ordinary recipient, and 1003 differs from
    // 1002 by oldattachmentformat = 1, which decides how an empty body is stored.
    void SetUp() override
    {
        DMTest::SetUp();
        exec(*other, QStringLiteral("update db_vars set my_id = 1001"));
        const QString insert = QStringLiteral(
            "insert into subscriber (id, name, tolmar_mail, subscriber_type, oldattachmentformat) values (?, ?, ?, ?, ?)");
        exec(*other, insert, {1001, QStringLiteral("Склад Южный"), QStringLiteral("whs@example.ru"), 2, 0});
        exec(*other, insert, {1002, QStringLiteral("Аптека №5"), QStringLiteral("apteka5@example.ru"), 1, 0});
        exec(*other, insert, {1003, QStringLiteral("Старая аптека"), QStringLiteral("old@example.ru"), 1, 1});
        connectDM();
        kw::detail::setAlertAnimationSteps(0);
        store = EnsureTolmarMail();
        ASSERT_NE(store, nullptr);
        // The timer sees only the fixture's now, so no time passes unless a test adds to it, and
        // Poll has to be called by hand for anything to fire.
        store->MessageSaveTimer->SetClock([this] { return now; });
        setOnline(true);
    }
    // The send hook and the network source outlive a test, and the hook's lambdas often refer to
    // local counters of the test body, which are gone by now. Both are cleared before the base
    // class takes the data module down; the store must go with it, which the last check confirms
    // through the global pointer.
    void TearDown() override
    {
        CloseHints();
        TMailStoreHooks::RoboSendMail = {};
        kw::os::SetNetworkInterfaceSource({});
        DMTest::TearDown();
        EXPECT_EQ(dmTolmarMail, nullptr);
    }

    // Builds a message from the own subscriber without storing it. An empty recipient leaves the
    // Recipients list empty instead of adding a blank address. DBID and the stored Message-Id come
    // only with PutOutgoingMailToDB.
    TTolmarMessage message(const QString &type, const QString &to, const QString &subject,
                           const QStringList &body = {QStringLiteral("Текст письма")})
    {
        TTolmarMessage m;
        m.MessageType = type;
        m.From = {addr(QStringLiteral("Склад Южный"), QStringLiteral("whs@example.ru"))};
        if (!to.isEmpty())
            m.Recipients = {addr(QString(), to)};
        m.Subject = subject;
        m.Body = body;
        return m;
    }

    // A received message as the checker stores it.
    qint64 receive(const QString &messageId, const QString &type, const QString &subject = QStringLiteral("Входящее"))
    {
        TTolmarMessage m = message(type, QStringLiteral("whs@example.ru"), subject);
        m.From = {addr(QStringLiteral("Аптека №5"), QStringLiteral("apteka5@example.ru"))};
        m.MsgId = messageId;
        m.RecievedTime = TDateTime::now();
        return store->PutMailToDB(m);
    }

    // Returns the first column of the first row as raw bytes, so a test can compare a stored text
    // without any character conversion. No row and a null column both give an empty array. The
    // value is taken out before the query is closed and the transaction committed.
    QByteArray bytesOf(const QString &sql, const QList<Variant> &params = {})
    {
        kw::fb::Transaction t(other.get(), apptest::writeWords());
        kw::fb::Query q(other.get(), &t);
        q.setStartTransaction(true);
        q.setSQL(sql);
        q.setParams(params);
        q.execQuery();
        const QByteArray b = q.eof() || q.isNull(0) ? QByteArray() : q.asBytes(0);
        q.close();
        t.commit();
        return b;
    }
    // A column name can't be a bound parameter, so it is put into the SQL text, while the id is
    // bound. A row that doesn't exist, or isn't committed yet, gives a null Variant, which the
    // transaction test relies on.
    Variant column(qint64 id, const QString &name)
    {
        return apptest::value(*other, QStringLiteral("select %1 from mail_messages where id = ?").arg(name), {id});
    }
    // The folder numbers used in the tests are 1 for received, 2 for processed, 3 for waiting to
    // be sent, 4 for sent and 5 for the trash.
    int folderOf(qint64 id) { return int(column(id, QStringLiteral("folder_type")).toInt64()); }

    // Not owned here: the store is a child of the data module and dies with it, so the pointer is
    // dangling after dm.reset() until it is set again.
    TdmTolmarMail *store = nullptr;
    // Milliseconds. The starting value has no meaning of its own, since the tests work only with
    // differences, such as 60'000 for a minute.
    std::int64_t now = 1'000'000;
};

// Runs the function and returns the text of the kw::Exception it raised, or an empty string when
// it raised none. An exception of another kind is not caught and fails the test.
QString raised(const std::function<void()> &f)
{
    try {
        f();
    } catch (const kw::Exception &e) {
        return e.message();
    }
    return QString();
}

} // namespace

TEST_F(MailStoreTest, OutgoingMailIsStoredAsItTravels)
{
    // An empty body is stored as a single "." unless it goes only to the old attachment format.
    // One recipient of another kind is enough to bring the dot back, as the case with two
    // recipients shows, and a list holding one empty line counts as empty as well. The field
    // stored is the body expected both in the saved text and after loading.
    const struct
    {
        const char *what;
        QList<TkwMailAddress> to;
        QStringList body;
        QStringList stored;
    } cases[] = {
        {"empty body to the old attachment format", {addr(QString(), QStringLiteral("old@example.ru"))}, {}, {}},
        {"empty body to anybody else", {addr(QString(), QStringLiteral("apteka5@example.ru"))}, {}, {QStringLiteral(".")}},
        {"empty lines count as empty", {addr(QString(), QStringLiteral("apteka5@example.ru"))}, {QString()},
         {QStringLiteral(".")}},
        {"two recipients, one of the old format",
         {addr(QString(), QStringLiteral("old@example.ru")), addr(QString(), QStringLiteral("apteka5@example.ru"))},
         {},
         {QStringLiteral(".")}},
        {"a body is kept", {addr(QString(), QStringLiteral("old@example.ru"))}, {QStringLiteral("Прайс")},
         {QStringLiteral("Прайс")}},
    };
    for (const auto &c : cases) {
        // From stays empty on purpose: the store has to fill in the own subscriber, which the end
        // of the loop checks on the loaded message.
        TTolmarMessage m;
        m.MessageType = QStringLiteral("WR");
        m.Recipients = c.to;
        m.Subject = QStringLiteral("Данные поставщика для аптеки");
        m.Body = c.body;
        const qint64 id = store->PutOutgoingMailToDB(m);
        ASSERT_GT(id, 0) << c.what;
        // The call changes the message passed in. Its new row id, Message-Id and hash are written
        // back to m, and the checks below compare the stored text with those values.
        EXPECT_EQ(m.DBID, id) << c.what;

        // BODY holds the message as it will be sent, as an independent reader sees it;
        // HEADERS its header block.
        const QByteArray body = bytesOf(QStringLiteral("select body from mail_messages where id = ?"), {id});
        const QJsonObject py = kw::test::readMailWithPython(body);
        EXPECT_EQ(py.value(QStringLiteral("from")).toArray().at(0).toArray().at(1).toString(),
                  QStringLiteral("whs@example.ru"))
            << c.what;
        EXPECT_EQ(headerOf(py, QStringLiteral("Message-Id")), m.MsgId) << c.what;
        // The fixed part "MsgType=WR*MessageEDS=" is 22 characters long, so left(24) takes it with
        // the first two characters of the digest. That ties the header to this message's hash
        // without depending on what follows.
        EXPECT_EQ(headerOf(py, QStringLiteral("X-Tolmar")).left(24), QStringLiteral("MsgType=WR*MessageEDS=")
                                                                        + m.MessageHash.left(2))
            << c.what;
        // The reader hands the body over in base64. Decoded, it must be windows-1251 text with a
        // line end after the last line too: {"."} gives the three bytes ".\r\n", while a body
        // without lines gives no bytes at all, not a lone line end.
        EXPECT_EQ(QByteArray::fromBase64(py.value(QStringLiteral("body")).toString().toLatin1()),
                  kw::toWin1251(c.stored.join(QStringLiteral("\r\n"))) + (c.stored.isEmpty() ? "" : "\r\n"))
            << c.what;
        EXPECT_TRUE(py.value(QStringLiteral("defects")).toArray().isEmpty()) << c.what;
        // HEADERS holds the text before the first blank line, without the line end of the last
        // header. Reading the bytes as Latin-1 matches the column only while the block is pure
        // ASCII, so a Cyrillic subject written there unencoded would fail here.
        EXPECT_EQ(QString::fromLatin1(body.left(body.indexOf("\r\n\r\n"))),
                  column(id, QStringLiteral("headers")).toString())
            << c.what;
        // The recorded size counts the bytes of the complete text, headers included, not the
        // characters of the message body.
        EXPECT_EQ(column(id, QStringLiteral("msg_size")).toInt64(), body.size()) << c.what;
        EXPECT_EQ(folderOf(id), 3) << c.what;
        EXPECT_EQ(column(id, QStringLiteral("msg_type")).toInt64(), store->GetTypeID(QStringLiteral("WR"))) << c.what;

        // Loading must give back the lines as stored, so a body that went in empty returns as "."
        // where the dot was added. IsTolmarMessage shows that the message is still recognised as
        // exchange mail after the round trip.
        TTolmarMessage back;
        ASSERT_TRUE(store->GetMessageById(int(id), back)) << c.what;
        EXPECT_EQ(back.Body, c.stored) << c.what;
        EXPECT_EQ(back.MessageType, QStringLiteral("WR")) << c.what;
        EXPECT_TRUE(back.Headers.Value(QStringLiteral("X-Tolmar")).startsWith(QStringLiteral("MsgType=WR*MessageEDS=")))
            << c.what;
        EXPECT_TRUE(back.IsTolmarMessage) << c.what;
        EXPECT_EQ(back.DBID, id) << c.what;
        ASSERT_EQ(back.From.size(), 1) << c.what;
        // An empty From became the own subscriber.
        EXPECT_EQ(back.From.first().Address, QStringLiteral("whs@example.ru")) << c.what;
        EXPECT_EQ(back.From.first().Name, QStringLiteral("Склад Южный")) << c.what;
        EXPECT_EQ(back.Recipients.size(), c.to.size()) << c.what;
    }
}

TEST_F(MailStoreTest, TextsTheDatabaseCannotKeepAreStoredAsQuestionMarksAndLoadWhole)
{
    // A message of a modern mailer: UTF-8 words, characters WIN1251 lacks, a long subject.
    const QString subject = QStringLiteral("Отчёт ✓ за май \U0001F600 ") + QString(1500, QLatin1Char('x'));
    const QString name = QStringLiteral("Иван ✓");
    QByteArray raw = "From: =?utf-8?B?" + name.toUtf8().toBase64() + "?= <ivan@example.ru>\r\n"
                     "To: whs@example.ru\r\nSubject: =?utf-8?B?" + subject.toUtf8().toBase64() + "?=\r\n"
                     "Message-Id: <modern-1@example.ru>\r\nMIME-Version: 1.0\r\n"
                     "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
                     + QStringLiteral("Добрый день ✓").toUtf8() + "\r\n";
    // Stored as the checker stores: the text as it came.
    TTolmarMessage in;
    // With both flags set the loaded bytes are stored unchanged, as the comparison with raw below
    // shows. The header fields are still decoded for use: Subject is readable Unicode before the
    // message is stored.
    in.NoDecode = true;
    in.NoEncode = true;
    in.LoadFromBytes(raw);
    ASSERT_EQ(in.Subject, subject);
    in.RecievedTime = TDateTime::now();
    const qint64 id = store->PutMailToDB(in);
    ASSERT_GT(id, 0);
    EXPECT_EQ(bytesOf(QStringLiteral("select body from mail_messages where id = ?"), {id}), raw);

    // The subject is 1518 UTF-16 units long: 18 before the x's, the emoji taking two of them, and
    // 1500 x's. In the column the emoji becomes one question mark, not two, so the beginning
    // shrinks to 17 characters and the cut at 1000 leaves room for 983 x's.
    const QString storedSubject = column(id, QStringLiteral("subject")).toString();
    EXPECT_EQ(storedSubject.size(), 1000);
    EXPECT_TRUE(storedSubject.startsWith(QStringLiteral("Отчёт ? за май ? xxx")));
    EXPECT_TRUE(column(id, QStringLiteral("senders")).toString().contains(QStringLiteral("Иван ?")));
    TTolmarMessage back;
    ASSERT_TRUE(store->GetMessageById(int(id), back));
    // The column now differs from the subject in the stored text, yet the full subject comes back.
    // A column that is merely the shortened copy with question marks must not replace the
    // original, whereas one changed on purpose does, as the next test shows.
    EXPECT_EQ(back.Subject, subject);
    EXPECT_EQ(back.Sender.Name, name);
    EXPECT_EQ(back.Body, QStringList{QStringLiteral("Добрый день ✓")});

    // Raw 8-bit headers (UTF-8 sent unencoded) keep every byte, 0x98 of "И" included.
    raw = QByteArray("From: \xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd <ivan@example.ru>\r\nTo: whs@example.ru\r\n"
                     "Subject: \xd0\x98\xd0\xbc\xd1\x8f\r\nMessage-Id: <raw-1@example.ru>\r\n"
                     "Content-Type: text/plain; charset=utf-8\r\n\r\n\xd0\x98\r\n");
    TTolmarMessage rawIn;
    rawIn.NoDecode = true;
    rawIn.NoEncode = true;
    rawIn.LoadFromBytes(raw);
    const qint64 rawId = store->PutMailToDB(rawIn);
    ASSERT_GT(rawId, 0);
    EXPECT_EQ(bytesOf(QStringLiteral("select body from mail_messages where id = ?"), {rawId}), raw);
    // In UTF-8 the letter "И" is the bytes D0 98, and 0x98 has no character in windows-1251.
    // Converting the HEADERS column back to windows-1251 must still return the raw header bytes,
    // so that byte has to survive the trip through Unicode.
    EXPECT_EQ(kw::toWin1251(column(rawId, QStringLiteral("headers")).toString()), raw.left(raw.indexOf("\r\n\r\n")));
    // The subject column is held to another rule than HEADERS: the stray control character U+0098,
    // which stands for the unassigned byte there, must not appear in it.
    EXPECT_FALSE(column(rawId, QStringLiteral("subject")).toString().contains(QChar(0x98)));
}

// A loaded message is put together from several columns. The text comes from BODY, the header
// fields from HEADERS when it is filled, and a SUBJECT that was changed afterwards overrides the
// subject of both.
TEST_F(MailStoreTest, StoredHeadersWinOverTheBodysAndBadRowsLoadSafely)
{
    TTolmarMessage a = message(QStringLiteral("WR"), QStringLiteral("apteka5@example.ru"), QStringLiteral("Первый"));
    const qint64 id = store->PutOutgoingMailToDB(a);
    // Another header block for the same text: another type, its own valid digest.
    TTolmarMessage b = a;
    b.MessageType = QStringLiteral("WRA");
    b.Subject = QStringLiteral("Второй");
    // Called for its effect on b.Headers, which then holds the new type and subject with a digest
    // that fits them; the returned bytes are not needed. Changing the fields alone would leave the
    // old header block in place.
    b.SaveToBytes();
    // SUBJECT is set to null so that it can't decide the result. The second subject found below
    // can then only have come from HEADERS, since BODY still holds the first one.
    exec(*other, QStringLiteral("update mail_messages set headers = ?, subject = null where id = ?"),
         {b.Headers.Text(), id});

    TTolmarMessage back;
    ASSERT_TRUE(store->GetMessageById(int(id), back));
    EXPECT_EQ(back.MessageType, QStringLiteral("WRA"));
    EXPECT_EQ(back.Subject, QStringLiteral("Второй"));
    EXPECT_EQ(back.Body, a.Body);
    EXPECT_TRUE(back.IsTolmarMessage);

    // A changed SUBJECT column wins over both.
    exec(*other, QStringLiteral("update mail_messages set subject = ? where id = ?"), {QStringLiteral("Третий"), id});
    ASSERT_TRUE(store->GetMessageById(int(id), back));
    EXPECT_EQ(back.Subject, QStringLiteral("Третий"));

    // A row without text and headers loads as an empty message.
    exec(*other, QStringLiteral("insert into mail_messages (id, folder_type, subject) values (9001, 1, 'пусто')"));
    // Missing text and headers are no error: the call returns true with an empty body, type "U"
    // and the row's id. Only an id without a row, such as 424242, makes it return false.
    ASSERT_TRUE(store->GetMessageById(9001, back));
    EXPECT_TRUE(back.Body.isEmpty());
    EXPECT_EQ(back.MessageType, QStringLiteral("U"));
    EXPECT_FALSE(back.IsTolmarMessage);
    EXPECT_EQ(back.DBID, 9001);
    EXPECT_FALSE(store->GetMessageById(424242, back));

    // The same loading, this time from the current row of a dataset. While the dataset is closed
    // the three calls report failure in their own ways, with -1, false and a null pointer, and
    // none of them opens it.
    TFbDataSet &ds = *store->pFIBDSetProcess;
    EXPECT_EQ(store->GetCurrentMessageID(&ds), -1);  // closed
    EXPECT_FALSE(store->GetCurrentMessage(&ds, back));
    EXPECT_EQ(store->GetCurrentMessage(&ds), nullptr);
    ds.setParam(QStringLiteral("I"), 1);
    ds.Open();
    ASSERT_TRUE(ds.Locate(QStringLiteral("ID"), 9001));
    EXPECT_EQ(store->GetCurrentMessageID(&ds), 9001);
    // The two overloads differ on a row whose text is null. The one returning a pointer has
    // nothing to give and returns null, while the one filling a message succeeds and takes what
    // the other columns hold, here the subject.
    EXPECT_EQ(store->GetCurrentMessage(&ds), nullptr);  // null text
    EXPECT_TRUE(store->GetCurrentMessage(&ds, back));
    EXPECT_EQ(back.Subject, QStringLiteral("пусто"));
    ds.Close();
}

// A row in the trash keeps its history. Processing or sending it there doesn't move it out, but
// changes where UnDeleteMessageFromDB puts it back: an inbox row goes 1 to 5, stays in 5 when
// processed, and returns to 2 instead of 1.
TEST_F(MailStoreTest, MessagesMoveBetweenFoldersThroughTheProcedures)
{
    using Step = std::function<void(int)>;
    const Step process = [this](int id) { store->MarkMessageAsProcessed(id); };
    const Step del = [this](int id) { store->DeleteMessageFromDB(id); };
    const Step undel = [this](int id) { store->UnDeleteMessageFromDB(id); };
    // The Message-Id is built from the row id, so that the check after the loop can work out which
    // value belongs to which row.
    const Step sent = [this](int id) { store->MarkMessageAsSent(id, QStringLiteral("<sent-%1@example.ru>").arg(id)); };
    // Makes the row 30 days old and runs the data module's clean-up over the whole table. Both
    // dates are set because the step serves processed and sent rows alike.
    const Step cleanUp = [this](int id) {
        exec(*other, QStringLiteral("update mail_messages set processed = current_timestamp - 30, "
                                    "sent = current_timestamp - 30 where id = ?"),
             {id});
        dm->DeleteOldMailFromDB();
        // Back to recent times, so that later clean-ups leave this row alone.
        exec(*other, QStringLiteral("update mail_messages set processed = current_timestamp, "
                                    "sent = current_timestamp where id = ?"),
             {id});
    };
    // A case is a route through the folders, checked after every step. The last one guards against
    // a second delete recording the trash itself as the place the row came from: undeleting must
    // still lead to folder 3.
    const struct
    {
        const char *what;
        bool incoming;
        QList<QPair<Step, int>> steps;  // a call and the folder after it
    } cases[] = {
        {"inbox processed", true, {{process, 2}}},
        {"inbox to the trash and back", true, {{del, 5}, {undel, 1}}},
        {"processed to the trash and back", true, {{process, 2}, {del, 5}, {undel, 2}}},
        {"processed while in the trash", true, {{del, 5}, {process, 5}, {undel, 2}}},
        {"old processed mail cleaned up by the frame", true, {{process, 2}, {cleanUp, 5}, {undel, 2}}},
        {"outbox sent", false, {{sent, 4}}},
        {"sent while in the trash", false, {{del, 5}, {sent, 5}, {undel, 4}}},
        {"old sent mail cleaned up by the frame", false, {{sent, 4}, {cleanUp, 5}, {undel, 4}}},
        {"deleting twice keeps where it came from", false, {{del, 5}, {del, 5}, {undel, 3}}},
    };
    // Numbers the incoming messages so that their Message-Ids differ. With a repeated one the
    // store would return 0 instead of a row id.
    int n = 0;
    // Filled in the order of the cases, which the checks after the loop depend on: ids[0] is
    // "inbox processed" and ids[5] is "outbox sent". Inserting a case before them shifts these
    // indexes and the expected counts.
    QList<qint64> ids;
    for (const auto &c : cases) {
        qint64 id = 0;
        if (c.incoming) {
            id = receive(QStringLiteral("<in-%1@example.ru>").arg(++n), QStringLiteral("RW"));
            EXPECT_EQ(folderOf(id), 1) << c.what;
        } else {
            TTolmarMessage m = message(QStringLiteral("WR"), QStringLiteral("apteka5@example.ru"), QStringLiteral("x"));
            id = store->PutOutgoingMailToDB(m);
            EXPECT_EQ(folderOf(id), 3) << c.what;
        }
        ids << id;
        int i = 0;
        for (const auto &[step, folder] : c.steps) {
            // The step works through the store's or the data module's connection and folderOf
            // reads through the other one, so a step that left its change uncommitted would show
            // the old folder.
            step(int(id));
            EXPECT_EQ(folderOf(id), folder) << c.what << ", step " << ++i;
        }
    }
    // The sent ones carry their Message-Id; prc_mail_getcount counts what the rows say.
    EXPECT_EQ(column(ids[5], QStringLiteral("messageid")).toString(), QStringLiteral("<sent-%1@example.ru>").arg(ids[5]));
    // Read marks are set on one row only, which now lies in folder 2, so that the unread count
    // differs from the total in exactly that folder.
    store->MarkMessageAsRead(int(ids[0]));
    // The counts start at -1 so that an entry nobody wrote can be told from a real zero: the empty
    // trash must come back as 0, while folder 7 keeps its -1.
    QList<TMailFolderCount> counts;
    for (int f = 1; f <= 5; ++f)
        counts << TMailFolderCount{f, -1, -1};
    counts << TMailFolderCount{7, -1, -1};
    store->GetMailMessagesCount(counts);
    // Pairs of total and unread for folders 1 to 5. The nine rows end as follows: one in the
    // inbox, four processed with one of them read, one in the outbox, three sent, and none in the
    // trash. Any change to the cases above has to be carried over here.
    const int expected[5][2] = {{1, 1}, {4, 3}, {1, 1}, {3, 3}, {0, 0}};
    for (int f = 0; f < 5; ++f) {
        EXPECT_EQ(counts[f].MessageCount, expected[f][0]) << "folder " << f + 1;
        EXPECT_EQ(counts[f].UnreadCount, expected[f][1]) << "folder " << f + 1;
    }
    EXPECT_EQ(counts[5].MessageCount, -1);  // no such folder: left alone
}

TEST_F(MailStoreTest, AReceivedMessageIsStoredOnceAndListedWithItsCode)
{
    const qint64 first = receive(QStringLiteral("<dup@example.ru>"), QStringLiteral("RW"));
    ASSERT_GT(first, 0);
    // A repeated delivery is not an error: the call returns 0, and the count below shows that no
    // second row was added. Callers have to treat 0 as "already stored", not as an id.
    EXPECT_EQ(receive(QStringLiteral("<dup@example.ru>"), QStringLiteral("RW")), 0);
    EXPECT_EQ(apptest::value(*other, QStringLiteral("select count(*) from mail_messages")).toInt64(), 1);
    // A message this workstation sent with a Message-Id is no received copy of it.
    TTolmarMessage out = message(QStringLiteral("U"), QStringLiteral("whs@example.ru"), QStringLiteral("себе"));
    const qint64 outId = store->PutOutgoingMailToDB(out);
    store->MarkMessageAsSent(int(outId), QStringLiteral("<self@example.ru>"));
    EXPECT_GT(receive(QStringLiteral("<self@example.ru>"), QStringLiteral("U")), 0);

    // The type table has no code "ZZ", so the msg_type reference stays null. The message is stored
    // all the same, and the listing below must still show its code, which therefore can't come
    // from the table.
    const qint64 unknown = receive(QStringLiteral("<zz@example.ru>"), QStringLiteral("ZZ"));
    EXPECT_TRUE(column(unknown, QStringLiteral("msg_type")).isNull());
    store->MarkMessageAsProcessed(int(first));

    TClientDataSet cds;
    store->GetNotProcessedInboxMessages(&cds);
    ASSERT_TRUE(cds.Active());
    QStringList seen;
    for (cds.First(); !cds.Eof(); cds.Next())
        seen << cds.FieldByName(QStringLiteral("MESSAGEID")).AsString() + QLatin1Char('=')
                    + cds.FieldByName(QStringLiteral("MSG_TYPE")).AsString();
    // Two of the four rows are left out: the first message because it was processed, and the
    // outgoing one because it lies in the sent folder. That the copy received from oneself is
    // listed shows it is a row of its own.
    EXPECT_EQ(seen, (QStringList{QStringLiteral("<self@example.ru>=U"), QStringLiteral("<zz@example.ru>=ZZ")}));
    ASSERT_TRUE(cds.Locate(QStringLiteral("MESSAGEID"), QStringLiteral("<zz@example.ru>")));
    TTolmarMessage back;
    // The client dataset carries enough of the row for a whole message to be loaded from it,
    // including the type code the table doesn't know and the Message-Id.
    ASSERT_TRUE(store->GetCurrentMessage(&cds, back));
    EXPECT_EQ(back.MessageType, QStringLiteral("ZZ"));
    EXPECT_EQ(back.MessageID, QStringLiteral("<zz@example.ru>"));
    EXPECT_TRUE(back.IsTolmarMessage);

    // Nothing left to process: the client dataset stays closed.
    exec(*other, QStringLiteral("update mail_messages set processed = current_timestamp where folder_type = 1"));
    // The dataset is still open from the first call, so the method has to close it and not merely
    // leave it alone. A caller must check Active() before going through the rows.
    store->GetNotProcessedInboxMessages(&cds);
    EXPECT_FALSE(cds.Active());
}

TEST_F(MailStoreTest, TheNewestWaitingAcknowledgementForTheRecipientIsFound)
{
    // Stores an outgoing message carrying a package with the given recipient and SID, then
    // overwrites its creation time. The rows are inserted within moments of each other, so without
    // fixed times "newest" would depend on the speed of the run.
    auto post = [this](const QString &type, int recipient, qint64 sid, const QString &created) {
        TTolmarMailPackage p;
        p.SetPackageType(type);
        p.SetRecipient(recipient);
        p.SetCurrentSID(sid);
        TTolmarMessage m = message(type, QStringLiteral("apteka5@example.ru"), QStringLiteral("ack"));
        p.SavePackageToMessage(m);
        const qint64 id = store->PutOutgoingMailToDB(m);
        exec(*other, QStringLiteral("update mail_messages set created = ? where id = ?"), {created, id});
        return int(id);
    };
    const int older = post(QStringLiteral("WRA"), 1002, 10, QStringLiteral("2024-03-01 10:00:00"));
    const int other1003 = post(QStringLiteral("WRA"), 1003, 11, QStringLiteral("2024-03-01 11:00:00"));
    const int newer = post(QStringLiteral("WRA"), 1002, 12, QStringLiteral("2024-03-01 12:00:00"));
    const int sentOne = post(QStringLiteral("WRA"), 1002, 13, QStringLiteral("2024-03-01 13:00:00"));
    store->MarkMessageAsSent(sentOne, QStringLiteral("<s@x>"));
    post(QStringLiteral("WR"), 1002, 14, QStringLiteral("2024-03-01 14:00:00"));
    // A row of the type whose text is no package is passed over.
    const int broken = post(QStringLiteral("WRA"), 1002, 15, QStringLiteral("2024-03-01 15:00:00"));
    exec(*other, QStringLiteral("update mail_messages set body = ?, headers = null where id = ?"),
         {QStringLiteral("Subject: broken\r\n\r\nno package"), broken});

    TTolmarMessage m;
    // For recipient 1002 the package with SID 15 is unreadable, 14 has another type and 13 has
    // been sent, so the search ends at SID 12 and never gets to the older SID 10.
    EXPECT_EQ(store->GetUnsentTolmarAckMessage(QStringLiteral("WRA"), m, 1002), newer);
    EXPECT_EQ(m.DBID, newer);
    TTolmarMailPackage p;
    p.LoadFromMessage(m);
    EXPECT_EQ(p.CurrentSID(), 12);
    // The type and the sent state can be told from the row, but the recipient is inside the
    // package. The search therefore goes past newer acknowledgements for 1002 before it finds the
    // one for 1003.
    EXPECT_EQ(store->GetUnsentTolmarAckMessage(QStringLiteral("WRA"), m, 1003), other1003);
    EXPECT_EQ(store->GetUnsentTolmarAckMessage(QStringLiteral("WRA"), m, 1004), -1);
    // The message argument doubles as working space: the search loads rows into it from newest to
    // oldest, so after a failure it holds the oldest one. Only the return value tells whether m is
    // the answer. It stays untouched only when no row of the type is waiting, as the last check
    // shows.
    EXPECT_EQ(m.DBID, older);  // the last row read
    TTolmarMessage untouched = message(QStringLiteral("U"), QString(), QStringLiteral("как было"));
    EXPECT_EQ(store->GetUnsentTolmarAckMessage(QStringLiteral("XWA"), untouched, 1002), -1);
    EXPECT_EQ(untouched.Subject, QStringLiteral("как было"));
}

TEST_F(MailStoreTest, TheBodyOfAMessageBeingSentIsNeverWaitedForNorRewritten)
{
    TTolmarMessage m = message(QStringLiteral("WRA"), QStringLiteral("apteka5@example.ru"), QStringLiteral("ack"));
    const int id = int(store->PutOutgoingMailToDB(m));
    // Keeps the headers and addresses of the stored message and replaces only the body.
    // SaveToBytes then yields a complete message text with its own digest, which is what
    // UpdateMessageBody expects.
    TTolmarMessage renewed = m;
    renewed.Body = {QStringLiteral("[COMMON]"), QStringLiteral("CurrentSID=20")};
    const QByteArray text = renewed.SaveToBytes();

    // The sender of another attachment holds the row while it sends.
    {
        // Setting ID to itself changes nothing but locks the row until the transaction ends. The
        // lock is held on the other connection, so the store meets it as it would meet that of
        // another program.
        kw::fb::Transaction sender(other.get(), apptest::writeWords());
        kw::fb::Query lock(other.get(), &sender);
        sender.start();
        lock.setSQL(QStringLiteral("update MAIL_MESSAGES set ID = ID where id = :msg_id"));
        lock.setParam(QStringLiteral("msg_id"), id);
        lock.execQuery();
        // The call has to give up at once and return false. If it waited for the lock, this test
        // would hang, because the lock is released by the same thread two lines further on.
        EXPECT_FALSE(store->UpdateMessageBody(id, text));
        sender.commit();
    }
    EXPECT_NE(bytesOf(QStringLiteral("select body from mail_messages where id = ?"), {id}), text);

    // The overload taking a stream is used for the successful update. The buffer is handed over
    // without being opened first.
    QBuffer stream;
    stream.setData(text);
    EXPECT_TRUE(store->UpdateMessageBody(id, stream));
    EXPECT_EQ(bytesOf(QStringLiteral("select body from mail_messages where id = ?"), {id}), text);
    EXPECT_EQ(column(id, QStringLiteral("msg_size")).toInt64(), text.size());
    TTolmarMessage back;
    ASSERT_TRUE(store->GetMessageById(id, back));
    EXPECT_EQ(back.Body, renewed.Body);
    // The stored headers win when a message is loaded, so an old digest left in HEADERS would not
    // fit the new body. The message is recognised only if the update renewed the headers along
    // with the text.
    EXPECT_TRUE(back.IsTolmarMessage);

    // Once sent, the message is not rewritten.
    store->MarkMessageAsSent(id, QStringLiteral("<a@b>"));
    // No lock is in the way this time; the refusal comes from the state of the message. The result
    // is the same false as for a locked row, so the caller can't tell the reasons apart by it.
    EXPECT_FALSE(store->UpdateMessageBody(id, m.SaveToBytes()));
    EXPECT_EQ(bytesOf(QStringLiteral("select body from mail_messages where id = ?"), {id}), text);
}

// Unlike UpdateMessageBody, the folder procedures report a locked row as an error instead of
// returning false.
TEST_F(MailStoreTest, AFailedWriteRaisesAndTheNextWriteCommits)
{
    TTolmarMessage m = message(QStringLiteral("U"), QStringLiteral("apteka5@example.ru"), QStringLiteral("x"));
    const int id = int(store->PutOutgoingMailToDB(m));
    kw::fb::Transaction holder(other.get(), apptest::writeWords());
    kw::fb::Query lock(other.get(), &holder);
    holder.start();
    lock.setSQL(QStringLiteral("update MAIL_MESSAGES set ID = ID where id = :msg_id"));
    lock.setParam(QStringLiteral("msg_id"), id);
    lock.execQuery();
    EXPECT_THROW(store->DeleteMessageFromDB(id), kw::fb::FbError);
    // The failed write leaves the store's own transaction open. The next write has to carry on
    // with an active transaction and commit it, or the store would be stuck after a single
    // conflict; the checks after the second delete confirm that it is closed again and the change
    // is visible.
    EXPECT_TRUE(store->mailTrans->active());
    holder.commit();
    store->DeleteMessageFromDB(id);
    EXPECT_FALSE(store->mailTrans->active());
    EXPECT_EQ(folderOf(id), 5);
}

// A method given a transaction works inside it and leaves the ending to the caller, so an answer
// and the processed mark of the message it answers take effect together or not at all. Called
// without one, as receive does here, the store commits by itself.
TEST_F(MailStoreTest, WritesInTheCallersTransactionWaitForItsCommit)
{
    kw::fb::Transaction tr(dm->DB, apptest::writeWords());
    TTolmarMessage answer = message(QStringLiteral("WRA"), QStringLiteral("apteka5@example.ru"), QStringLiteral("ответ"));
    const qint64 answerId = store->PutOutgoingMailToDB(answer, &tr);
    const qint64 incoming = receive(QStringLiteral("<in@example.ru>"), QStringLiteral("RW"));
    store->MarkMessageAsProcessed(int(incoming), &tr);
    // The test never started tr, so the store did. It must be open still: a commit inside one of
    // the two calls would break the pairing.
    ASSERT_TRUE(tr.active());
    // The row exists in tr but is invisible to the other connection before the commit. A null id
    // is how column reports a row it can't see.
    EXPECT_TRUE(column(answerId, QStringLiteral("id")).isNull());
    EXPECT_EQ(folderOf(incoming), 1);
    tr.rollback();
    EXPECT_TRUE(column(answerId, QStringLiteral("id")).isNull());
    EXPECT_EQ(folderOf(incoming), 1);

    // The message object can be stored a second time although the first call already wrote an id
    // and a Message-Id into it. The finished transaction is started again in the same way as
    // before.
    const qint64 again = store->PutOutgoingMailToDB(answer, &tr);
    store->MarkMessageAsProcessed(int(incoming), &tr);
    tr.commit();
    EXPECT_EQ(folderOf(again), 3);
    EXPECT_EQ(folderOf(incoming), 2);

    // On another connection too: the way the sender thread marks what it sent.
    kw::fb::Transaction threadTr(other.get(), apptest::writeWords());
    // The store does its work on the connection of the transaction it is given, not on its own. A
    // caller with its own connection can therefore mark messages without touching the data
    // module's.
    store->MarkMessageAsSent(int(again), QStringLiteral("<t@x>"), &threadTr);
    threadTr.commit();
    EXPECT_EQ(folderOf(again), 4);
}

TEST_F(MailStoreTest, AForwardCarriesTheStoredMessageAsItsOnlyAttachment)
{
    const qint64 in = receive(QStringLiteral("<orig@example.ru>"), QStringLiteral("RW"), QStringLiteral("Заказ 17"));
    const QByteArray original = bytesOf(QStringLiteral("select body from mail_messages where id = ?"), {in});
    // The expected sender text is produced by the same function for addresses that the message
    // class offers, so this test fixes the layout of the subject line and not the way an address
    // is quoted.
    const QString from = TTolmarMessage::AddressText({addr(QStringLiteral("Аптека №5"), QStringLiteral("apteka5@example.ru"))});
    // The subject always names the sender and the subject of the original. With no comment the
    // whole "Comment:" part is left out, but the space before it stays, hence the two spaces after
    // "FWD:".
    const struct
    {
        QString comment;
        QString subject;
    } cases[] = {
        {QString(), QStringLiteral("FWD:  From: ") + from + QStringLiteral(" Subj: Заказ 17")},
        {QStringLiteral("не разбирается"),
         QStringLiteral("FWD: Comment: не разбирается  From: ") + from + QStringLiteral(" Subj: Заказ 17")},
    };
    for (const auto &c : cases) {
        // The new row is found as the highest id, which must have grown: without the check against
        // before, a forward that stored nothing would have the test examine an older message.
        const qint64 before = apptest::value(*other, QStringLiteral("select max(id) from mail_messages")).toInt64();
        store->ForwardMessage(int(in), QStringLiteral("Разработчики <dev@example.ru>"), c.comment);
        const qint64 fwdId = apptest::value(*other, QStringLiteral("select max(id) from mail_messages")).toInt64();
        ASSERT_GT(fwdId, before);
        TTolmarMessage fwd;
        ASSERT_TRUE(store->GetMessageById(int(fwdId), fwd));
        EXPECT_EQ(fwd.Subject, c.subject);
        EXPECT_EQ(fwd.MessageType, QStringLiteral("IF"));
        EXPECT_TRUE(fwd.IsTolmarMessage);
        EXPECT_EQ(folderOf(fwdId), 3);
        ASSERT_EQ(fwd.From.size(), 1);
        EXPECT_EQ(fwd.From.first().Address, QStringLiteral("whs@example.ru"));
        ASSERT_EQ(fwd.Recipients.size(), 1);
        EXPECT_EQ(fwd.Recipients.first().Address, QStringLiteral("dev@example.ru"));
        ASSERT_EQ(fwd.MessageParts.size(), 2);  // the body's text part and the one attachment
        ASSERT_EQ(fwd.AttachmentCount(), 1);
        const TMimePart &att = fwd.MessageParts[fwd.AttachmentIndex(0)];
        EXPECT_EQ(att.FileName, QStringLiteral("Message.eml"));
        // The attachment is the stored text byte for byte. Decoding and writing the original again
        // could change it, and the receiver would no longer see what really arrived.
        EXPECT_EQ(att.Data, original);
    }
    const qint64 count = apptest::value(*other, QStringLiteral("select count(*) from mail_messages")).toInt64();
    // An unknown id is passed over quietly: nothing is raised and no row is added.
    store->ForwardMessage(987654, QStringLiteral("dev@example.ru"), QString());
    EXPECT_EQ(apptest::value(*other, QStringLiteral("select count(*) from mail_messages")).toInt64(), count);
}

TEST_F(MailStoreTest, TypeQueriesFollowTheTypeTable)
{
    EXPECT_EQ(store->GetTypeID(QStringLiteral("WR")),
              apptest::value(*other, QStringLiteral("select id from mail_message_types where char_code = 'WR'")).toInt64());
    // A code missing from the table gives 0, which serves as "no such type"; it is not an id.
    EXPECT_EQ(store->GetTypeID(QStringLiteral("QQ")), 0);
    EXPECT_TRUE(store->MessageTypeHasAttach(QStringLiteral("WR")));
    EXPECT_FALSE(store->MessageTypeHasAttach(QStringLiteral("WRA")));
    EXPECT_TRUE(store->IsRequest(QStringLiteral("WRR")));
    EXPECT_FALSE(store->IsRequest(QStringLiteral("WR")));
    EXPECT_TRUE(store->ShoulDeleteAllButLast(QStringLiteral("WRA")));
    EXPECT_FALSE(store->ShoulDeleteAllButLast(QStringLiteral("WR")));
    EXPECT_EQ(store->ReplyNeeded(QStringLiteral("WR")), QStringLiteral("WRA"));
    EXPECT_EQ(store->ReplyNeeded(QStringLiteral("U")), QString());

    // The letters of the answer's receivers decide: M the support address, W or R the
    // message's Reply-To, anything else nothing.
    const struct
    {
        const char *type;
        QString reply;
    } replies[] = {
        {"RW", QStringLiteral("Отдел заказов <orders@example.ru>")},  // "RWA" goes to R
        {"XW", QStringLiteral("support@kavit.ru")},                        // "XWA" goes to XM
        {"WXR", QStringLiteral("support@kavit.ru")},                       // "WX" goes to XM
        {"XHR", QString()},                                                // "XH" goes to H
        {"U", QString()},                                                  // no answer
    };
    for (const auto &r : replies) {
        TTolmarMessage m;
        m.MessageType = QString::fromLatin1(r.type);
        m.ReplyTo = {addr(QStringLiteral("Отдел заказов"), QStringLiteral("orders@example.ru"))};
        EXPECT_EQ(store->ReplyAddress(m), r.reply) << r.type;
    }

    // An answer travels the opposite way to its request, so the type letters can't be read alike
    // for both: atWHS accepts "XW", while its answer "XWA" is accepted by atTolmar and refused by
    // atWHS. The single letter "U" is allowed, but "R" alone is not.
    const struct
    {
        TAppType side;
        const char *type;
        bool allowed;
    } allowed[] = {
        {atWHS, "RW", true},      {atWHS, "XW", true},     {atWHS, "XWA", false},  {atWHS, "WR", false},
        {atRetail, "WR", true},   {atTolmar, "WX", true},  {atTolmar, "XWA", true}, {atTolmar, "RW", false},
        {atWHS, "R", false},      {atWHS, "U", true},
    };
    for (const auto &a : allowed)
        EXPECT_EQ(store->AllowedTypeReceived(a.side, QString::fromLatin1(a.type)), a.allowed)
            << AppTypeCode(a.side).toStdString() << " " << a.type;

    EXPECT_EQ(store->GetDataBaseVersion(), apptest::value(*other, QStringLiteral("select db_version from db_vars")).toInt64());
    // Removes the settings row that the version is read from, which is why it comes last in the
    // test. A missing row is reported as -1, not as an error.
    exec(*other, QStringLiteral("delete from db_vars"));
    EXPECT_EQ(store->GetDataBaseVersion(), -1);
}

TEST_F(MailStoreTest, PackageTablesAreReadInTheSnapshot)
{
    TClientDataSet cds;
    // A text made only of spaces counts as no text, so it is refused with a clear message before
    // it gets to the database.
    EXPECT_EQ(raised([&] { store->Save2CDS(&cds, QStringLiteral("  "), {}); }), QStringLiteral("Не указан SQL-текст"));
    // The lower bound is exclusive and the upper one inclusive, so 1001 to 1003 gives the two rows
    // 1002 and 1003, and consecutive ranges neither overlap nor leave a gap. A parameter the text
    // doesn't mention is ignored, so one set of parameters can serve several queries.
    store->Save2CDS(&cds,
                    QStringLiteral("select id, name from subscriber where id > :last_SID and id <= :current_SID order by id"),
                    {{QStringLiteral("last_SID"), 1001}, {QStringLiteral("current_SID"), 1003},
                     {QStringLiteral("not_in_the_text"), 5}});
    ASSERT_TRUE(cds.Active());
    EXPECT_EQ(cds.RecordCount(), 2);
    cds.First();
    EXPECT_EQ(cds.FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("Аптека №5"));

    // Inside the package's snapshot a change committed meanwhile is not seen.
    store->PackageSnapshotTransaction->start();
    store->Save2CDS(&cds, QStringLiteral("select count(*) from subscriber"), {});
    EXPECT_EQ(cds.Fields(0)->AsInteger(), 3);
    exec(*other, QStringLiteral("insert into subscriber (id, name) values (1004, 'Новая')"));
    store->Save2CDS(&cds, QStringLiteral("select count(*) from subscriber"), {});
    EXPECT_EQ(cds.Fields(0)->AsInteger(), 3);
    store->PackageSnapshotTransaction->commit();
    store->Save2CDS(&cds, QStringLiteral("select count(*) from subscriber"), {});
    EXPECT_EQ(cds.Fields(0)->AsInteger(), 4);

    // A null package is refused with an exception instead of being ignored, which would lose the
    // table silently.
    EXPECT_EQ(raised([&] { store->SaveCDS2Package(&cds, QStringLiteral("SUBSCRIBER"), nullptr); }),
              QStringLiteral("Пакет не инициализирован!"));
    TTolmarMailPackage p;
    store->SaveCDS2Package(&cds, QStringLiteral("SUBSCRIBER"), &p);
    // The table was saved under an upper-case name and is found by the lower-case one, so the
    // package doesn't distinguish case in table names.
    ASSERT_NE(p.FindTable(QStringLiteral("subscriber")), nullptr);
}

// Every stored message starts the minute anew, so a burst leads to one sending. With messages at
// 0, 10'000 and 20'000 the timer is due at 80'000: at 79'999 Poll does nothing, and one
// millisecond later it fires.
TEST_F(MailStoreTest, ABurstOfNewMailIsSentOnceAMinuteAfterItsLastMessage)
{
    AppIniFile()->SetAutoSend(true);
    int sends = 0;
    TMailStoreHooks::RoboSendMail = [&] { ++sends; };
    auto put = [this] {
        TTolmarMessage m = message(QStringLiteral("U"), QStringLiteral("apteka5@example.ru"), QStringLiteral("x"));
        store->PutOutgoingMailToDB(m);
    };
    EXPECT_FALSE(store->MessageSaveTimer->Enabled());
    put();
    now += 10'000;
    put();
    now += 10'000;
    put();
    now += 59'999;
    EXPECT_FALSE(store->MessageSaveTimer->Poll());
    EXPECT_EQ(sends, 0);
    now += 1;
    EXPECT_TRUE(store->MessageSaveTimer->Poll());
    EXPECT_EQ(sends, 1);
    EXPECT_FALSE(store->MessageSaveTimer->Enabled());
    // Ten idle minutes follow to show that the timer fires once per burst and isn't periodic. Only
    // the next stored message starts it again.
    now += 600'000;
    EXPECT_FALSE(store->MessageSaveTimer->Poll());
    EXPECT_EQ(sends, 1);

    // Offline, or while a long operation runs, the timer waits a minute more each time.
    setOnline(false);
    put();
    now += 60'000;
    // True from Poll means the timer came due, not that mail was sent. The handler found no
    // network, left sends unchanged and kept the timer enabled for another try.
    EXPECT_TRUE(store->MessageSaveTimer->Poll());
    EXPECT_EQ(sends, 1);
    EXPECT_TRUE(store->MessageSaveTimer->Enabled());
    setOnline(true);
    {
        // The object marks a long operation for as long as it lives. The network is back by now,
        // so this object alone holds the sending off; once the block ends, the next minute sends.
        TActiveProcess busy;
        now += 60'000;
        store->MessageSaveTimer->Poll();
        EXPECT_EQ(sends, 1);
    }
    now += 60'000;
    store->MessageSaveTimer->Poll();
    EXPECT_EQ(sends, 2);

    // Without AutoSend storing starts nothing.
    AppIniFile()->SetAutoSend(false);
    put();
    EXPECT_FALSE(store->MessageSaveTimer->Enabled());
}

// Nothing raised while sending may escape from the timer. The kind of exception decides how it is
// reported: the mail-in-progress and dial-up kinds show an alert, and any other error is written
// to notify_logs without one.
TEST_F(MailStoreTest, AutomaticSendingReportsFailuresByKind)
{
    const QString header = QStringLiteral("Автодоставка");
    struct Case
    {
        const char *what;
        std::function<void()> fail;
        bool alert;
        // The expected display time, compared only when it is above zero. The -1 of the first two
        // cases leaves the duration unchecked, and the 0 of the last one goes with having no
        // alert.
        int seconds;
    };
    const Case cases[] = {
        {"sending runs here", [] { throw EGettingMailInProgress(QStringLiteral("Отправка почты уже идет!")); }, true, -1},
        {"sending runs elsewhere",
         [] { throw EGettingOtherMailInProgress(QStringLiteral("Происходит доставка почты другим пользователем")); },
         true, -1},
        {"dial-up failed", [] { throw EConnect(QStringLiteral("Не могу дозвониться.")); }, true, 30},
        {"anything else", [] { throw kw::Exception(QStringLiteral("Сервер недоступен")); }, false, 0},
    };
    for (const Case &c : cases) {
        // Alerts of the previous case are removed first, since the checks below count the whole
        // stack.
        CloseHints();
        TMailStoreHooks::RoboSendMail = c.fail;
        // The timer is switched on directly, so these cases need neither a stored message nor the
        // AutoSend setting.
        store->MessageSaveTimer->SetEnabled(true);
        now += 60'000;
        ASSERT_TRUE(store->MessageSaveTimer->Poll()) << c.what;
        if (c.alert) {
            ASSERT_EQ(AlertStack().Count(), 1) << c.what;
            TDesktopAlert *a = AlertStack().Item(0);
            EXPECT_EQ(a->HeaderText(), header) << c.what;
            if (c.seconds > 0) {
                EXPECT_EQ(a->DisplayDuration(), c.seconds * 1000) << c.what;
            }
        } else {
            // The absence of an alert isn't enough, because the error could have been swallowed.
            // The log row with the same heading and the original text shows where it went.
            EXPECT_EQ(AlertStack().Count(), 0) << c.what;
            EXPECT_EQ(apptest::value(*other, QStringLiteral("select msg from notify_logs where subject = ? and "
                                                            "notify_log_type = 1"),
                                     {header})
                          .toString(),
                      QStringLiteral("Сервер недоступен"))
                << c.what;
        }
    }
    // With the dial-up setting the dial-up state decides; here it is the network's.
    AppIniFile()->SetSMTPConnectRAS(true);
    setOnline(false);
    int sends = 0;
    TMailStoreHooks::RoboSendMail = [&] { ++sends; };
    // Enabled once for both halves: offline the handler sends nothing and waits another minute,
    // and after the network returns the same timer fires again without being restarted by the
    // test.
    store->MessageSaveTimer->SetEnabled(true);
    now += 60'000;
    store->MessageSaveTimer->Poll();
    EXPECT_EQ(sends, 0);
    setOnline(true);
    now += 60'000;
    store->MessageSaveTimer->Poll();
    EXPECT_EQ(sends, 1);
}

TEST_F(MailStoreTest, DateTimesAsTextUseFixedSeparators)
{
    // The global format is given a slash as date separator, which the mail texts must not follow.
    // They travel between machines, so writing and reading have to agree whatever the local
    // settings are.
    kw::FormatSettings fs = kw::FormatSettings::global();
    fs.dateSeparator = u'/';
    fs.shortDateFormat = QStringLiteral("dd/mm/yyyy");
    fs.longTimeFormat = QStringLiteral("hh:nn:ss");
    kw::FormatSettings::setGlobal(fs);
    const TDateTime t = TDateTime::fromQDateTime(QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9)));
    EXPECT_EQ(tolmarDateTimeToStr(t), QStringLiteral("05.03.2024 07:08:09"));
    // A date and time is a floating-point number of days, so the value read back is compared with
    // the small tolerance of EXPECT_DOUBLE_EQ and not bit for bit.
    EXPECT_DOUBLE_EQ(double(tolmarStrToDateTime(QStringLiteral("05.03.2024 07:08:09"))), double(t));
    EXPECT_THROW(tolmarStrToDateTime(QStringLiteral("не дата")), kw::EConvertError);
}

TEST_F(MailStoreTest, StartUpCreatesTheStoreOnceAsAChildOfTheDataModule)
{
    // SetUp has already created a store through EnsureTolmarMail. Dropping the data module
    // destroys it and clears the global pointer, so that the start-up hook has something to
    // create; connectDM alone doesn't make a store.
    dm.reset();
    EXPECT_EQ(dmTolmarMail, nullptr);
    connectDM();
    // Installing only fills in the hooks. The store itself comes into being when CreateMailStore
    // is called.
    InstallMailStore();
    TStartUpHooks::CreateMailStore();
    TdmTolmarMail *created = dmTolmarMail;
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->parent(), dm.get());
    // A second call must keep the existing store. A new one would leave earlier pointers to it
    // behind and put two children under the data module.
    TStartUpHooks::CreateMailStore();
    EXPECT_EQ(dmTolmarMail, created);
    TStartUpHooks::CreateMailStore = {};
    // The frame's robots post their messages through the mail message object.
    EXPECT_TRUE(bool(TDMHooks::SaveOutgoingMessage));
    // The hooks are static and would stay installed after this test, so both are emptied before it
    // ends.
    TDMHooks::SaveOutgoingMessage = {};
    // The pointer from SetUp refers to the store destroyed at the start, so the fixture is given
    // the new one.
    store = created;
}
