/*
 * Binds three frame commands to the mail windows they open and gives the log form a source for its
 * owner; nothing opens here, as the lambdas run only when called.
 */
#include "mail/MailWindowsInstall.h"

#include "app/FrameCommandsUnit.h"
#include "core/kwControls.h"
#include "mail/CreatePacketRequestUnit.h"
#include "mail/LogUnit.h"
#include "mail/MailDispatcherUnit.h"
#include "mail/tmSpravSyncStateUnit.h"

void InstallMailWindows()
{
    RegisterFrameCommand(QStringLiteral("ActionCreateQueryPackets"), [] { ShowCreatePacketRequestForm(); });
    RegisterFrameCommand(QStringLiteral("ActionMailDispatcher"), [] { ShowMailDispatcher(); });
    // The mail journal belongs to the dispatcher window while one is open.
    SetLogFormOwnerSource([]() -> QWidget * { return MailDispatcherForm(); });
    RegisterFrameCommand(QStringLiteral("ActionSyncState"), [] { CreateAndShowForm<TSpravSyncStateForm>(nullptr); });
}
