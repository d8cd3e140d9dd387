#include "reports/RepoManagerBanded.h"

#include "platform/rtl/Exception.h"

void RunBandedReport(TRepoManager &, const TBandedRun &)
{
    throw kw::Exception(QStringLiteral("Ленточные макеты пока не подключены к менеджеру отчетов"));
}
