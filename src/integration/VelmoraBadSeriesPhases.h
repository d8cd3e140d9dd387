#pragma once

// The bad series written into Velmora's tables:
// - SyncBadSeriesSynonyms: each own goods code with the bad-series group of
//   its exchange-wide goods into "SNBRAK" (a group gone to 0 deletes the row);
// - SyncBadSeries: every rejected series of the letters read (those of the
//   last "brakdays" days, or all) with the data of its letter into "badseria",
//   a series of goods without an own code redirected to a goods item of its
//   group that Velmora knows; parameter texts go into the "badserp"
//   dictionary. Rows this program no longer has are deleted, Velmora's own
//   rows (no id of this program) stay.

class TVelmoraRunContext;

void SyncBadSeriesSynonyms(TVelmoraRunContext &Ctx);
void SyncBadSeries(TVelmoraRunContext &Ctx);
