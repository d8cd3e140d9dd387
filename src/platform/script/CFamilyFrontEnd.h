#pragma once

// The C-like dialects: C++Script (typed declarations "int i = 0;", functions
// "int F(int a) { ... }") and JScript ("var i = 0;", "function F(a) { ... }").
// Both share the lexer, the statements and the expressions, and build the same
// program tree through ScriptBinder as the Pascal dialect.

#include "platform/script/ScriptBinder.h"

namespace kw::script {

class CFamilyFrontEnd : public TfsFrontEnd
{
public:
    enum Dialect { CppScript, JScript };
    explicit CFamilyFrontEnd(Dialect d) : m_dialect(d) {}
    void compileProgram(ScriptBinder &b, const QString &text, int unit) override;
    ExprPtr compileExpression(ScriptBinder &b, const QString &text) override;

private:
    Dialect m_dialect;
};

// Statements the C-like and Basic dialects need beyond the shared ones.

// for (init; cond; step) body: "continue" still runs the step.
struct CForStmt : Stmt
{
    StmtPtr init;    // may be null
    ExprPtr cond;    // null: endless
    StmtPtr step;    // a block, may be null
    StmtPtr body;    // a block
    // A step that only adds a constant to a plain variable (i++, i -= 2).
    ExprPtr countVar;
    qint32 countBy = 0;
    // A condition comparing that variable with a constant integer.
    bool countCond = false;
    BinOp condOp = BinOp::Lt;
    qint64 condLimit = 0;
    Flow exec(Context &c) override;
};

// return e: sets the result and leaves the routine.
struct ReturnStmt : Stmt
{
    std::unique_ptr<AssignStmt> assign;   // into the result slot; null: return without a value
    Flow exec(Context &c) override;
};

// Reshapes a routine's body so that a call runs fewer statements, with the same effect:
// the statements after "if (c) return x;" become the else branch of that if, and a
// return where the routine ends anyway becomes the assignment of its value.
void shapeRoutineBody(StmtPtr &body);

// The assignment statement of the C-family dialects.
StmtPtr makeAssign(ExprPtr lhs, ExprPtr rhs);

// switch with fall-through: execution starts at the first matching label and runs
// on until "break" or the end.
struct SwitchStmt : Stmt
{
    ExprPtr sel;
    struct Label
    {
        ExprPtr value;   // null: default
        size_t start;    // index into body
    };
    std::vector<Label> labels;
    std::vector<StmtPtr> body;   // each a block
    Flow exec(Context &c) override;
};

// cond ? a : b
struct CondExpr : Expr
{
    ExprPtr cond, a, b;
    bool foldable() const override { return cond->foldable() && a->foldable() && b->foldable(); }
    Value eval(Context &c) override;
};

// Registers C++Script, JScript and BasicScript with the engine (once).
void registerExtraDialects();

} // namespace kw::script
