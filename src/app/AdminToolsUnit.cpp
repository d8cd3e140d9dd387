/*
 * Binds administrator commands by name to handlers that open database windows or run the BDE
 * check; the windows opened here are created only when their command runs.
 */
#include "app/AdminToolsUnit.h"
#include "app/tmParamProgUnit.h"

#include "app/FrameCommandsUnit.h"
#include "app/reservUnit.h"
#include "app/tmDBUnit.h"
#include "core/CheckBDEUnit.h"
#include "core/kwControls.h"
#include "core/kwCursorUnit.h"
#include "core/kwShowHintUnit.h"
#include "grids/FBTaSeeUnit.h"
#include "grids/ImportTableUnit.h"
#include "grids/MyTaSeeUnit.h"
#include "grids/SQLScripterUnit.h"

void InstallAdminTools()
{
    InstallBackupCommands();
    InstallParamProg();
    // DM is read when the command runs, not at registration, so registering before DM is set is
    // fine; while it is null the form is given a null database.
    RegisterFrameCommand(QStringLiteral("ActionSeeTableFirebird"), [] {
        TWaitCursor wait;
        kw::detail::prepareCreatedForm(new TFBtaSeeForm(nullptr, DM ? DM->DB : nullptr), true, false);
    });
    RegisterFrameCommand(QStringLiteral("ActionDATAPUMP"), [] {
        TWaitCursor wait;
        kw::detail::prepareCreatedForm(new TImportTableForm(nullptr, DM ? DM->DB : nullptr), true, false);
    });
    RegisterFrameCommand(QStringLiteral("ActionSeeTableBDE"), [] {
        TWaitCursor wait;
        kw::detail::prepareCreatedForm(new TMytaSee(nullptr), true, false);
    });
    RegisterFrameCommand(QStringLiteral("ActionBDE"), [] {
        if (CheckBDE(true, true))
            CreateHint(QStringLiteral("Проверка пройдена успешно"));
    });
    RegisterFrameCommand(QStringLiteral("ActionSQLScripter"), [] {
        // FDB and FTR are assigned before show(), so the window appears with its database and
        // transaction already in place.
        auto *form = CreateAndShowForm<TSQLScripterForm>(nullptr, false);
        form->FDB = DM ? DM->DB : nullptr;
        form->FTR = DM ? DM->trWrite : nullptr;
        form->show();
    });
}
