/*
 * The constructor sets the wait cursor and the destructor puts the former state back.
 */
#include "core/kwCursorUnit.h"

#include <QApplication>

TWaitCursor::TWaitCursor(QWidget *AOwner)
    : Owner_(AOwner), OwnerGiven_(AOwner != nullptr)
{
    if (AOwner) {
        HadCursor_ = AOwner->testAttribute(Qt::WA_SetCursor);
        OldCursor_ = AOwner->cursor();
        AOwner->setCursor(Qt::WaitCursor);
    } else {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
}

TWaitCursor::~TWaitCursor()
{
    // OwnerGiven_ is asked, as a null Owner_ can also mean a widget destroyed meanwhile.
    if (!OwnerGiven_) {
        QApplication::restoreOverrideCursor();
        return;
    }
    if (!Owner_)
        return;
    if (HadCursor_)
        Owner_->setCursor(OldCursor_);
    else
        Owner_->unsetCursor();
}
