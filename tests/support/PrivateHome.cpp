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
}

PrivateHome::~PrivateHome() = default;

}  // namespace kw::test
