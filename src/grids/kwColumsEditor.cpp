#include "grids/kwdbGridSaver.h"

void TDBGridSaver::DoEditor() {}
