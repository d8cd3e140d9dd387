#pragma once

// What the script adapters of the table loaders (prices, defects, goods cards) share: the
// script object that owns a loader, the property table each adapter lists its properties
// in, and the calls of the file front ends every loader offers. Each loader unit has its
// own adapter module built on these.

#include "core/kwCodePageUtils.h"
#include "platform/script/DataSetClasses.h"
#include "platform/script/ScriptObjects.h"
#include "platform/script/ScriptValue.h"
#include "platform/script/SystemLibrary.h"
#include "platform/script/fsScript.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

namespace loaderscript {

// A loader a script created; the script frees it.
template <class TLoader>
class TScriptLoader : public kw::VariantObject, public kw::script::ScriptFreeable
{
public:
    explicit TScriptLoader(QString ClassName) : name_(std::move(ClassName)), loader_(std::make_unique<TLoader>()) {}
    QString className() const override { return name_; }
    void scriptFree() override { loader_.reset(); }
    TLoader &Get()
    {
        if (!loader_)
            kw::script::raiseError(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
        return *loader_;
    }

private:
    QString name_;
    std::unique_ptr<TLoader> loader_;
};

// One published property: its script name and type, and how it reads and writes the
// loader (a read-only property has no writer).
template <class TLoader>
struct TProperty
{
    const char *Name;
    const char *Type;
    kw::Variant (*Read)(TLoader &);
    void (*Write)(TLoader &, const kw::Variant &);
};

// The property of that name (letter case ignored), or nullptr.
template <class TLoader, std::size_t N>
const TProperty<TLoader> *FindProperty(const TProperty<TLoader> (&Table)[N], const QString &Name)
{
    for (const TProperty<TLoader> &p : Table)
        if (Name.compare(QLatin1String(p.Name), Qt::CaseInsensitive) == 0)
            return &p;
    return nullptr;
}

// The declarations of the file front ends, in registration order: text, lines, XML, Excel.
QStringList FileFrontEndDeclarations();

// The argument at i, or Default when the call gave none.
QString ArgString(const TfsMethodHelper &h, int i, const QString &Default = QString());
bool ArgBool(const TfsMethodHelper &h, int i, bool Default);
int ArgInt(const TfsMethodHelper &h, int i, int Default);
// The lines of a TStrings argument (nil gives none).
QStringList ArgLines(const TfsMethodHelper &h, int i);
// The dataset of a TDataSet argument; nil raises.
TDataSet *ArgDataSet(const TfsMethodHelper &h, int i);

// Calls a file front end or LoadFromDataset by its upper-case name; false when the name
// is none of them.
template <class TLoader>
bool CallFrontEnd(TLoader &L, const QString &Upper, TfsMethodHelper &h)
{
    if (Upper == QLatin1String("LOADFROMDATASET")) {
        L.LoadFromDataset(ArgDataSet(h, 0));
    } else if (Upper == QLatin1String("LOADFROMTXT") || Upper == QLatin1String("LOADFROMSTRINGS")) {
        const QString delimiter = ArgString(h, 1, QStringLiteral("\t"));
        const bool names = ArgBool(h, 2, true);
        const QString miss = ArgString(h, 3);
        const auto conversion = ConversionTypes(ArgInt(h, 4, ctNone));
        const bool nullF = ArgBool(h, 5, false);
        const int nullFNum = ArgInt(h, 6, 1);
        const bool noCSV = ArgBool(h, 7, false);
        if (Upper == QLatin1String("LOADFROMTXT"))
            L.LoadFromTXT(ArgString(h, 0), delimiter, names, miss, conversion, nullF, nullFNum, noCSV);
        else
            L.LoadFromStrings(ArgLines(h, 0), delimiter, names, miss, conversion, nullF, nullFNum, noCSV);
    } else if (Upper == QLatin1String("LOADFROMXML")) {
        L.LoadFromXML(ArgString(h, 0));
    } else if (Upper == QLatin1String("LOADFROMXLS")) {
        L.LoadFromXLS(ArgString(h, 0));
    } else {
        return false;
    }
    return true;
}

// The nine code page conversions, registered once on an engine that does not know them.
void EnsureConversionTypes(TfsScript *Script);

template <class TLoader, std::size_t N>
kw::Variant ReadProperty(const TProperty<TLoader> (&Table)[N], kw::VariantObject *Instance, const QString &Name);
template <class TLoader, std::size_t N>
void WriteProperty(const TProperty<TLoader> (&Table)[N], kw::VariantObject *Instance, const QString &Name,
                   const kw::Variant &Value);

// Registers a loader class on the engine object (nothing when the class is known there
// already): its constructor, the properties of Table, LoadFromDataset, the adapter's own
// Methods and the file front ends, with the code page conversions they take. One read,
// one write and one call handler serve the whole class; each dispatches on the member's
// upper-case name.
template <class TLoader, std::size_t N>
void RegisterLoaderClass(TfsScript *Script, const QString &ClassName, const TProperty<TLoader> (&Table)[N],
                         const QStringList &Methods, const TfsCallMethodNewEvent &Call)
{
    EnsureConversionTypes(Script);
    if (Script->FindClass(ClassName))
        return;
    const TfsGetValueEvent read = [&Table](kw::VariantObject *i, TfsClassVariable *, const QString &name) {
        return ReadProperty(Table, i, name);
    };
    const TfsSetValueEvent write = [&Table](kw::VariantObject *i, TfsClassVariable *, const QString &name,
                                            const kw::Variant &v) { WriteProperty(Table, i, name, v); };
    TfsClassVariable *cls = Script->AddClass(ClassName, QStringLiteral("TObject"));
    for (const TProperty<TLoader> &p : Table)
        cls->AddProperty(QString::fromLatin1(p.Name), QString::fromLatin1(p.Type), read,
                         p.Write ? write : TfsSetValueEvent());
    cls->AddConstructor(QStringLiteral("constructor Create"), Call);
    cls->AddMethod(QStringLiteral("procedure LoadFromDataset(SourceDataSet: TDataSet)"), Call);
    for (const QString &m : Methods + FileFrontEndDeclarations())
        cls->AddMethod(m, Call);
}

// Adds an adapter module to every engine created from now on, once per process.
template <class TModule>
void AddModuleOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        fsAddRTTIModule([](TfsScript *s) -> std::unique_ptr<TfsRTTIModule> { return std::make_unique<TModule>(s); });
    });
}

// The handler parts shared by the adapters: the loader object behind Instance.
template <class TLoader>
TLoader &Self(kw::VariantObject *Instance)
{
    return fsSelf<TScriptLoader<TLoader>>(Instance)->Get();
}

// A new loader object as the constructor gives it to the script.
template <class TLoader>
kw::Variant Create(const QString &ClassName)
{
    auto obj = std::make_shared<TScriptLoader<TLoader>>(ClassName);
    kw::script::ObjectHandles::handleOf(obj);
    return kw::Variant(std::shared_ptr<kw::VariantObject>(obj));
}

// The read and write handlers over a property table: an unknown name reads empty and
// ignores writes; a read-only property ignores writes.
template <class TLoader, std::size_t N>
kw::Variant ReadProperty(const TProperty<TLoader> (&Table)[N], kw::VariantObject *Instance, const QString &Name)
{
    const TProperty<TLoader> *p = FindProperty(Table, Name);
    if (!p)
        return kw::Variant();
    return p->Read(Self<TLoader>(Instance));
}

template <class TLoader, std::size_t N>
void WriteProperty(const TProperty<TLoader> (&Table)[N], kw::VariantObject *Instance, const QString &Name,
                   const kw::Variant &Value)
{
    const TProperty<TLoader> *p = FindProperty(Table, Name);
    if (!p || !p->Write)
        return;
    p->Write(Self<TLoader>(Instance), Value);
}

}  // namespace loaderscript

// Short forms for the property tables.
#define KW_LOADER_STRING(Script, Member)                                                                   \
    {                                                                                                      \
        Script, "string", [](TLoaderT &L) { return kw::Variant(L.Member); },                               \
            [](TLoaderT &L, const kw::Variant &V) { L.Member = kw::script::toStr(V); }                     \
    }
#define KW_LOADER_BOOL(Script, Member)                                                                     \
    {                                                                                                      \
        Script, "boolean", [](TLoaderT &L) { return kw::Variant(L.Member); },                              \
            [](TLoaderT &L, const kw::Variant &V) { L.Member = kw::script::toBool(V); }                    \
    }
#define KW_LOADER_COUNTER(Script, Member)                                                                  \
    {                                                                                                      \
        Script, "integer", [](TLoaderT &L) { return kw::Variant(L.Member()); }, nullptr                    \
    }
