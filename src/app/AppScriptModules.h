#pragma once

// The script modules of the application frame: the command line (TAppParamStr,
// ParamStr, ParamCount) and the program settings' variables.

#include "platform/script/fsScript.h"

std::unique_ptr<TfsRTTIModule> CreateAppParamStrScriptModule(TfsScript *AScript);
std::unique_ptr<TfsRTTIModule> CreateIniScriptModule(TfsScript *AScript);
