#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace kw::test {

// A TCP relay on a free loopback port in front of a server's port, run on a
// thread of its own, that can stop answering the way a server or a network
// does when it neither answers nor closes: a silenced connection passes nothing
// more either way, drops what the client sends and keeps both sockets open, so
// a client waiting for an answer waits until it gives up by itself.
//
// So that a test of such a client fails instead of hanging, the relay lets a
// silenced connection go (closes it) after releaseAfterMs; the test then asks
// whether the client hung up by itself before that.
class SilentRelay
{
public:
    explicit SilentRelay(quint16 serverPort);
    ~SilentRelay();
    SilentRelay(const SilentRelay &) = delete;
    SilentRelay &operator=(const SilentRelay &) = delete;

    // Listens on 127.0.0.1 and starts relaying; false when no port could be had.
    bool start();
    quint16 port() const { return port_; }

    // From now on, the first answer of the server that holds `bytes` is passed on,
    // and then its connection is silenced.
    void silenceAfterServerSends(const QByteArray &bytes);
    // How long a silenced connection is kept before the relay closes it itself
    // (default 60 s).
    void setReleaseAfter(int ms) { releaseAfterMs_ = ms; }

    // Connections silenced so far, those whose client closed its side while
    // silenced, and those the relay had to close because the client kept waiting.
    int silenced() const { return silenced_; }
    int hungUpByClient() const { return hungUp_; }
    int releasedByRelay() const { return released_; }
    // Bytes the clients sent into the silence.
    qint64 bytesDropped() const { return dropped_; }

    // "00 00 00 01" + the code, big-endian: how the wire protocol carries an error
    // code in a status vector.
    static QByteArray statusCode(quint32 code);

private:
    void loop();

    quint16 serverPort_;
    quint16 port_ = 0;
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    QByteArray trigger_;
    std::atomic<int> releaseAfterMs_{60000};
    std::atomic<int> silenced_{0};
    std::atomic<int> hungUp_{0};
    std::atomic<int> released_{0};
    std::atomic<qint64> dropped_{0};
};

}  // namespace kw::test
