// The administrator's Firebird windows on a private copy of the program's
// database: the table viewer and the SQL script window.

#include "core/kwAdminRight.h"
#include "core/kwShowHintUnit.h"
#include "grids/FBTaSeeUnit.h"
#include "grids/SQLScripterUnit.h"
#include "grids/kwDBGrid.h"
#include "grids/kwdbGridSaver.h"
#include "platform/dataset/DataSet.h"
#include "platform/fb/Database.h"
#include "platform/fb/Transaction.h"
#include "platform/fbdataset/FbDataSet.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/Dialogs.h"

#include "support/FbSql.h"
#include "support/FbTestDatabase.h"
#include "support/QtPrinters.h"

#include <QComboBox>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>

#include <gtest/gtest.h>

using kw::Variant;

namespace {

// Both windows are driven through their click handlers, and the outcome is checked in the alerts,
// in the window's own log or results, and in the database. The windows work on the connection db,
// while other is a second one that sees committed rows only, so a change waiting for its commit
// stays invisible there. SetUp replaces process-wide settings such as the layout folders, the grid
// saver and the administrator check, and TearDown puts them back or clears them. These transaction
// words let each read see the latest commits and make a lock conflict fail at once instead of
// waiting.
const QStringList kWords = {QStringLiteral("write"), QStringLiteral("nowait"), QStringLiteral("rec_version"),
                            QStringLiteral("read_committed")};

// The windows are held in QPointers, which turn null when a window is destroyed elsewhere, so
// TearDown can delete them whether or not a test opened one.
class AdminToolsTest : public kw::test::TempDirTest
{
protected:
    void SetUp() override
    {
        base = std::make_unique<kw::test::TestDatabase>(tmp);
        db = base->connect();
        other = base->connect();
        // Read before RegisterLayoutSaver is called, so that TearDown can restore the saver that
        // was registered earlier.
        previousSaver = RegisteredGridHelper(TkwGridHelperKind::Saver);
        RegisterLayoutSaver();
        // The trailing slash matters: the layout test appends "Grids/..." directly to this string.
        layouts = tmp.path() + QStringLiteral("/layouts/");
        QDir().mkpath(layouts);
        SetGridLayoutDir(layouts);
        SetGridLayoutCommonDir(layouts);
        // Answers yes for every test; the test of the refusal swaps in a check that answers no.
        SetAdminRightCheck([] { return true; });
        kw::widgets::clearModalAnswers();
        CloseHints();
    }
    void TearDown() override
    {
        // The windows go before the connections, because the viewer was given a raw pointer to db.
        delete viewer.data();
        delete scripter.data();
        CloseHints();
        kw::widgets::clearModalAnswers();
        SetAdminRightCheck({});
        SetGridLayoutDir(QString());
        SetGridLayoutCommonDir(QString());
        RegisterGridHelper(TkwGridHelperKind::Saver, previousSaver);
        // Both connections close here, while base lives until the fixture itself is destroyed, so
        // the database outlasts its users.
        other.reset();
        db.reset();
    }

    // What a second attachment sees (committed work only).
    qint64 seenByOther(const QString &sql) { return kw::test::firstValue(*other, kWords, sql).toInt64(); }
    // Runs on db, the windows' connection. The counts later read through other rely on this work
    // being committed.
    void exec(const QString &sql) { kw::test::execSql(*db, kWords, sql); }
    // Takes the last entry of the stack as the newest alert and returns an empty string when there
    // is none.
    static QString lastAlert()
    {
        const int n = AlertStack().Count();
        return n ? AlertStack().Item(n - 1)->MessageText() : QString();
    }
    // The form has no parent, so the fixture must delete it. If its constructor throws, viewer
    // stays null.
    TFBtaSeeForm *openViewer()
    {
        viewer = new TFBtaSeeForm(nullptr, db.get());
        return viewer;
    }
    // Empty parts are dropped, so an empty log gives an empty list and not a list with one empty
    // string.
    static QStringList logLines(TFBtaSeeForm *f) { return f->MemoLOG->toPlainText().split(u'\n', Qt::SkipEmptyParts); }

    std::unique_ptr<kw::test::TestDatabase> base;
    std::unique_ptr<kw::fb::Database> db, other;
    TkwGridHelperFactory previousSaver;
    QString layouts;
    QPointer<TFBtaSeeForm> viewer;
    QPointer<TSQLScripterForm> scripter;
};

}  // namespace

// ---- The table viewer --------------------------------------------------------------

TEST_F(AdminToolsTest, ViewerListsEveryTableAndOpensOnlyCatalogueNames)
{
    exec(QStringLiteral("insert into ORG (ID, NAME) values (1, 'Альфа')"));
    exec(QStringLiteral("insert into ORG (ID, NAME) values (2, 'Бета')"));
    TFBtaSeeForm *f = openViewer();
    EXPECT_EQ(f->windowTitle(), QStringLiteral("[KW] - Просмотр данных Firebird"));
    EXPECT_GE(f->FileEdit->findText(QStringLiteral("ORG")), 0);
    EXPECT_GE(f->FileEdit->findText(QStringLiteral("RDB$RELATIONS")), 0);  // system tables too

    // Quoted, lower-case and padded input must all lead to the same table, and the statement
    // carries the catalogue's spelling in quotes, not the typed text.
    for (const char *typed : {"\"ORG\"", "org", " ORG "}) {
        f->FileEdit->setEditText(QString::fromUtf8(typed));
        f->OpenTable();
        ASSERT_TRUE(f->Table()->Active()) << typed;
        // RecordCount covers only the rows read so far, so everything is fetched before counting.
        f->Table()->FetchAll();
        EXPECT_EQ(f->Table()->RecordCount(), 2) << typed;
        EXPECT_EQ(f->Table()->SelectSQL(), QStringLiteral("SELECT * from \"ORG\" A"));
        EXPECT_EQ(f->StatusLabelRec->text(), QStringLiteral("Строк: 2"));
    }
    // A typed name that is not a table of the catalogue never reaches a statement.
    for (const char *typed : {"ORG A; delete from ORG", "ORG where 1=0", "NO_SUCH_TABLE", "\"org\""}) {
        // Two of the inputs begin with a real table name, and the last differs from ORG only in
        // case: quotes make case significant, so it must not match.
        f->FileEdit->setEditText(QString::fromUtf8(typed));
        try {
            f->OpenTable();
            ADD_FAILURE() << "opened: " << typed;
        } catch (const kw::Exception &e) {
            EXPECT_TRUE(e.message().startsWith(QStringLiteral("Таблица не найдена: "))) << e.message().toStdString();
        }
        // The loop above left ORG open, so a refused name must also leave the earlier table
        // closed.
        EXPECT_FALSE(f->Table()->Active());
    }
    // Still two rows, so the delete typed after the semicolon did not run.
    EXPECT_EQ(seenByOther(QStringLiteral("select count(*) from ORG")), 2);
}

TEST_F(AdminToolsTest, ExecSqlWaitsForCommitOrRollback)
{
    exec(QStringLiteral("insert into ORG (ID, NAME) values (1, 'Альфа')"));
    TFBtaSeeForm *f = openViewer();
    // Counted through the second connection, this stays 0 until the update is committed.
    const QString renamed = QStringLiteral("select count(*) from ORG where NAME = 'Гамма'");

    f->Memo->setPlainText(QStringLiteral("update ORG set NAME = 'Гамма' where ID = 1"));
    f->SpeedButtonSQLClick();
    EXPECT_EQ(lastAlert(), QStringLiteral("Запрос выполнен"));
    // The alert reports the statement as done, but its transaction is still open and the new name
    // is not yet visible outside.
    EXPECT_TRUE(f->TransAction->active());
    EXPECT_EQ(seenByOther(renamed), 0);
    QStringList log = logLines(f);
    ASSERT_EQ(log.size(), 2);
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("ExecSQL: cтарт: ")));  // Latin "c"
    EXPECT_TRUE(log[1].startsWith(QStringLiteral("ExecSQL: финиш: ")));
    EXPECT_TRUE(log[1].contains(QRegularExpression(QStringLiteral(",  выполнено за: \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d$"))))
        << log[1].toStdString();

    // The argument chooses the outcome: false rolls back, true commits.
    f->BtnCommitClick(false);
    EXPECT_EQ(lastAlert(), QStringLiteral("Трансакция отменена"));
    EXPECT_FALSE(f->TransAction->active());
    // With no transaction open, a commit only reports that and raises nothing.
    f->BtnCommitClick(true);
    EXPECT_EQ(lastAlert(), QStringLiteral("Трансакция не была открыта"));
    EXPECT_EQ(seenByOther(renamed), 0);

    // The memo still holds the update, so the statement that was rolled back runs again and is
    // committed this time.
    f->SpeedButtonSQLClick();
    f->BtnCommitClick(true);
    EXPECT_EQ(lastAlert(), QStringLiteral("Трансакция подтверждена"));
    EXPECT_EQ(seenByOther(renamed), 1);

    // A statement the engine refuses reaches the caller; nothing is left half done.
    f->Memo->setPlainText(QStringLiteral("update NO_SUCH set X = 1"));
    // The engine's error is not turned into an alert; it leaves the handler as an exception.
    EXPECT_THROW(f->SpeedButtonSQLClick(), kw::fb::FbError);
    f->Memo->setPlainText(QStringLiteral("  "));
    // A memo holding nothing but spaces counts as empty.
    f->SpeedButtonSQLClick();
    EXPECT_EQ(lastAlert(), QStringLiteral("Нет Текста SQL"));
}

TEST_F(AdminToolsTest, EditsInTheGridWaitForCommit)
{
    exec(QStringLiteral("insert into ORG (ID, NAME) values (1, 'Альфа')"));
    TFBtaSeeForm *f = openViewer();
    f->FileEdit->setEditText(QStringLiteral("ORG"));
    f->OpenTable();
    TFbDataSet *t = f->Table();
    // A table opened by name can be edited, unlike the result of a free query, which the query
    // test expects to be read-only.
    ASSERT_TRUE(t->CanModify());
    t->Edit();
    t->FieldByName(QStringLiteral("NAME")).setValue(Variant(QStringLiteral("Дельта")));
    t->Post();
    t->Append();
    t->FieldByName(QStringLiteral("ID")).setValue(Variant(2));
    t->FieldByName(QStringLiteral("NAME")).setValue(Variant(QStringLiteral("Эпсилон")));
    t->Post();
    // Both posts stay inside the viewer's transaction, so the second connection still counts only
    // the original row.
    EXPECT_EQ(seenByOther(QStringLiteral("select count(*) from ORG")), 1);
    f->BtnCommitClick(true);
    // Committing also closes the table, so it has to be opened again before more editing.
    EXPECT_FALSE(t->Active());
    // Neither name existed before, so 2 means that both the edit and the appended row arrived.
    EXPECT_EQ(seenByOther(QStringLiteral("select count(*) from ORG where NAME in ('Дельта', 'Эпсилон')")), 2);
}

TEST_F(AdminToolsTest, ClosingATableKeepsItsLayoutForTheNextOpening)
{
    TFBtaSeeForm *f = openViewer();
    // Looks the column up afresh on each call, so no column pointer is kept across an OpenTable.
    // Returns null when there is no NAME column.
    auto widthOfName = [f] {
        for (int i = 0; i < f->DBGrid->Columns().Count(); ++i)
            if (f->DBGrid->Columns()[i]->FieldName == QLatin1String("NAME"))
                return f->DBGrid->Columns()[i];
        // The cast gives both return statements the same type, which the lambda's deduced return
        // type requires.
        return static_cast<TkwColumn *>(nullptr);
    };
    f->FileEdit->setEditText(QStringLiteral("ORG"));
    f->OpenTable();
    ASSERT_NE(widthOfName(), nullptr);
    widthOfName()->Width = 234;
    f->FileEdit->setEditText(QStringLiteral("LOCKERS"));
    f->OpenTable();  // closes ORG first
    // The file name ends in the table's name, so tables do not share a layout. Its presence now
    // shows that switching to LOCKERS saved the layout of ORG.
    EXPECT_TRUE(QFileInfo::exists(layouts + QStringLiteral("Grids/TFBtaSeeForm.DBGrid.ORG.ini")))
        << QDir(layouts + QStringLiteral("Grids")).entryList().join(u' ').toStdString();
    // Typed in lower case on purpose: the layout must be found under the catalogue name, not under
    // the typed text.
    f->FileEdit->setEditText(QStringLiteral("org"));
    f->OpenTable();
    ASSERT_NE(widthOfName(), nullptr);
    EXPECT_EQ(widthOfName()->Width, 234);
}

TEST_F(AdminToolsTest, FetchAllReadsEveryRowAndOnAClosedTableOnlyLogs)
{
    TFBtaSeeForm *f = openViewer();
    // No table is open yet, so fetching must raise nothing and leave only its start and finish
    // lines.
    f->SpeedButton1Click();
    const QStringList log = logLines(f);
    ASSERT_EQ(log.size(), 2);
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("Fetch: cтарт: ")));
    EXPECT_TRUE(log[1].startsWith(QStringLiteral("Fetch: финиш: ")));

    // A single statement inserts ids 1 to 250, enough rows that opening the table does not read
    // them all.
    exec(QStringLiteral("execute block as declare i integer = 1; begin while (i <= 250) do begin "
                        "insert into ORG (ID, NAME) values (:i, 'org ' || :i); i = i + 1; end end"));
    f->FileEdit->setEditText(QStringLiteral("ORG"));
    f->OpenTable();
    // Opening reads just a first portion, so the count stays below 250 until the fetch button
    // reads the rest.
    EXPECT_LT(f->Table()->RecordCount(), 250);
    f->SpeedButton1Click();
    EXPECT_EQ(f->Table()->RecordCount(), 250);
    EXPECT_EQ(f->StatusLabelRec->text(), QStringLiteral("Строк: 250"));

    // The filter works on what was read.
    f->EditFilter->setText(QStringLiteral("ID < 11"));
    f->BitBtn1Click();
    // Of the ids 1 to 250, those below 11 are 1 to 10.
    EXPECT_EQ(f->Table()->RecordCount(), 10);
}

TEST_F(AdminToolsTest, QueryResultsAndTheStatusLineSwitch)
{
    exec(QStringLiteral("insert into ORG (ID, NAME) values (1, 'Альфа')"));
    TFBtaSeeForm *f = openViewer();
    // With an empty memo the handler stops before logging, hence the empty log below.
    f->SpeedButton3Click();
    EXPECT_EQ(lastAlert(), QStringLiteral("Нет Текста SQL"));
    EXPECT_TRUE(logLines(f).isEmpty());
    f->Memo->setPlainText(QStringLiteral("select ID, NAME || '!' as SHOUT from ORG"));
    f->SpeedButton3Click();
    ASSERT_TRUE(f->Table()->Active());
    EXPECT_EQ(f->Table()->FieldByName(QStringLiteral("SHOUT")).AsString(), QStringLiteral("Альфа!"));
    // The result contains a computed column and must not be editable.
    EXPECT_FALSE(f->Table()->CanModify());
    const QStringList log = logLines(f);
    ASSERT_EQ(log.size(), 2);
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("OpenQuery: cтарт: ")));

    // The same handler switches both labels off and on again, so two calls return to the starting
    // state.
    f->StatusLabelRecDblClick();
    EXPECT_FALSE(f->StatusLabelRec->isEnabled());
    EXPECT_FALSE(f->StatusLabel->isEnabled());
    EXPECT_EQ(lastAlert(), QStringLiteral("Сообщения отключены!"));
    f->StatusLabelRecDblClick();
    EXPECT_TRUE(f->StatusLabelRec->isEnabled());
    EXPECT_EQ(lastAlert(), QStringLiteral("Сообщения активизированы"));
}

TEST_F(AdminToolsTest, MonitorShowsStatementsWithPasswordsHidden)
{
    TFBtaSeeForm *f = openViewer();
    // Switched on before the statement runs, since the monitor has to see it being executed.
    f->CheckSQLMonitor->setChecked(true);
    f->Memo->setPlainText(QStringLiteral("update DB_USER set PASS = 'TopSecret1' where NAME = 'nobody'"));
    f->SpeedButtonSQLClick();
    // Gives queued events their turn, so that monitor lines delivered that way are in the memo
    // before it is read.
    QCoreApplication::processEvents();
    const QString log = f->MemoLOG->toPlainText();
    EXPECT_TRUE(log.contains(QStringLiteral("time = "))) << log.toStdString();
    // Every quoted value is masked, not just the password: the name 'nobody' becomes '***' as
    // well.
    EXPECT_TRUE(log.contains(QStringLiteral("update DB_USER set PASS = '***' where NAME = '***'"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("TopSecret1")));

    f->CheckSQLMonitor->setChecked(false);
    // Taken after the monitor is switched off, so the growth measured below belongs to the next
    // statement alone.
    const int lines = f->MemoLOG->blockCount();
    f->Memo->setPlainText(QStringLiteral("select 1 from RDB$DATABASE"));
    f->SpeedButtonSQLClick();
    EXPECT_EQ(f->MemoLOG->blockCount(), lines + 2);  // only its timing lines
    // Ends the transaction that the statements left open, dropping the update.
    f->BtnCommitClick(false);
}

TEST_F(AdminToolsTest, OnlyAdministratorsOpenTheWindows)
{
    SetAdminRightCheck([] { return false; });
    try {
        // The refusal comes from the constructor, so viewer is never assigned and TearDown finds
        // nothing to delete.
        openViewer();
        ADD_FAILURE() << "the viewer opened";
    } catch (const kw::Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Окно доступно только администратору"));
    }
    EXPECT_THROW(TSQLScripterForm(), kw::Exception);
}

// ---- The script window -------------------------------------------------------------

namespace {
// Anchored at the start of the entry. The hour may have one digit or two, so both 9:07:15 and
// 19:07:15 match.
const QRegularExpression kEntryStart(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4} \\d{1,2}:\\d\\d:\\d\\d - Стартуем\\.\\.\\."));
}

TEST_F(AdminToolsTest, ScriptStopsAtTheFailingStatementAndKeepsTheEarlierOnes)
{
    kw::fb::Transaction tr(db.get(), kWords);
    scripter = new TSQLScripterForm;
    EXPECT_EQ(scripter->windowTitle(), QStringLiteral("SQL-скрипты"));
    EXPECT_EQ(scripter->SynEdit->toPlainText(), QStringLiteral("create database my_database;\n\ncommit;"));
    // The window creates neither connection nor transaction here; the caller supplies both before
    // running a script.
    scripter->FDB = db.get();
    scripter->FTR = &tr;
    // Only the middle statement is wrong. A final count of 1 therefore shows two things: row 1 was
    // kept, and the statement for row 2 was never reached.
    scripter->SynEdit->setPlainText(QStringLiteral("insert into ORG (ID, NAME) values (1, 'one');\n"
                                                   "insert into NO_SUCH_TABLE (X) values (1);\n"
                                                   "insert into ORG (ID, NAME) values (2, 'two');\n"));
    scripter->ToolButton1Click();
    ASSERT_EQ(scripter->Results().size(), 1);
    const QString entry = scripter->Results().constFirst();
    EXPECT_TRUE(entry.contains(kEntryStart)) << entry.toStdString();
    // An entry is a start line and an outcome line joined by CR LF, so a stopped script gives
    // exactly two parts.
    const QStringList lines = entry.split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 2) << entry.toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral(
        " - При выполнении данной команды скрипта insert into NO_SUCH_TABLE (X) values (1) произошла следующая ошибка ")))
        << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral("NO_SUCH_TABLE"), Qt::CaseSensitive));
    // The window ends the transaction even after a failure, and the second connection sees row 1,
    // so the earlier work was committed.
    EXPECT_FALSE(tr.active());
    EXPECT_EQ(seenByOther(QStringLiteral("select count(*) from ORG")), 1);
    EXPECT_TRUE(scripter->MemoResults->toPlainText().contains(QStringLiteral("Стартуем...")));

    // A second run: a second entry, this time a clean one.
    scripter->SynEdit->setPlainText(QStringLiteral("insert into ORG (ID, NAME) values (2, 'two');"));
    scripter->ToolButton1Click();
    ASSERT_EQ(scripter->Results().size(), 2);
    EXPECT_TRUE(scripter->Results()[1].contains(kEntryStart));
    EXPECT_TRUE(scripter->Results()[1].endsWith(QStringLiteral(" - Обновление прошло успешно!")));
    // Row 2, which the first script never reached, brings the count to 2.
    EXPECT_EQ(seenByOther(QStringLiteral("select count(*) from ORG")), 2);
    // Runs add to the results and do not replace them, so the memo shows both starts.
    EXPECT_EQ(scripter->MemoResults->toPlainText().count(QStringLiteral("Стартуем...")), 2);
}

TEST_F(AdminToolsTest, ScriptWithoutAConnectionReportsAnErrorAndCommitsNothing)
{
    kw::fb::Transaction tr(db.get(), kWords);
    scripter = new TSQLScripterForm;
    // The design-time sample fails at its first statement.
    scripter->FDB = db.get();
    scripter->FTR = &tr;
    // Nothing was typed, so the text that the form starts with is what runs.
    scripter->ToolButton1Click();
    EXPECT_TRUE(scripter->Results().constLast().contains(QStringLiteral("скрипта create database my_database")));

    // Work held in the transaction before a lost connection is not committed by the window.
    kw::fb::Query q(db.get(), &tr);
    // Lets the query start the transaction itself, as the script run above may have ended it.
    q.setStartTransaction(true);
    q.setSQL(QStringLiteral("insert into ORG (ID, NAME) values (7, 'seven')"));
    q.execQuery();
    // Row 7 is inserted but not committed at this point, and the connection is closed under it.
    db->close();
    scripter->SynEdit->setPlainText(QStringLiteral("insert into ORG (ID, NAME) values (8, 'eight');"));
    scripter->ToolButton1Click();
    const QStringList lines = scripter->Results().constLast().split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].contains(QStringLiteral(" - Ошибка: "))) << lines[1].toStdString();
    // Neither the pending row 7 nor the scripted row 8 may appear. The count still works because
    // other is a separate connection.
    EXPECT_EQ(seenByOther(QStringLiteral("select count(*) from ORG")), 0);

    // A missing connection must also end as an error entry and not as an exception; it is the
    // third run, hence three entries.
    scripter->FDB = nullptr;
    scripter->ToolButton1Click();
    EXPECT_TRUE(scripter->Results().constLast().contains(QStringLiteral(" - Ошибка: ")));
    EXPECT_EQ(scripter->Results().size(), 3);
}

TEST_F(AdminToolsTest, ScriptFilesAreSavedAndOpened)
{
    scripter = new TSQLScripterForm;
    EXPECT_EQ(scripter->OpenDialog1->nameFilters(), QStringList({QStringLiteral("SQL-файлы (*.sql)"), QStringLiteral("Все файлы (*)")}));
    EXPECT_EQ(scripter->SaveDialog1->nameFilters(), QStringList({QStringLiteral("SQL-файлы (*.SQL)"), QStringLiteral("Все файлы (*)")}));
    EXPECT_EQ(scripter->btnDispatchMail->toolTip(), QStringLiteral("Открыть файл"));
    EXPECT_EQ(scripter->ToolButton1->toolTip(), QStringLiteral("Выполнить скрипт"));
    const QString name = tmp.file(QStringLiteral("обновление.sql"));
    // Stands in for the user in both the save and the open dialog. The cast is unchecked, so it
    // may only be queued for a QFileDialog. The name is captured by value, so the stored answer
    // keeps its own copy.
    auto choose = [name](QDialog *d) {
        auto *fd = static_cast<QFileDialog *>(d);
        fd->selectFile(name);
        d->accept();
    };
    scripter->SynEdit->setPlainText(QStringLiteral("update ORG set NAME = 'ё' where ID = 1;"));
    // Queued before the click, because the handler runs the dialog modally and would otherwise
    // wait for an answer; each dialog needs its own push.
    kw::widgets::pushModalAnswer(choose);
    scripter->btnNewMessageClick();
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Decoding the raw bytes as UTF-8 checks the encoding too: a file saved in a single-byte
    // Cyrillic code page would not give the ё back.
    EXPECT_EQ(QString::fromUtf8(f.readAll()), QStringLiteral("update ORG set NAME = 'ё' where ID = 1;"));
    EXPECT_EQ(lastAlert(), QStringLiteral("Файл ") + name + QStringLiteral(" сохранен"));

    // Emptied first, so that the text found afterwards can only have come from the file.
    scripter->SynEdit->clear();
    kw::widgets::pushModalAnswer(choose);
    scripter->btnDispatchMailClick();
    EXPECT_EQ(scripter->SynEdit->toPlainText(), QStringLiteral("update ORG set NAME = 'ё' where ID = 1;"));

    // A cancelled dialog changes nothing.
    kw::widgets::pushModalAnswer([](QDialog *d) { d->reject(); });
    scripter->btnDispatchMailClick();
    EXPECT_EQ(scripter->SynEdit->toPlainText(), QStringLiteral("update ORG set NAME = 'ё' where ID = 1;"));
}
