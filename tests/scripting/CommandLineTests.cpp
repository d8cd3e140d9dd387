/*
 * Follows a command line from its text to whatever runs it. The parsing tests split it into a
 * file, plain items, named values and a kind; for reports the file and items become a group, a
 * variant and a mode. The runner tests then send whole lines through RunCommandLine, with a fake
 * report manager and a recording engine runner in place of the real ones, or start a real shell
 * script. Factories and runners are global, so the fixture installs and clears them around each
 * test.
 */
#include "scripting/CommandLineUnit.h"

#include "core/kwCommandRunner.h"
#include "platform/rtl/Exception.h"
#include "support/TempDir.h"
#include "support/QStringPrint.h"

#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using kw::test::TempDirTest;

TEST(CommandLineParseTest, SplitsFileItemsAndNamedValues)
{
    // The type is what the caller asks for and the kind is what the parser settles on. With type 0
    // the kind is worked out from the line, while types 1 to 4 are kept.
    struct Case
    {
        const char *line;
        int type;
        const char *file;
        QStringList plain;
        QList<std::pair<QString, QString>> named;
        int kind;
    };
    // Rules the rows pin down: the first '=' splits a named value, so "k=v=w" gives k and "v=w";
    // names and values are trimmed, but plain items keep their blanks and may be empty. A line
    // with no file is an expression, kind 3, only if it has a plain item. Extensions ignore case,
    // an unknown one means a program, and quotes around the whole line are dropped.
    const Case cases[] = {
        {"?1+2", 0, "", {"1+2"}, {}, 3},
        {"?1+2&2+3", 0, "", {"1+2", "2+3"}, {}, 3},
        {"load.pas?Path=/in&Mode:Integer=2", 0, "load.pas", {}, {{"Path", "/in"}, {"Mode:Integer", "2"}}, 3},
        {"\"x.fr3?print\"", 0, "x.fr3", {"print"}, {}, 4},
        {"'a.pas'", 0, "a.pas", {}, {}, 3},
        {"?a = x y ", 0, "", {}, {{"a", "x y"}}, 0},
        {"calc.pas?Total(1,2)", 0, "calc.pas", {"Total(1,2)"}, {}, 3},
        {"run?a&&b", 0, "run", {"a", "", "b"}, {}, 1},
        {"run? spaced &k=v=w", 0, "run", {" spaced "}, {{"k", "v=w"}}, 1},
        {"x.pas?", 0, "x.pas", {}, {}, 3},
        {"a.js?x=1", 0, "a.js", {}, {{"x", "1"}}, 2},
        {"a.JV", 0, "a.JV", {}, {}, 3},
        {"b.Cpp", -1, "b.Cpp", {}, {}, 3},
        {"c.vb", 0, "c.vb", {}, {}, 3},
        {"a.vbs", 0, "a.vbs", {}, {}, 1},
        {"a.bas", 0, "a.bas", {}, {}, 1},
        {"a.c", 0, "a.c", {}, {}, 1},
        {"x.txt", 0, "x.txt", {}, {}, 1},
        {"x.txt", 3, "x.txt", {}, {}, 3},
        {"t.XLS?1", 0, "t.XLS", {"1"}, {}, 4},
        {"reports\\Накладная[Вариант 2].fr3?PREVIEW", 0, "reports\\Накладная[Вариант 2].fr3", {"PREVIEW"}, {}, 4},
        {"", 0, "", {}, {}, 0},
        {"", -1, "", {}, {}, -1},
        {"dir.pas\\prog", 0, "dir.pas\\prog", {}, {}, 1},
        // Programs and Windows Script files take the whole line as the file.
        {"prog?x&y", 1, "prog?x&y", {}, {}, 1},
        {"a.js?x=1", 2, "a.js?x=1", {}, {}, 2},
        {"rep.frf?x=1&2", 4, "rep.frf", {"2"}, {{"x", "1"}}, 4},
    };
    for (const Case &c : cases) {
        const TCommandLineParts p = ParseCommandLine(QString::fromUtf8(c.line), c.type);
        EXPECT_EQ(p.FilePart, QString::fromUtf8(c.file)) << c.line;
        EXPECT_EQ(p.PlainItems, c.plain) << c.line;
        EXPECT_EQ(p.NamedValues, c.named) << c.line;
        EXPECT_EQ(p.Kind, c.kind) << c.line;
    }
}

TEST(CommandLineParseTest, VariableNamesWithTypes)
{
    struct Case { const char *in, *name, *type; };
    // The first colon separates name from type, so "a:b:c" gives the type "b:c". Both parts are
    // trimmed, a missing type becomes Variant, and the name may be empty.
    const Case cases[] = {
        {"Count:Integer", "Count", "Integer"},
        {" Count : Integer ", "Count", "Integer"},
        {"Path", "Path", "Variant"},
        {"a:b:c", "a", "b:c"},
        {":string", "", "string"},
    };
    for (const Case &c : cases) {
        const TScriptVarName n = SplitScriptVarName(QString::fromUtf8(c.in));
        EXPECT_EQ(n.Name, QString::fromUtf8(c.name)) << c.in;
        EXPECT_EQ(n.Type, QString::fromUtf8(c.type)) << c.in;
    }
}

TEST(CommandLineParseTest, ReportGroupVariantAndVerb)
{
    struct Case { const char *file; QStringList plain; const char *group, *variant; int mode; };
    // The variant is the text in the first pair of brackets, and a missing closing bracket is
    // tolerated once the extension is cut: "rep[open.fr3" gives "open". A verb or a number sets
    // the mode and anything else gives 0. A blank before the number is accepted, one after it is
    // not. A dot in a folder name or at the very end does not start an extension.
    const Case cases[] = {
        {"reports\\Накладная[Вариант 2].fr3", {"PREVIEW"}, "reports\\Накладная", "Вариант 2", 2},
        {"rep.fr3", {"print"}, "rep", "", 1},
        {"rep.fr3", {}, "rep", "", 0},
        {"rep.fr3", {"Design"}, "rep", "", 3},
        {"rep.fr3", {"edit"}, "rep", "", 3},
        {"rep.fr3", {"Export"}, "rep", "", 5},
        {"rep.fr3", {"7"}, "rep", "", 7},
        {"rep.fr3", {" 2"}, "rep", "", 2},
        {"rep.fr3", {"2 "}, "rep", "", 0},
        {"rep.fr3", {"show"}, "rep", "", 0},
        {"rep[open.fr3", {}, "rep", "open", 0},
        {"a[b]c[d].qrsa", {}, "a", "b", 0},
        {"rep.", {}, "rep.", "", 0},
        {"dir.x/rep", {}, "dir.x/rep", "", 0},
    };
    for (const Case &c : cases) {
        const TReportCommand r = ParseReportCommand(QString::fromUtf8(c.file), c.plain);
        EXPECT_EQ(r.GroupName, QString::fromUtf8(c.group)) << c.file;
        EXPECT_EQ(r.Variant, QString::fromUtf8(c.variant)) << c.file;
        EXPECT_EQ(r.Mode, c.mode) << c.file;
    }
    // The variant is cut at 1000 characters.
    const TReportCommand longVariant = ParseReportCommand("g[" + QString(1200, u'x') + "].fr3", {});
    EXPECT_EQ(longVariant.Variant.size(), 1000);
}

TEST(CommandLineParseTest, TypeNames)
{
    // The order matters, as the position of a name is the kind used above: 0 is disabled, 1 a
    // program, 2 Active Script, 3 a built-in script and 4 a printed form.
    EXPECT_EQ(CommandTypeNames(), (QStringList{"Отключено", "Программа", "Active Script", "Встроенный скрипт",
                                               "Печатная форма"}));
}

// A report manager that records what the runner asks of it.
struct ReportLog
{
    QString group, variant;
    QList<std::pair<QString, kw::Variant>> vars;
    QList<int> modes;
    int destroyed = 0;
    // Makes Execute throw, to test what happens to the manager when a report fails.
    bool failExecute = false;
};

// Managers kept alive on purpose outlive the test, so they share the log.
class FakeReportManager : public IScriptReportManager
{
public:
    // m_holder shares ownership, so the log is still there when the destructor counts itself, even
    // if the fixture is already gone.
    explicit FakeReportManager(std::shared_ptr<ReportLog> log) : m_holder(log), m_log(*log) {}
    ~FakeReportManager() override { ++m_log.destroyed; }
    void SetGroupName(const QString &v) override { m_log.group = v; }
    void SetCurrentReportName(const QString &v) override { m_log.variant = v; }
    void SetVariable(const QString &n, const kw::Variant &v) override { m_log.vars.append({n, v}); }
    void Execute(int mode) override
    {
        // Thrown before the mode is recorded, so a failed run leaves no trace in modes.
        if (m_log.failExecute)
            throw kw::Exception("Отчёт не найден");
        m_log.modes.append(mode);
    }

private:
    std::shared_ptr<ReportLog> m_holder;
    ReportLog &m_log;
};

class CommandRunnerTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        // The factory captures the fixture, so TearDown has to remove it before the fixture is
        // destroyed.
        SetScriptReportManagerFactory([this] { return std::make_unique<FakeReportManager>(logHolder); });
    }
    void TearDown() override
    {
        SetScriptReportManagerFactory({});
        SetEngineScriptRunner({});
        SetCommandRunner({});
        TempDirTest::TearDown();
    }
    std::shared_ptr<ReportLog> logHolder = std::make_shared<ReportLog>();
    // Refers to the object made for logHolder and must therefore be declared after it.
    ReportLog &log = *logHolder;
};

TEST_F(CommandRunnerTest, ReportCommandGetsGroupVariantVerbAndCallerVariables)
{
    // Three names but two values: "NoValue" has no partner and is left out. "Doc:Integer" reaches
    // the manager as "Doc", without its type.
    const QString r = RunCommandLine("reports\\Накладная[Вариант 2].fr3?PREVIEW&Ignored=1", 0,
                                     {"Doc:Integer", "Extra", "NoValue"}, {kw::Variant(15), kw::Variant("x")}, true);
    EXPECT_EQ(r, "");
    EXPECT_EQ(log.group, "reports\\Накладная");
    EXPECT_EQ(log.variant, "Вариант 2");
    EXPECT_EQ(log.modes, QList<int>{2});
    ASSERT_EQ(log.vars.size(), 2);  // named values of the command do not reach reports
    EXPECT_EQ(log.vars[0].first, "Doc");
    EXPECT_EQ(log.vars[0].second.toInt(), 15);
    EXPECT_EQ(log.vars[1].first, "Extra");
    // The last argument of RunCommandLine is true, so the manager is destroyed once the report has
    // run.
    EXPECT_EQ(log.destroyed, 1);
}

TEST_F(CommandRunnerTest, ReportManagerIsKeptWhenAskedAndFreedAfterAFailure)
{
    // With false as the last argument the manager stays alive after the call, so nothing is
    // counted as destroyed.
    RunCommandLine("rep.fr3?print", 0, {}, {}, false);
    EXPECT_EQ(log.modes, QList<int>{1});
    EXPECT_EQ(log.destroyed, 0);

    log.failExecute = true;
    try {
        RunCommandLine("rep.fr3", 0, {}, {}, true);
        FAIL() << "no exception";
    } catch (const kw::Exception &e) {
        EXPECT_EQ(e.message(), "Отчёт не найден");
    }
    // The count of one belongs to the manager whose Execute threw; the one kept from the first run
    // is still alive.
    EXPECT_EQ(log.destroyed, 1);
}

TEST_F(CommandRunnerTest, MissingProvidersAreReported)
{
    // SetUp installs a report factory but no engine runner, so only the factory has to be removed.
    // "rep.fr3" then has nobody to print it, and "?1+2" nobody to evaluate it.
    SetScriptReportManagerFactory({});
    EXPECT_THROW(RunCommandLine("rep.fr3", 0, {}, {}, true), kw::Exception);
    EXPECT_THROW(RunCommandLine("?1+2", 0, {}, {}, true), kw::Exception);
}

TEST_F(CommandRunnerTest, EngineScriptsGoToTheEngineRunnerWithAllVariables)
{
    QString file;
    QList<TScriptCommandVar> vars;
    QStringList items;
    // Copies everything it receives for the checks below; its return value must come back
    // unchanged from RunCommandLine.
    SetEngineScriptRunner([&](const QString &f, const QList<TScriptCommandVar> &v, const QStringList &p, bool) {
        file = f;
        vars = v;
        items = p;
        return QStringLiteral("done");
    });
    EXPECT_EQ(RunCommandLine("load.pas?Path=/in&Mode:Integer=2&Total(1,2)", 0, {"DirName"}, {kw::Variant("/d")}, true),
              "done");
    EXPECT_EQ(file, "load.pas");
    EXPECT_EQ(items, QStringList{"Total(1,2)"});
    // The caller's variables come first, followed by those of the command in line order. A type is
    // passed along as a name only: Mode is marked Integer while its value is still the text "2".
    ASSERT_EQ(vars.size(), 3);
    EXPECT_EQ(vars[0].Name, "DirName");
    EXPECT_EQ(vars[0].Type, "Variant");
    EXPECT_EQ(vars[1].Name, "Path");
    EXPECT_EQ(vars[1].Value.toString(), "/in");
    EXPECT_EQ(vars[2].Name, "Mode");
    EXPECT_EQ(vars[2].Type, "Integer");
    EXPECT_EQ(vars[2].Value.toString(), "2");
}

TEST_F(CommandRunnerTest, ProgramStartsWithoutAShellInItsOwnFolder)
{
    const QString out = tmp.file("out.txt");
    // The script writes its working folder and then each argument on a line of its own. The blank
    // in "bin dir" also checks that the program's path is not split.
    const QString prog = tmp.write("bin dir/run.sh", ("#!/bin/sh\npwd > \"" + out + "\"\nfor a in \"$@\"; do printf '%s\\n' "
                                                      "\"$a\" >> \"" + out + "\"; done\n").toUtf8());
    QFile::setPermissions(prog, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // A shell would run the touch command and create the file; passed as plain arguments, the text
    // only shows up in the output.
    const QString hostile = "$(touch " + tmp.file("pwned") + ");x";
    const QString r = RunCommandLine(prog + "?" + hostile + "&second", 0, {}, {}, true);
    // Follows the ShellExecute convention, in which a result above 32 means the program was
    // started.
    EXPECT_GT(r.toInt(), 32) << r.toStdString();
    // The call doesn't wait for the program, so the test polls until the last argument has been
    // written in full, for ten seconds at most.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(out) && tmp.read("out.txt").endsWith(";x\n"), 10000);
    // The parameters are split into arguments at blanks; nothing in them reaches a shell.
    EXPECT_EQ(QString::fromUtf8(tmp.read("out.txt")),
              tmp.file("bin dir") + "\n$(touch\n" + tmp.file("pwned") + ");x\n");
    EXPECT_FALSE(QFile::exists(tmp.file("pwned")));

    // A missing program gives the shell's error code as text.
    EXPECT_EQ(RunCommandLine(tmp.file("missing.exe"), 0, {}, {}, true), "2");
}

TEST_F(CommandRunnerTest, InstalledAsTheProgramsCommandRunner)
{
    // Connects RunCommandLine to the program-wide DoCommandLine. The "export" verb arrives at the
    // manager as mode 5, and TearDown removes the connection again.
    InstallScriptCommandRunner();
    ASSERT_TRUE(HasCommandRunner());
    EXPECT_EQ(DoCommandLine("rep.fr3?export"), "");
    EXPECT_EQ(log.modes, QList<int>{5});
}

} // namespace
