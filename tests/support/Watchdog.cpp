#include "support/Watchdog.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace kw::test::watchdog {
namespace {

using Clock = std::chrono::steady_clock;

// Seconds the report may take: gdb on the test process, then on the programs of
// this build that the test started. ctest's limit of a test is its KW_TEST_LIMIT
// plus a grace longer than this (cmake/KavitCommon.cmake, kw_test_limits).
// gdb reads a test program's symbols (150 MB and more with line tables) in about
// 20 s on a loaded machine.
constexpr int kOwnStacksSeconds = 60;
constexpr int kReportSeconds = 90;
// Processes whose stacks are shown besides the test's own.
constexpr int kChildStacks = 3;

// Everything the report needs is prepared when the watchdog starts: when the limit
// comes, a hung thread may hold the heap's lock or a stream's, so the report
// allocates nothing, starts gdb without fork()'s handlers (posix_spawn) and writes
// with write(2).
struct State
{
    std::mutex mutex;
    std::condition_variable wake;
    Clock::time_point since;
    char phase[1024] = {};
    int limit = 0;
    pid_t pid = 0;
    char gdb[4096] = {};     // empty: no gdb on PATH
    char exe[4096] = {};     // this program
    char binDir[4096] = {};  // the folder of this program, with its trailing '/'
    posix_spawn_file_actions_t gdbFiles;
};

State &state()
{
    static State *s = new State;  // never destroyed: the watchdog outlives static destructors
    return *s;
}

void say(const char *text, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(2, text, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        text += w;
        n -= size_t(w);
    }
}

void say(const char *text)
{
    say(text, std::strlen(text));
}

__attribute__((format(printf, 1, 2))) void sayf(const char *format, ...)
{
    char buf[2048];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (n > 0)
        say(buf, std::min(size_t(n), sizeof buf - 1));
}

// Up to size-1 bytes of a small file (a /proc entry), NUL-terminated; their count, -1 on failure.
ssize_t readSmall(const char *path, char *buf, size_t size)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t got = 0;
    while (got + 1 < size) {
        const ssize_t r = ::read(fd, buf + got, size - 1 - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += size_t(r);
    }
    ::close(fd);
    buf[got] = 0;
    return ssize_t(got);
}

// Calls f(number) for every numeric entry of a /proc folder (processes, or a process's threads).
template <class F>
void forEachNumber(const char *folder, F &&f)
{
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    alignas(8) char buf[8192];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
        if (n <= 0)
            break;
        for (long at = 0; at < n;) {
            struct Entry
            {
                std::uint64_t inode;
                std::int64_t offset;
                unsigned short length;
                unsigned char type;
                char name[1];
            };
            const auto *e = reinterpret_cast<const Entry *>(buf + at);
            at += e->length;
            char *end = nullptr;
            const long number = std::strtol(e->name, &end, 10);
            if (end != e->name && *end == 0 && number > 0)
                f(pid_t(number));
        }
    }
    ::close(fd);
}

pid_t parentOf(pid_t pid)
{
    char path[64], text[1024];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    if (readSmall(path, text, sizeof text) <= 0)
        return -1;
    const char *close = std::strrchr(text, ')');  // the name may hold spaces and parentheses
    if (!close || std::strlen(close) < 5)
        return -1;
    return pid_t(std::atoi(close + 4));  // ") S <ppid>"
}

// The processes the test process started and theirs, in the order found.
struct Family
{
    static constexpr int kMax = 4096;
    pid_t pids[kMax];
    pid_t parents[kMax];
    int all = 0;
    pid_t children[256];
    int count = 0;

    void find(pid_t self)
    {
        forEachNumber("/proc", [&](pid_t pid) {
            if (all < kMax) {
                pids[all] = pid;
                parents[all] = parentOf(pid);
                ++all;
            }
        });
        bool grew = true;
        while (grew) {
            grew = false;
            for (int i = 0; i < all; ++i) {
                const bool below = parents[i] == self || std::find(children, children + count, parents[i]) != children + count;
                if (below && pids[i] != self && count < 256 && std::find(children, children + count, pids[i]) == children + count) {
                    children[count++] = pids[i];
                    grew = true;
                }
            }
        }
    }
};

Family &family()
{
    static Family *f = new Family;  // made at start: too large for the watchdog's stack
    return *f;
}

// Runs gdb on `pid`, the program `exe`: where each of its threads stands. False when
// gdb is missing, could not attach, or took more than `seconds`. Named first, the
// program's symbols are read before gdb stops the process.
bool gdbStacks(pid_t pid, char *exe, int seconds)
{
    State &s = state();
    if (!s.gdb[0])
        return false;
    char pidText[24];
    std::snprintf(pidText, sizeof pidText, "%d", int(pid));
    char *argv[16] = {s.gdb};
    int n = 1;
    for (const char *arg : {"-nx", "-batch", "-iex", "set debuginfod enabled off", "-ex", "info threads", "-ex",
                            "thread apply all bt 64"})
        argv[n++] = const_cast<char *>(arg);
    if (exe && exe[0])
        argv[n++] = exe;
    argv[n++] = const_cast<char *>("-p");
    argv[n++] = pidText;
    argv[n] = nullptr;
    pid_t child = 0;
    if (::posix_spawn(&child, s.gdb, &s.gdbFiles, nullptr, argv, environ) != 0)
        return false;
    const Clock::time_point until = Clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(child, &status, WNOHANG);
        if (r == child)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (r < 0 && errno != EINTR)
            return false;
        if (Clock::now() > until) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            say("[watchdog] gdb took too long and was ended\n");
            return false;
        }
        const timespec pause{0, 50 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
}

// Without gdb: each thread writes its own backtrace from a signal handler (the
// functions the program exports by name, the others as file and offset for addr2line).
std::atomic<pid_t> g_answered{0};

void writeOwnStack(int)
{
    const int saved = errno;
    void *frames[64];
    const int n = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, n, 2);
    g_answered.store(pid_t(::syscall(SYS_gettid)));
    errno = saved;
}

void signalStacks()
{
    struct sigaction action = {};
    action.sa_handler = writeOwnStack;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    const int signal = SIGRTMAX - 2;
    ::sigaction(signal, &action, nullptr);
    const pid_t self = pid_t(::syscall(SYS_gettid));
    forEachNumber("/proc/self/task", [&](pid_t tid) {
        if (tid == self)
            return;
        char path[64], name[64];
        std::snprintf(path, sizeof path, "/proc/self/task/%d/comm", int(tid));
        if (readSmall(path, name, sizeof name) <= 0)
            std::strcpy(name, "?\n");
        sayf("\n[watchdog] thread %d (%.*s):\n", int(tid), int(std::strcspn(name, "\n")), name);
        g_answered.store(0);
        if (::syscall(SYS_tgkill, int(state().pid), int(tid), signal) != 0)
            return;
        for (int i = 0; i < 200 && g_answered.load() != tid; ++i) {
            const timespec pause{0, 10 * 1000 * 1000};
            ::nanosleep(&pause, nullptr);
        }
        if (g_answered.load() != tid)
            say("  (no answer in 2 s: the thread blocks the signal)\n");
    });
}

void flushStandardOutput()
{
    // What the test printed so far, unless a hung thread holds the stream.
    if (::ftrylockfile(stdout) == 0) {
        ::fflush_unlocked(stdout);
        ::funlockfile(stdout);
    }
}

[[noreturn]] void report(const char *phase, double seconds)
{
    State &s = state();
    const Clock::time_point begun = Clock::now();
    flushStandardOutput();
    sayf("\n[watchdog] %s: still running after %.0f s, its limit (KW_TEST_LIMIT=%d). Where process %d stands, "
         "then it ends the processes it started and aborts.\n",
         phase, seconds, s.limit, int(s.pid));
    Family &f = family();
    f.find(s.pid);
    for (int i = 0; i < f.count; ++i) {
        char path[64], line[600];
        std::snprintf(path, sizeof path, "/proc/%d/cmdline", int(f.children[i]));
        const ssize_t n = readSmall(path, line, sizeof line);
        for (ssize_t k = 0; k + 1 < n; ++k)
            if (line[k] == 0)
                line[k] = ' ';
        sayf("[watchdog] a process it started: %d: %s\n", int(f.children[i]), n > 0 ? line : "?");
    }
    // Let gdb attach where Yama would only let a parent trace its children.
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    sayf("[watchdog] the threads of process %d:\n", int(s.pid));
    if (!gdbStacks(s.pid, s.exe, kOwnStacksSeconds)) {
        say(s.gdb[0] ? "[watchdog] gdb could not show the stacks; each thread's own backtrace instead:\n"
                     : "[watchdog] no gdb on PATH; each thread's own backtrace instead:\n");
        signalStacks();
    }
    int shown = 0;
    for (int i = 0; i < f.count && shown < kChildStacks; ++i) {
        char path[64], exe[4096];
        std::snprintf(path, sizeof path, "/proc/%d/exe", int(f.children[i]));
        const ssize_t n = ::readlink(path, exe, sizeof exe - 1);
        if (n <= 0)
            continue;
        exe[n] = 0;
        if (std::strncmp(exe, s.binDir, std::strlen(s.binDir)) != 0)
            continue;  // only the programs of this build
        const int left = kReportSeconds - int(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - begun).count());
        if (left <= 2)
            break;
        sayf("\n[watchdog] the threads of process %d (%s), which it started:\n", int(f.children[i]), exe);
        gdbStacks(f.children[i], exe, left);
        ++shown;
    }
    for (int i = 0; i < f.count; ++i)
        ::kill(f.children[i], SIGKILL);
    sayf("\n[watchdog] %s: aborted at its limit of %d s\n", phase, s.limit);
    // The report is written: no core file, and no handler of the program in the way.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::signal(SIGABRT, SIG_DFL);
    std::abort();
}

void watch()
{
    State &s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    for (;;) {
        const Clock::time_point deadline = s.since + std::chrono::seconds(s.limit);
        if (Clock::now() >= deadline)
            break;
        s.wake.wait_until(lock, deadline);
    }
    // The lock stays held: a test that goes on meanwhile cannot start its next phase.
    const double seconds = std::chrono::duration<double>(Clock::now() - s.since).count();
    report(s.phase, seconds);
}

void copyPhase(const char *phase)
{
    std::snprintf(state().phase, sizeof state().phase, "%s", phase ? phase : "");
}

}  // namespace

int start(const char *phase)
{
    static std::once_flag once;
    static int limit = 0;
    std::call_once(once, [phase] {
        const char *text = std::getenv("KW_TEST_LIMIT");
        char *end = nullptr;
        const long seconds = text ? std::strtol(text, &end, 10) : 0;
        if (!text || end == text || *end != 0 || seconds <= 0 || seconds > 24 * 3600)
            return;
        State &s = state();
        s.limit = int(seconds);
        s.pid = ::getpid();
        s.since = Clock::now();
        copyPhase(phase);
        const ssize_t n = ::readlink("/proc/self/exe", s.exe, sizeof s.exe - 1);
        if (n > 0) {
            s.exe[n] = 0;
            std::strcpy(s.binDir, s.exe);
            if (char *slash = std::strrchr(s.binDir, '/'))
                slash[1] = 0;
        }
        if (const char *path = std::getenv("PATH")) {
            for (const char *p = path; *p;) {
                const char *colon = std::strchr(p, ':');
                const size_t len = colon ? size_t(colon - p) : std::strlen(p);
                char candidate[4096];
                if (len > 0 && len < sizeof candidate - 8) {
                    std::snprintf(candidate, sizeof candidate, "%.*s/gdb", int(len), p);
                    if (::access(candidate, X_OK) == 0) {
                        std::strcpy(s.gdb, candidate);
                        break;
                    }
                }
                p += len + (colon ? 1 : 0);
            }
        }
        // gdb writes to standard error and reads nothing.
        ::posix_spawn_file_actions_init(&s.gdbFiles);
        ::posix_spawn_file_actions_adddup2(&s.gdbFiles, 2, 1);
        ::posix_spawn_file_actions_addopen(&s.gdbFiles, 0, "/dev/null", O_RDONLY, 0);
        family();
        // backtrace() loads its unwinder on its first call, which allocates.
        void *frame[2];
        ::backtrace(frame, 2);
        limit = s.limit;
        std::thread(watch).detach();
    });
    return limit;
}

void begin(const char *phase, bool restart)
{
    State &s = state();
    if (!s.limit)
        return;
    std::lock_guard<std::mutex> lock(s.mutex);
    copyPhase(phase);
    if (restart) {
        s.since = Clock::now();
        s.wake.notify_all();
    }
}

}  // namespace kw::test::watchdog
