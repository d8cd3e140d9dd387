/*
 * Keeps one process-wide table that gives script objects integer handles and turns the handles
 * back into objects. Two hashes, one keyed by object address and one by handle, are filled
 * together under one mutex and hold weak references, so a handle does not keep its object alive.
 * The freed mark sits on the object and not in the table, so an object without a handle can be
 * marked as well.
 */
#include "platform/script/ScriptObjects.h"

#include "platform/script/ScriptValue.h"

#include <QHash>
#include <mutex>

namespace kw::script {

namespace {

struct Table
{
    std::mutex lock;
    qint64 nextHandle = 1;
    QHash<const kw::VariantObject *, std::pair<qint64, std::weak_ptr<kw::VariantObject>>> byObject;
    QHash<qint64, std::weak_ptr<kw::VariantObject>> byHandle;
    int sweepCounter = 0;

    // Drops entries of objects that no longer exist.
    void sweep()
    {
        // The full scan runs on every 1024th new handle, which spreads its cost.
        if (++sweepCounter < 1024)
            return;
        sweepCounter = 0;
        for (auto it = byHandle.begin(); it != byHandle.end();) {
            if (it->expired())
                it = byHandle.erase(it);
            else
                ++it;
        }
        for (auto it = byObject.begin(); it != byObject.end();) {
            if (it->second.expired())
                it = byObject.erase(it);
            else
                ++it;
        }
    }
};

Table &table()
{
    static Table t;
    return t;
}

[[noreturn]] void invalidCast()
{
    throw ScriptError(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
}

} // namespace

qint64 ObjectHandles::handleOf(const std::shared_ptr<kw::VariantObject> &obj)
{
    if (!obj)
        return 0;
    Table &t = table();
    std::lock_guard g(t.lock);
    auto it = t.byObject.find(obj.get());
    // An address can be reused once its object has died, so the stored weak reference must still
    // lead to this very object. Otherwise a new number is issued and the insert below replaces the
    // stale address entry.
    if (it != t.byObject.end() && !it->second.expired() && it->second.lock() == obj)
        return it->first;
    t.sweep();
    const qint64 h = t.nextHandle++;
    t.byObject.insert(obj.get(), {h, obj});
    t.byHandle.insert(h, obj);
    return h;
}

std::shared_ptr<kw::VariantObject> ObjectHandles::objectOf(qint64 handle)
{
    if (handle == 0)
        return nullptr;
    Table &t = table();
    std::shared_ptr<kw::VariantObject> obj;
    {
        std::lock_guard g(t.lock);
        auto it = t.byHandle.find(handle);
        if (it == t.byHandle.end())
            invalidCast();
        obj = it->lock();
    }
    if (!obj)
        invalidCast();
    checkAlive(obj.get());
    return obj;
}

void ObjectHandles::markFreed(kw::VariantObject *obj)
{
    if (obj)
        obj->scriptMarks.freed = true;
}

bool ObjectHandles::isFreed(const kw::VariantObject *obj)
{
    return obj && obj->scriptMarks.freed;
}

kw::Variant ObjectHandles::valueOf(const kw::VariantObject *obj)
{
    if (!obj)
        return kw::Variant::null();
    Table &t = table();
    std::lock_guard g(t.lock);
    auto it = t.byObject.find(obj);
    if (it == t.byObject.end())
        return kw::Variant::null();
    auto sp = it->second.lock();
    return sp ? kw::Variant(sp) : kw::Variant::null();
}

void ObjectHandles::checkAlive(const kw::VariantObject *obj)
{
    if (isFreed(obj))
        invalidCast();
}

} // namespace kw::script
