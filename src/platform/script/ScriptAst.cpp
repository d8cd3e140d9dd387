/*
 * Runs a script by walking its tree: expression nodes compute a Value, statement nodes return a
 * Flow that tells the enclosing loop or routine whether to go on, break or exit. Numeric
 * expressions first try routes that read variables and array elements where they stand, and drop
 * to the general operators when a value turns out not to be a number. Member access goes through
 * class descriptions and checks that the object is still alive. Errors travel as ScriptFault with
 * the position of the innermost statement, which is what try statements catch. All nodes share one
 * Context with the globals, the current frame, the value stack and the stop flag, and a locked
 * list of live runs lets another thread stop or wake them.
 */
#include "platform/script/ScriptAst.h"

#include "platform/script/ScriptExec.h"
#include "platform/script/ScriptObjects.h"
#include "platform/script/fsScript.h"

#include <QVarLengthArray>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <pthread.h>

namespace kw::script {

Value indexInto(Context &c, const Value &b, std::vector<ExprPtr> &idx);

namespace {

// Size of one run's value stack: 65536 slots. allocateStack sets stackEnd from it, and spare
// stacks are reused without a size check, so all of them must have this size.
constexpr qsizetype StackSlots = 1 << 16;
// Native stack kept free below the deepest script call: room for the deepest expression
// the compiler accepts (instrumented code needs far larger frames).
#if defined(__SANITIZE_ADDRESS__)
#define KW_SCRIPT_INSTRUMENTED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KW_SCRIPT_INSTRUMENTED 1
#endif
#endif
#ifdef KW_SCRIPT_INSTRUMENTED
constexpr size_t NativeStackReserve = 3 * 1024 * 1024;
#else
// initNativeStack sets a limit only on a native stack of at least twice this size, so the reserve
// takes no more than half of it.
constexpr size_t NativeStackReserve = 1024 * 1024;
#endif

// The name chosen here ends up in ScriptFault::className, which TryStmt looks up with FindClass to
// pick a handler. Anything not recognised counts as plain Exception.
QString classNameOf(const std::exception &e)
{
    if (auto *s = dynamic_cast<const ScriptError *>(&e))
        return s->className();
    if (dynamic_cast<const kw::EConvertError *>(&e))
        return QStringLiteral("EConvertError");
    if (dynamic_cast<const kw::EVariantError *>(&e))
        return QStringLiteral("EVariantError");
    return QStringLiteral("Exception");
}

// Argument values of one call: up to six of them live on the stack.
class ArgValues
{
public:
    // The storage is chosen once from n and does not change later, so no more than n values may be
    // pushed. With n = 6 the raw buffer is used, with n = 7 the vector.
    explicit ArgValues(size_t n) : m_inPlace(n <= InPlace)
    {
        // Reserving keeps the addresses returned by data() and operator[] stable while the
        // arguments are pushed.
        if (!m_inPlace)
            m_big.reserve(n);
    }
    ~ArgValues()
    {
        // Only the slots that were pushed hold live Values; the rest of the buffer is raw bytes.
        // This also covers an argument that throws halfway, since m_count then stops at the last
        // finished one.
        if (m_inPlace)
            for (size_t i = 0; i < m_count; ++i)
                data()[i].~Value();
    }
    // A default copy would duplicate the raw bytes of m_small and destroy the same Values twice.
    ArgValues(const ArgValues &) = delete;
    ArgValues &operator=(const ArgValues &) = delete;
    void push(Value v)
    {
        // Placement new, because the slot holds no Value yet that could be assigned to.
        if (m_inPlace)
            new (&data()[m_count]) Value(std::move(v));
        else
            m_big.push_back(std::move(v));
        ++m_count;
    }
    Value *data() { return m_inPlace ? reinterpret_cast<Value *>(m_small) : m_big.data(); }
    size_t size() const { return m_count; }
    Value &operator[](size_t i) { return data()[i]; }

private:
    static constexpr size_t InPlace = 6;
    // Raw aligned bytes instead of an array of Value, so that unused slots are neither constructed
    // nor destroyed.
    alignas(Value) unsigned char m_small[InPlace * sizeof(Value)];
    std::vector<Value> m_big;
    size_t m_count = 0;
    bool m_inPlace;
};

// Evaluates left to right. The result is a plain vector because writeMember and IndexExpr::assign
// append the new value after the indexes.
std::vector<Value> evalArgs(Context &c, std::vector<ExprPtr> &args)
{
    std::vector<Value> v;
    v.reserve(args.size());
    for (auto &a : args)
        v.push_back(a->eval(c));
    return v;
}

TfsClassVariable *classOf(Context &c, const kw::VariantObject *o)
{
    return o ? c.script->ClassOf(o) : nullptr;
}

// Calls a class member with argument expressions; var arguments are written back.
// An object handed to a member of another object (stored in a list, set as a property)
// must still live: a freed one would be kept and reached later.
void checkArgumentAlive(const Value &v)
{
    if (v.isObject())
        ObjectHandles::checkAlive(v.object().get());
}

// Members that only compare an object with what a list holds (as "list.Remove(x)" after
// "x.Free" does) may take a freed one.
bool comparesIdentity(const TfsMember *m)
{
    // upperName is in capitals, so the literals compared with it must be too.
    const QString &n = m->upperName;
    return n == QLatin1String("INDEXOF") || n == QLatin1String("REMOVE") || n == QLatin1String("EXTRACT")
           || n == QLatin1String("INDEXOFOBJECT");
}

// Walks the declared parameters: a given expression is evaluated, a missing one takes its default,
// and a missing one without a default raises. Then the member is invoked and var parameters are
// assigned back to their expressions. inst is null for class-level calls; named is the class a
// constructor was called on.
Value callMember(Context &c, kw::VariantObject *inst, TfsClassVariable *named, TfsMember *m,
                 std::vector<ExprPtr> &args, const QString &shownName)
{
    const size_t declared = m->params.size();
    // Tested before any argument runs, so a wrong call has no side effects. It also guarantees
    // that params[i] exists for each i below args.size() in the write-back loop.
    if (args.size() > declared)
        raiseError(QStringLiteral("Too many actual parameters: %1").arg(shownName));
    ArgValues v(declared);
    for (size_t i = 0; i < declared; ++i) {
        if (i < args.size()) {
            // a bracket list for an "array of" parameter is an array, as for plain routines
            if (auto *set = args[i]->setLiteral ? static_cast<SetExpr *>(args[i].get()) : nullptr) {
                // The flag is set on the literal before it is evaluated. [1, 3] becomes an array
                // holding 1 and 3 for an array parameter, but the mask 2 + 8 = 10 for a set
                // parameter. Other parameter types leave the flag as it was.
                if (m->params[i].type.kind == TypeKind::Array)
                    set->asArray = true;
                else if (m->params[i].type.kind == TypeKind::Set)
                    set->asArray = false;
            }
            v.push(args[i]->eval(c));
            // Checked as soon as the argument is evaluated, so a freed object stops the call
            // before later arguments run.
            if (v[i].isObject() && !comparesIdentity(m))
                checkArgumentAlive(v[i]);
        } else if (m->params[i].hasDefault) {
            v.push(paramDefault(c.script, m->params[i]));
        } else {
            raiseError(QStringLiteral("Not enough actual parameters: %1").arg(shownName));
        }
    }
    Value r = m->invoke(c.script, inst, named, v.data(), int(v.size()));
    // Runs over the given arguments and not the declared parameters, because a parameter filled
    // from its default has no expression to write to. An argument that is not an lvalue is passed
    // over silently.
    for (size_t i = 0; i < args.size(); ++i)
        if (m->params[i].byRef && args[i]->isLValue())
            args[i]->assign(c, v[i]);
    return r;
}

// Reads a member according to its kind. args holds either call arguments or bracket indexes, and
// indexed says which: with brackets on a property or routine, the member is read first and the
// result is indexed.
Value readMember(Context &c, kw::VariantObject *inst, TfsClassVariable *cls, TfsMember *m,
                 std::vector<ExprPtr> &args, bool indexed, const QString &shownName)
{
    switch (m->kind) {
    case TfsMember::Property: {
        if (!m->getter)
            raiseError(QStringLiteral("Property '%1' cannot be read").arg(shownName));
        Value v = m->getter(inst, m->owner, m->upperName);
        // The property takes no index itself, so obj.Items[2] reads Items and then lets indexInto
        // take element 2 of the value.
        if (indexed && !args.empty())
            return indexInto(c, v, args);
        return v;
    }
    case TfsMember::IndexProperty: {
        std::vector<Value> v = evalArgs(c, args);
        TfsMethodHelper h(c.script, v.data(), int(v.size()));
        // The same handler serves reading and writing an indexed property; the suffix on the name
        // tells it which one is wanted.
        return m->call(inst, m->owner, m->upperName + QStringLiteral(".GET"), h);
    }
    // Reading an event gives an empty Value; events are only written, through bindEvent.
    case TfsMember::Event: return Value();
    case TfsMember::Constructor: return callMember(c, inst, cls, m, args, shownName);
    default:
        if (indexed) {
            // The brackets belong to the result, so the routine is called with an empty argument
            // list and its declared defaults.
            std::vector<ExprPtr> none;
            return indexInto(c, callMember(c, inst, nullptr, m, none, shownName), args);
        }
        return callMember(c, inst, nullptr, m, args, shownName);
    }
}

// Writes a member according to its kind. inst is passed as a shared pointer and not a raw one
// because bindEvent takes it in that form.
void writeMember(Context &c, const std::shared_ptr<kw::VariantObject> &inst, TfsMember *m, std::vector<ExprPtr> &args,
                 const Value &v, const QString &shownName)
{
    switch (m->kind) {
    case TfsMember::Property:
        if (!m->setter)
            raiseError(QStringLiteral("Cannot assign to a read-only property: '%1'").arg(shownName));
        checkArgumentAlive(v);
        m->setter(inst.get(), m->owner, m->upperName, v);
        return;
    case TfsMember::IndexProperty: {
        if (m->isFunction)   // read-only indexed property
            raiseError(QStringLiteral("Cannot assign to a read-only property: '%1'").arg(shownName));
        checkArgumentAlive(v);
        std::vector<Value> a = evalArgs(c, args);
        // The new value goes after the indexes: obj.Cells[2, 5] := 7 hands the handler 2, 5, 7.
        a.push_back(v);
        TfsMethodHelper h(c.script, a.data(), int(a.size()));
        m->call(inst.get(), m->owner, m->upperName + QStringLiteral(".SET"), h);
        return;
    }
    case TfsMember::Event:
        // An event is bound by the name of the script routine, so the assigned value is turned
        // into a text.
        c.script->bindEvent(inst, m, toStr(v));
        return;
    default:
        raiseError(QStringLiteral("Left side cannot be assigned to"));
    }
}

// Does not return null: a missing class and a missing member both raise, so callers use the result
// unchecked.
TfsMember *findMember(TfsClassVariable *cls, const QString &upper, const QString &shown)
{
    TfsMember *m = cls ? cls->Find(upper) : nullptr;
    if (!m)
        raiseError(QStringLiteral("Undeclared identifier: '%1'").arg(shown));
    return m;
}

// The object of a value, checked alive; also accepts an integer handle.
std::shared_ptr<kw::VariantObject> liveObject(const Value &v)
{
    if (v.isObject()) {
        auto o = v.object();
        ObjectHandles::checkAlive(o.get());
        return o;
    }
    // A non-zero integer is taken as a handle, the counterpart of the handle TypeCastExpr yields
    // when an object is cast to an integer. Zero goes on to toObject like any other non-object.
    if (v.isOrdinal() && v.toInt64() != 0)
        return ObjectHandles::objectOf(v.toInt64());
    return toObject(v);
}

// The declared class of an expression, known without a live object. MemberExpr uses it when the
// object is nil. Nodes other than variables and class casts have none.
TfsClassVariable *staticClassOf(Expr *e)
{
    if (auto *g = dynamic_cast<GlobalVar *>(e))
        return g->cls;
    if (auto *l = dynamic_cast<LocalVar *>(e))
        return l->cls;
    if (auto *k = dynamic_cast<ClassCastExpr *>(e))
        return k->cls;
    return nullptr;
}

} // namespace

// Must be called from within a catch block, since it rethrows the exception being handled in order
// to sort it by type. Everything but a stop leaves here as a ScriptFault, the one type TryStmt
// handles.
void rethrowAt(const Stmt *s)
{
    try {
        throw;
    } catch (ScriptFault &f) {
        // The first position set stays: a fault in an inner statement keeps that statement's line
        // while the enclosing statements pass it on.
        if (!f.hasPos) {
            f.pos = s->pos;
            f.hasPos = true;
        }
        throw;
    } catch (const ScriptTerminated &) {
        // A stop is passed on unchanged, so that no except block of the script can swallow it.
        throw;
    } catch (const kw::Exception &e) {
        throw ScriptFault{e.message(), classNameOf(e), s->pos, true};
    } catch (const std::bad_alloc &) {
        // Must come before the std::exception clause, which would match bad_alloc too and lose the
        // EOutOfMemory class name.
        throw ScriptFault{QStringLiteral("Out of memory"), QStringLiteral("EOutOfMemory"), s->pos, true};
    } catch (const std::exception &e) {
        throw ScriptFault{QString::fromUtf8(e.what()), classNameOf(e), s->pos, true};
    }
}

void lineReached(Context &c, const Stmt *s)
{
    // Recorded even without a hook, and before the hook runs, so that a hook looking at the
    // context sees the line just reached.
    c.current = s->pos;
    if (c.hooks && c.hooks->onLine)
        c.hooks->onLine(s->pos);
}

void raiseError(const QString &message, const QString &cls)
{
    throw ScriptError(message, cls);
}

// A default given as a named constant is looked up at call time, but only when no literal default
// was stored. If the name is unknown or is not a constant, the result is p.def, which is empty in
// that case.
Value paramDefault(const TfsScript *script, const ParamDef &p)
{
    if (p.defName.isEmpty() || !p.def.isEmpty() || !script)
        return p.def;
    const TfsItem it = script->Find(p.defName);
    if (it.kind == TfsItem::Const && it.owner)
        return it.owner->constValue(it.index);
    return p.def;
}

void raiseNilObject(const QString &member)
{
    QString text = QStringLiteral("Обращение к неинициализированному объекту");
    if (!member.isEmpty())
        text += QStringLiteral(": ") + member;
    throw ScriptError(text, QStringLiteral("EAccessViolation"));
}

Context::Context(TfsScript *s, SlotStore &g) : script(s), globals(g)
{
    // Outside any routine the current frame is the root frame; callFunction goes back to it too
    // for calls made from outside the script.
    frame = &rootFrame;
}

void SlotStore::push_back(Value v)
{
    resize(m_size + 1);
    (*this)[m_size - 1] = std::move(v);
}

// Grows by whole chunks and does not move existing slots, so pointers to them stay valid.
// Shrinking keeps the chunks.
void SlotStore::resize(size_t n)
{
    // Slots cut off are emptied at once. This releases what they hold and makes them empty again
    // if the store grows back over them.
    for (size_t i = n; i < m_size; ++i)
        (*this)[i] = Value();
    // The capacity is the number of chunks times two to the power Shift; the shift binds tighter
    // than the comparison.
    while (m_chunks.size() << Shift < n)
        m_chunks.push_back(std::make_unique<Value[]>(Mask + 1));
    m_size = n;
}

namespace {
// Value stacks of finished runs, kept for the next ones of the thread: a run (and every
// event handler call) would otherwise allocate and clear a fresh stack.
std::vector<std::unique_ptr<Value[]>> &spareStacks()
{
    // One list per thread, so taking and returning a stack needs no lock.
    thread_local std::vector<std::unique_ptr<Value[]>> spares;
    return spares;
}
} // namespace

Context::~Context()
{
    auto &spares = spareStacks();
    // At most four stacks are kept per thread, enough for nested runs to reuse them; further ones
    // are freed with the context. The stack may be null when the run did not allocate one.
    if (stack && spares.size() < 4)
        spares.push_back(std::move(stack));
}

namespace {
// The runs under way in every thread, and the wake-up of those sleeping.
struct Runs
{
    // Guards the list links and also the sleepers' wait, so that setting a stop flag and going to
    // sleep cannot slip past each other.
    std::mutex lock;
    std::condition_variable wake;
    LiveRun *first = nullptr;
};
Runs &runs()
{
    static Runs r;
    return r;
}
} // namespace

// Puts the run at the head of the shared list. The node is linked by its own address, so it must
// stay where it is until its destructor unlinks it.
LiveRun::LiveRun(Context &ctx) : c(ctx)
{
    Runs &r = runs();
    std::lock_guard g(r.lock);
    next = r.first;
    if (next)
        next->prev = this;
    r.first = this;
}

// Unlinks under the lock, so a thread walking the list in stopAllRuns meets a complete node or
// none. A null prev means this run is the head.
LiveRun::~LiveRun()
{
    Runs &r = runs();
    std::lock_guard g(r.lock);
    if (prev)
        prev->next = next;
    else
        r.first = next;
    if (next)
        next->prev = prev;
}

void stopAllRuns()
{
    Runs &r = runs();
    {
        std::lock_guard g(r.lock);
        // Once per run: a second request does not cut short the finally blocks the
        // first one let run.
        for (LiveRun *run = r.first; run; run = run->next) {
            // exchange returns the old value, so terminate is set just by the first request.
            // TryStmt clears terminate while a finally block runs, and a second request would
            // otherwise set it again there.
            if (!run->c.stoppedForEnd.exchange(true))
                run->c.terminate = true;
        }
    }
    // Sent after the lock is released, so the woken threads can take it straight away. Each
    // sleeper then tests its own terminate flag and goes on waiting if it was not meant.
    r.wake.notify_all();
}

// Stops one run. Unlike stopAllRuns it leaves stoppedForEnd alone, so a repeated call does set
// terminate again and can end a running finally block.
void stopRun(Context &c)
{
    Runs &r = runs();
    {
        std::lock_guard g(r.lock);
        // Set under the lock although the flag is atomic: a sleeper that has tested it but is not
        // yet waiting would otherwise miss the notification and sleep its full time.
        c.terminate = true;
    }
    r.wake.notify_all();
}

// Returns when the time is over or the run is told to stop, without saying which; it does not
// throw, so the stop takes effect when the caller next tests terminate.
void sleepUnlessStopped(Context &c, qint64 ms)
{
    if (ms <= 0)
        return;
    Runs &r = runs();
    std::unique_lock g(r.lock);
    // The predicate is tested before waiting as well, so a run already stopped does not sleep. It
    // also absorbs spurious wake-ups and those meant for other runs.
    r.wake.wait_for(g, std::chrono::milliseconds(ms), [&c] { return c.terminate.load(); });
}

// Works out how far down the native stack may grow. It reads the bounds of the calling thread, so
// it has to run on the thread that executes the script.
void Context::initNativeStack()
{
    pthread_attr_t attr;
    void *addr = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstack(&attr, &addr, &size);
        pthread_attr_destroy(&attr);
    }
    // addr is the lowest address and the stack grows down towards it. An 8 MiB stack with a 1 MiB
    // reserve leaves 7 MiB for script calls. If the bounds are unknown or the stack is too small,
    // the limit becomes address 1, which no frame lies below.
    if (addr && size >= NativeStackReserve * 2)
        stackLimit = static_cast<const char *>(addr) + NativeStackReserve;
    else
        stackLimit = reinterpret_cast<const char *>(1);
}

void Context::stackOverflow()
{
    raiseError(QStringLiteral("Stack overflow"), QStringLiteral("EStackOverflow"));
}

bool Expr::evalBool(Context &c)
{
    const Value v = eval(c);
    if (v.isBoolean())
        return v.booleanValue();
    return toBool(v);
}

// Default for nodes that are not variables, elements or members; those override it.
void Expr::assign(Context &, const Value &)
{
    raiseError(QStringLiteral("Left side cannot be assigned to"));
}

void GlobalVar::assign(Context &c, const Value &v)
{
    storeValue(c.globals[size_t(slot)], kind, v);
}

void LocalVar::assign(Context &c, const Value &v)
{
    // up counts how many enclosing frames out the variable lives; 0 is the running routine's own
    // frame.
    storeValue(c.frameAt(up)->slots[slot], kind, v);
}

namespace {
// Both operands: read in place when both are plain variables or constants, else evaluated
// left to right.
struct Operands
{
    // a and b may point at ta and tb in this same object, so an Operands is used where it is built
    // and not copied.
    Value ta, tb;
    const Value *a, *b;
    Operands(Context &c, Expr *l, Expr *r)
    {
        // plain variables are read without a call
        a = l->var != Expr::Var::None ? varSlot(c, l) : l->pure ? l->peek(c) : nullptr;
        // The right side is not looked at when the left cannot be read in place, since both are
        // evaluated then anyway.
        b = !a ? nullptr : r->var != Expr::Var::None ? varSlot(c, r) : r->pure ? r->peek(c) : nullptr;
        // One unreadable operand sends both through eval. The left value is then a copy taken
        // before the right side runs, so a call on the right cannot alter it.
        if (!a || !b) {
            ta = l->eval(c);
            tb = r->eval(c);
            a = &ta;
            b = &tb;
        }
    }
};
} // namespace


// Computes variable op constant when the variable holds a 32-bit integer. False means nothing
// usable was computed, and callers go on to the general BinaryExpr route.
bool VarConstBinary::tryInt(Context &c, qint64 &out)
{
    const Value &v = operand(c);
    if (!v.isInt32())
        return false;
    return intOp(op, v.int32Value(), k, out);
}

bool VarConstBinary::evalInt(Context &c, qint64 &out, std::optional<Value> &other)
{
    if (intFastOp(op) && tryInt(c, out))
        return true;
    return BinaryExpr::evalInt(c, out, other);
}

bool VarConstBinary::evalNum(Context &c, Num &out, std::optional<Value> &other)
{
    qint64 r64;
    // The fast route is limited to operators that intFastOp accepts. The rest, and any variable
    // that is not a 32-bit integer, are handled by BinaryExpr.
    if (intFastOp(op) && tryInt(c, r64)) {
        out.isInt = true;
        out.i = r64;
        return true;
    }
    return BinaryExpr::evalNum(c, out, other);
}

bool VarConstBinary::evalBool(Context &c)
{
    const Value &v = operand(c);
    if (v.isInt32()) {
        bool res;
        if (compareInt(op, v.int32Value(), k, res))
            return res;
    }
    return BinaryExpr::evalBool(c);
}

Value VarConstBinary::eval(Context &c)
{
    qint64 r64;
    if (intFastOp(op) && tryInt(c, r64))
        return vInt(r64);
    return BinaryExpr::eval(c);
}

// Replaces a general operator node by a quicker one when its operands are two variables, or a
// variable on the left and a 32-bit constant on the right. So x + 5 is replaced and 5 + x is not.
// Any other node comes back unchanged.
ExprPtr specializeBinary(ExprPtr e)
{
    auto *b = dynamic_cast<BinaryExpr *>(e.get());
    // Nodes already replaced are BinaryExpr too; handing them back makes a second call harmless.
    if (!b || dynamic_cast<VarConstBinary *>(b) || dynamic_cast<VarVarBinary *>(b))
        return e;
    if (b->l->var != Expr::Var::None && b->r->var != Expr::Var::None) {
        // The operands are moved out of the old node, which is left hollow and dies with e on
        // return. Nothing may read b->l or b->r after this.
        auto s = std::make_unique<VarVarBinary>(b->op, std::move(b->l), std::move(b->r));
        s->pos = b->pos;
        s->jsBools = b->jsBools;
        return s;
    }
    auto *lv = dynamic_cast<LocalVar *>(b->l.get());
    auto *gv = dynamic_cast<GlobalVar *>(b->l.get());
    auto *k = dynamic_cast<ConstExpr *>(b->r.get());
    // A Div node stays general even with a variable and an integer constant.
    if ((!lv && !gv) || !k || !k->v.isInt32() || b->op == BinOp::Div)
        return e;
    const int up = lv ? lv->up : 0, slot = lv ? lv->slot : gv->slot;
    const qint64 kv = k->v.int32Value();
    // !lv tells the node whether slot counts in the globals or in a frame; up has no meaning for a
    // global and is 0.
    auto s = std::make_unique<VarConstBinary>(b->op, std::move(b->l), std::move(b->r), !lv, up, slot, kv);
    // The constructor takes neither the position nor the JavaScript flag, so both are carried over
    // by hand; a new field of BinaryExpr set before this point needs the same.
    s->pos = b->pos;
    s->jsBools = b->jsBools;
    return s;
}

// When this returns false the caller evaluates the node again from the start, so the operands must
// have no side effects. That is why pure is tested first.
bool BinaryExpr::tryInt(Context &c, qint64 &out)
{
    qint64 x, y;
    if (!pure || !l->tryInt(c, x) || !r->tryInt(c, y))
        return false;
    return intOp(op, x, y, out);
}


Value numValue(const Num &n)
{
    return n.isInt ? vInt(n.i) : Value(n.d);
}

// True means out holds the number; false means other holds the value, already evaluated. other can
// be filled on true as well, when a value that evalInt refused still proves to be a number, such
// as a real.
bool Expr::evalNum(Context &c, Num &out, std::optional<Value> &other)
{
    qint64 x;
    if (evalInt(c, x, other)) {
        out.isInt = true;
        out.i = x;
        return true;
    }
    return numOf(*other, out);
}

namespace {
// An operand as a number; a plain variable is read where it is.
[[gnu::always_inline]] inline bool numOperand(Context &c, Expr *e, Num &out, std::optional<Value> &other)
{
    if (const Value *v = varSlot(c, e)) {
        if (numOf(*v, out))
            return true;
        // The value is copied out because the caller may go on to evaluate the other operand,
        // which can change the variable.
        other.emplace(*v);
        return false;
    }
    return e->evalNum(c, out, other);
}

// The value of a leaf marked by classifyNumeric (a variable or a constant) where it
// is; nullptr for any other node.
[[gnu::always_inline]] inline const Value *numericLeafValue(Context &c, const Expr *e)
{
    switch (e->numeric) {
    case Expr::Numeric::Local: {
        auto *l = static_cast<const LocalVar *>(e);
        // Most reads concern the running routine, so up = 0 takes the current frame without
        // walking outwards.
        return &(l->up ? c.frameAt(l->up) : c.frame)->slots[l->slot];
    }
    case Expr::Numeric::Global: return &c.globals[size_t(static_cast<const GlobalVar *>(e)->slot)];
    case Expr::Numeric::Const: return &static_cast<const ConstExpr *>(e)->v;
    default: return nullptr;
    }
}

// An index of an element read by numericRead: an integer of the Integer range.
[[gnu::always_inline]] inline bool numericIndex(Context &c, const Expr *e, int &out)
{
    if (const Value *v = numericLeafValue(c, e)) {
        // an index variable (or constant) is an Integer almost always
        if (!v->isInt32())
            return false;
        out = v->int32Value();
        return true;
    }
    Num n;
    // A real index is refused even when it is whole, and goes to the general path. The lower bound
    // is written as -2147483647 - 1 because 2147483648 does not fit an int literal that could be
    // negated.
    if (!numericRead(c, e, n) || !n.isInt || n.i < -2147483647 - 1 || n.i > 2147483647)
        return false;
    out = int(n.i);
    return true;
}

// The number in an element of an array variable (Numeric::Element).
[[gnu::always_inline]] inline bool numericElement(Context &c, const IndexExpr *x, Num &out)
{
    // classifyNumeric marks an element only when its base is a plain variable, so varSlot is not
    // null here. Whether that variable holds an array is known only now.
    const kw::VarArray *a = varSlot(c, x->base.get())->arrayPtr();
    const int dims = int(x->idx.size());
    // a[i] on a two-dimensional array, or a[i, j] on a flat one, is left to the general path.
    if (!a || a->dimCount() != dims)
        return false;
    int i, j = 0;
    if (!numericIndex(c, x->idx[0].get(), i) || (dims == 2 && !numericIndex(c, x->idx[1].get(), j)))
        return false;
    // out of range raises as the general path would
    const Value &v = dims == 1 ? a->at(i) : a->at(i, j);
    // Real elements are read directly; other types go through numOf, which refuses what is not a
    // number.
    if (v.isDouble()) {
        out.isInt = false;
        out.d = v.doubleValue();
        return true;
    }
    return numOf(v, out);
}

// The number of a node marked by classifyNumeric: leaves and elements read where they
// are, arithmetic through numericRead.
[[gnu::always_inline]] inline bool numericLeaf(Context &c, const Expr *e, Num &out)
{
    if (const Value *v = numericLeafValue(c, e))
        return numOf(*v, out);
    if (e->numeric == Expr::Numeric::Element)
        return numericElement(c, static_cast<const IndexExpr *>(e), out);
    return numericRead(c, e, out);
}
} // namespace

// Marks the nodes numericRead can compute without side effects. The mark describes the shape and
// not the value: a variable is marked although it may hold a text, and reading it then fails and
// falls back. Parts can end up marked even when the whole is not.
bool classifyNumeric(Expr *e, int depth)
{
    // Bounds the recursion, and so the depth numericRead can reach later. A node nested deeper
    // stays unmarked and so do its parents, which then use the general path.
    if (depth > 32)
        return false;
    if (e->numeric != Expr::Numeric::No)
        return true;
    if (auto *l = dynamic_cast<LocalVar *>(e)) {
        e->numeric = Expr::Numeric::Local;
        (void)l;
        return true;
    }
    if (dynamic_cast<GlobalVar *>(e)) {
        e->numeric = Expr::Numeric::Global;
        return true;
    }
    if (auto *k = dynamic_cast<ConstExpr *>(e)) {
        Num n;
        if (!numOf(k->v, n))
            return false;
        e->numeric = Expr::Numeric::Const;
        return true;
    }
    if (auto *x = dynamic_cast<IndexExpr *>(e)) {
        // an array variable's element at indexes that are themselves such reads
        bool all = x->base->var != Expr::Var::None && (x->idx.size() == 1 || x->idx.size() == 2);
        // classifyNumeric stands before && all, so every index is marked even after one has
        // failed.
        for (auto &i : x->idx)
            all = classifyNumeric(i.get(), depth + 1) && all;
        if (all)
            e->numeric = Expr::Numeric::Element;
        return all;
    }
    if (auto *b = dynamic_cast<BinaryExpr *>(e)) {
        // Both sides are marked before the operator is looked at. In a[i] + 1 > b[j] * 2 the
        // comparison itself is refused, but its two sides are still read the quick way.
        const bool l = classifyNumeric(b->l.get(), depth + 1);
        const bool r = classifyNumeric(b->r.get(), depth + 1);
        switch (b->op) {
        case BinOp::Add:
        case BinOp::JsAdd:
        case BinOp::Sub:
        case BinOp::Mul:
        case BinOp::Div:
        case BinOp::CDiv:
        case BinOp::JsDiv:
        case BinOp::IntDiv:
        case BinOp::Mod: break;
        default: return false;
        }
        // A join that is known to make a text cannot give a number this way; joinTexts handles it.
        if (!l || !r || b->textJoin)
            return false;
        e->numeric = Expr::Numeric::Arith;
        return true;
    }
    return false;
}

namespace {
[[gnu::always_inline]] inline bool numericReadInline(Context &c, const Expr *e, Num &out)
{
    switch (e->numeric) {
    case Expr::Numeric::Arith: {
        auto *b = static_cast<const BinaryExpr *>(e);
        Num x, y;
        // Giving up after one side was read is harmless, because marked nodes have no side effects
        // and can be evaluated again.
        if (!numericLeaf(c, b->l.get(), x) || !numericLeaf(c, b->r.get(), y))
            return false;
        if (!x.isInt && !y.isInt) {
            // reals: the common operators straight away
            switch (b->op) {
            case BinOp::Add:
            case BinOp::JsAdd: out.isInt = false; out.d = x.d + y.d; return true;
            case BinOp::Sub: out.isInt = false; out.d = x.d - y.d; return true;
            case BinOp::Mul: out.isInt = false; out.d = x.d * y.d; return true;
            default: break;
            }
        }
        // Also covers mixed operands, such as an integer plus a real. It may refuse, as for a
        // division by zero, and the general operator then decides what happens.
        return numArith(b->op, x, y, out);
    }
    case Expr::Numeric::Element: return numericElement(c, static_cast<const IndexExpr *>(e), out);
    case Expr::Numeric::No: return false;
    default: return numericLeaf(c, e, out);
    }
}
} // namespace

// Reads a marked node in one walk. flatten pulls the helpers into this body; nested arithmetic
// still calls back here through numericLeaf, one call for each level.
[[gnu::flatten]] bool numericRead(Context &c, const Expr *e, Num &out)
{
    return numericReadInline(c, e, out);
}

namespace {
// An operand as a number, through numericRead where the operand allows it.
[[gnu::always_inline]] inline bool numOperandFast(Context &c, Expr *e, Num &out, std::optional<Value> &other)
{
    // Plain variables skip this, since numOperand reads them in place. If numericRead fails here
    // the operand is evaluated in full; it changed nothing, so reading it twice does no harm.
    if (e->numeric != Expr::Numeric::No && e->var == Expr::Var::None && numericRead(c, e, out))
        return true;
    return numOperand(c, e, out, other);
}
} // namespace

bool VarVarBinary::tryInt(Context &c, qint64 &out)
{
    // Both pointers are non-null because specializeBinary builds this node only for two plain
    // variables. That has to hold for any other place that creates one.
    const Value *a = varSlot(c, l.get()), *b = varSlot(c, r.get());
    if (!a->isInt32() || !b->isInt32())
        return false;
    return intOp(op, a->int32Value(), b->int32Value(), out);
}

bool VarVarBinary::evalInt(Context &c, qint64 &out, std::optional<Value> &other)
{
    if (intFastOp(op) && tryInt(c, out))
        return true;
    return BinaryExpr::evalInt(c, out, other);
}

bool VarVarBinary::evalNum(Context &c, Num &out, std::optional<Value> &other)
{
    const Value *a = varSlot(c, l.get()), *b = varSlot(c, r.get());
    Num x, y;
    // Operators below BinOp::Eq are arithmetic and the like, those from Eq on are comparisons. The
    // order of the enumerators matters here and in the other tests against Eq.
    if (op < BinOp::Eq && numOf(*a, x) && numOf(*b, y) && numArith(op, x, y, out))
        return true;
    return BinaryExpr::evalNum(c, out, other);
}

bool VarVarBinary::evalBool(Context &c)
{
    const Value *a = varSlot(c, l.get()), *b = varSlot(c, r.get());
    if (a->isInt32() && b->isInt32()) {
        bool res;
        if (compareInt(op, a->int32Value(), b->int32Value(), res))
            return res;
    } else if (a->isDouble() && b->isDouble() && op >= BinOp::Eq) {
        // Two reals are compared without numOf. An integer with a real is not covered and goes to
        // BinaryExpr::evalBool.
        Num x, y;
        x.isInt = y.isInt = false;
        x.d = a->doubleValue();
        y.d = b->doubleValue();
        return compareNum(op, x, y);
    }
    return BinaryExpr::evalBool(c);
}

Value VarVarBinary::eval(Context &c)
{
    if (op >= BinOp::Eq)
        return Value(evalBool(c));
    Num n;
    std::optional<Value> o;
    if (evalNum(c, n, o))
        return numValue(n);
    // evalNum returned false, which guarantees that o was filled.
    return std::move(*o);
}


// a op b for operands already evaluated; a is this node's own, so a text grows in place.
Value BinaryExpr::combine(Value &&a, const Value &b)
{
    // Two texts are joined by extending a. That is allowed because a is a temporary of the running
    // operator and not a script variable.
    if ((op == BinOp::Add || op == BinOp::JsAdd) && a.isString() && b.isString()) {
        appendInPlace(a, b);
        return std::move(a);
    }
    return apply(a, b);
}

// Tells from the node alone whether its result is a text: a text constant, a cast to String, or a
// join already known to give a text. A variable is not recognised, even one that happens to hold a
// text.
bool BinaryExpr::startsText(const Expr *e)
{
    if (auto *k = dynamic_cast<const ConstExpr *>(e))
        return k->v.isString();
    if (auto *cast = dynamic_cast<const TypeCastExpr *>(e))
        return cast->kind == TypeKind::String;
    auto *b = dynamic_cast<const BinaryExpr *>(e);
    return b && b->textJoin;
}

namespace {
// The text of a text constant, also read as a text by Basic's "&"; nullptr for anything else.
const Value *constText(const Expr *e)
{
    if (auto *tc = dynamic_cast<const TypeCastExpr *>(e); tc && tc->kind == TypeKind::String)
        e = tc->e.get();
    auto *k = dynamic_cast<const ConstExpr *>(e);
    return k && k->v.isString() ? &k->v : nullptr;
}
} // namespace

// Joins a run such as 'a' + x + y + z in one go. Its nested nodes are flattened once into a list,
// the operands are evaluated in order, and the texts are copied into one buffer of the final size.
// An operand that does not fit hands the rest over to the ordinary operators.
Value BinaryExpr::joinTexts(Context &c)
{
    // Built on the first evaluation and kept in the node; a set joinFirst marks it as done. The
    // lists hold raw pointers into the tree, so the operands must not be replaced afterwards.
    if (!joinFirst) {
        Expr *e = this;
        std::vector<BinaryExpr *> chain;
        std::vector<quint8> casts;
        for (;;) {
            auto *b = dynamic_cast<BinaryExpr *>(e);
            if (!b || !b->textJoin)
                break;
            // Collected from the outermost join inwards. 'a' + x + y gives the join of y, then
            // that of x, and leaves 'a' as the first operand; reversing below restores the
            // evaluation order.
            chain.push_back(b);
            Expr *next = b->l.get();
            bool cast = false;
            // Basic's a & b & c: the inner join is read as a text
            if (auto *tc = dynamic_cast<TypeCastExpr *>(next); tc && tc->kind == TypeKind::String && chain.size() < 64)
                if (auto *inner = dynamic_cast<BinaryExpr *>(tc->e.get()); inner && inner->textJoin) {
                    next = inner;
                    cast = true;
                }
            // One entry per join, telling whether its left operand was read through a cast to
            // String. After the reversal joinCasts[k] concerns the value gathered before join k.
            casts.push_back(cast);
            e = next;
            // A longer run is cut here, and the remaining left part evaluates itself as a join of
            // its own. 200 joins thus take 4 nested calls (64 + 64 + 64 + 8) instead of 200. No
            // cast is looked through at the 64th join, so it stays part of joinFirst.
            if (chain.size() >= 64)
                break;
        }
        joinChain.assign(chain.rbegin(), chain.rend());
        joinCasts.assign(casts.rbegin(), casts.rend());
        joinConsts.clear();
        // A null entry means the operand has to be evaluated; a constant is used from its node
        // without a copy.
        for (BinaryExpr *b : joinChain)
            joinConsts.push_back(constText(b->r.get()));
        joinFirstConst = constText(e);
        joinFirst = e;
    }
    const size_t n = joinChain.size();
    // The operands in the order the joins one by one take them, the leftmost first; text
    // constants are read where they are.
    Value acc;
    const QString *first;
    if (joinFirstConst) {
        first = joinFirstConst->stringPtr();
    } else {
        acc = joinFirst->eval(c);
        // Null when the leftmost operand is not a text. Gathering is skipped then and the loop at
        // the end joins one by one from k = 0.
        first = acc.stringPtr();
    }
    size_t k = 0;
    if (first) {
        // Joining texts cannot fail: texts (and numbers that JavaScript's "+" writes out)
        // are gathered and joined into one text made at its size; an operand of any other
        // kind is joined by the operator as before, and so is everything after it.
        QVarLengthArray<Value, 8> held;
        held.reserve(qsizetype(n));   // never moves: texts points into it
        QVarLengthArray<const QString *, 8> texts;
        qsizetype total = first->size();
        std::optional<Value> odd;
        for (; k < n; ++k) {
            if (const Value *kv = joinConsts[k]) {
                texts.append(kv->stringPtr());
                total += kv->stringPtr()->size();
                continue;
            }
            Value x = joinChain[k]->r->eval(c);
            if (!x.isString()) {
                // Only JavaScript's plus writes numbers out as text here. For any other operator a
                // number ends the gathering and goes to combine.
                if (joinChain[k]->op != BinOp::JsAdd || !(x.isInt32() || x.isDouble())) {
                    odd.emplace(std::move(x));
                    break;
                }
                x = vText(jsText(x));
            }
            held.append(std::move(x));
            texts.append(held.back().stringPtr());
            total += texts.back()->size();
        }
        if (!texts.isEmpty()) {
            // Left uninitialised because the copies below fill exactly total characters: 'ab' + 5
            // + 'c' in JavaScript needs 2 + 1 + 1 = 4.
            QString joined(total, Qt::Uninitialized);
            QChar *d = joined.data();
            const auto put = [&d](const QString *t) {
                std::memcpy(static_cast<void *>(d), t->constData(), size_t(t->size()) * sizeof(QChar));
                d += t->size();
            };
            put(first);
            for (const QString *t : texts)
                put(t);
            // Assigned only after the copying, since first may point at the text inside acc.
            acc = vText(std::move(joined));
        } else if (joinFirstConst) {
            // Nothing was gathered, so acc is still empty and must take the constant before the
            // odd operand is joined to it. A first operand that was evaluated is in acc already.
            acc = *joinFirstConst;
        }
        if (!odd)
            return acc;
        // k is the join whose operand broke off the gathering. Its operand is already evaluated
        // and must not be evaluated again, so the loop below starts one further.
        acc = joinChain[k]->combine(std::move(acc), *odd);
        ++k;
    }
    for (; k < n; ++k) {
        // Repeats the cast of the inner join that was skipped when the run was flattened. Without
        // it, a non-text result would reach the next operator unconverted.
        if (joinCasts[k] && !acc.isString())
            acc = coerce(TypeKind::String, acc);
        acc = joinChain[k]->combine(std::move(acc), joinChain[k]->r->eval(c));
    }
    return acc;
}

bool BinaryExpr::evalNum(Context &c, Num &out, std::optional<Value> &other)
{
    if (textJoin) {
        other.emplace(joinTexts(c));
        return numOf(*other, out);
    }
    if (op >= BinOp::Eq) {
        // A comparison gives a Boolean, which is not reported as a number, so it is returned
        // through other.
        other.emplace(Value(evalBool(c)));
        return false;
    }
    Num a, b;
    std::optional<Value> oa, ob;
    // Both operands are evaluated here, left first. If the arithmetic fails, the values obtained
    // are reused below, so side effects in the operands happen once.
    const bool an = numOperandFast(c, l.get(), a, oa);
    const bool bn = numOperandFast(c, r.get(), b, ob);
    if (an && bn && numArith(op, a, b, out))
        return true;
    Value va = an ? numValue(a) : std::move(*oa);
    const Value vb = bn ? numValue(b) : std::move(*ob);
    other.emplace(combine(std::move(va), vb));
    // The general operator may still have produced a number, so its result is examined again.
    return numOf(*other, out);
}

bool BinaryExpr::evalInt(Context &c, qint64 &out, std::optional<Value> &other)
{
    if (pure && intFastOp(op) && tryInt(c, out))
        return true;
    Num n;
    if (!evalNum(c, n, other))
        return false;
    if (n.isInt) {
        out = n.i;
        return true;
    }
    // The number is real: 1.5 + 1 leaves 2.5 in other and returns false, because this method
    // promises an integer on true.
    other.emplace(Value(n.d));
    return false;
}

Value BinaryExpr::eval(Context &c)
{
    if (textJoin)
        return joinTexts(c);
    if (op >= BinOp::Eq)
        return Value(evalBool(c));
    Num n;
    std::optional<Value> o;
    if (evalNum(c, n, o))
        return numValue(n);
    return std::move(*o);
}

bool BinaryExpr::evalBool(Context &c)
{
    if (op < BinOp::Eq) {
        const Value v = eval(c);
        return v.isBoolean() ? v.booleanValue() : toBool(v);
    }
    if (pure) {
        // variables and constants compared where they stand (texts are not copied)
        const Operands o(c, l.get(), r.get());
        Num a, b;
        if (numOf(*o.a, a) && numOf(*o.b, b))
            return compareNum(op, a, b);
        const Value v = apply(*o.a, *o.b);
        return v.isBoolean() ? v.booleanValue() : toBool(v);
    }
    Num a, b;
    std::optional<Value> oa, ob;
    // Left before right. A value that is not a number waits in oa or ob and is used by apply
    // below, so neither side runs twice.
    const bool an = numOperand(c, l.get(), a, oa);
    const bool bn = numOperand(c, r.get(), b, ob);
    if (an && bn)
        return compareNum(op, a, b);
    const Value v = apply(an ? numValue(a) : std::move(*oa), bn ? numValue(b) : std::move(*ob));
    return v.isBoolean() ? v.booleanValue() : toBool(v);
}

namespace {
// a and r / a or r: on a Boolean the right side runs only when it decides the result.
Value shortCircuit(Context &c, bool isAnd, const Value &a, Expr *r)
{
    // Short-circuiting applies only to a Boolean on the left. With a number there the right side
    // is evaluated in any case, because the operator needs both values.
    if (a.isBoolean()) {
        const bool x = a.booleanValue();
        if (isAnd && !x)
            return Value(false);
        if (!isAnd && x)
            return Value(true);
        Value b = r->eval(c);
        if (b.isBoolean())
            return b;
        return binary(isAnd ? BinOp::And : BinOp::Or, a, b);
    }
    return binary(isAnd ? BinOp::And : BinOp::Or, a, r->eval(c));
}
} // namespace

Value ShortCircuitExpr::eval(Context &c)
{
    return shortCircuit(c, isAnd, l->eval(c), r.get());
}

bool ShortCircuitExpr::evalBool(Context &c)
{
    const Value a = l->eval(c);
    if (a.isBoolean()) {
        // True when the left side settles the result: for "and" a False (true != false) returns
        // False, for "or" a True (false != true) returns True.
        if (isAnd != a.booleanValue())
            return !isAnd;
        const Value b = r->eval(c);
        if (b.isBoolean())
            return b.booleanValue();
        return toBool(binary(isAnd ? BinOp::And : BinOp::Or, a, b));
    }
    return toBool(binary(isAnd ? BinOp::And : BinOp::Or, a, r->eval(c)));
}

bool UnaryExpr::evalBool(Context &c)
{
    if (op == Not) {
        const Value v = e->eval(c);
        if (v.isBoolean())
            return !v.booleanValue();
        return toBool(logicalNot(v));
    }
    return toBool(eval(c));
}

Value UnaryExpr::eval(Context &c)
{
    const Value v = e->eval(c);
    switch (op) {
    case Neg: return jsBools ? jsNegate(v) : negate(v);
    case Not: return logicalNot(v);
    case Plus: return v;
    }
    return v;
}

bool SetExpr::foldable() const
{
    for (const SetElem &el : elems)
        if (!el.lo->foldable() || (el.hi && !el.hi->foldable()))
            return false;
    return true;
}

// Builds two results side by side: a 64-bit mask, and a list of the elements. The mask is returned
// if every element was a number from 0 to 63 and no array was asked for, otherwise the list as an
// array. [1, 3..5] gives 2 + 8 + 16 + 32 = 58.
Value SetExpr::eval(Context &c)
{
    quint64 mask = 0;
    std::vector<Value> items;
    bool bits = true;
    for (SetElem &el : elems) {
        const Value lo = el.lo->eval(c);
        if (el.hi) {
            const Value hi = el.hi->eval(c);
            qint64 a, b;
            // A range of texts runs over the first characters: 'a'..'c' becomes 97..99 and adds
            // 'a', 'b' and 'c'. An empty text counts as character 0. The result is then an array
            // and not a mask.
            if (lo.isString() && hi.isString()) {
                a = lo.toString().isEmpty() ? 0 : lo.toString().at(0).unicode();
                b = hi.toString().isEmpty() ? 0 : hi.toString().at(0).unicode();
                bits = false;
            } else {
                a = toInt(lo);
                b = toInt(hi);
            }
            // Every element of a range is stored, so its width is limited before the loop. A range
            // whose end lies below its start passes and adds nothing.
            if (b - a > 65536)
                raiseError(QStringLiteral("Set range too large"));
            for (qint64 i = a; i <= b; ++i) {
                if (i < 0 || i > 63)
                    bits = false;
                else
                    mask |= quint64(1) << i;
                items.push_back(lo.isString() ? Value(QString(QChar(char16_t(i)))) : vInt(i));
            }
        } else {
            if (lo.isOrdinal() && lo.toInt64() >= 0 && lo.toInt64() <= 63)
                mask |= quint64(1) << lo.toInt64();
            else
                bits = false;
            items.push_back(lo);
        }
    }
    if (bits && !asArray)
        return vInt(qint64(mask));
    // Bounds run from 0, so an empty list becomes an array from 0 to -1.
    kw::VarArray arr(0, int(items.size()) - 1);
    for (size_t i = 0; i < items.size(); ++i)
        arr.at(int(i)) = items[i];
    return Value(std::move(arr));
}

// Tests membership without building the set. It stops at the first hit, so later elements are not
// evaluated, and ranges are compared by their ends, so x in [1..1000000] works although eval would
// refuse that range.
bool SetExpr::contains(Context &c, const Value &v)
{
    for (SetElem &el : elems) {
        const Value lo = el.lo->eval(c);
        if (el.hi) {
            const Value hi = el.hi->eval(c);
            if (toBool(binary(BinOp::Ge, v, lo)) && toBool(binary(BinOp::Le, v, hi)))
                return true;
        } else if (valuesEqual(v, lo)) {
            return true;
        }
    }
    return false;
}

namespace {
// Accepts three forms of set: a literal tested element by element, an array searched by value, and
// otherwise a number taken as a bit mask.
bool inSet(Context &c, const Value &x, Expr *set)
{
    if (auto *s = dynamic_cast<SetExpr *>(set))
        return s->contains(c, x);
    const Value s = set->eval(c);
    if (s.isArray()) {
        const kw::VarArray &a = s.array();
        for (const Value &e : a.items())
            if (valuesEqual(x, e))
                return true;
        return false;
    }
    const qint64 bit = toInt(x);
    // A mask has no room for values outside 0 to 63, so they are not members; the shift below
    // would also be undefined for them. For mask 10, x = 3 gives 10 >> 3 = 1, a member.
    if (bit < 0 || bit > 63)
        return false;
    return (quint64(toInt(s)) >> bit & 1) != 0;
}

bool isInstance(Context &c, const Value &v, TfsClassVariable *cls)
{
    if (!v.isObject())
        return false;
    ObjectHandles::checkAlive(v.object().get());   // a freed object is no instance of anything
    TfsClassVariable *k = classOf(c, v.object().get());
    return k && k->InheritsFrom(cls);
}

// The check behind "as": nil passes through as null, an object of an unrelated class raises
// EInvalidCast, and an integer handle is accepted because liveObject resolves it.
Value castObject(Context &c, const Value &v, TfsClassVariable *cls)
{
    auto o = liveObject(v);
    if (!o)
        return Value::null();
    TfsClassVariable *k = classOf(c, o.get());
    if (!k || !k->InheritsFrom(cls))
        raiseError(QStringLiteral("Invalid class typecast"), QStringLiteral("EInvalidCast"));
    return Value(o);
}
} // namespace

Value InExpr::eval(Context &c)
{
    const Value x = v->eval(c);
    return Value(inSet(c, x, set.get()));
}

Value IsExpr::eval(Context &c)
{
    return Value(isInstance(c, obj->eval(c), cls));
}

Value ClassRefExpr::eval(Context &)
{
    return Value(cls->Name);
}

Value ClassCastExpr::eval(Context &c)
{
    return castObject(c, e->eval(c), cls);
}

// "is" and "as" are excluded since they need the class of an actual object. They are tested before
// the operand because these links work with cls instead.
bool ChainExpr::foldable() const
{
    if (!first->foldable())
        return false;
    for (const Link &l : links)
        if (l.step == Step::Is || l.step == Step::As || !l.operand->foldable())
            return false;
    return true;
}

// Evaluates a flat run of operators left to right in one loop, so a long run does not nest native
// calls. Each link takes the result so far as its left side: after False and x the loop still goes
// on, and a following "or y" evaluates y.
Value ChainExpr::eval(Context &c)
{
    Value acc = first->eval(c);
    for (Link &l : links) {
        switch (l.step) {
        case Step::Op: {
            Value x = l.operand->eval(c);
            if ((l.op == BinOp::Add || l.op == BinOp::JsAdd) && acc.isString() && x.isString())
                appendInPlace(acc, x);   // the run builds one text, each part copied once
            else
                acc = jsBools ? jsBinary(l.op, acc, x) : binary(l.op, acc, x);
            break;
        }
        case Step::And: acc = shortCircuit(c, true, acc, l.operand.get()); break;
        case Step::Or: acc = shortCircuit(c, false, acc, l.operand.get()); break;
        case Step::In: acc = Value(inSet(c, acc, l.operand.get())); break;
        case Step::Is: acc = Value(isInstance(c, acc, l.cls)); break;
        case Step::As: acc = castObject(c, acc, l.cls); break;
        case Step::Concat:
            if (!acc.isString())
                acc = coerce(TypeKind::String, acc);
            appendInPlace(acc, coerce(TypeKind::String, l.operand->eval(c)));
            break;
        }
    }
    return acc;
}

Value TypeCastExpr::eval(Context &c)
{
    Value v = e->eval(c);
    if (kind == TypeKind::String && v.isString())
        return v;   // a text already: passed on without a copy
    // An object cast to an integer gives its handle, which liveObject can turn back into the
    // object. A freed object raises instead of yielding one.
    if (v.isObject() && isIntKind(kind)) {
        ObjectHandles::checkAlive(v.object().get());
        return vInt(ObjectHandles::handleOf(v.object()));
    }
    if (isIntKind(kind) && v.type() == kw::VarType::Boolean)
        return Value(qint32(v.toBool() ? 1 : 0));
    // A single character that is not a digit gives its character code: 'A' becomes 65. A digit is
    // left to coerce and is read as a number.
    if (isIntKind(kind) && v.isString() && v.toString().size() == 1) {
        bool ok = false;
        v.toString().toInt(&ok);
        if (!ok)
            return vInt(wrapInt(kind, v.toString().at(0).unicode()));
    }
    if (kind == TypeKind::Float && v.type() == kw::VarType::Int64)
        return Value(double(v.toInt64()));
    return coerce(kind, v);
}

// Runs the routine; take(result slot) picks the result before the frame goes away.
template <class Take>
inline auto ScriptCallExpr::invoke(Context &c, Take &&take)
{
    FunctionDef *f = fn;
    const size_t np = args.size();
    // callRoutine runs the first function to fill the parameters of the new frame and the second
    // after the routine ends. Slot 0 holds the result, slot i + 1 parameter i.
    return callRoutine(
        c, f, up,
        [&](Value *base) {
            for (size_t i = 0; i < np; ++i) {
                qint64 x;
                std::optional<Value> other;
                // evalInt stands first because the argument has to be evaluated whatever the
                // parameter's type is. If any of the tests fails, its result, in x or in other,
                // goes through the general store below.
                if (args[i]->evalInt(c, x, other) && f->intParam[i] && x >= -2147483647 - 1 && x <= 2147483647) {
                    base[i + 1].setInt32(qint32(x));
                    continue;
                }
                const TypeKind k = f->kinds[i + 1];
                Value v = other ? std::move(*other) : vInt(x);
                if (storesAsIs(k, v))
                    base[i + 1] = std::move(v);
                else
                    base[i + 1] = coerce(k, v);
            }
        },
        [&](Value *base) {
            // Var parameters are copied in and copied back here, so the caller's variable changes
            // when the routine returns and not while it runs.
            if (f->anyByRef)
                for (size_t i = 0; i < np; ++i)
                    if (f->params[i].byRef)
                        args[i]->assign(c, base[i + 1]);
            return take(base[0]);
        });
}

Value ScriptCallExpr::eval(Context &c)
{
    return invoke(c, [](Value &r) -> Value {
        if (r.isInt32())
            return Value(r.int32Value());
        return std::move(r);
    });
}

bool ScriptCallExpr::evalNum(Context &c, Num &out, std::optional<Value> &other)
{
    return invoke(c, [&](Value &r) {
        if (numOf(r, out))
            return true;
        other.emplace(std::move(r));
        return false;
    });
}

bool ScriptCallExpr::evalInt(Context &c, qint64 &out, std::optional<Value> &other)
{
    return invoke(c, [&](Value &r) {
        if (r.isInt32()) {
            out = r.int32Value();
            return true;
        }
        other.emplace(std::move(r));
        return false;
    });
}

// Like evalNum, but true means a 32-bit integer from eval or whatever integer tryInt computed. On
// false the value is in other and must be used from there, since evaluating again would repeat
// side effects.
bool Expr::evalInt(Context &c, qint64 &out, std::optional<Value> &other)
{
    if (pure && tryInt(c, out))
        return true;
    other.emplace(eval(c));
    if (other->isInt32()) {
        out = other->int32Value();
        return true;
    }
    return false;
}

// Prepares what each call of the routine needs: which slots get which starting value, which may
// own memory, and the compiled code. The lists are cleared first, so planning again is possible.
void FunctionDef::plan(TfsScript *script)
{
    intInits.clear();
    emptyInits.clear();
    copyInits.clear();
    intParam.clear();
    const int np = int(params.size());
    for (int i = 0; i < nSlots; ++i) {
        // Slots 1 to np are the parameters, which the call itself fills. Slot 0, the result, and
        // the locals after them get their starting values from proto.
        if (i >= 1 && i <= np)
            continue;
        const Value &p = proto[size_t(i)];
        // Sorted by the cheapest way to set them: store an integer, make empty, or copy a full
        // Value.
        if (p.isInt32())
            intInits.push_back({i, p.int32Value()});
        else if (p.isEmpty())
            emptyInits.push_back(i);
        else
            copyInits.push_back(i);
    }
    ownedSlots.clear();
    for (int i = 0; i < nSlots; ++i) {
        const TypeKind k = kinds[size_t(i)];
        // Integers, reals and Booleans own no memory; slots of every other kind are listed.
        if (!isIntKind(k) && k != TypeKind::Float && k != TypeKind::Bool)
            ownedSlots.push_back(i);
    }
    anyByRef = false;
    for (int i = 0; i < np; ++i) {
        anyByRef = anyByRef || params[size_t(i)].byRef;
        const TypeKind k = kinds[size_t(i) + 1];
        intParam.push_back(isWideIntKind(k) || k == TypeKind::Variant || k == TypeKind::Enum || k == TypeKind::Set);
    }
    code = compileRoutineCode(script, this);
    // Must follow compileRoutineCode, because the number of temporaries is known only from the
    // code.
    frameSlots = nSlots + codeTemps(*code);   // the code lets go of its temporaries itself
    planned = true;
}

void Context::addCallChunk()
{
    // Records live in separate blocks, so adding one does not move those in use by calls under
    // way.
    callChunks.push_back(std::make_unique<CallRecord[]>(CallChunk));
}

void Context::allocateStack()
{
    // a stack from an earlier run holds nothing that owns memory (calls clear their slots
    // on the way out) and each call sets its slots on entry
    auto &spares = spareStacks();
    if (!spares.empty()) {
        stack = std::move(spares.back());
        spares.pop_back();
    } else {
        stack.reset(new Value[StackSlots]);
    }
    stackTop = stack.get();
    stackEnd = stack.get() + StackSlots;
}

// Calls a script routine from outside the running code with ready values. The values are wrapped
// in small expression nodes so that the ordinary call node does the conversions and the var
// parameters, and they are copied back into args at the end.
Value callFunction(Context &c, FunctionDef *fn, std::vector<Value> &args)
{
    std::vector<ExprPtr> exprs;
    // Sized once and not resized later: each Holder keeps a pointer to its element.
    std::vector<Value> holders(fn->params.size());
    // Arguments as constants; var parameters come back through holder slots.
    struct Holder : Expr
    {
        Value *v;
        explicit Holder(Value *p) : v(p) {}
        Value eval(Context &) override { return *v; }
        bool isLValue() const override { return true; }
        void assign(Context &, const Value &x) override { *v = x; }
    };
    for (size_t i = 0; i < fn->params.size(); ++i) {
        // A missing argument takes the default, or stays empty if there is none. Arguments beyond
        // the declared parameters are ignored.
        if (i < args.size())
            holders[i] = args[i];
        else if (fn->params[i].hasDefault)
            holders[i] = fn->params[i].def;
        exprs.push_back(std::make_unique<Holder>(&holders[i]));
    }
    ScriptCallExpr call(fn, std::move(exprs), 0);
    // A routine of level 1 needs the root frame as its outer frame.
    Frame *saved = c.frame;
    c.frame = &c.rootFrame;
    Value r;
    try {
        r = call.eval(c);
    } catch (...) {
        // The frame must be put back on an error too, because a script handler further out may
        // catch it and go on running in that frame.
        c.frame = saved;
        throw;
    }
    c.frame = saved;
    for (size_t i = 0; i < args.size() && i < holders.size(); ++i)
        args[i] = holders[i];
    return r;
}

// A call can be computed ahead when the routine belongs to no class, has no var argument and all
// its arguments can be computed ahead.
bool NativeCallExpr::foldable() const
{
    if (m->owner)
        return false;
    for (size_t i = 0; i < args.size(); ++i)
        if ((i < m->params.size() && m->params[i].byRef) || !args[i]->foldable())
            return false;
    return true;
}

// Calls a routine with no object. Every argument must have a declared parameter, since params[i]
// is read for each one after the call.
Value NativeCallExpr::eval(Context &c)
{
    const size_t n = args.size();
    ArgValues v(n);
    for (size_t i = 0; i < n; ++i)
        v.push(args[i]->eval(c));
    Value r = m->invoke(c.script, nullptr, nullptr, v.data(), int(n));
    for (size_t i = 0; i < n; ++i)
        if (m->params[i].byRef)
            args[i]->assign(c, v[i]);
    return r;
}

TfsMember *MemberExpr::resolve(Context &, TfsClassVariable *cls)
{
    // Remembers the member for the last class seen, so a call in a loop looks it up once while the
    // objects share a class. A different class replaces the entry; a failed lookup raises and
    // leaves it as it was.
    if (cls == cachedClass && cachedMember)
        return cachedMember;
    TfsMember *m = findMember(cls, name, shownName);
    cachedClass = cls;
    cachedMember = m;
    return m;
}

Value MemberExpr::eval(Context &c)
{
    // The object expression does not change after building, so one dynamic_cast is enough and its
    // result, null included, is kept.
    if (!classRefChecked) {
        classRef = dynamic_cast<ClassRefExpr *>(obj.get());
        classRefChecked = true;
    }
    if (auto *k = classRef) {
        // Class.Member: constructors and class-level routines
        TfsMember *m = resolve(c, k->cls);
        if (m->kind == TfsMember::Constructor)
            return callMember(c, nullptr, k->cls, m, args, shownName);
        return readMember(c, nullptr, k->cls, m, args, indexed, shownName);
    }
    // a variable is read in place; the object is held for the call either way
    const Value *o = obj->pure ? obj->peek(c) : nullptr;
    Value held;
    if (!o) {
        held = obj->eval(c);
        o = &held;
    }
    // JavaScript's length on an array or a text is answered here, before the value is treated as
    // an object. An array with bounds 0 to 4 gives 4 - 0 + 1 = 5.
    if (jsLength) {
        if (o->isArray()) {
            const kw::VarArray &a = o->array();
            return vInt(a.dimCount() == 1 ? qint64(a.highBound() - a.lowBound() + 1) : qint64(a.size()));
        }
        if (o->isString())
            return vInt(o->toString().size());
    }
    // The shared pointer keeps the object in memory through the call, even if the member called
    // overwrites the variable it came from.
    auto inst = liveObject(*o);
    // With a nil object the declared class of the variable or cast is used. The member is then
    // found and runs with a null instance; without a declared class the nil error is raised below.
    TfsClassVariable *cls = inst ? classOf(c, inst.get()) : staticClassOf(obj.get());
    if (!cls) {
        if (!inst)
            raiseNilObject(shownName);
        raiseError(QStringLiteral("Undeclared identifier: '%1'").arg(shownName));
    }
    TfsMember *m = resolve(c, cls);
    if (m->kind == TfsMember::Constructor)
        return callMember(c, inst.get(), cls, m, args, shownName);
    return readMember(c, inst.get(), cls, m, args, indexed, shownName);
}

void MemberExpr::assign(Context &c, const Value &v)
{
    TfsClassVariable *cls;
    std::shared_ptr<kw::VariantObject> inst;
    if (auto *k = dynamic_cast<ClassRefExpr *>(obj.get())) {
        cls = k->cls;
    } else {
        inst = liveObject(obj->eval(c));
        cls = inst ? classOf(c, inst.get()) : staticClassOf(obj.get());
    }
    if (!cls)
        raiseNilObject(shownName);
    writeMember(c, inst, resolve(c, cls), args, v, shownName);
}

// The general way to read b[...]: a text gives one character, an array an element, and an object
// or its handle goes to the default property of its class.
Value indexInto(Context &c, const Value &b, std::vector<ExprPtr> &idx)
{
    if (b.isString()) {
        const qint64 i = toInt(idx[0]->eval(c));
        const QString s = b.toString();
        // Texts count from 1: s[1] is the character at position 0, and s[0] raises.
        if (i < 1 || i > s.size())
            raiseError(QStringLiteral("Индекс строки вне диапазона: %1").arg(i), QStringLiteral("ERangeError"));
        return Value(QString(s.at(qsizetype(i - 1))));
    }
    if (b.isArray()) {
        qint64 ix[2];
        for (size_t i = 0; i < idx.size() && i < 2; ++i)
            ix[i] = toInt(idx[i]->eval(c));
        return arrayGet(b, ix, int(std::min<size_t>(idx.size(), 2)));
    }
    if (b.isObject() || (b.isOrdinal() && b.toInt64() != 0)) {
        auto inst = liveObject(b);
        TfsClassVariable *cls = classOf(c, inst.get());
        TfsMember *m = cls ? cls->DefaultProperty() : nullptr;
        if (!m)
            raiseError(QStringLiteral("Class has no default property"));
        std::vector<Value> a = evalArgs(c, idx);
        TfsMethodHelper h(c.script, a.data(), int(a.size()));
        return m->call(inst.get(), m->owner, m->upperName + QStringLiteral(".GET"), h);
    }
    if (b.isNull())
        raiseNilObject();
    raiseError(QStringLiteral("Array type required"));
}

bool IndexExpr::tryInt(Context &c, qint64 &out)
{
    if (!pure)
        return false;
    const Value *p = base->peek(c);
    if (!p || !p->isArray() || idx.size() != 1)
        return false;
    qint64 i;
    if (!idx[0]->tryInt(c, i) || i < -2147483647 - 1 || i > 2147483647)
        return false;
    const kw::VarArray &a = p->array();
    if (a.dimCount() != 1)
        return false;
    const Value &v = a.at(int(i));   // out of range raises as the general path would
    if (!v.isInt32())
        return false;
    out = v.int32Value();
    return true;
}

namespace {
// The indexes of a[i] or a[i, j] when each is an integer computed without side effects.
[[gnu::always_inline]] inline bool pureIndexes(Context &c, std::vector<ExprPtr> &idx, int dims, qint64 *ix)
{
    if (int(idx.size()) != dims)
        return false;
    for (int k = 0; k < dims; ++k) {
        Expr *e = idx[size_t(k)].get();
        if (const Value *v = varSlot(c, e)) {   // a[i]: the index variable read where it is
            if (!v->isInt32())
                return false;
            ix[k] = v->int32Value();
            continue;
        }
        // tryInt is used only on pure nodes, so giving up halfway and evaluating the indexes again
        // later does no harm. The range is tested because array bounds are ints.
        if (!e->pure || !e->tryInt(c, ix[k]) || ix[k] < -2147483647 - 1 || ix[k] > 2147483647)
            return false;
    }
    return true;
}
} // namespace

// Points at the element inside the array, so the pointer is good only until that array changes.
// nullptr is not an error: it means the base or an index needs the general path.
const Value *IndexExpr::element(Context &c)
{
    const Value *p = base->var != Var::None ? varSlot(c, base.get()) : base->ref(c);
    const kw::VarArray *a = p ? p->arrayPtr() : nullptr;
    if (!a)
        return nullptr;
    qint64 ix[2] = {0, 0};
    if (!pureIndexes(c, idx, a->dimCount(), ix))
        return nullptr;
    // out of range raises as the general path would
    return a->dimCount() == 1 ? &a->at(int(ix[0])) : &a->at(int(ix[0]), int(ix[1]));
}

bool IndexExpr::evalNum(Context &c, Num &out, std::optional<Value> &other)
{
    if (numeric == Numeric::Element && numericRead(c, this, out))
        return true;
    if (const Value *e = element(c)) {
        if (numOf(*e, out))
            return true;
        other.emplace(*e);
        return false;
    }
    other.emplace(eval(c));
    return numOf(*other, out);
}

// Tries three ways in turn: the element where it is, then a base that can be referred to without
// copying it, then a base that has to be evaluated first.
Value IndexExpr::eval(Context &c)
{
    if (const Value *e = element(c))
        return *e;
    if (const Value *p = base->ref(c))
        return indexInto(c, *p, idx);
    return indexInto(c, base->eval(c), idx);
}

// Stores into an element. A base that can be referred to is changed where it is; any other is
// evaluated into copy, changed there and assigned back as a whole, except for objects, whose
// default property takes the value directly.
void IndexExpr::assign(Context &c, const Value &v)
{
    Value *slot = base->var != Var::None ? varSlot(c, base.get()) : base->ref(c);
    qint64 ix[2] = {0, 0};
    if (const kw::VarArray *seen = slot ? slot->arrayPtr() : nullptr; seen && pureIndexes(c, idx, seen->dimCount(), ix)) {
        // From here on a, the array ownArrayPtr gives for this variable, is used for the write and
        // not seen, which served only to work out the indexes.
        kw::VarArray &a = *slot->ownArrayPtr();
        Value &e = a.dimCount() == 1 ? a.at(int(ix[0])) : a.at(int(ix[0]), int(ix[1]));
        if (v.isInt32())
            e.setInt32(v.int32Value());
        else if (v.isDouble())
            e.setDouble(v.doubleValue());
        else
            e = v;
        return;
    }
    Value copy;
    if (!slot) {
        copy = base->eval(c);
        slot = &copy;
    }
    Value &b = *slot;
    if (b.isString() || (b.isEmpty() && dynamic_cast<ConstExpr *>(base.get()) == nullptr && !b.isArray())) {
        if (b.isString()) {
            const qint64 i = toInt(idx[0]->eval(c));
            QString s = b.toString();
            // Empties the variable so that s alone refers to the text and changing one character
            // need not copy it.
            b = Value();
            if (i < 1 || i > s.size()) {
                // The text was taken out of the variable above and must be put back before
                // raising, or a handled error would leave the variable empty.
                b = Value(std::move(s));
                raiseError(QStringLiteral("Индекс строки вне диапазона: %1").arg(i), QStringLiteral("ERangeError"));
            }
            const QString ch = toStr(v);
            // Only the first character of the assigned text is used; an empty text stores
            // character 0.
            s[qsizetype(i - 1)] = ch.isEmpty() ? QChar(0) : ch.at(0);
            b = Value(std::move(s));
            if (slot == &copy)
                base->assign(c, copy);
            return;
        }
    }
    if (b.isArray()) {
        qint64 ix[2];
        for (size_t i = 0; i < idx.size(); ++i)
            ix[i] = toInt(idx[i]->eval(c));
        arraySet(b, ix, int(idx.size()), v);
        if (slot == &copy)
            base->assign(c, copy);
        return;
    }
    if (b.isObject() || (b.isOrdinal() && b.toInt64() != 0)) {
        auto inst = liveObject(b);
        TfsClassVariable *cls = classOf(c, inst.get());
        TfsMember *m = cls ? cls->DefaultProperty() : nullptr;
        if (!m)
            raiseError(QStringLiteral("Class has no default property"));
        std::vector<Value> a = evalArgs(c, idx);
        a.push_back(v);
        TfsMethodHelper h(c.script, a.data(), int(a.size()));
        m->call(inst.get(), m->owner, m->upperName + QStringLiteral(".SET"), h);
        return;
    }
    raiseError(QStringLiteral("Array type required"));
}

Value WithNameExpr::eval(Context &c)
{
    // Targets are tried in list order and the first whose class knows the name wins. Targets that
    // are not objects are passed over, and each one tried is evaluated anew.
    for (auto &t : targets) {
        const Value o = t->eval(c);
        if (!o.isObject())
            continue;
        auto inst = liveObject(o);
        TfsClassVariable *cls = classOf(c, inst.get());
        if (TfsMember *m = cls ? cls->Find(name) : nullptr)
            return readMember(c, inst.get(), cls, m, args, indexed, name);
    }
    if (fallback)
        return fallback->eval(c);
    raiseError(QStringLiteral("Undeclared identifier: '%1'").arg(name));
}

void WithNameExpr::assign(Context &c, const Value &v)
{
    for (auto &t : targets) {
        const Value o = t->eval(c);
        if (!o.isObject())
            continue;
        auto inst = liveObject(o);
        TfsClassVariable *cls = classOf(c, inst.get());
        if (TfsMember *m = cls ? cls->Find(name) : nullptr) {
            writeMember(c, inst, m, args, v, name);
            return;
        }
    }
    // Reached when no target has the member: the name then means whatever it means outside the
    // with statement, if that can be assigned to.
    if (fallback && fallback->isLValue()) {
        fallback->assign(c, v);
        return;
    }
    raiseError(QStringLiteral("Undeclared identifier: '%1'").arg(name));
}

// ---- statements ----

Flow ExprStmt::exec(Context &c)
{
    e->eval(c);
    return Flow::Normal;
}

namespace {
// Whether evaluating e leaves every script variable as it was: variables, constants,
// operators and conversions on them, and calls of routines that work on their
// arguments alone (without var parameters) given such arguments.
bool leavesVariables(const Expr *e, int depth = 0)
{
    if (e->pure)
        return true;
    // A deeper expression is answered with false, which merely costs AssignStmt the quicker
    // append.
    if (depth > 16)
        return false;
    if (auto *cast = dynamic_cast<const TypeCastExpr *>(e))
        return leavesVariables(cast->e.get(), depth + 1);
    if (auto *b = dynamic_cast<const BinaryExpr *>(e))
        return leavesVariables(b->l.get(), depth + 1) && leavesVariables(b->r.get(), depth + 1);
    auto *call = dynamic_cast<const NativeCallExpr *>(e);
    if (!call || !call->m->argumentsOnly)
        return false;
    for (size_t i = 0; i < call->args.size(); ++i)
        if ((i < call->m->params.size() && call->m->params[i].byRef) || !leavesVariables(call->args[i].get(), depth + 1))
            return false;
    return true;
}
} // namespace

// Studies the two sides once so that exec can choose a route by flags: numbers stored directly, x
// := x + y on a number, and s := s + ... on a text. For a Variant it cannot be known here which
// applies, so exec looks at the value too.
AssignStmt::AssignStmt(ExprPtr l, ExprPtr r) : lhs(std::move(l)), rhs(std::move(r))
{
    // numbers go straight into integer, real and untyped variables
    TypeKind k = TypeKind::Array;
    if (auto *lv = dynamic_cast<LocalVar *>(lhs.get())) {
        k = lv->kind;
        localTarget = lv;
    } else if (auto *gv = dynamic_cast<GlobalVar *>(lhs.get())) {
        k = gv->kind;
    }
    numTarget = isWideIntKind(k) || k == TypeKind::Variant || k == TypeKind::Float;
    targetKind = k;
    auto *b = dynamic_cast<BinaryExpr *>(rhs.get());
    if (numTarget && b && (b->op == BinOp::Add || b->op == BinOp::JsAdd || b->op == BinOp::Sub)) {
        auto *tl = dynamic_cast<LocalVar *>(lhs.get()), *ol = dynamic_cast<LocalVar *>(b->l.get());
        auto *tg = dynamic_cast<GlobalVar *>(lhs.get()), *og = dynamic_cast<GlobalVar *>(b->l.get());
        // Both sides must name the same variable, which for locals means the same level and the
        // same slot.
        addTo = (tl && ol && tl->up == ol->up && tl->slot == ol->slot) || (tg && og && tg->slot == og->slot);
    }
    // s := s + x (or s + x + y ...) on a string variable appends in place: the joins
    // down the left side of the sum, innermost first, down to the variable itself
    std::vector<BinaryExpr *> joins;
    Expr *left = rhs.get();
    while (auto *j = dynamic_cast<BinaryExpr *>(left)) {
        if (j->op != BinOp::Add && j->op != BinOp::JsAdd)
            break;
        joins.push_back(j);
        left = j->l.get();
        // Basic's s = s & x joins the texts of both sides: s is read as a text
        if (auto *cast = dynamic_cast<TypeCastExpr *>(left); cast && cast->kind == TypeKind::String)
            left = cast->e.get();
    }
    if (joins.empty())
        return;
    if (auto *lv = dynamic_cast<LocalVar *>(lhs.get())) {
        auto *rv = dynamic_cast<LocalVar *>(left);
        // For s := s + x + y the walk ends at s, the variable being assigned. With t := s + x it
        // ends at another variable and nothing is appended in place.
        append = rv && rv->up == lv->up && rv->slot == lv->slot
                 && (lv->kind == TypeKind::String || lv->kind == TypeKind::Variant);
    } else if (auto *gv = dynamic_cast<GlobalVar *>(lhs.get())) {
        auto *rv = dynamic_cast<GlobalVar *>(left);
        append = rv && rv->slot == gv->slot && (gv->kind == TypeKind::String || gv->kind == TypeKind::Variant);
    }
    if (append) {
        appendJoins.assign(joins.rbegin(), joins.rend());
        appendUnheld = std::all_of(appendJoins.begin(), appendJoins.end(),
                                   [](const BinaryExpr *j) { return leavesVariables(j->r.get()); });
        appendPlain.clear();
        for (BinaryExpr *j : appendJoins) {
            Expr *x = j->r.get();
            // Basic's s & t reads t as a text, which a text already is
            if (auto *cast = dynamic_cast<TypeCastExpr *>(x); cast && cast->kind == TypeKind::String)
                x = cast->e.get();
            // Either all addends qualify or none. The limit of 4 matches the size of the array
            // from in exec; raising one needs the other raised too.
            if (!x->pure || appendJoins.size() > 4) {
                appendPlain.clear();
                break;
            }
            appendPlain.push_back(x);
        }
    }
}

// x + y for x := x + y (or x - y) on a number variable: x is read where it is (before y
// runs, as the operator node reads it) and the operator node is not called.
bool AssignStmt::addToTarget(Context &c, Num &out, std::optional<Value> &other)
{
    Num a;
    // The variable holds no number, so the whole right side is evaluated in the ordinary way.
    // Nothing has been evaluated before this point.
    if (!numOf(*varSlot(c, lhs.get()), a))
        return rhs->evalNum(c, out, other);
    auto *b = static_cast<BinaryExpr *>(rhs.get());
    Num x;
    const bool xn = numOperandFast(c, b->r.get(), x, other);
    if (xn && numArith(b->op, a, x, out))
        return true;
    const Value y = xn ? numValue(x) : std::move(*other);
    other.emplace(b->apply(numValue(a), y));
    return numOf(*other, out);
}

Flow AssignStmt::exec(Context &c)
{
    if (numericRhs) {
        // numbers read and computed without side effects, in one walk; anything else
        // (a text, an empty element, a division by zero) takes the general path below
        Value *slot = varSlot(c, lhs.get());
        Num n;
        // A text variable with an append is left to the code further down, which extends the text
        // in place.
        if (!(append && slot->isString()) && numericRead(c, rhs.get(), n)) {
            storeNumber(*slot, targetKind, n);
            return Flow::Normal;
        }
    } else if (!classified) [[unlikely]] {
        classified = true;
        // Done once, at the first execution. Plain variables and constants are meant to stay out,
        // as they have a short way below; the comparison relies on the order of the Numeric
        // enumerators.
        numericRhs = numTarget && classifyNumeric(rhs.get()) && rhs->numeric >= Expr::Numeric::Element;
    }
    if (numTarget && !(append && varSlot(c, lhs.get())->isString())) {
        Num n;
        std::optional<Value> other;
        bool isNum;
        if (addTo) {
            isNum = addToTarget(c, n, other);
        } else if (const Value *src = varSlot(c, rhs.get())) {   // x := y read where y is
            isNum = numOf(*src, n);
            if (!isNum)
                other.emplace(*src);
        } else {
            isNum = rhs->evalNum(c, n, other);
        }
        if (!isNum) {
            lhs->assign(c, *other);
            return Flow::Normal;
        }
        // The slot is looked up after the right side has run, not before.
        storeNumber(*varSlot(c, lhs.get()), targetKind, n);
        return Flow::Normal;
    }
    if (append) {
        Value *slot = lhs->ref(c);
        if (!appendPlain.empty() && slot->isString()) {
            // addends that only read variables and constants cannot change the variable:
            // their texts are joined from where they are, without holding copies
            const Value *from[4];
            const size_t n = appendJoins.size();
            size_t k = 0;
            for (; k < n; ++k) {
                const Value *p = appendPlain[k]->peek(c);
                // The test against slot matters: in s := s + s the source would be the very text
                // being extended. Such a sum goes on to the path that collects the addends first.
                if (!p || p == slot || !p->isString())
                    break;
                from[k] = p;
            }
            if (k == n) {
                for (k = 0; k < n; ++k)
                    appendInPlace(*slot, *from[k]);
                return Flow::Normal;
            }
        }
        if (slot->isString()) {
            const size_t n = appendJoins.size();
            if (appendUnheld && n == 1) {
                // s := s + F(x): the addend cannot change the variable, which stays where it is
                const Value x = appendJoins[0]->r->eval(c);
                if (x.isString())
                    appendInPlace(*slot, x);
                else
                    lhs->assign(c, appendJoins[0]->apply(*slot, x));
                return Flow::Normal;
            }
            // the text as it was before the addends ran (shared, not copied): when an
            // addend changed the variable, the sum is made from the old text
            QString before;
            // The copy shares the variable's buffer. While it is held, a write to the variable has
            // to move to another buffer, which is how a change is noticed below.
            if (!appendUnheld)
                before = *slot->stringPtr();
            // The addends in order; joining texts cannot fail, so they are all taken
            // before the first join. An addend that is not a text is joined as the
            // operator nodes join it, and so is everything after it.
            QVarLengthArray<Value, 4> parts;
            size_t k = 0;
            std::optional<Value> odd;
            for (; k < n; ++k) {
                Value x = appendJoins[k]->r->eval(c);
                if (!x.isString()) {
                    odd.emplace(std::move(x));
                    break;
                }
                parts.append(std::move(x));
            }
            if (appendUnheld) {
                if (!odd) {
                    for (const Value &x : parts)
                        appendInPlace(*slot, x);
                    return Flow::Normal;
                }
                // Taken only now, since these addends cannot have changed the variable.
                before = *slot->stringPtr();
            } else {
                slot = lhs->ref(c);
                const QString *now = slot->stringPtr();
                // Same buffer and same length mean that no addend touched the variable, so it can
                // be extended in place. Otherwise the sum is built from the old text, as
                // evaluating left to right requires.
                if (!odd && now && now->constData() == before.constData() && now->size() == before.size()) {
                    before = QString();   // the variable's text is no longer shared: it grows in place
                    for (const Value &x : parts)
                        appendInPlace(*slot, x);
                    return Flow::Normal;
                }
            }
            Value acc(std::move(before));
            for (const Value &x : parts)
                appendInPlace(acc, x);
            if (odd) {
                acc = appendJoins[k]->apply(acc, *odd);
                // Addends after the odd one have not been evaluated yet; they run here in their
                // order, each joined to the result so far.
                for (++k; k < n; ++k)
                    acc = appendJoins[k]->combine(std::move(acc), appendJoins[k]->r->eval(c));
            }
            lhs->assign(c, acc);
            return Flow::Normal;
        }
    }
    lhs->assign(c, rhs->eval(c));
    return Flow::Normal;
}

Flow BlockStmt::exec(Context &c)
{
    for (auto &s : body) {
        const Flow f = run(c, s.get());
        // Break, exit and the like end the block at once and are handed up to the statement that
        // understands them.
        if (f != Flow::Normal)
            return f;
    }
    return Flow::Normal;
}

Flow IfStmt::exec(Context &c)
{
    if (cond->evalBool(c)) {
        if (then)
            return run(c, then.get());
    } else if (els) {
        return run(c, els.get());
    }
    return Flow::Normal;
}

Flow WhileStmt::exec(Context &c)
{
    while (cond->evalBool(c)) {
        if (!body) {
            // With no body there is no statement to run, so the loop must look at the stop flag
            // itself, or "while True do;" could not be stopped.
            if (c.terminate)
                throw ScriptTerminated();
            continue;
        }
        const Flow f = run(c, body.get());
        // A break ends here and is not passed on; an exit is handed up so that the outer loops end
        // as well.
        if (f == Flow::Break)
            break;
        if (f == Flow::Exit)
            return f;
    }
    return Flow::Normal;
}

Flow RepeatStmt::exec(Context &c)
{
    do {
        const Flow f = run(c, body.get());
        if (f == Flow::Break)
            break;
        if (f == Flow::Exit)
            return f;
    } while (!cond->evalBool(c));
    return Flow::Normal;
}

// Both bounds are evaluated once, before the loop. The count is kept in i and not in the script
// variable, so a body that assigns the variable does not change the number of rounds.
Flow ForStmt::exec(Context &c)
{
    const Value fromV = from->eval(c);
    const Value toV = to->eval(c);
    if (fromV.isString() || toV.isString()) {
        // for ch := 'a' to 'z'
        const QString a = toStr(fromV), b = toStr(toV);
        if (a.isEmpty() || b.isEmpty())
            return Flow::Normal;
        // An int and not a 16-bit character: counting up to 65535 or down to 0 steps one past the
        // end, which would wrap around in 16 bits and loop forever.
        int i = a.at(0).unicode();
        const int end = b.at(0).unicode();
        for (; down ? i >= end : i <= end; down ? --i : ++i) {
            var->assign(c, Value(QString(QChar(char16_t(i)))));
            const Flow f = body ? run(c, body.get()) : Flow::Normal;
            if (f == Flow::Break)
                break;
            if (f == Flow::Exit)
                return f;
        }
        return Flow::Normal;
    }
    qint64 i = toInt(fromV);
    const qint64 end = toInt(toV);
    Value *slot = var->ref(c);
    // A loop over Booleans counts 0 and 1 but must store False and True in the variable.
    const bool boolVar = fromV.type() == kw::VarType::Boolean;
    for (;;) {
        if (down ? i < end : i > end)
            break;
        if (slot && !boolVar && i >= -2147483647 - 1 && i <= 2147483647)
            slot->setInt32(qint32(i));
        else if (slot)
            *slot = boolVar ? Value(i != 0) : vInt(i);
        else
            var->assign(c, boolVar ? Value(i != 0) : vInt(i));
        if (body) {
            const Flow f = run(c, body.get());
            if (f == Flow::Break)
                break;
            if (f == Flow::Exit)
                return f;
        } else if (c.terminate) {
            throw ScriptTerminated();
        }
        // Tested before stepping, so a bound at the end of the 64-bit range does not overflow. The
        // variable also keeps the last value used: 1 to 3 leaves 3.
        if (i == end)
            break;
        down ? --i : ++i;
    }
    return Flow::Normal;
}

// The selector is evaluated once, labels are tried in order and the first match runs; there is no
// falling through. The upper end of a range is evaluated only when the selector reaches the lower
// end.
Flow CaseStmt::exec(Context &c)
{
    const Value v = sel->eval(c);
    for (CaseBranch &br : branches) {
        for (SetElem &el : br.labels) {
            const Value lo = el.lo->eval(c);
            bool hit;
            if (el.hi)
                hit = toBool(binary(BinOp::Ge, v, lo)) && toBool(binary(BinOp::Le, v, el.hi->eval(c)));
            else
                hit = valuesEqual(v, lo);
            if (hit)
                return br.body ? run(c, br.body.get()) : Flow::Normal;
        }
    }
    if (els)
        return run(c, els.get());
    return Flow::Normal;
}

Flow JumpStmt::exec(Context &)
{
    // Does nothing but return its kind; the enclosing loop or routine acts on it.
    return kind;
}

Flow TryStmt::exec(Context &c)
{
    if (finallyBody) {
        // A stopped run still cleans up: the stop waits while the finally block runs
        // (a stop asked for meanwhile ends the block too) and then goes on.
        const auto runFinally = [&] {
            if (!c.terminate)
                return run(c, finallyBody.get());
            struct Resume
            {
                Context &c;
                // In a destructor so that the stop is requested again however the block ends, by
                // finishing, by jumping or by raising.
                ~Resume() { c.terminate = true; }
            } resume{c};
            c.terminate = false;
            return run(c, finallyBody.get());
        };
        Flow f;
        try {
            f = run(c, body.get());
        } catch (...) {
            // Catches a stop as well as errors, so the finally block runs in both cases. A jump
            // out of the block is ignored here and the original exception goes on; an exception
            // raised in the block replaces it.
            runFinally();
            throw;
        }
        const Flow g = runFinally();
        // A break or exit inside the finally block takes precedence over the way the body ended.
        return g != Flow::Normal ? g : f;
    }
    try {
        return run(c, body.get());
    } catch (ScriptFault &fault) {
        struct Handling
        {
            Context &c;
            // The fault stays on the stack of handled ones while a handler runs, which is where a
            // bare raise finds it. The destructor removes it however the handler ends, so nested
            // handlers see their own fault on top.
            Handling(Context &cc, const ScriptFault &f) : c(cc) { c.handling.push_back(f); }
            ~Handling() { c.handling.pop_back(); }
        } h(c, fault);
        if (!handlers.empty()) {
            // Null when the script does not know the class. Then only handlers without a class, or
            // for Exception, can match.
            TfsClassVariable *raised = c.script->FindClass(fault.className);
            for (ExceptHandler &eh : handlers) {
                // A handler is skipped when it names a class that the raised one does not inherit
                // from. One without a class, or for Exception, takes any fault.
                if (eh.cls && !(raised && raised->InheritsFrom(eh.cls))
                    && !(eh.cls->isNamed(QStringLiteral("Exception"))))
                    continue;
                if (eh.varSlot >= 0) {
                    // the exception object the handler names
                    std::vector<Value> args{Value(fault.message)};
                    // The object gets the class that was raised and not the one the handler names;
                    // the latter serves when the raised class is unknown.
                    TfsClassVariable *k = raised ? raised : eh.cls;
                    TfsMember *ctor = k->Find(QStringLiteral("CREATE"));
                    Value obj;
                    if (ctor)
                        obj = ctor->invoke(c.script, nullptr, k, args.data(), int(args.size()));
                    if (eh.varGlobal)
                        c.globals[size_t(eh.varSlot)] = obj;
                    else
                        c.frameAt(eh.varUp)->slots[eh.varSlot] = obj;
                }
                return eh.body ? run(c, eh.body.get()) : Flow::Normal;
            }
            // Next to typed handlers this is the else part, run when none matched. Without it the
            // fault goes on to the outer statements with its position unchanged.
            if (exceptBody)
                return run(c, exceptBody.get());
            throw;
        }
        return exceptBody ? run(c, exceptBody.get()) : Flow::Normal;
    }
}

Flow RaiseStmt::exec(Context &c)
{
    if (!e) {
        if (c.handling.empty())
            raiseError(QStringLiteral("Re-raising an exception only allowed in exception handler"));
        ScriptFault f = c.handling.back();
        // Clearing the flag lets rethrowAt record the line of this raise in place of the original
        // one.
        f.hasPos = false;
        throw f;
    }
    const Value v = e->eval(c);
    if (v.isObject()) {
        auto o = v.object();
        ObjectHandles::checkAlive(o.get());
        TfsClassVariable *k = classOf(c, o.get());
        QString msg;
        // The message is read from the object's Message property; an object whose class is unknown
        // or has no such readable property gives an empty text.
        if (k)
            if (TfsMember *m = k->Find(QStringLiteral("MESSAGE")); m && m->getter)
                msg = toStr(m->getter(o.get(), m->owner, m->upperName));
        throw ScriptFault{msg, k ? k->Name : o->className(), pos, false};
    }
    // A raised value that is not an object becomes the message of a plain Exception, so raise
    // 'text' can be caught by a handler for Exception.
    throw ScriptFault{toStr(v), QStringLiteral("Exception"), pos, false};
}

Flow WithStmt::exec(Context &c)
{
    const Value v = target->eval(c);
    if (!v.isObject())
        raiseError(QStringLiteral("Record, object or class type required"));
    // The target is evaluated once and kept through store, so side effects in it happen once
    // however many names the body uses.
    store->assign(c, v);
    return body ? run(c, body.get()) : Flow::Normal;
}

} // namespace kw::script
