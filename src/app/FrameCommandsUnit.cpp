#include "app/FrameCommandsUnit.h"

#include <QHash>

namespace {
QHash<QString, TFrameCommand> &commands()
{
    static QHash<QString, TFrameCommand> table;
    return table;
}
QString keyOf(const QString &Name)
{
    return Name.trimmed().toUpper();
}
}  // namespace

void RegisterFrameCommand(const QString &Name, TFrameCommand Command)
{
    if (Command)
        commands().insert(keyOf(Name), std::move(Command));
    else
        commands().remove(keyOf(Name));
}

void UnregisterFrameCommand(const QString &Name)
{
    commands().remove(keyOf(Name));
}

bool IsFrameCommandRegistered(const QString &Name)
{
    return commands().contains(keyOf(Name));
}

bool RunFrameCommand(const QString &Name)
{
    const auto it = commands().constFind(keyOf(Name));
    if (it == commands().constEnd())
        return false;
    // A copy: the command may re-register itself while it runs.
    const TFrameCommand command = it.value();
    command();
    return true;
}
