#pragma once

// The phases of the Velmora run that concern the goods and the reference
// books: the goods attributes this program keeps are written into Velmora's
// "tovar", and the wholesaler's own books are made equal to Velmora's.

class TVelmoraRunContext;

// Writes the maximum mark-up, the vital-drug and prescription marks and the
// VAT rate of the goods into Velmora's "tovar", each under its option.
void SyncVelmoraGoodsAttributes(TVelmoraRunContext &Ctx);

// Makes the wholesaler's countries, counterparties, certification bodies,
// producers and goods equal to Velmora's, code by code; nothing is written
// into Velmora.
void SyncVelmoraRefBooks(TVelmoraRunContext &Ctx);

// Installs the routines above as the run's phases.
void InstallVelmoraGoodsPhases();
