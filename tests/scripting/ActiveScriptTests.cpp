/*
 * Runs small scripts through TActiveScript and checks what comes back. Values enter and leave a
 * script through a variable store, seen inside it as TOLMAR_VARS, where the earliest value of a
 * name wins. A failing script normally leaves a formatted message and position on the host; in
 * global mode these go to a handler instead, and RunCommandLine turns them into an exception. The
 * file extension picks the language, and VBScript needs a runner installed beforehand. That runner
 * and the handler are static, so the fixture resets them after each test.
 */
#include "scripting/ActiveScriptUnit.h"
#include "scripting/CommandLineUnit.h"

#include "platform/rtl/CodePages.h"
#include "platform/rtl/Exception.h"
#include "support/TempDir.h"
#include "support/QStringPrint.h"

#include <gtest/gtest.h>

namespace {

using kw::test::TempDirTest;

// Handlers set by a test capture its local variables by reference, so they must be gone before
// another test runs a script.
class ActiveScriptTest : public TempDirTest
{
protected:
    void TearDown() override
    {
        TActiveScript::SetGlobalErrorHandler({});
        TActiveScript::SetVBScriptRunner({});
        TempDirTest::TearDown();
    }
    // Writes the text as UTF-8 into the temporary folder and returns the path that ExecScript
    // takes.
    QString script(const QString &name, const QString &text) { return tmp.write(name, text.toUtf8()); }
};

// SETVAR appends and never overwrites: both entries stay in Items(), but a lookup stops at the
// first match whatever its letter case. An unknown name gives an empty value.
TEST(ASVariablesTest, FirstValueWinsAndNamesIgnoreCase)
{
    TASVariables v;
    v.SETVAR("DirName", kw::Variant("/first/"));
    v.SETVAR("DIRNAME", kw::Variant("/second/"));
    EXPECT_EQ(v.GETVAR("dirname").toString(), "/first/");
    EXPECT_TRUE(v.GETVAR("other").isEmpty());
    ASSERT_EQ(v.Items().size(), 2);
    EXPECT_EQ(v.Items()[1].Name, "DIRNAME");
}

TEST_F(ActiveScriptTest, ScriptReadsAndWritesTheVariableStore)
{
    TActiveScript host;
    host.SetVariable("DirName", kw::Variant("/in/"));
    // Set before the script runs, yet "/in/" is what the script reads, as the result below shows.
    host.SetVariable("DirName", kw::Variant("/later/"));
    host.SetVariable("Count", kw::Variant(41));
    host.SetVariable("Nothing", kw::Variant::null());
    // Method names ignore case as well, so setvar and SetVar both work. A null value arrives as
    // JavaScript null, while a name never set arrives as undefined; the script tells them apart
    // with === and typeof.
    host.ExecScript(script("a.js", R"(
        var d = TOLMAR_VARS.GETVAR("dirname");
        TOLMAR_VARS.SETVAR("Result", d + "файл.txt");
        TOLMAR_VARS.setvar("result", "second value is never read");
        TOLMAR_VARS.SetVar("Next", TOLMAR_VARS.GetVar("COUNT") + 1);
        TOLMAR_VARS.SETVAR("Missing", typeof TOLMAR_VARS.GETVAR("never set"));
        TOLMAR_VARS.SETVAR("NullKind", TOLMAR_VARS.GETVAR("Nothing") === null);
        TOLMAR_VARS.SETVAR("Half", 2.5);
    )"));
    EXPECT_EQ(host.ErrorMsg(), "");
    EXPECT_EQ(host.ErrorPos(), "");
    const TASVariables &v = host.ScriptVars();
    EXPECT_EQ(v.GETVAR("RESULT").toString(), "/in/файл.txt");
    // JavaScript has a single number type, so 41 + 1 must be turned back into an Integer; 2.5
    // stays a double.
    EXPECT_EQ(v.GETVAR("next").type(), kw::VarType::Integer);
    EXPECT_EQ(v.GETVAR("next").toInt(), 42);
    EXPECT_EQ(v.GETVAR("missing").toString(), "undefined");
    EXPECT_TRUE(v.GETVAR("nullkind").toBool());
    EXPECT_DOUBLE_EQ(v.GETVAR("half").toDouble(), 2.5);
}

TEST_F(ActiveScriptTest, ErrorsAreCaughtWithSourceDescriptionAndPosition)
{
    struct Case { const char *text; const char *msgStart; const char *pos; };
    // Syntax errors carry a column counted from 1: in "var a = ;" the semicolon is the ninth
    // character. Errors raised while running report only the line, with Pos 0. A thrown string has
    // no error class, so its source is given as JScript.
    const Case cases[] = {
        {"var a = ;", "Source: SyntaxError. Description: ", "Line: 1 Pos: 9"},
        {"var a = 1;\n\nvar b = (;", "Source: SyntaxError. Description: ", "Line: 3 Pos: 10"},
        {"var a = 1;\nTOLMAR_VARS.FOO(1);", "Source: TypeError. Description: ", "Line: 2 Pos: 0"},
        {"TOLMAR_VARS.SETVAR('only name');", "Source: TypeError. Description: Неверное число параметров.",
         "Line: 1 Pos: 0"},
        {"var x = 1;\nthrow 'своя ошибка';", "Source: JScript. Description: своя ошибка.", "Line: 2 Pos: 0"},
        {"\n\nnoSuchFunction();", "Source: ReferenceError. Description: noSuchFunction is not defined.",
         "Line: 3 Pos: 0"},
    };
    for (const Case &c : cases) {
        // A new host for each case, so no message is carried over from the previous one.
        TActiveScript host;
        host.ExecScript(script("e.js", QString::fromUtf8(c.text)));
        // Only the beginning is compared, since the rest of a syntax error is the engine's own
        // wording.
        EXPECT_TRUE(host.ErrorMsg().startsWith(QString::fromUtf8(c.msgStart))) << c.text << " -> "
                                                                                 << host.ErrorMsg().toStdString();
        EXPECT_TRUE(host.ErrorMsg().endsWith(".")) << c.text;
        EXPECT_EQ(host.ErrorPos(), QString::fromUtf8(c.pos)) << c.text;
    }
}

TEST_F(ActiveScriptTest, LanguageByExtension)
{
    const QString js = "TOLMAR_VARS.SETVAR('ran', true);";
    struct Case { const char *name; bool jscript; };
    // Every file holds the same JavaScript, so the extension alone decides the outcome. No
    // extension counts as VBScript, and the dot in "dir.d/noext" belongs to the folder, not to the
    // file name.
    const Case cases[] = {{"a.js", true}, {"a.txt", true}, {"a.JScript", true}, {"a.vbs", false},
                          {"a.VBS", false}, {"noext", false}, {"dir.d/noext", false}};
    for (const Case &c : cases) {
        TActiveScript host;
        host.ExecScript(script(c.name, js));
        if (c.jscript) {
            EXPECT_EQ(host.ErrorMsg(), "") << c.name;
            EXPECT_TRUE(host.ScriptVars().GETVAR("ran").toBool()) << c.name;
        } else {
            EXPECT_EQ(host.ErrorMsg(), "Source: VBScript. Description: VBScript не поддерживается.") << c.name;
            EXPECT_EQ(host.ErrorPos(), "Line: 0 Pos: 0") << c.name;
        }
    }
}

TEST_F(ActiveScriptTest, VBScriptRunnerTakesVBScriptFiles)
{
    QString seen;
    TActiveScript::SetVBScriptRunner([&](TActiveScript &h, const QString &text, const QString &) {
        seen = text;
        h.ReportScriptError("BasicScript", "Ошибка", 4, 2);
        return true;
    });
    TActiveScript host;
    host.ExecScript(script("a.vbs", "MsgBox 1"));
    EXPECT_EQ(seen, "MsgBox 1");
    EXPECT_EQ(host.ErrorMsg(), "Source: BasicScript. Description: Ошибка.");
    EXPECT_EQ(host.ErrorPos(), "Line: 4 Pos: 2");
}

TEST_F(ActiveScriptTest, OldCodePageFilesAndUnreadableFiles)
{
    // In Windows-1251 the Cyrillic letters are not valid UTF-8, so the text comes out right only
    // if the loader falls back to the old code page.
    const QString f = tmp.write("cp.js", kw::toWin1251(u"TOLMAR_VARS.SETVAR('t', 'Привет');"));
    TActiveScript host;
    host.ExecScript(f);
    EXPECT_EQ(host.ScriptVars().GETVAR("t").toString(), "Привет");
    // A file that can't be read raises an exception; ErrorMsg is kept for errors of the script
    // itself.
    EXPECT_THROW(host.ExecScript(tmp.file("missing.js")), kw::Exception);
}

// With UseGlobalException set, the handler gets the description with the position appended and the
// source as a separate argument.
TEST_F(ActiveScriptTest, GlobalExceptionModeLeavesTheStringsEmpty)
{
    QString shown, source;
    TActiveScript::SetGlobalErrorHandler([&](const QString &d, const QString &s) {
        shown = d;
        source = s;
    });
    TActiveScript host;
    host.UseGlobalException = true;
    host.ExecScript(script("g.js", "var a = ;"));
    EXPECT_EQ(host.ErrorMsg(), "");
    EXPECT_EQ(host.ErrorPos(), "");
    EXPECT_EQ(source, "SyntaxError");
    EXPECT_TRUE(shown.endsWith(" (Line: 1 Pos: 9)")) << shown.toStdString();
}

TEST_F(ActiveScriptTest, CommandRunnerPassesVariablesAndRaisesScriptErrors)
{
    const QString f = script("check.js", R"(
        if (TOLMAR_VARS.GETVAR("dirname") !== "/d/") throw new Error("dirname " + TOLMAR_VARS.GETVAR("dirname"));
        if (TOLMAR_VARS.GETVAR("path") !== "/in x") throw new Error("path");
        if (TOLMAR_VARS.GETVAR("mode") !== "2") throw new Error("mode");
    )");
    // The strict comparisons in the script check the details: " /in x " loses its outer blanks,
    // "Mode:Integer" is stored as "mode", and its value is still the string "2", not a number.
    EXPECT_EQ(RunCommandLine(f + "?Path= /in x &Mode:Integer=2", 0, {"DirName"}, {kw::Variant("/d/")}, true), "");
    // The caller's value comes first and wins over the command's.
    try {
        RunCommandLine(f + "?DirName=/other/&Path=/in x&Mode=2", 0, {"DirName"}, {kw::Variant("/x/")}, true);
        FAIL() << "no exception";
    } catch (const kw::Exception &e) {
        EXPECT_EQ(e.message(), "Source: Error. Description: dirname /x/. в позиции Line: 2 Pos: 0");
    }
    EXPECT_THROW(RunCommandLine(tmp.file("none.js"), 0, {}, {}, true), kw::Exception);
    // Type 2 takes the whole line as the file name.
    EXPECT_THROW(RunCommandLine(f + "?Path=1", 2, {}, {}, true), kw::Exception);
}

} // namespace
