#pragma once

// Registers the main window's commands of the documents and registries and
// fills the hooks through which lower parts open their windows (called once
// at start-up, from main).
void InstallDocuments();
