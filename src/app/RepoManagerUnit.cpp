#include "app/RepoManagerUnit.h"

#include "app/tmDBUnit.h"
#include "core/SettingsFolderUnit.h"
#include "core/kwMessageUnit.h"

namespace {

TRepoManager::TBackEnd &backEnd()
{
    static TRepoManager::TBackEnd b;
    return b;
}

int varIndex(const QStringList &List, const QString &Name)
{
    const QString prefix = Name + QLatin1Char('=');
    for (int i = 0; i < List.size(); ++i)
        if (List[i].startsWith(prefix, Qt::CaseInsensitive))
            return i;
    return -1;
}

}  // namespace

TRepoManager::TRepoManager(QObject *Owner)
    : QObject(Owner)
{
}

void TRepoManager::SetVar(const QString &Name, const QString &Value)
{
    const QString line = Name + QLatin1Char('=') + Value;
    const int i = varIndex(VarList, Name);
    if (i >= 0)
        VarList[i] = line;
    else
        VarList << line;
}

QString TRepoManager::Var(const QString &Name) const
{
    const int i = varIndex(VarList, Name);
    return i >= 0 ? VarList[i].mid(Name.size() + 1) : QString();
}

void TRepoManager::Execute(int Mode)
{
    if (!backEnd()) {
        kwMessageWarning(NotConnectedText());
        return;
    }
    if (OnNeedData)
        OnNeedData(this);
    backEnd()(*this, Mode);
}

void TRepoManager::SetBackEnd(TBackEnd BackEnd)
{
    backEnd() = std::move(BackEnd);
}

bool TRepoManager::Connected()
{
    return bool(backEnd());
}

QString TRepoManager::NotConnectedText()
{
    return QStringLiteral("Печатные формы недоступны: менеджер отчётов не подключён.");
}

QString ReportQuotedStr(const QString &Value)
{
    QString v = Value;
    v.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + v + QLatin1Char('\'');
}

QString ReportVariantsFolder()
{
    QString base = SharedReportsDir();
    if (base.trimmed().isEmpty())
        base = SettingsFolder();
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return base + QStringLiteral("RepoEdit/");
}
