#pragma once

// The program's version as the build set it, and the date of its file.

#include <QString>

// "0.1.0" (the version of the build); empty when the build set none.
QString ProgramVersion();
// The date of the program file in the short date format; empty when unknown.
QString ProgramFileDate();
