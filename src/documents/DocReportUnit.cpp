#include "documents/DocReportUnit.h"

#include "app/FrameCommandsUnit.h"
#include "app/tmDBUnit.h"
#include "core/kwMessageUnit.h"
#include "platform/rtl/Exception.h"

namespace {

TDocReportRunner &runner()
{
    static TDocReportRunner r;
    return r;
}

}  // namespace

void SetDocumentReportRunner(TDocReportRunner Runner) { runner() = std::move(Runner); }

bool HasDocumentReportRunner() { return bool(runner()); }

QString ReportLiteral(const QString &Value)
{
    QString v = Value;
    v.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + v + QLatin1Char('\'');
}

QString ReportManagerMissingText() { return QStringLiteral("Печатные формы недоступны: менеджер отчётов не подключён."); }

void RunDocumentReport(const QString &GroupName, TDataSet *DataSet, const TDocReportVars &Vars)
{
    if (!runner())
        throw kw::Exception(ReportManagerMissingText());
    TDocReportVars quoted;
    for (const auto &v : Vars)
        quoted << qMakePair(v.first, ReportLiteral(v.second));
    runner()(GroupName, DataSet, quoted);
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
