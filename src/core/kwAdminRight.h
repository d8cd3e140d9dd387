#pragma once

// The administrator check of windows meant for administrators only.
//
// The frame installs the rule at start-up (the logged-in user's level); a
// window for administrators calls CheckAdminRight when it is created. Without
// an installed rule nobody passes.

#include <functional>

// Installs the rule (an empty function removes it).
void SetAdminRightCheck(std::function<bool()> Check);
// Whether the current user passes the rule; false when no rule is installed.
bool HasAdminRight();
// Raises kw::Exception "Окно доступно только администратору" unless HasAdminRight().
void CheckAdminRight();

// The check of the backup window: administrators and the backup operator.
// The frame installs the rule at start-up; without one nobody passes.
void SetBackupRightCheck(std::function<bool()> Check);
bool HasBackupRight();
// Raises kw::Exception "Окно доступно только администратору или оператору
// архива" unless HasBackupRight().
void CheckBackupRight();
