#pragma once

// The check of the local-table engine (DBF and Paradox tables) that the table tools, the
// pharmacy-program exchange and the main window's "Проверка библиотеки BDE" run before
// they use local tables.
//
// The table tools install the engine's version source and alias list at start-up; without
// a source the version is 0 (no engine) and the alias list is empty. Nothing is installed
// from here: an engine that is missing or too old is reported, never downloaded or run.

#include <QString>
#include <QStringList>
#include <functional>

using TBDEVersionProvider = std::function<int()>;
using TBDEAliasNamesProvider = std::function<QStringList()>;

void SetBDEVersionProvider(TBDEVersionProvider provider);
// The version the installed source gives; 0 without a source. Errors of the source reach
// the caller.
int ProvidedBDEVersion();

void SetBDEAliasNamesProvider(TBDEAliasNamesProvider provider);
// The engine's alias names (for lists of work areas); empty without a source.
QStringList BDEAliasNames();

// The lowest engine version the program works with.
constexpr int MinBDEVersion = 500;

// True when the engine of version MinBDEVersion or higher is there. A version that cannot
// be read shows the warning alert "Ошибка при проверке номера версии: <message>" and counts
// as 0. Without AskToInstall an old or missing engine gives false silently; with it the
// error box says that the local-table library is not part of the program, and false.
// CheckRas and Folder are accepted for the callers' sake: no installer is looked for.
bool CheckBDE(bool AskToInstall = false, bool CheckRas = false, const QString &Folder = QString());

namespace kw::detail {
// The text of the error box of a missing or old engine.
QString bdeMissingText();
}  // namespace kw::detail
