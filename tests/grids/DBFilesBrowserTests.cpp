// The database file-store browser on an in-memory store: the folder tree and
// its sums, sorting, the file actions with their questions answered through
// the modal-answer queue, export kept inside the chosen folder, the picker and
// the settings it keeps.

#include "core/QueryStringUnit.h"
#include "core/kwConfirmUnit.h"
#include "core/kwIniUnit.h"
#include "core/kwLocalization.h"
#include "core/kwShowHintUnit.h"
#include "grids/DBFilesInterfaceDialogImportParamsUnit.h"
#include "grids/kwDBFilesInterfaceDialogUnit.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/Dialogs.h"
#include "platform/widgets/VirtualStringTree.h"

#include "support/MemoryDBFiles.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>

#include <gtest/gtest.h>

using kw::test::MemoryDBFiles;
namespace kww = kw::widgets;

namespace {

class BrowserTest : public kw::test::TempDirTest
{
protected:
    void SetUp() override
    {
        kw::test::TempDirTest::SetUp();
        store = new MemoryDBFiles(qApp);
        CloseHints();
    }
    void TearDown() override
    {
        kww::clearModalAnswers();
        TkwDBFilesInterfaceDialogForm::ChooseDirectoryHook = nullptr;
        TkwDBFilesInterfaceDialogForm::ChooseFilesHook = nullptr;
        CloseHints();
        delete store;
    }
    std::unique_ptr<TkwDBFilesInterfaceDialogForm> open()
    {
        auto form = std::make_unique<TkwDBFilesInterfaceDialogForm>(nullptr, false);
        form->setAttribute(Qt::WA_DeleteOnClose, false);
        return form;
    }
    // Names of the nodes under parent (the root when null) in display order.
    static QStringList children(TkwDBFilesInterfaceDialogForm &f, TVirtualNode *parent = nullptr)
    {
        QStringList l;
        TVirtualNode *p = parent ? parent : f.TreeView->RootNode();
        for (const auto &c : p->Children)
            l << f.NodeRec(c.get())->Name;
        return l;
    }
    static void select(TkwDBFilesInterfaceDialogForm &f, const QStringList &names)
    {
        f.TreeView->selectionModel()->clearSelection();
        for (const QString &n : names) {
            TVirtualNode *node = f.FindNode(n);
            ASSERT_NE(node, nullptr) << n.toStdString();
            f.TreeView->selectionModel()->select(f.TreeView->IndexFromNode(node),
                                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
            f.TreeView->selectionModel()->setCurrentIndex(f.TreeView->IndexFromNode(node),
                                                          QItemSelectionModel::NoUpdate);
        }
    }
    static void answerString(const QString &text)
    {
        kww::pushModalAnswer([text](QDialog *d) {
            auto *form = qobject_cast<TQueryStringForm *>(d);
            ASSERT_NE(form, nullptr);
            form->EditValue->setEditText(text);
            form->Button1->click();
        });
    }
    // An open alert with this text, warning or plain.
    static bool hint(const QString &text)
    {
        return FindHint(text, kwText::Warning()) != nullptr || FindHint(text, QString()) != nullptr;
    }

    MemoryDBFiles *store = nullptr;
};

}  // namespace

TEST(DBFilesBrowserNoStore, OpeningFailsWithTheMessage)
{
    const QString text =
        QStringLiteral("В приложении не найден интерфейс внутреннего хранения файлов\rПродолжение работы невозможно");
    try {
        TkwDBFilesInterfaceDialogForm form;
        FAIL() << "opened without a store";
    } catch (const kw::Exception &e) {
        EXPECT_EQ(e.message(), text);
    }
    try {
        SelectDBFile(QStringLiteral("scripts"));
        FAIL() << "picker opened without a store";
    } catch (const kw::Exception &e) {
        EXPECT_EQ(e.message(), text);
    }
}

TEST_F(BrowserTest, FoldersAreMadeFromNamesAndSumTheFilesBelow)
{
    store->Put(QStringLiteral("a\\b\\c.txt"), QByteArray(1234, 'x'), TDateTime(45000.5), TDateTime(45010.25));
    auto f = open();
    TVirtualNode *a = f->FindNode(QStringLiteral("a"));
    TVirtualNode *ab = f->FindNode(QStringLiteral("A\\B"));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(ab, nullptr);
    for (TVirtualNode *folder : {a, ab}) {
        const TDBFileNodeRec *r = f->NodeRec(folder);
        EXPECT_FALSE(r->IsFile);
        EXPECT_EQ(r->Count, 1);
        EXPECT_EQ(r->FileSize, 1234);
        EXPECT_EQ(r->RealSize, 2468);
        EXPECT_EQ(double(r->DT), 45000.5);
        EXPECT_EQ(double(r->REGDT), 45010.25);
        EXPECT_EQ(r->Kind, QStringLiteral("Виртуальная папка"));
        EXPECT_EQ(f->TreeView->GetText(folder, 0, ttStatic), QStringLiteral("файлов: 1"));
    }
    EXPECT_EQ(f->NodeRec(ab)->Name, QStringLiteral("b"));
    EXPECT_EQ(children(*f), QStringList{QStringLiteral("a")});

    // A second file adds to the folders it is in, and the later dates win.
    f->AddFileNode(QStringLiteral("a\\d.pas"), true, 100, 150, TDateTime(45020.0), TDateTime(45005.0));
    EXPECT_EQ(f->NodeRec(a)->Count, 2);
    EXPECT_EQ(f->NodeRec(a)->FileSize, 1334);
    EXPECT_EQ(double(f->NodeRec(a)->DT), 45020.0);
    EXPECT_EQ(double(f->NodeRec(a)->REGDT), 45010.25);
    EXPECT_EQ(f->NodeRec(ab)->Count, 1);

    TVirtualNode *c = f->FindNode(QStringLiteral("a\\b\\c.txt"));
    EXPECT_EQ(f->TreeView->GetText(c, 1), QStringLiteral("TXT"));
    EXPECT_EQ(f->TreeView->GetText(c, 2).remove(QRegularExpression(QStringLiteral("\\D"))), QStringLiteral("1234"));
    EXPECT_NE(f->TreeView->GetText(c, 2), QStringLiteral("1234"));  // grouped
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^15\\D03\\D2023 12:00$")).match(f->TreeView->GetText(c, 4)).hasMatch())
        << f->TreeView->GetText(c, 4).toStdString();
    EXPECT_TRUE(f->TreeView->GetText(c, 0, ttStatic).isEmpty());
    // The same name again is the node that is there.
    EXPECT_EQ(f->AddFileNode(QStringLiteral("a\\b\\c.txt"), true, 1, 1, TDateTime(1.0), TDateTime(1.0)), c);
    EXPECT_EQ(f->NodeRec(a)->Count, 2);
}

TEST_F(BrowserTest, KindsFollowTheExtension)
{
    const std::pair<const char *, const char *> kinds[] = {
        {"run.exe", "Приложение"},     {"r.QRS", "Отчет QuickReport"}, {"r.qrsa", "Отчет QuickReport"},
        {"r.frf", "Отчет FastReport"}, {"r.fr3", "Отчет FastReport"},  {"t.xls", "Отчет Excel"},
        {"s.pas", "Скрипт PAS"},       {"g.ini", "INI"},               {"noext", ""},
    };
    for (const auto &[name, kind] : kinds)
        store->Put(QString::fromUtf8(name), "1");
    auto f = open();
    for (const auto &[name, kind] : kinds)
        EXPECT_EQ(f->NodeRec(f->FindNode(QString::fromUtf8(name)))->Kind, QString::fromUtf8(kind)) << name;
}

TEST_F(BrowserTest, SortingKeepsFoldersFirstAndDatesNewestFirst)
{
    store->Put(QStringLiteral("big.txt"), QByteArray(300, 'x'), TDateTime(45003.0), TDateTime(45001.0));
    store->Put(QStringLiteral("small.txt"), QByteArray(10, 'x'), TDateTime(45001.0), TDateTime(45003.0));
    store->Put(QStringLiteral("mid.txt"), QByteArray(100, 'x'), TDateTime(45002.0), TDateTime(45002.0));
    store->Put(QStringLiteral("zdir\\inner.txt"), QByteArray(5, 'x'), TDateTime(45005.0), TDateTime(45001.0));
    store->Put(QStringLiteral("Adir\\inner.txt"), QByteArray(5000, 'x'), TDateTime(45010.0), TDateTime(45000.5));
    auto f = open();
    // Without saved settings the names sort upwards, folders first.
    EXPECT_EQ(children(*f), (QStringList{"Adir", "zdir", "big.txt", "mid.txt", "small.txt"}));
    struct Case
    {
        int column;
        TSortDirection direction;
        QStringList order;
    };
    const Case cases[] = {
        {2, sdAscending, {"zdir", "Adir", "small.txt", "mid.txt", "big.txt"}},
        {2, sdDescending, {"Adir", "zdir", "big.txt", "mid.txt", "small.txt"}},
        {4, sdAscending, {"Adir", "zdir", "big.txt", "mid.txt", "small.txt"}},
        {4, sdDescending, {"zdir", "Adir", "small.txt", "mid.txt", "big.txt"}},
        {5, sdAscending, {"zdir", "Adir", "small.txt", "mid.txt", "big.txt"}},
        {0, sdAscending, {"Adir", "zdir", "big.txt", "mid.txt", "small.txt"}},
        {0, sdDescending, {"zdir", "Adir", "small.txt", "mid.txt", "big.txt"}},
    };
    for (const Case &c : cases) {
        f->TreeView->SetSortColumn(c.column);
        f->TreeView->SetSortDirection(c.direction);
        f->TreeView->SortTree(c.column, c.direction);
        EXPECT_EQ(children(*f), c.order) << c.column << " " << c.direction;
    }
    // Header clicks: another column becomes the sort column, the same one turns the direction.
    f->TreeView->SetSortColumn(0);
    f->TreeView->SetSortDirection(sdAscending);
    f->TreeView->OnHeaderClick(f->TreeView, 2, Qt::LeftButton, Qt::NoModifier);
    EXPECT_EQ(f->TreeView->SortColumn(), 2);
    EXPECT_EQ(f->TreeView->SortDirection(), sdAscending);
    f->TreeView->OnHeaderClick(f->TreeView, 2, Qt::LeftButton, Qt::NoModifier);
    EXPECT_EQ(f->TreeView->SortDirection(), sdDescending);
    f->TreeView->OnHeaderClick(f->TreeView, 3, Qt::RightButton, Qt::NoModifier);
    EXPECT_EQ(f->TreeView->SortColumn(), 2);
}

TEST_F(BrowserTest, CopyRefusesItsOwnNameAndAsksBeforeReplacing)
{
    store->Put(QStringLiteral("a\\b\\c.txt"), "source");
    store->Put(QStringLiteral("a\\other.txt"), "other");
    auto f = open();
    select(*f, {QStringLiteral("a\\b\\c.txt")});
    answerString(QStringLiteral("A\\B\\C.TXT"));
    f->ActionCopyExecute();
    EXPECT_TRUE(hint(QStringLiteral("Нельзя копировать файл в самого себя")));
    EXPECT_FALSE(store->Calls.join(u'\n').contains(QStringLiteral("CopyFile")));

    // Onto an existing file: "Нет" keeps it, "Да" replaces it.
    answerString(QStringLiteral("a\\other.txt"));
    kww::pushModalResult(2);
    f->ActionCopyExecute();
    EXPECT_EQ(store->Content(QStringLiteral("a\\other.txt")), QByteArray("other"));
    select(*f, {QStringLiteral("a\\b\\c.txt")});
    answerString(QStringLiteral("a\\other.txt"));
    kww::pushModalResult(mrOk);
    f->ActionCopyExecute();
    EXPECT_EQ(store->Content(QStringLiteral("a\\other.txt")), QByteArray("source"));

    // A new name: copied, shown and focused.
    select(*f, {QStringLiteral("a\\b\\c.txt")});
    answerString(QStringLiteral("new/copy.txt"));
    f->ActionCopyExecute();
    EXPECT_EQ(store->Content(QStringLiteral("new\\copy.txt")), QByteArray("source"));
    ASSERT_NE(f->FocusedNode(), nullptr);
    EXPECT_EQ(f->NodeRec(f->FocusedNode())->FullName, QStringLiteral("new\\copy.txt"));

    // A folder cannot be copied.
    select(*f, {QStringLiteral("a")});
    f->ActionCopyExecute();
    EXPECT_TRUE(hint(QStringLiteral("Выделяемый объект должен быть файлом.")));
    EXPECT_EQ(kww::pendingModalAnswers(), 0);
}

TEST_F(BrowserTest, RenameRefusesAnExistingNameAndMovesTheNode)
{
    store->Put(QStringLiteral("s\\one.pas"), "1");
    store->Put(QStringLiteral("s\\two.pas"), "2");
    auto f = open();
    select(*f, {QStringLiteral("s\\one.pas")});
    answerString(QStringLiteral("s\\TWO.pas"));
    f->ActionRenameExecute();
    EXPECT_TRUE(hint(QStringLiteral("Файл с именем \"s\\TWO.pas\" существует")));
    EXPECT_TRUE(store->Has(QStringLiteral("s\\one.pas")));

    answerString(QStringLiteral("t\\one.pas"));
    f->ActionRenameExecute();
    EXPECT_FALSE(store->Has(QStringLiteral("s\\one.pas")));
    EXPECT_TRUE(store->Has(QStringLiteral("t\\one.pas")));
    EXPECT_EQ(f->FindNode(QStringLiteral("s\\one.pas")), nullptr);
    EXPECT_EQ(f->NodeRec(f->FocusedNode())->FullName, QStringLiteral("t\\one.pas"));
    EXPECT_EQ(f->NodeRec(f->FindNode(QStringLiteral("s")))->Count, 1);
}

TEST_F(BrowserTest, DeletingAFolderDeletesEverythingBelowIt)
{
    store->Put(QStringLiteral("a\\b\\c.txt"), "1");
    store->Put(QStringLiteral("a\\d.txt"), "2");
    store->Put(QStringLiteral("keep.txt"), "3");
    auto f = open();
    select(*f, {QStringLiteral("a")});
    kww::pushModalResult(2);  // "Нет"
    f->ActionDeleteFilesExecute();
    EXPECT_EQ(store->Names().size(), 3);

    kww::pushModalResult(mrOk);
    f->ActionDeleteFilesExecute();
    EXPECT_EQ(store->Names(), QStringList{QStringLiteral("keep.txt")});
    EXPECT_EQ(f->FindNode(QStringLiteral("a")), nullptr);
    EXPECT_EQ(children(*f), QStringList{QStringLiteral("keep.txt")});
    EXPECT_TRUE(hint(QStringLiteral("Операция завершена, удалено файлов: 2")));
}

TEST_F(BrowserTest, StoreErrorsStopTheAction)
{
    store->Put(QStringLiteral("a.txt"), "1");
    store->Put(QStringLiteral("b.txt"), "2");
    auto f = open();
    store->FailOn = QStringLiteral("DeleteFile");
    EXPECT_THROW(f->DeleteFiles({QStringLiteral("a.txt"), QStringLiteral("b.txt")}), kw::Exception);
    EXPECT_EQ(store->Calls.filter(QStringLiteral("DeleteFile")).size(), 1);
    EXPECT_TRUE(store->Has(QStringLiteral("b.txt")));
}

TEST_F(BrowserTest, ExportRecreatesFoldersAndRefusesNamesThatLeaveTheTarget)
{
    store->Put(QStringLiteral("x\\y.txt"), "inside");
    store->Put(QStringLiteral("..\\evil.txt"), "escape");
    store->Put(QStringLiteral("x\\..\\..\\evil2.txt"), "escape");
    store->Put(QStringLiteral("\\root.txt"), "root");
    store->Put(QStringLiteral("C:\\win.txt"), "drive");
    const QString target = tmp.file(QStringLiteral("out/deeper"));
    QDir().mkpath(target);
    auto f = open();
    f->TreeView->selectAll();
    TkwDBFilesInterfaceDialogForm::ChooseDirectoryHook = [&](QWidget *, const QString &caption) {
        EXPECT_EQ(caption, QStringLiteral("Укажите каталог для экспорта:"));
        return target;
    };
    f->ActionExportExecute();
    EXPECT_EQ(tmp.read(QStringLiteral("out/deeper/x/y.txt")), QByteArray("inside"));
    EXPECT_TRUE(hint(QStringLiteral("Операция завершена, скопировано файлов: 1")));
    EXPECT_TRUE(hint(QStringLiteral("Файл \"..\\evil.txt\" не выгружен: имя выводит за пределы каталога экспорта")));
    EXPECT_FALSE(QFile::exists(tmp.file(QStringLiteral("out/evil.txt"))));
    EXPECT_FALSE(QFile::exists(tmp.file(QStringLiteral("evil2.txt"))));
    EXPECT_FALSE(QFile::exists(QStringLiteral("/root.txt")) && store->Calls.join(u' ').contains(u"/root.txt"));
    EXPECT_EQ(store->Calls.filter(QStringLiteral("ExportToFile")).size(), 1);

    const std::pair<const char *, bool> names[] = {
        {"a.txt", true},   {"a\\b\\c.txt", true}, {"a/b.txt", true},     {"..\\a", false}, {"a\\..\\b", false},
        {"\\a", false},    {"/a", false},         {"C:\\a", false},      {"c:a", false},   {"a\\.\\b", false},
        {"", false},       {"a\\\\b", false},
    };
    for (const auto &[name, ok] : names) {
        const QString path = TkwDBFilesInterfaceDialogForm::ExportTargetPath(target, QString::fromUtf8(name));
        EXPECT_EQ(!path.isEmpty(), ok) << name;
        if (ok) {
            EXPECT_TRUE(path.startsWith(target + u'/')) << name;
        }
    }

    // Nothing selected: nothing asked.
    f->TreeView->selectionModel()->clearSelection();
    f->ActionExportExecute();
    EXPECT_TRUE(hint(QStringLiteral("Необходимо выбрать файлы или каталоги")));
}

TEST_F(BrowserTest, AddingFilesCountsWhatWasStoredIntoTheSelectedFolder)
{
    store->Put(QStringLiteral("docs\\old.txt"), "old");
    const QString one = tmp.write(QStringLiteral("disk/one.txt"), "1");
    const QString two = tmp.write(QStringLiteral("disk/two.frf"), "22");
    auto f = open();
    select(*f, {QStringLiteral("docs\\old.txt")});
    TkwDBFilesInterfaceDialogForm::ChooseFilesHook = [&](QWidget *) {
        return QStringList{one, tmp.file(QStringLiteral("disk/missing.txt")), two};
    };
    f->ActionAddFilesExecute();
    EXPECT_EQ(store->Content(QStringLiteral("docs\\one.txt")), QByteArray("1"));
    EXPECT_EQ(store->Content(QStringLiteral("docs\\two.frf")), QByteArray("22"));
    EXPECT_TRUE(hint(QStringLiteral("Файл \"%1\" не найден").arg(tmp.file(QStringLiteral("disk/missing.txt")))));
    EXPECT_TRUE(hint(QStringLiteral("Операция копирования файлов в базу завершена. Скопировано файлов: 2")));
    EXPECT_EQ(f->NodeRec(f->FindNode(QStringLiteral("docs")))->Count, 3);
    EXPECT_EQ(f->NodeRec(f->FocusedNode())->FullName, QStringLiteral("docs\\two.frf"));
}

TEST_F(BrowserTest, AddingAFolderWithOrWithoutItsOwnName)
{
    tmp.write(QStringLiteral("src/a.txt"), "a");
    tmp.write(QStringLiteral("src/sub/b.txt"), "b");
    struct Case
    {
        bool createFolder;
        QStringList names;
    };
    const Case cases[] = {
        {true, {"lib\\src\\a.txt", "lib\\src\\sub\\b.txt"}},
        {false, {"lib\\a.txt", "lib\\sub\\b.txt"}},
    };
    for (const Case &c : cases) {
        store->Put(QStringLiteral("lib\\x.txt"), "x");
        auto f = open();
        select(*f, {QStringLiteral("lib")});
        TkwDBFilesInterfaceDialogForm::ChooseDirectoryHook = [&](QWidget *, const QString &) {
            return tmp.file(QStringLiteral("src"));
        };
        kww::pushModalAnswer([&c](QDialog *d) {
            auto *p = qobject_cast<TDBFilesInterfaceDialogImportParamsForm *>(d);
            ASSERT_NE(p, nullptr);
            (c.createFolder ? p->RadioCreateFolder : p->RadioToRoot)->setChecked(true);
            p->ButtonOk->click();
        });
        f->ActionAddDirExecute();
        for (const QString &n : c.names)
            EXPECT_TRUE(store->Has(n)) << n.toStdString();
        EXPECT_TRUE(hint(QStringLiteral("Операция завершена. Добавлено файлов: 2")));
        for (const QString &n : store->Names())
            if (n != QStringLiteral("lib\\x.txt"))
                store->DeleteFile(n);
        CloseHints();
    }
    // The options dialog itself: "Отмена" gives false and keeps the value.
    bool createFolder = true;
    kww::pushModalResult(mrCancel);
    EXPECT_FALSE(GetDBFilesInterfaceDialogImportParams(createFolder));
    EXPECT_TRUE(createFolder);
}

TEST_F(BrowserTest, CreatedFolderGoesBelowTheSelectedFilesFolder)
{
    store->Put(QStringLiteral("a\\f.txt"), "1");
    auto f = open();
    select(*f, {QStringLiteral("a\\f.txt")});
    answerString(QStringLiteral("new"));
    f->ActionCreateDirExecute();
    TVirtualNode *n = f->FindNode(QStringLiteral("a\\new"));
    ASSERT_NE(n, nullptr);
    EXPECT_FALSE(f->NodeRec(n)->IsFile);
    EXPECT_EQ(f->FocusedNode(), n);
    // Not stored: gone after a reload.
    f->ToolButton3Click();
    EXPECT_EQ(f->FindNode(QStringLiteral("a\\new")), nullptr);
}

TEST_F(BrowserTest, PickerFocusesTheFirstFileOfTheFolderAndReturnsTheChoice)
{
    store->Put(QStringLiteral("top.pas"), "t");
    store->Put(QStringLiteral("scripts\\b.pas"), "b");
    store->Put(QStringLiteral("SCRIPTS\\a.pas"), "a");
    store->Put(QStringLiteral("scripts\\sub\\z.pas"), "z");
    QString focused;
    kww::pushModalAnswer([&](QDialog *d) {
        auto *f = qobject_cast<TkwDBFilesInterfaceDialogForm *>(d);
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(f->IsDialog());
        EXPECT_TRUE(f->PanelSelect->isVisible());
        focused = f->NodeRec(f->FocusedNode())->FullName;
        f->ButtonOk->click();
    });
    EXPECT_EQ(SelectDBFile(QStringLiteral("scripts")), QStringLiteral("SCRIPTS\\a.pas"));
    EXPECT_EQ(focused, QStringLiteral("SCRIPTS\\a.pas"));

    // Nothing selected: a warning and the dialog again; then "Без выбора".
    kww::pushModalAnswer([](QDialog *d) {
        auto *f = qobject_cast<TkwDBFilesInterfaceDialogForm *>(d);
        f->TreeView->selectionModel()->clearSelection();
        f->ButtonOk->click();
    });
    kww::pushModalAnswer([](QDialog *d) { qobject_cast<TkwDBFilesInterfaceDialogForm *>(d)->btnNoVibor->click(); });
    EXPECT_EQ(SelectDBFile(), QString());
    EXPECT_TRUE(hint(QStringLiteral("Необходимо выделить выбираемый файл")));
    EXPECT_EQ(kww::pendingModalAnswers(), 0);

    kww::pushModalAnswer([](QDialog *d) { qobject_cast<TkwDBFilesInterfaceDialogForm *>(d)->BitBtnCancel->click(); });
    EXPECT_EQ(SelectDBFile(QStringLiteral("scripts")), QString());
}

TEST_F(BrowserTest, ColumnWidthsAndSortingAreKept)
{
    TkwIniFile ini(tmp.file(QStringLiteral("kw.ini")));
    ASSERT_EQ(DefaultIniFile, &ini);
    store->Put(QStringLiteral("a.txt"), "1");
    {
        auto f = open();
        EXPECT_EQ(f->TreeView->ColumnWidth(1), 145);
        EXPECT_FALSE(f->PanelSelect->isVisibleTo(f.get()));
        f->TreeView->SetColumnWidth(1, 200);
        f->TreeView->SetSortColumn(4);
        f->TreeView->SetSortDirection(sdDescending);
    }
    const QString section = QStringLiteral("TkwDBFilesInterfaceDialogForm");
    EXPECT_EQ(ini.ReadInteger(section, QStringLiteral("treeviewwidth1"), 0), 200);
    EXPECT_EQ(ini.ReadInteger(section, QStringLiteral("treeviewsortcolumn"), 0), 4);
    EXPECT_EQ(ini.ReadInteger(section, QStringLiteral("treeviewsortdirection"), 0), 1);
    auto f = open();
    EXPECT_EQ(f->TreeView->ColumnWidth(1), 200);
    EXPECT_EQ(f->TreeView->SortColumn(), 4);
    EXPECT_EQ(f->TreeView->SortDirection(), sdDescending);
}
