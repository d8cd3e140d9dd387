/*
 * Feeds a message to a Python script on standard input and turns the JSON it prints into an
 * object.
 */
#include "support/PythonMailReader.h"

#include "support/TestPaths.h"

#include <QJsonDocument>
#include <QProcess>
#include <gtest/gtest.h>

namespace kw::test {

QJsonObject readMailWithPython(const QByteArray &message)
{
    QProcess py;
    // -I isolates Python from PYTHON* variables and the user's own packages.
    py.start(QStringLiteral("/usr/bin/python3"),
             {QStringLiteral("-I"), sourceDir() + QStringLiteral("/tests/support/read_mail.py")});
    if (!py.waitForStarted()) {
        ADD_FAILURE() << "python3 did not start";
        return {};
    }
    py.write(message);
    // Gives the script its end of input; a script reading to the end would otherwise wait forever,
    // as the wait below has no limit.
    py.closeWriteChannel();
    py.waitForFinished(-1);
    const QByteArray out = py.readAllStandardOutput();
    if (py.exitStatus() != QProcess::NormalExit || py.exitCode() != 0) {
        ADD_FAILURE() << "python3 failed: " << py.readAllStandardError().toStdString();
        return {};
    }
    return QJsonDocument::fromJson(out).object();
}

}  // namespace kw::test
