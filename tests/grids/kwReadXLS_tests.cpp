// ReadXLS: Excel price lists read into client datasets, over the committed fixtures
// (tests/grids/data/make_excel_fixtures.py) in both file formats.
//
// Sheet "Прайс": row 1 empty, a title in A2, row 3 empty, the header in row 4 (with a
// doubled "Наименование", "Цена/руб" and a title of 47 characters), data in rows 5-9,
// rows 10-11 empty, data in rows 12-14. "price.xlsx" also keeps an empty text in L20.
// Sheet "Остатки" (the active one): "Код", "Остаток" and three rows. Sheet "Пустой".

#include "core/kwWaitUnit1.h"
#include "grids/kwClientDataSetReaders.h"
#include "support/QtPrinters.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

#include <QFile>
#include <gtest/gtest.h>

using kw::test::TempDirTest;

namespace {

// The no-break space that groups thousands in the shown numbers. It must stay above kShown, which
// is built from it, because globals of one source file are initialised in order of definition.
const QString nb = QString(QChar(0x00A0));

// The workbooks are read straight from the source tree, so tests must not write to these paths.
QString fixture(const QString &name)
{
    return kw::test::sourceDir() + QStringLiteral("/tests/grids/data/") + name;
}

// Made by openpyxl, saved again by LibreOffice as ".xlsx" and as ".xls".
const QStringList kFiles = {QStringLiteral("price.xlsx"), QStringLiteral("price_lo.xlsx"),
                            QStringLiteral("price.xls")};

// Reads the definitions and not the live fields, so it also works on a dataset that stayed closed,
// as after an empty sheet.
QStringList fieldNames(const TClientDataSet &cds)
{
    QStringList names;
    for (int i = 0; i < cds.FieldDefs.Count(); ++i)
        names << cds.FieldDefs[i].Name;
    return names;
}

// Copies the dataset into rows of strings addressed as [record][field], both from 0. It moves the
// cursor and leaves it at the end.
QList<QStringList> records(TClientDataSet &cds)
{
    QList<QStringList> rows;
    for (cds.First(); !cds.Eof(); cds.Next()) {
        QStringList row;
        for (int i = 0; i < cds.FieldCount(); ++i)
            row << cds.Fields(i)->AsString();
        rows << row;
    }
    return rows;
}

// A record counts as empty when every field is an empty string. A row without fields gives true as
// well.
bool emptyRecord(const QStringList &row)
{
    for (const QString &v : row)
        if (!v.isEmpty())
            return false;
    return true;
}

// Titles as the reader turns them into field names: "/" becomes "_", the second "Наименование"
// becomes upper case with a 0 added, and the title of 47 characters is cut to 31.
const QStringList kHeader = {u"Код"_qs,   u"Наименование"_qs, u"Цена_руб"_qs,      u"Кол_во"_qs,
                             u"Дата"_qs,  u"Время"_qs,        u"Скидка"_qs,        u"Сумма"_qs,
                             u"НАИМЕНОВАНИЕ0"_qs, u"Срок годности препарата по данн"_qs};

// Columns without a title: "F1" taken, then the next names NextStr makes (F2 .. F9, F90,
// F91 ...).
QStringList numbered(int count)
{
    // Numbers 1 to 9 give F1 to F9, then 10 gives F90 and 11 gives F91. The pattern holds up to
    // 19, which is more than the 11 names needed here.
    QStringList names;
    for (int i = 1; i <= count; ++i)
        names << (i <= 9 ? QStringLiteral("F%1").arg(i) : QStringLiteral("F9%1").arg(i - 10));
    return names;
}

struct ReadCase
{
    // One call of ReadXLS with its expected outcome. The defaults describe the plainest reading of
    // sheet "Прайс", so a case sets only what differs. A null firstCode means that the first value
    // is not compared.
    const char *label;
    QString file;  // empty: both files
    bool useOle = false;
    bool oldMethod = false;
    bool header = true;
    int missRows = 0;
    QString missTo;
    QString stopField;
    QString sheet = u"Прайс"_qs;
    QStringList fields;
    int records = 0;
    QString firstCode;  // the first record's first field
    // Left empty, or at -1 for the count below, "price.xlsx" is expected to give the same as the
    // other files.
    QStringList xlsxFields;  // when "price.xlsx" differs (its used range reaches L20)
    int xlsxRecords = -1;
};

class ReadXLSCases : public ::testing::TestWithParam<ReadCase>
{
};

TEST_P(ReadXLSCases, FieldsAndRecords)
{
    const ReadCase &c = GetParam();
    // Every case runs over all the fixtures, so one expectation must hold for both formats and for
    // both programs that wrote them.
    for (const QString &file : kFiles) {
        if (!c.file.isEmpty() && c.file != file)
            continue;
        // Adds the label and the file to any failure, since the test names themselves are only
        // numbers.
        SCOPED_TRACE(std::string(c.label) + " / " + file.toStdString());
        TClientDataSet cds;
        const bool xlsx = file == u"price.xlsx";  // its used range reaches L20
        EXPECT_TRUE(ReadXLS(&cds, fixture(file), c.useOle, c.header, c.missRows, c.oldMethod, c.missTo, c.stopField,
                            false, nullptr, false, xfcDefault, c.sheet));
        EXPECT_EQ(fieldNames(cds), xlsx && !c.xlsxFields.isEmpty() ? c.xlsxFields : c.fields);
        for (int i = 0; i < cds.FieldDefs.Count(); ++i) {
            // Whatever the cells hold, every column is made as a string of 300.
            EXPECT_EQ(cds.FieldDefs[i].DataType, ftString);
            EXPECT_EQ(cds.FieldDefs[i].Size, 300);
        }
        // The reader must leave change logging off, so the loaded rows do not count as edits.
        EXPECT_FALSE(cds.LogChanges);
        EXPECT_EQ(cds.RecordCount(), xlsx && c.xlsxRecords >= 0 ? c.xlsxRecords : c.records);
        if (!c.firstCode.isNull()) {
            cds.First();
            EXPECT_EQ(cds.Fields(0)->AsString(), c.firstCode);
        }
    }
}

// Gives a case with nothing but its label set. Everything else keeps the defaults of the struct.
ReadCase rc(const char *label)
{
    ReadCase c;
    c.label = label;
    return c;
}

// The counts follow from the sheet: its last data row is 14, so a header in row h leaves 14 - h
// records, empty inner rows included. Without a header, the first row taken is a record too.
std::vector<ReadCase> readCases()
{
    std::vector<ReadCase> v;
    {
        // Three rows are skipped and row 4 is the header, so rows 5 to 14 give 10 records, with
        // the empty rows 10 and 11 among them.
        ReadCase c = rc("header in row 4, empty inner rows kept");
        c.missRows = 3;
        c.fields = kHeader;
        c.records = 10;
        c.firstCode = u"1001"_qs;
        v.push_back(c);
    }
    {
        // The header is the title in row 2, and rows 3 to 14 give 12 records. Its "-" and "."
        // become "_" while the spaces stay, and the nine columns without a title are numbered from
        // F1.
        ReadCase c = rc("MissRows 0 starts at the first row with data (the title)");
        c.fields = QStringList{u"Прайс_лист на 15_03_2024"_qs} + numbered(9);
        c.records = 12;
        c.firstCode = QString();
        v.push_back(c);
    }
    {
        // Nothing is skipped, not even the empty row 1, so all ten names are numbered and rows 2
        // to 14 give 13 records. The title is then data and keeps its punctuation.
        ReadCase c = rc("MissRows -1 takes the empty first row as header");
        c.missRows = -1;
        c.fields = numbered(10);
        c.records = 13;
        c.firstCode = u"Прайс-лист на 15.03.2024"_qs;
        v.push_back(c);
    }
    {
        // An explicit count is taken as it is, even when it lands on an empty row. Row 3 gives
        // numbered names, and the real titles in row 4 become the first of 11 records.
        ReadCase c = rc("MissRows 2 starts at the empty row 3");
        c.missRows = 2;
        c.fields = numbered(10);
        c.records = 11;
        c.firstCode = u"Код"_qs;
        v.push_back(c);
    }
    {
        // No row count is given here. The text alone has to lead to row 4, although it is typed in
        // lower case.
        ReadCase c = rc("MissRowsToString finds the header in any letter case");
        c.missTo = u"наименование"_qs;
        c.fields = kHeader;
        c.records = 10;
        v.push_back(c);
    }
    {
        // The search runs down to row 14 and stays there, so that row's values become the names
        // and no rows are left for records. The names come from stored values: the date appears as
        // 45658, not as a date.
        ReadCase c = rc("a MissRowsToString that matches nothing leaves the last row as header");
        c.missTo = u"нет такого"_qs;
        c.fields = QStringList{u"1008"_qs,  u"Уголь активированный _10"_qs, u"8_75"_qs, u"500"_qs,
                               u"45658"_qs, u"0_125"_qs, u"0_01"_qs, u"4375"_qs, u"Фармстандарт"_qs, u"до 01_2030"_qs};
        c.records = 0;
        v.push_back(c);
    }
    {
        // Reading stops at the first record whose "Код" is empty, which is row 10. Rows 5 to 9
        // give 5 records, and the data in rows 12 to 14 is not reached.
        ReadCase c = rc("StopField ends before the empty code of row 10");
        c.missRows = 3;
        c.stopField = u"Код"_qs;
        c.fields = kHeader;
        c.records = 5;
        v.push_back(c);
    }
    {
        // Row 4 is now an ordinary record, so rows 4 to 14 give 11 records and the first value is
        // the title "Код".
        ReadCase c = rc("without a header every column is F1, F2...");
        c.missRows = 3;
        c.header = false;
        c.fields = numbered(10);
        c.records = 11;
        c.firstCode = u"Код"_qs;
        v.push_back(c);
    }
    {
        // An empty sheet name selects the active sheet, "Остатки", and not "Прайс", which the
        // other cases take by default.
        ReadCase c = rc("the active sheet when no name is given");
        c.sheet.clear();
        c.fields = QStringList{u"Код"_qs, u"Остаток"_qs};
        c.records = 3;
        c.firstCode = u"1001"_qs;
        v.push_back(c);
    }
    {
        ReadCase c = rc("a named sheet");
        c.sheet = u"Остатки"_qs;
        c.fields = QStringList{u"Код"_qs, u"Остаток"_qs};
        c.records = 3;
        v.push_back(c);
    }
    {
        ReadCase c = rc("an empty sheet: true and nothing");
        c.sheet = u"Пустой"_qs;
        c.records = 0;
        v.push_back(c);
    }
    {
        // The flag selects the range way, which must give the same table as the built-in case with
        // MissRows 3.
        ReadCase c = rc("range way: empty top rows skipped, every row a record");
        c.useOle = true;
        c.missRows = 3;
        c.fields = kHeader;
        c.records = 10;
        v.push_back(c);
    }
    {
        ReadCase c = rc("range way: MissRows 0 skips the empty row 1 only");
        c.useOle = true;
        c.fields = QStringList{u"Прайс_лист на 15_03_2024"_qs} + numbered(9);
        c.records = 12;
        v.push_back(c);
    }
    {
        // The stop field is given in lower case while the column is "Код", so the names are
        // compared without regard to case.
        ReadCase c = rc("range way: StopField");
        c.useOle = true;
        c.missRows = 3;
        c.stopField = u"код"_qs;
        c.fields = kHeader;
        c.records = 5;
        v.push_back(c);
    }
    {
        // The used range of "price.xlsx" ends at column L, the twelfth. Ten titles and two
        // untitled columns give kHeader followed by F1 and F2.
        ReadCase c = rc("cell walk: two empty inner rows give two empty records, none after the data");
        c.useOle = true;
        c.oldMethod = true;
        c.missRows = 3;
        c.fields = kHeader;
        c.records = 10;
        // No trimming in this way: "price.xlsx" reaches column L.
        c.xlsxFields = kHeader + numbered(2);
        v.push_back(c);
    }
    {
        // The title takes the first of the twelve columns in "price.xlsx", so eleven are numbered,
        // up to F91. The other files have ten columns and stop at F9.
        ReadCase c = rc("cell walk: MissRows 0 skips the empty row 1");
        c.useOle = true;
        c.oldMethod = true;
        c.fields = QStringList{u"Прайс_лист на 15_03_2024"_qs} + numbered(9);
        c.xlsxFields = QStringList{u"Прайс_лист на 15_03_2024"_qs} + numbered(11);
        c.records = 12;  // the empty row 3 is inside the table: an empty first record
        c.firstCode = QString();
        v.push_back(c);
    }
    {
        // The upper-case text must find "Сумма" in row 4, so this way ignores case as the built-in
        // one does.
        ReadCase c = rc("cell walk: MissRowsToString");
        c.useOle = true;
        c.oldMethod = true;
        c.missTo = u"СУММА"_qs;
        c.fields = kHeader;
        c.xlsxFields = kHeader + numbered(2);
        c.records = 10;
        v.push_back(c);
    }
    return v;
}

// Cases are named by their index because the labels hold spaces and punctuation that GoogleTest
// does not accept in names. A case inserted in the middle renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Fixtures, ReadXLSCases, ::testing::ValuesIn(readCases()),
                         [](const ::testing::TestParamInfo<ReadCase> &info) { return std::to_string(info.index); });

TEST(ReadXLS, CellWalkKeepsEmptyInnerRowsAsEmptyRecords)
{
    for (const QString &file : kFiles) {
        TClientDataSet cds;
        ASSERT_TRUE(ReadXLS(&cds, fixture(file), true, true, 3, true, QString(), QString(), false, nullptr, false,
                            xfcDefault, u"Прайс"_qs));
        const QList<QStringList> rows = records(cds);
        ASSERT_EQ(rows.size(), 10) << file.toStdString();
        // Record i comes from sheet row i + 5, so the empty rows 10 and 11 are records 5 and 6,
        // row 12 is record 7 and row 14 is the last one.
        for (int i = 0; i < rows.size(); ++i)
            EXPECT_EQ(emptyRecord(rows[i]), i == 5 || i == 6) << file.toStdString() << " record " << i;
        EXPECT_EQ(rows[7][0], u"1006"_qs);
        EXPECT_EQ(rows.last()[0], u"1008"_qs);
    }
}

// Text of each cell per way and setting, for the cells of row 5.
struct FormatCase
{
    // One way of reading with one format setting, and the five texts that the first record must
    // then give.
    const char *label;
    bool useOle, oldMethod;
    TXLSFormatCells format;
    QStringList expected;  // Цена_руб, Дата, Время, Скидка, Сумма
};

class ReadXLSFormats : public ::testing::TestWithParam<FormatCase>
{
};

TEST_P(ReadXLSFormats, StoredOrShown)
{
    const FormatCase &c = GetParam();
    for (const QString &file : kFiles) {
        TClientDataSet cds;
        ASSERT_TRUE(ReadXLS(&cds, fixture(file), c.useOle, true, 3, c.oldMethod, QString(), QString(), false, nullptr,
                            false, c.format, u"Прайс"_qs));
        // With three rows skipped and row 4 as header, the first record is sheet row 5.
        cds.First();
        QStringList got;
        // The fields are found by their changed names, so the price is asked for as "Цена_руб".
        for (const char16_t *name : {u"Цена_руб", u"Дата", u"Время", u"Скидка", u"Сумма"})
            got << cds.FieldByName(QString::fromUtf16(name)).AsString();
        EXPECT_EQ(got, c.expected) << c.label << " / " << file.toStdString();
    }
}

// The cells as a person sees them on the sheet, with their number formats applied.
const QStringList kShown = {"1" + nb + "234,50", u"15.03.2024"_qs, u"18:00"_qs, u"5%"_qs, "12" + nb + "345,00 р."};
// The same cells as bare numbers: 45366 is the day number of 15.03.2024, 0,75 of a day is 18:00
// and 0,05 is 5%. The decimal comma is used here too.
const QStringList kStored = {u"1234,5"_qs, u"45366"_qs, u"0,75"_qs, u"0,05"_qs, u"12345"_qs};
// A spreadsheet application hands dates, times and money over typed.
const QStringList kTyped = {u"1234,5"_qs, u"15.03.2024"_qs, u"18:00:00"_qs, u"0,05"_qs, u"12345"_qs};

// The default is not the same for all ways: the built-in way and the cell walk show formatted
// text, the range way gives typed values. Without formatting only the built-in way yields bare
// numbers, and the formatted setting agrees everywhere.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, ReadXLSFormats,
    ::testing::Values(FormatCase{"built-in, default", false, false, xfcDefault, kShown},
                      FormatCase{"built-in, formatted", false, false, xfcFormat, kShown},
                      FormatCase{"built-in, stored", false, false, xfcNoFormat, kStored},
                      FormatCase{"range, default", true, false, xfcDefault, kTyped},
                      FormatCase{"range, formatted", true, false, xfcFormat, kShown},
                      FormatCase{"range, stored", true, false, xfcNoFormat, kTyped},
                      FormatCase{"walk, default", true, true, xfcDefault, kShown},
                      FormatCase{"walk, formatted", true, true, xfcFormat, kShown},
                      FormatCase{"walk, stored", true, true, xfcNoFormat, kTyped}));

// Compares both readings of the sheet with a table that lists the reference, the stored text and
// the shown text of each cell.
TEST(ReadXLS, EveryCellAgainstTheExpectedTable)
{
    QFile f(fixture(QStringLiteral("price_expected.tsv")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Skipping empty parts drops the one after the last line break. The split by tabs further down
    // keeps empty parts, as a cell's text may be empty and there must still be four columns.
    const QStringList lines = QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    for (const QString &file : kFiles) {
        TClientDataSet shown, stored;
        // With -1 and no header nothing is skipped or used for names, so record 0 is sheet row 1
        // and a cell reference turns straight into indexes.
        ASSERT_TRUE(ReadXLS(&shown, fixture(file), false, false, -1, false, QString(), QString(), false, nullptr, false,
                            xfcFormat, u"Прайс"_qs));
        ASSERT_TRUE(ReadXLS(&stored, fixture(file), false, false, -1, false, QString(), QString(), false, nullptr,
                            false, xfcNoFormat, u"Прайс"_qs));
        const QList<QStringList> a = records(shown), b = records(stored);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QStringList c = lines[i].split(u'\t');
            ASSERT_EQ(c.size(), 4);
            const QString ref = c[1];
            // Turns a reference into indexes from 0: "B7" gives column 1 and row 6. Only one
            // column letter is handled, which is enough for a sheet that ends before column Z.
            const int col = ref[0].unicode() - u'A';
            const int row = ref.mid(1).toInt() - 1;
            EXPECT_EQ(b[row][col], c[2]) << file.toStdString() << " " << ref.toStdString();
            EXPECT_EQ(a[row][col], c[3]) << file.toStdString() << " " << ref.toStdString();
        }
    }
}

TEST(ReadXLS, ErrorsAndTheirMessages)
{
    // One dataset goes through all the failures for a file, so each call also has to cope with
    // what the failed one before it left.
    for (const QString &file : kFiles) {
        TClientDataSet cds;
        try {
            ReadXLS(&cds, fixture(file), false, true, 0, false, QString(), QString(), false, nullptr, false, xfcDefault,
                    u"Нет такой"_qs);
            // Reached only when no exception came. Without it a silent success would pass the
            // test.
            ADD_FAILURE() << "no error";
        } catch (const kw::Exception &e) {
            EXPECT_EQ(e.message(), u"Не найдена страница с именем \"Нет такой\""_qs);
        }
        // Controls are switched off while reading, so they must be on again after an exception, or
        // a bound grid would stay frozen.
        EXPECT_FALSE(cds.ControlsDisabled());
        EXPECT_FALSE(cds.Active());
        // A sheet name must match exactly.
        EXPECT_THROW(ReadXLS(&cds, fixture(file), false, true, 0, false, QString(), QString(), false, nullptr, false,
                             xfcDefault, u"остатки"_qs),
                     kw::Exception);

        // Skipping 20 rows goes past the 14 rows of the sheet. Both the range way and the cell
        // walk must refuse with the same message.
        for (bool oldMethod : {false, true}) {
            try {
                ReadXLS(&cds, fixture(file), true, true, 20, oldMethod, QString(), QString(), false, nullptr, false,
                        xfcDefault, u"Прайс"_qs);
                ADD_FAILURE() << "no error";
            } catch (const kw::Exception &e) {
                EXPECT_EQ(e.message(), u"Количество пропускаемых строк должно быть меньше их количества"_qs);
            }
            EXPECT_FALSE(cds.ControlsDisabled());
        }
        // The range way refuses an empty sheet; the built-in way returns true with nothing.
        EXPECT_THROW(ReadXLS(&cds, fixture(file), true, true, 0, false, QString(), QString(), false, nullptr, false,
                             xfcDefault, u"Пустой"_qs),
                     kw::Exception);
        EXPECT_TRUE(ReadXLS(&cds, fixture(file), false, true, 0, false, QString(), QString(), false, nullptr, false,
                            xfcDefault, u"Пустой"_qs));
        // Success on an empty sheet leaves the dataset closed and without definitions, so a caller
        // must not take true to mean that there are records to read.
        EXPECT_FALSE(cds.Active());
        EXPECT_EQ(cds.FieldDefs.Count(), 0);
    }
}

TEST_F(TempDirTest, ReadXLSBadFiles)
{
    TClientDataSet cds;
    const QString missing = tmp.file(QStringLiteral("нет.xls"));
    try {
        ReadXLS(&cds, missing, false, true, 0, false, QString(), QString(), false);
        ADD_FAILURE() << "no error";
    } catch (const kw::Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Файл не найден: ") + missing);
    }
    // The extension is right but the content is plain text, so the failure has to come from
    // reading the content and not from the name.
    const QString text = tmp.write(QStringLiteral("price.xls"), "not a workbook");
    try {
        ReadXLS(&cds, u"\""_qs + text + u"\""_qs, false, true, 0, false, QString(), QString(), false);
        ADD_FAILURE() << "no error";
    } catch (const kw::Exception &e) {
        // The path was passed in quotes and the message shows it without them, so they are removed
        // before the file is opened.
        EXPECT_EQ(e.message(), QStringLiteral("Не могу прочитать книгу Excel: ") + text +
                                   u" - файл не является книгой Excel"_qs);
    }
    EXPECT_FALSE(cds.ControlsDisabled());
    // An ".xls" name over ".xlsx" content is read; the quotes around a name are dropped.
    const QString renamed = tmp.file(QStringLiteral("renamed.xls"));
    ASSERT_TRUE(QFile::copy(fixture(QStringLiteral("price.xlsx")), renamed));
    // No sheet is named, so the active sheet "Остатки" is read and gives its 3 records. The same
    // dataset is used after two failed calls.
    EXPECT_TRUE(ReadXLS(&cds, u"\""_qs + renamed + u"\""_qs, false, true, 0, false, QString(), QString(), false));
    EXPECT_EQ(cds.RecordCount(), 3);
}

TEST(ReadXLS, ReplacesWhatTheDestinationHeld)
{
    TClientDataSet cds;
    // The dataset starts open, with another structure and one posted record. Neither the old field
    // nor the old record may survive the reading.
    cds.FieldDefs.Add(u"OLD"_qs, ftInteger);
    cds.CreateDataSet();
    cds.Append();
    cds.Fields(0)->setAsInteger(1);
    cds.Post();
    ASSERT_TRUE(ReadXLS(&cds, fixture(u"price.xls"_qs), false, true, 0, false, QString(), QString(), false, nullptr,
                        false, xfcDefault, u"Остатки"_qs));
    EXPECT_EQ(fieldNames(cds), (QStringList{u"Код"_qs, u"Остаток"_qs}));
    EXPECT_EQ(cds.RecordCount(), 3);
}

TEST(ReadXLS, WaitWindowProgressAndStop)
{
    // The throttle is a setting shared by the whole program, so it is set to 40 again at the end
    // of the test.
    kw::detail::setWaitThrottleMs(0);
    // The reader's own window: created, shown and freed.
    {
        TClientDataSet cds;
        // The count is compared before and after because the reader makes its own window when it
        // gets none, and must not leave it behind.
        const int before = GetWaitFormCount();
        EXPECT_TRUE(ReadXLS(&cds, fixture(u"price.xlsx"_qs), false, true, 3, false, QString(), QString(), true, nullptr,
                            true, xfcDefault, u"Прайс"_qs));
        EXPECT_EQ(GetWaitFormCount(), before);
        EXPECT_EQ(cds.RecordCount(), 10);
    }
    // A caller's window is used and left alone; a stop keeps the records posted so far.
    for (bool useOle : {false, true}) {
        for (bool oldMethod : {false, true}) {
            // The old method is tried only together with the OLE flag, which leaves three ways to
            // run: built-in, range and cell walk.
            if (!useOle && oldMethod)
                continue;
            TMyWait wait(u"Загрузка"_qs, nullptr, nullptr, true);
            TClientDataSet cds;
            // Asks for the stop from inside the reading, right after the third record is posted,
            // so the moment is exact in all three ways.
            cds.AfterPost = [&](TDataSet &ds) {
                if (ds.RecordCount() == 3)
                    wait.SetStopped(true);
            };
            // A stop is reported by the result false and not by an exception.
            EXPECT_FALSE(ReadXLS(&cds, fixture(u"price.xls"_qs), useOle, true, 3, oldMethod, QString(), QString(), true,
                                 &wait, true, xfcDefault, u"Прайс"_qs));
            EXPECT_EQ(cds.RecordCount(), 3);
            // Browse state shows that no half-filled record is left open after the stop.
            EXPECT_EQ(cds.State(), dsBrowse);
            EXPECT_FALSE(cds.ControlsDisabled());
            EXPECT_EQ(wait.AdvancedText(), QString());
            EXPECT_EQ(wait.ProgressBarMax(), 100);
            // Integer arithmetic: 300 / 14 gives 21. The share is taken of all 14 sheet rows and
            // not of the 10 that can become records.
            EXPECT_EQ(wait.ProgressBarPos(), 3 * 100 / 14);  // 3 records, 14 rows on the sheet
        }
    }
    // Without CanStop a stopped window is not asked.
    {
        TMyWait wait(u"Загрузка"_qs, nullptr, nullptr, true);
        wait.SetStopped(true);
        TClientDataSet cds;
        EXPECT_TRUE(ReadXLS(&cds, fixture(u"price.xls"_qs), false, true, 3, false, QString(), QString(), true, &wait,
                            false, xfcDefault, u"Прайс"_qs));
        EXPECT_EQ(cds.RecordCount(), 10);
    }
    kw::detail::setWaitThrottleMs(40);
}

}  // namespace
