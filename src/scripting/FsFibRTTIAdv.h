#pragma once

// Scripts' direct work with Firebird (module TCallMethodRTTIADV): queries with their
// fields and parameters, transactions, database and dataset classes, and the one-call
// query functions of category "FIBPlus(Dovral)".

#include <memory>

class TfsScript;
class TfsRTTIModule;

std::unique_ptr<TfsRTTIModule> CreateFibRTTIAdvModule(TfsScript *script);

// Adds the module to the engine's module list (once per process; InstallScriptHost
// calls it right after the libraries).
void InstallFibScriptFunctions();
