#pragma once

// The report manager as the windows of the documents and registries use it:
// a group of printed forms, the datasets and the variables handed to the
// report, and the run itself. The reports subsystem installs the factory at
// start-up; until then every print answers
// "Печатные формы недоступны: менеджер отчётов не подключён.".
//
//   auto rm = CreateReportManager();      // raises while none is installed
//   rm->SetGroupName(QStringLiteral("..."));
//   rm->AddDataSet(Table, QStringLiteral("Table"));
//   rm->SetVariable(QStringLiteral("VarName"), ReportStringLiteral(name));
//   rm->Execute(0);                        // 0: the dialog of the group

#include "platform/rtl/Variant.h"

#include <QString>
#include <functional>
#include <memory>

class TDataSet;

class IReportManager
{
public:
    virtual ~IReportManager() = default;
    virtual void SetGroupName(const QString &Value) = 0;
    virtual void AddDataSet(TDataSet *DataSet, const QString &Name) = 0;
    // A variable as the report's expression text.
    virtual void SetVariable(const QString &Name, const kw::Variant &Value) = 0;
    // 0 dialog, 1 print, 2 screen, 3 editor, 5 export.
    virtual void Execute(int Mode) = 0;
};

using TReportManagerFactory = std::function<std::unique_ptr<IReportManager>()>;

// Installs (or, with an empty factory, removes) the report manager.
void SetReportManagerFactory(TReportManagerFactory Factory);
bool ReportManagerInstalled();
// A new report manager; raises the text above while none is installed.
std::unique_ptr<IReportManager> CreateReportManager();
// The text a print answers while no report manager is installed.
QString ReportManagerMissingText();

// A text as a string literal of the report's expressions: in single quotes,
// each quote inside doubled.
QString ReportStringLiteral(const QString &Value);
