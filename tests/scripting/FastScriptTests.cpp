#include "scripting/FastScriptUnit.h"

#include "core/kwCommandRunner.h"
#include "app/ExceptionHandlerUnit.h"
#include "app/tmDBUnit.h"
#include "core/kwShowHintUnit.h"
#include "platform/widgets/Dialogs.h"
#include "scripting/ActiveScriptUnit.h"
#include "scripting/CommandLineUnit.h"
#include "support/TempDir.h"
#include "support/QStringPrint.h"

#include <QApplication>
#include <QDialog>
#include <QClipboard>
#include <QDir>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace {

using kw::test::TempDirTest;

TEST(SyntaxTypeTest, DialectByExtension)
{
    struct Case { const char *name, *dialect; };
    const Case cases[] = {
        {"a.pas", "PascalScript"}, {"A.PAS", "PascalScript"}, {"noext", "PascalScript"},
        {"dir.x/noext", "PascalScript"}, {"'q.pas'", "PascalScript"}, {"a.c", "C++Script"},
        {"a.Cpp", "C++Script"}, {"a.js", "JScript"}, {"a.vb", "BasicScript"}, {"a.VBS", "BasicScript"},
        {"a.bas", "BasicScript"}, {"a.jv", ""}, {"a.txt", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SyntaxTypeByExt(QString::fromUtf8(c.name)), QString::fromUtf8(c.dialect)) << c.name;
}

class ScriptHostTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        InstallScriptHost();
        QDir().mkpath(tmp.file("scripts"));
        QDir().mkpath(tmp.file("cwd"));
        SetScriptSearchFolders(tmp.file("scripts"));
        oldCwd = QDir::currentPath();
        QDir::setCurrent(tmp.file("cwd"));
    }
    void TearDown() override
    {
        QDir::setCurrent(oldCwd);
        SetCommandRunner({});
        SetEngineScriptRunner({});
        TActiveScript::SetVBScriptRunner({});
        TActiveScript::SetGlobalErrorHandler({});
        TempDirTest::TearDown();
    }
    QString script(const QString &name, const QString &text) { return tmp.write(name, text.toUtf8()); }
    QString failure(const QString &command, int type = 0)
    {
        try {
            DoCommandLine(command, type);
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        }
        return QStringLiteral("no failure");
    }
    QString oldCwd;
};

TEST_F(ScriptHostTest, PlainItemsAreEvaluatedAndJoined)
{
    EXPECT_EQ(DoCommandLine("?1+2"), "3");
    EXPECT_EQ(DoCommandLine("?1+2&2+3"), "3, 5");
    EXPECT_EQ(DoCommandLine("\"?'a' + 'b'\""), "ab");
    EXPECT_EQ(failure("?1+"), "Ошибка выполнения функции: Unexpected end of file");
}

TEST_F(ScriptHostTest, ScriptsFolderWinsOverTheCurrentFolder)
{
    const char *body = "function Which: string; begin Result := '%1'; end; begin end.";
    script("scripts/a.pas", QString::fromLatin1(body).arg("scripts"));
    script("cwd/a.pas", QString::fromLatin1(body).arg("cwd"));
    script("cwd/b.pas", QString::fromLatin1(body).arg("cwd"));
    EXPECT_EQ(DoCommandLine("a.pas?Which"), "scripts");
    EXPECT_EQ(DoCommandLine("b.pas?Which"), "cwd");
    EXPECT_EQ(DoCommandLine(tmp.file("cwd/a.pas") + "?Which"), "cwd");
}

TEST_F(ScriptHostTest, NamedValuesBecomeTypedVariables)
{
    script("scripts/load.pas", "var Path: string; Mode: Integer;\n"
                               "function Check: string; begin Result := Path + '|' + IntToStr(Mode + 1); end;\n"
                               "begin end.");
    EXPECT_EQ(DoCommandLine("load.pas?Path= /in x &Mode:Integer=2&Check"), "/in x|3");
    // a name the script does not declare is added with its type
    EXPECT_EQ(DoCommandLine("load.pas?Count:Integer=41&Count + 1"), "42");
    EXPECT_EQ(DoCommandLine("load.pas?Text=41&Text + '1'"), "411");
}

TEST_F(ScriptHostTest, ScriptBodyRunsWithoutPlainItemsAndFailuresRaise)
{
    script("scripts/run.pas", "var Path: string;\nbegin\n  if Path <> 'ok' then raise Exception.Create('bad ' + Path);\nend.");
    EXPECT_EQ(DoCommandLine("run.pas?Path=ok"), "");
    EXPECT_EQ(failure("run.pas?Path=no"), "bad no");
    EXPECT_EQ(failure("missing.pas"), "Скрипт missing.pas не найден.");
    script("scripts/uses.pas", "uses 'nowhere.pas';\nbegin end.");
    EXPECT_EQ(failure("uses.pas"), "Ошибка : Модуль nowhere.pas не найден скриптом! в модуле  (1:6)");
    script("scripts/bad.pas", "begin\n  x := ;\nend.");
    EXPECT_EQ(failure("bad.pas"), "Ошибка : Unknown identifier: 'x' в модуле  (2:3)");
}

TEST_F(ScriptHostTest, DialectFollowsTheFileExtension)
{
    script("scripts/t.cpp", "int Twice(int x) { return x * 2; }\n{ }");
    script("scripts/t.vb", "Function Twice(x As Integer) As Integer\n  Return x * 2\nEnd Function");
    script("scripts/t.js", "function Twice(x) { return x * 2; }");
    script("scripts/t.txt", "function Twice(x: Integer): Integer; begin Result := x * 2; end; begin end.");
    EXPECT_EQ(DoCommandLine("t.cpp?Twice(4)"), "8");
    EXPECT_EQ(DoCommandLine("t.vb?Twice(5)"), "10");
    EXPECT_EQ(DoCommandLine("t.js?Twice(6)", 3), "12");     // type 3: the engine's JScript
    EXPECT_EQ(DoCommandLine("t.txt?Twice(7)", 3), "14");    // no dialect named: the engine's default
}

TEST_F(ScriptHostTest, IncludedUnitsComeFromTheScriptFolderAndTheSearchFolders)
{
    QDir().mkpath(tmp.file("lib"));
    SetScriptSearchFolders(tmp.file("scripts") + ";" + tmp.file("lib"));
    script("scripts/sub/main.pas", "uses 'near.pas', 'shared.pas';\nfunction Both: string; begin Result := Near + Shared; end;\nbegin end.");
    script("scripts/sub/near.pas", "function Near: string; begin Result := 'near'; end;\nbegin end.");
    script("lib/shared.pas", "function Shared: string; begin Result := '+lib'; end;\nbegin end.");
    EXPECT_EQ(DoCommandLine("sub/main.pas?Both"), "near+lib");
    EXPECT_EQ(DoCommandLine("sub\\main.pas?Both"), "near+lib");

    TMyFastScript host;
    host.LoadFromFile("sub/main.pas");
    EXPECT_EQ(host.FileName(), tmp.file("scripts") + "/sub/main.pas");
    EXPECT_EQ(host.IncludePath, (QStringList{tmp.file("scripts") + "/sub", tmp.file("scripts"), tmp.file("lib")}));
    EXPECT_EQ(ResolveScriptUnit(host, tmp.file("lib/shared.pas")).left(8), "function");
    try {
        ResolveScriptUnit(host, "none.pas");
        FAIL() << "no exception";
    } catch (const kw::Exception &e) {
        EXPECT_EQ(e.message(), "Модуль none.pas не найден скриптом!");
    }
}

TEST_F(ScriptHostTest, LoadFromFileErrorsAndPredefinedVariables)
{
    TMyFastScript host;
    struct Case { const char *arg, *msg; };
    const Case cases[] = {{"", "Скрипт  не найден."}, {"'nothing.pas'", "Скрипт 'nothing.pas' не найден."}};
    for (const Case &c : cases) {
        try {
            host.LoadFromFile(QString::fromUtf8(c.arg));
            FAIL() << c.arg;
        } catch (const kw::Exception &e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(c.msg));
        }
        EXPECT_EQ(host.FileName(), "");
    }
    const QString path = script("scripts/self.pas", "function Names: string; begin Result := ScriptFilename + '|' + "
                                                    "SelfScript.FileName + '|' + SelfScript.ScriptVarName; end;\nbegin end.");
    host.ScriptVarName = "var-name";
    host.LoadFromFile("self.pas");
    ASSERT_TRUE(host.Compile()) << host.ErrorMsg.toStdString();
    EXPECT_EQ(host.Evaluate("Names").toString(), path + "|" + path + "|var-name");
    EXPECT_EQ(host.GetVariable("SelfScript").object(), host.SelfObject());
}

TEST_F(ScriptHostTest, ErrorPresentationsAndEvaluateFailures)
{
    TMyFastScript host;
    host.Lines = QStringList{"begin", "  Foo;", "end."};
    EXPECT_FALSE(host.Compile());
    EXPECT_EQ(host.GetErrorString(), "Ошибка : Unknown identifier: 'Foo' в модуле  (2:3)");
    try {
        host.RaiseErrorStr();
    } catch (const MyScriptCompilerException &e) {
        EXPECT_EQ(e.message(), host.GetErrorString());
    }
    try {
        host.Evaluate("1 +");
        FAIL() << "no exception";
    } catch (const kw::Exception &e) {
        EXPECT_TRUE(e.message().startsWith("Ошибка выполнения функции: ")) << e.message().toStdString();
    }
    // the modal box and the desktop alert show the same text
    QString caption;
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        caption = d->windowTitle();
        QTest::keyClick(d, Qt::Key_C, Qt::ControlModifier);
        QTest::keyClick(d, Qt::Key_Return);
    });
    host.ShowErrorStr();
    EXPECT_EQ(caption, "Ошибка");
    EXPECT_EQ(QApplication::clipboard()->text(), host.GetErrorString());
    host.HintErrorStr();
    ASSERT_GE(AlertStack().Count(), 1);
    TDesktopAlert *alert = AlertStack().Item(AlertStack().Count() - 1);
    EXPECT_EQ(alert->MessageText(), host.GetErrorString());
    EXPECT_EQ(alert->HeaderText(), "Ошибка");   // no header given: the error alert's own
    CloseHints();

    host.SetVariable("Count", "Integer", kw::Variant("12"));
    EXPECT_EQ(host.Evaluate("Count * 2").toInt(), 24);
    host.SetVariable("Count", "Integer", kw::Variant(5));
    EXPECT_EQ(host.Evaluate("Count * 2").toInt(), 10);
}

TEST_F(ScriptHostTest, ScriptsCreateAndRunOtherScripts)
{
    script("scripts/inner.pas", "var Greeting: string;\nfunction Hello: string; begin Result := Greeting + ' world'; end;\nbegin end.");
    script("scripts/outer.pas",
           "function RunInner: string;\n"
           "var s: TMyFastScript;\n"
           "begin\n"
           "  s := TMyFastScript.Create(nil);\n"
           "  try\n"
           "    s.FileName := 'inner.pas';\n"
           "    if not s.Compile then raise Exception.Create(s.GetErrorString);\n"
           "    s.SetVariable('Greeting', 'hello');\n"
           "    Result := s.Evaluate('Hello') + ' ' + s.SyntaxType + ' ' + IntToStr(s.IncludePath.Count);\n"
           "  finally\n"
           "    s.Free;\n"
           "  end;\n"
           "end;\n"
           "function Broken: string;\n"
           "var s: TMyFastScript; l: TStringList;\n"
           "begin\n"
           "  s := TMyFastScript.Create(nil);\n"
           "  l := TStringList.Create;\n"
           "  l.Text := 'var x = ;';\n"
           "  s.Lines := l;\n"
           "  s.SyntaxType := 'JScript';\n"
           "  Result := BoolToStr(s.Compile, True) + ' ' + s.ErrorMSG + ' ' + s.ErrorPos;\n"
           "  l.Free;\n"
           "end;\n"
           "begin end.");
    EXPECT_EQ(DoCommandLine("outer.pas?RunInner"), "hello world PascalScript 1");
    EXPECT_EQ(DoCommandLine("outer.pas?Broken"), "False Syntax error: unexpected ';' 1:9");
}

// A script may not compile, run or clear the engine that runs it (its own host, or a
// parent that started it): the program being executed stays; the call fails in the
// script. Variables it adds to its own host while running do not disturb the run.
TEST_F(ScriptHostTest, RunningScriptsCannotReplaceTheirOwnProgram)
{
    script("scripts/self.pas",
           "var Log: string; i: Integer;\n"
           "procedure Attempt(const What: string);\n"
           "begin\n"
           "  try\n"
           "    if What = 'Compile' then SelfScript.Compile\n"
           "    else if What = 'Run' then SelfScript.Run\n"
           "    else if What = 'Clear' then SelfScript.Clear\n"
           "    else SelfScript.Execute;\n"
           "  except\n"
           "    Log := Log + ExceptionMessage + '|';\n"
           "  end;\n"
           "end;\n"
           "function Report: string;\n"
           "begin\n"
           "  Attempt('Compile'); Attempt('Run'); Attempt('Clear'); Attempt('Execute');\n"
           "  Result := Log;\n"
           "end;\n"
           "function Child: string;\n"
           "var s: TMyFastScript; l: TStringList;\n"
           "begin\n"
           "  s := TMyFastScript.Create(nil);\n"
           "  l := TStringList.Create;\n"
           "  l.Text := 'begin Parent.Compile; end.';\n"
           "  s.Lines := l;\n"
           "  s.AddObject('Parent', SelfScript);\n"
           "  Result := BoolToStr(s.Run, True) + ' ' + s.ErrorMSG + ' ' + s.ErrorPos;\n"
           "  s.Free; l.Free;\n"
           "end;\n"
           "function Many: string;\n"
           "begin\n"
           "  for i := 1 to 3000 do SelfScript.SetVariable('V' + IntToStr(i), i);\n"
           "  Result := IntToStr(i) + ' ' + VarToStr(SelfScript.GetVariable('V2999'));\n"
           "end;\n"
           "begin\n"
           "  Log := 'body';\n"
           "  SelfScript.Clear;\n"
           "end.");
    EXPECT_EQ(DoCommandLine("self.pas?Report"),
              "Compile невозможно, пока скрипт выполняется|Run невозможно, пока скрипт выполняется|"
              "Clear невозможно, пока скрипт выполняется|Execute невозможно, пока скрипт выполняется|");
    EXPECT_EQ(DoCommandLine("self.pas?Child"), "False Compile невозможно, пока скрипт выполняется 1:7");
    EXPECT_EQ(DoCommandLine("self.pas?Many"), "3000 2999");
    EXPECT_EQ(failure("self.pas"), "Clear невозможно, пока скрипт выполняется");
}

// Lines of a host is the script's own list: what a script adds or sets there is what
// the next Compile reads; a file loaded later replaces it.
TEST_F(ScriptHostTest, LinesAreTheScriptsOwnList)
{
    script("scripts/seven.pas", "function Six: Integer; begin Result := 7; end; begin end.");
    script("scripts/lines.pas",
           "function Edit: string;\n"
           "var s: TMyFastScript; l: TStrings;\n"
           "begin\n"
           "  s := TMyFastScript.Create(nil);\n"
           "  s.Lines.Add('function Six: Integer; begin Result := 6; end;');\n"
           "  s.Lines.Add('begin end.');\n"
           "  Result := BoolToStr(s.Compile, True) + ' ' + VarToStr(s.Evaluate('Six')) + ' ' + IntToStr(s.Lines.Count);\n"
           "  s.Lines.Text := 'function Six: Integer; begin Result := 8; end; begin end.';\n"
           "  Result := Result + ' ' + BoolToStr(s.Compile, True) + ' ' + VarToStr(s.Evaluate('Six'));\n"
           "  l := s.Lines;\n"
           "  s.LoadFromFile('seven.pas');\n"
           "  Result := Result + ' ' + BoolToStr(s.Compile, True) + ' ' + VarToStr(s.Evaluate('Six')) + ' ' + IntToStr(l.Count);\n"
           "  s.Clear;\n"
           "  Result := Result + ' ' + IntToStr(l.Count) + ' ' + IntToStr(s.Lines.Count);\n"
           "  s.Free;\n"
           "end;\n"
           "begin end.");
    EXPECT_EQ(DoCommandLine("lines.pas?Edit"), "True 6 2 True 8 True 7 1 0 0");
}

// Plain syntax errors of ".vbs" files are described as the Basic dialect reads them, at
// their place; only VBScript's own constructs are "not supported".
TEST_F(ScriptHostTest, VBScriptSyntaxErrorsAreDescribedWhereTheyAre)
{
    const struct
    {
        const char *text;
        const char *description;
        const char *pos;
    } cases[] = {
        {"Dim a\r\nIf a Then\r\nEnd Iff\r\n", "'if' expected but 'Iff' found", "Line: 3 Pos: 5"},
        {"Dim a\na = Array(1,2\n", "')' expected but 'end of line' found", "Line: 2 Pos: 14"},
        {"Dim x\nx = 1 2\n", "'end of line' expected but '2' found", "Line: 2 Pos: 7"},
        {"n = \"open\n", "Unterminated string", "Line: 1 Pos: 5"},
        {"Sub Main\n  Dim x\n  x = 1 +\nEnd Sub\n", "Syntax error: unexpected 'end of line'", "Line: 3 Pos: 10"},
        {"Option Explicit\nDim a\na = b + 1\n", "Unknown identifier: 'b'", "Line: 3 Pos: 5"},
        {"Dim a\nReDim a(3)\n", "VBScript не поддерживается", "Line: 2 Pos: 1"},
    };
    for (const auto &c : cases) {
        const QString f = script(QStringLiteral("syntax.vbs"), QString::fromUtf8(c.text));
        TActiveScript host;
        host.ExecScript(f);
        EXPECT_EQ(host.ErrorMsg(), QStringLiteral("Source: VBScript. Description: %1.").arg(QString::fromUtf8(c.description)))
            << c.text;
        EXPECT_EQ(host.ErrorPos(), QString::fromUtf8(c.pos)) << c.text;
    }
}

// A script reads another script's error text in every dialect.
TEST_F(ScriptHostTest, GetErrorStringFromScriptsOfEveryDialect)
{
    const QString expected = QStringLiteral("Ошибка : Unknown identifier: 'x' в модуле  (1:7)");
    const struct
    {
        const char *dialect;
        const char *text;
    } cases[] = {
        {"PascalScript", "var R: Variant; S: TMyFastScript;\nbegin\n  S := TMyFastScript.Create(nil);\n"
                         "  S.Lines.Text := 'begin x := ; end.';\n  if not S.Compile then R := S.GetErrorString;\n  S.Free;\nend."},
        {"JScript", "var R, S;\nS = new TMyFastScript(nil);\nS.Lines.Text = \"begin x := ; end.\";\n"
                    "if (!S.Compile()) R = S.GetErrorString();\nS.Free();"},
        {"C++Script", "variant R; TMyFastScript S;\n{\n  S = new TMyFastScript(nil);\n  S.Lines.Text = \"begin x := ; end.\";\n"
                      "  if (!S.Compile()) R = S.GetErrorString();\n  S.Free();\n}"},
        {"BasicScript", "Dim R, S\nS = New TMyFastScript(Nil)\nS.Lines.Text = \"begin x := ; end.\"\n"
                        "If Not S.Compile Then R = S.GetErrorString\nS.Free"},
    };
    for (const auto &c : cases) {
        TMyFastScript host;
        host.SyntaxType = QString::fromLatin1(c.dialect);
        host.SetLines(QString::fromUtf8(c.text).split(u'\n'));
        ASSERT_TRUE(host.Compile()) << c.dialect << ": " << host.ErrorMsg.toStdString();
        ASSERT_TRUE(host.Run()) << c.dialect << ": " << host.ErrorMsg.toStdString();
        EXPECT_EQ(host.GetVariable(QStringLiteral("R")).toString(), expected) << c.dialect;
    }
}

TEST_F(ScriptHostTest, VBScriptFilesRunOnTheBasicDialect)
{
    const QString ok = script("ok.vbs", "Dim s\ns = TOLMAR_VARS.GETVAR(\"dirname\")\nTOLMAR_VARS.SETVAR(\"Out\", s & \"!\")\n");
    TActiveScript host;
    host.SetVariable("DirName", kw::Variant("/in/"));
    host.ExecScript(ok);
    EXPECT_EQ(host.ErrorMsg(), "");
    EXPECT_EQ(host.ScriptVars().GETVAR("out").toString(), "/in/!");

    const QString vbOnly = script("only.vbs", "Dim fso\nOn Error Resume Next\n");
    TActiveScript other;
    other.ExecScript(vbOnly);
    EXPECT_EQ(other.ErrorMsg(), "Source: VBScript. Description: VBScript не поддерживается.");
    EXPECT_EQ(other.ErrorPos(), "Line: 2 Pos: 1");

    // a syntax error of a program the dialect reads is reported as such, with its place
    const QString syntax = script("syntax.vbs", "Dim n\nn = (1 +\n");
    TActiveScript fourth;
    fourth.ExecScript(syntax);
    EXPECT_EQ(fourth.ErrorMsg(), "Source: VBScript. Description: Syntax error: unexpected 'end of line'.");
    EXPECT_EQ(fourth.ErrorPos(), "Line: 2 Pos: 9");
    const QString com = script("com.vbs", "Dim fso\nSet fso = CreateObject(\"Scripting.FileSystemObject\")\n");
    TActiveScript fifth;
    fifth.ExecScript(com);
    EXPECT_EQ(fifth.ErrorMsg(), "Source: VBScript. Description: VBScript не поддерживается.");
    EXPECT_EQ(fifth.ErrorPos(), "Line: 2 Pos: 11");
    const QString explicitOk = script("explicit.vbs", "Option Explicit\nDim n\nn = 2 ^ 3\nTOLMAR_VARS.SETVAR(\"N\", Len(CStr(n)) & Mid(\"xyz\", 2))\n");
    TActiveScript sixth;
    sixth.ExecScript(explicitOk);
    EXPECT_EQ(sixth.ErrorMsg(), "");
    EXPECT_EQ(sixth.ScriptVars().GETVAR("n").toString(), "1yz");

    const QString fails = script("fails", "Dim n\nn = StrToInt(\"x\")\n");
    TActiveScript third;
    third.ExecScript(fails);
    EXPECT_EQ(third.ErrorMsg(), "Source: BasicScript. Description: 'x' не является целым числом.");
    EXPECT_EQ(third.ErrorPos(), "Line: 2 Pos: 1");
}

TEST_F(ScriptHostTest, GlobalErrorWindowShowsWindowsScriptErrors)
{
    QString caption, text;
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        caption = d->windowTitle();
        if (auto *f = qobject_cast<TExceptForm *>(d))
            text = f->MemoMessage->toPlainText();
        d->reject();
    });
    TActiveScript host;
    host.UseGlobalException = true;
    host.ExecScript(script("g.js", "var a = 1;\nnoSuch();"));
    EXPECT_EQ(caption, "Ошибка в скрипте!");
    EXPECT_TRUE(text.endsWith("noSuch is not defined (Line: 2 Pos: 0)")) << text.toStdString();
    EXPECT_EQ(host.ErrorMsg(), "");
}

} // namespace

// The runners of script files that the scanned folders use: the variables
// arrive as strings; failures of either engine come back as exceptions.
TEST_F(ScriptHostTest, ScannedFolderScriptFilesGetTheirVariables)
{
    ASSERT_TRUE(TDMHooks::RunEngineScriptFile);
    ASSERT_TRUE(TDMHooks::RunActiveScriptFile);
    const QVariantMap vars{{"FileNameList", "/in/a.txt;/in/b.txt"}, {"AliasName", "Прайсы"}, {"DirName", "/in/"}};
    auto failureOf = [](const std::function<void()> &run) {
        try {
            run();
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        }
        return QStringLiteral("no failure");
    };
    // The script declares the variables it reads; the host sets them after compiling.
    script("scripts/scan.pas", "var FileNameList, AliasName, DirName: string;\nbegin\n  if AliasName <> 'ok' then\n"
                               "    raise Exception.Create(FileNameList + '|' + AliasName + '|' + DirName);\nend.");
    EXPECT_EQ(failureOf([&] { TDMHooks::RunEngineScriptFile("scan.pas", vars); }),
              "/in/a.txt;/in/b.txt|Прайсы|/in/");
    QVariantMap ok = vars;
    ok["AliasName"] = "ok";
    EXPECT_EQ(failureOf([&] { TDMHooks::RunEngineScriptFile("scan.pas", ok); }), "no failure");
    EXPECT_EQ(failureOf([&] { TDMHooks::RunEngineScriptFile("absent.pas", vars); }), "Скрипт absent.pas не найден.");
    script("scripts/broken.pas", "begin\n  x := ;\nend.");
    EXPECT_TRUE(failureOf([&] { TDMHooks::RunEngineScriptFile("broken.pas", vars); }).startsWith("Ошибка : "));

    const QString js = script("cwd/scan.js", "if (TOLMAR_VARS.GETVAR('AliasName') != 'ok')\n"
                                             "  throw new Error(TOLMAR_VARS.GETVAR('FileNameList'));\n");
    const QString jsFailure = failureOf([&] { TDMHooks::RunActiveScriptFile(js, vars); });
    EXPECT_TRUE(jsFailure.contains("/in/a.txt;/in/b.txt")) << jsFailure.toStdString();
    EXPECT_TRUE(jsFailure.contains("\r\n в позиции ")) << jsFailure.toStdString();
    EXPECT_EQ(failureOf([&] { TDMHooks::RunActiveScriptFile(js, ok); }), "no failure");
}
