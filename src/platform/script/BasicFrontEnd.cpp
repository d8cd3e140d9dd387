#include "platform/script/BasicFrontEnd.h"

#include "platform/script/CFamilyFrontEnd.h"
#include "platform/script/FrontEndSupport.h"
#include "platform/script/SystemLibrary.h"
#include "platform/rtl/Exception.h"

#include <QSet>
#include <cctype>
#include <cmath>
#include <limits>

namespace kw::script {

namespace {

using detail::MaxNesting;

const QString &unsupportedPrefix()
{
    static const QString p = QStringLiteral("Конструкция VBScript не поддерживается: ");
    return p;
}

// The functions of Basic that the engine's library lacks, in a unit of their own.
TfsScript *basicLibrary()
{
    static TfsScript *unit = [] {
        auto *s = new TfsScript(fsGlobalUnit());
        fillBasicLibrary(*s);
        return s;
    }();
    return unit;
}

enum class K { End, NL, Ident, Int, Float, Str, Op };

struct Tok
{
    K k = K::End;
    QString text;    // identifier as written, string value, operator
    QString upper;   // identifiers upper-cased
    qint64 i = 0;
    double f = 0;
    SrcPos pos;
};

std::vector<Tok> lex(ScriptBinder &b, const QString &src, int unit)
{
    std::vector<Tok> out;
    int line = 1, col = 1;
    qsizetype i = 0;
    const qsizetype n = src.size();
    auto adv = [&](qsizetype count) {
        for (qsizetype k = 0; k < count && i < n; ++k, ++i) {
            if (src[i] == u'\n') {
                ++line;
                col = 1;
            } else {
                ++col;
            }
        }
    };
    auto pushNL = [&](const SrcPos &p) {
        if (!out.empty() && out.back().k != K::NL) {
            Tok t;
            t.k = K::NL;
            t.pos = p;
            out.push_back(t);
        }
    };
    while (i < n) {
        const QChar ch = src[i];
        if (ch == u'\n' || ch == u':') {
            pushNL({unit, line, col});
            adv(1);
            continue;
        }
        if (ch.isSpace()) {
            adv(1);
            continue;
        }
        if (ch == u'\'') {
            while (i < n && src[i] != u'\n')
                adv(1);
            continue;
        }
        // line continuation: " _" before the line end
        if (ch == u'_' && (i + 1 >= n || src[i + 1] == u'\n' || src[i + 1] == u'\r')
            && (i == 0 || src[i - 1].isSpace())) {
            adv(1);
            while (i < n && src[i] != u'\n')
                adv(1);
            adv(1);
            continue;
        }
        Tok t;
        t.pos = {unit, line, col};
        if (ch.isLetter() || ch == u'_') {
            qsizetype j = i;
            while (j < n && (src[j].isLetterOrNumber() || src[j] == u'_'))
                ++j;
            t.k = K::Ident;
            t.text = src.mid(i, j - i);
            t.upper = t.text.toUpper();
            adv(j - i);
            if (t.upper == QLatin1String("REM")) {
                while (i < n && src[i] != u'\n')
                    adv(1);
                continue;
            }
            out.push_back(std::move(t));
            continue;
        }
        if (ch == u'&' && i + 1 < n && (src[i + 1] == u'H' || src[i + 1] == u'h')) {
            t.k = K::Int;
            adv(detail::scanHexDigits(b, src, i + 2, t.pos, t.i) - i);
            out.push_back(std::move(t));
            continue;
        }
        if (ch.isDigit() || (ch == u'.' && i + 1 < n && src[i + 1].isDigit())) {
            detail::NumberLiteral num;
            const qsizetype j = detail::scanDecimal(b, src, i, false, t.pos, num);
            t.k = num.isFloat ? K::Float : K::Int;
            t.i = num.i;
            t.f = num.f;
            adv(j - i);
            out.push_back(std::move(t));
            continue;
        }
        if (ch == u'"') {
            adv(1);
            QString s;
            for (;;) {
                if (i >= n || src[i] == u'\n')
                    b.error(QStringLiteral("Unterminated string"), t.pos);
                if (src[i] == u'"') {
                    if (i + 1 < n && src[i + 1] == u'"') {
                        s += u'"';
                        adv(2);
                        continue;
                    }
                    adv(1);
                    break;
                }
                s += src[i];
                adv(1);
            }
            t.k = K::Str;
            t.text = s;
            out.push_back(std::move(t));
            continue;
        }
        t.k = K::Op;
        const QString two = src.mid(i, 2);
        if (two == QLatin1String("<>") || two == QLatin1String("<=") || two == QLatin1String(">=")
            || two == QLatin1String("+=") || two == QLatin1String("-=") || two == QLatin1String("&=")
            || two == QLatin1String("*=") || two == QLatin1String("/=")) {
            t.text = two;
        } else {
            static const QString single = QStringLiteral("+-*/\\<>=&(),.[]#^");
            if (!single.contains(ch))
                b.error(QStringLiteral("Syntax error: unexpected '%1'").arg(ch), t.pos);
            t.text = ch;
        }
        adv(t.text.size());
        out.push_back(std::move(t));
    }
    Tok nl;
    nl.pos = {unit, line, col};
    nl.k = K::NL;
    out.push_back(nl);
    Tok end;
    end.pos = {unit, line, col};
    out.push_back(end);
    return out;
}

class Parser
{
public:
    Parser(ScriptBinder &b, const QString &text, int unit) : m_b(b), m_toks(lex(b, text, unit)), m_unit(unit) {}

    void program()
    {
        predeclare();
        auto main = std::make_unique<BlockStmt>();
        main->pos = cur().pos;
        for (;;) {
            skipNL();
            if (at(K::End))
                break;
            if (isOp("#")) {
                directive();
                continue;
            }
            if (isWord("IMPORTS")) {
                const SrcPos pos = cur().pos;
                next();
                do {
                    useUnit(expectString(), pos);
                } while (acceptOp(","));
                endOfStatement();
                continue;
            }
            if (isWord("SUB") || isWord("FUNCTION")) {
                routine();
                continue;
            }
            StmtPtr s = statement();
            if (s)
                main->body.push_back(std::move(s));
            endOfStatement();
        }
        Program *p = m_b.program();
        if (m_unit == 0 && m_b.currentUnit == 0 && !p->main)
            p->main = std::move(main);
        else
            p->inits.push_back(std::move(main));
        QString missing;
        if (!m_b.finishCheck(&missing))
            m_b.error(QStringLiteral("Unsatisfied forward declaration: '%1'").arg(missing), cur().pos);
    }

    ExprPtr expressionOnly()
    {
        skipNL();
        ExprPtr e = expr();
        skipNL();
        if (!at(K::End))
            unexpected();
        return e;
    }

    int m_depth = 0;

private:
    const Tok &cur() const { return m_toks[m_pos]; }
    const Tok &peek(size_t k = 1) const { return m_toks[std::min(m_pos + k, m_toks.size() - 1)]; }
    void next()
    {
        if (m_pos + 1 < m_toks.size())
            ++m_pos;
    }
    bool at(K k) const { return cur().k == k; }
    bool isOp(const char *op) const { return cur().k == K::Op && cur().text == QLatin1String(op); }
    bool isWord(const char *w) const { return cur().k == K::Ident && cur().upper == QLatin1String(w); }
    static bool isWordTok(const Tok &t, const char *w) { return t.k == K::Ident && t.upper == QLatin1String(w); }
    bool acceptOp(const char *op)
    {
        if (!isOp(op))
            return false;
        next();
        return true;
    }
    bool acceptWord(const char *w)
    {
        if (!isWord(w))
            return false;
        next();
        return true;
    }
    void skipNL()
    {
        while (at(K::NL))
            next();
    }
    static QString shown(const Tok &t)
    {
        switch (t.k) {
        case K::End: return QStringLiteral("end of file");
        case K::NL: return QStringLiteral("end of line");
        case K::Int: return QString::number(t.i);
        case K::Float: return QString::number(t.f);
        case K::Str: return QLatin1Char('"') + t.text + QLatin1Char('"');
        default: return t.text;
        }
    }
    [[noreturn]] void unexpected()
    {
        if (at(K::End))
            m_b.error(QStringLiteral("Unexpected end of file"), cur().pos);
        m_b.error(QStringLiteral("Syntax error: unexpected '%1'").arg(shown(cur())), cur().pos);
    }
    [[noreturn]] void expected(const QString &what)
    {
        m_b.error(QStringLiteral("'%1' expected but '%2' found").arg(what, shown(cur())), cur().pos);
    }
    void expectOp(const char *op)
    {
        if (!acceptOp(op))
            expected(QLatin1String(op));
    }
    void expectWord(const char *w)
    {
        if (!acceptWord(w))
            expected(QString::fromLatin1(w).toLower());
    }
    void endOfStatement()
    {
        if (at(K::End))
            return;
        if (!at(K::NL))
            expected(QStringLiteral("end of line"));
        skipNL();
    }
    QString expectIdent()
    {
        if (!at(K::Ident))
            m_b.error(QStringLiteral("Identifier expected but '%1' found").arg(shown(cur())), cur().pos);
        QString s = cur().text;
        next();
        return s;
    }
    QString expectString()
    {
        if (!at(K::Str))
            m_b.error(QStringLiteral("String expected but '%1' found").arg(shown(cur())), cur().pos);
        QString s = cur().text;
        next();
        return s;
    }

    Value constValue(ExprPtr e, const SrcPos &pos) { return m_b.constantValue(*e, pos); }

    // "As Type"; "As New Class" also asks for the object (isNew).
    TypeRef asType(bool *isNew = nullptr, QString *className = nullptr)
    {
        if (!acceptWord("AS"))
            return TypeRef();
        const bool n = acceptWord("NEW");
        if (isNew)
            *isNew = n;
        const SrcPos pos = cur().pos;
        const QString name = expectIdent();
        if (className)
            *className = name;
        return m_b.typeByName(name, pos);
    }

    // ---- routines ----
    struct Header
    {
        QString name;
        bool isFunction = false;
        std::vector<ParamDef> params;
        TypeRef result;
        SrcPos pos;
    };

    Header header()
    {
        Header h;
        h.pos = cur().pos;
        h.isFunction = isWord("FUNCTION");
        next();
        h.name = expectIdent();
        if (acceptOp("(") && !acceptOp(")")) {
            do {
                ParamDef p;
                bool optional = acceptWord("OPTIONAL");
                if (acceptWord("BYREF"))
                    p.byRef = true;
                else
                    acceptWord("BYVAL");
                optional = acceptWord("OPTIONAL") || optional;
                p.name = expectIdent();
                p.type = asType();
                if (acceptOp("=")) {
                    const SrcPos dp = cur().pos;
                    p.def = constValue(expr(), dp);
                    p.hasDefault = true;
                } else if (optional) {
                    p.hasDefault = true;
                }
                h.params.push_back(std::move(p));
            } while (acceptOp(","));
            expectOp(")");
        }
        if (h.isFunction)
            h.result = asType();
        return h;
    }

    void predeclare()
    {
        const size_t saved = m_pos;
        bool lineStart = true;
        while (!at(K::End)) {
            if (at(K::NL)) {
                lineStart = true;
                next();
                continue;
            }
            if (lineStart && (isWord("SUB") || isWord("FUNCTION"))) {
                try {
                    Header h = header();
                    const ScriptBinder::Sym s = m_b.lookup(h.name);
                    if (s.kind != ScriptBinder::Sym::Func || s.fn->defined)
                        m_b.declareFunction(h.name, h.isFunction, std::move(h.params), h.result, h.pos, true);
                } catch (const CompileError &) {
                }
            }
            lineStart = false;
            next();
        }
        m_pos = saved;
    }

    void routine()
    {
        detail::NestingGuard d(m_depth, m_b, cur().pos);
        Header h = header();
        endOfStatement();
        FunctionDef *fn = m_b.declareFunction(h.name, h.isFunction, std::move(h.params), h.result, h.pos, false);
        if (fn->defined)
            m_b.error(QStringLiteral("Identifier redeclared: '%1'").arg(h.name), h.pos);
        fn->defined = true;
        m_b.enterFunction(fn);
        m_routines.push_back(fn);
        auto body = std::make_unique<BlockStmt>();
        body->pos = h.pos;
        statements(body->body, {"END"});
        m_routines.pop_back();
        m_b.leaveFunction();
        expectWord("END");
        if (!acceptWord(h.isFunction ? "FUNCTION" : "SUB"))
            expected(h.isFunction ? QStringLiteral("function") : QStringLiteral("sub"));
        fn->body = std::move(body);
        shapeRoutineBody(fn->body);
        endOfStatement();
    }

    // ---- units ----
    void directive()
    {
        const SrcPos pos = cur().pos;
        next();
        const QString word = expectIdent().toUpper();
        if (word == QLatin1String("INCLUDE")) {
            useUnit(expectString(), pos);
            endOfStatement();
            return;
        }
        if (word == QLatin1String("LANGUAGE")) {
            while (!at(K::NL) && !at(K::End))
                next();
            endOfStatement();
            return;
        }
        m_b.error(QStringLiteral("Unknown directive: '#%1'").arg(word), pos);
    }

    void useUnit(const QString &name, const SrcPos &pos)
    {
        m_b.useUnit(name, pos, [this](const QString &text, int unit) {
            Parser sub(m_b, text, unit);
            sub.m_depth = m_depth + 10;
            sub.program();
        });
    }

    // ---- statements ----
    // Statements up to one of the closing words (not consumed).
    void statements(std::vector<StmtPtr> &out, std::initializer_list<const char *> ends)
    {
        for (;;) {
            skipNL();
            if (at(K::End))
                unexpected();
            for (const char *e : ends)
                if (isWord(e))
                    return;
            StmtPtr s = statement();
            if (s)
                out.push_back(std::move(s));
            endOfStatement();
        }
    }

    // A block of one statement is that statement (one step less at run time).
    static StmtPtr single(StmtPtr s)
    {
        if (auto *b = dynamic_cast<BlockStmt *>(s.get()); b && b->body.size() == 1)
            return std::move(b->body.front());
        return s;
    }

    StmtPtr blockOf(std::initializer_list<const char *> ends)
    {
        auto b = std::make_unique<BlockStmt>();
        b->pos = cur().pos;
        statements(b->body, ends);
        return b;
    }

    StmtPtr statement()
    {
        const SrcPos pos = cur().pos;
        detail::NestingGuard d(m_depth, m_b, pos);
        StmtPtr s;
        if (isWord("DIM") || isWord("PRIVATE") || isWord("PUBLIC")) {
            next();
            acceptWord("DIM");
            return dim();
        }
        if (isWord("CONST")) {
            next();
            do {
                const SrcPos cp = cur().pos;
                const QString name = expectIdent();
                const TypeRef t = asType();
                expectOp("=");
                Value v = constValue(expr(), cp);
                if (t.kind != TypeKind::Variant && t.kind != TypeKind::Array)
                    v = coerce(t.kind, v);
                m_b.declareConst(name, v, cp);
            } while (acceptOp(","));
            return nullptr;
        }
        if (isWord("OPTION") && isWordTok(peek(), "EXPLICIT")) {
            // names must be declared anyway
            next();
            next();
            return nullptr;
        }
        unsupportedStatement();
        if (isWord("IF"))
            s = ifStmt();
        else if (isWord("FOR"))
            s = forStmt();
        else if (isWord("DO"))
            s = doStmt();
        else if (isWord("WHILE"))
            s = whileStmt();
        else if (isWord("SELECT"))
            s = selectStmt();
        else if (isWord("TRY"))
            s = tryStmt();
        else if (isWord("EXIT")) {
            next();
            if (acceptWord("SUB") || acceptWord("FUNCTION")) {
                s = std::make_unique<JumpStmt>(Flow::Exit);
            } else if (acceptWord("FOR") || acceptWord("DO") || acceptWord("WHILE")) {
                if (m_loops == 0)
                    m_b.error(QStringLiteral("Exit outside a loop"), pos);
                s = std::make_unique<JumpStmt>(Flow::Break);
            } else {
                expected(QStringLiteral("sub"));
            }
        } else if (isWord("CONTINUE")) {
            next();
            if (m_loops == 0)
                m_b.error(QStringLiteral("Continue outside a loop"), pos);
            if (acceptWord("FOR") || acceptWord("DO") || acceptWord("WHILE")) {
            }
            s = std::make_unique<JumpStmt>(Flow::Continue);
        } else if (isWord("RETURN")) {
            s = returnStmt();
        } else if (isWord("THROW") || isWord("RAISE")) {
            next();
            auto r = std::make_unique<RaiseStmt>();
            if (!at(K::NL) && !at(K::End))
                r->e = expr();
            s = std::move(r);
        } else {
            acceptWord("CALL");
            acceptWord("SET");
            acceptWord("LET");
            s = simpleStatement();
        }
        s->pos = pos;
        m_b.markExecutable(pos);
        return s;
    }

    // Statements of VBScript this dialect does not have.
    void unsupportedStatement()
    {
        static const char *const words[] = {"REDIM", "ERASE", "CLASS", "WITH", "PROPERTY", "EXECUTE",
                                            "EXECUTEGLOBAL", "GOTO", "OPTION"};
        if (isWord("ON") && (isWordTok(peek(), "ERROR") || isWordTok(peek(), "GOTO")))
            m_b.error(unsupportedPrefix() + QStringLiteral("On ") + peek().text, cur().pos);
        for (const char *w : words)
            if (isWord(w))
                m_b.error(unsupportedPrefix() + cur().text, cur().pos);
    }

    // Dim a, b As Integer, c(9) As String = ..., d As New TStringList
    // Names without a type of their own take the type of the next "As" in the list.
    StmtPtr dim()
    {
        struct Entry
        {
            QString name;
            SrcPos pos;
            std::vector<std::pair<qint64, qint64>> bounds;
            bool hasType = false;
            TypeRef type;
            bool isNew = false;
            QString className;
            ExprPtr init;
        };
        std::vector<Entry> entries;
        do {
            Entry e;
            e.pos = cur().pos;
            e.name = expectIdent();
            if (acceptOp("(")) {
                if (!acceptOp(")")) {
                    do {
                        const SrcPos bp = cur().pos;
                        const qint64 hi = toInt(constValue(expr(), bp));
                        if (hi < -1 || hi > 50'000'000)
                            m_b.error(QStringLiteral("Invalid array bounds"), bp);
                        e.bounds.push_back({0, hi});
                    } while (acceptOp(","));
                    expectOp(")");
                    if (e.bounds.size() > 2)
                        m_b.error(QStringLiteral("Arrays have at most two dimensions"), e.pos);
                }
            }
            e.hasType = isWord("AS");
            e.type = asType(&e.isNew, &e.className);
            if (!e.isNew && acceptOp("="))
                e.init = expr();
            entries.push_back(std::move(e));
        } while (acceptOp(","));
        // untyped names before a typed one share its type
        for (size_t i = entries.size(); i-- > 0;)
            if (!entries[i].hasType && !entries[i].init && i + 1 < entries.size() && entries[i + 1].hasType
                && !entries[i + 1].isNew) {
                entries[i].type = entries[i + 1].type;
                entries[i].hasType = true;
            }
        auto blk = std::make_unique<BlockStmt>();
        blk->pos = entries.front().pos;
        for (Entry &e : entries) {
            TypeRef type = e.type;
            if (!e.bounds.empty()) {
                TypeRef arr;
                arr.kind = TypeKind::Array;
                arr.name = QStringLiteral("array");
                arr.bounds = std::move(e.bounds);
                arr.elem = std::make_shared<TypeRef>(type);
                type = arr;
            }
            ExprPtr var = m_b.declareVar(e.name, type, e.pos);
            ExprPtr value;
            if (e.isNew) {
                // Dim x As New Class: the object is created where the declaration stands
                value = m_b.constructorCall(e.className, e.pos);
            } else {
                value = std::move(e.init);
            }
            if (value) {
                auto a = std::make_unique<AssignStmt>(std::move(var), std::move(value));
                a->pos = e.pos;
                m_b.markExecutable(e.pos);
                blk->body.push_back(std::move(a));
            }
        }
        if (blk->body.empty())
            return nullptr;
        if (blk->body.size() == 1)
            return std::move(blk->body.front());
        return blk;
    }

    StmtPtr simpleStatement()
    {
        const SrcPos pos = cur().pos;
        // assignment to the function's own name sets its result
        if (at(K::Ident) && peek().k == K::Op && peek().text == QLatin1String("=")) {
            const ScriptBinder::Sym s = lookup(cur().text, cur().pos);
            if (s.kind == ScriptBinder::Sym::Func)
                for (FunctionDef *f : m_routines)
                    if (f == s.fn && f->isFunction) {
                        next();
                        next();
                        auto lhs = std::make_unique<LocalVar>(m_b.level() - f->level, 0, f->result.kind);
                        lhs->pos = pos;
                        return std::make_unique<AssignStmt>(std::move(lhs), expr());
                    }
        }
        ExprPtr lhs = postfix(primary(true));
        static const QHash<QString, BinOp> compound = {
            {"+=", BinOp::Add}, {"-=", BinOp::Sub}, {"*=", BinOp::Mul}, {"/=", BinOp::Div}, {"&=", BinOp::Add}};
        if (at(K::Op) && compound.contains(cur().text)) {
            const bool concat = cur().text == QLatin1String("&=");
            const BinOp op = compound.value(cur().text);
            next();
            ExprPtr read = m_b.compoundTarget(*lhs, pos);
            ExprPtr rhs = expr();
            if (concat)
                rhs = std::make_unique<TypeCastExpr>(TypeKind::String, std::move(rhs));
            auto sum = std::make_unique<BinaryExpr>(op, std::move(read), std::move(rhs));
            sum->pos = pos;
            return makeAssign(std::move(lhs), std::move(sum));
        }
        if (acceptOp("=")) {
            if (!lhs->isLValue())
                m_b.error(QStringLiteral("Left side cannot be assigned to"), pos);
            return makeAssign(std::move(lhs), expr());
        }
        // a call without parentheses: "Proc a, b"
        if (!at(K::NL) && !at(K::End) && !isWord("ELSE") && !isWord("END")) {
            if (m_bareName) {
                m_bareName = false;
                std::vector<ExprPtr> args;
                do {
                    args.push_back(expr());
                } while (acceptOp(","));
                const ScriptBinder::Sym s = lookup(m_lastName);
                if (s.kind == ScriptBinder::Sym::Func)
                    lhs = m_b.callScript(s.fn, std::move(args), pos);
                else if (s.kind == ScriptBinder::Sym::Native)
                    lhs = m_b.callNative(s.native, std::move(args), pos);
                else
                    unexpected();
            } else if (auto *m = dynamic_cast<MemberExpr *>(lhs.get()); m && !m->hasArgs) {
                // obj.Method a, b
                do {
                    m->args.push_back(expr());
                } while (acceptOp(","));
                m->hasArgs = true;
            }
        }
        if (auto *ref = dynamic_cast<ProcRefExpr *>(lhs.get()))
            lhs = m_b.callScript(ref->fn, {}, pos);
        return std::make_unique<ExprStmt>(std::move(lhs));
    }

    StmtPtr ifStmt()
    {
        next();
        auto s = std::make_unique<IfStmt>();
        s->cond = expr();
        expectWord("THEN");
        if (!at(K::NL)) {
            // single-line form: If c Then a [Else b]
            s->then = statement();
            if (acceptWord("ELSE"))
                s->els = statement();
            if (acceptWord("END"))
                expectWord("IF");
            return s;
        }
        s->then = single(blockOf({"ELSEIF", "ELSE", "END"}));
        IfStmt *tail = s.get();
        while (isWord("ELSEIF") || (isWord("ELSE") && isWordTok(peek(), "IF"))) {
            if (isWord("ELSE"))
                next();
            const SrcPos p = cur().pos;
            next();
            auto e = std::make_unique<IfStmt>();
            e->pos = p;
            e->cond = expr();
            expectWord("THEN");
            e->then = single(blockOf({"ELSEIF", "ELSE", "END"}));
            IfStmt *raw = e.get();
            tail->els = std::move(e);
            tail = raw;
        }
        if (acceptWord("ELSE"))
            tail->els = single(blockOf({"END"}));
        expectWord("END");
        expectWord("IF");
        return s;
    }

    StmtPtr forStmt()
    {
        const SrcPos pos = cur().pos;
        next();
        const SrcPos vp = cur().pos;
        ExprPtr var = postfix(primary(false));
        if (!var->isLValue())
            m_b.error(QStringLiteral("Variable required"), vp);
        expectOp("=");
        ExprPtr from = expr();
        expectWord("TO");
        ExprPtr to = expr();
        ExprPtr step;
        SrcPos sp = pos;
        if (acceptWord("STEP")) {
            sp = cur().pos;
            step = expr();
        }
        ++m_loops;
        StmtPtr body = blockOf({"NEXT"});
        --m_loops;
        expectWord("NEXT");
        if (at(K::Ident))
            next();
        // Start, limit and step are the values they are (reals too): the counter goes from
        // the start by the step while it has not passed the limit, as a While loop does, and
        // is left one step past the limit. The limit and the step are read once.
        Value stepValue = vInt(1);
        const bool constStep = !step || step->isConst();
        if (step && constStep)
            stepValue = constValue(std::move(step), pos);
        // For c = "a" To "z": a loop over characters, by one
        auto text = [](const Expr *e) {
            auto *k = dynamic_cast<const ConstExpr *>(e);
            return k && k->v.isString();
        };
        if (constStep && stepValue.isInt32() && (stepValue.int32Value() == 1 || stepValue.int32Value() == -1)
            && (text(from.get()) || text(to.get()))) {
            auto s = std::make_unique<ForStmt>();
            s->var = std::move(var);
            s->from = std::move(from);
            s->to = std::move(to);
            s->down = stepValue.int32Value() == -1;
            s->body = single(std::move(body));
            return s;
        }
        const TypeKind kind = counterKind(var.get());
        qint64 lo = 0, hi = 0;
        const bool integerCounter = integerRange(kind, lo, hi);
        // A counter of an integer type cannot take a fractional step (it would round
        // back to where it was and the loop never end).
        if (integerCounter && constStep && stepValue.type() == kw::VarType::Double
            && std::floor(toFloat(stepValue)) != toFloat(stepValue))
            m_b.error(QStringLiteral("Incompatible types: '%1' and 'Double'").arg(integerTypeName(kind)), sp);
        auto s = std::make_unique<CForStmt>();
        auto init = std::make_unique<BlockStmt>();
        ExprPtr limit = m_b.hiddenVar(TypeKind::Variant);
        ExprPtr stepVar = constStep ? ExprPtr() : m_b.hiddenVar(TypeKind::Variant);
        ExprPtr cloneVar = ScriptBinder::copyOfVariable(var.get());
        if (!cloneVar)
            m_b.error(QStringLiteral("Variable required"), vp);
        // The step as each use reads it.
        auto stepRead = [&]() -> ExprPtr {
            if (constStep)
                return std::make_unique<ConstExpr>(stepValue);
            return ScriptBinder::copyOfVariable(stepVar.get());
        };
        auto counter = [&] { return ScriptBinder::copyOfVariable(var.get()); };
        auto limitRead = [&] { return ScriptBinder::copyOfVariable(limit.get()); };
        init->body.push_back(std::make_unique<AssignStmt>(limitRead(), std::move(to)));
        if (!constStep)
            init->body.push_back(std::make_unique<AssignStmt>(ScriptBinder::copyOfVariable(stepVar.get()), std::move(step)));
        init->body.push_back(std::make_unique<AssignStmt>(counter(), std::move(from)));
        for (auto &st : init->body)
            st->pos = pos;
        s->init = std::move(init);
        if (constStep) {
            // a plain comparison with the limit: a counted loop for the code
            s->cond = std::make_unique<BinaryExpr>(toFloat(stepValue) >= 0 ? BinOp::Le : BinOp::Ge, counter(), limitRead());
            s->cond->pos = pos;
        } else {
            auto cond = std::make_unique<CondExpr>();
            cond->pos = pos;
            cond->cond = std::make_unique<BinaryExpr>(BinOp::Ge, stepRead(), std::make_unique<ConstExpr>(vInt(0)));
            cond->a = std::make_unique<BinaryExpr>(BinOp::Le, counter(), limitRead());
            cond->b = std::make_unique<BinaryExpr>(BinOp::Ge, counter(), limitRead());
            s->cond = std::move(cond);
        }
        auto stepBlock = std::make_unique<BlockStmt>();
        if (integerCounter) {
            // A counter of an integer type ends where the next value would not fit it
            // (it would wrap and the loop never end).
            ExprPtr leaves;
            auto beyond = [&](bool up) -> ExprPtr {
                return std::make_unique<BinaryExpr>(
                    up ? BinOp::Gt : BinOp::Lt, counter(),
                    std::make_unique<BinaryExpr>(BinOp::Sub, std::make_unique<ConstExpr>(vInt(up ? hi : lo)), stepRead()));
            };
            if (!constStep) {
                auto c = std::make_unique<CondExpr>();
                c->pos = pos;
                c->cond = std::make_unique<BinaryExpr>(BinOp::Ge, stepRead(), std::make_unique<ConstExpr>(vInt(0)));
                c->a = beyond(true);
                c->b = beyond(false);
                leaves = std::move(c);
            } else if (toFloat(stepValue) != 0) {
                leaves = beyond(toFloat(stepValue) > 0);
            }
            if (leaves) {
                leaves->pos = pos;
                auto guard = std::make_unique<IfStmt>();
                guard->pos = pos;
                guard->lineStart = false;
                guard->cond = std::move(leaves);
                guard->then = std::make_unique<JumpStmt>(Flow::Break);
                guard->then->pos = pos;
                guard->then->lineStart = false;
                stepBlock->body.push_back(std::move(guard));
            }
        }
        // A whole step of an Integer or untyped counter: counted in place while the counter
        // stays an Integer.
        if (constStep && stepValue.isInt32() && stepValue.int32Value() > -1000000 && stepValue.int32Value() < 1000000
            && (kind == TypeKind::Variant || isWideIntKind(kind))) {
            s->countVar = counter();
            s->countBy = stepValue.int32Value();
        }
        // counter - (-step): the sum as numbers give it, and an error for a text, which a
        // sum would join to the step for ever
        ExprPtr negated;
        if (!constStep)
            negated = std::make_unique<BinaryExpr>(BinOp::Sub, std::make_unique<ConstExpr>(vInt(0)), stepRead());
        else if (stepValue.isInt32() && stepValue.int32Value() != -2147483647 - 1)
            negated = std::make_unique<ConstExpr>(vInt(-stepValue.int32Value()));
        else
            negated = std::make_unique<ConstExpr>(Value(-toFloat(stepValue)));
        auto sum = std::make_unique<BinaryExpr>(BinOp::Sub, std::move(cloneVar), std::move(negated));
        sum->pos = pos;
        auto assign = std::make_unique<AssignStmt>(std::move(var), std::move(sum));
        assign->pos = pos;
        assign->lineStart = false;
        stepBlock->body.push_back(std::move(assign));
        s->step = std::move(stepBlock);
        auto *blk = dynamic_cast<BlockStmt *>(body.get());
        body.release();
        s->body.reset(blk);
        return s;
    }

    static TypeKind counterKind(const Expr *var)
    {
        if (auto *l = dynamic_cast<const LocalVar *>(var))
            return l->kind;
        if (auto *g = dynamic_cast<const GlobalVar *>(var))
            return g->kind;
        return TypeKind::Variant;
    }

    static QString integerTypeName(TypeKind k)
    {
        switch (k) {
        case TypeKind::Int64: return QStringLiteral("Int64");
        case TypeKind::Byte: return QStringLiteral("Byte");
        case TypeKind::ShortInt: return QStringLiteral("ShortInt");
        case TypeKind::Word: return QStringLiteral("Word");
        case TypeKind::SmallInt: return QStringLiteral("SmallInt");
        case TypeKind::Cardinal: return QStringLiteral("Cardinal");
        default: return QStringLiteral("Integer");
        }
    }

    // The values a variable of an integer kind holds; false for other kinds.
    static bool integerRange(TypeKind k, qint64 &lo, qint64 &hi)
    {
        switch (k) {
        case TypeKind::Int: lo = -2147483647 - 1; hi = 2147483647; return true;
        case TypeKind::Int64: lo = std::numeric_limits<qint64>::min(); hi = std::numeric_limits<qint64>::max(); return true;
        case TypeKind::Byte: lo = 0; hi = 255; return true;
        case TypeKind::ShortInt: lo = -128; hi = 127; return true;
        case TypeKind::Word: lo = 0; hi = 65535; return true;
        case TypeKind::SmallInt: lo = -32768; hi = 32767; return true;
        case TypeKind::Cardinal: lo = 0; hi = 4294967295LL; return true;
        default: return false;
        }
    }

    // Do [While|Until c] ... Loop [While|Until c]
    StmtPtr doStmt()
    {
        const SrcPos pos = cur().pos;
        next();
        ExprPtr pre;
        bool preUntil = false;
        if (isWord("WHILE") || isWord("UNTIL")) {
            preUntil = isWord("UNTIL");
            next();
            pre = expr();
        }
        ++m_loops;
        StmtPtr body = single(blockOf({"LOOP"}));
        --m_loops;
        expectWord("LOOP");
        ExprPtr post;
        bool postUntil = false;
        if (isWord("WHILE") || isWord("UNTIL")) {
            postUntil = isWord("UNTIL");
            next();
            post = expr();
        }
        if (pre && post)
            m_b.error(QStringLiteral("A loop has one condition"), pos);
        if (post) {
            auto s = std::make_unique<RepeatStmt>();
            s->body = std::move(body);
            s->cond = postUntil ? std::move(post) : negate(std::move(post));
            return s;
        }
        auto s = std::make_unique<WhileStmt>();
        s->body = std::move(body);
        s->cond = pre ? (preUntil ? negate(std::move(pre)) : std::move(pre)) : std::make_unique<ConstExpr>(vBool(true));
        return s;
    }

    ExprPtr negate(ExprPtr e)
    {
        auto u = std::make_unique<UnaryExpr>(UnaryExpr::Not, std::move(e));
        u->pos = u->e->pos;
        return u;
    }

    // While c ... Wend / End While
    StmtPtr whileStmt()
    {
        next();
        auto s = std::make_unique<WhileStmt>();
        s->cond = expr();
        ++m_loops;
        s->body = single(blockOf({"WEND", "END"}));
        --m_loops;
        if (!acceptWord("WEND")) {
            expectWord("END");
            expectWord("WHILE");
        }
        return s;
    }

    StmtPtr selectStmt()
    {
        next();
        expectWord("CASE");
        auto s = std::make_unique<CaseStmt>();
        s->sel = expr();
        endOfStatement();
        while (acceptWord("CASE")) {
            if (acceptWord("ELSE")) {
                s->els = single(blockOf({"END"}));
                break;
            }
            CaseBranch br;
            do {
                SetElem el;
                el.lo = expr();
                if (acceptWord("TO"))
                    el.hi = expr();
                br.labels.push_back(std::move(el));
            } while (acceptOp(","));
            br.body = single(blockOf({"CASE", "END"}));
            s->branches.push_back(std::move(br));
        }
        expectWord("END");
        expectWord("SELECT");
        return s;
    }

    StmtPtr tryStmt()
    {
        next();
        StmtPtr body = blockOf({"CATCH", "FINALLY", "END"});
        std::unique_ptr<TryStmt> inner;
        if (acceptWord("CATCH")) {
            inner = std::make_unique<TryStmt>();
            inner->body = std::move(body);
            inner->hasExcept = true;
            if (at(K::Ident)) {
                const SrcPos vp = cur().pos;
                const QString var = expectIdent();
                asType();
                ExceptHandler h;
                h.cls = m_b.script()->FindClass(QStringLiteral("Exception"));
                if (!h.cls)
                    m_b.error(QStringLiteral("Unknown type: 'Exception'"), vp);
                ExprPtr slot = m_b.exceptionVariable(h);
                m_excVars.push_back({var.toUpper(), std::move(slot)});
                h.body = blockOf({"FINALLY", "END"});
                m_excVars.pop_back();
                inner->handlers.push_back(std::move(h));
            } else {
                inner->exceptBody = blockOf({"FINALLY", "END"});
            }
        }
        StmtPtr result;
        if (acceptWord("FINALLY")) {
            auto fin = std::make_unique<TryStmt>();
            if (inner) {
                auto b = std::make_unique<BlockStmt>();
                b->body.push_back(std::move(inner));
                fin->body = std::move(b);
            } else {
                fin->body = std::move(body);
            }
            fin->finallyBody = blockOf({"END"});
            result = std::move(fin);
        } else {
            if (!inner)
                expected(QStringLiteral("catch"));
            result = std::move(inner);
        }
        expectWord("END");
        expectWord("TRY");
        return result;
    }

    StmtPtr returnStmt()
    {
        const SrcPos pos = cur().pos;
        next();
        auto r = std::make_unique<ReturnStmt>();
        if (!at(K::NL) && !at(K::End)) {
            FunctionDef *fn = m_b.current();
            if (!fn || !fn->isFunction)
                m_b.error(QStringLiteral("Return with a value outside a function"), pos);
            auto res = std::make_unique<LocalVar>(0, 0, fn->result.kind);
            res->pos = pos;
            r->assign = std::make_unique<AssignStmt>(std::move(res), expr());
            r->assign->pos = pos;
        }
        return r;
    }

    // ---- expressions ----
    // Or/Xor < And < Not < comparisons < & < + - < Mod < \ < * / < unary minus < ^
    // True when the operator just read goes into the level's chain (see OperatorCount).
    bool chained() { return ++m_ops > ChainThreshold; }

    // One more operand of a level: into the level's chain past the threshold, else
    // the node make() builds.
    template <class Make>
    ExprPtr combine(ExprPtr l, ChainExpr *&chain, ChainExpr::Step step, BinOp op, ExprPtr r, const SrcPos &pos,
                    Make &&make)
    {
        if (chained())
            return detail::appendToChain(std::move(l), chain, {step, op, std::move(r), nullptr}, pos);
        return make(std::move(l), std::move(r));
    }
    ExprPtr binaryNode(BinOp op, ExprPtr l, ExprPtr r, const SrcPos &pos)
    {
        return fold(std::make_unique<BinaryExpr>(op, std::move(l), std::move(r)), pos);
    }
    ExprPtr binaryStep(ExprPtr l, ChainExpr *&chain, BinOp op, ExprPtr r, const SrcPos &pos)
    {
        return combine(std::move(l), chain, ChainExpr::Step::Op, op, std::move(r), pos,
                       [&](ExprPtr a, ExprPtr b) { return binaryNode(op, std::move(a), std::move(b), pos); });
    }
    ExprPtr logicalStep(ExprPtr l, ChainExpr *&chain, bool isAnd, ExprPtr r, const SrcPos &pos)
    {
        return combine(std::move(l), chain, isAnd ? ChainExpr::Step::And : ChainExpr::Step::Or,
                       isAnd ? BinOp::And : BinOp::Or, std::move(r), pos, [&](ExprPtr a, ExprPtr b) -> ExprPtr {
                           auto e = std::make_unique<ShortCircuitExpr>(isAnd, std::move(a), std::move(b));
                           e->pos = pos;
                           return e;
                       });
    }

    ExprPtr expr()
    {
        const SrcPos pos = cur().pos;
        detail::NestingGuard d(m_depth, m_b, pos);
        detail::OperatorCount ops(m_ops);
        ExprPtr l = andExpr();
        ChainExpr *chain = nullptr;
        for (;;) {
            const SrcPos op = cur().pos;
            if (acceptWord("OR") || acceptWord("ORELSE"))
                l = logicalStep(std::move(l), chain, false, andExpr(), op);
            else if (acceptWord("XOR"))
                l = binaryStep(std::move(l), chain, BinOp::Xor, andExpr(), op);
            else
                return l;
        }
    }

    ExprPtr andExpr()
    {
        ExprPtr l = notExpr();
        ChainExpr *chain = nullptr;
        for (;;) {
            const SrcPos op = cur().pos;
            if (acceptWord("AND") || acceptWord("ANDALSO"))
                l = logicalStep(std::move(l), chain, true, notExpr(), op);
            else
                return l;
        }
    }

    ExprPtr notExpr()
    {
        const SrcPos pos = cur().pos;
        if (acceptWord("NOT")) {
            detail::NestingGuard d(m_depth, m_b, pos);
            auto u = std::make_unique<UnaryExpr>(UnaryExpr::Not, notExpr());
            u->pos = pos;
            return foldUnary(std::move(u));
        }
        return comparison();
    }

    ExprPtr comparison()
    {
        ExprPtr l = concat();
        ChainExpr *chain = nullptr;
        for (;;) {
            const SrcPos op = cur().pos;
            BinOp bop;
            if (isOp("="))
                bop = BinOp::Eq;
            else if (isOp("<>"))
                bop = BinOp::Ne;
            else if (isOp("<"))
                bop = BinOp::Lt;
            else if (isOp("<="))
                bop = BinOp::Le;
            else if (isOp(">"))
                bop = BinOp::Gt;
            else if (isOp(">="))
                bop = BinOp::Ge;
            else if (isWord("IS")) {
                next();
                if (acceptWord("NOTHING")) {
                    l = binaryStep(std::move(l), chain, BinOp::Eq, std::make_unique<ConstExpr>(vNull()), op);
                    continue;
                }
                const QString cn = expectIdent();
                TfsClassVariable *cls = m_b.script()->FindClass(cn);
                if (!cls)
                    m_b.error(QStringLiteral("Unknown type: '%1'").arg(cn), op);
                if (chained()) {
                    l = detail::appendToChain(std::move(l), chain, {ChainExpr::Step::Is, BinOp::Eq, nullptr, cls}, op);
                    continue;
                }
                auto e = std::make_unique<IsExpr>(std::move(l), cls);
                e->pos = op;
                l = std::move(e);
                continue;
            } else
                return l;
            next();
            l = binaryStep(std::move(l), chain, bop, concat(), op);
        }
    }

    // "&" joins the texts of both sides
    ExprPtr concat()
    {
        ExprPtr l = additive();
        ChainExpr *chain = nullptr;
        while (isOp("&")) {
            const SrcPos op = cur().pos;
            next();
            l = combine(std::move(l), chain, ChainExpr::Step::Concat, BinOp::Add, additive(), op,
                        [&](ExprPtr x, ExprPtr y) {
                            auto a = std::make_unique<TypeCastExpr>(TypeKind::String, std::move(x));
                            a->pos = op;
                            auto b = std::make_unique<TypeCastExpr>(TypeKind::String, std::move(y));
                            b->pos = op;
                            return binaryNode(BinOp::Add, std::move(a), std::move(b), op);
                        });
        }
        return l;
    }

    ExprPtr additive()
    {
        ExprPtr l = modulo();
        ChainExpr *chain = nullptr;
        for (;;) {
            const SrcPos op = cur().pos;
            if (acceptOp("+"))
                l = binaryStep(std::move(l), chain, BinOp::Add, modulo(), op);
            else if (acceptOp("-"))
                l = binaryStep(std::move(l), chain, BinOp::Sub, modulo(), op);
            else
                return l;
        }
    }

    ExprPtr modulo()
    {
        ExprPtr l = intDiv();
        ChainExpr *chain = nullptr;
        for (;;) {
            const SrcPos op = cur().pos;
            if (acceptWord("MOD"))
                l = binaryStep(std::move(l), chain, BinOp::Mod, intDiv(), op);
            else
                return l;
        }
    }

    ExprPtr intDiv()
    {
        ExprPtr l = term();
        ChainExpr *chain = nullptr;
        for (;;) {
            const SrcPos op = cur().pos;
            if (acceptOp("\\"))
                l = binaryStep(std::move(l), chain, BinOp::IntDiv, term(), op);
            else
                return l;
        }
    }

    ExprPtr term()
    {
        ExprPtr l = unary();
        ChainExpr *chain = nullptr;
        for (;;) {
            const SrcPos op = cur().pos;
            if (acceptOp("*"))
                l = binaryStep(std::move(l), chain, BinOp::Mul, unary(), op);
            else if (acceptOp("/"))
                l = binaryStep(std::move(l), chain, BinOp::Div, unary(), op);
            else
                return l;
        }
    }

    ExprPtr unary()
    {
        const SrcPos pos = cur().pos;
        detail::NestingGuard d(m_depth, m_b, pos);
        if (acceptOp("-")) {
            auto u = std::make_unique<UnaryExpr>(UnaryExpr::Neg, unary());
            u->pos = pos;
            return foldUnary(std::move(u));
        }
        if (acceptOp("+"))
            return unary();
        return power();
    }

    // a ^ b ^ c: powers go left to right and bind tighter than a sign before them
    // (-2 ^ 2 is -4); the exponent may carry its own sign (2 ^ -1).
    ExprPtr power()
    {
        ExprPtr l = postfix(primary(false));
        ChainExpr *chain = nullptr;
        while (isOp("^")) {
            const SrcPos op = cur().pos;
            next();
            l = binaryStep(std::move(l), chain, BinOp::Pow, exponent(), op);
        }
        return l;
    }

    ExprPtr exponent()
    {
        const SrcPos pos = cur().pos;
        detail::NestingGuard d(m_depth, m_b, pos);
        if (acceptOp("-")) {
            auto u = std::make_unique<UnaryExpr>(UnaryExpr::Neg, exponent());
            u->pos = pos;
            return foldUnary(std::move(u));
        }
        if (acceptOp("+"))
            return exponent();
        return postfix(primary(false));
    }

    // A name of the program or the engine, else one of Basic's own functions (Len, Mid,
    // InStr...), which other dialects do not see.
    ScriptBinder::Sym lookup(const QString &name, const SrcPos &pos = {}) const
    {
        ScriptBinder::Sym s = m_b.lookup(name);
        if (s.kind == ScriptBinder::Sym::None) {
            // the objects of other programs VBScript can reach
            if (name.compare(QLatin1String("CreateObject"), Qt::CaseInsensitive) == 0
                || name.compare(QLatin1String("GetObject"), Qt::CaseInsensitive) == 0)
                m_b.error(unsupportedPrefix() + name, pos);
            const TfsItem it = basicLibrary()->Find(name);
            if (it.kind == TfsItem::Method && it.owner == basicLibrary()) {
                s.kind = ScriptBinder::Sym::Native;
                s.native = it.method;
            }
        }
        return s;
    }

    ExprPtr fold(ExprPtr e, const SrcPos &pos)
    {
        e->pos = pos;
        if (ExprPtr k = m_b.foldedConstant(*e, pos))
            return k;
        return specializeBinary(std::move(e));
    }

    ExprPtr foldUnary(std::unique_ptr<UnaryExpr> u)
    {
        if (ExprPtr k = m_b.foldedConstant(*u, u->pos))
            return k;
        return u;
    }

    std::vector<ExprPtr> argList(const char *close)
    {
        std::vector<ExprPtr> args;
        if (acceptOp(close))
            return args;
        do {
            args.push_back(expr());
        } while (acceptOp(","));
        expectOp(close);
        return args;
    }

    // statementStart: the primary begins a statement (a bare routine name may take
    // its arguments without parentheses)
    ExprPtr primary(bool statementStart)
    {
        const SrcPos pos = cur().pos;
        m_bareName = false;
        ExprPtr e;
        switch (cur().k) {
        case K::Int: e = std::make_unique<ConstExpr>(vInt(cur().i)); next(); break;
        case K::Float: e = std::make_unique<ConstExpr>(vFloat(cur().f)); next(); break;
        case K::Str: e = std::make_unique<ConstExpr>(vStr(cur().text)); next(); break;
        case K::Op:
            if (acceptOp("(")) {
                e = expr();
                expectOp(")");
                return e;
            }
            if (isOp("[")) {
                next();
                auto s = std::make_unique<SetExpr>();
                if (!acceptOp("]")) {
                    do {
                        SetElem el;
                        el.lo = expr();
                        s->elems.push_back(std::move(el));
                    } while (acceptOp(","));
                    expectOp("]");
                }
                e = std::move(s);
                break;
            }
            unexpected();
        case K::Ident: {
            const QString &w = cur().upper;
            if (w == QLatin1String("TRUE") || w == QLatin1String("FALSE")) {
                e = std::make_unique<ConstExpr>(vBool(w == QLatin1String("TRUE")));
                next();
                break;
            }
            if (w == QLatin1String("NOTHING") || w == QLatin1String("NULL") || w == QLatin1String("NIL")) {
                e = std::make_unique<ConstExpr>(vNull());
                next();
                break;
            }
            if (w == QLatin1String("NEW"))
                return newExpr();
            return designator(statementStart);
        }
        default: unexpected();
        }
        e->pos = pos;
        return e;
    }

    ExprPtr newExpr()
    {
        const SrcPos pos = cur().pos;
        next();
        const QString name = expectIdent();
        auto m = m_b.constructorCall(name, pos);
        if (acceptOp("(")) {
            m->args = argList(")");
            m->hasArgs = true;
        }
        return m;
    }

    ExprPtr designator(bool statementStart)
    {
        const SrcPos pos = cur().pos;
        const QString name = cur().text;
        next();
        for (auto it = m_excVars.rbegin(); it != m_excVars.rend(); ++it)
            if (it->first == name.toUpper())
                return ScriptBinder::copyOfVariable(it->second.get());
        const bool paren = isOp("(");
        const ScriptBinder::Sym s = lookup(name, pos);
        if (paren && (s.kind == ScriptBinder::Sym::Type || s.kind == ScriptBinder::Sym::None)) {
            bool known = false;
            const TypeKind k = s.kind == ScriptBinder::Sym::Type ? s.type.kind : m_b.script()->typeKindOf(name, &known);
            if ((s.kind == ScriptBinder::Sym::Type || known) && k != TypeKind::Object) {
                next();
                return m_b.typeCast(k, argList(")"), pos);
            }
        }
        if (s.kind == ScriptBinder::Sym::Class && paren) {
            next();
            return m_b.classCast(s.cls, argList(")"), pos);
        }
        if (s.kind == ScriptBinder::Sym::None)
            m_b.error(QStringLiteral("Unknown identifier: '%1'").arg(name), pos);
        // inside a function its own name without arguments is its result
        if (s.kind == ScriptBinder::Sym::Func && !paren)
            for (FunctionDef *f : m_routines)
                if (f == s.fn && f->isFunction) {
                    auto r = std::make_unique<LocalVar>(m_b.level() - f->level, 0, f->result.kind);
                    r->pos = pos;
                    return r;
                }
        ExprPtr e;
        if (s.kind == ScriptBinder::Sym::Func || s.kind == ScriptBinder::Sym::Native) {
            if (paren) {
                next();
                auto args = argList(")");
                e = s.kind == ScriptBinder::Sym::Func ? m_b.callScript(s.fn, std::move(args), pos)
                                                      : m_b.callNative(s.native, std::move(args), pos);
            } else if (statementStart && !at(K::NL) && !at(K::End) && !isOp(".") && !isOp("=")
                       && !isWord("ELSE")) {
                // arguments follow without parentheses; the statement parser reads them
                m_bareName = true;
                m_lastName = name;
                e = std::make_unique<ConstExpr>(vEmpty());
            } else if (s.kind == ScriptBinder::Sym::Func && !s.fn->params.empty() && !s.fn->params[0].hasDefault
                       && !statementStart) {
                e = std::make_unique<ProcRefExpr>(s.fn);
            } else {
                e = s.kind == ScriptBinder::Sym::Func ? m_b.callScript(s.fn, {}, pos) : m_b.callNative(s.native, {}, pos);
            }
        } else {
            e = m_b.nameExpr(name, pos, true);
            if (paren) {
                // arrays are indexed with parentheses
                next();
                return m_b.indexExpr(std::move(e), argList(")"), pos);
            }
        }
        e->pos = pos;
        return e;
    }

    ExprPtr postfix(ExprPtr e)
    {
        int guard = 0;
        for (;;) {
            if (++guard > MaxNesting)
                m_b.error(QStringLiteral("Nesting too deep"), cur().pos);
            const SrcPos pos = cur().pos;
            if (isOp(".")) {
                if (m_bareName)
                    return e;
                next();
                const SrcPos namePos = cur().pos;
                auto m = m_b.memberAccess(std::move(e), expectIdent(), namePos);
                if (acceptOp("(")) {
                    m->args = argList(")");
                    m->hasArgs = true;
                } else if (isOp("[")) {
                    next();
                    m->args = argList("]");
                    m->hasArgs = true;
                    m->indexed = true;
                }
                e = std::move(m);
            } else if (isOp("[") && !m_bareName) {
                next();
                e = m_b.indexExpr(std::move(e), argList("]"), pos);
            } else {
                return e;
            }
        }
    }

    ScriptBinder &m_b;
    std::vector<Tok> m_toks;
    size_t m_pos = 0;
    int m_unit;
    int m_ops = 0;
    int m_loops = 0;
    bool m_bareName = false;
    QString m_lastName;
    std::vector<FunctionDef *> m_routines;
    std::vector<std::pair<QString, ExprPtr>> m_excVars;
};

} // namespace

bool isUnsupportedConstruct(const QString &errorMessage)
{
    return errorMessage.startsWith(unsupportedPrefix());
}

void BasicFrontEnd::compileProgram(ScriptBinder &b, const QString &text, int unit)
{
    Parser p(b, text, unit);
    p.program();
}

ExprPtr BasicFrontEnd::compileExpression(ScriptBinder &b, const QString &text)
{
    Parser p(b, text, 0);
    return p.expressionOnly();
}

} // namespace kw::script
