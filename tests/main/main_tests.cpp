/*
 * Checks the put-together program as a whole: the main window and splash its installers supply,
 * the completeness of its commands and hooks, and which command lines count as unattended. The
 * installers fill static hook structs, and the tests then call or inspect those hooks, so
 * installing has to come first. The window tests keep their settings under a temporary program
 * name, set before a test and dropped after it. The completeness test also parses the header
 * sources and compares the hooks declared there with its own table, so a hook added to a header
 * but not to the table fails the test.
 */
#include "main/Composition.h"
#include "main/StartUp.h"

#include "app/FrameCommandsUnit.h"
#include "app/StartUpUnit.h"
#include "app/tmDBUnit.h"
#include "app/tmIniUnit.h"
#include "core/SettingsFolderUnit.h"
#include "grids/kwSeeDocUnit.h"
#include "mail/MultiParserUnit.h"
#include "support/PortableProgram.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

#include <QApplication>
#include <QFile>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTest>
#include <gtest/gtest.h>

#include <map>

namespace {

class MainWindowTest : public kw::test::TempDirTest
{
protected:
    void SetUp() override
    {
        // The name comes first and the settings object is freed after it, so the next use of the
        // settings starts from the temporary folder and not from what an earlier test left open.
        SetProgramFileNameForSettings(kw::test::portableProgram(tmp.file(QStringLiteral("kavit-whs"))));
        FreeAppIniFile();
    }
    void TearDown() override
    {
        // The hooks are static and outlive the test object, so they are emptied here; a later test
        // would otherwise find the windows of this one still installed.
        TStartUpHooks::CreateMainWindow = {};
        TStartUpHooks::CreateSplash = {};
        // Here the settings object goes while the temporary name still stands, and only then is
        // the name cleared.
        FreeAppIniFile();
        SetProgramFileNameForSettings(QString());
    }
};

TEST_F(MainWindowTest, TheProgramsMainWindowIsTheWholesalersWindow)
{
    EXPECT_EQ(kw::mainprog::programTitle(), QStringLiteral("Kavit-WHS - рабочее место поставщика прайс-листов"));
    kw::mainprog::installWindows();
    // Calling an empty std::function throws std::bad_function_call, so a missing hook has to stop
    // the test before the call below.
    ASSERT_TRUE(bool(TStartUpHooks::CreateMainWindow));
    // The hook returns a bare pointer; the unique_ptr takes it over, and the window is destroyed
    // when the test body ends, before TearDown empties the hooks.
    std::unique_ptr<QWidget> window(TStartUpHooks::CreateMainWindow());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // The meta-object gives the class name at run time, so the concrete form can be checked
    // through a plain QWidget pointer without including its header.
    EXPECT_EQ(QString::fromLatin1(window->metaObject()->className()), QStringLiteral("TTolmarWHSMainForm"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Kavit - Поставщик"));
    bool found = false;
    for (QWidget *w : QApplication::topLevelWidgets())
        found = found || (w == window.get() && w->isVisible());
    EXPECT_TRUE(found);

    std::unique_ptr<QWidget> splash(TStartUpHooks::CreateSplash());
    EXPECT_EQ(QString::fromLatin1(splash->metaObject()->className()), QStringLiteral("TTolmarLabelForm"));
    EXPECT_EQ(splash->size(), QSize(280, 132));
}

// The names of the hooks (static std::function members) a struct of a header declares.
QStringList declaredHooks(const QString &header, const QString &structName)
{
    // An unreadable header or an absent struct gives an empty list, which the caller reports as a
    // failure, so a moved file cannot pass as a struct without hooks.
    QFile f(kw::test::sourceDir() + QStringLiteral("/src/") + header);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(f.readAll());
    // Remarks go before the searching starts: a semicolon or a comma inside one would be taken for
    // code below. The pattern stops before the line break, which the search for the closing brace
    // still needs.
    text.remove(QRegularExpression(QStringLiteral("//[^\n]*")));
    const int start = text.indexOf(QStringLiteral("struct ") + structName);
    if (start < 0)
        return {};
    const int open = text.indexOf(QLatin1Char('{'), start);
    // The struct ends at the first closing brace that stands at the start of a line; an indented
    // one inside the struct does not match.
    const int close = text.indexOf(QStringLiteral("\n};"), open);
    const QString body = text.mid(open, close - open);
    QStringList names;
    for (int at = body.indexOf(QStringLiteral("static std::function<")); at >= 0;
         at = body.indexOf(QStringLiteral("static std::function<"), at + 1)) {
        // past the type: its angle brackets nest
        int i = at + int(qstrlen("static std::function<"));
        // Depth starts at 1 for the bracket already passed. In "static
        // std::function<void(std::function<void()>)> A, B;" the inner type takes it to 2 and back
        // to 1, the last bracket makes it 0, and i is then just behind that bracket, at " A, B".
        for (int depth = 1; depth > 0 && i < body.size(); ++i)
            depth += body[i] == QLatin1Char('<') ? 1 : body[i] == QLatin1Char('>') ? -1 : 0;
        const int end = body.indexOf(QLatin1Char(';'), i);
        // One declaration can name several hooks: " A, B" gives "A" and "B" once trimmed.
        for (const QString &name : body.mid(i, end - i).split(QLatin1Char(','), Qt::SkipEmptyParts))
            names << name.trimmed();
    }
    return names;
}

// The program put together as main does it: every command of a part in the main
// windows' table (and those other windows run by name) is registered, and every
// frame operation, start-up hook, data-module hook and mail-parser hook the program
// declares is set, so nothing the program ships can answer "пока недоступна". The
// few that stay empty on purpose are named with the reason.
TEST_F(MainWindowTest, TheProgramsCompositionLeavesNoCommandOrHookUnset)
{
    SetStartUpArguments({});
    kw::mainprog::installParts();

    // Missing names are gathered and checked once, so a single failure shows the whole list
    // instead of the first gap.
    QStringList unregistered;
    for (const TFrameCommandInfo &info : FrameCommandTable())
        if (info.Kind == TFrameCommandKind::Part && !IsFrameCommandRegistered(info.Name))
            unregistered << info.Name + QStringLiteral(" (") + info.Part + QLatin1Char(')');
    // Run by name from other windows and from scripts.
    for (const char *name : {"ShowImportBadSeriesForm", "EditMailParams", "ActionFindBadSeria"})
        if (!IsFrameCommandRegistered(QString::fromLatin1(name)))
            unregistered << QString::fromLatin1(name);
    EXPECT_TRUE(unregistered.isEmpty()) << unregistered.join(QStringLiteral(", ")).toStdString();

    // Empty on purpose, and why.
    const std::map<QString, const char *> emptyOnPurpose = {
        {QStringLiteral("TDMHooks::SetDatabaseConnectParams"), "set by the start-up before it makes the data module"},
        {QStringLiteral("TDMHooks::UserDBID"), "set by the start-up before it makes the data module"},
        {QStringLiteral("TDMHooks::CheckDatabaseSchema"), "set by the start-up before it makes the data module"},
        {QStringLiteral("TDMHooks::ErrorBox"), "empty is the program's own error box; tests replace it"},
        {QStringLiteral("TStartUpHooks::Login"), "empty is the login window of the frame (LoginToDatabase)"},
    };
    struct Hook
    {
        QString name;
        bool set;
    };
// The text form, such as "TDMHooks::SyncTrade", has to match what is built from the headers
// further down. The struct name is needed because TMultiParserHooks has a SyncTrade too. The bool
// is false for an empty std::function.
#define KW_HOOK(Struct, Name) Hook{QStringLiteral(#Struct "::" #Name), bool(Struct::Name)}
    // The set flags are read here, once, so the parts must already be installed; a hook changed
    // later in the test does not alter this table.
    const Hook hooks[] = {
        KW_HOOK(TFrameOperations, UpdateProgramFromWeb), KW_HOOK(TFrameOperations, SyncRefBooksFromTradeDB),
        KW_HOOK(TFrameOperations, ShowTextFile), KW_HOOK(TFrameOperations, LoadUserMenu),
        KW_HOOK(TFrameOperations, EditUserMenu),
        KW_HOOK(TStartUpHooks, StartedForAutomation), KW_HOOK(TStartUpHooks, RegisterAutomationServer),
        KW_HOOK(TStartUpHooks, CreateSplash), KW_HOOK(TStartUpHooks, Login), KW_HOOK(TStartUpHooks, CreateMailStore),
        KW_HOOK(TStartUpHooks, CheckProgramUpdate), KW_HOOK(TStartUpHooks, CreateMainWindow),
        KW_HOOK(TStartUpHooks, CheckDispatchMailParam), KW_HOOK(TStartUpHooks, ServeWithoutMainWindow),
        KW_HOOK(TDMHooks, SetDatabaseConnectParams), KW_HOOK(TDMHooks, CheckDatabaseSchema), KW_HOOK(TDMHooks, UserDBID),
        KW_HOOK(TDMHooks, ShowLastNotify),
        KW_HOOK(TDMHooks, CheckTimerProperties), KW_HOOK(TDMHooks, FreeAutomationServer),
        KW_HOOK(TDMHooks, SharedDirsChanged), KW_HOOK(TDMHooks, ErrorBox),
        KW_HOOK(TDMHooks, GenerateDataForSubscribers), KW_HOOK(TDMHooks, RoboDispatchMail),
        KW_HOOK(TDMHooks, SaveOutgoingMessage), KW_HOOK(TDMHooks, SyncTrade), KW_HOOK(TDMHooks, DoSyncPrice),
        KW_HOOK(TDMHooks, DoSyncInvoiceWHS), KW_HOOK(TDMHooks, DoSyncRefusalWHS), KW_HOOK(TDMHooks, DoSyncExtDefect),
        KW_HOOK(TDMHooks, DoSyncDefectRTL), KW_HOOK(TDMHooks, DoSyncPreq), KW_HOOK(TDMHooks, RunActiveScriptFile),
        KW_HOOK(TDMHooks, RunEngineScriptFile),
        KW_HOOK(TMultiParserHooks, RunActiveScript), KW_HOOK(TMultiParserHooks, RunEngineScript),
        KW_HOOK(TMultiParserHooks, SyncTrade), KW_HOOK(TMultiParserHooks, SyncPreq),
        KW_HOOK(TMultiParserHooks, SyncInvoiceRTL), KW_HOOK(TMultiParserHooks, SyncRefusalRTL),
        KW_HOOK(TMultiParserHooks, SyncDefectWHS),
    };
#undef KW_HOOK
    QStringList listed, unset;
    for (const Hook &h : hooks) {
        listed << h.name;
        if (!h.set && !emptyOnPurpose.count(h.name))
            unset << h.name;
        // The exceptions are checked the other way round as well: a hook that gets set must leave
        // the map, so its reason cannot go stale.
        if (h.set && emptyOnPurpose.count(h.name))
            unset << h.name + QStringLiteral(" (set, though listed as empty on purpose)");
    }
    EXPECT_TRUE(unset.isEmpty()) << unset.join(QStringLiteral(", ")).toStdString();

    // The list above is every hook the headers declare: a new one must be listed.
    QStringList declared;
    for (const auto &[header, name] : {std::pair{"app/FrameCommandsUnit.h", "TFrameOperations"},
                                       std::pair{"app/StartUpUnit.h", "TStartUpHooks"},
                                       std::pair{"app/tmDBUnit.h", "TDMHooks"},
                                       std::pair{"mail/MultiParserUnit.h", "TMultiParserHooks"}}) {
        const QStringList names = declaredHooks(QString::fromLatin1(header), QString::fromLatin1(name));
        // An empty parse would also upset the comparison below, but this line names the struct
        // concerned.
        EXPECT_FALSE(names.isEmpty()) << name;
        for (const QString &hook : names)
            declared << QString::fromLatin1(name) + QStringLiteral("::") + hook;
    }
    // Header order and table order differ, so both lists are sorted. Repeated names are kept,
    // which makes a hook entered twice in the table fail too.
    declared.sort();
    listed.sort();
    EXPECT_EQ(declared, listed);

    // "Показать журнал": the text viewer on the file.
    const QString log = tmp.file(QStringLiteral("sql.log"));
    {
        // The inner scope closes the file, so its bytes are on disk before the viewer reads them.
        QFile f(log);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("select 1\r\nfrom rdb$database");
    }
    TFrameOperations::ShowTextFile(log);
    // The hook returns nothing, so the viewer is looked for among the top-level windows by type,
    // visibility and file name.
    TSeeDocForm *viewer = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *v = qobject_cast<TSeeDocForm *>(w); v && v->isVisible() && v->FileName() == log)
            viewer = v;
    ASSERT_NE(viewer, nullptr);
    // The file was written with "\r\n", while the editor's text has a bare "\n" and no extra line
    // at the end.
    EXPECT_EQ(viewer->Editor->toPlainText(), QStringLiteral("select 1\nfrom rdb$database"));
    viewer->close();
}

// Runs nobody attends, which go on without a display.
TEST(PlatformChoiceTest, UnattendedRunsAreThoseThatEndOrServeByThemselves)
{
    // A script alone is attended; the same script with -EXIT is not. The lower-case entries and
    // "/EXIT" fix that case and the leading sign do not matter, and the empty list stands for an
    // ordinary start.
    struct Case
    {
        QStringList args;
        bool unattended;
    } cases[] = {
        {{"-SCRIPT", "a.pas", "-EXIT"}, true},
        {{"-TERMINATE"}, true},
        {{"-AUTO"}, true},
        {{"-dispatchmail"}, true},
        {{"-automation"}, true},
        {{"/EXIT"}, true},
        {{"-SCRIPT", "a.pas"}, false},
        {{"-USER", "u", "-PASSWORD", "p"}, false},
        {{}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        EXPECT_EQ(kw::mainprog::unattendedCommandLine(c.args), c.unattended);
    }
}

}  // namespace
