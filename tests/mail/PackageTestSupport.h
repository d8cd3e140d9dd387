#pragma once

// Pieces shared by the package tests: a data module over a private copy of the
// schema database (own subscriber 1001, database version 3) and Python runs.

#include "app/DMTestSupport.h"

#include <QProcess>
#include <QStringList>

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
