/*
 * Runs scripts for a host program: the host registers functions, classes, types, constants and
 * variables with an engine, which compiles script text against those names and executes it.
 * Engines form a chain of parents that ends in one shared global unit holding the system library,
 * and a name not found in an engine is looked up along that chain. Compile fills a program and its
 * binder, Execute runs its code in a context, and CallFunction and Evaluate either join the run in
 * progress or open a short one of their own. Event adapters lead back from host objects into
 * CallFunction. The running flag and the current context are shared by these paths, so the program
 * cannot be replaced while it is in use.
 */
#include "platform/script/fsScript.h"

#include "platform/script/PascalFrontEnd.h"
#include "platform/script/ScriptBinder.h"
#include "platform/script/ScriptCode.h"
#include "platform/script/ScriptDeclaration.h"
#include "platform/script/ScriptObjects.h"
#include "platform/script/SystemLibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamWriter>
#include <atomic>
#include <mutex>

using namespace kw::script;

namespace {

// The map is keyed by the upper-cased name, while order keeps each name as it was first spelled,
// for display. The lock covers both, since registration changes them together.
struct Dialects
{
    std::mutex lock;
    QHash<QString, TfsFrontEndFactory> byName;
    QStringList order;
};

Dialects &dialects()
{
    static Dialects d;
    static std::once_flag once;
    // The built-in dialect is put in before a reference is first handed out, so no caller sees an
    // empty table. This step needs no lock, because other threads wait in call_once until it is
    // done.
    std::call_once(once, [] {
        d.byName.insert(QStringLiteral("PASCALSCRIPT"), [] { return std::make_unique<PascalFrontEnd>(); });
        d.order << QStringLiteral("PascalScript");
    });
    return d;
}

QString posText(const SrcPos &p)
{
    return QStringLiteral("%1:%2").arg(p.line).arg(p.col);
}

// The error of a run stopped because the program ends.
QString stoppedForEndText()
{
    return QStringLiteral("Выполнение скрипта прервано: программа завершается");
}

} // namespace

// ---- TfsMethodHelper --------------------------------------------------------------

const kw::Variant &TfsMethodHelper::Params(int i) const
{
    // Params returns a reference, so an index out of range needs a value that outlives the call.
    // This one empty value serves every such read, and the as... conversions below then work on
    // it.
    static const kw::Variant empty;
    if (i < 0 || i >= m_count)
        return empty;
    return m_args[i];
}

// Writes straight into the caller's argument array, which is how a routine hands back a parameter
// passed by reference. An index out of range is ignored.
void TfsMethodHelper::SetParam(int i, const kw::Variant &v)
{
    if (i >= 0 && i < m_count)
        m_args[i] = v;
}

QString TfsMethodHelper::asString(int i) const { return toStr(Params(i)); }
qint64 TfsMethodHelper::asInt(int i) const { return toInt(Params(i)); }
double TfsMethodHelper::asFloat(int i) const { return toFloat(Params(i)); }
bool TfsMethodHelper::asBool(int i) const { return toBool(Params(i)); }

// ---- members and classes -------------------------------------------------------------

kw::Variant TfsMember::invoke(TfsScript *script, kw::VariantObject *instance, TfsClassVariable *constructed,
                              kw::Variant *args, int count) const
{
    // The newer handler form wins when both are set. It works on the caller's array directly, so
    // changes made through SetParam need no copying back.
    if (call) {
        TfsMethodHelper h(script, args, count);
        h.ConstructedClass = constructed;
        return call(instance, owner, upperName, h);
    }
    if (callOld) {
        // The older handler form takes all arguments as one variant array with bounds 0 to count -
        // 1. With no arguments the bounds are 0 and -1, an array without elements.
        kw::VarArray arr(0, count - 1);
        for (int i = 0; i < count; ++i)
            arr.at(i) = args[i];
        kw::Variant params(std::move(arr));
        kw::Variant r = callOld(instance, owner, upperName, params);
        // The handler had params by reference and may have put something else there, so the shape
        // is tested before the values are copied back. If it leaves an array 0..1 for three
        // arguments, the first two are updated and the third keeps its value.
        if (params.isArray() && params.array().dimCount() == 1) {
            const kw::VarArray &back = params.array();
            for (int i = 0; i < count && i <= back.highBound(1); ++i)
                args[i] = back.at(i);
        }
        return r;
    }
    // A member with neither handler form gives an empty value and raises nothing.
    return kw::Variant();
}

TfsClassVariable::TfsClassVariable(const QString &name, TfsClassVariable *parent, const QString &ancestorName)
    : Name(name), AncestorName(ancestorName), Parent(parent)
{
}

// Members keeps every definition, in order, for the contents listing, while m_index serves lookup
// by name. The returned pointer remains good when Members grows, because only the owning pointers
// move and not the members themselves.
TfsMember *TfsClassVariable::addMember(std::unique_ptr<TfsMember> m)
{
    m->owner = this;
    TfsMember *raw = m.get();
    if (!m_index.contains(raw->upperName))
        m_index.insert(raw->upperName, raw);   // the first definition stays
    Members.push_back(std::move(m));
    return raw;
}

// The declaration is parsed against the global unit. While that unit is still being filled, the
// filling thread gets it in its unfinished state, so a declaration there can refer only to names
// registered before it.
TfsMember *TfsClassVariable::AddConstructor(const QString &declaration, const TfsCallMethodNewEvent &call)
{
    auto m = parseDeclaration(declaration, fsGlobalUnitOrNull());
    m->kind = TfsMember::Constructor;
    m->call = call;
    return addMember(std::move(m));
}

TfsMember *TfsClassVariable::AddMethod(const QString &declaration, const TfsCallMethodNewEvent &call)
{
    auto m = parseDeclaration(declaration, fsGlobalUnitOrNull());
    // A declaration that the parser took for a constructor keeps that kind. Anything else,
    // function or procedure alike, becomes a method of the class.
    if (m->kind != TfsMember::Constructor)
        m->kind = TfsMember::Method;
    m->call = call;
    return addMember(std::move(m));
}

TfsMember *TfsClassVariable::AddMethod(const QString &declaration, const TfsCallMethodEvent &call)
{
    // The empty handler has to be of the newer type: it selects the other overload, and it leaves
    // call unset so that invoke goes on to callOld.
    TfsMember *m = AddMethod(declaration, TfsCallMethodNewEvent());
    m->callOld = call;
    return m;
}

TfsMember *TfsClassVariable::AddProperty(const QString &name, const QString &typeName, const TfsGetValueEvent &getter,
                                         const TfsSetValueEvent &setter)
{
    auto m = std::make_unique<TfsMember>();
    m->kind = TfsMember::Property;
    m->name = name;
    m->upperName = upperName(name);
    // No declaration is parsed for a property. This text is made up for the contents listing, and
    // the type is kept by name in result.
    m->text = QStringLiteral("property %1: %2").arg(name, typeName);
    m->result.name = typeName;
    m->getter = getter;
    m->setter = setter;
    return addMember(std::move(m));
}

TfsMember *TfsClassVariable::AddIndexProperty(const QString &name, const QString &indexTypes, const QString &typeName,
                                              const TfsCallMethodNewEvent &call, bool readOnly)
{
    auto m = std::make_unique<TfsMember>();
    m->kind = TfsMember::IndexProperty;
    m->name = name;
    m->upperName = upperName(name);
    m->text = QStringLiteral("index property %1[%2]: %3").arg(name, indexTypes, typeName);
    m->result.name = typeName;
    m->call = call;
    // For an index property isFunction does not tell a function from a procedure: it records that
    // the property is read-only.
    m->isFunction = readOnly;
    return addMember(std::move(m));
}

TfsMember *TfsClassVariable::AddDefaultProperty(const QString &name, const QString &indexTypes, const QString &typeName,
                                                const TfsCallMethodNewEvent &call, bool readOnly)
{
    TfsMember *m = AddIndexProperty(name, indexTypes, typeName, call, readOnly);
    m->isDefault = true;
    return m;
}

TfsMember *TfsClassVariable::AddEvent(const QString &name, const TfsEventAdapterClass &adapter)
{
    auto m = std::make_unique<TfsMember>();
    m->kind = TfsMember::Event;
    m->name = name;
    m->upperName = upperName(name);
    m->text = QStringLiteral("event %1").arg(name);
    m->adapter = adapter;
    return addMember(std::move(m));
}

TfsMember *TfsClassVariable::FindOwn(const QString &name) const
{
    return m_index.value(upperName(name), nullptr);
}

// Searches from this class up through its ancestors, so a member of a descendant hides one of the
// same name above it. FindOwn is the variant that stays within the class itself.
TfsMember *TfsClassVariable::Find(const QString &name) const
{
    const QString up = upperName(name);
    for (const TfsClassVariable *c = this; c; c = c->Parent)
        if (TfsMember *m = c->m_index.value(up, nullptr))
            return m;
    return nullptr;
}

// The nearest class decides here too: a default property declared in a descendant is found before
// an inherited one.
TfsMember *TfsClassVariable::DefaultProperty() const
{
    for (const TfsClassVariable *c = this; c; c = c->Parent)
        for (const auto &m : c->Members)
            if (m->isDefault)
                return m.get();
    return nullptr;
}

// A class counts as inheriting from itself. A null argument gives false, since the loop ends
// before it could compare with null.
bool TfsClassVariable::InheritsFrom(const TfsClassVariable *other) const
{
    for (const TfsClassVariable *c = this; c; c = c->Parent)
        if (c == other)
            return true;
    return false;
}

// ---- events -----------------------------------------------------------------------

kw::Variant TfsEventHandler::Call(std::vector<kw::Variant> &args) const
{
    // A handler without an engine or a routine name does nothing and gives an empty value.
    // Otherwise the routine is looked up by name at each call, so a handler outlives a
    // recompilation as long as the new program declares that name.
    if (!m_script || m_proc.isEmpty())
        return kw::Variant();
    return m_script->CallFunction(m_proc, args);
}

// Connects only to an object that is a TfsNotifySource; with another object nothing happens. The
// stored function captures this adapter, so Detach must run before the adapter is destroyed, which
// is why the engine detaches its events before it erases them.
void TfsNotifyEvent::Attach()
{
    if (auto *src = dynamic_cast<TfsNotifySource *>(Instance))
        src->setNotifyHandler(m_event, [this](kw::VariantObject *sender) { DoEvent(sender); });
}

void TfsNotifyEvent::Detach()
{
    if (auto *src = dynamic_cast<TfsNotifySource *>(Instance))
        src->setNotifyHandler(m_event, {});
}

void TfsNotifyEvent::DoEvent(kw::VariantObject *Sender)
{
    // The sender is the object the event belongs to; scripts get it as that object.
    std::vector<kw::Variant> args;
    // The argument list gets its one entry first, as null, and the entry is replaced once an
    // engine is there to supply the object. The lookup in objectValue relies on the handle that
    // bindEvent made for this object.
    args.push_back(kw::Variant::null());
    (void)Sender;
    if (Handler.Script())
        args[0] = Handler.Script()->objectValue(Instance);
    Handler.Call(args);
}

TfsEventAdapterClass TfsNotifyEvent::adapter(const QString &eventName)
{
    // The event name is captured by value, so the returned factory can be kept and called long
    // after this function has returned. bindEvent calls it for each binding.
    return [eventName](kw::VariantObject *obj, const TfsEventHandler &h) {
        return std::unique_ptr<TfsCustomEvent>(new TfsNotifyEvent(obj, h, eventName));
    };
}

// ---- module list and dialects -----------------------------------------------------

QList<TfsRTTIModuleClass> &fsRTTIModules()
{
    // A local static is built at the first call, so a module may register itself from a static
    // initialiser in another source file, whatever order those run in.
    static QList<TfsRTTIModuleClass> list;
    return list;
}

void fsAddRTTIModule(const TfsRTTIModuleClass &moduleClass)
{
    fsRTTIModules().append(moduleClass);
}

void fsRegisterDialect(const QString &name, const TfsFrontEndFactory &factory)
{
    Dialects &d = dialects();
    std::lock_guard g(d.lock);
    // Registering a known name again replaces its factory but keeps its place and first spelling
    // in the list. After registering "pascalscript", fsDialects still lists "PascalScript" while
    // Compile uses the new factory.
    if (!d.byName.contains(name.toUpper()))
        d.order << name;
    d.byName.insert(name.toUpper(), factory);
}

QStringList fsDialects()
{
    Dialects &d = dialects();
    std::lock_guard g(d.lock);
    return d.order;
}

// ---- the engine object --------------------------------------------------------------

namespace {
// The global unit is built once, by whichever thread asks first. Only that thread
// may see it while its object is made and filled; every other thread waits in
// fsGlobalUnit() and then sees it whole.
thread_local bool t_makingGlobal = false;        // this thread runs the global unit's constructor
thread_local TfsScript *t_fillingGlobal = nullptr; // the global unit while this thread fills it
std::atomic<TfsScript *> g_global{nullptr};
} // namespace

TfsScript *fsGlobalUnit()
{
    static std::once_flag once;
    // The order of these steps matters. With t_makingGlobal set, the constructor does not ask for
    // a parent; otherwise it would call fsGlobalUnit again inside this same call_once and never
    // return. The pointer is published only after the library is filled, so the acquiring load
    // elsewhere sees a complete unit.
    std::call_once(once, [] {
        t_makingGlobal = true;
        static TfsScript global(nullptr);
        t_makingGlobal = false;
        t_fillingGlobal = &global;
        kw::script::fillSystemLibrary(global);
        t_fillingGlobal = nullptr;
        g_global.store(&global, std::memory_order_release);
    });
    return g_global.load(std::memory_order_acquire);
}

// Never waits, unlike fsGlobalUnit. The filling thread gets the unit while it is still incomplete;
// any other caller gets null until the unit is published. Code that runs during the filling must
// use this function.
TfsScript *fsGlobalUnitOrNull()
{
    if (t_fillingGlobal)
        return t_fillingGlobal;
    return t_makingGlobal ? nullptr : g_global.load(std::memory_order_acquire);
}

namespace {
// Serials begin at 1 and are not handed out twice, whereas a new engine may be placed at the
// address of a destroyed one. ClassOf therefore marks objects with the serial and not with a
// pointer to the engine.
std::atomic<quint64> g_engineSerials{0};
} // namespace

// Every engine but the global unit ends up with a parent: the one given, or else the global unit,
// which is built at this point if it does not exist yet.
TfsScript::TfsScript(TfsScript *parent) : m_parent(parent), m_serial(++g_engineSerials)
{
    if (t_makingGlobal) {
        m_isGlobal = true;
        m_parent = nullptr;
    } else if (!m_parent) {
        m_parent = fsGlobalUnit();
    }
    // The hook captures this object's address. It is reached only while a context's lineHook flag
    // is set, so runs without a debugger or breakpoints skip the call.
    m_hooks.onLine = [this](const SrcPos &p) { runLine(p); };
}

TfsScript::~TfsScript()
{
    // Objects may outlive the engine, and their handlers point at the adapters in m_events. They
    // are disconnected first, so that no object is left calling an adapter that is gone.
    for (auto &e : m_events)
        e.detach();
    m_events.clear();
}

void TfsScript::AddRTTI()
{
    if (m_rttiAdded)
        return;
    // Set before the modules are made, so a module whose construction calls AddRTTI again does not
    // start a second round.
    m_rttiAdded = true;
    // The loop walks a copy of the list, so a module that registers another one while being made
    // does not disturb it. The newcomer is not made in this round. A factory may return null to
    // leave its module out.
    const QList<TfsRTTIModuleClass> list = fsRTTIModules();
    for (const TfsRTTIModuleClass &make : list)
        if (auto m = make(this))
            m_modules.push_back(std::move(m));
}

void TfsScript::registerName(const QString &name, const TfsItem &item)
{
    const QString up = upperName(name.trimmed());
    if (up.isEmpty() || m_names.contains(up))
        return;   // the first definition of a name stays
    TfsItem it = item;
    // An item's index counts within the tables of the engine that registered it. Since Find may
    // return an item of a parent, the index must be used with owner's tables and not with those of
    // the engine that was asked.
    it.owner = this;
    m_names.insert(up, it);
}

TfsMember *TfsScript::AddMethod(const QString &declaration, const TfsCallMethodNewEvent &call, const QString &category,
                                const QString &description)
{
    auto m = parseDeclaration(declaration, this);
    // Routines added to an engine are always of kind Function, whatever the parser made of the
    // declaration. One whose name is already taken still joins m_functionList and is listed, but
    // lookup goes on finding the earlier definition.
    m->kind = TfsMember::Function;
    m->call = call;
    m->category = category;
    m->description = description;
    TfsMember *raw = m.get();
    m_ownedMembers.push_back(std::move(m));
    m_functionList.push_back(raw);
    TfsItem it;
    it.kind = TfsItem::Method;
    it.method = raw;
    registerName(raw->name, it);
    return raw;
}

TfsMember *TfsScript::AddMethod(const QString &declaration, const TfsCallMethodEvent &call, const QString &category,
                                const QString &description)
{
    TfsMember *m = AddMethod(declaration, TfsCallMethodNewEvent(), category, description);
    m->callOld = call;
    return m;
}

void TfsScript::AddEnum(const QString &typeName, const QString &names)
{
    addEnumeration(typeName, names, false);
}

// A set type's members stand for their bit numbers; [a, b] builds the mask.
void TfsScript::AddEnumSet(const QString &typeName, const QString &names)
{
    addEnumeration(typeName, names, true);
}

// Numbers the names from 0 in the order given and registers each one as a constant. "a, b,,c"
// gives a = 0, b = 1, c = 2, since empty parts are dropped before counting. A name that is already
// taken still uses up its number, but keeps its earlier meaning in lookups.
void TfsScript::addEnumeration(const QString &typeName, const QString &names, bool isSet)
{
    QStringList members;
    int ord = 0;
    for (const QString &n : names.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const QString name = n.trimmed();
        members << name;
        m_consts.push_back({name, typeName, kw::Variant(qint32(ord++))});
        TfsItem it;
        it.kind = TfsItem::Const;
        it.index = int(m_consts.size()) - 1;
        registerName(name, it);
    }
    m_enums.push_back({typeName, members, isSet});
    m_types.push_back({typeName, isSet ? TypeKind::Set : TypeKind::Enum});
    TfsItem t;
    t.kind = TfsItem::EnumType;
    // The index points into m_types and not into m_enums. AddType uses the same table, so
    // typeKindOf can read the kind of both sorts of item in the same way.
    t.index = int(m_types.size()) - 1;
    registerName(typeName, t);
}

void TfsScript::AddType(const QString &typeName, TypeKind kind)
{
    m_types.push_back({typeName, kind});
    TfsItem t;
    t.kind = TfsItem::Type;
    t.index = int(m_types.size()) - 1;
    registerName(typeName, t);
}

void TfsScript::AddVariable(const QString &name, const QString &typeName, const kw::Variant &value)
{
    const QString up = upperName(name);
    auto it = m_names.find(up);
    // Adding a variable that this engine already has only replaces its value: the slot and the
    // declared type stay, and the type name passed now is not looked at. A variable of the same
    // name in a parent does not count, since only this engine's names are searched.
    if (it != m_names.end() && it->kind == TfsItem::Variable) {
        m_globals[size_t(it->index)] = value;
        return;
    }
    TypeRef t;
    t.name = typeName;
    t.kind = typeKindOf(typeName);
    const int slot = int(m_globals.size());
    // Variant and object variables take the value as it is; for other types it is converted, so
    // the slot holds the declared type from the start.
    m_globals.push_back(t.kind == TypeKind::Variant || t.kind == TypeKind::Object ? value : coerce(t.kind, value));
    m_vars.push_back({name, typeName, slot});
    TfsItem item;
    item.kind = TfsItem::Variable;
    item.index = slot;
    registerName(name, item);
    // While there is no program, the counts follow each addition. They mark the leading part of
    // both tables that belongs to the host, which resetProgram keeps when it cuts off the rest.
    if (!m_program) {
        m_registeredGlobals = int(m_globals.size());
        m_registeredVars = int(m_vars.size());
    }
}

void TfsScript::AddConst(const QString &name, const QString &typeName, const kw::Variant &value)
{
    const TypeKind k = typeKindOf(typeName);
    m_consts.push_back({name, typeName, k == TypeKind::Variant ? value : coerce(k, value)});
    TfsItem it;
    it.kind = TfsItem::Const;
    it.index = int(m_consts.size()) - 1;
    registerName(name, it);
}

void TfsScript::AddObject(const QString &name, const std::shared_ptr<kw::VariantObject> &obj)
{
    // The object's class name becomes the declared type, or TObject when there is no object.
    // Adding another object under the same name swaps the value only, as AddVariable does for any
    // known variable.
    AddVariable(name, obj ? obj->className() : QStringLiteral("TObject"), vObject(obj));
}

TfsClassVariable *TfsScript::AddClass(const QString &name, const QString &ancestor, const TfsObjectFactory &factory)
{
    // A class of this name anywhere along the parent chain makes the call return null, so a caller
    // that adds members must test the result.
    if (FindClass(name))
        return nullptr;
    // The ancestor has to be registered first. If it is not found, the class gets no parent and
    // inherits nothing, although AncestorName still keeps the text for the listing.
    TfsClassVariable *parent = ancestor.isEmpty() ? nullptr : FindClass(ancestor);
    auto cls = std::make_unique<TfsClassVariable>(name, parent, ancestor);
    cls->Factory = factory;
    TfsClassVariable *raw = cls.get();
    m_ownedClasses.push_back(std::move(cls));
    m_classList.push_back(raw);
    TfsItem it;
    it.kind = TfsItem::Class;
    it.cls = raw;
    registerName(name, it);
    return raw;
}

// The nearest engine wins, so a name registered here hides the same name in a parent. This holds
// across kinds: a variable here hides a parent's class, and FindClass then gives null. An unknown
// name gives a default item.
TfsItem TfsScript::Find(const QString &name) const
{
    const QString up = upperName(name.trimmed());
    for (const TfsScript *s = this; s; s = s->m_parent) {
        auto it = s->m_names.find(up);
        if (it != s->m_names.end())
            return it.value();
    }
    return TfsItem();
}

TfsClassVariable *TfsScript::FindClass(const QString &name) const
{
    const TfsItem it = Find(name);
    return it.kind == TfsItem::Class ? it.cls : nullptr;
}

TfsClassVariable *TfsScript::ClassOf(const kw::VariantObject *obj) const
{
    if (!obj)
        return nullptr;
    kw::VariantObject::ScriptMarks &marks = obj->scriptMarks;
    // The record found last time is kept on the object itself, together with the serial of the
    // engine that found it. An object used by two engines in turn is looked up afresh at each
    // change, because it has room for one engine's mark only.
    if (marks.engine == m_serial)
        return static_cast<TfsClassVariable *>(const_cast<void *>(marks.classRecord));
    TfsClassVariable *k = FindClass(obj->className());
    if (k) {   // a class registered later may still answer an unknown name
        marks.engine = m_serial;
        marks.classRecord = k;
    }
    return k;
}

QString TfsScript::ClassNameOf(const kw::Variant &v) const
{
    return v.isObject() ? v.object()->className() : QString();
}

kw::Variant TfsScript::objectValue(kw::VariantObject *obj) const
{
    if (!obj)
        return kw::Variant::null();
    // objects handed to scripts are held by shared pointers; find the owning one
    return ObjectHandles::valueOf(obj);
}

// Resolves a type name in a fixed order: built-in names, then anything beginning with "array",
// then the registered names. "array of Integer" is thus an Array without its element type being
// examined. An unknown name gives Variant, as a declared Variant does, and only the known flag
// tells the two apart.
TypeKind TfsScript::typeKindOf(const QString &typeName, bool *known) const
{
    static const QHash<QString, TypeKind> builtin = {
        {"INTEGER", TypeKind::Int}, {"LONGINT", TypeKind::Int}, {"BYTE", TypeKind::Byte}, {"WORD", TypeKind::Word},
        {"SMALLINT", TypeKind::SmallInt}, {"SHORTINT", TypeKind::ShortInt}, {"CARDINAL", TypeKind::Cardinal},
        {"LONGWORD", TypeKind::Cardinal}, {"DWORD", TypeKind::Cardinal}, {"INT64", TypeKind::Int64},
        {"UINT64", TypeKind::Int64}, {"NATIVEINT", TypeKind::Int64}, {"THANDLE", TypeKind::Int64},
        {"TCOLOR", TypeKind::Int},
        {"DOUBLE", TypeKind::Float}, {"EXTENDED", TypeKind::Float}, {"REAL", TypeKind::Float},
        {"SINGLE", TypeKind::Float}, {"CURRENCY", TypeKind::Currency}, {"STRING", TypeKind::String},
        {"ANSISTRING", TypeKind::String}, {"WIDESTRING", TypeKind::String}, {"UNICODESTRING", TypeKind::String},
        {"SHORTSTRING", TypeKind::String}, {"PCHAR", TypeKind::String}, {"TCAPTION", TypeKind::String},
        {"TFILENAME", TypeKind::String}, {"CHAR", TypeKind::Char}, {"WIDECHAR", TypeKind::Char},
        {"ANSICHAR", TypeKind::Char}, {"BOOLEAN", TypeKind::Bool}, {"BOOL", TypeKind::Bool},
        {"TDATETIME", TypeKind::Date}, {"TDATE", TypeKind::Date}, {"TTIME", TypeKind::Date},
        {"VARIANT", TypeKind::Variant}, {"OLEVARIANT", TypeKind::Variant}, {"POINTER", TypeKind::Variant},
        {"TCLASS", TypeKind::Variant}, {"ARRAY", TypeKind::Array}};
    const QString up = upperName(typeName.trimmed());
    if (known)
        *known = true;
    auto b = builtin.find(up);
    if (b != builtin.end())
        return b.value();
    if (up.startsWith(QLatin1String("ARRAY")))
        return TypeKind::Array;
    const TfsItem it = Find(up);
    if (it.kind == TfsItem::Class)
        return TypeKind::Object;
    // The index belongs to the table of the engine that registered the type, which may be a
    // parent, hence the way through owner.
    if ((it.kind == TfsItem::Type || it.kind == TfsItem::EnumType) && it.owner)
        return it.owner->m_types[size_t(it.index)].kind;
    if (known)
        *known = false;
    return TypeKind::Variant;
}

QString TfsScript::unitText(const QString &name)
{
    // A host that sets OnGetUnit takes over completely, and the file search below is not tried
    // even as a fallback.
    if (OnGetUnit)
        return OnGetUnit(name);
    QStringList candidates;
    if (QFileInfo(name).isAbsolute())
        candidates << name;
    // The directories are tried in the order of IncludePath, and the first file that opens is
    // used. A relative name is not tried by itself, so the current directory counts only if it is
    // listed.
    for (const QString &dir : IncludePath)
        candidates << QDir(dir).filePath(name);
    for (const QString &c : candidates) {
        QFile f(c);
        if (f.open(QIODevice::ReadOnly))
            return QString::fromUtf8(f.readAll());
    }
    throw kw::Exception(QStringLiteral("Модуль ") + name + QStringLiteral(" не найден скриптом!"));
}

void TfsScript::resetProgram()
{
    // The binder was made with a pointer to the program, so it goes first. The host's variables
    // keep their slots and present values, while what lies beyond the registered counts is cut
    // off.
    m_binder.reset();
    m_program.reset();
    m_compiled = false;
    m_globals.resize(size_t(m_registeredGlobals));
    m_vars.resize(size_t(m_registeredVars));
}

// m_running is set during Execute and also during a separate CallFunction or Evaluate. Without
// this check, host code called from a script could free the program whose code is still on the
// stack.
void TfsScript::refuseWhileRunning(const char *what) const
{
    if (m_running)
        throw kw::Exception(QStringLiteral("%1 невозможно, пока скрипт выполняется").arg(QLatin1String(what)));
}

void TfsScript::Clear()
{
    refuseWhileRunning("Clear");
    // Bound handlers call routines of the program about to go, so they are disconnected first.
    // What the host registered, such as functions, classes and variables, remains, and so do the
    // breakpoints.
    for (auto &e : m_events)
        e.detach();
    m_events.clear();
    resetProgram();
    Lines.clear();
    ErrorMsg.clear();
    ErrorPos.clear();
    ErrorUnit.clear();
}

void TfsScript::fail(const QString &msg, const SrcPos &pos)
{
    ErrorMsg = msg;
    ErrorPos = posText(pos);
    // Unit 0 is the main text and has no name, so ErrorUnit is empty for it; only an included unit
    // is named. The name is read from m_program, so fail must be called before the program is
    // reset.
    ErrorUnit = (m_program && pos.unit > 0 && pos.unit < m_program->units.size()) ? m_program->units[pos.unit]
                                                                                    : QString();
}

bool TfsScript::Compile()
{
    refuseWhileRunning("Compile");
    // With a program present the tables may also hold that program's own variables, so the counts
    // are taken only when there is none. Otherwise those variables would pass for the host's and
    // stay on.
    if (!m_program) {
        m_registeredGlobals = int(m_globals.size());
        m_registeredVars = int(m_vars.size());
    }
    resetProgram();
    ErrorMsg.clear();
    ErrorPos.clear();
    ErrorUnit.clear();
    TfsFrontEndFactory make;
    {
        Dialects &d = dialects();
        // The lock is held just long enough to copy the factory. Compiling happens outside it, so
        // engines in other threads can compile at the same time.
        std::lock_guard g(d.lock);
        make = d.byName.value(SyntaxType.trimmed().isEmpty() ? QStringLiteral("PASCALSCRIPT")
                                                             : SyntaxType.trimmed().toUpper());
    }
    if (!make) {
        ErrorMsg = QStringLiteral("Unknown syntax type: '%1'").arg(SyntaxType);
        ErrorPos = QStringLiteral("0:0");
        return false;
    }
    m_program = std::make_unique<Program>();
    // Entry 0 stands for the main text and is left without a name; fail and runLine rely on
    // included units starting at 1.
    m_program->units << QString();
    m_binder = std::make_unique<ScriptBinder>(this, m_program.get());
    auto fe = make();
    try {
        fe->compileProgram(*m_binder, Lines.join(QLatin1Char('\n')), 0);
    } catch (const CompileError &e) {
        // The error is recorded before the reset, because fail needs the program to name the unit.
        // Afterwards no half-built program is left, and HasFunction finds nothing.
        fail(e.message, e.pos);
        resetProgram();
        return false;
    } catch (const kw::Exception &e) {
        fail(e.message(), SrcPos());
        resetProgram();
        return false;
    }
    m_compiled = true;
    return true;
}

void TfsScript::Execute()
{
    refuseWhileRunning("Execute");
    // Without a compiled program this returns quietly, and the message of a failed Compile is left
    // in place. Errors of the run are reported through ErrorMsg as well, not by an exception.
    if (!m_compiled)
        return;
    ErrorMsg.clear();
    ErrorPos.clear();
    ErrorUnit.clear();
    Context ctx(this, m_globals);
    ctx.hooks = &m_hooks;
    ctx.lineHook = bool(OnRunLine) || !m_breakpoints.isEmpty() || m_stepping;
    const LiveRun live(ctx);
    m_ctx = &ctx;
    m_running = true;
    // Declared after the context, so it is destroyed before it: m_ctx is cleared while the context
    // still exists. As a destructor it also runs when the script fails or is stopped.
    struct Done
    {
        TfsScript *s;
        ~Done()
        {
            s->m_running = false;
            s->m_ctx = nullptr;
        }
    } done{this};
    try {
        Program &p = *m_program;
        // Executable code is made at the first Execute and kept in the program, so running again
        // without compiling reuses it. The units' init parts come before the main part in every
        // run.
        if (!p.codeMade) {
            for (auto &init : p.inits)
                p.initCode.push_back(compileMainCode(this, init.get()));
            if (p.main)
                p.mainCode = compileMainCode(this, p.main.get());
            p.codeMade = true;
        }
        for (const auto &init : p.initCode)
            runMainCode(ctx, *init);
        if (p.mainCode)
            runMainCode(ctx, *p.mainCode);
    } catch (const ScriptFault &f) {
        // A script exception may carry no message. Its class name is used then, since Run takes an
        // empty ErrorMsg for success.
        fail(f.message.isEmpty() ? f.className : f.message, f.pos);
    } catch (const ScriptTerminated &) {
        // Stopped by Terminate: a plain end. Stopped because the program ends: the
        // run did not finish, and its caller is told so.
        if (ctx.stoppedForEnd)
            fail(stoppedForEndText(), ctx.current);
    } catch (const kw::Exception &e) {
        fail(e.message(), ctx.current);
    } catch (const std::exception &e) {
        fail(QString::fromUtf8(e.what()), ctx.current);
    }
}

bool TfsScript::Run()
{
    refuseWhileRunning("Run");
    if (!Compile())
        return false;
    Execute();
    // Execute returns nothing, so the empty message is the sign of success. A run ended by
    // Terminate therefore counts as successful, while one stopped because the program ends does
    // not.
    return ErrorMsg.isEmpty();
}

void fsStopAllRuns()
{
    stopAllRuns();
}

// Has an effect only while something is running. The run ends by a ScriptTerminated exception that
// unwinds the script, which Execute catches.
void TfsScript::Terminate()
{
    if (m_ctx)
        stopRun(*m_ctx);
}

FunctionDef *TfsScript::findFunction(const QString &name) const
{
    // There is a binder only after a compilation, so before that, or after a failed one, no
    // routine is found. A name that stands for something else, such as a variable, gives null too.
    if (!m_binder)
        return nullptr;
    const ScriptBinder::Sym s = m_binder->lookup(name);
    return s.kind == ScriptBinder::Sym::Func ? s.fn : nullptr;
}

bool TfsScript::HasFunction(const QString &name) const
{
    return findFunction(name) != nullptr;
}

kw::Variant TfsScript::CallFunction(const QString &name, std::vector<kw::Variant> &args)
{
    FunctionDef *fn = findFunction(name);
    if (!fn)
        throw kw::Exception(QStringLiteral("Undeclared identifier: '%1'").arg(name));
    // A script error is both recorded in ErrorMsg and passed on as an ordinary exception, so a
    // host needs to know nothing of ScriptFault. The arguments go in by reference, and
    // CallFunction1 relies on finding changed values in them.
    auto invoke = [&](Context &c) -> kw::Variant {
        try {
            return callFunction(c, fn, args);
        } catch (const ScriptFault &f) {
            fail(f.message, f.pos);
            throw kw::Exception(f.message);
        }
    };
    // Called from within a run, for instance by an event, the routine joins that run's context. A
    // stop then passes through here to the outer run, which handles it.
    if (m_ctx)
        return invoke(*m_ctx);
    Context ctx(this, m_globals);
    ctx.hooks = &m_hooks;
    ctx.lineHook = bool(OnRunLine) || !m_breakpoints.isEmpty();
    const LiveRun live(ctx);
    m_ctx = &ctx;
    m_running = true;   // the routine's program must stay while it runs
    struct Done
    {
        TfsScript *s;
        ~Done()
        {
            s->m_ctx = nullptr;
            s->m_running = false;
        }
    } done{this};
    // After a plain Terminate the ScriptTerminated exception goes on to the caller unchanged; only
    // a stop for the program's end is turned into a message and an ordinary exception.
    try {
        return invoke(ctx);
    } catch (const ScriptTerminated &) {
        // The host that called the routine hears of a stop for the program's end as
        // of any failure.
        if (!ctx.stoppedForEnd)
            throw;
        fail(stoppedForEndText(), ctx.current);
        throw kw::Exception(stoppedForEndText());
    }
}

kw::Variant TfsScript::CallFunction(const QString &name, const kw::Variant &params)
{
    std::vector<kw::Variant> args;
    // An array is spread out, one argument per element, and an empty value means no arguments. To
    // pass an array as a single argument, the caller wraps it in an array of one element. Values
    // changed by the routine are dropped with the local list.
    if (params.isArray())
        for (const kw::Variant &v : params.array().items())
            args.push_back(v);
    else if (!params.isEmpty())
        args.push_back(params);
    return CallFunction(name, args);
}

kw::Variant TfsScript::CallFunction1(const QString &name, kw::Variant &params)
{
    std::vector<kw::Variant> args;
    if (params.isArray())
        for (const kw::Variant &v : params.array().items())
            args.push_back(v);
    else if (!params.isEmpty())
        args.push_back(params);
    kw::Variant r = CallFunction(name, args);
    if (params.isArray()) {
        kw::VarArray &a = params.arrayRef();
        // Arguments count from 0, but the caller's array may start elsewhere: with bounds 1..3,
        // argument 0 goes back to element 1 and argument 2 to element 3.
        for (int i = 0; i < int(args.size()) && i < a.size(); ++i)
            a.at(a.lowBound(1) + i) = args[size_t(i)];
    } else if (!args.empty()) {
        params = args[0];
    }
    return r;
}

// Computes one expression, as a debugger needs while a run is paused, or without any run. Errors
// are not raised: the result is then the error text itself and m_evalFailed is set, so a caller
// must check the flag to tell such a text from a string value.
kw::Variant TfsScript::Evaluate(const QString &expression)
{
    m_evalFailed = false;
    Program scratch;
    scratch.units << QString();
    std::unique_ptr<ScriptBinder> b;
    if (m_binder) {
        // The expression is compiled with a copy of the program's binder, so it sees the program's
        // names while the original binder is not the one handed to the front end. Without a
        // program, the scratch one takes its place.
        b = std::make_unique<ScriptBinder>(*m_binder);
    } else {
        b = std::make_unique<ScriptBinder>(this, &scratch);
    }
    // Inside a routine, the expression is compiled in that routine's scope, so its parameters and
    // local variables can be named.
    if (m_ctx && m_ctx->frame && m_ctx->frame->fn)
        b->evaluateIn(const_cast<FunctionDef *>(m_ctx->frame->fn));
    TfsFrontEndFactory make;
    {
        Dialects &d = dialects();
        std::lock_guard g(d.lock);
        make = d.byName.value(SyntaxType.trimmed().isEmpty() ? QStringLiteral("PASCALSCRIPT")
                                                             : SyntaxType.trimmed().toUpper());
        // An unknown dialect falls back to PascalScript here, whereas Compile refuses it with an
        // error.
        if (!make)
            make = d.byName.value(QStringLiteral("PASCALSCRIPT"));
    }
    auto fe = make();
    const size_t globalsBefore = m_globals.size();
    auto failWith = [&](const QString &msg) {
        m_evalFailed = true;
        ErrorMsg = msg;
        m_globals.resize(std::max(globalsBefore, m_globals.size()));
        return kw::Variant(msg);
    };
    ExprPtr e;
    try {
        e = fe->compileExpression(*b, expression);
    } catch (const CompileError &err) {
        return failWith(err.message);
    } catch (const kw::Exception &err) {
        return failWith(err.message());
    }
    try {
        // Within a live run the expression uses that run's context, and so the current values of
        // the routine's variables. Only without one is a context made for it.
        if (m_ctx)
            return e->eval(*m_ctx);
        Context ctx(this, m_globals);
        ctx.hooks = &m_hooks;
        const LiveRun live(ctx);
        m_ctx = &ctx;
        m_running = true;   // routines the expression calls must find their program
        struct Done
        {
            TfsScript *s;
            ~Done()
            {
                s->m_ctx = nullptr;
                s->m_running = false;
            }
        } done{this};
        return e->eval(ctx);
    } catch (const ScriptFault &f) {
        return failWith(f.message);
    } catch (const ScriptTerminated &) {
        // If this call made its own context, the guard above has already cleared m_ctx by the time
        // the handler runs. A context that is still set therefore belongs to an outer run, and the
        // stop must reach it.
        if (m_ctx)
            throw;   // a run stopped while paused in the expression: the run ends
        return failWith(QStringLiteral("Выполнение скрипта прервано"));
    } catch (const kw::Exception &err) {
        return failWith(err.message());
    } catch (const std::exception &err) {
        return failWith(QString::fromUtf8(err.what()));
    }
}

// Tries three places in turn: a global of the compiled program, converted to its declared type; a
// variable this engine registered, stored as given; and otherwise a new variable. A parent's
// variable is not changed: this engine gets its own, which hides it from then on.
void TfsScript::SetVariable(const QString &name, const kw::Variant &value, const QString &typeName)
{
    if (m_binder) {
        const ScriptBinder::Sym s = m_binder->lookup(name);
        if (s.kind == ScriptBinder::Sym::Var && s.global) {
            m_globals[size_t(s.slot)] = coerce(s.type.kind, value);
            return;
        }
    }
    const TfsItem it = Find(name);
    if (it.kind == TfsItem::Variable && it.owner == this) {
        m_globals[size_t(it.index)] = value;
        return;
    }
    AddVariable(name, typeName, value);
}

kw::Variant TfsScript::GetVariable(const QString &name) const
{
    if (m_binder) {
        const ScriptBinder::Sym s = m_binder->lookup(name);
        if (s.kind == ScriptBinder::Sym::Var && s.global)
            return m_globals[size_t(s.slot)];
        if (s.kind == ScriptBinder::Sym::Const)
            return s.value;
    }
    // A constant may come from any engine along the chain and is read from its owner's table. A
    // variable counts only if it is this engine's own, so a parent's variable gives null, just as
    // an unknown name does.
    const TfsItem it = Find(name);
    if (it.kind == TfsItem::Variable && it.owner == this)
        return m_globals[size_t(it.index)];
    if (it.kind == TfsItem::Const && it.owner)
        return it.owner->constValue(it.index);
    return kw::Variant::null();
}

namespace {
std::function<void(const QString &)> &messageHook()
{
    static std::function<void(const QString &)> hook;
    return hook;
}
} // namespace

void fsSetMessageHook(const std::function<void(const QString &)> &hook)
{
    messageHook() = hook;
}

// The nearest engine with an OnMessage handler shows the text, going up through the parents but
// stopping short of the global unit. After that comes the process-wide hook, and without one the
// message is dropped.
void TfsScript::showMessage(const QString &text)
{
    if (OnMessage)
        OnMessage(text);
    else if (m_parent && m_parent != fsGlobalUnitOrNull())
        m_parent->showMessage(text);
    else if (messageHook())
        messageHook()(text);
}

// ---- debugging ----------------------------------------------------------------------

void TfsScript::SetBreakpoints(const QList<int> &lines)
{
    m_breakpoints.clear();
    for (int l : lines)
        m_breakpoints.insert(l, true);
    // A run in progress has its own flag, so it is updated here; otherwise breakpoints set during
    // a run that began without any would not be noticed.
    if (m_ctx)
        m_ctx->lineHook = bool(OnRunLine) || !m_breakpoints.isEmpty() || m_stepping;
}

QString TfsScript::CurrentPos() const
{
    return m_ctx ? posText(m_ctx->current) : QString();
}

bool TfsScript::IsExecutableLine(int line, int unit) const
{
    if (!m_program || unit < 0 || size_t(unit) >= m_program->executable.size())
        return false;
    return m_program->executable[size_t(unit)].contains(line);
}

// Called for a line while lineHook is set. OnRunLine hears of every such line, in any unit, before
// a pause is considered.
void TfsScript::runLine(const SrcPos &pos)
{
    if (OnRunLine) {
        const QString unit = (m_program && pos.unit > 0 && pos.unit < m_program->units.size())
                                 ? m_program->units[pos.unit] : QString();
        OnRunLine(this, unit, pos.line, pos.col);
    }
    const bool hit = m_stepping || (pos.unit == 0 && m_breakpoints.contains(pos.line));
    if (hit) {
        // Cleared before OnPause is called, so a further step requested during the pause is kept
        // and stops at the next line.
        m_stepping = false;
        if (OnPause)
            OnPause(this, pos.line);
    }
    // Worked out afresh after the handlers, which may have changed any of the three. When a step
    // has finished and there are no breakpoints and no OnRunLine, the flag goes off and the run
    // continues without calling the hook.
    if (m_ctx)
        m_ctx->lineHook = bool(OnRunLine) || !m_breakpoints.isEmpty() || m_stepping;
}

// ---- events -------------------------------------------------------------------------

void TfsScript::bindEvent(const std::shared_ptr<kw::VariantObject> &obj, TfsMember *event, const QString &procName)
{
    // An object has at most one handler for each event, so the old one is disconnected before
    // anything else is checked. An empty routine name thus serves to unbind, and an undeclared one
    // raises an error with the old handler already gone.
    for (auto it = m_events.begin(); it != m_events.end(); ++it) {
        if (it->obj == obj.get() && it->event == event->upperName) {
            it->detach();
            m_events.erase(it);
            break;
        }
    }
    if (!obj || procName.trimmed().isEmpty() || !event->adapter)
        return;
    FunctionDef *fn = findFunction(procName);
    if (!fn)
        raiseError(QStringLiteral("Undeclared identifier: '%1'").arg(procName));
    ObjectHandles::handleOf(obj);   // so the adapter can hand the object back to the script
    // The handler keeps the routine's declared name and not a pointer to its definition, which
    // would not survive a new compilation.
    auto adapter = event->adapter(obj.get(), TfsEventHandler(this, fn->name));
    adapter->Attach();
    m_events.push_back({obj.get(), obj, event->upperName, std::move(adapter)});
}

// ---- contents listing ---------------------------------------------------------------

namespace {

// A member as the listing shows it: methods begin with "function" or "procedure",
// so a constructor is listed as the function that gives an object of its class.
QString listedMemberText(const TfsMember &m, const QString &className)
{
    if (m.kind != TfsMember::Constructor)
        return m.text;
    // Turns "constructor Create(A: Integer);" of class TFoo into "function Create(A: Integer):
    // TFoo". The closing semicolons have to go first, since the class name is added at the end.
    QString rest = m.text.trimmed();
    const QLatin1String word("constructor");
    if (rest.startsWith(word, Qt::CaseInsensitive))
        rest = rest.mid(word.size()).trimmed();
    while (rest.endsWith(u';'))
        rest = rest.chopped(1).trimmed();
    return QStringLiteral("function ") + rest + QStringLiteral(": ") + className;
}

} // namespace

QString TfsScript::ContentsXml() const
{
    QString out;
    QXmlStreamWriter w(&out);
    w.setAutoFormatting(true);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("contents"));

    // Each parent is put in front, so the chain runs from the global unit down to this engine, and
    // the system library comes first in every section.
    std::vector<const TfsScript *> chain;
    for (const TfsScript *s = this; s; s = s->m_parent)
        chain.insert(chain.begin(), s);

    w.writeStartElement(QStringLiteral("Functions"));
    // The hash has no useful order, so this list remembers the categories as they first appear.
    // Functions of one category registered in different engines come together under a single item.
    QStringList categories;
    QHash<QString, std::vector<TfsMember *>> byCat;
    for (const TfsScript *s : chain)
        for (TfsMember *m : s->m_functionList) {
            if (!categories.contains(m->category))
                categories << m->category;
            byCat[m->category].push_back(m);
        }
    for (const QString &cat : categories) {
        w.writeStartElement(QStringLiteral("item"));
        w.writeAttribute(QStringLiteral("Text"), cat);
        for (TfsMember *m : byCat[cat]) {
            w.writeStartElement(QStringLiteral("item"));
            w.writeAttribute(QStringLiteral("Text"), m->text);
            w.writeAttribute(QStringLiteral("Description"), m->description);
            w.writeEndElement();
        }
        w.writeEndElement();
    }
    w.writeEndElement();

    w.writeStartElement(QStringLiteral("Classes"));
    for (const TfsScript *s : chain)
        for (TfsClassVariable *c : s->m_classList) {
            w.writeStartElement(QStringLiteral("item"));
            w.writeAttribute(QStringLiteral("Text"), c->Name + QStringLiteral(" = class(") + c->AncestorName
                                                          + QLatin1Char(')'));
            // Only the class's own members are listed; inherited ones appear under the ancestor,
            // which the heading names.
            for (const auto &m : c->Members) {
                w.writeStartElement(QStringLiteral("item"));
                w.writeAttribute(QStringLiteral("Text"), listedMemberText(*m, c->Name));
                w.writeEndElement();
            }
            w.writeEndElement();
        }
    w.writeEndElement();

    w.writeStartElement(QStringLiteral("Types"));
    // This section shows enumerations and set types with their members. Types registered through
    // AddType have no member list and do not appear.
    for (const TfsScript *s : chain)
        for (const EnumInfo &e : s->m_enums) {
            w.writeStartElement(QStringLiteral("item"));
            w.writeAttribute(QStringLiteral("Text"), e.name + QStringLiteral(": (") + e.members.join(QLatin1Char(','))
                                                          + QLatin1Char(')'));
            w.writeEndElement();
        }
    w.writeEndElement();

    w.writeStartElement(QStringLiteral("Variables"));
    for (const TfsScript *s : chain)
        for (const VarInfo &v : s->m_vars) {
            w.writeStartElement(QStringLiteral("item"));
            w.writeAttribute(QStringLiteral("Text"), v.name + QStringLiteral(": ") + v.typeName);
            w.writeEndElement();
        }
    w.writeEndElement();

    w.writeEndElement();
    w.writeEndDocument();
    return out;
}
