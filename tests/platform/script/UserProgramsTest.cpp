// Small programs of the kind users write, in the dialects where each behaviour applies:
// what they show (each ShowMessage one line), or the compile or run-time error with its
// position. Each table row is one program.

#include "platform/script/CFamilyFrontEnd.h"
#include "platform/script/fsScript.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

struct Case
{
    const char *syntax;
    QString source;
    QString expected;   // output lines joined by "|", then "COMPILE <pos>: <msg>" or "RUNTIME <pos>: <msg>"
};

QString run(const char *syntax, const QString &source)
{
    kw::script::registerExtraDialects();
    TfsScript script;
    script.AddRTTI();
    script.SyntaxType = QLatin1String(syntax);
    QStringList out;
    script.OnMessage = [&](const QString &t) { out << t; };
    script.Lines = source.split(QLatin1Char('\n'));
    if (!script.Compile()) {
        out << QStringLiteral("COMPILE %1: %2").arg(script.ErrorPos, script.ErrorMsg);
    } else {
        script.Execute();
        if (!script.ErrorMsg.isEmpty())
            out << QStringLiteral("RUNTIME %1: %2").arg(script.ErrorPos, script.ErrorMsg);
    }
    return out.join(QLatin1Char('|'));
}

void runTable(const std::vector<Case> &cases)
{
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.syntax) + ": " + c.source.left(300).toStdString());
        EXPECT_EQ(run(c.syntax, c.source).toStdString(), c.expected.toStdString());
    }
}

const char *const Pascal = "PascalScript";
const char *const Cpp = "C++Script";
const char *const JS = "JScript";
const char *const Basic = "BasicScript";

// Pascal and Basic constants are constant expressions; C++Script and JScript "const"
// values may need variables and are computed when their statement runs.
TEST(UserPrograms, ConstantsFromVariables)
{
    runTable({
        {Pascal, "function F(n: Integer): Integer;\nconst c = n;\nbegin Result := c; end;\nbegin ShowMessage(IntToStr(F(3))); end.",
         "COMPILE 2:11: Constant expression expected"},
        {Pascal, "procedure P;\nvar v: Integer;\nconst c = v + 1;\nbegin end;\nbegin P; end.",
         "COMPILE 3:11: Constant expression expected"},
        {Pascal, "var g: Integer;\nconst c = g + 1;\nbegin g := 5; ShowMessage(IntToStr(c)); end.",
         "COMPILE 2:11: Constant expression expected"},
        {Pascal, "var g: Integer = 1;\nprocedure P(x: Integer = g); begin end;\nbegin P; end.",
         "COMPILE 2:26: Constant expression expected"},
        {Pascal, "const A = 2;\n  B = A * 3 + Length('xy');\n  S = 'n' + Chr(49);\nbegin ShowMessage(IntToStr(B) + S); end.", "8n1"},
        {Cpp, "int F(int n) { const int c = n * 2; return c; }\n{ ShowMessage(IntToStr(F(4))); }", "8"},
        {Cpp, "int g = 1;\n{ const int t = g + 1; g = 10; ShowMessage(IntToStr(t) + \" \" + IntToStr(g)); }", "2 10"},
        {Cpp, "int g = 1;\n{ const int t = g; t = 5; }", "COMPILE 2:20: Left side cannot be assigned to"},
        {Cpp, "int F(int n) { const int c = n; c++; return c; }\n{ }", "COMPILE 1:33: Variable required"},
        {JS, "var g = 1;\nconst t = g + 1;\ng = 5;\nShowMessage(t);", "2"},
        {JS, "function F(n) { const c = n + 1; return c; }\nShowMessage(F(3));", "4"},
        {JS, "var s = \"\";\nfor (var i = 0; i < 3; i++) { const k = i * 2; s = s + IntToStr(k); }\nShowMessage(s);", "024"},
        {JS, "var g = 2;\nconst t = g;\nt += 1;", "COMPILE 3:1: Left side cannot be assigned to"},
        {JS, "var g = 2;\nconst t = g;\nvar t = 3;", "COMPILE 3:5: Identifier redeclared: 't'"},
        {Basic, "Function F(n)\n  Const c = n\n  F = c\nEnd Function\nShowMessage(F(3))",
         "COMPILE 2:9: Constant expression expected"},
        {Basic, "Dim g\ng = 4\nConst c = g + 1\nShowMessage(c)", "COMPILE 3:7: Constant expression expected"},
        {Basic, "Const A = 6, B = A * 7\nShowMessage(B)", "42"},
    });
}

// Long flat runs of operators are accepted and evaluated without one native stack
// frame per operand; nesting beyond the limit is refused while compiling.
TEST(UserPrograms, LongOperatorRunsRun)
{
    const int n = 100000;
    QStringList eq, ne, ones, strs;
    for (int i = 0; i < n; ++i) {
        eq << QStringLiteral("(x = %1)").arg(i);
        ne << QStringLiteral("(x != %1)").arg(i + 10);
        ones << QStringLiteral("x");
        strs << QStringLiteral("'ab'");
    }
    const QString deepCall = QStringLiteral("F(").repeated(n) + QStringLiteral("1") + QString(n, QLatin1Char(')'));
    runTable({
        {Pascal, "var x: Integer; b: Boolean; begin x := 5;\nb := " + eq.join(" or ") + ";\nShowMessage(BoolToStr(b, True)); end.",
         "True"},
        {Pascal, "var x: Integer; b: Boolean; begin x := -1;\nb := (x < 0) and " + eq.join(" and ") + ";\nShowMessage(BoolToStr(b, True)); end.",
         "False"},
        {Pascal, "var x: Integer; begin x := 3;\nShowMessage(IntToStr(" + ones.join(" + ") + ")); end.", "300000"},
        {Pascal, "var s: String; begin\ns := " + strs.join(" + ") + ";\nShowMessage(IntToStr(Length(s))); end.", "200000"},
        {Pascal, "function F(x: Integer): Integer; begin Result := x; end;\nbegin ShowMessage(IntToStr(" + deepCall + ")); end.",
         "COMPILE 2:158: Nesting too deep"},
        {Cpp, "int x = 5;\n{ bool b = " + ne.join(" && ") + "; ShowMessage(b); ShowMessage(" + ones.join(" * 1 + ") + "); }",
         "True|500000"},
        {JS, "var x = 5;\nvar b = " + eq.join(" || ").replace("=", "==") + ";\nShowMessage(b);", "True"},
        {JS, "var x = \"z\";\nvar s = " + ones.join(" + ") + ";\nShowMessage(Length(s));", "100000"},
        {Basic, "Dim x\nx = 5\nShowMessage(" + eq.join(" Or ") + ")", "True"},
        {Basic, "Dim x\nx = 7\nShowMessage(Length(" + ones.join(" & ") + "))", "100000"},
    });
}

// Parenthesised levels, each holding a run of operators, nested as deep as the
// compiler allows: the evaluator runs them.
TEST(UserPrograms, NestedRunsAtTheNestingLimitRun)
{
    QString pas = QStringLiteral("1"), js = QStringLiteral("1");
    for (int level = 0; level < 60; ++level) {
        pas = QStringLiteral("(") + QStringLiteral("x + ").repeated(40) + pas + QStringLiteral(" - x)");
        js = QStringLiteral("(") + QStringLiteral("x + ").repeated(40) + js + QStringLiteral(" - x)");
    }
    runTable({
        {Pascal, "var x: Integer; begin x := 1;\nShowMessage(IntToStr(" + pas + ")); end.", "2341"},
        {JS, "var x = 1;\nShowMessage(" + js + ");", "2341"},
        {Cpp, "int x = 1;\n{ ShowMessage(IntToStr(" + js + ")); }", "2341"},
    });
}

} // namespace
