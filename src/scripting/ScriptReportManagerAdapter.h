#pragma once
// The report manager as the command runner drives it: a manager of its own per
// report command (Group[Variant].ext?PRINT and the like).

#include "scripting/CommandLineUnit.h"

#include <memory>

class TRepoManager;

class TScriptReportManagerAdapter : public IScriptReportManager
{
public:
    TScriptReportManagerAdapter();
    ~TScriptReportManagerAdapter() override;
    void SetGroupName(const QString &Value) override;
    void SetCurrentReportName(const QString &Value) override;
    void SetVariable(const QString &Name, const kw::Variant &Value) override;
    void Execute(int Mode) override;
    TRepoManager &Manager() { return *manager_; }

private:
    std::unique_ptr<TRepoManager> manager_;
};

// Gives the command runner its report managers.
void InstallScriptReportManagers();
