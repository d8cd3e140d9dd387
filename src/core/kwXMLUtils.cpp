// The search routines and the script module of the simple XML classes. The module
// registers the string encodings, the seek origins (unless the engine has them),
// the document options, seventeen classes in order with their members, two more
// element kinds that parsed documents hold (CDATA sections and text pieces), and
// the three search routines under "XML(Dovral)". Objects that a script creates
// belong to it; children and attributes belong to their document.
#include "core/kwXMLUtils.h"

#include "core/kwStringUtils.h"
#include "core/kwVariants.h"
#include "platform/script/SystemLibrary.h"
#include "platform/script/fsScript.h"

#include <QFile>
#include <mutex>

using namespace kw::xml;

namespace {

// Folds a search name before it is compared with an element's upperName(). The comparison is a
// plain ==, so both sides must be folded the same way; a different folding here would make the
// search routines miss names without any error.
QString upper(const QString &s)
{
    return upperCase(s);
}

}  // namespace

// Looks through the direct children in list order and returns the first whose folded name equals
// the folded Name; it does not go down into grandchildren. Case is ignored whatever the document's
// options say, since no option is read. With children a, B, b a search for "b" returns B at index
// 1. A null parent or no match gives a null pointer.
ElemPtr FindFirstElem(TJclSimpleXMLElem *ParentElem, const QString &Name)
{
    if (!ParentElem)
        return nullptr;
    // The wanted name is folded once, before the loop, so that each step is only a string
    // comparison.
    const QString wanted = upper(Name);
    const int n = ParentElem->childCount();
    for (int i = 0; i < n; ++i) {
        // Returning e copies the shared pointer, so the caller keeps the element alive even if it
        // is later taken out of the list.
        const ElemPtr &e = ParentElem->childAt(i);
        if (e->upperName() == wanted)
            return e;
    }
    return nullptr;
}

// Continues a search begun with FindFirstElem without keeping a cursor: the place is worked out
// afresh from LastElem and its parent on each call. The list may therefore change between calls as
// long as LastElem is still in it. Finding the place again is itself a search, so walking a long
// list this way costs more than one pass. Only later siblings are looked at; the search does not
// wrap round.
ElemPtr FindNextElem(TJclSimpleXMLElem *LastElem)
{
    if (!LastElem)
        return nullptr;
    TJclSimpleXMLElem *parent = LastElem->parent();
    // An element without a parent has no siblings, so there is nothing to go on to.
    if (!parent)
        return nullptr;
    const int at = parent->childIndex(LastElem);
    // A negative index means the parent does not list this element. Without this test -1 would
    // start the loop at 0 and could return an earlier sibling, which could send a calling loop
    // round again.
    if (at < 0)
        return nullptr;
    // The name is taken from LastElem as it is now, so an element renamed between two calls makes
    // the walk follow the new name.
    const QString &wanted = LastElem->upperName();
    const int n = parent->childCount();
    // Starting at at + 1 leaves out LastElem itself; otherwise the call would return the element
    // it was given.
    for (int i = at + 1; i < n; ++i) {
        const ElemPtr &e = parent->childAt(i);
        if (e->upperName() == wanted)
            return e;
    }
    return nullptr;
}

// Splits the path and goes down one level for each piece, starting among the children of
// ParentElem, whose own name is not part of the path. At each level the first match is taken and
// there is no way back: for "a;b;c", if the first b has no c, the result is null even when a
// second b has one. An empty path gives null, not the parent.
ElemPtr FindFirstElemByPath(TJclSimpleXMLElem *ParentElem, const QString &FullPath, const QString &Separators)
{
    if (!ParentElem || FullPath.isEmpty())
        return nullptr;
    QStringList pieces;
    StringToList(FullPath, pieces, Separators, false, false);
    if (pieces.isEmpty())
        return nullptr;
    ElemPtr cur;
    // A plain pointer is enough here, because the caller holds ParentElem and cur holds each later
    // level. It is moved on right after cur is replaced, so it is not used once its element may
    // have been let go.
    TJclSimpleXMLElem *at = ParentElem;
    for (const QString &piece : pieces) {
        cur = FindFirstElem(at, piece);
        // One missing level ends the whole search; the part of the path already matched is not
        // returned.
        if (!cur)
            return nullptr;
        at = cur.get();
    }
    return cur;
}

namespace {

using kw::Variant;
using kw::script::ScriptStream;

// The heading under which methodFn registers the search routines.
const char *const kCategory = "XML(Dovral)";

// Turns the instance that the engine passes to a call-back into the native class T. The conversion
// is left to fsSelf, so the call-backs below treat a wrong instance in one and the same way.
template <class T>
T *self(kw::VariantObject *instance)
{
    return fsSelf<T>(instance);
}

// An object argument of a wanted class: nil gives nullptr, anything else raises.
template <class T>
std::shared_ptr<T> arg(TfsMethodHelper &h, int i)
{
    auto obj = kw::script::toObject(h.Params(i));
    if (!obj)
        return nullptr;
    // The dynamic cast also accepts classes derived from T, which a comparison of class names
    // would not.
    auto t = std::dynamic_pointer_cast<T>(obj);
    if (!t)
        kw::script::raiseError(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
    return t;
}

// For parameters where nil makes no sense. A wrong class is already refused by arg, so this adds
// only the nil case, and callers can use the result at once without a test.
template <class T>
std::shared_ptr<T> needArg(TfsMethodHelper &h, int i)
{
    auto t = arg<T>(h, i);
    if (!t)
        kw::script::raiseNilObject();
    return t;
}

// Wraps an object for the script and turns a null pointer into the script's null. It makes no
// handle, so it suits objects that already have an owner, such as children and attributes; new
// objects go through created instead.
Variant out(const std::shared_ptr<kw::VariantObject> &o)
{
    return o ? Variant(o) : Variant::null();
}

// For objects made on behalf of the script: constructors and the views that NamedElems builds. The
// result of handleOf is dropped, since the call is made for its effect on the handle records, and
// it has to come before the object is passed back.
Variant created(const std::shared_ptr<kw::VariantObject> &o)
{
    kw::script::ObjectHandles::handleOf(o);
    return out(o);
}

// A Char parameter: the first character of the text; an empty text is out of range.
QChar charArg(const Variant &v)
{
    const QString s = v.toString();
    // The test must come before s[0], which needs at least one character. The following code
    // counts on raiseError not coming back.
    if (s.isEmpty())
        kw::script::raiseError(QStringLiteral("Значение вне диапазона"), QStringLiteral("ERangeError"));
    // This is one UTF-16 unit: "AB" gives A, while a character outside the basic plane gives only
    // the first half of its pair.
    return s[0];
}

// Reads an encoding ordinal and turns it into StringEncoding. The numbers follow the order of
// TJclStringEncoding registered below: 0 seAnsi, 1 seUTF8, 2 seUTF16, 3 seAuto. Adding a name
// there means raising the upper limit here and keeping the native enum in step.
StringEncoding encodingArg(TfsMethodHelper &h, int i)
{
    const qint64 e = h.asInt(i);
    // The range is checked on the 64-bit value before the cast, so a large number cannot be cut
    // down to a valid one; 4 or -1 raises a range error.
    if (e < 0 || e > 3)
        kw::script::raiseError(QStringLiteral("Значение вне диапазона"), QStringLiteral("ERangeError"));
    return StringEncoding(e);
}

// Reads from the current position to the end, not from the start: size 10 at position 4 asks for 6
// bytes. A script that has just filled a stream must go back to its beginning first. If the
// position is past the end the difference is negative and max makes it 0.
QByteArray readRest(ScriptStream &s)
{
    return s.read(std::max<qint64>(0, s.size() - s.position()));
}

// Gives two capital hex digits for each byte, so the bytes 10 and 255 become "0AFF". No bytes give
// an empty text.
QString hexOf(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex().toUpper());
}

// Collects names for SortProperties from an array argument, a single value or nothing. An empty or
// null value gives an empty list.
QStringList namesOf(const Variant &v)
{
    QStringList out;
    if (v.isArray()) {
        const kw::VarArray &a = v.array();
        // Runs over the array's own bounds, both included, because a script array need not start
        // at 0. Bounds of 1 and 3 give three names; a high bound below the low one gives none.
        for (qint64 i = a.lowBound(1); i <= a.highBound(1); ++i)
            out << a.at(i).toString();
    } else if (!v.isEmptyOrNull()) {
        // A single value is taken as a list of one name.
        out << v.toString();
    }
    return out;
}

// Picks the element kind from the script class being constructed. One native class stands behind
// all the element classes, so this kind is what tells a comment from a processing instruction. A
// null class, the base class and an unlisted name all end as Classic, so a new element class needs
// a line here as well as a registration.
ElemKind kindOfClass(TfsClassVariable *cls)
{
    // Names are folded to capitals, so the literals below have to be written in capitals too.
    const QString n = cls ? cls->Name.toUpper() : QString();
    if (n == QLatin1String("TJCLSIMPLEXMLELEMCOMMENT"))
        return ElemKind::Comment;
    if (n == QLatin1String("TJCLSIMPLEXMLELEMDOCTYPE"))
        return ElemKind::DocType;
    if (n == QLatin1String("TJCLSIMPLEXMLELEMPROCESSINGINSTRUCTION"))
        return ElemKind::ProcessingInstruction;
    if (n == QLatin1String("TJCLSIMPLEXMLELEMSHEET"))
        return ElemKind::Sheet;
    if (n == QLatin1String("TJCLSIMPLEXMLELEMMSOAPPLICATION"))
        return ElemKind::MSOApplication;
    if (n == QLatin1String("TJCLSIMPLEXMLELEMCDATA"))
        return ElemKind::CData;
    if (n == QLatin1String("TJCLSIMPLEXMLELEMTEXT"))
        return ElemKind::Text;
    return ElemKind::Classic;
}

using Body = std::function<Variant(kw::VariantObject *, TfsMethodHelper &)>;
using Getter = std::function<Variant(kw::VariantObject *)>;
using Setter = std::function<void(kw::VariantObject *, const Variant &)>;

// Registration with the script's own records: members go on the class even when it
// was known before (the engine keeps the first of a name).
struct Reg
{
    // Borrowed, not owned; the record lives only while the module's constructor runs.
    TfsScript *s;

    // Returns the class to which members are then added. For a name the script already knows, the
    // existing record comes back and both parent and factory are ignored, so they take effect only
    // on first registration.
    TfsClassVariable *cls(const char *name, const char *parent, const TfsObjectFactory &factory = {})
    {
        if (TfsClassVariable *known = s->FindClass(QString::fromLatin1(name)))
            return known;
        return s->AddClass(QString::fromLatin1(name), QString::fromLatin1(parent), factory);
    }
    // Fits a two-argument body to the engine's constructor call-back. The class and the member
    // name are dropped; a body that must know which class is being made reads h.ConstructedClass.
    // The body is captured by copy because it is called long after registration.
    static void ctor(TfsClassVariable *c, const char *decl, Body f)
    {
        c->AddConstructor(QString::fromLatin1(decl), [f](kw::VariantObject *i, TfsClassVariable *, const QString &,
                                                         TfsMethodHelper &h) { return f(i, h); });
    }
    // Does for methods what ctor does for constructors. As the member name is dropped, one body
    // can serve several declarations, as elemLoadSS and elemSaveSS do.
    static void meth(TfsClassVariable *c, const char *decl, Body f)
    {
        c->AddMethod(QString::fromLatin1(decl), TfsCallMethodNewEvent([f](kw::VariantObject *i, TfsClassVariable *,
                                                                          const QString &, TfsMethodHelper &h) {
                         return f(i, h);
                     }));
    }
    // Registers a property with a getter and, if given, a setter. Neither body sees the property's
    // name, so each property needs its own pair.
    static void prop(TfsClassVariable *c, const char *name, const char *type, Getter get, Setter set = {})
    {
        TfsSetValueEvent setter;
        // An absent setter has to reach the engine as an empty event. Wrapping it regardless would
        // give an event that looks set and fails only when a script assigns.
        if (set)
            setter = [set](kw::VariantObject *i, TfsClassVariable *, const QString &, const Variant &v) { set(i, v); };
        c->AddProperty(QString::fromLatin1(name), QString::fromLatin1(type),
                       [get](kw::VariantObject *i, TfsClassVariable *, const QString &) { return get(i); }, setter);
    }
    // Read-only indexed property; the call-back sees "<NAME>.GET".
    static void indexed(TfsClassVariable *c, const char *name, const char *index, const char *type, bool isDefault,
                        std::function<Variant(kw::VariantObject *, const Variant &)> get)
    {
        // The name is built once in the form the engine passes, so "ItemNamed" is compared as
        // "ITEMNAMED.GET".
        const QString getName = QString::fromLatin1(name).toUpper() + QStringLiteral(".GET");
        TfsCallMethodNewEvent call = [get, getName](kw::VariantObject *i, TfsClassVariable *, const QString &member,
                                                    TfsMethodHelper &h) {
            // The same call-back is registered for the whole property, so an access other than the
            // read is refused here before get runs.
            if (member != getName)
                kw::script::raiseError(QStringLiteral("Cannot assign to a read-only property"));
            // The index is passed on unconverted, because some properties take a number and others
            // a name; each getter converts it itself.
            return get(i, h.Params(0));
        };
        // The default property is the one a script reaches by putting brackets right after the
        // object. Only the Item properties ask for this.
        if (isDefault)
            c->AddDefaultProperty(QString::fromLatin1(name), QString::fromLatin1(index), QString::fromLatin1(type), call, true);
        else
            c->AddIndexProperty(QString::fromLatin1(name), QString::fromLatin1(index), QString::fromLatin1(type), call, true);
    }
};

// Does all its work in the constructor and keeps no state of its own; the registered lambdas do
// not refer to the module. Base classes are registered before the classes that name them as
// parent, and that order must be kept. Types in member declarations may come later: the named
// views mention TJclSimpleXMLElems before it is registered.
class TCallMethodXML : public TfsRTTIModule
{
public:
    explicit TCallMethodXML(TfsScript *AScript) : TfsRTTIModule(AScript)
    {
        Reg r{AScript};
        TfsScript *s = AScript;

        // Declarations are plain Latin text, while the descriptions are Russian and so must be
        // read as UTF-8.
        auto methodFn = [s](const char *decl, const char *description, TfsCallMethodNewEvent call) {
            s->AddMethod(QString::fromLatin1(decl), call, QString::fromLatin1(kCategory), QString::fromUtf8(description));
        };
        // Used by the index functions. The shared pointer it returns lasts to the end of the
        // calling expression, so passing on its get() is sound; a nil argument reaches the native
        // function as a null pointer.
        auto elemParam = [](TfsMethodHelper &h, int i) { return arg<TJclSimpleXMLElem>(h, i); };

        // The order of the names is the contract with encodingArg, which works on the ordinals.
        s->AddEnum(QStringLiteral("TJclStringEncoding"), QStringLiteral("seAnsi, seUTF8, seUTF16, seAuto"));

        // ---- TJclStringStream
        TfsClassVariable *ss = r.cls("TJclStringStream", "TObject");
        // The stream goes through arg, so nil is accepted and the string stream is then made
        // without one. With the default False the stream's owner stays responsible for it.
        Reg::ctor(ss, "constructor Create(AStream: TStream; AOwnsStream: Boolean = False)", [](kw::VariantObject *, TfsMethodHelper &h) {
            return created(std::make_shared<TJclStringStream>(arg<ScriptStream>(h, 0), h.asBool(1)));
        });
        Reg::meth(ss, "procedure Flush", [](kw::VariantObject *i, TfsMethodHelper &) {
            self<TJclStringStream>(i)->flush();
            return Variant();
        });
        Reg::meth(ss, "function ReadString(var Buffer: string; Start, Count: Longint): Longint", [](kw::VariantObject *i, TfsMethodHelper &h) {
            // Buffer is a var parameter: its present text goes in as the starting value and
            // readString works on this local copy.
            QString buf = h.asString(0);
            const int n = self<TJclStringStream>(i)->readString(buf, int(h.asInt(1)), int(h.asInt(2)));
            // Without writing the copy back, the script's variable would keep its old text.
            h.SetParam(0, Variant(buf));
            return Variant(qint32(n));
        });
        // Another module or the engine may already have this enum, so it is added only when the
        // lookup finds nothing. It has to stand before Seek, whose declaration uses the type.
        if (s->Find(QStringLiteral("TSeekOrigin")).kind == TfsItem::None)
            s->AddEnum(QStringLiteral("TSeekOrigin"), QStringLiteral("soBeginning, soCurrent, soEnd"));
        // The origin is passed on as its ordinal: 0 for the beginning, 1 for the current position,
        // 2 for the end.
        Reg::meth(ss, "function Seek(const Offset: Int64; Origin: TSeekOrigin): Int64", [](kw::VariantObject *i, TfsMethodHelper &h) {
            return Variant(self<TJclStringStream>(i)->seek(h.asInt(0), int(h.asInt(1))));
        });
        Reg::meth(ss, "function WriteString(const Buffer: string; Start, Count: Longint): Longint", [](kw::VariantObject *i, TfsMethodHelper &h) {
            return Variant(qint32(self<TJclStringStream>(i)->writeString(h.asString(0), int(h.asInt(1)), int(h.asInt(2)))));
        });
        // Builds the bodies of both PeekChar and ReadChar; the flag is fixed at registration and
        // picks the native call.
        auto charOut = [](bool peek) {
            return [peek](kw::VariantObject *i, TfsMethodHelper &h) {
                QChar c;
                auto *st = self<TJclStringStream>(i);
                const bool ok = peek ? st->peekChar(c) : st->readChar(c);
                // The out parameter is set on failure too, to an empty text, so the script does
                // not go on with a character from an earlier call.
                h.SetParam(0, Variant(ok ? QString(c) : QString()));
                return Variant(ok);
            };
        };
        Reg::meth(ss, "function PeekChar(out Buffer: Char): Boolean", charOut(true));
        Reg::meth(ss, "function ReadChar(out Buffer: Char): Boolean", charOut(false));
        Reg::meth(ss, "function WriteChar(Value: Char): Boolean", [](kw::VariantObject *i, TfsMethodHelper &h) {
            auto *st = self<TJclStringStream>(i);
            return Variant(st->writeChar(charArg(h.Params(0))));
        });
        Reg::meth(ss, "function SkipBOM: LongInt", [](kw::VariantObject *i, TfsMethodHelper &) {
            return Variant(qint32(self<TJclStringStream>(i)->skipBOM()));
        });
        Reg::meth(ss, "function WriteBOM: Longint", [](kw::VariantObject *i, TfsMethodHelper &) {
            return Variant(qint32(self<TJclStringStream>(i)->writeBOM()));
        });
        Reg::prop(ss, "BufferSize", "Longint", [](kw::VariantObject *i) { return Variant(qint32(self<TJclStringStream>(i)->bufferSize)); },
                  [](kw::VariantObject *i, const Variant &v) { self<TJclStringStream>(i)->bufferSize = int(AsInteger(v)); });
        Reg::prop(ss, "PeekPosition", "Int64", [](kw::VariantObject *i) { return Variant(self<TJclStringStream>(i)->peekPosition()); });
        Reg::prop(ss, "Position", "Int64", [](kw::VariantObject *i) { return Variant(self<TJclStringStream>(i)->position()); });
        Reg::prop(ss, "Stream", "TStream", [](kw::VariantObject *i) {
            return out(std::shared_ptr<kw::VariantObject>(self<TJclStringStream>(i)->stream()));
        });
        Reg::prop(ss, "OwnStream", "boolean", [](kw::VariantObject *i) { return Variant(self<TJclStringStream>(i)->ownsStream()); });

        // The Options property of the document passes this set as an integer, so the order of the
        // names has to match the bits of the native options. Inserting a name in the middle would
        // shift the meaning of those after it.
        s->AddEnumSet(QStringLiteral("TJclSimpleXMLOptions"),
                      QStringLiteral("sxoAutoCreate, sxoAutoIndent, sxoAutoEncodeValue,sxoAutoEncodeEntity, sxoDoNotSaveProlog, "
                                     "sxoTrimPrecedingTextWhitespace,sxoTrimFollowingTextWhitespace, sxoKeepWhitespace, "
                                     "sxoDoNotSaveBOM, sxoCaseSensitive"));

        // ---- names and values
        TfsClassVariable *item = r.cls("TJclSimpleItem", "TObject", [] { return std::make_shared<TJclSimpleItem>(); });
        // Reading gives name() alone, even for an item that has a namespace; the joined form comes
        // from FullName.
        Reg::prop(item, "Name", "string", [](kw::VariantObject *i) { return Variant(self<TJclSimpleItem>(i)->name()); },
                  [](kw::VariantObject *i, const Variant &v) {
                      auto *it = self<TJclSimpleItem>(i);
                      // A colon is treated as a namespace separator only for XML data: "a:b" is
                      // passed whole to setFullName. A plain item has no namespace, so there the
                      // colon stays part of the name, and a name without a colon goes to setName
                      // in both cases.
                      if (auto *d = dynamic_cast<TJclSimpleXMLData *>(it); d && v.toString().contains(u':'))
                          d->setFullName(v.toString());
                      else
                          it->setName(v.toString());
                  });

        TfsClassVariable *data = r.cls("TJclSimpleData", "TJclSimpleItem");
        // Also serves TJclSimpleXMLData, which registers no constructor of its own. The native
        // type is therefore chosen from the script class being made.
        Reg::ctor(data, "constructor Create(const AName :string = ''; const AValue :string = '')", [](kw::VariantObject *, TfsMethodHelper &h) {
            // Falls back to the base name when no class is given, so the choice below always has a
            // name to compare.
            const QString cls = h.ConstructedClass ? h.ConstructedClass->Name : QStringLiteral("TJclSimpleData");
            std::shared_ptr<TJclSimpleData> d;
            // Only the exact base name gives the plain type. Any other class gets
            // TJclSimpleXMLData, since its namespace members cast the instance to that type. The
            // comparison ignores case, as script names do.
            if (cls.compare(QLatin1String("TJclSimpleData"), Qt::CaseInsensitive) == 0)
                d = std::make_shared<TJclSimpleData>(cls);
            else
                d = std::make_shared<TJclSimpleXMLData>(cls);
            d->setName(h.asString(0));
            d->setValue(h.asString(1));
            return created(d);
        });
        Reg::prop(data, "Value", "string", [](kw::VariantObject *i) { return Variant(self<TJclSimpleData>(i)->value()); },
                  [](kw::VariantObject *i, const Variant &v) { self<TJclSimpleData>(i)->setValue(v.toString()); });
        // The typed properties convert the assigned variant first and then call the matching
        // native setter, so a value that does not convert leaves the item unchanged.
        Reg::prop(data, "IntValue", "int64", [](kw::VariantObject *i) { return Variant(self<TJclSimpleData>(i)->intValue()); },
                  [](kw::VariantObject *i, const Variant &v) { self<TJclSimpleData>(i)->setIntValue(AsInt64(v)); });
        Reg::prop(data, "BoolValue", "boolean", [](kw::VariantObject *i) { return Variant(self<TJclSimpleData>(i)->boolValue()); },
                  [](kw::VariantObject *i, const Variant &v) { self<TJclSimpleData>(i)->setBoolValue(AsBoolean(v)); });
        Reg::prop(data, "FloatValue", "Extended", [](kw::VariantObject *i) { return Variant(self<TJclSimpleData>(i)->floatValue()); },
                  [](kw::VariantObject *i, const Variant &v) { self<TJclSimpleData>(i)->setFloatValue(AsFloat(v)); });

        TfsClassVariable *xdata = r.cls("TJclSimpleXMLData", "TJclSimpleData");
        Reg::meth(xdata, "function FullName:string", [](kw::VariantObject *i, TfsMethodHelper &) {
            return Variant(self<TJclSimpleXMLData>(i)->fullName());
        });
        Reg::prop(xdata, "NameSpace", "string", [](kw::VariantObject *i) { return Variant(self<TJclSimpleXMLData>(i)->nameSpace()); },
                  [](kw::VariantObject *i, const Variant &v) { self<TJclSimpleXMLData>(i)->setNameSpace(v.toString()); });

        // ---- named views
        TfsClassVariable *named = r.cls("TJclSimpleXMLNamedElems", "TJclSimpleItem");
        // The list goes through arg, so nil is passed on as a null pointer. The name given here is
        // the one the Add calls of the view use, which is why none of them takes a name.
        Reg::ctor(named, "constructor Create(AElems: TJclSimpleXMLElems; const AName: string)", [](kw::VariantObject *, TfsMethodHelper &h) {
            return created(std::make_shared<TJclSimpleXMLNamedElems>(arg<TJclSimpleXMLElems>(h, 0), h.asString(1)));
        });
        // Makes the bodies of the Add family. The kind and the source of the value are fixed at
        // registration; only the value itself is read from the script's arguments at each call.
        auto namedAdd = [](ElemKind kind, int valueArg, std::function<QString(TfsMethodHelper &)> value = {}) {
            return [kind, valueArg, value](kw::VariantObject *i, TfsMethodHelper &h) {
                auto *n = self<TJclSimpleXMLNamedElems>(i);
                // A value function comes first, then the argument at valueArg, then an empty text.
                // Plain Add uses -1 and gets the empty text; Add_str uses 0; Add_int has a
                // function, so its 0 is not looked at.
                const QString v = value ? value(h) : valueArg >= 0 ? h.asString(valueArg) : QString();
                return out(n->add(kind, v));
            };
        };
        Reg::meth(named, "function Add: TJclSimpleXMLElemClassic", namedAdd(ElemKind::Classic, -1));
        Reg::meth(named, "function Add_str(const Value: string): TJclSimpleXMLElemClassic", namedAdd(ElemKind::Classic, 0));
        // The number is stored as decimal text, so -5 becomes "-5".
        Reg::meth(named, "function Add_int(const Value: Int64): TJclSimpleXMLElemClassic",
                  namedAdd(ElemKind::Classic, 0, [](TfsMethodHelper &h) { return QString::number(AsInt64(h.Params(0))); }));
        // The spelling "True" and "False" is the same one that the element lists and the
        // attributes use below; keep the three alike.
        Reg::meth(named, "function Add_bool(const Value: Boolean): TJclSimpleXMLElemClassic",
                  namedAdd(ElemKind::Classic, 0, [](TfsMethodHelper &h) {
                      return AsBoolean(h.Params(0)) ? QStringLiteral("True") : QStringLiteral("False");
                  }));
        // The bytes are stored as hex text, taken from the stream's current position. A nil stream
        // is no error and gives an empty value.
        Reg::meth(named, "function Add_stream(Value: TStream): TJclSimpleXMLElemClassic",
                  namedAdd(ElemKind::Classic, 0, [](TfsMethodHelper &h) {
                      auto st = arg<ScriptStream>(h, 0);
                      return st ? hexOf(readRest(*st)) : QString();
                  }));
        Reg::meth(named, "function AddFirst: TJclSimpleXMLElemClassic", [](kw::VariantObject *i, TfsMethodHelper &) {
            return out(self<TJclSimpleXMLNamedElems>(i)->addFirst());
        });
        Reg::meth(named, "function AddComment(const Value: string): TJclSimpleXMLElemComment", namedAdd(ElemKind::Comment, 0));
        Reg::meth(named, "function AddCData(const Value: string): TJclSimpleXMLElemCData", namedAdd(ElemKind::CData, 0));
        Reg::meth(named, "function AddText(const Value: string): TJclSimpleXMLElemText", namedAdd(ElemKind::Text, 0));
        Reg::meth(named, "procedure Clear; virtual", [](kw::VariantObject *i, TfsMethodHelper &) {
            self<TJclSimpleXMLNamedElems>(i)->clear();
            return Variant();
        });
        Reg::meth(named, "procedure Delete(const Index: Integer)", [](kw::VariantObject *i, TfsMethodHelper &h) {
            self<TJclSimpleXMLNamedElems>(i)->remove(h.asInt(0));
            return Variant();
        });
        Reg::meth(named, "procedure Move(const CurIndex, NewIndex: Integer)", [](kw::VariantObject *i, TfsMethodHelper &h) {
            self<TJclSimpleXMLNamedElems>(i)->move(h.asInt(0), h.asInt(1));
            return Variant();
        });
        Reg::meth(named, "function IndexOf(const Value: string): Integer", [](kw::VariantObject *i, TfsMethodHelper &h) {
            return Variant(qint32(self<TJclSimpleXMLNamedElems>(i)->indexOf(h.asString(0))));
        });
        // nil is not refused here, so the native indexOf is called with a null pointer in that
        // case.
        Reg::meth(named, "function IndexOf_XML(const Value: TJclSimpleXMLElem): Integer", [elemParam](kw::VariantObject *i, TfsMethodHelper &h) {
            return Variant(qint32(self<TJclSimpleXMLNamedElems>(i)->indexOf(elemParam(h, 0).get())));
        });
        Reg::prop(named, "Elems", "TJclSimpleXMLElems", [](kw::VariantObject *i) {
            return out(std::shared_ptr<kw::VariantObject>(self<TJclSimpleXMLNamedElems>(i)->elems()));
        });
        Reg::indexed(named, "Item", "Integer", "TJclSimpleXMLElem", true, [](kw::VariantObject *i, const Variant &idx) {
            return out(self<TJclSimpleXMLNamedElems>(i)->item(AsInt64(idx)));
        });
        Reg::prop(named, "Count", "integer", [](kw::VariantObject *i) { return Variant(qint32(self<TJclSimpleXMLNamedElems>(i)->count())); });

        // ---- element lists
        TfsClassVariable *elems = r.cls("TJclSimpleXMLElems", "TObject");
        Reg::ctor(elems, "constructor Create(AParent: TJclSimpleXMLElem)", [](kw::VariantObject *, TfsMethodHelper &h) {
            // a list of its own; the element's own children stay where they are
            auto l = std::make_shared<TJclSimpleXMLElems>();
            // nil is allowed and leaves the list without a parent.
            if (auto parent = arg<TJclSimpleXMLElem>(h, 0))
                l->setLooseParent(parent);
            return created(l);
        });
        // Like namedAdd, but argument 0 is the element's name here, so the value functions read
        // from argument 1. An empty value function means an element with no text.
        auto elemsAdd = [](ElemKind kind, std::function<QString(TfsMethodHelper &)> value) {
            return [kind, value](kw::VariantObject *i, TfsMethodHelper &h) {
                auto *l = self<TJclSimpleXMLElems>(i);
                return out(l->add(kind, h.asString(0), value ? value(h) : QString()));
            };
        };
        Reg::meth(elems, "function Add(const Name: string): TJclSimpleXMLElemClassic", elemsAdd(ElemKind::Classic, {}));
        Reg::meth(elems, "function Add_Str(const Name, Value: string): TJclSimpleXMLElemClassic",
                  elemsAdd(ElemKind::Classic, [](TfsMethodHelper &h) { return h.asString(1); }));
        Reg::meth(elems, "function Add_Int(const Name: string; const Value: Int64): TJclSimpleXMLElemClassic",
                  elemsAdd(ElemKind::Classic, [](TfsMethodHelper &h) { return QString::number(AsInt64(h.Params(1))); }));
        Reg::meth(elems, "function Add_Bool(const Name: string; const Value: Boolean): TJclSimpleXMLElemClassic",
                  elemsAdd(ElemKind::Classic, [](TfsMethodHelper &h) {
                      return AsBoolean(h.Params(1)) ? QStringLiteral("True") : QStringLiteral("False");
                  }));
        Reg::meth(elems, "function Add_Stream(const Name: string; Value: TStream; BufferSize: Integer = 0): TJclSimpleXMLElemClassic",
                  elemsAdd(ElemKind::Classic, [](TfsMethodHelper &h) {
                      auto st = arg<ScriptStream>(h, 1);
                      return st ? hexOf(readRest(*st)) : QString();
                  }));
        // nil raises an error instead of being inserted, so the list gets a real element from this
        // call.
        Reg::meth(elems, "function Add_XML(Value: TJclSimpleXMLElem): TJclSimpleXMLElem", [](kw::VariantObject *i, TfsMethodHelper &h) {
            return out(self<TJclSimpleXMLElems>(i)->insertElem(needArg<TJclSimpleXMLElem>(h, 0)));
        });
        Reg::meth(elems, "function AddFirst(const Name: string): TJclSimpleXMLElemClassic", [](kw::VariantObject *i, TfsMethodHelper &h) {
            return out(self<TJclSimpleXMLElems>(i)->insert(ElemKind::Classic, h.asString(0), 0));
        });
        Reg::meth(elems, "function AddFirst_XML(Value: TJclSimpleXMLElem): TJclSimpleXMLElem", [](kw::VariantObject *i, TfsMethodHelper &h) {
            auto *l = self<TJclSimpleXMLElems>(i);
            auto e = needArg<TJclSimpleXMLElem>(h, 0);
            // An element already in this list is moved, not inserted, so that it does not appear
            // twice: one at index 3 becomes move(3, 0). An element from elsewhere goes through
            // insertElem at 0.
            if (e->list() == l)
                l->move(l->indexOf(e.get()), 0);
            else
                l->insertElem(e, 0);
            return out(e);
        });
        Reg::meth(elems, "function AddComment(const Name: string; const Value: string): TJclSimpleXMLElemComment",
                  elemsAdd(ElemKind::Comment, [](TfsMethodHelper &h) { return h.asString(1); }));
        Reg::meth(elems, "function AddCData(const Name: string; const Value: string): TJclSimpleXMLElemCData",
                  elemsAdd(ElemKind::CData, [](TfsMethodHelper &h) { return h.asString(1); }));
        Reg::meth(elems, "function AddText(const Name: string; const Value: string): TJclSimpleXMLElemText",
                  elemsAdd(ElemKind::Text, [](TfsMethodHelper &h) { return h.asString(1); }));
        Reg::meth(elems, "function Insert(const Name: string; Index: Integer): TJclSimpleXMLElemClassic", [](kw::VariantObject *i, TfsMethodHelper &h) {
            return out(self<TJclSimpleXMLElems>(i)->insert(ElemKind::Classic, h.asString(0), h.asInt(1)));
        });
        Reg::meth(elems, "function Insert_XML(Value: TJclSimpleXMLElem; Index: Integer): TJclSimpleXMLElem", [](kw::VariantObject *i, TfsMethodHelper &h) {
            auto *l = self<TJclSimpleXMLElems>(i);
            const qint64 at = h.asInt(1);
            // An index equal to the count is allowed and means the end: with 3 children 0 to 3 are
            // accepted and 4 raises. The index is tested before the element is read, so with both
            // wrong the script sees the range error.
            if (at < 0 || at > l->count())
                kw::script::raiseError(QStringLiteral("Индекс списка вне диапазона (%1)").arg(at), QStringLiteral("ERangeError"));
            auto e = needArg<TJclSimpleXMLElem>(h, 0);
            return out(l->insertElem(e, at));
        });
        Reg::meth(elems, "procedure Clear", [](kw::VariantObject *i, TfsMethodHelper &) {
            self<TJclSimpleXMLElems>(i)->clear();
            return Variant();
        });
        Reg::meth(elems, "procedure Delete(const Index: Integer)", [](kw::VariantObject *i, TfsMethodHelper &h) {
            self<TJclSimpleXMLElems>(i)->remove(h.asInt(0));
            return Variant();
        });
        Reg::meth(elems, "procedure Delete_name(const Name: string)", [](kw::VariantObject *i, TfsMethodHelper &h) {
            self<TJclSimpleXMLElems>(i)->removeNamed(h.asString(0));
            return Variant();
        });
        Reg::meth(elems, "function Remove(Value: TJclSimpleXMLElem): Integer", [](kw::VariantObject *i, TfsMethodHelper &h) {
            // Holding the shared pointer keeps the element alive while the list lets it go. nil is
            // passed on as a null pointer.
            auto e = arg<TJclSimpleXMLElem>(h, 0);
            return Variant(qint32(self<TJclSimpleXMLElems>(i)->removeElem(e.get())));
        });
        Reg::meth(elems, "procedure Move(const CurIndex, NewIndex: Integer)", [](kw::VariantObject *i, TfsMethodHelper &h) {
            self<TJclSimpleXMLElems>(i)->move(h.asInt(0), h.asInt(1));
            return Variant();
        });
        Reg::meth(elems, "function IndexOf(const Name: string): Integer", [](kw::VariantObject *i, TfsMethodHelper &h) {
            return Variant(qint32(self<TJclSimpleXMLElems>(i)->indexOf(h.asString(0))));
        });
        Reg::meth(elems, "function IndexOf_XML(const Value: TJclSimpleXMLElem): Integer", [elemParam](kw::VariantObject *i, TfsMethodHelper &h) {
            return Variant(qint32(self<TJclSimpleXMLElems>(i)->indexOf(elemParam(h, 0).get())));
        });
        // The default stands in the declaration, so argument 1 can be read even when the script
        // leaves it out. It differs by type: an empty text here, -1 for IntValue, 0 for FloatValue
        // and True for BoolValue.
        Reg::meth(elems, "function Value(const Name: string; const Default: string = ''): string", [](kw::VariantObject *i, TfsMethodHelper &h) {
            return Variant(self<TJclSimpleXMLElems>(i)->value(h.asString(0), h.asString(1)));
        });
        Reg::meth(elems, "function IntValue(const Name: string; const Default: Int64 = -1): Int64", [](kw::VariantObject *i, TfsMethodHelper &h) {
            return Variant(self<TJclSimpleXMLElems>(i)->intValue(h.asString(0), AsInt64(h.Params(1))));
        });
        Reg::meth(elems, "function FloatValue(const Name: string; const Default: Extended = 0): Extended", [](kw::VariantObject *i, TfsMethodHelper &h) {
            return Variant(self<TJclSimpleXMLElems>(i)->floatValue(h.asString(0), AsFloat(h.Params(1))));
        });
        Reg::meth(elems, "function BoolValue(const Name: string; Default: Boolean = True): Boolean", [](kw::VariantObject *i, TfsMethodHelper &h) {
            return Variant(self<TJclSimpleXMLElems>(i)->boolValue(h.asString(0), AsBoolean(h.Params(1))));
        });
        Reg::meth(elems, "procedure BinaryValue(const Name: string; Stream: TStream)", [](kw::VariantObject *i, TfsMethodHelper &h) {
            auto *l = self<TJclSimpleXMLElems>(i);
            // The stream is checked before the lookup, so nil raises even when no element has the
            // name.
            auto st = needArg<ScriptStream>(h, 1);
            const int at = l->indexOf(h.asString(0));
            // An unknown name is not an error: nothing is written and the stream stays as it was.
            // The test also guards the direct access to items() below, where -1 would become a
            // huge index.
            if (at >= 0)
                st->write(l->items()[size_t(at)]->binaryValue());
            return Variant();
        });
        Reg::meth(elems, "procedure LoadFromStringStream(StringStream: TJclStringStream)", [](kw::VariantObject *i, TfsMethodHelper &h) {
            self<TJclSimpleXMLElems>(i)->loadFromString(needArg<TJclStringStream>(h, 0)->readAll());
            return Variant();
        });
        Reg::meth(elems, "procedure SaveToStringStream(StringStream: TJclStringStream; const Level: string = '')",
                  [](kw::VariantObject *i, TfsMethodHelper &h) {
                      // The target is evaluated before the argument, so a nil stream raises before
                      // any text is built.
                      needArg<TJclStringStream>(h, 0)->write(self<TJclSimpleXMLElems>(i)->saveToString(h.asString(1)));
                      return Variant();
                  });
        Reg::meth(elems, "procedure Sort", [](kw::VariantObject *i, TfsMethodHelper &) {
            self<TJclSimpleXMLElems>(i)->sort();
            return Variant();
        });
        Reg::prop(elems, "Parent", "TJclSimpleXMLElem", [](kw::VariantObject *i) { return out(self<TJclSimpleXMLElems>(i)->parent()); });
        Reg::indexed(elems, "Item", "Integer", "TJclSimpleXMLElem", true, [](kw::VariantObject *i, const Variant &idx) {
            return out(self<TJclSimpleXMLElems>(i)->item(AsInt64(idx)));
        });
        Reg::indexed(elems, "ItemNamed", "string", "TJclSimpleXMLElem", false, [](kw::VariantObject *i, const Variant &idx) {
            return out(self<TJclSimpleXMLElems>(i)->itemNamed(idx.toString()));
        });
        // Makes a new view at every read, so it goes through created. Two reads of the same name
        // give two objects over one list; in a loop a script does better to keep the first.
        Reg::indexed(elems, "NamedElems", "string", "TJclSimpleXMLNamedElems", false, [](kw::VariantObject *i, const Variant &idx) {
            auto *l = self<TJclSimpleXMLElems>(i);
            // shared_from_this lets the view share ownership of the list. It needs a list already
            // held by a shared pointer, as those made in this module are.
            return created(std::make_shared<TJclSimpleXMLNamedElems>(l->shared_from_this(), idx.toString()));
        });
        Reg::prop(elems, "Count", "integer", [](kw::VariantObject *i) { return Variant(qint32(self<TJclSimpleXMLElems>(i)->count())); });

        // ---- attributes
        TfsClassVariable *prop = r.cls("TJclSimpleXMLProp", "TJclSimpleXMLData");
        // The name may carry a prefix, so it is set with setFullName. The element is recorded
        // through setMadeFor only when one is given; nil leaves the attribute on its own.
        Reg::ctor(prop, "constructor Create(AParent: TJclSimpleXMLElem; const AName, AValue: string)", [](kw::VariantObject *, TfsMethodHelper &h) {
            auto p = std::make_shared<TJclSimpleXMLProp>();
            p->setFullName(h.asString(1));
            p->setValue(h.asString(2));
            if (auto parent = arg<TJclSimpleXMLElem>(h, 0))
                p->setMadeFor(parent);
            return created(p);
        });
        Reg::meth(prop, "procedure SaveToStringStream(StringStream: TJclStringStream)", [](kw::VariantObject *i, TfsMethodHelper &h) {
            auto *p = self<TJclSimpleXMLProp>(i);
            auto parent = p->parent();
            // The options decide how the text is written and come from the element the attribute
            // belongs to. A free attribute has none, so the default options are used.
            needArg<TJclStringStream>(h, 0)->write(p->text(parent ? parent->options() : DefaultOptions));
            return Variant();
        });
        Reg::prop(prop, "Parent", "TJclSimpleXMLElem", [](kw::VariantObject *i) { return out(self<TJclSimpleXMLProp>(i)->parent()); });
        Reg::prop(prop, "SimpleXML", "TJclSimpleXML", [](kw::VariantObject *i) { return out(self<TJclSimpleXMLProp>(i)->document()); });

        TfsClassVariable *props = r.cls("TJclSimpleXMLProps", "TObject");
        Reg::ctor(props, "constructor Create(AParent: TJclSimpleXMLElem)", [](kw::VariantObject *, TfsMethodHelper &h) {
            auto l = std::make_shared<TJclSimpleXMLProps>();
            if (auto parent = arg<TJclSimpleXMLElem>(h, 0))
                l->setParent(parent);
            return created(l);
        });
        // The order is a list of attribute names; namesOf also accepts a single name in place of
        // an array.
        Reg::meth(props, "procedure SortProperties(const Order: array of string)", [](kw::VariantObject *i, TfsMethodHelper &h) {
            self<TJclSimpleXMLProps>(i)->sortProperties(namesOf(h.Params(0)));
            return Variant();
        });
        // Here at is only a switch: -1 means add, 0 means insert. The position for an insert comes
        // from the script's first argument, not from at.
        auto propsAdd = [](int at, std::function<QString(const Variant &)> value) {
            return [at, value](kw::VariantObject *i, TfsMethodHelper &h) {
                auto *l = self<TJclSimpleXMLProps>(i);
                // An insert has the index in front, which shifts the rest by one. For Add base is
                // 0, so the name is argument 0 and the value argument 1; for Insert base is 1, so
                // the index is 0, the name 1 and the value 2.
                const int base = at < 0 ? 0 : 1;
                const QString v = value(h.Params(base + 1));
                if (at < 0)
                    return out(l->add(h.asString(0), v));
                return out(l->insert(AsInt64(h.Params(0)), h.asString(1), v));
            };
        };
        // These converters take the variant itself and not the call helper, because propsAdd has
        // already worked out which argument holds the value.
        auto asText = [](const Variant &v) { return v.toString(); };
        auto asIntText = [](const Variant &v) { return QString::number(AsInt64(v)); };
        auto asBoolText = [](const Variant &v) { return AsBoolean(v) ? QStringLiteral("True") : QStringLiteral("False"); };
        Reg::meth(props, "function Add(const Name, Value: string): TJclSimpleXMLProp", propsAdd(-1, asText));
        Reg::meth(props, "function Add_int(const Name: string; const Value: Int64): TJclSimpleXMLProp", propsAdd(-1, asIntText));
        Reg::meth(props, "function Add_bool(const Name: string; const Value: Boolean): TJclSimpleXMLProp", propsAdd(-1, asBoolText));
        Reg::meth(props, "function Insert(const Index: Integer; const Name, Value: string): TJclSimpleXMLProp", propsAdd(0, asText));
        Reg::meth(props, "function Insert_int(const Index: Integer; const Name: string; const Value: Int64): TJclSimpleXMLProp",
                  propsAdd(0, asIntText));
        Reg::meth(props, "function Insert_bool(const Index: Integer; const Name: string; const Value: Boolean): TJclSimpleXMLProp",
                  propsAdd(0, asBoolText));
        Reg::meth(props, "procedure Clear", [](kw::VariantObject *i, TfsMethodHelper &) {
            self<TJclSimpleXMLProps>(i)->clear();
            return Variant();
        });
        Reg::meth(props, "procedure Delete(const Index: Integer)", [](kw::VariantObject *i, TfsMethodHelper &h) {
            self<TJclSimpleXMLProps>(i)->remove(h.asInt(0));
            return Variant();
        });
        Reg::meth(props, "procedure Delete_name(const Name: string)", [](kw::VariantObject *i, TfsMethodHelper &h) {
            self<TJclSimpleXMLProps>(i)->removeNamed(h.asString(0));
            return Variant();
        });
        Reg::meth(props, "function Value(const Name: string; const Default: string = ''): string", [](kw::VariantObject *i, TfsMethodHelper &h) {
            return Variant(self<TJclSimpleXMLProps>(i)->value(h.asString(0), h.asString(1)));
        });
        Reg::meth(props, "function IntValue(const Name: string; const Default: Int64 = -1): Int64", [](kw::VariantObject *i, TfsMethodHelper &h) {
            return Variant(self<TJclSimpleXMLProps>(i)->intValue(h.asString(0), AsInt64(h.Params(1))));
        });
        Reg::meth(props, "function BoolValue(const Name: string; Default: Boolean = True): Boolean", [](kw::VariantObject *i, TfsMethodHelper &h) {
            return Variant(self<TJclSimpleXMLProps>(i)->boolValue(h.asString(0), AsBoolean(h.Params(1))));
        });
        Reg::meth(props, "function FloatValue(const Name: string; const Default: Extended = 0): Extended", [](kw::VariantObject *i, TfsMethodHelper &h) {
            return Variant(self<TJclSimpleXMLProps>(i)->floatValue(h.asString(0), AsFloat(h.Params(1))));
        });
        // The stream's whole text is read as attribute text, not as an element; loadFromText adds
        // or replaces as it sees fit.
        Reg::meth(props, "procedure LoadFromStringStream(StringStream: TJclStringStream)", [](kw::VariantObject *i, TfsMethodHelper &h) {
            self<TJclSimpleXMLProps>(i)->loadFromText(needArg<TJclStringStream>(h, 0)->readAll());
            return Variant();
        });
        Reg::meth(props, "procedure SaveToStringStream(StringStream: TJclStringStream)", [](kw::VariantObject *i, TfsMethodHelper &h) {
            auto *l = self<TJclSimpleXMLProps>(i);
            // The parent's options are used if there is one, with the same fallback as for a
            // single attribute, so a list made by a script can be written too.
            auto parent = l->parent();
            needArg<TJclStringStream>(h, 0)->write(l->saveToText(parent ? parent->options() : DefaultOptions));
            return Variant();
        });
        Reg::indexed(props, "Item", "Integer", "TJclSimpleXMLProp", true, [](kw::VariantObject *i, const Variant &idx) {
            return out(self<TJclSimpleXMLProps>(i)->item(AsInt64(idx)));
        });
        Reg::indexed(props, "ItemNamed", "string", "TJclSimpleXMLProp", false, [](kw::VariantObject *i, const Variant &idx) {
            return out(self<TJclSimpleXMLProps>(i)->itemNamed(idx.toString()));
        });
        Reg::prop(props, "Count", "Integer", [](kw::VariantObject *i) { return Variant(qint32(self<TJclSimpleXMLProps>(i)->count())); });
        Reg::prop(props, "Parent", "TJclSimpleXMLElem", [](kw::VariantObject *i) { return out(self<TJclSimpleXMLProps>(i)->parent()); });

        // ---- elements
        TfsClassVariable *elem = r.cls("TJclSimpleXMLElem", "TJclSimpleXMLData");
        // The element classes registered below have no constructor of their own and come through
        // here. The script class being made decides only the kind; the native object is of the
        // same type for all of them.
        Reg::ctor(elem, "constructor Create(ASimpleXML: TJclSimpleXML)", [](kw::VariantObject *, TfsMethodHelper &h) {
            auto e = std::make_shared<TJclSimpleXMLElem>(kindOfClass(h.ConstructedClass));
            // With nil the element is made without a document and can be put into one later.
            if (auto doc = arg<TJclSimpleXML>(h, 0))
                e->setDocument(doc);
            return created(e);
        });
        Reg::meth(elem, "procedure Assign(Value: TJclSimpleXMLElem)", [](kw::VariantObject *i, TfsMethodHelper &h) {
            // The shared pointer holds the source for the length of the copy; nil raises, so the
            // dereference below is sound.
            auto src = needArg<TJclSimpleXMLElem>(h, 0);
            self<TJclSimpleXMLElem>(i)->assign(*src);
            return Variant();
        });
        Reg::meth(elem, "procedure Clear", [](kw::VariantObject *i, TfsMethodHelper &) {
            self<TJclSimpleXMLElem>(i)->clear();
            return Variant();
        });
        // This body and the next are registered for the base class and again for four of its
        // descendants. They capture nothing, so the copies share no state.
        auto elemLoadSS = [](kw::VariantObject *i, TfsMethodHelper &h) {
            self<TJclSimpleXMLElem>(i)->loadFromString(needArg<TJclStringStream>(h, 0)->readAll());
            return Variant();
        };
        auto elemSaveSS = [](kw::VariantObject *i, TfsMethodHelper &h) {
            // The second argument is the indent the text starts with; left out, it is empty.
            needArg<TJclStringStream>(h, 0)->write(self<TJclSimpleXMLElem>(i)->saveToString(h.asString(1)));
            return Variant();
        };
        Reg::meth(elem, "procedure LoadFromStringStream(StringStream: TJclStringStream)", elemLoadSS);
        Reg::meth(elem, "procedure SaveToStringStream(StringStream: TJclStringStream; const Level: string = '')", elemSaveSS);
        Reg::meth(elem, "procedure LoadFromString(const Value: string)", [](kw::VariantObject *i, TfsMethodHelper &h) {
            self<TJclSimpleXMLElem>(i)->loadFromString(h.asString(0));
            return Variant();
        });
        Reg::meth(elem, "function SaveToString: string", [](kw::VariantObject *i, TfsMethodHelper &) {
            return Variant(self<TJclSimpleXMLElem>(i)->saveToString());
        });
        Reg::meth(elem, "procedure GetBinaryValue(Stream: TStream; BufferSize: Integer = 0)", [](kw::VariantObject *i, TfsMethodHelper &h) {
            needArg<ScriptStream>(h, 0)->write(self<TJclSimpleXMLElem>(i)->binaryValue());
            return Variant();
        });
        // Both index functions accept nil and pass it on as a null pointer.
        Reg::meth(elem, "function GetChildIndex(const AChild: TJclSimpleXMLElem): Integer", [elemParam](kw::VariantObject *i, TfsMethodHelper &h) {
            return Variant(qint32(self<TJclSimpleXMLElem>(i)->childIndex(elemParam(h, 0).get())));
        });
        Reg::meth(elem, "function GetNamedIndex(const AChild: TJclSimpleXMLElem): Integer", [elemParam](kw::VariantObject *i, TfsMethodHelper &h) {
            return Variant(qint32(self<TJclSimpleXMLElem>(i)->namedIndex(elemParam(h, 0).get())));
        });
        // registered writable; assigning it changes nothing
        Reg::prop(elem, "SimpleXML", "TJclSimpleXML", [](kw::VariantObject *i) { return out(self<TJclSimpleXMLElem>(i)->document()); },
                  [](kw::VariantObject *i, const Variant &) { self<TJclSimpleXMLElem>(i); });
        // The children and attributes (these members come with the element in every
        // use of the classes, so scripts can reach what a document holds).
        Reg::prop(elem, "Items", "TJclSimpleXMLElems", [](kw::VariantObject *i) {
            // The script gets a shared pointer to the list, so adding or removing through it acts
            // on that list object and not on a copy.
            return out(std::shared_ptr<kw::VariantObject>(self<TJclSimpleXMLElem>(i)->itemsPtr()));
        });
        Reg::prop(elem, "Properties", "TJclSimpleXMLProps", [](kw::VariantObject *i) {
            return out(std::shared_ptr<kw::VariantObject>(self<TJclSimpleXMLElem>(i)->propertiesPtr()));
        });
        Reg::prop(elem, "Parent", "TJclSimpleXMLElem", [](kw::VariantObject *i) {
            // parent() is a plain pointer, so an owning one must be got from the object itself; a
            // second shared pointer made from the raw address would delete it twice. The test has
            // to come first, since the call needs a real object. An element without a parent gives
            // null.
            TJclSimpleXMLElem *p = self<TJclSimpleXMLElem>(i)->parent();
            return p ? out(p->shared_from_this()) : Variant::null();
        });

        // Each class gets the stream methods under its own name with the same bodies as the base
        // class. What is loaded or written then depends on the element's kind, not on the script
        // class.
        for (const char *k : {"TJclSimpleXMLElemComment", "TJclSimpleXMLElemDocType", "TJclSimpleXMLElemProcessingInstruction"}) {
            TfsClassVariable *c = r.cls(k, "TJclSimpleXMLElem");
            Reg::meth(c, "procedure LoadFromStringStream(StringStream: TJclStringStream)", elemLoadSS);
            Reg::meth(c, "procedure SaveToStringStream(StringStream: TJclStringStream; const Level: string = '')", elemSaveSS);
        }
        // These two derive from the processing instruction, so they have to follow the loop that
        // registers it. They add no members.
        r.cls("TJclSimpleXMLElemSheet", "TJclSimpleXMLElemProcessingInstruction");
        r.cls("TJclSimpleXMLElemMSOApplication", "TJclSimpleXMLElemProcessingInstruction");
        TfsClassVariable *classic = r.cls("TJclSimpleXMLElemClassic", "TJclSimpleXMLElem");
        Reg::meth(classic, "procedure LoadFromStringStream(StringStream: TJclStringStream)", elemLoadSS);
        Reg::meth(classic, "procedure SaveToStringStream(StringStream: TJclStringStream; const Level: string = '')", elemSaveSS);

        // ---- prolog
        TfsClassVariable *prolog = r.cls("TJclSimpleXMLElemsProlog", "TObject");
        Reg::ctor(prolog, "constructor Create(ASimpleXML: TJclSimpleXML)", [](kw::VariantObject *, TfsMethodHelper &h) {
            auto p = std::make_shared<TJclSimpleXMLElemsProlog>();
            // With nil the prolog stands alone until it is given to a document.
            if (auto doc = arg<TJclSimpleXML>(h, 0))
                p->setDocument(doc);
            return created(p);
        });
        Reg::meth(prolog, "function AddComment(const AValue: string): TJclSimpleXMLElemComment", [](kw::VariantObject *i, TfsMethodHelper &h) {
            return out(self<TJclSimpleXMLElemsProlog>(i)->addComment(h.asString(0)));
        });
        Reg::meth(prolog, "function AddDocType(const AValue: string): TJclSimpleXMLElemDocType", [](kw::VariantObject *i, TfsMethodHelper &h) {
            return out(self<TJclSimpleXMLElemsProlog>(i)->addDocType(h.asString(0)));
        });
        Reg::meth(prolog, "procedure Clear", [](kw::VariantObject *i, TfsMethodHelper &) {
            self<TJclSimpleXMLElemsProlog>(i)->clear();
            return Variant();
        });
        Reg::meth(prolog, "function AddStyleSheet(const AType, AHRef: string): TJclSimpleXMLElemSheet", [](kw::VariantObject *i, TfsMethodHelper &h) {
            return out(self<TJclSimpleXMLElemsProlog>(i)->addStyleSheet(h.asString(0), h.asString(1)));
        });
        Reg::meth(prolog, "function AddMSOApplication(const AProgId : string): TJclSimpleXMLElemMSOApplication",
                  [](kw::VariantObject *i, TfsMethodHelper &h) {
                      return out(self<TJclSimpleXMLElemsProlog>(i)->addMSOApplication(h.asString(0)));
                  });
        Reg::meth(prolog, "procedure LoadFromStringStream(StringStream: TJclStringStream)", [](kw::VariantObject *i, TfsMethodHelper &h) {
            self<TJclSimpleXMLElemsProlog>(i)->loadFromString(needArg<TJclStringStream>(h, 0)->readAll());
            return Variant();
        });
        Reg::meth(prolog, "procedure SaveToStringStream(StringStream: TJclStringStream)", [](kw::VariantObject *i, TfsMethodHelper &h) {
            auto *p = self<TJclSimpleXMLElemsProlog>(i);
            auto doc = p->document();
            // Without a document there are no options to ask for, so the defaults apply.
            needArg<TJclStringStream>(h, 0)->write(p->saveToString(doc ? doc->options() : DefaultOptions));
            return Variant();
        });
        Reg::prop(prolog, "Count", "Integer", [](kw::VariantObject *i) { return Variant(qint32(self<TJclSimpleXMLElemsProlog>(i)->count())); });
        // A plain text field: assigning it here changes the stored name and converts nothing.
        Reg::prop(prolog, "Encoding", "string", [](kw::VariantObject *i) { return Variant(self<TJclSimpleXMLElemsProlog>(i)->encoding); },
                  [](kw::VariantObject *i, const Variant &v) { self<TJclSimpleXMLElemsProlog>(i)->encoding = v.toString(); });
        Reg::prop(prolog, "SimpleXML", "TJclSimpleXML", [](kw::VariantObject *i) { return out(self<TJclSimpleXMLElemsProlog>(i)->document()); });
        Reg::prop(prolog, "Standalone", "Boolean", [](kw::VariantObject *i) { return Variant(self<TJclSimpleXMLElemsProlog>(i)->standalone); },
                  [](kw::VariantObject *i, const Variant &v) { self<TJclSimpleXMLElemsProlog>(i)->standalone = AsBoolean(v); });
        // registered writable; the version stays "1.0"
        Reg::prop(prolog, "Version", "string", [](kw::VariantObject *i) { return Variant(self<TJclSimpleXMLElemsProlog>(i)->version()); },
                  [](kw::VariantObject *i, const Variant &) { self<TJclSimpleXMLElemsProlog>(i); });

        // ---- the document
        TfsClassVariable *doc = r.cls("TJclSimpleXML", "TObject");
        Reg::ctor(doc, "constructor Create", [](kw::VariantObject *, TfsMethodHelper &) { return created(TJclSimpleXML::create()); });
        // Captured by value in the call-backs below, because they run after this constructor and
        // its local variables are gone.
        auto docOf = [](kw::VariantObject *i) { return self<TJclSimpleXML>(i); };
        Reg::meth(doc, "procedure LoadFromString(const Value: string)", [docOf](kw::VariantObject *i, TfsMethodHelper &h) {
            docOf(i)->loadFromString(h.asString(0));
            return Variant();
        });
        Reg::meth(doc, "procedure LoadFromFile(const FileName: string; Encoding: TJclStringEncoding = seAuto; CodePage: Word = 0)",
                  [docOf](kw::VariantObject *i, TfsMethodHelper &h) {
                      docOf(i)->loadFromFile(h.asString(0), encodingArg(h, 1), int(h.asInt(2)));
                      return Variant();
                  });
        Reg::meth(doc, "procedure LoadFromStream(Stream: TStream; Encoding: TJclStringEncoding = seAuto; CodePage: Word = 0)",
                  [docOf](kw::VariantObject *i, TfsMethodHelper &h) {
                      // Checked first, so nil raises before anything in the document is changed.
                      auto st = needArg<ScriptStream>(h, 0);
                      docOf(i)->loadFromBytes(readRest(*st), encodingArg(h, 1), int(h.asInt(2)));
                      return Variant();
                  });
        Reg::meth(doc, "procedure LoadFromStringStream(StringStream: TJclStringStream)", [docOf](kw::VariantObject *i, TfsMethodHelper &h) {
            auto ss = needArg<TJclStringStream>(h, 0);
            // There are two ways in. When the encoding is Auto and there is a stream below, its
            // remaining raw bytes go to the document, so that the encoding is settled by the
            // document's loader. In other cases the string stream decodes the text itself and the
            // document gets ready text.
            if (ss->encoding() == StringEncoding::Auto && ss->stream())
                docOf(i)->loadFromBytes(readRest(*ss->stream()), StringEncoding::Auto, 0);
            else
                docOf(i)->loadFromString(ss->readAll());
            return Variant();
        });
        // Kept so that scripts naming this method can still be compiled; a call ends in an error
        // each time.
        Reg::meth(doc, "procedure LoadFromResourceName(Instance: integer; const ResName: string; Encoding: TJclStringEncoding = seAuto; CodePage: Word = 0)",
                  [](kw::VariantObject *i, TfsMethodHelper &) -> Variant {
                      self<TJclSimpleXML>(i);
                      // The body has no return statement, so the result type must be written out
                      // for it to fit Body, and it relies on raiseError not coming back.
                      kw::script::raiseError(QStringLiteral("Загрузка из ресурсов программы не поддерживается"),
                                             QStringLiteral("EJclSimpleXMLError"));
                  });
        Reg::meth(doc, "procedure SaveToFile(const FileName: string; Encoding: TJclStringEncoding = seAuto; CodePage: Word = 0)",
                  [docOf](kw::VariantObject *i, TfsMethodHelper &h) {
                      docOf(i)->saveToFile(h.asString(0), encodingArg(h, 1), int(h.asInt(2)));
                      return Variant();
                  });
        Reg::meth(doc, "procedure SaveToStream(Stream: TStream; Encoding: TJclStringEncoding = seAuto; CodePage: Word = 0)",
                  [docOf](kw::VariantObject *i, TfsMethodHelper &h) {
                      auto st = needArg<ScriptStream>(h, 0);
                      // Only bytes go to the stream, written where it stands; the encoding and the
                      // code page are settled in saveToBytes.
                      st->write(docOf(i)->saveToBytes(encodingArg(h, 1), int(h.asInt(2))));
                      return Variant();
                  });
        Reg::meth(doc, "procedure SaveToStringStream(StringStream: TJclStringStream)", [docOf](kw::VariantObject *i, TfsMethodHelper &h) {
            auto ss = needArg<TJclStringStream>(h, 0);
            StringEncoding enc = ss->encoding();
            // Auto names no real encoding to write with, so UTF-8 takes its place. The string
            // stream's own setting is not changed by this.
            if (enc == StringEncoding::Auto)
                enc = StringEncoding::UTF8;
            ss->write(docOf(i)->saveToStringEncoding(enc, 0));
            return Variant();
        });
        Reg::meth(doc, "function SaveToString: string", [docOf](kw::VariantObject *i, TfsMethodHelper &) {
            return Variant(docOf(i)->saveToString());
        });
        Reg::meth(doc, "function SaveToStringEncoding(Encoding: TJclStringEncoding; CodePage: Word = 0): string",
                  [docOf](kw::VariantObject *i, TfsMethodHelper &h) {
                      // There is no file or stream in front here, so the encoding is argument 0
                      // and the code page argument 1, one place earlier than in the other save
                      // methods.
                      return Variant(docOf(i)->saveToStringEncoding(encodingArg(h, 0), int(h.asInt(1))));
                  });
        Reg::prop(doc, "CodePage", "Word", [docOf](kw::VariantObject *i) { return Variant(qint32(docOf(i)->codePage())); });
        Reg::prop(doc, "Prolog", "TJclSimpleXMLElemsProlog",
                  [docOf](kw::VariantObject *i) { return out(std::shared_ptr<kw::VariantObject>(docOf(i)->prolog())); },
                  [docOf](kw::VariantObject *i, const Variant &v) {
                      // Unlike arg, this refuses nil as well: the cast of a null pointer gives
                      // null and ends in the same cast error, so a document cannot lose its prolog
                      // by assignment.
                      auto p = std::dynamic_pointer_cast<TJclSimpleXMLElemsProlog>(kw::script::toObject(v));
                      if (!p)
                          kw::script::raiseError(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
                      docOf(i)->setProlog(p);
                  });
        Reg::prop(doc, "Root", "TJclSimpleXMLElemClassic", [docOf](kw::VariantObject *i) { return out(docOf(i)->root()); },
                  [docOf](kw::VariantObject *i, const Variant &v) {
                      // nil raises here too. The cast proves only that the value is an element, as
                      // all kinds share one native class; a check of the kind would be up to
                      // setRoot.
                      auto e = std::dynamic_pointer_cast<TJclSimpleXMLElem>(kw::script::toObject(v));
                      if (!e)
                          kw::script::raiseError(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
                      docOf(i)->setRoot(e);
                  });
        // Each read builds the text of the whole document and each assignment parses it anew, so a
        // script should keep the text in a variable when it needs it more than once.
        Reg::prop(doc, "XMLData", "string", [docOf](kw::VariantObject *i) { return Variant(docOf(i)->saveToString()); },
                  [docOf](kw::VariantObject *i, const Variant &v) { docOf(i)->loadFromString(v.toString()); });
        Reg::prop(doc, "BaseIndentString", "string", [docOf](kw::VariantObject *i) { return Variant(docOf(i)->baseIndentString); },
                  [docOf](kw::VariantObject *i, const Variant &v) { docOf(i)->baseIndentString = v.toString(); });
        Reg::prop(doc, "IndentString", "string", [docOf](kw::VariantObject *i) { return Variant(docOf(i)->indentString); },
                  [docOf](kw::VariantObject *i, const Variant &v) { docOf(i)->indentString = v.toString(); });
        // The mask is applied in both directions, so bits that stand for no option are neither
        // shown nor stored. Assigning -1 therefore turns on exactly the options in the mask.
        Reg::prop(doc, "Options", "TJclSimpleXMLOptions", [docOf](kw::VariantObject *i) {
            return Variant(qint32(docOf(i)->options() & OptionMask));
        }, [docOf](kw::VariantObject *i, const Variant &v) { docOf(i)->setOptions(unsigned(AsInt64(v)) & OptionMask); });

        // The element kinds a parsed document holds besides those above.
        r.cls("TJclSimpleXMLElemCData", "TJclSimpleXMLElem");
        // Like the class before it, this adds no members: everything comes from the base class,
        // and kindOfClass knows both names when a script constructs one.
        r.cls("TJclSimpleXMLElemText", "TJclSimpleXMLElem");

        // ---- the search routines
        methodFn("function FindFirstElem(ParentElem :tjclSimpleXMLElem; Name :string) :tjclSimpleXMLElem",
                 "jclSimpleXML: найти первый элемент с указанным именем",
                 [](kw::VariantObject *, TfsClassVariable *, const QString &, TfsMethodHelper &h) {
                     // The temporary shared pointer lives until the call is over, so the raw
                     // pointer is good for the whole search. nil is allowed and gives null.
                     return out(FindFirstElem(arg<TJclSimpleXMLElem>(h, 0).get(), h.asString(1)));
                 });
        methodFn("function FindNextElem(LastElem :TjclSimpleXMLElem) :tjclSimpleXMLElem",
                 "jclSimpleXML: найти следующий элемент с тем же именем",
                 [](kw::VariantObject *, TfsClassVariable *, const QString &, TfsMethodHelper &h) {
                     // A script walks all elements of one name by calling FindFirstElem once and
                     // then this with each result until it gets null.
                     return out(FindNextElem(arg<TJclSimpleXMLElem>(h, 0).get()));
                 });
        methodFn("function FindFirstElemByPath(ParentElem :TjclSimpleXMLElem; FullPath :string; Separators :string = ';') :TjclSimpleXMLElem",
                 "jclSimpleXML: найти элемент, с именем, указанным в FullPath ( с указанием всего дерева через точку с запятой)",
                 [](kw::VariantObject *, TfsClassVariable *, const QString &, TfsMethodHelper &h) {
                     // Separators defaults to a semicolon, so "a;b" looks for b inside the first
                     // a.
                     return out(FindFirstElemByPath(arg<TJclSimpleXMLElem>(h, 0).get(), h.asString(1), h.asString(2)));
                 });
    }
};

}  // namespace

// Building the module is what registers everything with AScript, so the script must be ready to
// take classes and methods at this point. The caller owns the module returned.
std::unique_ptr<TfsRTTIModule> CreateXMLScriptModule(TfsScript *AScript)
{
    return std::make_unique<TCallMethodXML>(AScript);
}

// Puts the factory above on the engine's list of modules. Calls after the first do nothing, so
// start-up code may call it from several places without registering it twice.
void InstallXMLScriptModule()
{
    static std::once_flag once;
    // Threads that arrive at the same time wait until the first has finished. If the registration
    // throws, the flag stays unset and a later call tries again.
    std::call_once(once, [] { fsAddRTTIModule(&CreateXMLScriptModule); });
}
