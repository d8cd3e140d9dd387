#include "platform/fb/Database.h"

#include "platform/fb/FbClient.h"
#include "platform/fb/SqlMonitor.h"
#include "platform/fb/Transaction.h"

#include <QCoreApplication>
#include <QThread>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kw::fb {

using namespace detail;

namespace {

// The connections through a server that are open in the process, for the closing
// of a program that gives them up (giveUpServersAfter). Each holds a reference of
// its own, so the monitor may close its client's side while the owning thread
// detaches or releases it.
struct OpenConnection {
    Firebird::IAttachment *att = nullptr;
    QString name;
    bool givenUp = false;
};

struct GiveUp {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<OpenConnection> open;
    std::optional<std::chrono::steady_clock::time_point> at;
    std::chrono::milliseconds wait{0};
    bool due = false;  // the time has come: nothing is kept or opened any more
    bool monitorStarted = false;
    QByteArray program;
};

GiveUp &giveUpState()
{
    static GiveUp *state = new GiveUp;  // never freed: the monitor may outlive main()
    return *state;
}

// "host:path", "host/port:path" and the URL forms go through a server; a path
// (absolute or relative) or an alias without a host is the embedded engine's.
bool throughServer(const QString &name)
{
    if (name.startsWith(QLatin1Char('/')))
        return false;
    const qsizetype colon = name.indexOf(QLatin1Char(':'));
    return colon > 0;
}

// With the state's mutex held.
void giveUpNow(GiveUp &g, OpenConnection &c)
{
    if (c.givenUp)
        return;
    c.givenUp = true;
    std::fprintf(stderr,
                 "%s: подключение к базе данных «%s» закрыто без ответа сервера: программа завершается, "
                 "а за %lld с оно так и не закрылось; незавершённое в нём сервер откатит сам\n",
                 g.program.constData(), c.name.toLocal8Bit().constData(),
                 static_cast<long long>((g.wait.count() + 999) / 1000));
    std::fflush(stderr);
    abandonAttachment(c.att);
}

void monitorGiveUp()
{
    GiveUp &g = giveUpState();
    std::unique_lock<std::mutex> lock(g.mutex);
    for (;;) {
        if (!g.at) {
            g.changed.wait(lock);
            continue;
        }
        if (!g.due && std::chrono::steady_clock::now() < *g.at) {
            g.changed.wait_until(lock, *g.at);
            continue;
        }
        g.due = true;
        for (OpenConnection &c : g.open)
            giveUpNow(g, c);
        // Connections opened after this are given up as they register.
        g.changed.wait(lock);
    }
}

void keepTrack(Firebird::IAttachment *att, const QString &name)
{
    if (!throughServer(name))
        return;
    GiveUp &g = giveUpState();
    std::lock_guard<std::mutex> lock(g.mutex);
    att->addRef();
    g.open.push_back({att, name, false});
    if (g.due)
        giveUpNow(g, g.open.back());
}

void endTrack(Firebird::IAttachment *att)
{
    GiveUp &g = giveUpState();
    {
        std::lock_guard<std::mutex> lock(g.mutex);
        auto it = g.open.begin();
        while (it != g.open.end() && it->att != att)
            ++it;
        if (it == g.open.end())
            return;
        g.open.erase(it);
    }
    att->release();
}

// Ends the tracking of a connection once its detach or release is over.
class TrackEnd
{
public:
    explicit TrackEnd(Firebird::IAttachment *att) : att_(att) {}
    ~TrackEnd() { endTrack(att_); }
    TrackEnd(const TrackEnd &) = delete;
    TrackEnd &operator=(const TrackEnd &) = delete;

private:
    Firebird::IAttachment *att_;
};

}  // namespace

bool serversGivenUp()
{
    GiveUp &g = giveUpState();
    std::lock_guard<std::mutex> lock(g.mutex);
    return g.due;
}

void giveUpServersAfter(std::chrono::milliseconds wait)
{
    GiveUp &g = giveUpState();
    const auto at = std::chrono::steady_clock::now() + wait;
    std::lock_guard<std::mutex> lock(g.mutex);
    if (g.program.isEmpty()) {
        const QString name = QCoreApplication::applicationName();
        g.program = name.isEmpty() ? QByteArrayLiteral("kw") : name.toLocal8Bit();
    }
    if (!g.at || at < *g.at) {
        g.at = at;
        g.wait = wait;
    }
    if (!g.monitorStarted) {
        g.monitorStarted = true;
        std::thread(monitorGiveUp).detach();
    }
    g.changed.notify_all();
}

void stopGivingUpServers()
{
    GiveUp &g = giveUpState();
    std::lock_guard<std::mutex> lock(g.mutex);
    g.at.reset();
    g.due = false;
    g.changed.notify_all();
}

Database::Database(QObject *parent) : QObject(parent)
{
    restoreTimer_.setSingleShot(true);
    connect(&restoreTimer_, &QTimer::timeout, this, [this] {
        if (!restoreConnection())
            scheduleRestore();
    });
}

Database::~Database()
{
    try {
        close();
    } catch (...) {
        // A destructor never throws; the engine frees the rest.
    }
    for (Transaction *t : std::as_const(transactions_))
        t->databaseGone(this);
}

void Database::open()
{
    if (connected())
        return;
    if (attachment_)
        detach(true);
    attach(false, 0, {});
}

void Database::createDatabase(int pageSize, const QString &defaultCharSet)
{
    if (attachment_)
        throw FbError::usage(QStringLiteral("Нельзя создать базу данных при открытом подключении"));
    attach(true, pageSize, defaultCharSet);
}

void Database::attach(bool create, int pageSize, const QString &defaultCharSet)
{
    if (name_.isEmpty())
        throw FbError::usage(QStringLiteral("Не указано имя базы данных"));
    if (throughServer(name_) && serversGivenUp())
        throw FbError::usage(QStringLiteral("Программа завершается: подключение к базе данных «%1» не открывается")
                                 .arg(name_));
    Q_EMIT beforeConnect();
    Xpb dpb(Firebird::IXpbBuilder::DPB);
    if (!user_.isEmpty())
        dpb.string(isc_dpb_user_name, user_);
    if (!password_.isEmpty())
        dpb.string(isc_dpb_password, password_);
    if (!role_.isEmpty())
        dpb.string(isc_dpb_sql_role_name, role_);
    dpb.string(isc_dpb_lc_ctype, charSet_.isEmpty() ? QStringLiteral("UTF8") : charSet_);
    dpb.intValue(isc_dpb_sql_dialect, dialect_);
    if (create) {
        if (pageSize > 0)
            dpb.intValue(isc_dpb_page_size, pageSize);
        if (!defaultCharSet.isEmpty())
            dpb.string(isc_dpb_set_db_charset, defaultCharSet);
    }
    const QByteArray name = name_.toUtf8();
    traceSql(TraceKind::Connect, (create ? QStringLiteral("Create database ") : QStringLiteral("Connect to ")) + name_);
    Firebird::IAttachment *att = nullptr;
    try {
        att = run([&] {
            Status st;
            return create ? provider()->createDatabase(&st, name.constData(), dpb.length(), dpb.buffer())
                          : provider()->attachDatabase(&st, name.constData(), dpb.length(), dpb.buffer());
        });
    } catch (const FbError &e) {
        // The embedded engine of another process holds the file: say so in
        // words a user understands, the engine's own text after them.
        if (e.hasCode(isc_already_opened))
            throw e.withPrefix(QStringLiteral("База данных уже открыта другой копией программы. "));
        throw;
    }
    keepTrack(att, name_);
    attachment_ = att;
    thread_ = QThread::currentThread();
    lost_ = false;
    ++generation_;
    Q_EMIT afterConnect();
}

void Database::detach(bool force)
{
    if (!attachment_)
        return;
    if (force)
        abandonConnection();
    for (Transaction *t : std::as_const(transactions_))
        t->connectionClosing(this, force);
    traceSql(TraceKind::Connect, QStringLiteral("Disconnect from ") + name_);
    Firebird::IAttachment *att = attachment_;
    attachment_ = nullptr;
    ++generation_;
    const TrackEnd tracked(att);
    if (force) {
        // The connection may be dead: try a clean detach, then just drop the handle.
        try {
            Status st;
            att->detach(&st);
            return;
        } catch (const Firebird::FbException &) {
        }
        att->release();
        return;
    }
    try {
        run([&] {
            Status st;
            att->detach(&st);
        });
    } catch (const FbError &e) {
        // A connection the server has ended: let go of it without waiting for an answer.
        if (e.isLostConnection()) {
            abandonAttachment(att);
            att->release();
        }
        throw;
    }
}

void Database::close()
{
    restoreTimer_.stop();
    if (!attachment_)
        return;
    Q_EMIT beforeDisconnect();
    const bool force = lost_;
    lost_ = false;
    try {
        detach(force);
    } catch (const FbError &) {
        // The connection went away while closing; nothing is left to close.
    }
}

void Database::dropDatabase()
{
    Firebird::IAttachment *att = attachment();
    for (Transaction *t : std::as_const(transactions_))
        t->connectionClosing(this, false);
    run([&] {
        Status st;
        att->dropDatabase(&st);
    });
    endTrack(att);
    attachment_ = nullptr;
    ++generation_;
}

Firebird::IAttachment *Database::attachment()
{
    // A restore that is due is made by the next use of the connection too: a long
    // piece of work (a script, a load) keeps the timer from running meanwhile.
    if (lost_ && restoreTimer_.isActive() && restoreDue_.hasExpired() && QThread::currentThread() == thread_ &&
        !restoring_) {
        restoreTimer_.stop();
        if (!restoreConnection())
            scheduleRestore();
    }
    if (!attachment_ || lost_)
        throw FbError::usage(lost_ ? QStringLiteral("Подключение к базе данных утеряно")
                                   : QStringLiteral("Нет подключения к базе данных"));
    if (QThread::currentThread() != thread_)
        throw FbError::usage(
            QStringLiteral("Подключение к базе данных нельзя использовать из другого потока"));
    return attachment_;
}

bool Database::ping()
{
    if (!attachment_ || lost_)
        return false;
    try {
        Firebird::IAttachment *att = attachment();
        run([&] {
            Status st;
            att->ping(&st);
        });
        return true;
    } catch (const FbError &e) {
        noteError(e);
        return !e.isLostConnection();
    }
}

void Database::noteError(const FbError &e)
{
    if (!e.isLostConnection() || !attachment_ || lost_)
        return;
    lost_ = true;
    abandonConnection();
    for (Transaction *t : std::as_const(transactions_))
        t->connectionClosing(this, true);
    Q_EMIT connectionLost();
    scheduleRestore();
}

void Database::abandonConnection()
{
    abandonAttachment(attachment_);
}

void detail::abandonIfLost(Database *db, const FbError &e)
{
    if (!db || !e.isLostConnection() || !db->connected())
        return;
    try {
        abandonAttachment(db->attachment());
    } catch (const FbError &) {
        // Another thread's connection, or one already given up.
    }
}

void detail::abandonAttachment(Firebird::IAttachment *att)
{
    // The client library frees a transaction, a statement, an event request or the
    // attachment of a server connection by asking the server and waiting for its
    // answer, without a time limit. A server that has ended the connection may
    // never answer (one stuck closing it, a network that swallows packets): closing
    // the client's side first makes every such request fail at once. The server
    // rolls back what the connection left open.
    try {
        Status st;
        att->cancelOperation(&st, fb_cancel_abort);
    } catch (const Firebird::FbException &) {
        // Nothing is left to close.
    }
}

void Database::scheduleRestore()
{
    if (restoreWait_ >= 0 && lost_ && !serversGivenUp()) {
        restoreTimer_.start(restoreWait_);
        restoreDue_.setRemainingTime(restoreWait_);
    }
}

bool Database::restoreConnection()
{
    restoreTimer_.stop();
    if (attachment_)
        detach(true);
    lost_ = false;
    restoring_ = true;
    try {
        attach(false, 0, {});
    } catch (const FbError &) {
        restoring_ = false;
        lost_ = true;
        return false;
    }
    restoring_ = false;
    Q_EMIT connectionRestored();
    return true;
}

qint64 Database::attachmentId()
{
    if (!connected())
        return 0;
    Firebird::IAttachment *att = attachment();
    const unsigned char items[] = {isc_info_attachment_id, isc_info_end};
    unsigned char buf[64] = {};
    try {
        run([&] {
            Status st;
            att->getInfo(&st, sizeof items, items, sizeof buf, buf);
        });
    } catch (const FbError &e) {
        noteError(e);
        throw;
    }
    if (buf[0] != isc_info_attachment_id)
        return 0;
    const int len = isc_portable_integer(buf + 1, 2);
    return isc_portable_integer(buf + 3, short(len));
}

void Database::registerTransaction(Transaction *t)
{
    if (!transactions_.contains(t))
        transactions_.append(t);
}

void Database::unregisterTransaction(Transaction *t)
{
    transactions_.removeAll(t);
}

void keepSignalsFromClient()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    const int kinds[] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction saved[3] = {};
    for (int i = 0; i < 3; ++i)
        ::sigaction(kinds[i], nullptr, &saved[i]);
    // An attachment to no file fails at once, after the library's set-up.
    try {
        Status st;
        Firebird::IAttachment *att = provider()->attachDatabase(&st, "", 0, nullptr);
        if (att)
            att->detach(&st);
    } catch (const Firebird::FbException &) {
    }
    for (int i = 0; i < 3; ++i)
        ::sigaction(kinds[i], &saved[i], nullptr);
}

}  // namespace kw::fb
