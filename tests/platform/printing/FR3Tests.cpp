// Report-designer documents read into the banded engine: expressions, the
// documents' bands and objects, refusals and damaged files.

#include "PrintingTestSupport.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/printing/FR3Expression.h"
#include "platform/printing/FR3Report.h"
#include "platform/printing/FR3Writer.h"
#include "platform/rtl/Exception.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <zlib.h>

using namespace printingtest;

namespace {

// The tests take report documents through three stages: single expressions are evaluated, whole
// documents are loaded, bound to data and printed, and a layout built in code is converted to a
// document and printed again. A document is loaded first, then given its data sets under the names
// it uses, and only then prepared or exported; the checks read the printed texts back. Expression
// errors are expected as values, while a document that cannot be used is expected to throw
// kw::Exception. The goods rows and the goods list document are shared by several tests, so a
// change to either moves the expected texts in all of them.
QString evalText(const QString &text, const TFR3Context &ctx = {})
{
    return TFR3Expression::Evaluate(text, ctx).Text();
}

TEST(FR3Expression, TableOfExpressions)
{
    TFR3Context ctx;
    ctx.Page = 3;
    ctx.TotalPages = 7;
    ctx.Line = 2;
    // Returning false tells the evaluator that the name is unknown. The data set name is compared
    // without regard to case, the field name exactly.
    ctx.Field = [](const QString &ds, const QString &field, TQREvResult &out) {
        if (ds.compare(QLatin1String("frDS"), Qt::CaseInsensitive) != 0)
            return false;
        if (field == QLatin1String("NAME"))
            out = TQREvResult::Str(QStringLiteral("Анальгин"));
        else if (field == QLatin1String("PRICE"))
            out = TQREvResult::Float(10.5);
        else
            return false;
        return true;
    };
    ctx.Variable = [](const QString &name, TQREvResult &out) {
        if (name != QStringLiteral("Период"))
            return false;
        out = TQREvResult::Str(QStringLiteral("январь"));
        return true;
    };
    // Each pair is an expression and its printed text. Comparison binds weaker than arithmetic: in
    // 1 + 2 * 3 = 7 the left side becomes 1 + 6 first, hence TRUE. Round(2.6) + Int(3.7) + Abs(-1)
    // is 3 + 3 + 1 = 7. Fractions come out with a decimal comma, and a variable is found with or
    // without angle brackets.
    const QList<QPair<QString, QString>> cases{
        {"<frDS.\"NAME\">", "Анальгин"},
        {"frDS.\"NAME\" + '!'", "Анальгин!"},
        {"<frDS.\"PRICE\"> * 2", "21"},
        {"<Период>", "январь"},
        {"Период", "январь"},
        {"'O''Brien'", "O'Brien"},
        {"7 div 2", "3"},
        {"7 mod 2", "1"},
        {"(1 < 2) and not (2 > 3)", "TRUE"},
        {"(1 = 1) xor (2 = 2)", "FALSE"},
        {"1 + 2 * 3 = 7", "TRUE"},
        {"'[' + IntToStr(Page#) + ' из ' + IntToStr(TotalPages#) + ']'", "[3 из 7]"},
        {"Line#", "2"},
        {"IIF(<frDS.\"PRICE\"> > 10, 'дорого', 'дешево')", "дорого"},
        {"FormatFloat('0.00', 2.5)", "2,50"},
        {"Copy('абвгд', 2, 3)", "бвг"},
        {"Pos('в', 'абвгд')", "3"},
        {"Length('абв')", "3"},
        {"UpperCase('аб') + LowerCase('ВГ')", "АБвг"},
        {"Trim('  x  ')", "x"},
        {"StrToInt('12') + 1", "13"},
        {"Round(2.6) + Int(3.7) + Abs(-1)", "7"},
        {"Frac(2.25)", "0,25"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(evalText(c.first, ctx), c.second) << c.first.toStdString();
}

TEST(FR3Expression, ErrorsComeBackAsValues)
{
    // The context passed below is empty, so Nobody and the frDS field have nothing to resolve
    // them. The others fail by arithmetic, by syntax, by conversion or by calling a function the
    // evaluator does not offer, FileExists among them.
    const QStringList bad{"1 / 0", "(1 + 2", "'abc", "Unknown(1)", "Nobody", "<frDS.\"X\">", "StrToInt('x')",
                          "FileExists('/etc/passwd')", "1 +"};
    // An exception thrown out of Evaluate would also fail the test: the error has to sit in the
    // result.
    for (const QString &t : bad)
        EXPECT_TRUE(TFR3Expression::Evaluate(t, {}).IsError()) << t.toStdString();
}

TEST(FR3Expression, AggregatesAccumulateOverTheirBand)
{
    TFR3Expression e;
    ASSERT_TRUE(e.Parse("SUM(<frDS.\"Q\">, MasterData1) + COUNT(MasterData1) * 100"));
    // The band name is reported in lower case although the expression writes MasterData1, and the
    // Accumulate calls below pass it in that form.
    EXPECT_EQ(e.AggregateBands(), QStringList{"masterdata1"});
    // The field callback captures q by reference, so each Accumulate call sees the value q has at
    // that moment.
    int q = 0;
    TFR3Context ctx;
    ctx.Field = [&q](const QString &, const QString &, TQREvResult &out) {
        out = TQREvResult::Int(q);
        return true;
    };
    // Three records with q = 1, 2, 3 give a sum of 6 and a count of 3, so the value is 6 + 3 * 100
    // = 306.
    for (q = 1; q <= 3; ++q)
        e.Accumulate("masterdata1", ctx);
    // q is 4 here. If another band's records were counted too, the result would be 10 + 400 = 410
    // instead of 306.
    e.Accumulate("other", ctx);
    EXPECT_EQ(e.Value(ctx).Text(), "306");
    e.ResetAggregates();
    EXPECT_EQ(e.Value(ctx).Text(), "0");
}

TEST(FR3Expression, MemoTextSplitsIntoExpressions)
{
    // Text and expressions alternate, which gives seven parts: three expressions at the odd
    // indexes and four pieces of text, the last one being what follows the final closing bracket.
    const auto parts = SplitFR3Text("Стр. [Page#] из [TotalPages#], [IIF(1=1, '[x]', '')] [");
    ASSERT_EQ(parts.size(), 7);
    EXPECT_TRUE(parts[1].IsExpression);
    EXPECT_FALSE(parts[2].IsExpression);
    EXPECT_EQ(parts[1].Text, "Page#");
    // The brackets inside the quoted '[x]' belong to the expression and do not end it early.
    EXPECT_EQ(parts[5].Text, "IIF(1=1, '[x]', '')");
    // An opening bracket that is never closed stays ordinary text.
    EXPECT_EQ(parts[6].Text, " [");
}

// Goods over "frDS": producer, name, quantity.
void fillGoods(TClientDataSet &cds, const QList<std::tuple<QString, QString, int>> &rows)
{
    // The definitions are rebuilt from nothing, and they must be complete before CreateDataSet
    // makes the fields that the loop fills by name.
    cds.FieldDefs.Clear();
    cds.FieldDefs.Add(QStringLiteral("PRODUCER"), ftString, 60);
    cds.FieldDefs.Add(QStringLiteral("NAME"), ftString, 80);
    cds.FieldDefs.Add(QStringLiteral("QTY"), ftInteger);
    cds.CreateDataSet();
    for (const auto &[producer, name, qty] : rows) {
        cds.Append();
        cds.FieldByName(QStringLiteral("PRODUCER")).setAsString(producer);
        cds.FieldByName(QStringLiteral("NAME")).setAsString(name);
        cds.FieldByName(QStringLiteral("QTY")).setAsInteger(qty);
        cds.Post();
    }
    // Appending leaves the cursor on the last row; this puts it back on the first.
    cds.First();
}

// A list with a producer group, totals per group and overall, page numbers.
const char *kGoodsList = R"(<?xml version="1.0" encoding="utf-8" standalone="no"?>
<TfrxReport Version="4.9" ScriptLanguage="PascalScript" ScriptText.Text="begin&#13;&#10;&#13;&#10;end.">
  <Datasets><item DataSetName="frDS"/></Datasets>
  <Variables><item Name=" Отчет"/><item Name="Период" Value="'январь'"/></Variables>
  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297" PaperSize="9" LeftMargin="10" RightMargin="10" TopMargin="10" BottomMargin="10">
    <TfrxReportTitle Name="ReportTitle1" Height="30" Left="0" Top="10" Width="718">
      <TfrxMemoView Name="Memo1" Left="0" Top="0" Width="500" Height="20" Text="Остатки за [Период]" Font.Name="Arial" Font.Height="-16" Font.Style="1"/>
    </TfrxReportTitle>
    <TfrxGroupHeader Name="GroupHeader1" Height="22" Top="60" Condition="frDS.&#34;PRODUCER&#34;">
      <TfrxMemoView Name="Memo2" Left="0" Top="0" Width="400" Height="18" Text="Производитель: [frDS.&#34;PRODUCER&#34;]"/>
    </TfrxGroupHeader>
    <TfrxMasterData Name="MasterData1" Height="20" Top="100" DataSetName="frDS">
      <TfrxMemoView Name="Memo3" Left="20" Top="0" Width="300" Height="18" Text="[Line#]. [&#60;frDS.&#34;NAME&#34;&#62;]"/>
      <TfrxMemoView Name="Memo4" Left="400" Top="0" Width="100" Height="18" HAlign="haRight" DisplayFormat.FormatStr="%2.2n" DisplayFormat.Kind="fkNumeric" Text="[frDS.&#34;QTY&#34;]"/>
      <TfrxLineView Name="Line1" Left="0" Top="19" Width="700" Height="0"/>
    </TfrxMasterData>
    <TfrxGroupFooter Name="GroupFooter1" Height="22" Top="140">
      <TfrxMemoView Name="Memo5" Left="20" Top="0" Width="400" Height="18" Text="Итого по группе: [SUM(&#60;frDS.&#34;QTY&#34;&#62;, MasterData1)]"/>
    </TfrxGroupFooter>
    <TfrxReportSummary Name="ReportSummary1" Height="22" Top="200">
      <TfrxMemoView Name="Memo6" Left="20" Top="0" Width="400" Height="18" Text="Всего: [SUM(&#60;frDS.&#34;QTY&#34;&#62;, MasterData1)]"/>
    </TfrxReportSummary>
    <TfrxPageFooter Name="PageFooter1" Height="20" Top="260">
      <TfrxMemoView Name="Memo7" Left="500" Top="0" Width="200" Height="18" Text="[Page#] из [TotalPages#]"/>
    </TfrxPageFooter>
  </TfrxReportPage>
</TfrxReport>
)";

// Packs the data in one call, with no loop for a full output buffer; that works because the buffer
// is sized for the worst case beforehand.
QByteArray gzip(const QByteArray &data)
{
    z_stream zs{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
    // format.
    deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound needs the initialised stream, since the bound depends on its settings. With at
    // least that much room, a single deflate call with Z_FINISH completes the stream.
    QByteArray out(int(deflateBound(&zs, uLong(data.size()))) + 32, '\0');
    // zlib declares the input pointer without const, but deflate only reads from it.
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    // Cuts the buffer to the bytes really written; otherwise zero filler would follow the gzip
    // trailer.
    out.resize(int(zs.total_out));
    deflateEnd(&zs);
    return out;
}

TEST(FR3Report, GoodsListPrintsGroupsTotalsAndPagesToPdf)
{
    kw::test::TempDir tmp;
    TClientDataSet goods;
    fillGoods(goods, {{"Алтайвитамины", "Анальгин", 2}, {"Алтайвитамины", "Аскорбинка", 3}, {"Фармстандарт", "Бинт", 5}});
    // The same document is read plain and gzipped, and both must print the same texts.
    for (const bool packed : {false, true}) {
        const QString file = tmp.write(packed ? "list.fr3.gz" : "list.fr3",
                                       packed ? gzip(kGoodsList) : QByteArray(kGoodsList));
        TFR3Report doc;
        doc.LoadFromFile(file);
        // The name has to match the DataSetName that the document's bands and fields refer to.
        doc.SetDataSet("frDS", &goods);
        const QString pdf = tmp.file(packed ? "gz.pdf" : "plain.pdf");
        doc.ExportToPDF(pdf);
        // Runs of white space and line breaks from the PDF text become single spaces, so the check
        // does not depend on how the extraction breaks lines.
        const QString text = pdfText(pdf).simplified();
        // The group totals are 2 + 3 = 5 and 5, so the sum restarts with each producer, while the
        // summary adds all rows to 10. Line# does not restart: the first row of the second group
        // is number 3.
        EXPECT_TRUE(inOrder(text, {"Остатки за январь", "Производитель: Алтайвитамины", "1. Анальгин", "2,00",
                                   "2. Аскорбинка", "3,00", "Итого по группе: 5", "Производитель: Фармстандарт",
                                   "3. Бинт", "Итого по группе: 5", "Всего: 10", "1 из 1"}))
            << text.toStdString();
    }
}

TEST(FR3Report, TotalPagesCountsEveryPage)
{
    TClientDataSet goods;
    QList<std::tuple<QString, QString, int>> rows;
    // Integer division puts 40 consecutive rows under each of the producers П0, П1 and П2, so
    // equal producers stay adjacent and form three groups.
    for (int i = 0; i < 120; ++i)
        rows.append({QStringLiteral("П%1").arg(i / 40), QStringLiteral("Товар %1").arg(i), 1});
    fillGoods(goods, rows);
    TFR3Report doc;
    doc.LoadFromData(kGoodsList, "list.fr3");
    doc.SetDataSet("frDS", &goods);
    doc.Prepare();
    const TQRPrinter &p = *doc.Report()->QRPrinter();
    ASSERT_GT(p.PageCount(), 1);
    // arg replaces both occurrences of %1, so a report of three pages gives "3 из 3".
    const QString last = QStringLiteral("%1 из %1").arg(p.PageCount());
    EXPECT_TRUE(pageTexts(p, p.PageCount() - 1).contains(last));
    // The first page must already show the final count, which is not known until the last page has
    // been laid out.
    EXPECT_TRUE(pageTexts(p, 0).contains(QStringLiteral("1 из %1").arg(p.PageCount())));
}

// An order with its lines over "frSubDetailDS".
TEST(FR3Report, DetailDataPrintsUnderEachMasterRecord)
{
    // The document gives only the paper's width and height, 297 by 210, and no PaperSize, so A4
    // has to be recognised from the dimensions in landscape order.
    const char *xml = R"(<TfrxReport ScriptText.Text="">
  <TfrxReportPage Name="Page1" PaperWidth="297" PaperHeight="210" Orientation="poLandscape">
    <TfrxMasterData Name="MasterData1" Height="20" Top="20" DataSetName="frDS">
      <TfrxMemoView Name="M1" Width="300" Height="18" Text="Заказ [frDS.&#34;NAME&#34;]"/>
    </TfrxMasterData>
    <TfrxDetailData Name="DetailData1" Height="20" Top="60" DataSetName="frSubDetailDS">
      <TfrxMemoView Name="M2" Left="40" Width="300" Height="18" Text="строка [frSubDetailDS.&#34;NAME&#34;]"/>
    </TfrxDetailData>
    <TfrxFooter Name="Footer1" Height="20" Top="100">
      <TfrxMemoView Name="M3" Left="40" Width="300" Height="18" Text="строк: [COUNT(DetailData1)]"/>
    </TfrxFooter>
  </TfrxReportPage>
</TfrxReport>)";
    // Nothing links the two data sets, so both lines are expected under each order.
    TClientDataSet orders, lines;
    fillGoods(orders, {{"", "А", 0}, {"", "Б", 0}});
    fillGoods(lines, {{"", "x", 0}, {"", "y", 0}});
    TFR3Report doc;
    doc.LoadFromData(xml, "order.fr3");
    EXPECT_EQ(doc.Report()->Page.Orientation, TQROrientation::poLandscape);
    EXPECT_EQ(doc.Report()->Page.PaperSize, TQRPaperSize::A4);
    doc.SetDataSet("frDS", &orders);
    doc.SetDataSet("frSubDetailDS", &lines);
    doc.Prepare();
    const QStringList texts = pageTexts(*doc.Report()->QRPrinter(), 0);
    // The footer says 2 under both orders: the count restarts with each master record, otherwise
    // the second would read 4.
    EXPECT_EQ(texts, (QStringList{"Заказ А", "строка x", "строка y", "строк: 2", "Заказ Б", "строка x", "строка y",
                                  "строк: 2"}));
}

TEST(FR3Report, VariablesEvaluateAsExpressions)
{
    TFR3Report doc;
    doc.LoadFromData(kGoodsList, "list.fr3");
    // The document also holds an item " Отчет", with a leading space and no Value; it is not
    // reported as a variable.
    EXPECT_EQ(doc.VariableNames(), QStringList{"Период"});
    EXPECT_EQ(doc.VariableValue("Период").Text(), "январь");
    // A variable's text is itself an expression: '5' in quotes evaluates to a string, a bare 5 to
    // a number.
    doc.SetVariable("Итог", "'5'");
    EXPECT_EQ(doc.VariableValue("Итог").Kind, TQREvResultType::resString);
    doc.SetVariable("Итог", "5");
    EXPECT_TRUE(doc.VariableValue("Итог").IsNumber());
    // A variable that refers to itself must end in an error value, not in endless recursion.
    doc.SetVariable("Цикл", "Цикл + 1");
    EXPECT_TRUE(doc.VariableValue("Цикл").IsError());
}

TEST(FR3Report, RefusesWhatIsNotSupportedAndPrintsNothing)
{
    struct Case
    {
        const char *what;
        QString xml;
        QString expected;
    };
    // %1 takes extra attributes of the data band and %2 its child objects. Both are passed in one
    // arg call, which replaces them in a single pass.
    const QString page = "<TfrxReportPage Name=\"Page1\"><TfrxMasterData Name=\"MD\" Height=\"20\" Top=\"0\" %1>%2"
                         "</TfrxMasterData></TfrxReportPage>";
    // Each document holds one unsupported feature, and the expected text is the ending of the
    // message. The last one is not XML at all and must be reported as encryption, not as a damaged
    // file.
    const QList<Case> cases{
        {"statement", "<TfrxReport ScriptText.Text=\"begin&#13;&#10;  ShowMessage('x');&#13;&#10;end.\">" +
                          page.arg("", "") + "</TfrxReport>",
         "сценарий"},
        {"event", "<TfrxReport>" + page.arg("OnBeforePrint=\"MDOnBeforePrint\"", "") + "</TfrxReport>",
         "обработчик OnBeforePrint"},
        {"dialog", "<TfrxReport><TfrxDialogPage Name=\"D\"><TfrxButtonControl Name=\"B\"/></TfrxDialogPage>" +
                       page.arg("", "") + "</TfrxReport>",
         "диалоговая страница"},
        {"ado", "<TfrxReport><TfrxDataPage Name=\"Data\"><TfrxADOQuery Name=\"Q\"/></TfrxDataPage>" +
                    page.arg("", "") + "</TfrxReport>",
         "компонент TfrxADOQuery"},
        {"object", "<TfrxReport>" + page.arg("", "<TfrxChartView Name=\"C\"/>") + "</TfrxReport>",
         "объект TfrxChartView"},
        {"encrypted", QString::fromLatin1("rij\x01\x02garbage"), "шифрование"},
    };
    kw::test::TempDir tmp;
    for (const Case &c : cases) {
        TFR3Report doc;
        const QString file = tmp.write(QString::fromLatin1(c.what) + ".fr3", c.xml.toUtf8());
        try {
            doc.LoadFromFile(file);
            // Reached only when the load was accepted. The failure is recorded without leaving the
            // loop, so the remaining cases still run.
            ADD_FAILURE() << c.what;
        } catch (const kw::Exception &e) {
            EXPECT_EQ(e.message(), "Документ " + file + " использует то, что программа не поддерживает: " + c.expected)
                << c.what;
        }
        // The document object is new for each case, so a band found here could only come from the
        // refused file.
        EXPECT_TRUE(doc.Report()->Bands().isEmpty()) << c.what;
    }
    // Every refused feature is named at once.
    const QStringList all = TFR3Report::UnsupportedFeatures(
        ("<TfrxReport ScriptText.Text=\"begin x := 1; end.\">" + page.arg("OnAfterPrint=\"P\"", "<TfrxOLEView/>") +
         "</TfrxReport>")
            .toUtf8());
    // One document with three problems lists them in this order: script, band handler, object
    // inside the band.
    EXPECT_EQ(all, (QStringList{"сценарий", "обработчик OnAfterPrint", "объект TfrxOLEView"}));
}

TEST(FR3Report, DamagedMissingAndHostileFilesGiveMessages)
{
    kw::test::TempDir tmp;
    // One object serves all the loads below, so a failed load must leave it able to report the
    // next file correctly.
    TFR3Report doc;
    // Gives the exception's message, or an empty string when nothing was thrown, which then fails
    // the comparison at the call.
    auto messageOf = [](const std::function<void()> &f) {
        try {
            f();
        } catch (const kw::Exception &e) {
            return e.message();
        }
        return QString();
    };
    const QString broken = tmp.write("broken.fr3", "<TfrxReport>\n<TfrxReportPage Name=\"P\">\n</TfrxReport>\n");
    EXPECT_TRUE(messageOf([&] { doc.LoadFromFile(broken); }).startsWith("Документ " + broken + " поврежден: строка 3"));
    const QString missing = tmp.file("none.fr3");
    EXPECT_EQ(messageOf([&] { doc.LoadFromFile(missing); }), "Файл отчета " + missing + " не найден");
    const QString dtd = tmp.write("dtd.fr3", "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY a \"aaaa\">]>\n"
                                             "<TfrxReport/>");
    EXPECT_TRUE(messageOf([&] { doc.LoadFromFile(dtd); }).contains("поврежден: строка 2"));
    // Only the first 60 bytes are kept, so the packed stream ends before its data does.
    const QString cut = tmp.write("cut.fr3", gzip(kGoodsList).left(60));
    EXPECT_TRUE(messageOf([&] { doc.LoadFromFile(cut); }).contains("поврежден"));
    // A bomb stops at the size limit while unpacking.
    const QString bomb = tmp.write("bomb.fr3", gzip(QByteArray(TFR3Report::MaxDocumentSize + 1024, ' ')));
    EXPECT_TRUE(messageOf([&] { doc.LoadFromFile(bomb); }).contains("слишком велик"));
}

}  // namespace

namespace {

// Adds an expression element of a fixed size to a band. With reset set, an aggregate starts again
// after each print, as a group total needs.
template <typename T>
T *expr(LayoutBuilder &b, TQRControl *band, const QString &expression, double left, bool reset = false)
{
    auto *e = b.element<T>(band, left, 0, 60, 5);
    e->Expression = expression;
    e->ResetAfterPrint = reset;
    return e;
}

// Joins the texts of the pages in order, so two reports compare equal even if their pages break at
// different places.
QStringList allTexts(const TQRPrinter &p)
{
    QStringList out;
    for (int i = 0; i < p.PageCount(); ++i)
        out += p.PageTexts(i);
    return out;
}

TEST(FR3Writer, LayoutConvertsIntoADocumentThatPrintsTheSameTexts)
{
    TClientDataSet goods, lines;
    // The names matter to the conversion: lines comes back as "frds_lines", while the report's
    // main data set becomes "frDS" whatever its own name is.
    goods.Name = "goods";
    lines.Name = "lines";
    fillGoods(goods, {{"Алтайвитамины", "Анальгин", 2}, {"Алтайвитамины", "Йод", 3}, {"Фармстандарт", "Бинт", 5}});
    fillGoods(lines, {{"", "серия 1", 1}});

    LayoutBuilder b;
    b.report()->DataSet = &goods;
    b.report()->Page.Orientation = TQROrientation::poLandscape;
    // In a document, square brackets mark an expression. The converter has to keep these as plain
    // text, or the title would print differently after the round trip.
    b.label(b.band(TQRBandType::rbTitle, 8), "Остатки [на складе]", 0, 0);
    auto *group = new TQRGroup(b.owner());
    group->SetName("Group1");
    group->SetParent(b.report());
    group->Expression = "PRODUCER";
    expr<TQRExpr>(b, group, "'Производитель: ' + UPPER(PRODUCER)", 0);
    auto *detail = b.band(TQRBandType::rbDetail, 5);
    auto *name = b.element<TQRDBText>(detail, 0, 0, 60, 5);
    name->DataSet = &goods;
    name->DataField = "NAME";
    auto *qty = b.element<TQRDBText>(detail, 70, 0, 30, 5);
    qty->DataSet = &goods;
    qty->DataField = "QTY";
    qty->Mask = "0.00";
    expr<TQRExpr>(b, detail, "IF(QTY > 2, 'много', 'мало')", 110);
    auto *sub = new TQRSubDetail(b.owner());
    sub->SetName("SubDetail1");
    sub->SetParent(b.report());
    sub->DataSet = &lines;
    auto *line = b.element<TQRDBText>(sub, 10, 0, 60, 5);
    line->DataSet = &lines;
    line->DataField = "NAME";
    auto *footer = b.band(TQRBandType::rbGroupFooter, 5);
    group->FooterBand = footer;
    // The reset makes the totals 2 + 3 = 5 and then 5; without it the second group would print 10.
    expr<TQRExpr>(b, footer, "SUM(QTY)", 0, true);
    auto *summary = b.band(TQRBandType::rbSummary, 5);
    expr<TQRExpr>(b, summary, "COUNT", 0);
    // The element is named because the conversion result lists untranslated expressions by name.
    // It is also added last to the last band, and the removeLast call further down relies on that.
    expr<TQRExpr>(b, summary, "SQRT(QTY)", 80)->SetName("SqrtExpr");

    b.report()->Prepare();
    QStringList before = allTexts(*b.report()->QRPrinter());

    kw::test::TempDir tmp;
    const QString file = tmp.file("остатки.fr3");
    const TFR3Conversion result = ConvertQRToFR3(b.report(), file);
    EXPECT_EQ(result.Untranslated, QStringList{"SqrtExpr: SQRT(QTY)"});
    EXPECT_EQ(result.Message, "Конвертировано в файл: " + file +
                                  "\nНе переведены выражения (записаны как текст):\nSqrtExpr: SQRT(QTY)");

    TFR3Report doc;
    doc.LoadFromFile(file);
    EXPECT_EQ(doc.Report()->Page.Orientation, TQROrientation::poLandscape);
    EXPECT_EQ(doc.DataSetNames(), (QStringList{"frDS", "frds_lines"}));
    doc.SetDataSet("frDS", &goods);
    doc.SetDataSet("frds_lines", &lines);
    doc.Prepare();
    QStringList after = allTexts(*doc.Report()->QRPrinter());
    // The untranslated expression prints as its text.
    ASSERT_TRUE(after.contains("SQRT(QTY)"));
    after.removeAll("SQRT(QTY)");
    // The original printed the computed root as its final text, where the converted report prints
    // the expression itself. With both removed, the other texts must agree in content and order.
    before.removeLast();
    EXPECT_EQ(after, before);
}

TEST(FR3Writer, ExpressionTranslationTable)
{
    TClientDataSet goods;
    goods.Name = "goods";
    fillGoods(goods, {{"А", "Б", 1}});
    LayoutBuilder b;
    b.report()->DataSet = &goods;
    // The variable must be known to the report's environment, since the STR case expects Период to
    // translate into a variable reference.
    QRReportEnvironment(b.report())->SetVariable("Период", "'январь'");
    // An empty second text means the expression cannot be translated. A field is written under
    // frDS with or without its goods prefix, double-quoted strings become single-quoted, and
    // aggregates gain the name of the band they run over.
    const QList<QPair<QString, QString>> cases{
        {"NAME", "<frDS.\"NAME\">"},
        {"goods.QTY * 2", "<frDS.\"QTY\"> * 2"},
        {"IF(QTY > 1, \"a\", 'b''c')", "IIF(<frDS.\"QTY\"> > 1, 'a', 'b''c')"},
        {"STR(QTY) + Период", "FloatToStr(<frDS.\"QTY\">) + <Период>"},
        {"SUM(QTY)", "SUM(<frDS.\"QTY\">, MasterData1)"},
        {"COUNT", "COUNT(MasterData1)"},
        {"SQRT(QTY)", ""},
        {"NOSUCHFIELD", ""},
    };
    for (const auto &c : cases) {
        QString out;
        const bool ok = TranslateQRExpression(c.first, b.report(), QString(), out);
        EXPECT_EQ(ok, !c.second.isEmpty()) << c.first.toStdString();
        // The output is compared only after success; what it holds after a failed translation is
        // left open.
        if (ok) {
            EXPECT_EQ(out, c.second) << c.first.toStdString();
        }
    }
}

}  // namespace
