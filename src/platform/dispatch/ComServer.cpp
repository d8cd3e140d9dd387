/*
 * Keeps the process's class factories and the number of live automation objects. A program
 * identifier is looked up among the factories, the chosen factory runs its creator inside the
 * error frame, and constructors and destructors of the objects report to the counter.
 */
#include "platform/dispatch/ComServer.h"

#include "platform/dispatch/AutoObject.h"

namespace kw {

TAutoObjectFactory::TAutoObjectFactory(const TAutoClass &autoClass, Creator creator, TClassInstancing instancing,
                                       TThreadingModel threading)
    : m_class(&autoClass)
    , m_creator(std::move(creator))
    , m_instancing(instancing)
    , m_threading(threading)
{
}

QString TAutoObjectFactory::progId() const
{
    return m_class->progId();
}

std::shared_ptr<TAutoObject> TAutoObjectFactory::CreateInstance() const
{
    std::shared_ptr<TAutoObject> object;
    TAutoObject::guarded(progId(), [&] {
        // The frame returns a Variant, so the object leaves through the capture. A failure that
        // had no source yet gets the program identifier.
        object = m_creator();
        return Variant();
    });
    return object;
}

void TComServer::RegisterFactory(std::shared_ptr<TAutoObjectFactory> factory)
{
    for (qsizetype i = 0; i < m_factories.size(); ++i) {
        if (m_factories[i]->progId().compare(factory->progId(), Qt::CaseInsensitive) == 0) {
            // Replaced in place, so the order of the list is kept; a raw pointer FindFactory gave
            // out for the old factory may dangle afterwards.
            m_factories[i] = std::move(factory);
            return;
        }
    }
    m_factories.append(std::move(factory));
}

const TAutoObjectFactory *TComServer::FindFactory(const QString &progId) const
{
    for (const auto &f : m_factories)
        if (f->progId().compare(progId.trimmed(), Qt::CaseInsensitive) == 0)
            return f.get();
    return nullptr;
}

std::shared_ptr<TAutoObject> TComServer::CreateObject(const QString &progId) const
{
    const TAutoObjectFactory *f = FindFactory(progId);
    if (!f)
        throw EOleSysError(DispatchCode::ClassNotRegistered);
    return f->CreateInstance();
}

void TComServer::CountObject(bool created)
{
    if (created) {
        ++m_objects;
        return;
    }
    // The handler runs on the step from one to zero, so it can run again after later objects come
    // and go.
    if (m_objects > 0 && --m_objects == 0 && m_onLastRelease)
        m_onLastRelease();
}

TComServer &ComServer()
{
    // Never destroyed: objects held by statics may go after the end of main().
    static TComServer *server = new TComServer;
    return *server;
}

Variant CreateOleObject(const QString &ProgID)
{
    return Variant(std::shared_ptr<VariantObject>(ComServer().CreateObject(ProgID)));
}

} // namespace kw
