/*
 * Exercises the helpers that work on widget trees: switching controls on and off, searching,
 * anchoring, cursors, dragging and MDI child windows. The first tests share a small Panel, whose
 * nesting shows whether a helper descends into a group or stops at it. The MDI tests run on a real
 * main window and must let queued events and deletions finish between steps, because a form and
 * its frame follow each other through events.
 */
#include "core/kwControls.h"
#include "core/kwCursorUnit.h"
#include "support/MdiMainWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateEdit>
#include <QDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// The root holds b1 and the group; the group holds inner, check and b2, in that order. Searches
// depend on this order, and b2 can only be reached through the group. The widgets are children of
// root and are destroyed with it.
struct Panel
{
    QWidget root;
    QPushButton *b1, *b2;
    QGroupBox *group;
    QLineEdit *inner;
    QCheckBox *check;
    Panel()
    {
        b1 = new QPushButton(QStringLiteral("Первая"), &root);
        b1->setObjectName(QStringLiteral("BtnFirst"));
        group = new QGroupBox(&root);
        inner = new QLineEdit(group);
        inner->setObjectName(QStringLiteral("EditInner"));
        check = new QCheckBox(group);
        b2 = new QPushButton(QStringLiteral("Вторая"), group);
        b2->setObjectName(QStringLiteral("BtnSecond"));
        // The tag sets b2 apart from b1, so a search by tag can be told from a search by class.
        SetControlTag(b2, 7);
    }
};

}  // namespace

// Mode 2 stores each control's state and disables it, and mode 4 puts the stored state back. There
// is one stored value per control, so the second keep overwrites enabled with disabled, and the
// restore then leaves the controls off.
TEST(EnableControls, KeepingTwiceThenRestoringLeavesThemDisabled)
{
    Panel p;
    EnableControls(&p.root, 2);
    EXPECT_FALSE(p.b1->isEnabled());
    EXPECT_FALSE(p.inner->isEnabled());
    EnableControls(&p.root, 2);  // keeps the disabled state
    EnableControls(&p.root, 4);
    EXPECT_FALSE(p.b1->isEnabled());
    EXPECT_FALSE(p.inner->isEnabled());
}

TEST(EnableControls, RestoreGivesBackEachControlsOwnState)
{
    Panel p;
    p.check->setEnabled(false);
    EnableControls(&p.root, 2);
    EXPECT_EQ(KeptEnabledState(p.check), 0);
    // Qt reports a child of a disabled parent as disabled, so a state read after the group was
    // switched off would have been 0 here.
    EXPECT_EQ(KeptEnabledState(p.inner), 1);  // kept before its group was disabled
    EnableControls(&p.root, 4);
    EXPECT_TRUE(p.group->isEnabled());
    EXPECT_TRUE(p.inner->isEnabled());
    EXPECT_FALSE(p.check->isEnabled());
}

// A kept state of -1 means nothing was stored, and mode 4 then leaves the control as it is instead
// of enabling it.
TEST(EnableControls, RestoringANeverSwitchedControlChangesNothing)
{
    Panel p;
    p.b1->setEnabled(false);
    EnableControls(&p.root, 4);
    EXPECT_FALSE(p.b1->isEnabled());
    EXPECT_EQ(KeptEnabledState(p.b1), -1);
}

TEST(EnableControls, ClassFiltersAndExclusions)
{
    {
        Panel p;  // only buttons, not the group: the second button lies inside it
        // Mode 0 disables without a later restore. The group does not match the class filter, so
        // the walk does not enter it and b2 stays enabled.
        EnableControls(&p.root, 0, {&QPushButton::staticMetaObject}, true);
        EXPECT_FALSE(p.b1->isEnabled());
        EXPECT_TRUE(p.b2->isEnabled());
    }
    {
        Panel p;  // a skipped child is not descended into
        EnableControlsEx(&p.root, 0, {}, true, {&QGroupBox::staticMetaObject});
        EXPECT_FALSE(p.b1->isEnabled());
        EXPECT_TRUE(p.group->isEnabled());
        EXPECT_TRUE(p.inner->isEnabled());
    }
    {
        Panel p;
        EnableControlsWorker(&p.root, 0, {}, true, {p.b2}, {});
        EXPECT_FALSE(p.inner->isEnabled());
        // While the group is disabled b2 reports disabled too, whatever its own flag. Enabling the
        // group again reveals that b2 itself was left out of the switching.
        p.group->setEnabled(true);
        EXPECT_TRUE(p.b2->isEnabled());
    }
    {
        Panel p;
        // Here the list names the controls to switch, not the ones to spare: only inner changes.
        SetControlsEnabled(&p.root, 0, {p.inner}, {}, true);
        EXPECT_FALSE(p.inner->isEnabled());
        EXPECT_TRUE(p.b1->isEnabled());
        EXPECT_TRUE(p.group->isEnabled());
    }
}

TEST(Searches, ComponentsControlsAndClasses)
{
    Panel p;
    QObject owner;
    auto *t1 = new QTimer(&owner);
    t1->setObjectName(QStringLiteral("TimerA"));
    auto *t2 = new QTimer(&owner);
    t2->setObjectName(QStringLiteral("TimerB"));
    EXPECT_EQ(FindComponentOfClass<QTimer>(&owner), t1);
    // The third argument is where to continue from: the search returns the next match after it, so
    // passing the last result walks through all timers and ends with null.
    EXPECT_EQ(FindComponentOfClass<QTimer>(&owner, t1), t2);
    EXPECT_EQ(FindComponentOfClass<QTimer>(&owner, t2), nullptr);
    // Names are compared without regard to case, so "timerb" finds TimerB.
    EXPECT_EQ(FindComponentOfClass(&owner, {&QTimer::staticMetaObject}, nullptr, QStringLiteral("timerb")), t2);
    EXPECT_EQ(FindComponentOfClass(nullptr, {&QTimer::staticMetaObject}), nullptr);

    const TClassList buttons{&QPushButton::staticMetaObject};
    EXPECT_EQ(FindControlOfClass(&p.root, buttons), p.b1);
    // INT_MAX as the tag does not narrow the search, since both b1 without a tag and b2 with tag 7
    // are found under it.
    EXPECT_EQ(FindControlOfClass(&p.root, buttons, INT_MAX, QString(), p.b1), p.b2);
    // The last argument turns off the descent into children, and b2 lies inside the group, so
    // nothing follows b1.
    EXPECT_EQ(FindControlOfClass(&p.root, buttons, INT_MAX, QString(), p.b1, false), nullptr);
    EXPECT_EQ(FindControlOfClass(&p.root, buttons, 7), p.b2);
    EXPECT_EQ(FindControlOfClass(&p.root, buttons, INT_MAX, QStringLiteral("btnsecond")), p.b2);
    // A container comes before its own children, so the next widget after the group is its first
    // child.
    EXPECT_EQ(FindControlOfClass(&p.root, {&QWidget::staticMetaObject}, INT_MAX, QString(), p.group), p.inner);

    // A derived class counts as a match: a QPushButton is no QLineEdit but is a QWidget, hence
    // index 1.
    EXPECT_EQ(IndexOfClass(p.b1, {&QLineEdit::staticMetaObject, &QWidget::staticMetaObject}), 1);
    EXPECT_EQ(IndexOfClass(p.b1, {&QLineEdit::staticMetaObject}), -1);
    EXPECT_EQ(IndexOfControl(p.b2, {p.b1, p.b2}), 1);
    EXPECT_EQ(IndexOfControl(p.inner, {p.b1, p.b2}), -1);

    QObject app;
    auto *dm = new QObject(&app);
    auto *timer = new QTimer(dm);
    // The timer is a grandchild of app. It is reached through dm, which fits the second class
    // list.
    EXPECT_EQ(FindApplicationComponent(&app, {&QTimer::staticMetaObject}, {&QObject::staticMetaObject}), timer);
}

// The masks use 1 for left, 2 for top, 4 for width and 8 for height. A bit in move applies the
// holder's growth to that value, and the same bit in half applies only half of it, rounded down.
// The holder grows from 300x200 to 401x221, so by 101 and 21; in the last case the top becomes 20
// + 21 = 41 and the height 30 + 10 = 40.
TEST(Coordinates, AnchorMovesAndStretchesByTheHoldersGrowth)
{
    struct Case
    {
        int move, half;
        QRect want;
    };
    const Case cases[] = {
        {1, 1, QRect(60, 20, 100, 30)},   // left by half of 101 = 50
        {1, 0, QRect(111, 20, 100, 30)},  // left by 101
        {4, 0, QRect(10, 20, 201, 30)},   // wider by 101
        {2 | 8, 8, QRect(10, 41, 100, 40)},  // top by 21, height by 21 / 2 = 10
    };
    for (const auto &c : cases) {
        QWidget holder;
        holder.resize(300, 200);
        auto *child = new QWidget(&holder);
        child->setGeometry(10, 20, 100, 30);
        // Has to run before the resize: the growth is measured from the sizes noted here.
        CreateCoordHelpers(&holder);
        holder.resize(401, 221);
        AnchorControl(child, nullptr, c.move, c.half);
        EXPECT_EQ(child->geometry(), c.want) << c.move << "/" << c.half;
    }
    QWidget lone;
    auto *child = new QWidget(&lone);
    child->setGeometry(1, 2, 3, 4);
    // 15 sets all four bits, so the child would move and stretch if there were any recorded sizes
    // to work from.
    AnchorChildControls(&lone, {}, nullptr, 15, 0);  // no helpers: nothing moves
    EXPECT_EQ(child->geometry(), QRect(1, 2, 3, 4));
    QObject notAControl;
    EXPECT_THROW(TControlCoordHelper h(&notAControl), std::runtime_error);
}

// Without a widget the wait cursor is an application-wide override; with one, only that widget's
// cursor changes. Both are undone when the object leaves its scope, which the inner blocks force
// before the checks.
TEST(WaitCursor, PutsTheOldCursorBack)
{
    {
        TWaitCursor w;
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    QWidget widget;
    widget.setCursor(Qt::IBeamCursor);
    {
        TWaitCursor w(&widget);
        EXPECT_EQ(widget.cursor().shape(), Qt::WaitCursor);
    }
    EXPECT_EQ(widget.cursor().shape(), Qt::IBeamCursor);
}

namespace {
class ProbeForm : public QWidget
{
public:
    explicit ProbeForm(QWidget *parent) : QWidget(parent) { setWindowTitle(QStringLiteral("Окно")); }
};
}  // namespace

TEST(Windows, CreateAndShowFormAndWindowTests)
{
    ProbeForm *f = CreateAndShowForm<ProbeForm>(nullptr, true, false);
    EXPECT_TRUE(f->isVisible());
    EXPECT_TRUE(IsWindowButtonForm(f));
    EXPECT_EQ(FindFormOfClass(&QWidget::staticMetaObject, nullptr, true) != nullptr, true);
    // Showing the form must not leave an override cursor behind.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The form was created without a parent, so the test has to delete it.
    delete f;
    EXPECT_FALSE(IsWindowButtonForm(nullptr));
    EXPECT_FALSE(IsMainFormMDI());
    EXPECT_EQ(IfThenInt(true, 1, 2), 1);
}

TEST(Windows, MoverMouseDragsAControl)
{
    QWidget parent;
    auto *w = new QWidget(&parent);
    w->move(10, 10);
    TMoverMouse &m = MoverMouse();
    // A right press must not start a drag. The left press that follows supplies the grab point,
    // which is why OldX is 5 and not 3.
    m.GetMouseDown(w, Qt::RightButton, 3, 4);
    m.GetMouseDown(w, Qt::LeftButton, 5, 6);
    EXPECT_EQ(m.OldX, 5);
    // The control moves by the distance from the grab point: 10 + (15 - 5) = 20 across and 10 + (1
    // - 6) = 5 down.
    m.GetMouseMove(w, Qt::LeftButton, 15, 1);
    EXPECT_EQ(w->pos(), QPoint(20, 5));
    // With no button held the movement is ignored, however far the mouse goes.
    m.GetMouseMove(w, Qt::NoButton, 100, 100);
    EXPECT_EQ(w->pos(), QPoint(20, 5));
}

namespace {

// A child form of an MDI main window with a date box; it may refuse to close.
class ChildForm : public QDialog
{
public:
    explicit ChildForm(bool deleteOnClose)
    {
        setWindowTitle(QStringLiteral("Окно"));
        setAttribute(Qt::WA_DeleteOnClose, deleteOnClose);
        auto *l = new QVBoxLayout(this);
        Date = new QDateEdit(this);
        l->addWidget(Date);
        AdjustMDIChildStyle(this);
    }
    QDateEdit *Date = nullptr;
    bool Refuse = false;
    // Counts close requests, including refused ones, so a test can tell that the form was asked
    // exactly once.
    int Asked = 0;

protected:
    void closeEvent(QCloseEvent *e) override
    {
        ++Asked;
        // Ignoring the event is how a Qt window refuses to close; passing it to QDialog lets the
        // close go on.
        if (Refuse)
            e->ignore();
        else
            QDialog::closeEvent(e);
    }
};

class MdiFrames : public ::testing::Test
{
protected:
    // Deferred deletions are sent explicitly because processEvents alone may leave them waiting.
    // Several rounds are made since handling one event or deletion can queue another.
    static void settle()
    {
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    kw::test::MdiMainWindow window;
    // Initialised from window, so it must stay declared after it.
    QMdiArea *area = window.area;
};

}  // namespace

// Esc that no box takes closes the child window through its frame, which asks the form
// first: the frame goes with the form, or both stay.
TEST_F(MdiFrames, EscClosesTheFrameWithItsForm)
{
    // QPointer turns null when its object is destroyed, so the test can check for deletion without
    // touching a dead pointer.
    QPointer<ChildForm> form = new ChildForm(true);
    form->show();
    settle();
    // The frame is taken from the form's parent only after the form has been shown and the events
    // have settled.
    QPointer<QMdiSubWindow> sub = qobject_cast<QMdiSubWindow *>(form->parentWidget());
    ASSERT_NE(sub.data(), nullptr);
    form->Refuse = true;
    form->Date->setFocus();
    QTest::keyClick(form->Date, Qt::Key_Escape);
    settle();
    // Asserted, not just expected, because the next lines dereference the form.
    ASSERT_FALSE(form.isNull());
    EXPECT_EQ(form->Asked, 1) << "asked as the close button asks";
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(sub->isVisible());
    form->Refuse = false;
    QTest::keyClick(form->Date, Qt::Key_Escape);
    settle();
    EXPECT_TRUE(form.isNull());
    EXPECT_TRUE(sub.isNull());
    EXPECT_TRUE(area->subWindowList().isEmpty());
}

// A form that closes itself in code takes its frame along: hidden with it (shown again with
// it), or gone with it; minimising or rolling up the frame hides the form but keeps the frame.
TEST_F(MdiFrames, AFormThatClosesItselfTakesItsFrameAlong)
{
    // Closing only hides this form, so a plain pointer stays valid and the form can be shown
    // again.
    auto *kept = new ChildForm(false);
    kept->show();
    settle();
    QMdiSubWindow *keptSub = qobject_cast<QMdiSubWindow *>(kept->parentWidget());
    ASSERT_NE(keptSub, nullptr);
    keptSub->showMinimized();
    settle();
    EXPECT_TRUE(keptSub->isVisible()) << "a minimised frame stays";
    keptSub->showShaded();
    settle();
    EXPECT_TRUE(keptSub->isVisible()) << "a rolled-up frame stays";
    keptSub->showNormal();
    settle();
    // By now the frame has survived being minimised and rolled up, both of which hide the form as
    // well. Only a form that closes itself may take the frame with it.
    kept->reject();
    settle();
    EXPECT_FALSE(kept->isVisible());
    EXPECT_FALSE(keptSub->isVisible()) << "no empty frame";
    kept->show();
    settle();
    EXPECT_TRUE(keptSub->isVisible());

    QPointer<ChildForm> gone = new ChildForm(true);
    gone->show();
    settle();
    QPointer<QMdiSubWindow> goneSub = qobject_cast<QMdiSubWindow *>(gone->parentWidget());
    // This form is deleted on close, so the frame has to disappear for good rather than stay
    // hidden.
    gone->done(QDialog::Rejected);
    settle();
    EXPECT_TRUE(gone.isNull());
    EXPECT_TRUE(goneSub.isNull()) << "no empty frame";
    // The frame of the first form is the only one left in the area, which shows that the second
    // removal did not touch it.
    EXPECT_EQ(area->subWindowList(), QList<QMdiSubWindow *>{keptSub});
}

// A child window that is no dialog takes no Esc: nothing closes.
TEST_F(MdiFrames, EscLeavesAWindowThatIsNoDialog)
{
    // A plain QWidget, in contrast to the QDialog used above; that difference alone decides
    // whether Esc closes the window.
    auto *form = new QWidget;
    form->setWindowTitle(QStringLiteral("Окно"));
    auto *edit = new QLineEdit(form);
    AdjustMDIChildStyle(form);
    form->show();
    settle();
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Escape);
    settle();
    // Asserted first, since the next line reads element 0 of the list.
    ASSERT_EQ(area->subWindowList().size(), 1);
    EXPECT_TRUE(area->subWindowList()[0]->isVisible());
    EXPECT_TRUE(form->isVisible());
}
