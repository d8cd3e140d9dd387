#pragma once
// The prepared pages of a report-designer document, for the scripts' save of
// prepared reports: written as the program's pages file (".fp3").

#include "scripting/ReportSaveUnit.h"

class TFR3Report;

class TFR3PreparedReport : public IScriptPreparedReport
{
public:
    explicit TFR3PreparedReport(TFR3Report *report) : report_(report) {}
    int PreparedPageCount() const override;
    void SavePreparedPages(const QString &FileName) override;
    QString PreparedFilesText() const override;

private:
    TFR3Report *report_;
};
