#pragma once

// The user's command for ordinary mail: the multi-parser runs a Windows Script
// file or a script of the program's engine through its hooks, filled here.
void InstallMailCommandScripts();
