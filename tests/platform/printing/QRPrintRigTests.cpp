// Paper through CUPS: a private cupsd (tests/support/CupsServer) takes the jobs
// Qt's printer sends; the rig's backend stores each one with its copies and options.

#include "PrintingTestSupport.h"
#include "platform/printing/QRComposite.h"
#include "platform/printing/QROutput.h"
#include "platform/rtl/Exception.h"
#include "support/CupsServer.h"
#include "support/TempDir.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace printingtest;

namespace {

// Prints reports through a private CUPS server and examines what arrived: the queue, copies,
// title, options and the text of the PDF. Each test gets its own running server with no queues,
// adds the ones it needs, prints, waits for the job and then reads it back. The wait matters
// because a job reaches the rig's store by way of the server, not straight from Print. The failing
// cases check both the message raised and that no job was stored.
class QRPrintRig : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(rig.start()) << rig.errorString().toStdString(); }

    // The default is set last, since it has to name a queue that already exists. An empty
    // defaultQueue leaves the server's default untouched.
    void addQueues(const QStringList &names, const QString &defaultQueue)
    {
        for (const QString &n : names) {
            ASSERT_TRUE(rig.addQueue(n)) << rig.errorString().toStdString();
        }
        if (!defaultQueue.isEmpty()) {
            ASSERT_TRUE(rig.setDefault(defaultQueue)) << rig.errorString().toStdString();
        }
    }

    // The text of a stored job (Qt sends PDF), through pdftotext.
    QString jobText(const kw::test::CupsServer::Job &job)
    {
        // The job's id is part of the file name, so the texts of several jobs can be taken in one
        // test without overwriting each other.
        const QString copy = tmp.write(QStringLiteral("job-%1.pdf").arg(job.id), job.data);
        return pdfText(copy);
    }

    // Fills one page with a title, a two-line memo and a footer. The tests search for these texts
    // in that order, so changing them or their bands means changing the expectations too.
    void invoice(LayoutBuilder &b)
    {
        // Becomes the title of the print job, not a text on the page.
        b.report()->ReportTitle = QStringLiteral("Накладная 42");
        b.label(b.band(TQRBandType::rbTitle, 15), QStringLiteral("Накладная № 42 для аптеки «Здоровье»"), 0, 0, 150,
                6);
        b.memo(b.band(TQRBandType::rbDetail, 10), {QStringLiteral("Аспирин 10 уп."), QStringLiteral("Но-шпа 5 уп.")},
               0, 0, 100, 5);
        b.label(b.band(TQRBandType::rbPageFooter, 8), QStringLiteral("Отпустил: Иванов И. И."), 0, 0);
    }

    kw::test::CupsServer rig;
    kw::test::TempDir tmp;
};

}  // namespace

// A layout printed on a listed queue with copies reaches it as a PDF job whose
// text is the layout's; the same layout written to PDF reads back the same way.
TEST_F(QRPrintRig, LayoutReachesTheQueueAndAPdfFile)
{
    addQueues({QStringLiteral("kw_office"), QStringLiteral("kw_store")}, QStringLiteral("kw_office"));
    EXPECT_EQ(rig.queues(), (QStringList{QStringLiteral("kw_office"), QStringLiteral("kw_store")}));
    // Fatal on a mismatch, because the printer index chosen below is a position in this list.
    ASSERT_EQ(QRPrinterNames(), (QStringList{QStringLiteral("kw_office"), QStringLiteral("kw_store")}));

    LayoutBuilder b;
    invoice(b);
    // Deliberately not the default queue: a lost PrinterIndex would send the job to kw_office and
    // be noticed.
    b.report()->PrinterSettings.PrinterIndex = QRPrinterIndexOf(QStringLiteral("kw_store"));
    b.report()->PrinterSettings.Copies = 3;
    bool afterPrint = false;
    b.report()->AfterPrint = [&](TQuickRep *) { afterPrint = true; };
    b.report()->Print();
    EXPECT_TRUE(afterPrint);
    ASSERT_TRUE(rig.waitForJobs(1)) << rig.errorLog().toStdString();
    const auto jobs = rig.jobs();
    // Three copies must come as one job with a copy count, not as three jobs. The check also
    // guards jobs[0] below.
    ASSERT_EQ(jobs.size(), 1);
    EXPECT_EQ(jobs[0].printer, QStringLiteral("kw_store"));
    EXPECT_EQ(jobs[0].copies, 3);
    EXPECT_EQ(jobs[0].title, QStringLiteral("Накладная 42"));
    EXPECT_TRUE(jobs[0].data.startsWith("%PDF")) << jobs[0].contentType.toStdString();
    const QString printed = jobText(jobs[0]);
    EXPECT_TRUE(inOrder(printed, {QStringLiteral("Накладная № 42 для аптеки «Здоровье»"),
                                  QStringLiteral("Аспирин 10 уп."), QStringLiteral("Но-шпа 5 уп."),
                                  QStringLiteral("Отпустил: Иванов И. И.")}))
        << printed.toStdString();

    const QString pdf = tmp.file(QStringLiteral("накладная.pdf"));
    b.report()->ExportToPDF(pdf);
    // Both routes have to give exactly the same text, with the same order and line breaks. The
    // Cyrillic file name tests the path handling on the way.
    EXPECT_EQ(pdfText(pdf), printed);
}

TEST_F(QRPrintRig, UnlistedPrinterPrintsOnTheDefaultQueue)
{
    addQueues({QStringLiteral("kw_a"), QStringLiteral("kw_b")}, QStringLiteral("kw_b"));
    EXPECT_EQ(QRPrinterIndexOf(QStringLiteral("Принтер, которого больше нет")), -1);
    // The caption meaning "by default" is no queue's name either, so it gives -1 like an unknown
    // printer.
    EXPECT_EQ(QRPrinterIndexOf(QStringLiteral("По умолчанию")), -1);
    EXPECT_EQ(QRPrinterIndexOf(QString()), -1);
    // With two queues the valid indexes are 0 and 1; 7 falls back to the default. The default is
    // the second queue, so simply taking the first would fail here.
    EXPECT_EQ(QRPrinterForIndex(7), QStringLiteral("kw_b"));
    LayoutBuilder b;
    invoice(b);
    // Carries the -1 through a whole print: the report goes to the default queue without raising.
    b.report()->PrinterSettings.PrinterIndex = QRPrinterIndexOf(QStringLiteral("Принтер, которого больше нет"));
    b.report()->Print();
    ASSERT_TRUE(rig.waitForJobs(1)) << rig.errorLog().toStdString();
    EXPECT_EQ(rig.jobs().at(0).printer, QStringLiteral("kw_b"));
    EXPECT_EQ(rig.jobs().at(0).copies, 1);
}

// Both sides, the paper bin and the page range reach the job; each page keeps its
// own sheet.
TEST_F(QRPrintRig, DuplexBinAndPageRangeReachTheJob)
{
    addQueues({QStringLiteral("kw_duplex")}, QStringLiteral("kw_duplex"));
    LayoutBuilder b;
    auto *detail = b.band(TQRBandType::rbDetail, 100);
    auto *l = b.label(detail, QString(), 0, 0);
    // Counts the calls of OnPrint. Prepare makes them all, one for each record, and printing the
    // prepared pages must not call it again, or the numbers found below would run past 6.
    auto n = std::make_shared<int>(0);
    l->OnPrint = [n](TQRCustomLabel *, QString &v) { v = QStringLiteral("Лист %1").arg(++*n); };
    b.detailRecords(6);  // two records a page: three pages
    b.report()->Prepare();
    ASSERT_EQ(b.report()->QRPrinter()->PageCount(), 3);

    TQRPrinterSettings settings;
    settings.Duplex = true;
    settings.OutputBin = TQRBin::Manual;
    // Pages are counted from 1 and the last one is included: 2 to 3 selects two pages, holding
    // records 3 to 6.
    settings.FirstPage = 2;
    settings.LastPage = 3;
    // The settings are passed apart from the report's own, and the name of the queue used comes
    // back. No index is set here, so the default queue takes the job.
    EXPECT_EQ(PrintQRPages(*b.report()->QRPrinter(), settings), QStringLiteral("kw_duplex"));
    ASSERT_TRUE(rig.waitForJobs(1)) << rig.errorLog().toStdString();
    const auto job = rig.jobs().at(0);
    // The options are checked in the text form stored with the job, as name=value pairs.
    EXPECT_TRUE(job.options.contains(QStringLiteral("sides=two-sided-long-edge"))) << job.options.toStdString();
    EXPECT_TRUE(job.options.contains(QStringLiteral("media-source=manual"))) << job.options.toStdString();
    const QString text = jobText(job);
    // The line break makes this match the whole text of the first record's label.
    EXPECT_FALSE(text.contains(QStringLiteral("Лист 1\n")));
    EXPECT_TRUE(inOrder(text, {QStringLiteral("Лист 3"), QStringLiteral("Лист 4"), QStringLiteral("Лист 5"),
                               QStringLiteral("Лист 6")}))
        << text.toStdString();
    const QString copy = tmp.write(QStringLiteral("range.pdf"), job.data);
    // Exactly two pages: printing on both sides must not add blank sheets to the range.
    EXPECT_TRUE(pdfInfo(copy).contains(QRegularExpression(QStringLiteral("Pages:\\s+2\\n"))));
}

// The sheet and the orientation of the layout reach the printer.
TEST_F(QRPrintRig, LandscapeA5ReachesThePrinter)
{
    addQueues({QStringLiteral("kw_sheet")}, QStringLiteral("kw_sheet"));
    LayoutBuilder b;
    // Size and orientation are set before any band is added and before Print lays the page out.
    b.report()->Page.PaperSize = TQRPaperSize::A5;
    b.report()->Page.Orientation = TQROrientation::poLandscape;
    b.label(b.band(TQRBandType::rbTitle, 10), QStringLiteral("Этикетка поперек листа"), 0, 0);
    b.report()->Print();
    ASSERT_TRUE(rig.waitForJobs(1)) << rig.errorLog().toStdString();
    const auto job = rig.jobs().at(0);
    EXPECT_TRUE(job.options.contains(QStringLiteral("media=A5"))) << job.options.toStdString();
    const QString info = pdfInfo(tmp.write(QStringLiteral("a5.pdf"), job.data));
    // A5 on its side is 210 x 148 mm, or 595.28 x 419.53 points. The first form accepts these
    // fractions, the second a size rounded to whole points, such as 595 x 420.
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Page size:\\s+595\\.\\d* x 419\\.\\d*|Page size:\\s+595 x 42"))))
        << info.toStdString();
    EXPECT_TRUE(jobText(job).contains(QStringLiteral("Этикетка поперек листа")));
}

TEST_F(QRPrintRig, NoQueuesGivesTheMessage)
{
    // SetUp started the server but added no queue, so the list is empty although CUPS answers.
    EXPECT_TRUE(QRPrinterNames().isEmpty());
    LayoutBuilder b;
    invoice(b);
    try {
        b.report()->Print();
        FAIL() << "printed";
    } catch (const kw::Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Нет установленных принтеров"));
    }
    TQRCompositeReport composite;
    // The same report twice is enough here, as the composite has to stop for want of a printer
    // before anything is sent.
    composite.Reports << b.report() << b.report();
    try {
        composite.Print();
        FAIL() << "printed";
    } catch (const kw::Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Нет установленных принтеров"));
    }
    EXPECT_TRUE(rig.jobs().isEmpty());
}

// Prepared pages loaded from a file print as they are.
TEST_F(QRPrintRig, LoadedPagesPrint)
{
    addQueues({QStringLiteral("kw_file")}, QStringLiteral("kw_file"));
    LayoutBuilder b;
    invoice(b);
    // Set before Prepare so that it is kept with the pages; the copy count of the job shows that
    // it came through the file.
    b.report()->PrinterSettings.Copies = 2;
    b.report()->Prepare();
    const QString file = tmp.file(QStringLiteral("готовый.QRP"));
    b.report()->QRPrinter()->SaveToFile(file);
    // Has no report behind it: all it can print is what the file gave it, the settings included.
    TQRPrinter loaded;
    loaded.LoadFromFile(file);
    PrintQRPages(loaded, loaded.PrinterSettings);
    ASSERT_TRUE(rig.waitForJobs(1)) << rig.errorLog().toStdString();
    EXPECT_EQ(rig.jobs().at(0).copies, 2);
    EXPECT_TRUE(jobText(rig.jobs().at(0)).contains(QStringLiteral("Аспирин 10 уп.")));
}

// A queue that does not accept jobs: printing says so instead of reporting success.
TEST_F(QRPrintRig, RefusedJobRaises)
{
    addQueues({QStringLiteral("kw_closed")}, QStringLiteral("kw_closed"));
    // The queue stays listed and is the default, so the choice of printer succeeds and the refusal
    // comes only when the job is handed over.
    ASSERT_TRUE(rig.rejectJobs(QStringLiteral("kw_closed"))) << rig.errorString().toStdString();
    LayoutBuilder b;
    invoice(b);
    try {
        b.report()->Print();
        FAIL() << "reported as printed";
    } catch (const kw::Exception &e) {
        // Only the beginning is compared; what follows it in the message is left open.
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("Принтер kw_closed не принял задание")))
            << e.message().toStdString();
    }
    EXPECT_TRUE(rig.jobs().isEmpty());
}
