// The XML table file: round trips of every field type, packets from other producers,
// and damaged files.

#include "platform/dataset/ClientDataSet.h"
#include "support/TempDir.h"

#include <QBuffer>
#include <gtest/gtest.h>

using kw::test::TempDirTest;

namespace {

// One field definition for the tests. The name is UTF-8 text and has to go through fromUtf8, since
// one of the names is Cyrillic. A size of 0 is given for types that need none.
struct Col
{
    const char *name;
    TFieldType type;
    int size;
};

// The last two names are difficult ones for a format that stores fields as XML attributes: one
// contains a space, which an attribute name cannot hold, and the other starts with the letters
// xml, which the XML standard reserves.
const Col kAllTypes[] = {
    {"S", ftString, 20},        {"FC", ftFixedChar, 5},     {"WS", ftWideString, 20},
    {"I2", ftSmallint, 0},      {"I4", ftInteger, 0},       {"W", ftWord, 0},
    {"AI", ftAutoInc, 0},       {"I8", ftLargeint, 0},      {"B", ftBoolean, 0},
    {"F", ftFloat, 0},          {"C", ftCurrency, 0},       {"BCD", ftBCD, 4},
    {"FMT", ftFMTBcd, 6},       {"D", ftDate, 0},           {"T", ftTime, 0},
    {"DT", ftDateTime, 0},      {"TS", ftTimeStamp, 0},     {"M", ftMemo, 0},
    {"WM", ftWideMemo, 0},      {"BL", ftBlob, 0},          {"G", ftGuid, 38},
    {"Имя поля", ftString, 10}, {"XMLNAME", ftInteger, 0},
};

// Builds the columns in table order and opens the dataset empty. It must run before fillRow, which
// looks the fields up by name.
void createAllTypes(TClientDataSet &cds)
{
    for (const Col &c : kAllTypes)
        cds.FieldDefs.Add(QString::fromUtf8(c.name), c.type, c.size);
    cds.CreateDataSet();
}

// Appends and posts one row. Variant 0 holds extreme and awkward values, variant 1 holds empty
// strings and zeros, and any other variant leaves the fields unset. The tests call it with 0, 1
// and 2 in turn, so record number is variant plus one.
void fillRow(TClientDataSet &cds, int variant)
{
    auto f = [&](const char *n) -> TField & { return cds.FieldByName(QString::fromUtf8(n)); };
    cds.Append();
    if (variant == 0) {
        // Markup characters, quotes and a tab all need escaping inside an attribute. A raw tab
        // would come back as a space, because XML parsers normalise white space in attribute
        // values.
        f("S").setAsString(QStringLiteral("Кириллица \"<&>\"\tтаб"));
        f("FC").setAsString(QStringLiteral("ab"));
        f("WS").setAsString(QStringLiteral("ёЁ ∑ 漢字"));
        // The lowest 16-bit signed value. The next two lines use the highest 32-bit signed and the
        // highest 16-bit unsigned value, so a storage type that is too narrow or has the wrong
        // sign shows up.
        f("I2").setAsInteger(-32768);
        f("I4").setAsInteger(2147483647);
        f("W").setAsInteger(65535);
        f("AI").setAsInteger(17);
        f("I8").setAsLargeInt(9007199254740993LL);  // not exact as a double
        f("B").setAsBoolean(true);
        // The sum is 0.30000000000000004 as a double, not 0.3. It survives only if the writer puts
        // out enough digits, up to 17.
        f("F").setAsFloat(0.1 + 0.2);
        // Raw currency units are ten-thousandths, so this is -12345.6789.
        f("C").setAsCurrency(kw::Currency::fromRaw(-123456789));
        // This is 0.0015, which needs all four decimals the BCD column was declared with.
        f("BCD").setAsCurrency(kw::Currency::fromRaw(15));
        f("FMT").setAsFloat(-1e-7);
        // The day before 30.12.1899, the zero day of Delphi dates, so it checks dates on the
        // negative side of that origin.
        f("D").setAsDateTime(TDateTime::encodeDate(1899, 12, 29));
        f("T").setAsDateTime(TDateTime::encodeTime(23, 59, 58, 999));
        // A leap day one millisecond after midnight: the time part is nearly zero and must be
        // neither rounded away nor dropped.
        f("DT").setAsDateTime(TDateTime::compose(TDateTime::encodeDate(2024, 2, 29),
                                                 TDateTime::encodeTime(0, 0, 0, 1)));
        f("TS").setAsDateTime(TDateTime::encodeDate(9999, 12, 31));
        // Line breaks, doubled spaces and trailing spaces must all return unchanged, so the breaks
        // cannot be written raw into an attribute.
        f("M").setAsString(QStringLiteral("строка 1\r\nстрока 2\n  отступ  "));
        f("WM").setAsString(QString());
        // The length is given because the data starts with a zero byte, which would end a plain C
        // string at once. The seven bytes are three escapes, a space and three letters; the space
        // also ends the last hex escape before the b.
        f("BL").setAsBytes(QByteArray("\x00\x01\xFF bin", 7));
        f("G").setAsString(QStringLiteral("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"));
        f("Имя поля").setAsString(QStringLiteral("x"));
        f("XMLNAME").setAsInteger(1);
    } else if (variant == 1) {
        // Empty strings (not Null), zeros, False.
        for (const char *n : {"S", "FC", "WS", "M", "WM", "G", "Имя поля"})
            f(n).setAsString(QString());
        // Written as a subtraction because the positive number 9223372036854775808 does not fit a
        // signed 64-bit literal.
        f("I8").setAsLargeInt(-9223372036854775807LL - 1);
        f("B").setAsBoolean(false);
        f("F").setAsFloat(0);
        f("C").setAsCurrency(kw::Currency());
        f("BL").setAsBytes(QByteArray());
        // Replaces the empty text set above. A control character like this cannot appear in XML
        // 1.0 even as a character reference, so the writer needs its own way to carry it.
        f("S").setAsString(QStringLiteral("ctrl\x01char"));
    }
    // variant 2: everything Null
    cds.Post();
}

// Compares layout first, then each row by direct row access rather than through the cursors. The
// ASSERT checks leave only this function, so the calling test continues after a failure here.
void expectSame(TClientDataSet &a, TClientDataSet &b)
{
    // Must hold before the loop, which indexes both datasets with the field count of the first.
    ASSERT_EQ(a.FieldCount(), b.FieldCount());
    for (int i = 0; i < a.FieldCount(); ++i) {
        EXPECT_EQ(a.Fields(i)->FieldName(), b.Fields(i)->FieldName());
        EXPECT_EQ(a.Fields(i)->DataType(), b.Fields(i)->DataType()) << a.Fields(i)->FieldName().toStdString();
        EXPECT_EQ(a.Fields(i)->Size(), b.Fields(i)->Size()) << a.Fields(i)->FieldName().toStdString();
    }
    ASSERT_EQ(a.RecordCount(), b.RecordCount());
    for (int r = 0; r < a.rowCount(); ++r)
        for (int i = 0; i < a.FieldCount(); ++i) {
            // The field of the first dataset is also used to read rows of the second. That works
            // because both have the same fields in the same order, and so the same slots.
            const TField &fa = *a.Fields(i);
            const kw::ds::RowRef ra = a.rowSource(r);
            const bool nullA = ra.isNull(fa.slot());
            const Variant va = fa.valueIn(ra);
            // Raw bytes are fetched only for a non-Null field whose storage is bytes; for the rest
            // the array stays empty and the byte comparison below is skipped.
            const QByteArray bytesA = ra.isNull(fa.slot()) || kw::ds::storageOf(fa.DataType()) != kw::ds::Storage::Bytes
                                          ? QByteArray()
                                          : ra.bytesAt(fa.slot());
            const kw::ds::RowRef rb = b.rowSource(r);
            EXPECT_EQ(nullA, rb.isNull(fa.slot())) << "row " << r << " " << fa.FieldName().toStdString();
            // Null flags are compared separately above, so a Null that turned into an empty value
            // is reported even if the two values compare equal.
            EXPECT_TRUE(va == fa.valueIn(rb)) << "row " << r << " " << fa.FieldName().toStdString() << ": "
                                              << va.toString().toStdString() << " vs "
                                              << fa.valueIn(rb).toString().toStdString();
            if (!bytesA.isEmpty()) {
                EXPECT_EQ(bytesA, rb.bytesAt(fa.slot()));
            }
        }
}

// Adds nothing to the base fixture; it gives these tests their own group name and the temporary
// directory tmp.
class DataPacket : public TempDirTest
{
};

// Saves three rows, loads them into a dataset with no fields of its own and compares everything.
// The file name has Cyrillic letters and a space, so path handling is covered as well.
TEST_F(DataPacket, EveryFieldTypeRoundTripsExactly)
{
    TClientDataSet src;
    createAllTypes(src);
    for (int v = 0; v < 3; ++v)
        fillRow(src, v);
    const QString file = tmp.file(QStringLiteral("все типы.cds"));
    src.SaveToFile(file);
    TClientDataSet back;
    back.LoadFromFile(file);
    expectSame(src, back);
    // The empty string and Null stay apart.
    back.setRecNo(2);
    EXPECT_FALSE(back.FieldByName(QStringLiteral("S")).IsNull());
    back.setRecNo(3);
    EXPECT_TRUE(back.FieldByName(QStringLiteral("S")).IsNull());
    // Writing again gives the same bytes.
    const QString file2 = tmp.file(QStringLiteral("again.cds"));
    back.SaveToFile(file2);
    // Saving what was loaded must reproduce the file byte for byte, so the written form depends on
    // the content alone and loading loses nothing the writer uses.
    EXPECT_EQ(tmp.read(QStringLiteral("все типы.cds")), tmp.read(QStringLiteral("again.cds")));
}

TEST_F(DataPacket, WrittenFormIsTheDocumentedOne)
{
    TClientDataSet cds;
    // The last argument marks the field as required, which appears in the metadata below as
    // required="true" on this field only.
    cds.FieldDefs.Add(QStringLiteral("ID"), ftLargeint, 0, true);
    cds.FieldDefs.Add(QStringLiteral("NAME"), ftString, 30);
    cds.FieldDefs.Add(QStringLiteral("DT"), ftDateTime);
    cds.CreateDataSet();
    cds.Append();
    cds.FieldByName(QStringLiteral("ID")).setAsLargeInt(5);
    cds.FieldByName(QStringLiteral("NAME")).setAsString(QStringLiteral("Йод"));
    // The time 13:05:07.120 is expected in the row as 13:05:07120: the milliseconds follow the
    // seconds directly, with no separator.
    cds.FieldByName(QStringLiteral("DT")).setAsDateTime(TDateTime::compose(
        TDateTime::encodeDate(2024, 3, 1), TDateTime::encodeTime(13, 5, 7, 120)));
    cds.Post();
    const QByteArray x = cds.XMLData();
    EXPECT_TRUE(x.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"));
    // The whole metadata block is matched as one string, so attribute order, letter case and the
    // absence of blanks are fixed too. WIDTH is written for the string field only.
    EXPECT_TRUE(x.contains("<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                           "<FIELD attrname=\"ID\" fieldtype=\"i8\" required=\"true\"/>"
                           "<FIELD attrname=\"NAME\" fieldtype=\"string\" WIDTH=\"30\"/>"
                           "<FIELD attrname=\"DT\" fieldtype=\"dateTime\"/></FIELDS><PARAMS/></METADATA>"))
        << x.toStdString();
    EXPECT_TRUE(x.contains(QStringLiteral("<ROW ID=\"5\" NAME=\"Йод\" DT=\"20240301T13:05:07120\"/>").toUtf8()))
        << x.toStdString();
}

TEST_F(DataPacket, PacketFromAnotherProducerLoads)
{
    // Windows-1251 encoding, blanks and line breaks between elements, attributes in another
    // order, a missing attribute (Null), lower-case subtype, extra PARAMS, a RowState mark.
    QByteArray text =
        "<?xml version=\"1.0\" encoding=\"windows-1251\" standalone=\"yes\"?>\r\n"
        "<DATAPACKET Version=\"2.0\">\r\n"
        "  <METADATA>\r\n"
        "    <FIELDS>\r\n"
        "      <FIELD attrname=\"CODE\" fieldtype=\"i4\"/>\r\n"
        "      <FIELD attrname=\"NAME\" fieldtype=\"string\" WIDTH=\"50\"/>\r\n"
        "      <FIELD attrname=\"PRICE\" fieldtype=\"r8\" SUBTYPE=\"Money\"/>\r\n"
        "      <FIELD attrname=\"REGDT\" fieldtype=\"date\"/>\r\n"
        "      <FIELD attrname=\"NOTE\" fieldtype=\"bin.hex\" subtype=\"Text\"/>\r\n"
        "      <FIELD attrname=\"OK\" fieldtype=\"boolean\"/>\r\n"
        "    </FIELDS>\r\n"
        "    <PARAMS LCID=\"1049\" DEFAULT_ORDER=\"1\"/>\r\n"
        "  </METADATA>\r\n"
        "  <ROWDATA>\r\n"
        "    <ROW RowState=\"4\" NAME=\"NAME_PLACEHOLDER\" CODE=\"12\" PRICE=\"10.5\" REGDT=\"20231231\" OK=\"TRUE\"/>\r\n"
        "    <ROW CODE=\"13\" NOTE=\"a&#13;&#10;b\" OK=\"FALSE\" PRICE=\"0\"></ROW>\r\n"
        "  </ROWDATA>\r\n"
        "</DATAPACKET>\r\n";
    // Put a Cyrillic word in Windows-1251 bytes.
    text.replace("NAME_PLACEHOLDER", QByteArray("\xC0\xEF\xF2\xE5\xEA\xE0"));  // "Аптека"
    // Written as raw bytes, since the packet is no longer valid UTF-8 once the word has been put
    // in.
    tmp.write(QStringLiteral("other.xml"), text);
    TClientDataSet cds;
    cds.LoadFromFile(tmp.file(QStringLiteral("other.xml")));
    ASSERT_EQ(cds.RecordCount(), 2);
    cds.First();
    EXPECT_EQ(cds.FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("Аптека"));
    EXPECT_EQ(cds.FieldByName(QStringLiteral("CODE")).AsInteger(), 12);
    // The text 10.5 becomes 105000 raw units of one ten-thousandth.
    EXPECT_EQ(cds.FieldByName(QStringLiteral("PRICE")).AsCurrency(), kw::Currency::fromRaw(105000));
    EXPECT_EQ(cds.FieldByName(QStringLiteral("REGDT")).AsDateTime().toQDate(), QDate(2023, 12, 31));
    // The first row has no NOTE attribute and the second has no NAME; in both cases the absence
    // must read as Null.
    EXPECT_TRUE(cds.FieldByName(QStringLiteral("NOTE")).IsNull());
    EXPECT_TRUE(cds.FieldByName(QStringLiteral("OK")).AsBoolean());
    cds.Next();
    EXPECT_TRUE(cds.FieldByName(QStringLiteral("NAME")).IsNull());
    // The line break was written as character references, which XML keeps. Raw line breaks inside
    // an attribute would have been turned into spaces.
    EXPECT_EQ(cds.FieldByName(QStringLiteral("NOTE")).AsString(), QStringLiteral("a\r\nb"));
    // The type bin.hex alone does not decide the field: the Text subtype makes it a memo, even
    // with the attribute name in lower case.
    EXPECT_EQ(cds.FieldByName(QStringLiteral("NOTE")).DataType(), ftMemo);
}

TEST_F(DataPacket, PacketWithoutEncodingDeclarationIsUtf8OrElseWindows1251)
{
    // A packet that declares no encoding is UTF-8 when its bytes are; otherwise it was
    // written in the Windows code page. A declared or marked encoding is never guessed at.
    const QByteArray body = "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                            "<FIELD attrname=\"NAME\" fieldtype=\"string\" WIDTH=\"50\"/>"
                            "</FIELDS><PARAMS/></METADATA><ROWDATA><ROW NAME=\"@\"/></ROWDATA></DATAPACKET>";
    // These bytes cannot pass as UTF-8: CF opens a two-byte sequence, but the following F0 is not
    // a continuation byte. That is what lets a reader tell the two encodings apart.
    const QByteArray cp1251 = "\xCF\xF0\xEE\xE3\xF0\xE0\xEC\xEC\xE0";   // "Программа"
    const QByteArray utf8 = QStringLiteral("Программа").toUtf8();
    const QByteArray noEncoding = "<?xml version=\"1.0\" standalone=\"yes\"?>\r\n";
    struct Case
    {
        const char *what;
        QByteArray text;
    };
    // The body is copied before each replacement because replace changes the array in place. The
    // at sign is the slot for the name, and the other bytes are plain ASCII, identical in both
    // encodings.
    const Case cases[] = {
        {"no prolog, 1251 bytes", QByteArray(body).replace("@", cp1251)},
        {"prolog without encoding, 1251 bytes", noEncoding + QByteArray(body).replace("@", cp1251)},
        {"no prolog, UTF-8 bytes", QByteArray(body).replace("@", utf8)},
        {"prolog without encoding, UTF-8 bytes", noEncoding + QByteArray(body).replace("@", utf8)},
        {"byte order mark, UTF-8 bytes", "\xEF\xBB\xBF" + noEncoding + QByteArray(body).replace("@", utf8)},
        {"declared windows-1251", "<?xml version=\"1.0\" encoding=\"windows-1251\"?>" +
                                       QByteArray(body).replace("@", cp1251)},
        {"declared UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + QByteArray(body).replace("@", utf8)},
    };
    // The same file name is overwritten for each case, and a fresh dataset keeps one case from
    // affecting the next.
    for (const Case &c : cases) {
        tmp.write(QStringLiteral("p.xml"), c.text);
        TClientDataSet cds;
        cds.LoadFromFile(tmp.file(QStringLiteral("p.xml")));
        ASSERT_EQ(cds.RecordCount(), 1) << c.what;
        EXPECT_EQ(cds.FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("Программа")) << c.what;
    }
    // A file that declares UTF-8 but holds other bytes is damaged, not silently re-read.
    tmp.write(QStringLiteral("bad.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + QByteArray(body).replace("@", cp1251));
    TClientDataSet bad;
    EXPECT_ANY_THROW(bad.LoadFromFile(tmp.file(QStringLiteral("bad.xml"))));
}

// Each case loads a damaged packet over a dataset that already holds one row, then checks both the
// message and that the row is untouched.
TEST_F(DataPacket, DamagedFilesRaiseNamingFileAndPlaceAndLeaveDatasetAsItWas)
{
    const QByteArray head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
        "<FIELD attrname=\"ID\" fieldtype=\"i4\"/><FIELD attrname=\"N\" fieldtype=\"string\" WIDTH=\"3\"/>"
        "</FIELDS><PARAMS/></METADATA><ROWDATA>\n";
    struct Case
    {
        const char *label;
        QByteArray text;
        // For the value errors this is the offending text or column name. In the range case
        // 4294967296 is 2 to the power 32, which would silently become 0 if cut to 32 bits.
        const char16_t *fragment;  // expected inside the message
    };
    const Case cases[] = {
        {"truncated", head + "<ROW ID=\"1\" N=\"ab\"/>\n<ROW ID=\"2\"", u"строка 4"},
        {"not xml", QByteArray("hello"), u"строка 1"},
        {"no packet", QByteArray("<?xml version=\"1.0\"?><TABLE/>"), u"DATAPACKET"},
        {"unknown type",
         QByteArray("<?xml version=\"1.0\"?><DATAPACKET><METADATA><FIELDS>"
                    "<FIELD attrname=\"X\" fieldtype=\"quaternion\"/></FIELDS></METADATA></DATAPACKET>"),
         u"quaternion"},
        {"too long", head + "<ROW ID=\"1\" N=\"abcd\"/></ROWDATA></DATAPACKET>", u"строка 3"},
        {"not a number", head + "<ROW ID=\"x1\"/></ROWDATA></DATAPACKET>", u"x1"},
        {"out of range", head + "<ROW ID=\"4294967296\"/></ROWDATA></DATAPACKET>", u"ID"},
        {"unknown column", head + "<ROW ID=\"1\" Q=\"2\"/></ROWDATA></DATAPACKET>", u"Q"},
        {"bad date",
         QByteArray("<?xml version=\"1.0\"?><DATAPACKET><METADATA><FIELDS><FIELD attrname=\"D\" "
                    "fieldtype=\"date\"/></FIELDS></METADATA><ROWDATA><ROW D=\"20230231\"/></ROWDATA></DATAPACKET>"),
         u"20230231"},
    };
    for (const Case &c : cases) {
        TClientDataSet cds;
        cds.FieldDefs.Add(QStringLiteral("KEEP"), ftInteger);
        cds.CreateDataSet();
        cds.Append();
        cds.Fields(0)->setAsInteger(42);
        cds.Post();
        // The label becomes part of the file name, with underscores for blanks, as in
        // bad_not_xml.cds. The message must then contain that name.
        const QString name = QStringLiteral("bad_%1.cds").arg(QString::fromLatin1(c.label).replace(u' ', u'_'));
        tmp.write(name, c.text);
        try {
            cds.LoadFromFile(tmp.file(name));
            // Not fatal on purpose: the checks on the old content still run for this case, and the
            // remaining cases follow.
            ADD_FAILURE() << c.label << ": no error";
        } catch (const EDatabaseError &e) {
            EXPECT_TRUE(e.message().contains(name)) << c.label << ": " << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(QString::fromUtf16(c.fragment)))
                << c.label << ": " << e.message().toStdString();
        }
        // Nothing half-loaded: the old content is still there.
        ASSERT_TRUE(cds.Active()) << c.label;
        EXPECT_EQ(cds.FieldCount(), 1) << c.label;
        EXPECT_EQ(cds.RecordCount(), 1) << c.label;
        EXPECT_EQ(cds.Fields(0)->AsInteger(), 42) << c.label;
    }
}

// Cuts the packet at every byte position, including inside tags, numbers and multi-byte
// characters. A cut must either raise with a line number or, if the closing tag is complete, give
// all rows.
TEST_F(DataPacket, EveryTruncationRaisesOrLoadsWhole)
{
    TClientDataSet src;
    createAllTypes(src);
    for (int v = 0; v < 3; ++v)
        fillRow(src, v);
    const QByteArray full = src.XMLData();
    const QByteArray closing = "</DATAPACKET>";
    // The offset just past the closing tag. Cuts shorter than this must raise; a longer cut loses
    // only what follows the packet.
    const qsizetype complete = full.indexOf(closing) + closing.size();
    // Starts at 0, so empty input is covered and has to raise as well.
    for (qsizetype n = 0; n < full.size(); ++n) {
        TClientDataSet cds;
        try {
            cds.setXMLData(full.left(n));
            // Only a cut after the closing tag may load, and then it loads every row.
            EXPECT_GE(n, complete) << n;
            EXPECT_EQ(cds.RecordCount(), 3) << n;
        } catch (const EDatabaseError &e) {
            EXPECT_LT(n, complete) << n;
            // The dataset was never open before, so a failed load must leave it closed.
            EXPECT_FALSE(cds.Active()) << n;
            EXPECT_TRUE(e.message().contains(QStringLiteral("строка"))) << n;
        }
    }
}

TEST_F(DataPacket, OpeningByFileNameAndMissingFile)
{
    TClientDataSet src;
    src.FieldDefs.Add(QStringLiteral("A"), ftInteger);
    src.CreateDataSet();
    src.Append();
    src.Fields(0)->setAsInteger(1);
    src.Post();
    src.SaveToFile(tmp.file(QStringLiteral("a.cds")));
    TClientDataSet cds;
    // No fields are defined here, so Open has to take both the layout and the rows from the named
    // file.
    cds.FileName = tmp.file(QStringLiteral("a.cds"));
    cds.Open();
    EXPECT_EQ(cds.RecordCount(), 1);
    TClientDataSet missing;
    missing.FileName = tmp.file(QStringLiteral("none.cds"));
    EXPECT_THROW(missing.Open(), EDatabaseError);
    EXPECT_FALSE(missing.Active());
}

TEST_F(DataPacket, CopyDataFromKeepsAllRecordsIgnoringFilter)
{
    TClientDataSet src;
    src.FieldDefs.Add(QStringLiteral("A"), ftInteger);
    src.CreateDataSet();
    for (int i = 1; i <= 4; ++i) {
        src.Append();
        src.Fields(0)->setAsInteger(i);
        src.Post();
    }
    // Hides records 1 and 2, so a copy made through the visible rows would hold two records
    // instead of four. The filter itself must not be carried over either.
    src.setFilter(QStringLiteral("A > 2"));
    src.setFiltered(true);
    TClientDataSet dst;
    dst.CopyDataFrom(src);
    EXPECT_EQ(dst.RecordCount(), 4);
    EXPECT_FALSE(dst.Filtered());
}

}  // namespace
