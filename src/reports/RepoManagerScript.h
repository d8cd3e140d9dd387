#pragma once
// The report manager for scripts: registers the script module of TRepoManager,
// ShowPreviewForm and SaveFRXReport.

#include <QString>
#include <functional>

namespace kw {
class VariantObject;
}

// Saves a script's report's prepared pages (the scripting layer provides it;
// without it SaveFRXReport returns an empty name).
using TSaveFRXReportFunc = std::function<QString(kw::VariantObject *Report, const QString &FileName)>;
void SetSaveFRXReportFunc(TSaveFRXReportFunc Func);

void InstallRepoManagerScripts();
