// The XML document model: reading and writing text, files in the supported
// encodings, attribute order, the options, hostile documents, and trees built
// in code deeper than any parser would take.
#include "platform/xml/XmlModel.h"

#include "platform/rtl/CodePages.h"
#include "support/QStringPrint.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace {

using namespace kw::xml;
using kw::test::TempDirTest;

// The options are set before reading, so they hold for both the reading and any later writing. A
// parse error passes through to the caller.
std::shared_ptr<TJclSimpleXML> load(const QString &text, unsigned options = DefaultOptions)
{
    auto d = TJclSimpleXML::create();
    d->setOptions(options);
    d->loadFromString(text);
    return d;
}

// Returns the message of a kw::Exception, or the marker "<no error>" when nothing was raised, so a
// test can compare with the marker to demand a failure. Exceptions of other types are not caught
// here.
QString errorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const kw::Exception &e) {
        return e.message();
    }
    return QStringLiteral("<no error>");
}

TEST(XmlModel, ReadsElementsAttributesAndTextAndWritesThemBack)
{
    auto d = load(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- прайс -->\n"
                                 "<price date=\"2026-12-01\" x:firm=\"Аптека &amp; Ко\">\n"
                                 "  <item code=\"1\">Аспирин</item>\n  <item code=\"2\"><![CDATA[a<b]]></item>\n"
                                 "  <empty/>\n  <mixed>до<b/>после</mixed>\n</price>"));
    const ElemPtr &root = d->root();
    EXPECT_EQ(root->name(), QStringLiteral("price"));
    ASSERT_EQ(root->properties().count(), 2);
    // The prefix is split off: x:firm has the namespace x.
    EXPECT_EQ(root->properties().item(1)->nameSpace(), QStringLiteral("x"));
    EXPECT_EQ(root->properties().item(1)->value(), QStringLiteral("Аптека & Ко"));
    // Two items, empty and mixed; the line breaks between them make no children.
    ASSERT_EQ(root->childCount(), 4);
    EXPECT_EQ(root->childAt(0)->value(), QStringLiteral("Аспирин"));
    // Plain text alone becomes the element's value, but a CDATA section stays a child of its own
    // kind, even as the only content.
    EXPECT_EQ(root->childAt(1)->childAt(0)->kind(), ElemKind::CData);
    const ElemPtr &mixed = root->childAt(3);
    // Text beside elements is kept as Text children in document order: "до", b, "после".
    ASSERT_EQ(mixed->childCount(), 3);
    EXPECT_EQ(mixed->childAt(0)->kind(), ElemKind::Text);
    EXPECT_EQ(mixed->childAt(2)->value(), QStringLiteral("после"));
    // The comment counts as a prolog item, the XML declaration does not.
    EXPECT_EQ(d->prolog()->count(), 1);
    // Written with CRLF and two spaces a level. The mixed element stays on one line, since breaks
    // inside it would become part of its text.
    EXPECT_EQ(d->saveToString(),
              QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- прайс -->\r\n"
                             "<price date=\"2026-12-01\" x:firm=\"Аптека &amp; Ко\">\r\n"
                             "  <item code=\"1\">Аспирин</item>\r\n  <item code=\"2\">\r\n    <![CDATA[a<b]]>\r\n  </item>\r\n"
                             "  <empty/>\r\n  <mixed>до<b/>после</mixed>\r\n</price>"));
    // What was written reads back the same.
    auto again = load(d->saveToString());
    // The second pass must add nothing: the line breaks written around the CDATA section are
    // dropped when read again.
    EXPECT_EQ(again->saveToString(), d->saveToString());
}

TEST(XmlModel, OptionsShapeTheText)
{
    const QString text = QStringLiteral("<a x=\"1\">  <b>  v  </b>\n  <c/></a>");
    // The same text goes through each set of options. Without options the blanks between elements
    // are dropped, but those around v stay, because they belong to a text with content. The two
    // trim options remove them one side at a time, and sxoKeepWhitespace keeps the blanks between
    // elements too.
    const struct { unsigned options; const char *expected; } cases[] = {
        {0, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a x=\"1\"><b>  v  </b><c/></a>"},
        {sxoDoNotSaveProlog, "<a x=\"1\"><b>  v  </b><c/></a>"},
        {sxoDoNotSaveProlog | sxoTrimPrecedingTextWhitespace, "<a x=\"1\"><b>v  </b><c/></a>"},
        {sxoDoNotSaveProlog | sxoTrimPrecedingTextWhitespace | sxoTrimFollowingTextWhitespace, "<a x=\"1\"><b>v</b><c/></a>"},
        {sxoDoNotSaveProlog | sxoKeepWhitespace, "<a x=\"1\">  <b>  v  </b>\n  <c/></a>"},
        {sxoDoNotSaveProlog | sxoAutoIndent, "<a x=\"1\">\r\n  <b>  v  </b>\r\n  <c/>\r\n</a>"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(load(text, c.options)->saveToString(), QString::fromUtf8(c.expected)) << c.options;

    auto d = load(text, sxoDoNotSaveProlog | sxoAutoIndent);
    // Both strings are used at writing time, so they can change after loading. The base string
    // opens each line and the indent string follows once per level, which gives "> " for a and ">
    // \t" for b.
    d->indentString = QStringLiteral("\t");
    d->baseIndentString = QStringLiteral("> ");
    EXPECT_EQ(d->saveToString(), QStringLiteral("> <a x=\"1\">\r\n> \t<b>  v  </b>\r\n> \t<c/>\r\n> </a>"));

    // Markup in values is escaped only with the entity option.
    auto e = load(QStringLiteral("<a q=\"&quot;\">&lt;&amp;</a>"), sxoDoNotSaveProlog | sxoAutoEncodeEntity);
    EXPECT_EQ(e->saveToString(), QStringLiteral("<a q=\"&quot;\">&lt;&amp;</a>"));
    // The tree holds the decoded characters and escaping is done on writing, so the same tree
    // gives raw markup once the option is gone.
    e->setOptions(sxoDoNotSaveProlog);
    EXPECT_EQ(e->saveToString(), QStringLiteral("<a q=\"\"\"><&</a>"));

    // Names compare without case unless asked.
    auto n = load(QStringLiteral("<a><Item>1</Item></a>"));
    EXPECT_NE(n->root()->items().itemNamed(QStringLiteral("ITEM")), nullptr);
    // The option is looked at on each lookup, so it works on a tree already loaded.
    n->setOptions(sxoCaseSensitive);
    EXPECT_EQ(n->root()->items().itemNamed(QStringLiteral("ITEM")), nullptr);
    // With sxoAutoCreate a failed lookup adds the element. Item does not match ITEM here, so the
    // root ends up with both and the count goes from 1 to 2.
    n->setOptions(sxoCaseSensitive | sxoAutoCreate);
    EXPECT_NE(n->root()->items().itemNamed(QStringLiteral("ITEM")), nullptr);
    EXPECT_EQ(n->root()->childCount(), 2);
}

TEST(XmlModel, BadTextRaisesWithLineAndColumnAndKeepsTheOldTree)
{
    auto d = load(QStringLiteral("<ok/>"));
    const struct { const char *text; const char *where; } cases[] = {
        {"<a>\n  <b>\n</a>", "строка 3, столбец"},
        {"<a></b>", "строка 1, столбец"},
        {"", "нет корневого элемента"},
        {"<a/><b/>", "строка 1"},
        {"<a>&undefined;</a>", "строка 1"},
    };
    for (const auto &c : cases) {
        const QString e = errorOf([&] { d->loadFromString(QString::fromUtf8(c.text)); });
        EXPECT_TRUE(e.contains(QString::fromUtf8(c.where))) << c.text << " -> " << e.toStdString();
        // One document goes through all the cases, so a failed load must leave the tree it had.
        EXPECT_EQ(d->root()->name(), QStringLiteral("ok"));
    }
}

TEST(XmlModel, HostileDocumentsNeitherCrashNorExpandNorReachOutside)
{
    // nesting
    QString deep;
    // No tag is closed, but the 512 in the message shows that the depth limit stopped the reader,
    // not the end of the text.
    for (int i = 0; i < 100000; ++i)
        deep += QStringLiteral("<a>");
    EXPECT_TRUE(errorOf([&] { load(deep); }).contains(QStringLiteral("512")));
    QString atLimit;
    // Exactly MaxDepth levels are accepted; the same text inside one more element is refused.
    for (int i = 0; i < MaxDepth; ++i)
        atLimit += QStringLiteral("<a>");
    for (int i = 0; i < MaxDepth; ++i)
        atLimit += QStringLiteral("</a>");
    EXPECT_EQ(load(atLimit)->root()->name(), QStringLiteral("a"));
    EXPECT_NE(errorOf([&] { load(QStringLiteral("<a>") + atLimit + QStringLiteral("</a>")); }), QStringLiteral("<no error>"));

    // entity expansion stays within the reader's limit
    QString laughs = QStringLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE l [\n<!ENTITY l0 \"lollollollollollol\">\n");
    // Each entity names the one before it ten times, so l1 stands for 10 copies of l0, l2 for 100
    // and l9 for 1,000,000,000. The text itself stays tiny, and only a limit on expansion can stop
    // it.
    for (int i = 1; i < 10; ++i)
        laughs += QStringLiteral("<!ENTITY l%1 \"&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;&l%2;\">\n").arg(i).arg(i - 1);
    laughs += QStringLiteral("]>\n<l>&l9;</l>");
    EXPECT_NE(errorOf([&] { load(laughs); }), QStringLiteral("<no error>"));
}

class XmlFiles : public TempDirTest
{
};

TEST_F(XmlFiles, ExternalEntitiesAreNotRead)
{
    // The file really exists and its path goes into the entity, so a reader that followed it would
    // put the marker into the output.
    const QString secret = tmp.write(QStringLiteral("secret.txt"), "TOPSECRET");
    const QString path = tmp.write(QStringLiteral("xxe.xml"),
                                   QStringLiteral("<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY x SYSTEM \"file://%1\">]>\n"
                                                  "<r><v>&x;</v><w>ok</w></r>").arg(secret).toUtf8());
    auto d = TJclSimpleXML::create();
    // The unread entity is no error: loading goes on, and the w element after it is still there.
    d->loadFromFile(path);
    EXPECT_FALSE(d->saveToString().contains(QStringLiteral("TOPSECRET")));
    EXPECT_EQ(d->root()->childAt(1)->value(), QStringLiteral("ok"));
    ASSERT_EQ(d->prolog()->count(), 1);
    // The DOCTYPE is kept as a prolog item.
    EXPECT_EQ(d->prolog()->items()[0]->kind(), ElemKind::DocType);
}

TEST_F(XmlFiles, EncodingsOfFilesAreFoundAndKept)
{
    const QString text = QStringLiteral("<price firm=\"Аптека\"><item>Ёлка-1</item></price>");
    struct Case
    {
        const char *name;
        QByteArray bytes;
        int codePage;
    };
    // The first case is used again below for the file that is saved back, so it has to stay the
    // Windows-1251 one. The two texts with neither mark nor declaration differ only in their
    // bytes: those valid as UTF-8 are read as 65001, the others as 1251.
    const Case cases[] = {
        {"1251 declared", "<?xml version=\"1.0\" encoding=\"windows-1251\"?>" + kw::toWin1251(text), 1251},
        {"utf-8 bom", "\xEF\xBB\xBF<?xml version=\"1.0\"?>" + text.toUtf8(), 65001},
        {"utf-8 plain", text.toUtf8(), 65001},
        {"1251 undeclared", kw::toWin1251(text), 1251},
        {"utf-16 bom", QByteArray("\xFF\xFE", 2) + encodeText(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?>") + text, 1200), 1200},
        {"koi8-r declared", "<?xml version='1.0' encoding='KOI8-R'?>" + encodeText(text, 20866), 20866},
    };
    for (const Case &c : cases) {
        const QString path = tmp.write(QStringLiteral("in.xml"), c.bytes);
        auto d = TJclSimpleXML::create();
        d->loadFromFile(path);
        EXPECT_EQ(d->codePage(), c.codePage) << c.name;
        EXPECT_EQ(d->root()->properties().value(QStringLiteral("firm"), QString()), QStringLiteral("Аптека")) << c.name;
        EXPECT_EQ(d->root()->childAt(0)->value(), QStringLiteral("Ёлка-1")) << c.name;
    }

    // A Windows-1251 file is written back in Windows-1251 with its own declaration.
    const QString path = tmp.write(QStringLiteral("cp.xml"), cases[0].bytes);
    auto d = TJclSimpleXML::create();
    d->loadFromFile(path);
    d->root()->items().add(ElemKind::Classic, QStringLiteral("note"), QStringLiteral("Цена €"));
    // No encoding is given, so the one found on loading is used.
    d->saveToFile(path);
    const QByteArray saved = tmp.read(QStringLiteral("cp.xml"));
    EXPECT_TRUE(saved.startsWith("<?xml version=\"1.0\" encoding=\"windows-1251\"?>"));
    EXPECT_TRUE(saved.contains(kw::toWin1251(QStringLiteral("<item>Ёлка-1</item>"))));
    // the euro sign has a place in Windows-1251; a character it lacks goes as a reference
    d->root()->items().add(ElemKind::Classic, QStringLiteral("cn"), QStringLiteral("中"));
    d->saveToFile(path);
    EXPECT_TRUE(tmp.read(QStringLiteral("cp.xml")).contains("<cn>&#20013;</cn>"));
    auto back = TJclSimpleXML::create();
    back->loadFromFile(path);
    EXPECT_EQ(back->root()->items().value(QStringLiteral("cn"), QString()), QStringLiteral("中"));
    EXPECT_EQ(back->root()->items().value(QStringLiteral("note"), QString()), QStringLiteral("Цена €"));

    // explicit encodings and the byte-order mark
    d->saveToFile(path, StringEncoding::UTF8);
    EXPECT_TRUE(tmp.read(QStringLiteral("cp.xml")).startsWith("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    // Adds to the options already set. The file must then begin with the declaration itself, with
    // no mark before it.
    d->setOptions(d->options() | sxoDoNotSaveBOM);
    d->saveToFile(path, StringEncoding::UTF16);
    EXPECT_TRUE(tmp.read(QStringLiteral("cp.xml")).startsWith(encodeText(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\""), 1200)));

    // unreadable, undecodable and unsupported files raise with their names or reasons
    EXPECT_TRUE(errorOf([&] { d->loadFromFile(tmp.file(QStringLiteral("missing.xml"))); }).contains(QStringLiteral("missing.xml")));
    // C3 opens a two-byte UTF-8 sequence, but "<" follows. As the encoding is declared, the reader
    // raises an error and does not fall back to Windows-1251.
    tmp.write(QStringLiteral("bad.xml"), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xC3</a>");
    EXPECT_TRUE(errorOf([&] { d->loadFromFile(tmp.file(QStringLiteral("bad.xml"))); }).contains(QStringLiteral("UTF-8")));
    tmp.write(QStringLiteral("odd.xml"), "<?xml version=\"1.0\" encoding=\"EBCDIC-X\"?><a/>");
    EXPECT_TRUE(errorOf([&] { d->loadFromFile(tmp.file(QStringLiteral("odd.xml"))); }).contains(QStringLiteral("EBCDIC-X")));
    // The three failed loads left the earlier tree in place.
    EXPECT_EQ(d->root()->name(), QStringLiteral("price"));
}

TEST(XmlModel, AttributesKeepTheirOrderAndSortByAList)
{
    auto d = load(QStringLiteral("<a z=\"1\" y=\"2\" x=\"3\"/>"), sxoDoNotSaveProlog);
    TJclSimpleXMLProps &p = d->root()->properties();
    p.insert(0, QStringLiteral("first"), QStringLiteral("0"));
    EXPECT_EQ(d->saveToString(), QStringLiteral("<a first=\"0\" z=\"1\" y=\"2\" x=\"3\"/>"));
    // Listed names come first in the order of the list: x, then y, found by "Y" without regard to
    // case. The unknown name is skipped, and first and z follow in the order they had.
    p.sortProperties({QStringLiteral("x"), QStringLiteral("nope"), QStringLiteral("Y")});
    EXPECT_EQ(d->saveToString(), QStringLiteral("<a x=\"3\" y=\"2\" first=\"0\" z=\"1\"/>"));
    EXPECT_EQ(p.intValue(QStringLiteral("x"), -1), 3);
    EXPECT_EQ(p.intValue(QStringLiteral("none"), -1), -1);
    // There are only four attributes, so position 9 is out of range and raises instead of
    // appending.
    EXPECT_THROW(p.insert(9, QStringLiteral("b"), QString()), kw::Exception);
}

TEST(XmlModel, DeepTreesBuiltInCodeAreWrittenCopiedAndFreedWithoutRecursion)
{
    auto d = TJclSimpleXML::create();
    // Also switches the default indenting off. With two spaces a level, the start tags of 100,000
    // levels alone would take about 10,000,000,000 spaces.
    d->setOptions(sxoDoNotSaveProlog);
    d->root()->setName(QStringLiteral("r"));
    const int depth = 100000;
    // A plain pointer is enough, because each element is held by its parent's list and the root by
    // the document.
    TJclSimpleXMLElem *cur = d->root().get();
    for (int i = 0; i < depth; ++i)
        cur = cur->items().add(ElemKind::Classic, QStringLiteral("e")).get();
    const QString text = d->saveToString();
    EXPECT_TRUE(text.endsWith(QStringLiteral("</e></r>")));
    // The innermost element is empty and is written as <e/>, so one start tag fewer is counted.
    EXPECT_EQ(text.count(QStringLiteral("<e>")), depth - 1);
    auto copy = std::make_shared<TJclSimpleXMLElem>();
    copy->setDocument(d);
    copy->assign(*d->root());
    EXPECT_EQ(copy->saveToString(), text);
    // a deeper tree than the reader takes is refused when read back
    EXPECT_THROW(load(text), kw::Exception);
    // Both trees are freed here as part of the test: a destructor that called itself for each
    // level could run out of stack at this depth.
    copy.reset();
    d.reset();
}

TEST(XmlModel, TypedValuesOfElementsAndLists)
{
    auto d = load(QStringLiteral("<a><n>42</n><f>1,5</f><b>true</b><x>abc</x></a>"));
    TJclSimpleXMLElems &l = d->root()->items();
    // The names and the results expected with the defaults -7 and 0.5. "1,5" is no integer, so it
    // gives -7, but as a float the comma is accepted and gives 1.5. Text that is no number gives
    // the default, just like an element that is not there.
    const struct { const char *name; qint64 i; double f; bool b; } cases[] = {
        {"n", 42, 42.0, true}, {"f", -7, 1.5, true}, {"b", -7, 0.5, true}, {"x", -7, 0.5, true}, {"missing", -7, 0.5, true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(l.intValue(QString::fromLatin1(c.name), -7), c.i) << c.name;
        EXPECT_EQ(l.floatValue(QString::fromLatin1(c.name), 0.5), c.f) << c.name;
    }
    EXPECT_TRUE(l.boolValue(QStringLiteral("b"), false));
    EXPECT_FALSE(l.boolValue(QStringLiteral("x"), false));
    EXPECT_TRUE(l.boolValue(QStringLiteral("missing"), true));
    // Asked without a default, the element itself gives -1 for text that is no number.
    EXPECT_EQ(l.itemNamed(QStringLiteral("x"))->intValue(), -1);
    l.itemNamed(QStringLiteral("x"))->setFloatValue(2.25);
    // Written with a point, although a comma is accepted on reading.
    EXPECT_EQ(l.value(QStringLiteral("x"), QString()), QStringLiteral("2.25"));
}

} // namespace
