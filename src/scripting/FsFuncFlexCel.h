#pragma once

// The script module of the workbook class TFlexCelImport (TCallMethodFlexCEL): scripts
// create, open, change and save Excel workbooks and delimited text files with it.

#include <memory>

class TfsScript;
class TfsRTTIModule;

std::unique_ptr<TfsRTTIModule> CreateFlexCelScriptModule(TfsScript *script);
// Adds the module to the engine's module list (once per process; InstallScriptHost calls it).
void InstallFlexCelScriptModule();
