#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <type_traits>

#include "platform/fb/Database.h"

namespace Firebird {
class ITransaction;
}

namespace kw::fb {

// A transaction on one connection, described by parameter words, one per line:
// "read", "write", "wait", "nowait", "rec_version", "no_rec_version",
// "read_committed", "concurrency", "consistency", "lock_timeout=N"
// (an "isc_tpb_" prefix is accepted). Several transactions may run on one
// connection at the same time. An active transaction is rolled back when the
// object is destroyed or its connection closes: nothing is committed unasked.
class Transaction : public QObject
{
public:
    explicit Transaction(Database *db = nullptr, const QStringList &params = {}, QObject *parent = nullptr);
    ~Transaction() override;
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

    void setDefaultDatabase(Database *db);
    Database *defaultDatabase() const { return db_; }
    void setParams(const QStringList &params) { params_ = params; }
    const QStringList &params() const { return params_; }
    QStringList &params() { return params_; }

    // Starts the transaction; raises FbError when it is already active.
    void start();
    // Starts the transaction when it is not active; returns whether it did.
    bool startIfInactive();
    void commit();
    void rollback();
    void commitRetaining();
    void rollbackRetaining();
    bool active() const { return tra_ != nullptr; }
    bool inTransaction() const { return active(); }
    // The engine's number of the active transaction (0 when it is not active).
    qint64 transactionId();

    // The engine's handle for the layer's own use (raises when inactive).
    Firebird::ITransaction *handle();

    // The parameter block the words give (raises FbError on an unknown word).
    static QByteArray buildTpb(const QStringList &params);

private:
    friend class Database;
    void connectionClosing(Database *db, bool dead);
    void databaseGone(Database *db);
    void end(bool commit, bool retaining);

    Database *db_ = nullptr;
    QStringList params_;
    Firebird::ITransaction *tra_ = nullptr;
};

// Runs body inside tr: starts tr when it is not active and then commits it; on an error rolls
// back what it started (the first error is the one passed on) and rethrows. Returns what body
// returns.
template <class F>
auto runInTransaction(Transaction &tr, F &&body)
{
    const bool started = tr.startIfInactive();
    try {
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            if (started)
                tr.commit();
        } else {
            auto result = body();
            if (started)
                tr.commit();
            return result;
        }
    } catch (...) {
        if (started && tr.active()) {
            try {
                tr.rollback();
            } catch (...) {
            }
        }
        throw;
    }
}

}  // namespace kw::fb
