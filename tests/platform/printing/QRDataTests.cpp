// The data side of the report engine: the expression language, masks, data
// bands with groups, totals and sub-details, and the expression builder.

#include "PrintingTestSupport.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/printing/QRExpression.h"
#include "platform/printing/QRExpressionBuilder.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/Dialogs.h"
#include "support/TempDir.h"

#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace printingtest;

namespace {

// Goods of a price list: PRODUCER, NAME, PRICE, QTY, DT (Null where the row says so).
struct GoodsRow
{
    QString producer;
    QString name;
    double price;
    int qty;
    // A date whose value is 0 stands for no date: fillGoods then leaves the DT field unset for
    // that row.
    kw::TDateTime date;
};

// The field definitions are cleared and rebuilt before CreateDataSet, and only then are the rows
// appended and posted one at a time. An empty list is allowed and gives an open data set with its
// structure but no records, which the PrintIfEmpty test needs.
void fillGoods(TClientDataSet &cds, const QList<GoodsRow> &rows)
{
    // Expressions address the table by this name, as in frds.NAME, and the expression builder puts
    // it before the fields it inserts, so renaming it breaks the expected texts below.
    cds.Name = QStringLiteral("frds");
    cds.FieldDefs.Clear();
    cds.FieldDefs.Add(QStringLiteral("PRODUCER"), ftString, 60);
    cds.FieldDefs.Add(QStringLiteral("NAME"), ftString, 80);
    cds.FieldDefs.Add(QStringLiteral("PRICE"), ftFloat);
    cds.FieldDefs.Add(QStringLiteral("QTY"), ftInteger);
    cds.FieldDefs.Add(QStringLiteral("DT"), ftDate);
    cds.CreateDataSet();
    for (const GoodsRow &r : rows) {
        cds.Append();
        cds.FieldByName(QStringLiteral("PRODUCER")).setAsString(r.producer);
        cds.FieldByName(QStringLiteral("NAME")).setAsString(r.name);
        cds.FieldByName(QStringLiteral("PRICE")).setAsFloat(r.price);
        cds.FieldByName(QStringLiteral("QTY")).setAsInteger(r.qty);
        // Skipping the assignment is what keeps the field Null. Writing 0 would store the empty
        // date, which is a different case, shown by the mask test.
        if (r.date.value() != 0)
            cds.FieldByName(QStringLiteral("DT")).setAsDateTime(r.date);
        cds.Post();
    }
    // Appending leaves the cursor at the last row. The tests count from the first one, for
    // instance when a single Next has to land on the second row.
    cds.First();
}

// Three producers with 4, 0 and 2 goods: the second has none in the goods table.
QList<GoodsRow> priceList()
{
    const kw::TDateTime d = kw::TDateTime::encodeDate(2026, 3, 5);
    // The totals expected further down come from these prices: 10.5 + 2.25 + 30 + 7.25 = 50 for
    // the first producer, 100 + 20 = 120 for the second, 170 together. The rows of one producer
    // stand next to each other, and the grouped report expects one header and one footer for each
    // such run.
    return {
        {QStringLiteral("Алтайвитамины"), QStringLiteral("Анальгин"), 10.5, 1, d},
        {QStringLiteral("Алтайвитамины"), QStringLiteral("Аскорбинка"), 2.25, 2, d},
        {QStringLiteral("Алтайвитамины"), QStringLiteral("Валидол"), 30, 3, d},
        {QStringLiteral("Алтайвитамины"), QStringLiteral("Йод"), 7.25, 4, d},
        {QStringLiteral("Фармстандарт"), QStringLiteral("Пенталгин"), 100, 5, d},
        {QStringLiteral("Фармстандарт"), QStringLiteral("Цитрамон"), 20, 6, d},
    };
}

// Puts an expression element at the top of the band, 60 by 5 mm, and returns it so that the caller
// can still set a mask. With reset on, the element's aggregates start over once it has printed,
// which group footers need; a grand total leaves it off.
template <typename T>
T *expr(LayoutBuilder &b, TQRControl *band, const QString &expression, double left, bool reset = false)
{
    auto *e = b.element<T>(band, left, 0, 60, 5);
    e->Expression = expression;
    e->ResetAfterPrint = reset;
    return e;
}

// The element reads from the data set given here, not from the report's, so it also works in a
// layout whose report has no DataSet yet.
TQRDBText *dbText(LayoutBuilder &b, TQRControl *band, TDataSet *ds, const QString &field, double left,
                  const QString &mask = {})
{
    auto *t = b.element<TQRDBText>(band, left, 0, 60, 5);
    t->DataSet = ds;
    t->DataField = field;
    t->Mask = mask;
    return t;
}

// Joins the texts of the pages in page order. Page breaks are lost in the result, so a comparison
// checks the content and its order but not which page a text landed on.
QStringList allTexts(const TQRPrinter &p)
{
    QStringList out;
    for (int i = 0; i < p.PageCount(); ++i)
        out << p.PageTexts(i);
    return out;
}

}  // namespace

// The language: precedence, joining, comparisons of mixed kinds, logic, the
// standard functions, the three field forms, variables and every error text.
TEST(QRExpression, TableOfExpressions)
{
    TClientDataSet goods;
    fillGoods(goods, priceList());
    // The cases below are evaluated at this record, so PRICE * QTY is 2.25 * 2 = 4.5.
    goods.Next();  // Аскорбинка, 2.25, QTY 2
    TQREvEnvironment env;
    // A variable holds the text of an expression, not a value. The next line defines it again in
    // another letter case, and the case "наценка" tells which definition won: 2.25 * 10 = 22.5,
    // where the first would give 4.5.
    env.SetVariable(QStringLiteral("Наценка"), QStringLiteral("PRICE * 2"));
    env.SetVariable(QStringLiteral("НАЦЕНКА"), QStringLiteral("PRICE * 10"));  // defined again: replaced
    // The variable refers to itself, so evaluating it could never end by itself. The last case
    // expects an error value that names the variable.
    env.SetVariable(QStringLiteral("Цикл"), QStringLiteral("Цикл + 1"));

    using K = TQREvResultType;
    const struct
    {
        // Some cases show that operands are left unevaluated: TRUE OR 1 / 0 is TRUE and IF(QTY =
        // 2, 5, 1 / 0) is 5, though 1 / 0 alone is an error. In an argument that is evaluated the
        // error passes outwards, so UPPER('a' + (1 / 0)) reports the division and not wrong
        // arguments.
        const char *expression;
        // The kind is checked apart from the text because different kinds can print alike.
        // SQRT(16) prints 4 but is a double, while DIV(7, 2) is an integer and 7 / 2 a double.
        K kind;
        // For an error this is its message. Positions count from 1: in "1 + * 2" the second
        // operator is character 5, and the unclosed COPY('a', 1 has 11 characters, so the fault is
        // reported at 12, just past the end. An unclosed string is reported at its opening quote.
        const char *text;
    } cases[] = {
        {"1 + 2 * 3", K::resInt, "7"},
        {"(1 + 2) * 3", K::resInt, "9"},
        {"10 - 4 - 3", K::resInt, "3"},
        {"7 / 2", K::resDouble, "3,5"},
        {"-2 * -3", K::resInt, "6"},
        {"'Ана' + \"льгин\"", K::resString, "Анальгин"},
        {"'Кол-во: ' + QTY", K::resString, "Кол-во: 2"},
        {"'It''s'", K::resString, "It's"},
        {"2 = 2.0", K::resBool, "TRUE"},
        {"'10' = 10", K::resBool, "TRUE"},
        {"'abc' < 'abd'", K::resBool, "TRUE"},
        {"3 >= 4", K::resBool, "FALSE"},
        {"1 <> 1", K::resBool, "FALSE"},
        {"1 < 2 AND NOT 3 < 2", K::resBool, "TRUE"},
        {"FALSE OR 1 > 2", K::resBool, "FALSE"},
        {"TRUE OR 1 / 0", K::resBool, "TRUE"},
        {"IF(QTY > 1, 'много', 'мало')", K::resString, "много"},
        {"IF(QTY = 2, 5, 1 / 0)", K::resInt, "5"},
        {"COPY('Анальгин', 2, 3)", K::resString, "нал"},
        {"COPY('Йод', 3, 10)", K::resString, "д"},
        {"STR(12) + STR(1.5)", K::resString, "121,5"},
        {"FORMATNUMERIC('0.00', 2.5)", K::resString, "2,50"},
        {"UPPER('аспирин') + LOWER('Б') + PRETTY('аСПИРИН')", K::resString, "АСПИРИНбАспирин"},
        {"INT(-2.7)", K::resInt, "-2"},
        {"FRAC(2.5)", K::resDouble, "0,5"},
        {"SQRT(16)", K::resDouble, "4"},
        {"DIV(7, 2)", K::resInt, "3"},
        {"TYPEOF(1.5) + TYPEOF(NAME) + TYPEOF(1 = 1)", K::resString, "FLOATSTRINGBOOLEAN"},
        {"TYPEOF(1 / 0)", K::resString, "ERROR"},
        {"NAME", K::resString, "Аскорбинка"},
        {"[NAME]", K::resString, "Аскорбинка"},
        {"frds.NAME", K::resString, "Аскорбинка"},
        {"FRDS.[name]", K::resString, "Аскорбинка"},
        {"PRICE * QTY", K::resDouble, "4,5"},
        {"наценка", K::resDouble, "22,5"},
        {"НЕТТАКОГО + 1", K::resError, "Неизвестное имя: НЕТТАКОГО"},
        {"frds.НЕТ", K::resError, "Неизвестное имя: frds.НЕТ"},
        {"1 + * 2", K::resError, "Ошибка в выражении: 1 + * 2 (позиция 5)"},
        {"COPY('a', 1", K::resError, "Ошибка в выражении: COPY('a', 1 (позиция 12)"},
        {"'незакрыта", K::resError, "Ошибка в выражении: 'незакрыта (позиция 1)"},
        {"", K::resError, "Ошибка в выражении:  (позиция 1)"},
        {"1 / 0", K::resError, "Деление на ноль"},
        {"UPPER('a' + (1 / 0))", K::resError, "Деление на ноль"},
        {"DIV(1, 0)", K::resError, "Деление на ноль"},
        {"COPY('a', 1)", K::resError, "Wrong arguments for COPY"},
        {"upper(5)", K::resError, "Wrong arguments for UPPER"},
        {"IF('да', 1, 2)", K::resError, "Wrong arguments for IF"},
        {"SQRT(-1)", K::resError, "Wrong arguments for SQRT"},
        {"Цикл", K::resError, "Выражение слишком сложное: Цикл"},
    };
    for (const auto &c : cases) {
        const QString text = QString::fromUtf8(c.expression);
        SCOPED_TRACE(text.toStdString());
        // The data set is passed in a list, and plain names such as NAME are looked up there as
        // well as names with the data set's prefix.
        const TQREvResult r = TQREvaluator::Evaluate(text, &env, {&goods});
        EXPECT_EQ(r.Kind, c.kind);
        EXPECT_EQ(r.Text(), QString::fromUtf8(c.text));
    }
}

// Very deep nesting and very long texts are error values, never a crash.
TEST(QRExpression, LimitsGiveErrorValues)
{
    // Nested brackets would cost a recursive parser one or more stack levels each. Only the fact
    // of an error is checked here, not which limit was met.
    const QString deep = QString(100000, u'(') + QStringLiteral("1") + QString(100000, u')');
    EXPECT_TRUE(TQREvaluator::Evaluate(deep).IsError());
    // This chain is long but not nested: 30000 additions make 120001 characters. It therefore has
    // to meet the limit on length, and the message is checked to be that one.
    QString chain = QStringLiteral("1");
    for (int i = 0; i < 30000; ++i)
        chain += QStringLiteral(" + 1");
    const TQREvResult r = TQREvaluator::Evaluate(chain);
    ASSERT_TRUE(r.IsError());
    EXPECT_TRUE(r.Text().startsWith(QStringLiteral("Выражение слишком длинное"))) << r.Text().toStdString();
    // Prefix operators nest without any brackets, so a run of minus signs, and of NOT below, needs
    // its own check.
    EXPECT_TRUE(TQREvaluator::Evaluate(QString(5000, u'-') + QStringLiteral("1")).IsError());
    EXPECT_TRUE(TQREvaluator::Evaluate(QStringLiteral("NOT ") .repeated(5000) + QStringLiteral("TRUE")).IsError());
}

// A function registered by another part joins the library (name case ignored)
// and gets its evaluated arguments.
TEST(QRExpression, RegisteredFunctionIsCalledWithItsArguments)
{
    // The class is local to the test and becomes reachable by name only through
    // RegisterQRFunction. Evaluate is called without an environment below, so the registration
    // alone must be enough to find it.
    class Twice : public TQREvElement
    {
    public:
        TQREvResult Calculate(const QList<TQREvResult> &args) override
        {
            // The count is tested before args[0] is touched, so a call without arguments gives an
            // error value instead of reading past the list. The message names the function as it
            // was registered.
            if (args.size() != 1 || !args[0].IsNumber())
                return WrongArguments();
            return TQREvResult::Float(args[0].AsFloat() * 2);
        }
    };
    // The description is split at the bar into syntax and help, and the digit that starts the last
    // argument comes back as the group number, 2 here.
    RegisterQRFunction<Twice>(QStringLiteral("ДВАЖДЫ"), QStringLiteral("ДВАЖДЫ(<x>)|Удвоение"),
                              QStringLiteral("Kavit"), QStringLiteral("2N"));
    // The call is written in lower case, and 1.25 * 2 + 1 = 3.5 shows that the result goes on into
    // the surrounding expression.
    EXPECT_EQ(TQREvaluator::Evaluate(QStringLiteral("дважды(1.25) + 1")).Text(), QStringLiteral("3,5"));
    EXPECT_EQ(TQREvaluator::Evaluate(QStringLiteral("ДВАЖДЫ('x')")).Text(), QStringLiteral("Wrong arguments for ДВАЖДЫ"));
    const TQRFunctionInfo *info = FindQRFunction(QStringLiteral("Дважды"));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Group(), 2);
    EXPECT_EQ(info->Syntax(), QStringLiteral("ДВАЖДЫ(<x>)"));
    EXPECT_EQ(info->Help(), QStringLiteral("Удвоение"));
}

// Masks of data texts over numbers, Null, dates and the empty date.
TEST(QRMasks, DataTextsPrintThroughTheirMasks)
{
    TClientDataSet ds;
    ds.Name = QStringLiteral("frds");
    ds.FieldDefs.Add(QStringLiteral("N"), ftFloat);
    ds.FieldDefs.Add(QStringLiteral("I"), ftInteger);
    ds.FieldDefs.Add(QStringLiteral("D"), ftDate);
    ds.FieldDefs.Add(QStringLiteral("S"), ftString, 20);
    ds.CreateDataSet();
    // An invalid QVariant leaves the field unassigned and so Null, while 0.0 is valid and is
    // stored. This is how record 2 gets the empty date and records 3 and 4 a Null one, and how
    // record 3 has a zero number where record 4 has none.
    auto row = [&ds](const QVariant &n, const QVariant &d) {
        ds.Append();
        if (n.isValid())
            ds.FieldByName(QStringLiteral("N")).setAsFloat(n.toDouble());
        ds.FieldByName(QStringLiteral("I")).setAsInteger(7);
        if (d.isValid())
            ds.FieldByName(QStringLiteral("D")).setAsDateTime(kw::TDateTime(d.toDouble()));
        ds.FieldByName(QStringLiteral("S")).setAsString(QStringLiteral("текст"));
        ds.Post();
    };
    const double march5 = kw::TDateTime::encodeDate(2026, 3, 5).value();
    row(1234567.891, march5);
    row(-3.5, 0.0);    // the empty date (day 0)
    row(0.0, QVariant());
    row(QVariant(), QVariant());  // Null number and date

    LayoutBuilder b;
    auto *detail = b.band(TQRBandType::rbDetail, 5);
    auto *t = dbText(b, detail, &ds, QStringLiteral("N"), 0);
    const struct
    {
        // The record number counts from 1 in the order of the row calls above.
        int rec;
        const char *field;
        // The sections of a number mask are for positive, negative and zero values. The third
        // section here is a single blank, so zero prints as a blank, while a Null number prints
        // nothing at all. A number mask on a string field changes nothing.
        const char *mask;
        const char *text;
    } cases[] = {
        {1, "N", "#.00;-#.00; ;", "1234567,89"},
        {2, "N", "#.00;-#.00; ;", "-3,50"},
        {3, "N", "#.00;-#.00; ;", " "},
        {4, "N", "#.00;-#.00; ;", ""},
        {1, "N", "### ### ###.00", "1 234 567,89"},
        {2, "N", "### ### ###.00", "-  3,50"},  // blanks of the pattern before the first digit stay
        {1, "N", "", "1234567,891"},
        {1, "I", "0.00", "7,00"},
        {1, "I", "", "7"},
        {1, "D", "dd.mm.yyyy", "05.03.2026"},
        {1, "D", "", "05.03.2026"},
        {2, "D", "dd.mm.yyyy", ""},
        {4, "D", "dd.mm.yyyy", ""},
        {1, "S", "#.00", "текст"},
        {1, "НЕТ", "", "Неизвестное имя: НЕТ"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.mask + " rec " + std::to_string(c.rec));
        // PrintText reads the current record, so the cursor is moved first. One element serves all
        // cases and has its field and mask replaced each time.
        ds.setRecNo(c.rec);
        t->DataField = QString::fromUtf8(c.field);
        t->Mask = QString::fromUtf8(c.mask);
        EXPECT_EQ(t->PrintText(), QString::fromUtf8(c.text));
    }
    // The expression element takes the same masks.
    b.report()->DataSet = &ds;
    // The expression names no data set, so N is found through the report's DataSet, assigned just
    // before. At record 2 it gives -3.5 * 2 = -7, printed by the mask's second section.
    auto *e = expr<TQRExpr>(b, detail, QStringLiteral("N * 2"), 70);
    e->Mask = QStringLiteral("#.00;-#.00; ;");
    ds.setRecNo(2);
    EXPECT_EQ(e->PrintText(), QStringLiteral("-7,00"));
}

// A price list grouped by producer: headers and footers in order, COUNT and SUM
// per group starting over after each footer, the grand total, record numbers
// and count; the data set's record stays where it was; the PDF shows the same.
TEST(QRDataBands, GroupedPriceListWithTotals)
{
    TClientDataSet goods;
    fillGoods(goods, priceList());
    // A record that is neither the first nor the last, so that the check after the run can tell a
    // restored position from one left at either end.
    goods.setRecNo(3);

    LayoutBuilder b;
    b.report()->DataSet = &goods;
    // The group is built directly, since the layout helper makes only plain bands. The container
    // owns it, and SetParent is what places it in the report.
    auto *group = new TQRGroup(b.owner());
    group->SetParent(b.report());
    group->Expression = QStringLiteral("PRODUCER");
    expr<TQRExpr>(b, group, QStringLiteral("'Производитель: ' + PRODUCER"), 0);
    auto *detail = b.band(TQRBandType::rbDetail, 5);
    // The record number does not start over with a group: the second producer's goods are numbered
    // 5 and 6.
    b.element<TQRSysData>(detail, 0, 0, 10, 5)->Data = TQRSysDataType::qrsDetailNo;
    dbText(b, detail, &goods, QStringLiteral("NAME"), 15);
    dbText(b, detail, &goods, QStringLiteral("PRICE"), 100, QStringLiteral("#,##0.00"));
    auto *footer = b.band(TQRBandType::rbGroupFooter, 5);
    // Ties the footer band to this group, so that it prints when the group ends.
    group->FooterBand = footer;
    // Reset after printing makes the counts 4 and 2; without it the second footer would show 6.
    expr<TQRExpr>(b, footer, QStringLiteral("'Позиций: ' + COUNT"), 0, true);
    expr<TQRExpr>(b, footer, QStringLiteral("SUM(PRICE)"), 100, true)->Mask = QStringLiteral("#,##0.00");
    auto *summary = b.band(TQRBandType::rbSummary, 5);
    // No reset here, so the sum runs over all records to 170. The footers' resets do not disturb
    // it, because each element keeps its own aggregates.
    expr<TQRExpr>(b, summary, QStringLiteral("'Итого: ' + FORMATNUMERIC('0.00', SUM(PRICE))"), 0);
    auto *count = b.element<TQRSysData>(summary, 100, 0, 60, 5);
    count->Data = TQRSysDataType::qrsDetailCount;
    // The text is printed in front of the value, giving "Записей: 6".
    count->Text = QStringLiteral("Записей: ");

    kw::test::TempDir tmp;
    // The name is not ASCII on purpose of coverage: it passes through the export and then through
    // the command line of the poppler tool.
    const QString pdf = tmp.file(QStringLiteral("прайс.pdf"));
    // The export prepares the report itself and leaves the pages in QRPrinter, where the
    // comparison below reads them.
    b.report()->ExportToPDF(pdf);
    const QStringList expected{
        QStringLiteral("Производитель: Алтайвитамины"),
        QStringLiteral("1"), QStringLiteral("Анальгин"), QStringLiteral("10,50"),
        QStringLiteral("2"), QStringLiteral("Аскорбинка"), QStringLiteral("2,25"),
        QStringLiteral("3"), QStringLiteral("Валидол"), QStringLiteral("30,00"),
        QStringLiteral("4"), QStringLiteral("Йод"), QStringLiteral("7,25"),
        QStringLiteral("Позиций: 4"), QStringLiteral("50,00"),
        QStringLiteral("Производитель: Фармстандарт"),
        QStringLiteral("5"), QStringLiteral("Пенталгин"), QStringLiteral("100,00"),
        QStringLiteral("6"), QStringLiteral("Цитрамон"), QStringLiteral("20,00"),
        QStringLiteral("Позиций: 2"), QStringLiteral("120,00"),
        QStringLiteral("Итого: 170,00"), QStringLiteral("Записей: 6"),
    };
    EXPECT_EQ(allTexts(*b.report()->QRPrinter()), expected);
    EXPECT_EQ(goods.RecNo(), 3);
    // The run must not leave the data set's controls disabled, or widgets bound to it would stop
    // following it.
    EXPECT_FALSE(goods.ControlsDisabled());

    const QString text = pdfText(pdf);
    // Only the order is checked, since the tool's layout mode puts varying blanks between columns
    // and other texts stand in between.
    EXPECT_TRUE(inOrder(text, {QStringLiteral("Производитель: Алтайвитамины"), QStringLiteral("Позиций: 4"),
                               QStringLiteral("50,00"), QStringLiteral("Производитель: Фармстандарт"),
                               QStringLiteral("120,00"), QStringLiteral("Итого: 170,00")}))
        << text.toStdString();

    // A second run gives the same pages (aggregates and groups start over).
    b.report()->Prepare();
    EXPECT_EQ(allTexts(*b.report()->QRPrinter()), expected);
}

// An empty data set: PrintIfEmpty decides; a data set that cannot be read ends
// the run with its error and leaves no pages.
TEST(QRDataBands, EmptyAndUnreadableDataSets)
{
    TClientDataSet goods;
    fillGoods(goods, {});
    LayoutBuilder b;
    b.report()->DataSet = &goods;
    b.label(b.band(TQRBandType::rbTitle, 5), QStringLiteral("Прайс-лист"), 0, 0);
    b.label(b.band(TQRBandType::rbDetail, 5), QStringLiteral("строка"), 0, 0);
    b.report()->Prepare();
    // PrintIfEmpty is on without having been set, so the title prints; the detail band prints no
    // row.
    EXPECT_EQ(allTexts(*b.report()->QRPrinter()), QStringList{QStringLiteral("Прайс-лист")});
    b.report()->PrintIfEmpty = false;
    b.report()->Prepare();
    EXPECT_EQ(b.report()->QRPrinter()->PageCount(), 0);

    TClientDataSet broken;  // no structure: it cannot be opened
    b.report()->DataSet = &broken;
    // Switched back on so that the missing pages below come from the failed opening and not from
    // this setting.
    b.report()->PrintIfEmpty = true;
    EXPECT_THROW(b.report()->Prepare(), std::exception);
    EXPECT_EQ(b.report()->QRPrinter()->PageCount(), 0);
}

// A sub-detail runs its own data set once per master record with its header and
// its footer sum; an empty master prints header and footer only with
// PrintIfEmpty on.
TEST(QRDataBands, SubDetailPerMasterWithFooterSum)
{
    TClientDataSet producers;
    producers.Name = QStringLiteral("prod");
    producers.FieldDefs.Add(QStringLiteral("PNAME"), ftString, 60);
    producers.CreateDataSet();
    for (const char *n : {"Алтайвитамины", "Биохимик", "Фармстандарт"}) {
        producers.Append();
        producers.FieldByName(QStringLiteral("PNAME")).setAsString(QString::fromUtf8(n));
        producers.Post();
    }
    TClientDataSet goods;
    fillGoods(goods, priceList());
    // The filter compares each goods row with the producer current at that moment. It holds a
    // reference to the master data set, so the answer changes whenever the master moves.
    goods.OnFilterRecord = [&producers](TDataSet &d) {
        return d.FieldByName(QStringLiteral("PRODUCER")).AsString() ==
               producers.FieldByName(QStringLiteral("PNAME")).AsString();
    };
    goods.setFiltered(true);
    // Without this the goods would keep the selection made for the previous producer, as moving
    // the master does not by itself run the detail's filter again.
    producers.AfterScroll = [&goods](TDataSet &) { goods.Refilter(); };

    LayoutBuilder b;
    b.report()->DataSet = &producers;
    auto *detail = b.band(TQRBandType::rbDetail, 5);
    dbText(b, detail, &producers, QStringLiteral("PNAME"), 0);
    auto *sub = new TQRSubDetail(b.owner());
    sub->SetParent(b.report());
    sub->DataSet = &goods;
    // The prefix is needed to point at the goods, as the report's own data set is the list of
    // producers.
    expr<TQRExpr>(b, sub, QStringLiteral("frds.NAME"), 10);
    auto *header = b.band(TQRBandType::rbGroupHeader, 5);
    b.label(header, QStringLiteral("Товары:"), 5, 0);
    auto *footer = b.band(TQRBandType::rbGroupFooter, 5);
    // The reset keeps the sums apart: 50, then 0 for the producer without goods, then 120 rather
    // than 170.
    expr<TQRExpr>(b, footer, QStringLiteral("'Сумма: ' + SUM(PRICE)"), 10, true);
    // These two assignments make the bands belong to the sub-detail, so they print around its rows
    // for each producer.
    sub->HeaderBand = header;
    sub->FooterBand = footer;
    auto *summary = b.band(TQRBandType::rbSummary, 5);
    // In the summary COUNT counts the master records, so it gives 3 and not the 6 goods.
    expr<TQRExpr>(b, summary, QStringLiteral("'Производителей: ' + COUNT"), 0);

    const QStringList alt{QStringLiteral("Алтайвитамины"), QStringLiteral("Товары:"), QStringLiteral("Анальгин"),
                          QStringLiteral("Аскорбинка"), QStringLiteral("Валидол"), QStringLiteral("Йод"),
                          QStringLiteral("Сумма: 50")};
    const QStringList farm{QStringLiteral("Фармстандарт"), QStringLiteral("Товары:"), QStringLiteral("Пенталгин"),
                           QStringLiteral("Цитрамон"), QStringLiteral("Сумма: 120")};
    const QStringList total{QStringLiteral("Производителей: 3")};

    b.report()->Prepare();
    const QStringList emptyShown{QStringLiteral("Биохимик"), QStringLiteral("Товары:"), QStringLiteral("Сумма: 0")};
    EXPECT_EQ(allTexts(*b.report()->QRPrinter()), alt + emptyShown + farm + total);
    // The producer's own detail band still prints for the empty master; only the header and footer
    // around its missing rows go.
    sub->PrintIfEmpty = false;
    b.report()->Prepare();
    const QStringList emptyLeftOut{QStringLiteral("Биохимик")};
    EXPECT_EQ(allTexts(*b.report()->QRPrinter()), alt + emptyLeftOut + farm + total);
}

// Elements that asked for notifications hear of each master record (operation 0).
TEST(QRDataBands, MasterAdvancedGoesToRegisteredElements)
{
    class Listener : public TQRLabel
    {
    public:
        using TQRLabel::TQRLabel;
        int heard = 0;
        void QRNotification(QObject *, TQRNotifyOperation op) override
        {
            // Other operations may arrive through the same method, so only this one is counted;
            // the six goods must give exactly six.
            if (op == TQRNotifyOperation::qrMasterDataAdvanced)
                ++heard;
        }
    };
    TClientDataSet goods;
    fillGoods(goods, priceList());
    LayoutBuilder b;
    b.report()->DataSet = &goods;
    auto *l = new Listener(b.owner());
    l->SetParent(b.band(TQRBandType::rbDetail, 5));
    b.report()->AddNotifyClient(l);
    b.report()->Prepare();
    EXPECT_EQ(l->heard, 6);
}

// The builder offscreen: a field's double click inserts DATASET.NAME at the
// cursor, a registered function shows syntax and help in its group, cancel
// gives nothing.
TEST(QRExpressionBuilderWindow, FieldsFunctionsAndCancel)
{
    class Test : public TQREvElement
    {
    public:
        TQREvResult Calculate(const QList<TQREvResult> &) override { return TQREvResult::Int(1); }
    };
    // The leading 6 puts the function into the group whose displayed name QRFunctionGroupName(6)
    // returns, which is compared below.
    RegisterQRFunction<Test>(QStringLiteral("TEST"), QStringLiteral("TEST(<x>)|Проверка"), QStringLiteral("Kavit"),
                             QStringLiteral("6N"));
    TClientDataSet goods;
    fillGoods(goods, priceList());
    TQREvEnvironment env;
    env.SetVariable(QStringLiteral("НДС"), QStringLiteral("PRICE * 0.1"));

    QString syntax, help, group, heading;
    // The answer has to be pushed before Execute, which blocks in a modal dialog until the handler
    // closes it. The handler stores what it saw in the outer variables, and the checks follow
    // after the dialog is gone.
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        heading = d->findChild<QLabel *>(QStringLiteral("HeadingLabel"))->text();
        auto *edit = d->findChild<QLineEdit *>(QStringLiteral("ExpressionEdit"));
        edit->setCursorPosition(4);  // after "SUM("
        auto *fields = d->findChild<QTreeWidget *>(QStringLiteral("DataSetsTree"));
        // The search is recursive because the fields are child items below their data set.
        QTreeWidgetItem *price = fields->findItems(QStringLiteral("PRICE"), Qt::MatchExactly | Qt::MatchRecursive)[0];
        Q_EMIT fields->itemDoubleClicked(price, 0);
        auto *functions = d->findChild<QTreeWidget *>(QStringLiteral("FunctionsTree"));
        QTreeWidgetItem *test = functions->findItems(QStringLiteral("TEST"), Qt::MatchExactly | Qt::MatchRecursive)[0];
        // Selecting the item is what fills the syntax and help labels, so they are read only
        // afterwards.
        functions->setCurrentItem(test);
        group = test->parent()->text(0);
        syntax = d->findChild<QLabel *>(QStringLiteral("SyntaxLabel"))->text();
        help = d->findChild<QLabel *>(QStringLiteral("HelpLabel"))->text();
        d->accept();
    });
    QString expression = QStringLiteral("SUM()");
    ASSERT_TRUE(TQRExpressionBuilder::Execute(nullptr, QStringLiteral("Сумма по группе"), expression, {&goods}, &env));
    EXPECT_EQ(expression, QStringLiteral("SUM(frds.PRICE)"));
    EXPECT_EQ(heading, QStringLiteral("Сумма по группе"));
    EXPECT_EQ(group, QRFunctionGroupName(6));
    EXPECT_EQ(syntax, QStringLiteral("TEST(<x>)"));
    EXPECT_EQ(help, QStringLiteral("Проверка"));

    kw::widgets::pushModalAnswer([](QDialog *d) {
        // The text is changed before the dialog is rejected, so that the unchanged string proves
        // the edit was dropped.
        d->findChild<QLineEdit *>(QStringLiteral("ExpressionEdit"))->setText(QStringLiteral("изменено"));
        d->reject();
    });
    QString kept = QStringLiteral("NAME");
    EXPECT_FALSE(TQRExpressionBuilder::Execute(nullptr, QStringLiteral("Выражение"), kept, {&goods}, &env));
    EXPECT_EQ(kept, QStringLiteral("NAME"));
    // A field name with blanks is put in square brackets, the form the expression language reads
    // back as one name.
    EXPECT_EQ(TQRExpressionBuilder::FieldReference(&goods, QStringLiteral("ЦЕНА С НДС")),
              QStringLiteral("frds.[ЦЕНА С НДС]"));
}
