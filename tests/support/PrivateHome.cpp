#include "support/PrivateHome.h"

#include <QDir>
#include <QFile>

#include <stdexcept>

namespace kw::test {

PrivateHome::PrivateHome() : dir_(QDir::tempPath() + QStringLiteral("/kwhome-XXXXXX"))
{
    if (!dir_.isValid())
        throw std::runtime_error("cannot create a private home folder");
    dir_.setAutoRemove(!qEnvironmentVariableIsSet("KW_KEEP_TEMP"));
    const QString home = dir_.path();
    const struct
    {
        const char *name;
        const char *sub;
    } folders[] = {
        {"XDG_CONFIG_HOME", ".config"}, {"XDG_DATA_HOME", ".local/share"}, {"XDG_CACHE_HOME", ".cache"},
        {"XDG_STATE_HOME", ".local/state"}, {"XDG_RUNTIME_DIR", "runtime"},
    };
    qputenv("HOME", QFile::encodeName(home));
    for (const auto &f : folders) {
        const QString path = home + QLatin1Char('/') + QLatin1String(f.sub);
        QDir().mkpath(path);
        qputenv(f.name, QFile::encodeName(path));
    }
    // The runtime folder must be private to the user, or Qt refuses it.
    QFile::setPermissions(home + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // No session bus: the program and its tests never reach the machine's one
    // (nor start one); tests that need a bus start a private one (DBusSession).
    qputenv("DBUS_SESSION_BUS_ADDRESS", QFile::encodeName(QStringLiteral("unix:path=") + home +
                                                          QStringLiteral("/runtime/no-session-bus")));
}

PrivateHome::~PrivateHome() = default;

}  // namespace kw::test
