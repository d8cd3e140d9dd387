// Cursor write locks across cursors and processes, and structure changes written anew: the
// level, the code page, the primary key of a Paradox table and the engine's own indexes.

#include "platform/tables/Table.h"
#include "platform/tables/TableFile.h"
#include "platform/tables/TableStructure.h"

#include "support/TempDir.h"
#include "support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

#include <sys/wait.h>
#include <unistd.h>

using kw::test::TempDirTest;

namespace {

// The tests lock, restructure and index small tables built in a temporary folder, then read the
// rows back through the same cursor or through a fresh one. `LockHolder` supplies a lock held by
// another process, and `restructureStoppedAt` forks a child that ends in the middle of a change.
// Where a refusal must leave no trace, `snapshot` compares the bytes of the whole folder before
// and after. Most refusals are compared with their full message text, so rewording a message in
// the engine breaks these tests.
class TableStructureTest : public TempDirTest
{
};

// Turns an expected failure into a string that can be compared. Only `kw::Exception` is caught;
// anything else leaves the function and fails the test. The text for success is one no message
// would have, so comparing against it with EXPECT_NE asks for an error of whatever wording.
QString errorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const kw::Exception &e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

// CODE, NAME, PRICE rows; `level` 0 keeps the format's default.
QString makeTable(const QString &path, const std::vector<std::tuple<int, QString, double>> &rows, int level = 0)
{
    TTable t;
    t.TableName = path;
    t.TableLevel = level;
    t.FieldDefs.Add(QStringLiteral("CODE"), ftInteger);
    t.FieldDefs.Add(QStringLiteral("NAME"), ftString, 30);
    t.FieldDefs.Add(QStringLiteral("PRICE"), ftFloat);
    t.CreateTable();
    t.Open();
    for (const auto &[code, name, price] : rows) {
        t.Append();
        t.FieldByName(QStringLiteral("CODE")).setAsInteger(code);
        t.FieldByName(QStringLiteral("NAME")).setAsString(name);
        t.FieldByName(QStringLiteral("PRICE")).setAsFloat(price);
        t.Post();
    }
    // The name as the table reports it, which the tests put into the messages they expect. The
    // cursor ends with this function, so a later restructure does not find the table in use.
    return t.FileName();
}

// The rows as "code:name:price" in the table's current order.
QStringList rowsOf(TTable &t)
{
    QStringList out;
    // Starting from the first row makes the result independent of where the cursor stood.
    // Afterwards the cursor is at the end, so a caller that goes on to edit must position it
    // again.
    t.First();
    while (!t.Eof()) {
        // The three-argument `arg` fills all the places in one pass, so a percent sign and digit
        // inside a name would not be taken for a place.
        out << QStringLiteral("%1:%2:%3")
                   .arg(t.FieldByName(QStringLiteral("CODE")).AsString(), t.FieldByName(QStringLiteral("NAME")).AsString(),
                        t.FieldByName(QStringLiteral("PRICE")).AsString());
        t.Next();
    }
    return out;
}

// Reads through a cursor of its own, so it shows what has reached the file and not what the cursor
// under test holds in memory.
QStringList rowsOf(const QString &path, const QString &indexName = QString())
{
    TTable t;
    t.TableName = path;
    if (!indexName.isEmpty()) {
        // The index is chosen while the table is still closed, so its definitions are loaded
        // explicitly before the name is set.
        t.UpdateIndexDefs();
        t.setIndexName(indexName);
    }
    t.Open();
    return rowsOf(t);
}

// Every file of the folder with its bytes.
std::map<QString, QByteArray> snapshot(const QString &dir)
{
    std::map<QString, QByteArray> out;
    for (const QFileInfo &f : QDir(dir).entryInfoList(QDir::Files | QDir::Hidden)) {
        QFile file(f.absoluteFilePath());
        // A file that cannot be opened gets no entry, so it shows up as a difference if it was
        // readable in the other snapshot.
        if (file.open(QIODevice::ReadOnly))
            out[f.fileName()] = file.readAll();
    }
    return out;
}

// A second process that holds the table's write lock until it is stopped.
class LockHolder
{
public:
    // Returns only when the helper has answered with a line or has ended, so the lock is settled
    // before the test goes on. If the helper fails to start, the reply stays empty and the test's
    // check of it fails.
    explicit LockHolder(const QString &table, bool twice = false)
    {
        // Keeps error output out of the reply line; `errors` hands it to the failure message
        // instead.
        p_.setProcessChannelMode(QProcess::SeparateChannels);
        QStringList args{table};
        if (twice)
            args << QStringLiteral("twice");
        p_.start(kw::test::binaryDir() + QStringLiteral("/bin/table_lock_holder"), args);
        if (!p_.waitForStarted(-1))
            return;
        // Data may arrive in pieces, so the loop waits for a whole line. The state check ends it
        // when the helper exits without writing one.
        while (!p_.canReadLine() && p_.state() == QProcess::Running)
            p_.waitForReadyRead(-1);
        reply_ = QString::fromUtf8(p_.readLine()).trimmed();
    }
    ~LockHolder() { stop(); }
    const QString &reply() const { return reply_; }
    QString errors() { return QString::fromUtf8(p_.readAllStandardError()); }
    // May be called more than once, as a process that is not running returns at once. The helper
    // gets a line and then the end of its input, and the unlimited wait keeps the test from going
    // on while the helper still lives.
    void stop()
    {
        if (p_.state() == QProcess::NotRunning)
            return;
        p_.write("\n");
        p_.closeWriteChannel();
        p_.waitForFinished(-1);
    }

private:
    QProcess p_;
    QString reply_;
};

// The start of the message; the tests append the table's path to it.
const QString kLocked = QStringLiteral("Таблица заблокирована другим пользователем: ");

// A restructure run in a child process that ends dead at the named point of the change.
const char *gStopAt = nullptr;
// How many more times the named point must be reached before the child ends. It is set after the
// fork, so the parent's copy stays 0.
int gStopCountdown = 0;

// The count goes down only when the name matches, since the comparison comes first. With "journal"
// and 2, the first pass leaves 1 and the second reaches 0 and ends the process. `_exit` runs no
// destructors and no exit handlers, so nothing is tidied up, as in a sudden death. Code 77 is told
// apart from the child's other codes, 0 and 1.
void stopHere(const char *point)
{
    if (gStopAt && std::strcmp(point, gStopAt) == 0 && --gStopCountdown == 0)
        ::_exit(77);
}

// Stops at the `occurrence`-th time the change reaches `point` (writing the new table in its
// own folder passes the same points first).
bool restructureStoppedAt(const char *point, int occurrence, const QString &path, const kw::tables::Restructure &change)
{
    // The hook and its two variables are set in the child only, so the parent's later work on the
    // same table is never interrupted.
    const pid_t pid = ::fork();
    if (pid == 0) {
        gStopAt = point;
        gStopCountdown = occurrence;
        kw::tables::detail::setInterruptionHook(&stopHere);
        try {
            TTable t;
            t.TableName = path;
            t.Restructure(change);
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // True only when the child ended in `stopHere`. Code 0 means the change finished without
    // reaching the point often enough, 1 that it threw, and a death by signal fails WIFEXITED.
    return WIFEXITED(status) && WEXITSTATUS(status) == 77;
}

TEST_F(TableStructureTest, AnotherProcessHoldingTheLockStopsEveryChangeHere)
{
    for (const QString &file : {QStringLiteral("goods.db"), QStringLiteral("goods.dbf")}) {
        const QString path = makeTable(tmp.file(file), {{1, QStringLiteral("Аспирин"), 10}, {2, QStringLiteral("Бинт"), 5}});
        TTable t;
        t.TableName = path;
        t.Open();
        {
            // The helper takes the lock twice and reports the count. The cursor `t` was opened
            // before that, so the lock meets a cursor that is already in use.
            LockHolder holder(path, true);
            ASSERT_EQ(holder.reply(), QStringLiteral("locked 2")) << holder.errors().toStdString();
            t.Refresh();
            t.First();
            // Starting the edit succeeds; the lock is met at `Post`. The refused edit stays
            // pending, so each failed `Post` is followed by `Cancel` before the next operation.
            t.Edit();
            t.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("Анальгин"));
            EXPECT_EQ(errorOf([&] { t.Post(); }), kLocked + path) << file.toStdString();
            t.Cancel();
            EXPECT_EQ(errorOf([&] { t.Delete(); }), kLocked + path);
            t.Append();
            t.FieldByName(QStringLiteral("CODE")).setAsInteger(3);
            EXPECT_EQ(errorOf([&] { t.Post(); }), kLocked + path);
            t.Cancel();
            EXPECT_EQ(errorOf([&] { t.EmptyTable(); }), kLocked + path);
            EXPECT_EQ(errorOf([&] { t.LockTable(); }), kLocked + path);
            // A refused `LockTable` must not count, or the cursor would believe it holds a lock.
            EXPECT_EQ(t.LockCount(), 0);
            // Nothing reached the file.
            EXPECT_EQ(rowsOf(path), (QStringList{QStringLiteral("1:Аспирин:10"), QStringLiteral("2:Бинт:5")}));
        }
        // The holder gone (its lock with it), the same cursor changes and locks the table.
        t.First();
        t.Edit();
        t.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("Анальгин"));
        t.Post();
        t.LockTable();
        EXPECT_EQ(t.LockCount(), 1);
        // The rows are read through another cursor while `t` still holds its lock: locking stops
        // changes, not reading.
        EXPECT_EQ(rowsOf(path).first(), QStringLiteral("1:Анальгин:10"));
    }
}

TEST_F(TableStructureTest, TheHoldingCursorWritesOthersWaitUntilTheLastUnlock)
{
    // A keyed Paradox table is written anew by a change of its key: the lock follows the
    // new file.
    const QString path = makeTable(tmp.file(QStringLiteral("stock.db")), {{1, QStringLiteral("a"), 1}, {2, QStringLiteral("b"), 2}});
    {
        TTable k;
        k.TableName = path;
        k.Open();
        // The primary flag makes this the table's key, and the name is left empty. The block ends
        // `k`, so the two cursors below open the table already keyed.
        k.AddIndex(QString(), QStringLiteral("CODE"), ixPrimary | ixUnique);
    }
    TTable holder, other;
    holder.TableName = other.TableName = path;
    holder.Open();
    other.Open();
    holder.LockTable();
    // Locks of one cursor are counted, so two calls need two unlocks before another cursor may
    // write.
    holder.LockTable();
    EXPECT_EQ(holder.LockCount(), 2);
    EXPECT_EQ(errorOf([&] { other.LockTable(); }), kLocked + path);

    holder.First();
    holder.Edit();
    holder.FieldByName(QStringLiteral("CODE")).setAsInteger(5);  // moves the row: the file is replaced
    holder.Post();
    // This cursor was opened before the file was replaced, so it is refreshed before it looks for
    // a row to change.
    other.Refresh();
    other.First();
    other.Edit();
    other.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("x"));
    EXPECT_EQ(errorOf([&] { other.Post(); }), kLocked + path);
    other.Cancel();
    {
        // Another process sees the lock on the new file too.
        TTable third;
        third.TableName = path;
        third.Open();
        EXPECT_EQ(errorOf([&] { third.LockTable(); }), kLocked + path);
    }

    // The first unlock only takes the count from 2 to 1, and the other cursor is still refused.
    holder.UnlockTable();
    EXPECT_EQ(holder.LockCount(), 1);
    other.Edit();
    EXPECT_EQ(errorOf([&] { other.Post(); }), kLocked + path);
    other.Cancel();
    holder.UnlockTable();
    EXPECT_EQ(holder.LockCount(), 0);
    // An unlock too many is an error and does not take the count below zero.
    EXPECT_EQ(errorOf([&] { holder.UnlockTable(); }), QStringLiteral("Таблица %1 не заблокирована").arg(path));
    other.Edit();
    other.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("x"));
    other.Post();
    // Code 1 became 5, so code 2 now comes first in key order. That is the row the other cursor
    // found with `First` and renamed to x.
    EXPECT_EQ(rowsOf(path), (QStringList{QStringLiteral("2:x:2"), QStringLiteral("5:a:1")}));

    // Closing gives every lock back.
    holder.LockTable();
    holder.LockTable();
    // The count is 2 at this point, and a single `Close` must release both, or the lock below
    // would be refused.
    holder.Close();
    other.LockTable();
    EXPECT_EQ(other.LockCount(), 1);
}

TEST_F(TableStructureTest, LevelChangesKeepEveryRow)
{
    struct Case
    {
        const char *file;
        int from;
        int to;
        int versionByte;  // first byte of a DBF, -1 for Paradox
        int readLevel;    // the level the file reads as (a dBase IV file without memo reads as III)
    };
    const Case cases[] = {
        {"dbf4.dbf", 4, 7, 0x04, 7},
        {"dbf7.dbf", 7, 4, 0x03, 3},
        {"px7.db", 7, 4, -1, 4},
        {"px4.db", 4, 7, -1, 7},
    };
    // The codes are out of order, so a change that sorted the rows would show. The empty name
    // checks that a blank value survives.
    const std::vector<std::tuple<int, QString, double>> rows = {
        {3, QStringLiteral("Ципролет"), 12.5}, {1, QStringLiteral("Йод"), 3}, {2, QString(), 0.25}};
    for (const Case &c : cases) {
        const QString path = makeTable(tmp.file(QString::fromLatin1(c.file)), rows, c.from);
        // The expected rows are read from the file as first written, so the comparison covers the
        // level change alone.
        const QStringList before = rowsOf(path);
        TTable t;
        t.TableName = path;
        kw::tables::Restructure change;
        change.level = c.to;
        t.Restructure(change);
        t.Open();
        // `TableLevel` was not set on this cursor, so the value checked is the one that opening
        // found in the file.
        EXPECT_EQ(t.TableLevel, c.readLevel) << c.file;
        EXPECT_EQ(rowsOf(t), before) << c.file;
        t.Close();
        if (c.versionByte >= 0) {
            // The byte is read from the file itself, so the result does not rest on the engine's
            // own reading of the level.
            EXPECT_EQ(int(uchar(tmp.read(QString::fromLatin1(c.file)).at(0))), c.versionByte) << c.file;
        }
        // Nothing of the work is left beside the table.
        for (const QString &f : QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            EXPECT_FALSE(f.contains(QStringLiteral(".tmp")) || f.contains(QStringLiteral("kwrestructure"))) << f.toStdString();
    }
}

TEST_F(TableStructureTest, LanguageDriversSetTheCodePageAndKeepTheText)
{
    struct Case
    {
        const char *file;
        const char *driver;
        int languageByte;  // DBF byte 29; -1 for Paradox
        int codePage;
    };
    const Case cases[] = {
        {"lang1.dbf", "db866ru0", 101, 866},
        {"lang2.dbf", "DBWINUS0", 87, 1251},
        {"lang3.db", "cyrr", -1, 866},
        {"lang4.db", "dbwinus0", -1, 1252},
    };
    for (const Case &c : cases) {
        const QString path = makeTable(tmp.file(QString::fromLatin1(c.file)), {{1, QStringLiteral("Новокаин"), 7}});
        TTable t;
        t.TableName = path;
        // The format is passed because one driver name can mean different code pages: in the cases
        // above DBWINUS0 gives 1251 for a DBF and 1252 for Paradox. The names are accepted in
        // either letter case.
        t.Restructure(kw::tables::languageDriverChange(QString::fromLatin1(c.driver), t.ActualType() == ttParadox
                                                                                          ? kw::tables::TableFormat::Paradox
                                                                                          : kw::tables::TableFormat::DBase));
        if (c.languageByte >= 0) {
            EXPECT_EQ(int(uchar(tmp.read(QString::fromLatin1(c.file)).at(29))), c.languageByte) << c.file;
        }
        t.Open();
        EXPECT_EQ(t.CodePage, c.codePage) << c.file;
        EXPECT_EQ(rowsOf(t), QStringList{QStringLiteral("1:Новокаин:7")}) << c.file;
    }
    // An unknown name is refused while the change is being described, before a table is involved.
    EXPECT_EQ(errorOf([] { kw::tables::languageDriverChange(QStringLiteral("ancyrr"), kw::tables::TableFormat::DBase); }),
              QStringLiteral("Неизвестный драйвер языка: ancyrr"));
}

TEST_F(TableStructureTest, PrimaryKeySortsTheRowsAndRefusesDuplicates)
{
    const QString path = makeTable(tmp.file(QStringLiteral("price.db")),
                                   {{30, QStringLiteral("c"), 3}, {10, QStringLiteral("a"), 1}, {20, QStringLiteral("b"), 2}});
    TTable t;
    t.TableName = path;
    t.Open();
    // The field is called CODE in the table, so this also checks that key fields are found without
    // regard to letter case. The cursor is open during the change and must still be open after it.
    t.AddIndex(QString(), QStringLiteral("code"), ixPrimary | ixUnique);
    EXPECT_TRUE(t.Active());
    EXPECT_EQ(t.KeyFieldCount(), 1);
    ASSERT_FALSE(t.IndexDefs().empty());
    EXPECT_TRUE(t.IndexDefs().front().Options & ixPrimary);
    // The rows were added as 30, 10, 20 and no index is chosen, so the sorted result comes from
    // the key.
    EXPECT_EQ(rowsOf(t), (QStringList{QStringLiteral("10:a:1"), QStringLiteral("20:b:2"), QStringLiteral("30:c:3")}));
    t.Close();
    // Either case of the extension will do, as a file system may tell the two apart.
    EXPECT_TRUE(QFileInfo::exists(tmp.file(QStringLiteral("price.PX"))) || QFileInfo::exists(tmp.file(QStringLiteral("price.px"))));

    // A key over fields that do not lead the table, and a key with two rows of one value,
    // change nothing.
    const QString dup = makeTable(tmp.file(QStringLiteral("dup.db")),
                                  {{1, QStringLiteral("same"), 1}, {2, QStringLiteral("same"), 2}});
    TTable d;
    d.TableName = dup;
    d.Open();
    // NAME is the second field, and a Paradox key has to begin with the first.
    EXPECT_EQ(errorOf([&] { d.AddIndex(QString(), QStringLiteral("NAME"), ixPrimary); }),
              QStringLiteral("Поля первичного ключа (NAME) должны идти первыми в таблице %1").arg(dup));
    {
        TTable ok;
        ok.TableName = dup;
        ok.Open();
        ok.First();
        ok.Edit();
        // The first row has CODE 1 and now equals the second. The table has no key yet, so the
        // change is accepted.
        ok.FieldByName(QStringLiteral("CODE")).setAsInteger(2);
        ok.Post();  // two rows of CODE 2 now
    }
    d.Refresh();
    // Taken after the duplicate is stored, so what is compared is only the effect of the refused
    // key.
    const auto withDuplicate = snapshot(tmp.path());
    EXPECT_EQ(errorOf([&] { d.AddIndex(QString(), QStringLiteral("CODE"), ixPrimary); }),
              QStringLiteral("Нарушение уникальности ключа в таблице %1").arg(dup));
    EXPECT_EQ(snapshot(tmp.path()), withDuplicate);

    // Dropping the key (an empty name) writes the table without it.
    TTable k;
    k.TableName = path;
    k.Open();
    k.DeleteIndex(QString());
    EXPECT_EQ(k.KeyFieldCount(), 0);
    EXPECT_EQ(rowsOf(k).size(), 3);
}

TEST_F(TableStructureTest, RestructureWaitsForNobodyAndTouchesNothingWhenOthersHaveTheTable)
{
    const QString path = makeTable(tmp.file(QStringLiteral("busy.dbf")), {{1, QStringLiteral("a"), 1}}, 4);
    const auto before = snapshot(tmp.path());
    TTable reader;
    reader.TableName = path;
    // An open cursor is enough to refuse the restructure, though it has changed nothing and taken
    // no lock.
    reader.Open();
    TTable t;
    t.TableName = path;
    kw::tables::Restructure change;
    change.level = 7;
    EXPECT_NE(errorOf([&] { t.Restructure(change); }), QStringLiteral("<no error>"));
    EXPECT_EQ(snapshot(tmp.path()), before);
    reader.Close();
    // The same cursor and the same change go through once the reader is closed, so the refusal
    // left nothing behind that blocks a retry.
    t.Restructure(change);
    EXPECT_EQ(int(uchar(tmp.read(QStringLiteral("busy.dbf")).at(0))), 0x04);
}

TEST_F(TableStructureTest, ARestructureKilledHalfwayLeavesTheOldOrTheNewTableWhole)
{
    struct Case
    {
        const char *file;
        const char *point;
        int occurrence;
        int versionAfter;  // first byte of the file once it is opened again
    };
    // A DBF with memo fields: the table and its memo file are replaced together (the new
    // table's own creation passes "journal" once and "replace" twice before).
    const Case cases[] = {
        {"before.dbf", "restructure", 1, 0x8B},  // nothing replaced yet: the old table
        {"journal.dbf", "journal", 2, 0x8C},     // the renames listed: completed at the next opening
        {"half.dbf", "replace", 3, 0x8C},        // one file replaced: the other follows at the next opening
    };
    for (const Case &c : cases) {
        const QString path = tmp.file(QString::fromLatin1(c.file));
        {
            TTable t;
            t.TableName = path;
            t.TableLevel = 4;
            t.FieldDefs.Add(QStringLiteral("CODE"), ftInteger);
            t.FieldDefs.Add(QStringLiteral("NOTE"), ftMemo);
            t.CreateTable();
            t.Open();
            for (int i = 1; i <= 3; ++i) {
                t.Append();
                t.FieldByName(QStringLiteral("CODE")).setAsInteger(i);
                // The number is filled in before the text is repeated, giving 13 * 30 = 390
                // characters for each memo.
                t.FieldByName(QStringLiteral("NOTE")).setAsString(QStringLiteral("Примечание %1 ").arg(i).repeated(30));
                t.Post();
            }
        }
        kw::tables::Restructure change;
        change.level = 7;
        // If the child did not end at the named point, the checks below would say nothing about an
        // interrupted change, so the test stops here.
        ASSERT_TRUE(restructureStoppedAt(c.point, c.occurrence, path, change)) << c.file;
        TTable t;
        t.TableName = path;
        // Opening is what completes a change already listed in the journal, so the first byte must
        // be read after it and not before.
        t.Open();
        EXPECT_EQ(int(uchar(tmp.read(QString::fromLatin1(c.file)).at(0))), c.versionAfter) << c.file;
        ASSERT_EQ(t.RecordCount(), 3) << c.file;
        t.Last();
        // The memo text comes from the second file. A table paired with the wrong memo file would
        // not give the last row its whole text.
        EXPECT_EQ(t.FieldByName(QStringLiteral("NOTE")).AsString(), QStringLiteral("Примечание 3 ").repeated(30)) << c.file;
    }
}

TEST_F(TableStructureTest, OwnIndexesLiveBesideTheTableAndOrderTheRows)
{
    for (const QString &file : {QStringLiteral("names.dbf"), QStringLiteral("names.db")}) {
        const QString path = makeTable(tmp.file(file),
                                       {{1, QStringLiteral("бинт"), 1}, {2, QStringLiteral("Аспирин"), 2}, {3, QStringLiteral("Вата"), 3}});
        TTable t;
        t.TableName = path;
        t.Open();
        // Ignoring case puts бинт between Аспирин and Вата. By character code the small letter
        // would come last.
        t.AddIndex(QStringLiteral("BYNAME"), QStringLiteral("NAME"), ixCaseInsensitive);
        t.AddIndex(QStringLiteral("BYPRICE"), QStringLiteral("PRICE"), ixDescending | ixUnique);
        // Index names are compared without regard to letter case, and the message repeats the name
        // as it was asked for.
        EXPECT_EQ(errorOf([&] { t.AddIndex(QStringLiteral("byname"), QStringLiteral("CODE")); }),
                  QStringLiteral("Индекс 'byname' уже существует"));
        EXPECT_EQ(errorOf([&] { t.AddIndex(QStringLiteral("X"), QStringLiteral("NOFIELD")); }),
                  QStringLiteral("Поле NOFIELD не найдено в таблице %1").arg(path));
        t.Close();

        const QString base = QFileInfo(file).completeBaseName();
        EXPECT_TRUE(QFileInfo::exists(tmp.file(base + QStringLiteral(".kwidx")))) << file.toStdString();
        EXPECT_EQ(rowsOf(path, QStringLiteral("BYNAME")),
                  (QStringList{QStringLiteral("2:Аспирин:2"), QStringLiteral("1:бинт:1"), QStringLiteral("3:Вата:3")}));
        // The index is descending, so the row with the highest price, 3, comes first. The name is
        // found in small letters too.
        EXPECT_EQ(rowsOf(path, QStringLiteral("byprice")).first(), QStringLiteral("3:Вата:3"));
        {
            // Changes keep the unique index unique; a row keeps its own value.
            TTable w;
            w.TableName = path;
            w.Open();
            w.Append();
            w.FieldByName(QStringLiteral("CODE")).setAsInteger(9);
            // Price 2 already belongs to the row with code 2, so the new row breaks BYPRICE and is
            // refused at `Post`.
            w.FieldByName(QStringLiteral("PRICE")).setAsFloat(2);
            EXPECT_EQ(errorOf([&] { w.Post(); }),
                      QStringLiteral("Нарушение уникальности ключа в таблице %1 (индекс BYPRICE)").arg(path));
            w.Cancel();
            w.First();
            w.Edit();
            w.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("бинт стерильный"));
            w.Post();
            // A second edit puts the old name back, so the steps below start from the original
            // rows.
            w.Edit();
            w.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("бинт"));
            w.Post();
            EXPECT_EQ(w.RecordCount(), 3);
        }

        // A unique index over equal values is refused and the definitions stay as they were.
        const QByteArray defs = tmp.read(base + QStringLiteral(".kwidx"));
        TTable u;
        u.TableName = path;
        u.Open();
        u.Last();
        u.Edit();
        // The last row, code 3, now differs from Аспирин in code 2 by letter case alone. The same
        // index is therefore refused when it ignores case and accepted when it does not.
        u.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("АСПИРИН"));
        u.Post();
        EXPECT_EQ(errorOf([&] { u.AddIndex(QStringLiteral("UNAME"), QStringLiteral("NAME"), ixUnique | ixCaseInsensitive); }),
                  QStringLiteral("Нарушение уникальности ключа в таблице %1").arg(path));
        u.AddIndex(QStringLiteral("UNAME"), QStringLiteral("NAME"), ixUnique);  // letter case tells them apart
        u.DeleteIndex(QStringLiteral("uname"));
        // The bytes must match exactly, so neither the refused index nor the one added and dropped
        // leaves a trace in the file.
        EXPECT_EQ(tmp.read(base + QStringLiteral(".kwidx")), defs);
        EXPECT_EQ(errorOf([&] { u.DeleteIndex(QStringLiteral("NONE")); }), QStringLiteral("Индекс 'NONE' не найден"));
        u.Close();

        // A level change keeps them; deleting the table removes them.
        kw::tables::Restructure change;
        change.level = 4;
        u.Restructure(change);
        // The cursor is closed, so the definitions are read again to see what the restructure
        // kept.
        u.UpdateIndexDefs();
        // Only the two named indexes are counted, so other definitions in the list would not upset
        // the check.
        int own = 0;
        for (const TIndexDef &d : u.IndexDefs())
            own += d.Name == u"BYNAME" || d.Name == u"BYPRICE";
        EXPECT_EQ(own, 2);
        u.DeleteTable();
        EXPECT_FALSE(QFileInfo::exists(tmp.file(base + QStringLiteral(".kwidx"))));
    }
}

}  // namespace
