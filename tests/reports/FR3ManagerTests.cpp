// The bridge to report-designer documents: files found without regard to case,
// data sets and variables bound, export names and filters, documents' queries
// on a real database.

#include "../platform/printing/PrintingTestSupport.h"
#include "core/kwShowHintUnit.h"
#include "core/kwVariants.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/printing/FR3Expression.h"
#include "platform/printing/FR3Report.h"
#include "platform/printing/QRExport.h"
#include "platform/printing/QRPrinter.h"
#include "platform/printing/QuickRep.h"
#include "platform/rtl/Exception.h"
#include "reports/FR3ManagerUnit.h"
#include "support/CupsServer.h"
#include "support/FbSql.h"
#include "support/FbTestDatabase.h"
#include "support/TempDir.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

// Runs pdftotext with "-" as the output name, so the text comes back on standard output.
// simplified() turns each run of spaces and line breaks into one space, which lets the tests look
// for phrases whatever the page layout. If the tool cannot be started the result is empty and the
// contains checks fail.
QString pdfText(const QString &pdf)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput()).simplified();
}

// Returns the message of a kw::Exception thrown by f, or an empty string if f finishes normally.
// Exceptions of other types pass through and fail the test.
QString messageOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const kw::Exception &e) {
        return e.message();
    }
    return QString();
}

// In the XML the summary band stands before the master band, though its Top of 80 places it below
// the one at 40. The entity &#34; is a double quote, so the row memo reads [frDS."NAME"].
const char *kList = R"(<TfrxReport ScriptText.Text="begin&#13;&#10;end.">
  <Variables><item Name="Период" Value=""/></Variables>
  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297">
    <TfrxReportTitle Name="T" Height="20" Top="0">
      <TfrxMemoView Name="M0" Width="500" Height="18" Text="Список за [Период]"/>
    </TfrxReportTitle>
    <TfrxReportSummary Name="S" Height="20" Top="80">
      <TfrxMemoView Name="M2" Width="500" Height="18" Text="записей в frDS: [COUNT(MasterData1)]"/>
    </TfrxReportSummary>
    <TfrxMasterData Name="MasterData1" Height="20" Top="40" DataSetName="frDS">
      <TfrxMemoView Name="M1" Width="300" Height="18" Text="[frDS.&#34;NAME&#34;]"/>
    </TfrxMasterData>
  </TfrxReportPage>
</TfrxReport>)";

class FR3ManagerTest : public kw::test::TempDirTest
{
protected:
    // Writes into the fixture's temporary directory and returns the path. Without a second
    // argument the document is kList.
    QString writeDoc(const QString &name, const QByteArray &xml = kList) { return tmp.write(name, xml); }
};

// VarList holds name=value texts and VarObjects holds typed values at the same positions. A null
// pointer, or a position past the end of VarObjects, leaves the text in force: here that is the
// first two entries and the last two.
TEST_F(FR3ManagerTest, VariablesAreQuotedAsTheDocumentExpects)
{
    writeDoc("list.fr3");
    TFR3Manager m;
    // The manager is given plain pointers to these locals, so they have to stay alive while it
    // uses them.
    TVarListObject number(kw::Variant(5));
    TVarListObject text(kw::Variant(QStringLiteral("O'Brien")));
    // Plain text is wrapped in quotes, text that is already quoted stays as it is, and an inner
    // quote is doubled: январь becomes 'январь', '5' remains '5', and O'Brien becomes 'O''Brien'.
    // The entry with no name before the equals sign is dropped.
    m.VarList = {"Период=январь", "Итог='5'", "Число", "Имя", "=пусто", "Фамилия=O'Brien"};
    m.VarObjects = {nullptr, nullptr, &number, &text};
    // The directory and the bare name are passed apart, and "list" finds list.fr3.
    m.InitReport(tmp.path(), "list");
    TFR3Report *r = m.Report();
    // Variable returns the stored expression with its quotes, while VariableValue returns what it
    // evaluates to, without them.
    EXPECT_EQ(r->Variable("Период"), "'январь'");
    EXPECT_EQ(r->VariableValue("Период").Text(), "январь");
    EXPECT_EQ(r->Variable("Итог"), "'5'");
    // The quotes decide the kind: '5' in quotes is a string, whereas the number 5 passed as an
    // object stays a number.
    EXPECT_EQ(r->VariableValue("Итог").Kind, TQREvResultType::resString);
    EXPECT_TRUE(r->VariableValue("Число").IsNumber());
    EXPECT_EQ(r->VariableValue("Число").Text(), "5");
    EXPECT_EQ(r->VariableValue("Имя").Text(), "O'Brien");
    EXPECT_EQ(r->Variable("Фамилия"), "'O''Brien'");
    EXPECT_EQ(r->VariableValue("Фамилия").Text(), "O'Brien");
    EXPECT_FALSE(r->VariableNames().contains(""));
    // Without a caller's data set the document still finds "frDS": the empty local one.
    ASSERT_NE(r->DataSet("frDS"), nullptr);
    ASSERT_NE(r->DataSet("frUserDS"), nullptr);
    // With no data set from the caller, frUserDS has a single record, so a master band bound to it
    // prints once. The invoice test below relies on that for its one row.
    EXPECT_EQ(r->DataSet("frUserDS")->RecordCount(), 1);
    r->Prepare();
    EXPECT_TRUE(r->Report()->QRPrinter()->PageTexts(0).contains("Список за январь"));
    EXPECT_TRUE(r->Report()->QRPrinter()->PageTexts(0).contains("записей в frDS: 0"));
}

// An invoice heading: the title above the page header (the document's default), the
// header's column captions, a row, and a page footer with typed variables.
const char *kInvoice = R"(<TfrxReport>
  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297"%1>
    <TfrxPageHeader Name="H" Height="20" Top="30">
      <TfrxMemoView Name="C1" Width="300" Height="18" Text="Наименование"/>
    </TfrxPageHeader>
    <TfrxReportTitle Name="T" Height="20" Top="0">
      <TfrxMemoView Name="M0" Width="600" Height="18" Text="Накладная № [Номер] от [Дата]"/>
    </TfrxReportTitle>
    <TfrxMasterData Name="MasterData1" Height="20" Top="60" DataSetName="frUserDS">
      <TfrxMemoView Name="M1" Width="600" Height="18" Text="[Сумма] | [Сумма * 2] | [Флаг] | [Время] | [Пусто]|"/>
    </TfrxMasterData>
    <TfrxReportSummary Name="S" Height="20" Top="90">
      <TfrxMemoView Name="M2" Width="600" Height="18" Text="[FormatDateTime('dd.mm.yyyy hh:nn', Отгрузка)] [Дата + 1]"/>
    </TfrxReportSummary>
  </TfrxReportPage>
</TfrxReport>)";

// Each typed value has to reach the document with its type kept, since the memos calculate with
// it: the sum is doubled, a day is added to the date and the shipping time is formatted.
TEST_F(FR3ManagerTest, DatesNumbersAndFlagsReachTheDocumentAsValues)
{
    kw::test::TestDatabase base(tmp);
    auto db = base.connect();
    // The invoice's date as the database gives it to a script.
    const kw::Variant date =
        kw::test::firstValue(*db, {"read", "read_committed"}, "select cast('2024-02-01' as date) from rdb$database");
    // The test needs a pure date from the server, not a date with time. If the type differed, the
    // date checks below would exercise another case.
    ASSERT_EQ(date.type(), kw::VarType::Date);
    // The %1 in the page tag is filled with nothing here, so the page keeps the default order of
    // title and header.
    writeDoc("invoice.fr3", QString::fromUtf8(kInvoice).arg(QString()).toUtf8());
    TFR3Manager m;
    TVarListObject number(kw::Variant(QStringLiteral("РН-000101")));
    TVarListObject day(date);
    TVarListObject sum(kw::Variant(1234.5));
    TVarListObject flag(kw::Variant(true));
    // TDateTime counts in days, so 0.5 is noon with no date part and prints as 12:00:00.
    TVarListObject time(kw::Variant(TDateTime(0.5)));
    // The encoded date is a whole number of days, and 0.75 of a day adds 18 hours. The summary
    // therefore shows 01.02.2024 18:00.
    TVarListObject shipped(kw::Variant(TDateTime(double(TDateTime::encodeDate(2024, 2, 1)) + 0.75)));
    TVarListObject null(kw::Variant::null());
    // The texts are a single blank. The values come from the objects, which must be listed in the
    // same order as the names.
    m.VarList = {"Номер= ", "Дата= ", "Сумма= ", "Флаг= ", "Время= ", "Отгрузка= ", "Пусто= "};
    m.VarObjects = {&number, &day, &sum, &flag, &time, &shipped, &null};
    m.InitReport(tmp.path(), "invoice");
    TFR3Report *r = m.Report();
    EXPECT_TRUE(r->VariableValue("Дата").IsDate);
    EXPECT_EQ(r->Variable("Дата"), "01.02.2024");
    r->Prepare();
    const QStringList texts = r->Report()->QRPrinter()->PageTexts(0);
    // The title first, then the page header (the document does not say otherwise).
    EXPECT_EQ(texts.value(0), "Накладная № РН-000101 от 01.02.2024") << texts.join(u'\n').toStdString();
    EXPECT_EQ(texts.value(1), "Наименование");
    // The fraction is printed with a comma, 1234,5 doubled gives 2469 without decimals, and the
    // null value prints as nothing, leaving only the bar that follows it.
    EXPECT_EQ(texts.value(2), "1234,5 | 2469 | TRUE | 12:00:00 | |") << texts.join(u'\n').toStdString();
    EXPECT_EQ(texts.value(3), "01.02.2024 18:00 02.02.2024") << texts.join(u'\n').toStdString();

    // A page that puts its header first keeps it first.
    writeDoc("header.fr3", QString::fromUtf8(kInvoice).arg(QStringLiteral(" TitleBeforeHeader=\"False\"")).toUtf8());
    TFR3Manager h;
    // The second manager borrows the same value objects, which are still in scope.
    h.VarList = m.VarList;
    h.VarObjects = m.VarObjects;
    h.InitReport(tmp.path(), "header");
    h.Report()->Prepare();
    const QStringList headerFirst = h.Report()->Report()->QRPrinter()->PageTexts(0);
    // Only the TitleBeforeHeader attribute differs from the first document. The Top values are the
    // same, so it is the attribute that decides the order.
    EXPECT_EQ(headerFirst.mid(0, 2), (QStringList{"Наименование", "Накладная № РН-000101 от 01.02.2024"}));
}

// The file is written as .fr3 and asked for as .FR3. The square brackets would form a character
// set in a wildcard pattern, so the name also checks that it is matched literally.
TEST_F(FR3ManagerTest, ExportWritesTheFileFoundWithoutRegardToCase)
{
    writeDoc("[прайс].fr3");
    TClientDataSet goods;
    goods.FieldDefs.Add("NAME", ftString, 40);
    goods.CreateDataSet();
    // Each name is appended and posted as its own record, which gives the count of 2 expected in
    // the summary.
    for (const char *n : {"Анальгин", "Бинт"}) {
        goods.Append();
        goods.FieldByName("NAME").setAsString(QString::fromUtf8(n));
        goods.Post();
    }
    TFR3Manager m;
    m.DataSet = &goods;
    m.VarList = {"Период=март"};
    int after = 0;
    // A counter is used instead of a flag so that a second call of AfterReport would be noticed.
    m.AfterReport = [&after](QObject *) { ++after; };
    const QString pdf = tmp.file("out.pdf");
    m.ExportReport(tmp.file("[прайс].FR3"), pdf);
    EXPECT_EQ(after, 1);
    const QString text = pdfText(pdf);
    EXPECT_TRUE(text.contains("Список за март")) << text.toStdString();
    EXPECT_TRUE(text.contains("записей в frDS: 2")) << text.toStdString();
    EXPECT_TRUE(text.contains("Анальгин")) << text.toStdString();
}

// An export whose file the engine's own PDF writer could not write (a font whose
// licence forbids embedding) is written by Qt's writer, and the notice says so.
TEST_F(FR3ManagerTest, ExportInAFontThatMayNotBeEmbeddedSaysSo)
{
    const int id = printingtest::addSingleFaceFamily(QStringLiteral("Restricted Sans"), true);
    // A negative id means the font was not registered. Without it the export would not reach the
    // case tested here, so the test stops.
    ASSERT_GE(id, 0);
    // Only the title memo M0 gets the restricted font. The other memos keep theirs, so one such
    // memo is enough to cause the fallback.
    writeDoc("list.fr3", QByteArray(kList).replace(R"(Name="M0")", R"(Name="M0" Font.Name="Restricted Sans")"));
    TFR3Manager m;
    const QString pdf = tmp.file("список.pdf");
    m.ExportReport(tmp.file("list.fr3"), pdf);
    QString notice;
    // The alert stack is shared by the whole program and may hold older alerts, so the loop keeps
    // the text of the last one that is not null.
    for (int i = 0; i < AlertStack().Count(); ++i)
        if (TDesktopAlert *a = AlertStack().Item(i))
            notice = a->MessageText();
    EXPECT_EQ(notice, "Процедура генерации файла " + pdf + " завершена\nФайл " + pdf +
                          " записан запасным способом (модулем PDF библиотеки Qt): шрифт Restricted Sans Regular "
                          "запрещено встраивать");
    // The fallback file has to hold readable text, not just exist.
    EXPECT_TRUE(pdfText(pdf).contains("Список за")) << pdfText(pdf).toStdString();
    // Application fonts are registered for the whole process, so the font is removed again to keep
    // it out of later tests.
    QFontDatabase::removeApplicationFont(id);
}

TEST_F(FR3ManagerTest, ExportNamesAndFilters)
{
    const QString filter = TFR3Manager::ExportDialogFilter();
    // Each entry holds the typed name, the index of the chosen filter and the expected name. An
    // extension already typed wins over the filter: отчет.pdf stays as it is at index 9, which
    // would add .HTML. Index 15 adds nothing.
    const QList<std::tuple<QString, int, QString>> names{
        {"отчет", 9, "отчет.HTML"}, {"отчет", 3, "отчет.PDF"},  {"отчет.pdf", 9, "отчет.pdf"},
        {"отчет", 14, "отчет.JPEG"}, {"отчет", 15, "отчет"},     {"отчет", 1, "отчет.RTF"}};
    for (const auto &[name, index, expected] : names)
        EXPECT_EQ(TFR3Manager::CompleteExportName(name, filter, index), expected) << index;

    TFR3Manager m;
    // Extensions are accepted in either case and with or without the leading dot, as ".html" and
    // "jpg" show.
    for (const char *ext : {"XLS", "PDF", "ODT", "ODF", "ODS", "XML", "CSV", "HTM", ".html", "BMP", "TXT", "RTF",
                            "GIF", "TIFF", "jpg", "JPEG"})
        EXPECT_NE(m.GetFilterByExt(ext), nullptr) << ext;
    for (const char *ext : {"", "DOC", "EXE", "QRP"})
        EXPECT_EQ(m.GetFilterByExt(ext), nullptr) << ext;

    writeDoc("list.fr3");
    // "Все файлы" and a name without extension: no filter, nothing written.
    m.AskFileName = [this](const QString &caption, const QString &, QString *selected) {
        // ExportReport is called below without a target name, so it asks through this callback,
        // which also receives the dialog caption. The last parameter returns the chosen filter.
        EXPECT_EQ(caption, "Укажите файл для экспорта");
        *selected = "Все файлы";
        return tmp.file("без_расширения");
    };
    // With neither an extension nor a filter to name a format, the export ends in an error and
    // does not fall back to some default format.
    EXPECT_EQ(messageOf([&] { m.ExportReport(tmp.file("list.fr3")); }),
              "Не найдено фильтров, связанных с таким типом файлов");
    EXPECT_FALSE(QFile::exists(tmp.file("без_расширения")));
    // HTML chosen: the name gets ".HTML".
    m.AskFileName = [this](const QString &, const QString &, QString *selected) {
        *selected = "HTML(*.HTM,*.HTML)";
        // The filter lists *.HTM first, yet the name is completed with .HTML, so the extension is
        // not simply the first pattern.
        return tmp.file("страница");
    };
    m.ExportReport(tmp.file("list.fr3"));
    EXPECT_TRUE(QFile::exists(tmp.file("страница.HTML")));
    // Cancelled: quietly nothing.
    m.AskFileName = [](const QString &, const QString &, QString *) { return QString(); };
    // An empty name from the callback means the user cancelled. The empty result of messageOf
    // shows that no exception was raised.
    EXPECT_EQ(messageOf([&] { m.ExportReport(tmp.file("list.fr3")); }), QString());
}

// Export and print must both raise the same message, with the path as it was given, so that a
// caller cannot take a missing document for a finished job.
TEST_F(FR3ManagerTest, MissingDocumentIsNeverPrintedOrExportedAsIfDone)
{
    TFR3Manager m;
    const QString missing = tmp.file("нет.fr3");
    EXPECT_EQ(messageOf([&] { m.ExportReport(missing, tmp.file("x.pdf")); }), "Файл отчета " + missing + " не найден");
    EXPECT_EQ(messageOf([&] { m.PrintReport(missing, 1); }), "Файл отчета " + missing + " не найден");
    EXPECT_FALSE(QFile::exists(tmp.file("x.pdf")));
}

TEST_F(FR3ManagerTest, DocumentQueriesSelectOnlyInAReadOnlyTransaction)
{
    kw::test::TestDatabase base(tmp);
    auto db = base.connect();
    const QStringList write{"write", "nowait", "rec_version", "read_committed"};
    // A known address is stored first. Both write attempts below would replace it, and the last
    // check reads it back.
    kw::test::execSql(*db, write, "update db_vars set main_address = 'Склад №1'");
    // Builds a document with its own query. The query's UserName, frds_q, is the name by which the
    // band and the memo refer to it. The SQL goes unescaped into a double-quoted XML attribute, so
    // it must not contain double quotes, ampersands or less-than signs.
    auto doc = [](const QString &sql) {
        return QStringLiteral(R"(<TfrxReport>
  <TfrxDataPage Name="Data"><TfrxFIBQuery Name="Q" UserName="frds_q" SQL.Text="%1"/></TfrxDataPage>
  <TfrxReportPage Name="Page1">
    <TfrxMasterData Name="MasterData1" Height="20" Top="0" DataSetName="frds_q">
      <TfrxMemoView Name="M1" Width="300" Height="18" Text="Адрес: [frds_q.&#34;MAIN_ADDRESS&#34;]"/>
    </TfrxMasterData>
  </TfrxReportPage>
</TfrxReport>)")
            .arg(sql)
            .toUtf8();
    };
    writeDoc("select.fr3", doc("select main_address from db_vars"));
    // The returning clause makes this update deliver a row like a select does, so having a result
    // is not enough to pass as one.
    writeDoc("update.fr3", doc("update db_vars set main_address = 'взлом' returning main_address"));
    TFR3Manager m;
    // The manager gets a plain pointer while db keeps ownership, so the connection has to outlive
    // the exports.
    m.Database = db.get();
    const QString pdf = tmp.file("select.pdf");
    m.ExportReport(tmp.file("select.fr3"), pdf);
    EXPECT_TRUE(pdfText(pdf).contains("Адрес: Склад №1"));

    TFR3Manager u;
    u.Database = db.get();
    EXPECT_EQ(messageOf([&] { u.ExportReport(tmp.file("update.fr3"), tmp.file("update.pdf")); }),
              "Запрос frds_q документа " + tmp.file("update.fr3") + " не выполнен: запрос не является выборкой (select)");
    // A write hidden in a selectable procedure: the server refuses it in the read-only
    // transaction, and the reader is told so in Russian, the server's text kept.
    kw::test::execSql(*db, write,
                      "create procedure kw_touch returns (main_address varchar(100)) as begin "
                      "update db_vars set main_address = 'взлом'; main_address = 'x'; suspend; end");
    writeDoc("touch.fr3", doc("select main_address from kw_touch"));
    TFR3Manager t;
    t.Database = db.get();
    // The column in the expected text counts from the start of the create statement, whose pieces
    // join into a single line. The 71 characters up to and including "begin " put the update at
    // column 72, so rewording the procedure changes the expected message.
    EXPECT_EQ(messageOf([&] { t.ExportReport(tmp.file("touch.fr3"), tmp.file("touch.pdf")); }),
              "Запрос frds_q документа " + tmp.file("touch.fr3") +
                  " не выполнен: отчет только читает данные, а запрос пытается их изменить (сообщение сервера: "
                  "attempted update during read-only transaction; At procedure 'KW_TOUCH' line: 1, col: 72)");
    EXPECT_FALSE(QFile::exists(tmp.file("touch.pdf")));
    // A new read transaction sees the committed state, so the old address shows that neither
    // attempt left a change behind.
    EXPECT_EQ(kw::test::firstValue(*db, {"read", "read_committed"}, "select main_address from db_vars").toString(),
              "Склад №1");
}

TEST_F(FR3ManagerTest, PrintReachesTheNamedQueueWithCopies)
{
    kw::test::CupsServer rig;
    ASSERT_TRUE(rig.start()) << rig.errorString().toStdString();
    ASSERT_TRUE(rig.addQueue("kw_office"));
    ASSERT_TRUE(rig.addQueue("kw_store"));
    // The default queue is deliberately not the one the manager is given. A job in kw_store
    // therefore proves that PrinterName was followed.
    ASSERT_TRUE(rig.setDefault("kw_office"));
    writeDoc("list.fr3");
    TClientDataSet goods;
    goods.FieldDefs.Add("NAME", ftString, 40);
    goods.CreateDataSet();
    goods.Append();
    goods.FieldByName("NAME").setAsString("Анальгин");
    goods.Post();
    TFR3Manager m;
    m.DataSet = &goods;
    m.PrinterName = "kw_store";
    m.VarList = {"Период=май"};
    bool printed = false;
    m.AfterPrint = [&printed](QObject *) { printed = true; };
    // The name differs from list.fr3 in case, so printing is held to the same file search as
    // export.
    m.PrintReport(tmp.file("LIST.FR3"), 2);
    EXPECT_TRUE(printed);
    // The job reaches the server some time after PrintReport, so the test waits for it before
    // reading the list.
    ASSERT_TRUE(rig.waitForJobs(1)) << rig.errorLog().toStdString();
    const auto jobs = rig.jobs();
    // Two copies have to arrive as one job with a copy count of 2, not as two jobs.
    ASSERT_EQ(jobs.size(), 1);
    EXPECT_EQ(jobs[0].printer, "kw_store");
    EXPECT_EQ(jobs[0].copies, 2);
    // The data the queue received is saved as a PDF and read back, so the text is checked as it
    // would reach the printer.
    const QString text = pdfText(tmp.write("job.pdf", jobs[0].data));
    EXPECT_TRUE(text.contains("Список за май")) << text.toStdString();
    EXPECT_TRUE(text.contains("Анальгин")) << text.toStdString();
}

}  // namespace
