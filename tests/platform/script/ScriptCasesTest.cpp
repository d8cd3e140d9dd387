// Runs every PascalScript program under cases/ and compares what it shows (each
// ShowMessage one line, then any error with its position) with the .out file beside it.

#include "support/TestPaths.h"
#include "platform/script/fsScript.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

// Turns a folder of script programs into one parameterised test each. The folder is listed while
// tests are registered, so adding a .pas file adds a test without touching this code. Each test
// runs its program in a fresh TfsScript, gathers messages and any error into one list, and
// compares the joined text with the expected file.
QString casesDir() { return kw::test::sourceDir() + QStringLiteral("/tests/platform/script/cases"); }

// A file that cannot be opened reads as empty text, so a case without its .out file is expected to
// show nothing.
QString readText(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

std::vector<std::string> caseNames()
{
    std::vector<std::string> names;
    const QStringList files = QDir(casesDir()).entryList({QStringLiteral("*.pas")}, QDir::Files, QDir::Name);
    // Dropping four characters removes ".pas": "loops.pas" gives "loops", from which the test body
    // rebuilds both file names.
    for (const QString &f : files)
        names.push_back(f.chopped(4).toStdString());
    return names;
}

class ScriptCase : public ::testing::TestWithParam<std::string>
{
};

TEST_P(ScriptCase, ShowsExpectedOutput)
{
    const QString name = QString::fromStdString(GetParam());
    TfsScript script;
    script.AddRTTI();
    QStringList out;
    script.OnMessage = [&](const QString &t) { out << t; };
    script.IncludePath << casesDir() + QStringLiteral("/units");
    script.Lines = readText(casesDir() + QLatin1Char('/') + name + QStringLiteral(".pas")).split(QLatin1Char('\n'));
    if (!script.Compile()) {
        // The three-argument arg() substitutes in one pass, so a "%1" inside the error text stays
        // as it is.
        out << QStringLiteral("COMPILE ERROR %1 %2: %3").arg(script.ErrorUnit, script.ErrorPos, script.ErrorMsg);
    } else {
        script.Execute();
        // Messages shown before a run-time error stay in the list, ahead of the error line.
        if (!script.ErrorMsg.isEmpty())
            out << QStringLiteral("RUNTIME ERROR %1 %2: %3").arg(script.ErrorUnit, script.ErrorPos, script.ErrorMsg);
    }
    const QString expected = readText(casesDir() + QLatin1Char('/') + name + QStringLiteral(".out"));
    // Messages may contain CRLF themselves, so they get the same line-end conversion as readText;
    // whitespace at either end of the whole text is ignored.
    EXPECT_EQ(out.join(QLatin1Char('\n')).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).trimmed().toStdString(), expected.trimmed().toStdString());
}

// File names become test names, so GoogleTest needs them to be only ASCII letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ScriptCase, ::testing::ValuesIn(caseNames()),
                         [](const ::testing::TestParamInfo<std::string> &i) { return i.param; });

} // namespace
