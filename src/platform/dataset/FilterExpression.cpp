/*
 * Parses a filter text once into a tree of nodes, then tests records against that tree. The
 * constructor parses by recursive descent and throws at the first syntax error; bind() resolves
 * field names to record slots and types; matches() walks the tree for one record. The nodes sit in
 * one vector shared by these steps and refer to each other by index. bind() has to run before
 * matches(), because a field that is not bound reads as null. Values carry their kind at run time,
 * so operands of different types are reconciled during evaluation, not by the parser.
 */
#include "platform/dataset/FilterExpression.h"

#include "platform/dataset/DataSet.h"

#include <QDate>
#include <cmath>

namespace kw::ds {

namespace {

// The parser writes these into nodes and the evaluator switches on them. Number, String, Bool,
// Null and Field are leaves; In and NotIn keep their right side in the node's list; the others
// have one or two operands.
enum class Op {
    Or, And, Not, Eq, Ne, Lt, Gt, Le, Ge, Like, NotLike, IsNull, IsNotNull, In, NotIn,
    Add, Sub, Mul, Div, Neg, Number, String, Bool, Null, Field, Upper, Lower, Trim, Year, Month, Day
};

// A run-time value: k tells which member counts. A default-built Val is Null, which is why "return
// Val()" means "unknown" throughout the evaluator.
struct Val
{
    // Num and Date both use n. Int comes from integer fields, from YEAR, MONTH and DAY, and from
    // arithmetic on those; number literals are Num, even when written without a point.
    enum Kind { Null, Num, Int, Text, Bool, Date } k = Null;
    double n = 0;
    qint64 i = 0;
    bool b = false;
    QString s;

    // Date needs no case of its own, since its day count is already in n.
    double num() const { return k == Int ? double(i) : n; }
};

// Compares the whole text with the mask, not a part of it. LIKE passes "%" and "_" as wildcards,
// and the "*" form of equality passes its own pair. A wildcard cannot be escaped within the mask.
bool maskMatch(QStringView text, QStringView mask, QChar any, QChar one, Qt::CaseSensitivity cs)
{
    // Iterative wildcard match with backtracking on the last "any".
    qsizetype t = 0, m = 0, star = -1, mark = 0;
    // star remembers the last "any" in the mask and mark the text position where its match ends.
    // With text "abcb" and mask "*b", the first "b" uses up the mask while "cb" is left, so the
    // code goes back to star, lets it swallow one more character, and in the end matches the last
    // "b".
    while (t < text.size()) {
        if (m < mask.size() && mask[m] == any) {
            star = m++;
            mark = t;
        } else if (m < mask.size()
                   && (mask[m] == one
                       || (cs == Qt::CaseSensitive ? mask[m] == text[t]
                                                   : mask[m].toCaseFolded() == text[t].toCaseFolded()))) {
            ++m;
            ++t;
        } else if (star >= 0) {
            // Only the latest "any" needs retrying: whatever an earlier one could absorb, the
            // later one can absorb too. mark grows with each retry, so the loop ends.
            m = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    // The text is used up, so the rest of the mask may consist only of "any" characters, each
    // matching nothing: "ab*" accepts "ab".
    while (m < mask.size() && mask[m] == any)
        ++m;
    return m == mask.size();
}

// Tries the ISO forms first, so that their reading does not depend on the more general Variant
// conversion, which is the last resort. Its exception becomes a false result here, so a text that
// is no date makes a comparison fail instead of aborting the filter. out has a meaning only when
// the result is true.
bool textToDate(const QString &s, double &out)
{
    const QString t = s.trimmed();
    QDateTime iso = QDateTime::fromString(t, Qt::ISODate);
    if (iso.isValid()) {
        out = TDateTime::fromQDateTime(iso).value();
        return true;
    }
    const QDate d = QDate::fromString(t, Qt::ISODate);
    if (d.isValid()) {
        out = TDateTime::fromQDate(d).value();
        return true;
    }
    try {
        out = Variant(t).toDateTime().value();
        return true;
    } catch (const kw::Exception &) {
        return false;
    }
}

bool textToNum(const QString &s, double &out)
{
    bool ok = false;
    out = s.trimmed().toDouble(&ok);
    if (ok)
        return true;
    try {
        out = Variant(s.trimmed()).toDouble();
        return true;
    } catch (const kw::Exception &) {
        return false;
    }
}

}  // namespace

// One tree node. a and b are indexes into the node vector, with -1 for an absent operand; indexes
// stay valid when the vector grows and moves its elements, where pointers would not.
struct FilterExpression::Node
{
    Op op;
    int a = -1, b = -1;
    std::vector<int> list;
    // Value of a Number literal, or 1 and 0 for the Bool literals TRUE and FALSE.
    double num = 0;
    // The characters of a String literal without its quotes, or the name of a Field as written in
    // the filter.
    QString text;
    // slot and type are filled by bind() for Field nodes only. While slot is negative, the field
    // evaluates to Null.
    int slot = -1;
    TFieldType type = ftUnknown;
};

namespace {

// One method per precedence level, loosest first: OR, AND, NOT, comparison, + and -, * and /,
// sign, primary. Each returns the index of the node it built and leaves p_ behind the text it
// used. The parser holds references only, so text and node vector must outlive it.
class Parser
{
public:
    Parser(const QString &text, std::vector<FilterExpression::Node> &nodes) : s_(text), nodes_(nodes) {}

    int parse()
    {
        const int r = parseOr();
        skip();
        // The grammar stops quietly at the first thing it cannot continue with, so leftovers show
        // up only here. "A < B < C" ends this way, since comparisons do not chain.
        if (p_ < s_.size())
            fail(QStringLiteral("лишний текст"));
        return r;
    }

private:
    // The noreturn attribute lets parsePrimary() end in this call without returning a value.
    [[noreturn]] void fail(const QString &what) const
    {
        throw EDatabaseError(QStringLiteral("Ошибка в выражении фильтра \"%1\": %2 (позиция %3)")
                                 .arg(s_, what)
                                 .arg(p_ + 1));
    }

    void skip()
    {
        while (p_ < s_.size() && s_[p_].isSpace())
            ++p_;
    }

    // The point belongs to a name, so "T.COL" is a single field name that bind() looks up as a
    // whole.
    static bool identChar(QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'.' || c == u'$'; }

    // Consumes the word only if it stands alone; otherwise p_ moves over blanks at most, so
    // callers can try one word after another.
    bool keyword(const char *kw)
    {
        skip();
        const QString k = QString::fromLatin1(kw);
        if (s_.mid(p_, k.size()).compare(k, Qt::CaseInsensitive) != 0)
            return false;
        const qsizetype e = p_ + k.size();
        // Without this test, a name such as "ORDER_NO" following an operand would be taken for the
        // keyword OR.
        if (e < s_.size() && identChar(s_[e]))
            return false;
        p_ = e;
        return true;
    }

    // Matches a plain prefix with no look at what follows, so callers must try longer symbols
    // before shorter ones.
    bool sym(const char *t)
    {
        skip();
        const QString k = QString::fromLatin1(t);
        if (s_.mid(p_, k.size()) != k)
            return false;
        p_ += k.size();
        return true;
    }

    int add(FilterExpression::Node n)
    {
        nodes_.push_back(std::move(n));
        return int(nodes_.size()) - 1;
    }

    int node(Op op, int a = -1, int b = -1)
    {
        FilterExpression::Node n;
        n.op = op;
        n.a = a;
        n.b = b;
        return add(std::move(n));
    }

    int parseOr()
    {
        // The loop makes the operator left-associative, and taking its operands from parseAnd()
        // makes AND bind tighter: "A or B and C" becomes A or (B and C).
        int l = parseAnd();
        while (keyword("or"))
            l = node(Op::Or, l, parseAnd());
        return l;
    }

    int parseAnd()
    {
        int l = parseNot();
        while (keyword("and"))
            l = node(Op::And, l, parseNot());
        return l;
    }

    int parseNot()
    {
        // NOT sits above the comparisons, so "not A = 1" means not (A = 1). The recursion allows
        // repeated NOTs.
        if (keyword("not"))
            return node(Op::Not, parseNot());
        return parseCmp();
    }

    int parseCmp()
    {
        const int l = parseAdd();
        if (keyword("is")) {
            const bool neg = keyword("not");
            if (!keyword("null"))
                fail(QStringLiteral("после IS ожидается NULL"));
            return node(neg ? Op::IsNotNull : Op::IsNull, l);
        }
        // Keeps the place of a NOT that follows the operand. If neither LIKE nor IN comes after
        // it, p_ goes back, so that the error points at the NOT instead of the word behind it.
        const qsizetype save = p_;
        bool neg = false;
        if (keyword("not"))
            neg = true;
        if (keyword("like"))
            return node(neg ? Op::NotLike : Op::Like, l, parseAdd());
        if (keyword("in")) {
            if (!sym("("))
                fail(QStringLiteral("после IN ожидается ("));
            FilterExpression::Node n;
            n.op = neg ? Op::NotIn : Op::In;
            n.a = l;
            // The list needs at least one item, because "()" makes parsePrimary() fail on the
            // closing bracket. Items are full arithmetic expressions, not only literals.
            do {
                n.list.push_back(parseAdd());
            } while (sym(","));
            if (!sym(")"))
                fail(QStringLiteral("ожидается )"));
            return add(std::move(n));
        }
        if (neg) {
            p_ = save;
            fail(QStringLiteral("после NOT ожидается LIKE или IN"));
        }
        // The two-character operators come first because sym() accepts a prefix. If "<" were tried
        // before "<=", then "A <= 5" would leave "= 5" as the right operand and fail.
        static const std::pair<const char *, Op> ops[] = {{"<>", Op::Ne}, {"!=", Op::Ne}, {"<=", Op::Le},
                                                          {">=", Op::Ge}, {"=", Op::Eq},  {"<", Op::Lt},
                                                          {">", Op::Gt}};
        for (const auto &[t, op] : ops)
            if (sym(t))
                return node(op, l, parseAdd());
        return l;
    }

    int parseAdd()
    {
        // Folding to the left matters for subtraction: "10 - 4 - 3" gives (10 - 4) - 3 = 3, not 9.
        int l = parseMul();
        for (;;) {
            if (sym("+"))
                l = node(Op::Add, l, parseMul());
            else if (sym("-"))
                l = node(Op::Sub, l, parseMul());
            else
                return l;
        }
    }

    int parseMul()
    {
        int l = parseUnary();
        for (;;) {
            if (sym("*"))
                l = node(Op::Mul, l, parseUnary());
            else if (sym("/"))
                l = node(Op::Div, l, parseUnary());
            else
                return l;
        }
    }

    int parseUnary()
    {
        // The sign binds tighter than * and /, and may follow another operator, as in "2 * -3". A
        // unary plus leaves no node behind.
        if (sym("-"))
            return node(Op::Neg, parseUnary());
        if (sym("+"))
            return parseUnary();
        return parsePrimary();
    }

    int parsePrimary()
    {
        skip();
        if (p_ >= s_.size())
            fail(QStringLiteral("неожиданный конец выражения"));
        const QChar c = s_[p_];
        if (c == u'(') {
            ++p_;
            const int r = parseOr();
            if (!sym(")"))
                fail(QStringLiteral("ожидается )"));
            return r;
        }
        if (c == u'\'') {
            ++p_;
            QString v;
            for (;;) {
                if (p_ >= s_.size())
                    fail(QStringLiteral("не закрыта кавычка"));
                if (s_[p_] == u'\'') {
                    // A doubled quote stands for one quote within the text: 'it''s' yields it's.
                    if (p_ + 1 < s_.size() && s_[p_ + 1] == u'\'') {
                        v += u'\'';
                        p_ += 2;
                        continue;
                    }
                    ++p_;
                    break;
                }
                v += s_[p_++];
            }
            FilterExpression::Node n;
            n.op = Op::String;
            n.text = v;
            return add(std::move(n));
        }
        // Tested before names, since identChar() accepts digits and points too. A field name that
        // begins with a digit therefore has to be written in brackets.
        if (c.isDigit() || (c == u'.' && p_ + 1 < s_.size() && s_[p_ + 1].isDigit())) {
            const qsizetype b = p_;
            while (p_ < s_.size() && (s_[p_].isDigit() || s_[p_] == u'.'))
                ++p_;
            if (p_ < s_.size() && (s_[p_] == u'e' || s_[p_] == u'E')) {
                ++p_;
                if (p_ < s_.size() && (s_[p_] == u'+' || s_[p_] == u'-'))
                    ++p_;
                while (p_ < s_.size() && s_[p_].isDigit())
                    ++p_;
            }
            bool ok = false;
            FilterExpression::Node n;
            n.op = Op::Number;
            n.num = s_.mid(b, p_ - b).toDouble(&ok);
            if (!ok)
                fail(QStringLiteral("неверное число"));
            return add(std::move(n));
        }
        // Single quotes enclose text, while double quotes and square brackets enclose a field
        // name. This form takes names with blanks, such as [Order No], and names equal to a
        // keyword, such as [NULL].
        if (c == u'[' || c == u'"') {
            const QChar close = c == u'[' ? u']' : u'"';
            const qsizetype e = s_.indexOf(close, p_ + 1);
            if (e < 0)
                fail(QStringLiteral("не закрыто имя поля"));
            FilterExpression::Node n;
            n.op = Op::Field;
            n.text = s_.mid(p_ + 1, e - p_ - 1).trimmed();
            p_ = e + 1;
            return add(std::move(n));
        }
        if (identChar(c)) {
            const qsizetype b = p_;
            while (p_ < s_.size() && identChar(s_[p_]))
                ++p_;
            const QString id = s_.mid(b, p_ - b);
            const QString up = id.toUpper();
            if (up == u"TRUE" || up == u"FALSE") {
                FilterExpression::Node n;
                n.op = Op::Bool;
                n.num = up == u"TRUE" ? 1 : 0;
                return add(std::move(n));
            }
            if (up == u"NULL")
                return node(Op::Null);
            static const std::pair<const char16_t *, Op> funcs[] = {
                {u"UPPER", Op::Upper}, {u"LOWER", Op::Lower}, {u"TRIM", Op::Trim},
                {u"YEAR", Op::Year},   {u"MONTH", Op::Month}, {u"DAY", Op::Day}};
            // The opening bracket decides between function and field: YEAR(D) calls the function,
            // while YEAR alone is a field of that name. Any other name before a bracket is an
            // error.
            skip();
            if (p_ < s_.size() && s_[p_] == u'(') {
                for (const auto &[name, op] : funcs)
                    if (up == QStringView(name)) {
                        ++p_;
                        const int arg = parseOr();
                        if (!sym(")"))
                            fail(QStringLiteral("ожидается )"));
                        return node(op, arg);
                    }
                fail(QStringLiteral("неизвестная функция %1").arg(id));
            }
            FilterExpression::Node n;
            n.op = Op::Field;
            n.text = id;
            return add(std::move(n));
        }
        fail(QStringLiteral("неожиданный символ '%1'").arg(c));
    }

    const QString &s_;
    std::vector<FilterExpression::Node> &nodes_;
    qsizetype p_ = 0;
};

// Computes node values for one record. It keeps references to the nodes and the record, so it must
// not outlive the call that made it; matches() builds one per record.
class Evaluator
{
public:
    Evaluator(const std::vector<FilterExpression::Node> &nodes, const CellSource &rec, int options)
        : n_(nodes), rec_(rec), ci_(options & foCaseInsensitive), partial_(!(options & foNoPartialCompare))
    {
    }

    Val eval(int i) const
    {
        const FilterExpression::Node &n = n_[size_t(i)];
        switch (n.op) {
        // Three-valued logic: Null is "unknown" and never lets a row through.
        case Op::Or: {
            // One true side settles OR even when the other is unknown, so null is returned only
            // after both sides failed to be true. AND below mirrors this with false.
            const Val a = eval(n.a);
            if (a.k != Val::Null && truth(a))
                return boolean(true);
            const Val b = eval(n.b);
            if (b.k != Val::Null && truth(b))
                return boolean(true);
            return (a.k == Val::Null || b.k == Val::Null) ? Val() : boolean(false);
        }
        case Op::And: {
            const Val a = eval(n.a);
            if (a.k != Val::Null && !truth(a))
                return boolean(false);
            const Val b = eval(n.b);
            if (b.k != Val::Null && !truth(b))
                return boolean(false);
            return (a.k == Val::Null || b.k == Val::Null) ? Val() : boolean(true);
        }
        case Op::Not: {
            const Val a = eval(n.a);
            return a.k == Val::Null ? a : boolean(!truth(a));
        }
        case Op::IsNull:
            return boolean(eval(n.a).k == Val::Null);
        case Op::IsNotNull:
            return boolean(eval(n.a).k != Val::Null);
        case Op::Eq: case Op::Ne: case Op::Lt: case Op::Gt: case Op::Le: case Op::Ge: {
            const Val a = eval(n.a), b = eval(n.b);
            if (a.k == Val::Null || b.k == Val::Null) {
                // Only "x = NULL" and "x <> NULL" have an answer.
                const bool both = a.k == Val::Null && b.k == Val::Null;
                // Looks at the nodes, not the values, to tell a written NULL from a field that
                // happens to be empty. With CODE empty, "CODE = NULL" is true, but "CODE = 5" is
                // unknown.
                const bool literal = n_[size_t(n.a)].op == Op::Null || n_[size_t(n.b)].op == Op::Null;
                if (literal && n.op == Op::Eq)
                    return boolean(both);
                if (literal && n.op == Op::Ne)
                    return boolean(!both);
                return Val();
            }
            return boolean(compare(n.op, a, b));
        }
        case Op::Like: case Op::NotLike: {
            const Val a = eval(n.a), b = eval(n.b);
            if (a.k == Val::Null || b.k == Val::Null)
                return Val();
            // Both sides are turned into text first, so LIKE works on numbers as well: an integer
            // field holding 1205 matches '12%'.
            const bool m = maskMatch(asText(a), asText(b), u'%', u'_',
                                     ci_ ? Qt::CaseInsensitive : Qt::CaseSensitive);
            return boolean(n.op == Op::Like ? m : !m);
        }
        case Op::In: case Op::NotIn: {
            const Val a = eval(n.a);
            bool found = false;
            for (int x : n.list)
                if (compare(Op::Eq, a, eval(x))) {
                    found = true;
                    break;
                }
            // compare() takes two nulls as equal, so the loop may have set found for a null
            // operand. This test comes before the result is used and makes the answer unknown.
            if (a.k == Val::Null)
                return Val();
            return boolean(n.op == Op::In ? found : !found);
        }
        case Op::Add: case Op::Sub: case Op::Mul: case Op::Div:
            return arith(n.op, eval(n.a), eval(n.b));
        case Op::Neg: {
            Val v = eval(n.a);
            if (v.k == Val::Int)
                v.i = -v.i;
            else if (v.k == Val::Num)
                v.n = -v.n;
            return v;
        }
        case Op::Number: {
            Val v;
            v.k = Val::Num;
            v.n = n.num;
            return v;
        }
        case Op::String: {
            Val v;
            v.k = Val::Text;
            v.s = n.text;
            return v;
        }
        case Op::Bool:
            return boolean(n.num != 0);
        case Op::Null:
            return Val();
        case Op::Field:
            return field(n);
        case Op::Upper: case Op::Lower: case Op::Trim: {
            Val v = eval(n.a);
            if (v.k == Val::Null)
                return v;
            QString s = asText(v);
            s = n.op == Op::Upper ? s.toUpper() : (n.op == Op::Lower ? s.toLower() : s.trimmed());
            Val r;
            r.k = Val::Text;
            r.s = s;
            return r;
        }
        case Op::Year: case Op::Month: case Op::Day: {
            const Val v = eval(n.a);
            double d = 0;
            // Dates and plain numbers are both read as day counts; text is parsed by textToDate().
            // A value that gives no date yields unknown instead of an error.
            if (v.k == Val::Date || v.k == Val::Num)
                d = v.n;
            else if (v.k != Val::Text || !textToDate(v.s, d))
                return Val();
            int y = 0, m = 0, dd = 0;
            TDateTime(d).decodeDate(y, m, dd);
            Val r;
            r.k = Val::Int;
            r.i = n.op == Op::Year ? y : (n.op == Op::Month ? m : dd);
            return r;
        }
        }
        return Val();
    }

private:
    static Val boolean(bool b)
    {
        Val v;
        v.k = Val::Bool;
        v.b = b;
        return v;
    }

    // Callers test for Null beforehand, since this function cannot tell unknown from false.
    static bool truth(const Val &v)
    {
        switch (v.k) {
        case Val::Bool: return v.b;
        case Val::Int: return v.i != 0;
        case Val::Num: return v.n != 0;
        default: return false;
        }
    }

    static QString asText(const Val &v)
    {
        switch (v.k) {
        case Val::Text: return v.s;
        case Val::Int: return QString::number(v.i);
        case Val::Num: return Variant(v.n).toString();
        case Val::Bool: return v.b ? QStringLiteral("True") : QStringLiteral("False");
        case Val::Date: return Variant(TDateTime(v.n)).toString();
        case Val::Null: break;
        }
        return QString();
    }

    Val field(const FilterExpression::Node &n) const
    {
        Val v;
        // The null test precedes the typed reads, so an empty cell is never mistaken for 0 or an
        // empty text.
        if (n.slot < 0 || rec_.isNull(n.slot))
            return v;
        switch (storageOf(n.type)) {
        case Storage::Int:
            // Booleans share integer storage with the numbers, so only the field type tells them
            // apart. The separate kind lets them be compared with TRUE and FALSE.
            if (n.type == ftBoolean) {
                v.k = Val::Bool;
                v.b = rec_.intAt(n.slot) != 0;
            } else {
                v.k = Val::Int;
                v.i = rec_.intAt(n.slot);
            }
            break;
        case Storage::Float:
            v.k = Val::Num;
            v.n = rec_.floatAt(n.slot);
            break;
        case Storage::Money:
            v.k = Val::Num;
            // Money is stored in ten-thousandths: 125000 becomes 12.5.
            v.n = double(rec_.intAt(n.slot)) / 10000.0;
            break;
        case Storage::Date:
            v.k = Val::Date;
            v.n = rec_.floatAt(n.slot);
            break;
        case Storage::Text:
            v.k = Val::Text;
            v.s = rec_.textAt(n.slot).toString();
            break;
        case Storage::Bytes:
            v.k = Val::Text;
            // Latin-1 maps each byte to exactly one character, so no byte is lost or merged before
            // the comparison.
            v.s = QString::fromLatin1(rec_.bytesAt(n.slot));
            break;
        case Storage::None:
            break;
        }
        return v;
    }

    static Val arith(Op op, const Val &a, const Val &b)
    {
        if (a.k == Val::Null || b.k == Val::Null)
            return Val();
        // With a text on either side, "+" joins: 'No ' + 7 gives "No 7". Null was handled above,
        // so joining with an empty field gives unknown.
        if (op == Op::Add && (a.k == Val::Text || b.k == Val::Text)) {
            Val r;
            r.k = Val::Text;
            r.s = asText(a) + asText(b);
            return r;
        }
        // Integers stay exact in 64 bits, except for division, which goes through double so that 7
        // / 2 is 3.5.
        if (a.k == Val::Int && b.k == Val::Int && op != Op::Div) {
            Val r;
            r.k = Val::Int;
            r.i = op == Op::Add ? a.i + b.i : (op == Op::Sub ? a.i - b.i : a.i * b.i);
            return r;
        }
        const double x = a.num(), y = b.num();
        Val r;
        // Adding to or subtracting from a date keeps the Date kind. The difference of two dates
        // has it as well, holding a count of days, and still compares properly with a number: D2 -
        // D1 > 30 compares day counts.
        r.k = (a.k == Val::Date || b.k == Val::Date) && op != Op::Mul && op != Op::Div ? Val::Date : Val::Num;
        switch (op) {
        case Op::Add: r.n = x + y; break;
        case Op::Sub: r.n = x - y; break;
        case Op::Mul: r.n = x * y; break;
        default:
            // Division by zero gives unknown, so one such record does not stop the filtering of
            // the rest.
            if (y == 0)
                return Val();
            r.n = x / y;
        }
        return r;
    }

    // The order of the branches fixes the conversion: two texts compare as text, then a date on
    // either side pulls the other to a date, then a Boolean does the same, and the remaining pairs
    // compare as numbers. If a side cannot be converted, only "<>" holds: 'abc' <> 5 is true,
    // while =, < and > are false.
    bool compare(Op op, const Val &a, const Val &b) const
    {
        // Reached with nulls from IN lists; the comparison operators sort out nulls in eval()
        // before they call this.
        if (a.k == Val::Null || b.k == Val::Null) {
            const bool both = a.k == Val::Null && b.k == Val::Null;
            if (op == Op::Eq)
                return both;
            if (op == Op::Ne)
                return !both;
            return false;
        }
        int c = 0;
        if (a.k == Val::Text && b.k == Val::Text) {
            const Qt::CaseSensitivity cs = ci_ ? Qt::CaseInsensitive : Qt::CaseSensitive;
            // Only a "*" in the right operand makes a mask, so NAME = 'Ab*' finds names that start
            // with "Ab", while a "*" in the field's value is ordinary text. The foNoPartialCompare
            // option turns this off.
            if ((op == Op::Eq || op == Op::Ne) && partial_ && b.s.contains(u'*')) {
                // U+FFFF is a Unicode noncharacter, passed to leave this form without a
                // single-character wildcard.
                const bool m = maskMatch(a.s, b.s, u'*', QChar(0xFFFF), cs);
                return op == Op::Eq ? m : !m;
            }
            c = a.s.compare(b.s, cs);
        } else if (a.k == Val::Date || b.k == Val::Date) {
            double x = 0, y = 0;
            if (!toDate(a, x) || !toDate(b, y))
                return op == Op::Ne;
            c = x < y ? -1 : (x > y ? 1 : 0);
        } else if (a.k == Val::Bool || b.k == Val::Bool) {
            bool x = false, y = false;
            if (!toBool(a, x) || !toBool(b, y))
                return op == Op::Ne;
            c = int(x) - int(y);
        } else if (a.k == Val::Int && b.k == Val::Int) {
            // Kept apart from the double comparison below, since double cannot tell apart all
            // integers beyond 2^53: 9007199254740993 would equal 9007199254740992.
            c = a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
        } else {
            double x = 0, y = 0;
            if (!toNum(a, x) || !toNum(b, y))
                return op == Op::Ne;
            c = x < y ? -1 : (x > y ? 1 : 0);
        }
        switch (op) {
        case Op::Eq: return c == 0;
        case Op::Ne: return c != 0;
        case Op::Lt: return c < 0;
        case Op::Gt: return c > 0;
        case Op::Le: return c <= 0;
        case Op::Ge: return c >= 0;
        default: return false;
        }
    }

    // Numbers are taken as day counts, so a date can be compared with a numeric expression.
    // Booleans are refused.
    static bool toDate(const Val &v, double &out)
    {
        if (v.k == Val::Date || v.k == Val::Num || v.k == Val::Int) {
            out = v.num();
            return true;
        }
        return v.k == Val::Text && textToDate(v.s, out);
    }

    static bool toNum(const Val &v, double &out)
    {
        if (v.k == Val::Num || v.k == Val::Int || v.k == Val::Date) {
            out = v.num();
            return true;
        }
        return v.k == Val::Text && textToNum(v.s, out);
    }

    static bool toBool(const Val &v, bool &out)
    {
        if (v.k == Val::Bool) {
            out = v.b;
            return true;
        }
        if (v.k == Val::Int || v.k == Val::Num) {
            out = v.num() != 0;
            return true;
        }
        if (v.k == Val::Text) {
            const QString t = v.s.trimmed().toUpper();
            if (t == u"TRUE" || t == u"1") { out = true; return true; }
            if (t == u"FALSE" || t == u"0") { out = false; return true; }
        }
        return false;
    }

    const std::vector<FilterExpression::Node> &n_;
    const CellSource &rec_;
    bool ci_;
    bool partial_;
};

}  // namespace

// Blank text is a syntax error here, so a caller with no filter should not build an expression. If
// parsing throws, no object comes into being.
FilterExpression::FilterExpression(const QString &text, int filterOptions)
    : text_(text), options_(filterOptions)
{
    // The parser gets the member text_, which is already initialized at this point, and appends to
    // nodes_ directly.
    Parser p(text_, nodes_);
    root_ = p.parse();
}

// Defined here because Node is a complete type only in this file, and destroying the node vector
// needs the complete type.
FilterExpression::~FilterExpression() = default;

// Copies slot and type into the nodes, so the expression has to be bound again if the dataset's
// slots or field types change. An unknown name throws, leaving the nodes before it bound and the
// later ones untouched.
void FilterExpression::bind(const TDataSet &ds)
{
    for (Node &n : nodes_) {
        if (n.op != Op::Field)
            continue;
        const TField *f = ds.FindField(n.text);
        if (!f)
            throw EDatabaseError(QStringLiteral("Поле '%1' не найдено").arg(n.text));
        n.slot = f->slot();
        n.type = f->DataType();
    }
}

bool FilterExpression::matches(const CellSource &rec) const
{
    if (root_ < 0)
        return true;
    // A filter may be a bare value: a Boolean field alone passes the records where it is true, a
    // number those where it is not zero. Unknown, text and dates reject the record.
    const Val v = Evaluator(nodes_, rec, options_).eval(root_);
    switch (v.k) {
    case Val::Bool: return v.b;
    case Val::Int: return v.i != 0;
    case Val::Num: return v.n != 0;
    default: return false;
    }
}

}  // namespace kw::ds
