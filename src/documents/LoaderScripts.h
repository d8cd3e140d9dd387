#pragma once

// The script classes of the table loaders: TPriceLoader, TDefectLoader and TCardsLoader,
// each added to the script engine's modules once per process.

void InstallPriceLoaderScript();
void InstallDefectLoaderScript();
void InstallCardsLoaderScript();
