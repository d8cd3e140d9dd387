// Saving datasets into files by name: Excel workbooks read back with openpyxl, dBase tables
// reached through ADO-style connection strings, and TableCopyToTable's formats (Paradox and
// DBF tables, text, client-dataset files, documents) read back with the table engine.

#include "core/kwMessageUnit.h"
#include "core/kwShowHintUnit.h"
#include "grids/kwADO.h"
#include "grids/kwBDE.h"
#include "grids/kwSaveTableToExcel8Unit.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/office/OfficeConverter.h"
#include "platform/office/RtfTableWriter.h"
#include "platform/rtl/CodePages.h"
#include "platform/tables/Session.h"
#include "platform/tables/Table.h"
#include "platform/widgets/Dialogs.h"

#include "support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

using kw::test::TempDirTest;

namespace {

// Text, currency and date-time fields; a zero price in row 2.
void priceList(TClientDataSet &cds)
{
    cds.FieldDefs.Add(QStringLiteral("NAME"), ftString, 40);
    cds.FieldDefs.Add(QStringLiteral("PRICE"), ftCurrency);
    cds.FieldDefs.Add(QStringLiteral("DT"), ftDateTime);
    cds.CreateDataSet();
    // The rows carry the cases the export tests look for: a decimal comma in text, digits with
    // leading zeros that must not become a number, embedded quotes, and a price with three
    // decimals that a two-decimal cell format would hide. Expected cells elsewhere are written out
    // by hand, so changing a row here means changing those too.
    const struct
    {
        const char16_t *name;
        double price;
        int day;
    } rows[] = {{u"Аспирин 0,5 г", 12.5, 1}, {u"00123", 0, 2}, {u"Но-шпа \"форте\"", 1234.567, 3}};
    for (const auto &r : rows) {
        cds.Append();
        cds.Fields(0)->setAsString(QString::fromUtf16(r.name));
        cds.Fields(1)->setAsFloat(r.price);
        // Day 46000 is 9 December 2025 in TDateTime counting, so row 1 holds 46001.5, that is 10
        // December 2025 at 12:00, and row 3 holds 46003.5, 12 December at 12:00. The half day
        // makes a lost time part visible in the tests.
        cds.Fields(2)->setAsDateTime(46000 + r.day + 0.5);   // noon
        cds.Post();
    }
    // Appending leaves the cursor on the last row, so it is moved back and callers start from
    // record 1.
    cds.First();
}

// ID (64-bit), NAME, QTY with a zero in row 2.
void stock(TClientDataSet &cds)
{
    cds.FieldDefs.Add(QStringLiteral("CODE"), ftLargeint);
    cds.FieldDefs.Add(QStringLiteral("NAME"), ftWideString, 30);
    cds.FieldDefs.Add(QStringLiteral("QTY"), ftInteger);
    cds.CreateDataSet();
    // CODE does not start at 1, so it cannot be mistaken for the record numbers that an added ID
    // field receives. The zero quantity of "Вата" is what the tests of empty zeros look at.
    const struct
    {
        qint64 code;
        const char16_t *name;
        int qty;
    } rows[] = {{101, u"Бинт", 5}, {102, u"Вата", 0}, {103, u"Йод", 7}};
    for (const auto &r : rows) {
        cds.Append();
        cds.Fields(0)->setAsLargeInt(r.code);
        cds.Fields(1)->setAsString(QString::fromUtf16(r.name));
        cds.Fields(2)->setAsInteger(r.qty);
        cds.Post();
    }
    cds.First();
}

// The first sheet as openpyxl reads it: cells, formats, bold, frozen panes, widths.
QJsonObject readWorkbook(const QString &path)
{
    // Blank cells are skipped, so a missing key in "cells" means an empty cell. "t" is the Python
    // type taken from the original value, even where "v" has become ISO text. Pure time values are
    // not datetime objects; they pass the isinstance test by and are turned into text by the
    // default handler of json.dumps.
    static const QString code = QStringLiteral(R"(
import json, sys, datetime, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.worksheets[0]
cells = {}
for row in ws.iter_rows():
    for c in row:
        if c.value is None:
            continue
        v = c.value
        if isinstance(v, datetime.datetime):
            v = v.isoformat()
        cells[c.coordinate] = {"v": v, "t": type(c.value).__name__, "f": c.number_format, "b": bool(c.font.b)}
widths = {k: d.width for k, d in ws.column_dimensions.items()}
print(json.dumps({"cells": cells, "freeze": ws.freeze_panes, "widths": widths}, default=lambda o: o.isoformat()))
)");
    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), code, path});
    // waitForFinished also returns false when the interpreter could not be started, so that case
    // and a 60-second timeout both land here. The failure is non-fatal: the caller goes on with an
    // empty object, and its own cell checks then fail as well.
    if (!py.waitForFinished(60000) || py.exitCode() != 0) {
        ADD_FAILURE() << "openpyxl could not read " << path.toStdString() << ": "
                      << py.readAllStandardError().toStdString();
        return {};
    }
    return QJsonDocument::fromJson(py.readAllStandardOutput()).object();
}

// A reference that is not in the workbook passes through as an undefined value and ends as an
// empty object, so isEmpty() on the result is the test for a blank cell. The same result comes
// from a workbook that could not be read, which readWorkbook has already reported.
QJsonObject cell(const QJsonObject &book, const char *ref)
{
    return book.value(QStringLiteral("cells")).toObject().value(QString::fromLatin1(ref)).toObject();
}

// An xlsx workbook is a ZIP package, and ZIP files begin with the letters PK. The name plays no
// part, which lets the tests recognise xlsx content under an .xls name. A file that cannot be
// opened gives false.
bool isZip(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && f.read(2) == "PK";
}

// Texts of the message boxes the call shows.
class Boxes
{
public:
    Boxes()
    {
        // The handler closes each dialog with result 1 so that a test does not wait for a user.
        // Text is taken from TMessageForm dialogs; another kind of dialog is closed without
        // leaving a trace in texts.
        kw::widgets::setDefaultModalAnswer([this](QDialog *d) {
            if (auto *m = qobject_cast<TMessageForm *>(d))
                texts << m->Labmess->text();
            d->done(1);
        });
    }
    // The handler holds a pointer to this object, so it has to be removed before the object goes
    // away; a later dialog would otherwise write into a dead list.
    ~Boxes() { kw::widgets::clearModalAnswers(); }
    QStringList texts;
};

// LibreOffice taken away for the length of a test.
class NoOffice
{
public:
    NoOffice() { kw::office::OfficeConverter::setProgramOverride(QString()); }
    // Passing nullopt lifts the override instead of setting another one, so tests that run later
    // see the real installation again. Keep the object as a named local: a temporary would end the
    // override at once.
    ~NoOffice() { kw::office::OfficeConverter::setProgramOverride(std::nullopt); }
};

// Collects the texts of the alerts now on the stack, skipping empty slots. Alerts pile up over a
// test, so a check that a message is absent has to come before the call that produces it.
QStringList alertTexts()
{
    QStringList r;
    for (int i = 0; i < AlertStack().Count(); ++i)
        if (AlertStack().Item(i))
            r << AlertStack().Item(i)->MessageText();
    return r;
}

// The hook is a plain function and cannot capture a fixture, so the names it receives go into this
// list at namespace scope. ExcelExport::SetUp empties it, which keeps one test's files out of the
// next test's checks.
QStringList openedFiles;
int recordOpened(const QString &f)
{
    openedFiles << f;
    return 42;
}

class ExcelExport : public TempDirTest
{
protected:
    void SetUp() override
    {
        // With zero animation steps the alerts need no animation time during a test. TearDown sets
        // the count to 30 again, because the setting is global and outlives the fixture.
        kw::detail::setAlertAnimationSteps(0);
        openedFiles.clear();
        // From here on a request to open the finished workbook ends in recordOpened, so the tests
        // can see which name was passed without starting a spreadsheet program.
        SetOpenResultHook(&recordOpened);
    }
    void TearDown() override
    {
        SetOpenResultHook(nullptr);
        // Closes the alerts of this test, since the stack is shared and alertTexts() in the next
        // test would otherwise still list them.
        CloseHints();
        kw::detail::setAlertAnimationSteps(30);
    }
};

TEST_F(ExcelExport, BuiltInWriterGivesFormatsBoldHeaderAndFrozenPanes)
{
    TClientDataSet cds;
    priceList(cds);
    // The export starts with the cursor on row 2, yet cells A2 to A4 must hold rows 1 to 3. An
    // export that began at the current record would lose the first row.
    cds.setRecNo(2);
    const QString file = tmp.file(QStringLiteral("price.xlsx"));
    // A quoted name is accepted; an old file of that name is replaced.
    tmp.write(QStringLiteral("price.xlsx"), "old");
    // The fifth argument asks for the result to be opened. The hook must then have received the
    // name without the quotes it was passed with here.
    SaveDatasetToExcel(u'"' + file + u'"', &cds, nullptr, nullptr, true);
    EXPECT_TRUE(cds.Active());
    ASSERT_TRUE(isZip(file));
    EXPECT_EQ(openedFiles, QStringList{file});
    // Nothing else is left in the folder (no text file, no half-written workbook).
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("price.xlsx")});

    const QJsonObject book = readWorkbook(file);
    // Freezing at A2 keeps what lies above row 2 in place, which is the header row, and freezes no
    // column.
    EXPECT_EQ(book.value(QStringLiteral("freeze")).toString(), QStringLiteral("A2"));
    for (const char *ref : {"A1", "B1", "C1"})
        EXPECT_TRUE(cell(book, ref).value(QStringLiteral("b")).toBool()) << ref;
    EXPECT_EQ(cell(book, "A1").value(QStringLiteral("v")).toString(), QStringLiteral("NAME"));
    EXPECT_FALSE(cell(book, "A2").value(QStringLiteral("b")).toBool());

    struct Case
    {
        const char *ref;
        QString type;
        QString format;
        QJsonValue value;
    };
    const Case cases[] = {
        {"A2", QStringLiteral("str"), QStringLiteral("@"), QStringLiteral("Аспирин 0,5 г")},
        // A text column keeps leading zeros.
        {"A3", QStringLiteral("str"), QStringLiteral("@"), QStringLiteral("00123")},
        {"A4", QStringLiteral("str"), QStringLiteral("@"), QStringLiteral("Но-шпа \"форте\"")},
        {"B2", QStringLiteral("float"), QStringLiteral("#0.00"), 12.5},
        {"B3", QStringLiteral("int"), QStringLiteral("#0.00"), 0},
        {"B4", QStringLiteral("float"), QStringLiteral("#0.00"), 1234.567},
        {"C2", QStringLiteral("datetime"), QStringLiteral("dd/mm/yyyy"), QStringLiteral("2025-12-10T12:00:00")},
        {"C4", QStringLiteral("datetime"), QStringLiteral("dd/mm/yyyy"), QStringLiteral("2025-12-12T12:00:00")},
    };
    // Type, format and value are checked apart because each can go wrong alone. B4 must still hold
    // 1234.567 although its format displays two decimals, and the zero in B3 must exist as a
    // number: openpyxl reads a whole number as int, hence the different type from B2.
    for (const Case &c : cases) {
        const QJsonObject v = cell(book, c.ref);
        EXPECT_EQ(v.value(QStringLiteral("t")).toString(), c.type) << c.ref;
        EXPECT_EQ(v.value(QStringLiteral("f")).toString(), c.format) << c.ref;
        // JSON numbers are stored as doubles, so this branch takes the prices, including the
        // integer zero, and compares with a tolerance for rounding. Text and the ISO form of dates
        // go to the string comparison.
        if (c.value.isDouble())
            EXPECT_DOUBLE_EQ(v.value(QStringLiteral("v")).toDouble(), c.value.toDouble()) << c.ref;
        else
            EXPECT_EQ(v.value(QStringLiteral("v")).toString(), c.value.toString()) << c.ref;
    }
    // Columns fitted to their widest text: the long names wider than the dates.
    const QJsonObject widths = book.value(QStringLiteral("widths")).toObject();
    EXPECT_GT(widths.value(QStringLiteral("A")).toDouble(), widths.value(QStringLiteral("C")).toDouble());
    // The longest name, Но-шпа "форте" with its quotes, has 14 characters, so the column must be
    // at least 14 * 1.1 = 15.4 wide.
    EXPECT_GE(widths.value(QStringLiteral("A")).toDouble(), 14 * 1.1);
}

TEST_F(ExcelExport, ChosenFieldsZerosAsEmptyAndFormatsByType)
{
    TClientDataSet cds;
    cds.FieldDefs.Add(QStringLiteral("N"), ftInteger);
    cds.FieldDefs.Add(QStringLiteral("F"), ftFloat);
    cds.FieldDefs.Add(QStringLiteral("T"), ftTime);
    cds.FieldDefs.Add(QStringLiteral("D"), ftDate);
    cds.FieldDefs.Add(QStringLiteral("B"), ftBoolean);
    cds.CreateDataSet();
    cds.Append();
    cds.Fields(0)->setAsInteger(0);
    cds.Fields(1)->setAsFloat(2.125);
    // A time is the fraction of a day, so 0.75 stands for 18:00. The date below has no fraction:
    // 46001 is 10 December 2025.
    cds.Fields(2)->setAsDateTime(0.75);
    cds.Fields(3)->setAsDateTime(46001);
    cds.Fields(4)->setAsBoolean(true);
    cds.Post();
    const QString file = tmp.file(QStringLiteral("chosen.xlsx"));
    // Headers from the list; a name that is no field gives a column without a format.
    const QStringList fields{QStringLiteral("F=Цена"), QStringLiteral("N"), QStringLiteral("T"), QStringLiteral("D"),
                             QStringLiteral("B"), QStringLiteral("NOFIELD=Пусто")};
    // The list sets the column order, not the dataset: F is the second field but lands in column
    // A, and N moves to column B. An entry "field=header" renames the column, while a bare name
    // serves as its own header. The last argument turns zeros into empty cells, so the 0 in N must
    // leave B2 blank.
    SaveDatasetToExcel(file, &cds, &fields, nullptr, false, true);
    // The fifth argument was false here, so the hook must not have been called.
    EXPECT_TRUE(openedFiles.isEmpty());
    const QJsonObject book = readWorkbook(file);
    EXPECT_EQ(cell(book, "A1").value(QStringLiteral("v")).toString(), QStringLiteral("Цена"));
    EXPECT_EQ(cell(book, "F1").value(QStringLiteral("v")).toString(), QStringLiteral("Пусто"));
    EXPECT_EQ(cell(book, "A2").value(QStringLiteral("f")).toString(), QStringLiteral("#.###"));
    EXPECT_DOUBLE_EQ(cell(book, "A2").value(QStringLiteral("v")).toDouble(), 2.125);
    // p0asNULL: the zero is left out.
    EXPECT_TRUE(cell(book, "B2").isEmpty());
    EXPECT_EQ(cell(book, "C2").value(QStringLiteral("f")).toString(), QStringLiteral("HH:MM:SS"));
    EXPECT_EQ(cell(book, "D2").value(QStringLiteral("f")).toString(), QStringLiteral("dd/mm/yyyy"));
    EXPECT_EQ(cell(book, "E2").value(QStringLiteral("f")).toString(), QStringLiteral("General"));
    // The column without a field holds the entry's name as text, in the general format.
    EXPECT_EQ(cell(book, "F2").value(QStringLiteral("v")).toString(), QStringLiteral("NOFIELD"));

    // The same list as one text.
    const QString file1 = tmp.file(QStringLiteral("chosen1.xlsx"));
    // The text form accepts both the semicolon and the comma as separators, so this string gives
    // three entries. Cell D1 is checked further down to show that no fourth column appears.
    SaveDatasetToExcel1(file1, &cds, QStringLiteral("F=Цена;N,NOFIELD=Пусто"), nullptr, false, true);
    const QJsonObject book1 = readWorkbook(file1);
    EXPECT_EQ(cell(book1, "A1").value(QStringLiteral("v")).toString(), QStringLiteral("Цена"));
    EXPECT_EQ(cell(book1, "B1").value(QStringLiteral("v")).toString(), QStringLiteral("N"));
    EXPECT_EQ(cell(book1, "C1").value(QStringLiteral("v")).toString(), QStringLiteral("Пусто"));
    EXPECT_TRUE(cell(book1, "D1").isEmpty());
    EXPECT_EQ(cell(book1, "A2").value(QStringLiteral("f")).toString(), QStringLiteral("#.###"));

    // The format table by field type.
    const std::pair<TFieldType, QString> types[] = {
        {ftString, QStringLiteral("@")},        {ftMemo, QStringLiteral("@")},    {ftWideString, QStringLiteral("@")},
        {ftSmallint, QStringLiteral("0")},      {ftWord, QStringLiteral("0")},    {ftAutoInc, QStringLiteral("0")},
        {ftLargeint, QStringLiteral("0")},      {ftFloat, QStringLiteral("#.###")},
        {ftCurrency, QStringLiteral("#0.00")},  {ftDate, QStringLiteral("dd/mm/yyyy")},
        {ftDateTime, QStringLiteral("dd/mm/yyyy")}, {ftTime, QStringLiteral("HH:MM:SS")},
        {ftBoolean, QString()},                 {ftBCD, QString()},               {ftBlob, QString()}};
    // An empty expected string means that ExcelColumnFormat names no format for the type. Such a
    // column is left with the spreadsheet's General format, as cell E2 showed for the Boolean
    // field.
    for (const auto &[t, f] : types)
        EXPECT_EQ(ExcelColumnFormat(t), f) << fieldTypeName(t).toStdString();
}

// Days a workbook has no serial number for (before 1 January 1900) go out as the program's
// date text; logical values as the spreadsheet's own.
TEST_F(ExcelExport, EarlyDatesAsTextAndLogicalValuesAsBooleans)
{
    TClientDataSet cds;
    cds.FieldDefs.Add(QStringLiteral("D"), ftDate);
    cds.FieldDefs.Add(QStringLiteral("DT"), ftDateTime);
    cds.FieldDefs.Add(QStringLiteral("B"), ftBoolean);
    cds.CreateDataSet();
    // TDateTime day 1 is 31.12.1899 and day 2 is 01.01.1900. Excel's calendar contains a 29
    // February 1900 that did not exist, so its serials run one behind TDateTime until then: day 2
    // has to be stored as serial 1, while from 1 March 1900 both count 61. Rows 2 and 3 sit on the
    // two sides of that step.
    const struct
    {
        double date;
        double stamp;
        bool flag;
    } rows[] = {
        {1, 1.5, true},                                        // 31.12.1899
        {2, 2.25, false},                                      // 01.01.1900
        {61, 61.5, true},                                      // 01.03.1900
        {double(TDateTime::encodeDate(1812, 9, 7)), 46001.5, false},
    };
    for (const auto &r : rows) {
        cds.Append();
        cds.Fields(0)->setAsDateTime(r.date);
        cds.Fields(1)->setAsDateTime(r.stamp);
        cds.Fields(2)->setAsBoolean(r.flag);
        cds.Post();
    }
    const QString file = tmp.file(QStringLiteral("dates.xlsx"));
    SaveDatasetToExcel(file, &cds);
    const QJsonObject book = readWorkbook(file);
    // The choice between text and date is made per cell, not per column: D holds text in rows 2
    // and 5 and real dates in rows 3 and 4. A text date carries a time when the field is a
    // date-time one, so 1.5 becomes "31.12.1899 12:00:00", while 2.25 remains a number and reads
    // back as 06:00.
    const struct
    {
        const char *ref;
        QString type;
        QJsonValue value;
    } cases[] = {
        {"A2", QStringLiteral("str"), QStringLiteral("31.12.1899")},
        {"B2", QStringLiteral("str"), QStringLiteral("31.12.1899 12:00:00")},
        {"A3", QStringLiteral("datetime"), QStringLiteral("1900-01-01T00:00:00")},
        {"B3", QStringLiteral("datetime"), QStringLiteral("1900-01-01T06:00:00")},
        {"A4", QStringLiteral("datetime"), QStringLiteral("1900-03-01T00:00:00")},
        {"A5", QStringLiteral("str"), QStringLiteral("07.09.1812")},
        {"C2", QStringLiteral("bool"), true},
        {"C3", QStringLiteral("bool"), false},
        {"C5", QStringLiteral("bool"), false},
    };
    for (const auto &c : cases) {
        const QJsonObject v = cell(book, c.ref);
        EXPECT_EQ(v.value(QStringLiteral("t")).toString(), c.type) << c.ref;
        // The JSON values are compared with their type, so a logical cell stored as the number 1
        // would not pass for true.
        EXPECT_EQ(v.value(QStringLiteral("v")), c.value) << c.ref;
    }
}

// The last argument of the second call asks for output through Excel itself. The book must still
// be written, with the same cells as the built-in result, and an alert must tell the user which
// writer was used. The alert is first checked to be absent after the plain call, because the stack
// keeps earlier messages.
TEST_F(ExcelExport, OleRequestWritesTheSameCellsAndSaysSo)
{
    TClientDataSet cds;
    priceList(cds);
    const QString builtIn = tmp.file(QStringLiteral("a.xlsx"));
    const QString ole = tmp.file(QStringLiteral("b.xlsx"));
    SaveDatasetToExcel(builtIn, &cds);
    EXPECT_FALSE(alertTexts().contains(QStringLiteral("MS Excel недоступен: книга сохранена встроенным модулем")));
    SaveDatasetToExcel(ole, &cds, nullptr, nullptr, false, false, true);
    EXPECT_TRUE(alertTexts().contains(QStringLiteral("MS Excel недоступен: книга сохранена встроенным модулем")));
    const QJsonObject a = readWorkbook(builtIn), b = readWorkbook(ole);
    // Two unreadable workbooks would both give empty objects and compare equal, so one of them is
    // first shown to have content.
    EXPECT_FALSE(a.value(QStringLiteral("cells")).toObject().isEmpty());
    EXPECT_EQ(a.value(QStringLiteral("cells")), b.value(QStringLiteral("cells")));
    // The dataset stays open and where it was.
    EXPECT_TRUE(cds.Active());
}

TEST_F(ExcelExport, ClassicNameWithoutLibreOfficeHoldsXlsxContent)
{
    // Declared first so that the override covers the whole test. The capital letters in the file
    // name below also show that the extension is matched without regard to case and that the name
    // is kept as given.
    NoOffice none;
    TClientDataSet cds;
    priceList(cds);
    const QString file = tmp.file(QStringLiteral("PRICE.XLS"));
    SaveDatasetToExcel(file, &cds);
    ASSERT_TRUE(isZip(file));
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("PRICE.XLS")});
    // The user is told what the file holds and why.
    const QStringList alerts = alertTexts();
    // The first check builds the expected message with the converter's own function, so it follows
    // changes in the wording. The check after it uses a literal fragment and would catch an error
    // inside that function.
    EXPECT_TRUE(alerts.contains(kw::office::OfficeConverter::keptAsXlsxText(file, QStringLiteral("LibreOffice не установлен"))))
        << alerts.join(u'|').toStdString();
    EXPECT_TRUE(alerts.join(u'|').contains(QStringLiteral("PRICE.XLS\" сохранена в формате XLSX")));
    // openpyxl goes by the name: a copy under ".xlsx" shows the content.
    ASSERT_TRUE(QFile::copy(file, tmp.file(QStringLiteral("copy.xlsx"))));
    EXPECT_EQ(cell(readWorkbook(tmp.file(QStringLiteral("copy.xlsx"))), "B2").value(QStringLiteral("f")).toString(),
              QStringLiteral("#0.00"));
}

TEST_F(ExcelExport, ClassicNameWithLibreOfficeIsAnExcel97File)
{
    // The test needs a real conversion, so it is skipped on machines where the converter cannot
    // produce xls; the previous test covers that situation.
    if (!kw::office::OfficeConverter::canConvertTo(QStringLiteral("xls")))
        GTEST_SKIP() << "LibreOffice Calc is not installed";
    TClientDataSet cds;
    priceList(cds);
    const QString file = tmp.file(QStringLiteral("price.xls"));
    SaveDatasetToExcel(file, &cds);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The compound-document signature of the classic format.
    EXPECT_EQ(f.read(8).toHex(), QByteArray("d0cf11e0a1b11ae1"));
    // The classic file must be the sole file in the folder, so an xlsx left over from the
    // conversion would fail here.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("price.xls")});
}

TEST_F(ExcelExport, FailuresNameTheFileAndTheStep)
{
    // A closed table: the call opens it and closes it again, after an error too.
    {
        // The inner block ends the life of the client dataset once its rows are in src.dbf. The
        // TTable below then works from that file and starts out closed, which the client dataset
        // could not show.
        TClientDataSet src;
        priceList(src);
        ASSERT_TRUE(TableCopyD(tmp.file(QStringLiteral("src.dbf")), &src, false, QString(), false));
    }
    TTable cds;
    cds.TableName = tmp.file(QStringLiteral("src.dbf"));
    try {
        SaveDatasetToExcel(tmp.file(QStringLiteral("no/such/folder/x.xlsx")), &cds);
        // Reached when the export raises nothing. ADD_FAILURE records the problem and goes on, so
        // the state check after the block still runs.
        ADD_FAILURE() << "no error";
    } catch (const kw::Exception &e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("no/such/folder/x.xlsx"))) << e.message().toStdString();
    }
    // The dataset is back in its state after the error too.
    EXPECT_FALSE(cds.Active());
    // A folder standing where the file should go: the save step fails with its label.
    QDir().mkpath(tmp.file(QStringLiteral("taken.xlsx/inner")));
    try {
        SaveDatasetToExcel(tmp.file(QStringLiteral("taken.xlsx")), &cds);
        ADD_FAILURE() << "no error";
    } catch (const kw::Exception &e) {
        EXPECT_TRUE(e.message().endsWith(QStringLiteral("\r(SaveAs)"))) << e.message().toStdString();
    }
    EXPECT_FALSE(cds.Active());
    EXPECT_TRUE(QFileInfo(tmp.file(QStringLiteral("taken.xlsx/inner"))).isDir());
}

// --- ADO-style dBase tables -------------------------------------------------------------

class AdoTables : public TempDirTest
{
};

TEST_F(AdoTables, DbfTableNamesAndConnectionStrings)
{
    TADOTable t;
    // The quoted full path is split: the file name goes into CommandText in square brackets, and
    // the folder, with its closing slash, into the data source of the connection string.
    SetDbfAdoTable(&t, u'"' + tmp.file(QStringLiteral("PRICE.DBF")) + u'"');
    EXPECT_EQ(t.CommandText, QStringLiteral("[PRICE.DBF]"));
    const QString expected =
        QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source= \"") + tmp.path() + QStringLiteral("/\"")
        + QStringLiteral(";Extended Properties=\"Driver={Microsoft dbase Driver};UID=;SourceDB=;SourceType=DBF;"
                         "Exclusive=No;BackgroundFetch=Yes;Collate=RUSSIAN;Null=Yes;Deleted=Yes\";"
                         "Persist Security Info=False;Jet OLEDB:Engine Type=17");
    EXPECT_EQ(t.ConnectionString, expected);
    EXPECT_EQ(AdoDbfFolder(t.ConnectionString), tmp.path() + u'/');

    // A table with a connection string: only the data source changes.
    QDir().mkpath(tmp.file(QStringLiteral("other")));
    SetDbfAdoTable(&t, tmp.file(QStringLiteral("other/GOODS.DBF")));
    EXPECT_EQ(t.CommandText, QStringLiteral("[GOODS.DBF]"));
    // The expected text is the first string with one part exchanged, so a change to the provider,
    // the extended properties or the engine type would fail. The two ways of writing differ by a
    // space: a new string has "Data Source= " before the quote, a replaced source has "Data
    // Source=". AdoDbfFolder has to read both.
    QString changed = expected;
    changed.replace(QStringLiteral("Data Source= \"") + tmp.path() + QStringLiteral("/\""),
                    QStringLiteral("Data Source=\"") + tmp.file(QStringLiteral("other/")) + u'"');
    EXPECT_EQ(t.ConnectionString, changed);
    EXPECT_EQ(AdoDbfFolder(t.ConnectionString), tmp.file(QStringLiteral("other/")));

    // A folder given apart from the name.
    TADOTable u;
    SetDbfAdoTable(&u, QStringLiteral("STOCK.DBF"), tmp.path() + u'/');
    EXPECT_EQ(u.CommandText, QStringLiteral("[STOCK.DBF]"));
    EXPECT_EQ(AdoDbfFolder(u.ConnectionString), tmp.path() + u'/');

    // The type codes, including the kinds left open.
    const std::pair<TFieldType, int> codes[] = {
        {ftString, 202}, {ftFixedChar, 202}, {ftWideString, 202}, {ftSmallint, 2},   {ftInteger, 3},
        {ftAutoInc, 3},  {ftLargeint, 3},    {ftWord, 18},        {ftBoolean, 11},   {ftFloat, 5},
        {ftCurrency, 5}, {ftBCD, 5},         {ftDate, 7},         {ftDateTime, 7},   {ftTime, 7},
        {ftBytes, 128},  {ftVarBytes, 204},  {ftMemo, 201},       {ftBlob, 205},     {ftGraphic, 205},
        {ftGuid, 0},     {ftTimeStamp, 0},   {ftVariant, 0},      {ftFMTBcd, 131},   {ftWideMemo, 203}};
    // Several field types share a code, so the mapping cannot be turned back: ftLargeint gives 3
    // just as ftInteger does, and the three date and time types give 7. ftGuid, ftTimeStamp and
    // ftVariant give 0.
    for (const auto &[type, code] : codes)
        EXPECT_EQ(AdoColumnType(type), code) << fieldTypeName(type).toStdString();
}

TEST_F(AdoTables, ExportReplacesRowsOrRecreatesTheTable)
{
    const QString cs = DbfAdoConnectionString(tmp.path() + u'/');
    // An existing table of its own structure.
    {
        // The target differs from the source on purpose: it has no CODE, it has an extra NOTE, and
        // NAME comes first. The block closes the table before the export has to work on the same
        // file.
        TTable t;
        t.TableName = tmp.file(QStringLiteral("STOCK.DBF"));
        t.FieldDefs.Add(QStringLiteral("NAME"), ftString, 12);
        t.FieldDefs.Add(QStringLiteral("QTY"), ftInteger);
        t.FieldDefs.Add(QStringLiteral("NOTE"), ftString, 5);
        t.CreateTable();
        t.Open();
        for (int i = 0; i < 5; ++i) {
            t.Append();
            t.Fields(0)->setAsString(QStringLiteral("old%1").arg(i));
            t.Post();
        }
    }
    TClientDataSet cds;
    stock(cds);
    // With false as the last argument an existing table keeps its structure and only its rows are
    // exchanged: five old records become three. Values go to columns by name, since NAME is field
    // 1 in the source and field 0 in the target; CODE finds no column and is dropped.
    ExportDataSetToAdo(&cds, QStringLiteral("STOCK.DBF"), cs, false);
    {
        TTable t;
        t.TableName = tmp.file(QStringLiteral("STOCK.DBF"));
        t.Open();
        EXPECT_EQ(t.FieldNames(), (QStringList{QStringLiteral("NAME"), QStringLiteral("QTY"), QStringLiteral("NOTE")}));
        ASSERT_EQ(t.RecordCount(), 3);
        EXPECT_EQ(t.Fields(0)->AsString(), QStringLiteral("Бинт"));
        t.Last();
        EXPECT_EQ(t.Fields(1)->AsInteger(), 7);
    }
    // Created anew from the dataset's fields.
    ExportDataSetToAdo(&cds, QStringLiteral("STOCK.DBF"), cs, true);
    {
        TADOTable t;
        SetDbfAdoTable(&t, tmp.file(QStringLiteral("STOCK.DBF")));
        EXPECT_TRUE(AdoTableExists(&t));
        t.Open();
        EXPECT_EQ(t.FieldNames(), (QStringList{QStringLiteral("CODE"), QStringLiteral("NAME"), QStringLiteral("QTY")}));
        ASSERT_EQ(t.RecordCount(), 3);
        EXPECT_EQ(t.Fields(0)->AsLargeInt(), 101);
        // The table is closed before it is dropped, so the file is no longer in use when
        // AdoDropTable deletes it.
        t.Close();
        AdoDropTable(&t);
        EXPECT_FALSE(AdoTableExists(&t));
        EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("STOCK.DBF"))));
    }
    // A missing table is created.
    ExportDataSetToAdo(&cds, QStringLiteral("NEW"), cs, false);
    EXPECT_TRUE(QFileInfo::exists(tmp.file(QStringLiteral("NEW.DBF"))));
}

TEST_F(AdoTables, OtherSourcesAndOddNamesAreRefused)
{
    TClientDataSet cds;
    stock(cds);
    const QString cs = DbfAdoConnectionString(tmp.path() + u'/');
    const QString notDbase = QStringLiteral("Источник данных ADO недоступен: поддерживаются только таблицы dBase (DBF)");
    // The second entry uses the same Jet provider as a dBase connection but points to an .mdb
    // file, so the provider name alone must not be enough to accept a source.
    const QString sources[] = {
        QStringLiteral("Provider=SQLOLEDB.1;Data Source=server;Initial Catalog=db"),
        QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + tmp.file(QStringLiteral("a.mdb")),
        QString()};
    for (const QString &s : sources) {
        try {
            ExportDataSetToAdo(&cds, QStringLiteral("X.DBF"), s, true);
            ADD_FAILURE() << s.toStdString();
        } catch (const kw::Exception &e) {
            EXPECT_EQ(e.message(), notDbase) << s.toStdString();
        }
    }
    tmp.write(QStringLiteral("keep.dbf"), "keep");
    // The table name is put between square brackets and joined to the folder of the connection
    // string. Names with brackets, with either kind of slash or with ".." must therefore raise an
    // error, even though the last argument asks for the table to be created anew.
    const QString names[] = {QStringLiteral("X]; drop"), QStringLiteral("[X.DBF]"), QStringLiteral("../keep.dbf"),
                             QStringLiteral("sub/X.DBF"), QStringLiteral("sub\\X.DBF"), QStringLiteral("..")};
    for (const QString &n : names) {
        EXPECT_THROW(ExportDataSetToAdo(&cds, n, cs, true), kw::Exception) << n.toStdString();
    }
    // After the refusals the folder must still list just the file placed there beforehand, so no
    // X.DBF was created along the way.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files), QStringList{QStringLiteral("keep.dbf")});
}

// --- TableCopyToTable -----------------------------------------------------------------

class TableCopyTest : public TempDirTest
{
protected:
    void SetUp() override { kw::detail::setAlertAnimationSteps(0); }
    // The alerts and the animation count are global, so both are put in order here for the tests
    // that follow.
    void TearDown() override
    {
        CloseHints();
        kw::detail::setAlertAnimationSteps(30);
    }
};

TEST_F(TableCopyTest, NoExtensionGivesALevelSevenParadoxTable)
{
    TClientDataSet cds;
    stock(cds);
    // The third argument leaves zeros empty when true, and the fourth names a record-number field
    // to add; neither is wanted here. The name has no extension, and the result is looked for as
    // PRICE.DB.
    ASSERT_TRUE(TableCopyD(tmp.file(QStringLiteral("PRICE")), &cds, false, QString(), false));
    TTable t;
    t.TableName = tmp.file(QStringLiteral("PRICE.DB"));
    t.Open();
    EXPECT_EQ(t.ActualType(), ttParadox);
    EXPECT_EQ(t.TableLevel, 7);
    ASSERT_EQ(t.RecordCount(), 3);
    // The 64-bit code became a 32-bit integer column, the wide string a string.
    EXPECT_EQ(t.FieldByName(QStringLiteral("CODE")).DataType(), ftInteger);
    EXPECT_EQ(t.FieldByName(QStringLiteral("NAME")).DataType(), ftString);
    EXPECT_EQ(t.FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("Бинт"));
    // The dataset is where it was and open.
    EXPECT_TRUE(cds.Active());
}

TEST_F(TableCopyTest, IdFieldNumbersTheRecords)
{
    TClientDataSet cds;
    stock(cds);
    struct Case
    {
        QString name;
        TTableType type;
        TFieldType idType;
        bool keyed;
    };
    // The same request gives different columns: Paradox gets an auto-increment field that is also
    // the key, dBase a plain integer without a key. The two targets differ in their extension, so
    // the second does not overwrite the first.
    const Case cases[] = {{QStringLiteral("ids.db"), ttParadox, ftAutoInc, true},
                          {QStringLiteral("ids.dbf"), ttDBase, ftInteger, false}};
    for (const Case &c : cases) {
        ASSERT_TRUE(TableCopyD(tmp.file(c.name), &cds, false, QStringLiteral("ID"), false)) << c.name.toStdString();
        TTable t;
        t.TableName = tmp.file(c.name);
        t.Open();
        EXPECT_EQ(t.ActualType(), c.type);
        EXPECT_EQ(t.Fields(0)->FieldName(), QStringLiteral("ID"));
        // A dBase integer column (N 11) reads back as a whole number of either width.
        const TFieldType idType = t.Fields(0)->DataType() == ftLargeint ? ftInteger : t.Fields(0)->DataType();
        EXPECT_EQ(idType, c.idType) << c.name.toStdString();
        EXPECT_EQ(t.KeyFieldCount(), c.keyed ? 1 : 0) << c.name.toStdString();
        QList<int> ids;
        QStringList names;
        // The numbers must run 1, 2, 3 in source order, with the names checked beside them so that
        // a shifted or reordered copy is noticed.
        for (t.First(); !t.Eof(); t.Next()) {
            ids << t.Fields(0)->AsInteger();
            names << t.FieldByName(QStringLiteral("NAME")).AsString();
        }
        EXPECT_EQ(ids, (QList<int>{1, 2, 3})) << c.name.toStdString();
        EXPECT_EQ(names, (QStringList{QStringLiteral("Бинт"), QStringLiteral("Вата"), QStringLiteral("Йод")}));
    }
    // A keyed Paradox table keeps its primary index in a .px file next to it. Either case of the
    // extension is accepted, because file names may be case-sensitive.
    EXPECT_TRUE(QFileInfo::exists(tmp.file(QStringLiteral("ids.px"))) || QFileInfo::exists(tmp.file(QStringLiteral("ids.PX"))))
        << QDir(tmp.path()).entryList().join(u' ').toStdString();
}

TEST_F(TableCopyTest, ZerosLeftEmptyInDbfAndCsv)
{
    TClientDataSet cds;
    stock(cds);
    // Two copies are made with empty zeros and one without. The last shows that a stored 0 is a
    // real value when the option is off, so the null in z.dbf comes from the option and not from
    // the format.
    ASSERT_TRUE(TableCopyD(tmp.file(QStringLiteral("z.dbf")), &cds, true, QString(), false));
    ASSERT_TRUE(TableCopyD(tmp.file(QStringLiteral("z.csv")), &cds, true, QString(), false));
    ASSERT_TRUE(TableCopyD(tmp.file(QStringLiteral("nz.dbf")), &cds, false, QString(), false));
    TTable t;
    t.TableName = tmp.file(QStringLiteral("z.dbf"));
    t.Open();
    t.setRecNo(2);
    EXPECT_TRUE(t.FieldByName(QStringLiteral("QTY")).IsNull());
    EXPECT_EQ(t.FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("Вата"));
    TTable n;
    n.TableName = tmp.file(QStringLiteral("nz.dbf"));
    n.Open();
    n.setRecNo(2);
    EXPECT_FALSE(n.FieldByName(QStringLiteral("QTY")).IsNull());
    EXPECT_EQ(n.FieldByName(QStringLiteral("QTY")).AsInteger(), 0);

    const QStringList lines = kw::fromWin1251(tmp.read(QStringLiteral("z.csv"))).split(QStringLiteral("\r\n"));
    // Three rows and the header need at least four pieces, and the fatal check keeps the indexing
    // below within the list. lines[2] is the second record, whose quantity 0 leaves nothing after
    // the last semicolon.
    ASSERT_GE(lines.size(), 4);
    EXPECT_EQ(lines[0], QStringLiteral("CODE;NAME;QTY"));
    EXPECT_EQ(lines[2], QStringLiteral("102;Вата;"));
}

TEST_F(TableCopyTest, TextClientDataSetAndDocumentFiles)
{
    NoOffice none;
    TClientDataSet cds;
    stock(cds);
    // The capital extension must be recognised as well. Text files are tab-separated here, while
    // the .csv copy in the previous test used semicolons; both are Windows-1251 with CRLF line
    // ends.
    ASSERT_TRUE(TableCopyD(tmp.file(QStringLiteral("t.TXT")), &cds, false, QString(), false));
    const QStringList lines = kw::fromWin1251(tmp.read(QStringLiteral("t.TXT"))).split(QStringLiteral("\r\n"));
    EXPECT_EQ(lines.value(0), QStringLiteral("CODE\tNAME\tQTY"));
    EXPECT_EQ(lines.value(3), QStringLiteral("103\tЙод\t7"));
    EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("t.SCH"))));

    // One LoadFromFile call has to read both files, so a copy counts as good when its three
    // records come back. The .xml file is also searched for its DATAPACKET element to show that it
    // was written as XML and not in the binary form.
    for (const QString &name : {QStringLiteral("c.cds"), QStringLiteral("c.xml")}) {
        ASSERT_TRUE(TableCopyD(tmp.file(name), &cds, false, QString(), false));
        TClientDataSet back;
        back.LoadFromFile(tmp.file(name));
        EXPECT_EQ(back.RecordCount(), 3) << name.toStdString();
        back.Last();
        EXPECT_EQ(back.FieldByName(QStringLiteral("NAME")).AsString(), QStringLiteral("Йод"));
    }
    EXPECT_TRUE(tmp.read(QStringLiteral("c.xml")).contains("<DATAPACKET"));

    ASSERT_TRUE(TableCopyD(tmp.file(QStringLiteral("r.doc")), &cds, true, QString(), false));
    const QByteArray rtf = tmp.read(QStringLiteral("r.doc"));
    EXPECT_TRUE(rtf.startsWith("{\\rtf1\\ansi\\ansicpg1251"));
    // One header row and three records make 4 rows, and 3 fields in each make 4 * 3 = 12 cells.
    EXPECT_EQ(rtf.count("\\row"), 4);
    EXPECT_EQ(rtf.count("\\cell\n"), 12);
    // Row of "Вата" with its zero left empty: three cells, the last one empty.
    const QByteArray wool = QByteArray("\\intbl 102\\cell\n\\pard\\intbl ")
                            + kw::office::RtfTableWriter::escape(QStringLiteral("Вата"))
                            + QByteArray("\\cell\n\\pard\\intbl \\cell\n\\row");
    EXPECT_TRUE(rtf.contains(wool))
        << rtf.toStdString();
    EXPECT_TRUE(alertTexts().contains(QStringLiteral("MS Word недоступен: документ сохранен в формате RTF")));

    // The .xls name leads to a workbook here too. With the office taken away by NoOffice it holds
    // xlsx content, which the ZIP check shows.
    ASSERT_TRUE(TableCopyD(tmp.file(QStringLiteral("w.xls")), &cds, false, QString(), false));
    EXPECT_TRUE(isZip(tmp.file(QStringLiteral("w.xls"))));
}

TEST_F(TableCopyTest, UnknownFormatsAndFailuresAreShownAndReported)
{
    TClientDataSet cds;
    stock(cds);
    // Failures are told to the user in a message box and returned as false, not raised to the
    // caller. This object answers the boxes and keeps their texts for the checks.
    Boxes boxes;
    EXPECT_FALSE(TableCopyD(tmp.file(QStringLiteral("out.PDF")), &cds, false, QString(), false));
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("Не знаю способов сохранить в таблице указанного формата: .PDF")});
    EXPECT_TRUE(QDir(tmp.path()).entryList(QDir::Files).isEmpty());

    // A folder that does not exist: the box names the path and the call says it failed.
    boxes.texts.clear();
    const QString missing = tmp.file(QStringLiteral("nowhere/out.dbf"));
    EXPECT_FALSE(TableCopyD(missing, &cds, false, QString(), false));
    // A fatal check, because the lines after it read texts[0].
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts[0].startsWith(QStringLiteral("Не могу сохранить данные\n\nСообщение: ")))
        << boxes.texts[0].toStdString();
    EXPECT_TRUE(boxes.texts[0].contains(QStringLiteral("nowhere"))) << boxes.texts[0].toStdString();

    // A source table that does not exist.
    boxes.texts.clear();
    // The target comes first and the source second. The source is what is missing here; one box
    // must appear and the call must return false.
    EXPECT_FALSE(TableCopy(tmp.file(QStringLiteral("copy.dbf")), tmp.file(QStringLiteral("absent.dbf")), false,
                           QString(), false));
    EXPECT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(cds.Active());
}

TEST_F(TableCopyTest, TableCopyReadsATableFile)
{
    TClientDataSet cds;
    stock(cds);
    ASSERT_TRUE(TableCopyD(tmp.file(QStringLiteral("src.dbf")), &cds, false, QString(), false));
    // The file is read by name, converted from dBase to Paradox, and given the record-number field
    // NUM in front of the source's own fields.
    ASSERT_TRUE(TableCopy(tmp.file(QStringLiteral("dst.db")), tmp.file(QStringLiteral("src.dbf")), false,
                          QStringLiteral("NUM"), false));
    TTable t;
    t.TableName = tmp.file(QStringLiteral("dst.db"));
    t.Open();
    EXPECT_EQ(t.FieldNames(),
              (QStringList{QStringLiteral("NUM"), QStringLiteral("CODE"), QStringLiteral("NAME"), QStringLiteral("QTY")}));
    EXPECT_EQ(t.RecordCount(), 3);
}

TEST_F(TableCopyTest, OpenTablesAndDisabledControlsComeBackAsTheyWere)
{
    TClientDataSet cds;
    stock(cds);
    ASSERT_TRUE(TableCopyD(tmp.file(QStringLiteral("dst.dbf")), &cds, false, QString(), false));
    // The target open on the old file, the source's controls disabled by the caller; the
    // wait window with its progress bar is shown.
    TTable t;
    t.TableName = tmp.file(QStringLiteral("dst.dbf"));
    t.Open();
    // The fourth record tells the old file from the new one: t was opened on three records and
    // must show four after the copy. That works only if the call closes the target, writes the
    // file and opens it again.
    cds.Append();
    cds.Fields(0)->setAsLargeInt(104);
    cds.Fields(1)->setAsString(QStringLiteral("Шприц"));
    cds.Post();
    cds.DisableControls();
    ASSERT_TRUE(TableCopyToTable(&t, &cds, false, true));
    EXPECT_TRUE(t.Active());
    EXPECT_EQ(t.RecordCount(), 4);
    // The caller's DisableControls must survive the call. The single EnableControls below must
    // then be enough, which shows that the call left no extra disable behind.
    EXPECT_TRUE(cds.ControlsDisabled());
    cds.EnableControls();
    EXPECT_FALSE(cds.ControlsDisabled());
    // Controls the call disabled itself are enabled again, after a failure too.
    Boxes boxes;
    TTable bad;
    bad.TableName = tmp.file(QStringLiteral("x.rtf"));
    EXPECT_FALSE(TableCopyToTable(&bad, &cds, false, true));
    EXPECT_FALSE(cds.ControlsDisabled());
    // The file is named x.rtf and the message says .RTF, so the extension is turned to capitals
    // before it is shown.
    EXPECT_EQ(boxes.texts, QStringList{QStringLiteral("Не знаю способов сохранить в таблице указанного формата: .RTF")});
}

TEST_F(TableCopyTest, BlankNameGoesToTheTemporaryFolder)
{
    TClientDataSet cds;
    stock(cds);
    TTable t;
    bool ok = false;
    {
        // The scope makes the test's folder the temporary folder for the length of the call. The
        // result is kept in ok and checked afterwards, so the scope has ended before the test can
        // stop.
        const kw::test::TempFolderScope scope(tmp.path());
        ok = TableCopyToTable(&t, &cds, false, false);
    }
    ASSERT_TRUE(ok);
    // A temporary folder set for the table engine takes precedence; without one the folder from
    // the scope is expected.
    const QString folder = BDETempDir().isEmpty() ? tmp.path() : BDETempDir();
    // The call has written the generated name back into t, which is how the caller learns where
    // the data went. The table was closed before the call and must be closed after it.
    const QString file = t.FileName();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("/kw_\\d+\\.db$"), QRegularExpression::CaseInsensitiveOption)
                    .match(file)
                    .hasMatch())
        << file.toStdString();
    EXPECT_TRUE(QDir::cleanPath(file).startsWith(QDir::cleanPath(folder))) << file.toStdString();
    EXPECT_FALSE(t.Active());
    t.Open();
    EXPECT_EQ(t.ActualType(), ttParadox);
    EXPECT_EQ(t.RecordCount(), 3);
    t.Close();
    // The table may lie in the engine's own temporary folder, outside the folder belonging to this
    // test, so it is removed by hand. It is closed first so that the delete does not meet an open
    // table.
    t.DeleteTable();
}

}  // namespace
