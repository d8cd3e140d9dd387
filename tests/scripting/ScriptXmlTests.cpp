// XML from scripts: walking a document by names and paths, editing it and reading
// it back as text, options, attributes, typed values, files in Windows-1251,
// hostile files, character streams, and the same calls from the other dialects.
#include "scripting/FastScriptUnit.h"
#include "ScriptRunResult.h"

#include "platform/rtl/CodePages.h"
#include "support/QStringPrint.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace {

using kw::test::TempDirTest;

// The fixture turns short script bodies into whole programs and runs them through the script host.
// A test passes a body to pascal, which wraps it in declarations and a loaded document D, or
// passes a complete program to run, which executes it in the chosen dialect. The outcome comes
// back as one string, the value of R or "Error: " with the message, so success and failure are
// compared in the same way. SetUp installs the host before a test creates an engine. The sample
// document is shared as text and parsed again for each program, so no edit reaches another row.
class ScriptXmlTest : public TempDirTest
{
protected:
    void SetUp() override { InstallScriptHost(); }

    // A new engine is built for each call, so variables, classes and loaded documents of one
    // program can't affect the next.
    static QString run(const QString &program, const QString &dialect = QStringLiteral("PascalScript"))
    {
        TMyFastScript s;
        // The dialect has to be set before the program is handed over, because it decides how the
        // text is parsed.
        s.SyntaxType = dialect;
        return kw::test::runForR(s, program);
    }
    // A Pascal body over the document D, loaded from the text of the sample below.
    static QString pascal(const QString &body, const QString &xml = kSample)
    {
        // The quotes must be doubled before the line breaks are replaced. The second replacement
        // inserts quotes of its own, which close the Pascal literal, append #10 and open it again;
        // in the other order these would be doubled too and the program would no longer parse.
        QString q = xml;
        q.replace(u'\'', QStringLiteral("''"));
        q.replace(u'\n', QStringLiteral("' + #10 + '"));
        // R starts as an empty string so that bodies can append to it. Both texts are filled in by
        // one arg call, so a percent sign with a digit inside the XML is not taken for the second
        // marker. The XML is loaded before the body runs, and the variables are declared here
        // because a body holds statements only.
        return run(QStringLiteral("var R: Variant; D: TJclSimpleXML; E, F: TJclSimpleXMLElem; L: TJclSimpleXMLElems;\n"
                                  "    P: TJclSimpleXMLProps; I: Integer; S: TJclStringStream; M: TMemoryStream; C: string;\n"
                                  "begin\n  R := '';\n  D := TJclSimpleXML.Create;\n  D.LoadFromString('%1');\n%2\nend.")
                       .arg(q, body));
    }
    static const QString kSample;
};

// The root has six children at indexes 0 to 5: Header, Item, note, ITEM, item, a. The three
// spellings of item test matching by name, and note between them tests skipping. Expected counts
// and indexes in the tests depend on this layout, so adding or moving an element changes them.
const QString ScriptXmlTest::kSample = QStringLiteral(
    "<Doc flag=\"yes\">\n"
    "  <Header><Number>17</Number><Flag>false</Flag></Header>\n"
    "  <Item>a</Item><note>n</note><ITEM>b</ITEM><item>c</item>\n"
    "  <a><b>ab</b><b>ab2</b></a>\n"
    "</Doc>");

TEST_F(ScriptXmlTest, WalkingByNamesAndPaths)
{
    // Names match without regard to case here, so 'item' collects a, b and c and passes over note.
    // A path splits at semicolons by default, and each character of the last argument is a
    // separator of its own: with ' /' the path 'a b' reaches a, then b. An empty path, an empty
    // step as in 'a//b' and an unknown name give nil. "b051" is the name b, its index 0 in its
    // parent, index 5 of that parent a under the root, and index 1 of the second b among elements
    // of the same name.
    const struct { const char *body; const char *expected; } rows[] = {
        {"E := FindFirstElem(D.Root, 'item'); while E <> nil do begin R := R + E.Value; E := FindNextElem(E); end;", "abc"},
        {"R := FindFirstElem(D.Root, 'nothing') = nil;", "True"},
        {"R := Integer(FindFirstElem(D.Root, 'nothing'));", "0"},
        {"R := FindFirstElem(nil, 'item') = nil;", "True"},
        {"R := (FindNextElem(FindFirstElem(D.Root, 'note')) = nil) and (FindNextElem(D.Root) = nil) and (FindNextElem(nil) = nil);",
         "True"},
        {"R := FindFirstElemByPath(D.Root, 'a/b', '/').Value;", "ab"},
        {"R := FindFirstElemByPath(D.Root, 'HEADER;number').IntValue + 1;", "18"},
        {"R := (FindFirstElemByPath(D.Root, '', '/') = nil) and (FindFirstElemByPath(D.Root, 'a//b', '/') = nil) and "
         "(FindFirstElemByPath(D.Root, 'a/x', '/') = nil);", "True"},
        {"R := FindFirstElemByPath(D.Root, 'a b', ' /').Value;", "ab"},
        {"E := FindFirstElemByPath(D.Root, 'a;b'); R := E.Name + IntToStr(E.Parent.Items.IndexOf_XML(E)) + "
         "IntToStr(D.Root.GetChildIndex(E.Parent)) + IntToStr(E.Parent.GetNamedIndex(FindNextElem(E)));", "b051"},
    };
    // The body is also the failure message, since the rows have no labels.
    for (const auto &r : rows)
        EXPECT_EQ(pascal(QString::fromUtf8(r.body)), QString::fromUtf8(r.expected)) << r.body;
}

TEST_F(ScriptXmlTest, EditingAndDocumentText)
{
    // "ndef-10" joins n, the given default def, -1 for a missing integer and 0 children of note. A
    // missing BoolValue is True unless a default is passed. 513 is 512 + 1, the highest and lowest
    // bits that Options keeps. '<broken>' has eight characters, so its end is reported at column
    // 9. After a failed load the old tree stays, hence "Doc". Sorting by c and a puts those first
    // and leaves b behind them. Add_XML moves an element, so the root drops from 6 children to 5;
    // freeing one also removes it from its list, so 6 + 2 - 1 gives 7.
    const struct { const char *body; const char *expected; } rows[] = {
        // XMLData shows an edit; assigning it replaces the tree
        {"D.Options := [sxoDoNotSaveProlog]; FindFirstElem(D.Root, 'note').Value := 'изменено';\n"
         "R := Pos('<note>изменено</note>', D.XMLData) > 0;", "True"},
        {"D.XMLData := '<new><x/></new>'; R := D.Root.Name + IntToStr(D.Root.Items.Count) + BoolToStr(FindFirstElem(D.Root, 'Header') = nil, True);",
         "new1True"},
        {"D.LoadFromString('<broken>'); R := 'loaded';", "Error: Ошибка в тексте XML (строка 1, столбец 9): Premature end of document."},
        {"try D.LoadFromString('<a>'#10'</b>'); except end; R := D.Root.Name;", "Doc"},
        // Options keep bits 0 to 9
        {"D.Options := 2047; I := D.Options; R := I;", "1023"},
        {"D.Options := [sxoAutoCreate, sxoCaseSensitive]; I := D.Options; R := I;", "513"},
        // Count and BoolValue of a list, with and without the default
        {"L := D.Root.Items; R := IntToStr(L.Count) + BoolToStr(L.BoolValue('missing'), True) + "
         "BoolToStr(L.BoolValue('missing', False), True) + BoolToStr(FindFirstElem(D.Root, 'Header').Items.BoolValue('Flag'), True);",
         "6TrueFalseFalse"},
        {"L := D.Root.Items; R := L.Value('note') + L.Value('none', 'def') + IntToStr(L.IntValue('none')) + IntToStr(L.Item[1].Items.Count);",
         "ndef-10"},
        {"R := D.Root.Items.ItemNamed['ITEM'].Value + IntToStr(D.Root.Items.NamedElems['item'].Count) + D.Root.Items.NamedElems['item'].Item[2].Value;",
         "a3c"},
        {"R := D.Root.Items.Item[99].Name;", "Error: Индекс списка вне диапазона (99)"},
        // attributes inserted and sorted come out in that order
        {"D.Options := [sxoDoNotSaveProlog]; D.LoadFromString('<r b=\"2\" c=\"3\"/>'); P := D.Root.Properties;\n"
         "P.Insert(0, 'a', '1'); R := D.XMLData; P.SortProperties(['c', 'a']); R := R + '|' + D.XMLData + '|' + P.Item[2].Name + P.Value('b');",
         "<r a=\"1\" b=\"2\" c=\"3\"/>|<r c=\"3\" a=\"1\" b=\"2\"/>|b2"},
        {"P := D.Root.Properties; R := P.BoolValue('flag', False) and (P.ItemNamed['none'] = nil) and (P.IntValue('none') = -1);", "True"},
        // building a document
        {"D := TJclSimpleXML.Create; D.Options := [sxoDoNotSaveProlog, sxoAutoEncodeEntity]; D.Root.Name := 'price';\n"
         "E := D.Root.Items.Add_Str('item', 'A & B'); E.Properties.Add_int('code', 5); D.Root.Items.Add_Bool('ok', True);\n"
         "D.Root.Items.AddComment('', 'c'); D.Root.Items.AddCData('', 'x<y'); R := D.SaveToString;",
         "<price><item code=\"5\">A &amp; B</item><ok>True</ok><!--c--><![CDATA[x<y]]></price>"},
        {"E := TJclSimpleXMLElemClassic.Create(D); E.Name := 'moved'; D.Root.Items.AddFirst_XML(E);\n"
         "F := D.Root.Items.Add('tmp'); F.Free; R := D.Root.Items.Item[0].Name + IntToStr(D.Root.Items.Count) + BoolToStr(E.SimpleXML = D, True);",
         "moved7True"},
        {"E := FindFirstElem(D.Root, 'a'); F := FindFirstElem(D.Root, 'Header'); F.Items.Add_XML(E);\n"
         "R := IntToStr(D.Root.Items.Count) + E.Parent.Name;", "5Header"},
        {"E := FindFirstElem(D.Root, 'a'); E.Items.Add_XML(D.Root);", "Error: Элемент XML нельзя вложить в самого себя"},
        // writes that change nothing
        {"D.Prolog.Version := '2.0'; E := D.Root; E.SimpleXML := nil; R := D.Prolog.Version + BoolToStr(E.SimpleXML = D, True);", "1.0True"},
        {"D.LoadFromResourceName(0, 'X');", "Error: Загрузка из ресурсов программы не поддерживается"},
        // the prolog
        {"D.Options := []; D.Prolog.Encoding := 'windows-1251'; D.Prolog.Standalone := True; D.Prolog.AddStyleSheet('text/xsl', 's.xsl');\n"
         "D.LoadFromString(D.SaveToString); R := IntToStr(D.Prolog.Count) + D.Prolog.Encoding + BoolToStr(D.Prolog.Standalone, True) + "
         "IntToStr(Pos('<?xml version=\"1.0\" encoding=\"windows-1251\" standalone=\"yes\"?><?xml-stylesheet type=\"text/xsl\" "
         "href=\"s.xsl\"?><Doc flag=', D.SaveToString));",
         "1windows-1251True1"},
        // character streams: Char in and out
        {"M := TMemoryStream.Create; S := TJclStringStream.Create(M); S.WriteBOM; S.WriteString('Ёж!', 1, 3); S.Seek(0, soBeginning);\n"
         "I := S.SkipBOM; S.ReadChar(C); R := IntToStr(I) + C; S.PeekChar(C); R := R + C + IntToStr(M.Size);", "3Ёж8"},
        {"M := TMemoryStream.Create; S := TJclStringStream.Create(M); S.WriteChar('');", "Error: Значение вне диапазона"},
        {"M := TMemoryStream.Create; S := TJclStringStream.Create(M, True); D.Options := [sxoDoNotSaveProlog];\n"
         "D.XMLData := '<a>ы</a>'; D.SaveToStringStream(S); S.Seek(0, soBeginning); D.XMLData := '<b/>'; D.LoadFromStringStream(S);\n"
         "R := D.Root.Value; S.Free;", "ы"},
    };
    // In the stream row, "3Ёж8" starts with the 3 bytes of the byte-order mark that SkipBOM
    // passes. ReadChar then takes Ё, while PeekChar shows ж. The size is 3 for the mark, 2 each
    // for Ё and ж and 1 for the exclamation mark, 8 in all. Bodies and results hold Cyrillic text,
    // so both are decoded as UTF-8.
    for (const auto &r : rows)
        EXPECT_EQ(pascal(QString::fromUtf8(r.body)), QString::fromUtf8(r.expected)) << r.body;
}

TEST_F(ScriptXmlTest, FilesInWindows1251AndHostileFiles)
{
    // The declaration is plain ASCII and the rest is converted to Windows-1251, with CRLF line
    // ends throughout. The same bytes are the expected output further down.
    const QByteArray cp = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n"
                          + kw::toWin1251(QStringLiteral("<price firm=\"Аптека\">\r\n  <item>Ёлка</item>\r\n</price>"));
    const QString in = tmp.write(QStringLiteral("in.xml"), cp);
    const QString out = tmp.file(QStringLiteral("out.xml"));
    // The script names no code page: seAuto takes it from the declaration, and D.CodePage reports
    // 1251. SaveToFile gets only a path, so the encoding of the output has to come from the
    // document itself.
    EXPECT_EQ(run(QStringLiteral("var R: Variant; D: TJclSimpleXML;\nbegin\n  D := TJclSimpleXML.Create;\n"
                                 "  D.LoadFromFile('%1', seAuto);\n  R := D.Root.Properties.Value('firm') + FindFirstElem(D.Root, 'item').Value + IntToStr(D.CodePage);\n"
                                 "  D.SaveToFile('%2');\n  D.Free;\nend.")
                      .arg(in, out)),
              QStringLiteral("АптекаЁлка1251"));
    // Comparing raw bytes covers what a comparison of text would miss: the code page, the CRLF
    // line ends, the indentation and the declaration.
    EXPECT_EQ(tmp.read(QStringLiteral("out.xml")), cp);

    // The file really exists and holds a recognisable word, so an entity that was resolved would
    // show in the result.
    const QString secret = tmp.write(QStringLiteral("secret.txt"), "TOPSECRET");
    const QString xxe = tmp.write(QStringLiteral("xxe.xml"),
                                  QStringLiteral("<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file://%1\">]><r>&x;</r>")
                                      .arg(secret)
                                      .toUtf8());
    // The load succeeds and the root is r, but the reference to the external entity contributes
    // nothing: the value between the brackets is empty, and the word is absent from the document
    // text as well.
    EXPECT_EQ(run(QStringLiteral("var R: Variant; D: TJclSimpleXML;\nbegin\n  D := TJclSimpleXML.Create;\n"
                                 "  D.LoadFromFile('%1');\n  R := D.Root.Name + '[' + D.Root.Value + ']' + BoolToStr(Pos('TOPSECRET', D.XMLData) > 0, True);\nend.")
                      .arg(xxe)),
              QStringLiteral("r[]False"));
    // The expression builds '<a>', three characters, so the premature end is reported at column 4.
    EXPECT_EQ(run(QStringLiteral("var R: Variant; D: TJclSimpleXML;\nbegin\n  D := TJclSimpleXML.Create;\n"
                                 "  D.LoadFromString(StringOfChar('<', 1) + 'a>' + StringOfChar('x', 0));\n  R := 1;\nend.")),
              QStringLiteral("Error: Ошибка в тексте XML (строка 1, столбец 4): Premature end of document."));
    // The nested start tags must be refused with a message that mentions 512. R is assigned only
    // in the except branch, so a load that succeeded would fail the test. A plain premature end
    // would come at column 60001 (20000 tags of 3 characters, plus 1), and that number doesn't
    // contain 512 either.
    EXPECT_EQ(run(QStringLiteral("var R: Variant; D: TJclSimpleXML; I: Integer; T: string;\nbegin\n  T := '';\n"
                                 "  for I := 1 to 20000 do T := T + '<a>';\n  D := TJclSimpleXML.Create;\n"
                                 "  try D.LoadFromString(T); except R := Pos('512', ExceptionMessage) > 0; end;\nend.")),
              QStringLiteral("True"));
    // Only the file name is looked for, because the temporary directory in the path differs
    // between runs.
    EXPECT_TRUE(run(QStringLiteral("var R: Variant; D: TJclSimpleXML;\nbegin\n  D := TJclSimpleXML.Create;\n"
                                   "  D.LoadFromFile('%1');\nend.")
                        .arg(tmp.file(QStringLiteral("none.xml"))))
                    .contains(QStringLiteral("none.xml")));
}

// A file names its encoding by a byte-order mark or its declaration; the default only
// decides for a file that says nothing.
TEST_F(ScriptXmlTest, FilesAreReadInTheEncodingTheyDeclare)
{
    // Element and attribute names are Cyrillic as well as the values, so a wrong encoding breaks
    // the lookups and not just the text.
    const QByteArray body = QStringLiteral("<прайс фирма=\"Аптека\"><товар>Ёлка</товар></прайс>").toUtf8();
    const struct
    {
        const char *label;
        QByteArray bytes;
        // Pasted directly after the quoted file name in the call, so a value that isn't empty must
        // bring its own leading comma.
        const char *args;
        // Root name, attribute value, text of the first child and the code page the document
        // reports, separated by spaces.
        const char *expected;
    } cases[] = {
        {"declared UTF-8, default", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + body, "", "прайс Аптека Ёлка 65001"},
        {"declared utf-8 in single quotes", "<?xml version='1.0' encoding='utf-8' standalone='yes'?>\r\n" + body, "",
         "прайс Аптека Ёлка 65001"},
        {"a byte-order mark", "\xEF\xBB\xBF" + body, "", "прайс Аптека Ёлка 65001"},
        {"declared windows-1251",
         "<?xml version=\"1.0\" encoding=\"windows-1251\"?>" + kw::toWin1251(QString::fromUtf8(body)), "",
         "прайс Аптека Ёлка 1251"},
        {"nothing declared, UTF-8 bytes", body, "", "прайс Аптека Ёлка 65001"},
        {"declared UTF-8, seAuto given", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + body, ", seAuto",
         "прайс Аптека Ёлка 65001"},
    };
    for (const auto &c : cases) {
        // Every case overwrites the same in.xml, so the script must be run before the next case is
        // written.
        const QString file = tmp.write(QStringLiteral("in.xml"), c.bytes);
        EXPECT_EQ(run(QStringLiteral("var R: Variant; D: TJclSimpleXML;\nbegin\n  D := TJclSimpleXML.Create;\n"
                                     "  D.LoadFromFile('%1'%2);\n"
                                     "  R := D.Root.Name + ' ' + D.Root.Properties.Value('фирма') + ' ' + D.Root.Items.Item(0).Value + ' ' + IntToStr(D.CodePage);\n"
                                     "  D.Free;\nend.")
                          .arg(file, QString::fromLatin1(c.args))),
                  QString::fromUtf8(c.expected))
            << c.label;
    }
    // The stream reader takes the same default.
    const QString file = tmp.write(QStringLiteral("in.xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + body);
    // The stream is freed before the value is read, so the tree must not depend on the stream once
    // the load returns.
    EXPECT_EQ(run(QStringLiteral("var R: Variant; D: TJclSimpleXML; S: TFileStream;\nbegin\n  D := TJclSimpleXML.Create;\n"
                                 "  S := TFileStream.Create('%1', fmOpenRead);\n  D.LoadFromStream(S);\n  S.Free;\n"
                                 "  R := D.Root.Items.Item(0).Value;\nend.")
                      .arg(file)),
              QStringLiteral("Ёлка"));
}

TEST_F(ScriptXmlTest, OtherDialects)
{
    // The search for b ignores case and finds B with 1 first, so the next match is the element
    // holding 2.
    EXPECT_EQ(run(QStringLiteral("variant R; TJclSimpleXML d;\n{\n  d = new TJclSimpleXML;\n"
                                 "  d.LoadFromString(\"<a><B>1</B><b>2</b></a>\");\n"
                                 "  R = FindNextElem(FindFirstElem(d.Root, \"b\")).Value;\n}"),
                  QStringLiteral("C++Script")),
              "2");
    // The separator is a dot here, and 7 * 2 gives 14.
    EXPECT_EQ(run(QStringLiteral("var R, d;\nd = new TJclSimpleXML;\nd.LoadFromString(\"<a><x><y>7</y></x></a>\");\n"
                                 "R = FindFirstElemByPath(d.Root, \"x.y\", \".\").IntValue * 2;"),
                  QStringLiteral("JScript")),
              "14");
    // Basic doubles the quotes inside a literal. The attribute gives 5, and the empty element adds
    // 0 children, so the sum also shows that both sides are numbers.
    EXPECT_EQ(run(QStringLiteral("dim R, d\nd = new TJclSimpleXML\nd.LoadFromString(\"<a n=\"\"5\"\"/>\")\n"
                                 "R = d.Root.Properties.IntValue(\"n\") + d.Root.Items.Count"),
                  QStringLiteral("BasicScript")),
              "5");
}

TEST_F(ScriptXmlTest, RegisteredAsTheEditorListsThem)
{
    TMyFastScript s;
    const struct { const char *name, *description; } functions[] = {
        {"FindFirstElem", "jclSimpleXML: найти первый элемент с указанным именем"},
        {"FindNextElem", "jclSimpleXML: найти следующий элемент с тем же именем"},
        {"FindFirstElemByPath", "jclSimpleXML: найти элемент, с именем, указанным в FullPath ( с указанием всего дерева через точку с запятой)"},
    };
    for (const auto &f : functions) {
        const TfsItem it = s.Find(QString::fromLatin1(f.name));
        // This has to be an ASSERT, because the following lines read through it.method, which is
        // meaningful only for a method.
        ASSERT_EQ(it.kind, TfsItem::Method) << f.name;
        EXPECT_EQ(it.method->category, QStringLiteral("XML(Dovral)"));
        EXPECT_EQ(it.method->description, QString::fromUtf8(f.description));
    }
    // The order of this array is the expected order of registration, not just a set of names.
    const char *classes[] = {"TJclStringStream", "TJclSimpleItem", "TJclSimpleData", "TJclSimpleXMLData", "TJclSimpleXMLNamedElems",
                             "TJclSimpleXMLElems", "TJclSimpleXMLProp", "TJclSimpleXMLProps", "TJclSimpleXMLElem",
                             "TJclSimpleXMLElemComment", "TJclSimpleXMLElemDocType", "TJclSimpleXMLElemProcessingInstruction",
                             "TJclSimpleXMLElemSheet", "TJclSimpleXMLElemMSOApplication", "TJclSimpleXMLElemClassic",
                             "TJclSimpleXMLElemsProlog", "TJclSimpleXML"};
    // Starting at -1 lets a class at index 0 pass the first comparison.
    int last = -1;
    for (const char *c : classes) {
        TfsClassVariable *k = s.FindClass(QString::fromLatin1(c));
        // Without this stop, a missing class would get the list's size as its position and could
        // still pass the order check.
        ASSERT_NE(k, nullptr) << c;
        const auto &list = s.Classes();
        const int at = int(std::find(list.begin(), list.end(), k) - list.begin());
        // Positions must rise but need not be adjacent, so other classes may be registered in
        // between.
        EXPECT_GT(at, last) << c;
        last = at;
    }
    EXPECT_TRUE(s.FindClass(QStringLiteral("TJclSimpleXMLElemSheet"))->Parent->isNamed(QStringLiteral("TJclSimpleXMLElemProcessingInstruction")));
    EXPECT_NE(s.FindClass(QStringLiteral("TJclStringStream"))->FindOwn(QStringLiteral("PeekPosition")), nullptr);
    // A kind of None means the name wasn't found, so this checks that the enumeration type and one
    // of its option constants are known to scripts.
    EXPECT_NE(s.Find(QStringLiteral("TSeekOrigin")).kind, TfsItem::None);
    EXPECT_NE(s.Find(QStringLiteral("sxoCaseSensitive")).kind, TfsItem::None);
}

} // namespace
