#include "scripting/ScriptReportManagerAdapter.h"

#include "app/RepoManagerUnit.h"
#include "platform/rtl/Variant.h"
#include "reports/RepoManagerScript.h"
#include "scripting/ReportSaveUnit.h"

TScriptReportManagerAdapter::TScriptReportManagerAdapter() : manager_(std::make_unique<TRepoManager>()) {}

TScriptReportManagerAdapter::~TScriptReportManagerAdapter() = default;

void TScriptReportManagerAdapter::SetGroupName(const QString &Value)
{
    manager_->GroupName = Value;
}

void TScriptReportManagerAdapter::SetCurrentReportName(const QString &Value)
{
    manager_->CurrentReportName = Value;
}

void TScriptReportManagerAdapter::SetVariable(const QString &Name, const kw::Variant &Value)
{
    manager_->SetVariable(Name, Value);
}

void TScriptReportManagerAdapter::Execute(int Mode)
{
    manager_->Execute(Mode);
}

void InstallScriptReportManagers()
{
    SetScriptReportManagerFactory([] { return std::make_unique<TScriptReportManagerAdapter>(); });
    // Scripts' report objects carry no prepared pages of their own: the save
    // then writes nothing and returns an empty name.
    SetSaveFRXReportFunc([](kw::VariantObject *, const QString &FileName) { return SaveFRXReport(nullptr, FileName); });
}
