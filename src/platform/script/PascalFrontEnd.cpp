/*
 * Compiles Pascal script text in one pass into the statement and expression trees of the script
 * engine. The Lexer drops comments, applies conditional directives, opens include files as nested
 * sources and hands out tokens; the Parser holds the current token and one ahead and descends from
 * declarations through statements to expressions. Names are resolved through the shared
 * ScriptBinder while parsing, so what has been declared so far decides how a name is read. Errors
 * go through ScriptBinder::error, which the code relies on not to return.
 */
#include "platform/script/PascalFrontEnd.h"

#include "platform/script/FrontEndSupport.h"

#include <QSet>

namespace kw::script {

namespace {

using detail::MaxNesting;
// Counts the include files open on top of the main text. The test in directive lets the stack of
// sources grow to 17 entries and refuses the next one, which also stops a file that includes
// itself.
constexpr int MaxIncludeDepth = 16;
// Limit in UTF-16 units, 16777216 of them, tested as the quoted characters of a literal are added.
constexpr int MaxLiteralLength = 16 * 1024 * 1024;

enum class T {
    End, Ident, Int, Float, Str,
    // symbols
    Assign, Plus, Minus, Star, Slash, Eq, Ne, Lt, Le, Gt, Ge, LParen, RParen, LBrack, RBrack,
    Comma, Semi, Colon, Dot, DotDot, Caret, At,
    // keywords
    kAnd, kArray, kAs, kBegin, kCase, kConst, kDiv, kDo, kDownto, kElse, kEnd, kExcept, kFinally,
    kFor, kForward, kFunction, kIf, kIn, kIs, kMod, kNil, kNot, kOf, kOr, kProcedure, kProgram,
    kRaise, kRepeat, kSet, kShl, kShr, kThen, kTo, kTry, kType, kUntil, kUses, kVar, kWhile, kWith,
    kXor, kOn, kOut, kLabel, kUnit, kInterface, kImplementation, kRecord, kClass
};

// One lexical unit. The field i counts only for Int and f only for Float. Keywords and symbols
// carry their spelling in text too, which is what tokenText shows in messages; pos is the place of
// the first character.
struct Token
{
    T t = T::End;
    QString text;     // identifier as written, string value
    qint64 i = 0;
    double f = 0;
    SrcPos pos;
};

// The keys are upper case because the lexer upper-cases a word before looking it up, which makes
// keywords case-insensitive. A word that is not in the table, such as "on", reaches the parser as
// an ordinary identifier.
const QHash<QString, T> &keywords()
{
    static const QHash<QString, T> k = {
        {"AND", T::kAnd}, {"ARRAY", T::kArray}, {"AS", T::kAs}, {"BEGIN", T::kBegin}, {"CASE", T::kCase},
        {"CONST", T::kConst}, {"DIV", T::kDiv}, {"DO", T::kDo}, {"DOWNTO", T::kDownto}, {"ELSE", T::kElse},
        {"END", T::kEnd}, {"EXCEPT", T::kExcept}, {"FINALLY", T::kFinally}, {"FOR", T::kFor},
        {"FORWARD", T::kForward}, {"FUNCTION", T::kFunction}, {"IF", T::kIf}, {"IN", T::kIn},
        {"IS", T::kIs}, {"MOD", T::kMod}, {"NIL", T::kNil}, {"NOT", T::kNot}, {"OF", T::kOf},
        {"OR", T::kOr}, {"PROCEDURE", T::kProcedure}, {"PROGRAM", T::kProgram}, {"RAISE", T::kRaise},
        {"REPEAT", T::kRepeat}, {"SET", T::kSet}, {"SHL", T::kShl}, {"SHR", T::kShr}, {"THEN", T::kThen},
        {"TO", T::kTo}, {"TRY", T::kTry}, {"TYPE", T::kType}, {"UNTIL", T::kUntil}, {"USES", T::kUses},
        {"VAR", T::kVar}, {"WHILE", T::kWhile}, {"WITH", T::kWith}, {"XOR", T::kXor},
        {"LABEL", T::kLabel}, {"UNIT", T::kUnit}, {"INTERFACE", T::kInterface},
        {"IMPLEMENTATION", T::kImplementation}, {"RECORD", T::kRecord}, {"CLASS", T::kClass},
    };
    return k;
}

QString tokenText(const Token &t)
{
    switch (t.t) {
    case T::End: return QStringLiteral("end of file");
    case T::Ident: return t.text;
    case T::Int: return QString::number(t.i);
    case T::Float: return QString::number(t.f);
    // Cut to 40 characters so that a long literal does not swamp the error message.
    case T::Str: return QLatin1Char('\'') + t.text.left(40) + QLatin1Char('\'');
    default: return t.text;
    }
}

// Reads from a stack of sources whose last entry is the current one; an include pushes another.
// Defines and conditional state belong to the lexer and not to a source, so a symbol defined in an
// include file stays defined after that file ends. A token cannot run from one source into the
// next, since the end of the text ends it.
class Lexer
{
public:
    Lexer(ScriptBinder &b, const QString &text, int unit) : m_b(b)
    {
        m_src.push_back({text, 0, 1, 1, unit});
        // A macro may be written as NAME=value, but just the part before the equals sign matters
        // to $IFDEF: DEBUG=1 defines DEBUG.
        for (const QString &m : b.script()->Macros)
            m_defines.insert(m.section(QLatin1Char('='), 0, 0).trimmed().toUpper());
    }

    // Loops until there is a token or the outermost source is used up. The reference s is fetched
    // again on each turn, because directive may push a source and thereby move the vector's
    // elements. When an include ends, its entry is popped and reading resumes behind the directive
    // that opened it. At the very end, repeated calls keep returning End.
    Token next()
    {
        for (;;) {
            Src &s = m_src.back();
            skipSpace(s);
            if (s.p >= s.text.size()) {
                if (m_src.size() > 1) {
                    m_src.pop_back();
                    continue;
                }
                Token t;
                t.t = T::End;
                t.pos = here(s);
                return t;
            }
            const QChar c = s.text[s.p];
            // Tested before the plain brace, or directives would vanish as comments. This also
            // happens while m_skipping is set, since $ELSE and $ENDIF have to be seen there to end
            // the skipping.
            if (c == QLatin1Char('{') && s.p + 1 < s.text.size() && s.text[s.p + 1] == QLatin1Char('$')) {
                directive(s);
                continue;
            }
            if (c == QLatin1Char('{')) {
                skipUntil(s, QStringLiteral("}"));
                continue;
            }
            if (c == QLatin1Char('(') && s.p + 1 < s.text.size() && s.text[s.p + 1] == QLatin1Char('*')) {
                // The opening pair is passed first, so its star cannot double as the star of the
                // closing pair: the text (*) is still an open comment.
                advance(s, 2);
                skipUntil(s, QStringLiteral("*)"));
                continue;
            }
            if (c == QLatin1Char('/') && s.p + 1 < s.text.size() && s.text[s.p + 1] == QLatin1Char('/')) {
                // Stops on the newline instead of behind it. skipSpace then takes it through
                // advance, which counts the line and resets the column.
                while (s.p < s.text.size() && s.text[s.p] != QLatin1Char('\n'))
                    ++s.p;
                continue;
            }
            if (m_skipping) {
                // inside an inactive conditional block: drop everything up to a directive
                advance(s, 1);
                continue;
            }
            return token(s);
        }
    }

private:
    // One text being read. p is the index of the next character, line and col are its place
    // counted from 1, and unit is the number that positions in this text carry.
    struct Src
    {
        QString text;
        qsizetype p;
        int line, col;
        int unit;
    };

    SrcPos here(const Src &s) const { return {s.unit, s.line, s.col}; }

    // The central step for moving forward: it keeps line and column in step with p, so code that
    // changed p directly across a newline would shift later error positions. It stops at the end
    // of the text even if n asks for more.
    void advance(Src &s, int n)
    {
        while (n-- > 0 && s.p < s.text.size()) {
            if (s.text[s.p] == QLatin1Char('\n')) {
                ++s.line;
                s.col = 1;
            } else {
                ++s.col;
            }
            ++s.p;
        }
    }

    void skipSpace(Src &s)
    {
        while (s.p < s.text.size() && s.text[s.p].isSpace())
            advance(s, 1);
    }

    // Comments do not nest, as the first occurrence of the end mark closes them. The start is
    // saved beforehand, so a missing end is reported where the comment begins and not at the end
    // of the file.
    void skipUntil(Src &s, const QString &end)
    {
        const SrcPos start = here(s);
        const qsizetype at = s.text.indexOf(end, s.p);
        if (at < 0)
            m_b.error(QStringLiteral("Unterminated comment"), start);
        while (s.p < at + end.size())
            advance(s, 1);
    }

    // Handles one {$...} directive. For {$IFDEF DEBUG} the 11 characters between the dollar sign
    // and the closing brace are cut at the first space into the word IFDEF and the argument DEBUG.
    // Conditionals are tracked even inside skipped text, so that nested $ENDIF lines pair up with
    // the right $IFDEF; the directives with other effects are not carried out there.
    void directive(Src &s)
    {
        const SrcPos start = here(s);
        const qsizetype close = s.text.indexOf(QLatin1Char('}'), s.p);
        if (close < 0)
            m_b.error(QStringLiteral("Unterminated comment"), start);
        const QString body = s.text.mid(s.p + 2, close - s.p - 2).trimmed();
        // The directive is passed before anything is done about it. An include pushes onto m_src,
        // after which s may no longer refer to a valid element, and the outer file must already
        // stand behind the directive when reading returns to it.
        while (s.p <= close)
            advance(s, 1);
        const QString word = body.section(QLatin1Char(' '), 0, 0).toUpper();
        const QString arg = body.section(QLatin1Char(' '), 1).trimmed();
        if (word == QLatin1String("IFDEF") || word == QLatin1String("IFNDEF")) {
            const bool def = m_defines.contains(arg.toUpper());
            // The entry keeps the skipping state from outside next to the state of this branch.
            // With DEBUG undefined, $IFDEF DEBUG pushes (false, true) and skipping starts, $ELSE
            // flips the entry to (false, false) and text counts again, and $ENDIF restores the
            // false from outside.
            m_cond.push_back({m_skipping, word == QLatin1String("IFDEF") ? !def : def});
            m_skipping = m_skipping || m_cond.back().second;
        } else if (word == QLatin1String("ELSE")) {
            if (m_cond.empty())
                m_b.error(QStringLiteral("Misplaced $ELSE"), start);
            m_cond.back().second = !m_cond.back().second;
            // The outer state is joined in again, so the $ELSE of a conditional that lies wholly
            // inside skipped text does not switch reading back on.
            m_skipping = m_cond.back().first || m_cond.back().second;
        } else if (word == QLatin1String("ENDIF")) {
            if (m_cond.empty())
                m_b.error(QStringLiteral("Misplaced $ENDIF"), start);
            m_skipping = m_cond.back().first;
            m_cond.pop_back();
        } else if (m_skipping) {
            // From here on directives change the defines or the input, so an inactive branch must
            // not reach them.
            return;
        } else if (word == QLatin1String("DEFINE")) {
            m_defines.insert(arg.toUpper());
        } else if (word == QLatin1String("UNDEF")) {
            m_defines.remove(arg.toUpper());
        } else if (word == QLatin1String("I") || word == QLatin1String("INCLUDE")) {
            QString name = arg;
            if (name.size() >= 2 && name.startsWith(QLatin1Char('\'')) && name.endsWith(QLatin1Char('\'')))
                name = name.mid(1, name.size() - 2);
            if (m_src.size() > MaxIncludeDepth)
                m_b.error(QStringLiteral("Too many nested include files"), start);
            QString text;
            try {
                text = m_b.script()->unitText(name);
            } catch (const kw::Exception &e) {
                // Raised again through the binder so that a failure to load the text is reported
                // at the include directive.
                m_b.error(e.message(), start);
            }
            Program *p = m_b.program();
            // The include gets its own entry in units, and its index becomes the unit number of
            // the new source, so errors inside the file point to it and not to the file that
            // included it.
            p->units.push_back(name);
            m_src.push_back({text, 0, 1, 1, int(p->units.size()) - 1});
        }
        // other directives are ignored
    }

    // Expects s.p to be on a character that is neither a space nor the start of a comment, as next
    // ensures. Letters are judged by Unicode, so names in other alphabets are accepted. The
    // spelling is kept in text, and only the keyword lookup uses the upper-case form.
    Token token(Src &s)
    {
        Token t;
        t.pos = here(s);
        const QChar c = s.text[s.p];
        if (c.isLetter() || c == QLatin1Char('_')) {
            const qsizetype b = s.p;
            while (s.p < s.text.size() && (s.text[s.p].isLetterOrNumber() || s.text[s.p] == QLatin1Char('_')))
                advance(s, 1);
            t.text = s.text.mid(b, s.p - b);
            auto it = keywords().find(t.text.toUpper());
            t.t = it == keywords().end() ? T::Ident : it.value();
            return t;
        }
        if (c.isDigit() || c == QLatin1Char('$')) {
            number(s, t);
            return t;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('#')) {
            stringLit(s, t);
            return t;
        }
        auto two = [&](const char *p) {
            return s.p + 1 < s.text.size() && s.text[s.p] == QLatin1Char(p[0]) && s.text[s.p + 1] == QLatin1Char(p[1]);
        };
        struct Sym2 { const char *s; T t; };
        static const Sym2 twos[] = {{":=", T::Assign}, {"<>", T::Ne}, {"<=", T::Le}, {">=", T::Ge}, {"..", T::DotDot}};
        // Two-character symbols are tried first; otherwise := would come out as a colon and an
        // equals sign, and the .. of a range as two dots.
        for (const Sym2 &x : twos)
            if (two(x.s)) {
                t.t = x.t;
                t.text = QString::fromLatin1(x.s);
                advance(s, 2);
                return t;
            }
        static const QHash<QChar, T> ones = {
            {'+', T::Plus}, {'-', T::Minus}, {'*', T::Star}, {'/', T::Slash}, {'=', T::Eq}, {'<', T::Lt},
            {'>', T::Gt}, {'(', T::LParen}, {')', T::RParen}, {'[', T::LBrack}, {']', T::RBrack},
            {',', T::Comma}, {';', T::Semi}, {':', T::Colon}, {'.', T::Dot}, {'^', T::Caret}, {'@', T::At}};
        auto it = ones.find(c);
        if (it == ones.end())
            m_b.error(QStringLiteral("Illegal character '%1'").arg(c), t.pos);
        t.t = it.value();
        t.text = QString(c);
        advance(s, 1);
        return t;
    }

    // Reads an integer or a real and leaves t.t as Int or Float. A sign is never part of the
    // number: the minus arrives as its own token and the parser applies it.
    void number(Src &s, Token &t)
    {
        const qsizetype b = s.p;
        if (s.text[s.p] == QLatin1Char('$')) {
            advance(s, 1);
            const qsizetype d = s.p;
            while (s.p < s.text.size() && isxdigit(s.text[s.p].toLatin1()))
                advance(s, 1);
            bool ok = false;
            // Converted as unsigned and then reinterpreted, so all 64 bits may be used:
            // $FFFFFFFFFFFFFFFF gives -1. A seventeenth significant digit fails as an invalid
            // number, and so does a dollar sign without digits.
            t.i = qint64(s.text.mid(d, s.p - d).toULongLong(&ok, 16));
            if (!ok)
                m_b.error(QStringLiteral("Invalid number"), t.pos);
            t.t = T::Int;
            return;
        }
        while (s.p < s.text.size() && s.text[s.p].isDigit())
            advance(s, 1);
        bool isFloat = false;
        // A dot belongs to the number only if a digit follows. In 1..5 the character after the
        // first dot is another dot, so the token is the integer 1 and the range symbol stays for
        // the parser.
        if (s.p + 1 < s.text.size() && s.text[s.p] == QLatin1Char('.') && s.text[s.p + 1].isDigit()) {
            isFloat = true;
            advance(s, 1);
            while (s.p < s.text.size() && s.text[s.p].isDigit())
                advance(s, 1);
        }
        if (s.p < s.text.size() && (s.text[s.p] == QLatin1Char('e') || s.text[s.p] == QLatin1Char('E'))) {
            // Looks ahead through q without moving. Only a digit after the e and its optional sign
            // makes an exponent: 2e3 is the real 2000, whereas 2en gives the integer 2 followed by
            // the identifier en.
            qsizetype q = s.p + 1;
            if (q < s.text.size() && (s.text[q] == QLatin1Char('+') || s.text[q] == QLatin1Char('-')))
                ++q;
            if (q < s.text.size() && s.text[q].isDigit()) {
                isFloat = true;
                advance(s, int(q - s.p));
                while (s.p < s.text.size() && s.text[s.p].isDigit())
                    advance(s, 1);
            }
        }
        const QString txt = s.text.mid(b, s.p - b);
        bool ok = false;
        if (!isFloat) {
            t.i = txt.toLongLong(&ok);
            t.t = T::Int;
            // An integer beyond 64 bits does not fail here; it falls through to the conversion
            // below. 9223372036854775808 is one too large for a signed 64-bit value and so becomes
            // a Float.
            if (ok)
                return;
        }
        t.f = txt.toDouble(&ok);
        if (!ok)
            m_b.error(QStringLiteral("Invalid number"), t.pos);
        t.t = T::Float;
    }

    // Joins quoted parts and character codes that touch each other into one token: 'ab'#9'c' gives
    // four characters, the third being a tab. The loop ends at the first character that is neither
    // a quote nor a number sign.
    void stringLit(Src &s, Token &t)
    {
        t.t = T::Str;
        QString out;
        for (;;) {
            if (s.p < s.text.size() && s.text[s.p] == QLatin1Char('\'')) {
                advance(s, 1);
                for (;;) {
                    // A string may not cross a line end, so a forgotten quote is reported for its
                    // own line instead of swallowing the source that follows.
                    if (s.p >= s.text.size() || s.text[s.p] == QLatin1Char('\n'))
                        m_b.error(QStringLiteral("Unterminated string"), t.pos);
                    if (s.text[s.p] == QLatin1Char('\'')) {
                        // Two quotes in a row stand for one quote in the value and do not end the
                        // part: 'it''s' yields it's.
                        if (s.p + 1 < s.text.size() && s.text[s.p + 1] == QLatin1Char('\'')) {
                            out += QLatin1Char('\'');
                            advance(s, 2);
                            continue;
                        }
                        advance(s, 1);
                        break;
                    }
                    out += s.text[s.p];
                    advance(s, 1);
                    if (out.size() > MaxLiteralLength)
                        m_b.error(QStringLiteral("String literal too long"), t.pos);
                }
            } else if (s.p < s.text.size() && s.text[s.p] == QLatin1Char('#')) {
                advance(s, 1);
                qsizetype d = s.p;
                int base = 10;
                if (d < s.text.size() && s.text[d] == QLatin1Char('$')) {
                    base = 16;
                    advance(s, 1);
                    d = s.p;
                }
                while (s.p < s.text.size() && (base == 16 ? isxdigit(s.text[s.p].toLatin1()) : s.text[s.p].isDigit()))
                    advance(s, 1);
                bool ok = false;
                const uint code = s.text.mid(d, s.p - d).toUInt(&ok, base);
                // The code has to fit into one UTF-16 unit. #65 and #$41 both give A, #65536 is
                // refused, and a number sign without digits fails because the conversion of an
                // empty text is not ok.
                if (!ok || code > 0xFFFF)
                    m_b.error(QStringLiteral("Invalid character code"), t.pos);
                out += QChar(char16_t(code));
            } else {
                break;
            }
        }
        t.text = out;
    }

    ScriptBinder &m_b;
    std::vector<Src> m_src;
    QSet<QString> m_defines;
    std::vector<std::pair<bool, bool>> m_cond;   // (outer skipping, this branch inactive)
    bool m_skipping = false;
};

// Recursive descent parser for one source text. Each used unit gets a Parser of its own, while the
// binder is shared, so declarations from a unit are entered in the same place as those of the main
// text. The methods expect m_tok to be on the first token of their construct and leave it on the
// first token behind it.
class Parser
{
public:
    // Loads both tokens at once, so directives at the head of the text already take effect here
    // and errors in it already surface. The unit number passed in goes to the lexer alone; a
    // caller of program() has to set m_unit as well.
    Parser(ScriptBinder &b, const QString &text, int unit) : m_b(b), m_lex(b, text, unit)
    {
        m_tok = m_lex.next();
        m_ahead = m_lex.next();
    }

    // Parses a whole program or unit: an optional heading, the declarations, and then either a
    // block, a bare "end." or nothing. The block may be followed by a dot or a semicolon, but
    // after that the source has to be at its end.
    void program()
    {
        if (m_tok.t == T::kProgram) {
            next();
            expectIdent();
            expect(T::Semi);
        }
        if (m_tok.t == T::kUnit) {
            next();
            expectIdent();
            expect(T::Semi);
        }
        declarations();
        if (m_tok.t == T::kBegin) {
            auto body = block();
            if (m_tok.t == T::Dot)
                next();
            else if (m_tok.t == T::Semi)
                next();
            Program *p = m_b.program();
            // Only unit 0 may supply the main body, and only the first time. Blocks from used
            // units go to inits instead, in the order in which their units are finished.
            if (m_unit == 0 && m_b.currentUnit == 0 && !p->main)
                p->main = std::move(body);
            else
                p->inits.push_back(std::move(body));
        } else if (m_tok.t == T::kEnd && m_ahead.t == T::Dot) {
            next();
            next();
        }
        if (m_tok.t != T::End)
            unexpected();
        QString missing;
        // Comes last, because a routine announced with forward may get its body anywhere further
        // down in the text.
        if (!m_b.finishCheck(&missing))
            m_b.error(QStringLiteral("Unsatisfied forward declaration: '%1'").arg(missing), m_tok.pos);
    }

    // For a text that is a single expression. One semicolon may follow it; anything else behind it
    // is an error, so a leftover such as the second 1 in "1 1" is not silently dropped.
    ExprPtr expressionOnly()
    {
        auto e = expr();
        if (m_tok.t == T::Semi)
            next();
        if (m_tok.t != T::End)
            unexpected();
        return e;
    }

    // Number of the source this parser compiles, where 0 stands for the main program. program()
    // uses it to decide whether a block is the main body or an initialization part.
    int m_unit = 0;

private:
    // ---- token helpers ----
    void next()
    {
        m_tok = std::move(m_ahead);
        m_ahead = m_tok.t == T::End ? m_tok : m_lex.next();
    }
    bool accept(T t)
    {
        if (m_tok.t != t)
            return false;
        next();
        return true;
    }
    // Marked noreturn, so callers go on without a return of their own. That holds only as long as
    // ScriptBinder::error leaves by throwing.
    [[noreturn]] void unexpected()
    {
        if (m_tok.t == T::End)
            m_b.error(QStringLiteral("Unexpected end of file"), m_tok.pos);
        m_b.error(QStringLiteral("Syntax error: unexpected '%1'").arg(tokenText(m_tok)), m_tok.pos);
    }
    void expect(T t)
    {
        if (m_tok.t != t) {
            static const QHash<int, QString> names = {
                {int(T::Semi), ";"}, {int(T::Colon), ":"}, {int(T::RParen), ")"}, {int(T::RBrack), "]"},
                {int(T::kEnd), "end"}, {int(T::kDo), "do"}, {int(T::kThen), "then"}, {int(T::kOf), "of"},
                {int(T::Assign), ":="}, {int(T::Eq), "="}, {int(T::kUntil), "until"}, {int(T::Dot), "."},
                {int(T::kBegin), "begin"}, {int(T::LParen), "("}, {int(T::DotDot), ".."}, {int(T::LBrack), "["}};
            const QString want = names.value(int(t), QStringLiteral("token"));
            if (m_tok.t == T::End)
                m_b.error(QStringLiteral("'%1' expected but end of file found").arg(want), m_tok.pos);
            m_b.error(QStringLiteral("'%1' expected but '%2' found").arg(want, tokenText(m_tok)), m_tok.pos);
        }
        next();
    }
    // Keywords are tokens of their own and fail here, so a keyword can serve neither as the name
    // of a declaration nor as a member name after a dot.
    QString expectIdent()
    {
        if (m_tok.t != T::Ident)
            m_b.error(QStringLiteral("Identifier expected but '%1' found").arg(tokenText(m_tok)), m_tok.pos);
        QString s = m_tok.text;
        next();
        return s;
    }

    // ---- declarations ----
    void declarations()
    {
        for (;;) {
            switch (m_tok.t) {
            case T::kUses: usesClause(); break;
            case T::kConst: constSection(); break;
            case T::kVar: varSection(); break;
            case T::kType: typeSection(); break;
            // The label names are passed over up to the semicolon and not declared.
            case T::kLabel:
                while (m_tok.t != T::Semi && m_tok.t != T::End)
                    next();
                expect(T::Semi);
                break;
            // Only the word is dropped, so both parts of a unit are read as one run of
            // declarations.
            case T::kInterface:
            case T::kImplementation: next(); break;
            case T::kProcedure:
            case T::kFunction: routine(); break;
            default: return;
            }
        }
    }

    // An entry may be a dotted name, a quoted file name, or a name followed by "in" and a file. In
    // the last form the file replaces the name: for X in 'lib.pas' the unit asked for is lib.pas.
    // Each unit is handed on before the next name is read.
    void usesClause()
    {
        next();
        for (;;) {
            const SrcPos pos = m_tok.pos;
            QString name;
            if (m_tok.t == T::Str) {
                name = m_tok.text;
                next();
            } else {
                name = expectIdent();
                while (accept(T::Dot))
                    name += QLatin1Char('.') + expectIdent();
            }
            if (m_tok.t == T::kIn) {   // uses X in 'file.pas'
                next();
                if (m_tok.t != T::Str)
                    unexpected();
                name = m_tok.text;
                next();
            }
            useUnit(name, pos);
            if (!accept(T::Comma))
                break;
        }
        expect(T::Semi);
    }

    // Passes the binder a callback that compiles the unit's text with a parser of its own.
    // Charging ten nesting levels per unit bounds chains of units as well: with top-level uses
    // clauses the twentieth unit down starts at 200, and the first guarded construct in it is
    // refused.
    void useUnit(const QString &name, const SrcPos &pos)
    {
        m_b.useUnit(name, pos, [this](const QString &text, int unit) {
            Parser sub(m_b, text, unit);
            sub.m_unit = unit;
            sub.m_depth = m_depth + 10;
            sub.program();
        });
    }

    // Gives the value of an expression at compile time. A plain constant is evaluated in a fresh
    // context over the script's globals, while anything else goes to the binder, which gets the
    // position for its error.
    Value constValue(ExprPtr e, const SrcPos &pos)
    {
        if (!e->isConst())
            return m_b.constantValue(*e, pos);   // built from constants: evaluated once now
        Context c(m_b.script(), m_b.script()->globals());
        return e->eval(c);
    }

    void constSection()
    {
        next();
        while (m_tok.t == T::Ident) {
            const SrcPos pos = m_tok.pos;
            const QString name = expectIdent();
            TypeRef type;
            if (accept(T::Colon))
                type = typeSpec();
            expect(T::Eq);
            const SrcPos vpos = m_tok.pos;
            Value v = constValue(expr(), vpos);
            // A typed constant is converted now, so later uses see the declared kind. Variant and
            // array kinds keep the value as it was evaluated.
            if (type.kind != TypeKind::Variant && type.kind != TypeKind::Array)
                v = coerce(type.kind, v);
            m_b.declareConst(name, v, pos);
            expect(T::Semi);
        }
    }

    // Declares each name of a list such as "a, b: Integer = 5" separately but gives them all the
    // one initial value. The value is computed while compiling and stored into the slot's starting
    // contents, so no assignment statement is produced.
    void varSection()
    {
        next();
        while (m_tok.t == T::Ident) {
            std::vector<std::pair<QString, SrcPos>> names;
            do {
                const SrcPos pos = m_tok.pos;
                names.push_back({expectIdent(), pos});
            } while (accept(T::Comma));
            expect(T::Colon);
            const TypeRef type = typeSpec();
            ExprPtr init;
            SrcPos ipos;
            if (m_tok.t == T::Eq || m_tok.t == T::Assign) {
                next();
                ipos = m_tok.pos;
                // Goes through checkedValue, so a real initial value for an integer variable is
                // refused here as it is in an assignment: 1.5 for an Integer is a type error.
                init = checkedValue(type.kind);
            }
            for (auto &[n, pos] : names) {
                ExprPtr var = m_b.declareVar(n, type, pos);
                if (init) {
                    const Value v = coerce(type.kind, constValue(std::make_unique<ConstExpr>(constValue(cloneConst(init), ipos)), ipos));
                    setInitial(var.get(), v);
                }
            }
            expect(T::Semi);
        }
    }

    ExprPtr cloneConst(const ExprPtr &e) { return std::make_unique<ConstExpr>(m_b.constantValue(*e, e->pos)); }

    // Writes the starting value where the variable lives: into the script's globals for a global,
    // or into the proto of the routine being compiled for a local. An expression of another class
    // is left without a value.
    void setInitial(Expr *var, const Value &v)
    {
        if (auto *g = dynamic_cast<GlobalVar *>(var))
            m_b.script()->globals()[size_t(g->slot)] = v;
        else if (auto *l = dynamic_cast<LocalVar *>(var))
            m_b.current()->proto[size_t(l->slot)] = v;
    }

    void typeSection()
    {
        next();
        while (m_tok.t == T::Ident) {
            const SrcPos pos = m_tok.pos;
            const QString name = expectIdent();
            expect(T::Eq);
            if (m_tok.t == T::LParen) {
                // enumeration: members become constants 0, 1, 2...
                next();
                int ord = 0;
                do {
                    const SrcPos mp = m_tok.pos;
                    m_b.declareConst(expectIdent(), Value(qint32(ord++)), mp);
                } while (accept(T::Comma));
                expect(T::RParen);
                // The type itself keeps just its kind and name; the members were declared above as
                // integer constants. For (Red, Green, Blue) they are 0, 1 and 2.
                TypeRef t;
                t.kind = TypeKind::Enum;
                t.name = name;
                m_b.declareType(name, t, pos);
            } else {
                TypeRef t = typeSpec();
                m_b.declareType(name, t, pos);
            }
            expect(T::Semi);
        }
    }

    // Reads a type wherever one may stand. Arrays and sets call it again for their element type,
    // so the guard counts a level per nested type.
    TypeRef typeSpec()
    {
        const SrcPos pos = m_tok.pos;
        detail::NestingGuard d(m_depth, m_b, pos);
        if (m_tok.t == T::kArray) {
            next();
            TypeRef t;
            t.kind = TypeKind::Array;
            t.name = QStringLiteral("array");
            if (accept(T::LBrack)) {
                do {
                    const SrcPos bp = m_tok.pos;
                    const qint64 lo = toInt(constValue(simpleExpr(), bp));
                    expect(T::DotDot);
                    const qint64 hi = toInt(constValue(simpleExpr(), bp));
                    // The upper bound may be one below the lower, which gives an empty array such
                    // as 0..-1. The second test limits the length: 1..10 has a difference of 9 and
                    // ten elements, so a difference equal to MaxArrayElements is already one
                    // element too many.
                    if (hi < lo - 1 || hi - lo >= MaxArrayElements)
                        m_b.error(QStringLiteral("Invalid array bounds"), bp);
                    t.bounds.push_back({lo, hi});
                } while (accept(T::Comma));
                expect(T::RBrack);
                if (t.bounds.size() > 2)
                    m_b.error(QStringLiteral("Arrays have at most two dimensions"), pos);
            }
            expect(T::kOf);
            // "array of const" ends here without an element type, so elem stays unset for it.
            if (m_tok.t == T::kConst) {
                next();
                return t;
            }
            t.elem = std::make_shared<TypeRef>(typeSpec());
            // array[a..b] of array[c..d] of T becomes two dimensions
            if (t.bounds.size() == 1 && t.elem->kind == TypeKind::Array && t.elem->bounds.size() == 1) {
                // Works only for two one-dimensional parts. For array[1..2] of array[1..3] of
                // Integer the bounds become (1, 2) and (1, 3) with Integer as element. Around a
                // two-dimensional element the test fails, and the outer array keeps that array as
                // its element.
                t.bounds.push_back(t.elem->bounds[0]);
                t.elem = t.elem->elem;
            }
            return t;
        }
        if (m_tok.t == T::kSet) {
            next();
            expect(T::kOf);
            // The element type has to be readable as a type, but the result is dropped, so the set
            // does not remember what it is a set of.
            typeSpec();
            TypeRef t;
            t.kind = TypeKind::Set;
            t.name = QStringLiteral("set");
            return t;
        }
        if (m_tok.t == T::kRecord || m_tok.t == T::kClass)
            m_b.error(QStringLiteral("Records and classes cannot be declared in scripts"), pos);
        // Recognized by an integer or a minus in front. The bounds are parsed but not kept: 1..10
        // declares a plain integer variable without a range of its own.
        if (m_tok.t == T::Int || m_tok.t == T::Minus) {
            // subrange a..b: an integer
            simpleExpr();
            expect(T::DotDot);
            simpleExpr();
            TypeRef t;
            t.kind = TypeKind::Int;
            return t;
        }
        const QString name = expectIdent();
        return m_b.typeByName(name, pos);
    }

    // Missing parentheses and an empty pair both mean no parameters. Names listed together share
    // mode, type and default but become separate entries, so "const a, b: Integer; var c: Integer"
    // gives three ParamDefs in the order written, which is also the order of the arguments.
    std::vector<ParamDef> paramList()
    {
        std::vector<ParamDef> params;
        if (!accept(T::LParen))
            return params;
        if (accept(T::RParen))
            return params;
        do {
            bool byRef = false, isConst = false;
            if (m_tok.t == T::kVar || m_tok.t == T::kOut) {
                byRef = true;
                next();
            } else if (m_tok.t == T::kConst) {
                isConst = true;
                next();
            }
            std::vector<QString> names;
            do {
                names.push_back(expectIdent());
            } while (accept(T::Comma));
            TypeRef type;
            if (accept(T::Colon))
                type = typeSpec();
            bool hasDef = false;
            Value def;
            if (accept(T::Eq)) {
                const SrcPos dp = m_tok.pos;
                // The default is evaluated once while compiling, and its value is stored with the
                // parameter.
                def = constValue(expr(), dp);
                hasDef = true;
            }
            for (const QString &n : names) {
                ParamDef p;
                p.name = n;
                p.byRef = byRef;
                p.isConst = isConst;
                p.type = type;
                p.hasDefault = hasDef;
                p.def = def;
                params.push_back(std::move(p));
            }
        } while (accept(T::Semi));
        expect(T::RParen);
        return params;
    }

    // Reads a routine's heading and, unless forward follows, its local declarations and body.
    // declareFunction is called in both cases and may return the entry made by an earlier forward
    // heading. The defined flag tells whether that entry already has a body, so a second one is
    // reported as a redeclaration.
    void routine()
    {
        const bool isFunction = m_tok.t == T::kFunction;
        const SrcPos pos = m_tok.pos;
        detail::NestingGuard d(m_depth, m_b, pos);
        next();
        const QString name = expectIdent();
        std::vector<ParamDef> params = paramList();
        TypeRef result;
        if (isFunction && accept(T::Colon))
            result = typeSpec();
        expect(T::Semi);
        bool forward = false;
        if (m_tok.t == T::kForward) {
            next();
            expect(T::Semi);
            forward = true;
        }
        FunctionDef *fn = m_b.declareFunction(name, isFunction, std::move(params), result, pos, forward);
        if (forward)
            return;
        if (fn->defined)
            m_b.error(QStringLiteral("Identifier redeclared: '%1'").arg(name), pos);
        fn->defined = true;   // set before the body so recursion resolves
        // From here until leaveFunction, names are declared in the routine, and m_routines lists
        // it so that assignments to its name are recognized. Both have to be undone in reverse
        // order once the body is parsed, since routines may stand inside each other.
        m_b.enterFunction(fn);
        m_routines.push_back(fn);
        declarations();
        fn->body = block();
        m_routines.pop_back();
        m_b.leaveFunction();
        expect(T::Semi);
    }

    // ---- statements ----
    StmtPtr block()
    {
        const SrcPos pos = m_tok.pos;
        expect(T::kBegin);
        auto b = std::make_unique<BlockStmt>();
        b->pos = pos;
        statements(b->body, T::kEnd);
        expect(T::kEnd);
        return b;
    }

    // Collects statements up to one of the end tokens, which it leaves for the caller. Terminators
    // not given default to T::End, so running out of text also returns, and the caller's expect
    // then names what is missing, as in "'end' expected but end of file found". The semicolon
    // separates statements: it may be absent before the end token and may be repeated.
    void statements(std::vector<StmtPtr> &out, T end1, T end2 = T::End, T end3 = T::End)
    {
        for (;;) {
            if (m_tok.t == end1 || m_tok.t == end2 || m_tok.t == end3)
                return;
            if (m_tok.t == T::Semi) {
                next();
                continue;
            }
            if (m_tok.t == T::End)
                unexpected();
            StmtPtr s = statement();
            if (s)
                out.push_back(std::move(s));
            if (m_tok.t == end1 || m_tok.t == end2 || m_tok.t == end3)
                return;
            expect(T::Semi);
        }
    }

    // Parses one statement, or returns null for an empty one, which callers must accept. The guard
    // bounds the recursion through nested statements. Position and executable mark are set here
    // for every kind but the plain block, whose inner statements are marked one by one.
    StmtPtr statement()
    {
        const SrcPos pos = m_tok.pos;
        detail::NestingGuard d(m_depth, m_b, pos);
        StmtPtr s;
        switch (m_tok.t) {
        case T::kBegin: {
            s = block();
            s->pos = pos;
            return s;
        }
        case T::kIf: s = ifStmt(); break;
        case T::kWhile: s = whileStmt(); break;
        case T::kRepeat: s = repeatStmt(); break;
        case T::kFor: s = forStmt(); break;
        case T::kCase: s = caseStmt(); break;
        case T::kTry: s = tryStmt(); break;
        case T::kRaise: {
            next();
            auto r = std::make_unique<RaiseStmt>();
            // Without an expression e stays unset, which is the form that raises the current
            // exception again. The tokens listed are those that may directly follow such a bare
            // raise.
            if (m_tok.t != T::Semi && m_tok.t != T::kEnd && m_tok.t != T::kElse && m_tok.t != T::kExcept
                && m_tok.t != T::kFinally && m_tok.t != T::kUntil)
                r->e = expr();
            s = std::move(r);
            break;
        }
        case T::kWith: s = withStmt(); break;
        case T::Semi:
        case T::kEnd: return nullptr;
        default: s = simpleStatement(); break;
        }
        s->pos = pos;
        m_b.markExecutable(pos);
        return s;
    }

    // Handles everything that starts without a statement keyword: break, continue, exit, Inc and
    // Dec, assignment to a function's own name, and then ordinary assignments and calls. The
    // special cases come first because designator would treat their names as normal identifiers.
    StmtPtr simpleStatement()
    {
        const SrcPos pos = m_tok.pos;
        if (m_tok.t == T::Ident) {
            const QString up = m_tok.text.toUpper();
            // Inside a with statement, a name before := may be a member of the with object, so
            // words such as Exit are then left to the general path below.
            if (m_b.withTargets.empty() || m_ahead.t != T::Assign) {
                if (up == QLatin1String("BREAK") || up == QLatin1String("CONTINUE")) {
                    // The words are not reserved: if the script declares something named Break,
                    // the lookup finds that symbol and the name keeps its declared meaning.
                    if (m_b.lookup(up).kind == ScriptBinder::Sym::None || m_b.lookup(up).kind == ScriptBinder::Sym::Native) {
                        if (m_loops == 0)
                            m_b.error(QStringLiteral("%1 outside a loop").arg(m_tok.text), pos);
                        next();
                        return std::make_unique<JumpStmt>(up == QLatin1String("BREAK") ? Flow::Break : Flow::Continue);
                    }
                }
                if (up == QLatin1String("EXIT") && m_b.lookup(up).kind != ScriptBinder::Sym::Var) {
                    next();
                    if (accept(T::LParen)) {
                        FunctionDef *fn = m_b.current();
                        if (!fn || !fn->isFunction)
                            m_b.error(QStringLiteral("Exit with a value outside a function"), pos);
                        auto blk = std::make_unique<BlockStmt>();
                        // Slot 0 of the routine's own frame holds the result. Exit(5) thus becomes
                        // two statements in one block, an assignment of 5 to that slot and then
                        // the jump.
                        auto res = std::make_unique<LocalVar>(0, 0, fn->result.kind);
                        blk->body.push_back(std::make_unique<AssignStmt>(std::move(res), checkedValue(fn->result.kind)));
                        expect(T::RParen);
                        blk->body.push_back(std::make_unique<JumpStmt>(Flow::Exit));
                        for (auto &b : blk->body)
                            b->pos = pos;
                        return blk;
                    }
                    return std::make_unique<JumpStmt>(Flow::Exit);
                }
                if ((up == QLatin1String("INC") || up == QLatin1String("DEC")) && m_ahead.t == T::LParen) {
                    const ScriptBinder::Sym s = m_b.lookup(up);
                    // Only the free native routine is replaced by an assignment. A routine of that
                    // name declared by the script, or a native one that belongs to a class, is
                    // called normally.
                    if (s.kind == ScriptBinder::Sym::Native && !s.native->owner)
                        return incDec(up == QLatin1String("INC"));
                }
            }
            // assignment to the function's own name sets its result
            if (m_ahead.t == T::Assign) {
                const ScriptBinder::Sym s = m_b.lookup(m_tok.text);
                if (s.kind == ScriptBinder::Sym::Func) {
                    // Only functions whose bodies are being compiled right now qualify, which
                    // includes the enclosing ones of a nested routine. The level difference says
                    // how many frames out the result lies: 0 in the function itself and 1 in a
                    // routine declared directly inside it.
                    for (FunctionDef *f : m_routines)
                        if (f == s.fn && f->isFunction) {
                            next();
                            next();
                            auto lhs = std::make_unique<LocalVar>(m_b.level() - f->level, 0, f->result.kind);
                            lhs->pos = pos;
                            ExprPtr rhs = checkedValue(f->result.kind);
                            return std::make_unique<AssignStmt>(std::move(lhs), std::move(rhs));
                        }
                }
            }
        }
        ExprPtr lhs = designator();
        if (accept(T::Assign)) {
            // Tested after the := has been seen, since a designator that is not followed by one
            // may be a call, which is a valid statement but no target.
            if (!lhs->isLValue())
                m_b.error(QStringLiteral("Left side cannot be assigned to"), pos);
            ExprPtr rhs = checkedValue(kindOf(lhs.get()));
            return std::make_unique<AssignStmt>(std::move(lhs), std::move(rhs));
        }
        return std::make_unique<ExprStmt>(std::move(lhs));
    }

    // A real value ("/" divides as reals, as do + - * with a real operand) cannot be
    // stored into an integer variable: the type error the language has.
    static bool realValued(const Expr *e)
    {
        if (auto *k = dynamic_cast<const ConstExpr *>(e))
            return k->v.type() == kw::VarType::Double;
        if (auto *b = dynamic_cast<const BinaryExpr *>(e)) {
            if (b->op == BinOp::Div)
                return true;
            const bool arith = b->op == BinOp::Add || b->op == BinOp::Sub || b->op == BinOp::Mul;
            return arith && (realValued(b->l.get()) || realValued(b->r.get()));
        }
        if (auto *u = dynamic_cast<const UnaryExpr *>(e))
            return u->op != UnaryExpr::Not && realValued(u->e.get());
        if (auto *ch = dynamic_cast<const ChainExpr *>(e)) {
            bool real = realValued(ch->first.get());
            for (const ChainExpr::Link &l : ch->links) {
                // A single step other than + - * / makes the answer false for the entire chain,
                // even when a real operand came earlier.
                if (l.step != ChainExpr::Step::Op
                    || (l.op != BinOp::Add && l.op != BinOp::Sub && l.op != BinOp::Mul && l.op != BinOp::Div))
                    return false;
                real = real || l.op == BinOp::Div || realValued(l.operand.get());
            }
            return real;
        }
        return false;
    }

    // Only plain variables carry a kind that can be checked at this point. Array elements,
    // properties and other targets count as Variant, so checkedValue lets any expression through
    // for them.
    static TypeKind kindOf(const Expr *target)
    {
        if (auto *l = dynamic_cast<const LocalVar *>(target))
            return l->kind;
        if (auto *g = dynamic_cast<const GlobalVar *>(target))
            return g->kind;
        return TypeKind::Variant;
    }

    // The expression at the cursor, to be stored into a variable of kind `target`.
    ExprPtr checkedValue(TypeKind target)
    {
        const SrcPos pos = m_tok.pos;
        ExprPtr e = expr();
        if (isIntKind(target) && realValued(e.get())) {
            static const QHash<int, QString> names = {
                {int(TypeKind::Int), "Integer"}, {int(TypeKind::Int64), "Int64"},   {int(TypeKind::Byte), "Byte"},
                {int(TypeKind::ShortInt), "ShortInt"}, {int(TypeKind::Word), "Word"}, {int(TypeKind::SmallInt), "SmallInt"},
                {int(TypeKind::Cardinal), "Cardinal"}};
            // The position is that of the value and not of the variable, so the message points at
            // the expression to change.
            m_b.error(QStringLiteral("Incompatible types: '%1' and 'Extended'").arg(names.value(int(target))), pos);
        }
        return e;
    }

    // Replaces Inc(a, 3) by a := a + 3, and Inc(a) by a := a + 1. The target is needed twice, once
    // to read and once to write, and a tree node has one owner, so copyOfVariable supplies the
    // node for reading; where it returns none, the argument is refused.
    StmtPtr incDec(bool inc)
    {
        const SrcPos pos = m_tok.pos;
        next();
        expect(T::LParen);
        ExprPtr target = designator();
        if (!target->isLValue())
            m_b.error(QStringLiteral("Variable required"), pos);
        ExprPtr step;
        if (accept(T::Comma))
            step = expr();
        else
            step = std::make_unique<ConstExpr>(Value(qint32(1)));
        expect(T::RParen);
        // x := x +/- step, on the same variable
        ExprPtr read = ScriptBinder::copyOfVariable(target.get());
        if (!read)
            m_b.error(QStringLiteral("Variable required"), pos);
        auto sum = std::make_unique<BinaryExpr>(inc ? BinOp::Add : BinOp::Sub, std::move(read), std::move(step));
        sum->pos = pos;
        return std::make_unique<AssignStmt>(std::move(target), std::move(sum));
    }

    // An else belongs to the nearest if, because the inner statement() call takes it before
    // control returns here. When else follows then directly, the then part stays null.
    StmtPtr ifStmt()
    {
        next();
        auto s = std::make_unique<IfStmt>();
        s->cond = expr();
        expect(T::kThen);
        if (m_tok.t != T::kElse)
            s->then = statement();
        if (accept(T::kElse))
            s->els = statement();
        return s;
    }

    StmtPtr whileStmt()
    {
        next();
        auto s = std::make_unique<WhileStmt>();
        s->cond = expr();
        expect(T::kDo);
        // m_loops is raised for the body only, so break and continue are accepted there and
        // refused once the loop has been parsed.
        ++m_loops;
        s->body = statement();
        --m_loops;
        return s;
    }

    // The body is a statement list that ends at until, so it needs no begin and end.
    StmtPtr repeatStmt()
    {
        next();
        auto s = std::make_unique<RepeatStmt>();
        auto body = std::make_unique<BlockStmt>();
        ++m_loops;
        statements(body->body, T::kUntil);
        --m_loops;
        expect(T::kUntil);
        s->body = std::move(body);
        s->cond = expr();
        return s;
    }

    // Reads both "to" and "downto" loops; down is set for the latter, and otherwise "to" is
    // required.
    StmtPtr forStmt()
    {
        next();
        auto s = std::make_unique<ForStmt>();
        const SrcPos vpos = m_tok.pos;
        s->var = designator();
        if (!s->var->isLValue())
            m_b.error(QStringLiteral("Variable required"), vpos);
        expect(T::Assign);
        // The loop counts whole numbers: a real start or limit is the language's type error.
        const TypeKind counted = isIntKind(kindOf(s->var.get())) ? kindOf(s->var.get()) : TypeKind::Int;
        s->from = checkedValue(counted);
        if (accept(T::kDownto))
            s->down = true;
        else
            expect(T::kTo);
        s->to = checkedValue(counted);
        expect(T::kDo);
        ++m_loops;
        s->body = statement();
        --m_loops;
        return s;
    }

    // A label without .. leaves hi null. For "1, 5..7" the list holds one element with lo 1 and
    // another running from 5 to 7.
    void caseLabels(std::vector<SetElem> &labels)
    {
        do {
            SetElem el;
            el.lo = expr();
            if (accept(T::DotDot))
                el.hi = expr();
            labels.push_back(std::move(el));
        } while (accept(T::Comma));
    }

    // A branch without a semicolon behind it has to be the last, so the loop stops there and
    // either else or end must come next. With a semicolon the loop condition looks again, which
    // permits the usual semicolon before end. The else part is a statement list up to end and
    // needs no begin.
    StmtPtr caseStmt()
    {
        next();
        auto s = std::make_unique<CaseStmt>();
        s->sel = expr();
        expect(T::kOf);
        while (m_tok.t != T::kElse && m_tok.t != T::kEnd) {
            CaseBranch br;
            caseLabels(br.labels);
            expect(T::Colon);
            br.body = statement();
            s->branches.push_back(std::move(br));
            if (!accept(T::Semi))
                break;
        }
        if (accept(T::kElse)) {
            auto b = std::make_unique<BlockStmt>();
            statements(b->body, T::kEnd);
            s->els = std::move(b);
        }
        expect(T::kEnd);
        return s;
    }

    // A try has either a finally part or an except part. After except there are either handlers,
    // with an optional else kept in exceptBody, or plain statements, which use the same
    // exceptBody; hasExcept sets both forms apart from finally.
    StmtPtr tryStmt()
    {
        next();
        auto s = std::make_unique<TryStmt>();
        auto body = std::make_unique<BlockStmt>();
        statements(body->body, T::kExcept, T::kFinally);
        s->body = std::move(body);
        if (accept(T::kFinally)) {
            auto f = std::make_unique<BlockStmt>();
            statements(f->body, T::kEnd);
            s->finallyBody = std::move(f);
        } else {
            expect(T::kExcept);
            s->hasExcept = true;
            // "on" is an ordinary identifier, so the token after it decides. Another identifier
            // means a handler, while "on := 1" is a statement that uses a variable of that name.
            if (m_tok.t == T::kOn || (m_tok.t == T::Ident && m_tok.text.compare(QLatin1String("on"), Qt::CaseInsensitive) == 0
                                      && m_ahead.t == T::Ident)) {
                while (m_tok.t == T::Ident && m_tok.text.compare(QLatin1String("on"), Qt::CaseInsensitive) == 0) {
                    next();
                    ExceptHandler h;
                    const SrcPos hp = m_tok.pos;
                    QString first = expectIdent();
                    // In "on E: EError do" the first word is the variable and the second the
                    // class; in "on EError do" the first word is already the class. The colon
                    // tells which form it is.
                    QString clsName = first;
                    if (accept(T::Colon)) {
                        clsName = expectIdent();
                        // the exception variable lives in a hidden slot named like the variable
                        ExprPtr var = m_b.exceptionVariable(h);
                        // Entered before the body is parsed, because names are resolved during
                        // parsing and designator searches this list first.
                        m_excVars.push_back({first.toUpper(), std::move(var)});
                    }
                    h.cls = m_b.script()->FindClass(clsName);
                    if (!h.cls)
                        m_b.error(QStringLiteral("Unknown type: '%1'").arg(clsName), hp);
                    expect(T::kDo);
                    h.body = statement();
                    // The name is valid in its own handler body only, so it is removed before the
                    // next handler. Handlers nest, and the innermost entry is at the back.
                    if (!m_excVars.empty() && m_excVars.back().first == first.toUpper() && h.varSlot >= 0)
                        m_excVars.pop_back();
                    s->handlers.push_back(std::move(h));
                    accept(T::Semi);
                }
                if (accept(T::kElse)) {
                    auto b = std::make_unique<BlockStmt>();
                    statements(b->body, T::kEnd);
                    s->exceptBody = std::move(b);
                }
            } else {
                auto b = std::make_unique<BlockStmt>();
                statements(b->body, T::kEnd);
                s->exceptBody = std::move(b);
            }
        }
        expect(T::kEnd);
        return s;
    }

    // Turns "with A, B do S" into two nested WithStmts, the second being the body of the first. A
    // is already in withTargets when B is parsed, so B may be a member of A. Each target gets a
    // hidden variable that name lookups inside the body refer to.
    StmtPtr withStmt()
    {
        next();
        auto outer = std::make_unique<BlockStmt>();
        std::vector<WithStmt *> chain;
        StmtPtr result;
        WithStmt *last = nullptr;
        size_t pushed = 0;
        do {
            auto w = std::make_unique<WithStmt>();
            w->pos = m_tok.pos;
            w->target = expr();
            w->store = m_b.hiddenVar(TypeKind::Variant);
            // The list holds a bare pointer into the statement, which the tree owns. The entry is
            // taken out again below, before the finished statement is handed to the caller.
            m_b.withTargets.push_back(w->store.get());
            ++pushed;
            WithStmt *raw = w.get();
            if (last)
                last->body = std::move(w);
            else
                result = std::move(w);
            last = raw;
        } while (accept(T::Comma));
        expect(T::kDo);
        last->body = statement();
        // Takes out exactly as many entries as this statement added, so the targets of an
        // enclosing with remain active.
        for (size_t i = 0; i < pushed; ++i)
            m_b.withTargets.pop_back();
        return result;
    }

    // ---- expressions ----
    // True when the operator just read goes into the level's chain (see OperatorCount).
    bool chained() { return ++m_ops > ChainThreshold; }

    // Lowest precedence: comparisons, in and is, grouped from the left. OperatorCount starts a
    // fresh count for this expression and puts the old one back on return, so a parenthesized part
    // does not use up the count of the expression around it.
    ExprPtr expr()
    {
        const SrcPos pos = m_tok.pos;
        detail::NestingGuard d(m_depth, m_b, pos);
        detail::OperatorCount ops(m_ops);
        ExprPtr l = simpleExpr();
        ChainExpr *chain = nullptr;
        for (;;) {
            const SrcPos op = m_tok.pos;
            BinOp bop;
            switch (m_tok.t) {
            case T::Eq: bop = BinOp::Eq; break;
            case T::Ne: bop = BinOp::Ne; break;
            case T::Lt: bop = BinOp::Lt; break;
            case T::Le: bop = BinOp::Le; break;
            case T::Gt: bop = BinOp::Gt; break;
            case T::Ge: bop = BinOp::Ge; break;
            case T::kIn: {
                next();
                ExprPtr r = simpleExpr();
                if (chained()) {
                    l = detail::appendToChain(std::move(l), chain, {ChainExpr::Step::In, BinOp::Eq, std::move(r), nullptr}, op);
                    continue;
                }
                auto e = std::make_unique<InExpr>(std::move(l), std::move(r));
                e->pos = op;
                l = std::move(e);
                continue;
            }
            case T::kIs: {
                next();
                TfsClassVariable *cls = className(op);
                if (chained()) {
                    l = detail::appendToChain(std::move(l), chain, {ChainExpr::Step::Is, BinOp::Eq, nullptr, cls}, op);
                    continue;
                }
                auto e = std::make_unique<IsExpr>(std::move(l), cls);
                e->pos = op;
                l = std::move(e);
                continue;
            }
            default: return l;
            }
            next();
            ExprPtr r = simpleExpr();
            // The operand has been parsed by now, so its own operators were counted before this
            // one. Chain entries skip fold, so constants within a chain are not combined here.
            if (chained())
                l = detail::appendToChain(std::move(l), chain, {ChainExpr::Step::Op, bop, std::move(r), nullptr}, op);
            else
                l = fold(std::make_unique<BinaryExpr>(bop, std::move(l), std::move(r)), op);
        }
    }

    TfsClassVariable *className(const SrcPos &op)
    {
        const QString cn = expectIdent();
        TfsClassVariable *cls = m_b.script()->FindClass(cn);
        if (!cls)
            m_b.error(QStringLiteral("Unknown type: '%1'").arg(cn), op);
        return cls;
    }

    // Tries to replace the operation by a constant and otherwise lets specializeBinary pick the
    // node. The position is set first, so it is already in place when the node is handed on.
    ExprPtr fold(ExprPtr e, const SrcPos &pos)
    {
        e->pos = pos;
        if (ExprPtr k = m_b.foldedConstant(*e, pos))
            return k;
        return specializeBinary(std::move(e));
    }

    // Middle precedence: + - or xor. Array bounds and subranges use this level directly, so a
    // comparison cannot appear there without parentheses.
    ExprPtr simpleExpr()
    {
        const SrcPos pos = m_tok.pos;
        detail::NestingGuard d(m_depth, m_b, pos);
        ExprPtr l = term();
        ChainExpr *chain = nullptr;
        for (;;) {
            const SrcPos op = m_tok.pos;
            BinOp bop = BinOp::Add;
            switch (m_tok.t) {
            case T::Plus: bop = BinOp::Add; break;
            case T::Minus: bop = BinOp::Sub; break;
            case T::kOr: bop = BinOp::Or; break;
            case T::kXor: bop = BinOp::Xor; break;
            default: return l;
            }
            const bool isOr = m_tok.t == T::kOr;
            next();
            ExprPtr r = term();
            if (chained()) {
                l = detail::appendToChain(std::move(l), chain,
                                          {isOr ? ChainExpr::Step::Or : ChainExpr::Step::Op, bop, std::move(r), nullptr}, op);
            } else if (isOr) {
                // "or" gets a node of its own, with false marking it as or, since the right side
                // may have to stay unevaluated. It therefore does not go through fold; "and" in
                // term works the same way with true.
                auto e = std::make_unique<ShortCircuitExpr>(false, std::move(l), std::move(r));
                e->pos = op;
                l = std::move(e);
            } else {
                l = fold(std::make_unique<BinaryExpr>(bop, std::move(l), std::move(r)), op);
            }
        }
    }

    // Highest binary precedence: * / div mod shl shr and as. Because "and" binds tighter than a
    // comparison, a = 1 and b = 2 is read as a = (1 and b) = 2, so scripts have to put comparisons
    // in parentheses.
    ExprPtr term()
    {
        ExprPtr l = factor();
        ChainExpr *chain = nullptr;
        for (;;) {
            const SrcPos op = m_tok.pos;
            BinOp bop;
            switch (m_tok.t) {
            case T::Star: bop = BinOp::Mul; break;
            case T::Slash: bop = BinOp::Div; break;
            case T::kDiv: bop = BinOp::IntDiv; break;
            case T::kMod: bop = BinOp::Mod; break;
            case T::kShl: bop = BinOp::Shl; break;
            case T::kShr: bop = BinOp::Shr; break;
            case T::kAnd: {
                next();
                ExprPtr r = factor();
                if (chained()) {
                    l = detail::appendToChain(std::move(l), chain, {ChainExpr::Step::And, BinOp::And, std::move(r), nullptr}, op);
                    continue;
                }
                auto e = std::make_unique<ShortCircuitExpr>(true, std::move(l), std::move(r));
                e->pos = op;
                l = std::move(e);
                continue;
            }
            case T::kAs: {
                next();
                // Only a class name is read here and no suffix after it, so a member of the result
                // needs parentheses, as in (x as TField).Value.
                TfsClassVariable *cls = className(op);
                if (chained()) {
                    l = detail::appendToChain(std::move(l), chain, {ChainExpr::Step::As, BinOp::Eq, nullptr, cls}, op);
                    continue;
                }
                auto e = std::make_unique<ClassCastExpr>(cls, std::move(l));
                e->pos = op;
                l = std::move(e);
                continue;
            }
            default: return l;
            }
            next();
            ExprPtr r = factor();
            if (chained())
                l = detail::appendToChain(std::move(l), chain, {ChainExpr::Step::Op, bop, std::move(r), nullptr}, op);
            else
                l = fold(std::make_unique<BinaryExpr>(bop, std::move(l), std::move(r)), op);
        }
    }

    // Reads one operand with its prefix operators. not and the signs call factor again and so bind
    // tighter than any binary operator: -a * b is (-a) * b, and not a = b is (not a) = b. The
    // guard keeps a long row of prefixes from recursing without bound.
    ExprPtr factor()
    {
        const SrcPos pos = m_tok.pos;
        detail::NestingGuard d(m_depth, m_b, pos);
        ExprPtr e;
        switch (m_tok.t) {
        case T::Int: e = std::make_unique<ConstExpr>(vInt(m_tok.i)); next(); break;
        case T::Float: e = std::make_unique<ConstExpr>(Value(m_tok.f)); next(); break;
        case T::Str: e = std::make_unique<ConstExpr>(Value(m_tok.text)); next(); break;
        case T::kNil: e = std::make_unique<ConstExpr>(Value::null()); next(); break;
        case T::LParen: {
            next();
            e = expr();
            expect(T::RParen);
            // Members, indexes and the like may follow the closing parenthesis, whereas literals
            // take no suffixes.
            e = suffixes(std::move(e));
            break;
        }
        case T::LBrack: e = setLiteral(); break;
        case T::kNot: {
            next();
            auto u = std::make_unique<UnaryExpr>(UnaryExpr::Not, factor());
            u->pos = pos;
            return foldUnary(std::move(u));
        }
        case T::Minus: {
            next();
            auto u = std::make_unique<UnaryExpr>(UnaryExpr::Neg, factor());
            u->pos = pos;
            return foldUnary(std::move(u));
        }
        case T::Plus: {
            next();
            return factor();
        }
        case T::At: {
            next();
            const QString name = expectIdent();
            const ScriptBinder::Sym s = m_b.lookup(name);
            // Only routines written in the script can be referenced with @; a native routine is
            // refused.
            if (s.kind != ScriptBinder::Sym::Func)
                m_b.error(QStringLiteral("Procedure expected: '%1'").arg(name), pos);
            e = std::make_unique<ProcRefExpr>(s.fn);
            break;
        }
        case T::Ident: return designator();
        default: unexpected();
        }
        e->pos = pos;
        return e;
    }

    // Lets the binder turn an operation on a constant into a constant, so that -5, which arrives
    // as a minus and the number 5, can end up as a single value.
    ExprPtr foldUnary(std::unique_ptr<UnaryExpr> u)
    {
        if (ExprPtr k = m_b.foldedConstant(*u, u->pos))
            return k;
        return u;
    }

    // An empty pair of brackets gives a set without elements. In [1, 3..5] the first element has
    // just lo, and the second has lo 3 and hi 5.
    ExprPtr setLiteral()
    {
        const SrcPos pos = m_tok.pos;
        next();
        auto s = std::make_unique<SetExpr>();
        s->pos = pos;
        if (!accept(T::RBrack)) {
            do {
                SetElem el;
                el.lo = expr();
                if (accept(T::DotDot))
                    el.hi = expr();
                s->elems.push_back(std::move(el));
            } while (accept(T::Comma));
            expect(T::RBrack);
        }
        return s;
    }

    // Expects the opening token to be consumed already and consumes the closing one. One method
    // serves both calls and indexes, with close telling them apart.
    std::vector<ExprPtr> argList(T close)
    {
        std::vector<ExprPtr> args;
        if (accept(close))
            return args;
        do {
            args.push_back(expr());
        } while (accept(T::Comma));
        expect(close);
        return args;
    }

    // identifier with its suffixes: calls, members, indexes
    ExprPtr designator()
    {
        const SrcPos pos = m_tok.pos;
        if (m_tok.t != T::Ident) {
            if (m_tok.t == T::LParen) {
                next();
                ExprPtr e = expr();
                expect(T::RParen);
                return suffixes(std::move(e));
            }
            unexpected();
        }
        const QString name = m_tok.text;
        next();
        // exception variable of an "on E: X do" handler
        for (auto it = m_excVars.rbegin(); it != m_excVars.rend(); ++it)
            if (it->first == name.toUpper())
                return suffixes(ScriptBinder::copyOfVariable(it->second.get()));
        const ScriptBinder::Sym s = m_b.lookup(name);
        ExprPtr e;
        const bool paren = m_tok.t == T::LParen;
        // Kinds not listed here, such as Type and Class, keep their outer meaning even inside a
        // with.
        if (!m_b.withTargets.empty() && (s.kind == ScriptBinder::Sym::None || s.kind == ScriptBinder::Sym::Native
                                         || s.kind == ScriptBinder::Sym::Var || s.kind == ScriptBinder::Sym::Func)) {
            // inside "with": the with-object's member wins over outer names
            std::vector<ExprPtr> args;
            const bool bracket = m_tok.t == T::LBrack;
            if (paren) {
                next();
                args = argList(T::RParen);
            } else if (bracket) {
                next();
                args = argList(T::RBrack);
            }
            ExprPtr fallback;
            if (s.kind != ScriptBinder::Sym::None) {
                std::vector<ExprPtr> fargs;
                for (auto &a : args)
                    fargs.push_back(std::make_unique<ProxyExpr>(a.get()));
                if (bracket) {
                    auto ix = std::make_unique<IndexExpr>();
                    ix->pos = pos;
                    ix->base = resolved(s, name, pos, false, {}, true);
                    ix->idx = std::move(fargs);
                    fallback = std::move(ix);
                } else {
                    fallback = resolved(s, name, pos, paren, std::move(fargs), true);
                }
            }
            e = m_b.withName(name, pos, std::move(fallback), std::move(args), paren || bracket);
            // The static_cast rests on withName returning a WithNameExpr. indexed separates
            // Items[1] from Items(1), which both arrive as a name with arguments.
            static_cast<WithNameExpr *>(e.get())->indexed = bracket;
            return suffixes(std::move(e));
        }
        if (s.kind == ScriptBinder::Sym::None && paren) {
            bool known = false;
            const TypeKind k = m_b.script()->typeKindOf(name, &known);
            // An object type is left out, so such a name runs on to the "Unknown identifier" error
            // unless lookup knew it as a class.
            if (known && k != TypeKind::Object) {
                next();
                return suffixes(m_b.typeCast(k, argList(T::RParen), pos));
            }
        }
        if (s.kind == ScriptBinder::Sym::Type && paren) {
            next();
            return suffixes(m_b.typeCast(s.type.kind, argList(T::RParen), pos));
        }
        if (s.kind == ScriptBinder::Sym::Class && paren) {
            next();
            return suffixes(m_b.classCast(s.cls, argList(T::RParen), pos));
        }
        std::vector<ExprPtr> args;
        if (paren && (s.kind == ScriptBinder::Sym::Func || s.kind == ScriptBinder::Sym::Native)) {
            next();
            args = argList(T::RParen);
        }
        if (s.kind == ScriptBinder::Sym::None)
            m_b.error(QStringLiteral("Unknown identifier: '%1'").arg(name), pos);
        // a routine whose parameters all have no default, used without arguments before
        // ":=" context is a reference (event handler); otherwise it is called
        bool call = true;
        if (!paren && s.kind == ScriptBinder::Sym::Func && !s.fn->params.empty() && !s.fn->params[0].hasDefault)
            call = false;
        e = resolved(s, name, pos, paren, std::move(args), call);
        return suffixes(std::move(e));
    }

    // Builds the node for a looked-up symbol. A script routine becomes a reference only when the
    // caller asked for no call and there are no parentheses. For other kinds than Func and Native
    // the name goes to the binder, and args is not used.
    ExprPtr resolved(const ScriptBinder::Sym &s, const QString &name, const SrcPos &pos, bool paren,
                     std::vector<ExprPtr> args, bool call)
    {
        ExprPtr e;
        switch (s.kind) {
        case ScriptBinder::Sym::Func:
            if (!call && !paren)
                e = std::make_unique<ProcRefExpr>(s.fn);
            else
                e = m_b.callScript(s.fn, std::move(args), pos);
            break;
        case ScriptBinder::Sym::Native: e = m_b.callNative(s.native, std::move(args), pos); break;
        default: e = m_b.nameExpr(name, pos, true); break;
        }
        e->pos = pos;
        return e;
    }

    // Applies what follows an operand from left to right, each suffix usually wrapping the
    // expression so far. This is a loop and not recursion, but the tree still grows deeper with
    // each turn, hence the limit: 199 suffixes pass, and after a 200th the next turn reports the
    // error.
    ExprPtr suffixes(ExprPtr e)
    {
        int guard = 0;
        for (;;) {
            if (++guard > MaxNesting)
                m_b.error(QStringLiteral("Nesting too deep"), m_tok.pos);
            const SrcPos pos = m_tok.pos;
            if (m_tok.t == T::Dot) {
                next();
                const SrcPos namePos = m_tok.pos;
                auto m = m_b.memberAccess(std::move(e), expectIdent(), namePos);
                // Arguments straight after a member belong to the member node itself, so
                // obj.Items[1] is one MemberExpr with an argument and not an index applied to the
                // value of Items.
                if (m_tok.t == T::LParen) {
                    next();
                    m->args = argList(T::RParen);
                    m->hasArgs = true;
                } else if (m_tok.t == T::LBrack) {
                    next();
                    m->args = argList(T::RBrack);
                    m->hasArgs = true;
                    m->indexed = true;
                }
                e = std::move(m);
            } else if (m_tok.t == T::LBrack) {
                next();
                // Folds a[1][2] into the one node that a[1, 2] would give. This applies only while
                // the node has a single index; with two of them a further bracket starts a new
                // IndexExpr around it.
                if (auto *prev = dynamic_cast<IndexExpr *>(e.get()); prev && prev->idx.size() == 1) {
                    m_b.addIndex(*prev, argList(T::RBrack), pos);
                    continue;
                }
                e = m_b.indexExpr(std::move(e), argList(T::RBrack), pos);
            } else if (m_tok.t == T::Caret) {
                // The caret is skipped, so p^ means the same as p.
                next();
            } else if (m_tok.t == T::LParen && dynamic_cast<MemberExpr *>(e.get()) == nullptr) {
                m_b.error(QStringLiteral("Not a routine"), pos);
            } else {
                return e;
            }
        }
    }

    ScriptBinder &m_b;
    Lexer m_lex;
    Token m_tok, m_ahead;
    int m_depth = 0;
    int m_ops = 0;
    int m_loops = 0;
    // Functions whose bodies are being compiled, outermost first.
    std::vector<FunctionDef *> m_routines;
    // Variables of the enclosing exception handlers, names in upper case, innermost last.
    std::vector<std::pair<QString, ExprPtr>> m_excVars;
};

} // namespace

// m_unit has to be set between construction and program(), which reads it to tell the main body
// from an initialization part.
void PascalFrontEnd::compileProgram(ScriptBinder &b, const QString &text, int unit)
{
    Parser p(b, text, unit);
    p.m_unit = unit;
    p.program();
}

// Uses unit number 0 for positions and leaves the program's main and inits alone, as
// expressionOnly just returns the tree to the caller.
ExprPtr PascalFrontEnd::compileExpression(ScriptBinder &b, const QString &text)
{
    Parser p(b, text, 0);
    return p.expressionOnly();
}

} // namespace kw::script
