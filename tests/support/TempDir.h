#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>

namespace kw::test {

// A fresh folder per test, removed afterwards (kept when KW_KEEP_TEMP is set,
// which helps when a test fails).
class TempDir
{
public:
    TempDir();
    // A fresh folder below `base` instead of the temporary folder.
    explicit TempDir(const QString &base);
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    QString path() const;                              // without a trailing slash
    QString file(const QString &relative) const;       // path() + "/" + relative
    // Writes bytes to a file below the folder, creating sub-folders; returns its path.
    QString write(const QString &relative, const QByteArray &bytes) const;
    QByteArray read(const QString &relative) const;

private:
    QTemporaryDir dir_;
};

// Base fixture giving each test its own TempDir as `tmp`.
class TempDirTest : public ::testing::Test
{
protected:
    TempDir tmp;
};

// Sets TMPDIR for a scope and puts back what was there: the old value, or no
// variable at all when there was none (an empty TMPDIR is not the same as none:
// programs started later take it as "the current folder").
class TempFolderScope
{
public:
    explicit TempFolderScope(const QString &dir)
    {
        if (qEnvironmentVariableIsSet("TMPDIR"))
            old_ = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(dir));
    }
    ~TempFolderScope()
    {
        if (old_)
            qputenv("TMPDIR", *old_);
        else
            qunsetenv("TMPDIR");
    }
    TempFolderScope(const TempFolderScope &) = delete;
    TempFolderScope &operator=(const TempFolderScope &) = delete;

private:
    std::optional<QByteArray> old_;
};

}  // namespace kw::test
