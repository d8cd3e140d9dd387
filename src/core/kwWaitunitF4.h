#pragma once
// The wait window itself: a borderless 400 x 75 window with the text, a grey
// second line, the elapsed time, a stop button and a gradient progress bar.

#include "core/kwWaitUnit1.h"

#include <QElapsedTimer>
#include <QTimer>
#include <memory>

class QFrame;
class QLabel;
class QMenu;
class QAction;
class QProgressBar;
class QToolButton;

class TWaitForm4 : public TWaitForm
{
    Q_OBJECT
public:
    explicit TWaitForm4(TMyWait *wait, QWidget *parent = nullptr);
    ~TWaitForm4() override;

    void ShowProgress() override;
    void HideProgress() override;
    void RefreshData() override;
    QWidget *GetProgressControl() const override;
    // Applies every pending change now.
    void RefreshNow();

    QLabel *LabText = nullptr;
    QLabel *LabAdvancedText = nullptr;
    QLabel *LabTimer = nullptr;
    QToolButton *BtnStop = nullptr;
    QFrame *ProgressBarPanel = nullptr;
    QProgressBar *ProgressBar = nullptr;
    QFrame *PanelBottom = nullptr;
    QMenu *PopupMenu1 = nullptr;
    QAction *NStop = nullptr;

    void UpdateElapsedTimeLabel();
    bool HoldsWaitCursor() const { return bool(WaitC); }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void place();
    int INRefresh = 0;
    std::unique_ptr<TWaitCursor> WaitC;
    QTimer TimerShowTime;
    QTimer pendingRefresh_;
    QElapsedTimer lastRefresh_;
};
