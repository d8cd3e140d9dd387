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

// "/" divides as the dialect has it: C++Script truncates integers, Pascal's real
// division cannot be stored into an integer, JScript and Basic divide as reals.
TEST(UserPrograms, Division)
{
    runTable({
        {Cpp, "int c = 7 / 2;\nint d = -7 / 2;\nfloat f = 7.0 / 2;\nint x = 9;\n"
              "{ x /= 2; ShowMessage(IntToStr(c) + \" \" + IntToStr(d) + \" \" + FloatToStr(f) + \" \" + IntToStr(x) + \" \" + IntToStr(-7 % 2)); }",
         "3 -3 3,5 4 -1"},
        {Cpp, "int z = 0;\n{\n  ShowMessage(IntToStr(1 / z));\n}", "RUNTIME 3:3: Деление на ноль"},
        {Pascal, "var i: Integer;\nbegin\n  i := 7 / 2;\nend.", "COMPILE 3:8: Incompatible types: 'Integer' and 'Extended'"},
        {Pascal, "function Half(a, b: Integer): Integer;\nbegin\n  Result := a / b + 1;\nend;\nbegin end.",
         "COMPILE 3:13: Incompatible types: 'Integer' and 'Extended'"},
        {Pascal, "var b: Byte;\nbegin b := 2 * 1.5; end.", "COMPILE 2:12: Incompatible types: 'Byte' and 'Extended'"},
        {Pascal, "var i: Integer; x: Double;\nbegin x := 7 / 2; i := 7 div 2; ShowMessage(FloatToStr(x) + ' ' + IntToStr(i) + ' ' + IntToStr(Round(x * 2))); end.",
         "3,5 3 7"},
        {JS, "var a = 7 / 2;\nShowMessage(FloatToStr(a) + \" \" + FloatToStr(6 / 3));", "3,5 2"},
        {Basic, "Dim a\na = 7 / 2\nShowMessage(FloatToStr(a) & \" \" & (7 \\ 2))", "3,5 3"},
    });
}

// Values stored into typed variables keep the type's range, as the classic platform
// wraps them; Int64 stays 64-bit and untyped values do not wrap.
TEST(UserPrograms, IntegerTypesKeepTheirRange)
{
    runTable({
        {Pascal, "var i: Integer; b: Byte; w: Word; si: SmallInt; sh: ShortInt; c: Cardinal; i6: Int64;\n"
                 "begin\n  i := 2147483647; i := i + 1; b := 255; b := b + 1; w := 0; w := w - 1;\n"
                 "  si := 32767; Inc(si); sh := -128; sh := sh - 1; c := 0; c := c - 1; i6 := 2147483647; i6 := i6 + 1;\n"
                 "  ShowMessage(IntToStr(i) + ' ' + IntToStr(b) + ' ' + IntToStr(w) + ' ' + IntToStr(si) + ' ' + IntToStr(sh)"
                 " + ' ' + IntToStr(c) + ' ' + IntToStr(i6));\nend.",
         "-2147483648 0 65535 -32768 127 4294967295 2147483648"},
        {Pascal, "function Twice(x: Byte): Byte; begin Result := x * 2; end;\n"
                 "var v: Variant;\nbegin v := 2147483647; v := v + 1;\n"
                 "  ShowMessage(IntToStr(Twice(200)) + ' ' + IntToStr(Byte(300)) + ' ' + IntToStr(Integer($FFFFFFFF)) + ' ' + VarToStr(v)); end.",
         "144 44 -1 2147483648"},
        {Cpp, "int i = 2147483647;\nlong l = 2147483647;\nByte b = 255;\n{ i++; l++; b += 2; ShowMessage(IntToStr(i) + \" \" + IntToStr(l) + \" \" + IntToStr(b)); }",
         "-2147483648 2147483648 1"},
        {Basic, "Dim b As Byte = 255\nb = b + 1\nDim i As Integer = 2147483647\ni = i + 1\nShowMessage(b & \" \" & i)",
         "0 -2147483648"},
        {JS, "var i = 2147483647;\ni++;\nShowMessage(i);", "2147483648"},
    });
}

// JScript and C++Script array literals are arrays; handed to a set parameter they
// are still sets.
TEST(UserPrograms, ArrayLiterals)
{
    runTable({
        {JS, "var a = [3, 1, 2];\nvar e = [];\nShowMessage(IntToStr(a[0]) + IntToStr(a[1]) + IntToStr(a[2]) + \" \" + IntToStr(VarArrayHighBound(a, 1)) + \" \" + IntToStr(VarArrayHighBound(e, 1)));",
         "312 2 -1"},
        {JS, "var a = [\"x\", 2.5];\na[0] = \"y\";\nShowMessage(a[0] + a[1]);", "y2.5"},
        {JS, "ShowMessage(StringReplace(\"a-b-c\", \"-\", \"+\", [rfReplaceAll]));", "a+b+c"},
        {Cpp, "variant a = [3, 1, 2];\n{ ShowMessage(IntToStr(a[2] * 10)); }", "20"},
        {Pascal, "var s: Variant; begin s := [1, 3]; ShowMessage(IntToStr(s) + ' ' + BoolToStr(3 in [1, 3], True)); end.", "10 True"},
    });
}

// JScript's own values: dividing by zero gives infinities, numbers join texts in
// JavaScript's format, an error caught in a catch block joins as its message.
TEST(UserPrograms, JScriptValues)
{
    runTable({
        {JS, "ShowMessage(\"x\" + 1.5);\nShowMessage(\"v\" + 0.1 + \" \" + 1e21 + \" \" + 1e-7 + \" \" + (-2.5) + \" \" + 100 + \" \" + 1/3);",
         "x1.5|v0.1 1e+21 1e-7 -2.5 100 0.3333333333333333"},
        {JS, "var z = 0;\nShowMessage(\"\" + 1/0 + \" \" + (-1/z) + \" \" + (0/z) + \" \" + 5/z);", "Infinity -Infinity NaN Infinity"},
        {JS, "ShowMessage(\"n\" + 2 + 3);\nShowMessage(2 + 3 + \"n\");\nvar s = \"t\";\ns += 0.25;\nShowMessage(s);", "n23|5n|t0.25"},
        {JS, "try { throw new Exception(\"boom\"); } catch (e) { ShowMessage(\"caught \" + e); }\n"
             "try { StrToInt(\"x\"); } catch (e) { ShowMessage(e + \"!\"); }",
         "caught boom|'x' не является целым числом!"},
    });
}

// In JScript a Boolean among numbers counts as 1 (true) or 0 (false), in operators,
// long operator runs, compound assignments and the sign; texts still join "True".
// The other dialects keep the platform's rule, where True counts as -1.
TEST(UserPrograms, BooleansInArithmetic)
{
    runTable({
        {JS, "ShowMessage(true + 1);\nShowMessage(1 + true);\nShowMessage(true + true);\nShowMessage(false - 1);\nShowMessage(true * 7);",
         "2|2|2|-1|7"},
        {JS, "var t = true, f = false, n = 5;\nShowMessage(t + n);\nShowMessage(n - t);\nShowMessage(n * t + f);\nShowMessage(-t);\nShowMessage(n % (t + t));\nShowMessage(\"\" + t / (t + t));",
         "6|4|5|-1|1|0.5"},
        {JS, "var t = true;\nShowMessage(t == 1);\nShowMessage(t < 2);\nShowMessage(t > 1);\nShowMessage(t == true);\nShowMessage(false < t);",
         "True|True|False|True|True"},
        {JS, "var t = true, c = 1;\nc += t;\nShowMessage(c);\nvar b = true;\nb++;\nShowMessage(b);\nShowMessage(t + 1 + t + 1 + t + 1 + t + 1 + t + 1 + t);",
         "2|2|11"},
        {JS, "var t = true;\nShowMessage(\"v\" + t);\nShowMessage(t + \"v\");\nShowMessage(t & 1);\nShowMessage(t && 1);",
         "vTrue|Truev|1|1"},
        {Pascal, "var v: Variant; begin v := True; ShowMessage(IntToStr(v + 1)); ShowMessage(IntToStr(-v)); end.", "0|1"},
        {Basic, "Dim v\nv = True\nShowMessage(v + 1)", "0"},
    });
}

// A routine's result and locals start anew on every call: a path that sets no result
// gives Unassigned even after a call that gave a number, text or object.
TEST(UserPrograms, CallsStartWithFreshSlots)
{
    runTable({
        {JS, "function F(n) { if (n > 0) return n; }\nfunction T(n) { if (n > 0) return \"t\" + n; }\n"
             "ShowMessage(F(5) + \" \" + VarIsEmpty(F(0)) + \" \" + F(2.5) + \" \" + VarIsEmpty(F(0)));\n"
             "ShowMessage(T(1) + \" \" + VarIsEmpty(T(0)));",
         "5 True 2.5 True|t1 True"},
        {Pascal, "function G(n: Integer): Variant; var k: Variant; begin if n > 0 then begin k := n; Result := k; end; end;\n"
                 "begin ShowMessage(VarToStr(G(5)) + ' ' + BoolToStr(VarIsEmpty(G(0)), True)); end.",
         "5 True"},
        {Cpp, "variant F(int n) { variant r; if (n > 0) r = n * 2; return r; }\n{ ShowMessage(VarToStr(F(4)) + \" \" + BoolToStr(VarIsEmpty(F(0)), true)); }",
         "8 True"},
    });
}

// A freed object is refused wherever it appears; freeing an owner frees what it owns.
TEST(UserPrograms, FreedObjects)
{
    runTable({
        {Pascal, "var a, b: TStringList;\nbegin\n  a := TStringList.Create; a.Add('x'); b := TStringList.Create;\n  a.Free;\n"
                 "  if a <> nil then ShowMessage('still set');\n  b.Assign(a);\n  ShowMessage('copied ' + IntToStr(b.Count));\nend.",
         "still set|RUNTIME 6:3: Invalid class typecast"},
        {Pascal, "var a, b: TStringList;\nbegin\n  a := TStringList.Create; b := TStringList.Create;\n  a.Free;\n  b.AddStrings(a);\nend.",
         "RUNTIME 5:3: Invalid class typecast"},
        {Pascal, "var o, c, d: TComponent;\nbegin\n  o := TComponent.Create(nil); c := TComponent.Create(o); d := TComponent.Create(c);\n"
                 "  o.Free;\n  ShowMessage(BoolToStr(Assigned(c), True) + ' ' + BoolToStr(Assigned(d), True));\n  c.Name := 'x';\nend.",
         "False False|RUNTIME 6:3: Invalid class typecast"},
        {Pascal, "var o, c: TComponent;\nbegin\n  o := TComponent.Create(nil); c := TComponent.Create(o);\n  c.Free;\n"
                 "  ShowMessage(IntToStr(o.ComponentCount));\nend.",
         "0"},
        {JS, "var a = new TStringList();\nvar b = new TStringList();\na.Free();\ntry { b.Assign(a); } catch (e) { ShowMessage(e.Message); }",
         "Invalid class typecast"},
        // A freed object is no instance of its class, cannot be kept by another object and
        // cannot be raised.
        {Pascal, "var a: TStringList;\nbegin\n  a := TStringList.Create; a.Free;\n  if a is TStringList then ShowMessage('is');\nend.",
         "RUNTIME 4:3: Invalid class typecast"},
        {Pascal, "var a, l: TStringList;\nbegin\n  a := TStringList.Create; l := TStringList.Create; a.Free;\n  l.AddObject('x', a);\nend.",
         "RUNTIME 4:3: Invalid class typecast"},
        {Pascal, "var a, l: TStringList;\nbegin\n  a := TStringList.Create; l := TStringList.Create; l.Add('y'); a.Free;\n  l.Objects[0] := a;\nend.",
         "RUNTIME 4:3: Invalid class typecast"},
        {Pascal, "var a: TStringList; l: TList;\nbegin\n  a := TStringList.Create; l := TList.Create; a.Free;\n  l.Add(a);\nend.",
         "RUNTIME 4:3: Invalid class typecast"},
        {Pascal, "var e: Exception;\nbegin\n  e := Exception.Create('x'); e.Free;\n  raise e;\nend.",
         "RUNTIME 4:3: Invalid class typecast"},
        {Cpp, "TStringList a, l;\n{ a = new TStringList; l = new TStringList; delete a;\n  l.AddObject(\"x\", a); }",
         "RUNTIME 3:3: Invalid class typecast"},
        {Basic, "Dim a As TStringList = New TStringList\nDim l As TStringList = New TStringList\na.Free\nl.AddObject(\"x\", a)",
         "RUNTIME 4:1: Invalid class typecast"},
        // A list still finds an object that was freed: it only compares.
        {Pascal, "var a: TStringList; l: TList;\nbegin\n  a := TStringList.Create; l := TList.Create; l.Add(a); a.Free;\n"
                 "  ShowMessage(IntToStr(l.IndexOf(a))); l.Delete(0); ShowMessage(IntToStr(l.Count));\nend.",
         "0|0"},
    });
}

// JScript's "length" of arrays and texts; objects keep their own members.
TEST(UserPrograms, JScriptLength)
{
    runTable({
        {JS, "var a = [3, 1, 2];\nvar e = [];\nvar s = \"текст\";\nShowMessage(a.length + \" \" + e.length + \" \" + s.length + \" \" + \"\".length);",
         "3 0 5 0"},
        {JS, "var a = [1, 2];\nfor (var i = 0; i < a.length; i++) ShowMessage(a[i]);", "1|2"},
        {JS, "var m = VarArrayCreate([1, 4], varInteger);\nShowMessage(m.length);", "4"},
        {JS, "var l = new TStringList();\nl.Add(\"x\");\nShowMessage(l.Count);\nShowMessage(l.length);",
         "1|RUNTIME 4:1: Undeclared identifier: 'length'"},
    });
}

// Format takes "*" for the width and the precision from the arguments, as Object Pascal
// does; a negative width aligns left.
TEST(UserPrograms, FormatWidthAndPrecisionFromArguments)
{
    runTable({
        {Pascal, "begin ShowMessage(Format('[%*d] [%-*d] [%*d]', [5, 42, 4, 7, -4, 7])); end.", "[   42] [7   ] [7   ]"},
        {Pascal, "begin ShowMessage(Format('[%.*f] [%*.*f] [%*s]', [2, 3.14159, 8, 2, 2.5, 3, 'ab'])); end.",
         "[3,14] [    2,50] [ ab]"},
        {Pascal, "begin ShowMessage(Format('%d %*d %1:d', [1, 3, 2])); end.", "1   2 3"},
        {Pascal, "begin ShowMessage(Format('%*:d %d', [1, 7, 9])); end.", "7 9"},
        {Pascal, "begin ShowMessage(Format('%*d', [5])); end.",
         "RUNTIME 1:7: Неверный формат или аргумент для строки формата '%*d'"},
    });
}

// Basic's "^": powers left to right, above the sign, as reals.
TEST(UserPrograms, BasicPower)
{
    runTable({
        {Basic, "ShowMessage(2 ^ 10)\nShowMessage(-2 ^ 2)\nShowMessage(2 ^ 3 ^ 2)\nShowMessage(2 ^ -1)\nShowMessage(3 * 2 ^ 2 + 1)",
         "1024|-4|64|0,5|13"},
        {Basic, "Dim x\nx = 0\nShowMessage(x ^ -1)", "RUNTIME 3:1: Деление на ноль"},
        {Basic, "Dim x\nx = -8\nShowMessage(x ^ 0.5)", "RUNTIME 3:1: Недопустимая операция с плавающей точкой"},
    });
}

// Standard routines the dialects' users expect.
TEST(UserPrograms, StandardRoutines)
{
    runTable({
        {Pascal, "begin ShowMessage(Succ('a') + Pred('c') + UpCase('z') + IntToStr(Succ(41)) + IntToStr(Pred(0)) + BoolToStr(Succ(False), True)); end.",
         "bbZ42-1True"},
        {Pascal, "begin\n  raise Exception.CreateFmt('%d of %s', [3, 'x']);\nend.", "RUNTIME 2:3: 3 of x"},
        {Pascal, "begin ShowMessage(Succ(True)); end.", "RUNTIME 1:7: Значение вне диапазона"},
        {Basic, "ShowMessage(Len(\"abc\") & Mid(\"abcdef\", 2, 3) & Mid(\"abcdef\", 4) & Left(\"abc\", 2) & Right(\"abc\", 2))\n"
                "ShowMessage(InStr(\"hello\", \"l\") & InStr(4, \"hello\", \"l\") & InStr(\"hello\", \"z\") & UCase(\"a\") & LCase(\"B\") & CStr(12) & (CInt(\"7\") + 1))\n"
                "ShowMessage(\"[\" & LTrim(\"  a \") & \"|\" & RTrim(\" b  \") & \"|\" & Space(2) & \"|\" & Replace(\"a-b-a\", \"a\", \"o\") & \"]\" & Asc(\"A\"))",
         "3bcddefabbc|340Ab128|[a | b|  |o-b-o]65"},
        {Basic, "ShowMessage(Mid(\"abc\", 0))", "RUNTIME 1:1: Недопустимый аргумент функции Mid"},
        {Pascal, "var Left: Integer; begin Left := 2; ShowMessage(IntToStr(Left)); end.", "2"},
        {Pascal, "begin ShowMessage(Len('abc')); end.", "COMPILE 1:19: Unknown identifier: 'Len'"},
    });
}

// A text grown in a loop (s := s + x, Basic's s = s & x) keeps the language's order of
// evaluation: an addend that changes the variable does not change the left side.
TEST(UserPrograms, TextsGrownInPlace)
{
    runTable({
        {Pascal, "var s: string;\nfunction F: string; begin s := 'zz'; Result := '!'; end;\n"
                 "function G: string; begin s := s + 'q'; Result := '?'; end;\n"
                 "var i: Integer;\nbegin\n  s := 'ab'; s := s + F; ShowMessage(s);\n  s := 'ab'; s := s + G; ShowMessage(s);\n"
                 "  s := 'ab'; s := s + s; ShowMessage(s);\n  s := ''; for i := 1 to 5 do s := s + IntToStr(i); ShowMessage(s);\nend.",
         "ab!|ab?|abab|12345"},
        {Basic, "Dim s As String\nDim v, i\nFunction F()\n  s = \"zz\"\n  Return \"!\"\nEnd Function\n"
                "s = \"ab\"\ns = s & F()\nShowMessage(s)\ns = \"ab\"\ns = s & 5\nShowMessage(s)\n"
                "v = 3\nv = v & 4\nShowMessage(v)\ns = \"\"\nFor i = 1 To 5\n  s = s & i\nNext\nShowMessage(s)",
         "ab!|ab5|34|12345"},
        {JS, "var s = \"ab\", i;\nfunction F() { s = \"zz\"; return \"!\"; }\ns = s + F(); ShowMessage(s);\n"
             "s = \"x\"; s = s + 1.5; ShowMessage(s);\ns = 1; s = s + 2; ShowMessage(s);\n"
             "s = \"\"; for (i = 1; i <= 5; i++) s = s + i; ShowMessage(s);",
         "ab!|x1.5|3|12345"},
        {Cpp, "string s; int i;\nstring F() { s = \"zz\"; return \"!\"; }\n{ s = \"ab\"; s = s + F(); ShowMessage(s);\n"
              "  s = \"\"; for (i = 1; i <= 5; i++) s = s + IntToStr(i); ShowMessage(s); }",
         "ab!|12345"},
        // several addends (s := s + a + b): each runs in order against the text as it was
        // before them; one that is not a text is joined as the operators join it
        {Pascal, "var s: string; v: Variant;\nfunction F: string; begin s := 'zz'; Result := '!'; end;\n"
                 "var i: Integer;\nbegin\n  s := 'ab'; s := s + 'c' + F + 'd'; ShowMessage(s);\n"
                 "  s := 'ab'; s := s + F + s; ShowMessage(s);\n"
                 "  s := ''; for i := 1 to 4 do s := s + IntToStr(i) + ';'; ShowMessage(s);\n"
                 "  v := 'x'; v := v + 'y' + 2; ShowMessage(v);\n"
                 "  v := '1'; v := v + 2 + 'z'; ShowMessage(v);\n"
                 "  s := 'q'; try s := s + 'r' + TObject(nil).ClassName; except ShowMessage('raised ' + s); end;\nend.",
         "abc!d|ab!zz|1;2;3;4;|xy2|3z|raised q"},
        {Basic, "Dim s As String\nDim i\ns = \"\"\nFor i = 1 To 3\n  s = s & i & \",\"\nNext\nShowMessage(Len(s) & s)",
         "61,2,3,"},
        {JS, "var s = \"\", i;\nfor (i = 1; i <= 3; i++) s = s + i + \",\";\nShowMessage(s);\ns = \"a\"; s = s + 1 + 2; ShowMessage(s);",
         "1,2,3,|a12"},
        // addends that are only variables and constants: the variable itself among them, a
        // text it shares with another variable, a number in a Variant, a constant
        {Pascal, "var s, t: string; v: Variant;\nbegin\n  s := 'ab'; t := 'c'; s := s + t + s; ShowMessage(s);\n"
                 "  t := s; s := s + t; ShowMessage(s + ' ' + t);\n"
                 "  v := 7; s := 'n'; s := s + v; ShowMessage(s);\n"
                 "  v := '8'; s := s + v + '.' + t; ShowMessage(s);\nend.",
         "abcab|abcababcab abcab|n7|n78.abcab"},
        {Basic, "Dim s As String\nDim t As String\nDim n\ns = \"a\"\nt = \"b\"\nn = 3\ns = s & t & n\nShowMessage(s)\n"
                "t = s\ns = s & t\nShowMessage(s & \" \" & t)",
         "ab3|ab3ab3 ab3"},
        {JS, "var s = \"a\", t = \"b\", n = 2;\ns = s + t; s = s + n; t = s; s = s + t + \"!\"; ShowMessage(s + \" \" + t);",
         "ab2ab2! ab2"},
        // a sum that starts with a text joins what follows as the language does
        {JS, "var n = 2;\nShowMessage(\"1\" + n + 3); ShowMessage(1 + n + \"3\"); ShowMessage(\"a\" + n * 2 + 1.5);",
         "123|33|a41.5"},
        {Basic, "Dim n\nn = 2\nShowMessage(\"1\" & n + 3 & \"x\" & 1.5)", "15x1,5"},
        // addends that call conversion and text routines on variables: the routines read
        // the text as it was, a text shared with another variable stays with it, a result
        // that is not a text joins as the operator joins it (as a script function's does)
        {Pascal, "var s, t: string; i: Integer;\nfunction Two: Integer; begin Result := 2; end;\nbegin\n"
                 "  s := 'ab'; s := s + IntToStr(Length(s)); ShowMessage(s);\n"
                 "  s := 'ab'; s := s + IntToStr(1) + IntToStr(Length(s)) + Copy(s, 1, 1); ShowMessage(s);\n"
                 "  t := s; s := s + UpperCase(t); ShowMessage(s + ' ' + t);\n"
                 "  s := ''; for i := 1 to 12 do s := s + IntToStr(i mod 10); ShowMessage(s);\n"
                 "  s := '1'; s := s + Two; ShowMessage(s); s := '1'; s := s + Abs(-2); ShowMessage(s);\n"
                 "  s := 'q'; try s := s + IntToStr(StrToInt('z')); except ShowMessage('raised ' + s); end;\nend.",
         "ab2|ab12a|ab12aAB12A ab12a|123456789012|3|3|raised q"},
        {Basic, "Dim s As String\nDim t As String\ns = \"ab\"\ns = s & Len(s) & UCase(s)\nt = s\ns = s & Mid(t, 2, 1)\n"
                "ShowMessage(s & \" \" & t)",
         "ab2ABb ab2AB"},
        {JS, "var s = \"ab\", t;\ns = s + IntToStr(Length(s)); t = s; s = s + Length(t) + UpperCase(t);\n"
             "ShowMessage(s + \" \" + t); s = 1; s = s + Abs(-2); ShowMessage(s);",
         "ab23AB2 ab2|3"},
    });
}

// A text the script alone holds grows where it is: appending to it moves it to a new
// buffer only when its room runs out, which happens a few dozen times over thousands of
// appends (copying it on every append would move it every time).
TEST(UserPrograms, TextGrownInPlaceRarelyMoves)
{
    struct Program
    {
        const char *syntax;
        const char *text;
    };
    const Program programs[] = {
        // a routine's result, a variable, a script function's result, several addends
        {Pascal, "var s: string; i: Integer;\nbegin s := ''; for i := 1 to 20000 do begin s := s + IntToStr(i mod 10); Note; end; end."},
        {Pascal, "var s, t: string; i: Integer;\nbegin s := ''; t := 'x'; for i := 1 to 20000 do begin s := s + t; Note; end; end."},
        {Pascal, "var s: string; i: Integer;\nfunction F: string; begin Result := 'y'; end;\n"
                 "begin s := ''; for i := 1 to 20000 do begin s := s + F; Note; end; end."},
        {Cpp, "string s; int i;\n{ s = \"\"; for (i = 1; i <= 20000; i++) { s = s + IntToStr(i % 10) + \";\"; Note(); } }"},
        {JS, "var s = \"\", i;\nfor (i = 1; i <= 20000; i++) { s = s + IntToStr(i % 10); Note(); }"},
        {Basic, "Dim s As String\nDim i\ns = \"\"\nFor i = 1 To 20000\n  s = s & CStr(i Mod 10)\n  Note\nNext"},
    };
    for (const Program &p : programs) {
        SCOPED_TRACE(std::string(p.syntax) + ": " + p.text);
        kw::script::registerExtraDialects();
        TfsScript script;
        script.AddRTTI();
        script.SyntaxType = QLatin1String(p.syntax);
        const QChar *last = nullptr;
        int notes = 0, moves = 0;
        script.AddMethod(QStringLiteral("procedure Note"),
                         TfsCallMethodNewEvent([&](kw::VariantObject *, TfsClassVariable *, const QString &,
                                                   TfsMethodHelper &h) {
                             const kw::Variant v = h.Script()->GetVariable(QStringLiteral("s"));
                             const QChar *now = v.stringPtr() ? v.stringPtr()->constData() : nullptr;
                             moves += now != last;
                             last = now;
                             ++notes;
                             return kw::Variant();
                         }),
                         QStringLiteral("ctOther"), QString());
        script.Lines = QString::fromUtf8(p.text).split(QLatin1Char('\n'));
        ASSERT_TRUE(script.Compile()) << script.ErrorPos.toStdString() << " " << script.ErrorMsg.toStdString();
        script.Execute();
        ASSERT_TRUE(script.ErrorMsg.isEmpty()) << script.ErrorMsg.toStdString();
        EXPECT_EQ(notes, 20000);
        EXPECT_LT(moves, 64);
    }
}

// A sorted list without case keeps its lines in order of the folded texts, Cyrillic and
// letters beyond the basic plane included, and finds them whatever their case.
TEST(UserPrograms, SortedListsWithoutCase)
{
    runTable({
        {Pascal, "var sl: TStringList; i: Integer; r: string;\nbegin\n  sl := TStringList.Create; sl.Sorted := True;\n"
                 "  sl.Add('beta'); sl.Add('Alpha'); sl.Add('ALPHA2'); sl.Add('[x]'); sl.Add('alp'); sl.Add('Яблоко');\n"
                 "  sl.Add('яблоко'); sl.Add('ёж'); sl.Add('Еж'); sl.Add('a𐐀b'); sl.Add('A𐐨C'); sl.Add('_u'); sl.Add('Zed');\n"
                 "  r := ''; for i := 0 to sl.Count - 1 do r := r + sl[i] + ' ';\n"
                 "  ShowMessage(r);\n  ShowMessage(IntToStr(sl.IndexOf('BETA')) + ' ' + IntToStr(sl.IndexOf('ЯБЛОКО')) + ' ' + IntToStr(sl.IndexOf('a𐐨B')));\nend.",
         "[x] _u alp Alpha ALPHA2 a𐐀b A𐐨C beta Zed Еж Яблоко ёж |7 10 5"},
    });
}

// Keys arriving in scrambled order land in their places wherever they fall (near the front
// or the back of a long list), a line's object stays with it, and a repeated key is not added.
TEST(UserPrograms, SortedListTakesScrambledKeysInOrder)
{
    runTable({
        {Pascal, "var sl, o: TStringList; i, bad: Integer; k: string;\nbegin\n"
                 "  sl := TStringList.Create; sl.Sorted := True; o := TStringList.Create;\n"
                 "  for i := 1 to 500 do begin\n    k := 'k' + IntToStr(100000 + (i * 7919) mod 1009);\n"
                 "    if i = 250 then sl.AddObject(k, o) else sl.Add(k);\n  end;\n"
                 "  bad := 0;\n  for i := 1 to sl.Count - 1 do if sl[i - 1] >= sl[i] then bad := bad + 1;\n"
                 "  i := sl.Add('k100092');\n  if sl.Objects[i] = o then k := 'object' else k := 'none';\n"
                 "  ShowMessage(IntToStr(sl.Count) + ' ' + IntToStr(bad) + ' ' + sl[0] + ' ' + sl[499] + ' ' + IntToStr(i)"
                 " + ' ' + k);\nend.",
         "500 0 k100001 k101006 45 object"},
    });
}

// Lines and the objects attached to them stay together whatever moves the lines about.
TEST(UserPrograms, StringListObjectsFollowTheirLines)
{
    runTable({
        {Pascal, "var sl, o: TStringList;\nfunction Show: string;\nvar i: Integer;\nbegin\n  Result := '';\n"
                 "  for i := 0 to sl.Count - 1 do\n"
                 "    if sl.Objects[i] = o then Result := Result + sl[i] + '* ' else Result := Result + sl[i] + ' ';\nend;\n"
                 "begin\n  sl := TStringList.Create; o := TStringList.Create;\n"
                 "  sl.Add('d'); sl.Add('b'); sl.AddObject('c', o); sl.Add('a'); ShowMessage(Show);\n"
                 "  sl.Insert(0, 'z'); ShowMessage(Show);\n  sl.Exchange(0, 3); ShowMessage(Show);\n"
                 "  sl.Move(0, 4); ShowMessage(Show);\n  sl.Delete(0); ShowMessage(Show);\n  sl.Sort; ShowMessage(Show);\n"
                 "  sl.Objects[0] := o; ShowMessage(Show);\n"
                 "  sl.Clear; sl.Add('x'); sl.Objects[0] := o; sl.Add('y'); ShowMessage(Show);\n"
                 "  ShowMessage(IntToStr(sl.Count) + sl.Text);\nend.",
         "d b c* a |z d b c* a |c* d b z a |d b z a c* |b z a c* |a b c* z |a* b c* z |x* y |2x\r\ny\r\n"},
    });
}

} // namespace

