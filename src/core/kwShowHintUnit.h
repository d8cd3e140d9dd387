#pragma once
// Desktop alerts: small non-activating windows in a column at the top right of
// the main window's screen, with a header, a plain text, an icon and colours
// by kind, a pin, a menu (copy, close, close all) and an optional command line
// that runs when the text is clicked.

#include "platform/widgets/Dialogs.h"
#include "platform/widgets/TColor.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <QWidget>

class QLabel;
class QMenu;
class QScrollArea;
class QToolButton;
class TDesktopAlert;
class TmyDesktopAlertStack;

// When True alerts have no icons and flat colours (set at start-up).
extern bool SimpleAlerts;

// Default display time of an alert, in milliseconds.
constexpr int DefaultAlertDisplayMs = 10000;

// Per-alert companion holding the command line and the alert's handlers.
class TDesktopAlertHelper : public QObject
{
    Q_OBJECT
public:
    // Throws std::runtime_error when AOwner is not a desktop alert.
    explicit TDesktopAlertHelper(QObject *AOwner);

    QString CommandLine() const { return FCommandLine; }
    void SetCommandLine(const QString &value) { FCommandLine = value; }

    TDesktopAlert *Alert() const;

    void DesktopAlertDoMessageClick();
    void DesktopAlertCopy();
    void DesktopalertDoMouseLeave();
    void DesktopAlertDoPinButtonClick();
    // With a sender (the menu) the call is deferred; without, it closes all.
    void DesktopAlertCloseHints(QObject *Sender);
    // The deferred run of a command: Sender is the TCommandData.
    static void DesktopAlertDoCommandLine(QObject *Sender);

private:
    QString FCommandLine;
};

// Carries a command line to its deferred run, which frees it.
class TCommandData : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    QString CommandLine;
};

// One alert window.
class TDesktopAlert : public QWidget
{
    Q_OBJECT
public:
    explicit TDesktopAlert(QWidget *parent = nullptr);
    ~TDesktopAlert() override;

    QString HeaderText() const;
    void SetHeaderText(const QString &text);
    QString MessageText() const;
    void SetMessageText(const QString &text);
    void SetIcon(const QPixmap &icon);  // a null pixmap removes the icon
    bool HasIcon() const;
    QPixmap Icon() const;

    void SetCaptionColors(TColor from, TColor to);
    void SetWindowColors(TColor from, TColor to);
    void SetFrameColor(TColor color);  // clNone: no frame of its own
    TColor CaptionFrom() const { return captionFrom_; }
    TColor CaptionTo() const { return captionTo_; }
    TColor WindowFrom() const { return windowFrom_; }
    TColor WindowTo() const { return windowTo_; }
    TColor FrameColor() const { return frame_; }

    // Display time in ms; 0 keeps the alert until it is closed.
    int DisplayDuration() const { return duration_; }
    void SetDisplayDuration(int ms);
    // A duration kept while the alert is parked below the screen.
    int Data() const { return data_; }
    void SetData(int value) { data_ = value; }

    // Pinned (1) or not (0), as the form's tag.
    int Tag() const { return tag_; }
    void SetTag(int value) { tag_ = value; }
    bool MovedByUser() const { return movedByUser_; }

    void SetClickable(bool value) { clickable_ = value; }
    bool Clickable() const { return clickable_; }

    TDesktopAlertHelper *Helper() const;
    QMenu *PopupMenu() const { return menu_; }
    QToolButton *PinButton() const { return pinButton_; }
    QToolButton *DropDownButton() const { return dropButton_; }
    // Where the text sits in the window (the message label scrolls inside it).
    QRect MessageArea() const;
    // Height of the coloured caption that holds the header (taller for a
    // header of several lines).
    int CaptionHeight() const;
    QLabel *MessageLabel() const { return messageLabel_; }
    QLabel *HeaderLabel() const { return headerLabel_; }

    // The stack that places the alert: the library-wide one unless another
    // is chosen before Execute. The stack must outlive its alerts.
    TmyDesktopAlertStack *Stack() const;
    void SetStack(TmyDesktopAlertStack *stack);

    // Shows the alert through the stack with its start animation.
    void Execute();
    // Starts the display count again (after a change of text or time).
    void RestartDisplay();
    // Pauses / resumes the display count.
    void StopDisplayTimer();
    // The end animation, after which the alert closes and frees itself.
    void StartEndAnimation();
    bool Closing() const { return closing_; }
    // Fading out before it closes.
    bool Ending() const { return ending_; }
    // Closes at once, without the end animation.
    void CloseNow();
    // True when the alert closed itself (its close button, its display time,
    // CloseNow, closing all alerts); false when something else closed the
    // window, such as the application closing every window as it quits.
    bool CloseRequested() const { return closeRequested_; }

    // Fits the header and text into the window (the header gives its room to a
    // long text when it is empty). The text's lines break between words; what
    // does not fit scrolls, nothing is cut.
    void FitText();
    // Grows (or shrinks) the window to its text wrapped at the window's width:
    // at least the usual height, at most MaxHeight(); a text taller than that
    // scrolls.
    void FitHeight();
    int MaxHeight() const;
    // True when the text does not fit the window and scrolls: taller than it,
    // or with a word wider than a line.
    bool TextScrolls() const;

Q_SIGNALS:
    void MessageClicked();
    // The window closes (by the user, its display time, or a program call);
    // the alert is still whole when this is sent.
    void Closed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void animationStep();
    void layoutChildren();

    QLabel *headerLabel_ = nullptr;
    QLabel *messageLabel_ = nullptr;
    QScrollArea *messageArea_ = nullptr;
    QLabel *iconLabel_ = nullptr;
    QToolButton *pinButton_ = nullptr;
    QToolButton *dropButton_ = nullptr;
    QToolButton *closeButton_ = nullptr;
    QMenu *menu_ = nullptr;
    QTimer displayTimer_;
    QTimer animationTimer_;
    int animationStep_ = 0;
    bool textTall_ = false;
    bool textWide_ = false;
    bool ending_ = false;
    bool closing_ = false;
    bool closeRequested_ = false;
    bool inStack_ = false;
    TColor captionFrom_ = clBtnHighlight, captionTo_ = clBtnFace;
    TColor windowFrom_ = clBtnHighlight, windowTo_ = clBtnFace;
    TColor frame_ = clNone;
    int duration_ = DefaultAlertDisplayMs;
    int data_ = 0;
    int tag_ = 0;
    bool movedByUser_ = false;
    bool clickable_ = false;
    bool mouseInside_ = false;
    QPoint dragStart_;
    TmyDesktopAlertStack *stack_ = nullptr;
    friend class TmyDesktopAlertStack;
};

// The column of open alerts at the top right of the main window's screen.
// A stack of another placement derives from it and overrides the two
// placing calls.
class TmyDesktopAlertStack : public QObject
{
    Q_OBJECT
public:
    TmyDesktopAlertStack();
    ~TmyDesktopAlertStack() override;

    void Add(TDesktopAlert *alert);
    // Takes the alert out and re-lays the column 310 ms after the last removal.
    void Remove(TDesktopAlert *alert);
    virtual void UpdatePositions();
    // Puts a newly shown alert below the column (also while a re-layout waits).
    virtual void PlaceNew(TDesktopAlert *alert);

    int Count() const { return int(items_.size()); }
    TDesktopAlert *Item(int index) const { return items_.value(index); }
    bool RemovePending() const { return FRemove; }

private:
    QList<QPointer<TDesktopAlert>> items_;
    bool FRemove = false;
    QTimer FTimer;
};

// The library-wide stack.
TmyDesktopAlertStack &AlertStack();

TDesktopAlert *PrepareHint(const QString &Msg, const QString &Header = QString(), int Sec = -1,
                           TMsgDlgType HintType = mtCustom, const QString &CommandLine = QString());
TDesktopAlert *CreateHint(const QString &Msg, const QString &Header = QString(), int Sec = -1,
                          TMsgDlgType HintType = mtCustom, const QString &CommandLine = QString());
TDesktopAlert *RefreshHint(const QString &Msg, const QString &Header = QString(), int Sec = -1,
                           TMsgDlgType HintType = mtCustom, const QString &CommandLine = QString());

TDesktopAlert *PrepareHintW(const QString &Msg, const QString &Header = QString(), int Sec = -1,
                            const QString &CommandLine = QString());
TDesktopAlert *PrepareHintE(const QString &Msg, const QString &Header = QString(), int Sec = -1,
                            const QString &CommandLine = QString());
TDesktopAlert *PrepareHintI(const QString &Msg, const QString &Header = QString(), int Sec = -1,
                            const QString &CommandLine = QString());
TDesktopAlert *PrepareHintC(const QString &Msg, const QString &Header = QString(), int Sec = -1,
                            const QString &CommandLine = QString());
TDesktopAlert *CreateHintW(const QString &Msg, const QString &Header = QString(), int Sec = -1,
                           const QString &CommandLine = QString());
TDesktopAlert *CreateHintE(const QString &Msg, const QString &Header = QString(), int Sec = -1,
                           const QString &CommandLine = QString());
TDesktopAlert *CreateHintI(const QString &Msg, const QString &Header = QString(), int Sec = -1,
                           const QString &CommandLine = QString());
TDesktopAlert *CreateHintC(const QString &Msg, const QString &Header = QString(), int Sec = -1,
                           const QString &CommandLine = QString());

// The open alert (not closing) with exactly this text and header, or nullptr:
// a caller that reports the same failure again can restart that one instead
// of stacking a copy of it.
TDesktopAlert *FindHint(const QString &Msg, const QString &Header);

// Makes failures of the deferred-call queue show as error alerts (done at
// start-up; callable again after someone else took the handler).
void InstallAlertErrorHandler();

// Closes every open alert, the newest first.
void CloseHints();
int GetHintsCount();

namespace kw::detail {
// Pin images: 0 the pin, 1 the pressed pin (16 x 16).
QPixmap alertPinImage(int index);
// Steps of the start and end animations (30 by default, 10 ms each); tests
// set 0 to show and close at once.
void setAlertAnimationSteps(int steps);
int alertAnimationSteps();
}  // namespace kw::detail
