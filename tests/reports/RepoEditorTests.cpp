// The layout editor's edit mode driven with the mouse (offscreen windows), and
// its dialogs answered as a user would.

#include "app/RepoManagerUnit.h"
#include "core/kwConfirmUnit.h"
#include "core/kwControls.h"
#include "core/kwLocalization.h"
#include "core/kwMessageUnit.h"
#include "core/kwShowHintUnit.h"
#include "grids/kwColorDialogUnit.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/printing/QRElements.h"
#include "platform/os/IniFiles.h"
#include "platform/printing/QuickRep.h"
#include "platform/widgets/Application.h"
#include "platform/widgets/Dialogs.h"
#include "reports/PanelUnit.h"
#include "reports/PreviewUnit.h"
#include "reports/RepoEditDialogs.h"
#include "reports/RepoEditUnit.h"
#include "reports/RepoManagerFormUnit.h"
#include "reports/ReportsInstall.h"
#include "support/TempDir.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QSpinBox>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QWindow>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

// The name the built-in layout goes by. EditorLayout starts with it, and the save, close and
// rename tests use it to tell the built-in layout from a variant that has a file of its own.
const QString kDefaultVariant = QStringLiteral("- Вариант по умолчанию -");
// Millimetres in one pixel at 96 dots per inch, about 0.2646. Page margins are kept in
// millimetres, so 40 * kMMPerPixel (about 10.58 mm) puts the first band exactly 40 pixels in, and
// the tests can reckon in whole pixels.
constexpr double kMMPerPixel = 25.4 / 96;

// A window holding a layout: a title band 100 pixels high starting at 40,40 with
// QRLabel1 (60,20 on the band, so 100,60 on the report) and QRLabel2 (260,20),
// and a detail band under it with a data field.
struct EditorLayout
{
    // Owns the whole layout. The raw pointers below are built on this window and the struct
    // deletes none of them, so they are good only while the window lives. The dispatcher tests
    // release it to the manager.
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    TQuickRep *rep = nullptr;
    TRepoEdit *edit = nullptr;
    TQRBand *title = nullptr, *detail = nullptr;
    TQRLabel *label1 = nullptr, *label2 = nullptr;
    TQRDBText *field = nullptr;

    // Builds the report from the top down: page margins first, then the bands in the order they
    // stack, then their elements, and the editor last, so that Loaded() finds a finished layout.
    // The report name decides which files the variants use, which is why tests that save pass a
    // unique one.
    explicit EditorLayout(const QString &reportName)
    {
        window->setWindowTitle(QStringLiteral("Накладная"));
        rep = new TQuickRep(window.get());
        rep->SetName(QStringLiteral("QRep"));
        rep->Page.LeftMarginMM = 40 * kMMPerPixel;
        rep->Page.TopMarginMM = 40 * kMMPerPixel;
        // With the 40 pixel margin this band covers y 40 to 139 on the report, so the detail band
        // after it starts at 140 and ends at 199. The mouse positions in the tests rest on these
        // figures.
        title = band(TQRBandType::rbTitle, QStringLiteral("TitleBand1"), 100);
        detail = band(TQRBandType::rbDetail, QStringLiteral("DetailBand1"), 60);
        label1 = element<TQRLabel>(title, QStringLiteral("QRLabel1"), QRect(60, 20, 120, 20));
        label1->Caption = QStringLiteral("Итого");
        label2 = element<TQRLabel>(title, QStringLiteral("QRLabel2"), QRect(260, 20, 60, 20));
        // Lies at 50,150 on the report: the band's 40,140 plus 10,10. A drag that stops above y
        // 150 does not reach it.
        field = element<TQRDBText>(detail, QStringLiteral("QRDBText1"), QRect(10, 10, 80, 20));
        edit = new TRepoEdit(window.get());
        edit->Loaded();
        edit->ReportName = reportName;
        edit->VariantName = kDefaultVariant;
    }
    // Adds a band of the given height directly on the report. No position is set: bands follow one
    // another, so the order of the calls fixes where each one lands.
    TQRBand *band(TQRBandType type, const QString &name, int height)
    {
        auto *b = new TQRBand(window.get());
        b->SetName(name);
        b->BandType = type;
        b->SetParent(rep);
        b->SetHeight(height);
        return b;
    }
    // Adds an element of class T to a band. The rectangle is relative to that band, so a report
    // position is the rectangle's plus the band's own: 60,20 on the title band is 100,60 on the
    // report.
    template <typename T> T *element(TQRControl *parent, const QString &name, const QRect &r)
    {
        auto *e = new T(window.get());
        e->SetName(name);
        e->SetParent(parent);
        e->SetBounds(r.x(), r.y(), r.width(), r.height());
        // A label that sizes itself draws its text past its bounds. Turning this off keeps what is
        // drawn inside the rectangle given; the cast leaves other kinds of element alone.
        if (auto *l = qobject_cast<TQRCustomLabel *>(e))
            l->AutoSize = false;
        return e;
    }
    // The widget that shows the report and takes the mouse. Positions sent to it are report
    // pixels, not band pixels.
    QWidget *view() const { return edit->DesignView(); }

    // Runs edit mode; Body runs once the window shows, then the window closes
    // (without the save question unless Ask).
    void editing(const std::function<void()> &Body, bool Ask = false)
    {
        // Set after Body has run, so that an edit mode which ends early, or does not start, fails
        // the test instead of passing with nothing checked.
        bool ran = false;
        // Edit() returns only when edit mode is over, so Body cannot simply follow the call. The
        // timer fires inside the event loop that Edit() runs and starts Body from there.
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (!edit->IsEditing)
                return;
            // Stopped before Body runs: Body may open dialogs with event loops of their own, and a
            // timer still ticking would start Body a second time inside the first.
            poll.stop();
            Body();
            ran = true;
            // Body may have ended edit mode or left the panel unset, so the pointer is checked.
            // With Ask the flag stays as it is, and the close below can raise the save question,
            // for which the test must have queued an answer.
            if (!Ask && edit->ThPanel)
                edit->ThPanel->CannotSave = true;
            // Also reached when an ASSERT inside Body fails, since that leaves only the lambda.
            // Edit() therefore still returns and the test does not hang.
            window->close();
        });
        poll.start();
        edit->Edit();
        EXPECT_TRUE(ran);
    }
};

// The mouse as a user moves it: press, move with the button held, release.
void drag(QWidget *w, QPoint from, QPoint to, Qt::KeyboardModifiers mods = {})
{
    // The modifiers go with the press and the release; the single move between them is sent
    // without any. The events go straight to the given widget, even where a child such as a handle
    // lies under the point.
    QTest::mousePress(w, Qt::LeftButton, mods, from);
    QTest::mouseMove(w, to);
    QTest::mouseRelease(w, Qt::LeftButton, mods, to);
}

// A press and a release at one point with no move between them, which selects an element or places
// a pending one. Like drag, it bypasses child widgets; pressing a handle needs WindowMouse.
void click(QWidget *w, QPoint at, Qt::KeyboardModifiers mods = {})
{
    QTest::mousePress(w, Qt::LeftButton, mods, at);
    QTest::mouseRelease(w, Qt::LeftButton, mods, at);
}

// The handles of an element the user can see now, in the order of their TRectLabType values.
// Comparisons with a fixed list depend on that order. A handle that is missing or hidden is left
// out, so an unselected element gives an empty list.
QList<TRectLabType> visibleHandles(TRepoEdit *e, TQRControl *c)
{
    QList<TRectLabType> out;
    for (int i = 0; i < 8; ++i)
        if (TRectLabel *h = e->SelectedList->Handle(c, TRectLabType(i)); h && h->isVisible())
            out << TRectLabType(i);
    return out;
}

// Alerts and boxes the editor showed.
struct Said
{
    QStringList boxes;
    // Closes hints left by earlier tests, so alert() finds only what this test raised. The default
    // answer then covers dialogs for which no answer was queued: it notes their label texts and
    // accepts them, so an unexpected box cannot block the run.
    Said()
    {
        CloseHints();
        // The callback holds a pointer to this object, so the object must outlive the dialogs it
        // answers. The destructor removes the callback for the same reason.
        kw::widgets::setDefaultModalAnswer([this](QDialog *d) {
            for (QLabel *l : d->findChildren<QLabel *>())
                if (!l->text().isEmpty())
                    boxes << l->text();
            d->accept();
        });
    }
    ~Said()
    {
        kw::widgets::clearModalAnswers();
        CloseHints();
    }
    // Looks among the open hints for a warning with exactly this text. Alerts of this kind are
    // hints and not dialogs, so they do not turn up in boxes.
    static bool alert(const QString &text) { return FindHint(text, kwText::Warning()) != nullptr; }
};

class RepoEditorTest : public kw::test::TempDirTest
{
protected:
    // Answers a failed test did not use up are dropped here. They hold references to that test's
    // locals and would otherwise answer the next test's dialogs.
    void TearDown() override
    {
        kw::widgets::clearModalAnswers();
        kw::test::TempDirTest::TearDown();
    }
    // A report name no other layout uses, made of the base, the fixture's address in hex and a
    // running number: "Save" may become "Save1a2b3c1". Each call gives a new name, so a test that
    // needs the same report twice must keep the result.
    QString unique(const QString &base) const
    {
        return base + QString::number(quintptr(this), 16) + QString::number(++counter);
    }
    // Mutable because unique() is const yet has to count its calls.
    mutable int counter = 0;
};

// ---- edit mode
// ------------------------------------------------------------------------------------------

TEST_F(RepoEditorTest, EditModeHostsThePanelAndEndsWhenTheWindowCloses)
{
    EditorLayout l(unique(QStringLiteral("Host")));
    // Without a data set the window title ends right after ":Таблица: ", which is the text
    // expected below.
    l.edit->ThReport()->DataSet = nullptr;
    l.editing([&] {
        EXPECT_TRUE(l.edit->IsEditing);
        EXPECT_TRUE(l.window->isMaximized());
        EXPECT_EQ(l.window->windowTitle(), QStringLiteral("Накладная [- Вариант по умолчанию -] :Таблица: "));
        ASSERT_NE(l.edit->ThPanel.data(), nullptr);
        // Room for the tool strip's bars.
        EXPECT_GE(l.window->width(), l.edit->ThPanel->ControlBarTop11->minimumSizeHint().width());
        // The panel form itself stays hidden. Its tool strip and its menu are moved into the
        // edited window, which the window() checks below confirm.
        EXPECT_FALSE(l.edit->ThPanel->isVisible());
        EXPECT_EQ(l.edit->ThPanel->ControlBarTop11->window(), l.window.get());
        EXPECT_TRUE(l.edit->ThPanel->ControlBarTop11->isVisible());
        EXPECT_EQ(l.edit->ThPanel->MainMenuEditor->window(), l.window.get());
        ASSERT_NE(l.edit->ThPopupMenu, nullptr);
        EXPECT_EQ(l.edit->ThPopupMenu->objectName(), QStringLiteral("POPUPREPORT_KW"));
        // The popup menu as one list, with each separator written as "-", so that one comparison
        // covers the items, their order and the grouping.
        QStringList items;
        for (QAction *a : l.edit->ThPopupMenu->actions())
            items << (a->isSeparator() ? QStringLiteral("-") : a->text());
        EXPECT_EQ(items, QStringList({"Активен", "-", "Удалить"}));
        EXPECT_EQ(l.edit->DeleteItem->shortcut(), QKeySequence(Qt::Key_Delete));
        ASSERT_NE(l.edit->StatusBar(), nullptr);
        EXPECT_EQ(l.edit->StatusBar()->window(), l.window.get());
        EXPECT_EQ(TRepoEdit::ElementHint(l.label1), QStringLiteral("Текст : QRLabel1"));
        EXPECT_EQ(TRepoEdit::ElementHint(l.title),
                  QStringLiteral("Панель для вывода : TitleBand1"));
    });
    // editing() has closed the window by now and Edit() has returned, so these lines see the state
    // after edit mode.
    EXPECT_FALSE(l.edit->IsEditing);
    EXPECT_FALSE(l.window->isVisible());

    // A second run reuses the panel; "Выход" ends it, and so does hiding the window.
    TQREditPanelForm *panel = l.edit->ThPanel;
    // This run is driven without editing(), because the ways of ending it are what is tested. The
    // zero timer waits for the event loop inside Edit() before it fires.
    bool ran = false;
    QTimer::singleShot(0, [&] {
        ran = true;
        EXPECT_EQ(l.edit->ThPanel.data(), panel);
        // The first run added the variant and table parts to the title. If they were still there,
        // the second run would add them again.
        EXPECT_EQ(l.window->windowTitle(), QStringLiteral("Накладная [- Вариант по умолчанию -] :Таблица: "))
            << "the title is not doubled";
        l.edit->ThPanel->CannotSave = true;
        l.edit->ThPanel->BtnCancel->click();
    });
    l.edit->Edit();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(l.window->isVisible());
    // Hiding the window raises no close event, yet edit mode must end here too, or Edit() would
    // not return and the test would hang.
    QTimer::singleShot(0, [&] { l.window->hide(); });
    l.edit->Edit();
    EXPECT_FALSE(l.edit->IsEditing);
}

TEST_F(RepoEditorTest, InsideAnMdiMainWindowWhenThePreviewStyleSaysSo)
{
    // PreviewWindowStyle is global, so it is put back at the end for the tests that follow.
    const int savedStyle = PreviewWindowStyle;
    struct Case
    {
        int style;
        bool child;
    };
    // Style 1 puts the edited window into a frame in the main window's MDI area; style 0 leaves it
    // a window of its own even though an MDI area is there.
    for (const Case &c : {Case{1, true}, Case{0, false}}) {
        QMainWindow main;
        auto *area = new QMdiArea(&main);
        main.setCentralWidget(area);
        main.resize(900, 700);
        main.show();
        // The editor finds the MDI area through the registered main form. That form is a local of
        // this loop, so it is unregistered before the end of each pass; otherwise a dangling
        // pointer would remain.
        kw::widgets::setMainForm(&main);
        PreviewWindowStyle = c.style;
        EditorLayout l(unique(QStringLiteral("Mdi")));
        // Noted while editing and compared afterwards, because the frame is gone once edit mode
        // ends.
        bool child = false;
        l.editing([&] {
            child = qobject_cast<QMdiSubWindow *>(l.window->parentWidget()) != nullptr;
            l.edit->ThPanel->CannotSave = true;
            l.edit->ThPanel->BtnCancel->click();
        });
        EXPECT_EQ(child, c.child) << c.style;
        // Objects given to deleteLater go only when their deferred-delete events are handled. No
        // event loop runs here, so the events are sent by hand; without that the old frame could
        // still be listed.
        EXPECT_FALSE(l.edit->IsEditing);
        // The window outlives the frame the editor put it in.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(area->subWindowList().isEmpty());
        // The layout window is a top-level window again and was not destroyed with its frame.
        EXPECT_TRUE(l.window->isWindow());
        kw::widgets::setMainForm(nullptr);
    }
    PreviewWindowStyle = savedStyle;
}

TEST_F(RepoEditorTest, TheElementMovesOnReleaseByTheSnappedDistance)
{
    EditorLayout l(unique(QStringLiteral("Move")));
    // The distance moved is the snapped cursor position less the unsnapped press position, on a
    // grid of 5. For 103 to 111 the cursor snaps to 110, which gives 7.
    struct Case
    {
        int from, to, moved;
    } cases[] = {
        {100, 107, 5},  // the cursor snaps to 105
        {103, 111, 7},  // snaps to 110; the start is not snapped
        {110, 112, 0},  // snaps back to 110: nothing moves
        {150, 88, -60}, // to the left: snaps to 90
    };
    l.editing([&] {
        // The figures in the table depend on this rectangle: each press, x from 100 to 150 at y
        // 70, must land on the label.
        ASSERT_EQ(l.edit->ReportRect(l.label1), QRect(100, 60, 120, 20));
        for (const Case &c : cases) {
            // Each case starts from the same place with nothing selected, so a press both selects
            // the label and begins its move.
            l.label1->SetLeft(60);
            l.edit->SelectedList->Clear();
            QTest::mousePress(l.view(), Qt::LeftButton, {}, QPoint(c.from, 70));
            QTest::mouseMove(l.view(), QPoint(c.to, 72));
            EXPECT_EQ(l.label1->Left(), 60) << "only the outline moves before the release";
            // For the case that ends where it began, the frame style during the drag is left open;
            // only its result is checked.
            if (c.moved != 0) {
                EXPECT_EQ(l.edit->FrameStyle(), TFrameStyle::fsMove);
            }
            QTest::mouseRelease(l.view(), Qt::LeftButton, {}, QPoint(c.to, 72));
            EXPECT_EQ(l.label1->Left(), 60 + c.moved) << c.from << " -> " << c.to;
            // The cursor went from y 70 to 72, which snaps back to 70, so the label does not move
            // down.
            EXPECT_EQ(l.label1->Top(), 20);
            EXPECT_EQ(l.edit->FrameStyle(), TFrameStyle::fsNone);
            // The press alone selected the label, with no separate click before the drag.
            EXPECT_EQ(l.edit->SelectedList->Elements(), QList<TQRControl *>({l.label1}));
        }
    });
}

// The mouse through the window as the desktop delivers it: the widget under the
// cursor takes the press and keeps the drag until the release.
struct WindowMouse
{
    // Filled in as {view, window handle}. The handle exists only once the window has been shown,
    // so the tests build this inside edit mode.
    QWidget *view;
    QWindow *window;
    // Goes by way of screen coordinates, since the view lies somewhere inside the window below the
    // menu and tool strip. The tests can so keep to report positions.
    QPoint at(QPoint reportPos) const { return window->mapFromGlobal(view->mapToGlobal(reportPos)); }
    // Sent to the window and not to the view, so Qt picks the receiver by position. This is how a
    // press reaches a handle, which is a widget lying over the view.
    void press(QPoint p) const { QTest::mousePress(window, Qt::LeftButton, {}, at(p)); }
    void move(QPoint p) const { QTest::mouseMove(window, at(p)); }
    void release(QPoint p) const { QTest::mouseRelease(window, Qt::LeftButton, {}, at(p)); }
};

// The bounds as the element keeps them, relative to its band. ReportRect gives the same place in
// report pixels.
QRect boundsOf(const TQRControl *c)
{
    return QRect(c->Left(), c->Top(), c->Width(), c->Height());
}

TEST_F(RepoEditorTest, HandlesSizeOneElementAndMoveSeveral)
{
    EditorLayout l(unique(QStringLiteral("Size")));
    l.editing([&] {
        click(l.view(), QPoint(110, 70));
        EXPECT_EQ(visibleHandles(l.edit, l.label1).size(), 8);
        TRectLabel *corner = l.edit->SelectedList->Handle(l.label1, TRectLabType::rlBottomRight);
        ASSERT_NE(corner, nullptr);
        // The handle is 5 by 5 and centred on the corner: the label ends at 220,80, so the handle
        // starts two pixels before it, at 218,78.
        EXPECT_EQ(corner->geometry(), QRect(218, 78, 5, 5));
        EXPECT_FALSE(corner->Grey());
        // The top handle is centred over the middle of the edge: 100 + 60 = 160 across and 60
        // down, less two pixels each way.
        EXPECT_EQ(l.edit->SelectedList->Handle(l.label1, TRectLabType::rlTop)->pos(),
                  QPoint(158, 58));

        // The bottom-right corner pulled 20 right and 10 down.
        const WindowMouse mouse{l.view(), l.window->windowHandle()};
        // 220,80 is one pixel past the label's last pixel at 219,79, so this press can only be
        // meant for the handle. It starts sizing and not moving.
        mouse.press(QPoint(220, 80));
        EXPECT_EQ(l.edit->FrameStyle(), TFrameStyle::fsSize);
        mouse.move(QPoint(240, 90));
        mouse.release(QPoint(240, 90));
        // The right and bottom sides followed the cursor: the width went from 120 to 140 and the
        // height from 20 to 30, with the top-left corner staying put.
        EXPECT_EQ(QRect(l.label1->Left(), l.label1->Top(), l.label1->Width(), l.label1->Height()),
                  QRect(60, 20, 140, 30));

        // With two selected only the corners show, grey, and a corner moves both.
        click(l.view(), QPoint(310, 70), Qt::ShiftModifier);
        EXPECT_EQ(l.edit->SelectedList->Elements(), QList<TQRControl *>({l.label1, l.label2}));
        // Listed in the order visibleHandles returns them, which is by enum value and not by where
        // they stand.
        const QList<TRectLabType> corners{TRectLabType::rlTopLeft, TRectLabType::rlTopRight,
                                          TRectLabType::rlBottomRight, TRectLabType::rlBottomLeft};
        EXPECT_EQ(visibleHandles(l.edit, l.label1), corners);
        EXPECT_EQ(visibleHandles(l.edit, l.label2), corners);
        TRectLabel *topLeft = l.edit->SelectedList->Handle(l.label1, TRectLabType::rlTopLeft);
        EXPECT_TRUE(topLeft->Grey());
        // The centre is the corner itself at 100,60, which lies on the grid, so a pull of 10,5
        // ends on the grid and moves by just that much.
        const QPoint grip = topLeft->geometry().center();
        mouse.press(grip);
        EXPECT_EQ(l.edit->FrameStyle(), TFrameStyle::fsMove);
        mouse.move(grip + QPoint(10, 5));
        mouse.release(grip + QPoint(10, 5));
        EXPECT_EQ(l.edit->FrameStyle(), TFrameStyle::fsNone);
        // Both labels moved by 10,5 and kept their sizes. The first is still 140 by 30 from the
        // sizing above, so a grey corner moves and does not size.
        EXPECT_EQ(QRect(l.label1->Left(), l.label1->Top(), l.label1->Width(), l.label1->Height()),
                  QRect(70, 25, 140, 30));
        EXPECT_EQ(QRect(l.label2->Left(), l.label2->Top(), l.label2->Width(), l.label2->Height()),
                  QRect(270, 25, 60, 20));
    });
}

TEST_F(RepoEditorTest, DraggingEachHandleResizesFromItsSideOnTheGrid)
{
    EditorLayout l(unique(QStringLiteral("Handles")));
    // On the report this is 140,150, so its corners lie on the grid of 5 as the label's do, and
    // the same drag gives the same snapped distance.
    auto *picture = l.element<TQRImage>(l.detail, QStringLiteral("QRImage1"), QRect(100, 10, 40, 30));
    picture->SetPicture(QImage(8, 8, QImage::Format_RGB32));
    // Each handle is pressed at its centre and dragged 23 right and 12 down: the
    // cursor snaps to 25 and 10 from the start, and the sides the handle holds follow.
    struct Case
    {
        TQRControl *element;
        TRectLabType handle;
        QRect after;  // on the element's band
    } cases[] = {
        {l.label1, TRectLabType::rlTopLeft, QRect(85, 30, 95, 10)},
        {l.label1, TRectLabType::rlTop, QRect(60, 30, 120, 10)},
        {l.label1, TRectLabType::rlTopRight, QRect(60, 30, 145, 10)},
        {l.label1, TRectLabType::rlRight, QRect(60, 20, 145, 20)},
        {l.label1, TRectLabType::rlBottomRight, QRect(60, 20, 145, 30)},
        {l.label1, TRectLabType::rlBottom, QRect(60, 20, 120, 30)},
        {l.label1, TRectLabType::rlBottomLeft, QRect(85, 20, 95, 30)},
        {l.label1, TRectLabType::rlLeft, QRect(85, 20, 95, 20)},
        {picture, TRectLabType::rlBottomRight, QRect(100, 10, 65, 40)},
        {picture, TRectLabType::rlTopLeft, QRect(125, 20, 15, 20)},
    };
    l.editing([&] {
        const WindowMouse mouse{l.view(), l.window->windowHandle()};
        ASSERT_NE(mouse.window, nullptr);
        for (const Case &c : cases) {
            // Sizes changed by the case before are put back, because each expected rectangle is
            // reckoned from these starting bounds.
            const QRect before = c.element == l.label1 ? QRect(60, 20, 120, 20) : QRect(100, 10, 40, 30);
            c.element->SetBounds(before.x(), before.y(), before.width(), before.height());
            l.edit->SelectedList->Clear();
            const QRect onReport = l.edit->ReportRect(c.element);
            // Handles appear only on a selected element, so it is clicked before a handle is
            // looked up.
            click(l.view(), onReport.center());
            ASSERT_EQ(l.edit->SelectedList->Elements(), QList<TQRControl *>({c.element}));
            TRectLabel *h = l.edit->SelectedList->Handle(c.element, c.handle);
            ASSERT_TRUE(h && h->isVisible());
            const QPoint from = h->geometry().center();
            // Names the element and the handle in failure messages, since the checks below are the
            // same for all ten cases.
            const std::string what = QString(c.element->Name() + QStringLiteral(" handle %1").arg(int(c.handle))).toStdString();

            mouse.press(from);
            EXPECT_EQ(l.edit->FrameStyle(), TFrameStyle::fsSize) << what;
            // Two moves, so that the size must come from the last position and not from the first
            // step or from the steps added up.
            mouse.move(from + QPoint(11, 6));
            mouse.move(from + QPoint(23, 12));
            EXPECT_EQ(boundsOf(c.element), before) << what << ": only the outline follows before the release";
            mouse.release(from + QPoint(23, 12));
            EXPECT_EQ(boundsOf(c.element), c.after) << what;
            EXPECT_EQ(l.edit->FrameStyle(), TFrameStyle::fsNone) << what;
            EXPECT_EQ(visibleHandles(l.edit, c.element).size(), 8) << what;

            // Afterwards the mouse without a button changes nothing.
            mouse.move(from + QPoint(60, 40));
            mouse.move(from + QPoint(-30, -20));
            EXPECT_EQ(l.edit->FrameStyle(), TFrameStyle::fsNone) << what;
            EXPECT_EQ(boundsOf(c.element), c.after) << what;
            // 20,20 lies in the page margin outside both bands. A click there must not apply the
            // finished drag once more.
            click(l.view(), QPoint(20, 20));
            EXPECT_EQ(boundsOf(c.element), c.after) << what;
        }
    });
}

TEST_F(RepoEditorTest, AMoveWithTheButtonUpEndsADragWhoseReleaseWentElsewhere)
{
    EditorLayout l(unique(QStringLiteral("LostRelease")));
    l.editing([&] {
        const WindowMouse mouse{l.view(), l.window->windowHandle()};
        mouse.press(QPoint(110, 70));
        // Shifts the outline by 20,10, both multiples of 5, so snapping does not alter the
        // distance.
        mouse.move(QPoint(130, 80));
        ASSERT_EQ(l.edit->FrameStyle(), TFrameStyle::fsMove);
        // The release reached another window: the next move comes with no button.
        QMouseEvent up(QEvent::MouseMove, QPointF(170, 100), l.view()->mapToGlobal(QPointF(170, 100)),
                       Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(l.view(), &up);
        EXPECT_EQ(l.edit->FrameStyle(), TFrameStyle::fsNone);
        // 60,20 plus the 20,10 of the last real drag step. Had the buttonless move counted, the
        // label would stand at 120,50.
        EXPECT_EQ(boundsOf(l.label1), QRect(80, 30, 120, 20)) << "the outline as last drawn is taken";
        // A release that arrives late finds no drag under way and must not move the label again.
        mouse.release(QPoint(170, 100));
        EXPECT_EQ(boundsOf(l.label1), QRect(80, 30, 120, 20));
    });
}

// Dark (text) pixels of the view's picture inside a rectangle.
int darkPixels(const QImage &image, const QRect &r)
{
    // Counts pixels with a grey value under 110. QRect's right() and bottom() are the last pixels
    // inside, hence the <= in both loops, and points outside the picture are skipped, so a strip
    // that runs past the view is allowed.
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (image.rect().contains(x, y) && qGray(image.pixel(x, y)) < 110)
                ++n;
    return n;
}

TEST_F(RepoEditorTest, ALabelThatSizesItselfIsDrawnWhole)
{
    EditorLayout l(unique(QStringLiteral("AutoSize")));
    // A caption far wider than the 30 pixels the label keeps: a print writes it whole.
    l.label1->Caption = QStringLiteral("Итого за месяц");
    // Leaves the label at x 100 to 129 on the report, which is too narrow for the caption, so the
    // text has to run past an edge or be cut off.
    l.label1->SetWidth(30);
    const QRect bounds = l.edit->ReportRect(l.label1);
    // A strip 40 pixels wide beside the label, starting a few pixels off the edge so that the edge
    // itself is not counted as text. It covers x 132 to 171, well short of QRLabel2 at 300.
    const QRect pastRight(bounds.right() + 3, bounds.top(), 40, bounds.height());
    const QRect pastLeft(bounds.left() - 43, bounds.top(), 40, bounds.height());
    // Alignment decides where the surplus text goes: left-aligned text runs out to the right,
    // right-aligned text to the left, and centred text to both sides. With AutoSize off it is cut
    // at the edges whatever its length.
    struct Case
    {
        bool autoSize;
        TQRAlignment alignment;
        bool right, left;  // text drawn past that edge
    } cases[] = {
        {false, TQRAlignment::taLeftJustify, false, false},
        {true, TQRAlignment::taLeftJustify, true, false},
        {true, TQRAlignment::taRightJustify, false, true},
        {true, TQRAlignment::taCenter, true, true},
    };
    for (const Case &c : cases) {
        l.label1->AutoSize = c.autoSize;
        l.label1->Alignment = c.alignment;
        const QImage shot = l.view()->grab().toImage();
        EXPECT_EQ(darkPixels(shot, pastRight) > 0, c.right) << c.autoSize << ' ' << int(c.alignment);
        EXPECT_EQ(darkPixels(shot, pastLeft) > 0, c.left) << c.autoSize << ' ' << int(c.alignment);
        EXPECT_GT(darkPixels(shot, bounds), 0);
    }
    // A label that sizes itself is not wrapped: its one line stands beside the label.
    l.label1->AutoSize = true;
    l.label1->Alignment = TQRAlignment::taLeftJustify;
    l.label1->WordWrap = true;
    // At 40 pixels there is room for a second line. The lower 20 rows are checked below and must
    // stay empty, while wrapped text would have filled them.
    l.label1->SetHeight(40);
    const QImage shot = l.view()->grab().toImage();
    EXPECT_EQ(darkPixels(shot, QRect(bounds.left(), bounds.top() + 20, 30, 20)), 0);
}

TEST_F(RepoEditorTest, RubberBandShiftToggleAndPlacingPendingElements)
{
    EditorLayout l(unique(QStringLiteral("Band")));
    // Lies at 240,90 on the report, inside the first rubber band, so only its being hidden can
    // keep it out of the selection.
    auto *hidden = l.element<TQRLabel>(l.title, QStringLiteral("QRLabel3"), QRect(200, 50, 20, 20));
    hidden->Visible = false;
    l.editing([&] {
        // Ctrl-drag from QRLabel1 to the left edge of QRLabel2 (300): touching counts,
        // the band under it and the hidden label are not taken, the detail field is out of reach.
        drag(l.view(), QPoint(150, 70), QPoint(300, 100), Qt::ControlModifier);
        EXPECT_EQ(l.edit->SelectedList->Elements(), QList<TQRControl *>({l.label1, l.label2}));
        EXPECT_EQ(l.label1->Left(), 60) << "a rubber band moves nothing";
        // The rubber band's frame must be gone after the release, or it would stay drawn over the
        // report.
        EXPECT_EQ(l.edit->RegionFrame(), nullptr);

        // A drag over empty report space selects what it touches: the field only.
        drag(l.view(), QPoint(5, 160), QPoint(60, 200));
        EXPECT_EQ(l.edit->SelectedList->Elements(), QList<TQRControl *>({l.field}));

        // Shift toggles.
        click(l.view(), QPoint(110, 70));
        click(l.view(), QPoint(310, 70), Qt::ShiftModifier);
        click(l.view(), QPoint(110, 70), Qt::ShiftModifier);
        EXPECT_EQ(l.edit->SelectedList->Elements(), QList<TQRControl *>({l.label2}));

        // A pending label placed with Shift leaves another one pending; without Shift none.
        TQRControl *first = l.edit->CreateNewAPPENDOBJ(QStringLiteral("TQRLabel"));
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(l.view()->cursor().shape(), Qt::CrossCursor);
        click(l.view(), QPoint(400, 110), Qt::ShiftModifier);
        EXPECT_EQ(first->Parent(), l.title);
        // The click at 400,110 less the title band's 40,40 gives the position on that band.
        EXPECT_EQ(QPoint(first->Left(), first->Top()), QPoint(360, 70));
        EXPECT_EQ(l.edit->SelectedList->Elements(), QList<TQRControl *>({first}));
        ASSERT_NE(l.edit->AppendOBJ(), nullptr);
        // The following label gets the next free number, as New_TQRLabel1 has just been placed.
        EXPECT_EQ(l.edit->AppendOBJ()->Name(), QStringLiteral("New_TQRLabel2"));
        EXPECT_EQ(l.edit->AppendOBJ()->Parent(), nullptr);
        // y 180 falls in the detail band, which covers 140 to 199, so the band under the cursor
        // becomes the parent and not the one used before.
        click(l.view(), QPoint(60, 180));
        TQRControl *second = l.window->findChild<TQRControl *>(QStringLiteral("New_TQRLabel2"));
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second->Parent(), l.detail);
        EXPECT_EQ(l.edit->AppendOBJ(), nullptr);
        EXPECT_EQ(TRepoEdit::ElementHint(second), QStringLiteral("Текст : New_TQRLabel2"));

        // A click beside the bands drops a pending element; so does a right click.
        l.edit->CreateNewAPPENDOBJ(QStringLiteral("TQRLabel"));
        click(l.view(), QPoint(5, 5));
        EXPECT_EQ(l.edit->AppendOBJ(), nullptr);
        // Dropping a pending element destroys it. It is not left in the window without a parent,
        // where it would keep its name in use.
        EXPECT_EQ(l.window->findChild<TQRControl *>(QStringLiteral("New_TQRLabel3")), nullptr);
    });
}

TEST_F(RepoEditorTest, NewElementsDeletingAndSwitchingOff)
{
    EditorLayout l(unique(QStringLiteral("New")));
    l.editing([&] {
        // Creates an element and places it with one click. The pointer stays good afterwards
        // because the placed element is the one that was pending.
        const auto place = [&](const QString &cls, QPoint at) {
            TQRControl *c = l.edit->CreateNewAPPENDOBJ(cls);
            click(l.view(), at);
            return c;
        };
        TQRControl *a = place(QStringLiteral("TQRLabel"), QPoint(60, 110));
        TQRControl *b = place(QStringLiteral("TQRLabel"), QPoint(240, 110));
        EXPECT_EQ(a->Name(), QStringLiteral("New_TQRLabel1"));
        EXPECT_EQ(b->Name(), QStringLiteral("New_TQRLabel2"));
        auto *memo = qobject_cast<TQRMemo *>(place(QStringLiteral("TQRMemo"), QPoint(200, 150)));
        ASSERT_NE(memo, nullptr);
        EXPECT_FALSE(memo->AutoSize);
        EXPECT_EQ(QSize(memo->Width(), memo->Height()), QSize(100, 100));
        // A band needs no click: it is on the report as soon as it is created, as a summary band.
        auto *band = qobject_cast<TQRBand *>(l.edit->CreateNewAPPENDOBJ(QStringLiteral("TQRBand")));
        ASSERT_NE(band, nullptr);
        EXPECT_EQ(band->Parent(), l.rep);
        EXPECT_EQ(band->BandType, TQRBandType::rbSummary);
        EXPECT_EQ(band->Name(), QStringLiteral("New_TQRBand1"));

        // A built-in element in the selection keeps "Удалить" off.
        click(l.view(), QPoint(65, 115));
        click(l.view(), QPoint(110, 70), Qt::ShiftModifier);
        // Called by hand since the menu is not opened here; its items get their state from the
        // selection when this runs.
        l.edit->UpdatePopupMenu();
        EXPECT_FALSE(l.edit->DeleteItem->isEnabled());
        click(l.view(), QPoint(110, 70), Qt::ShiftModifier);
        l.edit->UpdatePopupMenu();
        ASSERT_TRUE(l.edit->DeleteItem->isEnabled());
        // A QPointer turns null when its object is destroyed, so it shows that the label was
        // deleted and not merely hidden or taken off its band.
        QPointer<TQRControl> gone = a;
        l.edit->DeleteItem->trigger();
        EXPECT_TRUE(gone.isNull());
        EXPECT_EQ(l.edit->SelectedList->Count(), 0);
        // The lowest free number is used again: deleting New_TQRLabel1 freed it although
        // New_TQRLabel2 is still there. This label stays pending until the right click below,
        // which destroys it.
        TQRControl *again = l.edit->CreateNewAPPENDOBJ(QStringLiteral("TQRLabel"));
        EXPECT_EQ(again->Name(), QStringLiteral("New_TQRLabel1"));

        // Switching off shows the red marker at 5,5 inside the element; on again hides it.
        QTest::mousePress(l.view(), Qt::RightButton, {}, QPoint(110, 70));
        EXPECT_EQ(l.edit->AppendOBJ(), nullptr) << "a right click drops the pending element";
        QTest::mouseRelease(l.view(), Qt::RightButton, {}, QPoint(110, 70));
        // The right press opens the popup menu. It is closed so that it does not hold the mouse
        // while the items are triggered directly.
        l.edit->ThPopupMenu->hide();
        EXPECT_EQ(l.edit->SelectedList->Elements(), QList<TQRControl *>({l.label1}));
        EXPECT_TRUE(l.edit->ActiveItem->isChecked());
        l.edit->ActiveItem->trigger();
        EXPECT_FALSE(l.label1->Enabled);
        tEnabledLab *marker = l.edit->EnabledMarker(l.label1);
        ASSERT_NE(marker, nullptr);
        EXPECT_TRUE(marker->isVisible());
        // The label stands at 100,60 on the report, so 5,5 inside it is 105,65.
        EXPECT_EQ(marker->geometry(), QRect(105, 65, 5, 5));
        // The middle pixel of the 5 by 5 marker, away from its edges.
        EXPECT_EQ(marker->grab().toImage().pixelColor(2, 2), QColor(Qt::red));
        l.edit->UpdatePopupMenu();
        EXPECT_FALSE(l.edit->ActiveItem->isChecked());
        l.edit->ActiveItem->trigger();
        EXPECT_TRUE(l.label1->Enabled);
        EXPECT_FALSE(marker->isVisible());
    });
}

// Editing starts with switched-off elements hidden; the panel's button shows them.
TEST_F(RepoEditorTest, SwitchedOffElementsStartHidden)
{
    EditorLayout l(unique(QStringLiteral("HideOff")));
    // Enabled says whether the element is switched on, Visible whether it is shown now. Editing
    // hides the element by changing the second and leaves the first alone.
    l.label2->Enabled = false;
    l.editing([&] {
        EXPECT_FALSE(l.label2->Visible);
        EXPECT_TRUE(l.label1->Visible);
        EXPECT_FALSE(l.edit->ThPanel->EditHideDisabled->isChecked());
        EXPECT_FALSE(l.edit->ThPanel->NShowEnabled->isChecked());
        l.edit->ThPanel->EditHideDisabled->click();
        EXPECT_TRUE(l.label2->Visible);
        // The tool button and the menu item share one state: clicking either must tick or clear
        // the other, and the elements follow.
        EXPECT_TRUE(l.edit->ThPanel->NShowEnabled->isChecked());
        l.edit->ThPanel->NShowEnabled->trigger();
        EXPECT_FALSE(l.label2->Visible);
    });
}

TEST_F(RepoEditorTest, StatusBarNamesTheElementUnderTheCursor)
{
    EditorLayout l(unique(QStringLiteral("Status")));
    // Puts the label at 50,60 on the report, so the cursor position (55:65) and the label's own
    // position on its band (10:20) differ and cannot be mixed up in the status bar.
    l.label1->SetLeft(10);
    l.editing([&] {
        // The zoom is shown before the mouse has moved over the report.
        EXPECT_EQ(l.edit->StatusText(1), QStringLiteral("  100%"));
        QTest::mouseMove(l.view(), QPoint(55, 65));
        EXPECT_EQ(l.edit->StatusText(0), QStringLiteral("55:65"));
        EXPECT_EQ(l.edit->StatusText(1), QStringLiteral("  100%"));
        EXPECT_EQ(l.edit->StatusText(2), QStringLiteral("  Текст : QRLabel1 : 10:20"));
        // In the page margin there is no element under the cursor, so the third field is emptied
        // and does not keep the last name.
        QTest::mouseMove(l.view(), QPoint(20, 20));
        EXPECT_EQ(l.edit->StatusText(2), QString());
    });
}

// ---- dialogs
// ------------------------------------------------------------------------------------------

TEST_F(RepoEditorTest, SavingHereOrUnderANewName)
{
    const QString report = unique(QStringLiteral("Save"));
    EditorLayout l(report);
    InitRepoEditFolders();
    {
        // A second layout of the same report saves "Склад_2" first, so that a taken file is there
        // for one of the names tried below. SaveReport writes straight away and opens no dialog.
        EditorLayout other(report);
        other.edit->VariantName = QStringLiteral("Склад_2");
        other.edit->SaveReport();
    }
    Said said;
    // Starts as true, so the check below also fails if the answer that records the button's state
    // does not run.
    bool hereEnabled = true;
    // Queued answers are used in turn, one for each dialog: this one for the save window, then
    // five for the name window.
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        auto *f = qobject_cast<TSaveVarConfirmForm *>(d);
        ASSERT_NE(f, nullptr);
        hereEnabled = f->BitBtnOk->isEnabled();
        f->BitBtnNew->click();
    });
    QStringList refusedAs;
    // The first four are refused, and after each refusal the name window is asked again with an
    // empty box. The fifth is accepted and ends the series.
    const QStringList names{QString(), QStringLiteral("  "), kDefaultVariant,
                            QStringLiteral("Склад/2"), QStringLiteral("Склад 3")};
    for (const QString &name : names)
        kw::widgets::pushModalAnswer([&, name](QDialog *d) {
            auto *f = qobject_cast<TNewVariantForm *>(d);
            ASSERT_NE(f, nullptr);
            EXPECT_TRUE(f->EditName->text().isEmpty());
            f->EditName->setText(name);
            f->BitBtnOk->click();
        });
    l.label1->SetLeft(75);
    l.edit->SaveVariantDialog();
    EXPECT_FALSE(hereEnabled) << "the built-in layout is never overwritten";
    // None is left over, which shows that each of the five names really was asked for.
    EXPECT_EQ(kw::widgets::pendingModalAnswers(), 0);
    EXPECT_TRUE(Said::alert(QStringLiteral("Не указано наименование отчета")));
    EXPECT_TRUE(Said::alert(QStringLiteral("Недопустимое имя файла.\r Смените имя файла.")));
    EXPECT_TRUE(Said::alert(
        QStringLiteral("Файл с указанным именем уже существует!\rПоменяйте наименование")));
    EXPECT_EQ(l.edit->VariantName, QStringLiteral("Склад 3"));
    ASSERT_TRUE(QFileInfo::exists(QrsaFileName(report, QStringLiteral("Склад 3"))));

    // The saved variant gives the change to a fresh layout; "Сохранить здесь" rewrites it.
    EditorLayout fresh(report);
    fresh.edit->VariantName = QStringLiteral("Склад 3");
    // Restoring takes the variant named here, so the name is set before the call.
    fresh.edit->RestoreReport();
    EXPECT_EQ(fresh.label1->Left(), 75);
    l.label1->SetLeft(85);
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        auto *f = qobject_cast<TSaveVarConfirmForm *>(d);
        ASSERT_NE(f, nullptr);
        EXPECT_TRUE(f->BitBtnOk->isEnabled());
        f->BitBtnOk->click();
    });
    l.edit->SaveVariantDialog();
    // A second restore on the same layout must bring the rewritten file, giving 85 and not the 75
    // read before.
    fresh.edit->RestoreReport();
    EXPECT_EQ(fresh.label1->Left(), 85);

    // Cancel in the name window saves nothing.
    kw::widgets::pushModalAnswer(
        [](QDialog *d) { static_cast<TSaveVarConfirmForm *>(d)->BitBtnNew->click(); });
    kw::widgets::pushModalResult(mrCancel);
    l.edit->SaveVariantDialog();
    EXPECT_EQ(l.edit->VariantName, QStringLiteral("Склад 3"));
}

TEST_F(RepoEditorTest, AFailingSaveIsReportedAndTheNameStays)
{
    const QString report = unique(QStringLiteral("Fail"));
    EditorLayout l(report);
    InitRepoEditFolders();
    // A folder stands where the file should go: it cannot be written.
    const QString blocked = QrsaFileName(report, QStringLiteral("Занято"));
    ASSERT_TRUE(QDir().mkpath(blocked));
    Said said;
    kw::widgets::pushModalAnswer(
        [](QDialog *d) { static_cast<TSaveVarConfirmForm *>(d)->BitBtnNew->click(); });
    kw::widgets::pushModalAnswer([](QDialog *d) {
        auto *f = static_cast<TNewVariantForm *>(d);
        f->EditName->setText(QStringLiteral("Занято"));
        f->BitBtnOk->click();
    });
    l.edit->SaveVariantDialog();
    // Two answers were queued for the save and name windows, so the one box left to the default
    // answer is the error message, and it must name the variant.
    EXPECT_EQ(said.boxes.size(), 1);
    EXPECT_TRUE(said.boxes.join(u'|').contains(QStringLiteral("Занято")))
        << said.boxes.join(u'|').toStdString();
    EXPECT_EQ(l.edit->VariantName, kDefaultVariant)
        << "a variant that was not written is not the current one";
    // The directory is empty, since nothing could be written, so rmdir is enough.
    QDir().rmdir(blocked);
}

TEST_F(RepoEditorTest, RenamingMovesTheFileAndRefusesATakenName)
{
    const QString report = unique(QStringLiteral("Rename"));
    EditorLayout l(report);
    InitRepoEditFolders();
    // Queues the answer before the call, because RenameVariant returns only after its dialog is
    // closed. A refused name raises an alert and not a further dialog, so one answer is enough
    // either way.
    const auto rename = [&](const QString &name) {
        kw::widgets::pushModalAnswer([name](QDialog *d) {
            auto *f = qobject_cast<TGetNameForm *>(d);
            ASSERT_NE(f, nullptr);
            f->EditName->setText(name);
            f->BitBtnOk->click();
        });
        l.edit->RenameVariant();
    };
    Said said;
    // The built-in layout has no file: it just takes the name, and the next save writes it.
    QString shown;
    // The window is first opened just to see that it offers the current name, and is then
    // rejected, so the renames below start from an unchanged variant.
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        shown = static_cast<TGetNameForm *>(d)->EditName->text();
        d->reject();
    });
    l.edit->RenameVariant();
    EXPECT_EQ(shown, kDefaultVariant);
    rename(QStringLiteral("Мой"));
    EXPECT_EQ(l.edit->VariantName, QStringLiteral("Мой"));
    // Renaming the built-in layout writes nothing. Were a file made here, a variant would exist
    // that the user had not saved.
    EXPECT_FALSE(QFileInfo::exists(QrsaFileName(report, QStringLiteral("Мой"))));
    l.edit->SaveReport();
    EXPECT_TRUE(QFileInfo::exists(QrsaFileName(report, QStringLiteral("Мой"))));

    // A variant with a file moves it.
    rename(QStringLiteral("Твой"));
    EXPECT_FALSE(QFileInfo::exists(QrsaFileName(report, QStringLiteral("Мой"))));
    EXPECT_TRUE(QFileInfo::exists(QrsaFileName(report, QStringLiteral("Твой"))));

    // A name another variant's file has is refused; that file stays as it was.
    {
        EditorLayout other(report);
        // A different position from the other layout's, so the two files differ and an overwrite
        // would show in the comparison of bytes.
        other.label1->SetLeft(5);
        other.edit->VariantName = QStringLiteral("Чужой");
        other.edit->SaveReport();
    }
    QFile f(QrsaFileName(report, QStringLiteral("Чужой")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The bytes are read before the refused rename and compared afterwards. The file is closed in
    // between, so the rename works on a file nobody holds open.
    const QByteArray theirs = f.readAll();
    f.close();
    rename(QStringLiteral("Чужой"));
    EXPECT_TRUE(Said::alert(
        QStringLiteral("Файл с указанным именем уже существует!\rПоменяйте наименование")));
    EXPECT_EQ(l.edit->VariantName, QStringLiteral("Твой"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), theirs);
    f.close();
    EXPECT_TRUE(QFileInfo::exists(QrsaFileName(report, QStringLiteral("Твой"))));
}

TEST_F(RepoEditorTest, ElementListChoosesAnyLineAsAMovingSelection)
{
    EditorLayout l(unique(QStringLiteral("List")));
    // 12 is off the grid of 5: the list must show the position as it is and not a snapped one.
    l.label1->SetBounds(12, 40, 120, 20);
    l.editing([&] {
        QStringList lines;
        // Row -1 clears the current line, which tests OK with nothing chosen. The other two try
        // the button and the double click, on a band and on an element.
        struct Pick
        {
            int row;
            bool doubleClick;
            TQRControl *expected;
        } picks[] = {{0, false, l.title}, {2, true, l.label1}, {-1, false, nullptr}};
        for (const Pick &p : picks) {
            l.edit->SelectedList->Clear();
            kw::widgets::pushModalAnswer([&](QDialog *d) {
                auto *f = qobject_cast<TSeeAllForm *>(d);
                ASSERT_NE(f, nullptr);
                lines.clear();
                for (int i = 0; i < f->Spis->count(); ++i)
                    lines << f->Spis->item(i)->text();
                f->Spis->setCurrentRow(p.row);
                if (p.doubleClick)
                    Q_EMIT f->Spis->itemDoubleClicked(f->Spis->item(p.row));
                else
                    f->BitBtnOk->click();
                // Should the dialog still be open after the button or the double click, it is
                // rejected here; otherwise the modal loop would not end.
                if (f->isVisible())
                    f->reject();
            });
            l.edit->ShowElementList();
            if (p.expected) {
                EXPECT_EQ(l.edit->SelectedList->Elements(), QList<TQRControl *>({p.expected}))
                    << p.row;
                // The chosen element is already in a move, as if it had been pressed with the
                // mouse.
                EXPECT_EQ(l.edit->FrameStyle(), TFrameStyle::fsMove);
            } else {
                EXPECT_EQ(l.edit->SelectedList->Count(), 0);
            }
        }
        // Compares the lines of the last run. Bands come first with their place on the report, the
        // second at 40 + 100 = 140, then the elements with their place on the band and their
        // caption where they have one.
        EXPECT_EQ(lines, QStringList({"TitleBand1 : Панель для вывода    (x:40,y:40)",
                                      "DetailBand1 : Панель для вывода    (x:40,y:140)",
                                      "QRLabel1 : Текст - Итого    (x:12,y:40)",
                                      "QRLabel2 : Текст -     (x:260,y:20)",
                                      "QRDBText1 : Поле -     (x:10,y:10)"}))
            << lines.join(u'\n').toStdString();
    });
}

TEST_F(RepoEditorTest, ReportPropertiesApplyOnOkOnly)
{
    EditorLayout l(unique(QStringLiteral("Props")));
    TQuickRep *r = l.rep;
    // 12.7 and 12.345 are shown as 13 and 12. The exact figures are kept to find out whether the
    // rounded text is written back.
    r->Page.SetTopMargin(12.7);
    r->Page.SetLeftMargin(12.345);
    r->PrinterSettings.Duplex = false;
    // "Отмена": nothing changes, duplex and the paper bin among them.
    kw::widgets::pushModalAnswer([](QDialog *d) {
        auto *f = qobject_cast<TEditReportPropertiesForm *>(d);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->windowTitle(), QStringLiteral("Редактор свойств: (QRep)"));
        // Page values in whole units.
        EXPECT_EQ(f->EditTop->text(), QStringLiteral("13"));
        EXPECT_EQ(f->EditLeft->text(), QStringLiteral("12"));
        EXPECT_EQ(f->EditPaperSize->count(), 28);
        EXPECT_EQ(f->EditPaperSize->itemText(27), QStringLiteral("Вручную"));
        EXPECT_EQ(f->EditOutputBin->count(), 14);
        f->EditDuplex->setChecked(true);
        f->EditOutputBin->setCurrentIndex(4);
        f->EditColumns->setValue(3);
        f->BitBtnCancel->click();
    });
    l.edit->ShowReportProperties();
    EXPECT_FALSE(r->PrinterSettings.Duplex);
    EXPECT_EQ(r->PrinterSettings.OutputBin, TQRBin::First);
    EXPECT_EQ(r->Page.Columns, 1);

    // "OK": untouched margins keep their exact figures, changed ones are taken.
    kw::widgets::pushModalAnswer([](QDialog *d) {
        auto *f = static_cast<TEditReportPropertiesForm *>(d);
        // The box holds whole units, so 7.25 becomes 7 on entry and 7 is what the report takes.
        f->EditBottom->setValue(7.25);
        EXPECT_EQ(f->EditBottom->text(), QStringLiteral("7"));
        f->EditDuplex->setChecked(true);
        f->EditOrientation->setCurrentIndex(1);
        f->EditFirstPageHeader->setChecked(false);
        f->BitBtnOk->click();
    });
    l.edit->ShowReportProperties();
    // The window showed 13 and 12. Writing back every box would have replaced these margins with
    // the rounded values, so only boxes the user changed may be applied.
    EXPECT_NEAR(r->Page.TopMargin(), 12.7, 1e-9);
    EXPECT_NEAR(r->Page.LeftMargin(), 12.345, 1e-9);
    EXPECT_NEAR(r->Page.BottomMargin(), 7, 1e-9);
    EXPECT_TRUE(r->PrinterSettings.Duplex);
    EXPECT_EQ(r->Page.Orientation, TQROrientation::poLandscape);
    EXPECT_FALSE(r->Options.FirstPageHeader);
}

TEST_F(RepoEditorTest, FieldListTakesADoubleClickAsOk)
{
    TreFieldsListForm f;
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Список полей"));
    f.List->addItems({QStringLiteral("NAME"), QStringLiteral("PRICE")});
    // The answer does not press OK: if the double click did not accept the window, execModal would
    // not return Accepted.
    kw::widgets::pushModalAnswer([&](QDialog *) {
        f.List->setCurrentRow(1);
        Q_EMIT f.List->itemDoubleClicked(f.List->item(1));
    });
    EXPECT_EQ(kw::widgets::execModal(&f), int(QDialog::Accepted));
    EXPECT_EQ(f.List->currentItem()->text(), QStringLiteral("PRICE"));
}

// ---- from the dispatcher
// -------------------------------------------------------------------------------

TEST_F(RepoEditorTest, TheDispatchersEditorSavesANewVariantTheNextPrintUses)
{
    InstallReports();
    const QString group = unique(QStringLiteral("TEditorGroup"));
    // Filled by the factory below when the manager asks for a window, so it is empty until then
    // and the poll has to check it.
    std::unique_ptr<EditorLayout> built;
    TRepoManager m;
    m.GroupName = group;
    // The manager finds the factory by the group name, which also serves as the report name, so
    // the variant is saved under the group.
    m.QRFormClass = RegisterQRFormClass(group, [&](QObject *) -> QObject * {
        built = std::make_unique<EditorLayout>(group);
        // The manager owns and frees the window it gets.
        return built->window.release();
    });
    bool edited = false;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!built || !built->edit->IsEditing)
            return;
        poll.stop();
        edited = true;
        {
            EditorLayout &l = *built;
            // Moves QRLabel1 by 20,10, from 60,20 to 80,30, which the restored layout at the end
            // must show.
            drag(l.view(), QPoint(110, 70), QPoint(130, 80));
            // These are queued only now, when the dispatcher's own window has already used its
            // answer. They then meet the save window and the name window in that order.
            kw::widgets::pushModalAnswer(
                [](QDialog *s) { static_cast<TSaveVarConfirmForm *>(s)->BitBtnNew->click(); });
            kw::widgets::pushModalAnswer([](QDialog *n) {
                static_cast<TNewVariantForm *>(n)->EditName->setText(QStringLiteral("Сдвиг"));
                static_cast<TNewVariantForm *>(n)->BitBtnOk->click();
            });
            l.edit->ThPanel->NSave->trigger();
            // The variant has just been saved, so the way out is taken without the save question,
            // for which no answer is queued.
            l.edit->ThPanel->CannotSave = true;
            l.edit->ThPanel->BtnCancel->click();
        }
    });
    kw::widgets::pushModalAnswer([&](QDialog *d) {
        auto *f = qobject_cast<TkwRepoManagerForm *>(d);
        // Should some other dialog come first, its class, title and texts are reported and it is
        // rejected, so the cause shows and the test does not hang.
        if (!f) {
            ADD_FAILURE() << d->metaObject()->className() << " " << d->windowTitle().toStdString();
            for (QLabel *l : d->findChildren<QLabel *>())
                ADD_FAILURE() << l->text().toStdString();
            d->reject();
            return;
        }
        // Started before the click, because the editor it opens may keep control until edit mode
        // is over.
        poll.start();
        f->BitBtnEdit->click();
    });
    m.Execute();
    EXPECT_TRUE(edited);
    ASSERT_TRUE(QFileInfo::exists(QrsaFileName(group, QStringLiteral("Сдвиг"))));
    // A fresh layout has the label at 60,20, so 80,30 can only have come from the saved file.
    EditorLayout next(group);
    next.edit->VariantName = QStringLiteral("Сдвиг");
    next.edit->RestoreReport();
    EXPECT_EQ(QPoint(next.label1->Left(), next.label1->Top()), QPoint(80, 30));
}

// ---- the tool panel
// ------------------------------------------------------------------------------------------

// Answers the next confirmation with one of its buttons, checking the question.
void answerConfirm(const QString &question, int button, int *asked = nullptr)
{
    // Captured by value, since this runs after the function has returned; the counter behind asked
    // must outlive the dialog. Button 1 presses BtnOk, 2 presses BtnNo and any other number, such
    // as the 5 used below, presses BtnIgnore. Part of the question's text is enough.
    kw::widgets::pushModalAnswer([question, button, asked](QDialog *d) {
        auto *f = qobject_cast<TConfirmForm1 *>(d);
        ASSERT_NE(f, nullptr) << d->metaObject()->className();
        EXPECT_TRUE(f->LabelText->text().contains(question)) << f->LabelText->text().toStdString();
        if (asked)
            ++*asked;
        (button == 1 ? f->BtnOk : button == 2 ? f->BtnNo : f->BtnIgnore)->click();
    });
}

TEST_F(RepoEditorTest, PanelControlsFollowWhatEverySelectedElementKeeps)
{
    EditorLayout l(unique(QStringLiteral("Avail")));
    auto *child = new TQRChildBand(l.window.get());
    child->SetName(QStringLiteral("ChildBand1"));
    child->SetParent(l.rep);
    child->SetHeight(30);
    auto *shape = l.element<TQRShape>(l.detail, QStringLiteral("QRShape1"), QRect(200, 5, 40, 40));
    auto *odd = l.element<TQRShape>(l.detail, QStringLiteral("QRShape2"), QRect(250, 5, 40, 40));
    // A kind of shape for which the caption box has no word; it shows "8" there, while the plain
    // shape shows "Прямоугольник".
    odd->Shape = TQRShapeType::qrsRightDiagonal;
    l.label1->Font.Name = QStringLiteral("Courier New");
    l.label1->Font.Size = 14;
    l.label1->Font.Bold = true;
    l.label1->Alignment = TQRAlignment::taCenter;
    Said said;
    l.editing([&] {
        TQREditPanelForm *p = l.edit->ThPanel;
        ASSERT_NE(p, nullptr);
        // A new element put on the band by hand and not by a click. Its "New_" name sets it apart
        // from the built-in ones, which is what deleting depends on.
        TQRControl *fresh = l.edit->CreateNewAPPENDOBJ(QStringLiteral("TQRLabel"));
        fresh->SetParent(l.title);
        struct Case
        {
            const char *what;
            QList<TQRControl *> selection;
            // Not a full list: a control in neither list is not checked for that case.
            QList<QWidget *> on, off;
            QString caption, bandType;
        };
        // A control is on only if every selected element has the property. A label with a band
        // keeps the font but loses the alignment buttons, and one built-in element among new ones
        // turns deleting off. The caption shown is that of the element selected first.
        const QList<Case> cases = {
            {"nothing",
             {},
             {p->BtnZoomIn, p->btnZoomOut, p->SpButtonPlus, p->BtnCancel, p->BtnParam, p->BtnSeeAll,
              p->EditHideDisabled},
             {p->EditFont, p->EditFontSize, p->BtnFontBold, p->EditEnabled, p->EditLeft, p->BtnMinus,
              p->EditCaption, p->BtnEditCaption, p->BtnDopParams, p->BtnBringToFront, p->BtnAlLeft,
              p->btnAlVertWindCenter, p->EditFrameWidth, p->EditColor, p->EditBrushStyle, p->EditMask},
             {},
             {}},
            {"label then band",
             {l.label1, l.title},
             {p->EditFont, p->BtnFontBold, p->EditFrameWidth, p->EditFrameColor, p->EditColor,
              p->EditCaption, p->BtnBringToFront},
             {p->BtnAlignLeft, p->BtnAlignCenter, p->EditMask, p->BtnTransparent, p->BtnWordWrap,
              p->BtnAlLeft, p->EditBandType, p->BtnMinus},
             QStringLiteral("Итого"),
             {}},
            {"built-in among new ones", {fresh, l.label2}, {p->EditFont, p->BtnWordWrap}, {p->BtnMinus}, {}, {}},
            {"new ones only", {fresh}, {p->BtnMinus, p->BtnAlignLeft, p->BtnAlLeft}, {p->EditMask}, {}, {}},
            {"child band",
             {child},
             {p->EditBandType, p->BtnForceNewPage, p->EditColor},
             {p->BtnTransparent, p->EditCaption, p->BtnEditCaption, p->BtnAlLeft},
             {},
             QStringLiteral("Подчиненная (Child)")},
            {"report",
             {l.rep},
             {p->EditFont, p->EditFrameWidth, p->EditBrushColor},
             {p->EditColor, p->BtnBringToFront, p->EditCaption, p->EditBandType},
             {},
             {}},
            {"shape",
             {shape},
             {p->BtnDopParams, p->BtnTransparent, p->BtnAlLeft},
             {p->EditCaption, p->BtnEditCaption, p->EditFont, p->EditColor},
             QStringLiteral("Прямоугольник"),
             {}},
            {"shape of a kind without a name", {odd}, {}, {p->EditCaption}, QStringLiteral("8"), {}},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            l.edit->SelectedList->Clear();
            for (TQRControl *e : c.selection)
                l.edit->SelectedList->Add(e);
            // Called directly so that the controls are surely up to date with the selection when
            // they are read.
            p->SetEditorButtons();
            // Back at 0 after the call, so the panel no longer counts itself as filling its own
            // controls.
            EXPECT_EQ(p->InButtonsSetting, 0);
            for (QWidget *w : c.on)
                EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
            for (QWidget *w : c.off)
                EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
            EXPECT_EQ(p->EditCaption->text(), c.caption);
            EXPECT_EQ(p->EditBandType->currentText(), c.bandType);
            // The menu's delete item must agree with the button in each case, or one of them would
            // offer what the other refuses.
            EXPECT_EQ(p->NMinus->isEnabled(), p->BtnMinus->isEnabled());
        }
        // Nothing selected: the boxes are empty, the colours at their blanks.
        l.edit->SelectedList->Clear();
        // Read before SetEditorButtons is called: clearing the selection is enough to empty these
        // boxes.
        EXPECT_TRUE(p->EditFont->currentText().isEmpty());
        EXPECT_FALSE(p->BtnFontBold->isChecked());
        p->SetEditorButtons();
        EXPECT_EQ(p->EditFontColor->Selected(), clBlack);
        EXPECT_EQ(p->EditFrameColor->Selected(), clWhite);
        EXPECT_EQ(p->EditFrameStyle->currentIndex(), -1);
        // The first element's values.
        l.edit->SelectedList->Add(l.label1);
        l.edit->SelectedList->Add(l.title);
        EXPECT_EQ(p->EditFont->currentText(), QStringLiteral("Courier New"));
        EXPECT_EQ(p->EditFontSize->currentText(), QStringLiteral("14"));
        EXPECT_TRUE(p->BtnFontBold->isChecked());
        EXPECT_EQ(p->EditLeft->value(), 60);
        EXPECT_EQ(p->EditWidth->value(), 120);
        // A caption being typed is left alone when it already matches.
        p->EditCaption->setCursorPosition(2);
        p->SetEditorButtons();
        EXPECT_EQ(p->EditCaption->cursorPosition(), 2);
        p->CannotSave = true;
    });
}

TEST_F(RepoEditorTest, PanelMenusAndInsertingElements)
{
    InstallReports();  // the bar-code and full-height shape classes, as the program registers them
    EditorLayout l(unique(QStringLiteral("Menus")));
    Said said;
    l.editing([&] {
        TQREditPanelForm *p = l.edit->ThPanel;
        QStringList menus;
        for (QAction *a : p->MainMenuEditor->actions())
            menus << a->text();
        EXPECT_EQ(menus, (QStringList{QStringLiteral("Отчет"), QStringLiteral("Редактирование"),
                                      QStringLiteral("Панели кнопок")}));
        QStringList panels;
        for (QAction *a : p->NPanelsList->actions())
            panels << a->text();
        // Four of the sixteen bars share the title "Цвет", so the titles do not identify a bar and
        // the tests pick one by its place in the list.
        ASSERT_EQ(panels.size(), 16);
        EXPECT_EQ(panels.count(QStringLiteral("Цвет")), 4);
        EXPECT_EQ(panels.first(), QStringLiteral("Выход"));
        EXPECT_EQ(panels.last(), QStringLiteral("Выравнивание"));
        // A tool bar's item hides and shows it.
        p->NPanelsList->actions()[5]->trigger();
        // isVisibleTo asks about the bar's own state within the strip, whatever happens to be
        // shown around it.
        EXPECT_FALSE(p->ToolBar8->isVisibleTo(p->ControlBarTop11));
        p->NPanelsList->actions()[5]->trigger();
        EXPECT_TRUE(p->ToolBar8->isVisibleTo(p->ControlBarTop11));

        // Each insert item with the class it must create. The items are triggered one after
        // another without placing anything, so each must also replace the element left pending by
        // the one before.
        const QList<QPair<QAction *, QString>> inserts = {
            {p->NExpression, QStringLiteral("TQRExpr")}, {p->NLabel, QStringLiteral("TQRLabel")},
            {p->NField, QStringLiteral("TQRDBText")},    {p->NSysDATA, QStringLiteral("TQRSysData")},
            {p->Nmemo, QStringLiteral("TQRMemo")},       {p->NImage, QStringLiteral("TQRImage")},
            {p->NDBImage, QStringLiteral("TQRDBImage")}, {p->NRichText, QStringLiteral("TQRRichText")},
            {p->NShape, QStringLiteral("TQRShape")},     {p->NShapeAH, QStringLiteral("TQRShapeAH")},
            {p->NBarcode, QStringLiteral("TREBarcode")},
        };
        for (const auto &[item, cls] : inserts) {
            item->trigger();
            ASSERT_NE(l.edit->AppendOBJ(), nullptr) << cls.toStdString();
            EXPECT_EQ(l.edit->AppendOBJ()->ClassName(), cls);
            EXPECT_TRUE(l.edit->AppendOBJ()->Name().startsWith(QStringLiteral("New_") + cls));
        }
        EXPECT_EQ(p->PopupMenuAddButton->actions().size(), 14);
        EXPECT_EQ(p->NLabel->toolTip(), QStringLiteral("Вставка текста (кавычки не нужны)"));
        p->CannotSave = true;
    });
}

TEST_F(RepoEditorTest, SelectAllTakesBandsAndVisibleSiblings)
{
    EditorLayout l(unique(QStringLiteral("SelAll")));
    // Inside the title band but hidden, so it must be missing from the selection of QRLabel1's
    // siblings.
    auto *hidden = l.element<TQRLabel>(l.title, QStringLiteral("QRLabel3"), QRect(400, 20, 40, 20));
    hidden->Visible = false;
    Said said;
    l.editing([&] {
        TQREditPanelForm *p = l.edit->ThPanel;
        // With nothing selected, "select all" takes the two bands, but neither their elements nor
        // the report itself.
        p->N19->trigger();
        QList<TQRControl *> all = l.edit->SelectedList->Elements();
        EXPECT_EQ(all.size(), 2);
        EXPECT_TRUE(all.contains(l.title));
        EXPECT_TRUE(all.contains(l.detail));
        EXPECT_FALSE(all.contains(l.rep));

        l.edit->SelectedList->Clear();
        l.edit->SelectedList->Add(l.label1);
        // With an element selected, it takes the visible elements on the same band and leaves the
        // bands and the field on the detail band out.
        p->N19->trigger();
        all = l.edit->SelectedList->Elements();
        EXPECT_EQ(all, (QList<TQRControl *>{l.label1, l.label2}));
        // Unlike a choice from the element list, this must not start a move, or the next mouse
        // movement would carry the whole selection along.
        EXPECT_EQ(l.edit->FrameStyle(), TFrameStyle::fsNone);
        p->CannotSave = true;
    });
}

TEST_F(RepoEditorTest, ZoomStepsByTenWithTheStatusAndHandles)
{
    EditorLayout l(unique(QStringLiteral("Zoom")));
    Said said;
    l.editing([&] {
        TQREditPanelForm *p = l.edit->ThPanel;
        l.edit->SelectedList->Add(l.label1);
        // The handle's place at 100%, to show that it moves along when the report grows.
        const int before = l.edit->SelectedList->Handle(l.label1, TRectLabType::rlBottomRight)->x();
        p->BtnZoomIn->click();
        // One step with the button and one with the menu item, 10 each: 100 becomes 120.
        p->N11->trigger();
        EXPECT_EQ(l.rep->ReportZoom(), 120);
        EXPECT_EQ(l.edit->StatusText(1), QStringLiteral("  120%"));
        const QRect r = l.edit->ReportRect(l.label1);
        TRectLabel *h = l.edit->SelectedList->Handle(l.label1, TRectLabType::rlBottomRight);
        EXPECT_GT(h->x(), before);
        // The handle is centred on the edge, while right() is the last pixel inside it, and
        // zooming rounds to whole pixels. Three pixels of slack cover both.
        EXPECT_LE(std::abs(h->geometry().center().x() - r.right()), 3);
        p->btnZoomOut->click();
        EXPECT_EQ(l.rep->ReportZoom(), 110);
        p->CannotSave = true;
    });
}

TEST_F(RepoEditorTest, CloseQuestionCancelKeepsTheWindowNoClosesUnsaved)
{
    const QString report = unique(QStringLiteral("Close"));
    EditorLayout l(report);
    InitRepoEditFolders();
    const QString file = QrsaFileName(report, kDefaultVariant);
    int asked = 0;
    l.editing([&] {
        // 5 stands for neither yes nor no, so BtnIgnore is pressed. The answer is queued before
        // close(), which does not return until the question is answered.
        answerConfirm(QStringLiteral("Сохранить изменения ?"), 5, &asked);
        l.window->close();
        EXPECT_TRUE(l.window->isVisible());
        EXPECT_TRUE(l.edit->IsEditing);
        answerConfirm(QStringLiteral("Сохранить изменения ?"), 5, &asked);
        // The panel's exit button must ask the same question and be just as cancellable as closing
        // the window.
        l.edit->ThPanel->BtnCancel->click();
        EXPECT_TRUE(l.edit->IsEditing);
        EXPECT_EQ(asked, 2);
        l.label1->SetLeft(70);
        // Not used inside Body: it waits for the close that editing() makes afterwards, which may
        // ask because Ask is true.
        answerConfirm(QStringLiteral("Сохранить изменения ?"), 2, &asked);
    }, true);
    EXPECT_EQ(asked, 3);
    // Answering "no" leaves no file behind although the label had moved.
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_FALSE(l.edit->IsEditing);

}

// Clicks a button of the next dialog of class D; a dialog of another class, or
// a button the user could not press, fails and is cancelled rather than left open.
template <typename D> void answerWith(QPushButton *D::*button, const std::function<void(D *)> &fill = {})
{
    // The button is a pointer to a member of D, so the caller names it without having the dialog
    // yet. It and the fill function are copied, as both are needed only when the dialog opens.
    kw::widgets::pushModalAnswer([button, fill](QDialog *d) {
        auto *f = qobject_cast<D *>(d);
        if (!f || !(f->*button)->isEnabled()) {
            ADD_FAILURE() << d->metaObject()->className() << " " << d->windowTitle().toStdString();
            d->reject();
            return;
        }
        // Runs before the click, so a name is in its box when the dialog checks it.
        if (fill)
            fill(f);
        (f->*button)->click();
    });
}

TEST_F(RepoEditorTest, TheCaptionNamesTheReportTheVariantAndTheData)
{
    // A layout's window without a caption of its own (the usual case): the report
    // names it; a new name of the variant shows at once.
    const QString report = unique(QStringLiteral("Caption"));
    EditorLayout l(report);
    l.window->setWindowTitle(QString());
    TClientDataSet data;
    data.Name = QStringLiteral("frds");
    // The report only points to this local data set, which is destroyed before the layout. That is
    // why the pointer is cleared at the end of the test.
    l.edit->ThReport()->DataSet = &data;
    l.edit->VariantName = QStringLiteral("Склад");
    InitRepoEditFolders();
    l.editing([&] {
        // With no title of its own the window gets "Отчет " and the report's name; the variant in
        // brackets and the data set's name follow as usual.
        EXPECT_EQ(l.window->windowTitle(), QStringLiteral("Отчет ") + report + QStringLiteral(" [Склад] :Таблица: frds"));
        kw::widgets::pushModalAnswer([](QDialog *d) {
            auto *ask = qobject_cast<TGetNameForm *>(d);
            ASSERT_NE(ask, nullptr);
            ask->EditName->setText(QStringLiteral("Аптеки"));
            d->accept();
        });
        // The title must change while editing goes on, not at the next start.
        l.edit->ThPanel->NChangeVariantName->trigger();
        EXPECT_EQ(l.window->windowTitle(), QStringLiteral("Отчет ") + report + QStringLiteral(" [Аптеки] :Таблица: frds"));
    });
    l.edit->ThReport()->DataSet = nullptr;
}

TEST_F(RepoEditorTest, AfterASaveClosingAsksOnlyWhenSomethingChangedSince)
{
    const QString report = unique(QStringLiteral("Saved"));
    EditorLayout l(report);
    l.edit->VariantName = QStringLiteral("Склад");
    InitRepoEditFolders();
    // A question nobody expects is recorded and answered "Нет" (the window closes).
    QStringList unexpected;
    // Answers only dialogs for which nothing is queued. Pressing "no" lets the window close, so a
    // wrong question fails the check on the list and does not hang the test.
    kw::widgets::setDefaultModalAnswer([&](QDialog *d) {
        unexpected << d->windowTitle();
        if (auto *f = qobject_cast<TConfirmForm1 *>(d))
            f->BtnNo->click();
        else
            d->reject();
    });
    l.editing([&] {
        l.label1->SetLeft(75);
        // "Save here" can be pressed because the variant has a name of its own; for the built-in
        // layout this button is off and the helper would report a failure.
        answerWith<TSaveVarConfirmForm>(&TSaveVarConfirmForm::BitBtnOk);
        l.edit->ThPanel->NSave->trigger();
    }, true);
    // The label was moved before the save and not after it, so closing had nothing to ask about
    // even though Ask allowed the question.
    EXPECT_TRUE(unexpected.isEmpty()) << unexpected.join(QLatin1Char(',')).toStdString();
    EXPECT_FALSE(l.edit->IsEditing);
    EXPECT_TRUE(QFileInfo::exists(QrsaFileName(report, QStringLiteral("Склад"))));

    // Saved, then changed: the question comes back.
    int asked = 0;
    l.editing([&] {
        answerWith<TSaveVarConfirmForm>(&TSaveVarConfirmForm::BitBtnOk);
        l.edit->ThPanel->NSave->trigger();
        // Changed after the save, so this time closing must ask, and exactly once.
        l.label1->SetLeft(80);
        answerConfirm(QStringLiteral("Сохранить изменения ?"), 2, &asked);
    }, true);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(unexpected.isEmpty()) << unexpected.join(QLatin1Char(',')).toStdString();
    // The default answer refers to the local list above, so it is removed before that list goes.
    kw::widgets::setDefaultModalAnswer(nullptr);
}

TEST_F(RepoEditorTest, CloseQuestionYesSavesTheVariantThenCloses)
{
    // The built-in layout is never overwritten: "Да" leads through the save
    // window to a new variant's name. A named variant is saved where it is.
    struct Case
    {
        // Null leaves the layout under its built-in name.
        const char *variant;
        const char *savedAs;
    };
    for (const Case &c : {Case{nullptr, "Итог"}, Case{"Склад", "Склад"}}) {
        SCOPED_TRACE(c.savedAs);
        const QString report = unique(QStringLiteral("CloseYes"));
        EditorLayout l(report);
        if (c.variant)
            l.edit->VariantName = QString::fromUtf8(c.variant);
        InitRepoEditFolders();
        const QString savedAs = QString::fromUtf8(c.savedAs);
        int asked = 0;
        l.editing([&] {
            l.label1->SetLeft(75);
            // The answers are queued in the order the windows come up: the question, the save
            // window and, for the built-in layout only, the name window. All are used by the close
            // that follows Body.
            answerConfirm(QStringLiteral("Сохранить изменения ?"), 1, &asked);
            if (c.variant) {
                answerWith<TSaveVarConfirmForm>(&TSaveVarConfirmForm::BitBtnOk);
            } else {
                answerWith<TSaveVarConfirmForm>(&TSaveVarConfirmForm::BitBtnNew);
                answerWith<TNewVariantForm>(&TNewVariantForm::BitBtnOk, [&](TNewVariantForm *n) {
                    n->EditName->setText(savedAs);
                });
            }
        }, true);
        EXPECT_EQ(asked, 1);
        // Nothing left over means that each expected window was shown, including the name window
        // in the first case.
        EXPECT_EQ(kw::widgets::pendingModalAnswers(), 0);
        EXPECT_FALSE(l.edit->IsEditing);
        EXPECT_FALSE(l.window->isVisible());
        EXPECT_FALSE(QFileInfo::exists(QrsaFileName(report, kDefaultVariant)));
        ASSERT_TRUE(QFileInfo::exists(QrsaFileName(report, savedAs)));
        // Reads the file back into a new layout: 75 shows that the change made before closing was
        // saved and not just an empty variant.
        EditorLayout next(report);
        next.edit->VariantName = savedAs;
        next.edit->RestoreReport();
        EXPECT_EQ(next.label1->Left(), 75);
    }
}

TEST_F(RepoEditorTest, ClearingKeepsAnEmptyVariantAndDeletingRemovesIt)
{
    const QString report = unique(QStringLiteral("Clear"));
    InitRepoEditFolders();
    const QString file = QrsaFileName(report, QStringLiteral("Склад"));
    {
        // Saves the variant with the label at 90, away from the built-in 60, so that a cleared
        // variant can be told from an untouched one.
        EditorLayout l(report);
        l.edit->VariantName = QStringLiteral("Склад");
        l.label1->SetLeft(90);
        l.edit->SaveReport();
    }
    // The order matters: both passes use the one saved file. Clearing leaves it there for the
    // second pass to delete.
    for (const bool del : {false, true}) {
        SCOPED_TRACE(del ? "delete" : "clear");
        EditorLayout l(report);
        l.edit->VariantName = QStringLiteral("Склад");
        Said said;
        int asked = 0;
        l.editing([&] {
            // "Нет" to the question changes nothing.
            answerConfirm(del ? QStringLiteral("Вы хотите удалить данный вариант?")
                              : QStringLiteral("Вы хотите очистить данный вариант, не удаляя его?"),
                          2, &asked);
            (del ? l.edit->ThPanel->NDeleteVariant : l.edit->ThPanel->NClearVariant)->trigger();
            EXPECT_TRUE(l.edit->IsEditing);
            // This part of the text occurs in both questions, so the same line serves clearing and
            // deleting.
            answerConfirm(QStringLiteral("данный вариант"), 1, &asked);
            (del ? l.edit->ThPanel->NDeleteVariant : l.edit->ThPanel->NClearVariant)->trigger();
            // Edit mode ends within the trigger itself, before editing() gets to close the window.
            EXPECT_FALSE(l.edit->IsEditing);
        }, true);
        // The window closed without the save question.
        EXPECT_EQ(asked, 2);
        EXPECT_EQ(said.boxes.join(u'|').contains(del ? QStringLiteral("Данный вариант удален")
                                                     : QStringLiteral("устранены!")),
                  true)
            << said.boxes.join(u'|').toStdString();
        // Clearing keeps the file, so the variant stays in the list; deleting removes it.
        EXPECT_EQ(QFileInfo::exists(file), !del);
        if (!del) {
            EditorLayout next(report);
            next.edit->VariantName = QStringLiteral("Склад");
            next.edit->RestoreReport();
            // 60 is the built-in position. The 90 saved at the start is gone, although the file is
            // still there.
            EXPECT_EQ(next.label1->Left(), 60);
        }
    }
}

TEST_F(RepoEditorTest, TheDispatcherListsAClearedVariantAndRunsItAsBuilt)
{
    InstallReports();
    InitRepoEditFolders();
    struct Case
    {
        QString variant;
        bool del;
    };
    // A saved variant cleared, the built-in layout cleared, and a saved variant deleted. The
    // built-in one gets no file first, so its label starts at 60 and not at 90.
    for (const Case &c : {Case{QStringLiteral("Склад"), false}, Case{kDefaultVariant, false},
                          Case{QStringLiteral("Склад"), true}}) {
        SCOPED_TRACE(c.variant.toStdString() + (c.del ? " deleted" : " cleared"));
        const QString group = unique(QStringLiteral("TClearGroup"));
        if (c.variant != kDefaultVariant) {
            EditorLayout l(group);
            l.edit->VariantName = c.variant;
            l.label1->SetLeft(90);
            l.edit->SaveReport();
        }
        std::unique_ptr<EditorLayout> built;
        TRepoManager m;
        m.GroupName = group;
        m.QRFormClass = RegisterQRFormClass(group, [&](QObject *) -> QObject * {
            built = std::make_unique<EditorLayout>(group);
            return built->window.release();
        });
        // One dispatcher run: the list it shows, then the chosen variant in the
        // editor, where Body runs.
        QStringList listed;
        const auto run = [&](const QString &pick, const std::function<void(EditorLayout &)> &Body) {
            // Empties the struct from the run before, whose layout belonged to that run's manager
            // call. The poll then waits for the new layout and does not look at the old one.
            built.reset();
            // Only the list of the current run is kept, so the checks at the end see what the
            // dispatcher shows after the clearing or deleting.
            listed.clear();
            bool edited = false;
            QTimer poll;
            poll.setInterval(5);
            QObject::connect(&poll, &QTimer::timeout, [&] {
                if (!built || !built->edit->IsEditing)
                    return;
                poll.stop();
                edited = true;
                Body(*built);
            });
            kw::widgets::pushModalAnswer([&](QDialog *d) {
                auto *f = qobject_cast<TkwRepoManagerForm *>(d);
                if (!f) {
                    ADD_FAILURE() << d->metaObject()->className();
                    d->reject();
                    return;
                }
                QTreeWidget *tree = f->EditCurrentVariant;
                for (int i = 0; i < tree->topLevelItemCount(); ++i)
                    listed << tree->topLevelItem(i)->text(0);
                const auto found = tree->findItems(pick, Qt::MatchExactly);
                // A missing variant cancels the dispatcher. The editor then does not open, and the
                // check on edited after Execute fails.
                if (found.isEmpty()) {
                    d->reject();
                    return;
                }
                tree->setCurrentItem(found.first());
                poll.start();
                f->BitBtnEdit->click();
            });
            // Returns once the dispatcher is closed, and the editor with it. Until then the answer
            // and the poll may use the locals of this lambda by reference.
            m.Execute();
            EXPECT_TRUE(edited);
        };
        run(c.variant, [&](EditorLayout &l) {
            EXPECT_EQ(l.label1->Left(), c.variant == kDefaultVariant ? 60 : 90);
            answerConfirm(c.del ? QStringLiteral("удалить данный вариант") : QStringLiteral("очистить данный вариант"),
                          1);
            // Accepts the message that follows the confirmation and tells the user what was done.
            kw::widgets::pushModalResult(QDialog::Accepted);
            (c.del ? l.edit->ThPanel->NDeleteVariant : l.edit->ThPanel->NClearVariant)->trigger();
        });
        EXPECT_FALSE(built && built->edit->IsEditing);
        EXPECT_EQ(kw::widgets::pendingModalAnswers(), 0);

        // A deleted variant can no longer be picked, so that case opens the built-in layout
        // instead. Either way the label must be back at 60.
        run(c.del ? kDefaultVariant : c.variant, [&](EditorLayout &l) {
            EXPECT_EQ(l.label1->Left(), 60) << "the layout as built";
            l.edit->ThPanel->CannotSave = true;
            l.edit->ThPanel->BtnCancel->click();
        });
        // A cleared variant is still listed once and a deleted one not at all. The built-in layout
        // is listed once in all three cases, including the one where it was cleared itself.
        EXPECT_EQ(listed.count(c.variant), c.del ? 0 : 1) << listed.join(u'|').toStdString();
        EXPECT_EQ(listed.count(kDefaultVariant), 1) << listed.join(u'|').toStdString();
    }
}

TEST_F(RepoEditorTest, StripArrangementIsKeptUntilDefaultIsChosen)
{
    EditorLayout l(unique(QStringLiteral("Strip")));
    Said said;
    QPoint home;
    {
        // The panel is created and deleted by hand, without edit mode, because the arrangement is
        // carried from one panel to the next.
        auto *p = new TQREditPanelForm(l.edit);
        // Taken before the first move, to compare with the position after the default has been
        // chosen.
        home = p->ToolBar4->pos();
        p->ToolBar4->move(300, 46);
        // Switched off through "Панели кнопок" / "Панели", as a user does.
        QAction *item = p->NPanelsList->actions()[5];
        // Ties the sixth menu item to ToolBar8, so the checks below are about the bar that the
        // item switches.
        ASSERT_EQ(item->text(), p->ToolBar8->windowTitle());
        item->setChecked(false);
        EXPECT_FALSE(p->ToolBar8->isVisibleTo(p->ControlBarTop11));
        // "Скрыть" hides the whole strip while its mark is set.
        p->NHideButtons->trigger();
        // The panel itself is not shown here, so visibility is asked relative to it; isVisible()
        // would be false in any case.
        EXPECT_FALSE(p->ControlBarTop11->isVisibleTo(p));
        p->NHideButtons->trigger();
        EXPECT_TRUE(p->ControlBarTop11->isVisibleTo(p));
        delete p;
    }
    {
        auto *p = new TQREditPanelForm(l.edit);
        // A new panel, so the position and the hidden bar come from what was stored when the first
        // one was deleted.
        EXPECT_EQ(p->ToolBar4->pos(), QPoint(300, 46));
        EXPECT_FALSE(p->ToolBar8->isVisibleTo(p->ControlBarTop11));
        EXPECT_FALSE(p->NPanelsList->actions()[5]->isChecked());
        // Only the bar that was switched off is unticked; its neighbours keep their ticks.
        EXPECT_TRUE(p->NPanelsList->actions()[1]->isChecked());
        // "Восстановить" reads it again.
        p->ToolBar4->move(0, 0);
        p->N16->trigger();
        EXPECT_EQ(p->ToolBar4->pos(), QPoint(300, 46));
        p->N15->trigger();
        // Choosing the default takes effect with the next panel. This flag keeps the present one
        // from storing its bars when it is deleted, which would bring the old arrangement back.
        EXPECT_TRUE(p->NotSaveToolBars);
        EXPECT_TRUE(said.boxes.join(u'|').contains(QStringLiteral("Перезагрузите форму")));
        delete p;
    }
    // Read after the panel has been deleted, so this also shows that deleting it did not write the
    // section again.
    TMemIniFile ini(ControlBarsIniFileName());
    EXPECT_FALSE(ini.SectionExists(QStringLiteral("TQREditPanelForm")));
    auto *p = new TQREditPanelForm(l.edit);
    EXPECT_EQ(p->ToolBar4->pos(), home);
    EXPECT_TRUE(p->ToolBar8->isVisibleTo(p->ControlBarTop11));
    // Set so that deleting this last panel stores no arrangement either.
    p->NotSaveToolBars = true;
    delete p;
}

} // namespace
