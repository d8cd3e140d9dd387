/*
 * Parses report expressions into trees and computes them from data set fields, named variables and
 * registered functions. TQREvaluator::Prepare runs the Parser over the text; Value and
 * UpdateAggregates then walk the same tree through an Evaluation, which binds names when first
 * reached and keeps the binding in the node. Function elements live in the nodes as well, so
 * aggregates hold their totals between walks: ResetAggregates starts them over, UpdateAggregates
 * feeds them, Value reads them. Syntax errors, unknown names and unsuitable operands are passed
 * along as error results, not thrown. The function library is shared by the whole process behind a
 * mutex, while variables belong to a TQREvEnvironment.
 */
#include "platform/printing/QRExpression.h"

#include "platform/dataset/DataSet.h"
#include "platform/dataset/Fields.h"
#include "platform/printing/QuickRep.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Variant.h"

#include <QHash>
#include <QMutex>

#include <cmath>
#include <limits>

// ---------------------------------------------------------------- values

TQREvResult TQREvResult::Int(qint64 v)
{
    TQREvResult r;
    r.Kind = TQREvResultType::resInt;
    r.IntResult = v;
    return r;
}

TQREvResult TQREvResult::Float(double v)
{
    TQREvResult r;
    r.Kind = TQREvResultType::resDouble;
    r.DblResult = v;
    return r;
}

TQREvResult TQREvResult::Str(const QString &v)
{
    TQREvResult r;
    r.Kind = TQREvResultType::resString;
    r.StrResult = v;
    return r;
}

TQREvResult TQREvResult::Bool(bool v)
{
    TQREvResult r;
    r.Kind = TQREvResultType::resBool;
    r.BooResult = v;
    return r;
}

TQREvResult TQREvResult::Error(const QString &text)
{
    TQREvResult r;
    r.Kind = TQREvResultType::resError;
    r.StrResult = text;
    return r;
}

// A date is a double counting days with a flag on it, so it takes part in arithmetic and
// comparisons as a number.
TQREvResult TQREvResult::Date(double days)
{
    TQREvResult r = Float(days);
    r.IsDate = true;
    return r;
}

// Strings and errors give 0 here, so code that must tell them from a real zero asks IsNumber()
// first, as arithmetic() and truth() do.
double TQREvResult::AsFloat() const
{
    switch (Kind) {
    case TQREvResultType::resInt:
        return double(IntResult);
    case TQREvResultType::resDouble:
        return DblResult;
    case TQREvResultType::resBool:
        return BooResult ? 1 : 0;
    default:
        return 0;
    }
}

QString TQREvResult::Text() const
{
    // Tested before the kind, since a null field carries the zero value of its type and would
    // otherwise print as 0 or FALSE.
    if (IsNull)
        return QString();
    switch (Kind) {
    case TQREvResultType::resInt:
        return kw::intToStr(IntResult);
    case TQREvResultType::resDouble:
        // The value decides the form: 45000 prints as a date, 0.5 as a time, 45000.25 as both, and
        // 0 as nothing.
        if (IsDate) {
            if (DblResult == 0)
                return QString();
            if (DblResult == std::trunc(DblResult))
                return kw::dateToStr(kw::TDateTime(DblResult));
            if (std::abs(DblResult) < 1)
                return kw::timeToStr(kw::TDateTime(DblResult));
            return kw::dateTimeToStr(kw::TDateTime(DblResult));
        }
        return kw::floatToStr(DblResult);
    case TQREvResultType::resBool:
        return BooResult ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case TQREvResultType::resString:
    case TQREvResultType::resError:
        return StrResult;
    }
    return QString();
}

QString QRWrongArguments(const QString &functionName)
{
    return QStringLiteral("Wrong arguments for %1").arg(functionName);
}

// The mask applies to dates and numbers only; strings, booleans and errors come out as Text()
// gives them. Null and the zero date are empty under any mask.
QString QRFormatValue(const TQREvResult &value, const QString &mask)
{
    if (value.IsNull)
        return QString();
    if (mask.isEmpty() || value.IsError())
        return value.Text();
    if (value.IsDate)
        return value.DblResult == 0 ? QString() : kw::formatDateTime(mask, kw::TDateTime(value.DblResult));
    if (value.IsNumber())
        return kw::formatFloat(mask, value.AsFloat());
    return value.Text();
}

// One object for the whole process, handed out by reference: a change counts from the next check
// in Prepare or during a walk.
TQRExpressionLimits &QRExpressionLimits()
{
    static TQRExpressionLimits limits;
    return limits;
}

// ---------------------------------------------------------------- library

int TQRFunctionInfo::Group() const
{
    // The group is the leading digit of the argument string: "3SN" gives 3. Without a digit in
    // front it is 0, which QRFunctionGroupName puts under its default name.
    return !Arguments.isEmpty() && Arguments[0].isDigit() ? Arguments[0].digitValue() : 0;
}

QString TQRFunctionInfo::Syntax() const
{
    // The description holds syntax and help divided by the first bar: "F(x)|Some help" gives
    // "F(x)" here and "Some help" from Help(). Without a bar all of it is syntax.
    return Description.section(QLatin1Char('|'), 0, 0);
}

QString TQRFunctionInfo::Help() const
{
    const int bar = Description.indexOf(QLatin1Char('|'));
    // Further bars after the first stay in the help text.
    return bar < 0 ? QString() : Description.mid(bar + 1);
}

QString QRFunctionGroupName(int group)
{
    switch (group) {
    case 1:
        return QStringLiteral("Дата и время");
    case 2:
        return QStringLiteral("Математические");
    case 3:
        return QStringLiteral("Строковые");
    case 4:
        return QStringLiteral("Логические");
    case 5:
        return QStringLiteral("Статистические");
    default:
        return QStringLiteral("Прочие");
    }
}

// The functions of the language itself (QRFunctions.cpp).
QList<TQRFunctionInfo> QRStandardFunctions();

namespace {

// Entries are appended or replaced but not removed, so the places kept in index stay right. Code
// outside the first construction holds the mutex while it touches list or index.
struct FunctionLibrary
{
    QMutex mutex;
    QList<TQRFunctionInfo> list;
    QHash<QString, int> index;  // upper-cased name -> place in list
};

void addFunction(FunctionLibrary &lib, TQRFunctionInfo info);

FunctionLibrary &library()
{
    // Built on first use, which the language guarantees to happen once even with several threads.
    // It is never deleted, so lookups still work while other static objects are being destroyed.
    static FunctionLibrary *lib = [] {
        auto *l = new FunctionLibrary;
        // addFunction is called directly because RegisterQRFunction would enter library() again
        // while its static is still being initialised. No lock is needed, as no other thread can
        // see the object yet.
        for (TQRFunctionInfo &f : QRStandardFunctions())
            addFunction(*l, std::move(f));
        return l;
    }();
    return *lib;
}

void addFunction(FunctionLibrary &lib, TQRFunctionInfo info)
{
    const QString key = info.Name.toUpper();
    if (auto it = lib.index.constFind(key); it != lib.index.constEnd()) {
        // A name registered again takes over the old place, so a program can replace a standard
        // function and the order of the list does not change.
        lib.list[*it] = std::move(info);
        return;
    }
    lib.index.insert(key, int(lib.list.size()));
    lib.list << std::move(info);
}

}  // namespace

void RegisterQRFunction(TQREvElementFactory factory, const QString &name, const QString &description,
                        const QString &vendor, const QString &arguments)
{
    // A registration without a factory or with a blank name is dropped silently; lookups may
    // therefore call Factory without a test.
    if (!factory || name.trimmed().isEmpty())
        return;
    FunctionLibrary &lib = library();
    QMutexLocker lock(&lib.mutex);
    addFunction(lib, TQRFunctionInfo{name.trimmed(), description, vendor, arguments, std::move(factory)});
}

const TQRFunctionInfo *FindQRFunction(const QString &name)
{
    FunctionLibrary &lib = library();
    QMutexLocker lock(&lib.mutex);
    const auto it = lib.index.constFind(name.toUpper());
    // The address stays valid until the next registration (functions are
    // registered at start-up, before any report runs).
    return it == lib.index.constEnd() ? nullptr : &lib.list.at(*it);
}

QList<TQRFunctionInfo> RegisteredQRFunctions()
{
    FunctionLibrary &lib = library();
    QMutexLocker lock(&lib.mutex);
    // The caller gets its own list, taken under the lock, and can walk it without holding the
    // mutex.
    return lib.list;
}

// ---------------------------------------------------------------- environment

TQREvEnvironment::TQREvEnvironment(QObject *parent) : QObject(parent)
{
}

// Stores the text of an expression, not a value: it is parsed and computed when an evaluator meets
// the name. Names are trimmed and compared without regard to case; setting a known one keeps its
// place and first spelling, and a blank one is ignored.
void TQREvEnvironment::SetVariable(const QString &name, const QString &expression)
{
    const QString n = name.trimmed();
    if (n.isEmpty())
        return;
    for (auto &v : variables_)
        if (v.first.compare(n, Qt::CaseInsensitive) == 0) {
            v.second = expression;
            return;
        }
    variables_ << qMakePair(n, expression);
}

bool TQREvEnvironment::RemoveVariable(const QString &name)
{
    for (int i = 0; i < variables_.size(); ++i)
        if (variables_[i].first.compare(name.trimmed(), Qt::CaseInsensitive) == 0) {
            variables_.removeAt(i);
            return true;
        }
    return false;
}

void TQREvEnvironment::ClearVariables()
{
    variables_.clear();
}

bool TQREvEnvironment::HasVariable(const QString &name) const
{
    for (const auto &v : variables_)
        if (v.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QString TQREvEnvironment::Variable(const QString &name) const
{
    for (const auto &v : variables_)
        if (v.first.compare(name, Qt::CaseInsensitive) == 0)
            return v.second;
    return QString();
}

QStringList TQREvEnvironment::VariableNames() const
{
    QStringList out;
    for (const auto &v : variables_)
        out << v.first;
    return out;
}

// The report owns its environment as a child object, so it is made at the first call and deleted
// with the report. Only direct children are searched, so the environment of an object nested
// deeper is not picked up. A null report gives null.
TQREvEnvironment *QRReportEnvironment(TQuickRep *report)
{
    if (!report)
        return nullptr;
    auto *env = report->findChild<TQREvEnvironment *>(QString(), Qt::FindDirectChildrenOnly);
    return env ? env : new TQREvEnvironment(report);
}

// ---------------------------------------------------------------- the tree

struct TQREvaluator::Node
{
    enum Kind { Const, Name, Field, Call, Neg, Not, Binary };
    Kind kind = Const;
    TQREvResult value;     // Const
    QString name;          // Name, Field (field name), Call (function name)
    QString dataSetName;   // Field: DATASET.NAME
    QChar op;              // Binary: + - * / = # (<>) < > l (<=) g (>=) & (AND) | (OR)
    // Neg and Not have one operand, Binary has the left one at 0 and the right one at 1, Call has
    // its arguments in order; the other kinds have none.
    std::vector<std::unique_ptr<Node>> args;
    // Also set for a Name that turned out to be a function written without brackets. It is kept
    // for the life of the node because an aggregate stores its running total in it.
    std::unique_ptr<TQREvElement> element;  // Call

    // Names resolve at the first evaluation: a variable, a field or a call.
    enum Resolved { Unresolved, AsVariable, AsField, AsCall, AsUnknown } resolved = Unresolved;
    // Neither pointer is owned; they have a meaning only while resolved is AsField.
    TDataSet *dataSet = nullptr;
    TField *field = nullptr;
};

namespace {

using Node = TQREvaluator::Node;

// ---- parser

class Parser
{
public:
    // Recursive descent, one method per level, from the loosest binding: OR, AND, NOT, comparison,
    // sum, product, sign, primary. The first failure sets failed_, and the methods then return
    // without reading on, possibly with incomplete nodes that parse() throws away.
    Parser(const QString &text, int maxDepth) : s_(text), maxDepth_(maxDepth) {}

    // Returns the tree, or null with error filled in. The whole text must be used up: "1 2" stops
    // after the 1 and fails at position 3, counted from 1.
    std::unique_ptr<Node> parse(TQREvResult &error)
    {
        std::unique_ptr<Node> root;
        skip();
        if (pos_ >= s_.size())
            fail(pos_);
        else
            root = parseOr();
        skip();
        if (!failed_ && pos_ < s_.size())
            fail(pos_);
        if (failed_) {
            error = tooDeep_ ? TQREvResult::Error(QStringLiteral("Выражение слишком сложное: ") + s_)
                             : TQREvResult::Error(QStringLiteral("Ошибка в выражении: %1 (позиция %2)")
                                                      .arg(s_)
                                                      .arg(failPos_ + 1));
            return nullptr;
        }
        return root;
    }

private:
    void fail(int at)
    {
        // The first failure is the one reported; those met while the calls unwind are only its
        // consequences.
        if (!failed_) {
            failed_ = true;
            failPos_ = std::min<int>(at, int(s_.size()));
        }
    }
    void skip()
    {
        while (pos_ < s_.size() && s_[pos_].isSpace())
            ++pos_;
    }
    // Matches a keyword in any case, but only as a whole word: ORDER is not read as OR followed by
    // DER. Leading blanks are skipped even when there is no match.
    bool word(const char *w)
    {
        skip();
        const QLatin1StringView lw(w);
        if (s_.mid(pos_, lw.size()).compare(lw, Qt::CaseInsensitive) != 0)
            return false;
        const qsizetype end = pos_ + lw.size();
        if (end < s_.size() && (s_[end].isLetterOrNumber() || s_[end] == u'_'))
            return false;
        pos_ = end;
        return true;
    }
    bool sym(QStringView sv)
    {
        skip();
        if (s_.mid(pos_, sv.size()) != sv)
            return false;
        pos_ += sv.size();
        return true;
    }
    // Bounds the recursion so that deeply nested text ends in an error instead of exhausting the
    // stack. It counts guarded calls, not brackets: "1" passes parseOr, parseNot and parseUnary
    // and reaches 3, while "(1)" reaches 6.
    struct DepthGuard
    {
        Parser &p;
        explicit DepthGuard(Parser &parser) : p(parser)
        {
            if (++p.depth_ > p.maxDepth_) {
                p.tooDeep_ = true;
                p.fail(p.pos_);
            }
        }
        ~DepthGuard() { --p.depth_; }
    };
    static std::unique_ptr<Node> binary(QChar op, std::unique_ptr<Node> l, std::unique_ptr<Node> r)
    {
        auto n = std::make_unique<Node>();
        n->kind = Node::Binary;
        n->op = op;
        n->args.push_back(std::move(l));
        n->args.push_back(std::move(r));
        return n;
    }

    std::unique_ptr<Node> parseOr()
    {
        DepthGuard g(*this);
        auto l = parseAnd();
        // Each turn wraps what was read so far as the left operand, so a OR b OR c becomes (a OR
        // b) OR c.
        while (!failed_ && word("OR"))
            l = binary(u'|', std::move(l), parseAnd());
        return l;
    }
    std::unique_ptr<Node> parseAnd()
    {
        auto l = parseNot();
        while (!failed_ && word("AND"))
            l = binary(u'&', std::move(l), parseNot());
        return l;
    }
    std::unique_ptr<Node> parseNot()
    {
        DepthGuard g(*this);
        if (failed_)
            return nullptr;
        // NOT binds looser than a comparison: NOT a = 1 means NOT (a = 1). It calls itself, so NOT
        // NOT x is accepted.
        if (word("NOT")) {
            auto n = std::make_unique<Node>();
            n->kind = Node::Not;
            n->args.push_back(parseNot());
            return n;
        }
        return parseCompare();
    }
    std::unique_ptr<Node> parseCompare()
    {
        auto l = parseSum();
        if (failed_)
            return l;
        // The two-character signs come first, since "<" would also match the beginning of "<=" and
        // "<>".
        static const struct
        {
            const char16_t *text;
            char16_t op;
        } ops[] = {{u"<>", u'#'}, {u"<=", u'l'}, {u">=", u'g'}, {u"=", u'='}, {u"<", u'<'}, {u">", u'>'}};
        // At most one comparison is taken. In "1 < 2 < 3" the second sign is left over, and
        // parse() reports it at position 7.
        for (const auto &o : ops)
            if (sym(QStringView(o.text)))
                return binary(QChar(o.op), std::move(l), parseSum());
        return l;
    }
    std::unique_ptr<Node> parseSum()
    {
        auto l = parseProduct();
        // Grouping is from the left, which matters for minus: 10 - 3 - 2 is (10 - 3) - 2 = 5.
        while (!failed_) {
            if (sym(u"+"))
                l = binary(u'+', std::move(l), parseProduct());
            else if (sym(u"-"))
                l = binary(u'-', std::move(l), parseProduct());
            else
                break;
        }
        return l;
    }
    std::unique_ptr<Node> parseProduct()
    {
        auto l = parseUnary();
        while (!failed_) {
            if (sym(u"*"))
                l = binary(u'*', std::move(l), parseUnary());
            else if (sym(u"/"))
                l = binary(u'/', std::move(l), parseUnary());
            else
                break;
        }
        return l;
    }
    std::unique_ptr<Node> parseUnary()
    {
        DepthGuard g(*this);
        if (failed_)
            return nullptr;
        if (sym(u"-")) {
            auto n = std::make_unique<Node>();
            n->kind = Node::Neg;
            n->args.push_back(parseUnary());
            return n;
        }
        // A plus sign leaves no node, so its operand is not checked for being a number.
        if (sym(u"+"))
            return parseUnary();
        return parsePrimary();
    }
    std::unique_ptr<Node> constant(TQREvResult v)
    {
        auto n = std::make_unique<Node>();
        n->kind = Node::Const;
        n->value = std::move(v);
        return n;
    }
    static bool nameStart(QChar c) { return c.isLetter() || c == u'_'; }
    static bool nameChar(QChar c) { return c.isLetterOrNumber() || c == u'_'; }
    QString readName()
    {
        const qsizetype start = pos_;
        while (pos_ < s_.size() && nameChar(s_[pos_]))
            ++pos_;
        return s_.mid(start, pos_ - start);
    }

    std::unique_ptr<Node> parsePrimary()
    {
        skip();
        if (pos_ >= s_.size()) {
            fail(pos_);
            return nullptr;
        }
        const QChar c = s_[pos_];
        if (c == u'(') {
            ++pos_;
            auto n = parseOr();
            // sym() has skipped blanks by now, so the error points at the character standing where
            // the bracket was expected.
            if (!failed_ && !sym(u")"))
                fail(pos_);
            return n;
        }
        if (c == u'\'' || c == u'"') {
            const qsizetype start = pos_;
            ++pos_;
            QString text;
            for (;;) {
                if (pos_ >= s_.size()) {
                    // An unclosed string is reported at its opening quote, not at the end of the
                    // text.
                    fail(int(start));
                    return nullptr;
                }
                if (s_[pos_] == c) {
                    // A doubled quote stands for one: 'it''s' gives it's. The other kind of quote
                    // needs no doubling, so "it's" gives the same.
                    if (pos_ + 1 < s_.size() && s_[pos_ + 1] == c) {
                        text += c;
                        pos_ += 2;
                        continue;
                    }
                    ++pos_;
                    break;
                }
                text += s_[pos_++];
            }
            return constant(TQREvResult::Str(text));
        }
        if (c.isDigit() || (c == u'.' && pos_ + 1 < s_.size() && s_[pos_ + 1].isDigit())) {
            const qsizetype start = pos_;
            while (pos_ < s_.size() && s_[pos_].isDigit())
                ++pos_;
            bool isFloat = false;
            if (pos_ < s_.size() && s_[pos_] == u'.') {
                isFloat = true;
                ++pos_;
                while (pos_ < s_.size() && s_[pos_].isDigit())
                    ++pos_;
            }
            if (pos_ < s_.size() && (s_[pos_] == u'e' || s_[pos_] == u'E')) {
                qsizetype p = pos_ + 1;
                if (p < s_.size() && (s_[p] == u'+' || s_[p] == u'-'))
                    ++p;
                // The exponent is taken only when a digit follows the letter and its optional
                // sign; otherwise pos_ stays at the letter and the number ends before it.
                if (p < s_.size() && s_[p].isDigit()) {
                    isFloat = true;
                    pos_ = p;
                    while (pos_ < s_.size() && s_[pos_].isDigit())
                        ++pos_;
                }
            }
            const QString text = s_.mid(start, pos_ - start);
            bool ok = false;
            if (!isFloat) {
                const qint64 v = text.toLongLong(&ok);
                if (ok)
                    return constant(TQREvResult::Int(v));
            }
            const double d = text.toDouble(&ok);
            if (!ok) {
                fail(int(start));
                return nullptr;
            }
            return constant(TQREvResult::Float(d));
        }
        // Brackets allow field names with blanks or signs in them. Everything up to the next
        // closing bracket is the name, trimmed at both ends.
        if (c == u'[') {
            const qsizetype start = pos_;
            const qsizetype close = s_.indexOf(u']', pos_ + 1);
            if (close < 0 || close == pos_ + 1) {
                fail(int(start));
                return nullptr;
            }
            auto n = std::make_unique<Node>();
            n->kind = Node::Field;
            n->name = s_.mid(pos_ + 1, close - pos_ - 1).trimmed();
            pos_ = close + 1;
            return n;
        }
        if (nameStart(c)) {
            const qsizetype start = pos_;
            const QString name = readName();
            // Tested before anything else, so a field called TRUE can be reached only in brackets
            // or after a data set name.
            if (name.compare(u"TRUE", Qt::CaseInsensitive) == 0)
                return constant(TQREvResult::Bool(true));
            if (name.compare(u"FALSE", Qt::CaseInsensitive) == 0)
                return constant(TQREvResult::Bool(false));
            // The point must touch the names on both sides. Orders.Total and Orders.[Total sum]
            // both become a Field node tied to one data set.
            if (pos_ < s_.size() && s_[pos_] == u'.' && pos_ + 1 < s_.size() &&
                (nameStart(s_[pos_ + 1]) || s_[pos_ + 1] == u'[')) {
                ++pos_;
                auto n = std::make_unique<Node>();
                n->kind = Node::Field;
                n->dataSetName = name;
                if (s_[pos_] == u'[') {
                    const qsizetype close = s_.indexOf(u']', pos_ + 1);
                    if (close < 0) {
                        fail(int(pos_));
                        return nullptr;
                    }
                    n->name = s_.mid(pos_ + 1, close - pos_ - 1).trimmed();
                    pos_ = close + 1;
                } else {
                    n->name = readName();
                }
                return n;
            }
            // Blanks are allowed between a function name and its bracket, unlike around the point
            // above.
            skip();
            if (pos_ < s_.size() && s_[pos_] == u'(') {
                ++pos_;
                auto n = std::make_unique<Node>();
                n->kind = Node::Call;
                n->name = name;
                // F() is a call without arguments. After a comma another argument is required,
                // because parseOr fails on a closing bracket.
                if (!sym(u")")) {
                    do {
                        DepthGuard g(*this);
                        n->args.push_back(parseOr());
                    } while (!failed_ && sym(u","));
                    if (!failed_ && !sym(u")"))
                        fail(pos_);
                }
                return n;
            }
            Q_UNUSED(start);
            // What a bare name stands for is not known while parsing; Evaluation::resolve decides
            // at the first walk.
            auto n = std::make_unique<Node>();
            n->kind = Node::Name;
            n->name = name;
            return n;
        }
        fail(pos_);
        return nullptr;
    }

    // Held by reference: the text passed to the constructor must outlive the parser.
    const QString &s_;
    qsizetype pos_ = 0;
    int depth_ = 0;
    int maxDepth_;
    bool failed_ = false;
    bool tooDeep_ = false;
    int failPos_ = 0;
};

// ---- operators

TQREvResult unknownName(const QString &name)
{
    return TQREvResult::Error(QStringLiteral("Неизвестное имя: ") + name);
}

// A string read as a number when it is one (either decimal separator).
bool stringNumber(const QString &s, double &out)
{
    bool ok = false;
    QString t = s.trimmed();
    out = t.toDouble(&ok);
    if (!ok) {
        // The point is tried first and the comma only when that fails, so "3.5" and "3,5" both
        // give 3.5.
        t.replace(u',', u'.');
        out = t.toDouble(&ok);
    }
    return ok;
}

// Strings are not turned into numbers here: '2' * 3 is an error. A null number field arrives with
// the value 0 and counts as 0.
TQREvResult arithmetic(QChar op, const TQREvResult &a, const TQREvResult &b)
{
    using K = TQREvResultType;
    // Comes before the number test because one string is enough to make plus join texts: 1 + 'a'
    // is "1a" and '2' + '3' is "23".
    if (op == u'+' && (a.Kind == K::resString || b.Kind == K::resString))
        return TQREvResult::Str(a.Text() + b.Text());
    if (!a.IsNumber() || !b.IsNumber())
        return TQREvResult::Error(QStringLiteral("Несовместимые значения для операции %1").arg(op));
    // Division leaves before the integer branch, so it always gives a double: 7 / 2 is 3.5.
    if (op == u'/') {
        if (b.AsFloat() == 0)
            return TQREvResult::Error(QStringLiteral("Деление на ноль"));
        return TQREvResult::Float(a.AsFloat() / b.AsFloat());
    }
    if (a.Kind == K::resInt && b.Kind == K::resInt) {
        qint64 r = 0;
        bool overflow = false;
        if (op == u'+')
            overflow = __builtin_add_overflow(a.IntResult, b.IntResult, &r);
        else if (op == u'-')
            overflow = __builtin_sub_overflow(a.IntResult, b.IntResult, &r);
        else
            overflow = __builtin_mul_overflow(a.IntResult, b.IntResult, &r);
        // An integer result that does not fit 64 bits is computed again as a double below, with
        // less precision but without wrapping round.
        if (!overflow)
            return TQREvResult::Int(r);
    }
    const double x = a.AsFloat();
    const double y = b.AsFloat();
    // The date flag survives when just one side is a date: date + 7 is a date, while the
    // difference of two dates is a plain number of days.
    TQREvResult r = TQREvResult::Float(op == u'+' ? x + y : op == u'-' ? x - y : x * y);
    // A date moved by a number of days stays a date.
    r.IsDate = (op == u'+' || op == u'-') && (a.IsDate != b.IsDate);
    return r;
}

// Brings both values to an order c of -1, 0 or 1, which the operator then turns into a boolean. A
// number against a string that reads as one compares by value, so 10 > '9' is true; two strings
// compare as text, so '10' > '9' is false. Remaining mixed pairs compare by their Text().
TQREvResult compare(QChar op, const TQREvResult &a, const TQREvResult &b)
{
    using K = TQREvResultType;
    int c = 0;
    double x = 0;
    double y = 0;
    if (a.IsNumber() && b.IsNumber()) {
        // Integers are compared as integers, since a double cannot tell neighbouring values apart
        // above 2^53.
        if (a.Kind == K::resInt && b.Kind == K::resInt)
            c = a.IntResult < b.IntResult ? -1 : a.IntResult > b.IntResult ? 1 : 0;
        else
            c = a.AsFloat() < b.AsFloat() ? -1 : a.AsFloat() > b.AsFloat() ? 1 : 0;
    } else if (a.Kind == K::resBool && b.Kind == K::resBool) {
        c = int(a.BooResult) - int(b.BooResult);
    } else if (a.IsNumber() && b.Kind == K::resString && stringNumber(b.StrResult, y)) {
        x = a.AsFloat();
        c = x < y ? -1 : x > y ? 1 : 0;
    } else if (b.IsNumber() && a.Kind == K::resString && stringNumber(a.StrResult, x)) {
        y = b.AsFloat();
        c = x < y ? -1 : x > y ? 1 : 0;
    } else {
        c = a.Text().compare(b.Text());
        c = c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    switch (op.unicode()) {
    case u'=':
        return TQREvResult::Bool(c == 0);
    case u'#':
        return TQREvResult::Bool(c != 0);
    case u'<':
        return TQREvResult::Bool(c < 0);
    case u'>':
        return TQREvResult::Bool(c > 0);
    case u'l':
        return TQREvResult::Bool(c <= 0);
    default:
        return TQREvResult::Bool(c >= 0);
    }
}

// A condition: a boolean, or a number (not 0 is true).
bool truth(const TQREvResult &v, bool &ok)
{
    ok = true;
    if (v.Kind == TQREvResultType::resBool)
        return v.BooResult;
    if (v.IsNumber())
        return v.AsFloat() != 0;
    // Strings and errors are no condition. The result false means nothing then, so callers must
    // look at ok.
    ok = false;
    return false;
}

}  // namespace

// The kind follows the field's type even when the field is null, with the zero value of that type.
// Arithmetic and comparisons can then rely on the kind, while Text() and QRFormatValue print
// nothing.
TQREvResult QRFieldValue(const TField *f)
{
    TQREvResult r;
    const bool null = f->IsNull();
    switch (f->DataType()) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint:
        r = TQREvResult::Int(null ? 0 : f->AsLargeInt());
        break;
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
        r = TQREvResult::Float(null ? 0 : f->AsFloat());
        break;
    case ftBoolean:
        r = TQREvResult::Bool(null ? false : f->AsBoolean());
        break;
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
        r = TQREvResult::Date(null ? 0 : double(f->AsDateTime()));
        break;
    default:
        r = TQREvResult::Str(null ? QString() : f->AsString());
        break;
    }
    // Set after the switch, because each branch replaces r as a whole.
    r.IsNull = null;
    return r;
}

TQREvResult QRVariantValue(const kw::Variant &v)
{
    using kw::VarType;
    if (v.isEmptyOrNull()) {
        // A variant without a value has no type to follow, so it becomes a null string, unlike a
        // null number field, which stays a number.
        TQREvResult r = TQREvResult::Str(QString());
        r.IsNull = true;
        return r;
    }
    try {
        switch (v.type()) {
        case VarType::Integer:
        case VarType::Int64:
            return TQREvResult::Int(v.toInt64());
        case VarType::Double:
        case VarType::Currency:
            return TQREvResult::Float(v.toDouble());
        case VarType::Boolean:
            return TQREvResult::Bool(v.toBool());
        case VarType::Date:
            return TQREvResult::Date(double(v.toDateTime()));
        default:
            return TQREvResult::Str(v.toString());
        }
    } catch (const std::exception &e) {
        // A failed conversion becomes an error result, so it travels through the expression like
        // any other error.
        return TQREvResult::Error(QString::fromUtf8(e.what()));
    }
}

// ---------------------------------------------------------------- evaluation

namespace {

// One walk over a tree. It only refers to the evaluator's lists and depth counter, so bindings and
// parsed variables outlast it while the object itself lives for one call. With aggregating set,
// the walk feeds records to the aggregates and the values it returns are placeholders.
struct Evaluation
{
    TQREvaluator &ev;
    TQREvEnvironment *env;
    const QList<TDataSet *> &dataSets;
    QList<QPair<QString, std::shared_ptr<Node>>> &variables;
    int &depth;
    bool aggregating;  // walk for UpdateAggregates

    TQREvResult run(Node *n);
    TQREvResult variable(Node *n);
    TQREvResult call(Node *n);
    bool resolve(Node *n);
};

// Binds a name and leaves the outcome in n->resolved; the returned value is true on every path, so
// an unknown name is seen only as AsUnknown.
bool Evaluation::resolve(Node *n)
{
    if (n->resolved == Node::AsField) {
        // The field of a data set reopened since is looked up again.
        if (n->dataSet && n->dataSet->Active() && n->field->Index() < n->dataSet->FieldCount() &&
            n->dataSet->Fields(n->field->Index()) == n->field)
            return true;
        n->resolved = Node::Unresolved;
    }
    if (n->resolved != Node::Unresolved)
        return true;
    // A bracketed or qualified name is looked up among the fields only, so [Total] reaches the
    // field even when a variable Total exists. The first open data set in the list that has it
    // wins.
    if (n->kind == Node::Field) {
        for (TDataSet *ds : dataSets) {
            if (!ds || (!n->dataSetName.isEmpty() && ds->Name.compare(n->dataSetName, Qt::CaseInsensitive) != 0))
                continue;
            if (TField *f = ds->Active() ? ds->FindField(n->name) : nullptr) {
                n->dataSet = ds;
                n->field = f;
                n->resolved = Node::AsField;
                return true;
            }
        }
        n->resolved = Node::AsUnknown;
        return true;
    }
    // A bare name: a variable, a field, a function without arguments.
    if (env && env->HasVariable(n->name)) {
        n->resolved = Node::AsVariable;
        return true;
    }
    for (TDataSet *ds : dataSets)
        if (TField *f = ds && ds->Active() ? ds->FindField(n->name) : nullptr) {
            n->dataSet = ds;
            n->field = f;
            n->resolved = Node::AsField;
            return true;
        }
    // Functions come last, so a variable or field with the name of a function hides it when
    // written without brackets.
    if (const TQRFunctionInfo *info = FindQRFunction(n->name)) {
        n->element = info->Factory();
        n->element->FunctionName = info->Name;
        n->resolved = Node::AsCall;
        return true;
    }
    n->resolved = Node::AsUnknown;
    return true;
}

// Computes a variable by walking the tree of its expression. The tree is parsed once and kept in
// the evaluator's list, so aggregates inside a variable keep their totals between walks; Prepare
// empties that list.
TQREvResult Evaluation::variable(Node *n)
{
    std::shared_ptr<Node> node;
    for (const auto &v : variables)
        if (v.first.compare(n->name, Qt::CaseInsensitive) == 0)
            node = v.second;
    if (!node) {
        TQREvResult error;
        const QString text = env->Variable(n->name);
        if (text.size() > QRExpressionLimits().MaxLength)
            return TQREvResult::Error(QStringLiteral("Выражение слишком длинное: ") + n->name);
        Parser p(text, QRExpressionLimits().MaxDepth);
        std::unique_ptr<Node> parsed = p.parse(error);
        if (parsed) {
            node = std::shared_ptr<Node>(std::move(parsed));
        } else {
            // A text that does not parse is kept as a constant holding the error, so it is not
            // parsed again for every record.
            node = std::make_shared<Node>();
            node->value = error;
        }
        variables << qMakePair(n->name, node);
    }
    // The walk goes on with the same depth counter. A variable that refers to itself therefore
    // ends in the "too complex" error instead of endless recursion. The local shared pointer keeps
    // the tree alive if the list grows meanwhile.
    return run(node.get());
}

// The element is made at the first call and then reused. How arguments are treated depends on the
// function: aggregates take values only while aggregating, conditional functions evaluate just the
// branch they need, and the others get every argument.
TQREvResult Evaluation::call(Node *n)
{
    if (!n->element) {
        const TQRFunctionInfo *info = FindQRFunction(n->name);
        if (!info)
            return unknownName(n->name);
        n->element = info->Factory();
        n->element->FunctionName = info->Name;
    }
    TQREvElement *e = n->element.get();
    QList<TQREvResult> args;
    args.reserve(qsizetype(n->args.size()));
    if (e->IsAggregate()) {
        if (aggregating) {
            // Aggregates of aggregates are not kept: the arguments are plain values here.
            Evaluation plain{ev, env, dataSets, variables, depth, false};
            for (auto &a : n->args)
                args << plain.run(a.get());
            e->Aggregate(args);
            return TQREvResult::Int(0);
        }
        // Reading an aggregate does not evaluate its arguments, as the values were taken in by
        // Aggregate(). Zeros stand in their places, so only the count is real.
        for (qsizetype i = 0; i < qsizetype(n->args.size()); ++i)
            args << TQREvResult::Int(0);
        return e->Calculate(args);
    }
    // With IF(n = 0, 0, x / n) and n = 0 the division is never run, so it raises no error. While
    // aggregating this branch is skipped and every argument is walked, so aggregates in both
    // branches see each record.
    const int conditional = e->ConditionalArguments();
    if (conditional > 0 && !n->args.empty() && !aggregating) {
        // The condition chooses the one further argument evaluated.
        args << run(n->args[0].get());
        bool ok = false;
        const bool cond = truth(args[0], ok);
        // Argument 1 is evaluated for true and argument 2 for false; the rest are empty strings.
        // If the first argument is no condition, neither is evaluated, and Calculate still finds
        // that value in args[0].
        for (qsizetype i = 1; i < qsizetype(n->args.size()); ++i)
            args << ((ok && i == (cond ? 1 : 2)) ? run(n->args[size_t(i)].get()) : TQREvResult::Str(QString()));
        return e->Calculate(args);
    }
    for (auto &a : n->args)
        args << run(a.get());
    // While aggregating, an ordinary function is walked only for the aggregates in its arguments
    // and is not calculated itself.
    return aggregating ? TQREvResult::Int(0) : e->Calculate(args);
}

TQREvResult Evaluation::run(Node *n)
{
    if (!n)
        return TQREvResult::Error(QStringLiteral("Пустое выражение"));
    // Counts down again in the destructor, so each early return below leaves the shared counter
    // right.
    struct Depth
    {
        int &d;
        explicit Depth(int &depth) : d(depth) { ++d; }
        ~Depth() { --d; }
    } guard(depth);
    if (depth > QRExpressionLimits().MaxDepth)
        return TQREvResult::Error(QStringLiteral("Выражение слишком сложное: ") + ev.Expression());

    switch (n->kind) {
    case Node::Const:
        return n->value;
    case Node::Field:
    case Node::Name: {
        resolve(n);
        switch (n->resolved) {
        case Node::AsField:
            return QRFieldValue(n->field);
        case Node::AsVariable:
            return variable(n);
        case Node::AsCall:
            return call(n);
        default:
            return unknownName(n->dataSetName.isEmpty() ? n->name : n->dataSetName + QLatin1Char('.') + n->name);
        }
    }
    case Node::Call:
        return call(n);
    case Node::Neg: {
        TQREvResult v = run(n->args[0].get());
        if (v.IsError())
            return v;
        // The smallest 64-bit integer has no positive counterpart; it falls through to the double
        // branch.
        if (v.Kind == TQREvResultType::resInt && v.IntResult != std::numeric_limits<qint64>::min())
            return TQREvResult::Int(-v.IntResult);
        if (v.IsNumber())
            return TQREvResult::Float(-v.AsFloat());
        return TQREvResult::Error(QStringLiteral("Несовместимые значения для операции -"));
    }
    case Node::Not: {
        TQREvResult v = run(n->args[0].get());
        if (v.IsError())
            return v;
        bool ok = false;
        const bool t = truth(v, ok);
        return ok ? TQREvResult::Bool(!t) : TQREvResult::Error(QStringLiteral("Несовместимые значения для операции NOT"));
    }
    case Node::Binary: {
        TQREvResult a = run(n->args[0].get());
        // While aggregating, an error on the left does not end the walk, or aggregates on the
        // right would miss this record.
        if (a.IsError() && !aggregating)
            return a;
        const QChar op = n->op;
        // AND and OR evaluate the right side only when the left one does not settle the result:
        // with n = 0, n <> 0 AND x / n > 1 is false without dividing. While aggregating both sides
        // are walked.
        if ((op == u'&' || op == u'|') && !aggregating) {
            bool ok = false;
            const bool x = truth(a, ok);
            if (!ok)
                return TQREvResult::Error(QStringLiteral("Несовместимые значения для операции %1")
                                              .arg(op == u'&' ? QStringLiteral("AND") : QStringLiteral("OR")));
            if (op == u'&' ? !x : x)
                return TQREvResult::Bool(x);
            TQREvResult b = run(n->args[1].get());
            if (b.IsError())
                return b;
            const bool y = truth(b, ok);
            if (!ok)
                return TQREvResult::Error(QStringLiteral("Несовместимые значения для операции %1")
                                              .arg(op == u'&' ? QStringLiteral("AND") : QStringLiteral("OR")));
            // The left side was true for AND or false for OR, so the right side alone is the
            // answer.
            return TQREvResult::Bool(y);
        }
        TQREvResult b = run(n->args[1].get());
        if (aggregating)
            return TQREvResult::Int(0);
        if (b.IsError())
            return b;
        if (op == u'+' || op == u'-' || op == u'*' || op == u'/')
            return arithmetic(op, a, b);
        return compare(op, a, b);
    }
    }
    return TQREvResult::Error(QStringLiteral("Пустое выражение"));
}

// Resets every element made so far, aggregate or not. It does not follow names into variables;
// ResetAggregates goes through their trees separately.
void resetNode(Node *n)
{
    if (!n)
        return;
    if (n->element)
        n->element->Reset();
    for (auto &a : n->args)
        resetNode(a.get());
}

bool hasAggregate(Node *n)
{
    if (!n)
        return false;
    if (n->kind == Node::Call || n->kind == Node::Name) {
        const TQRFunctionInfo *info = FindQRFunction(n->name);
        // Makes the element just as call() does and leaves it in the node, so the later evaluation
        // uses this same one.
        if (info && n->kind == Node::Call && !n->element) {
            n->element = info->Factory();
            n->element->FunctionName = info->Name;
        }
        if (n->element && n->element->IsAggregate())
            return true;
        // The name may still turn out to be a variable or a field, so a throwaway element answers
        // the question and the node stays unresolved.
        if (n->kind == Node::Name && info && n->resolved == Node::Unresolved) {
            // A bare aggregate name such as COUNT.
            auto probe = info->Factory();
            if (probe->IsAggregate())
                return true;
        }
    }
    for (auto &a : n->args)
        if (hasAggregate(a.get()))
            return true;
    return false;
}

}  // namespace

TQREvaluator::TQREvaluator() = default;
TQREvaluator::~TQREvaluator() = default;

// Drops the old tree with its aggregate totals and the parsed variables before reading the new
// text. False means there is no tree; the reason is kept and Value() returns it.
bool TQREvaluator::Prepare(const QString &expression)
{
    expression_ = expression;
    root_.reset();
    variableNodes_.clear();
    parseError_ = TQREvResult();
    // Checked before parsing, so an overlong text costs no work.
    if (expression.size() > QRExpressionLimits().MaxLength) {
        parseError_ = TQREvResult::Error(QStringLiteral("Выражение слишком длинное (%1 символов)").arg(expression.size()));
        return false;
    }
    Parser p(expression, QRExpressionLimits().MaxDepth);
    root_ = p.parse(parseError_);
    return root_ != nullptr;
}

TQREvResult TQREvaluator::Value()
{
    // Without a tree the answer is the error kept by Prepare, or the "empty expression" error when
    // Prepare was never called.
    if (!root_)
        return parseError_.StrResult.isEmpty() ? TQREvResult::Error(QStringLiteral("Пустое выражение")) : parseError_;
    depth_ = 0;
    Evaluation e{*this, environment_, dataSets_, variableNodes_, depth_, false};
    return e.run(root_.get());
}

bool TQREvaluator::IsAggregate() const
{
    return hasAggregate(root_.get());
}

// Meant to be called once for each record to be counted: every call passes the current field
// values to the aggregates once more. The result of the walk has no meaning and is dropped.
void TQREvaluator::UpdateAggregates()
{
    if (!root_)
        return;
    depth_ = 0;
    Evaluation e{*this, environment_, dataSets_, variableNodes_, depth_, true};
    e.run(root_.get());
}

void TQREvaluator::ResetAggregates()
{
    resetNode(root_.get());
    // Aggregates used inside variables live in these separate trees and must start over together
    // with the main one.
    for (auto &v : variableNodes_)
        resetNode(v.second.get());
}

// For a single evaluation. The outcome of Prepare needs no test, since Value() returns its error.
// The evaluator is new and no records have been fed to it, so aggregates answer from their
// starting state.
TQREvResult TQREvaluator::Evaluate(const QString &expression, TQREvEnvironment *environment,
                                   const QList<TDataSet *> &dataSets)
{
    TQREvaluator ev;
    ev.SetEnvironment(environment);
    ev.SetDataSets(dataSets);
    ev.Prepare(expression);
    return ev.Value();
}
