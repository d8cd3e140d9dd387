#pragma once
// The command runner that desktop alerts call when their text is clicked.
// The script host installs it at start-up; until then a command fails with a
// message saying that no runner is available.

#include <QString>
#include <functional>

// Runs CommandLine (a file name optionally followed by "?" and parameters
// joined by "&") and returns the result text; failures are thrown as
// exceptions carrying a message.
using TCommandRunner = std::function<QString(const QString &commandLine, int commandType, bool freeOnTerminate)>;

void SetCommandRunner(TCommandRunner runner);
bool HasCommandRunner();

// Calls the installed runner; without one it throws std::runtime_error with
// a Russian message.
QString DoCommandLine(const QString &CommandLine, int CommandType = 0, bool FreeOnTerminate = true);
