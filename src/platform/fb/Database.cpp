#include "platform/fb/Database.h"

#include "platform/fb/FbClient.h"
#include "platform/fb/SqlMonitor.h"
#include "platform/fb/Transaction.h"

#include <QCoreApplication>
#include <QElapsedTimer>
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

std::mutex g_threadsMutex;
std::condition_variable g_threadsEnded;
int g_threads = 0;

thread_local AttachWaitScope *t_attachWait = nullptr;

QString cancelledText()
{
    return QStringLiteral("Подключение к базе данных отменено: программа больше не ждёт сервер");
}

QString givenUpText(const QString &name)
{
    return QStringLiteral("Программа завершается: подключение к базе данных «%1» не открывается").arg(name);
}

// The codes of an attach that got no answer: the client's time-out while it
// waited for the server's first answer, or a network that stayed silent.
bool silentFailure(const FbError &e)
{
    return e.hasCode(isc_connect_reject) || e.hasCode(isc_net_connect_err) || e.hasCode(isc_network_error) ||
           e.hasCode(isc_net_read_err);
}

// One attach (or creation); a server that did not answer within `timeout`
// seconds raises FbError of kind NoAnswer.
Firebird::IAttachment *attachOnce(bool create, const QByteArray &name, const QByteArray &dpb, const QString &server,
                                  int timeout)
{
    QElapsedTimer clock;
    clock.start();
    try {
        return run([&] {
            Status st;
            const auto *buffer = reinterpret_cast<const unsigned char *>(dpb.constData());
            return create ? provider()->createDatabase(&st, name.constData(), unsigned(dpb.size()), buffer)
                          : provider()->attachDatabase(&st, name.constData(), unsigned(dpb.size()), buffer);
        });
    } catch (const FbError &e) {
        if (!server.isEmpty() && timeout > 0 && clock.elapsed() >= qint64(timeout) * 1000 - 500 && silentFailure(e))
            throw FbError::noAnswer(server, timeout, e);
        throw;
    }
}

// Lets go of an attachment nobody will use, without waiting for the server.
void dropAttachment(Firebird::IAttachment *att)
{
    abandonAttachment(att);
    try {
        Status st;
        att->detach(&st);
        return;
    } catch (const Firebird::FbException &) {
    }
    att->release();
}

// An attach of AttachWaitScope: made on a helper thread, handed to the thread
// that asked once `wait` saw it end.
struct PendingAttach
{
    std::mutex mutex;
    bool ended = false;
    bool givenUp = false;
    Firebird::IAttachment *attachment = nullptr;
    std::exception_ptr error;
};

Firebird::IAttachment *attachWaiting(const AttachWait &wait, bool create, const QByteArray &name,
                                     const QByteArray &dpb, const QString &server, int timeout)
{
    auto pending = std::make_shared<PendingAttach>();
    // Counted from before it starts, so that nobody misses it.
    auto counted = std::make_shared<ConnectionThread>();
    std::thread([pending, counted, create, name, dpb, server, timeout]() mutable {
        Firebird::IAttachment *att = nullptr;
        std::exception_ptr error;
        for (;;) {
            try {
                att = attachOnce(create, name, dpb, server, timeout);
            } catch (const FbError &e) {
                // Asked again while somebody waits, unless the program gives its servers up.
                if (e.isNoAnswer() && !serversGivenUp()) {
                    std::lock_guard<std::mutex> lock(pending->mutex);
                    if (!pending->givenUp)
                        continue;
                }
                error = std::current_exception();
            } catch (...) {
                error = std::current_exception();
            }
            break;
        }
        bool drop = false;
        {
            std::lock_guard<std::mutex> lock(pending->mutex);
            drop = pending->givenUp;
            if (!drop) {
                pending->attachment = att;
                pending->error = error;
            }
            pending->ended = true;
        }
        if (drop && att)
            dropAttachment(att);
        counted.reset();
    }).detach();
    QElapsedTimer clock;
    clock.start();
    wait(server, [pending] {
        std::lock_guard<std::mutex> lock(pending->mutex);
        return pending->ended;
    });
    std::lock_guard<std::mutex> lock(pending->mutex);
    if (!pending->ended) {
        pending->givenUp = true;
        throw FbError::noAnswer(server, int(clock.elapsed() / 1000));
    }
    if (pending->error)
        std::rethrow_exception(pending->error);
    return pending->attachment;
}

}  // namespace

detail::ConnectionThread::ConnectionThread()
{
    std::lock_guard<std::mutex> lock(g_threadsMutex);
    ++g_threads;
}

detail::ConnectionThread::~ConnectionThread()
{
    {
        std::lock_guard<std::mutex> lock(g_threadsMutex);
        --g_threads;
    }
    g_threadsEnded.notify_all();
}

bool waitForConnectionThreads(std::chrono::milliseconds wait)
{
    std::unique_lock<std::mutex> lock(g_threadsMutex);
    return g_threadsEnded.wait_for(lock, wait, [] { return g_threads == 0; });
}

void ConnectionCanceller::cancel()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled_ = true;
    }
    closeClientSide();
}

bool ConnectionCanceller::closeClientSide()
{
    Firebird::IAttachment *att = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        att = attachment_;
        if (!att)
            return false;
        // Kept for this call even if its Database lets go of it meanwhile.
        att->addRef();
    }
    abandonAttachment(att);
    att->release();
    return true;
}

bool ConnectionCanceller::cancelled() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return cancelled_;
}

AttachWaitScope::AttachWaitScope(AttachWait wait) : wait_(std::move(wait)), outer_(t_attachWait)
{
    t_attachWait = this;
}

AttachWaitScope::~AttachWaitScope()
{
    t_attachWait = outer_;
}

QString serverOfDatabaseName(const QString &name)
{
    const QString n = name.trimmed();
    const int colon = n.indexOf(QLatin1Char(':'));
    // "C:..." is a drive of another system; a path may hold a colon further on.
    if (colon <= 1 || n.startsWith(QLatin1Char('/')) || n.startsWith(QLatin1Char('.')) ||
        n.startsWith(QLatin1Char('~')))
        return QString();
    return n.left(colon);
}

// The connections through a server that are open in the process, for the closing
// of a program that gives them up (giveUpServersAfter): each is known by the
// canceller of its Database, which holds the attachment from its attach to the
// end of its detach, and is given up the way a canceller gives its own
// connection up.
struct ServerConnections
{
    struct Open
    {
        std::shared_ptr<ConnectionCanceller> canceller;
        QString name;
        bool givenUp = false;
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Open> open;
    std::optional<std::chrono::steady_clock::time_point> at;
    std::chrono::milliseconds wait{0};
    bool due = false;  // the time has come: nothing is kept or opened any more
    bool monitorStarted = false;
    QByteArray program;

    static ServerConnections &instance()
    {
        static auto *state = new ServerConnections;  // never freed: the monitor may outlive main()
        return *state;
    }

    // With the mutex held.
    void giveUpNow(Open &c)
    {
        if (c.givenUp)
            return;
        c.givenUp = true;
        if (!c.canceller->closeClientSide())
            return;
        std::fprintf(stderr,
                     "%s: подключение к базе данных «%s» закрыто без ответа сервера: программа завершается, "
                     "а за %lld с оно так и не закрылось; незавершённое в нём сервер откатит сам\n",
                     program.constData(), c.name.toLocal8Bit().constData(),
                     static_cast<long long>((wait.count() + 999) / 1000));
        std::fflush(stderr);
    }

    void monitor()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            if (!at) {
                changed.wait(lock);
                continue;
            }
            if (!due && std::chrono::steady_clock::now() < *at) {
                changed.wait_until(lock, *at);
                continue;
            }
            due = true;
            for (Open &c : open)
                giveUpNow(c);
            // Connections opened after this are given up as they are tracked.
            changed.wait(lock);
        }
    }

    void track(std::shared_ptr<ConnectionCanceller> canceller, const QString &name)
    {
        std::lock_guard<std::mutex> lock(mutex);
        open.push_back({std::move(canceller), name, false});
        if (due)
            giveUpNow(open.back());
    }

    void untrack(const ConnectionCanceller *canceller)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = open.begin(); it != open.end(); ++it) {
            if (it->canceller.get() == canceller) {
                open.erase(it);
                return;
            }
        }
    }
};

bool serversGivenUp()
{
    ServerConnections &g = ServerConnections::instance();
    std::lock_guard<std::mutex> lock(g.mutex);
    return g.due;
}

void giveUpServersAfter(std::chrono::milliseconds wait)
{
    ServerConnections &g = ServerConnections::instance();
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
        std::thread([&g] { g.monitor(); }).detach();
    }
    g.changed.notify_all();
}

void stopGivingUpServers()
{
    ServerConnections &g = ServerConnections::instance();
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

Database::Settings Database::settings() const
{
    return Settings{name_, user_, password_, role_, charSet_, library_, dialect_, connectTimeout_};
}

void Database::applySettings(const Settings &settings)
{
    name_ = settings.name;
    user_ = settings.user;
    password_ = settings.password;
    role_ = settings.role;
    charSet_ = settings.charSet;
    library_ = settings.library;
    dialect_ = settings.dialect;
    connectTimeout_ = settings.connectTimeout;
}

bool Database::onServer() const
{
    return !serverOfDatabaseName(name_).isEmpty();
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
    if (canceller_->cancelled())
        throw FbError::usage(cancelledText());
    if (onServer() && serversGivenUp())
        throw FbError::usage(givenUpText(name_));
    // An attach that waits (AttachWaitScope) lets events run meanwhile: one of them must not start another.
    if (attaching_)
        throw FbError::usage(QStringLiteral("Подключение к базе данных уже устанавливается"));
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
    const QString server = serverOfDatabaseName(name_);
    const int timeout = server.isEmpty() ? 0 : connectTimeout_;
    if (timeout > 0)
        dpb.intValue(isc_dpb_connect_timeout, timeout);
    const QByteArray name = name_.toUtf8();
    const unsigned dpbLength = dpb.length();
    const QByteArray dpbBytes(reinterpret_cast<const char *>(dpb.buffer()), qsizetype(dpbLength));
    traceSql(TraceKind::Connect, (create ? QStringLiteral("Create database ") : QStringLiteral("Connect to ")) + name_);
    Firebird::IAttachment *att = nullptr;
    attaching_ = true;
    struct Attaching
    {
        bool &flag;
        ~Attaching() { flag = false; }
    } attaching{attaching_};
    try {
        if (t_attachWait && !server.isEmpty())
            att = attachWaiting(t_attachWait->wait(), create, name, dpbBytes, server, timeout);
        else
            att = attachOnce(create, name, dpbBytes, server, timeout);
    } catch (const FbError &e) {
        // The embedded engine of another process holds the file: say so in
        // words a user understands, the engine's own text after them.
        if (e.hasCode(isc_already_opened))
            throw e.withPrefix(QStringLiteral("База данных уже открыта другой копией программы. "));
        throw;
    }
    if (!publish(att)) {
        // Given up from another thread while the attach ran: nobody uses it.
        dropAttachment(att);
        throw FbError::usage(cancelledText());
    }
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
    struct Unpublish
    {
        Database *db;
        Firebird::IAttachment *att;
        ~Unpublish() { db->unpublish(att); }
    } unpublish{this, att};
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

bool Database::publish(Firebird::IAttachment *att)
{
    {
        std::lock_guard<std::mutex> lock(canceller_->mutex_);
        if (canceller_->cancelled_)
            return false;
        // The canceller's own reference keeps the attachment for it until unpublish().
        att->addRef();
        canceller_->attachment_ = att;
    }
    if (onServer())
        ServerConnections::instance().track(canceller_, name_);
    return true;
}

void Database::unpublish(Firebird::IAttachment *att)
{
    ServerConnections::instance().untrack(canceller_.get());
    {
        std::lock_guard<std::mutex> lock(canceller_->mutex_);
        if (!att || canceller_->attachment_ != att)
            return;
        canceller_->attachment_ = nullptr;
    }
    att->release();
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
    attachment_ = nullptr;
    ++generation_;
    unpublish(att);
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
