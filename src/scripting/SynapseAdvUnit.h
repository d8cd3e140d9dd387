#pragma once

// The HTTP and FTP functions and classes of scripts (category "Synapse(Dovral)"):
// the thirteen one-call functions, the listing entry TFTPListRec and the client
// classes THTTPSend, TkwHTTPSend and TFTPSend with their socket and TLS objects.

// Adds the module to the engine's module list (once per process); InstallScriptHost
// calls it.
void InstallSynapseScriptModule();
