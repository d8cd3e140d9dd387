// Two workstations, a wholesaler and a pharmacy, exchanging a price list, a request and
// the trade program's invoice and refusals through real mail servers and one Firebird
// server; the same exchange with either process killed at each named step of its mail
// work, and the next runs finishing it; refusals the pharmacy has no rule for, named
// and taken once the rule is back.

#include "ExchangeRig.h"

#include "mail/MailStopPoints.h"
#include "platform/os/NetworkState.h"
#include "support/QStringPrint.h"

#include <gtest/gtest.h>

#include <functional>

using exchange::ExchangeRig;
using exchange::RunResult;
using exchange::Side;

namespace {

// The steps of the exchange in their order. Data steps change a database; the others
// run one workstation's dispatch.
enum class Step { RunWhs, RunApt, AptRequest, WhsTrade, WhsChange, WhsAskAgain };

const QList<Step> kExchange = {
    Step::RunWhs,      // the price list goes out as WR
    Step::RunApt,      // the pharmacy applies it and answers WRA
    Step::AptRequest,  // the pharmacy's user makes a request on the received price rows
    Step::RunApt,      // it goes out as RW
    Step::RunWhs,      // the wholesaler takes WRA and RW, answers RWA
    Step::RunApt,      // the pharmacy takes RWA
    Step::WhsTrade,    // the trade program answers the request: an invoice and refusals
    Step::WhsChange,   // a changed price and a deleted row
    Step::WhsAskAgain, // and the pharmacy's data asked for again (RWR)
    Step::RunWhs,      // WR (prices, the invoice, the refusals) and RWR go out
    Step::RunApt,      // applied and answered: WRA, and RW from the confirmed point
    Step::RunWhs,      // WRA and RW taken, RWA answered
    Step::RunApt,      // RWA taken
};

// The trade program's answer to the pharmacy's request of 20 rows.
constexpr int kInvoiceRows = 12;
constexpr int kRefusals = 5;

class ExchangeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!IsNetworkOnline())
            GTEST_SKIP() << "no network on this machine: the workstations would not dispatch";
        ASSERT_TRUE(rig.start()) << rig.error().toStdString();
        rig.addPriceList(500);
    }

    void expectClean(Side s, const RunResult &r)
    {
        EXPECT_EQ(r.code, 0) << ExchangeRig::name(s).toStdString() << ": " << r.err.toStdString();
    }

    // Runs the exchange; with a stop the run of `stopSide` at index `stopIndex` is held
    // there and killed, and the workstations are then driven until nothing is left.
    void exchange(const std::function<void(int)> &afterStep = {}, int stopIndex = -1, const QString &stopAt = {})
    {
        for (int i = 0; i < kExchange.size(); ++i) {
            const Step step = kExchange[i];
            switch (step) {
            case Step::AptRequest:
                rig.addRequest(20);
                break;
            case Step::WhsTrade:
                ASSERT_TRUE(rig.handOverTradeDocuments(kInvoiceRows, kRefusals));
                break;
            case Step::WhsChange:
                rig.changePrices();
                break;
            case Step::WhsAskAgain:
                rig.requestAgain();
                break;
            case Step::RunWhs:
            case Step::RunApt: {
                const Side side = step == Step::RunWhs ? Side::Whs : Side::Apt;
                if (i == stopIndex) {
                    const RunResult r = rig.run(side, stopAt);
                    ASSERT_TRUE(r.stopped) << "never reached " << stopAt.toStdString() << ": " << r.err.toStdString();
                    QString why;
                    ASSERT_TRUE(rig.settle(&why)) << why.toStdString();
                } else {
                    expectClean(side, rig.run(side));
                }
                break;
            }
            }
            if (afterStep)
                afterStep(i);
        }
        QString why;
        ASSERT_TRUE(rig.settle(&why)) << why.toStdString();
    }

    ExchangeRig rig;
};

TEST_F(ExchangeTest, PriceListAndRequestMakeTheRoundTrip)
{
    exchange([this](int i) {
        switch (i) {
        case 0:
            // The price list left as WR to the pharmacy's mailbox.
            EXPECT_EQ(rig.count(Side::Whs, QStringLiteral("select count(*) from mail_messages where folder_type = 3")), 0);
            EXPECT_EQ(rig.pop3().messages(QStringLiteral("apt")).size(), 1);
            break;
        case 1:
            EXPECT_EQ(rig.count(Side::Apt, QStringLiteral("select count(*) from prices")), 500);
            EXPECT_EQ(rig.value(Side::Apt, QStringLiteral("select name from goods where id = (select min(id) from goods)"))
                          .toString(),
                      QStringLiteral("Препарат «Здоровье» №1"));
            EXPECT_EQ(rig.pop3().messages(QStringLiteral("whs")).size(), 1);  // WRA
            break;
        case 4:
            // The request is the pharmacy's, whatever its rows said, and the user is told.
            EXPECT_EQ(rig.count(Side::Whs, QStringLiteral("select count(*) from preq where id_org = 2")), 1);
            EXPECT_EQ(rig.count(Side::Whs, QStringLiteral("select count(*) from preq_rows")), 20);
            EXPECT_EQ(rig.count(Side::Whs, QStringLiteral("select count(*) from notify_logs where msg starting with ?"),
                                {kw::Variant(QString::fromUtf8(exchange::kRequestsArrived))}),
                      1);
            EXPECT_EQ(rig.pop3().messages(QStringLiteral("apt")).size(), 1);  // RWA
            break;
        case 6:
            EXPECT_EQ(rig.count(Side::Whs, QStringLiteral("select count(*) from invoice_rows")), kInvoiceRows);
            EXPECT_EQ(rig.count(Side::Whs, QStringLiteral("select count(*) from reject")), kRefusals);
            break;
        case 10:
            // The invoice and the refusals came with the next price list, and the user is told.
            EXPECT_EQ(rig.count(Side::Apt, QStringLiteral("select count(*) from invoice where id_org = 1")), 1);
            EXPECT_EQ(rig.count(Side::Apt, QStringLiteral("select count(*) from invoice_rows")), kInvoiceRows);
            EXPECT_EQ(rig.count(Side::Apt, QStringLiteral("select count(*) from reject")), kRefusals);
            for (const char *title : {"Поступили НАКЛАДНЫЕ от поставщиков!", "Поступили ОТКАЗЫ от поставщиков!"})
                EXPECT_EQ(rig.count(Side::Apt, QStringLiteral("select count(*) from notify_logs where msg containing ?"),
                                    {kw::Variant(QString::fromUtf8(title))}),
                          1)
                    << title;
            // The changed price and the deleted row came with it.
            EXPECT_EQ(rig.count(Side::Apt, QStringLiteral("select count(*) from prices")), 499);
            EXPECT_EQ(rig.value(Side::Apt, QStringLiteral("select price from prices where id = (select min(id) from prices)"))
                          .toString(),
                      rig.value(Side::Whs, QStringLiteral("select price from prices where id = (select min(id) from prices)"))
                          .toString());
            break;
        default:
            break;
        }
    });
    exchange::ExpectSameEndState(rig);
    // Without a kill every message is marked once in each journal.
    for (Side s : {Side::Whs, Side::Apt}) {
        EXPECT_EQ(rig.journalLines(s, QLatin1Char('<')),
                  rig.count(s, QStringLiteral("select count(*) from mail_messages where received is not null")));
        EXPECT_EQ(rig.journalLines(s, QLatin1Char('>')),
                  rig.count(s, QStringLiteral("select count(*) from mail_messages where folder_type = 4 and "
                                              "received is null")));
    }
    // The pharmacy's data asked for again changed nothing at the wholesaler.
    EXPECT_EQ(rig.count(Side::Whs, QStringLiteral("select count(*) from preq")), 1);
    EXPECT_EQ(rig.count(Side::Whs, QStringLiteral("select count(*) from preq_rows")), 20);
}

// --- A table the pharmacy has no rule for ----------------------------------------------

// The pharmacy's rule for refusals is gone: the invoice is taken, the refusals are
// named in a notice and in the journal and not acknowledged; once the rule is back the
// pharmacy asks for them again and they arrive, once.
TEST_F(ExchangeTest, RefusalsWithoutARuleAreNamedAndArriveOnceTheRuleIsBack)
{
    for (Side s : {Side::Whs, Side::Apt})
        expectClean(s, rig.run(s));
    rig.addRequest(20);
    expectClean(Side::Apt, rig.run(Side::Apt));
    expectClean(Side::Whs, rig.run(Side::Whs));
    const QString rule = QStringLiteral(" from mail_package_sqls where table_name = 'REJECT' and "
                                        "id_mail_package_types = (select id from mail_message_types where char_code = 'WR')");
    const QStringList saved = rig.rows(Side::Apt, QStringLiteral("select id_mail_package_types, parse_order, description, "
                                                                 "key_fields") + rule);
    ASSERT_EQ(saved.size(), 1);
    rig.exec(Side::Apt, QStringLiteral("delete") + rule);

    rig.addTradeDocuments(kInvoiceRows, kRefusals);
    expectClean(Side::Whs, rig.run(Side::Whs));
    const int journalBefore = rig.journalLines(Side::Apt, QLatin1Char('!'));
    expectClean(Side::Apt, rig.run(Side::Apt));
    // The invoice is there, the refusals are not, and the pharmacy's user is told.
    EXPECT_EQ(rig.count(Side::Apt, QStringLiteral("select count(*) from invoice_rows")), kInvoiceRows);
    EXPECT_EQ(rig.count(Side::Apt, QStringLiteral("select count(*) from reject")), 0);
    const QStringList notices =
        rig.rows(Side::Apt, QStringLiteral("select msg from notify_logs where notify_log_type = 1 and msg containing "
                                           "'REJECT'"));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_TRUE(notices[0].startsWith(QStringLiteral("Пакет WR: нет правил приема для таблиц, их данные не сохранены:")))
        << notices[0].toStdString();
    EXPECT_TRUE(notices[0].contains(QStringLiteral("REJECT (Отказы по заявкам) - 5 записей"))) << notices[0].toStdString();
    EXPECT_EQ(rig.journalLines(Side::Apt, QLatin1Char('!')), journalBefore + 1);
    EXPECT_TRUE(rig.journal(Side::Apt).contains(QStringLiteral("нет правил приема, данные не сохранены: REJECT "
                                                               "(Отказы по заявкам) - 5 записей")))
        << rig.journal(Side::Apt).toStdString();

    // The wholesaler learns only of what was stored: its confirmed point stays before
    // the first refusal, however often it sends.
    expectClean(Side::Whs, rig.run(Side::Whs));
    const qint64 firstRefusal = rig.count(Side::Whs, QStringLiteral("select min(sid) from reject"));
    const QString confirmed = QStringLiteral("select ack_sync_sid from sync where package_type = 'WR' and id_org = %1")
                                  .arg(exchange::kAptId);
    EXPECT_LT(rig.count(Side::Whs, confirmed), firstRefusal);
    rig.changePrices();
    for (Side s : {Side::Whs, Side::Apt, Side::Whs})
        expectClean(s, rig.run(s));
    EXPECT_LT(rig.count(Side::Whs, confirmed), firstRefusal);
    EXPECT_EQ(rig.count(Side::Apt, QStringLiteral("select count(*) from reject")), 0);
    const qint64 received = rig.count(Side::Apt, QStringLiteral("select count(*) from mail_messages m join "
                                                                "mail_message_types t on t.id = m.msg_type where "
                                                                "t.char_code = 'WR'"));

    // The rule is back: asked for again, sent again, taken.
    const QStringList r = saved[0].split(QLatin1Char('|'));
    rig.exec(Side::Apt, QStringLiteral("insert into mail_package_sqls (id_mail_package_types, table_name, parse_order, "
                                       "description, key_fields) values (?, 'REJECT', ?, ?, ?)"),
             {kw::Variant(r[0].toLongLong()), kw::Variant(r[1].toInt()), kw::Variant(r[2]), kw::Variant(r[3])});
    QString why;
    ASSERT_TRUE(rig.settle(&why)) << why.toStdString();
    EXPECT_EQ(rig.count(Side::Apt, QStringLiteral("select count(*) from reject")), kRefusals);
    EXPECT_GT(rig.count(Side::Apt, QStringLiteral("select count(*) from mail_messages m join mail_message_types t on "
                                                  "t.id = m.msg_type where t.char_code = 'WR'")),
              received);
    EXPECT_EQ(rig.count(Side::Apt, QStringLiteral("select count(*) from notify_logs where msg starting with "
                                                  "'Правила приема таблиц REJECT появились'")),
              1);
    EXPECT_GE(rig.count(Side::Whs, confirmed), rig.count(Side::Whs, QStringLiteral("select max(sid) from reject")));
    exchange::ExpectSameEndState(rig);
}

// --- Killed at a named step ------------------------------------------------------------

struct StopCase
{
    const char *step;
    int index;  // the run in kExchange that is stopped
    int hit = 1;
};

void PrintTo(const StopCase &c, std::ostream *os)
{
    *os << c.step << " in run " << c.index << " hit " << c.hit;
}

class ExchangeStopTest : public ExchangeTest, public ::testing::WithParamInterface<StopCase>
{
};

TEST_P(ExchangeStopTest, KilledThereAndRunAgainEndsAsTheExchangeWithoutAKill)
{
    const StopCase c = GetParam();
    const QString stop = c.hit == 1 ? QString::fromLatin1(c.step) : QStringLiteral("%1:%2").arg(c.step).arg(c.hit);
    exchange({}, c.index, stop);
    exchange::ExpectSameEndState(rig);
    // The locks of the killed process went with it: the runs after it took every one.
    for (Side s : {Side::Whs, Side::Apt}) {
        const RunResult r = rig.run(s);
        expectClean(s, r);
        EXPECT_FALSE(r.err.contains(QStringLiteral("другим пользователем"))) << r.err.toStdString();
    }
}

// Run indexes: 0 the wholesaler sends WR; 1 the pharmacy fetches and applies it and
// sends WRA; 3 the pharmacy makes and sends RW; 4 the wholesaler fetches WRA and RW,
// applies RW and sends RWA; 9 the wholesaler sends WR with the invoice and the
// refusals; 10 the pharmacy fetches and applies it.
INSTANTIATE_TEST_SUITE_P(
    Steps, ExchangeStopTest,
    ::testing::Values(StopCase{MailStop::Retrieved, 1}, StopCase{MailStop::Stored, 1}, StopCase{MailStop::Deleted, 1},
                      StopCase{MailStop::Deleted, 4, 2}, StopCase{MailStop::ReceiveUncommitted, 4},
                      StopCase{MailStop::TablePartlyApplied, 1}, StopCase{MailStop::RulesApplied, 4},
                      StopCase{MailStop::ParseCommitted, 1}, StopCase{MailStop::PackageUncommitted, 0},
                      StopCase{MailStop::Accepted, 0}, StopCase{MailStop::Accepted, 3},
                      StopCase{MailStop::MarkedSent, 1}, StopCase{MailStop::PackageUncommitted, 9},
                      StopCase{MailStop::Accepted, 9}, StopCase{MailStop::RulesApplied, 10},
                      StopCase{MailStop::ParseCommitted, 10}),
    [](const ::testing::TestParamInfo<StopCase> &info) {
        std::string name = std::string(info.param.step) + "_run" + std::to_string(info.param.index) + "_hit" +
                           std::to_string(info.param.hit);
        for (char &ch : name)
            if (ch == '-')
                ch = '_';
        return name;
    });

} // namespace
