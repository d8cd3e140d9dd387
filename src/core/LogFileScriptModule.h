#pragma once

// The script module of the log files: the class TLogFile and the function
// GetLogFilesDir, registered with the script engine's module list.

#include "platform/script/fsScript.h"

std::unique_ptr<TfsRTTIModule> CreateLogFileScriptModule(TfsScript *AScript);
