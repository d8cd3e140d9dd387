// Runs every program under dialects/<dialect>/ in its dialect and compares what it
// shows (each ShowMessage one line, then any error with its position) with the .out
// file beside it. The programs repeat the behaviours of the PascalScript cases.

#include "support/TestPaths.h"
#include "platform/script/CFamilyFrontEnd.h"
#include "platform/script/fsScript.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

// Table-driven tests that push short programs through the C++Script, JScript and BasicScript front
// ends of TfsScript. A test builds a fresh engine for each program, picks the dialect through
// SyntaxType, collects what the program does through callbacks such as OnMessage and OnRunLine,
// then calls Compile and, if that succeeds, Execute. Failures of either stage are read back from
// ErrorMsg and ErrorPos. The dialects have to be registered before a script uses them, and
// callbacks, host classes and source lines have to be in place before the stage that needs them.
// One suite takes its programs from disk, the others keep them inline.
struct DialectDir
{
    const char *dir;
    const char *ext;
    const char *syntax;
};
// CaseName::dialect is an index into this table. The dir value is both the folder name and the
// prefix of the test name, so it may hold only letters, digits and underscores. The ext value has
// no dot; the users of the table add it.
const DialectDir kDialects[] = {
    {"cpp", "cpp", "C++Script"},
    {"js", "js", "JScript"},
    {"basic", "vb", "BasicScript"},
};

QString dialectsDir() { return kw::test::sourceDir() + QStringLiteral("/tests/platform/script/dialects"); }

// A file that cannot be opened reads as empty text, so a case without its .out file fails unless
// the program shows nothing.
QString readText(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    // Line ends are reduced to a bare newline so that the comparison does not depend on how the
    // files were checked out.
    return QString::fromUtf8(f.readAll()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

struct CaseName
{
    int dialect;
    QString name;
};

// Lists the folders at run time, so a new program becomes a test without a change here. The
// listing does not descend, which keeps the files under units/ from being taken for cases. Sorting
// by name gives a stable order.
std::vector<CaseName> caseNames()
{
    std::vector<CaseName> names;
    for (int d = 0; d < int(std::size(kDialects)); ++d) {
        const QString dir = dialectsDir() + QLatin1Char('/') + QLatin1String(kDialects[d].dir);
        // The dot is part of ext, so chopping ext.size() characters leaves the bare name:
        // "loops.vb" loses 3 characters and becomes "loops".
        const QString ext = QLatin1String(".") + QLatin1String(kDialects[d].ext);
        for (const QString &f : QDir(dir).entryList({QLatin1Char('*') + ext}, QDir::Files, QDir::Name))
            names.push_back({d, f.chopped(ext.size())});
    }
    return names;
}

class DialectCase : public ::testing::TestWithParam<CaseName>
{
};

TEST_P(DialectCase, ShowsExpectedOutput)
{
    // Repeated in each test because gtest may run any one of them alone or in another order.
    kw::script::registerExtraDialects();
    const DialectDir &d = kDialects[GetParam().dialect];
    const QString dir = dialectsDir() + QLatin1Char('/') + QLatin1String(d.dir);
    const QString name = GetParam().name;
    TfsScript script;
    script.AddRTTI();
    script.SyntaxType = QLatin1String(d.syntax);
    QStringList out;
    script.OnMessage = [&](const QString &t) { out << t; };
    // Files the programs include are looked up here, apart from the cases themselves.
    script.IncludePath << dir + QStringLiteral("/units");
    script.Lines = readText(dir + QLatin1Char('/') + name + QLatin1Char('.') + QLatin1String(d.ext)).split(QLatin1Char('\n'));
    // A compile error becomes one more output line instead of failing the test at once, so an .out
    // file can also describe a program that must be rejected.
    if (!script.Compile()) {
        // The three-argument form of arg() substitutes in one pass, so a "%1" inside the message
        // is left as it is.
        out << QStringLiteral("COMPILE ERROR %1 %2: %3").arg(script.ErrorUnit, script.ErrorPos, script.ErrorMsg);
    } else {
        script.Execute();
        // Messages shown before a run-time error stay in the list, and the error follows them as
        // the last line.
        if (!script.ErrorMsg.isEmpty())
            out << QStringLiteral("RUNTIME ERROR %1 %2: %3").arg(script.ErrorUnit, script.ErrorPos, script.ErrorMsg);
    }
    const QString expected = readText(dir + QLatin1Char('/') + name + QStringLiteral(".out"));
    // Only white space at the two ends of the whole text is ignored; spaces and blank lines in
    // between count. The conversion to std::string makes gtest print a readable difference.
    EXPECT_EQ(out.join(QLatin1Char('\n')).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).trimmed().toStdString(), expected.trimmed().toStdString());
}

INSTANTIATE_TEST_SUITE_P(Dialects, DialectCase, ::testing::ValuesIn(caseNames()),
                         [](const ::testing::TestParamInfo<CaseName> &i) {
                             // gtest requires unique names, and the folder prefix keeps cases
                             // apart that share a file name: "loops" in two dialects gives
                             // cpp_loops and js_loops. Program file names are limited to letters,
                             // digits and underscores for the same reason.
                             return std::string(kDialects[i.param.dialect].dir) + "_" + i.param.name.toStdString();
                         });

} // namespace

namespace {

// Broken and hostile texts end in a compile or run-time error with a position,
// never in a crash or a hang.
TEST(DialectRobustness, MalformedProgramsGiveErrors)
{
    kw::script::registerExtraDialects();
    // The parentheses are balanced, so these texts probe the nesting depth of an expression and
    // not a missing bracket.
    const QString deep = QString(500, u'(') + QStringLiteral("1") + QString(500, u')');
    struct Case { const char *syntax; QString text; };
    const Case cases[] = {
        {"C++Script", "{"}, {"C++Script", "}"}, {"C++Script", "int f( { }"}, {"C++Script", "\"open"},
        {"C++Script", "/* open"}, {"C++Script", "int x = " + deep + ";"}, {"C++Script", "switch (1) { x }"},
        {"C++Script", "for (;;"}, {"C++Script", "int a[-5];"}, {"C++Script", "return 1;"},
        {"C++Script", "break;"}, {"C++Script", "#include"}, {"C++Script", "#pragma x"},
        {"C++Script", "void f() { void g() { } }"}, {"C++Script", "new;"}, {"C++Script", "x ? : ;"},
        {"JScript", "function"}, {"JScript", "function f("}, {"JScript", "var"}, {"JScript", "try { }"},
        {"JScript", "catch (e) { }"}, {"JScript", "'\\u12"}, {"JScript", "var x = [1, 2"}, {"JScript", "import"},
        {"JScript", "x = " + deep + ";"}, {"JScript", "do x = 1; while"}, {"JScript", "function f() { return 1 + }"},
        {"BasicScript", "Sub"}, {"BasicScript", "Sub f(\nEnd Sub"}, {"BasicScript", "If 1 Then"},
        {"BasicScript", "For i = 1 To"}, {"BasicScript", "Select Case 1\nCase"}, {"BasicScript", "Try\nx = 1"},
        {"BasicScript", "\"open"}, {"BasicScript", "Dim a(-5)"}, {"BasicScript", "x = " + deep},
        {"BasicScript", "Exit For"}, {"BasicScript", "Function f()\nReturn\nEnd Sub"},
        {"BasicScript", "Dim x\nx = 1 +"}, {"BasicScript", "Loop"}, {"BasicScript", "Imports 5"},
    };
    for (const Case &c : cases) {
        TfsScript script;
        script.AddRTTI();
        script.SyntaxType = QLatin1String(c.syntax);
        script.Lines = c.text.split(QLatin1Char('\n'));
        // A text may be refused here or get through and fail while running; both are accepted as
        // long as an error remains at the end.
        const bool ok = script.Compile();
        if (ok)
            script.Execute();
        // EXPECT lets the loop go on to the remaining texts, and the streamed dialect and source
        // tell which one failed.
        EXPECT_FALSE(script.ErrorMsg.isEmpty()) << c.syntax << ": " << c.text.toStdString();
        EXPECT_FALSE(script.ErrorPos.isEmpty()) << c.syntax << ": " << c.text.toStdString();
    }
}

} // namespace

namespace {

// An object of a class registered by a module.
class TestCounter : public kw::VariantObject
{
public:
    explicit TestCounter(QString cls) : m_class(std::move(cls)) {}
    QString className() const override { return m_class; }
    qint64 value = 0;

private:
    QString m_class;
};

// Adds one class and one routine to a single engine. It has to run before Compile, since the
// programs refer to both by name.
void registerCounter(TfsScript &s)
{
    TfsClassVariable *k = s.AddClass(QStringLiteral("TTestCounter"), QStringLiteral("TObject"),
                                     [] { return std::make_shared<TestCounter>(QStringLiteral("TTestCounter")); });
    // The constructor gets no usable instance: it makes the object with the class factory, sets
    // the start value and returns the object as the result. The static_cast is unchecked, so the
    // factory must go on producing a TestCounter.
    k->AddConstructor(QStringLiteral("constructor Create(Start: Integer)"),
                      [](kw::VariantObject *, TfsClassVariable *, const QString &, TfsMethodHelper &h) {
                          auto o = h.ConstructedClass->Factory();
                          static_cast<TestCounter *>(o.get())->value = h.asInt(0);
                          return kw::Variant(o);
                      });
    // The default comes from the declaration, so the handler reads argument 0 even for a call
    // without arguments. Starting from 5, Add() and Add(10) give 5 + 1 + 10 = 16.
    k->AddMethod(QStringLiteral("procedure Add(Step: Integer = 1)"),
                 [](kw::VariantObject *inst, TfsClassVariable *, const QString &, TfsMethodHelper &h) {
                     fsCast<TestCounter>(inst)->value += h.asInt(0);
                     return kw::Variant();
                 });
    k->AddProperty(QStringLiteral("Value"), QStringLiteral("Integer"),
                   [](kw::VariantObject *inst, TfsClassVariable *, const QString &) {
                       return kw::Variant(fsCast<TestCounter>(inst)->value);
                   },
                   [](kw::VariantObject *inst, TfsClassVariable *, const QString &, const kw::Variant &v) {
                       fsCast<TestCounter>(inst)->value = v.toInt64();
                   });
    s.AddMethod(QStringLiteral("function Scale(x: Integer; var Total: Integer; Factor: Integer = 10): Integer"),
                TfsCallMethodNewEvent([](kw::VariantObject *, TfsClassVariable *, const QString &name, TfsMethodHelper &h) {
                    // Argument 1 is the var parameter; SetParam stores the new total, which must
                    // reach the caller's variable after the call.
                    h.SetParam(1, kw::Variant(h.asInt(1) + h.asInt(0)));
                    // The routine is expected to be told its name in upper case however the
                    // program spells it. Any other spelling adds 1000, so Scale(4, t) would show
                    // 1040 instead of 40.
                    return kw::Variant(h.asInt(0) * h.asInt(2) + (name == QLatin1String("SCALE") ? 0 : 1000));
                }),
                QStringLiteral("Test"), QStringLiteral("x times Factor; adds x to Total"));
}

// Routines and classes registered by a module are called by their registered names
// from every dialect: defaults filled in, var arguments written back, constructors,
// methods and properties.
TEST(DialectRegistry, RegisteredRoutinesAndClassesAnswerEveryDialect)
{
    kw::script::registerExtraDialects();
    struct Case { const char *syntax; const char *text; };
    // Each program calls the routine once as Scale and once as scale, the first time leaving out
    // Factor. The BasicScript text also covers calls without parentheses and joining numbers with
    // & without IntToStr.
    const Case cases[] = {
        {"C++Script",
         "int t = 1;\n{\n  ShowMessage(IntToStr(Scale(4, t)) + \" \" + IntToStr(scale(4, t, 2)) + \" \" + IntToStr(t));\n"
         "  TTestCounter c = new TTestCounter(5);\n  c.Add(); c.Add(10); c.Value = c.Value * 2;\n"
         "  ShowMessage(IntToStr(c.Value) + \" \" + c.ClassName);\n  c.Free();\n}"},
        {"JScript",
         "var t = 1;\nShowMessage(IntToStr(Scale(4, t)) + \" \" + IntToStr(scale(4, t, 2)) + \" \" + IntToStr(t));\n"
         "var c = new TTestCounter(5);\nc.Add(); c.Add(10); c.Value = c.Value * 2;\n"
         "ShowMessage(IntToStr(c.Value) + \" \" + c.ClassName);\nc.Free();"},
        {"BasicScript",
         "Dim t As Integer = 1\nShowMessage(Scale(4, t) & \" \" & scale(4, t, 2) & \" \" & t)\n"
         "Dim c As TTestCounter = New TTestCounter(5)\nc.Add : c.Add 10 : c.Value = c.Value * 2\n"
         "ShowMessage(c.Value & \" \" & c.ClassName)\nc.Free"},
    };
    for (const Case &c : cases) {
        TfsScript script;
        script.AddRTTI();
        registerCounter(script);
        script.SyntaxType = QLatin1String(c.syntax);
        QStringList out;
        script.OnMessage = [&](const QString &t) { out << t; };
        script.Lines = QString::fromUtf8(c.text).split(QLatin1Char('\n'));
        // ASSERT leaves the test here, because running a program that did not compile would only
        // add misleading failures.
        ASSERT_TRUE(script.Compile()) << c.syntax << ": " << script.ErrorPos.toStdString() << " "
                                      << script.ErrorMsg.toStdString();
        script.Execute();
        EXPECT_EQ(script.ErrorMsg.toStdString(), "") << c.syntax;
        // Scale(4, t) returns 4 * 10 = 40 and raises t from 1 to 5; scale(4, t, 2) returns 8 and
        // raises t to 9, which is shown last. The counter reaches 16 and is doubled through the
        // property to 32.
        EXPECT_EQ(out, QStringList({"40 8 9", "32 TTestCounter"})) << c.syntax << ": " << out.join('|').toStdString();
    }
}

// The lines a routine with early returns runs, as the debugger sees them: each return is
// reached on its own line, and a breakpoint on the last return pauses there once per
// call that gets that far.
TEST(DialectDebugging, ReturnsAreReachedOnTheirOwnLines)
{
    kw::script::registerExtraDialects();
    struct Case { const char *syntax; const char *text; QList<int> ran; };
    const Case cases[] = {
        {"C++Script",
         "int Sign(int x)\n{\n  if (x < 0)\n    return -1;\n  return 1;\n}\n"
         "int a, b;\n{\n  a = Sign(-2);\n  b = Sign(3);\n}",
         {9, 3, 4, 10, 3, 5}},
        {"JScript",
         "function Sign(x)\n{\n  if (x < 0)\n    return -1;\n  return 1;\n}\n"
         "var a, b;\n\na = Sign(-2);\nb = Sign(3);\n",
         {9, 3, 4, 10, 3, 5}},
        {"BasicScript",
         "Function Sign(x As Integer) As Integer\n  If x < 0 Then\n    Return -1\n  End If\n  Return 1\nEnd Function\n"
         "Dim a, b As Integer\n\na = Sign(-2)\nb = Sign(3)\n",
         {9, 2, 3, 10, 2, 5}},
    };
    for (const Case &c : cases) {
        TfsScript script;
        script.AddRTTI();
        script.SyntaxType = QLatin1String(c.syntax);
        script.Lines = QString::fromUtf8(c.text).split(QLatin1Char('\n'));
        ASSERT_TRUE(script.Compile()) << c.syntax << ": " << script.ErrorPos.toStdString() << " "
                                      << script.ErrorMsg.toStdString();
        QList<int> ran;
        script.OnRunLine = [&](TfsScript *, const QString &, int line, int) { ran << line; };
        QList<int> paused;
        // Records the line and the value of x at the pause, two entries per stop. Evaluate must
        // see the parameter of the routine that is paused, not only globals.
        script.OnPause = [&](TfsScript *s, int line) {
            paused << line << s->Evaluate(QStringLiteral("x")).toInt();
        };
        script.SetBreakpoints({5});
        script.Execute();
        EXPECT_EQ(script.ErrorMsg.toStdString(), "") << c.syntax;
        // Both results being set shows that the program went on to its end after the pause.
        EXPECT_EQ(script.GetVariable(QStringLiteral("a")).toInt(), -1) << c.syntax;
        EXPECT_EQ(script.GetVariable(QStringLiteral("b")).toInt(), 1) << c.syntax;
        EXPECT_EQ(ran, c.ran) << c.syntax;
        EXPECT_EQ(paused, QList<int>({5, 3})) << c.syntax;
    }
}

} // namespace
