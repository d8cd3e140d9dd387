/*
 * Wraps one Firebird transaction: parameter words become a parameter block, the block starts the
 * transaction on the database's attachment, and the resulting interface is kept in tra_. A
 * non-null tra_ is the single sign that the transaction is active, so every path that ends it for
 * good also clears that pointer. The object registers itself with its Database, which can then
 * call back through connectionClosing and databaseGone. A database must be set before start, and
 * it can be changed only while the transaction is inactive.
 */
#include "platform/fb/Transaction.h"

#include "platform/fb/FbClient.h"
#include "platform/fb/SqlMonitor.h"

namespace kw::fb {

using namespace detail;

Transaction::Transaction(Database *db, const QStringList &params, QObject *parent)
    : QObject(parent), params_(params)
{
    setDefaultDatabase(db);
}

Transaction::~Transaction()
{
    // An exception must not leave a destructor, so a failed rollback falls back to releasing the
    // interface. tra_ is tested again because the failed call may have cleared it on the way.
    if (tra_) {
        try {
            rollback();
        } catch (...) {
            if (tra_)
                tra_->release();
            tra_ = nullptr;
        }
    }
    if (db_)
        db_->unregisterTransaction(this);
}

void Transaction::setDefaultDatabase(Database *db)
{
    if (db == db_)
        return;
    if (tra_)
        throw FbError::usage(
            QStringLiteral("Нельзя сменить базу данных у активной транзакции"));
    // The object is registered with one database at a time. Unregistering comes before the pointer
    // changes, so the old database keeps no pointer to this object.
    if (db_)
        db_->unregisterTransaction(this);
    db_ = db;
    if (db_)
        db_->registerTransaction(this);
}

// Translates the words in list order into tag bytes after the version byte. Blank entries are
// skipped, and case, outer spaces and the "isc_tpb_" prefix make no difference.
QByteArray Transaction::buildTpb(const QStringList &params)
{
    struct Word {
        const char *name;
        unsigned char tag;
    };
    static const Word words[] = {
        {"read", isc_tpb_read},
        {"write", isc_tpb_write},
        {"wait", isc_tpb_wait},
        {"nowait", isc_tpb_nowait},
        {"rec_version", isc_tpb_rec_version},
        {"no_rec_version", isc_tpb_no_rec_version},
        {"read_committed", isc_tpb_read_committed},
        {"concurrency", isc_tpb_concurrency},
        {"consistency", isc_tpb_consistency},
        {"autocommit", isc_tpb_autocommit},
        {"no_auto_undo", isc_tpb_no_auto_undo},
        {"ignore_limbo", isc_tpb_ignore_limbo},
    };
    QByteArray tpb;
    tpb.append(char(isc_tpb_version3));
    for (const QString &raw : params) {
        QString word = raw.trimmed().toLower();
        if (word.isEmpty())
            continue;
        if (word.startsWith(QLatin1String("isc_tpb_")))
            word = word.mid(8);
        QString value;
        const int eq = word.indexOf(QLatin1Char('='));
        if (eq >= 0) {
            value = word.mid(eq + 1).trimmed();
            word = word.left(eq).trimmed();
        }
        if (word == QLatin1String("lock_timeout")) {
            bool ok = false;
            const int seconds = value.toInt(&ok);
            if (!ok || seconds < 0)
                throw FbError::usage(
                    QStringLiteral("Неверное время ожидания блокировки в параметрах транзакции: %1")
                        .arg(raw.trimmed()));
            // The timeout is written as its tag, a length byte of 4 and the value with its lowest
            // byte first. "lock_timeout=300" is 0x12C, so the value bytes are 2C 01 00 00.
            tpb.append(char(isc_tpb_lock_timeout));
            tpb.append(char(4));
            for (int i = 0; i < 4; ++i)
                tpb.append(char((seconds >> (8 * i)) & 0xFF));
            continue;
        }
        bool found = false;
        for (const Word &w : words) {
            // A value after "=" is accepted for lock_timeout alone, so "wait=5" matches no entry
            // and ends as an unknown parameter.
            if (word == QLatin1String(w.name) && value.isEmpty()) {
                tpb.append(char(w.tag));
                found = true;
                break;
            }
        }
        if (!found)
            throw FbError::usage(
                QStringLiteral("Неизвестный параметр транзакции: %1").arg(raw.trimmed()));
    }
    return tpb;
}

void Transaction::start()
{
    if (tra_)
        throw FbError::usage(QStringLiteral("Транзакция уже активна"));
    if (!db_)
        throw FbError::usage(QStringLiteral("У транзакции не указана база данных"));
    // The block is built before the connection is touched, so a wrong word raises without any call
    // to the server.
    const QByteArray tpb = buildTpb(params_);
    traceSql(TraceKind::Transaction, QStringLiteral("Start transaction (") + params_.join(QStringLiteral(", ")) + QLatin1Char(')'));
    Firebird::IAttachment *att = db_->attachment();
    // A connection restored just now (see Database::attachment) ran its connect
    // steps, which may have started this transaction already.
    if (tra_)
        return;
    try {
        tra_ = run([&] {
            Status st;
            return att->startTransaction(&st, unsigned(tpb.size()),
                                         reinterpret_cast<const unsigned char *>(tpb.constData()));
        });
    } catch (const FbError &e) {
        db_->noteError(e);
        throw;
    }
}

bool Transaction::startIfInactive()
{
    if (tra_)
        return false;
    start();
    return true;
}

Firebird::ITransaction *Transaction::handle()
{
    if (!tra_)
        throw FbError::usage(QStringLiteral("Транзакция не активна"));
    if (db_)
        db_->attachment();  // checks the connection and the thread
    return tra_;
}

qint64 Transaction::transactionId()
{
    if (!tra_)
        return 0;
    Firebird::ITransaction *t = handle();
    const unsigned char items[] = {isc_info_tra_id, isc_info_end};
    unsigned char buf[32] = {};
    try {
        run([&] {
            Status st;
            t->getInfo(&st, sizeof items, items, sizeof buf, buf);
        });
    } catch (const FbError &e) {
        if (db_)
            db_->noteError(e);
        throw;
    }
    // The reply is an item byte, a two-byte length and then the number itself, which is why the
    // length is read at offset 1 and the value at offset 3.
    if (buf[0] != isc_info_tra_id)
        return 0;
    const int len = int(isc_portable_integer(buf + 1, 2));
    return isc_portable_integer(buf + 3, short(len));
}

void Transaction::end(bool commit, bool retaining)
{
    Firebird::ITransaction *t = handle();
    traceSql(TraceKind::Transaction, QString::fromLatin1(commit ? (retaining ? "Commit retaining" : "Commit") : (retaining ? "Rollback retaining" : "Rollback")));
    try {
        run([&] {
            Status st;
            if (commit && retaining)
                t->commitRetaining(&st);
            else if (commit)
                t->commit(&st);
            else if (retaining)
                t->rollbackRetaining(&st);
            else
                t->rollback(&st);
        });
    } catch (const FbError &e) {
        // On failure tra_ stays as it is, so the transaction still counts as active and a caller
        // such as runInTransaction can try a rollback after a failed commit.
        if (db_)
            db_->noteError(e);
        throw;
    }
    if (!retaining)
        tra_ = nullptr;  // commit and rollback free the interface
}

void Transaction::commit() { end(true, false); }
void Transaction::rollback() { end(false, false); }
void Transaction::commitRetaining() { end(true, true); }
void Transaction::rollbackRetaining() { end(false, true); }

void Transaction::connectionClosing(Database *db, bool dead)
{
    if (db != db_ || !tra_)
        return;
    Firebird::ITransaction *t = tra_;
    // tra_ is cleared first, so the object is already inactive whatever happens below. A
    // successful rollback frees the interface and returns early; only a dead connection or a
    // failed rollback reaches the release, which keeps the interface from being freed twice.
    tra_ = nullptr;
    if (!dead) {
        try {
            Status st;
            t->rollback(&st);
            return;
        } catch (const Firebird::FbException &e) {
            // The server may have ended the connection meanwhile: then the release
            // below must not wait for its answer.
            abandonIfLost(db, FbError::fromStatus(e.getStatus()));
        }
    }
    t->release();
}

void Transaction::databaseGone(Database *db)
{
    if (db != db_)
        return;
    tra_ = nullptr;
    db_ = nullptr;
}

}  // namespace kw::fb
