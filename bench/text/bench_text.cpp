// Tolerant reading of a price-list column (100,000 values) beside Qt's plain parse of
// the same values in the same run. The numbers are given to Qt in its own form ("1234.5")
// and to StrToFloatProtected as a price list writes them ("1 234,50", "12,5 руб");
// the dates are the same "dd.mm.yyyy" strings for both. Ratios are printed at the end:
// ours / reference, by real time.
//
// Entity decoding: DecodeXHtml on 160,000 characters of ampersand runs with a few
// entities, beside Qt replacing the same entities in the same text.

#include "core/kwStringUtils.h"
#include "core/kwWebEncode.h"
#include "support/BenchSupport.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

namespace {

const int Count = kw::bench::sized(100000, 2000);

struct Column
{
    QStringList priceText;  // as in a price list
    QStringList qtText;     // the same values in Qt's own form
    QStringList dates;      // dd.mm.yyyy
};

const Column &column()
{
    static const Column c = [] {
        Column col;
        std::mt19937 rng(4242);
        std::uniform_int_distribution<int> kop(1, 2500000); // 0.01 .. 25 000.00
        std::uniform_int_distribution<int> day(0, 3000);
        const QDate base(2018, 1, 1);
        for (int i = 0; i < Count; ++i) {
            const int k = kop(rng);
            const int rub = k / 100, cents = k % 100;
            QString plain = QString::number(rub) + u',' + QStringLiteral("%1").arg(cents, 2, 10, QChar(u'0'));
            switch (i % 4) {
            case 0: // grouped with a no-break space
                if (rub >= 1000)
                    plain = QString::number(rub / 1000) + QChar(0x00A0)
                        + QStringLiteral("%1").arg(rub % 1000, 3, 10, QChar(u'0')) + u','
                        + QStringLiteral("%1").arg(cents, 2, 10, QChar(u'0'));
                break;
            case 1: plain += QStringLiteral(" руб"); break;
            default: break;
            }
            col.priceText << plain;
            col.qtText << QString::number(rub) + u'.' + QStringLiteral("%1").arg(cents, 2, 10, QChar(u'0'));
            col.dates << base.addDays(day(rng)).toString(QStringLiteral("dd.MM.yyyy"));
        }
        return col;
    }();
    return c;
}

void BM_StrToFloatProtected(benchmark::State &state)
{
    const Column &c = column();
    for (auto _ : state) {
        double sum = 0;
        for (const QString &s : c.priceText)
            sum += StrToFloatProtected(s, 0);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * Count);
}
BENCHMARK(BM_StrToFloatProtected)->Unit(benchmark::kMillisecond);

void BM_QStringToDouble(benchmark::State &state)
{
    const Column &c = column();
    for (auto _ : state) {
        double sum = 0;
        for (const QString &s : c.qtText)
            sum += s.toDouble();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * Count);
}
BENCHMARK(BM_QStringToDouble)->Unit(benchmark::kMillisecond);

void BM_StrToDateProtected(benchmark::State &state)
{
    const Column &c = column();
    for (auto _ : state) {
        double sum = 0;
        for (const QString &s : c.dates)
            sum += StrToDateProtected(s).value();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * Count);
}
BENCHMARK(BM_StrToDateProtected)->Unit(benchmark::kMillisecond);

void BM_QDateFromString(benchmark::State &state)
{
    const Column &c = column();
    const QString format = QStringLiteral("dd.MM.yyyy");
    for (auto _ : state) {
        qint64 sum = 0;
        for (const QString &s : c.dates)
            sum += QDate::fromString(s, format).toJulianDay();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * Count);
}
BENCHMARK(BM_QDateFromString)->Unit(benchmark::kMillisecond);

// 160,000 characters: long runs of "&" without ";" with a few entities between them.
const QString &ampersands()
{
    static const QString text = [] {
        QString t;
        for (int i = 0; i < 4; ++i)
            t += QString(39990, QLatin1Char('&')) + QStringLiteral("&amp;&lt;");
        return t;
    }();
    return text;
}

void BM_DecodeXHtml(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(DecodeXHtml(ampersands()));
}
BENCHMARK(BM_DecodeXHtml)->Unit(benchmark::kMillisecond);

void BM_QStringReplaceEntities(benchmark::State &state)
{
    for (auto _ : state) {
        QString t = ampersands();
        t.replace(QStringLiteral("&lt;"), QStringLiteral("<")).replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        benchmark::DoNotOptimize(t);
    }
}
BENCHMARK(BM_QStringReplaceEntities)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    kw::bench::initialize(&argc, argv);
    // Both sides must read the same values; a mismatch makes the comparison void.
    const Column &c = column();
    for (int i = 0; i < Count; ++i) {
        if (qRound64(StrToFloatProtected(c.priceText[i], -1) * 100) != qRound64(c.qtText[i].toDouble() * 100)
            || StrToDateProtected(c.dates[i]).toQDate() != QDate::fromString(c.dates[i], QStringLiteral("dd.MM.yyyy"))) {
            std::fprintf(stderr, "values differ at %d: %s\n", i, qPrintable(c.priceText[i]));
            return 1;
        }
    }
    {
        QString t = ampersands();
        t.replace(QStringLiteral("&lt;"), QStringLiteral("<")).replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        if (DecodeXHtml(ampersands()) != t) {
            std::fprintf(stderr, "entity decoding differs\n");
            return 1;
        }
    }
    kw::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nours / reference, real time:\n");
    kw::bench::reportRunFlows(
        reporter, {{"tolerant number parse, 100,000 prices (QString::toDouble)", "BM_StrToFloatProtected",
                    "BM_QStringToDouble", 2},
                   {"tolerant date parse, 100,000 dates (QDate::fromString)", "BM_StrToDateProtected",
                    "BM_QDateFromString", 2},
                   {"decode entities, 160,000 characters with runs of & (QString::replace)", "BM_DecodeXHtml",
                    "BM_QStringReplaceEntities", 10}});
    return 0;
}
