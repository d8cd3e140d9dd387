#pragma once

// The PascalScript dialect: lexer with conditional and include directives, and a
// recursive-descent parser that builds the shared program tree through ScriptBinder.

#include "platform/script/ScriptBinder.h"

namespace kw::script {

class PascalFrontEnd : public TfsFrontEnd
{
public:
    void compileProgram(ScriptBinder &b, const QString &text, int unit) override;
    ExprPtr compileExpression(ScriptBinder &b, const QString &text) override;
};

} // namespace kw::script
