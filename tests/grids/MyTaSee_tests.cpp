// The administrator's editor of local tables and the data dictionary of an alias, on real
// table files in a folder of the test, with their windows offscreen.

#include "core/SettingsFolderUnit.h"
#include "core/kwAdminRight.h"
#include "core/kwMessageUnit.h"
#include "core/kwShowHintUnit.h"
#include "grids/DDForm.h"
#include "grids/MyTaSeeUnit.h"
#include "grids/kwdbGridSaver.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/tables/Query.h"
#include "platform/tables/Session.h"
#include "platform/tables/Table.h"
#include "platform/widgets/ComboEdit.h"
#include "platform/widgets/Dialogs.h"

#include "support/PortableProgram.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>

#include <gtest/gtest.h>

namespace {

namespace kww = kw::widgets;

// Fixture that gives each test its own program folder and data folder under a temporary one. The
// tests reach the same files in two ways: makeTable() by the full folder path, the windows by the
// alias APTEKA. The two must keep naming one folder.
class LocalTablesWindowsTest : public kw::test::TempDirTest
{
protected:
    void SetUp() override
    {
        // Ends in a slash because the program name is appended to it directly; `data` has none, so
        // users of it add "/" themselves.
        folder = tmp.path() + QStringLiteral("/prog/");
        data = tmp.path() + QStringLiteral("/data");
        QDir().mkpath(folder);
        QDir().mkpath(data);
        SetProgramFileNameForSettings(kw::test::portableProgram(folder + QStringLiteral("kavit")));
        SetGridLayoutDir(folder);
        SetGridLayoutCommonDir(folder);
        // Held in an optional so that it starts here, once the temporary folder is known, and ends
        // in TearDown() before the fixture itself is destroyed.
        tempScope.emplace(tmp.path());
        // The editor's constructor throws when this check answers false, so it has to be in place
        // before a test makes the window.
        SetAdminRightCheck([] { return true; });
        // With no animation steps an alert can be read right after the click that raised it.
        kw::detail::setAlertAnimationSteps(0);
        // Answers are queued globally: one left by an earlier test would be taken by the first
        // dialog of this one. Open alerts are cleared for the same reason, since lastAlert() reads
        // whatever is on top of the stack.
        kww::clearModalAnswers();
        CloseHints();
        // The alias store and the session's kept connections outlive a test: point the
        // alias at this test's folder and drop a connection made through it before.
        if (TDatabase *db = Session().FindDatabase(QStringLiteral("APTEKA")))
            Session().CloseDatabase(db);
        // Absent on the first run, present afterwards with the folder of an earlier test; hence
        // the check before deleting and the new alias below.
        if (Session().IsAlias(QStringLiteral("APTEKA")))
            Session().DeleteAlias(QStringLiteral("APTEKA"));
        Session().AddStandardAlias(QStringLiteral("APTEKA"), data, QStringLiteral("PARADOX"));
    }
    void TearDown() override
    {
        kww::clearModalAnswers();
        CloseHints();
        // An empty function takes the test's check out again, so that its lambda doesn't decide
        // for code that runs later.
        SetAdminRightCheck({});
        tempScope.reset();
        SetGridLayoutDir(QString());
        SetGridLayoutCommonDir(QString());
    }

    // ID, NAME rows; a Paradox table keyed on ID when `keyed`.
    void makeTable(const QString &file, int rows, bool keyed = false)
    {
        // Writes through a table object of its own and by path, so the file is complete without
        // the alias being used. No table type is set: the extension in `file` is all that tells a
        // DBF from a Paradox table.
        TTable t;
        t.DatabaseName = data;
        t.TableName = file;
        t.FieldDefs.Add(QStringLiteral("ID"), ftInteger);
        t.FieldDefs.Add(QStringLiteral("NAME"), ftString, 20);
        t.FieldDefs.Add(QStringLiteral("NOTE"), ftMemo);
        // Has to come before CreateTable() so that the key is made together with the table. The
        // dictionary later lists this index as "*", not by the name given here.
        if (keyed)
            t.AddIndex(QStringLiteral("PK"), QStringLiteral("ID"), ixPrimary | ixUnique);
        t.CreateTable();
        t.Open();
        // IDs run from 1 to `rows` without gaps. The filters and queries count on it: "ID > 1" of
        // 2 rows leaves 1, "ID >= 2" of 4 rows leaves 3.
        for (int i = 1; i <= rows; ++i) {
            t.Append();
            t.FieldByName(QStringLiteral("ID")).setAsInteger(i);
            t.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("Товар %1").arg(i));
            // Two lines on purpose of the display check: a memo has to come back with its line
            // break, not cut or replaced by a placeholder.
            t.FieldByName(QStringLiteral("NOTE")).setAsString(QStringLiteral("строка 1\nстрока 2"));
            t.Post();
        }
    }

    // Text of the newest alert, or an empty string when there is none, so a missing alert fails
    // the comparison instead of indexing item -1.
    static QString lastAlert()
    {
        const int n = AlertStack().Count();
        return n ? AlertStack().Item(n - 1)->MessageText() : QString();
    }

    QString folder, data;
    std::optional<kw::test::TempFolderScope> tempScope;
};

// Returns a window the caller owns; the tests wrap it in a unique_ptr. The alias goes in before
// the file name, so it is already known when the file box changes.
TMytaSee *openEditor(const QString &alias, const QString &file)
{
    auto *w = new TMytaSee;
    w->EditAlias->setEditText(alias);
    w->FileEdit->setText(file);
    return w;
}

TEST_F(LocalTablesWindowsTest, OnlyAdministratorsOpenTheEditor)
{
    // Replaces the permissive check of SetUp() for this test alone; TearDown() removes it.
    SetAdminRightCheck([] { return false; });
    try {
        // The refusal comes from the constructor, so the line after it is reached only when no
        // exception was thrown.
        TMytaSee w;
        ADD_FAILURE() << "opened";
    } catch (const kw::Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Окно доступно только администратору"));
    }
}

// Opens one file of each kind and checks which dataset takes it, then goes on with the same window
// to the filter and the mark for a missing file.
TEST_F(LocalTablesWindowsTest, FilesOpenThroughTheDatasetOfTheirKind)
{
    makeTable(QStringLiteral("price.dbf"), 3);
    makeTable(QStringLiteral("goods.db"), 2, true);
    {
        // The block ends the dataset's life before the editor opens the saved file.
        TClientDataSet cds;
        cds.FieldDefs.Add(QStringLiteral("CODE"), ftInteger);
        cds.CreateDataSet();
        cds.Append();
        cds.FieldByName(QStringLiteral("CODE")).setAsInteger(7);
        cds.Post();
        cds.SaveToFile(data + QStringLiteral("/saved.cds"));
    }
    std::unique_ptr<TMytaSee> w(openEditor(QStringLiteral("APTEKA"), QStringLiteral("price.dbf")));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("[KW] - Редактор таблиц в среде BDE"));
    // Canonical paths on both sides, so a symbolic link or a trailing slash in one of them makes
    // no difference.
    EXPECT_EQ(QDir(w->FileInitialDir).canonicalPath(), QDir(data).canonicalPath());
    EXPECT_EQ(w->LabExists->text(), QStringLiteral("Ok!"));
    EXPECT_TRUE(w->LabExists->styleSheet().contains(QStringLiteral("green")));
    EXPECT_EQ(TMytaSee::FileFilter, QStringLiteral("Все файлы (*.*)|*.*|DB|*.db|DBF|*.dbf|CDS|*.cds"));
    EXPECT_EQ(w->FileFilterIndex, 1);
    EXPECT_EQ(w->Dbf1()->TableLevel, 7);  // of the tables it creates

    struct Case
    {
        const char *file;
        bool builtInDbf;
        const char *dataset;
        int rows;
    };
    // The check box matters for .dbf alone, where it switches from ThisTable to Dbf1. A .db file
    // stays with ThisTable and a .cds file with CDS even when it is set.
    const Case cases[] = {
        {"price.dbf", false, "ThisTable", 3},
        {"price.dbf", true, "Dbf1", 3},
        {"goods.db", true, "ThisTable", 2},
        {"saved.cds", false, "CDS", 1},
        {"saved.cds", true, "CDS", 1},
    };
    for (const Case &c : cases) {
        const QString file = QString::fromLatin1(c.file);
        // The .cds file is given by full path, while the tables are given by bare name and found
        // through the alias.
        w->FileEdit->setText(file.endsWith(u".cds") ? data + u'/' + file : file);
        w->CheckUseTDBF->setChecked(c.builtInDbf);
        w->SpeedButtonOpen->click();
        // Stops the test here, because the following lines dereference the current dataset.
        ASSERT_NE(w->Current(), nullptr);
        EXPECT_EQ(w->Current()->Name, QString::fromLatin1(c.dataset)) << c.file;
        EXPECT_TRUE(w->Current()->Active()) << c.file;
        EXPECT_EQ(w->Current()->RecordCount(), c.rows) << c.file;
        EXPECT_EQ(w->StatusLabelRec->text(), QStringLiteral("Строк: %1").arg(c.rows));
    }

    // Memo text shows whole; the filter narrows the rows.
    w->FileEdit->setText(QStringLiteral("goods.db"));
    // The check box is still set from the last case, which changes nothing for a .db file.
    w->SpeedButtonOpen->click();
    EXPECT_EQ(w->Current()->FieldByName(QStringLiteral("NOTE")).DisplayText(), QStringLiteral("строка 1\nстрока 2"));
    w->EditFilter->setText(QStringLiteral("ID > 1"));
    // The table has IDs 1 and 2, so the filter leaves only the second row; clearing the box and
    // applying again brings both back.
    w->BitBtn1->click();
    EXPECT_EQ(w->Current()->RecordCount(), 1);
    w->EditFilter->clear();
    w->BitBtn1->click();
    EXPECT_EQ(w->Current()->RecordCount(), 2);

    // No button is pressed here: the label follows the text of the file box by itself.
    w->FileEdit->setText(QStringLiteral("nothing.db"));
    EXPECT_EQ(w->LabExists->text(), QStringLiteral("??"));
    EXPECT_TRUE(w->LabExists->styleSheet().contains(QStringLiteral("red")));
    // The progress bar followed the last reading to its end.
    EXPECT_EQ(w->Gauge1->value(), 100);
}

// One window goes through the whole chain: refusal of empty text, a statement, a query, a live
// query, and its result as a table. Later steps need the earlier ones, since the row changed by
// the update is looked for at the very end.
TEST_F(LocalTablesWindowsTest, QueriesStatementsAndFlushingTheResultIntoATable)
{
    makeTable(QStringLiteral("price.dbf"), 4);
    std::unique_ptr<TMytaSee> w(openEditor(QStringLiteral("APTEKA"), QStringLiteral("price.dbf")));

    // The memo is still empty; the button that opens a query and the one that executes a statement
    // both refuse it with the same words.
    w->SpeedButton3->click();
    EXPECT_EQ(lastAlert(), QStringLiteral("Нет Текста SQL"));
    w->SpeedButtonSQL->click();
    EXPECT_EQ(lastAlert(), QStringLiteral("Нет Текста SQL"));

    // The line break is part of the check: the memo's lines have to reach the engine as one
    // statement. Row 2 gets a new name that the last expectation reads back.
    w->Memo->setPlainText(QStringLiteral("update price\nset NAME = 'Бинт' where ID = 2"));
    w->SpeedButtonSQL->click();
    EXPECT_EQ(lastAlert(), QStringLiteral("Операция выполнена успешно"));

    w->Memo->setPlainText(QStringLiteral("select ID, NAME from price\nwhere ID >= 2"));
    w->SpeedButton3->click();
    // The window now shows the query instead of a table; the checks below would otherwise look at
    // the wrong dataset.
    ASSERT_EQ(w->Current(), w->Query());
    EXPECT_EQ(w->Query()->RecordCount(), 3);
    EXPECT_FALSE(w->Query()->CanModify());
    // The click alone has to reopen the query, as no other button is pressed before the checks.
    w->CheckLifeQuery->click();  // a live result, opened again
    EXPECT_TRUE(w->Query()->Active());
    EXPECT_TRUE(w->Query()->CanModify());

    // "Flush": the result becomes a new table whose name the file box shows, opened.
    w->SpeedButton2->click();
    const QString table = w->FileEdit->text();
    EXPECT_TRUE(QFileInfo(table).fileName().startsWith(QStringLiteral("kw_"))) << table.toStdString();
    // The name in the box may come with or without its extension, so either form is accepted.
    EXPECT_TRUE(QFileInfo::exists(table) || QFileInfo::exists(table + QStringLiteral(".db"))) << table.toStdString();
    ASSERT_EQ(w->Current(), w->ThisTable());
    EXPECT_TRUE(w->ThisTable()->Active());
    EXPECT_FALSE(w->Query()->Active());
    // The rows with ID 2, 3 and 4 of the four made above.
    EXPECT_EQ(w->ThisTable()->RecordCount(), 3);
    // The first row is ID 2, so its name shows both that the update was stored and that the result
    // was copied with it.
    w->ThisTable()->First();
    EXPECT_EQ(w->ThisTable()->FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("Бинт"));
}

TEST_F(LocalTablesWindowsTest, ListButtonNeedsAKnownAlias)
{
    std::unique_ptr<TMytaSee> w(openEditor(QString(), QString()));
    QStringList said;
    // One answer for each of the two refused clicks below. Each notes the message and the window
    // title, joined by "|", and closes the box; without them the clicks would wait in a modal
    // dialog.
    for (int i = 0; i < 2; ++i)
        kww::pushModalAnswer([&said](QDialog *d) {
            said << static_cast<TMessageForm *>(d)->Labmess->text() + u'|' + d->windowTitle();
            d->accept();
        });
    w->btnList->click();
    w->EditAlias->setEditText(QStringLiteral("NOPE"));
    w->btnList->click();
    EXPECT_EQ(said, (QStringList{QStringLiteral("Не указан рабочий алиас|!"), QStringLiteral("Такой алиас не существует|!")}));
    // A refused click must not leave a dictionary window behind. Such windows are children of the
    // editor, which is how they are found here and below.
    EXPECT_TRUE(w->findChildren<TMakeDDForm *>().isEmpty());

    makeTable(QStringLiteral("goods.db"), 1, true);
    w->EditAlias->setEditText(QStringLiteral("APTEKA"));
    w->btnList->click();
    const auto dd = w->findChildren<TMakeDDForm *>();
    ASSERT_EQ(dd.size(), 1);
    EXPECT_EQ(dd.front()->EditAlias->currentText(), QStringLiteral("APTEKA"));
    EXPECT_EQ(dd.front()->LabCount->text(), QStringLiteral("1"));
}

TEST_F(LocalTablesWindowsTest, DictionaryShowsFieldsAndIndexes)
{
    makeTable(QStringLiteral("goods.db"), 2, true);
    makeTable(QStringLiteral("names.dbf"), 2);
    {
        // Adds the index to the finished file through a second table object, which is gone before
        // the dictionary reads the folder.
        TTable t;
        t.DatabaseName = data;
        t.TableName = QStringLiteral("names.dbf");
        t.Open();
        t.AddIndex(QStringLiteral("BYNAME"), QStringLiteral("NAME;ID"), ixUnique | ixCaseInsensitive);
    }
    std::unique_ptr<TMakeDDForm> dd(new TMakeDDForm);
    EXPECT_EQ(dd->windowTitle(), QStringLiteral("Data Dictionary"));
    EXPECT_FALSE(dd->PanelRight->isEnabled());
    // Entering the alias is enough to fill the list, select its first table and enable the right
    // panel.
    dd->EditAlias->setEditText(QStringLiteral("APTEKA"));
    ASSERT_EQ(dd->ListBox->count(), 2);
    EXPECT_EQ(dd->LabCount->text(), QStringLiteral("2"));
    EXPECT_EQ(dd->ListBox->item(0)->text(), QStringLiteral("goods.db"));
    EXPECT_TRUE(dd->PanelRight->isEnabled());

    // Joins the cells of one row by "|". A cell without an item counts as empty, so a wholly empty
    // row of four columns gives "|||".
    auto row = [](QTableWidget *g, int r) {
        QStringList out;
        for (int c = 0; c < g->columnCount(); ++c)
            out << (g->item(r, c) ? g->item(r, c)->text() : QString());
        return out.join(u'|');
    };
    // Row 0 holds the headings, so three fields make four rows; the index grid is built the same
    // way.
    ASSERT_EQ(dd->GridFields->rowCount(), 4);
    EXPECT_EQ(row(dd->GridFields, 0), QStringLiteral("Наименование|ТИП|Ширина|п/запятой"));
    EXPECT_EQ(row(dd->GridFields, 1), QStringLiteral("ID|Integer|0|0"));
    EXPECT_EQ(row(dd->GridFields, 2), QStringLiteral("NAME|String|20|0"));
    // Only the name and type of the memo field are compared; its width and decimals are left open.
    EXPECT_EQ(row(dd->GridFields, 3).section(u'|', 0, 1), QStringLiteral("NOTE|MEMO"));
    ASSERT_EQ(dd->GridIndexes->rowCount(), 2);
    EXPECT_EQ(row(dd->GridIndexes, 0), QStringLiteral("Наименование|Опции|Поля|Выражение"));
    // Each option is written with a blank before it, hence the leading blank in the second column.
    EXPECT_EQ(row(dd->GridIndexes, 1), QStringLiteral("*| Ключевой Уникальный|ID|"));

    dd->ListBox->setCurrentRow(1);
    ASSERT_EQ(dd->GridIndexes->rowCount(), 2);
    // The fields were given as "NAME;ID" and are shown with a comma. Being case-insensitive isn't
    // listed among the options.
    EXPECT_EQ(row(dd->GridIndexes, 1), QStringLiteral("BYNAME| Уникальный|NAME,ID|"));

    // Only the type column can be put in edit mode; what is typed is not kept.
    dd->GridFields->setCurrentCell(1, 1);
    EXPECT_NE(dd->GridFields->editTriggers(), QAbstractItemView::NoEditTriggers);
    dd->GridFields->setCurrentCell(1, 0);
    EXPECT_EQ(dd->GridFields->editTriggers(), QAbstractItemView::NoEditTriggers);

    // A table without indexes: the header cells of the indexes are empty.
    makeTable(QStringLiteral("plain.dbf"), 1);
    // The alias text is unchanged and so would raise no signal; calling the handler directly makes
    // the window read the folder again and find the new file.
    dd->EditAliasChange();
    for (int r = 0; r < dd->ListBox->count(); ++r)
        if (dd->ListBox->item(r)->text() == u"plain.dbf")
            dd->ListBox->setCurrentRow(r);
    EXPECT_EQ(dd->GridIndexes->rowCount(), 1);
    EXPECT_EQ(row(dd->GridIndexes, 0), QStringLiteral("|||"));
}

TEST_F(LocalTablesWindowsTest, IndexFieldsComeFromTheExpression)
{
    // "Date1" is in mixed case to show that the result takes the spelling of this list and not
    // that of the expression.
    const QStringList fields = {QStringLiteral("NAME"), QStringLiteral("CODE"), QStringLiteral("Date1")};
    struct Case
    {
        const char *expression;
        const char *want;
    };
    // Parts are split at "+" and matched without regard to case. UPPER stays as a mark behind the
    // name, while STR and DTOS are dropped: "upper(name) + str(code)" gives "NAME(UPPER),CODE".
    // DATE2 is not in the list, so nothing comes of it.
    const Case cases[] = {
        {"UPPER(NAME)+CODE", "NAME(UPPER),CODE"},
        {"upper(name) + str(code)", "NAME(UPPER),CODE"},
        {"DTOS(DATE2)", ""},
        {"", ""},
        {"CODE+DTOS(DATE1)+UPPER(NAME)", "CODE,Date1,NAME(UPPER)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DDIndexFieldsOfExpression(QString::fromLatin1(c.expression), fields), QString::fromLatin1(c.want))
            << c.expression;
    EXPECT_EQ(DDFieldTypeName(ftBytes), QStringLiteral("BYTE"));
    EXPECT_EQ(DDFieldTypeName(ftGuid), QStringLiteral("Guid"));
    // The names are compared letter by letter, this spelling included; a type without a name, as
    // in the next line, gives an empty string.
    EXPECT_EQ(DDFieldTypeName(ftTypedBinary), QStringLiteral("Typed Bynary"));
    EXPECT_EQ(DDFieldTypeName(ftTimeStamp), QString());
}

TEST_F(LocalTablesWindowsTest, UnreadableTableAsksWhetherToGoOn)
{
    // The names put the broken file between two good ones, so the answer to the question decides
    // whether c.dbf is still reached.
    makeTable(QStringLiteral("a.dbf"), 1);
    makeTable(QStringLiteral("c.dbf"), 1);
    QFile bad(data + QStringLiteral("/b.dbf"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a table at all");
    bad.close();

    struct Case
    {
        QMessageBox::StandardButton answer;
        QStringList listed;
    };
    // Cancel keeps what was read before the failure, OK skips the broken file and goes on. b.dbf
    // is in neither list.
    const Case cases[] = {
        {QMessageBox::Cancel, {QStringLiteral("a.dbf")}},
        {QMessageBox::Ok, {QStringLiteral("a.dbf"), QStringLiteral("c.dbf")}},
    };
    for (const Case &c : cases) {
        std::unique_ptr<TMakeDDForm> dd(new TMakeDDForm);
        QString asked;
        // Must be queued before the alias is set, because that call reads the tables and asks the
        // question before it returns.
        kww::pushModalAnswer([&asked, answer = c.answer](QDialog *d) {
            auto *box = static_cast<QMessageBox *>(d);
            asked = box->text();
            box->button(answer)->click();
        });
        dd->EditAlias->setEditText(QStringLiteral("APTEKA"));
        // Only the beginning and the end are fixed; the reason for the failure stands between them
        // and is not compared.
        EXPECT_TRUE(asked.startsWith(QStringLiteral("Ошибка при чтении таблицы: b.dbf"))) << asked.toStdString();
        EXPECT_TRUE(asked.endsWith(QStringLiteral("Продолжить?"))) << asked.toStdString();
        QStringList listed;
        for (int r = 0; r < dd->ListBox->count(); ++r)
            listed << dd->ListBox->item(r)->text();
        EXPECT_EQ(listed, c.listed);
        EXPECT_EQ(dd->LabCount->text(), QString::number(c.listed.size()));
    }
}

TEST_F(LocalTablesWindowsTest, SplitterWidthReturnsAtTheNextOpening)
{
    {
        // The block ends the first window before its settings are read from the file and before
        // the second one opens.
        TMakeDDForm dd;
        dd.show();
        // Lets the shown window get its layout first; the second call lets the new sizes take
        // effect before the width is read.
        QApplication::processEvents();
        dd.findChild<QSplitter *>(QStringLiteral("Splitter"))->setSizes({237, 500});
        QApplication::processEvents();
        ASSERT_EQ(dd.PanelLeft->width(), 237);
    }
    QFile ini(TMakeDDForm::IniFileName());
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    const QString text = QString::fromLatin1(ini.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("[TMakeDDForm]"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Splitter=237"))) << text.toStdString();
    // Nothing sets a size on this window, so the width of 237 can only come from the stored value.
    TMakeDDForm again;
    again.show();
    QApplication::processEvents();
    EXPECT_EQ(again.PanelLeft->width(), 237);
}

}  // namespace
