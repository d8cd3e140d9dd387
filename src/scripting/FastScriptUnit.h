#pragma once

// The program's host of the script engine. It finds script files by relative
// name in the script search folders (the program's "scripts" folder), resolves
// included units through the include path, picks the dialect from the file's
// extension, reports errors as text, exception, message box or desktop alert,
// and gives every script the variables "SelfScript" and "ScriptFilename".
// Scripts reach the host class itself (to create and run other scripts)
// through the script module TcallmethodclassFS.

#include "platform/rtl/Exception.h"
#include "platform/script/SystemLibrary.h"
#include "platform/script/fsScript.h"

#include <QString>

class MyScriptCompilerException : public kw::Exception
{
public:
    using kw::Exception::Exception;
};

class TMyFastScript : public TfsScript
{
public:
    explicit TMyFastScript(TfsScript *AOwner = nullptr);
    ~TMyFastScript() override;

    // Loads a script: a relative name is looked for in the search folders first,
    // then in the current folder; raises "Скрипт <Value> не найден." otherwise.
    void LoadFromFile(const QString &Value);

    const QString &FileName() const { return FileName_; }
    void SetFileName(const QString &Value) { LoadFromFile(Value); }
    QString ScriptVarName;

    // "Ошибка : <message> в модуле <unit> (<position>)"
    QString GetErrorString() const;
    void ShowErrorStr();
    void HintErrorStr();
    [[noreturn]] void RaiseErrorStr();

    // Sets the script's variable of that name, or adds one of type Typ.
    using TfsScript::SetVariable;
    void SetVariable(const QString &Name, const QString &Typ, const kw::Variant &Value);
    // Evaluates an expression; a failed evaluation raises
    // "Ошибка выполнения функции: <engine message>".
    kw::Variant Evaluate(const QString &Expression);

    // Sets "SelfScript" and "ScriptFilename".
    void CheckSelfVariables();

    // The script-side object of this host (what "SelfScript" holds).
    std::shared_ptr<kw::VariantObject> SelfObject() const;

    // The script's text as a TStrings object for scripts ("Lines"): the host's own
    // list, so that what a script adds or sets there is what the next Compile reads.
    std::shared_ptr<kw::VariantObject> LinesObject();
    void SetLines(const QStringList &Value);
    // Compile, Run and Clear of the host first bring Lines and that object together.
    bool Compile();
    bool Run();
    void Clear();

private:
    void SyncLines();

    QString FileName_;
    std::shared_ptr<kw::VariantObject> Self_;
    std::shared_ptr<kw::script::ScriptStringList> LinesObject_;
    QStringList LinesSeen_;   // the text both sides had at the last sync
};

// The file a script name stands for, as LoadFromFile finds it (a relative name in
// the search folders first, then as it is); empty when there is no such file.
QString FindScriptFile(const QString &Value);

// The script search folders, separated by ";": the program's "scripts" folder
// unless set otherwise (the program sets it once at start; tests set their
// own).
QString ScriptSearchFolders();
void SetScriptSearchFolders(const QString &Folders);

// The dialect for a file name: "PascalScript" (".pas" or no extension),
// "C++Script" (".c", ".cpp"), "JScript" (".js"), "BasicScript" (".vb",
// ".vbs", ".bas"), empty for any other extension.
QString SyntaxTypeByExt(const QString &FileName);

// The text of an included unit as the host resolves it; raises
// "Модуль <name> не найден скриптом!" when no file is found.
QString ResolveScriptUnit(const TfsScript &Script, const QString &UnitName);

// Registers the dialects and the host's script module, installs the engine
// runner of the command line (kind 3), the Basic runner of Windows Script
// files and the program's error window for Windows Script errors, and makes
// the command runner the program's DoCommandLine. It also fills the data
// module's runners of script files for the scanned folders (Windows Script
// without the error window, and the engine's scripts).
void InstallScriptHost();

// The script-side object of a host (internal to the host's script module).
namespace kw::detail {
class TMyFastScriptObject : public kw::script::ScriptComponent
{
public:
    explicit TMyFastScriptObject(TMyFastScript *host, std::unique_ptr<TMyFastScript> owned = {})
        : ScriptComponent(QStringLiteral("TMyFastScript")), Host(host), Owned(std::move(owned))
    {
    }
    TMyFastScript *Host;
    std::unique_ptr<TMyFastScript> Owned;
};
} // namespace kw::detail
