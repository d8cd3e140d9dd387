// The user's mail command as the multi-parser runs it: a script of the program's
// engine (Result decides whether the user is told) and a Windows Script file (an
// error means the user is told).

#include "mail/MultiParserUnit.h"
#include "scripting/MailCommandScripts.h"

#include "platform/rtl/Exception.h"
#include "support/QStringPrint.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// The fixture fills the TMultiParserHooks members by calling InstallMailCommandScripts, and the
// tests then call the scripts through those hooks with a file and a variable map. SetUp needs the
// base fixture first, because the scripts are written into its temporary folder. TearDown empties
// both hooks, so a runner installed here does not stay behind for other tests in the process.
class MailCommandScriptTest : public kw::test::TempDirTest
{
protected:
    void SetUp() override
    {
        kw::test::TempDirTest::SetUp();
        InstallMailCommandScripts();
    }
    void TearDown() override
    {
        TMultiParserHooks::RunActiveScript = {};
        TMultiParserHooks::RunEngineScript = {};
        kw::test::TempDirTest::TearDown();
    }
    static QVariantMap vars(qint64 id)
    {
        return {{QStringLiteral("ID"), QVariant(qlonglong(id))}, {QStringLiteral("EXPORT_DIR"), QStringLiteral("/exp/")}};
    }
};

TEST_F(MailCommandScriptTest, EngineScriptsAnswerThroughResult)
{
    ASSERT_TRUE(bool(TMultiParserHooks::RunEngineScript));
    struct Case
    {
        const char *what;
        const char *text;
        qint64 id;
        std::optional<int> result;  // none: raises
    };
    // The same text run with ID 42 gives 0 and with ID 7 gives 1. Together with the empty program
    // giving 1, this fixes the start value of Result at 1: a script has to clear it to change the
    // answer.
    const Case cases[] = {
        {"Result left as set", "begin end.", 7, 1},
        {"Result cleared for one message", "begin if ID = 42 then Result := 0; end.", 42, 0},
        {"another message", "begin if ID = 42 then Result := 0; end.", 7, 1},
        {"the export folder", "begin if EXPORT_DIR <> '/exp/' then Result := 1 else Result := 0; end.", 7, 0},
        {"a script that does not compile", "begin Result := ; end.", 7, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString file = tmp.write(QStringLiteral("mail.pas"), QByteArray(c.text));
        if (!c.result) {
            EXPECT_THROW(TMultiParserHooks::RunEngineScript(file, vars(c.id)), kw::Exception);
            continue;
        }
        EXPECT_EQ(TMultiParserHooks::RunEngineScript(file, vars(c.id)), *c.result);
    }
}

TEST_F(MailCommandScriptTest, WindowsScriptsReportTheirErrors)
{
    ASSERT_TRUE(bool(TMultiParserHooks::RunActiveScript));
    // The script throws unless both variables have the expected values, so the empty answer for 42
    // shows that ID and EXPORT_DIR both arrived.
    const QString file = tmp.write(QStringLiteral("mail.js"), QByteArray(R"(
        if (TOLMAR_VARS.GETVAR("ID") != 42 || TOLMAR_VARS.GETVAR("EXPORT_DIR") != "/exp/")
            throw new Error("not this one");
    )"));
    EXPECT_EQ(TMultiParserHooks::RunActiveScript(file, vars(42)), QString());
    EXPECT_TRUE(TMultiParserHooks::RunActiveScript(file, vars(7)).contains(QStringLiteral("not this one")));
    // A script's own error comes back as text, but a file that is missing raises.
    EXPECT_THROW(TMultiParserHooks::RunActiveScript(tmp.file(QStringLiteral("missing.js")), vars(7)),
                 std::exception);
}

} // namespace
