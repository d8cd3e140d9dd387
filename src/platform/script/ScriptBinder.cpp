/*
 * Turns names, declarations, casts and calls met while compiling a script into expression nodes,
 * and gives each variable a slot. Names live in a stack of scopes whose bottom entry holds the
 * globals; entering a routine pushes a scope, leaving it pops one. Lookup walks that stack from
 * the inside out and then asks the script object, and the symbol found is turned into a node.
 * Locals are addressed by slot plus the number of routine levels to climb, so nodes must be built
 * while the scope that uses them is current. Errors leave by exception, and the free functions at
 * the top supply start values and conversions for typed slots.
 */
#include "platform/script/ScriptBinder.h"

#include "platform/rtl/Exception.h"

namespace kw::script {

// Gives the value a freshly declared variable of the type starts with. All integer kinds, Int64
// included, start from the same 32-bit zero. Arrays are built at once, with the element default
// found by recursion, while an array without bounds stays an empty Value.
Value defaultValue(const TypeRef &t)
{
    switch (t.kind) {
    case TypeKind::Int:
    case TypeKind::Int64:
    case TypeKind::Byte:
    case TypeKind::ShortInt:
    case TypeKind::Word:
    case TypeKind::SmallInt:
    case TypeKind::Cardinal:
    case TypeKind::Enum:
    case TypeKind::Set: return Value(qint32(0));
    case TypeKind::Float: return Value(0.0);
    case TypeKind::Currency: return Value(kw::Currency());
    case TypeKind::String:
    case TypeKind::Char: return Value(QString());
    case TypeKind::Bool: return Value(false);
    case TypeKind::Date: return Value(kw::TDateTime());
    case TypeKind::Object: return Value::null();
    case TypeKind::Array: {
        if (t.bounds.empty())
            return Value();
        qint64 lo[2], hi[2];
        // The count is capped at two because lo and hi hold two entries; further dimensions are
        // not read.
        const int n = int(std::min<size_t>(t.bounds.size(), 2));
        for (int i = 0; i < n; ++i) {
            lo[i] = t.bounds[size_t(i)].first;
            hi[i] = t.bounds[size_t(i)].second;
        }
        return makeArray(lo, hi, n, t.elem ? defaultValue(*t.elem) : Value());
    }
    case TypeKind::Variant: break;
    }
    return Value();
}

// Wraps a 64-bit result into the range of the declared kind by keeping only its low bits. 300 as
// Byte gives 44, 200 as ShortInt gives -56, 70000 as SmallInt gives 4464 and -1 as Cardinal gives
// 4294967295. Int64 and kinds not listed pass through unchanged.
qint64 wrapInt(TypeKind k, qint64 x)
{
    switch (k) {
    case TypeKind::Int: return qint32(quint32(quint64(x)));
    case TypeKind::Byte: return quint8(quint64(x));
    case TypeKind::ShortInt: return qint8(quint8(quint64(x)));
    case TypeKind::Word: return quint16(quint64(x));
    case TypeKind::SmallInt: return qint16(quint16(quint64(x)));
    case TypeKind::Cardinal: return qint64(quint32(quint64(x)));
    default: return x;
    }
}

// Converts a value to the kind of the slot that receives it. A value already of the right type is
// mostly returned as it is, but integers still go through wrapInt, since an ordinal may lie
// outside the range of a narrower kind.
Value coerce(TypeKind k, const Value &v)
{
    switch (k) {
    case TypeKind::Variant:
    case TypeKind::Object:
    case TypeKind::Array: return v;
    case TypeKind::Int:
    case TypeKind::Int64:
    case TypeKind::Byte:
    case TypeKind::ShortInt:
    case TypeKind::Word:
    case TypeKind::SmallInt:
    case TypeKind::Cardinal: {
        if (v.isObject())
            return v;   // an object held in an integer
        // Ordinals and booleans are read directly, and only the remaining types take the general
        // toInt conversion. True becomes 1, and the result is wrapped afterwards, so 256 stored in
        // a Byte becomes 0.
        qint64 x;
        if (v.isOrdinal())
            x = v.toInt64();
        else if (v.isBoolean())
            x = v.booleanValue() ? 1 : 0;
        else
            x = toInt(v);
        return vInt(wrapInt(k, x));
    }
    case TypeKind::Enum:
    case TypeKind::Set:
        // Unlike the integer kinds, enum and set values are not wrapped, so an ordinal keeps its
        // full value.
        if (v.isOrdinal())
            return v;
        if (v.type() == kw::VarType::Boolean)
            return Value(qint32(v.toBool() ? 1 : 0));
        if (v.isObject())
            return v;   // an object held in an integer
        return vInt(toInt(v));
    case TypeKind::Float:
        if (v.type() == kw::VarType::Double)
            return v;
        return Value(toFloat(v));
    case TypeKind::Currency:
        if (v.type() == kw::VarType::Currency)
            return v;
        // Null is tested first and becomes the default currency value, so toCurrency is not called
        // on it.
        return v.isNull() ? Value(kw::Currency()) : Value(v.toCurrency());
    case TypeKind::String:
        if (v.isString())
            return v;
        return Value(toStr(v));
    case TypeKind::Char: {
        // An ordinal is taken as a UTF-16 code, not as digits: 65 gives "A", where toStr would
        // give "65" and leave "6". The cast keeps 16 bits, so 65601 also gives "A".
        if (v.isOrdinal())
            return Value(QString(QChar(char16_t(v.toInt64()))));
        const QString s = toStr(v);
        // Only the first character is kept, so "abc" becomes "a"; an empty string stays empty.
        return Value(s.left(1));
    }
    case TypeKind::Bool:
        if (v.type() == kw::VarType::Boolean)
            return v;
        return Value(toBool(v));
    case TypeKind::Date:
        if (v.type() == kw::VarType::Date)
            return v;
        return v.isNull() ? Value(kw::TDateTime()) : Value(v.toDateTime());
    }
    return v;
}

ScriptBinder::ScriptBinder(TfsScript *script, Program *program) : m_script(script), m_program(program)
{
    // The bottom scope has no routine attached, which is how the declare methods recognise global
    // declarations.
    m_scopes.emplace_back();
}

// Always throws, so callers treat the code after a call as reached only when their check passed.
// Making it return would let them carry on with null pointers or invalid indexes.
void ScriptBinder::error(const QString &message, const SrcPos &pos)
{
    throw CompileError{message, pos};
}

// Opens the scope of a routine and lays out the start of its frame. Slot 0 is reserved for the
// result even in a procedure, so parameters start at 1: with two parameters they take slots 1 and
// 2, and nSlots ends at 3.
void ScriptBinder::enterFunction(FunctionDef *fn)
{
    Scope s;
    s.fn = fn;
    m_scopes.push_back(std::move(s));
    // Result, then the parameters.
    Scope &sc = m_scopes.back();
    if (fn->isFunction) {
        Sym r;
        r.kind = Sym::Var;
        r.slot = 0;
        r.level = fn->level;
        r.type = fn->result;
        sc.names.insert(QStringLiteral("RESULT"), r);
        fn->localNames.insert(QStringLiteral("RESULT"), 0);
    }
    // nSlots, proto and kinds must grow together, because a slot number indexes both lists.
    // Parameters get an empty Value in proto, while the result gets the default of its type.
    fn->nSlots = 1;
    fn->proto.assign(1, fn->isFunction ? defaultValue(fn->result) : Value());
    fn->kinds.assign(1, fn->isFunction ? fn->result.kind : TypeKind::Variant);
    for (const ParamDef &p : fn->params) {
        Sym v;
        v.kind = Sym::Var;
        v.slot = fn->nSlots++;
        v.level = fn->level;
        v.type = p.type;
        sc.names.insert(p.name.toUpper(), v);
        fn->localNames.insert(p.name.toUpper(), v.slot);
        fn->proto.push_back(Value());
        fn->kinds.push_back(p.type.kind);
    }
}

// The global scope at the bottom is kept even if this is called once too often, since other
// methods use m_scopes.back() without checking.
void ScriptBinder::leaveFunction()
{
    if (m_scopes.size() > 1)
        m_scopes.pop_back();
}

// Lets expressions be bound later as if they stood inside fn. Only names recorded in localNames
// come back, as variables with their slot, level and kind; constants, nested types and hidden
// slots are not restored. The scopes stay pushed when this returns.
void ScriptBinder::evaluateIn(FunctionDef *fn)
{
    // Rebuild the scopes of fn and its outer routines from their recorded names.
    std::vector<FunctionDef *> chain;
    // Inserting at the front puts the outermost routine first, so fn ends up on top of the scope
    // stack and its names hide those of outer routines.
    for (FunctionDef *f = fn; f; f = f->outer)
        chain.insert(chain.begin(), f);
    for (FunctionDef *f : chain) {
        Scope s;
        s.fn = f;
        for (auto it = f->localNames.constBegin(); it != f->localNames.constEnd(); ++it) {
            Sym v;
            v.kind = Sym::Var;
            v.slot = it.value();
            v.level = f->level;
            TypeRef t;
            t.kind = f->kinds[size_t(it.value())];
            v.type = t;
            s.names.insert(it.key(), v);
        }
        m_scopes.push_back(std::move(s));
    }
}

// Reserves a slot in the globals or in the current routine's frame and registers the name. Only
// the innermost scope is checked for duplicates, so a local may hide an outer name.
ExprPtr ScriptBinder::declareVar(const QString &name, const TypeRef &type, const SrcPos &pos, bool readOnly)
{
    const QString up = name.toUpper();
    Scope &sc = m_scopes.back();
    if (sc.names.contains(up))
        error(QStringLiteral("Identifier redeclared: '%1'").arg(name), pos);
    Sym v;
    v.kind = Sym::Var;
    v.type = type;
    if (!sc.fn) {
        v.global = true;
        // The slot is the size before the push, which is the index the new value receives.
        v.slot = int(m_script->m_globals.size());
        m_script->m_globals.push_back(defaultValue(type));
        m_script->m_vars.push_back({name, type.name, v.slot});
    } else {
        v.level = sc.fn->level;
        v.slot = sc.fn->nSlots++;
        sc.fn->proto.push_back(defaultValue(type));
        sc.fn->kinds.push_back(type.kind);
        sc.fn->localNames.insert(up, v.slot);
    }
    // The returned node is built before readOnly is set, so the declaring statement can still
    // assign the variable, while later lookups get a read-only symbol.
    ExprPtr writer = varExpr(v);
    v.readOnly = readOnly;
    sc.names.insert(up, v);
    return writer;
}

// Reserves a slot without entering a name in the scope, so script code cannot refer to it or clash
// with it. It starts as an empty Value whatever the kind; the kind is only recorded for the slot.
ExprPtr ScriptBinder::hiddenVar(TypeKind kind)
{
    TypeRef t;
    t.kind = kind;
    Scope &sc = m_scopes.back();
    Sym v;
    v.kind = Sym::Var;
    v.type = t;
    if (!sc.fn) {
        v.global = true;
        v.slot = int(m_script->m_globals.size());
        m_script->m_globals.push_back(Value());
    } else {
        v.level = sc.fn->level;
        v.slot = sc.fn->nSlots++;
        sc.fn->proto.push_back(Value());
        sc.fn->kinds.push_back(kind);
    }
    return varExpr(v);
}

void ScriptBinder::declareConst(const QString &name, const Value &val, const SrcPos &pos)
{
    const QString up = name.toUpper();
    Scope &sc = m_scopes.back();
    if (sc.names.contains(up))
        error(QStringLiteral("Identifier redeclared: '%1'").arg(name), pos);
    Sym c;
    c.kind = Sym::Const;
    // A constant takes no slot: its value travels in the symbol, and nameExpr copies it into a
    // ConstExpr at each use.
    c.value = val;
    sc.names.insert(up, c);
}

void ScriptBinder::declareType(const QString &name, const TypeRef &type, const SrcPos &pos)
{
    const QString up = name.toUpper();
    Scope &sc = m_scopes.back();
    if (sc.names.contains(up))
        error(QStringLiteral("Identifier redeclared: '%1'").arg(name), pos);
    Sym t;
    t.kind = Sym::Type;
    t.type = type;
    sc.names.insert(up, t);
}

// Registers a routine, or completes an earlier forward declaration in the same scope. Completion
// returns the existing FunctionDef, so calls already bound to that pointer reach the body compiled
// later.
FunctionDef *ScriptBinder::declareFunction(const QString &name, bool isFunction, std::vector<ParamDef> params,
                                           const TypeRef &result, const SrcPos &pos, bool forward)
{
    const QString up = name.toUpper();
    Scope &sc = m_scopes.back();
    auto it = sc.names.find(up);
    if (it != sc.names.end()) {
        if (it->kind == Sym::Func && !it->fn->defined && !forward) {
            FunctionDef *fn = it->fn;
            // A definition may omit the parameter list, and then the one from the forward
            // declaration stays. Likewise, a Variant result does not overwrite the earlier result
            // type.
            if (!params.empty() || fn->params.empty())
                fn->params = std::move(params);
            if (isFunction && result.kind != TypeKind::Variant)
                fn->result = result;
            return fn;
        }
        error(QStringLiteral("Identifier redeclared: '%1'").arg(name), pos);
    }
    auto fn = std::make_unique<FunctionDef>();
    fn->name = name;
    fn->isFunction = isFunction;
    fn->params = std::move(params);
    fn->result = result;
    // A routine sits one level below the scope declaring it: level 1 among the globals, level 2
    // when nested in such a routine. callScript and varExpr depend on this numbering.
    fn->level = level() + 1;
    fn->outer = sc.fn;
    fn->pos = pos;
    // The plain pointer is taken before ownership moves to the program; symbols and call nodes
    // refer to the routine without owning it.
    FunctionDef *raw = fn.get();
    m_program->functions.push_back(std::move(fn));
    Sym f;
    f.kind = Sym::Func;
    f.fn = raw;
    sc.names.insert(up, f);
    return raw;
}

// Meant for the point where all bodies have been compiled: a forward declaration without a body
// shows up as a routine not marked defined. The first one's name goes into missing, which is left
// untouched on success.
bool ScriptBinder::finishCheck(QString *missing) const
{
    for (const auto &f : m_program->functions)
        if (!f->defined) {
            *missing = f->name;
            return false;
        }
    return true;
}

TypeRef ScriptBinder::typeByName(const QString &name, const SrcPos &pos)
{
    TypeRef t;
    t.name = name;
    const Sym s = lookup(name);
    // Types found through the scopes or the script's items come first; only when the name is not a
    // type there is the script's table of type kinds asked.
    if (s.kind == Sym::Type)
        return s.type;
    bool known = false;
    t.kind = m_script->typeKindOf(name, &known);
    if (!known)
        error(QStringLiteral("Unknown type: '%1'").arg(name), pos);
    return t;
}

// Searches from the innermost scope outwards, so the nearest declaration wins. levelOut receives
// the scope index, 0 being the globals, and is written only on a hit.
ScriptBinder::Sym *ScriptBinder::findLocal(const QString &upper, int *levelOut) const
{
    for (int i = int(m_scopes.size()) - 1; i >= 0; --i) {
        auto it = m_scopes[size_t(i)].names.find(upper);
        if (it != m_scopes[size_t(i)].names.end()) {
            *levelOut = i;
            return const_cast<Sym *>(&it.value());
        }
    }
    return nullptr;
}

// Resolves a name without raising an error, and returns a copy so that callers cannot alter the
// stored symbol. Names declared in the script hide those supplied by the script object.
ScriptBinder::Sym ScriptBinder::lookup(const QString &name) const
{
    const QString up = name.toUpper();
    int lvl = 0;
    if (Sym *s = findLocal(up, &lvl)) {
        Sym r = *s;
        if (r.kind == Sym::Var && lvl == 0)
            r.global = true;
        return r;
    }
    const TfsItem item = m_script->Find(name);
    Sym r;
    switch (item.kind) {
    case TfsItem::Method:
        r.kind = Sym::Native;
        r.native = item.method;
        break;
    case TfsItem::Const:
        r.kind = Sym::Const;
        r.value = item.owner->constValue(item.index);
        break;
    case TfsItem::Variable:
        // The index serves as a slot in this script's globals, so a variable belonging to another
        // owner is not turned into a variable symbol.
        if (item.owner != m_script)
            break;
        r.kind = Sym::Var;
        r.global = true;
        r.slot = item.index;
        break;
    case TfsItem::Class:
        r.kind = Sym::Class;
        r.cls = item.cls;
        break;
    case TfsItem::Type:
    case TfsItem::EnumType:
        r.kind = Sym::Type;
        r.type.name = name;
        r.type.kind = m_script->typeKindOf(name);
        break;
    case TfsItem::None:
        break;
    }
    return r;   // built-in type names are not names here; typecasts look them up

}

// Builds the node that reaches a variable from the current scope. For a local it stores the
// difference in levels: code at level 2 using a variable of level 1 climbs 1, and its own
// variables climb 0.
ExprPtr ScriptBinder::varExpr(const Sym &s) const
{
    TfsClassVariable *cls = s.type.kind == TypeKind::Object ? m_script->FindClass(s.type.name) : nullptr;
    if (s.global) {
        auto g = std::make_unique<GlobalVar>(s.slot, s.type.kind);
        g->cls = cls;
        g->readOnly = s.readOnly;
        return g;
    }
    auto l = std::make_unique<LocalVar>(level() - s.level, s.slot, s.type.kind);
    l->cls = cls;
    l->readOnly = s.readOnly;
    return l;
}

// Checks the arguments and completes them in place, so on return there is exactly one per
// parameter. With three parameters and one argument, the second and third are filled from their
// defaults, or the call is rejected if one has none.
void ScriptBinder::matchArguments(const std::vector<ParamDef> &params, std::vector<ExprPtr> &args,
                                  const SrcPos &pos)
{
    if (args.size() > params.size())
        error(QStringLiteral("Too many actual parameters"), pos);
    for (size_t i = 0; i < params.size(); ++i) {
        const ParamDef &p = params[i];
        if (i < args.size()) {
            if (p.byRef && !args[i]->isLValue())
                error(QStringLiteral("Variable required"), args[i]->pos);
            // A bracketed list can mean a set or an array, and only the parameter type decides
            // which. For other parameter kinds the node keeps its current setting.
            if (auto *set = dynamic_cast<SetExpr *>(args[i].get())) {
                if (p.type.kind == TypeKind::Array)
                    set->asArray = true;
                else if (p.type.kind == TypeKind::Set)
                    set->asArray = false;
            }
            continue;
        }
        if (!p.hasDefault)
            error(QStringLiteral("Not enough actual parameters"), pos);
        // Here i equals args.size(), so appending puts the default at its parameter's position.
        args.push_back(std::make_unique<ConstExpr>(paramDefault(m_script, p)));
    }
}

Value ScriptBinder::constantValue(Expr &e, const SrcPos &pos)
{
    if (!e.foldable())
        error(QStringLiteral("Constant expression expected"), pos);
    try {
        Context c(m_script, m_script->globals());
        return e.eval(c);
    } catch (...) {
        // An evaluation failure of any type is reported as a non-constant expression at pos. No
        // return is needed after the handler because error throws.
        error(QStringLiteral("Constant expression expected"), pos);
    }
}

// Folds one operator whose operands are already constants, and returns null when the caller should
// keep the original node. Operands are not searched deeper, so in 1 + 2 * 3 the product must be
// replaced by 6 before the sum can fold to 7.
ExprPtr ScriptBinder::foldedConstant(Expr &e, const SrcPos &pos)
{
    bool allConst = false;
    if (auto *b = dynamic_cast<BinaryExpr *>(&e))
        allConst = b->l->isConst() && b->r->isConst();
    else if (auto *u = dynamic_cast<UnaryExpr *>(&e))
        allConst = u->e->isConst();
    if (!allConst)
        return nullptr;
    try {
        Context c(m_script, m_script->globals());
        auto k = std::make_unique<ConstExpr>(e.eval(c));
        k->pos = pos;
        return k;
    } catch (...) {
        // left to run time, where the fault is reported with its position
    }
    return nullptr;
}

// Creates a second node for the same slot, since a node has a single owner. Only the address and
// kind are copied, not the class or the read-only mark, and anything but a plain variable gives
// null.
ExprPtr ScriptBinder::copyOfVariable(Expr *e)
{
    if (auto *g = dynamic_cast<GlobalVar *>(e))
        return std::make_unique<GlobalVar>(g->slot, g->kind);
    if (auto *l = dynamic_cast<LocalVar *>(e))
        return std::make_unique<LocalVar>(l->up, l->slot, l->kind);
    return nullptr;
}

ExprPtr ScriptBinder::indexExpr(ExprPtr base, std::vector<ExprPtr> idx, const SrcPos &pos)
{
    auto ix = std::make_unique<IndexExpr>();
    ix->pos = pos;
    ix->base = std::move(base);
    ix->idx = std::move(idx);
    // This check must come before the next statement, which reads idx[0] and possibly idx[1].
    if (ix->idx.empty() || ix->idx.size() > 2)
        error(QStringLiteral("Invalid index"), pos);
    ix->pure = ix->base->pure && ix->idx[0]->pure && (ix->idx.size() < 2 || ix->idx[1]->pure);
    return ix;
}

void ScriptBinder::addIndex(IndexExpr &ix, std::vector<ExprPtr> more, const SrcPos &pos)
{
    if (more.size() != 1)
        error(QStringLiteral("Invalid index"), pos);
    // The flag is read before the move, which leaves more[0] null.
    ix.pure = ix.pure && more[0]->pure;
    ix.idx.push_back(std::move(more[0]));
}

ExprPtr ScriptBinder::typeCast(TypeKind kind, std::vector<ExprPtr> args, const SrcPos &pos)
{
    if (args.size() != 1)
        error(QStringLiteral("Invalid typecast"), pos);
    auto e = std::make_unique<TypeCastExpr>(kind, std::move(args[0]));
    e->pos = pos;
    return e;
}

ExprPtr ScriptBinder::classCast(TfsClassVariable *cls, std::vector<ExprPtr> args, const SrcPos &pos)
{
    if (args.size() != 1)
        error(QStringLiteral("Invalid typecast"), pos);
    auto e = std::make_unique<ClassCastExpr>(cls, std::move(args[0]));
    e->pos = pos;
    return e;
}

// Expresses construction as a member call on a class reference. It returns the concrete MemberExpr
// rather than a plain expression, so the caller can still complete it.
std::unique_ptr<MemberExpr> ScriptBinder::constructorCall(const QString &className, const SrcPos &pos)
{
    TfsClassVariable *cls = m_script->FindClass(className);
    if (!cls)
        error(QStringLiteral("Unknown type: '%1'").arg(className), pos);
    auto m = std::make_unique<MemberExpr>();
    m->pos = pos;
    m->obj = std::make_unique<ClassRefExpr>(cls);
    m->obj->pos = pos;
    m->name = QStringLiteral("CREATE");
    m->shownName = QStringLiteral("Create");
    return m;
}

std::unique_ptr<MemberExpr> ScriptBinder::memberAccess(ExprPtr obj, const QString &shownName, const SrcPos &pos)
{
    auto m = std::make_unique<MemberExpr>();
    m->pos = pos;
    m->shownName = shownName;
    m->name = shownName.toUpper();
    m->obj = std::move(obj);
    return m;
}

// Gives the handler a hidden slot for the caught object and records its address there, so that the
// handler and the returned node refer to the same storage.
ExprPtr ScriptBinder::exceptionVariable(ExceptHandler &h)
{
    ExprPtr slot = hiddenVar(TypeKind::Object);
    if (auto *g = dynamic_cast<GlobalVar *>(slot.get())) {
        h.varGlobal = true;
        h.varSlot = g->slot;
    } else if (auto *l = dynamic_cast<LocalVar *>(slot.get())) {
        h.varSlot = l->slot;
        h.varUp = l->up;
    }
    return slot;
}

// A compound assignment both reads and writes its target, so it needs a separate node for the
// read. Only plain variables can be duplicated; an indexed element is rejected even if it is
// assignable.
ExprPtr ScriptBinder::compoundTarget(Expr &target, const SrcPos &pos)
{
    if (!target.isLValue())
        error(QStringLiteral("Left side cannot be assigned to"), pos);
    ExprPtr read = copyOfVariable(&target);
    if (!read)
        error(QStringLiteral("Variable required"), pos);
    return read;
}

void ScriptBinder::useUnit(const QString &name, const SrcPos &pos,
                           const std::function<void(const QString &text, int unit)> &compile)
{
    constexpr qsizetype MaxUnits = 256;
    for (const QString &u : m_program->units)
        if (u.compare(name, Qt::CaseInsensitive) == 0)
            return;   // already loaded
    if (m_program->units.size() > MaxUnits)
        error(QStringLiteral("Too many units"), pos);
    QString text;
    try {
        text = m_script->unitText(name);
    } catch (const kw::Exception &e) {
        error(e.message(), pos);
    }
    // The name is recorded before compiling, so units that use each other in a circle find it in
    // the list and return instead of recursing without end.
    m_program->units.push_back(name);
    const int unit = int(m_program->units.size()) - 1;
    // Compiling may load further units through this method, so the previous index is put back once
    // the nested one is done.
    const int saved = currentUnit;
    currentUnit = unit;
    compile(text, unit);
    currentUnit = saved;
}

ExprPtr ScriptBinder::callScript(FunctionDef *fn, std::vector<ExprPtr> args, const SrcPos &pos)
{
    matchArguments(fn->params, args, pos);
    // The last argument counts the levels from the caller up to the routine enclosing the callee.
    // A routine at level 1 calling another at level 1 passes 1; calling one nested directly inside
    // itself, it passes 0.
    auto e = std::make_unique<ScriptCallExpr>(fn, std::move(args), level() - (fn->level - 1));
    e->pos = pos;
    return e;
}

ExprPtr ScriptBinder::callNative(TfsMember *m, std::vector<ExprPtr> args, const SrcPos &pos)
{
    matchArguments(m->params, args, pos);
    auto e = std::make_unique<NativeCallExpr>(m, std::move(args));
    e->pos = pos;
    return e;
}

// Turns a bare name into a node. With wantCall false a script routine yields a reference instead
// of a call, whereas a native one is called either way. Inside a with statement an unknown name is
// no error here, because it may belong to one of the targets.
ExprPtr ScriptBinder::nameExpr(const QString &name, const SrcPos &pos, bool wantCall)
{
    const Sym s = lookup(name);
    ExprPtr e;
    switch (s.kind) {
    case Sym::Var: e = varExpr(s); break;
    case Sym::Const: e = std::make_unique<ConstExpr>(s.value); break;
    case Sym::Func:
        if (!wantCall) {
            e = std::make_unique<ProcRefExpr>(s.fn);
            break;
        }
        e = callScript(s.fn, {}, pos);
        break;
    case Sym::Native: e = callNative(s.native, {}, pos); break;
    case Sym::Class: e = std::make_unique<ClassRefExpr>(s.cls); break;
    case Sym::Type:
        error(QStringLiteral("Type name not allowed here: '%1'").arg(name), pos);
    case Sym::None:
        break;
    }
    if (withTargets.empty()) {
        if (!e)
            error(QStringLiteral("Unknown identifier: '%1'").arg(name), pos);
        e->pos = pos;
        return e;
    }
    if (e)
        e->pos = pos;
    return withName(name, pos, std::move(e), {}, false);
}

// Bundles the name with all active with targets and the ordinary meaning as fallback, which may be
// null. Targets are added in reverse, so the innermost with comes first.
ExprPtr ScriptBinder::withName(const QString &name, const SrcPos &pos, ExprPtr fallback,
                               std::vector<ExprPtr> args, bool hasArgs)
{
    auto w = std::make_unique<WithNameExpr>();
    w->pos = pos;
    w->name = name.toUpper();
    for (auto it = withTargets.rbegin(); it != withTargets.rend(); ++it) {
        // re-read the hidden slot of each target
        if (auto *g = dynamic_cast<GlobalVar *>(*it))
            w->targets.push_back(std::make_unique<GlobalVar>(g->slot, g->kind));
        else if (auto *l = dynamic_cast<LocalVar *>(*it)) {
            // the with statement may be in the same routine only
            w->targets.push_back(std::make_unique<LocalVar>(l->up, l->slot, l->kind));
        }
    }
    w->fallback = std::move(fallback);
    w->args = std::move(args);
    // Kept apart from args because an empty list alone does not tell whether arguments were given.
    w->hasArgs = hasArgs;
    return w;
}

// Records that a line holds code, in one table per unit. The list grows on demand: unit 3 with one
// table present resizes it to four. Marking a line twice changes nothing.
void ScriptBinder::markExecutable(const SrcPos &pos)
{
    auto &ex = m_program->executable;
    if (ex.size() <= size_t(pos.unit))
        ex.resize(size_t(pos.unit) + 1);
    ex[size_t(pos.unit)].insert(pos.line, true);
}

} // namespace kw::script
