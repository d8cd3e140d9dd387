#pragma once

// The program database's functions for scripts (module Tcallmethodclass of the
// data module, category "Kavit"): statements and queries on the main
// connection, its transactions, backup, the login, notifications, the
// database-kept settings (variable DBIniFile) and the rejected-series import.

#include <QString>
#include <functional>

// Adds the module to the script engine (once per process; InstallScriptHost calls it).
void InstallDatabaseScriptFunctions();

// The unattended import of rejected series for the last Days days; the documents
// part installs it. Until then the script function raises the "not available" text.
void SetImportBadSeriesFromRZND(std::function<void(int Days)> Import);
