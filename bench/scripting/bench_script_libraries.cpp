// The script libraries at work, against CPython in the same run:
//  - a price list of 200,000 lines split into fields with GetSubstring, the price read
//    with StrToFloatProtected, the fields padded with StrPad and joined with
//    AddStringSEMICOLONF (target: within 1.5 of python3 doing the same);
//  - a new engine with every installed module, compiling and running one line, against
//    starting python3 -c for that line (target: no slower).
// Fastest of the rounds of each side.

#include "platform/script/SystemLibrary.h"
#include "scripting/FastScriptUnit.h"
#include "support/BenchSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

// Runs two comparisons with python3: bulk string work on price lines, and the cost of bringing up
// a script engine for a single line. For the bulk work the engine is compiled once and only its
// execution is timed, while Python times its own rounds after its lines are built. For the single
// line everything is timed, from creating the engine or process to its end. The four benchmark
// functions put their seconds into g_best under separate keys, and main pairs these up after the
// runs.
const int kLines = kw::bench::sized(200000, 2000);

QStringList priceLines()
{
    QStringList lines;
    lines.reserve(kLines);
    for (int i = 0; i < kLines; ++i)
        lines << QStringLiteral("%1;Препарат %2 таб. №%3;%4,%5")
                     .arg(4600000000000LL + i)
                     .arg(i % 977)
                     .arg(10 + i % 90)
                     .arg(10 + i % 4000)
                     .arg(i % 100, 2, 10, QLatin1Char('0'));
    return lines;
}

// Fields are numbered from 1, so the price is field 3. Each result is appended to Output, and the
// closing check compares the two counts, so Output must be empty when a run starts.
const char *const kPascal =
    "var i: Integer; L, S: string; P, Total: Double;\n"
    "begin\n"
    "  Total := 0;\n"
    "  for i := 0 to Lines.Count - 1 do\n"
    "  begin\n"
    "    L := Lines[i];\n"
    "    P := StrToFloatProtected(GetSubstring(L, 3, ';'));\n"
    "    S := AddStringSEMICOLONF(StrPad(GetSubstring(L, 1, ';'), 14, '0'), StrPad(GetSubstring(L, 2, ';'), 40, ' ', False));\n"
    "    S := AddStringSEMICOLONF(S, StrPad(kwFloatToStr(P), 10, ' '));\n"
    "    Output.Add(S);\n"
    "    Total := Total + P;\n"
    "  end;\n"
    "  if Output.Count <> Lines.Count then raise Exception.Create('count');\n"
    "end.";

const char *const kPython =
    "lines = []\n"
    "for i in range(200000):\n"
    "    lines.append('%d;Препарат %d таб. №%d;%d,%02d' % (4600000000000 + i, i % 977, 10 + i % 90, 10 + i % 4000, i % 100))\n"
    "def price(t):\n"
    "    try:\n"
    "        return float(t.strip().replace(' ', '').replace(',', '.'))\n"
    "    except ValueError:\n"
    "        return 0.0\n"
    "def fmt(p):\n"
    "    s = repr(p)\n"
    "    return s[:-2] if s.endswith('.0') else s\n"
    "def work():\n"
    "    out = []\n"
    "    total = 0.0\n"
    "    for l in lines:\n"
    "        f = l.split(';')\n"
    "        p = price(f[2])\n"
    "        s = f[0][:14].rjust(14, '0') + ';' + f[1][:40].ljust(40, ' ')\n"
    "        s = s + ';' + fmt(p)[:10].rjust(10, ' ')\n"
    "        out.append(s)\n"
    "        total += p\n"
    "    assert len(out) == len(lines)\n";

kw::bench::BestTimes g_best;

// The two lists are shared with the script through its variables, so this function can fill the
// input and empty the output without compiling again.
void BM_PriceLines(benchmark::State &state)
{
    auto lines = std::make_shared<kw::script::ScriptStringList>();
    lines->items = priceLines();
    auto output = std::make_shared<kw::script::ScriptStringList>();
    TMyFastScript s;
    s.SetLines(QString::fromUtf8(kPascal).split(u'\n'));
    s.SetVariable(QStringLiteral("Lines"), QStringLiteral("TStringList"), kw::Variant(std::shared_ptr<kw::VariantObject>(lines)));
    s.SetVariable(QStringLiteral("Output"), QStringLiteral("TStringList"), kw::Variant(std::shared_ptr<kw::VariantObject>(output)));
    if (!s.Compile()) {
        state.SkipWithError(s.ErrorMsg.toStdString().c_str());
        return;
    }
    for (auto _ : state) {
        // Emptied before the clock starts. Without this a second run would end with twice as many
        // lines as the input has, and the script would raise its count exception.
        output->items.clear();
        output->objects.clear();
        const double dt = kw::bench::secondsOf([&] { s.Execute(); });
        if (!s.ErrorMsg.isEmpty()) {
            state.SkipWithError(s.ErrorMsg.toStdString().c_str());
            return;
        }
        state.SetIterationTime(dt);
        g_best.record("price/ours", dt);
    }
}

// One python3 process runs five rounds up front, and the iterations hand out their times in turn.
void BM_PriceLinesPython(benchmark::State &state)
{
    const auto times = kw::bench::pythonRoundTimes(QString::fromUtf8(kPython), 5);
    if (!times) {
        state.SkipWithError("python3 failed");
        return;
    }
    int n = 0;
    for (auto _ : state) {
        const double dt = (*times)[size_t(n++) % times->size()];
        state.SetIterationTime(dt);
        g_best.record("price/python", dt);
    }
}

// The engine is local to the timed lambda, so its construction, compilation, run and destruction
// all count, and no iteration profits from an earlier one's engine.
void BM_EngineOneLine(benchmark::State &state)
{
    for (auto _ : state) {
        const double dt = kw::bench::secondsOf([&] {
            TMyFastScript s;
            s.SetLines({QStringLiteral("var R: string; begin R := StrPad('7', 5, '0'); end.")});
            // The conditions are tested in order, so R is read only after a successful compile and
            // run. Padding '7' with zeros to 5 characters must give 00007.
            if (!s.Compile() || !s.Run() || s.GetVariable(QStringLiteral("R")).toString() != QLatin1String("00007"))
                state.SkipWithError("one-line script failed");
        });
        state.SetIterationTime(dt);
        g_best.record("oneline/ours", dt);
    }
}

// Each iteration starts a fresh interpreter and waits for it to end, the counterpart of building a
// new engine each time.
void BM_EngineOneLinePython(benchmark::State &state)
{
    for (auto _ : state) {
        QProcess p;
        const double dt = kw::bench::secondsOf([&] {
            p.start(QStringLiteral("python3"), {QStringLiteral("-c"), QStringLiteral("r = '7'.rjust(5, '0')")});
            p.waitForFinished(60000);
        });
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            state.SkipWithError("python3 failed");
            return;
        }
        state.SetIterationTime(dt);
        g_best.record("oneline/python", dt);
    }
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Done before the benchmarks run, since they create their engines from then on.
    InstallScriptHost();
    benchmark::RegisterBenchmark("PascalScript/price_lines", BM_PriceLines)
        ->UseManualTime()->Iterations(kw::bench::iterations(5))->Unit(benchmark::kMillisecond);
    // Five iterations match the five rounds Python measures, so in a full run each round is used
    // exactly once.
    benchmark::RegisterBenchmark("CPython/price_lines", BM_PriceLinesPython)
        ->UseManualTime()->Iterations(kw::bench::iterations(5))->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("PascalScript/new_engine_one_line", BM_EngineOneLine)
        ->UseManualTime()->Iterations(kw::bench::iterations(20))->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("CPython/python3_-c_one_line", BM_EngineOneLinePython)
        ->UseManualTime()->Iterations(kw::bench::iterations(20))->Unit(benchmark::kMillisecond);
    kw::bench::initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nfastest run of each:\n");
    kw::bench::reportFlow({"200,000 price lines split, parsed, padded and joined (python3 the same)", g_best("price/ours"),
                           g_best("price/python"), 1.5});
    // A target of 1.0 leaves no margin: 20 ms against 25 ms gives 0.80 and meets it, 30 ms against
    // 25 ms gives 1.20 and misses.
    kw::bench::reportFlow({"new engine with every module, one line compiled and run (python3 -c of that line)",
                           g_best("oneline/ours"), g_best("oneline/python"), 1.0});
    return 0;
}
