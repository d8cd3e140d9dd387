#include "mail/MailWindowsInstall.h"

#include "app/FrameCommandsUnit.h"
#include "core/kwControls.h"
#include "mail/CreatePacketRequestUnit.h"
#include "mail/tmSpravSyncStateUnit.h"

void InstallMailWindows()
{
    RegisterFrameCommand(QStringLiteral("ActionCreateQueryPackets"), [] { ShowCreatePacketRequestForm(); });
    RegisterFrameCommand(QStringLiteral("ActionSyncState"), [] { CreateAndShowForm<TSpravSyncStateForm>(nullptr); });
}
