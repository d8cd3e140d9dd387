#pragma once

// The script module of the JSON classes (TJSONAncestor, TJSONValue, TJSONString,
// TJSONNumber, TJSONPair, TJSONObject, TJSONArray and the literals true, false and
// null) and the function ParseJSONValue.

#include "platform/script/fsScript.h"

std::unique_ptr<TfsRTTIModule> CreateJSONScriptModule(TfsScript *AScript);
// Adds the module to the engine's module list (once per process; InstallScriptHost calls it).
void InstallJSONScriptModule();
