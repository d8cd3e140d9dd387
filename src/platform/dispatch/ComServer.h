#pragma once

// The automation server of the process: how the program was started, the
// class factories by program identifier ("<library>.<coclass>", letter case
// ignored), and the count of live automation objects with the moment the last
// one goes. Objects are created in-process through CreateOleObject, or for
// other programs through the D-Bus bridge; both ways use the same factories.

#include "platform/rtl/Variant.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace kw {

class TAutoClass;
class TAutoObject;

// How the program was started: by its user, by an automation client (the
// switch -automation), or only to register or unregister the server.
enum TStartMode { smStandalone, smAutomation, smRegServer, smUnregServer };

// One running program serves every client; each creation makes a new object
// in it. Every call runs in the main thread.
enum class TClassInstancing { ciMultiInstance };
enum class TThreadingModel { tmApartment };

class TAutoObjectFactory
{
public:
    using Creator = std::function<std::shared_ptr<TAutoObject>()>;
    TAutoObjectFactory(const TAutoClass &autoClass, Creator creator,
                       TClassInstancing instancing = TClassInstancing::ciMultiInstance,
                       TThreadingModel threading = TThreadingModel::tmApartment);

    const TAutoClass &autoClass() const { return *m_class; }
    QString progId() const;
    TClassInstancing instancing() const { return m_instancing; }
    TThreadingModel threadingModel() const { return m_threading; }
    // A new initialised object; a failure is raised as EOleException.
    std::shared_ptr<TAutoObject> CreateInstance() const;

private:
    const TAutoClass *m_class;
    Creator m_creator;
    TClassInstancing m_instancing;
    TThreadingModel m_threading;
};

class TComServer
{
public:
    TStartMode StartMode() const { return m_startMode; }
    void SetStartMode(TStartMode mode) { m_startMode = mode; }

    // Automation objects alive in the process (whoever holds them).
    int ObjectCount() const { return m_objects; }
    // Called when the count falls to zero.
    void SetOnLastRelease(std::function<void()> handler) { m_onLastRelease = std::move(handler); }

    // Adds a factory (replacing one with the same program identifier).
    void RegisterFactory(std::shared_ptr<TAutoObjectFactory> factory);
    void RevokeFactories() { m_factories.clear(); }
    // The factory of a program identifier (letter case ignored), nullptr when none.
    const TAutoObjectFactory *FindFactory(const QString &progId) const;
    QList<std::shared_ptr<TAutoObjectFactory>> Factories() const { return m_factories; }
    // A new object by program identifier; EOleSysError(ClassNotRegistered,
    // "Класс не зарегистрирован") for an identifier without a factory.
    std::shared_ptr<TAutoObject> CreateObject(const QString &progId) const;

    // Kept by every automation object's construction and destruction.
    void CountObject(bool created);

private:
    TStartMode m_startMode = smStandalone;
    int m_objects = 0;
    std::function<void()> m_onLastRelease;
    QList<std::shared_ptr<TAutoObjectFactory>> m_factories;
};

// The process's server.
TComServer &ComServer();

// An automation object of this program created by program identifier, as a
// late-bound reference (InvokeOLEMethod and scripts call its members by name).
Variant CreateOleObject(const QString &ProgID);

} // namespace kw
