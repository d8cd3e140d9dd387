// JSON and XML from scripts, against CPython in the same run:
//  - a 20 MB XML price list loaded from its file and walked item by item through a
//    script (FindFirstElem/FindNextElem, the price of each item summed), against
//    python3's xml.etree doing the same walk (target: within 2x);
//  - a 20 MB JSON text parsed by ParseJSONValue in a script, against python3's
//    json.loads of the same text (target: within 2x).
// Fastest of the rounds of each side.

#include "scripting/FastScriptUnit.h"
#include "support/BenchSupport.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

// Generates one set of goods as XML and as JSON, then times a script and python3 on each format.
// makeFiles has to run before the benchmarks, because it fills the globals they take their input
// from. runScript and runPython do the work for both formats, told apart by the program text and
// the key under which the times go into g_best. Python measures its own rounds, so the start of
// its process is not counted. The size aimed at is 20,971,520 bytes, or 204,800 in the quick mode.
const qint64 kTargetBytes = kw::bench::sized<qint64>(20 * 1024 * 1024, 200 * 1024);

kw::bench::BestTimes g_best;
QString g_xmlFile;
QString g_jsonFile;
// The JSON is kept decoded, so the script parses from memory; the Python side likewise reads its
// file before work() is timed.
QString g_jsonText;
int g_items = 0;

// The two files, about 20 MB each, with the same goods.
void makeFiles(const QString &folder)
{
    QByteArray xml("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<price date=\"2026-12-14\" firm=\"Аптечный склад\">\n");
    QByteArray json("[");
    int i = 0;
    // Only the XML size ends the loop. The JSON gets the same number of goods and is brought up to
    // size afterwards.
    while (xml.size() < kTargetBytes) {
        const QByteArray code = QByteArray::number(4600000000000LL + i);
        // The name holds an escaped ampersand, so the XML parser has an entity to decode in each
        // item; the JSON name goes without that ending.
        const QByteArray name = QStringLiteral("Препарат %1 таб. №%2 &amp; Ко").arg(i % 977).arg(10 + i % 90).toUtf8();
        // Both parts start from 10, so there are always two decimals: item 5 costs 15.15, item 95
        // costs 105.15.
        const QByteArray price = QByteArray::number(10 + i % 4000) + '.' + QByteArray::number(10 + i % 90);
        xml += "  <item code=\"" + code + "\" nds=\"10\">\n    <name>" + name + "</name>\n    <price>" + price
               + "</price>\n    <qty>" + QByteArray::number(i % 500) + "</qty>\n  </item>\n";
        if (i)
            json += ',';
        json += "{\"code\":\"" + code + "\",\"name\":\"" + QStringLiteral("Препарат %1 таб. №%2").arg(i % 977).arg(10 + i % 90).toUtf8()
                + "\",\"price\":" + price + ",\"qty\":" + QByteArray::number(i % 500) + ",\"vital\":" + (i % 3 ? "true" : "false")
                + ",\"series\":[\"" + QByteArray::number(i % 7000) + "\",null]}";
        ++i;
    }
    xml += "</price>\n";
    json += "]";
    // Each pad object goes in just before the closing bracket and adds 75 bytes, which keeps the
    // text a valid array. Pads count as elements, so the array can be longer than g_items.
    while (json.size() < kTargetBytes)
        json.insert(json.size() - 1, ",{\"pad\":\"" + QByteArray(64, 'x') + "\"}");
    g_items = i;
    g_xmlFile = folder + QStringLiteral("/price.xml");
    g_jsonFile = folder + QStringLiteral("/price.json");
    // Both files are closed by their destructors when the function returns, which writes out what
    // is still buffered before a benchmark opens them.
    QFile x(g_xmlFile);
    x.open(QIODevice::WriteOnly);
    x.write(xml);
    QFile j(g_jsonFile);
    j.open(QIODevice::WriteOnly);
    j.write(json);
    g_jsonText = QString::fromUtf8(json);
}

// Loading the file is part of the script and so of its time, as ET.parse is part of work() in the
// Python program. Count is set last, and runScript takes a positive value as the sign that the
// walk found items.
const char *const kXmlWalk =
    "var D: TJclSimpleXML; E: TJclSimpleXMLElem; N: Integer; Total: Double;\n"
    "begin\n"
    "  D := TJclSimpleXML.Create;\n"
    "  D.LoadFromFile(FileName);\n"
    "  N := 0; Total := 0;\n"
    "  E := FindFirstElem(D.Root, 'item');\n"
    "  while E <> nil do\n"
    "  begin\n"
    "    Total := Total + StrToFloat(FindFirstElem(E, 'price').Value);\n"
    "    N := N + 1;\n"
    "    E := FindNextElem(E);\n"
    "  end;\n"
    "  D.Free;\n"
    "  Count := N;\n"
    "end.";

const char *const kPythonXml =
    "import xml.etree.ElementTree as ET, sys\n"
    "def work():\n"
    "    root = ET.parse(sys.argv[1]).getroot()\n"
    "    n = 0\n"
    "    total = 0.0\n"
    "    for e in root.iter('item'):\n"
    "        total += float(e.find('price').text)\n"
    "        n += 1\n"
    "    assert n > 0\n";

const char *const kJsonParse =
    "var V: TJSONValue;\n"
    "begin\n"
    "  V := ParseJSONValue(Text);\n"
    "  Count := TJSONArray(V).Size;\n"
    "  V.Free;\n"
    "end.";

// Reading and decoding stay outside work(), which leaves json.loads and the length check as the
// timed part.
const char *const kPythonJson =
    "import json, sys\n"
    "text = open(sys.argv[1], encoding='utf-8').read()\n"
    "def work():\n"
    "    v = json.loads(text)\n"
    "    assert len(v) > 0\n";

// Rounds of python3 running `code` with the file as its argument.
std::optional<std::vector<double>> pythonRounds(const char *code, const QString &file, int rounds)
{
    // The timing loop is glued straight onto the code, so the code must end with a newline. The
    // rounds are substituted into the loop's text only, leaving percent signs in the code alone.
    const QString program = QString::fromUtf8(code)
                            + QStringLiteral("import time\nfor _ in range(%1):\n"
                                             "    t = time.perf_counter()\n    work()\n"
                                             "    print(time.perf_counter() - t)\n")
                                  .arg(rounds);
    return kw::bench::interpreterRoundTimes(QStringLiteral("python3"), {QStringLiteral("-c"), program, file});
}

// Compiles `text` once and times each Execute. `var` names the script variable that carries the
// input, and `key` is the name for g_best.
void runScript(benchmark::State &state, const char *text, const char *key, const char *var, const kw::Variant &value)
{
    TMyFastScript s;
    s.SetLines(QString::fromUtf8(text).split(u'\n'));
    s.SetVariable(QString::fromLatin1(var), QStringLiteral("String"), value);
    s.SetVariable(QStringLiteral("Count"), QStringLiteral("Integer"), kw::Variant(0));
    if (!s.Compile()) {
        state.SkipWithError(s.ErrorMsg.toStdString().c_str());
        return;
    }
    for (auto _ : state) {
        const double dt = kw::bench::secondsOf([&] { s.Execute(); });
        // A run without an error message still fails if it leaves Count at zero, so an empty
        // result is not timed as a success.
        if (!s.ErrorMsg.isEmpty() || s.GetVariable(QStringLiteral("Count")).toInt64() <= 0) {
            state.SkipWithError(("script failed: " + s.ErrorMsg.toStdString()).c_str());
            return;
        }
        state.SetIterationTime(dt);
        g_best.record(key, dt);
    }
}

// All three rounds are run by one python3 process before the benchmark loop, which then only
// replays their times.
void runPython(benchmark::State &state, const char *code, const QString &file, const char *key)
{
    const auto times = pythonRounds(code, file, 3);
    if (!times) {
        state.SkipWithError("python3 failed");
        return;
    }
    int n = 0;
    for (auto _ : state) {
        // The index wraps round, so a fourth iteration would take the first round's time again.
        const double dt = (*times)[size_t(n++) % times->size()];
        state.SetIterationTime(dt);
        g_best.record(key, dt);
    }
}

void BM_XmlWalk(benchmark::State &state) { runScript(state, kXmlWalk, "xml/ours", "FileName", kw::Variant(g_xmlFile)); }
void BM_XmlWalkPython(benchmark::State &state) { runPython(state, kPythonXml, g_xmlFile, "xml/python"); }
void BM_JsonParse(benchmark::State &state) { runScript(state, kJsonParse, "json/ours", "Text", kw::Variant(g_jsonText)); }
void BM_JsonParsePython(benchmark::State &state) { runPython(state, kPythonJson, g_jsonFile, "json/python"); }

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    InstallScriptHost();
    // Being local to main, the directory lasts until all benchmarks are done and is then deleted
    // with both files.
    QTemporaryDir dir;
    makeFiles(dir.path());
    // The JSON figure counts UTF-16 units, so it is lower than the file's bytes: a Cyrillic letter
    // is one unit but two bytes in UTF-8.
    std::printf("%d items; XML %lld bytes, JSON %lld characters\n", g_items, QFileInfo(g_xmlFile).size(),
                qint64(g_jsonText.size()));
    benchmark::RegisterBenchmark("PascalScript/xml_price_list_walk", BM_XmlWalk)
        ->UseManualTime()->Iterations(kw::bench::iterations(3))->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("CPython/xml_etree_walk", BM_XmlWalkPython)
        ->UseManualTime()->Iterations(kw::bench::iterations(3))->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("PascalScript/json_parse", BM_JsonParse)
        ->UseManualTime()->Iterations(kw::bench::iterations(3))->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("CPython/json_loads", BM_JsonParsePython)
        ->UseManualTime()->Iterations(kw::bench::iterations(3))->Unit(benchmark::kMillisecond);
    kw::bench::initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nfastest run of each:\n");
    kw::bench::reportFlow({"20 MB XML price list loaded and walked by a script (python3 xml.etree the same)", g_best("xml/ours"),
                           g_best("xml/python"), 2.0});
    kw::bench::reportFlow({"20 MB JSON text parsed by a script (python3 json.loads)", g_best("json/ours"), g_best("json/python"), 2.0});
    // The peak is that of this process alone; the memory of the python3 processes is not in it.
    kw::bench::printPeakMemory();
    return 0;
}
