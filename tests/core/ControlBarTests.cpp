/*
 * Checks that toolbar positions and visibility survive a trip through Controlbars.ini. The fixture
 * points the settings folder at a temporary directory, so SaveControlBar, RestoreControlBar and
 * DeleteControlBarSettings work on a file the test can open itself. A section is named after the
 * class of the bar's owner plus an optional suffix, and a band's keys start with its object name,
 * so both must match between saving and restoring.
 */
#include "core/SettingsFolderUnit.h"
#include "core/kwControls.h"
#include "platform/os/IniFiles.h"
#include "support/PortableProgram.h"
#include "support/TempDir.h"

#include <QFileInfo>
#include <QToolBar>
#include <gtest/gtest.h>

namespace {

class ControlBarTest : public kw::test::TempDirTest
{
protected:
    void SetUp() override
    {
        // Must come before any save or restore, since the ini file is looked for beside this
        // program path.
        SetProgramFileNameForSettings(kw::test::portableProgram(tmp.file(QStringLiteral("kavit-whs"))));
        bar = new TControlBar(&window);
        // The tests use these by index: 0 is BandFile, 1 is BandEdit, 2 is BandView. The object
        // names matter because they form the ini keys.
        for (const char *name : {"BandFile", "BandEdit", "BandView"}) {
            auto *band = new QToolBar(bar);
            band->setObjectName(QLatin1String(name));
            band->setGeometry(0, 0, 120, 26);
            bands.append(band);
        }
    }
    void TearDown() override { SetProgramFileNameForSettings(QString()); }
    QWidget window;
    TControlBar *bar = nullptr;
    QList<QWidget *> bands;
};

}  // namespace

TEST_F(ControlBarTest, BandsRoundTripWithTheirVisibility)
{
    bands[0]->move(5, 0);
    bands[1]->move(130, 0);
    bands[2]->move(0, 28);
    // The window itself is never shown, so what gets saved is whether a band was hidden on
    // purpose, not whether it is on screen: BandFile is still written as 1.
    bands[2]->setVisible(false);
    SaveControlBar(bar, QStringLiteral("_main"));
    TMemIniFile ini(tmp.file(QStringLiteral("Controlbars.ini")));
    const QString section = QStringLiteral("QWidget_main");
    // The default of -1 differs from the saved 130, so a missing key would fail the check.
    EXPECT_EQ(ini.ReadInteger(section, QStringLiteral("BandEdit_Left"), -1), 130);
    EXPECT_EQ(ini.ReadString(section, QStringLiteral("BandView_Visible"), QString()), QStringLiteral("0"));
    EXPECT_EQ(ini.ReadString(section, QStringLiteral("BandFile_Visible"), QString()), QStringLiteral("1"));

    // Everything saved is overwritten first, so the later checks can only pass through values read
    // back from the file.
    for (QWidget *b : bands) {
        b->move(0, 0);
        b->resize(50, 20);
        b->setVisible(true);
    }
    RestoreControlBar(bar, true, {bands[0]}, QStringLiteral("_main"));
    EXPECT_FALSE(bar->AutoDock);
    EXPECT_EQ(bands[1]->pos(), QPoint(130, 0));
    EXPECT_EQ(bands[1]->size(), QSize(50, 20));  // sizes are not restored
    EXPECT_EQ(bands[2]->pos(), QPoint(0, 28));
    EXPECT_FALSE(bands[2]->isVisibleTo(bar));
    EXPECT_TRUE(bands[0]->isVisibleTo(bar));

    // Always-visible bands stay visible even when the file says 0.
    bands[0]->setVisible(false);
    // The file now holds 0 for BandFile, which the list of always-visible bands has to override.
    SaveControlBar(bar, QStringLiteral("_main"));
    bands[0]->setVisible(true);
    RestoreControlBar(bar, true, {bands[0]}, QStringLiteral("_main"));
    EXPECT_TRUE(bands[0]->isVisibleTo(bar));

    DeleteControlBarSettings(bar, QStringLiteral("_main"));
    // Opened afresh, because the first ini object was read before the deletion.
    TMemIniFile after(tmp.file(QStringLiteral("Controlbars.ini")));
    EXPECT_FALSE(after.SectionExists(section));
}

TEST_F(ControlBarTest, MissingFileOrSectionLeavesBandsAlone)
{
    bands[1]->move(77, 3);
    RestoreControlBar(bar, true);
    EXPECT_EQ(bands[1]->pos(), QPoint(77, 3));
    // Now the file exists but holds only the section with the suffix, so a restore without one
    // finds nothing and the band stays at 1, 1.
    SaveControlBar(bar, QStringLiteral("_other"));
    bands[1]->move(1, 1);
    RestoreControlBar(bar, true);
    EXPECT_EQ(bands[1]->pos(), QPoint(1, 1));
}

TEST_F(ControlBarTest, OldToolbarsFileIsRenamedOnFirstUse)
{
    // No suffix is passed, so the section is the bare class name. Only two keys of one band are
    // given.
    tmp.write(QStringLiteral("Toolbars.ini"), "[QWidget]\nBandEdit_Left=200\nBandEdit_Top=2\n");
    RestoreControlBar(bar, false);
    EXPECT_EQ(bands[1]->pos(), QPoint(200, 2));
    EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("Toolbars.ini"))));
    EXPECT_TRUE(QFileInfo::exists(tmp.file(QStringLiteral("Controlbars.ini"))));
    EXPECT_EQ(ControlBarsIniFileName(), tmp.file(QStringLiteral("Controlbars.ini")));
}

TEST_F(ControlBarTest, BarWithoutOwnerIsRefused)
{
    TControlBar lone;
    try {
        SaveControlBar(&lone);
        FAIL() << "no error";
    } catch (const std::runtime_error &e) {
        // The text of the exception is UTF-8, so it is decoded before the comparison with the
        // Russian message.
        EXPECT_EQ(QString::fromUtf8(e.what()),
                  QStringLiteral("Функция SaveControlBar рассчитана на то, что ControlBar имеет предка"));
    }
    EXPECT_THROW(RestoreControlBar(&lone, true), std::runtime_error);
    DeleteControlBarSettings(&lone);  // nothing to do, no error
}
