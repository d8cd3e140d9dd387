/*
 * Opens, moves, closes and destroys real windows with a TkwFormSaver attached, then checks both
 * the window geometry and the values in the INI file. The fixture points the program name at a
 * temporary folder and resets the loaded placements around each test; a reset in the middle of a
 * test plays the part of a new program run. Tests that register a main form clear it again before
 * that window goes out of scope. For windows inside an MDI area, the frame gives the position and
 * the form fills the frame.
 */
#include "core/SettingsFolderUnit.h"
#include "core/kwFormSaver.h"
#include "platform/os/IniFiles.h"
#include "support/PortableProgram.h"
#include "support/TempDir.h"
#include "WindowTestUtil.h"

#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include "platform/widgets/Application.h"
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

class FormSaverTest : public kw::test::TempDirTest
{
protected:
    void SetUp() override
    {
        SetProgramFileNameForSettings(kw::test::portableProgram(tmp.file(QStringLiteral("kavit-whs"))));
        kw::detail::resetFormPlacements();
    }
    void TearDown() override
    {
        kw::detail::resetFormPlacements();
        SetProgramFileNameForSettings(QString());
    }
    QString iniPath() const { return tmp.file(QStringLiteral("kavit-whs.Forms.ini")); }
    std::unique_ptr<QWidget> makeForm(const QString &name = QStringLiteral("TPriceForm"))
    {
        auto form = std::make_unique<QWidget>();
        // The object name becomes the section name in the INI file, so two forms of the same name
        // share one placement.
        form->setObjectName(name);
        // These starting bounds show up again in the expectations for placements that are
        // rejected.
        form->setGeometry(30, 40, 300, 200);
        return form;
    }
    int stored(const QString &section, const char *key)
    {
        // The file is opened anew on each call, so the value comes from disk and not from what the
        // saver holds in memory. The default -999 marks a missing key and cannot be confused with
        // a stored 0.
        TMemIniFile ini(iniPath());
        return ini.ReadInteger(section, QLatin1String(key), -999);
    }
};

}  // namespace

TEST_F(FormSaverTest, MaximisedWindowReopensMaximisedWithItsNormalBounds)
{
    {
        auto form = makeForm();
        new TkwFormSaver(form.get());
        form->show();
        // The normal bounds are set before maximising, because these, not the size of the full
        // screen, have to reach the file.
        form->setGeometry(100, 120, 500, 300);
        form->showMaximized();
        ASSERT_TRUE(form->isMaximized());
        EXPECT_TRUE(form->close());
    }
    EXPECT_EQ(stored(QStringLiteral("TPriceForm"), "Left"), 100);
    EXPECT_EQ(stored(QStringLiteral("TPriceForm"), "Top"), 120);
    EXPECT_EQ(stored(QStringLiteral("TPriceForm"), "Width"), 500);
    EXPECT_EQ(stored(QStringLiteral("TPriceForm"), "Height"), 300);
    // The state is stored as a number: 2 for maximised here, and 0 for normal in the next test.
    EXPECT_EQ(stored(QStringLiteral("TPriceForm"), "WindowState"), 2);

    kw::detail::resetFormPlacements();  // as in the next run of the program
    auto form = makeForm();
    auto *saver = new TkwFormSaver(form.get());
    form->show();
    EXPECT_TRUE(saver->IsRestored());
    // FirstLeft keeps the position the form had before restoring, the 30 from makeForm, although
    // the window has since moved to 100.
    EXPECT_EQ(saver->FirstLeft(), 30);
    EXPECT_TRUE(form->isMaximized());
    EXPECT_EQ(form->normalGeometry(), QRect(100, 120, 500, 300));
    form->showNormal();
    EXPECT_EQ(form->geometry(), QRect(100, 120, 500, 300));
}

TEST_F(FormSaverTest, SavedWhenTheWindowIsDestroyedWithoutClosing)
{
    {
        auto form = makeForm();
        new TkwFormSaver(form.get());
        form->show();
        // There is no close() here: the form is destroyed at the end of the block, and the saver
        // must still have read its bounds by then.
        form->setGeometry(60, 70, 320, 240);
    }
    EXPECT_EQ(stored(QStringLiteral("TPriceForm"), "Left"), 60);
    EXPECT_EQ(stored(QStringLiteral("TPriceForm"), "Width"), 320);
    EXPECT_EQ(stored(QStringLiteral("TPriceForm"), "WindowState"), 0);
}

TEST_F(FormSaverTest, StoredValuesAreCheckedBeforeUse)
{
    struct Case
    {
        const char *what;
        int left, top, width, height, state;
        QRect want;
        bool maximised;
    };
    // The off-screen rows are worked out from the real screen, so they hold on a monitor of any
    // size.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Rejected rows expect the bounds from makeForm. With a left edge 100 pixels inside the right
    // border and a width of 300, about 200 pixels would stick out, so that placement is refused. A
    // slightly negative left is moved to 0 instead, with the other values kept.
    const Case cases[] = {
        {"negative left opens at 0", -20, 50, 300, 200, 0, QRect(0, 50, 300, 200), false},
        {"minimised reopens normal", 10, 20, 300, 200, 1, QRect(10, 20, 300, 200), false},
        {"off every screen keeps its place", screen.right() + 500, 10, 300, 200, 0, QRect(30, 40, 300, 200), false},
        {"bottom right off screen keeps its place", screen.right() - 100, 10, 300, 200, 0, QRect(30, 40, 300, 200),
         false},
        {"no width keeps its place", 10, 10, 0, 200, 0, QRect(30, 40, 300, 200), false},
    };
    for (const auto &c : cases) {
        // Drops the placements loaded in the previous round, so the saver reads the section
        // written just below.
        kw::detail::resetFormPlacements();
        {
            TMemIniFile ini(iniPath());
            ini.EraseSection(QStringLiteral("TPriceForm"));
            ini.WriteInteger(QStringLiteral("TPriceForm"), QStringLiteral("Left"), c.left);
            ini.WriteInteger(QStringLiteral("TPriceForm"), QStringLiteral("Top"), c.top);
            ini.WriteInteger(QStringLiteral("TPriceForm"), QStringLiteral("Width"), c.width);
            ini.WriteInteger(QStringLiteral("TPriceForm"), QStringLiteral("Height"), c.height);
            ini.WriteInteger(QStringLiteral("TPriceForm"), QStringLiteral("WindowState"), c.state);
            // TMemIniFile keeps changes in memory until this call; without it the saver would find
            // no new values on disk.
            ini.UpdateFile();
        }
        auto form = makeForm();
        auto *saver = new TkwFormSaver(form.get());
        form->show();
        EXPECT_EQ(form->geometry(), c.want) << c.what;
        EXPECT_EQ(form->isMaximized(), c.maximised) << c.what;
        EXPECT_FALSE(form->isMinimized()) << c.what;
        // A disabled saver writes nothing when the form is destroyed at the end of the round.
        saver->Enabled = false;
    }
}

TEST_F(FormSaverTest, AdvancedNamesKeepSeparateSections)
{
    for (const char *adv : {"A", "B"}) {
        auto form = makeForm(QStringLiteral("TDocForm"));
        auto *saver = new TkwFormSaver(form.get());
        // The name must be set before show(), as restoring already uses the section it leads to.
        saver->AdvName = QLatin1String(adv);
        form->show();
        form->setGeometry(adv[0] == 'A' ? 11 : 22, 33, 300, 200);
        EXPECT_EQ(saver->GetSectionName(), QStringLiteral("TDocForm_") + QLatin1String(adv));
    }
    EXPECT_EQ(stored(QStringLiteral("TDocForm_A"), "Left"), 11);
    EXPECT_EQ(stored(QStringLiteral("TDocForm_B"), "Left"), 22);
    // The plain section stays absent, so neither variant leaks into forms that have no additional
    // name.
    EXPECT_EQ(stored(QStringLiteral("TDocForm"), "Left"), -999);
}

TEST_F(FormSaverTest, WithoutAPlacementTheWindowIsCentredInTheFreeArea)
{
    const QRect free = kw::detail::formFreeArea();
    auto form = makeForm();
    auto *saver = new TkwFormSaver(form.get());
    form->show();
    // Half of the spare room goes to each side: in a free area 1000 wide starting at 0, the
    // 300-wide form opens at x = 350.
    EXPECT_EQ(form->geometry(), QRect(free.x() + (free.width() - 300) / 2, free.y() + (free.height() - 200) / 2, 300, 200));
    saver->Enabled = false;

    auto mdi = makeForm(QStringLiteral("TMdiForm"));
    auto *big = new TkwFormSaver(mdi.get());
    big->CheckMDI = true;
    mdi->show();
    // With CheckMDI set but no MDI main form, the window takes three quarters of the free area,
    // but at least 640 by 480. An area of 1920 by 1040 gives 1440 by 780, and one of 800 by 600
    // gives the minimum.
    const QSize want(std::max(640, free.width() * 3 / 4), std::max(480, free.height() * 3 / 4));
    EXPECT_EQ(mdi->size(), want);
    big->Enabled = false;
}

TEST_F(FormSaverTest, OneShotHelpers)
{
    auto form = makeForm(QStringLiteral("TViewer"));
    form->setGeometry(44, 55, 310, 210);
    SaveFormPosition(form.get(), QStringLiteral("x"));
    EXPECT_EQ(stored(QStringLiteral("TViewer_x"), "Left"), 44);
    auto other = makeForm(QStringLiteral("TViewer"));
    // A size unlike the saved one, so the check can tell a restored position from a restored size.
    other->resize(123, 45);
    RestoreFormPosition(other.get(), true, true, QStringLiteral("x"));
    EXPECT_EQ(other->geometry(), QRect(44, 55, 123, 45));  // position only
    other.reset();
    // Had the helper left an active saver behind, destroying the form would have replaced 310 with
    // 123.
    EXPECT_EQ(stored(QStringLiteral("TViewer_x"), "Width"), 310);  // nothing saved by the helper
}

TEST_F(FormSaverTest, OldPerWindowFilesAreMergedOnceIntoTheNewFile)
{
    // The old file's base name becomes the section, and its [common] keys move there. Names
    // without an extension are taken too; other extensions and sub-folders are passed over.
    tmp.write(QStringLiteral("Forms/TOrderForm.ini"), "[common]\nTop=15\nLeft=25\nWidth=400\nHeight=300\nWindowState=2\n");
    tmp.write(QStringLiteral("Forms/TNoExt"), "[common]\nLeft=7\n");
    tmp.write(QStringLiteral("Forms/notes.txt"), "[common]\nLeft=9\n");
    tmp.write(QStringLiteral("Forms/sub/TDeep.ini"), "[common]\nLeft=9\n");
    // Asking for the placements is what triggers the merge, so no window is needed.
    kw::detail::formPlacements();
    ASSERT_TRUE(QFileInfo::exists(iniPath()));
    EXPECT_EQ(stored(QStringLiteral("TOrderForm"), "Left"), 25);
    EXPECT_EQ(stored(QStringLiteral("TOrderForm"), "WindowState"), 2);
    EXPECT_EQ(stored(QStringLiteral("TNoExt"), "Left"), 7);
    // A key missing from the old file is written as 0, not left out; otherwise -999 would come
    // back.
    EXPECT_EQ(stored(QStringLiteral("TNoExt"), "Top"), 0);
    EXPECT_EQ(stored(QStringLiteral("notes"), "Left"), -999);
    EXPECT_EQ(stored(QStringLiteral("TDeep"), "Left"), -999);

    // Later runs ignore the old folder.
    tmp.write(QStringLiteral("Forms/TOrderForm.ini"), "[common]\nLeft=99\n");
    tmp.write(QStringLiteral("Forms/TNew.ini"), "[common]\nLeft=1\n");
    // Forces a fresh load, which now finds the new file in place and therefore must not take the
    // changed old files.
    kw::detail::resetFormPlacements();
    kw::detail::formPlacements();
    EXPECT_EQ(stored(QStringLiteral("TOrderForm"), "Left"), 25);
    EXPECT_EQ(stored(QStringLiteral("TNew"), "Left"), -999);
}

TEST_F(FormSaverTest, OwnerMustBeAWindow)
{
    QWidget window;
    // A widget with a parent is not a window of its own, which is what the constructor has to
    // refuse.
    auto *child = new QWidget(&window);
    try {
        TkwFormSaver s(child);
        FAIL() << "no error";
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), QStringLiteral("Родителем для TkwFormSaver должен быть объект класса TForm"));
    }
    EXPECT_THROW(TSDIChildMaximizeHelper h(nullptr), std::runtime_error);
}

TEST_F(FormSaverTest, MaximisedWindowStaysBelowAMainBarAtTheTop)
{
    QWidget main;
    main.setObjectName(QStringLiteral("TMainBar"));
    main.setGeometry(0, 0, 640, 60);
    main.show();
    // Registered before the saver is built, because the helper that keeps the window below the bar
    // is expected right after construction.
    kw::widgets::setMainForm(&main);
    auto form = makeForm(QStringLiteral("TChild"));
    auto *saver = new TkwFormSaver(form.get());
    saver->Enabled = false;
    // The helper is there although the saver is disabled: Enabled governs the placement, not this
    // behaviour.
    EXPECT_NE(form->findChild<TSDIChildMaximizeHelper *>(), nullptr);
    form->show();
    form->showMaximized();
    // The window is moved only as events are processed, so the test waits for the final position.
    EXPECT_TRUE(kw::test::waitUntil([&] { return form->geometry().top() == 60; }));
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(form->geometry().top(), 60);
    // The bar takes its 60 pixels from the height: a work area of 1040 leaves 980.
    EXPECT_EQ(form->geometry().height(), work.height() - 60);
    kw::widgets::setMainForm(nullptr);
}

TEST_F(FormSaverTest, CheckMdiMakesTheWindowAnMdiChild)
{
    QMainWindow main;
    auto *area = new QMdiArea;
    main.setCentralWidget(area);
    main.show();
    kw::widgets::setMainForm(&main);
    // A plain pointer, because the form passes to its MDI frame, which deletes it; a unique_ptr
    // would delete it a second time.
    auto *form = new QWidget;
    form->setObjectName(QStringLiteral("TDocList"));
    auto *saver = new TkwFormSaver(form);
    saver->CheckMDI = true;
    saver->Enabled = false;
    // Loaded() acts on the properties set so far, so CheckMDI has to be set before it.
    saver->Loaded();
    EXPECT_EQ(area->subWindowList().size(), 1);
    EXPECT_NE(qobject_cast<QMdiSubWindow *>(form->parentWidget()), nullptr);
    kw::widgets::setMainForm(nullptr);
}

// A child window's place is its frame's place in the window area, and the form always fills
// its frame: a fixed dialog centred without a placement of its own lies in the middle of the
// area with its form inside its frame; a list window closed where the user left it opens there
// again, as large as it was.
TEST_F(FormSaverTest, AChildWindowIsPlacedByItsFrameInTheWindowArea)
{
    QMainWindow main;
    auto *area = new QMdiArea;
    main.setCentralWidget(area);
    main.resize(780, 560);
    main.show();
    kw::widgets::setMainForm(&main);
    // Frames are positioned relative to the viewport, so the room starts at 0,0 and not at the
    // area's place on the screen.
    const QRect room(QPoint(0, 0), area->viewport()->size());

    auto *dialog = new QDialog;
    dialog->setObjectName(QStringLiteral("TCheckDialog"));
    auto *layout = new QVBoxLayout(dialog);
    layout->addWidget(new QLabel(QStringLiteral("Библиотека загружена"), dialog));
    layout->setSizeConstraint(QLayout::SetFixedSize);
    auto *centred = new TkwFormSaver(dialog);
    centred->CheckMDI = true;
    centred->RestorePosOnly = true;
    centred->FormPosition = poScreenCenter;
    centred->Loaded();
    dialog->show();
    auto *frame = qobject_cast<QMdiSubWindow *>(dialog->parentWidget());
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(dialog->geometry(), frame->contentsRect()) << "the form lies in its frame";
    EXPECT_TRUE(room.contains(frame->geometry()));
    EXPECT_LE(std::abs(frame->geometry().center().x() - room.center().x()), 8);
    EXPECT_LE(std::abs(frame->geometry().center().y() - room.center().y()), 16);
    // Deletes the dialog along with its frame and empties the area for the list window.
    delete frame;

    // Builds the same list form each time under one object name, so the second call finds the
    // placement left by the first.
    auto open = [] {
        auto *form = new QWidget;
        form->setObjectName(QStringLiteral("TListForm"));
        auto *saver = new TkwFormSaver(form);
        saver->CheckMDI = true;
        saver->Loaded();
        form->show();
        return form;
    };
    QWidget *list = open();
    frame = qobject_cast<QMdiSubWindow *>(list->parentWidget());
    ASSERT_NE(frame, nullptr);
    frame->setGeometry(50, 40, 500, 360);  // where and how large the user left it
    // Taken while the window is still open, since the form is gone after closing. It is smaller
    // than 500 by 360 because the frame has borders and a title bar.
    const QSize size = list->size();
    EXPECT_EQ(list->geometry(), frame->contentsRect());
    EXPECT_TRUE(frame->close());
    // No event loop is running here, so a deletion postponed by the close is carried out
    // explicitly before the file is read.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(stored(QStringLiteral("TListForm"), "Left"), 50);
    EXPECT_EQ(stored(QStringLiteral("TListForm"), "Top"), 40);
    // Left and Top belong to the frame, but Width is that of the form inside it. On reopening the
    // frame's borders must be added again to reach the 500 by 360 checked below.
    EXPECT_EQ(stored(QStringLiteral("TListForm"), "Width"), size.width());

    kw::detail::resetFormPlacements();  // as in the next run of the program
    list = open();
    frame = qobject_cast<QMdiSubWindow *>(list->parentWidget());
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->geometry(), QRect(50, 40, 500, 360));
    EXPECT_EQ(list->geometry(), frame->contentsRect());
    delete frame;
    kw::widgets::setMainForm(nullptr);
}
