// JSON from scripts: building objects and arrays, reading pairs and values,
// parsing whole texts and parts of texts, hostile texts, ownership when pairs are
// taken out and freed, and the same calls from the other dialects.
#include "scripting/FastScriptUnit.h"
#include "ScriptRunResult.h"

#include "support/QStringPrint.h"

#include <gtest/gtest.h>

namespace {

class ScriptJsonTest : public ::testing::Test
{
protected:
    void SetUp() override { InstallScriptHost(); }

    // Runs a program and gives the value of its variable R ("Error: <message>" when
    // the run fails).
    static QString run(const QString &program, const QString &dialect = QStringLiteral("PascalScript"))
    {
        TMyFastScript s;
        s.SyntaxType = dialect;
        return kw::test::runForR(s, program);
    }
    // A Pascal body run with the variables every row may use.
    static QString pascal(const QString &body)
    {
        return run(QStringLiteral("var R: Variant; O, O2: TJSONObject; A: TJSONArray; P: TJSONPair; V: TJSONValue;\n"
                                  "    N: TJSONNumber; S: TJSONString; I: Integer;\nbegin\n%1\nend.")
                       .arg(body));
    }
};

TEST_F(ScriptJsonTest, PascalRows)
{
    const struct { const char *body; const char *expected; } rows[] = {
        // a text pair read back by name
        {"O := TJSONObject.Create; O.AddPair('name', 'Аспирин');\n"
         "R := O.GetByName('name').JSONValue.Value;", "Аспирин"},
        // a built object in compact text, adders chained
        {"A := TJSONArray.Create; A.AddInteger(1).AddBoolean(True); A.AddElement(TJSONNull.Create);\n"
         "O := TJSONObject.Create;\n"
         "O.AddPair('name', 'Аспирин').AddPair3('price', TJSONNumber.Create1(12.5)).AddPair3('list', A);\n"
         "R := O.ToString;", R"({"name":"Аспирин","price":12.5,"list":[1,true,null]})"},
        // Parse with Count 0 reads the whole text and returns the characters read
        {"O := TJSONObject.Create; I := O.Parse('{\"a\":[1,2],\"b\":\"в\"}', 0, 0);\n"
         "R := IntToStr(I) + ' ' + IntToStr(O.Size) + ' ' + O.Get(1).JSONValue.Value;", "19 2 в"},
        {"O := TJSONObject.Create; R := IntToStr(O.Parse('xx{\"a\":1} rest', 2));", "7"},
        {"O := TJSONObject.Create; R := O.Parse('{\"a\":') < 0;", "True"},
        // bad and hostile texts give nil
        {"R := ParseJSONValue('{\"a\":') = nil;", "True"},
        {"R := Assigned(ParseJSONValue(StringOfChar('[', 100000)));", "False"},
        {"R := Assigned(ParseJSONValue(StringOfChar('[', 600) + StringOfChar(']', 600)));", "False"},
        {"R := Assigned(ParseJSONValue('[1e99999999999]'));", "False"},
        {"R := ParseJSONValue('[123456789012345678901234567890, 1e300]').ToString;", "[123456789012345678901234567890,1e300]"},
        // repeated names stay, in order
        {"O := TJSONObject(ParseJSONValue('{\"a\":1,\"a\":2}'));\n"
         "R := IntToStr(O.Size) + O.Get(0).JSONValue.Value + O.Get(1).JSONValue.Value + O.GetByName('a').JSONValue.Value;",
         "2121"},
        // RemovePair hands the pair over; freeing it leaves the object valid
        {"O := TJSONObject.Create; O.AddPair('a', '1'); O.AddPair('b', '2');\n"
         "P := O.RemovePair('a'); R := P.JSONString.Value; P.Free;\n"
         "R := R + ' ' + O.ToString + ' ' + IntToStr(O.Size);", "a {\"b\":\"2\"} 1"},
        {"O := TJSONObject.Create; R := O.RemovePair('x') = nil;", "True"},
        // freeing a value still held takes it out first
        {"O := TJSONObject.Create; A := TJSONArray.Create; O.AddPair3('a', A); A.Free; R := O.ToString;",
         "{\"a\":null}"},
        {"O := TJSONObject.Create; O.AddPair('a', '1'); R := O.GetByName('b') = nil;", "True"},
        // Get takes its index through the library's conversion; out of range raises
        {"O := TJSONObject(ParseJSONValue('{\"a\":1,\"b\":2}')); R := O.Get('1').JSONString.Value + O.Get(Null).JSONString.Value;",
         "ba"},
        {"O := TJSONObject.Create; R := O.Get(0);", "Error: Индекс списка вне диапазона (0)"},
        {"A := TJSONArray(ParseJSONValue('[\"x\", 2, {}]')); R := IntToStr(A.Size) + A.Get(0).Value + A.Get(1).Value + A.Get(2).ClassName;",
         "3x2TJSONObject"},
        // values, Null and the number accessors
        {"V := ParseJSONValue('[null, true, false, \"s\", 3.75]');\n"
         "A := TJSONArray(V); R := '';\n"
         "for I := 0 to A.Size - 1 do R := R + A.Get(I).ClassName + ':' + A.Get(I).Value + ':' + BoolToStr(A.Get(I).Null, True) + ' ';",
         "TJSONNull:null:True TJSONTrue:true:False TJSONFalse:false:False TJSONString:s:False TJSONNumber:3.75:False "},
        {"N := TJSONNumber(ParseJSONValue('-7.9')); R := IntToStr(N.AsInt) + ' ' + BoolToStr(N.AsDouble = -7.9, True);", "-7 True"},
        {"N := TJSONNumber.Create2(42); R := N.AsInt + 1;", "43"},
        {"S := TJSONString.Create; R := BoolToStr(S.Null, True) + S.ToString + TJSONString.Create1('x\"y').ToString;",
         "Truenull\"x\\\"y\""},
        // pairs built four ways, name and value replaced
        {"O := TJSONObject.Create;\n"
         "O.AddPair1(TJSONPair.Create3('a', 'x'));\n"
         "O.AddPair2(TJSONString.Create1('b'), TJSONTrue.Create);\n"
         "O.AddPair1(TJSONPair.Create1(TJSONString.Create1('c'), TJSONFalse.Create));\n"
         "P := TJSONPair.Create2('d', TJSONNumber.Create2(5)); O.AddPair1(P);\n"
         "P.JSONString := TJSONString.Create1('e'); P.JSONValue := TJSONArray.Create;\n"
         "R := O.ToString;", R"({"a":"x","b":true,"c":false,"e":[]})"},
        {"O := TJSONObject.Create1(TJSONPair.Create3('k', 'v')); R := O.ToString;", R"({"k":"v"})"},
        // a value moves between containers, and never into itself
        {"A := TJSONArray.Create; A.AddSTRING('x'); O := TJSONObject.Create; O.AddPair3('k', A.Get(0));\n"
         "R := A.ToString + O.ToString;", R"([]{"k":"x"})"},
        {"A := TJSONArray.Create; A.AddARRAY(A);", "Error: Значение JSON нельзя вложить в само себя"},
        {"A := TJSONArray.Create; A.AddDouble(0.1).AddInteger('12').AddSTRING('Ё').AddOBJ(TJSONObject.Create); R := A.ToString;",
         R"([0.1,12,"Ё",{}])"},
        // a freed object is refused afterwards
        {"O := TJSONObject.Create; O.Free; R := O.Size;", "Error: Invalid class typecast"},
        {"O := nil; R := O.Size;", "Error: Обращение к неинициализированному объекту"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(pascal(QString::fromUtf8(r.body)), QString::fromUtf8(r.expected)) << r.body;
}

TEST_F(ScriptJsonTest, OtherDialects)
{
    EXPECT_EQ(run(QStringLiteral("variant R; TJSONObject o;\n{\n  o = new TJSONObject;\n"
                                 "  o.AddPair(\"a\", \"б\").AddPair(\"c\", \"d\");\n  R = o.ToString;\n}"),
                  QStringLiteral("C++Script")),
              QStringLiteral(R"({"a":"б","c":"d"})"));
    EXPECT_EQ(run(QStringLiteral("var R, v;\nv = ParseJSONValue(\"[1,[2,3]]\");\nR = IntToStr(v.Get(1).Size) + v.Get(1).Get(0).Value;"),
                  QStringLiteral("JScript")),
              "22");
    EXPECT_EQ(run(QStringLiteral("var R;\nR = ParseJSONValue(\"{\") == null;"), QStringLiteral("JScript")), "True");
    EXPECT_EQ(run(QStringLiteral("dim R, o\no = ParseJSONValue(\"{\"\"x\"\":7}\")\nR = o.GetByName(\"x\").JSONValue.AsInt * 2"),
                  QStringLiteral("BasicScript")),
              "14");
}

TEST_F(ScriptJsonTest, RegisteredAsTheEditorListsThem)
{
    TMyFastScript s;
    const TfsItem f = s.Find(QStringLiteral("ParseJSONValue"));
    ASSERT_EQ(f.kind, TfsItem::Method);
    EXPECT_EQ(f.method->category, QStringLiteral("CommonUtils(Dovral)"));
    EXPECT_EQ(f.method->description, QStringLiteral("Распарсить строку и вернуть ссылку на JSON-объект"));
    const struct { const char *cls, *parent; } classes[] = {
        {"TJSONAncestor", "TObject"}, {"TJSONValue", "TJSONAncestor"}, {"TJSONString", "TJSONValue"},
        {"TJSONNumber", "TJSONString"}, {"TJSONPair", "TJSONAncestor"}, {"TJSONObject", "TJSONValue"},
        {"TJSONArray", "TJSONValue"}, {"TJSONTrue", "TJSONValue"}, {"TJSONNull", "TJSONValue"},
    };
    for (const auto &c : classes) {
        TfsClassVariable *k = s.FindClass(QString::fromLatin1(c.cls));
        ASSERT_NE(k, nullptr) << c.cls;
        ASSERT_NE(k->Parent, nullptr) << c.cls;
        EXPECT_TRUE(k->Parent->isNamed(QString::fromLatin1(c.parent))) << c.cls;
    }
    // Members of the ancestor reach every value through TJSONValue.
    EXPECT_NE(s.FindClass(QStringLiteral("TJSONArray"))->Find(QStringLiteral("Null")), nullptr);
}

} // namespace
