// The object-class library of scripts, first of the program's libraries:
// exceptions with a help context, the hourglass guard, the wait window, INI
// objects of every kind the program has, string streams in a code page and the
// console process. Members on classes other modules may know already go in
// only where the class lacks them.
#include "scripting/FsFuncUnit.h"
#include "scripting/FsObjectClasses.h"
#include "scripting/FsObjectClassesPrivate.h"

#include "core/kwCursorUnit.h"
#include "core/kwIniUnit.h"
#include "core/kwWaitUnit1.h"
#include "platform/os/IniFiles.h"
#include "platform/os/PrivateFiles.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/DateTime.h"
#include "platform/script/ScriptFormsModule.h"
#include "platform/script/ScriptValue.h"

#include <QPointer>
#include <QProcess>

#include <algorithm>
#include <QProcess>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

using kw::Variant;
using kw::script::ObjectHandles;
using kw::script::ScriptError;
using kw::script::ScriptStringList;
using kw::script::toBool;
using kw::script::toInt;
using kw::script::toObject;
using kw::script::toStr;
using kw::script::vInt;

// ---- shared helpers ---------------------------------------------------------------------------

namespace kw::fsobj {

// Being noreturn, it lets a guard such as the one in waitOf use the pointer right after the check,
// with no else branch and no dummy return value.
[[noreturn]] void raiseNil()
{
    kw::script::raiseNilObject();
}

// Adds a script method whose code is a plain callable. The first registration of a name wins: if
// FindOwn already knows the name taken from the declaration, the call does nothing, so
// registration order decides which body runs.
void method(TfsClassVariable *cls, const char *declaration, Body body)
{
    const QString decl = QString::fromUtf8(declaration);
    if (cls->FindOwn(kw::fsfunc::DeclaredName(decl)))
        return;
    // The body is captured by value because the event outlives this call. The class and the name
    // handed to the event are dropped, so a body sees only the instance and the argument helper.
    cls->AddMethod(decl, TfsCallMethodNewEvent([body](kw::VariantObject *i, TfsClassVariable *, const QString &,
                                                      TfsMethodHelper &h) { return body(i, h); }));
}

// Follows the same rule as method(), but registers through AddConstructor. The body has to build
// the object and return it as a Variant, usually by way of newObject; the bodies in this unit
// ignore the instance argument.
void constructor(TfsClassVariable *cls, const char *declaration, Body body)
{
    const QString decl = QString::fromUtf8(declaration);
    if (cls->FindOwn(kw::fsfunc::DeclaredName(decl)))
        return;
    cls->AddConstructor(decl, TfsCallMethodNewEvent([body](kw::VariantObject *i, TfsClassVariable *, const QString &,
                                                           TfsMethodHelper &h) { return body(i, h); }));
}

// Adds a property unless the class has a member of that name already. The getter and setter are
// captured by value, and the class and name arguments of the events are dropped.
void property(TfsClassVariable *cls, const char *name, const char *type, Getter get, Setter set)
{
    const QString n = QString::fromLatin1(name);
    if (cls->FindOwn(n))
        return;
    // Stays empty when no Setter was passed, as for State or ConsoleOutput. Wrapping an empty
    // Setter in the lambda would hand AddProperty an event that looks usable but has nothing to
    // call.
    TfsSetValueEvent setter;
    if (set)
        setter = [set](kw::VariantObject *i, TfsClassVariable *, const QString &, const Variant &v) { set(i, v); };
    cls->AddProperty(n, QString::fromLatin1(type),
                     [get](kw::VariantObject *i, TfsClassVariable *, const QString &) { return get(i); }, setter);
}

// Registers a comma-separated list of names as an enumeration, or as a set when isSet is true. The
// name is looked up in the whole script, so an item of any kind with that name blocks the
// registration.
void enumeration(TfsScript *script, const char *name, const char *members, bool isSet)
{
    const QString n = QString::fromLatin1(name);
    if (script->Find(n).kind != TfsItem::None)
        return;
    if (isSet)
        script->AddEnumSet(n, QString::fromLatin1(members));
    else
        script->AddEnum(n, QString::fromLatin1(members));
}

// Gives null both for nil and for an object that is not a ScriptControl, so an unsuitable parent
// means no parent rather than an error. The control's own widget pointer may be null as well.
QWidget *widgetOf(const Variant &value)
{
    auto obj = toObject(value);
    if (!obj)
        return nullptr;
    if (auto *c = dynamic_cast<kw::script::ScriptControl *>(obj.get()))
        return c->widget.data();
    return nullptr;
}

// Reads argument i as a string list. Nil gives null, which fillList accepts; a non-nil object has
// to pass the alive check before it is cast.
ScriptStringList *stringsArg(TfsMethodHelper &h, int i)
{
    auto obj = toObject(h.Params(i));
    if (!obj)
        return nullptr;
    ObjectHandles::checkAlive(obj.get());
    return fsCast<ScriptStringList>(obj.get());
}

// Wraps a fresh object for return to the script. handleOf is called for its effect on the handle
// table and its result is dropped; it comes first so that the object is known there before the
// script receives it.
Variant newObject(const std::shared_ptr<kw::VariantObject> &obj)
{
    ObjectHandles::handleOf(obj);
    return Variant(obj);
}

// Prefers the name of the class the script is constructing, so that an instance of a descendant
// carries the descendant's name; the fallback serves calls with no class recorded.
QString constructedName(TfsMethodHelper &h, const char *fallback)
{
    return h.ConstructedClass ? h.ConstructedClass->Name : QString::fromLatin1(fallback);
}

}  // namespace kw::fsobj

using namespace kw::fsobj;

// ---- the wait window -----------------------------------------------------------------------------

ScriptMyWait::ScriptMyWait() : ScriptObjectBase(QStringLiteral("TMyWait")) {}
// Defaulted here and not inline because the unique_ptr member can destroy a TMyWait only where
// that type is complete, which the include of kwWaitUnit1.h provides.
ScriptMyWait::~ScriptMyWait() = default;

// Destroys the window but leaves the script object in place. A later call through waitOf then
// finds wait empty and raises the nil error.
void ScriptMyWait::scriptFree()
{
    wait.reset();
}

namespace {

// Ties the lifetime of a TWaitCursor to a script object: the guard starts in the Create body below
// and ends at scriptFree or when the object itself is destroyed, whichever comes first.
class ScriptWaitCursor : public kw::script::ScriptObjectBase, public kw::script::ScriptFreeable
{
public:
    ScriptWaitCursor() : ScriptObjectBase(QStringLiteral("TWaitCursor")) {}
    std::unique_ptr<TWaitCursor> cursor;
    void scriptFree() override { cursor.reset(); }
};

// Gate for the TMyWait methods and properties. It rejects in turn a nil instance, an object the
// handle table holds to be freed, and one whose window is gone, so callers can use the reference
// without checks of their own.
TMyWait &waitOf(kw::VariantObject *i)
{
    if (!i)
        raiseNil();
    ObjectHandles::checkAlive(i);
    auto *w = fsCast<ScriptMyWait>(i);
    if (!w->wait)
        raiseNil();
    return *w->wait;
}

// Common body of Create and Create1. Arguments are read by position, 0 for MSG up to 8 for
// pActivateForm, so the order in both declarations and the indexes here must change together.
Variant createWait(TfsMethodHelper &h)
{
    auto obj = std::make_shared<ScriptMyWait>();
    QWidget *parent = h.ParamCount() > 2 ? widgetOf(h.Params(2)) : nullptr;
    // An omitted, empty or null argument takes the default. The defaults repeat those in the
    // declarations, so Create('x') gives false for 3 and 4, true for 6 and 7, and false for 8.
    auto arg = [&h](int i, bool dflt) { return h.ParamCount() > i && !h.Params(i).isEmptyOrNull() ? h.asBool(i) : dflt; };
    const int pos = h.ParamCount() > 5 && !h.Params(5).isEmptyOrNull() ? int(h.asInt(5)) : 0;
    // The owner argument is not passed on: the window gets a null owner and belongs to the
    // unique_ptr alone. Clamping keeps the cast inside the three declared positions, so 7 becomes
    // 2 (wpEdge) and -1 becomes 0 (wpDefault).
    obj->wait = std::make_unique<TMyWait>(h.asString(0), nullptr, parent, arg(3, false), arg(4, false),
                                          tWaitPosition(std::clamp(pos, 0, 2)), arg(6, true), arg(7, true), arg(8, false));
    return newObject(obj);
}

void registerExceptionAndWait(TfsScript *s)
{
    TfsClassVariable *exc = kw::fsfunc::ClassRecord(s, QStringLiteral("Exception"), QStringLiteral("TObject"));
    kw::fsfunc::AddMembers(exc, "FsObjects.exception", [exc] {
        // The object is cast to ScriptException without an alive check, so the accessors test only
        // for nil before reading or storing the number.
        property(exc, "HelpContext", "Integer",
                 [](kw::VariantObject *i) {
                     if (!i)
                         raiseNil();
                     return vInt(fsCast<kw::script::ScriptException>(i)->helpContext);
                 },
                 [](kw::VariantObject *i, const Variant &v) {
                     if (!i)
                         raiseNil();
                     fsCast<kw::script::ScriptException>(i)->helpContext = qint32(toInt(v));
                 });
    });

    TfsClassVariable *cursor = kw::fsfunc::ClassRecord(s, QStringLiteral("TWaitCursor"), QStringLiteral("TObject"));
    constructor(cursor, "constructor Create", [](kw::VariantObject *, TfsMethodHelper &) {
        auto obj = std::make_shared<ScriptWaitCursor>();
        obj->cursor = std::make_unique<TWaitCursor>();
        return newObject(obj);
    });

    // The order of the names gives the values 0, 1 and 2 on which both clamps to 0..2 rely. It
    // comes before the class because the constructor declarations use the type and wpDefault.
    enumeration(s, "TWaitPosition", "wpDefault,wpCenter,wpEdge", false);
    TfsClassVariable *w = kw::fsfunc::ClassRecord(s, QStringLiteral("TMyWait"), QStringLiteral("TObject"));
    s->registerType<ScriptMyWait>(w);
    constructor(w, "constructor Create(const MSG: string; aOwner :TComponent=nil; AParent :TWinControl=nil; pCanStop :boolean = false; pDisableControlsOnParent :boolean = false; WaitPos :tWaitPosition = wpDefault; pWaitCursor: boolean = true; pTimerActive :boolean = true; pActivateForm :boolean = false)",
                [](kw::VariantObject *, TfsMethodHelper &h) { return createWait(h); });
    constructor(w, "constructor Create1(const MSG: string; aOwner :TComponent=nil; AParent :TWinControl=nil; pCanStop :boolean = false; pDisableControlsOnParent :boolean = false; WaitPos :tWaitPosition = wpDefault; pWaitCursor: boolean = true; pTimerActive :boolean = true; pActivateForm :boolean = false)",
                [](kw::VariantObject *, TfsMethodHelper &h) { return createWait(h); });
    method(w, "procedure SetProgressBounds(MinValue: integer; MaxValue: integer)", [](kw::VariantObject *i, TfsMethodHelper &h) {
        waitOf(i).SetProgressBounds(int(h.asInt(0)), int(h.asInt(1)));
        return Variant();
    });
    method(w, "procedure HIDE", [](kw::VariantObject *i, TfsMethodHelper &) { waitOf(i).HIDE(); return Variant(); });
    method(w, "procedure SHOW(pActivate :boolean = false)", [](kw::VariantObject *i, TfsMethodHelper &h) {
        // The count is tested first, so Params(0) is not touched when the script calls SHOW
        // without arguments; an omitted or empty argument means no activation.
        waitOf(i).SHOW(h.ParamCount() > 0 && !h.Params(0).isEmptyOrNull() && h.asBool(0));
        return Variant();
    });
    method(w, "procedure IncProgress", [](kw::VariantObject *i, TfsMethodHelper &) { waitOf(i).IncProgress(); return Variant(); });
    method(w, "procedure HIDEProgress", [](kw::VariantObject *i, TfsMethodHelper &) { waitOf(i).HideProgress(); return Variant(); });
    method(w, "procedure SHOWProgress", [](kw::VariantObject *i, TfsMethodHelper &) { waitOf(i).ShowProgress(); return Variant(); });
    method(w, "procedure SaveText", [](kw::VariantObject *i, TfsMethodHelper &) { waitOf(i).SaveText(); return Variant(); });
    method(w, "procedure RestoreText", [](kw::VariantObject *i, TfsMethodHelper &) { waitOf(i).RestoreText(); return Variant(); });
    method(w, "function CheckStop: boolean", [](kw::VariantObject *i, TfsMethodHelper &) { return Variant(waitOf(i).CheckStop()); });
    method(w, "function CheckStopHint: boolean",
           [](kw::VariantObject *i, TfsMethodHelper &) { return Variant(waitOf(i).CheckStopHint()); });
    method(w, "procedure CheckStopAbort", [](kw::VariantObject *i, TfsMethodHelper &) {
        // ESilentAbort is a C++ exception of the program. Turning it into a ScriptError of class
        // EAbort lets the script handle the stop like its other errors; other exceptions pass
        // through unchanged.
        try {
            waitOf(i).CheckStopAbort();
        } catch (const kw::ESilentAbort &) {
            throw ScriptError(QStringLiteral("Operation aborted"), QStringLiteral("EAbort"));
        }
        return Variant();
    });
    property(w, "ProgressBarPos", "Integer", [](kw::VariantObject *i) { return vInt(waitOf(i).ProgressBarPos()); },
             [](kw::VariantObject *i, const Variant &v) { waitOf(i).SetProgressBarPosition(int(toInt(v))); });
    property(w, "ProgressBarMax", "Integer", [](kw::VariantObject *i) { return vInt(waitOf(i).ProgressBarMax()); },
             [](kw::VariantObject *i, const Variant &v) { waitOf(i).SetProgressBarMax(int(toInt(v))); });
    property(w, "ProgressBarMin", "Integer", [](kw::VariantObject *i) { return vInt(waitOf(i).ProgressBarMin()); },
             [](kw::VariantObject *i, const Variant &v) { waitOf(i).SetProgressBarMin(int(toInt(v))); });
    property(w, "Text", "string", [](kw::VariantObject *i) { return Variant(waitOf(i).Text()); },
             [](kw::VariantObject *i, const Variant &v) { waitOf(i).SetText(toStr(v)); });
    property(w, "AdvancedText", "string", [](kw::VariantObject *i) { return Variant(waitOf(i).AdvancedText()); },
             [](kw::VariantObject *i, const Variant &v) { waitOf(i).SetAdvancedText(toStr(v)); });
    property(w, "VisibleProgress", "boolean", [](kw::VariantObject *i) { return Variant(waitOf(i).VisibleProgress()); },
             [](kw::VariantObject *i, const Variant &v) { waitOf(i).SetVisibleProgress(toBool(v)); });
    property(w, "CanStop", "boolean", [](kw::VariantObject *i) { return Variant(waitOf(i).CanStop()); },
             [](kw::VariantObject *i, const Variant &v) { waitOf(i).SetCanStop(toBool(v)); });
    property(w, "Stopped", "boolean", [](kw::VariantObject *i) { return Variant(waitOf(i).Stopped()); },
             [](kw::VariantObject *i, const Variant &v) { waitOf(i).SetStopped(toBool(v)); });
    property(w, "WaitPosition", "TWaitPosition", [](kw::VariantObject *i) { return vInt(waitOf(i).WaitPosition()); },
             [](kw::VariantObject *i, const Variant &v) {
                 // Clamps in 64 bits before the cast. Narrowing first could wrap a large number
                 // into the range: 4294967297 gives 2 here, where a cut to 32 bits would have made
                 // it 1.
                 waitOf(i).SetWaitPosition(tWaitPosition(std::clamp<qint64>(toInt(v), 0, 2)));
             });
    property(w, "DisableControlsOnParent", "boolean",
             [](kw::VariantObject *i) { return Variant(waitOf(i).DisableControlsOnParent()); },
             [](kw::VariantObject *i, const Variant &v) { waitOf(i).SetDisableControlsOnParent(toBool(v)); });
    // A word holds 16 bits, so the cast keeps just the low half of a larger number: 65537 is
    // stored as 1.
    property(w, "StopKey", "word", [](kw::VariantObject *i) { return vInt(waitOf(i).StopKey()); },
             [](kw::VariantObject *i, const Variant &v) { waitOf(i).SetStopKey(quint16(toInt(v))); });
    property(w, "TimerActive", "boolean", [](kw::VariantObject *i) { return Variant(waitOf(i).TimerActive()); },
             [](kw::VariantObject *i, const Variant &v) { waitOf(i).SetTimerActive(toBool(v)); });
}

// ---- INI objects ---------------------------------------------------------------------------------

class ScriptIniFile : public kw::script::ScriptObjectBase,
                      public kw::script::ScriptIniSource,
                      public kw::script::ScriptFreeable
{
public:
    explicit ScriptIniFile(const QString &cls) : ScriptObjectBase(cls) {}
    // Filled by the constructor body after the object is made and emptied by scriptFree, so it can
    // be null while the script still holds the object.
    std::unique_ptr<TCustomIniFile> ini;
    // The way in that iniOf uses. It raises the nil error once the file object is gone, so a
    // reference it returns refers to an existing object, valid until scriptFree.
    TCustomIniFile &iniFile() override
    {
        if (!ini)
            raiseNil();
        return *ini;
    }
    void scriptFree() override { ini.reset(); }
};

// Turns a script instance into the INI object behind it. The cast asks for the ScriptIniSource
// interface and not for ScriptIniFile, so any script object that implements it can serve the same
// methods. Nil, a freed object and an object of another kind each raise an error before iniFile()
// is reached.
TCustomIniFile &iniOf(kw::VariantObject *i)
{
    if (!i)
        raiseNil();
    ObjectHandles::checkAlive(i);
    auto *src = dynamic_cast<kw::script::ScriptIniSource *>(i);
    if (!src)
        kw::script::raiseError(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
    return src->iniFile();
}

// Counterpart of stringsArg for streams. Nil gives null, and both binary stream methods accept
// that as a call without a stream.
kw::script::ScriptStream *streamArg(TfsMethodHelper &h, int i)
{
    auto obj = toObject(h.Params(i));
    if (!obj)
        return nullptr;
    ObjectHandles::checkAlive(obj.get());
    return fsCast<kw::script::ScriptStream>(obj.get());
}

// Replaces the content of a script list. Names and attached objects are kept in two containers,
// and both are cleared so that no object from the old content is left beside a new line. A nil
// list is ignored.
void fillList(ScriptStringList *list, const QStringList &lines)
{
    if (!list)
        return;
    list->items.clear();
    list->objects.clear();
    for (const QString &line : lines)
        list->add(line);
}

// Any INI class without 64-bit operations of its own keeps the value as its
// decimal text, which holds every value exactly.
qint64 readInt64(TCustomIniFile &ini, const QString &section, const QString &ident, qint64 dflt)
{
    // These two classes have 64-bit operations of their own. The base reference does not offer
    // them to this code, so the concrete type is found by casting; writeInt64 must test the same
    // types, or a value could be written one way and read another.
    if (auto *kw = dynamic_cast<TkwIniFile *>(&ini))
        return kw->ReadInt64(section, ident, dflt);
    if (auto *db = dynamic_cast<TDBIniFile *>(&ini))
        return db->ReadInt64(section, ident, dflt);
    // Reading with an empty default makes a missing key and a blank value look alike, and both
    // give dflt.
    const QString text = ini.ReadString(section, ident, QString()).trimmed();
    if (text.isEmpty())
        return dflt;
    bool ok = false;
    // Base 10 is fixed so that a leading zero does not mean octal: "010" is read as 10, not 8.
    qint64 v = text.toLongLong(&ok, 10);
    if (ok)
        return v;
    // Tried only after the decimal form failed. The prefix is cut off and the rest read as
    // hexadecimal: "0x1F" gives 31 and "$FF" gives 255.
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        v = text.mid(2).toLongLong(&ok, 16);
    else if (text.startsWith(u'$'))
        v = text.mid(1).toLongLong(&ok, 16);
    // A failed conversion leaves 0 in v, so ok decides and not the value. Text such as "12ab", or
    // hexadecimal digits beyond the signed 64-bit range, gives dflt.
    return ok ? v : dflt;
}

// Mirror of readInt64, with the same order of types. The decimal text written at the end is the
// first form that readInt64 tries.
void writeInt64(TCustomIniFile &ini, const QString &section, const QString &ident, qint64 value)
{
    if (auto *kw = dynamic_cast<TkwIniFile *>(&ini))
        return kw->WriteInt64(section, ident, value);
    if (auto *db = dynamic_cast<TDBIniFile *>(&ini))
        return db->WriteInt64(section, ident, value);
    ini.WriteString(section, ident, QString::number(value));
}

// Walks up the parent chain starting with the class itself, so TMemIniFile counts as inheriting
// from TMemIniFile. A null class gives false.
bool inheritsNamed(const TfsClassVariable *cls, const char *name)
{
    for (const TfsClassVariable *c = cls; c; c = c->Parent)
        if (c->isNamed(QString::fromLatin1(name)))
            return true;
    return false;
}

// Puts the constructor and the access methods on the TCustomIniFile record, from which TIniFile
// and TMemIniFile descend, so they are declared once. The base record is requested first because
// the other two name it as parent.
void registerIniClasses(TfsScript *s)
{
    TfsClassVariable *ini = kw::fsfunc::ClassRecord(s, QStringLiteral("TCustomIniFile"), QStringLiteral("TObject"));
    kw::fsfunc::ClassRecord(s, QStringLiteral("TIniFile"), QStringLiteral("TCustomIniFile"));
    TfsClassVariable *mem = kw::fsfunc::ClassRecord(s, QStringLiteral("TMemIniFile"), QStringLiteral("TCustomIniFile"));

    kw::fsfunc::AddMembers(ini, "FsObjects.ini", [ini] {
        constructor(ini, "constructor Create(const FileName: String)", [](kw::VariantObject *, TfsMethodHelper &h) {
            const QString cls = constructedName(h, "TIniFile");
            auto obj = std::make_shared<ScriptIniFile>(cls);
            // One constructor serves the whole family, so the class being constructed picks the
            // C++ type. A script class descending from TMemIniFile gets the in-memory file; other
            // names, or no class at all, get TIniFile.
            if (inheritsNamed(h.ConstructedClass, "TMemIniFile"))
                obj->ini = std::make_unique<TMemIniFile>(h.asString(0));
            else
                obj->ini = std::make_unique<TIniFile>(h.asString(0));
            // Constructing the base class directly has just produced a TIniFile, so the object is
            // renamed to report what it holds. Names of descendants are kept.
            if (obj->className().compare(QLatin1String("TCustomIniFile"), Qt::CaseInsensitive) == 0)
                obj->setClassName(QStringLiteral("TIniFile"));
            return newObject(obj);
        });
        method(ini, "procedure WriteString(const Section, Ident, Value: String)", [](kw::VariantObject *i, TfsMethodHelper &h) {
            iniOf(i).WriteString(h.asString(0), h.asString(1), h.asString(2));
            return Variant();
        });
        method(ini, "function ReadString(const Section, Ident, Default: String): String;", [](kw::VariantObject *i, TfsMethodHelper &h) {
            return Variant(iniOf(i).ReadString(h.asString(0), h.asString(1), h.asString(2)));
        });
        method(ini, "function ReadInteger(const Section, Ident: String; Default: LongInt): LongInt",
               [](kw::VariantObject *i, TfsMethodHelper &h) {
                   return vInt(iniOf(i).ReadInteger(h.asString(0), h.asString(1), int(h.asInt(2))));
               });
        method(ini, "procedure WriteInteger(const Section, Ident: String; Value: LongInt)", [](kw::VariantObject *i, TfsMethodHelper &h) {
            iniOf(i).WriteInteger(h.asString(0), h.asString(1), int(h.asInt(2)));
            return Variant();
        });
        method(ini, "function ReadBool(const Section, Ident: String; Default: Boolean): Boolean",
               [](kw::VariantObject *i, TfsMethodHelper &h) {
                   return Variant(iniOf(i).ReadBool(h.asString(0), h.asString(1), h.asBool(2)));
               });
        method(ini, "procedure WriteBool(const Section, Ident: String; Value: Boolean)", [](kw::VariantObject *i, TfsMethodHelper &h) {
            iniOf(i).WriteBool(h.asString(0), h.asString(1), h.asBool(2));
            return Variant();
        });
        method(ini, "function ReadDate(const Section, Name: String; Default: TDateTime): TDateTime",
               [](kw::VariantObject *i, TfsMethodHelper &h) {
                   // Scripts pass dates as floating-point numbers, so the default is read with
                   // asFloat and wrapped in TDateTime. The other date and time methods convert
                   // their arguments in the same way.
                   return Variant(iniOf(i).ReadDate(h.asString(0), h.asString(1), kw::TDateTime(h.asFloat(2))));
               });
        method(ini, "procedure WriteDate(const Section, Name: String; Value: TDateTime)", [](kw::VariantObject *i, TfsMethodHelper &h) {
            iniOf(i).WriteDate(h.asString(0), h.asString(1), kw::TDateTime(h.asFloat(2)));
            return Variant();
        });
        method(ini, "function ReadDateTime(const Section, Name: String; Default: TDateTime): TDateTime",
               [](kw::VariantObject *i, TfsMethodHelper &h) {
                   return Variant(iniOf(i).ReadDateTime(h.asString(0), h.asString(1), kw::TDateTime(h.asFloat(2))));
               });
        method(ini, "procedure WriteDateTime(const Section, Name: String; Value: TDateTime)",
               [](kw::VariantObject *i, TfsMethodHelper &h) {
                   iniOf(i).WriteDateTime(h.asString(0), h.asString(1), kw::TDateTime(h.asFloat(2)));
                   return Variant();
               });
        method(ini, "function ReadFloat(const Section, Name: String; Default: Double): Double",
               [](kw::VariantObject *i, TfsMethodHelper &h) {
                   return Variant(iniOf(i).ReadFloat(h.asString(0), h.asString(1), h.asFloat(2)));
               });
        method(ini, "procedure WriteFloat(const Section, Name: String; Value: Double)", [](kw::VariantObject *i, TfsMethodHelper &h) {
            iniOf(i).WriteFloat(h.asString(0), h.asString(1), h.asFloat(2));
            return Variant();
        });
        method(ini, "function ReadInt64(const Section, Name: String; Default: Int64): Int64",
               [](kw::VariantObject *i, TfsMethodHelper &h) {
                   // Goes through the helper because iniOf returns the base type; readInt64 finds
                   // out whether the concrete class has its own 64-bit read.
                   return Variant(readInt64(iniOf(i), h.asString(0), h.asString(1), h.asInt(2)));
               });
        method(ini, "procedure WriteInt64(const Section, Name: String; Value: Int64)", [](kw::VariantObject *i, TfsMethodHelper &h) {
            writeInt64(iniOf(i), h.asString(0), h.asString(1), h.asInt(2));
            return Variant();
        });
        method(ini, "function ReadTime(const Section, Name: String; Default: TDateTime): TDateTime",
               [](kw::VariantObject *i, TfsMethodHelper &h) {
                   return Variant(iniOf(i).ReadTime(h.asString(0), h.asString(1), kw::TDateTime(h.asFloat(2))));
               });
        method(ini, "procedure WriteTime(const Section, Name: String; Value: TDateTime);", [](kw::VariantObject *i, TfsMethodHelper &h) {
            iniOf(i).WriteTime(h.asString(0), h.asString(1), kw::TDateTime(h.asFloat(2)));
            return Variant();
        });
        method(ini, "function ReadBinaryStream(const Section, Name: String; Value: TStream): Integer",
               [](kw::VariantObject *i, TfsMethodHelper &h) {
                   const QByteArray bytes = iniOf(i).ReadBinaryStream(h.asString(0), h.asString(1));
                   // A nil stream is allowed: nothing is copied, but the size is still returned,
                   // so a script can ask for the length alone.
                   if (kw::script::ScriptStream *st = streamArg(h, 2)) {
                       // The position is put back after writing so that the script can read the
                       // data at once. With the stream at 10 and 4 bytes stored, the bytes land at
                       // 10 to 13 and the position returns to 10.
                       const qint64 start = st->position();
                       st->write(bytes);
                       st->seek(start);
                   }
                   return vInt(bytes.size());
               });
        method(ini, "procedure WriteBinaryStream(const Section, Name: String; Value: TStream)",
               [](kw::VariantObject *i, TfsMethodHelper &h) {
                   kw::script::ScriptStream *st = streamArg(h, 2);
                   // Stores just what lies between the current position and the end: a stream of
                   // 100 bytes standing at 40 gives 60 bytes. A script that has just filled a
                   // stream has to rewind it first. A nil stream stores an empty value.
                   const QByteArray bytes = st ? st->read(st->size() - st->position()) : QByteArray();
                   iniOf(i).WriteBinaryStream(h.asString(0), h.asString(1), bytes);
                   return Variant();
               });
        method(ini, "procedure ReadSectionValuesEx(const Section: String; Strings: TStrings)",
               [](kw::VariantObject *i, TfsMethodHelper &h) {
                   QStringList values;
                   for (const QString &line : iniOf(i).ReadSectionValues(h.asString(0))) {
                       // Only the first equals sign separates, so "Name=a=b" gives "a=b". A line
                       // without one adds an empty string, which keeps one entry for each line of
                       // the section.
                       const qsizetype eq = line.indexOf(u'=');
                       values << (eq < 0 ? QString() : line.mid(eq + 1));
                   }
                   fillList(stringsArg(h, 1), values);
                   return Variant();
               });
        method(ini, "function SectionExists(const Section: String): Boolean",
               [](kw::VariantObject *i, TfsMethodHelper &h) { return Variant(iniOf(i).SectionExists(h.asString(0))); });
        method(ini, "procedure DeleteKey(const Section, Ident: String)", [](kw::VariantObject *i, TfsMethodHelper &h) {
            iniOf(i).DeleteKey(h.asString(0), h.asString(1));
            return Variant();
        });
        method(ini, "function ValueExists(const Section, Ident: String): Boolean", [](kw::VariantObject *i, TfsMethodHelper &h) {
            return Variant(iniOf(i).ValueExists(h.asString(0), h.asString(1)));
        });
        method(ini, "procedure ReadSection(const Section: String; Strings: TStrings)", [](kw::VariantObject *i, TfsMethodHelper &h) {
            fillList(stringsArg(h, 1), iniOf(i).ReadSection(h.asString(0)));
            return Variant();
        });
        method(ini, "procedure ReadSections(Strings: TStrings)", [](kw::VariantObject *i, TfsMethodHelper &h) {
            fillList(stringsArg(h, 0), iniOf(i).ReadSections());
            return Variant();
        });
        method(ini, "procedure ReadSectionValues(const Section: String; Strings: TStrings)",
               [](kw::VariantObject *i, TfsMethodHelper &h) {
                   fillList(stringsArg(h, 1), iniOf(i).ReadSectionValues(h.asString(0)));
                   return Variant();
               });
        method(ini, "procedure EraseSection(const Section: String)", [](kw::VariantObject *i, TfsMethodHelper &h) {
            iniOf(i).EraseSection(h.asString(0));
            return Variant();
        });
    });
    // UpdateFile is declared on the TMemIniFile record alone, so only that class and its
    // descendants offer it, although the call itself goes through the common iniOf.
    kw::fsfunc::AddMembers(mem, "FsObjects.memini", [mem] {
        method(mem, "procedure UpdateFile", [](kw::VariantObject *i, TfsMethodHelper &) {
            iniOf(i).UpdateFile();
            return Variant();
        });
    });
}

// ---- the console process -------------------------------------------------------------------------

enum { psReady, psRunning, psWaiting };
// Bit values for consoleOptions. They must follow the order of names in the TJvConsoleOptions set
// registered below: first name 1, second 2, third 4, so redirect with separate errors is 6.
enum { coOwnerData = 1, coRedirect = 2, coSeparateError = 4 };

// Runs a child process for a script. run() moves the state from psReady to psRunning or psWaiting,
// and the end of the child brings it back. Nothing happens in the background: output is collected
// and the end noticed only while run(), poll() or a method that calls them is executing.
class ScriptCreateProcess : public kw::script::ScriptComponent, public kw::script::ScriptFreeable
{
public:
    ScriptCreateProcess() : ScriptComponent(QStringLiteral("TJvCreateProcess"))
    {
        // Made once with the object and registered in the handle table. run() empties this list
        // and does not replace it, so a ConsoleOutput reference kept by the script stays valid
        // from one run to the next.
        output = std::make_shared<ScriptStringList>();
        ObjectHandles::handleOf(output);
    }
    // A child that is still running is killed together with its script object, whether or not the
    // script waited for it.
    ~ScriptCreateProcess() override { stop(); }

    QString commandLine;
    QString currentDirectory;
    int consoleOptions = 0;
    // Looked at only when run() starts a program; changing it later does not affect a process
    // already running.
    bool waitForTerminate = true;
    // The code page of the console's bytes: 0 the system's (the locale's, UTF-8 on Linux),
    // or 1251, 866, 20866 (KOI8-R), 65001 (UTF-8) when the caller names one.
    int consoleCodePage = 0;
    std::shared_ptr<ScriptStringList> output;
    // Stays set after the program has ended, until the next successful run or stop(). For that
    // reason code here tests state as well, and does not take a non-null pointer to mean a running
    // process.
    std::unique_ptr<QProcess> process;
    // Exposed to scripts as a number, so the values must match the order of names in the
    // TJvCPSState enumeration.
    int state = psReady;
    // A copy of the process id, since QProcess reports 0 after the end. It is not cleared then, so
    // it may be used only while state is not psReady: the system can give an old id to another
    // process.
    qint64 pid = 0;
    // Output bytes after the last line end, waiting for the rest of their line. They are kept
    // undecoded so that a UTF-8 character split between two reads is put together before decoding.
    QByteArray pending;

    void scriptFree() override { stop(); }

    // Kills a running child and gives it up to 2 seconds to go before the QProcess is destroyed.
    // Output already collected stays in the list; bytes not yet read from the child are dropped.
    void stop()
    {
        if (process && process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(2000);
        }
        process.reset();
        state = psReady;
    }

    // Moves whole lines from the child into the output list. Pass finished as true only when the
    // process has ended, since it also turns an unfinished last line into an entry.
    void takeOutput(bool finished)
    {
        if (!process)
            return;
        pending += process->readAllStandardOutput();
        // In this mode the channels are separate, and the error bytes would pile up in the
        // QProcess buffer if nobody took them. Otherwise they arrive merged into the standard
        // output.
        if (consoleOptions & coSeparateError)
            process->readAllStandardError();   // read and dropped: no error reader here
        qsizetype nl;
        // Cuts at line feeds and removes one carriage return before them. From "ab\r\ncd" the
        // entry "ab" is added and "cd" remains pending until its line end arrives or the process
        // finishes.
        while ((nl = pending.indexOf('\n')) >= 0) {
            QByteArray line = pending.left(nl);
            pending.remove(0, nl + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            output->add(decode(line));
        }
        // A program may end without a final line feed; its last line would be lost without this
        // step. After output that ends in a line feed pending is empty, and no blank entry is
        // added.
        if (finished && !pending.isEmpty()) {
            output->add(decode(pending));
            pending.clear();
        }
    }

    // Works on one complete line at a time with the code page in force at that moment, so changing
    // ConsoleCodePage during a run affects the lines not yet taken.
    QString decode(const QByteArray &bytes) const
    {
        switch (consoleCodePage) {
        case 1251: return kw::fromWin1251(bytes);
        case 866: return kw::decodeCodePage(kw::CodePage::Cp866, bytes);
        case 20866: return kw::decodeCodePage(kw::CodePage::Koi8R, bytes);
        case 65001: return QString::fromUtf8(bytes);
        default: return QString::fromLocal8Bit(bytes);
        }
    }

    // Has to list the same code pages as decode(), and the ConsoleCodePage setter must accept
    // exactly these; a number missing here would silently fall to the locale's encoding.
    QByteArray encode(const QString &text) const
    {
        switch (consoleCodePage) {
        case 1251: return kw::toWin1251(text);
        case 866: return kw::encodeCodePage(kw::CodePage::Cp866, text);
        case 20866: return kw::encodeCodePage(kw::CodePage::Koi8R, text);
        case 65001: return text.toUtf8();
        default: return text.toLocal8Bit();
        }
    }

    // Reads what the program wrote and notices its end, without an event loop.
    void poll()
    {
        // Once the end has been noticed the last output has been taken too, so there is nothing
        // more to do until the next run.
        if (!process || state == psReady)
            return;
        // A zero timeout returns at once but lets QProcess handle what has happened in the
        // meantime; without it the state tested below would not change.
        if (process->state() != QProcess::NotRunning)
            process->waitForFinished(0);
        // Taken once, before the output is read, so that flushing the last line and returning to
        // psReady rest on the same answer.
        const bool ended = process->state() == QProcess::NotRunning;
        if (consoleOptions & coRedirect)
            takeOutput(ended);
        if (ended)
            state = psReady;
    }

    void run();
    bool write(const QString &text)
    {
        // Notices a child that has ended since the last call, so that the test below refuses the
        // write instead of sending to a closed program.
        poll();
        if (!process || state == psReady || !(consoleOptions & coRedirect))
            return false;
        const QByteArray bytes = encode(text);
        // A short count means that QProcess did not take the whole text. False is also returned
        // when the pipe makes no progress for 5 seconds, for example because the child does not
        // read its input; part of the text may have been delivered by then.
        if (process->write(bytes) != bytes.size())
            return false;
        // no event loop runs here: the bytes go to the pipe now
        while (process->bytesToWrite() > 0)
            if (!process->waitForBytesWritten(5000))
                return false;
        return true;
    }
};

// Splits a command line by the Windows rules: blanks separate arguments, double
// quotes group, "" inside quotes is one quote, and backslashes are literal except
// before a quote, where each pair gives one backslash and an odd one quotes it.
QStringList splitWindowsCommandLine(const QString &line)
{
    QStringList args;
    QString cur;
    // have records that an argument has begun even if it holds no characters. It separates a
    // quoted empty argument from plain blanks: a "" b gives three arguments, the middle one empty.
    bool inQuotes = false, have = false;
    for (qsizetype i = 0; i < line.size();) {
        const QChar c = line[i];
        if (c == u'\\') {
            // Counts the whole run of backslashes, because their meaning depends on what follows.
            // Three before a quote give one backslash and a literal quote; two give one backslash
            // and leave the quote to be handled as grouping on the next turn. In C:\dir\file they
            // stay as they are.
            qsizetype n = 0;
            while (i < line.size() && line[i] == u'\\') {
                ++n;
                ++i;
            }
            if (i < line.size() && line[i] == u'"') {
                cur += QString(n / 2, u'\\');
                if (n % 2) {
                    cur += u'"';
                    ++i;
                }
            } else {
                cur += QString(n, u'\\');
            }
            have = true;
            continue;
        }
        if (c == u'"') {
            // A doubled quote inside a quoted part adds one quote and the part goes on, so "a""b"
            // becomes a"b. Outside quotes a pair just opens and closes an empty part.
            if (inQuotes && i + 1 < line.size() && line[i + 1] == u'"') {
                cur += u'"';
                i += 2;
                continue;
            }
            inQuotes = !inQuotes;
            have = true;
            ++i;
            continue;
        }
        // Blanks inside quotes fall through and are added as text. Several blanks in a row add
        // nothing, because have is false after the first one.
        if ((c == u' ' || c == u'\t') && !inQuotes) {
            if (have)
                args << cur;
            cur.clear();
            have = false;
            ++i;
            continue;
        }
        cur += c;
        have = true;
        ++i;
    }
    // The last argument has no blank after it to close it. A quote left open simply reaches to the
    // end of the line.
    if (have)
        args << cur;
    return args;
}

// Starts the command line and, if waitForTerminate is set, stays here until the program ends.
// Errors are raised as ScriptError before the state changes, so a failed start leaves the object
// in psReady.
void ScriptCreateProcess::run()
{
    // An earlier program may have ended without anyone asking; polling first returns the state to
    // psReady so that it does not block a new start.
    poll();
    if (state != psReady)
        throw ScriptError(QStringLiteral("Процесс уже запущен"));
    const QStringList args = splitWindowsCommandLine(commandLine);
    // Empty when the command line is blank. It is tested before the lists are cleared, so this
    // error leaves the output of the previous run in place.
    if (args.isEmpty())
        throw ScriptError(QStringLiteral("Не задана командная строка процесса"));
    output->items.clear();
    output->objects.clear();
    pending.clear();
    // Held locally until the start has succeeded, so a failure leaves the previous process object
    // and pid untouched, although the old output is already cleared.
    auto p = std::make_unique<QProcess>();
    // The program name goes through the same splitting as the arguments, so a path with blanks has
    // to be quoted in CommandLine.
    p->setProgram(args.first());
    p->setArguments(args.mid(1));
    if (!currentDirectory.isEmpty())
        p->setWorkingDirectory(currentDirectory);
    if (consoleOptions & coRedirect) {
        p->setProcessChannelMode((consoleOptions & coSeparateError) ? QProcess::SeparateChannels : QProcess::MergedChannels);
    } else {
        // Without redirection the child writes straight to this program's own output channels, and
        // its input is the null device, so a read there meets end of file instead of waiting.
        p->setProcessChannelMode(QProcess::ForwardedChannels);
        p->setStandardInputFile(QProcess::nullDevice());
    }
    // its own process group, so that TerminateTree reaches its children too
    kw::os::startWithUsersMask(*p, [] { ::setpgid(0, 0); });
    if (!p->waitForStarted()) {
        const QString reason = p->errorString();
        throw ScriptError(QStringLiteral("Не удалось запустить «%1»: %2").arg(args.first(), reason));
    }
    // Read while the process is known to have started; later calls signal it through this copy.
    pid = p->processId();
    process = std::move(p);
    state = waitForTerminate ? psWaiting : psRunning;
    if (!waitForTerminate)
        return;
    // Run returns when the program has ended, with everything it wrote read: the output
    // is taken in slices so that a program writing more than a pipe holds never stalls.
    // Nothing can be written to it any more, so its input ends here.
    if (consoleOptions & coRedirect)
        process->closeWriteChannel();
    // Each pass waits at most 100 ms and then empties the pipe. There is no overall time limit, so
    // a program that does not end keeps run() here.
    while (process->state() != QProcess::NotRunning) {
        process->waitForFinished(100);
        if (consoleOptions & coRedirect)
            takeOutput(false);
    }
    // Runs once more after the end, to take what arrived since the last pass and to add a last
    // line that has no line end.
    if (consoleOptions & coRedirect)
        takeOutput(true);
    state = psReady;
}

// Gives null for a nil instance, and the process methods then do nothing. Properties use
// processProp instead, where nil is an error.
ScriptCreateProcess *processOf(kw::VariantObject *i)
{
    if (!i)
        return nullptr;
    ObjectHandles::checkAlive(i);
    return fsCast<ScriptCreateProcess>(i);
}

ScriptCreateProcess &processProp(kw::VariantObject *i)
{
    ScriptCreateProcess *p = processOf(i);
    if (!p)
        raiseNil();
    return *p;
}

void registerProcessClasses(TfsScript *s)
{
    // Names are numbered by position, so the order must stay the same as in the psReady enum
    // above.
    enumeration(s, "TJvCPSState", "psReady, psRunning, psWaiting", false);
    // One list serves both the single flag and the set, so that the two cannot drift apart.
    const char *flags = "cfDefaultErrorMode, cfNewConsole, cfNewProcGroup, cfSeparateWdm, cfSharedWdm, cfSuspended, cfUnicode, cfDetached";
    enumeration(s, "TJvCPSFlag", flags, false);
    enumeration(s, "TJvCPSFlags", flags, true);
    enumeration(s, "TJvProcessPriority", "ppIdle, ppNormal, ppHigh, ppRealTime, ppBelowNormal, ppAboveNormal", false);
    enumeration(s, "TJvConsoleOption", "coOwnerData, coRedirect, coSeparateError", false);
    enumeration(s, "TJvConsoleOptions", "coOwnerData, coRedirect, coSeparateError", true);
    enumeration(s, "TJvCPSShowWindow", "swHide, swMinimize, swMaximize, swNormal", false);
    kw::fsfunc::ClassRecord(s, QStringLiteral("TJvCPSStartupInfo"), QStringLiteral("TPersistent"));
    if (!s->FindClass(QStringLiteral("TjvComponent")))
        s->AddClass(QStringLiteral("TJvComponent"), QStringLiteral("TComponent"));
    TfsClassVariable *p = kw::fsfunc::ClassRecord(s, QStringLiteral("TJvCreateProcess"), QStringLiteral("TjvComponent"),
                                                  [] { return std::make_shared<ScriptCreateProcess>(); });
    kw::fsfunc::AddMembers(p, "FsObjects.process", [p] {
        constructor(p, "constructor Create(AOwner: TComponent)", [](kw::VariantObject *, TfsMethodHelper &) {
            return newObject(std::make_shared<ScriptCreateProcess>());
        });
        // Asks the program to end with SIGTERM, sent to that process alone and not to its
        // children. True means that the signal was sent, not that the program has ended; State
        // shows the end later.
        method(p, "function CloseApplication(SendQuit: Boolean = False): Boolean", [](kw::VariantObject *i, TfsMethodHelper &) {
            ScriptCreateProcess *x = processOf(i);
            if (!x)
                return Variant();
            // Makes sure the stored pid still belongs to the child before a signal is sent to it.
            x->poll();
            if (!x->process || x->state == psReady)
                return Variant(false);
            return Variant(::kill(pid_t(x->pid), SIGTERM) == 0);
        });
        // Ends the child's input, which programs that read until end of file need before they
        // finish. Later Write calls have no channel to use.
        method(p, "procedure CloseWrite", [](kw::VariantObject *i, TfsMethodHelper &) {
            if (ScriptCreateProcess *x = processOf(i); x && x->process)
                x->process->closeWriteChannel();
            return Variant();
        });
        method(p, "procedure Run", [](kw::VariantObject *i, TfsMethodHelper &) {
            if (ScriptCreateProcess *x = processOf(i))
                x->run();
            return Variant();
        });
        // Only turns psWaiting into psRunning; the program itself goes on and its output is still
        // collected.
        method(p, "procedure StopWaiting", [](kw::VariantObject *i, TfsMethodHelper &) {
            if (ScriptCreateProcess *x = processOf(i)) {
                x->poll();
                if (x->state == psWaiting)
                    x->state = psRunning;
            }
            return Variant();
        });
        method(p, "procedure Terminate", [](kw::VariantObject *i, TfsMethodHelper &) {
            // Kills the child, waits up to 5 seconds and then polls, which takes the remaining
            // output and sets psReady. If the child has not gone by then, the state stays as it
            // was. TerminateTree ends in the same way.
            if (ScriptCreateProcess *x = processOf(i); x && x->process && x->state != psReady) {
                x->process->kill();
                x->process->waitForFinished(5000);
                x->poll();
            }
            return Variant();
        });
        // A negative pid addresses a whole process group. run() makes the child the leader of its
        // own group, so the group number equals its pid, and the signal reaches descendants that
        // have not moved to another group.
        method(p, "procedure TerminateTree", [](kw::VariantObject *i, TfsMethodHelper &) {
            if (ScriptCreateProcess *x = processOf(i); x && x->process && x->state != psReady) {
                ::kill(-pid_t(x->pid), SIGKILL);
                x->process->waitForFinished(5000);
                x->poll();
            }
            return Variant();
        });
        method(p, "function Write(const S: String): Boolean", [](kw::VariantObject *i, TfsMethodHelper &h) {
            ScriptCreateProcess *x = processOf(i);
            return x ? Variant(x->write(h.asString(0))) : Variant();
        });
        // Adds CR and LF before encoding, so the line end passes through the console's code page
        // together with the text.
        method(p, "function WriteLn(const S: String): Boolean", [](kw::VariantObject *i, TfsMethodHelper &h) {
            ScriptCreateProcess *x = processOf(i);
            return x ? Variant(x->write(h.asString(0) + QStringLiteral("\r\n"))) : Variant();
        });
        // All four names give the child's pid, and 0 when the state is psReady. They do not poll,
        // so they reflect the end only after something else, such as reading State, has noticed
        // it.
        for (const char *name : {"ProcessInfoHProcess", "ProcessInfoHThread", "ProcessInfodwProcessId", "ProcessInfodwThreadId"})
            property(p, name, "integer", [](kw::VariantObject *i) {
                ScriptCreateProcess &x = processProp(i);
                return vInt(x.state == psReady ? 0 : x.pid);
            });
        // Polls first, so a script that loops on State both sees the end and keeps the child's
        // pipe emptied.
        property(p, "State", "TJvCPSState", [](kw::VariantObject *i) {
            ScriptCreateProcess &x = processProp(i);
            x.poll();
            return vInt(x.state);
        });
        // Polls and then returns the list itself, not a copy. A script that keeps the reference
        // sees later lines appear in it, but only after a further poll.
        property(p, "ConsoleOutput", "TStrings", [](kw::VariantObject *i) {
            ScriptCreateProcess &x = processProp(i);
            x.poll();
            return Variant(std::shared_ptr<kw::VariantObject>(x.output));
        });
        // The result is nil whatever the state; processProp is called only for its check, so that
        // a nil or freed instance still raises an error.
        property(p, "InputReader", "TJvBaseReader", [](kw::VariantObject *i) { processProp(i); return Variant::null(); });
        property(p, "ErrorReader", "TJvBaseReader", [](kw::VariantObject *i) { processProp(i); return Variant::null(); });
        property(p, "CommandLine", "string", [](kw::VariantObject *i) { return Variant(processProp(i).commandLine); },
                 [](kw::VariantObject *i, const Variant &v) { processProp(i).commandLine = toStr(v); });
        property(p, "CurrentDirectory", "string", [](kw::VariantObject *i) { return Variant(processProp(i).currentDirectory); },
                 [](kw::VariantObject *i, const Variant &v) { processProp(i).currentDirectory = toStr(v); });
        // The mask keeps the three known option bits: 15 is stored as 7.
        property(p, "ConsoleOptions", "TJvConsoleOptions", [](kw::VariantObject *i) { return vInt(processProp(i).consoleOptions); },
                 [](kw::VariantObject *i, const Variant &v) { processProp(i).consoleOptions = int(toInt(v)) & 7; });
        property(p, "WaitForTerminate", "boolean", [](kw::VariantObject *i) { return Variant(processProp(i).waitForTerminate); },
                 [](kw::VariantObject *i, const Variant &v) { processProp(i).waitForTerminate = toBool(v); });
        property(p, "ConsoleCodePage", "integer", [](kw::VariantObject *i) { return vInt(processProp(i).consoleCodePage); },
                 [](kw::VariantObject *i, const Variant &v) {
                     const int cp = int(toInt(v));
                     // An unknown number is refused before anything is stored, so the previous
                     // code page stays in force and decode() and encode() reach their default
                     // branch only for 0.
                     if (cp != 0 && cp != 1251 && cp != 866 && cp != 20866 && cp != 65001)
                         throw ScriptError(QStringLiteral("Кодовая страница консоли %1 не поддерживается "
                                                          "(0, 1251, 866, 20866, 65001)").arg(cp));
                     processProp(i).consoleCodePage = cp;
                 });
    });
}

// Does all its work in the constructor and keeps no state of its own. The helpers skip names
// already present, so where two of these calls declare the same member the earlier one wins.
class TcallmethodclassObjects : public TfsRTTIModule
{
public:
    explicit TcallmethodclassObjects(TfsScript *s) : TfsRTTIModule(s)
    {
        registerExceptionAndWait(s);
        registerClientDataSetClass(s);
        registerEditClassesOf(s);
        registerIniClasses(s);
        registerActiveScriptClass(s);
        registerGridClassesOf(s);
        registerProcessClasses(s);
    }
};

}  // namespace

// Lets C++ code reach the INI object behind a script value. Nil gives null, while a freed object
// or one of another kind raises an error as in iniOf. The pointer is borrowed: it stays valid only
// while the script object lives and has not been freed.
TCustomIniFile *ScriptIniOf(const Variant &value)
{
    auto obj = toObject(value);
    if (!obj)
        return nullptr;
    return &iniOf(obj.get());
}

// Creating the module is what registers the classes, so they are in the script as soon as this
// returns. The caller owns the module.
std::unique_ptr<TfsRTTIModule> CreateObjectClassesModule(TfsScript *script)
{
    return std::make_unique<TcallmethodclassObjects>(script);
}
