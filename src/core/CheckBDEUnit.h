#pragma once

// Where the check of the local-table engine reads the engine's version from. The table tools
// install the source at start-up; without one the version is 0 (no engine).

#include <functional>

using TBDEVersionProvider = std::function<int()>;

void SetBDEVersionProvider(TBDEVersionProvider provider);
// The version the installed source gives; 0 without a source.
int ProvidedBDEVersion();
