/*
 * Checks that the report manager or the invoice hook is present before using it: a missing manager
 * raises an exception, a missing hook only warns and returns false.
 */
#include "documents/DocReportUnit.h"

#include "app/FrameCommandsUnit.h"
#include "app/RepoManagerUnit.h"
#include "app/tmDBUnit.h"
#include "core/kwMessageUnit.h"
#include "platform/rtl/Exception.h"

void RunDocumentReport(const QString &GroupName, TDataSet *DataSet, const TDocReportVars &Vars)
{
    if (!TRepoManager::Connected())
        throw kw::Exception(TRepoManager::NotConnectedText());
    TRepoManager manager;
    manager.GroupName = GroupName;
    manager.DataSet = DataSet;
    // Values arrive plain and are quoted here once; a caller that quotes them itself would get
    // doubled quotes in print.
    for (const auto &v : Vars)
        manager.SetVar(v.first, ReportQuotedStr(v.second));
    manager.Execute(0);
}

bool RunInvoiceHandOver(const QString &Caption)
{
    if (!TDMHooks::DoSyncInvoiceWHS) {
        kwMessageWarning(NotAvailableText(Caption, FrameParts::Integration()));
        return false;
    }
    TDMHooks::DoSyncInvoiceWHS();
    return true;
}
