#pragma once

// The dialect-neutral program tree of the script engine. Front ends (one per script
// language) build it through ScriptBinder, with every name already resolved to a slot,
// a registered routine or a class; the tree then runs itself (each node evaluates its
// children). Nothing here knows the syntax of any dialect.

#include "platform/script/ScriptValue.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TfsScript;
class TfsClassVariable;
struct TfsMember;

namespace kw::script {

struct SrcPos
{
    int unit = 0;   // index into Program::units
    int line = 0;
    int col = 0;
};

// Int is Integer (32 bits); the other integer kinds keep their own range: a value stored
// into a variable of such a type wraps as the classic platform does.
enum class TypeKind : quint8 { Variant, Int, Float, Currency, String, Char, Bool, Date, Enum, Set, Object, Array,
                               Int64, Byte, ShortInt, Word, SmallInt, Cardinal };

inline bool isIntKind(TypeKind k)
{
    return k == TypeKind::Int || k >= TypeKind::Int64;
}
// Integer kinds whose every 32-bit value is stored as it is.
inline bool isWideIntKind(TypeKind k)
{
    return k == TypeKind::Int || k == TypeKind::Int64;
}

struct TypeRef
{
    TypeKind kind = TypeKind::Variant;
    QString name;                                   // as written: "TStringList", "TMyEnum"
    std::vector<std::pair<qint64, qint64>> bounds;  // static array bounds, empty for dynamic arrays
    std::shared_ptr<TypeRef> elem;                  // array element type
};

Value defaultValue(const TypeRef &t);
Value coerce(TypeKind k, const Value &v);   // value stored into a typed variable
qint64 wrapInt(TypeKind k, qint64 x);       // x as a variable of integer kind k holds it

// An error travelling through a running script, with the place it happened.
struct ScriptFault
{
    QString message;
    QString className;
    SrcPos pos;
    bool hasPos = false;
};

// Thrown by Terminate; try..except does not catch it, finally blocks still run.
struct ScriptTerminated {};

struct Frame;
struct FunctionDef;
struct Code;
struct Program;
class Context;

// A number without a Value around it: an integer or a real (never a date or currency,
// which keep their own arithmetic).
struct Num
{
    bool isInt = true;
    qint64 i = 0;
    double d = 0;
    double real() const { return isInt ? double(i) : d; }
};
// The number a value holds (integers of either width, reals); false for other kinds.
[[gnu::always_inline]] inline bool numOf(const Value &v, Num &out)
{
    if (v.isInt32()) {
        out.isInt = true;
        out.i = v.int32Value();
        return true;
    }
    if (v.isDouble()) {
        out.isInt = false;
        out.d = v.doubleValue();
        return true;
    }
    if (v.type() == kw::VarType::Int64) {
        out.isInt = true;
        out.i = v.toInt64();
        return true;
    }
    return false;
}
Value numValue(const Num &n);

struct Expr
{
    SrcPos pos;
    virtual ~Expr() = default;
    virtual Value eval(Context &c) = 0;
    // The value as a condition.
    virtual bool evalBool(Context &c);
    virtual bool isLValue() const { return false; }
    virtual void assign(Context &c, const Value &v);
    // The storage behind a plain variable, for in-place updates; nullptr otherwise.
    virtual Value *ref(Context &c) { return nullptr; }
    // The value in place, for operands read without side effects (variables,
    // constants); nullptr when the expression must be evaluated.
    virtual const Value *peek(Context &c) { return nullptr; }
    // Integer arithmetic without side effects: true with the result when the expression
    // is such a computation on integers; false means "evaluate it normally".
    virtual bool tryInt(Context &, qint64 &) { return false; }
    // Evaluates once; an integer result comes back in out (true), any other in other.
    virtual bool evalInt(Context &c, qint64 &out, std::optional<Value> &other);
    // Evaluates once; a number comes back in out (true), any other value in other.
    virtual bool evalNum(Context &c, Num &out, std::optional<Value> &other);
    virtual bool isConst() const { return false; }
    // Built only from constants, operators and registered routines given such
    // arguments: the value can be computed once while compiling.
    virtual bool foldable() const { return false; }
    bool pure = false;   // reads only variables and constants: peek and tryInt may answer
    enum class Var : quint8 { None, Local, Global };
    Var var = Var::None;   // a plain variable (LocalVar, GlobalVar): read by varSlot without a call
    // Set by classifyNumeric for nodes that read numbers without side effects (variables,
    // number constants, elements of array variables at such indexes, arithmetic on them):
    // numericRead computes them in one walk, without calls into the nodes.
    enum class Numeric : quint8 { No, Local, Global, Const, Element, Arith };
    Numeric numeric = Numeric::No;
    bool setLiteral = false;   // a SetExpr (a bracket list)
};
using ExprPtr = std::unique_ptr<Expr>;

enum class Flow : quint8 { Normal, Break, Continue, Exit };

struct Stmt
{
    SrcPos pos;
    bool lineStart = true;   // a statement the debugger stops at (blocks are not)
    virtual ~Stmt() = default;
    virtual Flow exec(Context &c) = 0;
};
using StmtPtr = std::unique_ptr<Stmt>;

struct ParamDef
{
    QString name;
    bool byRef = false;
    bool isConst = false;
    TypeRef type;
    bool hasDefault = false;
    Value def;
    // A default named by a constant the declaration's unit did not know yet (an enumeration
    // a module registers beside its classes): found by name in the calling script.
    QString defName;
};

struct FunctionDef
{
    QString name;
    bool isFunction = false;
    std::vector<ParamDef> params;
    TypeRef result;
    int level = 1;                 // nesting depth; the main program is level 0
    int nSlots = 1;                // slot 0 is Result, then parameters, then locals
    std::vector<Value> proto;      // initial slot values
    std::vector<TypeKind> kinds;   // slot types
    QHash<QString, int> localNames;  // upper-case name -> slot (for Evaluate while paused)
    StmtPtr body;
    bool defined = false;
    SrcPos pos;
    FunctionDef *outer = nullptr;

    // Prepared on the first call: what entering the routine has to do.
    bool planned = false;
    bool anyByRef = false;
    std::vector<std::pair<int, qint32>> intInits;   // slots starting with an integer
    std::vector<int> emptyInits;                    // slots starting Unassigned
    std::vector<int> copyInits;                     // slots starting with another value
    std::vector<quint8> intParam;                   // parameter takes integers as they are
    std::vector<int> ownedSlots;                    // slots whose values may own memory (cleared on exit)
    std::shared_ptr<Code> code;                     // the body as register code (ScriptCode.h)
    int frameSlots = 0;                             // nSlots and the code's temporaries
    void plan(TfsScript *script);
};

struct Program
{
    QStringList units;                              // unit names; 0 is the main text
    std::vector<std::unique_ptr<FunctionDef>> functions;
    std::vector<StmtPtr> inits;                     // bodies of used units, in order
    StmtPtr main;
    std::vector<QHash<int, bool>> executable;       // per unit: lines holding a statement
    std::vector<ExprPtr> keep;                      // nodes owned elsewhere (with-targets)
    // The main block and the units' initialisations as register code, made on the first run.
    bool codeMade = false;
    std::vector<std::shared_ptr<Code>> initCode;
    std::shared_ptr<Code> mainCode;
};

// The engine's global variables. Elements never move once made, so a reference to one
// stays valid while a running script adds variables (SetVariable of a new name).
class SlotStore
{
public:
    [[gnu::always_inline]] Value &operator[](size_t i) { return m_chunks[i >> Shift][i & Mask]; }
    [[gnu::always_inline]] const Value &operator[](size_t i) const { return m_chunks[i >> Shift][i & Mask]; }
    size_t size() const { return m_size; }
    void push_back(Value v);
    // Growing adds Unassigned elements; shrinking clears the dropped ones.
    void resize(size_t n);

private:
    static constexpr size_t Shift = 8;
    static constexpr size_t Mask = (size_t(1) << Shift) - 1;
    std::vector<std::unique_ptr<Value[]>> m_chunks;
    size_t m_size = 0;
};

struct Frame
{
    Value *slots = nullptr;
    Frame *up = nullptr;           // frame of the enclosing function (static link)
    const FunctionDef *fn = nullptr;
};

// A call the register code made without leaving its dispatch loop: the callee's frame
// and where the caller goes on when the callee is done.
struct CallRecord
{
    Frame frame;                 // the callee's
    Frame *saved = nullptr;      // the caller's frame
    const Code *code = nullptr;  // the caller's code, its instruction (the call) and frame base
    const void *ip = nullptr;
    Value *base = nullptr;
};

// Debugger hooks. The host installs them; the engine calls onLine before each statement
// while lineHook is set.
struct DebugHooks
{
    std::function<void(const SrcPos &)> onLine;
};

class Context
{
public:
    Context(TfsScript *script, SlotStore &globals);
    ~Context();

    TfsScript *script;
    SlotStore &globals;
    Frame *frame = nullptr;
    Frame rootFrame;

    // Slot stack for script routine calls.
    Value *stackTop = nullptr;
    Value *stackEnd = nullptr;
    std::unique_ptr<Value[]> stack;

    int callDepth = 0;
    // Records of the calls register code is running (ScriptCode.cpp); chunks never move.
    std::vector<std::unique_ptr<CallRecord[]>> callChunks;
    int callRecords = 0;
    // (Forced inline with the rare growth kept out of line: a script routine's call runs it.)
    [[gnu::always_inline]] CallRecord &pushCall()
    {
        if (size_t(callRecords) >= callChunks.size() * CallChunk) [[unlikely]]
            addCallChunk();
        const int i = callRecords++;
        return callChunks[size_t(i) / CallChunk][size_t(i) % CallChunk];
    }
    CallRecord &topCall() { return callChunks[size_t(callRecords - 1) / CallChunk][size_t(callRecords - 1) % CallChunk]; }
    static constexpr int CallChunk = 256;
    [[gnu::cold, gnu::noinline]] void addCallChunk();
    const char *stackLimit = nullptr;    // lowest native stack address we accept
    // Set by Terminate and by stopAllRuns (from any thread); checked before each statement.
    std::atomic<bool> terminate{false};
    // The stop came from stopAllRuns: the program is ending.
    std::atomic<bool> stoppedForEnd{false};
    bool lineHook = false;
    DebugHooks *hooks = nullptr;
    SrcPos current;
    std::vector<ScriptFault> handling;   // faults being handled by except blocks (innermost last)

    Frame *frameAt(int levelUp)
    {
        if (levelUp == 0)
            return frame;
        Frame *f = frame;
        while (levelUp-- > 0 && f)
            f = f->up;
        return f;
    }
    void checkNativeStack()
    {
        // the frame's address is on the thread's stack even where the sanitizers keep
        // local variables elsewhere
        const char *here = static_cast<const char *>(__builtin_frame_address(0));
        if (!stackLimit)
            initNativeStack();
        if (here < stackLimit)
            stackOverflow();
    }
    void initNativeStack();
    void allocateStack();
    [[noreturn]] static void stackOverflow();
};

// ---- expressions -------------------------------------------------------------------

struct ConstExpr : Expr
{
    Value v;
    explicit ConstExpr(Value val) : v(std::move(val)) { pure = true; }
    bool evalInt(Context &, qint64 &out, std::optional<Value> &other) override
    {
        if (v.isInt32()) {
            out = v.int32Value();
            return true;
        }
        other.emplace(v);
        return false;
    }
    Value eval(Context &) override { return v; }
    bool tryInt(Context &, qint64 &out) override
    {
        if (!v.isInt32())
            return false;
        out = v.int32Value();
        return true;
    }
    bool evalNum(Context &, Num &out, std::optional<Value> &other) override
    {
        if (numOf(v, out))
            return true;
        other.emplace(v);
        return false;
    }
    const Value *peek(Context &) override { return &v; }
    bool isConst() const override { return true; }
    bool foldable() const override { return true; }
};

struct GlobalVar : Expr
{
    int slot;
    TypeKind kind;
    TfsClassVariable *cls = nullptr;   // declared class of an object variable
    bool readOnly = false;             // a constant given its value at run time
    GlobalVar(int s, TypeKind k) : slot(s), kind(k)
    {
        pure = true;
        var = Var::Global;
    }
    bool tryInt(Context &c, qint64 &out) override
    {
        const Value &v = c.globals[size_t(slot)];
        if (!v.isInt32())
            return false;
        out = v.int32Value();
        return true;
    }
    Value eval(Context &c) override { return c.globals[slot]; }
    bool evalNum(Context &c, Num &out, std::optional<Value> &other) override
    {
        const Value &v = c.globals[size_t(slot)];
        if (numOf(v, out))
            return true;
        other.emplace(v);
        return false;
    }
    bool isLValue() const override { return !readOnly; }
    void assign(Context &c, const Value &v) override;
    Value *ref(Context &c) override { return &c.globals[slot]; }
    const Value *peek(Context &c) override { return &c.globals[slot]; }
};

struct LocalVar : Expr
{
    int up;      // how many static links to follow
    int slot;
    TypeKind kind;
    TfsClassVariable *cls = nullptr;
    bool readOnly = false;
    LocalVar(int u, int s, TypeKind k) : up(u), slot(s), kind(k)
    {
        pure = true;
        var = Var::Local;
    }
    bool evalInt(Context &c, qint64 &out, std::optional<Value> &other) override
    {
        const Value &v = (up ? c.frameAt(up) : c.frame)->slots[slot];
        if (v.isInt32()) {
            out = v.int32Value();
            return true;
        }
        other.emplace(v);
        return false;
    }
    bool tryInt(Context &c, qint64 &out) override
    {
        const Value &v = c.frameAt(up)->slots[slot];
        if (!v.isInt32())
            return false;
        out = v.int32Value();
        return true;
    }
    Value eval(Context &c) override { return c.frameAt(up)->slots[slot]; }
    bool evalNum(Context &c, Num &out, std::optional<Value> &other) override
    {
        const Value &v = (up ? c.frameAt(up) : c.frame)->slots[slot];
        if (numOf(v, out))
            return true;
        other.emplace(v);
        return false;
    }
    bool isLValue() const override { return !readOnly; }
    void assign(Context &c, const Value &v) override;
    Value *ref(Context &c) override { return &c.frameAt(up)->slots[slot]; }
    const Value *peek(Context &c) override { return &c.frameAt(up)->slots[slot]; }
};

// The storage of a plain variable (nullptr for any other expression).
[[gnu::always_inline]] inline Value *varSlot(Context &c, Expr *e)
{
    switch (e->var) {
    case Expr::Var::Local: {
        auto *l = static_cast<LocalVar *>(e);
        return &(l->up ? c.frameAt(l->up) : c.frame)->slots[l->slot];
    }
    case Expr::Var::Global: return &c.globals[size_t(static_cast<GlobalVar *>(e)->slot)];
    default: return nullptr;
    }
}

struct BinaryExpr : Expr
{
    BinOp op;
    ExprPtr l, r;
    bool jsBools = false;   // JScript: Booleans among numbers count as 1 and 0 (jsBinary)
    bool textJoin = false;  // a sum whose left side is a text: no number path is tried
    BinaryExpr(BinOp o, ExprPtr a, ExprPtr b) : op(o), l(std::move(a)), r(std::move(b))
    {
        pure = l->pure && r->pure;
        textJoin = (o == BinOp::Add || o == BinOp::JsAdd) && startsText(l.get());
    }
    bool foldable() const override { return l->foldable() && r->foldable(); }
    // a op b in this node's dialect, for operands the number paths do not take
    Value apply(const Value &a, const Value &b) const { return jsBools ? jsBinary(op, a, b) : binary(op, a, b); }
    Value eval(Context &c) override;
    bool evalBool(Context &c) override;
    bool tryInt(Context &c, qint64 &out) override;
    bool evalInt(Context &c, qint64 &out, std::optional<Value> &other) override;
    bool evalNum(Context &c, Num &out, std::optional<Value> &other) override;
    Value combine(Value &&a, const Value &b);
    // Whether e always gives a text: a text constant, a conversion to a text, a join of texts.
    static bool startsText(const Expr *e);
    // A text join with the joins down its left side ('a' + x + ';' + y): the operands
    // left to right, the texts among them joined into one text made once.
    Value joinTexts(Context &c);
    std::vector<BinaryExpr *> joinChain;   // the joins, innermost first (this one last); found on the first run
    std::vector<quint8> joinCasts;         // per join: its left side is the join before it read as a text (Basic's &)
    std::vector<const Value *> joinConsts; // per join: its right side when that is a text constant
    Expr *joinFirst = nullptr;             // the leftmost operand
    const Value *joinFirstConst = nullptr; // the same when it is a text constant
};

// A plain integer variable, a routine's or a global one, against an integer constant
// (i < n, n - 1, i mod 10): read and computed without calls into the operand nodes.
struct VarConstBinary final : BinaryExpr
{
    bool global;   // slot is among the globals; else in the frame `up` static links away
    int up, slot;
    qint64 k;
    VarConstBinary(BinOp o, ExprPtr a, ExprPtr b, bool g, int u, int s, qint64 kk)
        : BinaryExpr(o, std::move(a), std::move(b)), global(g), up(u), slot(s), k(kk) {}
    const Value &operand(Context &c) const
    {
        if (global)
            return c.globals[size_t(slot)];
        return (up ? c.frameAt(up) : c.frame)->slots[slot];
    }
    bool tryInt(Context &c, qint64 &out) override;
    bool evalInt(Context &c, qint64 &out, std::optional<Value> &other) override;
    bool evalNum(Context &c, Num &out, std::optional<Value> &other) override;
    bool evalBool(Context &c) override;
    Value eval(Context &c) override;
};

// Two plain variables (i < n, a + b): both read where they stand, integers computed
// without calls into the operand nodes.
struct VarVarBinary final : BinaryExpr
{
    VarVarBinary(BinOp o, ExprPtr a, ExprPtr b) : BinaryExpr(o, std::move(a), std::move(b)) {}
    bool tryInt(Context &c, qint64 &out) override;
    bool evalInt(Context &c, qint64 &out, std::optional<Value> &other) override;
    bool evalNum(Context &c, Num &out, std::optional<Value> &other) override;
    bool evalBool(Context &c) override;
    Value eval(Context &c) override;
};

// The fastest node for a binary operation (front ends call it for each one they build).
ExprPtr specializeBinary(ExprPtr e);

// Marks the nodes of e that numericRead can compute (Expr::numeric); whether e itself is
// one. Called once a tree is complete (it never changes after).
bool classifyNumeric(Expr *e, int depth = 0);
// The number a node marked by classifyNumeric gives; false (nothing changed, nothing
// raised) when a value on the way is no number or the arithmetic needs the general path
// (an overflow to report, a division by zero): the caller then evaluates the node as usual.
// An element index out of range raises the error the general path raises.
bool numericRead(Context &c, const Expr *e, Num &out);

// "and"/"or" on Booleans evaluate the right side only when needed.
struct ShortCircuitExpr : Expr
{
    bool isAnd;
    ExprPtr l, r;
    ShortCircuitExpr(bool a, ExprPtr x, ExprPtr y) : isAnd(a), l(std::move(x)), r(std::move(y)) {}
    bool foldable() const override { return l->foldable() && r->foldable(); }
    Value eval(Context &c) override;
    bool evalBool(Context &c) override;
};

// A long run of operators of one level ("a or b or c ...", "s + x + y + ..."), evaluated
// left to right in one loop: thousands of operands cost no native stack. Front ends
// build it once a level has more operators than ChainThreshold.
struct ChainExpr : Expr
{
    enum class Step : quint8 { Op, And, Or, In, Is, As, Concat };
    struct Link
    {
        Step step = Step::Op;
        BinOp op = BinOp::Add;                 // for Step::Op
        ExprPtr operand;
        TfsClassVariable *cls = nullptr;       // for Is and As
    };
    ExprPtr first;
    std::vector<Link> links;
    bool jsBools = false;   // as BinaryExpr::jsBools
    bool foldable() const override;
    Value eval(Context &c) override;
};
constexpr int ChainThreshold = 8;

struct UnaryExpr : Expr
{
    enum Op { Neg, Not, Plus } op;
    ExprPtr e;
    bool jsBools = false;   // JScript: -true is -1
    UnaryExpr(Op o, ExprPtr x) : op(o), e(std::move(x)) {}
    bool foldable() const override { return e->foldable(); }
    Value eval(Context &c) override;
    bool evalBool(Context &c) override;
};

struct SetElem
{
    ExprPtr lo, hi;   // hi is null for a single element
};

struct SetExpr : Expr
{
    SetExpr() { setLiteral = true; }
    std::vector<SetElem> elems;
    bool asArray = false;   // an array literal, or passed for an "array of" parameter: the elements in order
    bool foldable() const override;
    Value eval(Context &c) override;   // bit mask, or an array when elements are not 0..63
    bool contains(Context &c, const Value &v);
};

struct InExpr : Expr
{
    ExprPtr v, set;
    InExpr(ExprPtr a, ExprPtr b) : v(std::move(a)), set(std::move(b)) {}
    bool foldable() const override { return v->foldable() && set->foldable(); }
    Value eval(Context &c) override;
};

struct IsExpr : Expr
{
    ExprPtr obj;
    TfsClassVariable *cls;
    IsExpr(ExprPtr o, TfsClassVariable *k) : obj(std::move(o)), cls(k) {}
    Value eval(Context &c) override;
};

// Class used as a value (TStringList in TStringList.Create, or a typecast target).
struct ClassRefExpr : Expr
{
    TfsClassVariable *cls;
    explicit ClassRefExpr(TfsClassVariable *k) : cls(k) {}
    Value eval(Context &c) override;
};

// Typecast Class(expr): checks the object's class.
struct ClassCastExpr : Expr
{
    TfsClassVariable *cls;
    ExprPtr e;
    ClassCastExpr(TfsClassVariable *k, ExprPtr x) : cls(k), e(std::move(x)) {}
    Value eval(Context &c) override;
};

struct TypeCastExpr : Expr
{
    TypeKind kind;
    ExprPtr e;
    TypeCastExpr(TypeKind k, ExprPtr x) : kind(k), e(std::move(x)) {}
    bool foldable() const override { return e->foldable(); }
    Value eval(Context &c) override;
};

// Argument of a call; var arguments keep their l-value for the write-back.
struct CallArgs
{
    std::vector<ExprPtr> args;
};

struct ScriptCallExpr : Expr
{
    FunctionDef *fn;
    std::vector<ExprPtr> args;     // one per declared parameter (defaults filled in)
    int up;                        // static link: frames from the caller to fn's outer frame
    ScriptCallExpr(FunctionDef *f, std::vector<ExprPtr> a, int u) : fn(f), args(std::move(a)), up(u) {}
    Value eval(Context &c) override;
    bool evalInt(Context &c, qint64 &out, std::optional<Value> &other) override;
    bool evalNum(Context &c, Num &out, std::optional<Value> &other) override;
    template <class Take>
    auto invoke(Context &c, Take &&take);
};

// Calls a routine registered with the engine (system functions and modules).
struct NativeCallExpr : Expr
{
    TfsMember *m;
    std::vector<ExprPtr> args;
    NativeCallExpr(TfsMember *mm, std::vector<ExprPtr> a) : m(mm), args(std::move(a)) {}
    bool foldable() const override;
    Value eval(Context &c) override;
};

// obj.Name(args) / obj.Name / obj.Name[idx]: resolved at run time against the object's class.
struct MemberExpr : Expr
{
    ExprPtr obj;
    QString name;         // upper case
    QString shownName;
    std::vector<ExprPtr> args;
    bool hasArgs = false;   // parentheses or brackets were written
    bool indexed = false;   // brackets: an indexed property
    bool jsLength = false;  // JScript's "length" of an array or a text (objects keep their members)
    // cache
    TfsClassVariable *cachedClass = nullptr;
    TfsMember *cachedMember = nullptr;
    ClassRefExpr *classRef = nullptr;   // obj as a class (Class.Create), found on the first run
    bool classRefChecked = false;

    Value eval(Context &c) override;
    bool isLValue() const override { return true; }
    void assign(Context &c, const Value &v) override;
    TfsMember *resolve(Context &c, TfsClassVariable *cls);
};

// x[i, j]: arrays, characters of strings, default indexed properties of objects.
struct IndexExpr : Expr
{
    ExprPtr base;
    std::vector<ExprPtr> idx;
    Value eval(Context &c) override;
    bool evalNum(Context &c, Num &out, std::optional<Value> &other) override;
    // The element of an array variable indexed by all its dimensions, in place; nullptr
    // (and nothing evaluated) when the base is no such array.
    const Value *element(Context &c);
    bool tryInt(Context &c, qint64 &out) override;
    bool isLValue() const override { return true; }
    void assign(Context &c, const Value &v) override;
};

// A name inside "with": tried as a member of the with-objects (innermost first) at run
// time, then as the name outside (fallback), if any.
struct WithNameExpr : Expr
{
    std::vector<ExprPtr> targets;    // with-object reads, innermost first
    QString name;
    std::vector<ExprPtr> args;
    bool hasArgs = false;
    bool indexed = false;   // brackets were written
    ExprPtr fallback;
    Value eval(Context &c) override;
    bool isLValue() const override { return true; }
    void assign(Context &c, const Value &v) override;
};

// Stands for an expression owned elsewhere (arguments shared by a with-name and its fallback).
struct ProxyExpr : Expr
{
    Expr *target;
    explicit ProxyExpr(Expr *t) : target(t) { pos = t->pos; }
    Value eval(Context &c) override { return target->eval(c); }
    bool isLValue() const override { return target->isLValue(); }
    void assign(Context &c, const Value &v) override { target->assign(c, v); }
    Value *ref(Context &c) override { return target->ref(c); }
    bool isConst() const override { return target->isConst(); }
    bool foldable() const override { return target->foldable(); }
};

// A script routine used as a value (an event handler): its name.
struct ProcRefExpr : Expr
{
    FunctionDef *fn;
    explicit ProcRefExpr(FunctionDef *f) : fn(f) {}
    Value eval(Context &) override { return vStr(fn->name); }
};

// ---- statements -------------------------------------------------------------------

struct ExprStmt : Stmt
{
    ExprPtr e;
    explicit ExprStmt(ExprPtr x) : e(std::move(x)) {}
    Flow exec(Context &c) override;
};

struct AssignStmt : Stmt
{
    ExprPtr lhs, rhs;
    bool append = false;      // s := s + x (+ y ...) on a plain string variable
    std::vector<BinaryExpr *> appendJoins;   // its joins, innermost first
    std::vector<Expr *> appendPlain;   // when every addend is a variable or a constant: those, read where they are
    bool appendUnheld = false;   // no addend can change the variable: its text is not held while they run
    bool numTarget = false;   // a plain integer, real or untyped variable
    bool addTo = false;       // x := x + y / x := x - y on such a variable: computed where x is
    TypeKind targetKind = TypeKind::Variant;
    LocalVar *localTarget = nullptr;
    bool classified = false;  // classifyNumeric ran on rhs (on the first run)
    bool numericRhs = false;  // numTarget and rhs is arithmetic or an element that numericRead computes
    AssignStmt(ExprPtr l, ExprPtr r);
    Flow exec(Context &c) override;
    bool addToTarget(Context &c, Num &out, std::optional<Value> &other);
};

struct BlockStmt : Stmt
{
    BlockStmt() { lineStart = false; }
    std::vector<StmtPtr> body;
    Flow exec(Context &c) override;
};

struct IfStmt : Stmt
{
    ExprPtr cond;
    StmtPtr then, els;
    Flow exec(Context &c) override;
};

struct WhileStmt : Stmt
{
    ExprPtr cond;
    StmtPtr body;
    Flow exec(Context &c) override;
};

struct RepeatStmt : Stmt
{
    ExprPtr cond;
    StmtPtr body;
    Flow exec(Context &c) override;
};

struct ForStmt : Stmt
{
    ExprPtr var, from, to;
    bool down = false;
    StmtPtr body;
    Flow exec(Context &c) override;
};

struct CaseBranch
{
    std::vector<SetElem> labels;
    StmtPtr body;
};

struct CaseStmt : Stmt
{
    ExprPtr sel;
    std::vector<CaseBranch> branches;
    StmtPtr els;
    Flow exec(Context &c) override;
};

struct JumpStmt : Stmt
{
    Flow kind;
    explicit JumpStmt(Flow k) : kind(k) {}
    Flow exec(Context &c) override;
};

struct ExceptHandler
{
    TfsClassVariable *cls = nullptr;   // null: catches everything
    int varSlot = -1;                  // slot of "on E: X do"
    int varUp = 0;
    bool varGlobal = false;
    StmtPtr body;
};

struct TryStmt : Stmt
{
    StmtPtr body;
    StmtPtr finallyBody;                 // try..finally
    bool hasExcept = false;
    std::vector<ExceptHandler> handlers; // on ... do
    StmtPtr exceptBody;                  // except without handlers, or the else part
    Flow exec(Context &c) override;
};

struct RaiseStmt : Stmt
{
    ExprPtr e;   // null: re-raise
    Flow exec(Context &c) override;
};

// with X do: X is read once into a hidden slot.
struct WithStmt : Stmt
{
    ExprPtr target;
    ExprPtr store;   // the hidden slot as an l-value
    StmtPtr body;
    Flow exec(Context &c) override;
};

// A run of a script (Execute, or a host call with no run under way) is known for its
// lifetime, so that the program's end can stop it from any thread.
class LiveRun
{
public:
    explicit LiveRun(Context &c);
    ~LiveRun();
    LiveRun(const LiveRun &) = delete;
    LiveRun &operator=(const LiveRun &) = delete;

private:
    friend void stopAllRuns();
    friend void stopRun(Context &c);
    Context &c;
    LiveRun *prev = nullptr;
    LiveRun *next = nullptr;
};

// Stops every run under way now, in every thread, at its next statement or inside
// Sleep (its finally blocks still run; its error says the program is ending). Runs
// started later are not affected. Safe from any thread, never from a signal handler.
void stopAllRuns();
// Stops one run (Terminate): at its next statement or inside Sleep.
void stopRun(Context &c);
// Waits ms milliseconds unless the run is stopped first (then returns at once).
void sleepUnlessStopped(Context &c, qint64 ms);

// Runs a script routine with the given argument values. Used by calls from the host
// (CallFunction, events). Var parameters are written back into args.
Value callFunction(Context &c, FunctionDef *fn, std::vector<Value> &args);

[[noreturn]] void raiseError(const QString &message, const QString &cls = QStringLiteral("Exception"));
// The access-violation error of a call on a nil object; `member`, when given, follows the text.
[[noreturn]] void raiseNilObject(const QString &member = {});
// The value an omitted argument takes: the declared default, or the constant it names as
// the calling script knows it.
Value paramDefault(const TfsScript *script, const ParamDef &p);

} // namespace kw::script
