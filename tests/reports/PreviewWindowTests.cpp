// The preview window offscreen: pages arriving while a report runs, zoom and
// page controls, the repeat buttons on a moved clock, search, thumbnails, saving,
// loading and printing on the print rig.

#include "../platform/printing/PrintingTestSupport.h"
#include "core/SettingsFolderUnit.h"
#include "core/kwClockTimer.h"
#include "core/kwShowHintUnit.h"
#include "platform/printing/QRExport.h"
#include "platform/printing/QROutput.h"
#include "platform/printing/QRPreview.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/Application.h"
#include "platform/widgets/Dialogs.h"
#include "platform/dataset/ClientDataSet.h"
#include "reports/FR3ManagerUnit.h"
#include "reports/PreviewUnit.h"
#include "support/CupsServer.h"
#include "support/TempDir.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPrinter>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace printingtest;

namespace {

// A report of `pages` pages: a header, two records a page; record 17 reads "Итого по разделу".
void pagedReport(LayoutBuilder &b, int pages)
{
    // Two records to a page put record n on page (n + 1) / 2, so record 17 is on page 9 and record
    // 5 on page 3. The search tests rely on both.
    b.report()->ReportTitle = QStringLiteral("Прайс-лист");
    b.label(b.band(TQRBandType::rbPageHeader, 10), QStringLiteral("Прайс-лист оптового склада"), 0, 0, 150, 8);
    auto *l = b.label(b.band(TQRBandType::rbDetail, 120), QString(), 0, 0);
    // The counters are shared pointers copied into the handlers, because the handlers run long
    // after this function has returned. Plain locals captured by reference would be gone by then.
    auto n = std::make_shared<int>(0);
    auto left = std::make_shared<int>(0);
    l->OnPrint = [n](TQRCustomLabel *, QString &v) {
        ++*n;
        // The texts are numbered from 1 in print order, so a text tells which record, and so which
        // page, it came from. Only the seventeenth record differs, and it loses its number.
        v = *n == 17 ? QStringLiteral("Итого по разделу") : QStringLiteral("Позиция %1").arg(*n);
    };
    // Every run starts from the first record.
    b.report()->BeforePrint = [n, left, pages](TQuickRep *, bool &) {
        *n = 0;
        *left = pages * 2;
    };
    // The handler answers before it counts down. With 12 pages it says yes 24 times and then no,
    // which ends the run, and it stays at zero until BeforePrint refills it.
    b.report()->OnNeedData = [left](TQuickRep *, bool &more) {
        more = *left > 0;
        if (more)
            --*left;
    };
}

// The texts of the labels of a dialog, joined.
QString dialogText(QDialog *d)
{
    // Labels with no text or just blanks are left out, so a label that only holds a picture adds
    // no empty line to the result.
    QStringList out;
    for (auto *l : d->findChildren<QLabel *>())
        if (!l->text().trimmed().isEmpty())
            out << l->text();
    return out.join(u'\n');
}

// Answers the next message box and keeps its text.
void captureMessage(QString *text)
{
    // The answer runs later, when the dialog opens, and writes through the pointer. The caller's
    // string must therefore still exist at that moment.
    kw::widgets::pushModalAnswer([text](QDialog *d) {
        *text = dialogText(d);
        d->done(QDialog::Accepted);
    });
}

// Types the text into the widget key by key (letters of any alphabet).
void typeText(QWidget *widget, const QString &text)
{
    // The letter travels as the text of the key event with an unknown key code, since Cyrillic
    // letters have no key codes of their own here. The edit inserts that text at the cursor,
    // replacing a selection just as real typing does.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

QList<TDesktopAlert *> alerts()
{
    // The alerts are windows of their own rather than children of the preview, so they are looked
    // up among the application's top-level widgets. The returned list is a copy, which lets
    // TearDown delete the alerts while walking through it.
    QList<TDesktopAlert *> out;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *a = qobject_cast<TDesktopAlert *>(w))
            out << a;
    return out;
}

int darkPixels(const QImage &image, const QRect &r, int below = 60)
{
    // The area is first cut to the image, so a rectangle reaching past the edge is harmless and
    // one wholly outside gives 0. QRect's bottom and right are the last row and column inside,
    // hence the <= in the loops. A pixel counts when its grey value is below the limit.
    int n = 0;
    const QRect area = r.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qGray(image.pixel(x, y)) < below)
                ++n;
    return n;
}

class PreviewWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Every test starts from the same state: the preview registered, the plain window style,
        // and no settings file. Without the removal a strip width kept by an earlier test would
        // replace the design width in the next one.
        InstallPreviewWindow();
        PreviewWindowStyle = 0;
        QFile::remove(SettingsFolder() + QStringLiteral("qrpreview.ini"));
    }
    void TearDown() override
    {
        // The hook and the queued answers hold references to locals of the test body, which has
        // ended by now. They are dropped before the windows close, so that nothing set off by the
        // closing can call them.
        TQRPrinter::SetSliceHook(nullptr);
        kw::widgets::clearModalAnswers();
        closeAll();
        for (TDesktopAlert *a : alerts())
            delete a;
        RegisterQRPreviewInterface(nullptr);
    }

    static void closeAll()
    {
        // This reaches top-level previews only. A preview placed inside an MDI area is not in this
        // list and has to be closed by its own test.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (qobject_cast<TRepoEditPreview *>(w))
                w->close();
        // Widgets set to delete themselves later normally wait for the event loop, which does not
        // run between these steps. Sending the deferred deletes by hand destroys them before the
        // next window opens or CurrentPreview is asked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The window of finished pages of a report.
    TRepoEditPreview *open(LayoutBuilder &b)
    {
        // Prepare runs the whole report first, so the window gets finished pages and the tests
        // need not wait for a run. Calling it again on the same builder works because BeforePrint
        // resets the counters.
        b.report()->Prepare();
        auto *w = qobject_cast<TRepoEditPreview *>(QRPreviewInterface().Show(b.report()->QRPrinter()));
        // A fatal assertion cannot be used in a function that returns a value, so the failure is
        // noted and the null pointer is passed on. That is why the tests follow open with an
        // ASSERT_NE of their own.
        EXPECT_NE(w, nullptr);
        return w;
    }

    static QToolButton *button(TRepoEditPreview *w, const char *name)
    {
        // The lookup goes by the button's name, and a wrong name is reported together with that
        // name before the null pointer reaches the caller.
        QToolButton *b = w->Button(QString::fromLatin1(name));
        EXPECT_NE(b, nullptr) << name;
        return b;
    }

    // The test framework builds a new fixture object for each test, so each test gets a folder
    // object of its own and file names can repeat between tests.
    kw::test::TempDir tmp;
};

}  // namespace

// While page 5 of 12 is being built the strip has a row per finished page, the last
// page button is off and End goes to the last finished page; the end of the run
// fills the strip and switches to page width only when nobody moved off page 1 at 100%.
TEST_F(PreviewWindow, PagesArriveWhileTheReportRuns)
{
    LayoutBuilder b;
    pagedReport(b, 12);
    bool seen = false;
    // The starting values are chosen to fail the checks below: -1 is no valid row or page, and the
    // two buttons start as enabled. If the hook leaves early, the test cannot pass by accident.
    int rows = -1, pageAfterEnd = -1;
    bool lastEnabled = true, printEnabled = true, busyGauge = false;
    QString pageText;
    // The hook is called from inside the run, between slices of work, which lets the test look at
    // the window and press keys while the report is still being built.
    TQRPrinter::SetSliceHook([&](TQRPrinter *p) {
        if (seen || p->PageCount() != 5)
            return;
        // The flag is set before anything else so that later slices with the same page count do
        // not press End again or overwrite the values already taken.
        seen = true;
        TRepoEditPreview *w = CurrentPreview();
        ASSERT_NE(w, nullptr);
        rows = w->ThumbGrid()->rowCount();
        lastEnabled = button(w, "ButtonLastPage")->isEnabled();
        printEnabled = button(w, "BtnPrint")->isEnabled();
        busyGauge = !w->Finished();
        QTest::keyClick(w->PageView()->viewport(), Qt::Key_End);
        pageAfterEnd = w->PageView()->PageNumber();
        pageText = w->StatusPanel(2)->text();
    });
    b.report()->PreviewModeless();
    ASSERT_TRUE(seen);
    // Page 5 is still being built, so four pages are finished and the strip has four rows. End
    // goes to page 4 for the same reason, while the total in the label already counts the page in
    // progress and reads 5.
    EXPECT_EQ(rows, 4);
    EXPECT_FALSE(lastEnabled);
    EXPECT_FALSE(printEnabled);
    EXPECT_TRUE(busyGauge);
    EXPECT_EQ(pageAfterEnd, 4);
    EXPECT_EQ(pageText, QStringLiteral("Стр.  4  из  5"));

    TRepoEditPreview *w = CurrentPreview();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->Finished());
    EXPECT_EQ(w->ThumbGrid()->rowCount(), 12);
    EXPECT_TRUE(button(w, "ButtonLastPage")->isEnabled());
    // The End key pressed during the run moved the view to page 4, and the end of the run must not
    // pull it back to page 1 or change its zoom.
    EXPECT_EQ(w->PageView()->PageNumber(), 4);
    EXPECT_EQ(w->PageView()->ZoomState(), TQRZoomState::qrZoomOther) << "moved off page 1: the zoom stays";
    EXPECT_EQ(w->PageView()->Zoom(), 100);
    closeAll();

    // Untouched: page width once.
    TQRPrinter::SetSliceHook(nullptr);
    // A fresh report with no hook leaves the view on page 1 at 100% for the whole run, which is
    // the condition for the switch to page width.
    LayoutBuilder b2;
    pagedReport(b2, 3);
    b2.report()->PreviewModeless();
    w = CurrentPreview();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->PageView()->ZoomState(), TQRZoomState::qrZoomToWidth);
    EXPECT_TRUE(button(w, "ZoomToWidth")->isChecked());
    EXPECT_NE(w->CheckZoom()->currentText(), QStringLiteral("100"));
    // The user picks 100% after the switch, and the end-of-run check is then called once more. If
    // the switch were not done just once, the second call would take the chosen zoom away.
    button(w, "Zoom100")->click();
    w->CheckFinished();
    w->UpdateInfo();
    EXPECT_EQ(w->PageView()->ZoomState(), TQRZoomState::qrZoomOther);
    EXPECT_EQ(w->PageView()->Zoom(), 100);
}

// The waiting preview shows while the pages are made; closing it stops the run.
TEST_F(PreviewWindow, ModalPreviewShowsWhileTheRunGoesOnAndClosingStopsIt)
{
    LayoutBuilder b;
    pagedReport(b, 12);
    // The default answer rejects a dialog that has no answer queued for it, so an unexpected
    // message cannot leave the test waiting for a user.
    kw::widgets::setDefaultModalAnswer([](QDialog *d) { d->reject(); });
    bool visibleWhileBusy = false;
    TQRPrinter::SetSliceHook([&](TQRPrinter *p) {
        TRepoEditPreview *w = CurrentPreview();
        // The run may pass through here again with the same page count after Escape has been
        // pressed. The tests for a missing or hidden window keep those later calls from touching a
        // closed window or changing the recorded flag.
        if (p->PageCount() != 3 || !w || !w->isVisible())
            return;
        visibleWhileBusy = !w->Finished();
        QTest::keyClick(w->PageView()->viewport(), Qt::Key_Escape);
    });
    b.report()->Preview();
    EXPECT_TRUE(visibleWhileBusy);
    // The exact count is left open, because the run may add a page or so before it notices the
    // closing. It must merely fall short of the 12 pages asked for.
    EXPECT_LT(b.report()->QRPrinter()->PageCount(), 12) << "the run stopped when the window closed";
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(CurrentPreview(), nullptr);
}

// Holding the next page button turns pages after 500, 300, then every 100 ms of the
// moved clock; the release adds no turn; a short click and PageDown each turn once.
TEST_F(PreviewWindow, RepeatButtonTurnsPagesOnTheClock)
{
    LayoutBuilder b;
    pagedReport(b, 12);
    TRepoEditPreview *w = open(b);
    ASSERT_NE(w, nullptr);
    std::int64_t now = 0;
    // The timer reads the test's own variable in place of real time, and Poll makes it look at the
    // clock at once. Holding the button is thus tested without waiting and gives the same result
    // on a slow machine.
    w->RepeatTimer()->SetClock([&] { return now; });
    QToolButton *next = button(w, "ButtonNextPage");
    ASSERT_EQ(w->PageView()->PageNumber(), 1);

    QTest::mousePress(next, Qt::LeftButton);
    QList<int> pages;
    // The times sit on both sides of each step. The press is at 0, the first turn at 500, the
    // second 300 later at 800, then 900 and 1000. At 499, 799 and 899 nothing may happen, so the
    // pages read 1, 2, 2, 3, 3, 4, 5.
    for (std::int64_t t : {499, 500, 799, 800, 899, 900, 1000}) {
        now = t;
        w->RepeatTimer()->Poll();
        pages << w->PageView()->PageNumber();
    }
    EXPECT_EQ(pages, (QList<int>{1, 2, 2, 3, 3, 4, 5}));
    // A button normally reports its click on release. After a hold that click must not count as
    // one more turn, so the page stays at 5.
    QTest::mouseRelease(next, Qt::LeftButton);
    EXPECT_EQ(w->PageView()->PageNumber(), 5);
    now = 5000;
    w->RepeatTimer()->Poll();
    EXPECT_EQ(w->PageView()->PageNumber(), 5) << "released: no more turns";

    QTest::keyClick(w->PageView()->viewport(), Qt::Key_PageDown);
    EXPECT_EQ(w->PageView()->PageNumber(), 6);
    // The clock stands still at 5000 during this click, so no repeat can come due and the one turn
    // from 6 to 7 is the click's own.
    QTest::mouseClick(next, Qt::LeftButton);
    EXPECT_EQ(w->PageView()->PageNumber(), 7);
    // With Ctrl the same keys jump to the ends of the document: PageUp from page 7 to page 1,
    // PageDown from there to page 12.
    QTest::keyClick(w->PageView()->viewport(), Qt::Key_PageUp, Qt::ControlModifier);
    EXPECT_EQ(w->PageView()->PageNumber(), 1);
    QTest::keyClick(w->PageView()->viewport(), Qt::Key_PageDown, Qt::ControlModifier);
    EXPECT_EQ(w->PageView()->PageNumber(), 12);
}

// The zoom box, the page label and box, and Up and Down at the page edges.
TEST_F(PreviewWindow, ZoomBoxPageLabelAndScrollingAcrossPages)
{
    LayoutBuilder b;
    pagedReport(b, 10);
    TRepoEditPreview *w = open(b);
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(button(w, "ZoomToWidth")->isChecked());
    // Setting the box's text from code does not emit this signal, so it is emitted here as if the
    // user had picked the entry. A fixed percentage ends the page width mode and releases its
    // button.
    Q_EMIT w->CheckZoom()->textActivated(QStringLiteral("10"));
    EXPECT_EQ(w->PageView()->Zoom(), 10);
    EXPECT_EQ(w->PageView()->ZoomState(), TQRZoomState::qrZoomOther);
    EXPECT_FALSE(button(w, "ZoomToWidth")->isChecked());
    Q_EMIT w->CheckZoom()->textActivated(QStringLiteral("много"));
    EXPECT_EQ(w->PageView()->Zoom(), 10) << "a text that is not a number changes nothing";
    // From 10 this button takes the zoom to 15, and the zoom box follows the new value.
    button(w, "ButtonZoomOut")->click();
    EXPECT_EQ(w->PageView()->Zoom(), 15);
    EXPECT_EQ(w->CheckZoom()->currentText(), QStringLiteral("15"));
    // A number typed into the box and Enter.
    w->CheckZoom()->lineEdit()->setText(QStringLiteral("40"));
    QTest::keyClick(w->CheckZoom()->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(w->PageView()->Zoom(), 40);

    // One call has to bring the label, the page box and the strip into step. Strip rows count from
    // 0, so page 3 is row 2.
    w->SelectPage(3);
    EXPECT_EQ(w->StatusPanel(2)->text(), QStringLiteral("Стр.  3  из  10"));
    EXPECT_EQ(w->EditPageNum()->value(), 3);
    EXPECT_EQ(w->ThumbGrid()->currentRow(), 2);
    w->EditPageNum()->stepBy(1);  // the up arrow: the previous page
    EXPECT_EQ(w->PageView()->PageNumber(), 2);
    w->EditPageNum()->setValue(3);
    EXPECT_EQ(w->PageView()->PageNumber(), 3);

    // At page width the page is taller than the view, which gives the scroll bar the range that
    // the steps below need. The assertion after it stops the test if the window is too large for
    // that.
    button(w, "ZoomToWidth")->click();
    QScrollBar *bar = w->PageView()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), bar->singleStep() * 2) << "the page must be taller than the view";
    bar->setValue(0);
    // Up at the very top of page 3 goes to the bottom of page 2 and then makes its step there,
    // which leaves the bar one step above the maximum.
    QTest::keyClick(w->PageView()->viewport(), Qt::Key_Up);
    EXPECT_EQ(w->PageView()->PageNumber(), 2);
    EXPECT_EQ(bar->value(), bar->maximum() - bar->singleStep());
    // The bar starts three steps above the bottom. The first Down leaves two steps and the second
    // one; the third reaches the bottom, and that alone turns to page 3 without a further key
    // press.
    bar->setValue(bar->maximum() - 3 * bar->singleStep());
    QTest::keyClick(w->PageView()->viewport(), Qt::Key_Down);
    EXPECT_EQ(w->PageView()->PageNumber(), 2);
    EXPECT_EQ(bar->value(), bar->maximum() - 2 * bar->singleStep());
    QTest::keyClick(w->PageView()->viewport(), Qt::Key_Down);
    QTest::keyClick(w->PageView()->viewport(), Qt::Key_Down);
    EXPECT_EQ(w->PageView()->PageNumber(), 3) << "the bottom reached: the next page";

    // There is no page before the first, so Up at its top must change neither the page nor the
    // scroll position.
    w->SelectPage(1);
    bar->setValue(0);
    QTest::keyClick(w->PageView()->viewport(), Qt::Key_Up);
    EXPECT_EQ(w->PageView()->PageNumber(), 1);
    EXPECT_EQ(bar->value(), 0);
    // The wheel turned away from the user is Up.
    w->SelectPage(2);
    bar->setValue(0);
    // An angle of +120 is one notch of an ordinary wheel, turned away from the user. At the top of
    // page 2 it has to act like the Up key and show page 1.
    QWheelEvent wheel(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(w->PageView()->viewport(), &wheel);
    EXPECT_EQ(w->PageView()->PageNumber(), 1);

    // Clicking a thumbnail shows its page.
    w->ThumbGrid()->setCurrentCell(6, 0);
    EXPECT_EQ(w->PageView()->PageNumber(), 7);
    EXPECT_EQ(w->StatusPanel(2)->text(), QStringLiteral("Стр.  7  из  10"));
}

// Search moves to the next page holding the text and marks it; a missing text says so.
TEST_F(PreviewWindow, SearchMovesToThePageAndMarksTheText)
{
    LayoutBuilder b;
    pagedReport(b, 12);
    TRepoEditPreview *w = open(b);
    ASSERT_NE(w, nullptr);
    // The text is captured by value because the answer runs later, when the search dialog opens.
    // The dialog's edit is found by its object name.
    auto answerSearch = [](const QString &text) {
        kw::widgets::pushModalAnswer([text](QDialog *d) {
            d->findChild<QLineEdit *>(QStringLiteral("SearchText"))->setText(text);
            d->accept();
        });
    };
    // Keys typed in the search dialog stay there.
    int pageInDialog = -1;
    // The preview uses End and PageDown to turn pages. Pressed inside the dialog they must stay
    // with the edit, so the page is read there, before the dialog closes, and has to be still 1.
    kw::widgets::pushModalAnswer([w, &pageInDialog](QDialog *d) {
        auto *edit = d->findChild<QLineEdit *>(QStringLiteral("SearchText"));
        edit->setText(QStringLiteral("итого"));
        QTest::keyClick(edit, Qt::Key_End);
        QTest::keyClick(edit, Qt::Key_PageDown);
        pageInDialog = w->PageView()->PageNumber();
        d->accept();
    });
    button(w, "BtnFind")->click();
    EXPECT_EQ(pageInDialog, 1);
    // The word was typed in small letters and the report has it with a capital, so the search
    // ignores case. Record 17 is on page (17 + 1) / 2 = 9.
    EXPECT_EQ(w->PageView()->PageNumber(), 9);
    // The view is taken as it is painted on the screen, because the mark belongs to the view and
    // is looked for by its colour.
    const QImage shown = w->PageView()->viewport()->grab().toImage();
    int marked = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QColor c = shown.pixelColor(x, y);
            // This picks light yellow: strong red and green with less blue. White paper has blue
            // 255 and black text has little red, so neither is counted.
            if (c.red() > 230 && c.green() > 200 && c.blue() < 190)
                ++marked;
        }
    EXPECT_GT(marked, 50) << "the match is marked";

    // Answers are used in the order they were queued. The search dialog comes first and the
    // message box second, so the two must be pushed in that order.
    answerSearch(QStringLiteral("Нет такого текста"));
    QString message;
    captureMessage(&message);
    button(w, "BtnFind")->click();
    EXPECT_EQ(message, QStringLiteral("Текст не найден"));
    EXPECT_EQ(w->PageView()->PageNumber(), 9);
    // An answer still waiting would mean that a dialog expected above never opened.
    EXPECT_EQ(kw::widgets::pendingModalAnswers(), 0);
}

// The search box opens with the last text selected: what is typed replaces it.
TEST_F(PreviewWindow, SearchBoxOffersTheLastTextSelected)
{
    LayoutBuilder b;
    pagedReport(b, 12);
    TRepoEditPreview *w = open(b);
    ASSERT_NE(w, nullptr);
    QStringList unexpected;
    // Any dialog without an answer of its own is noted here and closed. The list must be empty at
    // the end, which shows that no message such as a failed search came up on the way.
    kw::widgets::setDefaultModalAnswer([&unexpected](QDialog *d) {
        unexpected << dialogText(d);
        d->reject();
    });
    kw::widgets::pushModalAnswer([](QDialog *d) {
        typeText(d->findChild<QLineEdit *>(QStringLiteral("SearchText")), QStringLiteral("итого"));
        d->accept();
    });
    button(w, "BtnFind")->click();
    ASSERT_EQ(w->PageView()->PageNumber(), 9);

    QString offered, selected;
    // The offered text and the selection are read before typing starts. Were the old text not
    // selected, the new letters would be added to it, nothing would be found, and the message
    // would land in the list of unexpected dialogs.
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        auto *edit = d->findChild<QLineEdit *>(QStringLiteral("SearchText"));
        offered = edit->text();
        selected = edit->selectedText();
        typeText(edit, QStringLiteral("Позиция 5"));
        d->accept();
    });
    button(w, "BtnFind")->click();
    EXPECT_EQ(offered, QStringLiteral("итого"));
    EXPECT_EQ(selected, QStringLiteral("итого"));
    // The search started on page 9 and still found a match on an earlier page, so it does not stop
    // at the end of the document. No other record fits: "Позиция 15" does not contain "Позиция 5".
    EXPECT_EQ(w->PageView()->PageNumber(), 3) << "records 5 and 6 are on page 3";
    EXPECT_TRUE(unexpected.isEmpty()) << unexpected.join(u'|').toStdString();
}

// A pages file opened in the window starts at the top of its first page, whatever
// the page and scrolling of the document shown before; by the load button and by
// the report manager's call alike.
TEST_F(PreviewWindow, OpenedFileStartsAtTheTopOfPageOne)
{
    // The file has 3 pages and the report shown before it has 4, so the page count alone tells
    // whether the file really replaced the document.
    LayoutBuilder saved;
    pagedReport(saved, 3);
    saved.report()->Prepare();
    const QString file = tmp.file(QStringLiteral("готовый.QRP"));
    saved.report()->QRPrinter()->SaveToFile(file);

    for (const bool byButton : {true, false}) {
        LayoutBuilder b;
        pagedReport(b, 4);
        TRepoEditPreview *w = open(b);
        ASSERT_NE(w, nullptr);
        // At 200% the page is larger than the view in both directions, so both bars can be moved
        // to their ends. A position kept from the old document would then show up as a value other
        // than 0.
        Q_EMIT w->CheckZoom()->textActivated(QStringLiteral("200"));
        w->SelectPage(2);
        QScrollBar *down = w->PageView()->verticalScrollBar();
        QScrollBar *across = w->PageView()->horizontalScrollBar();
        ASSERT_GT(down->maximum(), 0);
        ASSERT_GT(across->maximum(), 0);
        down->setValue(down->maximum());
        across->setValue(across->maximum());
        if (byButton)
            ASSERT_TRUE(w->LoadReportFile(file));
        else
            w->LoadFile(file);
        EXPECT_EQ(w->QRPrinter()->PageCount(), 3) << byButton;
        EXPECT_EQ(w->PageView()->PageNumber(), 1) << byButton;
        EXPECT_EQ(down->value(), 0) << byButton;
        EXPECT_EQ(across->value(), 0) << byButton;
        // The window is closed while the report it shows still exists, since the builder is
        // destroyed at the end of this round.
        closeAll();
    }
}

// Thumbnails down to numbers and nothing; the strip width comes back, and a damaged
// setting gives the design width.
TEST_F(PreviewWindow, ThumbnailStripWidths)
{
    LayoutBuilder b;
    pagedReport(b, 3);
    TRepoEditPreview *w = open(b);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Splitter()->handleWidth(), 6);
    EXPECT_EQ(w->Splitter()->sizes().first(), 169);
    // With no row selected or current, a selection mark cannot add to the dark pixels counted
    // below.
    w->ThumbGrid()->clearSelection();
    w->ThumbGrid()->setCurrentCell(-1, -1);
    struct Case
    {
        int width;
        bool drawn;
    };
    for (const Case &c : {Case{169, true}, Case{40, true}, Case{5, false}}) {
        w->Splitter()->setSizes({c.width, 2000});
        // The new sizes take effect through layout events, so these are processed before the width
        // is read. The assertion makes sure the row is drawn at the width the case asks for.
        QCoreApplication::processEvents();
        ASSERT_EQ(w->ThumbGrid()->width(), c.width);
        QImage row(w->ThumbGrid()->width(), 60, QImage::Format_RGB32);
        row.fill(Qt::white);
        QPainter painter(&row);
        // The row is drawn straight into a white image instead of being grabbed from the window,
        // so what is dark in it comes from this call alone. Row 0 is page 1.
        w->DrawThumbRow(painter, QRect(0, 0, row.width(), 60), 0);
        painter.end();
        EXPECT_EQ(darkPixels(row, row.rect()) > 0, c.drawn) << c.width;
        if (c.width == 40) {
            // At a width of 40 the number stays within the upper left corner, so the square
            // starting 20 pixels in and down must be free of dark pixels. A small page picture
            // would reach into it.
            EXPECT_EQ(darkPixels(row, QRect(20, 20, 20, 40)), 0) << "a number at the corner, no page";
        }
    }
    w->Splitter()->setSizes({120, 2000});
    QCoreApplication::processEvents();
    closeAll();
    // This is a new window, so the 120 can only have come from the settings kept by the window
    // closed before it.
    w = open(b);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Splitter()->sizes().first(), 120);
    closeAll();

    // The file is written after the window has closed, so a width saved on closing cannot replace
    // the damaged value. A word where a number belongs must lead to the design width of 169 and
    // not to a strip of width 0.
    QFile ini(SettingsFolder() + QStringLiteral("qrpreview.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[common]\nsplitter=широко\n");
    ini.close();
    w = open(b);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->Splitter()->sizes().first(), 169);
}

// Saving: no extension under the first filter writes the pages file, which loads
// back fitted on page 1; PDF and CSV go through their filters; an extension without
// a format warns and writes nothing.
TEST_F(PreviewWindow, SaveAndLoadPagesFiles)
{
    LayoutBuilder b;
    pagedReport(b, 4);
    TRepoEditPreview *w = open(b);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->SaveFilters().first().contains(QStringLiteral("*.QRP")));
    // The list holds one filter for the pages file and one for each export format. The filter
    // number given to SaveReportFile counts from 1, so 1 is the pages file.
    EXPECT_EQ(w->SaveFilters().size(), QRExportExtensions().size() + 1);

    const QString base = tmp.file(QStringLiteral("прайс"));
    ASSERT_TRUE(w->SaveReportFile(base, 1));
    const QString saved = base + QStringLiteral(".QRP");
    ASSERT_TRUE(QFile::exists(saved));

    const QString pdf = tmp.file(QStringLiteral("прайс.pdf"));
    // The filter still says pages file here, yet the typed extension wins and a PDF is written.
    // Four pages hold eight records, so the eighth is the last text.
    ASSERT_TRUE(w->SaveReportFile(pdf, 1));
    EXPECT_TRUE(inOrder(pdfText(pdf), {QStringLiteral("Позиция 1"), QStringLiteral("Позиция 8")}));
    const QString csv = tmp.file(QStringLiteral("прайс.csv"));
    ASSERT_TRUE(w->SaveReportFile(csv, 1));
    QFile csvFile(csv);
    ASSERT_TRUE(csvFile.open(QIODevice::ReadOnly));
    // The CSV is written in the Windows-1251 code page, so the expected text is converted to those
    // bytes before it is looked for.
    EXPECT_TRUE(csvFile.readAll().contains(kw::toWin1251(QStringLiteral("Позиция 3"))));

    QString warning;
    captureMessage(&warning);
    EXPECT_FALSE(w->SaveReportFile(tmp.file(QStringLiteral("прайс.abc")), 1));
    EXPECT_EQ(warning, QStringLiteral("Нет формата сохранения для расширения .abc"));
    EXPECT_FALSE(QFile::exists(tmp.file(QStringLiteral("прайс.abc"))));

    // A second window over a report of its own loads the file.
    LayoutBuilder other;
    pagedReport(other, 1);
    TRepoEditPreview *w2 = open(other);
    ASSERT_NE(w2, nullptr);
    w2->SelectPage(1);
    w2->LoadFile(saved);
    EXPECT_EQ(w2->QRPrinter()->PageCount(), 4);
    EXPECT_TRUE(w2->QRPrinter()->LoadedFromFile());
    EXPECT_EQ(w2->PageView()->PageNumber(), 1);
    EXPECT_EQ(w2->PageView()->ZoomState(), TQRZoomState::qrZoomToFit);
    EXPECT_EQ(w2->ThumbGrid()->rowCount(), 4);
    EXPECT_EQ(w2->windowTitle(), QStringLiteral("Предварительный просмотр: ") + saved);
    // Equal page counts would not prove much, so the texts of a page are compared with those of
    // the report that was saved.
    EXPECT_EQ(w2->QRPrinter()->PageTexts(3), b.report()->QRPrinter()->PageTexts(3));
}

// A name without an extension is saved in the format of the file type chosen, with
// its extension added: the pages file, PDF, the Excel workbook and CSV.
TEST_F(PreviewWindow, TheChosenFileTypeDecidesTheFormat)
{
    LayoutBuilder b;
    pagedReport(b, 2);
    TRepoEditPreview *w = open(b);
    ASSERT_NE(w, nullptr);
    const QStringList filters = w->SaveFilters();
    struct Case
    {
        const char *filter;
        const char *ext;
        // These are the first bytes that identify the format. CSV has no such signature, so its
        // entry is empty and the file is checked by its content instead.
        QByteArray start;
    };
    const Case cases[] = {
        {"(*.QRP)", "QRP", QByteArray("\x1F\x8B", 2)},  // the pages file is gzip
        {"Документ PDF (*.PDF)", "PDF", "%PDF"},
        {"Книга Excel (*.XLSX)", "XLSX", "PK\x03\x04"},
        {"(*.CSV)", "CSV", QByteArray()},
    };
    for (const Case &c : cases) {
        const QString filter = QString::fromUtf8(c.filter);
        qsizetype index = -1;
        // The filter is looked up by its mask rather than by a fixed position, so the test does
        // not depend on the order of the list. The index found counts from 0, which is why 1 is
        // added in the call.
        for (qsizetype i = 0; i < filters.size() && index < 0; ++i)
            if (filters[i].contains(filter))
                index = i;
        ASSERT_GE(index, 0) << c.filter << " in " << filters.join(u'|').toStdString();
        const QString base = tmp.file(QStringLiteral("отчет_") + QString::fromLatin1(c.ext));
        ASSERT_TRUE(w->SaveReportFile(base, int(index) + 1)) << c.filter;
        const QString written = base + u'.' + QString::fromLatin1(c.ext);
        // The folder is searched for everything that starts with the base name. Exactly one file
        // with the right extension may be there, so a second file without the extension or with
        // another one would be noticed.
        EXPECT_EQ(QDir(tmp.path()).entryList({QFileInfo(base).fileName() + u'*'}, QDir::Files),
                  QStringList{QFileInfo(written).fileName()})
            << c.filter;
        QFile file(written);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.filter;
        const QByteArray bytes = file.readAll();
        if (c.start.isEmpty())
            EXPECT_TRUE(bytes.contains(kw::toWin1251(QStringLiteral("Позиция 3")))) << c.filter;
        else
            EXPECT_TRUE(bytes.startsWith(c.start)) << c.filter;
    }
    EXPECT_TRUE(inOrder(pdfText(tmp.file(QStringLiteral("отчет_PDF.PDF"))),
                        {QStringLiteral("Позиция 1"), QStringLiteral("Позиция 4")}));
    EXPECT_EQ(kw::widgets::pendingModalAnswers(), 0);
}

// An existing file is replaced only when the user agrees, whether its name was typed
// whole or got its extension from the file type; nobody to ask keeps it. The save
// button asks once, after the name got its extension.
TEST_F(PreviewWindow, ReplacingAFileAsksFirst)
{
    LayoutBuilder b;
    pagedReport(b, 2);
    TRepoEditPreview *w = open(b);
    ASSERT_NE(w, nullptr);
    const QByteArray old("прежний файл");
    struct Case
    {
        const char *name;   // as typed
        int filter;         // 1: the pages file
        const char *file;   // what is written
        int answer;         // mrOk, mrNo; mrNone: nobody answers
        bool replaced;
    };
    const Case cases[] = {
        {"report1", 1, "report1.QRP", mrNo, false},
        {"report1", 1, "report1.QRP", mrNone, false},
        {"report1", 1, "report1.QRP", mrOk, true},
        {"report2.pdf", 1, "report2.pdf", mrNo, false},
        {"report2.pdf", 1, "report2.pdf", mrOk, true},
    };
    for (const Case &c : cases) {
        // The old file is written anew for each case, so a replacement made in one case does not
        // affect the next.
        const QString file = tmp.write(QString::fromLatin1(c.file), old);
        QString question;
        bool saved = false;
        if (c.answer == mrNone) {
            // While this object lives nobody is there to answer, so it has to cover the whole
            // save. The file must then stay as it was, the same as after a refusal.
            kw::widgets::UnattendedScope nobody;
            saved = w->SaveReportFile(tmp.file(QString::fromLatin1(c.name)), c.filter);
        } else {
            kw::widgets::pushModalAnswer([&question, &c](QDialog *d) {
                question = dialogText(d);
                d->done(c.answer);
            });
            saved = w->SaveReportFile(tmp.file(QString::fromLatin1(c.name)), c.filter);
            // The question names the full path with the extension already added: for the typed
            // "report1" it asks about "report1.QRP". The check for an existing file thus looks at
            // the name that will really be written.
            EXPECT_EQ(question, QStringLiteral("Файл ") + QDir::toNativeSeparators(file) +
                                    QStringLiteral(" уже существует.\nЗаменить его?"))
                << c.name;
        }
        EXPECT_EQ(saved, c.replaced) << c.name << ' ' << c.answer;
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll() != old, c.replaced) << c.name << ' ' << c.answer;
        // A save that never asked would leave its answer in the queue, where the next case would
        // take it by mistake.
        EXPECT_EQ(kw::widgets::pendingModalAnswers(), 0);
    }

    // The save button: PDF chosen, a name without extension of an existing file.
    const QString existing = tmp.write(QStringLiteral("report3.PDF"), old);
    const QStringList filters = w->SaveFilters();
    const QString pdfFilter = filters.filter(QStringLiteral("(*.PDF)")).value(0);
    ASSERT_FALSE(pdfFilter.isEmpty());
    QStringList asked;
    // The outer answer acts as the user in the file dialog. The inner one is queued just before
    // the dialog is accepted, because the question about replacing comes up after that.
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        auto *dialog = qobject_cast<QFileDialog *>(d);
        ASSERT_NE(dialog, nullptr) << d->metaObject()->className();
        dialog->setDirectory(tmp.path());
        dialog->selectNameFilter(pdfFilter);
        dialog->selectFile(QStringLiteral("report3"));
        kw::widgets::pushModalAnswer([&](QDialog *q) {
            asked << dialogText(q);
            q->done(mrOk);
        });
        // The file dialog hides this method from outside callers, while its base class offers it
        // publicly. The method is virtual, so the call still runs the file dialog's own version.
        static_cast<QDialog *>(dialog)->accept();  // the dialog's own accept, as its button does
    });
    w->Button(QStringLiteral("SaveReport"))->click();
    // Comparing the whole list proves two things: the question came once, and it named the file
    // with its extension.
    EXPECT_EQ(asked, QStringList{QStringLiteral("Файл ") + QDir::toNativeSeparators(existing) +
                                 QStringLiteral(" уже существует.\nЗаменить его?")});
    QFile pdf(existing);
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    EXPECT_TRUE(pdf.readAll().startsWith("%PDF"));
    // The chosen file type decided the format, so no pages file may have been written next to the
    // PDF.
    EXPECT_FALSE(QFileInfo::exists(tmp.file(QStringLiteral("report3.QRP"))));
    EXPECT_EQ(kw::widgets::pendingModalAnswers(), 0);
}

// Files that cannot be loaded leave the pages on show.
TEST_F(PreviewWindow, BadFilesKeepThePagesShown)
{
    LayoutBuilder b;
    pagedReport(b, 2);
    TRepoEditPreview *w = open(b);
    ASSERT_NE(w, nullptr);

    QString message;
    captureMessage(&message);
    EXPECT_FALSE(w->LoadReportFile(tmp.file(QStringLiteral("нет.QRP"))));
    EXPECT_EQ(message, QStringLiteral("Файл не найден!"));

    const QString foreign = tmp.write(QStringLiteral("чужой.QRP"), QByteArray("PK\x03\x04 not a pages file", 24));
    captureMessage(&message);
    // A .QRP name is not enough to load a file. The refusal has a message different from that of a
    // missing file, and the two pages on show remain.
    EXPECT_FALSE(w->LoadReportFile(foreign));
    EXPECT_FALSE(message.isEmpty());
    EXPECT_NE(message, QStringLiteral("Файл не найден!"));
    EXPECT_EQ(w->QRPrinter()->PageCount(), 2);
    EXPECT_FALSE(w->QRPrinter()->LoadedFromFile());

    // LoadFile: a relative name is not found even in the current folder; a foreign file
    // gives its own message.
    const QString local = QStringLiteral("здесь.QRP");
    // The file is saved so that it really exists in what becomes the current folder. LoadFile
    // refuses it all the same, because the name has no path.
    w->SaveReportFile(tmp.file(local), 1);
    const QString cwd = QDir::currentPath();
    QDir::setCurrent(tmp.path());
    w->LoadFile(local);
    QDir::setCurrent(cwd);
    w->LoadFile(foreign);
    QStringList texts;
    // LoadFile reports through alerts that do not wait for an answer, unlike the message boxes of
    // LoadReportFile. The texts are therefore collected from the open alerts.
    for (TDesktopAlert *a : alerts())
        texts << a->MessageText();
    texts.sort();  // the alerts' order among the windows is not fixed
    ASSERT_EQ(texts.size(), 2);
    // Both messages start with the same word. After it this one goes on with the file's path,
    // whose leading slash sorts before the Cyrillic letter of the other, so it comes first.
    EXPECT_EQ(texts[0], QStringLiteral("Файл ") + foreign +
                            QStringLiteral(" создан другой программой: такие готовые отчеты не читаются"));
    EXPECT_EQ(texts[1], QStringLiteral("Файл не найден!"));
    EXPECT_EQ(w->QRPrinter()->PageCount(), 2);
    EXPECT_EQ(kw::widgets::pendingModalAnswers(), 0);
}

// The report manager's call shows a pages file (here under the report designer's
// name) and returns when the window closes; other kinds are refused.
TEST_F(PreviewWindow, ShowPreviewFormShowsAPagesFile)
{
    // The macro checks just the type of the exception. The inner handler checks the message and
    // throws it again, so that the macro still sees it.
    EXPECT_THROW(
        {
            try {
                // No such file was written, yet the message is about the type, so the kind is
                // checked before the file is looked for.
                ShowPreviewForm(tmp.file(QStringLiteral("письмо.doc")));
            } catch (const kw::Exception &e) {
                EXPECT_EQ(e.message(), QStringLiteral("Неизвестный тип отчета"));
                throw;
            }
        },
        kw::Exception);

    LayoutBuilder b;
    pagedReport(b, 3);
    b.report()->Prepare();
    const QString file = tmp.file(QStringLiteral("готовый.fp3"));
    b.report()->QRPrinter()->SaveToFile(file);

    // Someone watches the screen.
    kw::widgets::setDefaultModalAnswer([](QDialog *d) { d->reject(); });
    int pages = -1;
    QString panel;
    // ShowPreviewForm does not return until its window closes, so the test cannot act after the
    // call. A timer started beforehand runs in the window's event loop, reads the values and
    // presses the exit button; ticks before the window is visible do nothing.
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        TRepoEditPreview *w = CurrentPreview();
        if (!w || !w->isVisible())
            return;
        pages = w->QRPrinter()->PageCount();
        panel = w->StatusPanel(0)->text();
        w->Button(QStringLiteral("ExitButton"))->click();
    });
    watch.start();
    ShowPreviewForm(file);
    watch.stop();
    EXPECT_EQ(pages, 3);
    EXPECT_EQ(panel, QStringLiteral("Kavit-WHS"));
    EXPECT_EQ(CurrentPreview(), nullptr);
}

// A report-designer document previews in the same window, filled from the caller's data.
TEST_F(PreviewWindow, ReportDesignerDocumentPreviewsWithTheCallersData)
{
    tmp.write(QStringLiteral("Остатки.FR3"), R"(<TfrxReport>
  <Variables><item Name="Период" Value=""/></Variables>
  <TfrxReportPage Name="Page1" PaperWidth="210" PaperHeight="297">
    <TfrxReportTitle Name="T" Height="20" Top="0">
      <TfrxMemoView Name="M0" Width="500" Height="18" Text="Остатки за [Период]"/>
    </TfrxReportTitle>
    <TfrxMasterData Name="MasterData1" Height="20" Top="40" DataSetName="frDS">
      <TfrxMemoView Name="M1" Width="300" Height="18" Text="[frDS.&#34;NAME&#34;]"/>
    </TfrxMasterData>
  </TfrxReportPage>
</TfrxReport>)");
    TClientDataSet goods;
    goods.FieldDefs.Add("NAME", ftString, 40);
    goods.CreateDataSet();
    for (const char *n : {"Анальгин", "Бинт"}) {
        goods.Append();
        goods.FieldByName("NAME").setAsString(QString::fromUtf8(n));
        goods.Post();
    }
    TFR3Manager m;
    m.DataSet = &goods;
    // Each entry has the form name=value. This one fills [Период] in the title, so the printed
    // text becomes "Остатки за март".
    m.VarList = {QStringLiteral("Период=март")};

    kw::widgets::setDefaultModalAnswer([](QDialog *d) { d->reject(); });
    QStringList texts;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        TRepoEditPreview *w = CurrentPreview();
        // This watcher also waits until the pages are finished. Looking earlier could miss records
        // that are not printed yet.
        if (!w || !w->isVisible() || !w->Finished())
            return;
        for (int page = 0; page < w->QRPrinter()->PageCount(); ++page)
            texts << pageTexts(*w->QRPrinter(), page);
        w->Button(QStringLiteral("ExitButton"))->click();
    });
    watch.start();
    // The document was written as "Остатки.FR3" and is asked for in small letters, so it has to be
    // found whatever the case of its name.
    m.PreviewReport(tmp.file(QStringLiteral("остатки.fr3")));
    watch.stop();
    EXPECT_TRUE(texts.contains(QStringLiteral("Остатки за март"))) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Анальгин"))) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Бинт"))) << texts.join('|').toStdString();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(CurrentPreview(), nullptr);
}

// Printing: generated pages print by running the report again; loaded pages print as
// they are. The printer set-up goes to the pages and to the report.
TEST_F(PreviewWindow, PrintsOnTheRigQueue)
{
    kw::test::CupsServer rig;
    ASSERT_TRUE(rig.start()) << rig.errorString().toStdString();
    ASSERT_TRUE(rig.addQueue(QStringLiteral("kw_office")));
    ASSERT_TRUE(rig.addQueue(QStringLiteral("kw_store")));
    // The default queue differs from the one chosen below, so a job arriving at kw_store proves
    // that the chosen printer was used.
    ASSERT_TRUE(rig.setDefault(QStringLiteral("kw_office")));

    LayoutBuilder b;
    pagedReport(b, 2);
    int runs = 0;
    // The counter is set before the pages are made, and the single run expected after printing
    // shows that Prepare does not add to it.
    b.report()->AfterPrint = [&](TQuickRep *) { ++runs; };
    TRepoEditPreview *w = open(b);
    ASSERT_NE(w, nullptr);

    // This object stands for what the user would set in the printer dialog, so the settings can be
    // applied without showing one.
    QPrinter chosen;
    chosen.setPrinterName(QStringLiteral("kw_store"));
    chosen.setCopyCount(2);
    chosen.setColorMode(QPrinter::GrayScale);
    chosen.setPrintRange(QPrinter::PageRange);
    chosen.setFromTo(2, 2);
    w->ApplyPrinterSetup(chosen);
    const TQRPrinterSettings s = w->QRPrinter()->PrinterSettings;
    EXPECT_EQ(s.PrinterIndex, QRPrinterIndexOf(QStringLiteral("kw_store")));
    EXPECT_EQ(s.Copies, 2);
    EXPECT_FALSE(s.Color);
    EXPECT_EQ(s.FirstPage, 2);
    EXPECT_EQ(s.LastPage, 2);
    // The report gets the same settings as the pages, because printing generated pages runs the
    // report again and it prints with its own settings.
    EXPECT_EQ(b.report()->PrinterSettings, s);

    ASSERT_TRUE(w->PrintPages());
    EXPECT_EQ(runs, 1) << "the report printed itself";
    // A job reaches the server some time after the print call returns, so the test waits for it
    // before reading the list.
    ASSERT_TRUE(rig.waitForJobs(1)) << rig.errorLog().toStdString();
    auto jobs = rig.jobs();
    EXPECT_EQ(jobs[0].printer, QStringLiteral("kw_store"));
    EXPECT_EQ(jobs[0].copies, 2);
    QString printed = pdfText(tmp.write(QStringLiteral("job1.pdf"), jobs[0].data));
    // Only page 2 was asked for. It holds records 3 and 4, so the third must be in the job and the
    // first must not.
    EXPECT_TRUE(printed.contains(QStringLiteral("Позиция 3")));
    EXPECT_FALSE(printed.contains(QStringLiteral("Позиция 1")));

    // Loaded pages print as they are, with the settings the file brought.
    const QString file = tmp.file(QStringLiteral("печать.QRP"));
    LayoutBuilder other;
    pagedReport(other, 3);
    other.report()->Prepare();
    other.report()->QRPrinter()->SaveToFile(file);
    w->LoadFile(file);
    ASSERT_TRUE(w->QRPrinter()->LoadedFromFile());
    TQRPrinterSettings loaded = w->QRPrinter()->PrinterSettings;
    chosen.setPrinterName(QStringLiteral("kw_office"));
    chosen.setCopyCount(1);
    chosen.setPrintRange(QPrinter::AllPages);
    w->ApplyPrinterSetup(chosen);
    EXPECT_EQ(b.report()->PrinterSettings, s) << "loaded pages leave the report's settings";
    ASSERT_TRUE(w->PrintPages());
    // The counter has not moved since the first job, so the loaded pages were printed without
    // running the report.
    EXPECT_EQ(runs, 1);
    ASSERT_TRUE(rig.waitForJobs(2)) << rig.errorLog().toStdString();
    jobs = rig.jobs();
    EXPECT_EQ(jobs[1].printer, QStringLiteral("kw_office"));
    printed = pdfText(tmp.write(QStringLiteral("job2.pdf"), jobs[1].data));
    // Three loaded pages hold six records, and the page range was set back to all pages, so both
    // the first and the last text must be there.
    EXPECT_TRUE(inOrder(printed, {QStringLiteral("Позиция 1"), QStringLiteral("Позиция 6")})) << printed.toStdString();
    Q_UNUSED(loaded);
}

// The window is a child of the main window's area only when the style asks for it
// and the main window has one.
TEST_F(PreviewWindow, MdiChildOnlyInsideAnMdiMainWindow)
{
    struct Case
    {
        int style;
        bool mdiMain;
        bool child;
    };
    // The first two cases each meet one of the two conditions and must give a window of its own.
    // Only the third meets both and gives a child.
    for (const Case &c : {Case{1, false, false}, Case{0, true, false}, Case{1, true, true}}) {
        QMainWindow main;
        if (c.mdiMain)
            main.setCentralWidget(new QMdiArea(&main));
        main.resize(900, 700);
        // A child widget counts as visible only when its parent is shown, so the main window must
        // be on show before the preview opens.
        main.show();
        kw::widgets::setMainForm(&main);
        PreviewWindowStyle = c.style;
        LayoutBuilder b;
        pagedReport(b, 1);
        TRepoEditPreview *w = open(b);
        ASSERT_NE(w, nullptr);
        // The MDI area wraps a widget in a sub-window, so the type of the parent shows whether the
        // preview was placed inside the area.
        EXPECT_EQ(qobject_cast<QMdiSubWindow *>(w->parentWidget()) != nullptr, c.child) << c.style << c.mdiMain;
        EXPECT_EQ(w->isWindow(), !c.child);
        EXPECT_TRUE(w->isVisible());
        w->Button(QStringLiteral("ExitButton"))->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(CurrentPreview(), nullptr) << c.style << c.mdiMain;
        if (c.mdiMain) {
            // The wrapping sub-window has to go together with the preview, or an empty frame would
            // stay behind in the area.
            EXPECT_TRUE(static_cast<QMdiArea *>(main.centralWidget())->subWindowList().isEmpty());
        }
        // The main window is a local of this round, so the global pointer to it is cleared before
        // it is destroyed.
        kw::widgets::setMainForm(nullptr);
    }
}
