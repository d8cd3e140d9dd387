// Grid layouts: the file format, folders and names, capture, restore, the old
// ".grd" conversion, the grid-key setters and the editor's menu item.

#include "core/SettingsFolderUnit.h"
#include "grids/kwDBFilesInterfaceUnit.h"
#include "grids/kwdbGridSaver.h"
#include "platform/rtl/CodePages.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

#include "LayoutTestGrid.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using kw::test::LayoutTestGrid;
using kw::test::TempDirTest;

namespace {

// Fixture whose settings folder and layout folder start out as one directory, ws1, inside the
// test's temporary directory. A test that needs to tell the two apart has to point one of them
// elsewhere itself. The folders, the per-user switch, the user tag and the record of converted
// folders are program-wide state rather than members, so whatever a test changes there would reach
// the next test if it were not reset.
class GridSaverTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        // The trailing slash matters: the tests append "Grids/..." straight to this string.
        local = tmp.path() + QStringLiteral("/ws1/");
        QDir().mkpath(local);
        SetGridLayoutDir(local);
        SetGridLayoutCommonDir(local);
        // TearDown does not put these two back, so this reset is what stops a per-user name from
        // one test turning up in the file names of the next.
        GridLayoutPerUser = false;
        GridLayoutUserTag.clear();
        // A folder is converted once per process, so without this a test could find its folder
        // already marked as done.
        ResetConvertedLayoutFolder();
    }
    void TearDown() override
    {
        // The temporary directory goes away with the test, so no global path may go on pointing
        // into it.
        SetGridLayoutDir(QString());
        SetGridLayoutCommonDir(QString());
        ResetConvertedLayoutFolder();
    }

    // The three-column grid of the golden file.
    static void threeColumns(LayoutTestGrid &g)
    {
        g.font = TLayoutFont{204, clWindowText, 8, QStringLiteral("Tahoma"), false, false, false, false};
        g.titleFont = TLayoutFont{204, clNavy, 9, QStringLiteral("Arial"), true, false, false, false};
        // Each reference that add returns is finished with before the next add, so it does not
        // matter whether growing the list moves its elements.
        TLayoutColumn &id = g.add(QStringLiteral("ID"), QStringLiteral("Код"), 40);
        id.Visible = false;
        id.ReadOnly = true;
        // The comma in this caption is deliberate. A column line separates its items with commas,
        // so capture has to write it as <COMMA> and restore has to turn it back.
        TLayoutColumn &name = g.add(QStringLiteral("NAME"), QStringLiteral("Наименование, форма"), 200);
        name.TitleAlignment = 2;
        name.Font.Italic = true;
        TLayoutColumn &price = g.add(QStringLiteral("PRICE"), QStringLiteral("Цена"), 80);
        price.Alignment = 1;
        price.Color = clYellow;
        // Black has the colour value 0, so this column checks that a colour set to 0 is not
        // mistaken for no colour at all.
        price.TitleColor = clBlack;
    }

    // Returns an empty array both for a file that cannot be opened and for one with no content.
    // Callers that compare two files therefore check first that the expected one is not empty,
    // since two unreadable files would compare equal.
    static QByteArray readFile(const QString &name)
    {
        QFile f(name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Creates the folders on the way and replaces an existing file. The file closes when f goes
    // out of scope, so the bytes can be read as soon as the call returns. A failed ASSERT leaves
    // this helper but not the calling test.
    static void writeFile(const QString &name, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(name).absolutePath());
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // The ws1 folder with its trailing slash. It serves as the workstation's own settings folder,
    // and as the layout folder until a test chooses another.
    QString local;
};

// Comparing bytes pins the order of the keys, the line ends, the encoding and the escaping as well
// as the values. A change to any default of the test grid that is captured also changes the
// result, so the data file has to follow such a change.
TEST_F(GridSaverTest, CaptureWritesTheGoldenLayoutFileByteForByte)
{
    LayoutTestGrid grid;
    threeColumns(grid);
    TDBGridSaver saver(&grid, &grid);
    saver.SaveGrid();

    const QString file = local + QStringLiteral("Grids/TForm1.Grid1.ini");
    ASSERT_TRUE(QFileInfo::exists(file));
    const QByteArray golden = readFile(kw::test::sourceDir() + QStringLiteral("/tests/grids/data/TForm1.Grid1.ini"));
    // Without this guard an unreadable data file would give an empty array, and the comparison
    // below would say nothing about the format.
    ASSERT_FALSE(golden.isEmpty());
    EXPECT_EQ(readFile(file), golden);
}

// The columns are added in the reverse of the saved order and with one-letter captions, so the
// order and the captions checked below can come from nowhere but the file.
TEST_F(GridSaverTest, GoldenLayoutRestoresOnAFreshGrid)
{
    writeFile(local + QStringLiteral("Grids/TForm1.Grid1.ini"),
              readFile(kw::test::sourceDir() + QStringLiteral("/tests/grids/data/TForm1.Grid1.ini")));
    LayoutTestGrid grid;
    grid.add(QStringLiteral("PRICE"), QStringLiteral("p"));
    grid.add(QStringLiteral("NAME"), QStringLiteral("n"));
    grid.add(QStringLiteral("ID"), QStringLiteral("i"));
    TDBGridSaver saver(&grid, &grid);
    saver.RestoreGrid();

    EXPECT_EQ(grid.order(), (QStringList{QStringLiteral("ID"), QStringLiteral("NAME"), QStringLiteral("PRICE")}));
    EXPECT_FALSE(grid.columns[0].Visible);
    EXPECT_EQ(grid.columns[0].Width, 40);
    EXPECT_EQ(grid.columns[1].Caption, QStringLiteral("Наименование, форма"));
    EXPECT_EQ(grid.columns[1].TitleAlignment, 2);
    EXPECT_TRUE(grid.columns[1].Font.Italic);
    // threeColumns gives NAME no colour of its own, so the restored column shows the window colour
    // instead of a stored one.
    EXPECT_EQ(grid.columns[1].Color, clWindow);
    EXPECT_EQ(grid.columns[2].Color, clYellow);
    EXPECT_EQ(grid.columns[2].TitleColor, clBlack);
    EXPECT_EQ(grid.columns[2].Alignment, 1);
    EXPECT_EQ(grid.columns[2].TitleFont.Name, QStringLiteral("Arial"));
    EXPECT_EQ(grid.columns[2].TitleFont.Charset, 204);
}

// One saver is used for every row, so GetIniFileName has to work the name out afresh from the
// globals and ThVariant on each call. The full pattern is folder, "Grids/", form and grid name,
// the user tag in brackets, a dot and the variant, then ".ini".
TEST_F(GridSaverTest, FileNamesFollowFormGridUserTagAndVariant)
{
    LayoutTestGrid grid;
    TDBGridSaver saver(&grid, &grid);
    struct Case
    {
        QString dir;
        bool perUser;
        QString tag;
        QString variant;
        // A name passed in by the caller; when it is not empty it takes the place of the form and
        // grid name.
        QString given;
        QString expected;
    };
    const QString d = tmp.path();
    // The rows cover the joints of the name. A folder gets its slash when it lacks one, and one
    // already ending in "grids" gets no second "Grids". A blank variant or an empty tag adds
    // nothing, and a tag counts only while the per-user switch is on. Backslashes in the folder
    // become slashes.
    const Case cases[] = {
        {d + "/s/", false, "", "GOODS", "", d + "/s/Grids/TForm1.Grid1.GOODS.ini"},
        {d + "/s", false, "", "", "", d + "/s/Grids/TForm1.Grid1.ini"},
        {d + "/s/grids/", false, "", "", "", d + "/s/grids/TForm1.Grid1.ini"},
        {d + "/s/", true, "", "   ", "", d + "/s/Grids/TForm1.Grid1.ini"},
        {d + "/s/", true, "ivanov", "GOODS.dialog", "", d + "/s/Grids/TForm1.Grid1(ivanov).GOODS.dialog.ini"},
        {d + "/s/", false, "ivanov", "", "", d + "/s/Grids/TForm1.Grid1.ini"},
        {d + "/s/", false, "", "", "DBGridMail3", d + "/s/Grids/DBGridMail3.ini"},
        // a variant holding a path stays inside the layout folder
        {d + "/s/", false, "", "/home/u/../price.dbf", "", d + "/s/Grids/TForm1.Grid1._home_u_.._price.dbf.ini"},
        {d + "\\s\\", false, "", "", "", d + "/s/Grids/TForm1.Grid1.ini"},
    };
    for (const Case &c : cases) {
        SetGridLayoutDir(c.dir);
        GridLayoutPerUser = c.perUser;
        GridLayoutUserTag = c.tag;
        saver.ThVariant = c.variant;
        EXPECT_EQ(saver.GetIniFileName(false, c.given), c.expected) << c.dir.toStdString() << c.variant.toStdString();
    }
}

// The parameter works as a set of bits: 1 turns on per-user names and 2 selects the shared folder.
// So 3 gives both, and -1, which has every bit set, gives both as well. Without bit 2 the folder
// passed in is disregarded and the layouts stay in the settings folder.
TEST_F(GridSaverTest, GridSaverParamsChooseTheFolderAndPerUserNames)
{
    const QString shared = tmp.path() + QStringLiteral("/shared/");
    struct Case
    {
        int params;
        bool shared;
        bool perUser;
    };
    for (const Case c : {Case{0, false, false}, Case{1, false, true}, Case{2, true, false}, Case{3, true, true},
                         Case{-1, true, true}}) {
        SetGridLayoutParams(c.params, shared);
        EXPECT_EQ(GridLayoutDir(), c.shared ? shared : SettingsFolder()) << c.params;
        EXPECT_EQ(GridLayoutPerUser, c.perUser) << c.params;
    }
}

// Tests the parser of a single column line. The line is put straight into the saver's list of
// values, so no layout file is involved.
TEST_F(GridSaverTest, ColumnLinesReadBack)
{
    struct Case
    {
        const char *line;
        bool ok;
        QString field;
        QString caption;
        int width;
        bool visible;
        bool colorDefault;
        TColor color;
        bool inserted;
    };
    // Bad numbers are not treated alike. An unreadable Color makes the whole line fail, while an
    // unreadable Width or Font_Size reads as 0 and the line still counts. Inserted must be exactly
    // 1, so 11 reads as false. The value -16777201 is hexadecimal FF00000F as a signed 32-bit
    // number, which is clBtnFace.
    const Case cases[] = {
        {" Field=NAME,ID=3,Column=a<COMMA> b,Width=70,Visible=1", true, "NAME", "a, b", 70, true, true, 0, false},
        // ";" also separates items: the caption is cut there
        {" Field=NAME,Column=x;y,Width=5,Visible=1", true, "NAME", "x", 5, true, true, 0, false},
        // absent "Visible" reads false, negative width 0, names without case
        {"field=A,WIDTH=-4", true, "A", "", 0, false, true, 0, false},
        // a black column on a grid of another colour comes back black
        {" Field=A,Color=0,Visible=1,Inserted=1", true, "A", "", 0, true, false, 0, true},
        {" Field=A,Color=-16777201,Inserted=11", true, "A", "", 0, false, false, clBtnFace, false},
        {" Field=A,Color=red", false, "", "", 0, false, true, 0, false},
        {" Field=A,Width=wide,Font_Size=big", true, "A", "", 0, false, true, 0, false},
    };
    LayoutTestGrid grid;
    TDBGridSaver saver(&grid, &grid);
    saver.LoadLayoutList();
    for (const Case &c : cases) {
        // Values() hands out a const reference, so the cast is what lets the test write into the
        // saver's own list. Each case overwrites Column000, so nothing of the previous case is
        // left for GetValues(0) to find.
        const_cast<kw::detail::LayoutList &>(saver.Values()).setValue(QStringLiteral("Column000"),
                                                                      QString::fromUtf8(c.line));
        TLayoutColumnValues v;
        const bool ok = saver.GetValues(0, v);
        SCOPED_TRACE(c.line);
        ASSERT_EQ(ok, c.ok);
        // For a refused line the remaining cells of the case are fillers and are not compared.
        if (!ok)
            continue;
        EXPECT_EQ(v.Column.FieldName, c.field);
        EXPECT_EQ(v.Column.Caption, c.caption);
        EXPECT_EQ(v.Column.Width, c.width);
        EXPECT_EQ(v.Column.Visible, c.visible);
        EXPECT_EQ(v.IsColorDefault, c.colorDefault);
        // When the line carries no Color, the colour in the case is a filler; what counts then is
        // that IsColorDefault is true.
        if (!c.colorDefault) {
            EXPECT_EQ(v.Column.Color, c.color);
        }
        EXPECT_EQ(v.FInserted, c.inserted);
    }
    // The list holds no Column001, and a number without a line gives false instead of a column
    // with default values.
    TLayoutColumnValues v;
    EXPECT_FALSE(saver.GetValues(1, v));
}

// Follows one restore through every kind of line: a field in another case, a designed column, an
// unknown field, a hidden column, a created column and an unreadable line. After that it checks
// that a second restore and a capture keep the created column as it is.
TEST_F(GridSaverTest, RestorePutsSavedFieldsFirstSkipsUnknownAndCreatesInsertedColumns)
{
    writeFile(local + QStringLiteral("Grids/TForm1.Grid1.ini"),
              "Column000= Field=c,ID=2,Column=Третья,Width=90,Visible=1,AlignMent=2,ReadOnly=0,Title_AlignMent=0\r\n"
              "Column001= Field=A,ID=0,Column=Первая,Width=0,Visible=1,AlignMent=0,ReadOnly=1,Title_AlignMent=0\r\n"
              "Column002= Field=GONE,ID=7,Column=Нет,Width=10,Visible=1\r\n"
              "Column003= Field=B,ID=1,Column=Вторая,Width=0,Visible=0,AlignMent=0,ReadOnly=0,Title_AlignMent=1\r\n"
              "Column004= Field=EXTRA,ID=9,Column=Доп,Width=33,Visible=1,Inserted=1\r\n"
              "Column005= Field=D,ID=3,Color=oops,Width=1,Visible=1\r\n"
              "Column006= Field=E,ID=4,Width=1,Visible=0\r\n"
              "AutoSizeColumns=1\r\n");
    LayoutTestGrid grid;
    // The designed widths differ from one another, so a kept width can be recognised. A starts at
    // 0, so the 77 expected later can come neither from the file nor from the design.
    grid.add("A", "a", 0);
    grid.add("B", "b", 51);
    grid.add("C", "c", 52);
    grid.add("D", "d", 53);
    grid.add("E", "e", 54);
    TDBGridSaver saver(&grid, &grid);
    saver.RestoreGrid();

    // Each line moves its column to the line's number: the unknown field's
    // line leaves a gap that D fills.
    EXPECT_EQ(grid.order(), (QStringList{"C", "A", "D", "B", "EXTRA", "E"}));
    EXPECT_EQ(grid.columns[0].Width, 90);
    EXPECT_EQ(grid.columns[0].Alignment, 2);
    EXPECT_EQ(grid.columns[0].Caption, QStringLiteral("Третья"));
    EXPECT_EQ(grid.columns[1].Width, 77) << "a visible column saved with width 0 gets its default width";
    EXPECT_TRUE(grid.columns[1].ReadOnly);
    EXPECT_EQ(grid.columns[2].Width, 53) << "the pass stops at the unreadable line of D";
    EXPECT_FALSE(grid.columns[3].Visible);
    EXPECT_EQ(grid.columns[3].Width, 51) << "a hidden column saved with width 0 keeps its width";
    EXPECT_EQ(grid.columns[4].Width, 33);
    EXPECT_TRUE(grid.columns[5].Visible) << "lines after the unreadable one are not applied";
    // The saver keeps the IDs of the columns it created itself; that is how a later capture can
    // tell them from designed ones.
    ASSERT_EQ(saver.Inserted.size(), 1);
    EXPECT_EQ(saver.Inserted[0], grid.columns[4].ID);
    EXPECT_TRUE(grid.setting(TGridSetting::AutoSizeColumns).toBool());
    // An unknown field leads to a new column only when its line says Inserted=1, and the line of
    // GONE does not.
    EXPECT_FALSE(grid.calls.contains("addColumn GONE"));

    // A second restore finds the created column by its field and makes no other.
    grid.calls.clear();
    saver.RestoreGrid();
    EXPECT_FALSE(grid.calls.contains("addColumn EXTRA"));
    EXPECT_EQ(grid.columnCount(), 6);

    // The next capture writes the created column marked inserted again.
    saver.SaveGrid();
    // After a capture GetValues reads the lines just written: number 4 is EXTRA, number 0 is the
    // designed column C.
    TLayoutColumnValues v;
    ASSERT_TRUE(saver.GetValues(4, v));
    EXPECT_EQ(v.Column.FieldName, QStringLiteral("EXTRA"));
    EXPECT_TRUE(v.FInserted);
    ASSERT_TRUE(saver.GetValues(0, v));
    EXPECT_FALSE(v.FInserted);
}

TEST_F(GridSaverTest, SaveWidthOnlyKeepsTheDesignedOrder)
{
    // The numbers jump from 001 to 005. A ends with width 12 and not 1, so the line after the gap
    // has no effect.
    writeFile(local + QStringLiteral("Grids/TForm1.Grid1.ini"),
              "Column000= Field=B,Width=11,Visible=1\r\nColumn001= Field=A,Width=12,Visible=1\r\n"
              "Column005= Field=A,Width=1,Visible=1\r\n");
    LayoutTestGrid grid;
    grid.add("A", "a");
    grid.add("B", "b");
    grid.add("C", "c");
    TDBGridSaver saver(&grid, &grid);
    saver.SaveWidthOnly = true;
    saver.RestoreGrid();
    EXPECT_EQ(grid.order(), (QStringList{"A", "B", "C"}));
    EXPECT_EQ(grid.columns[0].Width, 12);
    EXPECT_EQ(grid.columns[1].Width, 11);
}

// A layout may lock a column that was designed editable, but it cannot unlock one that was
// designed read-only. LOCKED therefore stays read-only although its line says 0.
TEST_F(GridSaverTest, ReadOnlyFollowsTheLayoutOnlyForColumnsDesignedEditable)
{
    writeFile(local + QStringLiteral("Grids/TForm1.Grid1.ini"),
              "Column000= Field=LOCKED,Visible=1,ReadOnly=0\r\nColumn001= Field=FREE,Visible=1,ReadOnly=1\r\n");
    LayoutTestGrid grid;
    grid.add("LOCKED", "l").ReadOnly = true;
    grid.add("FREE", "f");
    TDBGridSaver saver(&grid, &grid);
    saver.RestoreGrid();
    EXPECT_TRUE(grid.columns[0].ReadOnly);
    EXPECT_TRUE(grid.columns[1].ReadOnly);

    // The designed state is remembered: the once-editable column becomes editable again.
    writeFile(local + QStringLiteral("Grids/other.ini"),
              "Column000= Field=LOCKED,Visible=1,ReadOnly=0\r\nColumn001= Field=FREE,Visible=1,ReadOnly=0\r\n");
    // The first restore left FREE read-only. If the saver judged by the present state instead of
    // the designed one, FREE would now count as locked and could not become editable again.
    saver.RestoreGridFromFile(local + QStringLiteral("Grids/other.ini"));
    EXPECT_TRUE(grid.columns[0].ReadOnly);
    EXPECT_FALSE(grid.columns[1].ReadOnly);
}

// Covers the keys that belong to the whole grid. Names are matched without regard to case, as
// "title" and "font.style.bold" show, and a switch accepts TRUE as well as 1. The test grid
// records every call made on it, which lets the order of the steps be checked too.
TEST_F(GridSaverTest, GridKeysApplyInOrderAndBadValuesLeaveTheGridAlone)
{
    writeFile(local + QStringLiteral("Grids/TForm1.Grid1.ini"),
              "FixedCols=2\r\nIndicator=TRUE\r\ntitle=0\r\nStrippedRows=x\r\nStrippedcolor=255\r\n"
              "CELLHeights=150\r\nFont.Size=12\r\nfont.style.bold=1\r\nTitleFont.Name=Arial\r\nReadOnly=1\r\n"
              "ColorFixedLine=5\r\n");
    // The grid needs a parent that is shown, because the last check asks this form which of its
    // children holds the focus.
    QWidget form;
    LayoutTestGrid grid(&form);
    // Preset to 3 so that skipping the bad value "x" can be told from writing 0 in its place.
    grid.settings[TGridSetting::StrippedRows] = 3;
    grid.add("A", "a");
    form.show();
    grid.setFocus();
    TDBGridSaver saver(&grid, &grid);
    saver.RestoreGrid();

    EXPECT_EQ(grid.setting(TGridSetting::FixedCols).toInt(), 2);
    EXPECT_TRUE(grid.setting(TGridSetting::Indicator).toBool());
    EXPECT_FALSE(grid.setting(TGridSetting::Titles).toBool());
    EXPECT_EQ(grid.setting(TGridSetting::StrippedRows).toInt(), 3) << "a key that is not a number is skipped";
    EXPECT_EQ(grid.setting(TGridSetting::StrippedColor).toInt(), 255);
    EXPECT_EQ(grid.setting(TGridSetting::CellHeights).toInt(), 150);
    EXPECT_EQ(grid.setting(TGridSetting::ColorFixedLine).toInt(), 0) << "not read back";
    EXPECT_TRUE(grid.setting(TGridSetting::ReadOnly).toBool());
    EXPECT_EQ(grid.font.Size, 12);
    EXPECT_TRUE(grid.font.Bold);
    EXPECT_EQ(grid.titleFont.Name, QStringLiteral("Arial"));
    EXPECT_TRUE(grid.setting(TGridSetting::CheckTitle).toBool()) << "the title check is switched back on";
    // The title check is the first thing touched, before the layout starts, and it is on again at
    // the end. The restore closes with afterRestore, so a grid can rely on everything being in
    // place by then.
    EXPECT_EQ(grid.calls.first(), QStringLiteral("set %1").arg(int(TGridSetting::CheckTitle)));
    EXPECT_EQ(grid.calls.at(1), QStringLiteral("startLayout"));
    EXPECT_EQ(grid.calls.last(), QStringLiteral("afterRestore"));
    // FixedCols, Indicator and the stripe colour reach the grid in the order in which the file
    // lists them.
    EXPECT_LT(grid.calls.indexOf(QStringLiteral("set %1").arg(int(TGridSetting::FixedCols))),
              grid.calls.indexOf(QStringLiteral("set %1").arg(int(TGridSetting::Indicator))));
    EXPECT_LT(grid.calls.indexOf(QStringLiteral("set %1").arg(int(TGridSetting::Indicator))),
              grid.calls.indexOf(QStringLiteral("set %1").arg(int(TGridSetting::StrippedColor))));
    // The grid had the focus before the restore and must have it afterwards.
    EXPECT_EQ(form.focusWidget(), &grid);
}

// Loaded notes that the grid was designed read-only. From then on neither the key ReadOnly=0 nor
// the setter has an effect: the grid stays locked, and the stored value remains the "0" that came
// from the file.
TEST_F(GridSaverTest, ReadOnlyKeyIsIgnoredForAGridDesignedReadOnly)
{
    writeFile(local + QStringLiteral("Grids/TForm1.Grid1.ini"), "ReadOnly=0\r\n");
    LayoutTestGrid grid;
    grid.settings[TGridSetting::ReadOnly] = true;
    TDBGridSaver saver(&grid, &grid);
    saver.Loaded();
    EXPECT_TRUE(saver.DefaultReadOnly());
    EXPECT_TRUE(grid.setting(TGridSetting::ReadOnly).toBool());
    saver.SetReadOnly(true);
    EXPECT_TRUE(grid.setting(TGridSetting::ReadOnly).toBool());
    EXPECT_EQ(saver.Values().value(QStringLiteral("ReadOnly")), QStringLiteral("0")) << "not stored";
}

// A setter changes the grid and the saver's list of values at once but leaves the disk alone.
// SaveGrid then writes that list together with the state it captures from the grid.
TEST_F(GridSaverTest, SettersStoreKeysAndReachTheFileOnlyWithTheNextCapture)
{
    LayoutTestGrid grid;
    grid.add("A", "a");
    TDBGridSaver saver(&grid, &grid);
    // A negative count is not stored, so the FixedCols key must be absent below.
    saver.SetFixedCols(-1);
    saver.SetIndicator(true);
    saver.SetTitleHotTrack(true);
    saver.SetRowLines(false);
    saver.SetCheckTitle(true);
    saver.SetStrippedColor(clRed);
    saver.SetHintInterval(2500);
    TLayoutFont f;
    f.Name = QStringLiteral("Arial");
    f.Size = 11;
    f.Bold = true;
    saver.SetTitleFont(f);

    const QString file = local + QStringLiteral("Grids/TForm1.Grid1.ini");
    EXPECT_FALSE(QFileInfo::exists(file));
    // No call above names TitleClick; it is switched on as a side effect of the title setters.
    EXPECT_TRUE(grid.setting(TGridSetting::TitleClick).toBool());
    EXPECT_TRUE(grid.setting(TGridSetting::TitleHotTrack).toBool());
    const auto &v = saver.Values();
    EXPECT_FALSE(v.hasName(QStringLiteral("FixedCols")));
    EXPECT_EQ(v.value(QStringLiteral("Indicator")), QStringLiteral("1"));
    EXPECT_EQ(v.value(QStringLiteral("RowLine")), QStringLiteral("0"));
    // The key is written as "title" but looked up as "TITLE", so the list finds names without
    // regard to case. clRed is 255 because red sits in the lowest byte of a colour.
    EXPECT_EQ(v.value(QStringLiteral("TITLE")), QStringLiteral("1"));
    EXPECT_EQ(v.value(QStringLiteral("Strippedcolor")), QStringLiteral("255"));
    EXPECT_EQ(v.value(QStringLiteral("titleFont.Style.Bold")), QStringLiteral("1"));
    EXPECT_EQ(v.value(QStringLiteral("TitleFont.Name")), QStringLiteral("Arial"));

    saver.SaveGrid();
    const QString text = QString::fromUtf8(readFile(file));
    // The keys stand in the order in which the setters were called, and FixedCols has left no
    // line.
    EXPECT_TRUE(text.startsWith(QStringLiteral("Indicator=1\r\nTitleHotTrack=1\r\nRowLine=0\r\ntitle=1\r\n")));
    // No setter was called for the cell height, so this line comes from the state of the grid at
    // capture.
    EXPECT_TRUE(text.contains(QStringLiteral("\r\nCELLHeights=100\r\n")));
    // Only the name, the size and the bold style were set in f, so these are the defaults of
    // TLayoutFont. The value -16777208 is hexadecimal FF000008, which is clWindowText.
    EXPECT_TRUE(text.contains(QStringLiteral("\r\nTitleFont.CharSet=1\r\nTitleFont.Color=-16777208\r\n")));
}

// Twelve columns fill Column000 to Column011. After the cut to ten the last line is Column009, and
// numbers 010 and 011 have to go, or a later restore would still read lines for columns that no
// longer exist.
TEST_F(GridSaverTest, FewerColumnsDropTheOldLinesAndDisabledSaverWritesNothing)
{
    LayoutTestGrid grid;
    for (int i = 0; i < 12; ++i)
        grid.add(QStringLiteral("F%1").arg(i), QString());
    TDBGridSaver saver(&grid, &grid);
    saver.SaveGrid();
    const QString file = local + QStringLiteral("Grids/TForm1.Grid1.ini");
    EXPECT_TRUE(QString::fromUtf8(readFile(file)).contains(QStringLiteral("Column011=")));

    grid.columns.resize(10);
    saver.SaveGrid();
    const QString text = QString::fromUtf8(readFile(file));
    EXPECT_TRUE(text.contains(QStringLiteral("Column009= Field=F9,")));
    EXPECT_FALSE(text.contains(QStringLiteral("Column010")));
    EXPECT_FALSE(text.contains(QStringLiteral("Column011")));

    // The file is removed first, so that its presence afterwards shows whether something was
    // written.
    QFile::remove(file);
    saver.Enabled = false;
    saver.SaveGrid();
    EXPECT_FALSE(QFileInfo::exists(file));
    // An empty name stands for the grid's own layout file. Enabled holds back the automatic
    // SaveGrid, not this explicit call.
    saver.SaveGridToFile(QString());
    EXPECT_TRUE(QFileInfo::exists(file)) << "saving to a file works on a disabled saver";

    // A saver without a grid must accept both calls; the test passes by returning from them.
    TDBGridSaver unbound;
    unbound.SaveGrid();
    unbound.RestoreGrid();
}

// SaveGridToFile puts a bare name into the common folder, whereas GetIniFileName builds the same
// name under the layout folder. The fixture makes the two folders equal, so they are separated
// here before anything is saved.
TEST_F(GridSaverTest, NamedLayoutsLiveInTheCommonFolderWhateverTheLayoutFolder)
{
    const QString shared = tmp.path() + QStringLiteral("/shared/");
    SetGridLayoutDir(shared);
    LayoutTestGrid grid;
    grid.add("A", "a", 31);
    grid.add("B", "b", 32);
    TDBGridSaver saver(&grid, &grid);
    saver.SaveGridToFile(QStringLiteral("DBGridMail3"));
    EXPECT_TRUE(QFileInfo::exists(local + QStringLiteral("/Grids/DBGridMail3.ini")));
    EXPECT_EQ(saver.GetIniFileName(false, QStringLiteral("DBGridMail3")),
              shared + QStringLiteral("Grids/DBGridMail3.ini"));

    // Restoring a named layout, then capturing, makes it the grid's own layout.
    grid.columns.move(1, 0);
    grid.columns[0].Width = 99;
    saver.RestoreGridFromFile(QStringLiteral("DBGridMail3.ini"));
    EXPECT_EQ(grid.order(), (QStringList{"A", "B"}));
    EXPECT_EQ(grid.columns[1].Width, 32);
    // A name without a file leaves the grid as it stands.
    saver.RestoreGridFromFile(QStringLiteral("NoSuchLayout"));
    EXPECT_EQ(grid.order(), (QStringList{"A", "B"}));
    saver.SaveGrid();
    // The capture goes to the grid's own name in the layout folder, and B carries the width 32
    // that came from the named layout.
    EXPECT_TRUE(QString::fromUtf8(readFile(shared + QStringLiteral("Grids/TForm1.Grid1.ini")))
                    .contains(QStringLiteral("Column001= Field=B,ID=1,Column=b,Width=32,")));
}

// Each stage has its own grid and saver that die with their block, as they would between two runs
// of the program. What passes from one stage to the next is what lies in the files.
TEST_F(GridSaverTest, ALayoutSavedOnOneWorkstationIsAppliedOnAnotherThroughTheSharedFolder)
{
    const QString shared = tmp.path() + QStringLiteral("/shared/");
    const QString ws2 = tmp.path() + QStringLiteral("/ws2/");

    // Workstation 1, layouts in its own settings folder first.
    {
        LayoutTestGrid grid;
        grid.add("A", "a", 10);
        grid.add("B", "b", 20);
        TDBGridSaver saver(&grid, &grid);
        grid.columns.move(1, 0);
        grid.columns[0].Width = 120;
        saver.SaveGrid();
    }
    // Switched to the shared folder: the first restore reads the local file,
    // the next save writes to the shared folder.
    SetGridLayoutDir(shared);
    {
        LayoutTestGrid grid;
        grid.add("A", "a", 10);
        grid.add("B", "b", 20);
        TDBGridSaver saver(&grid, &grid);
        // The shared folder holds no layout yet, so the restore falls back to the one in the
        // workstation's own folder. Order B A and width 120 show that it was found.
        saver.RestoreGrid();
        EXPECT_EQ(grid.order(), (QStringList{"B", "A"}));
        EXPECT_EQ(grid.columns[0].Width, 120);
        grid.columns[1].Visible = false;
        saver.SaveGrid();
        EXPECT_TRUE(QFileInfo::exists(shared + QStringLiteral("Grids/TForm1.Grid1.ini")));
    }
    // Workstation 2: its own settings folder, the same shared folder.
    SetGridLayoutCommonDir(ws2);
    SetGridLayoutDir(shared);
    ResetConvertedLayoutFolder();
    {
        LayoutTestGrid grid;
        grid.add("A", "a", 10);
        grid.add("B", "b", 20);
        TDBGridSaver saver(&grid, &grid);
        // Loaded restores by itself; no RestoreGrid is needed here.
        saver.Loaded();
        EXPECT_EQ(grid.order(), (QStringList{"B", "A"}));
        EXPECT_EQ(grid.columns[0].Width, 120);
        EXPECT_FALSE(grid.columns[1].Visible);
    }
}

// Conversion renames an old layout to ".ini" and keeps its content. Where the new file exists
// already, as with A, the new one wins and the old one is deleted. The extension is matched
// without regard to case, and subfolders are not entered.
TEST_F(GridSaverTest, OldGrdLayoutsConvertOncePerFolder)
{
    const QString grids = local + QStringLiteral("Grids/");
    writeFile(grids + QStringLiteral("A.grd"), "old");
    writeFile(grids + QStringLiteral("A.ini"), "new");
    writeFile(grids + QStringLiteral("B.GRD"), "b");
    writeFile(grids + QStringLiteral("sub/C.grd"), "c");

    LayoutTestGrid grid;
    TDBGridSaver saver(&grid, &grid);
    saver.RestoreGrid();
    EXPECT_FALSE(QFileInfo::exists(grids + QStringLiteral("A.grd")));
    EXPECT_EQ(readFile(grids + QStringLiteral("A.ini")), QByteArray("new"));
    EXPECT_FALSE(QFileInfo::exists(grids + QStringLiteral("B.GRD")));
    EXPECT_EQ(readFile(grids + QStringLiteral("B.ini")), QByteArray("b"));
    EXPECT_TRUE(QFileInfo::exists(grids + QStringLiteral("sub/C.grd")));

    // The folder is recorded as converted by now, so an old file that appears later stays until
    // ResetConvertedLayoutFolder clears the record.
    writeFile(grids + QStringLiteral("D.grd"), "d");
    saver.RestoreGrid();
    EXPECT_TRUE(QFileInfo::exists(grids + QStringLiteral("D.grd"))) << "a folder is converted once per process";
}

// Deleting and disabling belong together: a saver left enabled would write the layout back at its
// next SaveGrid, and the user's return to the default would be lost.
TEST_F(GridSaverTest, SetDefaultDeletesTheLayoutAndDisablesTheSaver)
{
    LayoutTestGrid grid;
    grid.add("A", "a");
    TDBGridSaver saver(&grid, &grid);
    saver.SaveGrid();
    const QString file = local + QStringLiteral("Grids/TForm1.Grid1.ini");
    ASSERT_TRUE(QFileInfo::exists(file));
    saver.SetDefault();
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_FALSE(saver.Enabled);
    saver.SaveGrid();
    EXPECT_FALSE(QFileInfo::exists(file));
}

// Reads one layout in Windows-1251 and one in UTF-8 with a byte order mark, then captures over it.
// Both must show the same caption on the grid and keep their own encoding on disk.
TEST_F(GridSaverTest, LayoutsKeepTheEncodingTheyWereReadIn)
{
    struct Case
    {
        QByteArray bytes;
        QByteArray prefix;
    };
    const QString caption = QStringLiteral("Цена");
    // The expected prefix contains ID=0, which the input lacks, so it can match only after the
    // file has really been rewritten.
    const Case cases[] = {
        {QByteArray("Column000= Field=A,Column=") + kw::toWin1251(caption) + ",Visible=1\r\n",
         QByteArray("Column000= Field=A,ID=0,Column=") + kw::toWin1251(caption)},
        {QByteArray("\xEF\xBB\xBF") + "Column000= Field=A,Column=" + caption.toUtf8() + ",Visible=1\n",
         QByteArray("\xEF\xBB\xBF") + "Column000= Field=A,ID=0,Column=" + caption.toUtf8()},
    };
    for (const Case &c : cases) {
        const QString file = local + QStringLiteral("Grids/TForm1.Grid1.ini");
        writeFile(file, c.bytes);
        LayoutTestGrid grid;
        grid.add("A", "a");
        TDBGridSaver saver(&grid, &grid);
        saver.RestoreGrid();
        EXPECT_EQ(grid.columns[0].Caption, caption);
        saver.SaveGrid();
        EXPECT_TRUE(readFile(file).startsWith(c.prefix)) << readFile(file).toStdString();
    }
}

// An in-memory database file store.
class MemoryStore : public QObject, public IDBFilesInterface
{
public:
    // Content by name, one string per line. The names are stored in upper case, which makes every
    // lookup independent of case.
    QMap<QString, QStringList> files;
    static QString key(const QString &n) { return n.toUpper(); }
    bool FileExists(const QString &n) override { return files.contains(key(n)); }
    qint64 GetFileSize(const QString &) override { return 0; }
    qint64 GetRealSize(const QString &) override { return 0; }
    TDateTime GetFileDate(const QString &) override { return {}; }
    TDateTime GetRegDate(const QString &) override { return {}; }
    // Knows just the simple form of a mask: the part up to the last backslash must begin the name
    // and the part from the last dot must end it. For "layouts\Grids\*.grd" these are
    // "LAYOUTS\GRIDS\" and ".GRD", which fits "LAYOUTS\GRIDS\OLD.GRD". The names come back in
    // upper case.
    void GetFileNames(const QString &mask, QStringList &list) override
    {
        const QString prefix = key(mask.left(mask.lastIndexOf(u'\\') + 1));
        const QString ext = key(mask.mid(mask.lastIndexOf(u'.')));
        for (auto it = files.begin(); it != files.end(); ++it)
            if (it.key().startsWith(prefix) && it.key().endsWith(ext))
                list << it.key();
    }
    void GetFilesInfo(const QString &, DBFileInfoARR &) override {}
    void DeleteFile(const QString &n) override { files.remove(key(n)); }
    // take removes the old entry and hands over its lines, so nothing stays under the old name; an
    // entry already stored under the new name is replaced.
    void RenameFile(const QString &o, const QString &n) override { files.insert(key(n), files.take(key(o))); }
    void CopyFile(const QString &, const QString &, bool) override {}
    void LoadToStream(const QString &, QIODevice *) override {}
    void ExportToFile(const QString &, const QString &) override {}
    void SaveFromStream(const QString &, QIODevice *, TDateTime, int) override {}
    void ImportFromFile(const QString &, const QString &, int) override {}
    QString NormalizeFileName(const QString &n) override { return n; }
    void LoadToIniFile(const QString &, TCustomIniFile *) override {}
    void SaveFromIniFile(const QString &, TCustomIniFile *, TDateTime, int) override {}
    // A name that is not stored gives an empty list, not an error.
    void LoadToStrings(const QString &n, QStringList &s) override { s = files.value(key(n)); }
    void SaveFromStrings(const QString &n, const QStringList &s, TDateTime, int mode) override
    {
        // Every write through the store is expected to pass this mode, so a change of it in the
        // saver shows up here.
        EXPECT_EQ(mode, 2);
        files.insert(key(n), s);
    }
};

TEST_F(GridSaverTest, StoreLookupFindsNothingWithoutAProvider)
{
    EXPECT_EQ(GetDBFilesInterface(nullptr), nullptr);
    QObject plain;
    // A pointer that is not null and is never followed. It shows that a failed lookup sets the
    // output parameter to null instead of leaving it alone.
    IDBFilesInterface *intf = reinterpret_cast<IDBFilesInterface *>(1);
    EXPECT_EQ(GetDBFilesInterface(&plain, intf), nullptr);
    EXPECT_EQ(intf, nullptr);

    MemoryStore module;
    RegisterDataModule(&module);
    // A registered module answers when no object is given. Once unregistered it is found only when
    // it is passed in itself, since it implements the interface.
    EXPECT_EQ(GetDBFilesInterface(nullptr), &module);
    UnregisterDataModule(&module);
    EXPECT_EQ(GetDBFilesInterface(nullptr), nullptr);
    EXPECT_EQ(GetDBFilesInterface(&module), &module);

    struct Case
    {
        const char *name;
        bool store;
    };
    // Relative names belong to the store. A leading slash, a drive letter or a network path means
    // the disk, and an empty name belongs to neither.
    for (const Case c : {Case{"Grids\\a.ini", true}, Case{"a.ini", true}, Case{"/tmp/a.ini", false},
                         Case{"C:\\a.ini", false}, Case{"\\\\srv\\a.ini", false}, Case{"", false}})
        EXPECT_EQ(IsDBFileStoreName(QString::fromLatin1(c.name)), c.store) << c.name;
}

TEST_F(GridSaverTest, RelativeLayoutFolderUsesTheStoreWhenThereIsOne)
{
    // The folder is relative, which is what makes the saver turn to a store instead of the disk.
    SetGridLayoutDir(QStringLiteral("layouts\\"));
    LayoutTestGrid grid;
    grid.add("A", "a");
    {
        // Without a store a relative folder is never written.
        TDBGridSaver saver(&grid, &grid);
        saver.SaveGrid();
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("layouts/Grids/TForm1.Grid1.ini")));
    }
    auto *store = new MemoryStore;
    // This test registers no module; hanging the store under the application object is its one
    // link to the saver.
    store->setParent(QCoreApplication::instance());
    store->files.insert(MemoryStore::key("layouts\\Grids\\Old.grd"), {"x=1"});
    // The block above has already worked with this folder, so its record is cleared to let Old.grd
    // be converted now that a store exists.
    ResetConvertedLayoutFolder();
    {
        TDBGridSaver saver(&grid, &grid);
        saver.SaveGrid();
    }
    EXPECT_TRUE(store->files.contains(MemoryStore::key("layouts\\Grids\\TForm1.Grid1.ini")));
    EXPECT_TRUE(store->files.contains(MemoryStore::key("layouts\\Grids\\Old.ini")));
    // Replacing the stored lines by hand gives a width the grid does not have, so the 44 below
    // must have been read from the store.
    store->files[MemoryStore::key("layouts\\Grids\\TForm1.Grid1.ini")] = QStringList{"Column000= Field=A,Width=44,Visible=1"};
    {
        TDBGridSaver saver(&grid, &grid);
        saver.RestoreGrid();
        EXPECT_EQ(grid.columns[0].Width, 44);
        saver.SetDefault();
    }
    EXPECT_FALSE(store->files.contains(MemoryStore::key("layouts\\Grids\\TForm1.Grid1.ini")));
    // The application object would otherwise keep the store until the program ends, and later
    // tests would find it.
    delete store;
}

// The editor item goes into the menu the grid already has, behind a separator. A grid without a
// menu gets one that belongs to the saver, with the item alone and no separator. Rebinding takes
// away what was added and leaves the foreign menu as it was.
TEST_F(GridSaverTest, LoadedAddsTheEditorItemAndRebindingMovesIt)
{
    LayoutTestGrid grid1;
    QMenu foreign;
    foreign.addAction(QStringLiteral("Поиск в таблице"));
    grid1.menu = &foreign;
    LayoutTestGrid grid2;
    {
        TDBGridSaver saver(&grid1, &grid1);
        saver.Loaded();
        // The second call must add nothing: one action of the menu's own, a separator and the item
        // make 3.
        saver.Loaded();
        ASSERT_EQ(foreign.actions().size(), 3);
        EXPECT_TRUE(foreign.actions().at(1)->isSeparator());
        EXPECT_EQ(foreign.actions().at(2)->text(), QStringLiteral("Редактор таблицы"));
        EXPECT_EQ(foreign.actions().at(2)->property("HelpContext").toInt(), 10000);
        EXPECT_EQ(grid1.afterRestoreCount, 1) << "only the first Loaded restores";

        saver.SetThisGrid(&grid2);
        // Both the item and its separator have left, so just the search action remains.
        EXPECT_EQ(foreign.actions().size(), 1);
        ASSERT_NE(grid2.menu, nullptr);
        EXPECT_NE(qobject_cast<TkwSaverPopupMenu *>(grid2.menu.data()), nullptr);
        ASSERT_EQ(grid2.menu->actions().size(), 1);
        EXPECT_EQ(grid2.menu->actions().at(0)->text(), QStringLiteral("Редактор таблицы"));
    }
    EXPECT_EQ(grid2.menu, nullptr) << "the saver's own menu leaves with it";
    EXPECT_EQ(foreign.actions().size(), 1);
}

// Here the saver outlives its grid. It has to notice the destruction and drop its pointer, because
// later calls such as SetIndicator would otherwise reach a dead object. Unbound, it accepts the
// call and still reports false.
TEST_F(GridSaverTest, DestroyedGridUnbindsTheSaver)
{
    TDBGridSaver saver;
    {
        LayoutTestGrid grid;
        saver.SetThisGrid(&grid);
        EXPECT_EQ(saver.ThisGrid(), &grid);
    }
    EXPECT_EQ(saver.ThisGrid(), nullptr);
    saver.SetIndicator(true);
    EXPECT_FALSE(saver.Indicator());
}

}  // namespace
