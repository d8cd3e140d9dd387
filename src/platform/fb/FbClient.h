#pragma once

// Internal helpers around the Firebird client library's object interface.
// Only the layer's own .cpp files include this header.

#include <firebird/Interface.h>

#include <QByteArray>
#include <QString>

#include "platform/fb/FbError.h"

namespace kw::fb {
class Database;
}

namespace kw::fb::detail {

Firebird::IMaster *master();
Firebird::IUtil *util();
Firebird::IProvider *provider();

// A status object that throws Firebird::FbException on error; run() turns that
// into the layer's FbError.
class Status
{
public:
    Status() : wrapper_(master()->getStatus()) {}
    ~Status() { wrapper_.dispose(); }
    Status(const Status &) = delete;
    Status &operator=(const Status &) = delete;
    Firebird::ThrowStatusWrapper *operator&() { return &wrapper_; }
    Firebird::ThrowStatusWrapper *get() { return &wrapper_; }

private:
    Firebird::ThrowStatusWrapper wrapper_;
};

// Runs f, translating the client library's exception into FbError.
template <class F>
decltype(auto) run(F &&f)
{
    try {
        return f();
    } catch (const Firebird::FbException &e) {
        throw FbError::fromStatus(e.getStatus());
    }
}

// Closes the client's side of a server connection (fb_cancel_abort), so that
// whatever of it is freed next never waits for the server: the client library
// asks the server when freeing a transaction, a statement, an event request or
// the attachment, and waits for the answer without a time limit.
void abandonAttachment(Firebird::IAttachment *att);
// Where closing or freeing something failed (the rollback of a disconnection, a
// cursor, an event request): a connection the server has ended is given up that
// way before the rest is freed. Nothing is signalled; the work is being closed.
void abandonIfLost(Database *db, const FbError &e);

// Counts a thread that talks to a server for work its caller may stop waiting
// for (see waitForConnectionThreads), for its lifetime.
struct ConnectionThread
{
    ConnectionThread();
    ~ConnectionThread();
    ConnectionThread(const ConnectionThread &) = delete;
    ConnectionThread &operator=(const ConnectionThread &) = delete;
};

// Releases a reference-counted or disposable interface at scope end.
template <class T>
struct Releaser {
    void operator()(T *p) const
    {
        if (p)
            p->release();
    }
};

// A builder for connection, transaction and service parameter blocks.
class Xpb
{
public:
    explicit Xpb(unsigned kind);
    ~Xpb();
    Xpb(const Xpb &) = delete;
    Xpb &operator=(const Xpb &) = delete;
    void tag(unsigned char t);
    void intValue(unsigned char t, int v);
    void bigValue(unsigned char t, long long v);
    void string(unsigned char t, const QByteArray &v);
    void string(unsigned char t, const QString &v) { string(t, v.toUtf8()); }
    unsigned length();
    const unsigned char *buffer();

private:
    Firebird::IXpbBuilder *builder_ = nullptr;
};

inline QByteArray utf8(const QString &s) { return s.toUtf8(); }

}  // namespace kw::fb::detail
