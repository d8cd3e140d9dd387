/*
 * Turns the text of a routine declaration into a TfsMember holding its kind, name, parameters and
 * result type. parseDeclaration works from left to right: it drops the comments, then takes the
 * kind word, the name, the parameter list and the result type, cutting each from the front of the
 * remaining text so that the next step starts at its own first character. Parameter groups are
 * split at top level, and their types and default values are resolved against an optional script.
 * Malformed text raises no error; the parser keeps what it could read. Nothing is shared between
 * calls except constant tables and a compiled pattern.
 */
#include "platform/script/ScriptDeclaration.h"

#include <QRegularExpression>

#include <algorithm>

namespace kw::script {

namespace {

// The text without comments ({...}, (*...*), //...).
QString stripComments(const QString &s)
{
    // most declarations have no comment: the text itself, shared
    const bool mayHave = std::any_of(s.cbegin(), s.cend(), [](QChar c) {
        return c == QLatin1Char('{') || c == QLatin1Char('*') || c == QLatin1Char('/');
    });
    if (!mayHave)
        return s;
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        // A quoted piece is copied whole, so a brace or slash inside it does not start a comment.
        // A doubled quote needs no special case: 'a''b' is copied as two pieces, 'a' and 'b', side
        // by side. Without a closing quote the rest of the text is copied.
        if (c == QLatin1Char('\'')) {
            const qsizetype e = s.indexOf(QLatin1Char('\''), i + 1);
            const qsizetype end = e < 0 ? s.size() - 1 : e;
            out += s.mid(i, end - i + 1);
            i = end;
        } else if (c == QLatin1Char('{')) {
            const qsizetype e = s.indexOf(QLatin1Char('}'), i + 1);
            // An unclosed comment swallows the rest of the text.
            if (e < 0)
                break;
            i = e;
            // The space keeps the words on both sides apart: a{x}b becomes "a b", not "ab".
            out += QLatin1Char(' ');
        } else if (c == QLatin1Char('(') && i + 1 < s.size() && s[i + 1] == QLatin1Char('*')) {
            const qsizetype e = s.indexOf(QStringLiteral("*)"), i + 2);
            if (e < 0)
                break;
            i = e + 1;
            out += QLatin1Char(' ');
        } else if (c == QLatin1Char('/') && i + 1 < s.size() && s[i + 1] == QLatin1Char('/')) {
            break;
        } else {
            out += c;
        }
    }
    return out;
}

bool isHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
}

// A string literal of quoted pieces and character codes ('a'#13#10, #0, #$41);
// false when the text is anything else.
bool stringLiteral(const QString &t, QString &out)
{
    out.clear();
    qsizetype i = 0;
    bool any = false;
    while (i < t.size()) {
        const QChar c = t[i];
        if (c == QLatin1Char('\'')) {
            ++i;
            for (;;) {
                if (i >= t.size())
                    return false;
                if (t[i] == QLatin1Char('\'')) {
                    // Two quotes in a row stand for one quote character and do not end the piece:
                    // 'it''s' gives it's.
                    if (i + 1 < t.size() && t[i + 1] == QLatin1Char('\'')) {
                        out += QLatin1Char('\'');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                out += t[i++];
            }
        } else if (c == QLatin1Char('#')) {
            ++i;
            int base = 10;
            if (i < t.size() && t[i] == QLatin1Char('$')) {
                base = 16;
                ++i;
            }
            const qsizetype from = i;
            while (i < t.size() && (base == 16 ? isHexDigit(t[i]) : (t[i] >= QLatin1Char('0') && t[i] <= QLatin1Char('9'))))
                ++i;
            bool ok = false;
            const uint code = t.mid(from, i - from).toUInt(&ok, base);
            // A # without digits fails the conversion. The limit is there because the code becomes
            // a single UTF-16 unit.
            if (!ok || code > 0xFFFF)
                return false;
            out += QChar(char16_t(code));
        } else if (c.isSpace()) {
            ++i;
            continue;
        } else {
            return false;
        }
        // Tells an empty literal ('' is valid and gives an empty string) from text with no piece
        // at all, which is refused.
        any = true;
    }
    return any;
}

// Tries the forms of a constant from the strictest to the loosest and returns an empty Value when
// none fits. parseDeclaration relies on that empty result to spot a name it has to keep for later.
Value defaultFrom(const QString &raw, const TfsScript *constants)
{
    const QString t = raw.trimmed();
    if (t.isEmpty())
        return Value();
    if (t.startsWith(QLatin1Char('\'')) || t.startsWith(QLatin1Char('#'))) {
        QString literal;
        if (stringLiteral(t, literal))
            return Value(literal);
        if (t.startsWith(QLatin1Char('\'')))
            return Value(t.mid(1, t.size() - 2 > 0 ? t.size() - 2 : 0).replace(QStringLiteral("''"), QStringLiteral("'")));
    }
    bool ok = false;
    const qint64 i = t.toLongLong(&ok);
    if (ok)
        return vInt(i);
    if (t.startsWith(QLatin1Char('$'))) {
        const qint64 h = t.mid(1).toLongLong(&ok, 16);
        if (ok)
            return vInt(h);
    }
    const double d = t.toDouble(&ok);
    if (ok)
        return Value(d);
    const QString up = t.toUpper();
    if (up == QLatin1String("TRUE"))
        return Value(true);
    if (up == QLatin1String("FALSE"))
        return Value(false);
    if (up == QLatin1String("NIL") || up == QLatin1String("NULL"))
        return Value::null();
    if (t == QLatin1String("[]"))
        return Value(qint32(0));
    // Plain negative numbers were taken above; this serves signs before the other forms. For -$10
    // the inner call gives 16 and the result is -16. Each call drops one character, so the
    // recursion ends.
    if (up.startsWith(QLatin1Char('-'))) {
        const Value v = defaultFrom(t.mid(1), constants);
        if (v.isNumeric())
            return negate(v);
    }
    if (constants) {
        // The constant's value is read from the script that Find names as its owner, which need
        // not be the one searched.
        const TfsItem it = constants->Find(t);
        if (it.kind == TfsItem::Const && it.owner)
            return it.owner->constValue(it.index);
    }
    return Value();
}

// Splits at sep outside quotes, parentheses and brackets.
QStringList splitTop(const QString &s, QChar sep)
{
    QStringList parts;
    int depth = 0;
    bool quote = false;
    qsizetype start = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        if (c == QLatin1Char('\''))
            quote = !quote;
        else if (quote)
            continue;
        else if (c == QLatin1Char('(') || c == QLatin1Char('['))
            ++depth;
        else if (c == QLatin1Char(')') || c == QLatin1Char(']'))
            --depth;
        else if (c == sep && depth == 0) {
            parts << s.mid(start, i - start);
            start = i + 1;
        }
    }
    parts << s.mid(start);
    return parts;
}

// Without a scope, or with an empty name, the kind stays at its TypeRef default; only array types
// are recognised by their text alone.
TypeRef typeFrom(const QString &name, const TfsScript *scope)
{
    TypeRef t;
    t.name = name.trimmed();
    if (t.name.isEmpty())
        return t;
    if (t.name.startsWith(QLatin1String("array"), Qt::CaseInsensitive)) {
        t.kind = TypeKind::Array;
        return t;
    }
    if (scope)
        t.kind = scope->typeKindOf(t.name);
    return t;
}

} // namespace

// Fast path for ASCII names. A name with no small letters is returned as it is, sharing its data.
QString upperName(const QString &name)
{
    const char16_t *p = reinterpret_cast<const char16_t *>(name.utf16());
    const qsizetype n = name.size();
    bool small = false;
    for (qsizetype i = 0; i < n; ++i) {
        // Other characters go to Qt, because their upper case can have a different length (ß
        // becomes SS), which the same-size buffer below cannot hold. For this reason the loop does
        // not stop at the first small letter.
        if (p[i] >= 0x80)
            return name.toUpper();
        small = small || (p[i] >= u'a' && p[i] <= u'z');
    }
    if (!small)
        return name;
    QString up(n, Qt::Uninitialized);
    char16_t *q = reinterpret_cast<char16_t *>(up.data());
    for (qsizetype i = 0; i < n; ++i)
        q[i] = p[i] >= u'a' && p[i] <= u'z' ? char16_t(p[i] - (u'a' - u'A')) : p[i];
    return up;
}

std::unique_ptr<TfsMember> parseDeclaration(const QString &text, const TfsScript *constants)
{
    auto m = std::make_unique<TfsMember>();
    m->text = text;
    QString s = stripComments(text).trimmed();
    // kind word
    static const struct { const char *word; TfsMember::Kind kind; bool fn; } kinds[] = {
        {"function", TfsMember::Function, true},
        {"procedure", TfsMember::Function, false},
        {"constructor", TfsMember::Constructor, true},
    };
    for (const auto &k : kinds) {
        const QLatin1String w(k.word);
        // The kind word must end where it matches, so a name such as Functional is not cut to
        // "al".
        if (s.startsWith(w, Qt::CaseInsensitive) && (s.size() == w.size() || !s[w.size()].isLetterOrNumber())) {
            m->kind = k.kind;
            m->isFunction = k.fn;
            s = s.mid(w.size()).trimmed();
            break;
        }
    }
    // name
    qsizetype i = 0;
    while (i < s.size() && (s[i].isLetterOrNumber() || s[i] == QLatin1Char('_') || s[i] == QLatin1Char('.')))
        ++i;
    m->name = s.left(i);
    // A qualified name keeps only its last part: TForm.Show becomes Show.
    if (m->name.contains(QLatin1Char('.')))
        m->name = m->name.section(QLatin1Char('.'), -1);
    m->upperName = upperName(m->name);
    s = s.mid(i).trimmed();
    // parameters
    if (s.startsWith(QLatin1Char('('))) {
        int depth = 0;
        qsizetype close = -1;
        bool quote = false;
        for (qsizetype k = 0; k < s.size(); ++k) {
            const QChar c = s[k];
            if (c == QLatin1Char('\''))
                quote = !quote;
            else if (quote)
                continue;
            else if (c == QLatin1Char('('))
                ++depth;
            else if (c == QLatin1Char(')') && --depth == 0) {
                close = k;
                break;
            }
        }
        // For "(a: Integer): Boolean" close is 11, so inner is the 10 characters "a: Integer" and
        // s goes on with ": Boolean". With no closing parenthesis everything left counts as
        // parameters and no result type is read.
        const QString inner = close < 0 ? s.mid(1) : s.mid(1, close - 1);
        s = close < 0 ? QString() : s.mid(close + 1).trimmed();
        for (QString group : splitTop(inner, QLatin1Char(';'))) {
            group = group.trimmed();
            if (group.isEmpty())
                continue;
            bool byRef = false, isConst = false;
            const QString lower = group.toLower();
            if (lower.startsWith(QLatin1String("var ")) || lower.startsWith(QLatin1String("out "))) {
                byRef = true;
                group = group.mid(4).trimmed();
            } else if (lower.startsWith(QLatin1String("const "))) {
                isConst = true;
                group = group.mid(6).trimmed();
            }
            QString names = group, type, def;
            bool hasDef = false;
            // The default is cut off before the colon is looked for, so the colon in s = 'a:b' is
            // not taken for the start of a type. An equals sign inside quotes is passed over.
            const qsizetype eq = [&] {
                bool q = false;
                for (qsizetype k = 0; k < group.size(); ++k) {
                    if (group[k] == QLatin1Char('\''))
                        q = !q;
                    else if (!q && group[k] == QLatin1Char('='))
                        return k;
                }
                return qsizetype(-1);
            }();
            if (eq >= 0) {
                def = group.mid(eq + 1);
                hasDef = true;
                names = group.left(eq);
            }
            const qsizetype colon = names.indexOf(QLatin1Char(':'));
            if (colon >= 0) {
                type = names.mid(colon + 1).trimmed();
                names = names.left(colon);
            }
            // Names in one group share modifier, type and default: "a, b: Integer = 5" gives two
            // parameters, each with default 5.
            for (const QString &n : names.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                ParamDef p;
                p.name = n.trimmed();
                if (p.name.isEmpty())
                    continue;
                p.byRef = byRef;
                p.isConst = isConst;
                p.type = typeFrom(type, constants);
                p.hasDefault = hasDef;
                if (hasDef) {
                    p.def = defaultFrom(def, constants);
                    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
                    // An identifier that could not be resolved here is kept by name, with
                    // hasDefault still set, so the default is not lost.
                    if (p.def.isEmpty() && identifier.match(def.trimmed()).hasMatch())
                        p.defName = def.trimmed();
                }
                m->params.push_back(std::move(p));
            }
        }
    }
    // result type (a stray ")" left after the parameters is passed over)
    while (s.startsWith(QLatin1Char(')')))
        s = s.mid(1).trimmed();
    if (s.startsWith(QLatin1Char(':'))) {
        QString r = s.mid(1).trimmed();
        // Directives after the result type, as in ": Integer; stdcall", are cut off.
        const qsizetype semi = r.indexOf(QLatin1Char(';'));
        if (semi >= 0)
            r = r.left(semi);
        m->result = typeFrom(r, constants);
        // A result type makes a function even of a routine declared with the word procedure.
        if (m->kind == TfsMember::Function)
            m->isFunction = true;
    }
    return m;
}

} // namespace kw::script
