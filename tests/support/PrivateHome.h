#pragma once

#include <QTemporaryDir>

namespace kw::test {

// Gives the test process a home of its own before anything reads the real one:
// HOME and the XDG folders (config, data, cache, state, runtime) point into a
// fresh temporary folder, so nothing a test or Qt writes (QtProject.conf,
// settings folders, registry files) lands in the user's home, and the session
// bus address points at nothing, so no test reaches the machine's D-Bus session
// bus. The program's settings folder lies under XDG_DATA_HOME (unless a settings
// file stands beside a program), so nothing lands beside the test binaries either.
// Child processes started by the tests inherit it. Removed at the end unless KW_KEEP_TEMP is set.
// Create it first thing in main(), before the application object.
class PrivateHome
{
public:
    PrivateHome();
    ~PrivateHome();
    PrivateHome(const PrivateHome &) = delete;
    PrivateHome &operator=(const PrivateHome &) = delete;
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};

}  // namespace kw::test
