// The script engine against CPython and Lua on the same small programs, in the same run:
// a counting loop, string building (one character and ten at a time), 100,000 keys into
// a sorted string list, recursion, an array sum, a 200,000-line string list and a 120x120
// matrix product, each written in the engine's four dialects (PascalScript,
// C++Script, JScript, BasicScript), in Python and in Lua. Each side times only the work:
// the engine's Execute of a compiled script, python3 and lua5.4 rounds measured inside
// their interpreters. The sides take turns round by round, so that other work on the
// machine slows them alike. At the end the ratios engine/CPython (target: at most 1.00)
// and engine/Lua are printed from the best round of each side, the one least disturbed,
// with the ratio of the medians beside them. Also measured: creating an engine object
// with every module.

#include "platform/script/CFamilyFrontEnd.h"
#include "platform/script/fsScript.h"
#include "support/BenchSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <time.h>

namespace {

// One piece of work written six times. Each text checks its own result and raises or asserts when
// it is wrong, so a side cannot look fast by computing something else. The four engine texts run
// from top to bottom, while the Python and Lua ones only define work(), which is called for each
// round. A change to the amount of work or to the expected result has to be made in all six texts.
struct Program
{
    // Part of the run names and of the keys in g_rounds and g_failed; quickWork and the choice of
    // target in main also look programs up by it, so a rename has to reach them too.
    const char *name;
    const char *pascal;
    const char *cpp;
    const char *js;
    const char *basic;
    const char *python;   // defines work()
    const char *lua;      // defines work()
};

// The expected results can be worked out by hand. loop: 3 * n * (n + 1) / 2 with n = 3000000,
// where n is -9 and n + 1 is -8 modulo 1000003, gives 3 * 72 / 2 = 108. array_sum: 0..99 adds up
// to 4950, a thousand times per pass, ten passes: 49500000. string_list: 200000 mod 7 = 3. matrix:
// c[3][5] is the sum of (3 + k)(k - 5) / 14400 for k = 0..119, that is 552740 / 14400 = 38.3847.
// sorted_list: 7919 and 1000003 share no factor, so the 100,000 keys are all different and none
// can be lost as a duplicate.
const Program programs[] = {
    {"loop",
     "var i, s: Integer; begin s := 0; for i := 1 to 3000000 do s := (s + i * 3) mod 1000003;\n"
     "if s <> 108 then raise Exception.Create('loop'); end.",
     "int i, s;\n{ s = 0; for (i = 1; i <= 3000000; i++) s = (s + i * 3) % 1000003;\n"
     "if (s != 108) throw new Exception(\"loop\"); }",
     "var i, s = 0;\nfor (i = 1; i <= 3000000; i++) s = (s + i * 3) % 1000003;\n"
     "if (s != 108) throw new Exception(\"loop\");",
     "Dim i, s As Integer\ns = 0\nFor i = 1 To 3000000\n  s = (s + i * 3) Mod 1000003\nNext\n"
     "If s <> 108 Then Throw New Exception(\"loop\")",
     "def work():\n"
     "    s = 0\n"
     "    for i in range(1, 3000001):\n"
     "        s = (s + i * 3) % 1000003\n"
     "    assert s == 108\n",
     "function work()\n"
     "  local s = 0\n"
     "  for i = 1, 3000000 do s = (s + i * 3) % 1000003 end\n"
     "  assert(s == 108)\n"
     "end\n"},
    {"strings",
     "var i: Integer; s: string; begin s := ''; for i := 1 to 300000 do s := s + IntToStr(i mod 10);\n"
     "if Length(s) <> 300000 then raise Exception.Create('length'); end.",
     "int i; string s;\n{ s = \"\"; for (i = 1; i <= 300000; i++) s = s + IntToStr(i % 10);\n"
     "if (Length(s) != 300000) throw new Exception(\"length\"); }",
     "var i, s = \"\";\nfor (i = 1; i <= 300000; i++) s = s + IntToStr(i % 10);\n"
     "if (Length(s) != 300000) throw new Exception(\"length\");",
     "Dim i As Integer\nDim s As String = \"\"\nFor i = 1 To 300000\n  s = s & IntToStr(i Mod 10)\nNext\n"
     "If Len(s) <> 300000 Then Throw New Exception(\"length\")",
     "def work():\n"
     "    s = ''\n"
     "    for i in range(1, 300001):\n"
     "        s = s + str(i % 10)\n"
     "    assert len(s) == 300000\n",
     // Lua copies the whole text on every "..": the same program builds a list of parts
     "function work()\n"
     "  local parts = {}\n"
     "  for i = 1, 300000 do parts[#parts + 1] = tostring(i % 10) end\n"
     "  local s = table.concat(parts)\n"
     "  assert(#s == 300000)\n"
     "end\n"},
    // A text built by appending a part held in a variable, as reports and exports do.
    {"append",
     "var i: Integer; s, t: string; begin s := ''; t := 'abcdefghij'; for i := 1 to 100000 do s := s + t;\n"
     "if Length(s) <> 1000000 then raise Exception.Create('length'); end.",
     "int i; string s, t;\n{ s = \"\"; t = \"abcdefghij\"; for (i = 1; i <= 100000; i++) s = s + t;\n"
     "if (Length(s) != 1000000) throw new Exception(\"length\"); }",
     "var i, s = \"\", t = \"abcdefghij\";\nfor (i = 1; i <= 100000; i++) s = s + t;\n"
     "if (Length(s) != 1000000) throw new Exception(\"length\");",
     "Dim i As Integer\nDim s As String = \"\"\nDim t As String = \"abcdefghij\"\nFor i = 1 To 100000\n  s = s & t\nNext\n"
     "If Len(s) <> 1000000 Then Throw New Exception(\"length\")",
     "def work():\n"
     "    s = ''\n"
     "    t = 'abcdefghij'\n"
     "    for i in range(100000):\n"
     "        s = s + t\n"
     "    assert len(s) == 1000000\n",
     "function work()\n"
     "  local parts, t = {}, 'abcdefghij'\n"
     "  for i = 1, 100000 do parts[#parts + 1] = t end\n"
     "  local s = table.concat(parts)\n"
     "  assert(#s == 1000000)\n"
     "end\n"},
    // 100,000 keys into a sorted list (each kept in order as it comes).
    {"sorted_list",
     "var sl: TStringList; i: Integer;\n"
     "begin\n"
     "  sl := TStringList.Create;\n"
     "  sl.Sorted := True;\n"
     "  for i := 1 to 100000 do\n"
     "    sl.Add('key' + IntToStr((i * 7919) mod 1000003));\n"
     "  if (sl.Count <> 100000) or (sl[0] <> 'key1000000') then raise Exception.Create('sorted');\n"
     "  sl.Free;\n"
     "end.",
     "TStringList sl; int i;\n"
     "{\n"
     "  sl = new TStringList;\n"
     "  sl.Sorted = true;\n"
     "  for (i = 1; i <= 100000; i++)\n"
     "    sl.Add(\"key\" + IntToStr((i * 7919) % 1000003));\n"
     "  if (sl.Count != 100000 || sl[0] != \"key1000000\") throw new Exception(\"sorted\");\n"
     "  sl.Free();\n"
     "}",
     "var sl = new TStringList, i;\n"
     "sl.Sorted = true;\n"
     "for (i = 1; i <= 100000; i++)\n"
     "  sl.Add(\"key\" + IntToStr((i * 7919) % 1000003));\n"
     "if (sl.Count != 100000 || sl[0] != \"key1000000\") throw new Exception(\"sorted\");\n"
     "sl.Free();",
     "Dim sl As TStringList = New TStringList\n"
     "Dim i As Integer\n"
     "sl.Sorted = True\n"
     "For i = 1 To 100000\n"
     "  sl.Add(\"key\" & IntToStr((i * 7919) Mod 1000003))\n"
     "Next\n"
     "If sl.Count <> 100000 Or sl[0] <> \"key1000000\" Then Throw New Exception(\"sorted\")\n"
     "sl.Free",
     "import bisect\n"
     "def work():\n"
     "    sl = []\n"
     "    for i in range(1, 100001):\n"
     "        bisect.insort(sl, 'key' + str((i * 7919) % 1000003))\n"
     "    assert len(sl) == 100000 and sl[0] == 'key1000000'\n",
     "local function insort(t, v)\n"
     "  local lo, hi = 1, #t + 1\n"
     "  while lo < hi do local mid = (lo + hi) // 2; if t[mid] < v then lo = mid + 1 else hi = mid end end\n"
     "  table.insert(t, lo, v)\n"
     "end\n"
     "function work()\n"
     "  local sl = {}\n"
     "  for i = 1, 100000 do insort(sl, 'key' .. ((i * 7919) % 1000003)) end\n"
     "  assert(#sl == 100000 and sl[1] == 'key1000000')\n"
     "end\n"},
    {"fib",
     "function Fib(n: Integer): Integer; begin if n < 2 then Result := n else Result := Fib(n - 1) + Fib(n - 2); end;\n"
     "begin if Fib(25) <> 75025 then raise Exception.Create('fib'); end.",
     "int Fib(int n) { if (n < 2) return n; return Fib(n - 1) + Fib(n - 2); }\n"
     "{ if (Fib(25) != 75025) throw new Exception(\"fib\"); }",
     "function Fib(n) { if (n < 2) return n; return Fib(n - 1) + Fib(n - 2); }\n"
     "if (Fib(25) != 75025) throw new Exception(\"fib\");",
     "Function Fib(n As Integer) As Integer\n  If n < 2 Then Return n\n  Return Fib(n - 1) + Fib(n - 2)\nEnd Function\n"
     "If Fib(25) <> 75025 Then Throw New Exception(\"fib\")",
     "def fib(n):\n"
     "    if n < 2:\n"
     "        return n\n"
     "    return fib(n - 1) + fib(n - 2)\n"
     "def work():\n"
     "    assert fib(25) == 75025\n",
     "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end\n"
     "function work() assert(fib(25) == 75025) end\n"},
    {"array_sum",
     "var a: array[0..99999] of Integer; i, k, s: Integer; begin for i := 0 to 99999 do a[i] := i mod 100;\n"
     "s := 0; for k := 1 to 10 do for i := 0 to 99999 do s := s + a[i];\n"
     "if s <> 49500000 then raise Exception.Create('sum'); end.",
     "int a[100000]; int i, k, s;\n{ for (i = 0; i < 100000; i++) a[i] = i % 100;\n"
     "s = 0; for (k = 1; k <= 10; k++) for (i = 0; i < 100000; i++) s = s + a[i];\n"
     "if (s != 49500000) throw new Exception(\"sum\"); }",
     "var a = VarArrayCreate([0, 99999], varInteger), i, k, s;\nfor (i = 0; i < 100000; i++) a[i] = i % 100;\n"
     "s = 0; for (k = 1; k <= 10; k++) for (i = 0; i < 100000; i++) s = s + a[i];\n"
     "if (s != 49500000) throw new Exception(\"sum\");",
     "Dim a(99999) As Integer\nDim i, k, s As Integer\nFor i = 0 To 99999\n  a(i) = i Mod 100\nNext\n"
     "s = 0\nFor k = 1 To 10\n  For i = 0 To 99999\n    s = s + a(i)\n  Next\nNext\n"
     "If s <> 49500000 Then Throw New Exception(\"sum\")",
     "def work():\n"
     "    a = [0] * 100000\n"
     "    for i in range(100000):\n"
     "        a[i] = i % 100\n"
     "    s = 0\n"
     "    for k in range(10):\n"
     "        for i in range(100000):\n"
     "            s = s + a[i]\n"
     "    assert s == 49500000\n",
     "function work()\n"
     "  local a = {}\n"
     "  for i = 0, 99999 do a[i] = i % 100 end\n"
     "  local s = 0\n"
     "  for k = 1, 10 do for i = 0, 99999 do s = s + a[i] end end\n"
     "  assert(s == 49500000)\n"
     "end\n"},
    {"string_list",
     "var sl: TStringList; i: Integer;\n"
     "begin\n"
     "  sl := TStringList.Create;\n"
     "  for i := 1 to 200000 do\n"
     "    sl.Add('line ' + IntToStr(i) + ';' + IntToStr(i mod 7));\n"
     "  if (sl.Count <> 200000) or (sl[199999] <> 'line 200000;3') then raise Exception.Create('list');\n"
     "  sl.Free;\n"
     "end.",
     "TStringList sl; int i;\n"
     "{\n"
     "  sl = new TStringList;\n"
     "  for (i = 1; i <= 200000; i++)\n"
     "    sl.Add(\"line \" + IntToStr(i) + \";\" + IntToStr(i % 7));\n"
     "  if (sl.Count != 200000 || sl[199999] != \"line 200000;3\") throw new Exception(\"list\");\n"
     "  sl.Free();\n"
     "}",
     "var sl = new TStringList, i;\n"
     "for (i = 1; i <= 200000; i++)\n"
     "  sl.Add(\"line \" + i + \";\" + i % 7);\n"
     "if (sl.Count != 200000 || sl[199999] != \"line 200000;3\") throw new Exception(\"list\");\n"
     "sl.Free();",
     "Dim sl As TStringList = New TStringList\n"
     "Dim i As Integer\n"
     "For i = 1 To 200000\n"
     "  sl.Add(\"line \" & i & \";\" & (i Mod 7))\n"
     "Next\n"
     "If sl.Count <> 200000 Or sl[199999] <> \"line 200000;3\" Then Throw New Exception(\"list\")\n"
     "sl.Free",
     "def work():\n"
     "    sl = []\n"
     "    for i in range(1, 200001):\n"
     "        sl.append('line ' + str(i) + ';' + str(i % 7))\n"
     "    assert len(sl) == 200000 and sl[199999] == 'line 200000;3'\n",
     "function work()\n"
     "  local sl = {}\n"
     "  for i = 1, 200000 do sl[#sl + 1] = 'line ' .. i .. ';' .. (i % 7) end\n"
     "  assert(#sl == 200000 and sl[200000] == 'line 200000;3')\n"
     "end\n"},
    {"matrix",
     "var a, b, c: array[0..119, 0..119] of Double; i, j, k: Integer; s: Double;\n"
     "begin\n"
     "  for i := 0 to 119 do\n"
     "    for j := 0 to 119 do begin a[i, j] := (i + j) / 120; b[i, j] := (i - j) / 120; end;\n"
     "  for i := 0 to 119 do\n"
     "    for j := 0 to 119 do begin\n"
     "      s := 0;\n"
     "      for k := 0 to 119 do s := s + a[i, k] * b[k, j];\n"
     "      c[i, j] := s;\n"
     "    end;\n"
     "  if Abs(c[3, 5] - 38.384722222222) > 1e-9 then raise Exception.Create('matrix');\n"
     "end.",
     "double a[120][120], b[120][120], c[120][120]; int i, j, k; double s;\n"
     "{\n"
     "  for (i = 0; i < 120; i++)\n"
     "    for (j = 0; j < 120; j++) { a[i][j] = (i + j) / 120.0; b[i][j] = (i - j) / 120.0; }\n"
     "  for (i = 0; i < 120; i++)\n"
     "    for (j = 0; j < 120; j++) {\n"
     "      s = 0;\n"
     "      for (k = 0; k < 120; k++) s = s + a[i][k] * b[k][j];\n"
     "      c[i][j] = s;\n"
     "    }\n"
     "  if (Abs(c[3][5] - 38.384722222222) > 1e-9) throw new Exception(\"matrix\");\n"
     "}",
     "var n = 120, i, j, k, s;\n"
     "var a = VarArrayCreate([0, n - 1, 0, n - 1], varDouble), b = VarArrayCreate([0, n - 1, 0, n - 1], varDouble),\n"
     "    c = VarArrayCreate([0, n - 1, 0, n - 1], varDouble);\n"
     "for (i = 0; i < n; i++)\n"
     "  for (j = 0; j < n; j++) { a[i][j] = (i + j) / n; b[i][j] = (i - j) / n; }\n"
     "for (i = 0; i < n; i++)\n"
     "  for (j = 0; j < n; j++) {\n"
     "    s = 0;\n"
     "    for (k = 0; k < n; k++) s = s + a[i][k] * b[k][j];\n"
     "    c[i][j] = s;\n"
     "  }\n"
     "if (Abs(c[3][5] - 38.384722222222) > 1e-9) throw new Exception(\"matrix\");",
     "Dim a(119, 119) As Double, b(119, 119) As Double, c(119, 119) As Double\n"
     "Dim i, j, k As Integer\n"
     "Dim s As Double\n"
     "For i = 0 To 119\n"
     "  For j = 0 To 119\n"
     "    a(i, j) = (i + j) / 120\n"
     "    b(i, j) = (i - j) / 120\n"
     "  Next\n"
     "Next\n"
     "For i = 0 To 119\n"
     "  For j = 0 To 119\n"
     "    s = 0\n"
     "    For k = 0 To 119\n"
     "      s = s + a(i, k) * b(k, j)\n"
     "    Next\n"
     "    c(i, j) = s\n"
     "  Next\n"
     "Next\n"
     "If Abs(c(3, 5) - 38.384722222222) > 1e-9 Then Throw New Exception(\"matrix\")",
     "def work():\n"
     "    n = 120\n"
     "    a = [[0.0] * n for _ in range(n)]\n"
     "    b = [[0.0] * n for _ in range(n)]\n"
     "    c = [[0.0] * n for _ in range(n)]\n"
     "    for i in range(n):\n"
     "        for j in range(n):\n"
     "            a[i][j] = (i + j) / 120\n"
     "            b[i][j] = (i - j) / 120\n"
     "    for i in range(n):\n"
     "        for j in range(n):\n"
     "            s = 0.0\n"
     "            for k in range(n):\n"
     "                s = s + a[i][k] * b[k][j]\n"
     "            c[i][j] = s\n"
     "    assert abs(c[3][5] - 38.384722222222) < 1e-9\n",
     "function work()\n"
     "  local n = 120\n"
     "  local a, b, c = {}, {}, {}\n"
     "  for i = 0, n - 1 do\n"
     "    a[i], b[i], c[i] = {}, {}, {}\n"
     "    for j = 0, n - 1 do a[i][j] = (i + j) / 120; b[i][j] = (i - j) / 120 end\n"
     "  end\n"
     "  for i = 0, n - 1 do\n"
     "    for j = 0, n - 1 do\n"
     "      local s = 0.0\n"
     "      for k = 0, n - 1 do s = s + a[i][k] * b[k][j] end\n"
     "      c[i][j] = s\n"
     "    end\n"
     "  end\n"
     "  assert(math.abs(c[3][5] - 38.384722222222) < 1e-9)\n"
     "end\n"},
};

// Ties a dialect of the engine to the field of Program that holds its text, so that registering,
// measuring and reporting can loop over the dialects without naming them.
struct Dialect
{
    const char *name;     // in run names
    const char *syntax;   // the engine's dialect name
    // A pointer to a member, read as p.*(d.text): for the Basic entry this gives p.basic of
    // whichever program is being measured.
    const char *Program::*text;
};

// The order matters inside measure(), where scripts[i] belongs to dialects[i].
const Dialect dialects[] = {
    {"Pascal", "PascalScript", &Program::pascal},
    {"Cpp", "C++Script", &Program::cpp},
    {"JScript", "JScript", &Program::js},
    {"Basic", "BasicScript", &Program::basic},
};

// Rounds reported per side; measure() runs at least these and, for short programs, more
// (up to MaxRounds, while the program's rounds took under RoundBudget seconds), so that
// the best round of a side is not one that happened to share the machine.
const int Rounds = kw::bench::sized(10, 1);
// Must not be below Rounds, since the loop in measure() stops at this count whatever the other
// limit says.
const int MaxRounds = kw::bench::sized(40, 1);
// Shared by all sides of one program and looked at only between rounds, so a round already begun
// is finished even when it runs past the budget.
constexpr double RoundBudget = 3.0;

// The quick mode's smaller work: whole numbers and words of a program's texts replaced
// (only where they stand alone), with the results they check against.
struct QuickWork
{
    // Has to equal Program::name exactly; an entry with any other name is never applied.
    const char *program;
    // Applied in the order given, each pair to the result of the one before, so a replacement must
    // not produce a word that a later pair looks for. The same pairs serve all six texts, which is
    // why the loop limits of both styles are listed: 100000 for an inclusive end and 100001 for
    // Python's range.
    std::vector<std::pair<QString, QString>> replace;
};
const QuickWork quickWork[] = {
    // 2,000 keys; the smallest of them is key100196.
    {"sorted_list", {{"100000", "2000"}, {"100001", "2001"}, {"key1000000", "key100196"}}},
};

// One side's text of the program, made smaller in the quick mode where the program has a
// smaller form.
QString programText(const Program &p, const char *text)
{
    // Outside the quick mode the text goes through unchanged, and in the quick mode so does that
    // of a program with no entry in quickWork.
    QString t = QString::fromUtf8(text);
    if (!kw::bench::quickMode())
        return t;
    // The two lookarounds refuse a match that touches another word character. Thus "100000"
    // becomes "2000" in "i <= 100000" but is left alone inside "key1000000", which has a pair of
    // its own, and the modulus 1000003 is not touched either. The searched word is escaped, so it
    // is taken literally and not as a pattern.
    for (const QuickWork &q : quickWork)
        if (std::strcmp(q.program, p.name) == 0)
            for (const auto &[from, to] : q.replace)
                t.replace(QRegularExpression(QStringLiteral("(?<!\\w)") + QRegularExpression::escape(from) +
                                             QStringLiteral("(?!\\w)")),
                          to);
    return t;
}

// The --benchmark_filter given, so that only the dialects asked for run (the other
// interpreters always run: the ratios need them).
std::optional<std::regex> g_filter;

// Seconds of each round by run name ("Pascal/fib", "CPython/fib", "Lua/fib"), or the
// reason a side could not run.
std::map<std::string, std::vector<double>> g_rounds;
// Uses the same keys as g_rounds, without the "Engine/" of the run names. BM_Rounds looks here
// first, so an entry outweighs rounds already recorded for that side; a dialect left out by the
// filter gets an entry too.
std::map<std::string, std::string> g_failed;

// Runs the program's rounds on every side once, the first time one of its runs is asked
// for: round by round each dialect, then CPython, then Lua, so that whatever else the
// machine is doing slows all sides alike.
void measure(const Program &p)
{
    // Keyed by the address of the entry in programs, which stays put for the whole process. The
    // mark is set before the work starts, so a program whose sides fail is not measured again when
    // its next run is asked for.
    static std::map<const Program *, bool> done;
    if (done[&p])
        return;
    done[&p] = true;
    kw::script::registerExtraDialects();
    std::vector<std::unique_ptr<TfsScript>> scripts;
    for (const Dialect &d : dialects) {
        // The filter is tried on the name with "Engine/" in front, as the run is registered, while
        // the maps use the name without it. For a dialect left out an empty pointer is still
        // added, because the position in scripts has to match the position in dialects.
        if (g_filter && !std::regex_search(std::string("Engine/") + d.name + "/" + p.name, *g_filter)) {
            g_failed[std::string(d.name) + "/" + p.name] = "not asked for";
            scripts.emplace_back();
            continue;
        }
        // Creating, loading and compiling happen here, ahead of the rounds; the same compiled
        // object is then executed again in each round, so only Execute enters the times.
        auto script = std::make_unique<TfsScript>();
        script->AddRTTI();
        script->SyntaxType = QLatin1String(d.syntax);
        script->Lines = programText(p, p.*(d.text)).split(QLatin1Char('\n'));
        // The error position and message become the text of the skipped run. The reset pointer is
        // still pushed below, which keeps the two lists in step.
        if (!script->Compile()) {
            g_failed[std::string(d.name) + "/" + p.name] =
                QString(script->ErrorPos + QStringLiteral(": ") + script->ErrorMsg).toStdString();
            script.reset();
        }
        scripts.push_back(std::move(script));
    }
    // Both interpreters get their text before the clock starts, so preparing them takes nothing
    // from the round budget.
    auto python = kw::bench::InterpreterRounds::python(programText(p, p.python));
    auto lua = kw::bench::InterpreterRounds::lua(programText(p, p.lua));
    const std::string pyName = std::string("CPython/") + p.name, luaName = std::string("Lua/") + p.name;
    QElapsedTimer clock;
    clock.start();
    // The first Rounds rounds run however long they take; further ones only while the budget
    // lasts. With 10, 40 and 3 seconds, a program whose full round takes 0.08 s runs 38 rounds:
    // the 38th begins at 2.96 s, and at 3.04 s the loop ends. One whose round takes 0.5 s stops
    // after the tenth, and a very short one at 40.
    for (int r = 0; r < MaxRounds && (r < Rounds || clock.elapsed() < RoundBudget * 1000); ++r) {
        for (size_t i = 0; i < scripts.size(); ++i) {
            TfsScript *script = scripts[i].get();
            if (!script)
                continue;
            const std::string name = std::string(dialects[i].name) + "/" + p.name;
            const double dt = kw::bench::secondsOf([&] { script->Execute(); });
            // Checked before the time is stored, so a round that broke off early is not recorded
            // as a quick one. The script is dropped and its place stays empty; the other sides go
            // on with their rounds.
            if (!script->ErrorMsg.isEmpty()) {
                g_failed[name] = QString(script->ErrorPos + QStringLiteral(": ") + script->ErrorMsg).toStdString();
                scripts[i].reset();
                continue;
            }
            g_rounds[name].push_back(dt);
        }
        // An interpreter that gives no time is dropped and not asked again. Rounds it finished
        // earlier stay in g_rounds and are still used.
        const std::optional<double> py = python ? python->round() : std::nullopt;
        if (py)
            g_rounds[pyName].push_back(*py);
        else
            python.reset();
        const std::optional<double> l = lua ? lua->round() : std::nullopt;
        if (l)
            g_rounds[luaName].push_back(*l);
        else
            lua.reset();
    }
    // Unlike a dialect, an interpreter counts as failed only when it has no round at all. count()
    // is used because operator[] would add an empty entry, and main takes the presence of a key as
    // a sign that the side was measured.
    if (!g_rounds.count(pyName))
        g_failed[pyName] = "python3 failed";
    if (!g_rounds.count(luaName))
        g_failed[luaName] = "lua5.4 failed";
}

// Reports the measured rounds of one side as the benchmark's iterations.
void BM_Rounds(benchmark::State &state, const Program *p, std::string name)
{
    // Whichever run of a program comes first pays for measuring all its sides; the later ones find
    // the work done and only read their times.
    measure(*p);
    // This has to come before g_rounds is read: a name that passes has at least one round, and the
    // modulo below divides by the number of rounds.
    if (const auto f = g_failed.find(name); f != g_failed.end()) {
        state.SkipWithError(f->second.c_str());
        return;
    }
    const std::vector<double> &times = g_rounds[name];
    size_t n = 0;
    // Nothing is executed here; each iteration hands over one stored time. Of 38 rounds with 10
    // iterations only the first 10 show up in this report, while best() and median() use them all.
    // If a side has fewer rounds than iterations the index wraps: with 4 rounds it goes 0, 1, 2,
    // 3, 0, 1 and so on.
    for (auto _ : state)
        state.SetIterationTime(times[n++ % times.size()]);
}

// Times a later engine object: construction, AddRTTI and destruction, once the shared part exists.
// The cost of the very first object is measured separately in main.
void BM_EngineStartup(benchmark::State &state)
{
    // Called outside the loop, so that the first iteration does not carry a cost the others lack.
    fsGlobalUnit();   // the system library is built once per process
    for (auto _ : state) {
        TfsScript s;
        s.AddRTTI();
        benchmark::DoNotOptimize(&s);
    }
}

// The least disturbed round of a side (0 when it did not run).
double best(const std::string &name)
{
    // find() and not operator[], so that asking for a side that did not run leaves no empty entry
    // behind.
    const auto it = g_rounds.find(name);
    return it == g_rounds.end() || it->second.empty() ? 0 : *std::min_element(it->second.begin(), it->second.end());
}

// Half of the rounds lie on either side of this figure, so one slow round hardly moves it. It
// returns 0 for a side with no rounds, as best() does, and the ratio then prints as "-".
double median(const std::string &name)
{
    const auto it = g_rounds.find(name);
    if (it == g_rounds.end() || it->second.empty())
        return 0;
    // Sorts a copy; the stored rounds keep the order in which they were run.
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    // An even count takes the mean of the two middle values: for 2, 3, 5 and 9 ms that is (3 + 5)
    // / 2 = 4 ms.
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Read before initialize() gets argc and argv, as benchmark removes the flags it recognises
    // from them. Only the form with "=" is looked for, and if it is given more than once the last
    // valid one stays.
    for (int i = 1; i < argc; ++i)
        if (const std::string a = argv[i]; a.rfind("--benchmark_filter=", 0) == 0)
            try {
                g_filter.emplace(a.substr(std::strlen("--benchmark_filter=")));
            } catch (const std::regex_error &) {
                // benchmark reports the bad filter itself
            }
    // The runs are registered here and not by macros, since they are the product of two tables.
    // The run name and the key handed to BM_Rounds differ for the engine ("Engine/Pascal/fib" and
    // "Pascal/fib") and are the same for the interpreters ("Lua/fib"). The manual time makes
    // benchmark take the figure set by SetIterationTime instead of its own clock. Passing &p is
    // fine because programs lives as long as the process.
    for (const Program &p : programs) {
        for (const Dialect &d : dialects)
            benchmark::RegisterBenchmark((std::string("Engine/") + d.name + "/" + p.name).c_str(), BM_Rounds, &p,
                                         std::string(d.name) + "/" + p.name)
                ->UseManualTime()->Iterations(Rounds)->Unit(benchmark::kMillisecond);
        for (const char *side : {"CPython/", "Lua/"})
            benchmark::RegisterBenchmark((side + std::string(p.name)).c_str(), BM_Rounds, &p, side + std::string(p.name))
                ->UseManualTime()->Iterations(Rounds)->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("EngineStartup", BM_EngineStartup)->Unit(benchmark::kMicrosecond);
    // This block must stay ahead of RunSpecifiedBenchmarks: after any other engine object has been
    // made, the shared system library would already exist and the figure would be too low. It runs
    // whatever filter was given.
    double startupSeconds = 0;
    {
        // first engine in the process: system library plus modules
        rusage r0{}, r1{};
        // The CPU clock covers the calling thread only. Beside the elapsed time it shows whether
        // the start was spent computing or waiting, for example on page reads.
        timespec c0{}, c1{};
        getrusage(RUSAGE_SELF, &r0);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
        const double ms = kw::bench::secondsOf([] {
                              TfsScript s;
                              s.AddRTTI();
                          })
                          * 1000;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
        getrusage(RUSAGE_SELF, &r1);
        startupSeconds = ms / 1000;
        // The nanosecond difference may be negative and the sum still comes out right: from 1.9 s
        // to 2.1 s it is 1000 - 800 = 200 ms. ru_minflt counts the faults served without disk
        // reads.
        std::printf("first engine object with all modules: %.2f ms (target: under 20 ms); CPU %.2f ms, %ld page faults\n",
                    ms, (c1.tv_sec - c0.tv_sec) * 1e3 + (c1.tv_nsec - c0.tv_nsec) / 1e6, r1.ru_minflt - r0.ru_minflt);
    }
    kw::bench::initialize(&argc, argv);
    // Everything printed below is read from g_rounds, which is filled only while these runs are
    // carried out.
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nengine time / CPython time (target: at most 1.00) and engine time / Lua 5.4 time, from the\n"
                "best round of each side (the least disturbed) and from the median rounds:\n");
    std::printf("  %-12s %-8s %10s %10s %10s %10s\n", "program", "dialect", "engine ms", "/ CPython", "median", "/ Lua");
    // A side without a time arrives as 0, so both figures are tested: this avoids a division by
    // zero and prints a dash instead of a misleading 0.00.
    const auto ratio = [](double a, double b) { return a > 0 && b > 0 ? QByteArray::number(a / b, 'f', 2) : QByteArray("-"); };
    for (const Program &p : programs) {
        const std::string py = std::string("CPython/") + p.name, lua = std::string("Lua/") + p.name;
        if (!g_rounds.count(py) && !g_rounds.count(lua))
            continue;   // not among the runs asked for
        for (const Dialect &d : dialects) {
            const std::string e = std::string(d.name) + "/" + p.name;
            // Dialects left out by the filter, or failed before their first full round, have no
            // time and get no row.
            if (best(e) <= 0)
                continue;
            // The byte arrays returned by ratio are temporaries; they live until the end of this
            // whole statement, so the pointers from constData() stay valid during the call.
            std::printf("  %-12s %-8s %10.1f %10s %10s %10s\n", p.name, d.name, best(e) * 1000,
                        ratio(best(e), best(py)).constData(), ratio(median(e), median(py)).constData(),
                        ratio(best(e), best(lua)).constData());
        }
        // The interpreters are printed once per program, after its dialects; one that gave no
        // rounds shows as 0.0.
        std::printf("  %-12s %-8s %10.1f\n  %-12s %-8s %10.1f\n", p.name, "CPython", best(py) * 1000, p.name, "Lua",
                    best(lua) * 1000);
    }
    std::printf("\n");
    // A second pass hands the same best rounds, in seconds, to reportFlow: two flows for each
    // program and dialect, one against CPython and one against Lua.
    for (const Program &p : programs) {
        const double py = best(std::string("CPython/") + p.name), lua = best(std::string("Lua/") + p.name);
        for (const Dialect &d : dialects) {
            const double e = best(std::string(d.name) + "/" + p.name);
            // loop, fib and sorted_list are held to 0.7 of CPython, the others to 1.0.
            const std::string n = p.name;
            // The target is a ratio of engine time to CPython time: a fib round of 10 ms in
            // CPython allows the engine 7 ms, while a matrix round of 10 ms allows it 10 ms.
            const double target = (n == "loop" || n == "fib" || n == "sorted_list") ? 0.7 : 1.0;
            kw::bench::reportFlow({std::string(d.name) + " program " + p.name + " (the same in CPython)", e, py, target});
            // Lua times its rounds with os.clock, in whole microseconds: a round that cost
            // less reads 0 though it ran.
            const auto ran = [](const std::string &name, double figure) {
                // best() returns 0 both for a side that never ran and for a round too short for
                // the clock, so the stored rounds decide: with at least one of them the figure is
                // passed on, even if it is 0, and otherwise notRun takes its place.
                const auto it = g_rounds.find(name);
                return it != g_rounds.end() && !it->second.empty() ? figure : kw::bench::notRun;
            };
            // No target is held against Lua: the place that carries 0.7 or 1.0 in the CPython call
            // carries 0 here. The closing 1e-6 is one microsecond in seconds, the step of the Lua
            // clock mentioned above.
            kw::bench::reportFlow({std::string(d.name) + " program " + p.name + " (the same in Lua 5.4)",
                                   ran(std::string(d.name) + "/" + p.name, e), ran(std::string("Lua/") + p.name, lua),
                                   0, 0, "s", 1e-6});
        }
    }
    // The limit is in seconds, like startupSeconds, and is the same 20 ms that the line printed at
    // the start names; the two have to be changed together.
    kw::bench::reportFlow({"first engine object with all modules", startupSeconds, 0, 0, 0.020});
    return 0;
}
