// The way most script tests read a run: compile and run a program in a prepared host and
// give its variable R, or "Compile: <message>" / "Error: <message>" when it fails.
#pragma once

#include "scripting/FastScriptUnit.h"

#include <QString>
#include <QStringList>

namespace kw::test {

inline QString runForR(TMyFastScript &s, const QString &program)
{
    s.SetLines(program.split(u'\n'));
    if (!s.Compile())
        return QStringLiteral("Compile: ") + s.ErrorMsg;
    if (!s.Run())
        return QStringLiteral("Error: ") + s.ErrorMsg;
    return s.GetVariable(QStringLiteral("R")).toString();
}

}  // namespace kw::test
