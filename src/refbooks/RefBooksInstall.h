#pragma once

// Registers the main window's commands of the reference books (called once at
// start-up, from main).
void InstallRefBooks();
