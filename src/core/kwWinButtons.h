#pragma once
// A task bar of the program's own windows: a panel (in the main window's
// status line) carries one flat button per open child window; the button
// shows the window's picture and caption, looks pressed while its window is
// active, brings its window up on a click and offers minimise, maximise,
// restore and close in its popup menu.
//
// CheckWinButtons prepares the panel on first use (it is marked with the tag
// WinButtonsTag, which is how the active-window change finds it again) and
// brings its buttons in step with the windows: a button appears when its
// window is first active and goes when its window is freed.

#include "platform/widgets/TColor.h"

#include <QMenu>
#include <QPointer>
#include <QWidget>

constexpr int WinButtonsTag = 1426664;
constexpr int WinButtonsReserve = 200;   // pixels of the window width left free
constexpr int WinButtonMaxWidth = 200;   // the widest button
extern TColor WinButtonColor;            // clNone: the button's own colour
extern TColor WinButtonDownColor;        // clNone: the background darkened
extern TColor WinButtonFrameColor;       // clNone: the down colour darkened

class TFormBtn : public QWidget
{
    Q_OBJECT
public:
    TFormBtn(QWidget *Panel, QWidget *Form);
    ~TFormBtn() override;

    // The window the button stands for (null once it is freed).
    QWidget *Form() const { return FForm; }
    // The caption the button shows (the window's caption).
    const QString &Hint() const { return FHint; }
    void SetHint(const QString &Value);
    // Pressed: the button's window is the active one.
    bool GetDown() const;
    // Brings the window up (restored when minimised) and updates the panel.
    void WinButtonClick();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void formGone();

    QPointer<QWidget> FForm;
    QString FHint;
    bool FDestroying = false;
};

// The shared popup menu of the buttons.
class TpopupMenuWind : public QMenu
{
    Q_OBJECT
public:
    explicit TpopupMenuWind(QWidget *parent = nullptr);
    // Clicks the button (its window comes up first) and shows the menu for it.
    void PopupFor(TFormBtn *Button, const QPoint &GlobalPos);
    TFormBtn *PopupButton() const { return FButton; }
    void SetPopupButton(TFormBtn *Button) { FButton = Button; }

    QAction *ItemMinimize() const { return FMinimize; }
    QAction *ItemMaximize() const { return FMaximize; }
    QAction *ItemRestore() const { return FRestore; }
    QAction *ItemClose() const { return FClose; }

private:
    QPointer<TFormBtn> FButton;
    QAction *FMinimize;
    QAction *FMaximize;
    QAction *FRestore;
    QAction *FClose;
};

// The program-wide listener of active-window changes and of the resizing of
// the panel's window.
class TabstrClass : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    void ActiveFormChange();
    void WinButtonsResize(QObject *Sender);
    // Follows the active MDI child of the area as well.
    void WatchMdiArea(class QMdiArea *Area);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

// Raises "В функции CheckWinButtons необходимо указать непустой параметр
// WinButtons" for a null panel.
void CheckWinButtons(QWidget *WinButtons);

// The buttons of a panel, left to right.
QList<TFormBtn *> WinButtonsOf(const QWidget *Panel);
// The shared popup menu and the listener (made on first use).
TpopupMenuWind *WinButtonsPopupMenu();
TabstrClass *WinButtonsTabstr();
// The window whose button looks pressed: the active window, or for an MDI
// main window its active child.
QWidget *WinButtonsActiveForm();
