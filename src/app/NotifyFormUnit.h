#pragma once

// Notification alerts: rows that background work of any workstation writes
// into NOTIFY_LOGS (TDM::CreateNotify) become desktop alerts here, one at a
// time, newest first, in a stack of their own at the bottom right of the main
// window's screen. Closing an alert marks its row read; 100 ms later the next
// unread row is shown. "Закрыть все" marks every unread row read.
//
// An alert shows its whole text: it is as wide as the text's longest line up
// to half the work area, and as tall as the text with its lines broken between
// words, up to a third of the work area; a longer text scrolls in it. The
// column of alerts stays inside the work area without any alert covering
// another: a row that would not fit waits unread.
//
// The data module calls ShowLastNotify (through TDMHooks::ShowLastNotify)
// after every connection and on the database event "NOTIFY_LOGS_INSERT".
// Database errors of ShowLastNotify reach the caller; no alert is made before
// the row has been read whole.

#include "core/kwShowHintUnit.h"
#include "platform/rtl/DateTime.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>

class QMenu;
class TFbDataSet;

// Corners a stack of alerts can fill.
enum TAlertStackPosition { spTopLeft, spTopRight, spBottomLeft, spBottomRight };

// A stack that places its showing alerts flush with the edges of the main
// window's work area, in one of the four corners.
class TNotifyDesktopAlertStack : public TmyDesktopAlertStack
{
    Q_OBJECT
public:
    explicit TNotifyDesktopAlertStack(TAlertStackPosition position = spBottomRight);

    TAlertStackPosition Position() const { return FPosition; }
    void SetPosition(TAlertStackPosition value) { FPosition = value; }

    void UpdatePositions() override;
    void PlaceNew(TDesktopAlert *alert) override;

private:
    void place(TDesktopAlert *extra);
    TAlertStackPosition FPosition;
};

// The row an alert shows (a child of the alert).
class TNotifyHintData : public QObject
{
    Q_OBJECT
public:
    explicit TNotifyHintData(qint64 id, QObject *parent = nullptr) : QObject(parent), ID(id) {}
    qint64 ID = 0;
};

class TNotifyManager : public QObject
{
    Q_OBJECT
public:
    TNotifyManager();
    ~TNotifyManager() override;

    // Shows unread rows until NumberOfNotifies alerts are on the screen, no
    // unread row is left or the next alert would not fit in the column. Needs
    // the data module (DM) connected.
    void ShowLastNotify(int NumberOfNotifies);
    // Marks the row read when the data set holds it; a row gone meanwhile
    // changes nothing.
    void MarkNotifyAsRead(qint64 ID);
    bool IsNotifyShown(qint64 ID) const;
    // "Закрыть все": every unread row becomes read, every alert closes.
    void CloseAllNotifies();
    // An alert of the stack closes: its row is marked read and the timer
    // shows the next row.
    void AlertClosed(TDesktopAlert *Alert);

    TNotifyDesktopAlertStack *AlertStack() const { return FAlertStack.get(); }
    TFbDataSet *DataSet() const { return FDS.get(); }
    QTimer *AlertAfterCloseTimer() { return &FAlertAfterCloseTimer; }
    // The alert showing that row, or nullptr.
    TDesktopAlert *FindAlert(qint64 ID) const;

    static constexpr int AfterCloseInterval = 100;
    // Size of a notification alert before it is fitted to its text.
    static constexpr int DefaultAlertWidth = 329;
    static constexpr int DefaultAlertHeight = 76;

private:
    void bindToDataModule();
    TDesktopAlert *buildAlert(qint64 id, const QString &header, const QString &message, int kind);
    void fitSize(TDesktopAlert *alert);

    std::unique_ptr<TFbDataSet> FDS;
    std::unique_ptr<TNotifyDesktopAlertStack> FAlertStack;
    QTimer FAlertAfterCloseTimer;
};

// The manager of the process, made on first use (needs the application).
TNotifyManager *GetNotifyManager();
// Frees the manager (its alerts close without marking their rows); the next
// GetNotifyManager makes a new one.
void FreeNotifyManager();

// The alert's header of a row: "От: " + sender (a quoted display name gives
// the name alone), or "Тема:" + subject without a sender, then " <" + the
// creation time + ">", and with both a new line and "Тема:" + subject.
QString NotifyHeader(const QString &Sender, const QString &Subject, const QString &Created);
// The sender as the header shows it.
QString NotifySenderName(const QString &Sender);

// Points TDMHooks::ShowLastNotify at the manager (called at start-up).
void InstallNotifyAlerts();
