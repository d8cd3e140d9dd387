// Scripts build, read and parse JSON with the classes below. A class is added only
// when the engine does not know it, a method or property only when its class lacks
// a member of that name; constructors are always added. The numbered constructors
// and AddPair forms stand for the overloads of one name, in the order registered.
#include "scripting/FsFuncJSON.h"

#include "core/kwVariants.h"
#include "platform/json/JsonModel.h"
#include "platform/script/ScriptObjects.h"
#include "scripting/FsFuncUnit.h"

#include <mutex>

namespace {

using kw::Variant;
using namespace kw::json;

const char *const kCategory = "CommonUtils(Dovral)";

// Gives a plain pointer that owns nothing. Branches that hand the object back to the script take a
// shared pointer from it with shared_from_this.
template <class T>
T *self(kw::VariantObject *instance)
{
    return fsSelf<T>(instance);
}

// The node behind an object argument: nil gives nullptr; anything but a JSON node
// of the wanted kind raises "Invalid class typecast".
template <class T = TJSONAncestor>
std::shared_ptr<T> nodeArg(TfsMethodHelper &h, int i)
{
    auto obj = kw::script::toObject(h.Params(i));
    // Nil has to be sorted out before the cast, because a failed dynamic cast also yields nullptr.
    // After this test an empty result of the cast can only mean an object of the wrong kind.
    if (!obj)
        return nullptr;
    auto node = std::dynamic_pointer_cast<T>(obj);
    if (!node)
        kw::script::raiseError(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
    return node;
}

// A JSON value argument (not a pair, not a bare object).
NodePtr valueArg(TfsMethodHelper &h, int i)
{
    NodePtr v = nodeArg(h, i);
    // A pair passes the cast in nodeArg, since it is a TJSONAncestor too, so the isValue test is
    // what turns it away here. Nil passes through as nullptr, and the caller hands it on as an
    // absent value.
    if (v && !v->isValue())
        kw::script::raiseError(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
    return v;
}

// Wraps an existing node for the script without taking a handle on it, which suits nodes that
// still belong to a tree. An empty pointer becomes a null Variant, so lookups that find nothing
// can pass their result straight in.
Variant out(const NodePtr &node)
{
    if (!node)
        return Variant::null();
    return Variant(std::shared_ptr<kw::VariantObject>(node));
}

// A new object for a script: it owns it until it adds it somewhere or frees it.
Variant created(const NodePtr &node)
{
    // The returned handle is dropped because the call is made for its effect on ownership. Use
    // this function for nodes that no tree holds yet, and out for the rest.
    kw::script::ObjectHandles::handleOf(node);
    return out(node);
}

// Being noreturn, it lets the Get branches go on to use the node after their test without an else.
// Get(7) on a list that has no such entry raises ERangeError with 7 in the message.
[[noreturn]] void indexError(qint64 i)
{
    kw::script::raiseError(QStringLiteral("Индекс списка вне диапазона (%1)").arg(i), QStringLiteral("ERangeError"));
}

// Wraps the plain name in a new TJSONString, the form the pair's constructor takes. The value is
// stored as given, so several callers can pass the nullptr that valueArg gives for nil.
std::shared_ptr<TJSONPair> newPair(const QString &name, const NodePtr &value)
{
    return std::make_shared<TJSONPair>(std::make_shared<TJSONString>(name), value);
}

// A bare object of the class a script named (TJSONAncestor.Create and the classes
// that inherit it: TJSONTrue.Create gives true).
NodePtr bareOf(TfsClassVariable *cls)
{
    const QString name = cls ? cls->Name : QStringLiteral("TJSONAncestor");
    // Upper case makes the comparison independent of how the class name was registered. TJSONFalse
    // ends in makeFalse, while TJSONValue matches none of the three literals and becomes a
    // TJSONBare that carries the name "TJSONValue".
    const QString upper = name.toUpper();
    if (upper == QLatin1String("TJSONTRUE"))
        return makeTrue();
    if (upper == QLatin1String("TJSONFALSE"))
        return makeFalse();
    if (upper == QLatin1String("TJSONNULL"))
        return makeNull();
    return std::make_shared<TJSONBare>(name);
}

// Serves Create for TJSONAncestor and for classes without a constructor of their own, which is why
// it looks at ConstructedClass and not at the class that declares the member. The instance is
// touched only for Value.
Variant callAncestor(kw::VariantObject *instance, const QString &name, TfsMethodHelper &h)
{
    if (name == QLatin1String("CREATE"))
        return created(bareOf(h.ConstructedClass));
    if (name == QLatin1String("VALUE"))
        return Variant(self<TJSONAncestor>(instance)->value());
    return Variant();
}

// Takes no instance because only constructors are registered on TJSONString. Its Value method
// comes from TJSONAncestor and is answered by callAncestor.
Variant callString(const QString &name, TfsMethodHelper &h)
{
    if (name == QLatin1String("CREATE"))
        return created(std::make_shared<TJSONString>());
    if (name == QLatin1String("CREATE1"))
        return created(std::make_shared<TJSONString>(h.asString(0)));
    return Variant();
}

Variant callNumber(const QString &name, TfsMethodHelper &h)
{
    if (name == QLatin1String("CREATE"))
        return created(std::make_shared<TJSONNumber>());
    // The script picks the number's form by the constructor it names: Create1 reads the argument
    // as a float, Create2 as an integer. Both use a static maker of TJSONNumber instead of its
    // plain constructor.
    if (name == QLatin1String("CREATE1"))
        return created(TJSONNumber::fromDouble(AsFloat(h.Params(0))));
    if (name == QLatin1String("CREATE2"))
        return created(TJSONNumber::fromInt(AsInteger(h.Params(0))));
    return Variant();
}

Variant callPair(const QString &name, TfsMethodHelper &h)
{
    if (name == QLatin1String("CREATE"))
        return created(std::make_shared<TJSONPair>());
    // The name node is used as it is, not copied, so the pair shares it with the script's own
    // reference. Create2 and Create3 start from a plain string and build a new name node.
    if (name == QLatin1String("CREATE1"))
        return created(std::make_shared<TJSONPair>(nodeArg<TJSONString>(h, 0), valueArg(h, 1)));
    if (name == QLatin1String("CREATE2"))
        return created(newPair(h.asString(0), valueArg(h, 1)));
    // Both arguments are text, so Create3('n', '5') stores the string "5" and not the number 5. A
    // number needs Create2 with a TJSONNumber.
    if (name == QLatin1String("CREATE3"))
        return created(newPair(h.asString(0), std::make_shared<TJSONString>(h.asString(1))));
    return Variant();
}

Variant callObject(kw::VariantObject *instance, const QString &name, TfsMethodHelper &h)
{
    if (name == QLatin1String("CREATE"))
        return created(std::make_shared<TJSONObject>());
    if (name == QLatin1String("CREATE1")) {
        auto o = std::make_shared<TJSONObject>();
        // With nil the object simply starts empty, and a wrong kind of object raises the typecast
        // error from nodeArg.
        if (auto p = nodeArg<TJSONPair>(h, 0))
            o->addPair(p);
        return created(o);
    }
    // The constructor branches stand above this line because they make their own object and have
    // no use for the instance. Every branch below works on an existing one.
    auto *o = self<TJSONObject>(instance);
    // Returns the same object so that a script can chain AddPair calls. It goes through out, not
    // created, since the object is not new. shared_from_this needs an object already held by a
    // shared pointer, which make_shared ensures for those built here.
    auto me = [o] { return out(o->shared_from_this()); };
    if (name == QLatin1String("GET")) {
        const qint64 i = AsInteger(h.Params(0));
        auto p = o->get(i);
        if (!p)
            indexError(i);
        return out(p);
    }
    // A name with no pair gives null to the script, unlike Get, where a missing entry raises an
    // error.
    if (name == QLatin1String("GETBYNAME"))
        return out(o->getByName(h.asString(0)));
    if (name == QLatin1String("SIZE"))
        return Variant(qint32(o->size()));
    if (name == QLatin1String("REMOVEPAIR")) {
        auto p = o->removePair(h.asString(0));
        // A removed pair no longer has the object as its holder, so the script gets a handle on it
        // just as for a newly created node. When no pair was removed, no handle is taken and the
        // result is null.
        if (p)
            kw::script::ObjectHandles::handleOf(p);
        return out(p);
    }
    // The four AddPair forms differ only in how the pair comes about: two strings, a ready pair,
    // two nodes, or a string with a value node. As with Create3, a value passed as text here
    // becomes a JSON string.
    if (name == QLatin1String("ADDPAIR")) {
        o->addPair(newPair(h.asString(0), std::make_shared<TJSONString>(h.asString(1))));
        return me();
    }
    if (name == QLatin1String("ADDPAIR1")) {
        auto p = nodeArg<TJSONPair>(h, 0);
        o->addPair(p);
        return me();
    }
    if (name == QLatin1String("ADDPAIR2")) {
        o->addPair(std::make_shared<TJSONPair>(nodeArg<TJSONString>(h, 0), valueArg(h, 1)));
        return me();
    }
    if (name == QLatin1String("ADDPAIR3")) {
        o->addPair(newPair(h.asString(0), valueArg(h, 1)));
        return me();
    }
    // Position and count come from the second and third arguments, and both default to 0 in the
    // declaration registered below. The integer that parse returns goes to the script unchanged.
    if (name == QLatin1String("PARSE"))
        return Variant(qint32(o->parse(h.asString(0), AsInteger(h.Params(1)), AsInteger(h.Params(2)))));
    return Variant();
}

Variant callArray(kw::VariantObject *instance, const QString &name, TfsMethodHelper &h)
{
    if (name == QLatin1String("CREATE"))
        return created(std::make_shared<TJSONArray>());
    // As in callObject, Create must be handled before this line, and the branches after it need a
    // live array.
    auto *a = self<TJSONArray>(instance);
    auto me = [a] { return out(a->shared_from_this()); };
    if (name == QLatin1String("SIZE"))
        return Variant(qint32(a->size()));
    if (name == QLatin1String("GET")) {
        const qint64 i = AsInteger(h.Params(0));
        auto v = a->get(i);
        if (!v)
            indexError(i);
        return out(v);
    }
    // Declared as a procedure, so it returns an empty Variant. The other Add forms return the
    // array and can be chained.
    if (name == QLatin1String("ADDELEMENT")) {
        a->add(valueArg(h, 0));
        return Variant();
    }
    // The type given to nodeArg narrows what is accepted: passing an array to AddOBJ raises the
    // typecast error, although AddElement would take it.
    if (name == QLatin1String("ADDOBJ")) {
        a->add(nodeArg<TJSONObject>(h, 0));
        return me();
    }
    if (name == QLatin1String("ADDARRAY")) {
        a->add(nodeArg<TJSONArray>(h, 0));
        return me();
    }
    if (name == QLatin1String("ADDSTRING")) {
        a->add(std::make_shared<TJSONString>(h.asString(0)));
        return me();
    }
    if (name == QLatin1String("ADDINTEGER")) {
        a->add(TJSONNumber::fromInt(AsInteger(h.Params(0))));
        return me();
    }
    if (name == QLatin1String("ADDDOUBLE")) {
        a->add(TJSONNumber::fromDouble(AsFloat(h.Params(0))));
        return me();
    }
    if (name == QLatin1String("ADDBOOLEAN")) {
        // Adds a literal node, not text, by way of the same makers that bareOf uses for TJSONTrue
        // and TJSONFalse.
        a->add(AsBoolean(h.Params(0)) ? makeTrue() : makeFalse());
        return me();
    }
    return Variant();
}

// The call-back of constructors, methods and the global function: the class first,
// then the member's upper-case name.
Variant CallMethod(kw::VariantObject *Instance, TfsClassVariable *ClassType, const QString &MethodName, TfsMethodHelper &Caller)
{
    // No class means the global function. ParseJSONValue hands the root of the new tree to the
    // script through created, and text that gives no node yields null instead of an error.
    if (!ClassType) {
        if (MethodName == QLatin1String("PARSEJSONVALUE")) {
            NodePtr v = parseValue(Caller.asString(0));
            return v ? created(v) : Variant::null();
        }
        return Variant();
    }
    // TJSONValue and the three literal classes have no branch because nothing is registered on
    // them here; their inherited Create arrives under TJSONAncestor. A new member needs both a
    // declaration in the module's constructor and a branch for its upper-case name, or the call
    // returns an empty Variant.
    const QString cls = ClassType->Name.toUpper();
    if (cls == QLatin1String("TJSONANCESTOR"))
        return callAncestor(Instance, MethodName, Caller);
    if (cls == QLatin1String("TJSONSTRING"))
        return callString(MethodName, Caller);
    if (cls == QLatin1String("TJSONNUMBER"))
        return callNumber(MethodName, Caller);
    if (cls == QLatin1String("TJSONPAIR"))
        return callPair(MethodName, Caller);
    if (cls == QLatin1String("TJSONOBJECT"))
        return callObject(Instance, MethodName, Caller);
    if (cls == QLatin1String("TJSONARRAY"))
        return callArray(Instance, MethodName, Caller);
    return Variant();
}

// Reads the properties registered with prop. A missing class gives an empty name that matches no
// branch, so the result is an empty Variant.
Variant GetProp(kw::VariantObject *Instance, TfsClassVariable *ClassType, const QString &PropName)
{
    const QString cls = ClassType ? ClassType->Name.toUpper() : QString();
    if (cls == QLatin1String("TJSONANCESTOR") && PropName == QLatin1String("NULL"))
        return Variant(self<TJSONAncestor>(Instance)->isNull());
    if (cls == QLatin1String("TJSONNUMBER")) {
        auto *n = self<TJSONNumber>(Instance);
        if (PropName == QLatin1String("ASINT"))
            return kw::script::vInt(n->asInt());
        if (PropName == QLatin1String("ASDOUBLE"))
            return Variant(n->asDouble());
    }
    if (cls == QLatin1String("TJSONPAIR")) {
        auto *p = self<TJSONPair>(Instance);
        // The name and value nodes stay part of the pair, so they go out without a handle of their
        // own. An absent one reads as null.
        if (PropName == QLatin1String("JSONSTRING"))
            return out(p->name());
        if (PropName == QLatin1String("JSONVALUE"))
            return out(p->pairValue());
    }
    return Variant();
}

void SetProp(kw::VariantObject *Instance, TfsClassVariable *ClassType, const QString &PropName, const Variant &Value)
{
    // Only the two TJSONPair properties are registered as writable, so any other class is ignored.
    if (!ClassType || ClassType->Name.toUpper() != QLatin1String("TJSONPAIR"))
        return;
    auto *p = self<TJSONPair>(Instance);
    // Wraps the single value as a one-argument call, so that nodeArg and valueArg can apply the
    // same nil and type checks as for method arguments. The const_cast is there only to fit the
    // helper's parameter; the value is just read.
    TfsMethodHelper h(nullptr, const_cast<Variant *>(&Value), 1);
    if (PropName == QLatin1String("JSONSTRING"))
        p->setName(nodeArg<TJSONString>(h, 0));
    else if (PropName == QLatin1String("JSONVALUE"))
        p->setValue(valueArg(h, 0));
}

// All the work is done in the constructor, which declares the classes and members to one script
// engine. Every member points to CallMethod, GetProp or SetProp, so the module keeps no state of
// its own.
class TCallMethodJSon : public TfsRTTIModule
{
public:
    explicit TCallMethodJSon(TfsScript *AScript) : TfsRTTIModule(AScript)
    {
        TfsScript *s = AScript;
        auto cls = [s](const char *name, const char *parent) {
            return kw::fsfunc::ClassRecord(s, QString::fromLatin1(name), QString::fromLatin1(parent));
        };
        // Constructors skip the MemberMissing test, so they are added even to a class the engine
        // already had. The null check covers a class for which ClassRecord gave nothing.
        auto ctor = [](TfsClassVariable *c, const char *decl) {
            if (c)
                c->AddConstructor(QString::fromLatin1(decl), &CallMethod);
        };
        // Does not check the class for null itself, and neither does prop, so both belong inside a
        // reg block, which does. DeclaredName takes the bare name out of the declaration for the
        // test.
        auto method = [](TfsClassVariable *c, const char *decl) {
            const QString d = QString::fromLatin1(decl);
            if (kw::fsfunc::MemberMissing(c, kw::fsfunc::DeclaredName(d)))
                c->AddMethod(d, TfsCallMethodNewEvent(&CallMethod));
        };
        // A read-only property gets an empty setter event, so SetProp is attached only where
        // writable is true.
        auto prop = [](TfsClassVariable *c, const char *name, const char *type, bool writable) {
            const QString n = QString::fromLatin1(name);
            if (kw::fsfunc::MemberMissing(c, n))
                c->AddProperty(n, QString::fromLatin1(type), &GetProp, writable ? TfsSetValueEvent(&SetProp) : TfsSetValueEvent());
        };
        auto reg = [](TfsClassVariable *c, const char *key, auto &&fill) {
            if (c)
                kw::fsfunc::AddMembers(c, key, fill);
        };

        // Classes are declared from the root down, so each parent named in a later call has
        // already been declared.
        TfsClassVariable *ancestor = cls("TJSONAncestor", "TObject");
        reg(ancestor, "json", [&] {
            method(ancestor, "function Value :string");
            prop(ancestor, "Null", "boolean", false);
        });
        // This one constructor also serves TJSONValue, TJSONTrue, TJSONFalse and TJSONNull, which
        // declare none; bareOf then tells them apart by name.
        ctor(ancestor, "constructor Create");
        cls("TJSONValue", "TJSONAncestor");

        TfsClassVariable *str = cls("TJSONString", "TJSONValue");
        ctor(str, "constructor Create");
        ctor(str, "constructor Create1(const Value: string)");

        TfsClassVariable *num = cls("TJSONNumber", "TJSONstring");
        ctor(num, "constructor Create");
        ctor(num, "constructor Create1(const Value: Double)");
        ctor(num, "constructor Create2(const Value: Integer)");
        reg(num, "json", [&] {
            prop(num, "AsInt", "integer", false);
            prop(num, "AsDouble", "double", false);
        });

        // Derives from TJSONAncestor and not from TJSONValue, in line with valueArg, which refuses
        // a pair as a value.
        TfsClassVariable *pair = cls("TJSONPair", "TJSONAncestor");
        ctor(pair, "constructor Create");
        ctor(pair, "constructor Create1(const Str: TJSONString; const Value: TJSONValue)");
        ctor(pair, "constructor Create2(const Str: String; const Value: TJSONValue)");
        ctor(pair, "constructor Create3(const Str: String; const Value: string)");
        reg(pair, "json", [&] {
            prop(pair, "JSONString", "TJSONString", true);
            prop(pair, "JSONValue", "TJSONValue", true);
        });

        TfsClassVariable *obj = cls("TJSONObject", "TJSONValue");
        reg(obj, "json", [&] {
            // The declared names must match the branches of callObject once in upper case:
            // AddPair2 arrives there as ADDPAIR2. The order of the parameters fixes the indexes
            // used with Params and asString.
            method(obj, "function Get(const I :integer) :TJSonPair");
            method(obj, "function GetByName(const PairName :string) :TJSonPair");
            method(obj, "function Size :integer");
            method(obj, "function RemovePair(const PairName: String): TJSONPair");
            method(obj, "function AddPair(const Str: String; const Val: String): TJSONObject");
            method(obj, "function AddPair1(const Pair: TJSONPair): TJSONObject");
            method(obj, "function AddPair2(const Str: TJSONString; const Val: TJSONValue): TJSONObject");
            method(obj, "function AddPair3(const Str: String; const Val: TJSONValue): TJSONObject");
            method(obj, "function Parse(const Data: string; const Pos: Integer=0; const Count :integer =0): Integer");
        });
        ctor(obj, "constructor Create");
        ctor(obj, "constructor Create1(const Pair: TJSONPair)");

        TfsClassVariable *arr = cls("TJSONArray", "TJSONValue");
        reg(arr, "json", [&] {
            method(arr, "function Size :integer");
            method(arr, "function Get(const I :integer) :TJSonValue");
        });
        ctor(arr, "constructor Create");
        // The Add methods form a second group with a key of their own, apart from Size and Get
        // above.
        reg(arr, "json-add", [&] {
            method(arr, "procedure AddElement(const Element: TJSONValue)");
            method(arr, "function AddOBJ(const Element: TJSONObject): TJSONArray");
            method(arr, "function AddARRAY(const Element: TJSONArray): TJSONArray");
            method(arr, "function AddSTRING(const Element: String): TJSONArray");
            method(arr, "function AddInteger(const Element: integer): TJSONArray");
            method(arr, "function AddDouble(const Element: Double): TJSONArray");
            method(arr, "function AddBoolean(const Element: Boolean): TJSONArray");
        });

        // The literals a parsed text holds; their Create (inherited) makes the literal.
        cls("TJSONTrue", "TJSONValue");
        cls("TJSONFalse", "TJSONValue");
        cls("TJSONNull", "TJSONValue");

        // Registered on the engine and not on a class, so CallMethod receives it without a class
        // type and answers it in its first branch.
        kw::fsfunc::AddMethodGuarded(s, QStringLiteral("function ParseJSONValue(const Data: String): TJSONValue"),
                                     &CallMethod, QString::fromLatin1(kCategory),
                                     QStringLiteral("Распарсить строку и вернуть ссылку на JSON-объект"));
    }
};

} // namespace

// Builds a new module for the given script and passes its ownership to the caller. Constructing it
// already performs the registration.
std::unique_ptr<TfsRTTIModule> CreateJSONScriptModule(TfsScript *AScript)
{
    return std::make_unique<TCallMethodJSon>(AScript);
}

void InstallJSONScriptModule()
{
    // The flag makes repeated calls harmless, even from several threads, so the list gets the
    // factory once. What is added is the function, not a module, so no script engine is needed at
    // this point.
    static std::once_flag once;
    std::call_once(once, [] { fsAddRTTIModule(&CreateJSONScriptModule); });
}
