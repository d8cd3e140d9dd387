// The page view and the preview interface, offscreen.

#include "PrintingTestSupport.h"
#include "platform/printing/QRPagePainter.h"
#include "platform/printing/QRPreview.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/Dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QScrollBar>
#include <QPainter>
#include <gtest/gtest.h>

using namespace printingtest;

namespace {

// Checks report preview from three sides: painting a prepared page into an image, paging and
// zooming in the view, and running a whole preview against a recording interface or the plain
// dialog. All tests but the painting one use the same six-record report, so page counts and
// numbers can be compared exactly. What was drawn is judged by counting dark pixels in rectangles
// worked out from the layout's millimetres. The registered interface, the queued modal answers and
// the slice hook outlive a test, so tests that set them also clear them.
void threePageReport(LayoutBuilder &b)
{
    b.report()->ReportTitle = QStringLiteral("Прайс-лист");
    b.label(b.band(TQRBandType::rbPageHeader, 10), QStringLiteral("Прайс-лист оптового склада"), 0, 0, 150, 8)
        ->Font.Size = 16;
    // The height decides the page count: two 120 mm records and the 10 mm header fit on a 297 mm
    // sheet, a third record does not, so six records give three pages.
    auto *detail = b.band(TQRBandType::rbDetail, 120);
    auto *l = b.label(detail, QString(), 0, 0);
    // Held by shared pointer because OnPrint runs during Prepare or Preview, long after this
    // function has returned.
    auto n = std::make_shared<int>(0);
    l->OnPrint = [n](TQRCustomLabel *, QString &v) { v = QStringLiteral("Позиция %1").arg(++*n); };
    b.detailRecords(6);
}

// Dark pixels of an image within a rectangle.
int darkPixels(const QImage &image, const QRect &r)
{
    int n = 0;
    // Clipping keeps pixel() inside the image; a rectangle wholly outside it leaves an empty area
    // and the count is 0.
    const QRect area = r.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qGray(image.pixel(x, y)) < 100)
                ++n;
    return n;
}

class RecordingPreview : public TQRPreviewInterface
{
public:
    QWidget *Show(TQRPrinter *printer) override
    {
        shown << printer;
        return nullptr;
    }
    // Returns only when the printer reaches mpFinished, so it stands in for a user who closes the
    // window after the last page.
    void ShowModal(TQRPrinter *printer) override
    {
        modal << printer;
        // The pages are made while the window waits.
        while (printer->Status() != TQRPrinterStatus::mpFinished)
            QCoreApplication::processEvents();
        pagesWhenClosed = printer->PageCount();
    }
    QList<TQRPrinter *> shown;
    QList<TQRPrinter *> modal;
    // Stays -1 until ShowModal has run to its end, so a preview that never opened cannot pass for
    // one without pages.
    int pagesWhenClosed = -1;
};

// Clears the shared preview state in its destructor, so it is cleared even when a failed ASSERT
// leaves the test early.
struct PreviewRegistration
{
    ~PreviewRegistration()
    {
        RegisterQRPreviewInterface(nullptr);
        kw::widgets::clearModalAnswers();
        TQRPrinter::SetSliceHook(nullptr);
    }
};

}  // namespace

TEST(QRPreview, PagePainterDrawsTextsWhereThePageHasThem)
{
    LayoutBuilder b;
    b.label(b.band(TQRBandType::rbTitle, 20), QStringLiteral("ЗАГОЛОВОК"), 0, 0, 150, 12)->Font.Size = 28;
    auto *shape = b.element<TQRShape>(b.report()->BandOfType(TQRBandType::rbTitle), 0, 14, 190, 4);
    shape->Brush.Color = clBlack;
    b.report()->Prepare();
    QImage image(210 * 4, 297 * 4, QImage::Format_RGB32);  // 4 pixels a millimetre
    image.fill(Qt::white);
    {
        // The inner scope ends the painter before the image's pixels are read.
        QPainter painter(&image);
        PaintQRPage(painter, *b.report()->QRPrinter(), 0, QRectF(image.rect()));
    }
    // The title's text in its band, the black bar below it, nothing in the rest.
    EXPECT_GT(darkPixels(image, QRect(40, 40, 600, 50)), 500);
    // The bar starts 14 mm into the band, at y = 40 + 56 = 96 behind the 10 mm margin, and is 16
    // pixels high. The rectangle takes 12 rows from y = 98, clear of the edges, and nine tenths of
    // them must be dark.
    EXPECT_GT(darkPixels(image, QRect(40, 40 + 14 * 4 + 2, 760, 12)), 760 * 12 * 9 / 10);
    // The band ends at 40 + 80 = 120, so from y = 124 on not one dark pixel is allowed.
    EXPECT_EQ(darkPixels(image, QRect(0, 40 + 20 * 4 + 4, image.width(), image.height() - 130)), 0);
}

TEST(QRPreview, ViewPagesAndZooms)
{
    LayoutBuilder b;
    threePageReport(b);
    b.report()->Prepare();
    ASSERT_EQ(b.report()->QRPrinter()->PageCount(), 3);

    TQRPreview view;
    view.resize(600, 500);
    view.show();
    QList<int> pagesSeen;
    // Connected before SetQRPrinter, because the first entry expected below is the page 1 reported
    // when the printer is set.
    QObject::connect(&view, &TQRPreview::PageChanged, [&](int p) { pagesSeen << p; });
    view.SetQRPrinter(b.report()->QRPrinter());
    EXPECT_EQ(view.PageNumber(), 1);
    EXPECT_EQ(view.PageCount(), 3);
    view.LastPage();
    view.NextPage();
    EXPECT_EQ(view.PageNumber(), 3);
    view.PreviousPage();
    view.FirstPage();
    // NextPage on the last page adds no entry: the 3 comes from LastPage alone.
    EXPECT_EQ(pagesSeen, (QList<int>{1, 3, 2, 1}));

    view.ZoomToWidth();
    const int widthZoom = view.Zoom();
    EXPECT_EQ(view.ZoomState(), TQRZoomState::qrZoomToWidth);
    EXPECT_LE(view.PageRect().width(), view.viewport()->width());
    // Together with the line above this pins the page to within 30 pixels of the viewport's width.
    EXPECT_GT(view.PageRect().width(), view.viewport()->width() - 30);
    view.ZoomToFit();
    EXPECT_LE(view.Zoom(), widthZoom);
    EXPECT_LE(view.PageRect().height(), view.viewport()->height());
    // The view is still in fit mode, so a new window size has to bring a new zoom without another
    // ZoomToFit call.
    view.resize(900, 500);
    QApplication::processEvents();
    EXPECT_LE(view.PageRect().height(), view.viewport()->height());
    view.SetZoom(2);
    // A zoom below the minimum is raised to MinZoom, and setting a number by hand leaves the
    // automatic modes.
    EXPECT_EQ(view.Zoom(), TQRPreview::MinZoom);
    EXPECT_EQ(view.ZoomState(), TQRZoomState::qrZoomOther);
    view.SetZoom(100);
    EXPECT_GT(view.verticalScrollBar()->maximum(), 0);

    // What the view shows: the page's header text at the page's top.
    view.ZoomToWidth();
    const QImage shot = view.viewport()->grab().toImage();
    const QRect page = view.PageRect();
    // The rectangle follows the sheet's proportions: 210 / 20 = 10.5 mm from the left and 297 / 30
    // = 9.9 mm from the top, which is where the 10 mm header band begins.
    EXPECT_GT(darkPixels(shot, QRect(page.left() + page.width() / 20, page.top() + page.height() / 30,
                                     page.width() / 2, page.height() / 30)),
              50);
}

// Preview of a report opens the registered interface modally and makes the pages
// while it waits; the window sees them arrive.
TEST(QRPreview, ReportPreviewUsesTheRegisteredInterface)
{
    PreviewRegistration cleanup;
    auto recording = std::make_unique<RecordingPreview>();
    // Registering takes the ownership, so this plain pointer is good only while the interface
    // stays registered.
    RecordingPreview *r = recording.get();
    RegisterQRPreviewInterface(std::move(recording));
    LayoutBuilder b;
    threePageReport(b);
    b.report()->Preview();
    ASSERT_EQ(r->modal.size(), 1);
    EXPECT_EQ(r->modal[0], b.report()->QRPrinter());
    EXPECT_EQ(r->pagesWhenClosed, 3);

    LayoutBuilder other;
    threePageReport(other);
    other.report()->PreviewModeless();
    ASSERT_EQ(r->shown.size(), 1);
    // Show returns at once and the test processes no events, so the pages must be complete when
    // PreviewModeless returns.
    EXPECT_EQ(other.report()->QRPrinter()->PageCount(), 3);
}

// The plain window: pages arrive while it shows, it pages and closes; closing it
// while pages are made stops the run.
TEST(QRPreview, PlainWindowShowsArrivingPagesAndClosingStopsTheRun)
{
    PreviewRegistration cleanup;
    LayoutBuilder b;
    threePageReport(b);
    QList<int> counts;
    QString label;
    TQRPrinter::SetSliceHook([&](TQRPrinter *p) {
        // The hook can run several times for one page; only a changed count is noted.
        if (counts.isEmpty() || counts.last() != p->PageCount())
            counts << p->PageCount();
    });
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        auto *view = d->findChild<TQRPreview *>();
        ASSERT_NE(view, nullptr);
        // By the time the answer is called the whole report is made, so LastPage goes to page 3.
        EXPECT_EQ(view->PageCount(), 3);
        view->LastPage();
        // The texts of all labels are joined and compared as a whole, so another label with text
        // in the window would break the check. They are read before reject closes the dialog.
        for (QLabel *l : d->findChildren<QLabel *>())
            label += l->text();
        d->reject();
    });
    b.report()->Preview();
    EXPECT_EQ(counts, (QList<int>{1, 2, 3}));
    EXPECT_EQ(label, QStringLiteral("Стр. 3 из 3"));

    // Closed while page 2 is made: the run stops there.
    LayoutBuilder second;
    threePageReport(second);
    // Replaces the first hook, so counts is no longer written to. Reject is called from inside the
    // run, while page 2 is the latest page.
    TQRPrinter::SetSliceHook([](TQRPrinter *p) {
        if (p->PageCount() != 2)
            return;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QDialog *>(w); d && d->isVisible())
                d->reject();
    });
    // An answer that does nothing: it lets the window open, and the closing is left to the hook.
    kw::widgets::pushModalAnswer([](QDialog *) {});
    second.report()->Preview();
    // A run cut short ends as mpFinished too; only the page count tells it from a full one.
    EXPECT_EQ(second.report()->QRPrinter()->Status(), TQRPrinterStatus::mpFinished);
    EXPECT_EQ(second.report()->QRPrinter()->PageCount(), 2);
}

TEST(QRPreview, ModalPreviewOnADisplayNobodySeesIsRefused)
{
    PreviewRegistration cleanup;
    // An answer left in the queue would let the window open, and the refusal would not be reached.
    kw::widgets::clearModalAnswers();
    ASSERT_FALSE(kw::widgets::windowsCanBeAnswered());
    LayoutBuilder b;
    threePageReport(b);
    try {
        b.report()->Preview();
        FAIL() << "a window waited";
    } catch (const kw::Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Предварительный просмотр недоступен: экран программы никто не видит"));
    }
    // Nothing is made later behind the caller's back.
    QCoreApplication::processEvents();
    // Events are run first so that any page making still queued would show here; mpReady means the
    // run never began.
    EXPECT_EQ(b.report()->QRPrinter()->Status(), TQRPrinterStatus::mpReady);
}
