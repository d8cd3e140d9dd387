#pragma once

// The script classes of the zip kit (TAbArchiveItem, TAbZipKit), registered by the
// packers' module in their place among its classes.

class TfsScript;

void RegisterZipKitClasses(TfsScript *script);
