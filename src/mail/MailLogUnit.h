#pragma once

// The mail progress window: every running mail thread in a list, the selected one's
// server, message, bytes, times, a pie of the whole run, a bar of the current
// message and the thread's own journal. It reads the threads' counters every 400 ms
// under the lock of the mail thread list, and goes away when no thread is left.

#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class TLabeledProgressBar;
class TMailProgressThread;

// A round gauge: the share of Progress in MaxValue as a filled pie with the
// percentage in the middle.
class TPieGauge : public QWidget
{
    Q_OBJECT
public:
    explicit TPieGauge(QWidget *parent = nullptr);
    qint64 MaxValue() const { return max_; }
    qint64 Progress() const { return progress_; }
    void SetMaxValue(qint64 Value);
    void SetProgress(qint64 Value);
    // Whole percent shown (0 while the maximum is 0).
    int PercentDone() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qint64 max_ = 100;
    qint64 progress_ = 0;
};

class TMailProgressForm : public QWidget
{
    Q_OBJECT
public:
    explicit TMailProgressForm(QWidget *parent = nullptr);
    ~TMailProgressForm() override;

    static TMailProgressForm *Instance();

    QTreeWidget *lvWorkingMailThreads = nullptr;
    QLabel *LabelServer = nullptr;
    QLabel *labelMessage = nullptr;
    QLabel *labelTransferred = nullptr;
    QLabel *labelElapsedEstimatedTime = nullptr;
    TPieGauge *Gauge = nullptr;
    TLabeledProgressBar *LabeledProgressBar = nullptr;
    QPlainTextEdit *memoJournal = nullptr;
    QTimer *ThreadUpdateInfoTimer = nullptr;

    bool HideOnMinimizeApp = false;

    // The row of that thread, nullptr when it has none.
    QTreeWidgetItem *RowOf(const TMailProgressThread *Thread) const;

public Q_SLOTS:
    // One refresh (the timer's tick): rows, details and whether the window stays.
    void ThreadUpdateInfoTimerTimer();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *barBand_ = nullptr;
    void fillRow(QTreeWidgetItem *row, TMailProgressThread *thread);
    void fillDetails(TMailProgressThread *thread);
    QStringList journal_;
};

// The progress window, created (and shown) when there is none.
TMailProgressForm *GetMailProgressForm();
