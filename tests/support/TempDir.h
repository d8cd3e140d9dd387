#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace kw::test {

// A fresh folder per test, removed afterwards (kept when KW_KEEP_TEMP is set,
// which helps when a test fails).
class TempDir
{
public:
    TempDir();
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

}  // namespace kw::test
