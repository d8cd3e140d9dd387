#include "scripting/FR3PreparedReportAdapter.h"

#include "platform/printing/FR3Report.h"
#include "platform/printing/QRPrinter.h"
#include "platform/printing/QuickRep.h"

int TFR3PreparedReport::PreparedPageCount() const
{
    if (!report_ || !report_->Report())
        return 0;
    return report_->Report()->QRPrinter()->PageCount();
}

void TFR3PreparedReport::SavePreparedPages(const QString &FileName)
{
    report_->Report()->QRPrinter()->SaveToFile(FileName);
}

QString TFR3PreparedReport::PreparedFilesText() const
{
    return QStringLiteral("Готовые отчеты");
}
