#pragma once

// The producers' price registries written into Velmora's "prodcm" (headers)
// and "prodcens" (rows, in the wholesaler's own goods and producer codes):
// new and changed ones are written, those this program no longer has are
// deleted (Velmora's own ones too, unless "nodeleteproducerreestr").

class TVelmoraRunContext;

void SyncProducerRegistries(TVelmoraRunContext &Ctx);

// Installs the registry block of the Velmora run: the bad-series synonyms,
// the producers' price registries and the bad series.
void InstallVelmoraRegistryPhases();
