/*
 * Makes logs usable from scripts: on construction the module registers the declarations of
 * TLogFile with the engine, all bound to one static dispatcher, CallMethod. The dispatcher either
 * creates a log inside a reference-counted wrapper or unwraps such an object and forwards the call
 * to its TLogFile.
 */
#include "core/LogFileScriptModule.h"

#include "core/LogFileUnit.h"
#include "platform/script/ScriptObjects.h"

namespace {

// A log handed to a script; the script frees it (or it goes with its last reference).
class ScriptLogFile : public kw::VariantObject, public kw::script::ScriptFreeable
{
public:
    explicit ScriptLogFile(std::unique_ptr<TLogFile> l) : log(std::move(l)) {}
    QString className() const override { return QString::fromLatin1(TCallMethodLogFile::ClassName); }
    // Only the log goes here; the wrapper lives on while references to it remain, which is why
    // CallMethod also tests log before using it.
    void scriptFree() override { log.reset(); }
    std::unique_ptr<TLogFile> log;
};

class LogFileModule : public TfsRTTIModule
{
public:
    explicit LogFileModule(TfsScript *AScript) : TfsRTTIModule(AScript)
    {
        const QStringList decl = TCallMethodLogFile::Declarations();
        TfsClassVariable *cls = AScript->FindClass(QString::fromLatin1(TCallMethodLogFile::ClassName));
        // A class the script already knows is extended instead of being added a second time.
        if (!cls)
            cls = AScript->AddClass(QString::fromLatin1(TCallMethodLogFile::ClassName),
                                    QString::fromLatin1(TCallMethodLogFile::ParentName));
        for (const QString &d : decl) {
            // The kind of a declaration is read from its text: a leading "constructor" marks the
            // constructor, the name GetLogFilesDir marks the function outside the class, and the
            // rest become methods.
            if (d.startsWith(QLatin1String("constructor")))
                cls->AddConstructor(d, &LogFileModule::CallMethod);
            else if (d.contains(QLatin1String("GetLogFilesDir")))
                AScript->AddMethod(d, TfsCallMethodNewEvent(&LogFileModule::CallMethod),
                                   QString::fromUtf8(TCallMethodLogFile::Category),
                                   QString::fromUtf8(TCallMethodLogFile::Description));
            else
                cls->AddMethod(d, &LogFileModule::CallMethod);
        }
    }

    static kw::Variant CallMethod(kw::VariantObject *Instance, TfsClassVariable *ClassType, const QString &MethodName,
                                  TfsMethodHelper &Caller)
    {
        // A call without a class is the free function, so it is answered before Instance is looked
        // at.
        if (!ClassType) {
            if (MethodName == QLatin1String("GETLOGFILESDIR"))
                return kw::Variant(TLogFile::GetLogFilesDir());
            return kw::Variant();
        }
        if (MethodName == QLatin1String("CREATE")) {
            auto log = std::make_unique<TLogFile>(Caller.asString(0), Caller.asBool(1), Caller.asInt(2));
            auto obj = std::make_shared<ScriptLogFile>(std::move(log));
            kw::script::ObjectHandles::handleOf(obj);
            return kw::Variant(std::shared_ptr<kw::VariantObject>(obj));
        }
        auto *self = fsCast<ScriptLogFile>(Instance);
        // An object of another class, or a log the script has already freed, gives an empty value.
        if (!self || !self->log)
            return kw::Variant();
        if (MethodName == QLatin1String("CREATESTR"))
            return kw::Variant(self->log->CreateStr(Caller.asString(0)));
        if (MethodName == QLatin1String("ADDTOSTR"))
            return kw::Variant(self->log->AddToStr(Caller.asString(0)));
        if (MethodName == QLatin1String("ADDSTR"))
            return kw::Variant(self->log->AddStr(Caller.asString(0)));
        if (MethodName == QLatin1String("CLOSESTR"))
            return kw::Variant(self->log->CloseStr(Caller.asString(0)));
        return kw::Variant();
    }
};

} // namespace

std::unique_ptr<TfsRTTIModule> CreateLogFileScriptModule(TfsScript *AScript)
{
    return std::make_unique<LogFileModule>(AScript);
}
