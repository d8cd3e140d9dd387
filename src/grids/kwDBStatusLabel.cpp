/*
 * Shows a dataset's position as text by observing it: setDataSet moves the registration, and
 * dataset events lead back to UpdateStatus.
 */
#include "grids/kwDBStatusLabel.h"

TDBStatusLabel::TDBStatusLabel(QWidget *parent) : QLabel(parent)
{
    setAlignment(Qt::AlignCenter);
}

TDBStatusLabel::~TDBStatusLabel()
{
    if (FDataSet)
        FDataSet->removeObserver(this);
}

void TDBStatusLabel::setDataSet(TDataSet *ds)
{
    if (FDataSet == ds)
        return;
    if (FDataSet)
        FDataSet->removeObserver(this);
    FDataSet = ds;
    if (FDataSet)
        FDataSet->addObserver(this);
    UpdateStatus();
}

void TDBStatusLabel::UpdateStatus()
{
    if (!FDataSet || !FDataSet->Active()) {
        setText(QString());
        return;
    }
    setText(QStringLiteral("%1:%2").arg(FDataSet->RecNo()).arg(FDataSet->RecordCount()));
}

void TDBStatusLabel::dataSetEvent(TDataSet &, DataEvent ev, int)
{
    // A change of state alone does not rewrite the text; the remaining events read RecNo and
    // RecordCount again.
    if (ev != DataEvent::StateChanged)
        UpdateStatus();
}
