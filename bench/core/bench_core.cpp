// Price rounding and Windows-1251 conversion, each beside a plain reference doing
// the same work in the same run (std::round, glibc iconv). The ratios are printed
// at the end: ours / reference, by real time.

#include "core/kwMath.h"
#include "platform/rtl/CodePages.h"
#include "support/BenchSupport.h"

#include <QByteArray>
#include <QString>
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// Built on the first call and shared by the four rounding benchmarks, which fetch it before their
// loops so that it is not timed. The fixed seed gives both sides the same prices, and the same
// ones again in the next run.
const std::vector<double> &prices()
{
    static const std::vector<double> p = [] {
        std::mt19937_64 rng(12345);
        std::uniform_int_distribution<int> kop(1, 9999999); // 0.01 .. 99 999.99
        std::vector<double> v(kw::bench::sized<size_t>(1000000, 20000));
        for (double &x : v)
            x = kop(rng) / 100.0 * 1.137; // with a markup, so not already rounded
        return v;
    }();
    return p;
}

const QByteArray &text1251()
{
    static const QByteArray t = [] {
        const QByteArray line = kw::toWin1251(
            QStringLiteral("Анальгин таб. 500мг №10;Фармстандарт;12,50;Россия;4601234567890\r\n"));
        QByteArray out;
        const qsizetype size = kw::bench::sized<qsizetype>(50 * 1024 * 1024, 512 * 1024);
        // Room for one extra line, because the loop appends whole lines and may pass the size
        // before the cut. Windows-1251 has one byte per character, so truncate cannot split one.
        out.reserve(size + line.size());
        while (out.size() < size)
            out += line;
        out.truncate(size);
        return out;
    }();
    return t;
}

void BM_kwRoundTo(benchmark::State &state)
{
    const auto &p = prices();
    for (auto _ : state) {
        double sum = 0;
        for (double x : p)
            sum += kwRoundTo(x, -2);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * qint64(p.size()));
}
BENCHMARK(BM_kwRoundTo)->Unit(benchmark::kMillisecond);

void BM_StdRound(benchmark::State &state)
{
    const auto &p = prices();
    for (auto _ : state) {
        double sum = 0;
        for (double x : p)
            sum += std::round(x * 100.0) / 100.0;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * qint64(p.size()));
}
BENCHMARK(BM_StdRound)->Unit(benchmark::kMillisecond);

void BM_GetRoundingMoney(benchmark::State &state)
{
    const auto &p = prices();
    std::vector<kw::Currency> c;
    c.reserve(p.size());
    // The conversion to Currency happens before the loop and is not timed. The raw value counts
    // ten-thousandths: 14.03058 gives 140306.
    for (double x : p)
        c.push_back(kw::Currency::fromRaw(std::llround(x * 10000)));
    int mode = 0;
    for (auto _ : state) {
        qint64 sum = 0;
        for (const kw::Currency &x : c) {
            ++mode;
            // The low two bits of the counter pick 10 to 13 and the next bit the flag, so any
            // eight prices in a row go through all eight combinations.
            sum += GetRoundingMoney(x, 10 + (mode & 3), (mode & 4) != 0).raw();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * qint64(p.size()));
}
BENCHMARK(BM_GetRoundingMoney)->Unit(benchmark::kMillisecond);

// Reference: a price step by band, rounded down or up with std::round-family calls.
void BM_StdRoundMoney(benchmark::State &state)
{
    const auto &p = prices();
    int mode = 0;
    for (auto _ : state) {
        double sum = 0;
        for (double x : p) {
            ++mode;
            // The step grows with the price. For 37.42 it is 0.10 and q is 374.2, which gives
            // 37.40 rounded down or 37.50 rounded up; bit 4 of the counter switches direction
            // every four prices.
            const double step = x < 10 ? 0.05 : x < 50 ? 0.10 : x < 100 ? 0.50 : 1.0;
            const double q = x / step;
            sum += (mode & 4 ? std::ceil(q) : std::trunc(q)) * step;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * qint64(p.size()));
}
BENCHMARK(BM_StdRoundMoney)->Unit(benchmark::kMillisecond);

void BM_Decode1251(benchmark::State &state)
{
    const QByteArray &t = text1251();
    for (auto _ : state) {
        QString s = kw::fromWin1251(t);
        benchmark::DoNotOptimize(s.data_ptr());
    }
    state.SetBytesProcessed(state.iterations() * t.size());
}
BENCHMARK(BM_Decode1251)->Unit(benchmark::kMillisecond);

void BM_IconvDecode1251(benchmark::State &state)
{
    const QByteArray &t = text1251();
    // The byte order is named because glibc's plain UTF-16 output begins with a byte order mark,
    // which would not fit the exactly sized buffer. Opening the descriptor once keeps its cost out
    // of the loop.
    iconv_t cd = iconv_open("UTF-16LE", "CP1251");
    for (auto _ : state) {
        // Each input byte becomes one UTF-16 unit, so the lengths match and the space left,
        // counted in bytes, is twice the length. Leaving the buffer uninitialized spares the
        // reference a needless fill.
        QString s(t.size(), Qt::Uninitialized);
        // iconv moves the pointers and lowers the counts as it converts, so all four are set
        // afresh in each iteration.
        char *in = const_cast<char *>(t.constData());
        size_t inLeft = size_t(t.size());
        char *out = reinterpret_cast<char *>(s.data());
        size_t outLeft = size_t(s.size()) * 2;
        iconv(cd, &in, &inLeft, &out, &outLeft);
        benchmark::DoNotOptimize(s.data_ptr());
    }
    iconv_close(cd);
    state.SetBytesProcessed(state.iterations() * t.size());
}
BENCHMARK(BM_IconvDecode1251)->Unit(benchmark::kMillisecond);

void BM_Encode1251(benchmark::State &state)
{
    const QString s = kw::fromWin1251(text1251());
    for (auto _ : state) {
        QByteArray b = kw::toWin1251(s);
        benchmark::DoNotOptimize(b.data());
    }
    // The length in UTF-16 units equals the number of Windows-1251 bytes produced, so the rate is
    // in output bytes, and the iconv side counts the same way.
    state.SetBytesProcessed(state.iterations() * s.size());
}
BENCHMARK(BM_Encode1251)->Unit(benchmark::kMillisecond);

void BM_IconvEncode1251(benchmark::State &state)
{
    const QString s = kw::fromWin1251(text1251());
    iconv_t cd = iconv_open("CP1251", "UTF-16LE");
    for (auto _ : state) {
        // One byte per UTF-16 unit is enough, since the text was itself decoded from Windows-1251
        // and each character has a single-byte code there.
        QByteArray b(s.size(), Qt::Uninitialized);
        char *in = reinterpret_cast<char *>(const_cast<QChar *>(s.constData()));
        size_t inLeft = size_t(s.size()) * 2;
        char *out = b.data();
        size_t outLeft = size_t(b.size());
        iconv(cd, &in, &inLeft, &out, &outLeft);
        benchmark::DoNotOptimize(b.data());
    }
    iconv_close(cd);
    state.SetBytesProcessed(state.iterations() * s.size());
}
BENCHMARK(BM_IconvEncode1251)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    kw::bench::initialize(&argc, argv);
    kw::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nours / reference, real time:\n");
    // In each entry our benchmark comes before its reference. The names must follow the functions
    // registered above, so renaming one means changing it here too.
    kw::bench::reportRunFlows(
        reporter,
        {{"kwRoundTo, 1,000,000 prices (std::round)", "BM_kwRoundTo", "BM_StdRound"},
         {"GetRoundingMoney, 1,000,000 prices (trunc/ceil by band)", "BM_GetRoundingMoney", "BM_StdRoundMoney"},
         {"Windows-1251 to UTF-16, 50 MB (iconv)", "BM_Decode1251", "BM_IconvDecode1251"},
         {"UTF-16 to Windows-1251, 50 MB (iconv)", "BM_Encode1251", "BM_IconvEncode1251"}});
    benchmark::Shutdown();
    return 0;
}
