#pragma once

// Saving a report's prepared pages to a file, for scripts (SaveFRXReport).
// The report engine provides the report through IScriptPreparedReport.

#include <QString>

class IScriptPreparedReport
{
public:
    virtual ~IScriptPreparedReport() = default;
    virtual int PreparedPageCount() const = 0;
    // Writes the prepared pages to FileName; raises on failure.
    virtual void SavePreparedPages(const QString &FileName) = 0;
    // The report engine's name for its prepared-report files (the filter text).
    virtual QString PreparedFilesText() const = 0;
};

// Without prepared pages: empty, nothing saved. With an empty FileName a save
// dialog asks for the file (".fp3"); cancelling gives an empty result.
// Returns the file name used.
QString SaveFRXReport(IScriptPreparedReport *Report, const QString &FileName = QString());
