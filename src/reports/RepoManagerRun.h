#pragma once
// The report manager's work once a window, script or command calls Execute:
// the print dispatcher, "reports.ini" of the settings folder, and the run of
// the chosen variant by the engine of its kind. InstallRepoManager() plugs it
// into TRepoManager at start-up.

#include <QString>

class TRepoManager;

void InstallRepoManager();
// Execute's work for one manager (the installed back end).
void RunRepoManager(TRepoManager &Manager, int pRepoButton);
// "reports.ini" in the settings folder.
QString ReportsIniFileName();
// The conversion target of a banded variant: the name itself, or the next
// free name when the group's report-designer document of that name exists.
QString ConvertTargetName(const TRepoManager &Manager, const QString &Name);
