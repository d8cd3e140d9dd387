// Two workstations, a wholesaler and a pharmacy, exchanging a price list and a request
// through real mail servers and one Firebird server; the same exchange with either
// process killed at each named step of its mail work, and the next runs finishing it.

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
enum class Step { RunWhs, RunApt, AptRequest, WhsChange, WhsAskAgain };

const QList<Step> kExchange = {
    Step::RunWhs,      // the price list goes out as WR
    Step::RunApt,      // the pharmacy applies it and answers WRA
    Step::AptRequest,  // the pharmacy's user makes a request on the received price rows
    Step::RunApt,      // it goes out as RW
    Step::RunWhs,      // the wholesaler takes WRA and RW, answers RWA
    Step::RunApt,      // the pharmacy takes RWA
    Step::WhsChange,   // a changed price and a deleted row
    Step::WhsAskAgain, // and the pharmacy's data asked for again (RWR)
    Step::RunWhs,      // WR and RWR go out
    Step::RunApt,      // applied and answered: WRA, and RW from the confirmed point
    Step::RunWhs,      // WRA and RW taken, RWA answered
    Step::RunApt,      // RWA taken
};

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
        case 9:
            // The changed price and the deleted row came with the next price list.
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
// applies RW and sends RWA.
INSTANTIATE_TEST_SUITE_P(
    Steps, ExchangeStopTest,
    ::testing::Values(StopCase{MailStop::Retrieved, 1}, StopCase{MailStop::Stored, 1}, StopCase{MailStop::Deleted, 1},
                      StopCase{MailStop::Deleted, 4, 2}, StopCase{MailStop::ReceiveUncommitted, 4},
                      StopCase{MailStop::TablePartlyApplied, 1}, StopCase{MailStop::RulesApplied, 4},
                      StopCase{MailStop::ParseCommitted, 1}, StopCase{MailStop::PackageUncommitted, 0},
                      StopCase{MailStop::Accepted, 0}, StopCase{MailStop::Accepted, 3},
                      StopCase{MailStop::MarkedSent, 1}),
    [](const ::testing::TestParamInfo<StopCase> &info) {
        std::string name = std::string(info.param.step) + "_run" + std::to_string(info.param.index) + "_hit" +
                           std::to_string(info.param.hit);
        for (char &ch : name)
            if (ch == '-')
                ch = '_';
        return name;
    });

} // namespace
