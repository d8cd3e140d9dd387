#pragma once

// Start-up: the main window's commands "Создать запросы на обновление"
// (ActionCreateQueryPackets) and "Статус синхронизации" (ActionSyncState)
// open the request window and the exchange state list; "Почта.."
// (ActionMailDispatcher) brings the mail dispatcher window forward or opens one.
void InstallMailWindows();
