#pragma once

// The BasicScript dialect: "Dim x As Integer", "Sub"/"Function" ... "End Sub",
// "If ... Then ... End If", "For ... Next", "Do ... Loop", "Select Case",
// "Try ... Catch ... End Try"; statements end at the line end or ":", keywords in
// any case, "'" and "Rem" comments, "&" joins strings.

#include "platform/script/ScriptBinder.h"

namespace kw::script {

// Statements and objects of VBScript that the dialect does not have ("On Error",
// "ReDim", "Class", "With", CreateObject...) fail to compile with a message that
// isUnsupportedConstruct recognises; every other compile error is an ordinary syntax
// error of a program the dialect could read.
bool isUnsupportedConstruct(const QString &errorMessage);

class BasicFrontEnd : public TfsFrontEnd
{
public:
    void compileProgram(ScriptBinder &b, const QString &text, int unit) override;
    ExprPtr compileExpression(ScriptBinder &b, const QString &text) override;
};

} // namespace kw::script
