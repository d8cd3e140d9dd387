#pragma once

// The administrator's database windows behind the main window's commands:
// "Администратор таблиц Firebird" (ActionSeeTableFirebird) opens the table
// viewer on the program's database, "SQL-скрипты" (ActionSQLScripter) opens
// the script window on the database and its write transaction. Both windows
// check the administrator right themselves.

// Registers the two commands (called once at start-up; again is harmless).
void InstallAdminTools();
