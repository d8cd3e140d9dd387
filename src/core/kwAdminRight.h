#pragma once

// The administrator check of windows meant for administrators only.
//
// The frame installs the rule at start-up (the logged-in user's level); a
// window for administrators calls CheckAdminRight when it is created. Without
// an installed rule nobody passes.

#include <QString>
#include <functional>

// Installs the rule (an empty function removes it).
void SetAdminRightCheck(std::function<bool()> Check);
// Whether the current user passes the rule; false when no rule is installed.
bool HasAdminRight();
// Raises kw::Exception "Окно доступно только администратору" unless HasAdminRight().
void CheckAdminRight();

// Whether the backup command is offered: administrators and the backup
// operator. The frame installs the rule at start-up; without one nobody
// passes. The backup work checks the same rule itself on every route
// (CheckBackupAllowed of the backup unit).
void SetBackupRightCheck(std::function<bool()> Check);
bool HasBackupRight();
// The refusal of a backup or a restore to a user the rule does not let pass,
// the same on every route (the window, scripts, the automation server).
QString BackupRightRefusal();
