#pragma once
// An element kind of the tests, registered by name like the reports part's own
// kinds: it records the growth of its band at each print.

#include "platform/printing/QRControls.h"
#include "platform/printing/QuickRep.h"

#include <QList>

class TExpansionProbe : public TQRPrintable
{
    Q_OBJECT
public:
    explicit TExpansionProbe(QObject *Owner = nullptr) : TQRPrintable(Owner) {}
    void Prepare() override { ++prepared; }
    void Unprepare() override { ++unprepared; }
    void Print(double OfsX, double OfsY) override
    {
        expansions << (ParentBand() ? ParentBand()->Expanded() : -1.0);
        TQRPrintable::Print(OfsX, OfsY);
    }
    QList<double> expansions;
    int prepared = 0;
    int unprepared = 0;
};
