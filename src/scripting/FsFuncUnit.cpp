/*
 * Keeps a locked table of module factories, one for each library slot, and puts a small forwarder
 * for each slot at the head of the engine's module list. A forwarder reads its slot only when it
 * is run for a script engine, so slots may be filled, replaced or emptied after the list is built.
 * The helpers in kw::fsfunc serve the modules themselves: they look up what the engine already
 * knows before adding a function, class or member.
 */
#include "scripting/FsFuncUnit.h"

#include <QSet>

#include <array>
#include <mutex>

namespace {

// Must equal the number of TScriptLibrary enumerators, because the enum value is used directly as
// the array index.
constexpr int kSlots = 11;

struct Slots
{
    std::mutex lock;
    std::array<TfsRTTIModuleClass, kSlots> modules;
};

Slots &slots()
{
    static Slots s;
    return s;
}

TfsRTTIModuleClass slotModule(int i)
{
    Slots &s = slots();
    std::lock_guard g(s.lock);
    return s.modules[size_t(i)];
}

std::mutex g_ean13Lock;
std::function<QString(const QString &)> g_ean13;

}  // namespace

void SetScriptLibraryModule(TScriptLibrary slot, const TfsRTTIModuleClass &moduleClass)
{
    Slots &s = slots();
    std::lock_guard g(s.lock);
    s.modules[size_t(slot)] = moduleClass;
}

void InstallScriptLibraries()
{
    static std::once_flag once;
    std::call_once(once, [] {
        QList<TfsRTTIModuleClass> &list = fsRTTIModules();
        // Each prepend pushes the earlier entries back, so counting down from 10 to 0 leaves slot
        // 0 (Objects) first and slot 10 (Internet) last of the eleven.
        for (int i = kSlots - 1; i >= 0; --i)
            list.prepend([i](TfsScript *script) -> std::unique_ptr<TfsRTTIModule> {
                // slotModule returns a copy and releases the lock, so the factory runs unlocked
                // and may itself call SetScriptLibraryModule.
                const TfsRTTIModuleClass make = slotModule(i);
                return make ? make(script) : nullptr;
            });
        SetScriptLibraryModule(TScriptLibrary::Objects, &CreateObjectClassesModule);
        SetScriptLibraryModule(TScriptLibrary::System, &CreateSystemFunctionsModule);
        SetScriptLibraryModule(TScriptLibrary::FileUtils, &CreateFileFunctionsModule);
        SetScriptLibraryModule(TScriptLibrary::DB, &CreateDataSetFunctionsModule);
        SetScriptLibraryModule(TScriptLibrary::Variants, &CreateVariantFunctionsModule);
        SetScriptLibraryModule(TScriptLibrary::StringUtils, &CreateStringFunctionsModule);
        SetScriptLibraryModule(TScriptLibrary::Math, &CreateMathFunctionsModule);
        SetScriptLibraryModule(TScriptLibrary::Utils, &CreateUtilsFunctionsModule);
        SetScriptLibraryModule(TScriptLibrary::MyDialogs, &CreateDialogFunctionsModule);
        SetScriptLibraryModule(TScriptLibrary::BDE, &CreateBDEFunctionsModule);
        SetScriptLibraryModule(TScriptLibrary::Internet, &CreateInternetFunctionsModule);
        fsAddRTTIModule(&CreateAddToStdModule);
    });
}

void SetScriptEAN13TextFunction(const std::function<QString(const QString &)> &fn)
{
    std::lock_guard g(g_ean13Lock);
    g_ean13 = fn;
}

// Used by the system functions' module.
std::function<QString(const QString &)> ScriptEAN13TextFunction()
{
    std::lock_guard g(g_ean13Lock);
    return g_ean13;
}

namespace kw::fsfunc {

QString DeclaredName(const QString &declaration)
{
    QString s = declaration.trimmed();
    for (const char *word : {"function", "procedure", "constructor"}) {
        const QString w = QString::fromLatin1(word);
        // The character after the keyword must not be a letter or digit, so "FunctionCount" stays
        // whole while "function HourOf(...)" loses its first word.
        if (s.startsWith(w, Qt::CaseInsensitive) && s.size() > w.size() && !s[w.size()].isLetterOrNumber()) {
            s = s.mid(w.size()).trimmed();
            break;
        }
    }
    qsizetype i = 0;
    while (i < s.size() && (s[i].isLetterOrNumber() || s[i] == u'_'))
        ++i;
    return s.left(i);
}

TfsMember *AddMethodGuarded(TfsScript *script, const QString &declaration, const TfsCallMethodNewEvent &call,
                            const QString &category, const QString &description)
{
    if (script->Find(DeclaredName(declaration)).kind != TfsItem::None)
        return nullptr;
    return script->AddMethod(declaration, call, category, description);
}

TfsClassVariable *ClassRecord(TfsScript *script, const QString &name, const QString &ancestor,
                              const TfsObjectFactory &factory)
{
    if (TfsClassVariable *known = script->FindClass(name))
        return known;
    return script->AddClass(name, ancestor, factory);
}

bool MemberMissing(const TfsClassVariable *cls, const QString &name)
{
    return cls && !cls->Find(name);
}

void AddMembers(TfsClassVariable *cls, const char *key, const std::function<void()> &Add)
{
    if (!cls)
        return;
    TfsScript *global = fsGlobalUnitOrNull();
    // Comparing the records, not just the names, keeps an engine's own class apart from a global
    // class of the same name.
    const bool shared = global && global->FindClass(cls->Name) == cls;
    if (!shared) {
        Add();
        return;
    }
    static std::mutex lock;
    static QSet<QString> done;
    // The lock is held while Add runs and is not recursive, so Add must not call AddMembers for
    // another shared record.
    std::lock_guard g(lock);
    const QString id = cls->Name.toUpper() + QLatin1Char('|') + QString::fromLatin1(key);
    if (done.contains(id))
        return;
    done.insert(id);
    Add();
}

QChar CharArg(const kw::Variant &value)
{
    const QString s = value.toString();
    return s.isEmpty() ? QChar(0) : s[0];
}

}  // namespace kw::fsfunc
