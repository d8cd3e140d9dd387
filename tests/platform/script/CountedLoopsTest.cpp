// Counted loops with whole and fractional starts, limits and steps, written as
// literals and as variables, in every dialect, against python3 running the same
// loop as a while loop: the counter of every round and its value after the loop.
// Pascal's for counts whole numbers (a real bound is the language's type error),
// and a Basic counter of an integer type ends where its next value would not fit.

#include "platform/script/CFamilyFrontEnd.h"
#include "platform/script/fsScript.h"
#include "support/QStringPrint.h"

#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>

#include <cmath>

namespace {

struct LoopCase
{
    const char *start, *limit, *step;   // as every dialect and python write them
};

const LoopCase kLoops[] = {
    {"1", "2", "0.5"},   {"1", "3", "1.5"},     {"0.5", "3", "1"},   {"3", "1", "-0.5"},  {"1", "2.5", "1"},
    {"1", "3", "1"},     {"10", "1", "-3"},     {"3", "1", "-1"},    {"1", "0", "1"},     {"5", "1", "1"},
    {"0.1", "0.5", "0.1"}, {"-1.5", "1.5", "0.75"}, {"2.5", "2.5", "1"}, {"2.5", "0", "-1"}, {"0", "1", "0.25"},
    {"2147483646", "2147483647", "1"},
};

// The rounds' counters, then the counter after the loop, one per line ("end x").
// A loop that runs away stops after 50 rounds, so a fault shows instead of hanging.
QString programFor(const QString &dialect, const LoopCase &c, bool inVariables)
{
    const QString a = QLatin1String(c.start), b = QLatin1String(c.limit), s = QLatin1String(c.step);
    const bool down = s.startsWith(QLatin1Char('-'));
    const bool unitStep = s == QLatin1String("1") || s == QLatin1String("-1");
    if (dialect == QLatin1String("BasicScript")) {
        QString head = QStringLiteral("For i = %1 To %2").arg(inVariables ? QStringLiteral("a") : a, inVariables ? QStringLiteral("b") : b);
        if (s != QLatin1String("1"))
            head += QStringLiteral(" Step ") + (inVariables ? QStringLiteral("c") : s);
        return QStringLiteral("Dim i, n, a, b, c\na = %1: b = %2: c = %3\nn = 0\n%4\n"
                              "  ShowMessage(FloatToStr(i))\n  n = n + 1\n  If n > 50 Then Exit For\nNext\n"
                              "ShowMessage(\"end \" & FloatToStr(i))\n")
            .arg(a, b, s, head);
    }
    const QString from = inVariables ? QStringLiteral("a") : a, to = inVariables ? QStringLiteral("b") : b;
    // i++ and i-- for unit steps (the counted step), else a compound assignment
    const QString step = unitStep ? (down ? QStringLiteral("i--") : QStringLiteral("i++"))
                                  : QStringLiteral("i += ") + (inVariables ? QStringLiteral("c") : s);
    const QString loop = QStringLiteral("for (i = %1; i %2 %3; %4) { ShowMessage(FloatToStr(i)); n++; if (n > 50) break; }\n")
                             .arg(from, down ? QStringLiteral(">=") : QStringLiteral("<="), to, step);
    if (dialect == QLatin1String("JScript"))
        return QStringLiteral("var i, n = 0, a = %1, b = %2, c = %3;\n%4ShowMessage(\"end \" + FloatToStr(i));\n")
            .arg(a, b, s, loop);
    return QStringLiteral("double i, a, b, c; int n;\n{\n  a = %1; b = %2; c = %3; n = 0;\n  %4"
                          "  ShowMessage(\"end \" + FloatToStr(i));\n}\n")
        .arg(a, b, s, loop);
}

QStringList runScript(const QString &dialect, const QString &text)
{
    TfsScript script;
    script.AddRTTI();
    script.SyntaxType = dialect;
    QStringList out;
    script.OnMessage = [&](const QString &t) { out << t; };
    script.Lines = text.split(QLatin1Char('\n'));
    if (!script.Compile())
        return {QStringLiteral("COMPILE ERROR %1: %2").arg(script.ErrorPos, script.ErrorMsg)};
    script.Execute();
    if (!script.ErrorMsg.isEmpty())
        out << QStringLiteral("RUNTIME ERROR %1: %2").arg(script.ErrorPos, script.ErrorMsg);
    return out;
}

// What python3 gives for every case: the rounds, then "end x", one per line, a blank
// line between cases.
std::vector<QStringList> pythonAnswers()
{
    QString cases;
    for (const LoopCase &c : kLoops)
        cases += QStringLiteral("(%1, %2, %3),").arg(QLatin1String(c.start), QLatin1String(c.limit), QLatin1String(c.step));
    const QString code = QStringLiteral(
                             "for start, limit, step in [%1]:\n"
                             "    i, n = start, 0\n"
                             "    while (i <= limit if step >= 0 else i >= limit):\n"
                             "        print(repr(i)); n += 1\n"
                             "        if n > 50: break\n"
                             "        i += step\n"
                             "    print('end ' + repr(i)); print()\n")
                             .arg(cases);
    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), code});
    if (!py.waitForFinished(30000) || py.exitCode() != 0) {
        ADD_FAILURE() << "python3: " << py.readAllStandardError().toStdString();
        return {};
    }
    std::vector<QStringList> answers;
    for (const QString &block : QString::fromUtf8(py.readAllStandardOutput()).split(QStringLiteral("\n\n"), Qt::SkipEmptyParts))
        answers.push_back(block.trimmed().split(QLatin1Char('\n')));
    return answers;
}

// The numbers of a run's lines ("2,5", "end 3") as python writes them, so runs compare
// by value: the engine shows 15 significant digits with its decimal comma.
QStringList byValue(const QStringList &lines)
{
    QStringList out;
    for (const QString &line : lines) {
        const bool end = line.startsWith(QLatin1String("end "));
        bool ok = false;
        const double x = QString(end ? line.mid(4) : line).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
        out << (ok ? (end ? QStringLiteral("end ") : QString()) + QString::number(x, 'g', 12) : line);
    }
    return out;
}

TEST(CountedLoops, WholeAndFractionalLoopsAgreeWithPythonInEveryDialect)
{
    kw::script::registerExtraDialects();
    const std::vector<QStringList> expected = pythonAnswers();
    ASSERT_EQ(expected.size(), std::size(kLoops));
    for (const char *dialect : {"BasicScript", "JScript", "C++Script"}) {
        for (size_t k = 0; k < std::size(kLoops); ++k) {
            for (const bool inVariables : {false, true}) {
                const QString text = programFor(QLatin1String(dialect), kLoops[k], inVariables);
                SCOPED_TRACE(std::string(dialect) + (inVariables ? " variables:\n" : " literals:\n") + text.toStdString());
                EXPECT_EQ(byValue(runScript(QLatin1String(dialect), text)), byValue(expected[k]));
            }
        }
    }
}

// Pascal's for counts whole numbers up or down by one: its rounds agree with python's
// for whole bounds, and a real start or limit is refused when the script is compiled.
TEST(CountedLoops, PascalCountsWholeNumbersAndRefusesRealBounds)
{
    const std::vector<QStringList> expected = pythonAnswers();
    ASSERT_EQ(expected.size(), std::size(kLoops));
    for (size_t k = 0; k < std::size(kLoops); ++k) {
        const LoopCase &c = kLoops[k];
        const QString step = QLatin1String(c.step);
        const QString bounds = QLatin1String(c.start) + QLatin1String(c.limit);
        if ((step != QLatin1String("1") && step != QLatin1String("-1")) || bounds.contains(QLatin1Char('.')))
            continue;
        const QString text = QStringLiteral("var i, n: Integer;\nbegin\n  n := 0;\n  for i := %1 %2 %3 do\n"
                                            "    ShowMessage(FloatToStr(i));\nend.\n")
                                 .arg(QLatin1String(c.start), step == QLatin1String("1") ? QStringLiteral("to") : QStringLiteral("downto"),
                                      QLatin1String(c.limit));
        SCOPED_TRACE(text.toStdString());
        QStringList rounds = expected[k];
        rounds.removeLast();   // the counter after the loop is Pascal's own
        EXPECT_EQ(byValue(runScript(QStringLiteral("PascalScript"), text)), byValue(rounds));
    }
    struct Refused
    {
        const char *declaration;
        const char *loop;
        const char *error;
    };
    const Refused refused[] = {
        {"var i: Integer;", "for i := 0.5 to 3 do", "5:12: Incompatible types: 'Integer' and 'Extended'"},
        {"var i: Integer;", "for i := 1 to 2.5 do", "5:17: Incompatible types: 'Integer' and 'Extended'"},
        {"var i: Byte;", "for i := 3 downto 5 / 2 do", "5:21: Incompatible types: 'Byte' and 'Extended'"},
        {"var i: Variant;", "for i := 1.5 to 3 do", "5:12: Incompatible types: 'Integer' and 'Extended'"},
    };
    for (const Refused &r : refused) {
        const QString text = QStringLiteral("%1\nbegin\n  ShowMessage('not compiled');\n\n  %2\n    ShowMessage(i);\nend.\n")
                                 .arg(QLatin1String(r.declaration), QLatin1String(r.loop));
        EXPECT_EQ(runScript(QStringLiteral("PascalScript"), text),
                  QStringList{QStringLiteral("COMPILE ERROR ") + QLatin1String(r.error)})
            << r.loop;
    }
}

// A Basic counter of an integer type ends the loop where the next value would not fit
// the type, instead of wrapping round and running for ever, and takes no fractional
// step; Exit For and a counter the body moves keep working.
TEST(CountedLoops, BasicIntegerCountersEndAtTheEdgeOfTheirType)
{
    struct Case
    {
        const char *declaration;
        const char *loop;
        const char *shown;
    };
    const Case cases[] = {
        {"Dim i As Byte", "For i = 250 To 255", "250 251 252 253 254 255 | 255"},
        {"Dim i As Byte, s: s = 2", "For i = 250 To 255 Step s", "250 252 254 | 254"},
        {"Dim i As ShortInt", "For i = -126 To -128 Step -1", "-126 -127 -128 | -128"},
        {"Dim i As Word", "For i = 65534 To 65535", "65534 65535 | 65535"},
        {"Dim i As Integer", "For i = 2147483645 To 2147483647", "2147483645 2147483646 2147483647 | 2147483647"},
        {"Dim i As Integer", "For i = -2147483647 To -2147483648 Step -1", "-2147483647 -2147483648 | -2147483648"},
        {"Dim i As Integer", "For i = 1 To 9 Step 4", "1 5 9 | 13"},
        {"Dim i As Integer", "For i = 1 To 3", "1 2 3 | 4"},
        {"Dim i As Double", "For i = 0.5 To 2", "0,5 1,5 | 2,5"},
        {"Dim i As Integer", "For i = 1 To 10\n  If i = 3 Then Exit For", "1 2 | 3"},
        {"Dim i As Integer", "For i = 1 To 10\n  i = i + 3", "4 8 12 | 13"},
    };
    kw::script::registerExtraDialects();
    for (const Case &c : cases) {
        const QString text = QStringLiteral("%1\nDim t, n\nt = \"\"\nn = 0\n%2\n  t = t & i & \" \"\n  n = n + 1\n"
                                            "  If n > 50 Then Exit For\nNext\nShowMessage(t & \"| \" & i)\n")
                                 .arg(QLatin1String(c.declaration), QLatin1String(c.loop));
        EXPECT_EQ(runScript(QStringLiteral("BasicScript"), text), QStringList{QString::fromUtf8(c.shown)}) << text.toStdString();
    }
    // Characters by one, and a text where a number belongs ends in an error, not a loop
    // that joins texts for ever.
    EXPECT_EQ(runScript(QStringLiteral("BasicScript"),
                        QStringLiteral("Dim c, t\nt = \"\"\nFor c = \"a\" To \"d\"\n  t = t & c\nNext\n"
                                       "For c = \"z\" To \"x\" Step -1\n  t = t & c\nNext\nShowMessage(t)\n")),
              QStringList{QStringLiteral("abcdzyx")});
    const QStringList joined = runScript(QStringLiteral("BasicScript"),
                                         QStringLiteral("Dim c, a, b, n\na = \"a\": b = \"c\": n = 0\nFor c = a To b\n"
                                                        "  n = n + 1\n  If n > 50 Then Exit For\nNext\nShowMessage(n)\n"));
    EXPECT_EQ(joined, QStringList{QStringLiteral("RUNTIME ERROR 3:1: Не удалось преобразовать строку 'a' в число")});
    // A fractional step would round such a counter back to where it was: refused when
    // the script is compiled.
    EXPECT_EQ(runScript(QStringLiteral("BasicScript"),
                        QStringLiteral("Dim i As Integer\nShowMessage(\"not compiled\")\nFor i = 1 To 3 Step 0.5\nNext\n")),
              QStringList{QStringLiteral("COMPILE ERROR 3:21: Incompatible types: 'Integer' and 'Double'")});
    EXPECT_EQ(runScript(QStringLiteral("BasicScript"),
                        QStringLiteral("Dim b As Byte\nFor b = 3 To 1 Step -0.25\nNext\n")),
              QStringList{QStringLiteral("COMPILE ERROR 2:21: Incompatible types: 'Byte' and 'Double'")});
}

}  // namespace
