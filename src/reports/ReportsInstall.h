#pragma once

// Installs the reports library: the layout elements (bar code, full-height
// shape), the program's expression functions and the script modules. Called once
// at start-up; later calls do nothing.
void InstallReports();
