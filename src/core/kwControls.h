#pragma once
// Routines for windows and controls: searches over the object tree by class,
// enable passes that keep the old state, anchoring controls to a holder's
// size, control-bar band layouts in "Controlbars.ini", opening windows under
// the hourglass and small tests about the application's windows.
//
// "Owned components" are an object's direct QObject children; "controls" are
// the widget tree; a class list is a list of meta-objects and an object
// matches it when it is of, or derives from, one of them.

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QWidget>
#include <climits>

class TkwIniFile;

using TClassList = QList<const QMetaObject *>;
using TControlList = QList<QWidget *>;

// Position of the first class in Classes the object matches, -1 when none.
int IndexOfClass(const QObject *Component, const TClassList &Classes);
int IndexOfControl(const QWidget *Control, const TControlList &List);

// The first direct child of Owner matching Classes (and Name, ignoring case,
// when not empty) that comes after After.
QObject *FindComponentOfClass(const QObject *Owner, const TClassList &Classes,
                              const QObject *After = nullptr, const QString &Name = QString());
template <class T>
T *FindComponentOfClass(const QObject *Owner, const QObject *After = nullptr, const QString &Name = QString())
{
    return static_cast<T *>(FindComponentOfClass(Owner, {&T::staticMetaObject}, After, Name));
}

// The first child widget, depth first in child order, matching Classes, Name
// (null = any, ignoring case) and Tag (INT_MAX = any; the widget's "Tag"
// property, 0 when unset) after After; with Recursive the search descends.
QWidget *FindControlOfClass(const QWidget *Parent, const TClassList &Classes, int Tag = INT_MAX,
                            const QString &Name = QString(), const QWidget *After = nullptr,
                            bool Recursive = true);

// For each direct child of Owner matching OwnerClasses, the first object it
// owns matching Classes; the first hit.
QObject *FindApplicationComponent(const QObject *Owner, const TClassList &Classes,
                                  const TClassList &OwnerClasses);

// The first top-level window of that class after After (visible ones only when
// asked), in the order the windows were first shown or created.
QWidget *FindFormOfClass(const QMetaObject *FormClass, const QWidget *After = nullptr,
                         bool OnlyVisible = false);

// The "Tag" property of an object (0 when unset).
int ControlTag(const QObject *object);
void SetControlTag(QObject *object, int tag);

// Enable passes. Mode: 0 disable, 1 enable, 2 keep the old state and disable,
// 3 keep the old state and enable, 4 restore the kept state.
void EnableControls(QWidget *Parent, int Mode, const TClassList &Classes = {}, bool Recursive = true);
void EnableControlsEx(QWidget *Parent, int Mode, const TClassList &Classes, bool Recursive,
                      const TClassList &ExcludeClasses);
void EnableControlsWorker(QWidget *Parent, int Mode, const TClassList &Classes, bool Recursive,
                          const TControlList &ExcludeControls, const TClassList &ExcludeClasses);
void SetControlsEnabled(QWidget *Parent, int Mode, const TControlList &Only, const TControlList &Except,
                        bool Recursive);
// The kept Enabled state of a control: -1 never kept, else 0 or 1.
int KeptEnabledState(const QWidget *control);

// The first coordinates of a control, taken when the helper is created.
class TControlCoordHelper : public QObject
{
    Q_OBJECT
public:
    // Throws when AOwner is not a widget.
    explicit TControlCoordHelper(QObject *AOwner);
    void SaveParams();
    int FirstLeft() const { return FFirstLeft; }
    int FirstTop() const { return FFirstTop; }
    int FirstWidth() const { return FFirstWidth; }
    int FirstHeight() const { return FFirstHeight; }
    int FirstClientWidth() const { return FFirstClientWidth; }
    int FirstClientHeight() const { return FFirstClientHeight; }

private:
    int FFirstLeft = 0, FFirstTop = 0, FFirstWidth = 0, FFirstHeight = 0;
    int FFirstClientWidth = 0, FFirstClientHeight = 0;
};

void CreateCoordHelpers(QWidget *Control);
// Move bits: 1 left, 2 top, 4 width, 8 height; the same Half bits halve the change.
void AnchorControl(QWidget *Control, QWidget *Holder, int Move, int Half);
void AnchorChildControls(QWidget *Parent, const TControlList &Exclude, QWidget *Holder, int Move, int Half);

// A bar whose bands (its child widgets) stand where the user put them.
class TControlBar : public QWidget
{
    Q_OBJECT
public:
    explicit TControlBar(QWidget *parent = nullptr);
    bool AutoDock = true;
    bool AutoDrag = true;
    // The bands in order.
    TControlList Bands() const;
    // The window the bar belongs to (its owner), nullptr for a bar of its own.
    QWidget *OwnerForm() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void childEvent(QChildEvent *event) override;

private:
    QPoint dragOffset_;
};

// Full name of "Controlbars.ini" in the settings folder ("Toolbars.ini" is
// renamed to it the first time when only the old file exists).
QString ControlBarsIniFileName();
void SaveControlBar(TControlBar *Bar, const QString &SectionSuffix = QString());
void RestoreControlBar(TControlBar *Bar, bool RestoreVisible, const TControlList &AlwaysVisible,
                       const QString &SectionSuffix = QString());
void RestoreControlBar(TControlBar *Bar, bool RestoreVisible, const QString &SectionSuffix = QString());
// Erases the bar's section (with the same suffix that saving used).
void DeleteControlBarSettings(TControlBar *Bar, const QString &SectionSuffix = QString());

// Creates a window under the hourglass; shows it when ShowIt, minimises it
// when Minimized, then repaints the visible windows.
template <class TForm>
TForm *CreateAndShowForm(QWidget *Owner = nullptr, bool ShowIt = true, bool Minimized = false);
void UpdateVisibleForms();
void SetComponentsVisible(const QObject *Owner, bool Visible, const TClassList &Classes);
bool IsWindowButtonForm(const QWidget *Form);
// The window a control stands on: its top-level window, or the form inside an
// MDI child frame; nullptr for nullptr.
QWidget *GetParentForm(const QWidget *Control);
bool IsApplicationInactive();
bool IsMainFormMDI();
void AdjustMDIChildStyle(QWidget *Form);
// Moves a window of its own (not shown yet, or shown) so that its centre lies on the
// centre of Over, kept on Over's screen.
void CentreOverWindow(QWidget *Window, const QWidget *Over);
inline int IfThenInt(bool Condition, int TrueValue, int FalseValue) { return Condition ? TrueValue : FalseValue; }

// Lets a control be dragged with the left mouse button.
class TMoverMouse
{
public:
    int OldX = 0, OldY = 0;
    void GetMouseDown(QWidget *Sender, Qt::MouseButton Button, int X, int Y);
    void GetMouseMove(QWidget *Sender, Qt::MouseButtons Buttons, int X, int Y);
};
TMoverMouse &MoverMouse();

namespace kw::detail {
// Registers a top-level window in first-shown order (done for every window the
// program shows).
void noteTopLevelWindow(QWidget *window);
QList<QWidget *> orderedTopLevelWindows();
QWidget *prepareCreatedForm(QWidget *form, bool ShowIt, bool Minimized);
}  // namespace kw::detail

#include "core/kwCursorUnit.h"

template <class TForm>
TForm *CreateAndShowForm(QWidget *Owner, bool ShowIt, bool Minimized)
{
    TWaitCursor wait;
    auto *form = new TForm(Owner);
    if (Owner)
        form->setWindowFlag(Qt::Window, true);
    kw::detail::prepareCreatedForm(form, ShowIt, Minimized);
    return form;
}
