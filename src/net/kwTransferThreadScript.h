// What the script classes of the transfer threads (TkwCopyFilesThread, TkwFTPThread)
// share: the script object, the properties every transfer thread has, and the class's
// registration. Used inside this library only.
//
// A script's object stands for a chain of runs (a run and the restarts after its
// failures): it reads and writes the latest one, and keeps it readable after it ended.
#pragma once

#include "net/kwTransferThread.h"
#include "platform/script/ScriptObjects.h"
#include "platform/script/ScriptValue.h"
#include "platform/script/fsScript.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace kw::net {

// A property of a thread class, read and written on the chain's latest run.
struct TransferScriptProperty
{
    const char *name;
    const char *type;
    std::function<kw::Variant(TkwTransferThread &)> get;
    std::function<void(TkwTransferThread &, const kw::Variant &)> set;   // empty: read only
};

// One script class over one kind of transfer thread.
struct TransferScriptClass
{
    const char *name;                                         // as scripts see it
    QString busyText;                                         // a property set while a run works
    std::function<bool(const TkwTransferThread *)> accepts;   // the kind of thread it stands for
    std::vector<TransferScriptProperty> properties;           // in the order scripts list them
};

class TransferScriptObject : public kw::VariantObject, public TfsNotifySource, public kw::script::ScriptFreeable
{
public:
    TransferScriptObject(const TransferScriptClass &cls, std::shared_ptr<TkwTransferLink> link);
    QString className() const override;

    // The latest run ("Invalid class typecast" when it is not of the class's kind).
    TkwTransferThread &get() const;
    // Properties are set before Start: the worker reads them while it runs.
    TkwTransferThread &forWrite() const;

    void setNotifyHandler(const QString &eventName, std::function<void(kw::VariantObject *)> handler) override;
    // A thread that never started goes with the script's Free; a started one frees
    // itself when it has ended.
    void scriptFree() override;

    const TransferScriptClass &cls;
    std::shared_ptr<TkwTransferLink> link;
    std::function<void(kw::VariantObject *)> onTerminate;
    // Kept for scripts that read it back: a started thread always frees itself once its
    // handlers ran, and the script's object stays readable.
    bool freeOnTerminate = true;
};

// Instance as an object of the class ("Invalid class typecast" for any other).
TransferScriptObject *transferSelf(kw::VariantObject *Instance, const TransferScriptClass &cls);

// A new script object for the chain of runs of Link.
kw::Variant newTransferScriptObject(const TransferScriptClass &cls, const std::shared_ptr<TkwTransferLink> &Link);

// The script object of Thread: its chain's while it is the chain's latest run, else one
// of its own.
kw::Variant transferThreadScriptObject(const TransferScriptClass &cls, const std::shared_ptr<TkwTransferThread> &Thread);

// A class's properties: Own first, then those every transfer thread has, each entry of
// Inserted placed after the common property it names.
std::vector<TransferScriptProperty>
transferProperties(std::vector<TransferScriptProperty> Own,
                   const std::vector<std::pair<const char *, TransferScriptProperty>> &Inserted);

// An enumeration property's value, refused outside 0..last.
template <class E>
E transferEnum(const kw::Variant &v, int last, const char *property)
{
    const qint64 n = kw::script::toInt(v);
    if (n < 0 || n > last)
        kw::script::raiseError(QStringLiteral("Недопустимое значение свойства %1: %2")
                                   .arg(QString::fromLatin1(property))
                                   .arg(n));
    return E(n);
}

// Adds the enumerations TWorkMode and TLockingErrorType where the script lacks them, and
// the class (unless there): the constructor, the methods, Start, the properties, the
// event OnTerminate. Returns the class added, or
// nullptr when the script had it.
TfsClassVariable *addTransferScriptClass(TfsScript *Script, const TransferScriptClass &cls,
                                         const QString &Constructor, const std::vector<const char *> &Methods,
                                         const TfsCallMethodNewEvent &Call);

} // namespace kw::net
