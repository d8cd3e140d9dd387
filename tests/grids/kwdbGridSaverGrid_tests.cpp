// Layouts on the data grid itself: capture when the window closes, restore
// when the grid loads, the popup item and the editor.

#include "grids/kwColumsEditor.h"
#include "grids/kwdbGridSaver.h"
#include "platform/widgets/Dialogs.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

#include "GridFixture.h"
#include "LayoutTestGrid.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QMainWindow>
#include <QMdiArea>
#include <QTableWidget>

#include <gtest/gtest.h>

using kw::test::TempDirTest;
namespace kww = kw::widgets;

namespace {

// Exercises the layout saver through a live grid: loading the grid applies an ini file, and
// destroying its form or accepting the column editor writes one. The file is named after the
// form's class and the grid's object name, inside a Grids folder under the test's own directory.
// The layout directories and the registered helper are global, so they are set before each test
// and put back afterwards. A test that closes the window itself must also null the form pointer,
// because the teardown deletes whatever it still holds.
class GridLayoutTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        // Has to be read before the saver is registered, or the teardown would put back the test's
        // own factory.
        previous = RegisteredGridHelper(TkwGridHelperKind::Saver);
        RegisterLayoutSaver();
        // The trailing slash matters, since file paths are built by appending "Grids/..." directly
        // to this string.
        folder = tmp.path() + QStringLiteral("/ws/");
        QDir().mkpath(folder);
        SetGridLayoutDir(folder);
        SetGridLayoutCommonDir(folder);
        ResetConvertedLayoutFolder();
        kww::clearModalAnswers();
        ds = kw::test::makeGoods(3);
        source = std::make_unique<TDataSource>(ds.get());
    }
    void TearDown() override
    {
        // The form goes first, while the data source, the dataset and the layout folder are still
        // in place, because closing it can write a layout. After a test that already closed the
        // window this deletes null.
        delete form;
        source.reset();
        ds.reset();
        kww::clearModalAnswers();
        SetGridLayoutDir(QString());
        SetGridLayoutCommonDir(QString());
        ResetConvertedLayoutFolder();
        RegisterGridHelper(TkwGridHelperKind::Saver, previous);
    }

    // A window with the grid "Grid1" over the goods.
    TkwDBGrid *open(bool designedColumns)
    {
        form = new TGoodsForm;
        auto *grid = new TkwDBGrid(form);
        // The object name is the second part of the layout file name, so it has to be set before
        // the grid loads.
        grid->setObjectName(QStringLiteral("Grid1"));
        grid->resize(500, 200);
        if (designedColumns) {
            TkwFont f{QFont(QStringLiteral("Tahoma"), 8), clWindowText};
            grid->setGridFont(f);
            TkwFont t{QFont(QStringLiteral("Arial"), 9), clNavy};
            t.Font.setBold(true);
            grid->setTitleFont(t);
            const struct
            {
                const char *field;
                const char16_t *caption;
                int width;
            } cols[] = {{"ID", u"Код", 40}, {"NAME", u"Наименование, форма", 200}, {"PRICE", u"Цена", 80}};
            int id = 0;
            for (const auto &c : cols) {
                TkwColumn *col = grid->Columns().Add();
                col->FieldName = QString::fromLatin1(c.field);
                col->Title.Caption = QString::fromUtf16(c.caption);
                col->Width = c.width;
                col->FitToContent = false;  // the designed widths are part of the golden file
                // IDs 0, 1 and 2 follow the designed order and stay with their columns when these
                // move: PRICE is still ID=2 after it becomes the first column.
                col->ID = id++;
            }
            // These settings differ from column to column so that the golden file covers
            // visibility, read-only, alignment and colours.
            grid->Columns()[0]->Visible = false;
            grid->Columns()[0]->ReadOnly = true;
            grid->Columns()[1]->Title.Alignment = taCenter;
            grid->Columns()[2]->Alignment = taRightJustify;
            grid->Columns()[2]->Color = clYellow;
            grid->Columns()[2]->Title.Color = clBlack;
        }
        grid->setDataSource(source.get());
        // Comes last because restoring needs the name, the columns and the data source to be in
        // place.
        grid->Loaded();
        return grid;
    }
    // Gives null when the grid has no helper or one of another class.
    static TDBGridSaver *saverOf(TkwDBGrid *grid) { return qobject_cast<TDBGridSaver *>(grid->Saver()); }
    static QStringList order(TkwDBGrid *grid)
    {
        QStringList r;
        for (int i = 0; i < grid->Columns().Count(); ++i)
            r << grid->Columns()[i]->FieldName;
        return r;
    }
    // A file that does not exist and an empty one both come back as empty bytes.
    QByteArray layoutBytes() const
    {
        QFile f(folder + QStringLiteral("Grids/TGoodsForm.Grid1.ini"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Must run before the grid is opened, as the layout is applied on loading. A failed ASSERT
    // here leaves just this function, so the test would go on, marked as failed.
    void writeLayout(const QByteArray &bytes)
    {
        QDir().mkpath(folder + QStringLiteral("Grids"));
        QFile f(folder + QStringLiteral("Grids/TGoodsForm.Grid1.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    TkwGridHelperFactory previous;
    QString folder;
    std::unique_ptr<TClientDataSet> ds;
    std::unique_ptr<TDataSource> source;
    TGoodsForm *form = nullptr;
};

TEST_F(GridLayoutTest, ClosingTheWindowWritesTheGoldenLayout)
{
    TkwDBGrid *grid = open(true);
    ASSERT_NE(saverOf(grid), nullptr);
    EXPECT_TRUE(grid->SaverEnabled());
    // Destroying the form is what writes the layout; the pointer is then nulled so that the
    // teardown does not delete it twice.
    delete form;
    form = nullptr;
    const QByteArray golden =
        []() {
            QFile f(kw::test::sourceDir() + QStringLiteral("/tests/grids/data/TGoodsForm.Grid1.ini"));
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
    // Without this check a golden file that could not be read would equal a layout that was never
    // written, as both are empty.
    ASSERT_FALSE(golden.isEmpty());
    EXPECT_EQ(layoutBytes(), golden);
}

// A window shown as an MDI child keeps its layouts under its own class name,
// not under the main window's.
TEST_F(GridLayoutTest, MdiChildWindowsKeepTheirOwnLayoutFiles)
{
    QMainWindow main;
    auto *area = new QMdiArea(&main);
    main.setCentralWidget(area);
    form = new TGoodsForm;
    // Inside the MDI area the form is no longer a top-level window. The grid's window is now the
    // QMainWindow, whose class name must not end up in the file name.
    area->addSubWindow(form);
    main.show();
    auto *grid = new TkwDBGrid(form);
    grid->setObjectName(QStringLiteral("Grid1"));
    grid->setDataSource(source.get());
    grid->Loaded();
    EXPECT_EQ(saverOf(grid)->GetIniFileName(), folder + QStringLiteral("Grids/TGoodsForm.Grid1.ini"));
    // The form is deleted before the main window leaves scope; otherwise the area would destroy it
    // and the teardown would delete a dangling pointer.
    delete form;
    form = nullptr;
    EXPECT_FALSE(layoutBytes().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("Grids/QMainWindow.Grid1.ini")));
}

TEST_F(GridLayoutTest, LoadingTheGridRestoresItsLayout)
{
    // The line number is the wanted position. GONE has no column in the goods, so the lines
    // numbered 2 and 3 end up at positions 1 and 2. A comma separates the entries, so one inside a
    // caption is written as <COMMA>.
    writeLayout("Column000= Field=PRICE,ID=2,Column=Цена<COMMA> руб,Width=90,Visible=1,AlignMent=2,ReadOnly=1\r\n"
                "Column001= Field=GONE,ID=7,Width=10,Visible=1\r\n"
                "Column002= Field=ID,ID=0,Column=Код,Width=33,Visible=0\r\n"
                "Column003= Field=NAME,ID=1,Column=Имя,Width=120,Visible=1,Color=65535,Font_Style_Bold=1\r\n"
                "Indicator=0\r\nFixedCols=1\r\nStrippedRows=2\r\n");
    TkwDBGrid *grid = open(false);
    // A line numbered past the last column moves its column to the end.
    EXPECT_EQ(order(grid), (QStringList{"PRICE", "ID", "NAME"}));
    const TkwColumn *price = grid->Columns()[0];
    EXPECT_EQ(price->Title.Caption, QStringLiteral("Цена, руб"));
    EXPECT_EQ(price->Width, 90);
    EXPECT_EQ(price->Alignment, int(taCenter));
    EXPECT_TRUE(price->ReadOnly);
    const TkwColumn *name = grid->Columns()[2];
    EXPECT_EQ(name->Width, 120);
    // 65535 is 0x00FFFF with red in the lowest byte, that is full red and green without blue:
    // yellow.
    EXPECT_EQ(name->Color, clYellow);
    // The font is optional and is dereferenced on the next line, so a missing one has to stop the
    // test here.
    ASSERT_TRUE(name->Font.has_value());
    EXPECT_TRUE(name->Font->Font.bold());
    EXPECT_FALSE(grid->Columns()[1]->Visible);
    // The stored values must also reach the Qt view: the hidden flag here, and the width of 90 as
    // the real header section size.
    EXPECT_TRUE(grid->isColumnHidden(1));
    EXPECT_EQ(grid->horizontalHeader()->sectionSize(0), 90);
    EXPECT_FALSE(grid->hasOption(dgIndicator));
    EXPECT_EQ(grid->FixedCols(), 1);
    EXPECT_EQ(grid->StrippedRows(), 2);
}

TEST_F(GridLayoutTest, TheEditorItemReordersTheRealGrid)
{
    TkwDBGrid *grid = open(true);
    ASSERT_NE(grid->PopupMenu(), nullptr);
    QAction *item = nullptr;
    for (QAction *a : grid->PopupMenu()->actions())
        if (a->text() == QStringLiteral("Редактор таблицы"))
            item = a;
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(grid->PopupMenu()->actions().constLast(), item) << "the editor's item follows the other helpers'";

    bool ran = false;
    // A failed ASSERT inside the handler leaves only the handler, so the flag is set after it and
    // checked outside.
    kww::pushModalAnswer([&ran](QDialog *d) {
        auto *f = qobject_cast<TColEditForm *>(d);
        ASSERT_NE(f, nullptr);
        ran = true;
        EXPECT_EQ(f->SGFields->rowCount(), 3);
        // Moves the header section of the third row to the top, as a drag would: ID, NAME, PRICE
        // becomes PRICE, ID, NAME.
        f->SGFields->verticalHeader()->moveSection(2, 0);
        kww::clickButton(f, QStringLiteral("Принять"));
    });
    item->trigger();
    EXPECT_TRUE(ran);
    EXPECT_EQ(order(grid), (QStringList{"PRICE", "ID", "NAME"}));
    // The colour was set on PRICE by design, so finding it in first place shows that whole columns
    // moved and not just their field names.
    EXPECT_EQ(grid->Columns()[0]->Color, clYellow);
    // The form is still open here, so accepting the editor has written the file without waiting
    // for the window to close.
    EXPECT_TRUE(QString::fromUtf8(layoutBytes()).contains(QStringLiteral("Column000= Field=PRICE,ID=2,")));
}

TEST_F(GridLayoutTest, DisabledSaverLeavesNoLayoutBehind)
{
    TkwDBGrid *grid = open(false);
    TDBGridSaver *saver = saverOf(grid);
    // The options are set on the grid and read from the saver, which shows that the grid passes
    // them on.
    grid->setSaverWidthOnly(true);
    grid->setSaverCannotAddColumns(true);
    grid->setSaverAutoPopup(false);
    EXPECT_TRUE(saver->SaveWidthOnly);
    EXPECT_TRUE(saver->CannotAddColumns);
    EXPECT_FALSE(saver->AutoPopup);
    // Switched off before the form is destroyed, since that is the moment at which a layout would
    // be written.
    grid->setSaverEnabled(false);
    EXPECT_FALSE(saver->Enabled);
    delete form;
    form = nullptr;
    EXPECT_TRUE(layoutBytes().isEmpty());
}

}  // namespace
