/*
 * Shows 64-bit byte counts on a QProgressBar, with two caption labels that are siblings of the bar
 * rather than its children. The setters store a value and redraw the bar at once, while the
 * caption texts follow on the next timer tick. Because the labels stand on the parent, the bar
 * must move, reparent and delete them itself.
 */
#include "mail/LabeledProgressBarUnit.h"

#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <algorithm>

namespace {
// QProgressBar works in int, too small for large byte counts, so positions are scaled to 0..10000.
constexpr int kScale = 10000;
}

TLabeledProgressBar::TLabeledProgressBar(QWidget *parent) : QProgressBar(parent)
{
    setTextVisible(false);
    setRange(0, kScale);
    syncBar();
    SetupInternalLabels();
    adoptLabels();
    timer_ = new QTimer(this);
    timer_->setInterval(100);
    connect(timer_, &QTimer::timeout, this, &TLabeledProgressBar::RefreshLabels);
    timer_->start();
}

QLabel *TLabeledProgressBar::ProgressLabel() const
{
    return progressLabel_;
}

QLabel *TLabeledProgressBar::MaxLabel() const
{
    return maxLabel_;
}

// The pointers are QPointers, so a label already deleted elsewhere reads as null, and deleting
// null does nothing.
TLabeledProgressBar::~TLabeledProgressBar()
{
    // The captions belong to the bar even though they stand on its parent.
    delete progressLabel_.data();
    delete maxLabel_.data();
}

void TLabeledProgressBar::SetMin(qint64 Value)
{
    min_ = Value;
    syncBar();
}

void TLabeledProgressBar::SetMax(qint64 Value)
{
    max_ = Value;
    syncBar();
}

void TLabeledProgressBar::SetPosition(qint64 Value)
{
    position_ = Value;
    syncBar();
}

// With 0 to 5000000000 and position 1250000000 the bar stands at 2500. A position outside the
// limits is clamped, and an empty or reversed range shows 0 instead of dividing by zero.
void TLabeledProgressBar::syncBar()
{
    const qint64 span = max_ - min_;
    qint64 v = 0;
    if (span > 0)
        v = std::clamp<qint64>((position_ - min_) * kScale / span, 0, kScale);
    setValue(int(v));
}

void TLabeledProgressBar::SetupInternalLabels()
{
    if (!progressLabel_) {
        progressLabel_ = new QLabel(parentWidget());
        progressLabel_->setObjectName(QStringLiteral("ProgressLabel"));
        progressLabel_->setText(QString::number(position_));
        progressLabel_->adjustSize();
    }
    if (!maxLabel_) {
        maxLabel_ = new QLabel(parentWidget());
        maxLabel_->setObjectName(QStringLiteral("MaxLabel"));
        maxLabel_->setText(QString::number(max_));
        maxLabel_->adjustSize();
    }
}

// Moves the captions to the bar's present parent. setParent hides a widget, so show() has to
// follow; without a parent they stay hidden, as each would otherwise open as a window of its own.
void TLabeledProgressBar::adoptLabels()
{
    if (!progressLabel_ || !maxLabel_)
        return;
    QWidget *p = parentWidget();
    for (QLabel *label : {progressLabel_.data(), maxLabel_.data()}) {
        if (label->parentWidget() != p)
            label->setParent(p);
        if (p)
            label->show();
    }
    placeLabels();
}

bool TLabeledProgressBar::event(QEvent *e)
{
    const bool result = QProgressBar::event(e);
    // Handled after the base class, when parentWidget() already gives the new parent.
    if (e->type() == QEvent::ParentChange)
        adoptLabels();
    return result;
}

void TLabeledProgressBar::moveEvent(QMoveEvent *e)
{
    QProgressBar::moveEvent(e);
    placeLabels();
}

void TLabeledProgressBar::resizeEvent(QResizeEvent *e)
{
    QProgressBar::resizeEvent(e);
    placeLabels();
}

// geometry() is in the parent's coordinates, as the labels' positions are. A bar at left 10, top
// 50, width 200 with labels 15 high puts the left caption at (9, 34), and a maximum 40 wide at
// (169, 34).
void TLabeledProgressBar::placeLabels()
{
    if (!progressLabel_ || !maxLabel_)
        return;
    const QRect bar = geometry();
    progressLabel_->move(bar.left() - 1, bar.top() - progressLabel_->height() - 1);
    maxLabel_->move(bar.left() + bar.width() - maxLabel_->width() - 1,
                    bar.top() - maxLabel_->height() - 1);
}

void TLabeledProgressBar::RefreshLabels()
{
    if (progressLabel_) {
        progressLabel_->setText(QString::number(position_) + QStringLiteral(" байт"));
        progressLabel_->adjustSize();
    }
    if (maxLabel_) {
        maxLabel_->setText(QString::number(max_) + QStringLiteral(" байт"));
        maxLabel_->adjustSize();
    }
    // Comes after adjustSize, because the right caption is aligned by its new width.
    placeLabels();
}
