#include "support/TempDir.h"
#include "support/PortableProgram.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <ftw.h>
#include <unistd.h>

namespace kw::test {

TempDir::TempDir() : TempDir(QDir::tempPath()) {}

TempDir::TempDir(const QString &base) : dir_(base + QStringLiteral("/kwtest-XXXXXX"))
{
    if (!dir_.isValid())
        throw std::runtime_error("cannot create a temporary folder");
    dir_.setAutoRemove(!qEnvironmentVariableIsSet("KW_KEEP_TEMP"));
}

namespace {

// Removes what Qt cannot name: an entry whose path does not survive decoding to text and
// back (a name that is not UTF-8). Children come before their folder.
int removeUnnamable(const char *path, const struct stat *, int type, struct FTW *)
{
    const QByteArray bytes(path);
    if (QFile::encodeName(QFile::decodeName(bytes)) != bytes)
        (type == FTW_DP ? ::rmdir(path) : ::unlink(path));
    return 0;
}

}  // namespace

TempDir::~TempDir()
{
    // Tests may leave names only bytes can reach; the folder goes all the same.
    if (dir_.autoRemove())
        ::nftw(QFile::encodeName(dir_.path()).constData(), removeUnnamable, 16, FTW_DEPTH | FTW_PHYS);
}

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

QString portableProgram(const QString &programFile)
{
    const QFileInfo info(programFile);
    QDir().mkpath(info.absolutePath());
    const QString ini = info.absolutePath() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".ini");
    if (!QFileInfo::exists(ini)) {
        QFile f(ini);
        if (!f.open(QIODevice::WriteOnly))
            throw std::runtime_error("cannot make the settings file of a test program");
    }
    return programFile;
}

}  // namespace kw::test
