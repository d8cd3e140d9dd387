#pragma once

// The settings folder: where every per-installation file of the workstation
// lives (settings, layouts, logs, error reports). It is the per-user folder
// $XDG_DATA_HOME/Dovral/<program path made a folder name>/, so a build folder
// or a copied program never carries one user's settings into another run.
// The program's own folder is used only by a portable copy: when the program's
// settings file ("<program>.ini") already stands beside it, the folder can be
// written and the flag file "locationinappdata.flag" is absent. Every routine
// computes its answer anew.

#include <QString>

// Folder of the running program, with a trailing "/".
QString ProgramFolder();
// Full file name of the running program.
QString ProgramFileName();

QString AppDataFlagFileName();
QString RegistryFlagFileName();

// True when the flag file "locationinappdata.flag" lies beside the program.
bool UseAppDataFolder();
// True when the flag file "locationinregistry.flag" lies beside the program.
bool UseRegistrySettings();

// "<program folder>/<program name without extension>.ini": the settings file
// whose presence makes the program's folder its settings folder.
QString ProgramSettingsFileName();
// Whether the settings folder is the program's own folder (a portable copy).
bool SettingsInProgramFolder();

// The settings folder, always ending in "/". It is not created here.
QString SettingsFolder();
// The settings folder, created with its parents when missing; raises
// kw::EOsError naming the folder when that fails.
QString ForceSettingsFolder();

// Registry root of routines that keep their state in the registry store:
// "Software\Dovral\" + the program's full file name with "\" turned into "/".
QString SettingsRegistryKey();

// Creates the app-data flag file (text "Use App Folder!") or deletes it.
// A failed delete is ignored; a failed create raises kw::EOsError.
void SetUseAppDataFolder(bool value);

// The per-user base folder ($XDG_DATA_HOME, by default ~/.local/share), with "/".
QString UserAppDataFolder();

// Tests run the routines for a program file of their choice; an empty name
// restores the running program.
void SetProgramFileNameForSettings(const QString &fileName);
