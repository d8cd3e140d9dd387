#pragma once

// Name resolution shared by every script dialect: scopes of the program and of its
// routines, slots of variables, types, the engine's registry, and the construction of
// calls with default arguments filled in. Front ends call it while they parse.

#include "platform/script/fsScript.h"

namespace kw::script {

struct CompileError
{
    QString message;
    SrcPos pos;
};

class ScriptBinder
{
public:
    ScriptBinder(TfsScript *script, Program *program);

    struct Sym
    {
        enum Kind { None, Var, Const, Func, Native, Class, Type } kind = None;
        int slot = -1;
        bool global = false;
        int level = 0;           // level of the routine that owns a local
        TypeRef type;
        Value value;
        FunctionDef *fn = nullptr;
        TfsMember *native = nullptr;
        TfsClassVariable *cls = nullptr;
        bool readOnly = false;   // a constant that gets its value when its statement runs
    };

    [[noreturn]] void error(const QString &message, const SrcPos &pos);

    // Scopes
    void enterFunction(FunctionDef *fn);
    void leaveFunction();
    FunctionDef *current() const { return m_scopes.empty() ? nullptr : m_scopes.back().fn; }
    int level() const { return int(m_scopes.size()) - 1; }

    // Declarations (errors on a duplicate in the same scope). A read-only variable is a
    // constant whose value is computed at run time; the expression returned is the one
    // writer that gives it its value, every later use of the name reads it.
    ExprPtr declareVar(const QString &name, const TypeRef &type, const SrcPos &pos, bool readOnly = false);
    void declareConst(const QString &name, const Value &v, const SrcPos &pos);
    void declareType(const QString &name, const TypeRef &type, const SrcPos &pos);
    // Declares a routine or completes a forward one; returns it.
    FunctionDef *declareFunction(const QString &name, bool isFunction, std::vector<ParamDef> params,
                                 const TypeRef &result, const SrcPos &pos, bool forward);
    // A hidden variable of the current scope (with-targets, loop limits).
    ExprPtr hiddenVar(TypeKind kind);

    TypeRef typeByName(const QString &name, const SrcPos &pos);
    Sym lookup(const QString &name) const;
    ExprPtr varExpr(const Sym &s) const;

    // Calls: arguments checked against the declaration, defaults filled in, var
    // arguments required to be variables.
    ExprPtr callScript(FunctionDef *fn, std::vector<ExprPtr> args, const SrcPos &pos);
    ExprPtr callNative(TfsMember *m, std::vector<ExprPtr> args, const SrcPos &pos);
    // The value of a name standing alone (variable, constant, call without arguments...).
    ExprPtr nameExpr(const QString &name, const SrcPos &pos, bool wantCall);

    // The value of a constant expression, evaluated once now; "Constant expression
    // expected" at pos when it reads variables or cannot be computed.
    Value constantValue(Expr &e, const SrcPos &pos);
    // e evaluated now when its operands are constants (binary and unary operations),
    // as a constant at pos; null when it is not constant or fails (then it runs later).
    ExprPtr foldedConstant(Expr &e, const SrcPos &pos);
    // A second reader of a plain variable (global or local); null for anything else.
    static ExprPtr copyOfVariable(Expr *e);
    // base[i] or base[i, j]: one or two indexes.
    ExprPtr indexExpr(ExprPtr base, std::vector<ExprPtr> idx, const SrcPos &pos);
    // a[i][j]: the single further index joins the one already there.
    void addIndex(IndexExpr &ix, std::vector<ExprPtr> more, const SrcPos &pos);
    // Type(x) and Class(x): exactly one argument.
    ExprPtr typeCast(TypeKind kind, std::vector<ExprPtr> args, const SrcPos &pos);
    ExprPtr classCast(TfsClassVariable *cls, std::vector<ExprPtr> args, const SrcPos &pos);
    // Create called on the class named (an error when there is no such class); the
    // caller adds the arguments.
    std::unique_ptr<MemberExpr> constructorCall(const QString &className, const SrcPos &pos);

    // obj.Name, the name as written; the caller adds the arguments.
    std::unique_ptr<MemberExpr> memberAccess(ExprPtr obj, const QString &shownName, const SrcPos &pos);
    // The variable of an exception handler: a hidden object slot of the current scope,
    // recorded in h; the expression reads it.
    ExprPtr exceptionVariable(ExceptHandler &h);
    // For "target op= value": a second reader of the target, which must be a plain
    // variable.
    ExprPtr compoundTarget(Expr &target, const SrcPos &pos);

    // A unit named by the program: the first mention loads its text and has compile
    // build it as unit number `unit`; later mentions do nothing.
    void useUnit(const QString &name, const SrcPos &pos,
                 const std::function<void(const QString &text, int unit)> &compile);

    // with-targets in effect (innermost last)
    std::vector<Expr *> withTargets;
    ExprPtr withName(const QString &name, const SrcPos &pos, ExprPtr fallback, std::vector<ExprPtr> args, bool hasArgs);

    void markExecutable(const SrcPos &pos);
    int currentUnit = 0;
    TfsScript *script() const { return m_script; }
    Program *program() const { return m_program; }
    // For Evaluate while paused: resolve locals of this routine (and its outer ones).
    void evaluateIn(FunctionDef *fn);
    bool finishCheck(QString *missing) const;   // all forward routines defined

private:
    struct Scope
    {
        FunctionDef *fn = nullptr;
        QHash<QString, Sym> names;
    };
    Sym *findLocal(const QString &upper, int *levelOut) const;
    void matchArguments(const std::vector<ParamDef> &params, std::vector<ExprPtr> &args, const SrcPos &pos);

    TfsScript *m_script;
    Program *m_program;
    std::vector<Scope> m_scopes;   // [0] the program, then the routines being compiled
};

} // namespace kw::script
