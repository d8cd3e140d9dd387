// Object classes of scripts: INI objects of every kind, string streams in a code
// page, wait windows, exceptions with a help context, the client dataset with
// its indexes, keys, ranges and packets, and console processes.
#include "scripting/FastScriptUnit.h"
#include "scripting/FsFuncUnit.h"
#include "scripting/FsObjectClasses.h"
#include "ScriptRunResult.h"

#include "app/tmIniUnit.h"
#include "grids/kwDBGrid.h"
#include "grids/kwdbGridSaver.h"
#include "platform/script/ScriptFormsModule.h"
#include "core/SettingsFolderUnit.h"
#include "core/kwWaitUnit1.h"
#include "support/PortableProgram.h"
#include "support/QStringPrint.h"
#include "support/TempDir.h"

#include <QFile>
#include <QFileInfo>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace {

using kw::Variant;

// Fixture for the tests below. The base class supplies the temporary directory tmp; scripts see
// its path as Dir, so whatever files a test needs are written and read there. The script host, the
// settings name, the settings object and the wait throttle are shared by the whole process, so
// SetUp and TearDown handle them around each test.
class ScriptObjectClassesTest : public kw::test::TempDirTest
{
protected:
    // The host is installed before a test creates its first script, because the programs use its
    // classes by name.
    void SetUp() override
    {
        InstallScriptHost();
        // The settings name is derived from a program path inside the temporary directory, so a
        // test that writes through AppIniFile doesn't touch the settings of a real program.
        SetProgramFileNameForSettings(kw::test::portableProgram(tmp.file(QStringLiteral("prog"))));
        // Comes after the new name is set: a settings object left from before would otherwise
        // still be in use under the old name.
        FreeAppIniFile();
        // With no throttle the wait windows don't depend on how much time passes between two
        // updates.
        kw::detail::setWaitThrottleMs(0);
    }
    void TearDown() override
    {
        // The settings object goes first, while the temporary name still holds; only then is the
        // name cleared.
        FreeAppIniFile();
        SetProgramFileNameForSettings(QString());
        // Puts a non-zero throttle back, since the value is process-wide and would otherwise stay
        // 0 for tests outside this fixture.
        kw::detail::setWaitThrottleMs(40);
    }
    // Runs a program and gives its variable R ("Error: <message>" when the run fails).
    QString run(const QString &program, const QString &dialect = QStringLiteral("PascalScript"))
    {
        // Each call builds a new engine, so no script variable survives from one run to the next.
        // Only files in Dir and the program settings carry over between two runs in the same test.
        TMyFastScript s;
        s.SyntaxType = dialect;
        // Set before the program is compiled, so the scripts can use Dir without declaring it.
        s.SetVariable(QStringLiteral("Dir"), Variant(tmp.path()), QStringLiteral("String"));
        return kw::test::runForR(s, program);
    }
    // Gives the content as UTF-8 text. A file that cannot be opened gives "<missing>", which tells
    // it apart from an empty one when an expectation fails.
    QString fileText(const QString &name)
    {
        QFile f(name);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<missing>");
    }
};

// ---- INI objects ------------------------------------------------------------------------------

TEST_F(ScriptObjectClassesTest, Int64ValuesStayExactInEveryIniClass)
{
    // 2^60 + 1 cannot pass through a double; each class keeps it as decimal text.
    struct Case
    {
        // Script expression that builds the object; it replaces %1.
        const char *create;
        // Statement run between the write and the reads; it replaces %2 and may be empty.
        // TMemIniFile needs UpdateFile here, or the look at the file on disk would find nothing.
        const char *after;
    };
    const Case cases[] = {
        {"TIniFile.Create(Dir + '/a.ini')", ""},
        {"TMemIniFile.Create(Dir + '/a.ini')", "I.UpdateFile;"},
    };
    for (const Case &c : cases) {
        // Both classes use the same file name. Without the removal the second case could pass on
        // the value the first one left behind.
        QFile::remove(tmp.file(QStringLiteral("a.ini")));
        // The second read asks for a key that was never written, so it gives its default, -5.
        const QString r = run(QStringLiteral("var R: string; I: TCustomIniFile;\nbegin\n  I := %1;\n"
                                             "  I.WriteInt64('s', 'big', 1152921504606846977);\n  %2\n"
                                             "  R := IntToStr(I.ReadInt64('s', 'big', 0)) + ';' + IntToStr(I.ReadInt64('s', 'none', -5));\n"
                                             "  I.Free;\nend.")
                                  .arg(QString::fromLatin1(c.create), QString::fromLatin1(c.after)));
        // A double has 53 significant bits, so 1152921504606846977 would come back from one as
        // 1152921504606846976. The last digit is what shows an exact round trip.
        EXPECT_EQ(r, "1152921504606846977;-5") << c.create;
        EXPECT_TRUE(fileText(tmp.file(QStringLiteral("a.ini"))).contains(QStringLiteral("big=1152921504606846977")))
            << c.create;
    }
    // Values written by hand in hexadecimal are read too.
    QFile f(tmp.file(QStringLiteral("h.ini")));
    // The file is written by C++ and closed before the script opens it, so the object reads text
    // that none of its own writers produced.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[s]\nh=0x10\nbad=abc\n");
    f.close();
    // 0x10 is read as 16. The text abc is no number, so the default 7 comes back instead of an
    // error.
    EXPECT_EQ(run(QStringLiteral("var R: string; I: TIniFile;\nbegin\n  I := TIniFile.Create(Dir + '/h.ini');\n"
                                 "  R := IntToStr(I.ReadInt64('s', 'h', 0)) + ';' + IntToStr(I.ReadInt64('s', 'bad', 7));\nend.")),
              "16;7");
}

// TMemIniFile keeps its changes in memory; they reach the disk when UpdateFile is called.
TEST_F(ScriptObjectClassesTest, MemIniWritesOnlyOnUpdateFile)
{
    const QString name = tmp.file(QStringLiteral("m.ini"));
    // The script asks for the file twice, before and after UpdateFile. The first answer must be
    // False, so even creating the object or writing a value may not create the file.
    EXPECT_EQ(run(QStringLiteral("var R: string; I: TMemIniFile;\nbegin\n  I := TMemIniFile.Create(Dir + '/m.ini');\n"
                                 "  I.WriteString('a', 'k', 'v');\n  R := BoolToStr(FileExists(Dir + '/m.ini'), True);\n"
                                 "  I.UpdateFile;\n  R := R + ';' + BoolToStr(FileExists(Dir + '/m.ini'), True);\nend.")),
              "False;True");
    EXPECT_TRUE(fileText(name).contains(QStringLiteral("k=v")));
}

// The reads share one list, so each must replace what the list held. The Ex form gives bare
// values, ReadSectionValues gives key=value lines, and ReadSection gives the keys.
TEST_F(ScriptObjectClassesTest, SectionListsAndValuesOnlyLists)
{
    // Key b has the value x=y, so only the first equals sign of a line separates key from value.
    // The line 'stale' is added before a missing section is read; the count 0 shows that the list
    // is emptied even when there is nothing to read. After the deletions section one still exists,
    // because key b is left in it.
    const QString program = QStringLiteral(
        "var R: string; I: TIniFile; L: TStringList;\nbegin\n  I := TIniFile.Create(Dir + '/s.ini');\n"
        "  I.WriteString('one', 'a', '1');\n  I.WriteString('one', 'b', 'x=y');\n  I.WriteInteger('two', 'n', 42);\n"
        "  L := TStringList.Create;\n"
        "  I.ReadSectionValuesEx('one', L);\n  R := L.CommaText;\n"
        "  L.Add('stale');\n  I.ReadSectionValuesEx('missing', L);\n  R := R + '|' + IntToStr(L.Count);\n"
        "  I.ReadSections(L);\n  R := R + '|' + L.CommaText;\n"
        "  I.ReadSection('one', L);\n  R := R + '|' + L.CommaText;\n"
        "  I.ReadSectionValues('two', L);\n  R := R + '|' + L.CommaText;\n"
        "  I.DeleteKey('one', 'a');\n  I.EraseSection('two');\n"
        "  R := R + '|' + BoolToStr(I.ValueExists('one', 'a'), True) + BoolToStr(I.SectionExists('two'), True)"
        " + BoolToStr(I.SectionExists('one'), True);\nend.");
    EXPECT_EQ(run(program), "1,x=y|0|one,two|a,b|n=42|FalseFalseTrue");
}

// AppIniFile is the ready-made settings object, which the script uses without creating or freeing
// it.
TEST_F(ScriptObjectClassesTest, TheProgramSettingsTakeTheSameMembers)
{
    // L[0] is the value of big, the first key written, so the values keep the order of writing.
    // The large number is again exact, both through ReadInt64 and as list text.
    EXPECT_EQ(run(QStringLiteral("var R: string; L: TStringList;\nbegin\n"
                                 "  AppIniFile.WriteInt64('x', 'big', 1152921504606846977);\n"
                                 "  AppIniFile.WriteFloat('x', 'f', 2.5);\n"
                                 "  L := TStringList.Create;\n  AppIniFile.ReadSectionValuesEx('x', L);\n"
                                 "  R := IntToStr(AppIniFile.ReadInt64('x', 'big', 0)) + '|' + L[0];\nend.")),
              "1152921504606846977|1152921504606846977");
    // The C++ side reads the number the script wrote, so script and program work on the same
    // settings.
    EXPECT_EQ(AppIniFile()->ReadInt64(QStringLiteral("x"), QStringLiteral("big"), 0), 1152921504606846977LL);
}

TEST_F(ScriptObjectClassesTest, BinaryStreamsAndDatesRoundTrip)
{
    // The stream is rewound after 'abc' is written, because writing leaves the position at the
    // end. ReadBinaryStream returns the number of bytes, 3, which must match the size of T. The
    // date is a leap day without a time part, so it can be compared for exact equality after
    // passing through text.
    EXPECT_EQ(run(QStringLiteral("var R: string; I: TIniFile; S, T: TMemoryStream; D: TDateTime;\nbegin\n"
                                 "  I := TIniFile.Create(Dir + '/b.ini');\n"
                                 "  S := TMemoryStream.Create;\n  S.WriteString('abc');\n  S.Position := 0;\n"
                                 "  I.WriteBinaryStream('s', 'bin', S);\n"
                                 "  T := TMemoryStream.Create;\n  R := IntToStr(I.ReadBinaryStream('s', 'bin', T)) + ';' + IntToStr(T.Size);\n"
                                 "  D := EncodeDate(2024, 2, 29);\n  I.WriteDate('s', 'd', D);\n"
                                 "  R := R + ';' + BoolToStr(I.ReadDate('s', 'd', 0) = D, True);\nend.")),
              "3;3;True");
}

// ---- string streams ---------------------------------------------------------------------------

TEST_F(ScriptObjectClassesTest, StringStreamsKeepTheirCodePage)
{
    // One way to create a stream, with the results of reading it in pieces.
    struct Case
    {
        // Constructor call in script text, which replaces %1. All cases hold the same six letters.
        const char *create;
        int count;   // bytes of the first read
        // Four parts: the size in bytes, the first read, the rest, and the whole text from
        // DataString.
        const char *expected;
    };
    // In the one-byte code pages six letters take 6 bytes, and a read of 3 gives three letters. In
    // UTF-8 (65001) each Cyrillic letter takes two bytes, so the size is 12 and a read of 4 gives
    // two letters. Null as the code page gives the same result as leaving it out.
    const Case cases[] = {
        {"TStringStream.Create('Привет')", 3, "6|При|вет|Привет"},
        {"TStringStream.Create('Привет', 1251)", 3, "6|При|вет|Привет"},
        {"TStringStream.Create('Привет', Null)", 3, "6|При|вет|Привет"},
        {"TStringStream.Create('Привет', 65001)", 4, "12|Пр|ивет|Привет"},
        {"TStringStream.Create('Привет', 866)", 3, "6|При|вет|Привет"},
    };
    for (const Case &c : cases) {
        // The read counts are bytes, not letters. ReadString(Null) and ReadString(100) together
        // must give exactly what is left, so a count beyond the end of the stream is cut to what
        // is there. DataString gives the whole text whatever the position.
        const QString r = run(QStringLiteral("var R: string; S: TStringStream;\nbegin\n  S := %1;\n"
                                             "  R := IntToStr(S.Size);\n  S.Position := 0;\n  R := R + '|' + S.ReadString(%2);\n"
                                             "  R := R + '|' + S.ReadString(Null) + S.ReadString(100);\n  R := R + '|' + S.DataString;\nend.")
                                  .arg(QString::fromUtf8(c.create))
                                  .arg(c.count));
        EXPECT_EQ(r, QString::fromUtf8(c.expected)) << c.create;
    }
    // Without arguments: empty, and what is written is Windows-1251.
    EXPECT_EQ(run(QStringLiteral("var R: string; S: TStringStream;\nbegin\n  S := TStringStream.Create;\n"
                                 "  R := IntToStr(S.Size);\n  S.WriteString('Жук');\n  R := R + ';' + IntToStr(S.Size) + ';' + S.DataString;\nend.")),
              QStringLiteral("0;3;Жук"));
    // An unknown code page is refused by the constructor. The script doesn't catch the exception,
    // so its message arrives in the error text that run returns.
    EXPECT_TRUE(run(QStringLiteral("var R: string; S: TStringStream;\nbegin\n  S := TStringStream.Create('a', 1234);\nend."))
                    .contains(QStringLiteral("Кодовая страница 1234 не поддерживается")));
}

// ---- wait windows and exceptions --------------------------------------------------------------

TEST_F(ScriptObjectClassesTest, WaitWindowsFromBothConstructorsBehaveAlike)
{
    // Shared by both constructors, so any difference in the result comes from the constructor
    // alone. IncProgress moves the position from 4 to 5. SaveText and RestoreText bring 'Загрузка'
    // back after 'другое' has replaced it. CheckStop is False, because nothing has asked for a
    // stop.
    const QString body = QStringLiteral(
        "  W.ProgressBarMax := 10;\n  W.ProgressBarPos := 4;\n  W.IncProgress;\n  W.Text := 'Загрузка';\n"
        "  W.AdvancedText := 'файл';\n  W.SaveText;\n  W.Text := 'другое';\n  W.RestoreText;\n  W.SHOWProgress;\n"
        "  W.StopKey := 27;\n  W.WaitPosition := wpEdge;\n"
        "  R := IntToStr(W.ProgressBarPos) + '/' + IntToStr(W.ProgressBarMax) + ' ' + W.Text + ' ' + W.AdvancedText + ' '"
        " + BoolToStr(W.VisibleProgress, True) + ' ' + BoolToStr(W.CanStop, True) + ' ' + IntToStr(W.StopKey) + ' '"
        " + IntToStr(Ord(W.WaitPosition)) + ' ' + BoolToStr(W.CheckStop, True);\n  W.HIDE;\n  W.Free;\n");
    // The fourth argument, True, is what CanStop reports later.
    const QString a = run(QStringLiteral("var R: string; W: TMyWait;\nbegin\n  W := TMyWait.Create('Ждите', nil, nil, True);\n") +
                          body + QStringLiteral("end."));
    const QString b = run(QStringLiteral("var R: string; W: TMyWait;\nbegin\n  W := TMyWait.Create1('Ждите', nil, nil, True);\n") +
                          body + QStringLiteral("end."));
    // The 2 near the end is the ordinal of wpEdge, so the order of that enumeration matters to
    // scripts that store the number.
    EXPECT_EQ(a, QStringLiteral("5/10 Загрузка файл True True 27 2 False"));
    EXPECT_EQ(a, b);
    // The count belongs to the process. It is back at 0 after both scripts have hidden and freed
    // their windows.
    EXPECT_EQ(GetWaitFormCount(), 0);
}

// Setting Stopped plays the part of the user's stop, so no window event is needed.
TEST_F(ScriptObjectClassesTest, AStopEndsTheScriptWithACatchableAbort)
{
    // The first CheckStopAbort does nothing, since no stop has been asked for. After Stopped is
    // set, CheckStop answers True and the second CheckStopAbort raises EAbort; ' not stopped'
    // would show in R if it returned.
    EXPECT_EQ(run(QStringLiteral("var R: string; W: TMyWait;\nbegin\n  W := TMyWait.Create('Ждите', nil, nil, True);\n"
                                 "  W.CheckStopAbort;\n  R := BoolToStr(W.CheckStop, True);\n  W.Stopped := True;\n"
                                 "  R := R + ' ' + BoolToStr(W.CheckStop, True);\n"
                                 "  try\n    W.CheckStopAbort;\n    R := R + ' not stopped';\n"
                                 "  except\n    on E: EAbort do R := R + ' EAbort';\n  end;\n  W.Free;\nend.")),
              "False True EAbort");
    // Uncaught, the abort ends the run.
    EXPECT_TRUE(run(QStringLiteral("var R: string; W: TMyWait;\nbegin\n  W := TMyWait.Create('Ждите');\n"
                                   "  W.Stopped := True;\n  W.CheckStopAbort;\n  R := 'went on';\nend."))
                    .startsWith(QStringLiteral("Error: ")));
    // The aborted script never reached a Free, so the count also shows that no window outlives the
    // run that made it.
    EXPECT_EQ(GetWaitFormCount(), 0);
}

// ScriptWaitOf takes the value of a script variable and gives the TMyWait behind it, which is how
// C++ code can use a wait window passed to it by a script.
TEST_F(ScriptObjectClassesTest, OtherModulesRecogniseTheScriptWait)
{
    // The engine is built here and not through run, because the variable W must still be there
    // after the program has ended.
    TMyFastScript s;
    s.SetLines(QStringLiteral("var W: TMyWait;\nbegin\n  W := TMyWait.Create('Ждите');\n  W.Text := 'шаг';\nend.").split(u'\n'));
    ASSERT_TRUE(s.Compile()) << s.ErrorMsg.toStdString();
    ASSERT_TRUE(s.Run()) << s.ErrorMsg.toStdString();
    const Variant w = s.GetVariable(QStringLiteral("W"));
    // The pointer is borrowed from the script's object. Both w and s stay in scope while it is
    // used.
    TMyWait *wait = kw::script::ScriptWaitOf(w);
    ASSERT_NE(wait, nullptr);
    EXPECT_EQ(wait->Text(), QStringLiteral("шаг"));
    // A null value gives nullptr instead of an error, so a caller can pass an optional argument
    // straight through.
    EXPECT_EQ(kw::script::ScriptWaitOf(Variant::null()), nullptr);
}

TEST_F(ScriptObjectClassesTest, ExceptionsCarryAHelpContext)
{
    // HelpContext is 0 in a new exception and keeps the 17 given to it. The object is created
    // first and raised later, and its message reaches the handler unchanged.
    EXPECT_EQ(run(QStringLiteral("var R: string; E: Exception;\nbegin\n  E := Exception.Create('сбой');\n"
                                 "  R := IntToStr(E.HelpContext);\n  E.HelpContext := 17;\n  R := R + ' ' + IntToStr(E.HelpContext);\n"
                                 "  try\n    raise E;\n  except\n    on X: Exception do R := R + ' ' + X.Message;\n  end;\nend.")),
              QStringLiteral("0 17 сбой"));
}

// ---- the client dataset -----------------------------------------------------------------------

const char *kCodes =
    "  D := TClientDataSet.Create(nil);\n"
    "  D.FieldDefs.Add('CODE', ftInteger);\n  D.FieldDefs.Add('NAME', ftString, 20);\n  D.CreateDataSet;\n"
    "  D.Append; D.FieldByName('CODE').AsInteger := 3; D.FieldByName('NAME').AsString := 'три'; D.Post;\n"
    "  D.Append; D.FieldByName('CODE').AsInteger := 1; D.FieldByName('NAME').AsString := 'один'; D.Post;\n"
    "  D.Append; D.FieldByName('CODE').AsInteger := 2; D.FieldByName('NAME').AsString := 'два'; D.Post;\n"
    "  D.Append; D.FieldByName('CODE').AsInteger := 5; D.FieldByName('NAME').AsString := 'пять'; D.Post;\n";

// Wraps statements into a program in which D is open with four records. The codes are posted as 3,
// 1, 2, 5: out of order, so an index visibly changes which record is first, and without 4, so a
// search can miss. The added text runs inside the main block and must end its own statements.
QString withCodes(const QString &rest)
{
    return QStringLiteral("var R: string; D, E: TClientDataSet; L: TStringList;\nbegin\n") + QString::fromUtf8(kCodes) + rest +
           QStringLiteral("end.");
}

// The option argument is a sum of bits: 3 is primary (1) plus unique (2), 4 is descending and 16
// marks an expression.
TEST_F(ScriptObjectClassesTest, APrimaryUniqueIndexRefusesADuplicateKey)
{
    // Under the index the first record is code 1, though code 3 was entered first. The second
    // record with code 2 is refused at Post, so R never gets ' posted'. Cancel then drops the
    // unposted record, which is why the count is still 4.
    EXPECT_EQ(run(withCodes(QStringLiteral(
                  "  D.AddIndex('i', 'CODE', 3);\n  D.IndexName := 'i';\n  D.First;\n  R := D.FieldByName('NAME').AsString;\n"
                  "  try\n    D.Append; D.FieldByName('CODE').AsInteger := 2; D.Post;\n    R := R + ' posted';\n"
                  "  except\n    R := R + ' refused: ' + ExceptionMessage;\n    D.Cancel;\n  end;\n"
                  "  R := R + ' ' + IntToStr(D.RecordCount) + ' ' + IntToStr(D.IndexFieldCount);\n"
                  "  L := TStringList.Create;\n  D.GetIndexNames(L);\n  R := R + ' ' + L.CommaText;\n"))),
              QStringLiteral("один refused: Нарушение уникальности ключа индекса 'i' 4 1 i"));
    // A unique index over keys that repeat already is refused, and so is an expression index.
    EXPECT_TRUE(run(withCodes(QStringLiteral("  D.Append; D.FieldByName('CODE').AsInteger := 1; D.Post;\n  D.AddIndex('u', 'CODE', 2);\n")))
                    .contains(QStringLiteral("Нарушение уникальности ключа индекса 'u'")));
    // The error comes from AddIndex itself, before the index is selected or used. Nothing catches
    // it, so run returns it as the error text.
    EXPECT_TRUE(run(withCodes(QStringLiteral("  D.AddIndex('x', 'CODE', 16);\n")))
                    .contains(QStringLiteral("Индексы по выражению не поддерживаются")));
    // Descending and option bits above the six are ignored.
    EXPECT_EQ(run(withCodes(QStringLiteral("  D.AddIndex('d', 'CODE', 4 + 64);\n  D.IndexName := 'd';\n  D.First;\n"
                                           "  R := D.FieldByName('CODE').AsString;\n"))),
              "5");
}

// SetKey puts the dataset in state 4, where field assignments fill the search key and not a
// record. A search returns it to browsing, state 1. The range calls fill their bounds in the same
// way, and the bounds take effect at ApplyRange.
TEST_F(ScriptObjectClassesTest, KeySearchesAndRanges)
{
    // Key 4 is missing: GotoKey gives False and stays on 'два', and GotoNearest, still using that
    // key, goes to 5. With KeyExclusive, nearest to 2 skips 2 itself and lands on 3. The range 2
    // to 3 holds two records. From 2 exclusive to 5 it holds 3 and 5; making the start inclusive
    // again adds 2, which gives three. CancelRange shows all four, and KeySize is 4, the bytes of
    // one integer key.
    EXPECT_EQ(run(withCodes(QStringLiteral(
                  "  D.IndexFieldNames := 'CODE';\n"
                  "  D.SetKey;\n  R := IntToStr(Ord(D.State));\n  D.FieldByName('CODE').AsInteger := 2;\n"
                  "  if D.GotoKey then R := R + ' ' + D.FieldByName('NAME').AsString;\n"
                  "  R := R + ' ' + IntToStr(Ord(D.State));\n"
                  "  D.SetKey;\n  D.FieldByName('CODE').AsInteger := 4;\n  R := R + ' ' + BoolToStr(D.GotoKey, True) + ' ' + D.FieldByName('NAME').AsString;\n"
                  "  D.GotoNearest;\n  R := R + ' ' + D.FieldByName('NAME').AsString;\n"
                  "  D.SetKey;\n  D.FieldByName('CODE').AsInteger := 2;\n  D.KeyExclusive := True;\n  D.GotoNearest;\n"
                  "  R := R + ' ' + D.FieldByName('NAME').AsString;\n"
                  "  D.SetRange([2], [3]);\n  R := R + ' ' + IntToStr(D.RecordCount);\n  D.CancelRange;\n"
                  "  D.SetRangeStart;\n  D.FieldByName('CODE').AsInteger := 2;\n  D.KeyExclusive := True;\n"
                  "  D.SetRangeEnd;\n  D.FieldByName('CODE').AsInteger := 5;\n  D.ApplyRange;\n"
                  "  D.First;\n  R := R + ' ' + IntToStr(D.RecordCount) + D.FieldByName('NAME').AsString;\n"
                  "  D.EditRangeStart;\n  D.KeyExclusive := False;\n  D.ApplyRange;\n  R := R + ' ' + IntToStr(D.RecordCount);\n"
                  "  D.CancelRange;\n  R := R + ' ' + IntToStr(D.RecordCount) + ' ' + IntToStr(D.KeySize);\n"
                  "  R := R + ' ' + BoolToStr(D.FindKey([5]), True) + D.FieldByName('NAME').AsString;\n"))),
              QStringLiteral("4 два 1 False два пять три 2 2три 3 4 4 Trueпять"));
}

// The same four records travel once through a file and once through the Data property, and the
// copy then shows how edits are logged and undone.
TEST_F(ScriptObjectClassesTest, PacketsFilesAndTheChangeLog)
{
    const QString file = tmp.file(QStringLiteral("codes.xml"));
    // A dataset filled from Data starts with no changes. Two posted edits of one record count as
    // 2, and a single RevertRecord undoes both, back to 'три' with a count of 0. Reverting an
    // appended record removes it, so four remain. Execute needs a provider and raises without one.
    EXPECT_EQ(run(withCodes(QStringLiteral(
                  "  D.SaveToFile(Dir + '/codes.xml', 1);\n"
                  "  E := TClientDataSet.Create(nil);\n  E.LoadFromFile(Dir + '/codes.xml');\n  R := IntToStr(E.RecordCount);\n"
                  "  E.Free;\n  E := TClientDataSet.Create(nil);\n  E.Data := D.Data;\n  E.Last;\n"
                  "  R := R + ' ' + E.FieldByName('NAME').AsString + ' ' + IntToStr(E.ChangeCount);\n"
                  "  E.First;\n  E.Edit;\n  E.FieldByName('NAME').AsString := 'x';\n  E.Post;\n  E.Edit;\n  E.FieldByName('NAME').AsString := 'y';\n  E.Post;\n"
                  "  R := R + ' ' + IntToStr(E.ChangeCount);\n  E.RevertRecord;\n"
                  "  R := R + ' ' + E.FieldByName('NAME').AsString + ' ' + IntToStr(E.ChangeCount);\n"
                  "  E.Append;\n  E.FieldByName('CODE').AsInteger := 9;\n  E.Post;\n  E.RevertRecord;\n  R := R + ' ' + IntToStr(E.RecordCount);\n"
                  "  try\n    E.Execute;\n  except\n    R := R + ' ' + ExceptionMessage;\n  end;\n"))),
              QStringLiteral("4 пять 0 2 три 0 4 У набора данных нет поставщика данных"));
    // The saved file is readable XML, not a binary form.
    EXPECT_TRUE(fileText(file).contains(QStringLiteral("<DATAPACKET")));
}

// Loading into an open dataset must either succeed or change nothing.
TEST_F(ScriptObjectClassesTest, ADamagedPacketLeavesTheDatasetAsItWas)
{
    QFile f(tmp.file(QStringLiteral("bad.xml")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<?xml version=\"1.0\"?>\n<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>\n<FIELD attrname=\"A\"");
    f.close();
    // D already holds its four records when the load fails. The count is read after the handler,
    // from the same object.
    const QString r = run(withCodes(QStringLiteral(
        "  try\n    D.LoadFromFile(Dir + '/bad.xml');\n  except\n    R := ExceptionMessage;\n  end;\n"
        "  R := R + ' | ' + IntToStr(D.RecordCount);\n")));
    // The message names both the file and the line, so a user can find the damage.
    EXPECT_TRUE(r.contains(QStringLiteral("bad.xml")) && r.contains(QStringLiteral(", строка 3"))) << r.toStdString();
    EXPECT_TRUE(r.endsWith(QStringLiteral(" | 4"))) << r.toStdString();
}

// ---- console processes ------------------------------------------------------------------------

const char *kPumpUntilReady = "  K := 0;\n  while (P.State <> psReady) and (K < 100000) do begin Sleep(5); K := K + 1; end;\n";

// A process the script talks to runs without waiting; its bytes are in the code page the
// script names (the system's, UTF-8, unless it names one).
TEST_F(ScriptObjectClassesTest, ARedirectedProcessTalksInTheCodePageAskedFor)
{
    // The empty entry leaves the code page at its default. Since cat returns the bytes it gets,
    // the words survive only if writing and reading use the same code page.
    for (const char *cp : {"", "  P.ConsoleCodePage := 1251;\n", "  P.ConsoleCodePage := 866;\n"}) {
        // State 1 means running: cat is waiting for input. CloseWrite ends that input; without it
        // cat would not finish and the loop would run to its limit of 100000 turns. The second
        // word has no line break after it, yet it counts as a line, so the output has two.
        EXPECT_EQ(run(QStringLiteral("var R: string; P: TJvCreateProcess; K: Integer;\nbegin\n  P := TJvCreateProcess.Create(nil);\n"
                                     "  P.CommandLine := '/bin/cat';\n  P.ConsoleOptions := [coRedirect];\n  P.WaitForTerminate := False;\n") +
                          QString::fromLatin1(cp) +
                          QStringLiteral("  P.Run;\n"
                                         "  R := IntToStr(Ord(P.State)) + ' ' + BoolToStr(P.ProcessInfodwProcessId > 0, True);\n"
                                         "  P.WriteLn('привет');\n  P.Write('мир');\n  P.CloseWrite;\n") +
                          QString::fromLatin1(kPumpUntilReady) +
                          QStringLiteral("  R := R + ' ' + IntToStr(P.ConsoleOutput.Count) + ' ' + P.ConsoleOutput[0] + ' ' + P.ConsoleOutput[1];\nend.")),
                  QStringLiteral("1 True 2 привет мир"))
            << cp;
    }
    // The page is refused on assignment, before any process is started, and the message carries
    // the number.
    EXPECT_TRUE(run(QStringLiteral("var R: string; P: TJvCreateProcess;\nbegin\n  P := TJvCreateProcess.Create(nil);\n"
                                   "  try P.ConsoleCodePage := 437; except R := ExceptionMessage; end;\nend."))
                    .contains(QStringLiteral("437")));
}

// Run waits for a program when WaitForTerminate is set (the default): it has ended, and all
// it wrote is there, decoded as the system's text (UTF-8) unless a code page is named.
TEST_F(ScriptObjectClassesTest, RunWaitsForTheProgramAndKeepsAllItsOutput)
{
    const struct
    {
        // Statements that set up the process; they run before P.Run.
        const char *setup;
        // The state after Run (0 is ready), the number of output lines and the first line.
        const char *expected;
    } cases[] = {
        {"  P.CommandLine := '/bin/sh -c \"sleep 0.5; echo done\"';\n", "0 1 done"},
        {"  P.CommandLine := '/bin/echo привет';\n", "0 1 привет"},
        {"  P.CommandLine := '/usr/bin/printf \\257\\340';\n  P.ConsoleCodePage := 866;\n", "0 1 пр"},
        {"  P.CommandLine := '/usr/bin/seq 1 100000';\n", "0 100000 1"},
        {"  P.CommandLine := '/bin/cat';\n", "0 0 "},
    };
    // The half-second sleep shows that Run really waits. The printf case writes the octal bytes
    // 257 and 340, which are 'п' and 'р' in code page 866. The 100000 lines of seq are more than a
    // pipe usually holds, so the output must be read while the program runs. A bare cat must find
    // its input at an end, or Run would never return.
    for (const auto &c : cases) {
        // The first line is read only when there is one, so the case without output ends with a
        // space and nothing after it.
        const QString r = run(QStringLiteral("var R: string; P: TJvCreateProcess;\nbegin\n  P := TJvCreateProcess.Create(nil);\n"
                                             "  P.ConsoleOptions := [coRedirect];\n") +
                              QString::fromUtf8(c.setup) +
                              QStringLiteral("  P.Run;\n  R := IntToStr(Ord(P.State)) + ' ' + IntToStr(P.ConsoleOutput.Count) + ' ';\n"
                                             "  if P.ConsoleOutput.Count > 0 then R := R + P.ConsoleOutput[0];\nend."));
        EXPECT_EQ(r, QString::fromUtf8(c.expected)) << c.setup;
    }
    // Every run of a short program keeps its line.
    const QString r = run(QStringLiteral("var R: string; P: TJvCreateProcess; I: Integer;\nbegin\n"
                                         "  for I := 1 to 20 do begin\n    P := TJvCreateProcess.Create(nil);\n"
                                         "    P.ConsoleOptions := [coRedirect];\n    P.CommandLine := '/bin/echo hello';\n    P.Run;\n"
                                         "    R := R + P.ConsoleOutput.Text;\n    P.Free;\n  end;\nend."));
    // Each of the 20 runs has a process object of its own and adds its line to R. A run that
    // returned before its output had been collected would lower the count.
    EXPECT_EQ(r.count(QStringLiteral("hello")), 20) << r.toStdString();
}

// The command line is cut into arguments by the component and passed on directly, so shell
// characters such as $ and ; have no special meaning.
TEST_F(ScriptObjectClassesTest, CommandLinesSplitByWindowsRulesWithoutAShell)
{
    struct Case
    {
        // The command line as a script would assign it, written as a raw literal so that its
        // quotes and backslashes stay visible.
        const char *line;
        const char *output;
    };
    // printf repeats its format for each argument, so the brackets show where each one starts and
    // ends. Quotes keep 'a b' together; a doubled quote inside quotes, or a backslash before a
    // quote, gives a plain quote; a backslash before any other character stays as it is, as in
    // x\y.
    const Case cases[] = {
        {R"(/usr/bin/printf "[%s]" "a b" c)", "[a b][c]"},
        {R"(/usr/bin/printf "[%s]" $HOME;ls)", "[$HOME;ls]"},
        {R"(/usr/bin/printf "[%s]" "say ""hi""" x\y)", R"([say "hi"][x\y])"},
        {R"(/usr/bin/printf "[%s]" a\"b)", R"([a"b])"},
    };
    for (const Case &c : cases) {
        QString line = QString::fromUtf8(c.line);
        // The line goes into a Pascal string literal, where a single quote has to be doubled. None
        // of the present cases contains one, but a new case may.
        line.replace(u'\'', QStringLiteral("''"));
        // WaitForTerminate keeps its default, so Run has already waited and the loop normally ends
        // at once.
        const QString r = run(QStringLiteral("var R: string; P: TJvCreateProcess; K: Integer;\nbegin\n  P := TJvCreateProcess.Create(nil);\n"
                                             "  P.CommandLine := '%1';\n  P.ConsoleOptions := [coRedirect];\n  P.Run;\n")
                                  .arg(line) +
                              QString::fromLatin1(kPumpUntilReady) + QStringLiteral("  R := P.ConsoleOutput.Text;\nend."));
        // The text of a line list ends with a line break that printf didn't write, so it is
        // trimmed before comparing.
        EXPECT_EQ(r.trimmed(), QString::fromUtf8(c.output)) << c.line;
    }
}

TEST_F(ScriptObjectClassesTest, AProgramThatCannotStartRaisesAndStaysReady)
{
    // The path lies in the test's own directory, where nothing creates such a file. The failure
    // comes out of Run as an exception the script can catch, and the state read afterwards is 0,
    // ready, so the object isn't left as running.
    const QString r = run(QStringLiteral("var R: string; P: TJvCreateProcess;\nbegin\n  P := TJvCreateProcess.Create(nil);\n"
                                         "  P.CommandLine := '%1';\n  try\n    P.Run;\n  except\n    R := ExceptionMessage;\n  end;\n"
                                         "  R := R + ' | ' + IntToStr(Ord(P.State));\nend.")
                              .arg(tmp.file(QStringLiteral("no-such-program"))));
    EXPECT_TRUE(r.contains(QStringLiteral("Не удалось запустить"))) << r.toStdString();
    EXPECT_TRUE(r.endsWith(QStringLiteral(" | 0"))) << r.toStdString();
}

// WaitForTerminate is off in the first two programs, since Run would otherwise sit out the sleep
// of 300 seconds before the script could end it. In the results 1 is running and 0 is ready.
TEST_F(ScriptObjectClassesTest, TerminatingAndNilProcesses)
{
    // TerminateTree ends the program and what it started.
    EXPECT_EQ(run(QStringLiteral("var R: string; P: TJvCreateProcess; K: Integer;\nbegin\n  P := TJvCreateProcess.Create(nil);\n"
                                 "  P.CommandLine := '/bin/sh -c \"sleep 300 & sleep 300\"';\n  P.WaitForTerminate := False;\n  P.Run;\n"
                                 "  R := IntToStr(Ord(P.State));\n  P.TerminateTree;\n") +
                      QString::fromLatin1(kPumpUntilReady) + QStringLiteral("  R := R + ' ' + IntToStr(Ord(P.State));\nend.")),
              "1 0");
    // CloseApplication asks politely (SIGTERM).
    EXPECT_EQ(run(QStringLiteral("var R: string; P: TJvCreateProcess; K: Integer;\nbegin\n  P := TJvCreateProcess.Create(nil);\n"
                                 "  P.CommandLine := '/bin/sleep 300';\n  P.WaitForTerminate := False;\n  P.Run;\n  R := BoolToStr(P.CloseApplication, True);\n") +
                      QString::fromLatin1(kPumpUntilReady) + QStringLiteral("  R := R + ' ' + IntToStr(Ord(P.State));\nend.")),
              "True 0");
    // Run, Terminate and CloseWrite on a nil variable do nothing and raise nothing, so the script
    // gets as far as its last statement.
    EXPECT_EQ(run(QStringLiteral("var R: string; P: TJvCreateProcess;\nbegin\n  P := nil;\n  P.Run;\n  P.Terminate;\n  P.CloseWrite;\n"
                                 "  R := 'ok';\nend.")),
              "ok");
}

// ---- controls -----------------------------------------------------------------------------------

TkwDBGrid *gridIn(TMyFastScript &s, const char *variable)
{
    // Goes from a script variable to the widget behind it. The result is nullptr when the variable
    // holds no control, when the widget is gone or when it isn't a grid, so callers test it first.
    // The grid still belongs to the script's form.
    auto obj = kw::script::toObject(s.GetVariable(QString::fromLatin1(variable)));
    auto *c = dynamic_cast<kw::script::ScriptControl *>(obj.get());
    return c ? qobject_cast<TkwDBGrid *>(c->widget.data()) : nullptr;
}

TEST_F(ScriptObjectClassesTest, AGridBuiltInCodeColoursRowsThroughItsScriptHandler)
{
    // Registered before the script creates its grid, because the second half of the test needs the
    // grid to have a layout saver.
    RegisterLayoutSaver();
    // The engine has to outlive the run: the grid calls GridCell and GridClick later, and the test
    // calls SaveLayout itself.
    TMyFastScript s;
    // The handlers find their data through the script's own variables: GridCell reads the current
    // record of D, not a row number. The main block fills D, links it to G through S, sets both
    // handlers and calls G.Loaded last, when the grid is complete.
    s.SetLines(QStringLiteral(
        "var F: TForm; G: TkwDBGrid; S: TDataSource; D: TClientDataSet; Clicked: string;\n"
        "procedure GridCell(Sender: TObject; Field: TField; AFont: TFont; var Background: TColor; Highlight: Boolean);\n"
        "begin\n  if D.FieldByName('CODE').AsInteger = 2 then begin\n    Background := $0000FFFF;\n    AFont.Style := [fsBold];\n  end;\nend;\n"
        "procedure GridClick(Column: TColumn);\nbegin\n  Clicked := Column.FieldName + '=' + Column.Field.AsString;\nend;\n"
        "procedure SaveLayout(Enabled: Boolean);\nbegin\n  G.SaverEnabled := Enabled;\n  G.SaveGrid;\nend;\n"
        "procedure Add(Code: Integer; Name: string);\nbegin\n  D.Append;\n  D.FieldByName('CODE').AsInteger := Code;\n"
        "  D.FieldByName('NAME').AsString := Name;\n  D.Post;\nend;\n"
        "begin\n  D := TClientDataSet.Create(nil);\n  D.FieldDefs.Add('CODE', ftInteger);\n  D.FieldDefs.Add('NAME', ftString, 20);\n"
        "  D.CreateDataSet;\n  Add(1, 'один');\n  Add(2, 'два');\n  Add(3, 'три');\n"
        "  F := TForm.Create(nil);\n  G := TkwDBGrid.Create(F);\n  G.Name := 'CodesGrid';\n  G.Parent := F;\n"
        "  S := TDataSource.Create(F);\n  S.DataSet := D;\n  G.DataSource := S;\n  G.OnGetCellParams := GridCell;\n"
        "  G.OnCellClick := GridClick;\n  G.Loaded;\nend.")
                   .split(u'\n'));
    ASSERT_TRUE(s.Compile()) << s.ErrorMsg.toStdString();
    ASSERT_TRUE(s.Run()) << s.ErrorMsg.toStdString();
    TkwDBGrid *grid = gridIn(s, "G");
    ASSERT_NE(grid, nullptr);
    ASSERT_NE(grid->DataSet(), nullptr);
    ASSERT_EQ(grid->DataSet()->RecordCount(), 3);
    const int codeColumn = 0;
    // Row 1 is the second record, code 2, the one GridCell paints. The handler looks at the
    // current record of D, so the right answer means that the grid presents the asked row's record
    // while it calls the script.
    EXPECT_EQ(grid->CellParams(1, codeColumn, false).Background, TColor(0x00FFFF));
    EXPECT_TRUE(grid->CellParams(1, codeColumn, false).Font.bold());
    // The rows before and after the painted one keep another background, so a colour set for one
    // row doesn't leak into the next call.
    EXPECT_NE(grid->CellParams(0, codeColumn, false).Background, TColor(0x00FFFF));
    EXPECT_NE(grid->CellParams(2, 1, false).Background, TColor(0x00FFFF));

    // A click on a cell reaches the script with its column.
    Q_EMIT grid->clicked(grid->model()->index(2, 1));
    // The index was row 2, column 1: the third record and its second field. The handler therefore
    // gets the right column and reads the value of the clicked row.
    EXPECT_EQ(s.GetVariable(QStringLiteral("Clicked")).toString(), QStringLiteral("NAME=три"));

    // A disabled saver writes no layout; an enabled one does.
    auto *saver = qobject_cast<TDBGridSaver *>(grid->Saver());
    ASSERT_NE(saver, nullptr);
    // The path is taken from the saver and the file removed first, so its presence below can only
    // come from the two calls that follow.
    const QString layout = saver->GetIniFileName();
    QFile::remove(layout);
    // The disabled call comes first; after an enabled one the file would exist anyway and prove
    // nothing.
    s.CallFunction(QStringLiteral("SaveLayout"), Variant(false));
    EXPECT_FALSE(QFileInfo::exists(layout)) << layout.toStdString();
    s.CallFunction(QStringLiteral("SaveLayout"), Variant(true));
    EXPECT_TRUE(QFileInfo::exists(layout)) << layout.toStdString();
    // Leaves no layout file behind, wherever the saver placed it.
    QFile::remove(layout);
}

TEST_F(ScriptObjectClassesTest, EditControlsTakeTheirValues)
{
    // The large integer stays exact in the text. '12x' is invalid as an integer, while '2,5' is
    // valid once the format is float, with a comma as the decimal sign, and doubles to 5. In hex
    // 255 shows as FF. Date text is day, month, year, so '01.02.2024' is the first of February,
    // and text that is no date gives 0. Freeing the form at the end also covers the controls
    // created with it as owner.
    EXPECT_EQ(run(QStringLiteral(
                  "var R: string; F: TForm; V: TJvValidateEdit; C: TJvComboEdit; E: TJvDateEdit; N: TJvFilenameEdit;\nbegin\n"
                  "  F := TForm.Create(nil);\n  V := TJvValidateEdit.Create(F);\n  V.Parent := F;\n"
                  "  V.AsInteger := 1152921504606846977;\n  R := V.Text + ' ' + BoolToStr(V.IsValid, True);\n"
                  "  V.Text := '12x';\n  R := R + ' ' + BoolToStr(V.IsValid, True);\n"
                  "  V.DisplayFormat := jvedfFloat;\n  V.Text := '2,5';\n  R := R + ' ' + FloatToStr(V.AsFloat * 2) + ' ' + BoolToStr(V.IsValid, True);\n"
                  "  V.DisplayFormat := jvedfHex;\n  V.AsInteger := 255;\n  R := R + ' ' + V.Text;\n"
                  "  C := TJvComboEdit.Create(F);\n  C.Parent := F;\n  C.Text := 'выбор';\n  C.ImageKind := ikDropDown;\n"
                  "  R := R + ' ' + C.Text + IntToStr(Ord(C.ImageKind));\n"
                  "  E := TJvDateEdit.Create(F);\n  E.Parent := F;\n  E.Date := EncodeDate(2025, 3, 8);\n  R := R + ' ' + E.Text;\n"
                  "  E.Text := '01.02.2024';\n  R := R + ' ' + BoolToStr(E.Date = EncodeDate(2024, 2, 1), True);\n"
                  "  E.Text := 'нет';\n  R := R + ' ' + FloatToStr(E.Date);\n"
                  "  N := TJvFilenameEdit.Create(F);\n  N.Text := Dir;\n  R := R + ' ' + BoolToStr(N.Text = Dir, True);\n  F.Free;\nend.")),
              QStringLiteral("1152921504606846977 True False 5 True FF выбор2 08.03.2025 True 0 True"));
}

// A broken script file doesn't raise in the calling script; ExecScript returns and the details are
// read from ErrorMSG and ErrorPOS.
TEST_F(ScriptObjectClassesTest, TheScriptHostObjectReportsAFailingScript)
{
    QFile f(tmp.file(QStringLiteral("bad.js")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The value after the equals sign is missing, a syntax error on the first and only line.
    f.write("var x = ;\n");
    f.close();
    // There is no try block, so an exception from ExecScript or ShowStatistics would make run
    // return its own error text and the checks below would fail.
    const QString r = run(QStringLiteral("var R: string; A: TActiveScript;\nbegin\n  A := TActiveScript.Create(nil);\n"
                                         "  A.SetVariable('n', 1);\n  A.ExecScript(Dir + '/bad.js');\n  R := A.ErrorMSG + ' | ' + A.ErrorPOS;\n"
                                         "  A.ShowStatistics;\n  A.Free;\nend."));
    EXPECT_TRUE(r.startsWith(QStringLiteral("Source: "))) << r.toStdString();
    // The separator is part of the searched text, so the line number must stand at the very start
    // of ErrorPOS.
    EXPECT_TRUE(r.contains(QStringLiteral(" | Line: 1"))) << r.toStdString();
}

}  // namespace
