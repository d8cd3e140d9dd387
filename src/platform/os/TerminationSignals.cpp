#include "platform/os/TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <semaphore.h>
#include <string>
#include <thread>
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

// The watchdog: the handler posts the semaphore and records the signal as
// pending; the main thread clears it when it reads the pipe. The first signal
// starts the closing period: a process still running when it is over (the
// signal not read, or read but the closing stuck) is ended by that signal.
sem_t g_watchSem;
bool g_watchStarted = false;
std::atomic<int> g_pending{0};
// The signal that started the closing period (0: none yet); a new generation
// (removeTerminationSignals) takes the period back.
std::atomic<int> g_first{0};
std::atomic<unsigned> g_generation{0};
std::atomic<long long> g_graceMs{10000};
std::atomic<bool> g_listening{false};
std::atomic<void (*)(int)> g_onArrival{nullptr};
std::string g_programName;

void endNow(int sig, bool read)
{
    if (read)
        std::fprintf(stderr,
                     "%s: программа не закрылась за %lld мс после сигнала %d; "
                     "она завершена без обычного закрытия\n",
                     g_programName.c_str(), g_graceMs.load(), sig);
    else
        std::fprintf(stderr,
                     "%s: сигнал %d не принят за %lld мс (программа не отвечает); "
                     "она завершена без обычного закрытия\n",
                     g_programName.c_str(), sig, g_graceMs.load());
    std::fflush(stderr);
    ::signal(sig, SIG_DFL);
    ::kill(::getpid(), sig);
    // A signal that does not end the process by default never gets here.
    ::_exit(128 + sig);
}

void watchdog()
{
    for (;;) {
        while (::sem_wait(&g_watchSem) != 0) {
        }
        const unsigned generation = g_generation.load();
        const int first = g_first.load();
        if (first == 0 || !g_listening.load())
            continue;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(g_graceMs.load());
        // Every signal of the period is told as it comes (later ones of other kinds
        // too), while the main thread has not read it yet.
        for (;;) {
            const int sig = g_pending.load();
            if (sig != 0 && g_listening.load()) {
                if (void (*arrival)(int) = g_onArrival.load())
                    arrival(sig);
            }
            while (std::chrono::steady_clock::now() < deadline && g_generation.load() == generation &&
                   ::sem_trywait(&g_watchSem) != 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (g_generation.load() != generation || !g_listening.load())
                break;  // taken back: the program goes on (a test) or closes itself
            if (std::chrono::steady_clock::now() >= deadline)
                endNow(first, g_pending.load() == 0);
        }
    }
}

extern "C" void onTerminationSignal(int sig)
{
    if (sig > 0 && sig < NSIG && g_ignored[sig])
        return;
    const int saved = errno;
    // Once is enough: a second signal of this kind takes the default action.
    ::signal(sig, SIG_DFL);
    const unsigned char b = static_cast<unsigned char>(sig);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &b, 1);
    int none = 0;
    g_pending.compare_exchange_strong(none, sig);
    none = 0;
    g_first.compare_exchange_strong(none, sig);
    ::sem_post(&g_watchSem);
    errno = saved;
}

void readSignals()
{
    unsigned char buf[16];
    for (;;) {
        const ssize_t n = ::read(g_pipe[0], buf, sizeof buf);
        if (n <= 0)
            break;
        g_pending.store(0);
        for (ssize_t i = 0; i < n; ++i) {
            if (g_onSignal)
                g_onSignal(buf[i]);
        }
    }
}

}  // namespace

void installTerminationSignals(std::function<void(int)> onSignal, std::chrono::milliseconds grace)
{
    g_onSignal = std::move(onSignal);
    g_graceMs.store(grace.count());
    if (g_notifier)
        return;
    if (!g_watchStarted) {
        if (::sem_init(&g_watchSem, 0, 0) != 0)
            return;
        g_watchStarted = true;
        std::thread(watchdog).detach();
    }
    g_pending.store(0);
    g_programName = QCoreApplication::applicationName().toLocal8Bit().toStdString();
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
    g_listening.store(true);
}

void setTerminationSignalArrival(void (*onArrival)(int))
{
    g_onArrival.store(onArrival);
}

void deliverPendingTerminationSignals()
{
    if (g_pipe[0] >= 0)
        readSignals();
}

void removeTerminationSignals()
{
    g_listening.store(false);
    g_pending.store(0);
    ++g_generation;
    g_first.store(0);
    g_onArrival.store(nullptr);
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
