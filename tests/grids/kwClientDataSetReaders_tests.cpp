// Readers of delimited text, table files and datasets into client datasets.

#include "core/kwCodePageUtils.h"
#include "grids/kwClientDataSetReaders.h"
#include "grids/kwDBDataSet.h"
#include "platform/rtl/CodePages.h"
#include "platform/widgets/Dialogs.h"
#include "support/TempDir.h"

#include <QDialog>
#include <QLabel>
#include <gtest/gtest.h>

using kw::test::TempDirTest;

namespace {

// Snapshot of a dataset. Names and sizes run parallel, one entry for each column, and a row holds
// its texts in the same column order. readBack builds it from a real dataset and the cases write
// it by hand, so a whole table compares list by list.
struct Expected
{
    QStringList names;
    QList<int> sizes;
    QList<QStringList> rows;  // "<null>" marks a Null value
};

// Takes the field descriptions first, then walks the records from First to Eof, so the dataset's
// cursor ends up behind the last record. IsNull is asked separately because a text alone does not
// show whether a field is Null or just empty.
Expected readBack(TClientDataSet &cds)
{
    Expected e;
    for (int i = 0; i < cds.FieldCount(); ++i) {
        e.names << cds.Fields(i)->FieldName();
        e.sizes << cds.Fields(i)->Size();
    }
    for (cds.First(); !cds.Eof(); cds.Next()) {
        QStringList row;
        for (int i = 0; i < cds.FieldCount(); ++i)
            row << (cds.Fields(i)->IsNull() ? QStringLiteral("<null>") : cds.Fields(i)->AsString());
        e.rows << row;
    }
    return e;
}

// Cuts at the line feed only, and split keeps empty parts: a blank line stays as an empty string,
// and a text that ended in a line feed would get one more empty line. The case texts therefore use
// a bare \n and do not end with it.
QStringList lines(const char16_t *text)
{
    return QString::fromUtf16(text).split(u'\n');
}

// One call of ReadTXTList with the result it must give. The constructor demands a label and a
// text; the other members start as a tab-delimited text with a header line, so a case sets just
// what it tests. Both pointers refer to string literals and are not owned.
struct TxtCase
{
    TxtCase(const char *l, const char16_t *t) : label(l), text(t) {}
    const char *label;
    const char16_t *text;
    QString delimiter = QStringLiteral("\t");
    bool fieldNames = true;
    QString missStrings;
    // In the cases that set it, a line with text in column nullFNum and nothing in some other
    // column is not a record of its own: its fields are appended to the previous record, each
    // after a blank.
    bool nullF = false;
    // Counted from 1: the case with the value 2 joins on NAME, the second of the columns CODE,
    // NAME, PRICE.
    int nullFNum = 1;
    bool noCsv = false;
    int missRows = 0;
    QString missRowsToString;
    QString stopField;
    Expected expected;
};

// The expected sizes follow from the texts: the longest one of the column, header included, plus
// one. In the first case NAME holds "NAME" (4) and "Аспирин" (7), which gives 8; CODE holds "CODE"
// (4), "1" and "22", which gives 5.
TEST(ReadTXTList, Cases)
{
    std::vector<TxtCase> cases;
    {
        TxtCase c{"plain tab", u"CODE\tNAME\n1\tАспирин\n22\tБинт"};
        c.expected = {{"CODE", "NAME"}, {5, 8}, {{"1", "Аспирин"}, {"22", "Бинт"}}};
        cases.push_back(c);
    }
    {
        TxtCase c{"no header gives 001 002 003", u"a\tb\tc\nd\te\tf"};
        c.fieldNames = false;
        c.expected = {{"001", "002", "003"}, {2, 2, 2}, {{"a", "b", "c"}, {"d", "e", "f"}}};
        cases.push_back(c);
    }
    {
        // The next free name is the code counter's next value in digits.
        TxtCase c{"duplicate header names", u"N\tN\tN\n1\t2\t3"};
        c.expected = {{"N", "N0", "N1"}, {2, 2, 2}, {{"1", "2", "3"}}};
        cases.push_back(c);
    }
    {
        TxtCase c{"#59 is a semicolon", u"A;B\n1;2"};
        c.delimiter = QStringLiteral("#59");
        c.expected = {{"A", "B"}, {2, 2}, {{"1", "2"}}};
        cases.push_back(c);
    }
    {
        // The raw field has 9 characters with its quotes, hence size 10, while the stored value
        // x;"y" has only 5. The delimiter inside the quotes belongs to the value, and a doubled
        // quote stands for one.
        TxtCase c{"csv quoting, sizes count the quotes", u"A;B\n\"x;\"\"y\"\"\";2"};
        c.delimiter = QStringLiteral(";");
        c.expected = {{"A", "B"}, {10, 2}, {{"x;\"y\"", "2"}}};
        cases.push_back(c);
    }
    {
        // The outer quotes still go and the doubled one still becomes single with noCsv set. The
        // raw field has 6 characters, hence size 7. No delimiter stands inside the quotes here.
        TxtCase c{"no csv algorithm", u"A;B\n\"x\"\"y\";2"};
        c.delimiter = QStringLiteral(";");
        c.noCsv = true;
        c.expected = {{"A", "B"}, {7, 2}, {{"x\"y", "2"}}};
        cases.push_back(c);
    }
    {
        // The search ignores case and finds the text in the second column too. The lines above the
        // match, the blank one included, are dropped, and the matching line becomes the header.
        TxtCase c{"header search", u"Прайс-лист\nот 01.02.2024\n\nКод\tНаименование\n5\tЙод"};
        c.missRowsToString = QStringLiteral("наименование");
        c.expected = {{"Код", "Наименование"}, {4, 13}, {{"5", "Йод"}}};
        cases.push_back(c);
    }
    {
        TxtCase c{"skipped lines and empty raw text is Null", u"A\tB\n1\t\n#comment\n\t3"};
        c.missStrings = QStringLiteral("#");
        c.expected = {{"A", "B"}, {2, 2}, {{"1", "<null>"}, {"<null>", "3"}}};
        cases.push_back(c);
    }
    {
        // B is empty in the line of 2, so reading ends there: neither that line nor the line of 3
        // is stored, although the latter has its B filled.
        TxtCase c{"stop field", u"A\tB\n1\tx\n2\t\n3\tz"};
        c.stopField = QStringLiteral("B");
        c.expected = {{"A", "B"}, {2, 2}, {{"1", "x"}}};
        cases.push_back(c);
    }
    {
        TxtCase c{"continuation joins lines to the previous record", u"NAME\tCODE\tNOTE\nАнальгин\t10\tтаб.\nтаблетки\t\t№10\nБинт\t20\tx"};
        c.nullF = true;
        c.nullFNum = 1;
        // The line without a CODE continues "Анальгин": NAME grows to 8 + 1 + 8 = 17 characters
        // and gets size 18, NOTE to 4 + 1 + 3 = 8 and gets size 9. CODE keeps 5, as its header is
        // longer than "10 ".
        c.expected = {{"NAME", "CODE", "NOTE"},
                      // The fields are sized for the joined texts; CODE takes a blank and the empty text.
                      {18, 5, 9},
                      {{"Анальгин таблетки", "10 ", "таб. №10"}, {"Бинт", "20", "x"}}};
        cases.push_back(c);
    }
    {
        // A name split over three lines of a price list, the continuation in the
        // last line of the file, a Null field that a continuation fills.
        TxtCase c{"several continuation lines", u"NAME\tCODE\tNOTE\nАнальгин\t10\t\nтабл.\t\t\n500мг №10\t\tрецепт"};
        c.nullF = true;
        c.nullFNum = 1;
        // Each continuation adds its blank even where it brings no text: after two of them CODE is
        // "10" with two blanks, and NOTE, which began without text, is two blanks and "рецепт", 8
        // characters for size 9.
        c.expected = {{"NAME", "CODE", "NOTE"},
                      {25, 5, 9},
                      {{"Анальгин табл. 500мг №10", "10  ", "  рецепт"}}};
        cases.push_back(c);
    }
    {
        TxtCase c{"continuation of the second column", u"CODE\tNAME\tPRICE\n1\tЙод\t12,5\n\tраствор 5%\t\n2\tБинт\t8"};
        c.nullF = true;
        c.nullFNum = 2;
        c.expected = {{"CODE", "NAME", "PRICE"},
                      {5, 15, 6},
                      {{"1 ", "Йод раствор 5%", "12,5 "}, {"2", "Бинт", "8"}}};
        cases.push_back(c);
    }
    {
        TxtCase c{"continuation that fits", u"NAME\tCODE\nab\t1\nc\t\nlongername\t2"};
        c.nullF = true;
        c.expected = {{"NAME", "CODE"}, {11, 5}, {{"ab c", "1 "}, {"longername", "2"}}};
        cases.push_back(c);
    }
    {
        // Only the name is cut. The size still comes from the full header text of 36 characters,
        // which gives 37.
        TxtCase c{"long header names are cut to 31", u"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\n1"};
        c.expected = {{"ABCDEFGHIJKLMNOPQRSTUVWXYZ01234"}, {37}, {{"1"}}};
        cases.push_back(c);
    }
    {
        // The blank after "A" lies inside the line and counts, 2 + 1 = 3, though the name is
        // trimmed. The blanks at the end of the line are gone before measuring, so B gets 1 + 1 =
        // 2.
        TxtCase c{"trailing blanks are cut", u"A \tB   \n1\t2   "};
        c.expected = {{"A", "B"}, {3, 2}, {{"1", "2"}}};
        cases.push_back(c);
    }
    {
        TxtCase c{"negative MissRows starts at the first line", u"A\n1"};
        c.missRows = -3;
        c.expected = {{"A"}, {2}, {{"1"}}};
        cases.push_back(c);
    }
    {
        TxtCase c{"header after a skipped line is not read as data", u"#top\nA\n1"};
        c.missStrings = QStringLiteral("#");
        c.expected = {{"A"}, {2}, {{"1"}}};
        cases.push_back(c);
    }
    {
        TxtCase c{"any character of the delimiter text cuts", u"A;B,C\n1,2;3"};
        c.delimiter = QStringLiteral(";,");
        c.expected = {{"A", "B", "C"}, {2, 2, 2}, {{"1", "2", "3"}}};
        cases.push_back(c);
    }
    {
        // The three blanks do not widen the column either: B keeps the size 2 that its one-letter
        // header gives.
        TxtCase c{"a field of blanks only is Null", u"A;B;C\n1;   ;3"};
        c.delimiter = QStringLiteral(";");
        c.expected = {{"A", "B", "C"}, {2, 2, 2}, {{"1", "<null>", "3"}}};
        cases.push_back(c);
    }
    {
        // An unclosed quote takes the rest of the line; text after a closing quote stays
        // in the field up to the next delimiter, and the quotes stay with it.
        TxtCase c{"unclosed quote and text after a quote", u"A;B\n\"x;y\n\"x\"y;2"};
        c.delimiter = QStringLiteral(";");
        c.expected = {{"A", "B"}, {5, 2}, {{"\"x;y", "<null>"}, {"\"x\"y", "2"}}};
        cases.push_back(c);
    }
    {
        TxtCase c{"a line without the stop field stops", u"A\tB\n1\tx\n2\n3\tz"};
        c.stopField = QStringLiteral("B");
        c.expected = {{"A", "B"}, {2, 2}, {{"1", "x"}}};
        cases.push_back(c);
    }
    {
        // The quotes are resolved before joining: "Йод", a blank and the 12 characters of the
        // second text make 16, hence size 17.
        TxtCase c{"a quoted continuation is joined unquoted", u"NAME;CODE\n\"Йод\";1\n\"раствор \"\"5%\"\"\";"};
        c.delimiter = QStringLiteral(";");
        c.nullF = true;
        c.expected = {{"NAME", "CODE"}, {17, 5}, {{"Йод раствор \"5%\"", "1 "}}};
        cases.push_back(c);
    }
    // Each case gets a fresh dataset, so no structure carries over. A failed read ends the test,
    // since there would be no table to compare; the other checks go on and name the case by its
    // label.
    for (const TxtCase &c : cases) {
        TClientDataSet cds;
        const bool ok = ReadTXTList(&cds, lines(c.text), c.delimiter, c.fieldNames, c.missStrings, ctNone, c.nullF,
                                    c.nullFNum, c.noCsv, c.missRows, c.missRowsToString, c.stopField);
        ASSERT_TRUE(ok) << c.label;
        const Expected got = readBack(cds);
        EXPECT_EQ(got.names, c.expected.names) << c.label;
        EXPECT_EQ(got.sizes, c.expected.sizes) << c.label;
        EXPECT_EQ(got.rows, c.expected.rows) << c.label;
        // A reader that switches the controls off while it fills the dataset has to switch them on
        // again before it returns.
        EXPECT_FALSE(cds.ControlsDisabled()) << c.label;
    }
}

// Three inputs without a usable header line: no lines, an empty first line even with text below
// it, and a header search that finds nothing. Each has to return false rather than raise an
// exception.
TEST(ReadTXTList, EmptyTableWarnsAndLeavesDestinationClosed)
{
    struct Case
    {
        const char *label;
        QStringList lines;
        QString missRowsToString;
    };
    const Case cases[] = {
        {"no lines", {}, QString()},
        {"empty first line", {QString(), QStringLiteral("a")}, QString()},
        {"header text not found", {QStringLiteral("a\tb"), QStringLiteral("1\t2")}, QStringLiteral("NOPE")},
    };
    for (const Case &c : cases) {
        QStringList shown;
        // The answer is queued before the call because the window opens inside ReadTXTList. It
        // collects the label texts, so the check does not depend on which label carries the
        // message.
        kw::widgets::pushModalAnswer([&shown](QDialog *d) {
            for (QLabel *l : d->findChildren<QLabel *>())
                shown << l->text();
            d->done(mrOk);
        });
        TClientDataSet cds;
        EXPECT_FALSE(ReadTXTList(&cds, c.lines, QStringLiteral("\t"), true, QString(), ctNone, false, 1, false, 0,
                                 c.missRowsToString))
            << c.label;
        EXPECT_FALSE(cds.Active()) << c.label;
        EXPECT_TRUE(shown.contains(QStringLiteral("Таблица пуста"))) << c.label << " " << shown.join(u'|').toStdString();
        // An answer that was not used would keep a reference to shown, which ends with this pass
        // of the loop.
        kw::widgets::clearModalAnswers();
    }
}

class ReadTXTFile : public TempDirTest
{
};

// ReadTXT gets no conversion here, so it has to tell the two encodings apart by the file itself;
// the UTF-8 file carries a byte order mark. The paths are passed in double quotes, which the
// reader has to remove. A missing file raises an exception instead of returning false.
TEST_F(ReadTXTFile, EncodingsAndMissingFile)
{
    tmp.write(QStringLiteral("ansi.txt"), kw::toWin1251(u"Имя\r\nЗначение\r\n"));
    tmp.write(QStringLiteral("utf8.txt"), QByteArray("\xEF\xBB\xBF") + QStringLiteral("Имя\nЗначение").toUtf8());
    for (const char *name : {"ansi.txt", "utf8.txt"}) {
        TClientDataSet cds;
        ASSERT_TRUE(ReadTXT(&cds, u'"' + tmp.file(QString::fromLatin1(name)) + u'"')) << name;
        EXPECT_EQ(cds.Fields(0)->FieldName(), QStringLiteral("Имя")) << name;
        cds.First();
        EXPECT_EQ(cds.Fields(0)->AsString(), QStringLiteral("Значение")) << name;
    }
    TClientDataSet cds;
    try {
        ReadTXT(&cds, tmp.file(QStringLiteral("none.txt")));
        ADD_FAILURE();
    } catch (const kw::Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Файл не найден"));
    }
}

// Each conversion reads a file written in its encoding; none of them loses the text and
// ends in the "empty table" window. The conversions towards a code page give what
// ConversionString gives for the file's text.
TEST_F(ReadTXTFile, EveryConversionReadsItsFileWithoutAWindow)
{
    // Code page 866 has no angle quotes, and KOI8-R has neither these nor the number sign. The
    // rows for those encodings therefore use a reduced text, which survives the way into the file
    // and back.
    const QString text = QStringLiteral("Наименование;Цена\r\nАспирин «УПСА» №10;12,5\r\n");
    const QByteArray bom("\xEF\xBB\xBF");
    // The bytes are what the file holds. ctString2UTF8 expects the converted text, whereas
    // ctAnsi2UTF8 expects the plain text back.
    const struct
    {
        const char *label;
        ConversionTypes conversion;
        QByteArray bytes;
        QString expected;  // the text the lines read as
    } cases[] = {
        {"1251 as it is", ctNone, kw::toWin1251(text), text},
        {"866 to 1251", ctOem2ANSI, kw::encodeCodePage(kw::CodePage::Cp866, QStringLiteral("Наименование;Цена\r\nАспирин УПСА №10;12,5\r\n")),
         QStringLiteral("Наименование;Цена\r\nАспирин УПСА №10;12,5\r\n")},
        {"KOI8-R to 1251", ctKoi82Ansi, kw::encodeCodePage(kw::CodePage::Koi8R, QStringLiteral("Наименование;Цена\r\nАспирин УПСА 10;12,5\r\n")),
         QStringLiteral("Наименование;Цена\r\nАспирин УПСА 10;12,5\r\n")},
        {"UTF-8 to 1251", ctUTF82Ansi, text.toUtf8(), text},
        {"UTF-8 to text", ctUTF82String, text.toUtf8(), text},
        {"UTF-8 with a mark to 1251", ctUTF82Ansi, bom + text.toUtf8(), text},
        {"UTF-8 with a mark to text", ctUTF82String, bom + text.toUtf8(), text},
        {"1251 to 866", ctAnsi2OEM, kw::toWin1251(text), ConversionString(text, ctAnsi2OEM)},
        {"1251 to KOI8-R", ctAnsi2Koi8, kw::toWin1251(text), ConversionString(text, ctAnsi2Koi8)},
        {"1251 to UTF-8", ctString2UTF8, kw::toWin1251(text), ConversionString(text, ctString2UTF8)},
        {"1251 as UTF-8 bytes", ctAnsi2UTF8, kw::toWin1251(text), text},
    };
    for (const auto &c : cases) {
        const QString file = tmp.write(QStringLiteral("price.txt"), c.bytes);
        // The final line break leaves an empty third part, so the header is part 0 and the record
        // part 1.
        const QStringList want = c.expected.split(QStringLiteral("\r\n"));
        const QStringList header = want[0].split(u';'), row = want[1].split(u';');
        // A guard rather than an expected answer: a window would consume it, so one answer still
        // pending after the read proves that none was shown.
        kw::widgets::pushModalResult(mrOk);
        TClientDataSet cds;
        EXPECT_TRUE(ReadTXT(&cds, file, QStringLiteral(";"), true, QString(), c.conversion)) << c.label;
        EXPECT_EQ(kw::widgets::pendingModalAnswers(), 1) << c.label << ": a window was shown";
        kw::widgets::clearModalAnswers();
        ASSERT_TRUE(cds.Active()) << c.label;
        ASSERT_EQ(cds.FieldCount(), 2) << c.label;
        // Field names are trimmed.
        EXPECT_EQ(cds.Fields(0)->FieldName(), header[0].left(31).trimmed()) << c.label;
        EXPECT_EQ(cds.Fields(1)->FieldName(), header[1].trimmed()) << c.label;
        // The line break at the end of the file must not produce a second, empty record.
        ASSERT_EQ(cds.RecordCount(), 1) << c.label;
        cds.First();
        EXPECT_EQ(cds.Fields(0)->AsString(), row[0]) << c.label;
        EXPECT_EQ(cds.Fields(1)->AsString(), row[1]) << c.label;
    }
}

// A damaged file is reported in a window that names it and by the result false, not by an
// exception. The good file is first written by SaveToFile, so the test also covers the way out and
// back.
TEST_F(ReadTXTFile, ReadXMLOpensTableFilesAndReportsErrors)
{
    TClientDataSet src;
    src.FieldDefs.Add(QStringLiteral("A"), ftInteger);
    src.CreateDataSet();
    src.Append();
    src.Fields(0)->setAsInteger(5);
    src.Post();
    src.SaveToFile(tmp.file(QStringLiteral("t.cds")));
    TClientDataSet cds;
    EXPECT_TRUE(ReadXML(&cds, tmp.file(QStringLiteral("t.cds"))));
    EXPECT_EQ(cds.RecordCount(), 1);

    QStringList shown;
    kw::widgets::pushModalAnswer([&shown](QDialog *d) {
        for (QLabel *l : d->findChildren<QLabel *>())
            shown << l->text();
        d->done(mrOk);
    });
    tmp.write(QStringLiteral("bad.cds"), "<DATAPACKET><META");
    EXPECT_FALSE(ReadXML(&cds, tmp.file(QStringLiteral("bad.cds"))));
    EXPECT_TRUE(shown.join(u' ').contains(QStringLiteral("bad.cds"))) << shown.join(u'|').toStdString();
    kw::widgets::clearModalAnswers();
}

// The destination starts with another structure, more records and an index on OLD. Since OLD
// disappears, the index has to go with it, and the copied records must count as original data, not
// as pending changes.
TEST(ReadDataSetTest, ReplacesContentWithAllSourceRecordsAndExtraFields)
{
    TClientDataSet src;
    src.FieldDefs.Add(QStringLiteral("ID"), ftLargeint);
    src.FieldDefs.Add(QStringLiteral("NAME"), ftString, 10);
    src.CreateDataSet();
    for (int i = 1; i <= 3; ++i) {
        src.Append();
        src.Fields(0)->setAsLargeInt(i);
        src.Fields(1)->setAsString(QStringLiteral("n%1").arg(i));
        src.Post();
    }
    TClientDataSet dst;
    dst.FieldDefs.Add(QStringLiteral("OLD"), ftInteger);
    dst.CreateDataSet();
    for (int i = 0; i < 5; ++i) {
        dst.Append();
        dst.Fields(0)->setAsInteger(i);
        dst.Post();
    }
    dst.setIndexFieldNames(QStringLiteral("OLD"));
    ReadDataSet(&dst, &src);
    EXPECT_EQ(dst.RecordCount(), 3);
    EXPECT_EQ(dst.FieldNames(), (QStringList{QStringLiteral("ID"), QStringLiteral("NAME")}));
    EXPECT_EQ(dst.IndexFieldNames(), QString());
    EXPECT_EQ(dst.ChangeCount(), 0);

    // Extra fields: the last type and size serve for later names.
    TClientDataSet ext;
    // Three names meet two types. QTY takes the first, SUM the second, and NAME already comes from
    // the source and is not added again, so 2 + 2 = 4 fields result.
    ReadDataSet(&ext, &src, {QStringLiteral("QTY"), QStringLiteral("SUM"), QStringLiteral("NAME")}, {ftInteger, ftFloat},
                {}, {0});
    ASSERT_EQ(ext.FieldCount(), 4);
    EXPECT_EQ(ext.FieldByName(QStringLiteral("QTY")).DataType(), ftInteger);
    EXPECT_EQ(ext.FieldByName(QStringLiteral("SUM")).DataType(), ftFloat);
    EXPECT_EQ(ext.FieldByName(QStringLiteral("NAME")).DataType(), ftString);  // kept
    // The source was already read once above; the second read must again deliver it from its first
    // record.
    EXPECT_EQ(ext.RecordCount(), 3);
    ext.Last();
    EXPECT_EQ(ext.FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("n3"));
    EXPECT_TRUE(ext.FieldByName(QStringLiteral("QTY")).IsNull());
    ext.Edit();
    ext.FieldByName(QStringLiteral("QTY")).setAsInteger(4);
    ext.Post();

    try {
        // With an empty type list there is no last type to reuse, so a single extra name is enough
        // to raise the error.
        ReadDataSet(&ext, &src, {QStringLiteral("X")}, {});
        ADD_FAILURE();
    } catch (const kw::Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("В списке типов полей должен быть хотя бы один элемент"));
    }
}

TEST(CopyClientDataSetTest, CopiesStructureAndDataOnlyFromOpenSource)
{
    TClientDataSet src, dst;
    EXPECT_FALSE(CopyClientDataSet(&src, &dst));
    src.FieldDefs.Add(QStringLiteral("A"), ftString, 4);
    src.CreateDataSet();
    src.Append();
    src.Fields(0)->setAsString(QStringLiteral("абв"));
    src.Post();
    // This filter would hide the only record, so the copy has to switch it off for the record to
    // be seen.
    dst.setFilter(QStringLiteral("A = 'x'"));
    dst.setFiltered(true);
    EXPECT_TRUE(CopyClientDataSet(&src, &dst));
    EXPECT_FALSE(dst.Filtered());
    ASSERT_EQ(dst.RecordCount(), 1);
    dst.First();
    EXPECT_EQ(dst.Fields(0)->AsString(), QStringLiteral("абв"));
    // The size is copied from the source field, not measured from the three letters of the value.
    EXPECT_EQ(dst.Fields(0)->Size(), 4);
}

// Every other character becomes one underscore, so the length stays the same: the comma and the
// full stop in the first text give two underscores, and the blank between the words remains.
TEST(ValidFieldNameTest, KeepsLettersDigitsBlanksAndUnderscores)
{
    EXPECT_EQ(ValidFieldName(QStringLiteral("Цена, руб.")), QStringLiteral("Цена_ руб_"));
    EXPECT_EQ(ValidFieldName(QStringLiteral("a_b 1")), QStringLiteral("a_b 1"));
    EXPECT_EQ(ValidFieldName(QStringLiteral("%/\\")), QStringLiteral("___"));
}

}  // namespace
