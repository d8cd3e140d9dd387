#pragma once
// A scope guard that shows the hourglass cursor while a block runs.

#include <QCursor>
#include <QPointer>
#include <QWidget>

class TWaitCursor
{
public:
    // With a widget the widget's cursor changes, otherwise the whole
    // application's (an override cursor).
    explicit TWaitCursor(QWidget *AOwner = nullptr);
    ~TWaitCursor();
    TWaitCursor(const TWaitCursor &) = delete;
    TWaitCursor &operator=(const TWaitCursor &) = delete;

    QWidget *Owner() const { return Owner_; }

private:
    QPointer<QWidget> Owner_;
    bool OwnerGiven_ = false;
    bool HadCursor_ = false;
    QCursor OldCursor_;
};
