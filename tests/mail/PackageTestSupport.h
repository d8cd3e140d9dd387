#pragma once

// Pieces shared by the package tests: a data module over a private copy of the
// schema database (own subscriber 1001, database version 3), Python runs and
// archives written by Python.

#include "app/DMTestSupport.h"

#include <QByteArray>
#include <QProcess>
#include <QStringList>

#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace mailtest {

struct PythonRun
{
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// Runs Debian's python3 in isolated mode on a script text with arguments.
inline PythonRun python(const QString &script, const QStringList &args = {})
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-I"), QStringLiteral("-c"), script} + args);
    p.waitForFinished(-1);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

// A ZIP archive written by Python's zipfile: entries (name, text); a name starting
// with "@" is stored as a symbolic link to its text.
inline QByteArray pythonZip(const std::vector<std::pair<QString, QByteArray>> &entries)
{
    QStringList args;
    for (const auto &e : entries)
        args << e.first << QString::fromLatin1(e.second.toBase64());
    const auto run = python(QStringLiteral(R"(
import sys, io, zipfile, base64
buf = io.BytesIO()
with zipfile.ZipFile(buf, 'w', zipfile.ZIP_DEFLATED) as z:
    a = sys.argv[1:]
    for i in range(0, len(a), 2):
        name, data = a[i], base64.b64decode(a[i + 1])
        if name.startswith('@'):
            info = zipfile.ZipInfo(name[1:])
            info.external_attr = (0o120777 << 16)
            z.writestr(info, data)
        else:
            z.writestr(name, data)
sys.stdout.write(base64.b64encode(buf.getvalue()).decode())
)"),
                                      args);
    EXPECT_EQ(run.code, 0) << run.err.toStdString();
    return QByteArray::fromBase64(run.out);
}

class PackageDMTest : public apptest::DMTest
{
protected:
    void SetUp() override
    {
        DMTest::SetUp();
        apptest::exec(*other, QStringLiteral("update db_vars set my_id = 1001, db_version = 3"));
        connectDM();
    }
};

} // namespace mailtest
