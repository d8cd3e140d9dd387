#pragma once

// DBF tables for scripts (module TDBFCallMethodClass): class TDbf on the local-table
// engine, with creating, copying into, packing and emptying a table, and its language
// driver and code page.

#include <memory>

class TfsScript;
class TfsRTTIModule;

std::unique_ptr<TfsRTTIModule> CreateDBFModule(TfsScript *script);

// Adds the module to the engine's module list (once per process).
void InstallDBFScriptFunctions();
