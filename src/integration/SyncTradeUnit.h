#pragma once

#include <QString>

// The full integration with the trade program: one run of what the wholesaler
// configured (section "integration", key "fullintegrationcommand"):
//   1  the synchronisation with the pharmacy program Velmora (its window),
//   2  a command line, waited for,
//   3  a Windows Script file with the variables DoToTrade and DoFromTrade,
//   4  an engine script file with the same variables (nothing when missing),
//   0  nothing.
// Started by the menu, the data module's timer, mail parsing, the mail
// dispatch (before sending), scripts and automation clients. A run starts at
// once (it never defers itself) and marks itself as a long operation; it shows
// no error window and raises nothing: a failure becomes an error notification
// "Ошибка при синхронизации с торговой программой: " + message. A call made
// while a run is on (from its own message pumping) starts nothing.

// The run. ShowDialog opens the Velmora window for kind 1 instead of running
// it unattended. Returns why the run did nothing or failed (kind 0 or another
// value, a missing script file of kind 4, a run already on, the failure's
// text), empty when it ran; callers that must know (automation clients) fail
// with it.
QString SyncTrade(bool ShowDialog, bool DoToTrade, bool DoFromTrade);
// The import before a mail dispatch: SyncTrade(ShowDialog, false, true).
void DoSyncTradeBeforeMail(bool ShowDialog);
// The queued forms: both directions without a window, and the import.
void clSyncTrade();
void clSyncTradeBeforeMail();

// Fills the data module's and the mail parser's hooks, the menu command
// ActionSyncTrade1 and the script functions (SyncTrade, ShowVelmoraSync,
// DoVelmoraSync).
void InstallSyncTrade();
