/*
 * Turns C++Script and JScript text into statement and expression trees and runs some of the
 * statements those trees contain. lex() cuts the whole text into tokens, then Parser declares the
 * functions that have bodies and walks the tokens again by recursive descent, asking the
 * ScriptBinder to resolve names, declare variables and fold constants. One parser serves both
 * dialects, and m_cpp picks the rules wherever they differ. Finished functions and the main block
 * land in the binder's Program, while a syntax error leaves through ScriptBinder::error. The exec
 * methods near the end depend on what the parser prepared: the counting fields of a for loop, the
 * label offsets of a switch and the result assignment inside a return.
 */
#include "platform/script/CFamilyFrontEnd.h"

#include "platform/script/BasicFrontEnd.h"
#include "platform/script/FrontEndSupport.h"
#include "platform/rtl/Exception.h"

#include <QSet>
#include <cctype>
#include <mutex>

namespace kw::script {

namespace {

using detail::MaxNesting;

enum class K { End, Ident, Int, Float, Str, Op };

// k decides which value field counts: text for Ident, Str and Op, i for Int, f for Float. Keywords
// arrive as Ident, and the parser tells them apart by their text.
struct Tok
{
    K k = K::End;
    QString text;   // identifier, string value or operator
    qint64 i = 0;
    double f = 0;
    SrcPos pos;
};

// ---- lexer --------------------------------------------------------------------------

std::vector<Tok> lex(ScriptBinder &b, const QString &src, int unit)
{
    std::vector<Tok> out;
    // A rough guess of one token for four characters; it affects capacity alone, so a wrong guess
    // costs at most memory or a reallocation.
    out.reserve(size_t(src.size() / 4));
    int line = 1, col = 1;
    qsizetype i = 0;
    const qsizetype n = src.size();
    // Moves i together with line and col, and stops at the end of the text. Changing i in any
    // other way would make the positions in later error messages wrong.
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
    // Operators are tried longest first. If the two-character table came before this one, "a >>=
    // 1" would be cut into ">>" and "=" and no longer be a compound assignment.
    static const char *const ops3[] = {"===", "!==", "<<=", ">>="};
    static const char *const ops2[] = {"==", "!=", "<=", ">=", "&&", "||", "++", "--", "+=", "-=", "*=",
                                       "/=", "%=", "&=", "|=", "^=", "<<", ">>", "::", "->"};
    while (i < n) {
        const QChar ch = src[i];
        if (ch.isSpace()) {
            adv(1);
            continue;
        }
        if (ch == u'/' && i + 1 < n && src[i + 1] == u'/') {
            while (i < n && src[i] != u'\n')
                adv(1);
            continue;
        }
        if (ch == u'/' && i + 1 < n && src[i + 1] == u'*') {
            const SrcPos start{unit, line, col};
            adv(2);
            while (i < n && !(src[i] == u'*' && i + 1 < n && src[i + 1] == u'/'))
                adv(1);
            if (i >= n)
                b.error(QStringLiteral("Unterminated comment"), start);
            adv(2);
            continue;
        }
        Tok t;
        // Taken before any character of the token is consumed, so errors point at its first
        // character.
        t.pos = {unit, line, col};
        if (ch.isLetter() || ch == u'_') {
            qsizetype j = i;
            while (j < n && (src[j].isLetterOrNumber() || src[j] == u'_'))
                ++j;
            t.k = K::Ident;
            t.text = src.mid(i, j - i);
            adv(j - i);
            out.push_back(std::move(t));
            continue;
        }
        // A dot directly followed by a digit also begins a number, so ".5" is one Float token and
        // not the operator "." followed by 5.
        if (ch.isDigit() || (ch == u'.' && i + 1 < n && src[i + 1].isDigit())) {
            qsizetype j;
            if (ch == u'0' && i + 1 < n && (src[i + 1] == u'x' || src[i + 1] == u'X')) {
                t.k = K::Int;
                j = detail::scanHexDigits(b, src, i + 2, t.pos, t.i);
            } else {
                detail::NumberLiteral num;
                j = detail::scanDecimal(b, src, i, true, t.pos, num);
                t.k = num.isFloat ? K::Float : K::Int;
                t.i = num.i;
                t.f = num.f;
            }
            adv(j - i);
            out.push_back(std::move(t));
            continue;
        }
        // Both quote marks make a string in both dialects, so 'a' in C++Script is a text of one
        // character. The other quote mark may stand inside unescaped.
        if (ch == u'"' || ch == u'\'') {
            const QChar q = ch;
            adv(1);
            QString s;
            for (;;) {
                // A bare line break ends the search for the closing quote, so a forgotten quote is
                // reported at its own string and does not swallow the lines below.
                if (i >= n || src[i] == u'\n')
                    b.error(QStringLiteral("Unterminated string"), t.pos);
                const QChar c = src[i];
                if (c == q) {
                    adv(1);
                    break;
                }
                // A backslash as the very last character of the text has nothing to escape; it is
                // added as it stands, and the next pass reports the unterminated string.
                if (c == u'\\' && i + 1 < n) {
                    const QChar e = src[i + 1];
                    adv(2);
                    switch (e.unicode()) {
                    case 'n': s += u'\n'; break;
                    case 'r': s += u'\r'; break;
                    case 't': s += u'\t'; break;
                    case '0': s += QChar(0); break;
                    // Takes exactly two characters: "\x41B" gives "A" followed by "B". If they do
                    // not read as a hexadecimal number, or fewer than two are left, the x itself
                    // is added and the following characters are read normally.
                    case 'x': {
                        if (i + 2 <= n) {
                            bool ok = false;
                            const int v = src.mid(i, 2).toInt(&ok, 16);
                            if (ok) {
                                s += QChar(v);
                                adv(2);
                                break;
                            }
                        }
                        s += e;
                        break;
                    }
                    case 'u': {
                        if (i + 4 <= n) {
                            bool ok = false;
                            const int v = src.mid(i, 4).toInt(&ok, 16);
                            if (ok) {
                                s += QChar(v);
                                adv(4);
                                break;
                            }
                        }
                        s += e;
                        break;
                    }
                    // Any other escaped character stands for itself, which is how a quote mark or
                    // a backslash gets into a string.
                    default: s += e; break;
                    }
                    continue;
                }
                s += c;
                adv(1);
            }
            t.k = K::Str;
            t.text = s;
            out.push_back(std::move(t));
            continue;
        }
        t.k = K::Op;
        bool found = false;
        const QStringView rest = QStringView(src).mid(i);
        for (const char *op : ops3)
            if (rest.startsWith(QLatin1String(op))) {
                t.text = QString::fromLatin1(op);
                found = true;
                break;
            }
        if (!found)
            for (const char *op : ops2)
                if (rest.startsWith(QLatin1String(op))) {
                    t.text = QString::fromLatin1(op);
                    found = true;
                    break;
                }
        // Last resort after the longer operators: a single character, which must be in this list
        // or the text is refused.
        if (!found) {
            static const QString single = QStringLiteral("+-*/%<>=!&|^~?:;,.()[]{}#");
            if (!single.contains(ch))
                b.error(QStringLiteral("Syntax error: unexpected '%1'").arg(ch), t.pos);
            t.text = ch;
        }
        // Uses the length of the operator just found, so ">>=" moves three characters and "+" one.
        adv(t.text.size());
        out.push_back(std::move(t));
    }
    // The token list therefore ends with End even for an empty text. cur(), peek() and next() rely
    // on that last token to stay inside the vector.
    Tok end;
    end.pos = {unit, line, col};
    out.push_back(end);
    return out;
}

// C++ type names that differ from the engine's.
QString engineTypeName(const QString &name)
{
    // Keys are in capitals because the name is converted before the search, so "int" and "Int"
    // both give "Integer". A name that is not listed comes back unchanged, which lets callers pass
    // any identifier through here.
    static const QHash<QString, QString> map = {
        {"INT", "Integer"},     {"LONG", "Int64"},    {"SHORT", "SmallInt"},  {"UNSIGNED", "Cardinal"},
        {"FLOAT", "Double"},    {"BOOL", "Boolean"},  {"VOID", "Variant"},   {"STRING", "String"},
        {"ANSISTRING", "String"}, {"VARIANT", "Variant"}, {"CHAR", "Char"},
    };
    return map.value(name.toUpper(), name);
}

// ---- parser -------------------------------------------------------------------------

class Parser
{
public:
    // The whole text is cut into tokens here, so an unterminated string at the very end is
    // reported before any statement is parsed.
    Parser(ScriptBinder &b, const QString &text, int unit, bool cpp)
        : m_b(b), m_toks(lex(b, text, unit)), m_unit(unit), m_cpp(cpp)
    {
    }

    void program()
    {
        // Must come before the main loop: a statement near the top may call a function defined
        // further down, and designator() rejects a name the binder does not know.
        predeclare();
        auto main = std::make_unique<BlockStmt>();
        main->pos = cur().pos;
        while (!at(K::End)) {
            if (isOp("#")) {
                directive();
                continue;
            }
            if (!m_cpp && isWord("import")) {
                next();
                // A module that cannot be read is reported at the word "import" (taken before
                // the name is read: the order in which arguments are evaluated is the compiler's).
                const SrcPos importPos = prev().pos;
                useUnit(expectString(), importPos);
                acceptOp(";");
                continue;
            }
            if (functionStart()) {
                functionDef();
                continue;
            }
            // Null means there is nothing to run, as for ";" or a declaration without an initial
            // value.
            StmtPtr s = statement();
            if (s)
                main->body.push_back(std::move(s));
        }
        // Just the outermost program text may fill main, and just once. Statements at the top
        // level of an included unit are added to inits instead, after those of any unit that
        // finished parsing before it.
        Program *p = m_b.program();
        if (m_unit == 0 && m_b.currentUnit == 0 && !p->main)
            p->main = std::move(main);
        else
            p->inits.push_back(std::move(main));
        QString missing;
        // Can be asked only now that the whole text is read: a declaration ending in ";" may be
        // followed by its body anywhere below.
        if (!m_b.finishCheck(&missing))
            m_b.error(QStringLiteral("Unsatisfied forward declaration: '%1'").arg(missing), cur().pos);
    }

    ExprPtr expressionOnly()
    {
        // One expression with an optional ";" is the whole text; anything left over, as in "a b",
        // is an error and not silently ignored.
        ExprPtr e = expr();
        acceptOp(";");
        if (!at(K::End))
            unexpected();
        return e;
    }

    // Current nesting depth, handed to the NestingGuard objects. It is public because useUnit()
    // sets the starting value of the parser it creates for another unit.
    int m_depth = 0;

private:
    // ---- tokens ----
    const Tok &cur() const { return m_toks[m_pos]; }
    // Looking past the end gives the End token again, so callers may test peek(2) without checking
    // how many tokens remain.
    const Tok &peek(size_t k = 1) const { return m_toks[std::min(m_pos + k, m_toks.size() - 1)]; }
    // At the first token there is no previous one, and the first token itself is returned.
    const Tok &prev() const { return m_toks[m_pos ? m_pos - 1 : 0]; }
    void next()
    {
        // Stays on End once it is reached, so a loop that calls next() must test for End itself or
        // it will not finish.
        if (m_pos + 1 < m_toks.size())
            ++m_pos;
    }
    bool at(K k) const { return cur().k == k; }
    // The kind is checked as well as the text, otherwise the string "(" would pass for a
    // parenthesis.
    bool isOp(const char *op) const { return cur().k == K::Op && cur().text == QLatin1String(op); }
    bool isWord(const char *w) const
    {
        // The comparison respects case: "If" is an ordinary identifier here, not the keyword.
        return cur().k == K::Ident && cur().text == QLatin1String(w);
    }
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
    static QString shown(const Tok &t)
    {
        // For messages only. Numbers are printed from their value, so a stray 0x10 is shown as 16.
        switch (t.k) {
        case K::End: return QStringLiteral("end of file");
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
    void expectOp(const char *op)
    {
        if (!acceptOp(op)) {
            if (at(K::End))
                m_b.error(QStringLiteral("'%1' expected but end of file found").arg(QLatin1String(op)), cur().pos);
            m_b.error(QStringLiteral("'%1' expected but '%2' found").arg(QLatin1String(op), shown(cur())), cur().pos);
        }
    }
    // The ";" after a statement. JScript also ends a statement at a line break,
    // before "}" and at the end of the text.
    void endStatement()
    {
        if (acceptOp(";"))
            return;
        if (!m_cpp && (isOp("}") || at(K::End) || cur().pos.line > prev().pos.line))
            return;
        // Reached when no ending was found; the call is made for its error message. In JScript "a
        // = 1 b = 2" on one line ends up here, while the same text on two lines passes.
        expectOp(";");
    }
    bool statementEndsHere() const
    {
        // The same test as endStatement() but without consuming or failing; the two must stay in
        // step. returnStmt() uses it, so JScript's "return" followed by a line break returns no
        // value, even if an expression stands on the next line.
        if (isOp(";"))
            return true;
        return !m_cpp && (isOp("}") || at(K::End) || cur().pos.line > prev().pos.line);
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

    static bool isKeyword(const QString &w)
    {
        // One list for both dialects, so "var" and "function" are no names in C++Script either.
        // "nil" is absent because primary() handles it separately.
        static const QSet<QString> words = {"if", "else", "while", "do", "for", "switch", "case", "default",
                                            "break", "continue", "return", "try", "catch", "finally", "throw",
                                            "new", "delete", "var", "const", "function", "true", "false", "null"};
        return words.contains(w);
    }

    // ---- types (C++Script) ----
    // A type name at the cursor: "void", a built-in or registered type or a class.
    bool isTypeName(const Tok &t) const
    {
        if (t.k != K::Ident || isKeyword(t.text))
            return false;
        if (t.text == QLatin1String("void"))
            return true;
        // What the binder knows under this name decides first. A variable or function hides a type
        // of the same name, so a line beginning with it is parsed as a statement and not as a
        // declaration.
        const QString n = engineTypeName(t.text);
        const ScriptBinder::Sym s = m_b.lookup(n);
        if (s.kind == ScriptBinder::Sym::Type || s.kind == ScriptBinder::Sym::Class)
            return true;
        if (s.kind != ScriptBinder::Sym::None)
            return false;
        bool known = false;
        // The binder has nothing under this name, so the types registered with the script engine
        // are asked last.
        m_b.script()->typeKindOf(n, &known);
        return known;
    }
    TypeRef typeAt(const SrcPos &pos)
    {
        const QString n = engineTypeName(expectIdent());
        return m_b.typeByName(n, pos);
    }
    // "[n]" or "[n][m]" after a declared name: a static array from 0.
    TypeRef arraySuffix(TypeRef elem)
    {
        if (!isOp("["))
            return elem;
        // Each pair of brackets adds one dimension: "b[10]" gets the bounds 0 to 9 and "b[2][3]"
        // gets 0 to 1 and 0 to 2. The size must be a constant expression. Zero is accepted and
        // gives the empty range 0 to -1. The upper limit applies to each dimension separately.
        TypeRef t;
        t.kind = TypeKind::Array;
        t.name = QStringLiteral("array");
        while (acceptOp("[")) {
            const SrcPos p = cur().pos;
            const Value v = constValue(expr(), p);
            const qint64 count = toInt(v);
            if (count < 0 || count > 50'000'000)
                m_b.error(QStringLiteral("Invalid array bounds"), p);
            t.bounds.push_back({0, count - 1});
            expectOp("]");
        }
        if (t.bounds.size() > 2)
            m_b.error(QStringLiteral("Arrays have at most two dimensions"), cur().pos);
        t.elem = std::make_shared<TypeRef>(elem);
        return t;
    }

    // Takes over the expression, which is destroyed once its value is known.
    Value constValue(ExprPtr e, const SrcPos &pos) { return m_b.constantValue(*e, pos); }

    // ---- functions ----
    bool functionStart() const
    {
        if (!m_cpp)
            return isWord("function") && peek().k == K::Ident;
        // Three tokens are needed to tell "int f(" from "int f = 1". declarationStart() tests the
        // opposite of the last one, so both must change together.
        return isTypeName(cur()) && peek().k == K::Ident && peek(2).k == K::Op && peek(2).text == QLatin1String("(");
    }

    // What stands before the body or ";" of a function. JScript has no "void", so isFunction keeps
    // its default there and any JScript function may return a value.
    struct Header
    {
        QString name;
        bool isFunction = true;
        std::vector<ParamDef> params;
        TypeRef result;
        SrcPos pos;
    };

    Header header()
    {
        // Leaves the cursor behind ")", where the caller looks for "{" or ";". For a function with
        // a body the same tokens go through here twice, first from predeclare() and then from
        // functionDef().
        Header h;
        h.pos = cur().pos;
        if (!m_cpp) {
            next();   // function
            h.name = expectIdent();
        } else {
            const bool isVoid = isWord("void");
            // For "void" the word is skipped below and the result type left at its default; any
            // other type is read by typeAt(), which moves the cursor itself.
            h.result = isVoid ? TypeRef() : typeAt(cur().pos);
            if (isVoid)
                next();
            h.isFunction = !isVoid;
            h.name = expectIdent();
        }
        expectOp("(");
        if (!acceptOp(")")) {
            do {
                ParamDef p;
                if (m_cpp) {
                    if (acceptWord("const"))
                        p.isConst = true;
                    p.type = typeAt(cur().pos);
                    if (acceptOp("&"))
                        p.byRef = true;
                } else if (acceptWord("var")) {
                    // In JScript the word "var" before a parameter passes it by reference, the
                    // counterpart of "&" in C++Script.
                    p.byRef = true;
                }
                p.name = expectIdent();
                if (acceptOp("=")) {
                    const SrcPos dp = cur().pos;
                    // Defaults are computed once, at compile time, so they cannot depend on
                    // variables or calls.
                    p.def = constValue(expr(), dp);
                    p.hasDefault = true;
                }
                h.params.push_back(std::move(p));
            } while (acceptOp(","));
            expectOp(")");
        }
        return h;
    }

    // Declares every function of the text first, so calls may precede definitions.
    void predeclare()
    {
        // The cursor is put back at the end, since program() has to read the same tokens again.
        const size_t saved = m_pos;
        // Counts open brackets of all three kinds, so that something inside a body or an argument
        // list is not taken for a function at the top level.
        int depth = 0;
        while (!at(K::End)) {
            if (isOp("{") || isOp("(") || isOp("[")) {
                ++depth;
                next();
                continue;
            }
            if (isOp("}") || isOp(")") || isOp("]")) {
                --depth;
                next();
                continue;
            }
            if (depth == 0 && functionStart()) {
                // A header may fail here and still compile later: in "int f(int a = N)" the
                // constant N may be declared by the text itself, and no declaration has been
                // processed yet.
                try {
                    Header h = header();
                    // Headers that end in ";" are left to functionDef().
                    if (isOp("{")) {
                        const ScriptBinder::Sym s = m_b.lookup(h.name);
                        // A level 0 function that is declared but has no body yet is left alone,
                        // so an earlier forward declaration is not made a second time.
                        if (s.kind != ScriptBinder::Sym::Func || s.level != 0 || s.fn->defined)
                            m_b.declareFunction(h.name, h.isFunction, std::move(h.params), h.result, h.pos, true);
                    }
                } catch (const CompileError &) {
                    // reported again when the definition is compiled
                }
                // No next() here: header() has moved past at least one token, so the loop makes
                // progress, and the "{" it stops at still has to be counted by depth.
                continue;
            }
            next();
        }
        m_pos = saved;
    }

    void functionDef()
    {
        detail::NestingGuard d(m_depth, m_b, cur().pos);
        // A current function means that this text is being compiled inside another function's
        // body.
        if (m_b.current())
            m_b.error(QStringLiteral("Nested functions are not allowed"), cur().pos);
        Header h = header();
        if (acceptOp(";")) {
            // A header with ";" promises a body. If none follows, finishCheck() at the end of
            // program() finds it.
            m_b.declareFunction(h.name, h.isFunction, std::move(h.params), h.result, h.pos, true);
            return;
        }
        FunctionDef *fn = m_b.declareFunction(h.name, h.isFunction, std::move(h.params), h.result, h.pos, false);
        // Set by an earlier body of the same function, so a second body stops here. Only h.params
        // was moved away above; h.name and h.pos are still valid for the message.
        if (fn->defined)
            m_b.error(QStringLiteral("Identifier redeclared: '%1'").arg(h.name), h.pos);
        fn->defined = true;
        // The body must be parsed between enterFunction() and leaveFunction(): returnStmt() asks
        // the binder for the current function to check and type the returned value.
        m_b.enterFunction(fn);
        fn->body = block();
        shapeRoutineBody(fn->body);
        m_b.leaveFunction();
    }

    // ---- units ----
    void directive()
    {
        // The position of "#", so a unit that cannot be loaded or an unknown directive is reported
        // there and not at the name behind it.
        const SrcPos pos = cur().pos;
        next();
        const QString word = expectIdent();
        if (word == QLatin1String("include")) {
            QString name;
            if (at(K::Str)) {
                name = cur().text;
                next();
            } else if (acceptOp("<")) {
                // The name between the angle brackets was cut into tokens and is joined again from
                // their texts, so "<my.unit>" becomes "my.unit" and blanks inside it are lost.
                while (!isOp(">") && !at(K::End)) {
                    name += cur().text;
                    next();
                }
                expectOp(">");
            } else {
                unexpected();
            }
            useUnit(name, pos);
            return;
        }
        if (word == QLatin1String("language")) {
            // The word after "#language" is skipped without effect; the dialect is already fixed
            // by m_cpp.
            if (at(K::Ident))
                next();
            return;
        }
        m_b.error(QStringLiteral("Unknown directive: '#%1'").arg(word), pos);
    }

    void useUnit(const QString &name, const SrcPos &pos)
    {
        m_b.useUnit(name, pos, [this](const QString &text, int unit) {
            // The unit gets its own parser with its own tokens but shares the binder, and is read
            // in the dialect of the text that names it.
            Parser sub(m_b, text, unit, m_cpp);
            // Each level of inclusion starts ten deeper, so a long chain of units uses up the
            // nesting allowance along with the statements inside them.
            sub.m_depth = m_depth + 10;
            sub.program();
        });
    }

    // ---- statements ----
    std::unique_ptr<BlockStmt> block()
    {
        const SrcPos pos = cur().pos;
        expectOp("{");
        auto b = std::make_unique<BlockStmt>();
        b->pos = pos;
        while (!isOp("}")) {
            // At the end of the text "}" can no longer come; the check names the missing end
            // instead of letting statement() fail on the End token.
            if (at(K::End))
                unexpected();
            StmtPtr s = statement();
            if (s)
                b->body.push_back(std::move(s));
        }
        next();
        return b;
    }

    // A statement as the body of a loop or branch: always a block.
    std::unique_ptr<BlockStmt> asBlock(StmtPtr s)
    {
        // An existing block is passed on rather than wrapped again. release() comes before the new
        // owner is made, so the block does not have two owners.
        if (auto *blk = dynamic_cast<BlockStmt *>(s.get())) {
            s.release();
            return std::unique_ptr<BlockStmt>(blk);
        }
        // An empty statement gives an empty block, not null. CForStmt::exec and SwitchStmt::exec
        // call their bodies without a null test and depend on this.
        auto b = std::make_unique<BlockStmt>();
        if (s) {
            b->pos = s->pos;
            b->body.push_back(std::move(s));
        }
        return b;
    }

    // const int A = 1;  /  const A = 1;  A value that needs variables or calls
    // ("const t = g + 1") is computed where the declaration stands, into a variable
    // that nothing may assign afterwards.
    StmtPtr constDeclaration()
    {
        next();
        TypeRef type;
        // The type is optional in C++Script: in "const A = 1" the name is followed by "=", not by
        // another identifier, so A is not taken for a type.
        if (m_cpp && isTypeName(cur()) && peek().k == K::Ident)
            type = typeAt(cur().pos);
        auto blk = std::make_unique<BlockStmt>();
        do {
            const SrcPos cp = cur().pos;
            const QString name = expectIdent();
            expectOp("=");
            ExprPtr init = expr();
            // "const int A = 2 * 3" becomes a constant known to the compiler and leaves no
            // statement. "const t = g + 1" becomes a read-only variable and an assignment that
            // runs in its place.
            if (init->foldable()) {
                Value v = constValue(std::move(init), cp);
                if (type.kind != TypeKind::Variant && type.kind != TypeKind::Array)
                    v = coerce(type.kind, v);
                m_b.declareConst(name, v, cp);
                // Continues with the test of the do loop, so a comma still leads to the next name.
                continue;
            }
            // The initial value was parsed before this declaration, so a name used in it refers to
            // whatever was visible earlier and not to the new variable. The last argument makes
            // the variable read-only.
            auto a = std::make_unique<AssignStmt>(m_b.declareVar(name, type, cp, true), std::move(init));
            a->pos = cp;
            m_b.markExecutable(cp);
            blk->body.push_back(std::move(a));
        } while (acceptOp(","));
        endStatement();
        if (blk->body.empty())
            return nullptr;
        if (blk->body.size() == 1)
            return std::move(blk->body.front());
        return blk;
    }

    bool declarationStart() const
    {
        if (!m_cpp)
            return isWord("var");
        // "int f(" is excluded because it starts a function; functionStart() takes that form at
        // the top level.
        return isTypeName(cur()) && peek().k == K::Ident && !(peek(2).k == K::Op && peek(2).text == QLatin1String("("));
    }

    // var a = 1, b;  /  int a = 1, b[10];
    StmtPtr declaration()
    {
        const SrcPos pos = cur().pos;
        TypeRef base;
        if (m_cpp)
            base = typeAt(pos);
        else
            next();
        // Collects the assignments of the initial values; the names themselves are declared while
        // parsing. The closing ";" is left to the caller because forStmt() uses this method too.
        auto blk = std::make_unique<BlockStmt>();
        blk->pos = pos;
        do {
            const SrcPos np = cur().pos;
            const QString name = expectIdent();
            // The brackets belong to one name, not to the list: in "int a, b[10]" a stays a plain
            // integer.
            const TypeRef type = m_cpp ? arraySuffix(base) : base;
            ExprPtr var;
            const ScriptBinder::Sym s = m_b.lookup(name);
            if (!m_cpp && s.kind == ScriptBinder::Sym::Var && s.level == m_b.level() && !s.readOnly)
                var = m_b.varExpr(s);   // "var" repeated in one function names the same variable
            else
                var = m_b.declareVar(name, type, np);
            if (acceptOp("=")) {
                // Here the variable already exists when its initial value is parsed, unlike in
                // constDeclaration(), so "var a = a" reads the new variable or the one being named
                // again.
                ExprPtr init = expr();
                auto a = std::make_unique<AssignStmt>(std::move(var), std::move(init));
                a->pos = np;
                m_b.markExecutable(np);
                blk->body.push_back(std::move(a));
            }
        } while (acceptOp(","));
        if (blk->body.empty())
            return nullptr;
        if (blk->body.size() == 1)
            return std::move(blk->body.front());
        return blk;
    }

    StmtPtr statement()
    {
        const SrcPos pos = cur().pos;
        detail::NestingGuard d(m_depth, m_b, pos);
        StmtPtr s;
        if (isOp("{"))
            return block();
        // A lone ";" has no tree. Callers must accept null or pass the result through asBlock().
        if (acceptOp(";"))
            return nullptr;
        if (isWord("const"))
            return constDeclaration();
        if (declarationStart()) {
            s = declaration();
            endStatement();
            return s;
        }
        if (cur().k == K::Ident) {
            // Refers to a token inside m_toks, which does not change after the constructor, so w
            // keeps its word even after next() has moved the cursor.
            const QString &w = cur().text;
            if (w == QLatin1String("if"))
                s = ifStmt();
            else if (w == QLatin1String("while"))
                s = whileStmt();
            else if (w == QLatin1String("do"))
                s = doStmt();
            else if (w == QLatin1String("for"))
                s = forStmt();
            else if (w == QLatin1String("switch"))
                s = switchStmt();
            else if (w == QLatin1String("try"))
                s = tryStmt();
            else if (w == QLatin1String("break") || w == QLatin1String("continue")) {
                const bool isBreak = w == QLatin1String("break");
                // "break" may leave a loop or a switch, but "continue" needs a loop. Inside a
                // switch that stands in a loop it is allowed, and SwitchStmt::exec passes it on to
                // that loop.
                if (isBreak ? (m_loops == 0 && m_switches == 0) : m_loops == 0)
                    m_b.error(QStringLiteral("%1 outside a loop").arg(w), pos);
                next();
                endStatement();
                s = std::make_unique<JumpStmt>(isBreak ? Flow::Break : Flow::Continue);
            } else if (w == QLatin1String("return")) {
                s = returnStmt();
            } else if (w == QLatin1String("throw")) {
                next();
                auto r = std::make_unique<RaiseStmt>();
                if (!isOp(";"))
                    r->e = expr();
                endStatement();
                s = std::move(r);
            } else if (w == QLatin1String("delete")) {
                next();
                // "delete list;" is compiled as the method call "list.Free()". The member node is
                // built by hand with the name in capitals for the search and the usual spelling
                // for display; hasArgs marks it as a call with an empty argument list.
                auto m = std::make_unique<MemberExpr>();
                m->pos = pos;
                m->obj = expr();
                m->name = QStringLiteral("FREE");
                m->shownName = QStringLiteral("Free");
                m->hasArgs = true;
                endStatement();
                s = std::make_unique<ExprStmt>(std::move(m));
            }
        }
        if (!s) {
            s = simpleStatement();
            endStatement();
        }
        // Sets the position for all the branches above, which therefore need not do it. Blocks,
        // constants and declarations have returned earlier, the last two possibly with null.
        s->pos = pos;
        m_b.markExecutable(pos);
        return s;
    }

    // assignment, compound assignment, ++/--, or a call
    StmtPtr simpleStatement()
    {
        const SrcPos pos = cur().pos;
        if (isOp("++") || isOp("--")) {
            const bool inc = isOp("++");
            next();
            ExprPtr target = unary();
            return incDec(std::move(target), inc, pos);
        }
        // Assignment exists only as a statement, not as an expression, so "if (a = 1)" and "a = b
        // = 1" are syntax errors. unary() reads a target or a call and stops before a binary
        // operator. The end of the statement is left to the caller, since forStmt() separates
        // these with commas.
        ExprPtr lhs = unary();
        if (isOp("++") || isOp("--")) {
            const bool inc = isOp("++");
            next();
            return incDec(std::move(lhs), inc, pos);
        }
        static const QHash<QString, BinOp> compound = {{"+=", BinOp::Add}, {"-=", BinOp::Sub}, {"*=", BinOp::Mul},
                                                       {"/=", BinOp::Div}, {"%=", BinOp::Mod}, {"&=", BinOp::And},
                                                       {"|=", BinOp::Or},  {"^=", BinOp::Xor}, {"<<=", BinOp::Shl},
                                                       {">>=", BinOp::Shr}};
        if (at(K::Op) && compound.contains(cur().text)) {
            const BinOp op = dialectOp(compound.value(cur().text));
            next();
            // A second copy of the target for reading: "x *= 2 + 3" becomes "x = x * (2 + 3)". The
            // right side is parsed as a whole expression and so needs no parentheses.
            ExprPtr read = m_b.compoundTarget(*lhs, pos);
            auto sum = dialectBinary(op, std::move(read), expr());
            sum->pos = pos;
            return makeAssign(std::move(lhs), std::move(sum));
        }
        if (acceptOp("=")) {
            // Checked before the right side is parsed, so "f() = x" is reported at its start.
            if (!lhs->isLValue())
                m_b.error(QStringLiteral("Left side cannot be assigned to"), pos);
            return makeAssign(std::move(lhs), expr());
        }
        return std::make_unique<ExprStmt>(std::move(lhs));
    }

    StmtPtr incDec(ExprPtr target, bool inc, const SrcPos &pos)
    {
        if (!target->isLValue())
            m_b.error(QStringLiteral("Variable required"), pos);
        // Only a target that copyOfVariable() can duplicate is accepted; a null result gives the
        // same message as a target that cannot be assigned.
        ExprPtr read = ScriptBinder::copyOfVariable(target.get());
        if (!read)
            m_b.error(QStringLiteral("Variable required"), pos);
        // Add is used directly and not through dialectOp(), so "i++" is a numeric addition in
        // JScript too. forStmt() looks for exactly this operator when it recognises a counting
        // loop.
        auto sum = dialectBinary(inc ? BinOp::Add : BinOp::Sub, std::move(read), std::make_unique<ConstExpr>(vInt(1)));
        sum->pos = pos;
        return std::make_unique<AssignStmt>(std::move(target), std::move(sum));
    }

    ExprPtr parenCond()
    {
        expectOp("(");
        ExprPtr c = expr();
        expectOp(")");
        return c;
    }

    StmtPtr ifStmt()
    {
        next();
        auto s = std::make_unique<IfStmt>();
        s->cond = parenCond();
        s->then = statement();
        // The inner statement() has already taken any "else" that follows it, so "else" belongs to
        // the nearest "if". Either branch may be null for a lone ";".
        if (acceptWord("else"))
            s->els = statement();
        return s;
    }

    StmtPtr whileStmt()
    {
        next();
        auto s = std::make_unique<WhileStmt>();
        s->cond = parenCond();
        // The count is raised only around the body, which is where "break" and "continue" may
        // stand.
        ++m_loops;
        s->body = statement();
        --m_loops;
        return s;
    }

    StmtPtr doStmt()
    {
        next();
        auto s = std::make_unique<RepeatStmt>();
        ++m_loops;
        s->body = asBlock(statement());
        --m_loops;
        if (!acceptWord("while"))
            m_b.error(QStringLiteral("'while' expected but '%1' found").arg(shown(cur())), cur().pos);
        const SrcPos cp = cur().pos;
        // RepeatStmt ends when its condition becomes true, whereas "do ... while (c)" goes on
        // while c is true, so the condition is wrapped in Not.
        auto notCond = std::make_unique<UnaryExpr>(UnaryExpr::Not, parenCond());
        notCond->pos = cp;
        s->cond = std::move(notCond);
        endStatement();
        return s;
    }

    StmtPtr forStmt()
    {
        next();
        auto s = std::make_unique<CForStmt>();
        expectOp("(");
        if (!isOp(";")) {
            if (declarationStart()) {
                s->init = declaration();
            } else {
                // Covers "i = 0, j = 5" without a declaration; the comma separates statements
                // here, since expr() knows no comma operator.
                auto init = std::make_unique<BlockStmt>();
                do {
                    const SrcPos ip = cur().pos;
                    StmtPtr st = simpleStatement();
                    st->pos = ip;
                    init->body.push_back(std::move(st));
                } while (acceptOp(","));
                s->init = std::move(init);
            }
        }
        expectOp(";");
        // A missing condition stays null, which CForStmt::exec treats as true.
        if (!isOp(";"))
            s->cond = expr();
        expectOp(";");
        if (!isOp(")")) {
            auto step = std::make_unique<BlockStmt>();
            do {
                const SrcPos sp = cur().pos;
                StmtPtr st = simpleStatement();
                st->pos = sp;
                step->body.push_back(std::move(st));
            } while (acceptOp(","));
            // Recognises a single step of the form v = v + constant or v = v - constant, so that
            // exec can add to the counter directly. "i++" takes this form in both dialects.
            // JScript's "i += 2" does not, because dialectOp() turns its operator into JsAdd.
            // Steps that do not match still run as ordinary statements.
            if (step->body.size() == 1)
                if (auto *a = dynamic_cast<AssignStmt *>(step->body.front().get()))
                    if (auto *sum = dynamic_cast<BinaryExpr *>(a->rhs.get());
                        sum && (sum->op == BinOp::Add || sum->op == BinOp::Sub) && sum->r->isConst()) {
                        Context c(m_b.script(), m_b.script()->globals());
                        const Value d = sum->r->eval(c);
                        auto *lv = dynamic_cast<LocalVar *>(a->lhs.get());
                        auto *gv = dynamic_cast<GlobalVar *>(a->lhs.get());
                        auto *rl = dynamic_cast<LocalVar *>(sum->l.get());
                        auto *rg = dynamic_cast<GlobalVar *>(sum->l.get());
                        // The variable read must be the one written: the same slot and, for
                        // locals, the same number of frames up. "i = j + 1" has to run as written.
                        const bool same = (lv && rl && lv->up == rl->up && lv->slot == rl->slot)
                                          || (gv && rg && gv->slot == rg->slot);
                        // Counters of other kinds keep the ordinary step, because the quick one
                        // stores a plain 32-bit integer without converting it to the variable's
                        // type.
                        const bool intKind = (lv && (isWideIntKind(lv->kind) || lv->kind == TypeKind::Variant))
                                             || (gv && (isWideIntKind(gv->kind) || gv->kind == TypeKind::Variant));
                        if (same && intKind && d.isInt32() && d.int32Value() > -1000000 && d.int32Value() < 1000000) {
                            s->countVar = ScriptBinder::copyOfVariable(a->lhs.get());
                            // One signed amount covers both directions: "i++" gives 1 and "i -= 2"
                            // gives -2. The range tested above keeps the negation from
                            // overflowing.
                            s->countBy = sum->op == BinOp::Add ? d.int32Value() : -d.int32Value();
                            auto *cb = dynamic_cast<BinaryExpr *>(s->cond.get());
                            // A condition qualifies if it has a constant on the right and one of
                            // these five operators; the counter itself must stand on the left. The
                            // cast also gives null when the loop has no condition.
                            if (cb && cb->r->isConst()
                                && (cb->op == BinOp::Lt || cb->op == BinOp::Le || cb->op == BinOp::Gt
                                    || cb->op == BinOp::Ge || cb->op == BinOp::Ne)) {
                                auto *cl = dynamic_cast<LocalVar *>(cb->l.get());
                                auto *cg = dynamic_cast<GlobalVar *>(cb->l.get());
                                const Value lim = cb->r->eval(c);
                                if (lim.isInt32()
                                    && ((lv && cl && cl->up == lv->up && cl->slot == lv->slot)
                                        || (gv && cg && cg->slot == gv->slot))) {
                                    // For "for (i = 0; i < 10; i++)" the result is countBy 1,
                                    // condOp Lt and condLimit 10, and exec can compare without
                                    // evaluating the condition tree.
                                    s->countCond = true;
                                    s->condOp = cb->op;
                                    s->condLimit = lim.int32Value();
                                }
                            }
                        }
                    }
            // Kept even for a counting loop: exec falls back to it when the counter holds no
            // 32-bit integer or would leave that range.
            s->step = std::move(step);
        }
        expectOp(")");
        ++m_loops;
        s->body = asBlock(statement());
        --m_loops;
        return s;
    }

    StmtPtr switchStmt()
    {
        next();
        auto s = std::make_unique<SwitchStmt>();
        s->sel = parenCond();
        expectOp("{");
        ++m_switches;
        while (!acceptOp("}")) {
            if (acceptWord("case")) {
                SwitchStmt::Label l;
                l.value = expr();
                // A label stores the index of the statement it leads to. In "case 1: case 2: a();
                // break; case 3: b();" the first two labels start at 0 and the third at 2, which
                // is what makes cases share code and fall through.
                l.start = s->body.size();
                expectOp(":");
                s->labels.push_back(std::move(l));
            } else if (acceptWord("default")) {
                expectOp(":");
                // A null value marks "default"; it may stand between other labels.
                s->labels.push_back({nullptr, s->body.size()});
            } else {
                if (s->labels.empty())
                    m_b.error(QStringLiteral("'case' expected but '%1' found").arg(shown(cur())), cur().pos);
                // Without a closing "}" the loop would otherwise go on to parse a statement at the
                // end of the text.
                if (at(K::End))
                    unexpected();
                StmtPtr st = statement();
                if (st)
                    s->body.push_back(asBlock(std::move(st)));
            }
        }
        --m_switches;
        return s;
    }

    StmtPtr returnStmt()
    {
        const SrcPos pos = cur().pos;
        next();
        auto r = std::make_unique<ReturnStmt>();
        if (!statementEndsHere()) {
            FunctionDef *fn = m_b.current();
            if (!fn || !fn->isFunction)
                m_b.error(QStringLiteral("Return with a value outside a function"), pos);
            // Slot 0 of the running function's own frame holds its result, so "return x" is stored
            // as an assignment to that slot followed by leaving the function.
            auto res = std::make_unique<LocalVar>(0, 0, fn->result.kind);
            res->pos = pos;
            r->assign = std::make_unique<AssignStmt>(std::move(res), expr());
            r->assign->pos = pos;
        }
        endStatement();
        return r;
    }

    StmtPtr tryStmt()
    {
        next();
        auto body = block();
        std::unique_ptr<TryStmt> inner;
        if (acceptWord("catch")) {
            inner = std::make_unique<TryStmt>();
            inner->body = std::move(body);
            inner->hasExcept = true;
            if (acceptOp("(")) {
                const SrcPos vp = cur().pos;
                if (m_cpp && isTypeName(cur()) && peek().k == K::Ident)
                    next();   // catch (Exception e)
                const QString var = expectIdent();
                expectOp(")");
                ExceptHandler h;
                h.cls = m_b.script()->FindClass(QStringLiteral("Exception"));
                if (!h.cls)
                    m_b.error(QStringLiteral("Unknown type: 'Exception'"), vp);
                ExprPtr slot = m_b.exceptionVariable(h);
                // The name lives in this list rather than among the binder's variables, so it is
                // visible only while the catch block is parsed.
                m_excVars.push_back({var, std::move(slot)});
                h.body = block();
                m_excVars.pop_back();
                inner->handlers.push_back(std::move(h));
                // exceptions that are no Exception objects still end up in the block
                // of a catch without a variable
            } else {
                inner->exceptBody = block();
            }
            body.reset();
        }
        if (acceptWord("finally")) {
            // "try ... catch ... finally" becomes two nested statements, the finally part outside.
            // The finally block thus also runs when the catch block itself throws.
            auto fin = std::make_unique<TryStmt>();
            if (inner) {
                auto b = std::make_unique<BlockStmt>();
                b->pos = inner->pos;
                b->body.push_back(std::move(inner));
                fin->body = std::move(b);
            } else {
                fin->body = std::move(body);
            }
            fin->finallyBody = block();
            return fin;
        }
        if (!inner)
            m_b.error(QStringLiteral("'catch' or 'finally' expected but '%1' found").arg(shown(cur())), cur().pos);
        return inner;
    }

    // ---- expressions ----
    ExprPtr expr()
    {
        const SrcPos pos = cur().pos;
        detail::NestingGuard d(m_depth, m_b, pos);
        detail::OperatorCount ops(m_ops);
        ExprPtr c = binaryLevel(0);
        if (isOp("?")) {
            next();
            auto e = std::make_unique<CondExpr>();
            e->pos = pos;
            e->cond = std::move(c);
            // Both branches are full expressions, so "a ? 1 : b ? 2 : 3" groups as "a ? 1 : (b ? 2
            // : 3)".
            e->a = expr();
            expectOp(":");
            e->b = expr();
            return e;
        }
        return c;
    }

    struct OpInfo
    {
        // A higher level binds tighter, from 0 for "||" to 9 for "*", "/" and "%".
        int level;
        BinOp op;
        int kind;   // 0 binary, 1 and-then, 2 or-else
    };

    // "/" truncates integers in C++Script and is always real in JScript; JScript's "+"
    // joins numbers to texts in its own number format.
    BinOp dialectOp(BinOp op) const
    {
        if (op == BinOp::Div)
            return m_cpp ? BinOp::CDiv : BinOp::JsDiv;
        if (op == BinOp::Add && !m_cpp)
            return BinOp::JsAdd;
        return op;
    }

    // A binary operation; JScript counts Booleans among numbers as 1 and 0.
    std::unique_ptr<BinaryExpr> dialectBinary(BinOp op, ExprPtr l, ExprPtr r) const
    {
        auto e = std::make_unique<BinaryExpr>(op, std::move(l), std::move(r));
        e->jsBools = !m_cpp;
        return e;
    }

    bool binaryOp(OpInfo &info) const
    {
        if (!at(K::Op))
            return false;
        // "===" and "!==" mean the same as "==" and "!=", with no separate strict comparison. "&"
        // and "&&" share BinOp::And and differ in kind, which decides whether the right side can
        // be skipped.
        static const QHash<QString, OpInfo> ops = {
            {"||", {0, BinOp::Or, 2}},  {"&&", {1, BinOp::And, 1}}, {"|", {2, BinOp::Or, 0}},
            {"^", {3, BinOp::Xor, 0}},  {"&", {4, BinOp::And, 0}},  {"==", {5, BinOp::Eq, 0}},
            {"!=", {5, BinOp::Ne, 0}},  {"===", {5, BinOp::Eq, 0}}, {"!==", {5, BinOp::Ne, 0}},
            {"<", {6, BinOp::Lt, 0}},   {"<=", {6, BinOp::Le, 0}},  {">", {6, BinOp::Gt, 0}},
            {">=", {6, BinOp::Ge, 0}},  {"<<", {7, BinOp::Shl, 0}}, {">>", {7, BinOp::Shr, 0}},
            {"+", {8, BinOp::Add, 0}},  {"-", {8, BinOp::Sub, 0}},  {"*", {9, BinOp::Mul, 0}},
            {"/", {9, BinOp::Div, 0}},  {"%", {9, BinOp::Mod, 0}}};
        auto it = ops.find(cur().text);
        if (it == ops.end())
            return false;
        info = it.value();
        return true;
    }

    ExprPtr binaryLevel(int level)
    {
        if (level > 9)
            return unary();
        // Operands come from the next tighter level, on the right as well, so equal operators
        // group from the left: "10 - 3 - 2" is built as (10 - 3) - 2 and gives 5.
        ExprPtr l = binaryLevel(level + 1);
        OpInfo info;
        ChainExpr *chain = nullptr;
        while (binaryOp(info) && info.level == level) {
            const SrcPos op = cur().pos;
            next();
            info.op = dialectOp(info.op);
            ExprPtr r = binaryLevel(level + 1);
            // Past the threshold further operators are added to a flat ChainExpr instead of
            // wrapping the tree once more, so a very long sum does not grow one level deeper with
            // each term. Steps added this way skip the constant folding below.
            if (++m_ops > ChainThreshold) {
                const ChainExpr::Step step = info.kind == 1   ? ChainExpr::Step::And
                                             : info.kind == 2 ? ChainExpr::Step::Or
                                                              : ChainExpr::Step::Op;
                l = detail::appendToChain(std::move(l), chain, {step, info.op, std::move(r), nullptr}, op);
                chain->jsBools = !m_cpp;
                continue;
            }
            if (info.kind != 0) {
                // A node of its own, because the right operand must not be evaluated when the left
                // one already decides the result.
                auto e = std::make_unique<ShortCircuitExpr>(info.kind == 1, std::move(l), std::move(r));
                e->pos = op;
                l = std::move(e);
            } else {
                l = fold(dialectBinary(info.op, std::move(l), std::move(r)), op);
            }
        }
        return l;
    }

    ExprPtr fold(ExprPtr e, const SrcPos &pos)
    {
        e->pos = pos;
        // Operands that are both constant leave a single constant, so "60 * 60" is computed once
        // while compiling. Otherwise specializeBinary() takes the node over and may hand back a
        // different one, so callers must go on with the returned pointer.
        if (ExprPtr k = m_b.foldedConstant(*e, pos))
            return k;
        return specializeBinary(std::move(e));
    }

    ExprPtr unary()
    {
        const SrcPos pos = cur().pos;
        detail::NestingGuard d(m_depth, m_b, pos);
        if (isOp("!") || isOp("~") || isOp("-")) {
            // "!" and "~" become the same Not operation.
            const UnaryExpr::Op op = isOp("-") ? UnaryExpr::Neg : UnaryExpr::Not;
            next();
            auto u = std::make_unique<UnaryExpr>(op, unary());
            u->pos = pos;
            u->jsBools = !m_cpp;
            // Turns "-5" into a constant rather than an operation on 5, so it can serve wherever a
            // constant is asked for, such as the limit in "i > -5".
            if (ExprPtr k = m_b.foldedConstant(*u, pos))
                return k;
            return u;
        }
        // A leading plus is dropped and converts nothing, so a text behind it stays a text.
        if (acceptOp("+"))
            return unary();
        return postfix(primary());
    }

    std::vector<ExprPtr> argList(const char *close)
    {
        std::vector<ExprPtr> args;
        // The caller has already taken the opening bracket. An empty list is accepted, but a comma
        // must be followed by another argument.
        if (acceptOp(close))
            return args;
        do {
            args.push_back(expr());
        } while (acceptOp(","));
        expectOp(close);
        return args;
    }

    ExprPtr primary()
    {
        const SrcPos pos = cur().pos;
        ExprPtr e;
        switch (cur().k) {
        case K::Int: e = std::make_unique<ConstExpr>(vInt(cur().i)); next(); break;
        case K::Float: e = std::make_unique<ConstExpr>(vFloat(cur().f)); next(); break;
        case K::Str: e = std::make_unique<ConstExpr>(vStr(cur().text)); next(); break;
        case K::Op:
            if (acceptOp("(")) {
                e = expr();
                expectOp(")");
                // Returned directly, so the position stays that of the inner expression and not
                // that of the parenthesis.
                return e;
            }
            if (isOp("[")) {
                // an array literal (a set only where a set parameter takes it)
                next();
                auto s = std::make_unique<SetExpr>();
                s->asArray = true;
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
            const QString &w = cur().text;
            if (w == QLatin1String("true") || w == QLatin1String("false")) {
                e = std::make_unique<ConstExpr>(vBool(w == QLatin1String("true")));
                next();
                break;
            }
            if (w == QLatin1String("null") || w == QLatin1String("nil")) {
                e = std::make_unique<ConstExpr>(vNull());
                next();
                break;
            }
            // Must come before the isKeyword() test, which would reject "new" as it does the other
            // reserved words.
            if (w == QLatin1String("new"))
                return newExpr();
            if (isKeyword(w))
                unexpected();
            return designator();
        }
        // unexpected() does not return, so the lines after the switch are reached with an
        // expression in e.
        case K::End: unexpected();
        }
        e->pos = pos;
        return e;
    }

    // new TStringList / new TStringList(args): the class's constructor Create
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

    ExprPtr designator()
    {
        const SrcPos pos = cur().pos;
        const QString name = cur().text;
        next();
        // Searched from the innermost catch outwards and before the binder's names, so the
        // variable of a nested catch hides an outer one. Each use gets its own copy, since the
        // list keeps the original.
        for (auto it = m_excVars.rbegin(); it != m_excVars.rend(); ++it)
            if (it->first == name)
                return ScriptBinder::copyOfVariable(it->second.get());
        const bool paren = isOp("(");
        const ScriptBinder::Sym s = m_b.lookup(m_cpp ? engineTypeName(name) : name);
        if (paren && (s.kind == ScriptBinder::Sym::Type || s.kind == ScriptBinder::Sym::None)) {
            bool known = false;
            const TypeKind k = s.kind == ScriptBinder::Sym::Type ? s.type.kind
                                                                  : m_b.script()->typeKindOf(engineTypeName(name), &known);
            // "int(x)" is a conversion to Integer. JScript reaches it as well, through the
            // registered type names, when the binder has no symbol called "int".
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
        ExprPtr e;
        if (s.kind == ScriptBinder::Sym::Func || s.kind == ScriptBinder::Sym::Native) {
            std::vector<ExprPtr> args;
            if (paren) {
                next();
                args = argList(")");
            }
            if (s.kind == ScriptBinder::Sym::Func) {
                // Without parentheses, a function whose first parameter has no default cannot be
                // meant as a call, so the name yields a reference to the function. A function that
                // needs no arguments is called even without "()".
                if (!paren && !s.fn->params.empty() && !s.fn->params[0].hasDefault)
                    e = std::make_unique<ProcRefExpr>(s.fn);
                else
                    e = m_b.callScript(s.fn, std::move(args), pos);
            } else {
                e = m_b.callNative(s.native, std::move(args), pos);
            }
        } else {
            e = m_b.nameExpr(m_cpp ? engineTypeName(name) : name, pos, true);
        }
        e->pos = pos;
        return e;
    }

    ExprPtr postfix(ExprPtr e)
    {
        int guard = 0;
        for (;;) {
            // The loop itself does not recurse, but each pass can put another node around e, so
            // "a.b.c..." is limited like any other nesting.
            if (++guard > MaxNesting)
                m_b.error(QStringLiteral("Nesting too deep"), cur().pos);
            const SrcPos pos = cur().pos;
            if (isOp(".") || isOp("->") || isOp("::")) {
                next();
                // Taken before the call because expectIdent() moves the cursor and the order in
                // which arguments are evaluated is not fixed.
                const SrcPos namePos = cur().pos;
                auto m = m_b.memberAccess(std::move(e), expectIdent(), namePos);
                m->jsLength = !m_cpp && m->shownName == QLatin1String("length");
                if (acceptOp("(")) {
                    m->args = argList(")");
                    m->hasArgs = true;
                } else if (isOp("[")) {
                    next();
                    m->args = argList("]");
                    m->hasArgs = true;
                    // Tells "x.Items[0]" from "x.Items(0)", as both keep their values in args.
                    m->indexed = true;
                }
                e = std::move(m);
            } else if (isOp("[")) {
                next();
                // "a[1][2]" is merged into one access with two indexes, like "a[1, 2]". A third
                // pair of brackets finds two indexes already present and so indexes the result
                // instead. prevIx points into e, so e needs no new value here.
                if (auto *prevIx = dynamic_cast<IndexExpr *>(e.get()); prevIx && prevIx->idx.size() == 1) {
                    m_b.addIndex(*prevIx, argList("]"), pos);
                    continue;
                }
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
    bool m_cpp;
    // Operators counted so far in binaryLevel(), compared there with ChainThreshold.
    int m_ops = 0;
    // How many loop bodies enclose the statement being parsed; m_switches does the same for
    // switch, and together they decide whether "break" and "continue" are allowed.
    int m_loops = 0;
    int m_switches = 0;
    // Names of the open catch blocks with the variable expression each stands for, innermost last.
    std::vector<std::pair<QString, ExprPtr>> m_excVars;
};

} // namespace

void CFamilyFrontEnd::compileProgram(ScriptBinder &b, const QString &text, int unit)
{
    // The parser lives only for this call; what it builds stays in the binder's Program.
    Parser p(b, text, unit, m_dialect == CppScript);
    p.program();
}

ExprPtr CFamilyFrontEnd::compileExpression(ScriptBinder &b, const QString &text)
{
    Parser p(b, text, 0, m_dialect == CppScript);
    return p.expressionOnly();
}

// ---- statements of the C-like dialects ----------------------------------------------

Flow CForStmt::exec(Context &c)
{
    if (init) {
        BlockStmt *b = dynamic_cast<BlockStmt *>(init.get());
        const Flow f = b ? b->exec(c) : init->exec(c);
        if (f != Flow::Normal)
            return f;
    }
    // the counted variable's storage, found again on every pass (a global may
    // move when the engine adds variables while the loop runs)
    auto *countGlobal = dynamic_cast<GlobalVar *>(countVar.get());
    auto *countLocal = dynamic_cast<LocalVar *>(countVar.get());
    // Returns null for a loop without a recognised counter, which makes both shortcuts below step
    // aside.
    auto counterSlot = [&]() -> Value * {
        if (countGlobal)
            return &c.globals[size_t(countGlobal->slot)];
        if (countLocal)
            return &c.frameAt(countLocal->up)->slots[countLocal->slot];
        return nullptr;
    };
    for (;;) {
        // Tested on each pass, so even a loop with an empty body can be stopped from outside.
        if (c.terminate)
            throw ScriptTerminated();
        if (countCond) {
            const Value *v = counterSlot();
            // The body may have put something else into the counter, for example a text into a
            // Variant, so its type is checked each time and the ordinary condition is used if it
            // is no 32-bit integer.
            if (v && v->isInt32()) {
                const qint64 x = v->int32Value();
                bool go;
                switch (condOp) {
                case BinOp::Lt: go = x < condLimit; break;
                case BinOp::Le: go = x <= condLimit; break;
                case BinOp::Gt: go = x > condLimit; break;
                case BinOp::Ge: go = x >= condLimit; break;
                // Stands for Ne, the only other operator forStmt() stores.
                default: go = x != condLimit; break;
                }
                if (!go)
                    break;
            } else if (!cond->evalBool(c)) {
                break;
            }
        } else if (cond && !cond->evalBool(c)) {
            break;
        }
        const Flow f = body->exec(c);
        // Continue is not tested for: it falls through to the step, so "continue" still advances
        // the counter.
        if (f == Flow::Break)
            break;
        if (f == Flow::Exit)
            return f;
        if (Value *slot = counterSlot()) {
            if (slot->isInt32()) {
                // Added in 64 bits so that the sum itself cannot overflow. A counter at 2147483647
                // with countBy 1 gives 2147483648, which fails the range test and goes to the
                // ordinary step.
                const qint64 next = qint64(slot->int32Value()) + countBy;
                if (next >= -2147483647 - 1 && next <= 2147483647) {
                    slot->setInt32(qint32(next));
                    // Skips the step below, which would otherwise advance the counter a second
                    // time.
                    continue;
                }
            }
        }
        // a step may end the loop (Basic's counter that would leave its type)
        if (step && step->exec(c) == Flow::Break)
            break;
    }
    return Flow::Normal;
}

Flow ReturnStmt::exec(Context &c)
{
    if (assign)
        assign->AssignStmt::exec(c);   // called directly: the result slot is written here
    // Blocks, loops and switches hand this value upwards, so nothing after the return is run.
    return Flow::Exit;
}

namespace {

// Whether running s always ends with a return.
bool alwaysReturns(const Stmt *s)
{
    // Covers a missing else branch, which lets execution carry on behind the "if".
    if (!s)
        return false;
    if (dynamic_cast<const ReturnStmt *>(s))
        return true;
    // Only the last statement of a block is examined, and loops, switches and try count as not
    // returning. A wrong "no" merely leaves the code in its longer form, while a wrong "yes" would
    // let shapeTail() move statements that can still be reached.
    if (auto *b = dynamic_cast<const BlockStmt *>(s))
        return !b->body.empty() && alwaysReturns(b->body.back().get());
    if (auto *i = dynamic_cast<const IfStmt *>(s))
        return alwaysReturns(i->then.get()) && alwaysReturns(i->els.get());
    return false;
}

// s is the last thing the routine runs.
void shapeTail(StmtPtr &s)
{
    if (!s)
        return;
    if (auto *r = dynamic_cast<ReturnStmt *>(s.get())) {
        if (r->assign) {
            // With nothing left to run, "return x" can be the plain assignment to the result slot,
            // without the Exit signal. The assignment is taken out and given the position first,
            // because replacing s destroys the ReturnStmt that r points to. A bare "return" is
            // left as it is.
            std::unique_ptr<AssignStmt> a = std::move(r->assign);
            a->pos = r->pos;
            a->lineStart = r->lineStart;
            s = std::move(a);
        }
        return;
    }
    // Both branches of a final "if" are themselves last, so each is shaped in turn. Loops and try
    // blocks are not entered: a return there must still cut them short.
    if (auto *i = dynamic_cast<IfStmt *>(s.get())) {
        shapeTail(i->then);
        shapeTail(i->els);
        return;
    }
    auto *b = dynamic_cast<BlockStmt *>(s.get());
    if (!b)
        return;
    auto &v = b->body;
    // Rewrites "if (a) return 1; return 2;" as "if (a) return 1; else return 2;". The meaning
    // stays the same since the then branch never gets past its return, and afterwards both returns
    // are in last position and can become assignments.
    for (size_t k = 0; k + 1 < v.size(); ++k) {
        auto *i = dynamic_cast<IfStmt *>(v[k].get());
        if (!i || i->els || !alwaysReturns(i->then.get()))
            continue;
        auto rest = std::make_unique<BlockStmt>();
        // Entries may be null, in which case the position of the "if" has to do.
        rest->pos = v[k + 1] ? v[k + 1]->pos : i->pos;
        for (size_t j = k + 1; j < v.size(); ++j)
            rest->body.push_back(std::move(v[j]));
        // Removes the entries just emptied, leaving the "if" as the last statement of the block.
        v.resize(k + 1);
        if (rest->body.size() == 1 && rest->body.front())
            i->els = std::move(rest->body.front());
        else
            i->els = std::move(rest);
        // One rewrite is enough here: later statements of the same shape now sit in the else
        // branch and are handled when shapeTail() descends into it.
        break;
    }
    if (!v.empty())
        shapeTail(v.back());
}

} // namespace

void shapeRoutineBody(StmtPtr &body)
{
    shapeTail(body);
}

StmtPtr makeAssign(ExprPtr lhs, ExprPtr rhs)
{
    // v = v + x appends in place while v holds text (see AssignStmt)
    return std::make_unique<AssignStmt>(std::move(lhs), std::move(rhs));
}

Flow SwitchStmt::exec(Context &c)
{
    // The selector is evaluated once, however many labels it is compared with.
    const Value v = sel->eval(c);
    // Starting past the end means that nothing runs when no label matches and there is no default.
    size_t start = body.size();
    bool found = false;
    // Labels are tried in the order written and the first match wins; the values behind it are not
    // evaluated.
    for (const Label &l : labels)
        if (l.value && valuesEqual(v, l.value->eval(c))) {
            start = l.start;
            found = true;
            break;
        }
    // The default is looked for only after all values have failed, so it may stand before other
    // cases without hiding them.
    if (!found)
        for (const Label &l : labels)
            if (!l.value) {
                start = l.start;
                break;
            }
    // Runs on across later labels until something stops it, which gives the usual fall through.
    for (size_t i = start; i < body.size(); ++i) {
        const Flow f = body[i]->exec(c);
        // Break ends just the switch and is not passed on. Continue and Exit are meant for the
        // enclosing loop or function and go up unchanged.
        if (f == Flow::Break)
            return Flow::Normal;
        if (f != Flow::Normal)
            return f;
    }
    return Flow::Normal;
}

Value CondExpr::eval(Context &c)
{
    // Only the chosen branch is evaluated, so "p != null ? p.Count : 0" does not touch p when it
    // is null.
    return cond->evalBool(c) ? a->eval(c) : b->eval(c);
}

void registerExtraDialects()
{
    static std::once_flag once;
    // Makes repeated calls harmless, also from several threads. Each factory creates a new front
    // end, and the two C-like dialects differ only in the value given to the constructor.
    std::call_once(once, [] {
        fsRegisterDialect(QStringLiteral("C++Script"),
                          [] { return std::make_unique<CFamilyFrontEnd>(CFamilyFrontEnd::CppScript); });
        fsRegisterDialect(QStringLiteral("JScript"),
                          [] { return std::make_unique<CFamilyFrontEnd>(CFamilyFrontEnd::JScript); });
        fsRegisterDialect(QStringLiteral("BasicScript"), [] { return std::make_unique<BasicFrontEnd>(); });
    });
}

} // namespace kw::script
