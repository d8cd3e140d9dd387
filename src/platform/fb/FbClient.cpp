/*
 * Fetches the Firebird client's master, util and provider interfaces on first use and keeps them
 * for later calls. Xpb builds a parameter block on top of them: values are inserted first, then
 * length() and buffer() are read. Each insert and read runs inside run() with a Status of its own,
 * so a client failure leaves as FbError.
 */
#include "platform/fb/FbClient.h"
#include "platform/fb/Database.h"

namespace kw::fb::detail {

Firebird::IMaster *master()
{
    static Firebird::IMaster *m = Firebird::fb_get_master_interface();
    return m;
}

Firebird::IUtil *util()
{
    static Firebird::IUtil *u = master()->getUtilInterface();
    return u;
}

Firebird::IProvider *provider()
{
    // The dispatcher picks the engine (embedded) or the remote provider by the
    // connection string; it lives as long as the process.
    static Firebird::IProvider *p = master()->getDispatcher();
    return p;
}

Xpb::Xpb(unsigned kind)
{
    run([&] {
        Status st;
        builder_ = util()->getXpbBuilder(&st, kind, nullptr, 0);
    });
}

Xpb::~Xpb()
{
    if (builder_)
        builder_->dispose();
}

void Xpb::tag(unsigned char t)
{
    run([&] {
        Status st;
        builder_->insertTag(&st, t);
    });
}

void Xpb::intValue(unsigned char t, int v)
{
    run([&] {
        Status st;
        builder_->insertInt(&st, t, v);
    });
}

void Xpb::bigValue(unsigned char t, long long v)
{
    run([&] {
        Status st;
        builder_->insertBigInt(&st, t, v);
    });
}

void Xpb::string(unsigned char t, const QByteArray &v)
{
    run([&] {
        Status st;
        builder_->insertBytes(&st, t, v.constData(), unsigned(v.size()));
    });
}

unsigned Xpb::length()
{
    return run([&] {
        Status st;
        return builder_->getBufferLength(&st);
    });
}

// The bytes belong to builder_, so the pointer must not be used after this Xpb is destroyed.
const unsigned char *Xpb::buffer()
{
    return run([&] {
        Status st;
        return builder_->getBuffer(&st);
    });
}

}  // namespace kw::fb::detail

namespace kw::fb {

// The bits above the low byte are the major version, the low byte the minor: 0x0500 gives "5.0".
QString clientLibraryVersion()
{
    const unsigned v = detail::util()->getClientVersion();
    return QStringLiteral("%1.%2").arg(v >> 8).arg(v & 0xFF);
}

}  // namespace kw::fb
