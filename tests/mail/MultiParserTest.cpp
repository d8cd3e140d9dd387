// The inbox worked through by the multi-parser on the wholesaler's database: packages
// applied oldest first and answered, gaps and requests answered with the data owed,
// unknown senders kept for the final pass, hostile packages refused with the answer
// their refusal calls for, ordinary mail filed, and the lock, the nested call and the
// hand-overs of a run. Packages come the way the mail checker stores them
// (prc_mail_receive), some of them built and posted by a pharmacy in a database of
// its own.

#include "PackageTestSupport.h"
#include "support/PortableProgram.h"
#include "support/QStringPrint.h"

#include "app/NamedLocksUnit.h"
#include "app/tmIniUnit.h"
#include "core/ActiveProcessUnit.h"
#include "core/kwArchiveSupport.h"
#include "core/kwShowHintUnit.h"
#include "core/kwWaitUnit1.h"
#include "mail/MailThreadManagerUnit.h"
#include "mail/MultiParserUnit.h"
#include "mail/ThreadSafeLoggerUnit.h"
#include "mail/TolmarMailDatamoduleUnit.h"
#include "mail/TolmarMailPackage.h"
#include "mail/TolmarMessage.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/fb/Query.h"
#include "platform/fb/SqlMonitor.h"
#include "platform/fb/Transaction.h"
#include "platform/rtl/CodePages.h"
#include "support/FbTestDatabase.h"

#include <QApplication>
#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>

#include <functional>
#include <vector>

using apptest::exec;
using kw::Variant;

namespace {

TkwMailAddress addr(const QString &name, const QString &box)
{
    TkwMailAddress a;
    a.Name = name;
    a.Address = box;
    return a;
}

QString u8(const char *s)
{
    return QString::fromUtf8(s);
}

std::unique_ptr<TClientDataSet> itemRows(const std::vector<int> &ids, const QString &name = QStringLiteral("Товар"))
{
    auto t = std::make_unique<TClientDataSet>();
    t->FieldDefs.Add(QStringLiteral("ID"), ftLargeint, 0);
    t->FieldDefs.Add(QStringLiteral("NAME"), ftString, 100);
    t->CreateDataSet();
    for (int id : ids) {
        t->Append();
        t->Fields(0)->setAsVariant(Variant(qint64(id)));
        t->Fields(1)->setAsVariant(Variant(name + QString::number(id)));
        t->Post();
    }
    return t;
}

using mailtest::pythonZip;

class MultiParserTest : public apptest::DMTest
{
protected:
    void SetUp() override
    {
        apptest::DMTest::SetUp();
        savedRole = AppSubscriberType;
        AppSubscriberType = stWHS;
        exec(*other, QStringLiteral("update db_vars set my_id = 1001, db_version = 3, main_address = "
                                    "'server@kavit.example'"));
        const QString insert = QStringLiteral("insert into subscriber (id, name, tolmar_mail, subscriber_type, "
                                              "isenabled) values (?, ?, ?, ?, ?)");
        exec(*other, insert, {1001, QStringLiteral("Склад"), QStringLiteral("whs@example.ru"), 2, 1});
        exec(*other, insert, {1002, QStringLiteral("Аптека №1"), QStringLiteral("apteka1@example.ru"), 1, 1});
        exec(*other, QStringLiteral("create table T_ITEMS (ID bigint not null primary key, NAME varchar(100))"));
        kw::detail::setAlertAnimationSteps(0);
        SetProcessStackTimerEnabled(false);
        ClearProcessStack();
        SetProcessStackClock([this] { return clock; });
        open();
    }
    void TearDown() override
    {
        CloseHints();
        ClearProcessStack();
        SetProcessStackClock({});
        TMultiParserHooks::RunActiveScript = {};
        TMultiParserHooks::RunEngineScript = {};
        TMultiParserHooks::SyncTrade = TMultiParserHooks::SyncPreq = TMultiParserHooks::SyncInvoiceRTL =
            TMultiParserHooks::SyncRefusalRTL = TMultiParserHooks::SyncDefectWHS = {};
        TMailThreadManager::MultiParserExecute = {};
        ArchiveLimits() = savedLimits;
        AppSubscriberType = savedRole;
        apptest::DMTest::TearDown();
    }

    void open()
    {
        connectDM();
        store = EnsureTolmarMail();
        ASSERT_NE(store, nullptr);
    }

    // "RW" (pharmacy to wholesaler) writes T_ITEMS, keyed by ID, instead of the schema's rules.
    void useItemRules()
    {
        exec(*other, QStringLiteral("delete from mail_package_sqls where id_mail_package_types = (select id from "
                                    "mail_message_types where char_code = 'RW')"));
        exec(*other, QStringLiteral("insert into mail_package_sqls (id_mail_package_types, table_name, parse_order, "
                                    "key_fields) select id, 'T_ITEMS', 10, 'ID' from mail_message_types where "
                                    "char_code = 'RW'"));
    }

    // A message as the mail checker stores it; its dates are set afterwards, since
    // the order of the inbox is the order of CREATED.
    qint64 receive(TTolmarMessage &msg, double ageDays = 0)
    {
        msg.MsgId = QStringLiteral("<m%1@test.example>").arg(++messages);
        if (msg.Recipients.isEmpty())
            msg.Recipients = {addr(QString(), QStringLiteral("whs@example.ru"))};
        msg.RecievedTime = TDateTime::now();
        const qint64 id = store->PutMailToDB(msg);
        EXPECT_GT(id, 0);
        const TDateTime when(TDateTime::now().value() - ageDays + messages / 86400.0);
        exec(*other, QStringLiteral("update mail_messages set created = ?, received = ? where id = ?"),
             {Variant(when), Variant(when), id});
        return id;
    }

    // A package as subscriber `sender` builds it, received from the address `from`.
    qint64 receivePackage(const QString &type, qint64 last, qint64 current, TClientDataSet *items,
                          qint64 sender = 1002, const QString &from = QStringLiteral("apteka1@example.ru"),
                          double ageDays = 0, const QByteArray &script = QByteArray())
    {
        exec(*other, QStringLiteral("update db_vars set my_id = ?"), {sender});
        TTolmarMessage msg;
        {
            TTolmarMailPackage out;
            out.SetPackageType(type);
            out.SetRecipient(1001);
            out.SetLastSID(last);
            out.SetCurrentSID(current);
            out.SetCurrentDateTime(TDateTime::encodeDate(2026, 3, 4));
            if (items)
                out.ReadCDS(items, QStringLiteral("T_ITEMS"));
            if (!script.isEmpty()) {
                auto entry = std::make_unique<TZipStream>(QStringLiteral("SCRIPT.sql"));
                entry->write(script);
                entry->seek(0);
                out.StreamList().push_back(std::move(entry));
            }
            out.SavePackageToMessage(msg);
        }
        exec(*other, QStringLiteral("update db_vars set my_id = 1001"));
        msg.From = {addr(QStringLiteral("Аптека"), from)};
        msg.Subject = type;
        return receive(msg, ageDays);
    }

    // The texts the pharmacy (subscriber 1002, in a database of its own) posts while
    // `posting` runs there, oldest first.
    QList<QByteArray> pharmacyPosts(const std::function<void(kw::fb::Database &)> &prepare,
                                    const std::function<void()> &posting)
    {
        if (!pharmacy) {
            pharmacy = std::make_unique<kw::test::TestDatabase>(tmp, QStringLiteral("pharmacy.fdb"));
            auto pdb = pharmacy->connect();
            exec(*pdb, QStringLiteral("update db_vars set my_id = 1002, db_version = 3"));
            exec(*pdb, QStringLiteral("insert into subscriber (id, name, tolmar_mail, subscriber_type, isenabled) "
                                      "values (1001, 'Склад', 'whs@example.ru', 2, 1)"));
            exec(*pdb, QStringLiteral("insert into subscriber (id, name, tolmar_mail, subscriber_type, isenabled) "
                                      "values (1002, 'Аптека №1', 'apteka1@example.ru', 1, 1)"));
        }
        {
            auto pdb = pharmacy->connect();
            prepare(*pdb);
        }
        QList<QByteArray> out;
        store = nullptr;
        dm.reset();
        {
            AppSubscriberType = stRTL;
            TDM pharmacyDM;
            pharmacy->configure(*pharmacyDM.DB);
            pharmacyDM.DB->open();
            posting();
            AppSubscriberType = stWHS;
        }
        {
            auto pdb = pharmacy->connect();
            kw::fb::Transaction tr(pdb.get(), apptest::writeWords());
            tr.start();
            kw::fb::Query q(pdb.get(), &tr);
            q.setSQL(QStringLiteral("select body from mail_messages where folder_type = 3 order by id"));
            for (q.execQuery(); !q.eof(); q.next())
                out << q.asBytes(0);
            q.close();
            q.setSQL(QStringLiteral("update mail_messages set folder_type = 4 where folder_type = 3"));
            q.execQuery();
            q.close();
            tr.commit();
        }
        open();
        return out;
    }

    qint64 receiveRaw(const QByteArray &raw, double ageDays = 0)
    {
        TTolmarMessage in;
        in.NoDecode = true;
        in.NoEncode = true;
        in.LoadFromBytes(raw);
        in.RecievedTime = TDateTime::now();
        const qint64 id = store->PutMailToDB(in);
        EXPECT_GT(id, 0);
        ++messages;
        const TDateTime when(TDateTime::now().value() - ageDays + messages / 86400.0);
        exec(*other, QStringLiteral("update mail_messages set created = ?, received = ? where id = ?"),
             {Variant(when), Variant(when), id});
        return id;
    }

    bool processed(qint64 id)
    {
        return count(QStringLiteral("select count(*) from mail_messages where id = ? and folder_type = 2 and "
                                    "processed is not null"),
                     {id}) == 1;
    }

    struct TOut
    {
        qint64 id;
        QString type;
        QString recipients;
        QString subject;
    };
    // The outbox rows after the id.
    std::vector<TOut> outbox(qint64 after = 0)
    {
        std::vector<TOut> rows;
        kw::fb::Transaction tr(other.get(), apptest::writeWords());
        tr.start();
        kw::fb::Query q(other.get(), &tr);
        q.setSQL(QStringLiteral("select id, msg_code, recipients, subject from mail_messages where folder_type = 3 "
                                "and id > ? order by id"));
        q.setParam(0, after);
        for (q.execQuery(); !q.eof(); q.next())
            rows.push_back({q.asInt64(0), q.value(1).toString().trimmed(), q.value(2).toString(),
                            q.value(3).toString()});
        q.close();
        tr.commit();
        return rows;
    }
    int outboxCount(const QString &type, qint64 after = 0)
    {
        int n = 0;
        for (const TOut &o : outbox(after))
            n += o.type == type;
        return n;
    }
    // The package of an outbox message.
    std::unique_ptr<TTolmarMailPackage> outgoingPackage(qint64 id)
    {
        TTolmarMessage msg;
        EXPECT_TRUE(store->GetMessageById(int(id), msg));
        auto p = std::make_unique<TTolmarMailPackage>();
        p->LoadFromMessage(msg);
        return p;
    }

    QStringList notices(qint64 messageId)
    {
        QStringList out;
        kw::fb::Transaction tr(other.get(), apptest::writeWords());
        tr.start();
        kw::fb::Query q(other.get(), &tr);
        q.setSQL(QStringLiteral("select msg from notify_logs where id_mail_messages = ? order by id"));
        q.setParam(0, messageId);
        for (q.execQuery(); !q.eof(); q.next())
            out << q.value(0).toString();
        q.close();
        tr.commit();
        return out;
    }
    qint64 maxMessage() { return count(QStringLiteral("select coalesce(max(id), 0) from mail_messages")); }

    Variant confirmedPoint(const QString &type, qint64 partner)
    {
        return apptest::value(*other, QStringLiteral("select ack_sync_sid from sync where package_type = ? and "
                                                     "id_org = ?"),
                              {type, partner});
    }
    QStringList hints()
    {
        QStringList out;
        for (int i = 0; i < AlertStack().Count(); ++i)
            if (TDesktopAlert *a = AlertStack().Item(i))
                out << a->MessageText();
        return out;
    }

    TdmTolmarMail *store = nullptr;
    std::unique_ptr<kw::test::TestDatabase> pharmacy;
    TSubscriberTypes savedRole = stNONE;
    TArchiveLimits savedLimits = ArchiveLimits();
    std::int64_t clock = 1000000;
    int messages = 0;
};

// --- Order and gaps ----------------------------------------------------------------

// The pharmacy posts two request packages from its own database; the later one is
// read first. It waits, is applied in the next pass after its predecessor, both are
// acknowledged with one acknowledgement, and the hand-over of requests follows the run.
TEST_F(MultiParserTest, ALaterPackageWaitsForItsPredecessorInTheSameRun)
{
    const auto addRequest = [](int preq) {
        return [preq](kw::fb::Database &db) {
            exec(db, QStringLiteral("insert into preq (id, code, id_org, info) values (?, ?, 1001, 'срочно')"),
                 {preq, QStringLiteral("З-%1").arg(preq)});
            for (int i = 1; i <= 2; ++i)
                exec(db, QStringLiteral("insert into preq_rows (id, id_preq, id_prices, quantity, price) values (?, "
                                        "?, ?, ?, 10)"),
                     {preq * 10 + i, preq, 40 + i, i});
        };
    };
    const auto post = [] {
        TTolmarMailPackage out;
        out.SetPackageType(QStringLiteral("RW"));
        out.SetRecipient(1001);
        out.GenerateFullPackage();
        ASSERT_EQ(out.ResultCode(), pprSuccess) << out.ResultString().toStdString();
        out.SavePackageToMail();
    };
    const QList<QByteArray> first = pharmacyPosts(addRequest(500), post);
    const QList<QByteArray> second = pharmacyPosts(addRequest(600), post);
    ASSERT_EQ(first.size(), 1);
    ASSERT_EQ(second.size(), 1);

    const qint64 later = receiveRaw(second.first(), 0.2);
    const qint64 earlier = receiveRaw(first.first(), 0.1);
    AppIniFile()->SetIntegrationPreqCheckExists(true);
    int handedOver = 0;
    TMultiParserHooks::SyncPreq = [&] { ++handedOver; };

    TMultiParser parser;
    const int saved = parser.Execute();
    EXPECT_FALSE(parser.InExecute());
    EXPECT_TRUE(processed(later));
    EXPECT_TRUE(processed(earlier));
    EXPECT_EQ(count(QStringLiteral("select count(*) from preq_rows")), 4);
    const qint64 point = confirmedPoint(QStringLiteral("RW"), 1002).toInt64();
    EXPECT_GT(point, 0);
    EXPECT_EQ(notices(later).size(), 1);
    EXPECT_TRUE(notices(later).value(0).startsWith(u8("Поступили ЗАЯВКИ от покупателей!")));

    // One acknowledgement waits in the outbox, brought up to the later package.
    const auto rows = outbox();
    int acks = 0;
    for (const TOut &o : rows) {
        if (o.type != QLatin1String("RWA"))
            continue;
        ++acks;
        EXPECT_TRUE(o.recipients.contains(QLatin1String("apteka1@example.ru")));
        EXPECT_EQ(outgoingPackage(o.id)->CurrentSID(), point);
    }
    EXPECT_EQ(acks, 1);
    EXPECT_GE(saved, 2);
    EXPECT_EQ(parser.DataNeeded(), QStringList{QStringLiteral("1002=Sended")});
    EXPECT_EQ(parser.DataNeededMessages(QStringLiteral("1002=SENDED")), (QList<int>{int(earlier), int(later)}));

    // The hand-over waits its second after the run, and never runs during one.
    EXPECT_EQ(handedOver, 0);
    clock += 999;
    RunProcessStack();
    EXPECT_EQ(handedOver, 0);
    clock += 2;
    {
        TActiveProcess running;
        RunProcessStack();
        EXPECT_EQ(handedOver, 0);
    }
    RunProcessStack();
    EXPECT_EQ(handedOver, 1);

    // Nothing left: a second run posts nothing and queues nothing.
    const qint64 before = maxMessage();
    EXPECT_EQ(parser.Execute(), 0);
    EXPECT_TRUE(outbox(before).empty());
    EXPECT_EQ(ProcessStackCount(), 0);
}

// A gap that stays open: the package waits while the miss interval runs, then the
// data from the confirmed point is asked for by posting it (even empty).
TEST_F(MultiParserTest, AnOverdueGapIsAnsweredWithTheDataFromTheConfirmedPoint)
{
    useItemRules();
    struct Case
    {
        const char *what;
        double ageDays;
        bool answered;
    };
    const Case cases[] = {
        {"received today", 0.0, false},
        {"within the interval", 1.5, false},
        {"older than the interval", 3.0, true},
    };
    auto rows = itemRows({1, 2});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        exec(*other, QStringLiteral("update mail_messages set folder_type = 2 where folder_type in (1, 3)"));
        const qint64 before = maxMessage();
        const qint64 id = receivePackage(QStringLiteral("RW"), 10, 20, rows.get(), 1002,
                                         QStringLiteral("apteka1@example.ru"), c.ageDays);
        TMultiParser parser;
        parser.Execute();
        EXPECT_EQ(count(QStringLiteral("select count(*) from T_ITEMS")), 0);
        EXPECT_TRUE(confirmedPoint(QStringLiteral("RW"), 1002).isNull());
        EXPECT_EQ(processed(id), c.answered);
        const auto out = outbox(before);
        if (!c.answered) {
            EXPECT_TRUE(out.empty());
            EXPECT_TRUE(notices(id).isEmpty());
            continue;
        }
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].type, QStringLiteral("WR"));
        EXPECT_TRUE(out[0].recipients.contains(QLatin1String("apteka1@example.ru")));
        EXPECT_EQ(notices(id), QStringList{u8(MultiParserText::AutoRequest)});
        EXPECT_EQ(apptest::value(*other, QStringLiteral("select sender || '|' || subject from notify_logs where "
                                                        "id_mail_messages = ?"),
                                 {id})
                      .toString(),
                  QStringLiteral("Аптека №1|Автоматический запрос"));
        EXPECT_EQ(parser.SavedPackageCount(), 1);
    }
}

// A table the wholesaler has no rule for: the rest of the package is applied, the
// user and the journal are told which table and how many rows stayed out, nothing
// from the first change number of those rows on is acknowledged (also by the
// acknowledgements of later packages), and once the rule exists the data is asked
// for again from there and taken when it comes.
TEST_F(MultiParserTest, TablesWithoutARuleAreToldHeldBackAndAskedForAgainOnceTheyHaveOne)
{
    useItemRules();
    exec(*other, QStringLiteral("create table T_EXTRA (ID bigint not null primary key, NAME varchar(100), SID bigint)"));
    SetMailJournalFileName(tmp.file(QStringLiteral("Mail/account_whs.log")));
    const auto closeJournal = qScopeGuard([] {
        MailThreadSafeLogger()->CloseLog();
        SetMailJournalFileName(QString());
    });
    const auto extra = [](const std::vector<int> &ids) {
        auto t = std::make_unique<TClientDataSet>();
        t->FieldDefs.Add(QStringLiteral("ID"), ftLargeint, 0);
        t->FieldDefs.Add(QStringLiteral("NAME"), ftString, 100);
        t->FieldDefs.Add(QStringLiteral("SID"), ftLargeint, 0);
        t->CreateDataSet();
        for (int id : ids) {
            t->Append();
            t->Fields(0)->setAsVariant(Variant(qint64(id)));
            t->Fields(1)->setAsString(QStringLiteral("Отказ %1").arg(id));
            t->Fields(2)->setAsVariant(Variant(qint64(id)));
            t->Post();
        }
        return t;
    };
    const auto send = [&](qint64 last, qint64 current, TClientDataSet *items, TClientDataSet *extras) {
        exec(*other, QStringLiteral("update db_vars set my_id = 1002"));
        TTolmarMessage msg;
        {
            TTolmarMailPackage out;
            out.SetPackageType(QStringLiteral("RW"));
            out.SetRecipient(1001);
            out.SetLastSID(last);
            out.SetCurrentSID(current);
            out.SetCurrentDateTime(TDateTime::encodeDate(2026, 3, 4));
            out.ReadCDS(items, QStringLiteral("T_ITEMS"));
            if (extras)
                out.ReadCDS(extras, QStringLiteral("T_EXTRA"));
            out.SavePackageToMessage(msg);
        }
        exec(*other, QStringLiteral("update db_vars set my_id = 1001"));
        msg.From = {addr(QStringLiteral("Аптека"), QStringLiteral("apteka1@example.ru"))};
        msg.Subject = QStringLiteral("RW");
        return receive(msg);
    };
    const auto acknowledged = [&] {
        const auto out = outbox();
        for (const TOut &o : out)
            if (o.type == QLatin1String("RWA"))
                return outgoingPackage(o.id)->CurrentSID();
        return qint64(-1);
    };
    const auto held = [&] {
        return apptest::value(*other, QStringLiteral("select coalesce(held_sid, -1) || ':' || coalesce(held_tables, '') "
                                                     "from sync where package_type = 'RW' and id_org = 1002"))
            .toString();
    };

    auto items = itemRows({1, 2});
    auto refusals = extra({45, 41, 43});
    const qint64 first = send(0, 100, items.get(), refusals.get());
    TMultiParser parser;
    parser.Execute();
    EXPECT_TRUE(processed(first));
    EXPECT_EQ(count(QStringLiteral("select count(*) from T_ITEMS")), 2);
    EXPECT_EQ(count(QStringLiteral("select count(*) from T_EXTRA")), 0);
    EXPECT_EQ(confirmedPoint(QStringLiteral("RW"), 1002).toInt64(), 100);
    EXPECT_EQ(held(), QStringLiteral("40:T_EXTRA"));
    EXPECT_EQ(acknowledged(), 40);
    const QString notice = apptest::value(*other, QStringLiteral("select msg from notify_logs where id_mail_messages = ? "
                                                                 "and notify_log_type = 1"),
                                          {first})
                               .toString();
    EXPECT_EQ(notice, QStringLiteral("Пакет RW: нет правил приема для таблиц, их данные не сохранены:\r\n"
                                     "T_EXTRA - 3 записи\r\n") +
                          u8(MultiParserText::DroppedTablesEnd));
    QFile journal(tmp.file(QStringLiteral("Mail/account_whs.log")));
    ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
    const QString lines = kw::fromWin1251(journal.readAll());
    EXPECT_TRUE(lines.startsWith(u'!')) << lines.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral(": нет правил приема, данные не сохранены: T_EXTRA - 3 записи")))
        << lines.toStdString();

    // A later package without the table is applied; its acknowledgement stops at the
    // same point. Without the rule nothing is asked for.
    auto more = itemRows({3});
    send(100, 150, more.get(), nullptr);
    parser.Execute();
    parser.Execute();
    EXPECT_EQ(count(QStringLiteral("select count(*) from T_ITEMS")), 3);
    EXPECT_EQ(confirmedPoint(QStringLiteral("RW"), 1002).toInt64(), 150);
    EXPECT_EQ(acknowledged(), 40);
    EXPECT_EQ(outboxCount(QStringLiteral("RWR")), 0);
    EXPECT_EQ(held(), QStringLiteral("40:T_EXTRA"));

    // The rule comes: the data is asked for again from the held point, and the own
    // point goes back there so that the answer is taken.
    exec(*other, QStringLiteral("insert into mail_package_sqls (id_mail_package_types, table_name, parse_order, "
                                "key_fields) select id, 't_extra', 20, 'ID' from mail_message_types where "
                                "char_code = 'RW'"));
    const qint64 before = maxMessage();
    parser.Execute();
    const auto asked = outbox(before);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].type, QStringLiteral("RWR"));
    EXPECT_TRUE(asked[0].recipients.contains(QLatin1String("apteka1@example.ru")));
    auto request = outgoingPackage(asked[0].id);
    EXPECT_EQ(request->LastSID(), 40);
    EXPECT_EQ(request->CurrentSID(), 40);
    EXPECT_EQ(held(), QStringLiteral("-1:"));
    EXPECT_EQ(confirmedPoint(QStringLiteral("RW"), 1002).toInt64(), 40);
    EXPECT_EQ(count(QStringLiteral("select count(*) from notify_logs where msg starting with ? and sender = "
                                   "'Аптека №1'"),
                    {u8("Правила приема таблиц T_EXTRA появились: данные подписчика Аптека №1 (пакеты RW) запрошены "
                        "повторно с изменения 40.")}),
              1);

    // The answer fails to apply (a column the table does not have): the pharmacy gets
    // the error, the user is told that the data is held back again, and the next run
    // asks for it once more from the same point.
    auto broken = std::make_unique<TClientDataSet>();
    broken->FieldDefs.Add(QStringLiteral("ID"), ftLargeint, 0);
    broken->FieldDefs.Add(QStringLiteral("NOPE"), ftString, 10);
    broken->CreateDataSet();
    for (int id : {1, 2, 3}) {
        broken->Append();
        broken->Fields(0)->setAsVariant(Variant(qint64(id)));
        broken->Post();
    }
    const qint64 failed = send(40, 160, broken.get(), refusals.get());
    const qint64 beforeFailure = maxMessage();
    parser.Execute();
    EXPECT_TRUE(processed(failed));
    EXPECT_EQ(count(QStringLiteral("select count(*) from T_EXTRA")), 0);
    EXPECT_EQ(confirmedPoint(QStringLiteral("RW"), 1002).toInt64(), 40);
    EXPECT_EQ(held(), QStringLiteral("40:T_EXTRA"));
    const auto errors = outbox(beforeFailure);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].type, QStringLiteral("ERR"));
    const QString again = u8(
        "Пакет отвечал на повторный запрос данных (таблицы T_EXTRA, с изменения 40) и не принят: "
        "данные снова отложены и будут запрошены еще раз.");
    EXPECT_EQ(count(QStringLiteral("select count(*) from notify_logs where id_mail_messages = ? "
                                   "and notify_log_type = 1 "
                                   "and msg containing ?"),
                    {failed, again}),
              1);
    const qint64 beforeAgain = maxMessage();
    parser.Execute();
    const auto askedAgain = outbox(beforeAgain);
    ASSERT_EQ(askedAgain.size(), 1u);
    EXPECT_EQ(askedAgain[0].type, QStringLiteral("RWR"));
    EXPECT_EQ(outgoingPackage(askedAgain[0].id)->LastSID(), 40);
    EXPECT_EQ(held(), QStringLiteral("-1:"));
    EXPECT_EQ(count(QStringLiteral("select count(*) from notify_logs where msg = ?"),
                    {u8("Данные подписчика Аптека №1 (пакеты RW, таблицы T_EXTRA), не принятые "
                        "после повторного "
                        "запроса, запрошены еще раз с изменения 40.")}),
              1);

    // The pharmacy answers with its data from there: taken whole, acknowledged whole.
    auto all = itemRows({1, 2, 3});
    send(40, 160, all.get(), refusals.get());
    parser.Execute();
    EXPECT_EQ(count(QStringLiteral("select count(*) from T_EXTRA")), 3);
    EXPECT_EQ(confirmedPoint(QStringLiteral("RW"), 1002).toInt64(), 160);
    EXPECT_EQ(acknowledged(), 160);
    EXPECT_EQ(held(), QStringLiteral("-1:"));
    EXPECT_EQ(apptest::value(
                  *other, QStringLiteral("select count(*) from sync where resend_sid is not null"))
                  .toInt64(),
              0);
}

// Data asked for again for a reason of its own (the tables always had rules: an
// upgrade found rows refused that must come again): the request gives the reason, and
// the answer, which repeats everything from the point asked from, writes again only
// the tables asked for up to the point acknowledged before; the rows of the other
// tables there were taken then (and changed or deleted here since) and are left alone,
// counted in the notice. What is new in the answer is taken whole.
TEST_F(MultiParserTest, DataAskedForAgainWritesAgainOnlyTheTablesAskedFor)
{
    // The rows carry the sender's change numbers; the tables keep none of their own.
    for (const char *ddl : {"create table T_DOCS (ID bigint not null primary key, NAME varchar(100))",
                            "create table T_EXTRA (ID bigint not null primary key, NAME varchar(100))"})
        exec(*other, u8(ddl));
    exec(*other, QStringLiteral("delete from mail_package_sqls where id_mail_package_types = (select id from "
                                "mail_message_types where char_code = 'RW')"));
    for (const char *table : {"T_DOCS", "T_EXTRA"})
        exec(*other, QStringLiteral("insert into mail_package_sqls (id_mail_package_types, table_name, parse_order, "
                                    "key_fields, field_replacements) select id, ?, 10, 'ID', 'SID=' from "
                                    "mail_message_types where char_code = 'RW'"),
             {u8(table)});
    SetMailJournalFileName(tmp.file(QStringLiteral("Mail/account_whs.log")));
    const auto closeJournal = qScopeGuard([] {
        MailThreadSafeLogger()->CloseLog();
        SetMailJournalFileName(QString());
    });
    // Rows "id:name:sid".
    const auto rows = [](const QStringList &list) {
        auto t = std::make_unique<TClientDataSet>();
        t->FieldDefs.Add(QStringLiteral("ID"), ftLargeint, 0);
        t->FieldDefs.Add(QStringLiteral("NAME"), ftString, 100);
        t->FieldDefs.Add(QStringLiteral("SID"), ftLargeint, 0);
        t->CreateDataSet();
        for (const QString &row : list) {
            const QStringList parts = row.split(u':');
            t->Append();
            t->Fields(0)->setAsVariant(Variant(parts[0].toLongLong()));
            t->Fields(1)->setAsString(parts[1]);
            t->Fields(2)->setAsVariant(Variant(parts[2].toLongLong()));
            t->Post();
        }
        return t;
    };
    const auto send = [&](qint64 last, qint64 current, TClientDataSet *docs, TClientDataSet *extra) {
        exec(*other, QStringLiteral("update db_vars set my_id = 1002"));
        TTolmarMessage msg;
        {
            TTolmarMailPackage out;
            out.SetPackageType(QStringLiteral("RW"));
            out.SetRecipient(1001);
            out.SetLastSID(last);
            out.SetCurrentSID(current);
            out.SetCurrentDateTime(TDateTime::encodeDate(2026, 3, 4));
            out.ReadCDS(docs, QStringLiteral("T_DOCS"));
            out.ReadCDS(extra, QStringLiteral("T_EXTRA"));
            out.SavePackageToMessage(msg);
        }
        exec(*other, QStringLiteral("update db_vars set my_id = 1001"));
        msg.From = {addr(QStringLiteral("Аптека"), QStringLiteral("apteka1@example.ru"))};
        msg.Subject = QStringLiteral("RW");
        return receive(msg);
    };
    const auto table = [&](const char *name) {
        return apptest::value(*other, QStringLiteral("select list(id || ':' || name, ' ') from (select * from %1 order "
                                                     "by id)")
                                          .arg(u8(name)))
            .toString();
    };

    auto docs = rows({QStringLiteral("1:Заявка:50"), QStringLiteral("2:Отказ:60")});
    auto none = rows({});
    TMultiParser parser;
    send(0, 100, docs.get(), none.get());
    parser.Execute();
    ASSERT_EQ(table("T_DOCS"), QStringLiteral("1:Заявка 2:Отказ"));
    // Changed and deleted here since.
    exec(*other, QStringLiteral("update T_DOCS set name = 'Заявка исправлена' where id = 1"));
    exec(*other, QStringLiteral("delete from T_DOCS where id = 2"));
    exec(*other, QStringLiteral("update sync set held_sid = 0, held_tables = 'T_EXTRA', held_reason = 'Строки "
                                "справочника были отклонены' where package_type = 'RW' and id_org = 1002"));

    const qint64 before = maxMessage();
    parser.Execute();
    const auto asked = outbox(before);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].type, QStringLiteral("RWR"));
    EXPECT_EQ(outgoingPackage(asked[0].id)->LastSID(), 0);
    EXPECT_EQ(count(QStringLiteral("select count(*) from notify_logs where msg = ?"),
                    {u8("Строки справочника были отклонены: данные подписчика Аптека №1 (пакеты RW, таблицы T_EXTRA) "
                        "запрошены повторно с изменения 0.")}),
              1);
    EXPECT_EQ(apptest::value(*other, QStringLiteral("select resend_sid || ':' || coalesce(resend_upto, '-') || ':' "
                                                    "|| coalesce(held_reason, '-') from sync where package_type = "
                                                    "'RW' and id_org = 1002"))
                  .toString(),
              QStringLiteral("0:100:-"));

    // The answer: everything from 0 again, and what is new.
    auto again = rows({QStringLiteral("1:Заявка:50"), QStringLiteral("2:Отказ:60"), QStringLiteral("3:Новая:120")});
    auto extra = rows({QStringLiteral("7:Справочник:40"), QStringLiteral("8:Справочник новый:130")});
    const qint64 answer = send(0, 150, again.get(), extra.get());
    parser.Execute();
    EXPECT_TRUE(processed(answer));
    EXPECT_EQ(table("T_DOCS"), QStringLiteral("1:Заявка исправлена 3:Новая"));
    EXPECT_EQ(table("T_EXTRA"), QStringLiteral("7:Справочник 8:Справочник новый"));
    EXPECT_EQ(confirmedPoint(QStringLiteral("RW"), 1002).toInt64(), 150);
    EXPECT_EQ(apptest::value(*other, QStringLiteral("select count(*) from sync where resend_sid is not null or "
                                                    "resend_upto is not null"))
                  .toInt64(),
              0);
    const QStringList told = notices(answer);
    ASSERT_EQ(told.size(), 1) << told.join('|').toStdString();
    EXPECT_TRUE(told.first().endsWith(u8("Пакет RW повторил данные, принятые раньше; эти строки не записаны "
                                         "снова:\r\nT_DOCS - 2 записи")))
        << told.first().toStdString();
    MailThreadSafeLogger()->CloseLog();
    QFile journal(tmp.file(QStringLiteral("Mail/account_whs.log")));
    ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
    EXPECT_TRUE(kw::fromWin1251(journal.readAll())
                    .contains(u8("Пакет RW от Аптека №1 (1002): не записаны снова строки, принятые раньше: T_DOCS - 2 "
                                 "записи")));

    // A later package is no answer: it is written whole.
    auto later = rows({QStringLiteral("1:Заявка снова:160")});
    send(150, 170, later.get(), none.get());
    parser.Execute();
    EXPECT_EQ(table("T_DOCS"), QStringLiteral("1:Заявка снова 3:Новая"));
}

// A large package is applied under the wait window, a small one without it.
TEST_F(MultiParserTest, LargePackagesAreAppliedUnderTheWaitWindow)
{
    useItemRules();
    struct Case
    {
        const char *what;
        int rows;
        int nameLength;
        bool shown;
    };
    const Case cases[] = {
        {"a small package", 3, 10, false},
        {"a package over 100000 bytes", 1500, 80, true},
    };
    qint64 sid = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> ids;
        for (int i = 1; i <= c.rows; ++i)
            ids.push_back(int(sid) * 1000 + i);
        auto rows = itemRows(ids, QString(c.nameLength, QLatin1Char('n')));
        const qint64 id = receivePackage(QStringLiteral("RW"), sid, sid + 10, rows.get());
        sid += 10;
        QStringList seen;
        const int monitor = kw::fb::addSqlMonitor([&](kw::fb::TraceKind kind, const QString &text) {
            if (kind != kw::fb::TraceKind::Execute || !text.contains(QLatin1String("insert into T_ITEMS")))
                return;
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *form = qobject_cast<TWaitForm *>(w); form && form->Wait())
                    seen << form->Wait()->Text();
        });
        TMultiParser parser;
        parser.Execute();
        kw::fb::removeSqlMonitor(monitor);
        EXPECT_TRUE(processed(id));
        seen.removeDuplicates();
        EXPECT_EQ(seen, c.shown ? QStringList{u8(MultiParserText::PackageWait)} : QStringList());
    }
}

// --- Requests ----------------------------------------------------------------------

TEST_F(MultiParserTest, RequestsOfOneSubscriberAreAnsweredByOnePackage)
{
    useItemRules();
    exec(*other, QStringLiteral("execute procedure save_package_sync_time ('WR', 1002, 1, 50, current_timestamp)"));
    struct Case
    {
        const char *what;
        std::vector<std::pair<const char *, qint64>> messages;  // type, current SID
        QStringList keys;
        int wrPackages;
        qint64 lastSID;  // of the package posted; -1 when from the confirmed point
    };
    const Case cases[] = {
        {"two requests for one point", {{"WRR", 60}, {"WRR", 60}}, {QStringLiteral("1002=Ack")}, 1, -1},
        {"a request below the confirmed point", {{"WRR", 30}}, {QStringLiteral("1002=Ack:30")}, 1, 30},
        {"a data package and a request", {{"RW", 0}, {"WRR", 60}},
         {QStringLiteral("1002=Ack"), QStringLiteral("1002=Sended")}, 1, -1},
    };
    auto rows = itemRows({7});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        exec(*other, QStringLiteral("update mail_messages set folder_type = 2 where folder_type in (1, 3)"));
        exec(*other, QStringLiteral("delete from sync where package_type = 'RW'"));
        const qint64 before = maxMessage();
        QList<qint64> ids;
        for (const auto &[type, sid] : c.messages) {
            const QString t = QString::fromLatin1(type);
            ids << receivePackage(t, 0, t == QLatin1String("RW") ? 5 : sid,
                                  t == QLatin1String("RW") ? rows.get() : nullptr);
        }
        TMultiParser parser;
        parser.Execute();
        for (qint64 id : ids)
            EXPECT_TRUE(processed(id)) << id;
        EXPECT_EQ(parser.DataNeeded(), c.keys);
        EXPECT_EQ(outboxCount(QStringLiteral("WR"), before), c.wrPackages);
        for (const TOut &o : outbox(before)) {
            if (o.type != QLatin1String("WR"))
                continue;
            auto p = outgoingPackage(o.id);
            EXPECT_EQ(p->Recipient(), 1002);
            if (c.lastSID >= 0)
                EXPECT_EQ(p->LastSID(), c.lastSID);
            else
                EXPECT_EQ(p->LastSID(), 50);
        }
    }
}

// Data that cannot be generated: the asking messages are finished and the user learns
// why, under the sender and subject of the first of them.
TEST_F(MultiParserTest, AGenerationErrorIsToldUnderTheFirstAskingMessage)
{
    exec(*other, QStringLiteral("insert into mail_package_sqls (id_mail_package_types, table_name, parse_order, "
                                "sql_text) select id, 'T_BROKEN', 1, 'select * from NO_SUCH_TABLE' from "
                                "mail_message_types where char_code = 'WR'"));
    const qint64 first = receivePackage(QStringLiteral("WRR"), 0, 0, nullptr, 1002,
                                        QStringLiteral("apteka1@example.ru"), 0.2);
    const qint64 second = receivePackage(QStringLiteral("WRR"), 0, 0, nullptr, 1002,
                                         QStringLiteral("apteka1@example.ru"), 0.1);
    const qint64 before = maxMessage();
    TMultiParser parser;
    EXPECT_EQ(parser.Execute(), 0);
    EXPECT_TRUE(processed(first));
    EXPECT_TRUE(processed(second));
    EXPECT_TRUE(outbox(before).empty());
    const QStringList n = notices(first);
    ASSERT_EQ(n.size(), 1);
    EXPECT_TRUE(n.first().startsWith(u8(MultiParserText::GenerationError))) << n.first().toStdString();
    EXPECT_TRUE(n.first().contains(QLatin1String("NO_SUCH_TABLE"))) << n.first().toStdString();
    EXPECT_EQ(apptest::value(*other, QStringLiteral("select sender || '|' || subject from notify_logs where "
                                                    "id_mail_messages = ?"),
                             {first})
                  .toString(),
              QStringLiteral("Аптека <apteka1@example.ru>|WRR"));
    EXPECT_TRUE(notices(second).isEmpty());
}

// --- Senders -----------------------------------------------------------------------

// A package from a pharmacy that another package of the same run registers is applied
// once the pharmacy exists; one still unknown after the passes is answered with "ERR"
// in the final pass (to the exchange server, since nobody else has an address).
TEST_F(MultiParserTest, UnknownSendersWaitForTheFinalPass)
{
    useItemRules();
    exec(*other, QStringLiteral("insert into mail_package_sqls (id_mail_package_types, table_name, parse_order, "
                                "key_fields) select id, 'SUBSCRIBER', 5, 'ID' from mail_message_types where "
                                "char_code = 'RW'"));
    auto newcomer = std::make_unique<TClientDataSet>();
    for (const char *f : {"ID", "SUBSCRIBER_TYPE", "ISENABLED"})
        newcomer->FieldDefs.Add(QString::fromLatin1(f), ftLargeint, 0);
    newcomer->FieldDefs.Add(QStringLiteral("NAME"), ftString, 100);
    newcomer->FieldDefs.Add(QStringLiteral("TOLMAR_MAIL"), ftString, 100);
    newcomer->CreateDataSet();
    newcomer->Append();
    newcomer->Fields(0)->setAsVariant(Variant(qint64(1005)));
    newcomer->Fields(1)->setAsVariant(Variant(qint64(1)));
    newcomer->Fields(2)->setAsVariant(Variant(qint64(1)));
    newcomer->Fields(3)->setAsVariant(Variant(QStringLiteral("Аптека №5")));
    newcomer->Fields(4)->setAsVariant(Variant(QStringLiteral("apteka5@example.ru")));
    newcomer->Post();

    auto rows5 = itemRows({5});
    auto rows6 = itemRows({6});
    const qint64 fromNewcomer =
        receivePackage(QStringLiteral("RW"), 0, 10, rows5.get(), 1005, QStringLiteral("apteka5@example.ru"), 0.3);
    const qint64 fromStranger =
        receivePackage(QStringLiteral("RW"), 0, 10, rows6.get(), 1006, QStringLiteral("apteka6@example.ru"), 0.2);
    // The registering package.
    exec(*other, QStringLiteral("update db_vars set my_id = 1002"));
    TTolmarMessage msg;
    {
        TTolmarMailPackage out;
        out.SetPackageType(QStringLiteral("RW"));
        out.SetRecipient(1001);
        out.SetCurrentSID(3);
        out.ReadCDS(newcomer.get(), QStringLiteral("SUBSCRIBER"));
        out.SavePackageToMessage(msg);
    }
    exec(*other, QStringLiteral("update db_vars set my_id = 1001"));
    msg.From = {addr(QString(), QStringLiteral("apteka1@example.ru"))};
    const qint64 registering = receive(msg, 0.1);

    const qint64 before = maxMessage();
    TMultiParser parser;
    parser.Execute();
    EXPECT_TRUE(processed(registering));
    EXPECT_TRUE(processed(fromNewcomer));
    EXPECT_TRUE(processed(fromStranger));
    EXPECT_EQ(count(QStringLiteral("select count(*) from T_ITEMS where ID = 5")), 1);
    EXPECT_EQ(count(QStringLiteral("select count(*) from T_ITEMS where ID = 6")), 0);
    EXPECT_EQ(parser.InvalidSubscribers(),
              (QStringList{QString::number(fromNewcomer), QString::number(fromStranger)}));

    int errs = 0;
    for (const TOut &o : outbox(before)) {
        if (o.type != QLatin1String("ERR"))
            continue;
        ++errs;
        EXPECT_TRUE(o.recipients.contains(QLatin1String("server@kavit.example"))) << o.recipients.toStdString();
        EXPECT_FALSE(o.recipients.contains(QLatin1String("apteka6@example.ru"))) << o.recipients.toStdString();
        EXPECT_EQ(outgoingPackage(o.id)->PackageText(), u8("Пакет от подписчика , который не найден в списке"));
    }
    EXPECT_EQ(errs, 1);
    EXPECT_EQ(notices(fromStranger),
              QStringList{u8("Ошибка при приеме пакета: Пакет от подписчика , который не найден в списке")});
}

// --- Hostile packages ----------------------------------------------------------------

TEST_F(MultiParserTest, HostilePackagesGetTheAnswerTheirRefusalCallsFor)
{
    useItemRules();
    DM->SetSupportAddress(QStringLiteral("support@kavit.example"));
    ArchiveLimits().MaxUnpackedMemory = 4096;
    ArchiveLimits().MaxUnpackedSize = 4096;
    const QByteArray ini = QByteArray("[COMMON]\r\nPacketType=RW\r\nCurrentTime=0\r\nLastTime=0\r\nRecipient=1001\r\n"
                                      "Sender=1002\r\nCurrentSID=10\r\nLastSID=0\r\nDBVersion=3\r\nPackageTxt=\r\n\r\n");
    const auto archiveMessage = [&](const std::vector<std::pair<QString, QByteArray>> &entries) {
        TTolmarMessage msg;
        msg.MessageType = QStringLiteral("RW");
        msg.From = {addr(QString(), QStringLiteral("apteka1@example.ru"))};
        msg.MessageParts.append(kw::inet::TMimePart::Attachment(QStringLiteral("packagedata"), pythonZip(entries)));
        return msg;
    };
    auto bogus = std::make_unique<TClientDataSet>();
    bogus->FieldDefs.Add(QStringLiteral("ID"), ftLargeint, 0);
    bogus->FieldDefs.Add(QStringLiteral("NAME\" = 'x', \"ID"), ftString, 20);
    bogus->CreateDataSet();
    bogus->Append();
    bogus->Fields(0)->setAsVariant(Variant(qint64(9)));
    bogus->Post();

    // A subscriber of the exchange server's role that is not the exchange server.
    exec(*other, QStringLiteral("insert into subscriber (id, name, tolmar_mail, subscriber_type, isenabled) values "
                                "(1009, 'Второй сервер', 'srv2@kavit.example', 0, 1)"));
    // Kept: left in the inbox unanswered (scripts never reach the final pass).
    enum TAnswer { Forward, ErrToSubscriber, ErrToServerRole, Kept };
    struct Case
    {
        const char *what;
        std::function<qint64()> store;
        TAnswer answer;
        const char *notice;  // the beginning
    };
    const std::vector<Case> cases = {
        {"an entry climbing out", [&] {
             TTolmarMessage m = archiveMessage({{QStringLiteral("../T_ITEMS.cds"), "x"}, {QStringLiteral("INI.INI"), ini}});
             return receive(m);
         },
         Forward, "Ошибка при чтении пакета: \r\n"},
        {"an absolute entry", [&] {
             TTolmarMessage m = archiveMessage({{QStringLiteral("/tmp/T_ITEMS.cds"), "x"}, {QStringLiteral("INI.INI"), ini}});
             return receive(m);
         },
         Forward, "Ошибка при чтении пакета: \r\n"},
        {"a link", [&] {
             TTolmarMessage m = archiveMessage({{QStringLiteral("@T_ITEMS.cds"), "/etc/passwd"}, {QStringLiteral("INI.INI"), ini}});
             return receive(m);
         },
         Forward, "Ошибка при чтении пакета: \r\n"},
        {"over the unpacking limits", [&] {
             TTolmarMessage m = archiveMessage({{QStringLiteral("T_ITEMS.cds"), QByteArray(20000, 'a')},
                                                {QStringLiteral("INI.INI"), ini}});
             return receive(m);
         },
         Forward, "Ошибка при чтении пакета: \r\n"},
        {"a body that is no package", [&] {
             TTolmarMessage m;
             m.MessageType = QStringLiteral("RW");
             m.From = {addr(QString(), QStringLiteral("apteka1@example.ru"))};
             m.Body = {QStringLiteral("Здравствуйте")};
             return receive(m);
         },
         Forward, "Ошибка при чтении пакета: \r\n"},
        // Change numbers a partner cannot have written: refused, never taken as applied.
        {"a change number beyond 32 bits", [&] {
             QByteArray bad = ini;
             bad.replace("CurrentSID=10", "CurrentSID=99999999999");
             TTolmarMessage m = archiveMessage({{QStringLiteral("INI.INI"), bad}});
             return receive(m);
         },
         ErrToSubscriber,
         "Ошибка при приеме пакета: Неправильно указаны свойства пакета (CurrentSID=99999999999). Ошибка требует "
         "вмешательства службы поддержки."},
        {"a negative change number", [&] {
             QByteArray bad = ini;
             bad.replace("LastSID=0", "LastSID=-5");
             TTolmarMessage m = archiveMessage({{QStringLiteral("INI.INI"), bad}});
             return receive(m);
         },
         ErrToSubscriber, "Ошибка при приеме пакета: Неправильно указаны свойства пакета (LastSID=-5)."},
        {"a change number that is no number", [&] {
             QByteArray bad = ini;
             bad.replace("CurrentSID=10", "CurrentSID=1e3");
             TTolmarMessage m = archiveMessage({{QStringLiteral("INI.INI"), bad}});
             return receive(m);
         },
         ErrToSubscriber, "Ошибка при приеме пакета: Неправильно указаны свойства пакета (CurrentSID=1e3)."},
        {"a forged From", [&] {
             auto rows = itemRows({1});
             return receivePackage(QStringLiteral("RW"), 0, 10, rows.get(), 1002, QStringLiteral("evil@example.ru"));
         },
         ErrToSubscriber,
         "Ошибка при приеме пакета: Адрес отправителя письма не совпадает с адресом подписчика в системе Kavit."},
        {"field names that are no columns", [&] { return receivePackage(QStringLiteral("RW"), 0, 10, bogus.get()); },
         ErrToSubscriber, "Ошибка при приеме пакета: Поле "},
        {"a script from a pharmacy",
         [&] {
             return receivePackage(QStringLiteral("DS"), 0, 0, nullptr, 1002, QStringLiteral("apteka1@example.ru"), 0,
                                   "create table T_HACKED (X integer);\r\n");
         },
         ErrToSubscriber, "Ошибка при приеме пакета: Данные типы пользователей не могут посылать пакеты данного типа."},
        {"queries from a pharmacy", [&] { return receivePackage(QStringLiteral("PQ"), 0, 0, nullptr); },
         ErrToSubscriber, "Ошибка при приеме пакета: Данные типы пользователей не могут посылать пакеты данного типа."},
        {"queries from a subscriber of the server's role",
         [&] {
             return receivePackage(QStringLiteral("PQ"), 0, 0, nullptr, 1009, QStringLiteral("srv2@kavit.example"));
         },
         ErrToServerRole, "Ошибка при приеме пакета: Данный подписчик не может присылать пакеты данного типа"},
        {"a script from a subscriber of the server's role",
         [&] {
             return receivePackage(QStringLiteral("DS"), 0, 0, nullptr, 1009, QStringLiteral("srv2@kavit.example"), 0,
                                   "create table T_HACKED (X integer);\r\n");
         },
         Kept, ""},
    };
    // Every package that failed or was refused is a '!' line of the mail journal.
    SetMailJournalFileName(tmp.file(QStringLiteral("Mail/account_whs.log")));
    const auto closeJournal = qScopeGuard([] {
        MailThreadSafeLogger()->CloseLog();
        SetMailJournalFileName(QString());
    });
    const auto failedLines = [&] {
        MailThreadSafeLogger()->CloseLog();
        QFile journal(tmp.file(QStringLiteral("Mail/account_whs.log")));
        QStringList lines;
        if (journal.open(QIODevice::ReadOnly))
            for (const QString &line : kw::fromWin1251(journal.readAll()).split(u'\n'))
                if (line.startsWith(u'!') && line.contains(u8(" не принят: ")))
                    lines << line.trimmed();
        return lines;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const qint64 id = c.store();
        TMultiParser parser;
        const int journalBefore = failedLines().size();
        parser.Execute();
        const QStringList journalNow = failedLines();
        EXPECT_EQ(journalNow.size(), journalBefore + (c.answer == Kept ? 0 : 1)) << journalNow.join('\n').toStdString();
        if (c.answer == ErrToSubscriber && !journalNow.isEmpty()) {
            const QString reason = u8(c.notice).mid(u8("Ошибка при приеме пакета: ").size());
            EXPECT_TRUE(journalNow.last().contains(QStringLiteral(" не принят: ") + reason))
                << journalNow.last().toStdString();
            EXPECT_TRUE(journalNow.last().contains(QRegularExpression(QStringLiteral("Пакет [A-Z]+ от ")))) << journalNow.last().toStdString();
        }
        if (c.answer == Kept) {
            EXPECT_FALSE(processed(id));
            EXPECT_TRUE(notices(id).isEmpty());
            EXPECT_TRUE(outbox(id).empty());
            EXPECT_EQ(count(QStringLiteral("select count(*) from rdb$relations where rdb$relation_name = 'T_HACKED'")),
                      0);
            exec(*other, QStringLiteral("update mail_messages set folder_type = 2 where id = ?"), {id});
            continue;
        }
        EXPECT_TRUE(processed(id));
        const QStringList n = notices(id);
        ASSERT_EQ(n.size(), 1) << n.join('|').toStdString();
        EXPECT_TRUE(n.first().startsWith(u8(c.notice))) << n.first().toStdString();
        const auto out = outbox(id);
        ASSERT_EQ(out.size(), 1u);
        if (c.answer == Forward) {
            EXPECT_EQ(out[0].type, QStringLiteral("IF"));
            EXPECT_EQ(out[0].recipients, QStringLiteral("support@kavit.example"));
            EXPECT_TRUE(out[0].subject.contains(u8("Ошибка при чтении пакета: "))) << out[0].subject.toStdString();
        } else {
            EXPECT_EQ(out[0].type, QStringLiteral("ERR"));
            const QLatin1String to(c.answer == ErrToSubscriber ? "apteka1@example.ru" : "srv2@kavit.example");
            EXPECT_TRUE(out[0].recipients.contains(to)) << out[0].recipients.toStdString();
            EXPECT_FALSE(out[0].recipients.contains(QLatin1String("evil@example.ru"))) << out[0].recipients.toStdString();
        }
        EXPECT_EQ(count(QStringLiteral("select count(*) from T_ITEMS")), 0);
        EXPECT_TRUE(confirmedPoint(QStringLiteral("RW"), 1002).isNull());
        EXPECT_EQ(count(QStringLiteral("select count(*) from rdb$relations where rdb$relation_name = 'T_HACKED'")), 0);
    }
}

// The exchange server's own script and query packages run and are answered.
TEST_F(MultiParserTest, ServerScriptsAndQueriesRunAndAreAnswered)
{
    auto queries = std::make_unique<TClientDataSet>();
    queries->FieldDefs.Add(QStringLiteral("sql_text"), ftString, 200);
    queries->FieldDefs.Add(QStringLiteral("result_tablename"), ftString, 40);
    queries->CreateDataSet();
    queries->Append();
    queries->Fields(0)->setAsString(QStringLiteral("select count(*) as N from subscriber"));
    queries->Fields(1)->setAsString(QStringLiteral("counted"));
    queries->Post();
    struct Case
    {
        const char *type;
        const char *answer;
    };
    for (const Case &c : {Case{"DS", "DSA"}, Case{"PQ", "PQA"}}) {
        SCOPED_TRACE(c.type);
        exec(*other, QStringLiteral("update db_vars set my_id = 0"));
        TTolmarMessage msg;
        {
            TTolmarMailPackage out;
            out.SetPackageType(QString::fromLatin1(c.type));
            out.SetRecipient(1001);
            if (QLatin1String(c.type) == QLatin1String("DS")) {
                auto entry = std::make_unique<TZipStream>(QStringLiteral("SCRIPT.sql"));
                entry->write("create table T_DONE (X integer);\r\n");
                entry->seek(0);
                out.StreamList().push_back(std::move(entry));
            } else {
                out.ReadCDS(queries.get(), QStringLiteral("queries.cds"));
            }
            out.SavePackageToMessage(msg);
        }
        exec(*other, QStringLiteral("update db_vars set my_id = 1001"));
        msg.From = {addr(QString(), QStringLiteral("server@kavit.example"))};
        const qint64 id = receive(msg);
        TMultiParser parser;
        EXPECT_EQ(parser.Execute(), 1);
        EXPECT_TRUE(processed(id));
        const auto out = outbox(id);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].type, QString::fromLatin1(c.answer));
        EXPECT_TRUE(out[0].recipients.contains(QLatin1String("server@kavit.example"))) << out[0].recipients.toStdString();
    }
    EXPECT_EQ(count(QStringLiteral("select count(*) from rdb$relations where rdb$relation_name = 'T_DONE'")), 1);
}

// --- Other message kinds -----------------------------------------------------------------

TEST_F(MultiParserTest, MessagesOfTheOtherKindsAreFiledAndTold)
{
    DM->SetSupportAddress(QStringLiteral("support@kavit.example"));
    struct Case
    {
        const char *type;
        bool processed;
        bool forwarded;
        const char *notice;
        TNotifyLogTypes kind;
    };
    const Case cases[] = {
        {"ERR", true, true, MultiParserText::ErrorMail, atError},
        {"IF", true, true, MultiParserText::Developers, atALERT},
        {"A", true, false, MultiParserText::Information, atInformation},
        {"DSF", true, true, MultiParserText::ScriptFailed, atALERT},
        {"PQA", false, false, MultiParserText::AnswerArrived, atInformation},
        {"U", false, false, MultiParserText::MailArrived, atInformation},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        TTolmarMessage m;
        m.MessageType = QString::fromLatin1(c.type);
        // A sender's name longer than the notification keeps: the notice is still stored.
        m.From = {addr(QStringLiteral("Сервер ") + QString(300, QChar(u'я')), QStringLiteral("server@kavit.example"))};
        m.Subject = QStringLiteral("Тема ") + m.MessageType;
        m.Body = {QStringLiteral("текст")};
        const qint64 id = receive(m);
        TMultiParser parser;
        parser.Execute();
        EXPECT_EQ(processed(id), c.processed);
        EXPECT_EQ(notices(id), QStringList{u8(c.notice)});
        EXPECT_EQ(apptest::value(*other, QStringLiteral("select notify_log_type from notify_logs where "
                                                        "id_mail_messages = ?"),
                                 {id})
                      .toInt64(),
                  int(c.kind));
        EXPECT_EQ(outboxCount(QStringLiteral("IF"), id), c.forwarded ? 1 : 0);
        // Unprocessed messages are told once, however often the inbox is read.
        parser.Execute();
        EXPECT_EQ(notices(id).size(), 1);
        exec(*other, QStringLiteral("update mail_messages set folder_type = 2 where id = ?"), {id});
    }
}

// Ids beyond 32 bits end that message with the range error; the others go on.
TEST_F(MultiParserTest, IdsBeyond32BitsEndOnlyTheirMessage)
{
    useItemRules();
    auto rows = itemRows({1});
    const qint64 normal = receivePackage(QStringLiteral("RW"), 0, 10, rows.get());
    exec(*other, QStringLiteral("alter sequence gen_super restart with 3000000000"));
    auto rows2 = itemRows({2});
    const qint64 huge = receivePackage(QStringLiteral("RW"), 10, 20, rows2.get());
    ASSERT_GT(huge, qint64(std::numeric_limits<qint32>::max()));
    TMultiParser parser;
    parser.Execute();
    EXPECT_TRUE(processed(normal));
    EXPECT_FALSE(processed(huge));
    EXPECT_EQ(count(QStringLiteral("select count(*) from T_ITEMS")), 1);
    const QStringList n = notices(huge);
    ASSERT_EQ(n.size(), 1);
    EXPECT_TRUE(n.first().startsWith(u8("Ошибка при приеме пакета: Ошибка проверки диапазона"))) << n.first().toStdString();
}

// --- Ordinary mail -------------------------------------------------------------------------

TEST_F(MultiParserTest, AutoMailFilesGoToTheSendersFolder)
{
    const QString exportDir = tmp.file(QStringLiteral("export"));
    AppIniFile()->SetStdExportDir(exportDir);
    const QString folder = exportDir + QStringLiteral("/Apteka 1/");
    QDir().mkpath(folder);
    {
        QFile old(folder + QStringLiteral("price.xls"));
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    const auto autoMail = [&](const std::vector<std::pair<QString, QByteArray>> &entries, const QString &sender) {
        TTolmarMessage m;
        m.MessageType = QStringLiteral("U");
        m.From = {addr(sender, QStringLiteral("partner@example.ru"))};
        m.Subject = QStringLiteral("auto_mail");
        m.Body = {QStringLiteral("файлы")};
        m.MessageParts.append(kw::inet::TMimePart::Attachment(QStringLiteral("files.zip"), pythonZip(entries)));
        return receive(m);
    };

    const qint64 good = autoMail({{QStringLiteral("price.xls"), "new"}, {QStringLiteral("sub/stock.txt"), "1"}},
                                 QStringLiteral("Apteka 1"));
    TMultiParser parser;
    parser.Execute();
    EXPECT_TRUE(processed(good));
    QFile old(folder + QStringLiteral("price.xls"));
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("old"));
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    EXPECT_EQ(names.size(), 3) << names.join(',').toStdString();
    EXPECT_TRUE(names.contains(QStringLiteral("stock.txt")));
    QString renamed;
    for (const QString &n : names)
        if (n.startsWith(QLatin1String("price")) && n != QLatin1String("price.xls"))
            renamed = n;
    ASSERT_FALSE(renamed.isEmpty());
    QFile fresh(folder + renamed);
    ASSERT_TRUE(fresh.open(QIODevice::ReadOnly));
    EXPECT_EQ(fresh.readAll(), QByteArray("new"));
    const QStringList told = [&] {
        QStringList out;
        kw::fb::Transaction tr(other.get(), apptest::writeWords());
        tr.start();
        kw::fb::Query q(other.get(), &tr);
        q.setSQL(QStringLiteral("select msg from notify_logs where msg starting with ?"));
        q.setParam(0, u8(MultiParserText::FileArrived));
        for (q.execQuery(); !q.eof(); q.next())
            out << q.value(0).toString();
        tr.commit();
        out.sort();
        return out;
    }();
    EXPECT_EQ(told, (QStringList{u8("Поступил файл price.xls"), u8("Поступил файл stock.txt")}));

    // A hostile archive and a hostile sender name: nothing is written outside, the
    // temporary folder goes, the message stays for the user with the error.
    struct Case
    {
        const char *what;
        std::vector<std::pair<QString, QByteArray>> entries;
        QString sender;
    };
    const Case cases[] = {
        {"an entry climbing out", {{QStringLiteral("../../x"), "x"}}, QStringLiteral("Apteka 1")},
        {"a link", {{QStringLiteral("@x"), "/etc/passwd"}}, QStringLiteral("Apteka 1")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const qint64 id = autoMail(c.entries, c.sender);
        parser.Execute();
        EXPECT_FALSE(processed(id));
        const QStringList n = notices(id);
        EXPECT_TRUE(n.value(0).startsWith(u8(MultiParserText::MailError))) << n.join('|').toStdString();
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 3);
        EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("x"))));
        EXPECT_FALSE(QFileInfo::exists(exportDir + QStringLiteral("/x")));
        exec(*other, QStringLiteral("update mail_messages set folder_type = 2 where id = ?"), {id});
    }

    // The sender's name cannot lead out of the export folder.
    const qint64 climbing = autoMail({{QStringLiteral("a.txt"), "a"}}, QStringLiteral("../.."));
    parser.Execute();
    EXPECT_TRUE(processed(climbing));
    QStringList found;
    QDirIterator all(tmp.path(), QDir::Files, QDirIterator::Subdirectories);
    while (all.hasNext()) {
        const QString f = all.next();
        if (f.endsWith(QLatin1String("/a.txt")))
            found << f;
    }
    ASSERT_EQ(found.size(), 1);
    EXPECT_TRUE(found.first().startsWith(exportDir + u'/')) << found.first().toStdString();
    EXPECT_EQ(QFileInfo(found.first()).dir().dirName().contains(QLatin1String("..")), false);
}

TEST_F(MultiParserTest, TheUsersMailCommandDecidesWhetherToTell)
{
    const QString script = tmp.file(QStringLiteral("mail.pas"));
    QFile(script).open(QIODevice::WriteOnly);
    AppIniFile()->SetStdExportDir(tmp.file(QStringLiteral("export")));
    AppIniFile()->SetAutoMailFileName(u'"' + script + u'"');
    QVariantMap seen;
    struct Case
    {
        const char *what;
        int command;
        std::function<void()> hooks;
        const char *notice;  // none when empty
    };
    const std::vector<Case> cases = {
        {"a Windows Script that ran", 1,
         [&] { TMultiParserHooks::RunActiveScript = [&](const QString &, const QVariantMap &v) { seen = v; return QString(); }; },
         ""},
        {"a Windows Script that failed", 1,
         [&] { TMultiParserHooks::RunActiveScript = [](const QString &, const QVariantMap &) { return QStringLiteral("ошибка"); }; },
         MultiParserText::MailArrived},
        {"an engine script that keeps Result", 2,
         [&] { TMultiParserHooks::RunEngineScript = [&](const QString &, const QVariantMap &v) { seen = v; return 1; }; },
         MultiParserText::MailArrived},
        {"an engine script that clears Result", 2,
         [&] { TMultiParserHooks::RunEngineScript = [](const QString &, const QVariantMap &) { return 0; }; }, ""},
        {"an engine script that does not compile", 2,
         [&] {
             TMultiParserHooks::RunEngineScript = [](const QString &, const QVariantMap &) -> int {
                 throw kw::Exception(QStringLiteral("Ошибка компиляции"));
             };
         },
         "Ошибка при обработке письма: \r\nОшибка компиляции"},
        {"no command", 0, [] {}, MultiParserText::MailArrived},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        AppIniFile()->SetAutoMailCommand(c.command);
        TMultiParserHooks::RunActiveScript = {};
        TMultiParserHooks::RunEngineScript = {};
        c.hooks();
        seen.clear();
        TTolmarMessage m;
        m.MessageType = QStringLiteral("U");
        m.From = {addr(QString(), QStringLiteral("someone@example.ru"))};
        m.Subject = QStringLiteral("Письмо");
        m.Body = {QStringLiteral("текст")};
        const qint64 id = receive(m);
        TMultiParser parser;
        parser.Execute();
        EXPECT_FALSE(processed(id));
        const QString notice = u8(c.notice);
        EXPECT_EQ(notices(id), notice.isEmpty() ? QStringList() : QStringList{notice});
        if (!seen.isEmpty()) {
            EXPECT_EQ(seen.value(QStringLiteral("ID")).toLongLong(), id);
            EXPECT_EQ(seen.value(QStringLiteral("EXPORT_DIR")).toString(), AppIniFile()->StdExportDir());
        }
        exec(*other, QStringLiteral("update mail_messages set folder_type = 2 where id = ?"), {id});
    }
}

// --- The run -------------------------------------------------------------------------------

TEST_F(MultiParserTest, ANestedCallReturnsAtOnceAndTheLockIsReleased)
{
    useItemRules();
    const QString script = tmp.file(QStringLiteral("mail.pas"));
    QFile(script).open(QIODevice::WriteOnly);
    AppIniFile()->SetAutoMailCommand(2);
    AppIniFile()->SetAutoMailFileName(script);
    InstallMultiParser();
    ASSERT_TRUE(bool(TMailThreadManager::MultiParserExecute));
    int nested = -1;
    bool inExecute = false;
    TMultiParserHooks::RunEngineScript = [&](const QString &, const QVariantMap &) {
        inExecute = GetMultiParser()->InExecute();
        nested = TMailThreadManager::MultiParserExecute();
        return 1;
    };
    TTolmarMessage m;
    m.MessageType = QStringLiteral("U");
    m.From = {addr(QString(), QStringLiteral("someone@example.ru"))};
    m.Subject = QStringLiteral("Письмо");
    const qint64 id = receive(m);
    auto rows = itemRows({1});
    const qint64 package = receivePackage(QStringLiteral("RW"), 0, 10, rows.get());

    EXPECT_GE(TMailThreadManager::MultiParserExecute(), 1);
    EXPECT_TRUE(inExecute);
    EXPECT_EQ(nested, 0);
    EXPECT_FALSE(GetMultiParser()->InExecute());
    EXPECT_TRUE(processed(package));
    EXPECT_EQ(notices(id), QStringList{u8(MultiParserText::MailArrived)});
    EXPECT_TRUE(hints().isEmpty()) << hints().join('|').toStdString();
    // The run gave the lock back.
    EXPECT_TRUE(DM->LockParsing());
    DM->UnLockParsing();
}

// Another workstation (a process on the same server) parses: the run does not start.
TEST(MultiParserLockTest, ParsingElsewhereIsToldAndNothingIsTouched)
{
    kw::test::FirebirdServer server;
    ASSERT_TRUE(server.start()) << server.errorString().toStdString();
    const QString database = server.createDatabase();
    kw::test::TempDir dir;
    SetProgramFileNameForSettings(kw::test::portableProgram(dir.file(QStringLiteral("prog"))));
    FreeAppIniFile();
    kw::detail::setAlertAnimationSteps(0);
    QProcess holder;
    holder.start(QCoreApplication::applicationDirPath() + QStringLiteral("/lock_holder"),
                 {dir.file(QStringLiteral("other")), database, kw::test::FirebirdServer::user(),
                  kw::test::FirebirdServer::password(), QStringLiteral("parsing")});
    ASSERT_TRUE(holder.waitForStarted(10000));
    ASSERT_TRUE(holder.waitForReadyRead(30000)) << holder.readAllStandardError().toStdString();
    ASSERT_EQ(QString::fromUtf8(holder.readLine()).trimmed(), QStringLiteral("locked"));
    {
        TDM dmHere;
        server.configure(*dmHere.DB, database);
        dmHere.DB->open();
        ASSERT_TRUE(dmHere.HasLockers);
        TdmTolmarMail *store = EnsureTolmarMail();
        TTolmarMessage m;
        m.MessageType = QStringLiteral("U");
        m.From = {addr(QString(), QStringLiteral("someone@example.ru"))};
        m.Recipients = {addr(QString(), QStringLiteral("whs@example.ru"))};
        m.MsgId = QStringLiteral("<locked@test.example>");
        m.Subject = QStringLiteral("Письмо");
        const qint64 id = store->PutMailToDB(m);
        TMultiParser parser;
        EXPECT_EQ(parser.Execute(), 0);
        EXPECT_FALSE(parser.InExecute());
        QStringList shown;
        for (int i = 0; i < AlertStack().Count(); ++i)
            if (TDesktopAlert *a = AlertStack().Item(i))
                shown << a->MessageText();
        EXPECT_EQ(shown, QStringList{u8(MultiParserText::ParsingElsewhere)});
        EXPECT_EQ(dmHere.QueryValue(QStringLiteral("select count(*) from notify_logs where id_mail_messages = :id"),
                                    TParamValues{Variant(id)})
                      .toInt64(),
                  0);
        CloseHints();
    }
    holder.closeWriteChannel();
    EXPECT_TRUE(holder.waitForFinished(30000));
    FreeAppIniFile();
    SetProgramFileNameForSettings(QString());
}

} // namespace
