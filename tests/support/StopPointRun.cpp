/*
 * Follows a child process through its standard error, in short slices, until a named step is
 * reported, and builds the kill on that wait.
 */
#include "support/StopPointRun.h"

#include <QDeadlineTimer>
#include <QProcess>

#include <csignal>
#include <sys/types.h>

namespace kw::test {

void KillNow(QProcess &p)
{
    // A process whose end was already taken has no id: kill(0) would hit this
    // test's own process group.
    if (p.state() != QProcess::NotRunning && p.processId() > 0)
        ::kill(pid_t(p.processId()), SIGKILL);
}

bool WaitAtStopPoint(QProcess &p, const QString &stopAt, QByteArray &err, int timeoutMs)
{
    // For "copy:3" the mark is "stopped copy" and a newline; the newline keeps a step named
    // "copyAll" from matching.
    const QByteArray mark = "stopped " + stopAt.section(QLatin1Char(':'), 0, 0).toUtf8() + "\n";
    const QDeadlineTimer deadline(timeoutMs);
    while (!err.contains(mark) && p.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        p.waitForReadyRead(100);
        err += p.readAllStandardError();
    }
    // Output that arrived just before the end or the deadline still counts.
    err += p.readAllStandardError();
    return err.contains(mark);
}

bool KillAtStopPoint(QProcess &p, const QString &stopAt, QByteArray &err, int timeoutMs)
{
    if (!WaitAtStopPoint(p, stopAt, err, timeoutMs))
        return false;
    KillNow(p);
    p.waitForFinished(30000);
    return true;
}

}  // namespace kw::test
