/*
 * Runs SELECT, INSERT, UPDATE and DELETE statements on a single TTable by walking an expression
 * tree for each row. The constructor of LocalSqlStatement lexes and parses the text into a
 * Statement; select and execute then convert the parameters to Val, bind column nodes to the
 * fields of the given table, and evaluate. Binding writes field slots and aggregate numbers into
 * the statement's own tree, so it is repeated at each run and must come before typeOf or eval
 * meets a column. Conditions have three truth values, and a row passes only on true. Errors raised
 * here are ELocalSqlError; a failed text conversion raises the variant's own error.
 */
#include "platform/tables/LocalSql.h"

#include "platform/rtl/Currency.h"
#include "platform/rtl/DateTime.h"
#include "platform/tables/Table.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

using kw::Variant;
using kw::ds::CellSource;
using kw::ds::RecordStore;
using kw::ds::RecordWriter;
using kw::ds::Storage;
using kw::ds::storageOf;
using kw::ds::isIntegerType;
using kw::ds::isDateTimeType;

namespace kw::tables::sql {

// --- values ------------------------------------------------------------------------------------

enum class VK : unsigned char { Null, Int, Float, Text, Date, Bool };

// The value all expressions work on. The kind decides which member counts: `i` holds Int and Bool
// (as 0 or 1), `d` holds Float and Date (as a TDateTime day number), `s` holds Text. A
// default-built Val is Null, and the code relies on that wherever it returns Val().
struct Val
{
    VK k = VK::Null;
    qint64 i = 0;
    double d = 0;
    QString s;

    static Val ofInt(qint64 v) { Val r; r.k = VK::Int; r.i = v; return r; }
    static Val ofFloat(double v) { Val r; r.k = VK::Float; r.d = v; return r; }
    static Val ofText(QString v) { Val r; r.k = VK::Text; r.s = std::move(v); return r; }
    static Val ofDate(double v) { Val r; r.k = VK::Date; r.d = v; return r; }
    static Val ofBool(bool v) { Val r; r.k = VK::Bool; r.i = v ? 1 : 0; return r; }
    bool null() const { return k == VK::Null; }
    bool numeric() const { return k == VK::Int || k == VK::Float || k == VK::Bool; }
    // Not for Text: it would read the unused `i` and give 0. Code that may meet a text goes
    // through toNum, or checks the kind first.
    double num() const { return k == VK::Float || k == VK::Date ? d : double(i); }
};

// For statements that are malformed or do not fit the table. `pos` is the 1-based character
// position a token or node carries. It never returns, which lets parser functions end in a call to
// it without a return value.
[[noreturn]] void fail(const QString &what, int pos)
{
    throw ELocalSqlError(QStringLiteral("Ошибка в тексте SQL (позиция %1): %2").arg(pos).arg(what));
}

// For text that is recognisable SQL but outside this dialect, so the user reads "not supported"
// and not "syntax error". `word` is shown as given.
[[noreturn]] void refuse(const QString &word, int pos)
{
    throw ELocalSqlError(QStringLiteral("Локальный SQL не поддерживает: %1 (позиция %2)").arg(word).arg(pos));
}

// Dates written in statements: "yyyy-mm-dd", "mm/dd/yyyy" and "dd.mm.yyyy", each optionally
// followed by "hh:mm[:ss]"; anything else is converted as a variant converts a text.
double textToDate(const QString &text)
{
    // Groups 1-3 are year, month, day; 4-6 month, day, year; 7-9 day, month, year; 10-12 hour,
    // minute and optional seconds. The branches below tell the forms apart by which first group is
    // filled, so a new form in the pattern shifts these numbers.
    static const QRegularExpression re(QStringLiteral(
        R"(^\s*(?:(\d{4})-(\d{1,2})-(\d{1,2})|(\d{1,2})/(\d{1,2})/(\d{2,4})|(\d{1,2})\.(\d{1,2})\.(\d{2,4}))(?:[ T]+(\d{1,2}):(\d{2})(?::(\d{2}))?)?\s*$)"));
    const QRegularExpressionMatch m = re.match(text);
    if (m.hasMatch()) {
        int y, mo, d;
        if (!m.captured(1).isEmpty()) {
            y = m.captured(1).toInt(); mo = m.captured(2).toInt(); d = m.captured(3).toInt();
        } else if (!m.captured(4).isEmpty()) {
            mo = m.captured(4).toInt(); d = m.captured(5).toInt(); y = m.captured(6).toInt();
        } else {
            d = m.captured(7).toInt(); mo = m.captured(8).toInt(); y = m.captured(9).toInt();
        }
        // Two-digit years fall into 1950-2049: "01.02.49" gives 2049 and "01.02.50" gives 1950.
        if (y < 100)
            y += y < 50 ? 2000 : 1900;
        TDateTime date;
        // A text of the right shape but with an impossible day, such as "31.02.2024", is not
        // accepted here; it falls through to the variant conversion below.
        if (TDateTime::tryEncodeDate(y, mo, d, date)) {
            double v = date.value();
            if (!m.captured(10).isEmpty()) {
                TDateTime t;
                if (TDateTime::tryEncodeTime(m.captured(10).toInt(), m.captured(11).toInt(),
                                             m.captured(12).isEmpty() ? 0 : m.captured(12).toInt(), 0, t))
                    v += t.value();
            }
            return v;
        }
    }
    return Variant(text).toDateTime().value();
}

double textToNumber(const QString &text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (ok)
        return v;
    return Variant(text).toDouble();  // the variant error for a text that is no number
}

QString numberText(double v)
{
    // Whole numbers below 1e15 are printed without a point or exponent, so 2.0 becomes "2". The
    // rest get 15 significant digits, which hides binary noise: 0.1 + 0.2 prints as "0.3".
    if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15)
        return QString::number(qint64(v));
    return QString::number(v, 'g', 15);
}

// The text form used by ||, LIKE, UPPER, TRIM, SUBSTRING, CAST to CHAR and text result columns.
// Null becomes an empty string here, so callers that must keep Null apart test for it first.
QString toText(const Val &v)
{
    switch (v.k) {
    case VK::Null: return QString();
    case VK::Int: return QString::number(v.i);
    case VK::Bool: return v.i ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case VK::Float: return numberText(v.d);
    case VK::Date: {
        const TDateTime dt(v.d);
        const QDateTime q = dt.toQDateTime();
        // A date without a time part is shown as the day alone; otherwise the time is added with
        // seconds.
        if (dt.timePart().value() == 0)
            return q.date().toString(QStringLiteral("dd.MM.yyyy"));
        return q.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    }
    case VK::Text: return v.s;
    }
    return QString();
}

// The number behind a value of any kind. A text is parsed and may raise the variant error; a date
// gives its day number; Null gives 0, so operators check for Null before they call this.
double toNum(const Val &v)
{
    return v.k == VK::Text ? textToNumber(v.s) : v.num();
}

// Brings a parameter into the evaluator. Empty and Null variants both become Null, and Currency
// becomes a Float, so money is computed in double from here on.
Val fromVariant(const Variant &v)
{
    if (v.isEmptyOrNull())
        return Val();
    switch (v.type()) {
    case kw::VarType::Boolean: return Val::ofBool(v.toBool());
    case kw::VarType::Integer:
    case kw::VarType::Int64: return Val::ofInt(v.toInt64());
    case kw::VarType::Double:
    case kw::VarType::Currency: return Val::ofFloat(v.toDouble());
    case kw::VarType::Date: return Val::ofDate(v.toDateTime().value());
    default: break;
    }
    return Val::ofText(v.toString());  // arrays and objects raise the variant error
}

// The way back, used before valueForField fits a computed value to its target field.
Variant toVariant(const Val &v)
{
    switch (v.k) {
    case VK::Null: return Variant::null();
    case VK::Int: return Variant(v.i);
    case VK::Bool: return Variant(v.i != 0);
    case VK::Float: return Variant(v.d);
    case VK::Date: return Variant(TDateTime(v.d));
    case VK::Text: return Variant(v.s);
    }
    return Variant::null();
}

// A statement's value in the form a field takes it: a text meets the field's type through the
// variant conversions (a text that is no number raises the variant error), dates also in the
// forms statements write them; a text longer than a text field is refused with its place.
Variant valueForField(const TField &f, const Variant &v)
{
    if (v.isEmptyOrNull())
        return Variant::null();
    // The branch follows how the field is stored, not the kind of the value. Texts bound for
    // number and date fields go through textToNumber and textToDate, so an INSERT accepts the same
    // date forms as a comparison in WHERE.
    switch (storageOf(f.DataType())) {
    case Storage::Int:
        if (f.DataType() == ftBoolean)
            return Variant(v.toBool());
        return Variant(v.toInt64());
    case Storage::Float: return Variant(v.isString() ? textToNumber(v.toString()) : v.toDouble());
    case Storage::Money: return Variant(kw::Currency::fromDouble(v.isString() ? textToNumber(v.toString()) : v.toDouble()));
    case Storage::Date: return Variant(TDateTime(v.isString() ? textToDate(v.toString()) : v.toDateTime().value()));
    case Storage::Text: {
        const QString text = v.toString();
        // The limit is checked for the sized text types alone; other text fields, and those with
        // size 0, take any length. Refusing here, before a record is opened for editing, keeps the
        // table unchanged when a value is too long.
        if (f.Size() > 0 && (f.DataType() == ftString || f.DataType() == ftFixedChar || f.DataType() == ftWideString) &&
            text.size() > f.Size())
            throw ELocalSqlError(QStringLiteral("Значение длиной %1 не помещается в поле %2 размером %3")
                                     .arg(text.size())
                                     .arg(f.FieldName())
                                     .arg(f.Size()));
        return Variant(text);
    }
    default: return v;
    }
}

// Null is written with Clear, anything else through the field's variant setter. Values should
// already have passed valueForField.
void assignField(TField &f, const Variant &v)
{
    if (v.isEmptyOrNull())
        f.Clear();
    else
        f.setAsVariant(v);
}

// Orders two values that are not Null (texts by character code, case counts).
int compareVals(const Val &a, const Val &b)
{
    // Two texts compare as texts even if both look like numbers: '10' sorts before '9'. As soon as
    // one side is a number, the texts are converted instead and 10 is greater than 9.
    if (a.k == VK::Text && b.k == VK::Text) {
        const int c = QString::compare(a.s, b.s, Qt::CaseSensitive);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    // Integers are compared as 64-bit values without a detour through double, which cannot tell
    // neighbours above 2^53 apart. Bool takes part as 0 or 1.
    if ((a.k == VK::Int || a.k == VK::Bool) && (b.k == VK::Int || b.k == VK::Bool))
        return a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
    double x, y;
    // A text beside a date is read as a date, so a field can be compared with '2024-03-01'
    // directly. A number beside a date is compared with its day number in the last branch.
    if (a.k == VK::Date && b.k == VK::Text) {
        x = a.d; y = textToDate(b.s);
    } else if (a.k == VK::Text && b.k == VK::Date) {
        x = textToDate(a.s); y = b.d;
    } else {
        x = toNum(a); y = toNum(b);
    }
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Orders with Null first (sorting and grouping).
int compareForSort(const Val &a, const Val &b)
{
    // Two Nulls count as equal, unlike in the = operator, where a Null makes the result unknown.
    // As DESC reverses the outcome, Nulls come last there.
    if (a.null() || b.null())
        return a.null() == b.null() ? 0 : (a.null() ? -1 : 1);
    return compareVals(a, b);
}

// LIKE with % (any run) and _ (one character); `esc` quotes the next pattern character.
bool likeMatch(QStringView s, QStringView p, QChar esc)
{
    // Greedy matching with one point of return: `starP` is the pattern position after the latest
    // %, `starS` the text position where its run currently ends. Earlier % signs need no memory,
    // because giving them a longer run cannot help once a later % has been reached.
    qsizetype si = 0, pi = 0, starP = -1, starS = 0;
    while (si < s.size()) {
        if (pi < p.size()) {
            QChar pc = p[pi];
            bool literal = false;
            // An escape character at the very end of the pattern has nothing to quote and is
            // compared as an ordinary character.
            if (!esc.isNull() && pc == esc && pi + 1 < p.size()) {
                pc = p[pi + 1];
                literal = true;
            }
            if (!literal && pc == u'%') {
                starP = ++pi;
                starS = si;
                continue;
            }
            if ((!literal && pc == u'_') || pc == s[si]) {
                pi += literal ? 2 : 1;
                ++si;
                continue;
            }
        }
        if (starP < 0)
            return false;
        // On a mismatch the latest % swallows one more character and matching resumes after it.
        // For "abcb" LIKE '%b' the b at index 1 matches too early; the run then grows to "abc" and
        // the last b completes the pattern.
        pi = starP;
        si = ++starS;
    }
    // The text is used up, so what remains of the pattern may consist of % signs alone, each
    // matching an empty run. An escape character that is itself % is not skipped.
    while (pi < p.size() && p[pi] == u'%' && (esc.isNull() || p[pi] != esc))
        ++pi;
    return pi == p.size();
}

// --- the program tree -------------------------------------------------------------------------

enum class Op {
    Lit, Param, Col, Neg, Not, Add, Sub, Mul, Div, Concat, Eq, Ne, Lt, Gt, Le, Ge, And, Or,
    Like, IsNull, In, Between, Upper, Lower, Trim, Substr, Cast, Agg
};
enum class AggKind { Count, Max, Min, Sum, Avg };
enum class CastTo { Integer, Float, Char, Date, Timestamp };

// One node of an expression. A single struct serves all operators: the parser fills the members
// its operator needs, and Binder adds the table-dependent ones (`field`, `slot`, `storage`,
// `fieldType`, `fieldSize`, `aggIndex`).
struct Node
{
    Op op = Op::Lit;
    int pos = 0;
    QString text;           // source text (column names, naming results)
    Val lit;
    // Index into Statement::paramNames and, at run time, into the parameter values, which have the
    // same order.
    int param = -1;
    QString qualifier, name;   // columns
    // `field` is the index of the field in the table, `slot` the place of its value in a stored
    // row. Both stay -1 until Binder has run, and readCell uses `slot` without checking it.
    int field = -1, slot = -1;
    Storage storage = Storage::None;
    TFieldType fieldType = ftUnknown;
    int fieldSize = 0;
    bool negate = false;    // NOT LIKE, NOT IN, NOT BETWEEN, IS NOT NULL
    int trimMode = 0;       // 0 both, 1 leading, 2 trailing
    CastTo castTo = CastTo::Integer;
    int castLen = 0;
    AggKind agg = AggKind::Count;
    bool aggStar = false, aggDistinct = false;
    // The number of this aggregate in the list that select collects; it picks the AggState of a
    // group and later the finished value.
    int aggIndex = -1;
    // Operands in a fixed order that eval relies on. Like: value, pattern, optional escape. In:
    // value, then the list. Between: value, low, high. Substr: text, start, optional length. Trim:
    // text, optional character set. COUNT(*) has no operand.
    std::vector<std::unique_ptr<Node>> kids;
};
using NodeP = std::unique_ptr<Node>;

// One entry of the SELECT list. An entry without `expr` stands for all fields, and select expands
// it into one result column per field once the table is known.
struct SelectItem
{
    NodeP expr;            // null for * and a.*
    QString alias;
    QString starQualifier;
    int pos = 0;
};

struct OrderItem
{
    // Left unbound when `outColumn` is set, since the sort key is then copied from the result
    // column; it must not be evaluated in that case.
    NodeP expr;
    bool desc = false;
    int outColumn = -1;     // the result column it names, when it names one
};

// The parsed statement, filled by Parser without any knowledge of the table. It owns all
// expression trees, while the aggregate lists and result columns built during a run point into
// them without owning.
struct Statement
{
    LocalSqlStatement::Kind kind = LocalSqlStatement::Select;
    // The name as written, which may be a path with an extension; Binder also accepts its base
    // name as a column qualifier.
    QString table;
    QString alias;
    bool distinct = false;
    std::vector<SelectItem> items;
    NodeP where;
    std::vector<NodeP> groupBy;
    std::vector<OrderItem> orderBy;
    QStringList columns;              // INSERT column list
    // Runs parallel to `columns`, as `setPos` does to `sets`, so that an unknown field found at
    // run time can still be reported with its place in the text.
    std::vector<int> columnPos;
    std::vector<NodeP> values;        // INSERT values
    std::vector<std::pair<QString, NodeP>> sets;  // UPDATE
    std::vector<int> setPos;
    // One entry for each occurrence, in text order: ":a" written twice takes two entries and needs
    // two values. A "?" is entered as an empty name.
    QStringList paramNames;
    // Set by the parser as soon as it meets an aggregate function anywhere. With it a SELECT is
    // grouped even without GROUP BY.
    bool hasAggregates = false;
};

// --- lexer ------------------------------------------------------------------------------------

enum class T { End, Ident, QIdent, Str, Int, Float, Param, QParam, Sym };

// A word is matched through `u` and only while its kind is Ident, so a quoted "ORDER" is an
// ordinary name and never a keyword.
struct Tok
{
    T t = T::End;
    QString v;      // identifiers upper-cased in `u`; symbols as written
    QString u;
    int pos = 1;
};

// Splits the whole text before parsing starts. The result always ends with one End token, which
// the parser depends on to stop, and positions are counted from 1.
std::vector<Tok> lex(const QString &s)
{
    std::vector<Tok> out;
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (true) {
        while (i < n && s[i].isSpace())
            ++i;
        // Two minus signs start a comment up to the end of the line, even between numbers: 5--3
        // reads as 5. To subtract a negative number, the statement needs a blank between the
        // signs.
        if (i + 1 < n && s[i] == u'-' && s[i + 1] == u'-') {
            while (i < n && s[i] != u'\n')
                ++i;
            continue;
        }
        if (i + 1 < n && s[i] == u'/' && s[i + 1] == u'*') {
            const qsizetype e = s.indexOf(QStringLiteral("*/"), i + 2);
            if (e < 0)
                fail(QStringLiteral("комментарий не закрыт"), int(i) + 1);
            i = e + 2;
            continue;
        }
        Tok t;
        t.pos = int(i) + 1;
        if (i >= n) {
            // The End token is made here, after trailing blanks and comments have been skipped,
            // and its position lies just behind the text. That is the place shown for an
            // unexpected end of the statement.
            out.push_back(t);
            return out;
        }
        const QChar c = s[i];
        if (c.isLetter() || c == u'_') {
            qsizetype j = i;
            while (j < n && (s[j].isLetterOrNumber() || s[j] == u'_' || s[j] == u'$'))
                ++j;
            t.t = T::Ident;
            t.v = s.mid(i, j - i);
            t.u = t.v.toUpper();
            i = j;
        } else if (c == u'"' || c == u'\'') {
            QString v;
            qsizetype j = i + 1;
            while (true) {
                if (j >= n)
                    fail(c == u'"' ? QStringLiteral("имя в кавычках не закрыто") : QStringLiteral("строка не закрыта"),
                         t.pos);
                if (s[j] == c) {
                    // A doubled quote inside a quoted text stands for one: 'it''s' gives it's. The
                    // same holds for names in double quotes.
                    if (j + 1 < n && s[j + 1] == c) {
                        v += c;
                        j += 2;
                        continue;
                    }
                    break;
                }
                v += s[j++];
            }
            t.t = c == u'"' ? T::QIdent : T::Str;
            t.v = v;
            t.u = v.toUpper();
            i = j + 1;
        } else if (c.isDigit() || (c == u'.' && i + 1 < n && s[i + 1].isDigit())) {
            qsizetype j = i;
            bool fl = false;
            while (j < n && s[j].isDigit())
                ++j;
            if (j < n && s[j] == u'.') {
                fl = true;
                ++j;
                while (j < n && s[j].isDigit())
                    ++j;
            }
            // An exponent counts only when a digit follows it. In "1e+" the number ends after the
            // 1, and the e begins the next token.
            if (j < n && (s[j] == u'e' || s[j] == u'E')) {
                qsizetype k = j + 1;
                if (k < n && (s[k] == u'+' || s[k] == u'-'))
                    ++k;
                if (k < n && s[k].isDigit()) {
                    fl = true;
                    j = k;
                    while (j < n && s[j].isDigit())
                        ++j;
                }
            }
            t.v = s.mid(i, j - i);
            t.t = fl ? T::Float : T::Int;
            // Whole numbers beyond 64 bits are passed on as Float: 9223372036854775807 is still an
            // Int, 9223372036854775808 is not. The parser can therefore convert an Int token
            // without checking for overflow.
            if (!fl) {
                bool ok = false;
                t.v.toLongLong(&ok);
                if (!ok)
                    t.t = T::Float;
            }
            i = j;
        } else if (c == u':' && i + 1 < n && (s[i + 1].isLetterOrNumber() || s[i + 1] == u'_')) {
            // The colon is dropped from the name. Unlike identifiers, a parameter name may start
            // with a digit, so :1 is accepted, and it does not take a $ sign.
            qsizetype j = i + 1;
            while (j < n && (s[j].isLetterOrNumber() || s[j] == u'_'))
                ++j;
            t.t = T::Param;
            t.v = s.mid(i + 1, j - i - 1);
            i = j;
        } else if (c == u'?') {
            t.t = T::QParam;
            t.v = QStringLiteral("?");
            ++i;
        } else {
            // Two-character operators are tried before the single characters. Otherwise "<=" would
            // arrive as "<" and "=", and the parser would reject the second one.
            static const char *two[] = {"<>", "<=", ">=", "!=", "||"};
            t.t = T::Sym;
            bool done = false;
            if (i + 1 < n)
                for (const char *p : two)
                    if (s[i] == QLatin1Char(p[0]) && s[i + 1] == QLatin1Char(p[1])) {
                        t.v = QString::fromLatin1(p, 2);
                        i += 2;
                        done = true;
                        break;
                    }
            if (!done) {
                if (QStringLiteral("=<>+-*/(),.;").contains(c)) {
                    t.v = c;
                    ++i;
                } else {
                    fail(QStringLiteral("недопустимый символ \"%1\"").arg(c), t.pos);
                }
            }
            t.u = t.v;
        }
        out.push_back(std::move(t));
    }
}

// --- parser -----------------------------------------------------------------------------------

// Words that stand for what the local SQL does not do.
bool unsupportedWord(const QString &u)
{
    // These words do not change what is accepted; they turn a plain syntax error into a "not
    // supported" message. They also cannot serve as an unquoted alias or column name. INTO and ALL
    // are read by the parser at the places where they are valid, before this list is consulted.
    static const QStringList words = {
        QStringLiteral("JOIN"), QStringLiteral("INNER"), QStringLiteral("LEFT"), QStringLiteral("RIGHT"),
        QStringLiteral("FULL"), QStringLiteral("OUTER"), QStringLiteral("CROSS"), QStringLiteral("NATURAL"),
        QStringLiteral("UNION"), QStringLiteral("INTERSECT"), QStringLiteral("EXCEPT"), QStringLiteral("HAVING"),
        QStringLiteral("EXISTS"), QStringLiteral("ANY"), QStringLiteral("ALL"), QStringLiteral("SOME"),
        QStringLiteral("CREATE"), QStringLiteral("DROP"), QStringLiteral("ALTER"), QStringLiteral("GRANT"),
        QStringLiteral("REVOKE"), QStringLiteral("COMMIT"), QStringLiteral("ROLLBACK"), QStringLiteral("INTO")};
    return words.contains(u);
}

// Recursive descent over the token list, one method per grammar rule. Each method starts at the
// current token and leaves `p_` on the first one it did not use; the first error ends the parse
// with an exception. Names are not checked here, because no table is at hand.
class Parser
{
public:
    Parser(const QString &text, Statement &st) : toks_(lex(text)), st_(st) {}

    void parse()
    {
        const Tok &t = cur();
        if (isWord("SELECT"))
            parseSelect();
        else if (isWord("INSERT"))
            parseInsert();
        else if (isWord("UPDATE"))
            parseUpdate();
        else if (isWord("DELETE"))
            parseDelete();
        else if (t.t == T::End)
            fail(QStringLiteral("пустой запрос"), t.pos);
        else
            refuse(t.t == T::Ident ? t.u : t.v, t.pos);
        // One closing semicolon is allowed, and nothing but the end may follow it, so a text
        // holding two statements is rejected as a whole.
        if (isSym(";"))
            ++p_;
        if (cur().t != T::End)
            unexpected();
    }

private:
    const Tok &cur() const { return toks_[size_t(p_)]; }
    // Looking ahead is clamped to the End token. cur() has no such guard: it holds because `p_`
    // moves on only after the current token has been seen to be something other than End.
    const Tok &peek(int k = 1) const { return toks_[std::min(size_t(p_ + k), toks_.size() - 1)]; }
    bool isWord(const char *w) const { return cur().t == T::Ident && cur().u == QLatin1String(w); }
    bool isSym(const char *s) const { return cur().t == T::Sym && cur().v == QLatin1String(s); }
    bool acceptWord(const char *w)
    {
        if (!isWord(w))
            return false;
        ++p_;
        return true;
    }
    bool acceptSym(const char *s)
    {
        if (!isSym(s))
            return false;
        ++p_;
        return true;
    }
    // The common exit for a token that does not fit. Known SQL words outside the dialect, and
    // SELECT inside a statement, are reported as unsupported; the rest as a syntax error.
    [[noreturn]] void unexpected() const
    {
        const Tok &t = cur();
        if (t.t == T::End)
            fail(QStringLiteral("неожиданный конец запроса"), t.pos);
        if (t.t == T::Ident && unsupportedWord(t.u))
            refuse(t.u, t.pos);
        if (t.t == T::Ident && t.u == QLatin1String("SELECT"))
            refuse(t.u, t.pos);
        // A comma reaches this point mostly after a table name, hence the message about several
        // tables.
        if (t.t == T::Sym && t.v == QLatin1String(","))
            refuse(QStringLiteral("несколько таблиц (\",\")"), t.pos);
        fail(QStringLiteral("неожиданное \"%1\"").arg(t.t == T::Str ? QLatin1Char('\'') + t.v + QLatin1Char('\'') : t.v),
             t.pos);
    }
    void expectWord(const char *w)
    {
        if (!acceptWord(w)) {
            const Tok &t = cur();
            // If the token in the way is a known but unsupported construct, naming it helps more
            // than naming the word that was expected. "FROM a JOIN b SET" is thus about JOIN, not
            // about SET.
            if ((t.t == T::Ident && (unsupportedWord(t.u) || t.u == QLatin1String("SELECT"))) ||
                (t.t == T::Sym && t.v == QLatin1String(",")))
                unexpected();
            fail(QStringLiteral("ожидается %1").arg(QLatin1String(w)), t.pos);
        }
    }
    void expectSym(const char *s)
    {
        if (!acceptSym(s)) {
            const Tok &t = cur();
            if (t.t == T::Ident && (unsupportedWord(t.u) || t.u == QLatin1String("SELECT")))
                unexpected();
            fail(QStringLiteral("ожидается \"%1\"").arg(QLatin1String(s)), t.pos);
        }
    }

    // A table: bare name, "name" or 'file name', then an optional alias.
    void parseTable(bool allowAlias)
    {
        const Tok &t = cur();
        if (t.t == T::Ident && (t.u == QLatin1String("SELECT") || unsupportedWord(t.u)))
            unexpected();
        // An opening bracket in place of a table name means a subquery, which is refused under the
        // name SELECT.
        if (t.t == T::Sym && t.v == QLatin1String("("))
            refuse(QStringLiteral("SELECT"), t.pos);
        if (t.t != T::Ident && t.t != T::QIdent && t.t != T::Str)
            fail(QStringLiteral("ожидается имя таблицы"), t.pos);
        st_.table = t.v;
        ++p_;
        // INSERT passes false: VALUES is not among the reserved words, so "INSERT INTO t VALUES
        // (...)" would otherwise take VALUES as the alias of t.
        if (!allowAlias)
            return;
        if (acceptWord("AS")) {
            if (cur().t != T::Ident && cur().t != T::QIdent)
                fail(QStringLiteral("ожидается псевдоним таблицы"), cur().pos);
            st_.alias = cur().v;
            ++p_;
        } else if ((cur().t == T::Ident && !isReservedAfterTable(cur().u)) || cur().t == T::QIdent) {
            st_.alias = cur().v;
            ++p_;
        }
        if (isSym(","))
            unexpected();
        if (cur().t == T::Ident && unsupportedWord(cur().u))
            unexpected();
    }
    static bool isReservedAfterTable(const QString &u)
    {
        // Words that end the table name and are not taken as an alias written without AS. A new
        // clause that may follow a table has to be added here, or its first word is swallowed as
        // an alias.
        static const QStringList words = {QStringLiteral("WHERE"), QStringLiteral("GROUP"), QStringLiteral("ORDER"),
                                          QStringLiteral("SET"), QStringLiteral("AS")};
        return words.contains(u) || unsupportedWord(u);
    }

    void parseSelect()
    {
        ++p_;
        st_.kind = LocalSqlStatement::Select;
        if (acceptWord("DISTINCT"))
            st_.distinct = true;
        else
            acceptWord("ALL");
        do {
            SelectItem it;
            // Kept for "*" too, which has no expression node to carry a position for messages.
            it.pos = cur().pos;
            if (isSym("*")) {
                ++p_;
            } else if ((cur().t == T::Ident || cur().t == T::QIdent) && peek().t == T::Sym && peek().v == QLatin1String(".") &&
                       peek(2).t == T::Sym && peek(2).v == QLatin1String("*")) {
                it.starQualifier = cur().v;
                // The lexer delivers "a.*" as three separate tokens, all of them checked in the
                // condition above.
                p_ += 3;
            } else {
                it.expr = parseExpr();
                if (acceptWord("AS")) {
                    if (cur().t != T::Ident && cur().t != T::QIdent && cur().t != T::Str)
                        fail(QStringLiteral("ожидается имя столбца"), cur().pos);
                    it.alias = cur().v;
                    ++p_;
                } else if ((cur().t == T::Ident && cur().u != QLatin1String("FROM")) || cur().t == T::QIdent) {
                    if (cur().t == T::Ident && unsupportedWord(cur().u))
                        unexpected();
                    it.alias = cur().v;
                    ++p_;
                }
            }
            st_.items.push_back(std::move(it));
        } while (acceptSym(","));
        expectWord("FROM");
        parseTable(true);
        if (acceptWord("WHERE"))
            st_.where = parseExpr();
        if (acceptWord("GROUP")) {
            expectWord("BY");
            do
                st_.groupBy.push_back(parseExpr());
            while (acceptSym(","));
        }
        if (isWord("HAVING") || isWord("UNION"))
            unexpected();
        // The direction words are optional, and ascending is the default. A plain number is stored
        // as an ordinary literal here; select decides whether it names a result column.
        if (acceptWord("ORDER")) {
            expectWord("BY");
            do {
                OrderItem o;
                o.expr = parseExpr();
                if (acceptWord("DESC") || acceptWord("DESCENDING"))
                    o.desc = true;
                else if (!acceptWord("ASC"))
                    acceptWord("ASCENDING");
                st_.orderBy.push_back(std::move(o));
            } while (acceptSym(","));
        }
    }

    void parseInsert()
    {
        ++p_;
        st_.kind = LocalSqlStatement::Insert;
        expectWord("INTO");
        parseTable(false);
        // The column list is optional. Without it `columns` stays empty, and execute takes all
        // fields in table order.
        if (acceptSym("(")) {
            do {
                if (cur().t != T::Ident && cur().t != T::QIdent)
                    fail(QStringLiteral("ожидается имя поля"), cur().pos);
                st_.columns << cur().v;
                st_.columnPos.push_back(cur().pos);
                ++p_;
            } while (acceptSym(","));
            expectSym(")");
        }
        if (isWord("SELECT"))
            unexpected();
        expectWord("VALUES");
        expectSym("(");
        do
            st_.values.push_back(parseExpr());
        while (acceptSym(","));
        expectSym(")");
    }

    void parseUpdate()
    {
        ++p_;
        st_.kind = LocalSqlStatement::Update;
        parseTable(true);
        expectWord("SET");
        do {
            if (cur().t != T::Ident && cur().t != T::QIdent)
                fail(QStringLiteral("ожидается имя поля"), cur().pos);
            QString name = cur().v;
            const int pos = cur().pos;
            ++p_;
            if (acceptSym(".")) {  // alias.column
                if (cur().t != T::Ident && cur().t != T::QIdent)
                    fail(QStringLiteral("ожидается имя поля"), cur().pos);
                name = cur().v;
                ++p_;
            }
            expectSym("=");
            // The expression is read at the full level, and the entry keeps the bare column name
            // after an optional qualifier.
            st_.sets.emplace_back(name, parseExpr());
            st_.setPos.push_back(pos);
        } while (acceptSym(","));
        if (acceptWord("WHERE"))
            st_.where = parseExpr();
    }

    void parseDelete()
    {
        ++p_;
        st_.kind = LocalSqlStatement::Delete;
        expectWord("FROM");
        parseTable(true);
        if (acceptWord("WHERE"))
            st_.where = parseExpr();
    }

    NodeP make(Op op, int pos)
    {
        auto n = std::make_unique<Node>();
        n->op = op;
        n->pos = pos;
        return n;
    }
    NodeP binary(Op op, int pos, NodeP a, NodeP b)
    {
        NodeP n = make(op, pos);
        n->kids.push_back(std::move(a));
        n->kids.push_back(std::move(b));
        return n;
    }

    // The precedence ladder, from loosest to tightest: OR, AND, NOT, comparisons and predicates,
    // then + - ||, then * /, then the sign. Each level reads its operands with the next tighter
    // one.
    NodeP parseExpr() { return parseOr(); }
    NodeP parseOr()
    {
        NodeP a = parseAnd();
        while (isWord("OR")) {
            const int pos = cur().pos;
            ++p_;
            // Wrapping the tree built so far as the left operand makes equal operators group from
            // the left; parseAnd and the arithmetic levels do the same.
            a = binary(Op::Or, pos, std::move(a), parseAnd());
        }
        return a;
    }
    NodeP parseAnd()
    {
        NodeP a = parseNot();
        while (isWord("AND")) {
            const int pos = cur().pos;
            ++p_;
            a = binary(Op::And, pos, std::move(a), parseNot());
        }
        return a;
    }
    NodeP parseNot()
    {
        // NOT is looser than a comparison: NOT a = 1 means NOT (a = 1). The recursion allows NOT
        // NOT x.
        if (isWord("NOT")) {
            const int pos = cur().pos;
            ++p_;
            NodeP n = make(Op::Not, pos);
            n->kids.push_back(parseNot());
            return n;
        }
        return parsePredicate();
    }
    NodeP parsePredicate()
    {
        NodeP a = parseAdditive();
        const int pos = cur().pos;
        if (cur().t == T::Sym) {
            static const std::pair<const char *, Op> cmps[] = {{"=", Op::Eq}, {"<>", Op::Ne}, {"!=", Op::Ne},
                                                               {"<", Op::Lt}, {">", Op::Gt}, {"<=", Op::Le},
                                                               {">=", Op::Ge}};
            for (const auto &[s, op] : cmps)
                if (cur().v == QLatin1String(s)) {
                    ++p_;
                    if (isWord("ANY") || isWord("ALL") || isWord("SOME") || isWord("SELECT"))
                        unexpected();
                    // The right side is one level tighter, so comparisons do not chain: in a = b =
                    // c the second "=" is left over and reported by the caller.
                    return binary(op, pos, std::move(a), parseAdditive());
                }
            return a;
        }
        if (isWord("IS")) {
            ++p_;
            NodeP n = make(Op::IsNull, pos);
            n->negate = acceptWord("NOT");
            expectWord("NULL");
            n->kids.push_back(std::move(a));
            return n;
        }
        bool negate = false;
        // NOT is consumed only with LIKE, IN or BETWEEN right behind it. Otherwise it stays for
        // the caller, which reports it.
        if (isWord("NOT") && peek().t == T::Ident &&
            (peek().u == QLatin1String("LIKE") || peek().u == QLatin1String("IN") ||
             peek().u == QLatin1String("BETWEEN"))) {
            negate = true;
            ++p_;
        }
        if (acceptWord("LIKE")) {
            NodeP n = make(Op::Like, pos);
            n->negate = negate;
            n->kids.push_back(std::move(a));
            n->kids.push_back(parseAdditive());
            if (acceptWord("ESCAPE"))
                n->kids.push_back(parseAdditive());
            return n;
        }
        if (acceptWord("IN")) {
            NodeP n = make(Op::In, pos);
            n->negate = negate;
            n->kids.push_back(std::move(a));
            expectSym("(");
            if (isWord("SELECT"))
                unexpected();
            do
                n->kids.push_back(parseAdditive());
            while (acceptSym(","));
            expectSym(")");
            return n;
        }
        if (acceptWord("BETWEEN")) {
            NodeP n = make(Op::Between, pos);
            n->negate = negate;
            n->kids.push_back(std::move(a));
            // The bounds are read at the additive level, which stops at AND. Reading a full
            // expression would take "1 AND 5" as a condition and leave BETWEEN without its upper
            // bound.
            n->kids.push_back(parseAdditive());
            expectWord("AND");
            n->kids.push_back(parseAdditive());
            return n;
        }
        if (negate)
            unexpected();
        return a;
    }
    NodeP parseAdditive()
    {
        NodeP a = parseMultiplicative();
        while (cur().t == T::Sym && (cur().v == QLatin1String("+") || cur().v == QLatin1String("-") ||
                                     cur().v == QLatin1String("||"))) {
            const Op op = cur().v == QLatin1String("+") ? Op::Add : (cur().v == QLatin1String("-") ? Op::Sub : Op::Concat);
            const int pos = cur().pos;
            ++p_;
            // Grouping from the left matters for minus: 10 - 4 - 3 becomes (10 - 4) - 3 = 3. The
            // || operator shares this level.
            a = binary(op, pos, std::move(a), parseMultiplicative());
        }
        return a;
    }
    NodeP parseMultiplicative()
    {
        NodeP a = parseUnary();
        while (cur().t == T::Sym && (cur().v == QLatin1String("*") || cur().v == QLatin1String("/"))) {
            const Op op = cur().v == QLatin1String("*") ? Op::Mul : Op::Div;
            const int pos = cur().pos;
            ++p_;
            a = binary(op, pos, std::move(a), parseUnary());
        }
        return a;
    }
    NodeP parseUnary()
    {
        // A sign is an operator and not part of the literal, so -1 is a Neg node above the literal
        // 1. For that reason ORDER BY -1 is not taken as a column number. A leading plus is simply
        // dropped.
        if (isSym("-")) {
            const int pos = cur().pos;
            ++p_;
            NodeP n = make(Op::Neg, pos);
            n->kids.push_back(parseUnary());
            return n;
        }
        if (acceptSym("+"))
            return parseUnary();
        return parsePrimary();
    }

    // Entered with the name as current token and "(" already seen behind it, so both can be
    // skipped unchecked. `name` refers into the token list, which does not change while parsing,
    // and stays valid as `p_` moves.
    NodeP parseFunction(const Tok &name)
    {
        const QString &u = name.u;
        const int pos = name.pos;
        ++p_;  // the name
        ++p_;  // "("
        if (u == QLatin1String("COUNT") || u == QLatin1String("MAX") || u == QLatin1String("MIN") ||
            u == QLatin1String("SUM") || u == QLatin1String("AVG")) {
            NodeP n = make(Op::Agg, pos);
            n->agg = u == QLatin1String("COUNT") ? AggKind::Count
                     : u == QLatin1String("MAX") ? AggKind::Max
                     : u == QLatin1String("MIN") ? AggKind::Min
                     : u == QLatin1String("SUM") ? AggKind::Sum
                                                 : AggKind::Avg;
            // The upper-case function name serves error messages and the default column name, as
            // in "SUM OF PRICE".
            n->text = u;
            if (n->agg == AggKind::Count && acceptSym("*")) {
                n->aggStar = true;
            } else {
                if (acceptWord("DISTINCT"))
                    n->aggDistinct = true;
                else
                    acceptWord("ALL");
                if (isWord("SELECT"))
                    unexpected();
                n->kids.push_back(parseExpr());
            }
            expectSym(")");
            st_.hasAggregates = true;
            return n;
        }
        if (u == QLatin1String("UPPER") || u == QLatin1String("LOWER")) {
            NodeP n = make(u == QLatin1String("UPPER") ? Op::Upper : Op::Lower, pos);
            n->kids.push_back(parseExpr());
            expectSym(")");
            return n;
        }
        if (u == QLatin1String("TRIM")) {
            NodeP n = make(Op::Trim, pos);
            // Accepted are TRIM(x), TRIM(FROM x), TRIM('0' FROM x), and the same with BOTH,
            // LEADING or TRAILING in front. The text to trim always ends up as the first operand,
            // although the character set is written before it.
            bool fromSeen = false;
            if (acceptWord("BOTH"))
                n->trimMode = 0;
            else if (acceptWord("LEADING"))
                n->trimMode = 1;
            else if (acceptWord("TRAILING"))
                n->trimMode = 2;
            NodeP chars;
            if (acceptWord("FROM")) {
                fromSeen = true;
            } else {
                // Whether this expression is the text or the character set is known only after
                // looking for FROM behind it.
                NodeP first = parseExpr();
                if (acceptWord("FROM")) {
                    chars = std::move(first);
                    fromSeen = true;
                } else {
                    n->kids.push_back(std::move(first));
                }
            }
            if (fromSeen)
                n->kids.push_back(parseExpr());
            if (chars)
                n->kids.push_back(std::move(chars));
            expectSym(")");
            return n;
        }
        if (u == QLatin1String("SUBSTRING")) {
            NodeP n = make(Op::Substr, pos);
            n->kids.push_back(parseExpr());
            // The SQL form with FROM and FOR and the plain form with commas build the same node.
            // The start is required, the length is optional.
            if (acceptWord("FROM") || acceptSym(",")) {
                n->kids.push_back(parseExpr());
                if (acceptWord("FOR") || acceptSym(","))
                    n->kids.push_back(parseExpr());
            } else {
                fail(QStringLiteral("ожидается FROM"), cur().pos);
            }
            expectSym(")");
            return n;
        }
        if (u == QLatin1String("CAST")) {
            NodeP n = make(Op::Cast, pos);
            n->kids.push_back(parseExpr());
            expectWord("AS");
            const Tok &t = cur();
            if (t.t != T::Ident)
                fail(QStringLiteral("ожидается тип"), t.pos);
            const QString &ty = t.u;
            ++p_;
            if (ty == QLatin1String("INTEGER") || ty == QLatin1String("INT") || ty == QLatin1String("SMALLINT") ||
                ty == QLatin1String("BIGINT")) {
                n->castTo = CastTo::Integer;
            } else if (ty == QLatin1String("FLOAT") || ty == QLatin1String("DOUBLE") || ty == QLatin1String("NUMERIC") ||
                       ty == QLatin1String("DECIMAL") || ty == QLatin1String("MONEY") || ty == QLatin1String("REAL")) {
                n->castTo = CastTo::Float;
                if (ty == QLatin1String("DOUBLE"))
                    acceptWord("PRECISION");
                // Precision and scale are read so that the syntax is accepted, but they have no
                // effect: CAST(1.239 AS NUMERIC(10,2)) stays 1.239.
                if (acceptSym("(")) {
                    parseAdditive();
                    if (acceptSym(","))
                        parseAdditive();
                    expectSym(")");
                }
            } else if (ty == QLatin1String("CHAR") || ty == QLatin1String("VARCHAR") ||
                       ty == QLatin1String("CHARACTER")) {
                n->castTo = CastTo::Char;
                // The length for CHAR written without one. An explicit length is kept within 1 to
                // 32767.
                n->castLen = 255;
                if (acceptSym("(")) {
                    if (cur().t != T::Int)
                        fail(QStringLiteral("ожидается длина"), cur().pos);
                    n->castLen = std::clamp(cur().v.toInt(), 1, 32767);
                    ++p_;
                    expectSym(")");
                }
            } else if (ty == QLatin1String("DATE")) {
                n->castTo = CastTo::Date;
            } else if (ty == QLatin1String("TIMESTAMP")) {
                n->castTo = CastTo::Timestamp;
            } else {
                refuse(QStringLiteral("тип ") + t.v, t.pos);
            }
            expectSym(")");
            return n;
        }
        // A name in front of a bracket that is none of the functions above is refused as
        // unsupported; it is not tried as a column.
        refuse(name.v, pos);
    }

    NodeP parsePrimary()
    {
        const Tok &t = cur();
        switch (t.t) {
        case T::Int: {
            NodeP n = make(Op::Lit, t.pos);
            // Cannot overflow: the lexer has already turned numbers too large for 64 bits into
            // Float tokens.
            n->lit = Val::ofInt(t.v.toLongLong());
            ++p_;
            return n;
        }
        case T::Float: {
            NodeP n = make(Op::Lit, t.pos);
            n->lit = Val::ofFloat(t.v.toDouble());
            ++p_;
            return n;
        }
        case T::Str: {
            NodeP n = make(Op::Lit, t.pos);
            n->lit = Val::ofText(t.v);
            ++p_;
            return n;
        }
        case T::Param:
        case T::QParam: {
            NodeP n = make(Op::Param, t.pos);
            // Each occurrence takes the next number, also when the name repeats. Tokens are read
            // from left to right, so the numbering agrees with localSqlParamNames, which scans the
            // tokens alone.
            n->param = int(st_.paramNames.size());
            st_.paramNames << (t.t == T::Param ? t.v : QString());
            ++p_;
            return n;
        }
        case T::Sym:
            if (t.v == QLatin1String("(")) {
                ++p_;
                if (isWord("SELECT"))
                    unexpected();
                NodeP n = parseExpr();
                expectSym(")");
                return n;
            }
            unexpected();
        case T::Ident:
            if (t.u == QLatin1String("NULL")) {
                ++p_;
                // A fresh literal node holds a default Val, which is Null.
                return make(Op::Lit, t.pos);
            }
            if (t.u == QLatin1String("TRUE") || t.u == QLatin1String("FALSE")) {
                NodeP n = make(Op::Lit, t.pos);
                n->lit = Val::ofBool(t.u == QLatin1String("TRUE"));
                ++p_;
                return n;
            }
            if (t.u == QLatin1String("SELECT") || unsupportedWord(t.u))
                unexpected();
            // Only an unquoted name can call a function; a quoted one enters below as a column.
            // The order of the checks matters: constants first, then unsupported words, then
            // functions, then columns.
            if (peek().t == T::Sym && peek().v == QLatin1String("("))
                return parseFunction(t);
            [[fallthrough]];
        case T::QIdent: {
            NodeP n = make(Op::Col, t.pos);
            n->name = t.v;
            ++p_;
            if (isSym(".")) {
                ++p_;
                if (cur().t != T::Ident && cur().t != T::QIdent)
                    fail(QStringLiteral("ожидается имя поля"), cur().pos);
                n->qualifier = n->name;
                n->name = cur().v;
                ++p_;
            }
            // The name as written, for the time before binding; Binder replaces it with the
            // field's own spelling.
            n->text = n->name;
            return n;
        }
        case T::End:
            unexpected();
        }
        unexpected();
    }

    // Filled in the constructor and never changed afterwards, which the references to tokens held
    // across moves of `p_` depend on.
    std::vector<Tok> toks_;
    int p_ = 0;
    Statement &st_;
};

// --- binding to the table ---------------------------------------------------------------------

struct Binder
{
    TTable &table;
    const Statement &st;

    void bindColumn(Node &n) const
    {
        // A qualifier may be the alias, the table as written or its base name, in any case of
        // letters. For the table "data/orders.dbf" with alias o, both o.id and orders.id are
        // accepted, and with one table all of them mean the same.
        if (!n.qualifier.isEmpty() && n.qualifier.compare(st.alias, Qt::CaseInsensitive) != 0 &&
            n.qualifier.compare(st.table, Qt::CaseInsensitive) != 0 &&
            n.qualifier.compare(tableBaseName(), Qt::CaseInsensitive) != 0)
            fail(QStringLiteral("неизвестная таблица %1").arg(n.qualifier), n.pos);
        const TField *f = table.FindField(n.name);
        if (!f)
            fail(QStringLiteral("неизвестное поле %1").arg(n.name), n.pos);
        // Copied into the node so that reading a cell needs no field lookup per row. The values
        // belong to the table of this run; another table, or a changed structure, needs a new
        // binding.
        n.field = f->Index();
        n.slot = f->slot();
        n.storage = storageOf(f->DataType());
        n.fieldType = f->DataType();
        n.fieldSize = f->Size();
        n.text = f->FieldName();
    }
    // Drops folders, with either kind of slash, and the last extension: "data/orders.dbf" gives
    // "orders". A name whose only dot stands in front is left whole.
    QString tableBaseName() const
    {
        QString s = st.table;
        s.replace(u'\\', u'/');
        s = s.mid(s.lastIndexOf(u'/') + 1);
        const qsizetype dot = s.lastIndexOf(u'.');
        return dot > 0 ? s.left(dot) : s;
    }
    // Binds columns; aggregates are collected (`aggs` null: none allowed here).
    void bind(Node &n, std::vector<Node *> *aggs, bool inAggregate = false) const
    {
        if (n.op == Op::Col) {
            bindColumn(n);
            return;
        }
        if (n.op == Op::Agg) {
            // WHERE, GROUP BY, inserted values and SET expressions are bound with no list, so an
            // aggregate in them stops the statement here and eval never meets one without computed
            // values.
            if (!aggs)
                fail(QStringLiteral("агрегатная функция %1 здесь недопустима").arg(n.text), n.pos);
            if (inAggregate)
                fail(QStringLiteral("агрегатная функция внутри агрегатной"), n.pos);
            // The number is the place in `aggs`. The list holds pointers into the statement's tree
            // and lives for one run, in which each bound aggregate appears once.
            n.aggIndex = int(aggs->size());
            aggs->push_back(&n);
            for (auto &k : n.kids)
                bind(*k, aggs, true);
            return;
        }
        for (auto &k : n.kids)
            bind(*k, aggs, inAggregate);
    }
};

// --- evaluation -------------------------------------------------------------------------------

struct Ctx
{
    // What eval reads from outside the tree; nothing here is owned. `row` points to a RowRef local
    // to the loop that set it, so it must be set again for each row and not used after that loop.
    // Null means there is no row, as in the values of an INSERT.
    const CellSource *row = nullptr;
    const std::vector<Val> *params = nullptr;
    // The finished aggregate values of one group, indexed by Node::aggIndex. Null while rows are
    // being filtered or accumulated.
    const std::vector<Val> *aggs = nullptr;
};

Val readCell(const CellSource &rec, const Node &n)
{
    // Checked before the storage, because the readers below have no way to return Null.
    if (rec.isNull(n.slot))
        return Val();
    switch (n.storage) {
    case Storage::Int:
        return n.fieldType == ftBoolean ? Val::ofBool(rec.intAt(n.slot) != 0) : Val::ofInt(rec.intAt(n.slot));
    case Storage::Float: return Val::ofFloat(rec.floatAt(n.slot));
    // Money is stored as an integer count of ten-thousandths: 125000 is read as 12.5.
    case Storage::Money: return Val::ofFloat(double(rec.intAt(n.slot)) / 10000.0);
    case Storage::Date: return Val::ofDate(rec.floatAt(n.slot));
    case Storage::Text: return Val::ofText(rec.textAt(n.slot).toString());
    // Latin-1 maps each byte to one character, so the bytes survive unchanged and select can turn
    // them back when it writes the result record.
    case Storage::Bytes: return Val::ofText(QString::fromLatin1(rec.bytesAt(n.slot)));
    case Storage::None: break;
    }
    return Val();
}

// Three-valued truth: -1 unknown, 0 false, 1 true.
int truth(const Val &v)
{
    if (v.null())
        return -1;
    if (v.k == VK::Bool || v.k == VK::Int)
        return v.i != 0 ? 1 : 0;
    if (v.k == VK::Float)
        return v.d != 0 ? 1 : 0;
    // A text is true when it reads as a non-zero number; one that is no number raises the variant
    // error.
    return toNum(v) != 0 ? 1 : 0;
}

Val ofTruth(int t)
{
    return t < 0 ? Val() : Val::ofBool(t > 0);
}

Val eval(const Node &n, const Ctx &c);

// The four arithmetic operators. Null on either side gives Null before anything else is looked at,
// so Null / 0 is Null and not an error.
Val arith(Op op, const Val &a, const Val &b, int pos)
{
    if (a.null() || b.null())
        return Val();
    // Dates are counted in days: date + 7 is a week later, and date - date is the number of days
    // between as a Float. Date + date, number - date, and any product or quotient with a date are
    // refused.
    if (a.k == VK::Date || b.k == VK::Date) {
        if (op == Op::Add && a.k == VK::Date && b.k != VK::Date)
            return Val::ofDate(a.d + toNum(b));
        if (op == Op::Add && b.k == VK::Date && a.k != VK::Date)
            return Val::ofDate(b.d + toNum(a));
        if (op == Op::Sub && a.k == VK::Date && b.k == VK::Date)
            return Val::ofFloat(a.d - b.d);
        if (op == Op::Sub && a.k == VK::Date)
            return Val::ofDate(a.d - toNum(b));
        fail(QStringLiteral("недопустимое действие с датой"), pos);
    }
    // Integers stay exact in 64 bits as long as the result fits; on overflow the same operation is
    // repeated in double. Division is left out on purpose of the result type: 7 / 2 is 3.5, not 3.
    const bool ints = (a.k == VK::Int || a.k == VK::Bool) && (b.k == VK::Int || b.k == VK::Bool);
    if (ints && op != Op::Div) {
        qint64 r = 0;
        bool overflow = false;
        switch (op) {
        case Op::Add: overflow = __builtin_add_overflow(a.i, b.i, &r); break;
        case Op::Sub: overflow = __builtin_sub_overflow(a.i, b.i, &r); break;
        case Op::Mul: overflow = __builtin_mul_overflow(a.i, b.i, &r); break;
        default: break;
        }
        if (!overflow)
            return Val::ofInt(r);
    }
    const double x = toNum(a), y = toNum(b);
    switch (op) {
    case Op::Add: return Val::ofFloat(x + y);
    case Op::Sub: return Val::ofFloat(x - y);
    case Op::Mul: return Val::ofFloat(x * y);
    case Op::Div:
        // Raised while rows are evaluated, so one such row stops the whole statement.
        if (y == 0)
            throw ELocalSqlError(QStringLiteral("Деление на ноль (позиция %1)").arg(pos));
        return Val::ofFloat(x / y);
    default: break;
    }
    return Val();
}

Val castVal(const Node &n, const Val &v)
{
    if (v.null())
        return Val();
    switch (n.castTo) {
    case CastTo::Integer: {
        // Integers are passed through directly, since the way through double would round values
        // above 2^53.
        if (v.k == VK::Int || v.k == VK::Bool)
            return Val::ofInt(v.i);
        const double d = v.k == VK::Text ? textToNumber(v.s) : v.num();
        const double t = std::trunc(d);
        // The limits lie just inside the 64-bit range of about 9.223e18, so the conversion below
        // is always defined. The fraction has been cut towards zero by then: -2.7 becomes -2.
        if (!std::isfinite(t) || t >= 9.2e18 || t <= -9.2e18)
            throw ELocalSqlError(QStringLiteral("Число %1 не помещается в целое (позиция %2)").arg(numberText(d)).arg(n.pos));
        return Val::ofInt(qint64(t));
    }
    case CastTo::Float:
        return Val::ofFloat(v.k == VK::Text ? textToNumber(v.s) : v.num());
    case CastTo::Char:
        // Longer texts are cut without an error, unlike in valueForField, which refuses a value
        // too long for its field.
        return Val::ofText(toText(v).left(n.castLen));
    case CastTo::Date:
    case CastTo::Timestamp: {
        double d = v.k == VK::Text ? textToDate(v.s) : v.num();
        // DATE drops the time of day, TIMESTAMP keeps it: 45000.75 becomes 45000 or stays as it
        // is.
        if (n.castTo == CastTo::Date)
            d = std::floor(d);
        return Val::ofDate(d);
    }
    }
    return Val();
}

// Evaluates a bound tree for one context. Operands are worked out from left to right, and most
// operators return Null when an operand is Null; the exceptions are IS NULL, AND, OR and, in part,
// IN.
Val eval(const Node &n, const Ctx &c)
{
    switch (n.op) {
    case Op::Lit: return n.lit;
    case Op::Param: return (*c.params)[size_t(n.param)];
    case Op::Col:
        // Reached where there is no row: in the values of an INSERT, and for a plain column beside
        // an aggregate when no row passed and there is no GROUP BY.
        if (!c.row)
            fail(QStringLiteral("поле %1 здесь недопустимо").arg(n.name), n.pos);
        return readCell(*c.row, n);
    case Op::Agg: return (*c.aggs)[size_t(n.aggIndex)];
    case Op::Neg: {
        const Val v = eval(*n.kids[0], c);
        if (v.null())
            return v;
        if (v.k == VK::Int)
            return Val::ofInt(-v.i);
        return Val::ofFloat(-toNum(v));
    }
    case Op::Not: {
        const int t = truth(eval(*n.kids[0], c));
        // NOT unknown stays unknown; otherwise 1 - t swaps 1 and 0.
        return ofTruth(t < 0 ? -1 : 1 - t);
    }
    case Op::And: {
        const int a = truth(eval(*n.kids[0], c));
        // False decides AND at once and the right side is not evaluated. In x <> 0 AND 10 / x > 1
        // this keeps a row with x = 0 from dividing by zero. An unknown left side does not decide:
        // the right side may still make the result false.
        if (a == 0)
            return Val::ofBool(false);
        const int b = truth(eval(*n.kids[1], c));
        if (b == 0)
            return Val::ofBool(false);
        return ofTruth(a < 0 || b < 0 ? -1 : 1);
    }
    case Op::Or: {
        const int a = truth(eval(*n.kids[0], c));
        // The mirror of AND: true decides at once, also over an unknown on the other side, and
        // unknown wins over false.
        if (a == 1)
            return Val::ofBool(true);
        const int b = truth(eval(*n.kids[1], c));
        if (b == 1)
            return Val::ofBool(true);
        return ofTruth(a < 0 || b < 0 ? -1 : 0);
    }
    case Op::Add:
    case Op::Sub:
    case Op::Mul:
    case Op::Div: return arith(n.op, eval(*n.kids[0], c), eval(*n.kids[1], c), n.pos);
    case Op::Concat: {
        const Val a = eval(*n.kids[0], c);
        const Val b = eval(*n.kids[1], c);
        if (a.null() || b.null())
            return Val();
        return Val::ofText(toText(a) + toText(b));
    }
    case Op::Eq:
    case Op::Ne:
    case Op::Lt:
    case Op::Gt:
    case Op::Le:
    case Op::Ge: {
        const Val a = eval(*n.kids[0], c);
        const Val b = eval(*n.kids[1], c);
        if (a.null() || b.null())
            return Val();
        const int r = compareVals(a, b);
        bool t = false;
        switch (n.op) {
        case Op::Eq: t = r == 0; break;
        case Op::Ne: t = r != 0; break;
        case Op::Lt: t = r < 0; break;
        case Op::Gt: t = r > 0; break;
        case Op::Le: t = r <= 0; break;
        default: t = r >= 0; break;
        }
        return Val::ofBool(t);
    }
    case Op::IsNull: {
        const bool isNull = eval(*n.kids[0], c).null();
        // The one predicate that never gives unknown. For 5 IS NOT NULL, isNull is false and
        // negate is true, so they differ and the result is true.
        return Val::ofBool(isNull != n.negate);
    }
    case Op::Like: {
        const Val a = eval(*n.kids[0], c);
        const Val p = eval(*n.kids[1], c);
        if (a.null() || p.null())
            return Val();
        QChar esc;
        if (n.kids.size() > 2) {
            const Val e = eval(*n.kids[2], c);
            const QString es = toText(e);
            // Looked at for each row whose value and pattern are not Null. A Null escape becomes
            // an empty text and fails here too.
            if (es.size() != 1)
                throw ELocalSqlError(QStringLiteral("ESCAPE требует один символ (позиция %1)").arg(n.kids[2]->pos));
            esc = es[0];
        }
        // Both sides are matched in text form, so a number can be searched as well: 125 LIKE '1%'
        // is true.
        return Val::ofBool(likeMatch(toText(a), toText(p), esc) != n.negate);
    }
    case Op::In: {
        const Val a = eval(*n.kids[0], c);
        if (a.null())
            return Val();
        bool unknown = false;
        for (size_t i = 1; i < n.kids.size(); ++i) {
            const Val b = eval(*n.kids[i], c);
            if (b.null()) {
                unknown = true;
                continue;
            }
            if (compareVals(a, b) == 0)
                return Val::ofBool(!n.negate);
        }
        // With no match, a Null in the list leaves the answer open: 5 IN (1, NULL) is unknown, and
        // so is 5 NOT IN (1, NULL), which therefore selects no row. A match found earlier has
        // already decided.
        return unknown ? Val() : Val::ofBool(n.negate);
    }
    case Op::Between: {
        const Val a = eval(*n.kids[0], c);
        const Val lo = eval(*n.kids[1], c);
        const Val hi = eval(*n.kids[2], c);
        if (a.null() || lo.null() || hi.null())
            return Val();
        // Both bounds belong to the range. With the bounds exchanged, as in BETWEEN 5 AND 1,
        // nothing is inside.
        const bool in = compareVals(a, lo) >= 0 && compareVals(a, hi) <= 0;
        return Val::ofBool(in != n.negate);
    }
    case Op::Upper:
    case Op::Lower: {
        const Val a = eval(*n.kids[0], c);
        if (a.null())
            return a;
        return Val::ofText(n.op == Op::Upper ? toText(a).toUpper() : toText(a).toLower());
    }
    case Op::Trim: {
        const Val a = eval(*n.kids[0], c);
        if (a.null())
            return a;
        // A set of characters and not a word: TRIM('xy' FROM 'xyayx') removes every x and y from
        // both ends and leaves "a".
        QString chars = QStringLiteral(" ");
        if (n.kids.size() > 1) {
            const Val ch = eval(*n.kids[1], c);
            if (ch.null())
                return Val();
            chars = toText(ch);
        }
        const QString s = toText(a);
        qsizetype b = 0, e = s.size();
        if (n.trimMode != 2)
            while (b < e && chars.contains(s[b]))
                ++b;
        if (n.trimMode != 1)
            while (e > b && chars.contains(s[e - 1]))
                --e;
        return Val::ofText(s.mid(b, e - b));
    }
    case Op::Substr: {
        const Val a = eval(*n.kids[0], c);
        const Val from = eval(*n.kids[1], c);
        if (a.null() || from.null())
            return Val();
        const QString s = toText(a);
        qint64 start = qint64(toNum(from));
        qint64 len = std::numeric_limits<int>::max();
        if (n.kids.size() > 2) {
            const Val l = eval(*n.kids[2], c);
            if (l.null())
                return Val();
            len = qint64(toNum(l));
            if (len < 0)
                throw ELocalSqlError(QStringLiteral("Отрицательная длина в SUBSTRING (позиция %1)").arg(n.pos));
        }
        // Computed before the start is moved to 1, so positions in front of the text use up
        // length, as in standard SQL: SUBSTRING('abcdef' FROM 0 FOR 3) has start 0 and end 3, and
        // gives "ab". Without a length the end lies far behind the text and is cut back below.
        qint64 end = start + len;  // exclusive, 1-based
        start = std::max<qint64>(start, 1);
        if (end <= start || start > s.size())
            return Val::ofText(QString());
        end = std::min<qint64>(end, qint64(s.size()) + 1);
        return Val::ofText(s.mid(qsizetype(start - 1), qsizetype(end - start)));
    }
    case Op::Cast: return castVal(n, eval(*n.kids[0], c));
    }
    return Val();
}

// The field type of a result column.
struct ColType
{
    TFieldType type = ftString;
    int size = 0;
};

// Derives a column's type from the tree without looking at rows, so an empty result has proper
// columns too. The node must be bound. It has to follow the rules of eval and arith; a change in
// one needs the matching change here.
ColType typeOf(const Node &n, const std::vector<Val> &params)
{
    switch (n.op) {
    case Op::Col: return {n.fieldType, n.fieldSize};
    case Op::Lit:
    case Op::Param: {
        // A parameter has the type of the value given for this run, so the same statement can
        // produce different column types from one run to the next.
        const Val &v = n.op == Op::Lit ? n.lit : params[size_t(n.param)];
        switch (v.k) {
        case VK::Int: return {ftInteger, 0};
        case VK::Float: return {ftFloat, 0};
        case VK::Date: return {ftDateTime, 0};
        case VK::Bool: return {ftBoolean, 0};
        case VK::Text: return {ftString, int(v.s.size())};
        case VK::Null: return {ftString, 1};
        }
        break;
    }
    case Op::Agg:
        switch (n.agg) {
        // COUNT is answered before the operand is touched, because COUNT(*) has none. MAX and MIN
        // fall to the default and take the type of their operand.
        case AggKind::Count: return {ftInteger, 0};
        case AggKind::Avg: return {ftFloat, 0};
        case AggKind::Sum: {
            const ColType t = typeOf(*n.kids[0], params);
            return {isIntegerType(t.type) || t.type == ftLargeint ? ftInteger : ftFloat, 0};
        }
        default: return typeOf(*n.kids[0], params);
        }
    case Op::Neg: {
        const ColType t = typeOf(*n.kids[0], params);
        return {isIntegerType(t.type) || t.type == ftLargeint ? ftInteger : ftFloat, 0};
    }
    case Op::Add:
    case Op::Sub:
    case Op::Mul:
    case Op::Div: {
        const ColType a = typeOf(*n.kids[0], params), b = typeOf(*n.kids[1], params);
        // Follows arith: the difference of two dates is a number of days, other valid combinations
        // with a date give a date and time.
        if (isDateTimeType(a.type) || isDateTimeType(b.type)) {
            if (n.op == Op::Sub && isDateTimeType(a.type) && isDateTimeType(b.type))
                return {ftFloat, 0};
            return {ftDateTime, 0};
        }
        const bool ints = (isIntegerType(a.type) || a.type == ftLargeint || a.type == ftBoolean) &&
                          (isIntegerType(b.type) || b.type == ftLargeint || b.type == ftBoolean);
        return {ints && n.op != Op::Div ? ftInteger : ftFloat, 0};
    }
    case Op::Concat: {
        const ColType a = typeOf(*n.kids[0], params), b = typeOf(*n.kids[1], params);
        // Only an estimate: a number operand has size 0 here although it has digits. select widens
        // the column to the longest text it really holds.
        return {ftString, std::min(a.size + b.size, 255)};
    }
    case Op::Upper:
    case Op::Lower:
    case Op::Trim:
    case Op::Substr: return {ftString, typeOf(*n.kids[0], params).size};
    case Op::Cast:
        switch (n.castTo) {
        case CastTo::Integer: return {ftInteger, 0};
        case CastTo::Float: return {ftFloat, 0};
        case CastTo::Char: return {ftString, n.castLen};
        case CastTo::Date: return {ftDate, 0};
        case CastTo::Timestamp: return {ftDateTime, 0};
        }
        break;
    // What is left are comparisons, predicates and the logical operators, all with a truth value.
    default: return {ftBoolean, 0};
    }
    return {ftString, 1};
}

// The column name of an aggregate without alias: "COUNT" for COUNT(*), "SUM OF PRICE" for
// SUM(price), "MAX OF EXPR" for anything that is not a plain column. It needs a bound node, since
// the field's own name is used.
QString aggregateName(const Node &n)
{
    if (n.aggStar)
        return QStringLiteral("COUNT");
    const Node &a = *n.kids[0];
    return n.text + QStringLiteral(" OF ") + (a.op == Op::Col ? a.text.toUpper() : QStringLiteral("EXPR"));
}

// Accumulates one aggregate over the rows of a group.
struct AggState
{
    // Rows for COUNT(*), otherwise the values that were not Null and, with DISTINCT, not seen
    // before. It is also the divisor of AVG.
    qint64 count = 0;
    // The largest or smallest value so far; Null until the first value arrives.
    Val best;
    // While true, the sum is held exactly in `isum`; once false, `fsum` holds the whole sum and
    // `isum` is no longer used.
    bool intSum = true;
    qint64 isum = 0;
    double fsum = 0;
    QHash<QString, bool> seen;
};

// A text key under which equal values meet, for GROUP BY, DISTINCT and aggregates with DISTINCT.
// The first letter keeps kinds apart: the number 1 gives "n1", the text '1' gives "t1". Null has
// its own key, so Nulls form one group although = never finds them equal.
QString keyOf(const Val &v)
{
    switch (v.k) {
    case VK::Null: return QStringLiteral("N");
    case VK::Int:
    case VK::Bool: return QStringLiteral("n") + QString::number(v.i);
    // 17 digits tell any two doubles apart, and a whole value prints like an integer: 2.0 and 2
    // both give "n2".
    case VK::Float: return QStringLiteral("n") + QString::number(v.d, 'g', 17);
    case VK::Date: return QStringLiteral("d") + QString::number(v.d, 'g', 17);
    case VK::Text: return QStringLiteral("t") + v.s;
    }
    return QString();
}

// Adds the current row to one aggregate of its group. select calls it once per row and aggregate,
// and finish reads the state afterwards.
void accumulate(const Node &agg, AggState &s, const Ctx &c)
{
    if (agg.aggStar) {
        ++s.count;
        return;
    }
    const Val v = eval(*agg.kids[0], c);
    // Nulls are left out of all aggregates except COUNT(*), so AVG of 4, Null and 8 is 6.
    if (v.null())
        return;
    if (agg.aggDistinct) {
        // Whole floats are keyed as integers, since keyOf would print large ones with an exponent
        // and then miss the equal integer.
        const QString k = keyOf(v.k == VK::Float && v.d == std::floor(v.d) && std::fabs(v.d) < 9e15
                                    ? Val::ofInt(qint64(v.d))
                                    : v);
        if (s.seen.contains(k))
            return;
        s.seen.insert(k, true);
    }
    ++s.count;
    switch (agg.agg) {
    case AggKind::Count: break;
    case AggKind::Max:
        // The Null test must come first: compareVals is meant for values that are not Null.
        if (s.best.null() || compareVals(v, s.best) > 0)
            s.best = v;
        break;
    case AggKind::Min:
        if (s.best.null() || compareVals(v, s.best) < 0)
            s.best = v;
        break;
    case AggKind::Sum:
    case AggKind::Avg:
        if (s.intSum && (v.k == VK::Int || v.k == VK::Bool)) {
            if (__builtin_add_overflow(s.isum, v.i, &s.isum)) {
                s.intSum = false;
                s.fsum = double(s.isum) + double(v.i);
            }
        } else {
            // The first value that is not an integer moves the exact sum over to double. For 2, 3,
            // 0.5 the integer sum 5 is carried over, and the result is 5.5.
            if (s.intSum) {
                s.intSum = false;
                s.fsum = double(s.isum);
            }
            s.fsum += toNum(v);
        }
        break;
    }
}

// Turns a finished state into the value that eval returns for the aggregate node. Over no values
// COUNT gives 0 and the others give Null.
Val finish(const Node &agg, const AggState &s)
{
    switch (agg.agg) {
    case AggKind::Count: return Val::ofInt(s.count);
    case AggKind::Max:
    case AggKind::Min: return s.best;
    case AggKind::Sum:
        if (s.count == 0)
            return Val();
        return s.intSum ? Val::ofInt(s.isum) : Val::ofFloat(s.fsum);
    case AggKind::Avg:
        if (s.count == 0)
            return Val();
        // Always a Float, also for integers: the average of 1 and 2 is 1.5. The count cannot be
        // zero after the check above.
        return Val::ofFloat((s.intSum ? double(s.isum) : s.fsum) / double(s.count));
    }
    return Val();
}

}  // namespace kw::tables::sql

namespace kw::tables {

using namespace sql;

// Lists parameters from the tokens alone, so it also works for a text that does not parse yet. The
// order and the repetitions match paramNames() of a parsed statement, with an empty name for "?".
// A text that cannot even be split into tokens gives an empty list.
QStringList localSqlParamNames(const QString &text)
{
    QStringList names;
    std::vector<Tok> toks;
    try {
        toks = lex(text);
    } catch (const ELocalSqlError &) {
        return names;
    }
    for (const Tok &t : toks)
        if (t.t == T::Param || t.t == T::QParam)
            names << (t.t == T::Param ? t.v : QString());
    return names;
}

// Parses at once and throws on a bad text, so an existing object always holds a complete
// statement. The parser is needed only during this call.
LocalSqlStatement::LocalSqlStatement(const QString &text) : st_(std::make_unique<Statement>())
{
    Parser(text, *st_).parse();
}

LocalSqlStatement::~LocalSqlStatement() = default;

LocalSqlStatement::Kind LocalSqlStatement::kind() const
{
    return st_->kind;
}

QString LocalSqlStatement::tableName() const
{
    return st_->table;
}

QStringList LocalSqlStatement::paramNames() const
{
    return st_->paramNames;
}

// Tells whether each result row is one table row shown through plain columns. select fills
// `sourceRows` just in this case. WHERE and ORDER BY do not matter, as they choose and arrange
// rows without combining them. It needs no binding, so it can be asked before a table is opened.
bool LocalSqlStatement::rowsAreTableRows() const
{
    if (st_->kind != Select || st_->distinct || !st_->groupBy.empty() || st_->hasAggregates)
        return false;
    for (const SelectItem &it : st_->items)
        if (it.expr && it.expr->op != Op::Col)
            return false;
    return true;
}

namespace {

std::vector<Val> paramVals(const Statement &st, const std::vector<Variant> &params)
{
    // Too few values are an error naming the first one missing, by its number if it is a "?".
    // Surplus values are ignored.
    if (params.size() < size_t(st.paramNames.size())) {
        const QString name = st.paramNames[qsizetype(params.size())];
        throw ELocalSqlError(QStringLiteral("Не задано значение параметра %1")
                                 .arg(name.isEmpty() ? QString::number(params.size() + 1) : name));
    }
    std::vector<Val> out;
    out.reserve(size_t(st.paramNames.size()));
    for (qsizetype i = 0; i < st.paramNames.size(); ++i)
        out.push_back(fromVariant(params[size_t(i)]));
    return out;
}

// Rows of the table that pass the condition, in the table's order.
std::vector<int> matchingRows(TTable &table, const Node *where, const std::vector<Val> &params)
{
    std::vector<int> rows;
    const int n = table.rowCount();
    // A guess to save reallocations: a quarter of the table when there is a condition, all rows
    // otherwise. The list grows if more rows pass.
    rows.reserve(size_t(where ? n / 4 : n));
    Ctx c;
    c.params = &params;
    for (int r = 0; r < n; ++r) {
        if (where) {
            const kw::ds::RowRef rec = table.rowSource(r);
            c.row = &rec;
            // Unknown is treated like false: for a Null price neither price > 5 nor NOT price > 5
            // selects the row.
            if (truth(eval(*where, c)) != 1)
                continue;
        }
        rows.push_back(r);
    }
    return rows;
}

// A result row before it is written to the store. Sorting and DISTINCT work on these, so records
// are written once, in their final order.
struct OutRow
{
    std::vector<Val> values;
    // One value for each ORDER BY entry, worked out together with the row, because the source row
    // or group is no longer at hand when sorting.
    std::vector<Val> keys;
    int sourceRow = -1;
};

}  // namespace

// The order of work: bind the result columns, WHERE, GROUP BY and ORDER BY; filter the rows; build
// plain or grouped result rows; remove duplicates; sort; settle column sizes; write the records.
// Nothing in the table is changed, but the nodes of the statement are bound anew.
LocalSqlStatement::Result LocalSqlStatement::select(TTable &table, const std::vector<Variant> &paramValues) const
{
    Statement &st = *st_;
    if (st.kind != Select)
        throw ELocalSqlError(QStringLiteral("Запрос не возвращает строк"));
    const std::vector<Val> params = paramVals(st, paramValues);
    Binder b{table, st};
    std::vector<Node *> aggs;
    // An aggregate alone makes one group of all rows; with GROUP BY there may be no aggregate at
    // all. This also decides whether aggregates are admitted while binding.
    const bool grouped = st.hasAggregates || !st.groupBy.empty();

    // Columns of the result.
    struct OutCol
    {
        // Null for the columns that "*" expands to; they are read through `field` instead.
        // Computed columns have an expression and `field` -1, plain columns have both.
        const Node *expr = nullptr;
        int field = -1;
        QString name;
        ColType type;
    };
    std::vector<OutCol> cols;
    for (SelectItem &it : st.items) {
        if (!it.expr) {
            if (!it.starQualifier.isEmpty() && it.starQualifier.compare(st.alias, Qt::CaseInsensitive) != 0 &&
                it.starQualifier.compare(st.table, Qt::CaseInsensitive) != 0 &&
                it.starQualifier.compare(b.tableBaseName(), Qt::CaseInsensitive) != 0)
                fail(QStringLiteral("неизвестная таблица %1").arg(it.starQualifier), it.pos);
            // A group has no single row that "*" could show.
            if (grouped)
                fail(QStringLiteral("\"*\" вместе с группировкой"), it.pos);
            for (int i = 0; i < table.FieldCount(); ++i) {
                const TField *f = table.Fields(i);
                OutCol oc;
                oc.field = i;
                oc.name = f->FieldName();
                oc.type = {f->DataType(), f->Size()};
                cols.push_back(oc);
            }
            continue;
        }
        // Has to come before typeOf and before the name is chosen, since both read what binding
        // stores in the node.
        b.bind(*it.expr, grouped ? &aggs : nullptr);
        OutCol oc;
        oc.expr = it.expr.get();
        if (it.expr->op == Op::Col)
            oc.field = it.expr->field;
        oc.type = typeOf(*it.expr, params);
        if (!it.alias.isEmpty())
            oc.name = it.alias;
        else if (it.expr->op == Op::Col)
            oc.name = it.expr->text;
        else if (it.expr->op == Op::Agg)
            oc.name = aggregateName(*it.expr);
        else
            oc.name = QStringLiteral("COLUMN%1").arg(cols.size() + 1);
        cols.push_back(oc);
    }
    if (st.where)
        b.bind(*st.where, nullptr);
    for (NodeP &g : st.groupBy) {
        b.bind(*g, nullptr);
        // GROUP BY 1 is refused and not read as a column number, as ORDER BY 1 is.
        if (g->op == Op::Lit)
            fail(QStringLiteral("группировка по константе"), g->pos);
    }
    // ORDER BY: a result column by number or name, else an expression of the rows.
    for (OrderItem &o : st.orderBy) {
        o.outColumn = -1;
        Node &e = *o.expr;
        // ORDER BY 2 means the second result column, counted from 1 after "*" has been expanded.
        if (e.op == Op::Lit && e.lit.k == VK::Int) {
            if (e.lit.i < 1 || e.lit.i > qint64(cols.size()))
                fail(QStringLiteral("нет столбца номер %1").arg(e.lit.i), e.pos);
            o.outColumn = int(e.lit.i - 1);
            continue;
        }
        // An unqualified name is looked up among the result columns first, so an alias wins over a
        // table field of the same name. Writing t.name goes straight to the field. Of equal names
        // the first counts, as names are made unique only further down.
        if (e.op == Op::Col && e.qualifier.isEmpty()) {
            for (size_t i = 0; i < cols.size(); ++i)
                if (cols[i].name.compare(e.name, Qt::CaseInsensitive) == 0) {
                    o.outColumn = int(i);
                    break;
                }
            if (o.outColumn >= 0)
                continue;
        }
        // An aggregate that stands only in ORDER BY joins the list here and is computed like the
        // selected ones. `aggs` has to be complete before the groups are built, because its size
        // sets the number of states.
        b.bind(e, grouped ? &aggs : nullptr);
    }

    // Unique column names.
    {
        QStringList used;
        for (OutCol &oc : cols) {
            QString name = oc.name.isEmpty() ? QStringLiteral("COLUMN") : oc.name;
            const QString base = name;
            // Repeated names get a number, compared without regard to case: name, NAME, name
            // become name, NAME_1, name_2.
            for (int k = 1; used.contains(name, Qt::CaseInsensitive); ++k)
                name = base + QStringLiteral("_") + QString::number(k);
            used << name;
            oc.name = name;
        }
    }

    const std::vector<int> rows = matchingRows(table, st.where.get(), params);
    std::vector<OutRow> out;
    Ctx c;
    c.params = &params;

    // Fills one result row from a table row, a group, or an empty group (`rec` null). The order
    // inside matters: sort keys that name a result column copy from `values`, so these must be
    // complete.
    auto evalRow = [&](OutRow &r, const CellSource *rec, const std::vector<Val> *aggVals) {
        c.row = rec;
        c.aggs = aggVals;
        r.values.reserve(cols.size());
        for (const OutCol &oc : cols) {
            if (oc.expr) {
                r.values.push_back(eval(*oc.expr, c));
            } else {
                // "*" columns have no node in the tree, so a temporary one carries what readCell
                // needs. `rec` is not null here, since "*" is refused in grouped statements.
                Node tmp;
                tmp.op = Op::Col;
                const TField *f = table.Fields(oc.field);
                tmp.slot = f->slot();
                tmp.storage = storageOf(f->DataType());
                tmp.fieldType = f->DataType();
                r.values.push_back(readCell(*rec, tmp));
            }
        }
        for (const OrderItem &o : st.orderBy)
            r.keys.push_back(o.outColumn >= 0 ? r.values[size_t(o.outColumn)] : eval(*o.expr, c));
    };

    if (grouped) {
        // `firstRow` supplies the columns outside aggregates: their value comes from the group's
        // first row, whether or not the column is in GROUP BY.
        struct Group
        {
            int firstRow = -1;
            std::vector<AggState> states;
        };
        std::vector<Group> groups;
        QHash<QString, int> index;
        for (int r : rows) {
            const kw::ds::RowRef rec = table.rowSource(r);
            c.row = &rec;
            QString key;
            for (const NodeP &g : st.groupBy) {
                key += keyOf(eval(*g, c));
                // The separator keeps neighbouring values apart: "ab","c" and "a","bc" would
                // otherwise give keys that differ by nothing but the place of a letter. DISTINCT
                // builds its keys the same way.
                key += QChar(0);
            }
            auto itg = index.find(key);
            int gi;
            if (itg == index.end()) {
                gi = int(groups.size());
                index.insert(key, gi);
                // Groups are kept in the order of their first row, and the hash holds just their
                // index; without ORDER BY this is the order of the result.
                groups.push_back({r, std::vector<AggState>(aggs.size())});
            } else {
                gi = *itg;
            }
            for (size_t a = 0; a < aggs.size(); ++a)
                accumulate(*aggs[a], groups[size_t(gi)].states[a], c);
        }
        // Aggregates without GROUP BY always yield one row: SELECT COUNT(*) over no rows gives 0.
        // With GROUP BY, no rows mean no groups and an empty result.
        if (groups.empty() && st.groupBy.empty())
            groups.push_back({-1, std::vector<AggState>(aggs.size())});
        for (const Group &g : groups) {
            std::vector<Val> aggVals;
            // All aggregates of the group are finished before any column is evaluated, since an
            // expression such as SUM(a) / COUNT(*) reads several of them.
            for (size_t a = 0; a < aggs.size(); ++a)
                aggVals.push_back(finish(*aggs[a], g.states[a]));
            OutRow o;
            if (g.firstRow >= 0) {
                const kw::ds::RowRef rec = table.rowSource(g.firstRow);
                evalRow(o, &rec, &aggVals);
            } else {
                evalRow(o, nullptr, &aggVals);
            }
            out.push_back(std::move(o));
        }
    } else {
        out.reserve(rows.size());
        for (int r : rows) {
            const kw::ds::RowRef rec = table.rowSource(r);
            OutRow o;
            o.sourceRow = r;
            evalRow(o, &rec, nullptr);
            out.push_back(std::move(o));
        }
    }

    // Duplicates are judged by the shown values alone, not by the sort keys. The first row of each
    // kind stays, with its own keys, so this has to happen before sorting.
    if (st.distinct) {
        QHash<QString, bool> seen;
        std::vector<OutRow> kept;
        for (OutRow &r : out) {
            QString key;
            for (const Val &v : r.values) {
                key += keyOf(v);
                key += QChar(0);
            }
            if (seen.contains(key))
                continue;
            seen.insert(key, true);
            kept.push_back(std::move(r));
        }
        out = std::move(kept);
    }

    if (!st.orderBy.empty()) {
        // A stable sort, so rows with equal keys keep the table's order or the order of their
        // groups. The first key that differs decides, each with its own direction.
        std::stable_sort(out.begin(), out.end(), [&](const OutRow &a, const OutRow &b) {
            for (size_t k = 0; k < st.orderBy.size(); ++k) {
                const int r = compareForSort(a.keys[k], b.keys[k]);
                if (r != 0)
                    return st.orderBy[k].desc ? r > 0 : r < 0;
            }
            return false;
        });
    }

    Result res;
    for (size_t i = 0; i < cols.size(); ++i) {
        OutCol &oc = cols[i];
        TFieldDef d;
        d.Name = oc.name;
        d.DataType = oc.type.type;
        d.Size = oc.type.size;
        if (oc.field >= 0) {
            const TField *f = table.Fields(oc.field);
            d.Precision = f->Precision();
        }
        // Declared sizes may be too small for computed texts: 12 || 'ab' is estimated at 2
        // characters but holds "12ab". The size grows to the longest value present, and is at
        // least 1.
        if (d.DataType == ftString || d.DataType == ftFixedChar || d.DataType == ftWideString) {
            int longest = 1;
            for (const OutRow &r : out)
                if (r.values[i].k != VK::Null)
                    longest = std::max(longest, int(toText(r.values[i]).size()));
            d.Size = std::max(d.Size, longest);
        }
        // A field kind the store cannot hold becomes a text column; readCell gives Null for such
        // fields, so the column is empty.
        if (storageOf(d.DataType) == Storage::None)
            d.DataType = ftString;
        res.columns.push_back(d);
        res.sourceField.push_back(oc.field);
    }

    // The records.
    res.store = std::make_shared<RecordStore>();
    std::vector<Storage> layout;
    // Taken from the final column types, after the replacement above; the writing loop below
    // branches on the same list.
    for (const TFieldDef &d : res.columns)
        layout.push_back(storageOf(d.DataType));
    res.store->layout = layout;
    res.store->reserve(out.size());
    res.order.reserve(out.size());
    // One writer serves all records. Each round has to be reset, set every slot to a value or
    // Null, and finish.
    RecordWriter w(int(layout.size()));
    const bool live = rowsAreTableRows();
    for (const OutRow &r : out) {
        w.reset(int(layout.size()));
        for (size_t i = 0; i < layout.size(); ++i) {
            const Val &v = r.values[i];
            const int slot = int(i);
            if (v.null()) {
                w.setNull(slot);
                continue;
            }
            switch (layout[i]) {
            case Storage::Int:
                // A value's kind can differ from the column type, so it is converted to the type
                // of the column. Booleans are stored as 1 or 0, and other values that are not
                // integers are rounded to the nearest whole number, halves away from zero.
                if (res.columns[i].DataType == ftBoolean)
                    w.setInt(slot, truth(v) == 1 ? 1 : 0);
                else
                    w.setInt(slot, v.k == VK::Int || v.k == VK::Bool ? v.i : qint64(std::llround(toNum(v))));
                break;
            case Storage::Float: w.setFloat(slot, toNum(v)); break;
            case Storage::Money: w.setInt(slot, kw::Currency::fromDouble(toNum(v)).raw()); break;
            case Storage::Date: w.setFloat(slot, v.k == VK::Text ? textToDate(v.s) : v.num()); break;
            case Storage::Text: w.setText(slot, toText(v)); break;
            case Storage::Bytes: {
                // Reverses the Latin-1 reading in readCell and so restores the original bytes.
                const QByteArray bytes = toText(v).toLatin1();
                w.setBytes(slot, bytes.constData(), bytes.size());
                break;
            }
            case Storage::None: w.setNull(slot); break;
            }
        }
        res.order.push_back(res.store->add(w.finish()));
        // Filled in step with `order`, so both have the same index. Bookmarks are kept and not row
        // numbers, so a result row can lead back to its table row.
        if (live)
            res.sourceRows.push_back(table.rowBookmark(r.sourceRow));
    }
    return res;
}

// Runs INSERT, UPDATE or DELETE and returns the number of rows written or removed. All three
// prepare everything that can fail on names and values first, and touch the table afterwards.
int LocalSqlStatement::execute(TTable &table, const std::vector<Variant> &paramValues) const
{
    Statement &st = *st_;
    if (st.kind == Select)
        throw ELocalSqlError(QStringLiteral("Запрос SELECT не выполняется как команда: откройте его"));
    const std::vector<Val> params = paramVals(st, paramValues);
    Binder b{table, st};
    Ctx c;
    c.params = &params;

    if (st.kind == Insert) {
        std::vector<TField *> targets;
        if (st.columns.isEmpty()) {
            for (int i = 0; i < table.FieldCount(); ++i)
                targets.push_back(table.Fields(i));
        } else {
            for (qsizetype i = 0; i < st.columns.size(); ++i) {
                TField *f = table.FindField(st.columns[i]);
                if (!f)
                    fail(QStringLiteral("неизвестное поле %1").arg(st.columns[i]), st.columnPos[size_t(i)]);
                targets.push_back(f);
            }
        }
        // Checked before anything is evaluated; the loops below rely on targets and values having
        // the same index.
        if (targets.size() != st.values.size())
            fail(QStringLiteral("число значений (%1) не равно числу полей (%2)").arg(st.values.size()).arg(targets.size()),
                 st.values.empty() ? 1 : st.values.front()->pos);
        for (NodeP &v : st.values)
            b.bind(*v, nullptr);
        std::vector<Variant> vals;
        // No row is set in the context, so a column name among the values is refused by eval.
        // Converting before Append means that an unsuitable value never leaves a half-filled new
        // record behind.
        for (size_t i = 0; i < st.values.size(); ++i)
            vals.push_back(valueForField(*targets[i], toVariant(eval(*st.values[i], c))));
        table.Append();
        try {
            // A Null is not assigned: the field stays as Append has left it.
            for (size_t i = 0; i < targets.size(); ++i)
                if (!vals[i].isNull())
                    assignField(*targets[i], vals[i]);
            table.Post();
        } catch (...) {
            // Takes the table out of insert mode before the error travels on; otherwise the
            // unfinished record would stay open for the next caller.
            table.Cancel();
            throw;
        }
        return 1;
    }

    if (st.where)
        b.bind(*st.where, nullptr);
    std::vector<TField *> setFields;
    if (st.kind == Update) {
        for (size_t i = 0; i < st.sets.size(); ++i) {
            TField *f = table.FindField(st.sets[i].first);
            if (!f)
                fail(QStringLiteral("неизвестное поле %1").arg(st.sets[i].first), st.setPos[i]);
            setFields.push_back(f);
            b.bind(*st.sets[i].second, nullptr);
        }
    }
    // The rows are chosen first; each is then found again by its bookmark, since a change may
    // move rows of a keyed table.
    const std::vector<int> rows = matchingRows(table, st.where.get(), params);
    // Parallel to `rows`, and for UPDATE to `newValues`; the index k below links a row to its
    // values. All bookmarks are taken before the first change, while the row numbers still hold.
    std::vector<TBookmark> marks;
    marks.reserve(rows.size());
    for (int r : rows)
        marks.push_back(table.rowBookmark(r));
    // Every new value is worked out and converted before the first row changes, so that a value
    // that does not fit stops the statement with the table as it was.
    std::vector<std::vector<Variant>> newValues;
    if (st.kind == Update) {
        newValues.reserve(marks.size());
        for (int r : rows) {
            const kw::ds::RowRef rec = table.rowSource(r);
            c.row = &rec;
            std::vector<Variant> vals;
            // All expressions see the row as it was before the statement, so SET a = b, b = a
            // exchanges the two fields.
            for (size_t i = 0; i < st.sets.size(); ++i)
                vals.push_back(valueForField(*setFields[i], toVariant(eval(*st.sets[i].second, c))));
            newValues.push_back(std::move(vals));
        }
        // The row reference it pointed to ended with the loop.
        c.row = nullptr;
    }
    int count = 0;
    for (size_t k = 0; k < marks.size(); ++k) {
        // Makes the chosen row current, which Delete and Edit work on.
        table.GotoBookmark(marks[k]);
        if (st.kind == Delete) {
            table.Delete();
            ++count;
            continue;
        }
        table.Edit();
        // On failure the edit of this row is cancelled and the error passed on; the loop itself
        // does not take back rows posted before it.
        try {
            for (size_t i = 0; i < setFields.size(); ++i)
                assignField(*setFields[i], newValues[k][i]);
            table.Post();
        } catch (...) {
            table.Cancel();
            throw;
        }
        ++count;
    }
    return count;
}

}  // namespace kw::tables
