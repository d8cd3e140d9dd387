#pragma once

// Start-up: the main window's commands "Создать запросы на обновление"
// (ActionCreateQueryPackets) and "Статус синхронизации" (ActionSyncState)
// open the request window and the exchange state list.
void InstallMailWindows();
