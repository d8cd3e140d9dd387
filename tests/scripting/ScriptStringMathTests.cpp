// The string, variant, maths and utility libraries of scripts, run through the
// program's script host in every dialect: registrations as users see them, the
// rules each function adds, var arguments written back, errors that reach the
// script, late-bound calls on an in-process object and serial ports on a pty.
#include "scripting/FastScriptUnit.h"
#include "scripting/FsFuncUnit.h"

#include "core/ActiveProcessUnit.h"
#include "core/kwCryptUnit.h"
#include "core/kwShowHintUnit.h"
#include "core/kwWaitUnit1.h"
#include "core/kwHash.h"
#include "core/kwMoneyText.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/rtl/CodePages.h"
#include "support/QStringPrint.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

#include <QFile>
#include <QFileInfo>
#include <QBuffer>
#include <QCoreApplication>
#include <QProcess>
#include <QThread>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace {

using kw::Variant;
using kw::test::TempDirTest;

class ScriptStringMathTest : public TempDirTest
{
protected:
    void SetUp() override { InstallScriptHost(); }

    // Runs a program and gives the text of its variable R ("Error: <message>" when
    // the run fails).
    static QString run(const QString &program, const QString &dialect = QStringLiteral("PascalScript"),
                       const std::function<void(TMyFastScript &)> &prepare = {})
    {
        TMyFastScript s;
        s.SyntaxType = dialect;
        s.SetLines(program.split(u'\n'));
        if (prepare)
            prepare(s);
        if (!s.Compile())
            return QStringLiteral("Compile: ") + s.ErrorMsg;
        if (!s.Run())
            return QStringLiteral("Error: ") + s.ErrorMsg;
        return s.GetVariable(QStringLiteral("R")).toString();
    }
    // The value of one Pascal expression.
    static QString eval(const QString &expression)
    {
        return run(QStringLiteral("var R: Variant;\nbegin\n  R := %1;\nend.").arg(expression));
    }
    static QString lit(const QString &s)
    {
        QString q = s;
        q.replace(u'\'', QStringLiteral("''"));
        return u'\'' + q + u'\'';
    }
    static QStringList fixture(const char *name)
    {
        QFile f(kw::test::sourceDir() + QStringLiteral("/tests/scripting/fixtures/") + QString::fromLatin1(name));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        QStringList lines;
        for (const QString &line : QString::fromUtf8(f.readAll()).split(u'\n'))
            if (!line.isEmpty() && !line.startsWith(u'#'))
                lines << line;
        return lines;
    }
};

struct Case
{
    const char *expr;
    const char *result;
};

void expectTable(const Case *cases, size_t n, const std::function<QString(const QString &)> &evaluate)
{
    for (size_t i = 0; i < n; ++i)
        EXPECT_EQ(evaluate(QString::fromUtf8(cases[i].expr)), QString::fromUtf8(cases[i].result)) << cases[i].expr;
}

// ---- registrations ----------------------------------------------------------------------

// Each library's registrations stand in the engine in the published order, with
// their texts, categories and descriptions (Randomize stays the engine's own).
TEST_F(ScriptStringMathTest, RegistrationsEqualThePublishedLists)
{
    TMyFastScript s;
    QStringList all;
    for (TfsMember *m : s.Functions())
        all << m->category + u'\t' + m->text + u'\t' + m->description;
    for (const char *name : {"string_functions.tsv", "variant_functions.tsv", "math_functions.tsv"}) {
        QStringList expected = fixture(name);
        expected.removeIf([](const QString &l) { return l.contains(QLatin1String("\tprocedure Randomize\t")); });
        QStringList ours;
        for (const QString &a : all)
            if (expected.contains(a))
                ours << a;
        EXPECT_EQ(ours, expected) << name;
    }
    EXPECT_EQ(s.Find(QStringLiteral("Randomize")).owner, fsGlobalUnit());

    // The editor's contents listing shows the string category as published.
    QStringList listed;
    QXmlStreamReader xml(s.ContentsXml());
    QString category;
    int depth = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("item")) {
            ++depth;
            const QString text = xml.attributes().value(QLatin1String("Text")).toString();
            if (depth == 1)
                category = text;
            else if (category == QLatin1String("Strings(Dovral)"))
                listed << category + u'\t' + text + u'\t' + xml.attributes().value(QLatin1String("Description")).toString();
        } else if (xml.isEndElement() && xml.name() == QLatin1String("item")) {
            --depth;
        } else if (xml.isEndElement() && xml.name() == QLatin1String("Functions")) {
            break;
        }
    }
    QStringList strings = fixture("string_functions.tsv");
    strings.removeIf([](const QString &l) { return !l.startsWith(QLatin1String("Strings(Dovral)\t")); });
    EXPECT_EQ(listed, strings);

    // The enumeration stands before NextStr, the rounding constants before kwRoundTo.
    QStringList enums;
    for (const auto &e : s.Enums())
        enums << e.name;
    EXPECT_TRUE(enums.contains(QStringLiteral("LocalizeParams")));
    EXPECT_EQ(eval(QStringLiteral("Ord(lpONlyDigits) * 1000 + rpDown + rpNearest * 10 + rpUp + rpTruncate * 10 + rpDefault")),
              "3120");

    // Malformed declaration texts read as their routines: kwRoundTo has three
    // parameters and a Double result, ProcessStackCount is a function.
    const TfsItem round = s.Find(QStringLiteral("kwRoundTo"));
    ASSERT_EQ(round.kind, TfsItem::Method);
    EXPECT_EQ(round.method->params.size(), 3u);
    EXPECT_EQ(round.method->result.name.toLower(), "double");
    EXPECT_TRUE(round.method->isFunction);
    EXPECT_TRUE(s.Find(QStringLiteral("ProcessStackCount")).method->isFunction);
    EXPECT_EQ(eval(QStringLiteral("kwRoundTo(2.5, 0, rpUp) + ProcessStackCount")), "3");
    // A string default made of quoted pieces and character codes.
    const TfsItem word = s.Find(QStringLiteral("GetWord"));
    ASSERT_EQ(word.kind, TfsItem::Method);
    EXPECT_EQ(word.method->params[2].def.toString(), QStringLiteral(" \r\t"));
}

// ---- strings ------------------------------------------------------------------------------

TEST_F(ScriptStringMathTest, StringFunctionsInPascal)
{
    const Case cases[] = {
        {"StringReplace('aXbX', 'X', '-')", "a-bX"},
        {"StringReplace('aXbX', 'X', '-', True)", "a-b-"},
        {"StringReplace('aXbx', 'x', '-', True)", "aXb-"},
        {"StringReplace('aXbx', 'x', '-', True, True)", "a-b-"},
        {"StringReplace('abc', '', '-', True)", "abc"},
        // The classic set form of the flags.
        {"StringReplace('aXbx', 'x', '-', [rfIgnoreCase])", "a-bx"},
        {"StringReplace('aXbx', 'x', '-', [rfReplaceAll, rfIgnoreCase])", "a-b-"},
        {"StringReplace('aXbx', 'x', '-', [rfReplaceAll])", "aXb-"},
        {"StringReplace('aXbX', 'X', '-', [])", "a-bX"},
        {"StrToIntProtected('12abc')", "0"},
        {"StrToIntProtected('  -42')", "-42"},
        {"StrToIntProtected('9000000000')", "0"},
        {"StrToIntProtected('$FF')", "255"},
        {"StrToInt64Protected('')", "0"},
        {"StrToInt64Protected('9000000000')", "9000000000"},
        {"StrToFloatProtected('1 234,50 руб') = 1234.5", "True"},
        {"IsDigit('')", "False"},
        {"IsDigit('5x')", "True"},
        {"IsAlphaDigit('Ж', True, True)", "True"},
        {"AddStringCOMMAF('', 'a')", "a"},
        {"AddStringCOMMAF('a', '')", "a"},
        {"AddStringCOMMAF('a', 'b')", "a,b"},
        {"IncStrSEMICOLONF('a', 'b')", "a;b"},
        {"AddStringF('a', 'b', ' - ')", "a - b"},
        {"Length(AddStringCRF('a', 'b'))", "4"},
        {"GetWord('   ', 0)", ""},
        {"GetWord('  abc def', 0)", "abc"},
        {"GetWord('x;y z', 0, ';')", "x"},
        {"StringToHex('АБ')", "C0C1"},
        {"StringToHex('АБ', True)", "C0 C1"},
        {"StringToHex('中') + IntToStr(GetOrdASCII('中'))", "3F63"},
        {"HexToString('C0C1')", "АБ"},
        {"ByteToHex(171) + IntToStr(HexToByte('AB'))", "AB171"},
        {"IntToHex(255, 4)", "00FF"},
        {"StrCenter('ab', 6, '*')", "**ab**"},
        {"StrCenter('abcdef', 3, '*')", "abcdef"},
        {"StrPadLeft('7', 3, '0')", "007"},
        {"StrPadLeft('1234', 3, '0')", "1234"},
        {"StrPadRight('ab', 4, '.')", "ab.."},
        {"StrPadRight('abcde', 4, '.')", "abcde"},
        {"StrLPad('abc', 5, '*')", "**abc"},
        {"StrRPad('abc', 5, '*')", "abc**"},
        {"QuotedStr('it''s') + QuotedString('x')", "'it''s''x'"},
        {"ReverseString('абв')", "вба"},
        {"Coalesce_String('', '', 'c')", "c"},
        {"AnsiUpperCase(Null) + AnsiLowerCase('ПРИВЕТ')", "привет"},
        {"AnsiPos('в', 'абв')", "3"},
        {"LastPos('a', 'abcabc')", "4"},
        {"GetSubstring('a;b;c', 2, ';')", "b"},
        {"GetSubstring('a' + #13#10 + 'b', 2)", "b"},
        {"SetSubstring1('a;b', 4, 'x', ';')", "a;b;;x"},
        {"IncludeTrailingPathDelimiter('/tmp')", "/tmp/"},
        {"IncludeTrailingPathDelimiter('C:\\dir')", "C:\\dir\\"},
        {"ExcludeTrailingPathDelimiter('/tmp/')", "/tmp"},
        {"StringOfChar('ab', 3)", "aaa"},
        {"GetOrd866('А') + GetOrdKoi8('а') * 1000", "193128"},
        {"GetOrdASCII('я')", "255"},
        {"StringInList('b', 'a; b ;c', ';')", "True"},
        {"StringInList1('b', 'a<>b', ['<>'])", "True"},
        {"StringInList1('B', 'a<>b', ['<>'], True, True)", "True"},
        {"StrInTemplate('АБ%', 'абвгд')", "True"},
        {"TransToLatChars('Щука', False) + TransToLatChars('щука', True)", "SCHukaSCHUKA"},
        {"DecodeString(EncodeString('Привет, мир'))", "Привет, мир"},
        {"EncodeString('abc')", "YWJj"},
        {"Utf8ToAnsi(AnsiToUtf8('Привет'))", "Привет"},
        {"Length(AnsiToUtf8('Б'))", "2"},
        {"kwFloatToStr(1.5) + '|' + kwFormatFloat('0.00', 2)", "1.5|2.00"},
        {"EMailAddressGetAddress('\"Склад\" <sklad@example.ru>, info@example.ru', 1)", "info@example.ru"},
        {"EMailAddressGetDomain('\"Склад\" <sklad@example.ru>')", "example.ru"},
        {"Length(CreateGUIDString) + Length(CreateGUIDString(False)) * 100", "3638"},
        {"BitesToStrGOST(999)", "999"},
    };
    expectTable(cases, std::size(cases), &eval);
    EXPECT_EQ(eval(QStringLiteral("MoneyText(1234.56)")), MoneyText(1234.56));
    EXPECT_EQ(eval(QStringLiteral("Length(AnsiToUtf8('Б')) * 1000 + Ord(AnsiToUtf8('Б')[1])")),
              QString::number(2000 + kw::fromWin1251(QByteArray("\xD0")).at(0).unicode()));
}

TEST_F(ScriptStringMathTest, HashRangeAndEncryption)
{
    for (const char *sections : {"0", "8", "-1", "300"})
        EXPECT_EQ(eval(QStringLiteral("GetHashKW('abc', %1)").arg(QString::fromLatin1(sections))),
                  QStringLiteral("Error: Параметр SectionsCount в функции GetHashKW должен быть из диапазона 1..7"))
            << sections;
    for (int sections : {1, 3, 7})
        EXPECT_EQ(eval(QStringLiteral("GetHashKW('Аптека 36,6', %1)").arg(sections)),
                  QString::number(GetHashKW(QStringLiteral("Аптека 36,6"), sections)));
    EXPECT_EQ(eval(QStringLiteral("GetHashKW('abc')")), QString::number(GetHashKW(QStringLiteral("abc"))));

    const QString text = QStringLiteral("Пароль почты: p@ss"), password = QStringLiteral("Ключ-2024");
    EXPECT_EQ(eval(QStringLiteral("EncryptString(%1, %2)").arg(lit(text), lit(password))), EncryptString(text, password));
    EXPECT_EQ(eval(QStringLiteral("DecryptString(EncryptString(%1, %2), %2)").arg(lit(text), lit(password))), text);
    EXPECT_EQ(eval(QStringLiteral("EncryptString('x', '')")), QStringLiteral("Error: Invalid key size"));
}

TEST_F(ScriptStringMathTest, VarArgumentsAreWrittenBackAndListsFilled)
{
    EXPECT_EQ(run(QStringLiteral("var R, S: string;\nbegin\n  S := 'a';\n  AddString(S, 'x', ';');\n  IncStrCOMMA(S, 'y');\n"
                                 "  AddStringSEMICOLON(S, '');\n  R := S;\nend.")),
              "a;x,y");
    EXPECT_EQ(run(QStringLiteral("var R, S: string;\nbegin\n  S := 'a;b';\n  SetSubstring(S, 2, 'B', ';');\n  R := S;\nend.")),
              "a;B");
    // GetWord's position argument is a value parameter: the script's variable keeps its value.
    EXPECT_EQ(run(QStringLiteral("var R: string; P: Integer;\nbegin\n  P := 77;\n  R := GetWord('  abc', P) + IntToStr(P);\nend.")),
              "abc77");
    EXPECT_EQ(run(QStringLiteral("var R, N, A, U, D: string;\nbegin\n"
                                 "  EMailAddressDecode1('Иван <ivan@apteka.ru>; x@y.z', N, A, U, D);\n"
                                 "  R := N + '|' + A + '|' + U + '|' + D;\n"
                                 "  EMailAddressDecode('a@b.c, \"Пётр\" <p@q.r>', N, A, 1);\n"
                                 "  R := R + '|' + N + '|' + A;\nend.")),
              "Иван|ivan@apteka.ru|ivan|apteka.ru|Пётр|p@q.r");
    EXPECT_EQ(run(QStringLiteral("var R: string; L, N: TStringList;\nbegin\n  L := TStringList.Create;\n"
                                 "  N := TStringList.Create;\n"
                                 "  StringToList(' a ; b;;c', L, ';', False, True);\n  R := ListToString(L, '|');\n"
                                 "  EMailAddressesDecode('Иван <i@a.ru>, p@q.r', L, N);\n"
                                 "  R := R + '/' + L.CommaText + '/' + N[0] + '/' + IntToStr(N.Count);\n"
                                 "  L.Clear;\n  EMailAddressesSplit('a@b.c; d@e.f', L);\n"
                                 "  R := R + '/' + EMailAddressesMerge(L);\nend.")),
              "a|b||c/i@a.ru,p@q.r/Иван/2/a@b.c, d@e.f");
    EXPECT_EQ(run(QStringLiteral("var R: string; L: TStringList;\nbegin\n  L := TStringList.Create;\n"
                                 "  L.Add('АП%');\n  L.Add('%склад');\n"
                                 "  R := BoolToStr(StrInTemplateList(L, 'Главный склад'), True) + BoolToStr(StrInTemplateList(L, 'Опт'), True);\nend.")),
              "TrueFalse");
    // A list the function needs must be given.
    EXPECT_TRUE(eval(QStringLiteral("ListToString(nil)")).startsWith(QStringLiteral("Error: ")));
}

TEST_F(ScriptStringMathTest, StreamsBase64AndDigests)
{
    EXPECT_EQ(eval(QStringLiteral("GetHashSHA256(TStringStream.Create('abc'))")),
              "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    // With a size: that many bytes from the current position.
    EXPECT_EQ(run(QStringLiteral("var R: string; S: TStringStream;\nbegin\n  S := TStringStream.Create('xxabc');\n"
                                 "  S.Position := 2;\n  R := GetHashSHA256(S, 3);\nend.")),
              "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
    // Streams encode with CR LF after 76 characters and decode back.
    const QString roundTrip = run(QStringLiteral(
        "var R: string; I, O, B: TMemoryStream; S: TStringStream; K: Integer;\nbegin\n"
        "  S := TStringStream.Create('');\n  for K := 1 to 100 do S.WriteString('0123456789');\n"
        "  S.Position := 0;\n  O := TMemoryStream.Create;\n  EncodeStream(S, O);\n"
        "  R := IntToStr(O.Size);\n  O.Position := 0;\n  B := TMemoryStream.Create;\n  DecodeStream(O, B);\n"
        "  R := R + '/' + IntToStr(B.Size);\nend."));
    EXPECT_EQ(roundTrip, QStringLiteral("%1/1000").arg(1336 + 2 * 17));
    // Bad Base64 and missing streams reach the script as errors.
    EXPECT_EQ(eval(QStringLiteral("DecodeString('@@@=')")), QStringLiteral("Error: Неверный формат данных Base64"));
    EXPECT_EQ(run(QStringLiteral("var R: string;\nbegin\n  try\n    DecodeString('abc');\n  except\n"
                                 "    R := ExceptionClassName;\n  end;\nend.")),
              "EConvertError");
    EXPECT_EQ(eval(QStringLiteral("GetHashSHA256(nil)")), QStringLiteral("Error: Поток не указан"));
}

// ---- variants and maths ---------------------------------------------------------------------

TEST_F(ScriptStringMathTest, VariantAndMathFunctions)
{
    const Case cases[] = {
        {"VarType(AsVarNull_Bool(True)) * 10 + AsVarNull_Bool(True)", "31"},
        {"VarIsNull(AsVarNull_Bool(False))", "True"},
        {"Coalesce_Integer(0, 0, 5, 7)", "5"},
        {"Coalesce_Integer(Null, 3)", "3"},
        {"Coalesce_Int64(0, '9000000000')", "9000000000"},
        {"Coalesce_Float(0, 0, 0, 0, 0)", "0"},
        {"Coalesce_Var(Null, Null, 7)", "7"},
        {"VarIsEmpty(Coalesce_Var(Null, Null))", "True"},
        {"NullIf_Float(1.5, 1.5, 0)", "0"},
        {"NullIf_Float(1.5, 2) = 1.5", "True"},
        {"VarIsNull(NullIf('a', 'a', Null))", "True"},
        {"Low(5)", "0"},
        {"High(VarArrayOf([]))", "-1"},
        {"High(VarArrayOf([1, 2, 3])) * 10 + Low(VarArrayOf([1]))", "20"},
        {"High('abc') * 10 + Low('abc')", "31"},
        {"RandomRange(5, 5)", "5"},
        {"RoundTo(2.5, 0)", "2"},
        {"RoundTo(3.5, 0)", "4"},
        {"RoundTo(1.2345, -2) = 1.23", "True"},
        {"kwRoundTo(2.5)", "2"},
        {"kwRoundTo(2.45, -1, rpUp) = 2.5", "True"},
        {"kwRoundTo(2.49, 0, rpTruncate)", "2"},
        {"ifthen_string(True, 'a', 'b') + ifthen_string(False, 'a')", "a"},
        {"ifthen_integer(False, 1, '7') + ifthen_int64(True, Null, 2)", "7"},
        {"ifthen_double(True, '1,5', 0) = 1.5", "True"},
        {"AsInteger('12', 5) + AsInteger(Null, 5)", "17"},
        {"AsString(Null, 'нет')", "нет"},
        {"AsBoolean(Null, True)", "True"},
        {"AsCurrency(Null, 1.25) = 1.25", "True"},
        {"AsFloat('2,5') = 2.5", "True"},
        {"VarIsNull(AsVarNull_String('  ', True))", "True"},
        {"VarIsNull(AsVarNull_Int64(Null))", "True"},
        {"AsVarNull_Integer(3, 0)", "3"},
        {"VarIsEmptyParam(Null) or VarIsError(1) or VarIsCustom('x')", "False"},
        {"VarIsOrdinal(True) and VarIsOrdinal(5) and not VarIsOrdinal(1.5)", "True"},
        {"VarIsFloat(1.5) and not VarIsFloat(1) and VarIsNumeric(2) and VarIsStr('x')", "True"},
        {"VarIsClear(Unassigned) and not VarIsClear(Null)", "True"},
        {"VarSameValue(1, 1.0) and VarSameValue(Null, Null) and not VarSameValue(Null, Unassigned)", "True"},
        {"VarToStrDef(Null, 'd') + VarToWideStr(Null) + VarToWideStrDef(5, 'd')", "d5"},
        {"VarInRange(5, 1, 10) and not VarInRange(11, 1, 10)", "True"},
        {"VarEnsureRange(15, 1, 10) + VarEnsureRange(-3, 1, 10)", "11"},
        {"VarTypeAsText(VarType(1)) + '|' + VarTypeAsText(VarType('x')) + '|' + VarTypeAsText($200C)",
         "Integer|UnicodeString|Array Variant"},
        {"VarTypeAsText(VarType(Null)) + '|' + VarTypeAsText($0F)", "Null|$000F"},
        {"VarIsEmpty(Unassigned)", "True"},
        {"VarArrayDimCount(VarArrayCreate([0, 1, 1, 3], 12)) * 10 + VarArrayHighBound(VarArrayCreate([0, 1, 1, 3], 12), 2)", "23"},
        {"VarArrayLock(VarArrayOf([1])) <> 0", "True"},
        {"VarArrayGet(VarArrayOf(['a', 'b']), [1])", "b"},
        {"VarArrayLock(5)", "Error: Значение не является массивом"},
        {"VarToDateTime('x')", "Error: Не могу преобразовать вариант типа (String) в тип (Date)"},
    };
    expectTable(cases, std::size(cases), &eval);
    EXPECT_EQ(run(QStringLiteral("var R: string; N: Int64; D: Integer;\nbegin\n  ParseStringToRational('1 1/2', N, D);\n"
                                 "  R := IntToStr(N) + '/' + IntToStr(D);\n  ParseFloatToRational(1.25, -10, rpDefault, N, D);\n"
                                 "  R := R + ' ' + IntToStr(N) + '/' + IntToStr(D);\nend.")),
              "3/2 125/100");
    EXPECT_EQ(run(QStringLiteral("var R: string; A: Variant;\nbegin\n  A := VarArrayCreate([0, 2], 12);\n"
                                 "  VarArrayPut(A, 'x', [1]);\n  R := VarArrayGet(A, [1]) + IntToStr(VarArrayHighBound(VarArrayRef(A), 1));\n"
                                 "  VarArrayUnlock(A);\nend.")),
              "x2");
    EXPECT_EQ(run(QStringLiteral("var R: string; L: TStringList;\nbegin\n  L := TStringList.Create;\n"
                                 "  GetRoundingMoneyVariants(L);\n  R := IntToStr(L.Count);\nend.")),
              "14");
    for (int i = 0; i < 20; ++i) {
        const int v = eval(QStringLiteral("RandomRange(3, 1)")).toInt();
        EXPECT_TRUE(v == 1 || v == 2) << v;
    }
}

TEST_F(ScriptStringMathTest, AbortsAndTheHandledException)
{
    EXPECT_EQ(run(QStringLiteral("var R: string;\nbegin\n  try\n    RaiseAbort('x');\n  except\n"
                                 "    on E: EAbort do R := E.ClassName + ':' + E.Message + ':' + ExceptMessage;\n  end;\nend.")),
              "EAbort:x:x");
    EXPECT_EQ(run(QStringLiteral("var R: string; O: TObject;\nbegin\n  R := ExceptMessage;\n  if ExceptObject = nil then R := R + 'nil';\n"
                                 "  try\n    StrToInt('q');\n  except\n    O := ExceptObject;\n"
                                 "    R := R + '|' + O.ClassName + '|' + Exception(O).Message;\n  end;\nend.")),
              "nil|EConvertError|'q' не является целым числом");
    // An abort not caught ends the run with its message.
    EXPECT_EQ(eval(QStringLiteral("0;\n  RaiseAbort('Прервано пользователем')")), "Error: Прервано пользователем");
}

// The counters of the deferred calls, desktop alerts and wait windows are the program's.
TEST_F(ScriptStringMathTest, InterfaceCountersFollowTheProgram)
{
    const int queued = ProcessStackCount();
    AddToProcessStack(nullptr, 3'600'000, [](QObject *) {}, QStringLiteral("script-counter-test"));
    const int hints = GetHintsCount();
    CreateHint(QStringLiteral("Проверка"), QStringLiteral("Счётчики"), 600);
    auto wait = std::make_unique<TMyWait>(QStringLiteral("Подождите"));
    const int waits = GetWaitFormCount();
    const QString counted = eval(QStringLiteral("IntToStr(ProcessStackCount) + '/' + IntToStr(GetHintsCount) + '/' + IntToStr(HintsCount)"
                                                " + '/' + IntToStr(GetWaitFormCount) + '/' + IntToStr(WaitFormCount)"));
    RemoveFromProcessStack(QStringLiteral("script-counter-test"));
    wait.reset();
    EXPECT_EQ(counted, QStringLiteral("%1/%2/%2/%3/%3").arg(queued + 1).arg(hints + 1).arg(waits));
    EXPECT_GE(waits, 1);
    EXPECT_EQ(eval(QStringLiteral("0;\n  CloseHints")), "0");
    CloseHints();
}

TEST_F(ScriptStringMathTest, SleepLeavesTheEventsWaiting)
{
    bool delivered = false;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&delivered] { delivered = true; }, Qt::QueuedConnection);
    EXPECT_EQ(eval(QStringLiteral("0;\n  Sleep(20)")), "0");
    EXPECT_FALSE(delivered);
    QCoreApplication::processEvents();
    EXPECT_TRUE(delivered);
}

// Engines made at once on worker threads put the members of the shared classes in once.
TEST_F(ScriptStringMathTest, EnginesOnWorkerThreads)
{
    std::vector<QString> results(6);
    std::vector<std::unique_ptr<QThread>> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back(QThread::create([&results, i] {
            results[i] = run(QStringLiteral("var R: string; L: TStringList;\nbegin\n  L := TStringList.Create;\n"
                                            "  L.Add(StrPadLeft('%1', 3, '0'));\n  R := L.ToString + AddStringCOMMAF(L[0], 'x');\nend.")
                                 .arg(i));
        }));
    for (auto &t : threads)
        t->start();
    for (auto &t : threads)
        t->wait();
    for (size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ(results[i], QStringLiteral("TStringList00%1,x").arg(i));
    TfsClassVariable *strings = fsGlobalUnit()->FindClass(QStringLiteral("TStrings"));
    int saves = 0;
    for (const auto &m : strings->Members)
        saves += m->name == QLatin1String("SaveToFileUTF8");
    EXPECT_EQ(saves, 1);
}

// An automation stream copied whole into a script's stream at its position.
class BytesStream : public kw::StreamObject
{
public:
    explicit BytesStream(const QByteArray &bytes) : m_bytes(bytes), m_buffer(&m_bytes) { m_buffer.open(QIODevice::ReadOnly); }
    QIODevice *device() override { return &m_buffer; }

private:
    QByteArray m_bytes;
    QBuffer m_buffer;
};

TEST_F(ScriptStringMathTest, AutomationStreamsCopyIntoScriptStreams)
{
    const auto withStream = [](TMyFastScript &s) {
        s.SetVariable(QStringLiteral("Src"), QStringLiteral("Variant"),
                      Variant(std::shared_ptr<kw::VariantObject>(std::make_shared<BytesStream>(QByteArray("payload")))));
    };
    EXPECT_EQ(run(QStringLiteral("var R: string; S: TStringStream;\nbegin\n  S := TStringStream.Create('>>');\n"
                                 "  S.Position := 2;\n  CopyOleStreamToStream(Src, S);\n  R := S.DataString;\nend."),
                  QStringLiteral("PascalScript"), withStream),
              ">>payload");
    EXPECT_EQ(run(QStringLiteral("var R: string; S: TStringStream;\nbegin\n  S := TStringStream.Create('');\n"
                                 "  CopyOleStreamToStream(5, S);\nend.")),
              QStringLiteral("Error: IStream not found in Variant parameter (function CopyOleStreamToStream)"));
}

// An in-process late-bound object: Bump adds one to each argument it may change and
// returns how many it changed.
class BumpObject : public kw::Dispatch
{
public:
    QString className() const override { return QStringLiteral("BumpObject"); }
    int dispIdOfName(const QString &name) const override
    {
        return name.compare(QLatin1String("Bump"), Qt::CaseInsensitive) == 0 ? 1 : DispIdUnknown;
    }
    Variant invoke(int, kw::DispatchKind, kw::DispatchParams &p) override
    {
        int changed = 0;
        for (qsizetype i = 0; i < p.args.size(); ++i)
            if (p.isByRef(i)) {
                p.args[i] = Variant(p.args[i].toInt() + 1);
                ++changed;
            }
        return Variant(changed);
    }
};

TEST_F(ScriptStringMathTest, LateBoundCallsWriteArgumentsBackOnlyWhenFlagged)
{
    const auto withObject = [](TMyFastScript &s) {
        s.SetVariable(QStringLiteral("Obj"), QStringLiteral("Variant"), Variant(std::shared_ptr<kw::VariantObject>(
                                                                             std::make_shared<BumpObject>())));
    };
    const QString program = QStringLiteral(
        "var R: string; P: Variant;\nbegin\n  P := VarArrayOf([10, 20]);\n"
        "  R := IntToStr(InvokeOLEMethod(Obj, 'Bump', P, [%1]));\n  R := R + ':' + IntToStr(P[0]) + ',' + IntToStr(P[1]);\nend.");
    EXPECT_EQ(run(program.arg(QStringLiteral("0, 1")), QStringLiteral("PascalScript"), withObject), "1:10,21");
    EXPECT_EQ(run(program.arg(QStringLiteral("True, True")), QStringLiteral("PascalScript"), withObject), "2:11,21");
    EXPECT_EQ(run(program.arg(QStringLiteral("0, 0")), QStringLiteral("PascalScript"), withObject), "0:10,20");
    EXPECT_TRUE(run(QStringLiteral("var R: Variant; P: Variant;\nbegin\n  P := VarArrayOf([1]);\n"
                                   "  R := InvokeOLEMethod(Obj, 'NoSuch', P, [0]);\nend."),
                    QStringLiteral("PascalScript"), withObject)
                    .contains(QStringLiteral("NoSuch")));
    EXPECT_EQ(run(QStringLiteral("var R: Variant; P: Variant;\nbegin\n  P := VarArrayOf([1]);\n  R := InvokeOLEMethod(5, 'Bump', P, [0]);\nend.")),
              QStringLiteral("Error: IDispatch not found in Variant parameter (function AsDispatch)"));
}

// ---- serial ports ----------------------------------------------------------------------------

TEST_F(ScriptStringMathTest, PortSettingsReachAPortOpenedByTheScript)
{
    const QString a = tmp.file(QStringLiteral("ttyA")), b = tmp.file(QStringLiteral("ttyB"));
    QProcess socat;
    socat.start(QStringLiteral("socat"), {QStringLiteral("pty,raw,echo=0,link=") + a, QStringLiteral("pty,raw,echo=0,link=") + b});
    ASSERT_TRUE(socat.waitForStarted());
    while (!(QFileInfo::exists(a) && QFileInfo::exists(b)) && socat.state() == QProcess::Running)
        QThread::msleep(20);
    ASSERT_TRUE(QFileInfo::exists(a));
    // The pseudo-terminal keeps 8 data bits without parity whatever it is asked; the
    // speed and the stop bits show what reached the port.
    struct Row
    {
        const char *args;
        const char *speed, *stop;
    };
    const Row rows[] = {{"19200, 7, 2, 2", "speed 19200 baud", " cstopb"}, {"9600, 8, 0, 0", "speed 9600 baud", " -cstopb"}};
    for (const Row &r : rows) {
        const QString result = run(QStringLiteral("var R: string; H: Integer;\nbegin\n  H := FileOpen(%1, fmOpenReadWrite);\n"
                                                  "  SetCommState(H, %2);\n  FileClose(H);\n  R := 'ok';\nend.")
                                       .arg(lit(a), QString::fromLatin1(r.args)));
        EXPECT_EQ(result, "ok");
        QProcess stty;
        stty.start(QStringLiteral("stty"), {QStringLiteral("-F"), a, QStringLiteral("-a")});
        ASSERT_TRUE(stty.waitForFinished());
        const std::string settings = QString::fromLocal8Bit(stty.readAllStandardOutput()).toStdString();
        EXPECT_NE(settings.find(r.speed), std::string::npos) << r.args << settings;
        EXPECT_NE(settings.find(r.stop), std::string::npos) << r.args << settings;
    }
    socat.terminate();
    socat.waitForFinished();
    // Numbers FileOpen did not give are refused: the program's own descriptors stay out of reach.
    for (const char *id : {"0", "2", "-1", "12345"})
        EXPECT_EQ(eval(QStringLiteral("0;\n  SetCommState(%1, 9600, 8, 0, 0)").arg(QString::fromLatin1(id))),
                  QStringLiteral("Error: Номер %1 не является открытым файлом или портом").arg(QString::fromLatin1(id)))
            << id;
}

// ---- other dialects -----------------------------------------------------------------------

TEST_F(ScriptStringMathTest, OtherDialectsCallTheLibraries)
{
    EXPECT_EQ(run(QStringLiteral("variant R;\n{\n  R = StringReplace(\"aXbX\", \"X\", \"-\", true) + IntToStr(Coalesce_Integer(0, 4)) + "
                                 "AddStringCOMMAF(\"a\", \"b\");\n}"),
                  QStringLiteral("C++Script")),
              "a-b-4a,b");
    EXPECT_EQ(run(QStringLiteral("var R;\nvar S = \"a\";\nAddString(S, \"b\", \"+\");\n"
                                 "R = S + StrPadLeft(\"7\", 3, \"0\") + RoundTo(2.5, 0) + High(\"abcd\");"),
                  QStringLiteral("JScript")),
              "a+b00724");
    EXPECT_EQ(run(QStringLiteral("dim R, N, D\nParseStringToRational(\"1 1/2\", N, D)\n"
                                 "R = StringToHex(\"АБ\") & \"/\" & N & \"/\" & D & \"/\" & VarTypeAsText(3)"),
                  QStringLiteral("BasicScript")),
              "C0C1/3/2/Integer");
    EXPECT_EQ(run(QStringLiteral("dim R\nR = GetHashKW(\"abc\", 9)"), QStringLiteral("BasicScript")),
              QStringLiteral("Error: Параметр SectionsCount в функции GetHashKW должен быть из диапазона 1..7"));
}

} // namespace
