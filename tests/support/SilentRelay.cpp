/*
 * Forwards bytes between clients and a server port on one worker thread, and can turn a connection
 * mute once a chosen byte string has come from the server. start() opens the listener and a wake
 * pipe, then runs loop(), which polls all sockets; the destructor wakes and joins that thread
 * before closing the descriptors. The links belong to loop() alone and need no lock. trigger_ is
 * shared with the test under mutex_, while the counters and the release time are atomics.
 */
#include "support/SilentRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

namespace kw::test {

namespace {

using Clock = std::chrono::steady_clock;

// One client and its own connection to the server. A client of -1 marks the link as finished; a
// server of -1 alone means the server left during the silence.
struct Link {
    int client = -1;
    int server = -1;
    bool silent = false;
    Clock::time_point silentSince;
    QByteArray tail;  // the end of the server's last answer, for a trigger cut in two
};

// Resets both descriptors, so a second call does nothing. The entry keeps its place in the list
// until the sweep at the end of the pass.
void closeLink(Link &l)
{
    if (l.client >= 0)
        ::close(l.client);
    if (l.server >= 0)
        ::close(l.server);
    l.client = l.server = -1;
}

// Writes all of it (the sockets block); false when the peer is gone.
bool writeAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a vanished
        // peer into an error return instead of a SIGPIPE that would end the test process.
        const ssize_t n = ::send(fd, data, size_t(size), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

int connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    // Without this, small packets could be held back to be merged, adding delays the real server
    // does not cause.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

}  // namespace

SilentRelay::SilentRelay(quint16 serverPort) : serverPort_(serverPort) {}

SilentRelay::~SilentRelay()
{
    // Set before the byte is written, so the woken loop finds it. The descriptors are closed only
    // after the join, since loop() polls them until then. After a failed start() there is no
    // thread to join and unopened descriptors are still -1.
    stop_ = true;
    if (wakeFds_[1] >= 0) {
        const char c = 0;
        (void)!::write(wakeFds_[1], &c, 1);
    }
    if (thread_.joinable())
        thread_.join();
    for (int fd : {listenFd_, wakeFds_[0], wakeFds_[1]})
        if (fd >= 0)
            ::close(fd);
}

QByteArray SilentRelay::statusCode(quint32 code)
{
    // The length is given because the literal starts with a zero byte and would otherwise count as
    // empty. Code 0x01020304 yields 00 00 00 01 01 02 03 04.
    QByteArray b("\0\0\0\1", 4);
    for (int shift = 24; shift >= 0; shift -= 8)
        b.append(char((code >> shift) & 0xFF));
    return b;
}

bool SilentRelay::start()
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0 || ::pipe2(wakeFds_, O_CLOEXEC) != 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Port 0 lets the kernel choose a free one; getsockname() then reads it back for port_.
    a.sin_port = 0;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listenFd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(listenFd_, 16) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return false;
    port_ = ntohs(a.sin_port);
    // Started last, when the descriptors and port_ are set. On an earlier failure the destructor
    // closes what was opened.
    thread_ = std::thread([this] { loop(); });
    return true;
}

void SilentRelay::silenceAfterServerSends(const QByteArray &bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Works once: loop() clears it when it fires. A new call replaces a trigger still waiting, and
    // empty bytes cancel it.
    trigger_ = bytes;
}

void SilentRelay::loop()
{
    std::vector<Link> links;
    char buf[65536];
    while (!stop_) {
        // Rebuilt on each pass: listener at 0, wake pipe at 1, then client and server of link i at
        // 2 + 2i and 3 + 2i, so link 1 has entries 4 and 5.
        std::vector<pollfd> fds;
        fds.push_back({listenFd_, POLLIN, 0});
        fds.push_back({wakeFds_[0], POLLIN, 0});
        for (const Link &l : links) {
            fds.push_back({l.client, POLLIN, 0});
            fds.push_back({l.server, POLLIN, 0});
        }
        // The 100 ms limit makes the release time below get checked even when no socket has
        // traffic.
        if (::poll(fds.data(), nfds_t(fds.size()), 100) < 0 && errno != EINTR)
            break;
        if (fds[0].revents & POLLIN) {
            const int c = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                const int s = connectTo(serverPort_);
                if (s < 0) {
                    ::close(c);
                } else {
                    const int one = 1;
                    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    links.push_back(Link{c, s, false, {}, {}});
                }
            }
        }
        const auto now = Clock::now();
        for (size_t i = 0; i < links.size(); ++i) {
            Link &l = links[i];
            const pollfd &cp = fds[2 + 2 * i];
            const pollfd &sp = fds[3 + 2 * i];
            if (l.client < 0 || cp.fd != l.client)
                continue;
            if (cp.revents & (POLLIN | POLLHUP | POLLERR)) {
                // A silenced client is still read, so that its sends keep succeeding and its
                // hanging up is noticed and counted.
                const ssize_t n = ::recv(l.client, buf, sizeof buf, 0);
                if (n <= 0) {
                    if (l.silent)
                        ++hungUp_;
                    closeLink(l);
                    continue;
                }
                if (l.silent)
                    dropped_ += n;
                else if (!writeAll(l.server, buf, n)) {
                    closeLink(l);
                    continue;
                }
            }
            if (sp.revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = ::recv(l.server, buf, sizeof buf, 0);
                if (n <= 0) {
                    // A silent connection keeps the client's side open: the client
                    // learns nothing of the server's end.
                    if (!l.silent) {
                        closeLink(l);
                        continue;
                    }
                    ::close(l.server);
                    l.server = -1;  // poll skips it from now on
                } else if (!l.silent) {
                    // Marked before the answer is passed on: whoever reads it may ask at once.
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        if (!trigger_.isEmpty()) {
                            // Joins the kept tail to the new bytes, so a trigger split over two
                            // reads is found. For 8 bytes the tail keeps 7: the longest beginning
                            // that can still lack its end.
                            const QByteArray seen = l.tail + QByteArray(buf, qsizetype(n));
                            if (seen.contains(trigger_)) {
                                trigger_.clear();
                                l.silent = true;
                                l.silentSince = now;
                                ++silenced_;
                            } else {
                                l.tail = seen.right(trigger_.size() - 1);
                            }
                        }
                    }
                    if (!writeAll(l.client, buf, n)) {
                        if (l.silent)
                            ++hungUp_;
                        closeLink(l);
                        continue;
                    }
                }
            }
            if (l.silent && l.client >= 0 &&
                now - l.silentSince > std::chrono::milliseconds(releaseAfterMs_.load())) {
                // Counted before closing, so a client woken by the close already finds the new
                // number.
                ++released_;
                closeLink(l);
            }
        }
        // Runs backwards, so erasing an entry does not shift those still to be visited.
        for (size_t i = links.size(); i-- > 0;)
            if (links[i].client < 0)
                links.erase(links.begin() + qsizetype(i));
    }
    for (Link &l : links)
        closeLink(l);
}

}  // namespace kw::test
