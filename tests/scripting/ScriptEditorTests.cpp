// The script editor window: files, settings, compiling, running with
// breakpoints, search and replace, closing; offscreen, dialogs answered by
// queued answers.
#include "scripting/FastScriptEditUnit.h"

#include "app/FrameCommandsUnit.h"
#include "core/SettingsFolderUnit.h"
#include "core/kwConfirmUnit.h"
#include "core/kwFormSaver.h"
#include "core/kwIniUnit.h"
#include "core/kwShowHintUnit.h"
#include "platform/widgets/CodeEditor.h"
#include "platform/widgets/Dialogs.h"
#include "platform/widgets/VirtualStringTree.h"
#include "scripting/EvaluateUnit.h"
#include "scripting/FastScriptUnit.h"
#include "scripting/FsFuncUnit.h"
#include "scripting/ScriptReferenceUnit.h"
#include "scripting/dlgConfirmReplace.h"
#include "scripting/dlgReplaceText.h"
#include "scripting/dlgSearchText.h"
#include "support/QStringPrint.h"
#include "support/TempDir.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using Form = TFastScriptEditorForm;

// Drives real script editor windows through their public methods, actions and controls, then
// checks text, memo, files, settings and alerts. Each test gets a fresh temporary folder that
// holds its settings and scripts, and starts with an empty queue of dialog answers. An answer has
// to be queued before the call that opens its dialog, because that call blocks until the dialog
// closes, and answers are used in the order queued. Window owns a form for one test. A paused run
// blocks inside Run, so tests of pauses act from a timer that fires while Run is still on the
// stack.
class ScriptEditorTest : public kw::test::TempDirTest
{
protected:
    void SetUp() override
    {
        InstallScriptHost();
        InstallScriptLibraries();
        // Settings and script lookup both point into the temporary folder, so a test starts
        // without saved settings and leaves none behind.
        SetProgramFileNameForSettings(tmp.file(QStringLiteral("kavit-whs")));
        SetScriptSearchFolders(tmp.file(QStringLiteral("scripts")));
        kw::detail::resetFormPlacements();
        kw::detail::setAlertAnimationSteps(0);
        kw::widgets::clearModalAnswers();
        CloseHints();
    }
    // The answer queue, hints, form placements and folders are shared by the whole process. An
    // answer left over here would be taken by the first dialog of the next test.
    void TearDown() override
    {
        kw::widgets::clearModalAnswers();
        CloseHints();
        kw::detail::resetFormPlacements();
        SetScriptSearchFolders(QString());
        SetProgramFileNameForSettings(QString());
    }
    // A window that closes without asking (its text marked unchanged).
    struct Window
    {
        // QPointer turns null when the form is deleted elsewhere, as happens after an accepted
        // close, so the destructor cannot delete it twice.
        QPointer<Form> f = new Form;
        ~Window()
        {
            if (f) {
                f->SetIsChanged(false);
                // Destroying the form also writes its settings.
                // ClosingWritesTheSevenSettingsAndNarrowWidthsReadAsThirty relies on that and
                // never calls close().
                delete f.data();
            }
        }
        Form *operator->() const { return f.data(); }
    };
    // toPlainText joins lines with a bare \n, while the saved files are expected with \r\n, so
    // expected strings for the editor and for the disk differ.
    static QString text(Form *f) { return f->Editor->toPlainText(); }
    // Splitting an empty memo still gives one empty string, so last() is valid even when nothing
    // was written.
    static QStringList memo(Form *f) { return f->MemoResult->toPlainText().split(u'\n'); }
    // Compares the whole message and does not check visibility, so an alert left from an earlier
    // step would also match. Call CloseHints first where that matters.
    static bool alertShown(const QString &message)
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *a = qobject_cast<TDesktopAlert *>(w); a && a->MessageText() == message)
                return true;
        return false;
    }
    // Answers the next file dialog with a file name.
    static void answerFileDialog(const QString &file)
    {
        // The file name is captured by value because the answer runs later, when the dialog opens,
        // long after this function has returned.
        kw::widgets::pushModalAnswer([file](QDialog *d) {
            auto *fd = qobject_cast<QFileDialog *>(d);
            // A failed ASSERT leaves only this lambda, not the test that queued it.
            ASSERT_NE(fd, nullptr);
            fd->selectFile(file);
            // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so
            // going through the base still reaches the file dialog's override.
            static_cast<QDialog *>(fd)->accept();   // the file dialog's own checks run
        });
    }
    static void selectText(Form *f, int from, int to)
    {
        // textCursor() returns a copy, so nothing changes until setTextCursor. Positions count
        // characters from 0, with one for each line break. The anchor is at from and the caret at
        // to, and equal values give a bare caret.
        QTextCursor c = f->Editor->textCursor();
        c.setPosition(from);
        c.setPosition(to, QTextCursor::KeepAnchor);
        f->Editor->setTextCursor(c);
    }
};

// ---- The window and its settings -------------------------------------------------------

TEST_F(ScriptEditorTest, NewWindowStartsWithTheExampleAndItsActionsOff)
{
    Window w;
    const QStringList expected = {"// Example", "", "const ", "  MyConst  = 1;", "", "var ", "  i :integer = 1;",
                                  "  StrVal :string = 'Hello!';", "", "begin", "  Createhint('Hello, World!');", "end."};
    EXPECT_EQ(text(w.f), expected.join(u'\n'));
    EXPECT_FALSE(w->IsChanged());
    EXPECT_TRUE(w->FileName().isEmpty());
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Редактор скрипта: "));
    EXPECT_FALSE(w->ActionStop->isEnabled());
    EXPECT_FALSE(w->ActionSeeVariables->isEnabled());
    EXPECT_TRUE(w->ActionRun->isEnabled());
    EXPECT_FALSE(w->MenuOpenStore->isVisible()) << "no database file store ships";
    EXPECT_EQ(w->Editor->Language(), TCodeLanguage::Pascal);
    EXPECT_EQ(w->Editor->tabStopDistance(), 2 * QFontMetricsF(w->Editor->font()).horizontalAdvance(u' '));
    EXPECT_TRUE(QFontInfo(w->Editor->font()).fixedPitch());
    EXPECT_GT(w->Reference->TreeFunctions->TotalCount(), 0) << "the trees list the engine's contents";

    // Typing marks the text changed; the quoted name is unquoted for the caption.
    w->Editor->appendPlainText(QStringLiteral("// more"));
    EXPECT_TRUE(w->IsChanged());
    // The window is not shown in this test, so isVisible() would be false for any child.
    // isVisibleTo asks whether the label would appear once its window does.
    EXPECT_TRUE(w->LabChanged->isVisibleTo(w.f));
    w->SetFileName(QStringLiteral("\"/tmp/a b.pas\""));
    EXPECT_EQ(w->FileName(), QStringLiteral("/tmp/a b.pas"));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Редактор скрипта: /tmp/a b.pas"));

    struct Action
    {
        QAction *action;
        const char *caption, *hint, *key;
    } actions[] = {
        {w->ActionOpen, "Открыть", "Открыть", ""},
        {w->ActionSave, "Сохранить", "Сохранить", "Ctrl+S"},
        {w->ActionSaveAs, "Сохр.как..", "Сохранить как...", ""},
        {w->ActionCompile, "Компилировать", "Компилировать", "Ctrl+F9"},
        {w->ActionRun, "Выполнить", "Выполнить", "F9"},
        {w->ActionStop, "Остановить", "Остановить скрипт", ""},
        {w->ActionSeeVariables, "Переменные", "", "Ctrl+F7"},
        {w->ActionFind, "Поиск", "Поиск", "Ctrl+F"},
        {w->ActionReplace, "Заменить", "Заменить", "Ctrl+R"},
        {w->ActionNextFind, "Продолжить поиск", "", "F3"},
        {w->ActionToggleBreakpoint, "", "Точка остановки", "F5"},
        {w->ActionHelp, "Помощь", "Help", "F1"},
    };
    for (const Action &a : actions) {
        EXPECT_EQ(a.action->text(), QString::fromUtf8(a.caption));
        // QAction::toolTip falls back to the action's text when no tip is set, so for captioned
        // actions it is the status tip that is compared. An action with neither tip nor text
        // counts as having an empty hint.
        EXPECT_EQ(a.action->toolTip().isEmpty() ? QString() : a.action->statusTip(), QString::fromUtf8(a.hint));
        // An empty key string makes an empty QKeySequence, so those rows check that the action has
        // no shortcut.
        EXPECT_EQ(a.action->shortcut(), QKeySequence(QString::fromUtf8(a.key))) << a.caption;
    }
}

TEST_F(ScriptEditorTest, ClosingWritesTheSevenSettingsAndNarrowWidthsReadAsThirty)
{
    {
        TkwIniFile ini(Form::SettingsFileName());
        // The value 12 lies below the smallest accepted width and must come back as 30, while 150
        // below is wide enough and must come back unchanged.
        ini.WriteInteger(QStringLiteral("TFastScriptEditorForm"), QStringLiteral("splitter"), 12);
        ini.WriteInteger(QStringLiteral("TFastScriptEditorForm"), QStringLiteral("splitter1"), 150);
        // The values must be on disk before the window is built, since it reads the same file
        // through its own object.
        ini.UpdateFile();
    }
    tmp.write(QStringLiteral("scripts/x.pas"), "begin end.");
    {
        Window w;
        // Opening this file is what sets lastscriptpath to the scripts folder. The inner block
        // then destroys the window, so its settings are written before the file is read again.
        w->OpenFile(tmp.file(QStringLiteral("scripts/x.pas")));
    }
    TkwIniFile ini(Form::SettingsFileName());
    const QString s = QStringLiteral("TFastScriptEditorForm");
    EXPECT_EQ(ini.ReadSection(s).size(), 7);
    EXPECT_EQ(ini.ReadInteger(s, QStringLiteral("splitter"), 0), 30);
    EXPECT_EQ(ini.ReadInteger(s, QStringLiteral("splitter1"), 0), 150);
    // This width was not seeded and depends on the layout, so only a positive value can be
    // expected.
    EXPECT_GT(ini.ReadInteger(s, QStringLiteral("splitter4"), 0), 0);
    EXPECT_EQ(ini.ReadString(s, QStringLiteral("lastscriptpath"), QString()), tmp.file(QStringLiteral("scripts")));
    // Not seeded either, so 500 has to be the window's own default.
    EXPECT_EQ(ini.ReadInteger(s, QStringLiteral("completionproposalwidth"), 0), 500);
    EXPECT_TRUE(ini.ReadBool(s, QStringLiteral("openfiledefault"), false));
    EXPECT_TRUE(ini.ReadBool(s, QStringLiteral("savefiledefault"), false));
}

TEST_F(ScriptEditorTest, HelpWritesTheKeyList)
{
    Window w;
    w->ActionHelp->trigger();
    const QStringList lines = memo(w.f);
    // An ASSERT, because the indexing below would run out of range on a shorter list.
    ASSERT_EQ(lines.size(), 15);
    EXPECT_EQ(lines.first(), QStringLiteral("Подсказки по кнопкам:"));
    EXPECT_EQ(lines[2], QStringLiteral("Ctrl+Shift+1..Ctrl+Shift+0 - установить закладку 1..9"));
    EXPECT_EQ(lines.last(), QStringLiteral("Ctrl+F7 - посмотреть значение переменной/выражения"));
}

TEST_F(ScriptEditorTest, FilterListsThePairsInOrder)
{
    // The filter alternates caption and pattern, so 22 parts make 11 pairs: even indexes are
    // captions and odd ones patterns. Index 3 is the pattern of the second pair, 12 the caption of
    // the seventh and 20 the caption of the last.
    const QStringList parts = Form::FileFilter().split(u'|');
    ASSERT_EQ(parts.size(), 22);
    EXPECT_EQ(parts[0], QStringLiteral("Файлы PascalScript (*.pas)"));
    EXPECT_EQ(parts[3], QStringLiteral("*.CPP;*.C"));
    EXPECT_EQ(parts[11], QStringLiteral("*.dfm"));
    EXPECT_EQ(parts[12], QStringLiteral("BAT-файлы (*.bat)"));
    EXPECT_EQ(parts[20], QStringLiteral("Все файлы (*.*)"));
}

// ---- Opening and saving ----------------------------------------------------------------------

TEST_F(ScriptEditorTest, OpeningOverChangesAsksAndStopKeepsTheOldFile)
{
    const QString a = tmp.write(QStringLiteral("a.pas"), "begin a end.");
    const QString b = tmp.write(QStringLiteral("b.vbs"), "MsgBox 1");
    Window w;
    w->OpenFile(a);
    w->Editor->appendPlainText(QStringLiteral("// edited"));

    QString question;
    kw::widgets::pushModalAnswer([&question](QDialog *d) {
        question = qobject_cast<TConfirmForm1 *>(d)->LabelText->text();
        kw::widgets::clickButton(d, QStringLiteral("Стоп!"));
    });
    w->OpenFromDisk();
    // The confirmation used up the only queued answer. After "Стоп!" no file dialog may follow, as
    // none was prepared for.
    EXPECT_EQ(kw::widgets::pendingModalAnswers(), 0);
    EXPECT_TRUE(question.contains(QStringLiteral("Файл ") + a + QStringLiteral(" изменен.")));
    EXPECT_EQ(w->FileName(), a);
    EXPECT_TRUE(w->IsChanged());

    // "Да" saves first, then the chosen file opens with its highlighter.
    kw::widgets::pushModalAnswer([](QDialog *d) { kw::widgets::clickButton(d, QStringLiteral("Да")); });
    // Queued second because the file dialog opens only after the question about the changes has
    // been answered.
    answerFileDialog(b);
    w->OpenFromDisk();
    // Lines are joined with \r\n on disk, and no line break is added after the last one.
    EXPECT_EQ(tmp.read(QStringLiteral("a.pas")), QByteArray("begin a end.\r\n// edited"));
    EXPECT_EQ(w->FileName(), b);
    EXPECT_EQ(text(w.f), QStringLiteral("MsgBox 1"));
    EXPECT_FALSE(w->IsChanged());
    EXPECT_EQ(w->Editor->Language(), TCodeLanguage::Basic);
    EXPECT_EQ(HighlighterLanguage(w->Editor->Highlighter()), TCodeLanguage::Basic);
}

// The table checks the mapping on its own, including an upper-case extension and a name without
// one. The window part then checks that the mapping reaches the editor.
TEST_F(ScriptEditorTest, HighlighterFollowsTheExtension)
{
    struct Case
    {
        const char *name;
        TCodeLanguage language;
    } cases[] = {
        {"a.PAS", TCodeLanguage::Pascal}, {"a.c", TCodeLanguage::Cpp},      {"a.cpp", TCodeLanguage::Cpp},
        {"a.vb", TCodeLanguage::Basic},   {"a.bas", TCodeLanguage::Basic},  {"a.js", TCodeLanguage::JavaScript},
        {"a.sql", TCodeLanguage::Sql},    {"a.htm", TCodeLanguage::Html},   {"a.xml", TCodeLanguage::Xml},
        {"a.ini", TCodeLanguage::Ini},    {"a.dfm", TCodeLanguage::FormText}, {"a.bat", TCodeLanguage::Batch},
        {"a.txt", TCodeLanguage::None},   {"noext", TCodeLanguage::None},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CodeLanguageByExt(QString::fromUtf8(c.name)), c.language) << c.name;
    Window w;
    w->OpenFile(tmp.write(QStringLiteral("q.sql"), "select 1 from rdb$database"));
    EXPECT_EQ(HighlighterLanguage(w->Editor->Highlighter()), TCodeLanguage::Sql);
    // Opened in the same window after the SQL file, so the null highlighter shows that the earlier
    // one was removed and not just that none was ever set.
    w->OpenFile(tmp.write(QStringLiteral("q.txt"), "plain"));
    EXPECT_EQ(w->Editor->Highlighter(), nullptr);
}

TEST_F(ScriptEditorTest, UnreadableFileKeepsNameTextAndChanges)
{
    const QString good = tmp.write(QStringLiteral("good.pas"), "begin end.");
    // Unreadable: a folder by that name (for every user), a file without read
    // permission (unless the tests run as root), a missing file.
    QStringList bad = {tmp.file(QStringLiteral("folder.pas")), tmp.file(QStringLiteral("missing.pas"))};
    QDir().mkpath(bad[0]);
    // Root may read a file whatever its permissions, so the locked file would open without an
    // error there.
    if (geteuid() != 0) {
        bad << tmp.write(QStringLiteral("locked.pas"), "secret");
        QFile::setPermissions(bad.last(), QFileDevice::WriteOwner);
    }
    Window w;
    w->OpenFile(good);
    // The breakpoint and the edit are the state that has to survive. A successful open would clear
    // both, so a failed one must throw before it touches the name, text, breakpoints or change
    // mark.
    w->SetBreakpoint(1, true);
    w->Editor->appendPlainText(QStringLiteral("// mine"));
    for (const QString &b : bad) {
        EXPECT_THROW(w->OpenFile(b), std::exception) << qPrintable(b);
        EXPECT_EQ(w->FileName(), good);
        EXPECT_EQ(text(w.f), QStringLiteral("begin end.\n// mine"));
        EXPECT_TRUE(w->IsChanged());
        EXPECT_EQ(w->BreakPoints(), QList<int>{1});
        EXPECT_EQ(w->Editor->Language(), TCodeLanguage::Pascal);
    }
    // Saving afterwards writes the user's text to the old file.
    w->ActionSave->trigger();
    EXPECT_EQ(tmp.read(QStringLiteral("good.pas")), QByteArray("begin end.\r\n// mine"));
    EXPECT_FALSE(w->IsChanged());
}

TEST_F(ScriptEditorTest, UnwritableFileLeavesTheTextChanged)
{
    // A plain file stands where the path needs a folder, so creating plain/x.pas fails for every
    // user, root included.
    tmp.write(QStringLiteral("plain"), "a file, not a folder");
    Window w;
    w->SetFileName(tmp.file(QStringLiteral("plain/x.pas")));
    w->Editor->appendPlainText(QStringLiteral("// x"));
    EXPECT_THROW(w->SaveFile(), std::exception);
    EXPECT_TRUE(w->IsChanged());
    EXPECT_EQ(tmp.read(QStringLiteral("plain")), QByteArray("a file, not a folder"));
}

TEST_F(ScriptEditorTest, RelativeNameOpensSavesAndRunsTheScriptFolderFile)
{
    tmp.write(QStringLiteral("scripts/x.pas"), "begin Result := 1; end.");
    Window w;
    // The bare name is looked up in the script folder set by SetUp, and from then on the window
    // holds the full path. Saving therefore writes to that same file.
    w->OpenFile(QStringLiteral("x.pas"));
    EXPECT_EQ(w->FileName(), tmp.file(QStringLiteral("scripts/x.pas")));
    EXPECT_EQ(text(w.f), QStringLiteral("begin Result := 1; end."));
    w->Editor->selectAll();
    const QString script = QStringLiteral("var s: TStringList; begin s := TStringList.Create; s.Add('from x'); "
                                          "s.SaveToFile('%1'); end.").arg(tmp.file(QStringLiteral("out.txt")));
    w->Editor->insertPlainText(script);
    // Run first saves the changed text to its file, then executes it, which is why the change mark
    // is gone and x.pas holds the new script.
    w->Run();
    EXPECT_FALSE(w->IsChanged());
    EXPECT_EQ(tmp.read(QStringLiteral("scripts/x.pas")), script.toUtf8());
    // Trimmed because a string list ends its last line with a line break when saved.
    EXPECT_EQ(tmp.read(QStringLiteral("out.txt")).trimmed(), QByteArray("from x"));
    EXPECT_TRUE(memo(w.f).contains(QStringLiteral("Выполнение... "))) << qPrintable(w->MemoResult->toPlainText());
}

TEST_F(ScriptEditorTest, SaveWithoutNameAsksForOne)
{
    Window w;
    w->Editor->setPlainText(QStringLiteral("begin end."));
    answerFileDialog(tmp.file(QStringLiteral("new")));
    EXPECT_TRUE(w->SaveFile());
    EXPECT_EQ(w->FileName(), tmp.file(QStringLiteral("new.pas"))) << "the default extension";
    EXPECT_EQ(tmp.read(QStringLiteral("new.pas")), QByteArray("begin end."));
    EXPECT_FALSE(w->IsChanged());
    EXPECT_TRUE(alertShown(QStringLiteral("Файл сохранен.")));
    // Cancelling the dialog writes nothing.
    w->Editor->appendPlainText(QStringLiteral("x"));
    // Without a name SaveFile has to ask again, which lets the cancelled dialog be tested on a
    // window that already saved once.
    w->SetFileName(QString());
    kw::widgets::pushModalResult(QDialog::Rejected);
    EXPECT_FALSE(w->SaveFile());
    EXPECT_TRUE(w->IsChanged());
}

// ---- Compiling and running -----------------------------------------------------------------

TEST_F(ScriptEditorTest, CompileErrorGoesToTheMemoAndTheCaretToItsPosition)
{
    Window w;
    w->Editor->setPlainText(QStringLiteral("var i: Integer;\nbegin\n  i := ;\nend."));
    w->Compile();
    const QString error = memo(w.f).last();
    EXPECT_TRUE(error.startsWith(QStringLiteral("Ошибка : "))) << qPrintable(error);
    EXPECT_EQ(w->Editor->CaretLine(), 3);
    EXPECT_GT(w->Editor->CaretColumn(), 1);
    EXPECT_TRUE(w->ActionRun->isEnabled());

    // An unnamed script compiles with the default dialect and reports the time.
    w->Editor->setPlainText(QStringLiteral("begin end."));
    w->Compile();
    const QString ok = memo(w.f).last();
    EXPECT_TRUE(ok.startsWith(QStringLiteral("Компиляция прошла успешно. Потрачено "))) << qPrintable(ok);
    EXPECT_TRUE(ok.endsWith(QStringLiteral(" мsec."))) << qPrintable(ok);
    EXPECT_EQ(w->ScriptActiveStatus, 0);
}

TEST_F(ScriptEditorTest, MissingFileAndRunErrorsAreReported)
{
    Window w;
    w->SetFileName(QStringLiteral("gone.pas"));
    w->Run();
    // The missing file is reported in the memo and not thrown, and the actions return to their
    // idle state.
    EXPECT_EQ(memo(w.f).last(), QStringLiteral("Ошибка: Скрипт gone.pas не найден."));
    EXPECT_TRUE(w->ActionRun->isEnabled());
    EXPECT_FALSE(w->ActionStop->isEnabled());

    w->SetFileName(QString());
    // The list variable is never created, so the script compiles but fails when Add is called.
    w->Editor->setPlainText(QStringLiteral("var s: TStringList;\nbegin\n  s.Add('x');\nend."));
    w->Run();
    EXPECT_TRUE(memo(w.f).contains(QStringLiteral("Выполнение... ")));
    // The time line is written even after a run error, so it is the last line of the memo either
    // way.
    EXPECT_TRUE(memo(w.f).last().startsWith(QStringLiteral("...потрачено 00 часов 00 минут "))) << qPrintable(memo(w.f).last());
    // Status 0 means that no script is active. The host is released along with it, so ScriptHost()
    // is null between runs.
    EXPECT_EQ(w->ScriptActiveStatus, 0);
    EXPECT_EQ(w->ScriptHost(), nullptr);
}

// A loop with a breakpoint: the run pauses there, an Evaluate window shows the
// counter, Run goes on to the next pause, Stop ends the run.
TEST_F(ScriptEditorTest, BreakpointPausesTheRunAndRunAndStopLeaveIt)
{
    Window w;
    w->Editor->setPlainText(QStringLiteral("var i, n: Integer;\nbegin\n  for i := 1 to 5 do\n"
                                           "    n := n + i;\n\n  n := 0;\nend."));
    w->show();
    w->SetBreakpoint(4, true);
    w->SetBreakpoint(5, true);   // an empty line
    QList<int> pausedAt;
    QStringList values;
    QString evaluated;
    QPointer<TEvaluateForm> eval;
    // Start values that differ from the expected 2, 4 and 0, so a pause that never happened shows
    // up as a failure.
    int glyph4 = -1, glyph5 = -1, glyphOther = -2;
    QColor fg, bg, emptyBg;
    int step = 0;
    // Acts at each pause, polled from the paused run's event processing.
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // Status 3 is a paused run. The step check ignores timer ticks that arrive after Stop was
        // triggered but before the run has ended.
        if (w->ScriptActiveStatus != 3 || step >= 3)
            return;
        pausedAt << w->StopLine();
        if (step == 0) {
            EXPECT_TRUE(w->ActionRun->isEnabled());
            EXPECT_TRUE(w->ActionSeeVariables->isEnabled());
            EXPECT_FALSE(w->ActionCompile->isEnabled());
            // Glyphs and colours are taken here and checked after Run returns, because they depend
            // on the run being paused.
            glyph4 = w->GutterGlyph(4);
            glyph5 = w->GutterGlyph(5);
            glyphOther = w->GutterGlyph(6);
            w->LineColors(4, fg, bg);
            QColor f5;
            w->LineColors(5, f5, emptyBg);
            selectText(w.f, w->Editor->document()->findBlockByNumber(3).position() + 4,
                       w->Editor->document()->findBlockByNumber(3).position() + 5);
            eval = w->SeeVariables();
            evaluated = eval->MemoResult->toPlainText();
            // Replaces the expression after the first result was read, so later pauses must
            // evaluate i without another SeeVariables call.
            eval->EditName->setText(QStringLiteral("i"));
        } else {
            values << eval->MemoResult->toPlainText();
        }
        // Counted before the choice below: after the first two pauses step is 1 and 2 and Run goes
        // on, after the third it is 3 and Stop ends the run.
        ++step;
        if (step < 3)
            w->ActionRun->trigger();
        else
            w->ActionStop->trigger();
    });
    poll.start();
    // Returns only after the timer has triggered Stop at the third pause, so everything below sees
    // the finished run.
    w->Run();
    poll.stop();
    EXPECT_EQ(pausedAt, (QList<int>{4, 4, 4}));
    EXPECT_EQ(evaluated, QStringLiteral("0")) << "the selection n evaluated at once";
    EXPECT_EQ(values, (QStringList{"2", "3"})) << "re-evaluated at each pause";
    EXPECT_EQ(glyph4, 2);
    EXPECT_EQ(glyph5, 4);
    EXPECT_EQ(glyphOther, 0);
    EXPECT_EQ(fg, QColor(Qt::white));
    EXPECT_EQ(bg, QColor(0, 0, 255));
    EXPECT_EQ(emptyBg, QColor(128, 128, 128));
    EXPECT_TRUE(memo(w.f).contains(QStringLiteral("Остановлено пользователем")));
    EXPECT_EQ(w->ScriptActiveStatus, 0);
    EXPECT_EQ(w->StopLine(), 0);
    EXPECT_TRUE(w->ActionRun->isEnabled());
    EXPECT_TRUE(w->ActionCompile->isEnabled());
    EXPECT_FALSE(w->ActionStop->isEnabled());
    EXPECT_FALSE(w->ActionSeeVariables->isEnabled());
    // Not paused: a breakpoint line is white on red, its glyph 3.
    ASSERT_TRUE(w->LineColors(5, fg, bg));
    // The same empty line was grey during the pause. With no script running it has the usual
    // breakpoint colour.
    EXPECT_EQ(bg, QColor(255, 0, 0));
    EXPECT_EQ(w->GutterGlyph(5), 3);
    EXPECT_EQ(w->GutterGlyph(6), -1);
    // The Evaluate window is not owned by Window, so it is deleted here unless something else
    // already did so.
    if (eval)
        delete eval.data();
}

TEST_F(ScriptEditorTest, WithoutBreakpointsAtTheStartTheRunNeverPauses)
{
    Window w;
    // n is used without being set first, so the sum depends on script integers starting at 0. 1 +
    // 2 + ... + 50 is 50 * 51 / 2 = 1275.
    w->Editor->setPlainText(QStringLiteral("var i, n: Integer; s: TStringList;\nbegin\n  for i := 1 to 50 do\n    n := n + i;\n"
                                           "  s := TStringList.Create; s.Add(IntToStr(n)); s.SaveToFile('%1');\nend.")
                                .arg(tmp.file(QStringLiteral("n.txt"))));
    w->Run();   // returns: nothing waits for a Run or Stop
    EXPECT_EQ(w->ScriptActiveStatus, 0);
    EXPECT_EQ(tmp.read(QStringLiteral("n.txt")).trimmed(), QByteArray("1275"));
}

TEST_F(ScriptEditorTest, ClosingDuringARunIsRefusedAndStopsTheScript)
{
    Window w;
    w->Editor->setPlainText(QStringLiteral("var i: Integer;\nbegin\n  i := 1;\n  i := 2;\nend."));
    w->show();
    w->SetBreakpoint(3, true);
    // Starts as true so that false can only come from a refused close(), and tried shows that the
    // pause was reached at all.
    bool closed = true;
    bool tried = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (w->ScriptActiveStatus == 3 && !tried) {
            tried = true;
            // Run is still on the stack here. Accepting the close would destroy the form under it,
            // so close() only asks the script to stop and returns false, and Run then returns
            // normally.
            closed = w->close();
        }
    });
    poll.start();
    w->Run();
    poll.stop();
    EXPECT_TRUE(tried);
    EXPECT_FALSE(closed);
    ASSERT_FALSE(w.f.isNull());
    EXPECT_TRUE(memo(w.f).contains(QStringLiteral("Остановлено пользователем")));
    EXPECT_EQ(w->ScriptActiveStatus, 0);

    // Closing again with changes asks; "Стоп!" keeps the window, "Не сохранять" closes it.
    w->Editor->appendPlainText(QStringLiteral("// x"));
    kw::widgets::pushModalAnswer([](QDialog *d) { kw::widgets::clickButton(d, QStringLiteral("Стоп!")); });
    EXPECT_FALSE(w->close());
    kw::widgets::pushModalAnswer([](QDialog *d) { kw::widgets::clickButton(d, QStringLiteral("Не сохранять")); });
    EXPECT_TRUE(w->close());
    // An accepted close deletes the form through a posted event. No event loop runs in the test,
    // so the event is delivered by hand before the pointer is checked.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(w.f.isNull());
}

TEST_F(ScriptEditorTest, BreakpointsToggleByLineAndOpeningClearsThem)
{
    Window w;
    w->SetBreakpoint(3, true);
    w->SetBreakpoint(7, true);
    // Setting a line that is already set adds no second entry and does not move the first.
    w->SetBreakpoint(3, true);
    EXPECT_EQ(w->BreakPoints(), (QList<int>{3, 7}));
    // The index is the position in the list of breakpoints, in the order they were set, and -1
    // means the line has none.
    EXPECT_EQ(w->GetBreakpointIndex(7), 1);
    EXPECT_EQ(w->GetBreakpointIndex(5), -1);
    w->Editor->SetCaretPos(5, 1);
    w->ActionToggleBreakpoint->trigger();
    w->Editor->OnGutterClick(3);
    EXPECT_EQ(w->BreakPoints(), (QList<int>{7, 5}));
    // A click on a bookmarked line takes the bookmark away instead.
    w->Editor->SetBookmark(2, 9);
    w->Editor->OnGutterClick(9);
    // Line numbers start at 1, so 0 stands for a bookmark that is not set.
    EXPECT_EQ(w->Editor->BookmarkLine(2), 0);
    EXPECT_EQ(w->BreakPoints(), (QList<int>{7, 5}));
    // Lines inserted above keep the breakpoint's number.
    QTextCursor c(w->Editor->document());
    c.insertText(QStringLiteral("\n\n"));
    EXPECT_EQ(w->BreakPoints(), (QList<int>{7, 5}));
    w->OpenFile(tmp.write(QStringLiteral("o.pas"), "begin end."));
    EXPECT_TRUE(w->BreakPoints().isEmpty());
}

// ---- Search and replace ------------------------------------------------------------------------

TEST_F(ScriptEditorTest, SearchFindsOrReportsAndCollapses)
{
    Window w;
    // 0 alpha, 6 beta, 11 Alphabet, 20 alpha, 26 beta
    const QString body = QStringLiteral("alpha beta\nAlphabet alpha\nbeta");
    struct Case
    {
        const char *what;
        bool backwards, wholeWords, regex, caseSensitive, selectionOnly;
        int selFrom, selTo;         // the selection before the search
        int foundStart, foundEnd;   // -1: not found
        int collapsedAt;
    } cases[] = {
        {"alpha", false, false, false, false, false, 1, 1, 11, 16, -1},   // from the caret, any case
        {"alpha", false, true, false, false, false, 1, 1, 20, 25, -1},    // whole words skip "Alphabet"
        {"Alpha", false, false, false, true, false, 12, 12, -1, -1, 12},  // case: nothing after, caret stays at the end
        {"alpha", false, true, false, false, false, 20, 25, -1, -1, 25},  // forward not found: collapsed to the end
        {"beta", true, false, false, false, false, 26, 30, 6, 10, -1},    // backwards from the selection
        {"gamma", true, false, false, false, false, 5, 9, -1, -1, 5},     // backward not found: collapsed to the start
        {"b.t[a-z]", false, false, true, false, false, 0, 0, 6, 10, -1},  // regular expression
        {"beta", false, false, false, false, true, 11, 30, 26, 30, -1},   // inside the selection
        {"beta", false, false, false, false, true, 0, 5, -1, -1, 5},      // not inside the selection
    };
    // The options are fields of the window and keep their values between searches, so each case
    // sets every one of them along with the text.
    for (const Case &c : cases) {
        const QString what = QString::fromUtf8(c.what);
        w->Editor->setPlainText(body);
        w->gsSearchText = what;
        w->gbSearchWholeWords = c.wholeWords;
        w->gbSearchRegex = c.regex;
        w->gbSearchCaseSensitive = c.caseSensitive;
        w->gbSearchSelectionOnly = c.selectionOnly;
        // Makes the search start at the selection placed below. With the caret at 1, for example,
        // the "alpha" at 0 is passed over and the match is the start of "Alphabet" at 11.
        w->fSearchFromCaret = true;
        selectText(w.f, c.selFrom, c.selTo);
        // Removes alerts of earlier cases, which alertShown would otherwise accept as the message
        // of this one.
        CloseHints();
        w->DoSearchReplaceText(false, c.backwards);
        const QTextCursor r = w->Editor->textCursor();
        if (c.foundStart >= 0) {
            EXPECT_EQ(r.selectionStart(), c.foundStart) << c.what;
            EXPECT_EQ(r.selectionEnd(), c.foundEnd) << c.what;
        } else {
            EXPECT_FALSE(r.hasSelection()) << c.what;
            EXPECT_EQ(r.position(), c.collapsedAt) << c.what;
            EXPECT_TRUE(alertShown(QStringLiteral("Текст '") + what + QStringLiteral("' не найден."))) << c.what;
        }
    }
}

TEST_F(ScriptEditorTest, ReplaceAsksPerOccurrence)
{
    // "a" as a whole word at 0, 10, 15 and 17.
    struct Case
    {
        const char *answers;   // one per question: y(es), n(o), a(ll), c(ancel)
        const char *expected;
    } cases[] = {
        {"ynyc", "x=1; b=2; a=3; x=a"},
        {"nyc", "a=1; b=2; x=3; a=a"},
        {"a", "x=1; b=2; x=3; x=x"},
        {"c", "a=1; b=2; a=3; a=a"},
    };
    // For "ynyc" the a at 0 is replaced, the one at 10 kept, the one at 15 replaced, and the
    // cancel at 17 ends the pass without undoing the earlier replacements.
    for (const Case &c : cases) {
        Window w;
        w->Editor->setPlainText(QStringLiteral("a=1; b=2; a=3; a=a"));
        w->gsSearchText = QStringLiteral("a");
        w->gsReplaceText = QStringLiteral("x");
        w->gbSearchWholeWords = true;
        w->fSearchFromCaret = false;
        int asked = 0;
        // One answer is queued per character. The character is copied into the lambda because the
        // pointer has moved on by the time the question opens.
        for (const char *a = c.answers; *a; ++a)
            kw::widgets::pushModalAnswer([a = *a, &asked](QDialog *d) {
                ++asked;
                EXPECT_EQ(d->windowTitle(), QStringLiteral("Подтвердите замену"));
                d->done(a == 'y' ? mrYes : a == 'n' ? mrNo : a == 'a' ? mrYesToAll : mrCancel);
            });
        w->DoSearchReplaceText(true, false);
        EXPECT_EQ(text(w.f), QString::fromUtf8(c.expected)) << c.answers;
        // The count must match exactly: "a" answers for all the remaining places with one
        // question, and "c" is followed by none.
        EXPECT_EQ(asked, int(qstrlen(c.answers))) << c.answers;
        EXPECT_EQ(ConfirmReplaceDialog, nullptr) << "freed after the pass";
        kw::widgets::clearModalAnswers();
    }
    // A found text that already equals the replacement is passed without a question.
    Window w;
    w->Editor->setPlainText(QStringLiteral("a=1; b=2; a=3"));
    // The expression matches a at 0, b at 5 and a at 10. The b already equals the replacement, so
    // only the two a's may be asked about.
    w->gsSearchText = QStringLiteral("[ab]");
    w->gsReplaceText = QStringLiteral("b");
    w->gbSearchRegex = true;
    w->fSearchFromCaret = false;
    QStringList asked;
    // One answer more than needed, so a wrong question about the b would be answered and recorded
    // in asked. TearDown drops the unused one.
    for (int i = 0; i < 3; ++i)
        kw::widgets::pushModalAnswer([&asked, &w](QDialog *d) {
            // The found text is selected while its question is open, so the selection tells which
            // occurrence is being asked about.
            asked << w->Editor->textCursor().selectedText();
            d->done(mrYes);
        });
    w->DoSearchReplaceText(true, false);
    EXPECT_EQ(text(w.f), QStringLiteral("b=1; b=2; b=3"));
    EXPECT_EQ(asked, (QStringList{"a", "a"}));
}

TEST_F(ScriptEditorTest, DialogOptionsAreKeptAndF3Repeats)
{
    Window w;
    w->Editor->setPlainText(QStringLiteral("one two one two one"));
    kw::widgets::pushModalAnswer([](QDialog *d) {
        auto *s = qobject_cast<TTextSearchDialog *>(d);
        ASSERT_NE(s, nullptr);
        s->SetSearchText(QStringLiteral("two"));
        // Searches from the start of the text, so the first "two" at 4 is found wherever the caret
        // stands.
        s->SetSearchFromCursor(false);
        s->SetSearchCaseSensitive(true);
        s->btnOK->click();
    });
    w->ActionFind->trigger();
    EXPECT_EQ(w->gsSearchText, QStringLiteral("two"));
    EXPECT_TRUE(w->gbSearchCaseSensitive);
    EXPECT_EQ(w->Editor->textCursor().selectionStart(), 4);
    // The repeat goes on from the last match, although the dialog asked for a search from the
    // start. Otherwise it would find position 4 again and not 12.
    w->ActionNextFind->trigger();
    EXPECT_EQ(w->Editor->textCursor().selectionStart(), 12);
    // The next dialog starts with the kept options and history.
    bool presetCase = false;
    QString history;
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        // A different dialog class from the one used for the search, yet it is filled from the
        // same options of the window.
        auto *s = qobject_cast<TTextReplaceDialog *>(d);
        ASSERT_NE(s, nullptr);
        presetCase = s->SearchCaseSensitive();
        history = s->SearchTextHistory();
        d->reject();
    });
    w->ActionReplace->trigger();
    EXPECT_TRUE(presetCase);
    EXPECT_EQ(history, QStringLiteral("two"));
    EXPECT_EQ(text(w.f), QStringLiteral("one two one two one"));
}

// ---- The main window's command ------------------------------------------------------------------

TEST_F(ScriptEditorTest, TheCommandOpensIndependentWindows)
{
    InstallScriptEditor();
    ASSERT_TRUE(IsFrameCommandRegistered(QStringLiteral("ActionEditScript")));
    // Other top-level widgets may already exist, so only forms missing from this list count as
    // opened by the command.
    const auto before = QApplication::topLevelWidgets();
    ASSERT_TRUE(RunFrameCommand(QStringLiteral("ActionEditScript")));
    ASSERT_TRUE(RunFrameCommand(QStringLiteral("ActionEditScript")));
    QList<Form *> forms;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *f = qobject_cast<Form *>(w); f && !before.contains(w))
            forms << f;
    ASSERT_EQ(forms.size(), 2);
    EXPECT_TRUE(forms[0]->isVisible());
    forms[0]->SetBreakpoint(2, true);
    forms[0]->Editor->setPlainText(QStringLiteral("changed"));
    EXPECT_TRUE(forms[1]->BreakPoints().isEmpty());
    EXPECT_NE(forms[1]->Editor->toPlainText(), QStringLiteral("changed"));
    // These forms were created by the command and have no Window around them, so the test marks
    // them unchanged and deletes them itself.
    for (Form *f : forms) {
        f->SetIsChanged(false);
        delete f;
    }
    // The registration belongs to the process and would otherwise outlast this test.
    UnregisterFrameCommand(QStringLiteral("ActionEditScript"));
}

// ---- The text control ------------------------------------------------------------------------------

TEST_F(ScriptEditorTest, EditorBookmarksAndBlockIndent)
{
    TCodeEditor e;
    e.setPlainText(QStringLiteral("a\n\tb\nc\nd"));
    e.SetCaretPos(3, 1);
    // Shift+1 arrives as the exclamation mark on common layouts, so this key has to count as digit
    // 1. Digit 1 sets bookmark 0, and digit 0 further down sets bookmark 9.
    QTest::keyClick(&e, Qt::Key_Exclam, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(e.BookmarkLine(0), 3);
    e.SetCaretPos(1, 1);
    QTest::keyClick(&e, Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(e.CaretLine(), 3);
    QTest::keyClick(&e, Qt::Key_0, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(e.BookmarkLine(9), 3);
    EXPECT_EQ(e.BookmarkAtLine(3), 0) << "the first bookmark of the line";

    QTextCursor c(e.document()->findBlockByNumber(0));
    c.setPosition(e.document()->findBlockByNumber(2).position(), QTextCursor::KeepAnchor);
    e.setTextCursor(c);   // lines 1 and 2 (the selection ends at the start of line 3)
    QTest::keyClick(&e, Qt::Key_I, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(e.toPlainText(), QStringLiteral("  a\n  \tb\nc\nd"));
    // The first unindent takes away the two added spaces and leaves the tab before b. The second
    // removes that tab, while "a" has no indent left and stays as it is.
    QTest::keyClick(&e, Qt::Key_U, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(&e, Qt::Key_U, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(e.toPlainText(), QStringLiteral("a\nb\nc\nd")) << "tabs kept until unindented";
    // Every gutter glyph must have the same size, whichever index is drawn.
    for (int i = 0; i < TCodeEditor::GlyphCount; ++i)
        EXPECT_EQ(TCodeEditor::GutterGlyph(i).size(), QSize(11, 14));
}

}  // namespace
