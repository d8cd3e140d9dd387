/*
 * Keeps one command runner for the whole process in a function-local static, which is built on
 * first use whatever the caller's initialisation order; installing an empty function removes the
 * runner.
 */
#include "core/kwCommandRunner.h"

#include "core/kwLocalization.h"

#include <stdexcept>

namespace {
TCommandRunner &runnerSlot()
{
    static TCommandRunner r;
    return r;
}
}  // namespace

void SetCommandRunner(TCommandRunner runner)
{
    runnerSlot() = std::move(runner);
}

bool HasCommandRunner()
{
    return bool(runnerSlot());
}

QString DoCommandLine(const QString &CommandLine, int CommandType, bool FreeOnTerminate)
{
    if (!runnerSlot())
        throw std::runtime_error(kwText::NoCommandRunner().toStdString());
    return runnerSlot()(CommandLine, CommandType, FreeOnTerminate);
}
