#include "app/AdminToolsUnit.h"

#include "app/FrameCommandsUnit.h"
#include "app/tmDBUnit.h"
#include "core/kwCursorUnit.h"
#include "grids/FBTaSeeUnit.h"
#include "grids/SQLScripterUnit.h"

void InstallAdminTools()
{
    RegisterFrameCommand(QStringLiteral("ActionSeeTableFirebird"), [] {
        TWaitCursor wait;
        auto *form = new TFBtaSeeForm(nullptr, DM ? DM->DB : nullptr);
        form->show();
    });
    RegisterFrameCommand(QStringLiteral("ActionSQLScripter"), [] {
        TWaitCursor wait;
        auto *form = new TSQLScripterForm(nullptr);
        form->FDB = DM ? DM->DB : nullptr;
        form->FTR = DM ? DM->trWrite : nullptr;
        form->show();
    });
}
