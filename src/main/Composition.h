#pragma once

namespace kw::mainprog {

// Puts the program together, once, after the application object exists and before
// the start-up: every part behind the frame registers its commands, hooks, script
// modules and windows (grids, books, documents, network, mail, integration,
// scripts, reports, automation), the data grids get their layout and table savers,
// and the start-up gets the wholesaler's main window and splash.
void installParts();

}  // namespace kw::mainprog
