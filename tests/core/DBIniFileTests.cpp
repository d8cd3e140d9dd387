/*
 * Checks a settings store that keeps section, key and value rows in a Firebird table, and a typed
 * search through a list of objects. The fixture builds a database with its own tables, generators
 * and triggers; a test then changes settings through the store and looks at the rows with separate
 * SQL, or the other way round. Reads are answered from a cache inside the store, so a row changed
 * behind its back stays unseen until that cache is emptied. Read transactions stay open after a
 * read and are ended by a timeout, which is tested with a clock the test moves by hand.
 */
#include "core/CompHelpersU.h"
#include "core/kwIniUnit.h"
#include "platform/fb/Database.h"
#include "platform/fb/FbError.h"
#include "platform/fb/Transaction.h"
#include "platform/rtl/Exception.h"

#include "support/FbSql.h"
#include "support/FbTestDatabase.h"

#include <gtest/gtest.h>

using kw::Variant;

namespace {

// Transaction options for the test's own statements. With "nowait" a lock conflict is an immediate
// error instead of a hanging test, and "concurrency" gives each transaction a stable snapshot of
// committed data.
const QStringList kWrite = {QStringLiteral("write"), QStringLiteral("nowait"), QStringLiteral("concurrency")};
const QStringList kRead = {QStringLiteral("read"), QStringLiteral("nowait"), QStringLiteral("concurrency")};

// A settings table of a script's own: its ID from a generator through a
// trigger, and a counter of the updates made to it.
class DBIniFileTest : public kw::test::TempDirTest
{
protected:
    // The tables and generators are created first, in statements of their own, because the
    // triggers in the second batch refer to them.
    void SetUp() override
    {
        base = std::make_unique<kw::test::TestDatabase>(tmp);
        db = base->connect();
        // Unquoted names are stored in upper case by the server, while "MixedSettings" keeps its
        // spelling because it is quoted. HALF_SETTINGS deliberately has no section, key or value
        // column.
        for (const char *sql : {
                 "create table SCRIPT_SETTINGS (ID TID not null primary key, FSECTION varchar(300), "
                 "IDENT varchar(300), FVALUE varchar(8000))",
                 "create generator GEN_SCRIPT_SETTINGS",
                 "create table SCRIPT_SETTINGS_UPDATES (N integer)",
                 "create table \"MixedSettings\" (ID TID not null primary key, FSECTION varchar(300), "
                 "IDENT varchar(300), FVALUE varchar(8000))",
                 "create generator GEN_MIXED",
                 "create table HALF_SETTINGS (ID TID)",
             })
            kw::test::execSql(*db, kWrite, QString::fromUtf8(sql));
        // The ID trigger fills in a missing ID, so rows can be inserted without one. The counter
        // table needs its single row with 0: the update trigger only adds 1 to existing rows and
        // would count nothing in an empty table.
        for (const char *sql : {
                 "create trigger SCRIPT_SETTINGS_BI for SCRIPT_SETTINGS before insert as begin "
                 "if (new.ID is null) then new.ID = gen_id(GEN_SCRIPT_SETTINGS, 1); end",
                 "create trigger SCRIPT_SETTINGS_AU for SCRIPT_SETTINGS after update as begin "
                 "update SCRIPT_SETTINGS_UPDATES set N = N + 1; end",
                 "create trigger MIXED_BI for \"MixedSettings\" before insert as begin "
                 "if (new.ID is null) then new.ID = gen_id(GEN_MIXED, 1); end",
                 "insert into SCRIPT_SETTINGS_UPDATES values (0)",
             })
            kw::test::execSql(*db, kWrite, QString::fromUtf8(sql));
    }
    // Runs a query in a read transaction of its own, so it sees what has been committed and not
    // what the store merely holds in its cache.
    Variant value(const QString &sql) { return kw::test::firstValue(*db, kRead, sql); }
    qint64 rows() { return value(QStringLiteral("select count(*) from SCRIPT_SETTINGS")).toInt64(); }
    // The trigger fires for an updated row even if the new value equals the old one, so this
    // counter exposes needless rewrites that a look at the value would miss.
    qint64 updates() { return value(QStringLiteral("select N from SCRIPT_SETTINGS_UPDATES")).toInt64(); }

    // Members are destroyed in reverse order, so the connection closes before the test database
    // goes away. Keep this order.
    std::unique_ptr<kw::test::TestDatabase> base;
    std::unique_ptr<kw::fb::Database> db;
};

}  // namespace

TEST_F(DBIniFileTest, CacheKeepsTheFirstAnswerUntilAWrite)
{
    // The name is given in lower case but is resolved to the spelling stored in the database, then
    // quoted.
    TFIBDBIniFile ini(db.get(), QStringLiteral("script_settings"));
    EXPECT_EQ(ini.QuotedTableName(), QStringLiteral("\"SCRIPT_SETTINGS\""));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Main"), QStringLiteral("Mode"), QStringLiteral("A")), QStringLiteral("A"));
    // The default is cached too, and the key ignores letter case.
    EXPECT_EQ(ini.ReadString(QStringLiteral("MAIN"), QStringLiteral("mode"), QStringLiteral("B")), QStringLiteral("A"));
    // Returning a default must not create a row for it.
    EXPECT_EQ(rows(), 0);

    // A row written by someone else is seen only once the cache is emptied.
    kw::test::execSql(*db, kWrite,
                      QStringLiteral("insert into SCRIPT_SETTINGS (FSECTION, IDENT, FVALUE) values ('MAIN', 'MODE', 'C')"));
    // The row now holds C and the caller's default is B, yet the answer is A, the default cached
    // by the first read.
    EXPECT_EQ(ini.ReadString(QStringLiteral("Main"), QStringLiteral("Mode"), QStringLiteral("B")), QStringLiteral("A"));
    ini.ClearCash();
    EXPECT_EQ(ini.ReadString(QStringLiteral("Main"), QStringLiteral("Mode"), QStringLiteral("B")), QStringLiteral("C"));

    ini.WriteString(QStringLiteral("main"), QStringLiteral("other"), QStringLiteral("x"));
    // A write empties the whole cache, not just the written key: the cached Main/Mode entry is
    // gone too.
    EXPECT_EQ(ini.CachedCount(), 0);
    EXPECT_EQ(ini.ReadString(QStringLiteral("Main"), QStringLiteral("Other"), QStringLiteral("B")), QStringLiteral("x"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Main"), QStringLiteral("Absent"), QStringLiteral("B")), QStringLiteral("B"));
}

TEST_F(DBIniFileTest, KeysDifferingInCaseAreOneRowAndAnUnchangedValueIsNotRewritten)
{
    TFIBDBIniFile ini(db.get(), QStringLiteral("SCRIPT_SETTINGS"));
    // The first write inserts the row. The second has the same key once case is ignored, so it
    // updates that row: one row, one update.
    ini.WriteString(QStringLiteral("Mail"), QStringLiteral("Server"), QStringLiteral("smtp.local"));
    ini.WriteString(QStringLiteral("MAIL"), QStringLiteral("server"), QStringLiteral("mx.Local"));
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(updates(), 1);
    // Section and key are stored in upper case whatever the caller wrote.
    EXPECT_EQ(value(QStringLiteral("select FSECTION || '/' || IDENT || '=' || FVALUE from SCRIPT_SETTINGS")).toString(),
              QStringLiteral("MAIL/SERVER=mx.Local"));  // the value keeps its case
    // A positive ID shows that the trigger supplied it, since the test never passes one.
    EXPECT_GT(value(QStringLiteral("select ID from SCRIPT_SETTINGS")).toInt64(), 0);

    // Writing what the key holds changes no row.
    ini.WriteString(QStringLiteral("mail"), QStringLiteral("SERVER"), QStringLiteral("mx.Local"));
    EXPECT_EQ(updates(), 1);
    // A write that finds nothing to change must not leave its transaction open either.
    EXPECT_FALSE(ini.TRWrite()->active());
    EXPECT_EQ(ini.ReadString(QStringLiteral("mail"), QStringLiteral("server"), QString()), QStringLiteral("mx.Local"));
}

TEST_F(DBIniFileTest, SectionsKeysErasingAndDeleting)
{
    TFIBDBIniFile ini(db.get(), QStringLiteral("SCRIPT_SETTINGS"));
    ini.WriteString(QStringLiteral("b"), QStringLiteral("k1"), QStringLiteral("1"));
    ini.WriteString(QStringLiteral("b"), QStringLiteral("k2"), QStringLiteral("2"));
    ini.WriteString(QStringLiteral("a"), QStringLiteral("k1"), QStringLiteral("3"));
    QStringList sections = ini.ReadSections();
    // Sorted before comparing, so the test does not rely on the order in which rows come back.
    sections.sort();
    EXPECT_EQ(sections, QStringList({QStringLiteral("A"), QStringLiteral("B")}));
    QStringList keys = ini.ReadSection(QStringLiteral("b"));
    keys.sort();
    EXPECT_EQ(keys, QStringList({QStringLiteral("K1"), QStringLiteral("K2")}));
    // Each entry is the key in upper case, an equals sign and the value.
    QStringList values = ini.ReadSectionValues(QStringLiteral("B"));
    values.sort();
    EXPECT_EQ(values, QStringList({QStringLiteral("K1=1"), QStringLiteral("K2=2")}));
    // An unknown section gives an empty list, not an error.
    EXPECT_TRUE(ini.ReadSection(QStringLiteral("none")).isEmpty());

    ini.DeleteKey(QStringLiteral("B"), QStringLiteral("k2"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("b"), QStringLiteral("k2"), QStringLiteral("gone")), QStringLiteral("gone"));
    // Key k1 is still in section B at this point, so erasing the section removes that row and
    // leaves just the one row of section A.
    ini.EraseSection(QStringLiteral("b"));
    EXPECT_EQ(ini.ReadSections(), QStringList({QStringLiteral("A")}));
    EXPECT_EQ(rows(), 1);
}

TEST_F(DBIniFileTest, TypedValuesNeverRaiseOnBadText)
{
    TFIBDBIniFile ini(db.get(), QStringLiteral("SCRIPT_SETTINGS"));
    struct Case
    {
        const char *text;
        // The default passed to the read is -7, so an expected -7 means the text was refused.
        // Hexadecimal text needs valid digits right after the prefix: "0x1F" is 1 * 16 + 15 = 31,
        // while "0x", "0xZZ" and "0x-1" are refused. Trailing letters, as in "12abc", refuse the
        // whole text instead of yielding 12.
        qint64 expected;
    } int64Cases[] = {
        {"0x1F", 31}, {"0X1f", 31}, {"12abc", -7}, {"0x", -7}, {"0xZZ", -7}, {"", -7}, {"-15", -15},
        {"9223372036854775807", 9223372036854775807LL}, {"0x-1", -7},
    };
    for (const Case &c : int64Cases) {
        // The same key is used each time. This works because a write empties the cache, so the
        // read sees the new text.
        ini.WriteString(QStringLiteral("n"), QStringLiteral("v"), QString::fromUtf8(c.text));
        EXPECT_EQ(ini.ReadInt64(QStringLiteral("n"), QStringLiteral("v"), -7), c.expected) << c.text;
    }
    // The value does not fit in 32 bits, so a narrowing anywhere on the way would show.
    ini.WriteInt64(QStringLiteral("n"), QStringLiteral("big"), -1234567890123LL);
    EXPECT_EQ(ini.ReadInt64(QStringLiteral("n"), QStringLiteral("big"), 0), -1234567890123LL);

    // Dates carry the program's date separator.
    const TDateTime newYearEve = TDateTime::encodeDate(2023, 12, 31);
    ini.WriteDate(QStringLiteral("d"), QStringLiteral("day"), newYearEve);
    EXPECT_EQ(value(QStringLiteral("select FVALUE from SCRIPT_SETTINGS where IDENT = 'DAY'")).toString(),
              QStringLiteral("31.12.2023"));
    EXPECT_EQ(ini.ReadDate(QStringLiteral("d"), QStringLiteral("day"), TDateTime()), newYearEve);
    // Whole days plus a fraction: .25 of a day is 06:00 exactly, so the time loses nothing when it
    // is stored as text.
    const TDateTime moment(45000.25);
    ini.WriteDateTime(QStringLiteral("d"), QStringLiteral("at"), moment);
    EXPECT_DOUBLE_EQ(ini.ReadDateTime(QStringLiteral("d"), QStringLiteral("at"), TDateTime()).value(), 45000.25);

    ini.WriteString(QStringLiteral("d"), QStringLiteral("bad"), QStringLiteral("не дата"));
    // The same unreadable text is read as five types in turn, and each read falls back to the
    // default it was given.
    EXPECT_EQ(ini.ReadDate(QStringLiteral("d"), QStringLiteral("bad"), newYearEve), newYearEve);
    EXPECT_DOUBLE_EQ(ini.ReadDateTime(QStringLiteral("d"), QStringLiteral("bad"), moment).value(), 45000.25);
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("d"), QStringLiteral("bad"), 5), 5);
    EXPECT_DOUBLE_EQ(ini.ReadFloat(QStringLiteral("d"), QStringLiteral("bad"), 2.5), 2.5);
    EXPECT_TRUE(ini.ReadBool(QStringLiteral("d"), QStringLiteral("missing"), true));
    EXPECT_FALSE(ini.ReadBool(QStringLiteral("d"), QStringLiteral("missing2"), false));
}

TEST_F(DBIniFileTest, OnlyAnExistingTableIsAccepted)
{
    // Several names begin with an existing table but carry more text. They must be refused as a
    // whole, because the name becomes part of the SQL the store runs. A name that is already
    // quoted is refused as well.
    for (const char *name : {"", "NO_SUCH_TABLE", "SCRIPT_SETTINGS where 1=0", "SCRIPT_SETTINGS;", "1SETTINGS",
                             "\"SCRIPT_SETTINGS\"", "SCRIPT_SETTINGS A", "RDB$RELATIONS--"}) {
        // A try block is used because the message is checked too: it has to repeat the refused
        // name unchanged. An accepted name is recorded as a failure and the loop goes on.
        try {
            TFIBDBIniFile ini(db.get(), QString::fromUtf8(name));
            ADD_FAILURE() << "accepted: " << name;
        } catch (const kw::Exception &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Таблица настроек не найдена: ") + QString::fromUtf8(name));
        }
    }
    // A table created with a quoted mixed-case name is found and written with its spelling.
    TFIBDBIniFile mixed(db.get(), QStringLiteral("mixedsettings"));
    EXPECT_EQ(mixed.QuotedTableName(), QStringLiteral("\"MixedSettings\""));
    mixed.WriteString(QStringLiteral("s"), QStringLiteral("i"), QStringLiteral("v"));
    EXPECT_EQ(value(QStringLiteral("select FVALUE from \"MixedSettings\"")).toString(), QStringLiteral("v"));

    // A table without the settings columns: the store's own error reaches the caller.
    EXPECT_THROW(TFIBDBIniFile(db.get(), QStringLiteral("HALF_SETTINGS")), kw::fb::FbError);
}

TEST_F(DBIniFileTest, AReadLeftOpenIsCommittedWhenTheClockPassesTheTimeout)
{
    TFIBDBIniFile ini(db.get(), QStringLiteral("SCRIPT_SETTINGS"));
    EXPECT_EQ(ini.TRRead()->objectName(), QStringLiteral("trread_ini"));
    EXPECT_EQ(ini.TRWrite()->objectName(), QStringLiteral("trwrite_ini"));
    // The clock lambda holds this variable by reference, so adding to it moves the time the store
    // sees.
    qint64 now = 1000000;
    ini.SetClock([&now] { return now; });
    EXPECT_FALSE(ini.TRRead()->active());
    // Each read here uses a new key. A repeated key would be answered from the cache and would not
    // touch the transaction.
    ini.ReadString(QStringLiteral("s"), QStringLiteral("a"), QString());
    ASSERT_TRUE(ini.TRRead()->active());
    now += 30000;
    ini.ReadString(QStringLiteral("s"), QStringLiteral("b"), QString());  // does not restart the count
    // Since the first read 30000 + 29999 = 59999 have passed, one short of the limit, so the
    // transaction stays open. One more makes 60000 and the next check commits it. Had the second
    // read restarted the count, only 30000 would have passed by then.
    now += 29999;
    ini.CheckTransactionTimeouts();
    EXPECT_TRUE(ini.TRRead()->active());
    now += 1;
    ini.CheckTransactionTimeouts();
    EXPECT_FALSE(ini.TRRead()->active());
    // The next read starts a new one, timed from then.
    ini.ReadString(QStringLiteral("s"), QStringLiteral("c"), QString());
    EXPECT_TRUE(ini.TRRead()->active());
    // The clock has not moved since this read, so a count still running from the first read would
    // close the transaction here.
    ini.CheckTransactionTimeouts();
    EXPECT_TRUE(ini.TRRead()->active());
}

TEST(CompHelpers, ObjectIndexFindsTheExactValueOfItsType)
{
    TStringObj a(QStringLiteral("Value")), b(QStringLiteral("value")), c(QStringLiteral("Value"));
    TOBJHelper<int> n(5);
    // The positions are null 0, the number 1, then the strings at 2, 3 and 4. "Value" is held at 2
    // and 4 and the first one wins. The search skips the null entry and objects of another type,
    // compares strings with regard to case and gives -1 when nothing matches.
    const QList<const TOBJHelperBase *> list = {nullptr, &n, &a, &b, &c};
    EXPECT_EQ(TStringObj::GetObjectIndex(list, QStringLiteral("Value")), 2);
    EXPECT_EQ(TStringObj::GetObjectIndex(list, QStringLiteral("value")), 3);
    EXPECT_EQ(TStringObj::GetObjectIndex(list, QStringLiteral("VALUE")), -1);
    EXPECT_EQ(TOBJHelper<int>::GetObjectIndex(list, 5), 1);
    EXPECT_EQ(TOBJHelper<int>::GetObjectIndex(list, 6), -1);
}
