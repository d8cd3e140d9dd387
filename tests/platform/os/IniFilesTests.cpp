#include "support/TestPaths.h"
#include "platform/os/IniFiles.h"
#include "platform/os/OsError.h"
#include "platform/os/RegistryStore.h"
#include "platform/rtl/CodePages.h"

#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <memory>
#include <vector>

namespace {

using kw::test::TempDirTest;

// A disk that fills while the buffer goes out (the file size limit): the old file
// stays whole and no temporary file is left.
TEST_F(TempDirTest, AtomicWriteThatFailsOnFlushKeepsTheOldFile)
{
    const QString file = tmp.write(QStringLiteral("data.bin"), "old contents");
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    small.rlim_cur = 64;
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_THROW(kw::writeFileAtomically(file, QByteArray(5000, 'x')), kw::EOsError);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(tmp.read(QStringLiteral("data.bin")), QByteArray("old contents"));
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files), QStringList{QStringLiteral("data.bin")});
}

const char kSample[] =
    "; settings of the workstation\r\n"
    "[Main]\r\n"
    "Name = Склад  \r\n"
    "name=second\r\n"
    "Quoted=\"  with blanks  \"\r\n"
    "Single='x'\r\n"
    "Mixed=\"a'\r\n"
    "Hex=$1F\r\n"
    "Hex2=0x1F\r\n"
    "Hex3=0x\r\n"
    "Neg=$FFFFFFFF\r\n"
    "Bad=12abc\r\n"
    "Empty=\r\n"
    "Eq=a=b\r\n"
    "\r\n"
    "; comment inside\r\n"
    "[  Other  ]\r\n"
    "k=1\r\n"
    "[main]\r\n"
    "Late=ignored\r\n";

class IniFileTest : public TempDirTest
{
};

TEST_F(IniFileTest, ReadsWindowsStyleTextAsWindowsDoes)
{
    const QString path = tmp.write("a.ini", QByteArray(kSample));
    TIniFile ini(path);
    struct Case { const char *section, *ident, *expected; };
    const Case cases[] = {
        {"MAIN", "NAME", "Склад"},        // case ignored, blanks trimmed, first of duplicates
        {"main", "quoted", "  with blanks  "},  // one pair of quotes removed
        {"Main", "Single", "x"},
        {"Main", "Mixed", "\"a'"},       // quotes that do not pair stay
        {"Main", "Eq", "a=b"},           // split at the first "="
        {"Main", "Empty", ""},
        {"Other", "K", "1"},             // section name trimmed
        {"Main", "Late", "<def>"},       // a repeated section is not searched
        {"Missing", "x", "<def>"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ini.ReadString(QString::fromUtf8(c.section), QString::fromUtf8(c.ident), "<def>"),
                  QString::fromUtf8(c.expected))
            << c.section << "/" << c.ident;
}

TEST_F(IniFileTest, IntegerForms)
{
    const QString path = tmp.write("a.ini", QByteArray(kSample));
    TIniFile ini(path);
    struct Case { const char *ident; int expected; };
    const Case cases[] = {
        {"Hex", 31}, {"Hex2", 31}, {"Hex3", -7}, {"Neg", -1}, {"Bad", -7}, {"Empty", -7}, {"Missing", -7},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ini.ReadInteger("Main", c.ident, -7), c.expected) << c.ident;
    EXPECT_TRUE(ini.ReadBool("Main", "Hex", false));
    EXPECT_FALSE(ini.ReadBool("Other", "nothing", false));
}

TEST_F(IniFileTest, ListingAndValueExists)
{
    TIniFile ini(tmp.write("a.ini", QByteArray(kSample)));
    EXPECT_EQ(ini.ReadSections(), (QStringList{"Main", "Other"}));
    EXPECT_EQ(ini.ReadSection("main"),
              (QStringList{"Name", "Quoted", "Single", "Mixed", "Hex", "Hex2", "Hex3", "Neg", "Bad", "Empty", "Eq"}));
    EXPECT_TRUE(ini.ValueExists("MAIN", "hex2"));
    EXPECT_FALSE(ini.ValueExists("Main", "Late"));
    EXPECT_TRUE(ini.SectionExists("other"));
    EXPECT_EQ(ini.ReadSectionValues("Other"), (QStringList{"k=1"}));
}

TEST_F(IniFileTest, WritesKeepCommentsOrderAndBlankLines)
{
    const QString path = tmp.write("a.ini", "; head\n[A]\nx=1\n; note\ny=2\n\n[B]\nz=3\n");
    TIniFile ini(path);
    ini.WriteString("a", "X", "10");    // replaced in place, the stored name kept
    ini.WriteString("A", "w", "new");   // appended after the last key, before the blank line
    ini.WriteString("C", "c", "4");     // new section at the end
    ini.DeleteKey("B", "Z");
    EXPECT_EQ(tmp.read("a.ini"), QByteArray("; head\n[A]\nx=10\n; note\ny=2\nw=new\n\n[B]\n[C]\nc=4\n"));
    ini.EraseSection("b");
    EXPECT_EQ(ini.ReadSections(), (QStringList{"A", "C"}));
}

TEST_F(IniFileTest, ReplaceSectionWritesTheWholeSectionAtOnce)
{
    const QString path = tmp.write("a.ini", "[A]\nx=1\n[B]\nold=1\nold2=2\n[C]\nz=3\n");
    TIniFile ini(path);
    ini.ReplaceSection("b", {{"k1", "v1"}, {"k2", "v2\n[X]"}});
    EXPECT_EQ(tmp.read("a.ini"), QByteArray("[A]\nx=1\n[C]\nz=3\n[b]\nk1=v1\nk2=v2 [X]\n"));
    // An empty list leaves the section there without keys.
    ini.ReplaceSection("B", {});
    EXPECT_TRUE(ini.SectionExists("B"));
    EXPECT_TRUE(ini.ReadSection("B").isEmpty());
    TIniFile again(path);
    EXPECT_TRUE(again.SectionExists("b"));
    EXPECT_EQ(again.ReadString("A", "x", {}), QStringLiteral("1"));
    // The stores without a section header of their own drop it.
    TMemIniFile mem;
    mem.WriteString("S", "a", "1");
    mem.ReplaceSection("S", {{"b", "2"}});
    EXPECT_EQ(mem.ReadSectionValues("S"), QStringList{"b=2"});
}

TEST_F(IniFileTest, LineBreaksInValuesCannotAddKeysOrSections)
{
    TIniFile ini(tmp.file("n.ini"));
    ini.WriteString("A", "note", "first\r\n[Injected]\nadmin=1");
    ini.WriteString("B]\n[C", "k", "v");
    EXPECT_EQ(ini.ReadSections(), (QStringList{"A", "B_ [C"}));
    EXPECT_EQ(ini.ReadString("A", "note", ""), "first [Injected] admin=1");
    EXPECT_EQ(ini.ReadSection("A"), QStringList{"note"});
}

TEST_F(IniFileTest, KeepsCrLfAndWindows1251OfAFileWrittenByWindows)
{
    const QByteArray bytes = kw::toWin1251(u"[Параметры]\r\nПуть=C:\\Склад\\\r\n");
    const QString path = tmp.write("w.ini", bytes);
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("параметры", "путь", ""), QStringLiteral("C:\\Склад\\"));
    ini.WriteString("Параметры", "Имя", "Иванов");
    EXPECT_EQ(tmp.read("w.ini"), kw::toWin1251(u"[Параметры]\r\nПуть=C:\\Склад\\\r\nИмя=Иванов\r\n"));
    // A character the code page lacks turns the file into UTF-8 rather than losing it.
    ini.WriteString("Параметры", "Знак", "€ и ✓");
    EXPECT_TRUE(kw::isValidUtf8(tmp.read("w.ini")));
    EXPECT_EQ(TIniFile(path).ReadString("Параметры", "Знак", ""), QStringLiteral("€ и ✓"));
}

TEST_F(IniFileTest, AChangeByAnotherWriterIsReadAtOnce)
{
    const QString path = tmp.file("shared.ini");
    TIniFile reader(path);
    EXPECT_EQ(reader.ReadString("S", "v", "none"), "none");
    TIniFile writer(path);
    writer.WriteString("S", "v", "1");
    EXPECT_EQ(reader.ReadString("S", "v", "none"), "1");
    writer.WriteString("S", "v", "22");
    EXPECT_EQ(reader.ReadString("S", "v", "none"), "22");
    // The reader's own write does not lose the other writer's keys.
    writer.WriteString("S", "w", "w");
    reader.WriteString("S", "r", "r");
    EXPECT_EQ(TIniFile(path).ReadSection("S"), (QStringList{"v", "w", "r"}));
}

TEST_F(IniFileTest, AValueWrittenByAnotherProcessIsReadAtOnce)
{
    const QString path = tmp.file("p.ini");
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("S", "v", "none"), "none");
    QProcess p;
    p.start("/bin/sh", {"-c", "printf '[S]\\nv=from other\\n' > \"$1\"", "sh", path});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(ini.ReadString("s", "V", "none"), "from other");
}

// Two processes writing different keys of one file (two copies of the program
// on one settings folder, a script and the program) lose none of them; keys
// and comments that were there before stay.
TEST_F(IniFileTest, TwoProcessesWritingOneFileLoseNoKey)
{
    const QString path = tmp.write("shared/kavit-whs.ini", "; kept\n[shared]\nbefore=1\n[other]\nk=v\n");
    const int count = 300;
    std::vector<std::unique_ptr<QProcess>> writers;
    for (const char *prefix : {"a", "b"}) {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(kw::test::binaryDir() + QStringLiteral("/bin/ini_writer"), {path, QString::fromLatin1(prefix), QString::number(count)});
        ASSERT_TRUE(p->waitForStarted());
        writers.push_back(std::move(p));
    }
    // This process writes too, and deletes a key of its own meanwhile.
    TIniFile mine(path);
    for (int i = 0; i < 50; ++i) {
        mine.WriteString("shared", QStringLiteral("c%1").arg(i), QString::number(i));
        mine.DeleteKey("shared", QStringLiteral("c%1").arg(i - 1));
    }
    for (auto &p : writers) {
        ASSERT_TRUE(p->waitForFinished(300000));
        EXPECT_EQ(p->exitCode(), 0);
    }
    TIniFile check(path);
    int missing = 0;
    for (const char *prefix : {"a", "b"}) {
        for (int i = 0; i < count; ++i) {
            if (check.ReadString("shared", QString::fromLatin1(prefix) + QString::number(i), QString()) != QString::number(i))
                ++missing;
        }
    }
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(check.ReadString("shared", "before", ""), "1");
    EXPECT_EQ(check.ReadString("other", "k", ""), "v");
    EXPECT_EQ(check.ReadString("shared", "c49", ""), "49");
    EXPECT_FALSE(check.ValueExists("shared", "c48"));
    EXPECT_EQ(check.ReadSection("shared").size(), 2 * count + 2);
    EXPECT_TRUE(tmp.read("shared/kavit-whs.ini").startsWith("; kept"));
}

TEST_F(IniFileTest, MissingOrUnreadableFilesGiveDefaults)
{
    TIniFile missing(tmp.file("nope/none.ini"));
    EXPECT_EQ(missing.ReadString("a", "b", "d"), "d");
    EXPECT_TRUE(missing.ReadSections().isEmpty());
    const QString dirAsFile = tmp.file("folder.ini");
    QDir().mkpath(dirAsFile);
    TIniFile folder(dirAsFile);
    EXPECT_EQ(folder.ReadInteger("a", "b", 5), 5);
}

TEST_F(IniFileTest, AFailedWriteRaisesWithThePath)
{
    // The folder of the file is a plain file, so nothing can be written there
    // (whatever the rights of the user running the tests).
    tmp.write("blocker", "x");
    TIniFile ini(tmp.file("blocker/a.ini"));
    try {
        ini.WriteString("A", "x", "2");
        ADD_FAILURE() << "no error";
    } catch (const kw::EOsError &e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Не могу записать файл"))) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains("blocker/a.ini")) << e.Message().toStdString();
    }
    EXPECT_EQ(tmp.read("blocker"), QByteArray("x"));
}

TEST_F(IniFileTest, AFailedWriteLeavesTheOldFileWhole)
{
    const QString path = tmp.write("ro/a.ini", "[A]\nx=1\n");
    QFile::setPermissions(tmp.file("ro"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    if (QFileInfo(tmp.file("ro")).isWritable())
        GTEST_SKIP() << "running with rights that ignore folder permissions";
    TIniFile ini(path);
    EXPECT_THROW(ini.WriteString("A", "x", "2"), kw::EOsError);
    QFile::setPermissions(tmp.file("ro"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(tmp.read("ro/a.ini"), QByteArray("[A]\nx=1\n"));
}

TEST_F(IniFileTest, TypedValuesRoundTrip)
{
    TIniFile ini(tmp.file("t.ini"));
    const TDateTime day = TDateTime::encodeDate(2024, 2, 29);
    const TDateTime moment = TDateTime::compose(TDateTime::encodeDate(2024, 1, 2), TDateTime::encodeTime(3, 4, 5));
    const TDateTime time = TDateTime::encodeTime(23, 59, 1);
    ini.WriteFloat("T", "f", 1234.5);
    ini.WriteDate("T", "d", day);
    ini.WriteDateTime("T", "dt", moment);
    ini.WriteTime("T", "t", time);
    ini.WriteBinaryStream("T", "b", QByteArray("\x00\xff\x10", 3));
    ini.WriteBool("T", "yes", true);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("T", "f", 0), 1234.5);
    EXPECT_EQ(ini.ReadString("T", "f", ""), "1234,5");  // the program's decimal separator
    EXPECT_EQ(ini.ReadString("T", "d", ""), "29.02.2024");
    EXPECT_EQ(ini.ReadDate("T", "d", 0).value(), day.value());
    EXPECT_EQ(ini.ReadDateTime("T", "dt", 0).toMSecs(), moment.toMSecs());
    EXPECT_EQ(ini.ReadTime("T", "t", 0).toMSecs(), time.toMSecs());
    EXPECT_EQ(ini.ReadBinaryStream("T", "b"), QByteArray("\x00\xff\x10", 3));
    EXPECT_EQ(ini.ReadString("T", "yes", ""), "1");
    ini.WriteString("T", "junk", "abc");
    EXPECT_DOUBLE_EQ(ini.ReadFloat("T", "missing", 2.5), 2.5);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("T", "junk", 2.5), 2.5);
    EXPECT_EQ(ini.ReadDate("T", "junk", day).value(), day.value());
    EXPECT_TRUE(ini.ReadBinaryStream("T", "junk").isEmpty());
}

TEST_F(IniFileTest, MemIniStringsFollowTheLineRules)
{
    TMemIniFile mem;
    mem.SetStrings({"before=dropped", "  [ S1 ] ", " a = 1 ", "; comment", "", "no equals", "[S2]", "b=2=3"});
    EXPECT_EQ(mem.ReadSections(), (QStringList{"S1", "S2"}));
    EXPECT_EQ(mem.ReadString("S1", "a", ""), "1");
    EXPECT_EQ(mem.ReadString("S2", "b", ""), "2=3");
    EXPECT_EQ(mem.GetStrings(), (QStringList{"[S1]", "a=1", "", "[S2]", "b=2=3", ""}));
}

TEST(RegistryStore, KeysAreFilesUnderTheConfigFolder)
{
    kw::test::TempDir dir;
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    const QString key = QStringLiteral("Software\\Dovral\\/opt/kavit/kavit-whs/TreeViewHelper");
    EXPECT_TRUE(RegistryKeyFileName(key).startsWith(dir.path() + "/Dovral/"));
    EXPECT_EQ(RegistryKeyFileName(key), RegistryKeyFileName(key.toUpper()));
    EXPECT_NE(RegistryKeyFileName("Software\\Dovral\\a/b"), RegistryKeyFileName("Software\\Dovral\\a_b"));
    {
        TRegistryIniFile reg(key);
        reg.WriteInteger("Tree1", "Top", 42);
    }
    TRegistryIniFile again(key);
    EXPECT_EQ(again.ReadInteger("tree1", "top", 0), 42);
    qputenv("XDG_CONFIG_HOME", saved);
}

}  // namespace
