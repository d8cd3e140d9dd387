// The application frame's script modules as scripts see them.
#include "app/tmIniUnit.h"
#include "core/SettingsFolderUnit.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/script/fsScript.h"
#include "support/PortableProgram.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace {

// Gives each test a program file in its own temporary folder, so that the settings scripts read
// and write belong to that test alone.
class AppScriptModulesTest : public kw::test::TempDirTest
{
protected:
    void SetUp() override
    {
        saved = kw::FormatSettings::global();
        // The name is set before the settings object is freed: the next AppIniFile() call makes a
        // new object, which then belongs to this program file.
        SetProgramFileNameForSettings(kw::test::portableProgram(tmp.file("prog.exe")));
        FreeAppIniFile();
    }
    void TearDown() override
    {
        // Frees the settings object while the program name and the temporary folder it belongs to
        // are still in place.
        FreeAppIniFile();
        SetProgramFileNameForSettings(QString());
        kw::FormatSettings::setGlobal(saved);
    }
    kw::FormatSettings saved;
};

TEST_F(AppScriptModulesTest, CommandLineAndSettingsReachScripts)
{
    TfsScript s;
    s.AddRTTI();
    QStringList out;
    // Collects what the script shows, so that each ShowMessage becomes one item to compare.
    s.OnMessage = [&](const QString &t) { out << t; };
    s.Lines = QStringLiteral(R"(
var
  p: TAppParamStr;
begin
  ShowMessage(IntToStr(ParamCount));
  p := TAppParamStr.Create;
  if not p.Find('NO-SUCH-SWITCH') then ShowMessage('absent');
  ShowMessage(p.UserName + '|' + IntToStr(p.Count));
  ShowMessage(VarToStr(StdScanSubscriber) + ' ' + BoolToStr(VarIsNull(StdScanDir)));
  p.Free;
end.)").split(QLatin1Char('\n'));
    ASSERT_TRUE(s.Run()) << s.ErrorMsg.toStdString() << " " << s.ErrorPos.toStdString();
    ASSERT_EQ(out.size(), 4);
    // Qt's list starts with the program itself, which ParamCount leaves out.
    EXPECT_EQ(out[0], QString::number(QCoreApplication::arguments().size() - 1));
    EXPECT_EQ(out[1], QStringLiteral("absent"));
    // No user name is expected, so the line begins with the bar. The count after it depends on how
    // the tests were started and is not compared.
    EXPECT_TRUE(out[2].startsWith(QLatin1Char('|')));
    // BoolToStr without its second argument writes False as 0, so StdScanDir must not be Null.
    EXPECT_EQ(out[3], QStringLiteral("%1 0").arg(AppIniFile()->StdScanSubscriber()));
    // Stays false when no function named ParamStr is found, so a missing registration fails the
    // test as well.
    bool categorised = false;
    for (TfsMember *m : s.Functions())
        if (m->name == QLatin1String("ParamStr"))
            categorised = m->category == QStringLiteral("Shell(Dovral)")
                          && m->description == QStringLiteral("Возвращает параметр командной строки под номером Index");
    EXPECT_TRUE(categorised);
}

TEST_F(AppScriptModulesTest, SettingsObjectReadsAndWritesTheProgramIni)
{
    TfsScript s;
    s.AddRTTI();
    QStringList out;
    s.OnMessage = [&](const QString &t) { out << t; };
    // The script uses the variable and AppIniFile in turn, and both must reach the same settings.
    // ValueExists asks in lower case for the key that the FullIntegrationCommand property has just
    // written.
    s.Lines = QStringLiteral(R"(
var
  ini: TMyIniFile;
begin
  ini := AppIniFile;
  ShowMessage(IntToStr(ini.ScanDirsDelay) + ' ' + BoolToStr(AppIniFile.FullIntegrationCheckMail, True));
  AppIniFile.IntegrationpricesPath := '/srv/prices/';
  AppIniFile.FullIntegrationCommand := 3;
  ini.WriteInteger('TShowUpdatesForm', 'editgroup', 2);
  ini.WriteString('TCreatePacketForm', 'last', 'пакет');
  ShowMessage(IntToStr(ini.ReadInteger('TShowUpdatesForm', 'editgroup', 0)) + ' ' +
              ini.ReadString('TCreatePacketForm', 'last', '') + ' ' +
              ini.ReadString('TCreatePacketForm', 'absent', 'нет') + ' ' +
              BoolToStr(ini.ValueExists('integration', 'fullintegrationcommand'), True));
end.)").split(QLatin1Char('\n'));
    ASSERT_TRUE(s.Run()) << s.ErrorMsg.toStdString() << " " << s.ErrorPos.toStdString();
    ASSERT_EQ(out.size(), 2);
    // Nothing has been written yet at this point, so these are the defaults of a new settings
    // file.
    EXPECT_EQ(out[0], QStringLiteral("5 False"));
    EXPECT_EQ(out[1], QStringLiteral("2 пакет нет True"));
    // what the script wrote is in the file, read back by a fresh settings object
    FreeAppIniFile();
    EXPECT_EQ(AppIniFile()->IntegrationpricesPath(), QStringLiteral("/srv/prices/"));
    EXPECT_EQ(AppIniFile()->FullIntegrationCommand(), 3);
    // The default passed here is empty, so a value that was not saved cannot pass for the expected
    // one.
    EXPECT_EQ(AppIniFile()->ReadString(QStringLiteral("TCreatePacketForm"), QStringLiteral("last"), QString()),
              QStringLiteral("пакет"));
}

} // namespace
