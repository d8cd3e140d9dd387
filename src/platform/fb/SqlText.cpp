/*
 * Reads and edits SQL text without a full parser. tokenize() cuts the text into tokens that carry
 * their offset, length and parenthesis depth; layoutOf() walks the tokens at depth 0 and notes
 * where the clauses of the main select lie. The functions that get or set WHERE, ORDER BY and the
 * select list cut the original string at those offsets, so text outside the edited clause keeps
 * its form. Parameters, placeholder columns and aliases are found from the same tokens, while
 * macros are searched in the raw characters. No state is kept between calls: each one tokenizes
 * its input anew, and offsets from before an edit must not be used after it.
 */
#include "platform/fb/SqlText.h"

#include <QHash>
#include <QSet>

namespace kw::fb::sql {

namespace {

bool isWordStart(QChar c)
{
    return c.isLetter() || c == QLatin1Char('_');
}

// "$" may continue a word but not start one, so RDB$DATABASE is a single token.
bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$');
}

bool isSignificant(const Token &t)
{
    return t.kind != TokenKind::Space && t.kind != TokenKind::Comment;
}

// `w` must be given in upper case, since it is compared with the folded text. A quoted name such
// as "WHERE" never matches, because its kind is QuotedName.
bool isWord(const Token &t, const char *w)
{
    return t.kind == TokenKind::Word && t.upper == QLatin1String(w);
}

// Indexes of the significant tokens.
QVector<int> significant(const QVector<Token> &tokens)
{
    // Callers reach a token as t[sig[k]], so k + 1 and k - 1 are the neighbours that count,
    // whatever blanks or comments lie between them.
    QVector<int> out;
    out.reserve(tokens.size());
    for (int i = 0; i < tokens.size(); ++i)
        if (isSignificant(tokens[i]))
            out.append(i);
    return out;
}

// Where the clauses of the main select lie (offsets into the text).
struct Layout {
    // An offset stays -1 when its clause is not there, and callers test for that before they cut;
    // textEnd is set for every input.
    int selectEnd = -1;     // end of the word SELECT of the main select
    int fieldsStart = -1;   // start of the select list (after FIRST/SKIP/DISTINCT)
    int fromPos = -1;       // offset of FROM
    int fromEnd = -1;       // end of the word FROM
    int wherePos = -1;      // offset of WHERE
    int whereEnd = -1;      // end of the word WHERE
    int afterWhere = -1;    // where the part that ends the WHERE clause starts
    int firstPartEnd = -1;  // end of the first select (before UNION, ORDER ...)
    int orderPos = -1;      // offset of ORDER (top level, last part)
    int orderEnd = -1;      // end of BY
    int afterOrder = -1;    // start of what follows the ORDER BY clause
    int textEnd = -1;       // end of the statement (before a trailing ";")
    bool hasUnion = false;
    int fromIndex = -1, whereIndex = -1;  // token indexes
};

// Tells whether the significant token k ends the FROM/WHERE part of a select. It does not look at
// the depth; the caller passes only tokens at depth 0.
bool endsFirstPart(const QVector<Token> &t, const QVector<int> &sig, int k)
{
    const Token &x = t[sig[k]];
    if (x.kind != TokenKind::Word)
        return x.kind == TokenKind::Symbol && x.upper == QLatin1String(";");
    static const QSet<QString> enders = {
        QStringLiteral("GROUP"), QStringLiteral("HAVING"), QStringLiteral("PLAN"),
        QStringLiteral("ORDER"), QStringLiteral("ROWS"), QStringLiteral("UNION"),
        QStringLiteral("OFFSET"), QStringLiteral("FETCH"), QStringLiteral("INTO"),
        QStringLiteral("WINDOW")};
    if (enders.contains(x.upper))
        return true;
    // FOR and WITH end the part only together with their second word, so either of them alone is
    // passed over.
    if (x.upper == QLatin1String("FOR") && k + 1 < sig.size() && isWord(t[sig[k + 1]], "UPDATE"))
        return true;
    if (x.upper == QLatin1String("WITH") && k + 1 < sig.size() && isWord(t[sig[k + 1]], "LOCK"))
        return true;
    return false;
}

Layout layoutOf(const QString &text, const QVector<Token> &t)
{
    Layout l;
    const QVector<int> sig = significant(t);
    l.textEnd = text.size();
    int last = sig.size() - 1;
    // Drops all trailing semicolons: for "select 1 from t;;" textEnd is the offset of the first
    // one, and inserted text goes before it.
    while (last >= 0 && t[sig[last]].kind == TokenKind::Symbol && t[sig[last]].upper == QLatin1String(";")) {
        l.textEnd = t[sig[last]].pos;
        --last;
    }
    // The main SELECT: the first SELECT at depth 0.
    int k = 0;
    // Selects in parentheses lie deeper, so in "with x as (select ...) select ..." the outer
    // select is the one found.
    for (; k <= last; ++k)
        if (t[sig[k]].depth == 0 && isWord(t[sig[k]], "SELECT"))
            break;
    if (k > last)
        return l;
    l.selectEnd = t[sig[k]].pos + t[sig[k]].len;
    ++k;
    // FIRST n / SKIP n / DISTINCT / ALL
    while (k <= last) {
        const Token &x = t[sig[k]];
        // FIRST and SKIP take either one token, as in FIRST 10, or an expression in parentheses.
        if ((isWord(x, "FIRST") || isWord(x, "SKIP")) && k + 1 <= last) {
            ++k;
            if (t[sig[k]].kind == TokenKind::Symbol && t[sig[k]].upper == QLatin1String("(")) {
                const int d = t[sig[k]].depth;
                ++k;
                // The closing parenthesis carries the depth of the opening one, so the loop stops
                // on it and the increment after the block steps past it.
                while (k <= last && t[sig[k]].depth > d)
                    ++k;
            }
            ++k;
            continue;
        }
        if (isWord(x, "DISTINCT") || isWord(x, "ALL")) {
            ++k;
            continue;
        }
        break;
    }
    if (k <= last)
        l.fieldsStart = t[sig[k]].pos;
    int firstEnd = -1;
    for (; k <= last; ++k) {
        const Token &x = t[sig[k]];
        if (x.depth != 0)
            continue;
        // Only the first FROM at depth 0 counts; the one in extract(year from d) is at depth 1 and
        // is ignored.
        if (l.fromPos < 0 && isWord(x, "FROM")) {
            l.fromPos = x.pos;
            l.fromEnd = x.pos + x.len;
            l.fromIndex = sig[k];
            continue;
        }
        if (l.fromPos >= 0 && l.wherePos < 0 && isWord(x, "WHERE")) {
            l.wherePos = x.pos;
            l.whereEnd = x.pos + x.len;
            l.whereIndex = sig[k];
            continue;
        }
        // Tested only once FROM was seen, so such a word in the select list does not cut the
        // statement short.
        if (l.fromPos >= 0 && endsFirstPart(t, sig, k)) {
            firstEnd = k;
            break;
        }
    }
    // With no ending word the first part reaches to the end of the statement. WHERE has no end of
    // its own: it runs to the end of the first part.
    l.firstPartEnd = firstEnd >= 0 ? t[sig[firstEnd]].pos : l.textEnd;
    l.afterWhere = l.firstPartEnd;
    // UNION and ORDER BY anywhere at depth 0 after the first part.
    for (int j = firstEnd >= 0 ? firstEnd : last + 1; j <= last; ++j) {
        const Token &x = t[sig[j]];
        if (x.depth != 0)
            continue;
        if (isWord(x, "UNION"))
            l.hasUnion = true;
        if (isWord(x, "ORDER") && j + 1 <= last && isWord(t[sig[j + 1]], "BY")) {
            // A later ORDER BY overwrites an earlier one, so after a union the last one is kept.
            l.orderPos = x.pos;
            l.orderEnd = t[sig[j + 1]].pos + t[sig[j + 1]].len;
            l.afterOrder = l.textEnd;
            for (int m = j + 2; m <= last; ++m) {
                const Token &y = t[sig[m]];
                if (y.depth != 0)
                    continue;
                // These words close the ORDER BY clause; without them it extends to textEnd.
                if (isWord(y, "ROWS") || isWord(y, "OFFSET") || isWord(y, "FETCH") ||
                    (isWord(y, "FOR") && m + 1 <= last && isWord(t[sig[m + 1]], "UPDATE")) ||
                    (isWord(y, "WITH") && m + 1 <= last && isWord(t[sig[m + 1]], "LOCK")) ||
                    isWord(y, "UNION")) {
                    l.afterOrder = y.pos;
                    break;
                }
            }
        }
    }
    return l;
}

// The text between two offsets without the blanks at its ends.
QString slice(const QString &s, int from, int to)
{
    return s.mid(from, to - from).trimmed();
}

// True when the text (a clause) ends inside a line comment.
bool endsWithLineComment(const QString &clause)
{
    // Tokenizing the clause, rather than searching for "--", keeps dashes inside a literal or a
    // block comment from being taken for a line comment.
    const QVector<Token> t = tokenize(clause);
    for (int i = t.size() - 1; i >= 0; --i) {
        if (t[i].kind == TokenKind::Space)
            continue;
        return t[i].kind == TokenKind::Comment && clause.mid(t[i].pos, 2) == QLatin1String("--");
    }
    return false;
}

// Text appended after "a = 1 -- note" would become part of the comment; the added newline prevents
// that.
QString closeComment(const QString &clause)
{
    return endsWithLineComment(clause) ? clause + QLatin1Char('\n') : clause;
}

}  // namespace

// The tokens cover the text without gaps or overlaps, blanks and comments included, which is what
// lets other functions cut the string at token offsets. An unclosed literal, quoted name or block
// comment becomes one token up to the end of the text.
QVector<Token> tokenize(const QString &s)
{
    QVector<Token> out;
    out.reserve(s.size() / 3 + 4);
    const int n = s.size();
    int depth = 0;
    int i = 0;
    while (i < n) {
        const QChar c = s[i];
        const int start = i;
        TokenKind kind;
        if (c.isSpace()) {
            while (i < n && s[i].isSpace())
                ++i;
            kind = TokenKind::Space;
        } else if (c == QLatin1Char('-') && i + 1 < n && s[i + 1] == QLatin1Char('-')) {
            while (i < n && s[i] != QLatin1Char('\n'))
                ++i;
            kind = TokenKind::Comment;
        } else if (c == QLatin1Char('/') && i + 1 < n && s[i + 1] == QLatin1Char('*')) {
            const int end = s.indexOf(QLatin1String("*/"), i + 2);
            i = end < 0 ? n : end + 2;
            kind = TokenKind::Comment;
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            ++i;
            while (i < n) {
                if (s[i] == c) {
                    // A doubled quote is an escaped one, so 'a''b' stays one token.
                    if (i + 1 < n && s[i + 1] == c) {
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                ++i;
            }
            kind = c == QLatin1Char('\'') ? TokenKind::String : TokenKind::QuotedName;
        } else if (isWordStart(c)) {
            while (i < n && isWordChar(s[i]))
                ++i;
            kind = TokenKind::Word;
        } else if (c.isDigit() || (c == QLatin1Char('.') && i + 1 < n && s[i + 1].isDigit())) {
            // Letters and dots are taken along, so 1.5E3 and 0xFF are single tokens, while 1.5E-3
            // gives "1.5E", "-" and "3".
            while (i < n && (s[i].isLetterOrNumber() || s[i] == QLatin1Char('.')))
                ++i;
            kind = TokenKind::Number;
        } else if (c == QLatin1Char(':') && i + 1 < n && (isWordStart(s[i + 1]) || s[i + 1] == QLatin1Char('"'))) {
            // A colon starts a parameter only before a name or a quote; elsewhere it is a plain
            // symbol.
            ++i;
            if (s[i] == QLatin1Char('"')) {
                ++i;
                while (i < n && s[i] != QLatin1Char('"'))
                    ++i;
                if (i < n)
                    ++i;
            } else {
                while (i < n && isWordChar(s[i]))
                    ++i;
            }
            kind = TokenKind::Param;
        } else if (c == QLatin1Char('?')) {
            ++i;
            kind = TokenKind::Param;
        } else {
            ++i;
            kind = TokenKind::Symbol;
        }
        // The depth is stored before the token's own parenthesis is counted: in "f(a)" both f and
        // "(" have depth 0 and a has depth 1.
        Token t{kind, start, i - start, depth, {}};
        // Words are stored folded, symbols and parameters as written. For the other kinds `upper`
        // stays empty, so their text must be read through pos and len.
        if (kind == TokenKind::Word)
            t.upper = s.mid(start, i - start).toUpper();
        else if (kind == TokenKind::Symbol || kind == TokenKind::Param)
            t.upper = s.mid(start, i - start);
        if (kind == TokenKind::Symbol) {
            if (c == QLatin1Char('('))
                ++depth;
            else if (c == QLatin1Char(')') && depth > 0) {
                // Not reached for an unmatched ")", so the depth never falls below 0.
                --depth;
                t.depth = depth;  // a closing parenthesis belongs to the outer level
            }
        }
        out.append(t);
    }
    return out;
}

QString firstKeyword(const QString &sql)
{
    for (const Token &t : tokenize(sql)) {
        if (!isSignificant(t))
            continue;
        // Only the first token that counts is looked at; if it is no word, as in "(select 1)", the
        // result is empty.
        return t.kind == TokenKind::Word ? t.upper : QString();
    }
    return {};
}

// Turns each parameter into "?" and lists the names in the order of the marks. A repeated name is
// listed each time: "a = :x or b = :X" gives "a = ? or b = ?" with the names X and X.
ParsedParams parseParams(const QString &sql)
{
    ParsedParams out;
    const QVector<Token> t = tokenize(sql);
    const QVector<int> sig = significant(t);
    if (sig.isEmpty()) {
        out.sql = sql;
        return out;
    }
    // These statements are returned as they are, with no placeholders: in the body of a procedure
    // or trigger a colon marks a local variable, not a parameter.
    static const QSet<QString> noParams = {
        QStringLiteral("CREATE"), QStringLiteral("ALTER"), QStringLiteral("RECREATE"),
        QStringLiteral("DROP"), QStringLiteral("DECLARE"), QStringLiteral("COMMENT"),
        QStringLiteral("GRANT"), QStringLiteral("REVOKE")};
    const QString first = t[sig[0]].kind == TokenKind::Word ? t[sig[0]].upper : QString();
    if (noParams.contains(first)) {
        out.sql = sql;
        return out;
    }
    // EXECUTE BLOCK: placeholders only in its parameter list, before the top-level AS.
    int stopAt = sql.size();
    if (first == QLatin1String("EXECUTE") && sig.size() > 1 && isWord(t[sig[1]], "BLOCK")) {
        for (int k = 2; k < sig.size(); ++k)
            if (t[sig[k]].depth == 0 && isWord(t[sig[k]], "AS")) {
                // Past this AS lies the body of the block, where :name refers to a variable and
                // has to reach the engine untouched.
                stopAt = t[sig[k]].pos;
                break;
            }
    }
    QString text;
    text.reserve(sql.size());
    int copied = 0;
    for (const Token &x : t) {
        if (x.pos >= stopAt)
            break;
        if (x.kind != TokenKind::Param)
            continue;
        text += QStringView(sql).mid(copied, x.pos - copied);
        text += QLatin1Char('?');
        copied = x.pos + x.len;
        if (x.upper == QLatin1String("?")) {
            // An unnamed mark is listed with an empty name, so the list still has one entry for
            // each "?" in the text.
            out.placeholders.append(QString());
        } else {
            QString name = x.upper.mid(1);
            if (name.startsWith(QLatin1Char('"')))
                name = name.mid(1, name.size() - 2);  // quoted: case kept
            else
                name = name.toUpper();
            out.placeholders.append(name);
        }
    }
    // Adds what follows the last parameter, including the body of an EXECUTE BLOCK beyond stopAt.
    text += QStringView(sql).mid(copied);
    out.sql = text;
    return out;
}

namespace {

// Calls f(start, end, name, default) for every macro outside string literals.
template <class F>
void scanMacros(const QString &s, F &&f)
{
    // A macro is written @@NAME@ or @@NAME%default@. Only text in single quotes is skipped, so a
    // macro in a comment or in double quotes is found as well.
    const int n = s.size();
    int i = 0;
    while (i < n) {
        const QChar c = s[i];
        if (c == QLatin1Char('\'')) {
            ++i;
            while (i < n) {
                if (s[i] == QLatin1Char('\'')) {
                    if (i + 1 < n && s[i + 1] == QLatin1Char('\'')) {
                        i += 2;
                        continue;
                    }
                    break;
                }
                ++i;
            }
            // Steps over the closing quote; after an unclosed literal i passes n and the scan
            // ends.
            ++i;
            continue;
        }
        if (c == QLatin1Char('@') && i + 2 < n && s[i + 1] == QLatin1Char('@') && isWordStart(s[i + 2])) {
            int j = i + 2;
            while (j < n && isWordChar(s[j]))
                ++j;
            QString def;
            if (j < n && s[j] == QLatin1Char('%')) {
                const int close = s.indexOf(QLatin1Char('@'), j + 1);
                // A default without its closing "@" is no macro: the scan moves on by one
                // character and leaves the text alone.
                if (close < 0) {
                    ++i;
                    continue;
                }
                def = s.mid(j + 1, close - j - 1);
                // For "@@ord%name@" at offset 0 this reports start 0, end 11, the name ORD and the
                // default "name"; `end` is just past the closing "@".
                f(i, close + 1, s.mid(i + 2, j - i - 2).toUpper(), def);
                i = close + 1;
                continue;
            }
            if (j < n && s[j] == QLatin1Char('@')) {
                f(i, j + 1, s.mid(i + 2, j - i - 2).toUpper(), QString());
                i = j + 1;
                continue;
            }
        }
        ++i;
    }
}

}  // namespace

QVector<Macro> findMacros(const QString &sql)
{
    QVector<Macro> out;
    QSet<QString> seen;
    scanMacros(sql, [&](int, int, const QString &name, const QString &def) {
        // For a macro used several times the first occurrence decides, both for its place in the
        // list and for its default.
        if (!seen.contains(name)) {
            seen.insert(name);
            out.append({name, def});
        }
    });
    return out;
}

QString expandMacros(const QString &sql, const QMap<QString, QString> &values)
{
    QString out;
    int copied = 0;
    scanMacros(sql, [&](int start, int end, const QString &name, const QString &def) {
        out += QStringView(sql).mid(copied, start - copied);
        const auto it = values.constFind(name);
        // Keys of `values` must be in upper case, as the scan reports names folded. A missing key
        // falls back to the default at this very occurrence, and inserted text is not scanned for
        // further macros.
        out += it != values.constEnd() ? *it : def;
        copied = end;
    });
    // `copied` is still 0 only if no macro was found, since the end of a macro is always greater
    // than 0.
    if (copied == 0)
        return sql;
    out += QStringView(sql).mid(copied);
    return out;
}

QString mainWhere(const QString &sql)
{
    const Layout l = layoutOf(sql, tokenize(sql));
    // An empty result can mean no WHERE at all or one with nothing behind it; addToMainWhere()
    // treats both alike.
    if (l.wherePos < 0)
        return {};
    return slice(sql, l.whereEnd, l.afterWhere);
}

QString setMainWhere(const QString &sql, const QString &condition)
{
    const Layout l = layoutOf(sql, tokenize(sql));
    // With no FROM at depth 0 there is no place for a WHERE clause, so the text comes back
    // unchanged.
    if (l.fromPos < 0)
        return sql;
    const QString cond = closeComment(condition.trimmed());
    if (l.wherePos >= 0) {
        // An empty condition removes the clause together with the word WHERE.
        if (cond.isEmpty())
            return sql.left(l.wherePos) + sql.mid(l.afterWhere);
        // The newline keeps the condition apart from what follows: putting "y=2" into "select a
        // from t where x=1 order by a" gives "select a from t where y=2", a line break and "order
        // by a".
        return sql.left(l.whereEnd) + QLatin1Char(' ') + cond + QLatin1Char('\n') + sql.mid(l.afterWhere);
    }
    if (cond.isEmpty())
        return sql;
    // Without a WHERE the new one goes to the end of the first part, ahead of GROUP BY, ORDER BY,
    // UNION and the like. If that part ends in a line comment, the comment has to be closed first.
    QString head = sql.left(l.firstPartEnd);
    head = closeComment(head);
    if (!head.isEmpty() && !head.back().isSpace())
        head += QLatin1Char('\n');
    return head + QLatin1String("where ") + cond + QLatin1Char('\n') + sql.mid(l.firstPartEnd);
}

QString addToMainWhere(const QString &sql, const QString &condition, const QString &op)
{
    if (condition.trimmed().isEmpty())
        return sql;
    const QString old = mainWhere(sql);
    if (old.isEmpty())
        return setMainWhere(sql, condition);
    // The parentheses keep the meaning of both sides: "a=1 or b=2" joined with "c=3" by "and"
    // becomes "(a=1 or b=2) and (c=3)". Each side is closed before its ")", or a trailing line
    // comment would swallow it.
    const QString combined = QLatin1Char('(') + closeComment(old) + QLatin1String(") ") +
                             op.trimmed() + QLatin1String(" (") +
                             closeComment(condition.trimmed()) + QLatin1Char(')');
    return setMainWhere(sql, combined);
}

QString orderClause(const QString &sql)
{
    const Layout l = layoutOf(sql, tokenize(sql));
    if (l.orderPos < 0)
        return {};
    // Starts after BY and stops before ROWS, FOR UPDATE and similar words, so only the sort list
    // is returned.
    return slice(sql, l.orderEnd, l.afterOrder);
}

QString setOrderClause(const QString &sql, const QString &order)
{
    const Layout l = layoutOf(sql, tokenize(sql));
    const QString o = closeComment(order.trimmed());
    if (l.orderPos >= 0) {
        // An empty order removes the words ORDER BY too.
        if (o.isEmpty())
            return sql.left(l.orderPos) + sql.mid(l.afterOrder);
        return sql.left(l.orderEnd) + QLatin1Char(' ') + o + QLatin1Char('\n') + sql.mid(l.afterOrder);
    }
    if (o.isEmpty() || l.selectEnd < 0)
        return sql;
    // Before ROWS / FOR UPDATE / WITH LOCK of the last part, else at the end.
    const QVector<Token> t = tokenize(sql);
    const QVector<int> sig = significant(t);
    int insertAt = l.textEnd;
    for (int k = 0; k < sig.size(); ++k) {
        const Token &y = t[sig[k]];
        // Words before the end of the first part belong to its select list, FROM or WHERE and
        // cannot be the place to insert.
        if (y.depth != 0 || y.pos < l.firstPartEnd)
            continue;
        if (isWord(y, "UNION")) {
            // A ROWS found so far belonged to an earlier select of the union; the search starts
            // again for the next one.
            insertAt = l.textEnd;
            continue;
        }
        // The first such word within the last part wins: adding "a" to "select a from t rows 5"
        // puts "order by a" and a line break in front of "rows 5".
        if (insertAt == l.textEnd &&
            (isWord(y, "ROWS") || isWord(y, "OFFSET") || isWord(y, "FETCH") ||
             (isWord(y, "FOR") && k + 1 < sig.size() && isWord(t[sig[k + 1]], "UPDATE")) ||
             (isWord(y, "WITH") && k + 1 < sig.size() && isWord(t[sig[k + 1]], "LOCK"))))
            insertAt = y.pos;
    }
    QString head = closeComment(sql.left(insertAt));
    if (!head.isEmpty() && !head.back().isSpace())
        head += QLatin1Char('\n');
    return head + QLatin1String("order by ") + o + QLatin1Char('\n') + sql.mid(insertAt);
}

bool containsUnion(const QString &sql)
{
    // Looks at depth 0 only; a UNION inside a subselect does not count.
    return layoutOf(sql, tokenize(sql)).hasUnion;
}

QString fieldsClause(const QString &sql)
{
    const Layout l = layoutOf(sql, tokenize(sql));
    if (l.fieldsStart < 0 || l.fromPos < 0)
        return {};
    return slice(sql, l.fieldsStart, l.fromPos);
}

QString setFieldsClause(const QString &sql, const QString &fields)
{
    const Layout l = layoutOf(sql, tokenize(sql));
    if (l.fieldsStart < 0 || l.fromPos < 0)
        return sql;
    // The cut begins after FIRST, SKIP and DISTINCT, so these stay. The newline keeps FROM out of
    // a line comment at the end of `fields`.
    return sql.left(l.fieldsStart) + fields + QLatin1Char('\n') + sql.mid(l.fromPos);
}

QStringList selectItems(const QString &sql)
{
    const QString fields = fieldsClause(sql);
    QStringList items;
    const QVector<Token> t = tokenize(fields);
    int start = 0;
    for (const Token &x : t) {
        // Commas inside parentheses are deeper and do not split: "a, coalesce(b, c) d" gives "a"
        // and "coalesce(b, c) d".
        if (x.kind == TokenKind::Symbol && x.depth == 0 && x.upper == QLatin1String(",")) {
            items.append(fields.mid(start, x.pos - start).trimmed());
            start = x.pos + 1;
        }
    }
    const QString rest = fields.mid(start).trimmed();
    // An empty list of fields gives no items, but after a comma the remainder counts even when it
    // is empty, so "a," gives two items.
    if (!rest.isEmpty() || !items.isEmpty())
        items.append(rest);
    return items;
}

namespace {

// Gives the name as the engine stores it: an unquoted one in upper case, a quoted one with its
// case kept, the outer quotes removed and doubled quotes made single.
QString nameOf(const QString &text, const Token &t)
{
    if (t.kind == TokenKind::QuotedName)
        return text.mid(t.pos + 1, t.len - 2).replace(QLatin1String("\"\""), QLatin1String("\""));
    return t.upper;
}

}  // namespace

// Returns one entry for each placeholder, in text order: "TABLE.COLUMN" where it is the whole
// value written to a column, otherwise an empty string. Whatever form the function does not
// recognise leaves the entries empty.
QStringList placeholderColumns(const QString &sql)
{
    const QVector<Token> t = tokenize(sql);
    const QVector<int> sig = significant(t);
    QStringList out;
    QHash<int, int> ordinal;  // token index -> placeholder number
    for (int k = 0; k < t.size(); ++k)
        if (t[k].kind == TokenKind::Param) {
            ordinal.insert(k, int(out.size()));
            out.append(QString());
        }
    if (out.isEmpty() || sig.isEmpty())
        return out;
    const auto word = [&](int s, const char *w) { return s < sig.size() && isWord(t[sig[s]], w); };
    const auto isName = [&](int s) {
        return s < sig.size() && (t[sig[s]].kind == TokenKind::Word || t[sig[s]].kind == TokenKind::QuotedName);
    };
    const auto symbol = [&](int s, QChar c) {
        return s < sig.size() && t[sig[s]].kind == TokenKind::Symbol && t[sig[s]].upper == QString(c);
    };
    // A value that is one placeholder alone, from significant token s to e (exclusive).
    const auto lonePlaceholder = [&](int s, int e) { return e == s + 1 && t[sig[s]].kind == TokenKind::Param; };
    int s = 0;
    bool insert = false;
    // INSERT and UPDATE OR INSERT share the same form from INTO onwards; s is set to the position
    // of that word.
    if (word(0, "INSERT")) {
        insert = true;
        s = 1;
    } else if (word(0, "UPDATE") && word(1, "OR") && word(2, "INSERT")) {
        insert = true;
        s = 3;
    }
    if (insert) {
        if (!word(s, "INTO") || !isName(s + 1))
            return out;
        const QString table = nameOf(sql, t[sig[s + 1]]);
        s += 2;
        // Without a column list the names are unknown from the text alone, so the entries stay
        // empty.
        if (!symbol(s, u'('))
            return out;
        // The depth of tokens inside the parentheses. The column list and the VALUES list both
        // open at the same level, so the value is used for both.
        const int depth = t[sig[s]].depth + 1;
        QStringList columns;
        for (++s; s < sig.size() && !symbol(s, u')'); ++s)
            if (isName(s) && t[sig[s]].depth == depth)
                columns << nameOf(sql, t[sig[s]]);
        if (!word(s + 1, "VALUES") || !symbol(s + 2, u'('))
            return out;
        s += 3;
        int column = 0;
        int start = s;
        for (; s < sig.size(); ++s) {
            const Token &x = t[sig[s]];
            const bool comma = x.kind == TokenKind::Symbol && x.upper == QLatin1String(",") && x.depth == depth;
            const bool end = x.kind == TokenKind::Symbol && x.upper == QLatin1String(")") && x.depth == depth - 1;
            if (!comma && !end)
                continue;
            // In "insert into t (a, b) values (:x, upper(:y))" the first placeholder gets "T.A",
            // while the second is only part of an expression and stays empty. The check on the
            // column count covers a VALUES list longer than the column list.
            if (lonePlaceholder(start, s) && column < columns.size())
                out[ordinal.value(sig[start])] = table + u'.' + columns[column];
            ++column;
            start = s + 1;
            if (end)
                break;
        }
        return out;
    }
    if (!word(0, "UPDATE") || !isName(1))
        return out;
    const QString table = nameOf(sql, t[sig[1]]);
    s = 2;
    if (!word(s, "SET"))
        ++s;  // an alias
    if (!word(s, "SET"))
        return out;
    int start = ++s;
    static const char *const ends[] = {"WHERE", "RETURNING", "ROWS", "PLAN", "ORDER"};
    for (;; ++s) {
        // The end of the tokens closes the last assignment just as WHERE or RETURNING does.
        bool end = s >= sig.size();
        if (!end && t[sig[s]].depth == 0)
            for (const char *e : ends)
                end = end || isWord(t[sig[s]], e);
        const bool comma = !end && t[sig[s]].depth == 0 && t[sig[s]].kind == TokenKind::Symbol &&
                           t[sig[s]].upper == QLatin1String(",");
        if (!end && !comma)
            continue;
        // [alias.]column = value
        int eq = start;
        // The first "=" separates the column from its value; the token before it is the column, so
        // an alias in front of the column is passed over. "update t x set x.a = :p where b = :q"
        // gives "T.A" for p and nothing for q.
        while (eq < s && !symbol(eq, u'='))
            ++eq;
        if (eq > start && eq < s && isName(eq - 1) && lonePlaceholder(eq + 1, s))
            out[ordinal.value(sig[eq + 1])] = table + u'.' + nameOf(sql, t[sig[eq - 1]]);
        start = s + 1;
        if (end)
            break;
    }
    return out;
}

namespace {

bool sameName(const QString &written, const QString &wanted)
{
    return written.compare(wanted, Qt::CaseInsensitive) == 0;
}

}  // namespace

QString columnExpression(const QString &sql, const QString &name)
{
    for (const QString &item : selectItems(sql)) {
        const QVector<Token> t = tokenize(item);
        const QVector<int> sig = significant(t);
        if (sig.isEmpty())
            continue;
        // The last token of an item is its output name, whether that is a plain column,
        // alias.column or a name given after an expression. An item that ends in something else,
        // such as ")", has no name to compare.
        const Token &lastTok = t[sig.last()];
        if (lastTok.kind != TokenKind::Word && lastTok.kind != TokenKind::QuotedName)
            continue;
        const QString outName = nameOf(item, lastTok);
        if (sig.size() == 1) {
            if (sameName(outName, name))
                return item.trimmed();
            continue;
        }
        const Token &prev = t[sig[sig.size() - 2]];
        const bool dotted = prev.kind == TokenKind::Symbol && prev.upper == QLatin1String(".");
        if (dotted && sig.size() == 3) {
            // alias.column
            if (sameName(outName, name))
                return item.trimmed();
            continue;
        }
        if (!sameName(outName, name))
            continue;
        // Cuts the output name off, and AS as well if it is there: for TOTAL, "sum(x) as total"
        // and "sum(x) total" both give "sum(x)".
        int exprEnd = lastTok.pos;
        if (prev.kind == TokenKind::Word && prev.upper == QLatin1String("AS"))
            exprEnd = prev.pos;
        else if (dotted)
            return item.trimmed();
        return item.left(exprEnd).trimmed();
    }
    return {};
}

QString tableAlias(const QString &sql, const QString &table)
{
    const QVector<Token> t = tokenize(sql);
    const Layout l = layoutOf(sql, t);
    if (l.fromIndex < 0)
        return {};
    // The FROM clause ends at WHERE or, if there is none, at the end of the first part.
    const int end = l.wherePos >= 0 ? l.wherePos : l.firstPartEnd;
    // Words that may follow a table name without being its alias: in "from t left join u" LEFT
    // belongs to the join.
    static const QSet<QString> notAlias = {
        QStringLiteral("JOIN"), QStringLiteral("LEFT"), QStringLiteral("RIGHT"),
        QStringLiteral("INNER"), QStringLiteral("OUTER"), QStringLiteral("FULL"),
        QStringLiteral("CROSS"), QStringLiteral("NATURAL"), QStringLiteral("ON"),
        QStringLiteral("USING"), QStringLiteral("WHERE"), QStringLiteral("GROUP"),
        QStringLiteral("ORDER"), QStringLiteral("PLAN"), QStringLiteral("UNION"),
        QStringLiteral("HAVING"), QStringLiteral("ROWS"), QStringLiteral("FOR"),
        QStringLiteral("WITH")};
    // Holds token indexes, as significant() does, but only for depth 0, so tables inside a
    // subselect or a procedure's arguments are not seen.
    QVector<int> sig;
    for (int i = l.fromIndex + 1; i < t.size() && t[i].pos < end; ++i)
        if (isSignificant(t[i]) && t[i].depth == 0)
            sig.append(i);
    for (int k = 0; k < sig.size(); ++k) {
        const Token &x = t[sig[k]];
        if (x.kind != TokenKind::Word && x.kind != TokenKind::QuotedName)
            continue;
        // A table reference follows FROM, a comma or JOIN.
        const bool afterStart = k == 0 ||
                                (t[sig[k - 1]].kind == TokenKind::Symbol && t[sig[k - 1]].upper == QLatin1String(",")) ||
                                isWord(t[sig[k - 1]], "JOIN");
        if (!afterStart)
            continue;
        const QString written = nameOf(sql, x);
        // A name written in quotes must match exactly; an unquoted one matches in any case.
        if (!(x.kind == TokenKind::QuotedName ? written == table : sameName(written, table)))
            continue;
        int m = k + 1;
        // A selectable procedure's arguments: skip to the closing parenthesis.
        if (m < sig.size() && t[sig[m]].kind == TokenKind::Symbol && t[sig[m]].upper == QLatin1String("(")) {
            // The arguments are deeper and not in `sig`, but the closing parenthesis is back at
            // depth 0. It is found in the full token list, and m then moves to the first entry
            // beyond it.
            int i = sig[m] + 1;
            while (i < t.size() && !(t[i].depth == 0 && t[i].kind == TokenKind::Symbol && t[i].upper == QLatin1String(")")))
                ++i;
            while (m < sig.size() && sig[m] <= i)
                ++m;
        }
        if (m < sig.size() && isWord(t[sig[m]], "AS"))
            ++m;
        if (m < sig.size() && (t[sig[m]].kind == TokenKind::QuotedName ||
                               (t[sig[m]].kind == TokenKind::Word && !notAlias.contains(t[sig[m]].upper))))
            return sql.mid(t[sig[m]].pos, t[sig[m]].len);
        // With no alias the table name itself serves, as written and with its quotes. In "from
        // Orders o join Items on ..." ORDERS gives "o" and ITEMS gives "Items".
        return sql.mid(x.pos, x.len);
    }
    return {};
}

}  // namespace kw::fb::sql
