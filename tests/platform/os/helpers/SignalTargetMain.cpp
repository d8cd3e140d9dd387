// A program that owns its termination signals, as the workstation does, and
// then either keeps answering its events or stops answering them (its main
// thread waits inside a call that does not return, as a call into a library
// waiting on a lock would).
//   signal_target answering|stuck|closing GRACE_MS
// It prints "ready" once the handlers are in place. Answering, a signal ends
// the event loop the normal way (status 0); stuck, only the grace period can
// end it; closing, it reads the signal and ends its event loop, but its closing
// then waits in a call that does not return (as one waiting for a server that
// stopped answering would), and only the grace period ends it.
#include "platform/os/TerminationSignals.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 3)
        return 2;
    const bool stuck = args[1] == QLatin1String("stuck");
    const bool closing = args[1] == QLatin1String("closing");
    kw::os::installTerminationSignals([](int) { QCoreApplication::quit(); },
                                      std::chrono::milliseconds(args[2].toInt()));
    QTimer::singleShot(0, [stuck] {
        std::printf("ready\n");
        std::fflush(stdout);
        if (stuck)
            std::this_thread::sleep_for(std::chrono::minutes(5));
    });
    const int code = QCoreApplication::exec();
    if (closing)
        std::this_thread::sleep_for(std::chrono::minutes(5));
    kw::os::removeTerminationSignals();
    return code;
}
