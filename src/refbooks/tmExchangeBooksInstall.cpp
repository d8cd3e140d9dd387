#include "refbooks/tmExchangeBooksInstall.h"

#include "app/FrameCommandsUnit.h"
#include "core/kwControls.h"
#include "refbooks/tmUsersUnit.h"
#include "refbooks/tmValuteUnit.h"

void InstallExchangeBooks()
{
    RegisterFrameCommand(QStringLiteral("ActionValute"), [] { CreateAndShowForm<TSpravValuteForm>(); });
    RegisterFrameCommand(QStringLiteral("ActionUsers"), [] { CreateAndShowForm<TUsersForm>(); });
}
