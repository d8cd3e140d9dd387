/*
 * Searches Qt object and widget trees by meta-object, enables and disables groups of controls,
 * re-anchors controls from recorded coordinates, and manages bands, top-level windows and MDI
 * child frames. The control searches, enable passes and anchoring walk child widgets but leave out
 * nested windows, so they stay inside one window. Tags and kept enabled states live in dynamic
 * properties on the objects themselves, so separate calls can find them again. Anchoring needs
 * CreateCoordHelpers first, because new geometry is worked out from the sizes recorded then.
 * Window searches use a shared list of registered windows, followed by the rest that Qt knows.
 */
#include "core/kwControls.h"

#include "core/kwFormSaver.h"
#include "platform/os/IniFiles.h"
#include "platform/widgets/Application.h"

#include <QApplication>
#include <QChildEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QLayout>
#include <QMainWindow>
#include <QMdiArea>
#include <QScreen>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QPointer>
#include <QVariant>

#include <algorithm>
#include <stdexcept>

namespace {

constexpr char kTagProperty[] = "Tag";
constexpr char kKeptEnabledProperty[] = "kwKeptEnabled";

bool matches(const QObject *o, const TClassList &classes)
{
    // An empty class list matches nothing here. enablePass tests for an empty list itself, so that
    // there it means any class.
    return IndexOfClass(o, classes) >= 0;
}

// Dialogs and other windows can be children of a widget in the object tree; isWindow() drops them
// so that a pass over a form does not reach into them. The result is a separate list, which stays
// valid if the children change during the walk.
QList<QWidget *> childWidgets(const QWidget *parent)
{
    QList<QWidget *> out;
    for (QObject *o : parent->children())
        if (auto *w = qobject_cast<QWidget *>(o); w && !w->isWindow())
            out.append(w);
    return out;
}

// The control's own Enabled setting (not the one it inherits from its parent).
bool ownEnabled(const QWidget *w)
{
    // Qt sets this attribute when the widget itself is disabled. isEnabled() is also false below a
    // disabled parent, and keeping that value would make mode 4 disable a control that had merely
    // inherited the state.
    return !w->testAttribute(Qt::WA_ForceDisabled);
}

// Walks the children and applies the mode to those that pass the filters. The class and exclusion
// filters cut off the whole branch: a panel that fails them is not searched for matching buttons
// inside. The list in "only" works differently, since a control missing from it is left alone but
// its children are still visited.
void enablePass(QWidget *parent, int mode, const TClassList &classes, bool recursive,
                const TControlList &excludeControls, const TClassList &excludeClasses,
                const TControlList &only, bool repaint)
{
    if (!parent)
        return;
    for (QWidget *child : childWidgets(parent)) {
        if (!classes.isEmpty() && !matches(child, classes))
            continue;
        if (!excludeClasses.isEmpty() && matches(child, excludeClasses))
            continue;
        if (!excludeControls.isEmpty() && excludeControls.contains(child))
            continue;
        const bool touched = only.isEmpty() || only.contains(child);
        if (touched) {
            switch (mode) {
            case 0:
            case 1:
                child->setEnabled(mode == 1);
                break;
            case 2:
            case 3:
                // The state is stored before the change and replaces any earlier one. An enabled
                // control gets 1 in mode 2 and is enabled again by mode 4; if mode 2 runs twice
                // first, the second run stores 0 and mode 4 leaves it disabled.
                child->setProperty(kKeptEnabledProperty, ownEnabled(child) ? 1 : 0);
                child->setEnabled(mode == 3);
                break;
            case 4: {
                // Controls with no kept value stay as they are. The property is not cleared, so
                // KeptEnabledState still reports it after a restore.
                const QVariant kept = child->property(kKeptEnabledProperty);
                if (kept.isValid())
                    child->setEnabled(kept.toInt() == 1);
                break;
            }
            default:
                break;
            }
            if (repaint)
                child->update();
        }
        if (recursive)
            enablePass(child, mode, classes, recursive, excludeControls, excludeClasses, only, repaint);
    }
}

// Holds windows in order of registration without owning them. A QPointer turns null when its
// window is destroyed, and the users of the list remove such entries before reading it.
QList<QPointer<QWidget>> &windowOrder()
{
    static QList<QPointer<QWidget>> list;
    return list;
}

}  // namespace

int IndexOfClass(const QObject *Component, const TClassList &Classes)
{
    if (!Component)
        return -1;
    const QMetaObject *mo = Component->metaObject();
    // The order of the list decides, not the closest class: a QPushButton tested against QWidget,
    // QPushButton gives 0, because it derives from QWidget. Null entries are skipped but still
    // count as positions.
    for (int i = 0; i < Classes.size(); ++i)
        if (Classes[i] && mo->inherits(Classes[i]))
            return i;
    return -1;
}

int IndexOfControl(const QWidget *Control, const TControlList &List)
{
    for (int i = 0; i < List.size(); ++i)
        if (List[i] == Control)
            return i;
    return -1;
}

QObject *FindComponentOfClass(const QObject *Owner, const TClassList &Classes, const QObject *After,
                              const QString &Name)
{
    if (!Owner)
        return nullptr;
    // With no After the search starts at once. Otherwise children are skipped up to and including
    // After, so passing the last hit back in finds the next one; an After that is not a direct
    // child gives nullptr.
    bool passed = After == nullptr;
    for (QObject *c : Owner->children()) {
        if (!passed) {
            passed = c == After;
            continue;
        }
        if (!matches(c, Classes))
            continue;
        if (!Name.isEmpty() && c->objectName().compare(Name, Qt::CaseInsensitive) != 0)
            continue;
        return c;
    }
    return nullptr;
}

namespace {
// Tests a control before its descendants. The passed flag is shared by reference across the
// recursion, so After may lie deep in one branch and the search then goes on through the following
// ones. A null name means any name, while an empty one that is not null matches unnamed controls;
// FindComponentOfClass takes both as any.
QWidget *findControl(const QWidget *parent, const TClassList &classes, int tag, const QString &name,
                     const QWidget *after, bool recursive, bool &passed)
{
    for (QWidget *c : childWidgets(parent)) {
        if (!passed) {
            if (c == after)
                passed = true;
        } else if (matches(c, classes)
                   && (name.isNull() || c->objectName().compare(name, Qt::CaseInsensitive) == 0)
                   && (tag == INT_MAX || ControlTag(c) == tag)) {
            return c;
        }
        if (recursive)
            if (QWidget *hit = findControl(c, classes, tag, name, after, recursive, passed))
                return hit;
    }
    return nullptr;
}
}  // namespace

QWidget *FindControlOfClass(const QWidget *Parent, const TClassList &Classes, int Tag, const QString &Name,
                            const QWidget *After, bool Recursive)
{
    if (!Parent)
        return nullptr;
    bool passed = After == nullptr;
    return findControl(Parent, Classes, Tag, Name, After, Recursive, passed);
}

QObject *FindApplicationComponent(const QObject *Owner, const TClassList &Classes,
                                  const TClassList &OwnerClasses)
{
    if (!Owner)
        return nullptr;
    for (QObject *c : Owner->children()) {
        if (!matches(c, OwnerClasses))
            continue;
        // An owner that matches but holds no fitting object does not end the search; the next one
        // is tried.
        if (QObject *hit = FindComponentOfClass(c, Classes))
            return hit;
    }
    return nullptr;
}

namespace kw::detail {

void noteTopLevelWindow(QWidget *window)
{
    auto &list = windowOrder();
    list.removeIf([](const QPointer<QWidget> &p) { return p.isNull(); });
    // A window registered again keeps its first place, so repeated calls do not alter the search
    // order.
    for (const auto &p : list)
        if (p == window)
            return;
    list.append(window);
}

QList<QWidget *> orderedTopLevelWindows()
{
    auto &list = windowOrder();
    list.removeIf([](const QPointer<QWidget> &p) { return p.isNull(); });
    QList<QWidget *> out;
    // A registered form may since have been put into an MDI frame and is then no window; it stays
    // registered but is left out of the result.
    for (const auto &p : list)
        if (p->isWindow())
            out.append(p.data());
    // Windows the program did not register come after, in Qt's order.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (!out.contains(w))
            out.append(w);
    return out;
}

// Registers the form before showing it, so its place in the order does not depend on ShowIt. The
// minimised flag is added to the existing state, which keeps a maximised flag; on a form not yet
// shown it takes effect when the form is shown.
QWidget *prepareCreatedForm(QWidget *form, bool ShowIt, bool Minimized)
{
    noteTopLevelWindow(form);
    if (ShowIt && !form->isVisible())
        form->show();
    if (Minimized)
        form->setWindowState(form->windowState() | Qt::WindowMinimized);
    UpdateVisibleForms();
    return form;
}

}  // namespace kw::detail

QWidget *FindFormOfClass(const QMetaObject *FormClass, const QWidget *After, bool OnlyVisible)
{
    bool passed = After == nullptr;
    for (QWidget *w : kw::detail::orderedTopLevelWindows()) {
        if (!passed) {
            passed = w == After;
            continue;
        }
        // A null FormClass accepts a window of any class.
        if (FormClass && !w->metaObject()->inherits(FormClass))
            continue;
        if (OnlyVisible && !w->isVisible())
            continue;
        return w;
    }
    return nullptr;
}

int ControlTag(const QObject *object)
{
    return object ? object->property(kTagProperty).toInt() : 0;
}

void SetControlTag(QObject *object, int tag)
{
    if (object)
        object->setProperty(kTagProperty, tag);
}

void EnableControls(QWidget *Parent, int Mode, const TClassList &Classes, bool Recursive)
{
    EnableControlsWorker(Parent, Mode, Classes, Recursive, {}, {});
}

void EnableControlsEx(QWidget *Parent, int Mode, const TClassList &Classes, bool Recursive,
                      const TClassList &ExcludeClasses)
{
    EnableControlsWorker(Parent, Mode, Classes, Recursive, {}, ExcludeClasses);
}

void EnableControlsWorker(QWidget *Parent, int Mode, const TClassList &Classes, bool Recursive,
                          const TControlList &ExcludeControls, const TClassList &ExcludeClasses)
{
    enablePass(Parent, Mode, Classes, Recursive, ExcludeControls, ExcludeClasses, {}, true);
}

void SetControlsEnabled(QWidget *Parent, int Mode, const TControlList &Only, const TControlList &Except,
                        bool Recursive)
{
    // No class filter is given, so controls of all classes take part. An empty Only touches all
    // that are reached, and a control in Except shields its children too.
    enablePass(Parent, Mode, {}, Recursive, Except, {}, Only, false);
}

int KeptEnabledState(const QWidget *control)
{
    const QVariant v = control ? control->property(kKeptEnabledProperty) : QVariant();
    return v.isValid() ? v.toInt() : -1;
}

// ---------------------------------------------------------------- coordinates

TControlCoordHelper::TControlCoordHelper(QObject *AOwner)
{
    // The check comes before setParent because SaveParams casts the parent to a widget without
    // testing it.
    if (!qobject_cast<QWidget *>(AOwner))
        throw std::runtime_error("AOwner для TControlCoordHelper может быть только объект типа TControl");
    setParent(AOwner);
    SaveParams();
}

// Can be called again to make the current geometry the new starting point for anchoring.
void TControlCoordHelper::SaveParams()
{
    auto *w = static_cast<QWidget *>(parent());
    FFirstLeft = w->x();
    FFirstTop = w->y();
    FFirstWidth = w->width();
    FFirstHeight = w->height();
    const QRect cr = w->contentsRect();
    FFirstClientWidth = cr.width();
    FFirstClientHeight = cr.height();
}

// Gives the control and its descendants a helper each, owned by the control it describes.
// AnchorControl uses the first helper it finds, so a second call leaves the first coordinates in
// force.
void CreateCoordHelpers(QWidget *Control)
{
    if (!Control)
        return;
    new TControlCoordHelper(Control);
    for (QWidget *c : childWidgets(Control))
        CreateCoordHelpers(c);
}

// Computes the geometry from the recorded coordinates and the holder's total growth, not from the
// last position, so repeated resizing does not add up rounding errors. If the holder's client
// width grew from 400 to 500, a control first at left 20 and 100 wide goes to left 120 with Move
// 1, or to 70 when Half is 1 as well; Move 4 instead makes it 200 wide. Without a helper on both
// control and holder nothing happens.
void AnchorControl(QWidget *Control, QWidget *Holder, int Move, int Half)
{
    if (!Control)
        return;
    if (!Holder)
        Holder = Control->parentWidget();
    auto *own = FindComponentOfClass<TControlCoordHelper>(Control);
    auto *holder = Holder ? FindComponentOfClass<TControlCoordHelper>(Holder) : nullptr;
    if (!own || !holder)
        return;
    const QRect cr = Holder->contentsRect();
    const int dW = cr.width() - holder->FirstClientWidth();
    const int dH = cr.height() - holder->FirstClientHeight();
    QRect g = Control->geometry();
    // moveLeft and moveTop keep the size, and setWidth and setHeight keep the corner, so the bits
    // can be combined freely.
    if (Move & 1)
        g.moveLeft(own->FirstLeft() + dW / ((Half & 1) ? 2 : 1));
    if (Move & 2)
        g.moveTop(own->FirstTop() + dH / ((Half & 2) ? 2 : 1));
    if (Move & 4)
        g.setWidth(own->FirstWidth() + dW / ((Half & 4) ? 2 : 1));
    if (Move & 8)
        g.setHeight(own->FirstHeight() + dH / ((Half & 8) ? 2 : 1));
    Control->setGeometry(g);
}

void AnchorChildControls(QWidget *Parent, const TControlList &Exclude, QWidget *Holder, int Move, int Half)
{
    if (!Parent)
        return;
    for (QWidget *c : childWidgets(Parent)) {
        // Controls placed by a layout play the part of aligned controls.
        if (Parent->layout() && Parent->layout()->indexOf(c) >= 0)
            continue;
        if (Exclude.contains(c))
            continue;
        // A null Holder is passed on, and AnchorControl then takes the control's parent, which is
        // Parent.
        AnchorControl(c, Holder, Move, Half);
    }
}

// ---------------------------------------------------------------- control bar

TControlBar::TControlBar(QWidget *parent)
    : QWidget(parent)
{
}

TControlList TControlBar::Bands() const
{
    return childWidgets(this);
}

QWidget *TControlBar::OwnerForm() const
{
    // window() on a bar without a parent would return the bar itself, so that case is answered
    // with nullptr.
    return parentWidget() ? window() : nullptr;
}

void TControlBar::childEvent(QChildEvent *event)
{
    // Qt may send this event while the child is still being constructed, so nothing beyond its
    // being a widget is relied on.
    if (event->added())
        if (auto *w = qobject_cast<QWidget *>(event->child()))
            w->installEventFilter(this);
    QWidget::childEvent(event);
}

bool TControlBar::eventFilter(QObject *watched, QEvent *event)
{
    auto *band = qobject_cast<QWidget *>(watched);
    // The parent test matters because the filter stays installed on a band that has been moved to
    // another parent.
    if (band && AutoDrag && band->parentWidget() == this) {
        if (event->type() == QEvent::MouseButtonPress) {
            auto *me = static_cast<QMouseEvent *>(event);
            if (me->button() == Qt::LeftButton && (me->modifiers() & Qt::AltModifier))
                dragOffset_ = me->position().toPoint();
        } else if (event->type() == QEvent::MouseMove) {
            auto *me = static_cast<QMouseEvent *>(event);
            if ((me->buttons() & Qt::LeftButton) && (me->modifiers() & Qt::AltModifier)) {
                // Keeps the grabbed point under the pointer. A band at (50, 10) gripped at (5, 4),
                // with the pointer now at (25, 4) inside it, maps to (75, 14) in the bar and moves
                // to (70, 10). Returning true keeps the move from the band's own handling.
                band->move(band->mapToParent(me->position().toPoint()) - dragOffset_);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------- windows

void UpdateVisibleForms()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && !qobject_cast<QMdiSubWindow *>(w))
            w->update();
}

void SetComponentsVisible(const QObject *Owner, bool Visible, const TClassList &Classes)
{
    // Reaches direct children alone, and an empty Classes changes nothing, unlike in the enable
    // passes.
    if (!Owner)
        return;
    for (QObject *c : Owner->children())
        if (auto *w = qobject_cast<QWidget *>(c); w && matches(w, Classes))
            w->setVisible(Visible);
}

bool IsWindowButtonForm(const QWidget *Form)
{
    // A window of its own (a window with an owner is still one; a form inside
    // another control or an MDI frame is not); menus, tips and splash screens
    // never count.
    if (!Form || Form == kw::widgets::mainForm() || !Form->isWindow() || Form->windowTitle().isEmpty())
        return false;
    const Qt::WindowType type = Form->windowType();
    return type != Qt::Popup && type != Qt::ToolTip && type != Qt::SplashScreen;
}

QWidget *GetParentForm(const QWidget *Control)
{
    auto *w = const_cast<QWidget *>(Control);
    while (w && !w->isWindow()) {
        // Checked before climbing further; otherwise the walk would leave the MDI frame and end at
        // the window around it.
        if (qobject_cast<QMdiSubWindow *>(w->parentWidget()))
            return w;
        w = w->parentWidget();
    }
    return w;
}

bool IsApplicationInactive()
{
    if (QGuiApplication::applicationState() != Qt::ApplicationActive)
        return true;
    QWidget *main = kw::widgets::mainForm();
    // With no main form, an active application does not count as inactive.
    return main && (main->isMinimized() || main->isHidden());
}

namespace {
QMdiArea *mdiAreaOfMainForm()
{
    auto *main = qobject_cast<QMainWindow *>(kw::widgets::mainForm());
    // The main form counts as MDI when its central widget is itself a QMdiArea; an area nested
    // deeper is not found.
    return main ? qobject_cast<QMdiArea *>(main->centralWidget()) : nullptr;
}
}  // namespace

bool IsMainFormMDI()
{
    return mdiAreaOfMainForm() != nullptr;
}

namespace {
// A new child window's size: a window of fixed size (a dialog whose layout fixes it) keeps
// exactly its size; another the size the user left it at, else a fair share of the window
// area (three quarters, at least 640 x 480 and at least what the window itself asks for);
// never more than the area, and no part of it outside the area.
void sizeNewChildWindow(QMdiArea *area, QMdiSubWindow *sub, QWidget *form)
{
    const QSize room = area->viewport()->size();
    // A hidden main form or a very small area gives no useful measure, so the frame keeps the size
    // the area gave it.
    if (!kw::widgets::mainForm()->isVisible() || room.width() < 200 || room.height() < 150)
        return;
    // Activating the layout brings the form's size limits up to date; without it a dialog fixed by
    // its layout could fail the test for equal minimum and maximum.
    if (QLayout *layout = form->layout())
        layout->activate();
    const bool fixed = form->minimumSize() == form->maximumSize();
    const QString section = form->objectName();
    TMemIniFile &placements = kw::detail::formPlacements();
    // A form without an object name has no section to read, so it counts as having no saved size.
    const int savedW = section.isEmpty() ? 0 : placements.ReadInteger(section, QStringLiteral("Width"), 0);
    const int savedH = section.isEmpty() ? 0 : placements.ReadInteger(section, QStringLiteral("Height"), 0);
    QSize content;
    if (fixed) {
        content = form->minimumSize();
    } else if (savedW > 0 && savedH > 0) {
        content = QSize(savedW, savedH);
    } else {
        // A size set explicitly is respected; otherwise the form may still have a meaningless
        // default size, and its hint is used. In an area of 1000 x 700, a form asking for 400 x
        // 300 gets 750 x 525; in one of 700 x 500 the lower limits apply and it gets 640 x 480.
        const QSize own = form->testAttribute(Qt::WA_Resized) ? form->size() : form->sizeHint();
        content = own.expandedTo(form->minimumSizeHint())
                      .expandedTo(QSize(std::max(640, room.width() * 3 / 4), std::max(480, room.height() * 3 / 4)));
    }
    // The sizes so far are those of the form alone, so the frame's borders and title are added
    // before limiting the whole to the area.
    const QMargins m = sub->contentsMargins();
    const QSize frame(m.left() + m.right(), m.top() + m.bottom());
    sub->resize((content + frame).boundedTo(room));
    // The area placed the window by its first, smaller size: keep the grown one inside.
    const QPoint at(std::clamp(sub->x(), 0, room.width() - sub->width()),
                    std::clamp(sub->y(), 0, room.height() - sub->height()));
    if (at != sub->pos())
        sub->move(at);
}
}  // namespace

namespace {
// A form and its child-window frame are one window. A dialog form left alone in an
// MDI area would go without its frame: Esc that no control of it took rejects the
// dialog, which hides (or deletes) the form and leaves an empty frame in the area and
// in the window list. So Esc there closes the frame, which asks the form as the
// frame's close button does; and a form that hides or deletes itself by any other way
// (done(), close()) takes its frame with it.
class TMdiFrameKeeper : public QObject
{
public:
    // The keeper is a child of the frame and goes with it. Both pointers are guarded because form
    // and frame can disappear in either order.
    TMdiFrameKeeper(QMdiSubWindow *Sub, QWidget *Form) : QObject(Sub), FSub(Sub), FForm(Form)
    {
        Form->installEventFilter(this);
        // The close is queued so that it runs after the form's destructor has finished, and the
        // lambda has its own guarded copy in case the frame is gone by then.
        connect(Form, &QObject::destroyed, this, [sub = FSub] {
            if (sub)
                QMetaObject::invokeMethod(sub, &QWidget::close, Qt::QueuedConnection);
        });
    }

protected:
    bool eventFilter(QObject *Watched, QEvent *Event) override
    {
        if (Watched != FForm || !FSub)
            return QObject::eventFilter(Watched, Event);
        if (Event->type() == QEvent::KeyPress && qobject_cast<QDialog *>(FForm)) {
            auto *key = static_cast<QKeyEvent *>(Event);
            // The keypad flag is ignored, but Esc with Shift, Ctrl or another modifier goes on to
            // the dialog.
            if (key->key() == Qt::Key_Escape && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
                key->accept();
                FSub->close();
                // Swallowing the key keeps QDialog from rejecting the form as well.
                return true;
            }
        } else if (Event->type() == QEvent::HideToParent) {
            // The frame hides with the form, unless the frame hid it (minimised or
            // rolled up) or is closing (it closes the form first): looked at once the
            // hide is done.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // A form shown again before this queued check runs is no longer hidden, and
                    // its frame stays.
                    if (FSub && FForm && FForm->isHidden() && FSub->isVisible() && !FSub->isMinimized() &&
                        !FSub->isShaded())
                        FSub->hide();
                },
                Qt::QueuedConnection);
        }
        return QObject::eventFilter(Watched, Event);
    }

private:
    QPointer<QMdiSubWindow> FSub;
    QPointer<QWidget> FForm;
};
}  // namespace

// Brings the form in line with the main form: with an MDI area an unframed form gets a frame, and
// without one a framed form becomes a window of its own. In the other cases nothing changes, so
// calling it again is harmless.
void AdjustMDIChildStyle(QWidget *Form)
{
    if (!Form || !kw::widgets::mainForm())
        return;
    QMdiArea *area = mdiAreaOfMainForm();
    auto *sub = qobject_cast<QMdiSubWindow *>(Form->parentWidget());
    if (area && !sub) {
        sub = area->addSubWindow(Form);
        new TMdiFrameKeeper(sub, Form);
        sizeNewChildWindow(area, sub, Form);
    } else if (!area && sub) {
        // The form leaves the frame before the frame is deleted, since it would be destroyed as
        // its child. Changing the parent hides the form, so it has to be shown again afterwards.
        Form->setParent(nullptr, Qt::Window);
        sub->deleteLater();
    }
}

void CentreOverWindow(QWidget *Window, const QWidget *Over)
{
    if (!Window || !Over)
        return;
    // A window that was neither shown nor resized has no real size yet, so its hint stands in.
    const QSize size = Window->testAttribute(Qt::WA_Resized) ? Window->size() : Window->sizeHint();
    const QRect over = Over->frameGeometry();
    QPoint at = over.center() - QPoint(size.width() / 2, size.height() / 2);
    if (const QScreen *screen = Over->screen()) {
        const QRect room = screen->availableGeometry();
        // QRect::right() is the last column inside the rectangle, hence the added 1. On a screen
        // from 0 to 1919, a window 2000 wide would get an upper limit of -80; the inner max raises
        // it to 0, which keeps the limits in order for clamp and the window's left edge on screen.
        at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() + 1 - size.width())));
        at.setY(std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() + 1 - size.height())));
    }
    Window->move(at);
}

void TMoverMouse::GetMouseDown(QWidget *Sender, Qt::MouseButton Button, int X, int Y)
{
    if (Button != Qt::LeftButton)
        return;
    // Remembers the grip point, which GetMouseMove measures against.
    OldX = X;
    OldY = Y;
    if (Sender)
        Sender->update();
}

void TMoverMouse::GetMouseMove(QWidget *Sender, Qt::MouseButtons Buttons, int X, int Y)
{
    if (!(Buttons & Qt::LeftButton) || !Sender)
        return;
    // The coordinates are relative to Sender, which moves along, so the grip point is not updated:
    // a control at left 100 gripped at X 10, with the pointer now at X 25, goes to 115.
    Sender->move(Sender->x() + X - OldX, Sender->y() + Y - OldY);
}

// One instance is shared by all callers, so it holds the grip point of a single drag at a time.
TMoverMouse &MoverMouse()
{
    static TMoverMouse m;
    return m;
}
