// Bar layouts of a main window and the customize dialog, on offscreen windows.
#include "core/ActionBarLayoutUnit.h"
#include "core/DMSharedUnit.h"
#include "core/RusCustomizeDlgUnit.h"
#include "core/ToolbarHelperUnit.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/ImageList.h"
#include "support/QStringPrint.h"
#include "support/TempDir.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QMainWindow>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// A main window as the program builds one: named actions in categories and a
// bar "BtnToolbar" that holds the first of them.
class DesignWindow : public QMainWindow
{
public:
    // Builds the fixture that the tests start from: four actions, of which only "ActionExit" is on
    // the bar. The action loop has to run before the bar is filled, because action() finds an
    // action by the object name given there.
    DesignWindow()
    {
        struct Item
        {
            const char *name, *text, *category;
            int picture;
        };
        // The order of the rows matters to the tests. The dialog lists categories as they first
        // appear here, so "Файл" comes before "Администратор", and the two rows of "Администратор"
        // make one category with two actions. The empty category of "ActionHelp" is what produces
        // the "(Без категории)" entry.
        const Item items[] = {
            {"ActionExit", "Выход", "Файл", SharedImages::iiExit},
            {"ActionReserv", "Резервное копирование", "Администратор", SharedImages::iiBackup},
            {"ActionUsers", "Пользователи", "Администратор", SharedImages::iiUsers},
            {"ActionHelp", "Помощь", "", SharedImages::iiHelp},
        };
        for (const Item &i : items) {
            auto *a = new QAction(DMShared()->ImageList20()->Icon(i.picture), QString::fromUtf8(i.text), this);
            a->setObjectName(QString::fromLatin1(i.name));
            // The dialog shows this status tip as the description of the selected action, so the
            // prefix is part of what a test compares.
            a->setStatusTip(QStringLiteral("Назначение: ") + QString::fromUtf8(i.text));
            SetActionCategory(a, QString::fromUtf8(i.category));
        }
        bar = addToolBar(QStringLiteral("Кнопки"));
        // The object name ties the bar to its section in a layout file: the load test addresses
        // this bar as [Bar.BtnToolbar].
        bar->setObjectName(QStringLiteral("BtnToolbar"));
        bar->addAction(action("ActionExit"));
        resize(800, 500);
    }
    // Returns null when no action has that name.
    QAction *action(const char *name) { return findChild<QAction *>(QString::fromLatin1(name)); }
    QToolBar *bar;
};

// Drags an item onto a bar and drops it at a point.
bool drop(QToolBar *bar, QMimeData *data, QPoint at)
{
    // Both events are sent directly, so no mouse and no drag loop are needed. The bar decides at
    // the enter event whether it takes the item; when it refuses, no drop is sent, as in a real
    // drag. Qt events do not own the mime data, so this function deletes it on both paths and the
    // caller must not use the pointer again.
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &enter);
    if (!enter.isAccepted()) {
        delete data;
        return false;
    }
    QDropEvent event(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(bar, &event);
    delete data;
    return event.isAccepted();
}

// Lets the bar lay out the buttons of items added since.
void settle(QToolBar *bar)
{
    // Adding an action only posts a layout request. Delivering posted events and then activating
    // the layout gives the new button its final geometry; without this the drop points below would
    // be computed from old positions.
    QCoreApplication::sendPostedEvents();
    bar->layout()->activate();
}
QPoint beforeFirst(QToolBar *bar)
{
    settle(bar);
    // One pixel inside the top left corner of the first button, so a drop there means "insert
    // before it". The bar must hold at least one action, since first() has no answer for an empty
    // list.
    return bar->widgetForAction(bar->actions().first())->geometry().topLeft() + QPoint(1, 1);
}
QPoint afterLast(QToolBar *bar)
{
    settle(bar);
    // Two pixels inside the right edge at half height. This lies beyond the last button as long as
    // the bar is wider than its buttons, which holds for the few buttons in an 800 pixel window.
    return QPoint(bar->width() - 2, bar->height() / 2);
}

// Gathers the window title and the texts of buttons, labels, group boxes and tabs, searching child
// widgets at any depth. Check boxes are buttons too, so their captions are included. Repeated
// texts are kept, which lets a caller count them; entries of lists and combo boxes are not
// gathered.
QStringList textsOf(QWidget *dialog)
{
    QStringList out{dialog->windowTitle()};
    for (QAbstractButton *b : dialog->findChildren<QAbstractButton *>())
        out << b->text() << b->toolTip();
    for (QLabel *l : dialog->findChildren<QLabel *>())
        out << l->text();
    for (QGroupBox *g : dialog->findChildren<QGroupBox *>())
        out << g->title();
    for (QTabWidget *t : dialog->findChildren<QTabWidget *>())
        for (int i = 0; i < t->count(); ++i)
            out << t->tabText(i);
    return out;
}

}  // namespace

TEST(CustomizeDialog, EveryTextOfTheDialogIsRussian)
{
    DesignWindow w;
    auto *layout = new TActionBarLayout(&w);
    TCustomizeDlg *dlg = layout->Customize();
    const QStringList texts = textsOf(dlg);
    const char *expected[] = {
        "Настройки панели",
        "Закрыть",
        "Разделитель",
        "Нажать и, не отпуская кнопки, тащить на нужное место",
        "Заголовки",
        "Применить опции заголовков ко всем панелям",
        "Панели",
        "Кнопки",
        "Параметры",
        " Панели",
        "(Флажки - видимость панелей)",
        "Параметры панелей",
        "Категории",
        "Назначение кнопки",
        " Для добавления в меню или на панель инструментов необходимо взять кнопку и перетащить куда нужно.",
        "Убрать отключенные",
        "Персональные меню и панели",
        "Очистить все",
        "Другие",
        "Большие иконки",
        "Показать подсказки",
        "Показать горячие клавищи в подсказках",
        "Анимация меню",
    };
    // The match is on the whole string, so " Панели" with its leading space and "Панели" are two
    // separate expectations.
    for (const char *e : expected)
        EXPECT_TRUE(texts.contains(QString::fromUtf8(e))) << e;
    // Two places say "Кнопки": the page and the label over the actions.
    EXPECT_EQ(texts.count(QStringLiteral("Кнопки")), 2);
    // Plain text format makes a label show characters such as "<" or "&lt;" as they are, where
    // automatic detection could take an action's text for markup.
    for (QLabel *l : dlg->findChildren<QLabel *>())
        EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->objectName().toStdString();
    EXPECT_TRUE(dlg->windowFlags() & Qt::WindowStaysOnTopHint);
    // A second request while the dialog exists returns the same dialog, not another one.
    EXPECT_EQ(layout->Customize(), dlg);
}

TEST(CustomizeDialog, ActionsAreListedByCategoryWithTheirPurpose)
{
    DesignWindow w;
    auto *layout = new TActionBarLayout(&w);
    TCustomizeDlg *dlg = layout->Customize();
    QStringList categories;
    for (int i = 0; i < dlg->CategoriesList()->count(); ++i)
        categories << dlg->CategoriesList()->item(i)->text();
    // Named categories come first in order of appearance, then the entry for actions without a
    // category, then the entry for the whole set.
    EXPECT_EQ(categories, (QStringList{QStringLiteral("Файл"), QStringLiteral("Администратор"),
                                       QStringLiteral("(Без категории)"), QStringLiteral("(Все кнопки)")}));
    // Row 1 is "Администратор". Its two actions keep their creation order, so row 0 is the backup
    // action and row 1 the users action.
    dlg->CategoriesList()->setCurrentRow(1);
    ASSERT_EQ(dlg->ActionsList()->count(), 2);
    EXPECT_EQ(dlg->ActionsList()->item(0)->text(), QStringLiteral("Резервное копирование"));
    dlg->ActionsList()->setCurrentRow(1);
    EXPECT_EQ(dlg->DescriptionLabel()->text(), QStringLiteral("Назначение: Пользователи"));
    // Row 3 is "(Все кнопки)", which also includes the action without a category: 1 + 2 + 1 = 4.
    dlg->CategoriesList()->setCurrentRow(3);
    EXPECT_EQ(dlg->ActionsList()->count(), 4);
}

TEST(CustomizeDialog, DroppedButtonsComeBackInAFreshWindow)
{
    kw::test::TempDir tmp;
    const QString file = tmp.file("buttons5531_.prog.7.ini");
    {
        DesignWindow w;
        // The window is shown so that the bar has a real size and position before drop points are
        // taken from it.
        w.show();
        auto *layout = new TActionBarLayout(&w);
        // The file name has to be set before the dialog closes, because closing is what writes the
        // layout.
        layout->SetFileName(file);
        TCustomizeDlg *dlg = layout->Customize();
        // An action before the first button, a separator and another action at the end.
        EXPECT_TRUE(drop(w.bar, TCustomizeDlg::MimeDataForItem(QStringLiteral("ActionReserv")), beforeFirst(w.bar)));
        // The name "-" stands for a separator. The bar goes from Exit to Reserv, Exit; then to
        // Reserv, Exit, "-"; then to Reserv, Exit, "-", Users. Users is therefore at index 3, the
        // source index passed with the move below.
        EXPECT_TRUE(drop(w.bar, TCustomizeDlg::MimeDataForItem(QStringLiteral("-")), afterLast(w.bar)));
        EXPECT_TRUE(drop(w.bar, TCustomizeDlg::MimeDataForItem(QStringLiteral("ActionUsers")), afterLast(w.bar)));
        // A button of the bar dragged to its front moves; it is not doubled.
        EXPECT_TRUE(drop(w.bar, TCustomizeDlg::MimeDataForItem(QStringLiteral("ActionUsers"), w.bar, 3),
                         beforeFirst(w.bar)));
        // An unknown name is refused.
        EXPECT_FALSE(drop(w.bar, TCustomizeDlg::MimeDataForItem(QStringLiteral("ActionNoSuch")), afterLast(w.bar)));
        // The separator is now last because the action that followed it moved to the front, and
        // the refused name left no trace.
        EXPECT_EQ(TActionBarLayout::BarItems(w.bar),
                  (QStringList{"ActionUsers", "ActionReserv", "ActionExit", "-"}));
        // Captions beside the icons for the selected bar.
        dlg->BarsList()->setCurrentRow(0);
        // The entry is looked up by its style value, so the test does not depend on the order of
        // the combo box.
        dlg->CaptionsCombo()->setCurrentIndex(
            dlg->CaptionsCombo()->findData(int(Qt::ToolButtonTextBesideIcon)));
        EXPECT_EQ(w.bar->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
        dlg->findChild<QPushButton *>(QStringLiteral("btnClose"))->click();
        // The file is there as soon as the click returns, so saving is part of closing and is not
        // put off.
        EXPECT_TRUE(QFile::exists(file));
    }
    DesignWindow fresh;
    auto *layout = new TActionBarLayout(&fresh);
    // Checked before loading, to show that the result below comes from the file and not from state
    // shared between windows.
    EXPECT_EQ(TActionBarLayout::BarItems(fresh.bar), QStringList{"ActionExit"});
    EXPECT_TRUE(layout->LoadFromFile(file));
    EXPECT_EQ(TActionBarLayout::BarItems(fresh.bar),
              (QStringList{"ActionUsers", "ActionReserv", "ActionExit", "-"}));
    EXPECT_EQ(fresh.bar->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    // The same buttons, wired to this window's own actions.
    EXPECT_EQ(fresh.bar->actions().first(), fresh.action("ActionUsers"));
    // Back to the window's design.
    layout->ResetToDesign();
    EXPECT_EQ(TActionBarLayout::BarItems(fresh.bar), QStringList{"ActionExit"});
    EXPECT_EQ(fresh.bar->toolButtonStyle(), Qt::ToolButtonIconOnly);
}

TEST(CustomizeDialog, ButtonsRunNothingWhileCustomizing)
{
    DesignWindow w;
    w.show();
    auto *layout = new TActionBarLayout(&w);
    // The spy watches the action, not the button, so it counts whether the command would really
    // have run.
    QSignalSpy spy(w.action("ActionExit"), &QAction::triggered);
    auto *button = qobject_cast<QToolButton *>(w.bar->widgetForAction(w.action("ActionExit")));
    // A fatal check, since the clicks below need a real button.
    ASSERT_NE(button, nullptr);
    TCustomizeDlg *dlg = layout->Customize();
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(spy.count(), 0);
    // Closing the dialog ends the customizing mode; the same click on the same button then
    // triggers the action once.
    dlg->close();
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(spy.count(), 1);
}

TEST(CustomizeDialog, OptionsReachTheBarsAndTheFile)
{
    kw::test::TempDir tmp;
    const QString file = tmp.file("layout.ini");
    DesignWindow w;
    auto *layout = new TActionBarLayout(&w);
    layout->SetFileName(file);
    // Taken before an option is touched. It serves as the base for both windows, which are built
    // alike.
    const int designIcon = w.bar->iconSize().height();
    TCustomizeDlg *dlg = layout->Customize();
    // The option works at once on the bar; the dialog need not be closed first.
    dlg->findChild<QCheckBox *>(QStringLiteral("chkLargeIcons"))->setChecked(true);
    EXPECT_GT(w.bar->iconSize().height(), designIcon);
    // Hiding disabled buttons hides only what is disabled, and brings back only what it hid.
    w.action("ActionUsers")->setEnabled(false);
    w.action("ActionHelp")->setVisible(false);  // hidden by the window (rights)
    dlg->findChild<QCheckBox *>(QStringLiteral("chkHideDisabled"))->setChecked(true);
    EXPECT_FALSE(w.action("ActionUsers")->isVisible());
    EXPECT_TRUE(w.action("ActionExit")->isVisible());
    w.action("ActionUsers")->setEnabled(true);
    // Called directly so that the test need not wait for the timer. An action that was hidden for
    // being disabled returns once it is enabled again.
    layout->UpdateHiddenActions();  // the layout's own check, every second
    EXPECT_TRUE(w.action("ActionUsers")->isVisible());
    w.action("ActionUsers")->setEnabled(false);
    // Clearing the option shows "ActionUsers" although it is still disabled. "ActionHelp" was
    // hidden before the option was set, so the layout must leave it hidden; otherwise it would
    // undo the window's own decision.
    dlg->findChild<QCheckBox *>(QStringLiteral("chkHideDisabled"))->setChecked(false);
    EXPECT_TRUE(w.action("ActionUsers")->isVisible());
    EXPECT_FALSE(w.action("ActionHelp")->isVisible());
    dlg->findChild<QCheckBox *>(QStringLiteral("chkShowTips"))->setChecked(false);
    // Closing writes the options, which the second window then reads. The hide option was cleared
    // before this, so it is expected back as false.
    dlg->close();

    DesignWindow fresh;
    auto *other = new TActionBarLayout(&fresh);
    ASSERT_TRUE(other->LoadFromFile(file));
    EXPECT_TRUE(other->LargeIcons());
    EXPECT_FALSE(other->ShowHints());
    EXPECT_FALSE(other->HideDisabled());
    EXPECT_GT(fresh.bar->iconSize().height(), designIcon);
}

TEST(CustomizeDialog, CaptionChoiceGoesThroughTheBarCompanion)
{
    DesignWindow w;
    // The companion exists before the style is changed, so its menu item has to follow a change
    // made through the layout, in both directions.
    auto *helper = new TToolbarHelper(w.bar);
    auto *layout = new TActionBarLayout(&w);
    layout->SetCaptionStyle(w.bar, Qt::ToolButtonTextUnderIcon, false);
    EXPECT_TRUE(helper->ShowCaptions());
    EXPECT_TRUE(helper->ShowCaptionsItem()->isChecked());
    layout->SetCaptionStyle(w.bar, Qt::ToolButtonIconOnly, false);
    EXPECT_FALSE(helper->ShowCaptionsItem()->isChecked());
}

TEST(ActionBarLayout, DamagedOrForeignFilesLoadWhatTheyCan)
{
    kw::test::TempDir tmp;
    struct Case
    {
        const char *name;
        QByteArray content;
        QStringList items;  // the bar after loading
        bool readable;
    };
    // The garbage bytes need an explicit length because they begin with a zero byte. In "other
    // program" the bar ends up with ActionHelp and "-": the unknown name is skipped, the repeated
    // ActionHelp is not added twice, and the unknown caption word leaves the style as designed.
    // With a count of 2000000000 only the one item present is taken, so the count must not drive
    // an allocation.
    const Case cases[] = {
        {"garbage", QByteArray("\x00\x01\xff\xfe garbage [[[ ==\n\x80\x81", 16), {"ActionExit"}, false},
        {"empty", QByteArray(), {"ActionExit"}, false},
        {"other program", "[Bar.BtnToolbar]\nItems=4\nItem1=ActionHelp\nItem2=ActionFromElsewhere\nItem3=-\n"
                          "Item4=ActionHelp\nCaptions=Sideways\n[Bar.NoSuchBar]\nItems=1\nItem1=ActionExit\n",
         {"ActionHelp", "-"}, true},
        {"huge count", "[Bar.BtnToolbar]\nItems=2000000000\nItem1=ActionUsers\n", {"ActionUsers"}, true},
        {"bad state", "[ActionBarLayout]\nState=@@@not base64@@@\nMenuAnimation=77\n", {"ActionExit"}, true},
    };
    for (const Case &c : cases) {
        const QString file = tmp.write(QString::fromLatin1(c.name) + QStringLiteral(".ini"), c.content);
        DesignWindow w;
        auto *layout = new TActionBarLayout(&w);
        bool loaded = false;
        // The result is assigned inside the check, so one call serves both the test for exceptions
        // and the test of the returned value.
        EXPECT_NO_THROW(loaded = layout->LoadFromFile(file)) << c.name;
        EXPECT_EQ(loaded, c.readable) << c.name;
        EXPECT_EQ(TActionBarLayout::BarItems(w.bar), c.items) << c.name;
        EXPECT_EQ(w.bar->toolButtonStyle(), Qt::ToolButtonIconOnly) << c.name;
        EXPECT_EQ(layout->MenuAnimation(), maNone) << c.name;
    }
    // A folder in place of the file, and a missing file.
    DesignWindow w;
    auto *layout = new TActionBarLayout(&w);
    // A folder counts as unreadable, but a missing file is a success that leaves the design in
    // place. An existing empty file, tested above, is reported as a failure.
    EXPECT_FALSE(layout->LoadFromFile(tmp.path()));
    EXPECT_TRUE(layout->LoadFromFile(tmp.file("missing.ini")));
    EXPECT_EQ(TActionBarLayout::BarItems(w.bar), QStringList{"ActionExit"});
}

TEST(ActionBarLayout, WriteErrorReachesTheCaller)
{
    kw::test::TempDir tmp;
    const QString blocker = tmp.write("blocker", "x");
    DesignWindow w;
    // Declared after the window, so it is destroyed before the window it works on.
    TActionBarLayout layout(&w);
    // The parent of the target path is an ordinary file, so neither the folder nor the file can be
    // created, whatever rights the test runs with.
    EXPECT_THROW(layout.SaveToFile(blocker + QStringLiteral("/layout.ini")), kw::Exception);
    EXPECT_EQ(TActionBarLayout::BarItems(w.bar), QStringList{"ActionExit"});
}
