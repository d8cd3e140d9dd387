#include "platform/fb/Events.h"

#include "platform/fb/Database.h"
#include "platform/fb/FbClient.h"

#include <QMetaObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kw::fb {

using namespace detail;

namespace {
constexpr int kNamesPerGroup = 15;  // the engine's limit of names per request
}

namespace {

class Callback final : public Firebird::IEventCallbackImpl<Callback, Firebird::ThrowStatusWrapper>
{
public:
    Callback(std::shared_ptr<void> shared, std::function<void(const QByteArray &)> post)
        : shared_(std::move(shared)), post_(std::move(post))
    {
    }
    void addRef() override { ++refs_; }
    int release() override
    {
        if (--refs_ == 0) {
            delete this;
            return 0;
        }
        return 1;
    }
    void eventCallbackFunction(unsigned length, const ISC_UCHAR *events) override
    {
        if (length != 0 && events)  // else cancelled
            post_(QByteArray(reinterpret_cast<const char *>(events), int(length)));
        called_.store(true, std::memory_order_release);  // the last touch of this object
    }
    // A request is answered once: after that the engine never calls it again.
    bool called() const { return called_.load(std::memory_order_acquire); }

private:
    std::atomic<int> refs_{1};
    std::atomic<bool> called_{false};
    std::shared_ptr<void> shared_;
    std::function<void(const QByteArray &)> post_;
};

// A callback the registration no longer needs, kept until the engine cannot call it
// any more: the engine may hand over a delivery it had under way even after the
// request is cancelled and its references are dropped, up to the end of the attachment.
struct Retired {
    Callback *callback = nullptr;
    quint64 generation = 0;  // of the attachment the request was queued on
};

quint32 countAt(const QByteArray &b, int pos)
{
    const auto *p = reinterpret_cast<const unsigned char *>(b.constData() + pos);
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}

}  // namespace

struct Events::Shared {
    std::mutex mutex;
    Events *owner = nullptr;
    // Used on the owner's thread only.
    std::vector<Retired> retired;

    void retire(Callback *callback, const Database *db)
    {
        if (callback)
            retired.push_back({callback, db ? db->generation() : 0});
    }
    // A detach waits for deliveries under way, so a new generation frees them all.
    void releaseRetired(const Database *db)
    {
        for (size_t i = 0; i < retired.size();) {
            Retired &r = retired[i];
            if (r.callback->called() || !db || r.generation != db->generation()) {
                r.callback->release();
                retired[i] = retired.back();
                retired.pop_back();
            } else {
                ++i;
            }
        }
    }
};

// The engine answers a new registration at once with the current counts; that
// answer is awaited here, so a post that comes after registerEvents() returns
// is never mistaken for it.
struct InitialCounts {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    QByteArray counts;
};

struct Events::Group {
    QStringList names;
    QByteArray epb;  // request block with the counts last seen
    Firebird::IEvents *events = nullptr;
    Callback *callback = nullptr;
    bool initialised = false;
    quint64 serial = 0;
    int index = 0;
};

Events::Events(Database *db, QObject *parent)
    : QObject(parent), db_(db), shared_(std::make_shared<Shared>())
{
    shared_->owner = this;
    watch();
}

void Events::watch()
{
    disconnect(lostConn_);
    disconnect(restoredConn_);
    if (!db_)
        return;
    lostConn_ = connect(db_, &Database::connectionLost, this, &Events::connectionLost);
    restoredConn_ = connect(db_, &Database::connectionRestored, this, &Events::connectionRestored);
}

void Events::connectionLost()
{
    // The registration died with the attachment.
    reRegister_ = registered();
    unregisterEvents();
}

void Events::connectionRestored()
{
    if (!reRegister_)
        return;
    reRegister_ = false;
    try {
        registerEvents();
    } catch (const FbError &) {
        // the connection went away again; the next restore tries once more
        reRegister_ = true;
    }
}

Events::~Events()
{
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->owner = nullptr;
    }
    try {
        unregisterEvents();
    } catch (...) {
    }
    // Callbacks the still-open attachment may yet call are left to it (they keep the
    // shared part alive): without an owner they do nothing.
}

void Events::setDatabase(Database *db)
{
    if (db == db_)
        return;
    unregisterEvents();
    db_ = db;
    watch();
}

void Events::setEventNames(const QStringList &names)
{
    const bool was = registered();
    unregisterEvents();
    names_ = names;
    if (was)
        registerEvents();
}

void Events::queue(Group &g)
{
    Firebird::IAttachment *att = db_->attachment();
    const int index = g.index;
    const quint64 serial = g.serial;
    std::shared_ptr<Shared> shared = shared_;
    shared_->releaseRetired(db_);
    shared_->retire(g.callback, db_);
    g.callback = new Callback(shared, [shared, index, serial](const QByteArray &counts) {
        std::lock_guard<std::mutex> lock(shared->mutex);
        Events *owner = shared->owner;
        if (!owner)
            return;
        QMetaObject::invokeMethod(
            owner, [owner, index, serial, counts] { owner->deliver(index, serial, counts); },
            Qt::QueuedConnection);
    });
    Firebird::IEvents *old = g.events;
    g.events = nullptr;
    if (old)
        old->release();
    try {
        g.events = run([&] {
            Status st;
            return att->queEvents(&st, g.callback, unsigned(g.epb.size()),
                                  reinterpret_cast<const unsigned char *>(g.epb.constData()));
        });
    } catch (const FbError &e) {
        db_->noteError(e);
        throw;
    }
}

void Events::registerEvents()
{
    if (registered())
        return;
    if (!db_)
        throw FbError::usage(QStringLiteral("Для событий не указана база данных"));
    ++serial_;
    for (int start = 0; start < names_.size(); start += kNamesPerGroup) {
        auto g = std::make_unique<Group>();
        g->names = names_.mid(start, kNamesPerGroup);
        g->epb.append(char(1));  // EPB_version1
        for (const QString &name : std::as_const(g->names)) {
            const QByteArray n = name.toUtf8();
            if (n.size() > 255)
                throw FbError::usage(QStringLiteral("Слишком длинное имя события: %1").arg(name));
            g->epb.append(char(n.size()));
            g->epb.append(n);
            g->epb.append(4, '\0');
        }
        g->serial = serial_;
        g->index = int(groups_.size());
        groups_.push_back(std::move(g));
    }
    try {
        for (auto &g : groups_) {
            auto init = std::make_shared<InitialCounts>();
            Firebird::IAttachment *att = db_->attachment();
            auto *cb = new Callback(init, [init](const QByteArray &counts) {
                std::lock_guard<std::mutex> lock(init->mutex);
                init->counts = counts;
                init->done = true;
                init->cv.notify_all();
            });
            g->callback = cb;
            g->events = run([&] {
                Status st;
                return att->queEvents(&st, cb, unsigned(g->epb.size()),
                                      reinterpret_cast<const unsigned char *>(g->epb.constData()));
            });
            {
                std::unique_lock<std::mutex> lock(init->mutex);
                init->cv.wait_for(lock, std::chrono::seconds(10), [&] { return init->done; });
                if (init->done && init->counts.size() == g->epb.size())
                    g->epb = init->counts;
            }
            g->initialised = true;
            queue(*g);
        }
    } catch (...) {
        unregisterEvents();
        throw;
    }
}

void Events::unregisterEvents()
{
    ++serial_;
    for (auto &g : groups_) {
        if (g->events) {
            try {
                Status st;
                if (db_ && db_->connected())
                    g->events->cancel(&st);
            } catch (const Firebird::FbException &e) {
                // A connection the server has ended is given up before the request is freed.
                abandonIfLost(db_, FbError::fromStatus(e.getStatus()));
            }
            g->events->release();
            g->events = nullptr;
        }
        shared_->retire(g->callback, db_);
        g->callback = nullptr;
    }
    groups_.clear();
    shared_->releaseRetired(db_);
}

void Events::deliver(int index, quint64 serial, const QByteArray &counts)
{
    if (serial != serial_ || index < 0 || index >= int(groups_.size()))
        return;  // a delivery for a registration that has ended
    Group &g = *groups_[size_t(index)];
    if (counts.size() != g.epb.size())
        return;
    QVector<QPair<QString, int>> fired;
    int pos = 1;
    for (const QString &name : std::as_const(g.names)) {
        const int len = quint8(g.epb[pos]);
        const int countPos = pos + 1 + len;
        const quint32 before = countAt(g.epb, countPos);
        const quint32 after = countAt(counts, countPos);
        if (g.initialised && after > before)
            fired.append({name, int(after - before)});
        pos = countPos + 4;
    }
    g.epb = counts;
    g.initialised = true;
    if (db_ && db_->connected()) {
        try {
            queue(g);
        } catch (const FbError &) {
            // the connection went away; registerEvents() after a reconnect
        }
    }
    for (const auto &f : fired)
        Q_EMIT eventAlert(f.first, f.second);
}

}  // namespace kw::fb
