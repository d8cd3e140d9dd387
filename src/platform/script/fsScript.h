#pragma once

// The script engine object and its registry: modules fill it with routines, classes,
// types, constants and variables (each routine with its full declaration text, a
// category and a description shown to users); scripts in any dialect compile against it.

#include "platform/script/ScriptAst.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class TfsScript;
class TfsClassVariable;
class TfsRTTIModule;
class TfsCustomEvent;

// Arguments of one call, by zero-based position in the declaration; var arguments are
// written back with SetParam.
class TfsMethodHelper
{
public:
    TfsMethodHelper(TfsScript *script, kw::Variant *args, int count)
        : m_script(script), m_args(args), m_count(count) {}
    int ParamCount() const { return m_count; }
    const kw::Variant &Params(int i) const;
    void SetParam(int i, const kw::Variant &v);
    TfsScript *Script() const { return m_script; }
    // For a constructor: the class the script named (may be a descendant of the class
    // the constructor was registered on).
    TfsClassVariable *ConstructedClass = nullptr;

    QString asString(int i) const;
    qint64 asInt(int i) const;
    double asFloat(int i) const;
    bool asBool(int i) const;
    // The object argument at i cast to T; nil gives nullptr; a stale or foreign
    // object raises "Invalid class typecast".
    template <class T>
    T *asObject(int i) const;

private:
    TfsScript *m_script;
    kw::Variant *m_args;
    int m_count;
};

using TfsCallMethodNewEvent = std::function<kw::Variant(kw::VariantObject *Instance, TfsClassVariable *ClassType,
                                                     const QString &MethodName, TfsMethodHelper &Caller)>;
using TfsCallMethodEvent = std::function<kw::Variant(kw::VariantObject *Instance, TfsClassVariable *ClassType,
                                                  const QString &MethodName, kw::Variant &Params)>;
using TfsGetValueEvent = std::function<kw::Variant(kw::VariantObject *Instance, TfsClassVariable *ClassType,
                                                const QString &PropName)>;
using TfsSetValueEvent = std::function<void(kw::VariantObject *Instance, TfsClassVariable *ClassType,
                                             const QString &PropName, const kw::Variant &Value)>;

// The script routine an event is bound to.
class TfsEventHandler
{
public:
    TfsEventHandler() = default;
    TfsEventHandler(TfsScript *script, const QString &procName) : m_script(script), m_proc(procName) {}
    // Calls the procedure; var parameters come back in args.
    kw::Variant Call(std::vector<kw::Variant> &args) const;
    const QString &Name() const { return m_proc; }
    TfsScript *Script() const { return m_script; }

private:
    TfsScript *m_script = nullptr;
    QString m_proc;
};

// An event adapter: connects one event of one object to a script procedure. Attach
// installs the adapter's handler on the object's event, Detach removes it.
class TfsCustomEvent
{
public:
    TfsCustomEvent(kw::VariantObject *AObject, const TfsEventHandler &AHandler)
        : Instance(AObject), Handler(AHandler) {}
    virtual ~TfsCustomEvent() = default;
    virtual void Attach() = 0;
    virtual void Detach() = 0;

    kw::VariantObject *Instance;
    TfsEventHandler Handler;
};
using TfsEventAdapterClass = std::function<std::unique_ptr<TfsCustomEvent>(kw::VariantObject *, const TfsEventHandler &)>;

// An object that raises plain notifications (Sender only) by event name; the engine's
// notify adapter binds script procedures to it.
class TfsNotifySource
{
public:
    virtual ~TfsNotifySource() = default;
    virtual void setNotifyHandler(const QString &eventName, std::function<void(kw::VariantObject *sender)> handler) = 0;
};

class TfsNotifyEvent : public TfsCustomEvent
{
public:
    TfsNotifyEvent(kw::VariantObject *AObject, const TfsEventHandler &AHandler, const QString &eventName)
        : TfsCustomEvent(AObject, AHandler), m_event(eventName) {}
    void Attach() override;
    void Detach() override;
    void DoEvent(kw::VariantObject *Sender);
    static TfsEventAdapterClass adapter(const QString &eventName);

private:
    QString m_event;
};

// One registered routine, constructor, method, property or event.
struct TfsMember
{
    enum Kind { Function, Method, Constructor, Property, IndexProperty, Event };
    Kind kind = Function;
    QString name;         // as declared
    QString upperName;
    QString text;         // the declaration exactly as registered
    QString category;
    QString description;
    std::vector<kw::script::ParamDef> params;
    kw::script::TypeRef result;
    bool isFunction = false;
    TfsClassVariable *owner = nullptr;
    TfsCallMethodNewEvent call;
    TfsCallMethodEvent callOld;
    TfsGetValueEvent getter;
    TfsSetValueEvent setter;
    TfsEventAdapterClass adapter;
    bool isDefault = false;
    // The routine computes its result from its arguments alone: it runs no script code and
    // no event loop and reads or writes no script variable (apart from its var parameters).
    // The interpreter may then skip guarding a variable while a call of it is evaluated.
    bool argumentsOnly = false;

    kw::Variant invoke(TfsScript *script, kw::VariantObject *instance, TfsClassVariable *constructed,
                   kw::Variant *args, int count) const;
};

using TfsObjectFactory = std::function<std::shared_ptr<kw::VariantObject>()>;

class TfsClassVariable
{
public:
    TfsClassVariable(const QString &name, TfsClassVariable *parent, const QString &ancestorName);

    TfsMember *AddConstructor(const QString &declaration, const TfsCallMethodNewEvent &call);
    TfsMember *AddMethod(const QString &declaration, const TfsCallMethodNewEvent &call);
    TfsMember *AddMethod(const QString &declaration, const TfsCallMethodEvent &call);
    TfsMember *AddProperty(const QString &name, const QString &typeName, const TfsGetValueEvent &getter,
                           const TfsSetValueEvent &setter = {});
    // Indexed property: the call-back receives "<NAME>.GET" (index arguments) and
    // "<NAME>.SET" (index arguments, then the value).
    TfsMember *AddIndexProperty(const QString &name, const QString &indexTypes, const QString &typeName,
                                const TfsCallMethodNewEvent &call, bool readOnly = false);
    TfsMember *AddDefaultProperty(const QString &name, const QString &indexTypes, const QString &typeName,
                                  const TfsCallMethodNewEvent &call, bool readOnly = false);
    TfsMember *AddEvent(const QString &name, const TfsEventAdapterClass &adapter);

    // Member by name, case-insensitive, here and in the ancestors.
    TfsMember *Find(const QString &name) const;
    TfsMember *FindOwn(const QString &name) const;
    TfsMember *DefaultProperty() const;
    bool InheritsFrom(const TfsClassVariable *other) const;
    bool isNamed(const QString &name) const { return Name.compare(name, Qt::CaseInsensitive) == 0; }

    QString Name;
    QString AncestorName;
    TfsClassVariable *Parent;
    TfsObjectFactory Factory;   // creates a bare object of this class (constructors fill it)
    std::vector<std::unique_ptr<TfsMember>> Members;   // in registration order

private:
    TfsMember *addMember(std::unique_ptr<TfsMember> m);
    QHash<QString, TfsMember *> m_index;
};

// Base of every script module. A module registers everything in its constructor.
class TfsRTTIModule
{
public:
    explicit TfsRTTIModule(TfsScript *AScript) : Script(AScript) {}
    virtual ~TfsRTTIModule() = default;
    TfsScript *const Script;
};

using TfsRTTIModuleClass = std::function<std::unique_ptr<TfsRTTIModule>(TfsScript *)>;

// The process-wide list of module classes, in registration order. The engine's own
// system modules stay at its head.
QList<TfsRTTIModuleClass> &fsRTTIModules();
void fsAddRTTIModule(const TfsRTTIModuleClass &moduleClass);
template <class M>
void fsAddRTTIModule()
{
    fsAddRTTIModule([](TfsScript *s) { return std::unique_ptr<TfsRTTIModule>(new M(s)); });
}

// A script front end: turns the text of one dialect into the shared program tree.
namespace kw::script { class ScriptBinder; }
class TfsFrontEnd
{
public:
    virtual ~TfsFrontEnd() = default;
    virtual void compileProgram(kw::script::ScriptBinder &b, const QString &text, int unit) = 0;
    virtual kw::script::ExprPtr compileExpression(kw::script::ScriptBinder &b, const QString &text) = 0;
};
using TfsFrontEndFactory = std::function<std::unique_ptr<TfsFrontEnd>()>;
void fsRegisterDialect(const QString &name, const TfsFrontEndFactory &factory);
QStringList fsDialects();

struct TfsItem
{
    enum Kind { None, Method, Const, Variable, Class, Type, EnumType } kind = None;
    TfsMember *method = nullptr;
    TfsClassVariable *cls = nullptr;
    int index = -1;          // Const: constants index; Variable: globals slot; Type: types index
    const TfsScript *owner = nullptr;   // the engine object that registered it
};

// The process-wide engine object that holds the engine's own system library; every
// engine object sees it as its parent.
TfsScript *fsGlobalUnit();
TfsScript *fsGlobalUnitOrNull();   // nullptr while the global unit is being built

// Where ShowMessage goes when an engine object has no OnMessage of its own: the program
// installs its message dialog here at start-up (the engine itself shows no windows).
void fsSetMessageHook(const std::function<void(const QString &)> &hook);

// The program is ending: every script run under way (in any thread) stops at its next
// statement or inside Sleep; its finally blocks run and its error says that the program
// ends. Runs started afterwards are not affected. Not for signal handlers.
void fsStopAllRuns();

class TfsScript
{
public:
    // Without a parent the engine's global unit is the parent.
    explicit TfsScript(TfsScript *parent = nullptr);
    virtual ~TfsScript();
    TfsScript(const TfsScript &) = delete;
    TfsScript &operator=(const TfsScript &) = delete;

    // Creates every listed module once (the first call only).
    void AddRTTI();

    TfsMember *AddMethod(const QString &declaration, const TfsCallMethodNewEvent &call,
                         const QString &category = QString(), const QString &description = QString());
    TfsMember *AddMethod(const QString &declaration, const TfsCallMethodEvent &call,
                         const QString &category = QString(), const QString &description = QString());
    void AddEnum(const QString &typeName, const QString &names);
    void AddEnumSet(const QString &typeName, const QString &names);
    void AddType(const QString &typeName, kw::script::TypeKind kind);
    void AddVariable(const QString &name, const QString &typeName, const kw::Variant &value);
    void AddConst(const QString &name, const QString &typeName, const kw::Variant &value);
    void AddObject(const QString &name, const std::shared_ptr<kw::VariantObject> &obj);
    // Returns nullptr when a class of that name is known already.
    TfsClassVariable *AddClass(const QString &name, const QString &ancestor, const TfsObjectFactory &factory = {});

    // Case-insensitive, here and then in the parent engine.
    TfsItem Find(const QString &name) const;
    TfsClassVariable *FindClass(const QString &name) const;
    // The class record of a live object (by its registered C++ class), or nullptr.
    TfsClassVariable *ClassOf(const kw::VariantObject *obj) const;

    // Running.
    QStringList Lines;
    QString SyntaxType = QStringLiteral("PascalScript");
    QStringList IncludePath;
    QStringList Macros;
    kw::VariantObject *AddedBy = nullptr;
    bool MainProg = true;
    bool ExtendedCharset = false;
    QString ErrorMsg;
    QString ErrorPos;     // "row:col"
    QString ErrorUnit;

    // Compile, Execute, Run and Clear raise kw::Exception on an engine that is running
    // (called from its own script, an event it runs or a script it started): the
    // program tree they would replace is the one being executed.
    bool Compile();
    void Execute();
    bool Run();
    void Terminate();
    bool IsRunning() const { return m_running; }
    kw::Variant Evaluate(const QString &expression);
    bool EvaluateFailed() const { return m_evalFailed; }
    kw::Variant CallFunction(const QString &name, const kw::Variant &params);
    kw::Variant CallFunction1(const QString &name, kw::Variant &params);
    kw::Variant CallFunction(const QString &name, std::vector<kw::Variant> &args);
    bool HasFunction(const QString &name) const;
    // Sets a variable of the script or of the engine; an unknown name adds a variable.
    void SetVariable(const QString &name, const kw::Variant &value, const QString &typeName = QStringLiteral("kw::Variant"));
    kw::Variant GetVariable(const QString &name) const;
    void Clear();

    // The text of a unit named in "uses" or an include directive; throws kw::Exception
    // with the message to report when it cannot be found.
    std::function<QString(const QString &unitName)> OnGetUnit;
    // Output of ShowMessage and similar: the host shows it in the program's dialogs.
    std::function<void(const QString &text)> OnMessage;

    // Debugging: the hook runs before each statement while set.
    std::function<void(TfsScript *, const QString &unit, int line, int col)> OnRunLine;
    void SetBreakpoints(const QList<int> &lines);   // lines of the main text
    void Pause() { m_stepping = true; }             // stops before the next statement
    void Step() { m_stepping = true; }
    std::function<void(TfsScript *, int line)> OnPause;   // host keeps the thread here while paused
    int CurrentLine() const { return m_ctx ? m_ctx->current.line : 0; }
    QString CurrentPos() const;
    bool IsExecutableLine(int line, int unit = 0) const;

    // Registry contents, for the editor's lists and tests.
    const std::vector<TfsMember *> &Functions() const { return m_functionList; }
    const std::vector<TfsClassVariable *> &Classes() const { return m_classList; }
    struct EnumInfo { QString name; QStringList members; bool isSet; };
    const std::vector<EnumInfo> &Enums() const { return m_enums; }
    struct VarInfo { QString name; QString typeName; int slot; };
    const std::vector<VarInfo> &Variables() const { return m_vars; }
    // The contents listing: sections "Functions", "Classes", "Types", "Variables".
    QString ContentsXml() const;

    TfsScript *Parent() const { return m_parent; }
    void showMessage(const QString &text);
    kw::script::Program *program() { return m_program.get(); }
    kw::script::SlotStore &globals() { return m_globals; }
    kw::script::Context *context() { return m_ctx; }
    const kw::Variant &constValue(int i) const { return m_consts[size_t(i)].value; }
    bool isGlobalUnit() const { return m_isGlobal; }
    kw::script::TypeKind typeKindOf(const QString &typeName, bool *known = nullptr) const;
    QString ClassNameOf(const kw::Variant &v) const;
    QString unitText(const QString &name);

private:
    friend class kw::script::ScriptBinder;
    struct ConstInfo { QString name; QString typeName; kw::Variant value; };
    struct TypeInfo { QString name; kw::script::TypeKind kind; };
    void registerName(const QString &name, const TfsItem &item);
    void refuseWhileRunning(const char *what) const;
    void addEnumeration(const QString &typeName, const QString &names, bool isSet);
    void resetProgram();
    void fail(const QString &msg, const kw::script::SrcPos &pos);
    void runLine(const kw::script::SrcPos &pos);
    kw::script::FunctionDef *findFunction(const QString &name) const;

    TfsScript *m_parent;
    const quint64 m_serial;   // never reused, unlike an address: objects cache class records by it
    bool m_isGlobal = false;
    bool m_rttiAdded = false;
    std::vector<std::unique_ptr<TfsRTTIModule>> m_modules;
    std::vector<std::unique_ptr<TfsMember>> m_ownedMembers;
    std::vector<std::unique_ptr<TfsClassVariable>> m_ownedClasses;
    std::vector<TfsMember *> m_functionList;
    std::vector<TfsClassVariable *> m_classList;
    QHash<const std::type_info *, TfsClassVariable *> m_byType;
    std::vector<EnumInfo> m_enums;
    std::vector<VarInfo> m_vars;
    std::vector<ConstInfo> m_consts;
    std::vector<TypeInfo> m_types;
    QHash<QString, TfsItem> m_names;      // upper-case name -> item
    kw::script::SlotStore m_globals;          // registered variables first, then the program's
    int m_registeredGlobals = 0;
    std::unique_ptr<kw::script::Program> m_program;
    std::unique_ptr<kw::script::ScriptBinder> m_binder;   // names of the compiled program
    int m_registeredVars = 0;
    bool m_compiled = false;
    bool m_running = false;
    bool m_evalFailed = false;
    bool m_stepping = false;
    QHash<int, bool> m_breakpoints;
    kw::script::Context *m_ctx = nullptr;
    kw::script::DebugHooks m_hooks;
    struct BoundEvent
    {
        kw::VariantObject *obj;
        std::weak_ptr<kw::VariantObject> alive;   // an adapter is detached only from a live object
        QString event;
        std::unique_ptr<TfsCustomEvent> adapter;
        void detach()
        {
            if (auto o = alive.lock())
                adapter->Detach();
        }
    };
    std::vector<BoundEvent> m_events;
    friend class TfsEventHandler;
    friend struct kw::script::MemberExpr;
    friend struct kw::script::WithNameExpr;

public:
    // Binds (or with an empty handler unbinds) a script procedure to an object's event.
    void bindEvent(const std::shared_ptr<kw::VariantObject> &obj, TfsMember *event, const QString &procName);
    // The script value of an object known to scripts (Null for nil or an unknown object).
    kw::Variant objectValue(kw::VariantObject *obj) const;
    // Registers the C++ type of a class so objects can be told apart at run time.
    template <class T>
    void registerType(TfsClassVariable *cls) { if (cls) m_byType.insert(&typeid(T), cls); }
};

// Helper for modules: a checked cast of Instance; raises "Invalid class typecast".
template <class T>
T *fsCast(kw::VariantObject *obj)
{
    if (!obj)
        return nullptr;
    T *t = dynamic_cast<T *>(obj);
    if (!t)
        kw::script::raiseError(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
    return t;
}

// The instance a method or property handler works on: nil raises the access-violation error,
// an object of another class "Invalid class typecast". Never returns null.
template <class T>
T *fsSelf(kw::VariantObject *obj)
{
    if (!obj)
        kw::script::raiseNilObject();
    return fsCast<T>(obj);
}

template <class T>
T *TfsMethodHelper::asObject(int i) const
{
    return fsCast<T>(kw::script::toObject(Params(i)).get());
}
