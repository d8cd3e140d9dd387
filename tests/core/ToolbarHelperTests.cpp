// The tool-bar companion and the shared pictures, on offscreen windows.
#include "core/DMSharedUnit.h"
#include "core/ToolbarHelperUnit.h"
#include "core/kwIniUnit.h"
#include "platform/os/IniFiles.h"
#include "platform/rtl/Exception.h"
#include "platform/widgets/ImageList.h"
#include "support/TempDir.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QToolBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Two window classes, each with a bar of the same name.
class FormA : public QWidget
{
    Q_OBJECT
public:
    FormA()
    {
        bar = new QToolBar(this);
        // The object name is the middle part of the settings key, as in
        // FormA_ToolBar1_ShowCaptions, so renaming the bar breaks the key checks below.
        bar->setObjectName(QStringLiteral("ToolBar1"));
        for (const char *t : {"Открыть", "Сохранить", "Печать"})
            bar->addAction(DMShared()->ImageList20()->Icon(SharedImages::iiOpen), QString::fromUtf8(t));
    }
    QToolBar *bar;
};

// Inherits the bar and its object name, so only the window class can keep the two settings keys
// apart. Q_OBJECT gives it a meta-object of its own; without it the class name read from there
// would still be FormA.
class FormB : public FormA
{
    Q_OBJECT
};

// Builds a helper on the stack, so one that does get constructed is destroyed at once. The
// fallback text matches no expected message, so a missing exception shows up as a failed
// comparison.
QString helperError(QObject *owner)
{
    try {
        TToolbarHelper h(owner);
    } catch (const kw::Exception &e) {
        return e.message();
    }
    return QStringLiteral("no error");
}

bool hasInk(const QPixmap &pm)
{
    // ARGB32 gives each pixel an alpha value to test. A null pixmap turns into an image of size 0
    // by 0, the loops do not run, and the answer is false.
    const QImage img = pm.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) > 0)
                return true;
    return false;
}

}  // namespace

TEST(ToolbarHelper, OwnerMustBeAToolBar)
{
    QLabel label;
    QWidget plain;
    QObject object;
    // The casts give the elements one common type, which the braced list needs. A null owner must
    // end in the same message as one of the wrong class.
    for (QObject *owner : {static_cast<QObject *>(&label), static_cast<QObject *>(&plain), &object,
                           static_cast<QObject *>(nullptr)})
        EXPECT_EQ(helperError(owner), QStringLiteral("Owner должен быть элементом класса TToolbar"));
    // The helper must refuse before it hangs anything on the owner.
    EXPECT_TRUE(label.children().isEmpty());
}

TEST(ToolbarHelper, CaptionsAreRememberedPerWindowClassAndBar)
{
    kw::test::TempDir tmp;
    const QString iniName = tmp.file("prog.ini");
    TkwIniFile ini(iniName);
    // The helpers below are not handed any settings object, so the test only means something if
    // this file has become the default one.
    ASSERT_EQ(DefaultIniFile, &ini);
    {
        FormA a;
        auto *helper = new TToolbarHelper(a.bar);
        EXPECT_EQ(helper->IniKey(), QStringLiteral("FormA_ToolBar1_ShowCaptions"));
        EXPECT_FALSE(helper->ShowCaptions());
        // Triggering the item takes the user's path: it flips the check mark, switches the bar and
        // stores the choice.
        helper->ShowCaptionsItem()->trigger();
        EXPECT_TRUE(helper->ShowCaptions());
        EXPECT_NE(a.bar->toolButtonStyle(), Qt::ToolButtonIconOnly);
    }
    // A separate reader opens the file while the first is still alive, so the value must already
    // be on disk and not just in memory.
    TIniFile onDisk(iniName);
    EXPECT_TRUE(onDisk.ReadBool(QStringLiteral("PopupmenuHelper"), QStringLiteral("FormA_ToolBar1_ShowCaptions"), false));

    FormA again;
    auto *h2 = new TToolbarHelper(again.bar);
    EXPECT_TRUE(h2->ShowCaptions());
    EXPECT_TRUE(h2->ShowCaptionsItem()->isChecked());

    // Same bar name, other window class: the stored FormA value must not leak into this key.
    FormB other;
    auto *h3 = new TToolbarHelper(other.bar);
    EXPECT_EQ(h3->IniKey(), QStringLiteral("FormB_ToolBar1_ShowCaptions"));
    EXPECT_FALSE(h3->ShowCaptions());
    EXPECT_FALSE(h3->ShowCaptionsItem()->isChecked());

    // Switching off again is remembered too.
    h2->ShowCaptionsItem()->trigger();
    EXPECT_FALSE(h2->ShowCaptions());
    // Built after the second switch, so it can only learn the new value from the settings.
    FormA third;
    EXPECT_FALSE((new TToolbarHelper(third.bar))->ShowCaptions());
}

TEST(ToolbarHelper, PopupItemFollowsExistingItemsAfterASeparator)
{
    FormA own;
    auto *helper = new TToolbarHelper(own.bar);
    // This bar had no menu, so the helper made one. It holds the single item and no separator,
    // since nothing precedes it.
    QMenu *made = ToolbarPopupMenu(own.bar);
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(made->actions().size(), 1);
    EXPECT_EQ(made->actions()[0], helper->ShowCaptionsItem());
    EXPECT_EQ(made->actions()[0]->text(), QStringLiteral("Отображать заголовки на кнопках"));
    EXPECT_TRUE(made->actions()[0]->isCheckable());
    EXPECT_EQ(own.bar->contextMenuPolicy(), Qt::CustomContextMenu);

    FormA given;
    QMenu menu;
    menu.addAction(QStringLiteral("Обновить"));
    // The menu has to be attached before the helper is built, because the constructor is what adds
    // the item to it.
    SetToolbarPopupMenu(given.bar, &menu);
    auto *h2 = new TToolbarHelper(given.bar);
    // One given item, the separator and the helper's item make 3.
    ASSERT_EQ(menu.actions().size(), 3);
    EXPECT_EQ(menu.actions()[0]->text(), QStringLiteral("Обновить"));
    EXPECT_TRUE(menu.actions()[1]->isSeparator());
    EXPECT_EQ(menu.actions()[2], h2->ShowCaptionsItem());
}

TEST(ToolbarHelper, ControlBesideTheBarKeepsItsDistance)
{
    QWidget window;
    window.resize(700, 200);
    auto *panel = new QWidget(&window);
    panel->setGeometry(0, 0, 700, 40);
    auto *bar = new QToolBar(panel);
    bar->setObjectName(QStringLiteral("PanelBar"));
    for (const char *t : {"Первая", "Вторая"})
        bar->addAction(DMShared()->ImageList20()->Icon(SharedImages::iiFind), QString::fromUtf8(t));
    bar->move(4, 6);
    bar->resize(bar->sizeHint());
    auto *label = new QLabel(QStringLiteral("Поиск:"), panel);
    // QRect::right() is x + width - 1, so the 1 reaches the first free pixel and the 12 is the gap
    // to be kept.
    label->setGeometry(bar->geometry().right() + 1 + 12, 10, 60, 20);
    window.show();

    auto *helper = new TToolbarHelper(bar);
    // The baselines are read once the helper exists, so the differences below come from
    // SetShowCaptions alone.
    const int gap = label->x() - (bar->x() + bar->width());
    const int panelBefore = panel->height();
    const int labelTop = label->y();
    const int barWidth = bar->width();
    helper->SetShowCaptions(true, false);

    EXPECT_GT(bar->width(), barWidth);
    EXPECT_EQ(label->x() - (bar->x() + bar->width()), gap);
    // The panel holds the bar; the label moves down by half of the growth.
    EXPECT_TRUE(panel->contentsRect().contains(bar->geometry()));
    // Whole-number halves: a panel that grows by 15 moves the label down by 7.
    EXPECT_EQ(label->y() - labelTop, (panel->height() - panelBefore) / 2);

    // Switching back must restore the exact width and gap, so repeated switching cannot make the
    // controls drift.
    helper->SetShowCaptions(false, false);
    EXPECT_EQ(bar->width(), barWidth);
    EXPECT_EQ(label->x() - (bar->x() + bar->width()), gap);
}

TEST(ToolbarHelper, UnwritableSettingsStillSwitchTheBar)
{
    kw::test::TempDir tmp;
    // The settings "folder" is a file, so nothing can be written there.
    const QString blocker = tmp.write("blocker", "x");
    // The path runs through a regular file, so its folder can be neither found nor created.
    TkwIniFile ini(blocker + QStringLiteral("/prog.ini"));
    ASSERT_EQ(DefaultIniFile, &ini);
    FormA a;
    auto *helper = new TToolbarHelper(a.bar);
    // With true as the second argument the choice is also saved, and that part throws. The bar and
    // the check mark have changed all the same, so a caller that catches the error finds them in
    // agreement.
    EXPECT_THROW(helper->SetShowCaptions(true, true), kw::Exception);
    EXPECT_TRUE(helper->ShowCaptions());
    EXPECT_TRUE(helper->ShowCaptionsItem()->isChecked());
    EXPECT_NO_THROW(helper->SetShowCaptions(false, false));
    EXPECT_FALSE(helper->ShowCaptions());
}

TEST(SharedPictures, ListsHoldEveryPictureInTheirSize)
{
    TDMShared *dm = DMShared();
    ASSERT_NE(dm, nullptr);
    EXPECT_EQ(DMShared(), dm);
    // Pairs each list with its real picture size; ImageList20 holds pictures of 24 pixels, not 20.
    const struct
    {
        TImageList *list;
        int size;
    } lists[] = {{dm->ImageList11(), 11}, {dm->ImageList16(), 16}, {dm->ImageList20(), 24}};
    for (const auto &l : lists) {
        // Stops here on a wrong count, since the loop below indexes up to SharedImages::Count.
        ASSERT_EQ(l.list->Count(), SharedImages::Count) << l.size;
        EXPECT_EQ(l.list->Width(), l.size);
        for (int i = 0; i < SharedImages::Count; ++i) {
            const QPixmap pm = l.list->Pixmap(i);
            EXPECT_EQ(pm.size(), QSize(l.size, l.size)) << l.size << " #" << i;
            EXPECT_TRUE(hasInk(pm)) << l.size << " #" << i;
            EXPECT_FALSE(l.list->Icon(i).isNull());
        }
        // Count is the first index past the end and -1 the one before the start; both give an
        // empty result instead of an error.
        EXPECT_TRUE(l.list->Pixmap(SharedImages::Count).isNull());
        EXPECT_TRUE(l.list->Icon(-1).isNull());
    }
    // The information mark of the alerts differs from the warning and error marks.
    const QImage info = dm->ImageList20()->Pixmap(SharedImages::iiInformation).toImage();
    EXPECT_NE(info, dm->ImageList20()->Pixmap(SharedImages::iiWarning).toImage());
    EXPECT_NE(info, dm->ImageList20()->Pixmap(SharedImages::iiError).toImage());
}

#include "ToolbarHelperTests.moc"
