#include "scripting/CommandLineUnit.h"

#include "core/kwCommandRunner.h"
#include "core/kwShellUnit.h"
#include "core/kwStringUtils.h"
#include "platform/rtl/Exception.h"
#include "scripting/ActiveScriptUnit.h"

#include <QCoreApplication>
#include <algorithm>
#include <vector>

namespace {

TScriptReportManagerFactory &reportFactory()
{
    static TScriptReportManagerFactory f;
    return f;
}

TEngineScriptRunner &engineRunner()
{
    static TEngineScriptRunner r;
    return r;
}

// Objects a command left alive on purpose (FreeOnTerminate off): they live
// until the process ends.
std::vector<std::unique_ptr<IScriptReportManager>> &keptReportManagers()
{
    static std::vector<std::unique_ptr<IScriptReportManager>> v;
    return v;
}

// Extension with its dot, from the last dot after the last separator.
QString extOf(const QString &name)
{
    const qsizetype sep = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > sep ? name.mid(dot) : QString();
}

// Folder of a file name with its trailing separator, empty without one.
QString folderOf(const QString &name)
{
    const qsizetype sep = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    return sep >= 0 ? name.left(sep + 1) : QString();
}

int chooseKind(const QString &filePart, bool hasPlainItems, int commandType)
{
    const QString ext = extOf(filePart).toUpper();
    static const QStringList reports{QStringLiteral(".FR3"), QStringLiteral(".FRF"), QStringLiteral(".QRSA"),
                                     QStringLiteral(".XLS")};
    static const QStringList scripts{QStringLiteral(".PAS"), QStringLiteral(".VB"), QStringLiteral(".CPP"),
                                     QStringLiteral(".JV")};
    if (reports.contains(ext))
        return sctReport;
    if (filePart.isEmpty())
        return hasPlainItems ? int(sctScript) : commandType;
    if (scripts.contains(ext))
        return sctScript;
    if (ext == QLatin1String(".JS"))
        return sctActiveScript;
    return sctProgram;
}

// Leading blanks are allowed, as in the platform's integer parsing.
int verbNumber(const QString &text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    if (!ok || (!text.isEmpty() && text.back().isSpace()))
        return 0;
    return v;
}

} // namespace

const QStringList &CommandTypeNames()
{
    static const QStringList names{QStringLiteral("Отключено"), QStringLiteral("Программа"),
                                   QStringLiteral("Active Script"), QStringLiteral("Встроенный скрипт"),
                                   QStringLiteral("Печатная форма")};
    return names;
}

TCommandLineParts ParseCommandLine(const QString &CommandLine, int CommandType)
{
    TCommandLineParts r;
    const QString line = UnquoteStr(CommandLine);
    const bool splits = CommandType == 0 || CommandType == -1 || CommandType == sctScript || CommandType == sctReport;
    QString params;
    if (splits) {
        const qsizetype q = line.indexOf(u'?');
        if (q >= 0) {
            r.FilePart = line.left(q);
            params = line.mid(q + 1);
        } else {
            r.FilePart = line;
        }
    } else {
        r.FilePart = line;
    }
    if (!params.isEmpty()) {
        const QStringList items = params.split(u'&');
        for (const QString &item : items) {
            const qsizetype eq = item.indexOf(u'=');
            if (eq >= 0)
                r.NamedValues.append({item.left(eq).trimmed(), item.mid(eq + 1).trimmed()});
            else
                r.PlainItems.append(item);
        }
    }
    if (CommandType == 0 || CommandType == -1)
        r.Kind = chooseKind(r.FilePart, !r.PlainItems.isEmpty(), CommandType);
    else
        r.Kind = CommandType;
    return r;
}

TScriptVarName SplitScriptVarName(const QString &Name)
{
    const qsizetype c = Name.indexOf(u':');
    if (c < 0)
        return {Name.trimmed(), QStringLiteral("Variant")};
    return {Name.left(c).trimmed(), Name.mid(c + 1).trimmed()};
}

TReportCommand ParseReportCommand(const QString &FilePart, const QStringList &PlainItems)
{
    TReportCommand r;
    QString name = FilePart;
    const QString ext = extOf(name);
    if (!ext.isEmpty() && ext != QLatin1String("."))
        name.chop(ext.size());
    const qsizetype open = name.indexOf(u'[');
    if (open >= 0) {
        QString variant = name.mid(open + 1, 1000);
        const qsizetype close = variant.indexOf(u']');
        if (close >= 0)
            variant.truncate(close);
        r.Variant = variant;
        r.GroupName = name.left(open);
    } else {
        r.GroupName = name;
    }
    const QString verb = PlainItems.isEmpty() ? QString() : PlainItems.first().toUpper();
    if (verb == QLatin1String("PRINT"))
        r.Mode = 1;
    else if (verb == QLatin1String("PREVIEW"))
        r.Mode = 2;
    else if (verb == QLatin1String("DESIGN") || verb == QLatin1String("EDIT"))
        r.Mode = 3;
    else if (verb == QLatin1String("EXPORT"))
        r.Mode = 5;
    else
        r.Mode = verbNumber(verb);
    return r;
}

void SetScriptReportManagerFactory(TScriptReportManagerFactory Factory)
{
    reportFactory() = std::move(Factory);
}

void SetEngineScriptRunner(TEngineScriptRunner Runner)
{
    engineRunner() = std::move(Runner);
}

QString RunCommandLine(const QString &CommandLine, int CommandType, const QStringList &VarNames,
                       const QList<kw::Variant> &VarValues, bool FreeOnTerminate)
{
    const TCommandLineParts parts = ParseCommandLine(CommandLine, CommandType);

    QList<TScriptCommandVar> callerVars;
    const qsizetype pairs = std::min(VarNames.size(), VarValues.size());
    for (qsizetype i = 0; i < pairs; ++i) {
        const TScriptVarName n = SplitScriptVarName(VarNames.at(i));
        callerVars.append({n.Name, n.Type, VarValues.at(i)});
    }
    QList<TScriptCommandVar> namedVars;
    for (const auto &[name, value] : parts.NamedValues) {
        const TScriptVarName n = SplitScriptVarName(name);
        namedVars.append({n.Name, n.Type, kw::Variant(value)});
    }

    switch (parts.Kind) {
    case sctActiveScript: {
        auto host = std::make_unique<TActiveScript>();
        host->UseGlobalException = false;
        for (const TScriptCommandVar &v : callerVars + namedVars)
            host->SetVariable(v.Name, v.Value);
        auto keep = [&] {
            if (!FreeOnTerminate && QCoreApplication::instance()) {
                host->setParent(QCoreApplication::instance());
                host.release();
            }
        };
        try {
            host->ExecScript(UnquoteStr(parts.FilePart));
        } catch (...) {
            keep();
            throw;
        }
        const QString msg = host->ErrorMsg();
        const QString pos = host->ErrorPos();
        keep();
        if (!msg.isEmpty())
            throw kw::Exception(msg + QStringLiteral(" в позиции ") + pos);
        return QString();
    }
    case sctScript: {
        if (!engineRunner())
            throw kw::Exception(QStringLiteral("Встроенные скрипты недоступны: скриптовый движок не подключён."));
        return engineRunner()(parts.FilePart, callerVars + namedVars, parts.PlainItems, FreeOnTerminate);
    }
    case sctReport: {
        if (!reportFactory())
            throw kw::Exception(QStringLiteral("Печатные формы недоступны: менеджер отчётов не подключён."));
        std::unique_ptr<IScriptReportManager> manager = reportFactory()();
        const TReportCommand rc = ParseReportCommand(parts.FilePart, parts.PlainItems);
        auto keep = [&] {
            if (!FreeOnTerminate)
                keptReportManagers().push_back(std::move(manager));
        };
        try {
            manager->SetGroupName(rc.GroupName);
            manager->SetCurrentReportName(rc.Variant);
            for (const TScriptCommandVar &v : callerVars)
                manager->SetVariable(v.Name, v.Value);
            manager->Execute(rc.Mode);
        } catch (...) {
            keep();
            throw;
        }
        keep();
        return QString();
    }
    default: {
        const QString params = parts.PlainItems.isEmpty() ? QString() : parts.PlainItems.first();
        const int rc = ShellRun(parts.FilePart, params, folderOf(parts.FilePart), esNormal);
        return QString::number(rc);
    }
    }
}

void InstallScriptCommandRunner()
{
    SetCommandRunner([](const QString &commandLine, int commandType, bool freeOnTerminate) {
        return RunCommandLine(commandLine, commandType, {}, {}, freeOnTerminate);
    });
}
