/*
 * Wraps the script engine in a host that loads a script by name, picks its language from the
 * extension, finds the units it uses and turns engine errors into messages or exceptions. A script
 * reaches its own host through a wrapper object, and the host's text is mirrored in a string list
 * that scripts can edit, so both copies are reconciled before compiling or running. Around the
 * host stand short runner functions which load, compile, set variables, execute and report errors.
 * The installer at the end registers the script libraries first and then hands these runners to
 * the rest of the program through static hooks. The search folders are shared by the whole
 * process.
 */
#include "scripting/FastScriptUnit.h"
#include "scripting/FsDBFUnit.h"
#include "scripting/FsFibRTTIAdv.h"
#include "scripting/DatabaseScriptFunctions.h"
#include "scripting/FsFuncUnit.h"
#include "scripting/FsPackers.h"
#include "scripting/SynapseAdvUnit.h"
#include "scripting/FsFuncFlexCel.h"
#include "scripting/FsFuncJSON.h"
#include "core/kwXMLUtils.h"
#include "integration/TradeScriptHooks.h"
#include "net/kwTransferThread.h"

#include "app/ExceptionHandlerUnit.h"
#include "app/tmDBUnit.h"
#include "core/SettingsFolderUnit.h"
#include "core/kwMessageUnit.h"
#include "core/kwShowHintUnit.h"
#include "core/kwStringUtils.h"
#include "platform/rtl/CodePages.h"
#include "platform/script/BasicFrontEnd.h"
#include "platform/script/CFamilyFrontEnd.h"
#include "platform/script/ScriptObjects.h"
#include "platform/widgets/Dialogs.h"
#include "scripting/ActiveScriptUnit.h"
#include "scripting/CommandLineUnit.h"
#include "scripting/MailCommandScripts.h"
#include "scripting/ScriptReportManagerAdapter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <mutex>

using kw::detail::TMyFastScriptObject;
using kw::script::ScriptStringList;
using Value = kw::Variant;

namespace {

QString &searchFoldersSlot()
{
    static QString folders;
    return folders;
}
// Tells "never set" from "set to an empty string": in the second case ScriptSearchFolders returns
// the empty value and the default folder is not used.
bool &searchFoldersSet()
{
    static bool set = false;
    return set;
}

// Values from users and settings may use "\" as the separator.
QString localPath(const QString &name)
{
    QString p = name;
    p.replace(u'\\', u'/');
    return p;
}

// An empty folder stays empty, because adding a slash would turn a relative name into one at the
// file system's root. For example, "D:\work" gives "D:/work/".
QString withSlash(const QString &folder)
{
    QString f = localPath(folder);
    if (!f.isEmpty() && !f.endsWith(u'/'))
        f += u'/';
    return f;
}

// The order is the search priority, since FindScriptFile takes the first folder that has the file.
// "a; ;b" gives "a" and "b": blanks are trimmed and empty parts dropped. The list is built anew at
// each call, so changed settings count at once.
QStringList searchFolderList()
{
    QStringList out;
    for (const QString &f : ScriptSearchFolders().split(u';'))
        if (!f.trimmed().isEmpty())
            out << f.trimmed();
    return out;
}

bool isFile(const QString &path)
{
    const QFileInfo fi(path);
    return fi.exists() && fi.isFile();
}

// A file that cannot be opened raises; an empty file is a valid script text with no lines.
QString readScriptText(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw kw::Exception(QStringLiteral("Не удалось прочитать файл ") + path + QStringLiteral(": ") + f.errorString());
    return kw::decodeUtf8Or1251(f.readAll());
}

// Only one final line break is swallowed: "a\r\nb\r\n" gives "a" and "b", while "a\n\n" gives "a"
// and an empty line. Empty text gives an empty list, not a list with one empty line.
QStringList textLines(const QString &text)
{
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList lines = t.split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Hosts and objects that a command left alive on purpose.
std::vector<std::unique_ptr<TMyFastScript>> &keptHosts()
{
    // Entries are only added here, so a kept host lives until the program ends.
    static std::vector<std::unique_ptr<TMyFastScript>> v;
    return v;
}

// Works in one of two ways. Without plainItems the script is executed and the result is empty.
// With them the main program is not executed: each item is evaluated as an expression in the host
// and the values are joined, so "1+1" and "2*3" give "2, 6". The variables in vars are applied
// only when a file is named.
QString runEngineScript(const QString &fileName, const QList<TScriptCommandVar> &vars, const QStringList &plainItems,
                        bool freeOnTerminate)
{
    auto host = std::make_unique<TMyFastScript>();
    // Called on success and on failure alike, so a host meant to outlive the command also survives
    // an exception. With freeOnTerminate the unique_ptr destroys it on return.
    auto keep = [&] {
        if (!freeOnTerminate && host)
            keptHosts().push_back(std::move(host));
    };
    QString result;
    try {
        if (!fileName.isEmpty()) {
            host->LoadFromFile(fileName);
            if (!host->Compile())
                throw kw::Exception(host->GetErrorString());
            for (const TScriptCommandVar &v : vars)
                host->SetVariable(v.Name, v.Type, v.Value);
        }
        if (plainItems.isEmpty()) {
            host->Execute();
            // A run-time error is left in ErrorMsg by Execute, so it has to be checked here to
            // reach the caller as an exception.
            if (!host->ErrorMsg.isEmpty())
                throw kw::Exception(host->ErrorMsg);
        } else {
            // The host's Evaluate raises on a bad expression, so one failing item discards the
            // values already collected.
            QStringList values;
            for (const QString &item : plainItems)
                values << host->Evaluate(item).toString();
            result = values.join(QStringLiteral(", "));
        }
    } catch (...) {
        keep();
        throw;
    }
    keep();
    return result;
}

// VBScript files on the Basic dialect: TOLMAR_VARS comes as an object with
// SETVAR and GETVAR over the host's store.
class TolmarVarsObject : public kw::script::ScriptObjectBase
{
public:
    // Holds a reference, not a copy, so values set by the script land directly in the calling
    // host's store. That store must outlive this object; in runVBScript it does, because the
    // script there is a local and the host belongs to the caller.
    explicit TolmarVarsObject(TASVariables &vars) : ScriptObjectBase(QStringLiteral("TTolmarVars")), Vars(vars) {}
    TASVariables &Vars;
};

// Runs the text on a plain engine script instead of a TMyFastScript, so SelfScript, ScriptFilename
// and the unit lookup of this file are not set up for it. Compile and run errors both go to
// host.ReportScriptError, and the function returns true in either case.
bool runVBScript(TActiveScript &host, const QString &text, const QString &fileName)
{
    TfsScript script;
    script.AddRTTI();
    script.SyntaxType = QStringLiteral("BasicScript");
    script.OnMessage = [](const QString &t) { kwMessage(t); };
    if (TfsClassVariable *cls = script.AddClass(QStringLiteral("TTolmarVars"), QStringLiteral("TObject"))) {
        cls->AddMethod(QStringLiteral("procedure SETVAR(Name: String; Value: Variant)"),
                       [](kw::VariantObject *inst, TfsClassVariable *, const QString &, TfsMethodHelper &h) {
                           fsCast<TolmarVarsObject>(inst)->Vars.SETVAR(h.asString(0), h.Params(1));
                           return Value();
                       });
        cls->AddMethod(QStringLiteral("function GETVAR(Name: String): Variant"),
                       [](kw::VariantObject *inst, TfsClassVariable *, const QString &, TfsMethodHelper &h) {
                           return fsCast<TolmarVarsObject>(inst)->Vars.GETVAR(h.asString(0));
                       });
    }
    // The variable store is published under the name that the scripts use; its methods come from
    // the class registered just above, which bears the same name as the object's own class.
    script.AddObject(QStringLiteral("TOLMAR_VARS"), std::make_shared<TolmarVarsObject>(host.ScriptVars()));
    script.Lines = textLines(text);
    // Positions are text of the form "line:column": "12:5" gives 12 and 5. A missing or
    // non-numeric part gives 0.
    auto line = [](const QString &pos) { return pos.section(u':', 0, 0).toInt(); };
    auto col = [](const QString &pos) { return pos.section(u':', 1, 1).toInt(); };
    // The error source tells the two stages apart: a failed compilation is reported as "VBScript",
    // an error while running as "BasicScript". For constructs the dialect lacks, the engine's own
    // message is replaced with a general one, but the position is kept.
    if (!script.Compile()) {
        // constructs of VBScript that the Basic dialect does not have, or a plain syntax error
        const QString description = kw::script::isUnsupportedConstruct(script.ErrorMsg)
                                        ? QStringLiteral("VBScript не поддерживается")
                                        : script.ErrorMsg;
        host.ReportScriptError(QStringLiteral("VBScript"), description, line(script.ErrorPos), col(script.ErrorPos));
        return true;
    }
    script.Execute();
    if (!script.ErrorMsg.isEmpty())
        host.ReportScriptError(QStringLiteral("BasicScript"), script.ErrorMsg, line(script.ErrorPos),
                               col(script.ErrorPos));
    Q_UNUSED(fileName);
    return true;
}

// ---- the host class for scripts ----------------------------------------------------

TMyFastScript *hostOf(kw::VariantObject *inst)
{
    // The liveness check comes first because the cast below already has to look into the object.
    kw::script::ObjectHandles::checkAlive(inst);
    TMyFastScriptObject *o = fsCast<TMyFastScriptObject>(inst);
    // Host becomes null when the host is destroyed while a script still holds its wrapper, for
    // example in a copy of SelfScript. Such a call then ends in a script error and not in a
    // dangling pointer.
    if (!o || !o->Host)
        kw::script::raiseError(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
    return o->Host;
}

// Builds a detached copy: what a script adds to the returned list does not reach the host's own
// list. The objects array is kept as long as the items, one slot for each line.
std::shared_ptr<kw::VariantObject> stringsOf(const QStringList &lines)
{
    auto sl = std::make_shared<ScriptStringList>(QStringLiteral("TStringList"));
    sl->items = lines;
    sl->objects.resize(size_t(lines.size()));
    return sl;
}

// Makes the host available to scripts as the class TMyFastScript, so that one script can create,
// fill and run another. The handlers are thin adapters: they find the C++ host behind the script
// object, pass the parameters on by index and wrap the result.
class TcallmethodclassFS : public TfsRTTIModule
{
public:
    explicit TcallmethodclassFS(TfsScript *AScript) : TfsRTTIModule(AScript)
    {
        // Hosts created from a script are owned by their wrapper, which gets the unique_ptr along
        // with the raw pointer. This differs from a host's own Self_, whose wrapper gets the raw
        // pointer only.
        TfsClassVariable *cls = AScript->AddClass(QStringLiteral("TMyFastScript"), QStringLiteral("TComponent"), [] {
            auto h = std::make_unique<TMyFastScript>();
            TMyFastScript *raw = h.get();
            return std::make_shared<TMyFastScriptObject>(raw, std::move(h));
        });
        if (!cls)
            return;
        cls->AddConstructor(QStringLiteral("constructor Create(AOwner: TComponent)"),
                            [](kw::VariantObject *, TfsClassVariable *, const QString &, TfsMethodHelper &h) {
                                auto owned = std::make_unique<TMyFastScript>();
                                TMyFastScript *raw = owned.get();
                                auto o = std::make_shared<TMyFastScriptObject>(raw, std::move(owned));
                                auto owner = kw::script::toObject(h.Params(0));
                                o->owner = owner;
                                // Only a script component can list the new host among its
                                // components; for another kind of owner just the owner field is
                                // set.
                                if (auto *oc = dynamic_cast<kw::script::ScriptComponent *>(owner.get()))
                                    oc->components.push_back(o);
                                kw::script::ObjectHandles::handleOf(o);
                                return Value(std::shared_ptr<kw::VariantObject>(o));
                            });
        using Fn = std::function<Value(TMyFastScript *, TfsMethodHelper &)>;
        // The handler captures f by value, because it is called long after this constructor has
        // returned. hostOf runs before f, so no adapter sees a null host.
        auto m = [cls](const char *decl, Fn f) {
            cls->AddMethod(QString::fromUtf8(decl),
                           [f](kw::VariantObject *inst, TfsClassVariable *, const QString &, TfsMethodHelper &h) {
                               return f(hostOf(inst), h);
                           });
        };
        m("procedure LoadFromFile(const Value: string)", [](TMyFastScript *s, TfsMethodHelper &h) {
            s->LoadFromFile(h.asString(0));
            return Value();
        });
        m("function  GetErrorString :string", [](TMyFastScript *s, TfsMethodHelper &) { return Value(s->GetErrorString()); });
        m("procedure ShowErrorStr", [](TMyFastScript *s, TfsMethodHelper &) {
            s->ShowErrorStr();
            return Value();
        });
        m("procedure HintErrorStr", [](TMyFastScript *s, TfsMethodHelper &) {
            s->HintErrorStr();
            return Value();
        });
        // The explicit return type is needed because the body returns nothing: RaiseErrorStr
        // always throws, so the end of the lambda is not reached.
        m("procedure RaiseErrorStr", [](TMyFastScript *s, TfsMethodHelper &) -> Value { s->RaiseErrorStr(); });
        m("function GetVariable(VariableName :string) :variant",
          [](TMyFastScript *s, TfsMethodHelper &h) { return s->GetVariable(h.asString(0)); });
        // Variables set from a script are always typed "Variant", since the script-side method has
        // no type parameter.
        m("procedure SetVariable(VariableName :string; VariableValue :variant)", [](TMyFastScript *s, TfsMethodHelper &h) {
            s->SetVariable(h.asString(0), QStringLiteral("Variant"), h.Params(1));
            return Value();
        });
        m("procedure Add(const Name: String; Item: TObject)", [](TMyFastScript *s, TfsMethodHelper &h) {
            s->AddObject(h.asString(0), kw::script::toObject(h.Params(1)));
            return Value();
        });
        m("procedure AddCodeLine(const UnitName, APos: String)", [](TMyFastScript *, TfsMethodHelper &) { return Value(); });
        m("procedure Remove(Item: TObject)", [](TMyFastScript *, TfsMethodHelper &) { return Value(); });
        m("procedure RemoveItems(Owner: TObject)", [](TMyFastScript *, TfsMethodHelper &) { return Value(); });
        m("procedure Clear", [](TMyFastScript *s, TfsMethodHelper &) {
            s->Clear();
            return Value();
        });
        m("procedure ClearItems(Owner: TObject)", [](TMyFastScript *, TfsMethodHelper &) { return Value(); });
        m("function Count: Integer", [](TMyFastScript *s, TfsMethodHelper &) {
            return Value(qint64(s->Functions().size() + s->Classes().size() + s->Variables().size()));
        });
        m("procedure AddConst(const Name, Typ: String; const Value: Variant)", [](TMyFastScript *s, TfsMethodHelper &h) {
            s->AddConst(h.asString(0), h.asString(1), h.Params(2));
            return Value();
        });
        m("procedure AddEnum(const Typ, Names: String)", [](TMyFastScript *s, TfsMethodHelper &h) {
            s->AddEnum(h.asString(0), h.asString(1));
            return Value();
        });
        m("procedure AddEnumSet(const Typ, Names: String)", [](TMyFastScript *s, TfsMethodHelper &h) {
            s->AddEnumSet(h.asString(0), h.asString(1));
            return Value();
        });
        // The object is published under its own component name, so one without a name, or one that
        // is not a component, is silently passed over.
        auto addComponent = [](TMyFastScript *s, TfsMethodHelper &h) {
            auto obj = kw::script::toObject(h.Params(0));
            if (auto *c = dynamic_cast<kw::script::ScriptComponent *>(obj.get()); c && !c->name.isEmpty())
                s->AddObject(c->name, obj);
            return Value();
        };
        m("procedure AddComponent(Form: TComponent)", addComponent);
        m("procedure AddForm(Form: TComponent)", addComponent);
        m("procedure AddObject(const Name: String; Obj: TObject)", [](TMyFastScript *s, TfsMethodHelper &h) {
            s->AddObject(h.asString(0), kw::script::toObject(h.Params(1)));
            return Value();
        });
        m("procedure AddVariable(const Name, Typ: String; const Value: Variant)", [](TMyFastScript *s, TfsMethodHelper &h) {
            s->AddVariable(h.asString(0), h.asString(1), h.Params(2));
            return Value();
        });
        m("function CallFunction(const Name: String; const Params: Variant): Variant",
          [](TMyFastScript *s, TfsMethodHelper &h) { return s->CallFunction(h.asString(0), h.Params(1)); });
        // Params is a var parameter: the call works on a local copy, which must be written back
        // with SetParam, or the calling script would not see the changes.
        m("function CallFunction1(const Name: String; var Params: Variant): Variant", [](TMyFastScript *s, TfsMethodHelper &h) {
            Value params = h.Params(1);
            Value r = s->CallFunction1(h.asString(0), params);
            h.SetParam(1, params);
            return r;
        });
        m("function Compile: Boolean", [](TMyFastScript *s, TfsMethodHelper &) { return Value(s->Compile()); });
        m("procedure Execute", [](TMyFastScript *s, TfsMethodHelper &) {
            s->Execute();
            return Value();
        });
        m("function Run: Boolean", [](TMyFastScript *s, TfsMethodHelper &) { return Value(s->Run()); });
        m("procedure Terminate", [](TMyFastScript *s, TfsMethodHelper &) {
            s->Terminate();
            return Value();
        });
        m("function Evaluate(const Expression: String): Variant",
          [](TMyFastScript *s, TfsMethodHelper &h) { return s->Evaluate(h.asString(0)); });

        using Get = std::function<Value(TMyFastScript *)>;
        using Set = std::function<void(TMyFastScript *, const Value &)>;
        // Without a setter the empty TfsSetValueEvent is passed on, which is how IsRunning, Macros
        // and IncludePath are registered with reading only.
        auto p = [cls](const char *name, const char *type, Get g, Set st = {}) {
            TfsSetValueEvent setter;
            if (st)
                setter = [st](kw::VariantObject *inst, TfsClassVariable *, const QString &, const Value &v) {
                    st(hostOf(inst), v);
                };
            cls->AddProperty(QString::fromLatin1(name), QString::fromLatin1(type),
                             [g](kw::VariantObject *inst, TfsClassVariable *, const QString &) { return g(hostOf(inst)); },
                             setter);
        };
        p("FileName", "String", [](TMyFastScript *s) { return Value(s->FileName()); },
          [](TMyFastScript *s, const Value &v) { s->SetFileName(v.toString()); });
        p("ScriptVarName", "String", [](TMyFastScript *s) { return Value(s->ScriptVarName); },
          [](TMyFastScript *s, const Value &v) { s->ScriptVarName = v.toString(); });
        // Reading returns the host's one live list, not a copy, so edits such as adding a line
        // take effect at the next SyncLines. This is unlike Macros and IncludePath below.
        p("Lines", "TStrings", [](TMyFastScript *s) { return Value(s->LinesObject()); },
          [](TMyFastScript *s, const Value &v) {
              // A string list is taken over line by line, and any other value is turned into text
              // and split. Either way SetLines copies the content, so later changes to the
              // assigned list do not follow.
              auto obj = v.isObject() ? kw::script::toObject(v) : nullptr;
              if (auto *sl = dynamic_cast<ScriptStringList *>(obj.get()))
                  s->SetLines(sl->items);
              else
                  s->SetLines(textLines(v.toString()));
          });
        p("SyntaxType", "String", [](TMyFastScript *s) { return Value(s->SyntaxType); },
          [](TMyFastScript *s, const Value &v) { s->SyntaxType = v.toString(); });
        p("AddedBy", "TObject", [](TMyFastScript *s) { return s->objectValue(s->AddedBy); },
          [](TMyFastScript *s, const Value &v) { s->AddedBy = kw::script::toObject(v).get(); });
        p("ErrorMSG", "String", [](TMyFastScript *s) { return Value(s->ErrorMsg); },
          [](TMyFastScript *s, const Value &v) { s->ErrorMsg = v.toString(); });
        p("ErrorPos", "String", [](TMyFastScript *s) { return Value(s->ErrorPos); },
          [](TMyFastScript *s, const Value &v) { s->ErrorPos = v.toString(); });
        p("ErrorUnit", "String", [](TMyFastScript *s) { return Value(s->ErrorUnit); },
          [](TMyFastScript *s, const Value &v) { s->ErrorUnit = v.toString(); });
        p("ExtendedCharset", "Boolean", [](TMyFastScript *s) { return Value(s->ExtendedCharset); },
          [](TMyFastScript *s, const Value &v) { s->ExtendedCharset = v.toBool(); });
        p("IsRunning", "Boolean", [](TMyFastScript *s) { return Value(s->IsRunning()); });
        p("Macros", "TStrings", [](TMyFastScript *s) { return Value(stringsOf(s->Macros)); });
        p("MainProg", "Boolean", [](TMyFastScript *s) { return Value(s->MainProg); },
          [](TMyFastScript *s, const Value &v) { s->MainProg = v.toBool(); });
        p("IncludePath", "TStrings", [](TMyFastScript *s) { return Value(stringsOf(s->IncludePath)); });
    }
};

// Called by each host's constructor and by InstallScriptHost, so call_once is what keeps the class
// from being registered repeatedly.
void registerHostModule()
{
    static std::once_flag once;
    std::call_once(once, [] {
        kw::script::registerExtraDialects();
        fsAddRTTIModule<TcallmethodclassFS>();
    });
}

} // namespace

// ---- the host -----------------------------------------------------------------------

TMyFastScript::TMyFastScript(TfsScript *AOwner) : TfsScript(AOwner)
{
    // The order matters: the host class has to be registered before AddRTTI, and Self_ must exist
    // before CheckSelfVariables stores it in SelfScript.
    registerHostModule();
    OnGetUnit = [this](const QString &unitName) { return ResolveScriptUnit(*this, unitName); };
    OnMessage = [](const QString &text) { kwMessage(text); };
    // The wrapper gets no ownership of the host. If it did, the host would own an object that owns
    // the host, and it would be destroyed twice or not at all.
    Self_ = std::make_shared<TMyFastScriptObject>(this);
    AddRTTI();
    CheckSelfVariables();
}

TMyFastScript::~TMyFastScript()
{
    // Scripts may still hold the shared wrapper after this point; clearing Host lets hostOf detect
    // that.
    if (auto *o = dynamic_cast<TMyFastScriptObject *>(Self_.get()))
        o->Host = nullptr;
}

std::shared_ptr<kw::VariantObject> TMyFastScript::SelfObject() const
{
    return Self_;
}

std::shared_ptr<kw::VariantObject> TMyFastScript::LinesObject()
{
    // The list is created on first request and then reused, so all script references point to the
    // same object. LinesSeen_ remembers the content on which list and host last agreed.
    if (!LinesObject_) {
        LinesObject_ = std::make_shared<ScriptStringList>(QStringLiteral("TStringList"));
        LinesObject_->items = Lines;
        LinesObject_->objects.resize(size_t(Lines.size()));
        LinesSeen_ = Lines;
        kw::script::ObjectHandles::handleOf(LinesObject_);
    }
    SyncLines();
    return LinesObject_;
}

// Updates the text, the list and the snapshot together, so the next SyncLines finds no difference.
// The list object is changed in place to keep references in scripts valid, and the objects
// attached to the old lines are dropped.
void TMyFastScript::SetLines(const QStringList &Value)
{
    Lines = Value;
    if (LinesObject_) {
        LinesObject_->items = Value;
        LinesObject_->objects.assign(size_t(Value.size()), kw::Variant());
    }
    LinesSeen_ = Value;
}

// Compares both sides with the last agreed content to find out which one changed. With LinesSeen_
// = "a", a script that adds "b" makes the list differ, so Lines becomes "a", "b". If both sides
// changed, the script's list wins, because it is tested first.
void TMyFastScript::SyncLines()
{
    if (!LinesObject_)
        return;
    if (LinesObject_->items != LinesSeen_)
        Lines = LinesObject_->items;   // the script changed the list
    else if (Lines != LinesSeen_)
        SetLines(Lines);               // the host changed the text
    LinesSeen_ = Lines;
}

bool TMyFastScript::Compile()
{
    // Without this, edits made through the Lines object would be missing from the compiled text.
    SyncLines();
    return TfsScript::Compile();
}

bool TMyFastScript::Run()
{
    SyncLines();
    return TfsScript::Run();
}

void TMyFastScript::Clear()
{
    TfsScript::Clear();
    // Pushes whatever text the base Clear left into the list. Otherwise earlier unsynchronised
    // edits in the list would win at the next SyncLines and bring the old text back.
    SetLines(Lines);
}

// Run again after each successful load, because ScriptFilename holds the name as it was when set.
// The base SetVariable is called directly and takes the value before the type.
void TMyFastScript::CheckSelfVariables()
{
    TfsScript::SetVariable(QStringLiteral("SelfScript"), Value(Self_), QStringLiteral("TMyFastScript"));
    TfsScript::SetVariable(QStringLiteral("ScriptFilename"), Value(FileName_), QStringLiteral("string"));
}

// For a relative name the search folders come first, then the name as given, which the system
// resolves from the working directory. With folders "s1;s2" and a.pas only in s2 the result is
// "s2/a.pas". An empty result means not found, and other code here uses it as an existence test.
QString FindScriptFile(const QString &Value)
{
    const QString name = UnquoteStr(Value);
    if (name.isEmpty())
        return QString();
    const QString path = localPath(name);
    if (QFileInfo(path).isRelative()) {
        for (const QString &folder : searchFolderList()) {
            const QString candidate = withSlash(folder) + path;
            if (isFile(candidate))
                return candidate;
        }
    }
    // The name is returned with its own separators, so callers must pass it through localPath
    // before opening it, as LoadFromFile does.
    return isFile(path) ? name : QString();
}

void TMyFastScript::LoadFromFile(const QString &Value)
{
    // Cleared before anything can fail, so a failed load leaves no file name. SyntaxType may
    // already have changed by then, while the old text stays.
    FileName_.clear();
    const QString name = UnquoteStr(Value);
    if (!name.isEmpty())
        SyntaxType = SyntaxTypeByExt(name);
    const QString found = FindScriptFile(Value);
    if (found.isEmpty())
        throw kw::Exception(QStringLiteral("Скрипт ") + Value + QStringLiteral(" не найден."));
    Lines = textLines(readScriptText(localPath(found)));
    FileName_ = found;
    // Lines already holds the new text; this call carries it to the list and the snapshot, so that
    // stale edits in the list cannot overwrite it later.
    SetLines(Lines);
    // The script's own folder goes to the front so that units beside it are found before those in
    // the search folders, which are appended below. A folder already in the list keeps its place,
    // and entries from earlier loads stay.
    const QString folder = QFileInfo(localPath(FileName_)).path();
    if (!folder.isEmpty() && !IncludePath.contains(folder))
        IncludePath.insert(0, folder);
    for (const QString &f : searchFolderList())
        if (!IncludePath.contains(f))
            IncludePath.append(f);
    CheckSelfVariables();
}

// With message "X", unit "U" and position "3:5" the text is "Ошибка : X в модуле U (3:5)".
QString TMyFastScript::GetErrorString() const
{
    return QStringLiteral("Ошибка : ") + ErrorMsg + QStringLiteral(" в модуле ") + ErrorUnit + QStringLiteral(" (")
           + ErrorPos + QStringLiteral(")");
}

void TMyFastScript::ShowErrorStr()
{
    kwMessageError(GetErrorString());
}

void TMyFastScript::HintErrorStr()
{
    CreateHintE(GetErrorString());
}

// Never returns, and the runners below rely on this: after a failed Compile they call it to keep
// from reaching Execute.
void TMyFastScript::RaiseErrorStr()
{
    throw MyScriptCompilerException(GetErrorString());
}

// Mind the argument order: the type comes second here, but third in the base method.
void TMyFastScript::SetVariable(const QString &Name, const QString &Typ, const kw::Variant &Value)
{
    TfsScript::SetVariable(Name, Value, Typ);
}

kw::Variant TMyFastScript::Evaluate(const QString &Expression)
{
    const kw::Variant v = TfsScript::Evaluate(Expression);
    // On failure the base method returns the error text as its value, so without this check the
    // text would pass for a result.
    if (EvaluateFailed())
        throw kw::Exception(QStringLiteral("Ошибка выполнения функции: ") + v.toString());
    return v;
}

// ---- unit-level ---------------------------------------------------------------------

QString ScriptSearchFolders()
{
    if (!searchFoldersSet())
        return ProgramFolder() + QStringLiteral("scripts/");
    return searchFoldersSlot();
}

// Affects later lookups at once, but a host that has already loaded a file keeps the folders in
// its IncludePath.
void SetScriptSearchFolders(const QString &Folders)
{
    searchFoldersSlot() = Folders;
    searchFoldersSet() = true;
}

QString SyntaxTypeByExt(const QString &FileName)
{
    const QString name = UnquoteStr(FileName);
    const qsizetype sep = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    const qsizetype dot = name.lastIndexOf(u'.');
    // The dot counts only after the last separator: "dir.v2/script" has no extension and is taken
    // as PascalScript. An unknown extension such as ".txt" gives an empty string, not the default.
    const QString ext = dot > sep ? name.mid(dot).toUpper() : QString();
    if (ext.isEmpty() || ext == QLatin1String(".PAS"))
        return QStringLiteral("PascalScript");
    if (ext == QLatin1String(".C") || ext == QLatin1String(".CPP"))
        return QStringLiteral("C++Script");
    if (ext == QLatin1String(".JS"))
        return QStringLiteral("JScript");
    if (ext == QLatin1String(".VB") || ext == QLatin1String(".VBS") || ext == QLatin1String(".BAS"))
        return QStringLiteral("BasicScript");
    return QString();
}

// Tries a full path first, then the entries of IncludePath in order, and raises if nothing fits.
// No extension is added, so the unit name must match the file name in full.
QString ResolveScriptUnit(const TfsScript &Script, const QString &UnitName)
{
    const QString path = localPath(UnitName);
    if (!QFileInfo(path).isRelative() && isFile(path))
        return readScriptText(path);
    for (const QString &entry : Script.IncludePath) {
        const QString folder = localPath(entry);
        // Only absolute folders are searched, so the units found do not depend on the current
        // working directory.
        if (folder.isEmpty() || QFileInfo(folder).isRelative())
            continue;
        const QString candidate = withSlash(folder) + path;
        if (isFile(candidate))
            return readScriptText(candidate);
    }
    throw kw::Exception(QStringLiteral("Модуль ") + UnitName + QStringLiteral(" не найден скриптом!"));
}

namespace {

// A Windows Script file of a scanned folder: no error window; a script error
// becomes an exception with its message and position.
void runActiveScriptFile(const QString &fileName, const QVariantMap &variables)
{
    TActiveScript host;
    host.UseGlobalException = false;
    // Values are passed as text, so a number 5 arrives as the string "5".
    for (auto it = variables.constBegin(); it != variables.constEnd(); ++it)
        host.SetVariable(it.key(), kw::Variant(it.value().toString()));
    host.ExecScript(fileName);
    if (!host.ErrorMsg().isEmpty())
        throw kw::Exception(host.ErrorMsg() + QStringLiteral("\r\n в позиции ") + host.ErrorPos());
}

// A script of the program's engine with string variables.
void runEngineScriptFile(const QString &fileName, const QVariantMap &variables)
{
    TMyFastScript host;
    host.LoadFromFile(fileName);
    if (!host.Compile())
        host.RaiseErrorStr();
    for (auto it = variables.constBegin(); it != variables.constEnd(); ++it)
        host.SetVariable(it.key(), QStringLiteral("String"), kw::Variant(it.value().toString()));
    host.Execute();
    if (!host.ErrorMsg.isEmpty())
        throw kw::Exception(host.ErrorMsg);
}

// The folder exchange's hosts: typed variables in order (a Windows Script keeps the
// first value of a name, the engine the last), the Windows Script's error apart.
TTradeScriptError runTradeActiveScript(const QString &fileName, const TTradeScriptVariables &variables)
{
    // Errors of the run come back as a message and position instead of an exception; an empty
    // message means that none was reported.
    TActiveScript host;
    host.UseGlobalException = false;
    for (const auto &v : variables)
        host.SetVariable(v.first, v.second);
    host.ExecScript(fileName);
    return {host.ErrorMsg(), host.ErrorPos()};
}

void runTradeEngineScript(const QString &fileName, const TTradeScriptVariables &variables,
                          const std::function<void()> &started)
{
    TMyFastScript host;
    host.LoadFromFile(fileName);
    if (!host.Compile())
        host.RaiseErrorStr();
    // Only two types are declared: Boolean for boolean values and String for the rest.
    for (const auto &v : variables)
        host.SetVariable(v.first, v.second.isBoolean() ? QStringLiteral("Boolean") : QStringLiteral("String"), v.second);
    // Called after loading, compiling and setting variables have succeeded, so the caller can tell
    // a script that never began from one that failed while running. The callback may be empty.
    if (started)
        started();
    host.Execute();
    if (!host.ErrorMsg.isEmpty())
        throw kw::Exception(host.ErrorMsg);
}

// The termination script of a transfer thread: a script file when one is found by
// that name, else the script's own text (PascalScript).
void runTransferTerminateScript(const QString &source, const QString &typeName, const kw::Variant &thread)
{
    TMyFastScript host;
    if (!FindScriptFile(source).isEmpty())
        host.LoadFromFile(source);
    else
        host.SetLines(textLines(source));
    // Both names stand for the same thread. They are set before Compile so that the compiler knows
    // them with their type, and again after it so that the run starts with the thread in both.
    host.SetVariable(QStringLiteral("SelfThread"), typeName, thread);
    host.SetVariable(QStringLiteral("Sender"), typeName, thread);
    if (!host.Compile())
        host.RaiseErrorStr();
    host.SetVariable(QStringLiteral("SelfThread"), typeName, thread);
    host.SetVariable(QStringLiteral("Sender"), typeName, thread);
    host.Execute();
    if (!host.ErrorMsg.isEmpty())
        throw kw::Exception(host.ErrorMsg);
}

}  // namespace

// Meant for program start, before a hook is used. Libraries and modules are registered first and
// the runners that build hosts are handed out after them.
void InstallScriptHost()
{
    InstallScriptLibraries();
    InstallFibScriptFunctions();
    InstallDBFScriptFunctions();
    // Needed even though each host does it too: plain engine scripts, such as those of
    // runVBScript, call AddRTTI without a TMyFastScript having been created.
    registerHostModule();
    InstallDatabaseScriptFunctions();
    InstallPackerScriptFunctions();
    InstallSynapseScriptModule();
    InstallJSONScriptModule();
    InstallXMLScriptModule();
    InstallFlexCelScriptModule();
    SetEngineScriptRunner(runEngineScript);
    TActiveScript::SetVBScriptRunner(runVBScript);
    // The window is modal, so the failing call waits here until the user closes it. The runners
    // above that set UseGlobalException to false read the error from the host themselves.
    TActiveScript::SetGlobalErrorHandler([](const QString &Description, const QString &Source) {
        TExceptForm form;
        form.SetScriptError(Description, Source);
        kw::widgets::execModal(&form);
    });
    InstallScriptCommandRunner();
    InstallScriptReportManagers();
    TDMHooks::RunActiveScriptFile = runActiveScriptFile;
    TDMHooks::RunEngineScriptFile = runEngineScriptFile;
    TTradeScriptHooks::RunActiveScript = runTradeActiveScript;
    // Uses the same lookup as LoadFromFile, so the existence test and the later load follow the
    // same folder order.
    TTradeScriptHooks::EngineScriptExists = [](const QString &name) { return !FindScriptFile(name).isEmpty(); };
    TTradeScriptHooks::RunEngineScript = runTradeEngineScript;
    TkwTransferThreadHooks::RunTerminateScript = runTransferTerminateScript;
    InstallMailCommandScripts();
}
