// Settings kept in the database table INI.
#include "DMTestSupport.h"

#include "grids/kwCopyTable2TableUnit.h"
#include "grids/kwdbGridSaver.h"
#include "platform/fb/FbError.h"

using namespace apptest;

// Runs the settings store of the connected module against a test database and checks its effect
// from outside. What the store returns is compared with what a separate transaction finds in the
// table, so a value that was only cached or left uncommitted would be noticed.
class FDBIniTest : public DMTest
{
protected:
    // Returns one pair of part number and text length per row, in order of part, and an empty list
    // when the key has no rows. The names are compared as given, so callers pass them in upper
    // case. The query runs in its own transaction and therefore sees committed rows only.
    QList<QPair<int, int>> parts(const QString &section, const QString &ident)
    {
        QList<QPair<int, int>> out;
        kw::fb::Transaction t(other.get(), writeWords());
        kw::fb::Query q(other.get(), &t);
        q.setStartTransaction(true);
        q.setSQL("select part, char_length(fvalue) from ini where fsection = :s and ident = :i order by part");
        q.setParams({section, ident});
        for (q.execQuery(); !q.eof(); q.next())
            out << qMakePair(q.value(0).toInt(), q.value(1).toInt());
        t.commit();
        return out;
    }
};

TEST_F(FDBIniTest, LongValuesAreSplitIntoPartsAndReadBackWhole)
{
    TFDBIniFile &ini = *connectDM().IniFile();
    // The column width comes from the system tables, in characters and not in bytes, so the
    // expected part sizes follow the column definition.
    const int width = int(value(*other, "select rdb$character_length from rdb$relation_fields rf join rdb$fields f "
                                        "on f.rdb$field_name = rf.rdb$field_source where rf.rdb$relation_name = 'INI' "
                                        "and rf.rdb$field_name = 'FVALUE'")
                              .toInt());
    ASSERT_GT(width, 0);
    QString longValue;
    // Each turn adds one digit and one Cyrillic letter, which takes two bytes in UTF-8, so a split
    // counted in bytes would give other lengths. The value may end one character too long and is
    // then cut to two and a half widths: for a width of 250 it grows to 626 and is cut to 625.
    for (int i = 0; longValue.size() < width * 5 / 2; ++i)
        longValue += QString::number(i % 10) + QStringLiteral("ж");
    longValue.truncate(width * 5 / 2);

    ini.WriteString("Common", "LongKey", longValue);
    // A width of 250 would give parts of 250, 250 and 125. For an odd width both divisions round
    // down and still agree: 251 gives 627 in all, which is 251, 251 and 125.
    EXPECT_EQ(parts("COMMON", "LONGKEY"), (QList<QPair<int, int>>{{1, width}, {2, width}, {3, width / 2}}));
    EXPECT_EQ(ini.ReadString("common", "longkey", "x"), longValue);

    // Shortened to fit one part: the three rows give way to one.
    ini.WriteString("COMMON", "LongKey", "short");
    EXPECT_EQ(parts("COMMON", "LONGKEY"), (QList<QPair<int, int>>{{1, 5}}));
    EXPECT_EQ(ini.ReadString("Common", "LONGKEY", ""), "short");

    // The same value again changes nothing; another one edits the row in place.
    const qint64 id = value(*other, "select id from ini where ident = 'LONGKEY'").toInt64();
    ini.WriteString("common", "longkey", "short");
    ini.WriteString("common", "longkey", "other");
    EXPECT_EQ(value(*other, "select id from ini where ident = 'LONGKEY'").toInt64(), id);
    EXPECT_EQ(ini.ReadString("common", "longkey", ""), "other");

    // An empty value is one row with an empty text, not a missing key.
    ini.WriteString("common", "empty", "");
    EXPECT_EQ(parts("COMMON", "EMPTY"), (QList<QPair<int, int>>{{1, 0}}));
    EXPECT_EQ(ini.ReadString("common", "empty", "default"), "");
    EXPECT_TRUE(ini.ValueExists("Common", "Empty"));
}

TEST_F(FDBIniTest, AWriteThatFailsHalfWayLeavesTheOldValue)
{
    TFDBIniFile &ini = *connectDM().IniFile();
    ini.WriteString("mail", "signature", "old value");
    // The exception has to exist before the trigger that names it is created.
    exec(*other, "create exception e_no_third_part 'no third part'");
    exec(*other, "create trigger ini_no_third for ini before insert position 5 as begin "
                 "if (new.part = 3) then exception e_no_third_part; end");
    // Only part 3 is refused, so the value must need three parts. 600 characters do so as long as
    // the column holds fewer than 300.
    EXPECT_THROW(ini.WriteString("mail", "signature", QString(600, QChar(u'я'))), kw::fb::FbError);
    EXPECT_EQ(ini.ReadString("mail", "signature", ""), "old value");
    // The old value has 9 characters in a single row, so neither the new parts nor a shortened set
    // may remain.
    EXPECT_EQ(parts("MAIL", "SIGNATURE"), (QList<QPair<int, int>>{{1, 9}}));
    // The failed write must also end its transaction, or later statements would run inside it.
    EXPECT_FALSE(dm->trWrite->active());
}

TEST_F(FDBIniTest, RowsWrittenByOthersAreFoundWhateverTheirCaseAndOrder)
{
    // Another workstation wrote the parts out of order and in mixed case.
    exec(*other, "insert into ini (fsection, ident, part, fvalue) values ('TolmarMail', 'Pop3Server', 2, 'mail.ru')");
    exec(*other, "insert into ini (fsection, ident, part, fvalue) values ('tolmarmail', 'POP3SERVER', 1, 'pop.')");
    TFDBIniFile &ini = *connectDM().IniFile();
    EXPECT_EQ(ini.ReadString("TOLMARMAIL", "pop3server", ""), "pop.mail.ru");
    // The two spellings of the section count as one, reported in upper case.
    EXPECT_EQ(ini.ReadSections(), QStringList({"TOLMARMAIL"}));
}

TEST_F(FDBIniTest, TypedValuesSectionsAndDeletes)
{
    TDM &d = connectDM();
    TFDBIniFile &ini = *d.IniFile();
    EXPECT_EQ(ini.ReadString("none", "key", "def"), "def");
    EXPECT_EQ(ini.ReadDate("none", "key", TDateTime(100)), TDateTime(100));
    // The key exists but its text is no date, and the caller's default comes back just as for a
    // missing key.
    ini.WriteString("dates", "bad", "not a date");
    EXPECT_EQ(ini.ReadDate("dates", "bad", TDateTime(100)), TDateTime(100));
    const TDateTime day = TDateTime::encodeDate(2024, 2, 29);
    ini.WriteDate("dates", "day", day);
    EXPECT_EQ(ini.ReadString("dates", "day", ""), "29.02.2024");
    EXPECT_EQ(ini.ReadDate("dates", "day", TDateTime()), day);
    const TDateTime stamp = TDateTime::encodeDate(2024, 3, 1) + TDateTime::encodeTime(13, 30, 0);
    ini.WriteDateTime("dates", "stamp", stamp);
    // The time goes through the store and back, so the values are compared with a tolerance of a
    // billionth of a day, about 0.09 milliseconds.
    EXPECT_NEAR(ini.ReadDateTime("dates", "stamp", TDateTime()).value(), stamp.value(), 1e-9);
    EXPECT_EQ(ini.ReadDateTime("dates", "nostamp", TDateTime(5)), TDateTime(5));
    ini.WriteInteger("nums", "i", -12);
    ini.WriteBool("nums", "b", true);
    EXPECT_EQ(ini.ReadInteger("nums", "i", 0), -12);
    EXPECT_TRUE(ini.ReadBool("nums", "b", false));

    ini.WriteString("sec", "A", "1");
    ini.WriteString("sec", "B", "two");
    QStringList values = ini.ReadSectionValues("Sec");
    // Sorting keeps the check independent of the order in which the section's rows come back.
    values.sort();
    EXPECT_EQ(values, QStringList({"A=1", "B=two"}));
    ini.DeleteKey("SEC", "a");
    EXPECT_EQ(ini.ReadSection("sec"), QStringList({"B"}));
    // Erasing commits what trWrite held when it started it, and leaves an active one open.
    d.ExecSQL("insert into org (id, name) values (1, 'x')", {}, 1);
    ini.EraseSection("sec");
    EXPECT_TRUE(d.trWrite->active());
    // The test ends the transaction itself. The erased section and the new org row are checked
    // after this one commit, so both changes must have been kept.
    d.trWrite->commit();
    EXPECT_TRUE(ini.ReadSection("sec").isEmpty());
    EXPECT_EQ(count("select count(*) from org"), 1);
}

TEST_F(FDBIniTest, ModuleSettingsAndGridFolders)
{
    AppIniFile()->SetSharedDir(tmp.file("shared/"));
    TDM &d = connectDM();
    EXPECT_EQ(d.MailMissInterval(), 2);
    EXPECT_EQ(d.PackageType(), 0);
    EXPECT_FALSE(d.SupportAddress().isEmpty());
    EXPECT_FALSE(d.FullIntegrationVelmoraNoExportBadSeries());
    d.SetFullIntegrationVelmoraNoExportBadSeries(true);
    d.SetFullIntegrationVelmoraBrakDays(30);
    d.SetFullIntegrationVelmoraPartialExportProducerReestr(true);
    EXPECT_TRUE(d.FullIntegrationVelmoraNoExportBadSeries());
    EXPECT_EQ(d.FullIntegrationVelmoraBrakDays(), 30);
    EXPECT_FALSE(d.FullIntegrationVelmoraPartialExportProducerReestr());
    EXPECT_EQ(value(*other, "select fvalue from ini where fsection = 'INTEGRATION_VELMORA' and ident = 'BRAKDAYS'")
                  .toString(),
              "30");

    // Bit 0 of params stands for layouts per user and bit 1 for the shared folder, so 3 sets both.
    // The value 7 has one more bit, which is read back unchanged but affects neither flag.
    struct Case
    {
        int params;
        bool shared;
        bool perUser;
    } cases[] = {{0, false, false}, {1, false, true}, {2, true, false}, {3, true, true}, {7, true, true}};
    for (const Case &c : cases) {
        d.IniFile()->SetGridSaverParams(c.params);
        EXPECT_EQ(d.IniFile()->GridSaverParams(), c.params);
        EXPECT_EQ(GridSaverSettings().Folder, c.shared ? tmp.file("shared/") : SettingsFolder()) << c.params;
        EXPECT_EQ(GridSaverSettings().PerUser, c.perUser) << c.params;
        EXPECT_EQ(GridLayoutPerUser, c.perUser) << c.params;
    }
    EXPECT_EQ(SharedReportsDir(), tmp.file("shared/"));
    EXPECT_EQ(Tab2TabCommonDir, tmp.file("shared/"));
    d.IniFile()->SetNotAutoEdit(true);
    EXPECT_TRUE(d.IniFile()->NotAutoEdit());
    // GridLayoutPerUser is global and still holds true from the last case, so the parameters go
    // back to 0 for the tests that follow.
    d.IniFile()->SetGridSaverParams(0);
}

TEST_F(FDBIniTest, NothingHappensBeforeTheModuleIsComplete)
{
    TDM &d = connectDM();
    d.IniFile()->WriteString("common", "k", "stored");
    // A second module is not the process's module: its store does nothing.
    TDM second;
    base->configure(*second.DB);
    second.DB->open();
    // Text comes back empty here and not as the given default, while the date below does return
    // its default.
    EXPECT_EQ(second.IniFile()->ReadString("common", "k", "default"), "");
    EXPECT_EQ(second.IniFile()->ReadDate("common", "k", TDateTime(7)), TDateTime(7));
    second.IniFile()->WriteString("common", "k", "changed");
    second.IniFile()->EraseSection("common");
    second.IniFile()->DeleteKey("common", "k");
    // Read through the first module, the value shows that none of the three calls on the second
    // one changed the table.
    EXPECT_EQ(d.IniFile()->ReadString("common", "k", ""), "stored");
}
