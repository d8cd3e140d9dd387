#pragma once

// Kill tests: a child process started with KW_STOP_AT (platform/os/StopPoints.h)
// is killed with SIGKILL at the named step it reports.

#include <QByteArray>
#include <QString>

class QProcess;

namespace kw::test {

// SIGKILL to the process while it runs; nothing once it has ended (its id is gone).
void KillNow(QProcess &p);

// Reads the standard error of a process started with KW_STOP_AT=stopAt ("step" or
// "step:hit") until it writes "stopped <step>", then kills it there and returns
// true. What it wrote is added to err. A process that ends first, or does not
// stop within timeoutMs, is left running or ended as it is (false).
// The same without the kill: true once the process is held at the step, where it
// waits until the test ends it (KillNow).
bool WaitAtStopPoint(QProcess &p, const QString &stopAt, QByteArray &err, int timeoutMs = 180000);

bool KillAtStopPoint(QProcess &p, const QString &stopAt, QByteArray &err, int timeoutMs = 180000);

}  // namespace kw::test
