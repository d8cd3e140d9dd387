// Locking local tables with waiting and the user's retry against a second process, and the
// structure routines: level, language driver, primary and secondary indexes.

#include "core/kwConfirmUnit.h"
#include "core/kwShowHintUnit.h"
#include "core/kwWaitUnit1.h"
#include "grids/kwBDE.h"
#include "grids/kwBDELocks.h"
#include "platform/tables/Table.h"
#include "platform/widgets/Dialogs.h"

#include "support/TempDir.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>
#include <map>

using kw::test::TempDirTest;

namespace {

// Queued modal answers and hints are held outside the fixture, so what one test leaves could reach
// the next. Clearing them on both sides lets a test rely on absolute numbers, such as a hint count
// of 0 after an unlock.
class BDELocksTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        kw::widgets::clearModalAnswers();
        CloseHints();
    }
    void TearDown() override
    {
        kw::widgets::clearModalAnswers();
        CloseHints();
    }
};

// Returns a marker text instead of failing when nothing is raised, so a comparison with the
// expected message shows what happened. An exception that is not a kw::Exception passes through to
// the test framework.
QString errorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const kw::Exception &e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

// ID, NAME, PRICE rows in a table of the folder; `keyed` makes a Paradox table keyed on ID.
QString makeTable(const QString &folder, const QString &file, const std::vector<std::tuple<int, QString, double>> &rows,
                  bool keyed = false, int level = 0)
{
    TTable t;
    t.DatabaseName = folder;
    t.TableName = file;
    // Level, fields and the key have to be set before CreateTable, which writes the file from
    // them. ID is unique in a keyed table, so rows repeating an ID need `keyed` false.
    t.TableLevel = level;
    t.FieldDefs.Add(QStringLiteral("ID"), ftInteger);
    t.FieldDefs.Add(QStringLiteral("NAME"), ftString, 20);
    t.FieldDefs.Add(QStringLiteral("PRICE"), ftFloat);
    if (keyed)
        t.AddIndex(QStringLiteral("PK"), QStringLiteral("ID"), ixPrimary | ixUnique);
    t.CreateTable();
    t.Open();
    for (const auto &[id, name, price] : rows) {
        t.Append();
        t.FieldByName(QStringLiteral("ID")).setAsInteger(id);
        t.FieldByName(QStringLiteral("NAME")).setAsString(name);
        t.FieldByName(QStringLiteral("PRICE")).setAsFloat(price);
        t.Post();
    }
    return t.FileName();
}

// Walks the table in the order of its current index, so the result also checks sorting. PRICE is
// left out, and the cursor stays at the end afterwards.
QStringList rowsOf(TTable &t)
{
    QStringList out;
    t.First();
    while (!t.Eof()) {
        out << t.FieldByName(QStringLiteral("ID")).AsString() + u':' + t.FieldByName(QStringLiteral("NAME")).AsString();
        t.Next();
    }
    return out;
}

// Maps file names to whole contents, hidden files included. Two equal snapshots therefore mean
// that no file read was added, removed or rewritten in between. A file that cannot be opened is
// left out of the map.
std::map<QString, QByteArray> snapshot(const QString &dir)
{
    std::map<QString, QByteArray> out;
    for (const QFileInfo &f : QDir(dir).entryInfoList(QDir::Files | QDir::Hidden)) {
        QFile file(f.absoluteFilePath());
        if (file.open(QIODevice::ReadOnly))
            out[f.fileName()] = file.readAll();
    }
    return out;
}

// Counts the markers hanging directly on the table's component holder; a held lock is expected to
// show exactly one, however often it was asked for.
int markers(TTable &t)
{
    return int(t.Components()->findChildren<TLockedTagClass *>(Qt::FindDirectChildrenOnly).size());
}

// A second process holding the table's write lock until it is stopped.
class LockHolder
{
public:
    explicit LockHolder(const QString &table)
    {
        // The helper prints one line once it has tried the lock. Waiting for that line makes sure
        // the lock is in place before the test goes on, without a sleep.
        p_.start(kw::test::binaryDir() + QStringLiteral("/bin/table_lock_holder"), {table});
        if (!p_.waitForStarted(-1))
            return;
        // The state check ends the loop if the helper exits without a full line; waiting on
        // readability alone could spin forever. The reply is then empty or partial, and the test's
        // ASSERT on it fails.
        while (!p_.canReadLine() && p_.state() == QProcess::Running)
            p_.waitForReadyRead(-1);
        reply_ = QString::fromUtf8(p_.readLine()).trimmed();
    }
    ~LockHolder()
    {
        if (p_.state() == QProcess::NotRunning)
            return;
        // The newline and the closed input tell the helper to finish. Waiting for its exit here
        // means the process is gone before the fixture removes the folder, because the holder is a
        // local of the test body.
        p_.write("\n");
        p_.closeWriteChannel();
        p_.waitForFinished(-1);
    }
    const QString &reply() const { return reply_; }

private:
    QProcess p_;
    QString reply_;
};

TEST_F(BDELocksTest, ATableAnotherProcessHoldsIsGivenUpOrRetriedAsTheUserAnswers)
{
    const QString path = makeTable(tmp.path(), QStringLiteral("goods.db"), {{1, QStringLiteral("a"), 1}});
    LockHolder holder(path);
    ASSERT_EQ(holder.reply(), QStringLiteral("locked 1"));

    TTable t;
    t.DatabaseName = tmp.path();
    t.TableName = QStringLiteral("goods.db");
    // The third argument is false, so the wait ends in a plain refusal without a question. The
    // table was closed before the call and stays open after it, but no lock, marker or waiting tag
    // may be left on it.
    EXPECT_FALSE(BDELockTable(&t, 1, false));
    EXPECT_TRUE(t.Active());
    EXPECT_EQ(t.LockCount(), 0);
    EXPECT_EQ(markers(t), 0);
    EXPECT_EQ(t.Components()->findChildren<TLockingTagClass *>().size(), 0);

    // "Yes" starts a new wait, "No" gives up: two questions, each after a whole wait.
    QStringList asked;
    // The answers are queued before the call because the dialog is modal and the test cannot act
    // while it is up. They are used in order: the first click asks for another wait, the second
    // ends the call with false.
    for (const bool retry : {true, false})
        kw::widgets::pushModalAnswer([&asked, retry](QDialog *d) {
            auto *f = static_cast<TConfirmForm1 *>(d);
            asked << f->LabelText->text();
            (retry ? f->BtnOk : f->BtnNo)->click();
        });
    EXPECT_FALSE(BDELockTable(&t, 1, true));
    ASSERT_EQ(asked.size(), 2);
    // Together with the two recorded texts, an empty queue shows that both answers were used and
    // that no third question was asked.
    EXPECT_EQ(kw::widgets::pendingModalAnswers(), 0);
    for (const QString &text : asked) {
        EXPECT_TRUE(text.startsWith(QStringLiteral("Не могу заблокировать таблицу  -goods.db"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Повторить?"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Сообщение: Таблица заблокирована другим пользователем: goods.db")))
            << text.toStdString();
    }
    EXPECT_EQ(t.LockCount(), 0);
}

TEST_F(BDELocksTest, TheHoldingCursorRelocksWithoutASecondMarkerAndUnlocksEverything)
{
    makeTable(tmp.path(), QStringLiteral("stock.dbf"), {{1, QStringLiteral("a"), 1}, {2, QStringLiteral("b"), 2}});
    TTable t, other;
    t.DatabaseName = other.DatabaseName = tmp.path();
    t.TableName = other.TableName = QStringLiteral("stock.dbf");
    t.Open();
    // Standing on the second row makes a lost position visible: if locking reopened or rewound the
    // cursor, RecNo would be 1 below.
    t.Last();
    ASSERT_TRUE(BDELockTable(&t, 1, false));
    EXPECT_EQ(t.RecNo(), 2);  // the record stays current
    // Locking again through the same cursor succeeds but does not count up: LockCount stays 1, so
    // the single unlock further down is enough.
    ASSERT_TRUE(BDELockTable(&t, 1, false));
    EXPECT_EQ(t.LockCount(), 1);
    EXPECT_EQ(markers(t), 1);
    EXPECT_EQ(t.Components()->findChildren<TLockingTagClass *>().size(), 0);

    other.Open();
    other.Edit();
    other.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("x"));
    // The other cursor can still enter edit mode; the lock is reported when the record is posted.
    // Cancel then leaves edit mode, so the same change can be tried afresh after the unlock.
    EXPECT_EQ(errorOf([&] { other.Post(); }), QStringLiteral("Таблица заблокирована другим пользователем: stock.dbf"));
    other.Cancel();

    BDEUnlockTable(&t);
    EXPECT_EQ(t.LockCount(), 0);
    EXPECT_EQ(markers(t), 0);
    EXPECT_EQ(GetHintsCount(), 0);
    other.Edit();
    other.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("x"));
    other.Post();

    // A closed table: the alert, nothing raised.
    t.Close();
    BDEUnlockTable(&t);
    EXPECT_NE(FindHint(QStringLiteral("Таблица не открыта."), QStringLiteral("Ошибка при разблокировке таблицы")), nullptr);

    // A table that cannot be opened: the alert of the first look.
    TTable missing;
    missing.DatabaseName = tmp.path();
    missing.TableName = QStringLiteral("nothing.db");
    EXPECT_FALSE(BDELockTable(&missing, 1, false));
    // One hint comes from unlocking the closed table above and at least one more from this failed
    // open.
    EXPECT_GE(GetHintsCount(), 2);
}

TEST_F(BDELocksTest, LevelAndLanguageDriverChangesKeepTheRows)
{
    // Cyrillic names show whether the text survives a rewrite in another level or code page; plain
    // Latin text would look the same either way.
    const std::vector<std::tuple<int, QString, double>> rows = {{1, QStringLiteral("Йодинол"), 1}, {2, QStringLiteral("Фурацилин"), 2}};
    makeTable(tmp.path(), QStringLiteral("old.dbf"), rows, false, 4);
    // The first byte of a DBF file is its version mark. It goes from 0x03 for level 4 to 0x04 for
    // level 7, which proves that the file itself was converted.
    EXPECT_EQ(int(uchar(tmp.read(QStringLiteral("old.dbf")).at(0))), 0x03);
    ChangeLevel1(QStringLiteral("old.dbf"), 7, tmp.path());
    EXPECT_EQ(int(uchar(tmp.read(QStringLiteral("old.dbf")).at(0))), 0x04);
    TTable t;
    t.DatabaseName = tmp.path();
    t.TableName = QStringLiteral("old.dbf");
    t.Open();
    EXPECT_EQ(rowsOf(t), (QStringList{QStringLiteral("1:Йодинол"), QStringLiteral("2:Фурацилин")}));

    // The table was open: it is open again afterwards, in its old mode.
    SetTableLangDriver(&t, QStringLiteral("db866ru0"));
    EXPECT_TRUE(t.Active());
    EXPECT_FALSE(t.Exclusive);
    // Byte 29 of a DBF header holds the language driver id. The names must still read the same
    // afterwards, so the stored text has to be converted along with the mark.
    EXPECT_EQ(int(uchar(tmp.read(QStringLiteral("old.dbf")).at(29))), 101);
    EXPECT_EQ(rowsOf(t), (QStringList{QStringLiteral("1:Йодинол"), QStringLiteral("2:Фурацилин")}));
    // An unknown driver has to be refused before the file is touched: the bytes stay equal and the
    // table is open again after the error.
    const QByteArray before = tmp.read(QStringLiteral("old.dbf"));
    EXPECT_EQ(errorOf([&] { SetTableLangDriver(&t, QStringLiteral("koi8")); }), QStringLiteral("Неизвестный драйвер языка: koi8"));
    EXPECT_TRUE(t.Active());
    EXPECT_EQ(tmp.read(QStringLiteral("old.dbf")), before);

    // A bare name without a database cannot be found.
    TTable bare;
    bare.TableName = QStringLiteral("old.dbf");
    EXPECT_EQ(errorOf([&] { ChangeTableLevel(&bare, 4); }), QStringLiteral("Ошибка при смене Level!\rНе указана база данных для файла!"));
}

TEST_F(BDELocksTest, PrimaryIndexIsRebuiltOnlyWhenItsFieldsDiffer)
{
    makeTable(tmp.path(), QStringLiteral("keyed.db"), {{2, QStringLiteral("b"), 2}, {1, QStringLiteral("a"), 1}}, true);
    const auto keyedFiles = snapshot(tmp.path());
    TTable t;
    t.DatabaseName = tmp.path();
    t.TableName = QStringLiteral("keyed.db");
    // Field names are compared without regard to case, so "id" matches the existing key on ID.
    // Nothing is rewritten, and the table is neither left open nor switched to exclusive.
    BDECheckPrimaryIndex(&t, QStringLiteral("id"));
    EXPECT_EQ(snapshot(tmp.path()), keyedFiles);
    EXPECT_FALSE(t.Exclusive);
    EXPECT_FALSE(t.Active());

    // Other fields: the table is written keyed on them, its ".PX" anew.
    TMyWait wait;
    BDECheckPrimaryIndex(&t, QStringLiteral("ID;NAME"), &wait);
    EXPECT_EQ(wait.Text(), QStringLiteral("Проверка - :%1:keyed.db - primary индекс: IXPRIMARY").arg(tmp.path()));
    // The case of the index file's name is not relied on, hence the search through the names. The
    // ASSERT below makes sure that an index existed beforehand, so the comparison has real bytes
    // on its old side.
    auto primaryIndex = [](const std::map<QString, QByteArray> &files) {
        for (const auto &[name, bytes] : files)
            if (name.compare(QStringLiteral("keyed.px"), Qt::CaseInsensitive) == 0)
                return bytes;
        return QByteArray("<none>");
    };
    ASSERT_NE(primaryIndex(keyedFiles), QByteArray("<none>"));
    EXPECT_NE(primaryIndex(snapshot(tmp.path())), primaryIndex(keyedFiles));
    t.Open();
    EXPECT_EQ(t.KeyFieldCount(), 2);
    EXPECT_EQ(rowsOf(t), (QStringList{QStringLiteral("1:a"), QStringLiteral("2:b")}));
    t.Close();

    // Rows with one key: refused, the table as it was.
    makeTable(tmp.path(), QStringLiteral("twice.db"), {{7, QStringLiteral("a"), 1}, {7, QStringLiteral("b"), 2}});
    const auto twice = snapshot(tmp.path());
    EXPECT_EQ(errorOf([&] { BDECheckPrimaryIndex1(QStringLiteral("twice.db"), tmp.path(), QStringLiteral("ID")); }),
              QStringLiteral("Нарушение уникальности ключа в таблице twice.db"));
    EXPECT_EQ(snapshot(tmp.path()), twice);
}

TEST_F(BDELocksTest, SecondaryIndexNamesAndRebuildRules)
{
    makeTable(tmp.path(), QStringLiteral("names.dbf"), {{1, QStringLiteral("b"), 1}, {2, QStringLiteral("a"), 2}});
    TTable t;
    t.DatabaseName = tmp.path();
    t.TableName = QStringLiteral("names.dbf");
    TMyWait wait;
    BDECheckIndex(&t, QStringLiteral("NAME;ID"), &wait);
    EXPECT_EQ(wait.Text(), QStringLiteral("Проверка - :%1:names.dbf - индекс: NAME_ID").arg(tmp.path()));
    // Definitions are read again on each call, since BDECheckIndex may have replaced them. -1
    // means there is no such index, which keeps it apart from 0, an index without options.
    auto optionsOf = [&](const QString &name) {
        t.UpdateIndexDefs();
        for (const TIndexDef &d : t.IndexDefs())
            if (d.Name == name)
                return int(d.Options);
        return -1;
    };
    EXPECT_EQ(optionsOf(QStringLiteral("NAME_ID")), 0);

    struct Case
    {
        bool insensitive, unique, descending;
        int options;  // of NAME_ID afterwards
    };
    // The cases build on each other. The index starts with options 0; the second makes it
    // case-insensitive, the third also differs in descending and so takes over unique as well, and
    // the fourth differs in unique alone and changes nothing.
    const Case cases[] = {
        {false, true, false, 0},                               // only the unique option differs: kept
        {true, false, false, ixCaseInsensitive},               // rebuilt
        {true, true, true, ixCaseInsensitive | ixUnique | ixDescending},
        {true, false, true, ixCaseInsensitive | ixUnique | ixDescending},  // kept again
    };
    for (const Case &c : cases) {
        BDECheckIndex(&t, QStringLiteral("name;id"), nullptr, c.insensitive, c.unique, c.descending);
        EXPECT_EQ(optionsOf(QStringLiteral("NAME_ID")), c.options);
    }
    // A name of the caller's, with ";" made "_".
    BDECheckIndex(&t, QStringLiteral("PRICE"), nullptr, false, false, false, QStringLiteral("BY;PRICE"));
    EXPECT_EQ(optionsOf(QStringLiteral("BY_PRICE")), 0);
    t.UpdateIndexDefs();
    // The index is chosen before opening, so the rows come in its order: NAME "b" before "a".
    t.setIndexName(QStringLiteral("NAME_ID"));
    t.Open();
    EXPECT_EQ(rowsOf(t), (QStringList{QStringLiteral("1:b"), QStringLiteral("2:a")}));  // descending
}

}  // namespace
