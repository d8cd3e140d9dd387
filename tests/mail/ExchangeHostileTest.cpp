// Hostile mail delivered through the SMTP server to the wholesaler's program, and two
// wholesaler processes dispatching from one database at once.

#include "ExchangeRig.h"
#include "PackageTestSupport.h"

#include "mail/TolmarMessage.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/os/NetworkState.h"
#include "platform/rtl/CodePages.h"
#include "support/QStringPrint.h"

#include <QBuffer>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

#include <functional>

#include <gtest/gtest.h>

using exchange::ExchangeRig;
using exchange::RunResult;
using exchange::Side;
using kw::Variant;

namespace {

// The expected texts in HostileCase are Cyrillic and kept as plain char pointers, so they are
// decoded as UTF-8 here before being compared with database and mail strings.
QString u8(const char *s)
{
    return QString::fromUtf8(s);
}

TkwMailAddress mailbox(const QString &box)
{
    TkwMailAddress a;
    a.Address = box;
    return a;
}

// Each test gets a fresh fixture object, and so its own rig with its own servers and databases.
// The members are public because the lambdas in HostileCase reach them through an
// ExchangeHostileTest reference, which protected access would not allow from a test class derived
// from it.
class ExchangeHostileTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so the body can rely on a started
        // and settled rig.
        if (!IsNetworkOnline())
            GTEST_SKIP() << "no network on this machine: the workstations would not dispatch";
        ASSERT_TRUE(rig.start()) << rig.error().toStdString();
        rig.addPriceList(5);
        // The price list and its answer are through, so what follows is the hostile mail's only.
        QString why;
        ASSERT_TRUE(rig.settle(&why)) << why.toStdString();
        // header() copies this number into DBVersion, so the crafted packages carry the version
        // the wholesaler's database has and not an invented one. It has to be read before the
        // first call of header().
        dbVersion = rig.count(Side::Whs, QStringLiteral("select db_version from db_vars"));
    }

    // The package header a pharmacy's program writes.
    QByteArray header(const QString &type) const
    {
        // Recipient and Sender are fixed to the wholesaler and the pharmacy whatever address the
        // mail comes from. The case with a foreign address depends on this: the package claims to
        // be the pharmacy's while the letter does not.
        return kw::toWin1251(QStringLiteral("[COMMON]\r\nPacketType=%1\r\nCurrentTime=0\r\nLastTime=0\r\n"
                                            "Recipient=%2\r\nSender=%3\r\nCurrentSID=500000100\r\nLastSID=0\r\n"
                                            "DBVersion=%4\r\nPackageTxt=\r\n\r\n")
                                 .arg(type)
                                 .arg(exchange::kWhsId)
                                 .arg(exchange::kAptId)
                                 .arg(dbVersion));
    }

    // A request table whose second column has the given name.
    static QByteArray requestTable(const QString &column)
    {
        // The column name goes into the table just as the caller gives it, so it can be a real
        // column, an unknown one or a piece of SQL. The single row has the id 500000050; if the
        // wholesaler stored it in preq, state() would return one row more and the comparison would
        // fail.
        TClientDataSet t;
        t.FieldDefs.Add(QStringLiteral("ID"), ftLargeint, 0);
        t.FieldDefs.Add(column, ftString, 50);
        t.CreateDataSet();
        t.Append();
        t.Fields(0)->setAsVariant(Variant(qint64(500000050)));
        t.Fields(1)->setAsString(QStringLiteral("З-99"));
        t.Post();
        QBuffer b;
        b.open(QIODevice::WriteOnly);
        t.SaveToStream(b);
        return b.data();
    }

    // An exchange message of the type with the archive as its package.
    static QByteArray packageMessage(const QString &type, const QString &from, const QByteArray &archive)
    {
        // The type goes into the mail's own header here, while PacketType inside the archive comes
        // from header(). The two are set separately, so a caller must pass the same type to both
        // for the package to be consistent.
        TTolmarMessage m;
        m.MessageType = type;
        m.From = {mailbox(from)};
        m.Recipients = {mailbox(QStringLiteral("whs@example.org"))};
        m.Subject = QStringLiteral("Пакет ") + type;
        m.MessageParts.append(kw::inet::TMimePart::Attachment(QStringLiteral("packagedata"), archive));
        return m.SaveToBytes();
    }

    // An archive with one entry of `megabytes` zeros (a few kilobytes packed) and the header.
    QByteArray bomb(int megabytes) const
    {
        const QString file = rig.home() + QStringLiteral("/bomb.zip");
        QFile h(rig.home() + QStringLiteral("/bomb-header"));
        h.open(QIODevice::WriteOnly);
        h.write(header(QStringLiteral("RW")));
        // Python opens this file by name in another process, so the header must be flushed to disk
        // before the script starts.
        h.close();
        // The zeros are written in blocks of 1 MiB, so the script does not hold the unpacked entry
        // in memory: bomb(256) writes 256 blocks for PREQ.cds. INI.INI follows as a normal small
        // entry, which leaves the size of PREQ.cds as the unusual thing about the archive.
        const auto run = mailtest::python(QStringLiteral(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    with z.open('PREQ.cds', 'w', force_zip64=True) as e:
        block = bytes(1024 * 1024)
        for i in range(int(sys.argv[2])):
            e.write(block)
    z.writestr('INI.INI', open(sys.argv[3], 'rb').read())
)"),
                                          {file, QString::number(megabytes), h.fileName()});
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns one.
        EXPECT_EQ(run.code, 0) << run.err.toStdString();
        QFile f(file);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

    // Ordinary mail (no exchange header) with a ZIP attachment, written by Python's email package.
    QByteArray ordinaryMail(const QString &subject, const QByteArray &archive) const
    {
        const QString file = rig.home() + QStringLiteral("/attachment.zip");
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.write(archive);
        // Closing flushes the archive before the script reads it by name.
        f.close();
        // The message gets no type of the exchange, so the subject is what the caller has to steer
        // the wholesaler's handling with. The Message-Id is the same in every call; two such mails
        // within one test would share it.
        const auto run = mailtest::python(QStringLiteral(R"(
import sys
from email.message import EmailMessage
m = EmailMessage()
m['From'] = 'apt@example.org'
m['To'] = 'whs@example.org'
m['Subject'] = sys.argv[1]
m['Message-Id'] = '<auto-1@example.org>'
m.set_content('files')
m.add_attachment(open(sys.argv[2], 'rb').read(), maintype='application', subtype='zip', filename='files.zip')
sys.stdout.buffer.write(bytes(m))
)"),
                                          {subject, file});
        EXPECT_EQ(run.code, 0) << run.err.toStdString();
        return run.out;
    }

    // sentAfter() fills the fields by position, so their order must stay that of the columns in
    // its select.
    struct Outgoing
    {
        QString type;
        QString recipients;
        QString subject;
    };

    // What the wholesaler sent after the message of that id came.
    QList<Outgoing> sentAfter(qint64 id) const
    {
        QList<Outgoing> out;
        // An outgoing message is recognised by an empty received column, and a later one by a
        // greater id. The trim removes padding from the type code, so that it compares equal to
        // plain strings such as ERR.
        for (const QString &row : rig.rows(
                 Side::Whs, QStringLiteral("select trim(t.char_code), m.recipients, m.subject from mail_messages m join "
                                           "mail_message_types t on t.id = m.msg_type where m.received is null and "
                                           "m.id > %1 order by m.id")
                                .arg(id))) {
            // A row arrives as one string with its columns joined by a vertical bar. The subject
            // is the last column, so a bar inside it would cut the subject short but not shift the
            // other fields. value() gives an empty string for an absent column.
            const QStringList c = row.split(QLatin1Char('|'));
            out.append({c.value(0), c.value(1), c.value(2)});
        }
        return out;
    }

    // Joins the results of all the queries into one list, so that comparing two calls shows an
    // added, removed or changed row. The order by clauses keep the lists comparable. The last
    // query gives 0 until a table T_HACKED exists, which is what the script of the DS case would
    // create.
    QStringList state() const
    {
        QStringList s;
        for (const char *sql : {"select id, code, id_org from preq order by id", "select id from preq_rows order by id",
                                "select id, price from prices order by id",
                                "select count(*) from rdb$relations where rdb$relation_name = 'T_HACKED'"})
            s << rig.rows(Side::Whs, QString::fromLatin1(sql));
        return s;
    }

    ExchangeRig rig;
    qint64 dbVersion = 0;
};

// Forward means an IF message to the support address. ErrToPharmacy means an ERR package to the
// pharmacy's address, also when the hostile letter came from a different one.
enum class Answer { Forward, ErrToPharmacy };

struct HostileCase
{
    const char *what;
    // A function and not ready bytes, because the message needs the running fixture for header()
    // and bomb(). It is called when the case has its turn in the loop.
    std::function<QByteArray(ExchangeHostileTest &)> message;
    // The sender given to the SMTP delivery. The From line inside the message is set by
    // packageMessage(), so a case has to name the same address in both places.
    const char *from;
    Answer answer;
    const char *notice;  // the beginning of the notification
    const char *errText; // the beginning of the ERR package's text (ErrToPharmacy)
};

TEST_F(ExchangeHostileTest, HostilePackagesChangeNothingAndAreAnswered)
{
    // The unpacking limit lowered, as an operator sets it in the program's settings file.
    QFile ini(rig.settingsFile(Side::Whs));
    // Append keeps the settings the rig has already written. The limit of 1024 KB is 1 MiB, so the
    // 256 MiB entry of bomb(256) exceeds it 256 times, while the small tables of the other cases
    // stay below it.
    ASSERT_TRUE(ini.open(QIODevice::Append));
    ini.write("[archive]\nMaxUnpackedMemoryKB=1024\nMaxUnpackedSizeKB=1024\n");
    ini.close();
    const QString apt = QStringLiteral("apt@example.org");
    // Takes the entries by value so that it can add INI.INI after them; a case then names nothing
    // but its hostile entry.
    const auto zip = [](ExchangeHostileTest &t, std::vector<std::pair<QString, QByteArray>> entries) {
        entries.emplace_back(QStringLiteral("INI.INI"), t.header(QStringLiteral("RW")));
        return packageMessage(QStringLiteral("RW"), QStringLiteral("apt@example.org"), mailtest::pythonZip(entries));
    };
    // Serves two checks: the notification must begin with it, and the subject of the message
    // forwarded to support must contain it.
    const char *readError = "Ошибка при чтении пакета: ";
    const char *roleText = "Ошибка при приеме пакета: Данные типы пользователей не могут посылать пакеты данного типа.";
    // The cases fall into two groups. The first four fail while the archive is being read and go
    // to support. The others are readable but refused on acceptance, for the sender's address, a
    // field name or a package type the pharmacy may not send, and are answered with ERR.
    const std::vector<HostileCase> cases = {
        {"an entry climbing out",
         [&](ExchangeHostileTest &t) { return zip(t, {{QStringLiteral("../../x.cds"), requestTable("CODE")}}); },
         "apt@example.org", Answer::Forward, readError, ""},
        {"an absolute entry",
         [&](ExchangeHostileTest &t) { return zip(t, {{QStringLiteral("/tmp/PREQ.cds"), requestTable("CODE")}}); },
         "apt@example.org", Answer::Forward, readError, ""},
        {"a link", [&](ExchangeHostileTest &t) { return zip(t, {{QStringLiteral("@PREQ.cds"), "/etc/passwd"}}); },
         "apt@example.org", Answer::Forward, readError, ""},
        {"a bomb far above the unpacking limit",
         [](ExchangeHostileTest &t) {
             return packageMessage(QStringLiteral("RW"), QStringLiteral("apt@example.org"), t.bomb(256));
         },
         "apt@example.org", Answer::Forward, readError, ""},
        {"the pharmacy's package from another address",
         [](ExchangeHostileTest &t) {
             return packageMessage(QStringLiteral("RW"), QStringLiteral("evil@example.net"),
                                   mailtest::pythonZip({{QStringLiteral("PREQ.cds"), requestTable("CODE")},
                                                        {QStringLiteral("INI.INI"), t.header(QStringLiteral("RW"))}}));
         },
         "evil@example.net", Answer::ErrToPharmacy,
         "Ошибка при приеме пакета: Адрес отправителя письма не совпадает с адресом подписчика в системе Kavit.",
         "Адрес отправителя письма не совпадает"},
        {"a field name that would change the statement",
         [&](ExchangeHostileTest &t) { return zip(t, {{QStringLiteral("PREQ.cds"), requestTable("ID\" = 0 --")}}); },
         "apt@example.org", Answer::ErrToPharmacy, "Ошибка при приеме пакета: Поле ", "Поле "},
        {"a field name that is no column",
         [&](ExchangeHostileTest &t) { return zip(t, {{QStringLiteral("PREQ.cds"), requestTable("NO_SUCH_COLUMN")}}); },
         "apt@example.org", Answer::ErrToPharmacy, "Ошибка при приеме пакета: Поле ", "Поле "},
        {"a database script from the pharmacy",
         [](ExchangeHostileTest &t) {
             return packageMessage(QStringLiteral("DS"), QStringLiteral("apt@example.org"),
                                   mailtest::pythonZip({{QStringLiteral("SCRIPT.sql"),
                                                         "create table T_HACKED (X integer);\r\n"},
                                                        {QStringLiteral("INI.INI"), t.header(QStringLiteral("DS"))}}));
         },
         "apt@example.org", Answer::ErrToPharmacy, roleText, "Данные типы пользователей"},
        {"queries from the pharmacy",
         [](ExchangeHostileTest &t) {
             // A query that merely reads would leave state() unchanged. What covers this case is
             // the later check that exactly one message goes out and that it is an ERR, so no
             // result table is sent.
             TClientDataSet q;
             q.FieldDefs.Add(QStringLiteral("sql_text"), ftString, 200);
             q.FieldDefs.Add(QStringLiteral("result_tablename"), ftString, 40);
             q.CreateDataSet();
             q.Append();
             q.Fields(0)->setAsString(QStringLiteral("select pass from db_user"));
             q.Fields(1)->setAsString(QStringLiteral("users"));
             q.Post();
             QBuffer b;
             b.open(QIODevice::WriteOnly);
             q.SaveToStream(b);
             return packageMessage(QStringLiteral("PQ"), QStringLiteral("apt@example.org"),
                                   mailtest::pythonZip({{QStringLiteral("queries.cds"), b.data()},
                                                        {QStringLiteral("INI.INI"), t.header(QStringLiteral("PQ"))}}));
         },
         "apt@example.org", Answer::ErrToPharmacy, roleText, "Данные типы пользователей"},
    };

    // Taken once before the loop, so each case is compared with the state before the first one and
    // a change cannot become the new normal for the cases after it.
    const QStringList before = state();
    for (const HostileCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Ids above this mark belong to the current case. The coalesce gives 0 for an empty table,
        // so the comparison with the id still works.
        const qint64 last = rig.count(Side::Whs, QStringLiteral("select coalesce(max(id), 0) from mail_messages"));
        const int smtpBefore = int(rig.smtp().records().size());
        ASSERT_TRUE(rig.deliverBySmtp(QString::fromLatin1(c.from), Side::Whs, c.message(*this)));
        // One run has to fetch the letter, refuse it and send the answer. The exit code must be 0:
        // a bad package is an ordinary event and not a failure of the program.
        const RunResult r = rig.run(Side::Whs);
        EXPECT_EQ(r.code, 0) << r.err.toStdString();

        // Taken, worked through, and nothing written.
        EXPECT_TRUE(rig.pop3().messages(QStringLiteral("whs")).isEmpty());
        const QStringList received = rig.rows(
            Side::Whs, QStringLiteral("select id, folder_type from mail_messages where received is not null and id > %1")
                           .arg(last));
        // ASSERT, because the next lines take the first row. A row such as 57|2 splits into the
        // message id 57 and the folder type 2, the folder of processed mail.
        ASSERT_EQ(received.size(), 1) << received.join(QLatin1Char(' ')).toStdString();
        const qint64 id = received.first().section(QLatin1Char('|'), 0, 0).toLongLong();
        EXPECT_EQ(received.first().section(QLatin1Char('|'), 1, 1), QStringLiteral("2"));
        EXPECT_EQ(state(), before);

        const QStringList notices =
            rig.rows(Side::Whs, QStringLiteral("select msg from notify_logs where id_mail_messages = %1").arg(id));
        ASSERT_EQ(notices.size(), 1) << notices.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(notices.first().startsWith(u8(c.notice))) << notices.first().toStdString();

        // The answer is written after the letter it answers, so its id is greater than the
        // letter's.
        const QList<Outgoing> out = sentAfter(id);
        ASSERT_EQ(out.size(), 1);
        if (c.answer == Answer::Forward) {
            EXPECT_EQ(out[0].type, QStringLiteral("IF"));
            EXPECT_TRUE(out[0].recipients.contains(QLatin1String("support@example.org"))) << out[0].recipients.toStdString();
            EXPECT_TRUE(out[0].subject.contains(u8(readError))) << out[0].subject.toStdString();
        } else {
            EXPECT_EQ(out[0].type, QStringLiteral("ERR"));
            EXPECT_TRUE(out[0].recipients.contains(apt)) << out[0].recipients.toStdString();
            EXPECT_FALSE(out[0].recipients.contains(QLatin1String("evil@"))) << out[0].recipients.toStdString();
        }
        // The answer left through the server, to that address only.
        const QList<QJsonObject> records = rig.smtp().records();
        QStringList rcpts;
        // The record at index smtpBefore is the test's own delivery of the hostile letter, so the
        // answers start one further. With 6 records before, index 6 is the delivery and the loop
        // begins at 7. The records were copied before the pharmacy's run below, which keeps its
        // mail out of the check.
        for (qsizetype i = smtpBefore + 1; i < records.size(); ++i)
            for (const QJsonValue &v : records[i].value(QStringLiteral("rcpt")).toArray())
                rcpts << v.toString();
        EXPECT_FALSE(rcpts.join(QLatin1Char(' ')).contains(QLatin1String("evil@"))) << rcpts.join(' ').toStdString();
        if (c.answer == Answer::ErrToPharmacy) {
            ASSERT_EQ(rig.pop3().messages(QStringLiteral("apt")).size(), 1);
            TTolmarMessage err;
            err.LoadFromBytes(rig.pop3().messages(QStringLiteral("apt")).first());
            EXPECT_EQ(err.MessageType, QStringLiteral("ERR"));
            // The pharmacy takes its answer, so the next case starts from an empty mailbox.
            const RunResult a = rig.run(Side::Apt);
            EXPECT_EQ(a.code, 0) << a.err.toStdString();
            EXPECT_TRUE(rig.pop3().messages(QStringLiteral("apt")).isEmpty());
            // The pharmacy files the error answer as processed.
            EXPECT_EQ(rig.count(Side::Apt, QStringLiteral("select count(*) from mail_messages m join mail_message_types t "
                                                          "on t.id = m.msg_type where t.char_code = 'ERR' and "
                                                          "m.folder_type <> 2")),
                      0);
        }
    }
}

// Ordinary mail asking to be unpacked into the export folder: nothing lands outside it.
TEST_F(ExchangeHostileTest, AutoMailArchiveStaysInTheExportFolder)
{
    // Three entries try to leave the folder: by climbing up, by an absolute path and by a link.
    // Their names all contain "escaped", which the search below looks for; price.txt is the
    // ordinary entry beside them.
    const QByteArray archive = mailtest::pythonZip({{QStringLiteral("../../escaped.txt"), "вне папки"},
                                                    {QStringLiteral("/tmp/kw-absolute-escaped.txt"), "вне папки"},
                                                    {QStringLiteral("@link-escaped.txt"), "/etc/passwd"},
                                                    {QStringLiteral("price.txt"), "прайс"}});
    ASSERT_TRUE(rig.deliverBySmtp(QStringLiteral("apt@example.org"), Side::Whs,
                                  ordinaryMail(QStringLiteral("auto_mail"), archive)));
    const RunResult r = rig.run(Side::Whs);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(rig.pop3().messages(QStringLiteral("whs")).isEmpty());
    EXPECT_EQ(rig.count(Side::Whs, QStringLiteral("select count(*) from mail_messages where folder_type = 1")), 0);
    // No file of the archive outside the export folder, anywhere in the rig's home.
    const QString exportFolder = QFileInfo(rig.exportFolder()).canonicalFilePath();
    // System makes the iterator list broken links too, and Hidden the dot files. Linked
    // directories are not followed, so the walk stays in the rig's home.
    QDirIterator it(rig.home(), QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString f = it.next();
        if (f.contains(QLatin1String("escaped"))) {
            // A link in the export folder that points to /etc/passwd resolves to that path and
            // fails here, although the link itself lies inside. A broken link resolves to an empty
            // string and fails as well. The added slash stops a sibling folder whose name merely
            // begins like the export folder's from matching.
            EXPECT_TRUE(QFileInfo(f).canonicalFilePath().startsWith(exportFolder + QLatin1Char('/'))) << f.toStdString();
        }
    }
    // This path is outside the rig's home, so the walk above could not find it.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/kw-absolute-escaped.txt")));
    EXPECT_EQ(rig.count(Side::Whs, QStringLiteral("select count(*) from rdb$relations where rdb$relation_name = 'T_HACKED'")),
              0);
}

// Two wholesaler processes on one database dispatch at once: every message is fetched
// and stored once and sent once.
TEST_F(ExchangeHostileTest, TwoProcessesOnOneDatabaseFetchAndSendEachMessageOnce)
{
    const int n = 40;
    for (int i = 1; i <= n; ++i) {
        TTolmarMessage in;
        in.MessageType = QStringLiteral("U");
        in.From = {mailbox(QStringLiteral("apt@example.org"))};
        in.Recipients = {mailbox(QStringLiteral("whs@example.org"))};
        in.Subject = QStringLiteral("Входящее %1").arg(i);
        // Each letter gets its own id, since the checks below count distinct ids to find lost
        // ones.
        in.MsgId = QStringLiteral("<in-%1@example.org>").arg(i);
        in.Body = {QStringLiteral("Письмо аптеки %1").arg(i)};
        // Put straight into the mailbox, past the SMTP server, while the line after it queues a
        // letter for sending. Each process thus finds both mail to fetch and mail to send.
        rig.pop3().deliver(QStringLiteral("whs"), in.SaveToBytes());
        rig.postOrdinary(Side::Whs, QStringLiteral("Исходящее %1").arg(i));
    }
    QProcess *first = rig.launch(Side::Whs);
    // Started before the first is waited for, so that the two runs can overlap.
    QProcess *second = rig.launch(Side::Whs);
    const RunResult a = rig.finish(first), b = rig.finish(second);
    for (const RunResult &r : {a, b}) {
        // A run that found the other holding a lock says so; none fails otherwise.
        if (r.code != 0) {
            EXPECT_TRUE(r.err.contains(QStringLiteral("другим пользователем")) ||
                        r.err.contains(QStringLiteral("уже идет")))
                << r.code << " " << r.err.toStdString();
        }
    }
    QString why;
    // A run that gave way to the other may have left work behind, so the counts make sense after
    // everything has been driven through.
    ASSERT_TRUE(rig.settle(&why)) << why.toStdString();

    // The two counts find different errors. Fewer than 40 distinct ids means a letter was lost; 41
    // rows with 40 distinct ids would pass this check and fail the next, because one letter was
    // stored twice.
    EXPECT_EQ(rig.count(Side::Whs, QStringLiteral("select count(distinct messageid) from mail_messages where "
                                                  "subject starting with 'Входящее '")),
              n);
    EXPECT_EQ(rig.count(Side::Whs, QStringLiteral("select count(*) from mail_messages where subject starting with 'Входящее '")),
              n);
    // Every outgoing message reached the pharmacy once ...
    QSet<QString> arrived;
    for (const QString &subject : rig.rows(Side::Apt, QStringLiteral("select subject from mail_messages where received "
                                                                     "is not null and subject starting with ?"),
                                           {Variant(QStringLiteral("Исходящее "))}))
        arrived.insert(subject);
    // The set drops repeated subjects, so this shows that none of the 40 is missing but not that
    // none came twice. The comparison with the server's records below covers letters sent twice.
    EXPECT_EQ(arrived.size(), n);
    // ... and the server took from the wholesaler exactly as many messages as it marked sent.
    int fromWhs = 0;
    for (const QJsonObject &r : rig.smtp().records())
        if (r.value(QStringLiteral("from")).toString() == QLatin1String("whs@example.org"))
            ++fromWhs;
    // Both sides count from the start of the rig, so what the wholesaler sent during SetUp is in
    // both numbers. If the two processes sent one message twice, the server would have one record
    // more than there are rows marked sent.
    EXPECT_EQ(fromWhs, rig.count(Side::Whs, QStringLiteral("select count(*) from mail_messages where folder_type = 4 "
                                                           "and received is null")));
}

} // namespace
