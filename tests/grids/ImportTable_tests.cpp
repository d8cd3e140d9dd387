// The import of a table file into the program's database, on a private copy of the
// database built from the schema: the insert text, values and NULLs, commits every N
// records seen from a second attachment, rollback of a pending transfer (the clearing
// delete included), bad records, names that are not the database's own, and closing.

#include "core/CheckBDEUnit.h"
#include "core/kwAdminRight.h"
#include "core/kwIniUnit.h"
#include "core/kwShowHintUnit.h"
#include "core/kwFiles.h"
#include "grids/ImportTableUnit.h"
#include "grids/ReadTableUnit.h"
#include "grids/ReadTableForm.h"
#include "grids/kwBDE.h"
#include "grids/kwDBGrid.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/fb/Database.h"
#include "platform/fb/Transaction.h"
#include "platform/rtl/Exception.h"
#include "platform/tables/Table.h"
#include "platform/widgets/ComboEdit.h"
#include "platform/widgets/Dialogs.h"

#include "support/FbSql.h"
#include "support/FbTestDatabase.h"
#include "support/SilentRelay.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTabWidget>
#include <QThread>
#include <QToolButton>

#include <gtest/gtest.h>

#include <ibase.h>

namespace kww = kw::widgets;

namespace {

// Read committed lets a fresh select see whatever has been committed by then, and rec_version
// makes it skip a row's uncommitted version instead of failing on it. With nowait a lock conflict
// comes back as an error at once, so a test fails rather than hangs.
const QStringList kImportWords = {QStringLiteral("write"), QStringLiteral("nowait"), QStringLiteral("rec_version"),
                                  QStringLiteral("read_committed")};

// One column of a source table for writeSource. A size of 0 goes with types that have no length,
// such as ftInteger.
struct SourceColumn
{
    QString name;
    TFieldType type;
    int size;
};

// Holds two attachments to one temporary database: the window under test works on db, while checks
// read through other and so see committed data alone. That split is what lets a test tell a
// pending transfer from a finished one.
class ImportTableTest : public kw::test::TempDirTest
{
protected:
    void SetUp() override
    {
        InstallBDEHelpers();
        base = std::make_unique<kw::test::TestDatabase>(tmp);
        db = base->connect();
        other = base->connect();
        // The primary key lets a test provoke a refused record by taking an ID beforehand. PRICE
        // takes text such as 2.25 from the source.
        exec(QStringLiteral("create table IMP_GOODS (ID integer, NAME varchar(40), NOTE varchar(20), "
                            "PRICE numeric(15, 2), constraint PK_IMP_GOODS primary key (ID))"));
        // The view is there to be missing from the window's list of tables.
        exec(QStringLiteral("create view IMP_VIEW as select ID from IMP_GOODS"));
        // The window's constructor throws when this check says no, so the fixture grants the right
        // before any test opens it.
        SetAdminRightCheck([] { return true; });
        SetReadTablesIniFileName(tmp.file(QStringLiteral("readtables.ini")));
        // The queue of answers is shared by the whole test program: one left over from an earlier
        // test would answer this test's first box.
        kww::clearModalAnswers();
        CloseHints();
    }
    void TearDown() override
    {
        // The window was given a bare pointer to db, so it goes before the connections do. If it
        // has already deleted itself the QPointer is null and the delete does nothing.
        delete form.data();
        kww::clearModalAnswers();
        CloseHints();
        SetAdminRightCheck({});
        SetReadTablesIniFileName(QString());
        SetBDEVersionProvider(nullptr);
        other.reset();
        db.reset();
    }

    // Runs on the window's own attachment and commits: rows inserted this way are counted through
    // other straight afterwards.
    void exec(const QString &sql) { kw::test::execSql(*db, kImportWords, sql); }
    // A row the window has inserted but not committed is not counted here, so a number from this
    // helper is a number of committed rows.
    qint64 seenByOther(const QString &sql) { return kw::test::firstValue(*other, kImportWords, sql).toInt64(); }
    QString textByOther(const QString &sql) { return kw::test::firstValue(*other, kImportWords, sql).toString(); }
    bool nullByOther(const QString &sql) { return kw::test::firstValue(*other, kImportWords, sql).isNull(); }

    // A source table in the temporary folder, as reading a file leaves it. A null QString
    // leaves the field empty.
    QString writeSource(const std::vector<SourceColumn> &columns, const std::vector<QStringList> &rows)
    {
        // A fresh name for each call lets one test write several sources into the same folder.
        const QString name = GetUniqueBDETableName(tmp.path());
        TTable t;
        t.DatabaseName = tmp.path();
        t.TableName = name;
        for (const SourceColumn &c : columns)
            t.FieldDefs.Add(c.name, c.type, c.size);
        t.CreateTable();
        t.Open();
        for (const QStringList &r : rows) {
            t.Append();
            // A row may be shorter than the column list; the fields past its end stay empty.
            for (int i = 0; i < r.size(); ++i)
                if (!r[i].isNull())
                    t.Fields(i)->setAsString(r[i]);
            t.Post();
        }
        const QString file = t.FileName();
        t.Close();
        return file;
    }
    // CODE, TITLE, COST: n goods.
    QString writeGoods(int n)
    {
        // All three columns are text, so the import has to turn them into the types of the
        // destination. Record 2, for example, is "2", "Товар 2", "2.25".
        std::vector<QStringList> rows;
        for (int i = 1; i <= n; ++i)
            rows.push_back({QString::number(i), QStringLiteral("Товар %1").arg(i), QStringLiteral("%1.25").arg(i)});
        return writeSource({{QStringLiteral("CODE"), ftString, 10},
                            {QStringLiteral("TITLE"), ftString, 40},
                            {QStringLiteral("COST"), ftString, 20}},
                           rows);
    }

    // The window has no parent and the fixture deletes it. Opening again overwrites the pointer
    // without deleting the earlier window, so a test that opens several must delete each one
    // first.
    TImportTableForm *open()
    {
        form = new TImportTableForm(nullptr, db.get());
        return form;
    }
    void chooseTable(const QString &name)
    {
        // findText matches the whole name in its exact case, so the name is given as the catalogue
        // holds it. A failed ASSERT leaves just this helper, and the test itself goes on.
        const int i = form->EditTableName->findText(name);
        ASSERT_GE(i, 0) << name.toStdString();
        form->EditTableName->setCurrentIndex(i);
    }
    // Pairs a source field with a destination field in the grid's dataset.
    void pair(const QString &from, const QString &to)
    {
        // The dataset holds one row per source field, so a source must have been opened first.
        // Writing ToName directly goes round the grid's pick list, which lets a test enter a name
        // the list does not offer.
        TClientDataSet *f = form->taFields();
        ASSERT_TRUE(f->Locate(QStringLiteral("FromName"), kw::Variant(from)));
        f->Edit();
        f->FieldByName(QStringLiteral("ToName")).setAsString(to);
        f->Post();
    }
    // Gives the text of the log page in a form that can be compared exactly, whatever the time of
    // the run.
    QStringList logLines() const
    {
        QStringList out;
        // Each line without its date and time.
        static const QRegularExpression stamp(QStringLiteral("^.+? : "));
        // The lazy match stops at the first " : ", so one that occurs later in the message stays
        // in the line.
        for (QString l : form->LogText->toPlainText().split(u'\n', Qt::SkipEmptyParts))
            out << l.remove(stamp);
        return out;
    }

    // Declared first and so destroyed last: the database outlives the attachments to it.
    std::unique_ptr<kw::test::TestDatabase> base;
    std::unique_ptr<kw::fb::Database> db, other;
    // Becomes null when the window deletes itself on closing, which is how the closing test knows
    // that it went.
    QPointer<TImportTableForm> form;
};

}  // namespace

// The list offers the schema's own tables, such as ORG, beside the one made here, but neither
// system tables nor views. With no transfer pending there is nothing to commit or roll back, so
// both buttons start disabled.
TEST_F(ImportTableTest, ListsUserTablesAndTheirFieldsInOrder)
{
    TImportTableForm *f = open();
    EXPECT_EQ(f->windowTitle(), QStringLiteral("Импорт данных из внешних источников"));
    EXPECT_GE(f->EditTableName->findText(QStringLiteral("IMP_GOODS")), 0);
    EXPECT_GE(f->EditTableName->findText(QStringLiteral("ORG")), 0);
    EXPECT_LT(f->EditTableName->findText(QStringLiteral("RDB$RELATIONS")), 0);
    EXPECT_LT(f->EditTableName->findText(QStringLiteral("IMP_VIEW")), 0);
    EXPECT_FALSE(f->BtnCommitALL->isEnabled());
    EXPECT_FALSE(f->BtnRollback->isEnabled());
    EXPECT_EQ(f->btnClear->toolTip(), QStringLiteral("Очистить колонку \"копировать в поле\""));

    f->OpenSource(writeGoods(2));
    chooseTable(QStringLiteral("IMP_GOODS"));
    EXPECT_EQ(f->DestinationFields(), (QStringList{QStringLiteral("ID"), QStringLiteral("NAME"), QStringLiteral("NOTE"),
                                                   QStringLiteral("PRICE")}));
    // The second column is the destination side of the pairs, and it offers exactly the fields of
    // the chosen table.
    EXPECT_EQ(f->Grid->Columns()[1]->PickList, f->DestinationFields());
    EXPECT_EQ(f->Grid->Columns()[0]->Width, 181);
    EXPECT_EQ(f->Grid->Columns()[1]->Width, 205);
    // One row for each source field (CODE, TITLE, COST), whether or not it is paired.
    EXPECT_EQ(f->taFields()->RecordCount(), 3);
}

// COST is left unpaired and so appears neither in the statement nor in the logged values.
TEST_F(ImportTableTest, TwoPairsGiveTheInsertTextAndEveryRecordGoesIn)
{
    TImportTableForm *f = open();
    f->OpenSource(writeGoods(3));
    chooseTable(QStringLiteral("IMP_GOODS"));
    pair(QStringLiteral("CODE"), QStringLiteral("ID"));
    pair(QStringLiteral("TITLE"), QStringLiteral("NAME"));
    f->CheckAutoCommit->setChecked(true);
    f->BtnGoClick();
    const QStringList log = logLines();
    // The start line, the statement, three records and the finish line make six; stopping here
    // keeps the indexes below within the list.
    ASSERT_GE(log.size(), 6);
    EXPECT_EQ(log[0], QStringLiteral("Старт"));
    EXPECT_EQ(log[1], QStringLiteral("insert into \"IMP_GOODS\" ( \"ID\" , \"NAME\" ) values ( :ID , :NAME )"));
    EXPECT_EQ(log[2], QStringLiteral("1 - (1,Товар 1)  -Ок"));
    EXPECT_EQ(log[4], QStringLiteral("3 - (3,Товар 3)  -Ок"));
    EXPECT_EQ(log.last(), QStringLiteral("Финиш"));
    EXPECT_EQ(f->PageControl->currentIndex(), 2);
    // Read from the second attachment, so the count also proves that the transfer was committed
    // without pressing the button.
    EXPECT_EQ(seenByOther(QStringLiteral("select count(*) from IMP_GOODS")), 3);
    EXPECT_EQ(textByOther(QStringLiteral("select NAME from IMP_GOODS where ID = 2")), QStringLiteral("Товар 2"));
    EXPECT_FALSE(f->BtnRollback->isEnabled());
}

TEST_F(ImportTableTest, NullStaysNullAndEmptyTextStaysEmpty)
{
    // A client-dataset file tells an empty text from no value.
    const QString cdsFile = tmp.file(QStringLiteral("source.cds"));
    {
        TClientDataSet cds;
        cds.FieldDefs.Add(QStringLiteral("K"), ftInteger);
        cds.FieldDefs.Add(QStringLiteral("T"), ftString, 20);
        cds.CreateDataSet();
        // Row 1 has a null QString and leaves T untouched, row 2 stores an empty text. isEmpty()
        // is true of both, so the loop has to ask isNull().
        const std::pair<int, QString> rows[] = {{1, QString()}, {2, QStringLiteral("")}, {3, QStringLiteral("x")}};
        for (const auto &[k, t] : rows) {
            cds.Append();
            cds.Fields(0)->setAsInteger(k);
            if (!t.isNull())
                cds.Fields(1)->setAsString(t);
            cds.Post();
        }
        cds.SaveToFile(cdsFile);
    }
    TImportTableForm *f = open();
    f->OpenSource(cdsFile);
    ASSERT_TRUE(f->taFrom()->Active());
    chooseTable(QStringLiteral("IMP_GOODS"));
    pair(QStringLiteral("K"), QStringLiteral("ID"));
    pair(QStringLiteral("T"), QStringLiteral("NOTE"));
    f->CheckAutoCommit->setChecked(true);
    f->BtnGoClick();
    EXPECT_TRUE(nullByOther(QStringLiteral("select NOTE from IMP_GOODS where ID = 1")));
    // In Firebird an empty string is not NULL, and NULL = '' is never true, so this counts the row
    // only if the empty text arrived as such.
    EXPECT_EQ(seenByOther(QStringLiteral("select count(*) from IMP_GOODS where ID = 2 and NOTE = ''")), 1);
    EXPECT_EQ(seenByOther(QStringLiteral("select count(*) from IMP_GOODS where ID = 3 and NOTE = 'x'")), 1);

    // A local table stores an empty text as no value: it arrives as NULL.
    f->OpenSource(writeSource({{QStringLiteral("K"), ftInteger, 0}, {QStringLiteral("T"), ftString, 20}},
                              {{QStringLiteral("4"), QStringLiteral("")}, {QStringLiteral("5"), QStringLiteral("y")}}));
    EXPECT_FALSE(QFileInfo::exists(cdsFile));  // the earlier source is gone
    // The destination table is still the one chosen above; just the pairs are set again for the
    // new source.
    pair(QStringLiteral("K"), QStringLiteral("ID"));
    pair(QStringLiteral("T"), QStringLiteral("NOTE"));
    f->BtnGoClick();
    f->BtnCommitALL->click();
    EXPECT_TRUE(nullByOther(QStringLiteral("select NOTE from IMP_GOODS where ID = 4")));
    EXPECT_EQ(textByOther(QStringLiteral("select NOTE from IMP_GOODS where ID = 5")), QStringLiteral("y"));
}

// The commit comes ahead of the record that completes a group, not after it, so what is visible
// outside lags behind what has been inserted. The commit at the end picks up the remainder.
TEST_F(ImportTableTest, AutoCommitCommitsBeforeEveryNthRecordAndAtTheEnd)
{
    TImportTableForm *f = open();
    f->OpenSource(writeGoods(5));
    chooseTable(QStringLiteral("IMP_GOODS"));
    pair(QStringLiteral("CODE"), QStringLiteral("ID"));
    f->CheckAutoCommit->setChecked(true);
    f->EditFlushRECCount->setValue(2);
    // What the second attachment sees once each record has gone in.
    QList<qint64> seen;
    // The slot runs inside the transfer, right after a record is logged as done, so the count is
    // taken between two inserts.
    QObject::connect(f, &TImportTableForm::logLineChanged, f, [&](const QString &line) {
        if (line.endsWith(QStringLiteral(" -Ок")))
            seen << seenByOther(QStringLiteral("select count(*) from IMP_GOODS"));
    });
    f->BtnGoClick();
    // With N = 2 commits come before records 2 and 4. After record 1 nothing is visible; the
    // commit before 2 shows 1, still 1 after record 3; the commit before 4 shows 3, still 3 after
    // record 5. The final commit brings the total to 5.
    EXPECT_EQ(seen, (QList<qint64>{0, 1, 1, 3, 3}));
    EXPECT_EQ(seenByOther(QStringLiteral("select count(*) from IMP_GOODS")), 5);
    EXPECT_FALSE(f->trWrite->active());
    EXPECT_FALSE(f->BtnCommitALL->isEnabled());
}

TEST_F(ImportTableTest, RollbackBringsBackTheRowsTheClearingDeleteRemoved)
{
    exec(QStringLiteral("insert into IMP_GOODS (ID, NAME) values (100, 'Старый')"));
    exec(QStringLiteral("insert into IMP_GOODS (ID, NAME) values (101, 'Прежний')"));
    TImportTableForm *f = open();
    f->OpenSource(writeGoods(3));
    chooseTable(QStringLiteral("IMP_GOODS"));
    pair(QStringLiteral("CODE"), QStringLiteral("ID"));
    pair(QStringLiteral("TITLE"), QStringLiteral("NAME"));
    // Auto-commit stays off, so the delete and the three inserts share one transaction and can be
    // undone together.
    f->CheckClearBefore->setChecked(true);
    f->BtnGoClick();
    const QStringList log = logLines();
    // The delete is logged ahead of the insert statement, directly after the start line.
    EXPECT_EQ(log[1], QStringLiteral(" delete from \"IMP_GOODS\"  -Ок"));
    // Nothing is seen outside until the user decides.
    EXPECT_TRUE(f->BtnCommitALL->isEnabled());
    EXPECT_TRUE(f->BtnRollback->isEnabled());
    EXPECT_EQ(seenByOther(QStringLiteral("select count(*) from IMP_GOODS")), 2);
    // click() does nothing on a disabled button, so unlike a direct call of the handler this also
    // needs the button to be enabled.
    f->BtnRollback->click();
    EXPECT_FALSE(f->trWrite->active());
    EXPECT_FALSE(f->BtnRollback->isEnabled());
    // The inner select fixes the order, so the joined text can be compared as a whole.
    EXPECT_EQ(textByOther(QStringLiteral("select list(ID, ',') from (select ID from IMP_GOODS order by ID)")),
              QStringLiteral("100,101"));

    // Again, and committed this time: the old rows are gone, the new ones there.
    f->BtnGoClick();
    // The clearing box is still ticked from the first run, so the delete of 100 and 101 is
    // committed together with the new rows.
    f->BtnCommitALL->click();
    EXPECT_EQ(textByOther(QStringLiteral("select list(ID, ',') from (select ID from IMP_GOODS order by ID)")),
              QStringLiteral("1,2,3"));
}

// ID 2 is taken beforehand, so the primary key refuses the second of three records. The transfer
// has to log that and carry on, and the auto-commit at the end keeps the other two.
TEST_F(ImportTableTest, BadRecordIsLoggedAndTheNextGoesIn)
{
    exec(QStringLiteral("insert into IMP_GOODS (ID, NAME) values (2, 'Занят')"));
    TImportTableForm *f = open();
    f->OpenSource(writeGoods(3));
    chooseTable(QStringLiteral("IMP_GOODS"));
    pair(QStringLiteral("CODE"), QStringLiteral("ID"));
    pair(QStringLiteral("COST"), QStringLiteral("PRICE"));
    f->CheckAutoCommit->setChecked(true);
    f->BtnGoClick();
    const QStringList log = logLines();
    // Seven lines, because the refused record takes two: its values and then the error.
    ASSERT_GE(log.size(), 7);
    // The values are logged without the closing mark that a record gets once it has gone in.
    EXPECT_EQ(log[3], QStringLiteral("2 - (2,2.25)"));
    EXPECT_TRUE(log[4].startsWith(QStringLiteral("ERROR: "))) << log[4].toStdString();
    EXPECT_EQ(log[5], QStringLiteral("3 - (3,3.25)  -Ок"));
    // The row that was there before has no price, so "2:" shows that the refused record did not
    // overwrite it.
    EXPECT_EQ(textByOther(QStringLiteral("select list(ID || ':' || coalesce(PRICE, ''), ',') from "
                                         "(select * from IMP_GOODS order by ID)")),
              QStringLiteral("1:1.25,2:,3:3.25"));
}

TEST_F(ImportTableTest, OnlyTheDatabaseOwnNamesReachTheStatement)
{
    // In a quoted identifier a quotation mark is doubled, so the table's real name is Imp "q" t.
    // The window must find that name and write it back with the marks doubled again.
    exec(QStringLiteral("create table \"Imp \"\"q\"\" t\" (\"my field\" varchar(20), \"Lower\" integer)"));
    TImportTableForm *f = open();
    f->OpenSource(writeGoods(2));
    // A quoted name with blanks and quotes: written as an identifier, the parameters named apart.
    chooseTable(QStringLiteral("Imp \"q\" t"));
    pair(QStringLiteral("TITLE"), QStringLiteral("my field"));
    pair(QStringLiteral("CODE"), QStringLiteral("Lower"));
    f->CheckAutoCommit->setChecked(true);
    f->BtnGoClick();
    // The fields follow the order of the source, where CODE comes before TITLE, and not the order
    // in which the pairs were made. A name with a blank cannot serve as a parameter, so the second
    // field's parameter is called P_2, while Lower keeps its own name.
    EXPECT_EQ(logLines()[1],
              QStringLiteral("insert into \"Imp \"\"q\"\" t\" ( \"Lower\" , \"my field\" ) values ( :Lower , :P_2 )"));
    EXPECT_EQ(seenByOther(QStringLiteral("select count(*) from \"Imp \"\"q\"\" t\" where \"my field\" = 'Товар 2' "
                                         "and \"Lower\" = 2")),
              1);

    // A typed name that is not one of the table's fields stops the transfer before anything runs.
    chooseTable(QStringLiteral("IMP_GOODS"));
    pair(QStringLiteral("CODE"), QStringLiteral("ID"));
    // Pasted into the statement as it is, this text would close the field list and supply values
    // of its own.
    pair(QStringLiteral("TITLE"), QStringLiteral("NAME) values (1, 'x'); --"));
    // Ticked so that a delete run before the names are checked would show up in the log and in the
    // transaction.
    f->CheckClearBefore->setChecked(true);
    kww::pushModalResult(mrOk);  // the error box
    f->BtnGoClick();
    // Nothing left in the queue means that the error box really came up and took the answer.
    EXPECT_EQ(kww::pendingModalAnswers(), 0);
    const QStringList log = logLines();
    EXPECT_EQ(log.last(), QStringLiteral("Финиш"));
    EXPECT_FALSE(log.join(u'\n').contains(QStringLiteral("delete from \"IMP_GOODS\"")));
    EXPECT_FALSE(f->trWrite->active());
    EXPECT_EQ(seenByOther(QStringLiteral("select count(*) from IMP_GOODS")), 0);

    // A pairing in any letter case finds the field by its catalogue spelling.
    f->btnClearClick();
    // The pairs were cleared just before, so the rejected name is gone and the ID pair is the only
    // one left.
    pair(QStringLiteral("CODE"), QStringLiteral("id"));
    f->CheckClearBefore->setChecked(false);
    f->CheckAutoCommit->setChecked(true);
    f->BtnGoClick();
    EXPECT_EQ(seenByOther(QStringLiteral("select count(*) from IMP_GOODS")), 2);
}

TEST_F(ImportTableTest, NoPairsAndCopyingSameNames)
{
    TImportTableForm *f = open();
    // Nothing read yet: warnings, no statement.
    kww::pushModalResult(mrOk);
    // With no source there are no fields to copy, so this shows a warning, which takes the answer
    // queued above. The start button then needs an answer of its own.
    f->BtnCopyFieldsClick();
    kww::pushModalResult(mrOk);
    f->BtnGoClick();
    // The start line is written before the pairs are looked at; the transfer then stops without a
    // statement or a finish line.
    EXPECT_EQ(logLines(), QStringList{QStringLiteral("Старт")});
    EXPECT_EQ(kww::pendingModalAnswers(), 0);

    f->OpenSource(writeSource({{QStringLiteral("id"), ftString, 5}, {QStringLiteral("Name"), ftString, 20},
                               {QStringLiteral("EXTRA"), ftString, 5}},
                              {{QStringLiteral("7"), QStringLiteral("Йод"), QStringLiteral("z")}}));
    chooseTable(QStringLiteral("IMP_GOODS"));
    f->BtnCopyFieldsClick();
    TClientDataSet *fields = f->taFields();
    QStringList pairs;
    for (fields->First(); !fields->Eof(); fields->Next())
        pairs << fields->FieldByName(QStringLiteral("FromName")).AsString() + u'='
                     + fields->FieldByName(QStringLiteral("ToName")).AsString();
    // Names are matched without regard to case, and the pair takes the source's spelling: id finds
    // ID and is written as id. EXTRA has no counterpart in the table and stays unpaired.
    EXPECT_EQ(pairs, (QStringList{QStringLiteral("id=id"), QStringLiteral("Name=Name"), QStringLiteral("EXTRA=")}));
    f->btnClearClick();
    // Clearing leaves no value at all rather than an empty text.
    for (fields->First(); !fields->Eof(); fields->Next())
        EXPECT_TRUE(fields->FieldByName(QStringLiteral("ToName")).IsNull());
}

// Goes through the real reading dialog instead of OpenSource, so the window itself creates the
// source in the temporary folder and has to remove it again.
TEST_F(ImportTableTest, ReadingAnotherFileRollsThePendingTransferBackAndDropsTheOldSource)
{
    const QString csv =
        tmp.write(QStringLiteral("goods.csv"), QStringLiteral("ID;NAME\r\n5;Вата\r\n6;Бинт\r\n").toLocal8Bit());
    TImportTableForm *f = open();
    // The answer is queued first and runs when the dialog opens, because BitBtn1Click does not
    // return until the dialog is closed. It fills in the file name and presses OK as a user would.
    kww::pushModalAnswer([&](QDialog *d) {
        auto *r = dynamic_cast<TReadTableForm *>(d);
        ASSERT_NE(r, nullptr);
        r->EditFileName->setText(csv);
        r->BtnOk->click();
    });
    f->BitBtn1Click();
    const QString first = f->SourceName();
    ASSERT_TRUE(f->taFrom()->Active());
    EXPECT_EQ(f->Status->text(), first);
    EXPECT_EQ(QFileInfo(first).absolutePath(), QDir(GetTempDir()).absolutePath());
    chooseTable(QStringLiteral("IMP_GOODS"));
    // The header of the CSV file, ID and NAME, matches fields of the table, so copying equal names
    // makes both pairs.
    f->BtnCopyFieldsClick();
    f->BtnGoClick();
    // Auto-commit is off, so the two records are still pending when the next file is read.
    EXPECT_TRUE(f->BtnRollback->isEnabled());

    kww::pushModalAnswer([&](QDialog *d) {
        auto *r = dynamic_cast<TReadTableForm *>(d);
        r->EditFileName->setText(csv);
        r->BtnOk->click();
    });
    f->BitBtn1Click();
    // The pending records belonged to the source being replaced, so they are rolled back rather
    // than left waiting for a decision.
    EXPECT_FALSE(f->trWrite->active());
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_NE(f->SourceName(), first);
    EXPECT_EQ(seenByOther(QStringLiteral("select count(*) from IMP_GOODS")), 0);

    // Cancelled: no source, nothing left.
    const QString second = f->SourceName();
    // Cancelling does not bring the previous source back: it is already given up, and its file
    // goes too.
    kww::pushModalResult(mrCancel);
    f->BitBtn1Click();
    EXPECT_FALSE(f->taFrom()->Active());
    EXPECT_FALSE(QFileInfo::exists(second));
}

// Closing with records pending brings up a question whose result decides: 1 commits and closes, 2
// rolls back and closes, and 5 leaves the window open with the records still uncommitted.
TEST_F(ImportTableTest, ClosingWithAPendingTransferAsksWhatToDo)
{
    struct Case
    {
        int answer;
        bool closed;
        qint64 rows;
    };
    for (const Case &c : {Case{5, false, 0}, Case{1, true, 2}, Case{2, true, 0}}) {
        // Clears what the case before committed, so that the count belongs to this case alone.
        exec(QStringLiteral("delete from IMP_GOODS"));
        TImportTableForm *f = open();
        const QString source = writeGoods(2);
        f->OpenSource(source);
        chooseTable(QStringLiteral("IMP_GOODS"));
        pair(QStringLiteral("CODE"), QStringLiteral("ID"));
        f->BtnGoClick();
        QString asked;
        // The answer is copied into the lambda and asked is taken by reference, so the test can
        // tell afterwards that the box was really shown.
        kww::pushModalAnswer([&asked, answer = c.answer](QDialog *d) {
            asked = d->findChild<QLabel *>() ? QStringLiteral("asked") : QString();
            d->done(answer);
        });
        f->close();
        // A closed window is deleted through a posted event. No event loop runs here, so the event
        // has to be delivered by hand before form can become null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(asked, QStringLiteral("asked")) << c.answer;
        EXPECT_EQ(form.isNull(), c.closed) << c.answer;
        EXPECT_EQ(seenByOther(QStringLiteral("select count(*) from IMP_GOODS")), c.rows) << c.answer;
        if (c.closed) {
            EXPECT_FALSE(QFileInfo::exists(source)) << c.answer;
        }
        // With answer 5 the window is still there, its transfer pending. It has to go before the
        // next case deletes from the same table; in the other cases the pointer is already null.
        delete form.data();
    }
}

TEST_F(ImportTableTest, FilterAndSettingsOfTheWindow)
{
    // The settings go through a global ini file, which may exist already. If not, creating one
    // makes it the default that the following lines write to, and the test deletes just the one it
    // made.
    TkwIniFile *ownIni = nullptr;
    if (!DefaultIniFile)
        ownIni = new TkwIniFile(tmp.file(QStringLiteral("program.ini")));
    DefaultIniFile->WriteInteger(QStringLiteral("TImportTableForm"), QStringLiteral("FlushREC"), 250);
    DefaultIniFile->WriteBool(QStringLiteral("TImportTableForm"), QStringLiteral("AutoCommit"), true);
    DefaultIniFile->WriteBool(QStringLiteral("TImportTableForm"), QStringLiteral("clearbefore"), false);
    TImportTableForm *f = open();
    EXPECT_EQ(f->EditFlushRECCount->value(), 250);
    EXPECT_TRUE(f->CheckAutoCommit->isChecked());
    EXPECT_TRUE(f->EditFlushRECCount->isEnabled());
    f->CheckAutoCommit->setChecked(false);
    // The number of records between commits means something only with auto-commit on, so its field
    // and label follow the tick box.
    EXPECT_FALSE(f->EditFlushRECCount->isEnabled());
    EXPECT_FALSE(f->LabFlushRecCount->isEnabled());

    f->OpenSource(writeGoods(12));
    // Neither the field name nor the text matches the source in case, and the star stands for any
    // ending, so 1, 10, 11 and 12 are found among the twelve goods.
    f->EditFilter->setText(QStringLiteral("title = 'товар 1*'"));
    f->SpeedButton1Click();
    EXPECT_EQ(f->taFrom()->RecordCount(), 4);  // 1, 10, 11, 12
    // A filter of nothing but blanks counts as none and switches filtering off.
    f->EditFilter->setText(QStringLiteral("  "));
    f->SpeedButton1Click();
    EXPECT_FALSE(f->taFrom()->Filtered());
    EXPECT_EQ(f->taFrom()->RecordCount(), 12);

    f->CheckClearBefore->setChecked(true);
    f->EditFlushRECCount->setValue(40);
    // The settings are written as the window goes away, so they can be read back only after this.
    delete form.data();
    // The default in each of these reads is the opposite of, or differs from, the expected value,
    // so a missing entry would fail the check.
    EXPECT_EQ(DefaultIniFile->ReadInteger(QStringLiteral("TImportTableForm"), QStringLiteral("FlushREC"), 0), 40);
    EXPECT_FALSE(DefaultIniFile->ReadBool(QStringLiteral("TImportTableForm"), QStringLiteral("AutoCommit"), true));
    EXPECT_TRUE(DefaultIniFile->ReadBool(QStringLiteral("TImportTableForm"), QStringLiteral("clearbefore"), false));
    delete ownIni;
}

TEST_F(ImportTableTest, OnlyAdministratorsOpenTheWindow)
{
    // Replaces the permission given by the fixture. The constructor itself throws, so no window is
    // left to delete.
    SetAdminRightCheck([] { return false; });
    EXPECT_THROW(TImportTableForm(nullptr, db.get()), kw::Exception);
}

namespace {

// Imports five records into the table IMP_LOST of `db`; once the second is in, the
// attachment of `db` is killed on the server through `killer`. Says whether the error
// box came and returns the window's log.
struct LostImport
{
    // The flags start at the values the checks reject, so a result that was never filled in cannot
    // pass.
    bool boxShown = false;
    QStringList log;
    bool rollbackOffered = true;
};

// Both databases must be open, on attachments of their own, because killer has to survive the loss
// of db. No fixture stands behind this function, so it sets the global hooks itself and resets
// them before returning.
LostImport importWithLostConnection(kw::fb::Database &db, kw::fb::Database &killer)
{
    kw::test::execSql(db, kImportWords, QStringLiteral("create table IMP_LOST (ID integer, NAME varchar(40))"));
    // Asked before the transfer begins: inside the slot, the killer needs the number ready to
    // hand.
    const qint64 id = db.attachmentId();

    kw::test::TempDir tmp;
    const QString source = GetUniqueBDETableName(tmp.path());
    {
        TTable t;
        t.DatabaseName = tmp.path();
        t.TableName = source;
        t.FieldDefs.Add(QStringLiteral("ID"), ftInteger);
        t.FieldDefs.Add(QStringLiteral("NAME"), ftString, 40);
        t.CreateTable();
        t.Open();
        for (int i = 1; i <= 5; ++i) {
            t.Append();
            t.Fields(0)->setAsInteger(i);
            t.Fields(1)->setAsString(QStringLiteral("Товар %1").arg(i));
            t.Post();
        }
        t.Close();
    }
    SetAdminRightCheck([] { return true; });
    auto *f = new TImportTableForm(nullptr, &db);
    // The table was written and closed in the block above, so the window opens a finished file. It
    // needs the full path, while the table was created by folder and name.
    f->OpenSource(QDir(tmp.path()).filePath(source));
    f->EditTableName->setCurrentIndex(f->EditTableName->findText(QStringLiteral("IMP_LOST")));
    f->BtnCopyFieldsClick();
    // The slot runs before the transfer goes on to the next record, so the third is the first to
    // meet the dead connection. These lines still carry their time stamp, hence the " : " in front
    // of the record number.
    QObject::connect(f, &TImportTableForm::logLineChanged, f, [&](const QString &line) {
        if (line.contains(QStringLiteral(" : 2 - (")) && line.endsWith(QStringLiteral(" -Ок")))
            kw::test::execSql(killer, kImportWords, QStringLiteral("delete from mon$attachments where mon$attachment_id = ?"),
                              {kw::Variant(id)});
    });
    LostImport r;
    // Queued before the transfer starts, since the box opens inside BtnGoClick. If it never comes,
    // boxShown stays false.
    kww::pushModalAnswer([&r](QDialog *d) {
        r.boxShown = d->findChild<QLabel *>() != nullptr;
        d->done(mrOk);
    });
    f->BtnGoClick();
    r.log = f->LogLines();
    // The log and the state of the button are read while the window still exists.
    r.rollbackOffered = f->BtnRollback->isEnabled();
    delete f;
    SetAdminRightCheck({});
    kww::clearModalAnswers();
    return r;
}

// The transfer ended at the third record with the error box, nothing committed.
void expectEndedWithNothingCommitted(const LostImport &r, kw::fb::Database &killer)
{
    // A refused record is merely logged, but a lost connection must bring up a box, since it ends
    // the whole transfer.
    EXPECT_TRUE(r.boxShown);
    const QString log = r.log.join(u'\n');
    // The line break directly after the values means that the record was tried but never marked as
    // done.
    EXPECT_TRUE(log.contains(QStringLiteral(" : 3 - (3,Товар 3)\n"))) << log.toStdString();  // tried, not done
    EXPECT_FALSE(log.contains(QStringLiteral(" : 4 - (")));
    // A lost connection must not pass for a bad record, which would be logged this way and
    // followed by the next one.
    EXPECT_FALSE(log.contains(QStringLiteral("ERROR: ")));
    EXPECT_TRUE(r.log.last().endsWith(QStringLiteral(" : Финиш")));
    EXPECT_FALSE(r.rollbackOffered);
    // Counted through killer, as the attachment of db no longer exists. Records 1 and 2 had gone
    // in but were never committed, so none remain.
    EXPECT_EQ(kw::test::firstValue(killer, kImportWords, QStringLiteral("select count(*) from IMP_LOST")).toInt64(), 0);
}

}  // namespace

// A connection lost half way (the attachment killed on the server) ends the transfer: what
// was inserted is not committed, the error box says so, and no later record is tried.
TEST(ImportTableServerTest, LostConnectionEndsTheTransferWithNothingCommitted)
{
    // The test starts a server of its own and connects twice, so that one attachment can end the
    // other.
    kw::test::FirebirdServer server;
    ASSERT_TRUE(server.start()) << server.errorString().toStdString();
    const QString name = server.createDatabase(QStringLiteral("import.fdb"));
    kw::fb::Database db, killer;
    server.configure(db, name);
    server.configure(killer, name);
    db.open();
    killer.open();
    expectEndedWithNothingCommitted(importWithLostConnection(db, killer), killer);
}

// The same when the server, after saying the connection is gone, neither answers nor
// closes (stuck ending it, a network that swallows packets): the transfer ends as
// before, at once, and the workstation closes the connection itself instead of waiting
// for the server to answer the rollback of what the connection held.
TEST(ImportTableServerTest, ServerSilentAfterTheLostConnectionNeverHoldsTheTransfer)
{
    kw::test::FirebirdServer server;
    // Written before the start, since the server reads its configuration when it comes up.
    server.addFirebirdConf(QStringLiteral("WireCrypt = Disabled\n"));  // the relay reads the answers
    ASSERT_TRUE(server.start()) << server.errorString().toStdString();
    const QString name = server.createDatabase(QStringLiteral("import.fdb"));
    kw::test::SilentRelay relay(server.port());
    ASSERT_TRUE(relay.start());
    // A client still waiting after the reconnect timer's wait would have frozen the
    // workstation: the relay lets it go then, and the test fails instead of hanging.
    relay.setReleaseAfter(kw::fb::Database().restoreWait());
    QString viaRelay = name;
    // The name holds the port between a slash and a colon, so only that part is exchanged. The
    // killer keeps the direct name and is not affected when the relay falls silent.
    viaRelay.replace(QStringLiteral("/%1:").arg(server.port()), QStringLiteral("/%1:").arg(relay.port()));
    kw::fb::Database db, killer;
    server.configure(db, viaRelay);
    server.configure(killer, name);
    db.open();
    killer.open();
    // Set once both connections are open, so that connecting passes through normally. The silence
    // begins with the answer that carries the shutdown code, which is the one the third record
    // gets.
    relay.silenceAfterServerSends(kw::test::SilentRelay::statusCode(isc_att_shutdown));
    expectEndedWithNothingCommitted(importWithLostConnection(db, killer), killer);
    db.close();
    // If the relay never fell silent, the run was no more than the plain lost connection, and the
    // checks below would prove nothing.
    ASSERT_EQ(relay.silenced(), 1) << "the server's answer was not seen";
    // Waits at most 600 times 100 ms, a minute in all, and stops as soon as either counter moves.
    for (int i = 0; i < 600 && relay.hungUpByClient() + relay.releasedByRelay() == 0; ++i)
        QThread::msleep(100);
    // The client must have hung up by itself; a release by the relay would mean that it was still
    // waiting for an answer.
    EXPECT_EQ(relay.hungUpByClient(), 1);
    EXPECT_EQ(relay.releasedByRelay(), 0);
}
