#pragma once

// The administrator's database windows behind the main window's commands:
// "Администратор таблиц Firebird" (ActionSeeTableFirebird) opens the table
// viewer on the program's database, "Администратор таблиц BDE"
// (ActionSeeTableBDE) the editor of local tables, "SQL-скрипты"
// (ActionSQLScripter) the script window on the database and its write
// transaction, "Резервное копирование данных" (ActionReserv) the backup
// window. The windows check the administrator right themselves.

// Registers the commands (called once at start-up; again is harmless).
void InstallAdminTools();
