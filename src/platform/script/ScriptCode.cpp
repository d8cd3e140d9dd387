#include "platform/script/ScriptCode.h"

#include "platform/script/CFamilyFrontEnd.h"
#include "platform/script/ScriptExec.h"
#include "platform/script/fsScript.h"

#include <vector>

// How the tree becomes register code, and what each instruction keeps of the tree's rules:
//
// - Operands are places: a frame slot (a local of the routine or a temporary) or a
//   value where it is (a global variable: global slots never move; a constant: in its
//   tree node). An instruction reads its operands where they are, so `s := s + i * 3`
//   is a multiplication into a temporary and an addition into s.
// - Operands are read when the instruction runs, after the code of later operands: a
//   variable read as the left operand is copied into a temporary first when the right
//   operand could change it (a call), as the tree reads it before evaluating the right.
// - Numbers are computed by the same rules as the tree's number paths (numArith,
//   compareNum); anything else goes to the operator node's own apply/combine. Stores into
//   variables follow AssignStmt (storeNumber, storeValue); temporaries take values as
//   the tree's nodes give them.
// - A temporary that held a text, an array or an object lets it go once used, so objects
//   live as long as they do when the tree runs.
// - Statements the tree runs through run() get a check on their first instruction (line
//   hook, stop request) and are the place errors inside them are reported at; statements
//   it runs directly are checked and reported as the statement around them.
// - Anything without an instruction of its own runs as its tree node: EvalTree evaluates an
//   expression, ExecTree runs a statement and follows the flow it ends with (break,
//   continue, exit) to the place the code has for it.

namespace kw::script {

namespace {

enum class Op : quint8 {
    Nop,        // only the check
    Jump,       // to target
    JumpIf,     // when the truth of a equals flag
    CondTree,   // when node->evalBool() equals flag
    Cmp,        // when (a bop b) equals flag: any comparison
    CmpLt,      // the same for one operator each (Integers compared in place)
    CmpLe,
    CmpGt,
    CmpGe,
    CmpEq,
    CmpNe,
    CmpValue,   // d := a bop b (a comparison)
    Arith,      // d := a bop b: any operator
    Add,        // the same for one operator each (Integers and reals computed in place)
    Sub,
    Mul,
    Mod,
    IntDiv,
    Move,       // d := a, as an assignment stores it
    Copy,       // d := a, a temporary taking the value as it is
    EvalTree,   // d := node->eval()
    ExecTree,   // runs the statement node; break/continue/exit go to target/target2/target3
    Call,       // d := routine node (arguments in Code::args)
    ForPrep,    // Pascal for: from a, to b; counter state in the three slots from st; target: no round
    ForLoop,    // next round of the for loop: to target, or on when done
    CountStep,  // d := d + by when d is an Integer and stays one, then to target; else on
    CountLoop,  // CountStep and the loop's test in one: d := d + by, then to target when (d bop b)
                // holds, to target3 when not; to target2 (the test) when either is no Integer
                // or a check is due; on (the step's statements) when the step is no plain one
    IndexGet,   // d := a[b] or a[b, st]
    IndexSet,   // a[b] or a[b, st] := d
    TextGuard,  // when d holds a text: runs the statement node (an append in place), then to target
    Leave,      // end of the code
    Count
};

// Where a value is: off bytes from the frame's base (rel), or at address off (a global
// variable or a constant).
struct Opnd
{
    intptr_t off = 0;
    quint8 rel = 0;          // 1: frame slot; 0: absolute address (0 with no operand)
    bool temp = false;       // a temporary: what it holds is let go once used
    bool constant = false;   // a constant (never written)
    bool valid() const { return rel || off; }
    int slot() const { return int(off / intptr_t(sizeof(Value))); }
};

struct Ins
{
    Op op = Op::Nop;
    // 1: a statement the tree runs through run() starts here (line hook when it starts a
    // line, then the stop request); 2: the stop request only (a loop's round).
    quint8 check = 0;
    quint8 entry = 0;     // op * 2 + (check != 0): the dispatch entry
    bool flag = false;    // JumpIf/CondTree/Cmp*: jump when true; ForPrep/ForLoop: downto; ExecTree: through run()
    bool norm = false;    // Cmp*/CmpValue: numbers given to the operator node in their plain form
    bool assign = false;  // d is a variable: stored as an assignment stores into its kind
    bool intDest = false; // d takes an Integer as it is (an untyped, Integer or Int64 variable, a temporary)
    bool realDest = false;// d takes a real as it is (an untyped or real variable, a temporary)
    bool appendText = false; // Add on d itself (d := d + b): a text in d has b appended in place
    quint8 cmpMask = 0;   // CountLoop: the outcomes of comparing d with b that hold (1: less, 2: equal, 4: greater)
    BinOp bop = BinOp::Add;
    TypeKind kind = TypeKind::Variant;   // the kind of d
    qint32 target = -1, target2 = -1, target3 = -1;
    qint32 by = 0;        // CountStep
    qint32 argFirst = 0, argCount = 0;   // Call: operands in Code::args
    qint32 up = 0;        // Call: static link
    Opnd d, a, b, st;
    void *node = nullptr;
    Stmt *owner = nullptr;   // errors are reported at this statement
};

} // namespace

struct Code
{
    std::vector<Ins> ins;
    std::vector<Opnd> args;
    int firstTemp = 0;
    int temps = 0;
};

int codeTemps(const Code &code)
{
    return code.temps;
}

namespace {

// ---- building ------------------------------------------------------------------------

class Builder
{
public:
    Builder(TfsScript *script, FunctionDef *fn) : m_script(script), m_fn(fn)
    {
        m_code = std::make_shared<Code>();
        m_code->firstTemp = fn ? fn->nSlots : 0;
        m_exit = newLabel();
    }

    // The outcomes of a three-way comparison for which op holds (none for other operators).
    static quint8 outcomesOf(BinOp op)
    {
        switch (op) {
        case BinOp::Eq: return 2;
        case BinOp::Ne: return 1 | 4;
        case BinOp::Lt: return 1;
        case BinOp::Le: return 1 | 2;
        case BinOp::Gt: return 4;
        case BinOp::Ge: return 2 | 4;
        default: return 0;
        }
    }

    std::shared_ptr<Code> finish()
    {
        flushCheck();
        bind(m_exit);
        emit(Op::Leave);
        for (Ins &i : m_code->ins) {
            i.target = i.target >= 0 ? m_labels[size_t(i.target)] : -1;
            // a jump to the end is the end (a routine's branch that sets its result)
            if (i.op == Op::Jump && m_code->ins[size_t(i.target)].op == Op::Leave)
                i.op = Op::Leave;
            i.target2 = i.target2 >= 0 ? m_labels[size_t(i.target2)] : -1;
            i.target3 = i.target3 >= 0 ? m_labels[size_t(i.target3)] : -1;
            i.entry = quint8(int(i.op) * 2 + (i.check ? 1 : 0));
            i.cmpMask = outcomesOf(i.bop);
            const bool untyped = !i.assign || i.kind == TypeKind::Variant;
            i.intDest = untyped || isWideIntKind(i.kind);
            i.realDest = untyped || i.kind == TypeKind::Float;
        }
        m_code->temps = m_maxTemp;
        return m_code;
    }

    // s as the body of a routine or a main-level statement: run directly (its
    // statements, when it is a block, each through run()).
    void top(Stmt *s, Stmt *owner)
    {
        m_owner = owner ? owner : s;
        stmt(s, false);
    }

private:
    struct Dest
    {
        Opnd o;
        TypeKind kind = TypeKind::Variant;
        bool assign = false;
    };
    struct Loop
    {
        int brk, cont;
    };

    // labels
    int newLabel()
    {
        m_labels.push_back(-1);
        return int(m_labels.size()) - 1;
    }
    void bind(int label) { m_labels[size_t(label)] = int(m_code->ins.size()); }

    Ins &emit(Op op)
    {
        Ins i;
        i.op = op;
        i.owner = m_owner;
        if (m_pending) {
            i.check = m_pending;
            i.owner = m_pendingStmt ? m_pendingStmt : m_owner;
            m_pending = 0;
            m_pendingStmt = nullptr;
        }
        m_code->ins.push_back(i);
        return m_code->ins.back();
    }
    // A pending check on an instruction of its own (before a place jumps come back to).
    void flushCheck()
    {
        if (m_pending)
            emit(Op::Nop);
    }
    // Statement s starts, run through run(): its first instruction checks.
    void beginChecked(Stmt *s)
    {
        // a checked statement holding this one at its start keeps its own check (its
        // line hook comes first); an unchecked one (a block) needs none besides this one
        if (m_pending && m_pendingStmt && m_pendingStmt->lineStart)
            flushCheck();
        m_pending = 1;
        m_pendingStmt = s;
    }

    // temporaries
    static Opnd frameSlot(int slot)
    {
        Opnd o;
        o.off = intptr_t(slot) * intptr_t(sizeof(Value));
        o.rel = 1;
        return o;
    }
    static Opnd absolute(Value *p)
    {
        Opnd o;
        o.off = reinterpret_cast<intptr_t>(p);
        return o;
    }
    Opnd temp()
    {
        Opnd o = frameSlot(m_code->firstTemp + m_nextTemp++);
        o.temp = true;
        m_maxTemp = std::max(m_maxTemp, m_nextTemp);
        return o;
    }
    int tempMark() const { return m_nextTemp; }
    void releaseTemps(int mark) { m_nextTemp = mark; }

    // A plain variable the code can address: a global, or a local of this routine.
    bool place(Expr *e, Opnd &o, TypeKind *kind = nullptr)
    {
        if (e->var == Expr::Var::Global) {
            auto *g = static_cast<GlobalVar *>(e);
            o = absolute(&m_script->globals()[size_t(g->slot)]);
            if (kind)
                *kind = g->kind;
            return true;
        }
        if (e->var == Expr::Var::Local && m_fn) {
            auto *l = static_cast<LocalVar *>(e);
            if (l->up != 0)
                return false;
            o = frameSlot(l->slot);
            if (kind)
                *kind = l->kind;
            return true;
        }
        return false;
    }

    // ---- expressions ----

    static bool isArith(const BinaryExpr *b) { return !b->textJoin && b->op < BinOp::Eq; }
    static Op arithOp(BinOp op)
    {
        switch (op) {
        case BinOp::Add:
        case BinOp::JsAdd: return Op::Add;
        case BinOp::Sub: return Op::Sub;
        case BinOp::Mul: return Op::Mul;
        case BinOp::Mod: return Op::Mod;
        case BinOp::IntDiv:
        case BinOp::CDiv: return Op::IntDiv;
        default: return Op::Arith;
        }
    }
    static Op compareOp(BinOp op)
    {
        switch (op) {
        case BinOp::Lt: return Op::CmpLt;
        case BinOp::Le: return Op::CmpLe;
        case BinOp::Gt: return Op::CmpGt;
        case BinOp::Ge: return Op::CmpGe;
        case BinOp::Eq: return Op::CmpEq;
        case BinOp::Ne: return Op::CmpNe;
        default: return Op::Cmp;
        }
    }
    static bool isCompare(const BinaryExpr *b) { return b->op >= BinOp::Eq; }

    // An array element the code reads or writes itself: a[i] or a[i, j] on a plain
    // variable with indexes that have no side effects (the tree node evaluates them again
    // when the element is no plain one).
    bool elementOf(IndexExpr *x, Opnd &base)
    {
        if (x->idx.empty() || x->idx.size() > 2 || !place(x->base.get(), base))
            return false;
        for (auto &i : x->idx)
            if (!i->pure)
                return false;
        return true;
    }

    // The operand e's value is in (evaluating e first when it is no variable or constant).
    Opnd value(Expr *e)
    {
        Opnd o;
        if (place(e, o))
            return o;
        if (auto *k = dynamic_cast<ConstExpr *>(e)) {
            o = absolute(&k->v);
            o.constant = true;
            return o;
        }
        o = temp();
        into(e, Dest{o, TypeKind::Variant, false});
        return o;
    }

    // value(e) when code that runs after it (rest) could change a variable e reads as it
    // is: then a copy taken now.
    Opnd valueBefore(Expr *e, bool restHasEffects)
    {
        Opnd o = value(e);
        if (restHasEffects && !o.temp && !o.constant) {
            Opnd t = temp();
            Ins &i = emit(Op::Copy);
            i.d = t;
            i.a = o;
            return t;
        }
        return o;
    }

    // e evaluated into d.
    void into(Expr *e, const Dest &d)
    {
        const int mark = tempMark();
        if (auto *b = dynamic_cast<BinaryExpr *>(e); b && (isArith(b) || isCompare(b))) {
            Opnd x = valueBefore(b->l.get(), !b->r->pure);
            Opnd y = value(b->r.get());
            Ins &i = emit(isCompare(b) ? Op::CmpValue : arithOp(b->op));
            i.bop = b->op;
            i.d = d.o;
            i.a = x;
            i.b = y;
            i.node = b;
            i.norm = !b->pure;
            i.kind = d.kind;
            i.assign = d.assign;
        } else if (auto *call = dynamic_cast<ScriptCallExpr *>(e); call && !byRefParams(call->fn)) {
            emitCall(call, &d);
        } else if (auto *x = dynamic_cast<IndexExpr *>(e)) {
            Opnd base;
            if (elementOf(x, base)) {
                Opnd i0 = value(x->idx[0].get());
                Opnd i1 = x->idx.size() == 2 ? value(x->idx[1].get()) : Opnd();
                Ins &i = emit(Op::IndexGet);
                i.d = d.o;
                i.a = base;
                i.b = i0;
                i.st = i1;
                i.node = x;
                i.kind = d.kind;
                i.assign = d.assign;
            } else {
                evalTree(e, d);
            }
        } else {
            Opnd src;
            bool direct = place(e, src);
            if (!direct)
                if (auto *k = dynamic_cast<ConstExpr *>(e)) {
                    src = absolute(&k->v);
                    src.constant = true;
                    direct = true;
                }
            if (direct) {
                Ins &i = emit(d.assign ? Op::Move : Op::Copy);
                i.d = d.o;
                i.a = src;
                i.kind = d.kind;
                i.assign = d.assign;
            } else {
                evalTree(e, d);
            }
        }
        releaseTemps(mark);
    }

    void evalTree(Expr *e, const Dest &d)
    {
        Ins &i = emit(Op::EvalTree);
        i.d = d.o;
        i.node = e;
        i.kind = d.kind;
        i.assign = d.assign;
    }

    static bool byRefParams(const FunctionDef *f)
    {
        for (const ParamDef &p : f->params)
            if (p.byRef)
                return true;
        return false;
    }

    void emitCall(ScriptCallExpr *call, const Dest *d)
    {
        const int mark = tempMark();
        std::vector<Opnd> ops;
        const size_t n = call->args.size();
        for (size_t k = 0; k < n; ++k) {
            bool later = false;
            for (size_t j = k + 1; j < n; ++j)
                later = later || !call->args[j]->pure;
            ops.push_back(valueBefore(call->args[k].get(), later));
        }
        Ins &i = emit(Op::Call);
        i.node = call;
        i.up = call->up;
        i.argFirst = int(m_code->args.size());
        i.argCount = int(n);
        for (const Opnd &o : ops)
            m_code->args.push_back(o);
        if (d) {
            i.d = d->o;
            i.kind = d->kind;
            i.assign = d->assign;
        }
        releaseTemps(mark);
    }

    // A jump to label when e's truth equals when.
    void condJump(Expr *e, bool when, int label)
    {
        const int mark = tempMark();
        if (auto *b = dynamic_cast<BinaryExpr *>(e); b && isCompare(b)) {
            Opnd x = valueBefore(b->l.get(), !b->r->pure);
            Opnd y = value(b->r.get());
            Ins &i = emit(compareOp(b->op));
            i.bop = b->op;
            i.a = x;
            i.b = y;
            i.node = b;
            i.norm = !b->pure;
            i.flag = when;
            i.target = label;
        } else {
            Opnd src;
            if (place(e, src)) {
                Ins &i = emit(Op::JumpIf);
                i.a = src;
                i.flag = when;
                i.target = label;
            } else {
                Ins &i = emit(Op::CondTree);
                i.node = e;
                i.flag = when;
                i.target = label;
            }
        }
        releaseTemps(mark);
    }

    // ---- statements ----

    void jump(int label)
    {
        Ins &i = emit(Op::Jump);
        i.target = label;
    }

    // Runs the statement as its tree node, following the flow it ends with.
    void execTree(Stmt *s, bool viaRun)
    {
        if (viaRun)
            flushCheck();   // run() checks the statement itself
        Ins &i = emit(Op::ExecTree);
        i.node = s;
        i.flag = viaRun;
        i.target = m_loops.empty() ? m_exit : m_loops.back().brk;
        i.target2 = m_loops.empty() ? m_exit : m_loops.back().cont;
        i.target3 = m_exit;
    }

    void stmt(Stmt *s, bool viaRun)
    {
        if (!s)
            return;
        Stmt *const savedOwner = m_owner;
        if (viaRun)
            m_owner = s;
        compileStmt(s, viaRun);
        m_owner = savedOwner;
    }

    void compileStmt(Stmt *s, bool viaRun)
    {
        if (auto *b = dynamic_cast<BlockStmt *>(s)) {
            if (viaRun)
                beginChecked(s);
            for (auto &child : b->body)
                stmt(child.get(), true);
            return;
        }
        if (auto *a = dynamic_cast<AssignStmt *>(s)) {
            if (!assignable(a)) {
                execTree(s, viaRun);
                return;
            }
            if (viaRun)
                beginChecked(s);
            assign(a);
            return;
        }
        if (auto *x = dynamic_cast<ExprStmt *>(s)) {
            auto *call = dynamic_cast<ScriptCallExpr *>(x->e.get());
            if (!call || byRefParams(call->fn)) {
                execTree(s, viaRun);
                return;
            }
            if (viaRun)
                beginChecked(s);
            emitCall(call, nullptr);
            return;
        }
        if (auto *i = dynamic_cast<IfStmt *>(s)) {
            if (viaRun)
                beginChecked(s);
            const int other = newLabel(), end = newLabel();
            condJump(i->cond.get(), false, other);
            stmt(i->then.get(), true);
            if (i->els) {
                flushCheck();
                jump(end);
                bind(other);
                stmt(i->els.get(), true);
            } else {
                bind(other);
            }
            flushCheck();
            bind(end);
            return;
        }
        if (auto *w = dynamic_cast<WhileStmt *>(s)) {
            if (viaRun)
                beginChecked(s);
            flushCheck();
            const int head = newLabel(), end = newLabel();
            bind(head);
            condJump(w->cond.get(), false, end);
            loopBody(w->body.get(), end, head);
            jump(head);
            bind(end);
            return;
        }
        if (auto *r = dynamic_cast<RepeatStmt *>(s)) {
            if (viaRun)
                beginChecked(s);
            flushCheck();
            const int head = newLabel(), cond = newLabel(), end = newLabel();
            bind(head);
            m_loops.push_back({end, cond});
            stmt(r->body.get(), true);
            m_loops.pop_back();
            flushCheck();
            bind(cond);
            condJump(r->cond.get(), false, head);
            bind(end);
            return;
        }
        if (auto *f = dynamic_cast<ForStmt *>(s)) {
            Opnd var;
            TypeKind kind;
            if (!place(f->var.get(), var, &kind)) {
                execTree(s, viaRun);
                return;
            }
            if (viaRun)
                beginChecked(s);
            forLoop(f, var, kind);
            return;
        }
        if (auto *f = dynamic_cast<CForStmt *>(s)) {
            Opnd counter;
            if (f->countVar && !place(f->countVar.get(), counter)) {
                execTree(s, viaRun);
                return;
            }
            if (viaRun)
                beginChecked(s);
            cFor(f, counter);
            return;
        }
        if (auto *j = dynamic_cast<JumpStmt *>(s)) {
            if (viaRun)
                beginChecked(s);
            switch (j->kind) {
            case Flow::Break: jump(m_loops.empty() ? m_exit : m_loops.back().brk); break;
            case Flow::Continue: jump(m_loops.empty() ? m_exit : m_loops.back().cont); break;
            case Flow::Exit: jump(m_exit); break;
            case Flow::Normal:
                flushCheck();
                if (!viaRun)
                    break;
                emit(Op::Nop).check = 1;
                break;
            }
            return;
        }
        if (auto *r = dynamic_cast<ReturnStmt *>(s)) {
            if (r->assign && !assignable(r->assign.get())) {
                execTree(s, viaRun);
                return;
            }
            if (viaRun)
                beginChecked(s);
            if (r->assign)
                assign(r->assign.get());   // run directly: checked and reported as the return
            jump(m_exit);
            return;
        }
        execTree(s, viaRun);
    }

    // The loop's body run through run() (a stop check each round when there is none).
    void loopBody(Stmt *body, int brk, int cont)
    {
        m_loops.push_back({brk, cont});
        if (body) {
            stmt(body, true);
        } else {
            flushCheck();
            emit(Op::Nop).check = 2;
        }
        m_loops.pop_back();
        flushCheck();
    }

    // Assignments the code does itself: into a plain variable (not the in-place text
    // append) or into an element of an array variable.
    bool assignable(AssignStmt *a)
    {
        Opnd o;
        TypeKind kind;
        if (a->append)   // the text append in place runs as the tree's; an untyped variable may hold a number
            return place(a->lhs.get(), o, &kind) && kind == TypeKind::Variant;
        if (place(a->lhs.get(), o))
            return true;
        auto *x = dynamic_cast<IndexExpr *>(a->lhs.get());
        return x && elementOf(x, o);
    }

    // x := x + y where the sum becomes one Add on x itself and y has no side effects.
    bool appendBySum(AssignStmt *a, const Opnd &target)
    {
        auto *b = dynamic_cast<BinaryExpr *>(a->rhs.get());
        Opnd l;
        return a->appendJoins.size() == 1 && b && isArith(b) && arithOp(b->op) == Op::Add && b->r->pure
               && place(b->l.get(), l) && l.off == target.off && l.rel == target.rel;
    }

    void assign(AssignStmt *a)
    {
        Opnd target;
        TypeKind kind = TypeKind::Variant;
        if (place(a->lhs.get(), target, &kind)) {
            int after = -1;
            if (a->append && appendBySum(a, target)) {
                // s := s + x with x a plain read: the sum's instruction itself appends in
                // place while s holds a text (x is read first, which nothing can tell)
                into(a->rhs.get(), Dest{target, kind, true});
                Ins &sum = m_code->ins.back();
                Q_ASSERT(sum.op == Op::Add && sum.d.off == target.off && sum.a.off == target.off);
                sum.appendText = true;
                return;
            }
            if (a->append) {
                // x := x + y on an untyped variable appends in place while x holds a text
                after = newLabel();
                Ins &g = emit(Op::TextGuard);
                g.d = target;
                g.node = a;
                g.target = after;
            }
            into(a->rhs.get(), Dest{target, kind, true});
            if (after >= 0) {
                flushCheck();
                bind(after);
            }
            return;
        }
        auto *x = static_cast<IndexExpr *>(a->lhs.get());
        const int mark = tempMark();
        Opnd base;
        elementOf(x, base);
        Opnd v = value(a->rhs.get());
        Opnd i0 = value(x->idx[0].get());
        Opnd i1 = x->idx.size() == 2 ? value(x->idx[1].get()) : Opnd();
        Ins &i = emit(Op::IndexSet);
        i.d = v;
        i.a = base;
        i.b = i0;
        i.st = i1;
        i.node = x;
        releaseTemps(mark);
    }

    void forLoop(ForStmt *f, const Opnd &var, TypeKind kind)
    {
        const int mark = tempMark();
        Opnd from = valueBefore(f->from.get(), !f->to->pure);
        Opnd to = value(f->to.get());
        // counter, last value, mode: three slots kept while the loop runs
        const int stateMark = tempMark();
        (void)stateMark;
        Opnd st = temp();
        temp();
        temp();
        const int body = newLabel(), next = newLabel(), end = newLabel();
        Ins &prep = emit(Op::ForPrep);
        prep.d = var;
        prep.kind = kind;
        prep.a = from;
        prep.b = to;
        prep.st = st;
        prep.flag = f->down;
        prep.target = end;
        bind(body);
        loopBody(f->body.get(), end, next);
        bind(next);
        Ins &loop = emit(Op::ForLoop);
        loop.d = var;
        loop.kind = kind;
        loop.st = st;
        loop.flag = f->down;
        loop.target = body;
        bind(end);
        releaseTemps(mark);
    }

    // Whether the loop's test is the counter compared with a variable or a constant (no
    // code of its own): then limit is where that operand is.
    bool countedTest(Expr *cond, const Opnd &counter, Opnd &limit)
    {
        auto *b = dynamic_cast<BinaryExpr *>(cond);
        if (!b || !isCompare(b) || compareOp(b->op) == Op::Cmp || !b->r->pure)
            return false;
        Opnd l;
        if (!place(b->l.get(), l) || l.rel != counter.rel || l.off != counter.off)
            return false;
        if (place(b->r.get(), limit))
            return true;
        if (auto *k = dynamic_cast<ConstExpr *>(b->r.get())) {
            limit = absolute(&k->v);
            limit.constant = true;
            return true;
        }
        return false;
    }

    void cFor(CForStmt *f, const Opnd &counter)
    {
        flushCheck();   // the statement's own check comes before those of its initialisation
        if (f->init) {
            if (auto *b = dynamic_cast<BlockStmt *>(f->init.get()))
                for (auto &child : b->body)
                    stmt(child.get(), true);
            else
                stmt(f->init.get(), false);
        }
        flushCheck();
        const int head = newLabel(), body = newLabel(), step = newLabel(), end = newLabel();
        bind(head);
        m_pending = 2;   // each round: the stop request
        m_pendingStmt = nullptr;
        if (f->cond)
            condJump(f->cond.get(), false, end);
        bind(body);
        m_loops.push_back({end, step});
        stmt(f->body.get(), false);
        m_loops.pop_back();
        flushCheck();
        bind(step);
        Opnd limit;
        if (f->countVar && countedTest(f->cond.get(), counter, limit)) {
            // the counted step and the test against a plain limit in one instruction
            Ins &i = emit(Op::CountLoop);
            i.d = counter;
            i.b = limit;
            i.bop = static_cast<BinaryExpr *>(f->cond.get())->op;
            i.by = f->countBy;
            i.target = body;
            i.target2 = head;
            i.target3 = end;
        } else if (f->countVar) {
            // the counted step: straight on to the next round while the counter is an
            // integer; otherwise the step's statements run
            Ins &i = emit(Op::CountStep);
            i.d = counter;
            i.by = f->countBy;
            i.target = head;
        }
        m_loops.push_back({end, head});   // a step may end the loop
        stmt(f->step.get(), false);
        m_loops.pop_back();
        flushCheck();
        jump(head);
        bind(end);
    }

    TfsScript *m_script;
    FunctionDef *m_fn;
    std::shared_ptr<Code> m_code;
    std::vector<int> m_labels;
    std::vector<Loop> m_loops;
    int m_exit = -1;
    Stmt *m_owner = nullptr;
    quint8 m_pending = 0;
    Stmt *m_pendingStmt = nullptr;
    int m_nextTemp = 0;
    int m_maxTemp = 0;
};

} // namespace

std::shared_ptr<Code> compileRoutineCode(TfsScript *script, FunctionDef *fn)
{
    Builder b(script, fn);
    if (fn->body)
        b.top(fn->body.get(), fn->body.get());
    return b.finish();
}

std::shared_ptr<Code> compileMainCode(TfsScript *script, Stmt *s)
{
    Builder b(script, nullptr);
    b.top(s, s);
    return b.finish();
}

// ---- running -------------------------------------------------------------------------

namespace {

// The two bases operands are relative to: absolute addresses, the frame.
struct Bases
{
    intptr_t b[2];
    explicit Bases(Value *frame) : b{0, reinterpret_cast<intptr_t>(frame)} {}
    [[gnu::always_inline]] Value &operator()(const Opnd &o) const { return *reinterpret_cast<Value *>(b[o.rel] + o.off); }
};

// A used temporary lets go of what it holds.
[[gnu::always_inline]] inline void letGo(const Bases &at, const Opnd &o)
{
    if (o.temp) {
        Value &v = at(o);
        if (v.ownsMemory()) [[unlikely]]
            v.clear();
    }
}

// A routine's frame taken off the value stack: what its slots own goes.
[[gnu::always_inline]] inline void closeFrame(Context &c, const FunctionDef *f, Value *base)
{
    for (int slot : f->ownedSlots) {
        Value &v = base[slot];
        if (v.ownsMemory())
            v.clear();
    }
    c.stackTop = base;
}

// The temporaries of code running over base let go of what they hold (after a fault
// between the instruction that set one and the one that uses it).
void clearTemps(const Code &code, Value *base)
{
    Value *temps = base + code.firstTemp;
    for (int k = 0; k < code.temps; ++k)
        if (temps[k].ownsMemory())
            temps[k].clear();
}

[[gnu::cold, gnu::noinline]] void statementCheck(Context &c, const Ins &i)
{
    if (i.check == 1 && c.lineHook && i.owner->lineStart)
        lineReached(c, i.owner);
    if (c.terminate)
        throw ScriptTerminated();
}

// A value into the destination of an instruction: a variable as an assignment stores
// it, a temporary as it is.
inline void put(Value &d, const Ins &i, Value &&v)
{
    if (!i.assign) {
        d = std::move(v);
        return;
    }
    Num n;
    if (numTargetKind(i.kind) && numOf(v, n))
        storeNumber(d, i.kind, n);
    else
        storeValue(d, i.kind, v);
}

// A number an operator computed into the destination (the value the tree's node gives,
// stored as an assignment stores it).
inline void putNumber(Value &d, const Ins &i, const Num &n)
{
    if (numTargetKind(i.kind))
        storeNumber(d, i.kind, n);
    else
        storeValue(d, i.kind, numValue(n));
}

// d := a op b, by the tree's rules: numbers by numArith, anything else by the node
// (a number result as the plain number the node gives).
[[gnu::noinline]] void arith(const Bases &at, const Ins &i)
{
    const Value &x = at(i.a), &y = at(i.b);
    if (i.appendText) {
        // the text append of s := s + y, as the assignment's node does it
        Value &d = at(i.d);
        if (d.isString()) {
            if (y.isString() && &y != &d)
                appendInPlace(d, y);
            else
                put(d, i, static_cast<BinaryExpr *>(i.node)->apply(d, y));
            letGo(at, i.b);
            return;
        }
    }
    Num nx, ny, out;
    const bool xn = numOf(x, nx), yn = numOf(y, ny);
    if (xn && yn && numArith(i.bop, nx, ny, out)) {
        putNumber(at(i.d), i, out);
        return;
    }
    Value va = xn ? numValue(nx) : x;
    const Value vb = yn ? numValue(ny) : y;
    Value r = static_cast<BinaryExpr *>(i.node)->combine(std::move(va), vb);
    letGo(at, i.a);
    letGo(at, i.b);
    Num n;
    if (numOf(r, n))
        putNumber(at(i.d), i, n);
    else
        put(at(i.d), i, std::move(r));
}

// a op b for a comparison, by the tree's rules.
[[gnu::noinline]] bool compareAny(const Ins &i, const Value &x, const Value &y)
{
    Num nx, ny;
    const bool xn = numOf(x, nx), yn = numOf(y, ny);
    if (xn && yn)
        return compareNum(i.bop, nx, ny);
    auto *node = static_cast<BinaryExpr *>(i.node);
    const Value v = i.norm ? node->apply(xn ? numValue(nx) : x, yn ? numValue(ny) : y) : node->apply(x, y);
    return v.isBoolean() ? v.booleanValue() : toBool(v);
}

inline qint64 counterOf(const Value &v)
{
    return v.isInt32() ? v.int32Value() : v.toInt64();
}
inline void setCounter(Value &v, qint64 x)
{
    if (x >= -2147483647 - 1 && x <= 2147483647)
        v.setInt32(qint32(x));
    else
        v = Value(x);
}

enum ForMode : qint32 { ForInt = 0, ForBool = 1, ForChar = 2 };

// The for loop's variable for round x, as the tree sets it.
void setForVar(Value &var, const Ins &i, qint32 mode, qint64 x)
{
    if (mode == ForChar)
        storeValue(var, i.kind, Value(QString(QChar(char16_t(x)))));
    else if (mode == ForInt && x >= -2147483647 - 1 && x <= 2147483647)
        var.setInt32(qint32(x));
    else
        var = mode == ForBool ? Value(x != 0) : vInt(x);
}

// ForPrep: whether the loop runs a round at all; the counter state set.
bool forPrepare(const Bases &at, const Ins &i)
{
    const Value &fromV = at(i.a), &toV = at(i.b);
    Value *st = &at(i.st);
    qint64 x, end;
    qint32 mode;
    if (fromV.isString() || toV.isString()) {
        // for ch := 'a' to 'z'
        const QString a = toStr(fromV), b = toStr(toV);
        if (a.isEmpty() || b.isEmpty())
            return false;
        x = a.at(0).unicode();
        end = b.at(0).unicode();
        mode = ForChar;
    } else {
        x = toInt(fromV);
        end = toInt(toV);
        mode = fromV.type() == kw::VarType::Boolean ? ForBool : ForInt;
    }
    letGo(at, i.a);
    letGo(at, i.b);
    if (i.flag ? x < end : x > end)
        return false;
    setCounter(st[0], x);
    setCounter(st[1], end);
    st[2].setInt32(mode);
    setForVar(at(i.d), i, mode, x);
    return true;
}

// ForLoop: whether another round runs.
bool forNext(const Bases &at, const Ins &i)
{
    Value *st = &at(i.st);
    qint64 x = counterOf(st[0]);
    const qint64 end = counterOf(st[1]);
    const qint32 mode = st[2].int32Value();
    if (mode == ForChar) {
        x += i.flag ? -1 : 1;
        if (i.flag ? x < end : x > end)
            return false;
    } else {
        if (x == end)
            return false;
        x += i.flag ? -1 : 1;
    }
    setCounter(st[0], x);
    setForVar(at(i.d), i, mode, x);
    return true;
}

// The element a[i] or a[i, j] of a plain array in place; nullptr when the base holds no
// such array or an index is no Integer (the tree node then does the work).
inline const Value *elementAt(const Bases &at, const Ins &i)
{
    const kw::VarArray *arr = at(i.a).arrayPtr();
    if (!arr)
        return nullptr;
    const Value &x = at(i.b);
    if (!x.isInt32())
        return nullptr;
    if (!i.st.valid())
        return arr->dimCount() == 1 ? &arr->at(x.int32Value()) : nullptr;
    const Value &y = at(i.st);
    if (!y.isInt32() || arr->dimCount() != 2)
        return nullptr;
    return &arr->at(x.int32Value(), y.int32Value());
}

void indexGet(Context &c, const Bases &at, const Ins &i)
{
    Value &d = at(i.d);
    if (const Value *e = elementAt(at, i)) {
        if (!i.assign)
            d = *e;
        else
            put(d, i, Value(*e));
    } else {
        put(d, i, static_cast<Expr *>(i.node)->eval(c));
    }
    letGo(at, i.b);
    letGo(at, i.st);
}

void indexSet(Context &c, const Bases &at, const Ins &i)
{
    Value &src = at(i.d);
    Value &arrV = at(i.a);
    const kw::VarArray *seen = arrV.arrayPtr();
    const Value &x = at(i.b);
    const bool two = i.st.valid();
    if (seen && x.isInt32() && seen->dimCount() == (two ? 2 : 1) && (!two || at(i.st).isInt32())) {
        kw::VarArray &a = *arrV.ownArrayPtr();
        Value &e = two ? a.at(x.int32Value(), at(i.st).int32Value()) : a.at(x.int32Value());
        if (src.isInt32())
            e.setInt32(src.int32Value());
        else if (src.isDouble())
            e.setDouble(src.doubleValue());
        else if (i.d.temp)
            e = std::move(src);
        else
            e = src;
    } else {
        static_cast<IndexExpr *>(i.node)->assign(c, src);
    }
    letGo(at, i.d);
    letGo(at, i.b);
    letGo(at, i.st);
}

// The arguments of a call into the callee's slots 1.., as the tree's call node puts them.
[[gnu::always_inline]] inline void fillArguments(const Bases &at, const Ins &i, const Opnd *ops, const FunctionDef *f,
                                                 Value *frame)
{
    const int n = i.argCount;
    for (int k = 0; k < n; ++k) {
        Value &v = at(ops[k]);
        Value &slot = frame[k + 1];
        if (v.isInt32() && f->intParam[size_t(k)]) {
            slot.setInt32(v.int32Value());
            continue;
        }
        const TypeKind kind = f->kinds[size_t(k) + 1];
        if (!storesAsIs(kind, v))
            slot = coerce(kind, v);
        else if (ops[k].temp)
            slot = std::move(v);
        else
            slot = v;
        letGo(at, ops[k]);
    }
}

// A routine's frame set up for a call from the code: its slots pushed on the value stack
// with their initial values and the arguments. The frame is not entered yet.
Value *openFrame(Context &c, const Bases &at, const Ins &i, const Opnd *args, FunctionDef *f)
{
    if (c.callDepth >= MaxCallDepth)
        raiseError(QStringLiteral("Stack overflow"), QStringLiteral("EStackOverflow"));
    if (!f->planned) [[unlikely]]
        f->plan(c.script);
    Value *base = c.stackTop;
    if (base + f->frameSlots > c.stackEnd) [[unlikely]]
        raiseError(QStringLiteral("Stack overflow"), QStringLiteral("EStackOverflow"));
    c.stackTop = base + f->frameSlots;
    for (const auto &[slot, v] : f->intInits)
        base[slot].setInt32(v);
    for (int slot : f->emptyInits)
        base[slot].clear();
    for (int slot : f->copyInits)
        base[slot] = f->proto[size_t(slot)];
    try {
        fillArguments(at, i, args + i.argFirst, f, base);
    } catch (...) {
        closeFrame(c, f, base);
        throw;
    }
    return base;
}

void execTree(Context &c, const Ins &i, const Ins *&ip, const Ins *first)
{
    auto *s = static_cast<Stmt *>(i.node);
    switch (i.flag ? run(c, s) : s->exec(c)) {
    case Flow::Normal: ++ip; break;
    case Flow::Break: ip = first + i.target; break;
    case Flow::Continue: ip = first + i.target2; break;
    case Flow::Exit: ip = first + i.target3; break;
    }
}

} // namespace

// The dispatch goes through a table of labels: entry 2*op runs the instruction, entry
// 2*op+1 checks the statement that starts there first. A call of a routine switches to the
// routine's code and frame within the same loop (a call record keeps where the caller
// goes on), so script calls nest no native frames; a routine's Leave returns to its caller.
void runCode(Context &c, const Code &entryCode, Value *entryBase)
{
    const Code *code = &entryCode;
    Value *base = entryBase;
    const Ins *first = code->ins.data();
    const Opnd *args = code->args.data();
    Bases at(base);
    const Ins *ip = first;
    const int floor = c.callRecords;   // records below are those of outer runs
#define KW_OPS(X)                                                                                                  \
    X(Nop) X(Jump) X(JumpIf) X(CondTree) X(Cmp) X(CmpLt) X(CmpLe) X(CmpGt) X(CmpGe) X(CmpEq) X(CmpNe) X(CmpValue)       \
        X(Arith) X(Add) X(Sub) X(Mul) X(Mod) X(IntDiv) X(Move) X(Copy) X(EvalTree) X(ExecTree) X(Call) X(ForPrep)    \
            X(ForLoop) X(CountStep) X(CountLoop) X(IndexGet) X(IndexSet) X(TextGuard) X(Leave)
#define KW_ENTRY(name) &&op_##name, &&checked_##name,
    static const void *const table[] = {KW_OPS(KW_ENTRY)};
#undef KW_ENTRY
// the entry of an operation: with the statement check, then without
#define ENTRY(name)                                                                                                \
    checked_##name : if (c.lineHook || c.terminate) statementCheck(c, *ip);                                         \
    op_##name:
    static_assert(sizeof(table) / sizeof(table[0]) == 2 * size_t(Op::Count), "one pair of entries per operation");
#define NEXT goto *table[ip->entry]
// The instruction pointer is what every later instruction's operands are read through,
// so where a test decides the next instruction it must be a predicted branch: chosen by a
// conditional move (clang merges the two sides of such a test into one), the pointer
// would wait for the test's operands, and the next instruction for it, in every round.
// The empty statement on one side keeps the sides apart (it cannot be merged or run
// ahead of the test); it generates no instruction.
#define SEPARATE(p) asm volatile("" : "+r"(p))
#define JUMP_IF(cond)                                                                                              \
    do {                                                                                                           \
        if (cond) {                                                                                                \
            ip = first + ip->target;                                                                               \
            NEXT;                                                                                                  \
        }                                                                                                          \
        ++ip;                                                                                                      \
        SEPARATE(ip);                                                                                              \
        NEXT;                                                                                                      \
    } while (0)
// a comparison of two Integers in place; anything else by the tree's rules
#define COMPARE(name, OPER)                                                                                        \
    ENTRY(name)                                                                                                    \
    {                                                                                                              \
        const Value &x = at(ip->a), &y = at(ip->b);                                                                \
        bool t;                                                                                                    \
        if (x.isInt32() && y.isInt32()) [[likely]] {                                                               \
            t = x.int32Value() OPER y.int32Value();                                                                \
        } else {                                                                                                   \
            t = compareAny(*ip, x, y);                                                                             \
            letGo(at, ip->a);                                                                                      \
            letGo(at, ip->b);                                                                                      \
        }                                                                                                          \
        JUMP_IF(t == ip->flag);                                                                                    \
    }
// Integers and reals computed in place when the result fits the destination as it is
#define ARITH(name, INT_EXPR, REAL_EXPR)                                                                           \
    ENTRY(name)                                                                                                    \
    {                                                                                                              \
        const Ins &i = *ip;                                                                                        \
        const Value &x = at(i.a), &y = at(i.b);                                                                    \
        if (x.isInt32() && y.isInt32()) [[likely]] {                                                               \
            const qint64 p = x.int32Value(), q = y.int32Value();                                                   \
            qint64 r;                                                                                              \
            if ((INT_EXPR) && i.intDest && r >= -2147483647 - 1 && r <= 2147483647) {                              \
                at(i.d).setInt32(qint32(r));                                                                       \
                ++ip;                                                                                              \
                NEXT;                                                                                              \
            }                                                                                                      \
        } else if (x.isDouble() && y.isDouble() && i.realDest) {                                                   \
            const double p = x.doubleValue(), q = y.doubleValue();                                                 \
            double r;                                                                                              \
            if (REAL_EXPR) {                                                                                       \
                at(i.d).setDouble(r);                                                                              \
                ++ip;                                                                                              \
                NEXT;                                                                                              \
            }                                                                                                      \
        }                                                                                                          \
        arith(at, i);                                                                                              \
        ++ip;                                                                                                      \
        NEXT;                                                                                                      \
    }

    try {
        NEXT;

        ENTRY(Nop)
        ++ip;
        NEXT;
        ENTRY(Jump)
        ip = first + ip->target;
        NEXT;
        ENTRY(JumpIf)
    {
        const Value &v = at(ip->a);
        const bool t = v.isBoolean() ? v.booleanValue() : toBool(v);
        JUMP_IF(t == ip->flag);
    }
        ENTRY(CondTree)
        JUMP_IF(static_cast<Expr *>(ip->node)->evalBool(c) == ip->flag);
        ENTRY(Cmp)
    {
        const bool t = compareAny(*ip, at(ip->a), at(ip->b));
        letGo(at, ip->a);
        letGo(at, ip->b);
        JUMP_IF(t == ip->flag);
    }
        COMPARE(CmpLt, <)
        COMPARE(CmpLe, <=)
        COMPARE(CmpGt, >)
        COMPARE(CmpGe, >=)
        COMPARE(CmpEq, ==)
        COMPARE(CmpNe, !=)
        ENTRY(CmpValue)
    {
        const bool t = compareAny(*ip, at(ip->a), at(ip->b));
        letGo(at, ip->a);
        letGo(at, ip->b);
        put(at(ip->d), *ip, Value(t));
        ++ip;
        NEXT;
    }
        ENTRY(Arith)
        arith(at, *ip);
        ++ip;
        NEXT;
        ARITH(Add, (r = p + q, true), (r = p + q, true))
        ARITH(Sub, (r = p - q, true), (r = p - q, true))
        ARITH(Mul, (r = p * q, true), (r = p * q, true))
        ARITH(Mod, (q != 0 && q != -1 && (r = p % q, true)), ((void)p, (void)q, (void)r, false))
        ARITH(IntDiv, (q != 0 && q != -1 && (r = p / q, true)), ((void)p, (void)q, (void)r, false))
        ENTRY(Move)
    {
        const Ins &i = *ip;
        Value &d = at(i.d);
        const Value &s = at(i.a);
        if (s.isInt32() && i.intDest) {
            d.setInt32(s.int32Value());
        } else if (&d != &s) {
            Num n;
            if (numTargetKind(i.kind) && numOf(s, n))
                storeNumber(d, i.kind, n);
            else
                storeValue(d, i.kind, s);
        }
        ++ip;
        NEXT;
    }
        ENTRY(Copy)
        at(ip->d) = at(ip->a);
        ++ip;
        NEXT;
        ENTRY(EvalTree)
        put(at(ip->d), *ip, static_cast<Expr *>(ip->node)->eval(c));
        ++ip;
        NEXT;
        ENTRY(ExecTree)
        execTree(c, *ip, ip, first);
        NEXT;
        ENTRY(Call)
    {
        FunctionDef *f = static_cast<ScriptCallExpr *>(ip->node)->fn;
        Value *frame = openFrame(c, at, *ip, args, f);
        CallRecord &r = c.pushCall();
        r.frame.slots = frame;
        r.frame.up = c.frameAt(ip->up);
        r.frame.fn = f;
        r.saved = c.frame;
        r.code = code;
        r.ip = ip;
        r.base = base;
        c.frame = &r.frame;
        ++c.callDepth;
        code = f->code.get();
        first = code->ins.data();
        args = code->args.data();
        base = frame;
        at = Bases(base);
        ip = first;
        NEXT;
    }
        ENTRY(ForPrep)
        ip = forPrepare(at, *ip) ? ip + 1 : first + ip->target;
        NEXT;
        ENTRY(ForLoop)
    {
        // the common round: an Integer counter and variable
        const Ins &i = *ip;
        Value *st = &at(i.st);
        if (st[0].isInt32() && st[1].isInt32() && st[2].int32Value() == ForInt) {
            const qint32 x = st[0].int32Value();
            if (x == st[1].int32Value()) {
                ++ip;
                NEXT;
            }
            const qint32 next = i.flag ? x - 1 : x + 1;
            st[0].setInt32(next);
            at(i.d).setInt32(next);
            ip = first + i.target;
            NEXT;
        }
        ip = forNext(at, i) ? first + i.target : ip + 1;
        NEXT;
    }
        ENTRY(CountStep)
    {
        Value &v = at(ip->d);
        if (v.isInt32()) {
            const qint64 next = qint64(v.int32Value()) + ip->by;
            if (next >= -2147483647 - 1 && next <= 2147483647) {
                v.setInt32(qint32(next));
                ip = first + ip->target;
                NEXT;
            }
        }
        ++ip;
        NEXT;
    }
        ENTRY(CountLoop)
    {
        Value &v = at(ip->d);
        if (v.isInt32()) [[likely]] {
            const qint64 next = qint64(v.int32Value()) + ip->by;
            if (next >= -2147483647 - 1 && next <= 2147483647) [[likely]] {
                v.setInt32(qint32(next));
                const Value &y = at(ip->b);
                if (!c.lineHook && !c.terminate && y.isInt32()) [[likely]] {
                    // less, equal or greater as bit 0, 1 or 2, without a branch per operator
                    const qint64 lim = y.int32Value();
                    if ((ip->cmpMask >> (int(next > lim) - int(next < lim) + 1)) & 1) [[likely]] {
                        ip = first + ip->target;
                        NEXT;
                    }
                    ip = first + ip->target3;
                    SEPARATE(ip);
                    NEXT;
                }
                // the test (with its check) as the loop's head does it
                ip = first + ip->target2;
                NEXT;
            }
        }
        ++ip;
        NEXT;
    }
        ENTRY(IndexGet)
        indexGet(c, at, *ip);
        ++ip;
        NEXT;
        ENTRY(IndexSet)
        indexSet(c, at, *ip);
        ++ip;
        NEXT;
        ENTRY(TextGuard)
        if (at(ip->d).isString()) {
            static_cast<Stmt *>(ip->node)->exec(c);
            ip = first + ip->target;
            NEXT;
        }
        ++ip;
        NEXT;
        ENTRY(Leave)
    {
        if (c.callRecords == floor)
            return;
        // back to the caller: its frame, then the result, then the callee's frame goes
        CallRecord &r = c.topCall();
        Value *frame = base;
        const FunctionDef *f = r.frame.fn;
        c.frame = r.saved;
        --c.callDepth;
        code = r.code;
        first = code->ins.data();
        args = code->args.data();
        base = r.base;
        at = Bases(base);
        ip = static_cast<const Ins *>(r.ip);
        --c.callRecords;
        if (ip->d.valid()) {
            Value &d = at(ip->d), &res = frame[0];
            if (res.isInt32() && ip->intDest)
                d.setInt32(res.int32Value());
            else
                put(d, *ip, std::move(res));
        }
        closeFrame(c, f, frame);
        ++ip;
        NEXT;
    }
    } catch (...) {
        // every routine this run entered is left, innermost first, then the error takes
        // the position of the statement it happened in
        Stmt *const owner = ip->owner;
        while (c.callRecords > floor) {
            CallRecord &r = c.topCall();
            clearTemps(*code, base);
            closeFrame(c, r.frame.fn, base);
            c.frame = r.saved;
            --c.callDepth;
            code = r.code;
            base = r.base;
            --c.callRecords;
        }
        // temporaries hold values only between the instruction that sets them and the one
        // that uses them; a fault between the two leaves them for the frame's end
        clearTemps(*code, base);
        rethrowAt(owner);
    }
#undef ENTRY
#undef COMPARE
#undef ARITH
#undef JUMP_IF
#undef SEPARATE
#undef NEXT
#undef KW_OPS
}

void runMainCode(Context &c, const Code &code)
{
    if (!c.stack) [[unlikely]]
        c.allocateStack();
    Value *base = c.stackTop;
    if (base + code.temps > c.stackEnd) [[unlikely]]
        raiseError(QStringLiteral("Stack overflow"), QStringLiteral("EStackOverflow"));
    c.stackTop = base + code.temps;
    struct Unwind
    {
        Context &c;
        Value *base;
        int n;
        ~Unwind()
        {
            for (int k = 0; k < n; ++k)
                if (base[k].ownsMemory())
                    base[k] = Value();
            c.stackTop = base;
        }
    } unwind{c, base, code.temps};
    runCode(c, code, base);
}

} // namespace kw::script
