#pragma once

// "Редактор скрипта": the program's script editor. One window per use; each
// keeps its own file, breakpoints and run. The user writes or opens a script,
// looks names up in the reference trees on the right and completes them while
// typing, compiles it, runs it against the program's data, pauses it at
// breakpoints (the run waits inside the engine's line hook while the window
// keeps working), evaluates expressions in the paused script, continues or
// stops it, and searches and replaces text. Every message of a run goes to the
// result memo at the bottom. Splitter sizes, the open dialog's folder and the
// completion list's width live in "scriptEdit.ini" in the settings folder.

#include "scripting/ScriptEditorInterface.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <memory>

class QAction;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QSplitter;
class QToolBar;
class TCodeEditor;
class TCompletionProposal;
class TEvaluateForm;
class TfsScript;
class TkwFormSaver;
class TMyFastScript;
class TScriptReferencePanel;
class TToolbarHelper;

class TFastScriptEditorForm : public QWidget, public IScriptEditor
{
    Q_OBJECT
public:
    explicit TFastScriptEditorForm(QWidget *AOwner = nullptr);
    ~TFastScriptEditorForm() override;

    QToolBar *ToolBar1 = nullptr;
    TToolbarHelper *ToolbarHelper = nullptr;
    QSplitter *Splitter1 = nullptr;        // the text and the result memo
    QSplitter *SplitterTree = nullptr;     // the text and the reference panel
    TCodeEditor *Editor = nullptr;
    QLabel *LabChanged = nullptr;          // " Изменен"
    QPlainTextEdit *MemoResult = nullptr;
    TScriptReferencePanel *Reference = nullptr;
    TCompletionProposal *SCP = nullptr;
    TkwFormSaver *kwFormSaver1 = nullptr;
    QMenu *PopupOpen = nullptr;
    QAction *MenuOpenDisk = nullptr;       // "Открыть скрипт на диске"
    QAction *MenuOpenStore = nullptr;      // "Открыть скрипт во внутренней файловой базе"
    QMenu *PopupSave = nullptr;
    QAction *MenuSaveDisk = nullptr;       // "Сохранить скрипт на диске"
    QAction *MenuSaveStore = nullptr;      // "Сохранить скрипт во внутренней файловой базе"

    QAction *ActionOpen = nullptr;
    QAction *ActionSave = nullptr;
    QAction *ActionSaveAs = nullptr;
    QAction *ActionCompile = nullptr;
    QAction *ActionRun = nullptr;
    QAction *ActionStop = nullptr;
    QAction *ActionSeeVariables = nullptr;
    QAction *ActionFind = nullptr;
    QAction *ActionReplace = nullptr;
    QAction *ActionNextFind = nullptr;
    QAction *ActionToggleBreakpoint = nullptr;
    QAction *ActionHelp = nullptr;

    // 0 idle, 1 running, 2 stopping, 3 paused at a breakpoint.
    int ScriptActiveStatus = 0;

    // Search state, kept for the window's life.
    bool fSearchFromCaret = false;
    bool gbSearchBackwards = false;
    bool gbSearchCaseSensitive = false;
    bool gbSearchFromCaret = false;
    bool gbSearchSelectionOnly = false;
    bool gbSearchWholeWords = false;
    bool gbSearchRegex = false;
    QString gsSearchText, gsSearchTextHistory, gsReplaceText, gsReplaceTextHistory;
    int MyLinesInWindow = 20;

    QString FileName() const { return FFileName; }
    // Drops one pair of enclosing quotes; the caption follows the name.
    void SetFileName(const QString &Value);
    bool IsChanged() const;
    void SetIsChanged(bool Value);
    int StopLine() const { return FStopline; }

    // Reads the file (a relative name as the script host finds it: the script
    // folders first), then takes its name, colouring and text and clears the
    // breakpoints. A file that cannot be read raises and changes nothing.
    void OpenFile(const QString &pFilename);
    // With unsaved changes, asks whether to save them: false when the user
    // keeps the text ("Стоп!"); "Да" saves first.
    bool CheckSaveChanges();
    void OpenFromDisk();
    void OpenFromStore();
    // Writes the text to its file (Save as without a name); false when nothing was written.
    bool SaveFile();
    bool SaveToDisk();
    bool SaveToStore();

    void Compile();
    void Run();
    void Stop();

    // Breakpoints: 1-based lines in the order set.
    const QList<int> &BreakPoints() const { return FBreakPoints; }
    void SetBreakpoint(int Line, bool Value);
    void ToggleBreakpoint(int Line);
    int GetBreakpointIndex(int Line) const;
    void ClearBreakpoints();

    void ShowSearchReplaceDialog(bool AReplace);
    void DoSearchReplaceText(bool AReplace, bool ABackwards);
    void NextFind();

    // A new Evaluate window; the selected text is evaluated at once.
    TEvaluateForm *SeeVariables();
    void Help();

    // The open and save dialogs' filter ("caption|masks|caption|masks...").
    static QString FileFilter();
    // Full name of "scriptEdit.ini".
    static QString SettingsFileName();

    // What the editor's callbacks use (tests read them too).
    int GutterGlyph(int Line) const;
    bool LineColors(int Line, QColor &Foreground, QColor &Background) const;

    void InsertAtCaret(const QString &Text) override;
    TMyFastScript *ScriptHost() const override { return fs.get(); }

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void fsRunLine(const QString &Unit, int Line, int Col);
    void setRunActions(bool Running);
    void reportScriptError();
    void reportException(const QString &Message);
    void readSettings();
    void writeSettings();
    void writeText(const QString &Path);
    QString askFileName(bool Save, const QString &StartName);
    QStringList editorLines() const;

    std::unique_ptr<TMyFastScript> fs;
    QString FFileName;
    QList<int> FBreakPoints;
    int FStopline = 0;
    bool FOpenFromDisk = true;
    bool FSaveToDisk = true;
    bool FSizesApplied = false;
    int FTreeWidth = 300;
    int FCommentsHeight = 120;
    int FResultHeight = 120;
    QString FLastScriptPath;
};

// Registers the main window's "Редактор скриптов" (a new editor each time).
void InstallScriptEditor();
TFastScriptEditorForm *ShowScriptEditor(QWidget *Owner = nullptr);
