#include "app/ReportManagerHookUnit.h"

#include "platform/rtl/Exception.h"

namespace {

TReportManagerFactory &factory()
{
    static TReportManagerFactory f;
    return f;
}

}  // namespace

void SetReportManagerFactory(TReportManagerFactory Factory) { factory() = std::move(Factory); }

bool ReportManagerInstalled() { return bool(factory()); }

QString ReportManagerMissingText()
{
    return QStringLiteral("Печатные формы недоступны: менеджер отчётов не подключён.");
}

std::unique_ptr<IReportManager> CreateReportManager()
{
    std::unique_ptr<IReportManager> rm = factory() ? factory()() : nullptr;
    if (!rm)
        throw kw::Exception(ReportManagerMissingText());
    return rm;
}

QString ReportStringLiteral(const QString &Value)
{
    QString v = Value;
    v.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + v + QLatin1Char('\'');
}
