// The application frame's script modules as scripts see them.
#include "app/tmIniUnit.h"
#include "core/SettingsFolderUnit.h"
#include "platform/rtl/FormatSettings.h"
#include "platform/script/fsScript.h"
#include "support/TempDir.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace {

class AppScriptModulesTest : public kw::test::TempDirTest
{
protected:
    void SetUp() override
    {
        saved = kw::FormatSettings::global();
        SetProgramFileNameForSettings(tmp.file("prog.exe"));
        FreeAppIniFile();
    }
    void TearDown() override
    {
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
    EXPECT_EQ(out[0], QString::number(QCoreApplication::arguments().size() - 1));
    EXPECT_EQ(out[1], QStringLiteral("absent"));
    EXPECT_TRUE(out[2].startsWith(QLatin1Char('|')));
    EXPECT_EQ(out[3], QStringLiteral("%1 0").arg(AppIniFile()->StdScanSubscriber()));
    bool categorised = false;
    for (TfsMember *m : s.Functions())
        if (m->name == QLatin1String("ParamStr"))
            categorised = m->category == QStringLiteral("Shell(Dovral)")
                          && m->description == QStringLiteral("Возвращает параметр командной строки под номером Index");
    EXPECT_TRUE(categorised);
}

} // namespace
