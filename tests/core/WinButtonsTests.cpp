// Window buttons of the main window's child windows, on offscreen windows.
#include "core/kwWinButtons.h"
#include "core/kwControls.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/Application.h"
#include "support/QStringPrint.h"

#include <QCloseEvent>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QStatusBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The main window as the frame builds it: an MDI area and a status line
// whose first panel carries the window buttons.
class WinButtonsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        main = new QMainWindow;
        area = new QMdiArea(main);
        main->setCentralWidget(area);
        panel = new QWidget;
        panel->setObjectName(QStringLiteral("tbWinButtons"));
        // An empty widget has no size hint of its own, so the height is given by hand.
        panel->setMinimumHeight(22);
        main->statusBar()->addWidget(panel);
        main->resize(1000, 600);
        // The main form is registered and the panel is in place before CheckWinButtons starts
        // following the windows.
        kw::widgets::setMainForm(main);
        main->show();
        QApplication::setActiveWindow(main);
        CheckWinButtons(panel);
    }
    void TearDown() override
    {
        // Unregistered before the delete, so the main form pointer does not outlive the window.
        // Deleting the main window also frees the area, the panel and the child windows through
        // their Qt parents.
        kw::widgets::setMainForm(nullptr);
        delete main;
    }

    // A child window, shown and made active.
    QMdiSubWindow *child(const QString &caption)
    {
        auto *form = new QWidget;
        // Set before the window is shown and activated, since a window without a caption gets no
        // button.
        form->setWindowTitle(caption);
        // The area owns the returned sub-window and that one owns the form, so deleting the
        // sub-window in a test removes both.
        QMdiSubWindow *sub = area->addSubWindow(form);
        sub->show();
        area->setActiveSubWindow(sub);
        return sub;
    }

    QStringList captions() const
    {
        QStringList out;
        // Takes the texts in the order of WinButtonsOf, so comparing the list checks captions and
        // order together.
        for (TFormBtn *b : WinButtonsOf(panel))
            out << b->Hint();
        return out;
    }

    QMainWindow *main = nullptr;
    QMdiArea *area = nullptr;
    QWidget *panel = nullptr;
};

}  // namespace

TEST_F(WinButtonsTest, ButtonsFollowFirstActivationAndCloseTheGap)
{
    // CheckWinButtons marks the panel it has taken over with this tag.
    EXPECT_EQ(ControlTag(panel), WinButtonsTag);
    QMdiSubWindow *one = child(QStringLiteral("Окно 1"));
    QMdiSubWindow *two = child(QStringLiteral("Окно 2"));
    QMdiSubWindow *three = child(QStringLiteral("Окно 3"));
    // Activating an earlier window again adds nothing and moves nothing.
    area->setActiveSubWindow(one);
    EXPECT_EQ(captions(), (QStringList{"Окно 1", "Окно 2", "Окно 3"}));
    QList<TFormBtn *> buttons = WinButtonsOf(panel);
    ASSERT_EQ(buttons.size(), 3);
    EXPECT_TRUE(buttons[0]->GetDown());
    EXPECT_FALSE(buttons[2]->GetDown());
    // Three windows in a width of 1000 get the full 200 each, so the left edges are 0, 200 and
    // 400.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(buttons[i]->geometry().left(), i * 200);

    delete two;
    // Fetched again, because the old list still has an entry for the closed window's button. The
    // third button moves from 400 to 200, and the panel shrinks to 2 * 200.
    buttons = WinButtonsOf(panel);
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(captions(), (QStringList{"Окно 1", "Окно 3"}));
    EXPECT_EQ(buttons[0]->geometry().left(), 0);
    EXPECT_EQ(buttons[1]->geometry().left(), 200);
    EXPECT_EQ(panel->width(), 400);
    Q_UNUSED(three);
}

TEST_F(WinButtonsTest, ButtonWidthFollowsTheWindowWidth)
{
    struct Case
    {
        int windowWidth, windows, buttonWidth;
    };
    // The rows fit (window width - 200) / windows, held between 0 and 200. 1000 with 5 windows
    // gives 800 / 5 = 160; with 2 it gives 400, cut to 200; 150 with 2 would be negative and
    // becomes 0.
    const Case cases[] = {{1000, 8, 100}, {1000, 2, 200}, {1000, 1, 200}, {1000, 5, 160}, {600, 8, 50}, {150, 2, 0}};
    for (const Case &c : cases) {
        // subWindowList() returns a list by value, so deleting windows does not disturb the loop.
        // Each row starts with none.
        for (QMdiSubWindow *s : area->subWindowList())
            delete s;
        main->resize(c.windowWidth, 600);
        for (int i = 0; i < c.windows; ++i)
            child(QStringLiteral("Окно %1").arg(i));
        // Asks for a new layout by hand, so the widths are those for the final window width and
        // count.
        CheckWinButtons(panel);
        const QList<TFormBtn *> buttons = WinButtonsOf(panel);
        ASSERT_EQ(buttons.size(), c.windows) << c.windowWidth << "/" << c.windows;
        for (int i = 0; i < buttons.size(); ++i) {
            EXPECT_EQ(buttons[i]->width(), c.buttonWidth) << c.windowWidth << "/" << c.windows;
            EXPECT_EQ(buttons[i]->x(), i * c.buttonWidth);
        }
    }
}

TEST_F(WinButtonsTest, AClickRestoresAMinimisedWindow)
{
    QMdiSubWindow *one = child(QStringLiteral("Первое"));
    QMdiSubWindow *two = child(QStringLiteral("Второе"));
    one->showMinimized();
    // Another window has to be active, otherwise the click could not show that it both restores
    // and activates.
    area->setActiveSubWindow(two);
    ASSERT_TRUE(one->isMinimized());
    TFormBtn *button = WinButtonsOf(panel).first();
    // Form() is the widget inside the sub-window, not the QMdiSubWindow around it.
    ASSERT_EQ(button->Form(), one->widget());
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
    EXPECT_FALSE(one->isMinimized());
    EXPECT_EQ(area->currentSubWindow(), one);
    EXPECT_TRUE(button->GetDown());
    EXPECT_FALSE(WinButtonsOf(panel).last()->GetDown());
}

TEST_F(WinButtonsTest, ARenamedWindowShowsItsNewCaptionAfterTheNextChange)
{
    QMdiSubWindow *one = child(QStringLiteral("Прайс-лист"));
    QMdiSubWindow *two = child(QStringLiteral("Заказы"));
    one->widget()->setWindowTitle(QStringLiteral("<b>Прайс</b> & лист"));
    // A new title alone leaves the button as it was; captions are read again at the next change of
    // the active window.
    EXPECT_EQ(captions().first(), QStringLiteral("Прайс-лист"));
    area->setActiveSubWindow(one);
    EXPECT_EQ(captions().first(), QStringLiteral("<b>Прайс</b> & лист"));
    // The caption reaches the tip as text, never as markup.
    EXPECT_TRUE(WinButtonsOf(panel).first()->toolTip().contains(QStringLiteral("&lt;b&gt;Прайс&lt;/b&gt; &amp; лист")));
    Q_UNUSED(two);
}

TEST_F(WinButtonsTest, PopupMenuActsOnTheButtonsWindow)
{
    // A window that always asks before closing (and here refuses).
    class Asking : public QWidget
    {
    protected:
        // Ignoring the event makes an ordinary close() fail, which is what gives the check after
        // ItemClose its meaning.
        void closeEvent(QCloseEvent *e) override { e->ignore(); }
    };
    auto *form = new Asking;
    form->setWindowTitle(QStringLiteral("Документ"));
    QMdiSubWindow *sub = area->addSubWindow(form);
    sub->show();
    area->setActiveSubWindow(sub);
    // Becomes the active window, so PopupFor has to switch back to the button's window before the
    // items can act on it.
    QMdiSubWindow *other = child(QStringLiteral("Другое"));
    TFormBtn *button = WinButtonsOf(panel).first();
    TpopupMenuWind *menu = WinButtonsPopupMenu();
    QStringList items;
    for (QAction *a : menu->actions())
        items << a->text();
    EXPECT_EQ(items, (QStringList{"Свернуть", "Развернуть", "Восстановить", "Закрыть"}));

    // Opening the menu brings the button's window up first.
    menu->PopupFor(button, button->mapToGlobal(QPoint(2, 2)));
    EXPECT_EQ(area->currentSubWindow(), sub);
    menu->ItemMinimize()->trigger();
    EXPECT_TRUE(sub->isMinimized());
    menu->ItemMaximize()->trigger();
    EXPECT_TRUE(sub->isMaximized());
    menu->ItemRestore()->trigger();
    // Coming from the maximised state, restoring must leave neither flag set.
    EXPECT_FALSE(sub->isMaximized() || sub->isMinimized());
    // A QPointer turns null when its object is destroyed. The menu's close gets rid of the form
    // even though its closeEvent refuses, and the button goes with it.
    QPointer<QWidget> gone(form);
    menu->ItemClose()->trigger();
    menu->hide();
    EXPECT_TRUE(gone.isNull());
    EXPECT_EQ(captions(), QStringList{"Другое"});
    Q_UNUSED(other);
}

TEST(WinButtons, NoPanelIsAnError)
{
    try {
        CheckWinButtons(nullptr);
        // FAIL() returns from the test and throws nothing, so the catch below does not swallow it.
        FAIL() << "no error";
    } catch (const kw::Exception &e) {
        EXPECT_EQ(e.message(), QStringLiteral("В функции CheckWinButtons необходимо указать непустой параметр WinButtons"));
    }
}

TEST(WinButtons, TopLevelWindowsGetButtonsToo)
{
    QMainWindow main;
    auto *panel = new QWidget;
    main.statusBar()->addWidget(panel);
    main.resize(1000, 400);
    kw::widgets::setMainForm(&main);
    main.show();
    QApplication::setActiveWindow(&main);
    CheckWinButtons(panel);
    EXPECT_TRUE(WinButtonsOf(panel).isEmpty());

    // A window with an owner is still a window of its own.
    QWidget dialog(&main, Qt::Window);
    dialog.setWindowTitle(QStringLiteral("Справочник"));
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    // Called by hand, so the check does not rest on the activation being noticed in time.
    WinButtonsTabstr()->ActiveFormChange();
    ASSERT_EQ(WinButtonsOf(panel).size(), 1);
    TFormBtn *button = WinButtonsOf(panel).first();
    EXPECT_TRUE(button->GetDown());
    // The main window active again: the last active window still looks pressed.
    QApplication::setActiveWindow(&main);
    WinButtonsTabstr()->ActiveFormChange();
    EXPECT_TRUE(button->GetDown());
    // A window without a caption gets no button.
    QWidget untitled(&main, Qt::Window);
    untitled.show();
    QApplication::setActiveWindow(&untitled);
    WinButtonsTabstr()->ActiveFormChange();
    EXPECT_EQ(WinButtonsOf(panel).size(), 1);
    // main lives on the stack, so the registration has to end before it does.
    kw::widgets::setMainForm(nullptr);
}
