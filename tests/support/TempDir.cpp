#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kw::test {

TempDir::TempDir() : dir_(QDir::tempPath() + QStringLiteral("/kwtest-XXXXXX"))
{
    if (!dir_.isValid())
        throw std::runtime_error("cannot create a temporary folder");
    dir_.setAutoRemove(!qEnvironmentVariableIsSet("KW_KEEP_TEMP"));
}

TempDir::~TempDir() = default;

QString TempDir::path() const { return dir_.path(); }

QString TempDir::file(const QString &relative) const
{
    return dir_.path() + QLatin1Char('/') + relative;
}

QString TempDir::write(const QString &relative, const QByteArray &bytes) const
{
    const QString full = file(relative);
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile f(full);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + full.toStdString());
    return full;
}

QByteArray TempDir::read(const QString &relative) const
{
    QFile f(file(relative));
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + file(relative).toStdString());
    return f.readAll();
}

}  // namespace kw::test
