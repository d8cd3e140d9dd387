#pragma once

// The program's libraries of script functions. Eleven modules stand at the head
// of the engine's module list, in a fixed order, ahead of the modules that
// units add when they are loaded, so that a module later in the list finds the
// names and classes of the earlier ones (and general classes such as
// TCustomIniFile get their members from the libraries first). A slot that no
// module fills yet adds nothing.
//
// The helpers below are the registration rules every module of the program
// follows: the function, class and member guards, the single-character rule,
// and members added to the engine's shared global classes only once per
// process.

#include "platform/script/fsScript.h"

#include <QString>
#include <functional>

enum class TScriptLibrary {
    Objects,
    System,
    Variants,
    StringUtils,
    Math,
    MyDialogs,
    FileUtils,
    DB,
    BDE,
    Utils,
    Internet,
};

// Puts the eleven slots at the head of fsRTTIModules() (once per process) and
// fills the slots of the libraries built here. InstallScriptHost calls it.
void InstallScriptLibraries();
// Fills (or with an empty class empties) a slot; engine objects created later
// get the module in the slot's place.
void SetScriptLibraryModule(TScriptLibrary slot, const TfsRTTIModuleClass &moduleClass);

// The EAN-13 bar-code font text of the reports library. Until the reports part
// installs it, GZCodeEAN13_A raises the "not available" message.
void SetScriptEAN13TextFunction(const std::function<QString(const QString &)> &fn);

namespace kw::fsfunc {

// One registration: the declaration as scripts see it, its category and description.
struct FsDeclaration
{
    const char *declaration;
    const char *category;
    const char *description;
};

// The routine's name in a declaration text ("function HourOf(...)" gives "HourOf").
QString DeclaredName(const QString &declaration);

// Function guard: registers only when the engine (or its parent) knows no item of
// that name; nullptr when skipped.
TfsMember *AddMethodGuarded(TfsScript *script, const QString &declaration, const TfsCallMethodNewEvent &call,
                            const QString &category, const QString &description);
// Class guard: the known class's record, else a new class with that ancestor. The
// same serves an unguarded class that turns out to be known already (AddClass then
// gives no record and the members go on the existing one).
TfsClassVariable *ClassRecord(TfsScript *script, const QString &name, const QString &ancestor,
                              const TfsObjectFactory &factory = {});
// Member guard: whether the class record lacks a member of that name.
bool MemberMissing(const TfsClassVariable *cls, const QString &name);
// Runs Add for a class record. Records that belong to the engine's global unit are
// shared by every engine object of the process (on any thread): for them Add runs
// once per process and key, under a lock; other records get it every time.
void AddMembers(TfsClassVariable *cls, const char *key, const std::function<void()> &Add);

// The Char rule: the first character of the value's text, #0 for an empty text.
QChar CharArg(const kw::Variant &value);

}  // namespace kw::fsfunc

// The module classes built here (the slot table refers to them).
std::unique_ptr<TfsRTTIModule> CreateObjectClassesModule(TfsScript *script);
std::unique_ptr<TfsRTTIModule> CreateDataSetFunctionsModule(TfsScript *script);
std::unique_ptr<TfsRTTIModule> CreateSystemFunctionsModule(TfsScript *script);
std::unique_ptr<TfsRTTIModule> CreateFileFunctionsModule(TfsScript *script);
std::unique_ptr<TfsRTTIModule> CreateStringFunctionsModule(TfsScript *script);
std::unique_ptr<TfsRTTIModule> CreateVariantFunctionsModule(TfsScript *script);
std::unique_ptr<TfsRTTIModule> CreateMathFunctionsModule(TfsScript *script);
std::unique_ptr<TfsRTTIModule> CreateUtilsFunctionsModule(TfsScript *script);
std::unique_ptr<TfsRTTIModule> CreateDialogFunctionsModule(TfsScript *script);
std::unique_ptr<TfsRTTIModule> CreateInternetFunctionsModule(TfsScript *script);
std::unique_ptr<TfsRTTIModule> CreateBDEFunctionsModule(TfsScript *script);
// Members of the standard classes; it follows every library in the module list.
std::unique_ptr<TfsRTTIModule> CreateAddToStdModule(TfsScript *script);

// Descriptors behind the numbers FileCreate and FileOpen give scripts: -1 for a
// number these functions did not hand out (or that was closed since).
int ScriptFileDescriptor(qint64 handle);

