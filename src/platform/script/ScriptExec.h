#pragma once

// What the program tree (ScriptAst.cpp) and the register code (ScriptCode.cpp) share:
// running one statement with its debugger and stop checks, the position an error takes,
// and the number rules of both (integers and reals computed without a Value, stores into
// typed variables). Internal to the engine.

#include "platform/script/ScriptAst.h"
#include "platform/script/ScriptCode.h"

namespace kw::script {

// The error leaving statement s, rethrown as a script fault with the statement's
// position unless an inner statement gave its own. Called from a catch block.
[[noreturn, gnu::cold, gnu::noinline]] void rethrowAt(const Stmt *s);

// The debugger's stop before statement s (only while Context::lineHook is set).
[[gnu::cold, gnu::noinline]] void lineReached(Context &c, const Stmt *s);

// Runs one statement: debugger and stop checks first, then the statement; an error
// leaving it gets the statement's position unless an inner one gave its own.
[[gnu::always_inline]] inline Flow run(Context &c, Stmt *s)
{
    if (c.lineHook && s->lineStart) [[unlikely]]
        lineReached(c, s);
    if (c.terminate) [[unlikely]]
        throw ScriptTerminated();
    try {
        return s->exec(c);
    } catch (...) {
        rethrowAt(s);
    }
}

// Whether a value goes into a variable of kind `kind` as it is (no conversion).
inline bool storesAsIs(TypeKind kind, const Value &v)
{
    switch (kind) {
    case TypeKind::Variant:
    case TypeKind::Object:
    case TypeKind::Array: return true;
    case TypeKind::Int:
    case TypeKind::Enum:
    case TypeKind::Set: return v.isInt32();
    case TypeKind::Int64: return v.isOrdinal();
    case TypeKind::Byte:
    case TypeKind::ShortInt:
    case TypeKind::Word:
    case TypeKind::SmallInt:
    case TypeKind::Cardinal: return v.isOrdinal() && wrapInt(kind, v.toInt64()) == v.toInt64();
    case TypeKind::String: return v.isString();
    case TypeKind::Bool: return v.isBoolean();
    case TypeKind::Float: return v.isDouble();
    default: return false;
    }
}

inline bool intOp(BinOp op, qint64 x, qint64 y, qint64 &out)
{
    switch (op) {
    case BinOp::Add:
    case BinOp::JsAdd: return !__builtin_add_overflow(x, y, &out);
    case BinOp::Sub: return !__builtin_sub_overflow(x, y, &out);
    case BinOp::Mul: return !__builtin_mul_overflow(x, y, &out);
    case BinOp::CDiv:
    case BinOp::IntDiv:
        if (y == 0 || y == -1)
            return false;
        out = x / y;
        return true;
    case BinOp::Mod:
        if (y == 0 || y == -1)
            return false;
        out = x % y;
        return true;
    case BinOp::And: out = x & y; return true;
    case BinOp::Or: out = x | y; return true;
    case BinOp::Xor: out = x ^ y; return true;
    default: return false;
    }
}

// Operators whose integer form intOp computes (others always go through binary()).
inline bool intFastOp(BinOp op)
{
    return (op <= BinOp::Xor && op != BinOp::Div) || op == BinOp::CDiv || op == BinOp::JsAdd;
}

// x op y for the six comparisons into result; false for any other operator.
inline bool compareInt(BinOp op, qint64 x, qint64 y, bool &result)
{
    switch (op) {
    case BinOp::Eq: result = x == y; return true;
    case BinOp::Ne: result = x != y; return true;
    case BinOp::Lt: result = x < y; return true;
    case BinOp::Le: result = x <= y; return true;
    case BinOp::Gt: result = x > y; return true;
    case BinOp::Ge: result = x >= y; return true;
    default: return false;
    }
}

// a op b on numbers as binary() computes them; false where binary() must decide
// (errors such as a division by zero, operators numbers do not take).
inline bool numArith(BinOp op, const Num &a, const Num &b, Num &out)
{
    if (a.isInt && b.isInt) {
        const qint64 x = a.i, y = b.i;
        qint64 r;
        switch (op) {
        case BinOp::Add:
        case BinOp::JsAdd:
            if (__builtin_add_overflow(x, y, &r)) {
                out.isInt = false;
                out.d = double(x) + double(y);
            } else {
                out.isInt = true;
                out.i = r;
            }
            return true;
        case BinOp::Sub:
            if (__builtin_sub_overflow(x, y, &r)) {
                out.isInt = false;
                out.d = double(x) - double(y);
            } else {
                out.isInt = true;
                out.i = r;
            }
            return true;
        case BinOp::Mul:
            if (__builtin_mul_overflow(x, y, &r)) {
                out.isInt = false;
                out.d = double(x) * double(y);
            } else {
                out.isInt = true;
                out.i = r;
            }
            return true;
        case BinOp::Div:
            if (y == 0)
                return false;
            out.isInt = false;
            out.d = double(x) / double(y);
            return true;
        case BinOp::JsDiv:
            out.isInt = false;
            out.d = double(x) / double(y);
            return true;
        case BinOp::IntDiv:
        case BinOp::CDiv:
        case BinOp::Mod:
            if (y == 0 || y == -1)
                return false;
            out.isInt = true;
            out.i = op == BinOp::Mod ? x % y : x / y;
            return true;
        case BinOp::And: out.isInt = true; out.i = x & y; return true;
        case BinOp::Or: out.isInt = true; out.i = x | y; return true;
        case BinOp::Xor: out.isInt = true; out.i = x ^ y; return true;
        default: return false;
        }
    }
    const double x = a.real(), y = b.real();
    out.isInt = false;
    switch (op) {
    case BinOp::Add:
    case BinOp::JsAdd: out.d = x + y; return true;
    case BinOp::Sub: out.d = x - y; return true;
    case BinOp::Mul: out.d = x * y; return true;
    case BinOp::Div:
    case BinOp::CDiv:
        if (y == 0.0)
            return false;
        out.d = x / y;
        return true;
    case BinOp::JsDiv: out.d = x / y; return true;
    default: return false;
    }
}

inline bool compareNum(BinOp op, const Num &a, const Num &b)
{
    if (a.isInt && b.isInt) {
        bool res = false;
        compareInt(op, a.i, b.i, res);
        return res;
    }
    const double x = a.real(), y = b.real();
    switch (op) {
    case BinOp::Eq: return x == y;
    case BinOp::Ne: return x != y;
    case BinOp::Lt: return x < y;
    case BinOp::Le: return x <= y;
    case BinOp::Gt: return x > y;
    default: return x >= y;
    }
}

// Variables whose assignments take numbers as numbers: integers, reals and untyped ones.
inline bool numTargetKind(TypeKind k)
{
    return isWideIntKind(k) || k == TypeKind::Variant || k == TypeKind::Float;
}

// v stored into a variable of kind `kind`, as a variable node's assign() stores it.
inline void storeValue(Value &slot, TypeKind kind, const Value &v)
{
    if (v.isInt32() && (isWideIntKind(kind) || kind == TypeKind::Variant))
        slot.setInt32(v.int32Value());
    else if (storesAsIs(kind, v))
        slot = v;
    else
        slot = coerce(kind, v);
}

// A number into a variable of a kind numTargetKind() accepts, as an assignment stores it.
[[gnu::always_inline]] inline void storeNumber(Value &slot, TypeKind kind, const Num &n)
{
    if (kind == TypeKind::Float)
        slot.setDouble(n.real());
    else if (!n.isInt && kind == TypeKind::Variant)
        slot.setDouble(n.d);
    else if (n.isInt && n.i >= -2147483647 - 1 && n.i <= 2147483647)
        slot.setInt32(qint32(n.i));
    else
        storeValue(slot, kind, numValue(n));   // wraps into Integer; a real is rounded
}

constexpr int MaxCallDepth = 20000;

// Calls routine f, whose outer frame is `up` static links away from the current frame:
// pushes its frame on the value stack and gives the slots their initial values, has
// fill(base) put the arguments into slots 1.., runs the body (as register code) and has
// take(base) pick what it needs (slot 0 holds the result) before the frame goes away.
template <class Fill, class Take>
inline auto callRoutine(Context &c, FunctionDef *f, int up, Fill &&fill, Take &&take)
{
    c.checkNativeStack();
    if (c.callDepth >= MaxCallDepth)
        raiseError(QStringLiteral("Stack overflow"), QStringLiteral("EStackOverflow"));
    if (!c.stack) [[unlikely]]
        c.allocateStack();
    if (!f->planned) [[unlikely]]
        f->plan(c.script);
    const int n = f->frameSlots;
    Value *base = c.stackTop;
    if (base + n > c.stackEnd) [[unlikely]]
        raiseError(QStringLiteral("Stack overflow"), QStringLiteral("EStackOverflow"));
    c.stackTop = base + n;
    // Between calls the slots hold nothing that owns memory (numbers and Booleans may
    // stay); on entry each gets its initial value. Slots of number and Boolean types
    // never hold anything else, so only the others are looked at on the way out.
    struct Unwind
    {
        Context &c;
        Value *base;
        const FunctionDef *f;
        ~Unwind()
        {
            for (int i : f->ownedSlots) {
                Value &v = base[i];
                if (v.ownsMemory())
                    v = Value();
            }
            c.stackTop = base;
        }
    } unwind{c, base, f};
    for (const auto &[slot, v] : f->intInits)
        base[slot].setInt32(v);
    for (int slot : f->emptyInits)
        base[slot].clear();
    for (int slot : f->copyInits)
        base[slot] = f->proto[size_t(slot)];
    fill(base);
    Frame fr;
    fr.slots = base;
    fr.up = c.frameAt(up);
    fr.fn = f;
    struct Enter
    {
        Context &c;
        Frame *saved;
        Enter(Context &cc, Frame *fr) : c(cc), saved(cc.frame)
        {
            c.frame = fr;
            ++c.callDepth;
        }
        ~Enter()
        {
            c.frame = saved;
            --c.callDepth;
        }
    };
    {
        Enter enter(c, &fr);
        if (f->code)
            runCode(c, *f->code, base);
    }
    return take(base);
}

} // namespace kw::script
