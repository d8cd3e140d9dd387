// Saving a grid's table to a file: the popup command of every grid, the save dialog and the
// remembered choices, column variants and their picker, the column dialog and the formats
// it writes (read back with the table engine and the text readers).

#include "LayoutTestGrid.h"

#include "core/SettingsFolderUnit.h"
#include "core/kwFormSaver.h"
#include "core/kwMessageUnit.h"
#include "core/kwShowHintUnit.h"
#include "grids/kwDBGrid.h"
#include "grids/kwFindUnit.h"
#include "grids/kwSaveTableGetColumnsUnit.h"
#include "grids/kwSaveTableToExcel8Unit.h"
#include "grids/kwSaveTableUnit.h"
#include "grids/kwSeeDocUnit.h"
#include "grids/kwSeeTableUnit.h"
#include "grids/kwTableSaverReadVarColumnsUnit.h"
#include "grids/kwdbTableSaver.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/office/OfficeConverter.h"
#include "platform/os/IniFiles.h"
#include "platform/rtl/CodePages.h"
#include "platform/tables/Table.h"
#include "platform/widgets/Application.h"
#include "platform/widgets/Dialogs.h"

#include "support/PortableProgram.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

using kw::test::TempDirTest;
using namespace kw::widgets;

namespace {

// A null menu gives an empty list, and separators come back as "-", so one list comparison checks
// texts, order and separators together.
QStringList menuCaptions(const QMenu *menu)
{
    QStringList out;
    if (menu)
        for (QAction *a : menu->actions())
            out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

// ID (auto-increment), NAME, PRICE (currency), QTY (word), NOTE.
std::unique_ptr<TClientDataSet> makeStock()
{
    // The result stays closed to schema changes after CreateDataSet, so all five field definitions
    // come first. Row 2 has a QTY of 0, which lets the format tests tell a written zero from a
    // dropped one.
    auto ds = std::make_unique<TClientDataSet>();
    ds->FieldDefs.Add(QStringLiteral("ID"), ftAutoInc);
    ds->FieldDefs.Add(QStringLiteral("NAME"), ftString, 40);
    ds->FieldDefs.Add(QStringLiteral("PRICE"), ftCurrency);
    ds->FieldDefs.Add(QStringLiteral("QTY"), ftWord);
    ds->FieldDefs.Add(QStringLiteral("NOTE"), ftString, 20);
    ds->CreateDataSet();
    const struct
    {
        const char16_t *name;
        double price;
        int qty;
        const char16_t *note;
    } rows[] = {{u"Аспирин", 12.5, 10, u"а"}, {u"Бинт", 3.25, 0, u"б"}, {u"Йод", 7, 5, u"в"}};
    int id = 0;
    for (const auto &r : rows) {
        ds->Append();
        // ID is set by hand although the field is auto-increment: the pre-increment gives 1, 2, 3
        // in row order. Tests count on these values, for example the last CSV line starting with
        // "3;".
        ds->FieldByName(QStringLiteral("ID")).setAsInteger(++id);
        ds->FieldByName(QStringLiteral("NAME")).setAsString(QString::fromUtf16(r.name));
        ds->FieldByName(QStringLiteral("PRICE")).setAsFloat(r.price);
        ds->FieldByName(QStringLiteral("QTY")).setAsInteger(r.qty);
        ds->FieldByName(QStringLiteral("NOTE")).setAsString(QString::fromUtf16(r.note));
        ds->Post();
    }
    // Appending leaves the cursor on the last row, so it is put back on row 1 (Аспирин) before the
    // dataset is handed over.
    ds->First();
    return ds;
}

// Texts are in stack order and empty slots are skipped. The stack is shared by the whole program,
// so a test looks at the last text instead of comparing the full list.
QStringList saverAlertTexts()
{
    QStringList r;
    for (int i = 0; i < AlertStack().Count(); ++i)
        if (AlertStack().Item(i))
            r << AlertStack().Item(i)->MessageText();
    return r;
}

// Kept outside the fixture because the hook is a plain function pointer and cannot capture an
// object. SetUp empties it, otherwise one test would see the files opened by another.
QStringList openedResults;
int recordOpenedResult(const QString &f)
{
    openedResults << f;
    return 42;
}

// Message boxes answered with OK, their texts kept.
struct MessageBoxes
{
    QStringList texts;
    // The returned answer captures this, so the object has to stay alive for as long as dialogs
    // may still be answered. A dialog that is not a TMessageForm is closed as well but adds no
    // text, so the text count speaks for message boxes alone.
    ModalAnswer answer()
    {
        return [this](QDialog *d) {
            if (auto *m = qobject_cast<TMessageForm *>(d))
                texts << m->Labmess->text();
            // 1 is QDialog::Accepted.
            d->done(1);
        };
    }
};

// Gives a test an open three-row dataset, shown by Grid1 on a TGoodsForm, with settings and output
// kept in a temporary folder. Much of the state touched here belongs to the whole program
// (settings path, hook, registered helper, office override, animation), so whatever SetUp sets has
// to be put back in TearDown.
class TableSaverTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        // Comes before the rest, because the settings files are looked up next to this program
        // name. Tests then find TableSaver.ini and the TableSaver folder inside the temporary
        // directory.
        SetProgramFileNameForSettings(kw::test::portableProgram(tmp.file(QStringLiteral("kavit-whs"))));
        kw::detail::resetFormPlacements();
        // The ".mem" conversion runs once per run of the program. Without this reset, an earlier
        // test that saved a grid would use up that one run and the conversion test would find its
        // files untouched.
        kw::detail::resetTableSaverMigration();
        kw::detail::setAlertAnimationSteps(0);
        // An empty override is not the same as none: TearDown passes std::nullopt to lift it. With
        // it in place the workbook test gets its result without an office program, whatever is
        // installed on the machine.
        kw::office::OfficeConverter::setProgramOverride(QString());
        openedResults.clear();
        SetOpenResultHook(&recordOpenedResult);
        // Grids get their saver from this registration. Tests that build a TDBTableSaver by hand
        // register nullptr first, or their grids would receive a second one.
        RegisterTableSaver();
        ds = makeStock();
        source = std::make_unique<TDataSource>(ds.get());
        // The form is the grid's parent and frees it. Neither raw pointer is owned by a smart
        // pointer, so the form is deleted explicitly in TearDown.
        form = new TGoodsForm;
        grid = new TkwDBGrid(form);
        grid->setObjectName(QStringLiteral("Grid1"));
        grid->setDataSource(source.get());
        TkwDBGridColumns &cols = grid->Columns();
        // Starts from an empty list so that column indexes match the order of names below: cols[1]
        // is NAME and cols[4] is NOTE.
        cols.Clear();
        for (const char *name : {"ID", "NAME", "PRICE", "QTY", "NOTE"}) {
            TkwColumn *c = cols.Add();
            c->FieldName = QString::fromLatin1(name);
        }
        cols[1]->Title.Caption = QStringLiteral("Наименование товара");
        // NOTE is hidden, so a dialog working from the grid offers four rows, while one working
        // from the dataset alone offers five.
        cols[4]->Visible = false;
        grid->LayoutChanged();
    }
    void TearDown() override
    {
        // Has to be first. Answers pushed by a test often capture its local variables, which are
        // gone once the test body has returned, so no dialog may reach them during the clean-up
        // below.
        clearModalAnswers();
        // Freeing a viewer frees its own top-level pieces (menus) too: pick the viewers first.
        QList<QPointer<QWidget>> viewers;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<TSeeTableForm *>(w) || qobject_cast<TSeeDocForm *>(w))
                viewers << w;
        // Deleting one viewer may take another listed widget with it. The QPointer is then null,
        // and deleting null does nothing.
        for (const QPointer<QWidget> &w : viewers)
            delete w.data();
        // Goes from user to used: the form with its grid, then the data source the grid points to,
        // then the dataset the source points to.
        delete form;
        source.reset();
        ds.reset();
        // Unregisters the helper, so grids created by other test suites in the same program do not
        // get a saver.
        RegisterGridHelper(TkwGridHelperKind::TableSaver, nullptr);
        SetOpenResultHook(nullptr);
        kw::office::OfficeConverter::setProgramOverride(std::nullopt);
        CloseHints();
        kw::detail::setAlertAnimationSteps(30);
        kw::detail::resetFormPlacements();
        SetProgramFileNameForSettings(QString());
    }

    // The column dialog on the test grid for a target file, filled as when it is shown.
    std::unique_ptr<TSaveTableGetColumnsForm> columnsDialog(const QString &target, bool showResult = false)
    {
        auto d = std::make_unique<TSaveTableGetColumnsForm>();
        d->Grid = grid;
        d->ThData = ds.get();
        // For Grid1 this is TableSaver/TGoodsForm.Grid1.ini, the default variant that a successful
        // export writes. Tests of refused or failed exports check that this file is absent.
        d->SaverFileName = TableSaverVariantFileName(TableSaverExportName(grid));
        d->Table->TableName = target;
        d->CheckShowResult->setChecked(showResult);
        d->FormShow();
        return d;
    }

    // Puts the mark in front of the caption, "+" for marked and "-" for unmarked, so one
    // comparison covers order, marks and captions: an unmarked PRICE reads "-PRICE".
    QStringList rowCaptions(const TSaveTableGetColumnsForm &d) const
    {
        QStringList r;
        for (int i = 0; i < d.RowCount(); ++i)
            r << (d.RowMarked(i) ? QStringLiteral("+") : QStringLiteral("-")) + d.RowCaption(i);
        return r;
    }

    // Field names stay the same when a caption is edited, so this shows the row order on its own.
    QStringList rowFields(const TSaveTableGetColumnsForm &d) const
    {
        QStringList r;
        for (int i = 0; i < d.RowCount(); ++i)
            r << d.ColumnRowFieldName(i);
        return r;
    }

    // Ends with a slash, so file names are appended directly.
    QString variantFolder() const { return tmp.path() + QStringLiteral("/TableSaver/"); }

    std::unique_ptr<TClientDataSet> ds;
    std::unique_ptr<TDataSource> source;
    TGoodsForm *form = nullptr;
    // Belongs to form. A test that deletes the grid itself also sets this to null.
    TkwDBGrid *grid = nullptr;
};

// The finder and bookmark commands are switched off before Loaded is called, which leaves the
// saver as the sole helper adding to the popup menu.
TkwDBGrid *plainGrid(QWidget *parent, const QString &name)
{
    auto *g = new TkwDBGrid(parent);
    g->setObjectName(name);
    g->setFinderAutoPopup(false);
    g->setBookMarkAutoPopup(false);
    return g;
}

}  // namespace

// --- the popup command ----------------------------------------------------------------------

TEST_F(TableSaverTest, EveryGridOffersTheCommandAfterItsFinderAndBookmarks)
{
    QMenu user;
    user.addAction(QStringLiteral("Открыть"));
    grid->setPopupMenu(&user);
    // The helpers add their items here, so the menu has to be assigned before this call. One
    // separator divides the form's own items from those of all three helpers.
    grid->Loaded();
    EXPECT_EQ(menuCaptions(&user), (QStringList{"Открыть", "-", "Поиск в таблице", "Закладки", "Сохранить в файле"}));
    auto *saver = qobject_cast<TDBTableSaver *>(grid->TableSaver());
    ASSERT_NE(saver, nullptr);
    QAction *command = user.actions().constLast();
    EXPECT_NE(qobject_cast<TkwTabSaverMenuItem *>(command), nullptr);
    EXPECT_EQ(command->property("HelpContext").toInt(), 10200);
    EXPECT_FALSE(command->icon().isNull());
    EXPECT_EQ(saver->ThisGrid(), grid);
    EXPECT_TRUE(grid->TableSaverAutoPopup());
    // The grid lets go of the menu before it is deleted. The helpers still have to find and remove
    // their items in the menu they were put into, and the separator goes with them.
    grid->setPopupMenu(nullptr);
    delete grid;
    // Deleting the grid already took it off the form's child list, so TearDown does not free it
    // twice. The pointer is cleared because it would dangle otherwise.
    grid = nullptr;
    EXPECT_EQ(menuCaptions(&user), (QStringList{"Открыть"})) << "the helpers took their items with them";
}

TEST_F(TableSaverTest, MenuCompositionFollowsWhatTheGridHas)
{
    struct Case
    {
        const char *what;
        std::function<QMenu *(QWidget *owner)> menu;  // nullptr result: the grid has none
        QStringList expected;
    };
    // A separator appears only where ordinary items come before the command. After an item of type
    // TkwCommonGridMenuItem, or in an empty menu, the command stands without one.
    const Case cases[] = {
        {"plain menu with items",
         [](QWidget *owner) {
             auto *m = new QMenu(owner);
             m->addAction(QStringLiteral("Открыть"));
             return m;
         },
         {"Открыть", "-", "Сохранить в файле"}},
        {"menu ending in a grid add-on item",
         [](QWidget *owner) {
             auto *m = new QMenu(owner);
             auto *item = new TkwCommonGridMenuItem(m);
             item->setText(QStringLiteral("Редактор таблицы"));
             m->addAction(item);
             return m;
         },
         {"Редактор таблицы", "Сохранить в файле"}},
        {"empty plain menu", [](QWidget *owner) { return new QMenu(owner); }, {"Сохранить в файле"}},
        {"no menu", [](QWidget *) { return nullptr; }, {"Сохранить в файле"}},
    };
    for (const Case &c : cases) {
        QWidget owner;
        TkwDBGrid *g = plainGrid(&owner, QStringLiteral("G"));
        // A null result means the grid gets no menu before Loaded, and the saver then has to
        // supply its own TkwTabSaverPopupMenu.
        if (QMenu *m = c.menu(&owner))
            g->setPopupMenu(m);
        g->Loaded();
        EXPECT_EQ(menuCaptions(g->PopupMenu()), c.expected) << c.what;
        // The label doubles as a key here: if it is reworded in the table above, this check
        // quietly stops running.
        if (QString::fromLatin1(c.what) == QLatin1String("no menu")) {
            EXPECT_NE(qobject_cast<TkwTabSaverPopupMenu *>(g->PopupMenu()), nullptr);
        }
    }
}

TEST_F(TableSaverTest, ASeparateSaverDefersToTheGridsFinder)
{
    // Without this the grids below would get a saver of their own at Loaded, and the one created
    // by hand could not be told from it.
    RegisterGridHelper(TkwGridHelperKind::TableSaver, nullptr);
    for (bool finderPopup : {true, false}) {
        TGoodsForm owner;
        auto *g = new TkwDBGrid(&owner);
        g->setObjectName(QStringLiteral("Grid2"));
        g->setBookMarkAutoPopup(false);
        g->setFinderAutoPopup(finderPopup);
        g->Loaded();
        auto *saver = new TDBTableSaver(&owner);
        EXPECT_EQ(saver->ThisGrid(), nullptr);
        saver->setThisGrid(g);
        // Installs the command for the grid set just before. The grid has been loaded by then, so
        // its finder has already had its turn at the menu.
        saver->Loaded();
        const QStringList captions = menuCaptions(g->PopupMenu());
        // With the finder's popup on, the saver leaves its command out; with it off, the command
        // is there. Hence the negated flag as the expected value.
        EXPECT_EQ(captions.contains(QStringLiteral("Сохранить в файле")), !finderPopup) << captions.join(u',').toStdString();
    }
}

// Follows one saver through A, B, A, A again, nullptr and A, and then deletes it. At each stop the
// menus show whether it removed what it had added and left the form's own item alone.
TEST_F(TableSaverTest, MovingASaverMovesOnlyItsOwnItems)
{
    RegisterGridHelper(TkwGridHelperKind::TableSaver, nullptr);
    TGoodsForm owner;
    TkwDBGrid *a = plainGrid(&owner, QStringLiteral("GridA"));
    TkwDBGrid *b = plainGrid(&owner, QStringLiteral("GridB"));
    auto *menuA = new QMenu(&owner);
    menuA->addAction(QStringLiteral("Открыть"));
    a->setPopupMenu(menuA);
    auto *saver = new TDBTableSaver(&owner);
    saver->setThisGrid(a);
    saver->Loaded();
    EXPECT_EQ(menuCaptions(menuA), (QStringList{"Открыть", "-", "Сохранить в файле"}));

    // The saver has been loaded, so a new grid takes effect at once: the command and its separator
    // leave A's menu, and B, which has no menu, receives one made by the saver.
    saver->setThisGrid(b);
    EXPECT_EQ(saver->ThisGrid(), b);
    EXPECT_EQ(menuCaptions(menuA), (QStringList{"Открыть"}));
    ASSERT_NE(qobject_cast<TkwTabSaverPopupMenu *>(b->PopupMenu()), nullptr);
    EXPECT_EQ(menuCaptions(b->PopupMenu()), (QStringList{"Сохранить в файле"}));

    // Back to A: the menu the saver made for B goes with it.
    saver->setThisGrid(a);
    // The menu made for B is removed entirely, not just emptied, so B is back to having none.
    EXPECT_EQ(b->PopupMenu(), nullptr);
    EXPECT_EQ(menuCaptions(menuA), (QStringList{"Открыть", "-", "Сохранить в файле"}));

    // The owner itself and nullptr: nothing moves; nullptr forgets the grid only.
    saver->setThisGrid(a);
    EXPECT_EQ(menuCaptions(menuA), (QStringList{"Открыть", "-", "Сохранить в файле"}));
    saver->setThisGrid(nullptr);
    EXPECT_EQ(saver->ThisGrid(), nullptr);
    EXPECT_EQ(menuCaptions(menuA), (QStringList{"Открыть", "-", "Сохранить в файле"}));
    // The items were still in menu A while the saver had no grid. Setting A again ties them
    // together before the deletion below.
    saver->setThisGrid(a);

    // Freed while its form still has the grid: its items leave the menu.
    delete saver;
    EXPECT_EQ(menuCaptions(menuA), (QStringList{"Открыть"}));
}

// The name is the class of the grid's window, a dot and the grid's object name. Without a form it
// is the object name alone, and with neither, or for a null grid, it is "Default". It serves both
// as the settings key and as the variant's file name.
TEST_F(TableSaverTest, ExportNamesComeFromTheWindowAndTheGrid)
{
    EXPECT_EQ(TableSaverExportName(grid), QStringLiteral("TGoodsForm.Grid1"));
    TkwDBGrid alone;
    alone.setObjectName(QStringLiteral("Grid7"));
    EXPECT_EQ(TableSaverExportName(&alone), QStringLiteral("Grid7"));
    TkwDBGrid nameless;
    EXPECT_EQ(TableSaverExportName(&nameless), QStringLiteral("Default"));
    EXPECT_EQ(TableSaverExportName(nullptr), QStringLiteral("Default"));
    EXPECT_EQ(TableSaverVariantFileName(QStringLiteral("TGoodsForm.Grid1")),
              variantFolder() + QStringLiteral("TGoodsForm.Grid1.ini"));
}

// --- the save dialog and the remembered choices ----------------------------------------------

TEST_F(TableSaverTest, SaveDialogRemembersFormatAndFilePerGrid)
{
    // The list counts from 0 but the stored choice counts from 1, so filters[10], the CSV entry,
    // is remembered as 11.
    const QStringList filters = TableSaverFilters();
    ASSERT_EQ(filters.size(), 13);
    EXPECT_EQ(filters[0], QStringLiteral("Все форматы (*.*)"));
    EXPECT_EQ(filters[4], QStringLiteral("Файл DBF -встроенный драйвер TDBF (.dbf) (*.dbf)"));
    EXPECT_EQ(filters[10], QStringLiteral("Файл CSV (.csv) (*.csv)"));

    const QString target = tmp.file(QStringLiteral("a.csv"));
    QString shownFilter, shownName;
    // Reads what the dialog offers before a test changes it. "?" stands for an edit field that was
    // not found, so that case cannot pass for the empty name expected the first time.
    auto record = [&](QFileDialog *fd) {
        shownFilter = fd->selectedNameFilter();
        auto *edit = fd->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        shownName = edit ? edit->text() : QStringLiteral("?");
    };
    // Answers are used in the order they are pushed, and the dialogs run inside the trigger call
    // below. Both have to be queued beforehand: first the save dialog, then the column dialog.
    pushModalAnswer([&](QDialog *d) {
        auto *fd = qobject_cast<QFileDialog *>(d);
        ASSERT_NE(fd, nullptr);
        record(fd);
        EXPECT_EQ(fd->defaultSuffix(), QStringLiteral("DBF"));
        EXPECT_EQ(fd->labelText(QFileDialog::Accept), QStringLiteral("Сохранить"));
        EXPECT_FALSE(fd->testOption(QFileDialog::DontConfirmOverwrite));
        fd->selectNameFilter(filters[10]);
        fd->selectFile(target);
        // QFileDialog makes accept protected while QDialog has it public, hence the cast. The call
        // is virtual, so the file dialog's own accept still runs.
        static_cast<QDialog *>(fd)->accept();
    });
    QStringList offered;
    pushModalAnswer([&](QDialog *d) {
        auto *cols = qobject_cast<TSaveTableGetColumnsForm *>(d);
        ASSERT_NE(cols, nullptr);
        EXPECT_EQ(cols->width(), 420);
        EXPECT_EQ(cols->windowTitle(), QStringLiteral("Сохранить колонки:"));
        offered = rowCaptions(*cols);
        cols->BtnOk->click();
    });
    grid->Loaded();
    // Returns after both dialogs are closed and the file is written, so the captured values can be
    // checked right away.
    qobject_cast<TDBTableSaver *>(grid->TableSaver())->CommandItem()->trigger();
    EXPECT_EQ(shownFilter, filters[0]);
    EXPECT_EQ(shownName, QString());
    // NOTE is missing because its grid column is hidden. NAME appears under its column title.
    EXPECT_EQ(offered, (QStringList{"+ID", "+Наименование товара", "+PRICE", "+QTY"}));
    EXPECT_EQ(openedResults, QStringList{target}) << "a CSV result opens in the associated program";
    EXPECT_TRUE(QFileInfo::exists(target));

    // No program settings object: the choices are in the saver's own file.
    TMemIniFile kept(tmp.file(QStringLiteral("TableSaver.ini")));
    EXPECT_EQ(kept.ReadInteger(QStringLiteral("TableSaverDirs"), QStringLiteral("TGoodsForm.Grid1.filter"), 0), 11);
    EXPECT_EQ(kept.ReadString(QStringLiteral("TableSaverDirs"), QStringLiteral("TGoodsForm.Grid1.dir"), QString()), target);

    pushModalAnswer([&](QDialog *d) {
        auto *fd = qobject_cast<QFileDialog *>(d);
        ASSERT_NE(fd, nullptr);
        record(fd);
        // The folder comes from the remembered path of the file, and its last part, a.csv, is
        // offered as the name.
        EXPECT_EQ(QDir(fd->directory()).absolutePath(), QDir(tmp.path()).absolutePath());
        d->reject();
    });
    SaveGridToFile(grid);
    EXPECT_EQ(shownFilter, filters[10]);
    EXPECT_EQ(shownName, QStringLiteral("a.csv"));
    EXPECT_EQ(pendingModalAnswers(), 0) << "a cancelled save dialog opens nothing else";
}

// Four calls that must end in a message box and write nothing. The expected texts follow the calls
// in order: a saver without a grid, a file name of blanks, no grid at all, and a grid whose
// dataset is closed.
TEST_F(TableSaverTest, ChecksStopBeforeTheColumnDialog)
{
    MessageBoxes boxes;
    // A default answer serves any number of dialogs. A column dialog opened by mistake would be
    // closed too, but it would leave its text out of the list.
    setDefaultModalAnswer(boxes.answer());
    TDBTableSaver loose(nullptr);
    loose.SaveTable(tmp.file(QStringLiteral("z.dbf")), false);
    SaveGridToFile(grid, QString(), QStringLiteral("   "), false);
    SaveGridToFile(nullptr, QStringLiteral("Loose"), tmp.file(QStringLiteral("y.dbf")), false);
    ds->Close();
    SaveGridToFile(grid, QString(), tmp.file(QStringLiteral("x.dbf")), false);
    EXPECT_EQ(boxes.texts, (QStringList{"Не определена сетка.", "Не указано, где сохранять таблицу!", "Таблица не открыта.",
                                        "Таблица не открыта."}));
    EXPECT_TRUE(QDir(tmp.path()).entryList({QStringLiteral("*.dbf")}, QDir::Files).isEmpty());
}

// X exists under both extensions: the ".ini" wins and the ".mem" is removed. Y has only the
// ".mem", which becomes the ".ini" with its bytes unchanged.
TEST_F(TableSaverTest, OldMemFilesBecomeIniFilesOnce)
{
    tmp.write(QStringLiteral("TableSaver/X.mem"), "old");
    tmp.write(QStringLiteral("TableSaver/X.ini"), "new");
    tmp.write(QStringLiteral("TableSaver/Y.mem"), "Column001Field=ID\r\n");
    // Cancels the save dialog. The conversion is expected all the same, so it does not depend on
    // anything being saved.
    pushModalResult(QDialog::Rejected);
    SaveGridToFile(grid);
    EXPECT_FALSE(QFileInfo::exists(variantFolder() + QStringLiteral("X.mem")));
    EXPECT_EQ(tmp.read(QStringLiteral("TableSaver/X.ini")), "new");
    EXPECT_FALSE(QFileInfo::exists(variantFolder() + QStringLiteral("Y.mem")));
    EXPECT_EQ(tmp.read(QStringLiteral("TableSaver/Y.ini")), "Column001Field=ID\r\n");
    // Once per run: a ".mem" appearing later stays.
    tmp.write(QStringLiteral("TableSaver/Z.mem"), "z");
    pushModalResult(QDialog::Rejected);
    SaveGridToFile(grid);
    EXPECT_TRUE(QFileInfo::exists(variantFolder() + QStringLiteral("Z.mem")));
}

// A file name together with false as the second argument skips both dialogs and the viewer. No
// answers are queued here, and the file is complete when the call returns.
TEST_F(TableSaverTest, SaveTableWithANameWritesAtOnceWithoutWindows)
{
    grid->Loaded();
    auto *saver = qobject_cast<TDBTableSaver *>(grid->TableSaver());
    const QString target = tmp.file(QStringLiteral("all.txt"));
    saver->SaveTable(target, false);
    EXPECT_EQ(pendingModalAnswers(), 0);
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The text ends with a line break, and skipping empty parts drops the piece after it: one
    // header and three rows give 4.
    const QStringList lines = kw::fromWin1251(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4);
    // The first heading is written "iD", not "ID". Excel takes a text file that begins with "ID"
    // for a SYLK file.
    EXPECT_EQ(lines[0], QStringLiteral("iD\tНаименование товара\tPRICE\tQTY"));
    EXPECT_EQ(lines[2].split(u'\t').value(1), QStringLiteral("Бинт"));
    for (QWidget *w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->isVisible() && (qobject_cast<TSeeDocForm *>(w) || qobject_cast<TSaveTableGetColumnsForm *>(w)))
            << w->metaObject()->className();
    // The stored default variant lists every column offered.
    EXPECT_TRUE(QFileInfo::exists(variantFolder() + QStringLiteral("TGoodsForm.Grid1.ini")));
}

// --- variants -------------------------------------------------------------------------------

TEST_F(TableSaverTest, VariantPickerListsAndNamesVariantFiles)
{
    // Of the four files created, two belong to Grid1: the default one and the one named Прайс.
    // Grid10 shares the opening letters but has no dot after "Grid1", and Other.Grid1 is a
    // different window, so neither may be listed.
    const QString def = variantFolder() + QStringLiteral("TGoodsForm.Grid1.ini");
    tmp.write(QStringLiteral("TableSaver/TGoodsForm.Grid1.ini"), "");
    tmp.write(QStringLiteral("TableSaver/TGoodsForm.Grid1.Прайс.ini"), "");
    tmp.write(QStringLiteral("TableSaver/TGoodsForm.Grid10.ini"), "");
    tmp.write(QStringLiteral("TableSaver/Other.Grid1.Опт.ini"), "");
    TTableSaverReadVarColumnsForm picker;
    EXPECT_EQ(picker.LabVAR->text(), QStringLiteral("Вариант:"));
    EXPECT_EQ(picker.BtnCancel->text(), QStringLiteral("Отменить"));
    picker.CheckList(def);
    QStringList items;
    for (int i = 0; i < picker.EditVar->count(); ++i)
        items << picker.EditVar->itemText(i);
    EXPECT_EQ(items, (QStringList{"{По умолчанию}", "Прайс"}));
    EXPECT_EQ(picker.EditVar->currentIndex(), 0);
    // The first entry stands for the default file itself. The others add a dot and their name
    // before the extension.
    EXPECT_EQ(picker.Result(), def);
    picker.EditVar->setCurrentIndex(1);
    EXPECT_EQ(picker.Result(), variantFolder() + QStringLiteral("TGoodsForm.Grid1.Прайс.ini"));

    // Typed names stay plain names in the variant folder.
    picker.EditVar->setEditable(true);
    // Slashes, backslashes and the ".." parts are dropped and the rest is joined, so
    // "../../etc/passwd" becomes "etcpasswd" and stays inside the variant folder. When nothing is
    // left, as with ".." or blanks, there is no file and Result is empty.
    const struct
    {
        const char16_t *typed;
        const char16_t *file;  // empty: no file
    } typed[] = {
        {u"Опт", u"TGoodsForm.Grid1.Опт.ini"},
        {u"../../etc/passwd", u"TGoodsForm.Grid1.etcpasswd.ini"},
        {u"..\\..\\x", u"TGoodsForm.Grid1.x.ini"},
        {u"a/b", u"TGoodsForm.Grid1.ab.ini"},
        {u"..", u""},
        {u"  ", u""},
    };
    for (const auto &t : typed) {
        picker.EditVar->setEditText(QString::fromUtf16(t.typed));
        const QString want = QString::fromUtf16(t.file);
        EXPECT_EQ(picker.Result(), want.isEmpty() ? QString() : variantFolder() + want)
            << QString::fromUtf16(t.typed).toStdString();
    }
}

TEST_F(TableSaverTest, SaveVarWritesTheVariantFileByteForByte)
{
    // A dataset-only dialog with ID and NAME: NAME renamed, ID unmarked.
    TClientDataSet two;
    two.FieldDefs.Add(QStringLiteral("ID"), ftInteger);
    two.FieldDefs.Add(QStringLiteral("NAME"), ftString, 20);
    two.CreateDataSet();
    // Declared after the dataset, so it is destroyed first, while ThData still points to a living
    // object.
    TSaveTableGetColumnsForm d;
    d.ThData = &two;
    d.Table->TableName = tmp.file(QStringLiteral("a.txt"));
    d.FormShow();
    EXPECT_EQ(rowCaptions(d), (QStringList{"+ID", "+NAME"}));
    d.setRowMarked(0, false);
    d.setRowCaption(1, QStringLiteral("Наименование"));
    // Neither folder exists yet, so SaveVar has to create the whole path.
    const QString file = tmp.file(QStringLiteral("deep/er/v.ini"));
    ASSERT_TRUE(d.SaveVar(file));
    // A row takes three lines, numbered from 001 in display order, in Windows-1251 with CRLF line
    // ends. The unmarked ID is written too, with Visible=0, so its position and caption are not
    // lost.
    const QByteArray expected = QByteArray("Column001Field=ID\r\nColumn001Visible=0\r\nColumn001Title=ID\r\n"
                                           "Column002Field=NAME\r\nColumn002Visible=1\r\nColumn002Title=") +
                                kw::toWin1251(u"Наименование") + "\r\n";
    EXPECT_EQ(tmp.read(QStringLiteral("deep/er/v.ini")), expected);

    QStringList list;
    // Unlike the variant file, this list leaves unmarked rows out. An entry is the field name, "="
    // and the caption.
    d.CollectChosenColumns(list);
    EXPECT_EQ(list, QStringList{QStringLiteral("NAME=Наименование")});

    // A variant that cannot be written is not passed over in silence.
    tmp.write(QStringLiteral("blocker"), "x");
    // "blocker" is an ordinary file, so no folder of that name can be created and the write has to
    // fail.
    EXPECT_FALSE(d.SaveVar(tmp.file(QStringLiteral("blocker/v.ini"))));
    const QStringList alerts = saverAlertTexts();
    ASSERT_FALSE(alerts.isEmpty());
    EXPECT_TRUE(alerts.constLast().startsWith(QStringLiteral("Не удалось сохранить настройки колонок: ")))
        << alerts.constLast().toStdString();
}

TEST_F(TableSaverTest, RestoreMovesRowsByFieldAndKeepsVanishedPositions)
{
    auto d = columnsDialog(tmp.file(QStringLiteral("a.txt")));
    ASSERT_EQ(rowFields(*d), (QStringList{"ID", "NAME", "PRICE", "QTY"}));
    // GONE no longer exists: position 2 keeps the row that stands there.
    const QString file = tmp.write(QStringLiteral("v.ini"),
                                   kw::toWin1251(u"Column001Field=QTY\r\nColumn001Visible=0\r\nColumn001Title=Кол-во\r\n"
                                                 u"Column002Field=GONE\r\nColumn002Visible=1\r\nColumn002Title=X\r\n"
                                                 u"Column003Field=ID\r\nColumn003Visible=1\r\nColumn003Title=Код\r\n"));
    d->RestoreVar(file);
    // Rows are exchanged, not shifted. QTY changes places with ID, giving QTY, NAME, PRICE, ID.
    // GONE leaves NAME in second place. ID then changes places with PRICE, giving QTY, NAME, ID,
    // PRICE.
    EXPECT_EQ(rowFields(*d), (QStringList{"QTY", "NAME", "ID", "PRICE"}));
    EXPECT_EQ(rowCaptions(*d), (QStringList{"-Кол-во", "+Наименование товара", "+Код", "+PRICE"}));

    // A Visible that is not a number ends the restore there.
    auto e = columnsDialog(tmp.file(QStringLiteral("a.txt")));
    const QString bad = tmp.write(QStringLiteral("bad.ini"), "Column001Field=PRICE\r\nColumn001Visible=1\r\nColumn001Title=P\r\n"
                                                            "Column002Field=ID\r\nColumn002Visible=yes\r\nColumn002Title=I\r\n");
    e->RestoreVar(bad);
    // The first entry was applied in full: PRICE changed places with ID and took the caption P.
    // The second stopped at "yes" before its row moved; otherwise ID would stand second.
    EXPECT_EQ(rowCaptions(*e), (QStringList{"+P", "+Наименование товара", "+ID", "+QTY"}));

    // A file that cannot be read changes nothing.
    auto f = columnsDialog(tmp.file(QStringLiteral("a.txt")));
    f->RestoreVar(tmp.file(QStringLiteral("missing.ini")));
    // A folder in place of a file counts as unreadable too.
    f->RestoreVar(tmp.path());
    EXPECT_EQ(rowCaptions(*f), (QStringList{"+ID", "+Наименование товара", "+PRICE", "+QTY"}));
}

TEST_F(TableSaverTest, SavedVariantIsPickedAgainThroughTheButtons)
{
    auto d = columnsDialog(tmp.file(QStringLiteral("a.txt")));
    d->setRowMarked(2, false);
    // The up button works on the current row, so NAME has to be selected before it can move above
    // ID.
    d->FormGrid->setCurrentCell(1, 1);
    d->SpeedButtonUpClick();
    pushModalAnswer([](QDialog *p) {
        auto *picker = qobject_cast<TTableSaverReadVarColumnsForm *>(p);
        ASSERT_NE(picker, nullptr);
        EXPECT_TRUE(picker->EditVar->isEditable());
        // When saving, the picker can be edited and a new name is typed in. When restoring, below,
        // it is a plain list and the name has to be found among the files.
        picker->EditVar->setEditText(QStringLiteral("Прайс"));
        picker->BitBtn1->click();
    });
    d->SpeedButtonSaveClick();
    ASSERT_TRUE(QFileInfo::exists(variantFolder() + QStringLiteral("TGoodsForm.Grid1.Прайс.ini")));

    // A fresh dialog starts in grid order with all rows marked, so the order and the missing mark
    // checked below can only come from the saved file.
    auto e = columnsDialog(tmp.file(QStringLiteral("a.txt")));
    pushModalAnswer([](QDialog *p) {
        auto *picker = qobject_cast<TTableSaverReadVarColumnsForm *>(p);
        ASSERT_NE(picker, nullptr);
        EXPECT_FALSE(picker->EditVar->isEditable());
        picker->EditVar->setCurrentIndex(picker->EditVar->findText(QStringLiteral("Прайс")));
        picker->BitBtn1->click();
    });
    e->SpeedButtonRestoreClick();
    EXPECT_EQ(rowFields(*e), (QStringList{"NAME", "ID", "PRICE", "QTY"}));
    EXPECT_EQ(rowCaptions(*e), (QStringList{"+Наименование товара", "+ID", "-PRICE", "+QTY"}));
}

// --- the column dialog ----------------------------------------------------------------------

TEST_F(TableSaverTest, RowsMoveMarkAndTellWhatTheyAre)
{
    auto d = columnsDialog(tmp.file(QStringLiteral("a.txt")));
    // Before a row is selected the status line shows the target file after one space. Selecting a
    // row replaces it with the row's name.
    EXPECT_EQ(d->StatusText(), u' ' + tmp.file(QStringLiteral("a.txt")));
    d->FormGrid->setCurrentCell(0, 1);
    d->SpeedButtonUpClick();
    EXPECT_EQ(rowFields(*d), (QStringList{"ID", "NAME", "PRICE", "QTY"})) << "up on the first row";
    d->FormGrid->setCurrentCell(3, 1);
    d->SpeedButtonDownClick();
    EXPECT_EQ(rowFields(*d), (QStringList{"ID", "NAME", "PRICE", "QTY"})) << "down on the last row";
    // The move down changed nothing and left row 3 current, so QTY is the row that goes up now,
    // past PRICE.
    d->SpeedButtonUpClick();
    EXPECT_EQ(rowFields(*d), (QStringList{"ID", "NAME", "QTY", "PRICE"}));
    EXPECT_EQ(d->FormGrid->currentRow(), 2) << "the selection moves with the row";
    d->ShowRowInStatus(1);
    EXPECT_EQ(d->StatusText(), QStringLiteral("Колонка : Наименование товара"));

    // One handler serves both menu commands and tells them apart by the item passed to it.
    d->NPlusClick(d->NMinus);
    EXPECT_EQ(rowCaptions(*d), (QStringList{"-ID", "-Наименование товара", "-QTY", "-PRICE"}));
    d->NPlusClick(d->NPlus);
    EXPECT_EQ(rowCaptions(*d), (QStringList{"+ID", "+Наименование товара", "+QTY", "+PRICE"}));
    EXPECT_EQ(d->NPlus->text(), QStringLiteral("Пометить все"));
    EXPECT_EQ(d->NMinus->text(), QStringLiteral("Снять все пометки"));

    // A click in the mark column toggles; a double click on a caption toggles too.
    d->show();
    // Column 0 holds the mark and column 1 the caption.
    const QRect markCell = d->FormGrid->visualRect(d->FormGrid->model()->index(1, 0));
    QTest::mouseClick(d->FormGrid->viewport(), Qt::LeftButton, {}, markCell.center());
    EXPECT_FALSE(d->RowMarked(1));
    const QRect captionCell = d->FormGrid->visualRect(d->FormGrid->model()->index(2, 1));
    QTest::mouseDClick(d->FormGrid->viewport(), Qt::LeftButton, {}, captionCell.center());
    EXPECT_FALSE(d->RowMarked(2));
    EXPECT_EQ(d->FormGrid->item(2, 1)->foreground().color(), QColor(Qt::gray));

    // Without a grid the dataset's fields are offered.
    TSaveTableGetColumnsForm fields;
    fields.ThData = ds.get();
    fields.Table->TableName = tmp.file(QStringLiteral("b.xml"));
    fields.FormShow();
    // With no grid there are no hidden columns to respect, so NOTE is offered and the captions are
    // plain field names.
    EXPECT_EQ(rowFields(fields), (QStringList{"ID", "NAME", "PRICE", "QTY", "NOTE"}));
    fields.ShowRowInStatus(4);
    EXPECT_EQ(fields.StatusText(), QStringLiteral("Поле : NOTE"));
}

// No extension, a bare trailing dot and ".db" start at level 5, ".dbf" starts at 0, and letter
// case does not matter. For other targets, such as text and workbooks, the level is -1 and both
// the box and its label are hidden.
TEST_F(TableSaverTest, LevelBoxFollowsTheTargetsExtension)
{
    const struct
    {
        const char *name;
        const char *level;
        bool visible;
    } cases[] = {{"PRICE", "5", true},  {"price.db", "5", true},  {"price.dbf", "0", true}, {"PRICE.DBF", "0", true},
                 {"a.txt", "-1", false}, {"a.xls", "-1", false}, {"a.", "5", true}};
    for (const auto &c : cases) {
        auto d = columnsDialog(tmp.file(QString::fromLatin1(c.name)));
        EXPECT_EQ(d->EditVersion->text(), QString::fromLatin1(c.level)) << c.name;
        // The dialog is not on screen, so isVisible would be false in all cases. isVisibleTo tells
        // whether the box would appear if the dialog were shown.
        EXPECT_EQ(d->EditVersion->isVisibleTo(d.get()), c.visible) << c.name;
        EXPECT_EQ(d->LabVersion->isVisibleTo(d.get()), c.visible) << c.name;
    }
}

// --- formats --------------------------------------------------------------------------------

TEST_F(TableSaverTest, DbfTargetsFollowTheChosenDriver)
{
    struct Case
    {
        const char *name;
        // Counted from 1 as in the stored choice: 5 is filters[4], the built-in TDBF driver.
        int filter;  // 3 dBase, 4 FoxPro, 5 built-in
        TTableType type;
        // -1 means that the level is not compared for this driver.
        int level;
    };
    const Case cases[] = {{"PRICE.DBF", 5, ttDBase, 7}, {"dbase.dbf", 3, ttDBase, -1}, {"fox.dbf", 4, ttFoxPro, -1}};
    for (const Case &c : cases) {
        auto d = columnsDialog(tmp.file(QString::fromLatin1(c.name)));
        // These two flags stand in for the choice made in the save dialog, which this test skips.
        // With both false the file goes to the dBase driver.
        d->UseNativeDBF = c.filter == 5;
        d->UseFoxPro = c.filter == 4;
        d->BitBtnOkClick();
        ASSERT_TRUE(d->Exported()) << c.name;
        TTable t;
        t.TableName = tmp.file(QString::fromLatin1(c.name));
        t.Open();
        EXPECT_EQ(t.ActualType(), c.type) << c.name;
        if (c.level > 0) {
            EXPECT_EQ(t.TableLevel, c.level) << c.name;
        }
        EXPECT_EQ(t.LanguageByte, 38) << c.name;
        ASSERT_EQ(t.RecordCount(), 3) << c.name;
        EXPECT_EQ(t.FieldCount(), 4) << c.name;
        EXPECT_EQ(t.Fields(0)->AsInteger(), 1);
        t.Next();
        EXPECT_EQ(t.Fields(1)->AsString(), QStringLiteral("Бинт")) << c.name;
        EXPECT_DOUBLE_EQ(t.Fields(2)->AsFloat(), 3.25) << c.name;
        EXPECT_EQ(t.Fields(3)->AsInteger(), 0) << c.name;
    }
    // Reads the file itself, bypassing the table engine. In a DBF header, byte 29 holds the
    // language driver.
    QFile raw(tmp.file(QStringLiteral("PRICE.DBF")));
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    const QByteArray header = raw.read(32);
    EXPECT_EQ(quint8(header[29]), 38) << "language byte of the built-in driver";
}

TEST_F(TableSaverTest, NamesWithoutExtensionGoToTheBuiltInDriverAtLevelSeven)
{
    // Puts the cursor on the second row. The export walks through the whole dataset, and from the
    // first or last row a cursor that was not put back could go unnoticed.
    ds->First();
    ds->Next();
    auto d = columnsDialog(tmp.file(QStringLiteral("PRICE")));
    EXPECT_EQ(d->EditVersion->text(), QStringLiteral("5"));
    d->BitBtnOkClick();
    ASSERT_TRUE(d->Exported());
    TTable t;
    t.TableName = tmp.file(QStringLiteral("PRICE.dbf"));
    t.Open();
    EXPECT_EQ(t.ActualType(), ttDBase);
    // The box showed 5, yet the table is dBase level 7: without an extension the built-in driver
    // decides the level, and ".dbf" is added to the name.
    EXPECT_EQ(t.TableLevel, 7);
    EXPECT_EQ(t.RecordCount(), 3);
    EXPECT_EQ(ds->FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("Бинт")) << "back on the record it was on";
    EXPECT_FALSE(ds->ControlsDisabled());
}

TEST_F(TableSaverTest, ShortenedFieldNamesComeBackAsCaptionsAndInTheVariant)
{
    auto d = columnsDialog(tmp.file(QStringLiteral("dbase.dbf")));
    d->BitBtnOkClick();
    ASSERT_TRUE(d->Exported());
    TTable t;
    t.TableName = tmp.file(QStringLiteral("dbase.dbf"));
    t.Open();
    // A DBF field name holds at most 10 characters, so the title Наименование товара cannot be
    // kept whole. Only its first five letters are compared, ignoring case, and the exact shortened
    // form is left open.
    const QString written = t.Fields(1)->FieldName();
    EXPECT_LE(written.size(), 10);
    EXPECT_TRUE(QStringLiteral("Наименование товара").startsWith(written.left(5), Qt::CaseInsensitive)) << written.toStdString();
    // The name used in the file is written back into the dialog's row before the variant is
    // stored, so the dialog, the variant and the table agree.
    EXPECT_EQ(d->RowCaption(1), written);
    const QString variant = kw::fromWin1251(tmp.read(QStringLiteral("TableSaver/TGoodsForm.Grid1.ini")));
    EXPECT_TRUE(variant.contains(QStringLiteral("Column002Title=") + written + QStringLiteral("\r\n"))) << variant.toStdString();
}

TEST_F(TableSaverTest, AutoIncrementColumnsAreWrittenAsIntegers)
{
    for (const char *name : {"auto.db", "auto.dbf", "auto2.dbf", "auto.cds", "auto.xml"}) {
        auto d = columnsDialog(tmp.file(QString::fromLatin1(name)));
        // Sends auto2.dbf through the built-in driver, while auto.dbf takes the other path.
        // QByteArray compares the characters, not the pointers.
        d->UseNativeDBF = QByteArray(name) == "auto2.dbf";
        d->BitBtnOkClick();
        ASSERT_TRUE(d->Exported()) << name;
        const QString file = tmp.file(QString::fromLatin1(name));
        // Tables and client datasets are opened differently, but both are checked through their
        // common base class.
        std::unique_ptr<TDataSet> back;
        if (file.endsWith(QLatin1String(".cds")) || file.endsWith(QLatin1String(".xml"))) {
            auto cds = std::make_unique<TClientDataSet>();
            cds->LoadFromFile(file);
            back = std::move(cds);
        } else {
            auto t = std::make_unique<TTable>();
            t->TableName = file;
            t->Open();
            back = std::move(t);
        }
        const TFieldType id = back->Fields(0)->DataType();
        // Some DBF files give the whole number back as a large integer, which is accepted for
        // ".dbf" names alone. An auto-increment type fails in all formats.
        EXPECT_TRUE(id == ftInteger || (id == ftLargeint && QByteArray(name).endsWith(".dbf"))) << name << " " << int(id);
        EXPECT_EQ(back->RecordCount(), 3) << name;
        back->Last();
        EXPECT_EQ(back->Fields(0)->AsInteger(), 3) << name;
        EXPECT_EQ(back->Fields(1)->AsString(), QStringLiteral("Йод")) << name;
    }
}

TEST_F(TableSaverTest, TextFormatsWriteTheChosenColumns)
{
    // The extension is in capitals, so this also covers recognising the format regardless of case.
    auto d = columnsDialog(tmp.file(QStringLiteral("A.TXT")), true);
    d->setRowMarked(2, false);
    d->setRowCaption(3, QStringLiteral("Кол-во"));
    d->BitBtnOkClick();
    ASSERT_TRUE(d->Exported());
    const QStringList tab = kw::fromWin1251(tmp.read(QStringLiteral("A.TXT"))).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(tab.size(), 4);
    EXPECT_EQ(tab[0], QStringLiteral("iD\tНаименование товара\tКол-во"));
    EXPECT_EQ(tab[1], QStringLiteral("1\tАспирин\t10"));
    EXPECT_EQ(tab[2], QStringLiteral("2\tБинт\t0")) << "zeros are kept";
    // The tab text is shown in the document viewer.
    TSeeDocForm *viewer = nullptr;
    // Nothing hands the viewer back to the caller, so it is searched for among the top-level
    // windows. There is no main form here, so it is not placed inside an MDI area. TearDown frees
    // it.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *v = qobject_cast<TSeeDocForm *>(w))
            viewer = v;
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->FileName(), tmp.file(QStringLiteral("A.TXT")));
    EXPECT_TRUE(viewer->Editor->toPlainText().contains(QStringLiteral("Аспирин")));

    auto c = columnsDialog(tmp.file(QStringLiteral("A.CSV")), true);
    c->BitBtnOkClick();
    ASSERT_TRUE(c->Exported());
    const QStringList csv = kw::fromWin1251(tmp.read(QStringLiteral("A.CSV"))).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(csv.size(), 4);
    // All four columns are back, although the text export above left PRICE out: a new dialog
    // starts with its rows marked and does not read the stored default variant.
    EXPECT_EQ(csv[0].split(u';').size(), 4);
    EXPECT_TRUE(csv[3].startsWith(QStringLiteral("3;"))) << csv[3].toStdString();
    // The text file is absent from this list because it went to the viewer instead of the
    // associated program.
    EXPECT_EQ(openedResults, QStringList{tmp.file(QStringLiteral("A.CSV"))});
}

TEST_F(TableSaverTest, WorkbooksAndDocumentsTakeTheChosenColumns)
{
    auto x = columnsDialog(tmp.file(QStringLiteral("book.xls")), false);
    x->setRowMarked(0, false);
    x->BitBtnOkClick();
    ASSERT_TRUE(x->Exported());
    QFile book(tmp.file(QStringLiteral("book.xls")));
    ASSERT_TRUE(book.open(QIODevice::ReadOnly));
    // "PK" opens a ZIP archive, so the file named ".xls" holds a zipped workbook.
    EXPECT_EQ(book.read(2), "PK") << "workbook content without LibreOffice";
    EXPECT_TRUE(openedResults.isEmpty());

    auto w = columnsDialog(tmp.file(QStringLiteral("list.doc")), false);
    w->setRowMarked(2, false);
    w->setRowCaption(1, QStringLiteral("Товар"));
    w->BitBtnOkClick();
    ASSERT_TRUE(w->Exported());
    const QByteArray rtf = tmp.read(QStringLiteral("list.doc"));
    EXPECT_TRUE(rtf.startsWith("{\\rtf1"));
    // One header row and three data rows.
    EXPECT_EQ(rtf.count("\\row"), 4);
    // The line break in the pattern keeps \cellx, which defines column edges, out of the count.
    // Four rows of three cells make 12; ID is among them again although the workbook export left
    // it out.
    EXPECT_EQ(rtf.count("\\cell\n"), 12) << "three chosen columns per row";
}

// Covers two refusals, an extension with no writer and a level that is not a number. Both report
// through a message box, leave Exported false and store no variant.
TEST_F(TableSaverTest, UnknownExtensionsAndBadLevelsAreRefusedWithoutAVariant)
{
    MessageBoxes boxes;
    setDefaultModalAnswer(boxes.answer());
    auto p = columnsDialog(tmp.file(QStringLiteral("A.PDF")));
    p->BitBtnOkClick();
    EXPECT_FALSE(p->Exported());
    auto l = columnsDialog(tmp.file(QStringLiteral("lvl.db")));
    l->EditVersion->setText(QStringLiteral("семь"));
    l->BitBtnOkClick();
    EXPECT_FALSE(l->Exported());
    ASSERT_EQ(boxes.texts.size(), 2);
    // The extension is quoted as it was typed, in capitals.
    EXPECT_EQ(boxes.texts[0], QStringLiteral("Не знаю способов сохранить в таблице указанного формата: .PDF"));
    EXPECT_TRUE(boxes.texts[1].startsWith(QStringLiteral("Не могу сохранить данные\n\nСообщение: "))) << boxes.texts[1].toStdString();
    EXPECT_FALSE(QFileInfo::exists(variantFolder() + QStringLiteral("TGoodsForm.Grid1.ini")));
    EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("A.PDF"))));
}

TEST_F(TableSaverTest, AFailureHalfwayKeepsThePartialTableAndShowsTheDialogAgain)
{
    // Row 3 holds a word a Paradox short field cannot take.
    ds->Last();
    ds->Edit();
    // A Paradox short field is a signed 16-bit number and ends at 32767. The dataset's word field
    // goes up to 65535, so 40000 is accepted here and fails during the export.
    ds->FieldByName(QStringLiteral("QTY")).setAsInteger(40000);
    ds->Post();
    MessageBoxes boxes;
    int shown = 0;
    // The save dialog offers the given file; it is taken as it is.
    pushModalAnswer([](QDialog *d) {
        ASSERT_NE(qobject_cast<QFileDialog *>(d), nullptr);
        d->accept();
    });
    // The queue mirrors the expected course: save dialog, column dialog confirmed, error box,
    // column dialog once more and cancelled. A step that is missing or out of order hands an
    // answer to the wrong dialog.
    pushModalAnswer([&](QDialog *d) {
        ++shown;
        qobject_cast<TSaveTableGetColumnsForm *>(d)->BtnOk->click();
    });
    pushModalAnswer(boxes.answer());
    pushModalAnswer([&](QDialog *d) {
        ++shown;
        auto *cols = qobject_cast<TSaveTableGetColumnsForm *>(d);
        EXPECT_EQ(cols->RowCount(), 4) << "rows as they were";
        d->reject();
    });
    SaveGridToFile(grid, QString(), tmp.file(QStringLiteral("half.db")), true);
    EXPECT_EQ(shown, 2);
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts[0].startsWith(QStringLiteral("Не могу сохранить данные\n\nСообщение: "))) << boxes.texts[0].toStdString();
    EXPECT_TRUE(boxes.texts[0].contains(QStringLiteral("40000"))) << boxes.texts[0].toStdString();
    TTable t;
    t.TableName = tmp.file(QStringLiteral("half.db"));
    t.Open();
    // Rows 1 and 2 were written before row 3 failed, and the file is not removed.
    EXPECT_EQ(t.RecordCount(), 2) << "the rows written before the failure stay";
    EXPECT_FALSE(QFileInfo::exists(variantFolder() + QStringLiteral("TGoodsForm.Grid1.ini")));
    EXPECT_FALSE(ds->ControlsDisabled());
}

// Table formats go to TSeeTableForm, not to the text viewer or an outside program. The viewer
// opens the written file, so its three records show that the export could be read back.
TEST_F(TableSaverTest, TableResultsOpenInTheTableViewer)
{
    auto d = columnsDialog(tmp.file(QStringLiteral("shown.db")), true);
    d->BitBtnOkClick();
    ASSERT_TRUE(d->Exported());
    TSeeTableForm *viewer = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *v = qobject_cast<TSeeTableForm *>(w))
            viewer = v;
    ASSERT_NE(viewer, nullptr);
    ASSERT_NE(viewer->Grid->DataSet(), nullptr);
    EXPECT_EQ(viewer->Grid->DataSet()->RecordCount(), 3);
}

// --- the viewers inside an MDI frame --------------------------------------------------------

TEST_F(TableSaverTest, ViewersBecomeMdiChildrenAndKeepTheirPlacement)
{
    QMainWindow main;
    auto *area = new QMdiArea;
    main.setCentralWidget(area);
    main.show();
    // Viewers created from here on place themselves inside this window's MDI area and become the
    // content of a subwindow.
    setMainForm(&main);
    {
        auto *doc = new TSeeDocForm;
        EXPECT_NE(qobject_cast<QMdiSubWindow *>(doc->parentWidget()), nullptr);
        doc->resize(333, 222);
        // The subwindow is the viewer's parent, so deleting it frees the viewer too, and the size
        // is stored on the way out. Deleting only the viewer would leave an empty subwindow
        // behind.
        delete doc->parentWidget();
    }
    auto *table = new TSeeTableForm;
    EXPECT_NE(qobject_cast<QMdiSubWindow *>(table->parentWidget()), nullptr);
    delete table->parentWidget();
    // The main window is a local variable, so the program has to forget it before it is destroyed
    // at the end of the test.
    setMainForm(nullptr);
    EXPECT_EQ(area->subWindowList().size(), 0);
    // The document viewer's size was kept.
    kw::detail::resetFormPlacements();
    // Reads the width from the placements file itself, after the reset, so a value held only in
    // memory would not be enough.
    TMemIniFile placements(kw::detail::formPlacementsFileName());
    EXPECT_EQ(placements.ReadInteger(QStringLiteral("SeeDocForm"), QStringLiteral("Width"), 0), 333);
}
