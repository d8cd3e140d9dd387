// The libraries of script functions: the registration frame (slots at the head
// of the module list, guards), the date, shell and system functions, and the
// file and folder functions, run from scripts through the program's host.
#include "scripting/FastScriptUnit.h"
#include "scripting/FsFuncUnit.h"
#include "ScriptRunResult.h"

#include "core/kwCommandRunner.h"
#include "core/kwStringUtils.h"
#include "platform/os/SystemInfo.h"
#include "platform/rtl/DateTime.h"
#include "platform/script/SystemLibrary.h"
#include "scripting/CommandLineUnit.h"
#include "support/QStringPrint.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using kw::Variant;
using kw::test::TempDirTest;

// Sets TZ for the test and restores it afterwards.
class ZoneGuard
{
public:
    // Takes the old value before setenv replaces it, then calls tzset so that the C library uses
    // the new zone at once. TZ belongs to the whole process, so guards have to be nested or follow
    // each other.
    explicit ZoneGuard(const char *zone)
    {
        const char *old = std::getenv("TZ");
        // Remembers whether TZ was set, which its text alone cannot tell: an empty TZ means UTC,
        // while a missing one means the system's zone.
        m_had = old != nullptr;
        if (old)
            m_old = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Puts the old value back or removes the variable again, then calls tzset, since the C library
    // may otherwise go on using the test's zone.
    ~ZoneGuard()
    {
        if (m_had)
            ::setenv("TZ", m_old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    bool m_had = false;
    // An own copy, because the pointer from getenv may stop being valid after setenv.
    std::string m_old;
};

class ScriptLibraryTest : public TempDirTest
{
protected:
    void SetUp() override
    {
        // Done before each test creates an engine; script files are then looked for in the test's
        // own temporary folder.
        InstallScriptHost();
        SetScriptSearchFolders(tmp.path());
    }
    // The two runners are set through free functions and outlive the engines, so they are emptied
    // here to keep one test's runner from being called in the next.
    void TearDown() override
    {
        SetCommandRunner({});
        SetEngineScriptRunner({});
    }
    // Runs a program and gives the value of its variable R ("Error: <message>" when
    // the run fails).
    QString run(const QString &program, const QString &dialect = QStringLiteral("PascalScript"))
    {
        // A new engine for each program; the dialect is chosen before the text is run. What must
        // last between two runs has to live outside the engine.
        TMyFastScript s;
        s.SyntaxType = dialect;
        return kw::test::runForR(s, program);
    }
    // The value of one Pascal expression.
    QString eval(const QString &expression)
    {
        // Wraps one expression in a Pascal program, so results are compared as the text of R:
        // Booleans as "True" or "False", real numbers with a decimal comma.
        return run(QStringLiteral("var R: Variant;\nbegin\n  R := %1;\nend.").arg(expression));
    }
    // Pascal text of a string literal.
    static QString lit(const QString &s)
    {
        // Doubles the apostrophes, as Pascal requires: it's becomes 'it''s'. Paths and command
        // lines go through here before they enter a program text.
        QString q = s;
        q.replace(u'\'', QStringLiteral("''"));
        return u'\'' + q + u'\'';
    }
};

// ---- the frame ----------------------------------------------------------------------------

class HourOfFirst : public TfsRTTIModule
{
public:
    // A module that registers HourOf with the library's own declaration but always answers 99, so
    // the result shows whose version was registered: 13 from the library, 99 from here.
    explicit HourOfFirst(TfsScript *s) : TfsRTTIModule(s)
    {
        s->AddMethod(QStringLiteral("function HourOf(const AValue: TDateTime): Word"),
                     TfsCallMethodNewEvent([](kw::VariantObject *, TfsClassVariable *, const QString &, TfsMethodHelper &) {
                         return Variant(qint32(99));
                     }),
                     QStringLiteral("Test"), QString());
    }
};

// Slots are read when an engine is built, so each change here is followed by a new engine. The
// normal module is put back before the results are compared, which leaves the slot list whole for
// later tests.
TEST_F(ScriptLibraryTest, AnEarlierSlotKeepsAGuardedNameAndEmptySlotsAddNothing)
{
    EXPECT_EQ(eval(QStringLiteral("HourOf(EncodeTime(13, 5, 0, 0))")), "13");
    SetScriptLibraryModule(TScriptLibrary::Objects,
                           [](TfsScript *s) { return std::unique_ptr<TfsRTTIModule>(new HourOfFirst(s)); });
    // This module sits in an earlier slot, so its HourOf is there first and the library's guarded
    // registration leaves it alone.
    const QString earlier = eval(QStringLiteral("HourOf(EncodeTime(13, 5, 0, 0))"));
    SetScriptLibraryModule(TScriptLibrary::Objects, &CreateObjectClassesModule);
    EXPECT_EQ(earlier, "99");
    // Unguarded names of the library stay its own; an emptied slot adds nothing.
    EXPECT_EQ(eval(QStringLiteral("ExtractFileExt('a.b/c.txt')")), ".txt");
    // An empty function stands for an empty slot. The engine "plain" registers its libraries while
    // the slot is empty and must lack GetConfirm.
    SetScriptLibraryModule(TScriptLibrary::MyDialogs, {});
    TfsScript plain;
    plain.AddRTTI();
    SetScriptLibraryModule(TScriptLibrary::MyDialogs, &CreateDialogFunctionsModule);
    EXPECT_EQ(plain.Find(QStringLiteral("GetConfirm")).kind, TfsItem::None);
    // The counterpart, built after the slot was filled again: GetConfirm is found, so its absence
    // above came from the slot.
    TfsScript filled;
    filled.AddRTTI();
    EXPECT_NE(filled.Find(QStringLiteral("GetConfirm")).kind, TfsItem::None);
}

TEST_F(ScriptLibraryTest, BarcodeFontTextWaitsForTheReportsPart)
{
    // With no text function set, the name is still known to scripts, and calling it raises an
    // error that names the function.
    EXPECT_EQ(eval(QStringLiteral("GZCodeEAN13_A('4601234567893')")),
              QStringLiteral("Error: Функция «GZCodeEAN13_A» пока недоступна: часть программы «Отчеты» ещё не встроена."));
    // Stands in for the real routine by putting the code in angle brackets, which shows that the
    // argument arrives and the result returns unchanged. It is taken out before the check, as it
    // is shared by all engines.
    SetScriptEAN13TextFunction([](const QString &s) { return QStringLiteral("<%1>").arg(s); });
    const QString filled = eval(QStringLiteral("GZCodeEAN13_A('4601234567893')"));
    SetScriptEAN13TextFunction({});
    EXPECT_EQ(filled, "<4601234567893>");
    // The five flags reach the core routine in their order.
    for (const char *flags : {"False, True, True, True", "True, False, False, True", "False, False, True, False"}) {
        // One string serves twice: as argument text in the script and, split, as the flags of the
        // direct call. The three patterns differ in several positions, so mixed-up flags are
        // likely to show.
        const QStringList f = QString::fromLatin1(flags).split(QStringLiteral(", "));
        // The expected value comes from the core routine itself, so the test covers the passing of
        // arguments and not the rules of the correction.
        EXPECT_EQ(eval(QStringLiteral("CorrectBarCode(' 00460123456x78 ', %1)").arg(QString::fromLatin1(flags))),
                  CorrectBarCode(QStringLiteral(" 00460123456x78 "), f[0] == "True", f[1] == "True", f[2] == "True",
                                 f[3] == "True"))
            << flags;
    }
    // The check digit: digits in odd places sum to 24, those in even places to 31, and 24 + 3 * 31
    // = 117, which needs 3 to reach 120.
    EXPECT_EQ(eval(QStringLiteral("BarcodeAdd13('460123456789')")), "4601234567893");
}

TEST_F(ScriptLibraryTest, GuardsAndSharedClassesGetMembersOnce)
{
    TfsScript s;
    // One handler for both registrations; it is never called, since the test looks at the returned
    // records.
    auto call = TfsCallMethodNewEvent(
        [](kw::VariantObject *, TfsClassVariable *, const QString &, TfsMethodHelper &) { return Variant(qint32(1)); });
    // IntToStr is already known, so nothing is registered and the result is null; callers can tell
    // a refused name from a new one this way.
    EXPECT_EQ(kw::fsfunc::AddMethodGuarded(&s, QStringLiteral("function IntToStr(i: Integer): string"), call,
                                           QString(), QString()),
              nullptr);
    EXPECT_NE(kw::fsfunc::AddMethodGuarded(&s, QStringLiteral("function NoSuchYet_1(i: Integer): string;"), call,
                                           QString(), QString()),
              nullptr);
    // A known class gives its own record (found case-insensitively), an unknown one a new record.
    TfsClassVariable *known = kw::fsfunc::ClassRecord(&s, QStringLiteral("tstringlist"), QStringLiteral("TObject"));
    ASSERT_NE(known, nullptr);
    // The known class is the very record of the global unit, not a copy, so members added to it
    // are seen by every engine.
    EXPECT_EQ(known, fsGlobalUnit()->FindClass(QStringLiteral("TStringList")));
    TfsClassVariable *fresh = kw::fsfunc::ClassRecord(&s, QStringLiteral("TLibTestThing"), QStringLiteral("TObject"));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(s.FindClass(QStringLiteral("TLibTestThing")), fresh);
    // The lookup ignores case: "add" finds the list's Add.
    EXPECT_FALSE(kw::fsfunc::MemberMissing(known, QStringLiteral("add")));
    EXPECT_TRUE(kw::fsfunc::MemberMissing(known, QStringLiteral("LibTestMember")));

    // The global class is shared by every engine: its additions run once per process.
    int sharedRuns = 0, ownRuns = 0;
    // The same key is used three times on both classes. For the shared class the callback runs on
    // the first pass and is skipped afterwards, so members are not doubled as engines come and go;
    // for the class owned by this engine it runs each time.
    for (int i = 0; i < 3; ++i) {
        kw::fsfunc::AddMembers(known, "library-test", [&] { ++sharedRuns; });
        kw::fsfunc::AddMembers(fresh, "library-test", [&] { ++ownRuns; });
    }
    EXPECT_EQ(sharedRuns, 1);
    EXPECT_EQ(ownRuns, 3);

    struct Case { Variant v; QChar c; };
    // A text gives its first character, a number is turned into text first (5 gives '5'), and an
    // empty text or an empty variant gives the zero character.
    const Case cases[] = {{Variant(QStringLiteral("xyz")), u'x'}, {Variant(QString()), QChar(0)},
                          {Variant(qint32(5)), u'5'}, {Variant(), QChar(0)}};
    for (const Case &c : cases)
        EXPECT_EQ(kw::fsfunc::CharArg(c.v), c.c) << c.v.toString().toStdString();
}

// The registrations of the three categories and the file functions, as users see them
// in the editor, equal the published list (GetTickCount stays the engine's own).
TEST_F(ScriptLibraryTest, RegistrationsEqualThePublishedList)
{
    // Each line of the list holds category, declaration and description separated by tabs, the
    // same form in which the actual lines are built below.
    QFile f(kw::test::sourceDir() + QStringLiteral("/tests/scripting/fixtures/library_functions.tsv"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QStringList expected;
    for (const QString &line : QString::fromUtf8(f.readAll()).split(u'\n')) {
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        // The engine registers this function itself, so the line would not be found among the
        // library's categories.
        if (line.contains(QLatin1String("function GetTickCount")))
            continue;
        expected << line;
    }
    TMyFastScript s;
    const QSet<QString> categories = {"Barcodes(Dovral)", "DateTime(Dovral)", "Shell(Dovral)", "FileUtils(Dovral)"};
    QStringList actual;
    // Keeps the order of registration, which the comparisons below depend on.
    for (TfsMember *m : s.Functions())
        if (categories.contains(m->category))
            actual << m->category + u'\t' + m->text + u'\t' + m->description;
    // Other modules (the command line's) add to "Shell(Dovral)" after the library.
    ASSERT_GE(actual.size(), expected.size());
    // Filters the actual lines without sorting them, so the equality that follows fails on a
    // missing line, on a changed order and on a line registered twice.
    QStringList ours;
    for (const QString &a : actual)
        if (expected.contains(a))
            ours << a;
    EXPECT_EQ(ours, expected);
    // Stricter for the head of the list: here nothing foreign may stand between the lines. Only
    // from the last 54 expected lines on may registrations of other modules be mixed in.
    EXPECT_EQ(actual.mid(0, expected.size() - 54), expected.mid(0, expected.size() - 54));

    // The enumerations stand where they belong and are usable by name.
    QStringList enums;
    for (const auto &e : s.Enums())
        enums << e.name;
    const QStringList ordered = {"ConversionTypes", "TJvValidateEditDisplayFormat", "TJvImageKind", "TExecState",
                                 "TKeyState", "TNameType", "TFileWriteStringTypes"};
    // Starts below every valid index. A missing enumeration gives -1, which is not greater than -1
    // or any later position, so absence and wrong order both fail.
    qsizetype at = -1;
    for (const QString &name : ordered) {
        const qsizetype i = enums.indexOf(name);
        EXPECT_GT(i, at) << name.toStdString();
        at = i;
    }
    // Packs five ordinals into one number, one decimal digit each. Read from the right, 84313 is
    // esHidden 3, ksUp 1, ntGUID 3, wstKoi8 4 and ctString2UTF8 8.
    EXPECT_EQ(eval(QStringLiteral("Ord(esHidden) + Ord(ksUp) * 10 + Ord(ntGUID) * 100 + Ord(wstKoi8) * 1000 + Ord(ctString2UTF8) * 10000")),
              "84313");
}

TEST_F(ScriptLibraryTest, OtherDialectsCallTheLibraries)
{
    // Whole days are counted: 45000 to 45003.5 gives 3, not 3.5.
    EXPECT_EQ(run(QStringLiteral("variant R;\n{\n  R = IntToStr(DaysBetween(45000, 45003.5)) + ExtractFileExt(\"x.pas\");\n}"),
                  QStringLiteral("C++Script")),
              "3.pas");
    // The backslash is escaped twice, once for C++ and once for JScript; the function receives
    // C:\a.
    EXPECT_EQ(run(QStringLiteral("var R;\nR = BoolToStr(IsFullPath(\"C:\\\\a\"), true) + \"|\" + BarcodeAdd13(\"460123456789\");"),
                  QStringLiteral("JScript")),
              "True|4601234567893");
    EXPECT_EQ(run(QStringLiteral("dim R\nR = FirstUpperCase(\"abc\") & ChangeFileExt(\"a.txt\", \".csv\")"),
                  QStringLiteral("BasicScript")),
              "Abca.csv");
}

// ---- dates and times ---------------------------------------------------------------------

TEST_F(ScriptLibraryTest, DateArithmeticUnderTwoZones)
{
    // The second field is the text expected under Moscow time. Rows that do not depend on a zone
    // are used again with the same text in the Berlin block.
    struct Case { const char *expr, *moscow; };
    // D is 45000 (2023-03-15, a Wednesday).
    const Case cases[] = {
        {"DaysBetween(45000, 45000 + 0.9999)", "0"},
        {"DaysBetween(45000 + 1, 45000)", "1"},
        {"HoursBetween(45000, 45000 - 1.5)", "36"},
        {"MillisecondsBetween(45000, 45000 + 1 / 86400000 * 7)", "7"},
        {"YearsBetween(EncodeDate(2020, 1, 1), EncodeDate(2023, 1, 2))", "3"},
        {"MonthsBetween1(EncodeDate(2024, 3, 5), EncodeDate(2024, 3, 15))", "0,5"},
        {"MonthsBetween1(EncodeDate(2024, 3, 15), EncodeDate(2024, 1, 10))", "2,25"},
        {"FormatDateTime('dd.mm.yyyy hh:nn', IncDate(EncodeDate(2024, 1, 31) + 0.5, 0, 1, 0))", "29.02.2024 12:00"},
        {"FormatDateTime('dd.mm.yyyy', IncDate(EncodeDate(2024, 1, 31), 1, -2, 1))", "01.12.2024"},
        {"FormatDateTime('dd.mm.yyyy hh:nn', IncTime(0, -1, 0, 0, 0))", "30.12.1899 23:00"},
        {"FormatDateTime('hh:nn:ss', IncTime(EncodeTime(10, 0, 0, 0), 25, 30, 15, 0))", "11:30:15"},
        {"DayOfTheWeek(EncodeDate(2024, 1, 1))", "1"},
        {"DayOfTheWeek(EncodeDate(2024, 1, 7))", "7"},
        {"HourOf(EncodeTime(23, 59, 58, 999)) * 1000 + MinuteOf(EncodeTime(23, 59, 58, 999))", "23059"},
        {"SecondOf(EncodeTime(1, 2, 3, 4)) * 1000 + MillisecondOf(EncodeTime(1, 2, 3, 4))", "3004"},
        {"LocalDateTimeOffset", "3"},
        {"FormatDateTime('hh:nn', GMTToLocalDateTime('Tue, 01 Aug 2023 10:00:00 +0000'))", "13:00"},
        {"GMTToLocalDateTime('no date at all') = 0", "True"},
        {"FormatDateTime('dd.mm hh:nn', LocalDateTimeToUTC(EncodeDate(2023, 8, 1) + EncodeTime(1, 0, 0, 0)))",
         "31.07 22:00"},
        {"FormatDateTime('hh:nn', UTCToLocalDateTime(EncodeDate(2023, 8, 1) + EncodeTime(22, 0, 0, 0)))", "01:00"},
    };
    {
        // The inner block ends this guard before the next one starts, so the Berlin guard saves
        // the original zone and not Moscow.
        ZoneGuard zone("Europe/Moscow");
        for (const Case &c : cases)
            EXPECT_EQ(eval(QString::fromLatin1(c.expr)), QString::fromLatin1(c.moscow)) << c.expr;
    }
    {
        ZoneGuard zone("Europe/Berlin");
        // Summer and winter moments follow the zone's rules at that moment.
        EXPECT_EQ(eval(QStringLiteral("FormatDateTime('hh:nn', LocalDateTimeToUTC(EncodeDate(2023, 8, 1) + 0.5))")),
                  "10:00");
        // The same local noon gives two answers: Berlin is two hours ahead of UTC in August
        // (10:00) and one hour ahead in January (11:00). Using today's offset for both dates would
        // fail one of the two checks.
        EXPECT_EQ(eval(QStringLiteral("FormatDateTime('hh:nn', LocalDateTimeToUTC(EncodeDate(2023, 1, 10) + 0.5))")),
                  "11:00");
        EXPECT_EQ(eval(QStringLiteral("FormatDateTime('hh:nn', GMTToLocalDateTime('Tue, 01 Aug 2023 10:00:00 GMT'))")),
                  "12:00");
        // LocalDateTimeOffset takes no date and answers for the present moment, so the expected
        // value has to come from the current time as well; it is 1 or 2 depending on the season.
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&now, &local);
        const QString offset = eval(QStringLiteral("LocalDateTimeOffset"));
        EXPECT_TRUE(offset == "1" || offset == "2") << offset.toStdString();
        // tm_gmtoff is in seconds east of UTC, hence the division by 3600.
        EXPECT_EQ(offset, QString::number(local.tm_gmtoff / 3600));
        // Picks the rows of pure date arithmetic. The conversion rows are left out, because their
        // expected texts hold for Moscow alone.
        for (const Case &c : cases)
            if (QByteArray(c.expr).contains("Between") || QByteArray(c.expr).contains("IncDate")) {
                EXPECT_EQ(eval(QString::fromLatin1(c.expr)), QString::fromLatin1(c.moscow)) << c.expr;
            }
    }
}

TEST_F(ScriptLibraryTest, TickCountWrapsAt32Bits)
{
    // The source replaces the clock for the whole process: 2^32 + 5 milliseconds, whose low 32
    // bits are 5. It is removed before the checks so that later tests see the real clock.
    kw::script::setTickCountSource([] { return (quint64(1) << 32) + 5; });
    const QString wrapped = eval(QStringLiteral("GetTickCount"));
    kw::script::setTickCountSource({});
    EXPECT_EQ(wrapped, "5");
    // Shows that the real clock is back, as the replaced source would give 5 again.
    EXPECT_NE(eval(QStringLiteral("GetTickCount")), "5");
}

// ---- shell and system ----------------------------------------------------------------------

TEST_F(ScriptLibraryTest, ProgramsGetTheirArgumentsWithoutAShell)
{
    // The program writes each argument in brackets on a line of its own into a file beside itself
    // and exits with 7. Its folder has a space in the name, so the command line works only if the
    // quoted program path is kept together.
    const QString prog = tmp.write("bin dir/prog.sh", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$0.args\"\nexit 7\n");
    ASSERT_EQ(::chmod(QFile::encodeName(prog).constData(), 0755), 0);
    // Three arguments, each of which a shell would change: a quoted space, a command substitution
    // after a semicolon, and an ampersand.
    const QString line = u'"' + prog + QStringLiteral("\" \"a b\" \"x;$(touch y)\" z&w");
    // 7 is the exit code of the program, so the call waited for its end, and the argument file is
    // complete when it is read next.
    EXPECT_EQ(eval(QStringLiteral("FileExecuteWait(%1, esHidden)").arg(lit(line))), "7");
    EXPECT_EQ(QString::fromUtf8(tmp.read("bin dir/prog.sh.args")), "[a b]\n[x;$(touch y)]\n[z&w]\n");
    // A shell would have run "touch y". Both folders where the file could appear are checked: the
    // program's and the current one.
    EXPECT_FALSE(QFileInfo::exists(tmp.file("bin dir/y")));
    EXPECT_FALSE(QFileInfo::exists(QDir::current().filePath(QStringLiteral("y"))));

    // The shell forms: a program with its parameters; an unknown verb is refused.
    EXPECT_EQ(eval(QStringLiteral("ShellExecAndWait(%1, '\"p q\" r', '', 1, %2)").arg(lit(prog), lit(tmp.path()))),
              "True");
    // The parameter text '"p q" r' was split into two arguments, with the quotes removed. The
    // program overwrites its argument file on each run, so nothing remains from the first call.
    EXPECT_EQ(QString::fromUtf8(tmp.read("bin dir/prog.sh.args")), "[p q]\n[r]\n");
    EXPECT_EQ(eval(QStringLiteral("ShellExecAndWait(%1, '', 'print')").arg(lit(prog))), "False");
    // A missing program gives False and leaves its error code for GetLastError. The next line asks
    // from a second engine, so that code is kept outside the engine.
    EXPECT_EQ(eval(QStringLiteral("ShellExecEx(%1)").arg(lit(tmp.file("нет такого")))), "False");
    EXPECT_EQ(eval(QStringLiteral("GetLastError")), QString::number(ENOENT));
    // A command line that starts with '?' is evaluated as an expression, and its value comes back
    // as the result.
    EXPECT_EQ(eval(QStringLiteral("DoCommandLine('?1+2')")), "3");
}

TEST_F(ScriptLibraryTest, LibrariesAreLoadedByBareNameOrAbsolutePathOnly)
{
    // A routine's address differs from run to run, so the script compares it with 0; an unknown
    // routine in a loaded library gives exactly 0.
    EXPECT_EQ(eval(QStringLiteral("GetProcAddress(LoadLibrary('libz.so.1'), 'zlibVersion') <> 0")), "True");
    EXPECT_EQ(eval(QStringLiteral("GetProcAddress(LoadLibrary('libz.so.1'), 'NoSuchRoutine')")), "0");
    // Even when the current folder holds the file, a relative name is not taken.
    tmp.write("x.so", "not a library");
    // The current folder belongs to the process. It is changed just for the two calls and set back
    // before the checks, so later tests that use relative paths are not disturbed.
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(tmp.path());
    const QString relative = eval(QStringLiteral("LoadLibrary('./x.so')"));
    const QString bare = eval(QStringLiteral("LoadLibrary('x.so')"));
    QDir::setCurrent(cwd);
    EXPECT_EQ(relative, "0");
    EXPECT_EQ(bare, "0");
    EXPECT_EQ(eval(QStringLiteral("LoadLibrary('C:\\windows\\kernel32.dll')")), "0");
    EXPECT_EQ(eval(QStringLiteral("FreeLibrary(LoadLibrary('libz.so.1'))")), "True");
    // A number that LoadLibrary did not hand out is answered with False.
    EXPECT_EQ(eval(QStringLiteral("FreeLibrary(123456)")), "False");
    // Compared with the system layer's own text, because the wording of system messages may depend
    // on the locale.
    EXPECT_EQ(eval(QStringLiteral("SysErrorMessage(2)")), kw::os::SysErrorText(2));
}

TEST_F(ScriptLibraryTest, NamesEnvironmentProcessesAndModules)
{
    qputenv("KW_LIBRARY_TEST", "значение");
    EXPECT_EQ(eval(QStringLiteral("GetEnvironmentVariable('KW_LIBRARY_TEST')")), "значение");
    EXPECT_EQ(eval(QStringLiteral("GetEnvironmentVariable('KW_NO_SUCH_VARIABLE_X')")), "");
    EXPECT_EQ(eval(QStringLiteral("GetLocalComputerName")), QSysInfo::machineHostName());
    EXPECT_FALSE(eval(QStringLiteral("GetLocalUserName")).isEmpty());
    // The link gives the full path of the running test program, an entry that is certain to be
    // among the processes and loaded modules.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    // One list serves both functions, and the answers are joined with '|'. The path of this
    // program fills %1 in two places and its process number fills %2. The last call asks about a
    // process number that is not expected to exist and must give False.
    const QString program = QStringLiteral(
        "var R: Variant; L: TStringList;\n"
        "begin\n"
        "  L := TStringList.Create;\n"
        "  R := BoolToStr(RunningProcessesList(L, True), True) + '|' + IntToStr(L.IndexOf(%1));\n"
        "  R := R + '|' + BoolToStr(LoadedModulesList(L, %2, False), True) + '|' + IntToStr(L.IndexOf(%1));\n"
        "  R := R + '|' + BoolToStr(Integer(L.Objects[0]) <> 0, True);\n"
        "  R := R + '|' + BoolToStr(LoadedModulesList(L, 999999999), True);\n"
        "  L.Free;\n"
        "end.");
    const QStringList parts = run(program.arg(lit(self)).arg(QCoreApplication::applicationPid())).split(u'|');
    // Stops here if the script failed, since an error text has no six parts and the indexing below
    // would go past the end.
    ASSERT_EQ(parts.size(), 6) << parts.join(u'|').toStdString();
    EXPECT_EQ(parts[0], "True");
    // IndexOf gives -1 for a missing entry, so any other number means the program's path is in the
    // list.
    EXPECT_NE(parts[1], "-1");
    EXPECT_EQ(parts[2], "True");
    EXPECT_NE(parts[3], "-1");
    EXPECT_EQ(parts[4], "True");
    EXPECT_EQ(parts[5], "False");
}

TEST_F(ScriptLibraryTest, ManagementQueriesFromSystemFiles)
{
    // The expected caption is read from the system's own file: the text after "PRETTY_NAME=",
    // which is 12 characters long, without its quotes. If the file or the line is missing, it
    // stays empty and that one check is left out.
    QString pretty;
    QFile os(QStringLiteral("/etc/os-release"));
    if (os.open(QIODevice::ReadOnly))
        for (const QByteArray &l : os.readAll().split('\n'))
            if (l.startsWith("PRETTY_NAME="))
                pretty = QString::fromUtf8(l.mid(12)).remove(u'"');
    // S starts as 'old' so that a failed query can be seen to clear it: the result is "-1|" with
    // nothing after the bar.
    const QString program = QStringLiteral(
        "var R: Variant; S: string; N: Integer;\n"
        "begin\n"
        "  S := 'old';\n"
        "  N := MagWmiGetOneQ(%1, %2, S);\n"
        "  R := IntToStr(N) + '|' + S;\n"
        "end.");
    if (!pretty.isEmpty()) {
        EXPECT_EQ(run(program.arg(lit("select Caption from Win32_OperatingSystem"), lit("Caption"))), "1|" + pretty);
    }
    // Keywords and the class name are accepted in either case, and "*" makes every property
    // available. The expected number is that of the processors online now.
    EXPECT_EQ(run(program.arg(lit("SELECT * FROM win32_processor"), lit("NumberOfLogicalProcessors"))),
              "1|" + QString::number(::sysconf(_SC_NPROCESSORS_ONLN)));
    EXPECT_EQ(run(program.arg(lit("select * from Win32_NoSuchClass"), lit("Caption"))), "-1|");
    // The class is known, but the property asked for is not among those selected, which counts as
    // a failure.
    EXPECT_EQ(run(program.arg(lit("select Version from Win32_OperatingSystem"), lit("Caption"))), "-1|");
    EXPECT_EQ(run(program.arg(lit("delete everything"), lit("Caption"))), "-1|");
}

// Covers the parser alone, so it needs no display, fixture or script engine.
TEST(SendKeysSyntax, ClassicStringsBecomeKeyStrokes)
{
    struct Case { const char *keys; bool ok; const char *steps; };
    // In the steps, "t:" marks typed text, other steps are modifiers and a key joined by '+', and
    // "*3" is a repeat count. A modifier sign acts on the next key or on a whole group in
    // parentheses: "^(ac)" gives ctrl+a and ctrl+c. Braces name a key, repeat one or make a sign
    // literal, and '~' is Return. Unknown names, unclosed braces or groups and a modifier with
    // nothing after it are refused.
    const Case cases[] = {
        {"ab+c{ENTER}", true, "t:a t:b shift+c Return"},
        {"^(ac)", true, "ctrl+a ctrl+c"},
        {"%{F4}", true, "alt+F4"},
        {"{a 3}~", true, "t:a*3 Return"},
        {"+^{TAB}", true, "shift+ctrl+Tab"},
        {"{{}{}}{+}", true, "t:{ t:} t:+"},
        {"Жx", true, "t:Ж t:x"},
        {"{NOSUCHKEY}", false, ""},
        {"{ENTER", false, ""},
        {"+", false, ""},
        {"(ab", false, ""},
    };
    for (const Case &c : cases) {
        QList<kw::os::detail::KeyStroke> strokes;
        const bool ok = kw::os::detail::ParseSendKeys(QString::fromUtf8(c.keys), strokes);
        EXPECT_EQ(ok, c.ok) << c.keys;
        // For a refused string the contents of the list are not examined; the return value is what
        // counts.
        if (!ok)
            continue;
        QStringList steps;
        for (const auto &k : strokes) {
            // Rebuilds the notation of the table. A stroke with text is shown by its text, and one
            // without by its modifiers in their parsed order, followed by the key.
            QString step = k.text.isEmpty() ? (k.modifiers + QStringList{k.key}).join(u'+') : QStringLiteral("t:") + k.text;
            if (k.repeat != 1)
                step += QStringLiteral("*%1").arg(k.repeat);
            steps << step;
        }
        EXPECT_EQ(steps.join(u' '), QString::fromUtf8(c.steps)) << c.keys;
    }
}

// Key strokes and windows on a private X server, typed into a window of another process.
class DesktopKeysTest : public ScriptLibraryTest
{
protected:
    // Order matters here: the X server first, then its display number, then DISPLAY, and last the
    // window program, which inherits that variable. Each step is asserted, because the next one
    // cannot work without it.
    void SetUp() override
    {
        ScriptLibraryTest::SetUp();
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            GTEST_SKIP() << "Xvfb is needed";
        server.setProgram(QStringLiteral("Xvfb"));
        // With -displayfd the server picks a free display itself and writes its number to
        // descriptor 1, its standard output, so tests running side by side do not compete for one
        // number.
        server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                             QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                             QStringLiteral("640x480x24")});
        server.start();
        ASSERT_TRUE(server.waitForStarted(10000));
        QByteArray number;
        // The number may arrive in pieces, so output is collected until the newline that ends it,
        // for at most 300 waits of 100 ms, about 30 seconds.
        for (int i = 0; i < 300 && !number.contains('\n'); ++i) {
            server.waitForReadyRead(100);
            number += server.readAllStandardOutput();
        }
        ASSERT_TRUE(number.contains('\n')) << "Xvfb gave no display";
        savedDisplay = qgetenv("DISPLAY");
        qputenv("DISPLAY", ":" + number.trimmed());
        out = tmp.file("typed.txt");
        // Copied after DISPLAY was changed, so the window opens on the private server; the xcb
        // platform overrides a setting such as "offscreen" in the caller's environment.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        window.setProcessEnvironment(env);
        window.setProgram(kw::test::binaryDir() + QStringLiteral("/bin/script_key_window"));
        window.setArguments({out});
        window.start();
        ASSERT_TRUE(window.waitForStarted(10000));
        // A started process does not yet have a window. The program's ".ready" file is the sign to
        // go on; keys sent earlier could be lost.
        ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(out + ".ready"); })) << "the window did not show";
    }
    void TearDown() override
    {
        // The states are checked because SetUp may have ended before either process was started.
        // The window goes first, while its server is still running.
        if (window.state() != QProcess::NotRunning) {
            window.kill();
            window.waitForFinished(5000);
        }
        if (server.state() != QProcess::NotRunning) {
            server.terminate();
            server.waitForFinished(5000);
        }
        if (savedDisplay.isEmpty())
            qunsetenv("DISPLAY");
        else
            qputenv("DISPLAY", savedDisplay);
        ScriptLibraryTest::TearDown();
    }
    // Waits (with a generous limit) until the condition holds.
    template <class F>
    bool waitFor(F condition)
    {
        // 600 tries with pauses of 50 ms, about 30 seconds. The condition is tested once more
        // after the last pause, so a change during that pause still counts.
        for (int i = 0; i < 600; ++i) {
            if (condition())
                return true;
            QThread::msleep(50);
        }
        return condition();
    }
    // Kept in the fixture so that both processes run during the whole test body and TearDown can
    // stop them.
    QProcess server, window;
    QByteArray savedDisplay;
    QString out;
};

TEST_F(DesktopKeysTest, KeysReachTheActivatedWindow)
{
    // The window must be activated before the keys are sent, as they go to the active one. The
    // script also looks for the window in the task list and checks the number stored beside its
    // title, then tries a title and a key name that do not exist, both of which must give False.
    const QString program = QStringLiteral(
        "var R: Variant; L: TStringList;\n"
        "begin\n"
        "  L := TStringList.Create;\n"
        "  R := BoolToStr(AppActivate('Проверка клавиш'), True);\n"
        "  R := R + '|' + BoolToStr(SendKeys('ab+c{ENTER}', True), True);\n"
        "  R := R + '|' + BoolToStr(GetTasksList(L), True) + '|' + IntToStr(L.IndexOf('Проверка клавиш'));\n"
        "  R := R + '|' + BoolToStr(Integer(L.Objects[L.IndexOf('Проверка клавиш')]) <> 0, True);\n"
        "  R := R + '|' + BoolToStr(AppActivate('Нет такого окна'), True);\n"
        "  R := R + '|' + BoolToStr(SendKeys('{NOSUCHKEY}', True), True);\n"
        "  L.Free;\n"
        "end.");
    const QStringList parts = run(program).split(u'|');
    ASSERT_EQ(parts.size(), 7) << parts.join(u'|').toStdString();
    EXPECT_EQ(parts[0], "True");
    EXPECT_EQ(parts[1], "True");
    EXPECT_EQ(parts[2], "True");
    EXPECT_NE(parts[3], "-1");
    EXPECT_EQ(parts[4], "True");
    EXPECT_EQ(parts[5], "False");
    EXPECT_EQ(parts[6], "False");
    // The window program writes the file when Enter arrives, in another process and at its own
    // pace, hence the wait before reading.
    EXPECT_TRUE(waitFor([&] { return QFileInfo::exists(out); })) << "no Enter reached the window";
    // '+' applied shift to c alone, so the text is "abC"; Enter itself is not part of it.
    EXPECT_EQ(QString::fromUtf8(tmp.read("typed.txt")), "abC");
}

TEST_F(ScriptLibraryTest, WithoutADisplayTheDesktopFunctionsFail)
{
    // DISPLAY is saved and put back before the check, so tests that follow in this process find
    // the desktop they started with.
    const QByteArray saved = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    // SendKey returns no value, so the script can show only that the call does not raise: R
    // reaches the comparison without an error text.
    const QString r = run(QStringLiteral(
        "var R: Variant; L: TStringList;\n"
        "begin\n"
        "  L := TStringList.Create;\n"
        "  R := BoolToStr(AppActivate('x'), True) + BoolToStr(SendKeys('a', True), True) + BoolToStr(GetTasksList(L), True);\n"
        "  SendKey(13, -1, ksDown);\n"
        "  L.Free;\n"
        "end."));
    if (!saved.isEmpty())
        qputenv("DISPLAY", saved);
    EXPECT_EQ(r, "FalseFalseFalse");
}

// ---- files and folders -------------------------------------------------------------------

TEST_F(ScriptLibraryTest, FilesByNumber)
{
    const QString f = tmp.file("data.bin");
    // Counts are in bytes, and a string is written as UTF-16, so 'AB' takes 4. Reading at the end
    // gives an empty variant. The handle used after FileClose, the unknown origin 7, the missing
    // file and the missing folder each give -1. While a file is open with mode 16, modes 16 and 64
    // are refused; mode 32 can be held twice, but then mode 16 is refused.
    const QString program = QStringLiteral(
        "var R: Variant; H, H2, N: Integer; S: Variant;\n"
        "begin\n"
        "  H := FileCreate(%1);\n"
        "  N := FileWrite(H, 'AB', 4);\n"
        "  R := IntToStr(N) + '|' + IntToStr(FileSeek(H, 0, 2)) + '|' + IntToStr(FileSize(H));\n"
        "  R := R + '|' + IntToStr(FileSeek(H, 0, 0));\n"
        "  R := R + '|' + FileRead(H, 4);\n"
        "  S := FileRead(H, 4);\n"
        "  R := R + '|' + BoolToStr(VarIsEmpty(S), True);\n"
        "  R := R + '|' + IntToStr(FileWriteString(H, 'Ж', wstUTF8)) + '|' + IntToStr(FileSize(H));\n"
        "  R := R + '|' + IntToStr(FileSeek(H, 0, 7));\n"
        "  FileClose(H);\n"
        "  R := R + '|' + IntToStr(FileSeek(H, 0, 0));\n"
        "  H := FileOpen(%1, 16);\n"
        "  H2 := FileOpen(%1, 16);\n"
        "  R := R + '|' + BoolToStr(H > 0, True) + '|' + IntToStr(H2);\n"
        "  R := R + '|' + IntToStr(FileOpen(%1, 64));\n"
        "  FileClose(H);\n"
        "  H := FileOpen(%1, 32);\n"
        "  H2 := FileOpen(%1, 32);\n"
        "  R := R + '|' + BoolToStr((H > 0) and (H2 > 0), True) + '|' + IntToStr(FileOpen(%1, 16));\n"
        "  FileClose(H); FileClose(H2);\n"
        "  R := R + '|' + IntToStr(FileOpen(%2, 0)) + '|' + IntToStr(FileCreate(%3));\n"
        "end.");
    EXPECT_EQ(run(program.arg(lit(f), lit(tmp.file("missing")), lit(tmp.file("no/such/dir/x")))),
              "4|4|4|0|AB|True|2|6|-1|-1|True|-1|-1|True|-1|-1|-1");
    // The length is given because the data contains zero bytes, at which a plain C string would
    // end. Four bytes are 'AB' in UTF-16, and the last two are 'Ж' in UTF-8, together the size 6
    // reported above.
    EXPECT_EQ(tmp.read("data.bin"), QByteArray("A\0B\0\xD0\x96", 6));
}

TEST_F(ScriptLibraryTest, NumbersNotHandedOutAreRefused)
{
    // The descriptor of a file the program holds open elsewhere (as the database does).
    const int foreign = ::open(QFile::encodeName(tmp.write("held.txt", "keep")).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(foreign, 0);
    struct Case { QString expr, result; };
    // The numbers 0, 1 and 2 are the standard streams, and the other one was opened outside the
    // script. None came from FileOpen or FileCreate, so the calls are refused with -1, or with an
    // empty result for FileRead, although the descriptors themselves are valid.
    const Case cases[] = {
        {QStringLiteral("FileSeek(0, 0, 2)"), "-1"},
        {QStringLiteral("FileSeek(1, 0, 1)"), "-1"},
        {QStringLiteral("FileSeek(%1, 0, 2)").arg(foreign), "-1"},
        {QStringLiteral("FileSize(%1)").arg(foreign), "-1"},
        {QStringLiteral("FileRead(%1, 4)").arg(foreign), ""},
        {QStringLiteral("FileWrite(%1, 'xx', 2)").arg(foreign), "-1"},
        {QStringLiteral("FileWriteString(2, 'x')"), "-1"},
        {QStringLiteral("FileGetDate(%1)").arg(foreign), "-1"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(eval(c.expr), c.result) << c.expr.toStdString();
    // FileClose gives no result, so its refusal is proved afterwards by using both descriptors.
    EXPECT_EQ(run(QStringLiteral("var R: Variant;\nbegin\n  FileClose(1); FileClose(%1);\n  R := 'ok';\nend.").arg(foreign)),
              "ok");
    // Both descriptors are still open and usable.
    EXPECT_EQ(::write(1, "", 0), 0);
    // Reading 4 bytes at offset 0 works only while the descriptor is open; pread also leaves the
    // file position alone.
    char buf[4] = {};
    EXPECT_EQ(::pread(foreign, buf, 4, 0), 4);
    ::close(foreign);
}

TEST_F(ScriptLibraryTest, WritingMoreThanTheTextHoldsIsARangeErrorAndWritesNothing)
{
    const QString f = tmp.file("w.bin");
    // The inner block turns the exception into text for R. The outer one closes the file in either
    // case, so its size on disk can be checked and the next run can create it again.
    const QString program = QStringLiteral(
        "var R: Variant; H: Integer;\n"
        "begin\n"
        "  H := FileCreate(%1);\n"
        "  try\n"
        "    try\n"
        "      FileWrite(H, %2, %3);\n"
        "      R := 'written';\n"
        "    except\n"
        "      R := ExceptionClassName + ': ' + ExceptionMessage;\n"
        "    end;\n"
        "  finally\n"
        "    FileClose(H);\n"
        "  end;\n"
        "end.");
    // 'ab' holds 4 bytes in UTF-16, so 5 is one too many. The size of 0 checked next shows that no
    // part of the text was written before the error.
    EXPECT_EQ(run(program.arg(lit(f), lit("ab")).arg(5)), "ERangeError: Range check error");
    EXPECT_EQ(QFileInfo(f).size(), 0);
    // An empty text is refused even for a count of 0.
    EXPECT_EQ(run(program.arg(lit(f), lit("")).arg(0)), "ERangeError: Range check error");
    // A count below the text's size is allowed and may cut a character in half: 3 bytes are 'a', a
    // zero and the first byte of 'b'.
    EXPECT_EQ(run(program.arg(lit(f), lit("ab")).arg(3)), "written");
    EXPECT_EQ(tmp.read("w.bin"), QByteArray("a\0b", 3));
}

TEST_F(ScriptLibraryTest, WholeFilesDatesAndDeletion)
{
    const QString f = tmp.file("text.txt");
    // The file is written in Windows-1251, which has no Chinese characters, so '中' is stored as
    // '?' and stays '?' when read back.
    EXPECT_EQ(run(QStringLiteral("var R: Variant;\nbegin\n  StringToFile(%1, %2);\n  R := FileToString(%1);\nend.")
                      .arg(lit(f), lit(QStringLiteral("Цена 中")))),
              QStringLiteral("Цена ?"));
    EXPECT_EQ(tmp.read("text.txt"), QByteArray("\xD6\xE5\xED\xE0 ?"));
    EXPECT_TRUE(eval(QStringLiteral("FileToString(%1)").arg(lit(tmp.file("none.txt")))).startsWith("Error: "));

    // The packed date of a file is its local time of the last change, to two seconds.
    ZoneGuard zone("Europe/Moscow");
    // The time is given in the guard's zone. Its seconds are even on purpose: the packed date
    // counts in steps of two, and an odd second would not come back the same.
    const QDateTime stamp(QDate(2021, 6, 7), QTime(8, 9, 10));
    QFile file(f);
    // The modification time can be set only through an open file.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(stamp, QFileDevice::FileModificationTime));
    file.close();
    EXPECT_EQ(eval(QStringLiteral("FormatDateTime('dd.mm.yyyy hh:nn:ss', FileDateToDateTime(FileAge(%1)))").arg(lit(f))),
              "07.06.2021 08:09:10");
    EXPECT_EQ(eval(QStringLiteral("FormatDateTime('dd.mm.yyyy hh:nn:ss', FileDateTime(%1))").arg(lit(f))),
              "07.06.2021 08:09:10");
    EXPECT_EQ(eval(QStringLiteral("FileAge(%1)").arg(lit(tmp.file("none")))), "-1");
    EXPECT_EQ(eval(QStringLiteral("FileDateTime(%1) = 0").arg(lit(tmp.file("none")))), "True");

    struct Case { QString expr, result; };
    // The rows run in order: the file is deleted in the third, and the later ones expect it to be
    // gone. A failed deletion gives an empty variant and not False, which is why VarIsEmpty is
    // asked. A folder is not deleted by DeleteFile and does not count as an existing file.
    const Case cases[] = {
        {QStringLiteral("VarIsEmpty(FileDelete(%1))").arg(lit(tmp.file("none"))), "True"},
        {QStringLiteral("VarIsEmpty(DeleteFile(%1))").arg(lit(tmp.path())), "True"},
        {QStringLiteral("FileDelete(%1)").arg(lit(f)), "True"},
        {QStringLiteral("FileExists(%1)").arg(lit(f)), "False"},
        {QStringLiteral("FileExists(%1)").arg(lit(tmp.path())), "False"},
        {QStringLiteral("DirectoryExists(%1)").arg(lit(tmp.path())), "True"},
        {QStringLiteral("GetFileSize(%1)").arg(lit(f)), "-1"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(eval(c.expr), c.result) << c.expr.toStdString();
}

TEST_F(ScriptLibraryTest, CopyingAndMovingFollowTheReplaceRules)
{
    const QString a = tmp.write("a.txt", "A"), b = tmp.write("b.txt", "B");
    QDir().mkpath(tmp.file("dir"));
    struct Case { QString expr, result; };
    // The rows build on each other. Without a third argument FileMove, FileCopy and MoveFile
    // refuse an existing target; True lets FileMove replace it, while for CopyFile True forbids
    // replacing. A folder as target receives the file under its own name, giving dir/a.txt. After
    // the replacing move b.txt holds "A" and a.txt is gone; c.txt remains because its move onto
    // b.txt was refused.
    const Case cases[] = {
        {QStringLiteral("FileMove(%1, %2)").arg(lit(a), lit(b)), "False"},
        {QStringLiteral("FileCopy(%1, %2)").arg(lit(a), lit(b)), "False"},
        {QStringLiteral("FileCopy(%1, %2)").arg(lit(a), lit(tmp.file("dir"))), "True"},
        {QStringLiteral("FileToString(%1)").arg(lit(tmp.file("dir/a.txt"))), "A"},
        {QStringLiteral("CopyFile(%1, %2, True)").arg(lit(a), lit(b)), "False"},
        {QStringLiteral("FileToString(%1)").arg(lit(b)), "B"},
        {QStringLiteral("CopyFile(%1, %2)").arg(lit(a), lit(tmp.file("c.txt"))), "True"},
        {QStringLiteral("MoveFile(%1, %2)").arg(lit(tmp.file("c.txt")), lit(b)), "False"},
        {QStringLiteral("FileMove(%1, %2, True)").arg(lit(a), lit(b)), "True"},
        {QStringLiteral("FileToString(%1)").arg(lit(b)), "A"},
        {QStringLiteral("FileExists(%1)").arg(lit(a)), "False"},
        {QStringLiteral("RenameFile(%1, %2)").arg(lit(tmp.file("dir")), lit(tmp.file("dir2"))), "True"},
        {QStringLiteral("FileExists(%1)").arg(lit(tmp.file("dir2\\a.txt"))), "True"},
        {QStringLiteral("FileCopy(%1, %2)").arg(lit(tmp.file("none")), lit(tmp.file("x"))), "False"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(eval(c.expr), c.result) << c.expr.toStdString();
    // Nothing half-copied is left behind.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files), QStringList({"b.txt", "c.txt"}));
}

TEST_F(ScriptLibraryTest, PathFunctionsTakeBothDelimitersAndDrives)
{
    struct Case { const char *expr, *result; };
    // Pascal has no backslash escapes, so each pair here is one backslash in the script. The root
    // keeps its delimiter: C:\a.txt has the folder C:\, not C:. An extension is looked for in the
    // name alone, so the dot in "dir.x/name" does not count, and the last dot decides: .gz.
    // ChangeFilePath joins with the delimiter the new folder uses. Masks ignore case.
    const Case cases[] = {
        {"IsFullPath('C:\\a')", "True"},
        {"IsFullPath('dir\\a')", "False"},
        {"IsFullPath('\\\\srv\\share\\a')", "True"},
        {"IsFullPath('/home/a')", "True"},
        {"IsRelativePath('a/b')", "True"},
        {"ExtractFileDrive('C:\\dir\\a.txt')", "C:"},
        {"ExtractFileDrive('\\\\server\\share\\dir\\a.txt')", "\\\\server\\share"},
        {"ExtractFileDrive('/home/a.txt')", ""},
        {"ExtractFilePath('C:\\dir\\a.txt')", "C:\\dir\\"},
        {"ExtractFileDir('C:\\dir\\a.txt')", "C:\\dir"},
        {"ExtractFileDir('C:\\a.txt')", "C:\\"},
        {"ExtractFileDir('/a.txt')", "/"},
        {"ExtractFileName('dir/sub\\a.b.txt')", "a.b.txt"},
        {"ExtractFileExt('dir.x/name')", ""},
        {"ExtractFileExt('a.tar.gz')", ".gz"},
        {"ChangeFileExt('dir.x\\name', '.txt')", "dir.x\\name.txt"},
        {"ChangeFilePath('C:\\in\\a.txt', '/out')", "/out/a.txt"},
        {"ChangeFilePath('a.txt', 'D:\\out')", "D:\\out\\a.txt"},
        {"GetRelativePath('/a/b', '/a/c/d.txt')", "../c/d.txt"},
        {"MatchesMask('Price.DBF', '*.dbf')", "True"},
        {"MatchesMask('Price.DBF', 'pr?ce.*')", "True"},
        {"MatchesMask('Price.DBF', '*.txt')", "False"},
        {"ExtractFileNameWithoutExt('C:\\d\\name.txt')", "name"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(eval(QString::fromUtf8(c.expr)), QString::fromUtf8(c.result)) << c.expr;
}

TEST_F(ScriptLibraryTest, ListingsAndFolders)
{
    // Each file's size differs (1 to 5 bytes), so a sum of sizes shows which files were counted.
    tmp.write("in/a.txt", "1");
    tmp.write("in/b.TXT", "22");
    tmp.write("in/c.dbf", "333");
    tmp.write("in/skip_a.txt", "4444");
    tmp.write("in/sub/d.txt", "55555");
    // 'stale' is added first to show that the listing clears the list. The fourth argument of
    // GetFileList1 is a mask of names to leave out, as is the last one of GetDirSize.
    const QString program = QStringLiteral(
        "var R: Variant; L: TStringList;\n"
        "begin\n"
        "  L := TStringList.Create;\n"
        "  L.Add('stale');\n"
        "  GetFileList1(%1, L, '*.txt', 'skip*');\n"
        "  R := L.CommaText;\n"
        "  GetFileList(%1, L, '*.txt;*.dbf', False, True);\n"
        "  R := R + '|' + L.CommaText;\n"
        "  GetDirList(%1, L, '', False);\n"
        "  R := R + '|' + L.CommaText + '|' + IntToStr(GetDirSize(%1, '*.txt', 'skip*'));\n"
        "  L.Free;\n"
        "end.");
    // GetFileList1 stays in the folder itself; GetFileList with True at the end also goes into
    // "sub", lists it first with its relative path, and then goes mask by mask, so c.dbf comes
    // after the text files. The size 8 is 1 + 2 + 5: a.txt, b.TXT and sub/d.txt, without
    // skip_a.txt and c.dbf.
    EXPECT_EQ(run(program.arg(lit(tmp.file("in")))), "a.txt,b.TXT|sub/d.txt,a.txt,b.TXT,skip_a.txt,c.dbf|sub|8");
    EXPECT_EQ(eval(QStringLiteral("GetAppLocalDataFolder")).right(1), "/");
    EXPECT_TRUE(eval(QStringLiteral("GetTempDir")).endsWith(u'/'));
    // The result is the path of a folder that already exists, and its name begins with the given
    // prefix.
    const QString made = eval(QStringLiteral("CreateUniqueDir(%1, 'job_')").arg(lit(tmp.path())));
    EXPECT_TRUE(QFileInfo(made).isDir()) << made.toStdString();
    EXPECT_TRUE(QDir(made).dirName().startsWith("job_")) << made.toStdString();
    // Backslashes separate folders here too, and the missing levels are created in one call.
    EXPECT_EQ(run(QStringLiteral("var R: Variant;\nbegin\n  ForceDirectories(%1);\n  R := DirectoryExists(%1);\nend.")
                      .arg(lit(tmp.file("new\\deep\\dir")))),
              "True");
    // A plain file stands where a folder would be needed, so the path cannot be made and the
    // script gets an error.
    tmp.write("plain", "x");
    EXPECT_TRUE(run(QStringLiteral("var R: Variant;\nbegin\n  ForceDirectories(%1);\nend.").arg(lit(tmp.file("plain/sub"))))
                    .startsWith("Error: "));
}

TEST_F(ScriptLibraryTest, CleaningRemovesLinksAsLinks)
{
    // The file outside the cleaned folders is the witness: it disappears if cleaning follows a
    // link instead of removing it.
    const QString outside = tmp.write("outside/keep.txt", "keep");
    tmp.write("box/a.txt", "a");
    tmp.write("box/sub/b.txt", "b");
    // One link leads to a folder and lies in a subfolder, the next leads to a file and lies at the
    // top, so both kinds and both depths are covered.
    ASSERT_TRUE(QFile::link(tmp.file("outside"), tmp.file("box/sub/link-to-outside")));
    ASSERT_TRUE(QFile::link(outside, tmp.file("box/file-link")));
    EXPECT_EQ(eval(QStringLiteral("ClearDir(%1)").arg(lit(tmp.file("box")))), "True");
    // ClearDir empties the folder but leaves it standing, whereas DeleteDir below removes the
    // folder too.
    EXPECT_TRUE(QDir(tmp.file("box")).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(outside));

    tmp.write("box2/sub/c.txt", "c");
    ASSERT_TRUE(QFile::link(tmp.file("outside"), tmp.file("box2/sub/link")));
    EXPECT_EQ(eval(QStringLiteral("DeleteDir(%1)").arg(lit(tmp.file("box2")))), "True");
    EXPECT_FALSE(QFileInfo::exists(tmp.file("box2")));
    EXPECT_TRUE(QFileInfo::exists(outside));
    // A link to a folder goes as a link; the folder it names stays whole.
    ASSERT_TRUE(QFile::link(tmp.file("outside"), tmp.file("dirlink")));
    // Here the argument itself is the link. The call succeeds, and the file in the folder it named
    // must still be there.
    EXPECT_EQ(eval(QStringLiteral("DeleteDir(%1)").arg(lit(tmp.file("dirlink")))), "True");
    EXPECT_TRUE(QFileInfo::exists(outside));
    // A folder that does not exist gives False and raises nothing.
    EXPECT_EQ(eval(QStringLiteral("ClearDir(%1)").arg(lit(tmp.file("none")))), "False");
}

}  // namespace
