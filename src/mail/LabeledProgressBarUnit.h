#pragma once

// A progress bar with two captions above it on the bar's parent: the position on the
// left ("ProgressLabel") and the maximum on the right ("MaxLabel"), both in bytes,
// refreshed every 100 ms. The values are 64-bit byte counts; the bar draws them on a
// fixed scale of its own.

#include <QPointer>
#include <QProgressBar>

class QLabel;
class QTimer;

class TLabeledProgressBar : public QProgressBar
{
    Q_OBJECT
public:
    explicit TLabeledProgressBar(QWidget *parent = nullptr);
    ~TLabeledProgressBar() override;

    qint64 Min() const { return min_; }
    qint64 Max() const { return max_; }
    qint64 Position() const { return position_; }
    void SetMin(qint64 Value);
    void SetMax(qint64 Value);
    void SetPosition(qint64 Value);

    // Creates whichever caption is missing, showing the bare number.
    void SetupInternalLabels();
    // The captions; nullptr once one has been deleted from outside.
    QLabel *ProgressLabel() const;
    QLabel *MaxLabel() const;
    QTimer *RefreshTimer() const { return timer_; }

public Q_SLOTS:
    // One refresh tick: the captions show "<n> байт" and are placed anew.
    void RefreshLabels();

protected:
    bool event(QEvent *e) override;
    void moveEvent(QMoveEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;

private:
    void placeLabels();
    void syncBar();
    void adoptLabels();

    QPointer<QLabel> progressLabel_;
    QPointer<QLabel> maxLabel_;
    QTimer *timer_ = nullptr;
    qint64 min_ = 0;
    qint64 max_ = 100;
    qint64 position_ = 0;
};
