#pragma once

// The BasicScript dialect: "Dim x As Integer", "Sub"/"Function" ... "End Sub",
// "If ... Then ... End If", "For ... Next", "Do ... Loop", "Select Case",
// "Try ... Catch ... End Try"; statements end at the line end or ":", keywords in
// any case, "'" and "Rem" comments, "&" joins strings.

#include "platform/script/ScriptBinder.h"

namespace kw::script {

class BasicFrontEnd : public TfsFrontEnd
{
public:
    void compileProgram(ScriptBinder &b, const QString &text, int unit) override;
    ExprPtr compileExpression(ScriptBinder &b, const QString &text) override;
};

} // namespace kw::script
