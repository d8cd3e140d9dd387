// The log-file module as scripts see it: registered through the engine's module list.

#include "core/LogFileUnit.h"
#include "core/SettingsFolderUnit.h"
#include "platform/script/fsScript.h"
#include "support/PortableProgram.h"
#include "support/TempDir.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

// Points the settings at a program inside the temp folder, so that the log folder falls at
// prog/logs there. TearDown clears the name again, because it outlives the fixture.
class LogFileScriptTest : public kw::test::TempDirTest
{
protected:
    void SetUp() override
    {
        QDir().mkpath(tmp.file("prog"));
        SetProgramFileNameForSettings(kw::test::portableProgram(tmp.file("prog/kavit-whs")));
    }
    void TearDown() override { SetProgramFileNameForSettings(QString()); }
};

TEST_F(LogFileScriptTest, ScriptWritesLogAndFreesIt)
{
    TfsScript s;
    s.AddRTTI();
    QStringList out;
    s.OnMessage = [&](const QString &t) { out << t; };
    s.Lines = QStringLiteral(R"(
var
  log: TLogFile;
begin
  ShowMessage(GetLogFilesDir);
  log := TLogFile.Create('script');
  log.CreateStr('x');
  log.CloseStr('y');
  log.Free;
  log.AddStr('after free');
end.)").split(QLatin1Char('\n'));
    EXPECT_FALSE(s.Run());
    EXPECT_EQ(s.ErrorMsg, QStringLiteral("Invalid class typecast"));
    EXPECT_EQ(s.ErrorPos, QStringLiteral("10:3"));
    EXPECT_EQ(out, QStringList({tmp.file("prog/logs/")}));
    EXPECT_TRUE(tmp.read("prog/logs/script.log").endsWith("  x y\r\n"));
    bool listed = false;
    // listed stays false when no function has this name, so the check below covers the
    // registration as well as the two texts.
    for (TfsMember *m : s.Functions())
        if (m->name == QLatin1String("GetLogFilesDir"))
            listed = m->category == QStringLiteral("CommonUtils(Dovral)")
                     && m->description == QStringLiteral("Получить имя стандартного каталога логов для приложения");
    EXPECT_TRUE(listed);
}

} // namespace
