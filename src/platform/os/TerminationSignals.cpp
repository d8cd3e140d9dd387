#include "platform/os/TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace kw::os {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

int g_pipe[2] = {-1, -1};
// Signals the program was started with ignored (nohup, a background job of a
// script): they stay without effect, but a handler of ours still holds them
// so that no library takes them over.
volatile sig_atomic_t g_ignored[NSIG] = {};
QSocketNotifier *g_notifier = nullptr;
std::function<void(int)> g_onSignal;

extern "C" void onTerminationSignal(int sig)
{
    if (sig > 0 && sig < NSIG && g_ignored[sig])
        return;
    const int saved = errno;
    // Once is enough: a second signal of this kind takes the default action.
    ::signal(sig, SIG_DFL);
    const unsigned char b = static_cast<unsigned char>(sig);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &b, 1);
    errno = saved;
}

void readSignals()
{
    unsigned char buf[16];
    for (;;) {
        const ssize_t n = ::read(g_pipe[0], buf, sizeof buf);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            if (g_onSignal)
                g_onSignal(buf[i]);
        }
    }
}

}  // namespace

void installTerminationSignals(std::function<void(int)> onSignal)
{
    g_onSignal = std::move(onSignal);
    if (g_notifier)
        return;
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    g_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(g_notifier, &QSocketNotifier::activated, g_notifier, [] { readSignals(); });
    QObject::connect(g_notifier, &QObject::destroyed, [] { g_notifier = nullptr; });
    struct sigaction act = {};
    act.sa_handler = onTerminationSignal;
    sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESTART;
    for (int sig : kSignals) {
        struct sigaction old = {};
        ::sigaction(sig, nullptr, &old);
        g_ignored[sig] = old.sa_handler == SIG_IGN ? 1 : 0;
        ::sigaction(sig, &act, nullptr);
    }
}

void removeTerminationSignals()
{
    for (int sig : kSignals)
        ::signal(sig, g_ignored[sig] ? SIG_IGN : SIG_DFL);
    delete g_notifier;
    g_notifier = nullptr;
    g_onSignal = nullptr;
    for (int &fd : g_pipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

}  // namespace kw::os
