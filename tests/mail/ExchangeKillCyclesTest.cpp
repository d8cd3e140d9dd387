// A busy exchange killed at random moments: both workstations send and fetch at once
// (prices, invoices and refusals one way, requests the other, ordinary letters both),
// one of them is killed with SIGKILL at a random time, both are driven until nothing
// is left, and the end state is checked after every cycle. The named stop points pin
// the known steps; these cycles look for the ones nobody named.
//
// The number of cycles comes from KW_EXCHANGE_KILL_CYCLES (4 by default, so the suite
// stays short; 50 for the full run, started from the test program itself, outside
// ctest's time limit), shared out over two cases; the random seed from KW_EXCHANGE_SEED (a fresh one otherwise; it is printed
// with every failure).

#include "ExchangeRig.h"

#include "platform/os/NetworkState.h"
#include "support/QStringPrint.h"

#include <QRandomGenerator>

#include <csignal>

#include <gtest/gtest.h>

using exchange::ExchangeRig;
using exchange::RunResult;
using exchange::Side;

namespace {

// The cycles are shared out over a few cases, which ctest runs side by side.
constexpr int kCases = 2;

int totalCycles()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("KW_EXCHANGE_KILL_CYCLES", &ok);
    return ok && n > 0 ? n : 4;
}

quint32 seedFor(int batch)
{
    bool ok = false;
    const quint32 base = quint32(qEnvironmentVariableIntValue("KW_EXCHANGE_SEED", &ok));
    return (ok ? base : QRandomGenerator::global()->generate()) + quint32(batch) * 7919u;
}

class ExchangeKillCyclesTest : public ::testing::TestWithParam<int>
{
protected:
    void SetUp() override
    {
        if (!IsNetworkOnline())
            GTEST_SKIP() << "no network on this machine: the workstations would not dispatch";
        ASSERT_TRUE(rig.start()) << rig.error().toStdString();
        rig.addPriceList(60);
    }

    // New work on both sides: changed and new price rows, an invoice and refusals (now
    // and then a refusal withdrawn), a request, ordinary letters.
    void makeWork(int cycle, QRandomGenerator &random)
    {
        rig.addTradeDocuments(3, 2);
        if (random.bounded(2))
            rig.exec(Side::Whs, QStringLiteral("delete from reject where id = (select min(id) from reject)"));
        rig.exec(Side::Whs, QStringLiteral("update prices set price = price + 0.5 where mod(id, 5) = %1")
                                .arg(random.bounded(5)));
        rig.exec(Side::Whs, QStringLiteral("execute block as declare i integer = 0; begin "
                                           "while (i < 3) do begin "
                                           "insert into prices (id, id_prices_header, id_goods, price, code) "
                                           "select first 1 next value for gen_super, id_prices_header, id_goods, %1, "
                                           "'Новая цена %1-' || :i from prices order by id; i = i + 1; end end")
                                .arg(cycle + 100));
        rig.addRequest(4);
        const int letters = 10 + int(random.bounded(10));
        for (int i = 0; i < letters; ++i) {
            rig.postOrdinary(Side::Whs, QStringLiteral("Склад, цикл %1, письмо %2").arg(cycle).arg(i));
            rig.postOrdinary(Side::Apt, QStringLiteral("Аптека, цикл %1, письмо %2").arg(cycle).arg(i));
        }
    }

    ExchangeRig rig;
};

TEST_P(ExchangeKillCyclesTest, KilledAtRandomAndDrivenToQuiescenceLosesAndDoublesNothing)
{
    const int batch = GetParam();
    const quint32 seed = seedFor(batch);
    SCOPED_TRACE(QStringLiteral("KW_EXCHANGE_SEED=%1 (batch %2)").arg(seed).arg(batch).toStdString());
    QRandomGenerator random(seed);
    const int perCase = (totalCycles() + kCases - 1) / kCases;
    const int first = batch * perCase;
    const int last = std::min(totalCycles(), first + perCase);
    for (int cycle = first; cycle < last; ++cycle) {
        SCOPED_TRACE(QStringLiteral("cycle %1").arg(cycle).toStdString());
        makeWork(cycle, random);
        const Side victim = random.bounded(2) ? Side::Whs : Side::Apt;
        const int delay = int(random.bounded(4000));
        QProcess *whs = rig.launch(Side::Whs);
        QProcess *apt = rig.launch(Side::Apt);
        QProcess *killed = victim == Side::Whs ? whs : apt;
        if (!killed->waitForFinished(delay))
            exchange::killNow(killed);
        const RunResult w = rig.finish(whs), a = rig.finish(apt);
        // The other side's run is not disturbed; the victim ended or was killed.
        const RunResult &survivor = victim == Side::Whs ? a : w;
        const RunResult &victimRun = victim == Side::Whs ? w : a;
        EXPECT_EQ(survivor.code, 0) << survivor.err.toStdString();
        EXPECT_LE(victimRun.code, 0) << victimRun.err.toStdString();
        QString why;
        ASSERT_TRUE(rig.settle(&why)) << why.toStdString();
        exchange::ExpectSameEndState(rig);
        if (HasFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(Cycles, ExchangeKillCyclesTest, ::testing::Range(0, kCases));

} // namespace
