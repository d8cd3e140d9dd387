// Placements on a desktop of two screens (the offscreen platform configured
// with two-screens.json: 1024 x 768 at the left, 1280 x 1024 at the right).
#include "core/SettingsFolderUnit.h"
#include "core/kwFormSaver.h"
#include "core/kwGraphics.h"
#include "platform/os/IniFiles.h"
#include "support/PortableProgram.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

// Runs before main() creates the application, so the offscreen platform starts
// with two screens whatever the caller's environment says.
const bool kTwoScreens = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile="
                                   + QFile::encodeName(kw::test::sourceDir() + "/tests/core/screens/two-screens.json"));
    return true;
}();

class TwoScreens : public kw::test::TempDirTest
{
protected:
    void SetUp() override
    {
        if (QGuiApplication::screens().size() < 2)
            GTEST_SKIP() << "needs the two-screen offscreen configuration";
        SetProgramFileNameForSettings(kw::test::portableProgram(tmp.file(QStringLiteral("kavit-whs"))));
        kw::detail::resetFormPlacements();
    }
    void TearDown() override
    {
        kw::detail::resetFormPlacements();
        SetProgramFileNameForSettings(QString());
    }
};

}  // namespace

TEST_F(TwoScreens, WindowOnTheSecondScreenReopensThere)
{
    {
        QWidget form;
        form.setObjectName(QStringLiteral("TStockForm"));
        new TkwFormSaver(&form);
        form.show();
        form.setGeometry(1500, 200, 400, 300);
        form.close();
    }
    kw::detail::resetFormPlacements();
    QWidget form;
    form.setObjectName(QStringLiteral("TStockForm"));
    form.setGeometry(10, 10, 200, 100);
    new TkwFormSaver(&form);
    form.show();
    EXPECT_EQ(form.geometry(), QRect(1500, 200, 400, 300));
    EXPECT_EQ(QGuiApplication::screenAt(form.geometry().center())->name(), QStringLiteral("right"));
}

TEST_F(TwoScreens, WindowStraddlingPastTheDesktopKeepsItsPlace)
{
    {
        TMemIniFile ini(kw::detail::formPlacementsFileName());
        ini.WriteInteger(QStringLiteral("TStockForm"), QStringLiteral("Left"), 2200);
        ini.WriteInteger(QStringLiteral("TStockForm"), QStringLiteral("Top"), 100);
        ini.WriteInteger(QStringLiteral("TStockForm"), QStringLiteral("Width"), 400);
        ini.WriteInteger(QStringLiteral("TStockForm"), QStringLiteral("Height"), 300);
        ini.UpdateFile();
    }
    QWidget form;
    form.setObjectName(QStringLiteral("TStockForm"));
    form.setGeometry(10, 20, 200, 100);
    auto *saver = new TkwFormSaver(&form);
    form.show();
    EXPECT_EQ(form.geometry(), QRect(10, 20, 200, 100));
    saver->Enabled = false;
}

TEST_F(TwoScreens, LargeDefaultSizeOnA1024By768Area)
{
    const QRect wa = GetMainFormWorkArea();
    ASSERT_EQ(wa.size(), QSize(1024, 768));
    QWidget form;
    form.setObjectName(QStringLiteral("TJournal"));
    form.resize(200, 100);
    auto *saver = new TkwFormSaver(&form);
    saver->CheckMDI = true;
    form.show();
    EXPECT_EQ(form.geometry(), QRect((1024 - 768) / 2, (768 - 576) / 2, 768, 576));
    saver->Enabled = false;
}
