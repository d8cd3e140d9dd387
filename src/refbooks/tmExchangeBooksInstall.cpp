/*
 * Ties four command names of the main frame to the windows they open; a window is created when its
 * command runs, not at registration, so InstallExchangeBooks itself opens nothing and its lambdas
 * need no captures.
 */
#include "refbooks/tmExchangeBooksInstall.h"

#include "app/FrameCommandsUnit.h"
#include "core/kwControls.h"
#include "refbooks/tmGroupOrgUnit.h"
#include "refbooks/tmSubscriberUnit.h"
#include "refbooks/tmUsersUnit.h"
#include "refbooks/tmValuteUnit.h"

void InstallExchangeBooks()
{
    RegisterFrameCommand(QStringLiteral("ActionSubscriber"), [] { CreateAndShowForm<TSpravSubscriberClForm>(); });
    RegisterFrameCommand(QStringLiteral("ActionValute"), [] { CreateAndShowForm<TSpravValuteForm>(); });
    RegisterFrameCommand(QStringLiteral("ActionGroupOrg"), [] { CreateAndShowForm<TSpravGroupOrgWHSForm>(); });
    RegisterFrameCommand(QStringLiteral("ActionUsers"), [] { CreateAndShowForm<TUsersForm>(); });
}
