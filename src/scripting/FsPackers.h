#pragma once

// The packer functions of scripts (category "Packers(Dovral)"): zlib streams, zip
// archives in files and streams, 7-Zip archives, and the archive classes TAbZipKit,
// TAbArchiveItem, TJvCABFile and TJvZlibMultiple.

// Adds the module to the engine's module list (once per process); InstallScriptHost
// calls it.
void InstallPackerScriptFunctions();
