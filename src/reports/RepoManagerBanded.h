#pragma once
// The banded-layout run of the report manager: the group's built-in layout, its
// ".dfm" template or an empty layout, with the manager's data, run by the
// layout's variant editor.

#include <QString>

class TRepoManager;

struct TBandedRun
{
    int Code = 0;        // the dispatcher's command code
    int RepoButton = 0;  // the editor's action: 1 print, 2 preview, 3 edit, 10 convert
    QString ConvertToName;
    QString Variant;
    int PrinterIndex = 0;
    QString PrinterName;
    int Copies = 1;
    bool InOnePaper = false;
};

void RunBandedReport(TRepoManager &Manager, const TBandedRun &Run);

// Registers the component classes a layout template may hold besides the
// engine's elements: the variant editor, the data sets (TemplateDataSets.h) and
// the bar code's properties.
void InstallLayoutTextClasses();
