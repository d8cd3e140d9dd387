#pragma once

#include <QString>

namespace kw::test {

// A program file of a portable copy for the settings routines: its settings
// file "<name>.ini" is made beside it (empty, with the folder), so the
// program's own folder is its settings folder, as the tests of files kept
// there expect. Returns the program file's path unchanged.
QString portableProgram(const QString &programFile);

}  // namespace kw::test
