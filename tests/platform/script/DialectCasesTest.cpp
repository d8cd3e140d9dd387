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

struct DialectDir
{
    const char *dir;
    const char *ext;
    const char *syntax;
};
const DialectDir kDialects[] = {
    {"cpp", "cpp", "C++Script"},
    {"js", "js", "JScript"},
    {"basic", "vb", "BasicScript"},
};

QString dialectsDir() { return kw::test::sourceDir() + QStringLiteral("/tests/platform/script/dialects"); }

QString readText(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

struct CaseName
{
    int dialect;
    QString name;
};

std::vector<CaseName> caseNames()
{
    std::vector<CaseName> names;
    for (int d = 0; d < int(std::size(kDialects)); ++d) {
        const QString dir = dialectsDir() + QLatin1Char('/') + QLatin1String(kDialects[d].dir);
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
    kw::script::registerExtraDialects();
    const DialectDir &d = kDialects[GetParam().dialect];
    const QString dir = dialectsDir() + QLatin1Char('/') + QLatin1String(d.dir);
    const QString name = GetParam().name;
    TfsScript script;
    script.AddRTTI();
    script.SyntaxType = QLatin1String(d.syntax);
    QStringList out;
    script.OnMessage = [&](const QString &t) { out << t; };
    script.IncludePath << dir + QStringLiteral("/units");
    script.Lines = readText(dir + QLatin1Char('/') + name + QLatin1Char('.') + QLatin1String(d.ext)).split(QLatin1Char('\n'));
    if (!script.Compile()) {
        out << QStringLiteral("COMPILE ERROR %1 %2: %3").arg(script.ErrorUnit, script.ErrorPos, script.ErrorMsg);
    } else {
        script.Execute();
        if (!script.ErrorMsg.isEmpty())
            out << QStringLiteral("RUNTIME ERROR %1 %2: %3").arg(script.ErrorUnit, script.ErrorPos, script.ErrorMsg);
    }
    const QString expected = readText(dir + QLatin1Char('/') + name + QStringLiteral(".out"));
    EXPECT_EQ(out.join(QLatin1Char('\n')).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).trimmed().toStdString(), expected.trimmed().toStdString());
}

INSTANTIATE_TEST_SUITE_P(Dialects, DialectCase, ::testing::ValuesIn(caseNames()),
                         [](const ::testing::TestParamInfo<CaseName> &i) {
                             return std::string(kDialects[i.param.dialect].dir) + "_" + i.param.name.toStdString();
                         });

} // namespace

namespace {

// Broken and hostile texts end in a compile or run-time error with a position,
// never in a crash or a hang.
TEST(DialectRobustness, MalformedProgramsGiveErrors)
{
    kw::script::registerExtraDialects();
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
        const bool ok = script.Compile();
        if (ok)
            script.Execute();
        EXPECT_FALSE(script.ErrorMsg.isEmpty()) << c.syntax << ": " << c.text.toStdString();
        EXPECT_FALSE(script.ErrorPos.isEmpty()) << c.syntax << ": " << c.text.toStdString();
    }
}

} // namespace
