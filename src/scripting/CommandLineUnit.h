#pragma once

// The command runner of the workstation. One string names what to run and
// carries its parameters:
//   file?item&item&name=value&name:Type=value
// The file's extension (or the command type) decides whether it is a program,
// a Windows Script file, a script of the script engine or a report. The user
// menu, the scheduler, desktop alerts and scripts run commands through it.

#include "platform/rtl/Variant.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <utility>

// Command types; 0 and -1 choose by the command itself.
enum TScriptCommandType {
    sctChoose = 0,
    sctProgram = 1,
    sctActiveScript = 2,
    sctScript = 3,
    sctReport = 4,
};

// The captions of the command types, indexed by type: "Отключено",
// "Программа", "Active Script", "Встроенный скрипт", "Печатная форма".
const QStringList &CommandTypeNames();

// A command line taken apart.
struct TCommandLineParts
{
    QString FilePart;
    QStringList PlainItems;                            // untrimmed, in order
    QList<std::pair<QString, QString>> NamedValues;    // trimmed name (may carry ":Type"), trimmed value
    int Kind = 0;                                      // 1..4; 0 or -1 kept for an empty command (run as 1)
};

TCommandLineParts ParseCommandLine(const QString &CommandLine, int CommandType);

// "Count:Integer" gives ("Count", "Integer"); a name without a type gets "Variant".
struct TScriptVarName
{
    QString Name;
    QString Type;
};
TScriptVarName SplitScriptVarName(const QString &Name);

// One variable handed to a script: name, type name and value.
struct TScriptCommandVar
{
    QString Name;
    QString Type;
    kw::Variant Value;
};

// The part of a report command: group, variant and verb.
struct TReportCommand
{
    QString GroupName;
    QString Variant;
    int Mode = 0;   // 0 dialog, 1 print, 2 screen, 3 editor, 5 export
};
TReportCommand ParseReportCommand(const QString &FilePart, const QStringList &PlainItems);

// The report manager as the runner needs it; the reports subsystem provides it.
class IScriptReportManager
{
public:
    virtual ~IScriptReportManager() = default;
    virtual void SetGroupName(const QString &Value) = 0;
    virtual void SetCurrentReportName(const QString &Value) = 0;
    virtual void SetVariable(const QString &Name, const kw::Variant &Value) = 0;
    virtual void Execute(int Mode) = 0;
};
using TScriptReportManagerFactory = std::function<std::unique_ptr<IScriptReportManager>()>;
void SetScriptReportManagerFactory(TScriptReportManagerFactory Factory);

// Runs a script of the script engine (kind 3): loads and compiles FileName
// when it is not empty, sets Vars, then runs the script or, with plain items,
// evaluates each item and returns the values joined by ", ".
using TEngineScriptRunner = std::function<QString(const QString &FileName, const QList<TScriptCommandVar> &Vars,
                                                  const QStringList &PlainItems, bool FreeOnTerminate)>;
void SetEngineScriptRunner(TEngineScriptRunner Runner);

// Runs a command; every failure is raised with its message. The caller's pairs
// come first (up to the shorter of the two lists), the command's named values
// after them.
QString RunCommandLine(const QString &CommandLine, int CommandType, const QStringList &VarNames,
                       const QList<kw::Variant> &VarValues, bool FreeOnTerminate);

// Makes RunCommandLine the program's command runner (DoCommandLine of the core
// library). InstallScriptHost (FastScriptUnit) calls it after installing the
// engine-script runner.
void InstallScriptCommandRunner();
