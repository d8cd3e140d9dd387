#pragma once

// The Windows Script host: runs a JScript file (".js" and every other
// extension) on the JavaScript engine of Qt, with the variable store visible to
// the script as the object TOLMAR_VARS. Script errors are caught into ErrorMsg
// and ErrorPos instead of being raised; callers turn a non-empty ErrorMsg into
// their own failure.
//
// VBScript files (".vbs" or no extension) run on the script engine's Basic
// dialect when the program has one installed (SetVBScriptRunner); otherwise
// they end with the error "VBScript не поддерживается".

#include "platform/rtl/Variant.h"
#include "scripting/ActiveScriptVariablesUnit.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QJSEngine;

class TActiveScript : public QObject
{
    Q_OBJECT
public:
    explicit TActiveScript(QObject *AOwner = nullptr);
    ~TActiveScript() override;

    // Runs the file. Unreadable files raise; script errors fill ErrorMsg and
    // ErrorPos (neither is cleared beforehand: use a fresh host per run).
    void ExecScript(const QString &ScriptFile);
    // Stores a value for the script (TOLMAR_VARS.GETVAR).
    void SetVariable(const QString &Name, const kw::Variant &Value);
    // The engine offers no statistics, so nothing is shown.
    void ShowStatistics();

    bool UseGlobalException = false;
    const QString &ErrorMsg() const { return ErrorMsg_; }
    const QString &ErrorPos() const { return ErrorPos_; }
    TASVariables &ScriptVars() { return ScriptVars_; }

    // Records a script error the way the engines report one: Source and
    // Description as given, Line 1-based, Pos as the engine counts it.
    void ReportScriptError(const QString &Source, const QString &Description, int Line, int Pos);

    // Runs the text of a VBScript file; returns false when it cannot (the host
    // then reports VBScript as not supported).
    using TVBScriptRunner = std::function<bool(TActiveScript &Host, const QString &Text, const QString &FileName)>;
    static void SetVBScriptRunner(TVBScriptRunner Runner);
    // Shows a script error in the program's global error window (used when
    // UseGlobalException is on); without one the modal error box shows it.
    using TGlobalErrorHandler = std::function<void(const QString &Description, const QString &Source)>;
    static void SetGlobalErrorHandler(TGlobalErrorHandler Handler);

private:
    void CloseEngine();
    void RunJScript(const QString &Text, const QString &FileName);

    std::unique_ptr<QJSEngine> Engine_;
    TASVariables ScriptVars_;
    QString ErrorMsg_;
    QString ErrorPos_;
};
